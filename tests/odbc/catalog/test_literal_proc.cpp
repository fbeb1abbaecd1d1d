// A procedure call whose literal arguments become parameters of their own
// (a statement that marks its calls so): what the bindParam hook receives
// for each argument, in the order of the call text, typed from the
// catalog's procedure columns, and the descriptor the arguments are read
// into.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc/catalog/proc_catalog.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// Marks every call it compiles as one with literal arguments, and notes
// the record and the wide code page the hook sees with each value.
class CallStatement : public ProcCatalogStatement {
public:
    explicit CallStatement(ProcCatalogConnection* owner) : ProcCatalogStatement(&owner->table)
    {
        literalArguments = true;
        queries = &owner->catalogQueries;
    }
    int bindParam(const KoParamValue& value) override
    {
        BaseIPDRecord* r = framework()->getParam(value.number);
        seenTypes.push_back(r != nullptr ? r->type : 0);
        seenWidePage.push_back(framework()->widePage());
        seenConnectionPage.push_back(ConnAccess::settings(*stmtAccess(this).connection()).wideCodePage);
        return ExecStatement::bindParam(value);
    }

    std::vector<SQLSMALLINT> seenTypes;
    std::vector<std::int64_t> seenWidePage;
    std::vector<std::int64_t> seenConnectionPage;
};

// The procedure p's columns in the catalog, one per described type.
void describeProcedure(ProcCatalogConnection* connection, const std::vector<SQLSMALLINT>& types)
{
    connection->table.clear();
    for (size_t i = 0; i < types.size(); ++i)
        connection->table.push_back(ProcColumnRow{"app", "p", "a", SQL_PARAM_INPUT, types[i],
                                                  types[i] == SQL_INTEGER ? 10 : 20, 20, 0, SQL_NULLABLE,
                                                  static_cast<int>(i + 1)});
}

std::string utf16(const char* text)
{
    std::string out;
    for (const char* p = text; *p != 0; ++p) {
        out += *p;
        out += '\0';
    }
    return out;
}

struct Expected {
    unsigned short number;
    std::string bytes;
    SQLLEN length;
    SQLSMALLINT sqlType;
};

struct CallCase {
    const char* name;
    const char16_t* text;
    std::vector<SQLSMALLINT> described;
    int markerCType;  // the one marker's binding; 0: no marker
    SQLSMALLINT markerSqlType;
    std::string markerValue;
    int literals;
    std::vector<Expected> expected;
};

class LiteralProcedureArguments : public ::testing::TestWithParam<CallCase> {
protected:
    void SetUp() override
    {
        ConnAccess::settings(connection).wideCodePage = 106;
        statement = newTestStatement<CallStatement>(&connection, &connection);
        ASSERT_EQ(statement->initialize(), 0);
    }
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }
    ProcCatalogConnection connection;
    CallStatement* statement = nullptr;
};

TEST_P(LiteralProcedureArguments, EveryArgumentIsBoundInTheOrderOfTheText)
{
    const CallCase& c = GetParam();
    describeProcedure(&connection, c.described);
    ASSERT_EQ(statement->SQLPrepareW(w(c.text), SQL_NTS), SQL_SUCCESS) << firstState(statement->framework()->getDiagnostics());
    char value[32] = {};
    SQLINTEGER number = 0;
    SQLLEN indicator = SQL_NTS;
    if (c.markerCType == SQL_C_CHAR) {
        std::memcpy(value, c.markerValue.data(), c.markerValue.size());
        ASSERT_EQ(statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, c.markerSqlType, 20, 0, value,
                                              sizeof value, &indicator),
                  SQL_SUCCESS);
    } else if (c.markerCType == SQL_C_SLONG) {
        number = std::stoi(c.markerValue);
        indicator = sizeof number;
        ASSERT_EQ(statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, c.markerSqlType, 0, 0, &number, 0,
                                              &indicator),
                  SQL_SUCCESS);
    }
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << firstState(statement->framework()->getDiagnostics());
    // Described from the catalog once; a call without arguments needs no query.
    EXPECT_EQ(connection.catalogQueries, c.described.empty() ? 0 : 1);
    ASSERT_EQ(statement->bound.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const Expected& e = c.expected[i];
        const BoundValue& b = statement->bound[i];
        EXPECT_EQ(b.number, e.number) << i;
        EXPECT_EQ(b.length, e.length) << i;
        EXPECT_EQ(b.bytes, e.bytes) << i;
        EXPECT_EQ(statement->seenTypes[i], e.sqlType) << i;
        // A literal argument is handed over as UTF-16, the marker's value in
        // the application's wide page; the connection's page after.
        const bool marker = stmtAccess(statement).literalProcIPD()->isBorrowed(static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(statement->seenWidePage[i], marker ? 106 : 1014) << i;
        // The statement's own page: the connection's stays the application's.
        EXPECT_EQ(statement->seenConnectionPage[i], 106) << i;
    }
    EXPECT_EQ(connection.settings().wideCodePage, 106);
    EXPECT_EQ(stmtAccess(statement).numLiteralParams(), c.literals);
    EXPECT_EQ(statement->framework()->getNumParams(), static_cast<int>(c.expected.size()));

    // Record 0 and the marker's record are the IPD's own, lent.
    BaseCofC* d = stmtAccess(statement).literalProcIPD();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->getCount(), static_cast<std::int32_t>(c.expected.size()));
    if (stmtAccess(statement).ipd()->getRecord(0) != nullptr) {
        EXPECT_EQ(d->getRecord(0), stmtAccess(statement).ipd()->getRecord(0));
    }
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(d->getCount()); ++i) {
        const bool marker = d->getRecord(i)->descriptor != d;
        EXPECT_EQ(d->isBorrowed(i), marker) << i;
        if (marker)
            EXPECT_EQ(d->getRecord(i), stmtAccess(statement).ipd()->getRecord(1)) << i;
        else
            EXPECT_EQ(static_cast<BaseCofCRecord*>(d->getRecord(i))->cType, static_cast<std::uint16_t>(SQL_C_WCHAR)) << i;
    }

    // A second execution binds the same values again, from the
    // descriptions already read.
    statement->bound.clear();
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << firstState(statement->framework()->getDiagnostics());
    EXPECT_EQ(statement->bound.size(), c.expected.size());
    EXPECT_EQ(connection.catalogQueries, c.described.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LiteralProcedureArguments,
    ::testing::Values(
        CallCase{"NumberTextMarker",
                 u"{CALL p(1, 'x', ?)}",
                 {SQL_INTEGER, SQL_VARCHAR, SQL_VARCHAR},
                 SQL_C_CHAR,
                 SQL_VARCHAR,
                 "abc",
                 2,
                 {{1, utf16("1"), 2, SQL_INTEGER}, {2, utf16("x"), 2, SQL_VARCHAR}, {3, "abc", 3, SQL_VARCHAR}}},
        CallCase{"MarkerFirstQuotesDoubled",
                 u"{CALL p(?, 'it''s', -5)}",
                 {SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT},
                 SQL_C_CHAR,
                 SQL_VARCHAR,
                 "q",
                 2,
                 {{1, "q", 1, SQL_VARCHAR}, {2, utf16("it's"), 8, SQL_VARCHAR}, {3, utf16("-5"), 4, SQL_SMALLINT}}},
        CallCase{"HexLiteralOfABinaryArgument",
                 u"{CALL p(X'0AFF', ?)}",
                 {SQL_VARBINARY, SQL_INTEGER},
                 SQL_C_SLONG,
                 SQL_INTEGER,
                 "7",
                 1,
                 {{1, utf16("0AFF"), 8, SQL_VARBINARY}, {2, std::string("\x07\0\0\0", 4), 4, SQL_INTEGER}}},
        CallCase{"NestedParenthesesStayOneArgument",
                 u"{CALL p((1 + 2) * 3, ?)}",
                 {SQL_INTEGER, SQL_INTEGER},
                 SQL_C_SLONG,
                 SQL_INTEGER,
                 "4",
                 1,
                 {{1, utf16("(1 + 2) * 3"), 22, SQL_INTEGER}, {2, std::string("\x04\0\0\0", 4), 4, SQL_INTEGER}}},
        CallCase{"NoArgumentList", u"{CALL p}", {}, 0, 0, "", 0, {}}),
    [](const ::testing::TestParamInfo<CallCase>& row) { return std::string(row.param.name); });

// A refused value stops the binding at that argument and names it.
TEST(LiteralProcedureArgumentsFailure, RefusedValueNamesItsArgument)
{
    ProcCatalogConnection connection;
    auto* statement = newTestStatement<CallStatement>(&connection, &connection);
    ASSERT_EQ(statement->initialize(), 0);
    describeProcedure(&connection, {SQL_INTEGER, SQL_VARCHAR});
    statement->failBind = 2;
    ASSERT_EQ(statement->SQLPrepareW(w(u"{CALL p(1, 'x')}"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(statement->bound.size(), 2u);
    EXPECT_EQ(firstState(statement->framework()->getDiagnostics()), "22003");
    KoError* record = statement->framework()->getDiagnostics()->getErrorAtPos(1);
    ASSERT_NE(record, nullptr);
    std::string text;
    for (const KoWChar* t = record->getErrorTextW(); t != nullptr && *t != 0; ++t)
        text += static_cast<char>(*t);
    // The catalogue's text, or its number where the test has no catalogue.
    EXPECT_TRUE(text.find("(parameter 2)") != std::string::npos || text.find("6073") != std::string::npos) << text;
    statement->SQLFreeStmt(SQL_DROP);
}

} // namespace
