// Statements across a failover, through the unixODBC manager against
// stand-ins that share one database file: a forward-only SELECT resumes at
// the row after the last one read, rows changed meanwhile are noticed,
// statements that change data never run twice, statement attributes come
// back in the order set, and the other statements of the handle learn of
// the move at their next call.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <ostream>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::exec;
using dmfixture::logins;
using dmfixture::records;
using dmfixture::scalar;

constexpr int kRows = 300;
constexpr int kRowset = 50;

class StatementFailover : public dmfixture::StandInSetTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(startStandIns(kStandIn, 3, "/tmp/ko_stmt_failover_db_XXXXXX"));
    }
    static void TearDownTestSuite() { stopStandIns(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openHandles(servers));
        clearCounts(servers, false);
        // A handle of its own on the third server changes rows behind the
        // back of the one that fails over.
        ASSERT_NO_FATAL_FAILURE(prepareSide(base(servers[2]->port),
                                            {"CREATE TABLE IF NOT EXISTS fo_rows (n INTEGER, t VARCHAR(20))",
                                             "DELETE FROM fo_rows"}));
        ASSERT_TRUE(SQL_SUCCEEDED(exec(side, "INSERT INTO fo_rows WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL "
                                             "SELECT n + 1 FROM c WHERE n < 300) SELECT n, 'row ' || n FROM c")));
        clearCounts({servers[2]}, false);
    }
    static std::string entry(int port) { return "HostName=127.0.0.1:PortNumber=" + std::to_string(port); }
    static std::string base(int port)
    {
        return "DRIVER={TessaTest};Service=127.0.0.1;HostName=127.0.0.1;PortNumber=" + std::to_string(port) +
               ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw;MaxFetchRows=50";
    }
    // The handle on server 0 with server 1 as its alternate.
    SQLRETURN connectFailover(const std::string& extra)
    {
        return connect(dbc, base(servers[0]->port) + ";ASRV=(" + entry(servers[1]->port) + ");CRD=0" + extra);
    }
    static SQLRETURN connect(SQLHDBC h, const std::string& text) { return dmfixture::driverConnect(h, text); }
    // A statement with rowsets of kRowset rows bound column-wise.
    SQLHSTMT boundStatement(SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY, SQLULEN rowset = kRowset)
    {
        SQLHSTMT stmt = newStatement();
        if (stmt == SQL_NULL_HANDLE)
            return stmt;
        if (cursorType != SQL_CURSOR_FORWARD_ONLY)
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(stmt, 1, SQL_C_SLONG, numbers, sizeof numbers[0], numberLengths);
        SQLBindCol(stmt, 2, SQL_C_CHAR, texts, sizeof texts[0], textLengths);
        return stmt;
    }
    // Fetches n rowsets, checking that they hold the rows in order.
    void fetchRowsets(SQLHSTMT stmt, int n)
    {
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(fetched, static_cast<SQLULEN>(kRowset));
            ASSERT_EQ(numbers[0], k * kRowset + 1);
        }
    }

    // Reads three rowsets (row 101 overflows a memory store of 100 rows),
    // takes the server down and fetches: the rows read cannot be compared,
    // so the repositioning ends as this statement's row mismatch.
    void overflowThenFailOver(SQLHSTMT stmt)
    {
        ASSERT_NO_FATAL_FAILURE(fetchRowsets(stmt, 3));
        servers[0]->get("/standin/down?set=1");
        // The rows already read cannot be compared: none is handed out as checked.
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        const std::string r = records(SQL_HANDLE_STMT, stmt);
        EXPECT_NE(r.find("40003 [Orvane][ODBC Tessaline driver]The row check store is full"), std::string::npos) << r;
        EXPECT_EQ(r.find("01000"), std::string::npos) << r;
        EXPECT_EQ(logins(*servers[1]), 1);
    }

    SQLULEN fetched = 0;
    SQLINTEGER numbers[kRowset] = {};
    SQLLEN numberLengths[kRowset] = {};
    SQLCHAR texts[kRowset][21] = {};
    SQLLEN textLengths[kRowset] = {};
};

const char* const kSelect = "SELECT n, t FROM fo_rows ORDER BY n";

TEST_F(StatementFailover, ForwardOnlySelectResumesAfterTheRowsAlreadyRead)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = boundStatement();
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    fetchRowsets(stmt, 5);
    servers[0]->get("/standin/down?set=1");
    // The sixth rowset comes from the second server.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(fetched, static_cast<SQLULEN>(kRowset));
    for (int i = 0; i < kRowset; ++i) {
        EXPECT_EQ(numbers[i], 251 + i);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(texts[i])), "row " + std::to_string(251 + i));
    }
    EXPECT_EQ(logins(*servers[1]), 1);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    // The statement goes on working on the new connection.
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT COUNT(*), 'all' FROM fo_rows", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(numbers[0], kRows);
}

// A row changed on the shared database before the replay: compared by
// default, only counted with FailoverGranularity 3.
struct ChangedRowCase {
    const char* name;
    const char* options;
    bool noticed;
};

class StatementFailoverChangedRow : public StatementFailover,
                                   public ::testing::WithParamInterface<ChangedRowCase> {};

TEST_P(StatementFailoverChangedRow, RowChangedBeforeTheReplay)
{
    ASSERT_EQ(connectFailover(std::string(";FailoverMode=2") + GetParam().options), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = boundStatement();
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    fetchRowsets(stmt, 5);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(side, "UPDATE fo_rows SET t = 'changed' WHERE n = 100")));
    servers[0]->get("/standin/down?set=1");
    const SQLRETURN rc = SQLFetch(stmt);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    if (GetParam().noticed) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(r.find("40003 "), std::string::npos) << r;
        // The result is gone; the statement takes a new one.
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS)))
            << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(numbers[0], 1);
    } else {
        ASSERT_EQ(rc, SQL_SUCCESS) << r;
        EXPECT_EQ(numbers[0], 251);
        EXPECT_EQ(numbers[kRowset - 1], 300);
    }
}

INSTANTIATE_TEST_SUITE_P(Granularity, StatementFailoverChangedRow,
                         ::testing::Values(ChangedRowCase{"ComparedOnDisk", "", true},
                                           ChangedRowCase{"ComparedInMemory", ";AllowDiskCaching=0;FailoverCacheSize=300", true},
                                           ChangedRowCase{"OnlyCounted", ";FailoverGranularity=3", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(StatementFailover, FullHashStoreEndsTheResultAsARowMismatch)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2;AllowDiskCaching=0;FailoverCacheSize=100"), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = boundStatement();
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
    // Another statement of the connection, with a result of its own.
    SQLHSTMT other = newStatement();
    ASSERT_EQ(SQLPrepare(other, (SQLCHAR*)"SELECT COUNT(*) FROM fo_rows", SQL_NTS), SQL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(overflowThenFailOver(stmt));
    // The result is gone; the statement, its connection and the other
    // statement live on the new server.  A directly executed statement is
    // left as a close leaves it: allocated, its cursor closed (24000, not a
    // call out of sequence: the application did not close it).
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).substr(0, 6), "24000 ") << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(numbers[0], 1);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(other))) << records(SQL_HANDLE_STMT, other);
    SQLINTEGER count = 0;
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << records(SQL_HANDLE_STMT, other);
    ASSERT_EQ(SQLGetData(other, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(logins(*servers[1]), 1);
}

// A prepared statement is left prepared by that mismatch: it has no cursor
// to fetch from (24000: the failover closed it), and once closed it runs
// again without a new SQLPrepare, its rows from the first and its row check
// store made afresh.
TEST_F(StatementFailover, FullHashStoreLeavesAPreparedStatementPrepared)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2;AllowDiskCaching=0;FailoverCacheSize=100"), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = boundStatement();
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_NO_FATAL_FAILURE(overflowThenFailOver(stmt));
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).substr(0, 6), "24000 ") << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_NO_FATAL_FAILURE(fetchRowsets(stmt, 6));
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(logins(*servers[1]), 1);
}

// A full memory store never fails the fetch it serves: 1,000 rows whole, in
// rowsets and row by row.
class StatementFailoverFullStore : public StatementFailover, public ::testing::WithParamInterface<SQLULEN> {};

TEST_P(StatementFailoverFullStore, ThousandRowsFetchedWhole)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2;AllowDiskCaching=0;FailoverCacheSize=100"), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    const SQLULEN rowset = GetParam();
    SQLHSTMT stmt = boundStatement(SQL_CURSOR_FORWARD_ONLY, rowset);
    ASSERT_EQ(SQLExecDirect(stmt,
                            (SQLCHAR*)"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000) "
                                      "SELECT n, 'row ' || n FROM c",
                            SQL_NTS),
              SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    int next = 1;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_EQ(rc, SQL_SUCCESS) << "at row " << next << ": " << records(SQL_HANDLE_STMT, stmt);
        for (SQLULEN i = 0; i < fetched; ++i)
            ASSERT_EQ(numbers[i], next++);
    }
    EXPECT_EQ(next, 1001);
}

INSTANTIATE_TEST_SUITE_P(Rowsets, StatementFailoverFullStore, ::testing::Values(SQLULEN{1}, SQLULEN{kRowset}),
                         [](const auto& p) { return "Rowset" + std::to_string(p.param); });

TEST_F(StatementFailover, HashStoreWithinItsCapacityRepositions)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2;AllowDiskCaching=0;FailoverCacheSize=100"), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = boundStatement();
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
    fetchRowsets(stmt, 2);
    servers[0]->get("/standin/down?set=1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(numbers[0], 101);
}

TEST_F(StatementFailover, ExplicitDescriptorMovesWithItsStatement)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHDESC desc = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    SQLHSTMT stmt = newStatement();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, numbers, sizeof numbers[0], numberLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
    fetchRowsets(stmt, 2);
    servers[0]->get("/standin/down?set=1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(numbers[0], 101);
    // The descriptor belongs to the handle's connection now: it answers,
    // and the disconnect of the connection left behind does not take it.
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLGetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    statements.clear();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(StatementFailover, InsertWhoseAnswerIsLostRunsOnce)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_NE(exec(dbc, "CREATE TABLE IF NOT EXISTS fo_once (n INTEGER)"), SQL_ERROR);
    ASSERT_NE(exec(dbc, "DELETE FROM fo_once"), SQL_ERROR);
    servers[0]->get("/standin/fault?add=drop:execute:1");
    SQLHSTMT stmt = newStatement();
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO fo_once VALUES (1)", SQL_NTS), SQL_ERROR);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(r.substr(0, 5), "08S01") << r;
    EXPECT_NE(r.find("failed over"), std::string::npos) << r;
    EXPECT_EQ(logins(*servers[1]), 1);
    EXPECT_EQ(scalar(side, "SELECT COUNT(*) FROM fo_once"), "1");
    // The statement itself works on the new connection.
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO fo_once VALUES (2)", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(scalar(side, "SELECT COUNT(*) FROM fo_once"), "2");
}

TEST_F(StatementFailover, SelectSentToADeadServerIsRunAgain)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    servers[0]->get("/standin/down?set=1");
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT COUNT(*) FROM fo_rows", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER count = 0;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, kRows);
}

TEST_F(StatementFailover, AttributeSetTwiceIsReplayedInOrder)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = boundStatement();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(280), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
    fetchRowsets(stmt, 5);
    servers[0]->get("/standin/down?set=1");
    // Run again with the last value: the rows stop at 280.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(fetched, 30u);
    EXPECT_EQ(numbers[0], 251);
    EXPECT_EQ(numbers[29], 280);
    SQLULEN maxRows = 0;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, &maxRows, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(maxRows, 280u);
}

TEST_F(StatementFailover, ModeOneReportsTheLostResultOnceAtTheNextCall)
{
    ASSERT_EQ(connectFailover(";FailoverMode=1"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT open = boundStatement();
    ASSERT_EQ(SQLExecDirect(open, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
    fetchRowsets(open, 1);
    SQLHSTMT prepared = newStatement();
    ASSERT_EQ(SQLPrepare(prepared, (SQLCHAR*)"SELECT 7 * 6", SQL_NTS), SQL_SUCCESS);
    servers[0]->get("/standin/down?set=1");
    SQLHSTMT trigger = newStatement();
    EXPECT_EQ(SQLExecDirect(trigger, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_ERROR);
    const std::string t = records(SQL_HANDLE_STMT, trigger);
    EXPECT_NE(t.find("08S01"), std::string::npos) << t;
    EXPECT_NE(t.find("failed over"), std::string::npos) << t;
    // The executed statement lost its result: an error once.
    EXPECT_EQ(SQLFetch(open), SQL_ERROR);
    const std::string first = records(SQL_HANDLE_STMT, open);
    EXPECT_EQ(first.substr(0, 5), "40001") << first;
    EXPECT_NE(first.find("failed over"), std::string::npos) << first;
    EXPECT_EQ(SQLFetch(open), SQL_ERROR);
    const std::string second = records(SQL_HANDLE_STMT, open);
    EXPECT_EQ(second.find("failed over"), std::string::npos) << second;
    ASSERT_EQ(SQLFreeStmt(open, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(open, (SQLCHAR*)"SELECT 5, 'five'", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, open);
    // The prepared one was prepared again: a warning, then it runs.
    SQLINTEGER value = 0;
    ASSERT_EQ(SQLBindCol(prepared, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS_WITH_INFO);
    const std::string warning = records(SQL_HANDLE_STMT, prepared);
    EXPECT_EQ(warning.substr(0, 5), "01000") << warning;
    EXPECT_NE(warning.find("failed over"), std::string::npos) << warning;
    ASSERT_EQ(SQLExecute(prepared), SQL_SUCCESS) << records(SQL_HANDLE_STMT, prepared);
    ASSERT_EQ(SQLFetch(prepared), SQL_SUCCESS);
    EXPECT_EQ(value, 42);
}

TEST_F(StatementFailover, EveryServerDownIsReportedByEveryStatement)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT other = newStatement();
    ASSERT_EQ(SQLPrepare(other, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_SUCCESS);
    servers[0]->get("/standin/down?set=1");
    servers[1]->get("/standin/down?set=1");
    SQLHSTMT trigger = newStatement();
    EXPECT_EQ(SQLExecDirect(trigger, (SQLCHAR*)"SELECT 2", SQL_NTS), SQL_ERROR);
    const std::string t = records(SQL_HANDLE_STMT, trigger);
    EXPECT_EQ(t.substr(0, 5), "08S01") << t;
    EXPECT_NE(t.find("no alternate server could be reached"), std::string::npos) << t;
    // The other statement reports it at its next call, and later calls
    // still meet the lost link.
    EXPECT_EQ(SQLExecute(other), SQL_ERROR);
    const std::string o = records(SQL_HANDLE_STMT, other);
    EXPECT_EQ(o.substr(0, 5), "08S01") << o;
    EXPECT_NE(o.find("no alternate server could be reached"), std::string::npos) << o;
    EXPECT_EQ(SQLExecute(other), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_STMT, other).substr(0, 5), "08S01");
    EXPECT_EQ(SQLExecDirect(trigger, (SQLCHAR*)"SELECT 3", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_STMT, trigger).substr(0, 5), "08S01");
}

// The statement attributes a failover leaves: each moved statement starts
// from the connection's statement defaults on the alternate (QueryTimeout
// of the string, connection-level attributes set before the statement, the
// concurrency the application's ODBC version chose for a static cursor), and its own values
// come back with their replayed events.  The statement with an open cursor,
// the idle one and the one with values of its own read as before the
// failover; one allocated after it reads the connection's values.
struct DefaultsCase {
    const char* name;
    int mode;
    SQLULEN odbcVersion;
};

class StatementFailoverDefaults : public StatementFailover, public ::testing::WithParamInterface<DefaultsCase> {
protected:
    StatementFailoverDefaults() { odbcVersion = GetParam().odbcVersion; }
};

struct StatementAttributes {
    SQLULEN queryTimeout = 99;
    SQLULEN maxRows = 99;
    SQLULEN concurrency = 99;
    SQLULEN cursorType = 99;
    bool operator==(const StatementAttributes& o) const
    {
        return queryTimeout == o.queryTimeout && maxRows == o.maxRows && concurrency == o.concurrency &&
               cursorType == o.cursorType;
    }
};

std::ostream& operator<<(std::ostream& out, const StatementAttributes& a)
{
    return out << "timeout " << a.queryTimeout << ", max rows " << a.maxRows << ", concurrency " << a.concurrency
               << ", cursor type " << a.cursorType;
}

// The three attributes as the statement reads them; a first call that
// reports the failover (its due notice or error) is made again.
StatementAttributes attributesOf(SQLHSTMT s)
{
    StatementAttributes a;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (SQL_SUCCEEDED(SQLGetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, &a.queryTimeout, 0, nullptr)))
            break;
    }
    EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_MAX_ROWS, &a.maxRows, 0, nullptr), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &a.concurrency, 0, nullptr), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &a.cursorType, 0, nullptr), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, s);
    return a;
}

TEST_P(StatementFailoverDefaults, MovedStatementsKeepTheConnectionsDefaultsAndTheirOwnValues)
{
    const DefaultsCase& c = GetParam();
    ASSERT_EQ(connectFailover(";QueryTimeout=30;FailoverMode=" + std::to_string(c.mode)), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(280), 0), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT open = boundStatement();
    SQLHSTMT idle = newStatement();
    SQLHSTMT own = newStatement();
    ASSERT_TRUE(open != SQL_NULL_HANDLE && idle != SQL_NULL_HANDLE && own != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLSetStmtAttr(own, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(own, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(own, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, own);
    ASSERT_EQ(SQLExecDirect(open, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, open);
    ASSERT_NO_FATAL_FAILURE(fetchRowsets(open, 1));
    const StatementAttributes connection = attributesOf(idle);
    EXPECT_EQ(connection.queryTimeout, 30u);
    EXPECT_EQ(connection.maxRows, 280u);
    EXPECT_EQ(connection.cursorType, SQLULEN{SQL_CURSOR_STATIC});
    EXPECT_EQ(connection.concurrency, c.odbcVersion == SQL_OV_ODBC2 ? SQLULEN{SQL_CONCUR_VALUES}
                                                                      : SQLULEN{SQL_CONCUR_READ_ONLY});
    const StatementAttributes ownValues = attributesOf(own);
    EXPECT_EQ(ownValues.queryTimeout, 5u);
    EXPECT_EQ(ownValues.maxRows, 3u);
    EXPECT_EQ(attributesOf(open), connection);

    servers[0]->get("/standin/down?set=1");
    SQLHSTMT trigger = newStatement();
    ASSERT_TRUE(trigger != SQL_NULL_HANDLE);
    const SQLRETURN rc = SQLExecDirect(trigger, (SQLCHAR*)"SELECT n FROM fo_rows WHERE n = 1", SQL_NTS);
    EXPECT_EQ(rc, c.mode == 2 ? SQL_SUCCESS : SQL_ERROR) << records(SQL_HANDLE_STMT, trigger);
    EXPECT_EQ(logins(*servers[1]), 1);
    EXPECT_EQ(attributesOf(open), connection) << "the statement with an open cursor";
    EXPECT_EQ(attributesOf(idle), connection) << "the idle statement";
    EXPECT_EQ(attributesOf(own), ownValues) << "the statement with values of its own";
    EXPECT_EQ(attributesOf(trigger), connection) << "the statement that met the failure";
    SQLHSTMT later = newStatement();
    ASSERT_TRUE(later != SQL_NULL_HANDLE);
    EXPECT_EQ(attributesOf(later), connection) << "a statement allocated after the failover";
    // Its own row limit still holds on the alternate.
    SQLSetStmtAttr(own, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
    SQLSetStmtAttr(own, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(own, 1, SQL_C_SLONG, numbers, sizeof numbers[0], numberLengths);
    ASSERT_EQ(SQLExecute(own), SQL_SUCCESS) << records(SQL_HANDLE_STMT, own);
    ASSERT_EQ(SQLFetch(own), SQL_SUCCESS) << records(SQL_HANDLE_STMT, own);
    EXPECT_EQ(fetched, 3u);
}

INSTANTIATE_TEST_SUITE_P(Modes, StatementFailoverDefaults,
                         ::testing::Values(DefaultsCase{"Mode1Odbc3", 1, SQL_OV_ODBC3},
                                           DefaultsCase{"Mode1Odbc2", 1, SQL_OV_ODBC2},
                                           DefaultsCase{"Mode2Odbc3", 2, SQL_OV_ODBC3},
                                           DefaultsCase{"Mode2Odbc2", 2, SQL_OV_ODBC2}),
                         [](const auto& p) { return std::string(p.param.name); });

// The open cursor of a statement that did not meet the failure: rebuilt at
// its next call (granularity 0), or during the failover (granularity 2),
// when the result is still on the first page.
struct OtherCursorCase {
    const char* name;
    const char* options;
    bool rebuiltAtOnce;
};

class StatementFailoverOtherCursor : public StatementFailover,
                                     public ::testing::WithParamInterface<OtherCursorCase> {};

TEST_P(StatementFailoverOtherCursor, OpenCursorOfAnotherStatement)
{
    ASSERT_EQ(connectFailover(std::string(";FailoverMode=2") + GetParam().options), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT open = boundStatement(SQL_CURSOR_FORWARD_ONLY, 10);
    ASSERT_EQ(SQLExecDirect(open, (SQLCHAR*)"SELECT n, t FROM fo_rows WHERE n <= 30 ORDER BY n", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(open), SQL_SUCCESS);
    servers[0]->get("/standin/down?set=1");
    SQLHSTMT trigger = newStatement();
    EXPECT_EQ(SQLExecDirect(trigger, (SQLCHAR*)"DELETE FROM fo_rows WHERE n < 0", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(logins(*servers[1]), 1);
    // With the second server gone too, only a cursor rebuilt during the
    // failover (its 30 rows are held) can go on.
    servers[1]->get("/standin/down?set=1");
    const SQLRETURN rc = SQLFetch(open);
    if (GetParam().rebuiltAtOnce) {
        ASSERT_EQ(rc, SQL_SUCCESS) << records(SQL_HANDLE_STMT, open);
        EXPECT_EQ(numbers[0], 11);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        // Served again, the lazy rebuild starts from the same position.
        servers[1]->get("/standin/down?set=0");
        SQLHSTMT fresh = boundStatement(SQL_CURSOR_FORWARD_ONLY, 10);
        ASSERT_EQ(SQLExecDirect(fresh, (SQLCHAR*)"SELECT n, t FROM fo_rows WHERE n <= 30 ORDER BY n", SQL_NTS),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, fresh);
    }
}

INSTANTIATE_TEST_SUITE_P(Granularity, StatementFailoverOtherCursor,
                         ::testing::Values(OtherCursorCase{"Lazy", "", false},
                                           OtherCursorCase{"AtOnce", ";FailoverGranularity=2", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(StatementFailover, LazyRebuildRepositionsAForwardCursor)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT open = boundStatement();
    ASSERT_EQ(SQLExecDirect(open, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
    fetchRowsets(open, 2);
    servers[0]->get("/standin/down?set=1");
    SQLHSTMT trigger = newStatement();
    EXPECT_EQ(SQLExecDirect(trigger, (SQLCHAR*)"DELETE FROM fo_rows WHERE n < 0", SQL_NTS), SQL_ERROR);
    ASSERT_EQ(SQLFetch(open), SQL_SUCCESS) << records(SQL_HANDLE_STMT, open);
    EXPECT_EQ(numbers[0], 101);
    EXPECT_EQ(numbers[kRowset - 1], 150);
}

// A static cursor scrolled to rows 101-110 and back to 1-10 is reread by
// those row numbers: a change in row 105 is noticed, one in row 200 is not.
struct ScrollCase {
    const char* name;
    int changedRow;
    bool noticed;
};

class StatementFailoverScroll : public StatementFailover, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(StatementFailoverScroll, StaticCursorRepositionsByRowNumbers)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT open = boundStatement(SQL_CURSOR_STATIC, 10);
    ASSERT_EQ(SQLExecDirect(open, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, open);
    ASSERT_EQ(SQLFetchScroll(open, SQL_FETCH_ABSOLUTE, 101), SQL_SUCCESS) << records(SQL_HANDLE_STMT, open);
    ASSERT_EQ(numbers[0], 101);
    ASSERT_EQ(SQLFetchScroll(open, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    ASSERT_EQ(numbers[0], 1);
    const std::string change = "UPDATE fo_rows SET t = 'changed' WHERE n = " + std::to_string(GetParam().changedRow);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(side, change)));
    servers[0]->get("/standin/down?set=1");
    SQLHSTMT trigger = newStatement();
    EXPECT_EQ(SQLExecDirect(trigger, (SQLCHAR*)"DELETE FROM fo_rows WHERE n < 0", SQL_NTS), SQL_ERROR);
    const SQLRETURN rc = SQLFetchScroll(open, SQL_FETCH_NEXT, 0);
    const std::string r = records(SQL_HANDLE_STMT, open);
    if (GetParam().noticed) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(r.find("40003 "), std::string::npos) << r;
    } else {
        ASSERT_EQ(rc, SQL_SUCCESS) << r;
        EXPECT_EQ(numbers[0], 11);
        EXPECT_EQ(numbers[9], 20);
    }
}

INSTANTIATE_TEST_SUITE_P(ChangedRow, StatementFailoverScroll,
                         ::testing::Values(ScrollCase{"ReadBefore", 105, true},
                                           ScrollCase{"NeverRead", 200, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(StatementFailover, PreconnectedAlternateServesTheFailover)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2;FailoverPreconnect=1"), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    // The alternate logs in with the connect.
    EXPECT_EQ(logins(*servers[0]), 1);
    EXPECT_EQ(logins(*servers[1]), 1);
    SQLHSTMT stmt = boundStatement();
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
    fetchRowsets(stmt, 5);
    servers[0]->get("/standin/down?set=1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(numbers[0], 251);
    // No second login: the preconnected connection took over.
    EXPECT_EQ(logins(*servers[1]), 1);
}

} // namespace

#endif  // KO_STANDIN_BINARY
