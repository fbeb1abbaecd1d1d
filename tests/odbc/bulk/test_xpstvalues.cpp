// The text of every value kind in a record, and the schema element of every
// column kind, each written through the API into a one-column document.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/bulk/xpst.h"
#include "tests/odbc/bulk/bulk_test_util.h"

namespace {

// Each case writes one column through the XPst calls and compares the resulting file text. The
// value tests create a document, describe its column, put one value into a temporary store, append
// it as a row, close the writer and look for the record in v.xml. The schema tests append no row
// and look for the column's element in s.xsd. The order of create, describe, append and close is
// the same throughout, and the library is started before and terminated after. These calls return
// 0 for success.
struct ValueCase {
    const char* name;
    std::int32_t sqlType;
    std::uint32_t length;
    std::int32_t isUnsigned;
    // Text for the character and decimal kinds, and for scalar kinds the raw bytes of the C value,
    // as made by of().
    std::string bytes;  // the stored value
    // Separates NULL from an empty value, since bytes is "" in both cases: NULL leaves the column
    // out of the record, while an empty string gives an empty element.
    bool isNull;
    const char* expected;  // the column's line in the record, "" for none
};

// The explicit length keeps zero bytes inside the value, which numbers and structures often
// contain.
std::string raw(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
// Gives the byte image of a value in the machine's own order. The 16-bit number -32768 becomes two
// bytes, one of them zero.
template <typename T>
std::string of(T v) { return raw(&v, sizeof v); }

// Every field is set because the structure starts uninitialised and of() copies its whole image.
// The fraction counts billionths of a second, so 500000000 is half a second.
SQL_TIMESTAMP_STRUCT timestamp(int y, int mo, int d, int h, int mi, int s, unsigned fraction)
{
    SQL_TIMESTAMP_STRUCT t;
    t.year = static_cast<SQLSMALLINT>(y);
    t.month = static_cast<SQLUSMALLINT>(mo);
    t.day = static_cast<SQLUSMALLINT>(d);
    t.hour = static_cast<SQLUSMALLINT>(h);
    t.minute = static_cast<SQLUSMALLINT>(mi);
    t.second = static_cast<SQLUSMALLINT>(s);
    t.fraction = fraction;
    return t;
}

SQL_DATE_STRUCT date(int y, int m, int d)
{
    SQL_DATE_STRUCT v;
    v.year = static_cast<SQLSMALLINT>(y);
    v.month = static_cast<SQLUSMALLINT>(m);
    v.day = static_cast<SQLUSMALLINT>(d);
    return v;
}

SQL_TIME_STRUCT timeOf(int h, int m, int s)
{
    SQL_TIME_STRUCT v;
    v.hour = static_cast<SQLUSMALLINT>(h);
    v.minute = static_cast<SQLUSMALLINT>(m);
    v.second = static_cast<SQLUSMALLINT>(s);
    return v;
}

// Padding of fixed-length text counts characters before escaping: "<" in a column of 4 becomes
// "&lt;" and three blanks, and two characters of two bytes each fill a column of 2. Fixed-length
// binary is filled with zero bytes, so 0A FF in a column of 4 gives 0AFF0000, but a longer value
// is not cut. The unsigned flag decides how the same bits read: 0x80 is -128 or 128. Fractions
// below one have no leading zero, and a timestamp's half second is dropped.
const ValueCase kValueCases[] = {
    {"VarcharEscaped", SQL_VARCHAR, 20, 0, "x < y & z", false, "<V>x &lt; y &amp; z</V>"},
    {"AllFiveEscaped", SQL_LONGVARCHAR, 0, 0, "&<>\"'", false, "<V>&amp;&lt;&gt;&quot;&apos;</V>"},
    {"CharPadded", SQL_CHAR, 5, 0, "ab", false, "<V>ab   </V>"},
    {"CharPaddedAfterEscaping", SQL_WCHAR, 4, 0, "<", false, "<V>&lt;   </V>"},
    {"CharOfTwoByteCharacters", SQL_CHAR, 2, 0, "\xc3\xa9\xc3\xa9", false, "<V>\xc3\xa9\xc3\xa9</V>"},
    {"EmptyVarchar", SQL_VARCHAR, 10, 0, "", false, "<V></V>"},
    {"NullIsMissing", SQL_VARCHAR, 10, 0, "", true, ""},
    {"Decimal", SQL_DECIMAL, 0, 0, "-12.50", false, "<V>-12.50</V>"},
    {"BinaryPadded", SQL_BINARY, 4, 0, "\x0a\xff", false, "<V>0AFF0000</V>"},
    {"BinaryLongerThanItsColumn", SQL_BINARY, 1, 0, "\x0a\xff\xee", false, "<V>0AFFEE</V>"},
    {"Varbinary", SQL_VARBINARY, 4, 0, "\x0a\xff", false, "<V>0AFF</V>"},
    {"LongVarbinaryEmpty", SQL_LONGVARBINARY, 0, 0, "", false, "<V></V>"},
    {"UnsignedIntegerAllBits", SQL_INTEGER, 10, 1, of<std::uint32_t>(0xFFFFFFFFu), false, "<V>4294967295</V>"},
    {"SignedIntegerAllBits", SQL_INTEGER, 10, 0, of<std::uint32_t>(0xFFFFFFFFu), false, "<V>-1</V>"},
    {"SmallintNegative", SQL_SMALLINT, 5, 0, of<std::int16_t>(-32768), false, "<V>-32768</V>"},
    {"SmallintUnsigned", SQL_SMALLINT, 5, 1, of<std::uint16_t>(65535), false, "<V>65535</V>"},
    {"TinyintSigned", SQL_TINYINT, 3, 0, of<std::uint8_t>(0x80), false, "<V>-128</V>"},
    {"TinyintUnsigned", SQL_TINYINT, 3, 1, of<std::uint8_t>(0x80), false, "<V>128</V>"},
    {"BigintLowest", SQL_BIGINT, 19, 0, of<long long>(-9223372036854775807LL - 1), false,
     "<V>-9223372036854775808</V>"},
    {"BigintUnsignedHighest", SQL_BIGINT, 20, 1, of<unsigned long long>(~0ULL), false,
     "<V>18446744073709551615</V>"},
    {"BitTwoIsTrue", SQL_BIT, 1, 0, of<unsigned char>(2), false, "<V>true</V>"},
    {"BitZeroIsFalse", SQL_BIT, 1, 0, of<unsigned char>(0), false, "<V>false</V>"},
    {"RealThird", SQL_REAL, 7, 0, of<float>(1.0f / 3.0f), false, "<V>.3333333</V>"},
    {"DoubleTwoThirds", SQL_DOUBLE, 15, 0, of<double>(2.0 / 3.0), false, "<V>.666666666666667</V>"},
    {"FloatIsADouble", SQL_FLOAT, 15, 0, of<double>(1e21), false, "<V>1E21</V>"},
    {"Date", SQL_TYPE_DATE, 10, 0, of(date(2024, 2, 29)), false, "<V>2024-02-29</V>"},
    {"Time", SQL_TYPE_TIME, 8, 0, of(timeOf(7, 5, 9)), false, "<V>07:05:09</V>"},
    {"TimestampWithoutFraction", SQL_TYPE_TIMESTAMP, 23, 0, of(timestamp(2024, 2, 29, 13, 5, 9, 500000000)), false,
     "<V>2024-02-29T13:05:09</V>"},
};

class XPstValues : public TempDirTest, public ::testing::WithParamInterface<ValueCase> {
protected:
    void SetUp() override
    {
        // The base goes first, and a failed start of the library ends the test here.
        TempDirTest::SetUp();
        ASSERT_EQ(0, XPstInit(nullptr));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the library is terminated before the base cleans up.
        XPstTerminate();
        TempDirTest::TearDown();
    }
};

TEST_P(XPstValues, RecordHoldsTheValueText)
{
    const ValueCase& c = GetParam();
    // The descriptor holds only a pointer to the name, so the vector is a named local that lives
    // until the test ends.
    std::vector<KoWChar> columnName = utf16("V");
    std::vector<KoWChar> target = utf16(dir + "/v.xml");
    // After the length come precision, scale, nullable and the unsigned flag. Nullable is 1
    // because one case stores NULL.
    XML_PERSIST_COL_DESC column = {columnName.data(), c.sqlType, c.length, 0, 0, 1, c.isUnsigned};
    void* writer = nullptr;
    void* values = nullptr;
    ASSERT_EQ(0, XPstCreate(target.data(), 2, &writer));
    ASSERT_EQ(0, XPstDescribeColumns(writer, &column, 1));
    ASSERT_EQ(0, XPstTmpDataCreate(&values));
    // NULL is passed as a null pointer with length -1. An empty value has a real pointer and
    // length 0.
    ASSERT_EQ(0, XPstTmpDataSetNextData(values, c.isNull ? nullptr : c.bytes.data(),
                                        c.isNull ? -1 : static_cast<std::int32_t>(c.bytes.size())));
    EXPECT_EQ(0, XPstAppendRowData(writer, values, 1));
    // The close comes before the file is read, since the expected text runs on to the end tag of
    // the table.
    EXPECT_EQ(0, XPstClose(writer));
    XPstTmpDataDestroy(values);
    const std::string text = readText(dir + "/v.xml");
    // For NULL the line is empty, without even a newline, so the start and end tags of the record
    // must follow each other directly.
    const std::string line = *c.expected != 0 ? std::string("        ") + c.expected + "\n" : "";
    // The search text spans the whole record and the end of the table, so an additional column or
    // row would break the match.
    EXPECT_NE(text.find("    <record>\n" + line + "    </record>\n</table>\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, XPstValues, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.name); });

// A stored value shorter than its type's C structure is refused, not read past.
TEST_F(TempDirTest, ShortScalarValueIsRefused)
{
    ASSERT_EQ(0, XPstInit(nullptr));
    std::vector<KoWChar> columnName = utf16("V");
    std::vector<KoWChar> target = utf16(dir + "/v.xml");
    XML_PERSIST_COL_DESC column = {columnName.data(), SQL_TYPE_TIMESTAMP, 23, 0, 0, 1, 0};
    void* writer = nullptr;
    void* values = nullptr;
    ASSERT_EQ(0, XPstCreate(target.data(), 1, &writer));
    ASSERT_EQ(0, XPstDescribeColumns(writer, &column, 1));
    ASSERT_EQ(0, XPstTmpDataCreate(&values));
    // Storing succeeds because this call is given no column type. The mismatch between 3 bytes and
    // a timestamp structure shows only when the row is appended.
    ASSERT_EQ(0, XPstTmpDataSetNextData(values, "abc", 3));
    EXPECT_EQ(1, XPstAppendRowData(writer, values, 1));
    // The failed append posts two errors, and their order is part of the check.
    EXPECT_EQ((std::vector<unsigned>{1030, 1012}), postedNumbers());
    // The writer is cancelled instead of closed, and the half-written document must be gone
    // afterwards.
    XPstCancel(writer);
    XPstTmpDataDestroy(values);
    XPstTerminate();
    EXPECT_FALSE(fileExists(dir + "/v.xml"));
}

// One column description and the schema text it must produce. The numeric fields go into the
// descriptor unchanged.
struct SchemaCase {
    const char* name;
    const char* column;  // UTF-8 column name
    std::int32_t sqlType;
    // Unsigned, so that 0xFFFFFFFF has to appear as 4294967295 and not as -1.
    std::uint32_t length;
    std::int32_t precision;
    std::int32_t scale;
    std::int32_t nullable;
    std::int32_t isUnsigned;
    const char* expected;  // mode-2 schema lines of the column
};

// Fixed-length text gets a length facet, varying text and binary get maxLength, and the long kinds
// get neither. Nullable 1 turns into minOccurs 0, and nullable 0 into minOccurs 1. A character not
// accepted in the element name becomes _xHHHH_ with its code in hexadecimal: a blank, 0x20, turns
// "a b" into a_x0020_b. A digit is replaced only at the start, so "1x" becomes _x0031_x while the
// 1 in the name ending in "-1" stays. A colon is replaced as well, and an empty name becomes "_".
const SchemaCase kSchemaCases[] = {
    {"Char", "C", SQL_CHAR, 5, 0, 0, 1, 0,
     "        <element name=\"C\" minOccurs=\"0\">\n"
     "            <simpleType base=\"string\">\n"
     "                <length value=\"5\"/>\n"
     "            </simpleType>\n"
     "        </element>\n"},
    {"WvarcharNotNull", "C", SQL_WVARCHAR, 12, 0, 0, 0, 0,
     "        <element name=\"C\" minOccurs=\"1\">\n"
     "            <simpleType base=\"string\">\n"
     "                <maxLength value=\"12\"/>\n"
     "            </simpleType>\n"
     "        </element>\n"},
    {"Numeric", "C", SQL_NUMERIC, 0, 12, 4, 2, 0,
     "        <element name=\"C\" minOccurs=\"0\">\n"
     "            <simpleType base=\"decimal\">\n"
     "                <precision value=\"12\"/>\n"
     "                <scale value=\"4\"/>\n"
     "            </simpleType>\n"
     "        </element>\n"},
    {"LengthAsUnsigned", "C", SQL_VARBINARY, 0xFFFFFFFFu, 0, 0, 1, 0,
     "        <element name=\"C\" minOccurs=\"0\">\n"
     "            <simpleType base=\"binary\">\n"
     "                <encoding value=\"hex\"/>\n"
     "                <maxLength value=\"4294967295\"/>\n"
     "            </simpleType>\n"
     "        </element>\n"},
    {"LongVarbinary", "C", SQL_LONGVARBINARY, 100, 0, 0, 1, 0,
     "        <element name=\"C\" minOccurs=\"0\">\n"
     "            <simpleType base=\"binary\">\n"
     "                <encoding value=\"hex\"/>\n"
     "            </simpleType>\n"
     "        </element>\n"},
    {"UnsignedBigint", "C", SQL_BIGINT, 20, 0, 0, 1, 1,
     "        <element name=\"C\" minOccurs=\"0\" type=\"unsignedLong\"/>\n"},
    {"UnsignedTinyint", "C", SQL_TINYINT, 3, 0, 0, 0, 1,
     "        <element name=\"C\" minOccurs=\"1\" type=\"unsignedByte\"/>\n"},
    {"Timestamp", "C", SQL_TYPE_TIMESTAMP, 23, 0, 0, 1, 0,
     "        <element name=\"C\" minOccurs=\"0\" type=\"timeInstant\"/>\n"},
    {"Wlongvarchar", "C", SQL_WLONGVARCHAR, 0, 0, 0, 1, 0,
     "        <element name=\"C\" minOccurs=\"0\" type=\"string\"/>\n"},
    {"NameWithABlank", "a b", SQL_REAL, 7, 0, 0, 1, 0,
     "        <element name=\"a_x0020_b\" minOccurs=\"0\" type=\"float\"/>\n"},
    {"NameStartingWithADigit", "1x", SQL_DOUBLE, 15, 0, 0, 1, 0,
     "        <element name=\"_x0031_x\" minOccurs=\"0\" type=\"double\"/>\n"},
    {"NameWithAQuote", "x\"y", SQL_BIT, 1, 0, 0, 1, 0,
     "        <element name=\"x_x0022_y\" minOccurs=\"0\" type=\"boolean\"/>\n"},
    {"NameWithAColon", "a:b", SQL_INTEGER, 10, 0, 0, 1, 0,
     "        <element name=\"a_x003A_b\" minOccurs=\"0\" type=\"int\"/>\n"},
    {"NameInAnotherScript", "\xd0\xb8\xd0\xbc\xd1\x8f-1", SQL_SMALLINT, 5, 0, 0, 1, 0,
     "        <element name=\"\xd0\xb8\xd0\xbc\xd1\x8f-1\" minOccurs=\"0\" type=\"short\"/>\n"},
    {"NameWithMarkup", "<&>", SQL_TYPE_DATE, 10, 0, 0, 1, 0,
     "        <element name=\"_x003C__x0026__x003E_\" minOccurs=\"0\" type=\"date\"/>\n"},
    {"EmptyName", "", SQL_TYPE_TIME, 8, 0, 0, 1, 0,
     "        <element name=\"_\" minOccurs=\"0\" type=\"time\"/>\n"},
};

// Takes only the directory from its base; unlike XPstValues, the test body starts and terminates
// the library itself.
class XPstSchemaCases : public TempDirTest, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(XPstSchemaCases, SchemaElementOfTheColumn)
{
    const SchemaCase& c = GetParam();
    ASSERT_EQ(0, XPstInit(nullptr));
    std::vector<KoWChar> columnName = utf16(c.column);
    std::vector<KoWChar> target = utf16(dir + "/s.xml");
    XML_PERSIST_COL_DESC column = {columnName.data(), c.sqlType, c.length, c.precision, c.scale, c.nullable,
                                   c.isUnsigned};
    void* writer = nullptr;
    ASSERT_EQ(0, XPstCreate(target.data(), 2, &writer));
    // No row is appended after this, so the schema must come from the description alone.
    ASSERT_EQ(0, XPstDescribeColumns(writer, &column, 1));
    EXPECT_EQ(0, XPstClose(writer));
    XPstTerminate();
    // The schema lies beside the document under the same base name: s.xml gives s.xsd.
    const std::string schema = readText(dir + "/s.xsd");
    // The expected lines must fill the whole recordType element, so a second element or a stray
    // facet would fail the search.
    EXPECT_NE(schema.find("<complexType name=\"recordType\">\n" + std::string(c.expected) + "</complexType>\n"
                          "</schema>\n"),
              std::string::npos)
        << schema;
    // The document of a result without rows is complete.
    EXPECT_NE(readText(dir + "/s.xml").find(" s.xsd\">\n</table>\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, XPstSchemaCases, ::testing::ValuesIn(kSchemaCases),
                         [](const ::testing::TestParamInfo<SchemaCase>& p) { return std::string(p.param.name); });

}  // namespace
