// Prepare and execute against a scripted statement: the texts that reach the
// compile hook, markers and call escapes, FOR UPDATE, the same-text
// shortcut, parameter sets in the three array modes with their status and
// processed counts, row counts and the no-data rule.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// An environment that answers as ODBC 2 from construction. Tests that need both dialects use this
// same class and overwrite odbc2Flag before they build a connection on it, so an instance with the
// flag cleared stands for an ODBC 3 application.
class Odbc2Env : public BaseEnv {
public:
    Odbc2Env() : BaseEnv(23) { odbc2Flag = 1; }
    // Hands out no connection: the out pointer is cleared and -1 returned. The tests construct
    // their ExecConnection themselves on the address of the environment, so nothing here has to
    // come from this call.
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = nullptr;
        return -1;
    }
};

// Views a UTF-16 literal as the driver's text type without copying it. The cast also drops const
// because the ODBC entry points take a non-const pointer. A text that a test means to overwrite
// afterwards must sit in its own buffer, since writing into a literal is undefined.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// Fixture with one connection and one ready statement. Further statements come from make(), which
// records each one so that TearDown can drop them all. The scripted behaviour is set through
// public members of the statement (results, failCompiles, paramMode and others), normally before
// the call that is to meet it.
class ExecTest : public ::testing::Test {
protected:
    void SetUp() override { statement = make(); }
    // GoogleTest runs TearDown before it destroys the fixture, so the statements are dropped while
    // the connection member they were built on is still alive. A test must not drop a statement
    // from make() itself, or it would be dropped a second time here.
    void TearDown() override
    {
        for (ExecStatement* s : made)
            s->SQLFreeStmt(SQL_DROP);
    }
    // Creates and initializes a statement on the fixture's connection. The check on initialize()
    // is an EXPECT because ASSERT needs a function returning void. The statement is recorded even
    // when that check fails, so TearDown still drops it.
    ExecStatement* make()
    {
        auto* s = newTestStatement<ExecStatement>(&connection);
        EXPECT_EQ(s->initialize(), 0);
        made.push_back(s);
        return s;
    }
    SQLRETURN prepare(const char16_t* text) { return statement->SQLPrepareW(w(text), SQL_NTS); }
    SQLRETURN execDirect(const char16_t* text) { return statement->SQLExecDirectW(w(text), SQL_NTS); }
    // Reads the SQLSTATE of the first diagnostic record, which is an empty string when there is
    // none. Many assertions also stream it, so that an unexpected return code is reported together
    // with its state.
    std::string state() { return firstState(statement->framework()->getDiagnostics()); }
    // Replaces the whole second workaround word rather than adding bits to it, and records a
    // source next to the number. It can be called in the middle of a test: a later prepare on the
    // same statement sees the new bits.
    void setWorkarounds2(std::uint64_t bits)
    {
        ConnAccess::settings(connection).options[OPT_WORKAROUNDS2].number = static_cast<std::int64_t>(bits);
        ConnAccess::settings(connection).options[OPT_WORKAROUNDS2].source = KO_SRC_STRING;
    }
    // Binds parameter p as an input of C type cType and SQL type sqlType.
    void bind(SQLSMALLINT p, SQLSMALLINT cType, SQLSMALLINT sqlType, void* data, SQLLEN bufferLength,
              SQLLEN* lengths, SQLSMALLINT precision = 10, SQLSMALLINT scale = 0, ExecStatement* s = nullptr)
    {
        if (s == nullptr)
            s = statement;
        // The count of both descriptors is set to p on every call, so parameters are bound in
        // ascending order and the highest one is bound last. A failed ASSERT here leaves this
        // helper but not the test that called it.
        ASSERT_EQ(stmtAccess(s).apd()->setCount(static_cast<std::uint16_t>(p)), 0);
        ASSERT_EQ(stmtAccess(s).ipd()->setCount(static_cast<std::uint16_t>(p)), 0);
        auto* a = static_cast<BaseAXDRecord*>(stmtAccess(s).apd()->getRecord(p));
        auto* r = static_cast<BaseIPDRecord*>(stmtAccess(s).ipd()->getRecord(p));
        a->type = cType;
        // Only the addresses are stored. The driver reads the value and its length when the
        // statement executes, so the caller's variables must live until then, and changing one
        // between two executions changes what is sent without another bind.
        a->dataPtr = data;
        a->octetLength = bufferLength;
        // Indicator and length share one cell per set. That single cell can therefore hold a byte
        // count, SQL_NTS, SQL_NULL_DATA or a data-at-execution mark. A test that needs the two
        // apart points indicatorPtr elsewhere after binding.
        a->indicatorPtr = lengths;
        a->octetLengthPtr = lengths;
        r->setType(sqlType);
        r->precision = precision;
        r->scale = scale;
        // The precision doubles as the parameter's length. A length that should differ from it, as
        // in the data-at-execution test, is written into the record after this call.
        r->length = precision;
        // Each bind makes the parameter an input again. Tests of output or input/output parameters
        // overwrite this field afterwards, and the order matters because a later bind of the same
        // parameter would undo the change.
        r->paramTypeInEffect = SQL_PARAM_INPUT;
    }

    ExecConnection connection;
    ExecStatement* statement = nullptr;
    // Every statement make() has returned, the fixture's own included; TearDown walks it to drop
    // them.
    std::vector<ExecStatement*> made;
};

// The result description behind columnsResult(). Its two entries are why the execute test expects
// numResultCols() to be 2.
const ScriptColumn kTwoColumns[] = {{"ID", SQL_INTEGER, 4, 0, 0}, {"NAME", SQL_VARCHAR, 20, 20, 0}};

// A scripted result with a row count and no columns, which leaves the statement executed with no
// cursor. A count of 0 turns an UPDATE, DELETE or INSERT into SQL_NO_DATA under ODBC 3, and -1
// means that the count is unknown.
ScriptResult rowsResult(SQLLEN rows)
{
    ScriptResult r;
    r.rows = rows;
    return r;
}

// A scripted result with columns, which leaves a cursor open after the execution. Whether a result
// has columns is what separates KO_STMT_CURSOR_OPEN from KO_STMT_EXECUTED in these tests.
ScriptResult columnsResult()
{
    ScriptResult r;
    r.columns.assign(std::begin(kTwoColumns), std::end(kTwoColumns));
    return r;
}

// ---- prepare ----

TEST_F(ExecTest, PrepareCompilesTheTextAndLeavesThePreparedState)
{
    // The text holds one real marker and one question mark inside a string literal. A count that
    // merely searched for the character would give 2 instead of 1.
    ASSERT_EQ(prepare(u"SELECT a FROM t WHERE b = ? AND c = '?'"), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    // The kind is 1 for a prepared statement and 2 after SQLExecDirect; the catalog result test
    // sets 3 by hand. SQLMoreResults returns a prepared statement to the prepared state and the
    // other two kinds to the allocated state.
    EXPECT_EQ(stmtAccess(statement).execKind(), 1);
    EXPECT_EQ(statement->compiled, u"SELECT a FROM t WHERE b = ? AND c = '?'");
    EXPECT_EQ(stmtAccess(statement).numParams(), 1);  // the quoted one is no marker
    EXPECT_EQ(stmtAccess(statement).sqlVerb(), KO_VERB_SELECT);
    // This flag lasts until the first execution; the execute test checks that SQLExecute has
    // cleared it.
    EXPECT_NE(stmtAccess(statement).describeFlags() & KO_DESCR_FRESHLY_PREPARED, 0);
}

TEST_F(ExecTest, EscapesAreExpandedThroughTheConnection)
{
    ASSERT_EQ(prepare(u"{call proc(?, ?)}"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiled, u"CALL proc(?, ?)");
    EXPECT_EQ(stmtAccess(statement).numParams(), 2);
    // A call without a return value gives 1 here, and the form with a leading return marker gives
    // 3.
    EXPECT_EQ(stmtAccess(statement).sqlCall(), 1u);
    // Counts how often the connection was asked to expand escapes: once for the whole text, not
    // once for each marker.
    EXPECT_EQ(connection.escapes, 1);
}

TEST_F(ExecTest, ReturnValueOfACallIsEmulatedAndCounted)
{
    ASSERT_EQ(prepare(u"{?= call f(?)}"), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).numParams(), 2);  // the marker plus the emulated return value
    EXPECT_NE(stmtAccess(statement).bindFlags() & KO_BIND_EMULATED_RETURN, 0u);
    EXPECT_EQ(stmtAccess(statement).sqlCall(), 3u);
}

TEST_F(ExecTest, NoScanLeavesEscapesAlone)
{
    // The attribute's value travels inside the pointer argument, as ODBC does for integer
    // attributes, so no variable has to outlive the call.
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0),
              SQL_SUCCESS);
    ASSERT_EQ(prepare(u"SELECT {fn NOW()} FROM t WHERE x = ?"), SQL_SUCCESS);
    // Zero shows that the connection was not consulted at all. The markers are still counted with
    // scanning off, so the statement can still be bound and executed.
    EXPECT_EQ(connection.escapes, 0);
    EXPECT_EQ(statement->compiled, u"SELECT {fn NOW()} FROM t WHERE x = ?");
    EXPECT_EQ(stmtAccess(statement).numParams(), 1);
}

TEST_F(ExecTest, ForUpdateIsCutWhenTheServerRefusesIt)
{
    // No service offers are set, and in that default the clause is refused. The clause is removed
    // from the compiled text, but the statement keeps a flag saying that the application asked for
    // it.
    ASSERT_EQ(prepare(u"SELECT a FROM t FOR UPDATE"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiled.find(u"FOR UPDATE"), std::u16string::npos);
    EXPECT_NE(stmtAccess(statement).describeFlags() & KO_DESCR_FOR_UPDATE, 0);
}

TEST_F(ExecTest, ForUpdateStaysWhenTheServerTakesIt)
{
    ServiceOffers offers;
    offers.acceptsForUpdate = true;
    StmtScenario::serviceOffers(statement, offers);
    // Autocommit is switched off so that this test rests on the server's acceptance alone. The
    // next test leaves it on, as the connection starts, and adds a server that forbids the clause
    // there.
    ConnAccess::session(connection).autocommit = 0;
    ASSERT_EQ(prepare(u"SELECT a FROM t FOR UPDATE"), SQL_SUCCESS);
    EXPECT_NE(statement->compiled.find(u"FOR UPDATE"), std::u16string::npos);
}

TEST_F(ExecTest, ForUpdateIsCutInAutocommitWhenTheServerForbidsItThere)
{
    ServiceOffers offers;
    offers.acceptsForUpdate = true;
    offers.noForUpdateInAutocommit = true;
    StmtScenario::serviceOffers(statement, offers);
    ASSERT_EQ(prepare(u"SELECT a FROM t FOR UPDATE"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiled.find(u"FOR UPDATE"), std::u16string::npos);
}

// One condition set for adding FOR UPDATE to a text that does not contain it. The flag accepts
// becomes the service's offer, and concurrency is requested through the ordinary statement
// attribute.
struct AddedForUpdateCase {
    const char* name;
    unsigned char accepts;
    SQLULEN concurrency;
    const char16_t* text;
    bool added;
};

class AddedForUpdate : public ExecTest, public ::testing::WithParamInterface<AddedForUpdateCase> {};

TEST_P(AddedForUpdate, AddedOnlyToPlainUpdatableSelects)
{
    const AddedForUpdateCase& c = GetParam();
    // The tests in which FOR UPDATE is added to a text set this workaround word first. Autocommit
    // is off as well, so that the case's own fields decide the outcome.
    ConnAccess::settings(connection).workarounds = 0x80000000ULL;
    ConnAccess::session(connection).autocommit = 0;
    ServiceOffers offers;
    offers.acceptsForUpdate = c.accepts != 0;
    StmtScenario::serviceOffers(statement, offers);
    // LOCK is granted as the updatable concurrency this cursor type offers.
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_CONCURRENCY, c.concurrency, 0));
    // Compares only whether the concurrency is read-only, because the request may be granted as
    // another updatable value. Without this check a case could pass for the wrong reason, with the
    // clause left out since the attribute had not taken effect.
    ASSERT_EQ(stmtAccess(statement).options().concurrency == SQL_CONCUR_READ_ONLY,
              c.concurrency == SQL_CONCUR_READ_ONLY);
    ASSERT_EQ(prepare(c.text), SQL_SUCCESS);
    // No text in the table contains the clause, so any hit comes from the driver. The search
    // includes the leading space, so it also shows that the clause was separated from the text
    // before it.
    EXPECT_EQ(statement->compiled.find(u" FOR UPDATE") != std::u16string::npos, c.added);
}

// The first row meets every condition and gets the clause. Each later row changes one thing,
// either the server's answer, the concurrency or the text, and that alone is enough to keep the
// clause out.
const AddedForUpdateCase kAddedForUpdate[] = {
    {"PlainSelect", 1, SQL_CONCUR_LOCK, u"SELECT a FROM t", true},
    {"ServerRefuses", 0, SQL_CONCUR_LOCK, u"SELECT a FROM t", false},
    {"ReadOnly", 1, SQL_CONCUR_READ_ONLY, u"SELECT a FROM t", false},
    {"GroupBy", 1, SQL_CONCUR_LOCK, u"SELECT a FROM t GROUP BY a", false},
    {"Union", 1, SQL_CONCUR_LOCK, u"SELECT a FROM t UNION SELECT b FROM u", false},
    {"NotASelect", 1, SQL_CONCUR_LOCK, u"DELETE FROM t", false},
};
// The generator turns each row's name into part of the test name. GoogleTest accepts only letters,
// digits and underscores there, and names must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Cases, AddedForUpdate, ::testing::ValuesIn(kAddedForUpdate),
                         [](const auto& i) { return std::string(i.param.name); });

// A new statement takes the concurrency its connection's connect chose: an
// ODBC 2 application's is optimistic, where the forward-only cursor offers
// it, so a plain SELECT gets FOR UPDATE with no attribute set.
struct DefaultForUpdateCase {
    const char* name;
    bool odbc2;
    SQLUINTEGER forwardOnlyConcurrency;  // SQL_CA2 concurrency bits the service offers
    SQLULEN concurrency;                 // what the new statement reads
    bool added;
};

// Does not build on ExecTest, because that fixture makes its statement in SetUp. Here the
// environment's flag and the connection's records have to be in place first, then the connect step
// runs, and only then is a statement created.
class DefaultConcurrencyForUpdate : public ::testing::TestWithParam<DefaultForUpdateCase> {};

TEST_P(DefaultConcurrencyForUpdate, NewStatementTakesTheConnectionsConcurrency)
{
    const DefaultForUpdateCase& c = GetParam();
    Odbc2Env env;
    // Set before the connection is built and before its connect step, where the default
    // concurrency is chosen from the application's ODBC version.
    env.odbc2Flag = c.odbc2 ? 1 : 0;
    ExecConnection connection(&env);
    // What a service answers after its logon; the rest is the default table's.
    connection.setRecord({SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32});
    // The concurrency bits must be recorded before doPostConnectActivity() runs, since the default
    // chosen there is lowered to what the forward-only cursor offers.
    connection.setRecord({SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, c.forwardOnlyConcurrency, nullptr, KO_INFO_U32});
    ASSERT_EQ(connection.doPostConnectActivity(), 0);
    ConnAccess::settings(connection).workarounds = 0x80000000ULL;
    ConnAccess::session(connection).autocommit = 0;
    // As SQLAllocHandle makes an application's statement.
    auto* statement = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(statement->initialize(), 0);
    // The step that gives a new statement the defaults its connection settled on. The expected
    // concurrency is read right after it, with no attribute set in between.
    statement->framework()->takeConnectionDefaults();
    ServiceOffers offers;
    offers.acceptsForUpdate = true;
    StmtScenario::serviceOffers(statement, offers);
    EXPECT_EQ(stmtAccess(statement).options().concurrency, c.concurrency);
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(statement->compiled.find(u" FOR UPDATE") != std::u16string::npos, c.added);
    // This suite has no TearDown of its own, so the statement is dropped by hand while the local
    // connection still exists.
    statement->SQLFreeStmt(SQL_DROP);
}

// With both bits offered, the ODBC 2 row reads SQL_CONCUR_VALUES and gets the clause. Taking away
// the optimistic bit gives read-only and no clause. The ODBC 3 row has the same offer as the first
// and still reads read-only, so the version is what decides.
const DefaultForUpdateCase kDefaultForUpdate[] = {
    {"Odbc2Values", true, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY, SQL_CONCUR_VALUES, true},
    // Lowered to what the cursor type offers.
    {"Odbc2ReadOnlyOffered", true, SQL_CA2_READ_ONLY_CONCURRENCY, SQL_CONCUR_READ_ONLY, false},
    {"Odbc3Values", false, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY, SQL_CONCUR_READ_ONLY,
     false},
};
INSTANTIATE_TEST_SUITE_P(Cases, DefaultConcurrencyForUpdate, ::testing::ValuesIn(kDefaultForUpdate),
                         [](const auto& i) { return std::string(i.param.name); });

// Whether the prepared text only reads is asked after SQLPrepareW returned
// (at a failover, at a lost answer), when the application's buffer may hold
// anything: the text prepared decides, with failover on or off.
struct PreparedReadsCase {
    const char* name;
    const char16_t* prepared;
    const char16_t* afterwards;  // written over the buffer after the prepare
    bool reads;
    int failoverMode;
};

class PreparedReads : public ExecTest, public ::testing::WithParamInterface<PreparedReadsCase> {};

// Prepares from a buffer the test owns, overwrites that buffer, executes, and only then asks
// whether the text just reads. The answer has to come from what was kept at the prepare, because
// the buffer now says the opposite.
TEST_P(PreparedReads, TheTextPreparedDecides)
{
    const PreparedReadsCase& c = GetParam();
    ConnAccess::session(connection).failoverMode = c.failoverMode;
    // One row per execution makes the data-changing texts return SQL_SUCCESS. With a count of 0
    // they would return SQL_NO_DATA and the assertion on SQLExecute would fail.
    statement->rowsPerExecution = {1};
    std::u16string buffer(c.prepared);
    ASSERT_EQ(statement->SQLPrepareW(reinterpret_cast<SQLWCHAR*>(&buffer[0]), SQL_NTS), SQL_SUCCESS) << state();
    std::u16string other(c.afterwards);
    // Pads or cuts the second text to the length of the first. For example, SELECT 1; DELETE FROM
    // t laid over the 15 characters of SELECT a FROM t becomes SELECT 1; DELET. With equal lengths
    // the copy fits the storage whose address was given to SQLPrepareW.
    other.resize(buffer.size(), u' ');
    buffer = other;
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(c.reads, statement->framework()->preparedReadsOnly());
    // With failover on, a text that only reads may be run again and one that changes data may not,
    // so the replay mark has to agree with the answer above. With failover off the mark is not
    // checked.
    if (c.failoverMode != 0) {
        EXPECT_EQ(c.reads ? 1 : 0, statement->framework()->failoverState().replayable);
    }
    ConnAccess::session(connection).failoverMode = 0;
}

// In each row the second text, as written, would give the opposite answer to the prepared one, so
// reading the buffer too late makes the case fail. The rows also cover a WITH that ends in an
// INSERT and a query followed by a DELETE in one batch; neither counts as only reading.
const PreparedReadsCase kPreparedReads[] = {
    {"WithInsert", u"WITH c(x) AS (SELECT 1) INSERT INTO t SELECT x FROM c", u"SELECT 1", false, 0},
    {"WithInsertFailover", u"WITH c(x) AS (SELECT 1) INSERT INTO t SELECT x FROM c", u"SELECT 1", false, 2},
    {"BatchAfterQuery", u"SELECT 1; DELETE FROM t", u"SELECT 1", false, 0},
    {"WithSelect", u"WITH c(x) AS (SELECT 1) SELECT x FROM c", u"WITH c(x) AS (SELECT 1) DELETE FROM t", true, 0},
    {"WithSelectFailover", u"WITH c(x) AS (SELECT 1) SELECT x FROM c", u"SELECT 1; DELETE FROM t", true, 1},
    {"Select", u"SELECT a FROM t", u"SELECT 1; DELETE FROM t", true, 0},
    {"Delete", u"DELETE FROM t", u"SELECT 1", false, 2},
};
INSTANTIATE_TEST_SUITE_P(Cases, PreparedReads, ::testing::ValuesIn(kPreparedReads),
                         [](const auto& i) { return std::string(i.param.name); });

// Each preparation is read for itself: a shorter text after a longer one,
// a text that is no query between.
TEST_F(ExecTest, EachPreparationIsReadForItself)
{
    struct Step {
        const char16_t* text;
        bool reads;
    };
    // The second text is the first one without its trailing DELETE. If anything of the longer text
    // were still read after the shorter prepare, the answer would wrongly stay false. SELECT INTO
    // counts as a change because it writes a table, and a query in parentheses still counts as a
    // query.
    const Step steps[] = {
        {u"WITH c(x) AS (SELECT 1) SELECT x FROM c; DELETE FROM t", false},
        {u"WITH c(x) AS (SELECT 1) SELECT x FROM c", true},
        {u"DELETE FROM t", false},
        {u"SELECT 1", true},
        {u"SELECT 1 INTO u", false},
        {u"(SELECT 1)", true},
    };
    for (const Step& step : steps) {
        // Narrows the text character by character for the failure message, which works because
        // these texts are plain ASCII.
        SCOPED_TRACE(std::string(step.text, step.text + std::char_traits<char16_t>::length(step.text)));
        ASSERT_EQ(prepare(step.text), SQL_SUCCESS) << state();
        EXPECT_EQ(step.reads, statement->framework()->preparedReadsOnly());
    }
}

TEST_F(ExecTest, AnAddedForUpdateThatFailsIsRetriedWithoutItAndLeavesNoDiagnostics)
{
    ConnAccess::settings(connection).workarounds = 0x80000000ULL;
    ConnAccess::session(connection).autocommit = 0;
    ServiceOffers offers;
    offers.acceptsForUpdate = true;
    StmtScenario::serviceOffers(statement, offers);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, 0));
    ASSERT_NE(stmtAccess(statement).options().concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
    // Makes the first compile fail and lets the next one through. The first attempt carries the
    // added clause and the second is the application's own text, so one prepare call accounts for
    // two compiles.
    statement->failCompiles = 1;
    EXPECT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiles, 2);
    EXPECT_EQ(statement->compiled, u"SELECT a FROM t");
    // The application did not write the clause, so the failure it caused must not show. The error
    // of the first attempt has to be gone once the second succeeds, or a successful prepare would
    // come with a stray record.
    EXPECT_EQ(statement->framework()->getDiagnostics()->getCount(), 0u);
}

TEST_F(ExecTest, ACompileFailureReturnsToAllocatedAndForgetsTheText)
{
    // The script refuses one compile and then accepts, so the same misspelt text succeeds on the
    // second call. That lets the test tell a real second compile from a shortcut.
    statement->failCompiles = 1;
    EXPECT_EQ(prepare(u"SELEC a"), SQL_ERROR);
    EXPECT_EQ(state(), "42000");
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_ALLOCATED);
    // The saved text is what a later prepare is compared with. If it were kept after a failure,
    // the same text would match it and the call would succeed with nothing compiled.
    EXPECT_EQ(stmtAccess(statement).savedSql1(), nullptr);
    // The same text again is compiled again.
    EXPECT_EQ(prepare(u"SELEC a"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiles, 2);
}

TEST_F(ExecTest, TheSameTextTwiceIsCompiledOnce)
{
    ASSERT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    ASSERT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    // The second prepare finds its text equal to the saved one and keeps the existing preparation.
    // The comparison is exact, which is why the lower-case form below raises the count to 2.
    EXPECT_EQ(statement->compiles, 1);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    // A different text, or the same one differing only in case, compiles.
    ASSERT_EQ(prepare(u"select a from t"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiles, 2);
}

TEST_F(ExecTest, TheSameTextIsCompiledAgainWhenACommitDeletesPreparations)
{
    // When a commit deletes preparations, an equal text does not prove that the server still holds
    // the earlier one. The shortcut is therefore not taken and both calls compile.
    statement->commitBehaviour = SQL_CB_DELETE;
    ASSERT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    ASSERT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiles, 2);
}

TEST_F(ExecTest, TheSameTextIsCompiledAgainUnderWorkaround4000)
{
    // With this bit set the shortcut is off, although nothing else would stop the first
    // preparation from being reused.
    setWorkarounds2(0x4000);
    ASSERT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    ASSERT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiles, 2);
}

TEST_F(ExecTest, AGivenLengthLimitsTheText)
{
    // The length counts characters: 15 covers SELECT a FROM t and leaves XYZ out, although the
    // literal goes on. In the second call -7 is negative without being SQL_NTS, so it is refused
    // with HY090 rather than measured.
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT a FROM tXYZ"), 15), SQL_SUCCESS);
    EXPECT_EQ(statement->compiled, u"SELECT a FROM t");
    EXPECT_EQ(statement->SQLPrepareW(w(u"SELECT 1"), -7), SQL_ERROR);
    EXPECT_EQ(state(), "HY090");
}

TEST_F(ExecTest, QuotesAreRewrittenByTheWorkarounds)
{
    // The first half turns double quotes into backticks through the first workaround word. That
    // word is cleared before the second half, so the removal of backticks there comes from the
    // second word alone. The empty pair is left as it is, while the pair around a name is removed.
    ConnAccess::settings(connection).workarounds = 0x20000;
    ASSERT_EQ(prepare(u"SELECT \"a b\" FROM t"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiled, u"SELECT `a b` FROM t");
    ConnAccess::settings(connection).workarounds = 0;
    setWorkarounds2(0x1);
    ASSERT_EQ(prepare(u"SELECT `a` FROM t WHERE x = ``"), SQL_SUCCESS);
    EXPECT_EQ(statement->compiled, u"SELECT a FROM t WHERE x = ``");
}

TEST_F(ExecTest, PrepareOnAnOpenCursorIsRefusedUnlessTheWorkaroundClosesIt)
{
    statement->results = {columnsResult()};
    ASSERT_EQ(execDirect(u"SELECT id, name FROM t"), SQL_SUCCESS);
    ASSERT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
    // The refusal must leave the open cursor as it was, which the state check after it confirms.
    // Once the workaround bit is set, the same call closes the cursor itself and ends in the
    // prepared state.
    EXPECT_EQ(prepare(u"SELECT 1 FROM t"), SQL_ERROR);
    EXPECT_EQ(state(), "24000");
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
    setWorkarounds2(0x10000);
    EXPECT_EQ(prepare(u"SELECT 1 FROM t"), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
}

TEST_F(ExecTest, APositionedStatementNamingNoCursorIsRefused)
{
    // No statement on this connection carries that cursor name, so the prepare itself is refused
    // and the statement goes back to allocated.
    EXPECT_EQ(prepare(u"UPDATE t SET a = 1 WHERE CURRENT OF nowhere"), SQL_ERROR);
    EXPECT_EQ(state(), "34000");
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_ALLOCATED);
}

// A cursor that is not open is checked when the change runs, and answers
// that it is not open before anything of its concurrency: read-only or not,
// a closed cursor changes no row.
TEST_F(ExecTest, APositionedStatementOnACursorNotOpenIsRefusedWhenItRuns)
{
    ExecStatement* cursor = make();
    // The cursor is named c1 and the change says C1, so the name is found without regard to case.
    // Having the name is enough for the prepare to pass; the missing open cursor comes up in
    // SQLExecute.
    ASSERT_EQ(cursor->SQLSetCursorNameW(w(u"c1"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(prepare(u"DELETE FROM t WHERE CURRENT OF C1"), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "24000");
}

// The cursor a positioned change names is tested when the change runs, on
// the emulated path and on a driver that positions on its own cursor alike:
// open first (24000), then not read-only (34000); a refused change never
// reaches the driver.  A cursor open and read-only when the change is
// prepared is refused there.
struct CursorTestCase {
    // The rows are run by PositionedCursorTest, which uses one statement as the cursor and the
    // fixture's statement for the change. The fields openBefore and openAtRun are independent, so
    // a cursor can be closed or opened anew between the prepare and the run.
    const char* name;
    bool server;       // the driver declares positioned UPDATE and DELETE
    bool direct;       // SQLExecDirect, else prepared first and executed
    bool openBefore;   // the cursor is open (updatable) when the change is prepared
    bool openAtRun;    // the cursor is open when the change runs (closed otherwise)
    bool readOnly;     // its concurrency when the change runs
    SQLRETURN rc;
    const char* sqlState;  // of a refusal
    int executions;    // of the driver's change
};

class PositionedCursorTest : public ExecTest, public ::testing::WithParamInterface<CursorTestCase> {};

// Plays each case in a fixed order: name the cursor, choose the path, bring the cursor to its
// first state, prepare the change unless it runs directly, bring the cursor to its final state,
// and run. Prepare and run can thus meet the cursor in different states.
TEST_P(PositionedCursorTest, OpenThenUpdatable)
{
    const CursorTestCase& c = GetParam();
    ExecStatement* cursor = make();
    ASSERT_EQ(cursor->SQLSetCursorNameW(w(u"c1"), SQL_NTS), SQL_SUCCESS);
    cursor->results = {columnsResult()};
    // Sets the concurrency and then executes the cursor's query. It is called only while the
    // cursor is closed: at the start, or after the SQL_CLOSE below. The script with one column
    // result serves both openings.
    const auto openCursor = [&](SQLULEN concurrency) {
        ASSERT_EQ(0, cursor->setStmtOption(SQL_ATTR_CONCURRENCY, concurrency, 0));
        ASSERT_EQ(cursor->SQLExecDirectW(w(u"SELECT id, name FROM t"), SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(stmtAccess(cursor).state(), KO_STMT_CURSOR_OPEN);
    };
    // The offers go to the statement that carries the change, not to the cursor. Without them the
    // positioned change takes the emulated path.
    if (c.server) {
        ServiceOffers offers;
        offers.positionedUpdate = true;
        offers.positionedDelete = true;
        StmtScenario::serviceOffers(statement, offers);
    }
    // A count of 1 lets the accepted cases return SQL_SUCCESS. With 0, an UPDATE under ODBC 3
    // would return SQL_NO_DATA.
    statement->results = {rowsResult(1)};
    const char16_t* change = u"UPDATE t SET name = 'x' WHERE CURRENT OF c1";
    if (c.openBefore) {
        openCursor(SQL_CONCUR_LOCK);
    } else {
        // Prepared and not executed, so the cursor has a name and a query but is not open when the
        // change refers to it.
        ASSERT_EQ(cursor->SQLPrepareW(w(u"SELECT id, name FROM t"), SQL_NTS), SQL_SUCCESS);
    }
    if (!c.direct) {
        ASSERT_EQ(prepare(change), SQL_SUCCESS) << state();
    }
    // The cursor as the change finds it.
    if (c.openBefore) {
        // Ends the first opening so that the cursor can be left closed or opened again with
        // another concurrency. The change prepared before it stays prepared and must notice the
        // difference when it runs.
        ASSERT_EQ(cursor->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    }
    if (c.openAtRun) {
        openCursor(c.readOnly ? SQL_CONCUR_READ_ONLY : SQL_CONCUR_LOCK);
    } else {
        // A closed cursor still gets the case's concurrency. The table can then show that 24000 is
        // the answer for read-only and updatable cursors alike, so being open is tested first.
        ASSERT_EQ(0, cursor->setStmtOption(SQL_ATTR_CONCURRENCY, c.readOnly ? SQL_CONCUR_READ_ONLY : SQL_CONCUR_LOCK, 0));
    }
    const SQLRETURN rc = c.direct ? execDirect(change) : statement->SQLExecute();
    EXPECT_EQ(c.rc, rc) << state();
    if (c.rc == SQL_ERROR) {
        EXPECT_EQ(c.sqlState, state());
    }
    // Counts executions of the change alone, since the cursor's own query runs on another
    // statement. Zero in the refused cases proves that the check came before the driver was
    // called.
    EXPECT_EQ(c.executions, statement->executions);
}

// Most refusals come in pairs, one for the emulated path and one for the server's, with the same
// state expected from both. The second field is the path, so a difference between two paired rows
// points at one path's check.
const CursorTestCase kCursorTests[] = {
    // Prepared while the cursor was not open: the test is the execution's.
    {"EmulatedPreparedNotOpen", false, false, false, false, true, SQL_ERROR, "24000", 0},
    {"ServerPreparedNotOpen", true, false, false, false, true, SQL_ERROR, "24000", 0},
    {"EmulatedPreparedNotOpenUpdatable", false, false, false, false, false, SQL_ERROR, "24000", 0},
    {"ServerPreparedNotOpenUpdatable", true, false, false, false, false, SQL_ERROR, "24000", 0},
    {"EmulatedPreparedThenOpenedReadOnly", false, false, false, true, true, SQL_ERROR, "34000", 0},
    {"ServerPreparedThenOpenedReadOnly", true, false, false, true, true, SQL_ERROR, "34000", 0},
    // Prepared on an open updatable cursor, opened again read-only or closed.
    {"EmulatedOpenReopenedReadOnly", false, false, true, true, true, SQL_ERROR, "34000", 0},
    {"ServerOpenReopenedReadOnly", true, false, true, true, true, SQL_ERROR, "34000", 0},
    {"EmulatedOpenThenClosed", false, false, true, false, false, SQL_ERROR, "24000", 0},
    {"ServerOpenThenClosed", true, false, true, false, false, SQL_ERROR, "24000", 0},
    // Run directly: prepared and run in one call.
    {"EmulatedDirectNotOpen", false, true, false, false, true, SQL_ERROR, "24000", 0},
    {"ServerDirectNotOpen", true, true, false, false, true, SQL_ERROR, "24000", 0},
    {"EmulatedDirectReadOnly", false, true, false, true, true, SQL_ERROR, "34000", 0},
    {"ServerDirectReadOnly", true, true, false, true, true, SQL_ERROR, "34000", 0},
    // An open updatable cursor: the driver runs the change.
    {"ServerPreparedThenOpenedUpdatable", true, false, false, true, false, SQL_SUCCESS, "", 1},
    {"ServerDirectUpdatable", true, true, false, true, false, SQL_SUCCESS, "", 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, PositionedCursorTest, ::testing::ValuesIn(kCursorTests),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ExecTest, BookmarkColumnIsDescribedAtPrepare)
{
    // Record 0 of the row descriptor is the bookmark column in ODBC. With bookmarks held, it must
    // already be described as an 8-byte integer after the prepare, before any execution.
    StmtScenario::heldBookmarks(statement, {});
    ASSERT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    auto* bookmark = static_cast<BaseIRDRecord*>(stmtAccess(statement).ird()->getRecord(0));
    EXPECT_EQ(bookmark->type, SQL_BIGINT);
    EXPECT_EQ(bookmark->octetLength, 8);
    EXPECT_EQ(bookmark->precision, 8);
}

// ---- execute ----

TEST_F(ExecTest, ExecuteWithoutAPreparationIsASequenceError)
{
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "HY010");
    // A direct execution leaves the statement executed but without a preparation to repeat, so the
    // sequence error is the same as on a fresh statement.
    statement->results = {rowsResult(1)};
    ASSERT_EQ(execDirect(u"DELETE FROM t"), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);  // a direct execution cannot be repeated
    EXPECT_EQ(state(), "HY010");
}

TEST_F(ExecTest, PrepareThenExecuteOpensACursorWithAGeneratedName)
{
    statement->results = {columnsResult()};
    ASSERT_EQ(prepare(u"SELECT id, name FROM t"), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
    EXPECT_EQ(stmtAccess(statement).numResultCols(), 2);
    ASSERT_NE(stmtAccess(statement).cursorName(), nullptr);
    // The application set no cursor name, so the driver made one up. The string is built up to its
    // terminator, so this checks the length of 23 characters as the application would read it.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stmtAccess(statement).cursorName())).size(), 23u);
    EXPECT_EQ(stmtAccess(statement).describeFlags() & KO_DESCR_FRESHLY_PREPARED, 0);
    // Executing again on the open cursor is refused.
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "24000");
    // Closing the cursor keeps the preparation. The next SQLExecute works without another compile,
    // which is why the counts below are two executions and one compile.
    EXPECT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(statement->executions, 2);
    EXPECT_EQ(statement->compiles, 1);
}

TEST_F(ExecTest, ExecDirectOfDmlKeepsTheRowCount)
{
    statement->results = {rowsResult(3)};
    ASSERT_EQ(execDirect(u"UPDATE t SET a = 1"), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_EXECUTED);
    EXPECT_EQ(stmtAccess(statement).execKind(), 2);
    EXPECT_EQ(statement->framework()->getDiagnostics()->rowCount, 3);  // SQL_DIAG_ROW_COUNT of the execution
    SQLLEN rows = 0;
    // The count is available in two places, the diagnostics header and SQLRowCount, and both must
    // give the 3 of the script.
    EXPECT_EQ(statement->SQLRowCount(&rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 3);
}

// The row count is what the script reports for the text, and expected is the return code of
// SQLExecDirect. The version flag goes into an environment made for the case, so these tests do
// not use the ExecTest fixture.
struct NoDataCase {
    const char* name;
    const char16_t* text;
    SQLLEN rows;
    bool odbc2;
    SQLRETURN expected;
};

class NoDataRule : public ::testing::TestWithParam<NoDataCase> {};

TEST_P(NoDataRule, DmlTouchingNoRowsIsNoDataUnderOdbc3)
{
    const NoDataCase& c = GetParam();
    Odbc2Env env;
    env.odbc2Flag = c.odbc2 ? 1 : 0;
    ExecConnection connection(&env);
    auto* statement = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(statement->initialize(), 0);
    statement->results = {rowsResult(c.rows)};
    EXPECT_EQ(statement->SQLExecDirectW(w(c.text), SQL_NTS), c.expected);
    // SQL_NO_DATA is not a failure here. The statement has run and must be in the executed state
    // whichever of the two codes came back.
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_EXECUTED);
    statement->SQLFreeStmt(SQL_DROP);
}

// The first three rows change nothing and give SQL_NO_DATA. A count of -1 is unknown rather than
// zero, so it stays a success. So do a zero count under ODBC 2 and a CREATE TABLE, which is not
// expected to touch rows.
const NoDataCase kNoData[] = {
    {"UpdateNone", u"UPDATE t SET a = 1", 0, false, SQL_NO_DATA},
    {"DeleteNone", u"DELETE FROM t", 0, false, SQL_NO_DATA},
    {"InsertNone", u"INSERT INTO t SELECT * FROM u", 0, false, SQL_NO_DATA},
    {"UpdateSome", u"UPDATE t SET a = 1", 2, false, SQL_SUCCESS},
    {"UpdateUnknown", u"UPDATE t SET a = 1", -1, false, SQL_SUCCESS},
    {"UpdateNoneOdbc2", u"UPDATE t SET a = 1", 0, true, SQL_SUCCESS},
    {"CreateTable", u"CREATE TABLE t (a INT)", 0, false, SQL_SUCCESS},
};
INSTANTIATE_TEST_SUITE_P(Cases, NoDataRule, ::testing::ValuesIn(kNoData),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ExecTest, AFailedExecDirectLeavesTheExecutedState)
{
    // The text compiled and the failure came from running it, so the statement stays executed. In
    // the next test the compile fails instead, nothing runs, and the statement goes back to
    // allocated.
    statement->failExecution = 1;
    EXPECT_EQ(execDirect(u"UPDATE t SET a = 1"), SQL_ERROR);
    EXPECT_EQ(state(), "22018");
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_EXECUTED);
}

TEST_F(ExecTest, AFailedPrepareInsideExecDirectResetsTheStatement)
{
    statement->failCompiles = 1;
    EXPECT_EQ(execDirect(u"UPDATE t SET a = 1"), SQL_ERROR);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_ALLOCATED);
    EXPECT_EQ(statement->executions, 0);
}

TEST_F(ExecTest, MarkersWithoutBoundParametersAreACountError)
{
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
    SQLINTEGER one = 1;
    SQLLEN length = sizeof(one);
    // Only the first of two markers is bound. The mismatch is found before the driver runs
    // anything, as the zero execution count shows.
    bind(1, SQL_C_SLONG, SQL_INTEGER, &one, 0, &length);
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "07002");
    EXPECT_EQ(statement->executions, 0);
}

TEST_F(ExecTest, ThePresenceCheckRefusesAnOutputFirstParameter)
{
    ServiceOffers offers;
    // With the service not checking parameters, the driver's own presence check has to catch the
    // problem. It meets two cases here: no parameter bound at all, which gives 07002, and a first
    // parameter that is output only, which gives HY105.
    offers.checksParams = false;
    StmtScenario::serviceOffers(statement, offers);
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "07002");
    SQLINTEGER v = 0;
    SQLLEN length = sizeof(v);
    bind(1, SQL_C_SLONG, SQL_INTEGER, &v, 0, &length);
    // Must come after bind(), which marks the parameter as an input.
    static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(1))->paramTypeInEffect = SQL_PARAM_OUTPUT;
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "HY105");
}

TEST_F(ExecTest, ValuesReachTheServiceWithTheirLengths)
{
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?, ?, ?)"), SQL_SUCCESS);
    SQLINTEGER number = 42;
    SQLLEN numberLength = sizeof(number);
    char text[] = "abc";
    SQLLEN textLength = SQL_NTS;
    SQLLEN nullLength = SQL_NULL_DATA;
    bind(1, SQL_C_SLONG, SQL_INTEGER, &number, 0, &numberLength);
    bind(2, SQL_C_CHAR, SQL_VARCHAR, text, sizeof(text), &textLength);
    // Uses the same text buffer as parameter 2, but its cell holds SQL_NULL_DATA. The indicator
    // decides, so the service must receive a null although the data pointer is valid.
    bind(3, SQL_C_CHAR, SQL_VARCHAR, text, sizeof(text), &nullLength);
    ASSERT_EQ(statement->SQLExecute(), SQL_NO_DATA);  // the script changes no rows
    ASSERT_EQ(statement->bound.size(), 3u);
    // The buffer length given for the integer was 0. The 4 bytes come from its C type, as
    // fixed-size values have a length of their own.
    EXPECT_EQ(statement->bound[0].length, 4);
    EXPECT_EQ(std::memcmp(statement->bound[0].bytes.data(), &number, 4), 0);
    EXPECT_EQ(statement->bound[1].length, 3);  // SQL_NTS measured
    EXPECT_EQ(statement->bound[1].bytes, "abc");
    EXPECT_EQ(statement->bound[2].length, SQL_NULL_DATA);
}

TEST_F(ExecTest, ANegativeLengthOfTextIsRefused)
{
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    char text[] = "abc";
    // Neither a byte count nor one of the special negative values. The text must be refused with
    // HY090 rather than have its length guessed.
    SQLLEN length = -7;
    bind(1, SQL_C_CHAR, SQL_VARCHAR, text, sizeof(text), &length);
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "HY090");
}

TEST_F(ExecTest, DataAtExecutionStopsTheExecution)
{
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    char token[] = "x";
    // The macro folds the announced length into one negative number: 5000 becomes -5100, because
    // ODBC subtracts a further 100. The data pointer then stands for an application token and not
    // for the value.
    SQLLEN length = SQL_LEN_DATA_AT_EXEC(5000);
    bind(1, SQL_C_BINARY, SQL_LONGVARBINARY, token, 0, &length, 0);
    // Set by hand because bind() was given a precision of 0 and copied it into the length; 5000
    // matches the length announced above.
    static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(1))->length = 5000;
    EXPECT_EQ(statement->SQLExecute(), SQL_NEED_DATA);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_NEED_DATA);
    EXPECT_EQ(stmtAccess(statement).dataAtExecParam(), 1);
    // Nothing may reach the service before the value has been supplied, so the call stops at
    // parameter 1 with the execution count still 0.
    EXPECT_EQ(statement->executions, 0);
}

// With failover on, an execution whose value comes at execution, or that
// runs more than one parameter set, may not be run again by a failover; the
// next execution of one set with its values bound may, and so may a text
// without markers whatever the array size.
TEST_F(ExecTest, ValuesAtExecutionOrSeveralSetsAreNotRunAgain)
{
    ConnAccess::session(connection).failoverMode = 2;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(prepare(u"SELECT a FROM t WHERE a > ?"), SQL_SUCCESS);
    // After the prepare alone the text may be run again, since it only reads. Each execution below
    // then sets the mark anew from how its values arrive and how many sets it has.
    EXPECT_EQ(statement->framework()->failoverState().replayable, 1);
    SQLINTEGER value = 3;
    SQLLEN length = SQL_DATA_AT_EXEC;
    bind(1, SQL_C_SLONG, SQL_INTEGER, &value, 4, &length);
    EXPECT_EQ(statement->SQLExecute(), SQL_NEED_DATA) << state();
    EXPECT_EQ(statement->framework()->failoverState().replayable, 0);
    // Cancelling ends the wait for the value and leaves the mark at 0. It is the next execution
    // that decides again, not the cancel.
    EXPECT_EQ(statement->SQLCancel(), SQL_SUCCESS_WITH_INFO) << state();
    EXPECT_EQ(statement->framework()->failoverState().replayable, 0);
    // The bound cell now holds an ordinary length. No new bind is needed because the descriptor
    // points at this variable, and the same preparation becomes one that may be run again.
    length = 4;
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->framework()->failoverState().replayable, 1);
    EXPECT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // Two sets of its marker: not again.
    SQLINTEGER values[2] = {3, 4};
    SQLLEN lengths[2] = {4, 4};
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 4, lengths);
    // The array size stays at 2 through the next prepare, which is how the text without markers
    // comes to run with a size of 2.
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 2, 0));
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->framework()->failoverState().replayable, 0);
    EXPECT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // The same array size over a text without markers sets nothing apart:
    // one text, one result, run again as a single set is.
    ASSERT_EQ(prepare(u"SELECT 1"), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->framework()->failoverState().replayable, 1);
    EXPECT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 1, 0));
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->framework()->failoverState().replayable, 1);
    ConnAccess::session(connection).failoverMode = 0;
}

// A first and a second binding of the same marker, each as an SQL type with its size. The size is
// passed to bind() as the precision and so becomes the length too.
struct RedefinitionCase {
    const char* name;
    SQLSMALLINT firstType;
    SQLSMALLINT firstSize;
    SQLSMALLINT secondType;
    SQLSMALLINT secondSize;
    std::uint64_t workarounds;
    bool prepareAgain;
    SQLRETURN expected;
};

class Redefinition : public ExecTest, public ::testing::WithParamInterface<RedefinitionCase> {};

// Executes once with the first binding, rebinds the marker with the second, and executes again.
// The first execution fixes what the parameter is, so a different description is refused unless
// the statement is prepared again or a workaround allows it.
TEST_P(Redefinition, AChangedParameterTypeNeedsANewPrepare)
{
    const RedefinitionCase& c = GetParam();
    ConnAccess::settings(connection).workarounds = c.workarounds;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(prepare(u"UPDATE t SET a = ?"), SQL_SUCCESS);
    char text[] = "abc";
    SQLLEN length = SQL_NTS;
    bind(1, SQL_C_CHAR, c.firstType, text, sizeof(text), &length, c.firstSize);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    bind(1, SQL_C_CHAR, c.secondType, text, sizeof(text), &length, c.secondSize);
    if (c.prepareAgain) {
        ASSERT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
        // The trailing space is deliberate: it makes the text differ from the saved one. An
        // identical text would be taken as already prepared, and the test would not get the new
        // compile it needs.
        ASSERT_EQ(prepare(u"UPDATE t SET a = ? "), SQL_SUCCESS);
    }
    EXPECT_EQ(statement->SQLExecute(), c.expected);
    if (c.expected == SQL_ERROR) {
        EXPECT_EQ(state(), "HY000");
    }
}

// A VARCHAR that grows from 10 to 20 counts as a new definition, while an INTEGER whose size goes
// from 10 to 5 does not, because its size does not depend on that number. Changing the SQL type
// itself is refused even when both types are integers.
const RedefinitionCase kRedefinitions[] = {
    {"SameVarchar", SQL_VARCHAR, 10, SQL_VARCHAR, 10, 0, false, SQL_SUCCESS},
    {"LongerVarchar", SQL_VARCHAR, 10, SQL_VARCHAR, 20, 0, false, SQL_ERROR},
    {"LongerVarcharPreparedAgain", SQL_VARCHAR, 10, SQL_VARCHAR, 20, 0, true, SQL_SUCCESS},
    {"LongerVarcharUnderWorkaround", SQL_VARCHAR, 10, SQL_VARCHAR, 20, 0x20000000ULL, false, SQL_SUCCESS},
    {"IntegerSizeChanged", SQL_INTEGER, 10, SQL_INTEGER, 5, 0, false, SQL_SUCCESS},
    {"NewSqlType", SQL_INTEGER, 10, SQL_BIGINT, 10, 0, false, SQL_ERROR},
};
INSTANTIATE_TEST_SUITE_P(Cases, Redefinition, ::testing::ValuesIn(kRedefinitions),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ExecTest, TheEmulatedReturnValueReadsNullAfterTheCall)
{
    ASSERT_EQ(prepare(u"{?= call f(?)}"), SQL_SUCCESS);
    SQLINTEGER result = 7;
    // One cell serves as the length and the indicator of the return value. It starts at 4 and must
    // hold SQL_NULL_DATA after the call, which is how the application learns that there is no
    // value.
    SQLLEN shared = sizeof(result);
    SQLINTEGER argument = 3;
    SQLLEN argumentLength = sizeof(argument);
    bind(1, SQL_C_SLONG, SQL_INTEGER, &result, 0, &shared);
    static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(1))->paramTypeInEffect = SQL_PARAM_OUTPUT;
    bind(2, SQL_C_SLONG, SQL_INTEGER, &argument, 0, &argumentLength);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(shared, SQL_NULL_DATA);
    // The return value is not sent; the argument goes as parameter 1.
    ASSERT_EQ(statement->bound.size(), 1u);
    // The argument was parameter 2 for the application. With the return value held back, it moves
    // down one place and reaches the service as number 1.
    EXPECT_EQ(statement->bound[0].number, 1);
}

// ---- parameter arrays ----

struct ArrayCase {
    // One array execution over four sets. The list packed holds one status for each set sent,
    // without the ignored ones, whereas statuses holds one for each of the four sets as the
    // application sees them.
    const char* name;
    int mode;
    bool rowWise;
    std::vector<SQLUSMALLINT> operations;  // empty: no operation array
    int failExecution;                      // 1-based, 0 none
    std::vector<SQLUSMALLINT> packed;       // statuses the service writes (collecting modes)
    SQLRETURN expected;
    std::vector<SQLUSMALLINT> statuses;
    SQLULEN processed;
    int executions;
    std::vector<std::int32_t> sentValues;  // values of parameter 1 bound value by value
    SQLULEN arraySizeDuring;
};

class ParameterArrays : public ExecTest, public ::testing::WithParamInterface<ArrayCase> {};

// Binds the values 10 to 13 by column or by row, runs the case's mode, and compares what the
// application sees (statuses, processed count, return code) with what the service saw (executions,
// values, array size).
TEST_P(ParameterArrays, StatusesAndProcessedCountFollowTheSets)
{
    const ArrayCase& c = GetParam();
    const SQLULEN sets = 4;
    // In row-wise binding the value and its length lie side by side, and both addresses advance by
    // sizeof(Row) from one set to the next. That size is given as the bind type below.
    struct Row {
        SQLINTEGER value;
        SQLLEN length;
    };
    Row rows[4];
    SQLINTEGER values[4];
    SQLLEN lengths[4];
    // Both layouts get the same values, so the expected lists do not depend on the binding.
    for (int i = 0; i < 4; ++i) {
        rows[i] = {static_cast<SQLINTEGER>(10 + i), sizeof(SQLINTEGER)};
        values[i] = 10 + i;
        lengths[i] = sizeof(SQLINTEGER);
    }
    statement->paramMode = c.mode;
    statement->failExecution = c.failExecution;
    statement->rowsPerExecution = {1};
    if (!c.packed.empty())
        statement->packedStatuses = c.packed.data();
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    if (c.rowWise) {
        bind(1, SQL_C_SLONG, SQL_INTEGER, &rows[0].value, 0, &rows[0].length);
        ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_BIND_TYPE, sizeof(Row), 0));
    } else {
        // A fixed-size buffer length of 0 must still step by the value's size.
        bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    }
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, static_cast<SQLULEN>(sets), 0));
    // The attribute takes a non-const address, so the case's constant list is copied. The copy has
    // to outlive the SQLExecute call, which reads the array through the stored pointer.
    std::vector<SQLUSMALLINT> operations = c.operations;
    if (!operations.empty()) {
        ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_OPERATION_PTR,
                                              reinterpret_cast<SQLULEN>(operations.data()), 0));
    }
    // 99 is none of the expected statuses, so a cell the driver failed to write shows up as a
    // mismatch.
    SQLUSMALLINT statuses[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_STATUS_PTR, reinterpret_cast<SQLULEN>(statuses), 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMS_PROCESSED_PTR, reinterpret_cast<SQLULEN>(&processed), 0));

    EXPECT_EQ(statement->SQLExecute(), c.expected);
    for (SQLULEN i = 0; i < sets; ++i)
        EXPECT_EQ(statuses[i], c.statuses[i]) << "set " << i;
    EXPECT_EQ(processed, c.processed);
    EXPECT_EQ(statement->executions, c.executions);
    EXPECT_EQ(stmtAccess(statement).apd()->arraySize, sets);  // given back after the call
    if (c.expected != SQL_ERROR) {
        EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_EXECUTED);
    }
    // Nothing is recorded when no set was executed, as in the case with all sets ignored; the
    // case's expected size is not checked then.
    if (!statement->arraySizeSeen.empty()) {
        EXPECT_EQ(statement->arraySizeSeen.back(), c.arraySizeDuring);
    }
    // Gathers the values bound one at a time, in order. A whole-array binding carries a nonzero
    // chunk and is skipped, which is why those cases expect an empty list and check for a single
    // binding instead.
    std::vector<std::int32_t> sent;
    for (const BoundValue& v : statement->bound)
        if (v.chunk == 0) {
            std::int32_t x = 0;
            std::memcpy(&x, v.bytes.data(), sizeof(x));
            sent.push_back(x);
        }
    EXPECT_EQ(sent, c.sentValues);
    if (c.mode == KO_PARAMS_WHOLE_ARRAY) {
        EXPECT_EQ(statement->bound.size(), 1u);  // one whole-array binding
    }
}

const SQLUSMALLINT P = SQL_PARAM_PROCEED;
const SQLUSMALLINT I = SQL_PARAM_IGNORE;
const SQLUSMALLINT OK = SQL_PARAM_SUCCESS;
const SQLUSMALLINT ERR = SQL_PARAM_ERROR;
const SQLUSMALLINT INFO = SQL_PARAM_SUCCESS_WITH_INFO;
const SQLUSMALLINT UNUSED = SQL_PARAM_UNUSED;

// An ignored set counts as processed: {P, I, P, P} run set by set gives 4 processed and 3
// executions. A failing set ends the loop, so a failure at the third gives 3 processed and leaves
// the fourth unused. In collected mode the answers {OK, ERR, OK} for the same operations land at
// sets 1, 3 and 4, giving {OK, UNUSED, ERR, OK}.
const ArrayCase kArrays[] = {
    {"PerSetColumnWise", KO_PARAMS_PER_SET, false, {}, 0, {}, SQL_SUCCESS, {OK, OK, OK, OK}, 4, 4,
     {10, 11, 12, 13}, 4},
    {"PerSetRowWise", KO_PARAMS_PER_SET, true, {}, 0, {}, SQL_SUCCESS, {OK, OK, OK, OK}, 4, 4, {10, 11, 12, 13}, 4},
    {"PerSetIgnoredSecond", KO_PARAMS_PER_SET, false, {P, I, P, P}, 0, {}, SQL_SUCCESS, {OK, UNUSED, OK, OK}, 4, 3,
     {10, 12, 13}, 4},
    {"PerSetAllIgnored", KO_PARAMS_PER_SET, true, {I, I, I, I}, 0, {}, SQL_NO_DATA,
     {UNUSED, UNUSED, UNUSED, UNUSED}, 4, 0, {}, 4},
    {"PerSetThirdFails", KO_PARAMS_PER_SET, false, {}, 3, {}, SQL_SUCCESS_WITH_INFO, {OK, OK, ERR, UNUSED}, 3, 3,
     {10, 11, 12}, 4},
    {"PerSetFirstFails", KO_PARAMS_PER_SET, false, {}, 1, {}, SQL_ERROR, {ERR, UNUSED, UNUSED, UNUSED}, 1, 1,
     {10}, 4},
    {"CollectedAll", KO_PARAMS_COLLECTED, false, {}, 0, {OK, INFO, OK, OK}, SQL_SUCCESS, {OK, INFO, OK, OK}, 4, 1,
     {10, 11, 12, 13}, 4},
    {"CollectedIgnoredSecond", KO_PARAMS_COLLECTED, true, {P, I, P, P}, 0, {OK, ERR, OK}, SQL_SUCCESS,
     {OK, UNUSED, ERR, OK}, 4, 1, {10, 12, 13}, 3},
    {"CollectedIgnoredLast", KO_PARAMS_COLLECTED, false, {P, P, P, I}, 0, {OK, OK, INFO}, SQL_SUCCESS,
     {OK, OK, INFO, UNUSED}, 4, 1, {10, 11, 12}, 3},
    {"CollectedFails", KO_PARAMS_COLLECTED, false, {}, 1, {}, SQL_ERROR, {UNUSED, UNUSED, UNUSED, UNUSED}, 4, 1,
     {10, 11, 12, 13}, 4},
    {"WholeArray", KO_PARAMS_WHOLE_ARRAY, false, {}, 0, {OK, OK, OK, OK}, SQL_SUCCESS, {OK, OK, OK, OK}, 4, 1, {},
     4},
    {"WholeArrayIgnoredFirst", KO_PARAMS_WHOLE_ARRAY, true, {I, P, P, P}, 0, {OK, OK, ERR}, SQL_SUCCESS,
     {UNUSED, OK, OK, ERR}, 4, 1, {}, 3},
};
INSTANTIATE_TEST_SUITE_P(Cases, ParameterArrays, ::testing::ValuesIn(kArrays),
                         [](const auto& i) { return std::string(i.param.name); });

// Whole-array binding hands the service the buffer length to size every
// set by: a parameter whose buffer length is unknown is refused before
// anything is bound, unless a single set goes to the bulk load.
TEST_F(ExecTest, WholeArrayRefusesABufferOfUnknownLength)
{
    // Each set occupies 4 bytes, so the second text starts 4 bytes after the first. That step is
    // what the buffer length supplies, and without it the second set could not be found.
    char texts[2][4] = {"abc", "de"};
    SQLLEN lengths[2] = {3, 2};
    statement->paramMode = KO_PARAMS_WHOLE_ARRAY;
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_CHAR, SQL_VARCHAR, texts, 4, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 2, 0));
    auto* a = static_cast<BaseAXDRecord*>(stmtAccess(statement).apd()->getRecord(1));
    // As SQLSetDescField leaves it: the length read from the records, the
    // buffer length unknown.
    ASSERT_EQ(statement->framework()->validateParam(1, 0), 0) << state();
    a->octetLength = -1;
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "07002");
    KoError* e = statement->framework()->getDiagnostics()->getErrorAtPos(1);
    ASSERT_NE(e, nullptr);
    // State 07002 is shared with the missing-parameter errors, so the message number is what
    // identifies this refusal.
    EXPECT_EQ(e->getMessageNumber(), KO_MSG_PARAM_NO_MAX_LENGTH);
    EXPECT_TRUE(statement->bound.empty());
    EXPECT_EQ(statement->executions, 0);

    // With its buffer length the same array goes over in one piece.
    a->octetLength = 4;
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->bound.size(), 1u);
}

struct DataAtExecCase {
    const char* name;
    // Length and indicator are given apart because a null can be marked in the indicator while the
    // length cell still holds a data-at-execution value.
    SQLLEN lengths[2];     // the length cell of each set
    SQLLEN indicators[2];  // the indicator cell of each set
    SQLUSMALLINT operations[2];
    SQLSMALLINT ioType;
    int expected;
};

class DataAtExecParams : public ExecTest, public ::testing::WithParamInterface<DataAtExecCase> {};

// Asks the framework directly whether any value is still to come, without executing. Two sets are
// bound, each with its own length, indicator and operation.
TEST_P(DataAtExecParams, FoundInSetsTheApplicationSends)
{
    const DataAtExecCase& c = GetParam();
    char texts[2][4] = {"abc", "de"};
    SQLLEN lengths[2] = {c.lengths[0], c.lengths[1]};
    SQLLEN indicators[2] = {c.indicators[0], c.indicators[1]};
    SQLUSMALLINT operations[2] = {c.operations[0], c.operations[1]};
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_CHAR, SQL_VARCHAR, texts, 4, lengths);
    auto* a = static_cast<BaseAXDRecord*>(stmtAccess(statement).apd()->getRecord(1));
    // Separates the indicator from the length, which bind() had pointed at the same array.
    a->indicatorPtr = indicators;
    static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(1))->paramTypeInEffect = c.ioType;
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 2, 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_OPERATION_PTR, reinterpret_cast<SQLULEN>(operations), 0));
    EXPECT_EQ(statement->framework()->dataAtExecParamsExist(), c.expected);
}

// A waiting value counts only if its set is sent, it is not null and the parameter takes input.
// SQL_LEN_DATA_AT_EXEC(10) is -110 and is recognised just like the plain SQL_DATA_AT_EXEC. An
// input/output parameter counts, a pure output one does not.
const DataAtExecCase kDataAtExec[] = {
    {"NoneWaits", {3, 2}, {3, 2}, {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED}, SQL_PARAM_INPUT, 0},
    {"SecondSetAtExecution", {3, SQL_DATA_AT_EXEC}, {3, 0}, {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED},
     SQL_PARAM_INPUT, 1},
    {"AnnouncedLength", {SQL_LEN_DATA_AT_EXEC(10), 2}, {0, 2}, {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED},
     SQL_PARAM_INPUT, 1},
    {"OnlyInAnIgnoredSet", {3, SQL_DATA_AT_EXEC}, {3, 0}, {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE}, SQL_PARAM_INPUT,
     0},
    {"NullValue", {SQL_DATA_AT_EXEC, 2}, {SQL_NULL_DATA, 2}, {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED},
     SQL_PARAM_INPUT, 0},
    {"OutputParameter", {SQL_DATA_AT_EXEC, 2}, {0, 2}, {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED}, SQL_PARAM_OUTPUT, 0},
    {"InputOutputParameter", {SQL_DATA_AT_EXEC, 2}, {0, 2}, {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED},
     SQL_PARAM_INPUT_OUTPUT, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, DataAtExecParams, ::testing::ValuesIn(kDataAtExec),
                         [](const auto& i) { return std::string(i.param.name); });

// The service's answer for collected sets: each status at its set, the
// processed count as the service gave it, the ignored set unused.
TEST_F(ExecTest, TheServicesAnswerForCollectedSetsLandsAtTheirSets)
{
    SQLINTEGER values[4] = {1, 2, 3, 4};
    SQLLEN lengths[4] = {4, 4, 4, 4};
    SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    // Three answers for four sets, because the second is ignored and not sent. The error at index
    // 1 of this list belongs to the third set, so it must appear at statuses[2].
    const SQLUSMALLINT answer[3] = {SQL_PARAM_SUCCESS_WITH_INFO, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS};
    SQLUSMALLINT statuses[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    statement->paramMode = KO_PARAMS_COLLECTED;
    statement->packedStatuses = answer;
    // Scripts the processed count separately from the number of sets. The application must read
    // this 3, not the 4 it gets in the table cases where the service gives no count of its own.
    statement->processedAnswer = 3;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 4, 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_OPERATION_PTR, reinterpret_cast<SQLULEN>(operations), 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_STATUS_PTR, reinterpret_cast<SQLULEN>(statuses), 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMS_PROCESSED_PTR, reinterpret_cast<SQLULEN>(&processed), 0));
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS_WITH_INFO);
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[2], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[3], SQL_PARAM_SUCCESS);
    EXPECT_EQ(processed, 3u);
    ASSERT_EQ(statement->arraySizeSeen.size(), 1u);
    EXPECT_EQ(statement->arraySizeSeen[0], 3u);  // the sets sent
    EXPECT_EQ(statement->framework()->apd->arraySize, 4u);    // the application's, never changed
}

// Collected sets go to the service together: a set refused at binding
// fails the call, and its status stands at its own place, not at the place
// it would have had among the sets sent.
TEST_F(ExecTest, ACollectedSetRefusedAtBindingIsMarkedAtItsOwnPosition)
{
    SQLINTEGER values[4] = {1, 2, 3, 4};
    SQLLEN lengths[4] = {4, 4, 4, 4};
    SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    SQLUSMALLINT statuses[4] = {99, 99, 99, 99};
    statement->paramMode = KO_PARAMS_COLLECTED;
    // Counts bound values, not sets. With the second set ignored, the second value bound is that
    // of set 3, so the error belongs at statuses[2].
    statement->failBind = 2;  // the value of the third set
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 4, 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_OPERATION_PTR, reinterpret_cast<SQLULEN>(operations), 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_STATUS_PTR, reinterpret_cast<SQLULEN>(statuses), 0));
    // Collected sets run together or not at all. The first set was bound without trouble but had
    // not been executed, so it is marked unused and the whole call is an error.
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(statuses[0], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[2], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[3], SQL_PARAM_UNUSED);
    EXPECT_EQ(statement->executions, 0);
    EXPECT_EQ(statement->framework()->apd->arraySize, 4u);
}

TEST_F(ExecTest, ASetRefusedAtBindingIsMarkedAtItsOwnPosition)
{
    SQLINTEGER values[4] = {1, 2, 3, 4};
    SQLLEN lengths[4] = {4, 4, 4, 4};
    SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    SQLUSMALLINT statuses[4] = {99, 99, 99, 99};
    statement->failBind = 2;  // the value of the third set
    statement->rowsPerExecution = {1};
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 4, 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_OPERATION_PTR, reinterpret_cast<SQLULEN>(operations), 0));
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAM_STATUS_PTR, reinterpret_cast<SQLULEN>(statuses), 0));
    // The same refusal as in the collected test, but sets run one by one here. The first has
    // already been executed and keeps its success, so the call returns success with info, and the
    // sets after the failure are not attempted.
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[2], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[3], SQL_PARAM_UNUSED);
    EXPECT_EQ(statement->executions, 1);
}

TEST_F(ExecTest, ErrorsOfAFailedSetCarryTheSetsRowNumber)
{
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {4, 4, 4};
    statement->failExecution = 2;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, sizeof(SQLINTEGER), lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 3, 0));
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS_WITH_INFO);
    KoError* record = statement->framework()->getDiagnostics()->getErrorAtPos(1);
    ASSERT_NE(record, nullptr);
    // The call as a whole returned success with info, so the record of the failed set is turned
    // from an error into a warning. Its row is the set's number counted from 1: the second
    // execution failed, hence 2.
    EXPECT_TRUE(record->isWarning());
    EXPECT_EQ(record->row, 2);
}

TEST_F(ExecTest, ArraysOfSelectsAreRefusedWhereTheServerTakesNone)
{
    SQLINTEGER values[2] = {1, 2};
    SQLLEN lengths[2] = {4, 4};
    // The server takes no arrays of queries. The prepare still passes, because the array size is
    // not known to matter until the execution, which then refuses before it binds or runs
    // anything.
    statement->arraySelects = SQL_PAS_NO_SELECT;
    ASSERT_EQ(prepare(u"SELECT a FROM t WHERE b = ?"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 2, 0));
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(statement->executions, 0);
    EXPECT_EQ(statement->bound.size(), 0u);
}

TEST_F(ExecTest, RowCountsOfTheSetsAreSummed)
{
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {4, 4, 4};
    // One count for each execution: 2 + 5 + 1 gives the 8 that SQLRowCount must report for the
    // whole array.
    statement->rowsPerExecution = {2, 5, 1};
    ASSERT_EQ(prepare(u"UPDATE t SET a = ?"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 3, 0));
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    SQLLEN rows = 0;
    ASSERT_EQ(statement->SQLRowCount(&rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 8);
}

TEST_F(ExecTest, AnUnknownOrOverflowingCountMakesTheWholeCountUnknown)
{
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {4, 4, 4};
    // In the first case -1 is an unknown count, and adding it as a number would give a plausible
    // but wrong 2. In the second, the largest value plus 1 would overflow. Both must be reported
    // as -1.
    std::vector<std::vector<SQLLEN>> cases = {{2, -1, 1}};
    // Only a 64-bit count can pass the largest sum.
    if (sizeof(SQLLEN) == 8)
        cases.push_back({std::numeric_limits<SQLLEN>::max(), 1, 0});
    for (const std::vector<SQLLEN>& counts : cases) {
        // A new statement for each case, so that no count or script carries over from the one
        // before; TearDown drops it with the rest.
        ExecStatement* s = make();
        s->rowsPerExecution = counts;
        ASSERT_EQ(s->SQLPrepareW(w(u"UPDATE t SET a = ?"), SQL_NTS), SQL_SUCCESS);
        // Precision and scale are written out with their default values because the statement to
        // bind on is the last argument.
        bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths, 10, 0, s);
        ASSERT_EQ(0, s->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 3, 0));
        ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS);
        SQLLEN rows = 0;
        ASSERT_EQ(s->SQLRowCount(&rows), SQL_SUCCESS);
        EXPECT_EQ(rows, -1) << counts[0];
    }
}

TEST_F(ExecTest, ArraysRunInOneTransactionWhenACommitDeletesPreparations)
{
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {4, 4, 4};
    // In autocommit each set would be committed by itself, and that commit would delete the
    // preparation the next set needs. The driver therefore turns autocommit off around the array
    // and commits once at the end.
    statement->commitBehaviour = SQL_CB_DELETE;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 3, 0));
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    ASSERT_EQ(connection.endings.size(), 1u);
    EXPECT_EQ(connection.endings[0], SQL_COMMIT);
    // The order matters: had autocommit been switched on first, the work would already have been
    // committed by the switch and not by this one commit.
    EXPECT_EQ(connection.autocommitAtEnd[0], 0);  // committed with autocommit off
    EXPECT_EQ(connection.sessionState().autocommit, 1u);         // and switched back on
    // The driver below was told both switches, not only the flag.
    EXPECT_EQ(connection.autocommitTold, (std::vector<int>{0, 1}));
    EXPECT_EQ(statement->executions, 3);
    // The commit is the execute's own: it does not treat this statement as
    // an application's transaction end would (the preparation survives).
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_EXECUTED);
    EXPECT_EQ(statement->allocatedResets, 0);
    EXPECT_FALSE(connection.transactionOpen());
}

// The switch around an array goes through the driver as the application's
// would: refused where the driver has no transactions, left alone inside a
// distributed transaction, and switched back on after a commit the driver
// refused, whose work is rolled back rather than committed by the switch.
struct ArraySwitchCase {
    // The lists endings and told record, in order, which transaction ends and which autocommit
    // switches the driver below received. Empty lists mean that it was not contacted for either.
    const char* name;
    std::int32_t xaState;
    SQLUSMALLINT txnCapable;
    int failEndings;
    SQLRETURN rc;
    int executions;
    std::vector<short> endings;
    std::vector<int> told;
    const char* state;  // first record, "" without one
};

class ArraySwitch : public ExecTest, public ::testing::WithParamInterface<ArraySwitchCase> {};

TEST_P(ArraySwitch, AutocommitIsSwitchedThroughTheDriver)
{
    const ArraySwitchCase& c = GetParam();
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {4, 4, 4};
    ConnAccess::session(connection).xaState = c.xaState;
    connection.setRecord({SQL_TXN_CAPABLE, c.txnCapable, nullptr, KO_INFO_U16});
    // The number of transaction ends the driver refuses. With 1, the commit fails and the rollback
    // that follows goes through.
    connection.failEndings = c.failEndings;
    statement->commitBehaviour = SQL_CB_DELETE;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 3, 0));
    EXPECT_EQ(statement->SQLExecute(), c.rc);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(statement->executions, c.executions);
    EXPECT_EQ(connection.endings, c.endings);
    EXPECT_EQ(connection.autocommitTold, c.told);
    // Whatever happened to the array, the application must find autocommit on as before and no
    // transaction left open.
    EXPECT_EQ(connection.sessionState().autocommit, 1u);
    EXPECT_FALSE(connection.transactionOpen());
    ConnAccess::session(connection).xaState = 0;
}

// Without transactions the call stops before the first set with HYC00. With a nonzero xaState all
// three sets run, but nothing is switched or committed, since the end of that work belongs to the
// distributed transaction. When the commit is refused, the three executions have taken place, a
// rollback follows, and the application gets 40001.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArraySwitch,
    ::testing::Values(
        ArraySwitchCase{"Committed", 0, SQL_TC_ALL, 0, SQL_SUCCESS, 3, {SQL_COMMIT}, {0, 1}, ""},
        ArraySwitchCase{"NoTransactions", 0, SQL_TC_NONE, 0, SQL_ERROR, 0, {}, {}, "HYC00"},
        ArraySwitchCase{"Enlisted", 2, SQL_TC_ALL, 0, SQL_SUCCESS, 3, {}, {}, ""},
        ArraySwitchCase{"Enlisting", 1, SQL_TC_ALL, 0, SQL_SUCCESS, 3, {}, {}, ""},
        ArraySwitchCase{"CommitRefused", 0, SQL_TC_ALL, 1, SQL_ERROR, 3, {SQL_COMMIT, SQL_ROLLBACK}, {0, 1},
                        "40001"}),
    [](const ::testing::TestParamInfo<ArraySwitchCase>& i) { return std::string(i.param.name); });

TEST_F(ExecTest, ASingleSetNeedsNoTransactionOfItsOwn)
{
    SQLINTEGER value = 1;
    SQLLEN length = 4;
    // Preparations are deleted by a commit here too, but a single set has no later one that needs
    // the preparation. Ordinary autocommit is enough and the driver is not asked to end a
    // transaction.
    statement->commitBehaviour = SQL_CB_DELETE;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, &value, 0, &length);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_TRUE(connection.endings.empty());
}

TEST_F(ExecTest, TheFirstSetWithAResultEndsTheLoop)
{
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {4, 4, 4};
    statement->results = {columnsResult()};
    ASSERT_EQ(prepare(u"SELECT id, name FROM t WHERE id = ?"), SQL_SUCCESS);
    bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths);
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMSET_SIZE, 3, 0));
    SQLULEN processed = 0;
    ASSERT_EQ(0, statement->setStmtOption(SQL_ATTR_PARAMS_PROCESSED_PTR, reinterpret_cast<SQLULEN>(&processed), 0));
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(statement->executions, 1);
    // The first set opened a cursor, so the other two are not run. The processed count says 1 of
    // 3, which tells the application how far the array got.
    EXPECT_EQ(processed, 1u);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
}

// ---- more results and row counts ----

TEST_F(ExecTest, MoreResultsWalksEveryResultThenGoesBackToPrepared)
{
    // A row set, a count and another row set in one execution. The state has to follow each
    // result, so it goes from open cursor to executed and back to open cursor.
    statement->results = {columnsResult(), rowsResult(4), columnsResult()};
    ASSERT_EQ(prepare(u"CALL p()"), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
    ASSERT_EQ(statement->SQLMoreResults(), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_EXECUTED);
    SQLLEN rows = 0;
    ASSERT_EQ(statement->SQLRowCount(&rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 4);
    ASSERT_EQ(statement->SQLMoreResults(), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_CURSOR_OPEN);
    EXPECT_EQ(statement->SQLMoreResults(), SQL_NO_DATA);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    EXPECT_EQ(statement->SQLMoreResults(), SQL_NO_DATA);  // nothing executed any more
    // Two calls found a further result and the third found the end. The fourth call returned
    // SQL_NO_DATA without asking the driver, because the statement was already back in the
    // prepared state.
    EXPECT_EQ(statement->moreCalls, 3);
}

TEST_F(ExecTest, MoreResultsAfterTheLastDirectResultGoesBackToAllocated)
{
    statement->results = {rowsResult(1)};
    ASSERT_EQ(execDirect(u"DELETE FROM t"), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLMoreResults(), SQL_NO_DATA);
    // A directly executed text leaves no preparation to go back to, so the end of the results
    // leads to allocated and not to prepared.
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_ALLOCATED);
}

TEST_F(ExecTest, MoreResultsRightAfterPrepareIsNoDataAndKeepsTheState)
{
    ASSERT_EQ(prepare(u"SELECT a FROM t"), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLMoreResults(), SQL_NO_DATA);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    // Nothing has been executed, so the answer comes from the state alone and the driver is not
    // asked.
    EXPECT_EQ(statement->moreCalls, 0);
}

TEST_F(ExecTest, MoreResultsOfACatalogResultEndsIt)
{
    statement->results = {columnsResult(), columnsResult()};
    ASSERT_EQ(execDirect(u"SELECT id, name FROM t"), SQL_SUCCESS);
    // Turns the direct execution into a catalog result. A second result is waiting in the script,
    // yet SQLMoreResults must end the statement without asking for it.
    StmtScenario::executionKind(statement, 3);
    EXPECT_EQ(statement->SQLMoreResults(), SQL_NO_DATA);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_ALLOCATED);
    EXPECT_EQ(statement->moreCalls, 0);
}

TEST_F(ExecTest, RowCountRules)
{
    SQLLEN rows = 77;
    EXPECT_EQ(statement->SQLRowCount(&rows), SQL_ERROR);  // nothing executed
    EXPECT_EQ(state(), "HY010");
    statement->results = {rowsResult(-1)};
    ASSERT_EQ(execDirect(u"INSERT INTO t VALUES (1)"), SQL_SUCCESS);
    // A null address is accepted when there is a count to report; the call succeeds and has
    // nowhere to store it.
    EXPECT_EQ(statement->SQLRowCount(nullptr), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLRowCount(&rows), SQL_SUCCESS);
    EXPECT_EQ(rows, -1);
    // The workaround is looked up when SQLRowCount is called, not when the statement ran. The same
    // execution that answered -1 a moment ago now answers 1.
    ConnAccess::settings(connection).workarounds = 0x8;
    ASSERT_EQ(statement->SQLRowCount(&rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
    ConnAccess::settings(connection).workarounds = 0;
    statement->results = {columnsResult()};
    ASSERT_EQ(execDirect(u"SELECT id, name FROM t"), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLRowCount(&rows), SQL_SUCCESS);
    EXPECT_EQ(rows, -1);
    // A query normally answers -1 because its count is not known. Once the execution record holds
    // a count marked valid, that count is reported even though the cursor is open.
    Executed counted;
    counted.rows = 1;
    counted.rowCountValid = 1;
    StmtScenario::executed(statement, counted);
    ASSERT_EQ(statement->SQLRowCount(&rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
}

}  // namespace
