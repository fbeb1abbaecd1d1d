// Alternate servers through the unixODBC manager against stand-ins that
// share one database file: retries against a port nobody serves, the connect
// that lands on the second server, load balancing over three servers and a
// connect when every server is down.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::logins;
using dmfixture::records;

// Three stand-ins on one database file.
class FailoverServers : public dmfixture::StandInSetTest {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(startStandIns(kStandIn, 3, "/tmp/ko_failover_db_XXXXXX")); }
    static void TearDownTestSuite() { stopStandIns(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openHandles(servers));
        clearCounts(servers, false);
    }
    static std::string entry(int port) { return "HostName=127.0.0.1:PortNumber=" + std::to_string(port); }
    static std::string base(int port)
    {
        return "DRIVER={TessaTest};Service=127.0.0.1;HostName=127.0.0.1;PortNumber=" + std::to_string(port) +
               ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw";
    }
    SQLRETURN connect(const std::string& text, std::string* out = nullptr)
    {
        return dmfixture::driverConnect(dbc, text, out);
    }
    // Runs a statement that returns no rows; its result.
    SQLRETURN exec(const std::string& sql) { return dmfixture::exec(dbc, sql); }
    std::string scalar(const std::string& sql) { return dmfixture::scalar(dbc, sql); }
};

TEST_F(FailoverServers, RetriesADeadPortWithTheDelayBetweenPasses)
{
    const int port = dmfixture::portWithNoListener();
    ASSERT_GT(port, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(connect(base(port) + ";ConnectionRetryCount=2;ConnectionRetryDelay=1"), SQL_ERROR);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Three tries, two pauses of a second.
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 30.0);
    const std::string r = records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(r.substr(0, 5), "08001") << r;
}

TEST_F(FailoverServers, SecondServerAnswersWithAWarningNamingIt)
{
    const int dead = dmfixture::portWithNoListener();
    const std::string list = "(" + entry(servers[1]->port) + ", " + entry(servers[2]->port) + ")";
    std::string out;
    ASSERT_EQ(connect(base(dead) + ";AlternateServers=" + list + ";CRD=0", &out), SQL_SUCCESS_WITH_INFO)
        << records(SQL_HANDLE_DBC, dbc);
    const std::string r = records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(r.substr(0, 5), "01000") << r;
    EXPECT_NE(r.find("alternate server"), std::string::npos) << r;
    EXPECT_NE(r.find(entry(servers[1]->port)), std::string::npos) << r;
    EXPECT_EQ(logins(*servers[1]), 1);
    EXPECT_EQ(logins(*servers[2]), 0);
    // The completed string names the server reached, and it answers.
    EXPECT_NE(out.find("PortNumber=" + std::to_string(servers[1]->port)), std::string::npos) << out;
    EXPECT_EQ(scalar("SELECT 40 + 2"), "42");
}

TEST_F(FailoverServers, ServerThatIsDownIsPassedOver)
{
    servers[0]->get("/standin/down?set=1");
    const std::string list = "(" + entry(servers[1]->port) + ")";
    ASSERT_EQ(connect(base(servers[0]->port) + ";ASRV=" + list + ";CRD=0"), SQL_SUCCESS_WITH_INFO)
        << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(logins(*servers[1]), 1);
    EXPECT_EQ(scalar("SELECT 'reached'"), "reached");
}

TEST_F(FailoverServers, EveryServerDownFailsNamingTheList)
{
    for (StandInProcess* s : servers)
        s->get("/standin/down?set=1");
    const std::string list = "(" + entry(servers[1]->port) + ", " + entry(servers[2]->port) + ")";
    ASSERT_EQ(connect(base(servers[0]->port) + ";ASRV=" + list + ";CRC=1;CRD=0"), SQL_ERROR);
    const std::string r = records(SQL_HANDLE_DBC, dbc);
    EXPECT_NE(r.find("08001 "), std::string::npos) << r;
    EXPECT_NE(r.find(list), std::string::npos) << r;
    for (StandInProcess* s : servers)
        EXPECT_EQ(logins(*s), 0);
}

TEST_F(FailoverServers, LoadBalancingSpreadsConnectsOverTheServers)
{
    const std::string list = "(" + entry(servers[1]->port) + ", " + entry(servers[2]->port) + ")";
    const std::string text = base(servers[0]->port) + ";ASRV=" + list + ";LoadBalancing=1";
    ASSERT_TRUE(SQL_SUCCEEDED(connect(text))) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("CREATE TABLE IF NOT EXISTS spread (n INTEGER)")));
    ASSERT_NE(exec("DELETE FROM spread"), SQL_ERROR);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(SQL_SUCCEEDED(connect(text))) << records(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO spread VALUES (" + std::to_string(i) + ")")));
        ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
    long total = 0;
    for (StandInProcess* s : servers) {
        const long n = logins(*s);
        EXPECT_GT(n, 0) << "port " << s->port;
        total += n;
    }
    EXPECT_EQ(total, 21);
    // One database behind all of them: every insert is seen from any server.
    ASSERT_TRUE(SQL_SUCCEEDED(connect(text)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM spread"), "20");
}

TEST_F(FailoverServers, LostAnswerOfAnInsertMovesTheConnectionWithoutRunningItTwice)
{
    const std::string list = "(" + entry(servers[1]->port) + ")";
    ASSERT_EQ(connect(base(servers[0]->port) + ";ASRV=" + list + ";FailoverMode=1"), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    ASSERT_NE(exec("CREATE TABLE IF NOT EXISTS lost_answer (n INTEGER)"), SQL_ERROR);
    ASSERT_NE(exec("DELETE FROM lost_answer"), SQL_ERROR);
    // The service runs the insert and the answer breaks off.
    servers[0]->get("/standin/fault?add=drop:execute:1");
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO lost_answer VALUES (1)", SQL_NTS), SQL_ERROR);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    servers[0]->get("/standin/fault?clear=1");
    EXPECT_NE(r.find("08S01"), std::string::npos) << r;
    EXPECT_NE(r.find("failed over"), std::string::npos) << r;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // The handle works on the second server; the row is there once.
    EXPECT_EQ(logins(*servers[1]), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM lost_answer"), "1");
}

TEST_F(FailoverServers, EveryServerDownLeavesTheLinkFailure)
{
    const std::string list = "(" + entry(servers[1]->port) + ")";
    ASSERT_EQ(connect(base(servers[0]->port) + ";ASRV=" + list + ";FailoverMode=1;CRD=0"), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    servers[0]->get("/standin/down?set=1");
    servers[1]->get("/standin/down?set=1");
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_ERROR);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(r.substr(0, 5), "08S01") << r;
    EXPECT_NE(r.find(list), std::string::npos) << r;
    // Later calls still meet the lost server.
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 2", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).substr(0, 5), "08S01");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// ---- pooling ----

// A stand-in of its own per case, so every case has pools of its own; the
// pool manager is shut down (attribute 1068 = 7600) after each.
class FailoverPool : public dmfixture::PoolTest {
protected:
    static std::string state(SQLHDBC dbc)
    {
        SQLCHAR s[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, s, &native, message, sizeof message, nullptr);
        return std::string(reinterpret_cast<char*>(s)) + " " + reinterpret_cast<char*>(message);
    }
    static std::string query(SQLHDBC dbc, const char* sql)
    {
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        std::string value = "<error>";
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
            return value;
        if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)) && SQLFetch(stmt) == SQL_SUCCESS) {
            SQLCHAR buffer[128] = {};
            SQLLEN indicator = 0;
            if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator)))
                value = reinterpret_cast<char*>(buffer);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return value;
    }
};

TEST_F(FailoverPool, SameStringLogsInOnce)
{
    std::string first, second;
    for (int round = 0; round < 3; ++round) {
        SQLHDBC dbc = allocDbc();
        ASSERT_EQ(connect(dbc, text(), round == 0 ? &first : &second), SQL_SUCCESS) << state(dbc);
        EXPECT_EQ(query(dbc, "SELECT 6 * 7"), "42");
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << state(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    EXPECT_EQ(logins(*server), 1);
    // A pooled connect answers with the first connect's completed string.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(second, first);
}

TEST_F(FailoverPool, OtherCredentialsOrTextNeverGetThePooledConnection)
{
    SQLHDBC dbc = allocDbc();
    ASSERT_EQ(connect(dbc, text()), SQL_SUCCESS) << state(dbc);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // A wrong password must log in (and fail), not receive the idle connection.
    EXPECT_EQ(connect(dbc, text("", "wrong-pw")), SQL_ERROR);
    EXPECT_EQ(logins(*server), 2);
    // A string that differs only in letter case is another pool.
    std::string upper = text();
    upper.replace(upper.find("Database"), 8, "DATABASE");
    ASSERT_EQ(connect(dbc, upper), SQL_SUCCESS) << state(dbc);
    EXPECT_EQ(logins(*server), 3);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Pooling=0 connects without the pool.
    ASSERT_EQ(connect(dbc, text(";Pooling=0").replace(text().find(";Pooling=1"), 10, "")), SQL_SUCCESS)
        << state(dbc);
    EXPECT_EQ(logins(*server), 4);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

TEST_F(FailoverPool, FullPoolWaitsForTheLoginTimeOutThenTimesOut)
{
    SQLHDBC one = allocDbc();
    SQLHDBC two = allocDbc();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(one, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0)));
    ASSERT_EQ(connect(one, text(";MaxPoolSize=1")), SQL_SUCCESS) << state(one);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(two, text(";MaxPoolSize=1")), SQL_ERROR);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(state(two).substr(0, 5), "HYT00") << state(two);
    EXPECT_GE(waited, 1.8);
    EXPECT_LT(waited, 6.0);
    EXPECT_EQ(logins(*server), 1);
    // Once the first is given back the second gets it.
    ASSERT_EQ(SQLDisconnect(one), SQL_SUCCESS);
    ASSERT_EQ(connect(two, text(";MaxPoolSize=1")), SQL_SUCCESS) << state(two);
    EXPECT_EQ(logins(*server), 1);
    SQLDisconnect(two);
    SQLFreeHandle(SQL_HANDLE_DBC, one);
    SQLFreeHandle(SQL_HANDLE_DBC, two);
}

TEST_F(FailoverPool, MinPoolSizeOpensThatManyAtTheFirstConnect)
{
    SQLHDBC handles[3];
    for (SQLHDBC& h : handles)
        h = allocDbc();
    ASSERT_EQ(connect(handles[0], text(";MinPoolSize=3")), SQL_SUCCESS) << state(handles[0]);
    EXPECT_EQ(logins(*server), 3);
    // The two opened in advance serve the next handles without a login.
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(connect(handles[i], text(";MinPoolSize=3")), SQL_SUCCESS) << state(handles[i]);
        EXPECT_EQ(query(handles[i], "SELECT 1"), "1");
    }
    EXPECT_EQ(logins(*server), 3);
    for (SQLHDBC h : handles) {
        SQLDisconnect(h);
        SQLFreeHandle(SQL_HANDLE_DBC, h);
    }
}

TEST_F(FailoverPool, IdleConnectionsCloseAfterTheLoadBalanceTimeOut)
{
    SQLHDBC a = allocDbc();
    SQLHDBC b = allocDbc();
    const std::string in = text(";LoadBalanceTimeout=1;MinPoolSize=1");
    ASSERT_EQ(connect(a, in), SQL_SUCCESS) << state(a);
    ASSERT_EQ(connect(b, in), SQL_SUCCESS) << state(b);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    EXPECT_EQ(count("logout"), 0);
    // The pool's idle time of a second wakes the maintenance thread, which
    // otherwise passes every 10 s: the idle connection above MinPoolSize is
    // closed within a few passes; the bound only catches a thread that never
    // comes.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count("logout") == 0 && std::chrono::steady_clock::now() < limit)
        usleep(100000);
    ASSERT_EQ(count("logout"), 1);
    // Two passes later the one MinPoolSize keeps is still open.
    usleep(2500000);
    EXPECT_EQ(count("logout"), 1);
    SQLFreeHandle(SQL_HANDLE_DBC, a);
    SQLFreeHandle(SQL_HANDLE_DBC, b);
}

TEST_F(FailoverPool, ShutdownEndsTheThreadAndLeavesHandedOutConnectionsUsable)
{
    SQLHDBC used = allocDbc();
    SQLHDBC idle = allocDbc();
    ASSERT_EQ(connect(used, text()), SQL_SUCCESS) << state(used);
    ASSERT_EQ(connect(idle, text()), SQL_SUCCESS) << state(idle);
    ASSERT_EQ(SQLDisconnect(idle), SQL_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(used, 1068, reinterpret_cast<SQLPOINTER>(7600), 0)));
    // The thread ends within a second; the idle connection's logout exchange
    // on a loaded machine comes on top (the unit test times the thread alone).
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    // The idle one was logged out; the one in use still works and closes at its disconnect.
    EXPECT_EQ(count("logout"), 1);
    EXPECT_EQ(query(used, "SELECT 'still'"), "still");
    ASSERT_EQ(SQLDisconnect(used), SQL_SUCCESS);
    EXPECT_EQ(count("logout"), 2);
    // A new pooled connect makes a new manager and logs in again.
    ASSERT_EQ(connect(used, text()), SQL_SUCCESS) << state(used);
    EXPECT_EQ(logins(*server), 3);
    SQLDisconnect(used);
    SQLFreeHandle(SQL_HANDLE_DBC, used);
    SQLFreeHandle(SQL_HANDLE_DBC, idle);
}

TEST_F(FailoverPool, ThreadsShareAPoolOfFour)
{
    const std::string in = text(";MaxPoolSize=4");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                SQLHDBC dbc = allocDbc();
                if (dbc == SQL_NULL_HANDLE || connect(dbc, in) != SQL_SUCCESS || query(dbc, "SELECT 5") != "5")
                    ++failures;
                SQLDisconnect(dbc);
                SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Threads that found no pool yet log in themselves; afterwards the four
    // pooled connections serve every connect.
    const long after = logins(*server);
    EXPECT_GE(after, 1);
    EXPECT_LE(after, 8);
    for (int i = 0; i < 6; ++i) {
        SQLHDBC dbc = allocDbc();
        ASSERT_EQ(connect(dbc, in), SQL_SUCCESS) << state(dbc);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    EXPECT_EQ(logins(*server), after);
}

// The connection string's QueryTimeout holds on every connection the pool
// hands out: the pool's reset and ConnectionReset wipe the statement
// defaults the connect seeded.
struct PooledTimeoutCase {
    const char* name;
    const char* extra;
};

const PooledTimeoutCase kPooledTimeouts[] = {
    {"PoolReset", ";QueryTimeout=1"},
    {"ShortAlias", ";QT=1"},
    {"ConnectionReset", ";QueryTimeout=1;ConnectionReset=1"},
};

class PooledQueryTimeout : public FailoverPool, public ::testing::WithParamInterface<PooledTimeoutCase> {
protected:
    void TearDown() override
    {
        server->get("/standin/fault?clear=1");
        FailoverPool::TearDown();
    }
    static std::string stmtState(SQLHSTMT stmt)
    {
        SQLCHAR s[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, s, &native, message, sizeof message, nullptr);
        return std::string(reinterpret_cast<char*>(s)) + " " + reinterpret_cast<char*>(message);
    }
};

TEST_P(PooledQueryTimeout, EveryTakenConnectionTimesOut)
{
    const std::string in = text(GetParam().extra);
    SQLHDBC dbc = allocDbc();
    ASSERT_TRUE(dbc != SQL_NULL_HANDLE);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("connect " + std::to_string(round + 1));
        ASSERT_EQ(connect(dbc, in), SQL_SUCCESS) << state(dbc);
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        SQLULEN seconds = 99;
        EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &seconds, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(seconds, 1u);
        // Every execute (a retry included) is held past the time-out.
        server->get("/standin/fault?add=delay%3D2000:execute:*");
        EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_ERROR);
        EXPECT_EQ(stmtState(stmt).substr(0, 5), "HYT00") << stmtState(stmt);
        server->get("/standin/fault?clear=1");
        // The connection still serves once the service answers in time.
        EXPECT_EQ(query(dbc, "SELECT 6 * 7"), "42");
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << state(dbc);
    }
    // One login: the later rounds ran on the pooled connection.
    EXPECT_EQ(logins(*server), 1);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

INSTANTIATE_TEST_SUITE_P(FailoverPool, PooledQueryTimeout, ::testing::ValuesIn(kPooledTimeouts),
                         [](const ::testing::TestParamInfo<PooledTimeoutCase>& p) { return p.param.name; });

} // namespace

#endif  // KO_STANDIN_BINARY
