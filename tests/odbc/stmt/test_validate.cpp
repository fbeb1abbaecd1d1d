// Parameter validation at execute (types settled, sizes checked, fixed C
// buffer sizes) and the parameter number on the diagnostics of a binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "tests/test_error_scope.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Tests the check a parameter binding gets before its value is sent. The table-driven half fills
// one application record and one implementation record by hand, passes them to validateParam and
// compares either the fields it settled or the error it raised. The other half prepares an INSERT,
// binds text and runs SQLExecute, to show when the check runs, when it runs again and which
// parameter a failed binding names. Both halves turn on the record's validated flag, which the
// check sets and a changed description must clear. Each test drops its statement in TearDown,
// while the connection is still alive.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// A missing error or missing text gives an empty string, so callers can search or compare the
// result without a null check.
std::string textOf(KoError* e)
{
    const unsigned char* t = e != nullptr ? e->getErrorText() : nullptr;
    return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

// The fields down to nullValue are the input, state and message the expected refusal, and the
// After fields the expected records. The After fields are compared only when state is empty, so
// refused cases just fill them with zeros.
struct ValidateCase {
    const char* name;
    SQLSMALLINT sqlType;
    SQLSMALLINT cType;
    SQLSMALLINT precision;
    SQLSMALLINT scale;
    SQLLEN length;
    bool nullValue;
    const char* state;  // "" accepted
    unsigned short message;
    SQLSMALLINT precisionAfter;
    SQLSMALLINT scaleAfter;
    SQLLEN lengthAfter;
    SQLSMALLINT cTypeAfter;
    // 77 here means that validation must leave the preset buffer length alone, as for character
    // buffers. Another number is the size forced by a fixed C type, such as 4 for SQL_C_SLONG.
    SQLLEN octetLengthAfter;
};

class Validation : public ::testing::TestWithParam<ValidateCase> {
protected:
    void SetUp() override
    {
        statement = newTestStatement<ExecStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
        // Both descriptors need a count of 1 before the test asks them for record 1.
        ASSERT_EQ(stmtAccess(statement).apd()->setCount(1), 0);
        ASSERT_EQ(stmtAccess(statement).ipd()->setCount(1), 0);
    }
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }

    ErrorListScope scope;
    ExecConnection connection;
    ExecStatement* statement = nullptr;
};

TEST_P(Validation, SettlesOrRefusesTheBinding)
{
    const ValidateCase& k = GetParam();
    auto* a = static_cast<BaseAXDRecord*>(stmtAccess(statement).apd()->getRecord(1));
    auto* r = static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(1));
    // One variable serves as indicator and octet length, so it holds either the NULL mark or a
    // length of 4 bytes.
    SQLLEN indicator = k.nullValue ? SQL_NULL_DATA : 4;
    char buffer[32] = {};
    a->type = k.cType;
    a->dataPtr = buffer;
    // No fixed C type in the table has a size of 77, so an overwritten value can be told from an
    // untouched one.
    a->octetLength = 77;
    a->indicatorPtr = &indicator;
    a->octetLengthPtr = &indicator;
    r->setType(k.sqlType);
    // Set after setType, so that the case's own numbers stand whatever the type change wrote to
    // these fields.
    r->precision = k.precision;
    r->scale = k.scale;
    r->length = k.length;
    const int rc = statement->framework()->validateParam(1, a, r, 1);
    // A NULL settles nothing: a later set with a value is checked then.
    EXPECT_EQ(r->validated, k.nullValue ? 0 : 1);
    // The return code tells accepted (0) from refused (1). The validated flag does not: it is
    // expected to be 1 after a refusal too, since it only says that a value was checked.
    EXPECT_EQ(rc, k.state[0] == 0 ? 0 : 1);
    if (k.state[0] != 0) {
        KoError* e = scope.list().getErrorAt(0);
        ASSERT_NE(e, nullptr);
        // Five characters of SQLSTATE and a terminator. They are plain ASCII, so narrowing each
        // one for the comparison loses nothing.
        KoWChar state[6] = {};
        BaseErrorList::getSqlStateW(e, state);
        std::string got;
        for (int i = 0; i < 5; ++i)
            got += static_cast<char>(state[i]);
        EXPECT_EQ(got, k.state);
        EXPECT_EQ(e->getMessageNumber(), k.message);
        return;
    }
    // An accepted binding must not leave a warning behind either.
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(r->precision, k.precisionAfter);
    EXPECT_EQ(r->scale, k.scaleAfter);
    EXPECT_EQ(r->length, k.lengthAfter);
    EXPECT_EQ(a->type, k.cTypeAfter);
    EXPECT_EQ(a->octetLength, k.octetLengthAfter);
}

// For timestamps the size decides the scale. 19 characters reach the seconds; 23 are those, a
// point and three digits, so a scale given as 0 becomes 3. 16 stops at the minute and gives -2, 13
// at the hour and gives -4. 20 would be a point without digits and is refused, as is 26 with scale
// 3, because 26 means six digits. With a NULL such sizes and scales pass unchanged, but an integer
// is still settled to 10, 0, 8.
const ValidateCase kValidate[] = {
    {"IntegerSettled", SQL_INTEGER, SQL_C_SLONG, 3, 2, 1, false, "", 0, 10, 0, 8, SQL_C_SLONG, 4},
    {"SmallintFromDefault", SQL_SMALLINT, SQL_C_DEFAULT, 0, 0, 0, false, "", 0, 5, 0, 2, SQL_C_SHORT, 2},
    {"BigintAsText", SQL_BIGINT, SQL_C_CHAR, 0, 0, 0, false, "", 0, 20, 0, 8, SQL_C_CHAR, 77},
    {"DoubleBinaryPrecision", SQL_DOUBLE, SQL_C_DOUBLE, 0, 0, 0, false, "", 0, 53, 0, 8, SQL_C_DOUBLE, 8},
    {"RealBinaryPrecision", SQL_REAL, SQL_C_FLOAT, 0, 0, 0, false, "", 0, 24, 0, 4, SQL_C_FLOAT, 4},
    {"BitSettled", SQL_BIT, SQL_C_BIT, 9, 9, 9, false, "", 0, 1, 0, 1, SQL_C_BIT, 1},
    {"GuidSettled", SQL_GUID, SQL_C_GUID, 0, 0, 0, false, "", 0, 36, 0, 16, SQL_C_GUID, 16},
    {"VarcharWithSize", SQL_VARCHAR, SQL_C_CHAR, 20, 0, 20, false, "", 0, 20, 0, 20, SQL_C_CHAR, 77},
    {"VarcharWithoutSize", SQL_VARCHAR, SQL_C_CHAR, 0, 0, 0, false, "HY104", KO_MSG_PARAM_NO_SIZE, 0, 0, 0, 0, 0},
    {"NullVarcharNeedsNoSize", SQL_VARCHAR, SQL_C_CHAR, 0, 0, 0, true, "", 0, 0, 0, 0, SQL_C_CHAR, 77},
    // pyodbc binds None as a TIMESTAMP of size 1, a NUMERIC of size 0.
    {"NullTimestampOfAnySize", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 1, 0, 0, true, "", 0, 1, 0, 0, SQL_C_CHAR, 77},
    {"NullTimestampOfAnyScale", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 19, 12, 0, true, "", 0, 19, 12, 0, SQL_C_CHAR, 77},
    {"NullDecimalWithoutPrecision", SQL_DECIMAL, SQL_C_CHAR, 0, 0, 0, true, "", 0, 0, 0, 0, SQL_C_CHAR, 77},
    {"NullIntegerStillSettled", SQL_INTEGER, SQL_C_SLONG, 3, 2, 1, true, "", 0, 10, 0, 8, SQL_C_SLONG, 4},
    {"BinaryWithoutSize", SQL_VARBINARY, SQL_C_BINARY, 0, 0, 0, false, "HY104", KO_MSG_PARAM_NO_SIZE, 0, 0, 0, 0, 0},
    {"DecimalKept", SQL_DECIMAL, SQL_C_CHAR, 10, 2, 0, false, "", 0, 10, 2, 0, SQL_C_CHAR, 77},
    {"DecimalWithoutPrecision", SQL_DECIMAL, SQL_C_CHAR, 0, 0, 0, false, "HY104", KO_MSG_PARAM_NO_SIZE, 0, 0, 0, 0,
     0},
    {"NumericNegativeScale", SQL_NUMERIC, SQL_C_CHAR, 10, -2, 0, false, "HY021", KO_MSG_PARAM_NEGATIVE_SCALE, 0, 0,
     0, 0, 0},
    {"NumericStructSize", SQL_NUMERIC, SQL_C_NUMERIC, 10, 2, 0, false, "", 0, 10, 2, 0, SQL_C_NUMERIC, 19},
    {"TimestampSeconds", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 19, 0, 0, false, "", 0, 19, 0, 0,
     SQL_C_TYPE_TIMESTAMP, 16},
    {"TimestampToTheMinute", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 16, 0, 0, false, "", 0, 16, -2, 0, SQL_C_CHAR, 77},
    {"TimestampToTheHour", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 13, 0, 0, false, "", 0, 13, -4, 0, SQL_C_CHAR, 77},
    {"TimestampMillisecondsFromSize", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 23, 0, 0, false, "", 0, 23, 3, 0, SQL_C_CHAR,
     77},
    {"TimestampBadSize", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 20, 0, 0, false, "HY104", KO_MSG_PARAM_TIMESTAMP_PRECISION,
     0, 0, 0, 0, 0},
    {"TimestampScaleAndSizeAgree", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 26, 6, 0, false, "", 0, 26, 6, 0, SQL_C_CHAR, 77},
    {"TimestampScaleAndSizeDisagree", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 26, 3, 0, false, "HY021",
     KO_MSG_PARAM_TIMESTAMP_SCALE, 0, 0, 0, 0, 0},
    {"TimestampScaleTooLarge", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 30, 10, 0, false, "HY021",
     KO_MSG_PARAM_TIMESTAMP_SCALE, 0, 0, 0, 0, 0},
    {"TimestampNegativeScale", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 19, -1, 0, false, "HY021",
     KO_MSG_PARAM_NEGATIVE_SCALE, 0, 0, 0, 0, 0},
    {"DateStruct", SQL_TYPE_DATE, SQL_C_TYPE_DATE, 10, 0, 0, false, "", 0, 10, 0, 0, SQL_C_TYPE_DATE, 6},
    {"IntervalStruct", SQL_INTERVAL_DAY, SQL_C_INTERVAL_DAY, 2, 0, 0, false, "", 0, 2, 0, 0, SQL_C_INTERVAL_DAY, 28},
    {"DateCannotBeSentAsInteger", SQL_TYPE_DATE, SQL_C_SLONG, 10, 0, 0, false, "07006", 6011, 0, 0, 0, 0, 0},
};
// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Validation, ::testing::ValuesIn(kValidate),
                         [](const auto& i) { return std::string(i.param.name); });

class ValidateAtExecute : public ::testing::Test {
protected:
    void SetUp() override
    {
        statement = newTestStatement<ExecStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
    }
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }
    // Writes the records directly instead of calling SQLBindParameter. The count is set to p, so
    // parameters must be bound in rising order: 2 and then 1 would leave the count at 1. Only
    // pointers to data and length are stored, so both must outlive the execute.
    void bindText(SQLSMALLINT p, char* data, SQLLEN* length, SQLSMALLINT size)
    {
        ASSERT_EQ(stmtAccess(statement).apd()->setCount(static_cast<std::uint16_t>(p)), 0);
        ASSERT_EQ(stmtAccess(statement).ipd()->setCount(static_cast<std::uint16_t>(p)), 0);
        auto* a = static_cast<BaseAXDRecord*>(stmtAccess(statement).apd()->getRecord(p));
        auto* r = static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(p));
        a->type = SQL_C_CHAR;
        a->dataPtr = data;
        // Matches the 16-byte arrays the tests pass in.
        a->octetLength = 16;
        a->indicatorPtr = length;
        a->octetLengthPtr = length;
        r->setType(SQL_VARCHAR);
        r->precision = size;
        r->length = size;
        // Cleared by hand because these are plain field writes. A 1 left by an earlier execute
        // would speak for the earlier size.
        r->validated = 0;
    }
    std::string state() { return firstState(statement->framework()->getDiagnostics()); }

    ExecConnection connection;
    ExecStatement* statement = nullptr;
};

TEST_F(ValidateAtExecute, ARefusedBindingFailsTheExecuteBeforeAnythingIsSent)
{
    char value[16] = "abc";
    SQLLEN length = SQL_NTS;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(statement->SQLPrepareW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS);
    // Size 0 for a VARCHAR with a value is what the check refuses.
    bindText(1, value, &length, 0);
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "HY104");
    EXPECT_TRUE(statement->bound.empty());
    EXPECT_EQ(statement->executions, 0);
    // A new description is checked again.
    bindText(1, value, &length, 10);
    // The refused execute leaves the statement prepared, so it runs again without a second
    // SQLPrepareW.
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->bound.size(), 1u);
    // SQL_NTS measures up to the terminator: three bytes, not the 16 of the buffer.
    EXPECT_EQ(statement->bound[0].bytes, "abc");
}

TEST_F(ValidateAtExecute, ADescriptorChangeMakesTheNextExecuteCheckAgain)
{
    char value[16] = "abc";
    SQLLEN length = SQL_NTS;
    statement->rowsPerExecution = {1};
    ASSERT_EQ(statement->SQLPrepareW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS);
    bindText(1, value, &length, 10);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    auto* r = static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(1));
    EXPECT_EQ(r->validated, 1);
    // Unlike the writes in bindText, the descriptor call has to clear the flag itself. Otherwise
    // the next execute would rely on the check made for length 10.
    ASSERT_EQ(stmtAccess(statement).ipd()->SQLSetDescFieldW(1, SQL_DESC_LENGTH, reinterpret_cast<SQLPOINTER>(0), 0),
              SQL_SUCCESS);
    EXPECT_EQ(r->validated, 0);
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(state(), "HY104");
}

TEST_F(ValidateAtExecute, TheBindingDiagnosticsOfAParameterCarryItsNumber)
{
    char first[16] = "a", second[16] = "b";
    SQLLEN l1 = SQL_NTS, l2 = SQL_NTS;
    statement->rowsPerExecution = {1};
    statement->failBind = 2;  // the service refuses the second value
    ASSERT_EQ(statement->SQLPrepareW(w(u"INSERT INTO t VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
    bindText(1, first, &l1, 10);
    bindText(2, second, &l2, 10);
    EXPECT_EQ(statement->SQLExecute(), SQL_ERROR);
    BaseErrorList* list = statement->framework()->getDiagnostics();
    // The refused second value leaves exactly one record, so the text read next is the one that
    // must name parameter 2.
    ASSERT_EQ(list->getCount(), 1u);
    const std::string text = textOf(list->getErrorAt(0));
    // The catalogue's text, or its number where the test has no catalogue.
    EXPECT_TRUE(text.find("(parameter 2)") != std::string::npos || text.find("6073") != std::string::npos) << text;
    // Marking the same record again adds nothing.
    KoErrorKeeper::setErrorList(list);
    // The first argument is the position to start marking from, the last the parameter number. The
    // execute has already marked record 0 with 2, so neither call may append it again.
    addParameterNumber2(0, list, 2);
    addParameterNumber2(0, list, 2);
    KoErrorKeeper::giveUpErrorList();
    EXPECT_EQ(textOf(list->getErrorAt(0)), text);
    // Records before the first position are left alone.
    addParameterNumber2(1, list, 3);
    // The only record is at position 0, so a start at 1 finds nothing to mark and the 3 must not
    // appear.
    EXPECT_EQ(textOf(list->getErrorAt(0)), text);
}

}  // namespace
