// The exports' retry rules on a statement whose results are scripted: the
// repeat after -5, and the one retry of a connection just taken from a pool
// whose call failed with the failover notice.
#include <gtest/gtest.h>

#include <vector>

#include "odbc/conn/baseconn.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/stmt/basestmt.h"
#include "test_statement_hooks.h"

namespace {

// -1 with the notice (ODBC error number 50) record.
constexpr SQLRETURN kFailWithNotice = -100;

// Statement whose SQLFetch and SQLExecDirectW answer from a list, so a test can steer what the
// export sees call by call and count how often the export came back.
class ScriptedStatement : public BaseStatementHooks {
public:
    ScriptedStatement() = default;
    SQLRETURN SQLFetch() override { return next(SQL_API_SQLFETCH); }
    SQLRETURN SQLExecDirectW(SQLWCHAR*, SQLINTEGER) override { return next(SQL_API_SQLEXECDIRECT); }

    std::vector<SQLRETURN> script;
    int calls = 0;

private:
    // Plays one scripted result between the framework's standardEntrance and standardExit; what
    // the export receives is the value standardExit returns, not the raw script entry.
    SQLRETURN next(unsigned short function)
    {
        framework()->standardEntrance(function);
        // at() throws once the script is used up, so a call too many fails the test instead of
        // reading past the end.
        SQLRETURN rc = script.at(static_cast<size_t>(calls++));
        if (rc == kFailWithNotice) {
            // kFailWithNotice is a marker of this test and must not reach the export: it becomes
            // SQL_ERROR, and the record posted here is what sets it apart from the plain error
            // below.
            addOdbcError(ODBC_40001);
            rc = SQL_ERROR;
        } else if (rc == SQL_ERROR) {
            addOdbcError(ODBC_HY000);
        }
        return framework()->standardExit(rc);
    }
};

// One scripted run: the state set before the call, the results in order, and the code and number
// of calls expected. A script longer than calls shows that the remaining entries were not used.
struct RetryCase {
    const char* name;
    bool pooledExport;  // SQLExecDirectW (R, P) or SQLFetch (R)
    int takenFromPool;
    std::vector<SQLRETURN> script;
    SQLRETURN expected;
    int calls;
};

class RetryRuleTest : public ::testing::TestWithParam<RetryCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        SQLWCHAR text[] = {'H', 'O', 'S', 'T', '=', 'x', 0};
        // The failed connect still leaves a current connection behind, which the statement needs
        // as its parent.
        ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
                  SQL_ERROR);
        connection = static_cast<BaseStubConnection*>(dbc)->getCurrentConnection();
        ASSERT_NE(connection, nullptr);
        statement = newTestStatement<ScriptedStatement>(connection);
        ASSERT_NE(statement, nullptr);
    }
    void TearDown() override
    {
        // The statement goes first, through its framework handle, since the connection and
        // environment are its parents.
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, statement->framework()), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }

    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    BaseConnection* connection = nullptr;
    ScriptedStatement* statement = nullptr;
};

TEST_P(RetryRuleTest, Export)
{
    const RetryCase& c = GetParam();
    statement->script = c.script;
    ConnAccess::session(connection).takenFromPool = c.takenFromPool;
    ConnAccess::settings(connection).configuredFailoverMode = 2;
    // Starts at 1 while the configured mode is 2, so a retry that puts the configured mode back
    // can be seen.
    ConnAccess::session(connection).failoverMode = 1;
    SQLWCHAR sql[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
    const SQLRETURN rc = c.pooledExport ? SQLExecDirectW(statement->framework(), sql, SQL_NTS) : SQLFetch(statement->framework());
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(statement->calls, c.calls);
    // True for PooledRetryOnlyOnce too: the second call fails and SQL_ERROR comes back, but calls
    // is 2, so takenFromPool must be 0 and failoverMode 2.
    const bool retriedFromPool = c.pooledExport && c.takenFromPool == 1 && c.calls == 2 && c.script[0] == kFailWithNotice;
    EXPECT_EQ(connection->sessionState().takenFromPool, retriedFromPool ? 0 : c.takenFromPool);
    EXPECT_EQ(connection->sessionState().failoverMode, retriedFromPool ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RetryRuleTest,
    ::testing::Values(
        RetryCase{"PlainSuccess", false, 0, {SQL_SUCCESS}, SQL_SUCCESS, 1},
        RetryCase{"RepeatAfterFailover", false, 0, {-5, SQL_SUCCESS}, SQL_SUCCESS, 2},
        RetryCase{"RepeatResultReturned", false, 0, {-5, SQL_NO_DATA}, SQL_NO_DATA, 2},
        RetryCase{"ErrorNotRepeated", false, 0, {SQL_ERROR, SQL_SUCCESS}, SQL_ERROR, 1},
        RetryCase{"PooledRetryOnNotice", true, 1, {kFailWithNotice, SQL_SUCCESS}, SQL_SUCCESS, 2},
        RetryCase{"PooledRetryOnlyOnce", true, 1, {kFailWithNotice, kFailWithNotice, SQL_SUCCESS}, SQL_ERROR, 2},
        RetryCase{"NoPoolNoRetry", true, 0, {kFailWithNotice, SQL_SUCCESS}, SQL_ERROR, 1},
        RetryCase{"OtherErrorNoRetry", true, 1, {SQL_ERROR, SQL_SUCCESS}, SQL_ERROR, 1},
        RetryCase{"FetchHasNoPoolRule", false, 1, {kFailWithNotice, SQL_SUCCESS}, SQL_ERROR, 1},
        RetryCase{"PooledExportStillRepeats", true, 0, {-5, SQL_SUCCESS}, SQL_SUCCESS, 2}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
