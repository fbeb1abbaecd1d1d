// The order of the handle locks, checked as each is taken (test builds):
// a lock taken below one the thread holds stops the process with both
// named, whichever site takes it; try-locks go through.
#include <gtest/gtest.h>

#include <memory>

#include "odbc/conn/baseconn.h"
#include "odbc/conn/conn_lock_access.h"

namespace {

class OrderEnv : public BaseEnv {
public:
    OrderEnv() : BaseEnv(23) {}
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = nullptr;
        return -1;
    }
};

// A statement's own lock as the statement declares it.
KoHandleLock& statementLock()
{
    static KoHandleLock lock(KoLockRank::Statement, "BaseStatement::statementLock");
    return lock;
}

#if defined(KO_LOCK_RANKS)

struct Inversion {
    const char* name;
    KoHandleLock& (*held)(BaseStubConnection*);
    KoHandleLock& (*taken)(BaseStubConnection*);
    const char* message;  // both names, the taken one first
};

KoHandleLock& failoverOf(BaseStubConnection* s) { return ConnLockAccess::failoverLock(s); }
KoHandleLock& historyOf(BaseStubConnection* s) { return ConnLockAccess::historyLock(s); }
KoHandleLock& callOf(BaseStubConnection* s) { return ConnLockAccess::connectionLock(s); }
KoHandleLock& statementOf(BaseStubConnection*) { return statementLock(); }

class LockOrderDeathTest : public ::testing::TestWithParam<Inversion> {};

TEST_P(LockOrderDeathTest, LockTakenBelowAHeldOneStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Inversion& c = GetParam();
    EXPECT_DEATH(
        {
            OrderEnv env;
            BaseStubConnection stub(&env);
            KoHandleHold first(&c.held(&stub));
            KoHandleHold second(&c.taken(&stub));
        },
        c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, LockOrderDeathTest,
    ::testing::Values(
        Inversion{"FailoverUnderHistory", historyOf, failoverOf,
                  "BaseStubConnection::failoverLock \\(rank 10\\) taken while BaseStubConnection::historyLock "
                  "\\(rank 40\\) is held"},
        Inversion{"FailoverUnderCall", callOf, failoverOf,
                  "BaseStubConnection::failoverLock .* taken while BaseStubConnection::connectionLock .* is held"},
        // A rebuild at a statement's next call runs the operations under
        // the statement's lock: nothing of it takes the failover lock.
        Inversion{"FailoverUnderStatement", statementOf, failoverOf,
                  "BaseStubConnection::failoverLock .* taken while BaseStatement::statementLock .* is held"},
        Inversion{"StatementUnderCall", callOf, statementOf,
                  "BaseStatement::statementLock .* taken while BaseStubConnection::connectionLock .* is held"},
        // The failover's replay holds the history lock while it moves
        // statements it may not hold: it runs their operations, which take
        // no statement lock, and a site that took one would stop here.
        Inversion{"StatementUnderHistory", historyOf, statementOf,
                  "BaseStatement::statementLock \\(rank 20\\) taken while BaseStubConnection::historyLock "
                  "\\(rank 40\\) is held"},
        Inversion{"CallUnderHistory", historyOf, callOf,
                  "BaseStubConnection::connectionLock .* taken while BaseStubConnection::historyLock .* is held"}),
    [](const auto& p) { return std::string(p.param.name); });

// A hold kept in a handle (a call's entrance) is filled only while empty:
// filled twice, the first lock would never be given back.
TEST(LockOrderDeathTest, AHoldFilledTwiceStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OrderEnv env;
            BaseStubConnection stub(&env);
            KoHandleHold hold(&ConnLockAccess::failoverLock(&stub));
            hold.take(&ConnLockAccess::historyLock(&stub));
        },
        "lock hold: BaseStubConnection::historyLock taken into a hold that holds BaseStubConnection::failoverLock");
}

// The record of the locks a thread holds has a fixed room: a taking past
// it stops rather than going unrecorded (and unchecked).
TEST(LockOrderDeathTest, ARecordFullStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OrderEnv env;
            BaseStubConnection stub(&env);
            // The failover lock is recursive: each taking is an entry.
            std::unique_ptr<KoHandleHold[]> holds(new KoHandleHold[100]);
            for (int i = 0; i < 100; ++i)
                holds[i].take(&ConnLockAccess::failoverLock(&stub));
        },
        "lock order: BaseStubConnection::failoverLock taken while the thread holds 64 handle locks");
}

#endif

// What the order lets through, and each taking
// counted (a release build counts nothing: the check is compiled out).
struct Allowed {
    const char* name;
    void (*run)(BaseStubConnection*);
};

const Allowed kAllowed[] = {
    {"InOrder",
     [](BaseStubConnection* s) {
         KoHandleHold failover(&ConnLockAccess::failoverLock(s));
         KoHandleHold statement(&statementLock());
         KoHandleHold call(&ConnLockAccess::connectionLock(s));
         KoHandleHold history(&ConnLockAccess::historyLock(s));
     }},
    // A try-lock never waits: the failover tries statements' locks, a
    // descriptor's free tries the call lock, a disconnect the failover lock.
    {"TryLockBelowAHeldOne",
     [](BaseStubConnection* s) {
         KoHandleHold history(&ConnLockAccess::historyLock(s));
         KoHandleHold failover;
         EXPECT_TRUE(failover.tryTake(&ConnLockAccess::failoverLock(s)));
     }},
    // A recursive lock taken again is not waited for.
    {"RecursiveAgain",
     [](BaseStubConnection* s) {
         KoHandleHold failover(&ConnLockAccess::failoverLock(s));
         KoHandleHold history(&ConnLockAccess::historyLock(s));
         KoHandleHold again(&ConnLockAccess::failoverLock(s));
     }},
};

class LockOrderAllowed : public ::testing::TestWithParam<Allowed> {};

TEST_P(LockOrderAllowed, GoesThrough)
{
    OrderEnv env;
    BaseStubConnection stub(&env);
    const unsigned long long checked = korank::checkedCount();
    const unsigned long long tried = korank::triedCount();
    GetParam().run(&stub);
#if defined(KO_LOCK_RANKS)
    EXPECT_GT(korank::checkedCount() + korank::triedCount(), checked + tried);
#else
    // Nothing counted before or after.
    EXPECT_EQ(korank::checkedCount() + korank::triedCount(), checked + tried);
    EXPECT_EQ(checked + tried, 0u);
#endif
    // Everything given back: the order holds afresh.
    KoHandleHold failover(&ConnLockAccess::failoverLock(&stub));
}

INSTANTIATE_TEST_SUITE_P(Sites, LockOrderAllowed, ::testing::ValuesIn(kAllowed),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
