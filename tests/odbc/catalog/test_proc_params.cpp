// Procedure calls whose parameters a statement leaves to the catalog: the
// procedure columns read on an auxiliary statement (sorted by the catalog
// layer), the one procedure whose parameter count fits the call, the
// descriptions by argument position, and the literal arguments bound with
// the catalog's types across executions that change the IPD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/stmt/stmtparam.h"
#include "tests/odbc/catalog/proc_catalog.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

// Runs procedure calls on a statement double whose catalog is a vector of rows held by the
// connection double. A test fills that vector, prepares a call, then describes a marker or
// executes, and compares the answer with the rows it wrote. The shared fixture owns the connection
// and makes a new statement for each test. Counters on the two doubles show how often the catalog
// was asked and the text compiled, so the tests check the work done as well as the result.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// Keeps the low byte of each unit, so only ASCII text comes through unchanged. A null pointer
// gives an empty string.
std::string narrow(const KoWChar* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Builds one catalog row from the values the tests vary. The parameter name is the same "c" in
// each row, so rows differ by schema, procedure, position and type. A return value is given as
// position 0 with SQL_RETURN_VALUE.
ProcColumnRow column(const char* schema, const char* procedure, int ordinal, int dataType, std::optional<int> size,
                     std::optional<int> length = std::nullopt, std::optional<int> digits = std::nullopt,
                     std::optional<int> nullable = SQL_NULLABLE, int columnType = SQL_PARAM_INPUT)
{
    // The initializers follow the field order of ProcColumnRow, so the ordinal, third among the
    // arguments here, goes last.
    return ProcColumnRow{schema, procedure, "c", columnType, dataType, size, length, digits, nullable, ordinal};
}

class ProcParams : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The statement gets the address of the table, not its rows, so a test may assign or
        // extend the vector after this point.
        statement = newTestStatement<ProcCatalogStatement>(&connection, &connection.table);
        statement->queries = &connection.catalogQueries;
        // A fatal failure here skips the test's body, but TearDown still runs.
        ASSERT_EQ(statement->initialize(), 0);
    }
    // The statement must be dropped here, while the connection it was made on still exists: the
    // fixture's members are destroyed only after TearDown.
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }

    SQLRETURN prepare(const char16_t* text) { return statement->SQLPrepareW(w(text), SQL_NTS); }
    // Describes marker p into the fixture's fields. They are reset first so that an answer of an
    // earlier call cannot pass for this one's.
    SQLRETURN describe(SQLUSMALLINT p)
    {
        type = 0;
        size = 0;
        // Digits and nullable start at -1 because 0 is a real answer for both: no decimal digits,
        // and SQL_NO_NULLS.
        digits = -1;
        nullable = -1;
        return statement->SQLDescribeParam(p, &type, &size, &digits, &nullable);
    }
    std::string state() { return firstState(statement->framework()->getDiagnostics()); }
    // The number of the first diagnostic record, where positions count from 1, or 0 when nothing
    // was reported.
    unsigned message()
    {
        KoError* e = statement->framework()->getDiagnostics()->getErrorAtPos(1);
        return e != nullptr ? e->getMessageNumber() : 0;
    }
    std::string text()
    {
        KoError* e = statement->framework()->getDiagnostics()->getErrorAtPos(1);
        return e != nullptr ? narrow(e->getErrorTextW()) : "";
    }

    ProcCatalogConnection connection;
    ProcCatalogStatement* statement = nullptr;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
};

// ---- the catalog function hands its rows to sortCatalogRows ----

TEST_F(ProcParams, ProcedureColumnsAreSortedThroughTheStatement)
{
    // The rows stand in the wrong order by schema and by position, so reading them back unsorted
    // would fail the comparison below.
    connection.table = {column("b", "p", 2, SQL_INTEGER, 10), column("b", "p", 1, SQL_INTEGER, 10),
                        column("a", "p", 1, SQL_INTEGER, 10),
                        column("a", "p", 0, SQL_INTEGER, 10, 4, 0, SQL_NO_NULLS, SQL_RETURN_VALUE)};
    ASSERT_EQ(statement->SQLProcedureColumnsW(nullptr, 0, nullptr, 0, w(u"p"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << state();
    EXPECT_EQ(statement->sorts, 1);
    std::vector<std::string> order;
    // Any return but SQL_SUCCESS ends the loop, an error as well as the end of the rows. The
    // comparison of the whole order then catches rows that were not read.
    while (statement->SQLFetch() == SQL_SUCCESS) {
        SQLWCHAR schema[8] = {};
        SQLLEN length = 0;
        SQLINTEGER ordinal = -1;
        // Result column 2 is the schema and column 18 the ordinal position, in the layout ODBC
        // gives SQLProcedureColumns. The buffer size is in bytes.
        ASSERT_EQ(statement->SQLGetData(2, SQL_C_WCHAR, schema, sizeof schema, &length), SQL_SUCCESS);
        ASSERT_EQ(statement->SQLGetData(18, SQL_C_SLONG, &ordinal, 0, &length), SQL_SUCCESS);
        order.push_back(narrow(reinterpret_cast<const KoWChar*>(schema)) + std::to_string(ordinal));
    }
    // By schema, the return value first, then by position.
    EXPECT_EQ(order, (std::vector<std::string>{"a0", "a1", "b1", "b2"}));
}

// ---- SQLDescribeParam of a marked call ----

TEST_F(ProcParams, MarkersAreDescribedFromTheCatalogOnce)
{
    connection.table = {column("app", "orders", 1, SQL_INTEGER, 10, 4, 0, SQL_NULLABLE),
                        column("app", "orders", 2, SQL_VARCHAR, 20, 20, std::nullopt, SQL_NO_NULLS)};
    ASSERT_EQ(prepare(u"{call orders(?, ?)}"), SQL_SUCCESS) << state();
    const int compiles = statement->compiles;
    // The second marker is asked first: this one query must describe both markers, since the count
    // is still 1 after marker 1 is answered.
    ASSERT_EQ(describe(2), SQL_SUCCESS) << state() << " " << text();
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 20u);  // a character type's length
    EXPECT_EQ(digits, 0);  // NULL digits
    EXPECT_EQ(nullable, SQL_NO_NULLS);
    ASSERT_EQ(describe(1), SQL_SUCCESS) << state();
    EXPECT_EQ(type, SQL_INTEGER);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    EXPECT_EQ(connection.catalogQueries, 1);
    EXPECT_NE(stmtAccess(statement).stmtFlags() & KO_STMT_PARAMS_DESCRIBED, 0u);
    // The statement stays prepared as it was: no second preparation, and
    // no catalog result left on it.
    EXPECT_EQ(statement->compiles, compiles);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    EXPECT_EQ(stmtAccess(statement).catalogArgs(), nullptr);
    // The auxiliary statement never joined the connection's list.
    EXPECT_EQ(connection.statementList().count(), 1u);

    // A new preparation forgets the descriptions.
    connection.table.push_back(column("app", "ITEMS", 1, SQL_DATE, 10, 6));
    // The call writes the name in lower case and the row in capitals, and the description must
    // still be found.
    ASSERT_EQ(prepare(u"{call items(?)}"), SQL_SUCCESS) << state();
    ASSERT_EQ(describe(1), SQL_SUCCESS) << state() << " " << text();
    EXPECT_EQ(type, SQL_DATE);
    // The second query proves that the descriptions of the orders call were not reused for the new
    // text.
    EXPECT_EQ(connection.catalogQueries, 2);
}

// One call and the answer expected for one of its markers. The parameter is the marker's number,
// which differs from the argument's position when literals or a return value are present.
struct DescribeCase {
    const char* name;
    const char16_t* text;
    std::vector<ProcColumnRow> rows;
    SQLUSMALLINT parameter;
    SQLSMALLINT type;
    SQLULEN size;
};

class ProcParamsDescribe : public ProcParams, public ::testing::WithParamInterface<DescribeCase> {};

TEST_P(ProcParamsDescribe, AnswersTheMarkersPosition)
{
    const DescribeCase& c = GetParam();
    connection.table = c.rows;
    ASSERT_EQ(prepare(c.text), SQL_SUCCESS) << state();
    ASSERT_EQ(describe(c.parameter), SQL_SUCCESS) << state() << " " << text();
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
}

// In MarkerAmongLiterals marker 1 is argument 2, so the answer is the SQL_DOUBLE row. In the calls
// of f, marker 1 takes position 0 and marker 2 position 1, although the rows list position 1
// first. In WideSizeCapped 100000 comes back as 32767.
const DescribeCase kDescribeCases[] = {
    // The marker is the second argument: the literals around it keep their
    // positions.
    {"MarkerAmongLiterals", u"{call p(5, ?, 'x')}",
     {column("app", "p", 1, SQL_SMALLINT, 5), column("app", "p", 2, SQL_DOUBLE, 15),
      column("app", "p", 3, SQL_CHAR, 3, 3)},
     1, SQL_DOUBLE, 15},
    // A "?" before CALL is the return value, the catalog's position 0.
    {"ReturnValue", u"{? = call f(?)}",
     {column("app", "f", 1, SQL_VARCHAR, 30, 30), column("app", "f", 0, SQL_INTEGER, 10, 4, 0, SQL_NO_NULLS,
                                                           SQL_RETURN_VALUE)},
     1, SQL_INTEGER, 10},
    {"ArgumentAfterTheReturnValue", u"{? = call f(?)}",
     {column("app", "f", 1, SQL_VARCHAR, 30, 30), column("app", "f", 0, SQL_INTEGER, 10, 4, 0, SQL_NO_NULLS,
                                                           SQL_RETURN_VALUE)},
     2, SQL_VARCHAR, 30},
    // Two schemas hold the name: the procedure whose count fits is taken.
    {"OnlyOneProcedureFits", u"{call p(?, ?)}",
     {column("a", "p", 1, SQL_BIGINT, 19), column("a", "p", 2, SQL_BIGINT, 19), column("a", "p", 3, SQL_BIGINT, 19),
      column("b", "p", 1, SQL_DECIMAL, 12), column("b", "p", 2, SQL_DECIMAL, 12)},
     2, SQL_DECIMAL, 12},
    // None fits: the last one, which has enough.
    {"NoneFitsTheLastIsTaken", u"{call p(?)}",
     {column("a", "p", 1, SQL_BIGINT, 19), column("a", "p", 2, SQL_BIGINT, 19), column("b", "p", 1, SQL_REAL, 7),
      column("b", "p", 2, SQL_REAL, 7)},
     1, SQL_REAL, 7},
    // A column size beyond 0x7FFF is capped.  The procedure-columns result
    // derives COLUMN_SIZE from the type, so a NULL size from the driver
    // arrives as the derived 0, never as NULL.
    {"WideSizeCapped", u"{call p(?)}", {column("app", "p", 1, SQL_DECIMAL, 100000)}, 1, SQL_DECIMAL, 0x7FFF},
    {"NullSizeDerived", u"{call p(?)}", {column("app", "p", 1, SQL_DECIMAL, std::nullopt)}, 1, SQL_DECIMAL, 0},
};
// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Calls, ProcParamsDescribe, ::testing::ValuesIn(kDescribeCases),
                         [](const ::testing::TestParamInfo<DescribeCase>& i) { return std::string(i.param.name); });

// One call that the catalog's rows cannot describe, and the message that says why.
struct RefusalCase {
    const char* name;
    const char16_t* text;
    std::vector<ProcColumnRow> rows;
    unsigned message;
    const char* named;  // a text the message carries, "" for none
};

class ProcParamsRefused : public ProcParams, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProcParamsRefused, ReportsWhyAndDescribesNothing)
{
    const RefusalCase& c = GetParam();
    connection.table = c.rows;
    ASSERT_EQ(prepare(c.text), SQL_SUCCESS) << state();
    EXPECT_EQ(describe(1), SQL_ERROR);
    // The refusals share this state, so only the message number tells one reason from another.
    EXPECT_EQ(state(), "HY000");
    EXPECT_EQ(message(), c.message);
    // The catalogue's text with its argument, or the number where the test
    // runs without a catalogue.
    EXPECT_TRUE(text().find(c.named) != std::string::npos || text() == std::to_string(c.message)) << text();
    // A refused describe must not set the flag, or the missing descriptions would be taken as
    // present.
    EXPECT_EQ(stmtAccess(statement).stmtFlags() & KO_STMT_PARAMS_DESCRIBED, 0u);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    EXPECT_EQ(connection.statementList().count(), 1u);
}

// The number of rows per schema decides the case. With two markers, counts of 2, 2 and 1 are
// ambiguous, although the last procedure is too short. Counts of 3 and 1 have no exact fit, so the
// last is tried, and its single row is too few. The "2" looked for in the text is the count the
// call needs.
const RefusalCase kRefusals[] = {
    {"NoRows", u"{call missing(?)}", {column("app", "other", 1, SQL_INTEGER, 10)}, KO_MSG_PROC_NO_PARAMETERS, ""},
    {"TooFewRows", u"{call orders(?, ?)}", {column("app", "orders", 1, SQL_INTEGER, 10)},
     KO_MSG_PROC_TOO_FEW_PARAMETERS, "2"},
    {"TwoProceduresOfTheSameCount", u"{call orders(?, ?)}",
     {column("a", "orders", 1, SQL_INTEGER, 10), column("a", "orders", 2, SQL_INTEGER, 10),
      column("b", "orders", 1, SQL_CHAR, 10), column("b", "orders", 2, SQL_CHAR, 10),
      column("c", "orders", 1, SQL_CHAR, 10)},
     KO_MSG_PROC_AMBIGUOUS, "orders"},
    {"LastProcedureTooShort", u"{call orders(?, ?)}",
     {column("a", "orders", 1, SQL_INTEGER, 10), column("a", "orders", 2, SQL_INTEGER, 10),
      column("a", "orders", 3, SQL_INTEGER, 10), column("b", "orders", 1, SQL_CHAR, 10)},
     KO_MSG_PROC_TOO_FEW_PARAMETERS, "2"},
};
INSTANTIATE_TEST_SUITE_P(Calls, ProcParamsRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST_F(ProcParams, AnUnmarkedCallAsksTheHook)
{
    connection.table = {column("app", "p", 1, SQL_INTEGER, 10)};
    ASSERT_EQ(prepare(u"{call p(?)}"), SQL_SUCCESS);
    // These marks replace the ones the preparation left, with only execOff set, so the describe no
    // longer sees a call it can look up.
    Marks unmarked;
    unmarked.execOff = KO_EXEC_PROC_FROM_CATALOG;
    StmtScenario::marked(statement, unmarked);
    EXPECT_EQ(describe(1), SQL_ERROR);  // the framework's describeIpd is empty
    EXPECT_EQ(message(), KO_MSG_PARAM_NOT_DESCRIBED);
    // The table holds a fitting row, so a count of 0 shows that the catalog was not asked at all.
    EXPECT_EQ(connection.catalogQueries, 0);
}

TEST_F(ProcParams, QuotedAndFoldedNamePartsReachTheCatalog)
{
    // The catalog's rows name the procedure as the connection folds it.
    connection.table = {column("Sales", "Orders", 1, SQL_INTEGER, 10)};
    // The quotes delimit the names and are not part of them: the catalog has to be asked for Sales
    // and Orders, in that case.
    ASSERT_EQ(prepare(u"{call \"Sales\".\"Orders\"(?)}"), SQL_SUCCESS) << state();
    ASSERT_EQ(describe(1), SQL_SUCCESS) << state() << " " << text();
    EXPECT_EQ(type, SQL_INTEGER);
}

// ---- the scan's argument positions ----

TEST(ProcCallPositions, MapsMarkersAndLiteralsByPosition)
{
    ProcCallText call;
    // The five positions are the return value's marker, 1, the second marker, 'a' and the third
    // marker. The return value takes the first position, so f's own arguments start at the second.
    const std::u16string t = u"? = CALL f(1, ?, 'a', ?)";
    ASSERT_EQ(koScanProcedureCall(reinterpret_cast<const KoWChar*>(t.data()), t.size(), &call), 0);
    // Must hold before the map is read, because the copy below takes exactly five entries.
    ASSERT_EQ(call.positions, 5);
    // Entries count from 1, so the range runs from map + 1 to one past entry 5. An entry holds the
    // marker's number, or 0 for a literal.
    const std::vector<std::uint16_t> map(call.map + 1, call.map + 6);
    EXPECT_EQ(map, (std::vector<std::uint16_t>{1, 0, 2, 0, 3}));
}

// ---- literal arguments executed with the catalog's types ----

class LiteralCall : public ProcParams {
protected:
    void SetUp() override
    {
        ProcParams::SetUp();
        // Set after the base SetUp, which creates the statement.
        statement->literalArguments = true;
    }
};

// The bytes of ASCII text as little-endian UTF-16 without a terminator: "1" becomes 0x31 0x00. The
// bound literals are compared with this.
std::string utf16(const char* text)
{
    std::string out;
    for (const char* p = text; *p != 0; ++p) {
        out += *p;
        out += '\0';
    }
    return out;
}

TEST_F(LiteralCall, LiteralsPastTheMarkersTakeTheCatalogsTypes)
{
    connection.table = {column("app", "p", 1, SQL_INTEGER, 10, 4), column("app", "p", 2, SQL_VARCHAR, 20, 20),
                        column("app", "p", 3, SQL_CHAR, 5, 5), column("app", "p", 4, SQL_DOUBLE, 15, 8)};
    ASSERT_EQ(prepare(u"{call p(1, ?, 'x', 2.5)}"), SQL_SUCCESS) << state();
    char value[8] = "abc";
    SQLLEN indicator = SQL_NTS;
    // Marker 1 is the call's second argument, so the application's binding has to land at position
    // 2, between the literals.
    ASSERT_EQ(statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, value, sizeof value,
                                          &indicator),
              SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state() << " " << text();
    ASSERT_EQ(statement->bound.size(), 4u);
    // This descriptor has a record for each of the four arguments, literals and marker alike,
    // numbered by argument position.
    BaseCofC* d = stmtAccess(statement).literalProcIPD();
    ASSERT_NE(d, nullptr);
    const SQLSMALLINT expected[] = {SQL_INTEGER, SQL_VARCHAR, SQL_CHAR, SQL_DOUBLE};
    for (std::uint32_t i = 1; i <= 4; ++i)
        EXPECT_EQ(static_cast<BaseIPDRecord*>(d->getRecord(i))->type, expected[i - 1]) << i;
    // Literals are bound as wide text even where the catalog's type is a number, while the
    // marker's value keeps the application's narrow bytes.
    EXPECT_EQ(statement->bound[0].bytes, utf16("1"));
    EXPECT_EQ(statement->bound[1].bytes, "abc");
    EXPECT_EQ(statement->bound[2].bytes, utf16("x"));
    EXPECT_EQ(statement->bound[3].bytes, utf16("2.5"));
    EXPECT_EQ(stmtAccess(statement).numLiteralParams(), 3);
    // The marker's description came from the catalog too.
    ASSERT_EQ(describe(1), SQL_SUCCESS) << state();
    EXPECT_EQ(type, SQL_VARCHAR);
    // Describing after the execution uses what the execution already read, so the count stays at
    // 1.
    EXPECT_EQ(connection.catalogQueries, 1);
}

TEST_F(LiteralCall, IpdShrunkBetweenExecutionsIsBorrowedAgain)
{
    connection.table = {column("app", "p", 1, SQL_INTEGER, 10, 4), column("app", "p", 2, SQL_INTEGER, 10, 4)};
    ASSERT_EQ(prepare(u"{call p(1, ?)}"), SQL_SUCCESS) << state();
    SQLINTEGER first = 7;
    SQLLEN indicator = sizeof first;
    ASSERT_EQ(statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &first, 0, &indicator),
              SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->bound.size(), 2u);
    // The length is given because the value contains zero bytes, which would otherwise end the
    // string after the first byte.
    EXPECT_EQ(statement->bound[1].bytes, std::string("\x07\0\0\0", 4));

    // The application drops the IPD's records and binds anew: the records
    // the last execution lent are freed.
    BaseIPD* ipd = stmtAccess(statement).ipd();
    // The descriptor call takes the count itself in the pointer argument, so this sets the count
    // to 0 and does not pass a null buffer.
    ASSERT_EQ(ipd->SQLSetDescFieldW(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    SQLINTEGER second = 9;
    ASSERT_EQ(statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &second, 0, &indicator),
              SQL_SUCCESS);
    // Emptied so that the size and indexes below speak of the second execution alone.
    statement->bound.clear();
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->bound.size(), 2u);
    EXPECT_EQ(statement->bound[0].bytes, utf16("1"));
    EXPECT_EQ(statement->bound[1].bytes, std::string("\x09\0\0\0", 4));
    BaseCofC* d = stmtAccess(statement).literalProcIPD();
    ASSERT_NE(d, nullptr);
    // The same record, not a copy: argument 2 is marker 1, so the literal descriptor borrows the
    // IPD's record 1. The execution must therefore fetch it anew after the IPD was shrunk and
    // bound again.
    EXPECT_EQ(d->getRecord(2), ipd->getRecord(1));

    // Shrunk without a new binding: the marker is reported unbound.
    ASSERT_EQ(ipd->SQLSetDescFieldW(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    // The record borrowed by the last execution is gone, so the execution must stop with an error
    // instead of using the old pointer.
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "07002");
}

TEST_F(LiteralCall, UnbindReleasesTheLiteralDescriptor)
{
    connection.table = {column("app", "p", 1, SQL_INTEGER, 10, 4)};
    // The call has no marker, so it can be executed without any binding by the application.
    ASSERT_EQ(prepare(u"{call p(3)}"), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state() << " " << text();
    ASSERT_NE(stmtAccess(statement).literalProcIPD(), nullptr);
    EXPECT_EQ(statement->SQLFreeStmt(SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).literalProcIPD(), nullptr);
    statement->bound.clear();
    // Runs without a new preparation: unbinding frees the descriptor but must leave the call able
    // to bind its one literal again.
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->bound.size(), 1u);
}

}  // namespace
