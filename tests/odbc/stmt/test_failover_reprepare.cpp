// A failover's rebuild of a prepared statement whose text the new
// connection refuses: FailoverGranularity 1 and 2 want every statement back,
// so the failover ends there (6175 naming the list, 6191 without one) and the
// new connection is cut off; 0 and 3 leave the statement to report it at its
// next call.  The service prepares lazily (its refusal comes with the
// execution), so only a statement whose preparation fails reaches this.
#include <gtest/gtest.h>

#include <string>

#include "core/koobject.h"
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

// A statement whose preparation the new server refuses.
class RefusedPrepare : public RowsStatement {
public:
    SQLRETURN SQLPrepareW(SQLWCHAR*, SQLINTEGER) override
    {
        ++prepares;
        return SQL_ERROR;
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
    second.failoverMode = 2;
    second.options[OPT_FailoverGranularity].number = c.granularity;
    second.options[OPT_FailoverGranularity].source = KO_SRC_STRING;
    static const KoWChar kList[] = {'(', 'H', 'o', 's', 't', 'N', 'a', 'm', 'e', '=', 'h', '2', ')', 0};
    if (c.listed) {
        second.alternateServerList = ramAllocStrW(kList);
        ASSERT_NE(nullptr, second.alternateServerList);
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
    BaseErrorList* list = stmt->framework()->getDiagnostics();
    if (c.message == 0) {
        EXPECT_EQ("", firstState(list));
    } else {
        EXPECT_EQ("08S01", firstState(list));
        ASSERT_NE(nullptr, list->getErrorAtPos(1));
        EXPECT_EQ(c.message, list->getErrorAtPos(1)->getMessageNumber());
    }
    StmtScenario::inState(stmt, KO_STMT_ALLOCATED);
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
