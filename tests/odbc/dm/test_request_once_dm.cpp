// A request reaches the service once.  A forwarder between the driver and
// the stand-in resets the driver's connection when the answer to the request
// starts: the request has run at the service and not a byte of its answer
// came back.  HTTP forbids a client to send such a request again on its own,
// and each request of the service changes state there, so the exchange is
// lost and the failover's rules decide: a write is reported (and never runs
// twice), a query is asked again on the new link only in silent failover.
// Plain HTTP and TLS, failover off, reported and silent.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "../../test_deadline.h"
#include "dm_fixture.h"
#include "tcp_cutter.h"

namespace {

using dmfixture::records;

// Which request the reset meets.
enum class Cut {
    InsertAutocommit,     // the execute of a write, autocommit on
    InsertInTransaction,  // the execute of a write inside a transaction
    Commit,               // the commit of a transaction that wrote
    Query,                // the execute of a query
    Continuation,         // the next page of a paged result
    Upload,               // a data-at-execution value's upload
};

const char* cutName(Cut c)
{
    switch (c) {
    case Cut::InsertAutocommit: return "InsertAutocommit";
    case Cut::InsertInTransaction: return "InsertInTransaction";
    case Cut::Commit: return "Commit";
    case Cut::Query: return "Query";
    case Cut::Continuation: return "Continuation";
    case Cut::Upload: return "Upload";
    }
    return "?";
}

typedef std::tuple<Cut, int, bool> OnceParam;

std::string onceName(const ::testing::TestParamInfo<OnceParam>& i)
{
    return std::string(cutName(std::get<0>(i.param))) + "_Mode" + std::to_string(std::get<1>(i.param)) +
           (std::get<2>(i.param) ? "_Tls" : "_Plain");
}

// 100 rows, 20 an answer: row 21 needs the next page.
const char* const kPaged =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100) SELECT n FROM c";

class RequestOnce : public dmfixture::StandInPairTest, public ::testing::WithParamInterface<OnceParam> {
protected:
    // The stand-ins' idle time before they close a kept connection: long
    // here, a second for the idle suite.
    static void SetUpTestSuite() { startStandIns("600"); }
    static void startStandIns(const char* keepAlive)
    {
        startPair(KO_STANDIN_BINARY, "/tmp/ko_dm_once_XXXXXX", "IP:127.0.0.1", {"--keep-alive", keepAlive},
                  {"--keep-alive", keepAlive});
    }
    static void TearDownTestSuite() { stopPair(); }

    void SetUp() override
    {
        const auto& [cut, mode, secure] = GetParam();
        server = secure ? tls : plain;
        cutter.reset(new dmfixture::TcpCutter("127.0.0.1", server->port));
        ASSERT_GT(cutter->port(), 0);
        // Neither stand-in is revived: the TLS one answers no plain request.
        ASSERT_NO_FATAL_FAILURE(openHandles({}));
        // The side connection reads and prepares the table straight at the stand-in.
        ASSERT_NO_FATAL_FAILURE(prepareSide(text(server->port), {"CREATE TABLE IF NOT EXISTS once_t (v INTEGER, b BLOB)",
                                                                 "DELETE FROM once_t"}));
        ASSERT_EQ(dmfixture::driverConnect(dbc, text(cutter->port(), ";MaxFetchRows=20;FailoverMode=" +
                                                                          std::to_string(mode))),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        server->get("/standin/received?clear=1");
        server->get("/standin/logins?clear=1");
    }
    void TearDown() override
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        StandInSetTest::TearDown();
        cutter.reset();
    }

    std::string text(int port, const std::string& extra = std::string()) const
    {
        const std::string security = server == tls ? tlsKeys() : "EncryptionMethod=0";
        return "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(port) +
               ";Database=main;UID=test;PWD=secret-pw;CRD=0;" + security + extra;
    }
    std::string rows() { return dmfixture::scalar(side, "SELECT COUNT(*) FROM once_t WHERE v = 4242"); }
    // Requests the stand-in logged whose line starts with prefix ("POST
    // transaction "), and executions that can carry sql.  Its log is read over
    // plain HTTP: the TLS rows count by what the table holds.
    bool logged() const { return server == plain; }
    long requests(const std::string& prefix)
    {
        const std::string log = server->get("/standin/received");
        long n = 0;
        for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
            if (log.compare(at, prefix.size(), prefix) == 0)
                ++n;
            if (log.find('\n', at) == std::string::npos)
                break;
        }
        return n;
    }
    long runs(const char* sql) { return dmfixture::executions(*server, std::strlen(sql)); }

    StandInProcess* server = nullptr;
    std::unique_ptr<dmfixture::TcpCutter> cutter;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

// What a lost exchange leaves: the call fails naming the lost link, or the
// failover that replaced it.
void expectReported(SQLRETURN rc, const std::string& seen)
{
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_TRUE(seen.find("08S01") != std::string::npos || seen.find("40001") != std::string::npos) << seen;
}

TEST_P(RequestOnce, TheServiceReceivesTheRequestOnce)
{
    const auto& [cut, mode, secure] = GetParam();
    (void)secure;
    const char* insert = "INSERT INTO once_t (v) VALUES (4242)";
    switch (cut) {
    case Cut::InsertAutocommit: {
        cutter->armReset();
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS);
        const std::string seen = records(SQL_HANDLE_STMT, stmt);
        expectReported(rc, seen);
        // A write is never repeated: failover or not, it is reported.
        EXPECT_NE(seen.find("08S01"), std::string::npos) << seen;
        if (mode != 0) {
            EXPECT_NE(seen.find("40001"), std::string::npos) << seen;
        }
        if (logged()) {
            EXPECT_EQ(runs(insert), 1) << server->get("/standin/received");
        }
        EXPECT_EQ(rows(), "1");
        break;
    }
    case Cut::InsertInTransaction: {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        cutter->armReset();
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS);
        const std::string seen = records(SQL_HANDLE_STMT, stmt);
        expectReported(rc, seen);
        EXPECT_NE(seen.find("08S01"), std::string::npos) << seen;
        const SQLRETURN committed = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        const std::string commitSeen = records(SQL_HANDLE_DBC, dbc);
        if (logged()) {
            EXPECT_EQ(runs(insert), 1) << server->get("/standin/received");
        }
        if (mode != 0) {
            // The transaction went with the link: its commit fails.
            EXPECT_NE(seen.find("40001"), std::string::npos) << seen;
            EXPECT_EQ(committed, SQL_ERROR) << commitSeen;
        }
        // Never twice, whatever the commit did.
        EXPECT_EQ(rows(), SQL_SUCCEEDED(committed) ? "1" : "0") << commitSeen;
        break;
    }
    case Cut::Commit: {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        // The commit is a transaction request of two bytes; a begin has three.
        const std::string commits = "POST transaction auth=yes bytes=2 ";
        const long before = logged() ? requests(commits) : 0;
        cutter->armReset();
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        // Its outcome is not known (08007), in every mode: no failover guesses it.
        const std::string seen = records(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(rc, SQL_ERROR) << seen;
        EXPECT_EQ(seen.substr(0, 5), "08007") << seen;
        if (logged()) {
            EXPECT_EQ(requests(commits), before + 1) << server->get("/standin/received");
            EXPECT_EQ(runs(insert), 1) << server->get("/standin/received");
        }
        // The commit ran at the service before its answer was cut.
        EXPECT_EQ(rows(), "1");
        break;
    }
    case Cut::Query: {
        const char* query = "SELECT 4242 AS once_query";
        cutter->armReset();
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)query, SQL_NTS);
        const std::string seen = records(SQL_HANDLE_STMT, stmt);
        if (mode == 2) {
            // Asked again on the new link in silence: once there, once before.
            ASSERT_EQ(rc, SQL_SUCCESS) << seen;
            SQLINTEGER v = 0;
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_SUCCESS);
            EXPECT_EQ(v, 4242);
            if (logged()) {
                EXPECT_EQ(runs(query), 2) << server->get("/standin/received");
                EXPECT_EQ(dmfixture::logins(*server), 1);
            }
        } else {
            expectReported(rc, seen);
            EXPECT_NE(seen.find("08S01"), std::string::npos) << seen;
            if (logged()) {
                EXPECT_EQ(runs(query), 1) << server->get("/standin/received");
            }
        }
        break;
    }
    case Cut::Continuation: {
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kPaged, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
        for (int i = 1; i <= 20; ++i) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(v, i);
        }
        const long before = logged() ? requests("GET continue ") : 0;
        cutter->armReset();
        // No row is skipped or repeated: the rows go on from 21, or the
        // fetch reports the lost link.
        SQLRETURN rc = SQL_SUCCESS;
        int next = 21;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            ASSERT_EQ(v, next) << records(SQL_HANDLE_STMT, stmt);
            ++next;
        }
        const std::string seen = records(SQL_HANDLE_STMT, stmt);
        if (rc == SQL_NO_DATA) {
            EXPECT_EQ(mode, 2) << "only a silent failover reads on";
            EXPECT_EQ(next, 101);
        } else {
            EXPECT_EQ(next, 21) << seen;
            expectReported(rc, seen);
        }
        // The cut continuation went once; the connection's new link asks
        // the rebuilt result's pages afresh, never the lost one again.
        if (logged()) {
            EXPECT_EQ(requests("GET continue ") - before, mode == 2 ? 1 + (100 - 20) / 20 : 1)
                << server->get("/standin/received");
        }
        break;
    }
    case Cut::Upload: {
        const char* sql = "INSERT INTO once_t (v, b) VALUES (4242, ?)";
        SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 1 << 20, 0,
                                   reinterpret_cast<SQLPOINTER>(1), 0, &atExec),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << records(SQL_HANDLE_STMT, stmt);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << records(SQL_HANDLE_STMT, stmt);
        std::string piece(256 * 1024, 'x');
        const long before = logged() ? requests("POST upload ") : 0;
        cutter->armReset();
        SQLRETURN rc = SQL_SUCCESS;
        for (int i = 0; i < 4 && rc == SQL_SUCCESS; ++i)
            rc = SQLPutData(stmt, &piece[0], static_cast<SQLLEN>(piece.size()));
        if (rc == SQL_SUCCESS)
            rc = SQLParamData(stmt, &token);
        const std::string seen = records(SQL_HANDLE_STMT, stmt);
        expectReported(rc, seen);
        EXPECT_NE(seen.find("08S01"), std::string::npos) << seen;
        // The piece whose answer was cut went once, and the row was not
        // written behind the error.
        if (logged()) {
            EXPECT_EQ(requests("POST upload ") - before, 1) << server->get("/standin/received");
            EXPECT_EQ(runs(sql), 0) << server->get("/standin/received");
        }
        EXPECT_EQ(rows(), "0");
        break;
    }
    }
    EXPECT_EQ(cutter->resets(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RequestOnce,
                         ::testing::Combine(::testing::Values(Cut::InsertAutocommit, Cut::InsertInTransaction,
                                                              Cut::Commit, Cut::Query, Cut::Continuation,
                                                              Cut::Upload),
                                            ::testing::Values(0, 1, 2), ::testing::Bool()),
                         onceName);

// A connection the server closed while it idled is known closed before the
// next request is written: that request goes on a new connection, and runs
// once.  Over TLS the server's close_notify comes before its FIN, which
// libcurl's own check of a kept connection takes for a live one.
class RequestOnceIdle : public RequestOnce {
protected:
    static void SetUpTestSuite() { startStandIns("1"); }
};

TEST_P(RequestOnceIdle, ARequestAfterTheServerClosedTheIdleConnectionRuns)
{
    const char* insert = "INSERT INTO once_t (v) VALUES (4242)";
    for (int round = 1; round <= 2; ++round) {
        // The stand-in closes a connection idle for a second: every one the
        // handle made, before the next request is sent.
        ASSERT_TRUE(kotest::waitUntil([&] { return cutter->serverCloses() == cutter->accepted(); }))
            << "the stand-in kept an idle connection, round " << round;
        EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(rows(), std::to_string(round));
    }
    EXPECT_GE(cutter->accepted(), 2);
    EXPECT_EQ(cutter->resets(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RequestOnceIdle,
                         ::testing::Combine(::testing::Values(Cut::InsertAutocommit), ::testing::Values(0),
                                            ::testing::Bool()),
                         onceName);

// Near the server's idle limit the close races a request sent on the kept
// connection.  The stand-in closes a connection idle for a second and says
// so in its answers (Keep-Alive: timeout=1): requests spaced just below, at
// and just past that second, over TLS, each go on a connection the server
// still keeps or on a new one, and every one runs once.  The spacing is the
// behaviour under test, so it is measured on the clock.
class RequestOnceNearIdleLimit : public RequestOnce {
protected:
    static void SetUpTestSuite() { startStandIns("1"); }
};

TEST_P(RequestOnceNearIdleLimit, EveryRequestAroundTheLimitRuns)
{
    const char* insert = "INSERT INTO once_t (v) VALUES (4242)";
    const int n = 8;
    int failed = 0;
    std::string said;
    auto last = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        // 975 ms to 1024 ms after the last answer.
        std::this_thread::sleep_until(last + std::chrono::milliseconds(975 + 7 * i));
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS);
        last = std::chrono::steady_clock::now();
        if (rc != SQL_SUCCESS) {
            ++failed;
            said += std::to_string(i) + ": " + records(SQL_HANDLE_STMT, stmt) + "\n";
        }
    }
    EXPECT_EQ(failed, 0) << said;
    EXPECT_EQ(rows(), std::to_string(n));
    EXPECT_EQ(cutter->resets(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RequestOnceNearIdleLimit,
                         ::testing::Combine(::testing::Values(Cut::InsertAutocommit), ::testing::Values(0),
                                            ::testing::Values(true)),
                         onceName);

}  // namespace

#endif  // KO_STANDIN_BINARY
