// The constant-name tables: their rows against the ODBC headers, the names
// shown for values that two rows share, and the lookups.
#include <algorithm>
#include <set>

#include "trace/header_rows.h"
#include "trace_fixture.h"
#include "trace/trcnames.h"

namespace {

// Names the ODBC headers lack: the three code-page attributes of this driver.
const std::set<std::string> kNotInHeaders = {"SQL_ATTR_APP_WCHAR_TYPE", "SQL_ATTR_APP_UNICODE_TYPE",
                                             "SQL_ATTR_DRIVER_UNICODE_TYPE"};

// Rows whose value differs from the headers': the 32-bit headers make
// SQL_C_BOOKMARK SQL_C_ULONG, while the table keeps -27.
std::set<std::string> expectedDifferences()
{
    // Pointer size decides whether the 32-bit header values apply. On a 64-bit build the set is
    // empty, so a single differing row is enough to fail the final comparison.
    if (sizeof(void*) == 4)
        return {"SQL_C_BOOKMARK"};
    return {};
}

// Works in two passes. The first adds up the row counts of every table in traceNameTableNames and
// requires the total to equal kHeaderRowCount, so a row added to a table but not to the header
// list is noticed. The second finds each header row by table name and index and compares name and
// value.
TEST(TraceNameTables, EveryRowAgainstTheOdbcHeaders)
{
    std::size_t total = 0;
    // The list of names ends with a null pointer, so a new table has to go in front of that entry
    // to be counted.
    for (const char* const* t = traceNameTableNames; *t != nullptr; ++t) {
        std::size_t count = 0;
        ASSERT_NE(traceNameTable(*t, &count), nullptr) << *t;
        total += count;
    }
    // The generated list saw every row.
    ASSERT_EQ(kHeaderRowCount, total);

    std::set<std::string> missing;
    std::set<std::string> differing;
    for (std::size_t i = 0; i < kHeaderRowCount; ++i) {
        const HeaderRow& h = kHeaderRows[i];
        std::size_t count = 0;
        const tagDFTARRAY* rows = traceNameTable(h.table, &count);
        ASSERT_NE(rows, nullptr) << h.table;
        // The index is checked first because the reference taken below would otherwise reach past
        // the end of the table.
        ASSERT_LT(h.index, count) << h.table;
        const tagDFTARRAY& row = rows[h.index];
        EXPECT_STREQ(row.name, h.name) << h.table << " row " << h.index;
        // Without a header value there is nothing to compare, so only the name is collected. The
        // set comparison after the loop then judges it.
        if (!h.inHeaders) {
            missing.insert(h.name);
            continue;
        }
        if (row.value != h.value) {
            differing.insert(h.name);
            // Checked here as well as through the set below, so a stray row is reported by name
            // and the bookmark row is held to its exact value.
            EXPECT_EQ(std::string(h.name), "SQL_C_BOOKMARK");
            EXPECT_EQ(row.value, -27);
        }
    }
    // Equality works in both directions: an unexpected name fails, and so does an expected one
    // that is no longer missing or no longer differs.
    EXPECT_EQ(missing, kNotInHeaders);
    EXPECT_EQ(differing, expectedDifferences());
    // The code-page attributes keep the driver's numbers.
    std::size_t count = 0;
    const tagDFTARRAY* env = traceNameTable("lpdfSetEnvAttr", &count);
    // Fatal on purpose, since the lines below read rows 2 to 4 by position and depend on there
    // being exactly five.
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(env[2].value, 1061);
    EXPECT_EQ(env[3].value, 1064);
    EXPECT_EQ(env[4].value, 1065);
}

struct SizeCase {
    // Also serves as the test's name, so it must be unique among the cases and hold only letters,
    // digits and underscores.
    const char* table;
    std::size_t rows;
};

class TraceNameTableSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TraceNameTableSizes, RowCount)
{
    std::size_t count = 0;
    ASSERT_NE(traceNameTable(GetParam().table, &count), nullptr);
    EXPECT_EQ(count, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    MainTables, TraceNameTableSizes,
    ::testing::Values(SizeCase{"lpdfSetConAtr", 42}, SizeCase{"lpdfGetConAtr", 19}, SizeCase{"lpdfSetConOpt", 27},
                      SizeCase{"lpdfSetEnvAttr", 5}, SizeCase{"lpdfSetStmtAtr", 33}, SizeCase{"lpdfGetStmtOpt", 15},
                      SizeCase{"lpdfSetStmtOpt", 15}, SizeCase{"lpdSetDescFields", 39}, SizeCase{"lpdfDescType", 19},
                      SizeCase{"lpdfDescType30", 27}, SizeCase{"lpdfInfoType", 189}, SizeCase{"lpdGetFunct", 98},
                      SizeCase{"lpdfCTypes", 41}, SizeCase{"lpdfSqlTypes", 40}, SizeCase{"lpdFreeStmtOpt", 4},
                      SizeCase{"lpdTransactType", 2}, SizeCase{"lpdfDrvrConn", 4}, SizeCase{"lpdfScope", 3},
                      SizeCase{"lpdfNullable", 2}, SizeCase{"lpdfColType", 2}, SizeCase{"lpdfUnique", 2},
                      SizeCase{"lpdfAccuracy", 2}, SizeCase{"lpdfDataSrcs", 2}, SizeCase{"lpdfFetchType", 7},
                      SizeCase{"lpdfSetPos", 5}, SizeCase{"lpdfLock", 3}, SizeCase{"lpdConcurrency", 4},
                      SizeCase{"lpdCursorType", 4}, SizeCase{"lpdSQLAllocHandle", 5}, SizeCase{"lpdfParamType", 3}),
    [](const ::testing::TestParamInfo<SizeCase>& p) { return std::string(p.param.table); });

// The size cases above cover thirty tables. A new table changes this number and needs a size case
// of its own.
TEST(TraceNameTables, ThirtyMainTables)
{
    std::size_t n = 0;
    while (traceNameTableNames[n] != nullptr)
        ++n;
    EXPECT_EQ(n, 30u);
}

// Gives the text GetDefaultId writes for a key, closing newline included. The string is built from
// the returned length and not from the terminator, so a wrong return value shows as missing or
// extra characters.
std::string nameOf(const char* table, std::int32_t key)
{
    std::size_t count = 0;
    const tagDFTARRAY* rows = traceNameTable(table, &count);
    char buffer[128];
    const int n = GetDefaultId(buffer, sizeof buffer, key, rows, count);
    return std::string(buffer, static_cast<std::size_t>(n));
}

struct WinnerCase {
    const char* table;
    std::int32_t value;
    // The bare name; the test adds the angle brackets and newline. For value 9 in lpdfSqlTypes,
    // "SQL_DATE" is compared as "<SQL_DATE>" plus a newline.
    const char* shown;
};

class TraceSharedValues : public ::testing::TestWithParam<WinnerCase> {};

TEST_P(TraceSharedValues, EarlierRowWins)
{
    EXPECT_EQ(nameOf(GetParam().table, GetParam().value), std::string("<") + GetParam().shown + ">\n");
}

INSTANTIATE_TEST_SUITE_P(
    Winners, TraceSharedValues,
    ::testing::Values(WinnerCase{"lpdfInfoType", 0, "SQL_ACTIVE_CONNECTIONS"},
                      WinnerCase{"lpdfInfoType", 1, "SQL_ACTIVE_STATEMENTS"},
                      WinnerCase{"lpdfInfoType", 32, "SQL_MAX_SCHEMA_NAME_LEN"},
                      WinnerCase{"lpdfInfoType", 34, "SQL_MAX_CATALOG_NAME_LEN"},
                      WinnerCase{"lpdfInfoType", 39, "SQL_OWNER_TERM"},
                      WinnerCase{"lpdfInfoType", 41, "SQL_CATALOG_NAME_SEPARATOR"},
                      WinnerCase{"lpdfInfoType", 42, "SQL_CATALOG_TERM"},
                      WinnerCase{"lpdfInfoType", 73, "SQL_INTEGRITY"},
                      WinnerCase{"lpdfInfoType", 91, "SQL_OWNER_USAGE"},
                      WinnerCase{"lpdfInfoType", 92, "SQL_CATALOG_USAGE"},
                      WinnerCase{"lpdfInfoType", 114, "SQL_CATALOG_LOCATION"},
                      WinnerCase{"lpdfCTypes", -2, "SQL_C_BINARY"}, WinnerCase{"lpdfCTypes", -27, "SQL_C_BOOKMARK"},
                      WinnerCase{"lpdfCTypes", -99, "SQL_ARD_TYPE"},
                      WinnerCase{"lpdGetFunct", 6, "SQL_API_SQLCOLATTRIBUTES"},
                      WinnerCase{"lpdGetFunct", 1001, "SQL_API_SQLALLOCHANDLE"},
                      WinnerCase{"lpdfSqlTypes", 9, "SQL_DATE"}, WinnerCase{"lpdfSetConOpt", 109,
                                                                            "SQL_ATTR_CURRENT_CATALOG"},
                      WinnerCase{"lpdfSetEnvAttr", 1064, "SQL_ATTR_APP_UNICODE_TYPE"},
                      WinnerCase{"lpdfDataSrcs", 2, "SQL_FETCH_FIRST"}),
    [](const ::testing::TestParamInfo<WinnerCase>& p) {
        std::string value = std::to_string(p.param.value);
        // A test name may not contain a minus sign. Value -27 of lpdfCTypes becomes
        // "lpdfCTypes_m27", and the value keeps cases of the same table apart.
        std::replace(value.begin(), value.end(), '-', 'm');
        return std::string(p.param.table) + "_" + value;
    });

TEST(TraceNameTables, UnknownValueAndShortBuffer)
{
    EXPECT_EQ(nameOf("lpdFreeStmtOpt", 7), "<unknown>\n");
    EXPECT_EQ(nameOf("lpdfCTypes", 65535), "<unknown>\n");  // keys are compared as signed numbers
    std::size_t count = 0;
    const tagDFTARRAY* rows = traceNameTable("lpdfInfoType", &count);
    // Six bytes leave room for five characters and the terminator. The expected return of 5 is
    // therefore the count stored, not the length of the full name.
    char small[6];
    EXPECT_EQ(GetDefaultId(small, sizeof small, 17, rows, count), 5);
    EXPECT_STREQ(small, "<SQL_");
}

struct KindCase {
    std::uint32_t valueKind;
    bool wide;
    std::uint32_t code;
};

TEST(TraceValueKinds, GatorAndCTypeCodes)
{
    // Several cases combine bits to fix which one wins: 0x11 gives 30 as 0x10 alone does, not the
    // 7 of 0x1. The wide flag turns 30 into 35 for 0x10, while 0x42 gives 15 even when wide. A
    // kind of 0 gives 1.
    const KindCase cases[] = {{0x10, false, 30}, {0x10, true, 35}, {0x30, false, 30}, {0x1, false, 7},
                              {0x11, false, 30}, {0x4, false, 1},  {0x8, false, 1},   {0x28, true, 1},
                              {0x2, false, 15},  {0x22, false, 15}, {0x42, true, 15}, {0x100, false, 17},
                              {0x200, false, 11}, {0x400, false, 14}, {0x800, false, 9}, {0x20000, false, 12},
                              {0x20040, false, 12}, {0x10040, false, 1}, {0x8000, false, 1}, {0, false, 1}};
    for (const KindCase& c : cases)
        EXPECT_EQ(GatorToAType(c.valueKind, c.wide), c.code) << std::hex << c.valueKind << " wide " << c.wide;
    // The last two entries give 0, unlike the value kinds above, where 0 and 0x8000 give 1.
    const std::pair<std::int32_t, std::uint32_t> ctypes[] = {{1, 30},   {-8, 34},  {-7, 19}, {-6, 20}, {-15, 20},
                                                             {-16, 10}, {-17, 7},  {-18, 15}, {4, 0},  {99, 0}};
    for (const auto& c : ctypes)
        EXPECT_EQ(CTypeToAType(c.first), c.second) << c.first;
}

} // namespace
