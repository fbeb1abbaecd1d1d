// A server that stops answering costs a call one wait: after a request's
// WSTimeout the driver sends the cancel once and waits for it a short bound
// of its own (about a second), not another WSTimeout with its resends
// (WSRetryCount).  The stand-in holds the call's request (and with it the
// session's later ones) and answers no cancel; each kind of call that waits
// for an answer is timed: a write, a read, a page, a piece of a streamed
// value, a transaction end.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <chrono>
#include <string>
#include <vector>

#include "dm_fixture.h"
#include "standin_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using dmfixture::records;

// The shortest WSTimeout the driver takes, and resends enough that a cancel
// waited out with them shows.
const int kWsTimeoutSeconds = 1;
const int kWsRetryCount = 3;
// The cancel's own bound is about a second.
const Clock::duration kCancelBound = std::chrono::seconds(1);
// What a loaded machine adds to a call's waits, at most.
const Clock::duration kSlack = std::chrono::seconds(1);

// 100 rows, 20 a page: row 21 needs the next page.
const char* const kPaged =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100) SELECT n FROM c";
// Above the stand-in's threshold (64 KB): streamed in pieces of 4,096 bytes.
const int kValueBytes = 300000;

enum class Call { Write, Read, Page, StreamedValue, TransactionEnd };

struct SilentCase {
    const char* name;
    Call call;
    const char* action;  // the request the stand-in holds
    const char* state;   // the call's first record
    int sends;           // times the request may go: a read's are resent
    int cancels;         // a transaction end is no statement's: nothing to cancel
    int queryTimeout;    // SQL_ATTR_QUERY_TIMEOUT in seconds: the request's own wait, not WSTimeout
};

const SilentCase kCases[] = {
    {"Write", Call::Write, "execute", "HYT00", 1, 1, 0},
    {"WriteWithQueryTimeOut", Call::Write, "execute", "HYT00", 1, 1, 1},
    {"Read", Call::Read, "execute", "HYT00", 1 + kWsRetryCount, 1, 0},
    {"Page", Call::Page, "continue", "HYT00", 1, 1, 0},
    {"StreamedValue", Call::StreamedValue, "continue", "HYT00", 1, 1, 0},
    {"TransactionEnd", Call::TransactionEnd, "transaction", "08007", 1, 0, 0},
};

// The cancels the stand-in received since its log was cleared.
int cancels(const StandInProcess& server)
{
    const std::string log = server.get("/standin/received");
    int n = 0;
    for (size_t at = log.find("GET cancel "); at != std::string::npos; at = log.find("GET cancel ", at + 1))
        ++n;
    return n;
}

class SilentServer : public dmfixture::OneStandInSetTest, public ::testing::WithParamInterface<SilentCase> {
protected:
    // Workers enough for the requests each case leaves held or waiting (the
    // held one, a read's resends, the unanswered cancels) beside the ones
    // that serve.
    static void SetUpTestSuite() { startServer(KO_STANDIN_BINARY, {"--stream-piece", "4096", "--threads", "64"}); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openHandles({server}));
        ASSERT_NO_FATAL_FAILURE(prepareSide(
            dmfixture::connectionText(server->port),
            {"CREATE TABLE IF NOT EXISTS silent_t (v INTEGER, b BLOB)", "DELETE FROM silent_t",
             "INSERT INTO silent_t (v, b) VALUES (1, randomblob(" + std::to_string(kValueBytes) + "))"}));
        const std::string keys = ";MaxFetchRows=20;WSTimeout=" + std::to_string(kWsTimeoutSeconds) +
                                 ";WSRetryCount=" + std::to_string(kWsRetryCount);
        ASSERT_EQ(dmfixture::driverConnect(dbc, dmfixture::connectionText(server->port, keys)), SQL_SUCCESS)
            << records(SQL_HANDLE_DBC, dbc);
        stmt = newStatement();
    }
    void TearDown() override
    {
        // The held requests go on; the cancels' waits end with the stand-in.
        server->get("/standin/fault?clear=1");
        server->get("/standin/fault?release=1");
        EXPECT_TRUE(dmfixture::waitUntil([] { return server->get("/standin/fault?held=1") == "0\n"; },
                                         std::chrono::seconds(60)));
        StandInSetTest::TearDown();
    }
    // From now on the stand-in holds the next request of action and answers
    // no cancel within anything the driver would wait for it (a try waited
    // at most WSTimeout, or the query time-out).
    void silence(const char* action)
    {
        server->get("/standin/received?clear=1");
        ASSERT_NE(server->get("/standin/fault?add=delay%3D10000:cancel:*").find("delay"), std::string::npos);
        ASSERT_NE(server->get(std::string("/standin/fault?add=hold:") + action + ":1").find("hold"),
                  std::string::npos);
    }

    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

TEST_P(SilentServer, CallReturnsAfterOneWait)
{
    const SilentCase& c = GetParam();
    // What leads up to the call, answered; then the timed call.
    std::vector<unsigned char> value(kValueBytes);
    SQLLEN length = 0;
    if (c.queryTimeout != 0) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(c.queryTimeout), 0),
                  SQL_SUCCESS);
    }
    switch (c.call) {
    case Call::Write:
    case Call::Read:
        break;
    case Call::Page: {
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kPaged, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        for (int i = 1; i <= 20; ++i)
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        break;
    }
    case Call::StreamedValue:
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT b FROM silent_t", SQL_NTS), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        break;
    case Call::TransactionEnd:
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO silent_t (v) VALUES (2)", SQL_NTS), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
        break;
    }
    ASSERT_NO_FATAL_FAILURE(silence(c.action));
    SQLSMALLINT type = SQL_HANDLE_STMT;
    SQLHANDLE handle = stmt;
    const Clock::time_point start = Clock::now();
    SQLRETURN rc = SQL_SUCCESS;
    switch (c.call) {
    case Call::Write:
        rc = SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO silent_t (v) VALUES (3)", SQL_NTS);
        break;
    case Call::Read:
        rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT COUNT(*) FROM silent_t", SQL_NTS);
        break;
    case Call::Page:
        rc = SQLFetch(stmt);
        break;
    case Call::StreamedValue:
        rc = SQLGetData(stmt, 1, SQL_C_BINARY, value.data(), kValueBytes, &length);
        break;
    case Call::TransactionEnd:
        type = SQL_HANDLE_DBC;
        handle = dbc;
        rc = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        break;
    }
    const Clock::duration took = Clock::now() - start;
    const std::string seen = records(type, handle);
    EXPECT_EQ(SQL_ERROR, rc) << seen;
    EXPECT_EQ(c.state, seen.substr(0, 5)) << seen;
    // The request's own waits (a read's resends among them) and the cancel's
    // bound; the cancel waited out as a request, with its resends, is past it.
    const Clock::duration wait = std::chrono::seconds(c.queryTimeout != 0 ? c.queryTimeout : kWsTimeoutSeconds);
    const Clock::duration allowed = c.sends * wait + kCancelBound + kSlack;
    EXPECT_LT(took, allowed) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                             << " ms; " << seen;
    // Sent once, never again: its bytes left before the call gave up on it.
    dmfixture::waitUntil([&] { return cancels(*server) >= c.cancels; }, std::chrono::seconds(10));
    EXPECT_EQ(c.cancels, cancels(*server)) << server->get("/standin/received");
}

INSTANTIATE_TEST_SUITE_P(Calls, SilentServer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SilentCase>& p) { return std::string(p.param.name); });

} // namespace

#endif
