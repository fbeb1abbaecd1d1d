// The connection keys that steer value conversions reach them: a decimal
// parameter cut to its scale truncates by default and rounds half up with
// RoundingMode=1.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <string>

#include "dm_fixture.h"

namespace {

class ConvertKeys : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // The value 12.125 sent as DECIMAL(5,2), as the table then holds it.
    std::string stored()
    {
        run("DROP TABLE IF EXISTS rounded");
        run("CREATE TABLE rounded (v DECIMAL(6,3))");
        // Exact in binary: the cut digit is a 5 and nothing follows it.
        double value = 12.125;
        EXPECT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DECIMAL, 5, 2, &value, 0, nullptr)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO rounded VALUES (?)", SQL_NTS)))
            << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        char out[32] = "";
        SQLLEN outLength = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM rounded", SQL_NTS))) << sdiag();
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, out, sizeof out, &outLength))) << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

TEST_F(ConvertKeys, RoundingModeRoundsDecimalParameters)
{
    EXPECT_EQ("12.120", stored());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HANDLE;
    SQLDisconnect(dbc);
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(";RoundingMode=1"));
    EXPECT_EQ("12.130", stored());
}

}  // namespace

#endif
