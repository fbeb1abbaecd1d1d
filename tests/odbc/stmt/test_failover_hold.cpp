// The failover's hold of the statements it moves, driven on real threads
// over two connections of the server double (THREADSAFE, the hold's bound
// in milliseconds): a call busy inside its statement is left behind, the
// failing call's failover returns while that call is still inside, and the
// busy statement meets the failover's outcome at its next call (moved, or
// failed as the others were).  The statement left idle is moved or failed by
// the failover itself, wherever it was allocated.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/koerror.h"
#include "odbc/conn/baseconn.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"
#include "tests/odbc/conn/server_double.h"

namespace failover_hold {

using namespace server_double;

// Far above what a loaded machine needs; met only when the hold waits.
constexpr auto kBound = std::chrono::seconds(30);

// A one-shot gate: the busy call says it is inside, then stays until the
// test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool inside = false;
    bool open = false;

    void enterAndWait()
    {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    bool waitInside()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kBound, [&] { return inside; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// A statement whose preparation on the first server stops at the gate
// (when it has one), then loses the link (when told to); elsewhere, and
// the second time, it prepares.
class HoldStatement : public BaseStatementHooks {
public:
    HoldStatement(ServerConnection* first, Gate* gate, bool losesLink)
        : first_(first), gate_(gate), losesLink_(losesLink)
    {
    }
    int prepareCompileW(BaseSqlStringW*) override
    {
        ++prepares;
        if (framework()->getConnection() != first_)
            return 0;
        if (gate_ != nullptr) {
            Gate* gate = gate_;
            gate_ = nullptr;
            gate->enterAndWait();
        }
        if (losesLink_) {
            losesLink_ = false;
            addOdbcError(ODBC_08S01);
            return 1;
        }
        return 0;
    }
    int prepares = 0;

private:
    ServerConnection* first_;
    Gate* gate_;
    bool losesLink_;
};

SQLRETURN prepare(HoldStatement* s, const char16_t* text)
{
    return s->SQLPrepareW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)), SQL_NTS);
}

// Every record's SQLSTATE and message number, one per line.
std::string records(BaseStatement* s)
{
    std::string all;
    for (KoSize i = 0; i < s->errorList->getCount(); ++i) {
        KoError* record = s->errorList->getErrorAt(i);
        KoWChar state[6] = {};
        BaseErrorList::getSqlStateW(record, state);
        for (int k = 0; k < 5 && state[k] != 0; ++k)
            all += static_cast<char>(state[k]);
        all += " " + std::to_string(record->getMessageNumber()) + "\n";
    }
    return all;
}

enum class Idle { First, Last };

struct HoldCase {
    const char* name;
    bool alternateUp;
    Idle idle;        // allocated before the busy statement, or after the failing one
    bool busyLosesLink;  // the busy call meets the lost link too, once let go
};

class FailoverHoldThreads : public ::testing::TestWithParam<HoldCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(attachServer(&env, stub, first), 0);
        ASSERT_EQ(driverConnect(first, "DRIVER={TessaTest};HostName=h1;PortNumber=1;ASRV=(HostName=h2);FailoverMode=1;"
                                       "THREADCAPABILITY=THREADSAFE"),
                  SQL_SUCCESS);
        ASSERT_EQ(first->settings().threadingMode, THREADSAFE);
        // A bound of milliseconds: the busy call outlasts it by far.
        stub->failover.holdBoundMs = 20;
    }
    void TearDown() override
    {
        for (HoldStatement* s : {idle, busy, failing})
            dropTestStatement(s);
        delete stub;
    }
    HoldStatement* make(Gate* gate, bool losesLink)
    {
        return newTestStatement<HoldStatement>(first, first, gate, losesLink);
    }

    ServerEnv env;
    BaseStubConnection* stub = nullptr;
    ServerConnection* first = nullptr;
    HoldStatement* idle = nullptr;
    HoldStatement* busy = nullptr;
    HoldStatement* failing = nullptr;
};

TEST_P(FailoverHoldThreads, LeftBehindWhileBusyTheFailingCallReturnsAndEachMeetsTheOutcome)
{
    const HoldCase& c = GetParam();
    Gate gate;
    if (c.idle == Idle::First)
        idle = make(nullptr, false);
    busy = make(&gate, c.busyLosesLink);
    failing = make(nullptr, true);
    if (c.idle == Idle::Last)
        idle = make(nullptr, false);
    ASSERT_TRUE(idle != nullptr && busy != nullptr && failing != nullptr);
    ASSERT_EQ(prepare(idle, u"SELECT 2"), SQL_SUCCESS) << records(idle->framework());
    if (!c.alternateUp)
        ServerConnection::refused = {"h1:1", "h2:1"};

    SQLRETURN busyRc = SQL_ERROR;
    std::thread busyCall([&] { busyRc = prepare(busy, u"SELECT 1"); });
    ASSERT_TRUE(gate.waitInside());

    std::mutex m;
    std::condition_variable cv;
    bool failed = false;
    SQLRETURN failRc = SQL_SUCCESS;
    std::thread failingCall([&] {
        const SQLRETURN rc = prepare(failing, u"SELECT 3");
        std::lock_guard<std::mutex> lock(m);
        failRc = rc;
        failed = true;
        cv.notify_all();
    });
    bool returnedWhileBusy = false;
    {
        // A failover that waited for the busy statement's lock would not
        // return before the gate opens.
        std::unique_lock<std::mutex> lock(m);
        returnedWhileBusy = cv.wait_for(lock, kBound, [&] { return failed; });
    }
    gate.letGo();
    failingCall.join();
    busyCall.join();
    ASSERT_TRUE(returnedWhileBusy) << "the failing call waited for the busy one";

    BaseConnection* now = stub->getCurrentConnection();
    const std::string failRecords = records(failing->framework());
    EXPECT_EQ(failRc, SQL_ERROR) << failRecords;
    EXPECT_EQ(failRecords.substr(0, 5), "08S01") << failRecords;
    // Busy's call ended on the connection it began on, as it left it: it
    // prepared, or met the lost link, and reports the failed failover when
    // there was one (no failover of its own starts).
    const std::string busyRecords = records(busy->framework());
    EXPECT_EQ(busy->prepares, 1);
    if (!c.busyLosesLink) {
        EXPECT_EQ(busyRc, SQL_SUCCESS) << busyRecords;
    } else {
        EXPECT_EQ(busyRc, SQL_ERROR) << busyRecords;
        EXPECT_EQ(busyRecords.substr(0, 5), "08S01") << busyRecords;
        EXPECT_EQ(busyRecords.find("6175") != std::string::npos, !c.alternateUp) << busyRecords;
        EXPECT_EQ(busyRecords.find("40001"), std::string::npos) << busyRecords;
    }
    EXPECT_EQ(busy->framework()->getConnection(), first);
    if (c.alternateUp) {
        ASSERT_NE(now, first);
        EXPECT_NE(failRecords.find("40001"), std::string::npos) << failRecords;
        // The failover moved the others itself.
        EXPECT_EQ(failing->framework()->getConnection(), now);
        EXPECT_EQ(idle->framework()->getConnection(), now);
    } else {
        EXPECT_EQ(now, first);
        EXPECT_NE(failRecords.find("6175"), std::string::npos) << failRecords;
    }

    // Busy's next call meets the outcome: moved (its events replayed where
    // the handle is now, the move reported), or failed as the others, unless
    // its own call reported that already.
    const SQLRETURN next = prepare(busy, u"SELECT 1");
    const std::string nextRecords = records(busy->framework());
    if (c.alternateUp) {
        EXPECT_EQ(busy->framework()->getConnection(), now);
        EXPECT_EQ(next, SQL_SUCCESS_WITH_INFO) << nextRecords;
        EXPECT_EQ(nextRecords.substr(0, 5), "01000") << nextRecords;
    } else if (!c.busyLosesLink) {
        EXPECT_EQ(busy->framework()->getConnection(), first);
        EXPECT_EQ(next, SQL_ERROR) << nextRecords;
        EXPECT_EQ(nextRecords.substr(0, 5), "08S01") << nextRecords;
        EXPECT_NE(nextRecords.find("6175"), std::string::npos) << nextRecords;
    } else {
        EXPECT_EQ(next, SQL_SUCCESS) << nextRecords;
    }
    // Once: then it prepares where it is.
    EXPECT_EQ(prepare(busy, u"SELECT 1"), SQL_SUCCESS) << records(busy->framework());
    EXPECT_EQ(busy->framework()->getConnection(), c.alternateUp ? now : first);
    SQLSMALLINT params = -1;

    // The idle statement, moved or failed by the failover, says so at its
    // next call.
    const SQLRETURN idleNext = idle->SQLNumParams(&params);
    const std::string idleRecords = records(idle->framework());
    if (c.alternateUp) {
        EXPECT_EQ(idleNext, SQL_SUCCESS_WITH_INFO) << idleRecords;
        EXPECT_EQ(idleRecords.substr(0, 5), "01000") << idleRecords;
    } else {
        EXPECT_EQ(idleNext, SQL_ERROR) << idleRecords;
        EXPECT_EQ(idleRecords.substr(0, 5), "08S01") << idleRecords;
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FailoverHoldThreads,
                         ::testing::Values(HoldCase{"AlternateUpIdleFirst", true, Idle::First, false},
                                           HoldCase{"AlternateUpIdleLast", true, Idle::Last, false},
                                           HoldCase{"AlternateDownIdleFirst", false, Idle::First, false},
                                           HoldCase{"AlternateDownIdleLast", false, Idle::Last, false},
                                           HoldCase{"AlternateUpBusyLosesLink", true, Idle::Last, true},
                                           HoldCase{"AlternateDownBusyLosesLink", false, Idle::First, true}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace failover_hold
