/*
 * Brings decimal text and doubles to one form: a sign, a run of digits and pointPosition, where
 * the value is 0.digits times ten to the power pointPosition. Both paths end in normaliseDecimal,
 * which strips outer zeros and gives zero a single form that isZeroDecimal relies on. Text in
 * UTF-16 or in a negative code page is first brought to single bytes in a local buffer; text of
 * other pages is scanned in place. Text that is no number posts 22018.
 */
#include "odbc/convert/decform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpconv.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/convert/numtext.h"
#include "odbc/diag/baseerr.h"

namespace {


bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

void normaliseDecimal(InternalDecimal* d)
{
    int first = 0;
    while (first < d->digitCount && (d->digits[first] == '0' || d->digits[first] == ' '))
        ++first;
    // pointPosition counts from the first digit, so it drops with each one removed: 00120 with
    // point 5 becomes 12 with point 3. Trailing zeros go without touching it.
    if (first > 0) {
        std::memmove(d->digits, d->digits + first, static_cast<size_t>(d->digitCount - first));
        d->digitCount = static_cast<std::uint16_t>(d->digitCount - first);
        d->pointPosition = static_cast<std::int16_t>(d->pointPosition - first);
    }
    while (d->digitCount > 0 && d->digits[d->digitCount - 1] == '0')
        --d->digitCount;
    if (d->digitCount == 0) {
        d->digits[0] = '0';
        d->digitCount = 1;
        d->pointPosition = 1;
        d->sign = 0;
    }
}

// Holds only for a normalised decimal; 00 or an empty digit run would not be recognised.
bool isZeroDecimal(const InternalDecimal& d) { return d.digitCount == 1 && d.digits[0] == '0'; }


// Digits of |value| (significant digits, or fixed fraction digits) as a decimal.
void doubleDigitsToDecimal(double value, bool fixed, int count, InternalDecimal* d)
{
    // Fits the longest fixed form: 309 integer digits of the largest double, the point and 40
    // fraction digits.
    char text[400];
    if (fixed)
        std::snprintf(text, sizeof text, "%.*f", count < 0 ? 0 : (count > 40 ? 40 : count), std::fabs(value));
    else
        std::snprintf(text, sizeof text, "%.*e", count < 1 ? 0 : count - 1, std::fabs(value));
    d->sign = std::signbit(value) ? 1 : 0;
    d->valid = 1;
    int n = 0;
    int point = -1;
    const char* p = text;
    for (; *p != 0 && *p != 'e'; ++p) {
        if (*p == '.')
            point = n;
        else if (n < InternalDecimal::kMaxDigits)
            d->digits[n++] = static_cast<unsigned char>(*p);
    }
    if (point < 0)
        point = n;
    // For 1234.5 with three significant digits the text is 1.23e+03: digits 123, one before the
    // point, plus 3 gives pointPosition 4.
    int e = point;
    if (*p == 'e')
        e += std::atoi(p + 1);
    d->digitCount = static_cast<std::uint16_t>(n);
    d->pointPosition = static_cast<std::int16_t>(e);
    const std::int16_t sign = d->sign;
    normaliseDecimal(d);
    // A value rounded to zero stays unsigned: -0.001 with two fixed digits gives plain 0.
    if (!isZeroDecimal(*d))
        d->sign = sign;
}


// Returns 0, or 1 on failure, when *out may already hold some digits.
int parseDecimalText(KoConvertContext* ctx, std::int64_t codePage, const unsigned char* text, std::uint64_t length,
                     InternalDecimal* out)
{
    unsigned char narrow[1024];
    const unsigned char* s = text;
    std::uint64_t n = text == nullptr ? 0 : length;
    if (koIsUtf16Page(codePage)) {
        const bool big = codePage == KO_PAGE_UTF16BE;
        std::uint64_t units = n / 2;
        auto unit = [&](std::uint64_t i) -> unsigned {
            return big ? (text[2 * i] << 8) | text[2 * i + 1] : text[2 * i] | (text[2 * i + 1] << 8);
        };
        std::uint64_t first = 0;
        // Blanks are trimmed before narrowing so that padding takes no room in the buffer. The
        // test against 128 comes before the cast, which would turn U+0120 into a blank.
        while (first < units && unit(first) < 128 && isSpace(static_cast<unsigned char>(unit(first))))
            ++first;
        while (units > first && unit(units - 1) < 128 && isSpace(static_cast<unsigned char>(unit(units - 1))))
            --units;
        std::uint64_t k = 0;
        for (std::uint64_t i = first; i < units && k < sizeof narrow; ++i) {
            if (unit(i) >= 128) {
                addOdbcError(ODBC_22018);
                return 1;
            }
            narrow[k++] = static_cast<unsigned char>(unit(i));
        }
        s = narrow;
        n = k;
    } else if (codePage < 0) {
        std::uint64_t len = 0;
        int truncated = 0;
        if (convertData(ctx, codePage, text, n, KO_PAGE_UTF8, narrow, sizeof narrow, &len, &truncated, 0) != 0)
            return 1;
        s = narrow;
        n = len;
    }
    const unsigned char* end = s + n;
    // The ideographic space of double-byte code pages counts as white space.
    auto skipSpace = [&](const unsigned char* p) {
        for (;;) {
            if (p < end && isSpace(*p))
                ++p;
            else if (p + 1 < end && p[0] == 0x81 && p[1] == 0x40)
                p += 2;
            else
                return p;
        }
    };
    const unsigned char* p = skipSpace(s);
    if (p == end) {
        addOdbcError(ODBC_22018);
        return 1;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p = skipSpace(p + 1);
    }
    int count = 0;
    int exponent = 0;
    int heldZeros = 0;
    bool point = false;
    bool anyDigit = false;
    for (; p < end; ++p) {
        if (*p == '.') {
            if (point)
                return addOdbcError(ODBC_22018), 1;
            point = true;
            continue;
        }
        if (*p < '0' || *p > '9')
            break;
        anyDigit = true;
        if (*p == '0') {
            if (count == 0) {
                if (point)
                    --exponent;
                continue;
            }
            // Zeros after a significant digit wait until another nonzero digit follows, so
            // trailing ones never count against kMaxDigits: 1200 stores 12 with exponent 4, while
            // 1.05 stores 105 with exponent 1.
            ++heldZeros;
            if (!point)
                ++exponent;
            continue;
        }
        if (count + heldZeros + 1 > InternalDecimal::kMaxDigits)
            return addOdbcError(ODBC_22018), 1;
        for (; heldZeros > 0; --heldZeros)
            out->digits[count++] = '0';
        out->digits[count++] = *p;
        if (!point)
            ++exponent;
    }
    if (!anyDigit)
        return addOdbcError(ODBC_22018), 1;
    // Here valid records whether an exponent was written: 0 for 12.5, 1 for 1.25E1.
    out->valid = 0;
    if (p < end && (*p == 'E' || *p == 'e')) {
        ++p;
        std::int16_t e = 0;
        const int used = expConvert(p, static_cast<int>(end - p), &e);
        if (used == 0)
            return addOdbcError(ODBC_22018), 1;
        p += used;
        exponent += e;
        out->valid = 1;
    }
    if (skipSpace(p) != end)
        return addOdbcError(ODBC_22018), 1;
    // Checked while still an int, since pointPosition holds 16 bits and the digits can push a
    // written exponent past them.
    if (exponent < -32768 || exponent > 32767)
        return addOdbcError(ODBC_22003, KO_MSG_NUMERIC_RANGE), 1;
    out->digitCount = static_cast<std::uint16_t>(count);
    out->pointPosition = static_cast<std::int16_t>(exponent);
    out->sign = negative ? 1 : 0;
    // The scan stores no outer zeros, so this matters for zero alone: an empty run becomes the
    // digit 0 and -0 loses its sign.
    normaliseDecimal(out);
    return 0;
}

