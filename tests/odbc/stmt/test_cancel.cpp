// SQLCancel on a statement served from memory: the idle cancel by ODBC
// version and workaround, a need-data state, and a cancel from another
// thread while a call runs (the threads suite also runs under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/ramgbvar.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/connopts.h"
#include "odbc/stmt/baserecord.h"
#include "tests/odbc/stmt/memory_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// What a fetch meets once the server was asked to stop: the execution the
// server cleared, the server's own cancel error, a row received before, or
// the end of the rows.
enum class FetchMet { ClearedExecution, ServiceCancel, RowReceived, EndOfRows };

// A statement whose execute and fetch wait until the server is asked to
// stop them, or until a time limit; it records every server cancel.
class BlockingStatement : public MemoryStatement {
public:
    using MemoryStatement::MemoryStatement;

    bool waitForStop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [this] { return stopAsked; });
        running = false;
        const bool stopped = stopAsked;
        stopAsked = false;
        return stopped;
    }
    SQLRETURN SQLFetch() override
    {
        framework()->standardEntrance(SQL_API_SQLFETCH);
        waitForStop();
        switch (met) {
        case FetchMet::ClearedExecution:
            *addOdbcError(ODBC_HY010, 0) << "Unknown or cleared execution 7";
            return framework()->standardExit(SQL_ERROR);
        case FetchMet::ServiceCancel:
            addOdbcError(ODBC_HY008);
            return framework()->standardExit(SQL_ERROR);
        case FetchMet::RowReceived:
            return framework()->standardExit(SQL_SUCCESS);
        case FetchMet::EndOfRows:
            break;
        }
        return framework()->standardExit(SQL_NO_DATA);
    }
    SQLRETURN SQLExecDirectW(SQLWCHAR*, SQLINTEGER) override
    {
        framework()->standardEntrance(SQL_API_SQLEXECDIRECT);
        const bool stopped = waitForStop();
        // The exit takes the statement's exit lock: not while holding ours,
        // which the cancel takes under that lock.
        if (stopped) {
            addOdbcError(ODBC_HY008);
            return framework()->standardExit(SQL_ERROR);
        }
        return framework()->standardExit(SQL_SUCCESS);
    }
    void cancelServerOp() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++serverCancels;
        stopAsked = true;
        changed.notify_all();
    }
    void waitUntilRunning()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return running; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool stopAsked = false;
    int serverCancels = 0;
    FetchMet met = FetchMet::ServiceCancel;
};

class CancelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<BlockingStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
    }
    void TearDown() override { EXPECT_EQ(statement->SQLFreeStmt(SQL_DROP), SQL_SUCCESS); }
    SQLRETURN prepare(const char16_t* text)
    {
        return statement->SQLPrepareW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)), SQL_NTS);
    }
    void setWorkarounds2(std::int64_t bits)
    {
        ConnAccess::settings(connection).options[OPT_WORKAROUNDS2].number = bits;
        ConnAccess::settings(connection).options[OPT_WORKAROUNDS2].source = KO_SRC_STRING;
    }

    MemoryConnection connection;
    BlockingStatement* statement = nullptr;
};

// ODBC 3 without a running call: the cursor closes, a prepared statement
// stays prepared.  WORKAROUNDS2 0x40000 asks for ODBC 2's cancel, which
// also says so (01S05).
TEST_F(CancelTest, IdleCancelClosesTheCursorWithOdbc2sNoticeUnderTheWorkaround)
{
    struct Case {
        std::int64_t workarounds2;
        SQLRETURN result;
        const char* state;
        std::int32_t after;
    };
    const Case cases[] = {{0, SQL_SUCCESS, "", KO_STMT_PREPARED},
                          {0x40000, SQL_SUCCESS_WITH_INFO, "01S05", KO_STMT_PREPARED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workarounds2);
        setWorkarounds2(c.workarounds2);
        ASSERT_EQ(prepare(u"SELECT 2"), SQL_SUCCESS);
        ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
        ASSERT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
        EXPECT_EQ(statement->SQLCancel(), c.result);
        EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), c.state);
        EXPECT_EQ(stmtAccess(statement).state(), c.after);
        EXPECT_EQ(statement->serverCancels, 0);
        EXPECT_EQ(stmtAccess(statement).currentFunctionId().load(), 0xFFFF);
        EXPECT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    }
}

// The cancel's close is recorded in the failover history as any close is:
// the cursor's event goes, so a failover prepares the statement again and
// opens no cursor.
TEST_F(CancelTest, ACancelsCloseIsInTheFailoverHistory)
{
    ConnAccess::session(connection).failoverMode = 1;
    setWorkarounds2(0x40000);
    ASSERT_EQ(prepare(u"SELECT 2"), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    auto events = [&] {
        std::vector<std::int32_t> ids;
        KoDList& history = ConnAccess::history(connection);
        for (KoDNode* n = history.first(); n != nullptr; n = n == history.last() ? nullptr : n->next) {
            auto* e = static_cast<BaseBufferedEvent*>(n);
            if (e->owner == statement->framework() && e->kind == 3)
                ids.push_back(e->id);
        }
        return ids;
    };
    ASSERT_EQ(events(), std::vector<std::int32_t>({2, 4}));
    EXPECT_EQ(statement->SQLCancel(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    EXPECT_EQ(events(), std::vector<std::int32_t>({2}));
    ConnAccess::session(connection).failoverMode = 0;
}

// While SQLParamData has handed out a parameter the cancel abandons the
// data-at-execution sequence: the saved values go, the statement closes.
TEST_F(CancelTest, CancelInTheNeedDataStateDropsTheSavedValues)
{
    ASSERT_EQ(prepare(u"SELECT 1"), SQL_SUCCESS);
    ASSERT_EQ(stmtAccess(statement).ipd()->setCount(1), 0);
    auto* record = static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(1));
    record->putDataBuffer = static_cast<char*>(ramAlloc(16));
    record->putDataCapacity = 16;
    record->putDataLength = 5;
    StmtScenario::waitingForData(statement, 1, true);
    EXPECT_EQ(statement->SQLCancel(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "01S05");
    EXPECT_EQ(record->putDataBuffer, nullptr);
    EXPECT_EQ(record->putDataLength, 0);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
}

// A cancel from another thread while the execute runs: the server is asked
// once, the running call's function id is left alone (its exit resets it),
// and the call ends with the cancel error.  Repeated with random timing.
TEST_F(CancelTest, CancelThreadsStopARunningCallAndLeaveItsFunctionId)
{
    std::mt19937 random(7);
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        statement->serverCancels = 0;
        SQLRETURN cancelResult = SQL_ERROR;
        std::uint16_t seenId = 0;
        const int pause = static_cast<int>(random() % 200);
        std::thread canceller([&] {
            statement->waitUntilRunning();
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            seenId = stmtAccess(statement).currentFunctionId().load();
            cancelResult = statement->SQLCancel();
        });
        SQLWCHAR text[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
        const SQLRETURN rc = statement->SQLExecDirectW(text, SQL_NTS);
        canceller.join();
        EXPECT_EQ(seenId, SQL_API_SQLEXECDIRECT);
        EXPECT_EQ(cancelResult, SQL_SUCCESS);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY008");
        EXPECT_EQ(statement->serverCancels, 1);
        EXPECT_EQ(stmtAccess(statement).currentFunctionId().load(), 0xFFFF);
        EXPECT_EQ(stmtAccess(statement).cancelled().load(), 0);
        if (::testing::Test::HasFailure())
            break;
    }
}

// A cancel from another thread while a fetch runs: whatever the fetch met
// after the server cleared the execution, the call ends with HY008 alone
// and the cursor is closed, so that the statement is never left open on the
// cleared execution; the prepared statement runs again.
TEST_F(CancelTest, CancelThreadsCloseTheCursorOfARunningFetch)
{
    const FetchMet cases[] = {FetchMet::ClearedExecution, FetchMet::ServiceCancel, FetchMet::RowReceived,
                              FetchMet::EndOfRows};
    for (FetchMet met : cases) {
        SCOPED_TRACE(static_cast<int>(met));
        statement->met = met;
        statement->serverCancels = 0;
        ASSERT_EQ(prepare(u"SELECT 2"), SQL_SUCCESS);
        ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
        ASSERT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
        const int resets = statement->preparedResets;
        SQLRETURN cancelResult = SQL_ERROR;
        std::thread canceller([&] {
            statement->waitUntilRunning();
            cancelResult = statement->SQLCancel();
        });
        const SQLRETURN rc = statement->SQLFetch();
        canceller.join();
        EXPECT_EQ(cancelResult, SQL_SUCCESS);
        EXPECT_EQ(statement->serverCancels, 1);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(statement->framework()->getDiagnostics()->getRecordCount(), 1);
        EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY008");
        EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
        EXPECT_EQ(statement->preparedResets, resets + 1);
        EXPECT_EQ(stmtAccess(statement).currentFunctionId().load(), 0xFFFF);
        EXPECT_EQ(stmtAccess(statement).cancelled().load(), 0);
        // Nothing is left for the next call to close.
        EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS);
        EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
        EXPECT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
        if (::testing::Test::HasFailure())
            break;
    }
}

}  // namespace
