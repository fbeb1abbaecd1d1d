// A driver of 8-bit hooks through unixODBC: the test copy's connections take
// the framework's 8-bit path (KO_TEST_NARROW_HOOKS=1) while the application
// calls the 8-bit SQLDriverConnect.  The hooks read their keys from the 8-bit
// copy of the string, what they read counts as used, what they add reaches
// the output string, and their logon refuses a prompt.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct NarrowCase {
    const char* label;
    const char* extra;          // keys after DSN=MemoryDSN
    SQLUSMALLINT completion;
    SQLRETURN rc;
    const char* state;          // of the first record; "" for none
    const char* mentioned;      // a text some record names; null: nothing asked
    const char* notMentioned;   // a text no record may name; null: nothing asked
};

class NarrowHooksDm : public ::testing::TestWithParam<NarrowCase> {
protected:
    void SetUp() override
    {
        setenv("KO_TEST_NARROW_HOOKS", "1", 1);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        if (dbc != SQL_NULL_HANDLE) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        unsetenv("KO_TEST_NARROW_HOOKS");
    }
    // Every record of the connection as "STATE text".
    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[6] = {};
            SQLCHAR text[1024] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, text, sizeof text, &length)))
                return out;
            out.push_back(std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text));
        }
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

TEST_P(NarrowHooksDm, DriverConnectThroughTheEightBitHooks)
{
    const NarrowCase& c = GetParam();
    const std::string in = std::string("DSN=MemoryDSN") + c.extra;
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    int window = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, &window, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &outLength,
                                          c.completion);
    const std::vector<std::string> list = records();
    std::string all;
    for (const std::string& r : list)
        all += r + "\n";
    ASSERT_EQ(c.rc, rc) << all;
    if (c.state[0] == 0)
        EXPECT_TRUE(list.empty()) << all;
    else
        ASSERT_FALSE(list.empty());
    if (!list.empty()) {
        EXPECT_EQ(c.state, list[0].substr(0, 5)) << all;
    }
    if (c.mentioned != nullptr) {
        EXPECT_NE(std::string::npos, all.find(c.mentioned)) << all;
    }
    if (c.notMentioned != nullptr) {
        EXPECT_EQ(std::string::npos, all.find(c.notMentioned)) << all;
    }
    if (!SQL_SUCCEEDED(rc))
        return;
    // What the hooks added to their copy is in the output string.
    const std::string text(reinterpret_cast<char*>(out));
    EXPECT_NE(std::string::npos, text.find("TestNarrowHooks=1")) << text;
    EXPECT_NE(std::string::npos, text.find("DSN=MemoryDSN")) << text;
    EXPECT_EQ(static_cast<SQLSMALLINT>(text.size()), outLength);
    // The connection serves.
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM people", SQL_NTS));
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowHooksDm,
    ::testing::Values(
        NarrowCase{"Connects", "", SQL_DRIVER_NOPROMPT, SQL_SUCCESS, "", nullptr, nullptr},
        NarrowCase{"CompleteConnects", "", SQL_DRIVER_COMPLETE, SQL_SUCCESS, "", nullptr, nullptr},
        // The hooks' keys count as used; only the stranger is reported.
        NarrowCase{"OnlyUnreadKeysWarn", ";Bogus=1;TestLogonFailures=0;ProbeColumnSizes=0", SQL_DRIVER_NOPROMPT,
                   SQL_SUCCESS_WITH_INFO, "01S00", "Bogus", "TestLogonFailures"},
        // The 8-bit hook read the state from its copy of the string.
        NarrowCase{"LogonStateFromTheEightBitCopy", ";TestLogonState=28000", SQL_DRIVER_NOPROMPT, SQL_ERROR,
                   "28000", "refused by the test server", nullptr},
        NarrowCase{"BracedValueUnbraced", ";TestLogonState={28000}", SQL_DRIVER_NOPROMPT, SQL_ERROR, "28000",
                   nullptr, nullptr},
        NarrowCase{"PromptRefused", "", SQL_DRIVER_PROMPT, SQL_ERROR, "HY000", "No dialog can be shown", nullptr},
        NarrowCase{"CompatibleNeverPrompts", ";DriverCompatibility=1", SQL_DRIVER_PROMPT, SQL_SUCCESS, "", nullptr,
                   nullptr}),
    [](const ::testing::TestParamInfo<NarrowCase>& p) { return std::string(p.param.label); });

} // namespace
