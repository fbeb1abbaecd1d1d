// Two threads on one connection in each threading mode; the handle's secrets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "odbc/conn/baseconn.h"
#include "odbc/conn/conn_access.h"

namespace {

class ThreadEnv : public BaseEnv {
public:
    ThreadEnv() : BaseEnv(19) {}
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = nullptr;
        return -1;
    }
};

// Its transaction end waits inside the brackets until the other thread has
// had a chance to come in, and records whether both were ever inside at once.
class SlowConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    explicit SlowConnection(BaseEnv* environment) : BaseConnection(environment) {}
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    int endTran(SQLSMALLINT) override
    {
        const int now = ++inside;
        if (now > 1)
            overlapped = true;
        // Long enough for the other thread to reach the entrance.
        for (int i = 0; i < 50 && !overlapped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
        ++calls;
        return 0;
    }
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> calls{0};
};

struct ModeCase {
    const char* name;
    std::int32_t mode;
    bool disabled;      // APPLICATIONUSINGTHREADS off
    bool serialised;    // calls on the connection never overlap
};

class TwoThreads : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TwoThreads, OneConnection)
{
    const ModeCase& c = GetParam();
    ThreadEnv env;
    auto* stub = new BaseStubConnection(&env);
    auto* conn = new SlowConnection(&env);
    ASSERT_EQ(stub->initConn(conn), 0);
    ConnAccess::settings(*conn).threadingMode = c.mode;
    if (c.disabled)
        conn->disableLocking();
    auto work = [conn] {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(conn->calls.load(), 8);
    if (c.serialised) {
        EXPECT_FALSE(conn->overlapped.load());
    } else {
        EXPECT_TRUE(conn->overlapped.load());
    }
    // Nothing is left locked: a third call from this thread goes through.
    EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
    delete stub;  // deletes the connection
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoThreads,
                         ::testing::Values(ModeCase{"PerConnection", THREADPERCONNECTION, false, true},
                                           ModeCase{"PerDriver", THREADPERDRIVER, false, true},
                                           ModeCase{"ThreadSafe", THREADSAFE, false, true},
                                           // Statement calls go without the lock; calls on the
                                           // connection share the handle's list and still take turns.
                                           ModeCase{"LockingOff", THREADPERCONNECTION, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Its transaction end posts warnings one by one and counts, before it
// returns, what the handle's list holds: another call clearing or filling
// the list meanwhile shows as a wrong count.
class PostingConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    explicit PostingConnection(BaseEnv* environment) : BaseConnection(environment) {}
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    int endTran(SQLSMALLINT) override
    {
        // Three conditions (native codes 0, 1, 2): the exit keeps each once.
        for (int i = 0; i < 3; ++i) {
            addOdbcWarning(ODBC_01000)->native = i;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (getDiagnostics()->getRecordCount() != 3)
            ++mixed;
        return 0;
    }
    std::atomic<int> mixed{0};
};

class DiagnosticsThreads : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DiagnosticsThreads, EachCallKeepsItsOwnRecords)
{
    const ModeCase& c = GetParam();
    ThreadEnv env;
    auto* stub = new BaseStubConnection(&env);
    auto* conn = new PostingConnection(&env);
    ASSERT_EQ(stub->initConn(conn), 0);
    ConnAccess::settings(*conn).threadingMode = c.mode;
    auto work = [conn] {
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS_WITH_INFO);
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(conn->mixed.load(), 0);
    EXPECT_EQ(stub->getDiagnostics()->getRecordCount(), 3u);
    delete stub;
}

INSTANTIATE_TEST_SUITE_P(Modes, DiagnosticsThreads,
                         ::testing::Values(ModeCase{"PerConnection", THREADPERCONNECTION, false, true},
                                           ModeCase{"PerDriver", THREADPERDRIVER, false, true},
                                           ModeCase{"ThreadSafe", THREADSAFE, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A call made from inside a call on the same thread (as failover and replay
// do) neither deadlocks nor releases the outer call's lock early.
class NestingConnection : public SlowConnection {
public:
    explicit NestingConnection(BaseEnv* environment) : SlowConnection(environment) {}
    int endTran(SQLSMALLINT type) override
    {
        if (nest > 0) {
            --nest;
            if (SQLTransact(type) != SQL_SUCCESS)
                return 1;
            // Still serialised after the inner exit: the other thread waits.
            return SlowConnection::endTran(type);
        }
        return SlowConnection::endTran(type);
    }
    std::atomic<int> nest{0};
};

class NestedThreads : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NestedThreads, InnerExitKeepsTheOuterLock)
{
    const ModeCase& c = GetParam();
    ThreadEnv env;
    auto* stub = new BaseStubConnection(&env);
    auto* conn = new NestingConnection(&env);
    ASSERT_EQ(stub->initConn(conn), 0);
    ConnAccess::settings(*conn).threadingMode = c.mode;
    conn->nest = 1;
    std::atomic<bool> started{false};
    std::thread a([&] {
        started = true;
        EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
    });
    while (!started.load())
        std::this_thread::yield();
    std::thread b([&] {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
    });
    a.join();
    b.join();
    EXPECT_FALSE(conn->overlapped.load());
    EXPECT_EQ(conn->calls.load(), 6);
    // The lock was released by the outermost exit: a later call goes through.
    EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
    delete stub;
}

INSTANTIATE_TEST_SUITE_P(Modes, NestedThreads,
                         ::testing::Values(ModeCase{"PerConnection", THREADPERCONNECTION, false, true},
                                           ModeCase{"PerDriver", THREADPERDRIVER, false, true},
                                           ModeCase{"ThreadSafe", THREADSAFE, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Which lock each kind of call takes, by mode: statement calls follow the
// mode (none with locking off); calls on the connection always take one, as
// they share the handle's diagnostics.
struct LockCase {
    const char* name;
    std::int32_t mode;
    bool disabled;
    int statementLock;   // 0 none, 1 the handle's, 2 the driver's
    int connectionLock;
};

class CallLocks : public ::testing::TestWithParam<LockCase> {};

TEST_P(CallLocks, ByModeAndKindOfCall)
{
    const LockCase& c = GetParam();
    ThreadEnv env;
    auto* stub = new BaseStubConnection(&env);
    auto* conn = new SlowConnection(&env);
    ASSERT_EQ(stub->initConn(conn), 0);
    ConnAccess::settings(*conn).threadingMode = c.mode;
    if (c.disabled)
        conn->disableLocking();
    auto which = [&](KoHandleLock* lock) {
        if (lock == nullptr)
            return 0;
        return lock == &ConnAccess::connectionLock(stub) ? 1 : 2;
    };
    EXPECT_EQ(which(koCallLock(conn, KoCallOf::Statement)), c.statementLock);
    EXPECT_EQ(which(koCallLock(conn, KoCallOf::Connection)), c.connectionLock);
    delete stub;
}

INSTANTIATE_TEST_SUITE_P(Modes, CallLocks,
                         ::testing::Values(LockCase{"PerConnection", THREADPERCONNECTION, false, 1, 1},
                                           LockCase{"PerDriver", THREADPERDRIVER, false, 2, 2},
                                           LockCase{"ThreadSafe", THREADSAFE, false, 0, 1},
                                           LockCase{"PerConnectionLockingOff", THREADPERCONNECTION, true, 0, 1},
                                           LockCase{"PerDriverLockingOff", THREADPERDRIVER, true, 0, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TwoThreads, PerDriverLockSpansConnections)
{
    ThreadEnv env;
    auto* stub1 = new BaseStubConnection(&env);
    auto* stub2 = new BaseStubConnection(&env);
    auto* one = new SlowConnection(&env);
    auto* two = new SlowConnection(&env);
    ASSERT_EQ(stub1->initConn(one), 0);
    ASSERT_EQ(stub2->initConn(two), 0);
    ConnAccess::settings(*one).threadingMode = THREADPERDRIVER;
    ConnAccess::settings(*two).threadingMode = THREADPERDRIVER;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto work = [&](SlowConnection* c) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(c->standardEntrance(1005), 0);
            if (++inside > 1)
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --inside;
            c->standardExit(SQL_SUCCESS);
        }
    };
    std::thread a(work, one);
    std::thread b(work, two);
    a.join();
    b.join();
    EXPECT_FALSE(overlapped.load());
    delete stub1;
    delete stub2;
}

// Many threads allocate and free connection handles on one environment, as
// connect/disconnect loops through a driver manager do, while another ends
// the environment's transactions: the handle list and the environment's
// diagnostics stay whole (run under ThreadSanitizer and AddressSanitizer).
class PlainConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    explicit PlainConnection(BaseEnv* environment) : BaseConnection(environment) {}
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    int endTran(SQLSMALLINT) override { return 0; }
};

TEST(EnvThreads, ConnectDisconnectChurnOnOneEnvironment)
{
    ThreadEnv env;
    constexpr int kThreads = 8;
    constexpr int kCycles = 60;
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    auto churn = [&] {
        for (int i = 0; i < kCycles; ++i) {
            env.standardEntrance(SQL_API_SQLALLOCHANDLE);
            auto* stub = new BaseStubConnection(&env);
            addOdbcWarning(ODBC_01000);
            if (env.getDiagnostics()->getRecordCount() != 1)
                ++failures;
            if (env.standardExit(SQL_SUCCESS) != SQL_SUCCESS_WITH_INFO)
                ++failures;
            auto* conn = new PlainConnection(&env);
            if (stub->initConn(conn) != 0)
                ++failures;
            // Disconnect and free as SQLFreeHandle does: the gate shut
            // first (the environment's walk counts itself in on it while it
            // visits the handle), then the delete, which deletes the connection.
            while (!stub->callGate.close())
                std::this_thread::yield();
            stub->callGate.drain();
            delete stub;
        }
    };
    std::thread walker([&] {
        while (!stop.load())
            if (env.SQLTransact(SQL_COMMIT) != SQL_SUCCESS)
                ++failures;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(churn);
    for (auto& t : threads)
        t.join();
    stop = true;
    walker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(env.connectionCountNow(), 0);
    EXPECT_EQ(env.getConnectionHandles().count(), 0u);
}

TEST(HandleSecrets, ConnectionStringUnderANewKeyEachTime)
{
    ThreadEnv env;
    BaseStubConnection stub(&env);
    const unsigned short text[] = {'P', 'W', 'D', '=', 's', 'e', 'c', 'r', 'e', 't', 0};
    ASSERT_EQ(stub.setConnStr(text, -3), 0);
    unsigned char first[16];
    std::memcpy(first, stub.handleKey, 16);
    for (unsigned char letter : first)
        EXPECT_TRUE((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
    // Kept enciphered: the clear bytes are not in the buffer.
    const std::string stored(reinterpret_cast<const char*>(stub.connectionString.bytes()),
                             stub.connectionString.encipheredSize());
    EXPECT_EQ(stored.find(std::string("s\0e\0c\0r", 7)), std::string::npos);
    ASSERT_EQ(stub.setConnStr(text, -3), 0);
    EXPECT_NE(std::memcmp(first, stub.handleKey, 16), 0);
    KoMemoryBuffer plain;
    unsigned char key[8];
    stub.deriveHandleKey(key);
    ASSERT_EQ(plain.init(stub.connectionString, key), 0);
    EXPECT_EQ(std::memcmp(plain.text(), text, sizeof text), 0);

    // The application's generator is not touched: its sequence goes on.
    srand(42);
    const int expected = (srand(42), rand());
    srand(42);
    ASSERT_EQ(stub.setConnStr(text, -3), 0);
    EXPECT_EQ(rand(), expected);

    const unsigned short user[] = {'b', 'o', 'b', 0};
    EXPECT_EQ(stub.setCurrentUser(user, -3), 0);
    EXPECT_EQ(stub.currentUser.length(), 3u);
    EXPECT_EQ(stub.setCurrentUser(user, 0), 0);
    EXPECT_EQ(stub.currentUser.length(), 0u);
}

} // namespace
