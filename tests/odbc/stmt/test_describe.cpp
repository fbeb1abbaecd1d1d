// The shape of a result as the application reads it: column counts with
// hidden columns, SQLDescribeColW with the size thresholds, every
// SQLColAttributeW field for a table of column types, the precision and
// scale settled after a describe, the type rules; and cursor names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc/stmt/exec_statement.h"
#include "tests/odbc/conn/conn_access.h"
#include "tests/odbc/stmt/stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Checks what an application reads about result columns, cursor names and cursor concurrency.
// DescribeTest fills the statement's ird() records by hand, opens a cursor over them and lets
// calcPrecisionAndScale settle the values, so many cases need no execution; others prepare and
// execute scripted results. Derived fixtures set connection options before the columns are opened,
// then read the answers back through SQLDescribeColW or the numeric and text helpers. Statements
// must be dropped while their connection still exists, so tests with a local connection manage
// their statement themselves.
class Odbc2Env : public BaseEnv {
public:
    // This flag makes statements below the environment answer as for an ODBC 2 application;
    // ConcurrencyDowngrade clears it for its ODBC 3 case.
    Odbc2Env() : BaseEnv(24) { odbc2Flag = 1; }
    // The tests construct their connections directly on the environment, so allocation through it
    // just refuses and leaves a null result.
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = nullptr;
        return -1;
    }
};

// The ODBC entry points take non-const pointers even for input, hence the const_cast. It also
// serves for output buffers, which must be writable arrays and not literals.
SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// Widens one char at a time, which is right for ASCII names only. Null gives an empty string.
std::u16string u16(const char* s)
{
    std::u16string out;
    while (s != nullptr && *s != 0)
        out += static_cast<char16_t>(*s++);
    return out;
}

// What the service would put in a record before precision and scale are settled, so a value given
// here may read back differently. An INTEGER given precision 0 answers 10.
struct Column {
    // Null leaves the record without a name.
    const char* name;
    SQLSMALLINT type;
    SQLLEN length;
    SQLLEN octetLength;
    // For interval types this is also stored as the interval precision.
    SQLSMALLINT precision;
    SQLSMALLINT scale;
    std::uint16_t flags;
};

class DescribeTest : public ::testing::Test {
protected:
    void SetUp() override { statement = make(&connection); }
    void TearDown() override
    {
        // Runs before the connection member is destroyed, so each drop still has its connection.
        for (ExecStatement* s : made)
            s->SQLFreeStmt(SQL_DROP);
    }
    // Uses EXPECT because ASSERT macros need a function returning void. The statement is
    // registered for TearDown, so callers must not drop it.
    ExecStatement* make(BaseConnection* owner)
    {
        auto* s = newTestStatement<ExecStatement>(owner);
        EXPECT_EQ(s->initialize(), 0);
        made.push_back(s);
        return s;
    }
    // A described, open result of these columns (the last hidden ones
    // hidden), as the service leaves it.
    void open(const std::vector<Column>& columns, ExecStatement* s = nullptr, std::uint16_t hidden = 0)
    {
        if (s == nullptr)
            s = statement;
        // Hidden columns are part of this count; openCursor is told separately how many of them to
        // hide.
        ASSERT_EQ(stmtAccess(s).ird()->setCount(static_cast<std::uint16_t>(columns.size())), 0);
        for (size_t i = 0; i < columns.size(); ++i) {
            // Records are numbered from 1 here because record 0 belongs to the bookmark column.
            auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(s).ird()->getRecord(static_cast<SQLSMALLINT>(i + 1)));
            const Column& c = columns[i];
            rec->setType(c.type);
            rec->length = c.length;
            rec->octetLength = c.octetLength;
            rec->precision = c.precision;
            rec->scale = c.scale;
            rec->attributeFlags = c.flags;
            // The range test works because the ODBC interval codes run without a gap from YEAR to
            // MINUTE_TO_SECOND.
            if (c.type >= SQL_INTERVAL_YEAR && c.type <= SQL_INTERVAL_MINUTE_TO_SECOND)
                rec->intervalPrecision = c.precision;
            rec->nullable = SQL_NULLABLE;
            if (c.name != nullptr) {
                std::u16string n = u16(c.name);
                // The length -3 is the value of SQL_NTS, ODBC's mark for zero-terminated text.
                ASSERT_EQ(rec->setName(reinterpret_cast<const KoWChar*>(n.c_str()), -3), 0);
            }
        }
        // Four columns with hidden set to 2 leave columns 1 and 2 visible.
        StmtScenario::openCursor(s, {static_cast<std::uint16_t>(columns.size()), hidden, true});
        // Must follow the filling of the records, since it rewrites precision and scale by type:
        // an INTEGER given 99 and 4 ends with 10 and 0.
        s->framework()->calcPrecisionAndScale();
    }
    SQLLEN numeric(SQLUSMALLINT column, SQLUSMALLINT field, SQLRETURN expected = SQL_SUCCESS)
    {
        // An unlikely start value, so a successful call that writes nothing does not pass for an
        // answer of 0.
        SQLLEN value = -12345;
        EXPECT_EQ(statement->SQLColAttributeW(column, field, nullptr, 0, nullptr, &value), expected)
            << "field " << field;
        return value;
    }
    // Reads a text field and checks its length on the way. SQLColAttributeW counts bytes, both for
    // the buffer and for the returned length, which leaves out the terminator: "NAME" gives 8.
    std::u16string text(SQLUSMALLINT column, SQLUSMALLINT field)
    {
        char16_t buffer[64] = {};
        SQLSMALLINT length = -1;
        EXPECT_EQ(statement->SQLColAttributeW(column, field, buffer, sizeof(buffer), &length, nullptr), SQL_SUCCESS);
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::u16string(buffer).size() * 2));
        return buffer;
    }
    // Sets the value together with its source. A case that wants the option not given must leave
    // this call out, not pass a special number.
    void setOption(KoOptionId id, std::int64_t value)
    {
        ConnAccess::settings(connection).options[id].number = value;
        ConnAccess::settings(connection).options[id].source = KO_SRC_STRING;
    }
    // Empty when there is no diagnostic, which the cursor name cases rely on for success.
    std::string state() { return firstState(statement->framework()->getDiagnostics()); }

    ExecConnection connection;
    ExecStatement* statement = nullptr;
    // Holds just statements on the fixture's own connection. TearDown runs after the locals of a
    // test are gone, so a statement on a local connection must not be added.
    std::vector<ExecStatement*> made;
};

// ---- type rules ----

TEST(TypeRules, DeduceLength)
{
    // NUMERIC builds on its length: scale 2 gives 10 + 2, scale 0 gives 10 + 1, and scale -2 gives
    // 10 + 1 + 2. The fallback takes precedence for DECIMAL (7) and GUID (5), but not for VARCHAR,
    // which keeps its length 33 over the fallback 9. Fixed-size types ignore the zero length, and
    // the unknown type 0 answers the fallback.
    struct Case {
        SQLSMALLINT type;
        std::int64_t length;
        SQLSMALLINT scale;
        std::int64_t fallback;
        std::int64_t expected;
    } const cases[] = {
        {SQL_NUMERIC, 10, 2, 0, 12},   {SQL_NUMERIC, 10, -2, 0, 13}, {SQL_NUMERIC, 10, 0, 0, 11},
        {SQL_DECIMAL, 10, 2, 7, 7},    {SQL_VARCHAR, 33, 0, 9, 33},  {-150, 5, 0, 0, 5},
        {SQL_INTEGER, 0, 0, 0, 4},     {SQL_REAL, 0, 0, 0, 4},       {SQL_SMALLINT, 0, 0, 0, 2},
        {SQL_DOUBLE, 0, 0, 0, 8},      {SQL_BIGINT, 0, 0, 0, 8},     {SQL_BIT, 0, 0, 0, 1},
        {SQL_TYPE_DATE, 0, 0, 0, 6},   {SQL_TYPE_TIMESTAMP, 0, 0, 0, 16},
        {SQL_INTERVAL_DAY, 0, 0, 0, 28}, {SQL_GUID, 36, 0, 5, 5},    {0, 3, 0, 9, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deduceLength(c.type, c.length, c.scale, c.fallback), c.expected) << c.type << "/" << c.scale;
}

TEST(TypeRules, DeduceScaleAndRadix)
{
    // 32767 is the answer for types that have no scale, while BIGINT has the scale 0. Decimals and
    // timestamps give back the scale passed in.
    EXPECT_EQ(deduceScale(SQL_VARCHAR, 3), 32767);
    EXPECT_EQ(deduceScale(SQL_DOUBLE, 3), 32767);
    EXPECT_EQ(deduceScale(SQL_GUID, 3), 32767);
    EXPECT_EQ(deduceScale(-96, 3), 32767);
    EXPECT_EQ(deduceScale(SQL_BIGINT, 3), 0);
    EXPECT_EQ(deduceScale(SQL_DECIMAL, 3), 3);
    EXPECT_EQ(deduceScale(SQL_TYPE_TIMESTAMP, 6), 6);
    EXPECT_EQ(deduceRadix(SQL_DECIMAL, 0, 1), 10);
    EXPECT_EQ(deduceRadix(SQL_BIT, 0, 1), 10);
    // The last argument selects binary precision for approximate types: radix 2 with 1, radix 10
    // with 0. Exact types stay at 10 in both of the cases above, where it is 1.
    EXPECT_EQ(deduceRadix(SQL_FLOAT, 0, 1), 2);
    EXPECT_EQ(deduceRadix(SQL_FLOAT, 0, 0), 10);
    EXPECT_EQ(deduceRadix(SQL_WVARCHAR, 0, 1), 32767);
    EXPECT_EQ(deduceRadix(SQL_TYPE_TIME, 0, 1), 32767);
    // For an interval the second argument comes back as the answer.
    EXPECT_EQ(deduceRadix(SQL_INTERVAL_DAY, 7, 1), 7);
}

// The flags and the option are input; precision and scale are the expected values after the
// describe.
struct PrecisionCase {
    const char* name;
    SQLSMALLINT type;
    std::uint16_t flags;
    bool binaryPrecision;
    SQLSMALLINT precision;
    SQLSMALLINT scale;
};

class PrecisionAfterDescribe : public DescribeTest, public ::testing::WithParamInterface<PrecisionCase> {};

TEST_P(PrecisionAfterDescribe, SettledByType)
{
    const PrecisionCase& c = GetParam();
    setOption(OPT_REPORTBINARYPRECISION, c.binaryPrecision ? 1 : 0);
    // 99 and 4 are no type's settled values, so reading them back proves the record was left as
    // given. The option is set before this call because the settling happens inside open.
    open({{"X", c.type, 17, 17, 99, 4, c.flags}});
    auto* rec = stmtAccess(statement).ird()->getRecord(1);
    EXPECT_EQ(rec->precision, c.precision);
    EXPECT_EQ(rec->scale, c.scale);
}

// Approximate types depend on the option: REAL has 24 bits or 7 digits, DOUBLE 53 bits or 15
// digits. Character and binary types keep their precision but lose the scale, while DECIMAL,
// TIMESTAMP and type -96 keep both.
const PrecisionCase kPrecision[] = {
    {"Integer", SQL_INTEGER, 0, true, 10, 0},
    {"Date", SQL_TYPE_DATE, 0, true, 10, 0},
    {"SmallInt", SQL_SMALLINT, 0, true, 5, 0},
    {"TinyInt", SQL_TINYINT, 0, true, 3, 0},
    {"BigInt", SQL_BIGINT, 0, true, 19, 0},
    {"BigIntUnsigned", SQL_BIGINT, KO_REC_UNSIGNED, true, 20, 0},
    {"Bit", SQL_BIT, 0, true, 1, 0},
    {"RealBinary", SQL_REAL, 0, true, 24, 0},
    {"RealDecimal", SQL_REAL, 0, false, 7, 0},
    {"DoubleBinary", SQL_DOUBLE, 0, true, 53, 0},
    {"DoubleDecimal", SQL_DOUBLE, 0, false, 15, 0},
    {"Float", SQL_FLOAT, 0, true, 53, 0},
    {"Guid", SQL_GUID, 0, true, 36, 0},
    {"Varchar", SQL_VARCHAR, 0, true, 99, 0},
    {"Varbinary", SQL_VARBINARY, 0, true, 99, 0},
    {"Graphic", -96, 0, true, 99, 4},
    {"Decimal", SQL_DECIMAL, 0, true, 99, 4},
    {"Timestamp", SQL_TYPE_TIMESTAMP, 0, true, 99, 4},
};
INSTANTIATE_TEST_SUITE_P(Types, PrecisionAfterDescribe, ::testing::ValuesIn(kPrecision),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- column counts ----

TEST_F(DescribeTest, HiddenColumnsAreNotCounted)
{
    // Four records, the last two hidden. Hiding works on the tail of the list, so the visible
    // columns keep their numbers.
    open({{"A", SQL_INTEGER, 4, 4, 10, 0, 0},
          {"B", SQL_INTEGER, 4, 4, 10, 0, 0},
          {"H1", SQL_INTEGER, 4, 4, 10, 0, 0},
          {"H2", SQL_INTEGER, 4, 4, 10, 0, 0}},
         nullptr, 2);
    SQLSMALLINT count = -1;
    ASSERT_EQ(statement->SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(numeric(0, SQL_DESC_COUNT), 2);
    SQLSMALLINT type = 0;
    // Record 3 exists but is hidden, so it is refused like a number past the end.
    EXPECT_EQ(statement->SQLDescribeColW(3, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(state(), "07009");
    numeric(3, SQL_DESC_TYPE, SQL_ERROR);
}

TEST_F(DescribeTest, NumResultColsWithoutAPointerDescribesNothing)
{
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
    // With no place for the count there is nothing to answer, so the call succeeds and must not
    // cause a describe; the flag below would show one.
    EXPECT_EQ(statement->SQLNumResultCols(nullptr), SQL_SUCCESS);
    EXPECT_EQ(stmtAccess(statement).describeFlags() & KO_DESCR_DESCRIBED, 0u);
}

TEST_F(DescribeTest, ColumnsAreDescribedBeforeExecutionWhenTheCompileDescribes)
{
    // Makes the compile itself deliver the columns, so the counts and attributes are there before
    // SQLExecute.
    statement->describeAtPrepare = true;
    ScriptResult r;
    r.columns = {{"ID", SQL_INTEGER, 4, 0, 0}, {"NAME", SQL_VARCHAR, 20, 20, 0}, {"D", SQL_DOUBLE, 8, 0, 0}};
    statement->results = {r};
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT id, name, d FROM t"), SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(statement->SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    // 53 is the binary precision of DOUBLE. Unlike the tests that use open, nothing here calls
    // calcPrecisionAndScale by hand, so the prepare must have done it.
    EXPECT_EQ(numeric(3, SQL_DESC_PRECISION), 53);  // settled at prepare
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    // Asked again because the execution must not add to or drop the columns described at prepare.
    ASSERT_EQ(statement->SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
}

TEST_F(DescribeTest, AStatementWithoutColumnsHasNothingToDescribe)
{
    statement->results = {};
    ASSERT_EQ(statement->SQLExecDirectW(w(u"CREATE TABLE t (a INT)"), SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT count = -1;
    ASSERT_EQ(statement->SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    // 07005 says the statement has no result columns at all; a bad column number in an existing
    // result gives 07009 instead.
    EXPECT_EQ(statement->SQLDescribeColW(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(state(), "07005");
    numeric(1, SQL_DESC_COUNT, SQL_ERROR);
    EXPECT_EQ(state(), "07005");
}

// ---- SQLDescribeColW ----

TEST_F(DescribeTest, DescribeColReportsNameTypeSizeScaleNullable)
{
    // The decimal has length 0 and precision 10, so the size 10 read below can only come from the
    // precision.
    open({{"AMOUNT", SQL_DECIMAL, 0, 12, 10, 2, 0}, {"WHEN", SQL_TYPE_TIMESTAMP, 0, 16, 23, -1, 0}});
    char16_t name[16] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(statement->SQLDescribeColW(1, w(name), 16, &nameLength, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"AMOUNT");
    EXPECT_EQ(nameLength, 6);
    EXPECT_EQ(type, SQL_DECIMAL);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(digits, 2);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    // Outputs the caller does not want may be null, here the name, its length and the nullability.
    ASSERT_EQ(statement->SQLDescribeColW(2, nullptr, 0, nullptr, &type, &size, &digits, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(digits, 0);  // a negative timestamp scale reads 0
}

TEST_F(DescribeTest, DescribeColTruncatesTheNameWithAWarning)
{
    open({{"LONGCOLUMNNAME", SQL_INTEGER, 4, 4, 10, 0, 0}});
    char16_t name[5] = {u'x', u'x', u'x', u'x', u'x'};
    SQLSMALLINT nameLength = 0;
    // The buffer length counts characters here, unlike the bytes of SQLColAttributeW. Five units
    // hold four letters and the terminator, while the returned length is the full 14, so a caller
    // can size a second call.
    EXPECT_EQ(statement->SQLDescribeColW(1, w(name), 5, &nameLength, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(), "01004");
    EXPECT_EQ(std::u16string(name), u"LONG");
    EXPECT_EQ(nameLength, 14);
    // A negative buffer length is an error, not a request for the length alone.
    EXPECT_EQ(statement->SQLDescribeColW(1, w(name), -1, &nameLength, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(state(), "HY090");
}

TEST_F(DescribeTest, DateTypesReadAsOdbc2TypesForOdbc2Applications)
{
    // Declared before the connection, so that it is destroyed after it.
    Odbc2Env env;
    ExecConnection old(&env);
    // Freed with its connection at the end of the test.
    auto* s = newTestStatement<ExecStatement>(&old);
    ASSERT_EQ(s->initialize(), 0);
    open({{"D", SQL_TYPE_DATE, 0, 6, 10, 0, 0}, {"T", SQL_TYPE_TIME, 0, 6, 8, 0, 0}}, s);
    SQLSMALLINT type = 0;
    ASSERT_EQ(s->SQLDescribeColW(1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // The record holds SQL_TYPE_DATE (91); the ODBC 2 application reads the older code 9. The
    // record's type is translated for the answer in both describing calls.
    EXPECT_EQ(type, SQL_DATE);
    ASSERT_EQ(s->SQLDescribeColW(2, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TIME);
    SQLLEN value = 0;
    ASSERT_EQ(s->SQLColAttributeW(1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &value), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_DATE);
    // Field 1002 of an ODBC 2 application answers whether the column is hidden.
    ASSERT_EQ(s->SQLColAttributeW(1, SQL_DESC_TYPE, nullptr, 0, nullptr, &value), SQL_SUCCESS);
    EXPECT_EQ(value, 0);
}

// The threshold turns a column into its long type, and the minimum is the least size reported for
// a long type. The two options work independently, so each can be left out alone.
struct ThresholdCase {
    const char* name;
    SQLSMALLINT type;
    SQLLEN length;
    std::int64_t threshold;  // -1: not given
    std::int64_t minimum;    // -1: not given
    SQLSMALLINT expectedType;
    SQLULEN expectedSize;
};

class VarcharThresholds : public DescribeTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(VarcharThresholds, LongColumnsAreReportedAsLongTypes)
{
    const ThresholdCase& c = GetParam();
    // Wide and narrow columns have separate option pairs, so a case must set the pair of its own
    // type.
    const bool wide = c.type == SQL_WVARCHAR || c.type == SQL_WLONGVARCHAR;
    if (c.threshold >= 0)
        setOption(wide ? OPT_WVarcharThreshold : OPT_VarcharThreshold, c.threshold);
    if (c.minimum >= 0)
        setOption(wide ? OPT_MinWLongVarcharSize : OPT_MinLongVarcharSize, c.minimum);
    // Precision is given as 0, so the sizes read below must come from the length.
    open({{"V", c.type, c.length, c.length, 0, 0, 0}});
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    ASSERT_EQ(statement->SQLDescribeColW(1, nullptr, 0, nullptr, &type, &size, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, c.expectedType);
    EXPECT_EQ(size, c.expectedSize);
    // The record itself has the type and the size: every describing call agrees.
    EXPECT_EQ(numeric(1, SQL_DESC_CONCISE_TYPE), c.expectedType);
    // Verbose and concise type agree for character columns; they differ for datetime and interval
    // types.
    EXPECT_EQ(numeric(1, SQL_DESC_TYPE), c.expectedType);
    EXPECT_EQ(numeric(1, SQL_DESC_LENGTH), static_cast<SQLLEN>(c.expectedSize));
    EXPECT_EQ(numeric(1, SQL_COLUMN_PRECISION), static_cast<SQLLEN>(c.expectedSize));
}

// The change needs a length strictly above the threshold: 4000 at 4000 stays VARCHAR, 5000 becomes
// LONGVARCHAR and is raised to the minimum 8000. The minimum also applies to a column that was
// long from the start (100 gives 8000), but not to one that stays VARCHAR, as NoThreshold keeps
// 5000.
const ThresholdCase kThresholds[] = {
    {"AboveThreshold", SQL_VARCHAR, 5000, 4000, 8000, SQL_LONGVARCHAR, 8000},
    {"AtThreshold", SQL_VARCHAR, 4000, 4000, 8000, SQL_VARCHAR, 4000},
    {"AboveThresholdNoMinimum", SQL_VARCHAR, 5000, 4000, -1, SQL_LONGVARCHAR, 5000},
    {"NoThreshold", SQL_VARCHAR, 5000, -1, 8000, SQL_VARCHAR, 5000},
    {"LongRaisedToMinimum", SQL_LONGVARCHAR, 100, -1, 8000, SQL_LONGVARCHAR, 8000},
    {"WideAboveThreshold", SQL_WVARCHAR, 300, 255, 1000, SQL_WLONGVARCHAR, 1000},
    {"WideBelowThreshold", SQL_WVARCHAR, 200, 255, 1000, SQL_WVARCHAR, 200},
    {"WideNoThreshold", SQL_WVARCHAR, 300, -1, -1, SQL_WVARCHAR, 300},
};
INSTANTIATE_TEST_SUITE_P(Cases, VarcharThresholds, ::testing::ValuesIn(kThresholds),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(DescribeTest, NamelessColumnsGetInventedNamesUnderWorkaround40)
{
    open({{"A", SQL_INTEGER, 4, 4, 10, 0, 0}, {nullptr, SQL_INTEGER, 4, 4, 10, 0, 0}});
    char16_t name[8] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(statement->SQLDescribeColW(2, w(name), 8, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"");
    EXPECT_EQ(numeric(2, SQL_DESC_UNNAMED), SQL_UNNAMED);
    // The same open result now answers differently, so the invented name is made when it is read
    // and not when the columns are described. It is "C" and the column number.
    ConnAccess::settings(connection).workarounds = 0x40;
    ASSERT_EQ(statement->SQLDescribeColW(2, w(name), 8, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"C2");
    EXPECT_EQ(length, 2);
    EXPECT_EQ(text(2, SQL_DESC_NAME), u"C2");
}

TEST_F(DescribeTest, TheBookmarkColumnNeedsBookmarks)
{
    open({{"A", SQL_INTEGER, 4, 4, 10, 0, 0}});
    SQLSMALLINT type = 0;
    // Column 0 is the bookmark column and counts as an invalid number until the statement holds
    // bookmarks.
    EXPECT_EQ(statement->SQLDescribeColW(0, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(state(), "07009");
    StmtScenario::heldBookmarks(statement, {});
    // Record 0 is not filled by open, which starts at 1, so its type is set here.
    stmtAccess(statement).ird()->getRecord(0)->setType(SQL_BIGINT);
    ASSERT_EQ(statement->SQLDescribeColW(0, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_BIGINT);
}

// ---- SQLColAttributeW ----

struct AttributeCase {
    const char* name;
    // The record as given, before open settles it.
    Column column;
    // Expected answers of the numeric fields, in the order of kNumericFields.
    SQLLEN values[16];
};

// The order must match AttributeCase::values. The array size 16 also stands in that struct and in
// the loop below, so a new field means changing all three and each row. Similar ODBC 2 and ODBC 3
// fields are both listed because they can differ: for WChar SQL_COLUMN_LENGTH is 10 bytes and
// SQL_DESC_LENGTH 5 characters.
const SQLUSMALLINT kNumericFields[16] = {
    SQL_DESC_TYPE,           SQL_DESC_CONCISE_TYPE,  SQL_COLUMN_LENGTH,     SQL_COLUMN_PRECISION,
    SQL_COLUMN_SCALE,        SQL_DESC_SCALE,         SQL_DESC_DISPLAY_SIZE, SQL_DESC_UNSIGNED,
    SQL_DESC_FIXED_PREC_SCALE, SQL_DESC_LENGTH,      SQL_DESC_PRECISION,    SQL_DESC_OCTET_LENGTH,
    SQL_DESC_NUM_PREC_RADIX, SQL_DESC_NULLABLE,      KO_COLUMN_HIDDEN,      SQL_DESC_AUTO_UNIQUE_VALUE};

class ColumnAttributes : public DescribeTest, public ::testing::WithParamInterface<AttributeCase> {};

// Some expected values are worked out from others. The decimal with precision 10 and scale 2
// displays in 12 places, room for a sign and a point, and in 11 when unsigned. LONGVARBINARY
// displays twice its 1000 bytes, two hex digits for each. A timestamp answers 9 as its verbose
// type and 93 as its concise one.
TEST_P(ColumnAttributes, EveryNumericFieldByType)
{
    const AttributeCase& c = GetParam();
    open({c.column});
    // The field number is in the message because all sixteen checks share this one statement.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(numeric(1, kNumericFields[i]), c.values[i]) << "field " << kNumericFields[i];
}

// type, concise, length(3), precision(4), scale(5), scale(1006), display, unsigned, fixed, length(1003),
// precision(1005), octet length, radix, nullable, hidden, auto-unique
const AttributeCase kAttributes[] = {
    {"Integer", {"I", SQL_INTEGER, 4, 4, 0, 0, 0}, {4, 4, 4, 10, 0, 0, 11, 0, 0, 0, 10, 4, 10, 1, 0, 0}},
    {"UnsignedInteger",
     {"U", SQL_INTEGER, 4, 4, 0, 0, KO_REC_UNSIGNED | KO_REC_AUTO_UNIQUE},
     {4, 4, 4, 10, 0, 0, 10, 1, 0, 0, 10, 4, 10, 1, 0, 1}},
    {"Varchar", {"V", SQL_VARCHAR, 20, 20, 20, 0, KO_REC_CASE_SENSITIVE}, {12, 12, 20, 20, 0, 0, 20, 1, 0, 20, 20, 20, 0, 1, 0, 0}},
    {"WChar", {"W", SQL_WCHAR, 5, 10, 5, 0, 0}, {-8, -8, 10, 5, 0, 0, 5, 1, 0, 5, 5, 10, 0, 1, 0, 0}},
    {"Decimal", {"D", SQL_DECIMAL, 0, 12, 10, 2, KO_REC_FIXED_PREC_SCALE}, {3, 3, 12, 10, 2, 2, 12, 0, 1, 0, 10, 12, 10, 1, 0, 0}},
    {"UnsignedDecimal", {"D", SQL_DECIMAL, 0, 12, 10, 2, KO_REC_UNSIGNED}, {3, 3, 11, 10, 2, 2, 11, 1, 0, 0, 10, 12, 10, 1, 0, 0}},
    {"Double", {"F", SQL_DOUBLE, 8, 8, 0, 0, 0}, {8, 8, 8, 53, 0, 0, 22, 0, 0, 0, 53, 8, 2, 1, 0, 0}},
    {"Timestamp", {"T", SQL_TYPE_TIMESTAMP, 0, 16, 23, 3, 0}, {9, 93, 16, 23, 3, 3, 23, 1, 0, 23, 23, 16, 0, 1, 0, 0}},
    {"TimestampNegativeScale", {"T", SQL_TYPE_TIMESTAMP, 0, 16, 19, -1, 0}, {9, 93, 16, 19, 0, 0, 19, 1, 0, 19, 19, 16, 0, 1, 0, 0}},
    {"Date", {"D", SQL_TYPE_DATE, 0, 6, 10, 0, 0}, {9, 91, 6, 10, 0, 0, 10, 1, 0, 10, 10, 6, 0, 1, 0, 0}},
    {"Interval", {"IV", SQL_INTERVAL_DAY_TO_SECOND, 0, 34, 2, 6, 0}, {10, 110, 28, 2, 6, 6, 18, 1, 0, 18, 2, 34, 0, 1, 0, 0}},
    {"LongVarbinary", {"B", SQL_LONGVARBINARY, 1000, 1000, 1000, 0, 0}, {-4, -4, 1000, 1000, 0, 0, 2000, 1, 0, 1000, 1000, 1000, 0, 1, 0, 0}},
    {"Bit", {"BT", SQL_BIT, 1, 1, 1, 0, 0}, {-7, -7, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 10, 1, 0, 0}},
    {"Guid", {"G", SQL_GUID, 36, 16, 0, 0, 0}, {-11, -11, 0, 36, 0, 0, 36, 1, 0, 36, 36, 16, 0, 1, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Types, ColumnAttributes, ::testing::ValuesIn(kAttributes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(DescribeTest, TextFieldsAndTheirFallbacks)
{
    open({{"NAME", SQL_VARCHAR, 20, 20, 20, 0, 0}, {nullptr, SQL_INTEGER, 4, 4, 10, 0, 0}});
    auto* rec = static_cast<BaseIRDRecord*>(stmtAccess(statement).ird()->getRecord(1));
    // Just the table, schema, catalog and base column names are filled. Label and base table name
    // stay unset, so the reads below show what stands in for them.
    rec->tableName = koDupTextW(reinterpret_cast<const KoWChar*>(u"T1"));
    rec->schemaName = koDupTextW(reinterpret_cast<const KoWChar*>(u"S1"));
    rec->catalogName = koDupTextW(reinterpret_cast<const KoWChar*>(u"C1"));
    rec->baseColumnName = koDupTextW(reinterpret_cast<const KoWChar*>(u"BASE"));
    rec->updatable = SQL_ATTR_WRITE;
    rec->searchable = SQL_PRED_CHAR;
    EXPECT_EQ(text(1, SQL_DESC_NAME), u"NAME");
    EXPECT_EQ(text(1, SQL_DESC_LABEL), u"NAME");  // no label: the name
    EXPECT_EQ(text(1, SQL_DESC_BASE_COLUMN_NAME), u"BASE");
    EXPECT_EQ(text(1, SQL_DESC_TABLE_NAME), u"T1");
    // No base table name was set, so the table name answers.
    EXPECT_EQ(text(1, SQL_DESC_BASE_TABLE_NAME), u"T1");
    EXPECT_EQ(text(1, SQL_DESC_SCHEMA_NAME), u"S1");
    EXPECT_EQ(text(1, SQL_DESC_CATALOG_NAME), u"C1");
    EXPECT_EQ(numeric(1, SQL_DESC_UPDATABLE), SQL_ATTR_WRITE);
    EXPECT_EQ(numeric(1, SQL_DESC_SEARCHABLE), SQL_PRED_CHAR);
    EXPECT_EQ(numeric(1, SQL_DESC_UNNAMED), SQL_NAMED);
    EXPECT_EQ(numeric(1, SQL_DESC_CASE_SENSITIVE), SQL_FALSE);
    // A column with no name at all is read-only and unnamed, its texts empty.
    static_cast<BaseIRDRecord*>(stmtAccess(statement).ird()->getRecord(2))->updatable = SQL_ATTR_WRITE;
    // The answer overrides the SQL_ATTR_WRITE stored in the record just above.
    EXPECT_EQ(numeric(2, SQL_DESC_UPDATABLE), SQL_ATTR_READONLY);
    EXPECT_EQ(numeric(2, SQL_DESC_UNNAMED), SQL_UNNAMED);
    EXPECT_EQ(text(2, SQL_DESC_NAME), u"");
    EXPECT_EQ(text(2, SQL_DESC_TABLE_NAME), u"");
    EXPECT_EQ(text(2, SQL_DESC_TYPE_NAME), u"");
    EXPECT_EQ(text(2, SQL_DESC_LITERAL_PREFIX), u"");
}

TEST_F(DescribeTest, TextFieldsAreCutToTheBufferWithTheirFullLength)
{
    open({{"ABCDEFGHIJ", SQL_INTEGER, 4, 4, 10, 0, 0}});
    // Buffer lengths are in bytes. 22 holds ten letters and the terminator; 20 has room for nine
    // letters; 9 has its odd byte ignored, leaving four units and so three letters; 2 holds the
    // terminator alone.
    struct Case {
        SQLSMALLINT bufferLength;
        SQLRETURN rc;
        std::u16string expected;
    } const cases[] = {{22, SQL_SUCCESS, u"ABCDEFGHIJ"},
                       {20, SQL_SUCCESS_WITH_INFO, u"ABCDEFGHI"},
                       {9, SQL_SUCCESS_WITH_INFO, u"ABC"},
                       {2, SQL_SUCCESS_WITH_INFO, u""}};
    for (const Case& c : cases) {
        char16_t buffer[16];
        // The fill makes a write past the given length visible, since the real array is longer
        // than the length passed in.
        for (char16_t& u : buffer)
            u = u'#';
        SQLSMALLINT length = 0;
        EXPECT_EQ(statement->SQLColAttributeW(1, SQL_DESC_LABEL, buffer, c.bufferLength, &length, nullptr), c.rc)
            << c.bufferLength;
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.bufferLength;
        // Ten letters of two bytes, the full length even when the text was cut.
        EXPECT_EQ(length, 20) << c.bufferLength;
        // Nothing beyond the buffer was touched.
        if (c.bufferLength < 22) {
            // The index of the first unit wholly outside the given length: 9 bytes reach into unit
            // 4, so (9 + 1) / 2 = 5 is checked, and 20 bytes give unit 10.
            EXPECT_EQ(buffer[(c.bufferLength + 1) / 2], u'#') << c.bufferLength;
        }
    }
}

TEST_F(DescribeTest, DriverFieldsAndUnknownFields)
{
    open({{"A", SQL_INTEGER, 4, 4, 10, 0, 0}, {"H", SQL_VARCHAR, 4, 4, 4, 0, 0}}, nullptr, 1);
    StmtScenario::heldBookmarks(statement, {});
    static_cast<BaseIRDRecord*>(stmtAccess(statement).ird()->getRecord(1))->transferCodePage = 106;
    EXPECT_EQ(numeric(1, KO_COLUMN_HIDDEN), 0);
    // The stored number comes back unchanged through the driver's own field.
    EXPECT_EQ(numeric(1, KO_COLUMN_TRANSFER_CODE_PAGE), 106);
    // An unknown field on a valid column is HY091, so it can be told apart from a bad column
    // number.
    numeric(1, 4711, SQL_ERROR);
    EXPECT_EQ(state(), "HY091");
    numeric(2, KO_COLUMN_HIDDEN, SQL_ERROR);  // not a visible column
    EXPECT_EQ(state(), "07009");
}

// The length goes in and the last three fields are the expected answers. Display size and
// descriptor length count characters or bytes by type, octet length always bytes.
struct LimitCase {
    const char* name;
    SQLSMALLINT type;
    SQLLEN length;
    std::int64_t limit;  // INT64_MIN: not given
    SQLLEN display;
    SQLLEN descLength;
    SQLLEN octetLength;
};

class LongDataLimit : public DescribeTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LongDataLimit, LimitsTheSizesOfLongColumns)
{
    const LimitCase& c = GetParam();
    // INT64_MIN marks an absent limit because a negative limit is itself a tested value.
    if (c.limit != INT64_MIN)
        setOption(OPT_LongDataDescriptorLimit, c.limit);
    // A wide character takes two octets, so the record starts out consistent with its length.
    const SQLLEN octets = c.type == SQL_WLONGVARCHAR ? 2 * c.length : c.length;
    open({{"L", c.type, c.length, octets, 0, 0, 0}});
    EXPECT_EQ(numeric(1, SQL_DESC_DISPLAY_SIZE), c.display);
    EXPECT_EQ(numeric(1, SQL_DESC_LENGTH), c.descLength);
    EXPECT_EQ(numeric(1, SQL_DESC_OCTET_LENGTH), c.octetLength);
}

// The limit counts characters for wide columns, so 1000 gives 2000 octets. For LONGVARBINARY it is
// applied before the display size is doubled: 750 bytes under a limit of 1000 still display as
// 1500. A negative limit gives 0, a shorter column is not raised to the limit, and plain VARCHAR
// ignores it.
const LimitCase kLimits[] = {
    {"NoLimit", SQL_LONGVARCHAR, 5000, INT64_MIN, 5000, 5000, 5000},
    {"LongVarchar", SQL_LONGVARCHAR, 5000, 1000, 1000, 1000, 1000},
    {"LongVarcharNegative", SQL_LONGVARCHAR, 5000, -1000, 0, 0, 0},
    {"LongVarcharBelowLimit", SQL_LONGVARCHAR, 500, 1000, 500, 500, 500},
    {"LongVarbinary", SQL_LONGVARBINARY, 2500, 1000, 2000, 1000, 1000},
    {"LongVarbinarySmall", SQL_LONGVARBINARY, 750, 1000, 1500, 750, 750},
    {"WideLong", SQL_WLONGVARCHAR, 3000, 1000, 1000, 1000, 2000},
    {"VarcharUntouched", SQL_VARCHAR, 5000, 1000, 5000, 5000, 5000},
};
INSTANTIATE_TEST_SUITE_P(Cases, LongDataLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- cursor names ----

struct CursorNameCase {
    const char* name;
    const char16_t* text;
    // SQL_NTS or a count of characters; with 6, just "orders" of "ordersXYZ" is the name.
    SQLSMALLINT length;
    SQLRETURN expected;
    const char* state;
};

class CursorNames : public DescribeTest, public ::testing::WithParamInterface<CursorNameCase> {};

TEST_P(CursorNames, AcceptedOrRefused)
{
    const CursorNameCase& c = GetParam();
    // Makes the boundary exact: the AtMaximum name has 18 letters and TooLong has 19.
    statement->maxCursorName = 18;
    EXPECT_EQ(statement->SQLSetCursorNameW(w(c.text), c.length), c.expected);
    EXPECT_EQ(state(), c.state);
    // An accepted name must read back unchanged, including its letter case and without any text
    // beyond the given length.
    if (c.expected == SQL_SUCCESS) {
        char16_t back[32] = {};
        SQLSMALLINT length = 0;
        ASSERT_EQ(statement->SQLGetCursorNameW(w(back), 32, &length), SQL_SUCCESS);
        const std::u16string given = c.length == SQL_NTS ? std::u16string(c.text) : std::u16string(c.text, c.length);
        EXPECT_EQ(std::u16string(back), given);
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(given.size()));
    }
}

// The prefixes SQL_CUR and SQLCUR are reserved in upper case only, so sql_cur1 passes. A digit may
// not lead but may follow, like # and $, and letters outside ASCII are accepted. Blanks, quotes,
// dashes, semicolons and operators are refused, as the name must stand as one plain identifier in
// WHERE CURRENT OF. An empty text or a negative length other than SQL_NTS is a length error,
// HY090.
const CursorNameCase kCursorNames[] = {
    {"Plain", u"orders", SQL_NTS, SQL_SUCCESS, ""},
    {"GivenLength", u"ordersXYZ", 6, SQL_SUCCESS, ""},
    {"FourLetters", u"SQLC", SQL_NTS, SQL_SUCCESS, ""},
    {"SqlAndThreeLetters", u"SQLabc", SQL_NTS, SQL_SUCCESS, ""},
    {"LowerCaseReservedPrefix", u"sql_cur1", SQL_NTS, SQL_SUCCESS, ""},
    {"ReservedSqlCur", u"SQL_CUR1", SQL_NTS, SQL_ERROR, "34000"},
    {"ReservedSqlcur", u"SQLCUR", SQL_NTS, SQL_ERROR, "34000"},
    {"AtMaximum", u"abcdefghijklmnopqr", SQL_NTS, SQL_SUCCESS, ""},
    {"TooLong", u"abcdefghijklmnopqrs", SQL_NTS, SQL_ERROR, "34000"},
    {"Empty", u"", SQL_NTS, SQL_ERROR, "HY090"},
    {"NegativeLength", u"abc", -7, SQL_ERROR, "HY090"},
    {"UnderscoreDigitsHashDollar", u"_c1#$", SQL_NTS, SQL_SUCCESS, ""},
    {"NonAsciiLetters", u"\u00e9t\u00e9", SQL_NTS, SQL_SUCCESS, ""},
    {"PredicateInName", u"c OR 1=1", SQL_NTS, SQL_ERROR, "34000"},
    {"Blank", u"c d", SQL_NTS, SQL_ERROR, "34000"},
    {"Semicolon", u"c;", SQL_NTS, SQL_ERROR, "34000"},
    {"LeadingDigit", u"1c", SQL_NTS, SQL_ERROR, "34000"},
    {"Quoted", u"\"c\"", SQL_NTS, SQL_ERROR, "34000"},
    {"Dash", u"a-b", SQL_NTS, SQL_ERROR, "34000"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CursorNames, ::testing::ValuesIn(kCursorNames),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(DescribeTest, TwoStatementsCannotShareACursorName)
{
    // On the same connection, since that is where the names of two statements can meet.
    ExecStatement* second = make(&connection);
    ASSERT_EQ(statement->SQLSetCursorNameW(w(u"abc"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(second->SQLSetCursorNameW(w(u"abc"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(second->framework()->getDiagnostics()), "34000");
    // A name that only begins like another is no conflict.
    EXPECT_EQ(second->SQLSetCursorNameW(w(u"ab"), SQL_NTS), SQL_SUCCESS);
    // The lookup ignores case, so a name differing only in case would make
    // WHERE CURRENT OF ambiguous: refused too.
    EXPECT_EQ(second->SQLSetCursorNameW(w(u"ABC"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(second->framework()->getDiagnostics()), "34000");
    // Asked on the second statement and answered with the first: the lookup covers the other
    // statements of the connection.
    EXPECT_EQ(second->framework()->findStmtByCursorName(reinterpret_cast<const KoWChar*>(u"ABC"), 3), statement->framework());
    EXPECT_EQ(second->framework()->findStmtByCursorName(reinterpret_cast<const KoWChar*>(u"abc"), 3), statement->framework());
    // The refused "ABC" left the second statement with its earlier name.
    EXPECT_EQ(second->framework()->findStmtByCursorName(reinterpret_cast<const KoWChar*>(u"ab"), 2), second->framework());
    // Both names begin with "a", but a lookup needs the whole name to match.
    EXPECT_EQ(second->framework()->findStmtByCursorName(reinterpret_cast<const KoWChar*>(u"a"), 1), nullptr);
    EXPECT_EQ(second->framework()->findStmtByCursorName(nullptr, 0), nullptr);
    // Renaming a statement to its own name is allowed.
    EXPECT_EQ(statement->SQLSetCursorNameW(w(u"abc"), SQL_NTS), SQL_SUCCESS);
}

TEST_F(DescribeTest, AGeneratedNameIsStableAndGetCursorNameTruncates)
{
    char16_t name[32] = {};
    SQLSMALLINT length = 0;
    // Nothing has been executed or named yet, so there is no name to give; reading does not
    // generate one.
    EXPECT_EQ(statement->SQLGetCursorNameW(w(name), 32, &length), SQL_ERROR);
    EXPECT_EQ(state(), "HY015");
    ScriptResult r;
    r.columns = {{"ID", SQL_INTEGER, 4, 0, 0}};
    statement->results = {r};
    ASSERT_EQ(statement->SQLPrepareW(w(u"SELECT id FROM t"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLGetCursorNameW(w(name), 32, &length), SQL_SUCCESS);
    const std::u16string first = name;
    // The seven characters of the prefix and sixteen hex digits.
    EXPECT_EQ(length, 23);
    EXPECT_EQ(first.size(), 23u);
    EXPECT_EQ(first.substr(0, 7), u"SQL_CUR");
    for (size_t i = 7; i < first.size(); ++i)
        EXPECT_TRUE((first[i] >= u'0' && first[i] <= u'9') || (first[i] >= u'A' && first[i] <= u'F')) << i;
    ASSERT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLGetCursorNameW(w(name), 32, &length), SQL_SUCCESS);
    // Closing and executing again keeps the generated name, so a name the application has read
    // stays usable.
    EXPECT_EQ(std::u16string(name), first);
    char16_t small[8];
    for (char16_t& u : small)
        u = u'#';
    // The length counts characters, so 5 leaves room for four and the terminator; index 5 is the
    // first unit that must keep its fill.
    EXPECT_EQ(statement->SQLGetCursorNameW(w(small), 5, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(), "01004");
    EXPECT_EQ(std::u16string(small), u"SQL_");
    EXPECT_EQ(small[5], u'#');
    EXPECT_EQ(length, 23);
    // A name set by the application is kept over executions.
    ASSERT_EQ(statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // The cursor was closed first because ODBC refuses a new cursor name while a cursor is open.
    ASSERT_EQ(statement->SQLSetCursorNameW(w(u"mine"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLExecute(), SQL_SUCCESS);
    ASSERT_EQ(statement->SQLGetCursorNameW(w(name), 32, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"mine");
}

TEST_F(DescribeTest, TwoStatementsGetDifferentGeneratedNames)
{
    ExecStatement* second = make(&connection);
    // Called directly, so the names can be compared without executing either statement.
    ASSERT_EQ(statement->framework()->genDfltCursorName(), 0);
    ASSERT_EQ(second->framework()->genDfltCursorName(), 0);
    EXPECT_NE(std::u16string(reinterpret_cast<const char16_t*>(stmtAccess(statement).cursorName())),
              std::u16string(reinterpret_cast<const char16_t*>(stmtAccess(second).cursorName())));
}

// The updatable value is what the column is marked with after the execution; downgraded says
// whether the check must then fall back to read-only.
struct ConcurrencyCase {
    const char* name;
    bool odbc2;
    const char16_t* text;
    SQLSMALLINT updatable;
    bool downgraded;
};

// Not based on DescribeTest, because each case needs a connection on an environment with its own
// ODBC 2 flag.
class ConcurrencyDowngrade : public ::testing::TestWithParam<ConcurrencyCase> {};

TEST_P(ConcurrencyDowngrade, QueriesThatCannotBeUpdatedBecomeReadOnlyForOdbc2)
{
    const ConcurrencyCase& c = GetParam();
    // Environment, connection and statement are built in this order and go in the reverse one.
    Odbc2Env env;
    env.odbc2Flag = c.odbc2 ? 1 : 0;
    ExecConnection connection(&env);
    auto* s = newTestStatement<ExecStatement>(&connection);
    ASSERT_EQ(s->initialize(), 0);
    ScriptResult r;
    r.columns = {{"ID", SQL_INTEGER, 4, 0, 0}};
    s->results = {r};
    // An updatable concurrency: the one the connection grants for LOCK on
    // this cursor type.
    ASSERT_EQ(s->setStmtOption(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, 0), 0);
    // The granted value is kept because the connection may put another updatable concurrency in
    // place of LOCK; the later checks compare with it and not with the requested one.
    const SQLULEN granted = stmtAccess(s).options().concurrency;
    ASSERT_NE(granted, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
    ASSERT_EQ(s->SQLPrepareW(w(c.text), SQL_NTS), SQL_SUCCESS);
    // A warning is accepted here, since the execution runs the same check and may already have
    // changed the concurrency.
    ASSERT_EQ(s->SQLExecute() == SQL_ERROR, false);
    // The service marks its columns after the execution; the check runs again.
    static_cast<BaseIRDRecord*>(stmtAccess(s).ird()->getRecord(1))->updatable = c.updatable;
    // Asks for the updatable concurrency again, so the direct call below starts from the granted
    // value whatever the execution did to it.
    ASSERT_EQ(s->setStmtOption(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, 0), 0);
    ASSERT_EQ(stmtAccess(s).options().concurrency, granted);
    // Emptied so that a 01S02 found afterwards can only come from the direct call.
    s->framework()->getDiagnostics()->clearForCall(SQL_API_SQLEXECUTE);
    // The check is called without an API function around it, so the test sets the list that
    // collects its warning, and gives it up again before the statement that owns the list is
    // dropped.
    KoErrorKeeper::setErrorList(s->framework()->getDiagnostics());
    EXPECT_EQ(s->framework()->changeCursorConcurrency(), 0);
    KoErrorKeeper::giveUpErrorList();
    EXPECT_EQ(stmtAccess(s).options().concurrency, c.downgraded ? static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY) : granted);
    EXPECT_EQ(firstState(s->framework()->getDiagnostics()), c.downgraded ? "01S02" : "");
    if (c.downgraded) {
        // The granted value is remembered beside the downgraded one.
        EXPECT_EQ(stmtAccess(s).options().savedConcurrency, granted);
    }
    // Dropped here because the connection is a local of the test and ends with it.
    s->SQLFreeStmt(SQL_DROP);
}

// Grouping, union and join downgrade a query by its text even when the column is writable. For a
// plain query the columns decide: read-only downgrades it, but unknown updatability does not. The
// ODBC 3 case has both reasons for a downgrade and is still left alone.
const ConcurrencyCase kConcurrency[] = {
    {"Odbc3Untouched", false, u"SELECT id FROM t GROUP BY id", SQL_ATTR_READONLY, false},
    {"GroupBy", true, u"SELECT id FROM t GROUP BY id", SQL_ATTR_WRITE, true},
    {"Union", true, u"SELECT id FROM t UNION SELECT id FROM u", SQL_ATTR_WRITE, true},
    {"Join", true, u"SELECT id FROM t, u", SQL_ATTR_WRITE, true},
    {"NoUpdatableColumn", true, u"SELECT id FROM t", SQL_ATTR_READONLY, true},
    {"UpdatableColumn", true, u"SELECT id FROM t", SQL_ATTR_WRITE, false},
    {"UnknownUpdatability", true, u"SELECT id FROM t", SQL_ATTR_READWRITE_UNKNOWN, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, ConcurrencyDowngrade, ::testing::ValuesIn(kConcurrency),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
