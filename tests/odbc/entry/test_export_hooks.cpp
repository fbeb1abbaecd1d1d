// Every exported statement function reaches the statement's hooks: a hooks
// object of its own (as the service's is) that replaces every ODBC function
// sees the application's call, and its answer is the export's.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "odbc/conn/baseconn.h"
#include "odbc/stmt/basestmt.h"
#include "tests/odbc/stmt/odbc_calls.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// What the replacements answer: no framework call answers it without a
// record, and these post none.
constexpr SQLRETURN kReplaced = SQL_SUCCESS_WITH_INFO;

// Points at the list of the running test, which sets it before any hook can run; the replacements
// write through it without a check.
std::vector<std::string>* gCalls = nullptr;

// Has two states, chosen by replacing: while it is true the ODBC functions only record and answer,
// and once it is false they pass their arguments on to BaseStatementHooks. The second state is
// needed because a recorded drop frees nothing.
class ReplacingHooks : public BaseStatementHooks {
public:
    int calcNumResultCols() override { return 0; }
    int doDescrParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) override { return 1; }
    BaseEscapeConnection* escapeConnection() override { return nullptr; }

    // While replacing, each function notes its name and answers kReplaced;
    // otherwise it runs the framework's (the drop at the end).
#define KO_REPLACED(name, params, args)                                                                                \
    SQLRETURN name params override                                                                                     \
    {                                                                                                                  \
        if (!replacing)                                                                                                \
            return BaseStatementHooks::name args;                                                                      \
        gCalls->push_back(#name);                                                                                      \
        return kReplaced;                                                                                              \
    }
    // The list macro applies KO_REPLACED to each function it names, with the parameter list and
    // the matching argument list in parentheses. For SQLExecute this makes an override that pushes
    // "SQLExecute" and answers kReplaced. A function added to that list is thus replaced here
    // without further code.
    KO_STATEMENT_ODBC_CALLS(KO_REPLACED)
#undef KO_REPLACED

    bool replacing = true;
};

// The factory handed to koNewStatement. The site is not needed, as the replacements never look at
// the statement; without memory the result is null.
BaseStatementHooks* makeReplacing(BaseStatementSite*) { return new (std::nothrow) ReplacingHooks; }

// Not const, because the ODBC functions take plain SQLWCHAR pointers. The closing zero is what
// SQL_NTS relies on to find the length.
SQLWCHAR gText[] = {'x', 0};

// The export and the hook it must reach.
struct ExportCase {
    // Serves as the expected entry in the list and as the test's name, so it must be unique in the
    // table and hold only characters a test name may have.
    const char* hook;
    // Makes the whole call on the statement it is given, so that functions with different
    // parameters fit one table.
    std::function<SQLRETURN(SQLHSTMT)> call;
};

// The arguments only have to get as far as the hook: null outputs will do, because the replacement
// reads and writes none of them. The hook has the export's name except for SQLGetTypeInfoW, whose
// hook is SQLGetTypeInfo.
const ExportCase kExports[] = {
    {"SQLBindCol", [](SQLHSTMT h) { return SQLBindCol(h, 1, SQL_C_SLONG, nullptr, 0, nullptr); }},
    {"SQLBindParameter",
     [](SQLHSTMT h) {
         return SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0, nullptr);
     }},
    {"SQLBulkOperations", [](SQLHSTMT h) { return SQLBulkOperations(h, SQL_ADD); }},
    {"SQLCancel", [](SQLHSTMT h) { return SQLCancel(h); }},
    {"SQLCloseCursor", [](SQLHSTMT h) { return SQLCloseCursor(h); }},
    {"SQLColAttributeW",
     [](SQLHSTMT h) { return SQLColAttributeW(h, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, nullptr); }},
    {"SQLColumnPrivilegesW",
     [](SQLHSTMT h) {
         return SQLColumnPrivilegesW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS);
     }},
    {"SQLColumnsW",
     [](SQLHSTMT h) { return SQLColumnsW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS); }},
    {"SQLDescribeColW",
     [](SQLHSTMT h) { return SQLDescribeColW(h, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }},
    {"SQLDescribeParam", [](SQLHSTMT h) { return SQLDescribeParam(h, 1, nullptr, nullptr, nullptr, nullptr); }},
    {"SQLExecDirectW", [](SQLHSTMT h) { return SQLExecDirectW(h, gText, SQL_NTS); }},
    {"SQLExecute", [](SQLHSTMT h) { return SQLExecute(h); }},
    {"SQLExtendedFetch", [](SQLHSTMT h) { return SQLExtendedFetch(h, SQL_FETCH_NEXT, 0, nullptr, nullptr); }},
    {"SQLFetchScroll", [](SQLHSTMT h) { return SQLFetchScroll(h, SQL_FETCH_NEXT, 0); }},
    {"SQLFetch", [](SQLHSTMT h) { return SQLFetch(h); }},
    {"SQLForeignKeysW",
     [](SQLHSTMT h) {
         return SQLForeignKeysW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS,
                                gText, SQL_NTS);
     }},
    {"SQLFreeStmt", [](SQLHSTMT h) { return SQLFreeStmt(h, SQL_CLOSE); }},
    {"SQLGetCursorNameW", [](SQLHSTMT h) { return SQLGetCursorNameW(h, nullptr, 0, nullptr); }},
    {"SQLGetData", [](SQLHSTMT h) { return SQLGetData(h, 1, SQL_C_SLONG, nullptr, 0, nullptr); }},
    {"SQLGetStmtAttrW", [](SQLHSTMT h) { return SQLGetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0, nullptr); }},
    {"SQLGetTypeInfo", [](SQLHSTMT h) { return SQLGetTypeInfoW(h, SQL_ALL_TYPES); }},
    {"SQLMoreResults", [](SQLHSTMT h) { return SQLMoreResults(h); }},
    {"SQLNumParams", [](SQLHSTMT h) { return SQLNumParams(h, nullptr); }},
    {"SQLNumResultCols", [](SQLHSTMT h) { return SQLNumResultCols(h, nullptr); }},
    {"SQLParamData", [](SQLHSTMT h) { return SQLParamData(h, nullptr); }},
    {"SQLPrepareW", [](SQLHSTMT h) { return SQLPrepareW(h, gText, SQL_NTS); }},
    {"SQLPrimaryKeysW", [](SQLHSTMT h) { return SQLPrimaryKeysW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS); }},
    {"SQLProcedureColumnsW",
     [](SQLHSTMT h) {
         return SQLProcedureColumnsW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS);
     }},
    {"SQLProceduresW", [](SQLHSTMT h) { return SQLProceduresW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS); }},
    {"SQLPutData", [](SQLHSTMT h) { return SQLPutData(h, nullptr, 0); }},
    {"SQLRowCount", [](SQLHSTMT h) { return SQLRowCount(h, nullptr); }},
    {"SQLSetCursorNameW", [](SQLHSTMT h) { return SQLSetCursorNameW(h, gText, SQL_NTS); }},
    {"SQLSetPos", [](SQLHSTMT h) { return SQLSetPos(h, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE); }},
    {"SQLSetScrollOptions",
     [](SQLHSTMT h) { return SQLSetScrollOptions(h, SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1); }},
    {"SQLSetStmtAttrW", [](SQLHSTMT h) { return SQLSetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0); }},
    {"SQLSpecialColumnsW",
     [](SQLHSTMT h) {
         return SQLSpecialColumnsW(h, SQL_BEST_ROWID, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS, SQL_SCOPE_CURROW,
                                   SQL_NULLABLE);
     }},
    {"SQLStatisticsW",
     [](SQLHSTMT h) {
         return SQLStatisticsW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
     }},
    {"SQLTablePrivilegesW",
     [](SQLHSTMT h) { return SQLTablePrivilegesW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS); }},
    {"SQLTablesW",
     [](SQLHSTMT h) { return SQLTablesW(h, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS, gText, SQL_NTS); }},
};

// Every case gets an environment, a connection and a statement of its own, so nothing one call
// leaves behind can reach the next case.
class ExportHooks : public ::testing::TestWithParam<ExportCase> {
protected:
    // A failed assertion here skips the test body but not TearDown, which therefore has to cope
    // with handles that were never made.
    void SetUp() override
    {
        // The list is a member, and each test has a new fixture object, so it starts empty.
        gCalls = &calls;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        // The connect fails (no such host) and leaves the handle's connection.
        SQLWCHAR text[] = {'H', 'O', 'S', 'T', '=', 'x', 0};
        ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
        // The handle is a void pointer, so this cast is unchecked and must name the handle's real
        // type.
        BaseConnection* connection = static_cast<BaseStubConnection*>(dbc)->getCurrentConnection();
        ASSERT_NE(connection, nullptr);
        // Made directly and not through SQLAllocHandle, because this call takes the factory that
        // puts ReplacingHooks on the statement.
        statement = koNewStatement(connection, makeReplacing);
        ASSERT_NE(statement, nullptr);
        // Has to succeed before an export is called on the statement; 0 is the answer for success.
        ASSERT_EQ(statement->hooks->initialize(), 0);
    }
    // Frees from the inside out: the statement, then its connection, then the environment.
    void TearDown() override
    {
        // Dropped through the hooks too: the framework's drop, which ends them.
        if (statement != nullptr) {
            // The cast holds because makeReplacing made these hooks. The switch must come before
            // the free: while replacing, the drop would be noted, answer kReplaced and leave the
            // statement in place.
            static_cast<ReplacingHooks*>(statement->hooks)->replacing = false;
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, statement), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }

    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    // Stays null when SetUp stops early, which tells TearDown that there is nothing to drop.
    BaseStatement* statement = nullptr;
    std::vector<std::string> calls;
};

TEST_P(ExportHooks, TheExportCallsTheHooksFunction)
{
    const ExportCase& c = GetParam();
    EXPECT_EQ(c.call(statement), kReplaced);
    // Exactly one entry is wanted: if SQLFetchScroll also went through the SQLFetch hook, the list
    // would hold two names and the case would fail.
    EXPECT_EQ(calls, std::vector<std::string>{c.hook});
}

// Names each case after its hook, so a failure shows the function at once, as in
// TheExportCallsTheHooksFunction/SQLBindCol.
INSTANTIATE_TEST_SUITE_P(Statement, ExportHooks, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<ExportCase>& p) { return std::string(p.param.hook); });

// SQLFreeStmt with SQL_DROP, as SQLFreeHandle: the hooks see the drop.
TEST(ExportHooksDrop, SQLFreeStmtDropReachesTheHooks)
{
    // Local, since this test does without the fixture: it drops the statement itself, and the
    // fixture's TearDown would free it a second time.
    std::vector<std::string> calls;
    gCalls = &calls;
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLWCHAR text[] = {'H', 'O', 'S', 'T', '=', 'x', 0};
    ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
    BaseConnection* connection = static_cast<BaseStubConnection*>(dbc)->getCurrentConnection();
    ASSERT_NE(connection, nullptr);
    BaseStatement* statement = koNewStatement(connection, makeReplacing);
    ASSERT_NE(statement, nullptr);
    ASSERT_EQ(statement->hooks->initialize(), 0);
    // Replaced, the drop leaves the statement; the framework's then drops it.
    EXPECT_EQ(SQLFreeStmt(statement, SQL_DROP), kReplaced);
    // The drop came to the hooks once and under the name SQLFreeStmt, with no other hook called on
    // the way.
    EXPECT_EQ(calls, std::vector<std::string>{"SQLFreeStmt"});
    // Still allowed after the first drop, because the replacement freed nothing. From here on
    // SQLFreeStmt runs the framework's function.
    static_cast<ReplacingHooks*>(statement->hooks)->replacing = false;
    // Ends the statement and its hooks, so neither may be used after this line. The connection and
    // the environment follow in that order.
    EXPECT_EQ(SQLFreeStmt(statement, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

} // namespace
