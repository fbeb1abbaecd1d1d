// The parameter-status array filled for the sets an execution went through:
// from the first set still to report through the sets processed, with the
// value asked for or with zeros, never past the parameter-set size and
// nothing without an array.
#include <gtest/gtest.h>

#include <vector>

#include "odbc/conn/baseenv.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "test_statement_hooks.h"
#include "scenarios.h"
#include "stmt_access.h"

namespace {

// Fills the array before the call. No case expects it as a written value (those are 0, 5 and 7),
// so an entry still holding it was skipped.
constexpr SQLUSMALLINT kUntouched = 0xBEEF;

struct StatusCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters and
    // digits.
    const char* name;
    int kind;
    SQLUSMALLINT value;
    std::int64_t first;      // ipdStatusSave
    std::int64_t processed;  // paramRowsProcessed
    SQLULEN sets;            // SQL_ATTR_PARAMSET_SIZE
    std::vector<SQLUSMALLINT> expected;  // the array of 6 entries afterwards
};

class IpdArrayStatus : public ::testing::TestWithParam<StatusCase> {
protected:
    IpdArrayStatus() : connection(&env) {}
    void SetUp() override
    {
        statement = newTestStatement<ExecStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
    }
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }

    // Declared before the connection, which is given its address: it is built first and destroyed
    // last.
    NoConnectionEnv env;
    ExecConnection connection;
    ExecStatement* statement = nullptr;
};

TEST_P(IpdArrayStatus, FillsTheSetsBetweenTheSavedOneAndTheProcessedOnes)
{
    const StatusCase& c = GetParam();
    // Six entries exceed every set size in the table, so a write past the set size stays inside
    // the vector and shows up in the comparison.
    std::vector<SQLUSMALLINT> status(6, kUntouched);
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
    // The attribute is an integer carried in the pointer argument, not an address.
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(c.sets), 0),
              SQL_SUCCESS);
    Executed run;
    run.firstSetToReport = c.first;
    run.setsProcessed = c.processed;
    StmtScenario::executed(statement, run);
    statement->framework()->setIPDArrayStatus(c.kind, c.value);
    EXPECT_EQ(status, c.expected);
}

const SQLUSMALLINT U = kUntouched;

// Sets count from 0 and the processed count is exclusive: first 2 with 4 processed writes entries
// 2 and 3. With 6 processed but a set size of 3, writing stops after entry 2.
INSTANTIATE_TEST_SUITE_P(
    Table, IpdArrayStatus,
    ::testing::Values(
        StatusCase{"EverySetWithTheValue", 1, SQL_PARAM_ERROR, 0, 4, 4, {5, 5, 5, 5, U, U}},
        StatusCase{"FromTheSavedSet", 1, SQL_PARAM_ERROR, 2, 4, 4, {U, U, 5, 5, U, U}},
        StatusCase{"KindZeroWritesZeros", 0, SQL_PARAM_ERROR, 1, 3, 4, {U, 0, 0, U, U, U}},
        StatusCase{"NoFurtherThanTheSetSize", 1, SQL_PARAM_UNUSED, 0, 6, 3, {7, 7, 7, U, U, U}},
        StatusCase{"NothingProcessed", 1, SQL_PARAM_ERROR, 0, 0, 4, {U, U, U, U, U, U}},
        StatusCase{"SavedPastProcessed", 1, SQL_PARAM_ERROR, 3, 2, 4, {U, U, U, U, U, U}}),
    [](const auto& p) { return std::string(p.param.name); });

// Runs once, outside the table, so it must not call GetParam().
TEST_F(IpdArrayStatus, AnArrayTakenBackIsNotWritten)
{
    std::vector<SQLUSMALLINT> status(6, kUntouched);
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
    Executed run;
    // One set counts as processed, so a zero count cannot be why the array stays unchanged.
    run.setsProcessed = 1;
    StmtScenario::executed(statement, run);
    statement->framework()->setIPDArrayStatus(1, SQL_PARAM_ERROR);
    EXPECT_EQ(status, std::vector<SQLUSMALLINT>(6, kUntouched));
}

} // namespace
