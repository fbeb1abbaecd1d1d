// The statement's state rules, entrance and exit, and resume stack, on a
// statement served from memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/ramgbvar.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/stmt/memory_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// A statement whose DML answers a chosen row count, and whose hooks can
// post a warning or fail.
class CountingStatement : public MemoryStatement {
public:
    CountingStatement() = default;

    SQLRETURN SQLExecDirectW(SQLWCHAR*, SQLINTEGER) override
    {
        if (framework()->standardEntrance(SQL_API_SQLEXECDIRECT) != 0 || framework()->checkStateFor(SQL_API_SQLEXECDIRECT) != 0)
            return framework()->standardExit(SQL_ERROR);
        StmtScenario::executedWithoutResult(this, Executed{verb, rows});
        if (warn)
            addOdbcWarning(ODBC_01000);
        return framework()->standardExit(SQL_SUCCESS);
    }
    int driverStandardExit() override { return failExit ? 1 : 0; }

    std::int32_t verb = KO_VERB_UPDATE;
    std::int64_t rows = 0;
    bool warn = false;
    bool failExit = false;
};

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<CountingStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
    }
    void TearDown() override { EXPECT_EQ(statement->SQLFreeStmt(SQL_DROP), SQL_SUCCESS); }

    // Puts the statement into state s the way the operations would.
    void enter(std::int32_t s)
    {
        StmtScenario::inState(statement, s);
        StmtScenario::executionKind(statement, s == KO_STMT_ALLOCATED ? KO_EXEC_NONE : KO_EXEC_PREPARED);
        ASSERT_EQ(stmtAccess(statement).ird()->setCount(s == KO_STMT_CURSOR_OPEN ? 2 : 0), 0);
        // A new result: described afresh from the IRD on first use.
        Marks marks;
        marks.describeOff = KO_DESCR_DESCRIBED;
        StmtScenario::marked(statement, marks);
    }

    MemoryConnection connection;
    CountingStatement* statement = nullptr;
};

// Function calls that reach the state check on a bare statement.
enum Call { FETCH, FETCH_SCROLL, GET_DATA, ROW_COUNT, CLOSE_CURSOR, SET_SCROLL, PARAM_DATA, PUT_DATA, NUM_COLS,
            SET_CURSOR_TYPE, FREE_CLOSE, TABLES };

SQLRETURN call(BaseStatement* s, Call c)
{
    SQLLEN n = 0;
    SQLSMALLINT cols = 0;
    SQLPOINTER p = nullptr;
    char buffer[8];
    switch (c) {
    case FETCH: return s->hooks->SQLFetch();
    case FETCH_SCROLL: return s->hooks->SQLFetchScroll(SQL_FETCH_NEXT, 0);
    case GET_DATA: return s->hooks->SQLGetData(1, SQL_C_CHAR, buffer, sizeof buffer, &n);
    case ROW_COUNT: return s->hooks->SQLRowCount(&n);
    case CLOSE_CURSOR: return s->hooks->SQLCloseCursor();
    case SET_SCROLL: return s->hooks->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1);
    case PARAM_DATA: return s->hooks->SQLParamData(&p);
    case PUT_DATA: return s->hooks->SQLPutData(buffer, 1);
    case NUM_COLS: return s->hooks->SQLNumResultCols(&cols);
    case SET_CURSOR_TYPE:
        return s->hooks->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    case FREE_CLOSE: return s->hooks->SQLFreeStmt(SQL_CLOSE);
    case TABLES: return s->hooks->SQLTablesW(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    }
    return SQL_ERROR;
}

struct StateCase {
    Call what;
    const char* name;
    // Per state 0..6: the SQLSTATE, "" for success, "IM001" where the
    // state is right but the function is not offered yet.
    const char* expected[7];
};

// The ODBC statement state-transition tables, restricted to the checks the
// driver makes itself.
const StateCase kStateCases[] = {
    {FETCH, "Fetch", {"HY010", "HY010", "HY010", "HY010", "HY010", "24000", "24000"}},
    {FETCH_SCROLL, "FetchScroll", {"HY010", "HY010", "HY010", "HY010", "HY010", "24000", "24000"}},
    {GET_DATA, "GetData", {"HY010", "HY010", "HY010", "HY010", "HY010", "24000", "24000"}},
    {ROW_COUNT, "RowCount", {"HY010", "HY010", "HY010", "HY010", "HY010", "", ""}},
    {CLOSE_CURSOR, "CloseCursor", {"24000", "24000", "HY010", "HY010", "HY010", "24000", ""}},
    {SET_SCROLL, "SetScrollOptions", {"", "HY010", "HY010", "HY010", "HY010", "HY010", "HY010"}},
    // In the need-data states of a bare statement no parameter waits for
    // data: refused as well (test_params.cpp runs the real sequence).
    {PARAM_DATA, "ParamData", {"HY010", "HY010", "HY010", "HY010", "HY010", "HY010", "HY010"}},
    {PUT_DATA, "PutData", {"HY010", "HY010", "HY010", "HY010", "HY010", "HY010", "HY010"}},
    {NUM_COLS, "NumResultCols", {"HY010", "", "HY010", "HY010", "HY010", "", ""}},
    {SET_CURSOR_TYPE, "SetCursorType", {"", "HY011", "HY010", "HY010", "HY010", "HY011", "24000"}},
    {FREE_CLOSE, "FreeStmtClose", {"", "", "HY010", "HY010", "HY010", "", ""}},
    {TABLES, "Tables", {"IM001", "IM001", "HY010", "HY010", "HY010", "IM001", "24000"}},
};

class StateTable : public StateMachineTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateTable, EveryStateGivesItsSqlState)
{
    const StateCase& c = GetParam();
    for (std::int32_t s = KO_STMT_ALLOCATED; s <= KO_STMT_CURSOR_OPEN; ++s) {
        enter(s);
        const SQLRETURN rc = call(statement->framework(), c.what);
        const std::string expected = c.expected[s];
        if (expected.empty()) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "state " << s;
            EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "") << "state " << s;
        } else {
            EXPECT_EQ(rc, SQL_ERROR) << "state " << s;
            EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), expected) << "state " << s;
        }
        // A refused call leaves the state alone.
        if (rc == SQL_ERROR) {
            EXPECT_EQ(stmtAccess(statement).state(), s) << "state " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, StateTable, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& p) { return std::string(p.param.name); });

TEST_F(StateMachineTest, ExecuteNeedsAPreparedStatement)
{
    // Executed directly: the state is 5 but nothing is prepared.
    enter(KO_STMT_EXECUTED);
    StmtScenario::executionKind(statement, KO_EXEC_DIRECT);
    statement->framework()->getDiagnostics()->clearForCall(SQL_API_SQLEXECUTE);
    KoErrorKeeper::setErrorList(statement->framework()->getDiagnostics());
    EXPECT_EQ(statement->framework()->checkStateFor(SQL_API_SQLEXECUTE), 1);
    KoErrorKeeper::giveUpErrorList();
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY010");
    // Once prepared, the same state allows it.
    StmtScenario::executionKind(statement, KO_EXEC_PREPARED);
    EXPECT_EQ(statement->framework()->checkStateFor(SQL_API_SQLEXECUTE), 0);
}

TEST_F(StateMachineTest, UnknownStateIsASequenceError)
{
    EXPECT_EQ(koStatementStateError(SQL_API_SQLFETCH, 7), ODBC_HY010);
    EXPECT_EQ(koStatementStateError(SQL_API_SQLFETCH, -1), ODBC_HY010);
}

// ---- exit ----

struct DmlCase {
    const char* name;
    std::int32_t verb;
    std::int64_t rows;
    SQLRETURN expected;
};

const DmlCase kDmlCases[] = {
    {"UpdateNoRows", KO_VERB_UPDATE, 0, SQL_NO_DATA},
    {"DeleteNoRows", KO_VERB_DELETE, 0, SQL_NO_DATA},
    {"InsertNoRows", KO_VERB_INSERT, 0, SQL_NO_DATA},
    {"UpdateOneRow", KO_VERB_UPDATE, 1, SQL_SUCCESS},
    {"UpdateUnknownCount", KO_VERB_UPDATE, -1, SQL_SUCCESS},
    {"CreateNoRows", KO_VERB_CREATE, 0, SQL_SUCCESS},
    {"SelectNoRows", KO_VERB_SELECT, 0, SQL_SUCCESS},
};

class DmlExit : public StateMachineTest, public ::testing::WithParamInterface<DmlCase> {};

TEST_P(DmlExit, NoRowsTouchedIsNoDataUnderOdbc3)
{
    statement->verb = GetParam().verb;
    statement->rows = GetParam().rows;
    SQLWCHAR text[] = {'x', 0};
    EXPECT_EQ(statement->SQLExecDirectW(text, SQL_NTS), GetParam().expected);
    // The header's row count carries the affected rows.
    EXPECT_EQ(statement->framework()->getDiagnostics()->rowCount, GetParam().rows);
    // The verb is spent once the call is over.
    EXPECT_EQ(stmtAccess(statement).sqlVerb(), 0);
}

INSTANTIATE_TEST_SUITE_P(Verbs, DmlExit, ::testing::ValuesIn(kDmlCases),
                         [](const ::testing::TestParamInfo<DmlCase>& p) { return std::string(p.param.name); });

TEST_F(StateMachineTest, WarningsTurnSuccessIntoSuccessWithInfo)
{
    statement->verb = KO_VERB_CREATE;
    statement->warn = true;
    SQLWCHAR text[] = {'x', 0};
    EXPECT_EQ(statement->SQLExecDirectW(text, SQL_NTS), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "01000");
}

TEST_F(StateMachineTest, AWarningOnNoRowsStillGivesNoData)
{
    statement->warn = true;
    SQLWCHAR text[] = {'x', 0};
    EXPECT_EQ(statement->SQLExecDirectW(text, SQL_NTS), SQL_NO_DATA);
}

TEST_F(StateMachineTest, FailingExitHookFailsTheCallWithARecord)
{
    statement->verb = KO_VERB_CREATE;
    statement->failExit = true;
    SQLWCHAR text[] = {'x', 0};
    EXPECT_EQ(statement->SQLExecDirectW(text, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY000");
    statement->failExit = false;
}

TEST_F(StateMachineTest, CallBookkeepingIsResetAtTheExit)
{
    EXPECT_EQ(statement->SQLFetch(), SQL_ERROR);
    EXPECT_EQ(stmtAccess(statement).currentFunctionId(), 0xFFFF);
    EXPECT_EQ(stmtAccess(statement).lastFunctionId(), SQL_API_SQLFETCH);
}

TEST_F(StateMachineTest, CancelArrivingWhileWaitingForTheLockFailsTheCall)
{
    ConnAccess::settings(connection).threadingMode = THREADSAFE;
    // The lock the call's entrance takes, held as another call would.
    BaseStatement* s = statement->framework();
    KoHandleLock* lock = s->callLockOn(s->getConnection());
    enter(KO_STMT_CURSOR_OPEN);
    KoHandleHold held(lock);
    std::atomic<SQLRETURN> rc{SQL_SUCCESS};
    // The caller clears the flag before it waits: wait for that, so the
    // cancel surely comes after, however slowly the thread starts.
    StmtScenario::cancelFlag(statement, 5);
    std::thread caller([&] { rc = statement->SQLCloseCursor(); });
    while (stmtAccess(statement).cancelled().load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    StmtScenario::cancelFlag(statement);
    held.release();
    caller.join();
    EXPECT_EQ(rc.load(), SQL_ERROR);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY008");
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
    // The flag does not outlive the call.
    EXPECT_EQ(stmtAccess(statement).cancelled().load(), 0);
}

// ---- resume stack ----

TEST_F(StateMachineTest, ResumeStackPopsInReverseOrderAndTracksThePendingFlag)
{
    EXPECT_FALSE(statement->framework()->resumePending());
    ASSERT_EQ(statement->framework()->pushResume(2), 0);
    ASSERT_EQ(statement->framework()->pushResume(7), 0);
    EXPECT_TRUE(statement->framework()->resumePending());
    KoSize v = 0;
    ASSERT_EQ(statement->framework()->popResume(&v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(statement->framework()->resumePending());
    ASSERT_EQ(statement->framework()->popResume(&v), 0);
    EXPECT_EQ(v, 2u);
    EXPECT_FALSE(statement->framework()->resumePending());
    // Popping an empty stack is refused with a record, not garbage.
    statement->framework()->getDiagnostics()->clearForCall(0);
    KoErrorKeeper::setErrorList(statement->framework()->getDiagnostics());
    EXPECT_EQ(statement->framework()->popResume(&v), 1);
    KoErrorKeeper::giveUpErrorList();
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "HY000");
}

struct TextCase {
    const char* name;
    const char16_t* text;  // null: a null text
    long length;           // as given to the save
    std::int64_t restoredLength;
};

const TextCase kTextCases[] = {
    {"Empty", u"", SQL_NTS, 0},
    {"ShorterThanASlot", u"ab", SQL_NTS, 2},
    {"ExactlyOneSlot", u"abcd", SQL_NTS, 4},
    {"SeveralSlots", u"SELECT * FROM t WHERE a = 1", SQL_NTS, 27},
    {"CountedPrefix", u"abcdefghij", 5, 5},
    {"Null", nullptr, SQL_NTS, -1},
};

class ResumeText : public StateMachineTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ResumeText, SavedTextComesBackWithItsLength)
{
    const TextCase& c = GetParam();
    const auto* text = reinterpret_cast<const KoWChar*>(c.text);
    // Something pushed earlier must survive the text's round trip.
    ASSERT_EQ(statement->framework()->pushResume(42), 0);
    ASSERT_EQ(statement->framework()->asyncSaveInfoStrW(text, c.length), 0);
    std::int32_t length = 12345;
    KoWChar* back = statement->framework()->asyncRestoreInfoStrW(&length, sizeof length);
    EXPECT_EQ(length, c.restoredLength);
    if (c.text == nullptr) {
        EXPECT_EQ(back, nullptr);
    } else {
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(back)),
                  std::u16string(c.text, static_cast<std::size_t>(c.restoredLength)));
        ramFreeC(back);
    }
    KoSize v = 0;
    ASSERT_EQ(statement->framework()->popResume(&v), 0);
    EXPECT_EQ(v, 42u);
    EXPECT_FALSE(statement->framework()->resumePending());
}

INSTANTIATE_TEST_SUITE_P(Texts, ResumeText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST_F(StateMachineTest, RestoredLengthTakesTheCallersWidth)
{
    const KoWChar text[] = {'a', 'b', 'c', 0};
    ASSERT_EQ(statement->framework()->asyncSaveInfoStrW(text, SQL_NTS), 0);
    unsigned char bytes[8];
    std::memset(bytes, 0xFF, sizeof bytes);
    KoWChar* back = statement->framework()->asyncRestoreInfoStrW(bytes, 2);
    ASSERT_NE(back, nullptr);
    ramFreeC(back);
    std::int16_t length = 0;
    std::memcpy(&length, bytes, 2);
    EXPECT_EQ(length, 3);
    // Nothing written past the two bytes asked for.
    EXPECT_EQ(bytes[2], 0xFF);
    // An unsupported width stores nothing and yields null, but still pops.
    ASSERT_EQ(statement->framework()->asyncSaveInfoStrW(text, SQL_NTS), 0);
    std::memset(bytes, 0xFF, sizeof bytes);
    EXPECT_EQ(statement->framework()->asyncRestoreInfoStrW(bytes, 3), nullptr);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_FALSE(statement->framework()->resumePending());
}

TEST_F(StateMachineTest, FailedSaveLeavesTheStackAsItWas)
{
    ASSERT_EQ(statement->framework()->pushResume(9), 0);
    // Long enough that the stack has to grow.
    KoWChar text[101];
    for (int i = 0; i < 100; ++i)
        text[i] = static_cast<KoWChar>('a' + i % 26);
    text[100] = 0;
    KoErrorKeeper::setErrorList(statement->framework()->getDiagnostics());
    bool sawFailure = false;
    // Fail each allocation in turn until the save gets through.
    for (unsigned long n = 1; n < 20; ++n) {
        ramFailAllocationAfter(n);
        const int rc = statement->framework()->asyncSaveInfoStrW(text, SQL_NTS);
        ramFailAllocationAfter(0);
        if (rc == 0) {
            std::int64_t length = 0;
            KoWChar* back = statement->framework()->asyncRestoreInfoStrW(&length, 8);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(length, 100);
            EXPECT_EQ(back[99], text[99]);
            ramFreeC(back);
            break;
        }
        sawFailure = true;
        ASSERT_EQ(stmtAccess(statement).internalCallCodes().getCount(), 1u);
    }
    KoErrorKeeper::giveUpErrorList();
    EXPECT_TRUE(sawFailure);
    KoSize v = 0;
    ASSERT_EQ(statement->framework()->popResume(&v), 0);
    EXPECT_EQ(v, 9u);
}

// The moves of the data-at-execution states come in their order: a
// parameter is handed out only after need data or a put, data is put only
// after a parameter was handed out; every other state is left and reached
// freely (an execution, a close, a cancel, a failure).
TEST(StateMoves, DataAtExecutionComesInOrder)
{
    struct Move {
        std::int32_t from;
        std::int32_t to;
        bool allowed;
    };
    const Move moves[] = {
        {KO_STMT_ALLOCATED, KO_STMT_PREPARED, true},    {KO_STMT_ALLOCATED, KO_STMT_NEED_DATA, true},
        {KO_STMT_ALLOCATED, KO_STMT_CURSOR_OPEN, true}, {KO_STMT_ALLOCATED, KO_STMT_PARAM_DATA, false},
        {KO_STMT_ALLOCATED, KO_STMT_PUT_DATA, false},   {KO_STMT_PREPARED, KO_STMT_PARAM_DATA, false},
        {KO_STMT_PREPARED, KO_STMT_PUT_DATA, false},    {KO_STMT_NEED_DATA, KO_STMT_PARAM_DATA, true},
        {KO_STMT_NEED_DATA, KO_STMT_PUT_DATA, false},   {KO_STMT_NEED_DATA, KO_STMT_PREPARED, true},
        {KO_STMT_PARAM_DATA, KO_STMT_PUT_DATA, true},   {KO_STMT_PARAM_DATA, KO_STMT_NEED_DATA, false},
        {KO_STMT_PARAM_DATA, KO_STMT_CURSOR_OPEN, true}, {KO_STMT_PUT_DATA, KO_STMT_PARAM_DATA, true},
        {KO_STMT_PUT_DATA, KO_STMT_NEED_DATA, true},    {KO_STMT_PUT_DATA, KO_STMT_EXECUTED, true},
        {KO_STMT_EXECUTED, KO_STMT_PUT_DATA, false},    {KO_STMT_CURSOR_OPEN, KO_STMT_PARAM_DATA, false},
        {KO_STMT_CURSOR_OPEN, KO_STMT_NEED_DATA, true}, {KO_STMT_CURSOR_OPEN, KO_STMT_EXECUTED, true},
        {KO_STMT_CURSOR_OPEN, KO_STMT_ALLOCATED, true}, {KO_STMT_EXECUTED, KO_STMT_EXECUTED, true},
        {-1, KO_STMT_PREPARED, false},                  {KO_STMT_PREPARED, 7, false},
    };
    for (const Move& m : moves)
        EXPECT_EQ(koStatementMoveAllowed(m.from, m.to), m.allowed) << m.from << " -> " << m.to;
}

// Every state is reached from a fresh statement by the table's moves alone,
// and the state number reads what the last move left.
TEST_F(StateMachineTest, EveryStateIsReachedByAllowedMoves)
{
    for (std::int32_t s = KO_STMT_CURSOR_OPEN; s >= KO_STMT_ALLOCATED; --s) {
        walkToState(statement->framework(), s);
        EXPECT_EQ(statement->framework()->state, s);
    }
    walkToState(statement->framework(), KO_STMT_ALLOCATED);
}

#ifndef NDEBUG
// A move outside the table is the caller's fault: a debug build stops there.
TEST(StateMovesDeathTest, MoveOutsideTheTableStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MemoryConnection connection;
            CountingStatement* s = newTestStatement<CountingStatement>(&connection);
            s->framework()->moveState(KO_STMT_PUT_DATA);
        },
        "statement state move outside the table");
}
#endif

} // namespace
