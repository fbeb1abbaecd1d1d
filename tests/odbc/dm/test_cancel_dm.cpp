// SQLCancel of the shipped driver through the unixODBC manager against the
// stand-in: a running query cancelled from another thread, a result still
// paged on the service, and the idle cancel under ODBC 3 and ODBC 2.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../test_deadline.h"
#include "dm_fixture.h"

namespace {

class CancelDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        // Small pages: a result of a few hundred rows stays pending on the service.
        startStandIn(KO_STANDIN_BINARY, {"--seed-demo", "--page-bytes", "4096"});
    }
    void SetUp() override { ASSERT_GT(standIn->port, 0); }
    void TearDown() override
    {
        standIn->get("/standin/fault?clear=1");
        freeHandles();
    }
    void open(SQLULEN version = SQL_OV_ODBC3, const std::string& extra = std::string())
    {
        ASSERT_NO_FATAL_FAILURE(openSession(version, extra));
        standIn->get("/standin/received?clear=1");
    }
    SQLRETURN run(const char* sql) { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); }
    int cancelRequests()
    {
        const std::string log = standIn->get("/standin/received");
        int n = 0;
        for (std::string::size_type at = log.find("GET cancel "); at != std::string::npos;
             at = log.find("GET cancel ", at + 1))
            ++n;
        return n;
    }
};

// The stand-in holds the execute for 20 s; the cancel from a second thread
// reaches it (same statement number, the session's token and cookie) and the
// query ends at once with the cancel error.  The statement works afterwards.
TEST_F(CancelDm, RunningQueryCancelledFromAnotherThreadEndsPromptly)
{
    open();
    standIn->get("/standin/fault?add=delay%3D20000:execute:1");
    SQLRETURN cancelResult = SQL_ERROR;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancelResult = SQLCancel(stmt);
    });
    const auto start = std::chrono::steady_clock::now();
    const SQLRETURN rc = run("SELECT id FROM customers");
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(SQL_SUCCESS, cancelResult);
    ASSERT_EQ(SQL_ERROR, rc) << standIn->get("/standin/received");
    EXPECT_EQ("HY008", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    EXPECT_LT(took, std::chrono::seconds(10));
    // The cancel names the running request's statement number and repeats
    // the login's cookie.
    const std::string log = standIn->get("/standin/received?query=1");
    const std::string::size_type exec = log.find("POST execute?stmt_id=");
    ASSERT_NE(std::string::npos, exec) << log;
    const std::string number = log.substr(exec + 21, log.find(' ', exec + 21) - exec - 21);
    EXPECT_NE(std::string::npos,
              log.find("GET cancel?stmt_id=" + number + " auth=yes bytes=0 cookie=C2S-SESSION=node1-"))
        << log;

    ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)));
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT count(*) FROM customers"))) << state(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
}

// A query time-out ends the statement at the service too: the stand-in holds
// the execute for a minute, the statement times out after 1 s, and the
// driver sends the cancel SQLCancel sends for it, so that the connection's
// next query is answered at once instead of after the abandoned one.  A
// cancel the service does not answer either holds the application no
// longer than the time-out, try after try.
struct TimeOutCase {
    const char* name;
    bool cancelAnswered;
};

class QueryTimeOut : public CancelDm, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(QueryTimeOut, CancelsTheStatementAtTheService)
{
    open(SQL_OV_ODBC3, ";WSRetryCount=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)))
        << state(SQL_HANDLE_STMT, stmt);
    // Held long for the next query's sake, shorter when the disconnect
    // must wait for it.
    const bool answered = GetParam().cancelAnswered;
    standIn->get(answered ? "/standin/fault?add=delay%3D60000:execute:1" : "/standin/fault?add=delay%3D20000:execute:1");
    if (!answered)
        standIn->get("/standin/fault?add=delay%3D20000:cancel:*");
    const auto timedOut = std::chrono::steady_clock::now();
    ASSERT_EQ(SQL_ERROR, run("SELECT id FROM customers")) << standIn->get("/standin/received");
    const auto back = std::chrono::steady_clock::now() - timedOut;
    EXPECT_EQ("HYT00", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    // The cancel names the timed-out request's statement number.
    const std::string log = standIn->get("/standin/received?query=1");
    const std::string::size_type exec = log.find("POST execute?stmt_id=");
    ASSERT_NE(std::string::npos, exec) << log;
    const std::string number = log.substr(exec + 21, log.find(' ', exec + 21) - exec - 21);
    EXPECT_NE(std::string::npos, log.find("GET cancel?stmt_id=" + number + " ")) << log;
    // Bounds far beyond a loaded machine's answer (1 s, then two tries of
    // 1 s when the cancel is held), far below the holds.
    EXPECT_LT(back, std::chrono::seconds(answered ? 30 : 15));
    if (!answered)
        return;
    // The next query on the connection does not wait for the held one.
    SQLHSTMT next = SQL_NULL_HANDLE;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &next));
    const auto start = std::chrono::steady_clock::now();
    const SQLRETURN rc = SQLExecDirect(next, (SQLCHAR*)"SELECT 1", SQL_NTS);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << state(SQL_HANDLE_STMT, next) << lastMessage;
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(next));
    EXPECT_LT(took, std::chrono::seconds(30));
    SQLFreeHandle(SQL_HANDLE_STMT, next);
    // The timed-out statement takes a new query.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT 1"))) << state(SQL_HANDLE_STMT, stmt) << lastMessage;
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
}

INSTANTIATE_TEST_SUITE_P(Cancels, QueryTimeOut,
                         ::testing::Values(TimeOutCase{"Answered", true}, TimeOutCase{"Unanswered", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// An answer that does not come within the transfer time-out (WSTimeout) is
// asked for again (WSRetryCount) only for a text that is one query through and through; a
// text that may have written is reported and never sent twice.  Each text
// is run once cleanly first, after other statements: a prepared one is read
// long after its preparation.
TEST_F(CancelDm, TimedOutAnswerIsAskedAgainOnlyForAQuery)
{
    struct Case {
        const char* name;
        const char* sql;
        bool reads;
        bool prepared;
    };
    const Case cases[] = {
        {"WithInsertPrepared", "WITH c(x) AS (SELECT 4242) INSERT INTO lost_texts SELECT x FROM c", false, true},
        {"WithInsertDirect", "WITH c(x) AS (SELECT 4242) INSERT INTO lost_texts SELECT x FROM c", false, false},
        {"BatchQueryThenWritePrepared", "SELECT 1; INSERT INTO lost_texts VALUES (4242)", false, true},
        {"WithSelectPrepared", "WITH c(x) AS (SELECT 4242) SELECT x FROM c", true, true},
        {"WithSelectDirect", "WITH c(x) AS (SELECT 4242) SELECT x FROM c", true, false},
        {"SelectPrepared", "SELECT COUNT(*) FROM lost_texts", true, true},
    };
    // WSTimeout: the shortest one for the writes, whose request the stand-in
    // holds until told; a read's second asking waits on the stand-in's
    // session behind the first and must come back within a bound of its own.
    int openBound = 1;
    open(SQL_OV_ODBC3, ";WSRetryCount=1;WSTimeout=1;LoginTimeout=30");
    ASSERT_TRUE(SQL_SUCCEEDED(run("DROP TABLE IF EXISTS lost_texts")));
    ASSERT_TRUE(SQL_SUCCEEDED(run("CREATE TABLE lost_texts (v INTEGER)"))) << state(SQL_HANDLE_STMT, stmt);
    // Executions received that can carry a text of bytes bytes (a close is far shorter).
    auto textExecutions = [](size_t bytes) { return dmfixture::executions(*standIn, bytes); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reads && openBound != 2) {
            freeHandles();
            ASSERT_NO_FATAL_FAILURE(open(SQL_OV_ODBC3, ";WSRetryCount=1;WSTimeout=2"));
            openBound = 2;
        }
        SQLHSTMT s = SQL_NULL_HANDLE;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        auto execute = [&](std::string* said) {
            const SQLRETURN rc = c.prepared ? SQLExecute(s) : SQLExecDirect(s, (SQLCHAR*)c.sql, SQL_NTS);
            *said = dmfixture::records(SQL_HANDLE_STMT, s);
            SQLFreeStmt(s, SQL_CLOSE);
            return rc;
        };
        if (c.prepared) {
            ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s, (SQLCHAR*)c.sql, SQL_NTS)) << dmfixture::records(SQL_HANDLE_STMT, s);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT 'between'")));
        SQLFreeStmt(stmt, SQL_CLOSE);
        std::string said;
        ASSERT_TRUE(SQL_SUCCEEDED(execute(&said))) << said;
        standIn->get("/standin/received?clear=1");
        // A read's held past the time-out and answered well within the
        // next one; a write's held until told.
        standIn->get(c.reads ? "/standin/fault?add=delay%3D3000:execute:1" : "/standin/fault?add=hold:execute:1");
        const SQLRETURN rc = execute(&said);
        standIn->get("/standin/fault?clear=1");
        if (!c.reads) {
            standIn->get("/standin/fault?release=1");
            ASSERT_TRUE(kotest::waitUntil([] { return standIn->get("/standin/fault?held=1") == "0\n"; }))
                << "the held write was never served";
        }
        if (c.reads) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << said;
            EXPECT_EQ(2, textExecutions(std::strlen(c.sql))) << standIn->get("/standin/received");
        } else {
            // Its outcome is not known: its time-out says it may have run.
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ("HYT00", said.substr(0, 5)) << said;
            EXPECT_NE(std::string::npos, said.find("may have run")) << said;
            EXPECT_EQ(1, textExecutions(std::strlen(c.sql))) << standIn->get("/standin/received");
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// A query time-out bounds a catalog call as a whole: the pages of a columns
// answer share it with the request, rather than each row starting the clock
// again (the stand-in holds every page 0.7 s; with a time-out of 1 s the
// third page is past it).
TEST_F(CancelDm, QueryTimeOutBoundsTheWholeCatalogCall)
{
    open();
    std::string create = "CREATE TABLE timeout_wide (";
    for (int i = 0; i < 200; ++i)
        create += (i == 0 ? "" : ", ") + std::string("a_column_with_a_long_name_") + std::to_string(i) + " INTEGER";
    create += ")";
    ASSERT_TRUE(SQL_SUCCEEDED(run(create.c_str()))) << state(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    auto columns = [&] {
        return SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"timeout_wide", SQL_NTS, nullptr, 0);
    };
    auto pages = [&] {
        const std::string log = standIn->get("/standin/received");
        int n = 0;
        for (std::string::size_type at = log.find(" continue"); at != std::string::npos;
             at = log.find(" continue", at + 1))
            ++n;
        return n;
    };
    // Unhurried, the answer comes in several pages.
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(columns())) << state(SQL_HANDLE_STMT, stmt);
    int rows = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ++rows;
    EXPECT_EQ(200, rows);
    ASSERT_GE(pages(), 3) << standIn->get("/standin/received");
    SQLFreeStmt(stmt, SQL_CLOSE);

    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)));
    standIn->get("/standin/fault?add=delay%3D700:continue:*");
    const auto start = std::chrono::steady_clock::now();
    const SQLRETURN rc = columns();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(SQL_ERROR, rc) << standIn->get("/standin/received");
    EXPECT_EQ("HYT00", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    EXPECT_LT(took, std::chrono::seconds(15));
    standIn->get("/standin/fault?clear=1");
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(run("DROP TABLE timeout_wide"))) << state(SQL_HANDLE_STMT, stmt);
}

// A result that the service still pages counts as a running call: the
// cancel goes to the service, once; a close after it is no error.
TEST_F(CancelDm, ResultStillPagedOnTheServiceIsCancelledThere)
{
    open();
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT * FROM order_lines"))) << state(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    EXPECT_EQ(1, cancelRequests()) << standIn->get("/standin/received");
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)));
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT 1"))) << state(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
}

// A cancel that gets no answer within the connection's query time-out is
// sent again, as the connection's retry rule allows (WSRetryCount).
TEST_F(CancelDm, UnansweredCancelIsSentAgain)
{
    open();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)))
        << state(SQL_HANDLE_DBC, dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT * FROM order_lines"))) << state(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // The first cancel is held far beyond the time-out; the next is answered.
    standIn->get("/standin/fault?add=delay%3D20000:cancel:1");
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    EXPECT_EQ(2, cancelRequests()) << standIn->get("/standin/received");
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)));
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT 1"))) << state(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
}

// Without a running call or a pending result (every row read) a cancel
// sends nothing and closes the cursor, under ODBC 3 as under ODBC 2 or
// with WORKAROUNDS2 0x40000.  (unixODBC counts every successful cancel of
// an idle statement as a close and passes on no warning, so what shows
// through it is whether the driver's cursor is closed too: the next
// statement runs.)
TEST_F(CancelDm, IdleCancelClosesByEveryOdbcVersionAndWorkaround)
{
    struct Case {
        SQLULEN version;
        const char* extra;
    };
    const Case cases[] = {{SQL_OV_ODBC3, ""}, {SQL_OV_ODBC2, ""}, {SQL_OV_ODBC3, ";WA2=262144"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + c.extra);
        open(c.version, c.extra);
        ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT id FROM customers WHERE id < 3 ORDER BY id")));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        ASSERT_EQ(SQL_NO_DATA, SQLFetch(stmt));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt))) << state(SQL_HANDLE_STMT, stmt) << lastMessage;
        EXPECT_EQ(0, cancelRequests()) << standIn->get("/standin/received");
        EXPECT_TRUE(SQL_SUCCEEDED(run("SELECT 1"))) << state(SQL_HANDLE_STMT, stmt) << lastMessage;
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        TearDown();
        stmt = SQL_NULL_HANDLE;
        dbc = SQL_NULL_HANDLE;
        env = SQL_NULL_HANDLE;
    }
}

// A result the service still pages, no call running: the cancel ends the
// execution at the service and closes the driver's cursor, whatever the
// version, as unixODBC counts it closed: no row is read from the cleared
// execution (nothing more is asked of it), and the statement takes the
// next query at once.
TEST_F(CancelDm, PagedResultCancelClosesTheCursorByEveryOdbcVersion)
{
    struct Case {
        SQLULEN version;
        const char* extra;
    };
    const Case cases[] = {{SQL_OV_ODBC3, ""}, {SQL_OV_ODBC2, ""}, {SQL_OV_ODBC3, ";WA2=262144"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + c.extra);
        open(c.version, c.extra);
        ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT * FROM order_lines"))) << state(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt))) << state(SQL_HANDLE_STMT, stmt) << lastMessage;
        EXPECT_EQ(1, cancelRequests()) << standIn->get("/standin/received");
        standIn->get("/standin/received?clear=1");
        EXPECT_EQ(SQL_ERROR, SQLFetch(stmt));
        EXPECT_EQ(SQL_ERROR, SQLFetch(stmt));
        ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT 1"))) << state(SQL_HANDLE_STMT, stmt) << lastMessage;
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        // The only request after the cancel is the next query's.
        const std::string log = standIn->get("/standin/received");
        EXPECT_EQ(std::string::npos, log.find("continue")) << log;
        EXPECT_NE(std::string::npos, log.find("execute")) << log;
        TearDown();
        stmt = SQL_NULL_HANDLE;
        dbc = SQL_NULL_HANDLE;
        env = SQL_NULL_HANDLE;
    }
}

// SQLCancel while SQLParamData has handed out a parameter abandons the
// data-at-execution sequence: nothing reaches the table and the statement
// takes a new query at once.
TEST_F(CancelDm, CancelInTheNeedDataStateAbandonsTheInsert)
{
    open();
    ASSERT_TRUE(SQL_SUCCEEDED(run("DROP TABLE IF EXISTS cancel_dae")));
    ASSERT_TRUE(SQL_SUCCEEDED(run("CREATE TABLE cancel_dae (v TEXT)")));
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0,
                                               reinterpret_cast<SQLPOINTER>(1), 0, &atExec)))
        << state(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_NEED_DATA, run("INSERT INTO cancel_dae VALUES (?)")) << state(SQL_HANDLE_STMT, stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    EXPECT_EQ(reinterpret_cast<SQLPOINTER>(1), token);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(stmt, (SQLPOINTER) "half", 4)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt))) << state(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_RESET_PARAMS)));
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT count(*) FROM cancel_dae"))) << state(SQL_HANDLE_STMT, stmt) << lastMessage;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    SQLINTEGER rows = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &rows, 0, nullptr));
    EXPECT_EQ(0, rows);
}

// SQLCancel in each data-at-execution state (need data after the execute,
// a parameter handed out by SQLParamData, data put for it), of a prepared
// and of a direct statement, then the next call: the insert never runs, a
// prepared statement stays prepared (SQLExecute asks for the data again), a
// direct one is back to allocated (SQLExecute is out of sequence), and a
// new query or a close works at once.
enum class Stage { NeedData, ParamData, PutData };
enum class Next { Execute, ExecDirect, Close };

struct CancelCase {
    Stage stage;
    bool prepared;
    Next next;
};

class CancelStateDm : public CancelDm, public ::testing::WithParamInterface<CancelCase> {
protected:
    SQLINTEGER rowsIn(const char* table)
    {
        const std::string n = dmfixture::scalar(dbc, std::string("SELECT count(*) FROM ") + table);
        return n.empty() || n[0] == '<' ? -1 : std::stoi(n);
    }
};

TEST_P(CancelStateDm, CancelEndsTheWaitAndTheStatementGoesOn)
{
    const CancelCase& c = GetParam();
    open();
    ASSERT_TRUE(SQL_SUCCEEDED(run("DROP TABLE IF EXISTS cancel_states")));
    ASSERT_TRUE(SQL_SUCCEEDED(run("CREATE TABLE cancel_states (v TEXT)")));
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0,
                                               reinterpret_cast<SQLPOINTER>(1), 0, &atExec)))
        << diag(SQL_HANDLE_STMT, stmt);
    const char* insert = "INSERT INTO cancel_states VALUES (?)";
    if (c.prepared) {
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert, SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    } else {
        ASSERT_EQ(SQL_NEED_DATA, run(insert)) << diag(SQL_HANDLE_STMT, stmt);
    }
    SQLPOINTER token = nullptr;
    if (c.stage != Stage::NeedData) {
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token)) << diag(SQL_HANDLE_STMT, stmt);
    }
    if (c.stage == Stage::PutData) {
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "half", 4)) << diag(SQL_HANDLE_STMT, stmt);
    }

    // unixODBC steps its own state back and passes on no warning.
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt)) << diag(SQL_HANDLE_STMT, stmt);

    switch (c.next) {
    case Next::Execute:
        if (c.prepared) {
            // Still prepared: the same insert asks for its data again, and runs.
            ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token)) << diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(reinterpret_cast<SQLPOINTER>(1), token);
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "whole", 5)) << diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ("whole", dmfixture::scalar(dbc, "SELECT v FROM cancel_states"));
        } else {
            EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
            EXPECT_EQ("HY010", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
            EXPECT_EQ(0, rowsIn("cancel_states"));
        }
        break;
    case Next::ExecDirect: {
        ASSERT_EQ(SQL_SUCCESS, run("SELECT count(*) FROM cancel_states")) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
        SQLINTEGER rows = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &rows, 0, nullptr));
        EXPECT_EQ(0, rows);
        break;
    }
    case Next::Close:
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE)) << diag(SQL_HANDLE_STMT, stmt);
        // A prepared statement is prepared still; a direct one takes a new query.
        if (c.prepared)
            EXPECT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << diag(SQL_HANDLE_STMT, stmt);
        else
            EXPECT_EQ(SQL_SUCCESS, run("SELECT 1")) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(0, rowsIn("cancel_states"));
        break;
    }
}

std::vector<CancelCase> cancelCases()
{
    std::vector<CancelCase> cases;
    for (Stage stage : {Stage::NeedData, Stage::ParamData, Stage::PutData})
        for (bool prepared : {true, false})
            for (Next next : {Next::Execute, Next::ExecDirect, Next::Close})
                cases.push_back(CancelCase{stage, prepared, next});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(States, CancelStateDm, ::testing::ValuesIn(cancelCases()), [](const auto& i) {
    const CancelCase& c = i.param;
    const char* stage = c.stage == Stage::NeedData ? "NeedData" : c.stage == Stage::ParamData ? "ParamData" : "PutData";
    const char* next = c.next == Next::Execute ? "Execute" : c.next == Next::ExecDirect ? "ExecDirect" : "Close";
    return std::string(stage) + (c.prepared ? "Prepared" : "Direct") + next;
});

// Several statements and a query time-out on threads of their own.  Under
// THREADSAFE the statements of one connection take turns on its transport;
// each time-out's cancel reaches the service before the connection's next
// request goes out, so that it finds its statement still running there and
// no later query waits for an abandoned one.
class TimeOutThreads : public CancelDm {
protected:
    // The log's request lines, each cut to its method and action.
    std::vector<std::string> requests()
    {
        std::vector<std::string> lines;
        const std::string log = standIn->get("/standin/received?query=1");
        std::string::size_type at = 0;
        while (at < log.size()) {
            std::string::size_type end = log.find('\n', at);
            if (end == std::string::npos)
                end = log.size();
            const std::string line = log.substr(at, end - at);
            const std::string::size_type space = line.find(' ');
            lines.push_back(line.substr(0, line.find(' ', space == std::string::npos ? 0 : space + 1)));
            at = end + 1;
        }
        return lines;
    }
};

TEST_F(TimeOutThreads, EachCancelReachesTheServiceBeforeTheNextRequest)
{
    open(SQL_OV_ODBC3, ";THREADCAPABILITY=THREADSAFE;WSRetryCount=1");
    const int n = 4;
    // Every one of the four is held far longer than its time-out.
    standIn->get("/standin/fault?add=delay%3D6000:execute:4");
    SQLHSTMT statements[n] = {};
    for (SQLHSTMT& s : statements) {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)));
    }
    SQLRETURN results[n] = {};
    std::string states[n];
    std::vector<std::thread> running;
    for (int i = 0; i < n; ++i)
        running.emplace_back([&, i] {
            results[i] = SQLExecDirect(statements[i], (SQLCHAR*)"SELECT id FROM customers", SQL_NTS);
            states[i] = dmfixture::records(SQL_HANDLE_STMT, statements[i]);
        });
    for (std::thread& t : running)
        t.join();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(SQL_ERROR, results[i]) << i;
        EXPECT_NE(std::string::npos, states[i].find("HYT00")) << i << ": " << states[i];
        SQLFreeHandle(SQL_HANDLE_STMT, statements[i]);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT 1"))) << state(SQL_HANDLE_STMT, stmt) << lastMessage;
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // Each timed-out execute is followed, before any other request, by its
    // own cancel; the fifth execute is the query after them.
    const std::vector<std::string> lines = requests();
    int executes = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string prefix = "POST execute?stmt_id=";
        if (lines[i].compare(0, prefix.size(), prefix) != 0)
            continue;
        if (++executes > n)
            continue;
        const std::string next = i + 1 < lines.size() ? lines[i + 1] : "(none)";
        EXPECT_EQ("GET cancel?stmt_id=" + lines[i].substr(prefix.size()), next) << standIn->get("/standin/received");
    }
    EXPECT_EQ(n + 1, executes) << standIn->get("/standin/received");
}

// Default threading: cancels of other statements (each with a result still
// paged on the service, so that the cancel goes to the service at once,
// beside the running call, before it waits for that call to close the
// cursor as a call of its own) asked from another thread while a query with
// a time-out of 1 s is held at the service, leave that time-out alone: the
// query ends with HYT00 and its own cancel.
TEST_F(TimeOutThreads, CancelsOfOtherStatementsLeaveTheTimeOut)
{
    open(SQL_OV_ODBC3, ";WSRetryCount=1");
    SQLHSTMT others[2] = {};
    for (SQLHSTMT& s : others) {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM customers", SQL_NTS)));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)));
    standIn->get("/standin/received?clear=1");
    standIn->get("/standin/fault?add=delay%3D6000:execute:1");
    std::atomic<bool> stop{false};
    std::atomic<int> cancels{0};
    std::thread cancelling([&] {
        // At least one cancel, however late this thread starts.
        for (int i = 0; i == 0 || !stop.load(); ++i) {
            SQLCancel(others[i % 2]);
            ++cancels;
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + (i * 7) % 20));
        }
    });
    const SQLRETURN rc = run("SELECT id FROM customers");
    const std::string records = dmfixture::records(SQL_HANDLE_STMT, stmt);
    stop = true;
    cancelling.join();
    EXPECT_GT(cancels.load(), 0);
    EXPECT_EQ(SQL_ERROR, rc) << records;
    EXPECT_NE(std::string::npos, records.find("HYT00")) << records;
    const std::string log = standIn->get("/standin/received?query=1");
    const std::string::size_type exec = log.find("POST execute?stmt_id=");
    ASSERT_NE(std::string::npos, exec) << log;
    const std::string number = log.substr(exec + 21, log.find(' ', exec + 21) - exec - 21);
    const std::string own = "GET cancel?stmt_id=" + number + " ";
    EXPECT_NE(std::string::npos, log.find(own)) << log;
    // And a paged result's cancel reached the service as well.
    int otherCancels = 0;
    for (std::string::size_type at = log.find("GET cancel?stmt_id="); at != std::string::npos;
         at = log.find("GET cancel?stmt_id=", at + 1))
        otherCancels += log.compare(at, own.size(), own) != 0 ? 1 : 0;
    EXPECT_GT(otherCancels, 0) << log;
    for (SQLHSTMT s : others)
        SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// The same with the other statements in each state a cancel can find them
// in, and a query that runs long in the service itself (SQLite counts for
// tens of seconds) rather than a held answer: idle, waiting for data at
// execution, executing on threads of their own (each waits for the
// connection in turn), and with a result still paged (under ODBC 3 and
// ODBC 2).  An idle statement's cancel is a call of its own and waits for
// the running query; none of them voids its time-out.
struct OtherStatementsCase {
    const char* name;
    SQLULEN version;
    enum Kind { Idle, WaitingForData, Executing, PagedResults } kind;
};

class OtherStatementThreads : public TimeOutThreads, public ::testing::WithParamInterface<OtherStatementsCase> {};

TEST_P(OtherStatementThreads, CancelsLeaveTheTimeOut)
{
    const OtherStatementsCase& c = GetParam();
    open(c.version, ";WSRetryCount=1");
    ASSERT_TRUE(SQL_SUCCEEDED(run("CREATE TABLE IF NOT EXISTS cancel_threads (v TEXT)")));
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLHSTMT others[2] = {};
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    for (SQLHSTMT& s : others) {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        if (c.kind == OtherStatementsCase::PagedResults) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM customers", SQL_NTS)));
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
        } else if (c.kind == OtherStatementsCase::WaitingForData) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0,
                                                       reinterpret_cast<SQLPOINTER>(1), 0, &atExec)));
            ASSERT_EQ(SQL_NEED_DATA, SQLExecDirect(s, (SQLCHAR*)"INSERT INTO cancel_threads VALUES (?)", SQL_NTS));
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQL_NEED_DATA, SQLParamData(s, &token));
        }
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)));
    standIn->get("/standin/received?clear=1");
    std::atomic<bool> stop{false};
    std::atomic<int> cancels{0};
    std::vector<std::thread> threads;
    if (c.kind == OtherStatementsCase::Executing)
        for (SQLHSTMT s : others)
            threads.emplace_back([&stop, s] {
                for (int i = 0; !stop.load(); ++i) {
                    if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT 1", SQL_NTS)))
                        SQLFetch(s);
                    SQLFreeStmt(s, SQL_CLOSE);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 5));
                }
            });
    threads.emplace_back([&] {
        // At least one cancel, however late this thread starts.
        for (int i = 0; i == 0 || !stop.load(); ++i) {
            SQLCancel(others[i % 2]);
            ++cancels;
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + (i * 7) % 20));
        }
    });
    // The longest request body of the run is this query's execute.
    const SQLRETURN rc = run("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300000000) "
                             "SELECT count(*) FROM c");
    const std::string records = dmfixture::records(SQL_HANDLE_STMT, stmt);
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_GT(cancels.load(), 0);
    EXPECT_EQ(SQL_ERROR, rc) << records;
    // ODBC 2 names the time-out S1T00.
    EXPECT_EQ(records.substr(0, 5), c.version == SQL_OV_ODBC2 ? "S1T00" : "HYT00") << records;
    // Its own cancel reached the service: the execute with the longest body
    // is this query's.
    const std::string log = standIn->get("/standin/received?query=1");
    std::string number;
    long longest = -1;
    for (std::string::size_type at = log.find("POST execute?stmt_id="); at != std::string::npos;
         at = log.find("POST execute?stmt_id=", at + 1)) {
        const std::string::size_type bytes = log.find(" bytes=", at);
        const long size = std::stol(log.substr(bytes + 7));
        if (size > longest) {
            longest = size;
            number = log.substr(at + 21, log.find(' ', at + 21) - at - 21);
        }
    }
    ASSERT_FALSE(number.empty()) << log;
    EXPECT_NE(std::string::npos, log.find("GET cancel?stmt_id=" + number + " ")) << log;
    for (SQLHSTMT s : others) {
        SQLCancel(s);  // ends a data-at-execution sequence the loop left
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, OtherStatementThreads,
    ::testing::Values(OtherStatementsCase{"Idle", SQL_OV_ODBC3, OtherStatementsCase::Idle},
                      OtherStatementsCase{"WaitingForData", SQL_OV_ODBC3, OtherStatementsCase::WaitingForData},
                      OtherStatementsCase{"Executing", SQL_OV_ODBC3, OtherStatementsCase::Executing},
                      OtherStatementsCase{"PagedResults", SQL_OV_ODBC3, OtherStatementsCase::PagedResults},
                      OtherStatementsCase{"PagedResultsOdbc2", SQL_OV_ODBC2, OtherStatementsCase::PagedResults}),
    [](const auto& p) { return std::string(p.param.name); });

// SQLCancel from another thread while one thread reads a paged result row by
// row (SQLFetch, the key bound) or a streamed value piece by piece
// (SQLGetData), through unixODBC's two threading entries of the tests and
// the driver's default and THREADSAFE modes.  The cancel comes after a
// number of rows or pieces (the call it meets reads what was received
// already, or it falls between two calls), and while the next page's or
// piece's answer is held at the service (the call certainly runs).  Every
// run ends with HY008 alone, with the end of the rows, or, for a cancel
// between two calls, with the answer of a closed statement; never on the
// execution the service cleared.  No row is skipped or repeated, and the
// next query on the handle runs.  A failed call's records stay readable
// after the cancel returned, whichever returned first, and no call fails
// without one; a pause between the reader's calls makes the cancel fall
// between two of them more often.
enum class Reading { Rows, Pieces };

struct RunningCancelCase {
    const char* name;
    Reading reading;
    bool perStatementEntry;  // unixODBC's Threading=1 entry, else Threading=0
    const char* keys;
    int gapMs;  // the reader's pause between two calls: the cancel falls between them more often
};

const int kCancelRows = 600;
const int kLongNumbers = 8000;  // "0000001|" .. : 64000 bytes, streamed

std::string longValue()
{
    std::string v;
    char number[16];
    for (int i = 1; i <= kLongNumbers; ++i) {
        std::snprintf(number, sizeof number, "%07d|", i);
        v += number;
    }
    return v;
}

class RunningCancelThreads : public CancelDm, public ::testing::WithParamInterface<RunningCancelCase> {
protected:
    static void SetUpTestSuite()
    {
        // Pages of about fifty rows; the long value in pieces of 512 bytes.
        startStandIn(KO_STANDIN_BINARY, {"--page-bytes", "4096", "--stream-threshold", "1000", "--stream-piece", "512"});
    }

    void SetUp() override
    {
        CancelDm::SetUp();
        const RunningCancelCase& c = GetParam();
        ASSERT_NO_FATAL_FAILURE(allocateHandles());
        std::string text = dmfixture::connectionText(standIn->port, c.keys);
        if (c.perStatementEntry)
            text.replace(text.find("{TessaTest}"), 11, "{TessaStmtThreads}");
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::driverConnect(dbc, text))) << diag(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_TRUE(SQL_SUCCEEDED(run("CREATE TABLE IF NOT EXISTS cancel_rows (id INTEGER PRIMARY KEY, pad TEXT)")));
        ASSERT_TRUE(SQL_SUCCEEDED(run("CREATE TABLE IF NOT EXISTS cancel_long (t TEXT)")));
        if (dmfixture::scalar(dbc, "SELECT count(*) FROM cancel_rows") == "0") {
            ASSERT_TRUE(SQL_SUCCEEDED(run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                                          "INSERT INTO cancel_rows SELECT i, printf('%060d', i) FROM n")))
                << diag(SQL_HANDLE_STMT, stmt);
            ASSERT_TRUE(SQL_SUCCEEDED(run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000) "
                                          "INSERT INTO cancel_long SELECT group_concat(printf('%07d|', i), '') FROM n")))
                << diag(SQL_HANDLE_STMT, stmt);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    // Whether the stand-in holds a request as its statement's running one
    // (received is not enough: a cancel that comes before the request runs
    // finds nothing to end, and the hold is waited out).
    bool holding() { return std::atol(standIn->get("/standin/fault?delaying=1").c_str()) > 0; }

    // One reading cancelled: after `after` rows or pieces, or (after < 0)
    // once the next answer is held at the service.
    void cancelOnce(int after)
    {
        const RunningCancelCase& c = GetParam();
        SCOPED_TRACE(after < 0 ? std::string("held answer") : "after " + std::to_string(after));
        const bool held = after < 0;
        const bool rows = c.reading == Reading::Rows;
        SQLINTEGER id = 0;
        SQLLEN idLength = 0;
        if (rows) {
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idLength));
            ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT id, pad FROM cancel_rows ORDER BY id"))) << diag(SQL_HANDLE_STMT, stmt);
        } else {
            ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT t FROM cancel_long"))) << diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
        }
        standIn->get("/standin/received?clear=1");
        if (held)
            standIn->get("/standin/fault?add=delay%3D120000:continue:1");

        std::mutex m;
        std::condition_variable progressed;
        long progress = 0;
        bool done = false;
        SQLRETURN last = SQL_SUCCESS;
        std::string records;
        std::string problem;
        std::string read;
        const std::string whole = longValue();
        std::thread reader([&] {
            SQLRETURN rc = SQL_SUCCESS;
            long expected = 1;
            for (;;) {
                if (rows) {
                    rc = SQLFetch(stmt);
                    if (!SQL_SUCCEEDED(rc))
                        break;
                    if (id != expected && problem.empty())
                        problem = "row " + std::to_string(id) + " where " + std::to_string(expected) + " was due";
                    ++expected;
                    if (c.gapMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
                } else {
                    char piece[700];
                    SQLLEN length = 0;
                    rc = SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length);
                    if (!SQL_SUCCEEDED(rc))
                        break;
                    read += piece;
                    if (c.gapMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
                }
                std::lock_guard<std::mutex> g(m);
                ++progress;
                progressed.notify_all();
            }
            const std::string said = dmfixture::records(SQL_HANDLE_STMT, stmt);
            std::lock_guard<std::mutex> g(m);
            last = rc;
            records = said;
            if (rows && rc == SQL_NO_DATA && expected != kCancelRows + 1 && problem.empty())
                problem = "the rows ended after " + std::to_string(expected - 1);
            done = true;
            progressed.notify_all();
        });

        // The cancel comes when the reader got that far (or ended), or once
        // the stand-in holds the next answer; bounds far beyond a loaded
        // machine's pace.
        const auto start = std::chrono::steady_clock::now();
        if (held) {
            while (!holding() && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
                std::unique_lock<std::mutex> g(m);
                if (done)
                    break;
                progressed.wait_for(g, std::chrono::milliseconds(5));
            }
        } else {
            std::unique_lock<std::mutex> g(m);
            progressed.wait_for(g, std::chrono::seconds(60), [&] { return done || progress >= after; });
        }
        const auto cancelledAt = std::chrono::steady_clock::now();
        const SQLRETURN cancelled = SQLCancel(stmt);
        reader.join();
        const auto took = std::chrono::steady_clock::now() - cancelledAt;
        standIn->get("/standin/fault?clear=1");

        // The call's records, read as it returned, are there still once the
        // cancel returned too, whichever of the two returned first; a failed
        // call has one.
        if (last == SQL_ERROR) {
            EXPECT_NE("", records) << "SQL_ERROR without a record";
            EXPECT_EQ(records, dmfixture::records(SQL_HANDLE_STMT, stmt));
        }
        EXPECT_EQ(SQL_SUCCESS, cancelled) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("", problem);
        EXPECT_EQ(std::string::npos, records.find("cleared")) << records;
        if (!rows) {
            EXPECT_EQ(whole.substr(0, read.size()), read);
        }
        const bool cancelError = last == SQL_ERROR && records.compare(0, 5, "HY008") == 0 &&
                                 records.find('\n') == records.size() - 1;
        if (held) {
            // The call waited for the held answer (two minutes): the cancel
            // ended it, far sooner.
            EXPECT_TRUE(cancelError) << last << " " << records;
            EXPECT_LT(took, std::chrono::seconds(45));
        } else if (last == SQL_NO_DATA) {
            // Read to the end before the cancel came.
            if (!rows) {
                EXPECT_EQ(whole, read);
            }
        } else if (!cancelError) {
            // Between two calls: the statement was closed under the next one.
            EXPECT_EQ(SQL_ERROR, last) << records;
            EXPECT_TRUE(records.compare(0, 5, "HY010") == 0 || records.compare(0, 5, "24000") == 0)
                << last << " " << records;
            // The manager writes its own statement state without a lock:
            // the success of the call before can land after the cancel's
            // close and leave it counting the cursor open, which the
            // application closes as it would any cursor.
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE)) << diag(SQL_HANDLE_STMT, stmt);
        }
        // The cursor is closed: the next read is refused, the next query runs.
        if (last != SQL_NO_DATA) {
            EXPECT_EQ(SQL_ERROR, SQLFetch(stmt));
            EXPECT_EQ(std::string::npos, dmfixture::records(SQL_HANDLE_STMT, stmt).find("cleared"));
        }
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT 7"))) << dmfixture::records(SQL_HANDLE_STMT, stmt);
        SQLINTEGER seven = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << dmfixture::records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &seven, 0, nullptr));
        EXPECT_EQ(7, seven);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
};

TEST_P(RunningCancelThreads, EndsWithTheCancelOrTheEndAndTheNextQueryRuns)
{
    // Rows: inside the first page, the next pages, far on; pieces: the
    // first, a few, many.  Each point twice, then the held answer.
    const bool rows = GetParam().reading == Reading::Rows;
    const std::vector<int> points = rows ? std::vector<int>{1, 1, 37, 37, 120, 120, 420, 420}
                                         : std::vector<int>{1, 1, 9, 9, 40, 40};
    for (int after : points)
        ASSERT_NO_FATAL_FAILURE(cancelOnce(after));
    ASSERT_NO_FATAL_FAILURE(cancelOnce(-1));
}

INSTANTIATE_TEST_SUITE_P(
    Readings, RunningCancelThreads,
    ::testing::Values(RunningCancelCase{"RowsThreading0", Reading::Rows, false, "", 0},
                      RunningCancelCase{"RowsThreading1", Reading::Rows, true, "", 0},
                      RunningCancelCase{"RowsThreadSafe", Reading::Rows, false, ";THREADCAPABILITY=THREADSAFE", 0},
                      RunningCancelCase{"RowsGapThreading0", Reading::Rows, false, "", 2},
                      RunningCancelCase{"RowsGapThreading1", Reading::Rows, true, "", 2},
                      RunningCancelCase{"RowsGapThreadSafe", Reading::Rows, false, ";THREADCAPABILITY=THREADSAFE", 2},
                      RunningCancelCase{"PiecesThreading0", Reading::Pieces, false, "", 0},
                      RunningCancelCase{"PiecesThreading1", Reading::Pieces, true, "", 0},
                      RunningCancelCase{"PiecesThreadSafe", Reading::Pieces, false, ";THREADCAPABILITY=THREADSAFE", 0},
                      RunningCancelCase{"PiecesGapThreading0", Reading::Pieces, false, "", 2}),
    [](const auto& p) { return std::string(p.param.name); });

// SQLCancel from another thread meets a call of a data-at-execution
// exchange that is sending values to the service (each upload piece held
// a second there): SQLPutData of a value that goes over whole (an
// integer, the request size 4 bytes), or the SQLParamData that hands over a
// collected text in pieces of 1 KiB.  The call ends with HY008 alone, read
// again after the cancel returned; the exchange is over (the next
// SQLParamData is out of sequence), the insert never ran, and the statement
// goes on: a prepared one asks for its data again, a direct one takes a
// new query.  Through both threading entries and THREADSAFE.
enum class Upload { PutData, ParamData };

struct UploadCancelCase {
    const char* name;
    Upload running;
    bool prepared;
    bool perStatementEntry;
    const char* keys;
};

// A session whose service takes requests of size bytes (an upload goes in
// pieces of that size), and the table cancel_upload.
class UploadDm : public CancelDm {
protected:
    void openUpload(int size, const char* keys, bool perStatementEntry)
    {
        // The request size of the next login.
        ASSERT_EQ("ok\n", standIn->get("/standin/info?set=int:30%3D" + std::to_string(size)));
        ASSERT_NO_FATAL_FAILURE(allocateHandles());
        std::string text = dmfixture::connectionText(standIn->port, keys);
        if (perStatementEntry)
            text.replace(text.find("{TessaTest}"), 11, "{TessaStmtThreads}");
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::driverConnect(dbc, text))) << diag(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_TRUE(SQL_SUCCEEDED(run("DROP TABLE IF EXISTS cancel_upload")));
        ASSERT_TRUE(SQL_SUCCEEDED(run("CREATE TABLE cancel_upload (n INTEGER, t TEXT)")));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    void TearDown() override
    {
        standIn->get("/standin/info?reset=1");
        CancelDm::TearDown();
    }
};

class UploadCancelThreads : public UploadDm, public ::testing::WithParamInterface<UploadCancelCase> {
protected:
    void SetUp() override
    {
        CancelDm::SetUp();
        const UploadCancelCase& c = GetParam();
        ASSERT_NO_FATAL_FAILURE(openUpload(c.running == Upload::PutData ? 4 : 1024, c.keys, c.perStatementEntry));
    }
};

TEST_P(UploadCancelThreads, TheCallEndsWithTheCancelAndNothingRuns)
{
    const UploadCancelCase& c = GetParam();
    const bool putData = c.running == Upload::PutData;
    const char* insert = putData ? "INSERT INTO cancel_upload (n) VALUES (?)" : "INSERT INTO cancel_upload (t) VALUES (?)";
    SQLINTEGER number = 4242;
    const std::string value(3500, 'v');
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    if (putData) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                                   reinterpret_cast<SQLPOINTER>(1), 0, &atExec)))
            << diag(SQL_HANDLE_STMT, stmt);
    } else {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1 << 20, 0,
                                                   reinterpret_cast<SQLPOINTER>(1), 0, &atExec)))
            << diag(SQL_HANDLE_STMT, stmt);
    }
    // Up to the call that sends: the parameter named, a text's pieces put.
    auto startExchange = [&]() {
        if (c.prepared) {
            ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << diag(SQL_HANDLE_STMT, stmt);
        } else {
            ASSERT_EQ(SQL_NEED_DATA, run(insert)) << diag(SQL_HANDLE_STMT, stmt);
        }
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token)) << diag(SQL_HANDLE_STMT, stmt);
        if (!putData) {
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER)value.data(), static_cast<SQLLEN>(value.size())))
                << diag(SQL_HANDLE_STMT, stmt);
        }
    };
    auto sending = [&]() {
        SQLPOINTER token = nullptr;
        return putData ? SQLPutData(stmt, &number, 0) : SQLParamData(stmt, &token);
    };
    if (c.prepared) {
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert, SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt);
    }
    ASSERT_NO_FATAL_FAILURE(startExchange());
    standIn->get("/standin/received?clear=1");
    standIn->get("/standin/fault?add=delay%3D1000:upload:*");

    SQLRETURN rc = SQL_SUCCESS;
    std::string records;
    std::thread caller([&] {
        rc = sending();
        records = dmfixture::records(SQL_HANDLE_STMT, stmt);
    });
    // The cancel once the service holds the first piece.
    const bool held = kotest::waitUntil([&] { return dmfixture::received(*standIn, "upload") > 0; });
    const SQLRETURN cancelled = SQLCancel(stmt);
    caller.join();
    standIn->get("/standin/fault?clear=1");
    ASSERT_TRUE(held) << standIn->get("/standin/received");

    EXPECT_EQ(SQL_SUCCESS, cancelled);
    EXPECT_EQ(SQL_ERROR, rc) << records;
    EXPECT_EQ("HY008", records.substr(0, 5)) << records;
    EXPECT_EQ(records.size() - 1, records.find('\n')) << records;
    EXPECT_EQ(records, dmfixture::records(SQL_HANDLE_STMT, stmt));
    // The exchange is over: its next call is out of sequence.
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, &token));
    EXPECT_EQ("HY010", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    EXPECT_EQ(0, dmfixture::executions(*standIn, std::strlen(insert))) << standIn->get("/standin/received");
    EXPECT_EQ("0", dmfixture::scalar(dbc, "SELECT count(*) FROM cancel_upload"));

    if (c.prepared) {
        // Still prepared: the same insert asks for its data again, and runs.
        ASSERT_NO_FATAL_FAILURE(startExchange());
        ASSERT_EQ(SQL_SUCCESS, sending()) << diag(SQL_HANDLE_STMT, stmt);
        if (putData) {
            EXPECT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << diag(SQL_HANDLE_STMT, stmt);
        }
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT count(*) FROM cancel_upload"));
    } else {
        EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
        ASSERT_EQ(SQL_SUCCESS, run("SELECT 7")) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UploadCancelThreads,
    ::testing::Values(UploadCancelCase{"PutDataThreading0", Upload::PutData, true, false, ""},
                      UploadCancelCase{"PutDataThreading1", Upload::PutData, false, true, ""},
                      UploadCancelCase{"PutDataThreadSafe", Upload::PutData, true, false, ";THREADCAPABILITY=THREADSAFE"},
                      UploadCancelCase{"ParamDataThreading0", Upload::ParamData, false, false, ""},
                      UploadCancelCase{"ParamDataThreading1", Upload::ParamData, true, true, ""},
                      UploadCancelCase{"ParamDataThreadSafe", Upload::ParamData, false, false,
                                       ";THREADCAPABILITY=THREADSAFE"}),
    [](const auto& p) { return std::string(p.param.name); });

// SQLCancel from another thread meets SQLParamData while one piece of a
// collected text (3500 bytes, pieces of 1 KiB) is at the service, held there
// until the cancel has returned: the first piece, the second, or the last,
// which goes over just before the execution's own request.  Whichever it
// meets, the call ends with HY008 alone, the insert never runs and the
// statement goes on as after any cancel of the exchange.
enum class Piece { First, Second, Last };

struct PieceCancelCase {
    const char* name;
    Piece piece;
    bool prepared;
    const char* keys;
};

class UploadPieceCancelThreads : public UploadDm, public ::testing::WithParamInterface<PieceCancelCase> {
protected:
    void SetUp() override
    {
        CancelDm::SetUp();
        ASSERT_NO_FATAL_FAILURE(openUpload(1024, GetParam().keys, false));
    }
};

TEST_P(UploadPieceCancelThreads, TheCancelEndsTheCallWhicheverPieceItMeets)
{
    const PieceCancelCase& c = GetParam();
    const char* insert = "INSERT INTO cancel_upload (t) VALUES (?)";
    const std::string value(3500, 'v');
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1 << 20, 0,
                                               reinterpret_cast<SQLPOINTER>(1), 0, &atExec)))
        << diag(SQL_HANDLE_STMT, stmt);
    if (c.prepared) {
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert, SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt);
    }
    SQLPOINTER token = nullptr;
    // Up to the SQLParamData that sends the text.
    auto startExchange = [&]() {
        ASSERT_EQ(SQL_NEED_DATA, c.prepared ? SQLExecute(stmt) : run(insert)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER)value.data(), static_cast<SQLLEN>(value.size())))
            << diag(SQL_HANDLE_STMT, stmt);
    };
    auto uploads = [&]() { return dmfixture::received(*standIn, "upload"); };
    auto count = [&]() { return dmfixture::scalar(dbc, "SELECT count(*) FROM cancel_upload"); };
    // An exchange left to run whole counts the pieces.
    standIn->get("/standin/received?clear=1");
    ASSERT_NO_FATAL_FAILURE(startExchange());
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << diag(SQL_HANDLE_STMT, stmt);
    const long pieces = uploads();
    ASSERT_GE(pieces, 3) << standIn->get("/standin/received");
    ASSERT_EQ("1", count());
    if (!c.prepared) {
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    // The pieces before the one met go on at once; that one is held.
    const long met = c.piece == Piece::First ? 1 : c.piece == Piece::Second ? 2 : pieces;
    if (met > 1) {
        ASSERT_EQ(standIn->get("/standin/fault?add=delay%3D0:upload:" + std::to_string(met - 1)).find("delay"), 0u);
    }
    ASSERT_NE(standIn->get("/standin/fault?add=hold:upload:1").find("hold"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(startExchange());
    standIn->get("/standin/received?clear=1");
    SQLRETURN rc = SQL_SUCCESS;
    std::string records;
    std::thread caller([&] {
        SQLPOINTER sent = nullptr;
        rc = SQLParamData(stmt, &sent);
        records = dmfixture::records(SQL_HANDLE_STMT, stmt);
    });
    const bool held = kotest::waitUntil([&] { return standIn->get("/standin/fault?held=1") == "1\n"; });
    const long sentWhenHeld = uploads();
    const SQLRETURN cancelled = SQLCancel(stmt);
    standIn->get("/standin/fault?release=1");
    caller.join();
    standIn->get("/standin/fault?clear=1");
    ASSERT_TRUE(held) << standIn->get("/standin/received");
    EXPECT_EQ(met, sentWhenHeld) << standIn->get("/standin/received");

    EXPECT_EQ(SQL_SUCCESS, cancelled);
    EXPECT_EQ(SQL_ERROR, rc) << records;
    EXPECT_EQ("HY008", records.substr(0, 5)) << records;
    EXPECT_EQ(records.size() - 1, records.find('\n')) << records;
    EXPECT_EQ(records, dmfixture::records(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, &token));
    EXPECT_EQ("HY010", state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    EXPECT_EQ(0, dmfixture::executions(*standIn, std::strlen(insert))) << standIn->get("/standin/received");
    EXPECT_EQ("1", count());

    if (c.prepared) {
        // Still prepared: the insert asks for its data again, and runs.
        ASSERT_NO_FATAL_FAILURE(startExchange());
        EXPECT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("2", count());
    } else {
        ASSERT_EQ(SQL_SUCCESS, run("SELECT 7")) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, UploadPieceCancelThreads,
    ::testing::Values(PieceCancelCase{"FirstDirect", Piece::First, false, ""},
                      PieceCancelCase{"SecondPrepared", Piece::Second, true, ""},
                      PieceCancelCase{"LastDirect", Piece::Last, false, ""},
                      PieceCancelCase{"LastPrepared", Piece::Last, true, ""},
                      PieceCancelCase{"LastThreadSafe", Piece::Last, true, ";THREADCAPABILITY=THREADSAFE"}),
    [](const auto& p) { return std::string(p.param.name); });

// SQLCancel from another thread meets an autocommit insert whose execute
// is at the service, held there until the cancel has returned: the service
// may stop it (HY008, no row) or run it, and then the call says that its
// statement ran (01000 beside success); never plain success as if the cancel
// had done nothing, never HY008 with the row written.
class ExecuteCancelThreads : public UploadDm {
protected:
    void SetUp() override
    {
        CancelDm::SetUp();
        ASSERT_NO_FATAL_FAILURE(openUpload(1024, "", false));
    }
};

TEST_F(ExecuteCancelThreads, TheCallEndsWithTheCancelOrSaysItsStatementRan)
{
    ASSERT_NE(standIn->get("/standin/fault?add=hold:execute:1").find("hold"), std::string::npos);
    SQLRETURN rc = SQL_SUCCESS;
    std::string records;
    std::thread caller([&] {
        rc = run("INSERT INTO cancel_upload (n) VALUES (1)");
        records = dmfixture::records(SQL_HANDLE_STMT, stmt);
    });
    const bool held = kotest::waitUntil([&] { return standIn->get("/standin/fault?held=1") == "1\n"; });
    const SQLRETURN cancelled = SQLCancel(stmt);
    standIn->get("/standin/fault?release=1");
    caller.join();
    ASSERT_TRUE(held) << standIn->get("/standin/received");
    EXPECT_EQ(SQL_SUCCESS, cancelled);
    const std::string rows = dmfixture::scalar(dbc, "SELECT count(*) FROM cancel_upload");
    if (rc == SQL_ERROR) {
        EXPECT_EQ("HY008", records.substr(0, 5)) << records;
        EXPECT_EQ("0", rows) << records;
    } else {
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << records;
        EXPECT_EQ("01000", records.substr(0, 5)) << records;
        EXPECT_NE(std::string::npos, records.find("had run at the service")) << records;
        EXPECT_EQ("1", rows) << records;
    }
}

}  // namespace

#endif
