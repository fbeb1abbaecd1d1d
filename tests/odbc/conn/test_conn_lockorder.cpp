// The order of the handle locks, checked as each is taken (test builds):
// a lock taken below one the thread holds stops the process with both
// named, whichever site takes it, and so does a lock that is not recursive
// taken again by its holder (with both sites); try-locks go through.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "odbc/conn/baseconn.h"
#include "odbc/conn/conn_access.h"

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

KoHandleLock& failoverOf(BaseStubConnection* s) { return ConnAccess::failoverLock(s); }
KoHandleLock& historyOf(BaseStubConnection* s) { return ConnAccess::historyLock(s); }
KoHandleLock& callOf(BaseStubConnection* s) { return ConnAccess::connectionLock(s); }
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
                  "BaseStubConnection::failoverLock \\(rank 10\\) taken at .*test_conn_lockorder.cpp:[0-9]+ while "
                  "BaseStubConnection::historyLock \\(rank 40\\) is held since .*test_conn_lockorder.cpp:[0-9]+"},
        Inversion{"FailoverUnderCall", callOf, failoverOf,
                  "BaseStubConnection::failoverLock .* taken at .* while BaseStubConnection::connectionLock .* is held"},
        // A rebuild at a statement's next call runs the operations under
        // the statement's lock: nothing of it takes the failover lock.
        Inversion{"FailoverUnderStatement", statementOf, failoverOf,
                  "BaseStubConnection::failoverLock .* taken at .* while BaseStatement::statementLock .* is held"},
        Inversion{"StatementUnderCall", callOf, statementOf,
                  "BaseStatement::statementLock .* taken at .* while BaseStubConnection::connectionLock .* is held"},
        // The failover's replay holds the history lock while it moves
        // statements it may not hold: it runs their operations, which take
        // no statement lock, and a site that took one would stop here.
        Inversion{"StatementUnderHistory", historyOf, statementOf,
                  "BaseStatement::statementLock \\(rank 20\\) taken at .* while BaseStubConnection::historyLock "
                  "\\(rank 40\\) is held"},
        Inversion{"CallUnderHistory", historyOf, callOf,
                  "BaseStubConnection::connectionLock .* taken at .* while BaseStubConnection::historyLock .* is held"}),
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
            KoHandleHold hold(&ConnAccess::failoverLock(&stub));
            hold.take(&ConnAccess::historyLock(&stub));
        },
        "lock hold: BaseStubConnection::historyLock taken into a hold that holds BaseStubConnection::failoverLock");
}

// The guards over a call lock (the handle's diagnostics, a statement's, a
// descriptor's) name the site that uses them, not their own header: the
// stop below names this file for both locks.
TEST(LockOrderDeathTest, AGuardNamesItsUsersSite)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OrderEnv env;
            BaseStubConnection stub(&env);
            KoHistoryGuard history(&stub);
            KoHandleCallGuard calls(&stub);
        },
        "lock order: getDriverLock \\(rank 30\\) taken at [^ ]*test_conn_lockorder.cpp:[0-9]+ while "
        "BaseStubConnection::historyLock \\(rank 40\\) is held since [^ ]*test_conn_lockorder.cpp:[0-9]+");
}

// A lock that is not recursive, taken again by the thread that holds it,
// would wait for itself: the process stops at once, naming the lock, the
// site that holds it and the site that asks again (a door entered from
// inside the rebuild of its own statement meets this).
struct Again {
    const char* name;
    KoHandleLock& (*lock)(BaseStubConnection*);
    const char* message;
};

class LockAgainDeathTest : public ::testing::TestWithParam<Again> {};

TEST_P(LockAgainDeathTest, NonRecursiveLockTakenAgainStopsNamingBothSites)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Again& c = GetParam();
    EXPECT_DEATH(
        {
            OrderEnv env;
            BaseStubConnection stub(&env);
            KoHandleHold first(&c.lock(&stub));
            KoHandleHold second(&c.lock(&stub));
        },
        c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockAgainDeathTest,
    ::testing::Values(Again{"Call", callOf,
                            "BaseStubConnection::connectionLock taken again at .*test_conn_lockorder.cpp:[0-9]+ while "
                            "held since .*test_conn_lockorder.cpp:[0-9]+ \\(not recursive\\)"},
                      Again{"Statement", statementOf,
                            "BaseStatement::statementLock taken again at .*test_conn_lockorder.cpp:[0-9]+ while held "
                            "since .*test_conn_lockorder.cpp:[0-9]+ \\(not recursive\\)"}),
    [](const auto& p) { return std::string(p.param.name); });

#endif

// The record of the locks a thread holds grows with them: a failover holds
// the lock of every statement it moves (200 here, and the handle's) and
// each taking is still checked.
TEST(LockOrderRecord, HoldsTheLocksOfAWholeFailover)
{
    OrderEnv env;
    BaseStubConnection stub(&env);
    const int statements = 200;
    std::vector<std::unique_ptr<KoHandleLock>> own;
    for (int i = 0; i < statements; ++i)
        own.emplace_back(new KoHandleLock(KoLockRank::Statement, "BaseStatement::statementLock"));
    const unsigned long long tried = korank::triedCount();
    {
        KoHandleHold failover(&ConnAccess::failoverLock(&stub));
        std::unique_ptr<KoHandleHold[]> holds(new KoHandleHold[statements]);
        for (int i = 0; i < statements; ++i) {
            ASSERT_TRUE(holds[i].tryTake(own[i].get()));
        }
        KoHandleHold call(&ConnAccess::connectionLock(&stub));
        KoHandleHold history(&ConnAccess::historyLock(&stub));
#if defined(KO_LOCK_RANKS)
        EXPECT_EQ(korank::heldCount(), statements + 3);
        EXPECT_EQ(korank::triedCount(), tried + statements);
#else
        EXPECT_EQ(korank::heldCount(), 0);
        (void)tried;
#endif
    }
    EXPECT_EQ(korank::heldCount(), 0);
}

// What the order lets through, and each taking
// counted (a release build counts nothing: the check is compiled out).
struct Allowed {
    const char* name;
    void (*run)(BaseStubConnection*);
};

const Allowed kAllowed[] = {
    {"InOrder",
     [](BaseStubConnection* s) {
         KoHandleHold failover(&ConnAccess::failoverLock(s));
         KoHandleHold statement(&statementLock());
         KoHandleHold call(&ConnAccess::connectionLock(s));
         KoHandleHold history(&ConnAccess::historyLock(s));
     }},
    // A try-lock never waits: the failover tries statements' locks, a
    // descriptor's free tries the call lock, a disconnect the failover lock.
    {"TryLockBelowAHeldOne",
     [](BaseStubConnection* s) {
         KoHandleHold history(&ConnAccess::historyLock(s));
         KoHandleHold failover;
         EXPECT_TRUE(failover.tryTake(&ConnAccess::failoverLock(s)));
     }},
    // A recursive lock taken again is not waited for.
    {"RecursiveAgain",
     [](BaseStubConnection* s) {
         KoHandleHold failover(&ConnAccess::failoverLock(s));
         KoHandleHold history(&ConnAccess::historyLock(s));
         KoHandleHold again(&ConnAccess::failoverLock(s));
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
    KoHandleHold failover(&ConnAccess::failoverLock(&stub));
}

INSTANTIATE_TEST_SUITE_P(Sites, LockOrderAllowed, ::testing::ValuesIn(kAllowed),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
