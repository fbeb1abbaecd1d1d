// Prepare, execute, result description, row counts, further results and
// parameter arrays through the unixODBC driver manager, against the test
// copy of the driver and its in-memory tables (data source MemoryDSN).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each char becomes one UTF-16 unit with no decoding, so this holds for ASCII text only.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Stops at n units or at the first zero unit, whichever comes first, so a full buffer without a
// terminator is still read within bounds. Each unit is cut to one char, which again suits ASCII
// only.
std::string narrow(const SQLWCHAR* w, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && w[i] != 0; ++i)
        s += static_cast<char>(w[i]);
    return s;
}

// Owns one environment, connection and statement per test. The helpers all work on these members,
// so a test needs open() to have run before it calls them.
class ExecuteDm : public ::testing::Test {
protected:
    void SetUp() override { open(SQL_OV_ODBC3); }
    void TearDown() override { close(); }
    // The ASSERT macros return from open() alone. When a test body calls it directly, the body
    // runs on after a failure, and close() frees whatever handles were already allocated.
    void open(SQLINTEGER version)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The version goes in as an integer carried by the pointer argument, and it must be set
        // before the connection handle is allocated, since the manager refuses that call
        // otherwise.
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::u16string in = u16("DSN=MemoryDSN");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS,
                                                    nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << records(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    // Frees child before parent: statement, connection, environment. Each handle is tested and
    // then nulled, so this also works after an open() that stopped halfway, and a second call does
    // nothing.
    void close()
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HANDLE;
        if (dbc != SQL_NULL_HANDLE) {
            // A connected handle can't be freed, so the disconnect comes first. Its result is
            // ignored, because the connect itself may have failed.
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        dbc = SQL_NULL_HANDLE;
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        env = SQL_NULL_HANDLE;
    }
    // The wide copy is needed because the API takes a non-const pointer; SQL_NTS relies on the
    // terminator the string keeps after its last unit. The return code goes back unchecked, as
    // some tests expect an error.
    SQLRETURN execDirect(const std::string& text)
    {
        std::u16string t = u16(text);
        return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(&t[0]), SQL_NTS);
    }
    SQLRETURN prepare(const std::string& text)
    {
        std::u16string t = u16(text);
        return SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(&t[0]), SQL_NTS);
    }
    // Builds one line per diagnostic record, state then message, for failure output. Records count
    // from 1, and the loop ends at the first number that can't be read. A message longer than 511
    // units is cut but still listed.
    static std::string records(SQLSMALLINT type, SQLHANDLE handle)
    {
        std::string out;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLWCHAR state[6] = {};
            SQLWCHAR text[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, text, 512, &length)))
                break;
            out += narrow(state, 5) + " " + narrow(text, 512) + "\n";
        }
        return out;
    }
    // Returns the SQLSTATE of the first record, or an empty string if there is none. Call it
    // straight after the call under test, because the next call on the statement replaces the
    // records.
    std::string firstState()
    {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &length)))
            return "";
        return narrow(state, 5);
    }
    SQLSMALLINT columns()
    {
        // Starts at -1 so that a failed call can't pass for a statement with 0 columns.
        SQLSMALLINT n = -1;
        EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        return n;
    }
    SQLLEN rowCount()
    {
        // Starts at -99 because -1 is a real answer here: the count is not available.
        SQLLEN n = -99;
        EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        return n;
    }
    // Describes one column, counted from 1, and returns its name. The type and size are handed out
    // only through pointers that aren't null; after a failed call they are 0 and the name is
    // empty.
    std::string columnName(SQLUSMALLINT column, SQLSMALLINT* type = nullptr, SQLULEN* size = nullptr)
    {
        SQLWCHAR name[64] = {};
        SQLSMALLINT length = 0, t = 0, digits = 0, nullable = 0;
        SQLULEN s = 0;
        EXPECT_EQ(SQLDescribeColW(stmt, column, name, 64, &length, &t, &s, &digits, &nullable), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
        if (type != nullptr)
            *type = t;
        if (size != nullptr)
            *size = s;
        return narrow(name, 64);
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

TEST_F(ExecuteDm, PrepareThenExecuteDescribesBeforeAndAfter)
{
    ASSERT_EQ(prepare("SELECT * FROM people"), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    // The statement is only prepared at this point, so the description must be available without
    // an execute.
    EXPECT_EQ(columns(), 3);
    SQLSMALLINT type = 0;
    EXPECT_EQ(columnName(2, &type), "NAME");
    EXPECT_EQ(type, SQL_VARCHAR);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(columns(), 3);
    EXPECT_EQ(columnName(1, &type), "ID");
    EXPECT_EQ(type, SQL_INTEGER);
    EXPECT_EQ(columnName(3, &type), "SCORE");
    EXPECT_EQ(type, SQL_DOUBLE);
    // A second execute on the open cursor is refused; after a close it runs.
    // (The manager takes a failed execute back to the prepared state, so the
    // close goes through SQLFreeStmt.)
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(), "24000");
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
}

TEST_F(ExecuteDm, ExecuteDirectOpensACursorWithAGeneratedName)
{
    ASSERT_EQ(execDirect("SELECT * FROM numbers"), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(columns(), 1);
    SQLWCHAR name[40] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetCursorNameW(stmt, name, 40, &length), SQL_SUCCESS);
    // The 7 characters of the prefix checked below leave 16 for the generated part. The length
    // excludes the terminator, so the name fits the 40 units without a warning.
    EXPECT_EQ(length, 23);
    EXPECT_EQ(narrow(name, 7), "SQL_CUR");
    EXPECT_EQ(execDirect("SELECT * FROM people"), SQL_ERROR);
    EXPECT_EQ(firstState(), "24000");
}

TEST_F(ExecuteDm, DescribingAStatementWithoutColumnsIsRefused)
{
    ASSERT_EQ(execDirect("CREATE TABLE t (a INT)"), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(columns(), 0);
    SQLSMALLINT type = 0;
    // Zero columns is a valid answer to the count, but asking for column 1 of such a statement is
    // an error.
    EXPECT_EQ(SQLDescribeColW(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(), "07005");
}

TEST_F(ExecuteDm, ColumnAttributesOfEveryColumn)
{
    ASSERT_EQ(execDirect("SELECT * FROM people"), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    struct Case {
        SQLUSMALLINT column;
        SQLUSMALLINT field;
        SQLLEN expected;
    } const cases[] = {
        {1, SQL_DESC_CONCISE_TYPE, SQL_INTEGER}, {1, SQL_DESC_NULLABLE, SQL_NO_NULLS},
        {1, SQL_DESC_PRECISION, 10},             {1, SQL_DESC_UNSIGNED, SQL_FALSE},
        {2, SQL_DESC_TYPE, SQL_VARCHAR},         {2, SQL_DESC_LENGTH, 20},
        {2, SQL_DESC_NULLABLE, SQL_NULLABLE},    {3, SQL_DESC_CONCISE_TYPE, SQL_DOUBLE},
        {3, SQL_DESC_PRECISION, 53},             {3, SQL_DESC_NUM_PREC_RADIX, 2},
        {1, SQL_DESC_COUNT, 3},
    };
    for (const Case& c : cases) {
        SQLLEN value = -1;
        ASSERT_EQ(SQLColAttributeW(stmt, c.column, c.field, nullptr, 0, nullptr, &value), SQL_SUCCESS)
            << c.field << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(value, c.expected) << "column " << c.column << " field " << c.field;
    }
    // A text field in bytes, cut with a warning and its full length.
    SQLWCHAR label[3];
    // The fill makes any write past the given buffer length visible: label[2] must still be 0xFFFF
    // afterwards.
    std::memset(label, 0xFF, sizeof(label));
    SQLSMALLINT length = 0;
    // The buffer length here is in bytes: 4 bytes hold one character and the terminator. The
    // returned length is that of the whole label, SCORE, 5 characters of 2 bytes each, so 10.
    EXPECT_EQ(SQLColAttributeW(stmt, 3, SQL_DESC_LABEL, label, 4, &length, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(label[0], 'S');
    EXPECT_EQ(label[1], 0);
    EXPECT_EQ(label[2], 0xFFFF);
    EXPECT_EQ(firstState(), "01004");
    SQLLEN value = 0;
    // The table has three columns, so 4 is the first number out of range.
    EXPECT_EQ(SQLColAttributeW(stmt, 4, SQL_DESC_TYPE, nullptr, 0, nullptr, &value), SQL_ERROR);
    EXPECT_EQ(firstState(), "07009");
}

// One statement, the ODBC version the application declares, and the return code and row count
// expected from it.
struct CountCase {
    const char* name;
    const char* text;
    SQLINTEGER version;
    SQLRETURN rc;
    SQLLEN rows;
};

class RowCounts : public ExecuteDm, public ::testing::WithParamInterface<CountCase> {
protected:
    // Left empty so that the base class doesn't connect as ODBC 3; the test body calls open() with
    // the version of its case. The inherited TearDown still closes the handles.
    void SetUp() override {}
};

TEST_P(RowCounts, CountsAndTheNoDataRule)
{
    const CountCase& c = GetParam();
    open(c.version);
    EXPECT_EQ(execDirect(c.text), c.rc) << records(SQL_HANDLE_STMT, stmt);
    // The count must be readable after SQL_NO_DATA too, where it is 0.
    EXPECT_EQ(rowCount(), c.rows);
}

// An update or delete that touches no row returns SQL_NO_DATA to an ODBC 3 application but
// SQL_SUCCESS to an ODBC 2 one; the two deletes from the same table show the difference. A count
// of -1 stands for statements that report no affected rows.
const CountCase kCounts[] = {
    {"Insert", "INSERT INTO people VALUES (4, 'Joan', 1.0)", SQL_OV_ODBC3, SQL_SUCCESS, 1},
    {"UpdateAll", "UPDATE people SET score = 0", SQL_OV_ODBC3, SQL_SUCCESS, 3},
    {"DeleteNone", "DELETE FROM empty", SQL_OV_ODBC3, SQL_NO_DATA, 0},
    {"UpdateNone", "UPDATE empty SET a = 'x'", SQL_OV_ODBC3, SQL_NO_DATA, 0},
    {"DeleteNoneOdbc2", "DELETE FROM empty", SQL_OV_ODBC2, SQL_SUCCESS, 0},
    {"Create", "CREATE TABLE t (a INT)", SQL_OV_ODBC3, SQL_SUCCESS, -1},
    {"Select", "SELECT * FROM people", SQL_OV_ODBC3, SQL_SUCCESS, -1},
};
// The name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, RowCounts, ::testing::ValuesIn(kCounts),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ExecuteDm, MoreResultsEndsASingleResult)
{
    ASSERT_EQ(prepare("SELECT * FROM numbers"), SQL_SUCCESS);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);  // nothing executed yet
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    // Reaching the end of the results also closes the cursor. Without that, the execute below
    // would fail with 24000, as a second execute on an open cursor does.
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    // The preparation stays: it executes again.
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
}

TEST_F(ExecuteDm, CursorNamesThroughTheManager)
{
    SQLHSTMT other = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other)));
    std::u16string name = u16("orders");
    EXPECT_EQ(SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(&name[0]), SQL_NTS), SQL_SUCCESS);
    // A cursor name must be unique within its connection, and both statements share dbc.
    EXPECT_EQ(SQLSetCursorNameW(other, reinterpret_cast<SQLWCHAR*>(&name[0]), SQL_NTS), SQL_ERROR);
    std::u16string reserved = u16("SQL_CUR7");
    // Names that begin with SQL_CUR are kept for the driver's generated names.
    EXPECT_EQ(SQLSetCursorNameW(other, reinterpret_cast<SQLWCHAR*>(&reserved[0]), SQL_NTS), SQL_ERROR);
    SQLWCHAR back[5];
    std::memset(back, 0xFF, sizeof(back));
    SQLSMALLINT length = 0;
    // This length is in characters, unlike the byte length of SQLColAttributeW: 4 units hold "ord"
    // and the terminator. The fifth unit is a guard that must keep its fill, and the returned
    // length is the full 6 of "orders".
    EXPECT_EQ(SQLGetCursorNameW(stmt, back, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(narrow(back, 4), "ord");
    EXPECT_EQ(back[4], 0xFFFF);
    EXPECT_EQ(length, 6);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// ---- parameter arrays ----

struct ArrayShape {
    const char* name;
    bool rowWise;
    std::vector<SQLUSMALLINT> operations;  // empty: none
    std::vector<SQLINTEGER> values;        // a negative value fails its set
    SQLRETURN rc;
    std::vector<SQLUSMALLINT> statuses;
    // Counts the sets the driver went through, including ignored ones and the one that failed, so
    // it can be larger than rows.
    SQLULEN processed;
    SQLLEN rows;
};

class ParameterArraysDm : public ExecuteDm, public ::testing::WithParamInterface<ArrayShape> {};

TEST_P(ParameterArraysDm, StatusAndProcessedArrays)
{
    const ArrayShape& c = GetParam();
    const SQLULEN sets = c.values.size();
    ASSERT_EQ(prepare("INSERT INTO numbers VALUES (?)"), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    // Row-wise layout: value and length of one set lie side by side, and the driver steps by
    // sizeof(Row), padding included, to reach the next set.
    struct Row {
        SQLINTEGER value;
        SQLLEN length;
    };
    // The driver reads the bound buffers at execute time, so these vectors must stay alive and
    // must not be resized until SQLExecute returns.
    std::vector<Row> rows(sets);
    std::vector<SQLINTEGER> values = c.values;
    std::vector<SQLLEN> lengths(sets, sizeof(SQLINTEGER));
    for (SQLULEN i = 0; i < sets; ++i)
        rows[i] = {c.values[i], static_cast<SQLLEN>(sizeof(SQLINTEGER))};
    // These are the statement's own implicit descriptors. They go away with the statement and must
    // not be freed here.
    SQLHDESC apd = SQL_NULL_HANDLE, ipd = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
    // The parameter is bound through its descriptors instead of SQLBindParameter: the
    // implementation side gets the SQL type, the application side below gets the C type and the
    // buffers.
    ASSERT_EQ(SQLSetDescRec(ipd, 1, SQL_INTEGER, 0, 0, 10, 0, nullptr, nullptr, nullptr), SQL_SUCCESS)
        << records(SQL_HANDLE_DESC, ipd);
    if (c.rowWise) {
        ASSERT_EQ(SQLSetDescRec(apd, 1, SQL_C_SLONG, 0, sizeof(SQLINTEGER), 0, 0, &rows[0].value, &rows[0].length,
                                &rows[0].length),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_DESC, apd);
        // The bind type is the distance in bytes between sets. The column-wise branch leaves it at
        // its default, which means separate arrays for values and lengths.
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
                  SQL_SUCCESS);
    } else {
        ASSERT_EQ(SQLSetDescRec(apd, 1, SQL_C_SLONG, 0, sizeof(SQLINTEGER), 0, 0, values.data(), lengths.data(),
                                lengths.data()),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_DESC, apd);
    }
    std::vector<SQLUSMALLINT> operations = c.operations;
    // 99 is none of the status codes, so an entry the driver never wrote shows up in the
    // comparison.
    std::vector<SQLUSMALLINT> statuses(sets, 99);
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    // With no operation array set, every parameter set is executed.
    if (!operations.empty()) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations.data(), 0), SQL_SUCCESS);
    }

    EXPECT_EQ(SQLExecute(stmt), c.rc) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(processed, c.processed);
    // No row count is checked after SQL_ERROR, so the rows value of such a shape has no effect.
    if (c.rc != SQL_ERROR) {
        EXPECT_EQ(rowCount(), c.rows);
    }
}

// The first two are operations the application sets; the other three are statuses the driver
// reports.
const SQLUSMALLINT P = SQL_PARAM_PROCEED;
const SQLUSMALLINT I = SQL_PARAM_IGNORE;
const SQLUSMALLINT OK = SQL_PARAM_SUCCESS;
const SQLUSMALLINT ERR = SQL_PARAM_ERROR;
const SQLUSMALLINT UNUSED = SQL_PARAM_UNUSED;

// Execution stops at the first failing set. In ThirdFails, sets 1 and 2 insert, -3 fails and 4
// stays unused: 3 processed, 2 rows, and a warning because some sets succeeded. In FirstFails none
// did, so the result is an error with 1 processed. IgnoredMiddle counts the skipped set as
// processed but not as a row, giving 3 and 2, and AllIgnored ends in SQL_NO_DATA.
const ArrayShape kShapes[] = {
    {"SingleSet", false, {}, {5}, SQL_SUCCESS, {OK}, 1, 1},
    {"ColumnWise", false, {}, {1, 2, 3}, SQL_SUCCESS, {OK, OK, OK}, 3, 3},
    {"RowWise", true, {}, {1, 2, 3, 4}, SQL_SUCCESS, {OK, OK, OK, OK}, 4, 4},
    {"IgnoredMiddle", false, {P, I, P}, {1, 2, 3}, SQL_SUCCESS, {OK, UNUSED, OK}, 3, 2},
    {"AllIgnored", true, {I, I}, {1, 2}, SQL_NO_DATA, {UNUSED, UNUSED}, 2, 0},
    {"ThirdFails", false, {}, {1, 2, -3, 4}, SQL_SUCCESS_WITH_INFO, {OK, OK, ERR, UNUSED}, 3, 2},
    {"FirstFails", true, {}, {-1, 2}, SQL_ERROR, {ERR, UNUSED}, 1, 0},
};
INSTANTIATE_TEST_SUITE_P(Shapes, ParameterArraysDm, ::testing::ValuesIn(kShapes),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
