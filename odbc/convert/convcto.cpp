/*
 * Turns one decoded column value into the C type an application asked for and writes it through a
 * BaseOutString. convertInternalToC first tries a plain copy for character data already in the
 * target code page; other values go to a ToC object, whose run method picks a converter from the C
 * type, and text then picks again from the SQL type. KoGetDataState is shared with the caller:
 * offset says where this call resumes, delivered says how far it got, and the cache keeps
 * transcoded text between calls. The number, date and interval arithmetic is left to the
 * BaseConvert functions. Diagnostics are posted to the current error list, and those added during
 * a call get a note with the column number at the end.
 */
#include "odbc/convert/convcto.h"

#include <cstring>
#include <new>

#include "core/cpconv.h"
#include "core/koerror.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/convert/dtconv.h"
#include "odbc/convert/dttext.h"
#include "odbc/convert/numconv.h"
#include "odbc/convert/numtext.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/baseerr.h"

namespace {

// KO_WA1_STRIP_TRAILING_ZEROS (odbc/conn/workarounds.h, a layer above this one).
const std::uint64_t kStripZerosBit = 0x10000;
// The largest value 128 bits can hold, 2^128 - 1, as 39 digit characters. numeric compares it with
// memcmp, which orders numbers correctly only when both sides have exactly 39 digits.
const char kMaxMagnitude[] = "340282366920938463463374607431768211455";

// Posts 22003 and yields 1, so a converter can report and fail in one return statement.
int rangeError() { return addOdbcError(ODBC_22003, KO_MSG_NUMERIC_RANGE), 1; }

bool isWideCodePage(std::int64_t cp) { return koIsUtf16Page(cp) || cp == KO_PAGE_UTF32BE || cp == KO_PAGE_UTF32LE; }
// transcode compares code pages without their sign, so a page and its negative count as the same
// and the bytes are copied unconverted.
std::int64_t absCp(std::int64_t cp) { return cp < 0 ? -cp : cp; }

bool isCharacterInternal(int type) { return type == KO_IT_CHAR; }

// Lives for a single conversion on the caller's stack. It keeps references to the column
// description and the settings, so both must outlast it.
class ToC {
public:
    ToC(KoConvertContext* c, KoGetDataState* s, const KoColumnDesc& d, int t, BaseOutString* o)
        : ctx(c), state(s), col(d), cType(t), out(o), opt(c->getConvertSettings())
    {
        // Cleared up front because the fixed-size converters never set it; without this a value
        // left by an earlier call would remain.
        state->delivered = 0;
        behaviour = opt.odbc2 ? KO_NB_TO_C_ODBC2 : KO_NB_TO_C_ODBC3;
    }
    int run(const void* value, std::uint64_t length, int type, std::int64_t cp, const KoAppPrecision* precision);

private:
    int number(const void* value, std::uint64_t length, int type, std::int64_t cp);
    int dateTime(const void* value, std::uint64_t length, int type, std::int64_t cp);
    int interval(const void* value, std::uint64_t length, int type, std::int64_t cp, const KoAppPrecision* app);
    int guid(const void* value, std::uint64_t length, int type, std::int64_t cp);
    int binary(const void* value, std::uint64_t length, int type, std::int64_t cp);
    int numeric(const void* value, std::uint64_t length, int type, std::int64_t cp, const KoAppPrecision* ard);
    int text(const void* value, std::uint64_t length, int type, std::int64_t cp);
    int transcode(const void* value, std::uint64_t length, std::int64_t cp, std::int64_t targetCp, int width,
                  int terminate);
    int hexText(const void* value, std::uint64_t length, int width);
    int guidText(const void* value, std::int64_t targetCp);
    void terminate(std::int64_t formatted, int width);
    std::int64_t stripZeros(std::int64_t len, std::int64_t targetCp);

    KoConvertContext* ctx;
    KoGetDataState* state;
    const KoColumnDesc& col;
    int cType;
    BaseOutString* out;
    const KoConvertSettings& opt;
    int behaviour;
};

// Bytes binary needs in the buffer for a native value. A date or a time is three 16-bit fields, 6
// bytes; a timestamp is both plus a 4-byte fraction, 16. The result is 0 for types not listed;
// packed decimals are sized by packedSize instead.
std::int64_t fixedSize(int internalType)
{
    switch (internalType) {
    case KO_IT_BIT:
    case KO_IT_TINYINT:
    case KO_IT_UTINYINT: return 1;
    case KO_IT_SMALLINT:
    case KO_IT_USMALLINT: return 2;
    case KO_IT_INTEGER:
    case KO_IT_UINTEGER:
    case KO_IT_REAL: return 4;
    case KO_IT_BIGINT:
    case KO_IT_UBIGINT:
    case KO_IT_DOUBLE: return 8;
    case KO_IT_DATE:
    case KO_IT_TIME: return 6;
    case KO_IT_TIMESTAMP: return 16;
    default: return 0;
    }
}

// Dispatches on the C type alone. A C type that matches nothing here ends with 0 and an untouched
// buffer.
int ToC::run(const void* value, std::uint64_t length, int type, std::int64_t cp, const KoAppPrecision* precision)
{
    // Numeric C types are recognised by a result of 0 or more from internalOfCType, so they need
    // no cases in the switch below.
    if (internalOfCType(cType, col.unsignedFlag) >= 0)
        return number(value, length, type, cp);
    switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
        return text(value, length, type, cp);
    // This type and the next take the text path's transcoding, but with no terminator asked for
    // and whatever the SQL type of the column.
    case 8001:
        return transcode(value, length, cp, ctx->getAppCodePage(), static_cast<int>(ctx->getAppCharWidth()), 0);
    case 8002:
        return transcode(value, length, cp, opt.wideCodePage, opt.wideCodePage == KO_PAGE_UTF16LE ? 2 : 1, 0);
    case SQL_C_NUMERIC:
        return numeric(value, length, type, cp, precision);
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
        return dateTime(value, length, type, cp);
    case SQL_C_GUID:
        return guid(value, length, type, cp);
    case SQL_C_BINARY:
        return binary(value, length, type, cp);
    default:
        if (mapCTypeToIntervalType(cType) != 0)
            return interval(value, length, type, cp, precision);
        return 0;
    }
}

int ToC::number(const void* value, std::uint64_t length, int type, std::int64_t cp)
{
    // Asked again with the column's unsigned flag, because a C type without its own signedness
    // takes that of the column.
    const int target = internalOfCType(cType, col.unsignedFlag);
    std::int64_t len = 0;
    KoValueRef src{type, cp, value, length};
    KoValueOut dst{target, 0, out->buffer, &len, col.columnSize, col.scale};
    if (BaseConvertNum(ctx, src, dst, KO_TRUNC_WARN, behaviour) != 0)
        return 1;
    // The length is set only after a successful conversion, so a failed one leaves it as it was.
    out->setFixedLength(len);
    return 0;
}

int ToC::dateTime(const void* value, std::uint64_t length, int type, std::int64_t cp)
{
    const int target = cType == SQL_C_TYPE_DATE ? KO_IT_DATE : cType == SQL_C_TYPE_TIME ? KO_IT_TIME : KO_IT_TIMESTAMP;
    std::int64_t len = 0;
    KoValueRef src{type, cp, value, length};
    // Declared at function level because src may point into it during the second conversion below.
    unsigned char scratch[16];
    if (isCharacterInternal(type)) {
        // Text is read as the type of its column, not of the C type. With a column that is not a
        // date, time or timestamp, own stays equal to target and one conversion is enough.
        int own = target;
        if (col.sqlType == SQL_TYPE_DATE || col.sqlType == SQL_DATE)
            own = KO_IT_DATE;
        else if (col.sqlType == SQL_TYPE_TIME || col.sqlType == SQL_TIME)
            own = KO_IT_TIME_FRACTION;
        else if (col.sqlType == SQL_TYPE_TIMESTAMP || col.sqlType == SQL_TIMESTAMP)
            own = KO_IT_TIMESTAMP;
        // Two steps, for example, for timestamp text fetched as SQL_C_TYPE_DATE: the text is
        // parsed into a 16-byte timestamp in scratch, then the date is taken from that. Parsing it
        // directly as a date would meet an unexpected time part.
        if (own != target) {
            std::int64_t ownLen = 0;
            KoValueOut first{own, 0, scratch, &ownLen, 16, 9};
            if (BaseConvertDateTime(ctx, src, first, KO_TRUNC_WARN, behaviour) != 0)
                return 1;
            src = KoValueRef{own, 0, scratch, static_cast<std::uint64_t>(ownLen)};
        }
    }
    KoValueOut dst{target, 0, out->buffer, &len, 16, 9};
    if (BaseConvertDateTime(ctx, src, dst, KO_TRUNC_WARN, behaviour) != 0)
        return 1;
    out->setFixedLength(len);
    return 0;
}

// The application's interval precisions on a parsed value: a leading field
// of more digits than `leading` is 22015; fraction digits beyond `seconds`
// are cut with 01S07.
int applyIntervalPrecision(int kind, SQL_INTERVAL_STRUCT* v, int leading, int seconds)
{
    int intervalClass = 0;
    int fields = 0;
    getMeaningfulIntervalFields(kind, &intervalClass, &fields);
    // A negative precision, or one of 10 and more, switches the check off. The first field the
    // interval has, from day down to second, is the leading one.
    if (leading >= 0 && leading < 10) {
        std::uint64_t first = 0;
        if (intervalClass == 1)
            first = (fields & F_YEAR) ? v->intval.year_month.year : v->intval.year_month.month;
        else if (fields & F_DAY)
            first = v->intval.day_second.day;
        else if (fields & F_HOUR)
            first = v->intval.day_second.hour;
        else if (fields & F_MINUTE)
            first = v->intval.day_second.minute;
        else
            first = v->intval.day_second.second;
        // The bound is 10 to the power of leading: with 2 it is 100, so 99 passes and 100 is
        // 22015. With 0 only a zero field passes.
        std::uint64_t bound = 1;
        for (int i = 0; i < leading; ++i)
            bound *= 10;
        if (first >= bound) {
            addOdbcError(ODBC_22015);
            return 1;
        }
    }
    // The fraction counts billionths of a second. With seconds = 3 the unit is 1000000, so
    // 123456789 becomes 123000000 with a warning, while 123000000 passes unchanged and posts
    // nothing. The digits are cut, not rounded.
    if (intervalClass == 2 && (fields & F_SECOND) && seconds >= 0 && seconds < 9) {
        std::uint32_t unit = 1;
        for (int i = seconds; i < 9; ++i)
            unit *= 10;
        const std::uint32_t kept = v->intval.day_second.fraction / unit * unit;
        if (kept != v->intval.day_second.fraction) {
            v->intval.day_second.fraction = kept;
            addOdbcWarning(ODBC_01S07);
        }
    }
    return 0;
}

// 8-bit text of a character value: UTF-16 narrowed, other code pages as they are.
std::uint64_t narrowText(const void* value, std::uint64_t length, std::int64_t cp, unsigned char* buf,
                         std::uint64_t size)
{
    // Returns the number of bytes stored and adds no terminator. UTF-16 lengths are halved because
    // the converters count characters, not bytes.
    const unsigned char* b = static_cast<const unsigned char*>(value);
    if (koIsUtf16Page(cp)) {
        const KoWChar* w = reinterpret_cast<const KoWChar*>(b);
        return cp == KO_PAGE_UTF16BE ? convertFromUTF16Swap(buf, size, w, length / 2)
                                     : convertFromUTF16(buf, size, w, length / 2);
    }
    const std::uint64_t n = length < size ? length : size;
    std::memcpy(buf, b, static_cast<size_t>(n));
    return n;
}

// Brings the value to interval text first, whether it was a number or characters, and then parses
// that text. The parser therefore is the one place where an interval is built from its fields.
int ToC::interval(const void* value, std::uint64_t length, int type, std::int64_t cp, const KoAppPrecision* app)
{
    SQL_INTERVAL_STRUCT* target = reinterpret_cast<SQL_INTERVAL_STRUCT*>(out->buffer);
    // The structure is cleared before anything is parsed, so fields the interval type does not use
    // read as zero. A later failure leaves the application's buffer already cleared.
    std::memset(target, 0, sizeof(SQL_INTERVAL_STRUCT));
    unsigned char text[300];
    std::uint64_t n = 0;
    // A range test on the internal types: it relies on the numeric ones lying between
    // KO_IT_TINYINT and KO_IT_DECIMAL in the enumeration.
    if (type >= KO_IT_TINYINT && type <= KO_IT_DECIMAL) {
        std::int64_t len = 0;
        KoValueRef src{type, cp, value, length};
        // Written from the second byte on to leave room for the opening quote. With at most 256
        // characters and two quotes the text stays within the 300 bytes; the number 15 becomes
        // '15' and n is 4.
        KoValueOut dst{KO_IT_CHAR, KO_PAGE_UTF8, text + 1, &len, 256, col.scale};
        if (BaseConvertNum(ctx, src, dst, KO_TRUNC_WARN, behaviour) != 0)
            return 1;
        text[0] = '\'';
        text[len + 1] = '\'';
        n = static_cast<std::uint64_t>(len) + 2;
    } else {
        n = narrowText(value, length, cp, text, sizeof text);
    }
    const int m = mapCTypeToIntervalType(cType);
    const int k = mapSqlTypeToIntervalType(col.sqlType);
    // A column that is no interval type, or is the very type asked for, is parsed directly as the
    // target type.
    if (k == 0 || k == m) {
        if (BaseConvertStringToInterval(m, text, n, target) != 0)
            return 1;
    } else {
        // Text of another interval type must be parsed by the rules of its own column first; the
        // value is then converted from k to m.
        SQL_INTERVAL_STRUCT own;
        std::memset(&own, 0, sizeof own);
        if (BaseConvertStringToInterval(k, text, n, &own) != 0 || BaseConvertInterval(k, &own, m, target) != 0)
            return 1;
    }
    // Checked last and against m, since the application's precisions describe the interval it
    // receives, not the one in the column.
    if (app != nullptr && applyIntervalPrecision(m, target, app->leading, app->seconds) != 0)
        return 1;
    out->setFixedLength(sizeof(SQL_INTERVAL_STRUCT));
    return 0;
}

int ToC::guid(const void* value, std::uint64_t length, int type, std::int64_t cp)
{
    // A fixed-size type: the buffer length the application gave is not looked at.
    if (out->buffer == nullptr) {
        // With no buffer the length of 16 is still reported.
        out->setFixedLength(16);
        return 0;
    }
    if (type == KO_IT_GUID) {
        // The offset is limited to the length, so the subtraction below cannot wrap. A value with
        // fewer than 16 bytes left is padded with zeros by the clearing that precedes the copy.
        const std::uint64_t from = state->offset < length ? state->offset : length;
        const std::uint64_t n = length - from < 16 ? length - from : 16;
        std::memset(out->buffer, 0, 16);
        std::memcpy(out->buffer, static_cast<const unsigned char*>(value) + from, static_cast<size_t>(n));
        out->setFixedLength(16);
        return 0;
    }
    // Text is parsed into a local structure, so an invalid GUID leaves the application's buffer
    // untouched.
    SQLGUID g;
    const int rc = cp == KO_PAGE_UTF16LE ? BaseGUIDFromString(static_cast<const KoWChar*>(value), length / 2, &g)
                                         : BaseGUIDFromString(static_cast<const unsigned char*>(value), length, &g);
    if (rc != 0)
        return 1;
    std::memcpy(out->buffer, &g, 16);
    out->setFixedLength(16);
    return 0;
}

// Tries three routes in turn: the driver's own bytes when the context handles the SQL type, the
// raw bytes of character, binary and GUID columns, and last the native C form of numbers and
// dates. The first two can resume at the offset; the third writes the whole value at once.
int ToC::binary(const void* value, std::uint64_t length, int type, std::int64_t cp)
{
    const unsigned char* b = static_cast<const unsigned char*>(value);
    if ((type == KO_IT_CHAR || type == KO_IT_BINARY || type == KO_IT_GUID) &&
        ctx->isBinaryCTypeHandled(col.sqlType) != 0) {
        // The driver's own bytes; a GUID only when the buffer holds all of it.
        const std::uint64_t from = state->offset < length ? state->offset : length;
        // A GUID too long for the buffer is not cut here but falls through; for a SQL_GUID column
        // the next block then reports it as 22003.
        if (type != KO_IT_GUID || out->bufferSize >= static_cast<std::int64_t>(length - from)) {
            const int rc = out->setValue(b + from, length - from, 0, 0);
            state->delivered = out->getLastCopied();
            return rc;
        }
    }
    if (isSqlCharacterOrBinaryOrGUID(col.sqlType)) {
        if (col.sqlType == SQL_GUID && out->bufferSize < static_cast<std::int64_t>(length))
            return rangeError();
        const std::uint64_t from = state->offset < length ? state->offset : length;
        const int rc = out->setValue(b + from, length - from, 0, 0);
        state->delivered = out->getLastCopied();
        return rc;
    }
    int target = -1;
    bool viaDate = false;
    // Chooses the native form from the column, not from how the driver holds the value: a BIGINT
    // column that arrives as text still gives 8 bytes.
    switch (col.sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: target = KO_IT_PACKED; break;
    case SQL_INTEGER: target = col.unsignedFlag ? KO_IT_UINTEGER : KO_IT_INTEGER; break;
    case SQL_SMALLINT: target = col.unsignedFlag ? KO_IT_USMALLINT : KO_IT_SMALLINT; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: target = KO_IT_DOUBLE; break;
    case SQL_REAL: target = KO_IT_REAL; break;
    case SQL_BIT: target = KO_IT_BIT; break;
    case SQL_TINYINT: target = col.unsignedFlag ? KO_IT_UTINYINT : KO_IT_TINYINT; break;
    case SQL_BIGINT: target = col.unsignedFlag ? KO_IT_UBIGINT : KO_IT_BIGINT; break;
    case SQL_TYPE_DATE:
    case SQL_DATE: target = KO_IT_DATE; viaDate = true; break;
    case SQL_TYPE_TIME:
    case SQL_TIME: target = KO_IT_TIME; viaDate = true; break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: target = KO_IT_TIMESTAMP; viaDate = true; break;
    default: {
        // Intervals and other types: their bytes as they arrive.
        const std::uint64_t from = state->offset < length ? state->offset : length;
        const int rc = out->setValue(b + from, length - from, 0, 0);
        state->delivered = out->getLastCopied();
        return rc;
    }
    }
    // The size is known before converting, so a short buffer is refused with nothing written. A
    // BIGINT needs 8 bytes, so a buffer of 4 ends in 22003. A packed decimal's size follows from
    // the column's precision.
    const std::int64_t need = target == KO_IT_PACKED ? packedSize(col.columnSize) : fixedSize(target);
    if (out->bufferSize < need)
        return rangeError();
    std::int64_t len = 0;
    KoValueRef src{type, cp, value, length};
    KoValueOut dst{target, 0, out->buffer, &len, col.columnSize, col.scale};
    const int rc = viaDate ? BaseConvertDateTime(ctx, src, dst, KO_TRUNC_WARN, behaviour)
                           : BaseConvertNum(ctx, src, dst, KO_TRUNC_WARN, behaviour);
    if (rc != 0)
        return 1;
    out->setFixedLength(len);
    return 0;
}

// Works on a string of decimal digits and a scale, and packs them into 128 bits at the end. The
// steps in between bring the digits to at most 39 and within 2^128 - 1. Lost integer digits are an
// error; fraction digits are cut and remembered in cut.
int ToC::numeric(const void* value, std::uint64_t length, int type, std::int64_t cp, const KoAppPrecision* ard)
{
    InternalDecimal* d = new (std::nothrow) InternalDecimal;
    if (d == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    std::memset(d, 0, sizeof *d);
    d->valid = 1;  // every digit kept
    std::int64_t len = 0;
    KoValueRef src{type, cp, value, length};
    KoValueOut dst{KO_IT_DECIMAL, 0, d, &len, 1000, 0};
    if (BaseConvertNum(ctx, src, dst, KO_TRUNC_WARN, behaviour) != 0) {
        delete d;
        return 1;
    }
    // digits[0..n) with `integer` of them before the point.
    unsigned char digits[1100];
    // Everything needed is copied out so that the decimal can be freed at once; the many returns
    // below then have nothing to release.
    int n = d->digitCount;
    int integer = d->pointPosition;
    std::memcpy(digits, d->digits, static_cast<size_t>(n));
    const bool negative = d->sign != 0;
    delete d;
    bool cut = false;
    int scale = n - integer;
    // A negative scale means zeros are missing before the point. Digits 12 with 5 integer places
    // have scale -3; filled up they are 12000 with scale 0. Without usePositiveScale the negative
    // scale is kept.
    if (scale < 0 && opt.usePositiveScale) {
        if (integer > 39)
            return rangeError();
        std::memset(digits + n, '0', static_cast<size_t>(integer - n));
        n = integer;
        scale = 0;
        if (n == 39 && std::memcmp(digits, kMaxMagnitude, 39) > 0)
            return rangeError();
    }
    // The value starts with zeros after the point. For 0.00012 the digits are 12, integer is -3
    // and scale 5, so 3 zeros go in front, giving 00012. The later steps can then rely on the
    // scale not exceeding the digit count.
    if (scale > n) {
        const int zeros = scale - n;
        // More than 38 leading zeros leave no room for a useful digit, so the result is a plain 0
        // with the truncation warning.
        if (zeros > 38) {
            digits[0] = '0';
            n = 1;
            scale = 0;
            integer = 1;
            cut = true;
        } else {
            std::memmove(digits + zeros, digits, static_cast<size_t>(n));
            std::memset(digits, '0', static_cast<size_t>(zeros));
            n += zeros;
            integer = 0;
            if (n > 39) {
                scale -= n - 39;
                n = 39;
                cut = true;
            }
        }
    }
    // Values of 38 digits always fit in 128 bits; longer ones need checking. With 1 integer and 45
    // fraction digits, n drops from 46 to 39 and scale from 45 to 38.
    if (n > 38) {
        const int intDigits = n - scale;
        if (intDigits > 39)
            return rangeError();
        if (n > 39) {
            scale -= n - 39;
            n = 39;
            cut = true;
        }
        // 39 digits may still be above the maximum, for example any that begin with 9. Giving up
        // one fraction digit makes them fit; with no fraction left the value is out of range.
        if (n == 39 && std::memcmp(digits, kMaxMagnitude, 39) > 0) {
            if (scale == 0)
                return rangeError();
            --n;
            --scale;
            cut = true;
        }
    }
    int precision = n;
    // The application's precision and scale replace those derived from the value, and the digits
    // are adjusted to match its scale.
    if (ard != nullptr && (ard->precisionSet || ard->scaleSet)) {
        const int intDigits = n - scale > 0 ? n - scale : 0;
        // Leading zeros before the point are not integer digits.
        int significant = intDigits;
        for (int i = 0; i < intDigits && digits[i] == '0'; ++i)
            --significant;
        // The integer part may use precision minus scale places. For 123.45 with precision 4 and
        // scale 2, three digits meet two places and the result is 22003.
        if (significant > ard->precision - ard->scale)
            return rangeError();
        if (scale > ard->scale) {
            int drop = scale - ard->scale;
            // Dropping zeros loses nothing, so only another digit sets cut. 123.45 at scale 1
            // becomes 123.4 with a warning; 123.40 gives the same digits without one.
            for (int i = n - drop; i < n; ++i)
                if (digits[i] != '0')
                    cut = true;
            n -= drop;
            // All digits can go, as when 0.05 is cut to scale 0; the conversion below still gets
            // one digit.
            if (n <= 0) {
                digits[0] = '0';
                n = 1;
            }
        } else if (scale < ard->scale) {
            // Zeros are added to reach the scale: 12 at scale 2 becomes 1200, which still reads as
            // 12.00.
            const int fill = ard->scale - scale;
            if (n + fill > 39)
                return rangeError();
            std::memset(digits + n, '0', static_cast<size_t>(fill));
            n += fill;
        }
        precision = ard->precision;
        scale = ard->scale;
    }
    // Built locally and copied at the end, so a failed packing does not touch the application's
    // buffer. The copy also makes no demand on that buffer's alignment.
    SQL_NUMERIC_STRUCT result;
    std::memset(&result, 0, sizeof result);
    if (BaseConvertNumStringToHexHuge(digits, n, result.val) != 0)
        return 1;
    result.precision = static_cast<SQLCHAR>(precision);
    result.scale = static_cast<SQLSCHAR>(scale);
    // In SQL_NUMERIC_STRUCT a sign of 1 is positive and 0 is negative, the reverse of the negative
    // flag.
    result.sign = negative ? 0 : 1;
    std::memcpy(out->buffer, &result, sizeof result);
    out->setFixedLength(sizeof result);
    if (cut)
        addOdbcWarning(ODBC_01S07);
    return 0;
}

// ---- text targets ----

void ToC::terminate(std::int64_t formatted, int width)
{
    // The length comes first, so it is reported even when there is no buffer to terminate.
    out->setWrittenLength(formatted);
    const std::int64_t size = out->bufferSize;
    if (size < 1 || out->buffer == nullptr)
        return;
    std::int64_t at = formatted;
    std::int64_t t = width;
    // When the terminator does not fit after the text, it replaces the last character: 10 bytes of
    // text in a buffer of 10 get it at position 9, and 01004 is posted.
    if (size < formatted + t)
        at = size - t;
    // The buffer is smaller than the terminator itself, such as 1 byte for a width of 2; what
    // there is gets cleared.
    if (at < 0) {
        at = 0;
        t = size;
    }
    std::memset(out->buffer + at, 0, static_cast<size_t>(t));
    if (formatted > size - 1)
        addOdbcWarning(ODBC_01004);
}

// Returns the shorter length in bytes and changes nothing in the buffer, so terminate must follow
// with that length. It scans from the end: 12.500 becomes 12.5, and 12.00 becomes 12 without its
// point.
std::int64_t ToC::stripZeros(std::int64_t len, std::int64_t targetCp)
{
    const int w = koIsUtf16Page(targetCp) ? 2 : 1;
    const bool big = targetCp == KO_PAGE_UTF16BE;
    auto charAt = [&](std::int64_t i) -> unsigned char {
        const unsigned char* p = out->buffer + i * w;
        return w == 1 ? p[0] : (big ? p[1] : p[0]);
    };
    std::int64_t zeros = 0;
    bool other = false;
    for (std::int64_t i = len / w - 1; i >= 0; --i) {
        const unsigned char c = charAt(i);
        if (c == '.')
            return other ? len - zeros * w : i * w;
        // A sign or an exponent ends the scan with the full length, so 1.50E3 stays whole.
        // Reaching the start without a point does too, which protects the zeros of 1200.
        if (c < '0' || c > '9')
            return len;
        // Zeros count only until another digit has been seen from the right; those further left
        // belong to the value.
        if (c == '0' && !other)
            ++zeros;
        else
            other = true;
    }
    return len;
}

// Chooses by the SQL type of the column. Character, interval, binary and GUID columns go to their
// own methods, which handle buffers too small for the value; numbers and dates are formatted
// directly into the buffer and ended by terminate.
int ToC::text(const void* value, std::uint64_t length, int type, std::int64_t cp)
{
    const bool wide = cType == SQL_C_WCHAR;
    const std::int64_t targetCp = wide ? opt.wideCodePage : ctx->getAppCodePage();
    const int width = static_cast<int>(wide ? opt.wideCharWidth : ctx->getAppCharWidth());
    const int termWidth = wide ? (opt.wideCodePage == KO_PAGE_UTF16LE ? 2 : 1) : 1;
    const std::int64_t size = out->bufferSize;
    // Room for text once the terminator is set aside. It is held at 0 for very small buffers, so
    // no negative capacity reaches the converters.
    std::int64_t capacity = size - ((wide && static_cast<int>(out->codePageKind) == KO_CPKIND_UTF16) ? 2 : 1);
    if (capacity < 0)
        capacity = 0;
    const int sqlType = col.sqlType;
    const bool character = isCharacterInternal(type);

    if (isSqlCharacter(sqlType) || mapSqlTypeToIntervalType(sqlType) != 0 || sqlType == SQL_LONGVARCHAR)
        return transcode(value, length, cp, targetCp, termWidth, 1);
    // Without graphicAsChar these columns return 0 with nothing written.
    if (sqlType == KO_SQL_GRAPHIC || sqlType == KO_SQL_VARGRAPHIC || sqlType == KO_SQL_LONGVARGRAPHIC)
        return opt.graphicAsChar ? transcode(value, length, cp, targetCp, termWidth, 1) : 0;
    if (sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY)
        return hexText(value, length, width);
    if (sqlType == SQL_GUID)
        return character ? transcode(value, length, cp, targetCp, termWidth, 1) : guidText(value, targetCp);

    std::int64_t len = 0;
    KoValueRef src{type, cp, value, length};
    switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
        std::int64_t cap = capacity;
        const bool approximate = sqlType == SQL_REAL || sqlType == SQL_FLOAT || sqlType == SQL_DOUBLE;
        // Floating point text is limited in characters, scaled by the character width. A REAL gets
        // 13; a double gets 22, or the configured precision plus 7, so a setting of 15 also gives
        // 22.
        if (approximate) {
            const std::int64_t limitChars =
                sqlType == SQL_REAL ? 13 : (opt.doubleToStringPrecision > 0 ? opt.doubleToStringPrecision + 7 : 22);
            if (cap > limitChars * width)
                cap = limitChars * width;
        }
        KoValueOut dst{KO_IT_CHAR, targetCp, out->buffer, &len, cap, col.scale};
        if (BaseConvertNum(ctx, src, dst, KO_TRUNC_WARN, behaviour) != 0)
            return 1;
        // Integers are left out, as they have no fraction to shorten. This must come before
        // terminate, which puts the terminator at the new end.
        if ((opt.workarounds & kStripZerosBit) &&
            (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL || approximate))
            len = stripZeros(len, targetCp);
        terminate(len, termWidth);
        state->pending = 0;
        return 0;
    }
    case SQL_TYPE_DATE:
    case SQL_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: {
        const bool isDate = sqlType == SQL_TYPE_DATE || sqlType == SQL_DATE;
        const bool isTime = sqlType == SQL_TYPE_TIME || sqlType == SQL_TIME;
        // A date is 10 characters and a terminator, so 22 bytes with 2-byte characters. A
        // timestamp is counted without fraction: 19 characters and a terminator, 20 or 40 bytes. A
        // smaller buffer is 22003 rather than a cut date.
        const std::int64_t need = isDate ? 11 * width : isTime ? 9 : (width == 2 ? 40 : 20);
        if (size < need)
            return rangeError();
        if (character)
            return transcode(value, length, cp, targetCp, termWidth, 1);
        unsigned char scratch[16];
        const int own = isDate ? KO_IT_DATE : isTime ? KO_IT_TIME : KO_IT_TIMESTAMP;
        const bool direct = isDate ? (type == KO_IT_DATE || type == KO_IT_TIMESTAMP)
                            : isTime ? (type == KO_IT_TIME || type == KO_IT_TIMESTAMP || type == KO_IT_TIME_FRACTION)
                                     : (type == KO_IT_TIMESTAMP);
        // Other internal types are first brought to the column's own date or time type; scratch
        // then holds the value, and src points to it.
        if (!direct) {
            std::int64_t ownLen = 0;
            KoValueOut first{own, 0, scratch, &ownLen, 0, 0};
            if (BaseConvertNum(ctx, src, first, KO_TRUNC_WARN, behaviour) != 0)
                return 1;
            src = KoValueRef{own, 0, scratch, static_cast<std::uint64_t>(ownLen)};
        }
        if (isDate && src.type == KO_IT_TIMESTAMP) {
            // A timestamp in a DATE column: its date.
            std::memcpy(scratch, src.data, 6);
            src = KoValueRef{KO_IT_DATE, 0, scratch, 6};
        }
        if (isTime && src.type == KO_IT_TIMESTAMP) {
            // Bytes 6 to 11 are hour, minute and second; the fraction behind them is left out.
            std::memcpy(scratch, static_cast<const unsigned char*>(src.data) + 6, 6);
            src = KoValueRef{KO_IT_TIME, 0, scratch, 6};
        }
        KoValueOut dst{KO_IT_CHAR, targetCp, out->buffer, &len, capacity, col.scale};
        if (BaseConvertDateTime(ctx, src, dst, KO_TRUNC_WARN, behaviour) != 0)
            return 1;
        terminate(len, termWidth);
        state->pending = 0;
        return 0;
    }
    default:
        return 0;
    }
}

int ToC::guidText(const void* value, std::int64_t targetCp)
{
    SQLGUID g;
    std::memcpy(&g, value, sizeof g);
    const bool wide = isWideCodePage(targetCp);
    // 36 characters and a terminator, in 1 or 2 bytes each. GUID text is never cut: a shorter
    // buffer gets nothing, with a warning and success under ODBC 2 and error 22001 otherwise.
    const std::int64_t need = wide ? 74 : 37;
    if (out->bufferSize < need) {
        if (opt.odbc2) {
            addOdbcWarning(ODBC_01004);
            return 0;
        }
        addOdbcError(ODBC_22001);
        return 1;
    }
    if (wide) {
        KoWChar t[37];
        BaseStringFromGUID(&g, t);
        return out->setValue(t, 72, 1, 2);
    }
    unsigned char t[37];
    BaseStringFromGUID(&g, t);
    return out->setValue(t, 36, 1, 1);
}

// Writes two hex digits per byte and resumes at the offset, which counts bytes of the value here.
// For 5 bytes and a buffer of 8 at width 1, the capacity is 7, so 3 bytes go out as 6 digits; the
// length says 10 and 01004 is posted.
int ToC::hexText(const void* value, std::uint64_t length, int width)
{
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned char* b = static_cast<const unsigned char*>(value);
    const std::uint64_t from = state->offset < length ? state->offset : length;
    const std::uint64_t r = length - from;
    const std::uint64_t per = width == 2 ? 4 : 2;
    const std::int64_t full = static_cast<std::int64_t>(r * per);
    const std::int64_t size = out->bufferSize;
    const std::int64_t t = width;
    std::int64_t capacity = size - t;
    if (capacity < 0)
        capacity = 0;
    std::int64_t o = capacity < full ? capacity : full;
    // Rounded down to whole bytes of the value, so a digit pair is never split between two calls.
    o -= o % static_cast<std::int64_t>(per);
    const std::uint64_t bytes = static_cast<std::uint64_t>(o) / per;
    for (std::uint64_t i = 0; i < bytes; ++i) {
        const unsigned char hi = static_cast<unsigned char>(kHex[b[from + i] >> 4]);
        const unsigned char lo = static_cast<unsigned char>(kHex[b[from + i] & 0xF]);
        if (width == 2) {
            // UTF-16 with the low byte first; the high byte of a hex digit is 0.
            unsigned char* p = out->buffer + 4 * i;
            p[0] = hi;
            p[1] = 0;
            p[2] = lo;
            p[3] = 0;
        } else {
            out->buffer[2 * i] = hi;
            out->buffer[2 * i + 1] = lo;
        }
    }
    if (size >= t)
        std::memset(out->buffer + o, 0, static_cast<size_t>(t));
    // The full length of what remained at this offset, not of the part written, so the application
    // can tell how much is left.
    out->setWrittenLength(full);
    // Counted in bytes of the value, the same unit as the offset, not in digits written.
    state->delivered = bytes;
    if (o < full)
        addOdbcWarning(ODBC_01004);
    return 0;
}

// Converts a whole value once and hands it out in pieces. When bytes are copied unconverted the
// offset counts source bytes; otherwise it counts bytes of the converted text.
int ToC::transcode(const void* value, std::uint64_t length, std::int64_t cp, std::int64_t targetCp, int width,
                   int term)
{
    const unsigned char* b = static_cast<const unsigned char*>(value);
    if (absCp(cp) == absCp(targetCp) || targetCp == 0) {
        const std::uint64_t from = state->offset < length ? state->offset : length;
        const int rc = out->setValue(b + from, length - from, term, width);
        state->delivered = out->getLastCopied();
        state->pending = 0;
        return rc;
    }
    // A negative cachedLength means no converted text is held yet. Later pieces skip this block
    // and read from the cache, so the value is not converted again for each of them.
    if (state->cachedLength < 0) {
        unsigned long maxChar = 1;
        ctx->getICUHandleCache()->getCharSizes(targetCp, &maxChar, nullptr);
        // The worst case: the characters of the source times the longest target character, plus a
        // terminator. 20 bytes of UTF-16 into a page of up to 3 bytes with width 1 give 10 * 3 + 1
        // = 31.
        const std::uint64_t w = (koIsUtf16Page(cp) ? length / 2 : length) * maxChar + static_cast<std::uint64_t>(width);
        std::uint64_t len = 0;
        int truncated = 0;
        // A buffer that holds the worst case is filled directly on the first call, and the cache
        // is not needed.
        if (state->offset == 0 && out->buffer != nullptr && out->bufferSize >= static_cast<std::int64_t>(w)) {
            if (convertData(ctx, cp, b, length, targetCp, out->buffer, w, 0, &len, &truncated) != 0)
                return 1;
            out->setWrittenLength(static_cast<std::int64_t>(len));
            state->delivered = len;
            state->pending = 0;
            return 0;
        }
        if (state->cacheCapacity < w) {
            delete[] state->cache;
            // Reset before allocating, so that after a failure the null cache goes with a capacity
            // of 0 and a later call allocates again.
            state->cacheCapacity = 0;
            state->cache = new (std::nothrow) unsigned char[w];
            if (state->cache == nullptr) {
                KoErrorKeeper::addMemoryError();
                return 1;
            }
            state->cacheCapacity = w;
        }
        if (convertData(ctx, cp, b, length, targetCp, state->cache, w, 0, &len, &truncated) != 0)
            return 1;
        // Set only once the conversion has succeeded; a failed one must not look like cached text.
        state->cachedLength = static_cast<std::int64_t>(len);
    }
    const std::uint64_t total = static_cast<std::uint64_t>(state->cachedLength);
    // An offset past the end gives an empty piece instead of a wrapped length.
    const std::uint64_t from = state->offset < total ? state->offset : total;
    const int rc = out->setValue(state->cache + from, total - from, term, width);
    state->delivered = out->getLastCopied();
    state->pending = 0;
    return rc;
}

} // namespace

// SQL_C_SHORT, SQL_C_LONG and SQL_C_TINYINT leave the sign open and follow the column; the S and U
// forms fix it. The result -1 marks a C type that is not numeric, and ToC::run relies on it.
int internalOfCType(int cType, int unsignedFlag)
{
    switch (cType) {
    case SQL_C_SHORT: return unsignedFlag ? KO_IT_USMALLINT : KO_IT_SMALLINT;
    case SQL_C_SSHORT: return KO_IT_SMALLINT;
    case SQL_C_USHORT: return KO_IT_USMALLINT;
    case SQL_C_LONG: return unsignedFlag ? KO_IT_UINTEGER : KO_IT_INTEGER;
    case SQL_C_SLONG: return KO_IT_INTEGER;
    case SQL_C_ULONG: return KO_IT_UINTEGER;
    case SQL_C_TINYINT: return unsignedFlag ? KO_IT_UTINYINT : KO_IT_TINYINT;
    case SQL_C_STINYINT: return KO_IT_TINYINT;
    case SQL_C_UTINYINT: return KO_IT_UTINYINT;
    case SQL_C_SBIGINT: return KO_IT_BIGINT;
    case SQL_C_UBIGINT: return KO_IT_UBIGINT;
    case SQL_C_BIT: return KO_IT_BIT;
    case SQL_C_FLOAT: return KO_IT_REAL;
    case SQL_C_DOUBLE: return KO_IT_DOUBLE;
    default: return -1;
    }
}

int BaseConvertInternalToC(KoConvertContext* ctx, KoGetDataState* state, const KoColumnDesc& col, int cType,
                           BaseOutString* out, const void* value, std::uint64_t length, int internalType,
                           std::int64_t valueCodePage, const KoAppPrecision* precision)
{
    ToC c(ctx, state, col, cType, out);
    return c.run(value, length, internalType, valueCodePage, precision);
}

int convertInternalToC(KoConvertContext* ctx, KoGetDataState* state, std::int64_t column, const KoColumnDesc& col,
                       int cType, BaseOutString* out, const void* value, std::uint64_t length, int internalType,
                       const KoAppPrecision* precision)
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    // Remembers how many diagnostics were there before, so that the note at the end goes only to
    // those of this call.
    const KoSize before = list != nullptr ? list->getCount() : 0;
    // Stays -1 while no shortcut has handled the value; a result of 0 or more means the general
    // conversion is skipped.
    int rc = -1;
    if (isSqlCharacterOrBinary(col.sqlType)) {
        const unsigned char* b = static_cast<const unsigned char*>(value);
        const std::uint64_t from = state->offset < length ? state->offset : length;
        // Same code page on both sides: the bytes are copied from the offset on with a 1-byte
        // terminator, without building a ToC.
        if (cType == SQL_C_CHAR && (col.sqlType == SQL_CHAR || col.sqlType == SQL_VARCHAR) &&
            col.codePage == ctx->getAppCodePage()) {
            rc = out->setValue(b + from, length - from, 1, 1);
        } else if (cType == SQL_C_WCHAR && (col.sqlType == SQL_WCHAR || col.sqlType == SQL_WVARCHAR)) {
            // Asked only here: the other cells do not need the settings twice.
            const std::int64_t widePage = ctx->getConvertSettings().wideCodePage;
            if (col.codePage == widePage)
                rc = out->setValue(b + from, length - from, 1, widePage == KO_PAGE_UTF16LE ? 2 : 1);
        }
        if (rc >= 0) {
            // The shortcut bypasses ToC, so the state it would have kept is updated here.
            state->delivered = out->getLastCopied();
            state->pending = 0;
        }
    }
    if (rc < 0) {
        // A copy, because col belongs to the caller. For character and binary columns the general
        // conversion gets the length in bytes as the column size.
        KoColumnDesc use = col;
        if (isSqlCharacterOrBinary(col.sqlType))
            use.columnSize = col.octetLength;
        rc = BaseConvertInternalToC(ctx, state, use, cType, out, value, length, internalType, col.codePage, precision);
    }
    if (list != nullptr && list->getCount() > before) {
        unsigned char note[256];
        winGetString(note, sizeof note, KO_MSG_COLUMN_NOTE);
        for (KoSize i = before; i < list->getCount(); ++i) {
            KoError* e = list->getErrorAt(i);
            // Memory errors are left as they are; the others get the note, and then the column
            // number is streamed in as its parameter.
            if (e == nullptr || e->isMemoryError())
                continue;
            e->appendText(note);
            e->restartParams();
            *e << static_cast<long long>(column);
        }
    }
    return rc;
}

// Forwards everything unchanged, so both entry points behave the same.
int convertInternalToCHuge(KoConvertContext* ctx, KoGetDataState* state, std::int64_t column,
                           const KoColumnDesc& col, int cType, BaseOutString* out, const void* value,
                           std::uint64_t length, int internalType, const KoAppPrecision* precision)
{
    return convertInternalToC(ctx, state, column, col, cType, out, value, length, internalType, precision);
}
