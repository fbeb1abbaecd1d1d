/*
 * Converts one cell between the internal numeric, text, date and time types. A source is first
 * read into one of three working forms (sign and magnitude, double or decimal), and the routine
 * for that form then stores the target or hands the value to another form: a decimal goes through
 * a double for floating targets, a double through an integer for whole-number targets, and an
 * integer through a decimal for packed ones. The routines share one working decimal, the flags
 * that say where the value came from, and a note that something was dropped. That note becomes an
 * error or a warning only in the last step, after the target has been written, and the length is
 * reported after it.
 */
#include "odbc/convert/numconv.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sql.h>
#include <sqlext.h>

#include "core/cpconv.h"
#include "core/daynum.h"
#include "core/koerror.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/convert/decform.h"
#include "odbc/convert/numtext.h"
#include "odbc/diag/baseerr.h"

namespace {


const KoConvertSettings& settingsOf(KoConvertContext* ctx)
{
    // A null context falls back on default settings. They are static because NumConverter keeps
    // the returned reference for its whole life.
    static const KoConvertSettings defaults;
    return ctx != nullptr ? ctx->getConvertSettings() : defaults;
}

// The comma expression records 22003 and yields 1, the failure code used throughout, so callers
// can return the call itself.
int rangeError() { return addOdbcError(ODBC_22003, KO_MSG_NUMERIC_RANGE), 1; }

// Both bits have to be set; either one alone leaves the error at 22003.
bool textFullFails(int behaviour)
{
    return (behaviour & (KO_NB_FAIL_TRUNCATION | KO_NB_QUIET_DECIMAL64)) ==
           (KO_NB_FAIL_TRUNCATION | KO_NB_QUIET_DECIMAL64);
}

// Text that cannot hold the integer part: 22003, or 22001 under bits 2 and 8.
int noRoomError(int behaviour)
{
    if (textFullFails(behaviour)) {
        addOdbcError(ODBC_22001);
        return 1;
    }
    return rangeError();
}

bool isUtf32(std::int64_t cp) { return cp == KO_PAGE_UTF32BE || cp == KO_PAGE_UTF32LE; }
// Pages outside UTF-16 and UTF-32 count one byte a character, which is enough for digits, signs
// and points in an ASCII-based page.
int unitBytes(std::int64_t cp) { return koIsUtf16Page(cp) ? 2 : isUtf32(cp) ? 4 : 1; }

// Characters a text target holds.
std::int64_t capacityChars(KoConvertContext* ctx, const KoValueOut& t)
{
    // A negative capacity counts as zero, so the callers' length checks refuse the text instead of
    // working with a negative size.
    const std::int64_t cap = t.capacity < 0 ? 0 : t.capacity;
    // With this setting a UTF-16 capacity is already a count of characters. Otherwise it is in
    // bytes, so 10 bytes hold 5 UTF-16 characters.
    if (koIsUtf16Page(t.codePage) && settingsOf(ctx).utf16CapacityInChars)
        return cap;
    return cap / unitBytes(t.codePage);
}

// ASCII text into the target code page; *bytes gets the encoded length.
int emitText(KoConvertContext* ctx, const char* text, std::int64_t n, const KoValueOut& t, std::int64_t* bytes)
{
    unsigned char* out = static_cast<unsigned char*>(t.data);
    // Negative page numbers go through the general converter; for the others the encoding is
    // simple enough to write directly below.
    if (t.codePage < 0) {
        std::uint64_t len = 0;
        int truncated = 0;
        if (convertData(ctx, KO_PAGE_UTF8, reinterpret_cast<const unsigned char*>(text), static_cast<std::uint64_t>(n),
                        t.codePage, out, static_cast<std::uint64_t>(t.capacity), &len, &truncated, 0) != 0)
            return 1;
        *bytes = static_cast<std::int64_t>(len);
        return 0;
    }
    // Nothing on this path checks the capacity: the caller must have compared n with
    // capacityChars() first.
    const int w = unitBytes(t.codePage);
    const bool big = t.codePage == KO_PAGE_UTF16BE || t.codePage == KO_PAGE_UTF32BE;
    for (std::int64_t i = 0; i < n; ++i) {
        unsigned char* u = out + i * w;
        std::memset(u, 0, static_cast<size_t>(w));
        // The ASCII byte goes last in a big-endian unit and first in a little-endian one, with
        // zeros around it: '1' becomes 00 31 in UTF-16BE and 31 00 in UTF-16LE.
        u[big ? w - 1 : 0] = static_cast<unsigned char>(text[i]);
    }
    *bytes = n * w;
    return 0;
}

// Working forms.
enum Form { F_INT, F_DOUBLE, F_DECIMAL };

// A source value in its working form; form tells which of magnitude, dbl and dec counts. The
// defaults describe integer zero, so read() sets only what differs. dec points into the
// converter's scratch and is not owned.
struct Work {
    Form form = F_INT;
    bool negative = false;
    std::uint64_t magnitude = 0;  // F_INT
    double dbl = 0;               // F_DOUBLE
    InternalDecimal* dec = nullptr;
    bool fromText = false;
    bool fromReal = false;
};

} // namespace

namespace {

// State of a single conversion. The from... flags describe the original source and keep their
// meaning when the value passes from one form to another, since the rules for reporting lost
// digits depend on them.
class NumConverter {
public:
    NumConverter(KoConvertContext* c, const KoValueOut& t, int mode, int beh)
        : ctx(c), tgt(t), truncationMode(mode), behaviour(beh), opt(settingsOf(c))
    {
    }
    int run(const KoValueRef& src);

private:
    int read(const KoValueRef& src, Work* w);
    int fromInteger(bool negative, std::uint64_t magnitude);
    int fromDouble(double v);
    int fromDecimal(InternalDecimal* d);
    int integerText(bool negative, std::uint64_t magnitude);
    int decimalText(const InternalDecimal& d);
    int toPacked(const InternalDecimal& d);
    int toDecimal(InternalDecimal* d);
    int decimalInteger(const InternalDecimal& d, bool* negative, std::uint64_t* magnitude, bool* fraction);
    int store(const void* bytes, std::int64_t n);
    int finish();

    KoConvertContext* ctx;
    KoValueOut tgt;
    int truncationMode;
    int behaviour;
    const KoConvertSettings& opt;
    // Set when digits or a fraction are dropped in a way that counts; finish() decides whether
    // this is silent, a warning or an error.
    bool notice = false;
    bool fromText = false;
    bool fromReal = false;
    // Tells a real double source from reals, times and timestamps, which also use the double form;
    // doubleToStringPrecision is applied in fromDouble() for the former alone.
    bool fromDoubleSource = false;
    // Bytes for the caller's length field, not characters.
    std::int64_t resultLength = 0;
    // Working decimal filled by read(), fromInteger() and fromDouble(). Decimals passed between
    // the methods point here, so filling it again overwrites the value in hand.
    InternalDecimal scratch;
};

// Copies a fixed-size result by memcpy, so the target need not be aligned. tgt.capacity is not
// consulted: the caller's buffer must hold n bytes.
int NumConverter::store(const void* bytes, std::int64_t n)
{
    std::memcpy(tgt.data, bytes, static_cast<size_t>(n));
    resultLength = n;
    return 0;
}

// Last step of a successful conversion. The target already holds the shortened value here, so an
// error raised for truncation leaves data behind but no length.
int NumConverter::finish()
{
    if (notice && truncationMode != KO_TRUNC_SILENT) {
        if (truncationMode == KO_TRUNC_BY_BEHAVIOUR && (behaviour & KO_NB_FAIL_TRUNCATION))
            return noRoomError(behaviour);
        // Reached by the other non-silent modes, and by KO_TRUNC_BY_BEHAVIOUR without the fail
        // bit: the conversion succeeds with a warning.
        addOdbcWarning(ODBC_01S07);
    }
    if (tgt.length != nullptr)
        *tgt.length = resultLength;
    return 0;
}

// Turns the source into a working form. Multi-byte values are copied out with memcpy because the
// cell may be unaligned.
int NumConverter::read(const KoValueRef& src, Work* w)
{
    const unsigned char* b = static_cast<const unsigned char*>(src.data);
    switch (src.type) {
    case KO_IT_CHAR:
        w->form = F_DECIMAL;
        w->dec = &scratch;
        w->fromText = true;
        return parseDecimalText(ctx, src.codePage, b, src.length, &scratch);
    case KO_IT_BIT:
        // A bit cell must hold exactly 0 or 1; other bytes are reported as 22018.
        if (b[0] > 1)
            return addOdbcError(ODBC_22018), 1;
        w->magnitude = b[0];
        return 0;
    case KO_IT_TINYINT: {
        const std::int8_t v = static_cast<std::int8_t>(b[0]);
        w->negative = v < 0;
        // Widened before the sign change, so -128 gives magnitude 128.
        w->magnitude = static_cast<std::uint64_t>(v < 0 ? -static_cast<std::int64_t>(v) : v);
        return 0;
    }
    case KO_IT_UTINYINT:
        w->magnitude = b[0];
        return 0;
    case KO_IT_SMALLINT:
    case KO_IT_INTEGER:
    case KO_IT_BIGINT:
    case KO_IT_DATE: {
        std::int64_t v = 0;
        if (src.type == KO_IT_SMALLINT) {
            std::int16_t x;
            std::memcpy(&x, b, sizeof x);
            v = x;
        } else if (src.type == KO_IT_INTEGER) {
            std::int32_t x;
            std::memcpy(&x, b, sizeof x);
            v = x;
        } else if (src.type == KO_IT_BIGINT) {
            std::memcpy(&v, b, sizeof v);
        } else {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, b, sizeof d);
            // A date takes part in arithmetic as its day number; fromInteger() turns such a number
            // back into a date with BaseJulianToDate().
            v = BaseDateToJulian(d.year, d.month, d.day);
        }
        w->negative = v < 0;
        // Subtracting in unsigned arithmetic avoids signed overflow: the smallest 64-bit value
        // yields magnitude 9223372036854775808.
        w->magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        return 0;
    }
    case KO_IT_USMALLINT: {
        std::uint16_t x;
        std::memcpy(&x, b, sizeof x);
        w->magnitude = x;
        return 0;
    }
    case KO_IT_UINTEGER: {
        std::uint32_t x;
        std::memcpy(&x, b, sizeof x);
        w->magnitude = x;
        return 0;
    }
    case KO_IT_UBIGINT:
        std::memcpy(&w->magnitude, b, sizeof w->magnitude);
        return 0;
    case KO_IT_PACKED: {
        const std::uint64_t len = src.length;
        // Two digits a byte, less the low nibble of the last byte, which holds the sign. The limit
        // keeps the digits within scratch.digits.
        if (len == 0 || 2 * len - 1 > InternalDecimal::kMaxDigits)
            return addOdbcError(ODBC_22018), 1;
        int n = 0;
        for (std::uint64_t i = 0; i < 2 * len - 1; ++i) {
            const unsigned nib = (i % 2 == 0) ? b[i / 2] >> 4 : b[i / 2] & 0xF;
            if (nib > 9)
                return addOdbcError(ODBC_22018), 1;
            scratch.digits[n++] = static_cast<unsigned char>('0' + nib);
        }
        scratch.digitCount = static_cast<std::uint16_t>(n);
        // tgt.scale places the point: the bytes 12 34 5C give the digits 12345, and with scale 2
        // pointPosition is 3, which is 123.45.
        scratch.pointPosition = static_cast<std::int16_t>(n - tgt.scale);
        scratch.sign = (b[len - 1] & 0xF) == 0xD ? 1 : 0;
        // valid is 0 for an exact value; decimalText() takes 1 as approximate, which stops scale
        // padding and permits an exponent.
        scratch.valid = 0;
        normaliseDecimal(&scratch);
        w->form = F_DECIMAL;
        w->dec = &scratch;
        return 0;
    }
    case KO_IT_DECIMAL:
        // Works on a copy, because normalising and later rounding change the digits in place. The
        // digit count is checked before anything uses it.
        std::memcpy(&scratch, b, sizeof scratch);
        if (scratch.digitCount == 0 || scratch.digitCount > InternalDecimal::kMaxDigits)
            return addOdbcError(ODBC_22018), 1;
        normaliseDecimal(&scratch);
        w->form = F_DECIMAL;
        w->dec = &scratch;
        return 0;
    case KO_IT_REAL: {
        float f;
        std::memcpy(&f, b, sizeof f);
        w->form = F_DOUBLE;
        w->dbl = f;
        w->fromReal = true;
        return 0;
    }
    case KO_IT_DOUBLE:
        w->form = F_DOUBLE;
        std::memcpy(&w->dbl, b, sizeof w->dbl);
        return 0;
    case KO_IT_TIME: {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, b, sizeof t);
        // Seconds since midnight: 01:01:01 becomes 3661.
        w->magnitude = t.hour * 3600u + t.minute * 60u + t.second;
        return 0;
    }
    case KO_IT_TIME_FRACTION: {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, b, sizeof t);
        SQLUINTEGER fraction;
        // The fraction sits at offset 8, as in KoTimeFraction: three 16-bit fields take 6 bytes
        // and 2 bytes of padding follow. Without a fraction the value stays an exact integer.
        std::memcpy(&fraction, b + 8, sizeof fraction);
        w->magnitude = t.hour * 3600u + t.minute * 60u + t.second;
        if (fraction != 0) {
            w->form = F_DOUBLE;
            w->dbl = static_cast<double>(w->magnitude) + fraction / 1e9;
        }
        return 0;
    }
    case KO_IT_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, b, sizeof ts);
        const std::int64_t day = BaseDateToJulian(ts.year, ts.month, ts.day);
        const std::uint32_t seconds = ts.hour * 3600u + ts.minute * 60u + ts.second;
        // Midnight is a whole day number and stays an integer. Otherwise the time is added as part
        // of a day, with 8.64e13 nanoseconds to the day, so noon adds 0.5.
        if (seconds == 0 && ts.fraction == 0) {
            w->negative = day < 0;
            w->magnitude = static_cast<std::uint64_t>(day < 0 ? -day : day);
            return 0;
        }
        w->form = F_DOUBLE;
        w->dbl = static_cast<double>(day) + seconds / 86400.0 + ts.fraction / 8.64e13;
        return 0;
    }
    default:
        return 0;
    }
}

// Returns 0, or 1 after an error; on an error the caller's length field is left alone, because
// finish() is what writes it.
int NumConverter::run(const KoValueRef& src)
{
    Work w;
    // A real copied to a real keeps its exact bits, with no trip through double and no range
    // check.
    if (src.type == KO_IT_REAL && tgt.type == KO_IT_REAL) {
        store(src.data, 4);
        return finish();
    }
    if (read(src, &w) != 0)
        return 1;
    // Must be set before the dispatch, since fromDouble() and fromDecimal() read these flags.
    fromText = w.fromText;
    fromReal = w.fromReal;
    fromDoubleSource = src.type == KO_IT_DOUBLE;
    int rc = 0;
    if (w.form == F_INT)
        rc = fromInteger(w.negative, w.magnitude);
    else if (w.form == F_DOUBLE)
        rc = fromDouble(w.dbl);
    else
        rc = fromDecimal(w.dec);
    return rc != 0 ? 1 : finish();
}

int NumConverter::integerText(bool negative, std::uint64_t magnitude)
{
    // Room for a sign, the 20 digits of the largest 64-bit value and the terminator.
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%s%llu", negative ? "-" : "",
                          static_cast<unsigned long long>(magnitude));
    // An integer is stored whole or refused; it has no digits that could be dropped as a mere
    // truncation.
    if (n > capacityChars(ctx, tgt))
        return noRoomError(behaviour);
    return emitText(ctx, digits, n, tgt, &resultLength);
}

int NumConverter::fromInteger(bool negative, std::uint64_t m)
{
    // Zero loses its sign, so text does not read -0 and a floating target gets +0.0.
    if (m == 0)
        negative = false;
    const std::uint64_t lim63 = 0x7FFFFFFFFFFFFFFFull;
    // Takes the largest magnitude allowed on either side of zero, as the signed ranges are uneven:
    // 128 below and 127 above for a tinyint. A negative limit of 0 refuses negative numbers.
    auto within = [&](std::uint64_t negMax, std::uint64_t posMax) { return negative ? m <= negMax : m <= posMax; };
    switch (tgt.type) {
    case KO_IT_CHAR:
        return integerText(negative, m);
    case KO_IT_BIT: {
        if (!within(0, 1))
            return rangeError();
        const unsigned char v = static_cast<unsigned char>(m);
        return store(&v, 1);
    }
    case KO_IT_TINYINT:
    case KO_IT_UTINYINT: {
        if (tgt.type == KO_IT_TINYINT ? !within(128, 127) : !within(0, 255))
            return rangeError();
        // 0 - m wraps to the two's complement pattern: magnitude 5 with a minus sign is stored as
        // 0xFB. The wider cases below do the same.
        const unsigned char v = static_cast<unsigned char>(negative ? 0 - m : m);
        return store(&v, 1);
    }
    case KO_IT_SMALLINT:
    case KO_IT_USMALLINT: {
        if (tgt.type == KO_IT_SMALLINT ? !within(32768, 32767) : !within(0, 65535))
            return rangeError();
        const std::uint16_t v = static_cast<std::uint16_t>(negative ? 0 - m : m);
        return store(&v, 2);
    }
    case KO_IT_INTEGER:
    case KO_IT_UINTEGER: {
        if (tgt.type == KO_IT_INTEGER ? !within(2147483648ull, 2147483647ull) : !within(0, 4294967295ull))
            return rangeError();
        const std::uint32_t v = static_cast<std::uint32_t>(negative ? 0 - m : m);
        return store(&v, 4);
    }
    case KO_IT_BIGINT:
    case KO_IT_UBIGINT: {
        if (tgt.type == KO_IT_BIGINT ? !within(lim63 + 1, lim63) : !within(0, ~0ull))
            return rangeError();
        const std::uint64_t v = negative ? 0 - m : m;
        return store(&v, 8);
    }
    case KO_IT_REAL: {
        const float f = static_cast<float>(negative ? -static_cast<double>(m) : static_cast<double>(m));
        return store(&f, 4);
    }
    case KO_IT_DOUBLE: {
        const double d = negative ? -static_cast<double>(m) : static_cast<double>(m);
        return store(&d, 8);
    }
    case KO_IT_DATE:
    case KO_IT_TIMESTAMP: {
        if (!within(2147483648ull, 2147483647ull))
            return rangeError();
        const std::int32_t day = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(m) : m);
        SQL_TIMESTAMP_STRUCT ts{};
        BaseJulianToDate(day, &ts.year, &ts.month, &ts.day);
        // Year, month and day lead the timestamp structure in the layout of SQL_DATE_STRUCT, so
        // its first 6 bytes serve as the date. A timestamp gets all 16, with the time at midnight.
        return store(&ts, tgt.type == KO_IT_DATE ? 6 : 16);
    }
    case KO_IT_TIME:
    case KO_IT_TIME_FRACTION: {
        // 86399 is 23:59:59, the last second of a day. The array is cleared first, so the fraction
        // at offset 8 stays zero for the longer kind.
        if (!within(0, 86399))
            return rangeError();
        unsigned char out[12] = {};
        SQL_TIME_STRUCT t;
        t.hour = static_cast<SQLUSMALLINT>(m / 3600);
        t.minute = static_cast<SQLUSMALLINT>(m / 60 % 60);
        t.second = static_cast<SQLUSMALLINT>(m % 60);
        std::memcpy(out, &t, sizeof t);
        return store(out, tgt.type == KO_IT_TIME ? 6 : 12);
    }
    case KO_IT_PACKED:
    case KO_IT_DECIMAL: {
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(m));
        std::memcpy(scratch.digits, digits, static_cast<size_t>(n));
        scratch.digitCount = static_cast<std::uint16_t>(n);
        // The point goes behind the last digit; fromDecimal() then applies precision and scale. It
        // does not come back here for these two targets.
        scratch.pointPosition = static_cast<std::int16_t>(n);
        scratch.sign = negative ? 1 : 0;
        scratch.valid = 0;
        normaliseDecimal(&scratch);
        return fromDecimal(&scratch);
    }
    default:
        resultLength = 0;
        return 0;
    }
}

int NumConverter::fromDouble(double v)
{
    // Significant digits taken from the value when no precision or scale decides: 7 for a real
    // source, 15 for the rest.
    const int digitsOfSource = fromReal ? 7 : 15;
    // Without either bit a fraction vanishes unreported, so 2.5 becomes 2 with no notice; a bit
    // target reports it regardless.
    auto dropFraction = [&](double whole) {
        if (whole != v && ((behaviour & (KO_NB_DOUBLE_FRACTION | KO_NB_PACKED_LEFTOVER)) || tgt.type == KO_IT_BIT))
            notice = true;
    };
    switch (tgt.type) {
    case KO_IT_CHAR: {
        if (fromDoubleSource && opt.doubleToStringPrecision > 0) {
            doubleDigitsToDecimal(v, false, opt.doubleToStringPrecision, &scratch);
            return decimalText(scratch);
        }
        if (std::isfinite(v) && !isUtf32(tgt.codePage) && tgt.codePage >= 0) {
            // BaseDoubleToString() is given a size in bytes, so a UTF-16 capacity counted in
            // characters is doubled.
            std::int64_t cap = tgt.capacity < 0 ? 0 : tgt.capacity;
            if (koIsUtf16Page(tgt.codePage) && opt.utf16CapacityInChars)
                cap *= 2;
            std::int64_t len = 0;
            int isText = 0;
            BaseDoubleToString(v, fromReal ? KO_IT_REAL : KO_IT_DOUBLE, tgt.data, cap, &len, tgt.codePage,
                               &scratch, &isText);
            // Two outcomes are handled: finished text already in the target, or a decimal left in
            // scratch, recognised by a length equal to the structure's size. Anything else goes on
            // to the digit conversion below.
            if (isText) {
                resultLength = len;
                return 0;
            }
            if (len == static_cast<std::int64_t>(sizeof(InternalDecimal)))
                return decimalText(scratch);
        }
        if (!std::isfinite(v))
            return rangeError();
        // Method 1 takes the digits down to the target's scale; otherwise a number of significant
        // digits is used.
        if (opt.doubleToDecimalMethod == 1)
            doubleDigitsToDecimal(v, true, tgt.scale, &scratch);
        else
            doubleDigitsToDecimal(v, false, digitsOfSource, &scratch);
        return decimalText(scratch);
    }
    case KO_IT_REAL: {
        // The limit is the largest float. Infinities and NaN are let through, as a float can
        // represent them.
        if (std::isfinite(v) && std::fabs(v) > 3.4028234663852886e38)
            return rangeError();
        const float f = static_cast<float>(v);
        return store(&f, 4);
    }
    case KO_IT_DOUBLE:
        return store(&v, 8);
    case KO_IT_TIMESTAMP: {
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(v >= -2147483648.0 && v < 2147483648.0))
            return rangeError();
        // floor() rather than truncation, so that the time counts forward from midnight for
        // negative values as well: -0.25 is day -1 at 18:00:00.
        const double day = std::floor(v);
        double rest = (v - day) * 86400.0;
        SQL_TIMESTAMP_STRUCT ts{};
        BaseJulianToDate(static_cast<std::int32_t>(day), &ts.year, &ts.month, &ts.day);
        std::uint32_t secs = static_cast<std::uint32_t>(rest);
        std::uint32_t nanos = static_cast<std::uint32_t>(std::llround((rest - secs) * 1e9));
        // Rounding to nanoseconds can reach a full second, which is carried over.
        if (nanos >= 1000000000u) {
            nanos -= 1000000000u;
            ++secs;
        }
        // At the end of the day the time is held at second 86399 instead of moving the date, so
        // hour cannot become 24.
        if (secs > 86399)
            secs = 86399;
        ts.hour = static_cast<SQLUSMALLINT>(secs / 3600);
        ts.minute = static_cast<SQLUSMALLINT>(secs / 60 % 60);
        ts.second = static_cast<SQLUSMALLINT>(secs % 60);
        ts.fraction = nanos;
        return store(&ts, 16);
    }
    case KO_IT_PACKED:
    case KO_IT_DECIMAL:
        if (!std::isfinite(v))
            return rangeError();
        if (opt.doubleToDecimalMethod == 1)
            doubleDigitsToDecimal(v, true, tgt.scale, &scratch);
        else
            doubleDigitsToDecimal(v, false, digitsOfSource, &scratch);
        return fromDecimal(&scratch);
    case KO_IT_BIGINT:
    case KO_IT_UBIGINT: {
        const double whole = std::trunc(v);
        // The upper bounds are exclusive because 2^63 and 2^64 are exact doubles while the
        // integers just below them are not. NaN fails both tests.
        const bool ok = tgt.type == KO_IT_BIGINT ? (whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)
                                                 : (whole >= 0 && whole < 18446744073709551616.0);
        if (!ok)
            return rangeError();
        dropFraction(whole);
        if (whole < 0)
            return fromInteger(true, static_cast<std::uint64_t>(-whole));
        return fromInteger(false, static_cast<std::uint64_t>(whole));
    }
    default: {
        const double whole = std::trunc(v);
        bool ok;
        // This check is coarse: it keeps the casts below defined, and fromInteger() applies the
        // exact limits, so 300 for a tinyint passes here and fails there. A bit tests v itself, so
        // -0.5 is refused, whereas an unsigned integer truncates it to 0.
        if (tgt.type == KO_IT_BIT)
            ok = v >= 0 && whole <= 4294967295.0;
        else if (tgt.type == KO_IT_TINYINT || tgt.type == KO_IT_SMALLINT || tgt.type == KO_IT_INTEGER ||
                 tgt.type == KO_IT_DATE)
            ok = whole >= -2147483648.0 && whole <= 2147483647.0;
        else
            ok = whole >= 0 && whole <= 4294967295.0;
        if (!ok)
            return rangeError();
        dropFraction(whole);
        if (whole < 0)
            return fromInteger(true, static_cast<std::uint64_t>(-whole));
        return fromInteger(false, static_cast<std::uint64_t>(whole));
    }
    }
}

// Integer part of a decimal; 1 after 22003 when it passes 64 bits.
int NumConverter::decimalInteger(const InternalDecimal& d, bool* negative, std::uint64_t* magnitude, bool* fraction)
{
    *negative = d.sign != 0;
    *magnitude = 0;
    *fraction = d.digitCount > (d.pointPosition > 0 ? d.pointPosition : 0) && !isZeroDecimal(d);
    // The largest 64-bit value has 20 digits, so more integer positions cannot fit; this also
    // bounds the loop.
    if (d.pointPosition > 20)
        return rangeError();
    for (int i = 0; i < d.pointPosition; ++i) {
        // Positions past the stored digits are zeros: the digits 12 with pointPosition 4 read as
        // 1200.
        const unsigned digit = i < d.digitCount ? d.digits[i] - '0' : 0;
        // Tests before multiplying, so the product cannot wrap. After 1844674407370955161 a digit
        // 5 is accepted, giving the largest value, and a digit 6 is refused.
        if (*magnitude > (~0ull - digit) / 10)
            return rangeError();
        *magnitude = *magnitude * 10 + digit;
    }
    return 0;
}

int NumConverter::fromDecimal(InternalDecimal* d)
{
    switch (tgt.type) {
    case KO_IT_CHAR:
        return decimalText(*d);
    case KO_IT_PACKED:
        return toPacked(*d);
    case KO_IT_DECIMAL:
        return toDecimal(d);
    case KO_IT_REAL:
    case KO_IT_DOUBLE:
    case KO_IT_TIMESTAMP: {
        // The largest double has 309 integer digits. Values of that length that are still too big
        // come out of strtod() as infinity and are caught below.
        if (d->pointPosition > 309)
            return rangeError();
        // 17 significant digits are enough to identify a double; a configured precision can lower
        // this but not raise it.
        const int maxDigits = opt.doubleToStringPrecision > 0
                                  ? (opt.doubleToStringPrecision < 17 ? opt.doubleToStringPrecision : 17)
                                  : 17;
        const int n = d->digitCount < maxDigits ? d->digitCount : maxDigits;
        char text[64];
        int k = 0;
        if (d->sign)
            text[k++] = '-';
        std::memcpy(text + k, d->digits, static_cast<size_t>(n));
        k += n;
        // The digits are written as a whole number with an exponent, so 123.45 becomes 12345E-2.
        // With no decimal point in the text, strtod() does not depend on the locale.
        std::snprintf(text + k, sizeof text - static_cast<size_t>(k), "E%d", d->pointPosition - n);
        const double v = std::strtod(text, nullptr);
        if (std::isinf(v))
            return rangeError();
        // Digits left out here count as truncation for text sources alone; other decimals are
        // approximated without notice.
        if (d->digitCount > n)
            notice = notice || fromText;
        return fromDouble(v);
    }
    default: {
        bool negative = false;
        bool fraction = false;
        std::uint64_t m = 0;
        if (decimalInteger(*d, &negative, &m, &fraction) != 0)
            return 1;
        const bool wide64 = tgt.type == KO_IT_BIGINT || tgt.type == KO_IT_UBIGINT;
        // A lost fraction is noted except for a 64-bit target under KO_NB_QUIET_DECIMAL64 when the
        // source was not text.
        if (fraction && (!wide64 || !(behaviour & KO_NB_QUIET_DECIMAL64) || fromText))
            notice = true;
        return fromInteger(negative, m);
    }
    }
}

// Here tgt.capacity is the precision in digits, not a size in bytes; packedSize() gives the bytes.
// In a 3-byte field with scale 2, 123.45 is stored as 12 34 5C.
int NumConverter::toPacked(const InternalDecimal& d)
{
    const std::int64_t p = tgt.capacity;
    const int s = tgt.scale;
    const std::int64_t bytes = packedSize(p);
    const int intDigits = d.pointPosition > 0 ? d.pointPosition : 0;
    if (!isZeroDecimal(d) && intDigits > p - s)
        return rangeError();
    unsigned char* out = static_cast<unsigned char*>(tgt.data);
    std::memset(out, 0, static_cast<size_t>(bytes));
    // Nibble i (0 = most significant) of the 2 * bytes - 1 digit nibbles
    // holds the digit at decimal position (nibbles - 1 - i) - s.
    const std::int64_t nibbles = 2 * bytes - 1;
    if (!isZeroDecimal(d)) {
        for (int k = 0; k < d.digitCount; ++k) {
            // Power of ten of digit k: pointPosition - 1 - k; nibble from the right: power + s.
            const std::int64_t fromRight = d.pointPosition - 1 - k + s;
            // Digits finer than the scale are cut, not rounded: 1.239 at scale 2 stores 1.23.
            if (fromRight < 0) {
                if (behaviour & KO_NB_PACKED_LEFTOVER)
                    notice = true;
                continue;
            }
            const std::int64_t i = nibbles - 1 - fromRight;
            if (i < 0)
                return rangeError();
            const unsigned char digit = static_cast<unsigned char>(d.digits[k] - '0');
            out[i / 2] |= (i % 2 == 0) ? static_cast<unsigned char>(digit << 4) : digit;
        }
    }
    // The digit nibbles end at the high half of the last byte, so its low half is still zero and
    // can take the sign.
    out[bytes - 1] |= d.sign ? 0xD : 0xC;
    resultLength = bytes;
    return 0;
}

int NumConverter::toDecimal(InternalDecimal* d)
{
    InternalDecimal* out = static_cast<InternalDecimal*>(tgt.data);
    // The target structure is also input: valid set to 1 beforehand asks for the decimal as it is,
    // without fitting it to precision and scale. The caller must therefore initialise it.
    const bool keepAll = out->valid == 1;
    if (!keepAll && !isZeroDecimal(*d)) {
        const std::int64_t p = tgt.capacity;
        const int s = tgt.scale;
        // Digits kept: those down to the s-th fraction digit.
        std::int64_t keep = static_cast<std::int64_t>(d->pointPosition) + s;
        // Rounds half away from zero on the first dropped digit. For 9.996 at scale 2 keep is 3
        // and the digit 6 rounds up; the nines turn to zeros, a 1 is put in front and the point
        // moves, giving 10.00.
        if (opt.roundingMode == 1 && keep >= 0 && keep < d->digitCount && d->digits[keep] >= '5') {
            std::int64_t i = keep - 1;
            while (i >= 0 && d->digits[i] == '9')
                d->digits[i--] = '0';
            if (i >= 0) {
                ++d->digits[i];
            } else {
                std::memmove(d->digits + 1, d->digits, static_cast<size_t>(keep));
                d->digits[0] = '1';
                ++d->pointPosition;
                ++keep;
            }
            d->digitCount = static_cast<std::uint16_t>(keep);
            normaliseDecimal(d);
            // Recomputed because the carry and normalising can change the point position.
            keep = static_cast<std::int64_t>(d->pointPosition) + s;
        }
        // Checked after rounding, which can add an integer digit: 99.96 with precision 3 and scale
        // 1 rounds to 100.0, needs three integer digits where two are allowed, and gives 22003.
        const int intDigits = d->pointPosition > 0 ? d->pointPosition : 0;
        if (intDigits > p - s)
            return rangeError();
        // With a negative scale, digits below the kept position are an error and not a truncation:
        // 1234 at scale -2 keeps 2 of its 4 digits and is refused.
        if (s < 0 && keep < d->digitCount)
            return rangeError();
        if (keep < d->digitCount) {
            if ((behaviour & (KO_NB_DOUBLE_FRACTION | KO_NB_PACKED_LEFTOVER)) || fromText)
                notice = true;
            if (keep <= 0) {
                d->digitCount = 0;
            } else {
                d->digitCount = static_cast<std::uint16_t>(keep);
            }
            // The sign is saved across normalising and put back only on a non-zero result.
            const std::int16_t sign = d->sign;
            normaliseDecimal(d);
            if (!isZeroDecimal(*d))
                d->sign = sign;
        }
    }
    std::memmove(out, d, sizeof(InternalDecimal));
    resultLength = sizeof(InternalDecimal);
    return 0;
}

// Lays the number out in full, then shortens it if the target is too small: an approximate value
// may take exponent form, otherwise fraction digits are cut. Integer digits are not cut.
int NumConverter::decimalText(const InternalDecimal& d)
{
    const std::int64_t cap = capacityChars(ctx, tgt);
    const bool dtsp = opt.doubleToStringPrecision > 0;
    const bool approximate = d.valid == 1;
    const int n = d.digitCount;
    const int e = d.pointPosition;
    const bool negative = d.sign != 0 && !isZeroDecimal(d);
    const std::int64_t intDigits = e > 0 ? e : 0;
    std::int64_t fracLen = n - e > 0 ? n - e : 0;
    // Exact values are padded to the target's scale, so 5 at scale 2 reads 5.00.
    if (!opt.noScalePadding && !approximate && tgt.scale > fracLen)
        fracLen = tgt.scale;
    // Without a string precision 0.5 reads .5 and -0.05 reads -.05, but -0.5 keeps its zero. With
    // one, the zero is written in all these cases.
    const bool leadZero = e <= 0 && (dtsp || (negative && e == 0));
    const std::int64_t intLen = (negative ? 1 : 0) + (leadZero ? 1 : 0) + intDigits;
    const std::int64_t full = intLen + (fracLen > 0 ? 1 + fracLen : 0);
    std::int64_t keepFrac = fracLen;
    char expText[8] = {};
    int expLen = 0;
    bool scientific = false;
    if (full > cap) {
        // An exponent of zero would save no room, hence the test for e. An approximate 123456.7 in
        // 6 characters becomes 1.23E5.
        if (approximate && e != 1) {
            expLen = std::snprintf(expText, sizeof expText, "E%d", e - 1);
            const std::int64_t minimum = (negative ? 1 : 0) + 1 + expLen;
            if (minimum <= cap)
                scientific = true;
        }
        if (!scientific) {
            // Space left after the integer part, one place of it for the point. 123.456 in 5
            // characters leaves 2, so one fraction digit is kept: 123.4.
            const std::int64_t room = cap - (intLen == 0 ? 1 : intLen);
            if (room < 0 || intLen > cap)
                return noRoomError(behaviour);
            keepFrac = room > 1 ? room - 1 : 0;
            // Digits actually dropped (not padding zeros).
            const std::int64_t realFrac = n - e > 0 ? n - e : 0;
            if (keepFrac < realFrac)
                notice = true;
        }
    }
    // The extra places take the zero or the .0 that may be appended below before the final length
    // check.
    const std::int64_t size = scientific ? cap : (full > cap ? cap : full) + 4;
    char* text = new (std::nothrow) char[static_cast<size_t>(size + 8)];
    if (text == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    std::int64_t k = 0;
    if (negative)
        text[k++] = '-';
    if (scientific) {
        text[k++] = static_cast<char>(d.digits[0]);
        std::int64_t more = cap - k - expLen - 1;
        if (more > n - 1)
            more = n - 1;
        if (more > 0) {
            text[k++] = '.';
            for (std::int64_t i = 1; i <= more; ++i)
                text[k++] = static_cast<char>(d.digits[i]);
        }
        if (more < n - 1)
            notice = true;
        std::memcpy(text + k, expText, static_cast<size_t>(expLen));
        k += expLen;
    } else {
        if (leadZero)
            text[k++] = '0';
        for (std::int64_t i = 0; i < intDigits; ++i)
            text[k++] = i < n ? static_cast<char>(d.digits[i]) : '0';
        if (keepFrac > 0) {
            text[k++] = '.';
            for (std::int64_t j = 0; j < keepFrac; ++j) {
                // A negative index stands for a zero between the point and the first digit: 0.05
                // has the digit 5 and e = -1, so j = 0 writes 0 and j = 1 writes 5.
                const std::int64_t pos = e + j;  // digit index
                text[k++] = (pos >= 0 && pos < n) ? static_cast<char>(d.digits[pos]) : '0';
            }
        } else if (fracLen > 0 && full > cap) {
            text[k++] = '.';
        }
        if (k > 0 && text[k - 1] == '.' && !dtsp)
            --k;
        // When the cut leaves nothing, or just a minus sign, a zero keeps the text a number: 0.05
        // in one character becomes 0.
        if (k == 0 || (k == 1 && negative))
            text[k++] = '0';
        const std::int64_t single = negative ? 2 : 1;
        // With a string precision a lone digit gets .0 if there is room, so 5 reads 5.0; longer
        // integers such as 12 stay as they are.
        if (dtsp && k == single && k + 2 <= cap) {
            text[k++] = '.';
            text[k++] = '0';
        }
    }
    // The appended zero can pass the capacity: -0.05 in one character has become -0 by now and is
    // refused.
    if (k > cap) {
        delete[] text;
        return noRoomError(behaviour);
    }
    const int rc = emitText(ctx, text, k, tgt, &resultLength);
    delete[] text;
    // In silent mode the reported length is that of the uncut text, so the caller can see the
    // loss: 123.456 in 5 single-byte characters stores 123.4 and reports 7.
    if (rc == 0 && notice && truncationMode == KO_TRUNC_SILENT)
        resultLength = full * unitBytes(tgt.codePage);
    return rc;
}

} // namespace

// Returns 0, or 1 with the error recorded. A new converter for each call keeps notices and source
// flags from carrying over between cells.
int BaseConvertNum(KoConvertContext* ctx, const KoValueRef& source, const KoValueOut& target, int truncationMode,
                   int behaviour)
{
    // On the stack: this runs once a numeric cell, and the working decimal is only about 1 KB.
    NumConverter c(ctx, target, truncationMode, behaviour);
    return c.run(source);
}
