/*
 * Converts one value that an application supplies in a C type into the internal type and code page
 * the caller asks for, under the rules of the column's SQL type. convertCToInternal builds a FromC
 * on the stack, and its run() first describes the C value as a KoValueRef, checking dates and
 * times and expanding numerics and intervals on the way. bySqlType() then picks the handler for
 * the SQL type, which writes to the target buffer and leaves the byte count in resultLength.
 * Failures come back as 1 with a diagnostic posted. The ODBC 2 setting turns truncation from an
 * error into a warning, so handlers that carry on must cut the value themselves.
 */
#include "odbc/convert/convfromc.h"

#include <cstring>
#include <new>

#include "core/cpconv.h"
#include "core/koerror.h"
#include "core/komsgno.h"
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

// Pages whose text cannot be scanned byte by byte for quotes or digits. dateTime() and interval()
// narrow UTF-16 to bytes first and reject the UTF-32 pages.
bool isWideOnly(std::int64_t cp) { return koIsUtf16Page(cp) || cp == KO_PAGE_UTF32BE || cp == KO_PAGE_UTF32LE; }
bool isGraphic(int t) { return t == KO_SQL_GRAPHIC || t == KO_SQL_VARGRAPHIC || t == KO_SQL_LONGVARGRAPHIC; }
bool isWideSql(int t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }
bool isBinarySql(int t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
// ODBC 2 and ODBC 3 use different codes for the date and time types, so this test and the next two
// accept both.
bool isDateSql(int t) { return t == SQL_TYPE_DATE || t == SQL_DATE; }
bool isTimeSql(int t) { return t == SQL_TYPE_TIME || t == SQL_TIME; }
bool isTimestampSql(int t) { return t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP; }
// Relies on the numeric kinds being consecutive, from KO_IT_BIT to KO_IT_DOUBLE. Packed and
// internal decimals are tested for separately by the callers.
bool isNumberType(int t) { return t >= KO_IT_BIT && t <= KO_IT_DOUBLE; }

// Maps a fixed-size numeric SQL type to its internal kind, with the column's unsigned flag
// choosing between the integer variants. The result -1 means "not such a type", and bySqlType()
// goes on to its next test. Decimals also give -1 here, because they need precision and scale.
int sqlKind(int sqlType, int unsignedFlag)
{
    const bool u = unsignedFlag != 0;
    switch (sqlType) {
    case SQL_INTEGER: return u ? KO_IT_UINTEGER : KO_IT_INTEGER;
    case SQL_SMALLINT: return u ? KO_IT_USMALLINT : KO_IT_SMALLINT;
    case SQL_TINYINT: return u ? KO_IT_UTINYINT : KO_IT_TINYINT;
    case SQL_BIGINT: return u ? KO_IT_UBIGINT : KO_IT_BIGINT;
    case SQL_BIT: return KO_IT_BIT;
    case SQL_REAL: return KO_IT_REAL;
    case SQL_FLOAT:
    case SQL_DOUBLE: return KO_IT_DOUBLE;
    default: return -1;
    }
}

// Takes the full character value, not a byte, so that a UTF-16 unit is judged whole: 0x0141 is
// rejected, although its low byte is the letter A. Returns -1 for anything that is not a
// hexadecimal digit.
int hexDigit(unsigned c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return -1;
}

// State of a single conversion: the source column, the target description and the settings. It
// keeps references to the column and the settings and owns neither them nor the target buffer, so
// they must outlive the call to run().
class FromC {
public:
    FromC(KoConvertContext* c, const KoColumnDesc& d, int t, std::int64_t cp, void* out, std::int64_t cap)
        : ctx(c), col(d), target(t), targetCp(cp), data(static_cast<unsigned char*>(out)), capacity(cap),
          opt(c->getConvertSettings())
    {
        behaviour = opt.odbc2 ? KO_NB_FROM_C_ODBC2 : KO_NB_FROM_C_ODBC3;
    }
    int run(int cType, const void* value, std::int64_t length, std::int64_t parameter, const KoAppPrecision* apd);

    // Bytes written to the target, without a terminator. Meaningful after run() has returned 0.
    std::int64_t resultLength = 0;

private:
    int truncation();
    int validate(int cType, const void* value);
    int binarySource(const void* value, std::uint64_t length, KoValueRef* src);
    int bySqlType(const KoValueRef& src, int fromCType);
    int number(const KoValueRef& src, int kind);
    int decimal(const KoValueRef& src);
    int dateTime(KoValueRef src);
    int interval(const KoValueRef& src, const SQL_INTERVAL_STRUCT* iv);
    int character(const KoValueRef& src, int fromCType, bool wide);
    int binary(const KoValueRef& src);
    int guid(const KoValueRef& src);
    int textOut(const char* text, std::int64_t n);
    // Last step for numeric targets and for numbers written as text. The unit of cap depends on
    // the caller: bytes in most cases, but the column's precision when decimal() writes a decimal
    // or packed target. resultLength is set on success only.
    int numToTarget(const KoValueRef& src, std::int64_t cap, int scale)
    {
        std::int64_t len = 0;
        KoValueOut out{target, targetCp, data, &len, cap, scale};
        if (BaseConvertNum(ctx, src, out, KO_TRUNC_BY_BEHAVIOUR, behaviour) != 0)
            return 1;
        resultLength = len;
        return 0;
    }
    // Counterpart of numToTarget() for date and time sources, with the same handling of the length
    // and the same return values.
    int dtToTarget(const KoValueRef& src, std::int64_t cap, int scale)
    {
        std::int64_t len = 0;
        KoValueOut out{target, targetCp, data, &len, cap, scale};
        if (BaseConvertDateTime(ctx, src, out, KO_TRUNC_BY_BEHAVIOUR, behaviour) != 0)
            return 1;
        resultLength = len;
        return 0;
    }

    KoConvertContext* ctx;
    const KoColumnDesc& col;
    int target;
    std::int64_t targetCp;
    unsigned char* data;
    std::int64_t capacity;
    const KoConvertSettings& opt;
    int behaviour;
    // Holds the expanded SQL_C_NUMERIC value. It is a member because the source reference built in
    // run() points into it while the handlers work.
    InternalDecimal scratch;
    // Holds the literal of an interval value. As with scratch, the source may point into it after
    // the block that filled it has ended, so a handler must not reuse it while reading such a
    // source.
    unsigned char text[300];
};

// Posts the diagnostic for a value that does not fit and tells the caller whether to go on. Under
// ODBC 2 it is warning 01004 and 0, and the caller stores the shortened value. Otherwise it is
// error 22001 and 1, and the conversion ends.
int FromC::truncation()
{
    if (opt.odbc2) {
        addOdbcWarning(ODBC_01004);
        return 0;
    }
    addOdbcError(ODBC_22001);
    return 1;
}

// Checks a date, time or timestamp structure before its bytes are used as an internal value. The
// three C types are loaded into one timestamp structure so that the same range checks serve them
// all. The SQLSTATE depends on the column: character columns and ODBC 2 applications get 22008.
int FromC::validate(int cType, const void* value)
{
    const bool characterOrOld = isSqlCharacter(col.sqlType) || opt.odbc2;
    SQL_TIMESTAMP_STRUCT ts{};
    bool hasDate = false, hasTime = false;
    if (cType == SQL_C_TYPE_DATE) {
        // The date structure is three 16-bit fields, laid out like the first six bytes of a
        // timestamp. The time structure matches the six bytes from hour on. Fields that are not
        // copied stay zero, so a plain time passes the fraction check.
        std::memcpy(&ts, value, 6);
        hasDate = true;
    } else if (cType == SQL_C_TYPE_TIME) {
        std::memcpy(&ts.hour, value, 6);
        hasTime = true;
    } else {
        std::memcpy(&ts, value, 16);
        hasDate = hasTime = true;
    }
    if (hasDate && BaseValidateDate(ts.year, ts.month, ts.day, 0) != 0) {
        if (characterOrOld) {
            // The record left by the date check is dropped first, so that the application sees one
            // diagnostic with the state meant for this column.
            KoErrorKeeper::clearLastError();
            addOdbcError(ODBC_22008);
        }
        return 1;
    }
    if (hasTime) {
        const int maxSecond = opt.leapSeconds ? 61 : 59;
        const bool normal = ts.hour < 24 && ts.minute < 60 && ts.second <= maxSecond;
        // 24:00:00 is accepted on request, and then with nothing after the hour: 24:00:01 or a
        // fraction of one nanosecond still fails.
        const bool at24 = opt.allow2400 && ts.hour == 24 && ts.minute == 0 && ts.second == 0 && ts.fraction == 0;
        // The fraction counts nanoseconds, so 999999999 is the largest value below a full second.
        if ((!normal && !at24) || ts.fraction > 999999999u) {
            addOdbcError(characterOrOld ? ODBC_22008 : ODBC_22007);
            return 1;
        }
    }
    return 0;
}

// The bytes of SQL_C_BINARY as the internal form of the SQL type.
int FromC::binarySource(const void* value, std::uint64_t length, KoValueRef* src)
{
    // For fixed-size SQL types the bytes must already be in the internal layout, so the length is
    // the one thing that can be checked. Types that fall to the default branch accept any length
    // and are passed on as binary or character data.
    int type = -1;
    std::int64_t expected = 0;
    switch (col.sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: type = KO_IT_PACKED; expected = packedSize(col.columnSize); break;
    case SQL_INTEGER: type = col.unsignedFlag ? KO_IT_UINTEGER : KO_IT_INTEGER; expected = 4; break;
    case SQL_SMALLINT: type = col.unsignedFlag ? KO_IT_USMALLINT : KO_IT_SMALLINT; expected = 2; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: type = KO_IT_DOUBLE; expected = 8; break;
    case SQL_REAL: type = KO_IT_REAL; expected = 4; break;
    case SQL_TYPE_DATE:
    case SQL_DATE: type = KO_IT_DATE; expected = 6; break;
    case SQL_TYPE_TIME:
    case SQL_TIME: type = KO_IT_TIME; expected = 6; break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: type = KO_IT_TIMESTAMP; expected = 16; break;
    case SQL_GUID: type = KO_IT_GUID; expected = 16; break;
    case SQL_BIT: type = KO_IT_BIT; expected = 1; break;
    case SQL_TINYINT: type = col.unsignedFlag ? KO_IT_UTINYINT : KO_IT_TINYINT; expected = 1; break;
    case SQL_BIGINT: type = col.unsignedFlag ? KO_IT_UBIGINT : KO_IT_BIGINT; expected = 8; break;
    default:
        *src = KoValueRef{isBinarySql(col.sqlType) ? KO_IT_BINARY : KO_IT_CHAR, 0, value, length};
        return 0;
    }
    // A decimal target accepts fewer bytes than the column's packed size, since the actual length
    // travels along in the source. More bytes than expected are an error for every fixed-size
    // type.
    const bool shortOk = target == KO_IT_DECIMAL && static_cast<std::int64_t>(length) < expected;
    if (static_cast<std::int64_t>(length) != expected && !shortOk) {
        *addOdbcError(ODBC_22003, KO_MSG_BINARY_SIZE) << static_cast<long long>(expected)
                                                   << static_cast<long long>(length);
        return 1;
    }
    *src = KoValueRef{type, 0, value, length};
    return 0;
}

// Turns the C type into a source reference, then hands it to the handler for the SQL type. The
// reference points at the application's buffer, or at scratch or text when the value had to be
// rewritten. parameter and apd matter for the scale of SQL_C_NUMERIC, and parameter also for the
// wording of one error.
int FromC::run(int cType, const void* value, std::int64_t length, std::int64_t parameter, const KoAppPrecision* apd)
{
    // A negative length gives an empty source, so SQL_NTS must be resolved to a real length before
    // the call.
    const std::uint64_t n = length < 0 ? 0 : static_cast<std::uint64_t>(length);
    KoValueRef src{KO_IT_CHAR, 0, value, n};
    const SQL_INTERVAL_STRUCT* iv = nullptr;
    switch (cType) {
    case SQL_C_CHAR: src.codePage = ctx->getAppCodePage(); break;
    case SQL_C_WCHAR: src.codePage = opt.wideCodePage; break;
    case SQL_C_BIT: src.type = KO_IT_BIT; break;
    // C types that do not state a sign, here and for SQL_C_SHORT and SQL_C_LONG, follow the
    // column's unsigned flag. The S and U variants fix the sign whatever the column says.
    case SQL_C_TINYINT: src.type = col.unsignedFlag ? KO_IT_UTINYINT : KO_IT_TINYINT; break;
    case SQL_C_STINYINT: src.type = KO_IT_TINYINT; break;
    case SQL_C_UTINYINT: src.type = KO_IT_UTINYINT; break;
    case SQL_C_SHORT: src.type = col.unsignedFlag ? KO_IT_USMALLINT : KO_IT_SMALLINT; break;
    case SQL_C_SSHORT: src.type = KO_IT_SMALLINT; break;
    case SQL_C_USHORT: src.type = KO_IT_USMALLINT; break;
    case SQL_C_LONG: src.type = col.unsignedFlag ? KO_IT_UINTEGER : KO_IT_INTEGER; break;
    case SQL_C_SLONG: src.type = KO_IT_INTEGER; break;
    case SQL_C_ULONG: src.type = KO_IT_UINTEGER; break;
    case SQL_C_SBIGINT: src.type = KO_IT_BIGINT; break;
    case SQL_C_UBIGINT: src.type = KO_IT_UBIGINT; break;
    case SQL_C_FLOAT: src.type = KO_IT_REAL; break;
    case SQL_C_DOUBLE: src.type = KO_IT_DOUBLE; break;
    // The length is set here because the caller's length need not describe a fixed-size structure.
    // The date and time types below do the same.
    case SQL_C_GUID: src.type = KO_IT_GUID; src.length = 16; break;
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT num;
        // Copied to a local so that the application's buffer may have any alignment.
        std::memcpy(&num, value, sizeof num);
        unsigned char digits[48];
        const int count = BaseConvertHexHugeToNumString(num.val, digits);
        // For a parameter with an application record, the scale set there takes precedence over
        // the one in the structure.
        const int scale = (parameter > 0 && apd != nullptr) ? apd->scale : num.scale;
        std::memcpy(scratch.digits, digits, static_cast<size_t>(count));
        scratch.digitCount = static_cast<std::uint16_t>(count);
        // The point is counted from the left of the digits. Digits 12345 with scale 2 give
        // position 3, which reads as 123.45. A scale above the digit count gives a negative
        // position: digit 5 with scale 3 gives -2, which is 0.005.
        scratch.pointPosition = static_cast<std::int16_t>(count - scale);
        // The two conventions are opposite: the ODBC structure uses 0 for negative, the internal
        // decimal uses 1.
        scratch.sign = num.sign == 0 ? 1 : 0;
        scratch.valid = 0;
        src = KoValueRef{KO_IT_DECIMAL, 0, &scratch, sizeof scratch};
        break;
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
        if (validate(cType, value) != 0)
            return 1;
        src.type = cType == SQL_C_TYPE_DATE ? KO_IT_DATE : cType == SQL_C_TYPE_TIME ? KO_IT_TIME : KO_IT_TIMESTAMP;
        src.length = cType == SQL_C_TYPE_TIMESTAMP ? 16 : 6;
        break;
    case SQL_C_BINARY:
        if (binarySource(value, n, &src) != 0)
            return 1;
        break;
    default:
        if (mapCTypeToIntervalType(cType) != 0) {
            iv = static_cast<const SQL_INTERVAL_STRUCT*>(value);
            // An interval bound to a column that is not an interval becomes its literal text and
            // is then treated like any character source. Clearing iv below is what sends it
            // through bySqlType(). For an interval column iv stays set and interval() works on the
            // structure itself.
            if (mapSqlTypeToIntervalType(col.sqlType) == 0) {
                std::uint64_t len = 0;
                if (BaseConvertIntervalToString(mapCTypeToIntervalType(cType), iv, text, 257, &len, col.columnSize,
                                                col.scale) != 0)
                    return 1;
                src = KoValueRef{KO_IT_CHAR, KO_PAGE_UTF8, text, len};
                iv = nullptr;
                // A number takes the value between the quotes, not the literal.
                if (!isSqlCharacter(col.sqlType) && !isGraphic(col.sqlType)) {
                    const unsigned char* q1 = static_cast<const unsigned char*>(std::memchr(text, '\'', len));
                    const unsigned char* q2 =
                        q1 != nullptr ? static_cast<const unsigned char*>(std::memchr(q1 + 1, '\'', len - (q1 + 1 - text)))
                                      : nullptr;
                    if (q2 != nullptr)
                        src = KoValueRef{KO_IT_CHAR, KO_PAGE_UTF8, q1 + 1, static_cast<std::uint64_t>(q2 - q1 - 1)};
                }
            }
        }
        break;
    }
    // The structure must go to interval() directly. src still describes the raw bytes as text
    // here, which bySqlType() would take literally.
    if (iv != nullptr)
        return interval(src, iv);
    if (bySqlType(src, cType) == 0)
        return 0;
    // Bytes the application's page cannot read: the record names the
    // parameter and the page it was read in.
    KoError* last = KoErrorKeeper::getLastError();
    // The handlers do not know the parameter number, so the general message is replaced here,
    // where it is known. The test on the message number leaves other failures as they were posted.
    if (cType == SQL_C_CHAR && parameter > 0 && last != nullptr &&
        last->getMessageNumber() == KO_MSG_UNREADABLE_TEXT) {
        KoErrorKeeper::clearLastError();
        *addOdbcError(ODBC_HY000, KO_MSG_UNREADABLE_PARAMETER) << static_cast<long long>(parameter)
                                                                << static_cast<long long>(src.codePage);
    }
    return 1;
}

// Chooses the handler by the SQL type of the column, not by the target, so that the column's
// precision, scale and size rules apply whatever internal form the caller wants. fromCType is
// passed on to character() because raw binary input must skip the code page conversion there.
int FromC::bySqlType(const KoValueRef& src, int fromCType)
{
    const int sqlType = col.sqlType;
    if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL)
        return decimal(src);
    const int kind = sqlKind(sqlType, col.unsignedFlag);
    if (kind >= 0)
        return number(src, kind);
    if (isDateSql(sqlType) || isTimeSql(sqlType) || isTimestampSql(sqlType))
        return dateTime(src);
    if (mapSqlTypeToIntervalType(sqlType) != 0)
        return interval(src, nullptr);
    if (isSqlCharacter(sqlType) && !isWideSql(sqlType))
        return character(src, fromCType, false);
    if (isGraphic(sqlType))
        return opt.graphicAsChar ? character(src, fromCType, false) : 0;
    if (isWideSql(sqlType))
        return character(src, fromCType, true);
    if (isBinarySql(sqlType))
        return binary(src);
    if (sqlType == SQL_GUID)
        return guid(src);
    resultLength = 0;
    return 0;
}

// Decimal and packed targets are written in one step, with the column size as precision. Any other
// target goes through an intermediate decimal, so that the column's precision and scale are
// applied before the value takes its final form.
int FromC::decimal(const KoValueRef& src)
{
    if (target == KO_IT_DECIMAL) {
        reinterpret_cast<InternalDecimal*>(data)->valid = 0;
        return numToTarget(src, col.columnSize, col.scale);
    }
    if (target == KO_IT_PACKED)
        return numToTarget(src, col.columnSize, col.scale);
    InternalDecimal* d = new (std::nothrow) InternalDecimal;
    if (d == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    d->valid = 0;
    std::int64_t len = 0;
    KoValueOut first{KO_IT_DECIMAL, 0, d, &len, col.columnSize, col.scale};
    // The intermediate value exists to enforce the column's limits. Converting straight to the
    // target would check the target's range and not that of the column.
    int rc = BaseConvertNum(ctx, src, first, KO_TRUNC_BY_BEHAVIOUR, behaviour);
    if (rc == 0)
        rc = numToTarget(KoValueRef{KO_IT_DECIMAL, 0, d, sizeof *d}, capacity, col.scale);
    delete d;
    return rc;
}

// Converts to a fixed-size numeric column. When the source kind differs from the column's kind,
// the value passes through the column's kind first: 70000 sent as SQL_C_LONG to a SMALLINT column
// is measured against the SMALLINT range even if the target is a text or a wider integer.
int FromC::number(const KoValueRef& src, int kind)
{
    if (target == KO_IT_DECIMAL) {
        reinterpret_cast<InternalDecimal*>(data)->valid = 1;
        return numToTarget(src, capacity, col.scale);
    }
    // The SQL type's range applies even when the target is wider.
    if (src.type != kind) {
        // Sixteen bytes hold any of the kinds sqlKind() returns, the largest being eight bytes.
        unsigned char mid[16];
        std::int64_t len = 0;
        KoValueOut first{kind, 0, mid, &len, col.columnSize, col.scale};
        if (BaseConvertNum(ctx, src, first, KO_TRUNC_BY_BEHAVIOUR, behaviour) != 0)
            return 1;
        return numToTarget(KoValueRef{kind, 0, mid, static_cast<std::uint64_t>(len)}, capacity, col.scale);
    }
    return numToTarget(src, capacity, col.scale);
}

// Brings the source to the column's own date or time kind, then to the target. Text is first
// reduced to the part that can hold the value. src is taken by value because it is redirected to
// that part or to the intermediate result.
int FromC::dateTime(KoValueRef src)
{
    const int sqlType = col.sqlType;
    int kind = isDateSql(sqlType) ? KO_IT_DATE : isTimestampSql(sqlType) ? KO_IT_TIMESTAMP : KO_IT_TIME;
    if (kind == KO_IT_TIME && (target == KO_IT_TIME_FRACTION || opt.useTimeFraction))
        kind = KO_IT_TIME_FRACTION;
    unsigned char narrow[300];
    if (src.type == KO_IT_CHAR) {
        const unsigned char* b = static_cast<const unsigned char*>(src.data);
        std::uint64_t n = src.length;
        if (koIsUtf16Page(src.codePage)) {
            // Only ASCII can make a date; wider units become '*'.
            const KoWChar* w = reinterpret_cast<const KoWChar*>(b);
            n = src.codePage == KO_PAGE_UTF16BE ? convertFromUTF16Swap(narrow, sizeof narrow, w, n / 2)
                                                : convertFromUTF16(narrow, sizeof narrow, w, n / 2);
            b = narrow;
        } else if (isWideOnly(src.codePage)) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        // Accepts escape sequences and literals by taking what stands between the first two
        // quotes: {d '2024-05-17'} leaves 2024-05-17. Without a pair of quotes the text is used as
        // it is.
        const unsigned char* q1 = static_cast<const unsigned char*>(std::memchr(b, '\'', n));
        if (q1 != nullptr) {
            const unsigned char* q2 =
                static_cast<const unsigned char*>(std::memchr(q1 + 1, '\'', n - static_cast<std::uint64_t>(q1 + 1 - b)));
            if (q2 != nullptr) {
                n = static_cast<std::uint64_t>(q2 - q1 - 1);
                b = q1 + 1;
            }
        }
        // A timestamp's text may be given for a date column: 2024-05-17 10:20:30 is cut to its
        // first ten characters.
        if (kind == KO_IT_DATE && n > 10)
            n = 10;
        // A time with nine fraction digits, such as 10:20:30.123456789, is exactly 18 characters,
        // so longer text is taken as a timestamp. Skipping 11 characters passes the date and the
        // separator: 2024-05-17 10:20:30 has 19 characters and leaves 10:20:30.
        if ((kind == KO_IT_TIME || kind == KO_IT_TIME_FRACTION) && n > 18) {
            b += 11;
            n = n - 11 < 8 ? n - 11 : 8;
        }
        // Text narrowed from UTF-16 is now single bytes and must no longer carry its old page, or
        // it would be read as wide text again.
        const std::int64_t page = src.codePage < 0 && !koIsUtf16Page(src.codePage) ? src.codePage : KO_PAGE_LATIN1;
        src = KoValueRef{KO_IT_CHAR, page, b, n};
    }
    unsigned char mid[16];
    // Going through the column's kind drops what the column cannot hold, such as the time of a
    // timestamp sent to a DATE column, before the target is written.
    if (src.type != kind) {
        std::int64_t len = 0;
        KoValueOut first{kind, 0, mid, &len, 16, col.scale};
        if (BaseConvertDateTime(ctx, src, first, KO_TRUNC_BY_BEHAVIOUR, behaviour) != 0)
            return 1;
        src = KoValueRef{kind, 0, mid, static_cast<std::uint64_t>(len)};
    }
    if (isNumberType(target) || target == KO_IT_PACKED || target == KO_IT_DECIMAL)
        return numToTarget(src, capacity, col.scale);
    // A text target is offered at most 256 bytes. The binary date and time forms need no more than
    // 16, the size of a timestamp.
    return dtToTarget(src, target == KO_IT_CHAR ? (capacity < 256 ? capacity : 256) : 16, col.scale);
}

// Writes text made by this class, or the inner text of an interval, in the target's code page. In
// a UTF-16 target each byte becomes one unit with a zero high byte, which is correct for ASCII.
// Pages numbered below zero go through convertData(), and the rest get the bytes unchanged.
int FromC::textOut(const char* t, std::int64_t n)
{
    if (koIsUtf16Page(targetCp)) {
        // Halving the capacity rounds down, so the second call always fits and does not recurse
        // again. With 7 bytes of room and 5 characters, 3 characters in 6 bytes are stored.
        if (2 * n > capacity)
            return truncation() != 0 ? 1 : textOut(t, capacity / 2);
        for (std::int64_t i = 0; i < n; ++i) {
            data[2 * i] = targetCp == KO_PAGE_UTF16BE ? 0 : static_cast<unsigned char>(t[i]);
            data[2 * i + 1] = targetCp == KO_PAGE_UTF16BE ? static_cast<unsigned char>(t[i]) : 0;
        }
        resultLength = 2 * n;
        return 0;
    }
    if (targetCp < 0) {
        std::uint64_t len = 0;
        int truncated = 0;
        if (convertData(ctx, KO_PAGE_UTF8, reinterpret_cast<const unsigned char*>(t), static_cast<std::uint64_t>(n),
                        targetCp, data, static_cast<std::uint64_t>(capacity), &len, &truncated, 0) != 0)
            return 1;
        resultLength = static_cast<std::int64_t>(len);
        return truncated ? truncation() : 0;
    }
    if (n > capacity) {
        if (truncation() != 0)
            return 1;
        n = capacity;
    }
    std::memcpy(data, t, static_cast<size_t>(n));
    resultLength = n;
    return 0;
}

// Serves interval columns from three kinds of source: a structure, which is brought to the
// column's interval type and written as a literal; text, from which the part between quotes is
// taken; and other values, which are converted as numbers. iv is null except when run() has a
// structure.
int FromC::interval(const KoValueRef& src, const SQL_INTERVAL_STRUCT* iv)
{
    const int own = mapSqlTypeToIntervalType(col.sqlType);
    if (iv != nullptr) {
        SQL_INTERVAL_STRUCT converted;
        const SQL_INTERVAL_STRUCT* use = iv;
        const int from = static_cast<int>(iv->interval_type);
        // The fields of the structure mean different things for different interval types, so it is
        // converted to the column's type before it is formatted with the column's precision.
        if (from != own) {
            std::memset(&converted, 0, sizeof converted);
            if (BaseConvertInterval(from, iv, own, &converted) != 0)
                return 1;
            use = &converted;
        }
        std::uint64_t len = 0;
        if (BaseConvertIntervalToString(own, use, text, 257, &len, col.columnSize, col.scale) != 0)
            return 1;
        return textOut(reinterpret_cast<const char*>(text), static_cast<std::int64_t>(len));
    }
    if (src.type == KO_IT_CHAR) {
        const unsigned char* b = static_cast<const unsigned char*>(src.data);
        std::uint64_t n = src.length;
        if (isWideOnly(src.codePage) && !koIsUtf16Page(src.codePage)) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        unsigned char narrow[300];
        if (koIsUtf16Page(src.codePage)) {
            const KoWChar* w = reinterpret_cast<const KoWChar*>(b);
            n = src.codePage == KO_PAGE_UTF16BE ? convertFromUTF16Swap(narrow, sizeof narrow, w, n / 2)
                                                : convertFromUTF16(narrow, sizeof narrow, w, n / 2);
            b = narrow;
        }
        const unsigned char* q1 = static_cast<const unsigned char*>(std::memchr(b, '\'', n));
        if (q1 != nullptr) {
            const unsigned char* q2 =
                static_cast<const unsigned char*>(std::memchr(q1 + 1, '\'', n - static_cast<std::uint64_t>(q1 + 1 - b)));
            if (q2 != nullptr) {
                n = static_cast<std::uint64_t>(q2 - q1 - 1);
                b = q1 + 1;
            }
        }
        return textOut(reinterpret_cast<const char*>(b), static_cast<std::int64_t>(n));
    }
    return numToTarget(src, capacity, col.scale);
}

// Converts to character columns, narrow and wide. Text is translated to the target page and held
// to the column size; GUIDs, dates and numbers are written as text. wide selects the rules for the
// SQL_W types.
int FromC::character(const KoValueRef& src, int fromCType, bool wide)
{
    const bool textTarget = target == KO_IT_CHAR || target == KO_IT_BINARY || target == KO_IT_BIT;
    if (src.type == KO_IT_CHAR || src.type == KO_IT_BINARY) {
        // Bytes bound as SQL_C_BINARY are stored without translation, since the application gave
        // no code page for them.
        if (fromCType == SQL_C_BINARY) {
            if (static_cast<std::int64_t>(src.length) > capacity)
                return truncation(), 1;
            std::memcpy(data, src.data, static_cast<size_t>(src.length));
            resultLength = static_cast<std::int64_t>(src.length);
            return 0;
        }
        if (!textTarget)
            return numToTarget(src, capacity, col.scale);
        // A character column's size counts characters of the text, however
        // many bytes each takes in the page it travels in.
        const bool sized = !opt.liftColumnSize && !opt.blankExcess && col.columnSize > 0;
        // When the size counts characters, the byte limit must not be lowered to the column size
        // before the conversion. Three accented letters take six bytes in UTF-8 and still fit a
        // column of size 3, so the cut is made afterwards on the converted text.
        const bool byCharacter = sized && target == KO_IT_CHAR && koCountsCharacters(targetCp);
        std::int64_t limit = capacity;
        if (sized && !byCharacter && col.columnSize < limit)
            limit = col.columnSize;
        std::uint64_t len = 0;
        int truncated = 0;
        if (convertData(ctx, src.codePage, static_cast<const unsigned char*>(src.data), src.length, targetCp, data,
                        static_cast<std::uint64_t>(limit), &len, &truncated, opt.blankExcess) != 0)
            return 1;
        // Text of no more code units than the size fits whatever they hold.
        const std::uint64_t units = koIsUtf16Page(targetCp) ? len / 2 : len;
        // The cheap test on code units avoids counting characters for text that cannot be too
        // long. In the case of three two-byte letters, 6 units exceed 3, the prefix then covers
        // all 6 bytes, and nothing is reported as truncated.
        if (byCharacter && units > static_cast<std::uint64_t>(col.columnSize)) {
            std::uint64_t characters = 0;
            const std::uint64_t fits =
                koCharacterPrefix(data, len, targetCp, static_cast<std::uint64_t>(col.columnSize), &characters);
            truncated |= fits < len ? 1 : 0;
            len = fits;
        }
        resultLength = static_cast<std::int64_t>(len);
        return truncated ? truncation() : 0;
    }
    if (src.type == KO_IT_GUID) {
        // A GUID is written whole or not at all: 36 characters, which take 72 bytes in UTF-16.
        if (capacity < 36 * (koIsUtf16Page(targetCp) ? 2 : 1))
            return truncation(), 1;
        unsigned char g[37];
        BaseStringFromGUID(static_cast<const SQLGUID*>(src.data), g);
        return textOut(reinterpret_cast<const char*>(g), 36);
    }
    if (src.type == KO_IT_DATE || src.type == KO_IT_TIME || src.type == KO_IT_TIMESTAMP ||
        src.type == KO_IT_TIME_FRACTION) {
        std::int64_t cap = capacity;
        if (koIsUtf16Page(targetCp) && opt.liftColumnSize)
            cap *= 2;
        // Wide columns get up to nine fraction digits, whatever scale the column has.
        return dtToTarget(src, cap, wide ? 9 : col.scale);
    }
    if (wide && !(isNumberType(src.type) || src.type == KO_IT_DECIMAL || src.type == KO_IT_PACKED)) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    return numToTarget(src, wide ? capacity : (col.columnSize > 0 && col.columnSize < capacity ? col.columnSize
                                                                                                : capacity),
                       col.scale);
}

// Converts to binary columns. Text is read as pairs of hexadecimal digits, and other sources are
// taken as raw bytes. A binary target is filled directly; for any other target the bytes are
// gathered in owned and then written as hexadecimal text.
int FromC::binary(const KoValueRef& src)
{
    const std::uint64_t limit = col.columnSize > 0 ? static_cast<std::uint64_t>(col.columnSize) : ~0ull;
    unsigned char* bytes = target == KO_IT_BINARY ? data : nullptr;
    std::uint64_t room = static_cast<std::uint64_t>(capacity);
    // Stays null when the bytes go straight to the target. Otherwise it must be freed on each way
    // out, including the error returns inside the loop.
    unsigned char* owned = nullptr;
    std::uint64_t count = 0;
    if (src.type == KO_IT_CHAR) {
        const unsigned char* b = static_cast<const unsigned char*>(src.data);
        const bool wide = src.codePage == KO_PAGE_UTF16LE;
        const std::uint64_t digits = wide ? src.length / 2 : src.length;
        if (bytes == nullptr) {
            owned = new (std::nothrow) unsigned char[digits / 2 + 1];
            if (owned == nullptr) {
                KoErrorKeeper::addMemoryError();
                return 1;
            }
            bytes = owned;
            room = digits / 2 + 1;
        }
        bool excessZero = true;
        for (std::uint64_t i = 0; i + 1 < digits + 1 && i + 1 <= digits; i += 2) {
            const unsigned c1 = wide ? (b[2 * i] | (b[2 * i + 1] << 8)) : b[i];
            // An odd number of digits is completed with a zero on the right: ABC gives the bytes
            // AB and C0.
            const unsigned c2 = i + 1 < digits ? (wide ? (b[2 * i + 2] | (b[2 * i + 3] << 8)) : b[i + 1]) : '0';
            const int h = hexDigit(c1), l = hexDigit(c2);
            if (h < 0 || l < 0) {
                delete[] owned;
                addOdbcError(ODBC_22018, KO_MSG_NOT_HEX);
                return 1;
            }
            // The loop runs on past the limit, so that a character that is not a digit is still
            // found in the excess and the excess is known to be zero or not.
            if (count >= limit || count >= room) {
                if (h != 0 || l != 0)
                    excessZero = false;
                continue;
            }
            bytes[count++] = static_cast<unsigned char>(h * 16 + l);
        }
        // Fewer bytes stored than digit pairs read means something was dropped. With zeroExcess
        // set, 01020000 for a column of 2 bytes is stored as 01 02 without a diagnostic, while
        // 01020003 counts as truncation.
        if (count < (digits + 1) / 2 && !(opt.zeroExcess && excessZero) && truncation() != 0) {
            delete[] owned;
            return 1;
        }
    } else {
        count = src.length;
        const unsigned char* b = static_cast<const unsigned char*>(src.data);
        // Exceeding the column size is a warning here under either behaviour, whereas exceeding
        // the target's room goes through truncation() and can fail.
        if (count > limit) {
            count = limit;
            addOdbcWarning(ODBC_01S07);
        }
        if (bytes != nullptr && count > room) {
            if (truncation() != 0)
                return 1;
            count = room;
        }
        if (bytes != nullptr) {
            std::memcpy(bytes, b, static_cast<size_t>(count));
        } else {
            owned = new (std::nothrow) unsigned char[count + 1];
            if (owned == nullptr) {
                KoErrorKeeper::addMemoryError();
                return 1;
            }
            std::memcpy(owned, b, static_cast<size_t>(count));
            bytes = owned;
        }
    }
    // Returning without freeing is correct here, because a binary target means bytes is data and
    // owned was never allocated.
    if (target == KO_IT_BINARY) {
        resultLength = static_cast<std::int64_t>(count);
        return 0;
    }
    // A text target gets the bytes as upper-case hexadecimal text.
    static const char kHex[] = "0123456789ABCDEF";
    char* hex = new (std::nothrow) char[2 * count + 1];
    if (hex == nullptr) {
        delete[] owned;
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        hex[2 * i] = kHex[bytes[i] >> 4];
        hex[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    const int rc = textOut(hex, static_cast<std::int64_t>(2 * count));
    delete[] hex;
    delete[] owned;
    return rc;
}

// Converts to GUID columns from a GUID or from its 36-character text. Other sources are refused
// with HY000.
int FromC::guid(const KoValueRef& src)
{
    if (src.type == KO_IT_GUID) {
        if (target == KO_IT_GUID) {
            std::memcpy(data, src.data, 16);
            resultLength = 16;
            return 0;
        }
        unsigned char g[37];
        BaseStringFromGUID(static_cast<const SQLGUID*>(src.data), g);
        return textOut(reinterpret_cast<const char*>(g), 36);
    }
    if (src.type != KO_IT_CHAR) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    if (target != KO_IT_GUID) {
        std::uint64_t n = src.length < static_cast<std::uint64_t>(capacity) ? src.length : capacity;
        if (n < src.length && truncation() != 0)
            return 1;
        std::memcpy(data, src.data, static_cast<size_t>(n));
        resultLength = static_cast<std::int64_t>(n);
        return 0;
    }
    const bool wide = src.codePage == KO_PAGE_UTF16LE;
    const std::uint64_t chars = wide ? src.length / 2 : src.length;
    // The length is checked before parsing, because the parser is told to read 36 characters and
    // would otherwise run past a shorter buffer.
    const bool ok = wide ? (src.length == 72 || src.length == 73) : src.length == 36;
    if (!ok) {
        *addOdbcError(ODBC_HY000, KO_MSG_GUID_LENGTH) << 36 << static_cast<long long>(chars);
        return 1;
    }
    // Parsed into a local first, so the target is untouched when the text is malformed and needs
    // no particular alignment.
    SQLGUID g;
    const int rc = wide ? BaseGUIDFromString(static_cast<const KoWChar*>(src.data), 36, &g)
                        : BaseGUIDFromString(static_cast<const unsigned char*>(src.data), 36, &g);
    if (rc != 0)
        return 1;
    std::memcpy(data, &g, 16);
    resultLength = 16;
    return 0;
}

} // namespace

// Tells for which pages a column size is compared with characters and not with bytes. It is also
// the precondition of koCharacterPrefix(), which treats any page other than UTF-8 as UTF-16.
bool koCountsCharacters(std::int64_t codePage)
{
    return codePage == KO_PAGE_UTF8 || codePage == KO_PAGE_UTF16BE || codePage == KO_PAGE_UTF16LE;
}

// Returns how many bytes the first max characters of the text take, and stores the number of
// characters found. The scan stops at the start of the character after the last one allowed, so a
// multi-byte sequence or surrogate pair is never split. For the 1-, 2- and 3-byte characters of a
// 6-byte UTF-8 text, max 2 gives 3.
std::uint64_t koCharacterPrefix(const unsigned char* text, std::uint64_t bytes, std::int64_t codePage,
                                std::uint64_t max, std::uint64_t* characters)
{
    std::uint64_t count = 0;
    std::uint64_t at = 0;
    if (codePage == KO_PAGE_UTF8) {
        // A character starts at every byte that does not continue one.
        for (; at < bytes; ++at) {
            if ((text[at] & 0xC0) == 0x80)
                continue;
            if (count == max)
                break;
            ++count;
        }
    } else {
        // Every unit but the low half of a surrogate pair starts one.
        const std::uint64_t high = codePage == KO_PAGE_UTF16BE ? 0 : 1;
        for (; at + 1 < bytes; at += 2) {
            if ((text[at + high] & 0xFC) == 0xDC)
                continue;
            if (count == max)
                break;
            ++count;
        }
        if (at + 1 == bytes && count < max)
            at = bytes;  // half a unit at the end stays with what it follows
    }
    *characters = count;
    return at;
}

// Entry point of the conversion: 0 on success, 1 after a failure, in which case resultLength is
// not written. With a null resultLength a text target is zero-terminated instead, and the capacity
// must then include the terminator.
int convertCToInternal(KoConvertContext* ctx, int cType, const KoColumnDesc& col, const void* value,
                       std::int64_t length, int targetType, std::int64_t targetCodePage, void* target,
                       std::int64_t* resultLength, std::int64_t capacity, std::int64_t parameter,
                       const KoAppPrecision* apd)
{
    const bool text = targetType == KO_IT_CHAR;
    // The terminator is as wide as a unit of the target page, two bytes for UTF-16 and one
    // otherwise. It is taken off the capacity in advance, so that text which fills the remaining
    // room still leaves space for it.
    const std::int64_t terminator = text && resultLength == nullptr ? (koIsUtf16Page(targetCodePage) ? 2 : 1) : 0;
    // On the stack: every parameter value of every row comes here, and a
    // converter of about a kilobyte is too large for the allocator's fast
    // path.
    FromC c(ctx, col, targetType, targetCodePage, target, capacity - terminator < 0 ? 0 : capacity - terminator);
    const int rc = c.run(cType, value, length, parameter, apd);
    const std::int64_t len = c.resultLength;
    if (rc != 0)
        return 1;
    if (resultLength != nullptr)
        *resultLength = len;
    else if (terminator > 0)
        std::memset(static_cast<unsigned char*>(target) + len, 0, static_cast<size_t>(terminator));
    return 0;
}
