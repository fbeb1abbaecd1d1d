// Statements with parameters through the unixODBC manager against the
// stand-in: a value of every SQL type (and its NULL) bound with
// SQLBindParameter, inserted and read back with SELECT, a WHERE clause with a
// parameter, a parameter array with statuses, rows processed and a failing
// set, the checks of a binding at execution, data at execution and
// SQLDescribeParam.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// The helpers below share the inherited stmt and dbc. A test usually prepares, binds its own local
// variables, executes, then drops the bindings with SQL_RESET_PARAMS before reading the table back
// with column, because a binding holds addresses and outlives both the execution and SQL_CLOSE.
class Params : public dmfixture::StandInTest {
protected:
    // GoogleTest calls this once for each suite, so the parameterized suites derived from Params
    // call it as well. The queries on the table demo depend on what is set up here, as no test
    // creates that table.
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo"}); }
    // Connects again with further options (";Key=value...") after the usual ones.
    void reconnect(const std::string& extra)
    {
        // The statement is freed before the connection it belongs to, and the variable is cleared
        // so that the dead handle cannot be used again. Everything set on the old statement is
        // lost, so a test calls this before it prepares or binds.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HANDLE;
        SQLDisconnect(dbc);
        connectWithStatement(extra);
    }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    SQLRETURN exec(const std::string& sql) { return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS); }
    void run(const std::string& sql)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // next line.
        ASSERT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << sdiag();
        // SQL_CLOSE discards a pending result so that stmt can execute again; it keeps parameter
        // bindings and statement attributes.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Binds parameter n as an input parameter.
    void bind(SQLUSMALLINT n, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, void* data,
              SQLLEN bufferLength, SQLLEN* indicator)
    {
        // SQLBindParameter stores the addresses of data and indicator and reads neither value yet.
        // Both variables must stay alive until the last execution that uses them, and changing
        // them in between changes what the next execution sends. Plain SQL_SUCCESS is required
        // here, so a binding accepted with a warning also fails.
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, n, SQL_PARAM_INPUT, cType, sqlType, size, digits, data,
                                                bufferLength, indicator))
            << sdiag();
    }
    std::string text(SQLUSMALLINT c)
    {
        // A longer value is cut to 511 characters and a terminator. SQLGetData then returns
        // SQL_SUCCESS_WITH_INFO, which counts as success below, so the caller gets the beginning
        // of the value without an error.
        char buf[512];
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(stmt, c, SQL_C_CHAR, buf, sizeof buf, &length);
        // The failure is returned as text so that the caller's comparison fails and prints the
        // diagnostic.
        if (!SQL_SUCCEEDED(rc))
            return "FAILED " + sdiag();
        // A NULL and a stored string "NULL" give the same result here, so test data should avoid
        // that string.
        return length == SQL_NULL_DATA ? "NULL" : std::string(buf);
    }
    // The single column of a query's rows as text, one row per entry.
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function with a result.
        EXPECT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << sdiag();
        // An error ends the loop in the same way as the end of the rows, so a failed fetch shows
        // up as missing entries in the result.
        while (SQL_SUCCEEDED(SQLFetch(stmt)))
            out.push_back(text(1));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

struct RoundTrip {
    // Becomes part of the table name and the whole name of the test case, so it must be unique and
    // made of letters and digits.
    const char* name;
    const char* declared;  // SQLite column declaration
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT cType;
    // The bytes exactly as the application's buffer holds them for cType.
    std::vector<unsigned char> value;
    // The marker -99 collides with no special ODBC length: SQL_NULL_DATA, SQL_DATA_AT_EXEC and
    // SQL_NTS are -1, -2 and -3, and the SQL_LEN_DATA_AT_EXEC values start at -100.
    SQLLEN length;         // -99: the value's size
    // A null pointer stands for a value too long for text(): the test then compares its first 511
    // characters and leaves out the WHERE step.
    const char* readBack;  // SELECT's text of the stored value
};

// Copies the object's memory as it is, in the machine's own byte order, because the driver reads
// the bound buffer as that C type. T must be trivially copyable.
template <typename T> std::vector<unsigned char> raw(const T& v)
{
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

std::vector<unsigned char> chars(const char* s) { return std::vector<unsigned char>(s, s + std::strlen(s)); }

std::vector<unsigned char> wchars(const char* s)
{
    std::vector<unsigned char> out;
    for (; *s; ++s) {
        // The cast to unsigned char keeps a byte above 0x7f from being sign-extended. Each
        // character becomes one SQLWCHAR, so with a two-byte SQLWCHAR "wide text" gives 18 bytes.
        const SQLWCHAR w = static_cast<unsigned char>(*s);
        const auto* p = reinterpret_cast<const unsigned char*>(&w);
        out.insert(out.end(), p, p + sizeof w);
    }
    return out;
}

// The fractions 2.25, -0.5 and 1.5 are exact in binary, so their text does not depend on rounding.
// The binary value has a zero byte in the middle, which would cut it short if it were handled as a
// C string. A timestamp reads back with six fraction digits whatever was sent, so .25 returns as
// .250000.
const RoundTrip kRoundTrips[] = {
    {"Integer", "INTEGER", SQL_INTEGER, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(-123456), -99, "-123456"},
    {"IntegerFromText", "INTEGER", SQL_INTEGER, 10, 0, SQL_C_CHAR, chars("77"), 2, "77"},
    {"Smallint", "SMALLINT", SQL_SMALLINT, 5, 0, SQL_C_SSHORT, raw<SQLSMALLINT>(-300), -99, "-300"},
    {"Tinyint", "TINYINT", SQL_TINYINT, 3, 0, SQL_C_STINYINT, raw<SQLSCHAR>(12), -99, "12"},
    {"Bigint", "BIGINT", SQL_BIGINT, 19, 0, SQL_C_SBIGINT, raw<SQLBIGINT>(9000000000123LL), -99, "9000000000123"},
    {"Double", "DOUBLE", SQL_DOUBLE, 15, 0, SQL_C_DOUBLE, raw<double>(2.25), -99, "2.25"},
    {"Float", "FLOAT", SQL_FLOAT, 15, 0, SQL_C_FLOAT, raw<float>(-0.5f), -99, "-.5"},
    {"Real", "REAL", SQL_REAL, 7, 0, SQL_C_FLOAT, raw<float>(1.5f), -99, "1.5"},
    {"Bit", "BIT", SQL_BIT, 1, 0, SQL_C_BIT, raw<unsigned char>(1), -99, "1"},
    {"Decimal", "DECIMAL(10,2)", SQL_DECIMAL, 10, 2, SQL_C_CHAR, chars("123.45"), 6, "123.45"},
    {"NegativeNumeric", "NUMERIC(10,2)", SQL_NUMERIC, 10, 2, SQL_C_CHAR, chars("-7.25"), 5, "-7.25"},
    {"Varchar", "VARCHAR(20)", SQL_VARCHAR, 20, 0, SQL_C_CHAR, chars("hello"), 5, "hello"},
    {"Char", "CHAR(5)", SQL_CHAR, 5, 0, SQL_C_CHAR, chars("abc"), 3, "abc"},
    {"WideVarchar", "VARCHAR(20)", SQL_WVARCHAR, 20, 0, SQL_C_WCHAR, wchars("wide text"), -99, "wide text"},
    {"Longvarchar", "TEXT", SQL_LONGVARCHAR, 100000, 0, SQL_C_CHAR, std::vector<unsigned char>(70000, 'q'), -99,
     nullptr},
    {"Varbinary", "BLOB", SQL_VARBINARY, 10, 0, SQL_C_BINARY, std::vector<unsigned char>{0xde, 0xad, 0x00, 0x01}, 4,
     "DEAD0001"},
    {"Date", "DATE", SQL_TYPE_DATE, 10, 0, SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2024, 2, 29}), -99, "2024-02-29"},
    {"Time", "TIME", SQL_TYPE_TIME, 8, 0, SQL_C_TYPE_TIME, raw(SQL_TIME_STRUCT{13, 14, 15}), -99, "13:14:15"},
    {"Timestamp", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 19, 0, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 0}), -99, "2021-06-07 08:09:10.000000"},
    {"TimestampFromText", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 23, 3, SQL_C_CHAR, chars("2001-02-03 04:05:06.25"), 22,
     "2001-02-03 04:05:06.250000"},
    {"Guid", "VARCHAR(36)", SQL_GUID, 36, 0, SQL_C_CHAR, chars("12345678-9abc-def0-1234-56789abcdef0"), 36,
     "12345678-9abc-def0-1234-56789abcdef0"},
};

class ParamRoundTrip : public Params, public ::testing::WithParamInterface<RoundTrip> {};

// Inserts the case's value under key 1 and a NULL under key 2 with one prepared statement, reads
// both back as text, and then, for the cases that allow it, looks for the value again with the
// same binding in a WHERE clause.
TEST_P(ParamRoundTrip, InsertedValueAndNullReadBack)
{
    const RoundTrip& c = GetParam();
    const std::string table = std::string("rt_") + c.name;
    run("DROP TABLE IF EXISTS " + table);
    run("CREATE TABLE " + table + " (k INTEGER, v " + c.declared + ")");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)("INSERT INTO " + table + " (k, v) VALUES (?, ?)").c_str(),
                                         SQL_NTS)))
        << sdiag();
    SQLINTEGER key = 1;
    SQLLEN keyLength = sizeof key;
    std::vector<unsigned char> value = c.value;
    value.resize(value.size() + 4, 0);  // room for a terminator
    // The length comes from c.value and not from the padded copy, so the four extra bytes enlarge
    // the buffer but are not sent. For Integer the buffer is 8 bytes long and the length is 4.
    SQLLEN length = c.length == -99 ? static_cast<SQLLEN>(c.value.size()) : c.length;
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyLength);
    bind(2, c.cType, c.sqlType, c.size, c.digits, value.data(), static_cast<SQLLEN>(value.size()), &length);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    // Starts at a value that is no valid row count here, so a call that leaves it untouched fails
    // the check.
    SQLLEN count = -5;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    EXPECT_EQ(1, count);
    // The binding refers to key and length by address, so changing the variables is enough to send
    // a second row without binding again.
    key = 2;
    length = SQL_NULL_DATA;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    // SQL_CLOSE leaves the bindings in place, so they are dropped separately before a statement
    // without markers runs.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Ordering by k puts the value in got[0] and the NULL in got[1].
    const std::vector<std::string> got = column("SELECT v FROM " + table + " ORDER BY k");
    ASSERT_EQ(2u, got.size());
    // Without an expected text, the value itself is compared, cut to the 511 characters that fit
    // into the buffer of text(). For Longvarchar that is the first 511 of 70000 letters.
    if (c.readBack != nullptr)
        EXPECT_EQ(c.readBack, got[0]);
    else
        EXPECT_EQ(std::string(c.value.begin(), c.value.end()).substr(0, 511), got[0]);
    EXPECT_EQ("NULL", got[1]);
    // The stored value found again through a parameter in a WHERE clause.
    if (c.readBack != nullptr && c.sqlType != SQL_REAL && c.sqlType != SQL_FLOAT) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLPrepare(stmt, (SQLCHAR*)("SELECT k FROM " + table + " WHERE v = ?").c_str(), SQL_NTS)));
        // The second insert left SQL_NULL_DATA in length. Without this line the clause would
        // compare with NULL and find no row.
        length = c.length == -99 ? static_cast<SQLLEN>(c.value.size()) : c.length;
        bind(1, c.cType, c.sqlType, c.size, c.digits, value.data(), static_cast<SQLLEN>(value.size()), &length);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        EXPECT_EQ("1", text(1));
        // Only row 1 may match: comparing the NULL in row 2 with a value is not true in SQL.
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// The lambda supplies the case name as the test name in place of GoogleTest's running number.
INSTANTIATE_TEST_SUITE_P(Types, ParamRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// A BIT takes 0 or 1, so the text "2" is refused with 22003 when the statement executes, not when
// it is bound. The same prepared statement and binding then have to work with a valid value, and
// the single row at the end shows that the refused one was not stored.
TEST_F(Params, RefusedValueFailsTheExecuteAndTheNextOneWorks)
{
    run("DROP TABLE IF EXISTS refused");
    run("CREATE TABLE refused (v BIT)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO refused (v) VALUES (?)", SQL_NTS)));
    char value[8] = "2";
    SQLLEN length = 1;
    bind(1, SQL_C_CHAR, SQL_BIT, 1, 0, value, sizeof value, &length);
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    EXPECT_EQ("22003", sdiag().substr(0, 5));
    // Changes the bound buffer in place; the next execution reads "1" through the existing
    // binding.
    value[0] = '1';
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(std::vector<std::string>{"1"}, column("SELECT v FROM refused"));
}

// Uses column-wise binding: each parameter is bound to the start of an array, and set i takes
// element i of the values and of the lengths. The first execution succeeds for all sets, and the
// second has one failing set in the middle.
TEST_F(Params, ArrayOfThreeSetsWithStatuses)
{
    run("DROP TABLE IF EXISTS arr");
    run("CREATE TABLE arr (id INTEGER PRIMARY KEY, name VARCHAR(10))");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO arr (id, name) VALUES (?, ?)", SQL_NTS)));
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN idLengths[3] = {4, 4, 4};
    // The row width of 10 is also the distance between elements, so it must equal the buffer
    // length given to bind below.
    char names[3][10] = {"one", "two", "three"};
    SQLLEN nameLengths[3] = {3, SQL_NULL_DATA, 5};
    // 99 is no SQL_PARAM_ status, so an entry the driver did not write is noticed.
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    // This attribute is an integer passed in the pointer argument, not the address of one.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0)));
    // For a fixed-size C type the distance between elements follows from the type, so a buffer
    // length of 0 is enough.
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, idLengths);
    // The buffer length of 10 makes set i start at names + 10 * i; the second set is NULL through
    // its length, whatever its text says.
    bind(2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, names, 10, nameLengths);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(3u, processed);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[i]) << i;
    SQLLEN count = 0;
    // The count covers the whole array: three sets with one inserted row each give 3.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    EXPECT_EQ(3, count);

    // Set 2 breaks the primary key; the others go in.
    ids[0] = 4;
    // Id 1 is already in the table from the first execution.
    ids[1] = 1;
    ids[2] = 5;
    // memset fills bytes, so each two-byte entry becomes 0x6363, or 25443, and not 99. That is no
    // status code either.
    std::memset(statuses, 99, sizeof statuses);
    // Accepts SQL_ERROR as well as SQL_SUCCESS_WITH_INFO; the status array tells which set failed.
    EXPECT_NE(SQL_SUCCESS, SQLExecute(stmt));
    EXPECT_EQ(3u, processed);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[0]);
    // The third status shows that the execution goes on after the failing set.
    EXPECT_EQ(SQL_PARAM_ERROR, statuses[1]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[2]);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // SQL_RESET_PARAMS does not touch statement attributes. The array size would apply to the next
    // execution, and the two pointers refer to local variables of this test.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0)));
    // The names were not changed between the executions, so id 4 was stored with the first name
    // and id 5 with the third. COALESCE is needed because joining text with NULL gives NULL.
    EXPECT_EQ((std::vector<std::string>{"1 one", "2 NULL", "3 three", "4 one", "5 three"}),
              column("SELECT id || ' ' || COALESCE(name, 'NULL') FROM arr ORDER BY id"));
}

TEST_F(Params, ArraySetMarkedIgnoredIsNotSent)
{
    run("DROP TABLE IF EXISTS ign");
    run("CREATE TABLE ign (id INTEGER)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO ign (id) VALUES (?)", SQL_NTS)));
    SQLINTEGER ids[3] = {10, 20, 30};
    SQLLEN lengths[3] = {4, 4, 4};
    // One entry for each parameter set; the driver reads the array at execution, so it has to stay
    // alive until then.
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0)));
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, lengths);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[0]);
    // An ignored set is reported as unused, which differs from both success and error.
    EXPECT_EQ(SQL_PARAM_UNUSED, statuses[1]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[2]);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
    EXPECT_EQ((std::vector<std::string>{"10", "30"}), column("SELECT id FROM ign ORDER BY id"));
}

// The body of the last execute the stand-in received, in hexadecimal.
std::string lastExecuteBody()
{
    // Each received request is expected on a line of its own, with its body in hexadecimal after "
    // body=". The result stays empty if there was no execute request.
    const std::string log = dmfixture::StandInTest::standIn->get("/standin/received?hex=1");
    std::string body;
    std::size_t at = 0;
    // Each match overwrites body, so the last request in the log wins.
    while ((at = log.find("POST execute", at)) != std::string::npos) {
        const std::size_t start = log.find(" body=", at);
        const std::size_t end = log.find('\n', at);
        // The body must begin before the line ends; otherwise " body=" belongs to a later request.
        // The 6 skips the length of " body=". On a last line without a newline, end is npos and
        // the body runs to the end of the log.
        if (start != std::string::npos && start < end)
            body = log.substr(start + 6, end - start - 6);
        at = end;
    }
    return body;
}

std::string hexOf(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Iterating as unsigned char keeps bytes above 0x7f from becoming negative indexes. The high
    // half comes first and the digits are lower case, so 0x1d gives "1d".
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Compares complete execute requests byte for byte, first for a single set and then for an array
// of three. Any change to the encoding or to the order of the fields fails here even if the values
// still arrive correctly.
TEST_F(Params, RequestBytesOfOneSetAndOfAnArray)
{
    run("DROP TABLE IF EXISTS j");
    run("CREATE TABLE j (v INTEGER)");
    const std::string sql = "INSERT INTO j (v) VALUES (?)";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)));
    // The three values show a small number, a negative one (fffffffe) and the byte order:
    // 0x01020304 must travel as 01 02 03 04, the highest byte first.
    SQLINTEGER values[3] = {5, -2, 0x01020304};
    SQLLEN lengths[3] = {4, 4, 4};
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 0, lengths);
    // The nullability is part of the request, so it is read from the implementation parameter
    // descriptor instead of being assumed.
    SQLHDESC ipd = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr)));
    SQLSMALLINT nullable = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ipd, 1, SQL_DESC_NULLABLE, &nullable, 0, nullptr)));
    // SQL text (compressed length 28 + 19), one parameter, its description:
    // INTEGER, precision 10, scale 0, nullability, no name, signed, input.
    const std::string text = hexOf(std::string(1, static_cast<char>(28 + 19)) + sql) + "14";
    // Small numbers are written with 19 added, like the text length above: precision 10 gives 29,
    // or 1d, and scale 0 gives 13.
    const std::string description = std::string("171d13") + hexOf(std::string(1, static_cast<char>(nullable))) +
                                    "120114";
    // Empties the log so that an execute which sends nothing gives an empty body and not that of
    // an earlier request.
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    const std::string one = lastExecuteBody();
    // Kind 48, the row limits (maximum fetch rows as the connection has it),
    // the value 04 + four bytes, no set marker, the end.
    ASSERT_GE(one.size(), 8u);
    // The second byte depends on a connection setting, so it is copied from the received body and
    // not checked. Only the first element of values is sent, because the array size is still 1.
    EXPECT_EQ("30" + one.substr(2, 2) + "0013" + text + description + "0400000005" + "ff", one);

    // The prepared text and the binding stay in place, so the following request differs only
    // through the array size.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    // Kind 52 without the limits, 53 before each set, then 54 and the end.
    EXPECT_EQ("34" + text + description + "35" + "0400000005" + "35" + "04fffffffe" + "35" + "0401020304" + "36" +
                  "ff",
              lastExecuteBody());
    SQLLEN count = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    EXPECT_EQ(3, count);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
    // The 5 appears twice, once from the single execution and once from the array; 16909060 is
    // 0x01020304.
    EXPECT_EQ((std::vector<std::string>{"-2", "5", "5", "16909060"}), column("SELECT v FROM j ORDER BY v"));
}

// ---- the checks of a binding at execution ----

struct CheckCase {
    const char* name;
    const char* declared;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT cType;
    std::vector<unsigned char> value;
    SQLLEN length;          // -99: the value's size
    // Appended to the usual connection options, so it begins with a semicolon; an empty string
    // keeps the connection as it is.
    const char* options;    // connection options added
    // The five characters of the expected SQLSTATE, compared with the start of the diagnostic
    // text.
    const char* state;      // "" accepted
    // May be null only when state is not empty, because the accepted path builds a std::string
    // from it.
    const char* readBack;   // the stored value, when accepted
};

class ParamsCheck : public Params, public ::testing::WithParamInterface<CheckCase> {};

// The call to bind must succeed in every case, including those with an invalid size or value,
// since the refusal is expected from SQLExecute. A refused case must store no row, and an accepted
// one must store exactly the text of readBack.
TEST_P(ParamsCheck, BindingIsCheckedAtExecution)
{
    const CheckCase& c = GetParam();
    // This has to come first, because reconnect replaces the statement that everything below uses.
    if (*c.options != 0)
        reconnect(c.options);
    const std::string table = std::string("chk_") + c.name;
    run("DROP TABLE IF EXISTS " + table);
    run("CREATE TABLE " + table + " (k INTEGER, v " + c.declared + ")");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)("INSERT INTO " + table + " (k, v) VALUES (?, ?)").c_str(),
                                         SQL_NTS)))
        << sdiag();
    SQLINTEGER key = 1;
    SQLLEN keyLength = sizeof key;
    std::vector<unsigned char> value = c.value;
    value.resize(value.size() + 4, 0);
    SQLLEN length = c.length == -99 ? static_cast<SQLLEN>(c.value.size()) : c.length;
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyLength);
    bind(2, c.cType, c.sqlType, c.size, c.digits, value.data(), static_cast<SQLLEN>(value.size()), &length);
    const SQLRETURN rc = SQLExecute(stmt);
    if (*c.state != 0) {
        EXPECT_EQ(SQL_ERROR, rc);
        const std::string d = sdiag();
        EXPECT_EQ(c.state, d.substr(0, 5)) << d;
        // The record names the parameter, once.
        const std::size_t at = d.find("arameter 2");
        // The search text leaves out the first letter, so it matches "Parameter" as well as
        // "parameter".
        EXPECT_NE(std::string::npos, at) << d;
        if (at != std::string::npos) {
            EXPECT_EQ(std::string::npos, d.find("arameter 2", at + 1)) << d;
        }
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        EXPECT_TRUE(column("SELECT v FROM " + table).empty());
        return;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sdiag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // As stored: the text the service keeps, not a typed conversion of it.
    EXPECT_EQ(std::vector<std::string>{c.readBack}, column("SELECT v || '' FROM " + table));
}

// A timestamp's size counts characters: 16 ends with the minutes, 19 with the seconds, and a
// fraction of s digits needs 20 + s, so 23 goes with 3 digits. Size 20 would leave a point without
// digits and is refused. The struct's fraction is in billionths: 250000000 is .25, and 123456789
// at scale 3 is either cut to .123 or refused with 22008, depending on the connection option.
const CheckCase kChecks[] = {
    {"Timestamp16", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 16, 0, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 0, 0}), -99, "", "", "2021-06-07 08:09:00"},
    {"Timestamp19", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 19, 0, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 0}), -99, "", "", "2021-06-07 08:09:10"},
    {"Timestamp20", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 20, 0, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 0}), -99, "", "HY104", nullptr},
    {"Timestamp23", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 23, 3, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 250000000}), -99, "", "", "2021-06-07 08:09:10.25"},
    {"NumericPrecisionZero", "NUMERIC(10,2)", SQL_NUMERIC, 0, 0, SQL_C_CHAR, chars("1.5"), 3, "", "HY104", nullptr},
    {"TimeScale3Truncated", "TIME", SQL_TYPE_TIME, 12, 3, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 123456789}), -99, ";TimestampTruncationBehavior=1", "",
     "08:09:10.123"},
    {"TimeScale3NotTruncated", "TIME", SQL_TYPE_TIME, 12, 3, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 123456789}), -99, "", "22008", nullptr},
    {"BitFromTwo", "BIT", SQL_BIT, 1, 0, SQL_C_CHAR, chars("2"), 1, "", "22003", nullptr},
    {"BinaryLongerThanColumn", "BLOB", SQL_VARBINARY, 2, 0, SQL_C_BINARY,
     std::vector<unsigned char>{1, 2, 3, 4}, 4, "", "22001", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParamsCheck, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

// Nothing is prepared or executed: the descriptor fields must be readable as soon as the parameter
// is bound.
TEST_F(Params, BindingFillsTheImplementationRecord)
{
    SQL_INTERVAL_STRUCT interval{};
    SQLLEN length = sizeof interval;
    // The size of 18 fits two digits of days, ten characters for " hh:mm:ss." and six fraction
    // digits, in line with the leading precision of 2 and the scale of 6 expected below.
    bind(1, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, 18, 6, &interval, 0, &length);
    SQLHDESC ipd = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr)));
    SQLINTEGER leading = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ipd, 1, SQL_DESC_DATETIME_INTERVAL_PRECISION, &leading, 0, nullptr)));
    EXPECT_EQ(2, leading);
    SQLSMALLINT scale = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ipd, 1, SQL_DESC_SCALE, &scale, 0, nullptr)));
    EXPECT_EQ(6, scale);
    SQLSMALLINT count = 0;
    // Record 0 is the descriptor's header, whose count is the highest bound parameter number.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ipd, 0, SQL_DESC_COUNT, &count, 0, nullptr)));
    EXPECT_EQ(1, count);
    SQLINTEGER v = 0;
    SQLLEN vLength = sizeof v;
    // 7 is no valid parameter direction. The call is made directly because bind always passes
    // SQL_PARAM_INPUT and asserts success.
    EXPECT_EQ(SQL_ERROR, SQLBindParameter(stmt, 1, 7, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &vLength));
    EXPECT_EQ("HY105", sdiag().substr(0, 5));
}

TEST_F(Params, NumParamsCountsTheMarkers)
{
    // The count comes from the prepared text alone; no parameter is bound and nothing is executed.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"SELECT ?, ?, ? FROM demo", SQL_NTS))) << sdiag();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumParams(stmt, &count));
    EXPECT_EQ(3, count);
}

// The service quotes with the apostrophe and the double quote: a marker
// between them is text, one between grave accents is a marker.
struct QuotedMarkerCase {
    const char* name;
    const char* sql;
    SQLSMALLINT markers;
};

class QuotedMarkers : public Params, public ::testing::WithParamInterface<QuotedMarkerCase> {};

TEST_P(QuotedMarkers, NumParamsCountsOutsideTheServiceQuotes)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)GetParam().sql, SQL_NTS))) << sdiag();
    // Starts at -1 so that a count which was never written cannot pass for a result.
    SQLSMALLINT count = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLNumParams(stmt, &count)) << sdiag();
    EXPECT_EQ(GetParam().markers, count);
}

INSTANTIATE_TEST_SUITE_P(
    Quotes, QuotedMarkers,
    ::testing::Values(QuotedMarkerCase{"GraveAccent", "SELECT a AS `x?` FROM demo WHERE b = ?", 2},
                      QuotedMarkerCase{"GraveAccentInsideAnEscape", "SELECT {fn ucase(`?`)}, ? FROM demo", 2},
                      QuotedMarkerCase{"Apostrophe", "SELECT 'x?' FROM demo WHERE b = ?", 1},
                      QuotedMarkerCase{"DoubleQuote", "SELECT a AS \"x?\" FROM demo WHERE b = ?", 1}),
    [](const ::testing::TestParamInfo<QuotedMarkerCase>& i) { return std::string(i.param.name); });

// ---- data at execution ----

// A long value: bytes 0..255 over and over, or letters for text.
std::vector<char> longValue(std::size_t size, bool text)
{
    std::vector<char> v(size);
    // In binary data each block of 256 bytes holds every byte value once, and i / 256 shifts the
    // next block by one: index 0 gives 0 and index 256 gives 1. Neighbouring blocks therefore
    // differ, so a lost or swapped piece shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i)
        v[i] = text ? static_cast<char>('a' + i % 26) : static_cast<char>(i * 7 + i / 256);
    return v;
}

struct AtExecCase {
    const char* name;
    bool text;           // CLOB (text) or BLOB
    std::size_t size;
    bool announced;      // SQL_LEN_DATA_AT_EXEC(size) with that column size, else SQL_DATA_AT_EXEC and size 0
};

// Adds a reader for values longer than the fixed buffer of text().
class ParamsAtExec : public Params, public ::testing::WithParamInterface<AtExecCase> {
protected:
    // Reads column 1 of the current row whole.
    std::vector<char> readLong(SQLSMALLINT cType)
    {
        std::vector<char> out;
        // The extra byte is for the terminator of character data. Text therefore arrives in pieces
        // of 65536 characters, so 1048577 characters take 17 calls, while binary data uses the
        // whole buffer.
        std::vector<char> piece(65536 + 1);
        for (;;) {
            SQLLEN length = 0;
            const SQLRETURN rc = SQLGetData(stmt, 1, cType, piece.data(), static_cast<SQLLEN>(piece.size()), &length);
            // SQLGetData continues where the previous call stopped and returns SQL_NO_DATA once
            // the value has been read completely.
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sdiag();
            if (!SQL_SUCCEEDED(rc) || length == SQL_NULL_DATA)
                break;
            const std::size_t room = piece.size() - (cType == SQL_C_CHAR ? 1 : 0);
            // The length reported is what was left before this call, or SQL_NO_TOTAL if unknown,
            // so it can exceed what was delivered. It is limited to the room in the buffer: with
            // 100000 characters left, 65536 are taken.
            const std::size_t got =
                length == SQL_NO_TOTAL || static_cast<std::size_t>(length) > room ? room : static_cast<std::size_t>(length);
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
            // SQL_SUCCESS marks the last piece; a cut piece returns SQL_SUCCESS_WITH_INFO and the
            // loop goes on.
            if (rc == SQL_SUCCESS)
                break;
        }
        return out;
    }
};

// Follows the order that data at execution requires: SQLExecute asks for data, SQLParamData names
// the parameter, SQLPutData delivers the pieces, and a second SQLParamData finishes the execution.
// The stored value is then read back and compared.
TEST_P(ParamsAtExec, LongValueSentInPiecesReadsBackEqual)
{
    const AtExecCase& c = GetParam();
    // Room for the largest value without an announced length.
    reconnect(";DefaultLongDataBuffLen=8192");
    const std::string table = std::string("dae_") + c.name;
    run("DROP TABLE IF EXISTS " + table);
    run("CREATE TABLE " + table + " (k INTEGER, v " + (c.text ? "TEXT" : "BLOB") + ")");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)("INSERT INTO " + table + " (k, v) VALUES (?, ?)").c_str(),
                                         SQL_NTS)));
    SQLINTEGER key = 1;
    SQLLEN keyLength = sizeof key;
    int token = 2;  // what SQLParamData hands back for the long value
    // The macro hides the size in a negative length: 1024 bytes are announced as -1124. The
    // variable is read at execution and so must outlive it.
    SQLLEN atExec = c.announced ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(c.size)) : SQL_DATA_AT_EXEC;
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyLength);
    // The address of token is bound in place of data. It only identifies the parameter, and its
    // value is never sent.
    bind(2, c.text ? SQL_C_CHAR : SQL_C_BINARY, c.text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY,
         c.announced ? c.size : 0, 0, &token, 0, &atExec);
    const std::vector<char> value = longValue(c.size, c.text);
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << sdiag();
    SQLPOINTER named = nullptr;
    // Parameter 1 has its value in key, so the first parameter asked for is the second one.
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &named)) << sdiag();
    EXPECT_EQ(&token, named);
    // Not a divisor of the larger sizes, so their last piece is shorter: 1048577 bytes go as three
    // pieces of 300000 and one of 148577.
    const std::size_t pieceSize = 300000;
    std::size_t sent = 0;
    // The loop body runs at least once, so an empty value still gets one SQLPutData call with
    // length 0.
    do {
        const std::size_t n = std::min(pieceSize, c.size - sent);
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, const_cast<char*>(value.data() + sent), static_cast<SQLLEN>(n)))
            << sdiag() << " at " << sent;
        sent += n;
    } while (sent < c.size);
    // With no parameter left to ask for, this call completes the insert and returns its result.
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &named)) << sdiag();
    SQLLEN count = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    EXPECT_EQ(1, count);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT v FROM " + table))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
    const std::vector<char> got = readLong(c.text ? SQL_C_CHAR : SQL_C_BINARY);
    EXPECT_EQ(value.size(), got.size());
    // Compared as one condition so that a failure does not print the contents; the check above
    // already reports the sizes.
    EXPECT_TRUE(value == got);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// The sizes cover an empty value, a small one, one a single byte over 1 MiB and one of several
// MiB. The announced cases also give the size in the binding.
const AtExecCase kAtExec[] = {
    {"BlobEmpty", false, 0, false},
    {"BlobKiB", false, 1024, false},
    {"BlobMiBPlusOne", false, 1048577, false},
    {"BlobFiveMiB", false, 5 * 1048576, false},
    {"BlobKiBAnnounced", false, 1024, true},
    {"BlobMiBPlusOneAnnounced", false, 1048577, true},
    {"ClobEmpty", true, 0, false},
    {"ClobKiB", true, 1024, false},
    {"ClobMiBPlusOne", true, 1048577, false},
    {"ClobFiveMiB", true, 5 * 1048576, false},
    {"ClobKiBAnnounced", true, 1024, true},
    {"ClobMiBPlusOneAnnounced", true, 1048577, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParamsAtExec, ::testing::ValuesIn(kAtExec),
                         [](const ::testing::TestParamInfo<AtExecCase>& i) { return std::string(i.param.name); });

TEST_F(Params, AtExecBeyondTheLongDataBufferIsRefusedAndEndsTheExecution)
{
    // DefaultLongDataBuffLen 1024 KiB: a value without a column size takes 1 MiB.
    run("DROP TABLE IF EXISTS dae_limit");
    run("CREATE TABLE dae_limit (v BLOB)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO dae_limit (v) VALUES (?)", SQL_NTS)));
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    int token = 1;
    // The column size of 0 and SQL_DATA_AT_EXEC give the driver no length, so the buffer limit
    // applies.
    bind(1, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, &token, 0, &atExec);
    const std::vector<char> value = longValue(1048577, false);
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << sdiag();
    SQLPOINTER named = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &named));
    // Exactly 1024 * 1024 bytes are still accepted; the single byte that follows goes over the
    // limit.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, const_cast<char*>(value.data()), 1048576)) << sdiag();
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, const_cast<char*>(value.data()), 1));
    const std::string d = sdiag();
    EXPECT_EQ("22001", d.substr(0, 5));
    EXPECT_NE(std::string::npos, d.find("DefaultLongDataBuffLen")) << d;
    // The execution ended with the refused piece; the statement runs again.
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, &named));
    // HY010 is the function sequence error: no execution is waiting for data any more.
    EXPECT_EQ("HY010", sdiag().substr(0, 5));
    // Starts again with the same prepared text and binding, this time staying at the limit.
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << sdiag();
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &named));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, const_cast<char*>(value.data()), 1048576)) << sdiag();
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &named)) << sdiag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // A single row shows that the refused execution stored nothing.
    EXPECT_EQ(std::vector<std::string>{"1048576"}, column("SELECT length(v) FROM dae_limit"));
}

TEST_F(Params, AtExecNullThenDataAndASecondFixedPieceAreRefused)
{
    run("DROP TABLE IF EXISTS dae_null");
    run("CREATE TABLE dae_null (n INTEGER, v TEXT)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO dae_null (n, v) VALUES (?, ?)", SQL_NTS)));
    SQLLEN atExec1 = SQL_DATA_AT_EXEC;
    SQLLEN atExec2 = SQL_DATA_AT_EXEC;
    // The two elements differ by address, and this is how SQLParamData tells the parameters apart.
    int tokens[2] = {1, 2};
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &tokens[0], 0, &atExec1);
    bind(2, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, &tokens[1], 0, &atExec2);
    SQLPOINTER named = nullptr;
    SQLINTEGER number = 42;
    // A second piece of a number.
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << sdiag();
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &named));
    EXPECT_EQ(&tokens[0], named);
    // The C type SQL_C_SLONG fixes the size, so the length of 0 is ignored and the whole number is
    // taken.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, &number, 0)) << sdiag();
    // A fixed-size value has to arrive in one call; a second piece is refused and ends the
    // execution, so the next SQLExecute starts from the beginning.
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, &number, 0));
    EXPECT_EQ("22003", sdiag().substr(0, 5));
    // Data after NULL.
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << sdiag();
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &named));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, &number, 0)) << sdiag();
    // Moves on from the number to the text parameter, hence SQL_NEED_DATA again and the second
    // token.
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &named)) << sdiag();
    EXPECT_EQ(&tokens[1], named);
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, nullptr, SQL_NULL_DATA)) << sdiag();
    // A NULL is complete in itself, so nothing can be appended to it; HY020 reports the attempt to
    // join data to it.
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, const_cast<char*>("late"), 4));
    EXPECT_EQ("HY020", sdiag().substr(0, 5));
    // Nothing went in; a NULL alone does.
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << sdiag();
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &named));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, &number, 0)) << sdiag();
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &named)) << sdiag();
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, nullptr, SQL_NULL_DATA)) << sdiag();
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &named)) << sdiag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // One row is expected, from the third execution only; COALESCE makes its NULL visible in the
    // joined text.
    EXPECT_EQ(std::vector<std::string>{"42 NULL"}, column("SELECT n || ' ' || COALESCE(v, 'NULL') FROM dae_null"));
}

// ---- description ----

TEST_F(Params, DescribeParamReportsTheDeclaredTypes)
{
    run("DROP TABLE IF EXISTS descr");
    run("CREATE TABLE descr (i INTEGER, s VARCHAR(30), d DECIMAL(10,2))");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO descr (i, s, d) VALUES (?, ?, ?)", SQL_NTS)));
    struct Expected {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    // Character parameters as the driver reports character columns.
    SQLHSTMT probe = SQL_NULL_HANDLE;
    // A second statement is used so that the insert stays prepared on stmt for the
    // SQLDescribeParam calls below.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &probe)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(probe, (SQLCHAR*)"SELECT s FROM descr", SQL_NTS)));
    SQLSMALLINT textType = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(probe, 1, nullptr, 0, nullptr, &textType, nullptr, nullptr, nullptr)));
    SQLFreeHandle(SQL_HANDLE_STMT, probe);
    // Either character type is allowed; what counts is that the parameter is reported in the same
    // way as the column.
    EXPECT_TRUE(textType == SQL_VARCHAR || textType == SQL_WVARCHAR) << textType;
    const Expected expected[] = {{SQL_INTEGER, 10, 0}, {textType, 30, 0}, {SQL_DECIMAL, 10, 2}};
    for (SQLUSMALLINT p = 1; p <= 3; ++p) {
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        // The description is available after SQLPrepare alone, with no parameter bound.
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(stmt, p, &type, &size, &digits, &nullable)) << sdiag();
        EXPECT_EQ(expected[p - 1].type, type) << p;
        EXPECT_EQ(expected[p - 1].size, size) << p;
        EXPECT_EQ(expected[p - 1].digits, digits) << p;
    }
    // Parameter numbers run from 1 to 3 here, so 0 and 4 are the nearest invalid ones on each
    // side; 07009 is the state for an invalid index.
    for (SQLUSMALLINT p : {0, 4}) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        EXPECT_EQ(SQL_ERROR, SQLDescribeParam(stmt, p, &type, &size, &digits, &nullable)) << p;
        EXPECT_EQ("07009", sdiag().substr(0, 5)) << p;
    }
}

}  // namespace

#endif
