// The repositioning of a forward-only cursor after a failover moved its
// statement, against a result held in memory: the rows the application had
// are read again, and the block it holds comes back as it was, the row
// SQLSetPos named still the current one; a held block that starts past the
// rows read again is a lost result, never the row before it in its place.
#include <gtest/gtest.h>

#include <string>

#include "rows_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_error_scope.h"

namespace {

struct RepositionCase {
    const char* name;
    std::int64_t heldFirst;  // the held block's first row (from 1)
    std::int64_t heldRows;
    std::int64_t heldRow;    // the row SQLSetPos named (from 0)
    std::int64_t hashed;     // rows the application had read
    bool lost;               // the repositioning reports the result lost
};

const RepositionCase kRepositionCases[] = {
    {"BlockMiddleRowStaysCurrent", 11, 5, 2, 15, false},
    {"BlockLastRowStaysCurrent", 11, 5, 4, 15, false},
    {"BlockFirstRow", 11, 5, 0, 15, false},
    {"PartBlockAtTheEnd", 16, 5, 3, 18, false},
    {"BlockPastTheRowsReadIsLost", 11, 5, 2, 10, true},
    {"BlockFarPastTheRowsReadIsLost", 16, 5, 0, 5, true},
};

class FailoverReposition : public ::testing::TestWithParam<RepositionCase> {};

TEST_P(FailoverReposition, HeldBlockComesBackAsHeldOrIsReportedLost)
{
    const RepositionCase& c = GetParam();
    MemoryConnection connection;
    ConnAccess::session(connection).failoverMode = 2;
    // Rows are counted, not compared: the test is where the cursor stands.
    ConnAccess::settings(connection).options[OPT_FailoverGranularity].number = 3;
    ConnAccess::settings(connection).options[OPT_FailoverGranularity].source = KO_SRC_STRING;
    ErrorListScope scope;
    auto* stmt = newTestStatement<RowsStatement>(&connection);
    ASSERT_NE(nullptr, stmt);
    ASSERT_EQ(0, stmt->initialize());
    MemTable table;
    table.columns = {{SQL_INTEGER, 10}};
    for (int id = 1; id <= 20; ++id)
        table.rows.push_back({memInt(id)});
    ASSERT_EQ(0, stmt->open(table, u"SELECT id FROM t"));
    // The block the application holds, a row of it positioned, as the
    // failover that moved the statement found it.
    CursorAt held;
    held.rowsetStart = c.heldFirst;
    held.rowsInRowset = c.heldRows;
    held.rowInRowset = c.heldRow;
    StmtScenario::cursorAt(stmt, held);
    stmt->framework()->startFailover(true);
    MidFailover counted;
    counted.hashedPosition = c.hashed;
    StmtScenario::midFailover(stmt, counted);

    const int rc = stmt->framework()->NXAFReposition();
    const KoCursorState& cursor = stmt->framework()->cursorState();
    if (c.lost) {
        EXPECT_EQ(1, rc);
        EXPECT_NE(KO_STMT_CURSOR_OPEN, static_cast<int>(stmtAccess(stmt).state()));
        // No row of the result is current: nothing is read in the block's place.
        EXPECT_LE(cursor.rowsetStart(), 0);
    } else {
        ASSERT_EQ(0, rc) << firstState(stmt->framework()->getDiagnostics());
        EXPECT_EQ(c.heldFirst, cursor.rowsetStart());
        EXPECT_EQ(c.heldRows, cursor.rowsInRowset());
        EXPECT_EQ(c.heldRow, cursor.rowInRowset());
        // The driver stands on the last row the application had read.
        EXPECT_EQ(static_cast<size_t>(c.hashed), stmt->current);
    }
    StmtScenario::inState(stmt, KO_STMT_ALLOCATED);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(HeldBlocks, FailoverReposition, ::testing::ValuesIn(kRepositionCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
