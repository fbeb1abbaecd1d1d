// Leaving results and preparations: SQLCloseCursor and SQLFreeStmt's
// close, unbind, reset-parameters and drop on a statement served from memory.
#include <gtest/gtest.h>

#include "tests/odbc/stmt/memory_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "core/ramgbvar.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Each test gets a fresh statement on a connection of its own. MemoryStatement counts the calls to
// its reset and unbind hooks and can be told to fail them, which is how the tests see what the
// statement asked of its service.
class CloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<MemoryStatement>(&connection);
        ASSERT_NE(statement, nullptr);
        ASSERT_EQ(statement->initialize(), 0);
    }
    void TearDown() override
    {
        // A test that has dropped the statement itself sets the pointer to null, so it is not
        // dropped twice.
        if (statement != nullptr) {
            EXPECT_EQ(statement->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
        }
    }
    SQLRETURN execDirect(const char16_t* text)
    {
        // The ODBC entry points take non-const SQLWCHAR text, hence the two casts; SQL_NTS says
        // that the text ends at its zero character.
        return statement->SQLExecDirectW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)), SQL_NTS);
    }
    SQLRETURN prepare(const char16_t* text)
    {
        return statement->SQLPrepareW(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)), SQL_NTS);
    }

    MemoryConnection connection;
    MemoryStatement* statement = nullptr;
};

TEST_F(CloseTest, CloseCursorOfADirectExecutionGoesBackToAllocated)
{
    ASSERT_EQ(execDirect(u"SELECT 2"), SQL_SUCCESS);
    // Checked first, so that the return to the allocated state below is known to come from the
    // close.
    ASSERT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
    EXPECT_EQ(statement->SQLCloseCursor(), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_ALLOCATED);
    EXPECT_EQ(statement->allocatedResets, 2);  // one before the execution, one for the close
}

TEST_F(CloseTest, CloseCursorOfAPreparedStatementKeepsThePreparation)
{
    ASSERT_EQ(prepare(u"SELECT 1"), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLCloseCursor(), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    // The close resets to the prepared state, not the allocated one; the execution before it added
    // nothing to this count.
    EXPECT_EQ(statement->preparedResets, 1);
    // Executes again without a new prepare.
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
}

TEST_F(CloseTest, CloseCursorWithoutACursorIsRefused)
{
    const struct {
        const char16_t* prepareText;
        const char16_t* directText;
    } cases[] = {{nullptr, nullptr}, {u"SELECT 1", nullptr}, {nullptr, u"UPDATE t"}};
    // The cases run one after another on the same statement: nothing executed, then prepared only,
    // then an UPDATE that ran but opened no cursor. Each starts from the state the one before
    // left.
    for (const auto& c : cases) {
        if (c.prepareText != nullptr) {
            ASSERT_EQ(prepare(c.prepareText), SQL_SUCCESS);
        }
        if (c.directText != nullptr) {
            ASSERT_EQ(execDirect(c.directText), SQL_SUCCESS);
        }
        // A refused close must leave the state as it was, whichever of the three it is.
        const std::int32_t before = stmtAccess(statement).state();
        EXPECT_EQ(statement->SQLCloseCursor(), SQL_ERROR);
        EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "24000");
        EXPECT_EQ(stmtAccess(statement).state(), before);
    }
}

// SQL_CLOSE closes a cursor if there is one and otherwise succeeds, where SQLCloseCursor reports
// 24000. After an execution of a prepared statement it too goes back to the preparation.
TEST_F(CloseTest, FreeStmtCloseSucceedsWithoutACursor)
{
    EXPECT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_ALLOCATED);
    ASSERT_EQ(prepare(u"SELECT 3"), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
}

TEST_F(CloseTest, CloseUnbindsOnlyByTheWorkaroundBit)
{
    char buffer[4];
    // Setting a field of record 2 raises the descriptor's count to 2, though column 1 has no
    // buffer.
    ASSERT_EQ(stmtAccess(statement).ard()->SQLSetDescFieldW(2, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).ard()->getCount(), 2);
    EXPECT_EQ(stmtAccess(statement).ard()->getRecord(2)->dataPtr, buffer);
    // Or-ed in, so the other workaround bits keep their values. The same SQL_CLOSE that kept the
    // binding a moment ago must now release it.
    ConnAccess::settings(connection).workarounds |= 0x20;
    ASSERT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // Unbound: the buffer goes, the records stay.
    EXPECT_EQ(stmtAccess(statement).ard()->getCount(), 2);
    EXPECT_EQ(stmtAccess(statement).ard()->getRecord(2)->dataPtr, nullptr);
}

TEST_F(CloseTest, UnbindReleasesEveryColumnBindingAndKeepsTheRecords)
{
    char buffer[4];
    char bookmark[8];
    BaseAXD* ard = stmtAccess(statement).ard();
    // Binding column 3 makes records up to 3, so the loop below also covers column 2, which was
    // never given anything.
    ASSERT_EQ(ard->SQLSetDescFieldW(3, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
    // ODBC passes integer fields such as precision and scale in the pointer argument itself, so 12
    // and 2 are values here, not addresses.
    ASSERT_EQ(ard->SQLSetDescFieldW(1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(12), 0), SQL_SUCCESS);
    ASSERT_EQ(ard->SQLSetDescFieldW(1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    // Record 0 is the bookmark column. Its pointer is set directly, to check that the unbind
    // starts at 0 and not at the first ordinary column.
    ard->getRecord(0)->dataPtr = bookmark;
    ASSERT_EQ(ard->addStmtBound(statement->framework()), 0);
    CursorAt checked;
    // Stands for an earlier check of the bindings through column 3, a result that is out of date
    // once they are gone and must return to 0.
    checked.boundThrough = 3;
    StmtScenario::cursorAt(statement, checked);
    ASSERT_EQ(stmtAccess(statement).maxBoundColumn(), 3);
    Marks bound;
    // Both flags are put on with the rest masked off, so the final comparison is exact: the unbind
    // takes away KO_BIND_BINDINGS_CHANGED and leaves KO_BIND_EMULATED_RETURN.
    bound.bindOn = KO_BIND_BINDINGS_CHANGED | KO_BIND_EMULATED_RETURN;
    bound.bindOff = ~static_cast<std::uint32_t>(KO_BIND_BINDINGS_CHANGED | KO_BIND_EMULATED_RETURN);
    StmtScenario::marked(statement, bound);
    auto* first = static_cast<BaseAXDRecord*>(ard->getRecord(1));
    // Setting precision and scale also marks them as set. This is checked first because zeros
    // after the unbind would otherwise prove nothing.
    ASSERT_EQ(first->precisionSet, 1);
    ASSERT_EQ(first->scaleSet, 1);

    EXPECT_EQ(statement->SQLFreeStmt(SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(ard->getCount(), 3);
    for (std::uint32_t i = 0; i <= 3; ++i) {
        auto* rec = static_cast<BaseAXDRecord*>(ard->getRecord(i));
        EXPECT_EQ(rec->dataPtr, nullptr) << i;
        EXPECT_EQ(rec->precisionSet, 0) << i;
        EXPECT_EQ(rec->scaleSet, 0) << i;
    }
    EXPECT_EQ(ard->isStmtBound(statement->framework()), 0);
    EXPECT_EQ(stmtAccess(statement).maxBoundColumn(), 0);
    EXPECT_EQ(stmtAccess(statement).bindFlags(), static_cast<std::uint32_t>(KO_BIND_EMULATED_RETURN));
    EXPECT_EQ(statement->unbinds, 1);
}

TEST_F(CloseTest, UnbindFailsWhenTheHookFails)
{
    char buffer[4];
    ASSERT_EQ(stmtAccess(statement).ard()->SQLSetDescFieldW(1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
    // Makes the service's unbind hook fail; SQLFreeStmt must pass that on as SQL_ERROR with the
    // general state HY000, not report success.
    statement->failUnbind = true;
    EXPECT_EQ(statement->SQLFreeStmt(SQL_UNBIND), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY000");
}

TEST_F(CloseTest, ResetParamsClearsEveryParameterBinding)
{
    char buffer[4];
    SQLLEN indicator = 0;
    // Record 0 of an explicit APD can carry buffers; attach one.
    BaseAXDWR* explicitApd = new BaseAXDWR(&connection);
    ASSERT_NE(explicitApd, nullptr);
    // The descriptor's address travels as an integer option value; from here on the statement's
    // parameter bindings are the ones in explicitApd.
    ASSERT_EQ(statement->setStmtOption(SQL_ATTR_APP_PARAM_DESC, reinterpret_cast<SQLULEN>(explicitApd), 0), 0);
    ASSERT_EQ(stmtAccess(statement).apd(), explicitApd);
    ASSERT_EQ(explicitApd->SQLSetDescRec(0, SQL_C_LONG, 0, 4, 0, 0, buffer, &indicator, &indicator), SQL_SUCCESS);
    // Binding record 2 after record 0 gives a descriptor with a count of 2, so the reset has both
    // a count to lower and a record 0 to clear.
    ASSERT_EQ(explicitApd->SQLSetDescRec(2, SQL_C_LONG, 0, 4, 0, 0, buffer, &indicator, &indicator), SQL_SUCCESS);
    ASSERT_EQ(stmtAccess(statement).ipd()->setCount(2), 0);
    auto* ipdRec = static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(2));
    // Data put for a parameter is held in the implementation record, so the reset has to reach the
    // IPD as well as the application's descriptor.
    ipdRec->putDataBuffer = static_cast<char*>(ramAlloc(16));
    ipdRec->putDataLength = 16;

    EXPECT_EQ(statement->SQLFreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(statement->lastUnbindFlag, 1);
    // Here the count does go to 0, unlike SQL_UNBIND, which keeps the column records.
    EXPECT_EQ(explicitApd->getCount(), 0);
    // Record 0 is still there with a count of 0, so lowering the count is not enough: its three
    // pointers have to be cleared on their own.
    EXPECT_EQ(explicitApd->getRecord(0)->dataPtr, nullptr);
    EXPECT_EQ(explicitApd->getRecord(0)->indicatorPtr, nullptr);
    EXPECT_EQ(explicitApd->getRecord(0)->octetLengthPtr, nullptr);
    // The record is read through the pointer taken before the reset, which therefore must clear
    // the IPD record in place.
    EXPECT_EQ(ipdRec->putDataBuffer, nullptr);
    EXPECT_EQ(ipdRec->putDataLength, 0);
}

// 42 is none of the four options SQLFreeStmt knows, and HY092 is ODBC's state for an invalid
// option.
TEST_F(CloseTest, UnknownOptionIsRefused)
{
    EXPECT_EQ(statement->SQLFreeStmt(42), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY092");
}

TEST_F(CloseTest, FailingServiceResetStillLeavesStateZero)
{
    ASSERT_EQ(execDirect(u"SELECT 1"), SQL_SUCCESS);
    // Switched on only after the execution, because executing directly performs an allocated reset
    // too and would fail already there.
    statement->failAllocatedReset = true;
    EXPECT_EQ(statement->SQLCloseCursor(), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY000");
    // The error is reported, yet the statement has left its cursor: state and execution kind are
    // cleared whether or not the service's reset worked.
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_ALLOCATED);
    EXPECT_EQ(stmtAccess(statement).execKind(), 0);
    // Switched off again so that the drop in TearDown can succeed.
    statement->failAllocatedReset = false;
}

TEST_F(CloseTest, DropRemovesTheStatementFromItsConnection)
{
    ASSERT_EQ(connection.statementList().count(), 1u);
    // Leaves a cursor open, so the drop is shown to work without a close before it.
    ASSERT_EQ(execDirect(u"SELECT 1"), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
    // The drop has ended the statement's life; null keeps TearDown away from it.
    statement = nullptr;
    EXPECT_EQ(connection.statementList().count(), 0u);
}

TEST_F(CloseTest, DropWithAFailingResetKeepsTheStatement)
{
    statement->failAllocatedReset = true;
    EXPECT_EQ(statement->SQLFreeStmt(SQL_DROP), SQL_ERROR);
    // A failed drop leaves the statement alive and listed, so it can still be used and dropped
    // again.
    EXPECT_EQ(connection.statementList().count(), 1u);
    // Without this the second drop, in TearDown, would fail in the same way.
    statement->failAllocatedReset = false;
}

} // namespace
