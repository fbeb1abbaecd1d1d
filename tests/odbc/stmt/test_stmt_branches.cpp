// Branches of the statement that only a test statement reaches: whose pools
// serve a statement by threading mode, the converter a cancelled call gives
// back, the close after a failover closed the cursor, what a close drops,
// the re-preparation after a commit, and a preparation whose compile goes
// on asynchronously.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "exec_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/workarounds.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtsite.h"
#include "rows_statement.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "stmt_test_util.h"
#include "test_error_scope.h"
#include "test_statement_hooks.h"

namespace {

// A streamed column read in pieces; its row count call can be cancelled
// from inside, as a cancel from another thread arrives during a call.
class CancelledStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;
    int rowCount(SQLLEN* count) override
    {
        if (cancelInside) {
            EXPECT_EQ(SQL_SUCCESS, SQLCancel());
        }
        *count = -1;
        return 0;
    }
    bool cancelInside = false;
};

// A connection that makes a source of a kind of its own (as the service
// makes its long-value sources) and counts what it is asked for.
class SourceConnection : public MemoryConnection {
public:
    KoDataSource* getDriverSource(KoDataSourceType type) override
    {
        ++asked;
        lastKind = type;
        if (type != KO_SOURCE_CONTINUE)
            return MemoryConnection::getDriverSource(type);
        auto* source = new (std::nothrow) KoMemorySource();
        if (source != nullptr)
            source->sourceType = KO_SOURCE_CONTINUE;
        return source;
    }
    int asked = 0;
    int lastKind = -1;
};

struct ModeCase {
    const char* name;
    std::int32_t mode;
    bool connectionPools;  // the connection's pools serve the statement
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class PoolsByMode : public ::testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override
    {
        ConnAccess::settings(connection).threadingMode = GetParam().mode;
        stmt = newTestStatement<CancelledStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        ServiceOffers counts;
        counts.resultRowCounts = true;
        StmtScenario::serviceOffers(stmt, counts);
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    // Converters of kind 2 idle in the pools that should not serve, and in
    // those that should.
    unsigned long idleConverters(bool ofConnection)
    {
        return ofConnection ? connection.pooledConverters(KO_CONVERT_CHAR)
                            : fetchExtras(stmt->framework())->pools.converterCount(KO_CONVERT_CHAR);
    }
    void openLongText()
    {
        MemTable t;
        t.columns = {{SQL_LONGVARCHAR, 100}};
        t.rows.push_back({std::string(60, 'q')});
        t.rows.push_back({std::string(60, 'r')});
        ASSERT_EQ(0, stmt->open(t));
        fetchExtras(stmt->framework())->streamValues = true;
    }

    SourceConnection connection;
    CancelledStatement* stmt = nullptr;
};

// Threading mode 0 keeps the statement's own pools; 1 and 2 share the
// connection's, which every statement of the connection reaches under its lock.
TEST_P(PoolsByMode, AValueStreamsThroughThePoolsOfTheMode)
{
    const ModeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openLongText());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    char piece[8];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, piece, sizeof piece, &ind));
    ASSERT_NE(nullptr, stmtAccess(stmt).activeConverter());
    // The next row gives the converter back to the pools that serve.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(1u, idleConverters(c.connectionPools));
    EXPECT_EQ(0u, idleConverters(!c.connectionPools));
    EXPECT_EQ(c.connectionPools, fetchExtras(stmt->framework())->pools.sharesConnection());
    // And the same converter serves the next value.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, piece, sizeof piece, &ind));
    EXPECT_EQ(0u, idleConverters(c.connectionPools));
    EXPECT_EQ('r', piece[0]);
}

// A cancel that arrives while a call runs: the call ends with HY008, and
// its exit gives the converter of the value being streamed back to its pool
// with the cursor, which the service may have cleared.
TEST_P(PoolsByMode, TheCancelledCallsExitGivesBackTheConverter)
{
    const ModeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openLongText());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    char piece[8];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, piece, sizeof piece, &ind));
    ASSERT_NE(nullptr, stmtAccess(stmt).activeConverter());
    const unsigned long before = idleConverters(c.connectionPools);
    stmt->cancelInside = true;
    SQLLEN rows = 0;
    EXPECT_EQ(SQL_ERROR, stmt->SQLRowCount(&rows));
    EXPECT_EQ("HY008", firstState(stmt->framework()->getDiagnostics()));
    stmt->cancelInside = false;
    EXPECT_EQ(nullptr, stmtAccess(stmt).activeConverter());
    EXPECT_EQ(before + 1, idleConverters(c.connectionPools));
    EXPECT_NE(KO_STMT_CURSOR_OPEN, stmtAccess(stmt).state());
    // A call that was not cancelled keeps the value it streams.
    ASSERT_NO_FATAL_FAILURE(openLongText());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, piece, sizeof piece, &ind));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLRowCount(&rows));
    EXPECT_NE(nullptr, stmtAccess(stmt).activeConverter());
}

// The kinds the framework does not make come from the connection's hook, in
// every mode, and go back to the pools of the mode.
TEST_P(PoolsByMode, DriverKindsComeFromTheConnection)
{
    const ModeCase& c = GetParam();
    ErrorListScope scope;
    KoFetchExtras* x = fetchExtras(stmt->framework());
    ASSERT_NE(nullptr, x);
    KoDataSource* source = x->pools.getSource(KO_SOURCE_CONTINUE);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(1, connection.asked);
    EXPECT_EQ(KO_SOURCE_CONTINUE, connection.lastKind);
    x->pools.freeSource(source, KO_SOURCE_CONTINUE);
    EXPECT_EQ(c.connectionPools ? 1u : 0u, connection.pooledSources(KO_SOURCE_CONTINUE));
    EXPECT_EQ(c.connectionPools ? 0u : 1u, x->pools.sourceCount(KO_SOURCE_CONTINUE));
    // Given back, it is handed out again without asking the connection.
    EXPECT_EQ(source, x->pools.getSource(KO_SOURCE_CONTINUE));
    EXPECT_EQ(1, connection.asked);
    x->pools.freeSource(source, KO_SOURCE_CONTINUE);
    // A kind the connection does not make either is its error.
    EXPECT_EQ(nullptr, x->pools.getSource(KO_SOURCE_MEMORY + 100));
    EXPECT_EQ(2, connection.asked);
    ASSERT_EQ(1u, scope.count());
    EXPECT_EQ(ODBC_HY000, scope.list().getErrorAt(0)->getOdbcErrorNumber());
}

INSTANTIATE_TEST_SUITE_P(Modes, PoolsByMode,
                         ::testing::Values(ModeCase{"ThreadSafe", THREADSAFE, false},
                                           ModeCase{"PerConnection", THREADPERCONNECTION, true},
                                           ModeCase{"PerDriver", THREADPERDRIVER, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// A failover moves the statement: its pools follow to the new connection.
TEST(PoolsFollowTheStatement, ToTheNewConnection)
{
    SourceConnection first;
    SourceConnection second;
    ErrorListScope scope;
    auto* stmt = newTestStatement<CancelledStatement>(&first);
    ASSERT_EQ(0, stmt->initialize());
    KoFetchExtras* x = fetchExtras(stmt->framework());
    ASSERT_NE(nullptr, x);
    // What a failover does when it moves the statement.
    moveStreamPools(stmt->framework(), &second);
    ASSERT_EQ(0, stmt->framework()->hooks->changeOwnerCon(&second));
    StmtScenario::servedBy(stmt, &second);
    KoDataSource* source = x->pools.getSource(KO_SOURCE_CONTINUE);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(0, first.asked);
    EXPECT_EQ(1, second.asked);
    x->pools.freeSource(source, KO_SOURCE_CONTINUE);
    EXPECT_EQ(1u, second.pooledSources(KO_SOURCE_CONTINUE));
    StmtScenario::servedBy(stmt, &first);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// ---- close ----

class StmtCloseBranches : public ::testing::Test {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    void openPrepared()
    {
        MemTable t;
        t.columns = {{SQL_INTEGER, 10}};
        t.rows.push_back({memInt(1)});
        ASSERT_EQ(0, stmt->open(t));
        StmtScenario::executionKind(stmt, KO_EXEC_PREPARED);
        Marks marks;
        marks.describeOn = KO_DESCR_DESCRIBED;
        StmtScenario::marked(stmt, marks);
    }
    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
};

struct ClosedCase {
    const char* name;
    bool open;          // a cursor is open again (rebuilt)
    SQLRETURN first;    // SQLCloseCursor right after the failover
    SQLRETURN second;   // and once more
    const char* secondState;
};

class ClosedByFailover : public StmtCloseBranches, public ::testing::WithParamInterface<ClosedCase> {};

// The failover closed the cursor: the application's close of it is no
// error, once; a cursor the failover opened again is closed as any.
TEST_P(ClosedByFailover, TheApplicationsCloseIsNoError)
{
    const ClosedCase& c = GetParam();
    if (c.open) {
        ASSERT_NO_FATAL_FAILURE(openPrepared());
    } else {
        StmtScenario::inState(stmt, KO_STMT_PREPARED);
        StmtScenario::executionKind(stmt, KO_EXEC_PREPARED);
    }
    MidFailover closed;
    closed.cursorClosed = 1;
    StmtScenario::midFailover(stmt, closed);
    EXPECT_EQ(c.first, stmt->SQLCloseCursor()) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(0, stmt->framework()->failoverState().failoverCursorClosed);
    EXPECT_EQ(KO_STMT_PREPARED, stmtAccess(stmt).state());
    EXPECT_EQ(c.second, stmt->SQLCloseCursor());
    EXPECT_EQ(c.secondState, firstState(stmt->framework()->getDiagnostics()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedByFailover,
                         ::testing::Values(ClosedCase{"NoCursorLeft", false, SQL_SUCCESS, SQL_ERROR, "24000"},
                                           ClosedCase{"CursorRebuilt", true, SQL_SUCCESS, SQL_ERROR, "24000"}),
                         [](const auto& i) { return std::string(i.param.name); });

// SQLFreeStmt(SQL_CLOSE) of a prepared statement after such a failover
// ends the failover's episode.
TEST_F(StmtCloseBranches, FreeStmtCloseEndsTheFailoverEpisode)
{
    ASSERT_NO_FATAL_FAILURE(openPrepared());
    MidFailover episode;
    episode.cursorClosed = 1;
    episode.repeated = 1;
    episode.replayable = 0;
    StmtScenario::midFailover(stmt, episode);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE));
    EXPECT_EQ(0, stmt->framework()->failoverState().failoverCursorClosed);
    EXPECT_EQ(0, stmt->framework()->failoverState().failoverRepeated);
    EXPECT_EQ(1, stmt->framework()->failoverState().replayable);
    EXPECT_EQ(KO_STMT_PREPARED, stmtAccess(stmt).state());
}

// A row change waiting for data at execution dies with the cursor.
TEST_F(StmtCloseBranches, CloseAbortsAWaitingRowChange)
{
    ASSERT_NO_FATAL_FAILURE(openPrepared());
    Marks marks;
    marks.stmtOn = KO_STMT_SETPOS_NEED_DATA;
    StmtScenario::marked(stmt, marks);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLCloseCursor());
    EXPECT_EQ(0u, stmtAccess(stmt).stmtFlags() & KO_STMT_SETPOS_NEED_DATA);
}

// Under FailoverMode 2 the closed result's hashes and the values it ran
// with are dropped; other modes keep no such thing.
TEST_F(StmtCloseBranches, CloseDropsWhatAFailoverKeptOfTheResult)
{
    ASSERT_NO_FATAL_FAILURE(openPrepared());
    ConnAccess::session(connection).failoverMode = 2;
    SQLINTEGER value = 5;
    SQLLEN length = 4;
    ASSERT_EQ(0, stmtAccess(stmt).apd()->setCount(1));
    auto* a = static_cast<BaseAXDRecord*>(stmtAccess(stmt).apd()->getRecord(1));
    a->type = a->conciseType = SQL_C_SLONG;
    a->dataPtr = &value;
    a->indicatorPtr = a->octetLengthPtr = &length;
    ASSERT_EQ(0, stmt->framework()->cacheExecuteValues());
    ASSERT_NE(nullptr, stmtAccess(stmt).cachedApd());
    MidFailover hashed;
    hashed.hashRows = 3;
    hashed.hashedPosition = 7;
    StmtScenario::midFailover(stmt, hashed);
    ASSERT_EQ(3, stmt->framework()->failoverState().hashRowCount);
    ASSERT_EQ(7, stmt->framework()->failoverState().hashedRowsPosition);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLCloseCursor()) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(nullptr, stmtAccess(stmt).cachedApd());
    EXPECT_EQ(0, stmt->framework()->failoverState().hashRowCount);
    EXPECT_EQ(0, stmt->framework()->failoverState().hashedRowsPosition);
    ConnAccess::session(connection).failoverMode = 0;
}

// ---- preparing again ----

SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// After a commit dropped the preparation, SQLExecute prepares the same text
// again as the application's prepared statement, its parameters bound as
// they were.
TEST(RePrepare, AfterTheCommitKeepsTheKindAndTheBindings)
{
    ExecConnection connection;
    ConnAccess::settings(connection).workarounds |= KO_WA1_KEEP_PREPARED_AFTER_COMMIT;
    auto* stmt = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->rowsPerExecution = {1, 1};
    SQLINTEGER value = 9;
    SQLLEN length = 4;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrepareW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, 4,
                                                  &length));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLExecute()) << firstState(stmt->framework()->getDiagnostics());
    ASSERT_EQ(1, stmt->compiles);
    ASSERT_EQ(0, koStatementTransactionEnd(stmt->framework(), SQL_CB_DELETE, 1));
    ASSERT_NE(0u, stmtAccess(stmt).bindFlags() & KO_BIND_REPREPARE);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLExecute()) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(2, stmt->compiles);
    EXPECT_EQ(u"INSERT INTO t VALUES (?)", stmt->compiled);
    EXPECT_EQ(KO_EXEC_PREPARED, stmtAccess(stmt).execKind());
    EXPECT_EQ(0u, stmtAccess(stmt).bindFlags() & KO_BIND_REPREPARE);
    EXPECT_EQ(2u, stmt->bound.size());
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// The statement's events in the connection's failover history (kind 3).
std::vector<std::int32_t> stateEvents(BaseConnection& connection, BaseStatement* stmt)
{
    std::vector<std::int32_t> ids;
    KoDList& history = ConnAccess::history(connection);
    for (KoDNode* node = history.first(); node != nullptr; node = node == history.last() ? nullptr : node->next) {
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if (e->owner == stmt && e->kind == 3)
            ids.push_back(e->id);
    }
    return ids;
}

// With failover on, the commit that keeps the statement prepared says so in
// the failover history too: a failover after it must not execute it again.
TEST(RePrepare, AfterTheCommitTheHistorySaysPrepared)
{
    ExecConnection connection;
    ConnAccess::settings(connection).workarounds |= KO_WA1_KEEP_PREPARED_AFTER_COMMIT;
    ConnAccess::session(connection).failoverMode = 1;
    auto* stmt = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->rowsPerExecution = {1};
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrepareW(w(u"DELETE FROM t"), SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLExecute()) << firstState(stmt->framework()->getDiagnostics());
    ASSERT_EQ(std::vector<std::int32_t>({2, 3}), stateEvents(connection, stmt->framework()));
    ASSERT_EQ(0, koStatementTransactionEnd(stmt->framework(), SQL_CB_DELETE, 1));
    EXPECT_EQ(KO_STMT_PREPARED, stmt->framework()->state);
    EXPECT_EQ(std::vector<std::int32_t>({2}), stateEvents(connection, stmt->framework()));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    ConnAccess::session(connection).failoverMode = 0;
}

// Both walks of a transaction's end, the framework's and the service's,
// leave the failover history at the state they leave the statement in: no
// execution the transaction's end undid stays to be replayed.
struct HistoryCase {
    const char* name;
    bool serviceWalk;
    bool prepared;
    unsigned short behaviour;
    int keepPrepared;
    std::int32_t stateAfter;
    bool reprepare;
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class TransactionEndHistory : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(TransactionEndHistory, TheHistorySaysWhatTheEndLeft)
{
    const HistoryCase& c = GetParam();
    ExecConnection connection;
    ConnAccess::session(connection).failoverMode = 1;
    auto* stmt = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->rowsPerExecution = {1};
    if (c.prepared) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrepareW(w(u"DELETE FROM t"), SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLExecute()) << firstState(stmt->framework()->getDiagnostics());
    } else {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLExecDirectW(w(u"DELETE FROM t"), SQL_NTS))
            << firstState(stmt->framework()->getDiagnostics());
    }
    const std::vector<std::int32_t> before = stateEvents(connection, stmt->framework());
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(3, before.back());  // executed, without result columns
    const int ended = c.serviceWalk ? koStatementTransactionEndClosing(stmt->framework(), c.behaviour, c.keepPrepared)
                                    : koStatementTransactionEnd(stmt->framework(), c.behaviour, c.keepPrepared);
    EXPECT_EQ(0, ended);
    EXPECT_EQ(c.stateAfter, stmt->framework()->state);
    EXPECT_EQ(c.reprepare, (stmtAccess(stmt).bindFlags() & KO_BIND_REPREPARE) != 0);
    // One event, of the state left: allocated 1, prepared 2.
    const std::vector<std::int32_t> after = stateEvents(connection, stmt->framework());
    EXPECT_EQ(std::vector<std::int32_t>({c.stateAfter == KO_STMT_ALLOCATED ? 1 : 2}), after);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    ConnAccess::session(connection).failoverMode = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Walks, TransactionEndHistory,
    ::testing::Values(
        HistoryCase{"FrameworkDeleteKeepsPrepared", false, true, SQL_CB_DELETE, 1, KO_STMT_PREPARED, true},
        HistoryCase{"FrameworkDelete", false, true, SQL_CB_DELETE, 0, KO_STMT_ALLOCATED, false},
        HistoryCase{"FrameworkClosePrepared", false, true, SQL_CB_CLOSE, 0, KO_STMT_PREPARED, false},
        HistoryCase{"FrameworkCloseDirect", false, false, SQL_CB_CLOSE, 0, KO_STMT_ALLOCATED, false},
        HistoryCase{"ServiceDeleteKeepsPrepared", true, true, SQL_CB_DELETE, 1, KO_STMT_PREPARED, true},
        HistoryCase{"ServiceDelete", true, true, SQL_CB_DELETE, 0, KO_STMT_ALLOCATED, false},
        HistoryCase{"ServiceClosePrepared", true, true, SQL_CB_CLOSE, 0, KO_STMT_PREPARED, false},
        HistoryCase{"ServiceCloseDirect", true, false, SQL_CB_CLOSE, 0, KO_STMT_PREPARED, false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- a compile that goes on asynchronously ----

const KoSize kCompileStep = 0x6A6A;

class SlowCompileStatement : public ExecStatement {
public:
    using ExecStatement::ExecStatement;
    int prepareCompileW(BaseSqlStringW* sql) override
    {
        if (pending) {
            KoSize code = 0;
            EXPECT_EQ(0, framework()->popResume(&code));
            EXPECT_EQ(kCompileStep, code);
            pending = false;
            seenOnResume.assign(reinterpret_cast<const char16_t*>(sql->data), sql->length);
        }
        if (stalls > 0) {
            --stalls;
            pending = true;
            ++stalled;
            EXPECT_EQ(0, framework()->pushResume(kCompileStep));
            return 0;
        }
        return ExecStatement::prepareCompileW(sql);
    }
    int stalls = 0;
    int stalled = 0;
    bool pending = false;
    std::u16string seenOnResume;
};

struct CompileCase {
    const char* name;
    int stalls;      // calls the compile goes on for
    bool failLast;   // the compile that finishes fails
};

class PrepareResume : public ::testing::TestWithParam<CompileCase> {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<SlowCompileStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    ExecConnection connection;
    SlowCompileStatement* stmt = nullptr;
};

// SQLPrepareW answers SQL_STILL_EXECUTING while the compile goes on; the
// next calls go on with the text as the first one scanned it (whatever
// they pass) and the last one finishes the preparation.
TEST_P(PrepareResume, TheNextCallsFinishThePreparation)
{
    const CompileCase& c = GetParam();
    stmt->stalls = c.stalls;
    const std::u16string text = u"SELECT a FROM t WHERE b = ?";
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLPrepareW(w(text.c_str()), SQL_NTS))
        << firstState(stmt->framework()->getDiagnostics());
    EXPECT_TRUE(stmt->framework()->resumePending());
    EXPECT_NE(KO_STMT_PREPARED, stmtAccess(stmt).state());
    for (int i = 1; i < c.stalls; ++i)
        ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLPrepareW(w(u"garbage"), SQL_NTS)) << i;
    if (c.failLast)
        stmt->failCompiles = 1;
    const SQLRETURN rc = stmt->SQLPrepareW(w(u"garbage"), SQL_NTS);
    EXPECT_FALSE(stmt->framework()->resumePending());
    EXPECT_EQ(c.stalls, stmt->stalled);
    EXPECT_EQ(1, stmt->compiles) << "compiled once, when the step finished";
    EXPECT_EQ(stmt->compiled, stmt->seenOnResume);
    EXPECT_EQ(std::u16string::npos, stmt->compiled.find(u"garbage"));
    if (c.failLast) {
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_EQ("42000", firstState(stmt->framework()->getDiagnostics()));
        EXPECT_EQ(KO_STMT_ALLOCATED, stmtAccess(stmt).state());
        return;
    }
    ASSERT_EQ(SQL_SUCCESS, rc) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(KO_STMT_PREPARED, stmtAccess(stmt).state());
    EXPECT_EQ(KO_EXEC_PREPARED, stmtAccess(stmt).execKind());
    SQLSMALLINT params = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLNumParams(&params));
    EXPECT_EQ(1, params);
    // A new text afterwards is prepared at once.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrepareW(w(u"SELECT 2"), SQL_NTS));
    EXPECT_EQ(u"SELECT 2", stmt->compiled);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrepareResume,
                         ::testing::Values(CompileCase{"OneStep", 1, false}, CompileCase{"ThreeSteps", 3, false},
                                           CompileCase{"FinishingCompileFails", 2, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// A statement dropped while its compile goes on frees the kept text.
TEST(PrepareResumeDrop, DroppedWhileTheCompileGoesOn)
{
    ExecConnection connection;
    auto* stmt = newTestStatement<SlowCompileStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->stalls = 1;
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLPrepareW(w(u"SELECT 1"), SQL_NTS));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

}  // namespace

// ---- what a reset to allocated lets go through the driver ----

namespace {

// Counts the row hooks a reset calls, in cells that outlive a drop.
class LockingRows : public RowsStatement {
public:
    LockingRows(int* aborts, std::vector<SQLLEN>* unlocked) : aborts_(aborts), unlocked_(unlocked)
    {
    }
    int abortRowModification() override
    {
        ++*aborts_;
        return 0;
    }
    int unlockRandomRow(SQLLEN row) override
    {
        unlocked_->push_back(row);
        if (!failUnlock)
            return 0;
        addOdbcError(ODBC_HY000);
        return 1;
    }
    bool failUnlock = false;

private:
    int* aborts_;
    std::vector<SQLLEN>* unlocked_;
};

enum class ResetBy { CloseDirect, CloseCursorDirect, ClosePrepared, Drop };

struct ResetCase {
    const char* name;
    ResetBy by;
    bool waiting;  // the driver's own row change waits for data at execution
    bool failUnlock;
    SQLRETURN rc;
};

class ResetLetsGo : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetLetsGo, TheLockedRowAndTheWaitingChange)
{
    const ResetCase& c = GetParam();
    MemoryConnection connection;
    int aborts = 0;
    std::vector<SQLLEN> unlocked;
    auto* stmt = newTestStatement<LockingRows>(&connection, &aborts, &unlocked);
    ASSERT_EQ(0, stmt->initialize());
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}};
    t.rows.push_back({memInt(1)});
    ASSERT_EQ(0, stmt->open(t));
    Marks marks;
    marks.describeOn = KO_DESCR_DESCRIBED;
    StmtScenario::marked(stmt, marks);
    StmtScenario::executionKind(stmt, c.by == ResetBy::ClosePrepared ? KO_EXEC_PREPARED : KO_EXEC_DIRECT);
    CursorAt locked;
    locked.lockedRow = 3;
    StmtScenario::cursorAt(stmt, locked);
    if (c.waiting) {
        Marks waiting;
        waiting.stmtOn = KO_STMT_SETPOS_NEED_DATA;
        StmtScenario::marked(stmt, waiting);
    }
    stmt->failUnlock = c.failUnlock;
    SQLRETURN rc = SQL_SUCCESS;
    switch (c.by) {
    case ResetBy::CloseDirect:
    case ResetBy::ClosePrepared: rc = stmt->SQLFreeStmt(SQL_CLOSE); break;
    case ResetBy::CloseCursorDirect: rc = stmt->SQLCloseCursor(); break;
    case ResetBy::Drop: rc = stmt->SQLFreeStmt(SQL_DROP); break;
    }
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(std::vector<SQLLEN>{3}, unlocked);
    // A failed unlock stops the reset before the waiting change is touched.
    EXPECT_EQ(c.waiting && !c.failUnlock ? 1 : 0, aborts);
    if (c.by == ResetBy::Drop && rc == SQL_SUCCESS)
        return;
    EXPECT_EQ(0, stmt->framework()->cursorState().lockedRow());
    if (!c.failUnlock) {
        EXPECT_EQ(0u, stmtAccess(stmt).stmtFlags() & KO_STMT_SETPOS_NEED_DATA);
    }
    // Nothing left to let go of: a second reset calls no hook.
    stmt->failUnlock = false;
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    EXPECT_EQ(std::vector<SQLLEN>{3}, unlocked);
    EXPECT_LE(aborts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetLetsGo,
    ::testing::Values(ResetCase{"CloseDirect", ResetBy::CloseDirect, true, false, SQL_SUCCESS},
                      ResetCase{"CloseCursorDirect", ResetBy::CloseCursorDirect, true, false, SQL_SUCCESS},
                      ResetCase{"ClosePrepared", ResetBy::ClosePrepared, true, false, SQL_SUCCESS},
                      ResetCase{"DropWaiting", ResetBy::Drop, true, false, SQL_SUCCESS},
                      ResetCase{"DropLockOnly", ResetBy::Drop, false, false, SQL_SUCCESS},
                      ResetCase{"UnlockFailsTheClose", ResetBy::CloseDirect, true, true, SQL_ERROR}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
