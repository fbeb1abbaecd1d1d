// Statements with parameters through the unixODBC manager against the
// stand-in: a value of every SQL type (and its NULL) inserted through a
// parameter and read back with SELECT, a WHERE clause with a parameter, and
// a parameter array with statuses, rows processed and a failing set.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <cstring>
#include <string>
#include <vector>

#include "standin_process.h"

namespace {

StandInProcess* gParamServer = nullptr;

class Params : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (gParamServer == nullptr)
            gParamServer = new StandInProcess(KO_STANDIN_BINARY, {"--seed-demo"});
    }
    static void TearDownTestSuite()
    {
        delete gParamServer;
        gParamServer = nullptr;
    }
    void SetUp() override
    {
        ASSERT_GT(gParamServer->port, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const std::string text = "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" +
                                 std::to_string(gParamServer->port) +
                                 ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << diag(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    void TearDown() override
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    std::string diag(SQLSMALLINT type, SQLHANDLE handle)
    {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER code = 0;
        if (SQLGetDiagRec(type, handle, 1, state, &code, message, sizeof message, nullptr) != SQL_SUCCESS)
            return "none";
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    SQLRETURN exec(const std::string& sql) { return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS); }
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Binds parameter n: SQLBindParameter where the manager's driver has it,
    // else the same through the statement's APD and IPD records.
    void bind(SQLUSMALLINT n, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, void* data,
              SQLLEN bufferLength, SQLLEN* indicator)
    {
        if (SQL_SUCCEEDED(SQLBindParameter(stmt, n, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, bufferLength,
                                           indicator)))
            return;
        SQLHDESC apd = SQL_NULL_HANDLE, ipd = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr)));
        const bool sized = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR ||
                           sqlType == SQL_WVARCHAR || sqlType == SQL_BINARY || sqlType == SQL_VARBINARY ||
                           sqlType == SQL_LONGVARBINARY;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescRec(ipd, static_cast<SQLSMALLINT>(n), sqlType, 0,
                                                sized ? static_cast<SQLLEN>(size) : 0,
                                                sized ? 0 : static_cast<SQLSMALLINT>(size), digits, nullptr, nullptr,
                                                nullptr)))
            << diag(SQL_HANDLE_DESC, ipd);
        if (sized)
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(ipd, static_cast<SQLSMALLINT>(n), SQL_DESC_LENGTH,
                                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(size)), 0)))
                << diag(SQL_HANDLE_DESC, ipd);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescRec(apd, static_cast<SQLSMALLINT>(n), cType, 0, bufferLength, 0, digits,
                                                data, indicator, indicator)))
            << diag(SQL_HANDLE_DESC, apd);
    }
    std::string text(SQLUSMALLINT c)
    {
        char buf[512];
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(stmt, c, SQL_C_CHAR, buf, sizeof buf, &length);
        if (!SQL_SUCCEEDED(rc))
            return "FAILED " + sdiag();
        return length == SQL_NULL_DATA ? "NULL" : std::string(buf);
    }
    // The single column of a query's rows as text, one row per entry.
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << sdiag();
        while (SQL_SUCCEEDED(SQLFetch(stmt)))
            out.push_back(text(1));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

struct RoundTrip {
    const char* name;
    const char* declared;  // SQLite column declaration
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT cType;
    std::vector<unsigned char> value;
    SQLLEN length;         // -99: the value's size
    const char* readBack;  // SELECT's text of the stored value
};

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
        const SQLWCHAR w = static_cast<unsigned char>(*s);
        const auto* p = reinterpret_cast<const unsigned char*>(&w);
        out.insert(out.end(), p, p + sizeof w);
    }
    return out;
}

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
    SQLLEN length = c.length == -99 ? static_cast<SQLLEN>(c.value.size()) : c.length;
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyLength);
    bind(2, c.cType, c.sqlType, c.size, c.digits, value.data(), static_cast<SQLLEN>(value.size()), &length);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    SQLLEN count = -5;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    EXPECT_EQ(1, count);
    key = 2;
    length = SQL_NULL_DATA;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    const std::vector<std::string> got = column("SELECT v FROM " + table + " ORDER BY k");
    ASSERT_EQ(2u, got.size());
    if (c.readBack != nullptr)
        EXPECT_EQ(c.readBack, got[0]);
    else
        EXPECT_EQ(std::string(c.value.begin(), c.value.end()).substr(0, 511), got[0]);
    EXPECT_EQ("NULL", got[1]);
    // The stored value found again through a parameter in a WHERE clause.
    if (c.readBack != nullptr && c.sqlType != SQL_REAL && c.sqlType != SQL_FLOAT) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLPrepare(stmt, (SQLCHAR*)("SELECT k FROM " + table + " WHERE v = ?").c_str(), SQL_NTS)));
        length = c.length == -99 ? static_cast<SQLLEN>(c.value.size()) : c.length;
        bind(1, c.cType, c.sqlType, c.size, c.digits, value.data(), static_cast<SQLLEN>(value.size()), &length);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        EXPECT_EQ("1", text(1));
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ParamRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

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
    value[0] = '1';
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(std::vector<std::string>{"1"}, column("SELECT v FROM refused"));
}

TEST_F(Params, ArrayOfThreeSetsWithStatuses)
{
    run("DROP TABLE IF EXISTS arr");
    run("CREATE TABLE arr (id INTEGER PRIMARY KEY, name VARCHAR(10))");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO arr (id, name) VALUES (?, ?)", SQL_NTS)));
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN idLengths[3] = {4, 4, 4};
    char names[3][10] = {"one", "two", "three"};
    SQLLEN nameLengths[3] = {3, SQL_NULL_DATA, 5};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0)));
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, idLengths);
    bind(2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, names, 10, nameLengths);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(3u, processed);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[i]) << i;
    SQLLEN count = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
    EXPECT_EQ(3, count);

    // Set 2 breaks the primary key; the others go in.
    ids[0] = 4;
    ids[1] = 1;
    ids[2] = 5;
    std::memset(statuses, 99, sizeof statuses);
    EXPECT_NE(SQL_SUCCESS, SQLExecute(stmt));
    EXPECT_EQ(3u, processed);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[0]);
    EXPECT_EQ(SQL_PARAM_ERROR, statuses[1]);
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[2]);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0)));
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
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0)));
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, lengths);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(SQL_PARAM_SUCCESS, statuses[0]);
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
    const std::string log = gParamServer->get("/standin/received?hex=1");
    std::string body;
    std::size_t at = 0;
    while ((at = log.find("POST execute", at)) != std::string::npos) {
        const std::size_t start = log.find(" body=", at);
        const std::size_t end = log.find('\n', at);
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
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

TEST_F(Params, RequestBytesOfOneSetAndOfAnArray)
{
    run("DROP TABLE IF EXISTS j");
    run("CREATE TABLE j (v INTEGER)");
    const std::string sql = "INSERT INTO j (v) VALUES (?)";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)));
    SQLINTEGER values[3] = {5, -2, 0x01020304};
    SQLLEN lengths[3] = {4, 4, 4};
    bind(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 0, lengths);
    SQLHDESC ipd = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr)));
    SQLSMALLINT nullable = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ipd, 1, SQL_DESC_NULLABLE, &nullable, 0, nullptr)));
    // SQL text (compressed length 28 + 19), one parameter, its description:
    // INTEGER, precision 10, scale 0, nullability, no name, signed, input.
    const std::string text = hexOf(std::string(1, static_cast<char>(28 + 19)) + sql) + "14";
    const std::string description = std::string("171d13") + hexOf(std::string(1, static_cast<char>(nullable))) +
                                    "120114";
    gParamServer->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    const std::string one = lastExecuteBody();
    // Kind 48, the row limits (maximum fetch rows as the connection has it),
    // the value 04 + four bytes, no set marker, the end.
    ASSERT_GE(one.size(), 8u);
    EXPECT_EQ("30" + one.substr(2, 2) + "0013" + text + description + "0400000005" + "ff", one);

    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    gParamServer->get("/standin/received?clear=1");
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
    EXPECT_EQ((std::vector<std::string>{"-2", "5", "5", "16909060"}), column("SELECT v FROM j ORDER BY v"));
}

}  // namespace

#endif
