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
#include <vector>

#include "core/koerror.h"
#include "odbc/conn/baseconn.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"
#include "tests/odbc/conn/conn_lock_access.h"
#include "tests/odbc/conn/server_double.h"

namespace failover_locks {

using namespace server_double;

// A server connection that runs the test's step when it logs on to the
// second server (the failover's connect of the alternate).
class StepConnection : public ServerConnection {
public:
    explicit StepConnection(BaseEnv* environment) : ServerConnection(environment) {}
    int connectLogon() override
    {
        if (target == "h2:1" && onAlternate)
            onAlternate();
        return ServerConnection::connectLogon();
    }
    static inline std::function<void()> onAlternate;
};

using StepEnv = DoubleEnv<StepConnection>;

// A statement that loses the link at its first preparation on the first
// server; with reenter, its preparation anywhere else (the failover's
// rebuild of it) enters its own door.
class LockStatement : public BaseStatementHooks {
public:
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
            addOdbcError(ODBC_08S01);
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

class FailoverLocks : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        StepConnection::onAlternate = nullptr;
        ServerConnection::refused.clear();
        ServerConnection::fatal.clear();
        ASSERT_EQ(attachDouble(&env, stub, first), 0);
        ASSERT_EQ(driverConnect(first, std::string("DRIVER={TessaTest};HostName=h1;PortNumber=1;ASRV=(HostName=h2);"
                                                   "FailoverMode=1") +
                                           GetParam().keys),
                  SQL_SUCCESS);
        ASSERT_EQ(first->threadingMode, GetParam().mode);
    }
    void TearDown() override
    {
        StepConnection::onAlternate = nullptr;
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

#endif

INSTANTIATE_TEST_SUITE_P(Modes, FailoverLocks, ::testing::ValuesIn(kModes),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace failover_locks
