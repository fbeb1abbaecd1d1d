// The application's wide characters (SQL_ATTR_APP_WCHAR_TYPE 1061: 1
// UTF-16, 2 UTF-8), set through the unixODBC manager, reach the statements
// against the stand-in: SQL_C_WCHAR parameters bound with SQL_NTS or sent
// with SQLPutData arrive as the same text, and results come back in the
// application's form through SQLGetData and bound columns.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <cstring>
#include <string>

#include "dm_fixture.h"

namespace {

// One run of the suite: the number set as the connection attribute and the same word encoded to
// match. text leaves its terminator out, so code that needs one appends it.
struct KindCase {
    const char* name;
    SQLULEN attribute;
    std::string text;  // "café" in the application's wide form
    // Bytes in one zero character of this form: 2 for UTF-16, 1 for UTF-8.
    int terminator;
};

class WideKindDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<KindCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override
    {
        // A fatal failure inside the base SetUp only returns from that function; the wrapper stops
        // this one too, before it uses dbc.
        ASSERT_NO_FATAL_FAILURE(dmfixture::StandInTest::SetUp());
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, 1061, reinterpret_cast<SQLPOINTER>(GetParam().attribute),
                                                 SQL_IS_UINTEGER))
            << diag(SQL_HANDLE_DBC, dbc);
        run("DROP TABLE IF EXISTS wide_kind");
        run("CREATE TABLE wide_kind (n INTEGER, w NVARCHAR(20))");
        // The "zz" lies behind the terminator: a driver that misses the end would store it and
        // spoil the hex. UTF-16 gives 8 + 2 + 2 = 12 bytes, UTF-8 5 + 1 + 2 = 8.
        value = GetParam().text + std::string(static_cast<size_t>(GetParam().terminator), '\0') + "zz";
    }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Reads the column as hex digits, plain ASCII, so the check does not depend on the wide
    // conversion under test.
    std::string stored(int n)
    {
        return dmfixture::scalar(dbc, "SELECT hex(w) FROM wide_kind WHERE n = " + std::to_string(n));
    }

    std::string value;
};

TEST_P(WideKindDm, ParametersBoundAndSentInPieces)
{
    SQLINTEGER n = 1;
    SQLLEN nts = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO wide_kind VALUES (?, ?)", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0,
                                               nullptr)));
    // With a buffer length of 0 and SQL_NTS the driver has to find the end itself, in units of the
    // application's form: the UTF-16 text has a zero byte right after the "c".
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0,
                                               value.data(), 0, &nts)));
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << sdiag();
    // Parameter 1 is bound by address, so the new value is picked up at the next execute without
    // binding again.
    n = 2;
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0,
                                               value.data(), 0, &atExec)));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << sdiag();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token)) << sdiag();
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, value.data(), SQL_NTS)) << sdiag();
    // The same piece again: each ends at its own terminator and the second is appended, giving 8
    // characters of the 20 allowed.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, value.data(), SQL_NTS)) << sdiag();
    EXPECT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << sdiag();
    // Drops the bindings, which point at locals of this test.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // 63 61 66 is "caf" and C3 A9 the é in UTF-8, whichever form the application used.
    EXPECT_EQ("636166C3A9", stored(1));
    EXPECT_EQ("636166C3A9636166C3A9", stored(2));
}

TEST_P(WideKindDm, ResultsThroughGetDataAndBoundColumns)
{
    const KindCase& c = GetParam();
    // The text by code points: the manager would widen 8-bit SQL text by its own page.
    run("INSERT INTO wide_kind VALUES (1, char(99, 97, 102, 233))");
    // An exact fit: 8 + 2 = 10 bytes or 5 + 1 = 6. A terminator of the wrong width would cut the
    // text or leave filler in the compared bytes.
    const SQLLEN size = static_cast<SQLLEN>(c.text.size()) + c.terminator;
    const std::string expected = c.text + std::string(static_cast<size_t>(c.terminator), '\0');
    char out[32];
    std::memset(out, 0x7E, sizeof out);
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT w FROM wide_kind", SQL_NTS))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_WCHAR, out, size, &length)) << sdiag();
    // The length is in bytes and leaves out the terminator: 8 or 5.
    EXPECT_EQ(static_cast<SQLLEN>(c.text.size()), length);
    EXPECT_EQ(expected, std::string(out, static_cast<size_t>(size)));
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Filled again, so the bytes left by SQLGetData cannot pass for those of the bound column.
    std::memset(out, 0x7E, sizeof out);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_WCHAR, out, size, &length)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT w FROM wide_kind", SQL_NTS))) << sdiag();
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << sdiag();
    EXPECT_EQ(static_cast<SQLLEN>(c.text.size()), length);
    EXPECT_EQ(expected, std::string(out, static_cast<size_t>(size)));
}

// The UTF-16 text needs its explicit length of 8; taken as a C string it would end after the "c".
INSTANTIATE_TEST_SUITE_P(Kinds, WideKindDm,
                         ::testing::Values(KindCase{"Utf16", 1, std::string("c\0a\0f\0\xE9\0", 8), 2},
                                           KindCase{"Utf8", 2, std::string("caf\xC3\xA9"), 1}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

#endif
