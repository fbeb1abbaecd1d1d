/*
 * Answers questions about ODBC types and handles a few values whose layout depends on them. SQL
 * and C type codes are sorted into classes and sets of code ranges, from which the validity checks
 * decide whether a column or parameter may be converted; they return 0 for an accepted pair and 1
 * after posting 07006. Other functions map SQL types to internal, C and interval types or give the
 * size of a C type. The rest counts characters through the ICU converter of the conversion context
 * and turns GUIDs into text and back.
 */
#include "odbc/convert/valtypes.h"

#include <cstring>

#include <sqlucode.h>
#include <unicode/ucnv.h>

#include "core/charconv.h"
#include "core/hexify.h"
#include "odbc/convert/convctx.h"
#include "odbc/convert/convmsgno.h"
#include "odbc/diag/baseerr.h"

namespace {

// ---- SQL-type classes ----

enum SqlClass { CLASS_NONE, CLASS_CHAR, CLASS_BINARY, CLASS_GUID };

// The enumerators rise from CLASS_NONE at 0 to CLASS_GUID at 3, and classTable compares them as
// numbers, so their order matters.
constexpr SqlClass sqlClassOf(int t)
{
    switch (t) {
    case KO_SQL_LONGVARGRAPHIC: case KO_SQL_VARGRAPHIC: case KO_SQL_GRAPHIC:
    case SQL_WLONGVARCHAR: case SQL_WVARCHAR: case SQL_WCHAR:
    case SQL_LONGVARCHAR: case SQL_CHAR: case SQL_VARCHAR:
        return CLASS_CHAR;
    case SQL_LONGVARBINARY: case SQL_VARBINARY: case SQL_BINARY:
        return CLASS_BINARY;
    case SQL_GUID:
        return CLASS_GUID;
    default:
        return CLASS_NONE;
    }
}

// Slot i stands for the SQL type i + KO_SQLCLASS_FIRST, so a reader must subtract that base and
// stay within KO_SQLCLASS_SIZE. The classes add up: with widest CLASS_BINARY both character and
// binary types are marked 1, GUID stays 0.
constexpr std::array<std::int32_t, KO_SQLCLASS_SIZE> classTable(int widest)
{
    std::array<std::int32_t, KO_SQLCLASS_SIZE> t{};
    for (int i = 0; i < KO_SQLCLASS_SIZE; ++i) {
        const SqlClass c = sqlClassOf(i + KO_SQLCLASS_FIRST);
        t[static_cast<size_t>(i)] = c != CLASS_NONE && static_cast<int>(c) <= widest ? 1 : 0;
    }
    return t;
}

// ---- conversion validity ----

// Type sets as inclusive ranges of codes.
struct Range {
    // Both ends belong to the range and from must not exceed to, so negative codes are written
    // lowest first, as in {-18, -15}.
    short from, to;
};

// Only points to its ranges; the arrays must outlive it, which those made by KO_SET do.
struct TypeSet {
    const Range* ranges;
    int count;
    bool contains(int code) const
    {
        for (int i = 0; i < count; ++i)
            if (code >= ranges[i].from && code <= ranges[i].to)
                return true;
        return false;
    }
};

// Defines the range array and the set over it together, so the count follows the list when a range
// is added or removed.
#define KO_SET(name, ...)                               \
    const Range name##Ranges[] = {__VA_ARGS__};         \
    const TypeSet name = {name##Ranges, sizeof(name##Ranges) / sizeof(Range)}

// C types every exact-numeric and single-field interval accepts.
KO_SET(kNumericC, {2, 2}, {4, 5}, {7, 8}, {-18, -15}, {-28, -25}, {-7, -6});
// The numeric C types plus 101 to 106, the intervals of a single field, from year to second.
KO_SET(kExactC, {2, 2}, {4, 5}, {7, 8}, {-18, -15}, {-28, -25}, {-7, -6}, {101, 106});
// Leaves out 7, 8 and -7, the float, double and bit C types, but keeps 2, the numeric structure.
KO_SET(kIntegralC, {2, 2}, {4, 5}, {-18, -15}, {-28, -25}, {-6, -6});
// Year and month intervals convert among 101, 102 and 107 only; the day-time set below holds the
// other interval codes, and the two share none.
KO_SET(kYearMonthSingleC, {2, 2}, {4, 5}, {-18, -15}, {-28, -25}, {-6, -6}, {101, 102}, {107, 107});
KO_SET(kDayTimeSingleC, {2, 2}, {4, 5}, {-18, -15}, {-28, -25}, {-6, -6}, {103, 106}, {108, 113});
KO_SET(kYearMonth, {101, 102}, {107, 107});
KO_SET(kDayTime, {103, 106}, {108, 113});
// Two ranges are needed because 92, the time type, lies between date and timestamp.
KO_SET(kDateOrStamp, {91, 91}, {93, 93});
KO_SET(kTimeOrStamp, {92, 93});
KO_SET(kDateTime, {91, 93});
KO_SET(kGuid, {-11, -11});
// The range ends before it starts, so contains is false for every code.
KO_SET(kNone, {0, -1});
// 2 to 8 are the types from numeric to double; -7 to -5 are bit, tinyint and bigint.
KO_SET(kNumericSql, {2, 8}, {-7, -5}, {101, 106});
KO_SET(kApproxSql, {2, 8}, {-7, -5});
KO_SET(kYearMonthSql, {2, 5}, {-6, -5}, {101, 102}, {107, 107});
KO_SET(kDayTimeSql, {2, 5}, {-6, -5}, {103, 106}, {108, 113});

// Used for both directions, so a type added here skips the set lookup for columns and parameters
// alike.
bool alwaysValid(int cType)
{
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY || cType == SQL_C_DEFAULT;
}

// C types a result column of the SQL type may be returned as, beyond the
// ones every column accepts; null for "every C type".
const TypeSet* sqlToCSet(int sqlType)
{
    // Null means no restriction, not an empty set; the caller has to test for it before calling
    // contains.
    if (sqlClassOf(sqlType) == CLASS_CHAR || sqlType == KO_SQL_VARIANT)
        return nullptr;
    switch (sqlType) {
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: case SQL_TINYINT:
        return &kExactC;
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_BIT:
        return &kNumericC;
    case SQL_TYPE_DATE: return &kDateOrStamp;
    case SQL_TYPE_TIME: return &kTimeOrStamp;
    case SQL_TYPE_TIMESTAMP: return &kDateTime;
    case SQL_INTERVAL_YEAR: case SQL_INTERVAL_MONTH: return &kYearMonthSingleC;
    case SQL_INTERVAL_DAY: case SQL_INTERVAL_HOUR: case SQL_INTERVAL_MINUTE: case SQL_INTERVAL_SECOND:
        return &kDayTimeSingleC;
    case SQL_INTERVAL_YEAR_TO_MONTH: return &kYearMonth;
    case SQL_INTERVAL_DAY_TO_HOUR: case SQL_INTERVAL_DAY_TO_MINUTE: case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE: case SQL_INTERVAL_HOUR_TO_SECOND: case SQL_INTERVAL_MINUTE_TO_SECOND:
        return &kDayTime;
    case SQL_GUID: return &kGuid;
    // Binary columns end here, which leaves them the C types that alwaysValid accepts.
    default: return &kNone;
    }
}

// SQL types a parameter of the C type may be sent as, beyond the character ones.
const TypeSet& cToSqlSet(int cType)
{
    // Tested before the switch, so all integer C types and the numeric structure share one set and
    // the cases below cover only what is left.
    if (kIntegralC.contains(cType))
        return kNumericSql;
    switch (cType) {
    case SQL_C_FLOAT: case SQL_C_DOUBLE: case SQL_C_BIT: return kApproxSql;
    case SQL_C_TYPE_DATE: return kDateOrStamp;
    case SQL_C_TYPE_TIME: return kTimeOrStamp;
    case SQL_C_TYPE_TIMESTAMP: return kDateTime;
    case SQL_C_INTERVAL_YEAR: case SQL_C_INTERVAL_MONTH: return kYearMonthSql;
    case SQL_C_INTERVAL_DAY: case SQL_C_INTERVAL_HOUR: case SQL_C_INTERVAL_MINUTE: case SQL_C_INTERVAL_SECOND:
        return kDayTimeSql;
    case SQL_C_INTERVAL_YEAR_TO_MONTH: return kYearMonth;
    case SQL_C_INTERVAL_DAY_TO_HOUR: case SQL_C_INTERVAL_DAY_TO_MINUTE: case SQL_C_INTERVAL_DAY_TO_SECOND:
    case SQL_C_INTERVAL_HOUR_TO_MINUTE: case SQL_C_INTERVAL_HOUR_TO_SECOND:
    case SQL_C_INTERVAL_MINUTE_TO_SECOND:
        return kDayTime;
    case SQL_C_GUID: return kGuid;
    default: return kNone;
    }
}

const unsigned short kCountChunk = 1536;

} // namespace

// Each table contains the one before it: characters, then binary types as well, then GUID as well.
const std::array<std::int32_t, KO_SQLCLASS_SIZE> NXVOR_SqlCharacter = classTable(CLASS_CHAR);
const std::array<std::int32_t, KO_SQLCLASS_SIZE> NXVOR_SqlCharacterOrBinary = classTable(CLASS_BINARY);
const std::array<std::int32_t, KO_SQLCLASS_SIZE> NXVOR_SqlCharacterOrBinaryOrGUID = classTable(CLASS_GUID);

// The unsigned flag matters only for the four integer sizes and is ignored elsewhere. SQL_FLOAT is
// double precision in ODBC, hence the same result as SQL_DOUBLE. Intervals and unknown codes come
// out as KO_IT_CHAR.
InternalType getInternalType(int sqlType, int unsignedFlag)
{
    const bool u = unsignedFlag != 0;
    switch (sqlType) {
    case SQL_NUMERIC: case SQL_DECIMAL: return KO_IT_DECIMAL;
    case SQL_INTEGER: return u ? KO_IT_UINTEGER : KO_IT_INTEGER;
    case SQL_SMALLINT: return u ? KO_IT_USMALLINT : KO_IT_SMALLINT;
    case SQL_TINYINT: return u ? KO_IT_UTINYINT : KO_IT_TINYINT;
    case SQL_BIGINT: return u ? KO_IT_UBIGINT : KO_IT_BIGINT;
    case SQL_FLOAT: case SQL_DOUBLE: return KO_IT_DOUBLE;
    case SQL_REAL: return KO_IT_REAL;
    case SQL_TYPE_DATE: return KO_IT_DATE;
    case SQL_TYPE_TIME: return KO_IT_TIME;
    case SQL_TYPE_TIMESTAMP: return KO_IT_TIMESTAMP;
    case SQL_GUID: return KO_IT_GUID;
    case SQL_BIT: return KO_IT_BIT;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return KO_IT_BINARY;
    default: return KO_IT_CHAR;
    }
}

SQLSMALLINT BaseMapSqlTypeToCType(int sqlType, int ansiApplication)
{
    switch (sqlType) {
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_REAL: case SQL_TYPE_DATE: case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: case SQL_GUID: case SQL_BIT: case SQL_TINYINT:
        // ODBC gives these C types the same code as the SQL type, so the value passes through.
        // SQL_BIGINT has no such twin and is mapped to SQL_C_SBIGINT below.
        return static_cast<SQLSMALLINT>(sqlType);
    case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        return ansiApplication ? SQL_C_CHAR : SQL_C_WCHAR;
    default:
        // Interval codes are also equal on both sides. What remains, including SQL_NUMERIC and
        // SQL_DECIMAL, is returned as character data.
        if (mapSqlTypeToIntervalType(sqlType) != 0)
            return static_cast<SQLSMALLINT>(sqlType);
        return SQL_C_CHAR;
    }
}

int BaseIsSqlToCValid(std::int64_t column, int sqlType, int cType, int /*flags*/)
{
    // SQL_ARD_TYPE says that the type is to be taken from the application's row descriptor, so
    // there is no concrete C type to check yet.
    if (alwaysValid(cType) || cType == SQL_ARD_TYPE)
        return 0;
    const TypeSet* set = sqlToCSet(sqlType);
    if (set == nullptr || set->contains(cType))
        return 0;
    *addOdbcError(ODBC_07006, KO_MSG_COLUMN_TYPE_PAIR) << static_cast<long long>(column) << sqlType << cType;
    return 1;
}

int BaseIsCToSqlValid(std::int64_t parameter, int cType, int sqlType)
{
    // A character or variant target takes every C type. The error below lists the C type before
    // the SQL type, the reverse of the column check.
    if (isSqlCharacter(sqlType) || sqlType == KO_SQL_VARIANT || alwaysValid(cType))
        return 0;
    if (cToSqlSet(cType).contains(sqlType))
        return 0;
    *addOdbcError(ODBC_07006, KO_MSG_PARAMETER_TYPE_PAIR) << static_cast<long long>(parameter) << cType << sqlType;
    return 1;
}

bool isKnownSqlType(int t)
{
    // The first two spans are 1 to 12 and -11 to -1, and every code inside them counts as known.
    // The product's own types are listed one by one.
    return (t >= SQL_CHAR && t <= SQL_VARCHAR) || (t >= SQL_GUID && t <= SQL_LONGVARCHAR) ||
           (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP) || mapSqlTypeToIntervalType(t) != 0 ||
           t == KO_SQL_GRAPHIC || t == KO_SQL_VARGRAPHIC || t == KO_SQL_LONGVARGRAPHIC || t == KO_SQL_VARIANT;
}

int mapSqlTypeToIntervalType(int sqlType)
{
    // Codes 101 to 113 become 1 to 13. 0 is free to mean that the type is no interval, and callers
    // here test for it.
    return sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND ? sqlType - 100 : 0;
}

int mapCTypeToIntervalType(int cType)
{
    return cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND ? cType - 100 : 0;
}

int getCountOfChars(KoConvertContext* ctx, const unsigned char* text, std::uint64_t byteLength,
                    std::int64_t codePage, std::uint64_t* count)
{
    *count = 0;
    UConverter* conv = nullptr;
    // Only the magnitude of the code page selects the converter, so a page and its negative count
    // alike.
    if (ctx->getCharacterConverter()->getHandle(codePage < 0 ? -codePage : codePage, &conv) != 0)
        return 1;
    UChar chunk[kCountChunk];
    const char* src = reinterpret_cast<const char*>(text);
    const char* const end = src + byteLength;
    std::uint64_t n = 0;
    // Kept across chunks, because a surrogate pair may have its halves in two successive chunks.
    bool afterHigh = false;
    while (src < end) {
        // ICU functions return at once when handed a failure code, so the overflow of one round
        // must be cleared before the next.
        UErrorCode err = U_ZERO_ERROR;
        UChar* out = chunk;
        ucnv_toUnicode(conv, &out, chunk + kCountChunk, &src, end, nullptr, 0, &err);
        // A full chunk is expected with longer text: src has moved on and the loop continues from
        // there. Other failures end the count and leave the result at 0.
        if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) {
            checkICUreturn(err);
            KoErrorKeeper::appendTextToLastError(
                reinterpret_cast<const unsigned char*>(" Unable to count the number of characters."));
            // The converter belongs to the context and is used again, so its state is cleared on
            // failure too.
            ucnv_resetToUnicode(conv);
            return 1;
        }
        for (const UChar* p = chunk; p < out; ++p) {
            // A low surrogate right after a high one completes a character already counted. The
            // letter A followed by one pair is three units but counts as 2; an unpaired half
            // counts as one.
            const bool low = *p >= 0xDC00 && *p <= 0xDFFF;
            if (!(low && afterHigh))
                ++n;
            afterHigh = *p >= 0xD800 && *p <= 0xDBFF;
        }
    }
    // Bytes of an incomplete last character stay in the converter: drop them
    // so the cached converter starts clean next time.
    ucnv_resetToUnicode(conv);
    *count = n;
    return 0;
}

// ---- GUID text ----

namespace {

const unsigned char kHexDigits[] = "0123456789ABCDEF";

// The 32 digits of a GUID in text order.
void guidDigits(const SQLGUID* g, unsigned char out[32])
{
    unsigned char bytes[16];
    // The first three fields are integers in host order, so shifts put their high byte first:
    // Data1 0x0A1B2C3D starts the text as 0A1B2C3D. Data4 is a byte array already in text order
    // and is copied.
    const std::uint32_t d1 = g->Data1;
    bytes[0] = static_cast<unsigned char>(d1 >> 24);
    bytes[1] = static_cast<unsigned char>(d1 >> 16);
    bytes[2] = static_cast<unsigned char>(d1 >> 8);
    bytes[3] = static_cast<unsigned char>(d1);
    bytes[4] = static_cast<unsigned char>(g->Data2 >> 8);
    bytes[5] = static_cast<unsigned char>(g->Data2);
    bytes[6] = static_cast<unsigned char>(g->Data3 >> 8);
    bytes[7] = static_cast<unsigned char>(g->Data3);
    std::memcpy(bytes + 8, g->Data4, 8);
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
}

// Gives the usual grouping of 8, 4, 4, 4 and 12 digits.
bool isGuidHyphen(int pos) { return pos == 8 || pos == 13 || pos == 18 || pos == 23; }

template <typename Char>
void writeGuid(const SQLGUID* g, Char* text)
{
    // Writes 32 digits, 4 hyphens and a terminator, so text must hold 37 characters of type Char.
    unsigned char digits[32];
    guidDigits(g, digits);
    int d = 0;
    for (int pos = 0; pos < 36; ++pos)
        text[pos] = isGuidHyphen(pos) ? Char('-') : Char(digits[d++]);
    text[36] = 0;
}

void guidFromBytes(const unsigned char b[16], SQLGUID* g)
{
    // Reverses the byte order used by guidDigits; the two must change together.
    g->Data1 = (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
               (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
    g->Data2 = static_cast<unsigned short>((b[4] << 8) | b[5]);
    g->Data3 = static_cast<unsigned short>((b[6] << 8) | b[7]);
    std::memcpy(g->Data4, b + 8, 8);
}

template <typename Char, typename Decode>
int readGuid(const Char* text, std::uint64_t length, SQLGUID* guid, Decode decode)
{
    if (guid == nullptr)
        return 1;
    // Text beyond 36 characters is ignored, so a longer buffer may be passed, but braces around
    // the GUID would shift every digit.
    if (text == nullptr || length < 36) {
        addOdbcError(ODBC_22018);
        return 1;
    }
    Char digits[32];
    int d = 0;
    for (int pos = 0; pos < 36; ++pos)
        if (!isGuidHyphen(pos))
            digits[d++] = text[pos];
    unsigned char bytes[16];
    // Decoding goes into a local array, so a failure leaves the caller's GUID unchanged.
    if (decode(bytes, digits, 32) != 0)
        return 1;
    guidFromBytes(bytes, guid);
    return 0;
}

} // namespace

int BaseStringFromGUID(const SQLGUID* guid, unsigned char* text)
{
    if (text == nullptr || guid == nullptr) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    writeGuid(guid, text);
    return 0;
}

int BaseStringFromGUID(const SQLGUID* guid, KoWChar* text)
{
    if (text == nullptr || guid == nullptr) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    writeGuid(guid, text);
    return 0;
}

int BaseGUIDFromString(const unsigned char* text, std::uint64_t length, SQLGUID* guid)
{
    // The lambda picks the decoder for the character width; the rest of the parsing is shared with
    // the UTF-16 overload.
    return readGuid(text, length, guid, [](unsigned char* out, const unsigned char* hex, KoSize n) {
        return dehexify(out, hex, n);
    });
}

int BaseGUIDFromString(const KoWChar* text, std::uint64_t length, SQLGUID* guid)
{
    return readGuid(text, length, guid, [](unsigned char* out, const KoWChar* hex, KoSize n) {
        return wideDehexify(out, hex, n);
    });
}

SQLLEN koTerminatedLength(SQLSMALLINT cType, const void* data, std::int64_t widePage)
{
    // The result is in bytes for both widths: two UTF-16 units give 4. Wide data under a page that
    // is not UTF-16 is measured up to its first zero byte. There is no upper bound, so data must
    // be terminated and not null.
    if (cType == SQL_C_WCHAR && koIsUtf16Page(widePage)) {
        const auto* w = static_cast<const SQLWCHAR*>(data);
        SQLLEN n = 0;
        while (w[n] != 0)
            ++n;
        return n * static_cast<SQLLEN>(sizeof(SQLWCHAR));
    }
    return static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
}

SQLLEN koFixedCTypeSize(SQLSMALLINT cType)
{
    switch (cType) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return sizeof(SQLSMALLINT);
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
        return sizeof(SQLINTEGER);
    case SQL_C_FLOAT:
        return sizeof(SQLREAL);
    case SQL_C_DOUBLE:
        return sizeof(SQLDOUBLE);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return sizeof(SQLBIGINT);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
        return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
        return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_NUMERIC:
        return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_GUID:
        return sizeof(SQLGUID);
    default:
        // All interval C types share one structure, whichever fields they use. The 0 below marks
        // types without a fixed size, such as character and binary, and must not be taken as a
        // length.
        if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
            return sizeof(SQL_INTERVAL_STRUCT);
        return 0;
    }
}
