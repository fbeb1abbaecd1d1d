// Connection keys that act on statements reach them, through the unixODBC
// manager against the stand-in: WORKAROUNDS 0x10000 strips the trailing
// zeros of decimals fetched as text (SQLGetData and bound columns),
// WORKAROUNDS2 0x10 makes SQLFreeStmt(SQL_RESET_PARAMS) keep the bindings,
// and VarcharThreshold alone describes long WVARCHAR result columns as
// WLONGVARCHAR in SQLDescribeCol as it does in SQLColumns, and WORKAROUNDS
// 0x01000000 makes SQL_C_DEFAULT of a wide column SQL_C_CHAR, as
// SQL_ATTR_ANSI_APP set to SQL_AA_TRUE by the application does; the threshold
// and size keys give a column one type in every describing call.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <cstring>
#include <string>

#include "dm_fixture.h"

namespace {

// Fixture shared by the parameterized suites below, each of which pairs it with its own case
// struct. A test connects with the keys of its case, builds its table through run, then uses the
// same inherited stmt for the calls it checks. Because one handle serves setup, catalog calls and
// queries, each cursor has to be closed before the next statement is executed.
class SettingsReach : public dmfixture::StandInTest {
protected:
    // GoogleTest calls this once per suite, before its first test, and the derived suites inherit
    // it, so startStandIn is called per suite and not per test.
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    // For setup statements whose results are not needed. ASSERT_TRUE returns only from run, so a
    // failing statement is recorded with its SQL and diagnostics while the calling test carries
    // on.
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
        // SQL_CLOSE drops an open cursor but keeps the handle, its prepared statement and its
        // bindings, and does nothing harmful when no cursor is open.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
};

struct ZerosCase {
    // Becomes the test name suffix through the lambda at the instantiation, so it must be unique
    // within the suite and made of characters GoogleTest accepts in names.
    const char* name;
    const char* keys;
    // The exact text wanted; its size is also the expected length indicator.
    const char* expected;
};

// WithParamInterface is used instead of TestWithParam because the fixture already derives from a
// GoogleTest test class, and a second such base would be ambiguous.
class StripZerosDm : public SettingsReach, public ::testing::WithParamInterface<ZerosCase> {};

// Reads the same row twice, first by SQLGetData after the fetch and then by a column bound before
// it, since the two are separate ways for the setting to reach the conversion.
TEST_P(StripZerosDm, DecimalTextThroughGetDataAndBoundColumns)
{
    const ZerosCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.keys));
    run("DROP TABLE IF EXISTS zeros");
    run("CREATE TABLE zeros (d DECIMAL(10,2))");
    // With scale 2 the full text is 76972.00, 8 characters. Stripping removes both zeros and the
    // decimal point too, leaving 76972, 5 characters.
    run("INSERT INTO zeros VALUES (76972.00)");
    char out[32] = "";
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT d FROM zeros", SQL_NTS))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, out, sizeof out, &length))) << sdiag();
    EXPECT_EQ(std::string(c.expected), out);
    // The indicator must follow the shortened text, 5 rather than 8, and does not count the
    // terminator.
    EXPECT_EQ(static_cast<SQLLEN>(std::string(c.expected).size()), length);
    SQLFreeStmt(stmt, SQL_CLOSE);
    char bound[32] = "";
    SQLLEN boundLength = 0;
    // The binding has to be in place before SQLFetch, which writes to bound and boundLength
    // through the stored addresses; both must stay alive until then.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_CHAR, bound, sizeof bound, &boundLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT d FROM zeros", SQL_NTS))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    EXPECT_EQ(std::string(c.expected), bound);
    EXPECT_EQ(static_cast<SQLLEN>(std::string(c.expected).size()), boundLength);
}

// 65536 is 0x10000 in decimal. The case with no keys pins the default, so the stripped result can
// only come from the setting.
INSTANTIATE_TEST_SUITE_P(Keys, StripZerosDm,
                         ::testing::Values(ZerosCase{"Kept", "", "76972.00"},
                                           ZerosCase{"Stripped", ";WORKAROUNDS=65536", "76972"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct ResetCase {
    const char* name;
    const char* keys;
    bool kept;  // the bindings survive SQL_RESET_PARAMS
};

class ResetParamsDm : public SettingsReach, public ::testing::WithParamInterface<ResetCase> {};

// Executes one prepared insert twice with a parameter reset in between. The second return code and
// the row count together show whether the binding was still there.
TEST_P(ResetParamsDm, ExecuteAfterTheReset)
{
    const ResetCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.keys));
    run("DROP TABLE IF EXISTS kept");
    run("CREATE TABLE kept (v INTEGER)");
    // The binding stores this variable's address, and its content is read at each SQLExecute. The
    // first run therefore inserts 41, and a surviving binding sends whatever value holds later.
    SQLINTEGER value = 41;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO kept VALUES (?)", SQL_NTS))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    // Changed after the reset so that the second row can be told apart from the first.
    value = 42;
    const SQLRETURN rc = SQLExecute(stmt);
    if (c.kept) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sdiag();
    } else {
        EXPECT_EQ(SQL_ERROR, rc);
        // 07002 is the SQLSTATE for a parameter count that does not match: the statement has one
        // marker and no binding is left.
        EXPECT_EQ("07002", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLINTEGER count = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT COUNT(*) FROM kept WHERE v = 42", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, nullptr)));
    // The row with 41 from the first execute is filtered out by the query, so 1 means the kept
    // binding delivered the new value and 0 means the refused execute inserted nothing.
    EXPECT_EQ(c.kept ? 1 : 0, count);
}

// 16 is 0x10 in decimal.
INSTANTIATE_TEST_SUITE_P(Keys, ResetParamsDm,
                         ::testing::Values(ResetCase{"Cleared", "", false},
                                           ResetCase{"KeptByWorkaround", ";WORKAROUNDS2=16", true}),
                         [](const auto& i) { return std::string(i.param.name); });

struct ThresholdCase {
    const char* name;
    const char* keys;
    SQLSMALLINT wideType;  // the 40-character NVARCHAR column, in both places
};

class ThresholdDm : public SettingsReach, public ::testing::WithParamInterface<ThresholdCase> {};

// Takes the type from the catalog first and from the result set second, then compares both with
// the expected type, so agreeing on a wrong type fails as well.
TEST_P(ThresholdDm, DescribeColAgreesWithColumns)
{
    const ThresholdCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.keys));
    run("DROP TABLE IF EXISTS wide_threshold");
    run("CREATE TABLE wide_threshold (w NVARCHAR(40))");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"wide_threshold", SQL_NTS,
                                         (SQLCHAR*)"w", SQL_NTS)))
        << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    SQLSMALLINT listed = 0;
    // Column 5 of the SQLColumns result is DATA_TYPE.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 5, SQL_C_SSHORT, &listed, 0, nullptr))) << sdiag();
    // The catalog cursor must be closed before the SELECT can run on the same handle.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT w FROM wide_threshold", SQL_NTS))) << sdiag();
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, described = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDescribeCol(stmt, 1, name, sizeof name, &nameLength, &described, &size, &digits, &nullable)))
        << sdiag();
    EXPECT_EQ(c.wideType, listed);
    EXPECT_EQ(c.wideType, described);
}

// The column is 40 characters long. A threshold of 10 is below that and gives the long type, while
// 100 is above it and leaves SQL_WVARCHAR. With both keys set, WVarcharThreshold=100 decides for a
// wide column, although 40 exceeds the VarcharThreshold of 10.
INSTANTIATE_TEST_SUITE_P(
    Keys, ThresholdDm,
    ::testing::Values(ThresholdCase{"None", "", SQL_WVARCHAR},
                      ThresholdCase{"VarcharThresholdAlone", ";VarcharThreshold=10", SQL_WLONGVARCHAR},
                      ThresholdCase{"VarcharThresholdAbove", ";VarcharThreshold=100", SQL_WVARCHAR},
                      ThresholdCase{"WideThresholdWins", ";VarcharThreshold=10;WVarcharThreshold=100", SQL_WVARCHAR}),
    [](const auto& i) { return std::string(i.param.name); });

// One column has one type: a VARCHAR(80) column under every threshold
// setting, narrow and wide, is the same type in SQLDescribeCol,
// SQLColAttribute (concise type, type, ODBC 2 column type), the result
// descriptor's record and SQLColumns, and its value still reads.
struct AgreeCase {
    const char* name;
    const char* keys;
    SQLSMALLINT type;  // of the VARCHAR(80) column everywhere
};

class OneTypeDm : public SettingsReach, public ::testing::WithParamInterface<AgreeCase> {};

TEST_P(OneTypeDm, EveryDescribingCallGivesTheSameType)
{
    const AgreeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, c.keys));
    run("DROP TABLE IF EXISTS one_type");
    run("CREATE TABLE one_type (v VARCHAR(80))");
    run("INSERT INTO one_type VALUES ('abc')");

    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"one_type", SQL_NTS,
                                         (SQLCHAR*)"v", SQL_NTS)))
        << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    SQLSMALLINT listed = 0, listedSqlDataType = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 5, SQL_C_SSHORT, &listed, 0, nullptr))) << sdiag();
    // Column 14 is SQL_DATA_TYPE, which differs from DATA_TYPE only for datetime and interval
    // types, so a character column must show the same value in both.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 14, SQL_C_SSHORT, &listedSqlDataType, 0, nullptr))) << sdiag();
    SQLFreeStmt(stmt, SQL_CLOSE);

    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM one_type", SQL_NTS))) << sdiag();
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, described = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDescribeCol(stmt, 1, name, sizeof name, &nameLength, &described, &size, &digits, &nullable)))
        << sdiag();
    // SQLColAttribute writes numeric attributes as SQLLEN, so these are wider than the SQLSMALLINT
    // used by the other calls.
    SQLLEN concise = 0, plain = 0, columnType = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &plain)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &columnType)));
    // The implementation row descriptor belongs to the statement, so the test only borrows the
    // handle and does not free it.
    SQLHDESC ird = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr)));
    // These two descriptor fields are SQLSMALLINT; a variable of another width would be filled
    // wrongly.
    SQLSMALLINT recordConcise = 0, recordType = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ird, 1, SQL_DESC_CONCISE_TYPE, &recordConcise, 0, nullptr)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ird, 1, SQL_DESC_TYPE, &recordType, 0, nullptr)));

    EXPECT_EQ(c.type, listed);
    EXPECT_EQ(c.type, listedSqlDataType);
    EXPECT_EQ(c.type, described);
    EXPECT_EQ(c.type, concise);
    // The verbose and concise types differ only for datetime and interval data, so one expected
    // value serves both.
    EXPECT_EQ(c.type, plain);
    EXPECT_EQ(c.type, columnType);
    EXPECT_EQ(c.type, recordConcise);
    EXPECT_EQ(c.type, recordType);

    // The value reads as before, as text of either width.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    char text[16] = {0};
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length))) << sdiag();
    // Three bytes without the terminator, in the wide cases too, because SQL_C_CHAR asks for
    // narrow text whatever the described type.
    EXPECT_EQ(3, length);
    EXPECT_STREQ("abc", text);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// The length compared is 80 unless MaxVarcharSize cuts it first: cut to 40 it stays under a
// threshold of 50, cut to 60 it exceeds it and the type turns long. A threshold of 0 makes this
// column long. For wide columns WVarcharThreshold wins over VarcharThreshold and also works alone.
// With EnableWCharSupport=0 the column is narrow and WVarcharThreshold has no effect, so 50 there
// leaves SQL_VARCHAR.
INSTANTIATE_TEST_SUITE_P(
    Keys, OneTypeDm,
    ::testing::Values(AgreeCase{"Wide", "", SQL_WVARCHAR},
                      AgreeCase{"WideOverVarcharThreshold", ";VarcharThreshold=50", SQL_WLONGVARCHAR},
                      AgreeCase{"WideUnderVarcharThreshold", ";VarcharThreshold=100", SQL_WVARCHAR},
                      AgreeCase{"WideThresholdZero", ";VarcharThreshold=0", SQL_WLONGVARCHAR},
                      AgreeCase{"WideOverWideThresholdAlone", ";WVarcharThreshold=50", SQL_WLONGVARCHAR},
                      AgreeCase{"WideUnderWideThreshold", ";VarcharThreshold=50;WVarcharThreshold=100", SQL_WVARCHAR},
                      AgreeCase{"WideOverWideThreshold", ";VarcharThreshold=100;WVarcharThreshold=50",
                                SQL_WLONGVARCHAR},
                      AgreeCase{"WideCutUnderThreshold", ";MaxVarcharSize=40;VarcharThreshold=50", SQL_WVARCHAR},
                      AgreeCase{"WideCutOverThreshold", ";MaxVarcharSize=60;VarcharThreshold=50", SQL_WLONGVARCHAR},
                      AgreeCase{"Narrow", ";EnableWCharSupport=0", SQL_VARCHAR},
                      AgreeCase{"NarrowOverVarcharThreshold", ";EnableWCharSupport=0;VarcharThreshold=50",
                                SQL_LONGVARCHAR},
                      AgreeCase{"NarrowUnderVarcharThreshold", ";EnableWCharSupport=0;VarcharThreshold=100",
                                SQL_VARCHAR},
                      AgreeCase{"NarrowThresholdZero", ";EnableWCharSupport=0;VarcharThreshold=0", SQL_LONGVARCHAR},
                      AgreeCase{"NarrowWideThresholdAlone", ";EnableWCharSupport=0;WVarcharThreshold=50", SQL_VARCHAR},
                      AgreeCase{"NarrowWideThresholdLower",
                                ";EnableWCharSupport=0;VarcharThreshold=100;WVarcharThreshold=50", SQL_VARCHAR},
                      AgreeCase{"NarrowCutUnderThreshold", ";EnableWCharSupport=0;MaxVarcharSize=40;VarcharThreshold=50",
                                SQL_VARCHAR},
                      AgreeCase{"NarrowCutOverThreshold", ";EnableWCharSupport=0;MaxVarcharSize=60;VarcharThreshold=50",
                                SQL_LONGVARCHAR}),
    [](const auto& i) { return std::string(i.param.name); });

struct AnsiCase {
    const char* name;
    const char* keys;
    bool narrow;  // SQL_C_DEFAULT of a wide column is SQL_C_CHAR
    SQLULEN ansiApp = 0;  // SQL_ATTR_ANSI_APP set by the application before the connect, 0 none
};

class AnsiAppDm : public SettingsReach, public ::testing::WithParamInterface<AnsiCase> {};

// SQL_C_DEFAULT on a wide column: 8-bit text for an ANSI application,
// UTF-16 otherwise; the same through a bound column.
TEST_P(AnsiAppDm, DefaultCTypeOfAWideColumn)
{
    const AnsiCase& c = GetParam();
    // Handle allocation and connecting are separate steps here, unlike openSession in the other
    // tests, because the attribute has to be set on dbc before the connection is made.
    ASSERT_NO_FATAL_FAILURE(allocateHandles(SQL_OV_ODBC3));
    if (c.ansiApp != 0) {
        // The driver notes the declaration and answers that it sets nothing.
        (void)SQLSetConnectAttr(dbc, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(c.ansiApp), 0);
    }
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(c.keys));
    run("DROP TABLE IF EXISTS ansi_default");
    run("CREATE TABLE ansi_default (w NVARCHAR(20))");
    run("INSERT INTO ansi_default VALUES ('abc')");
    // The explicit size of 4 takes in the terminating zero, so the comparison covers it as well.
    const std::string narrow("abc", 4);
    // Three UTF-16 little-endian units and a two-byte terminator, 8 bytes. Without the explicit
    // size the string would end at the first zero, after the a.
    const std::string wide("a\0b\0c\0\0\0", 8);
    const std::string& expected = c.narrow ? narrow : wide;
    char out[16];
    // A non-zero filler makes a missing terminator visible; a zeroed buffer would hide it.
    std::memset(out, 0x7E, sizeof out);
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT w FROM ansi_default", SQL_NTS))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_DEFAULT, out, sizeof out, &length))) << sdiag();
    // The indicator counts bytes without the terminator: 4 - 1 = 3 for narrow text, 8 - 2 = 6 for
    // wide.
    EXPECT_EQ(static_cast<SQLLEN>(expected.size()) - (c.narrow ? 1 : 2), length);
    EXPECT_EQ(expected, std::string(out, expected.size()));
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Refilled so that bytes left from SQLGetData cannot satisfy the check of the bound column.
    std::memset(out, 0x7E, sizeof out);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_DEFAULT, out, sizeof out, &length)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT w FROM ansi_default", SQL_NTS))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    EXPECT_EQ(expected, std::string(out, expected.size()));
}

// 16777216 is 0x01000000 in decimal. AnsiByAttribute passes no keys, so its narrow result comes
// from the connection attribute alone.
INSTANTIATE_TEST_SUITE_P(Keys, AnsiAppDm,
                         ::testing::Values(AnsiCase{"Unicode", "", false},
                                           AnsiCase{"AnsiByWorkaround", ";WORKAROUNDS=16777216", true},
                                           AnsiCase{"AnsiByAttribute", "", true, SQL_AA_TRUE},
                                           AnsiCase{"UnicodeByAttribute", "", false, SQL_AA_FALSE}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

#endif
