// Parameter binding, description and data at execution against a scripted
// statement: the records SQLBindParameter fills, the checks of output
// parameters, SQLNumParams, SQLDescribeParam from describeIpd, and the
// SQLParamData / SQLPutData protocol with its limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/conn/baseenv.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Drives parameter calls on a scripted statement and checks what they leave behind: return codes,
// SQLSTATEs, descriptor records and the values the statement was handed. Each test binds through
// the fixture's helper, which fills the application and implementation descriptors, then executes;
// values that pass the checks show up in the statement's bound list, and executions counts the
// runs. The table-driven suites feed one test body many size and type combinations. The
// data-at-execution tests add the token that SQLParamData returns and depend on call order:
// execute, SQLParamData, SQLPutData, then SQLParamData again until no value is wanted.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// The message number of the first record, 0 when there is none.
unsigned firstMessageNumber(BaseErrorList* list)
{
    // Positions count from 1 here. An empty list yields null and so 0, which lets a comparison
    // with an expected number fail instead of crashing the test.
    KoError* e = list->getErrorAtPos(1);
    return e != nullptr ? e->getMessageNumber() : 0;
}

// An environment that carries the ODBC version flag and makes no connections of its own; the
// fixture builds its ExecConnection directly.
class VersionEnv : public BaseEnv {
public:
    explicit VersionEnv(int odbc2) : BaseEnv(23) { odbc2Flag = odbc2; }
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = nullptr;
        // The out pointer is cleared before the failure is reported, so a caller that ignores the
        // result is not left with a stale connection.
        return -1;
    }
};

class ParamTest : public ::testing::Test {
protected:
    explicit ParamTest(int odbc2 = 0) : env(odbc2), connection(&env) {}
    void SetUp() override
    {
        // The asserts in this step are fatal for the test: when one fails, Google Test skips the
        // test body but still runs TearDown.
        statement = newTestStatement<ExecStatement>(&connection);
        ASSERT_EQ(statement->initialize(), 0);
        // Each INSERT changes a row: no SQL_NO_DATA.
        statement->rowsPerExecution = {1};
    }
    // SQL_DROP releases the statement handle, so no delete follows. TearDown runs before the
    // fixture's members are destroyed, so the connection and the environment still exist at this
    // point.
    void TearDown() override { statement->SQLFreeStmt(SQL_DROP); }
    // Writes the value and its source mark straight into the connection's settings, with no
    // connection string involved. Call it before the bind or execution that is meant to see the
    // option.
    void setOption(KoOptionId id, std::int64_t value)
    {
        ConnAccess::settings(connection).options[id].number = value;
        ConnAccess::settings(connection).options[id].source = KO_SRC_STRING;
    }
    // Looks at the first record alone. Tests that check two failures in a row therefore rely on
    // each statement call replacing the diagnostics of the call before.
    std::string state() { return firstState(statement->framework()->getDiagnostics()); }
    // Records count from 1 for parameters, with 0 being the bookmark record. The cast is
    // unchecked, so the descriptor has to be one that holds this record type.
    BaseIPDRecord* ipdRecord(SQLSMALLINT n) { return static_cast<BaseIPDRecord*>(stmtAccess(statement).ipd()->getRecord(n)); }
    BaseAXDRecord* apdRecord(SQLSMALLINT n) { return static_cast<BaseAXDRecord*>(stmtAccess(statement).apd()->getRecord(n)); }
    // Puts the direction last, with input as its default, whereas SQLBindParameter takes it
    // second. Most tests can then leave it out.
    SQLRETURN bind(SQLUSMALLINT n, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits,
                   void* data, SQLLEN bufferLength, SQLLEN* indicator, SQLSMALLINT io = SQL_PARAM_INPUT)
    {
        return statement->SQLBindParameter(n, io, cType, sqlType, size, digits, data, bufferLength, indicator);
    }

    // The order of these members matters: the connection's constructor takes the address of env,
    // so env has to be built first and destroyed last.
    VersionEnv env;
    ExecConnection connection;
    ExecStatement* statement = nullptr;
};

// ---- the records SQLBindParameter fills ----

struct BindCase {
    const char* name;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    std::uint64_t workarounds;
    // Goes into OPT_ColumnSizeForCharacterColumns before the bind. With 0 here and no workaround
    // bit, a VARCHAR bound with size 0 keeps 0.
    std::int64_t columnSizeForChars;
    SQLLEN length;        // IPD SQL_DESC_LENGTH
    // Character and interval types repeat the size here beside the length. For DECIMAL, NUMERIC,
    // time and timestamp the length stays 0 and the size lands here alone, so DECIMAL(10,2) gives
    // length 0, precision 10 and scale 2.
    SQLSMALLINT precision;
    SQLSMALLINT scale;
    // What remains of the column size after the fixed part of the literal. DAY TO SECOND with size
    // 18 and 6 digits: 18 less 9 for " hh:mm:ss" less 7 for the point and fraction leaves 2. With
    // size 12 and no digits, 12 less 9 leaves 3. YEAR TO MONTH with size 7 loses 3 for "-mm" and
    // leaves 4.
    SQLINTEGER leading;   // interval leading precision
};

class BindRecords : public ParamTest, public ::testing::WithParamInterface<BindCase> {};

// Binds one input parameter as C text and compares both descriptors with the table row. No
// execution takes place, so the numbers seen are those the bind itself worked out.
TEST_P(BindRecords, IpdRecordGetsTheCompletedSizes)
{
    const BindCase& c = GetParam();
    // Settings have to be in place before the bind, because the sizes are completed during that
    // call and not at execution.
    ConnAccess::settings(connection).workarounds = c.workarounds;
    setOption(OPT_ColumnSizeForCharacterColumns, c.columnSizeForChars);
    char buffer[64] = {};
    SQLLEN indicator = 0;
    ASSERT_EQ(bind(1, SQL_C_CHAR, c.sqlType, c.size, c.digits, buffer, sizeof buffer, &indicator), SQL_SUCCESS)
        << state();
    BaseIPDRecord* r = ipdRecord(1);
    EXPECT_EQ(r->type, c.sqlType);
    EXPECT_EQ(r->length, c.length);
    EXPECT_EQ(r->precision, c.precision);
    EXPECT_EQ(r->scale, c.scale);
    EXPECT_EQ(r->intervalPrecision, c.leading);
    EXPECT_EQ(r->paramTypeInEffect, SQL_PARAM_INPUT);
    // An input binding is not checked when it is made; the mark stays 0 until an execution has
    // validated it.
    EXPECT_EQ(r->validated, 0);
    BaseAXDRecord* a = apdRecord(1);
    EXPECT_EQ(a->type, SQL_C_CHAR);
    EXPECT_EQ(a->dataPtr, buffer);
    // SQLBindParameter has a single length/indicator argument, so both descriptor fields must
    // point at the same variable.
    EXPECT_EQ(a->indicatorPtr, &indicator);
    EXPECT_EQ(a->octetLengthPtr, &indicator);
    EXPECT_EQ(a->octetLength, static_cast<SQLLEN>(sizeof buffer));
}

// A missing size is filled in just where a setting asks for it. VARCHAR with size 0 becomes 50
// from the option or 2000 under 0x100000, and size -1 becomes 2000 under 0x200000. INTEGER ignores
// the option and keeps 0. For NUMERIC the bit 0x100000 turns size 0 into precision 15 and drops
// the 3 digits to scale 0, while 0x80000 overrides 8 and 3 with 40 and 20.
const BindCase kBindCases[] = {
    {"Varchar", SQL_VARCHAR, 30, 0, 0, 0, 30, 30, 0, 0},
    {"VarcharSizeZero", SQL_VARCHAR, 0, 0, 0, 0, 0, 0, 0, 0},
    {"VarcharSizeFromSetting", SQL_VARCHAR, 0, 0, 0, 50, 50, 50, 0, 0},
    {"VarcharSizeFromWorkaround", SQL_VARCHAR, 0, 0, 0x100000, 0, 2000, 2000, 0, 0},
    {"IntegerSettingGivesZero", SQL_INTEGER, 0, 0, 0, 50, 0, 0, 0, 0},
    {"VarcharMinusOneWorkaround", SQL_VARCHAR, static_cast<SQLULEN>(-1), 0, 0x200000, 0, 2000, 2000, 0, 0},
    {"Decimal", SQL_DECIMAL, 10, 2, 0, 0, 0, 10, 2, 0},
    {"NumericSizeZeroWorkaround", SQL_NUMERIC, 0, 3, 0x100000, 0, 0, 15, 0, 0},
    {"NumericFixedWorkaround", SQL_NUMERIC, 8, 3, 0x80000, 0, 0, 40, 20, 0},
    {"Time", SQL_TYPE_TIME, 12, 3, 0, 0, 0, 12, 3, 0},
    {"Timestamp", SQL_TYPE_TIMESTAMP, 23, 3, 0, 0, 0, 23, 3, 0},
    {"DayToSecond", SQL_INTERVAL_DAY_TO_SECOND, 18, 6, 0, 0, 18, 18, 6, 2},
    {"DayToSecondNoFraction", SQL_INTERVAL_DAY_TO_SECOND, 12, 0, 0, 0, 12, 12, 0, 3},
    {"Second", SQL_INTERVAL_SECOND, 9, 6, 0, 0, 9, 9, 6, 2},
    {"YearToMonth", SQL_INTERVAL_YEAR_TO_MONTH, 7, 0, 0, 0, 7, 7, 0, 4},
    {"DayToMinute", SQL_INTERVAL_DAY_TO_MINUTE, 11, 0, 0, 0, 11, 11, 0, 5},
    {"HourToSecond", SQL_INTERVAL_HOUR_TO_SECOND, 12, 3, 0, 0, 12, 12, 3, 2},
    {"MinuteToSecond", SQL_INTERVAL_MINUTE_TO_SECOND, 8, 3, 0, 0, 8, 8, 3, 1},
};
// The generator names each instance after its row. Google Test wants these names unique and made
// of letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, BindRecords, ::testing::ValuesIn(kBindCases),
                         [](const ::testing::TestParamInfo<BindCase>& i) { return std::string(i.param.name); });

// Parameters may be bound in any order, so a high number grows both descriptors to that count and
// the lower numbers become records that are not bound yet.
TEST_F(ParamTest, BindingParameterFiveMakesRecordsOneToFive)
{
    SQLINTEGER value = 1;
    ASSERT_EQ(bind(5, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).apd()->getCount(), 5);
    EXPECT_EQ(stmtAccess(statement).ipd()->getCount(), 5);
    EXPECT_EQ(ipdRecord(3)->type, 0);  // left as made
    EXPECT_EQ(ipdRecord(5)->type, SQL_INTEGER);
}

TEST_F(ParamTest, ParameterZeroAndUnknownDirectionAreRefused)
{
    SQLINTEGER value = 1;
    EXPECT_EQ(bind(0, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(), "07009");
    // Input/output is 2 and output is 4, so 3 lies between two valid directions. A plain range
    // check would let it through.
    EXPECT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr, 3), SQL_ERROR);
    EXPECT_EQ(state(), "HY105");
    // Both refusals come before a record is made, so a failed first bind leaves the descriptor
    // empty.
    EXPECT_EQ(stmtAccess(statement).ipd()->getCount(), 0);
}

// An SQL type neither ODBC nor the driver defines is refused before anything
// is bound; the ODBC 2 date codes, the driver's own types and every interval
// are accepted.
TEST_F(ParamTest, UnknownSqlTypeIsRefused)
{
    SQLINTEGER value = 1;
    // Several of these sit right beside accepted codes: 90 and 94 around the date and time types
    // 91 to 93, 100 and 114 around the intervals 101 to 113, -12 just below SQL_GUID, and -94 and
    // -151 next to the accepted -95 and -150.
    for (SQLSMALLINT type : {0, 9999, 13, 90, 94, 100, 114, -12, -94, -151}) {
        EXPECT_EQ(bind(1, SQL_C_SLONG, type, 10, 0, &value, 0, nullptr), SQL_ERROR) << type;
        EXPECT_EQ(state(), "HY004") << type;
        EXPECT_EQ(stmtAccess(statement).ipd()->getCount(), 0) << type;
    }
    char text[8] = "1";
    for (SQLSMALLINT type : {SQL_CHAR, SQL_VARCHAR, SQL_DATE, SQL_TYPE_TIMESTAMP, SQL_GUID, SQL_WLONGVARCHAR,
                             SQL_INTERVAL_YEAR, SQL_INTERVAL_MINUTE_TO_SECOND, -95, -150}) {
        const SQLRETURN rc = bind(1, SQL_C_CHAR, type, 10, 0, text, sizeof text, nullptr);
        // Other refusals are tolerated here, since one size and one text buffer need not suit each
        // of these types. What must not happen is HY004, the answer for an unknown type.
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || state() != "HY004") << type;
    }
}

// The C type decides whether a missing buffer matters: text output needs somewhere to go, and a
// numeric output with a null pointer is accepted.
TEST_F(ParamTest, OutputWithoutBufferForTextIsRefused)
{
    SQLLEN indicator = 0;
    EXPECT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, nullptr, 10, &indicator, SQL_PARAM_OUTPUT), SQL_ERROR);
    EXPECT_EQ(state(), "HY009");
    // SQL_C_DEFAULT of a character type is text as well.
    EXPECT_EQ(bind(1, SQL_C_DEFAULT, SQL_VARCHAR, 10, 0, nullptr, 10, &indicator, SQL_PARAM_INPUT_OUTPUT),
              SQL_ERROR);
    EXPECT_EQ(state(), "HY009");
    // A number needs no buffer length.
    EXPECT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 10, &indicator, SQL_PARAM_OUTPUT), SQL_SUCCESS);
}

TEST_F(ParamTest, OutputWithBufferLengthMinusOneIsBoundAsInput)
{
    char buffer[8];
    SQLLEN indicator = 0;
    // Not validated now: a size of 0 would fail validation.
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, 0, 0, buffer, -1, &indicator, SQL_PARAM_OUTPUT), SQL_SUCCESS);
    // The direction in effect can differ from the one asked for. Later steps go by this field, and
    // as an input the binding also skips the immediate check that outputs get.
    EXPECT_EQ(ipdRecord(1)->paramTypeInEffect, SQL_PARAM_INPUT);
    EXPECT_EQ(ipdRecord(1)->validated, 0);
}

// An output binding is checked inside SQLBindParameter, whereas an input binding waits for the
// execution. The same size errors therefore surface at different calls.
TEST_F(ParamTest, OutputParameterIsValidatedAtOnce)
{
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN indicator = 0;
    // Size 20 would be a timestamp of 19 characters plus a decimal point with no digit behind it,
    // which is refused.
    EXPECT_EQ(bind(1, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 20, 0, &ts, 0, &indicator, SQL_PARAM_OUTPUT),
              SQL_ERROR);
    EXPECT_EQ(state(), "HY104");
    // The binding stays, refused or not.
    EXPECT_EQ(ipdRecord(1)->type, SQL_TYPE_TIMESTAMP);
    // Size 16 is "yyyy-mm-dd hh:mm" without seconds, recorded as scale -2. SQL_C_DEFAULT is
    // resolved from the SQL type to the timestamp structure, whose six 2-byte fields and 4-byte
    // fraction give the octet length 16.
    ASSERT_EQ(bind(1, SQL_C_DEFAULT, SQL_TYPE_TIMESTAMP, 16, 0, &ts, 0, &indicator, SQL_PARAM_OUTPUT), SQL_SUCCESS);
    EXPECT_EQ(ipdRecord(1)->scale, -2);
    EXPECT_EQ(apdRecord(1)->type, SQL_C_TYPE_TIMESTAMP);
    EXPECT_EQ(apdRecord(1)->octetLength, 16);
    EXPECT_EQ(ipdRecord(1)->validated, 1);
}

// An output conversion that does not exist is found at bind time. For an input, the DateFromLong
// case below gets the same 07006 from the execution.
TEST_F(ParamTest, CTypeThatCannotConvertIsRefusedForOutput)
{
    SQL_DATE_STRUCT d{};
    SQLLEN indicator = 0;
    EXPECT_EQ(bind(1, SQL_C_TYPE_DATE, SQL_INTEGER, 0, 0, &d, 0, &indicator, SQL_PARAM_OUTPUT), SQL_ERROR);
    EXPECT_EQ(state(), "07006");
}

// The validated mark spares a known binding a second check, so it has to fall back to 0 on a
// rebind even when the arguments are identical. Otherwise an execution could rely on the check of
// a binding that is gone.
TEST_F(ParamTest, RebindingClearsTheValidation)
{
    SQLINTEGER value = 3;
    SQLLEN indicator = sizeof value;
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &indicator), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecDirectW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS) << state();
    EXPECT_EQ(ipdRecord(1)->validated, 1);
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &indicator), SQL_SUCCESS);
    EXPECT_EQ(ipdRecord(1)->validated, 0);
}

TEST_F(ParamTest, NumParamsCountsTheMarkers)
{
    // Starts at -1 so that the 0 expected before any prepare proves the call wrote the count.
    SQLSMALLINT count = -1;
    ASSERT_EQ(statement->SQLNumParams(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    // Three question marks, two parameters: the one inside the quoted literal is text and must not
    // be counted.
    ASSERT_EQ(statement->SQLPrepareW(w(u"INSERT INTO t VALUES (?, '?', ?)"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLNumParams(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(statement->SQLNumParams(nullptr), SQL_SUCCESS);
}

// The validation at execution: the column sizes and scales each SQL type must keep.
struct ValidationCase {
    const char* name;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* expectedState;  // "" success
    // Compared on success alone; rows that expect an error carry a 0 here that is not looked at.
    SQLSMALLINT scaleAfter;
};

class ParamValidation : public ParamTest, public ::testing::WithParamInterface<ValidationCase> {};

// The bind succeeds for each row, the wrong ones included, because input parameters are checked at
// execution. A refused binding must stop before any value reaches the statement, hence the empty
// bound list.
TEST_P(ParamValidation, ExecuteChecksTheBinding)
{
    const ValidationCase& c = GetParam();
    // The text "1" is no timestamp, yet the timestamp rows expect success: these cases cover the
    // declared sizes and types, not the content of the value.
    char value[32] = "1";
    SQLLEN indicator = 1;
    ASSERT_EQ(bind(1, c.cType, c.sqlType, c.size, c.digits, value, sizeof value, &indicator), SQL_SUCCESS);
    const SQLRETURN rc = statement->SQLExecDirectW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS);
    if (*c.expectedState == 0) {
        EXPECT_EQ(rc, SQL_SUCCESS) << state();
        EXPECT_EQ(ipdRecord(1)->scale, c.scaleAfter);
        EXPECT_EQ(statement->bound.size(), 1u);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(state(), c.expectedState);
        EXPECT_TRUE(statement->bound.empty());
    }
}

// A timestamp size is 16 without seconds, 19 with them, or 20 plus the number of fraction digits.
// Size 23 thus means 3 digits: given 0 digits the scale is completed to 3, while 2 digits
// contradict the size and give HY021. Size 20 has a point but no digits and gives HY104.
const ValidationCase kValidation[] = {
    {"Timestamp16", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 16, 0, "", -2},
    {"Timestamp19", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0, "", 0},
    {"Timestamp20", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 20, 0, "HY104", 0},
    {"Timestamp23", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 3, "", 3},
    {"Timestamp23NoDigits", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 0, "", 3},
    {"Timestamp23WrongDigits", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 2, "HY021", 0},
    {"NumericPrecisionZero", SQL_C_CHAR, SQL_NUMERIC, 0, 0, "HY104", 0},
    {"VarcharSizeZero", SQL_C_CHAR, SQL_VARCHAR, 0, 0, "HY104", 0},
    {"DateFromLong", SQL_C_SLONG, SQL_TYPE_DATE, 10, 0, "07006", 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, ParamValidation, ::testing::ValuesIn(kValidation),
                         [](const ::testing::TestParamInfo<ValidationCase>& i) { return std::string(i.param.name); });

// Without a length pointer a fixed-size value is taken whole: nothing
// searches its bytes for a terminator (ASan catches a read past them).
TEST_F(ParamTest, FixedSizeValuesWithoutLengthPointerAreTakenWhole)
{
    struct Case {
        SQLSMALLINT cType;
        SQLSMALLINT sqlType;
        SQLLEN size;
    };
    // The sizes are those of the C types, which the bind call is not told: its buffer length is 0.
    // A date structure is three 2-byte fields, so 6.
    const Case cases[] = {{SQL_C_SLONG, SQL_INTEGER, 4},     {SQL_C_SSHORT, SQL_SMALLINT, 2},
                          {SQL_C_DOUBLE, SQL_DOUBLE, 8},     {SQL_C_SBIGINT, SQL_BIGINT, 8},
                          {SQL_C_UTINYINT, SQL_TINYINT, 1},  {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cType);
        // One statement serves the whole loop, so the list has to be emptied for the size check of
        // 1 to hold in each round.
        statement->bound.clear();
        // No zero byte anywhere in the value.
        auto* value = new unsigned char[static_cast<size_t>(c.size)];
        // The block is exactly as large as the value and holds 0x41, the letter A, throughout. A
        // search for a terminator would run off its end, and the expected bytes are simply that
        // many A's.
        std::memset(value, 0x41, static_cast<size_t>(c.size));
        ASSERT_EQ(bind(1, c.cType, c.sqlType, 10, 0, value, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(statement->SQLExecDirectW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS) << state();
        ASSERT_EQ(statement->bound.size(), 1u);
        EXPECT_EQ(statement->bound[0].length, c.size);
        EXPECT_EQ(statement->bound[0].bytes, std::string(static_cast<size_t>(c.size), 'A'));
        // The binding still points at the heap block, so it is removed before the block is freed.
        statement->SQLFreeStmt(SQL_RESET_PARAMS);
        delete[] value;
    }
}

// ---- description ----

TEST_F(ParamTest, DescribeParamNeedsAPreparedStatementAndAKnownNumber)
{
    // Three refusals with the same output variables: first with nothing prepared, which is a
    // sequence error, then with numbers outside the two markers of the statement.
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(statement->SQLDescribeParam(1, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(state(), "HY010");
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT * FROM t WHERE a = ? AND b = ?"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLDescribeParam(3, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(state(), "07009");
    // Number 0 is the bookmark record, not a parameter.
    EXPECT_EQ(statement->SQLDescribeParam(0, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(state(), "07009");
}

TEST_F(ParamTest, DescribeParamAnswersFromTheDescriptions)
{
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT * FROM t WHERE a = ? AND b = ?"), SQL_NTS), SQL_SUCCESS);
    // The test fills the parameter descriptions by hand, one record for each marker.
    ASSERT_EQ(stmtAccess(statement).describeIpd()->setCount(2), 0);
    auto* first = static_cast<BaseIPDRecord*>(stmtAccess(statement).describeIpd()->getRecord(1));
    first->setType(SQL_VARCHAR);
    first->length = 30;
    // Length and precision differ on purpose, 30 against 7 here and 4 against 10 in the second
    // record. The size reported then shows which field was used for which type.
    first->precision = 7;
    first->nullable = SQL_NULLABLE;
    auto* second = static_cast<BaseIPDRecord*>(stmtAccess(statement).describeIpd()->getRecord(2));
    second->setType(SQL_DECIMAL);
    second->length = 4;
    second->precision = 10;
    second->scale = 2;
    second->nullable = SQL_NO_NULLS;
    // Digits and nullable start at -1, so the 0 expected for the digits of a character type has to
    // come from the call.
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(statement->SQLDescribeParam(1, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 30u);  // the length of a character type
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    // The flag records on the statement that descriptions are at hand once a describe call has
    // succeeded.
    EXPECT_NE(stmtAccess(statement).stmtFlags() & KO_STMT_PARAMS_DESCRIBED, 0u);
    ASSERT_EQ(statement->SQLDescribeParam(2, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_DECIMAL);
    EXPECT_EQ(size, 10u);  // the precision of a number
    EXPECT_EQ(digits, 2);
    EXPECT_EQ(nullable, SQL_NO_NULLS);
}

// With no description records there is nothing to answer from. The call has to fail with a
// diagnostic and not report success with the zeros the variables started with.
TEST_F(ParamTest, DescribeParamWithoutDescriptionsFailsWithARecord)
{
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT * FROM t WHERE a = ?"), SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(statement->SQLDescribeParam(1, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(state(), "HY000");
}

// ---- data at execution ----

class DataAtExec : public ParamTest {
protected:
    SQLRETURN start(const char16_t* text) { return statement->SQLExecDirectW(w(text), SQL_NTS); }
    // Receives the data pointer given at bind time for the parameter wanted next. The application
    // uses it to tell which value to send.
    SQLPOINTER token = nullptr;
};

TEST_F(DataAtExec, TwoParametersAreAskedForInOrderThenTheExecutionEnds)
{
    char text[16] = "token-1";
    SQLINTEGER number = 0;
    // Two spellings of the same request: SQL_DATA_AT_EXEC is -2, and SQL_LEN_DATA_AT_EXEC(0) works
    // out to -100. The driver has to recognise both.
    SQLLEN atExec1 = SQL_DATA_AT_EXEC;
    SQLLEN atExec2 = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &atExec1), SQL_SUCCESS);
    ASSERT_EQ(bind(2, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &atExec2), SQL_SUCCESS);
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?, ?)"), SQL_NEED_DATA) << state();
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_NEED_DATA);
    EXPECT_TRUE(statement->bound.empty());
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    // The token is the bound address itself, not the text stored there, so comparing pointers is
    // the right check.
    EXPECT_EQ(token, text);
    ASSERT_EQ(statement->SQLPutData(const_cast<char*>("abcd"), 4), SQL_SUCCESS);
    // Pieces are appended. SQL_NTS has this one measured up to its terminator, so 4 and 4 bytes
    // make a value of 8, within the column size of 10.
    ASSERT_EQ(statement->SQLPutData(const_cast<char*>("efgh"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA) << state();
    EXPECT_EQ(token, &number);
    // A text value may still grow with each SQLPutData, so it is handed over when the next
    // SQLParamData shows that it is complete.
    ASSERT_EQ(statement->bound.size(), 1u);
    EXPECT_EQ(statement->bound[0].number, 1);
    EXPECT_EQ(statement->bound[0].bytes, "abcdefgh");
    EXPECT_EQ(statement->bound[0].length, 8);
    const SQLINTEGER value = 4711;
    // The length 0 is ignored for a fixed-size C type; the four bytes of the integer are taken
    // regardless.
    ASSERT_EQ(statement->SQLPutData(const_cast<SQLINTEGER*>(&value), 0), SQL_SUCCESS);
    // The fixed-size value went over with the call itself.
    ASSERT_EQ(statement->bound.size(), 2u);
    EXPECT_EQ(statement->bound[1].number, 2);
    EXPECT_EQ(statement->bound[1].bytes, std::string(reinterpret_cast<const char*>(&value), sizeof value));
    ASSERT_EQ(statement->SQLParamData(&token), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->executions, 1);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_EXECUTED);
    // Still 2: the last SQLParamData runs the statement and does not hand the integer over again.
    EXPECT_EQ(statement->bound.size(), 2u);
}

TEST_F(DataAtExec, CallsOutOfSequenceAreRefused)
{
    char text[16] = {};
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &atExec), SQL_SUCCESS);
    // Bound for data at execution but not executed yet, so no parameter is waiting.
    EXPECT_EQ(statement->SQLParamData(&token), SQL_ERROR);
    EXPECT_EQ(state(), "HY010");
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    // Need data, but no parameter named yet.
    EXPECT_EQ(statement->SQLPutData(const_cast<char*>("x"), 1), SQL_ERROR);
    EXPECT_EQ(state(), "HY010");
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    // Named, but no data sent.
    EXPECT_EQ(statement->SQLParamData(&token), SQL_ERROR);
    EXPECT_EQ(state(), "HY010");
    // A call out of sequence leaves the pending execution where it was, and the application can
    // still send the data. A refused piece, tested below, ends it instead.
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PARAM_DATA);
}

// A refused piece ends the execution, as the driver manager sees it: the
// statement is prepared again and runs anew.
struct RefusedPieceCase {
    const char* name;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLULEN size;
    const char* first;   // null: SQL_NULL_DATA; "" none
    SQLLEN firstLength;
    const char* second;  // null: SQL_NULL_DATA
    SQLLEN secondLength;
    const char* state;
};

class RefusedPiece : public DataAtExec, public ::testing::WithParamInterface<RefusedPieceCase> {};

// Goes through SQLPrepareW and SQLExecute, not direct execution, so that there is a prepared state
// to return to and the final SQLExecute can run without preparing again.
TEST_P(RefusedPiece, EndsTheExecution)
{
    const RefusedPieceCase& c = GetParam();
    char buffer[16] = {};
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(1, c.cType, c.sqlType, c.size, 0, buffer, sizeof buffer, &atExec), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLPrepareW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    // The null test has to come first: a null pointer means that a NULL is sent as the first
    // piece, an empty string means no first piece at all, and anything else is sent as it stands.
    if (c.first == nullptr || *c.first != 0) {
        ASSERT_TRUE(SQL_SUCCEEDED(statement->SQLPutData(const_cast<char*>(c.first), c.firstLength))) << state();
    }
    EXPECT_EQ(statement->SQLPutData(const_cast<char*>(c.second), c.secondLength), SQL_ERROR);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    EXPECT_EQ(statement->SQLParamData(&token), SQL_ERROR);
    EXPECT_EQ(state(), "HY010");
    EXPECT_EQ(statement->executions, 0);
    // Whole values run.
    atExec = SQL_NTS;
    // The binding still refers to buffer and atExec, so changing both in place turns the parameter
    // into an ordinary one with no new bind. The integer row reads the buffer's first four bytes
    // as a number instead of text.
    std::strcpy(buffer, "7");
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->executions, 1);
}

// Has static storage because the table keeps its address as a char pointer. Its first byte must
// not be 0, since the test takes that for "no first piece"; on a little-endian machine it is 4.
const SQLINTEGER kFour = 4;
// LongerThanTheColumn sends 8 and then 4 characters, 12 against a size of 10. The length -7 is
// neither SQL_NTS (-3) nor SQL_NULL_DATA (-1). A fixed-size value is complete after one piece, so
// a second one is out of range.
const RefusedPieceCase kRefusedPieces[] = {
    {"DataAfterNull", SQL_C_CHAR, SQL_VARCHAR, 10, nullptr, SQL_NULL_DATA, "x", 1, "HY020"},
    {"NullAfterData", SQL_C_CHAR, SQL_VARCHAR, 10, "x", 1, nullptr, SQL_NULL_DATA, "HY020"},
    {"LongerThanTheColumn", SQL_C_CHAR, SQL_VARCHAR, 10, "12345678", 8, "9abc", 4, "22001"},
    {"NegativeLength", SQL_C_CHAR, SQL_VARCHAR, 10, "", 0, "x", -7, "HY090"},
    {"NoDataForALength", SQL_C_CHAR, SQL_VARCHAR, 10, "", 0, nullptr, 3, "HY009"},
    {"SecondPieceOfAFixedValue", SQL_C_SLONG, SQL_INTEGER, 0, reinterpret_cast<const char*>(&kFour), 4,
     reinterpret_cast<const char*>(&kFour), 4, "22003"},
};
INSTANTIATE_TEST_SUITE_P(Cases, RefusedPiece, ::testing::ValuesIn(kRefusedPieces),
                         [](const ::testing::TestParamInfo<RefusedPieceCase>& i) { return std::string(i.param.name); });

// NULL travels in the length field of the bound value. Like text, it is handed over at the
// SQLParamData call that follows.
TEST_F(DataAtExec, NullValueIsHandedOverAsNull)
{
    char text[16] = {};
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &atExec), SQL_SUCCESS);
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLPutData(nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->bound.size(), 1u);
    EXPECT_EQ(statement->bound[0].length, SQL_NULL_DATA);
}

// The size of a binary column counts bytes, and each byte takes two hex digits: size 4 allows 8
// characters, and the next 2 are refused.
TEST_F(DataAtExec, BinaryColumnTakesTwiceItsSizeOfHexText)
{
    char text[16] = {};
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARBINARY, 4, 0, text, sizeof text, &atExec), SQL_SUCCESS);
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLPutData(const_cast<char*>("0A0B0C0D"), 8), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLPutData(const_cast<char*>("0E"), 2), SQL_ERROR);
    EXPECT_EQ(state(), "22001");
}

TEST_F(DataAtExec, LongValueWithoutColumnSizeTakesTheLongDataBuffer)
{
    setOption(OPT_DEFAULTLONGDATABUFFLEN, 1024);  // bytes, as the connection keeps it
    // One byte more than the limit, so the test can send up to 1024 and then step over it without
    // reading past the vector.
    std::vector<char> value(1025, 'v');
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(1, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, value.data(), 0, &atExec), SQL_SUCCESS);
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?)"), SQL_NEED_DATA) << state();
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLPutData(value.data(), 1000), SQL_SUCCESS) << state();
    // 1000 and 24 bytes reach exactly 1024. The limit counts the sum of the pieces, so the single
    // byte after them is what fails.
    ASSERT_EQ(statement->SQLPutData(value.data(), 24), SQL_SUCCESS) << state();
    EXPECT_EQ(statement->SQLPutData(value.data(), 1), SQL_ERROR);
    EXPECT_EQ(state(), "22001");
    // The message number is checked besides 22001 to pin down the length limit as the reason for
    // the refusal.
    EXPECT_EQ(firstMessageNumber(statement->framework()->getDiagnostics()), KO_MSG_PARAM_DATA_TOO_LONG);
    EXPECT_TRUE(statement->bound.empty());
    // Exactly the limit goes over.
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?)"), SQL_NEED_DATA) << state();
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLPutData(value.data(), 1024), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->SQLParamData(&token), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->bound.size(), 1u);
    EXPECT_EQ(statement->bound[0].length, 1024);
}

TEST_F(DataAtExec, EmptyLongValueIsSentEmptyNotNull)
{
    char value[4] = {};
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, value, 0, &atExec), SQL_SUCCESS);
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    // A piece of length 0 counts as data sent. The next SQLParamData therefore completes the value
    // and does not report a sequence error, and the result is length 0, distinct from
    // SQL_NULL_DATA.
    ASSERT_EQ(statement->SQLPutData(value, 0), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->bound.size(), 1u);
    EXPECT_EQ(statement->bound[0].length, 0);
}

TEST_F(DataAtExec, RowWiseArrayNamesEachSetsOwnBuffer)
{
    struct Row {
        char text[56];
        SQLLEN length;
    };
    // The row size serves as the bind stride below, so padding between the members would make the
    // assumed layout wrong.
    static_assert(sizeof(Row) == 56 + sizeof(SQLLEN), "row layout");
    Row rows[3] = {};
    for (Row& r : rows)
        r.length = SQL_DATA_AT_EXEC;
    // Row 0 alone is bound. Set k finds its buffer and its length at these addresses plus k times
    // sizeof(Row).
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, rows[0].text, sizeof rows[0].text, &rows[0].length),
              SQL_SUCCESS);
    // Integer attributes are passed by value inside the pointer argument, which is why the row
    // size and the set count are cast and not pointed to.
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(statement->SQLSetStmtAttrW(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?)"), SQL_NEED_DATA) << state();
    for (int set = 0; set < 3; ++set) {
        ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA) << set << " " << state();
        EXPECT_EQ(token, rows[set].text) << set;
        // A different letter for each set, so the bound values below also prove the order of the
        // sets.
        const char piece[2] = {static_cast<char>('a' + set), 0};
        ASSERT_EQ(statement->SQLPutData(const_cast<char*>(piece), 1), SQL_SUCCESS);
    }
    ASSERT_EQ(statement->SQLParamData(&token), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->bound.size(), 3u);
    EXPECT_EQ(statement->bound[0].bytes, "a");
    EXPECT_EQ(statement->bound[1].bytes, "b");
    EXPECT_EQ(statement->bound[2].bytes, "c");
    // Each parameter set counts as an execution of its own.
    EXPECT_EQ(statement->executions, 3);
}

TEST_F(DataAtExec, RefusedValueEndsTheExecutionAndNamesTheParameter)
{
    char text[16] = {};
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &atExec), SQL_SUCCESS);
    // Makes the scripted statement refuse parameter 1. SQLPutData still succeeds, because the text
    // is handed over at the following SQLParamData, and that call reports the failure.
    statement->failBind = 1;
    ASSERT_EQ(statement->SQLPrepareW(w(u"INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLPutData(const_cast<char*>("x"), 1), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLParamData(&token), SQL_ERROR);
    EXPECT_EQ(state(), "22003");
    EXPECT_EQ(stmtAccess(statement).state(), KO_STMT_PREPARED);
    EXPECT_EQ(statement->executions, 0);
    // The statement runs again.
    statement->failBind = 0;
    // A plain length of 1 replaces the data-at-execution mark, so this run takes "y" from the
    // bound buffer without asking for data.
    atExec = 1;
    std::strcpy(text, "y");
    EXPECT_EQ(statement->SQLExecute(), SQL_SUCCESS) << state();
}

class DataAtExecOdbc2 : public DataAtExec {
protected:
    // The flag is set after the base fixture has built env and before SetUp makes the statement.
    DataAtExecOdbc2() { env.odbc2Flag = 1; }
};

TEST_F(DataAtExecOdbc2, ExcessIsDroppedWithAWarningWhenLongDataLengthsAreNotNeeded)
{
    // Together with the ODBC 2 flag this turns the excess from an error into a warning; the same
    // pieces give 22001 in the LongerThanTheColumn case above.
    ConnAccess::profile(connection).needLongDataLength = 0;
    char text[16] = {};
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &atExec), SQL_SUCCESS);
    ASSERT_EQ(start(u"INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(statement->SQLPutData(const_cast<char*>("12345678"), 8), SQL_SUCCESS);
    EXPECT_EQ(statement->SQLPutData(const_cast<char*>("9abc"), 4), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(), "01004");
    ASSERT_EQ(statement->SQLParamData(&token), SQL_SUCCESS) << state();
    ASSERT_EQ(statement->bound.size(), 1u);
    // The column takes 10 characters: all 8 of the first piece and "9a" of the second, while "bc"
    // is dropped.
    EXPECT_EQ(statement->bound[0].bytes, "123456789a");
}

TEST_F(DataAtExecOdbc2, OldDateCodesAreBoundAsTheNewOnes)
{
    SQL_DATE_STRUCT d{};
    SQLLEN indicator = sizeof d;
    ASSERT_EQ(bind(1, SQL_C_DATE, SQL_DATE, 10, 0, &d, 0, &indicator), SQL_SUCCESS);
    EXPECT_EQ(apdRecord(1)->type, SQL_C_TYPE_DATE);
    EXPECT_EQ(ipdRecord(1)->type, SQL_TYPE_DATE);
    // Both type codes are translated at bind time, and the date subcode is stored in the field
    // that also serves interval codes.
    EXPECT_EQ(ipdRecord(1)->intervalCode, SQL_CODE_DATE);
}

}  // namespace
