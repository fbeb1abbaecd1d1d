// A failover's rebuild of a prepared statement whose text the new
// connection refuses: FailoverGranularity 1 and 2 want every statement back,
// so the failover ends there (6175 naming the list, 6191 without one) and the
// new connection is cut off; 0 and 3 leave the statement to report it at its
// next call.  The service prepares lazily (its refusal comes with the
// execution), so only a statement whose preparation fails reaches this.
// The rebuild runs under the locks its caller holds: it calls the
// statement's operations, never the door the application enters.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/koobject.h"
#include "tests/odbc/conn/conn_access.h"
#include "core/ramgbvar.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/diag/odbcstate.h"
#include "rows_statement.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"
#include "stmt_test_util.h"
#include "test_error_scope.h"

namespace {

// The new connection: counts its cut-offs.
class KillableConnection : public MemoryConnection {
public:
    int killConn() override
    {
        ++kills;
        return 0;
    }
    int kills = 0;
};

// A statement whose preparation the new server refuses: the rebuild
// prepares through the statement's operation, which compiles here.
class RefusedPrepare : public RowsStatement {
public:
    int prepareCompileW(BaseSqlStringW*) override
    {
        ++prepares;
        return 1;
    }
    int prepares = 0;
};

struct ReprepareCase {
    const char* name;
    std::int64_t granularity;
    bool listed;
    bool killed;
    unsigned short message;  // of the 08S01 record; 0: none
};

class FailoverReprepareKill : public ::testing::TestWithParam<ReprepareCase> {};

TEST_P(FailoverReprepareKill, RefusedTextEndsTheFailoverAtGranularityOneAndTwo)
{
    const ReprepareCase& c = GetParam();
    MemoryConnection first;
    KillableConnection second;
    ConnAccess::session(second).failoverMode = 2;
    ConnAccess::settings(second).options[OPT_FailoverGranularity].number = c.granularity;
    ConnAccess::settings(second).options[OPT_FailoverGranularity].source = KO_SRC_STRING;
    static const KoWChar kList[] = {'(', 'H', 'o', 's', 't', 'N', 'a', 'm', 'e', '=', 'h', '2', ')', 0};
    if (c.listed) {
        ConnAccess::settings(second).alternateServerList = ramAllocStrW(kList);
        ASSERT_NE(nullptr, ConnAccess::settings(second).alternateServerList);
    }
    ErrorListScope scope;
    auto* stmt = newTestStatement<RefusedPrepare>(&first);
    ASSERT_NE(nullptr, stmt);
    ASSERT_EQ(0, stmt->initialize());
    // A statement the application prepared, as the failover's move leaves it.
    static const KoWChar kText[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
    StmtScenario::inState(stmt, KO_STMT_ALLOCATED);
    StmtScenario::executionKind(stmt, KO_EXEC_PREPARED);
    MidFailover kept;
    kept.text = kText;
    kept.step = KoFailoverStep::Rebuilding;
    StmtScenario::midFailover(stmt, kept);
    KoDList history;
    EXPECT_EQ(1, stmt->framework()->stmtFailoverCommon(&second, &history, 1));
    EXPECT_EQ(1, stmt->prepares);
    EXPECT_EQ(c.killed ? 1 : 0, second.kills);
    EXPECT_EQ(c.killed, stmt->framework()->failoverState().failoverStep() == KoFailoverStep::GivenUp);
    EXPECT_EQ(0, stmt->framework()->failoverState().failoverReplaying);
    // The refusal's own record stays beside what the failover posts: the
    // lost link (08S01) with the failover's message, or nothing until the
    // statement's next call.
    BaseErrorList* list = stmt->framework()->getDiagnostics();
    unsigned short failoverMessage = 0;
    for (KoSize pos = 1; pos <= list->getCount(); ++pos) {
        KoError* record = list->getErrorAtPos(pos);
        KoWChar state[6] = {};
        BaseErrorList::getSqlStateW(record, state);
        const KoWChar lost[6] = {'0', '8', 'S', '0', '1', 0};
        if (std::equal(state, state + 6, lost))
            failoverMessage = static_cast<unsigned short>(record->getMessageNumber());
    }
    EXPECT_EQ(c.message, failoverMessage);
    StmtScenario::inState(stmt, KO_STMT_ALLOCATED);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// A statement whose text the new server compiles.
class CompiledPrepare : public RowsStatement {
public:
    int prepareCompileW(BaseSqlStringW*) override
    {
        ++compiles;
        return 0;
    }
    int compiles = 0;
};

// The failover holds the lock the statement's calls take while it rebuilds
// the statement: a rebuild that entered the statement's door would wait on
// this thread for that lock for ever.
TEST(FailoverReprepareLocks, TheRebuildPreparesUnderTheLockItsCallerHolds)
{
    MemoryConnection first;
    MemoryConnection second;
    ConnAccess::session(second).failoverMode = 2;
    ErrorListScope scope;
    auto* stmt = newTestStatement<CompiledPrepare>(&first);
    ASSERT_NE(nullptr, stmt);
    ASSERT_EQ(0, stmt->initialize());
    static const KoWChar kText[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
    StmtScenario::inState(stmt, KO_STMT_ALLOCATED);
    StmtScenario::executionKind(stmt, KO_EXEC_PREPARED);
    MidFailover kept;
    kept.text = kText;
    kept.step = KoFailoverStep::Rebuilding;
    StmtScenario::midFailover(stmt, kept);
    KoDList history;
    std::promise<int> rebuilt;
    std::future<int> outcome = rebuilt.get_future();
    std::thread failover([&] {
        KoStatementCallGuard held(stmt->framework());
        KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
        rebuilt.set_value(stmt->framework()->stmtFailoverCommon(&second, &history, 1));
        KoErrorKeeper::giveUpErrorList();
    });
    // Generous: the rebuild is a few calls in memory.
    const bool ended = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        // The thread waits for itself: nothing can end it.
        failover.detach();
        FAIL() << "the rebuild waited for the lock its own thread holds";
    }
    failover.join();
    EXPECT_EQ(0, outcome.get());
    EXPECT_EQ(1, stmt->compiles);
    EXPECT_EQ(KO_STMT_PREPARED, stmtAccess(stmt).state());
    EXPECT_EQ(0, stmt->framework()->failoverState().failoverReplaying);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(
    Granularity, FailoverReprepareKill,
    ::testing::Values(ReprepareCase{"OneListed", 1, true, true, KO_MSG_FAILOVER_FAILED},
                      ReprepareCase{"TwoListed", 2, true, true, KO_MSG_FAILOVER_FAILED},
                      ReprepareCase{"OneUnlisted", 1, false, true, KO_MSG_FAILOVER_FAILED_NO_LIST},
                      ReprepareCase{"TwoUnlisted", 2, false, true, KO_MSG_FAILOVER_FAILED_NO_LIST},
                      ReprepareCase{"ZeroLeavesItForLater", 0, true, false, 0},
                      ReprepareCase{"ThreeLeavesItForLater", 3, false, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
