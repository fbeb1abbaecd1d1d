/*
 * Converts between numbers and digit characters. Magnitudes of up to 128 bits are handled as four
 * 32-bit limbs with hand-written long division and multiplication. REAL and DOUBLE values are
 * first reduced to rounded significant digits plus an exponent, then laid out as plain or exponent
 * text, and handed back as an InternalDecimal when no layout fits the buffer. Text is assembled in
 * ASCII in a local buffer and only the last step widens it to UTF-16. The digit fields for dates
 * and times share one template for byte and UTF-16 targets.
 */
#include "odbc/convert/numtext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpconv.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/diag/baseerr.h"

namespace {


// Magnitude as four 32-bit limbs, least significant first.
void loadLimbs(const unsigned char* bytes, int count, std::uint32_t limbs[4])
{
    // The bytes are merged with OR, so all limbs must start at zero; limbs past count then stay
    // zero. Bytes 01 02 give limb 0 the value 0x0201, or 513, on a host of any byte order.
    for (int i = 0; i < 4; ++i)
        limbs[i] = 0;
    for (int i = 0; i < count; ++i)
        limbs[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
}

// limbs /= divisor; returns the remainder.
std::uint32_t divideLimbs(std::uint32_t limbs[4], std::uint32_t divisor)
{
    // Long division from the most significant limb down. The remainder carried into the next step
    // is below divisor, so each quotient fits 32 bits and the cast loses nothing.
    std::uint64_t rest = 0;
    for (int i = 3; i >= 0; --i) {
        const std::uint64_t cur = (rest << 32) | limbs[i];
        limbs[i] = static_cast<std::uint32_t>(cur / divisor);
        rest = cur % divisor;
    }
    return static_cast<std::uint32_t>(rest);
}

bool limbsZero(const std::uint32_t limbs[4]) { return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) == 0; }

} // namespace

int BaseConvertHexHugeToNumString(const unsigned char* magnitude, int byteCount, unsigned char* text)
{
    // Sixteen bytes fill the four limbs exactly; a larger count would write past them. A negative
    // count is taken as 0 and yields the text 0.
    if (byteCount > 16)
        byteCount = 16;
    std::uint32_t limbs[4];
    loadLimbs(magnitude, byteCount < 0 ? 0 : byteCount, limbs);
    // Nine digits per division, least significant group first.
    unsigned char reversed[48];
    int n = 0;
    // The body runs at least once so that a zero magnitude still produces one digit.
    do {
        std::uint32_t group = divideLimbs(limbs, 1000000000u);
        const bool last = limbsZero(limbs);
        // Every group but the last must give all nine digits, inner zeros included; the last stops
        // at its highest nonzero digit, and i == 0 keeps the single 0 of a zero value. For
        // 1000000005 the first group is 5 and stores 500000000 in reverse, the second adds 1, and
        // the reversal below restores the number.
        for (int i = 0; i < 9 && (!last || group != 0 || i == 0); ++i) {
            reversed[n++] = static_cast<unsigned char>('0' + group % 10);
            group /= 10;
        }
    } while (!limbsZero(limbs));
    for (int i = 0; i < n; ++i)
        text[i] = reversed[n - 1 - i];
    text[n] = 0;
    return n;
}

int BaseConvertHexHugeToNumString(const unsigned char* magnitude, unsigned char* text)
{
    return BaseConvertHexHugeToNumString(magnitude, 16, text);
}

int BaseConvertNumStringToHexHuge(const unsigned char* digits, int count, unsigned char* magnitude)
{
    std::uint32_t limbs[4] = {0, 0, 0, 0};
    // Each digit multiplies the whole 128-bit value by ten and adds itself, with the carry moving
    // up through the limbs. Characters are not checked, so the caller must pass digits only. A
    // count of 0 gives a zero magnitude.
    for (int d = 0; d < count; ++d) {
        std::uint64_t carry = static_cast<std::uint64_t>(digits[d] - '0');
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t cur = static_cast<std::uint64_t>(limbs[i]) * 10 + carry;
            limbs[i] = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        // A carry out of the top limb means the value has passed 2^128 - 1. The target is filled
        // only after the loop, so it is untouched on this path.
        if (carry != 0) {
            addOdbcError(ODBC_22003, KO_MSG_NUMERIC_RANGE);
            return 1;
        }
    }
    for (int i = 0; i < 16; ++i)
        magnitude[i] = static_cast<unsigned char>(limbs[i / 4] >> (8 * (i % 4)));
    return 0;
}

void simpleConvert(const unsigned char* digits, int count, std::uint32_t* out)
{
    // Arithmetic wraps modulo 2^32; up to nine digits always fit.
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    *out = v;
}

void simpleConvert(const unsigned char* digits, int count, std::uint64_t* out)
{
    // Splits off the last nine digits so that each part fits 32 bits. For 12345678901 the head is
    // 12 and the tail 345678901, joined as 12 * 1000000000 + 345678901.
    const int head = count > 9 ? count - 9 : 0;
    std::uint32_t first = 0, second = 0;
    simpleConvert(digits, head, &first);
    simpleConvert(digits + head, count - head, &second);
    *out = static_cast<std::uint64_t>(first) * 1000000000u + second;
}

// ---- REAL and DOUBLE as text ----

namespace {

// Text of a number being built, written out in one code page at the end.
struct TextOut {
    // put does not check the bound. The longest text is a tiny DOUBLE in plain form: sign, point,
    // 323 zeros and 15 digits, 340 characters in all. A longer layout needs a larger array.
    char chars[400];
    int n = 0;
    void put(char c) { chars[n++] = c; }
    void put(const char* s, int len)
    {
        for (int i = 0; i < len; ++i)
            put(s[i]);
    }
};

// The length stored is in bytes and leaves out the terminator even when one is written. The caller
// must have checked that the text fits.
void emit(const TextOut& t, void* buffer, std::int64_t codePage, bool terminate, std::int64_t* length)
{
    const bool wide = koIsUtf16Page(codePage);
    const bool big = codePage == KO_PAGE_UTF16BE;
    const int total = t.n + (terminate ? 1 : 0);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < total; ++i) {
        const unsigned char c = i < t.n ? static_cast<unsigned char>(t.chars[i]) : 0;
        if (!wide) {
            out[i] = c;
        } else {
            out[2 * i] = big ? 0 : c;
            out[2 * i + 1] = big ? c : 0;
        }
    }
    *length = wide ? 2 * t.n : t.n;
}

// point is the number of digits before the decimal point and may lie outside the digits: 15 with
// point 3 stands for 150, 15 with point -1 for 0.015.
void toDecimal(InternalDecimal* d, int point, const char* digits, int n, bool negative)
{
    d->pointPosition = static_cast<std::int16_t>(point);
    d->digitCount = static_cast<std::uint16_t>(n);
    d->sign = negative ? 1 : 0;
    d->valid = 1;
    std::memcpy(d->digits, digits, static_cast<size_t>(n));
}

// Significant digits of |value| rounded half up to precision digits, without
// trailing zeros; *exp10 is the decimal exponent of the first digit.
int roundedDigits(double value, int precision, char* digits, int* exp10)
{
    // 17 significant digits are correctly rounded and enough to decide the
    // half-up rounding to 7 or 15.
    char text[40];
    std::snprintf(text, sizeof text, "%.16e", std::fabs(value));
    char all[17];
    int k = 0;
    // Keeping only digit characters also skips the decimal point, whichever character the locale
    // uses for it.
    for (const char* p = text; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            all[k++] = *p;
    int e = std::atoi(std::strchr(text, 'e') + 1);
    std::memcpy(digits, all, static_cast<size_t>(precision));
    // The first dropped digit decides the rounding. A run of nines turns to zeros and carries
    // left; if it passes the first digit, as with 9.9999999 at precision 7, the digits become
    // 1000000 and the exponent grows by one, giving 10.
    if (all[precision] >= '5') {
        int i = precision - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = '1';
            ++e;
        }
    }
    int n = precision;
    while (n > 1 && digits[n - 1] == '0')
        --n;
    *exp10 = e;
    return n;
}

} // namespace

void BaseDoubleToString(double value, int internalType, void* buffer, std::int64_t bufferSize,
                        std::int64_t* length, std::int64_t codePage, InternalDecimal* decimal, int* isText)
{
    const bool wide = koIsUtf16Page(codePage);
    // From here on room is counted in characters; an odd last byte of a UTF-16 buffer is not used.
    const std::int64_t u = wide ? bufferSize / 2 : bufferSize;
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
    // becomes the text -0.
    const bool negative = std::signbit(value);
    const int s = negative ? 1 : 0;
    *isText = 0;
    *length = 0;
    if (u < 1)
        return;
    TextOut t;
    if (negative)
        t.put('-');

    if (value == 0.0) {
        t.put('0');
        if (u >= t.n) {
            emit(t, buffer, codePage, u > t.n, length);
            *isText = 1;
        } else {
            toDecimal(decimal, 1, "0", 1, negative);
            *length = sizeof(InternalDecimal);
        }
        return;
    }
    if (!std::isfinite(value)) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Bit 51 is the top fraction bit of an IEEE double and is set in a quiet NaN. The texts
        // are 1.#INF, 1.#QNAN and 1.#SNAN, with a minus sign if negative.
        const char* name = std::isinf(value) ? "INF" : ((bits >> 51) & 1) ? "QNAN" : "SNAN";
        const int nameLen = static_cast<int>(std::strlen(name));
        if (u >= 3 + nameLen + s) {
            t.put("1.#", 3);
            t.put(name, nameLen);
            emit(t, buffer, codePage, false, length);
            *isText = 1;
            return;
        }
        // The decimal then carries characters such as 1#INF0, so its digits are not all numeric.
        char digits[10];
        int n = 0;
        if (negative)
            digits[n++] = '-';
        digits[n++] = '1';
        digits[n++] = '#';
        std::memcpy(digits + n, name, static_cast<size_t>(nameLen));
        n += nameLen;
        digits[n++] = '0';
        toDecimal(decimal, 1, digits, n, negative);
        *length = sizeof(InternalDecimal);
        return;
    }

    char digits[17];
    int e = 0;
    const int n = roundedDigits(value, internalType == KO_IT_REAL ? 7 : 15, digits, &e);
    const int H = e + 1;   // position of the point after the first digit
    const int D = H - n;   // exponent of the last digit
    bool fits = false;
    bool exponentForm = false;
    // The sign of D and H picks the layout. 1250 has digits 125, H 4 and D 1, so one zero is
    // appended; 12.5 has H 2 and D -1, so the point goes inside; 0.00125 has H -2 and becomes
    // .00125 with no zero before the point. Only appended or leading zeros can make the exponent
    // form shorter, so the other two layouts do not try it.
    if (D == 0) {
        fits = u >= n + s;
        if (fits)
            t.put(digits, n);
    } else if (D >= 1) {
        fits = u >= n + D + s;
        if (fits) {
            t.put(digits, n);
            for (int i = 0; i < D; ++i)
                t.put('0');
        } else {
            exponentForm = true;
        }
    } else if (H > 0) {
        fits = u >= n + s + 1;
        if (fits) {
            t.put(digits, H);
            t.put('.');
            t.put(digits + H, n - H);
        }
    } else {
        fits = u >= n + s - H + 1;
        if (fits) {
            t.put('.');
            for (int i = 0; i < -H; ++i)
                t.put('0');
            t.put(digits, n);
        } else {
            exponentForm = true;
        }
    }
    if (exponentForm) {
        char exp[8];
        const int expLen = std::snprintf(exp, sizeof exp, "%d", H - 1);
        // When n is above 1, n counts the point and the n - 1 digits after it. For 1.25E-7 that is
        // 1 + 3 + 1 + 2 = 7 characters.
        const int need = s + 1 + (n > 1 ? n : 0) + 1 + expLen;
        fits = u >= need;
        if (fits) {
            t.put(digits[0]);
            if (n > 1) {
                t.put('.');
                t.put(digits + 1, n - 1);
            }
            t.put('E');
            t.put(exp, expLen);
        }
    }
    if (fits) {
        emit(t, buffer, codePage, false, length);
        *isText = 1;
        return;
    }
    // No digits are cut to make the text fit; the rounded value goes back whole as a decimal.
    toDecimal(decimal, H, digits, n, negative);
    *length = sizeof(InternalDecimal);
}

int expConvert(const unsigned char* text, int count, std::int16_t* exponent)
{
    if (count <= 0)
        return 0;
    int i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= count || text[i] < '0' || text[i] > '9')
        return 0;
    std::int32_t v = 0;
    // The negative range reaches one further, to -32768. Testing after every digit also keeps v
    // from overflowing 32 bits on long input. Reading stops at the first non-digit: -12x stores
    // -12 and returns 3.
    const std::int32_t limit = negative ? 32768 : 32767;
    for (; i < count && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > limit)
            return 0;
    }
    *exponent = static_cast<std::int16_t>(negative ? -v : v);
    return i;
}

// ---- fixed-width digit fields ----

namespace {

template <typename Char>
void digitsField(Char* buf, int width, std::int64_t value)
{
    // limit is 10 to the power of width. With width 2, 7 gives 07, while 100 and -1 give two
    // asterisks.
    std::int64_t limit = 1;
    for (int i = 0; i < width; ++i)
        limit *= 10;
    if (value < 0 || value >= limit) {
        for (int i = 0; i < width; ++i)
            buf[i] = Char('*');
        return;
    }
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = Char('0' + value % 10);
        value /= 10;
    }
}

template <typename Char>
void fractionField(Char* buf, std::int64_t value, std::uint64_t fill)
{
    if (value > 999999999) {
        for (int i = 0; i < 9; ++i)
            buf[i] = Char('*');
        return;
    }
    if (value < 0)
        value = 0;
    int significant = 1;
    for (std::int64_t v = value; v >= 10; v /= 10)
        ++significant;
    // Zero has no significant digits, so all nine places belong to the leading-zero loop and the
    // digit loop below writes nothing.
    if (value == 0)
        significant = 0;
    const int zeros = 9 - significant;
    // fill limits only these zeros; the significant digits keep their places at the right end.
    // 1500000 has seven digits and gives 001500000; with fill 1 the second place is left as it
    // was.
    for (int i = 0; i < zeros && static_cast<std::uint64_t>(i) < fill; ++i)
        buf[i] = Char('0');
    for (int i = 8; i >= zeros; --i) {
        buf[i] = Char('0' + value % 10);
        value /= 10;
    }
}

} // namespace

void convert2(unsigned char* buf, std::int64_t value) { digitsField(buf, 2, value); }
void convert3(unsigned char* buf, std::int64_t value) { digitsField(buf, 3, value); }
void convert4(unsigned char* buf, std::int64_t value) { digitsField(buf, 4, value); }
void convert9(unsigned char* buf, std::int64_t value, std::uint64_t fill) { fractionField(buf, value, fill); }
void convert2(KoWChar* buf, std::int64_t value) { digitsField(buf, 2, value); }
void convert3(KoWChar* buf, std::int64_t value) { digitsField(buf, 3, value); }
void convert4(KoWChar* buf, std::int64_t value) { digitsField(buf, 4, value); }
void convert9(KoWChar* buf, std::int64_t value, std::uint64_t fill) { fractionField(buf, value, fill); }

std::uint64_t convertFromUTF16(unsigned char* target, std::uint64_t targetSize, const KoWChar* text,
                               std::uint64_t units)
{
    const std::uint64_t n = units < targetSize ? units : targetSize;
    // One byte is written per unit, so positions match the source; a surrogate pair becomes two
    // asterisks.
    for (std::uint64_t i = 0; i < n; ++i)
        target[i] = text[i] < 128 ? static_cast<unsigned char>(text[i]) : '*';
    return n;
}

std::uint64_t convertFromUTF16Swap(unsigned char* target, std::uint64_t targetSize, const KoWChar* text,
                                   std::uint64_t units)
{
    const std::uint64_t n = units < targetSize ? units : targetSize;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The bytes are exchanged before the ASCII test, or the digit 1, read as 0x3100, would
        // become an asterisk.
        const KoWChar unit = static_cast<KoWChar>((text[i] >> 8) | (text[i] << 8));
        target[i] = unit < 128 ? static_cast<unsigned char>(unit) : '*';
    }
    return n;
}
