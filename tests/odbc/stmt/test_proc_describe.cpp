// SQLDescribeParam of procedure calls described from the catalog's procedure
// columns: a statement that asks for the emulation serves the catalog rows
// itself, so the name the call text gives, the rows read into the
// descriptions and the preparation afterwards can be checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/convert/basestr.h"
#include "odbc/stmt/stmtparam.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Casts away const for the ODBC signatures without copying, so the caller's text has to stay alive
// for the call.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// A null pointer reads as an empty text, so a name part that was not given shows up as nothing
// between the separators. Each unit is simply cut to a char, which suits the plain ASCII names
// used here.
std::string narrow(const SQLWCHAR* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// One procedure column: ORDINAL_POSITION, DATA_TYPE, COLUMN_SIZE,
// BUFFER_LENGTH, DECIMAL_DIGITS, NULLABLE; "" for NULL.
struct ProcColumn {
    const char* ordinal;
    const char* type;
    const char* size;
    const char* length;
    const char* digits;
    const char* nullable;
};

// Serves as both the user's statement and the source of the catalog rows, since the catalog query
// runs on the same statement. SQLProcedureColumnsInternalW opens the cursor, then fetchRow steps
// through rows and getData returns the cells of the current one.
class ProcStatement : public ExecStatement {
public:
    ProcStatement() = default;

    int NeedEmulateDescribeParamForProcs() override { return 1; }
    // Supplies the schema for a call that names none: "orders" is looked up as "|APP|orders",
    // while "sales.dbo.orders" keeps its own dbo. The caller gets a fresh copy, not the static
    // array.
    int getSchemaName(KoWChar** text, std::int32_t*, std::uint32_t* length) override
    {
        static const char16_t kSchema[] = u"APP";
        *text = koDupTextW(reinterpret_cast<const KoWChar*>(kSchema));
        *length = 3;
        return *text == nullptr ? 1 : 0;
    }
    int SQLProcedureColumnsInternalW(SQLWCHAR* catalog, SQLSMALLINT, SQLWCHAR* schema, SQLSMALLINT,
                                     SQLWCHAR* procedure, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) override
    {
        ++catalogQueries;
        asked = narrow(catalog) + "|" + narrow(schema) + "|" + narrow(procedure);
        // Stands before the first row, because fetchRow advances before it tests. Setting it here
        // lets a repeated query start again from the top.
        row = -1;
        StmtScenario::openCursor(this, {19});
        StmtScenario::executionKind(this, KO_EXEC_CATALOG);
        return 0;
    }
    // The end is reported when the index reaches the number of rows, so an empty vector ends at
    // the first fetch.
    int fetchRow(unsigned short* endOfRows) override
    {
        ++row;
        *endOfRows = row >= static_cast<int>(rows.size()) ? 1 : 0;
        return 0;
    }
    // Cells are picked by their column number in the catalog result. A column not listed here,
    // like an empty cell, comes back as NULL.
    int getData(SQLUSMALLINT column, SQLSMALLINT, BaseOutString* out, const KoCellRead&) override
    {
        const ProcColumn& c = rows[static_cast<size_t>(row)];
        const char* cell = column == 18 ? c.ordinal
                           : column == 6 ? c.type
                           : column == 8 ? c.size
                           : column == 9 ? c.length
                           : column == 10 ? c.digits
                           : column == 12 ? c.nullable
                                          : "";
        if (*cell == 0)
            return out->setNull(1);
        return out->setValue(cell, std::strlen(cell), 1, 1);
    }

    std::vector<ProcColumn> rows;
    int row = -1;
    int catalogQueries = 0;
    std::string asked;
};

class ProcDescribe : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<ProcStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
    }
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }
    std::string state() { return firstState(statement->framework()->getDiagnostics()); }
    // Several failures share HY000, so the tests tell them apart by the message number. Without a
    // diagnostic record the result is 0.
    unsigned message()
    {
        KoError* e = statement->framework()->getDiagnostics()->getErrorAtPos(1);
        return e != nullptr ? e->getMessageNumber() : 0;
    }
    // The outputs are set beforehand to values the tests do not expect. SQL_NO_NULLS and a scale
    // of 0 can then not be mistaken for variables the call left alone.
    SQLRETURN describe(SQLUSMALLINT p)
    {
        type = 0;
        size = 0;
        digits = -1;
        nullable = -1;
        return statement->SQLDescribeParam(p, &type, &size, &digits, &nullable);
    }

    ExecConnection connection;
    ProcStatement* statement = nullptr;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
};

// An integer of size 10 and a varchar of size 20. The type cells hold the ODBC type codes as text,
// 4 and 12, and the varchar's empty digits cell stands for NULL.
const std::vector<ProcColumn> kTwoParameters = {
    {"1", "4", "10", "4", "0", "1"},
    {"2", "12", "20", "20", "", "0"},
};

TEST_F(ProcDescribe, CallIsDescribedFromTheCatalogOnceAndPreparedAgain)
{
    statement->rows = kTwoParameters;
    ASSERT_EQ(statement->SQLPrepareW(w(u"{call orders(?, ?)}"), SQL_NTS), SQL_SUCCESS);
    // Taken after the prepare, so the comparison below counts only the compile caused by the
    // describe.
    const int compiles = statement->compiles;
    ASSERT_EQ(describe(2), SQL_SUCCESS) << state() << " " << message();
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 20u);  // the length of a character type
    EXPECT_EQ(digits, 0);  // NULL digits
    EXPECT_EQ(nullable, SQL_NO_NULLS);
    EXPECT_EQ(statement->asked, "|APP|orders");
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    // The catalog query occupied this same statement, so the call text is compiled once more
    // before it counts as prepared again.
    EXPECT_EQ(statement->compiles, compiles + 1);
    ASSERT_EQ(describe(1), SQL_SUCCESS) << state();
    EXPECT_EQ(type, SQL_INTEGER);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    // Describing the other parameter is answered from the rows already read, without a second
    // query.
    EXPECT_EQ(statement->catalogQueries, 1);
    // The statement still runs as prepared.
    SQLINTEGER a = 1;
    char b[4] = "x";
    SQLLEN lengths[2] = {4, 1};
    ASSERT_EQ(statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &lengths[0]),
              SQL_SUCCESS);
    ASSERT_EQ(statement->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, 4, &lengths[1]),
              SQL_SUCCESS);
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->executions, 1);
}

TEST_F(ProcDescribe, QualifiedNameGoesToTheCatalogInParts)
{
    statement->rows = kTwoParameters;
    ASSERT_EQ(statement->SQLPrepareW(w(u"{call sales.dbo.orders(?, ?)}"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(describe(1), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->asked, "sales|dbo|orders");
}

// The valid range is 1 to the number of markers, here 2. It is checked before the catalog is
// asked, so a bad number costs no query.
TEST_F(ProcDescribe, NumberZeroAndAboveTheMarkersAreRefused)
{
    statement->rows = kTwoParameters;
    ASSERT_EQ(statement->SQLPrepareW(w(u"{call orders(?, ?)}"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(describe(0), SQL_ERROR);
    EXPECT_EQ(state(), "07009");
    EXPECT_EQ(describe(3), SQL_ERROR);
    EXPECT_EQ(state(), "07009");
    EXPECT_EQ(statement->catalogQueries, 0);
}

// No rows are given, so the lookup succeeds but finds no parameters. The statement must still be
// back in the prepared state after the error.
TEST_F(ProcDescribe, ProcedureWithoutRowsIsReported)
{
    ASSERT_EQ(statement->SQLPrepareW(w(u"{call missing(?)}"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(describe(1), SQL_ERROR);
    EXPECT_EQ(state(), "HY000");
    EXPECT_EQ(message(), KO_MSG_PROC_NO_PARAMETERS);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
}

TEST_F(ProcDescribe, FewerParametersThanMarkersAreReported)
{
    statement->rows = {kTwoParameters[0]};
    ASSERT_EQ(statement->SQLPrepareW(w(u"{call orders(?, ?)}"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(describe(2), SQL_ERROR);
    EXPECT_EQ(state(), "HY000");
    EXPECT_EQ(message(), KO_MSG_PROC_TOO_FEW_PARAMETERS);
    // The flag stays clear after a short result, so the incomplete rows are not taken for a
    // finished description.
    EXPECT_EQ(stmtAccess(statement).stmtFlags() & KO_STMT_PARAMS_DESCRIBED, 0u);
}

TEST_F(ProcDescribe, MoreThanTwoThousandArgumentsAreRefused)
{
    std::u16string text = u"{call wide(?";
    // One marker plus 2000 literals make 2001 arguments. There is still only one marker, so the
    // limit applies to arguments of either kind, and it is enforced by the describe, not by the
    // prepare.
    for (int i = 0; i < 2000; ++i)
        text += u", 1";
    text += u")}";
    ASSERT_EQ(statement->SQLPrepareW(w(text.c_str()), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(describe(1), SQL_ERROR);
    EXPECT_EQ(state(), "HY000");
    EXPECT_EQ(message(), KO_MSG_PROC_TOO_MANY_ARGUMENTS);
    EXPECT_EQ(statement->catalogQueries, 0);
}

TEST_F(ProcDescribe, TextThatCallsNoProcedureUsesTheDescriptions)
{
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT * FROM t WHERE a = ?"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(stmtAccess(statement).describeIpd()->setCount(1), 0);
    auto* r = static_cast<BaseIPDRecord*>(stmtAccess(statement).describeIpd()->getRecord(1));
    r->setType(SQL_DOUBLE);
    r->precision = 15;
    ASSERT_EQ(describe(1), SQL_SUCCESS) << state();
    EXPECT_EQ(type, SQL_DOUBLE);
    // For this numeric type the size comes from the precision, whereas the varchar of the first
    // test reported its length.
    EXPECT_EQ(size, 15u);
    EXPECT_EQ(statement->catalogQueries, 0);
}

// ---- the scan of a call text ----

struct ScanCase {
    const char* name;
    const char16_t* text;
    int named;
    const char* parts;  // catalog|schema|procedure
    int arguments;
    int markers;
    int literals;
    // Set to 1 for the marker before "= CALL", which is not included in markers.
    int returnMarker;
};

class ProcCallScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ProcCallScan, FindsNameAndArguments)
{
    const ScanCase& c = GetParam();
    ProcCallText call;
    const std::u16string text = c.text;
    ASSERT_EQ(koScanProcedureCall(reinterpret_cast<const KoWChar*>(text.data()), text.size(), &call), 0);
    EXPECT_EQ(call.named, c.named);
    auto part = [](const KoWChar* p) { return narrow(reinterpret_cast<const SQLWCHAR*>(p)); };
    EXPECT_EQ(part(call.parts[0]) + "|" + part(call.parts[1]) + "|" + part(call.parts[2]), c.parts);
    EXPECT_EQ(call.arguments, c.arguments);
    EXPECT_EQ(call.markers, c.markers);
    EXPECT_EQ(call.literals, c.literals);
    EXPECT_EQ(call.returnMarker, c.returnMarker);
}

// Only commas at the outer level separate arguments: 'a,b' is one literal, and f(1, 2) is one
// argument counted as one literal. A leading "? =" is reported apart, so ReturnValue still has a
// single marker. Empty parentheses give 0 arguments, the same as none at all. Name parts are
// filled from the right, leaving absent qualifiers null or empty.
const ScanCase kScans[] = {
    {"Plain", u"CALL p(?, ?)", 1, "||p", 2, 2, 0, 0},
    {"Literals", u"CALL p(5, ?, 'a,b')", 1, "||p", 3, 1, 2, 0},
    {"NestedParentheses", u"call p(f(1, 2), ?)", 1, "||p", 2, 1, 1, 0},
    {"Qualified", u"CALL c.s.p(?)", 1, "c|s|p", 1, 1, 0, 0},
    {"ReturnValue", u"? = CALL f(?)", 1, "||f", 1, 1, 0, 1},
    {"NoParentheses", u"CALL p", 1, "||p", 0, 0, 0, 0},
    {"Exec", u"EXEC dbo.p", 1, "|dbo|p", 0, 0, 0, 0},
    {"NoCall", u"SELECT 1", 0, "||", 0, 0, 0, 0},
    {"EmptyList", u"CALL p()", 1, "||p", 0, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, ProcCallScan, ::testing::ValuesIn(kScans),
                         [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

}  // namespace
