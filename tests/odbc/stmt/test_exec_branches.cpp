// Branches of execution that only a driver's statement takes: a compile
// that goes on under SQLExecDirectW and under SQLExecute's re-preparation
// (the text kept in asyncString), the array size the collecting modes send
// when sets are ignored, the reset after a failed direct execution, a move
// to the next result that goes on, and output parameters whose buffers a
// driver's parameter record gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exec_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/workarounds.h"
#include "odbc/diag/odbcstate.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

// The two codes differ, so the check on a popped code also shows that the step took back its own
// entry and not one another step had left above it.
const KoSize kCompileStep = 0x4C4C;
const KoSize kMoveStep = 0x4D4D;

// The ODBC entry points take a non-const pointer, so const is cast away here; the callee must not
// write through it, since the texts passed are literals. The cast also relies on SQLWCHAR being 16
// bits wide, like char16_t.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// Reads up to the terminator, so the kept copy must have one. A null pointer comes back as
// "<null>", which keeps "nothing kept" apart from an empty kept text.
std::u16string keptText(BaseStatement* s)
{
    const KoWChar* t = s->callState().asyncString;
    return t == nullptr ? u"<null>" : std::u16string(reinterpret_cast<const char16_t*>(t));
}

// ---- saveAsyncString ----

struct SaveCase {
    const char* name;
    const char16_t* text;
    // Counted in characters, not bytes: 2 with "abcdef" keeps "ab". SQL_NTS asks for a count up to
    // the terminator.
    long length;
    int rc;
    // The length is passed by address and resolved in place: SQL_NTS with "abc" becomes 3, while a
    // refused length stays as it was.
    long lengthAfter;
    const char16_t* kept;  // null: nothing kept
    // Empty when no diagnostic is expected.
    const char* state;
};

class SaveAsyncString : public ::testing::TestWithParam<SaveCase> {};

// Saves "old" first and then the case's text over it. A refused length must therefore leave
// "<null>", not "old": the earlier text goes even when the new one is not taken.
TEST_P(SaveAsyncString, KeepsATerminatedCopy)
{
    const SaveCase& c = GetParam();
    ExecConnection connection;
    auto* stmt = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    // Whatever was kept before goes.
    long before = 3;
    ASSERT_EQ(0, stmt->framework()->saveAsyncString(reinterpret_cast<const KoWChar*>(u"old"), &before));
    long length = c.length;
    // Outside a call: the statement's list takes what is posted.
    KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
    EXPECT_EQ(c.rc, stmt->framework()->saveAsyncString(reinterpret_cast<const KoWChar*>(c.text), &length));
    // Pairs with setErrorList above and comes before the drop, because the list belongs to the
    // statement that is about to go.
    KoErrorKeeper::giveUpErrorList();
    EXPECT_EQ(c.lengthAfter, length);
    EXPECT_EQ(c.kept == nullptr ? u"<null>" : std::u16string(c.kept), keptText(stmt->framework()));
    EXPECT_EQ(c.state, firstState(stmt->framework()->getDiagnostics()));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// Only SQL_NTS is accepted among the negative lengths tried; -1 and -7 both end in HY090 with
// nothing kept. Length 0 is valid and keeps an empty string, which is not the same as keeping
// none.
INSTANTIATE_TEST_SUITE_P(Cases, SaveAsyncString,
                         ::testing::Values(SaveCase{"Terminated", u"abc", SQL_NTS, 0, 3, u"abc", ""},
                                           SaveCase{"Counted", u"abcdef", 2, 0, 2, u"ab", ""},
                                           SaveCase{"Empty", u"abc", 0, 0, 0, u"", ""},
                                           SaveCase{"NegativeRefused", u"abc", -1, 1, -1, nullptr, "HY090"},
                                           SaveCase{"OtherNegativeRefused", u"abc", -7, 1, -7, nullptr, "HY090"}),
                         [](const auto& i) { return std::string(i.param.name); });

// Passing the kept pointer back in must be a no-op. A save that released the old text before
// copying would read freed memory here. The shorter length 2 must not cut the text either: it
// stays "kept", not "ke", at the same address.
TEST(SaveAsyncStringItself, TheKeptTextIsKeptAsItIs)
{
    ExecConnection connection;
    auto* stmt = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    long length = SQL_NTS;
    ASSERT_EQ(0, stmt->framework()->saveAsyncString(reinterpret_cast<const KoWChar*>(u"kept"), &length));
    const KoWChar* kept = stmt->framework()->callState().asyncString;
    long again = 2;
    EXPECT_EQ(0, stmt->framework()->saveAsyncString(kept, &again));
    EXPECT_EQ(kept, stmt->framework()->callState().asyncString);
    EXPECT_EQ(u"kept", keptText(stmt->framework()));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// ---- a compile that goes on under the execution's entry points ----

class SlowCompile : public ExecStatement {
public:
    using ExecStatement::ExecStatement;
    // Goes on for as many calls as stalls says, then compiles. With stalls = 2, the first call
    // pushes the code; the second pops it, finds one stall left and pushes again; the third pops
    // it and reaches the base class. So two calls answer SQL_STILL_EXECUTING and the third does
    // the work.
    int prepareCompileW(BaseSqlStringW* sql) override
    {
        // The code pushed by the previous call has to come off before anything else happens, or
        // the next push would pile up on it and the call would still look pending after the
        // compile had finished.
        if (pending) {
            KoSize code = 0;
            EXPECT_EQ(0, framework()->popResume(&code));
            EXPECT_EQ(kCompileStep, code);
            pending = false;
        }
        if (stalls > 0) {
            --stalls;
            pending = true;
            ++stalled;
            EXPECT_EQ(0, framework()->pushResume(kCompileStep));
            // Success with a code left on the stack is how a step says that it goes on; a nonzero
            // return would mean failure.
            return 0;
        }
        return ExecStatement::prepareCompileW(sql);
    }
    // Counts down, one for each call that is to go on.
    int stalls = 0;
    // Counts up, so a test can compare the calls that really stalled with the number it asked for.
    int stalled = 0;
    // True while this hook's own code lies on the resume stack.
    bool pending = false;
};

struct CompileCase {
    const char* name;
    bool direct;    // SQLExecDirectW, else SQLExecute's re-preparation
    int stalls;     // calls the compile goes on for
    bool failLast;  // the compile that finishes fails
};

class CompileGoesOn : public ::testing::TestWithParam<CompileCase> {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<SlowCompile>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    // The drop sits here rather than in the test body because the failing case returns early. The
    // connection is a member, so it outlives the statement.
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    ExecConnection connection;
    SlowCompile* stmt = nullptr;
};

// Drives one execution through c.stalls unfinished calls and one finishing call, either as
// SQLExecDirectW or as a SQLExecute that has to prepare again. Both routes must compile exactly
// once and from the first text.
TEST_P(CompileGoesOn, TheNextCallsPrepareTheKeptTextAndExecute)
{
    const CompileCase& c = GetParam();
    const char16_t* text = u"INSERT INTO t VALUES ({fn UCASE('a')})";
    // The scripted row count that SQLRowCount reads back at the end.
    stmt->rowsPerExecution = {1};
    // The text matters only to the direct route; SQLExecute takes none, so there "garbage" is
    // simply dropped.
    auto call = [&](const char16_t* t) { return c.direct ? stmt->SQLExecDirectW(w(t), SQL_NTS) : stmt->SQLExecute(); };
    if (!c.direct) {
        // stalls is still 0 here, so this preparation finishes in a single call and only the later
        // one goes on.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrepareW(w(text), SQL_NTS));
        // A commit dropped the preparation: SQLExecute prepares again.
        ConnAccess::settings(connection).workarounds |= KO_WA1_KEEP_PREPARED_AFTER_COMMIT;
        Marks dropped;
        dropped.bindOn = KO_BIND_REPREPARE;
        StmtScenario::marked(stmt, dropped);
    }
    // Taken after any SQLPrepareW above, so the check below counts only the compile made under the
    // execution.
    const int compilesBefore = stmt->compiles;
    stmt->stalls = c.stalls;
    ASSERT_EQ(SQL_STILL_EXECUTING, call(text)) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_TRUE(stmt->framework()->resumePending());
    EXPECT_EQ(0, stmt->executions);
    // What is kept at this point is the text as passed, with its escape still in it; the expanded
    // form shows up only in what gets compiled.
    if (c.direct) {
        EXPECT_EQ(text, keptText(stmt->framework()));
    }
    // The continuing calls go on with the kept text, whatever they pass.
    for (int i = 1; i < c.stalls; ++i)
        ASSERT_EQ(SQL_STILL_EXECUTING, call(u"garbage")) << i;
    // Set just before the last call, since the stalled calls never reach the base class's compile,
    // where the failure is scripted.
    if (c.failLast)
        stmt->failCompiles = 1;
    // The finishing call. With c.stalls = 3 it is the fourth: one before the loop, two inside it,
    // then this one.
    const SQLRETURN rc = call(u"garbage");
    EXPECT_FALSE(stmt->framework()->resumePending());
    EXPECT_EQ(c.stalls, stmt->stalled);
    EXPECT_EQ(compilesBefore + 1, stmt->compiles) << "compiled once, when the step finished";
    // The text as the first call's scan left it: the escape expanded (the
    // test connection writes a function's arguments alone).
    EXPECT_EQ(u"INSERT INTO t VALUES (('a'))", stmt->compiled);
    // A compile that fails at the end of the wait must leave the statement as if nothing had been
    // prepared: its own diagnostic, no execution, back to allocated.
    if (c.failLast) {
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_EQ("42000", firstState(stmt->framework()->getDiagnostics()));
        EXPECT_EQ(0, stmt->executions);
        EXPECT_EQ(KO_STMT_ALLOCATED, stmtAccess(stmt).state());
        return;
    }
    ASSERT_EQ(SQL_SUCCESS, rc) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(1, stmt->executions);
    EXPECT_EQ(KO_STMT_EXECUTED, stmtAccess(stmt).state());
    // The kind must follow the entry point the application called, even though both routes
    // prepared on the way.
    EXPECT_EQ(c.direct ? KO_EXEC_DIRECT : KO_EXEC_PREPARED, stmtAccess(stmt).execKind());
    // With the flag left on, the next SQLExecute would prepare yet again.
    EXPECT_EQ(0u, stmtAccess(stmt).bindFlags() & KO_BIND_REPREPARE);
    SQLLEN rows = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLRowCount(&rows));
    EXPECT_EQ(1, rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompileGoesOn,
                         ::testing::Values(CompileCase{"DirectOneStep", true, 1, false},
                                           CompileCase{"DirectThreeSteps", true, 3, false},
                                           CompileCase{"DirectFinishingCompileFails", true, 2, true},
                                           CompileCase{"RePrepareOneStep", false, 1, false},
                                           CompileCase{"RePrepareTwoSteps", false, 2, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A direct execution that goes on keeps its text for the call that
// continues it: the text and its length above the code.
TEST(ExecuteGoesOn, TheDirectTextIsKeptAboveTheCode)
{
    ExecConnection connection;
    auto* stmt = newTestStatement<SlowCompile>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->stalls = 1;
    // Length 6 covers only "DELETE", so the call must keep the cut text and push the resolved
    // length.
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLExecDirectW(w(u"DELETE FROM t"), 6));
    const KoArrayKOSIZE_T& codes = stmt->framework()->callState().internalCallCodes;
    const KoSize n = codes.getCount();
    // At least three rather than exactly three, because the hook's own kCompileStep lies below the
    // entries checked here. From the top down they are the length, the text's address and the
    // code.
    ASSERT_GE(n, 3u);
    EXPECT_EQ(6u, codes.getAt(n - 1));
    // The entry is the address of the kept string itself, not of a second copy, so that string
    // must stay in place until the continuing call has used it.
    EXPECT_EQ(static_cast<KoSize>(reinterpret_cast<std::uintptr_t>(stmt->framework()->callState().asyncString)), codes.getAt(n - 2));
    EXPECT_EQ(KO_RESUME_EXEC_PREPARING, codes.getAt(n - 3));
    EXPECT_EQ(u"DELETE", keptText(stmt->framework()));
    // Neither the text "x" nor its SQL_NTS may count: the continuing call takes both text and
    // length from the stack.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLExecDirectW(w(u"x"), SQL_NTS)) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(u"DELETE", stmt->compiled);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// ---- the array size the collecting modes send ----

class SizedStatement : public ExecStatement {
public:
    using ExecStatement::ExecStatement;
    // Notes the size before it fails, so a refused size still appears in sizes.
    int setParameterArraySize(SQLULEN n) override
    {
        sizes.push_back(n);
        if (failSize) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return 0;
    }
    // Reads the APD at the moment of execution, the only time a shrunken size can be seen, since
    // the application's value is put back afterwards.
    int executePreparedStmt(KoExecSets* sets) override
    {
        apdSizeSeen.push_back(stmtAccess(this).apd()->arraySize);
        return ExecStatement::executePreparedStmt(sets);
    }
    std::vector<SQLULEN> sizes;
    std::vector<SQLULEN> apdSizeSeen;
    bool failSize = false;
};

struct ArrayCase {
    const char* name;
    int mode;
    std::vector<SQLUSMALLINT> operations;  // empty: no operation array
    bool failSize;
    SQLRETURN rc;
    std::vector<SQLULEN> sizes;        // what setParameterArraySize was told
    std::vector<SQLULEN> apdSizeSeen;  // the APD's array size at each execution
    // Set by set: 0 is SQL_PARAM_SUCCESS, 7 is SQL_PARAM_UNUSED.
    std::vector<SQLUSMALLINT> statuses;
};

class ArraySize : public ::testing::TestWithParam<ArrayCase> {};

// Binds three sets, marks some as ignored and checks three views of the array size: what the hook
// was told, what the APD held during each execution, and what it holds afterwards.
TEST_P(ArraySize, SkippedSetsShrinkTheArrayWhileItRuns)
{
    const ArrayCase& c = GetParam();
    ExecConnection connection;
    auto* stmt = newTestStatement<SizedStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->paramMode = c.mode;
    stmt->failSize = c.failSize;
    stmt->rowsPerExecution = {1};
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrepareW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS));
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {4, 4, 4};
    // 99 is no parameter status, so an entry that was never written would stand out.
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLUSMALLINT operations[3] = {};
    for (size_t i = 0; i < c.operations.size(); ++i)
        operations[i] = c.operations[i];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 4,
                                                  lengths));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0));
    // Without an operation array no set is ignored, which is a case of its own.
    if (!c.operations.empty()) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
    }
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_PARAM_STATUS_PTR, statuses, 0));
    // The service answers a status for every set it was sent.
    static const SQLUSMALLINT answered[3] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS};
    // Packed means one entry for each set sent, not for each set bound. With operations {0, 1, 0}
    // two answers come back and must be spread to places 0 and 2, while place 1 reads 7.
    stmt->packedStatuses = answered;
    EXPECT_EQ(c.rc, stmt->SQLExecute()) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(c.sizes, stmt->sizes);
    EXPECT_EQ(c.apdSizeSeen, stmt->apdSizeSeen);
    // The application's array size comes back either way.
    EXPECT_EQ(3u, stmtAccess(stmt).apd()->arraySize);
    EXPECT_EQ(c.statuses, std::vector<SQLUSMALLINT>(statuses, statuses + 3));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// One ignored set of three gives 3 - 1 = 2, both for the hook and in the APD. With none ignored
// the hook is not called at all. When the hook fails, no execution happens and all three statuses
// read 7, including the two sets that were not ignored. Set by set, the two executions each see
// the full 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArraySize,
    ::testing::Values(
        ArrayCase{"CollectedSecondIgnored", KO_PARAMS_COLLECTED, {0, 1, 0}, false, SQL_SUCCESS, {2}, {2}, {0, 7, 0}},
        ArrayCase{"CollectedLastIgnored", KO_PARAMS_COLLECTED, {0, 0, 1}, false, SQL_SUCCESS, {2}, {2}, {0, 0, 7}},
        ArrayCase{"CollectedNoneIgnored", KO_PARAMS_COLLECTED, {}, false, SQL_SUCCESS, {}, {3}, {0, 0, 0}},
        ArrayCase{"CollectedHookFails", KO_PARAMS_COLLECTED, {1, 0, 0}, true, SQL_ERROR, {2}, {}, {7, 7, 7}},
        // One by one, every execution has the whole array around it.
        ArrayCase{"PerSetNeverShrinks", KO_PARAMS_PER_SET, {0, 1, 0}, false, SQL_SUCCESS, {}, {3, 3}, {0, 7, 0}}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- the reset after a failed direct execution ----

class FailingExecution : public ExecStatement {
public:
    using ExecStatement::ExecStatement;
    // Fails without calling the base class. The SQLSTATE makes the difference: 08S01 reports a
    // lost link, 22018 an ordinary data error that leaves the connection usable.
    int executePreparedStmt(KoExecSets*) override
    {
        ++executions;
        addOdbcError(linkLost ? ODBC_08S01 : ODBC_22018);
        return 1;
    }
    bool linkLost = false;
};

// The condition that holds while the execution fails; Nothing is a plain execution error.
enum class Why { Nothing, TakenFromPool, FailoverStep, LinkLost };

struct FailedCase {
    const char* name;
    Why why;
    KoStatementState state;  // after the failed SQLExecDirectW
};

class FailedDirect : public ::testing::TestWithParam<FailedCase> {};

// Fails a direct execution under one condition and checks whether the statement keeps its executed
// state or falls back to allocated. State and kind must move together: allocated goes with
// KO_EXEC_NONE, executed with KO_EXEC_DIRECT.
TEST_P(FailedDirect, ResetWhenNothingExecutedStands)
{
    const FailedCase& c = GetParam();
    ExecConnection connection;
    auto* stmt = newTestStatement<FailingExecution>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->linkLost = c.why == Why::LinkLost;
    if (c.why == Why::TakenFromPool)
        ConnAccess::session(connection).takenFromPool = 1;
    // A failover rebuilding the statement when its execution failed.
    MidFailover rebuilt;
    if (c.why == Why::FailoverStep)
        rebuilt.step = KoFailoverStep::Rebuilt;
    StmtScenario::midFailover(stmt, rebuilt);
    ASSERT_EQ(SQL_ERROR, stmt->SQLExecDirectW(w(u"DELETE FROM t"), SQL_NTS));
    // The failover step is ended before the statement is read and dropped, so that the drop does
    // not run in the middle of a failover.
    MidFailover done;
    done.step = KoFailoverStep::None;
    StmtScenario::midFailover(stmt, done);
    EXPECT_EQ(c.state, stmtAccess(stmt).state());
    EXPECT_EQ(c.state == KO_STMT_ALLOCATED ? KO_EXEC_NONE : KO_EXEC_DIRECT, stmtAccess(stmt).execKind());
    // Cleared in every case, so the drop sees an ordinary session.
    ConnAccess::session(connection).takenFromPool = 0;
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// Only the plain error keeps the executed state. Each of the other three conditions is enough
// alone to have the statement reset.
INSTANTIATE_TEST_SUITE_P(Cases, FailedDirect,
                         ::testing::Values(FailedCase{"KeepsTheExecutedState", Why::Nothing, KO_STMT_EXECUTED},
                                           FailedCase{"TakenFromPool", Why::TakenFromPool, KO_STMT_ALLOCATED},
                                           FailedCase{"FailoverStepPending", Why::FailoverStep, KO_STMT_ALLOCATED},
                                           FailedCase{"ConnectionDead", Why::LinkLost, KO_STMT_ALLOCATED}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- a move to the next result that goes on ----

class SlowMove : public ExecStatement {
public:
    using ExecStatement::ExecStatement;
    // Stalls once at most: the first call pushes the code and makes no move, the next pops it and
    // lets the base class move. A call with neither flag set goes straight to the base class.
    int moreResults(unsigned short* noMore) override
    {
        if (pending) {
            KoSize code = 0;
            EXPECT_EQ(0, framework()->popResume(&code));
            EXPECT_EQ(kMoveStep, code);
            pending = false;
            return ExecStatement::moreResults(noMore);
        }
        if (stall) {
            stall = false;
            pending = true;
            ++moveCalls;
            return framework()->pushResume(kMoveStep);
        }
        return ExecStatement::moreResults(noMore);
    }
    bool stall = false;
    bool pending = false;
    // Counts only the calls that stalled; the moves really made are counted in moreCalls.
    int moveCalls = 0;
};

struct MoveCase {
    const char* name;
    bool stateChangedBetween;  // the statement reads otherwise while the move goes on
};

class MoreResultsGoesOn : public ::testing::TestWithParam<MoveCase> {};

// Starts a move that goes on, optionally changes the statement's state in between, and checks that
// the second SQLMoreResults finishes that same move instead of starting another.
TEST_P(MoreResultsGoesOn, TheNextCallFinishesTheMove)
{
    ExecConnection connection;
    auto* stmt = newTestStatement<SlowMove>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    // The two results have different column counts, one and two, so SQLNumResultCols tells which
    // of them is current.
    stmt->results = {ScriptResult{{{"a", SQL_INTEGER, 4, 10, 0}}, -1},
                     ScriptResult{{{"b", SQL_VARCHAR, 8, 8, 0}, {"c", SQL_INTEGER, 4, 10, 0}}, -1}};
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLExecDirectW(w(u"SELECT a FROM t"), SQL_NTS));
    // Set only after the execution, so the stall can fall on nothing but the move.
    stmt->stall = true;
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLMoreResults()) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_TRUE(stmt->framework()->resumePending());
    EXPECT_EQ(1, stmt->moveCalls);
    EXPECT_EQ(0, stmt->moreCalls) << "the script's move waits for the next call";
    // The continuing call must not judge the state afresh: with KO_STMT_PREPARED put in here, it
    // still has to finish the move and leave the cursor open.
    if (GetParam().stateChangedBetween)
        StmtScenario::inState(stmt, KO_STMT_PREPARED);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLMoreResults()) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_FALSE(stmt->framework()->resumePending());
    EXPECT_EQ(1, stmt->moreCalls);
    EXPECT_EQ(KO_STMT_CURSOR_OPEN, stmtAccess(stmt).state());
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLNumResultCols(&columns));
    EXPECT_EQ(2, columns);
    // The script holds two results, so a further move finds none.
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLMoreResults());
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(Cases, MoreResultsGoesOn,
                         ::testing::Values(MoveCase{"StateKept", false}, MoveCase{"StateNotTestedAgain", true}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- output parameters whose buffers the driver's record gives ----

// A parameter record that keeps the parameter's buffers itself (as a
// driver's record may), whatever the APD holds.
class OwnCellsRecord : public BaseIPDRecord {
public:
    using BaseIPDRecord::BaseIPDRecord;
    // The three getters switch together: with ownBuffers false they all answer null, and the
    // record offers no place for the output.
    SQLPOINTER getParamBuf() override { return ownBuffers ? static_cast<SQLPOINTER>(value) : nullptr; }
    SQLLEN* getParamIndicator() override { return ownBuffers ? &indicator : nullptr; }
    SQLLEN* getParamLen() override { return ownBuffers ? &length : nullptr; }
    bool ownBuffers = true;
    char value[8] = {};
    // 77 marks a cell nobody has written; the cases compare against it.
    SQLLEN indicator = 77;
    SQLLEN length = 77;
};

class OwnCellsIpd : public BaseIPDWR {
public:
    using BaseIPDWR::BaseIPDWR;
    // Hands the new record out through the pointer and returns 0, or returns 1 when memory runs
    // out; the nothrow form is what makes the null check meaningful.
    int allocRecord(std::uint16_t index, BaseRecord** out) override
    {
        auto* rec = new (std::nothrow) OwnCellsRecord(this, index);
        if (rec == nullptr)
            return 1;
        // Copied when the record is made, so changing the descriptor's flag later does not reach
        // records that already exist.
        rec->ownBuffers = ownBuffers;
        *out = rec;
        return 0;
    }
    bool ownBuffers = true;
};

class OwnCellsStatement : public ExecStatement {
public:
    using ExecStatement::ExecStatement;
    // Puts the test's descriptor in place of the usual one, and with it the test's records. The
    // flag is handed down from statement to descriptor to record.
    int allocIPD(BaseIPD** out) override
    {
        auto* d = new (std::nothrow) OwnCellsIpd(framework()->getConnection(), framework());
        if (d == nullptr)
            return 1;
        d->ownBuffers = ownBuffers;
        *out = d;
        return 0;
    }
    bool ownBuffers = true;
};

struct OutputCase {
    const char* name;
    bool ownBuffers;        // the record gives buffers of its own
    std::uint32_t flags;    // bindFlags set before the execution
    SQLRETURN rc;
    const char* state;
    SQLLEN indicator;       // the record's cells afterwards
    SQLLEN length;
};

class OutputFromRecords : public ::testing::TestWithParam<OutputCase> {};

// Binds an output parameter with null pointers, so the record's own cells are the only buffers
// there can be, and checks what the execution makes of them.
TEST_P(OutputFromRecords, TheRecordsBuffersAreTheOnesCompleted)
{
    const OutputCase& c = GetParam();
    ExecConnection connection;
    auto* stmt = newTestStatement<OwnCellsStatement>(&connection);
    // Has to come before initialize(), because the descriptor takes over the flag when it is
    // allocated.
    stmt->ownBuffers = c.ownBuffers;
    ASSERT_EQ(0, stmt->initialize());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrepareW(w(u"CALL p(?, ?)"), SQL_NTS));
    SQLINTEGER in = 5;
    SQLLEN inLength = 4;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &in, 4,
                                                  &inLength));
    // An output parameter with no buffer in the APD.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindParameter(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, nullptr, 0,
                                                  nullptr))
        << firstState(stmt->framework()->getDiagnostics());
    // The cast holds because this statement's IPD allocates nothing but OwnCellsRecord. The record
    // belongs to the descriptor, so r is read only before the drop.
    auto* r = static_cast<OwnCellsRecord*>(stmtAccess(stmt).ipd()->getRecord(2));
    ASSERT_NE(nullptr, r);
    Marks flagged;
    flagged.bindOn = c.flags;
    StmtScenario::marked(stmt, flagged);
    EXPECT_EQ(c.rc, stmt->SQLExecute()) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(c.state, firstState(stmt->framework()->getDiagnostics()));
    EXPECT_EQ(c.indicator, r->indicator);
    EXPECT_EQ(c.length, r->length);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// With the record's buffers the execution succeeds and the cells keep their 77, as no output value
// is written. With no buffer in either place it fails with 22002. Under KO_BIND_OUTPUT_AS_INPUT
// the NULL shows in both cells: 1 in the indicator, SQL_NULL_DATA in the length.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFromRecords,
    ::testing::Values(OutputCase{"RecordsBuffersSuffice", true, 0, SQL_SUCCESS, "", 77, 77},
                      OutputCase{"NoBufferAnywhere", false, 0, SQL_ERROR, "22002", 77, 77},
                      // Bound as input: the record's cells read NULL afterwards.
                      OutputCase{"OutputAsInput", true, KO_BIND_OUTPUT_AS_INPUT, SQL_SUCCESS, "", 1, SQL_NULL_DATA}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
