/*
 * Moves column values into application buffers on short paths for the common type pairs.
 * koChooseBoundConversion settles ahead of the values what depends only on column, C type, buffer
 * size and settings, and stores it in a KoBoundPlan; koRunBoundConversion then converts one value
 * by that plan. A result of 0 means the value and its length are written. A result of 1 hands the
 * value to the general conversion, which covers the remaining cases and posts diagnostics. Each
 * path does its checks before its first write, so after a 1 the buffer, length and indicator are
 * still untouched; new code must keep that order.
 */
#include "odbc/convert/convbound.h"

#include <cmath>
#include <cstring>

#include "core/cpconv.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/convcto.h"
#include "odbc/convert/numtext.h"
#include "odbc/convert/valtypes.h"

namespace {

// KO_WA1_STRIP_TRAILING_ZEROS (odbc/conn/workarounds.h, a layer above this one).
const std::uint64_t kStripZerosBit = 0x10000;

bool isUtf32(std::int64_t cp) { return cp == KO_PAGE_UTF32BE || cp == KO_PAGE_UTF32LE; }
// Lets chooseCharacterText treat a code page number and its negative as the same page.
std::int64_t absCp(std::int64_t cp) { return cp < 0 ? -cp : cp; }
// UTF-8 text of ASCII only is the same bytes in these code pages.
bool asciiTarget(std::int64_t cp) { return cp == KO_PAGE_ASCII || cp == KO_PAGE_LATIN1 || cp == KO_PAGE_WINDOWS1252; }

// Approximate types are left out, so a REAL or DOUBLE column fetched as text does not get the
// number-to-text plan.
bool isExactNumberSqlType(int t)
{
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIGINT ||
           t == SQL_TINYINT || t == SQL_BIT;
}

// A terminator of width bytes; the common one byte without a call.
void putTerminator(unsigned char* at, int width)
{
    at[0] = 0;
    if (width > 1)
        std::memset(at + 1, 0, static_cast<size_t>(width - 1));
}

// An integer value as sign and magnitude; false for another type (or a bit
// that is no bit: the general conversion posts it).
bool readInteger(const KoCellValue& v, bool* negative, std::uint64_t* magnitude)
{
    const unsigned char* b = static_cast<const unsigned char*>(v.data);
    std::int64_t s = 0;
    switch (v.internalType) {
    case KO_IT_BIT:
        if (b[0] > 1)
            return false;
        *negative = false;
        *magnitude = b[0];
        return true;
    case KO_IT_UTINYINT:
        *negative = false;
        *magnitude = b[0];
        return true;
    case KO_IT_USMALLINT: {
        std::uint16_t x;
        // Copied rather than read through a cast pointer, since the value's address need not be
        // aligned for its type.
        std::memcpy(&x, b, sizeof x);
        *negative = false;
        *magnitude = x;
        return true;
    }
    case KO_IT_UINTEGER: {
        std::uint32_t x;
        std::memcpy(&x, b, sizeof x);
        *negative = false;
        *magnitude = x;
        return true;
    }
    // Has its own path to the result because values from 2^63 up do not fit the signed s.
    case KO_IT_UBIGINT:
        std::memcpy(magnitude, b, sizeof *magnitude);
        *negative = false;
        return true;
    // The signed types only fill s and share the split after the switch: -5 becomes negative with
    // magnitude 5. The negation there is done in unsigned arithmetic, so the lowest BIGINT gives
    // 2^63 where negating s itself would overflow.
    case KO_IT_TINYINT:
        s = static_cast<std::int8_t>(b[0]);
        break;
    case KO_IT_SMALLINT: {
        std::int16_t x;
        std::memcpy(&x, b, sizeof x);
        s = x;
        break;
    }
    case KO_IT_INTEGER: {
        std::int32_t x;
        std::memcpy(&x, b, sizeof x);
        s = x;
        break;
    }
    case KO_IT_BIGINT:
        std::memcpy(&s, b, sizeof s);
        break;
    // Decimals and floating values end here too, so a caller that accepts them must look at
    // internalType itself.
    default:
        return false;
    }
    *negative = s < 0;
    *magnitude = s < 0 ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
    return true;
}

// Has no indicator parameter: fixed-size results leave the null indicator as it was, whereas
// writeText sets it to 0.
void writeFixed(SQLLEN* length, std::int64_t n)
{
    if (length != nullptr)
        *length = static_cast<SQLLEN>(n);
}

// The indicator is written last, so the two pointers must name different variables or the 0 would
// replace the length.
void writeText(SQLLEN* length, SQLLEN* indicator, std::int64_t n)
{
    if (length != nullptr)
        *length = static_cast<SQLLEN>(n);
    if (indicator != nullptr)
        *indicator = 0;
}

// Floating sources are handled first. Integer sources are reduced to sign and magnitude, so that
// one range test serves signed and unsigned sources alike.
int runNumber(const KoBoundPlan& p, const KoCellValue& v, unsigned char* out, SQLLEN* length)
{
    const int t = p.target;
    if (v.internalType == KO_IT_REAL || v.internalType == KO_IT_DOUBLE) {
        double d = 0;
        if (v.internalType == KO_IT_REAL) {
            // REAL to REAL copies the four bytes, which keeps the bit pattern of special values.
            if (t == KO_IT_REAL) {
                std::memcpy(out, v.data, 4);
                writeFixed(length, 4);
                return 0;
            }
            float f;
            std::memcpy(&f, v.data, sizeof f);
            d = f;
        } else {
            std::memcpy(&d, v.data, sizeof d);
        }
        if (t == KO_IT_DOUBLE) {
            std::memcpy(out, &d, 8);
            writeFixed(length, 8);
            return 0;
        }
        // The limit is the largest finite float. A finite double above it goes to the general
        // conversion, while infinities and NaN are cast, as float can hold them.
        if (t == KO_IT_REAL && !(std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38)) {
            const float f = static_cast<float>(d);
            std::memcpy(out, &f, 4);
            writeFixed(length, 4);
            return 0;
        }
        // Reached for integer and bit targets as well: a floating value may have a fraction, which
        // this path does not examine.
        return 1;
    }
    bool negative = false;
    std::uint64_t m = 0;
    if (!readInteger(v, &negative, &m))
        return 1;
    if (m == 0)
        negative = false;
    // A negMax of 0 refuses negative numbers for the unsigned targets. For TINYINT, -128 has
    // magnitude 128 and passes, while +128 exceeds 127 and does not.
    auto within = [&](std::uint64_t negMax, std::uint64_t posMax) { return negative ? m <= negMax : m <= posMax; };
    const std::uint64_t lim63 = 0x7FFFFFFFFFFFFFFFull;
    switch (t) {
    case KO_IT_BIT:
        if (!within(0, 1))
            return 1;
        out[0] = static_cast<unsigned char>(m);
        writeFixed(length, 1);
        return 0;
    case KO_IT_TINYINT:
    case KO_IT_UTINYINT:
        if (t == KO_IT_TINYINT ? !within(128, 127) : !within(0, 255))
            return 1;
        // The unsigned subtraction gives the two's complement pattern: -5 is stored as byte 251,
        // which reads back as -5.
        out[0] = static_cast<unsigned char>(negative ? 0 - m : m);
        writeFixed(length, 1);
        return 0;
    case KO_IT_SMALLINT:
    case KO_IT_USMALLINT: {
        if (t == KO_IT_SMALLINT ? !within(32768, 32767) : !within(0, 65535))
            return 1;
        const std::uint16_t x = static_cast<std::uint16_t>(negative ? 0 - m : m);
        std::memcpy(out, &x, 2);
        writeFixed(length, 2);
        return 0;
    }
    case KO_IT_INTEGER:
    case KO_IT_UINTEGER: {
        if (t == KO_IT_INTEGER ? !within(2147483648ull, 2147483647ull) : !within(0, 4294967295ull))
            return 1;
        const std::uint32_t x = static_cast<std::uint32_t>(negative ? 0 - m : m);
        std::memcpy(out, &x, 4);
        writeFixed(length, 4);
        return 0;
    }
    case KO_IT_BIGINT:
    case KO_IT_UBIGINT: {
        // lim63 + 1 is 2^63, the magnitude of the lowest BIGINT. For the unsigned target the upper
        // bound admits each 64-bit magnitude, so only the sign can refuse a value.
        if (t == KO_IT_BIGINT ? !within(lim63 + 1, lim63) : !within(0, ~0ull))
            return 1;
        const std::uint64_t x = negative ? 0 - m : m;
        std::memcpy(out, &x, 8);
        writeFixed(length, 8);
        return 0;
    }
    // Needs no range test: a magnitude below 2^64, about 1.8e19, is far inside the range of float.
    // Low digits may be rounded.
    case KO_IT_REAL: {
        const float f = static_cast<float>(negative ? -static_cast<double>(m) : static_cast<double>(m));
        std::memcpy(out, &f, 4);
        writeFixed(length, 4);
        return 0;
    }
    case KO_IT_DOUBLE: {
        const double d = negative ? -static_cast<double>(m) : static_cast<double>(m);
        std::memcpy(out, &d, 8);
        writeFixed(length, 8);
        return 0;
    }
    default:
        return 1;
    }
}

// ASCII characters into the buffer at the plan's width, with the terminator.
int emitAscii(const KoBoundPlan& p, const char* text, std::int64_t n, unsigned char* out, SQLLEN* length,
              SQLLEN* indicator)
{
    const std::int64_t bytes = n * p.width;
    // Both tests are needed. capacity counts characters and, with utf16CapacityInChars, can exceed
    // what the bytes allow; the second test then protects the buffer. At width 2 and 10 bytes,
    // "-123" takes 8 + 2 and fits, and a fifth character does not.
    if (n > p.capacity || bytes + p.width > p.bufferSize)
        return 1;
    if (p.width == 1) {
        std::memcpy(out, text, static_cast<size_t>(n));
        out[n] = 0;
    } else {
        // Each ASCII character becomes a UTF-16LE unit, low byte first and a zero high byte.
        for (std::int64_t i = 0; i < n; ++i) {
            out[2 * i] = static_cast<unsigned char>(text[i]);
            out[2 * i + 1] = 0;
        }
        out[bytes] = 0;
        out[bytes + 1] = 0;
    }
    // The reported length is in bytes at both widths and leaves out the terminator.
    writeText(length, indicator, bytes);
    return 0;
}

int runIntegerText(const KoBoundPlan& p, bool negative, std::uint64_t m, unsigned char* out, SQLLEN* length,
                   SQLLEN* indicator)
{
    // Filled from the end, as the lowest digit comes out first. 24 places suffice for the 20
    // digits of 2^64 - 1 and a sign.
    char digits[24];
    int k = static_cast<int>(sizeof digits);
    // Tests at the end so that 0 still produces one digit.
    do {
        digits[--k] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (negative)
        digits[--k] = '-';
    return emitAscii(p, digits + k, static_cast<int>(sizeof digits) - k, out, length, indicator);
}

// A decimal as the general conversion writes it in fixed notation; 1 for
// anything else (scientific notation, cut digits, approximate values).
int runDecimalText(const KoBoundPlan& p, const InternalDecimal& d, unsigned char* out, SQLLEN* length,
                   SQLLEN* indicator)
{
    if (d.digitCount == 0 || d.digitCount > InternalDecimal::kMaxDigits || d.valid == 1)
        return 1;
    // The normalised digits: without leading zeros (or blanks) and trailing zeros.
    int first = 0;
    while (first < d.digitCount && (d.digits[first] == '0' || d.digits[first] == ' '))
        ++first;
    // The point is counted from the first kept digit, so dropping leading digits moves it and
    // dropping trailing zeros does not. Digits 00123400 with pointPosition 5 give first = 2 and e
    // = 3, then n shrinks from 6 to 4: 1234 with three digits before the point, or 123.4.
    int n = d.digitCount - first;
    int e = d.pointPosition - first;
    const unsigned char* digits = d.digits + first;
    while (n > 0 && digits[n - 1] == '0')
        --n;
    bool negative = d.sign != 0;
    static const unsigned char zero[1] = {'0'};
    // A value of zeros only is written as a single 0 without a sign, whatever sign it carried.
    if (n == 0) {
        digits = zero;
        n = 1;
        e = 1;
        negative = false;
    }
    const std::int64_t intDigits = e > 0 ? e : 0;
    std::int64_t fracLen = n - e > 0 ? n - e : 0;
    // Pads to the column's scale but never cuts: 123.4 in a column of scale 3 becomes 123.400.
    if (p.padScale && p.col.scale > fracLen)
        fracLen = p.col.scale;
    // Holds only for a negative value whose first digit follows the point directly. So -0.5 is
    // written "-0.5", but 0.5 is ".5" and -0.05 is "-.05".
    const bool leadZero = e <= 0 && negative && e == 0;
    const std::int64_t intLen = (negative ? 1 : 0) + (leadZero ? 1 : 0) + intDigits;
    // Counts the characters before any is written: 123.4 has 3 integer digits, a point and 1
    // fraction digit, so 5. At width 2 that needs 12 bytes with the terminator.
    const std::int64_t full = intLen + (fracLen > 0 ? 1 + fracLen : 0);
    if (full == 0 || full > p.capacity || full * p.width + p.width > p.bufferSize)
        return 1;
    const int w = p.width;
    std::int64_t k = 0;
    auto put = [&](char c) {
        out[k * w] = static_cast<unsigned char>(c);
        if (w == 2)
            out[k * w + 1] = 0;
        ++k;
    };
    if (negative)
        put('-');
    if (leadZero)
        put('0');
    // When the point lies beyond the stored digits, zeros fill the gap: digits 12 with e = 4 print
    // as 1200.
    for (std::int64_t i = 0; i < intDigits; ++i)
        put(i < n ? static_cast<char>(digits[i]) : '0');
    if (fracLen > 0) {
        put('.');
        for (std::int64_t j = 0; j < fracLen; ++j) {
            // Negative positions are the zeros between the point and the first digit, positions
            // from n on are the padding. For 0.05, with digit 5 and e = -1, j = 0 gives position
            // -1 and '0', and j = 1 gives position 0 and '5'.
            const std::int64_t pos = e + j;
            put(pos >= 0 && pos < n ? static_cast<char>(digits[pos]) : '0');
        }
    }
    putTerminator(out + k * w, w);
    writeText(length, indicator, k * w);
    return 0;
}

// Brings the digits to a whole number with a scale, adjusts both to the precision and scale the
// application asked for, and packs the number into the 16 bytes of SQL_NUMERIC_STRUCT. The digit
// count is held to 38 at each step that adds digits, as that many are sure to fit 128 bits.
int runNumeric(const KoBoundPlan& p, const InternalDecimal& d, unsigned char* out, SQLLEN* length)
{
    if (d.digitCount == 0 || d.digitCount > InternalDecimal::kMaxDigits)
        return 1;
    int first = 0;
    while (first < d.digitCount && (d.digits[first] == '0' || d.digits[first] == ' '))
        ++first;
    int n = d.digitCount - first;
    int integer = d.pointPosition - first;
    while (n > 0 && d.digits[first + n - 1] == '0')
        --n;
    if (n > 38)
        return 1;
    // digits[0..n) with `integer` of them before the point, room for 39 and the padding.
    unsigned char digits[80];
    bool negative = d.sign != 0;
    if (n == 0) {
        digits[0] = '0';
        n = 1;
        integer = 1;
        negative = false;
    } else {
        std::memcpy(digits, d.digits + first, static_cast<size_t>(n));
    }
    int scale = n - integer;
    // Stripped trailing zeros can make the scale negative: 1200 is 12 with scale -2. With
    // usePositiveScale the zeros are put back, giving 1200 with scale 0; without it the general
    // conversion takes the value.
    if (scale < 0) {
        if (!p.usePositiveScale || integer > 38)
            return 1;
        std::memset(digits + n, '0', static_cast<size_t>(integer - n));
        n = integer;
        scale = 0;
    }
    // A small fraction has fewer digits than its scale. 0.05 starts as digit 5 with scale 2, gets
    // one zero in front and ends as 05 with n = 2, so that the precision is not below the scale.
    // The ranges overlap, hence memmove.
    if (scale > n) {
        const int zeros = scale - n;
        if (n + zeros > 38)
            return 1;
        std::memmove(digits + zeros, digits, static_cast<size_t>(n));
        std::memset(digits, '0', static_cast<size_t>(zeros));
        n += zeros;
    }
    int precision = n;
    if (p.hasApp && (p.app.precisionSet || p.app.scaleSet)) {
        const int intDigits = n - scale > 0 ? n - scale : 0;
        // Zero is kept as the digit 0 before the point. Not counting it lets the value fit even
        // where the wanted precision equals the wanted scale.
        int significant = intDigits;
        for (int i = 0; i < intDigits && digits[i] == '0'; ++i)
            --significant;
        if (significant > p.app.precision - p.app.scale)
            return 1;
        // Trailing zeros were stripped above, so a surplus fraction ends in a non-zero digit:
        // 123.45 at scale 1 has drop = 1, meets the 5 and is left to the general conversion.
        if (scale > p.app.scale) {
            const int drop = scale - p.app.scale;
            if (drop > n)
                return 1;
            for (int i = n - drop; i < n; ++i)
                if (digits[i] != '0')
                    return 1;  // fraction digits cut: 01S07
            n -= drop;
            if (n <= 0) {
                digits[0] = '0';
                n = 1;
            }
        } else if (scale < p.app.scale) {
            // A larger scale appends zeros so that the number still matches it: 123.4 at precision
            // 6 and scale 2 turns from 1234 into 12340.
            const int fill = p.app.scale - scale;
            if (n + fill > 38)
                return 1;
            std::memset(digits + n, '0', static_cast<size_t>(fill));
            n += fill;
        }
        // Reports what the application asked for, which may be more than the digits present.
        precision = p.app.precision;
        scale = p.app.scale;
    }
    SQL_NUMERIC_STRUCT result;
    // Clears the high bytes of val as well; the short path below fills only eight of the sixteen.
    std::memset(&result, 0, sizeof result);
    // 19 digits stay below 10^19 and so fit 64 bits. The bytes go out lowest first: 1234 is 0x4D2
    // and gives 0xD2, 0x04.
    if (n <= 19) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v * 10 + static_cast<std::uint64_t>(digits[i] - '0');
        for (int i = 0; i < 8; ++i)
            result.val[i] = static_cast<SQLCHAR>(v >> (8 * i));
    } else if (BaseConvertNumStringToHexHuge(digits, n, result.val) != 0) {
        return 1;  // not reached: 38 digits fit 128 bits
    }
    result.precision = static_cast<SQLCHAR>(precision);
    result.scale = static_cast<SQLSCHAR>(scale);
    // The ODBC structure uses 1 for positive and 0 for negative, the reverse of InternalDecimal.
    result.sign = negative ? 0 : 1;
    std::memcpy(out, &result, sizeof result);
    writeFixed(length, sizeof result);
    return 0;
}

int runDateTime(const KoBoundPlan& p, const KoCellValue& v, unsigned char* out, SQLLEN* length)
{
    const unsigned char* b = static_cast<const unsigned char*>(v.data);
    switch (v.internalType) {
    case KO_IT_DATE:
        if (p.target == KO_IT_DATE) {
            std::memcpy(out, b, 6);
            writeFixed(length, 6);
            return 0;
        }
        if (p.target == KO_IT_TIMESTAMP) {
            // Starts as all zeros, so the time part is midnight. The 6 bytes of a date have the
            // same layout as the first three fields of a timestamp.
            SQL_TIMESTAMP_STRUCT ts{};
            std::memcpy(&ts, b, 6);
            std::memcpy(out, &ts, 16);
            writeFixed(length, 16);
            return 0;
        }
        return 1;
    case KO_IT_TIME:
    case KO_IT_TIME_FRACTION: {
        if (p.target != KO_IT_TIME)
            return 1;
        SQL_TIME_STRUCT t;
        std::memcpy(&t, b, sizeof t);
        // Hours from 24 up are not copied but left to the general conversion.
        if (t.hour > 23)
            return 1;
        if (v.internalType == KO_IT_TIME_FRACTION) {
            // The fraction lies at byte 8, behind the 6-byte time and two bytes of padding. A TIME
            // target has no room for it, so only a zero fraction is dropped here.
            SQLUINTEGER fraction;
            std::memcpy(&fraction, b + 8, sizeof fraction);
            if (fraction != 0)
                return 1;
        }
        std::memcpy(out, &t, 6);
        writeFixed(length, 6);
        return 0;
    }
    case KO_IT_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, b, sizeof ts);
        if (ts.hour > 23)
            return 1;
        if (p.target == KO_IT_TIMESTAMP) {
            std::memcpy(out, &ts, 16);
            writeFixed(length, 16);
            return 0;
        }
        // A timestamp becomes a date only at exact midnight, when no time part is lost.
        if (p.target == KO_IT_DATE && ts.hour == 0 && ts.minute == 0 && ts.second == 0 && ts.fraction == 0) {
            std::memcpy(out, &ts, 6);
            writeFixed(length, 6);
            return 0;
        }
        return 1;
    }
    default:
        return 1;
    }
}

bool allAscii(const unsigned char* b, std::int64_t n)
{
    // Collects the high bits and tests them once at the end. The remaining bytes go into the
    // lowest byte of high, which the mask covers as well; an empty text counts as ASCII.
    std::uint64_t high = 0;
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b + i, 8);
        high |= w;
    }
    for (; i < n; ++i)
        high |= b[i];
    return (high & 0x8080808080808080ull) == 0;
}

int runText(const KoBoundPlan& p, const KoCellValue& v, unsigned char* out, SQLLEN* length, SQLLEN* indicator)
{
    const unsigned char* b = static_cast<const unsigned char*>(v.data);
    const std::int64_t n = v.length;
    if (p.same) {
        // p.width is the terminator's here: the bytes go as they are.
        if (n + p.width > p.bufferSize)
            return 1;
        std::memcpy(out, b, static_cast<size_t>(n));
        putTerminator(out + n, p.width);
        writeText(length, indicator, n);
        return 0;
    }
    // The size is tested first, so a text that cannot fit is not scanned. With width 2, 4
    // characters need 10 bytes.
    if (n * p.width + p.width > p.bufferSize || !allAscii(b, n))
        return 1;
    if (p.width == 1) {
        std::memcpy(out, b, static_cast<size_t>(n));
        out[n] = 0;
    } else {
        for (std::int64_t i = 0; i < n; ++i) {
            out[2 * i] = b[i];
            out[2 * i + 1] = 0;
        }
        out[2 * n] = 0;
        out[2 * n + 1] = 0;
    }
    writeText(length, indicator, n * p.width);
    return 0;
}

// Text targets: the plan's width and capacity in characters, or false.
bool chooseTextTarget(KoConvertContext* ctx, const KoConvertSettings& opt, int cType, std::int64_t bufferSize,
                      KoBoundPlan* plan)
{
    const bool wide = cType == SQL_C_WCHAR;
    // Takes the terminator off first. An 11-byte wide buffer leaves 9 bytes, so 4 characters, or 9
    // when utf16CapacityInChars is set; emitAscii then limits by bytes. Tiny or negative sizes
    // give capacity 0.
    std::int64_t bytes = bufferSize - (wide ? 2 : 1);
    if (bytes < 0)
        bytes = 0;
    if (wide) {
        if (opt.wideCodePage != KO_PAGE_UTF16LE)
            return false;
        plan->width = 2;
        plan->capacity = opt.utf16CapacityInChars ? bytes : bytes / 2;
        return true;
    }
    const std::int64_t cp = ctx->getAppCodePage();
    // Only single-byte digits are produced for SQL_C_CHAR, so wider application code pages are
    // turned down.
    if (cp < 0 || koIsUtf16Page(cp) || isUtf32(cp))
        return false;
    plan->width = 1;
    plan->capacity = bytes;
    return true;
}

// Picks between copying the bytes as they are (same set), copying after an ASCII check on each
// value, and leaving plan->kind as it was. With same set, width is only that of the terminator;
// without it, that of each character.
void chooseCharacterText(KoConvertContext* ctx, const KoConvertSettings& opt, const KoColumnDesc& col, int cType,
                         KoBoundPlan* plan)
{
    const bool wide = cType == SQL_C_WCHAR;
    const std::int64_t appCp = ctx->getAppCodePage();
    // The value as it is, in the target's own code page.
    if (isSqlCharacterOrBinary(col.sqlType)) {
        if (!wide && (col.sqlType == SQL_CHAR || col.sqlType == SQL_VARCHAR) && col.codePage == appCp) {
            plan->kind = KO_BOUND_TEXT;
            plan->same = true;
            plan->width = 1;
            return;
        }
        if (wide && (col.sqlType == SQL_WCHAR || col.sqlType == SQL_WVARCHAR) && col.codePage == opt.wideCodePage) {
            plan->kind = KO_BOUND_TEXT;
            plan->same = true;
            plan->width = opt.wideCodePage == KO_PAGE_UTF16LE ? 2 : 1;
            return;
        }
    }
    if (!(isSqlCharacter(col.sqlType) || mapSqlTypeToIntervalType(col.sqlType) != 0 ||
          col.sqlType == SQL_LONGVARCHAR))
        return;
    const std::int64_t targetCp = wide ? opt.wideCodePage : appCp;
    const int termWidth = wide ? (opt.wideCodePage == KO_PAGE_UTF16LE ? 2 : 1) : 1;
    // Looser than the tests above: the sign of the code page is ignored, and a target of 0 matches
    // whatever page the column has.
    if (absCp(col.codePage) == absCp(targetCp) || targetCp == 0) {
        plan->kind = KO_BOUND_TEXT;
        plan->same = true;
        plan->width = termWidth;
        return;
    }
    // UTF-8 of ASCII only passes through unchanged (widened for UTF-16LE).
    if (col.codePage != KO_PAGE_UTF8)
        return;
    // same stays false here, so runText checks each value: a text with one non-ASCII byte goes to
    // the general conversion while its neighbours still take the short path.
    if (!wide && asciiTarget(absCp(targetCp))) {
        plan->kind = KO_BOUND_TEXT;
        plan->width = 1;
    } else if (wide && targetCp == KO_PAGE_UTF16LE) {
        plan->kind = KO_BOUND_TEXT;
        plan->width = 2;
    }
}

}  // namespace

// Fills the plan from scratch, with copies of col and *app, so neither needs to outlive the call.
// The early returns that set no kind leave the plan as it was reset.
void koChooseBoundConversion(KoConvertContext* ctx, const KoColumnDesc& col, int cType, std::int64_t bufferSize,
                             const KoAppPrecision* app, int nullWidth, KoBoundPlan* plan)
{
    *plan = KoBoundPlan();
    plan->cType = cType;
    plan->bufferSize = bufferSize;
    plan->col = col;
    plan->hasApp = app != nullptr;
    if (app != nullptr)
        plan->app = *app;
    plan->nullWidth = nullWidth;
    const KoConvertSettings& opt = ctx->getConvertSettings();
    plan->usePositiveScale = opt.usePositiveScale != 0;
    plan->padScale = opt.noScalePadding == 0;

    const int target = internalOfCType(cType, col.unsignedFlag);
    // Chosen from the C type alone. Whether a value can take this path shows only at run time,
    // where runNumber refuses types other than integers, bits and floating values.
    if (target >= 0) {
        plan->kind = KO_BOUND_NUMBER;
        plan->target = target;
        return;
    }
    switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
        if (isExactNumberSqlType(col.sqlType)) {
            const bool decimal = col.sqlType == SQL_NUMERIC || col.sqlType == SQL_DECIMAL;
            // These settings change how numbers are written as text, which the runners here do not
            // reproduce.
            if (opt.doubleToStringPrecision > 0 || (decimal && (opt.workarounds & kStripZerosBit)))
                return;
            if (chooseTextTarget(ctx, opt, cType, bufferSize, plan))
                plan->kind = KO_BOUND_NUMBER_TEXT;
            return;
        }
        chooseCharacterText(ctx, opt, col, cType, plan);
        // chooseCharacterText does not look at the buffer size, so a negative one is caught here.
        // A size of 0 needs no case, because the terminator test in runText refuses it.
        if (plan->kind == KO_BOUND_TEXT && bufferSize < 0)
            plan->kind = KO_BOUND_GENERAL;
        return;
    case SQL_C_NUMERIC:
        plan->kind = KO_BOUND_NUMERIC;
        return;
    case SQL_C_TYPE_DATE:
        plan->kind = KO_BOUND_DATETIME;
        plan->target = KO_IT_DATE;
        return;
    case SQL_C_TYPE_TIME:
        plan->kind = KO_BOUND_DATETIME;
        plan->target = KO_IT_TIME;
        return;
    case SQL_C_TYPE_TIMESTAMP:
        plan->kind = KO_BOUND_DATETIME;
        plan->target = KO_IT_TIMESTAMP;
        return;
    case SQL_C_BINARY:
        if (ctx->isBinaryCTypeHandled(static_cast<short>(col.sqlType)) == 0 && isSqlCharacterOrBinary(col.sqlType))
            plan->kind = KO_BOUND_BYTES;
        return;
    default:
        return;
    }
}

int koRunBoundConversion(const KoBoundPlan& plan, const KoCellValue& value, unsigned char* buffer, SQLLEN* length,
                         SQLLEN* indicator)
{
    // Handled before the buffer test below, since a NULL can be reported through the length or
    // indicator alone, without a buffer.
    if (value.length == SQL_NULL_DATA) {
        if (length == nullptr && indicator == nullptr)
            return 1;  // 22002 is the general conversion's to post
        if (length != nullptr)
            *length = SQL_NULL_DATA;
        if (indicator != nullptr)
            *indicator = SQL_NULL_DATA;
        if (buffer != nullptr && plan.bufferSize > 0) {
            // Clears one terminator's width, or as much of it as the buffer holds, so that text
            // reads as empty.
            const std::int64_t n = plan.nullWidth > 1 ? plan.nullWidth : 1;
            std::memset(buffer, 0, static_cast<size_t>(n < plan.bufferSize ? n : plan.bufferSize));
        }
        return 0;
    }
    if (value.length < 0 || buffer == nullptr || value.data == nullptr)
        return 1;
    switch (plan.kind) {
    case KO_BOUND_NUMBER:
        return runNumber(plan, value, buffer, length);
    case KO_BOUND_NUMBER_TEXT: {
        // Decided for each value, because a column planned as an exact number may deliver a
        // decimal or an integer.
        if (value.internalType == KO_IT_DECIMAL)
            return runDecimalText(plan, *static_cast<const InternalDecimal*>(value.data), buffer, length, indicator);
        bool negative = false;
        std::uint64_t m = 0;
        if (!readInteger(value, &negative, &m))
            return 1;
        return runIntegerText(plan, negative && m != 0, m, buffer, length, indicator);
    }
    case KO_BOUND_NUMERIC:
        if (value.internalType != KO_IT_DECIMAL)
            return 1;
        return runNumeric(plan, *static_cast<const InternalDecimal*>(value.data), buffer, length);
    case KO_BOUND_DATETIME:
        return runDateTime(plan, value, buffer, length);
    case KO_BOUND_TEXT:
        return runText(plan, value, buffer, length, indicator);
    case KO_BOUND_BYTES:
        // Binary data has no terminator, so a value may fill the buffer exactly. A longer one is
        // not cut here.
        if (value.length > plan.bufferSize)
            return 1;
        std::memcpy(buffer, value.data, static_cast<size_t>(value.length));
        writeText(length, indicator, value.length);
        return 0;
    // KO_BOUND_GENERAL arrives here, so such a plan sends each non-null value to the general
    // conversion.
    default:
        return 1;
    }
}
