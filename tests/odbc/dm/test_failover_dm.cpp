// Alternate servers through the unixODBC manager against stand-ins that
// share one database file: retries against a port nobody serves, the connect
// that lands on the second server, load balancing over three servers and a
// connect when every server is down.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "standin_process.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

// A loopback port with nothing listening on it.
int deadPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

long logins(const StandInProcess& s) { return std::atol(s.get("/standin/logins").c_str()); }

// Three stand-ins on one database file.
class FailoverServers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char db[] = "/tmp/ko_failover_db_XXXXXX";
        const int fd = mkstemp(db);
        ASSERT_GE(fd, 0);
        close(fd);
        shared = db;
        for (int i = 0; i < 3; ++i)
            servers.push_back(new StandInProcess(kStandIn, {"--db", shared}));
    }
    static void TearDownTestSuite()
    {
        for (StandInProcess* s : servers)
            delete s;
        servers.clear();
        for (const char* suffix : {"", "-wal", "-shm"})
            unlink((shared + suffix).c_str());
    }
    void SetUp() override
    {
        for (StandInProcess* s : servers) {
            ASSERT_GT(s->port, 0);
            s->get("/standin/down?set=0");
            s->get("/standin/logins?clear=1");
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    static std::string entry(int port) { return "HostName=127.0.0.1:PortNumber=" + std::to_string(port); }
    static std::string base(int port)
    {
        return "DRIVER={TessaTest};Service=127.0.0.1;HostName=127.0.0.1;PortNumber=" + std::to_string(port) +
               ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw";
    }
    SQLRETURN connect(const std::string& text, std::string* out = nullptr)
    {
        SQLCHAR buffer[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, buffer, sizeof buffer,
                                              &length, SQL_DRIVER_NOPROMPT);
        if (out != nullptr)
            *out = reinterpret_cast<char*>(buffer);
        return rc;
    }
    // Every record of the handle, "STATE text" a line.
    std::string records(SQLSMALLINT type, SQLHANDLE handle)
    {
        std::string all;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[6] = {};
            SQLCHAR message[1024] = {};
            SQLINTEGER native = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, nullptr)))
                break;
            all += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message) + "\n";
        }
        return all;
    }
    // Runs a statement that returns no rows; its result.
    SQLRETURN exec(const std::string& sql)
    {
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
            return SQL_ERROR;
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rc;
    }
    std::string scalar(const std::string& sql)
    {
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        std::string value = "<none>";
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
            return value;
        if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
            SQLFetch(stmt) == SQL_SUCCESS) {
            SQLCHAR text[256] = {};
            SQLLEN indicator = 0;
            if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator)))
                value = reinterpret_cast<char*>(text);
        } else {
            value = "<error> " + records(SQL_HANDLE_STMT, stmt);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return value;
    }

    static std::string shared;
    static std::vector<StandInProcess*> servers;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

std::string FailoverServers::shared;
std::vector<StandInProcess*> FailoverServers::servers;

TEST_F(FailoverServers, RetriesADeadPortWithTheDelayBetweenPasses)
{
    const int port = deadPort();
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
    const int dead = deadPort();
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
    ASSERT_TRUE(SQL_SUCCEEDED(exec("DELETE FROM spread")));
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

} // namespace

#endif  // KO_STANDIN_BINARY
