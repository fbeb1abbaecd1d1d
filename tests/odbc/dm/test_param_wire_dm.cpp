// Parameters as the stand-in receives them, through the unixODBC manager:
// the value bytes of every SQL type from the C types applications bind (and
// each NULL), read back with SELECT; parameter arrays with an ignored set
// and with a set that breaks a constraint; arrays and long values that
// outgrow the service's request size and go ahead in upload pieces; and the
// values of output parameters.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// Bytes become two lowercase digits each, high nibble first, so 0xe9 gives "e9". The loop variable
// is unsigned char because a signed char above 0x7f would shift to a negative index into kHex.
std::string hexOf(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// One line of the stand-in's journal.
struct Received {
    // The request's verb as the journal prints it, "POST" for upload pieces and "GET" for the
    // clear request.
    std::string method;
    std::string action;  // with its query string
    // Two digits stand for one byte, so the tests halve the length for a byte count. It stays
    // empty when the journal line has no body.
    std::string body;    // hexadecimal
};

// The helpers all work on the one env, dbc and stmt of the base fixture. A test therefore creates
// its table first, prepares, binds, clears the journal, executes, and only then runs a checking
// query, because that query replaces the prepared statement.
class ParamWire : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override
    {
        // The port is above zero only if the service started; without this check each request
        // below would fail with a less telling message.
        ASSERT_GT(standIn->port, 0);
        // Settings and faults are cleared before the login in connectWithStatement, because the
        // request size is handed out at login and a leftover fault could hit the wrong request.
        standIn->get("/standin/info?reset=1");
        standIn->get("/standin/fault?clear=1");
        // A fatal failure inside a helper only leaves that helper. The wrapper makes it end SetUp
        // as well, so no connection is tried on handles that were not allocated.
        ASSERT_NO_FATAL_FAILURE(allocateHandles());
        connectWithStatement();
    }
    void TearDown() override
    {
        // The handles go first, so the requests a disconnect may cause still meet the test's own
        // settings; the reset then leaves nothing for the next test.
        freeHandles();
        standIn->get("/standin/info?reset=1");
        standIn->get("/standin/fault?clear=1");
    }
    // Unlike SetUp this keeps the environment and allocates only a new connection handle, so it is
    // meant to follow disconnect, which has freed the old one.
    void connect()
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        connectWithStatement();
    }
    // Tears down from the inside out: the statement, then the session, then the connection handle.
    // Each handle is set to null afterwards, so a second call skips what is already gone.
    void disconnect()
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HANDLE;
        if (dbc != SQL_NULL_HANDLE) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        dbc = SQL_NULL_HANDLE;
    }
    // Later logins get database information integer 30 (the request size).
    void reconnectWithRequestSize(int size)
    {
        // The %3D is an encoded equals sign inside the value of set, so a size of 200 arrives as
        // int:30=200. The setting must be in place before the new login, since the existing
        // session has already been given its size.
        ASSERT_EQ("ok\n", standIn->get("/standin/info?set=int:30%3D" + std::to_string(size)));
        disconnect();
        connect();
    }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    // Executes directly and closes any cursor. As this replaces whatever was prepared on stmt, it
    // belongs before prepare, not between prepare and execute.
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // The ASSERT returns from this helper only. A caller goes on with the failure recorded, and
    // its next call on the statement then fails too.
    void prepare(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
    }
    // Binds parameter n through SQLBindParameter, or where the manager's
    // driver lacks it, through the statement's APD and IPD records.
    void bind(SQLUSMALLINT n, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, void* data,
              SQLLEN bufferLength, SQLLEN* indicator, SQLSMALLINT io = SQL_PARAM_INPUT)
    {
        // When the direct call succeeds nothing else is needed; the descriptor route below has to
        // produce the same binding piece by piece.
        if (SQL_SUCCEEDED(
                SQLBindParameter(stmt, n, io, cType, sqlType, size, digits, data, bufferLength, indicator)))
            return;
        // The APD describes the application's buffers and the IPD the SQL side of the parameter.
        // Both are the statement's own descriptors, so they are fetched but not freed here.
        SQLHDESC apd = SQL_NULL_HANDLE, ipd = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr)));
        // Character and binary types carry their size as a length, the others as a precision. A
        // VARCHAR of 20 sets length 20 and precision 0, an INTEGER of 10 sets length 0 and
        // precision 10.
        const bool sized = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR ||
                           sqlType == SQL_WVARCHAR || sqlType == SQL_BINARY || sqlType == SQL_VARBINARY ||
                           sqlType == SQL_LONGVARBINARY;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescRec(ipd, static_cast<SQLSMALLINT>(n), sqlType, 0,
                                                sized ? static_cast<SQLLEN>(size) : 0,
                                                sized ? 0 : static_cast<SQLSMALLINT>(size), digits, nullptr, nullptr,
                                                nullptr)))
            << diag(SQL_HANDLE_DESC, ipd);
        // SQLSetDescRec's length argument sets only the octet length, so the column size in
        // SQL_DESC_LENGTH needs a call of its own.
        if (sized) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(ipd, static_cast<SQLSMALLINT>(n), SQL_DESC_LENGTH,
                                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(size)), 0)))
                << diag(SQL_HANDLE_DESC, ipd);
        }
        // A record counts as input unless told otherwise, so only output and input/output
        // parameters need the field set.
        if (io != SQL_PARAM_INPUT) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(ipd, static_cast<SQLSMALLINT>(n), SQL_DESC_PARAMETER_TYPE,
                                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(io)), 0)))
                << diag(SQL_HANDLE_DESC, ipd);
        }
        // The indicator pointer is given twice, as octet length and as null indicator, so one
        // SQLLEN can hold either a length or SQL_NULL_DATA, as it does with SQLBindParameter. The
        // buffer length also serves as the distance between elements of an array of text.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescRec(apd, static_cast<SQLSMALLINT>(n), cType, 0, bufferLength, 0, digits,
                                                data, indicator, indicator)))
            << diag(SQL_HANDLE_DESC, apd);
    }
    // Stores the addresses in the statement, which reads and writes them at execute time. The
    // arrays must hold at least sets elements and outlive the execute; a null pointer turns that
    // report or the ignore list off.
    void arrayOf(SQLULEN sets, SQLUSMALLINT* statuses, SQLULEN* processed, SQLUSMALLINT* operations = nullptr)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0)));
    }
    // Brings the statement back to one set without bindings or status pointers. It must come
    // before the next query on stmt, which would otherwise still run as an array and refer to the
    // test's local buffers.
    void endArray()
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        arrayOf(1, nullptr, nullptr);
    }
    // Reads a column of the current row as text, with "NULL" for a null value and the diagnostic
    // for a failure, so that a failed read shows up in the comparison. Text past 511 bytes is cut,
    // because truncation still counts as success; longer values need their own buffer.
    std::string text(SQLUSMALLINT c)
    {
        char buf[512];
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(stmt, c, SQL_C_CHAR, buf, sizeof buf, &length);
        if (!SQL_SUCCEEDED(rc))
            return "FAILED " + sdiag();
        return length == SQL_NULL_DATA ? "NULL" : std::string(buf);
    }
    // Collects the first column of each row. It checks with EXPECT because ASSERT cannot be used
    // in a function that returns a value. After a failed execute the fetch loop ends at once and
    // the result is empty. The cursor is closed so that stmt can be used again.
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
        while (SQL_SUCCEEDED(SQLFetch(stmt)))
            out.push_back(text(1));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // The stand-in's journal, one entry a request.
    static std::vector<Received> journal()
    {
        std::vector<Received> out;
        // Each line is read as a method, an action and further fields parted by blanks, with "
        // body=" before the hexadecimal digits. Tests that look at the first or last entry count
        // on the control requests under /standin/ not being listed.
        std::istringstream lines(standIn->get("/standin/received?hex=1&query=1"));
        std::string line;
        while (std::getline(lines, line)) {
            Received r;
            const std::size_t blank = line.find(' ');
            const std::size_t second = line.find(' ', blank + 1);
            const std::size_t body = line.find(" body=");
            // Lines without two blanks have no complete method and action and are left out. A
            // blank at position npos makes the second search start at 0, which finds nothing
            // either.
            if (blank == std::string::npos || second == std::string::npos)
                continue;
            r.method = line.substr(0, blank);
            // With "POST execute?x 5" the blanks are at 4 and 14, and the 9 characters from
            // position 5 give "execute?x".
            r.action = line.substr(blank + 1, second - blank - 1);
            if (body != std::string::npos)
                r.body = line.substr(body + 6);
            out.push_back(r);
        }
        return out;
    }

    // Keeps the journal's order, which the piece checks depend on. Callers include the question
    // mark in the prefix, so an action whose name merely starts with the same word does not match.
    static std::vector<Received> requests(const std::string& actionPrefix)
    {
        std::vector<Received> out;
        for (const Received& r : journal())
            if (r.action.compare(0, actionPrefix.size(), actionPrefix) == 0)
                out.push_back(r);
        return out;
    }

    // Fetches the journal anew and takes the newest execute. Clear the journal right before the
    // execute under test, or a request of an earlier statement may be returned; an empty string
    // means none was sent.
    static std::string lastExecuteBody()
    {
        const std::vector<Received> all = requests("execute?");
        return all.empty() ? std::string() : all.back().body;
    }
};

// ---------------------------------------------------------------- value bytes

struct WireCase {
    // Used both as the test's name and as part of the table name, so it must be unique and made of
    // letters and digits.
    const char* name;
    const char* declared;  // SQLite column declaration
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT cType;
    // The exact memory the application would bind, in the machine's own byte order for numbers and
    // structures.
    std::string value;
    // The marker is -99 because small negative numbers already have a meaning as lengths: SQL_NTS
    // is -3 and SQL_NULL_DATA is -1.
    SQLLEN length;         // -99: the value's size
    // The one-byte form is 0x13 plus the type code: SQL_INTEGER 4 gives 17, SQL_VARCHAR 12 gives
    // 1f and SQL_TYPE_DATE 91 gives 6e.
    const char* wireType;  // the description's type field (compressed: -4 and below take two bytes)
    // Null means that the test works the bytes out from value, which it can do only for the
    // 300-byte row.
    const char* bytes;     // the value on the wire
    const char* nullBytes; // its NULL
    const char* readBack;  // SELECT's text of the stored value (see select)
    const char* select;    // the expression read back, "v" when null
};

// Copies the object's memory as it is, so T must be trivially copyable. The explicit template
// argument at the calls fixes the width, as in raw<SQLBIGINT>(-2) for eight bytes.
template <typename T> std::string raw(const T& v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// Each UTF-16 unit becomes one SQLWCHAR of whatever width the ODBC headers define, so the bytes
// match what SQL_C_WCHAR expects. No terminator is added; the rows using this pass the byte
// length.
std::string wide(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        const SQLWCHAR w = static_cast<SQLWCHAR>(c);
        out.append(reinterpret_cast<const char*>(&w), sizeof w);
    }
    return out;
}

// Fixed-size values are a length byte and big-endian bytes, so -300 as SMALLINT is 02 fed4; BIT
// has no length byte. Text and binary start with 0x13 plus the length: "hello" gives 18, and NULL
// gives 12, as length -1. A decimal is such a binary holding a two-byte scale and the unscaled
// number: 123.45 is 17, 0002, 3039 (12345). Fractions of a second are nanoseconds in four bytes.
const WireCase kWire[] = {
    {"IntegerFromLong", "INTEGER", SQL_INTEGER, 10, 0, SQL_C_SLONG, raw<SQLINTEGER>(5), -99, "17", "0400000005", "ff",
     "5", nullptr},
    {"IntegerFromText", "INTEGER", SQL_INTEGER, 10, 0, SQL_C_CHAR, "77", 2, "17", "040000004d", "ff", "77", nullptr},
    {"IntegerFromBigint", "INTEGER", SQL_INTEGER, 10, 0, SQL_C_SBIGINT, raw<SQLBIGINT>(-2), -99, "17", "04fffffffe",
     "ff", "-2", nullptr},
    {"SmallintFromShort", "SMALLINT", SQL_SMALLINT, 5, 0, SQL_C_SSHORT, raw<SQLSMALLINT>(-300), -99, "18", "02fed4",
     "ff", "-300", nullptr},
    {"TinyintFromTinyint", "TINYINT", SQL_TINYINT, 3, 0, SQL_C_STINYINT, raw<SQLSCHAR>(12), -99, "0802", "010c", "ff",
     "12", nullptr},
    {"BigintFromBigint", "BIGINT", SQL_BIGINT, 19, 0, SQL_C_SBIGINT, raw<SQLBIGINT>(9000000000123LL), -99, "0801",
     "080000082f79cd907b", "ff", "9000000000123", nullptr},
    {"DoubleFromDouble", "DOUBLE", SQL_DOUBLE, 15, 0, SQL_C_DOUBLE, raw<double>(2.25), -99, "1b", "084002000000000000",
     "ff", "2.25", nullptr},
    {"FloatFromFloat", "FLOAT", SQL_FLOAT, 15, 0, SQL_C_FLOAT, raw<float>(-0.5f), -99, "19", "08bfe0000000000000",
     "ff", "-.5", nullptr},
    {"RealFromFloat", "REAL", SQL_REAL, 7, 0, SQL_C_FLOAT, raw<float>(1.5f), -99, "1a", "043fc00000", "ff", "1.5",
     nullptr},
    {"BitFromBit", "BIT", SQL_BIT, 1, 0, SQL_C_BIT, raw<unsigned char>(1), -99, "0803", "01", "ff", "1", nullptr},
    {"BitFromText", "BIT", SQL_BIT, 1, 0, SQL_C_CHAR, "0", 1, "0803", "00", "ff", "0", nullptr},
    {"DecimalFromText", "DECIMAL(10,2)", SQL_DECIMAL, 10, 2, SQL_C_CHAR, "123.45", 6, "16", "1700023039", "12",
     "123.45", nullptr},
    {"DecimalMinusOne", "DECIMAL(10,0)", SQL_DECIMAL, 10, 0, SQL_C_CHAR, "-1", 2, "16", "160000ff", "12", "-1",
     nullptr},
    {"NumericFromDouble", "NUMERIC(10,2)", SQL_NUMERIC, 10, 2, SQL_C_DOUBLE, raw<double>(-7.25), -99, "15",
     "170002fd2b", "12", "-7.25", nullptr},
    {"VarcharFromText", "VARCHAR(20)", SQL_VARCHAR, 20, 0, SQL_C_CHAR, "hello", 5, "1f", "1868656c6c6f", "12",
     "hello", nullptr},
    {"CharFromText", "CHAR(5)", SQL_CHAR, 5, 0, SQL_C_CHAR, "abc", SQL_NTS, "14", "16616263", "12", "abc", nullptr},
    {"VarcharFromWideText", "VARCHAR(20)", SQL_VARCHAR, 20, 0, SQL_C_WCHAR, wide(u"\u00e9\u20ac"), -99, "1f",
     "18c3a9e282ac", "12", "C3A9E282AC", "nullif(hex(v), '')"},
    {"WideVarcharFromWideText", "VARCHAR(20)", SQL_WVARCHAR, 20, 0, SQL_C_WCHAR, wide(u"wide"), -99, "0805",
     "1777696465", "12", "wide", nullptr},
    {"LongvarcharFromText", "TEXT", SQL_LONGVARCHAR, 1000, 0, SQL_C_CHAR, std::string(300, 'q'), -99, "12",
     nullptr, "12", "300", "length(v)"},
    {"VarbinaryFromBinary", "BLOB", SQL_VARBINARY, 10, 0, SQL_C_BINARY, std::string("\xde\xad\x00\x01", 4), -99,
     "10", "17dead0001", "12", "DEAD0001", "nullif(hex(v), '')"},
    {"VarbinaryFromHexText", "BLOB", SQL_VARBINARY, 10, 0, SQL_C_CHAR, "BEEF", 4, "10", "15beef", "12", "BEEF",
     "nullif(hex(v), '')"},
    {"DateFromDate", "DATE", SQL_TYPE_DATE, 10, 0, SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2024, 2, 29}), -99, "6e",
     "0407e8021d", "ff", "2024-02-29", nullptr},
    {"DateFromText", "DATE", SQL_TYPE_DATE, 10, 0, SQL_C_CHAR, "1999-12-31", 10, "6e", "0407cf0c1f", "ff",
     "1999-12-31", nullptr},
    {"TimeFromTime", "TIME", SQL_TYPE_TIME, 8, 0, SQL_C_TYPE_TIME, raw(SQL_TIME_STRUCT{13, 14, 15}), -99, "6f",
     "030d0e0f", "ff", "13:14:15", nullptr},
    {"TimeOfScale3FromTimestamp", "TIME", SQL_TYPE_TIME, 12, 3, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2000, 1, 1, 13, 14, 15, 123000000}), -99, "6f", "070d0e0f0754d4c0", "ff",
     "13:14:15.123", "v || ''"},
    {"TimestampWithoutFraction", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 19, 0, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 0}), -99, "70", "0707e5060708090a", "ff",
     "2021-06-07 08:09:10.000000", nullptr},
    {"TimestampWithFraction", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, 6, SQL_C_TYPE_TIMESTAMP,
     raw(SQL_TIMESTAMP_STRUCT{2021, 6, 7, 8, 9, 10, 250000000}), -99, "70", "0b07e5060708090a0ee6b280", "ff",
     "2021-06-07 08:09:10.250000", nullptr},
    {"IntegerFromDouble", "INTEGER", SQL_INTEGER, 10, 0, SQL_C_DOUBLE, raw<double>(7.0), -99, "17", "0400000007",
     "ff", "7", nullptr},
    {"SmallintFromLong", "SMALLINT", SQL_SMALLINT, 5, 0, SQL_C_SLONG, raw<SQLINTEGER>(300), -99, "18", "02012c", "ff",
     "300", nullptr},
    {"BigintFromText", "BIGINT", SQL_BIGINT, 19, 0, SQL_C_CHAR, "-9", 2, "0801", "08fffffffffffffff7", "ff", "-9",
     nullptr},
    {"DoubleFromText", "DOUBLE", SQL_DOUBLE, 15, 0, SQL_C_CHAR, "2.5", 3, "1b", "084004000000000000", "ff", "2.5",
     nullptr},
    {"WideVarcharFromText", "VARCHAR(20)", SQL_WVARCHAR, 20, 0, SQL_C_CHAR, "abc", 3, "0805", "16616263", "12", "abc",
     nullptr},
    {"CharFromWideText", "CHAR(5)", SQL_CHAR, 5, 0, SQL_C_WCHAR, wide(u"xy"), -99, "14", "157879", "12", "xy",
     nullptr},
    {"LongvarbinaryFromBinary", "BLOB", SQL_LONGVARBINARY, 100, 0, SQL_C_BINARY, std::string("\x01\x02\x03", 3),
     -99, "0800", "16010203", "12", "010203", "nullif(hex(v), '')"},
    {"TimeFromText", "TIME", SQL_TYPE_TIME, 8, 0, SQL_C_CHAR, "10:11:12", 8, "6f", "030a0b0c", "ff", "10:11:12",
     nullptr},
    {"TimestampFromDate", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 19, 0, SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2024, 2, 29}),
     -99, "70", "0707e8021d000000", "ff", "2024-02-29 00:00:00.000000", nullptr},
    {"GuidFromText", "VARCHAR(36)", SQL_GUID, 36, 0, SQL_C_CHAR, "12345678-9abc-def0-1234-56789abcdef0", 36, "1f",
     "37" "31323334353637382d396162632d646566302d313233342d353637383961626364656630", "12",
     "12345678-9abc-def0-1234-56789abcdef0", nullptr},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the structure's raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// Adds the case as a parameter to the fixture, so each row runs as a test with its own SetUp,
// login and table.
class ParamWireBytes : public ParamWire, public ::testing::WithParamInterface<WireCase> {};

// A value and its NULL in one prepared INSERT of a single parameter: the
// bodies differ only in the value, which ends the request before 255.
TEST_P(ParamWireBytes, ValueAndNullOnTheWireAndReadBack)
{
    const WireCase& c = GetParam();
    // One table for each case keeps the rows apart, so the final SELECT sees just the two rows
    // inserted here.
    const std::string table = std::string("w_") + c.name;
    run("DROP TABLE IF EXISTS " + table);
    run("CREATE TABLE " + table + " (k INTEGER PRIMARY KEY AUTOINCREMENT, v " + c.declared + ")");
    prepare("INSERT INTO " + table + " (v) VALUES (?)");
    std::string value = c.value;
    // The row with SQL_NTS needs a terminator after its text. Four zero bytes are enough even
    // where a wide character takes four bytes.
    value.append(4, '\0');  // room for a terminator
    SQLLEN length = c.length == -99 ? static_cast<SQLLEN>(c.value.size()) : c.length;
    // The address of length is bound, not its content. The driver reads it at each execute, so the
    // same binding sends first the value and then NULL.
    bind(1, c.cType, c.sqlType, c.size, c.digits, &value[0], static_cast<SQLLEN>(value.size()), &length);
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    const std::string withValue = lastExecuteBody();
    // Changing the indicator is all it takes to send NULL; the value's buffer stays bound and
    // unchanged.
    length = SQL_NULL_DATA;
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    const std::string withNull = lastExecuteBody();
    // The bindings are dropped before the same statement runs the query below, which has no
    // parameters.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);

    std::string bytes = c.bytes != nullptr ? c.bytes : "";
    // Lengths up to 236 fit the single byte, since 0x13 + 236 is 255. Length 300 is therefore
    // written as 300 - 237 = 63 in two bytes, 003f.
    if (c.bytes == nullptr)  // 300 bytes: the two-byte length 237 + 63
        bytes = "003f" + hexOf(c.value);
    const std::string valueEnd = bytes + "ff";
    const std::string nullEnd = std::string(c.nullBytes) + "ff";
    // These checks must be fatal: with a body shorter than the expected end the subtraction would
    // wrap around and substr would throw.
    ASSERT_GE(withValue.size(), valueEnd.size());
    ASSERT_GE(withNull.size(), nullEnd.size());
    EXPECT_EQ(valueEnd, withValue.substr(withValue.size() - valueEnd.size()));
    EXPECT_EQ(nullEnd, withNull.substr(withNull.size() - nullEnd.size()));
    // Everything before the value is the same request head: kind 48, the
    // text, one parameter (14) described as the wire type.
    const std::string head = withValue.substr(0, withValue.size() - valueEnd.size());
    // Equal heads show that a NULL is described with the same type as the value, and that nothing
    // but the value itself changes between two executes.
    EXPECT_EQ(head, withNull.substr(0, withNull.size() - nullEnd.size()));
    EXPECT_EQ("30", head.substr(0, 2));
    const std::string sqlHex = hexOf("INSERT INTO " + table + " (v) VALUES (?)");
    const std::size_t at = head.find(sqlHex);
    ASSERT_NE(std::string::npos, at) << head;
    // The parameter count and the type follow the statement text directly. The piece compared is
    // two digits for 14 plus two or four for the type, depending on the row.
    EXPECT_EQ(std::string("14") + c.wireType, head.substr(at + sqlHex.size(), 2 + std::strlen(c.wireType)));

    // Binary and non-ASCII values are read back through hex(). SQLite's hex(NULL) is an empty
    // string, so nullif turns it back into NULL and the second row still reads "NULL".
    const std::string expr = c.select != nullptr ? c.select : "v";
    // Ordering by the automatic key puts the value's row first and the NULL's row second.
    EXPECT_EQ((std::vector<std::string>{c.readBack, "NULL"}),
              column("SELECT " + expr + " FROM " + table + " ORDER BY k"));
}

// The generator names each test after its row, so a failure tells the types involved and one row
// can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Types, ParamWireBytes, ::testing::ValuesIn(kWire),
                         [](const ::testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- arrays

// The sets of a kind-52 body: the values between its 35 markers.
std::vector<std::string> setsOf(const std::string& body, const std::string& valueHead)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    // The marker is searched together with the start of the value, because a bare 35 would also
    // match many value bytes.
    while ((at = body.find("35" + valueHead, at)) != std::string::npos) {
        // Only even positions are byte boundaries; at an odd one the match joins halves of two
        // bytes. The ten digits taken are a length byte and four integer bytes, so this suits sets
        // of a single INTEGER.
        if (at % 2 == 0)
            out.push_back(body.substr(at + 2, 10));
        // Moving on by two digits skips no marker: the digit after the matched 3 is a 5, and a
        // marker cannot begin with that.
        at += 2;
    }
    return out;
}

// Checks an ignored set from all sides: its status, the row count, the request body and the table
// itself.
TEST_F(ParamWire, ArrayOfThreeWithTheSecondSetIgnored)
{
    run("DROP TABLE IF EXISTS a3");
    run("CREATE TABLE a3 (id INTEGER)");
    prepare("INSERT INTO a3 (id) VALUES (?)");
    SQLINTEGER ids[3] = {10, 20, 30};
    SQLLEN lengths[3] = {4, 4, 4};
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    // 99 is no ODBC status code, so an element the driver leaves untouched fails the comparisons
    // below.
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    arrayOf(3, statuses, &processed, operations);
    // The buffer length of 0 does no harm for a fixed-size C type, whose own size of 4 bytes gives
    // the distance between elements.
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, lengths);
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[0]);
    EXPECT_EQ(SQL_PARAM_UNUSED, statuses[1]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[2]);
    // A count of -5 is not a result the call would give, so it cannot be mistaken for an answer.
    SQLLEN count = -5;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    EXPECT_EQ(2, count);
    // Kind 52 with two sets: the ignored one never travels.
    const std::string body = lastExecuteBody();
    EXPECT_EQ("34", body.substr(0, 2));
    EXPECT_EQ((std::vector<std::string>{"040000000a", "040000001e"}), setsOf(body, "04"));
    // The end of the body is 28 digits: two sets of 12 (marker, length byte, four bytes), then 36
    // closing the sets and ff ending the request.
    EXPECT_EQ("35040000000a35040000001e36ff", body.substr(body.size() - 28));
    endArray();
    EXPECT_EQ((std::vector<std::string>{"10", "30"}), column("SELECT id FROM a3 ORDER BY id"));
}

// The third id meets the row with 7 inserted beforehand. The sets around it must still be stored,
// which the status array, the row count and the final SELECT each confirm.
TEST_F(ParamWire, ArrayOfFourWithTheThirdBreakingAUniqueConstraint)
{
    run("DROP TABLE IF EXISTS a4");
    run("CREATE TABLE a4 (id INTEGER UNIQUE, name VARCHAR(10))");
    run("INSERT INTO a4 VALUES (7, 'old')");
    prepare("INSERT INTO a4 (id, name) VALUES (?, ?)");
    SQLINTEGER ids[4] = {1, 2, 7, 4};
    SQLLEN idLengths[4] = {4, 4, 4, 4};
    char names[4][8] = {"a", "b", "c", "d"};
    // The last name is NULL although its buffer holds "d"; the indicator decides, not the buffer.
    SQLLEN nameLengths[4] = {1, 1, 1, SQL_NULL_DATA};
    SQLUSMALLINT statuses[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    arrayOf(4, statuses, &processed);
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, idLengths);
    // The names lie 8 bytes apart, so the buffer length of 8 must equal the inner dimension of the
    // array.
    bind(2, SQL_C_CHAR, SQL_VARCHAR, 8, 0, names, 8, nameLengths);
    standIn->get("/standin/received?clear=1");
    const SQLRETURN rc = SQLExecute(stmt);
    // The row counts come first, so the constraint error is a warning.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << sdiag();
    EXPECT_EQ("23000", sdiag().substr(0, 5));
    // All four sets are counted as processed, the failing one too: the service goes on past the
    // error instead of stopping at the third set.
    EXPECT_EQ(4u, processed);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[0]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[1]);
    EXPECT_EQ(SQL_PARAM_ERROR, statuses[2]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[3]);
    SQLLEN count = -5;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    // Only the stored rows count, so four sets with one failure give 3.
    EXPECT_EQ(3, count);
    // Every set went, each as INTEGER then VARCHAR (the last one NULL).
    const std::string body = lastExecuteBody();
    EXPECT_EQ("34", body.substr(0, 2));
    // Each set is marker 35, the integer (04 and four bytes) and the text: 14 is 0x13 plus length
    // 1, and 61 is "a". The last set has 12 alone, a NULL. The literal is split so that no
    // hexadecimal digits run together unread.
    const std::string sets = "35040000000114" "61" "35040000000214" "62" "35040000000714" "63" "350400000004" "12" "36ff";
    ASSERT_GE(body.size(), sets.size());
    EXPECT_EQ(sets, body.substr(body.size() - sets.size()));
    endArray();
    EXPECT_EQ((std::vector<std::string>{"1 a", "2 b", "4 NULL", "7 old"}),
              column("SELECT id || ' ' || COALESCE(name, 'NULL') FROM a4 ORDER BY id"));
}

// ---------------------------------------------------------------- uploads

std::string queryValue(const std::string& action, const std::string& name)
{
    // The first occurrence of the name followed by "=" is taken, wherever it stands, so callers
    // must pass the full name: "id" alone would match inside exec_id.
    const std::size_t at = action.find(name + "=");
    if (at == std::string::npos)
        return std::string();
    const std::size_t end = action.find('&', at);
    // In "upload?exec_id=12&stream_id=3" the name is at 7 and the ampersand at 17, so 17 - 7 - 7 -
    // 1 leaves the two characters "12". Without a following ampersand the rest of the string is
    // the value.
    return action.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// The pieces of one upload: the first names no upload, each later one the
// numbers the service gave, sequence numbers counting up, the last with
// more=0, and none larger than the request size.
void checkPieces(const std::vector<Received>& pieces, std::size_t limit)
{
    // A failure here leaves only this function, but it keeps front() from being called on an empty
    // vector.
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(std::string("upload?exec_id=0&stream_id=0&seq_id=0&more=") + (pieces.size() == 1 ? "0" : "1"),
              pieces.front().action);
    // The service's number first appears in the second piece, since the first is sent before any
    // answer. With a single piece there is no number to check, and the empty string passes the
    // next line.
    const std::string exec = pieces.size() > 1 ? queryValue(pieces[1].action, "exec_id") : "";
    EXPECT_NE("0", exec);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ("POST", pieces[i].method);
        // The body is in hexadecimal, so half its length is the number of bytes sent.
        EXPECT_LE(pieces[i].body.size() / 2, limit) << i;
        EXPECT_EQ(i + 1 == pieces.size() ? "0" : "1", queryValue(pieces[i].action, "more")) << i;
        if (i > 0) {
            EXPECT_EQ(exec, queryValue(pieces[i].action, "exec_id")) << i;
            // The first piece carries 0 yet counts as number one, so the second piece has sequence
            // number 2, the third 3 and so on.
            EXPECT_EQ(std::to_string(i + 1), queryValue(pieces[i].action, "seq_id")) << i;
        }
    }
}

// Mixes integers with short text and some NULLs, so that sets differ in size and piece boundaries
// fall at different places within them.
TEST_F(ParamWire, ThousandRowsGoAheadInUploadsOfTheRequestSize)
{
    // The size is agreed at login, so this comes before anything is prepared: the reconnect frees
    // the old statement handle.
    reconnectWithRequestSize(200);
    run("DROP TABLE IF EXISTS up1000");
    run("CREATE TABLE up1000 (id INTEGER, name VARCHAR(12))");
    prepare("INSERT INTO up1000 (id, name) VALUES (?, ?)");
    const int kRows = 1000;
    std::vector<SQLINTEGER> ids(kRows);
    std::vector<SQLLEN> idLengths(kRows, 4);
    // One block with a slot of 12 bytes for each name. The longest, "n1000", takes 5, so the slots
    // never overlap.
    std::vector<char> names(static_cast<std::size_t>(kRows) * 12, '\0');
    std::vector<SQLLEN> nameLengths(kRows);
    for (int i = 0; i < kRows; ++i) {
        ids[static_cast<std::size_t>(i)] = i + 1;
        const std::string n = "n" + std::to_string(i + 1);
        std::memcpy(&names[static_cast<std::size_t>(i) * 12], n.c_str(), n.size());
        // Each hundredth row is NULL: ids 100, 200 up to 1000, ten in all. That gives the 990
        // names counted below and the NULL expected for id 1000.
        nameLengths[static_cast<std::size_t>(i)] = i % 100 == 99 ? SQL_NULL_DATA : static_cast<SQLLEN>(n.size());
    }
    std::vector<SQLUSMALLINT> statuses(kRows, 99);
    SQLULEN processed = 0;
    arrayOf(kRows, statuses.data(), &processed);
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, idLengths.data());
    bind(2, SQL_C_CHAR, SQL_VARCHAR, 12, 0, names.data(), 12, nameLengths.data());
    // Clearing after the reconnect and the table set-up leaves just the requests of the execute in
    // the journal.
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(static_cast<SQLULEN>(kRows), processed);
    for (int i = 0; i < kRows; ++i)
        ASSERT_EQ(SQL_PARAM_SUCCESS, statuses[static_cast<std::size_t>(i)]) << i;
    SQLLEN count = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    EXPECT_EQ(kRows, count);

    const std::vector<Received> pieces = requests("upload?");
    checkPieces(pieces, 200);
    // About 11 bytes a set: far more than one piece.
    EXPECT_GE(pieces.size(), 40u);
    // The last piece closes the sets; the execute refers to the upload and ends.
    EXPECT_EQ("36", pieces.back().body.substr(pieces.back().body.size() - 2));
    const std::string body = lastExecuteBody();
    EXPECT_EQ("34", body.substr(0, 2));
    // The head must stay near the agreed size; the 16 bytes on top leave room for the reference
    // and the end.
    EXPECT_LE(body.size() / 2, 200u + 16u);
    const std::size_t reference = body.rfind("0c");
    ASSERT_NE(std::string::npos, reference);
    EXPECT_EQ("ff", body.substr(body.size() - 2));
    endArray();
    // The sum 1000 * 1001 / 2 = 500500 would change if a set were lost, or sent twice in place of
    // another.
    EXPECT_EQ((std::vector<std::string>{"1000 500500 990 NULL"}),
              column("SELECT count(*) || ' ' || sum(id) || ' ' || count(name) || ' ' || max(CASE WHEN id = 1000 "
                     "THEN COALESCE(name, 'NULL') END) FROM up1000"));
    // Each name must still sit beside its own id. A set cut or shifted at a piece boundary could
    // keep the totals right but would be found here.
    EXPECT_EQ((std::vector<std::string>{"0"}),
              column("SELECT count(*) FROM up1000 WHERE name IS NOT NULL AND name <> 'n' || id"));
}

// Here a single value is larger than the request size, so it has to be cut in the middle, which an
// array of small sets does not show as clearly.
TEST_F(ParamWire, LongValueOfOneSetGoesAheadInPieces)
{
    reconnectWithRequestSize(4096);
    run("DROP TABLE IF EXISTS uplong");
    run("CREATE TABLE uplong (k INTEGER, v TEXT)");
    prepare("INSERT INTO uplong (k, v) VALUES (?, ?)");
    std::string value(50000, ' ');
    // The letters repeat after 26 bytes, as 7 and 26 share no factor. A piece of 4096 bytes is 14
    // off a multiple of 26, so pieces swapped or dropped would break the pattern.
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<char>('a' + (i * 7) % 26);
    SQLINTEGER key = 1;
    SQLLEN keyLength = 4;
    SQLLEN length = static_cast<SQLLEN>(value.size());
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyLength);
    bind(2, SQL_C_CHAR, SQL_LONGVARCHAR, value.size(), 0, &value[0], static_cast<SQLLEN>(value.size()), &length);
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    const std::vector<Received> pieces = requests("upload?");
    checkPieces(pieces, 4096);
    // 5 bytes for the key, 3 for the length and 50000 of text make 50008, a little over twelve
    // times 4096.
    EXPECT_GE(pieces.size(), 12u);
    // The pieces joined are the values: the key, then the text's compressed
    // length (three bytes: 493 + 0xc163) and its bytes; all but the last
    // piece hold exactly the request size.
    std::string joined;
    for (const Received& r : pieces)
        joined += r.body;
    // No 35 marker appears here, unlike in an array. Comparing with == inside EXPECT_TRUE keeps a
    // failure from printing two strings of some 100000 digits.
    EXPECT_TRUE(joined == "0400000001" "01c163" + hexOf(value));
    // Writing i + 1 < size instead of i < size - 1 avoids a wrap-around if there were no pieces.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        EXPECT_EQ(2u * 4096u, pieces[i].body.size()) << i;
    // Kind 48 with the head only, then the reference and the end.
    const std::string body = lastExecuteBody();
    EXPECT_EQ("30", body.substr(0, 2));
    // A body under 200 bytes proves that the text did not travel a second time with the execute.
    EXPECT_LT(body.size() / 2, 200u);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ((std::vector<std::string>{"50000"}), column("SELECT length(v) FROM uplong"));
    // The value arrived whole and in order.
    std::string got;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM uplong", SQL_NTS))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    // One byte more than the value, for the terminator; without it SQLGetData would cut off the
    // last character and report truncation.
    std::vector<char> buffer(value.size() + 1);
    SQLLEN got_length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
                                         &got_length)))
        << sdiag();
    EXPECT_EQ(static_cast<SQLLEN>(value.size()), got_length);
    EXPECT_TRUE(std::string(buffer.data()) == value);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// Runs the same INSERT on both sides of the limit, so the assumed size is bounded from above and
// below.
TEST_F(ParamWire, RequestSizeZeroIsTakenAs64KiB)
{
    reconnectWithRequestSize(0);
    run("DROP TABLE IF EXISTS up0");
    run("CREATE TABLE up0 (v VARCHAR(100))");
    // Sets of 102 bytes: 500 stay in one request below 64 KiB, where a size
    // of 0 taken literally would upload every set; 700 (71 KB) outgrow it,
    // and the sets past 64 KiB go ahead in one piece.
    std::vector<char> values(700u * 100u, 'x');
    // The two buffers are made for the larger run; the smaller one uses their first 500 elements.
    std::vector<SQLLEN> lengths(700, 100);
    for (const SQLULEN sets : {500, 700}) {
        prepare("INSERT INTO up0 (v) VALUES (?)");
        arrayOf(sets, nullptr, nullptr);
        bind(1, SQL_C_CHAR, SQL_VARCHAR, 100, 0, values.data(), 100, lengths.data());
        standIn->get("/standin/received?clear=1");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
        const std::vector<Received> pieces = requests("upload?");
        if (sets == 500) {
            // 500 sets of 102 bytes are 51000 bytes, under 65536, so everything fits into the
            // execute itself.
            EXPECT_TRUE(pieces.empty());
        } else {
            // 700 sets are 71400 bytes. The one piece must be marked as both first and last, with
            // more=0, which checkPieces verifies.
            checkPieces(pieces, 65536);
            EXPECT_EQ(1u, pieces.size());
        }
        endArray();
    }
    // Both runs add to the same table, 500 + 700 rows, so sets lost between the upload and the
    // execute would show.
    EXPECT_EQ((std::vector<std::string>{"1200"}), column("SELECT count(*) FROM up0"));
}

// One way the answer to an upload can go wrong, and what the application is told about it.
struct UploadFault {
    const char* name;
    // Handed to the service as it stands: the kind of fault, a colon, and the action it applies
    // to.
    const char* fault;
    const char* text;  // in the diagnostic
};

// Covers an answer that cannot be decoded, one that ends too early and a plain HTTP error; each
// has its own wording, so the test can tell which path reported it.
const UploadFault kUploadFaults[] = {
    {"MalformedAnswer", "malformed:upload", "Service data error"},
    {"AnswerCutShort", "truncate:upload", "Upload response incomplete"},
    {"HttpError", "http500:upload", "internal error"},
};

// Shows the fault's name in failure messages, where the default would print the bytes of three
// pointers.
void PrintTo(const UploadFault& c, std::ostream* os) { *os << c.name; }

class ParamUploadFaults : public ParamWire, public ::testing::WithParamInterface<UploadFault> {};

// A failed upload must stop the whole execute and leave the session and the bindings usable. The
// second execute repeats the call without preparing or binding again.
TEST_P(ParamUploadFaults, FailTheExecuteWhichNothingReachesAndTheNextOneWorks)
{
    const UploadFault& c = GetParam();
    reconnectWithRequestSize(200);
    run("DROP TABLE IF EXISTS upf");
    run("CREATE TABLE upf (id INTEGER)");
    prepare("INSERT INTO upf (id) VALUES (?)");
    const int kRows = 200;
    std::vector<SQLINTEGER> ids(kRows);
    std::vector<SQLLEN> lengths(kRows, 4);
    for (int i = 0; i < kRows; ++i)
        ids[static_cast<std::size_t>(i)] = i;
    // 200 sets of 6 bytes are 1200 bytes, six times the request size, so an upload is certain and
    // the fault has a request to hit.
    arrayOf(kRows, nullptr, nullptr);
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, lengths.data());
    // Added as late as possible, after the set-up statements. The repeated execute below succeeds
    // without clearing it, so the fault applies once.
    standIn->get(std::string("/standin/fault?add=") + c.fault);
    standIn->get("/standin/received?clear=1");
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    EXPECT_NE(std::string::npos, sdiag().find(c.text)) << sdiag();
    // No execute may follow a broken upload, since it would refer to sets the service did not
    // fully receive.
    EXPECT_TRUE(requests("execute?").empty());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    endArray();
    // Exactly 200, not 400 or a part of it, shows that the failed attempt stored no rows.
    EXPECT_EQ((std::vector<std::string>{"200"}), column("SELECT count(*) FROM upf"));
}

INSTANTIATE_TEST_SUITE_P(Answers, ParamUploadFaults, ::testing::ValuesIn(kUploadFaults),
                         [](const ::testing::TestParamInfo<UploadFault>& i) { return std::string(i.param.name); });

// The failure comes from the driver's own conversion in the middle of an upload, so it has to tell
// the service to drop what it already holds.
TEST_F(ParamWire, ArrayAbandonedAfterItsFirstPiecesReleasesTheUpload)
{
    reconnectWithRequestSize(200);
    run("DROP TABLE IF EXISTS upx");
    run("CREATE TABLE upx (id INTEGER)");
    prepare("INSERT INTO upx (id) VALUES (?)");
    // Integers as text: set 300 cannot be converted, after several pieces went.
    const int kRows = 400;
    std::vector<char> texts(static_cast<std::size_t>(kRows) * 8, '\0');
    // Each element is terminated text, and its slot of 8 bytes has room for the three digits and
    // the zero.
    std::vector<SQLLEN> lengths(kRows, SQL_NTS);
    for (int i = 0; i < kRows; ++i)
        std::snprintf(&texts[static_cast<std::size_t>(i) * 8], 8, "%d", i);
    // Four bytes are copied so that the terminator comes along. Index 299 is the three-hundredth
    // set and held "299" before.
    std::memcpy(&texts[299u * 8u], "abc", 4);
    arrayOf(kRows, nullptr, nullptr);
    bind(1, SQL_C_CHAR, SQL_INTEGER, 10, 0, texts.data(), 8, lengths.data());
    standIn->get("/standin/received?clear=1");
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    // SQLSTATE 22018 is the invalid character value of a cast, raised for the text that is no
    // number.
    EXPECT_EQ("22018", sdiag().substr(0, 5)) << sdiag();
    const std::vector<Received> all = journal();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(0u, requests("execute?").size());
    const std::vector<Received> pieces = requests("upload?");
    // The second piece is needed because it is the first to carry the number the service gave, and
    // the test reads that number from it.
    ASSERT_GE(pieces.size(), 2u);
    // The upload the service named is released.
    const std::string exec = queryValue(pieces[1].action, "exec_id");
    EXPECT_EQ("GET", all.back().method);
    // The release must be the very last request and name the same number; otherwise the service
    // would keep the pieces.
    EXPECT_EQ("clear?exec_id=" + exec, all.back().action);
    // The same array with the value mended goes whole.
    std::memcpy(&texts[299u * 8u], "299", 4);
    // Neither prepare nor bind is repeated: the driver reads the buffers again at each execute and
    // so picks up the corrected text.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    endArray();
    // The values 0 to 399 sum to 399 * 400 / 2 = 79800. A piece left over from the abandoned
    // upload would raise the count or the sum.
    EXPECT_EQ((std::vector<std::string>{"400 79800"}), column("SELECT count(*) || ' ' || sum(id) FROM upx"));
}

// The login has to happen in the middle of the execute without the application noticing, and
// without losing or doubling the refused piece.
TEST_F(ParamWire, UploadPieceRefusedForASessionToRenewIsSentAgainAfterTheLogin)
{
    reconnectWithRequestSize(200);
    run("DROP TABLE IF EXISTS upr");
    run("CREATE TABLE upr (id INTEGER)");
    prepare("INSERT INTO upr (id) VALUES (?)");
    const int kRows = 100;
    std::vector<SQLINTEGER> ids(kRows);
    std::vector<SQLLEN> lengths(kRows, 4);
    for (int i = 0; i < kRows; ++i)
        ids[static_cast<std::size_t>(i)] = i + 1;
    arrayOf(kRows, nullptr, nullptr);
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, lengths.data());
    // Set after the table, prepare and bindings, so that the first upload of the execute is the
    // request that is refused.
    standIn->get("/standin/fault?add=relogin-same:upload");
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    // The first piece, the login (and the session's settings), the same
    // piece again, then the rest.
    const std::vector<Received> all = journal();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ("upload?exec_id=0&stream_id=0&seq_id=0&more=1", all[0].action);
    EXPECT_EQ("login", all[1].action);
    // Skips whatever requests the new session needs for its settings, so the test does not depend
    // on their number.
    std::size_t again = 2;
    while (again < all.size() && all[again].action.compare(0, 7, "upload?") != 0)
        ++again;
    // Must be fatal, since all[again] would otherwise be read past the end.
    ASSERT_LT(again, all.size());
    EXPECT_EQ(all[0].action, all[again].action);
    // The body has to match byte for byte: the piece is repeated as it was, not built again from
    // later sets.
    EXPECT_EQ(all[0].body, all[again].body);
    std::vector<Received> pieces = requests("upload?");
    // The refused attempt is taken out first. With it the piece starting at seq_id=0 would appear
    // twice and the count of sequence numbers would be off by one.
    pieces.erase(pieces.begin());
    checkPieces(pieces, 200);
    endArray();
    // 100 * 101 / 2 = 5050, so each id was stored once.
    EXPECT_EQ((std::vector<std::string>{"100 5050"}), column("SELECT count(*) || ' ' || sum(id) FROM upr"));
}

// ---------------------------------------------------------------- output parameters

// The stand-in gives a statement with output parameters the columns of its
// first row as their values, in order (SQLite has no procedures).
TEST_F(ParamWire, OutputParametersReceiveTheirValues)
{
    // Markers: 1 upper(in/out 'ab'), 2 in 21, 3 out INTEGER, 4 out VARCHAR
    // (both bound NULL, so the row exists): the row is ('AB', 42, NULL).
    prepare("SELECT upper(?), ? * 2, ? WHERE ? IS NULL");
    // The buffer serves both directions, so it must have room for the result and its terminator as
    // well as for the input.
    char both[16] = "ab";
    SQLLEN bothLength = 2;
    SQLINTEGER in = 21;
    SQLLEN inLength = 4;
    // The starting values of out and missing differ from the expected results, so an execute that
    // writes nothing is noticed.
    SQLINTEGER out = -1;
    SQLLEN outLength = 0;
    char missing[8] = "zz";
    SQLLEN missingLength = 0;
    bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, both, sizeof both, &bothLength, SQL_PARAM_INPUT_OUTPUT);
    bind(2, SQL_C_SLONG, SQL_INTEGER, 10, 0, &in, 0, &inLength);
    bind(3, SQL_C_SLONG, SQL_INTEGER, 10, 0, &out, 0, &outLength, SQL_PARAM_OUTPUT);
    bind(4, SQL_C_CHAR, SQL_VARCHAR, 4, 0, missing, sizeof missing, &missingLength, SQL_PARAM_OUTPUT);
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(std::string("AB"), both);
    EXPECT_EQ(2, bothLength);
    // Outputs are numbered apart from the markers: parameter 2 is input only, so parameter 3 takes
    // the row's second column, 21 * 2, and parameter 4 the third.
    EXPECT_EQ(42, out);
    EXPECT_EQ(SQL_NULL_DATA, missingLength);
    // Output-only parameters send no value: the body ends with 'ab' and 21.
    const std::string body = lastExecuteBody();
    // The last 18 digits are 15 (0x13 plus length 2) with "ab", then 04 and 21 as 00000015, then
    // ff. Nothing stands between 21 and the end for parameters 3 and 4.
    EXPECT_EQ("156162" "0400000015" "ff", body.substr(body.size() - 18));
    // Run again with other inputs: the buffers take the new values.
    std::strcpy(both, "xyz");
    // The first execute wrote the result's length, 2, into this variable. As it is also the input
    // length, it must be set again or only "xy" would be sent.
    bothLength = SQL_NTS;
    in = -4;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(std::string("XYZ"), both);
    EXPECT_EQ(3, bothLength);
    EXPECT_EQ(-8, out);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

// One SQL type of an output parameter, the expression that supplies its value and the text
// expected in the buffer.
struct OutputCase {
    const char* name;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* expression;  // the statement's one column
    const char* text;        // the output parameter read as SQL_C_CHAR
};

// Some results show the conversion to the declared type: 12.5 with two digits of scale becomes
// "12.50", and binary data becomes uppercase hexadecimal.
const OutputCase kOutputs[] = {
    {"Integer", SQL_INTEGER, 10, 0, "40 + 2", "42"},
    {"Smallint", SQL_SMALLINT, 5, 0, "-300", "-300"},
    {"Bigint", SQL_BIGINT, 19, 0, "9000000000123", "9000000000123"},
    {"Double", SQL_DOUBLE, 15, 0, "2.25", "2.25"},
    {"Real", SQL_REAL, 7, 0, "1.5", "1.5"},
    {"Decimal", SQL_DECIMAL, 10, 2, "12.5", "12.50"},
    {"Bit", SQL_BIT, 1, 0, "1", "1"},
    {"Varchar", SQL_VARCHAR, 20, 0, "'out' || 'put'", "output"},
    {"Varbinary", SQL_VARBINARY, 10, 0, "x'dead'", "DEAD"},
    {"Date", SQL_TYPE_DATE, 10, 0, "'2024-02-29'", "2024-02-29"},
    {"Time", SQL_TYPE_TIME, 8, 0, "'13:14:15'", "13:14:15"},
    {"Timestamp", SQL_TYPE_TIMESTAMP, 19, 0, "'2021-06-07 08:09:10'", "2021-06-07 08:09:10"},
};

// Lets GoogleTest print the case's name in its messages.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Runs each output type on the ParamWire fixture with a fresh connection and statement.
class ParamWireOutputs : public ParamWire, public ::testing::WithParamInterface<OutputCase> {};

// Each type decoded from token 62 and converted into the application's text buffer.
TEST_P(ParamWireOutputs, DecodedIntoTheApplicationsBuffer)
{
    // The single marker is output only and so counts as NULL in the WHERE clause. The condition is
    // then true and the row with the expression exists.
    const OutputCase& c = GetParam();
    prepare(std::string("SELECT ") + c.expression + " WHERE ? IS NULL");
    char out[64];
    // The buffer is filled with a visible character instead of zeros, so the text compares equal
    // only if the driver writes the terminator itself.
    std::memset(out, '#', sizeof out);
    SQLLEN outLength = 0;
    bind(1, SQL_C_CHAR, c.sqlType, c.size, c.digits, out, sizeof out, &outLength, SQL_PARAM_OUTPUT);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(std::string(c.text), std::string(out));
    // The reported length leaves out the terminator.
    EXPECT_EQ(static_cast<SQLLEN>(std::strlen(c.text)), outLength);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

INSTANTIATE_TEST_SUITE_P(Types, ParamWireOutputs, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

// A parameter array with an output parameter: each set's output buffer
// receives the value of its own run.
// The driver answers SQL_PARAM_ARRAY_SELECTS with SQL_PAS_NO_SELECT: an
// array of SELECTs (the stand-in's only way to give output values) is
// refused before anything is sent, with nothing written to the buffers.
TEST_F(ParamWire, AnArrayOfSelectsIsRefusedAsTheDriverAnswers)
{
    // The capability is asked first. If the driver came to accept arrays of SELECTs, this check
    // would fail before the refusal below is expected.
    SQLUINTEGER arraySelects = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_PARAM_ARRAY_SELECTS, &arraySelects, sizeof arraySelects, nullptr)));
    ASSERT_EQ(static_cast<SQLUINTEGER>(SQL_PAS_NO_SELECT), arraySelects);
    prepare("SELECT ? * 2 WHERE ? IS NULL");
    const SQLULEN kSets = 3;
    SQLINTEGER in[kSets] = {1, 2, 3};
    SQLLEN inLength[kSets] = {4, 4, 4};
    SQLINTEGER out[kSets] = {-1, -1, -1};
    SQLLEN outLength[kSets] = {0, 0, 0};
    // Only the set count matters here, so it is set directly, without the status and processed
    // pointers of arrayOf.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0)));
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, in, sizeof in[0], inLength);
    bind(2, SQL_C_SLONG, SQL_INTEGER, 10, 0, out, sizeof out[0], outLength, SQL_PARAM_OUTPUT);
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    EXPECT_NE(std::string::npos, sdiag().find("not accepted for SELECT")) << sdiag();
    for (SQLULEN i = 0; i < kSets; ++i) {
        // -1 and 0 are the starting values, so any write to a value or an indicator shows.
        EXPECT_EQ(-1, out[i]) << i;
        EXPECT_EQ(0, outLength[i]) << i;
    }
    // The set count belongs to the statement and is not touched by SQL_RESET_PARAMS, so it is put
    // back to 1 separately.
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

// The output parameter counts as NULL on input, so IS NOT NULL is false and no row comes back. The
// execute still succeeds, and only the indicator tells that there is no value.
TEST_F(ParamWire, OutputParameterWithoutARowIsNull)
{
    prepare("SELECT ? * 2 WHERE ? IS NOT NULL");
    SQLINTEGER in = 21;
    SQLLEN inLength = 4;
    SQLINTEGER out = -1;
    SQLLEN outLength = 0;
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &in, 0, &inLength);
    bind(2, SQL_C_SLONG, SQL_INTEGER, 10, 0, &out, 0, &outLength, SQL_PARAM_OUTPUT);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(SQL_NULL_DATA, outLength);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

TEST_F(ParamWire, OutputValueInErrorFailsTheExecuteAndIsNull)
{
    // 'abc' cannot be an INTEGER: the service sends an error in its place.
    prepare("SELECT 'abc' WHERE ? IS NULL");
    // The marker is NULL, so the row exists and the failure comes from its value, not from a
    // missing row.
    SQLINTEGER out = 5;
    SQLLEN outLength = 0;
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &out, 0, &outLength, SQL_PARAM_OUTPUT);
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    // Even after an error the indicator is set, so an application that ignores the return code
    // does not take the old 5 for a result.
    EXPECT_EQ(SQL_NULL_DATA, outLength);
    // The service's error and the driver's naming the parameter.
    bool named = false;
    // Diagnostic records are numbered from 1. The first four are searched because the test does
    // not fix which of the two errors comes first.
    for (SQLSMALLINT i = 1; i < 5; ++i) {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER code = 0;
        // The call gives SQL_NO_DATA after the last record, which ends the search early.
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &code, message, sizeof message, nullptr)))
            break;
        named = named || std::string(reinterpret_cast<char*>(message)).find("output parameter 1") != std::string::npos;
    }
    EXPECT_TRUE(named) << sdiag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

}  // namespace

#endif
