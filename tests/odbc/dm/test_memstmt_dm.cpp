// The test copy's statement through unixODBC: results served from the
// in-memory tables, row counts of DML, the ODBC 3 no-data answer for DML
// touching no rows, NULLs and values read in pieces.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

namespace {

// Each test runs twice, once as an ODBC 3 and once as an ODBC 2 application, the version being the
// test parameter. SetUp builds environment, connection and statement in that order, and TearDown
// releases them in reverse. The tests drive the one statement through run or through prepare and
// execute, then read its outcome from return codes, indicators and firstState. The version alters
// the expected answer in two places, DML that touches no rows and the SQLSTATE of errors, where
// odbc3 picks it.
class MemoryStatementDm : public ::testing::TestWithParam<SQLINTEGER> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The version has to be set before a connection handle is allocated, or that allocation
        // fails with a sequence error. The number itself travels in the pointer argument.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                                reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(GetParam())), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=MemoryDSN", SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)));
        // TearDown also runs after a failed assertion in SetUp, so this flag tells it whether
        // there is a connection to end.
        connected = true;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    void TearDown() override
    {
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
    // Call this right after the call under test, since the next ODBC call on the statement
    // replaces its records. It gives "" when there is no record.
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
    bool odbc3() const { return GetParam() == SQL_OV_ODBC3; }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    bool connected = false;
};

TEST_P(MemoryStatementDm, SelectServesEveryRowWithItsNulls)
{
    ASSERT_EQ(run("SELECT * FROM people"), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 3);
    const char* const names[] = {"Ada", "Grace", nullptr};
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << row;
        SQLINTEGER id = 0;
        SQLLEN ind = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(id, row + 1);
        EXPECT_EQ(ind, static_cast<SQLLEN>(sizeof id));
        char name[16];
        // Non-zero filler makes the string comparison depend on a terminator the driver wrote.
        std::memset(name, 0x7F, sizeof name);
        ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind), SQL_SUCCESS);
        if (names[row] == nullptr) {
            EXPECT_EQ(ind, SQL_NULL_DATA);
        } else {
            // The indicator counts bytes without the terminator: 3 for "Ada", 5 for "Grace".
            EXPECT_EQ(ind, static_cast<SQLLEN>(std::strlen(names[row])));
            EXPECT_STREQ(name, names[row]);
        }
    }
    // Running out of rows leaves the cursor open, which is why the close below succeeds.
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
}

TEST_P(MemoryStatementDm, EmptyTableHasColumnsButNoRows)
{
    // The table is spelled "empty" in the DML cases, so this also needs a lookup that ignores
    // case.
    ASSERT_EQ(run("select * from EMPTY"), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

struct DmlCase {
    const char* sql;
    SQLLEN rows;
};

TEST_P(MemoryStatementDm, DmlReportsItsRowCountAndNoDataWhenNothingChanged)
{
    // The DELETE expects the same 5 rows that the prepared SELECT reads from numbers, so the
    // INSERT before it must not add to the count.
    const DmlCase cases[] = {
        {"UPDATE people SET NAME = 'x'", 3},
        {"INSERT INTO numbers VALUES (1)", 1},
        {"DELETE FROM numbers", 5},
        {"DELETE FROM empty", 0},
        {"UPDATE empty SET A = 'x'", 0},
    };
    for (const DmlCase& c : cases) {
        const SQLRETURN rc = run(c.sql);
        // ODBC 3 answers a searched change of no rows with SQL_NO_DATA.
        EXPECT_EQ(rc, c.rows == 0 && odbc3() ? SQL_NO_DATA : SQL_SUCCESS) << c.sql;
        // A start value that is no valid count exposes a call that succeeds without writing.
        SQLLEN rows = -7;
        ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS) << c.sql;
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
}

TEST_P(MemoryStatementDm, PreparedStatementRunsAgainAfterClose)
{
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT * FROM numbers", SQL_NTS), SQL_SUCCESS);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << pass;
        int rows = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            ++rows;
        EXPECT_EQ(rows, 5) << pass;
        // SQL_CLOSE drops the cursor but keeps the prepared text; with the cursor still open the
        // second SQLExecute would fail.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

TEST_P(MemoryStatementDm, UnknownTableFailsAtPrepare)
{
    EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT * FROM nowhere", SQL_NTS), SQL_ERROR);
    // The manager shows an ODBC 2 application the 2.x states.
    EXPECT_EQ(firstState(), odbc3() ? "42000" : "37000");
    // The failed prepare leaves nothing to execute.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(), odbc3() ? "HY010" : "S1010");
}

TEST_P(MemoryStatementDm, LongValueComesInPiecesWithTruncationWarnings)
{
    const std::string body = "The quick brown fox jumps over the lazy dog";
    ASSERT_EQ(run("SELECT * FROM texts"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    std::string got;
    char piece[10];
    SQLLEN ind = 0;
    SQLRETURN rc;
    int calls = 0;
    // Nine characters fit beside the terminator, so the 43-character text gives four warnings with
    // 43, 34, 25 and 16 left, then a fifth call returns the last 7 with SQL_SUCCESS.
    while ((rc = SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &ind)) == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(firstState(), "01004");
        // What is left from here, the piece itself terminated.
        EXPECT_EQ(ind, static_cast<SQLLEN>(body.size() - got.size()));
        EXPECT_EQ(std::strlen(piece), sizeof piece - 1);
        got += piece;
        // Stops a driver that never advances from looping forever.
        ASSERT_LT(++calls, 10);
    }
    ASSERT_EQ(rc, SQL_SUCCESS);
    // The final piece ends the loop before its body runs, so it is appended here.
    got += piece;
    EXPECT_EQ(got, body);
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &ind), SQL_NO_DATA);
}

INSTANTIATE_TEST_SUITE_P(Versions, MemoryStatementDm, ::testing::Values(SQL_OV_ODBC3, SQL_OV_ODBC2),
                         [](const ::testing::TestParamInfo<SQLINTEGER>& p) {
                             return std::string(p.param == SQL_OV_ODBC3 ? "Odbc3" : "Odbc2");
                         });

} // namespace
