// Connections that survive, through the unixODBC manager against stand-ins
// that share one database file: failover after SQLConnect and after
// SQLDriverConnect alike (with and without a preconnected alternate), a
// cursor read in rowsets that loses its server part-way through a rowset,
// pooled connections that come back clean, and the keep-alive's idle query
// on the wire.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::exec;
using dmfixture::logins;
using dmfixture::records;
using dmfixture::scalar;

// Adds data sources to the manager's odbc.ini (the file the test program
// set up).  The manager and the driver notice a changed file by its time
// stamp, which counts whole seconds: the wait makes the change visible.
void addDataSources(const std::string& sections)
{
    const char* path = std::getenv("ODBCINI");
    ASSERT_NE(path, nullptr);
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << "\n" << sections;
    out.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

// ---- failover after either connect call ----

struct ConnectCase {
    const char* name;
    bool sqlConnect;  // else SQLDriverConnect with DSN=
    int mode;         // FailoverMode
    bool preconnect;  // FailoverPreconnect
};

class FailoverConnect : public dmfixture::StandInSetTest, public ::testing::WithParamInterface<ConnectCase> {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(startStandIns(kStandIn, 2, "/tmp/ko_fo_connect_db_XXXXXX"));
        // One data source per mode and preconnect choice; pages of 30 rows.
        std::string sections;
        for (int mode = 1; mode <= 2; ++mode)
            for (int pre = 0; pre <= 1; ++pre)
                sections += "[" + dsnName(mode, pre != 0) +
                            "]\nDriver=TessaTest\nService=127.0.0.1\nHostName=127.0.0.1\nPortNumber=" +
                            std::to_string(servers[0]->port) +
                            "\nDatabase=main\nEncryptionMethod=0\nMaxFetchRows=30\nConnectionRetryDelay=0\n"
                            "AlternateServers=(HostName=127.0.0.1:PortNumber=" +
                            std::to_string(servers[1]->port) + ")\nFailoverMode=" + std::to_string(mode) +
                            "\nFailoverPreconnect=" + std::to_string(pre) + "\n\n";
        addDataSources(sections);
    }
    static void TearDownTestSuite() { stopStandIns(); }
    static std::string dsnName(int mode, bool preconnect)
    {
        return "FoConnect" + std::to_string(servers[0]->port) + "m" + std::to_string(mode) + (preconnect ? "p" : "");
    }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openHandles(servers));
        ASSERT_NO_FATAL_FAILURE(prepareSide("DRIVER={TessaTest};Service=127.0.0.1;HostName=127.0.0.1;PortNumber=" +
                                                std::to_string(servers[1]->port) +
                                                ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw",
                                            {"CREATE TABLE IF NOT EXISTS fc_rows (n INTEGER, t VARCHAR(20))",
                                             "DELETE FROM fc_rows"}));
        ASSERT_TRUE(SQL_SUCCEEDED(exec(side, "INSERT INTO fc_rows WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL "
                                             "SELECT n + 1 FROM c WHERE n < 300) SELECT n, 'row ' || n FROM c")));
        clearCounts(servers, false);
    }
    SQLRETURN connect()
    {
        const std::string dsn = dsnName(GetParam().mode, GetParam().preconnect);
        if (GetParam().sqlConnect)
            return SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)"test", SQL_NTS,
                              (SQLCHAR*)"secret-pw", SQL_NTS);
        const std::string text = "DSN=" + dsn + ";UID=test;PWD=secret-pw";
        return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
};

TEST_P(FailoverConnect, NextCallAfterALostPrimaryFailsOver)
{
    ASSERT_TRUE(SQL_SUCCEEDED(connect())) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(logins(*servers[0]), 1);
    // The preconnected alternate logs in with the connect.
    EXPECT_EQ(logins(*servers[1]), GetParam().preconnect ? 1 : 0);
    ASSERT_EQ(scalar(dbc, "SELECT 1"), "1");
    servers[0]->get("/standin/down?set=1");
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT 2", SQL_NTS);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    if (GetParam().mode == 2) {
        // A SELECT is run again on the new connection.
        ASSERT_EQ(rc, SQL_SUCCESS) << r;
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        SQLINTEGER value = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(value, 2);
    } else {
        // The call reports the move; the handle works on.
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(r.find("failed over"), std::string::npos) << r;
        EXPECT_EQ(r.find("no alternate server could be reached"), std::string::npos) << r;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(scalar(dbc, "SELECT 3"), "3");
    // The preconnected connection took over without a second login.
    EXPECT_EQ(logins(*servers[1]), 1);
}

// FailoverMode 2 only: mode 1 does not rebuild result sets.
class FailoverConnectCursor : public FailoverConnect {};

TEST_P(FailoverConnectCursor, RowsetCursorGoesOnWithItsOwnParameterValues)
{
    ASSERT_TRUE(SQL_SUCCEEDED(connect())) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    constexpr int kRowset = 50;
    SQLULEN fetched = 0;
    SQLINTEGER numbers[kRowset] = {};
    SQLLEN numberLengths[kRowset] = {};
    SQLCHAR texts[kRowset][21] = {};
    SQLLEN textLengths[kRowset] = {};
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, numbers, sizeof numbers[0], numberLengths);
    SQLBindCol(stmt, 2, SQL_C_CHAR, texts, sizeof texts[0], textLengths);
    SQLINTEGER above = 0;
    SQLLEN aboveLength = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &above, 0, &aboveLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT n, t FROM fc_rows WHERE n > ? ORDER BY n", SQL_NTS),
              SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(numbers[0], k * kRowset + 1);
    }
    // Rebound meanwhile: the statement's result is still that of 0.
    SQLINTEGER rebound = 250;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rebound, 0, &aboveLength),
              SQL_SUCCESS);
    above = 280;
    // Pages of 30 rows: the driver holds rows 101-120; the page of 121-150
    // is lost, so the server dies after row 120, within the third rowset.
    servers[0]->get("/standin/fault?add=drop:continue:*");
    servers[0]->get("/standin/down?set=1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(fetched, static_cast<SQLULEN>(kRowset));
    for (int i = 0; i < kRowset; ++i) {
        ASSERT_EQ(numbers[i], 101 + i) << i;
        ASSERT_EQ(std::string(reinterpret_cast<char*>(texts[i])), "row " + std::to_string(101 + i));
    }
    for (int k = 3; k < 6; ++k) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(fetched, static_cast<SQLULEN>(kRowset));
        EXPECT_EQ(numbers[0], k * kRowset + 1);
        EXPECT_EQ(numbers[kRowset - 1], (k + 1) * kRowset);
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(logins(*servers[1]), 1);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

INSTANTIATE_TEST_SUITE_P(
    FailoverTable, FailoverConnect,
    ::testing::Values(ConnectCase{"ConnectMode1", true, 1, false}, ConnectCase{"ConnectMode2", true, 2, false},
                      ConnectCase{"ConnectMode1Preconnect", true, 1, true},
                      ConnectCase{"ConnectMode2Preconnect", true, 2, true},
                      ConnectCase{"DriverConnectMode1", false, 1, false},
                      ConnectCase{"DriverConnectMode2", false, 2, false},
                      ConnectCase{"DriverConnectMode1Preconnect", false, 1, true},
                      ConnectCase{"DriverConnectMode2Preconnect", false, 2, true}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(FailoverTable, FailoverConnectCursor,
                         ::testing::Values(ConnectCase{"ConnectMode2", true, 2, false},
                                           ConnectCase{"ConnectMode2Preconnect", true, 2, true},
                                           ConnectCase{"DriverConnectMode2", false, 2, false},
                                           ConnectCase{"DriverConnectMode2Preconnect", false, 2, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- pooled connections come back clean ----

class FailoverPoolReset : public dmfixture::PoolTest {
protected:
    static SQLULEN number(SQLHDBC dbc, SQLINTEGER attribute)
    {
        SQLULEN value = 0xdead;
        SQLGetConnectAttr(dbc, attribute, &value, 0, nullptr);
        return value;
    }
    static std::string catalog(SQLHDBC dbc)
    {
        SQLCHAR value[128] = {};
        SQLINTEGER length = 0;
        SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, value, sizeof value, &length);
        return reinterpret_cast<char*>(value);
    }
};

// ConnectionReset 0 and 1: either way the next taker finds the defaults;
// with 1 the session is also set back on the service at the take.
class FailoverPoolResetCase : public FailoverPoolReset, public ::testing::WithParamInterface<int> {};

TEST_P(FailoverPoolResetCase, ReturnedWithChangedStateComesBackWithTheDefaults)
{
    const std::string in = text(";ConnectionReset=" + std::to_string(GetParam()));
    SQLHDBC first = allocDbc();
    ASSERT_EQ(connect(first, in), SQL_SUCCESS);
    const SQLULEN isolation = number(first, SQL_ATTR_TXN_ISOLATION);
    const std::string login = catalog(first);
    ASSERT_NE(isolation, static_cast<SQLULEN>(SQL_TXN_READ_UNCOMMITTED));
    ASSERT_EQ(login, "main");
    ASSERT_EQ(SQLSetConnectAttr(first, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_UNCOMMITTED), 0),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, first);
    // A temporary table makes the session's "temp" database a catalog.
    ASSERT_NE(exec(first, "CREATE TEMP TABLE pr_scratch (n INTEGER)"), SQL_ERROR);
    ASSERT_EQ(SQLSetConnectAttr(first, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "temp", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, first);
    ASSERT_EQ(SQLSetConnectAttr(first, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(first, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(17), 0), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, first);
    ASSERT_EQ(number(first, SQL_ATTR_QUERY_TIMEOUT), 17u);
    ASSERT_EQ(SQLDisconnect(first), SQL_SUCCESS) << records(SQL_HANDLE_DBC, first);
    server->get("/standin/received?clear=1");

    SQLHDBC second = allocDbc();
    ASSERT_EQ(connect(second, in), SQL_SUCCESS) << records(SQL_HANDLE_DBC, second);
    EXPECT_EQ(logins(*server), 1);
    EXPECT_EQ(number(second, SQL_ATTR_TXN_ISOLATION), isolation);
    EXPECT_EQ(catalog(second), "main");
    EXPECT_EQ(number(second, SQL_ATTR_ACCESS_MODE), static_cast<SQLULEN>(SQL_MODE_READ_WRITE));
    EXPECT_EQ(number(second, SQL_ATTR_QUERY_TIMEOUT), 0u);
    // The service resets its session at the take only when asked to.
    const long sets = count("POST attribute") + count("POST transaction");
    if (GetParam() == 1)
        EXPECT_GT(sets, 0) << server->get("/standin/received");
    else
        EXPECT_EQ(sets, 0) << server->get("/standin/received");
    EXPECT_EQ(scalar(second, "SELECT 6 * 7"), "42");
    ASSERT_EQ(SQLDisconnect(second), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DBC, second);
    SQLFreeHandle(SQL_HANDLE_DBC, first);
}

INSTANTIATE_TEST_SUITE_P(FailoverConnectionReset, FailoverPoolResetCase, ::testing::Values(0, 1),
                         [](const auto& p) { return "ConnectionReset" + std::to_string(p.param); });

TEST_F(FailoverPoolReset, DisconnectInsideATransactionStillRefused)
{
    SQLHDBC dbc = allocDbc();
    ASSERT_EQ(connect(dbc, text()), SQL_SUCCESS);
    ASSERT_NE(exec(dbc, "CREATE TABLE IF NOT EXISTS pr_t (n INTEGER)"), SQL_ERROR);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(dbc, "INSERT INTO pr_t VALUES (1)")));
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).substr(0, 5), "25000");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Back in the pool with autocommit on.
    ASSERT_EQ(connect(dbc, text()), SQL_SUCCESS);
    EXPECT_EQ(number(dbc, SQL_ATTR_AUTOCOMMIT), static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON));
    EXPECT_EQ(logins(*server), 1);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

TEST_F(FailoverPoolReset, FirstConnectsWarningsGoToEveryTaker)
{
    const std::string in = text(";NoSuchKeyword=1");
    SQLHDBC dbc = allocDbc();
    ASSERT_EQ(connect(dbc, in), SQL_SUCCESS_WITH_INFO) << records(SQL_HANDLE_DBC, dbc);
    const std::string first = records(SQL_HANDLE_DBC, dbc);
    EXPECT_NE(first.find("NoSuchKeyword"), std::string::npos) << first;
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    ASSERT_EQ(connect(dbc, in), SQL_SUCCESS_WITH_INFO) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc), first);
    EXPECT_EQ(logins(*server), 1);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

// A pooled connection whose server went away while it idled: restarted on
// the same port (its session is gone), or the first answer lost on the way.
struct GoneCase {
    const char* name;
    bool restart;
    bool sqlConnect;  // a data source with Pooling=1, else the connection string's
};

class FailoverPoolGone : public FailoverPoolReset, public ::testing::WithParamInterface<GoneCase> {
protected:
    SQLRETURN pooledConnect(SQLHDBC dbc)
    {
        if (!GetParam().sqlConnect)
            return connect(dbc, text());
        return SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)"test", SQL_NTS, (SQLCHAR*)"secret-pw",
                          SQL_NTS);
    }
    std::string dsn;
};

TEST_P(FailoverPoolGone, PooledConnectionWorksOnItsFirstCall)
{
    if (GetParam().sqlConnect) {
        dsn = "FoPool" + std::to_string(server->port);
        addDataSources("[" + dsn + "]\nDriver=TessaTest\nService=127.0.0.1\nPortNumber=" +
                       std::to_string(server->port) + "\nDatabase=main\nEncryptionMethod=0\nPooling=1\n\n");
    }
    SQLHDBC dbc = allocDbc();
    ASSERT_EQ(pooledConnect(dbc), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(scalar(dbc, "SELECT 1"), "1");
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    if (GetParam().restart) {
        const int port = server->port;
        server.reset();
        server.reset(new StandInProcess(kStandIn, {"--port", std::to_string(port)}));
        ASSERT_EQ(server->port, port);
    } else {
        server->get("/standin/fault?add=drop:execute:1");
    }
    ASSERT_EQ(pooledConnect(dbc), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(logins(*server), GetParam().restart ? 0 : 1);
    EXPECT_EQ(scalar(dbc, "SELECT 'first call'"), "first call");
    EXPECT_EQ(scalar(dbc, "SELECT 'second call'"), "second call");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

INSTANTIATE_TEST_SUITE_P(FailoverGone, FailoverPoolGone,
                         ::testing::Values(GoneCase{"Restarted", true, false}, GoneCase{"FirstAnswerLost", false, false},
                                           GoneCase{"RestartedConnect", true, true},
                                           GoneCase{"FirstAnswerLostConnect", false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the keep-alive on the wire ----

class FailoverKeepAlive : public dmfixture::OwnStandInTest {
protected:
    // Executes the stand-in received since the log was last cleared.
    long executes()
    {
        const std::string log = standIn->get("/standin/received");
        long n = 0;
        for (size_t at = log.find("POST execute"); at != std::string::npos; at = log.find("POST execute", at + 1))
            ++n;
        return n;
    }
};

TEST_F(FailoverKeepAlive, IdleQueriesWhileQuietNoneWhileWorking)
{
    // Whole seconds of idle time count: an interval of 3 s sends the idle
    // query after at least 2 s without an exchange.
    const std::string in =
        dmfixture::connectionText(standIn->port, ";KeepConnectionActive=1;SocketIdleTimeCheckInterval=3");
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    standIn->get("/standin/received?clear=1");
    // Quiet: the idle queries come.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (executes() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(executes(), 2);
    // Working, with pauses far below the interval: every execute is the
    // application's own.
    standIn->get("/standin/received?clear=1");
    long mine = 0;
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (std::chrono::steady_clock::now() < busyUntil) {
        ASSERT_EQ(scalar(dbc, "SELECT 'busy'"), "busy");
        ++mine;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(executes(), mine);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

} // namespace

#endif  // KO_STANDIN_BINARY
