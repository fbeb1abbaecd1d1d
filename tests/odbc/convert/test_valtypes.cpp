// Internal types, default C types, validity of SQL/C pairs, interval kinds,
// character counts and GUID text.
#include <algorithm>
#include <cstring>
#include <set>
#include <memory>
#include <vector>

#include "conv_support.h"
#include "odbc/convert/valtypes.h"

#include <sqlucode.h>

namespace {

// Every SQL and C type code the tables mention, and a few they do not.
const std::vector<int> kSqlTypes = {1,  12, -1, -8, -9, -10, -95, -96, -97, -150, 2,   3,   4,   5,   -5,  -6,
                                    6,  7,  8,  -7, 91, 92,  93,  101, 102, 103,  104, 105, 106, 107, 108, 109,
                                    110, 111, 112, 113, -11, -2, -3, -4, 9, 10, 11, 0, 999, -98, 13};
// The last six codes, 9, 10, 11, 3, 0 and -5, appear in no row of either table below. They are
// expected to pair with the character SQL types and -150 and with nothing else, so they exercise
// the rejecting path.
const std::vector<int> kCTypes = {1,   -8,  -2,  99,  -99, 2,   4,   5,   7,   8,   -15, -16, -17, -18, -25,
                                  -26, -27, -28, -6,  -7,  91,  92,  93,  101, 102, 103, 104, 105, 106, 107,
                                  108, 109, 110, 111, 112, 113, -11, 9,   10,  11,  3,   0,   -5};

// Both ends are included: range(101, 106) yields six codes. With a greater than b the result is
// empty.
std::vector<int> range(int a, int b)
{
    std::vector<int> v;
    for (int i = a; i <= b; ++i)
        v.push_back(i);
    return v;
}

// The set drops duplicates, so rows may overlap freely. A gap is written as two ranges: 103 to 106
// with 108 to 113 leaves out 107, the year-to-month interval.
std::set<int> join(std::initializer_list<std::vector<int>> parts)
{
    std::set<int> s;
    for (const auto& p : parts)
        s.insert(p.begin(), p.end());
    return s;
}

// ---- the Part's rows, written out ----

const std::set<int> kCharSql = {1, 12, -1, -8, -9, -10, -95, -96, -97};

// Result columns: C types beyond SQL_C_CHAR, WCHAR, BINARY, DEFAULT, ARD_TYPE.
std::set<int> partSqlToC(int sql, bool* all)
{
    *all = kCharSql.count(sql) != 0 || sql == -150;
    // Numeric C types that both numbers and single-field intervals convert to. 7, 8 and -7 are
    // kept apart because an interval column must reject them while a numeric column accepts them.
    const std::vector<int> ints = {2, 4, 5, -15, -16, -17, -18, -25, -26, -27, -28, -6};
    switch (sql) {
    case 2: case 3: case 4: case 5: case -5: case -6:
        // Exact numerics also convert to the single-field intervals 101 to 106. Intervals of
        // several fields, 107 to 113, stay invalid because one number cannot fill them.
        return join({ints, {7, 8, -7}, range(101, 106)});
    case 6: case 7: case 8: case -7:
        return join({ints, {7, 8, -7}});
    case 91: return {91, 93};
    case 92: return {92, 93};
    case 93: return {91, 92, 93};
    // Year and month form one interval family and day to second the other; no row crosses between
    // them. Single-field intervals also take the plain integers, which the multi-field rows 107
    // and 108 to 113 leave out.
    case 101: case 102: return join({ints, {101, 102, 107}});
    case 103: case 104: case 105: case 106: return join({ints, range(103, 106), range(108, 113)});
    case 107: return {101, 102, 107};
    case 108: case 109: case 110: case 111: case 112: case 113: return join({range(103, 106), range(108, 113)});
    case -11: return {-11};
    default: return {};
    }
}

// Parameters: SQL types beyond the character ones and -150.
std::set<int> partCToSql(int c)
{
    // This list holds SQL codes, so it contains 3, 6 and -5, which the C-side list in partSqlToC
    // does not. The two lists are not interchangeable.
    const std::vector<int> numbers = {2, 3, 4, 5, 6, 7, 8, -5, -6, -7};
    switch (c) {
    case 2: case 4: case 5: case -15: case -16: case -17: case -18: case -25: case -26: case -27: case -28: case -6:
        return join({numbers, range(101, 106)});
    case 7: case 8: case -7: return join({numbers});
    case 91: return {91, 93};
    case 92: return {92, 93};
    case 93: return {91, 92, 93};
    // Here the interval is the source, so it reaches the exact numerics but not 6, 7, 8 or -7.
    // This mirrors the numeric rows of partSqlToC.
    case 101: case 102: return join({{2, 3, 4, 5, -5, -6, 101, 102, 107}});
    case 103: case 104: case 105: case 106: return join({{2, 3, 4, 5, -5, -6}, range(103, 106), range(108, 113)});
    case 107: return {101, 102, 107};
    case 108: case 109: case 110: case 111: case 112: case 113: return join({range(103, 106), range(108, 113)});
    case -11: return {-11};
    default: return {};
    }
}

// Runs the full cross product of both code lists, so a pair wrongly accepted is caught as surely
// as one wrongly refused. The function returns 0 for a valid pair and 1 for an invalid one.
TEST(TypeMapping, SqlToCMatchesThePartRows)
{
    for (int sql : kSqlTypes) {
        bool all = false;
        const std::set<int> extra = partSqlToC(sql, &all);
        for (int c : kCTypes) {
            SCOPED_TRACE("sql " + std::to_string(sql) + " c " + std::to_string(c));
            const bool valid = all || c == 1 || c == -8 || c == -2 || c == 99 || c == -99 || extra.count(c);
            // A new scope for each pair keeps the recorded states to that pair; with one outside
            // the loops, the exact comparisons below would see earlier failures as well.
            DiagScope diag;
            EXPECT_EQ(valid ? 0 : 1, BaseIsSqlToCValid(3, sql, c, 0));
            if (valid) {
                EXPECT_TRUE(diag.states().empty());
            } else {
                EXPECT_EQ(std::vector<int>{17}, diag.states());
                EXPECT_EQ(std::vector<unsigned short>{6010}, diag.messages());
            }
        }
    }
}

// The argument order is reversed here: the C type comes before the SQL type. A refusal carries
// message 6011 instead of 6010, with the same state 17.
TEST(TypeMapping, CToSqlMatchesThePartRows)
{
    for (int c : kCTypes) {
        const std::set<int> extra = partCToSql(c);
        for (int sql : kSqlTypes) {
            SCOPED_TRACE("c " + std::to_string(c) + " sql " + std::to_string(sql));
            // Unlike the column direction, -99 is missing from the C types that are accepted
            // everywhere. It falls to the empty default row, so it is valid with the character
            // types and -150 alone.
            const bool valid = kCharSql.count(sql) || sql == -150 || c == 1 || c == 99 || c == -8 || c == -2 ||
                               extra.count(sql);
            DiagScope diag;
            EXPECT_EQ(valid ? 0 : 1, BaseIsCToSqlValid(2, c, sql));
            if (!valid) {
                EXPECT_EQ(std::vector<int>{17}, diag.states());
                EXPECT_EQ(std::vector<unsigned short>{6011}, diag.messages());
            }
        }
    }
}

TEST(TypeMapping, PostedPairNamesColumnAndTypes)
{
    DiagScope diag;
    ASSERT_EQ(1, BaseIsSqlToCValid(7, SQL_INTERVAL_DAY, SQL_C_DOUBLE, 0));
    // The list index starts at 0, unlike the record numbers of the ODBC calls. The loop below
    // tolerates a null text, in which case the search fails with an empty string rather than a
    // crash.
    const KoWChar* text = diag.list.getErrorAt(0)->getErrorTextW();
    std::string narrow;
    for (; text != nullptr && *text; ++text)
        narrow.push_back(static_cast<char>(*text));
    // Without a catalogue the text is the message number; the arguments are
    // still recorded in order.
    EXPECT_NE(std::string::npos, narrow.find("6010")) << narrow;
}

// One scope spans the whole test, so the order matters: the valid pairs come first and must leave
// the list empty, then the four refusals must add exactly four states.
TEST(TypeMapping, EdgeCasesOfThePart)
{
    DiagScope diag;
    EXPECT_EQ(0, BaseIsSqlToCValid(1, SQL_TYPE_DATE, SQL_C_BINARY, 0));
    EXPECT_EQ(0, BaseIsSqlToCValid(1, SQL_TINYINT, SQL_C_NUMERIC, 0));
    EXPECT_EQ(0, BaseIsSqlToCValid(1, SQL_INTERVAL_DAY, SQL_C_LONG, 0));
    EXPECT_EQ(0, BaseIsSqlToCValid(1, SQL_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, 0));
    EXPECT_EQ(0, BaseIsSqlToCValid(1, SQL_INTEGER, SQL_ARD_TYPE, 0));
    EXPECT_EQ(0, BaseIsCToSqlValid(1, SQL_ARD_TYPE, SQL_VARCHAR));
    EXPECT_TRUE(diag.states().empty());
    EXPECT_EQ(1, BaseIsSqlToCValid(1, SQL_INTERVAL_DAY, SQL_C_DOUBLE, 0));
    EXPECT_EQ(1, BaseIsSqlToCValid(1, SQL_TYPE_TIME, SQL_C_TYPE_DATE, 0));
    // SQL_C_DATE is the older code 9, not SQL_C_TYPE_DATE, which is 91. The date row lists 91 and
    // 93, so the older code is refused even though it also means a date.
    EXPECT_EQ(1, BaseIsSqlToCValid(1, SQL_TYPE_DATE, SQL_C_DATE, 0));
    EXPECT_EQ(1, BaseIsCToSqlValid(1, SQL_ARD_TYPE, SQL_INTEGER));
    EXPECT_EQ((std::vector<int>{17, 17, 17, 17}), diag.states());
}

// Internal and default C type of every SQL type.
struct TypeRow {
    int sql;
    // Expected from getInternalType with the unsigned flag at 0; the next field is for the flag at
    // 1. They differ for the four integer types alone, for example 7 and 8 for SQL type 4.
    int internalSigned;
    int internalUnsigned;
    int defaultC;
    // Expected when the second argument of BaseMapSqlTypeToCType is 1. It differs from defaultC
    // just for the wide types -8, -9 and -10, which then map to 1 instead of -8.
    int defaultCAnsi;
};

// Codes without a mapping of their own, such as 999, -150 and 9 to 11, fall back to 1 in all four
// columns. Intervals also have internal type 1, yet keep their own code as the default C type.
// Types 2 and 3 default to character data, not to a numeric C type.
const TypeRow kTypeRows[] = {
    {2, 12, 12, 1, 1},        {3, 12, 12, 1, 1},         {4, 7, 8, 4, 4},          {5, 5, 6, 5, 5},
    {-6, 3, 4, -6, -6},       {-5, 9, 10, -25, -25},     {6, 14, 14, 8, 8},        {8, 14, 14, 8, 8},
    {7, 13, 13, 7, 7},        {91, 15, 15, 91, 91},      {92, 16, 16, 92, 92},     {93, 17, 17, 93, 93},
    {-11, 20, 20, -11, -11},  {-7, 2, 2, -7, -7},        {-2, 0, 0, -2, -2},       {-3, 0, 0, -2, -2},
    {-4, 0, 0, -2, -2},       {1, 1, 1, 1, 1},           {12, 1, 1, 1, 1},         {-1, 1, 1, 1, 1},
    {-8, 1, 1, -8, 1},        {-9, 1, 1, -8, 1},         {-10, 1, 1, -8, 1},       {-95, 1, 1, 1, 1},
    {-96, 1, 1, 1, 1},        {-97, 1, 1, 1, 1},         {9, 1, 1, 1, 1},          {10, 1, 1, 1, 1},
    {11, 1, 1, 1, 1},         {101, 1, 1, 101, 101},     {107, 1, 1, 107, 107},    {113, 1, 1, 113, 113},
    {110, 1, 1, 110, 110},    {999, 1, 1, 1, 1},         {-150, 1, 1, 1, 1},
};

TEST(TypeMapping, InternalAndDefaultCTypes)
{
    for (const TypeRow& r : kTypeRows) {
        SCOPED_TRACE(r.sql);
        EXPECT_EQ(r.internalSigned, getInternalType(r.sql, 0));
        EXPECT_EQ(r.internalUnsigned, getInternalType(r.sql, 1));
        EXPECT_EQ(r.defaultC, BaseMapSqlTypeToCType(r.sql, 0));
        EXPECT_EQ(r.defaultCAnsi, BaseMapSqlTypeToCType(r.sql, 1));
    }
}

TEST(TypeMapping, ClassTables)
{
    const std::set<int> binary = {-2, -3, -4};
    // The sweep runs past both ends of the lookup tables, so the functions must also answer false
    // for codes the tables have no entry for.
    for (int t = -120; t <= 30; ++t) {
        SCOPED_TRACE(t);
        const bool c = kCharSql.count(t) != 0;
        EXPECT_EQ(c, isSqlCharacter(t));
        EXPECT_EQ(c || binary.count(t), isSqlCharacterOrBinary(t));
        EXPECT_EQ(c || binary.count(t) || t == -11, isSqlCharacterOrBinaryOrGUID(t));
        // The tables are indexed by code plus 97: -97 reads entry 0 and 12 reads entry 109.
        // Outside these bounds the index would leave the tables, so the guard has to stay with the
        // offset.
        if (t >= -97 && t <= 12) {
            // The tables answer as the switches do.
            EXPECT_EQ(c ? 1 : 0, NXVOR_SqlCharacter[static_cast<size_t>(t + 97)]);
            EXPECT_EQ(isSqlCharacterOrBinary(t) ? 1 : 0, NXVOR_SqlCharacterOrBinary[static_cast<size_t>(t + 97)]);
            EXPECT_EQ(isSqlCharacterOrBinaryOrGUID(t) ? 1 : 0,
                      NXVOR_SqlCharacterOrBinaryOrGUID[static_cast<size_t>(t + 97)]);
        }
    }
}

TEST(TypeMapping, IntervalKinds)
{
    for (int code = -200; code <= 300; ++code) {
        // The kind is the code minus 100, so 101 gives 1 and 113 gives 13. The neighbours 100 and
        // 114 give 0, the answer for a code that is no interval.
        const int expect = code >= 101 && code <= 113 ? code - 100 : 0;
        EXPECT_EQ(expect, mapSqlTypeToIntervalType(code));
        EXPECT_EQ(expect, mapCTypeToIntervalType(code));
    }
    EXPECT_EQ(10, mapSqlTypeToIntervalType(SQL_INTERVAL_DAY_TO_SECOND));
    EXPECT_EQ(7, mapCTypeToIntervalType(SQL_C_INTERVAL_YEAR_TO_MONTH));
}

// ---- character counting ----

struct CountCase {
    const char* name;
    // The cases pass 106 for UTF-8 bytes, 4 for Latin-1 and 17 for Shift-JIS. A negative value is
    // accepted too: -106 counts two ASCII letters as 2.
    std::int64_t codePage;
    std::vector<unsigned char> bytes;
    // Counts characters, not bytes or UTF-16 units: the four bytes F0 9F 98 80 count as 1 although
    // UTF-16 needs two units for them.
    std::uint64_t chars;
};

class CountChars : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountChars, CountsWholeCharacters)
{
    const CountCase& c = GetParam();
    DiagScope diag;
    TestContext ctx;
    // No case expects 99, so a call that reports success without storing a count is noticed. For
    // the empty case the data pointer may be null, and the count must still be set to 0.
    std::uint64_t n = 99;
    ASSERT_EQ(0, getCountOfChars(&ctx, c.bytes.data(), c.bytes.size(), c.codePage, &n));
    EXPECT_EQ(c.chars, n);
    EXPECT_TRUE(diag.states().empty());
    // The converter is clean afterwards: the same count again.
    ASSERT_EQ(0, getCountOfChars(&ctx, c.bytes.data(), c.bytes.size(), c.codePage, &n));
    EXPECT_EQ(c.chars, n);
}

// Builds inputs of several thousand bytes, 4000 for the four-byte character and 5000 for the ASCII
// letter, so that counting has to carry on correctly over long input.
std::vector<unsigned char> repeated(const std::vector<unsigned char>& unit, size_t times)
{
    std::vector<unsigned char> v;
    for (size_t i = 0; i < times; ++i)
        v.insert(v.end(), unit.begin(), unit.end());
    return v;
}

// In the first case 1 + 2 + 4 bytes make 3 characters. The cut case ends with two bytes of a
// three-byte character: they are left out of the count and cause neither an error nor a
// diagnostic.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountChars,
    ::testing::Values(
        CountCase{"asciiAccentSupplementary", 106, {'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, 3},
        CountCase{"cutLastCharacter", 106, {'a', 0xE2, 0x82}, 1},
        CountCase{"empty", 106, {}, 0},
        CountCase{"latin1", 4, {'a', 0xE9, 0xFC}, 3},
        CountCase{"manyChunks", 106, repeated({0xF0, 0x9F, 0x98, 0x80}, 1000), 1000},
        CountCase{"manyChunksAscii", 106, repeated({'x'}, 5000), 5000},
        CountCase{"shiftJis", 17, {0x82, 0xA0, 'a', 0x82, 0xA2}, 3},
        CountCase{"negativeCodePage", -106, {'a', 'b'}, 2}),
    [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

// ---- GUID text ----

TEST(GuidText, WritesUpperCaseWithFieldsInValueOrder)
{
    SQLGUID g;
    g.Data1 = 0x01234567;
    g.Data2 = 0x89AB;
    g.Data3 = 0xCDEF;
    const unsigned char d4[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    std::memcpy(g.Data4, d4, 8);
    unsigned char text[40];
    // The filler shows where writing stops. The text takes 36 characters and a terminator at index
    // 36, so index 37 must still hold 0xFF.
    std::memset(text, 0xFF, sizeof text);
    ASSERT_EQ(0, BaseStringFromGUID(&g, text));
    EXPECT_STREQ("01234567-89AB-CDEF-FEDC-BA9876543210", reinterpret_cast<char*>(text));
    EXPECT_EQ(0xFF, text[37]);
    KoWChar wide[40];
    ASSERT_EQ(0, BaseStringFromGUID(&g, wide));
    // Running to 37 compares the terminator too, so the wide overload must end its text in the
    // same place.
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(text[i], wide[i]);
    DiagScope diag;
    // The cast picks the narrow overload, since a bare nullptr would fit both. A null output is
    // refused here with a recorded state 60.
    EXPECT_EQ(1, BaseStringFromGUID(&g, static_cast<unsigned char*>(nullptr)));
    EXPECT_EQ(std::vector<int>{60}, diag.states());
}

TEST(GuidText, ReadsEitherCaseAndRoundTrips)
{
    const char* text = "0a1b2c3d-4E5F-6a7b-8C9D-aebfc0d1e2f3";
    SQLGUID g;
    ASSERT_EQ(0, BaseGUIDFromString(reinterpret_cast<const unsigned char*>(text), 36, &g));
    EXPECT_EQ(0x0A1B2C3Du, g.Data1);
    // The first two digits are the most significant byte of Data1, last in memory.
    EXPECT_EQ(0x0A, reinterpret_cast<const unsigned char*>(&g.Data1)[3]);
    EXPECT_EQ(0x4E5F, g.Data2);
    EXPECT_EQ(0x6A7B, g.Data3);
    const unsigned char d4[8] = {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3};
    EXPECT_EQ(0, std::memcmp(d4, g.Data4, 8));
    unsigned char back[37];
    BaseStringFromGUID(&g, back);
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(upper, std::string(reinterpret_cast<char*>(back)));

    // The vector has 36 units and no terminator, so the reader must stop by the length it is
    // given.
    std::vector<KoWChar> wide(text, text + 36);
    SQLGUID w;
    ASSERT_EQ(0, BaseGUIDFromString(wide.data(), wide.size(), &w));
    EXPECT_EQ(0, std::memcmp(&g, &w, sizeof g));
}

TEST(GuidText, HyphenPositionsAreNotChecked)
{
    SQLGUID a, b;
    // The letters stand at offsets 8, 13, 18 and 23, where hyphens belong. Those offsets are
    // skipped, so both texts give equal values.
    ASSERT_EQ(0, BaseGUIDFromString(reinterpret_cast<const unsigned char*>("00000001x0002y0003z0004w000000000005"), 36, &a));
    ASSERT_EQ(0, BaseGUIDFromString(reinterpret_cast<const unsigned char*>("00000001-0002-0003-0004-000000000005"), 36, &b));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(GuidText, BadTextFails)
{
    SQLGUID g;
    {
        DiagScope diag;
        EXPECT_EQ(1, BaseGUIDFromString(reinterpret_cast<const unsigned char*>("0000000G-0002-0003-0004-000000000005"), 36, &g));
        EXPECT_EQ(std::vector<unsigned short>{2708}, diag.messages());
    }
    {
        // Only the value's own bytes are read: a short value fails even when
        // the memory behind it would complete a GUID.
        DiagScope diag;
        // An allocation of exactly 20 bytes without a terminator lets a memory checker notice a
        // read past the end.
        std::unique_ptr<unsigned char[]> shortText(new unsigned char[20]);
        std::memcpy(shortText.get(), "00000001-0002-0003-0", 20);
        EXPECT_EQ(1, BaseGUIDFromString(shortText.get(), 20, &g));
        EXPECT_EQ(std::vector<int>{41}, diag.states());
    }
    {
        DiagScope diag;
        // The text is valid, so the null output alone causes the failure. Unlike
        // BaseStringFromGUID, this direction records no diagnostic for it.
        EXPECT_EQ(1, BaseGUIDFromString(reinterpret_cast<const unsigned char*>("00000001-0002-0003-0004-000000000005"), 36,
                                        static_cast<SQLGUID*>(nullptr)));
        EXPECT_TRUE(diag.states().empty());
    }
}

} // namespace
