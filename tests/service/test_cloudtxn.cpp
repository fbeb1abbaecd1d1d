// Transactions and the session's attributes against the stand-in on
// loopback: the request bytes, what SQLite holds for another connection, the
// service's time-out mark, the state a re-login restores and the commit that
// a replaced session must refuse.
#include <gtest/gtest.h>

#ifdef KO_HAVE_STANDIN

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "odbc/diag/odbcstate.h"
#include "service/clouderror.h"
#include "service/cloudmsg.h"
#include "service/cloudreader.h"
#include "service/cloudwire.h"
#include "service_env.h"
#include "test/client.h"
#include "odbc/conn/conn_access.h"

namespace {

using svctest::narrow;
using svctest::w;
using svctest::widen;

// Each byte becomes two lowercase digits with no separator, so a request body can be compared with
// a literal: the bytes 38 14 ff read "3814ff".
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a signed 0xff would be -1, and its shift would index
    // before the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// gtest builds a new fixture for each test, so each test has its own server, session and error
// list. The helpers drive the connection object directly, without an ODBC driver manager, and
// statements go through exec on the same session that the transaction calls use.
class StandInTransactions : public ::testing::Test {
protected:
    void SetUp() override
    {
        svctest::ensureInstall();
        // A fatal failure in SetUp skips the test body, so no test tries to connect to a server
        // that did not start.
        ASSERT_TRUE(server.ok);
    }
    // The extra text goes straight onto the end, so it has to bring its own leading semicolon, as
    // ";TransactionMode=1" does.
    std::string base(const std::string& extra = "") const
    {
        return "DRIVER=Tessa;Service=127.0.0.1;PortNumber=" + std::to_string(server.port()) +
               ";EncryptionMethod=0;Database=main;UID=test;PWD=secret-pw" + extra;
    }
    // The whole connect: options, service keys, login, and what the
    // framework asks after it; the connection ends up connected.
    void connect(const std::string& extra = "")
    {
        // A failed ASSERT returns from this helper only; the calling test goes on with whatever
        // state was reached. The steps depend on each other: the parser filled here feeds
        // connectInitW, and finishConnect completes what that began.
        ASSERT_EQ(0, c.read(base(extra))) << svctest::describe(c.list);
        ASSERT_EQ(0, c.conn->connectInitW(c.parser)) << svctest::describe(c.list);
        ASSERT_EQ(0, c.conn->finishConnect()) << svctest::describe(c.list);
        ASSERT_TRUE(c.conn->isConnected());
        // The tests count and search the error records, so none from connecting may remain to be
        // taken for their own.
        c.clear();
    }
    // One direct execute on the connection's session; the decoded answer.
    standin::Answer exec(const std::string& sql, int* failed = nullptr)
    {
        CloudTransport& t = c.conn->session.transport;
        standin::Answer a;
        HttpData* b = t.getHttpBuffer();
        if (b == nullptr) {
            // This exit leaves *failed unwritten. Callers therefore start their variable at the
            // opposite of the result they expect, so that it cannot pass by accident.
            a.ok = false;
            return a;
        }
        const std::string body = standin::directExecute(sql);
        char action[64];
        // The counter rises once per call, outside the loop, so a repeated post keeps its stmt_id.
        // The longest text is 16 characters, 20 digits and the terminator, 37 of the 64 bytes.
        std::snprintf(action, sizeof action, "execute?stmt_id=%" PRIu64, ++c.conn->session.statementCounter);
        CloudRetry retry(t.settings.wsRetryCount);
        // Failure is the starting value, and only an answer that does not begin with an error
        // token sets 0; the other ways out of the loop report 1.
        int rc = 1;
        for (;;) {
            // Body and action are set again on each pass, since a retry posts through the same
            // buffer.
            b->request.reset();
            if (b->request.writeBytes(body.data(), body.size()) != 0 || t.setAction(b, action) != 0)
                break;
            // When the post itself fails there is no answer to decode, and control goes straight
            // to the retry rule.
            if (t.sendPost(b) == 0) {
                // The answer is stored before it is judged, so after a failure the caller can
                // still read the native codes of the last answer received.
                a = standin::decode(std::string(reinterpret_cast<const char*>(b->answer.data()), b->answer.length()));
                if (a.tokens.empty() || a.tokens.front() != CLOUD_TOK_ERROR) {
                    rc = 0;
                    break;
                }
                // An error answer is read by the driver's own block reader, as
                // every request does: it posts the blocks and keeps the
                // time-out mark; the retry rule then decides.
                CloudWireReader r(b->answer.data(), b->answer.length());
                unsigned char token = 0;
                // Consecutive error blocks are taken one by one; the loop ends at another token,
                // at the end of the data or when a block cannot be processed. Reading the token
                // consumes it, so processError starts just behind it.
                while (r.readU8(&token) == 0 && token == CLOUD_TOK_ERROR &&
                       processError(r, 1, &c.conn->session.errors) == 0) {
                }
            }
            // Zero means post again. When the service asked for a new login, the login and the
            // restored session state go out inside this call, before the statement is repeated.
            // Anything else ends the loop with rc still 1.
            if (t.reconnect(&retry, 0) != 0)
                break;
        }
        // Each break in the loop leads here, so the buffer is given back after success and failure
        // alike.
        t.releaseHttpBuffer(b);
        if (failed != nullptr)
            *failed = rc;
        return a;
    }
    // Rows of table t as another SQLite connection sees them.
    int visibleRows()
    {
        // A separate connection sees committed rows only, which is what tells an open transaction
        // from a finished one. The result stays -1 if opening, preparing or stepping fails, so a
        // missing table is not mistaken for an empty one.
        sqlite3* db = nullptr;
        int n = -1;
        if (sqlite3_open_v2(server.database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int(st, 0);
            // SQLite accepts a null statement here, so this also covers a prepare that failed.
            sqlite3_finalize(st);
        }
        // The close stands outside the check because sqlite3_open_v2 normally hands out a handle
        // even when it fails, and closing null does nothing.
        sqlite3_close_v2(db);
        return n;
    }
    // Bodies of the requests to action, in hex, in arrival order.
    std::vector<std::string> bodies(const std::string& action)
    {
        // The list covers everything received since the server started or since the record was
        // last cleared. Expectations therefore repeat earlier bodies: after a commit they hold
        // "3814ff" and "39ff", not "39ff" alone.
        std::vector<std::string> out;
        for (const auto& r : server.service->received().list())
            if (r.action == action)
                out.push_back(hex(r.body));
        return out;
    }
    // Tests take this before and after a call to show that the driver answered without sending
    // anything.
    std::size_t requestCount() { return server.service->received().list().size(); }
    void openTransaction()
    {
        // Turning autocommit off sends the mode request. The call after it only marks the
        // transaction open in the driver, so the two steps together leave one request in the
        // record.
        ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0))
            << svctest::describe(c.list);
        ASSERT_EQ(0, c.conn->startTransactionIfNecessary()) << svctest::describe(c.list);
        ASSERT_TRUE(c.conn->transactionOpen());
    }
    std::string catalog()
    {
        // The zeroed buffer keeps the text terminated even if the call fails and writes nothing.
        KoWChar text[64] = {};
        std::int32_t length = 0;
        EXPECT_EQ(0, c.conn->getConnectOption(SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length));
        // The length is reported in bytes of UTF-16, without the terminator: "main" gives 8.
        EXPECT_EQ(static_cast<std::int32_t>(narrow(text).size() * 2), length);
        return narrow(text);
    }
    int setCatalog(const std::string& name)
    {
        // The option takes the address as an integer, so the string must live in a local until the
        // call returns. Its length is passed in bytes, 8 for "main".
        const std::u16string value = widen(name);
        return c.conn->reallySetConnectOption(SQL_ATTR_CURRENT_CATALOG,
                                              reinterpret_cast<std::uintptr_t>(value.c_str()),
                                              static_cast<std::int32_t>(value.size() * 2));
    }

    // Members are destroyed in reverse order, so the connection goes away while its server still
    // exists. Swapping the two would leave the connection to close against a server already gone.
    svctest::StandIn server;
    svctest::Connection c;
};

TEST_F(StandInTransactions, ManualCommitKeepsRowsFromOthersUntilTheCommit)
{
    connect();
    // The table is created while autocommit is on, so it is already committed. Other connections
    // can then count its rows during the transaction, and a rollback removes the rows but not the
    // table.
    ASSERT_EQ(0, exec("CREATE TABLE t(v INTEGER)").updateCount);
    openTransaction();
    // 38 sets autocommit and ff ends the request. A small number n is sent as 0x13 + n, so 14 is
    // 1, manual commit, and 13 is 0, autocommit.
    EXPECT_EQ(std::vector<std::string>{"3814ff"}, bodies("transaction"));
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (1)").updateCount);
    EXPECT_EQ(0, visibleRows());
    ASSERT_EQ(0, c.conn->endTran(SQL_COMMIT)) << svctest::describe(c.list);
    EXPECT_FALSE(c.conn->transactionOpen());
    // 39 is the commit; it takes no argument, so the end byte follows at once.
    EXPECT_EQ((std::vector<std::string>{"3814ff", "39ff"}), bodies("transaction"));
    EXPECT_EQ(1, visibleRows());
    EXPECT_EQ(0u, c.list.getCount()) << svctest::describe(c.list);
}

TEST_F(StandInTransactions, RollbackDropsTheRows)
{
    connect();
    ASSERT_EQ(0, exec("CREATE TABLE t(v INTEGER)").updateCount);
    openTransaction();
    EXPECT_EQ(2, exec("INSERT INTO t VALUES (1), (2)").updateCount);
    ASSERT_EQ(0, c.conn->endTran(SQL_ROLLBACK)) << svctest::describe(c.list);
    // 3a is the rollback, again without an argument.
    EXPECT_EQ((std::vector<std::string>{"3814ff", "3aff"}), bodies("transaction"));
    EXPECT_EQ(0, visibleRows());
    // The next statement opens the next transaction in the same mode.
    ASSERT_EQ(0, c.conn->startTransactionIfNecessary());
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (3)").updateCount);
    ASSERT_EQ(0, c.conn->endTran(SQL_COMMIT)) << svctest::describe(c.list);
    // Exactly one row shows that the later commit did not bring back the two rolled back before
    // it.
    EXPECT_EQ(1, visibleRows());
}

TEST_F(StandInTransactions, AutocommitRequestsOnlyForAChange)
{
    connect();
    // Already on: nothing is sent.
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 0));
    EXPECT_TRUE(bodies("transaction").empty());
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 0));
    // Three calls after the first check give two requests: the second OFF finds the mode already
    // set and sends nothing.
    EXPECT_EQ((std::vector<std::string>{"3814ff", "3813ff"}), bodies("transaction"));
    EXPECT_EQ(1u, c.conn->sessionState().autocommit);
}

TEST_F(StandInTransactions, AutocommitOnCommitsTheOpenTransactionFirst)
{
    connect();
    ASSERT_EQ(0, exec("CREATE TABLE t(v INTEGER)").updateCount);
    openTransaction();
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (1)").updateCount);
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 0));
    // The order matters: the commit 39ff has to go out before the mode change 3813ff, so that the
    // pending row is settled while the session is still in manual mode.
    EXPECT_EQ((std::vector<std::string>{"3814ff", "39ff", "3813ff"}), bodies("transaction"));
    EXPECT_EQ(1, visibleRows());
    EXPECT_FALSE(c.conn->transactionOpen());
}

TEST_F(StandInTransactions, AFailedAutocommitRequestKeepsTheMode)
{
    connect();
    server.fault("http500:transaction:1");
    EXPECT_EQ(1, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    // The driver records a new mode only once the service has accepted it. Otherwise the two would
    // disagree on whether statements commit by themselves.
    EXPECT_EQ(1u, c.conn->sessionState().autocommit);
    EXPECT_NE(nullptr, c.find(kMsgCloudServerError)) << svctest::describe(c.list);
}

TEST_F(StandInTransactions, EndingWithoutAnOpenTransactionSendsNothing)
{
    connect();
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    // Counted after the mode change, whose own request would otherwise upset the comparison.
    const std::size_t before = requestCount();
    EXPECT_EQ(0, c.conn->endTran(SQL_COMMIT));
    EXPECT_EQ(0, c.conn->endTran(SQL_ROLLBACK));
    EXPECT_EQ(before, requestCount());
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores and must
// be unique in its table.
struct IsolationCase {
    const char* name;
    std::uint64_t level;
    const char* body;  // null: refused by the framework before anything is sent
};

// Deriving from the fixture shares its helpers but does not run its TEST_F tests again.
class StandInIsolation : public StandInTransactions, public ::testing::WithParamInterface<IsolationCase> {};

TEST_P(StandInIsolation, GoesToTheServiceBeforeTheFrameworkKeepsIt)
{
    connect();
    const IsolationCase& k = GetParam();
    const int rc = c.conn->reallySetConnectOption(SQL_ATTR_TXN_ISOLATION, k.level, 0);
    if (k.body == nullptr) {
        EXPECT_EQ(1, rc);
        // The refusal comes before any request, so the service's level cannot change behind a
        // driver that kept the old one.
        EXPECT_TRUE(bodies("transaction").empty());
        EXPECT_TRUE(c.hasState("HYC00")) << svctest::describe(c.list);
        return;
    }
    ASSERT_EQ(0, rc) << svctest::describe(c.list);
    EXPECT_EQ(std::vector<std::string>{k.body}, bodies("transaction"));
    EXPECT_EQ(k.level, c.conn->sessionState().attrTxnIsolation);
}

// The ODBC levels are single bits, 1, 2, 4 and 8, and travel as 0x13 + level: serializable is 0x13
// + 8 = 0x1b. The value 3 joins two levels and 16 is none of the four, so both are refused.
INSTANTIATE_TEST_SUITE_P(Levels, StandInIsolation,
                         ::testing::Values(IsolationCase{"read_uncommitted", SQL_TXN_READ_UNCOMMITTED, "3b14ff"},
                                           IsolationCase{"read_committed", SQL_TXN_READ_COMMITTED, "3b15ff"},
                                           IsolationCase{"repeatable_read", SQL_TXN_REPEATABLE_READ, "3b17ff"},
                                           IsolationCase{"serializable", SQL_TXN_SERIALIZABLE, "3b1bff"},
                                           IsolationCase{"two_levels", 3, nullptr},
                                           IsolationCase{"unknown_level", 16, nullptr}),
                         [](const ::testing::TestParamInfo<IsolationCase>& i) { return std::string(i.param.name); });

TEST_F(StandInTransactions, CurrentCatalogIsTheLoginsUntilTheServiceAcceptsAnother)
{
    connect();
    EXPECT_EQ("main", catalog());
    ASSERT_EQ(0, setCatalog("main")) << svctest::describe(c.list);
    // 3d, attribute 1, type 1, the string "main" (length 4 as 0x17), end.
    EXPECT_EQ(std::vector<std::string>{"3d1414176d61696eff"}, bodies("attribute"));
    EXPECT_EQ("main", catalog());
    // The service refuses a catalog it does not know: the old one stays.
    EXPECT_EQ(1, setCatalog("nosuch"));
    EXPECT_TRUE(c.hasState("HY024")) << svctest::describe(c.list);
    EXPECT_EQ("main", catalog());
    // The refused name was sent too, as the service decides which catalogs exist. Unlike
    // autocommit, setting the current catalog again is also sent.
    EXPECT_EQ(2u, bodies("attribute").size());
}

TEST_F(StandInTransactions, CurrentCatalogNeedsProtocolTwelve)
{
    connect();
    // The version is lowered after the login, so only the check made when the catalog is set sees
    // 11.
    c.conn->session.keys.protocolVersion = 11;
    EXPECT_EQ(1, setCatalog("main"));
    KoError* e = c.find(kMsgCloudData);
    ASSERT_NE(nullptr, e) << svctest::describe(c.list);
    EXPECT_NE(std::string::npos, svctest::errorText(e).find("Contact the service's administrator")) << svctest::errorText(e);
    EXPECT_TRUE(bodies("attribute").empty());
}

TEST_F(StandInTransactions, AccessModeStaysWithTheDriver)
{
    connect();
    const std::size_t before = requestCount();
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, 0));
    // This attribute is a 32-bit integer in ODBC, hence the type and the size passed with it.
    std::uint32_t mode = 0;
    ASSERT_EQ(0, c.conn->getConnectOption(SQL_ATTR_ACCESS_MODE, &mode, sizeof mode, nullptr));
    EXPECT_EQ(static_cast<std::uint32_t>(SQL_MODE_READ_ONLY), mode);
    EXPECT_EQ(before, requestCount());
}

// ---- transaction modes ----

TEST_F(StandInTransactions, ModeOneOpensWithoutARequestAndRefusesTheEnd)
{
    connect(";TransactionMode=1");
    openTransaction();
    // Taken after the transaction opened, so the comparison covers the refused commit alone.
    const std::size_t before = requestCount();
    EXPECT_EQ(1, c.conn->endTran(SQL_COMMIT));
    EXPECT_EQ(before, requestCount());
    ASSERT_NE(nullptr, c.list.getLastError());
    EXPECT_NE(std::string::npos, svctest::errorText(c.list.getLastError()).find(" endTransaction"))
        << svctest::describe(c.list);
    // The refusal changes nothing: the transaction stays open in the driver.
    EXPECT_TRUE(c.conn->transactionOpen());
}

TEST_F(StandInTransactions, ModeZeroOffersNoTransactions)
{
    connect(";TransactionMode=0");
    EXPECT_EQ(1, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    EXPECT_TRUE(c.hasState("HYC00")) << svctest::describe(c.list);
    c.clear();
    // Even when asked directly, nothing opens.
    ConnAccess::session(c.conn).autocommit = 0;
    // The mode was forced to manual by hand because the option call refuses it. This shows that
    // opening a transaction checks the transaction mode for itself.
    EXPECT_EQ(1, c.conn->startTransactionIfNecessary());
    EXPECT_TRUE(c.hasState("HYC00")) << svctest::describe(c.list);
    EXPECT_FALSE(c.conn->transactionOpen());
    EXPECT_TRUE(bodies("transaction").empty());
}

TEST_F(StandInTransactions, AServiceWithoutTransactionsTurnsModeTwoOff)
{
    std::string error;
    // The service's abilities are learned at login, so the bit has to be cleared before
    // connecting.
    ASSERT_TRUE(server.service->setInfo("bit:79=0", &error)) << error;
    connect();
    // The key itself is set to 0, so later calls are refused just as with TransactionMode=0 in the
    // connection string.
    EXPECT_EQ(0u, c.conn->session.keys.transactionMode);
    EXPECT_EQ(1, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    EXPECT_TRUE(c.hasState("HYC00")) << svctest::describe(c.list);
}

// ---- cursor behaviours ----

struct BehaviourCase {
    const char* name;
    const char* bits;  // info changes, ";"-free single item or empty
    unsigned short commit;
    unsigned short rollback;
};

class StandInCursorBehaviour : public StandInTransactions, public ::testing::WithParamInterface<BehaviourCase> {};

TEST_P(StandInCursorBehaviour, FollowsTheLoginsBits)
{
    const BehaviourCase& k = GetParam();
    std::string rest = k.bits;
    // Items are separated by commas and applied one at a time. "bit:57=0,bit:58=0" gives
    // "bit:57=0" and leaves "bit:58=0"; the second pass finds no comma, takes the whole rest and
    // ends the loop.
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string error;
        ASSERT_TRUE(server.service->setInfo(rest.substr(0, comma), &error)) << error;
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    connect();
    // 9 is none of the SQL_CB values, so a call that succeeds without writing its result is
    // noticed.
    unsigned short behaviour = 9;
    ASSERT_EQ(0, c.conn->transactionCursorBehaviour(SQL_COMMIT, &behaviour));
    EXPECT_EQ(k.commit, behaviour);
    ASSERT_EQ(0, c.conn->transactionCursorBehaviour(SQL_ROLLBACK, &behaviour));
    EXPECT_EQ(k.rollback, behaviour);
}

// Bits 56 and 58 speak for commit, 57 and 59 for rollback. In the mixed row 58 is clear, so a
// commit deletes, while 57 is clear with 59 still set, so a rollback only closes.
INSTANTIATE_TEST_SUITE_P(
    Bits, StandInCursorBehaviour,
    ::testing::Values(BehaviourCase{"preserve_by_default", "", SQL_CB_PRESERVE, SQL_CB_PRESERVE},
                      BehaviourCase{"no_bits_delete", "bit:58=0,bit:59=0", SQL_CB_DELETE, SQL_CB_DELETE},
                      BehaviourCase{"close", "bit:56=0,bit:57=0", SQL_CB_CLOSE, SQL_CB_CLOSE},
                      BehaviourCase{"mixed", "bit:57=0,bit:58=0", SQL_CB_DELETE, SQL_CB_CLOSE}),
    [](const ::testing::TestParamInfo<BehaviourCase>& i) { return std::string(i.param.name); });

// ---- the service's transaction time-out ----

TEST_F(StandInTransactions, ATimedOutTransactionBlocksEveryRequestUntilARollback)
{
    connect();
    ASSERT_EQ(0, exec("CREATE TABLE t(v INTEGER)").updateCount);
    openTransaction();
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (1)").updateCount);
    server.fault("txn-timeout:execute:1");
    standin::Answer a = exec("INSERT INTO t VALUES (2)");
    ASSERT_EQ(1u, a.natives.size());
    EXPECT_EQ(standin::NATIVE_TXN_TIMEOUT, a.natives[0]);
    // The answer's block as the driver reads it sets the mark.
    EXPECT_TRUE(c.conn->session.errors.transactionTimedOut);
    c.clear();
    // Counted after the time-out, so the check below shows that neither the statement nor the
    // commit left the driver.
    const std::size_t before = requestCount();
    int failed = 0;
    exec("SELECT 1", &failed);
    EXPECT_EQ(1, failed);
    EXPECT_TRUE(c.hasState("HYT00")) << svctest::describe(c.list);
    c.clear();
    EXPECT_EQ(1, c.conn->endTran(SQL_COMMIT));
    ASSERT_NE(nullptr, c.list.getLastError());
    EXPECT_EQ(kCloudTransactionTimeout, c.list.getLastError()->getNativeError());
    EXPECT_TRUE(c.hasState("HYT00")) << svctest::describe(c.list);
    // The refused commit must not close the transaction, since the rollback that clears the mark
    // is still to come.
    EXPECT_TRUE(c.conn->transactionOpen());
    EXPECT_EQ(before, requestCount());
    c.clear();
    // The rollback goes out; its answer's time-out warning leaves nothing.
    ASSERT_EQ(0, c.conn->endTran(SQL_ROLLBACK)) << svctest::describe(c.list);
    EXPECT_EQ(0u, c.list.getCount()) << svctest::describe(c.list);
    EXPECT_EQ("3aff", bodies("transaction").back());
    EXPECT_FALSE(c.conn->session.errors.transactionTimedOut);
    EXPECT_EQ(1, exec("SELECT 1").rows);
    // The row inserted before the time-out is gone as well, not only the one that met it.
    EXPECT_EQ(0, visibleRows());
}

TEST_F(StandInTransactions, TheServicesTimeOutErrorSetsTheMarkWithItsText)
{
    connect();
    // A transaction request the service answers with the time-out error.
    server.fault("txn-timeout:transaction:1");
    EXPECT_EQ(1, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    // The mark follows from the service's error alone: autocommit was still on and no transaction
    // was open.
    EXPECT_TRUE(c.conn->session.errors.transactionTimedOut);
    c.clear();
    const std::size_t before = requestCount();
    EXPECT_EQ(1, c.conn->reallySetConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, 0));
    EXPECT_EQ(before, requestCount());
    KoError* e = c.list.getLastError();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(kCloudTransactionTimeout, e->getNativeError());
    EXPECT_NE(std::string::npos, svctest::errorText(e).find("Transaction timed out")) << svctest::errorText(e);
    c.clear();
    // In autocommit mode the rollback still reaches the service and clears it.
    ASSERT_EQ(0, c.conn->endTran(SQL_ROLLBACK)) << svctest::describe(c.list);
    // With no transaction open a rollback normally sends nothing; the mark is what makes it go out
    // here.
    EXPECT_EQ("3aff", bodies("transaction").back());
    // The same call was refused while the mark stood, so its success shows that the mark is gone.
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, 0))
        << svctest::describe(c.list);
}

TEST_F(StandInTransactions, WithoutTheServicesTextTheMarkPostsTheDriversOwn)
{
    connect();
    // Setting the mark by hand leaves no service text to repeat, so the driver has to supply its
    // own message.
    c.conn->session.errors.transactionTimedOut = true;
    EXPECT_EQ(1, c.conn->transactionTimedOut());
    KoError* e = c.list.getLastError();
    ASSERT_NE(nullptr, e);
    // Five characters of SQLSTATE and the terminator.
    char state[6];
    e->getSqlState(state);
    EXPECT_STREQ("HYT00", state);
    const std::string text = svctest::errorText(e);
    EXPECT_EQ(0u, text.find("[Orvane][ODBC")) << text;
    EXPECT_NE(std::string::npos, text.find("Service]The transaction timed out")) << text;
}

TEST_F(StandInTransactions, ANewConnectStartsWithoutTheMark)
{
    connect();
    c.conn->session.errors.transactionTimedOut = true;
    c.conn->setToAllocatedState();
    ASSERT_EQ(0, c.conn->connectInitW(c.parser));
    // Checked between the two steps, so it is connectInitW that clears the mark. If it survived
    // until the login, the new session would refuse requests for a transaction it never had.
    EXPECT_FALSE(c.conn->session.errors.transactionTimedOut);
    EXPECT_EQ(0, c.conn->connectLogon()) << svctest::describe(c.list);
}

// ---- re-login ----

struct ReloginCase {
    const char* name;
    const char* fault;
};

class StandInRelogin : public StandInTransactions, public ::testing::WithParamInterface<ReloginCase> {};

TEST_P(StandInRelogin, RestoresIsolationManualCommitAndCatalog)
{
    connect();
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED, 0));
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    ASSERT_EQ(0, setCatalog("main"));
    // Cleared so that the recorded actions begin with the statement that meets the re-login.
    server.service->received().clear();
    server.fault(GetParam().fault);
    int failed = 1;
    EXPECT_EQ(1, exec("SELECT 1", &failed).rows);
    EXPECT_EQ(0, failed) << svctest::describe(c.list);
    // The first execute is answered with the demand to log in; login, isolation, manual commit and
    // catalog follow, and only then is the statement repeated. Repeated any earlier, it would run
    // with the new session's defaults. Both kinds of re-login restore the same way.
    EXPECT_EQ("execute login transaction transaction attribute execute", server.actions());
    EXPECT_EQ((std::vector<std::string>{"3b14ff", "3814ff"}), bodies("transaction"));
    EXPECT_EQ(1u, bodies("attribute").size());
    EXPECT_EQ(0u, c.list.getCount()) << svctest::describe(c.list);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StandInRelogin,
                         ::testing::Values(ReloginCase{"same_session", "relogin-same:execute:1"},
                                           ReloginCase{"new_session", "relogin-new:execute:1"}),
                         [](const ::testing::TestParamInfo<ReloginCase>& i) { return std::string(i.param.name); });

TEST_F(StandInTransactions, ARestoreThatFailsLogsOut)
{
    connect();
    ASSERT_EQ(0, c.conn->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0));
    server.service->received().clear();
    server.fault("relogin-new:execute:1");
    // Set only now, because the mode change above is itself a transaction request and would have
    // met this fault.
    server.fault("http500:transaction:*");
    int failed = 0;
    exec("SELECT 1", &failed);
    EXPECT_EQ(1, failed);
    EXPECT_NE(nullptr, c.find(kMsgCloudServerError)) << svctest::describe(c.list);
    // A session that could not be restored is given up: left in autocommit, it would commit each
    // statement the application believes is pending. The statement is therefore not sent a second
    // time.
    EXPECT_FALSE(c.conn->session.transport.hasSession());
    EXPECT_EQ("execute login transaction logout", server.actions());
}

TEST_F(StandInTransactions, ACommitAfterTheSessionWasReplacedFailsAndRollsBack)
{
    connect();
    ASSERT_EQ(0, exec("CREATE TABLE t(v INTEGER)").updateCount);
    openTransaction();
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (1)").updateCount);
    // The service drops the session: the first row goes with it; the second
    // statement runs again in the new session.
    server.fault("relogin-new:execute:1");
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (2)").updateCount);
    // The statement succeeded, so this flag is the only trace that the first row was lost with the
    // old session.
    EXPECT_TRUE(c.conn->transactionLost);
    server.service->received().clear();
    // The result 3 sets a lost transaction apart from the ordinary failure 1, after which the
    // transaction would still be open.
    EXPECT_EQ(3, c.conn->endTran(SQL_COMMIT));
    ASSERT_GE(c.list.getCount(), 1u);
    char state[6];
    c.list.getErrorAt(0)->getSqlState(state);
    EXPECT_STREQ("08S01", state);
    EXPECT_EQ(kMsgCloudTransactionLost, c.list.getErrorAt(0)->getMessageNumber());
    // No commit went out; the new session's part was rolled back.
    EXPECT_EQ(std::vector<std::string>{"3aff"}, bodies("transaction"));
    EXPECT_FALSE(c.conn->transactionOpen());
    EXPECT_FALSE(c.conn->transactionLost);
    EXPECT_EQ(0, visibleRows());
    // The connection works on.
    c.clear();
    ASSERT_EQ(0, c.conn->startTransactionIfNecessary());
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (3)").updateCount);
    ASSERT_EQ(0, c.conn->endTran(SQL_COMMIT)) << svctest::describe(c.list);
    EXPECT_EQ(1, visibleRows());
}

TEST_F(StandInTransactions, ACommitWhoseOwnRequestMeetsANewSessionFails)
{
    connect();
    ASSERT_EQ(0, exec("CREATE TABLE t(v INTEGER)").updateCount);
    openTransaction();
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (1)").updateCount);
    // Here the session is lost during the commit itself, so no flag could warn beforehand.
    // Repeated in the new session, the commit would have nothing of the old transaction to keep,
    // and reporting success would hide the lost row.
    server.fault("relogin-new:transaction:1");
    EXPECT_EQ(3, c.conn->endTran(SQL_COMMIT));
    EXPECT_NE(nullptr, c.find(kMsgCloudTransactionLost)) << svctest::describe(c.list);
    EXPECT_FALSE(c.conn->transactionOpen());
    EXPECT_EQ(0, visibleRows());
}

TEST_F(StandInTransactions, ARollbackAfterTheSessionWasReplacedSucceeds)
{
    connect();
    ASSERT_EQ(0, exec("CREATE TABLE t(v INTEGER)").updateCount);
    openTransaction();
    server.fault("relogin-new:execute:1");
    EXPECT_EQ(1, exec("INSERT INTO t VALUES (1)").updateCount);
    // A rollback wants the work gone, so losing the old session is no error. It also clears the
    // flag, which would otherwise make the next commit fail.
    ASSERT_EQ(0, c.conn->endTran(SQL_ROLLBACK)) << svctest::describe(c.list);
    EXPECT_FALSE(c.conn->transactionLost);
    EXPECT_EQ(0, visibleRows());
}

} // namespace

#endif
