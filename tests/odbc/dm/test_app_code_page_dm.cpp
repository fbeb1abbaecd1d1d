// The application code page through the unixODBC manager against the
// stand-in: REPORTCODEPAGECONVERSIONERRORS acts on 8-bit input parameters
// whose bytes the page cannot read (0 substitutes in silence, 1 fails the
// call and stores nothing, 2 substitutes with a warning), bound or sent with
// SQLPutData, as it does on results; an IANAAppCodePage that names no code
// page fails the connect with a record that names the key.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <string>

#include "dm_fixture.h"

namespace {

class AppCodePageDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    // Each test connects with keys of its own.
    void SetUp() override {}
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Column 1 of the first row of sql as text.
    std::string text(const std::string& sql) { return dmfixture::scalar(dbc, sql); }
};

struct InputCase {
    const char* name;
    const char* mode;        // REPORTCODEPAGECONVERSIONERRORS
    const char* bytes;       // the SQL_C_CHAR value in Shift_JIS (IANA 17)
    bool atExecution;        // sent with SQLPutData instead of bound
    SQLRETURN rc;            // of SQLExecute (or of the SQLParamData that sends it)
    const char* state;       // first record, "none" without one
    const char* storedHex;   // hex() of what the table holds, "" for no row
};

class InputPageDm : public AppCodePageDm, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputPageDm, BytesThePageCannotRead)
{
    const InputCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        openSession(SQL_OV_ODBC3, std::string(";IANAAppCodePage=17;REPORTCODEPAGECONVERSIONERRORS=") + c.mode));
    run("DROP TABLE IF EXISTS sjis_in");
    run("CREATE TABLE sjis_in (v VARCHAR(20))");
    const std::string value(c.bytes);
    SQLLEN length = c.atExecution ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(value.size()))
                                  : static_cast<SQLLEN>(value.size());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO sjis_in VALUES (?)", SQL_NTS))) << sdiag();
    SQLPOINTER token = c.atExecution ? reinterpret_cast<SQLPOINTER>(1) : (SQLPOINTER)value.data();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, token, 0, &length)));
    SQLRETURN rc = SQLExecute(stmt);
    if (c.atExecution) {
        ASSERT_EQ(SQL_NEED_DATA, rc) << sdiag();
        SQLPOINTER asked = nullptr;
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &asked)) << sdiag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(stmt, (SQLPOINTER)value.data(), static_cast<SQLLEN>(value.size()))))
            << sdiag();
        rc = SQLParamData(stmt, &asked);
    }
    EXPECT_EQ(c.rc, rc) << sdiag();
    EXPECT_EQ(std::string(c.state), state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(*c.storedHex != 0 ? "1" : "0", text("SELECT COUNT(*) FROM sjis_in"));
    if (*c.storedHex != 0)
        EXPECT_EQ(std::string(c.storedHex), text("SELECT hex(v) FROM sjis_in"));
}

// 80 and FF FE are no characters of the page; AB is a half-width katakana
// (UTF-8 EF BD AB) and the lead byte 82 that follows it has no trail byte;
// 82 A0 is U+3042.
INSTANTIATE_TEST_SUITE_P(
    Modes, InputPageDm,
    ::testing::Values(InputCase{"SilentLoneByte", "0", "a\x80z", false, SQL_SUCCESS, "none", "611A7A"},
                      InputCase{"SilentCutCharacter", "0", "\xab\x82", false, SQL_SUCCESS, "none", "EFBDAB1A"},
                      InputCase{"ErrorLoneByte", "1", "a\x80z", false, SQL_ERROR, "HY000", ""},
                      InputCase{"ErrorCutCharacter", "1", "\xab\x82", false, SQL_ERROR, "HY000", ""},
                      InputCase{"ErrorNoCharacter", "1", "\xff\xfe", false, SQL_ERROR, "HY000", ""},
                      InputCase{"ErrorAtExecution", "1", "a\x80z", true, SQL_ERROR, "HY000", ""},
                      InputCase{"WarningLoneByte", "2", "a\x80z", false, SQL_SUCCESS_WITH_INFO, "01000", "611A7A"},
                      InputCase{"WarningNoCharacter", "2", "\xff\xfe", false, SQL_SUCCESS_WITH_INFO, "01000",
                                "1A1A"},
                      InputCase{"WarningAtExecution", "2", "a\x80z", true, SQL_SUCCESS_WITH_INFO, "01000",
                                "611A7A"},
                      InputCase{"ReadableText", "1", "a\x82\xa0z", false, SQL_SUCCESS, "none", "61E381827A"}),
    [](const auto& i) { return std::string(i.param.name); });

// A result character the page cannot hold, for comparison: the same mode
// gives the same answer on the way out.
TEST_F(AppCodePageDm, ResultsAnswerAsParametersDo)
{
    for (const auto& mode : {std::pair<const char*, SQLRETURN>{"1", SQL_ERROR},
                             std::pair<const char*, SQLRETURN>{"2", SQL_SUCCESS_WITH_INFO}}) {
        ASSERT_NO_FATAL_FAILURE(
            openSession(SQL_OV_ODBC3, std::string(";IANAAppCodePage=17;REPORTCODEPAGECONVERSIONERRORS=") + mode.first));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT char(97, 233, 122)", SQL_NTS))) << sdiag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        char out[16] = "";
        SQLLEN length = 0;
        EXPECT_EQ(mode.second, SQLGetData(stmt, 1, SQL_C_CHAR, out, sizeof out, &length)) << mode.first;
        EXPECT_EQ(mode.second == SQL_ERROR ? "HY000" : "01000", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
        freeHandles();
    }
}

struct PageKeyCase {
    const char* name;
    const char* keys;
    bool connects;
};

class PageKeyDm : public AppCodePageDm, public ::testing::WithParamInterface<PageKeyCase> {};

TEST_P(PageKeyDm, ConnectChecksThePage)
{
    const PageKeyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(allocateHandles());
    const SQLRETURN rc = connectStandIn(c.keys);
    if (c.connects) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_DBC, dbc);
        return;
    }
    EXPECT_EQ(SQL_ERROR, rc);
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    EXPECT_NE(std::string::npos, all.find("IANAAppCodePage")) << all;
    EXPECT_NE(std::string::npos, all.find("HY000")) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Values, PageKeyDm,
    ::testing::Values(PageKeyCase{"ShiftJis", ";IANAAppCodePage=17", true},
                      PageKeyCase{"Utf8", ";IANAAppCodePage=106", true},
                      PageKeyCase{"Windows1252", ";IANAAppCodePage=2252", true},
                      PageKeyCase{"UnknownNumber", ";IANAAppCodePage=99999", false},
                      PageKeyCase{"NotANumber", ";IANAAppCodePage=latin1", false},
                      PageKeyCase{"ShortName", ";IACP=12345", false},
                      PageKeyCase{"Negative", ";IANAAppCodePage=-4", false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace

#endif
