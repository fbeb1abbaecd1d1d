// The column-size probe and the numeric-precision rewrite through unixODBC:
// switched on for the test copy's connection by its connection string, where
// the texts the memory "server" compiled show the probe queries; and off on
// the service connection, whose stand-in never receives a probe.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#ifdef KO_STANDIN_BINARY
#include "standin_process.h"
#endif

namespace {

// Connection attribute with two uses here: setting it to null empties the driver's list of
// compiled texts, and getting it reads that list.
const SQLINTEGER kJournalAttr = 30102;

// The fixture has no SetUp: a test calls open() itself, since the switches under test are part of
// the connection string. The handles start out null and connected starts out false, so TearDown
// releases just what open() managed to create.
class ProbeDm : public ::testing::Test {
protected:
    void TearDown() override
    {
        // ODBC fixes this order: a connection must be disconnected before its handle is freed, and
        // the environment goes last because the connection belongs to it.
        if (stmt != SQL_NULL_HANDLE) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        if (connected) {
            EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        }
        if (dbc != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // A failed ASSERT in here returns from open() alone, not from the test that called it. The
    // default text turns both switches on, and a test that wants fewer passes its own.
    void open(const char* extra = ";ProbeColumnSizes=1;RewriteNumeric=1")
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The version has to be set before a connection handle is allocated, or the driver manager
        // answers that allocation with a sequence error.
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const std::string text = std::string("DSN=MemoryDSN") + extra;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)));
        connected = true;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        // Drops whatever was compiled while connecting, so that a test can compare the whole
        // journal with its own statements.
        clearJournal();
    }
    void clearJournal() { ASSERT_EQ(SQLSetConnectAttr(dbc, kJournalAttr, nullptr, 0), SQL_SUCCESS); }
    // The texts compiled since the last clear, each ended by a line feed.
    std::string journal()
    {
        // The journal of one test has to fit in this buffer: a truncated read would return
        // SQL_SUCCESS_WITH_INFO and fail the check below.
        char text[8192] = {};
        SQLINTEGER length = 0;
        EXPECT_EQ(SQLGetConnectAttr(dbc, kJournalAttr, text, sizeof text, &length), SQL_SUCCESS);
        return text;
    }
    // SQLSTATE of the statement's first diagnostic record, or "" when it has none. The next call
    // on the same statement clears the records, so read the state before making one. A message
    // longer than the buffer still yields its state, because SQL_SUCCEEDED accepts the truncation.
    std::string firstState()
    {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLCHAR text[256];
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length)))
            return "";
        return reinterpret_cast<char*>(state);
    }
    SQLRETURN run(const char* sql) { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    bool connected = false;
};

struct ProbeDmCase {
    const char* name;
    const char* text;
    // Compared exactly, including the space at its end.
    const char* probe;  // the probe query the memory server compiled
    const char* state;  // "" when the statement runs
};

// Six characters are refused for a and five are accepted. In the UPDATE rows the comma inside
// (1,2) must not end an assignment: "a='x', b=(1,2)" gives the two columns a,b. The last row shows
// that 'abcd' is measured against b, the second column, and not against n.
const ProbeDmCase kCases[] = {
    {"VarcharRefused", "INSERT INTO limits (a) VALUES ('abcdef')", "SELECT a FROM limits WHERE 0=1 ", "22001"},
    {"VarcharFits", "INSERT INTO limits (a) VALUES ('abcde')", "SELECT a FROM limits WHERE 0=1 ", ""},
    {"NoColumnListProbesEmptyResult", "INSERT INTO limits VALUES ('abc', 'xyzw', 1, 'w', '01')",
     "SELECT * FROM limits WHERE 0=1 ", "22001"},
    {"UpdateSplitCorrectly", "UPDATE limits SET a='x', b=(1,2)", "SELECT a,b FROM limits WHERE 0=1 ", ""},
    {"UpdateLaterAssignmentRefused", "UPDATE limits SET n=(1,2), b='abcd'", "SELECT n,b FROM limits WHERE 0=1 ",
     "22001"},
};

class ProbeDmTable : public ProbeDm, public ::testing::WithParamInterface<ProbeDmCase> {};

TEST_P(ProbeDmTable, ProbeQueryAndVerdict)
{
    const ProbeDmCase& c = GetParam();
    open();
    const SQLRETURN rc = run(c.text);
    if (c.state[0] == 0) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << firstState();
        // The count must be that of the INSERT or UPDATE itself, although a probe was compiled
        // after it.
        SQLLEN rows = 0;
        EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, 1);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(firstState(), c.state);
    }
    // The statement is compiled first and its probe second, once each, whether the values fit or
    // not.
    EXPECT_EQ(journal(), std::string(c.text) + "\n" + c.probe + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeDmTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProbeDmCase>& p) { return std::string(p.param.name); });

TEST_F(ProbeDm, ParameterMarkerNeverChecked)
{
    open();
    // Ten characters, more than the table above lets a literal put into a. Binding stores the
    // addresses of value and length, so both must live until the statement has run.
    char value[] = "abcdefghij";
    SQLLEN length = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value, sizeof value, &length)));
    EXPECT_TRUE(SQL_SUCCEEDED(run("INSERT INTO limits (a) VALUES (?)"))) << firstState();
    EXPECT_EQ(journal(), "INSERT INTO limits (a) VALUES (?)\n");
}

TEST_F(ProbeDm, NotWithAsyncEnabled)
{
    open();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    EXPECT_TRUE(SQL_SUCCEEDED(run("INSERT INTO limits (a) VALUES ('abcdef')"))) << firstState();
    EXPECT_EQ(journal(), "INSERT INTO limits (a) VALUES ('abcdef')\n");
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0)));
    clearJournal();
    // The same text on the same handle is now refused, so it was the asynchronous attribute alone
    // that kept the probe away above.
    EXPECT_EQ(run("INSERT INTO limits (a) VALUES ('abcdef')"), SQL_ERROR);
    EXPECT_EQ(firstState(), "22001");
}

TEST_F(ProbeDm, OffWithoutTheSwitch)
{
    open("");
    EXPECT_TRUE(SQL_SUCCEEDED(run("INSERT INTO limits (a) VALUES ('abcdef')"))) << firstState();
    EXPECT_EQ(journal(), "INSERT INTO limits (a) VALUES ('abcdef')\n");
}

// Each execution of a prepared statement is probed.
TEST_F(ProbeDm, EveryExecutionOfAPreparedStatement)
{
    open();
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO limits (b) VALUES ('abcd')", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(), "22001");
    // Executed again without a new SQLPrepare: the refusal leaves the statement prepared. The
    // journal then holds three texts, the INSERT compiled once and one probe for each execution.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(journal(), "INSERT INTO limits (b) VALUES ('abcd')\nSELECT b FROM limits WHERE 0=1 \n"
                         "SELECT b FROM limits WHERE 0=1 \n");
}

TEST_F(ProbeDm, RewriteGivesTheLongLiteralAnAlias)
{
    open();
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT 12345678901234567890, id FROM people", SQL_NTS), SQL_SUCCESS)
        << firstState();
    // The journal is read after SQLPrepare alone, so the rewrite happens there. The 20-digit
    // literal becomes 10, its first sixteen digits and a point, and the keyword comes out in lower
    // case.
    EXPECT_EQ(journal(), "select 101234567890123456. AS NXVOR_NUMERIC_ALIAS0 , id FROM people\n");
    SQLCHAR name[64] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // The alias is what the application sees as the column's name, while the untouched second
    // column is still reported as ID.
    ASSERT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "NXVOR_NUMERIC_ALIAS0");
    ASSERT_EQ(SQLDescribeCol(stmt, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "ID");
}

TEST_F(ProbeDm, RewriteOffWithoutTheSwitch)
{
    // Probing alone leaves even a 20-digit literal as written: the two switches work
    // independently.
    open(";ProbeColumnSizes=1");
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT 12345678901234567890 FROM people", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(journal(), "SELECT 12345678901234567890 FROM people\n");
}

TEST_F(ProbeDm, RewriteLeavesNineteenDigits)
{
    // The boundary: with the rewrite on, 19 digits stay as they are, where the 20 digits of the
    // test above are replaced.
    open();
    ASSERT_EQ(run("SELECT 1234567890123456789 FROM people"), SQL_SUCCESS) << firstState();
    EXPECT_EQ(journal(), "SELECT 1234567890123456789 FROM people\n");
}

#ifdef KO_STANDIN_BINARY

// Hexadecimal of text in UTF-8 and in UTF-16LE.
std::string hexOf(const std::string& text, bool wide)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside digits.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
        // A zero byte after each character is UTF-16LE for ASCII text only: "a" gives 61, or 6100
        // when wide.
        if (wide)
            out += "00";
    }
    return out;
}

std::string lower(std::string text)
{
    // Folds just the hexadecimal letters, so that the log can be searched for what hexOf writes,
    // which is in lower case.
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

TEST(ProbeServiceDm, ServiceConnectionNeverProbes)
{
    StandInProcess server(KO_STANDIN_BINARY, {});
    ASSERT_GT(server.port, 0);
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    // Neither ProbeColumnSizes nor RewriteNumeric is set in this string.
    const std::string text = "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(server.port) +
                             ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"CREATE TABLE lim (a VARCHAR(5))", SQL_NTS)));
    // Forgets the logon and the CREATE TABLE, so the searches below see only what the INSERT
    // caused to be sent.
    server.get("/standin/received?clear=1");
    // The statement goes to the service as it stands: no probe stood in the way.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO lim (a) VALUES ('abcde')", SQL_NTS)));
    const std::string received = lower(server.get("/standin/received?hex=1"));
    // The INSERT's own literal tells which encoding the bodies use: 61006200630064006500 when
    // wide, 6162636465 when not. The two searches for a probe need the right one, since in the
    // wrong encoding they would find nothing and pass regardless.
    const bool wide = received.find(hexOf("abcde", true)) != std::string::npos;
    // The check below can fail: the statement itself is found in the bodies.
    ASSERT_TRUE(wide || received.find(hexOf("abcde", false)) != std::string::npos) << received;
    EXPECT_EQ(received.find(hexOf("WHERE 0=1 ", wide)), std::string::npos) << received;
    EXPECT_EQ(received.find(hexOf("SELECT", wide)), std::string::npos) << received;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

#endif

}  // namespace
