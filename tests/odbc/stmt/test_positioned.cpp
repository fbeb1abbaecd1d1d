// The pieces of generated changes through a cursor: the single table a
// query reads (or why it reads none), the table a change names, and the key
// predicates built from the cursor's current row, with LIKE values escaped
// and NULL values compared by IS NULL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/stmt/stmtposition.h"
#include "rows_statement.h"
#include "stmt_test_util.h"

namespace {

std::u16string u16(const char* s)
{
    std::u16string out;
    for (; *s != 0; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

std::string narrow(const KoWChar* p, KoSize n)
{
    std::string out;
    for (KoSize i = 0; i < n; ++i)
        out += static_cast<char>(p[i]);
    return out;
}

const KoWChar* kw(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

// ---- the table of a query ----

struct TargetCase {
    const char* name;
    const char* text;
    KoTargetRefusal refusal;
    const char* table;
};

class QueryTargets : public ::testing::TestWithParam<TargetCase> {};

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
        ASSERT_EQ(0, a.concat(kw(ta), ta.size()));
        ASSERT_EQ(0, b.concat(kw(tb), tb.size()));
        EXPECT_EQ(p.same, koSameTable(a, b)) << p.a << " / " << p.b;
    }
}

// ---- the key of the current row ----

struct KeyCase {
    const char* name;
    SQLSMALLINT searchable;    // of the text column
    MemValue text;             // the text column's value
    const char* predicates;    // what the key makes of the row
    const char* firstValue;    // the first bound value as text ("" none)
};

class KeyPredicates : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override
    {
        stmt = new RowsStatement(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    void TearDown() override
    {
        KoErrorKeeper::giveUpErrorList();
        EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    }
    // Names and marks the columns as base-table columns of the result.
    void describe(const std::vector<const char*>& names, SQLSMALLINT searchable, bool base = true)
    {
        for (size_t c = 0; c < names.size(); ++c) {
            auto* rec = static_cast<BaseIRDRecord*>(stmt->ird->getRecord(static_cast<SQLSMALLINT>(c + 1)));
            const std::u16string n = u16(names[c]);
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

TEST_P(KeyPredicates, BuiltFromTheCurrentRow)
{
    const KeyCase& c = GetParam();
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}, {SQL_INTEGER, 10}};
    t.rows = {{c.text, memInt(7)}};
    ASSERT_EQ(0, stmt->open(t));
    describe({"na\"me", "n"}, c.searchable);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    KoErrorKeeper::setErrorList(stmt->errorList);
    ASSERT_EQ(0, koReadCurrentKey(stmt, stmt));
    KoStringW text;
    ASSERT_EQ(0, koAppendKeyPredicates(stmt, &text, '"'));
    EXPECT_EQ(c.predicates, narrow(text.data, text.length));
    ASSERT_EQ(2, stmt->cofcRecords->getCount());
    const auto* first = static_cast<const BaseCofCRecord*>(stmt->cofcRecords->getRecord(1));
    const auto* second = static_cast<const BaseCofCRecord*>(stmt->cofcRecords->getRecord(2));
    EXPECT_EQ(1, first->cTypeAux);
    EXPECT_EQ(SQL_C_WCHAR, static_cast<SQLSMALLINT>(first->cType));
    if (c.text) {
        EXPECT_EQ(c.firstValue,
                  narrow(reinterpret_cast<const KoWChar*>(first->paramBuf), static_cast<KoSize>(first->paramLen / 2)));
        EXPECT_EQ(0, first->cofcFlags[1]);
    } else {
        EXPECT_EQ(1, first->cofcFlags[1]);
    }
    EXPECT_EQ(SQL_C_SLONG, static_cast<SQLSMALLINT>(second->cType));
    SQLINTEGER n = 0;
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

class KeyColumns : public KeyPredicates {};

TEST_F(KeyColumns, OnlyBaseColumnsOfAtMost4096BytesServe)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 5000}, {SQL_INTEGER, 10}, {SQL_VARCHAR, 10}};
    t.rows = {{std::string("long"), memInt(3), std::string("x")}};
    ASSERT_EQ(0, stmt->open(t));
    describe({"big", "n", "expr"}, SQL_PRED_SEARCHABLE);
    static_cast<BaseIRDRecord*>(stmt->ird->getRecord(3))->isBaseColumn = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    KoErrorKeeper::setErrorList(stmt->errorList);
    ASSERT_EQ(0, koReadCurrentKey(stmt, stmt));
    KoStringW text;
    ASSERT_EQ(0, koAppendKeyPredicates(stmt, &text, '"'));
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
    KoErrorKeeper::setErrorList(stmt->errorList);
    EXPECT_EQ(1, koReadCurrentKey(stmt, stmt));
    EXPECT_EQ("34000", firstState(stmt->getDiagnostics()));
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
    KoErrorKeeper::setErrorList(stmt->errorList);
    EXPECT_EQ(1, koReadCurrentKey(stmt, stmt));
    // The read's own truncation warning may come first; the refusal follows it.
    BaseErrorList* list = stmt->getDiagnostics();
    ASSERT_GT(list->getCount(), 0u);
    KoWChar s[6] = {};
    BaseErrorList::getSqlStateW(list->getErrorAtPos(static_cast<long>(list->getCount())), s);
    EXPECT_EQ("HY000", narrow(s, 5));
}

}  // namespace
