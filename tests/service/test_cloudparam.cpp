// Parameter values in the service's value encoding: byte-exact forms of
// every SQL type from the C types applications bind, NULLs, refusals, the
// decimal's two's-complement bytes, and (where the stand-in is built) the
// same bytes read back by the stand-in's own decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/stmt/stmtfetch.h"
#include "service/cloudtypes.h"
#include "service/statemen.h"
#include "core/koerror.h"

#if KO_TEST_WITH_STANDIN
#include "values.h"
#include "wire.h"
#endif
#ifdef KO_HAVE_STANDIN
#include "odbc/sqltext/sqlstr.h"
#include "service/connect.h"
#include "service_env.h"
#endif

namespace {

typedef std::vector<unsigned char> Bytes;

// "0a ff" -> bytes.
Bytes hex(const char* text)
{
    // A pair of digits makes one byte: for "0a" value becomes 0, then 0 * 16 + 10 = 10, and 0x0a
    // is stored. A single digit left at the end of the text is dropped.
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        // Anything that is not a lower-case hex digit is passed over, so "00ff07" and "00 ff 07"
        // give the same bytes. Capital digits are passed over too, so expected bytes in the tables
        // must be written in lower case.
        if (d < 0)
            continue;
        value = value * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<unsigned char>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

// Expected and actual bytes both go through this function before they are compared, so a failure
// prints readable bytes and the spacing used in a table does not matter.
std::string toHex(const unsigned char* data, std::size_t n)
{
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        // The longest piece is a space, two digits and the terminating zero, which fills b
        // exactly.
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", data[i]);
        out += b;
    }
    return out;
}

// Copies the value as it lies in memory, the way an application's bound buffer holds it, so
// integers are in the host's byte order. Scalar callers name T explicitly because its size is also
// the default length of the parameter: raw<SQLBIGINT> gives eight bytes whatever the type of the
// literal.
template <typename T> Bytes raw(const T& v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// The terminating zero is left out, so a row using this must give a length. The row that tests
// SQL_NTS spells out its own zero byte instead.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// sign: 1 positive, 0 negative, as ODBC has it.
SQL_NUMERIC_STRUCT numeric(unsigned value, SQLSCHAR scale, int sign)
{
    // Zero initialisation matters: the loop below fills only the first four bytes of val, and the
    // rest must be zero for the number to be right.
    SQL_NUMERIC_STRUCT n{};
    n.precision = 10;
    n.scale = scale;
    n.sign = static_cast<SQLCHAR>(sign);
    // val is little-endian: 12345 is 0x3039, so val[0] becomes 0x39 and val[1] 0x30, the reverse
    // of the order expected on the wire.
    for (int i = 0; i < 4; ++i)
        n.val[i] = static_cast<SQLCHAR>((value >> (8 * i)) & 0xff);
    return n;
}

struct ValueCase {
    const char* name;
    SQLSMALLINT sqlType;
    std::int64_t columnSize;
    SQLSMALLINT scale;
    SQLSMALLINT cType;
    Bytes value;
    // Other negative values go to the encoder unchanged: indicators such as SQL_NULL_DATA, SQL_NTS
    // and SQL_DEFAULT_PARAM, and the invalid length -7. The marker itself is replaced by the test
    // and so can never be tried as a length.
    std::int64_t length;  // -99: the value's size
    const char* wire;     // expected bytes, or null when refused
    int state;            // ODBC error number when refused
    const char* decoded;  // what the stand-in reads: text of the value, "NULL", or null to skip
    // The first three flags widen INTEGER to BIGINT, SMALLINT to INTEGER and TINYINT to SMALLINT,
    // one row for each. Rows with {} leave all four at zero.
    unsigned char flags[4];
    // When false, digits the scale cannot hold are refused with 37. When true they are cut:
    // 123456789 nanoseconds at scale 3 become 123000000.
    bool truncate;
    // Decimals depend on it: at 13 their NULL is 12 and their scale takes two bytes, at 10 the
    // NULL is ff and the length is a plain count, and at 8 the scale shrinks to one byte.
    std::uint16_t protocol;
};

// Integers, floating-point numbers, dates and times start with a plain byte count, followed by
// big-endian content, and their NULL is ff. At protocol 13 text, binary and decimals start with
// 0x13 plus the byte count, so "abc" starts with 0x16, an empty text is 0x13 alone and NULL is
// 0x12. A decimal's count includes its scale: 123.45 is 00 02 30 39, four bytes, hence 0x17. Bits
// have no count. Keep the names unique, since they become test names.
const ValueCase kValues[] = {
    // integers
    {"IntegerFromLong", SQL_INTEGER, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(0x01020304), -99, "04 01 02 03 04", 0, "16909060", {}, false, 13},
    {"NegativeIntegerFromLong", SQL_INTEGER, 10, 0, SQL_C_LONG, raw<SQLINTEGER>(-2), -99, "04 ff ff ff fe", 0, "-2", {}, false, 13},
    {"IntegerFromText", SQL_INTEGER, 10, 0, SQL_C_CHAR, text("-7"), 2, "04 ff ff ff f9", 0, "-7", {}, false, 13},
    {"IntegerFromBigintOutOfRange", SQL_INTEGER, 10, 0, SQL_C_SBIGINT, raw<SQLBIGINT>(1LL << 40), -99, nullptr, 34, nullptr, {}, false, 13},
    {"NullInteger", SQL_INTEGER, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(5), SQL_NULL_DATA, "ff", 0, "NULL", {}, false, 13},
    {"IntegerAsBigint", SQL_INTEGER, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(-1), -99, "08 ff ff ff ff ff ff ff ff", 0, nullptr, {1, 0, 0, 0}, false, 13},
    {"SmallintFromShort", SQL_SMALLINT, 5, 0, SQL_C_SSHORT, raw<SQLSMALLINT>(300), -99, "02 01 2c", 0, "300", {}, false, 13},
    {"SmallintAsInteger", SQL_SMALLINT, 5, 0, SQL_C_SSHORT, raw<SQLSMALLINT>(-3), -99, "04 ff ff ff fd", 0, nullptr, {0, 1, 0, 0}, false, 13},
    {"TinyintFromTinyint", SQL_TINYINT, 3, 0, SQL_C_STINYINT, raw<SQLSCHAR>(-5), -99, "01 fb", 0, "-5", {}, false, 13},
    {"TinyintAsSmallint", SQL_TINYINT, 3, 0, SQL_C_STINYINT, raw<SQLSCHAR>(7), -99, "02 00 07", 0, nullptr, {0, 0, 1, 0}, false, 13},
    {"BigintFromBigint", SQL_BIGINT, 19, 0, SQL_C_SBIGINT, raw<SQLBIGINT>(-9000000000LL), -99, "08 ff ff ff fd e7 8e e6 00", 0, "-9000000000", {}, false, 13},
    // floating point
    {"DoubleFromDouble", SQL_DOUBLE, 15, 0, SQL_C_DOUBLE, raw<double>(1.5), -99, "08 3f f8 00 00 00 00 00 00", 0, "1.5", {}, false, 13},
    {"FloatFromFloat", SQL_FLOAT, 15, 0, SQL_C_FLOAT, raw<float>(-2.0f), -99, "08 c0 00 00 00 00 00 00 00", 0, "-2", {}, false, 13},
    {"RealFromFloat", SQL_REAL, 7, 0, SQL_C_FLOAT, raw<float>(0.5f), -99, "04 3f 00 00 00", 0, "0.5", {}, false, 13},
    {"RealFromText", SQL_REAL, 7, 0, SQL_C_CHAR, text("2"), 1, "04 40 00 00 00", 0, "2", {}, false, 13},
    {"NullDouble", SQL_DOUBLE, 15, 0, SQL_C_DOUBLE, raw<double>(0), SQL_NULL_DATA, "ff", 0, "NULL", {}, false, 13},
    // bit
    {"BitFromBit", SQL_BIT, 1, 0, SQL_C_BIT, raw<unsigned char>(1), -99, "01", 0, "1", {}, false, 13},
    {"BitFromText", SQL_BIT, 1, 0, SQL_C_CHAR, text("0"), 1, "00", 0, "0", {}, false, 13},
    {"BitFromTextTwo", SQL_BIT, 1, 0, SQL_C_CHAR, text("2"), 1, nullptr, 34, nullptr, {}, false, 13},
    {"BitFromTinyintTwo", SQL_BIT, 1, 0, SQL_C_UTINYINT, raw<unsigned char>(2), -99, nullptr, 34, nullptr, {}, false, 13},
    {"NullBit", SQL_BIT, 1, 0, SQL_C_BIT, raw<unsigned char>(1), SQL_NULL_DATA, "ff", 0, "NULL", {}, false, 13},
    // characters
    {"VarcharFromText", SQL_VARCHAR, 10, 0, SQL_C_CHAR, text("abc"), 3, "16 61 62 63", 0, "abc", {}, false, 13},
    {"VarcharTerminated", SQL_VARCHAR, 10, 0, SQL_C_CHAR, Bytes{0x78, 0x79, 0}, SQL_NTS, "15 78 79", 0, "xy", {}, false, 13},
    {"VarcharFromWideText", SQL_WVARCHAR, 10, 0, SQL_C_WCHAR, Bytes{0x61, 0, 0xe9, 0, 0xac, 0x20}, 6, "19 61 c3 a9 e2 82 ac", 0, "a\xc3\xa9\xe2\x82\xac", {}, false, 13},
    {"VarcharFromInteger", SQL_VARCHAR, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(-42), -99, "16 2d 34 32", 0, "-42", {}, false, 13},
    {"EmptyVarchar", SQL_VARCHAR, 10, 0, SQL_C_CHAR, Bytes{0}, 0, "13", 0, "", {}, false, 13},
    {"NullVarchar", SQL_VARCHAR, 10, 0, SQL_C_CHAR, text("abc"), SQL_NULL_DATA, "12", 0, "NULL", {}, false, 13},
    {"CharTooLong", SQL_CHAR, 2, 0, SQL_C_CHAR, text("abc"), 3, nullptr, 32, nullptr, {}, false, 13},
    // binary
    {"VarbinaryFromBinary", SQL_VARBINARY, 4, 0, SQL_C_BINARY, Bytes{0, 0xff, 7}, 3, "16 00 ff 07", 0, "00ff07", {}, false, 13},
    {"VarbinaryFromHexText", SQL_VARBINARY, 4, 0, SQL_C_CHAR, text("0AfF"), 4, "15 0a ff", 0, "0aff", {}, false, 13},
    {"BinaryLongerThanItsColumn", SQL_BINARY, 2, 0, SQL_C_BINARY, Bytes{1, 2, 3}, 3, nullptr, 32, nullptr, {}, false, 13},
    {"NullVarbinary", SQL_VARBINARY, 4, 0, SQL_C_BINARY, Bytes{1}, SQL_NULL_DATA, "12", 0, "NULL", {}, false, 13},
    // decimals
    {"Decimal12345FromText", SQL_DECIMAL, 10, 2, SQL_C_CHAR, text("123.45"), 6, "17 00 02 30 39", 0, "123.45", {}, false, 13},
    {"DecimalMinusOne", SQL_DECIMAL, 10, 0, SQL_C_CHAR, text("-1"), 2, "16 00 00 ff", 0, "-1", {}, false, 13},
    {"DecimalPlus128NeedsASignByte", SQL_NUMERIC, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(128), -99, "17 00 00 00 80", 0, "128", {}, false, 13},
    {"DecimalMinus255", SQL_NUMERIC, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(-255), -99, "17 00 00 ff 01", 0, "-255", {}, false, 13},
    {"DecimalMinus128", SQL_NUMERIC, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(-128), -99, "16 00 00 80", 0, "-128", {}, false, 13},
    {"DecimalFromNumericStruct", SQL_NUMERIC, 10, 2, SQL_C_NUMERIC, raw(numeric(12345, 2, 1)), -99, "17 00 02 30 39", 0, "123.45", {}, false, 13},
    {"DecimalOldProtocolOneByteLength", SQL_DECIMAL, 10, 2, SQL_C_CHAR, text("123.45"), 6, "04 00 02 30 39", 0, "123.45", {}, false, 10},
    {"DecimalOneByteScale", SQL_DECIMAL, 10, 2, SQL_C_CHAR, text("123.45"), 6, "03 02 30 39", 0, "123.45", {}, false, 8},
    {"NullDecimal", SQL_DECIMAL, 10, 2, SQL_C_CHAR, text("1"), SQL_NULL_DATA, "12", 0, "NULL", {}, false, 13},
    {"NullDecimalOldProtocol", SQL_DECIMAL, 10, 2, SQL_C_CHAR, text("1"), SQL_NULL_DATA, "ff", 0, "NULL", {}, false, 10},
    // dates and times
    {"DateFromDate", SQL_TYPE_DATE, 10, 0, SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2024, 2, 29}), -99, "04 07 e8 02 1d", 0, "2024-02-29", {}, false, 13},
    {"DateFromText", SQL_TYPE_DATE, 10, 0, SQL_C_CHAR, text("1999-12-31"), 10, "04 07 cf 0c 1f", 0, "1999-12-31", {}, false, 13},
    {"InvalidDate", SQL_TYPE_DATE, 10, 0, SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2023, 2, 29}), -99, nullptr, 36, nullptr, {}, false, 13},
    {"TimeFromTime", SQL_TYPE_TIME, 8, 0, SQL_C_TYPE_TIME, raw(SQL_TIME_STRUCT{13, 14, 15}), -99, "03 0d 0e 0f", 0, "13:14:15", {}, false, 13},
    {"TimeOfScale3FromTimestamp", SQL_TYPE_TIME, 12, 3, SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{2020, 1, 2, 3, 4, 5, 123000000}), -99, "07 03 04 05 07 54 d4 c0", 0, "03:04:05.123", {}, false, 13},
    {"TimeFractionBeyondScale", SQL_TYPE_TIME, 12, 3, SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{2020, 1, 2, 3, 4, 5, 123456789}), -99, nullptr, 37, nullptr, {}, false, 13},
    {"TimeFractionCutWhenTruncating", SQL_TYPE_TIME, 12, 3, SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{2020, 1, 2, 3, 4, 5, 123456789}), -99, "07 03 04 05 07 54 d4 c0", 0, "03:04:05.123", {}, true, 13},
    {"TimeHour24", SQL_TYPE_TIME, 8, 0, SQL_C_TYPE_TIME, raw(SQL_TIME_STRUCT{24, 0, 0}), -99, nullptr, 36, nullptr, {}, false, 13},
    {"TimestampWithoutFraction", SQL_TYPE_TIMESTAMP, 19, 0, SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 0}), -99, "07 07 e5 06 07 08 09 0a", 0, "2021-06-07 08:09:10", {}, false, 13},
    {"TimestampWithFraction", SQL_TYPE_TIMESTAMP, 23, 3, SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 500000000}), -99, "0b 07 e5 06 07 08 09 0a 1d cd 65 00", 0, "2021-06-07 08:09:10.5", {}, false, 13},
    {"TimestampFractionDroppedWhenTruncating", SQL_TYPE_TIMESTAMP, 23, 3, SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 500000000}), -99, "07 07 e5 06 07 08 09 0a", 0, "2021-06-07 08:09:10", {}, true, 13},
    {"TimestampFromText", SQL_TYPE_TIMESTAMP, 23, 3, SQL_C_CHAR, text("2001-02-03 04:05:06.25"), 22, "0b 07 d1 02 03 04 05 06 0e e6 b2 80", 0, "2001-02-03 04:05:06.25", {}, false, 13},
    {"NullTimestamp", SQL_TYPE_TIMESTAMP, 19, 0, SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{}), SQL_NULL_DATA, "ff", 0, "NULL", {}, false, 13},
    // GUID and the rest
    {"GuidFromText", SQL_GUID, 36, 0, SQL_C_CHAR, text("12345678-9abc-def0-1234-56789abcdef0"), 36, "37 31 32 33 34 35 36 37 38 2d 39 61 62 63 2d 64 65 66 30 2d 31 32 33 34 2d 35 36 37 38 39 61 62 63 64 65 66 30", 0, nullptr, {}, false, 13},
    {"NullGuid", SQL_GUID, 36, 0, SQL_C_GUID, Bytes(16, 0), SQL_NULL_DATA, "12", 0, nullptr, {}, false, 13},
    {"DefaultValueRefused", SQL_INTEGER, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(1), SQL_DEFAULT_PARAM, nullptr, 20, nullptr, {}, false, 13},
    {"NegativeTextLengthRefused", SQL_VARCHAR, 10, 0, SQL_C_CHAR, text("abc"), -7, nullptr, 82, nullptr, {}, false, 13},
    {"NegativeBinaryLengthRefused", SQL_VARBINARY, 10, 0, SQL_C_BINARY, Bytes{1}, -7, nullptr, 82, nullptr, {}, false, 13},
    {"IntervalIsUnsupported", SQL_INTERVAL_DAY, 2, 0, SQL_C_CHAR, text("1"), 1, nullptr, 60, nullptr, {}, false, 13},
};

class ParamValues : public ::testing::TestWithParam<ValueCase> {};

// Reduces the list to its error numbers in index order, so that the test can look at the first one
// with front().
std::vector<int> states(const KoErrorList& list)
{
    std::vector<int> out;
    for (KoSize i = 0; i < list.getCount(); ++i)
        out.push_back(list.getErrorAt(i)->getOdbcErrorNumber());
    return out;
}

TEST_P(ParamValues, EncodeAsTheServiceReadsThem)
{
    const ValueCase& c = GetParam();
    KoErrorList list(nullptr, 1);
    // Errors are collected in the local list from here until giveUpErrorList. That call stands
    // before the first assertion because a failed ASSERT returns at once, which would leave the
    // keeper pointing at a destroyed list.
    KoErrorKeeper::setErrorList(&list);
    KoStmtConvertContext ctx;
    CloudParamSettings settings;
    settings.protocolVersion = c.protocol;
    std::memcpy(settings.typeFlags, c.flags, 4);
    settings.truncateFractions = c.truncate;
    KoColumnDesc col;
    col.sqlType = c.sqlType;
    col.columnSize = c.columnSize;
    // The rows carry one size only, so characters and octets get the same limit. CharTooLong
    // relies on it: three bytes against a column of 2 are refused with 32.
    col.octetLength = c.columnSize;
    col.scale = c.scale;
    col.codePage = 106;
    CloudWireWriter w;
    // For example, a bound SQLINTEGER without a length of its own gets 4, while a row with
    // SQL_NULL_DATA keeps that indicator although its buffer holds a value.
    const std::int64_t length = c.length == -99 ? static_cast<std::int64_t>(c.value.size()) : c.length;
    const int rc = cloudWriteParamValue(w, &ctx, settings, col, c.cType, c.value.data(), length, nullptr, 1);
    const std::vector<int> posted = states(list);
    KoErrorKeeper::giveUpErrorList();
    if (c.wire == nullptr) {
        EXPECT_EQ(1, rc);
        // This has to be an ASSERT, as front() on an empty vector is undefined.
        ASSERT_FALSE(posted.empty());
        // Only the first posted error is compared; later ones do not make the row fail.
        EXPECT_EQ(c.state, posted.front());
        return;
    }
    ASSERT_EQ(0, rc) << (posted.empty() ? 0 : posted.front());
    const Bytes expected = hex(c.wire);
    EXPECT_EQ(toHex(expected.data(), expected.size()), toHex(w.data(), w.length()));
#if KO_TEST_WITH_STANDIN
    // Rows without decoded text stop here, having had only their bytes compared. These are the
    // rows with widened integers and the GUIDs.
    if (c.decoded == nullptr)
        return;
    standin::ParamDesc d;
    // The reader must be told the type that is really on the wire, after the flags have been
    // applied, not the type the parameter was bound as.
    d.sqlType = cloudParamWireType(c.sqlType, c.flags);
    d.scale = c.scale;
    d.precision = static_cast<std::int32_t>(c.columnSize);
    standin::WireReader r(w.data(), w.length());
    standin::ParamValue v;
    ASSERT_TRUE(standin::readParamValue(r, d, c.protocol, &v)) << r.error();
    // A value read correctly with bytes left over would still be a wrong encoding, because the
    // next parameter would start in the wrong place.
    EXPECT_TRUE(r.atEnd());
    std::string got;
    // Each kind is turned into text so that a single string comparison at the end serves every
    // type.
    switch (v.kind) {
    case standin::ParamValue::Null: got = "NULL"; break;
    case standin::ParamValue::Int: got = std::to_string(v.i); break;
    case standin::ParamValue::Real: {
        char b[64];
        // %g drops trailing zeros, which is why the table has "-2" for -2.0f. It prints six
        // significant digits, so a row needing more could not be told apart here.
        std::snprintf(b, sizeof b, "%g", v.d);
        got = b;
        break;
    }
    case standin::ParamValue::Text: got = v.s; break;
    case standin::ParamValue::Blob: got = toHex(reinterpret_cast<const unsigned char*>(v.s.data()), v.s.size()); break;
    }
    std::string want = c.decoded;
    if (v.kind == standin::ParamValue::Blob) {
        // The expected hex is parsed and printed again to get the spacing of toHex: "00ff07"
        // becomes "00 ff 07", the form got already has.
        const Bytes b = hex(c.decoded);
        want = toHex(b.data(), b.size());
    }
    EXPECT_EQ(want, got);
#endif
}

INSTANTIATE_TEST_SUITE_P(Types, ParamValues, ::testing::ValuesIn(kValues),
                         [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

InternalDecimal decimalOf(const char* digits, int point, int sign)
{
    // Digits come most significant first and point counts digits from the left, so point equal to
    // the length means a whole number. A nonzero sign means negative, the opposite of the ODBC
    // convention in numeric() above.
    InternalDecimal d{};
    // The digits are stored without a terminating zero and digitCount alone bounds them. An empty
    // string gives a count of 0, which the test below expects to encode as zero.
    d.digitCount = static_cast<std::uint16_t>(std::strlen(digits));
    std::memcpy(d.digits, digits, d.digitCount);
    d.pointPosition = static_cast<std::int16_t>(point);
    d.sign = static_cast<std::int16_t>(sign);
    d.valid = 1;
    return d;
}

TEST(ParamDecimalBytes, TwosComplementOfTheUnscaledValue)
{
    // The rows sit on the edges where the byte count changes. 127 fits in 7f, but 128 needs a
    // leading 00 to stay positive; -128 is 80 alone, and -129 needs a second byte, ff 7f. Minus
    // zero must come out as plain 00.
    struct Case {
        const char* digits;
        int sign;
        const char* bytes;
    } cases[] = {
        {"", 0, "00"},           {"0", 1, "00"},         {"12345", 0, "30 39"},     {"1", 1, "ff"},
        {"127", 0, "7f"},        {"128", 0, "00 80"},    {"128", 1, "80"},          {"129", 1, "ff 7f"},
        {"256", 1, "ff 00"},     {"65535", 0, "00 ff ff"}, {"18446744073709551616", 0, "01 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        unsigned char area[64];
        // The point goes behind the last digit, so the digits themselves are the unscaled value.
        const InternalDecimal d = decimalOf(c.digits, static_cast<int>(std::strlen(c.digits)), c.sign);
        // The number is written against the end of the area and the result is the index of its
        // first byte. 12345 takes two bytes, so first is 62 of 64 and the bytes run from there to
        // the end.
        const KoSize first = cloudConvertToDecimal(d, area, sizeof area);
        ASSERT_NE(0u, first) << c.digits;
        const Bytes expected = hex(c.bytes);
        EXPECT_EQ(toHex(expected.data(), expected.size()), toHex(area + first, sizeof area - first))
            << (c.sign ? "-" : "") << c.digits;
    }
}

TEST(ParamDecimalBytes, TooManyDigitsForTheAreaGiveZero)
{
    unsigned char area[8];
    // 2^64 needs nine bytes with its sign byte.
    EXPECT_EQ(0u, cloudConvertToDecimal(decimalOf("18446744073709551616", 20, 0), area, sizeof area));
    // 860 digits are one more than accepted. The number would need fewer than 400 bytes, so the
    // refusal comes from the digit count and not from the room in big.
    std::string many(860, '9');
    unsigned char big[1024];
    EXPECT_EQ(0u, cloudConvertToDecimal(decimalOf(many.c_str(), 860, 0), big, sizeof big));
    // Skipping the first character leaves 859 nines, the longest number still accepted, and pins
    // the limit from the other side.
    EXPECT_NE(0u, cloudConvertToDecimal(decimalOf(many.c_str() + 1, 859, 0), big, sizeof big));
}

TEST(ParamName, AtSignPAndTheNumberInUtf16)
{
    // The numbers lie on both sides of a change in digit count, and the last is the largest 32-bit
    // value, whose name needs twelve units and the zero.
    const struct {
        std::uint32_t n;
        const char* name;
    } cases[] = {
        {0, "@P0"}, {1, "@P1"}, {9, "@P9"}, {10, "@P10"}, {99, "@P99"}, {100, "@P100"},
        {65535, "@P65535"}, {4294967295u, "@P4294967295"},
    };
    for (const auto& c : cases) {
        // Guards on both sides: the name and its zero, nothing beyond.
        KoWChar area[CloudStatement::kParamNameUnits + 2];
        for (KoWChar& unit : area)
            unit = 0xFFFF;
        // Writing starts one unit in, so that area[0] remains as the front guard. The returned
        // length does not count the terminating zero.
        const int length = CloudStatement::formatParameter(area + 1, c.n);
        const int expected = static_cast<int>(std::strlen(c.name));
        ASSERT_EQ(expected, length) << c.name;
        for (int i = 0; i < expected; ++i)
            EXPECT_EQ(static_cast<KoWChar>(c.name[i]), area[1 + i]) << c.name << " unit " << i;
        EXPECT_EQ(0, area[1 + expected]) << c.name;
        EXPECT_EQ(0xFFFF, area[0]) << c.name;
        // The name takes units 1 to expected and its zero the one after, so untouched units start
        // at expected + 2. For "@P10" the name is in 1 to 4, the zero in 5 and the guards run from
        // 6.
        for (int i = expected + 2; i < CloudStatement::kParamNameUnits + 2; ++i)
            EXPECT_EQ(0xFFFF, area[i]) << c.name << " unit " << i;
    }
}

TEST(ParamWireType, AdjustedByTheConnectionsTypeFlags)
{
    const unsigned char none[4] = {};
    // With every flag set each integer type still moves up one step only: TINYINT becomes SMALLINT
    // and is not carried on to INTEGER. DECIMAL is unaffected, and GUID travels as VARCHAR even
    // without flags.
    const unsigned char all[4] = {1, 1, 1, 1};
    EXPECT_EQ(SQL_INTEGER, cloudParamWireType(SQL_INTEGER, none));
    EXPECT_EQ(SQL_BIGINT, cloudParamWireType(SQL_INTEGER, all));
    EXPECT_EQ(SQL_SMALLINT, cloudParamWireType(SQL_SMALLINT, none));
    EXPECT_EQ(SQL_INTEGER, cloudParamWireType(SQL_SMALLINT, all));
    EXPECT_EQ(SQL_TINYINT, cloudParamWireType(SQL_TINYINT, none));
    EXPECT_EQ(SQL_SMALLINT, cloudParamWireType(SQL_TINYINT, all));
    EXPECT_EQ(SQL_VARCHAR, cloudParamWireType(SQL_GUID, none));
    EXPECT_EQ(SQL_DECIMAL, cloudParamWireType(SQL_DECIMAL, all));
}

#ifdef KO_HAVE_STANDIN
// SQLDescribeParam's hook on a statement of a connection to the stand-in:
// the service's description for a marker, the fallback beyond them, and
// number 0 refused.
TEST(ParamDescription, FromTheServiceAndBeyondIt)
{
    svctest::ensureInstall();
    svctest::StandIn server;
    ASSERT_TRUE(server.ok);
    svctest::Connection c;
    ASSERT_EQ(0, c.read("DRIVER=Tessa;Service=127.0.0.1;PortNumber=" + std::to_string(server.port()) +
                        ";EncryptionMethod=0;Database=main;UID=test;PWD=secret-pw"))
        << svctest::describe(c.list);
    // The order counts: the connection is initialised and finished before a statement is
    // allocated, and the statement is initialised before its hooks are used.
    ASSERT_EQ(0, c.conn->connectInitW(c.parser)) << svctest::describe(c.list);
    ASSERT_EQ(0, c.conn->finishConnect()) << svctest::describe(c.list);
    c.clear();
    BaseStatement* base = nullptr;
    ASSERT_EQ(0, c.conn->allocStatement(&base));
    ASSERT_EQ(0, base->baseInitialize()) << svctest::describe(c.list);
    auto* s = static_cast<CloudStatement*>(base->hooks);
    const std::u16string text = svctest::widen("SELECT ? + 1, ?");
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text.c_str()), static_cast<std::int64_t>(text.size()));
    ASSERT_EQ(0, s->prepareCompileW(&sql));
    // digits starts at -1 because 0 is the expected answer, and a call that wrote nothing would
    // otherwise pass.
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(0, s->doDescrParam(2, &type, &size, &digits, &nullable)) << svctest::describe(c.list);
    // The stand-in describes every marker as VARCHAR(4000), nullable; wide
    // character support (on by default) makes it the wide type.
    EXPECT_EQ(SQL_WVARCHAR, type);
    EXPECT_EQ(4000u, size);
    EXPECT_EQ(0, digits);
    EXPECT_EQ(SQL_NULLABLE, nullable);
    // The text has two markers, so 3 lies beyond them. The call still succeeds, and the fallback
    // is recognised by its size of 999 and its unknown nullability.
    ASSERT_EQ(0, s->doDescrParam(3, &type, &size, &digits, &nullable));
    EXPECT_EQ(SQL_WVARCHAR, type);
    EXPECT_EQ(999u, size);
    EXPECT_EQ(SQL_NULLABLE_UNKNOWN, nullable);
    // Each output pointer may be null, as an application may ask for only some of the values.
    EXPECT_EQ(0, s->doDescrParam(1, nullptr, nullptr, nullptr, nullptr));
    // Markers are numbered from 1. Zero fails and leaves the state 07009.
    EXPECT_EQ(1, s->doDescrParam(0, &type, &size, &digits, &nullable));
    EXPECT_TRUE(c.hasState("07009"));
    delete base;
}
#endif

}  // namespace
