// Calls that a driver's asynchronous step interrupts: the fetch answers
// SQL_STILL_EXECUTING and the next call goes on with the row it stopped at;
// the describe calls keep their output pointers for the call that finishes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_statement.h"
#include "rows_statement.h"
#include "stmt_test_util.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// The code a slow step leaves with pushResume before it returns early. The next call enters the
// same hook, which takes the code back with popResume and goes on; another value there would mean
// that the resume entries got mixed up.
const KoSize kDriverStep = 0x5150;

// Rows that take two calls to arrive at chosen positions, and a describe
// that takes two calls.
class SlowStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    // The stall comes before the row is read, so current has not moved and the continuing call
    // finds the same row. The 0 returned is no row by itself: the resume entry left behind marks
    // the call as unfinished.
    int fetchRow(unsigned short* endOfRows) override
    {
        if (resumeStep(current + 1 == stallAt))
            return 0;
        return RowsStatement::fetchRow(endOfRows);
    }
    // describes is raised only when the describe runs to its end, so 0 after the first call and 1
    // after the second prove that it was interrupted and then finished once.
    int calcNumResultCols() override
    {
        if (resumeStep(slowDescribe))
            return 0;
        ++describes;
        framework()->resultDescribed(static_cast<std::uint16_t>(table.columns.size()));
        return 0;
    }

    size_t stallAt = 0;  // 1-based row that stalls once
    bool slowDescribe = false;
    int stalls = 0;
    int describes = 0;

private:
    // true: the step starts now (the caller returns at once); a step that
    // was started is finished by the next call.
    bool resumeStep(bool wanted)
    {
        // This check must come first: on the continuing call wanted is still true, because neither
        // the row position nor slowDescribe has changed. Without it the pushed code would stay on
        // the framework.
        if (pending) {
            KoSize code = 0;
            EXPECT_EQ(0, framework()->popResume(&code));
            EXPECT_EQ(kDriverStep, code);
            pending = false;
            return false;
        }
        // stalledOnce is not reset and is shared by fetch and describe, so a statement stalls at
        // most once. slowDescribe stays true after the describe and would otherwise stall the next
        // one too.
        if (!wanted || stalledOnce)
            return false;
        stalledOnce = true;
        pending = true;
        ++stalls;
        EXPECT_EQ(0, framework()->pushResume(kDriverStep));
        return true;
    }
    bool pending = false;
    bool stalledOnce = false;
};

// The statement works on the fixture's connection, so TearDown drops it while that member still
// exists. SQL_DROP ends the statement, and stmt must not be used afterwards.
class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<SlowStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    // Builds one INTEGER column with the values 10, 20, 30 and so on, so that a value tells which
    // row it came from.
    void open(int rows)
    {
        MemTable t;
        t.columns = {{SQL_INTEGER, 10}};
        for (int r = 1; r <= rows; ++r)
            t.rows.push_back({memInt(r * 10)});
        ASSERT_EQ(0, stmt->open(t));
    }

    MemoryConnection connection;
    SlowStatement* stmt = nullptr;
};

struct StallCase {
    const char* name;
    SQLULEN cursorType;
    size_t stallAt;
};

// Adds only the parameter interface to the existing fixture; TestWithParam would bring in a second
// Test base.
class FetchResume : public ResumeTest, public ::testing::WithParamInterface<StallCase> {};

// Six rows in rowsets of four: the first fetch stops inside the rowset, the second completes it
// and the third gets the rest. With stallAt 3 the rows 10 and 20 are already read when the call
// returns, so the continuing call has to keep them and put 30 into the third element.
TEST_P(FetchResume, TheNextCallFinishesTheRowset)
{
    const StallCase& k = GetParam();
    // Set before the result is opened, because ODBC does not let the cursor type change on an open
    // cursor.
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_CURSOR_TYPE, k.cursorType, 0));
    ASSERT_EQ(stmtAccess(stmt).options().cursorType, static_cast<SQLULEN>(k.cursorType));
    open(6);
    stmt->stallAt = k.stallAt;
    SQLINTEGER values[4] = {};
    SQLLEN ind[4] = {};
    SQLUSMALLINT statuses[4] = {};
    // No fetch here can report 99 rows, so the value shows whether the count was written.
    SQLULEN fetched = 99;
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_ROW_ARRAY_SIZE, 4, 0));
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(statuses), 0));
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLULEN>(&fetched), 0));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, values, 0, ind));
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLFetch());
    EXPECT_EQ(1, stmt->stalls);
    EXPECT_TRUE(stmt->framework()->resumePending());
    EXPECT_EQ(99u, fetched);  // nothing reported yet
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_FALSE(stmt->framework()->resumePending());
    EXPECT_EQ(4u, fetched);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ((r + 1) * 10, values[r]) << r;
        EXPECT_EQ(SQL_ROW_SUCCESS, statuses[r]) << r;
    }
    // The cursor goes on after the rowset as if nothing had happened.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    // Rows 5 and 6 are left, so the count drops to 2. The third element gets no row and is judged
    // by its status alone.
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ(50, values[0]);
    EXPECT_EQ(60, values[1]);
    EXPECT_EQ(SQL_ROW_NOROW, statuses[2]);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetch());
}

// The stall falls on the first row, before a value is stored, on a row in the middle, and on the
// last one, when a single row is missing from the rowset.
INSTANTIATE_TEST_SUITE_P(Cases, FetchResume,
                         ::testing::Values(StallCase{"ForwardFirstRow", SQL_CURSOR_FORWARD_ONLY, 1},
                                           StallCase{"ForwardThirdRow", SQL_CURSOR_FORWARD_ONLY, 3},
                                           StallCase{"ForwardLastOfRowset", SQL_CURSOR_FORWARD_ONLY, 4}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ResumeTest, NumResultColsKeepsItsPointerForTheNextCall)
{
    open(1);
    Marks marks;
    // With the described mark taken off, the call has to go through the slow calcNumResultCols
    // instead of answering from an earlier describe.
    marks.describeOff = KO_DESCR_DESCRIBED;
    StmtScenario::marked(stmt, marks);
    stmt->slowDescribe = true;
    SQLSMALLINT count = -1;
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLNumResultCols(&count));
    // An interrupted call leaves the output alone; -1 cannot be a column count.
    EXPECT_EQ(-1, count);
    EXPECT_EQ(0, stmt->describes);
    // The continuing call answers through the pointer of the first.
    SQLSMALLINT other = -1;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLNumResultCols(&other));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, stmt->describes);
    EXPECT_FALSE(stmt->framework()->resumePending());
}

// The second call passes null for its outputs, so what is written can only go through the pointers
// kept from the first. Those variables therefore have to live until the call that finishes. The
// table gives its column no name, hence the length 0.
TEST_F(ResumeTest, DescribeColKeepsItsArgumentsForTheNextCall)
{
    open(1);
    Marks marks;
    marks.describeOff = KO_DESCR_DESCRIBED;
    StmtScenario::marked(stmt, marks);
    stmt->slowDescribe = true;
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    SQLWCHAR name[8] = {};
    SQLSMALLINT nameLength = -1;
    ASSERT_EQ(SQL_STILL_EXECUTING,
              stmt->SQLDescribeColW(1, name, 8, &nameLength, &type, &size, &digits, &nullable));
    EXPECT_EQ(0, type);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLDescribeColW(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(SQL_INTEGER, type);
    EXPECT_EQ(10u, size);
    EXPECT_EQ(0, nameLength);
}

// The second call names another column and another field and gives no output pointer. The answer
// is still the type of column 1, so the column number and the field are kept along with the
// pointer.
TEST_F(ResumeTest, ColAttributeKeepsItsArgumentsForTheNextCall)
{
    open(1);
    Marks marks;
    marks.describeOff = KO_DESCR_DESCRIBED;
    StmtScenario::marked(stmt, marks);
    stmt->slowDescribe = true;
    SQLLEN number = -1;
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLColAttributeW(1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &number));
    EXPECT_EQ(-1, number);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLColAttributeW(0, SQL_DESC_COUNT, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(SQL_INTEGER, number);
}

}  // namespace

// ---- execution ----

namespace {

// An execution that takes two calls at a chosen execution of the service.
class SlowExecStatement : public ExecStatement {
public:
    using ExecStatement::ExecStatement;
    int executePreparedStmt(KoExecSets* sets) override
    {
        if (pending) {
            KoSize code = 0;
            EXPECT_EQ(0, framework()->popResume(&code));
            EXPECT_EQ(kDriverStep, code);
            pending = false;
            return ExecStatement::executePreparedStmt(sets);
        }
        // Only a new execution raises calls; the continuing one returns in the branch above. With
        // stallAt 2 the first set runs, the second raises calls to 2 and stops, the next entry
        // finishes it, and the third set raises calls to 3, past the stall.
        if (++calls == stallAt) {
            pending = true;
            EXPECT_EQ(0, framework()->pushResume(kDriverStep));
            return 0;
        }
        return ExecStatement::executePreparedStmt(sets);
    }
    int stallAt = 1;
    int calls = 0;
    bool pending = false;
};

// The ODBC calls take text through a non-const pointer. The cast needs SQLWCHAR to be a 16-bit
// unit like char16_t, and nothing may write through the result, since the text is a literal.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

struct ExecStallCase {
    const char* name;
    bool direct;
    int mode;
    int stallAt;
};

class ExecuteResume : public ::testing::TestWithParam<ExecStallCase> {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<SlowExecStatement>(&connection);
        ASSERT_EQ(stmt->initialize(), 0);
    }
    void TearDown() override { stmt->SQLFreeStmt(SQL_DROP); }
    ExecConnection connection;
    SlowExecStatement* stmt = nullptr;
};

// Runs three parameter sets, is interrupted at a chosen execution and continues with a second
// call. The sets finished before the stall must not run again, and those after it must not be
// lost.
TEST_P(ExecuteResume, TheNextCallFinishesTheExecution)
{
    const ExecStallCase& k = GetParam();
    stmt->paramMode = k.mode;
    stmt->stallAt = k.stallAt;
    // Each execution reports one row, so SQLRowCount tells how many executions were added up.
    stmt->rowsPerExecution = {1};
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {4, 4, 4};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    const char16_t* text = u"INSERT INTO t VALUES (?)";
    if (!k.direct) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrepareW(w(text), SQL_NTS));
    }
    // The descriptors are filled directly instead of through SQLBindParameter: one INTEGER
    // parameter read from an array of C integers, with one array serving as both indicator and
    // length.
    ASSERT_EQ(stmtAccess(stmt).apd()->setCount(1), 0);
    ASSERT_EQ(stmtAccess(stmt).ipd()->setCount(1), 0);
    auto* a = static_cast<BaseAXDRecord*>(stmtAccess(stmt).apd()->getRecord(1));
    auto* r = static_cast<BaseIPDRecord*>(stmtAccess(stmt).ipd()->getRecord(1));
    a->type = SQL_C_SLONG;
    a->dataPtr = values;
    a->indicatorPtr = a->octetLengthPtr = lengths;
    r->setType(SQL_INTEGER);
    r->precision = 10;
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 3, 0));
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_PARAM_STATUS_PTR, reinterpret_cast<SQLULEN>(statuses), 0));
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_PARAMS_PROCESSED_PTR, reinterpret_cast<SQLULEN>(&processed), 0));
    auto call = [&]() { return k.direct ? stmt->SQLExecDirectW(w(text), SQL_NTS) : stmt->SQLExecute(); };
    ASSERT_EQ(SQL_STILL_EXECUTING, call()) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_TRUE(stmt->framework()->resumePending());
    // The number of sets must read 3 while the execution is half done, and again at the end.
    EXPECT_EQ(3u, stmtAccess(stmt).apd()->arraySize);
    // The continuing call may even pass other arguments: the execution goes on.
    ASSERT_EQ(SQL_SUCCESS, k.direct ? stmt->SQLExecDirectW(w(u"garbage"), SQL_NTS) : stmt->SQLExecute())
        << firstState(stmt->framework()->getDiagnostics());
    EXPECT_FALSE(stmt->framework()->resumePending());
    EXPECT_EQ(KO_STMT_EXECUTED, stmtAccess(stmt).state());
    EXPECT_EQ(3u, processed);
    EXPECT_EQ(3u, stmtAccess(stmt).apd()->arraySize);
    const int executions = k.mode == KO_PARAMS_PER_SET ? 3 : 1;
    // The interrupted entry returned before the base class ran, so it does not count. A set
    // executed twice would give 4 in the per-set mode.
    EXPECT_EQ(executions, stmt->executions);
    SQLLEN rows = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLRowCount(&rows));
    EXPECT_EQ(k.mode == KO_PARAMS_PER_SET ? 3 : 1, rows);
    // Statuses are checked only where each set has an execution of its own.
    if (k.mode == KO_PARAMS_PER_SET) {
        for (SQLUSMALLINT s : statuses)
            EXPECT_EQ(SQL_PARAM_SUCCESS, s);
        // Every set's value went to the service once.
        EXPECT_EQ(3u, stmt->bound.size());
    }
}

// The per-set cases stop at the first, second and third execution. The collected and whole-array
// modes run once for all three sets, so there only a stallAt of 1 can interrupt them.
INSTANTIATE_TEST_SUITE_P(Cases, ExecuteResume,
                         ::testing::Values(ExecStallCase{"PreparedFirstSet", false, KO_PARAMS_PER_SET, 1},
                                           ExecStallCase{"PreparedSecondSet", false, KO_PARAMS_PER_SET, 2},
                                           ExecStallCase{"DirectLastSet", true, KO_PARAMS_PER_SET, 3},
                                           ExecStallCase{"PreparedCollected", false, KO_PARAMS_COLLECTED, 1},
                                           ExecStallCase{"DirectWholeArray", true, KO_PARAMS_WHOLE_ARRAY, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
