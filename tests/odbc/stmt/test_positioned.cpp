// The pieces of generated changes through a cursor: the single table a
// query reads (or why it reads none), the table a change names, and the key
// predicates built from the cursor's current row, with LIKE values escaped
// and NULL values compared by IS NULL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ramgbvar.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/stmtposition.h"
#include "rows_statement.h"
#include "stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"
#include "odbc/conn/conn_access.h"

namespace {

// Widens byte by byte. The step through unsigned char keeps a byte above 0x7F from sign-extending
// where char is signed: 0xE9 becomes 0x00E9, not 0xFFE9. It does not decode UTF-8, so a multi-byte
// character would become several units.
std::u16string u16(const char* s)
{
    std::u16string out;
    for (; *s != 0; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

// Keeps the low byte of each unit, so the result is faithful only for units up to 0xFF. The length
// is explicit and no terminator is needed; with n of 0 the pointer is not read at all.
std::string narrow(const KoWChar* p, KoSize n)
{
    std::string out;
    for (KoSize i = 0; i < n; ++i)
        out += static_cast<char>(p[i]);
    return out;
}

// A view and not a copy: the pointer is good only while the string lives and is unchanged. That is
// why callers keep the u16string in a named local and do not pass a temporary that would have to
// last beyond the call.
const KoWChar* kw(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

// ---- the table of a query ----

struct TargetCase {
    const char* name;
    const char* text;
    KoTargetRefusal refusal;
    // The table exactly as the query writes it, with qualifier and quotes. Read only when the
    // refusal is KO_TARGET_OK; in the refused cases it is an empty filler.
    const char* table;
};

class QueryTargets : public ::testing::TestWithParam<TargetCase> {};

// The refusal is compared in each case, the table only on KO_TARGET_OK, so nothing is promised
// here about what the output string holds after a refusal.
TEST_P(QueryTargets, SingleTableOrRefusal)
{
    const TargetCase& c = GetParam();
    const std::u16string text = u16(c.text);
    KoStringW table;
    EXPECT_EQ(c.refusal, koQueryTarget(kw(text), text.size(), &table));
    if (c.refusal == KO_TARGET_OK) {
        EXPECT_EQ(c.table, narrow(table.data, table.length));
    }
}

// The rule behind the table: keywords count only at the outer level and outside strings, comments
// and quoted names. A subquery in WHERE is therefore harmless, while one in the select list
// refuses the query although emp is its single outer table. A set operation refuses even when both
// sides read the same table, as in UnionAfterWhere.
const TargetCase kTargets[] = {
    {"Plain", "SELECT a, b FROM emp WHERE a > 1", KO_TARGET_OK, "emp"},
    {"LowerCase", "select a from emp order by a", KO_TARGET_OK, "emp"},
    {"Qualified", "SELECT * FROM sch.emp e", KO_TARGET_OK, "sch.emp"},
    {"AliasWithAs", "SELECT e.a FROM emp AS e WHERE e.a = 1", KO_TARGET_OK, "emp"},
    {"QuotedWithBlank", "SELECT a FROM \"my emp\" ORDER BY a", KO_TARGET_OK, "\"my emp\""},
    {"QuotedWithQuote", "SELECT a FROM \"e\"\"mp\"", KO_TARGET_OK, "\"e\"\"mp\""},
    {"Comments", "SELECT a /* , b */ FROM -- x\n emp", KO_TARGET_OK, "emp"},
    {"SubqueryInWhere", "SELECT a FROM emp WHERE a IN (SELECT a FROM x)", KO_TARGET_OK, "emp"},
    {"ForUpdate", "SELECT a FROM emp FOR UPDATE", KO_TARGET_OK, "emp"},
    {"FunctionInList", "SELECT MAX(a) FROM emp GROUP BY b", KO_TARGET_OK, "emp"},
    {"Join", "SELECT a FROM emp JOIN dept ON emp.d = dept.d", KO_TARGET_JOIN, ""},
    {"LeftJoinWithAlias", "SELECT a FROM emp e LEFT JOIN dept d ON e.d = d.d", KO_TARGET_JOIN, ""},
    {"CommaJoin", "SELECT a FROM emp, dept", KO_TARGET_JOIN, ""},
    {"CommaJoinAfterAlias", "SELECT a FROM emp e, dept d", KO_TARGET_JOIN, ""},
    {"SubqueryInSelectList", "SELECT a, (SELECT MAX(b) FROM x) FROM emp", KO_TARGET_SUBQUERY, ""},
    {"SubqueryInExpression", "SELECT a + (SELECT 1) FROM emp", KO_TARGET_SUBQUERY, ""},
    {"NoFrom", "SELECT 1", KO_TARGET_NO_FROM, ""},
    {"FromAtEnd", "SELECT a FROM", KO_TARGET_NO_FROM, ""},
    {"DerivedTable", "SELECT a FROM (SELECT a FROM emp) t", KO_TARGET_DERIVED_TABLE, ""},
    {"Union", "SELECT a FROM emp UNION SELECT a FROM dept", KO_TARGET_SET_OPERATION, ""},
    {"UnionAfterWhere", "SELECT a FROM emp WHERE a = 1 UNION ALL SELECT a FROM emp", KO_TARGET_SET_OPERATION, ""},
    {"NotASelect", "UPDATE emp SET a = 1", KO_TARGET_NOT_SELECT, ""},
    {"FromInsideAString", "SELECT 'x FROM y' FROM emp", KO_TARGET_OK, "emp"},
    {"FromInsideQuotedName", "SELECT \"FROM\" FROM emp", KO_TARGET_OK, "emp"},
};
INSTANTIATE_TEST_SUITE_P(Cases, QueryTargets, ::testing::ValuesIn(kTargets),
                         [](const auto& i) { return std::string(i.param.name); });

struct ChangeCase {
    const char* text;
    bool found;
    const char* table;
};

TEST(ChangeTargets, TheTableAnUpdateOrDeleteNames)
{
    // Both DELETE forms are taken, with and without FROM. An INSERT names a table too but is not a
    // change through a cursor, and a bare UPDATE ends before any name; both answer not found, and
    // then the table is not looked at.
    const ChangeCase cases[] = {
        {"UPDATE emp SET a = 1 WHERE CURRENT OF c", true, "emp"},
        {"update sch.emp set a = 1", true, "sch.emp"},
        {"DELETE FROM \"my emp\" WHERE CURRENT OF c", true, "\"my emp\""},
        {"DELETE emp WHERE CURRENT OF c", true, "emp"},
        {"INSERT INTO emp VALUES (1)", false, ""},
        {"UPDATE", false, ""},
    };
    for (const ChangeCase& c : cases) {
        const std::u16string text = u16(c.text);
        KoStringW table;
        EXPECT_EQ(c.found, koChangeTarget(kw(text), text.size(), &table)) << c.text;
        if (c.found) {
            EXPECT_EQ(c.table, narrow(table.data, table.length)) << c.text;
        }
    }
}

// Only the last part of a qualified name decides, so sch.emp matches a plain emp whatever its
// schema. Quoted names are compared without case as well, but a blank inside the quotes still
// counts: emp differs from "em p". An empty name matches no table name.
TEST(ChangeTargets, SameTableComparesTheLastNameWithoutQuotesOrCase)
{
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    } const pairs[] = {
        {"emp", "EMP", true},          {"sch.emp", "emp", true},    {"\"my emp\"", "\"MY EMP\"", true},
        {"\"e\"\"mp\"", "\"e\"\"mp\"", true}, {"emp", "emp2", false}, {"emp", "\"em p\"", false},
        {"emp", "", false},
    };
    for (const Pair& p : pairs) {
        KoStringW a;
        KoStringW b;
        const std::u16string ta = u16(p.a);
        const std::u16string tb = u16(p.b);
        // concat answers 0 on success. A failure stops the test here, since comparing half-built
        // names would say nothing about koSameTable.
        ASSERT_EQ(0, a.concat(kw(ta), ta.size()));
        ASSERT_EQ(0, b.concat(kw(tb), tb.size()));
        EXPECT_EQ(p.same, koSameTable(a, b)) << p.a << " / " << p.b;
    }
}

// ---- the key of the current row ----

struct KeyCase {
    const char* name;
    // Chooses the form of the comparison: SQL_PRED_SEARCHABLE gives an equality, SQL_PRED_CHAR a
    // LIKE with an escape clause. It has no effect on the predicate when the value is NULL.
    SQLSMALLINT searchable;    // of the text column
    MemValue text;             // the text column's value
    const char* predicates;    // what the key makes of the row
    const char* firstValue;    // the first bound value as text ("" none)
};

class KeyPredicates : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    void TearDown() override
    {
        // The tests point the error keeper at this statement's diagnostics. It lets go of them
        // before the drop, because the list belongs to the statement that is about to end.
        KoErrorKeeper::giveUpErrorList();
        EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    }
    // Names and marks the columns as base-table columns of the result.
    void describe(const std::vector<const char*>& names, SQLSMALLINT searchable, bool base = true)
    {
        // Descriptor records count from 1, with record 0 for the bookmark, hence c + 1. The
        // searchable argument reaches the first column only; the others are fixed at
        // SQL_PRED_SEARCHABLE, so that a case varies one column at a time.
        for (size_t c = 0; c < names.size(); ++c) {
            auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(static_cast<SQLSMALLINT>(c + 1)));
            const std::u16string n = u16(names[c]);
            // The record gets its own copy, marked as not borrowed, because n ends with this pass
            // of the loop.
            rec->baseColumnName = koDupTextW(kw(n), static_cast<long>(n.size()));
            rec->baseColumnNameBorrowed = 0;
            rec->isBaseColumn = base ? 1 : 0;
            rec->searchable = c == 0 ? searchable : SQL_PRED_SEARCHABLE;
            rec->updatable = SQL_ATTR_WRITE;
        }
    }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
};

// The steps depend on each other: open gives the result its columns, describe then changes their
// records, the fetch makes a row current, and only after that can koReadCurrentKey take its
// values. koAppendKeyPredicates works from the key records that were read and comes last.
TEST_P(KeyPredicates, BuiltFromTheCurrentRow)
{
    const KeyCase& c = GetParam();
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}, {SQL_INTEGER, 10}};
    t.rows = {{c.text, memInt(7)}};
    ASSERT_EQ(0, stmt->open(t));
    describe({"na\"me", "n"}, c.searchable);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
    // Here the statement is both the one that receives the key and the cursor that supplies the
    // row. The two arguments differ when one statement changes rows through the cursor of another.
    ASSERT_EQ(0, koReadCurrentKey(stmt->framework(), stmt->framework()));
    KoStringW text;
    // The last argument is the identifier quote. A quote inside a name is doubled, so the column
    // na"me appears in the predicates as "na""me".
    ASSERT_EQ(0, koAppendKeyPredicates(stmt->framework(), &text, '"'));
    EXPECT_EQ(c.predicates, narrow(text.data, text.length));
    // A NULL column still gets a key record although its IS NULL predicate has no marker. The
    // count is therefore 2 in all the cases, and the number of records must not be taken for the
    // number of markers.
    ASSERT_EQ(2, stmtAccess(stmt).cofcRecords()->getCount());
    const auto* first = static_cast<const BaseCofCRecord*>(stmtAccess(stmt).cofcRecords()->getRecord(1));
    const auto* second = static_cast<const BaseCofCRecord*>(stmtAccess(stmt).cofcRecords()->getRecord(2));
    EXPECT_EQ(1, first->cTypeAux);
    EXPECT_EQ(SQL_C_WCHAR, static_cast<SQLSMALLINT>(first->cType));
    if (c.text) {
        EXPECT_EQ(c.firstValue,
                  narrow(reinterpret_cast<const KoWChar*>(first->paramBuf), static_cast<KoSize>(first->paramLen / 2)));
        EXPECT_EQ(0, first->cofcFlags[1]);
    } else {
        // Flag 1 tells a NULL key from a real value. The buffer is not examined in this branch,
        // because a NULL has no content to compare.
        EXPECT_EQ(1, first->cofcFlags[1]);
    }
    EXPECT_EQ(SQL_C_SLONG, static_cast<SQLSMALLINT>(second->cType));
    SQLINTEGER n = 0;
    // Copied out and not read through a cast pointer, so the test assumes nothing about the
    // alignment of the buffer.
    std::memcpy(&n, second->paramBuf, sizeof n);
    EXPECT_EQ(7, n);
}

const KeyCase kKeys[] = {
    {"Equal", SQL_PRED_SEARCHABLE, std::string("a%_\\"), "(\"na\"\"me\" = ?) AND (\"n\" = ?)", "a%_\\"},
    {"LikeEscaped", SQL_PRED_CHAR, std::string("a%_\\"), "(\"na\"\"me\" LIKE ? ESCAPE '\\') AND (\"n\" = ?)",
     "a\\%\\_\\\\"},
    {"LikePlain", SQL_PRED_CHAR, std::string("ab"), "(\"na\"\"me\" LIKE ? ESCAPE '\\') AND (\"n\" = ?)", "ab"},
    {"NullEqual", SQL_PRED_SEARCHABLE, std::nullopt, "(\"na\"\"me\" IS NULL) AND (\"n\" = ?)", ""},
    {"NullLike", SQL_PRED_CHAR, std::nullopt, "(\"na\"\"me\" IS NULL) AND (\"n\" = ?)", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, KeyPredicates, ::testing::ValuesIn(kKeys),
                         [](const auto& i) { return std::string(i.param.name); });

// Takes over the set-up and describe of the parameterised fixture for plain tests. Tests on this
// class run without a parameter and so must not call GetParam.
class KeyColumns : public KeyPredicates {};

// Each column is left out for a different reason: big for its declared size of 5000, although the
// value in it has only four characters, and expr because it is no base column. Leaving a column
// out is not an error as long as another one remains to serve as the key.
TEST_F(KeyColumns, OnlyBaseColumnsOfAtMost4096BytesServe)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 5000}, {SQL_INTEGER, 10}, {SQL_VARCHAR, 10}};
    t.rows = {{std::string("long"), memInt(3), std::string("x")}};
    ASSERT_EQ(0, stmt->open(t));
    describe({"big", "n", "expr"}, SQL_PRED_SEARCHABLE);
    // describe marks all the named columns alike, so the third is turned into an expression column
    // afterwards, and before the key is read.
    static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(3))->isBaseColumn = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
    ASSERT_EQ(0, koReadCurrentKey(stmt->framework(), stmt->framework()));
    KoStringW text;
    ASSERT_EQ(0, koAppendKeyPredicates(stmt->framework(), &text, '"'));
    EXPECT_EQ("(\"n\" = ?)", narrow(text.data, text.length));
}

TEST_F(KeyColumns, NoUsableColumnIsAnError)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}};
    t.rows = {{memInt(1)}};
    ASSERT_EQ(0, stmt->open(t));
    describe({"n"}, SQL_PRED_SEARCHABLE, false);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
    // With no column left the key would have no predicates, and a change without them would reach
    // all rows of the table. The read therefore answers 1 and leaves SQLSTATE 34000 in the
    // statement's diagnostics.
    EXPECT_EQ(1, koReadCurrentKey(stmt->framework(), stmt->framework()));
    EXPECT_EQ("34000", firstState(stmt->framework()->getDiagnostics()));
}

TEST_F(KeyColumns, AValueCutOnReadingIsAnError)
{
    // A text column that claims 2 characters but holds more cannot be a key
    // compared exactly: refused rather than cut.
    MemTable t;
    t.columns = {{SQL_VARCHAR, 2}};
    t.rows = {{std::string("abcdefghijklmnopqrstuvwxyz")}};
    ASSERT_EQ(0, stmt->open(t));
    describe({"s"}, SQL_PRED_SEARCHABLE);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
    EXPECT_EQ(1, koReadCurrentKey(stmt->framework(), stmt->framework()));
    // The read's own truncation warning may come first; the refusal follows it.
    BaseErrorList* list = stmt->framework()->getDiagnostics();
    ASSERT_GT(list->getCount(), 0u);
    KoWChar s[6] = {};
    // Error positions count from 1, so the count itself is the position of the last entry. The
    // buffer of six units takes the five characters of the state and a terminator.
    BaseErrorList::getSqlStateW(list->getErrorAtPos(static_cast<long>(list->getCount())), s);
    EXPECT_EQ("HY000", narrow(s, 5));
}

// The parameters as the service sees them by number: a positioned statement
// with three markers whose key, read from the cursor's current row, holds
// two values (its records 0 to 2).  An emulated return value counts like
// any parameter here.
TEST_F(KeyColumns, ActualParametersAreTheStatementsThenTheKeys)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}, {SQL_INTEGER, 10}};
    t.rows = {{std::string("x"), memInt(7)}};
    ASSERT_EQ(0, stmt->open(t));
    describe({"s", "n"}, SQL_PRED_SEARCHABLE);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    // A second statement on the same connection: owner holds the markers and later the key, while
    // stmt stays the cursor on the current row. TearDown drops only stmt, so this test drops owner
    // itself.
    auto* owner = newTestStatement<RowsStatement>(&connection);
    ASSERT_EQ(0, owner->initialize());
    SQLINTEGER values[3] = {1, 2, 3};
    for (SQLUSMALLINT p = 1; p <= 3; ++p)
        ASSERT_EQ(SQL_SUCCESS, owner->SQLBindParameter(p, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                                       &values[p - 1], 0, nullptr));
    StmtScenario::prepared(owner, {3});
    BaseIPD* ipd = stmtAccess(owner).ipd();
    // Without a positioned clause only the statement's own.
    EXPECT_EQ(3u, owner->framework()->getActualNumParams());
    EXPECT_EQ(ipd->getRecord(3), owner->framework()->getActualParam(3));
    // A number past the last parameter answers null. The same number 4 becomes valid further down,
    // once a key has been read into owner.
    EXPECT_EQ(nullptr, owner->framework()->getActualParam(4));

    KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
    ASSERT_EQ(0, koReadCurrentKey(owner->framework(), stmt->framework()));
    BaseDescriptor* keys = stmtAccess(owner).cofcDescriptor();
    ASSERT_NE(nullptr, keys);
    // The count leaves out record 0, but the numbering includes it: two values take up three
    // numbers, which makes 3 + 3 = 6 parameters.
    ASSERT_EQ(2, keys->getCount());
    struct Case {
        std::uint16_t n;
        BaseRecord* record;
    };
    // With three markers, numbers 0 to 3 give the statement's own record of that number, and 4 to
    // 6 give key record n - 4. So 5 is key record 1. Number 7 is the first beyond the end, and
    // 65535 is the largest value the 16-bit number can take.
    const Case cases[] = {{0, ipd->getRecord(0)},  {1, ipd->getRecord(1)},  {3, ipd->getRecord(3)},
                          {4, keys->getRecord(0)}, {5, keys->getRecord(1)}, {6, keys->getRecord(2)},
                          {7, nullptr},            {65535, nullptr}};
    // Both passes expect identical answers. The mark for an emulated return value must not shift
    // the numbering by one.
    for (int emulated = 0; emulated < 2; ++emulated) {
        Marks returned;
        (emulated != 0 ? returned.bindOn : returned.bindOff) = KO_BIND_EMULATED_RETURN;
        // The remaining bind marks are switched off in both passes, so the passes differ in that
        // one mark only.
        returned.bindOff |= ~static_cast<std::uint32_t>(KO_BIND_EMULATED_RETURN);
        StmtScenario::marked(owner, returned);
        EXPECT_EQ(6u, owner->framework()->getActualNumParams()) << emulated;
        for (const Case& c : cases)
            EXPECT_EQ(c.record, owner->framework()->getActualParam(c.n)) << "n " << c.n << ", emulated " << emulated;
    }
    // The key value of record 2 is the current row's second column.
    const auto* n = static_cast<const BaseCofCRecord*>(owner->framework()->getActualParam(6));
    ASSERT_NE(nullptr, n);
    SQLINTEGER seven = 0;
    std::memcpy(&seven, n->paramBuf, sizeof seven);
    EXPECT_EQ(7, seven);

    // A marker the application left unbound has no record to answer.
    StmtScenario::prepared(owner, {5});
    EXPECT_EQ(nullptr, owner->framework()->getActualParam(5));
    // The key numbers start right after the statement's marker count and not after its last bound
    // record. With 5 markers key record 0 moves from number 4 to 6, and the total becomes 5 + 3 =
    // 8.
    EXPECT_EQ(keys->getRecord(0), owner->framework()->getActualParam(6));
    EXPECT_EQ(8u, owner->framework()->getActualNumParams());
    EXPECT_EQ(SQL_SUCCESS, owner->SQLFreeStmt(SQL_DROP));
}

}  // namespace

// ---- the generated statements, run on a recording connection ----

namespace {

// Shared by the hidden statements of one connection and kept in that connection, so what they
// record can still be read after such a statement is gone. A text is added on compiling, the
// listed and params entries when an execution completes. A change that has stalled thus shows up
// in texts but not yet in params.
struct Recorder {
    std::vector<std::string> texts;  // compiled texts in order
    std::vector<int> listed;         // whether the running statement was on the connection's list
    std::vector<SQLLEN> params;      // parameters bound per execution
    SQLBIGINT countAnswer = 1;
    SQLLEN changedAnswer = 1;
    bool stallChange = false;  // the first change runs on asynchronously once
    int stalls = 0;
    std::vector<SQLINTEGER> ints;  // 4-byte values bound, in order
};

// Pushed when the change stalls and expected back when it resumes, which proves that the resume
// point reached the step that left it.
const KoSize kChildStep = 0x7A11;

// Plays the service for the hidden statement: a COUNT query answers
// countAnswer, anything else changes changedAnswer rows.
class RecordingChild : public BaseStatementHooks {
public:
    explicit RecordingChild(Recorder* r) : rec(r) {}
    int prepareCompileW(BaseSqlStringW* sql) override
    {
        rec->texts.push_back(narrow(sql->data, sql->length));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It is case sensitive and relies on the exact spelling of the generated count
        // query.
        isCount = rec->texts.back().rfind("SELECT COUNT(*)", 0) == 0;
        return 0;
    }
    // A NULL parameter still counts as bound but adds nothing to ints. Values are told apart by
    // length alone, so any 4-byte value is taken for an integer, whatever its type.
    int bindParam(const KoParamValue& value) override
    {
        ++bound;
        if (value.data != nullptr && value.length == 4) {
            SQLINTEGER n = 0;
            std::memcpy(&n, value.data, sizeof n);
            rec->ints.push_back(n);
        }
        return 0;
    }
    int executePreparedStmt(KoExecSets*) override
    {
        // Tested first because this is the second call of a stalled change. The resume code must
        // be taken off here, or the framework would go on reporting an operation in progress.
        // After that the execution completes below like any other.
        if (pending) {
            KoSize code = 0;
            EXPECT_EQ(0, framework()->popResume(&code));
            EXPECT_EQ(kChildStep, code);
            pending = false;
        } else if (!isCount && rec->stallChange && rec->stalls == 0) {
            // A stall is reported by the pushed resume code and not by the return value, which
            // stays 0. The bound count is kept, so the parameters are counted once, when the
            // change completes. stalls then prevents a second stall.
            ++rec->stalls;
            pending = true;
            EXPECT_EQ(0, framework()->pushResume(kChildStep));
            return 0;
        }
        rec->listed.push_back(stmtAccess(this).connection()->statementList().contains(framework()) ? 1 : 0);
        rec->params.push_back(bound);
        // Reset for the next execution, so that each params entry covers one execution alone.
        // Clearing served likewise makes the single row of a count query available again.
        bound = 0;
        served = false;
        return 0;
    }
    int calcNumResultCols() override
    {
        // A count query has one column and a change has none. The framework is told the same
        // number through resultDescribed, so descriptor and statement agree on whether there is a
        // result to fetch.
        if (stmtAccess(this).ird()->setCount(isCount ? 1 : 0) != 0)
            return 1;
        if (isCount)
            static_cast<BaseIRDRecord*>(stmtAccess(this).ird()->getRecord(1))->setType(SQL_BIGINT);
        framework()->resultDescribed(isCount ? 1 : 0);
        return 0;
    }
    int fetchRow(unsigned short* endOfRows) override
    {
        *endOfRows = served ? 1 : 0;
        served = true;
        return 0;
    }
    // The column number is ignored because only the count query has a column. The answer is a
    // 64-bit integer, in line with the SQL_BIGINT set in calcNumResultCols.
    int getData(SQLUSMALLINT, SQLSMALLINT, BaseOutString* out, const KoCellRead&) override
    {
        return out->setValue(&rec->countAnswer, sizeof rec->countAnswer, 0, 0);
    }
    int rowCount(SQLLEN* count) override
    {
        *count = rec->changedAnswer;
        return 0;
    }

    int cancelAsyncOp() override
    {
        // The service forgets the running change.
        framework()->clearResume();
        // The framework's resume point and this flag must be cleared together. If the flag stayed
        // set, the next execution would try to pop a resume code that is no longer there.
        pending = false;
        return 0;
    }

    Recorder* rec;
    bool pending = false;
    bool isCount = false;
    bool served = false;
    SQLLEN bound = 0;
};

class RecordingConnection : public MemoryConnection {
public:
    // Puts the recording statement in place when the framework asks the connection for a hidden
    // one. The cursors of these tests do not come through here, as newTestStatement makes them
    // directly. When the allocation fails the output is null and the result 1.
    int allocStatement(BaseStatement** out) override
    {
        auto* made = newTestStatement<RecordingChild>(this, &recorder);
        *out = made != nullptr ? made->framework() : nullptr;
        return *out == nullptr ? 1 : 0;
    }
    Recorder recorder;
};

struct GeneratedCase {
    const char* name;
    SQLUSMALLINT operation;
    SQLBIGINT countAnswer;
    int rc;
    // The SQL expected in order, compared as a whole: a single text shows that the operation
    // stopped after the count.
    std::vector<std::string> texts;
};

class Generated : public ::testing::TestWithParam<GeneratedCase> {
protected:
    // The text the cursor was opened from: the generated changes name its table.
    static constexpr const char16_t* kCursorText = u"SELECT a, b FROM emp WHERE a > 0";
    // A hook for derived fixtures to put another kind of statement under the same set-up. SetUp
    // calls it after construction, so the override takes effect.
    virtual RowsStatement* makeStatement() { return newTestStatement<RowsStatement>(&connection); }
    void SetUp() override
    {
        stmt = makeStatement();
        ASSERT_EQ(0, stmt->initialize());
        MemTable t;
        t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 10}};
        t.rows = {{memInt(1), std::string("x")}, {memInt(2), std::nullopt}};
        ASSERT_EQ(0, stmt->open(t, kCursorText));
        const char* names[] = {"a", "b"};
        for (SQLSMALLINT c = 1; c <= 2; ++c) {
            auto* r = static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(c));
            const std::u16string n = u16(names[c - 1]);
            r->baseColumnName = koDupTextW(kw(n), static_cast<long>(n.size()));
            r->baseColumnNameBorrowed = 0;
            r->isBaseColumn = 1;
            r->searchable = SQL_PRED_SEARCHABLE;
            r->updatable = SQL_ATTR_WRITE;
        }
        // The bound variables serve both ways: the fetches write the row into them, and an update
        // or add reads its new values from them. Tests therefore set a and b after SetUp, while
        // the key still comes from the row.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &a, 0, &aLen));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(2, SQL_C_CHAR, b, sizeof b, &bLen));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());  // the second row: b is NULL
        KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
    }
    void TearDown() override
    {
        KoErrorKeeper::giveUpErrorList();
        EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    }

    RecordingConnection connection;
    RowsStatement* stmt = nullptr;
    SQLINTEGER a = 0;
    char b[11] = {};
    SQLLEN aLen = 0;
    SQLLEN bLen = 0;
};

TEST_P(Generated, TextsAndTheOneRowRule)
{
    const GeneratedCase& c = GetParam();
    Recorder& r = connection.recorder;
    r.countAnswer = c.countAnswer;
    a = 5;
    aLen = 0;
    std::strcpy(b, "new");
    // The last fetch left SQL_NULL_DATA here because b is NULL in the second row. Without a new
    // length the change would store NULL and not the text.
    bLen = SQL_NTS;
    // Neither emulateSqlOp nor emulateSqlAdd is given the operation, so it has to be set on the
    // statement beforehand.
    StmtScenario::positionedOperation(stmt, c.operation);
    SQLLEN affected = -7;
    // An add has no existing row to find, so it has its own entry and sends neither a key nor a
    // count query.
    const int rc = c.operation == SQL_ADD ? stmt->framework()->emulateSqlAdd(0, &affected) : stmt->framework()->emulateSqlOp(0, &affected);
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.texts, r.texts);
    // The hidden statement never joined the connection's list.
    for (int listed : r.listed)
        EXPECT_EQ(0, listed);
    // The one statement on the list is the cursor itself.
    EXPECT_EQ(1u, connection.statementList().count());
    if (c.rc != 0) {
        EXPECT_EQ("HY000", firstState(stmt->framework()->getDiagnostics()));
    } else if (c.countAnswer == 0) {
        // Nothing to change: the warning says so.
        EXPECT_EQ(0, affected);
        EXPECT_EQ("01S03", firstState(stmt->framework()->getDiagnostics()));
    } else {
        EXPECT_EQ(1, affected);
    }
}

// The count decides: 1 lets the change run, 2 or more refuses it with result 1, and 0 succeeds
// without running it. In the texts the NULL in b gives a marker in the SET list, where a new value
// is bound, but IS NULL without a marker in the key.
const GeneratedCase kGenerated[] = {
    {"Update", SQL_UPDATE, 1, 0,
     {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" IS NULL)",
      "UPDATE emp SET \"a\"=?,\"b\"=? WHERE (\"a\" = ?) AND (\"b\" IS NULL)"}},
    {"Delete", SQL_DELETE, 1, 0,
     {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" IS NULL)",
      "DELETE FROM emp WHERE (\"a\" = ?) AND (\"b\" IS NULL)"}},
    {"Add", SQL_ADD, 1, 0, {"INSERT INTO emp (\"a\",\"b\") VALUES (?,?)"}},
    // Two rows hold the key: the change does not run.
    {"UpdateOfDuplicates", SQL_UPDATE, 2, 1, {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" IS NULL)"}},
    {"DeleteOfDuplicates", SQL_DELETE, 3, 1, {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" IS NULL)"}},
    // The row is gone: nothing changes, with a warning.
    {"DeleteOfAVanishedRow", SQL_DELETE, 0, 0, {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" IS NULL)"}},
    {"UpdateOfAVanishedRow", SQL_UPDATE, 0, 0, {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" IS NULL)"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Generated, ::testing::ValuesIn(kGenerated),
                         [](const auto& i) { return std::string(i.param.name); });

// A NULL behaves differently in the two places. As a new value it is still bound, since SET has a
// marker for it; as a key it takes none. The update therefore binds two values and the key a,
// which makes 3.
TEST_F(Generated, ParametersAreTheValuesThenTheNonNullKeys)
{
    StmtScenario::positionedOperation(stmt, SQL_UPDATE);
    a = 5;
    bLen = SQL_NULL_DATA;
    SQLLEN affected = 0;
    ASSERT_EQ(0, stmt->framework()->emulateSqlOp(0, &affected));
    // The count takes the one non-NULL key; the update two values and that key.
    EXPECT_EQ((std::vector<SQLLEN>{1, 3}), connection.recorder.params);
}

// Key records that keep an integer key's value themselves (as a driver's
// record may): the hidden statement binds what their accessors give.
class OwnKeyRecord : public BaseCofCRecord {
public:
    using BaseCofCRecord::BaseCofCRecord;
    // Column 1 (a), an integer key.
    SQLPOINTER getParamBuf() override { return cTypeAux == 1 ? &own : BaseCofCRecord::getParamBuf(); }
    SQLLEN* getParamLen() override
    {
        // Only the key of column 1 is replaced; the other columns keep what the base record holds.
        // The length is set anew on each call, so a caller that wrote through the pointer earlier
        // cannot change the next answer.
        if (cTypeAux != 1)
            return BaseCofCRecord::getParamLen();
        ownLength = sizeof own;
        return &ownLength;
    }
    SQLINTEGER own = 42;
    SQLLEN ownLength = 0;
};

class OwnKeys : public BaseCofC {
public:
    using BaseCofC::BaseCofC;
    // Making the records here is what brings OwnKeyRecord into use: the descriptor asks this
    // method for each record it needs. A failed allocation answers 1 and leaves the output
    // untouched.
    int allocRecord(std::uint16_t index, BaseRecord** out) override
    {
        auto* rec = new (std::nothrow) OwnKeyRecord(this, index);
        if (rec == nullptr)
            return 1;
        *out = rec;
        return 0;
    }
};

class OwnKeyRows : public RowsStatement {
public:
    using RowsStatement::RowsStatement;
    // Supplies the key descriptor for this statement, so the framework fills and reads OwnKeys
    // without knowing of it.
    int allocCofC(BaseCofC** out) override
    {
        auto* keys = new (std::nothrow) OwnKeys(framework()->getConnection(), framework());
        if (keys == nullptr)
            return 1;
        *out = keys;
        return 0;
    }
};

class GeneratedOwnKeys : public Generated {
protected:
    RowsStatement* makeStatement() override { return newTestStatement<OwnKeyRows>(&connection); }
};

TEST_F(GeneratedOwnKeys, KeyValuesAreWhatTheKeyRecordsGive)
{
    StmtScenario::positionedOperation(stmt, SQL_DELETE);
    SQLLEN affected = 0;
    ASSERT_EQ(0, stmt->framework()->emulateSqlOp(0, &affected));
    // The count and the delete each take the key a (b is NULL): the
    // record's 42, not the row's 2.
    EXPECT_EQ((std::vector<SQLINTEGER>{42, 42}), connection.recorder.ints);
    EXPECT_EQ(1, affected);
}

// The counterpart to the test with own key records: with the framework's records both the count
// and the delete bind 2, the value of a in the current row.
TEST_F(Generated, KeyValuesOfTheFrameworksRecordsAreTheRows)
{
    StmtScenario::positionedOperation(stmt, SQL_DELETE);
    SQLLEN affected = 0;
    ASSERT_EQ(0, stmt->framework()->emulateSqlOp(0, &affected));
    EXPECT_EQ((std::vector<SQLINTEGER>{2, 2}), connection.recorder.ints);
}

TEST_F(Generated, AColumnLeftOutIsNotSet)
{
    StmtScenario::positionedOperation(stmt, SQL_UPDATE);
    // Leaves b out of the SET list only. The key is built from the row and not from the bindings,
    // so b still appears in the WHERE clause.
    bLen = SQL_COLUMN_IGNORE;
    SQLLEN affected = 0;
    ASSERT_EQ(0, stmt->framework()->emulateSqlOp(0, &affected));
    ASSERT_EQ(2u, connection.recorder.texts.size());
    EXPECT_EQ("UPDATE emp SET \"a\"=? WHERE (\"a\" = ?) AND (\"b\" IS NULL)", connection.recorder.texts[1]);
}

}  // namespace

// ---- positioned operations that run on asynchronously ----

namespace {

const KoSize kReadStep = 0x5EAD;

// A static cursor whose changes are generated SQL; reading a chosen row
// again takes two calls once.
class PositionedRows : public RowsStatement {
public:
    PositionedRows() = default;
    void attached()
    {
        // The base class runs first, so the masks set below are the ones that stay. They have to
        // be in place before the test asks for a static cursor with SQL_CONCUR_VALUES.
        RowsStatement::attached();
        BaseConnection* c = stmtAccess(this).connection();
        ConnAccess::profile(c).forwardOnlyMask = 0;
        ConnAccess::profile(c).staticMask = CURSOR_CAP_ROW_NUMBER_BOOKMARK | CURSOR_CAP_EMUL_POSITIONED |
                                            CURSOR_CAP_EMUL_BULK_ADD | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
    }
    int fetchRandomRow(SQLLEN row, unsigned short* status, int lock) override
    {
        // The same pattern as in the recording statement: the resumed call takes its code back and
        // then really reads the row. The stall is limited to one chosen row and happens once, so
        // other reads pass straight through.
        if (pending) {
            KoSize code = 0;
            EXPECT_EQ(0, framework()->popResume(&code));
            EXPECT_EQ(kReadStep, code);
            pending = false;
        } else if (stallReads && row == stallRow && stalls == 0) {
            ++stalls;
            pending = true;
            EXPECT_EQ(0, framework()->pushResume(kReadStep));
            return 0;
        }
        return RowsStatement::fetchRandomRow(row, status, lock);
    }
    bool stallReads = false;
    SQLLEN stallRow = 0;
    int stalls = 0;
    bool pending = false;
};

// Where the operation is interrupted: in the generated change itself, or in the earlier step that
// reads the chosen row again.
enum StallAt { STALL_CHANGE, STALL_READ };

struct RunOnCase {
    const char* name;
    SQLUSMALLINT operation;  // SQL_ADD through SQLBulkOperations
    StallAt at;
    std::vector<std::string> texts;
    SQLUSMALLINT status;
};

class RunsOn : public ::testing::TestWithParam<RunOnCase> {
protected:
    static constexpr const char16_t* kCursorText = u"SELECT a, b FROM emp";
    void SetUp() override
    {
        stmt = newTestStatement<PositionedRows>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        // Cursor type and concurrency must be chosen before the cursor opens, as ODBC refuses to
        // change them on an open one.
        ASSERT_EQ(SQL_SUCCESS,
                  stmt->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
        ASSERT_EQ(SQL_SUCCESS,
                  stmt->SQLSetStmtAttrW(SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0))
            << firstState(stmt->framework()->getDiagnostics());
        MemTable t;
        t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 10}};
        t.rows = {{memInt(1), std::string("x")}, {memInt(2), std::string("y")}};
        ASSERT_EQ(0, stmt->open(t, kCursorText));
        const char* names[] = {"a", "b"};
        for (SQLSMALLINT c = 1; c <= 2; ++c) {
            auto* r = static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(c));
            const std::u16string n = u16(names[c - 1]);
            r->baseColumnName = koDupTextW(kw(n), static_cast<long>(n.size()));
            r->baseColumnNameBorrowed = 0;
            r->isBaseColumn = 1;
            r->searchable = SQL_PRED_SEARCHABLE;
            r->updatable = SQL_ATTR_WRITE;
        }
        ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(status), 0));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &a, 0, &aLen));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(2, SQL_C_CHAR, b, sizeof b, &bLen));
        // The rowset has one row, so result row 2 becomes rowset row 1. That is why the tests call
        // SQLSetPos with row 1 but stall the read at row 2.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2)) << firstState(stmt->framework()->getDiagnostics());
        ASSERT_EQ(2, a);
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }

    RecordingConnection connection;
    PositionedRows* stmt = nullptr;
    SQLINTEGER a = 0;
    char b[11] = {};
    SQLLEN aLen = 0;
    SQLLEN bLen = 0;
    SQLUSMALLINT status[1] = {};
};

TEST_P(RunsOn, TheNextCallFinishesAndChangesOnce)
{
    const RunOnCase& c = GetParam();
    Recorder& r = connection.recorder;
    r.stallChange = c.at == STALL_CHANGE;
    stmt->stallReads = c.at == STALL_READ;
    stmt->stallRow = 2;
    a = 5;
    std::strcpy(b, "new");
    bLen = SQL_NTS;
    // SQLBulkOperations takes no row, so both arguments are ignored for an add. For the other
    // operations they are passed on, which lets the second call differ from the first.
    auto call = [&](SQLSETPOSIROW row, SQLUSMALLINT op) {
        return c.operation == SQL_ADD ? stmt->SQLBulkOperations(SQL_ADD) : stmt->SQLSetPos(row, op, SQL_LOCK_NO_CHANGE);
    };
    ASSERT_EQ(SQL_STILL_EXECUTING, call(1, c.operation)) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_TRUE(stmt->framework()->resumePending());
    // Exactly one of the two places has stalled, so the case really took the path it names.
    EXPECT_EQ(1, r.stalls + stmt->stalls);
    // The change has not run to its end: no execution of it is complete.
    const size_t changesDone = r.params.size() - (c.operation == SQL_ADD ? 0 : (c.at == STALL_CHANGE ? 1 : 0));
    EXPECT_EQ(0u, changesDone);
    // The continuing call may pass other arguments: the operation goes on.
    ASSERT_EQ(SQL_SUCCESS, call(2, SQL_DELETE)) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_FALSE(stmt->framework()->resumePending());
    // A repeated count or change would add a text here, so the comparison also shows that resuming
    // does not start the operation over.
    EXPECT_EQ(c.texts, r.texts);
    // One execution per text: the change ran exactly once.
    EXPECT_EQ(c.texts.size(), r.params.size());
    EXPECT_EQ(c.status, status[0]);
    SQLLEN count = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLRowCount(&count));
    EXPECT_EQ(1, count);
    // The hidden statement's run leaves the cursor's own state alone: it is still open and can be
    // used further.
    EXPECT_EQ(KO_STMT_CURSOR_OPEN, stmtAccess(stmt).state());
}

// For update and delete the texts are the same whether the change or the read stalls, because the
// place of the interruption must not alter the SQL. Both columns of the current row hold values
// here, so the key has two markers and no IS NULL.
const RunOnCase kRunsOn[] = {
    {"UpdateChange", SQL_UPDATE, STALL_CHANGE,
     {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" = ?)",
      "UPDATE emp SET \"a\"=?,\"b\"=? WHERE (\"a\" = ?) AND (\"b\" = ?)"},
     SQL_ROW_UPDATED},
    {"DeleteChange", SQL_DELETE, STALL_CHANGE,
     {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" = ?)", "DELETE FROM emp WHERE (\"a\" = ?) AND (\"b\" = ?)"},
     SQL_ROW_DELETED},
    {"AddChange", SQL_ADD, STALL_CHANGE, {"INSERT INTO emp (\"a\",\"b\") VALUES (?,?)"}, SQL_ROW_ADDED},
    {"UpdateRead", SQL_UPDATE, STALL_READ,
     {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" = ?)",
      "UPDATE emp SET \"a\"=?,\"b\"=? WHERE (\"a\" = ?) AND (\"b\" = ?)"},
     SQL_ROW_UPDATED},
    {"DeleteRead", SQL_DELETE, STALL_READ,
     {"SELECT COUNT(*) FROM emp WHERE (\"a\" = ?) AND (\"b\" = ?)", "DELETE FROM emp WHERE (\"a\" = ?) AND (\"b\" = ?)"},
     SQL_ROW_DELETED},
};
INSTANTIATE_TEST_SUITE_P(Cases, RunsOn, ::testing::ValuesIn(kRunsOn),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RunsOn, ACancelDropsTheChangeThatRunsOn)
{
    Recorder& r = connection.recorder;
    r.stallChange = true;
    a = 5;
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLCancel());
    EXPECT_FALSE(stmt->framework()->resumePending());
    // The hidden statement has to go together with the resume point. Otherwise the next positioned
    // call could find a half-run change still attached to the cursor.
    EXPECT_EQ(nullptr, stmtAccess(stmt).setPosStmt());
    // Only the count completed; the update never did.
    EXPECT_EQ(1u, r.params.size());
    // A new call starts afresh.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << firstState(stmt->framework()->getDiagnostics());
}

TEST_F(RunsOn, ClosingTheCursorDropsTheChangeThatRunsOn)
{
    connection.recorder.stallChange = true;
    a = 5;
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLSetPos(1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    // Makes sure a hidden statement exists while the change is under way, so the null check after
    // the close proves that it was released and not that it was never made.
    ASSERT_NE(nullptr, stmtAccess(stmt).setPosStmt());
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE)) << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(nullptr, stmtAccess(stmt).setPosStmt());
    EXPECT_FALSE(stmt->framework()->resumePending());
    // The delete never completed.
    EXPECT_EQ(1u, connection.recorder.params.size());
}

}  // namespace
