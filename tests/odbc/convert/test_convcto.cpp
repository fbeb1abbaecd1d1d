// Conversion of internal values into C types: every allowed (SQL type, C
// type) pair on representative values, the boundaries and diagnostics of
// each target, and SQLGetData pieces.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conv_support.h"
#include "odbc/convert/convcto.h"
#include "odbc/convert/dtconv.h"
#include "odbc/convert/numconv.h"
#include "odbc/convert/numtext.h"
#include "odbc/convert/valtypes.h"

namespace {

// Lets each test adjust the conversion settings directly, also between two conversions with the
// same context.
class SettingsContext : public TestContext {
public:
    const KoConvertSettings& getConvertSettings() const override { return settings; }
    KoConvertSettings settings;
};

// A fixed date far from the 2024 dates of the samples, so a result that took its date from the
// clock cannot be mistaken for one that took it from the value.
void fixedToday(SQL_DATE_STRUCT* today) { *today = SQL_DATE_STRUCT{2031, 7, 14}; }

// Bytes placed after each buffer to detect writes past its end.
const std::size_t kGuard = 16;

// The outcome of one conversion. The lengths start at -99, which is neither a byte count nor
// SQL_NULL_DATA, so a field nobody wrote can be told apart.
struct Result {
    int rc = 0;
    std::vector<int> states;
    std::vector<unsigned char> buffer;  // the buffer as the application sees it
    SQLLEN length = -99;
    SQLLEN flag = -99;
};

// The by-column entry and the huge-value entry share this signature, so one helper can drive
// either.
typedef int (*ToCEntry)(KoConvertContext*, KoGetDataState*, std::int64_t, const KoColumnDesc&, int,
                        BaseOutString*, const void*, std::uint64_t, int, const KoAppPrecision*);

// Declared ahead because convert() below calls it. The default arguments belong here only; C++
// forbids repeating them at the definition.
Result convertThrough(ToCEntry entry, KoConvertContext* ctx, KoGetDataState* state, const KoColumnDesc& col,
                      int cType, std::int64_t bufferSize, const void* value, std::uint64_t length, int type,
                      const KoAppPrecision* ard = nullptr, std::int64_t column = 1);

Result convert(KoConvertContext* ctx, KoGetDataState* state, const KoColumnDesc& col, int cType,
               std::int64_t bufferSize, const void* value, std::uint64_t length, int type,
               const KoAppPrecision* ard = nullptr, std::int64_t column = 1)
{
    return convertThrough(convertInternalToC, ctx, state, col, cType, bufferSize, value, length, type, ard, column);
}

// Runs one conversion into a buffer of exactly bufferSize bytes followed by guard bytes, then
// returns the buffer without the guard. Because the guard starts right at bufferSize, callers must
// pass the true size for fixed-size C types; a smaller one would count the correct write as an
// overrun.
Result convertThrough(ToCEntry entry, KoConvertContext* ctx, KoGetDataState* state, const KoColumnDesc& col,
                      int cType, std::int64_t bufferSize, const void* value, std::uint64_t length, int type,
                      const KoAppPrecision* ard, std::int64_t column)
{
    DiagScope diag;
    std::vector<unsigned char> buf(static_cast<std::size_t>(bufferSize) + kGuard, 0xEE);
    Result r;
    // The output object holds pointers into buf and r, so both have to stay in place until the
    // entry has returned.
    BaseOutString out(buf.data(), bufferSize, &r.length, &r.flag,
                      cType == SQL_C_WCHAR ? static_cast<koCPType>(KO_CPKIND_UTF16) : KO_CP_LOCALE);
    r.rc = entry(ctx, state, column, col, cType, &out, value, length, type, ard);
    // The diagnostic scope covers this single call, so the states never include those of an
    // earlier piece.
    r.states = diag.states();
    // A damaged guard is reported without stopping, so the caller's own checks still run and show
    // what was written.
    for (std::size_t i = static_cast<std::size_t>(bufferSize); i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xEE) << "guard byte " << i - static_cast<std::size_t>(bufferSize);
    r.buffer.assign(buf.begin(), buf.begin() + bufferSize);
    return r;
}

// Reads up to the first zero byte, so use it only where the result is terminated inside the
// buffer; the guard bytes are no longer there to stop it.
std::string cText(const Result& r) { return std::string(reinterpret_cast<const char*>(r.buffer.data())); }

// Defaults to code page 4, the Latin-1 page of these tests, so narrow text is transcoded only when
// a test asks for another page.
KoColumnDesc column(SQLSMALLINT sqlType, std::int64_t size = 10, SQLSMALLINT scale = 0, std::int64_t cp = 4)
{
    KoColumnDesc c;
    c.sqlType = sqlType;
    c.columnSize = size;
    c.octetLength = size;
    c.scale = scale;
    c.codePage = cp;
    return c;
}

// Decimal value from text, as the service's decoding would hand it over.
InternalDecimal decimal(const char* text)
{
    DiagScope diag;
    InternalDecimal d;
    // Starts from all zero bytes because callers hand the whole structure over by address and
    // size.
    std::memset(&d, 0, sizeof d);
    // The flag is raised for the parse and lowered again before returning, so callers see it
    // cleared.
    d.valid = 1;
    std::int64_t len = 0;
    KoValueRef s{KO_IT_CHAR, 4, text, std::strlen(text)};
    KoValueOut t{KO_IT_DECIMAL, 0, &d, &len, 1000, 0};
    // Text that does not parse is reported as a test failure, yet a structure is still returned.
    EXPECT_EQ(BaseConvertNum(nullptr, s, t, KO_TRUNC_SILENT, 0), 0);
    d.valid = 0;
    return d;
}

// ---- the matrix ----

const SQLGUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// Written from the fields of kGuid: the three integers in hexadecimal, then the eight trailing
// bytes in order, split after the second one.
const char kGuidText[] = "12345678-9ABC-DEF0-0123-456789ABCDEF";

// A representative value of a SQL type for a C type.
struct Sample {
    // The value as it lies in memory, or the characters without a terminator for text; the length
    // passed on is the size of this vector.
    std::vector<unsigned char> bytes;
    int type;
};

// Copies sizeof(T) bytes, so the argument's type decides the value's length. That is why callers
// write std::int16_t{1} rather than a plain 1.
template <typename T> Sample sampleOf(int type, const T& v)
{
    Sample s;
    s.type = type;
    s.bytes.resize(sizeof(T));
    std::memcpy(s.bytes.data(), &v, sizeof(T));
    return s;
}

Sample textSample(const std::string& t)
{
    Sample s;
    s.type = KO_IT_CHAR;
    s.bytes.assign(t.begin(), t.end());
    return s;
}

// Narrow types only. Callers add SQL_WVARCHAR themselves where it should behave alike, since its
// bytes need widening.
bool isCharacterSql(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
// Covers the targets readNumber can read as one plain number. SQL_C_NUMERIC is a structure and is
// tested for separately.
bool isNumericC(int c)
{
    switch (c) {
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
    case SQL_C_BIT: case SQL_C_FLOAT: case SQL_C_DOUBLE:
        return true;
    default:
        return false;
    }
}
// Serves as the buffer size and, for fixed types, as the length the conversion must report.
std::int64_t cSize(int c)
{
    switch (c) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT: return 1;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE: return 8;
    // One byte each for precision, scale and sign plus 16 for the magnitude, 19 in all.
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TYPE_TIMESTAMP: return 16;
    case SQL_C_GUID: return 16;
    default:
        if (c >= SQL_C_INTERVAL_YEAR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
            return sizeof(SQL_INTERVAL_STRUCT);
        // For character and binary targets. The longest text is a GUID, 36 characters, which as
        // UTF-16 with its terminator takes 74 bytes.
        return 80;
    }
}

// Returns the number as a double, which is exact for integers up to 2 to the 53rd, so expected
// values have to stay within that.
double readNumber(const Result& r, int c)
{
    const unsigned char* b = r.buffer.data();
    // The argument only selects the type and is overwritten. Copying the bytes avoids reading a
    // number from an address that may not be aligned for it.
    auto get = [&](auto v) {
        std::memcpy(&v, b, sizeof v);
        return static_cast<double>(v);
    };
    switch (c) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: return get(std::int8_t{});
    case SQL_C_UTINYINT: case SQL_C_BIT: return get(std::uint8_t{});
    case SQL_C_SHORT: case SQL_C_SSHORT: return get(std::int16_t{});
    case SQL_C_USHORT: return get(std::uint16_t{});
    case SQL_C_LONG: case SQL_C_SLONG: return get(std::int32_t{});
    case SQL_C_ULONG: return get(std::uint32_t{});
    case SQL_C_SBIGINT: return get(std::int64_t{});
    case SQL_C_UBIGINT: return get(std::uint64_t{});
    case SQL_C_FLOAT: return get(float{});
    default: return get(double{});
    }
}

// Picks a value that converts to the given C type without any loss. For text the content follows
// the target; for the other SQL types it follows the column, and all numeric ones hold 1, which
// fits even SQL_C_BIT.
Sample representative(int sqlType, int cType)
{
    if (isCharacterSql(sqlType) || sqlType == SQL_WVARCHAR) {
        std::string t = "hello";
        if (isNumericC(cType) || cType == SQL_C_NUMERIC)
            t = "1";
        else if (cType == SQL_C_TYPE_DATE)
            t = "2024-01-02";
        else if (cType == SQL_C_TYPE_TIME)
            t = "10:11:12";
        else if (cType == SQL_C_TYPE_TIMESTAMP)
            t = "2024-01-02 10:11:12";
        else if (cType == SQL_C_GUID)
            t = kGuidText;
        else if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
            t = "'1'";
        return textSample(t);
    }
    switch (sqlType) {
    case SQL_DECIMAL: return sampleOf(KO_IT_DECIMAL, decimal("1"));
    case SQL_INTEGER: return sampleOf(KO_IT_INTEGER, std::int32_t{1});
    case SQL_SMALLINT: return sampleOf(KO_IT_SMALLINT, std::int16_t{1});
    case SQL_TINYINT: return sampleOf(KO_IT_TINYINT, std::int8_t{1});
    case SQL_BIGINT: return sampleOf(KO_IT_BIGINT, std::int64_t{1});
    case SQL_BIT: return sampleOf(KO_IT_BIT, std::uint8_t{1});
    case SQL_REAL: return sampleOf(KO_IT_REAL, 1.0f);
    case SQL_DOUBLE: return sampleOf(KO_IT_DOUBLE, 1.0);
    case SQL_TYPE_DATE: return sampleOf(KO_IT_DATE, SQL_DATE_STRUCT{2024, 1, 2});
    case SQL_TYPE_TIME: return sampleOf(KO_IT_TIME, SQL_TIME_STRUCT{10, 11, 12});
    case SQL_TYPE_TIMESTAMP: return sampleOf(KO_IT_TIMESTAMP, SQL_TIMESTAMP_STRUCT{2024, 1, 2, 10, 11, 12, 0});
    case SQL_GUID: return sampleOf(KO_IT_GUID, kGuid);
    default: {
        Sample s;
        s.type = KO_IT_BINARY;
        // Two different bytes, so swapped order would show in the hexadecimal text AB01.
        s.bytes = {0xAB, 0x01};
        return s;
    }
    }
}

// The text every SQL type's sample reads as.
std::string expectedText(int sqlType, const Sample& s)
{
    // A text sample was already chosen to suit its target and has to come back unchanged.
    if (s.type == KO_IT_CHAR)
        return std::string(s.bytes.begin(), s.bytes.end());
    switch (sqlType) {
    case SQL_TYPE_DATE: return "2024-01-02";
    case SQL_TYPE_TIME: return "10:11:12";
    case SQL_TYPE_TIMESTAMP: return "2024-01-02 10:11:12";
    case SQL_GUID: return kGuidText;
    case SQL_VARBINARY: return "AB01";
    // The numeric types all hold 1, and the matrix uses scale 0, so a decimal gains no fraction
    // digits.
    default: return "1";
    }
}

struct Pair {
    int sqlType;
    int cType;
};

// Combines 16 SQL types with 23 C types, 368 combinations, and keeps those the validity table
// accepts. A pair dropped from the table therefore disappears from the matrix without a failure
// here.
std::vector<Pair> allowedPairs()
{
    const int sqlTypes[] = {SQL_CHAR,    SQL_VARCHAR, SQL_WVARCHAR, SQL_DECIMAL,      SQL_INTEGER,
                            SQL_SMALLINT, SQL_TINYINT, SQL_BIGINT,  SQL_BIT,          SQL_REAL,
                            SQL_DOUBLE,  SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_VARBINARY,
                            SQL_GUID};
    const int cTypes[] = {SQL_C_CHAR,   SQL_C_WCHAR,     SQL_C_SHORT,    SQL_C_SSHORT,    SQL_C_USHORT,
                          SQL_C_LONG,   SQL_C_SLONG,     SQL_C_ULONG,    SQL_C_TINYINT,   SQL_C_STINYINT,
                          SQL_C_UTINYINT, SQL_C_SBIGINT, SQL_C_UBIGINT,  SQL_C_BIT,       SQL_C_FLOAT,
                          SQL_C_DOUBLE, SQL_C_NUMERIC,   SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP,
                          SQL_C_GUID,   SQL_C_BINARY,    SQL_C_INTERVAL_DAY};
    std::vector<Pair> out;
    // The list is built while gtest registers parameters, outside any test body, so it needs a
    // scope of its own for what refused pairs post.
    DiagScope diag;
    for (int s : sqlTypes)
        for (int c : cTypes)
            if (BaseIsSqlToCValid(1, s, c, 0) == 0)
                out.push_back({s, c});
    return out;
}

class PairMatrix : public ::testing::TestWithParam<Pair> {};

// Converts one sample for each allowed pair and checks the result by the kind of target. The text
// branches rely on expectedText, the others on the fixed content of the samples.
TEST_P(PairMatrix, RepresentativeValue)
{
    const Pair p = GetParam();
    SettingsContext ctx;
    // Has to be set before the conversion, because a time converted to a timestamp takes its date
    // from this clock.
    setKoConvertClock(fixedToday);
    KoGetDataState state;
    const Sample s = representative(p.sqlType, p.cType);
    KoColumnDesc col = column(static_cast<SQLSMALLINT>(p.sqlType), 10, 0, p.sqlType == SQL_WVARCHAR ? 1014 : 4);
    std::vector<unsigned char> bytes = s.bytes;
    if (p.sqlType == SQL_WVARCHAR) {
        // Widens each ASCII character to two bytes, low byte first, and the sample's own bytes
        // remain as the plain text to compare with.
        bytes.clear();
        for (unsigned char ch : s.bytes) {
            bytes.push_back(ch);
            bytes.push_back(0);
        }
    }
    // For text and binary columns the octet length is the number of bytes passed, after widening;
    // other types keep the 10 from column().
    if (isCharacterSql(p.sqlType) || p.sqlType == SQL_WVARCHAR || p.sqlType == SQL_VARBINARY)
        col.octetLength = static_cast<std::int64_t>(bytes.size());
    const std::int64_t size = cSize(p.cType);
    Result r = convert(&ctx, &state, col, p.cType, size, bytes.data(), bytes.size(), s.type);
    // Reset before the ASSERT below, which leaves the test on failure and would otherwise leave
    // the fixed date installed for later tests.
    setKoConvertClock(nullptr);
    ASSERT_EQ(r.rc, 0) << "states " << (r.states.empty() ? 0 : r.states[0]);
    const std::string text = expectedText(p.sqlType, s);

    if (isNumericC(p.cType)) {
        EXPECT_EQ(r.length, cSize(p.cType));
        EXPECT_EQ(readNumber(r, p.cType), 1.0);
        EXPECT_TRUE(r.states.empty());
    } else if (p.cType == SQL_C_CHAR) {
        EXPECT_EQ(cText(r), text);
        EXPECT_EQ(r.length, static_cast<SQLLEN>(text.size()));
    } else if (p.cType == SQL_C_WCHAR) {
        std::string narrow;
        // Takes the low byte of each two-byte unit and stops at the terminator, which is enough
        // because the samples are ASCII.
        for (std::size_t i = 0; i + 1 < r.buffer.size() && r.buffer[i] != 0; i += 2)
            narrow.push_back(static_cast<char>(r.buffer[i]));
        EXPECT_EQ(narrow, text);
        // The length counts bytes, two per character, and leaves out the terminator.
        EXPECT_EQ(r.length, static_cast<SQLLEN>(2 * text.size()));
    } else if (p.cType == SQL_C_NUMERIC) {
        SQL_NUMERIC_STRUCT n;
        std::memcpy(&n, r.buffer.data(), sizeof n);
        // The precision comes from the value, one digit, and not from the column's 10. Sign 1
        // means positive, and the magnitude starts with its lowest byte.
        EXPECT_EQ(n.precision, 1);
        EXPECT_EQ(n.scale, 0);
        EXPECT_EQ(n.sign, 1);
        EXPECT_EQ(n.val[0], 1);
        EXPECT_EQ(r.length, 19);
    } else if (p.cType == SQL_C_TYPE_DATE || p.cType == SQL_C_TYPE_TIMESTAMP || p.cType == SQL_C_TYPE_TIME) {
        SQL_TIMESTAMP_STRUCT ts{};
        // A time structure holds the same three fields as hour, minute and second of a timestamp,
        // so it is copied to that place. A date fills the first 6 bytes and leaves the time at
        // zero.
        std::memcpy(p.cType == SQL_C_TYPE_TIME ? static_cast<void*>(&ts.hour) : &ts, r.buffer.data(),
                    static_cast<std::size_t>(size));
        // False only for a time column read as a timestamp, where the date has to be the one from
        // fixedToday.
        const bool hasDate = p.sqlType != SQL_TYPE_TIME || p.cType != SQL_C_TYPE_TIMESTAMP;
        if (p.cType != SQL_C_TYPE_TIME) {
            EXPECT_EQ(ts.year, hasDate ? 2024 : 2031);
            EXPECT_EQ(ts.month, hasDate ? 1 : 7);
            EXPECT_EQ(ts.day, hasDate ? 2 : 14);
        }
        // The time of day is checked only if both the source and the target have one.
        if (p.cType != SQL_C_TYPE_DATE && p.sqlType != SQL_TYPE_DATE) {
            EXPECT_EQ(ts.hour, 10);
            EXPECT_EQ(ts.second, 12);
        }
        EXPECT_EQ(r.length, size);
    } else if (p.cType == SQL_C_GUID) {
        EXPECT_EQ(std::memcmp(r.buffer.data(), &kGuid, 16), 0);
        EXPECT_EQ(r.length, 16);
    } else if (p.cType == SQL_C_BINARY) {
        // These go out as the bytes they arrived in, so the widened form of SQL_WVARCHAR counts
        // here and not the plain text.
        if (s.type == KO_IT_CHAR || s.type == KO_IT_BINARY || s.type == KO_IT_GUID) {
            EXPECT_EQ(r.length, static_cast<SQLLEN>(bytes.size()));
            EXPECT_EQ(std::memcmp(r.buffer.data(), bytes.data(), bytes.size()), 0);
        } else if (p.sqlType == SQL_DECIMAL) {
            EXPECT_EQ(r.length, 6);  // packed decimal of precision 10
            // Ten digits and a sign make 11 half-bytes, rounded up to 6 bytes. The last byte holds
            // the final digit 1 and the plus sign C.
            EXPECT_EQ(r.buffer[5], 0x1C);
        } else {
            // The remaining types keep their memory form, so the reported length has to equal the
            // sample's size as well.
            EXPECT_EQ(std::vector<unsigned char>(r.buffer.begin(), r.buffer.begin() + r.length), s.bytes);
        }
    } else {
        // SQL_C_INTERVAL_DAY is the only interval target in the list; the quoted text '1' and the
        // number 1 both have to become one day.
        SQL_INTERVAL_STRUCT iv;
        std::memcpy(&iv, r.buffer.data(), sizeof iv);
        EXPECT_EQ(iv.intval.day_second.day, 1u);
        EXPECT_EQ(r.length, static_cast<SQLLEN>(sizeof iv));
    }
}

// Many type codes are negative and gtest allows only letters, digits and underscores in names.
// Adding 200 makes them positive: SQL_WVARCHAR, -9, becomes 191.
std::string pairName(const ::testing::TestParamInfo<Pair>& info)
{
    return "sql" + std::to_string(info.param.sqlType + 200) + "_c" + std::to_string(info.param.cType + 200);
}

INSTANTIATE_TEST_SUITE_P(Allowed, PairMatrix, ::testing::ValuesIn(allowedPairs()), pairName);

// ---- boundaries of the numeric targets ----

struct Bound {
    // Passed as an 8-byte signed value in every case, also when the column is flagged unsigned.
    long long value;
    int cType;
    int unsignedCol;
    // Empty if the value fits; 34 is what these tests expect for a value outside the target's
    // range.
    std::vector<int> states;
};

class NumericBounds : public ::testing::TestWithParam<Bound> {};

// Converts one BIGINT value to a narrower type and compares both the diagnostics and, on success,
// the number read back.
TEST_P(NumericBounds, RangeOfTheCType)
{
    const Bound& b = GetParam();
    SettingsContext ctx;
    KoGetDataState state;
    KoColumnDesc col = column(SQL_BIGINT, 19);
    col.unsignedFlag = b.unsignedCol;
    Result r = convert(&ctx, &state, col, b.cType, cSize(b.cType), &b.value, 8, KO_IT_BIGINT);
    EXPECT_EQ(r.states, b.states);
    if (r.rc == 0) {
        int readAs = b.cType;
        // For an unsigned column the plain codes are filled as unsigned. The value 255 in a
        // SQL_C_TINYINT is the byte FF, which read as signed would give -1.
        if (b.unsignedCol)
            readAs = b.cType == SQL_C_TINYINT ? SQL_C_UTINYINT : b.cType == SQL_C_SHORT ? SQL_C_USHORT : SQL_C_ULONG;
        EXPECT_EQ(readNumber(r, readAs), static_cast<double>(b.value));
    }
}

// The limits come in pairs where possible: 127 fits SQL_C_TINYINT and 128 does not, and 2147483647
// fits a long while 2147483648 does not. The value for SQL_C_DOUBLE is minus 2 to the 53rd, the
// end of the range in which a double holds every integer exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, NumericBounds,
    ::testing::Values(Bound{127, SQL_C_TINYINT, 0, {}}, Bound{128, SQL_C_TINYINT, 0, {34}},
                      Bound{255, SQL_C_TINYINT, 1, {}}, Bound{-1, SQL_C_UTINYINT, 0, {34}},
                      Bound{-32768, SQL_C_SHORT, 0, {}}, Bound{32768, SQL_C_SSHORT, 0, {34}},
                      Bound{65535, SQL_C_USHORT, 0, {}}, Bound{65535, SQL_C_SHORT, 1, {}},
                      Bound{2147483647, SQL_C_LONG, 0, {}}, Bound{2147483648LL, SQL_C_SLONG, 0, {34}},
                      Bound{4294967295LL, SQL_C_ULONG, 0, {}}, Bound{-5, SQL_C_ULONG, 0, {34}},
                      Bound{2, SQL_C_BIT, 0, {34}}, Bound{0, SQL_C_BIT, 0, {}},
                      Bound{-9007199254740992LL, SQL_C_DOUBLE, 0, {}}, Bound{-3, SQL_C_UBIGINT, 0, {34}}));

// The fraction is cut toward zero and not rounded: -12.75 gives -12 and 7.5 gives 7. State -14 is
// a warning, so the value is delivered all the same.
TEST(ToCNumeric, FractionIsCutWithWarning)
{
    SettingsContext ctx;
    KoGetDataState state;
    const InternalDecimal d = decimal("-12.75");
    Result r = convert(&ctx, &state, column(SQL_DECIMAL, 5, 2), SQL_C_SLONG, 4, &d, sizeof d, KO_IT_DECIMAL);
    EXPECT_EQ(r.states, std::vector<int>{-14});
    EXPECT_EQ(readNumber(r, SQL_C_SLONG), -12);
    const double v = 7.5;
    r = convert(&ctx, &state, column(SQL_DOUBLE, 15), SQL_C_SHORT, 2, &v, 8, KO_IT_DOUBLE);
    EXPECT_EQ(r.states, std::vector<int>{-14});
    EXPECT_EQ(readNumber(r, SQL_C_SHORT), 7);
}

// ---- text targets ----

TEST(ToCText, IntegerNeedsRoomForItsDigits)
{
    SettingsContext ctx;
    KoGetDataState state;
    const std::int32_t v = 12345;
    // Four bytes would hold only "123" and a terminator. A number cut in that way would be a
    // different number, so the conversion fails with 34.
    Result r = convert(&ctx, &state, column(SQL_INTEGER), SQL_C_CHAR, 4, &v, 4, KO_IT_INTEGER);
    EXPECT_EQ(r.states, std::vector<int>{34});
    // Five digits and the terminator are exactly 6 bytes, the smallest buffer that works.
    r = convert(&ctx, &state, column(SQL_INTEGER), SQL_C_CHAR, 6, &v, 4, KO_IT_INTEGER);
    EXPECT_TRUE(r.states.empty());
    EXPECT_EQ(cText(r), "12345");
    EXPECT_EQ(r.length, 5);
    EXPECT_EQ(r.flag, 0);
    // The same limit in two-byte units: 10 bytes of digits and 2 of terminator. The size is given
    // in bytes here.
    r = convert(&ctx, &state, column(SQL_INTEGER), SQL_C_WCHAR, 12, &v, 4, KO_IT_INTEGER);
    EXPECT_EQ(r.length, 10);
    EXPECT_EQ(r.buffer[8], '5');
    // The terminator is a whole two-byte unit, so both bytes have to be zero.
    EXPECT_EQ(r.buffer[10], 0);
    EXPECT_EQ(r.buffer[11], 0);
}

// The huge-value entry gives what the by-column entry gives, piece by piece.
struct HugeCase {
    const char* name;
    SQLSMALLINT sqlType;
    std::int64_t cp;
    int cType;
    std::int64_t bufferSize;
    std::string value;
    int type;
    int lastPiece;  // index of the piece that ends the value (or fails)
};

class HugeEntry : public ::testing::TestWithParam<HugeCase> {};

// Reads the same value through both entries, piece by piece, and compares the outcome and the
// delivered count after each step.
TEST_P(HugeEntry, SameResultAsTheColumnEntry)
{
    const HugeCase& c = GetParam();
    SettingsContext ctx;
    // Each entry records its progress in its own state; a shared one would make the second entry
    // continue where the first stopped.
    KoGetDataState viaColumn;
    KoGetDataState viaHuge;
    KoColumnDesc col = column(c.sqlType, 64, 0, c.cp);
    col.octetLength = 64;
    int pieces = 0;
    for (;; ++pieces) {
        // Stops a conversion that keeps reporting more data without ever getting to the end.
        ASSERT_LT(pieces, 100) << "the pieces never end";
        Result a = convertThrough(convertInternalToC, &ctx, &viaColumn, col, c.cType, c.bufferSize, c.value.data(),
                                  c.value.size(), c.type);
        Result b = convertThrough(convertInternalToCHuge, &ctx, &viaHuge, col, c.cType, c.bufferSize, c.value.data(),
                                  c.value.size(), c.type);
        EXPECT_EQ(a.rc, b.rc);
        EXPECT_EQ(a.states, b.states);
        EXPECT_EQ(a.buffer, b.buffer);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(viaColumn.delivered, viaHuge.delivered);
        // The loop ends on an error, on a piece without a warning (the last one), or when a piece
        // delivered nothing, since advancing by nothing would repeat it for good.
        if (a.rc != 0 || a.states.empty() || viaColumn.delivered == 0)
            break;
        // The conversion only notes what it delivered; the caller moves the state on before asking
        // for the next piece.
        viaColumn.advance();
        viaHuge.advance();
    }
    // The index starts at 0, so a value read in four pieces ends at 3.
    EXPECT_EQ(c.lastPiece, pieces);
}

// Piece counts follow from the room left after the terminator. Ten letters at 3 per 4-byte buffer
// end at piece 3. Twelve characters at 2 per 6-byte UTF-16 buffer end at piece 5. Four bytes as
// hexadecimal, two per 5-byte buffer, end at piece 1. The integer bytes 39 30 00 00 are 12345,
// which cannot fit 3 bytes and fails at once.
INSTANTIATE_TEST_SUITE_P(
    Values, HugeEntry,
    ::testing::Values(HugeCase{"TextInPieces", SQL_VARCHAR, 4, SQL_C_CHAR, 4, "abcdefghij", KO_IT_CHAR, 3},
                      HugeCase{"TranscodedText", SQL_VARCHAR, 106, SQL_C_WCHAR, 6, "caf\xC3\xA9 au lait", KO_IT_CHAR, 5},
                      HugeCase{"BytesAsHex", SQL_VARBINARY, 4, SQL_C_CHAR, 5, "\x01\x02\xFE\xFF", KO_IT_BINARY, 1},
                      HugeCase{"IntegerText", SQL_INTEGER, 4, SQL_C_CHAR, 3, std::string("\x39\x30\0\0", 4), KO_IT_INTEGER, 0}),
    [](const ::testing::TestParamInfo<HugeCase>& i) { return std::string(i.param.name); });

// SQL_C_BINARY when the driver says it handles the SQL type itself: character,
// binary and GUID values go out as their bytes; other values and other types
// keep the internal binary form.
class BinaryHandlingContext : public SettingsContext {
public:
    // Claims exactly one SQL type. The default 0 matches none of the column types used in the
    // table, so it stands for a driver that handles nothing itself.
    int isBinaryCTypeHandled(short sqlType) const override { return sqlType == handled ? 1 : 0; }
    short handled = 0;
};

// One value sent to SQL_C_BINARY, with the type the driver claims to handle kept apart from the
// column's type so that the two can differ.
struct RawCase {
    const char* name;
    SQLSMALLINT sqlType;
    short handled;
    std::int64_t bufferSize;
    std::string value;
    int type;
    int rc;
    std::string bytes;  // what the buffer starts with
    SQLLEN length;
};

class BinaryHandled : public ::testing::TestWithParam<RawCase> {};

// Checks the return code, the total length and the first bytes of the buffer.
TEST_P(BinaryHandled, RawBytesOnlyWhereTheDriverSaysSo)
{
    const RawCase& c = GetParam();
    BinaryHandlingContext ctx;
    ctx.handled = c.handled;
    KoGetDataState state;
    Result r = convert(&ctx, &state, column(c.sqlType, 10), SQL_C_BINARY, c.bufferSize, c.value.data(), c.value.size(),
                       c.type);
    EXPECT_EQ(c.rc, r.rc);
    if (c.rc != 0)
        return;
    EXPECT_EQ(c.length, r.length);
    // Has to stop the test here, because the comparison below would otherwise read past the end of
    // the buffer.
    ASSERT_LE(c.bytes.size(), r.buffer.size());
    EXPECT_EQ(c.bytes, std::string(r.buffer.begin(), r.buffer.begin() + static_cast<long>(c.bytes.size())));
}

// Its four bytes in memory serve as the converted form, so the expected values match the byte
// order of the machine.
const std::int32_t k12345 = 12345;
// Sixteen arbitrary bytes standing for a GUID in memory, not the text form of one.
const std::string kGuidBytes = "0123456789ABCDEF";

// The first two rows differ only in the claimed type: the text 12345 goes out as five characters
// if the column's own type is claimed, and otherwise as a four-byte integer. Cut to 3 bytes it
// gives "123" with length 5, the whole size; binary output has no terminator, so all 3 bytes carry
// data.
INSTANTIATE_TEST_SUITE_P(
    Types, BinaryHandled,
    ::testing::Values(
        RawCase{"TextOfAnIntegerColumnAsItsBytes", SQL_INTEGER, SQL_INTEGER, 8, "12345", KO_IT_CHAR, 0, "12345", 5},
        RawCase{"TextOfAnIntegerColumnConverted", SQL_INTEGER, 0, 8, "12345", KO_IT_CHAR, 0,
                std::string(reinterpret_cast<const char*>(&k12345), 4), 4},
        RawCase{"OtherTypeHandledStillConverted", SQL_INTEGER, SQL_DECIMAL, 8, "12345", KO_IT_CHAR, 0,
                std::string(reinterpret_cast<const char*>(&k12345), 4), 4},
        RawCase{"IntegerValueKeepsItsForm", SQL_INTEGER, SQL_INTEGER, 8,
                std::string(reinterpret_cast<const char*>(&k12345), 4), KO_IT_INTEGER, 0,
                std::string(reinterpret_cast<const char*>(&k12345), 4), 4},
        RawCase{"BytesOfADecimalColumn", SQL_DECIMAL, SQL_DECIMAL, 8, "\x01\x02\x03", KO_IT_BINARY, 0,
                "\x01\x02\x03", 3},
        RawCase{"TextCutToTheBuffer", SQL_INTEGER, SQL_INTEGER, 3, "12345", KO_IT_CHAR, 0, "123", 5},
        RawCase{"GuidWhole", SQL_INTEGER, SQL_INTEGER, 16, kGuidBytes, KO_IT_GUID, 0, kGuidBytes, 16}),
    [](const ::testing::TestParamInfo<RawCase>& i) { return std::string(i.param.name); });

struct StripCase {
    const char* value;
    int scale;
    const char* expected;
};

class StripZeros : public ::testing::TestWithParam<StripCase> {};

// Runs with the setting bit that strips trailing zeros of the fraction, the counterpart of the
// padding test below.
TEST_P(StripZeros, WorkaroundBit)
{
    const StripCase& c = GetParam();
    SettingsContext ctx;
    ctx.settings.workarounds = 0x10000;
    KoGetDataState state;
    const InternalDecimal d = decimal(c.value);
    Result r = convert(&ctx, &state, column(SQL_DECIMAL, 10, static_cast<SQLSMALLINT>(c.scale)), SQL_C_CHAR, 20, &d,
                       sizeof d, KO_IT_DECIMAL);
    EXPECT_EQ(cText(r), c.expected);
    EXPECT_EQ(r.length, static_cast<SQLLEN>(std::strlen(c.expected)));
}

// With scale 3, 12.5 stays "12.5" and 12 loses the point as well. The zeros of 1200 belong to the
// integer part and have to stay.
INSTANTIATE_TEST_SUITE_P(Table, StripZeros,
                         ::testing::Values(StripCase{"12.5", 3, "12.5"}, StripCase{"12", 3, "12"},
                                           StripCase{"1200", 0, "1200"}, StripCase{"-0.5", 2, "-0.5"}));

TEST(ToCText, DecimalPaddedToScaleWithoutWorkaround)
{
    SettingsContext ctx;
    KoGetDataState state;
    const InternalDecimal d = decimal("12.5");
    // The column's scale decides the number of fraction digits, so 12.5 with scale 3 gets two
    // zeros added.
    Result r = convert(&ctx, &state, column(SQL_DECIMAL, 10, 3), SQL_C_CHAR, 20, &d, sizeof d, KO_IT_DECIMAL);
    EXPECT_EQ(cText(r), "12.500");
}

TEST(ToCText, DateNeedsElevenBytesTimeNine)
{
    SettingsContext ctx;
    KoGetDataState state;
    const SQL_DATE_STRUCT d{2024, 1, 2};
    // The text has 10 characters, so 10 bytes leave no room for the terminator. Dates and times
    // fail in that case and are not cut.
    Result r = convert(&ctx, &state, column(SQL_TYPE_DATE), SQL_C_CHAR, 10, &d, 6, KO_IT_DATE);
    EXPECT_EQ(r.states, std::vector<int>{34});
    r = convert(&ctx, &state, column(SQL_TYPE_DATE), SQL_C_CHAR, 11, &d, 6, KO_IT_DATE);
    EXPECT_EQ(cText(r), "2024-01-02");
    EXPECT_EQ(r.length, 10);
    const SQL_TIME_STRUCT t{1, 2, 3};
    r = convert(&ctx, &state, column(SQL_TYPE_TIME), SQL_C_CHAR, 8, &t, 6, KO_IT_TIME);
    EXPECT_EQ(r.states, std::vector<int>{34});
    r = convert(&ctx, &state, column(SQL_TYPE_TIME), SQL_C_CHAR, 9, &t, 6, KO_IT_TIME);
    EXPECT_EQ(cText(r), "01:02:03");
    const SQL_TIMESTAMP_STRUCT ts{2024, 1, 2, 3, 4, 5, 500000000};
    // Date and time down to the second are 19 characters, so 19 bytes cannot hold them terminated,
    // even without the fraction.
    r = convert(&ctx, &state, column(SQL_TYPE_TIMESTAMP, 23, 3), SQL_C_CHAR, 19, &ts, 16, KO_IT_TIMESTAMP);
    EXPECT_EQ(r.states, std::vector<int>{34});
    // Scale 3 keeps three digits of the billionths: 500000000 is written as .500.
    r = convert(&ctx, &state, column(SQL_TYPE_TIMESTAMP, 23, 3), SQL_C_CHAR, 30, &ts, 16, KO_IT_TIMESTAMP);
    EXPECT_EQ(cText(r), "2024-01-02 03:04:05.500");
}

TEST(ToCText, BinaryAsHexadecimalPieces)
{
    SettingsContext ctx;
    KoGetDataState state;
    const unsigned char b[] = {0xDE, 0xAD, 0x01};
    KoColumnDesc col = column(SQL_VARBINARY, 3);
    // Four bytes have room for three digits and a terminator, but a byte is never split between
    // pieces, so only DE is written. The length 6 is that of the whole hexadecimal text.
    Result r = convert(&ctx, &state, col, SQL_C_CHAR, 4, b, 3, KO_IT_BINARY);
    EXPECT_EQ(r.states, std::vector<int>{-4});
    EXPECT_EQ(cText(r), "DE");
    EXPECT_EQ(r.length, 6);
    state.advance();
    // After the advance the reported length covers only what is left, the four digits AD01.
    r = convert(&ctx, &state, col, SQL_C_CHAR, 10, b, 3, KO_IT_BINARY);
    EXPECT_TRUE(r.states.empty());
    EXPECT_EQ(cText(r), "AD01");
    EXPECT_EQ(r.length, 4);
    // Goes back to the start of the value; without it the next call would continue after the last
    // piece.
    state.startColumn();
    // All six digits need 12 bytes and the terminator 2 more. Five digits would fit, but whole
    // bytes allow only four, so DEAD is followed by a terminator at offset 8.
    r = convert(&ctx, &state, col, SQL_C_WCHAR, 12, b, 3, KO_IT_BINARY);
    EXPECT_EQ(r.length, 12);
    EXPECT_EQ(r.states, std::vector<int>{-4});
    EXPECT_EQ(r.buffer[0], 'D');
    EXPECT_EQ(r.buffer[6], 'D');
    EXPECT_EQ(r.buffer[8], 0);
}

TEST(ToCText, GuidNeedsTheWholeText)
{
    SettingsContext ctx;
    KoGetDataState state;
    // One byte short of 36 characters and a terminator. By default this is an error.
    Result r = convert(&ctx, &state, column(SQL_GUID), SQL_C_CHAR, 36, &kGuid, 16, KO_IT_GUID);
    EXPECT_EQ(r.states, std::vector<int>{32});
    EXPECT_EQ(r.rc, 1);
    // With this setting the same short buffer gives a truncation warning and a return code of 0.
    ctx.settings.odbc2 = 1;
    r = convert(&ctx, &state, column(SQL_GUID), SQL_C_CHAR, 36, &kGuid, 16, KO_IT_GUID);
    EXPECT_EQ(r.states, std::vector<int>{-4});
    EXPECT_EQ(r.rc, 0);
    r = convert(&ctx, &state, column(SQL_GUID), SQL_C_CHAR, 37, &kGuid, 16, KO_IT_GUID);
    EXPECT_EQ(cText(r), kGuidText);
    EXPECT_EQ(r.length, 36);
}

// ---- character data and SQLGetData pieces ----

TEST(ToCCharacter, SameCodePageCopiedOtherTranscodedInPieces)
{
    SettingsContext ctx;
    KoGetDataState state;
    // Latin-1 text in a Latin-1 column: copied as it is.
    const unsigned char latin[] = {'a', 0xE9, 'b'};
    // Column and application use the same page, so byte E9 passes through unchanged.
    Result r = convert(&ctx, &state, column(SQL_VARCHAR, 3, 0, 4), SQL_C_CHAR, 10, latin, 3, KO_IT_CHAR);
    EXPECT_EQ(r.length, 3);
    EXPECT_EQ(r.buffer[1], 0xE9);
    // UTF-8 text (code page 106) to a Latin-1 application: converted once, read in pieces.
    const std::string utf8 = "\xC3\xA9t\xC3\xA9 abcdef";  // "été abcdef": 10 characters
    KoColumnDesc col = column(SQL_VARCHAR, 13, 0, 106);
    // The state still refers to the previous column and must be reset before another one is read.
    state.startColumn();
    std::string got;
    std::vector<SQLLEN> lengths;
    // Four pieces are expected. The limit of five ends the loop even if the warning never goes
    // away, and the comparisons below then fail.
    for (int piece = 0; piece < 5; ++piece) {
        r = convert(&ctx, &state, col, SQL_C_CHAR, 4, utf8.data(), utf8.size(), KO_IT_CHAR);
        ASSERT_EQ(r.rc, 0);
        lengths.push_back(r.length);
        got += cText(r);
        // A piece without a diagnostic is the final one.
        const bool last = r.states.empty();
        state.advance();
        if (last)
            break;
        EXPECT_EQ(r.states, std::vector<int>{-4});
    }
    EXPECT_EQ(got, "\xE9t\xE9 abcdef");
    // Each length is what was left before the piece: 10 characters, then 3 fewer each time, as 4
    // bytes hold three characters and a terminator. They count converted Latin-1 characters, not
    // the UTF-8 bytes of the source.
    EXPECT_EQ(lengths, (std::vector<SQLLEN>{10, 7, 4, 1}));
    // The same column read as SQL_C_WCHAR is UTF-16.
    state.startColumn();
    // The reset above matters here because the state still held the text converted for the narrow
    // target. Ten characters make 20 bytes, low byte first.
    r = convert(&ctx, &state, col, SQL_C_WCHAR, 40, utf8.data(), utf8.size(), KO_IT_CHAR);
    EXPECT_EQ(r.length, 20);
    EXPECT_EQ(r.buffer[0], 0xE9);
    EXPECT_EQ(r.buffer[1], 0);
}

// ---- SQL_C_NUMERIC ----

struct NumericCase {
    // Parsed by decimal(), so it may have more digits than the target can carry.
    const char* value;
    KoAppPrecision ard;
    // Decides whether a precision is passed at all. An empty ard is not the same as none, which is
    // a null pointer.
    bool useArd;
    int precision;
    int scale;
    int sign;
    const char* magnitude;  // decimal digits of the 128-bit value
    std::vector<int> states;
};

class ToCNumericStruct : public ::testing::TestWithParam<NumericCase> {};

// The column is always DECIMAL(38,2), so the precision and scale found without an application
// precision come from the value itself.
TEST_P(ToCNumericStruct, PrecisionScaleMagnitude)
{
    const NumericCase& c = GetParam();
    SettingsContext ctx;
    KoGetDataState state;
    const InternalDecimal d = decimal(c.value);
    Result r = convert(&ctx, &state, column(SQL_DECIMAL, 38, 2), SQL_C_NUMERIC, 19, &d, sizeof d, KO_IT_DECIMAL,
                       c.useArd ? &c.ard : nullptr);
    EXPECT_EQ(r.states, c.states);
    // After an error there is no structure to look at; the zero fields of those rows are
    // placeholders.
    if (r.rc != 0)
        return;
    SQL_NUMERIC_STRUCT n;
    std::memcpy(&n, r.buffer.data(), sizeof n);
    EXPECT_EQ(n.precision, c.precision);
    EXPECT_EQ(n.scale, c.scale);
    EXPECT_EQ(n.sign, c.sign);
    // The largest 128-bit magnitude has 39 digits, so 48 bytes leave room for the terminator.
    unsigned char digits[48];
    BaseConvertHexHugeToNumString(n.val, digits);
    EXPECT_STREQ(reinterpret_cast<const char*>(digits), c.magnitude);
    EXPECT_EQ(r.length, 19);
}

// With scale 1, 123.45 is cut to 1234 and warned about; with 3,1 its four remaining digits do not
// fit and it fails. The largest magnitude is 2 to the 128th less one, and one more gives 34. In
// the row that starts 3.4028, the first 39 digits would be exactly 2 to the 128th, so one more
// digit is dropped and 38 remain.
INSTANTIATE_TEST_SUITE_P(
    Table, ToCNumericStruct,
    ::testing::Values(
        NumericCase{"123.45", {}, false, 5, 2, 1, "12345", {}},
        NumericCase{"123.45", {5, 1, 1, 1}, true, 5, 1, 1, "1234", {-14}},
        NumericCase{"-123.45", {10, 4, 1, 1}, true, 10, 4, 0, "1234500", {}},
        NumericCase{"123.45", {3, 1, 1, 1}, true, 0, 0, 0, "", {34}},
        NumericCase{"1200", {}, false, 4, 0, 1, "1200", {}}, NumericCase{"0.001", {}, false, 3, 3, 1, "1", {}},
        NumericCase{"340282366920938463463374607431768211455", {}, false, 39, 0, 1,
                    "340282366920938463463374607431768211455", {}},
        NumericCase{"340282366920938463463374607431768211456", {}, false, 0, 0, 0, "", {34}},
        NumericCase{"1.2345678901234567890123456789012345678901", {}, false, 39, 38, 1,
                    "123456789012345678901234567890123456789", {-14}},
        NumericCase{"3.402823669209384634633746074317682114569", {}, false, 38, 37, 1,
                    "34028236692093846346337460743176821145", {-14}},
        NumericCase{"0", {}, false, 1, 0, 1, "0", {}}));

// ---- intervals, dates from text, GUIDs, binary forms ----

TEST(ToCInterval, OwnKindParsedThenConverted)
{
    SettingsContext ctx;
    KoGetDataState state;
    const std::string text = "INTERVAL '2 03:04:05' DAY TO SECOND";
    // The column's own kind, day to second, is parsed first and then converted. Two days and 3
    // hours become 51 hours, the 4 minutes stay, and the 5 seconds are dropped with a warning that
    // leaves the return code at 0.
    Result r = convert(&ctx, &state, column(SQL_INTERVAL_DAY_TO_SECOND), SQL_C_INTERVAL_HOUR_TO_MINUTE,
                       sizeof(SQL_INTERVAL_STRUCT), text.data(), text.size(), KO_IT_CHAR);
    ASSERT_EQ(r.rc, 0) << (r.states.empty() ? 0 : r.states[0]);
    SQL_INTERVAL_STRUCT iv;
    std::memcpy(&iv, r.buffer.data(), sizeof iv);
    EXPECT_EQ(iv.interval_type, SQL_IS_HOUR_TO_MINUTE);
    EXPECT_EQ(iv.intval.day_second.hour, 51u);
    EXPECT_EQ(iv.intval.day_second.minute, 4u);
    const std::int32_t n = -7;
    // A plain integer counts units of the target's single field. The field holds the magnitude 7,
    // and the minus goes to interval_sign.
    r = convert(&ctx, &state, column(SQL_INTEGER), SQL_C_INTERVAL_DAY, sizeof iv, &n, 4, KO_IT_INTEGER);
    std::memcpy(&iv, r.buffer.data(), sizeof iv);
    EXPECT_EQ(iv.intval.day_second.day, 7u);
    EXPECT_EQ(iv.interval_sign, SQL_TRUE);
}

TEST(ToCDate, TextOfADateColumnThroughItsOwnKind)
{
    SettingsContext ctx;
    KoGetDataState state;
    const std::string text = "2024-05-06";
    // The text is read as a date because the column is one, and the time of day of the timestamp
    // becomes zero.
    Result r = convert(&ctx, &state, column(SQL_TYPE_DATE), SQL_C_TYPE_TIMESTAMP, 16, text.data(), text.size(),
                       KO_IT_CHAR);
    SQL_TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, r.buffer.data(), 16);
    EXPECT_EQ(ts.day, 6);
    EXPECT_EQ(ts.hour, 0);
    // Month 13 does not exist, so the text fails as a date with state 41 and a return code of 1.
    const std::string bad = "2024-13-06";
    r = convert(&ctx, &state, column(SQL_TYPE_DATE), SQL_C_TYPE_DATE, 6, bad.data(), bad.size(), KO_IT_CHAR);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.states, std::vector<int>{41});
}

TEST(ToCBinary, FixedFormsNeedTheirSize)
{
    SettingsContext ctx;
    KoGetDataState state;
    const std::int32_t v = 0x01020304;
    // Three bytes cannot hold the integer; a fixed form is refused and not cut.
    Result r = convert(&ctx, &state, column(SQL_INTEGER), SQL_C_BINARY, 3, &v, 4, KO_IT_INTEGER);
    EXPECT_EQ(r.states, std::vector<int>{34});
    r = convert(&ctx, &state, column(SQL_INTEGER), SQL_C_BINARY, 4, &v, 4, KO_IT_INTEGER);
    EXPECT_EQ(r.length, 4);
    const InternalDecimal d = decimal("-123.45");
    // Five digits and the sign fill exactly 3 bytes: 12 34 5D, with D for minus.
    r = convert(&ctx, &state, column(SQL_DECIMAL, 5, 2), SQL_C_BINARY, 3, &d, sizeof d, KO_IT_DECIMAL);
    EXPECT_EQ(r.buffer, (std::vector<unsigned char>{0x12, 0x34, 0x5D}));
    // As bytes a GUID is not fixed-size: the buffer must hold it.
    r = convert(&ctx, &state, column(SQL_GUID), SQL_C_BINARY, 15, &kGuid, 16, KO_IT_GUID);
    EXPECT_EQ(r.states, std::vector<int>{34});
}

// ---- fixed-size C types: the buffer length the application gives is not looked at ----

struct FixedCase {
    // The expected bytes also give the true size of the result, which the declared length
    // deliberately falls short of.
    const char* name;
    SQLSMALLINT sqlType;
    int cType;
    Sample value;
    std::int64_t declared;  // the BufferLength the application passed
    std::vector<unsigned char> expected;
};

std::vector<unsigned char> bytesOf(const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

class ToCFixedSize : public ::testing::TestWithParam<FixedCase> {};

// Builds its own buffer and does not use convert(), whose guard begins at the declared length.
// Here the guard has to begin after the true size, because the whole value is expected however
// small the declared length is.
TEST_P(ToCFixedSize, WritesTheWholeValueAndNothingPastIt)
{
    const FixedCase& c = GetParam();
    SettingsContext ctx;
    KoGetDataState state;
    DiagScope diag;
    const std::size_t size = c.expected.size();
    std::vector<unsigned char> area(size + kGuard, 0xEE);
    SQLLEN length = -99;
    // No place for a null flag is given, only one for the length.
    BaseOutString out(area.data(), c.declared, &length, static_cast<SQLLEN*>(nullptr), KO_CP_LOCALE);
    const int rc = convertInternalToC(&ctx, &state, 1, column(c.sqlType), c.cType, &out, c.value.bytes.data(),
                                      c.value.bytes.size(), c.value.type, nullptr);
    EXPECT_EQ(0, rc) << (diag.states().empty() ? 0 : diag.states()[0]);
    EXPECT_TRUE(diag.states().empty());
    EXPECT_EQ(static_cast<SQLLEN>(size), length);
    EXPECT_EQ(c.expected, std::vector<unsigned char>(area.begin(), area.begin() + static_cast<long>(size)));
    // The declared length sets no limit here, so these bytes show that the write ended with the
    // structure.
    for (std::size_t i = size; i < area.size(); ++i)
        EXPECT_EQ(0xEE, area[i]) << "guard byte " << i - size;
}

// Defined above the table because its initialisers copy their bytes, and objects in one source
// file are initialised from top to bottom.
const std::int32_t kFortyTwo = 42;
const double kHalf = 0.5;
const SQL_DATE_STRUCT kDate = {2024, 2, 29};

// The declared lengths are 0, 1 and 15, each below the real size. One row starts from text to show
// that the rule belongs to the C type and not to the source value.
const FixedCase kFixedCases[] = {
    {"GuidWithZero", SQL_GUID, SQL_C_GUID, sampleOf(KO_IT_GUID, kGuid), 0, bytesOf(&kGuid, 16)},
    {"GuidWithTooFew", SQL_GUID, SQL_C_GUID, sampleOf(KO_IT_GUID, kGuid), 15, bytesOf(&kGuid, 16)},
    {"GuidFromTextWithZero", SQL_CHAR, SQL_C_GUID, textSample(kGuidText), 0, bytesOf(&kGuid, 16)},
    {"LongWithZero", SQL_INTEGER, SQL_C_SLONG, sampleOf(KO_IT_INTEGER, kFortyTwo), 0, bytesOf(&kFortyTwo, 4)},
    {"DoubleWithOne", SQL_DOUBLE, SQL_C_DOUBLE, sampleOf(KO_IT_DOUBLE, kHalf), 1, bytesOf(&kHalf, 8)},
    {"DateWithZero", SQL_TYPE_DATE, SQL_C_TYPE_DATE, sampleOf(KO_IT_DATE, kDate), 0, bytesOf(&kDate, 6)},
};

INSTANTIATE_TEST_SUITE_P(BufferLength, ToCFixedSize, ::testing::ValuesIn(kFixedCases),
                         [](const ::testing::TestParamInfo<FixedCase>& i) { return i.param.name; });

// ---- interval targets take the application's leading and seconds precision ----

struct IntervalPrecisionCase {
    const char* name;
    SQLSMALLINT sqlType;  // of the column
    const char* text;
    int cType;
    // Counts digits of the leading field: 2 allows up to 99.
    int leading;  // -1: none given
    int seconds;
    std::vector<int> states;
    SQLUINTEGER first;     // the leading field
    SQLUINTEGER fraction;  // of the second
};

class ToCIntervalPrecision : public ::testing::TestWithParam<IntervalPrecisionCase> {};

// Passes the application's two precisions along and checks the leading field and the fraction of
// the result.
TEST_P(ToCIntervalPrecision, LeadingDigitsAndFraction)
{
    const IntervalPrecisionCase& c = GetParam();
    SettingsContext ctx;
    KoGetDataState state;
    KoAppPrecision app;
    app.leading = c.leading;
    app.seconds = c.seconds;
    Result r = convert(&ctx, &state, column(c.sqlType), c.cType, sizeof(SQL_INTERVAL_STRUCT), c.text,
                       std::strlen(c.text), KO_IT_CHAR, &app);
    EXPECT_EQ(c.states, r.states);
    bool failed = false;
    // Positive states are errors and negative ones warnings, so a single positive entry means a
    // return code of 1 and no structure to check.
    for (int expected : c.states)
        failed = failed || expected > 0;
    EXPECT_EQ(failed ? 1 : 0, r.rc);
    if (failed)
        return;
    SQL_INTERVAL_STRUCT iv;
    std::memcpy(&iv, r.buffer.data(), sizeof iv);
    // The fields live in a union, so the kind of the target decides which member may be read.
    const bool yearMonth = c.cType == SQL_C_INTERVAL_YEAR || c.cType == SQL_C_INTERVAL_MONTH ||
                           c.cType == SQL_C_INTERVAL_YEAR_TO_MONTH;
    SQLUINTEGER first = 0;
    // Picks the field that leads in the target kind, which need not be the one that led in the
    // column's kind.
    if (yearMonth)
        first = c.cType == SQL_C_INTERVAL_MONTH ? iv.intval.year_month.month : iv.intval.year_month.year;
    else if (c.cType == SQL_C_INTERVAL_HOUR_TO_MINUTE || c.cType == SQL_C_INTERVAL_HOUR_TO_SECOND)
        first = iv.intval.day_second.hour;
    else if (c.cType == SQL_C_INTERVAL_SECOND)
        first = iv.intval.day_second.second;
    else
        first = iv.intval.day_second.day;
    EXPECT_EQ(c.first, first);
    // Year and month intervals have no fraction to compare.
    if (!yearMonth) {
        EXPECT_EQ(c.fraction, iv.intval.day_second.fraction);
    }
    EXPECT_EQ(sizeof(SQL_INTERVAL_STRUCT), static_cast<std::size_t>(r.length));
}

// 123 days fail with two digits and pass with three. The check comes after the conversion, so 2
// days and 3 hours count as 51 hours and fail with one digit, while the warning for the lost
// seconds stands before the error. A fraction of 123456789 with seconds precision 3 becomes
// 123000000, and .25 fits six digits without a warning.
const IntervalPrecisionCase kIntervalPrecisions[] = {
    {"DayWithinTwoDigits", SQL_INTERVAL_DAY, "INTERVAL '99' DAY", SQL_C_INTERVAL_DAY, 2, 6, {}, 99, 0},
    {"DayBeyondTwoDigits", SQL_INTERVAL_DAY, "INTERVAL '123' DAY", SQL_C_INTERVAL_DAY, 2, 6, {40}, 0, 0},
    {"DayWithThreeDigits", SQL_INTERVAL_DAY, "INTERVAL '123' DAY", SQL_C_INTERVAL_DAY, 3, 6, {}, 123, 0},
    {"NoneGivenTakesAll", SQL_INTERVAL_DAY, "INTERVAL '123456' DAY", SQL_C_INTERVAL_DAY, -1, 6, {}, 123456, 0},
    {"YearBeyond", SQL_INTERVAL_YEAR_TO_MONTH, "INTERVAL '100-01' YEAR TO MONTH", SQL_C_INTERVAL_YEAR_TO_MONTH, 2, 6,
     {40}, 0, 0},
    {"YearWithin", SQL_INTERVAL_YEAR_TO_MONTH, "INTERVAL '100-01' YEAR TO MONTH", SQL_C_INTERVAL_YEAR_TO_MONTH, 3, 6,
     {}, 100, 0},
    // Converted to another kind (the seconds dropped, 01S07): the leading
    // field of the target counts (51 hours).
    {"ConvertedLeading", SQL_INTERVAL_DAY_TO_SECOND, "INTERVAL '2 03:04:05' DAY TO SECOND",
     SQL_C_INTERVAL_HOUR_TO_MINUTE, 1, 6, {-14, 40}, 0, 0},
    {"ConvertedWithin", SQL_INTERVAL_DAY_TO_SECOND, "INTERVAL '2 03:04:05' DAY TO SECOND",
     SQL_C_INTERVAL_HOUR_TO_MINUTE, 2, 6, {-14}, 51, 0},
    {"FractionCut", SQL_INTERVAL_DAY_TO_SECOND, "INTERVAL '1 02:03:04.123456789' DAY TO SECOND",
     SQL_C_INTERVAL_DAY_TO_SECOND, 2, 3, {-14}, 1, 123000000},
    {"FractionNoneKept", SQL_INTERVAL_DAY_TO_SECOND, "INTERVAL '1 02:03:04.5' DAY TO SECOND",
     SQL_C_INTERVAL_DAY_TO_SECOND, 2, 0, {-14}, 1, 0},
    {"FractionWhole", SQL_INTERVAL_DAY_TO_SECOND, "INTERVAL '1 02:03:04.123456789' DAY TO SECOND",
     SQL_C_INTERVAL_DAY_TO_SECOND, 2, 9, {}, 1, 123456789},
    {"FractionFitsSix", SQL_INTERVAL_SECOND, "INTERVAL '7.25' SECOND", SQL_C_INTERVAL_SECOND, 2, 6, {}, 7,
     250000000},
};

INSTANTIATE_TEST_SUITE_P(Application, ToCIntervalPrecision, ::testing::ValuesIn(kIntervalPrecisions),
                         [](const ::testing::TestParamInfo<IntervalPrecisionCase>& i) { return i.param.name; });

// ---- timestamps as text under the seconds precisions -2 and -4 ----

struct StampTextCase {
    // The scale here is the column's seconds precision and may be negative, which selects special
    // forms of the text.
    const char* name;
    SQLSMALLINT scale;
    SQL_TIMESTAMP_STRUCT value;
    const char* text;
    std::vector<int> states;
};

class ToCStampText : public ::testing::TestWithParam<StampTextCase> {};

// The text keeps its full 19 characters in all rows; fields that are left out appear as 00 and not
// as missing.
TEST_P(ToCStampText, MinutesOrSecondsWrittenAsZeros)
{
    const StampTextCase& c = GetParam();
    SettingsContext ctx;
    KoGetDataState state;
    Result r = convert(&ctx, &state, column(SQL_TYPE_TIMESTAMP, 19, c.scale), SQL_C_CHAR, 40, &c.value,
                       sizeof c.value, KO_IT_TIMESTAMP);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(c.text, cText(r));
    EXPECT_EQ(static_cast<SQLLEN>(std::strlen(c.text)), r.length);
    EXPECT_EQ(c.states, r.states);
}

// Scale -2 writes the minutes as 00 and keeps the seconds, so 07:08:09 reads 07:00:09. Scale -4
// does the reverse and gives 07:08:00. Scale -1 keeps both and drops only the fraction.
const StampTextCase kStampTexts[] = {
    {"MinusTwo", -2, {2024, 5, 6, 7, 8, 0, 0}, "2024-05-06 07:00:00", {}},
    {"MinusTwoSeconds", -2, {2024, 5, 6, 7, 8, 9, 0}, "2024-05-06 07:00:09", {-4}},
    {"MinusFour", -4, {2024, 5, 6, 7, 0, 9, 0}, "2024-05-06 07:00:00", {}},
    {"MinusFourMinutes", -4, {2024, 5, 6, 7, 8, 9, 0}, "2024-05-06 07:08:00", {-4}},
    {"MinusOneDropsTheFraction", -1, {2024, 5, 6, 7, 8, 9, 500}, "2024-05-06 07:08:09", {-4}},
};

INSTANTIATE_TEST_SUITE_P(SecondsPrecision, ToCStampText, ::testing::ValuesIn(kStampTexts),
                         [](const ::testing::TestParamInfo<StampTextCase>& i) { return i.param.name; });

// ---- the column number on every diagnostic; a warning does not stop the row ----

int catalogue(unsigned short id, char* buf, unsigned long size)
{
    // Answers for one message number and returns 0 for the others, which tells the caller there is
    // no text.
    if (id != 6072)
        return 0;
    // The doubled percent sign leaves the characters %d1 in the buffer. They are a placeholder
    // that the diagnostic code fills with the column number later.
    std::snprintf(buf, size, " (column %%d1)");
    return 1;
}

TEST(ToCColumns, DiagnosticsNameTheColumnAndTheRowGoesOn)
{
    // Installed before any conversion so that the message texts are available when the diagnostics
    // are posted, and removed again before the checks.
    koSetCatalogueLookup(catalogue);
    SettingsContext ctx;
    KoGetDataState state;
    // One scope spans all three conversions, so the list holds their diagnostics in the order of
    // the columns.
    DiagScope diag;
    const std::string long_text = "abcdefgh";
    const std::int32_t big = 100000;
    const std::int32_t small = 7;
    char c1[4];
    std::int16_t c2 = 0;
    std::int16_t c3 = 0;
    SQLLEN l1 = 0, l2 = 0, l3 = 0;
    BaseOutString o1(c1, 4, &l1, nullptr), o2(&c2, 2, &l2, nullptr), o3(&c3, 2, &l3, nullptr);
    KoColumnDesc text = column(SQL_VARCHAR, 8, 0, 4);
    // Eight characters go into 4 bytes: "abc" and a terminator, with a warning, return code 0 and
    // the full length 8.
    const int rc1 = convertInternalToC(&ctx, &state, 1, text, SQL_C_CHAR, &o1, long_text.data(), 8, KO_IT_CHAR, nullptr);
    // Column 1 was read only in part, so the state has to be reset or column 2 would start in the
    // middle.
    state.startColumn();
    // 100000 is outside the 16-bit range, so this column fails with 34.
    const int rc2 = convertInternalToC(&ctx, &state, 2, column(SQL_INTEGER), SQL_C_SHORT, &o2, &big, 4, KO_IT_INTEGER,
                                       nullptr);
    state.startColumn();
    // The failure of column 2 must leave nothing behind that affects this one.
    const int rc3 = convertInternalToC(&ctx, &state, 3, column(SQL_INTEGER), SQL_C_SHORT, &o3, &small, 4,
                                       KO_IT_INTEGER, nullptr);
    koSetCatalogueLookup(nullptr);
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(std::string(c1), "abc");
    EXPECT_EQ(l1, 8);
    EXPECT_EQ(rc2, 1);
    EXPECT_EQ(rc3, 0);
    EXPECT_EQ(c3, 7);
    // Stops the test unless there are exactly two entries, because the next lines read both by
    // index.
    ASSERT_EQ(diag.states(), (std::vector<int>{-4, 34}));
    const std::string first = reinterpret_cast<const char*>(diag.list.getErrorAt(0)->getErrorText());
    const std::string second = reinterpret_cast<const char*>(diag.list.getErrorAt(1)->getErrorText());
    EXPECT_NE(first.find("(column 1)"), std::string::npos) << first;
    EXPECT_NE(second.find("(column 2)"), std::string::npos) << second;
}

} // namespace
namespace {

// ---- REAL and DOUBLE as text: at most 13 characters, or the double width ----

struct ApproximateCase {
    const char* name;
    SQLSMALLINT sqlType;
    // Given as a double even for REAL; the test narrows it to a float first, as a REAL column
    // would hold it.
    double value;
    int dtsp;  // DoubleToStringPrecision (0: the width is 22)
    int cType;
    std::int64_t size;
    const char* text;
    std::vector<int> states;
};

class ToCApproximateText : public ::testing::TestWithParam<ApproximateCase> {};

// Compares the text, its length and the warnings for one value under one width and buffer size.
// Every row has to succeed, also if the text is shortened.
TEST_P(ToCApproximateText, CutToTheLimitAndReportedAsWritten)
{
    const ApproximateCase& c = GetParam();
    SettingsContext ctx;
    ctx.settings.doubleToStringPrecision = c.dtsp;
    KoGetDataState state;
    const float f = static_cast<float>(c.value);
    const bool real = c.sqlType == SQL_REAL;
    // For REAL the address of the 4-byte float is passed, otherwise that of the 8-byte double;
    // length and type have to change along with it.
    Result r = convert(&ctx, &state, column(c.sqlType), c.cType, c.size, real ? static_cast<const void*>(&f) : &c.value,
                       real ? 4 : 8, real ? KO_IT_REAL : KO_IT_DOUBLE);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(c.states, r.states);
    const bool wide = c.cType == SQL_C_WCHAR;
    std::string got;
    // Steps one byte or one two-byte unit at a time and stops at the terminator. The condition
    // keeps the second byte of a unit inside the buffer.
    for (std::size_t i = 0; i + (wide ? 1 : 0) < r.buffer.size(); i += wide ? 2 : 1) {
        if (r.buffer[i] == 0 && (!wide || r.buffer[i + 1] == 0))
            break;
        got.push_back(static_cast<char>(r.buffer[i]));
    }
    EXPECT_EQ(c.text, got);
    // The length is that of the text written, never the limit's.
    EXPECT_EQ(static_cast<SQLLEN>(std::strlen(c.text) * (wide ? 2 : 1)), r.length);
}

// "-1.234568E-20" is exactly 13 characters. A 13-byte buffer holds 12 of them, so a digit is
// dropped from the mantissa while the exponent stays, and a warning follows. REAL keeps seven
// significant digits, so 123456789 reads 123456800. Under the width of 10 the text is shortened in
// the same way, without a warning.
const ApproximateCase kApproximate[] = {
    {"RealWhole", SQL_REAL, 1.2345678e-20, 0, SQL_C_CHAR, 40, "1.234568E-20", {}},
    {"RealAtTheLimit", SQL_REAL, -1.2345678e-20, 0, SQL_C_CHAR, 40, "-1.234568E-20", {}},
    {"RealShortBuffer", SQL_REAL, -1.2345678e-20, 0, SQL_C_CHAR, 13, "-1.23456E-20", {-14}},
    {"RealLargeInteger", SQL_REAL, 123456789.0, 0, SQL_C_CHAR, 40, "123456800", {}},
    {"DoubleFullWidth", SQL_DOUBLE, 1.23456789012345e-300, 0, SQL_C_CHAR, 40, "1.23456789012345E-300", {}},
    // DoubleToStringPrecision 3: a width of 10 characters, the text cut to it.
    {"DoubleNarrowWidth", SQL_DOUBLE, 1.23456789012345e-300, 3, SQL_C_CHAR, 40, "1.23E-300", {}},
    {"DoubleNarrowWidthLarge", SQL_DOUBLE, 12345678901234.0, 3, SQL_C_CHAR, 11, "1.23E13", {}},
    {"FloatNarrowWidthWide", SQL_FLOAT, 1.23456789012345e-300, 3, SQL_C_WCHAR, 80, "1.23E-300", {}},
};

INSTANTIATE_TEST_SUITE_P(Limits, ToCApproximateText, ::testing::ValuesIn(kApproximate),
                         [](const ::testing::TestParamInfo<ApproximateCase>& i) { return i.param.name; });

}  // namespace
