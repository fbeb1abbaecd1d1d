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

// A value whose digits end before its decimal point (1.5E3 as a double is
// the digits 15 and a scale of -2) reaches SQL_C_NUMERIC with its zeros
// written out, unless USEPOSITIVESCALE=0 keeps the negative scale.
struct ScaleCase {
    const char* name;
    const char* keyword;
    const char* sql;
    SQLSCHAR scale;
    unsigned value;  // the numeric's magnitude
};

class PositiveScale : public ConvertKeys, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(PositiveScale, NumericTargetsFollowTheKey)
{
    const ScaleCase& c = GetParam();
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HANDLE;
    SQLDisconnect(dbc);
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(c.keyword));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS))) << sdiag();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << sdiag();
    SQL_NUMERIC_STRUCT n{};
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_NUMERIC, &n, sizeof n, &length))) << sdiag();
    unsigned magnitude = 0;
    for (int i = 3; i >= 0; --i)
        magnitude = magnitude * 256 + n.val[i];
    EXPECT_EQ(c.scale, n.scale) << "precision " << int(n.precision) << ", value " << magnitude;
    EXPECT_EQ(c.value, magnitude);
    EXPECT_EQ(1, n.sign);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PositiveScale,
    ::testing::Values(ScaleCase{"DefaultWritesTheZeros", "", "SELECT CAST(1500 AS DOUBLE)", 0, 1500},
                      ScaleCase{"OnWritesTheZeros", ";USEPOSITIVESCALE=1", "SELECT CAST(1500 AS DOUBLE)", 0, 1500},
                      ScaleCase{"OffKeepsTheScale", ";USEPOSITIVESCALE=0", "SELECT CAST(1500 AS DOUBLE)", -2, 15},
                      ScaleCase{"OffAliasKeepsTheScale", ";UPS=0", "SELECT CAST(1500 AS DOUBLE)", -2, 15},
                      ScaleCase{"OffLeavesAFraction", ";UPS=0", "SELECT CAST(12.5 AS DOUBLE)", 1, 125}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

#endif
