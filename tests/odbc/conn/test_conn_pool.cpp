// The driver's connection pool on connections that log on from memory: the
// pooling switch of a connection string, reuse only for the same request,
// a failed pre-open, shutdown of the maintenance thread, and handles of
// several threads sharing one pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/koerror.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connpool.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "tests/odbc/conn/double_connection.h"
#include "odbc/conn/conn_access.h"

namespace {

std::atomic<int> logons{0};
std::atomic<int> logouts{0};
// Logons from this count on are refused (08001); -1: none.
std::atomic<int> refuseFrom{-1};
// Logons from this count on succeed with warning 01000 (native 77); -1: none.
std::atomic<int> warnFrom{-1};
// How many warnings such a logon posts (natives 77, 78, ...).
std::atomic<int> warningsPerLogon{1};

class PoolConnection : public ConnectingDouble {
public:
    explicit PoolConnection(BaseEnv* environment) : ConnectingDouble(environment)
    {
        declare().loginTimeoutSupport = true;
    }
    int connectInitW(void*) override { return 0; }
    int connectLogon() override
    {
        const int n = logons++;
        if (refuseFrom >= 0 && n >= refuseFrom) {
            addOdbcError(ODBC_08001);
            return 1;
        }
        if (warnFrom >= 0 && n >= warnFrom)
            for (int i = 0; i < warningsPerLogon; ++i)
                if (KoError* w = addOdbcWarning(ODBC_01000))
                    w->setNativeError(77 + i);
        loggedOn = true;
        return 0;
    }
    // Only the plain hook: the framework's reason variant calls it.
    int setToAllocatedState() override
    {
        if (loggedOn)
            ++logouts;
        loggedOn = false;
        return 0;
    }
    int endTransaction(short) override { return 0; }

    bool loggedOn = false;
};

class PoolEnv : public BaseEnv {
public:
    PoolEnv() : BaseEnv(23) {}
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = new (std::nothrow) PoolConnection(this);
        return *out != nullptr ? 0 : -1;
    }
};

// A handle outside the environment's list, as the threads make them.
BaseStubConnection* newHandle(PoolEnv& env)
{
    auto* stub = new BaseStubConnection(nullptr);
    stub->env = &env;
    BaseConnection* c = nullptr;
    env.allocNewComnConnection(&c, 0);
    stub->initConn(c);
    return stub;
}

void freeHandle(BaseStubConnection* stub)
{
    stub->env = nullptr;
    delete stub;
}

SQLRETURN connect(BaseStubConnection* stub, const std::string& text)
{
    std::u16string in(text.begin(), text.end());
    return koPooledDriverConnect(stub, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
}

SQLRETURN disconnect(BaseStubConnection* stub)
{
    SQLRETURN rc = SQL_ERROR;
    if (!koPoolGiveBack(stub, &rc) && stub->getCurrentConnection() != nullptr)
        rc = stub->getCurrentConnection()->SQLDisconnect();
    return rc;
}

class PoolFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        logons = 0;
        logouts = 0;
        refuseFrom = -1;
        warnFrom = -1;
        warningsPerLogon = 1;
    }
    void TearDown() override { koPoolControl(-1, 7600); }
    PoolEnv env;
};

struct SwitchCase {
    const char* name;
    const char16_t* text;
    int on;
};

class PoolingSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(PoolingSwitch, DecidedByTheStringThenTheDataSource)
{
    const std::u16string text = GetParam().text;
    int on = -1;
    koPoolingInConnStr(reinterpret_cast<const KoWChar*>(text.data()), text.size(), &on);
    EXPECT_EQ(on, GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolingSwitch,
    ::testing::Values(SwitchCase{"On", u"DRIVER={x};Pooling=1", 1}, SwitchCase{"Yes", u"Pooling=yes;UID=u", 1},
                      SwitchCase{"Alias", u"pool = 1 ;UID=u", 1}, SwitchCase{"Off", u"POOLING=0;DSN=x", 0},
                      SwitchCase{"OffWithSpaces", u" POOL =  0 ;UID=u", 0},
                      SwitchCase{"NotNamed", u"DRIVER={x};UID=u", 0},
                      // A data source without a Pooling entry leaves it off.
                      SwitchCase{"UnknownDataSource", u"DSN=NoSuchSource;UID=u", 0},
                      SwitchCase{"KeyInsideAValue", u"PWD={a;Pooling=1};UID=u", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PoolFixture, SameRequestReusesOtherRequestsDoNot)
{
    const std::string text = "DRIVER={TessaTest};UID=u;PWD=p1;Pooling=1";
    BaseStubConnection* stub = newHandle(env);
    ASSERT_EQ(connect(stub, text), SQL_SUCCESS);
    BaseConnection* first = stub->getCurrentConnection();
    ASSERT_EQ(disconnect(stub), SQL_SUCCESS);
    EXPECT_EQ(stub->getCurrentConnection(), nullptr);
    EXPECT_EQ(logouts.load(), 0);
    // The handle gets a new object, and the pool hands it the idle one.
    BaseConnection* fresh = nullptr;
    env.allocNewComnConnection(&fresh, 0);
    stub->initConn(fresh);
    ASSERT_EQ(connect(stub, text), SQL_SUCCESS);
    EXPECT_EQ(stub->getCurrentConnection(), first);
    EXPECT_EQ(logons.load(), 1);
    // Held by this handle: another handle with the same text logs on itself,
    // as does one whose password differs in its last character.
    BaseStubConnection* other = newHandle(env);
    ASSERT_EQ(connect(other, text), SQL_SUCCESS);
    EXPECT_EQ(logons.load(), 2);
    ASSERT_EQ(disconnect(other), SQL_SUCCESS);
    BaseConnection* again = nullptr;
    env.allocNewComnConnection(&again, 0);
    other->initConn(again);
    ASSERT_EQ(connect(other, "DRIVER={TessaTest};UID=u;PWD=p2;Pooling=1"), SQL_SUCCESS);
    EXPECT_EQ(logons.load(), 3);
    EXPECT_NE(other->getCurrentConnection(), first);
    disconnect(other);
    disconnect(stub);
    freeHandle(other);
    freeHandle(stub);
}

// The warnings of every connect that adds a connection reach the pool's
// list, each once; a take hands them to its handle.
TEST_F(PoolFixture, LaterAddsBringTheirWarningsOnce)
{
    const std::string text = "DRIVER={TessaTest};UID=u;Pooling=1;MaxPoolSize=4";
    BaseStubConnection* first = newHandle(env);
    ASSERT_EQ(connect(first, text), SQL_SUCCESS);
    // Two more connects while the first is held: both warn the same way.
    warnFrom = 1;
    BaseStubConnection* second = newHandle(env);
    BaseStubConnection* third = newHandle(env);
    ASSERT_EQ(connect(second, text), SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(connect(third, text), SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(logons.load(), 3);
    ASSERT_EQ(disconnect(second), SQL_SUCCESS);
    // A take of the idle connection reports the pool's warning, once.
    BaseStubConnection* taker = newHandle(env);
    ASSERT_EQ(connect(taker, text), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(logons.load(), 3);
    KoErrorList* list = taker->getDiagnostics();
    ASSERT_EQ(list->getCount(), 1u);
    EXPECT_TRUE(list->getErrorAt(0)->isWarning());
    EXPECT_EQ(list->getErrorAt(0)->getNativeError(), 77);
    for (BaseStubConnection* h : {taker, third, first}) {
        disconnect(h);
        freeHandle(h);
    }
    freeHandle(second);
}

// The natives of a list's records, in status-record order.
std::vector<long> natives(KoErrorList* list)
{
    std::vector<long> out;
    for (KoSize i = 0; i < list->getCount(); ++i)
        out.push_back(list->getErrorAt(i)->getNativeError());
    return out;
}

// Every warning of the connect is kept, however many, and each take hands
// all of them out, with their texts, once each.
TEST_F(PoolFixture, EveryWarningOfTheConnectReachesEachTake)
{
    const std::string text = "DRIVER={TessaTest};UID=u;Pooling=1";
    warnFrom = 0;
    warningsPerLogon = 10;
    std::vector<long> expected;
    for (long i = 0; i < 10; ++i)
        expected.push_back(77 + i);
    BaseStubConnection* first = newHandle(env);
    ASSERT_EQ(connect(first, text), SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(natives(first->getDiagnostics()), expected);
    std::vector<std::u16string> texts;
    for (KoSize i = 0; i < first->getDiagnostics()->getCount(); ++i)
        texts.emplace_back(reinterpret_cast<const char16_t*>(first->getDiagnostics()->getErrorAt(i)->getErrorTextW()));
    ASSERT_EQ(disconnect(first), SQL_SUCCESS);
    for (int take = 0; take < 2; ++take) {
        BaseStubConnection* taker = newHandle(env);
        ASSERT_EQ(connect(taker, text), SQL_SUCCESS_WITH_INFO) << take;
        EXPECT_EQ(logons.load(), 1);
        KoErrorList* list = taker->getDiagnostics();
        EXPECT_EQ(natives(list), expected) << take;
        for (KoSize i = 0; i < list->getCount() && i < texts.size(); ++i) {
            EXPECT_TRUE(list->getErrorAt(i)->isWarning());
            EXPECT_EQ(texts[i], reinterpret_cast<const char16_t*>(list->getErrorAt(i)->getErrorTextW())) << i;
        }
        // The hand-out records its own connect event, which a failover
        // replays the later attributes after.
        BaseConnection* c = taker->getCurrentConnection();
        ASSERT_NE(c, nullptr);
        int connectEvents = 0;
        KoDList& history = ConnAccess::history(c);
        for (KoDNode* n = history.first(); n != nullptr; n = n == history.last() ? nullptr : n->next) {
            auto* e = static_cast<BaseBufferedEvent*>(n);
            if (e->kind == 1 && e->id == 0 && e->owner == c)
                ++connectEvents;
        }
        EXPECT_GE(connectEvents, 1) << take;
        ASSERT_EQ(disconnect(taker), SQL_SUCCESS);
        freeHandle(taker);
    }
    freeHandle(first);
}

TEST_F(PoolFixture, FailedPreOpenIsNotPooled)
{
    // The first logon works, the two pre-opens fail.
    refuseFrom = 1;
    BaseStubConnection* stub = newHandle(env);
    ASSERT_EQ(connect(stub, "DRIVER={TessaTest};UID=u;Pooling=1;MinPoolSize=3"), SQL_SUCCESS);
    EXPECT_EQ(logons.load(), 3);
    // A second handle does not get a broken connection: it logs on itself.
    refuseFrom = -1;
    BaseStubConnection* other = newHandle(env);
    ASSERT_EQ(connect(other, "DRIVER={TessaTest};UID=u;Pooling=1;MinPoolSize=3"), SQL_SUCCESS);
    EXPECT_EQ(logons.load(), 4);
    disconnect(other);
    disconnect(stub);
    freeHandle(other);
    freeHandle(stub);
}

TEST_F(PoolFixture, ShutdownJoinsTheThreadAndClosesIdleConnections)
{
    BaseStubConnection* used = newHandle(env);
    BaseStubConnection* idle = newHandle(env);
    ASSERT_EQ(connect(used, "DRIVER={TessaTest};UID=u;Pooling=1"), SQL_SUCCESS);
    ASSERT_EQ(connect(idle, "DRIVER={TessaTest};UID=u;Pooling=1"), SQL_SUCCESS);
    ASSERT_EQ(disconnect(idle), SQL_SUCCESS);
    EXPECT_TRUE(koPoolThreadRunning());
    const auto start = std::chrono::steady_clock::now();
    koPoolControl(-1, 7600);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_FALSE(koPoolManagerRunning());
    EXPECT_EQ(logouts.load(), 1);
    // The handed-out one is still connected and closes at its disconnect.
    EXPECT_TRUE(used->getCurrentConnection()->isConnected());
    ASSERT_EQ(disconnect(used), SQL_SUCCESS);
    EXPECT_EQ(logouts.load(), 2);
    freeHandle(used);
    freeHandle(idle);
}

TEST_F(PoolFixture, ClearMarksIdleConnectionsForClosing)
{
    BaseStubConnection* stub = newHandle(env);
    ASSERT_EQ(connect(stub, "DRIVER={TessaTest};UID=u;Pooling=1"), SQL_SUCCESS);
    ASSERT_EQ(disconnect(stub), SQL_SUCCESS);
    koPoolControl(-1, 1);
    // A marked connection is never handed out again.
    BaseConnection* fresh = nullptr;
    env.allocNewComnConnection(&fresh, 0);
    stub->initConn(fresh);
    ASSERT_EQ(connect(stub, "DRIVER={TessaTest};UID=u;Pooling=1"), SQL_SUCCESS);
    EXPECT_EQ(logons.load(), 2);
    disconnect(stub);
    freeHandle(stub);
}

TEST_F(PoolFixture, PoolThreadsShareFourConnections)
{
    const std::string text = "DRIVER={TessaTest};UID=u;Pooling=1;MaxPoolSize=4";
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                BaseStubConnection* stub = newHandle(env);
                if (connect(stub, text) != SQL_SUCCESS)
                    ++failures;
                if (disconnect(stub) != SQL_SUCCESS)
                    ++failures;
                freeHandle(stub);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Only the threads that found no pool yet logged on beyond the four.
    EXPECT_LE(logons.load(), 8);
    const int before = logons.load();
    koPoolControl(-1, 7600);
    EXPECT_EQ(logons.load(), before);
    EXPECT_EQ(logouts.load(), logons.load());
}

// The login time-out set on a pooled connection is how long a request for
// its busy pool waits; the statistics are the pool's.
TEST_F(PoolFixture, LoginTimeoutOfAPooledConnectionIsItsPoolsWaitLimit)
{
    const std::string text = "DRIVER={TessaTest};UID=u;Pooling=1;MaxPoolSize=1";
    BaseStubConnection* holder = newHandle(env);
    // The pool is made with the first connection's login time-out.
    ASSERT_EQ(holder->getCurrentConnection()->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT,
                                                                 reinterpret_cast<SQLPOINTER>(60), 0),
              SQL_SUCCESS);
    ASSERT_EQ(connect(holder, text), SQL_SUCCESS);
    BaseConnection* c = holder->getCurrentConnection();
    std::uint64_t figures[5] = {};
    koPoolStatistics(c, figures);
    EXPECT_EQ(figures[0], 1u);
    EXPECT_EQ(figures[1], 1u);
    EXPECT_EQ(figures[2], 0u);
    EXPECT_EQ(figures[4], 1u);
    KoErrorList list(nullptr, 0);
    KoErrorKeeper::setErrorList(&list);
    EXPECT_EQ(c->reallySetConnectOption(SQL_ATTR_LOGIN_TIMEOUT, 1, 0), 0);
    KoErrorKeeper::giveUpErrorList();
    EXPECT_EQ(c->sessionState().attrLoginTimeout, 1u);
    // The only connection is taken: the next request gives up after a second.
    BaseStubConnection* waiter = newHandle(env);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(waiter, text), SQL_ERROR);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
    char state[6] = {};
    ASSERT_GT(waiter->getDiagnostics()->getRecordCount(), 0u);
    waiter->getDiagnostics()->getErrorAtPos(1)->getSqlState(state);
    EXPECT_STREQ(state, "HYT00");
    EXPECT_EQ(logons.load(), 1);
    freeHandle(waiter);
    disconnect(holder);
    freeHandle(holder);
    // A connection in no pool has no figures and no wait limit to set.
    std::uint64_t none[5] = {9, 9, 9, 9, 9};
    koPoolStatistics(nullptr, none);
    for (std::uint64_t n : none)
        EXPECT_EQ(n, 0u);
}

} // namespace
