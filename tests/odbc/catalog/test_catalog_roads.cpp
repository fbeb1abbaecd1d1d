// The roads a catalog call takes besides the service's: the 8-bit road of a
// connection whose catalog hooks take 8-bit text (the twins with the
// arguments, the driver's 8-bit text read as UTF-16), the steps of a driver
// that goes on asynchronously (step codes, the arguments kept between the
// calls), the describe fallback of SQLColumns, the extra columns of a
// driver described column by column, and file-name table arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/catalog/catalog.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/conninfo.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/rows_statement.h"
#include "odbc/stmt/stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

MemValue text(const char* s) { return std::string(s); }

std::u16string cellText(const CatalogRow* row, std::uint16_t i)
{
    const KoWChar* t = row->cell(i).text;
    return t == nullptr ? u"<null>" : std::u16string(reinterpret_cast<const char16_t*>(t));
}

std::string bytes(const unsigned char* p) { return p == nullptr ? "<null>" : std::string(reinterpret_cast<const char*>(p)); }

// A table shaped like a catalog function's result: its character columns
// hold `value`, its numbers 1.
MemTable catalogTable(const BaseResultColInfo* info, unsigned count, const char* value)
{
    MemTable t;
    std::vector<MemValue> row;
    for (unsigned i = 0; i < count; ++i) {
        const bool character = info[i].sqlType == SQL_VARCHAR || info[i].sqlType == SQL_CHAR;
        t.columns.push_back({info[i].sqlType, character ? 128u : 10u});
        row.push_back(character ? text(value) : memInt(1));
    }
    t.rows.push_back(row);
    return t;
}

// A data source with catalogs and schemas, the quote " and the escape \.
class RoadConnection : public MemoryConnection {
public:
    RoadConnection() { askInfoAtRunTime(); }
    int getAskedForInfo(unsigned short id, void* value, short* type) override
    {
        auto* a = static_cast<KoInfoAnswer*>(value);
        *type = KO_INFO_U16;
        switch (id) {
        case SQL_IDENTIFIER_QUOTE_CHAR:
            *type = KO_INFO_TEXT;
            return a->setText("\"");
        case SQL_SEARCH_PATTERN_ESCAPE:
            *type = KO_INFO_TEXT;
            return a->setText("\\");
        case SQL_CATALOG_NAME_SEPARATOR:
            *type = KO_INFO_TEXT;
            return a->setText(".");
        case SQL_CATALOG_LOCATION: a->number = SQL_CL_START; return 0;
        case SQL_IDENTIFIER_CASE: a->number = SQL_IC_MIXED; return 0;
        case SQL_QUOTED_IDENTIFIER_CASE: a->number = SQL_IC_SENSITIVE; return 0;
        case SQL_NULL_COLLATION: a->number = SQL_NC_LOW; return 0;
        default: a->number = 128; return 0;
        }
    }
};

// ---- the 8-bit road ----

// Every catalog hook answers one row of its function's shape whose text is
// "café", and notes what the twin carried and the C types of the reads.
class NarrowStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    int serve(const BaseResultColInfo* info, unsigned count)
    {
        auto* twin = static_cast<const CatalogTwinSet*>(framework()->catalogTwinRequest());
        twinSeen = twin != nullptr;
        if (twin != nullptr) {
            tableArg = bytes(twin->tableName != nullptr ? twin->tableName : twin->procedureName);
            if (twin->pkTableName != nullptr)
                tableArg = bytes(twin->pkTableName);
        }
        return open(catalogTable(info, count, "caf\xC3\xA9"));
    }
    int executePrimary() override { return serve(BASE_PRIMARY_COL_INFO, NUM_FIELDS_PRIMARY); }
    int executeForeign() override { return serve(BASE_FOREIGN_COL_INFO, NUM_FIELDS_FOREIGN); }
    int executeStatistics(int) override { return serve(BASE_STATISTICS_COL_INFO, NUM_FIELDS_STATISTICS); }
    int executeTablePriv() override { return serve(BASE_TABLEPRIV_COL_INFO, NUM_FIELDS_TABLEPRIV); }
    int executeColPriv() override { return serve(BASE_COLPRIV_COL_INFO, NUM_FIELDS_COLPRIV); }
    int executeProcedures() override { return serve(BASE_PROCEDURE_COL_INFO, NUM_FIELDS_PROCEDURE); }
    int executeColumns() override { return serve(BASE_COLUMNS_COL_INFO, NUM_FIELDS_COLUMNS); }
    int executeTablesW(const KoWChar*) override
    {
        ++wideTablesCalls;
        return serve(BASE_TABLES_COL_INFO, NUM_FIELDS_TABLES);
    }
    int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read) override
    {
        if (column == 3)
            readTypes.push_back(cType);
        return RowsStatement::getData(column, cType, out, read);
    }

    bool twinSeen = false;
    std::string tableArg;
    int wideTablesCalls = 0;
    std::vector<SQLSMALLINT> readTypes;  // the C types column 3 was read as
};

enum class Fn { PrimaryKeys, ForeignKeys, Statistics, TablePrivileges, ColumnPrivileges, Procedures, Columns };

struct NarrowCase {
    const char* name;
    Fn fn;
    bool eightBit;
    DataDictionaryType kind;
};

class EightBitRoad : public ::testing::TestWithParam<NarrowCase> {
protected:
    void SetUp() override
    {
        koInstallCatalogFunctions();
        ConnAccess::settings(connection).declarations.eightBitCatalog = GetParam().eightBit;
        stmt = newTestStatement<NarrowStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        // The statement's 8-bit text in ISO-8859-1, where é is one byte.
        KoFetchExtras* x = fetchExtras(stmt->framework());
        ASSERT_NE(nullptr, x);
        x->context.appCodePage = 4;
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }

    SQLRETURN call()
    {
        // The table "café" (the rows' name): é is one byte of ISO-8859-1 on the 8-bit road.
        SQLWCHAR table[5] = {'c', 'a', 'f', 0xE9, 0};
        switch (GetParam().fn) {
        case Fn::PrimaryKeys: return stmt->SQLPrimaryKeysW(nullptr, 0, nullptr, 0, table, SQL_NTS);
        case Fn::ForeignKeys: return stmt->SQLForeignKeysW(nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
        case Fn::Statistics: return stmt->SQLStatisticsW(nullptr, 0, nullptr, 0, table, SQL_NTS, SQL_INDEX_ALL, 0);
        case Fn::TablePrivileges: return stmt->SQLTablePrivilegesW(nullptr, 0, nullptr, 0, table, SQL_NTS);
        case Fn::ColumnPrivileges: return stmt->SQLColumnPrivilegesW(nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0);
        case Fn::Procedures: return stmt->SQLProceduresW(nullptr, 0, nullptr, 0, table, SQL_NTS);
        case Fn::Columns: return stmt->SQLColumnsW(nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0);
        }
        return SQL_ERROR;
    }

    RoadConnection connection;
    NarrowStatement* stmt = nullptr;
};

TEST_P(EightBitRoad, ArgumentsInTheTwinRowsReadAsUtf16)
{
    ASSERT_EQ(SQL_SUCCESS, call()) << firstState(stmt->framework()->errorList);
    const bool narrow = GetParam().eightBit;
    // The hook sees the twin only on the 8-bit road, with the argument in the 8-bit page.
    EXPECT_EQ(narrow, stmt->twinSeen);
    if (narrow) {
        EXPECT_EQ("caf\xE9", stmt->tableArg);
    }
    // The twin is gone once the result stands; the rows are UTF-16 either way.
    EXPECT_EQ(nullptr, stmt->framework()->catalogTwinRequest());
    ASSERT_FALSE(stmt->readTypes.empty());
    EXPECT_EQ(narrow ? SQL_C_CHAR : SQL_C_WCHAR, stmt->readTypes.front());
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(GetParam().kind, set->dictionaryType);
    ASSERT_GE(set->rowCount(), 1u);
    EXPECT_EQ(u"caf\u00E9", cellText(set->row(0), 2));
    // Described from the table, character columns at 1014 on both roads.
    auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(3));
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(set->columnInfo[2].name, rec->name);
    EXPECT_EQ(1014, rec->codePage);
    EXPECT_EQ(1014, rec->transferCodePage);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, EightBitRoad,
    ::testing::Values(NarrowCase{"PrimaryKeys8", Fn::PrimaryKeys, true, DICT_PRIMARY_KEYS},
                      NarrowCase{"PrimaryKeysW", Fn::PrimaryKeys, false, DICT_PRIMARY_KEYS},
                      NarrowCase{"ForeignKeys8", Fn::ForeignKeys, true, DICT_FOREIGN_KEYS},
                      NarrowCase{"Statistics8", Fn::Statistics, true, DICT_STATISTICS},
                      NarrowCase{"TablePrivileges8", Fn::TablePrivileges, true, DICT_TABLE_PRIVILEGES},
                      NarrowCase{"ColumnPrivileges8", Fn::ColumnPrivileges, true, DICT_COLUMN_PRIVILEGES},
                      NarrowCase{"Procedures8", Fn::Procedures, true, DICT_PROCEDURES},
                      NarrowCase{"Columns8", Fn::Columns, true, DICT_COLUMNS},
                      NarrowCase{"ColumnsW", Fn::Columns, false, DICT_COLUMNS}),
    [](const ::testing::TestParamInfo<NarrowCase>& i) { return std::string(i.param.name); });

// The statement's code page (attribute 1064) on the 8-bit road: the driver
// writes its 8-bit text in that page, the result's character columns are
// described in it while the driver's rows are read (UTF-8 for an
// application of UTF-8 strings), and the rows are read from it.  0x80 is
// the euro sign in windows-1252 and a control character in ISO-8859-1.
class PagedStatement : public NarrowStatement {
public:
    using NarrowStatement::NarrowStatement;
    int executePrimary() override
    {
        auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(this).ird()->getRecord(3));
        describedPage = rec != nullptr ? rec->codePage : -1;
        return NarrowStatement::executePrimary();
    }
    int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read) override
    {
        if (cType == SQL_C_CHAR && column == 3) {
            static const unsigned char euro[] = {'c', 'a', 'f', 0x80};
            return out->setValue(euro, 4, 1, 1) != 0 ? 1 : 0;
        }
        return NarrowStatement::getData(column, cType, out, read);
    }
    std::int64_t describedPage = -1;
};

struct PageCase {
    const char* name;
    std::int64_t appPage;     // the application's 8-bit page
    SQLLEN statementPage;     // attribute 1064, 0 unset
    std::int64_t described;   // the page of the character columns while the driver's rows are read
    const char16_t* read;     // column 3 of the row
};

class StatementPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(StatementPage, DescribesAndReadsTheDriversText)
{
    const PageCase& c = GetParam();
    koInstallCatalogFunctions();
    RoadConnection connection;
    ConnAccess::settings(connection).declarations.eightBitCatalog = true;
    auto* stmt = newTestStatement<PagedStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    KoFetchExtras* x = fetchExtras(stmt->framework());
    ASSERT_NE(nullptr, x);
    x->context.appCodePage = c.appPage;
    if (c.statementPage != 0) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(1064, reinterpret_cast<SQLPOINTER>(c.statementPage), 0));
    }
    SQLWCHAR table[2] = {'t', 0};
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrimaryKeysW(nullptr, 0, nullptr, 0, table, SQL_NTS))
        << firstState(stmt->framework()->errorList);
    EXPECT_EQ(c.described, stmt->describedPage);
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    ASSERT_GE(set->rowCount(), 1u);
    EXPECT_EQ(std::u16string(c.read), cellText(set->row(0), 2));
    // Once the rows are UTF-16 the columns say so.
    auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(3));
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(1014, rec->codePage);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, StatementPage,
    ::testing::Values(PageCase{"UnsetTakesTheApplicationsPage", 4, 0, 4, u"caf\u0080"},
                      PageCase{"StatementPage", 4, 2252, 2252, u"caf\u20AC"},
                      PageCase{"Utf8ApplicationDescribesUtf8", 106, 2252, 106, u"caf\u20AC"}),
    [](const ::testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

// SQLTables on the 8-bit road calls the 8-bit hook, whose default refuses;
// the failure leaves neither the twin nor the result set behind.
TEST(EightBitTables, TheEightBitHookIsCalledNotTheWideOne)
{
    koInstallCatalogFunctions();
    RoadConnection connection;
    ConnAccess::settings(connection).declarations.eightBitCatalog = true;
    auto* stmt = newTestStatement<NarrowStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    SQLWCHAR table[2] = {'t', 0};
    EXPECT_EQ(SQL_ERROR, stmt->SQLTablesW(nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0));
    EXPECT_EQ("HY000", firstState(stmt->framework()->errorList));
    EXPECT_EQ(0, stmt->wideTablesCalls);
    EXPECT_EQ(nullptr, stmt->framework()->catalogTwinRequest());
    EXPECT_EQ(nullptr, stmt->framework()->catalogRequest());
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// The twin serves nothing: its getData fails; the columns twin walks no rows.
TEST(CatalogTwin, ServesNoValues)
{
    RoadConnection connection;
    auto* stmt = newTestStatement<NarrowStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    {
        CatalogTwinSet keys(stmt->framework(), DICT_PRIMARY_KEYS);
        std::uint16_t status = 9;
        EXPECT_EQ(0, keys.fetch(&status));
        EXPECT_EQ(1, status);
        EXPECT_EQ(0, keys.fetchRandom(0, &status));
        EXPECT_EQ(0, status);
        EXPECT_EQ(0, keys.fetchRandom(1, &status));
        EXPECT_EQ(3, status);
        EXPECT_EQ(1, keys.getData(1, SQL_C_CHAR, nullptr));
        CatalogTwinSet columnsTwin(stmt->framework(), DICT_COLUMNS);
        EXPECT_EQ(1, columnsTwin.fetch(&status));
        EXPECT_EQ(1, columnsTwin.fetchRandom(0, &status));
    }
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// ---- steps of a driver that goes on asynchronously ----

constexpr KoSize kDriverStep = 77;

// Its hooks start their work and return before it is done the first
// `hookSteps` times, and its fetch does the same before the second row
// `fetchSteps` times: each leaves a code of its own on the resume stack and
// takes it back when called again.
class SteppingStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    int stepHook(const MemTable& t)
    {
        ++hookCalls;
        KoSize code = 0;
        if (framework()->resumePending() && (framework()->popResume(&code) != 0 || code != kDriverStep)) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        if (hookSteps > 0) {
            --hookSteps;
            return framework()->pushResume(kDriverStep);
        }
        return open(t);
    }
    int fetchRow(unsigned short* endOfRows) override
    {
        KoSize code = 0;
        if (framework()->resumePending()) {
            if (framework()->popResume(&code) != 0 || code != kDriverStep + 1) {
                addOdbcError(ODBC_HY000);
                return 1;
            }
        } else if (current == 1 && fetchSteps > 0) {
            --fetchSteps;
            *endOfRows = 0;
            return framework()->pushResume(kDriverStep + 1);
        }
        return RowsStatement::fetchRow(endOfRows);
    }
    int executePrimary() override
    {
        MemTable t = catalogTable(BASE_PRIMARY_COL_INFO, NUM_FIELDS_PRIMARY, "k");
        t.rows.push_back(t.rows[0]);
        t.rows[0][4] = memInt(2);
        return stepHook(t);
    }
    int executeColumns() override
    {
        MemTable t = catalogTable(BASE_COLUMNS_COL_INFO, NUM_FIELDS_COLUMNS, "t");
        t.rows.push_back(t.rows[0]);
        t.rows[0][3] = text("keep");
        t.rows[1][3] = text("drop");
        return stepHook(t);
    }
    int executeTablesW(const KoWChar* t) override
    {
        typesSeen = t == nullptr ? u"<null>" : std::u16string(reinterpret_cast<const char16_t*>(t));
        MemTable m = catalogTable(BASE_TABLES_COL_INFO, NUM_FIELDS_TABLES, "t");
        m.rows.push_back(m.rows[0]);
        m.rows[0][3] = text("TABLE");
        m.rows[1][3] = text("VIEW");
        return stepHook(m);
    }
    int executeSpecial(unsigned short* noRows) override
    {
        *noRows = 0;
        specialType = static_cast<const CatalogResultSet*>(framework()->catalogRequest())->identifierType;
        MemTable t = catalogTable(BASE_SPECIAL_COL_INFO, NUM_FIELDS_SPECIAL, "c");
        t.rows.push_back(t.rows[0]);
        return stepHook(t);
    }
    int getTypeInfo(SQLSMALLINT dataType) override
    {
        typeAsked = dataType;
        MemTable t = catalogTable(BASE_TYPE_INFO_COL_INFO, NUM_FIELDS_TYPEINFO, "T");
        t.rows.push_back(t.rows[0]);
        t.rows[0][1] = memInt(SQL_INTEGER);
        t.rows[1][1] = memInt(SQL_INTEGER);
        return stepHook(t);
    }

    int hookSteps = 0;
    int fetchSteps = 0;
    int hookCalls = 0;
    std::u16string typesSeen;
    std::uint16_t specialType = 0;
    SQLSMALLINT typeAsked = 0;
};

enum class StepFn { PrimaryKeys, Columns, Tables, Special, TypeInfo };

struct StepCase {
    const char* name;
    StepFn fn;
    int hookSteps;
    int fetchSteps;
    KoSize rows;  // in the finished result
};

class CatalogSteps : public ::testing::TestWithParam<StepCase> {
protected:
    void SetUp() override
    {
        koInstallCatalogFunctions();
        stmt = newTestStatement<SteppingStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        stmt->hookSteps = GetParam().hookSteps;
        stmt->fetchSteps = GetParam().fetchSteps;
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }

    // The first call has the real arguments; the calls that go on pass
    // others, which the kept ones must replace.
    SQLRETURN call(bool first)
    {
        SQLWCHAR table[2] = {'t', 0}, other[2] = {'x', 0};
        SQLWCHAR column[5] = {'k', 'e', 'e', 'p', 0};
        SQLWCHAR types[6] = {'V', 'I', 'E', 'W', 0};
        switch (GetParam().fn) {
        case StepFn::PrimaryKeys: return stmt->SQLPrimaryKeysW(nullptr, 0, nullptr, 0, table, SQL_NTS);
        case StepFn::Columns:
            return first ? stmt->SQLColumnsW(nullptr, 0, nullptr, 0, table, SQL_NTS, column, SQL_NTS)
                         : stmt->SQLColumnsW(nullptr, 0, nullptr, 0, other, SQL_NTS, nullptr, 0);
        case StepFn::Tables:
            return first ? stmt->SQLTablesW(nullptr, 0, nullptr, 0, table, SQL_NTS, types, SQL_NTS)
                         : stmt->SQLTablesW(nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0);
        case StepFn::Special:
            return stmt->SQLSpecialColumnsW(first ? SQL_BEST_ROWID : SQL_ROWVER, nullptr, 0, nullptr, 0,
                                            first ? table : other, SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
        case StepFn::TypeInfo: return stmt->SQLGetTypeInfo(first ? SQL_INTEGER : SQL_VARCHAR);
        }
        return SQL_ERROR;
    }

    RoadConnection connection;
    SteppingStatement* stmt = nullptr;
};

TEST_P(CatalogSteps, EachStepReturnsStillExecutingThenTheWholeResult)
{
    const int steps = GetParam().hookSteps + GetParam().fetchSteps;
    for (int i = 0; i < steps; ++i)
        ASSERT_EQ(SQL_STILL_EXECUTING, call(i == 0)) << "step " << i << " " << firstState(stmt->framework()->errorList);
    ASSERT_EQ(SQL_SUCCESS, call(steps == 0)) << firstState(stmt->framework()->errorList);
    EXPECT_FALSE(stmt->framework()->resumePending());
    EXPECT_EQ(1 + GetParam().hookSteps, stmt->hookCalls);
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(GetParam().rows, set->rowCount());
    EXPECT_EQ(KO_STMT_CURSOR_OPEN, stmtAccess(stmt).state());
    switch (GetParam().fn) {
    case StepFn::Columns:
        // The column pattern of the first call still filters.
        EXPECT_EQ(u"keep", cellText(set->row(0), 3));
        EXPECT_EQ(u"t", cellText(set->row(0), 2));
        break;
    case StepFn::Tables:
        EXPECT_EQ(u"VIEW", stmt->typesSeen);
        EXPECT_EQ(u"VIEW", cellText(set->row(0), 3));
        break;
    case StepFn::Special: EXPECT_EQ(SQL_BEST_ROWID, stmt->specialType); break;
    case StepFn::TypeInfo: EXPECT_EQ(SQL_INTEGER, stmt->typeAsked); break;
    case StepFn::PrimaryKeys: EXPECT_EQ(1, set->row(0)->cell(4).number); break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CatalogSteps,
    ::testing::Values(StepCase{"KeysAtOnce", StepFn::PrimaryKeys, 0, 0, 2},
                      StepCase{"KeysAfterHook", StepFn::PrimaryKeys, 1, 0, 2},
                      StepCase{"KeysAfterFetch", StepFn::PrimaryKeys, 0, 1, 2},
                      StepCase{"KeysBoth", StepFn::PrimaryKeys, 2, 1, 2},
                      StepCase{"ColumnsKeepArguments", StepFn::Columns, 1, 1, 1},
                      StepCase{"TablesKeepTypes", StepFn::Tables, 1, 1, 1},
                      StepCase{"SpecialKeepsIdentifierType", StepFn::Special, 1, 1, 2},
                      StepCase{"TypeInfoKeepsDataType", StepFn::TypeInfo, 1, 1, 2}),
    [](const ::testing::TestParamInfo<StepCase>& i) { return std::string(i.param.name); });

// ---- the describe fallback of SQLColumns ----

// The columns answer knows table a only; SQLTables finds a, b and c; b is
// described by preparing a select of it, c cannot be prepared.
class FallbackStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    int executeColumns() override
    {
        MemTable t = catalogTable(BASE_COLUMNS_COL_INFO, NUM_FIELDS_COLUMNS, "a");
        t.rows[0][0] = {};
        t.rows[0][1] = text("s");
        t.rows[0][4] = memInt(SQL_INTEGER);
        return open(t);
    }
    int executeTablesW(const KoWChar*) override
    {
        KoSize code = 0;
        if (framework()->resumePending() && (framework()->popResume(&code) != 0 || code != kDriverStep)) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        if (tableSteps > 0) {
            --tableSteps;
            return framework()->pushResume(kDriverStep);
        }
        allTypes = (static_cast<const CatalogResultSet*>(framework()->catalogRequest())->tableTypeFlags & KO_TT_ANY) != 0;
        MemTable t = catalogTable(BASE_TABLES_COL_INFO, NUM_FIELDS_TABLES, "x");
        t.rows.clear();
        for (const char* name : {"a", "b", "c"})
            t.rows.push_back({{}, text("s"), text(name), text("TABLE"), {}});
        return open(t);
    }
    int prepareCompileW(BaseSqlStringW* sql) override
    {
        // A compile that goes on takes its own code back first.
        if (framework()->resumePending() && (stepTaken(kDriverStep + 5) != 0))
            return 1;
        if (compileSteps > 0) {
            --compileSteps;
            quotesSeen.push_back(sql->data[14]);
            return framework()->pushResume(kDriverStep + 5);
        }
        compiled.emplace_back(reinterpret_cast<const char16_t*>(sql->data), sql->length);
        if (compiled.back().back() != u'b') {
            addOdbcError(ODBC_42000);
            if (memoryFailure)
                KoErrorKeeper::addMemoryError();
            return 1;
        }
        BaseIRD* rows = stmtAccess(this).ird();
        if (rows->setCount(2) != 0)
            return 1;
        static KoWChar x[] = {'x', 0}, y[] = {'y', 0};
        const struct { KoWChar* name; SQLSMALLINT type; SQLLEN length; SQLSMALLINT precision; } cols[] = {
            {x, SQL_INTEGER, 4, 10}, {y, SQL_VARCHAR, 20, 20}};
        for (int i = 0; i < 2; ++i) {
            auto* rec = static_cast<BaseIRDRecord*>(rows->getRecord(static_cast<std::uint32_t>(i + 1)));
            rec->dropName();
            rec->name = cols[i].name;
            rec->nameBorrowed = 1;
            rec->setType(cols[i].type);
            rec->conciseType = cols[i].type;
            rec->length = cols[i].length;
            rec->precision = cols[i].precision;
            rec->nullable = SQL_NULLABLE;
        }
        // The count is the column count's own step when that goes on.
        if (countSteps == 0)
            framework()->resultDescribed(2);
        return 0;
    }
    int calcNumResultCols() override
    {
        if (framework()->resumePending() && stepTaken(kDriverStep + 6) != 0)
            return 1;
        if (countSteps > 0) {
            --countSteps;
            return framework()->pushResume(kDriverStep + 6);
        }
        ++counts;
        framework()->resultDescribed(2);
        return 0;
    }
    int stepTaken(KoSize expected)
    {
        KoSize code = 0;
        if (framework()->popResume(&code) != 0 || code != expected) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return 0;
    }

    // The fallback's table enumeration is the statement's own step.
    int SQLTablesInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,
                           SQLWCHAR* types, SQLSMALLINT l4, unsigned short all) override
    {
        nestedAllTypes.push_back(all);
        return RowsStatement::SQLTablesInternalW(c, l1, s, l2, t, l3, types, l4, all);
    }

    bool allTypes = false;
    std::vector<unsigned short> nestedAllTypes;
    int tableSteps = 0;  // times the table enumeration returns before it is done
    bool memoryFailure = false;  // the failed prepare also ran out of memory
    int compileSteps = 0;  // times a compile returns before it is done
    int countSteps = 0;    // times the column count returns before it is done
    int counts = 0;        // column counts that finished
    std::vector<KoWChar> quotesSeen;  // the schema's opening quote of each stalled text
    std::vector<std::u16string> compiled;
};

struct FallbackCase {
    const char* name;
    bool incomplete;       // the connection's columns answer may leave tables out
    const char* table;     // the table argument
    std::vector<std::u16string> rows;  // TABLE_NAME.COLUMN_NAME of the result
    std::vector<std::u16string> compiled;  // the texts prepared to describe tables
};

class DescribeFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(DescribeFallback, TablesLeftOutAreDescribed)
{
    koInstallCatalogFunctions();
    RoadConnection connection;
    ConnAccess::settings(connection).declarations.columnsMayBeIncomplete = GetParam().incomplete;
    auto* stmt = newTestStatement<FallbackStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    std::vector<SQLWCHAR> table;
    for (const char* p = GetParam().table; *p != 0; ++p)
        table.push_back(static_cast<SQLWCHAR>(*p));
    table.push_back(0);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLColumnsW(nullptr, 0, nullptr, 0, table.data(), SQL_NTS, nullptr, 0))
        << firstState(stmt->framework()->errorList);
    // The failed prepare of c left no diagnostic behind.
    EXPECT_EQ(0u, stmt->framework()->errorList->getCount());
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    std::vector<std::u16string> rows;
    for (KoSize i = 0; i < set->rowCount(); ++i)
        rows.push_back(cellText(set->row(i), 2) + u"." + cellText(set->row(i), 3));
    EXPECT_EQ(GetParam().rows, rows);
    EXPECT_EQ(GetParam().compiled, stmt->compiled);
    // An answer that may be incomplete has the tables enumerated, of every type.
    EXPECT_EQ(GetParam().incomplete ? std::vector<unsigned short>{1} : std::vector<unsigned short>{},
              stmt->nestedAllTypes);
    if (GetParam().rows.size() == 3) {
        // Every table type asked for.
        EXPECT_TRUE(stmt->allTypes);
        // b's columns as its description gives them.
        const CatalogRow* y = set->row(2);
        EXPECT_EQ(SQL_VARCHAR, y->cell(4).number);
        EXPECT_EQ(20, y->cell(6).number);
        EXPECT_EQ(20, y->cell(15).number);
        EXPECT_EQ(2, y->cell(16).number);
        EXPECT_EQ(u"YES", cellText(y, 17));
        const CatalogRow* x = set->row(1);
        EXPECT_EQ(10, x->cell(6).number);
        EXPECT_TRUE(x->cell(15).isNull());
    }
    // The statement's own description is the columns result's.
    EXPECT_EQ(NUM_FIELDS_COLUMNS, stmtAccess(stmt).numResultCols());
    EXPECT_EQ(KO_EXEC_CATALOG, stmtAccess(stmt).execKind());
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(
    Connections, DescribeFallback,
    ::testing::Values(FallbackCase{"Complete", false, "%", {u"a.a"}, {}},
                      // The schema quoted, the name as found; c cannot be described.
                      FallbackCase{"IncompleteSearch", true, "%", {u"a.a", u"b.x", u"b.y"},
                                   {u"SELECT * FROM \"s\".b", u"SELECT * FROM \"s\".c"}},
                      // The one table asked for is in the answer: nothing to describe.
                      FallbackCase{"IncompleteNamed", true, "a", {u"a.a"}, {}},
                      FallbackCase{"IncompletePattern", true, "b%", {u"b.x", u"b.y"}, {u"SELECT * FROM \"s\".b"}}),
    [](const ::testing::TestParamInfo<FallbackCase>& i) { return std::string(i.param.name); });

// The nested table enumeration of the fallback goes on in a step of its own
// (code 3): the call returns SQL_STILL_EXECUTING, the next one finishes it.
TEST(DescribeFallbackSteps, TheTableEnumerationGoesOn)
{
    koInstallCatalogFunctions();
    RoadConnection connection;
    ConnAccess::settings(connection).declarations.columnsMayBeIncomplete = true;
    auto* stmt = newTestStatement<FallbackStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->tableSteps = 1;
    SQLWCHAR percent[2] = {'%', 0};
    ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLColumnsW(nullptr, 0, nullptr, 0, percent, SQL_NTS, nullptr, 0))
        << firstState(stmt->framework()->errorList);
    EXPECT_TRUE(stmt->compiled.empty());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLColumnsW(nullptr, 0, nullptr, 0, percent, SQL_NTS, nullptr, 0))
        << firstState(stmt->framework()->errorList);
    EXPECT_FALSE(stmt->framework()->resumePending());
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    std::vector<std::u16string> rows;
    for (KoSize i = 0; i < set->rowCount(); ++i)
        rows.push_back(cellText(set->row(i), 2) + u"." + cellText(set->row(i), 3));
    const std::vector<std::u16string> expected = {u"a.a", u"b.x", u"b.y"};
    EXPECT_EQ(expected, rows);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// A table whose description failed for want of memory is left out like any
// other: its records go, and the list's static out-of-memory record is
// dropped, never deleted; the list still takes one afterwards.
TEST(DescribeFallbackSteps, AnOutOfMemoryDescriptionIsDroppedNotDeleted)
{
    koInstallCatalogFunctions();
    RoadConnection connection;
    ConnAccess::settings(connection).declarations.columnsMayBeIncomplete = true;
    auto* stmt = newTestStatement<FallbackStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->memoryFailure = true;
    SQLWCHAR percent[2] = {'%', 0};
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLColumnsW(nullptr, 0, nullptr, 0, percent, SQL_NTS, nullptr, 0))
            << round << " " << firstState(stmt->framework()->getDiagnostics());
        EXPECT_EQ(0u, stmtAccess(stmt).errorList()->getCount()) << round;
        EXPECT_FALSE(stmtAccess(stmt).errorList()->isOutOfMemory()) << round;
        const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
        ASSERT_NE(nullptr, set);
        EXPECT_EQ(3u, set->rowCount()) << round;
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE));
    }
    // The shared record is whole: a later shortage still reads as HY001.
    KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
    KoErrorKeeper::addMemoryError();
    KoErrorKeeper::giveUpErrorList();
    KoError* last = stmt->framework()->getDiagnostics()->getLastError();
    ASSERT_NE(nullptr, last);
    EXPECT_TRUE(last->isMemoryError());
    stmt->framework()->getDiagnostics()->clear();
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// A table's compile (code 5) or its column count (code 6) goes on: each
// call returns SQL_STILL_EXECUTING with the quote character kept beneath
// the code, and the next one goes on with the same table.
struct DescribeStepCase {
    const char* name;
    int compileSteps;
    int countSteps;
};

class DescribeFallbackTableSteps : public ::testing::TestWithParam<DescribeStepCase> {};

TEST_P(DescribeFallbackTableSteps, TheTablesDescriptionGoesOn)
{
    const DescribeStepCase& c = GetParam();
    koInstallCatalogFunctions();
    RoadConnection connection;
    ConnAccess::settings(connection).declarations.columnsMayBeIncomplete = true;
    auto* stmt = newTestStatement<FallbackStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->compileSteps = c.compileSteps;
    stmt->countSteps = c.countSteps;
    SQLWCHAR percent[2] = {'%', 0};
    for (int i = 0; i < c.compileSteps + c.countSteps; ++i) {
        ASSERT_EQ(SQL_STILL_EXECUTING, stmt->SQLColumnsW(nullptr, 0, nullptr, 0, percent, SQL_NTS, nullptr, 0))
            << i << " " << firstState(stmt->framework()->errorList);
        // The table is described as a prepared statement meanwhile.
        EXPECT_EQ(KO_EXEC_PREPARED, stmtAccess(stmt).execKind());
        // The quote character waits on the stack for the next call.
        const KoArrayKOSIZE_T& codes = stmt->framework()->callState().internalCallCodes;
        bool quoteKept = false;
        for (KoSize k = 0; k < codes.getCount(); ++k)
            quoteKept = quoteKept || codes.getAt(k) == static_cast<KoSize>('"');
        EXPECT_TRUE(quoteKept);
    }
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLColumnsW(nullptr, 0, nullptr, 0, percent, SQL_NTS, nullptr, 0))
        << firstState(stmt->framework()->errorList);
    EXPECT_FALSE(stmt->framework()->resumePending());
    EXPECT_EQ(0u, stmt->framework()->errorList->getCount());
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    std::vector<std::u16string> rows;
    for (KoSize i = 0; i < set->rowCount(); ++i)
        rows.push_back(cellText(set->row(i), 2) + u"." + cellText(set->row(i), 3));
    const std::vector<std::u16string> expected = {u"a.a", u"b.x", u"b.y"};
    EXPECT_EQ(expected, rows);
    // Each table compiled once when its step finished, b's text as before.
    const std::vector<std::u16string> compiled = {u"SELECT * FROM \"s\".b", u"SELECT * FROM \"s\".c"};
    EXPECT_EQ(compiled, stmt->compiled);
    EXPECT_EQ(std::vector<KoWChar>(static_cast<size_t>(c.compileSteps), '"'), stmt->quotesSeen);
    EXPECT_EQ(c.countSteps > 0 ? 1 : 0, stmt->counts);
    EXPECT_EQ(NUM_FIELDS_COLUMNS, stmtAccess(stmt).numResultCols());
    EXPECT_EQ(KO_EXEC_CATALOG, stmtAccess(stmt).execKind());
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(Cases, DescribeFallbackTableSteps,
                         ::testing::Values(DescribeStepCase{"CompileGoesOn", 1, 0},
                                           DescribeStepCase{"CompileGoesOnTwice", 2, 0},
                                           DescribeStepCase{"CountGoesOn", 0, 1},
                                           DescribeStepCase{"CompileThenCount", 1, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the driver's extra columns, described one by one ----

// A columns answer of 20 columns: BIGINT and VARCHAR beyond the eighteen.
class ExtendedStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    int executeColumns() override
    {
        MemTable t = catalogTable(BASE_COLUMNS_COL_INFO, NUM_FIELDS_COLUMNS, "t");
        t.columns.push_back({SQL_BIGINT, 19});
        t.columns.push_back({SQL_VARCHAR, 40});
        const std::int64_t big = 1LL << 40;
        t.rows[0].push_back(std::string(reinterpret_cast<const char*>(&big), sizeof big));
        t.rows[0].push_back(text("extra"));
        if (open(t) != 0)
            return 1;
        static KoWChar n19[] = {'B', 'I', 'G', 0}, n20[] = {'N', 'O', 'T', 'E', 0};
        for (std::uint32_t c : {19u, 20u}) {
            auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(this).ird()->getRecord(c));
            rec->dropName();
            rec->name = c == 19 ? n19 : n20;
            rec->nameBorrowed = 1;
        }
        return 0;
    }
    const std::uint16_t* getCatalogExtendedColumns(DataDictionaryType kind) override
    {
        static const std::uint16_t list[] = {2, 19, 20};
        return kind == DICT_COLUMNS ? list : nullptr;
    }
};

TEST(ExtendedColumns, DescribedFromTheDriversRecordsValuesInTheirTypes)
{
    koInstallCatalogFunctions();
    RoadConnection connection;
    ConnAccess::settings(connection).wideCodePage = 1014;
    auto* stmt = newTestStatement<ExtendedStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    SQLWCHAR table[2] = {'t', 0};
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLColumnsW(nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0))
        << firstState(stmt->framework()->errorList);
    EXPECT_EQ(20, stmtAccess(stmt).numResultCols());
    BaseIRD* ird = stmtAccess(stmt).ird();
    auto* big = static_cast<BaseIRDRecord*>(ird->getRecord(19));
    auto* note = static_cast<BaseIRDRecord*>(ird->getRecord(20));
    ASSERT_NE(nullptr, big);
    ASSERT_NE(nullptr, note);
    EXPECT_EQ(u"BIG", std::u16string(reinterpret_cast<const char16_t*>(big->name)));
    EXPECT_EQ(u"NOTE", std::u16string(reinterpret_cast<const char16_t*>(note->name)));
    EXPECT_EQ(SQL_BIGINT, big->type);
    EXPECT_EQ(SQL_VARCHAR, note->type);
    EXPECT_EQ(1014, note->codePage);
    EXPECT_EQ(SQL_ATTR_READONLY, note->updatable);
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_EQ(1u, set->rowCount());
    // The BIGINT value kept in its own width, the text as UTF-16.
    const CatalogCell& value = set->row(0)->cell(18);
    ASSERT_EQ(3, value.kind);
    ASSERT_EQ(8u, value.length);
    std::int64_t kept = 0;
    std::memcpy(&kept, value.bytes, sizeof kept);
    EXPECT_EQ(1LL << 40, kept);
    EXPECT_EQ(u"extra", cellText(set->row(0), 19));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// ---- table names that are file names, graphic types ----

struct FileNameCase {
    bool fileNames;
    const char16_t* argument;
    const char16_t* plain;
};

class FileNameTables : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FileNameTables, TheExtensionGoesWhenNamesAreFiles)
{
    koInstallCatalogFunctions();
    RoadConnection connection;
    ConnAccess::settings(connection).declarations.tableNamesAreFileNames = GetParam().fileNames;
    auto* stmt = newTestStatement<NarrowStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    std::u16string arg(GetParam().argument);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLPrimaryKeysW(nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(&arg[0]), SQL_NTS))
        << firstState(stmt->framework()->errorList);
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(std::u16string(GetParam().plain), std::u16string(reinterpret_cast<const char16_t*>(set->tableName)));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(Names, FileNameTables,
                         ::testing::Values(FileNameCase{true, u"orders.csv", u"orders"},
                                           FileNameCase{true, u"a.b.dat", u"a.b"},
                                           FileNameCase{true, u"plain", u"plain"},
                                           FileNameCase{false, u"orders.csv", u"orders.csv"}));

// SQLGetTypeInfo on an empty type table: the graphic types are known types
// (an empty result) only while the connection takes them as character data.
struct GraphicCase {
    SQLSMALLINT type;
    bool graphic;
    SQLRETURN rc;
    const char* state;
};

class GraphicTypes : public ::testing::TestWithParam<GraphicCase> {};

class EmptyTypesStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;
    int getTypeInfo(SQLSMALLINT) override
    {
        MemTable t = catalogTable(BASE_TYPE_INFO_COL_INFO, NUM_FIELDS_TYPEINFO, "T");
        t.rows.clear();
        return open(t);
    }
};

TEST_P(GraphicTypes, AcceptedOnlyWithTheGraphicFlag)
{
    koInstallCatalogFunctions();
    RoadConnection connection;
    auto* stmt = newTestStatement<EmptyTypesStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    ServiceOffers graphic;
    graphic.graphicAsCharacter = GetParam().graphic;
    StmtScenario::serviceOffers(stmt, graphic);
    EXPECT_EQ(GetParam().rc, stmt->SQLGetTypeInfo(GetParam().type));
    EXPECT_EQ(GetParam().state, firstState(stmt->framework()->errorList));
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(Types, GraphicTypes,
                         ::testing::Values(GraphicCase{-95, true, SQL_SUCCESS, ""},
                                           GraphicCase{-97, true, SQL_SUCCESS, ""},
                                           GraphicCase{-96, false, SQL_ERROR, "HY004"},
                                           GraphicCase{-98, true, SQL_ERROR, "HY004"},
                                           GraphicCase{SQL_VARCHAR, false, SQL_SUCCESS, ""}));

} // namespace
