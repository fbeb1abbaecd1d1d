// The locks of a failover that a statement's call meets, on the server
// double, in each threading mode: the call's lock (the one its entrance
// took) stays held through the failover its exit runs, the new
// connection's connect included; a door entered from inside the rebuild
// stops a test build at once, naming the lock and both sites; and a
// failover of many statements is checked whole by the rank check.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <chrono>
#include <vector>

#include "core/koerror.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/conn/server_double.h"

namespace failover_locks {

using namespace server_double;

// The native code of the record a lost link posts here.
const std::int64_t kLostNative = 4242;

// The lost link's record as the transport posts it: 08S01 by its own state.
void lostLink()
{
    KoError* record = addOdbcError(ODBC_08S01);
    record->setNativeError(kLostNative);
    if (!record->isDummy())
        record->setSqlState("08S01");
}

// A server connection that runs the test's step when it logs on to the
// second server (the failover's connect of the alternate); on the first
// server, a transaction end or the attribute loseOnAttribute loses the link
// when asked to.
class StepConnection : public ServerConnection {
public:
    explicit StepConnection(BaseEnv* environment) : ServerConnection(environment) {}
    int connectLogon() override
    {
        if (target == "h2:1" && onAlternate)
            onAlternate();
        return ServerConnection::connectLogon();
    }
    int endTransaction(short kind) override
    {
        if (target == "h1:1" && loseEndTran) {
            lostLink();
            return 1;
        }
        return ServerConnection::endTransaction(kind);
    }
    int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) override
    {
        if (target == "h1:1" && attribute == loseOnAttribute) {
            lostLink();
            return 1;
        }
        return ServerConnection::setConnectOption(attribute, value, length);
    }
    static inline std::function<void()> onAlternate;
    static inline bool loseEndTran = false;
    static inline std::int32_t loseOnAttribute = -1;
};

using StepEnv = DoubleEnv<StepConnection>;

// A statement that loses the link at its first preparation on the first
// server; with reenter, its preparation anywhere else (the failover's
// rebuild of it) enters its own door.
class LockStatement : public BaseStatementHooks {
public:
    // Set when a statement posted its lost link.
    static inline std::atomic<bool> lost{false};
    LockStatement(BaseConnection* first, bool losesLink, bool reenter)
        : first_(first), losesLink_(losesLink), reenter_(reenter)
    {
    }
    int prepareCompileW(BaseSqlStringW*) override
    {
        if (framework()->getConnection() != first_) {
            if (reenter_) {
                reenter_ = false;
                SQLPrepareW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"SELECT 9")), SQL_NTS);
            }
            return 0;
        }
        if (losesLink_) {
            losesLink_ = false;
            addOdbcError(ODBC_08S01)->setNativeError(kLostNative);
            lost = true;
            return 1;
        }
        return 0;
    }

private:
    BaseConnection* first_;
    bool losesLink_;
    bool reenter_;
};

SQLRETURN prepare(LockStatement* s, const char16_t* text)
{
    return s->SQLPrepareW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)), SQL_NTS);
}

std::string records(BaseStatement* s)
{
    std::string all;
    for (KoSize i = 0; i < s->errorList->getCount(); ++i) {
        KoWChar state[6] = {};
        BaseErrorList::getSqlStateW(s->errorList->getErrorAt(i), state);
        for (int k = 0; k < 5 && state[k] != 0; ++k)
            all += static_cast<char>(state[k]);
        all += " " + std::to_string(s->errorList->getErrorAt(i)->getMessageNumber()) + "\n";
    }
    return all;
}

struct Mode {
    const char* name;
    const char* keys;
    KoThreadingMode mode;
    const char* callLock;  // the name of the lock a statement's call takes
};

const Mode kModes[] = {
    {"Safe", ";THREADCAPABILITY=THREADSAFE", THREADSAFE, "BaseStatement::statementLock"},
    {"PerConnection", ";THREADCAPABILITY=THREADPERCONNECTION", THREADPERCONNECTION,
     "BaseStubConnection::connectionLock"},
    {"PerDriver", ";THREADCAPABILITY=THREADPERDRIVER", THREADPERDRIVER, "getDriverLock"},
};

// The handle on h1 with h2 as its alternate, in the threading mode of mode().
template <typename Param>
class LocksOn : public ::testing::TestWithParam<Param> {
protected:
    virtual const Mode& mode() const = 0;
    void SetUp() override
    {
        StepConnection::onAlternate = nullptr;
        StepConnection::loseEndTran = false;
        StepConnection::loseOnAttribute = -1;
        LockStatement::lost = false;
        ServerConnection::refused.clear();
        ServerConnection::fatal.clear();
        ASSERT_EQ(attachDouble(&env, stub, first), 0);
        ASSERT_EQ(driverConnect(first, std::string("DRIVER={TessaTest};HostName=h1;PortNumber=1;ASRV=(HostName=h2);"
                                                   "FailoverMode=1") +
                                           mode().keys),
                  SQL_SUCCESS);
        ASSERT_EQ(first->settings().threadingMode, mode().mode);
    }
    void TearDown() override
    {
        StepConnection::onAlternate = nullptr;
        StepConnection::loseEndTran = false;
        StepConnection::loseOnAttribute = -1;
        for (LockStatement* s : made)
            dropTestStatement(s);
        delete stub;
    }
    LockStatement* make(bool losesLink, bool reenter = false)
    {
        LockStatement* s = newTestStatement<LockStatement>(first, first, losesLink, reenter);
        if (s != nullptr)
            made.push_back(s);
        return s;
    }

    StepEnv env;
    BaseStubConnection* stub = nullptr;
    StepConnection* first = nullptr;
    std::vector<LockStatement*> made;
};

class FailoverLocks : public LocksOn<Mode> {
protected:
    const Mode& mode() const override { return GetParam(); }
};

// While the failover that a call's exit runs connects to the alternate,
// the lock the call's entrance took is still held: another thread cannot
// take it (a call of its on the statement would run beside the exit).
TEST_P(FailoverLocks, TheCallsLockIsHeldWhileItsFailoverConnects)
{
    LockStatement* failing = make(true);
    ASSERT_NE(failing, nullptr);
    KoHandleLock* callLock = failing->framework()->callLockOn(first);
    ASSERT_NE(callLock, nullptr);
    std::atomic<int> tries{0};
    std::atomic<int> taken{0};
    StepConnection::onAlternate = [&] {
        std::thread other([&] {
            KoHandleHold hold;
            ++tries;
            if (hold.tryTake(callLock))
                ++taken;
        });
        other.join();
    };
    EXPECT_EQ(prepare(failing, u"SELECT 1"), SQL_ERROR);
    EXPECT_EQ(tries.load(), 1) << "the failover did not connect to the alternate";
    EXPECT_EQ(taken.load(), 0) << GetParam().callLock << " was free while the failing call's failover connected";
    EXPECT_NE(stub->getCurrentConnection(), first);
    const std::string seen = records(failing->framework());
    EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
    EXPECT_NE(seen.find("40001"), std::string::npos) << seen;
}

// The handle's records are those of the application's last call on the
// handle, whichever thread's statement then fails over: the failover's own
// steps on the handle (the alternate's connect) leave them as they were.
TEST_P(FailoverLocks, TheHandlesRecordsOutliveAnotherCallsFailover)
{
    // An attribute that cannot be set: an error on the handle's list.
    ASSERT_EQ(first->SQLSetConnectAttrW(5, nullptr, 0), SQL_ERROR);
    BaseErrorList* handleRecords = stub->getDiagnostics();
    ASSERT_EQ(handleRecords->getCount(), 1u);
    char before[6] = {};
    handleRecords->getErrorAt(0)->getSqlState(before);
    LockStatement* failing = make(true);
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(prepare(failing, u"SELECT 1"), SQL_ERROR);
    ASSERT_NE(stub->getCurrentConnection(), first) << records(failing->framework());
    ASSERT_EQ(handleRecords->getCount(), 1u);
    char after[6] = {};
    handleRecords->getErrorAt(0)->getSqlState(after);
    EXPECT_STREQ(after, before);
}

// A failover of two hundred statements (held by the failover in the
// THREADSAFE mode, moved under the call lock in the others): each moved,
// each saying so at its next call, and the rank check's record holds them.
TEST_P(FailoverLocks, TwoHundredStatementsMoveWhole)
{
    const int statements = 200;
    for (int i = 0; i < statements; ++i) {
        LockStatement* s = make(false);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(prepare(s, u"SELECT 2"), SQL_SUCCESS) << records(s->framework());
    }
    LockStatement* failing = make(true);
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(prepare(failing, u"SELECT 1"), SQL_ERROR);
    BaseConnection* now = stub->getCurrentConnection();
    ASSERT_NE(now, first) << records(failing->framework());
    for (int i = 0; i < statements; ++i) {
        BaseStatement* s = made[static_cast<size_t>(i)]->framework();
        ASSERT_EQ(s->getConnection(), now) << "statement " << i;
        SQLSMALLINT params = -1;
        const SQLRETURN rc = made[static_cast<size_t>(i)]->SQLNumParams(&params);
        const std::string seen = records(s);
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << "statement " << i << "\n" << seen;
        EXPECT_EQ(seen.substr(0, 5), "01000") << "statement " << i << "\n" << seen;
    }
    EXPECT_EQ(korank::heldCount(), 0);
}

// The statement's exit that finds the failover lock held by another thread
// (a call held off a failover, which waits for the call's lock) gives its
// lock back while it waits.  A call the application makes on the statement
// in that gap clears the statement's list at its entrance; the waiting call
// still answers with the record of what it met, first.
TEST_P(FailoverLocks, TheCallThatWaitsForTheFailoverLockKeepsItsRecords)
{
    LockStatement* failing = make(true);
    ASSERT_NE(failing, nullptr);
    KoHandleLock* callLock = failing->framework()->callLockOn(first);
    ASSERT_NE(callLock, nullptr);
    std::atomic<bool> held{false};
    std::atomic<bool> gapDone{false};
    std::thread holder([&] {
        KoFailoverSettled settled(stub);
        held = true;
        for (int i = 0; i < 20000 && !gapDone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held.load())
        std::this_thread::yield();
    // Once the failing call met the lost link, its lock comes free only
    // when its exit waits for the failover lock.
    std::atomic<bool> gapRan{false};
    std::thread gap([&] {
        for (int i = 0; i < 20000 && !LockStatement::lost.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 20000; ++i) {
            KoHandleHold probe;
            if (probe.tryTake(callLock)) {
                probe.release();
                SQLSMALLINT params = 0;
                failing->SQLNumParams(&params);
                gapRan = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gapDone = true;
    });
    const SQLRETURN rc = prepare(failing, u"SELECT 1");
    gap.join();
    holder.join();
    EXPECT_TRUE(gapRan.load()) << "no call ran in the exit's gap";
    const std::string seen = records(failing->framework());
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    ASSERT_GT(failing->framework()->errorList->getCount(), 0u);
    EXPECT_EQ(failing->framework()->errorList->getErrorAt(0)->getNativeError(), kLostNative)
        << "the waiting call's own record is gone:\n"
        << seen;
    EXPECT_NE(seen.find("40001"), std::string::npos) << seen;
}

// A connection call that loses the link (an attribute, a transaction end)
// holds the lock its entrance took through the failover its exit runs, the
// alternate's connect included, in every threading mode.
enum class ConnCall { SetAttribute, EndTran };

class ConnectionCallLocks : public LocksOn<std::tuple<Mode, ConnCall>> {
protected:
    const Mode& mode() const override { return std::get<0>(GetParam()); }
    SQLRETURN callThatLosesTheLink()
    {
        if (std::get<1>(GetParam()) == ConnCall::SetAttribute) {
            StepConnection::loseOnAttribute = SQL_ATTR_CONNECTION_TIMEOUT;
            return first->SQLSetConnectAttrW(SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
        }
        ConnAccess::session(first).autocommit = 0;
        ConnAccess::session(first).stateFlags |= BaseConnection::STATE_IN_TRANSACTION;
        StepConnection::loseEndTran = true;
        return first->SQLTransact(SQL_COMMIT);
    }
};

std::string narrowText(KoError* record)
{
    std::string text;
    for (const KoWChar* p = record->getErrorTextW(); p != nullptr && *p != 0; ++p)
        text += static_cast<char>(*p);
    return text;
}

// A connection call's failover that finds the alternate down keeps what it
// learned on the handle: the call's own record first, then the server it
// tried with its reason, then the failover's, told once.
TEST_P(ConnectionCallLocks, AFailedFailoverKeepsTheServersTriedAfterTheCallsRecord)
{
    // Both servers gone: the alternate, and the primary the failover tries
    // again after it.
    ServerConnection::refused.insert("h2:1");
    ServerConnection::refused.insert("h1:1");
    EXPECT_EQ(callThatLosesTheLink(), SQL_ERROR);
    BaseErrorList* list = stub->getDiagnostics();
    std::string seen;
    int tried = 0;
    int failoverFailed = 0;
    KoSize triedAt = 0;
    KoSize failedAt = 0;
    for (KoSize i = 0; i < list->getCount(); ++i) {
        KoError* record = list->getErrorAt(i);
        char state[6] = {};
        record->getSqlState(state);
        const std::string text = narrowText(record);
        seen += std::string(state) + " " + std::to_string(record->getMessageNumber()) + " " + text + "\n";
        // 1256, appended to the try's record ("Server of the list tried").
        if (text.find("1256") != std::string::npos || text.find("Server of the list tried") != std::string::npos) {
            ++tried;
            triedAt = i;
        }
        if (record->getMessageNumber() == KO_MSG_FAILOVER_FAILED) {
            ++failoverFailed;
            failedAt = i;
        }
    }
    ASSERT_GT(list->getCount(), 0u);
    EXPECT_EQ(list->getErrorAt(0)->getNativeError(), kLostNative) << seen;
    EXPECT_GE(tried, 1) << seen;
    EXPECT_EQ(failoverFailed, 1) << seen;
    EXPECT_GT(triedAt, 0u) << seen;
    EXPECT_GT(failedAt, 0u) << seen;
    EXPECT_EQ(stub->getCurrentConnection(), first);
}

TEST_P(ConnectionCallLocks, TheCallsLockIsHeldWhileItsFailoverConnects)
{
    KoHandleLock* callLock = koCallLock(first, KoCallOf::Connection);
    ASSERT_NE(callLock, nullptr);
    std::atomic<int> tries{0};
    std::atomic<int> taken{0};
    // The lock the failover's connection steps find lent to them: the
    // call's, which its exit holds, not taken again (where the alternate's
    // connect takes the handle's lock, a lock it took anew would be as busy).
    const KoHandleLock* lentToConnect = nullptr;
    StepConnection::onAlternate = [&] {
        lentToConnect = KoCallLockLent::current();
        std::thread other([&] {
            KoHandleHold hold;
            ++tries;
            if (hold.tryTake(callLock))
                ++taken;
        });
        other.join();
    };
    const SQLRETURN rc = callThatLosesTheLink();
    const BaseErrorList* list = stub->getDiagnostics();
    std::string seen;
    for (KoSize i = 0; i < list->getCount(); ++i) {
        char state[6] = {};
        list->getErrorAt(i)->getSqlState(state);
        seen += std::string(state) + "\n";
    }
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_EQ(tries.load(), 1) << "the failover did not connect to the alternate: " << seen;
    EXPECT_EQ(taken.load(), 0) << mode().callLock << " was free while the failing call's failover connected";
    EXPECT_EQ(lentToConnect, callLock) << "the call's lock was not lent to its failover";
    EXPECT_NE(stub->getCurrentConnection(), first);
    EXPECT_EQ(korank::heldCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(ModesAndCalls, ConnectionCallLocks,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::Values(ConnCall::SetAttribute, ConnCall::EndTran)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) == ConnCall::SetAttribute ? "_SetAttribute" : "_EndTran");
                         });

#if defined(KO_LOCK_RANKS)

// The driver never enters its own door: one entered from inside the
// failover's rebuild of a statement asks for the lock that the failover
// holds for it (the statement's own, or the call lock the failing call's
// entrance took), and a test build stops there, naming the lock, where it
// is asked for again and where it was taken, instead of hanging.
TEST_P(FailoverLocks, ADoorEnteredInsideTheRebuildStopsNamingBothSites)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LockStatement* idle = make(false, true);
            LockStatement* failing = make(true);
            if (idle != nullptr && failing != nullptr && prepare(idle, u"SELECT 2") == SQL_SUCCESS)
                prepare(failing, u"SELECT 1");
        },
        std::string("lock order: ") + GetParam().callLock +
            " taken again at .*stmtcall.h:[0-9]+ while held since .*:[0-9]+ \\(not recursive\\)");
}

// The guards of a statement's and a descriptor's call lock, taken outside
// a call, name the site that uses them in the stop, not their own header.
struct GuardUse {
    const char* name;
    void (*take)(BaseStatement*);
    const char* lock;
};

const GuardUse kGuardUses[] = {
    {"Statement", [](BaseStatement* s) { KoStatementCallGuard guard(s); }, "BaseStatement::statementLock"},
    {"Descriptor", [](BaseStatement* s) { KoDescriptorCallGuard guard(s->ard); }, "BaseDescriptor::descriptorLock"},
};

class CallGuardSiteDeathTest : public ::testing::TestWithParam<GuardUse> {};

TEST_P(CallGuardSiteDeathTest, TheStopNamesTheGuardsUser)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const GuardUse& c = GetParam();
    EXPECT_DEATH(
        {
            MemoryConnection connection;
            BaseStatement* statement = newPlainStatement(&connection);
            KoHandleLock later(KoLockRank::History, "a later lock");
            KoHandleHold held(&later);
            if (statement != nullptr && statement->baseInitialize() == 0 && statement->ard != nullptr)
                c.take(statement);
        },
        std::string("lock order: ") + c.lock +
            " \\(rank 20\\) taken at [^ ]*test_failover_locks.cpp:[0-9]+ while a later lock \\(rank 40\\) is held "
            "since [^ ]*test_failover_locks.cpp:[0-9]+");
}

INSTANTIATE_TEST_SUITE_P(Guards, CallGuardSiteDeathTest, ::testing::ValuesIn(kGuardUses),
                         [](const auto& p) { return std::string(p.param.name); });

#endif

INSTANTIATE_TEST_SUITE_P(Modes, FailoverLocks, ::testing::ValuesIn(kModes),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace failover_locks
