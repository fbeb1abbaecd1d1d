// The keep-alive thread: runs its idle query only on an idle connection and
// stops at once when asked, even in the middle of a long sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "odbc/conn/baseconn.h"
#include "tests/odbc/conn/conn_access.h"
#include "layer_double.h"

namespace {

class IdleConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    IdleConnection() : BaseConnection(nullptr)
    {
        ConnAccess::settings(*this).options[OPT_KeepConnectionActive].number = 1;
        ConnAccess::settings(*this).options[OPT_SocketIdleTimeCheckInterval].number = 1500;
    }
    ~IdleConnection() override { stopKeepAlive(); }
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    int triggerLightWeightQueryAfterTimeout() override
    {
        ++queries;
        return dead ? 1 : 0;
    }
    std::atomic<int> queries{0};
    std::atomic<bool> dead{false};
};

bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

TEST(KeepAlive, OffWithoutTheOption)
{
    IdleConnection c;
    ConnAccess::settings(c).options[OPT_KeepConnectionActive].number = 0;
    c.noteActivity();
    ASSERT_EQ(c.startKeepAlive(), 0);
    EXPECT_FALSE(c.keepAliveThread.isRunning());
}

TEST(KeepAlive, EndsAtOnceWithoutAnyExchange)
{
    IdleConnection c;
    ASSERT_EQ(c.startKeepAlive(), 0);
    EXPECT_TRUE(waitFor([&] { return c.keepAliveActive.load() == 0; }));
    EXPECT_EQ(c.queries.load(), 0);
}

TEST(KeepAlive, QueriesAnIdleConnectionAndStopsWithoutWaitingOutItsSleep)
{
    IdleConnection c;
    // Idle for longer than the interval: the query runs at once.
    ConnAccess::session(c).lastActivity = static_cast<std::int64_t>(std::time(nullptr)) - 2000;
    ASSERT_EQ(c.startKeepAlive(), 0);
    ASSERT_TRUE(waitFor([&] { return c.queries.load() == 1; }));
    // Now it sleeps for most of 1500 s; a stop must not wait that out.
    const auto start = std::chrono::steady_clock::now();
    c.stopKeepAlive();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(c.keepAliveActive.load(), 0);
    EXPECT_EQ(c.queries.load(), 1);
}

TEST(KeepAlive, BusyConnectionIsNotQueried)
{
    IdleConnection c;
    ConnAccess::settings(c).options[OPT_SocketIdleTimeCheckInterval].number = 2;
    c.noteActivity();
    ASSERT_EQ(c.startKeepAlive(), 0);
    // Keep the connection busy for longer than the interval.
    for (int i = 0; i < 30; ++i) {
        c.noteActivity();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(c.queries.load(), 0);
    c.stopKeepAlive();
}

TEST(KeepAlive, DeadConnectionEndsTheThread)
{
    IdleConnection c;
    c.dead = true;
    ConnAccess::session(c).lastActivity = static_cast<std::int64_t>(std::time(nullptr)) - 2000;
    ASSERT_EQ(c.startKeepAlive(), 0);
    EXPECT_TRUE(waitFor([&] { return c.keepAliveActive.load() == 0; }));
    EXPECT_EQ(c.queries.load(), 1);
}

TEST(KeepAlive, NotStartedWithLockingOff)
{
    // Nothing would keep its query apart from the application's calls.
    IdleConnection c;
    ConnAccess::session(c).lastActivity = static_cast<std::int64_t>(std::time(nullptr)) - 2000;
    c.disableLocking();
    ASSERT_EQ(c.startKeepAlive(), 0);
    EXPECT_FALSE(c.keepAliveThread.isRunning());
    EXPECT_EQ(c.queries.load(), 0);
}

// A connection that leaves the idle query to the framework's path.
class FrameworkIdleConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    FrameworkIdleConnection() : BaseConnection(nullptr) {}
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
};

// The statement layer's idle query, recording what the connection asked.
class IdleRecord : public LayerDouble {
public:
    int idleQuery(BaseConnection* c, const KoWChar* t) override
    {
        connection = c;
        text = reinterpret_cast<const char16_t*>(t);
        return result;
    }
    BaseConnection* connection = nullptr;
    std::u16string text;
    int result = 0;
};

TEST(IdleQueryPath, RunsTheDriversTextThroughTheStatementLayer)
{
    FrameworkIdleConnection c;
    IdleRecord layer;
    for (int result : {0, 1}) {
        layer.connection = nullptr;
        layer.text.clear();
        layer.result = result;
        EXPECT_EQ(c.triggerLightWeightQueryAfterTimeout(), result);
        EXPECT_EQ(layer.connection, &c);
        EXPECT_EQ(layer.text, u"SELECT 0");
    }
}

TEST(IdleQueryPath, WithoutAStatementLayerTheConnectionCountsAsDead)
{
    FrameworkIdleConnection c;
    KoStatementLayer* saved = BaseConnection::statementLayer;
    BaseConnection::statementLayer = nullptr;
    EXPECT_EQ(c.triggerLightWeightQueryAfterTimeout(), 1);
    BaseConnection::statementLayer = saved;
}

} // namespace
