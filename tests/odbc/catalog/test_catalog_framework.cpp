// SQLSpecialColumns when the driver makes no request: the best row
// identifier is built from the unique indexes that SQLStatistics reports
// (asked as the construction's own, internal call) and the columns that
// SQLColumns describes; a row version has no rows.  SQLGetTypeInfo from a
// statement's type table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/catalog/catalog.h"
#include "odbc/conn/conninfo.h"
#include "odbc/stmt/rows_statement.h"
#include "odbc/stmt/stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

// These tests run catalog calls against drivers that answer from memory and inspect the result
// rows built by the framework. Each statement class overrides the driver steps it needs and hands
// over a MemTable through open, where an empty MemValue stands for NULL. A test makes the ODBC
// call, casts the statement's catalogRequest to CatalogResultSet and reads cells by column index
// counted from 0. The catalog functions are installed before a statement is created, and the
// statement is dropped at the end while its connection still exists.
MemValue text(const char* s) { return std::string(s); }

// A driver that answers statistics and columns from memory and makes no
// special-columns request.
class IndexStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    // Succeeds but sets noRows, which tells the framework that the driver produced no result. For
    // the best row identifier the framework then turns to the indexes.
    int executeSpecial(unsigned short* noRows) override
    {
        ++specialRequests;
        *noRows = 1;
        return 0;
    }
    int executeStatistics(int internal) override
    {
        // Keeps the argument so that a test can tell a nested call of the framework, internal 1,
        // from an application's own.
        internals.push_back(internal);
        MemTable t;
        const SQLSMALLINT V = SQL_VARCHAR, I = SQL_INTEGER;
        t.columns = {{V, 128}, {V, 128}, {V, 128}, {I, 10}, {V, 128}, {V, 128}, {I, 10},
                     {I, 10},  {V, 128}, {SQL_CHAR, 1}, {I, 10}, {I, 10}, {V, 128}};
        // A table-statistics row, which names no index or column. The construction has to pass
        // over it.
        t.rows.push_back({text("main"), {}, text("t"), {}, {}, {}, memInt(SQL_TABLE_STAT), {}, {}, {}, memInt(5),
                          {}, {}});
        // NON_UNIQUE is 0, so u1 is a unique index, and its only column is "a".
        t.rows.push_back({text("main"), {}, text("t"), memInt(0), {}, text("u1"), memInt(SQL_INDEX_OTHER), memInt(1),
                          text("a"), text("A"), {}, {}, {}});
        return open(t);
    }
    int executeColumns() override
    {
        MemTable t;
        const SQLSMALLINT V = SQL_VARCHAR, I = SQL_INTEGER;
        t.columns = {{V, 128}, {V, 128}, {V, 128}, {V, 128}, {I, 10}, {V, 128}, {I, 10}, {I, 10}, {I, 10},
                     {I, 10},  {I, 10},  {V, 254}, {V, 254}, {I, 10}, {I, 10}, {I, 10}, {I, 10}, {V, 254}};
        // Builds a row in the column order of SQLColumns. Both columns are declared NOT NULL, so a
        // unique index on one of them can identify a row.
        auto column = [](const char* name, std::int32_t ordinal) {
            return std::vector<MemValue>{text("main"), {}, text("t"), text(name), memInt(SQL_INTEGER),
                                         text("INTEGER"), memInt(10), memInt(4), memInt(0), memInt(10),
                                         memInt(SQL_NO_NULLS), {}, {}, memInt(SQL_INTEGER), {}, {},
                                         memInt(ordinal), text("NO")};
        };
        t.rows.push_back(column("a", 1));
        // Column "b" is in no index, so it must not appear in the row identifier.
        t.rows.push_back(column("b", 2));
        return open(t);
    }

    // The construction's nested calls reach the statement's own steps.
    int SQLStatisticsInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,
                               SQLUSMALLINT unique, SQLUSMALLINT reserved, int internal) override
    {
        // Notes the call and then forwards it unchanged, so the construction still gets its rows.
        nested.push_back("statistics unique " + std::to_string(unique) + " internal " + std::to_string(internal));
        return RowsStatement::SQLStatisticsInternalW(c, l1, s, l2, t, l3, unique, reserved, internal);
    }
    int SQLColumnsInternalW(SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,
                            SQLWCHAR* col, SQLSMALLINT l4) override
    {
        // A null column name means no filter on columns, which is noted as "all".
        nested.push_back(std::string("columns ") + (col == nullptr ? "all" : "some"));
        return RowsStatement::SQLColumnsInternalW(c, l1, s, l2, t, l3, col, l4);
    }

    // The three records below are filled by the overrides above: the number of special-columns
    // requests, the internal argument of each statistics request, and the nested calls in their
    // order.
    int specialRequests = 0;
    std::vector<int> internals;
    std::vector<std::string> nested;
};

// A data source with catalogs, no schemas, mixed-case identifiers, the
// quote " and the escape \, which sorts NULLs high.
class CatalogConnection : public MemoryConnection {
public:
    CatalogConnection() { askInfoAtRunTime(); }
    int getAskedForInfo(unsigned short id, void* value, short* type) override
    {
        // An answer counts as a 16-bit number unless a case sets the type to text. The type and
        // the part of the answer that is filled in have to agree.
        auto* a = static_cast<KoInfoAnswer*>(value);
        *type = KO_INFO_U16;
        switch (id) {
        case SQL_IDENTIFIER_QUOTE_CHAR:
            *type = KO_INFO_TEXT;
            return a->setText("\"");
        case SQL_SEARCH_PATTERN_ESCAPE:
            *type = KO_INFO_TEXT;
            return a->setText("\\");
        case SQL_IDENTIFIER_CASE: a->number = SQL_IC_MIXED; return 0;
        case SQL_QUOTED_IDENTIFIER_CASE: a->number = SQL_IC_SENSITIVE; return 0;
        case SQL_NULL_COLLATION: a->number = SQL_NC_HIGH; return 0;
        // A maximum length of 0 says that the data source has no schemas.
        case SQL_MAX_SCHEMA_NAME_LEN: a->number = 0; return 0;
        // Every identifier not listed gets 128, so a new test that depends on another setting
        // needs its own case here.
        default: a->number = 128; return 0;
        }
    }
};

class SpecialFromIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        koInstallCatalogFunctions();
        stmt = newTestStatement<IndexStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    // SQL_DROP ends the statement's life, so stmt must not be used afterwards. The connection is a
    // member and is still alive at this point.
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    SQLRETURN special(SQLUSMALLINT type)
    {
        // Only the table is named. Catalog and schema are null pointers, and SQL_NTS relies on the
        // zero that ends the table array.
        return stmt->SQLSpecialColumnsW(type, nullptr, 0, nullptr, 0, table, SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
    }
    // The cast is unchecked, so call this only after a catalog call has succeeded and before the
    // statement is dropped.
    const CatalogResultSet* result() const { return static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest()); }

    CatalogConnection connection;
    IndexStatement* stmt = nullptr;
    SQLWCHAR table[2] = {'t', 0};
};

TEST_F(SpecialFromIndex, BestRowIdFromTheUniqueIndex)
{
    ASSERT_EQ(SQL_SUCCESS, special(SQL_BEST_ROWID)) << firstState(stmt->framework()->errorList);
    // The driver is asked first, and exactly once, before the indexes are used.
    EXPECT_EQ(1, stmt->specialRequests);
    // The statistics come from the construction: internal 1.
    EXPECT_EQ(std::vector<int>{1}, stmt->internals);
    const CatalogResultSet* set = result();
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(DICT_SPECIAL_COLUMNS, set->dictionaryType);
    // One row, for "a". The second column that executeColumns describes is left out because the
    // index does not contain it.
    ASSERT_EQ(1u, set->rowCount());
    const CatalogRow* row = set->row(0);
    // The cells checked are SCOPE, COLUMN_NAME, DATA_TYPE, COLUMN_SIZE and PSEUDO_COLUMN. The
    // scope repeats the one requested, while type and size 10 come from the row that
    // executeColumns gave for "a".
    EXPECT_EQ(SQL_SCOPE_SESSION, row->cell(0).number);
    EXPECT_EQ(u"a", std::u16string(reinterpret_cast<const char16_t*>(row->cell(1).text)));
    EXPECT_EQ(SQL_INTEGER, row->cell(2).number);
    EXPECT_EQ(10, row->cell(4).number);
    EXPECT_EQ(SQL_PC_NOT_PSEUDO, row->cell(7).number);
}

// The unique indexes and their columns are asked through the statement's
// replaceable steps, so a service that does them its own way is asked too.
TEST_F(SpecialFromIndex, NestedCallsGoThroughTheStatementsSteps)
{
    ASSERT_EQ(SQL_SUCCESS, special(SQL_BEST_ROWID)) << firstState(stmt->framework()->errorList);
    // Unique 0 is SQL_INDEX_UNIQUE, so only unique indexes are requested. The order counts too:
    // indexes first, then one request for all columns of the table.
    EXPECT_EQ((std::vector<std::string>{"statistics unique 0 internal 1", "columns all"}), stmt->nested);
}

TEST_F(SpecialFromIndex, RowVersionHasNoRows)
{
    ASSERT_EQ(SQL_SUCCESS, special(SQL_ROWVER)) << firstState(stmt->framework()->errorList);
    EXPECT_EQ(1, stmt->specialRequests);
    // No statistics request was made, so a row version is never built from indexes.
    EXPECT_TRUE(stmt->internals.empty());
    ASSERT_NE(nullptr, result());
    EXPECT_EQ(0u, result()->rowCount());
}


// SQLTables' table-type list: a driver may answer it by setting the type
// flags instead of producing rows; the fixed rows come out sorted.
class TypeFlagsStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    int executeTablesW(const KoWChar*) override
    {
        auto* set = static_cast<CatalogResultSet*>(framework()->catalogRequest());
        // The mode is already set when the driver step runs. It is copied here for the test to
        // check later.
        mode = set->tableMode;
        // The flags go into the request itself, where the framework finds them after this step
        // returns.
        set->tableTypeFlags = flags;
        MemTable t;
        t.columns = {{SQL_VARCHAR, 128}, {SQL_VARCHAR, 128}, {SQL_VARCHAR, 128}, {SQL_VARCHAR, 128}, {SQL_VARCHAR, 254}};
        // The driver also returns a row, with a type that no flag stands for, so the result shows
        // which of the two sources was used.
        t.rows.push_back({{}, {}, {}, text("DRIVER TYPE"), {}});
        return open(t);
    }

    std::uint16_t flags = 0;
    // Starts at -1, so a step that never ran cannot pass for a valid mode.
    std::int32_t mode = -1;
};

struct TypeFlagsCase {
    std::uint16_t flags;
    std::vector<std::u16string> types;  // TABLE_TYPE of the rows, in order
};

class TableTypeRows : public ::testing::TestWithParam<TypeFlagsCase> {};

TEST_P(TableTypeRows, OneSortedRowPerFlagOrTheDriverRows)
{
    koInstallCatalogFunctions();
    CatalogConnection connection;
    auto* stmt = newTestStatement<TypeFlagsStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    stmt->flags = GetParam().flags;
    // Empty catalog, schema and table names with the type "%" form the special SQLTables call that
    // lists the table types.
    SQLWCHAR empty[1] = {0}, percent[2] = {'%', 0};
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLTablesW(empty, SQL_NTS, empty, SQL_NTS, empty, SQL_NTS, percent, SQL_NTS))
        << firstState(stmt->framework()->errorList);
    // Mode 3 is what the framework gives the driver for this combination of arguments.
    EXPECT_EQ(3, stmt->mode);
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    std::vector<std::u16string> types;
    for (KoSize i = 0; i < set->rowCount(); ++i) {
        const CatalogRow* row = set->row(i);
        // In a list of table types every column except TABLE_TYPE, cell 3, must be NULL.
        for (std::uint16_t c : {0, 1, 2, 4})
            EXPECT_TRUE(row->cell(c).isNull()) << "row " << i << " cell " << c;
        ASSERT_FALSE(row->cell(3).isNull());
        types.emplace_back(reinterpret_cast<const char16_t*>(row->cell(3).text));
    }
    EXPECT_EQ(GetParam().types, types);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// KO_TT_ANY adds no row of its own: combined with the local temporary flag it still gives one row.
// As soon as a real type flag is set, the driver's row disappears. KO_TT_KNOWN gives seven rows in
// alphabetical order.
INSTANTIATE_TEST_SUITE_P(
    Flags, TableTypeRows,
    ::testing::Values(
        TypeFlagsCase{0, {u"DRIVER TYPE"}},
        // Only "no filtering" set: not a type, the driver's rows stand.
        TypeFlagsCase{KO_TT_ANY, {u"DRIVER TYPE"}},
        TypeFlagsCase{KO_TT_VIEW, {u"VIEW"}},
        TypeFlagsCase{KO_TT_TABLE | KO_TT_VIEW, {u"TABLE", u"VIEW"}},
        TypeFlagsCase{KO_TT_LOCAL_TEMPORARY | KO_TT_ANY, {u"LOCAL TEMPORARY"}},
        TypeFlagsCase{KO_TT_KNOWN,
                      {u"ALIAS", u"GLOBAL TEMPORARY", u"LOCAL TEMPORARY", u"SYNONYM", u"SYSTEM TABLE", u"TABLE",
                       u"VIEW"}}));

// SQLGetTypeInfo from a type table with an interval type: its INTERVAL_PRECISION
// is the table's; other types have none.
class TypeTableStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    // A size above 0 makes the framework build the result from typeTableEntry, called with the
    // indexes 0 and 1.
    KoSize typeTableSize() override { return 2; }
    void typeTableEntry(KoSize index, BaseTypeInfoW* view) override
    {
        // The arrays are static because the view receives only pointers, which must stay valid
        // after the return.
        static KoWChar integer[] = {'I', 'N', 'T', 0};
        static KoWChar interval[] = {'I', 'V', 0};
        view->typeName = index == 0 ? integer : interval;
        view->dataType = index == 0 ? SQL_INTEGER : SQL_INTERVAL_DAY_TO_SECOND;
        view->columnSize = index == 0 ? 10 : 25;
        view->nullable = SQL_NULLABLE;
        // The integer type reports 0, which has to come out as NULL in the result and not as the
        // number 0.
        view->intervalPrecision = index == 0 ? 0 : 9;
    }
};

TEST(TypeInfoTable, IntervalPrecisionOfIntervalTypesOnly)
{
    koInstallCatalogFunctions();
    CatalogConnection connection;
    auto* stmt = newTestStatement<TypeTableStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetTypeInfo(SQL_ALL_TYPES)) << firstState(stmt->framework()->errorList);
    const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(2u, set->rowCount());
    // Sorted by DATA_TYPE: INTEGER (4) before the interval (110).
    EXPECT_EQ(SQL_INTEGER, set->row(0)->cell(1).number);
    // Cell 18 is INTERVAL_PRECISION, the last of the 19 columns.
    EXPECT_TRUE(set->row(0)->cell(18).isNull());
    EXPECT_EQ(SQL_INTERVAL_DAY_TO_SECOND, set->row(1)->cell(1).number);
    ASSERT_FALSE(set->row(1)->cell(18).isNull());
    EXPECT_EQ(9, set->row(1)->cell(18).number);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// SQLGetTypeInfo without a type table: the driver's rows, filtered by the
// data type asked, sorted by DATA_TYPE and then in arrival order.
class DriverTypesStatement : public RowsStatement {
public:
    using RowsStatement::RowsStatement;

    // Size 0 means there is no type table, so the framework calls getTypeInfo instead.
    KoSize typeTableSize() override { return 0; }
    int getTypeInfo(SQLSMALLINT dataType) override
    {
        // The request is only noted. All four rows are returned whatever type was asked for, which
        // leaves the filtering to the framework.
        asked.push_back(dataType);
        MemTable t;
        const SQLSMALLINT V = SQL_VARCHAR, S = SQL_SMALLINT, I = SQL_INTEGER;
        t.columns = {{V, 128}, {S, 5}, {I, 10}, {V, 128}, {V, 128}, {V, 128}, {S, 5}, {S, 5}, {S, 5}, {S, 5},
                     {S, 5},   {S, 5}, {V, 128}, {S, 5}, {S, 5}, {S, 5}, {S, 5}, {I, 10}, {S, 5}};
        // The two 777 values sit in SQL_DATA_TYPE and SQL_DATETIME_SUB, cells 15 and 16. No
        // expected result contains 777, so the framework must work these cells out from DATA_TYPE.
        auto row = [](const char* name, std::int32_t type, std::int32_t size) {
            return std::vector<MemValue>{text(name), memInt(type), memInt(size), {}, {}, {}, memInt(SQL_NULLABLE),
                                         memInt(0), memInt(SQL_SEARCHABLE), {}, memInt(0), {}, {}, {}, {},
                                         memInt(777), memInt(777), {}, {}};
        };
        // The rows arrive out of order on purpose of the check: INTEGER comes second, and the two
        // VARCHAR types are apart but must keep their order, VARCHAR before TEXT.
        t.rows.push_back(row("VARCHAR", SQL_VARCHAR, 255));
        t.rows.push_back(row("INT", SQL_INTEGER, 10));
        t.rows.push_back(row("TEXT", SQL_VARCHAR, 65535));
        t.rows.push_back(row("TIMESTAMP", SQL_TYPE_TIMESTAMP, 26));
        return open(t);
    }

    std::vector<SQLSMALLINT> asked;
};

struct DriverTypesCase {
    SQLSMALLINT requested;
    SQLRETURN rc;
    std::vector<std::u16string> names;  // TYPE_NAME in result order
    std::vector<std::int32_t> types;    // DATA_TYPE, SQL_DATA_TYPE, SQL_DATETIME_SUB (-1 NULL) per row
};

class TypeInfoDriverRows : public ::testing::TestWithParam<DriverTypesCase> {};

TEST_P(TypeInfoDriverRows, FilteredAndSorted)
{
    koInstallCatalogFunctions();
    CatalogConnection connection;
    auto* stmt = newTestStatement<DriverTypesStatement>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    const DriverTypesCase& k = GetParam();
    ASSERT_EQ(k.rc, stmt->SQLGetTypeInfo(k.requested)) << firstState(stmt->framework()->errorList);
    // The driver is asked once with the type unchanged, even for 77, the request that ends in an
    // error.
    EXPECT_EQ(std::vector<SQLSMALLINT>{k.requested}, stmt->asked);
    if (k.rc == SQL_SUCCESS) {
        const auto* set = static_cast<const CatalogResultSet*>(stmt->framework()->catalogRequest());
        ASSERT_NE(nullptr, set);
        std::vector<std::u16string> names;
        std::vector<std::int32_t> types;
        for (KoSize i = 0; i < set->rowCount(); ++i) {
            const CatalogRow* row = set->row(i);
            names.emplace_back(reinterpret_cast<const char16_t*>(row->cell(0).text));
            // Each row adds three numbers, with -1 in place of NULL, so the expected list is three
            // times as long as the list of names.
            for (std::uint16_t c : {1, 15, 16})
                types.push_back(row->cell(c).isNull() ? -1 : row->cell(c).number);
        }
        EXPECT_EQ(k.names, names);
        EXPECT_EQ(k.types, types);
    } else {
        // A type number that is not known is an error with state HY004, unlike a known type that
        // the driver merely lacks.
        EXPECT_EQ("HY004", firstState(stmt->framework()->errorList));
    }
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

// The timestamp row shows the derived cells: DATA_TYPE 93 is split into SQL_DATA_TYPE 9 and
// SQL_DATETIME_SUB 3. Types that are not datetimes repeat DATA_TYPE and have no subcode, so INT
// gives 4, 4, -1.
INSTANTIATE_TEST_SUITE_P(
    Requests, TypeInfoDriverRows,
    ::testing::Values(
        DriverTypesCase{SQL_ALL_TYPES, SQL_SUCCESS, {u"INT", u"VARCHAR", u"TEXT", u"TIMESTAMP"},
                        {4, 4, -1, 12, 12, -1, 12, 12, -1, 93, 9, 3}},
        DriverTypesCase{SQL_VARCHAR, SQL_SUCCESS, {u"VARCHAR", u"TEXT"}, {12, 12, -1, 12, 12, -1}},
        DriverTypesCase{SQL_TYPE_TIMESTAMP, SQL_SUCCESS, {u"TIMESTAMP"}, {93, 9, 3}},
        // A known type the driver lacks: an empty result.
        DriverTypesCase{SQL_BIGINT, SQL_SUCCESS, {}, {}},
        DriverTypesCase{77, SQL_ERROR, {}, {}}));

// The framework's own hook has no rows to give.
TEST(TypeInfoDriverRowsDefault, NoTypeTableAndNoHookFails)
{
    koInstallCatalogFunctions();
    CatalogConnection connection;
    // Overrides only the table size, so the request falls through to the getTypeInfo it inherits.
    class NoTypes : public RowsStatement {
    public:
        using RowsStatement::RowsStatement;
        KoSize typeTableSize() override { return 0; }
    };
    auto* stmt = newTestStatement<NoTypes>(&connection);
    ASSERT_EQ(0, stmt->initialize());
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetTypeInfo(SQL_ALL_TYPES));
    // Any state will do here; what counts is that the failure leaves an error behind.
    EXPECT_FALSE(firstState(stmt->framework()->errorList).empty());
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

} // namespace
