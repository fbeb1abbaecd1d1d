// The stand-in answers as a database server would where the driver's results
// depend on it: a value longer than its VARCHAR(n) column is refused with
// 22001 (by literal, parameter and update alike, nothing stored), a DECIMAL
// keeps every digit the driver sends, and the markers of an INSERT whose
// column names are quoted are described by their columns' declared types.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

class StandinAsServer : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    SQLRETURN exec(const std::string& sql) { return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS); }
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Collects the first column of every row as text, with a null shown as "NULL". The loop ends
    // on any fetch that does not succeed, so a failed fetch shows up as a shorter list in the
    // caller's comparison.
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << sdiag();
        char buf[256];
        SQLLEN length = 0;
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &length))) << sdiag();
            out.push_back(length == SQL_NULL_DATA ? "NULL" : std::string(buf));
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

TEST_F(StandinAsServer, ValueLongerThanItsColumnIsRefused)
{
    run("DROP TABLE IF EXISTS shortnames");
    run("CREATE TABLE shortnames (id INTEGER, name VARCHAR(5), wide NVARCHAR(3))");
    run("INSERT INTO shortnames VALUES (1, 'abcde', 'xyz')");
    run("INSERT INTO shortnames VALUES (2, 'vwxyz', 'abc')");

    // Six characters, one more than VARCHAR(5) takes. The parameter is bound with size 6, so the
    // value fits its own description and only the column is too short for it.
    char longer[] = "abcdef";
    SQLLEN length = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 6, 0, longer,
                                               sizeof longer, &length)));
    // Each statement goes over by one character: 'abcdef' into 5, 'wxyz' into NVARCHAR(3), and
    // 'abcde' || 'f' making 6 in row 1.
    const char* refused[] = {
        "INSERT INTO shortnames VALUES (3, 'abcdef', NULL)",
        "INSERT INTO shortnames VALUES (4, 'a', 'wxyz')",
        "UPDATE shortnames SET name = name || 'f' WHERE id = 1",
        "INSERT INTO shortnames (id, name) VALUES (5, ?)",
    };
    for (const char* sql : refused) {
        EXPECT_EQ(SQL_ERROR, exec(sql)) << sql;
        EXPECT_EQ("22001", state(SQL_HANDLE_STMT, stmt)) << sql << ": " << lastMessage;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ((std::vector<std::string>{"1 abcde", "2 vwxyz"}),
              column("SELECT id || ' ' || name FROM shortnames ORDER BY id"));
}

TEST_F(StandinAsServer, DecimalKeepsEveryDigit)
{
    run("DROP TABLE IF EXISTS amounts");
    run("CREATE TABLE amounts (id INTEGER, amount DECIMAL(28,6))");
    // The second value has 26 significant digits, more than a double can hold, so a detour through
    // floating point would show. The last one checks that trailing zeros survive.
    const char* values[] = {"12345678901234.123456", "-99999999999999999999.999999", "7.000001", "42.500000"};
    int id = 0;
    for (const char* v : values) {
        ++id;
        SQLINTEGER key = id;
        SQLLEN length = SQL_NTS;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 28, 6,
                                                   const_cast<char*>(v), 0, &length)));
        ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO amounts VALUES (?, ?)"))) << v << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The bindings point at key and length, which end with this pass of the loop, so they are
        // dropped here.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    EXPECT_EQ(std::vector<std::string>(std::begin(values), std::end(values)),
              column("SELECT amount FROM amounts ORDER BY id"));
}

TEST_F(StandinAsServer, QuotedColumnNamesDescribeTheirTypes)
{
    run("DROP TABLE IF EXISTS stamped");
    run("CREATE TABLE stamped (\"id\" INTEGER, \"at\" TIMESTAMP, \"note\" VARCHAR(12))");
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO stamped (\"id\", \"at\", note) VALUES (?, ?, ?)", SQL_NTS)))
        << sdiag();
    const SQLSMALLINT expected[] = {SQL_INTEGER, SQL_TYPE_TIMESTAMP};
    for (SQLUSMALLINT p = 1; p <= 2; ++p) {
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(stmt, p, &type, &size, &digits, &nullable)) << sdiag();
        EXPECT_EQ(expected[p - 1], type) << p;
    }
    // The third marker is checked by its size: 12 can only come from the declared VARCHAR(12). Its
    // name is quoted in the CREATE but not in the INSERT, so both spellings have to find the
    // column.
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(stmt, 3, &type, &size, &digits, &nullable)) << sdiag();
    EXPECT_EQ(12u, size);
}

}  // namespace

#endif
