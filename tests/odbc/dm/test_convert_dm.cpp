// Bound columns read with the application's descriptor through the manager
// and the stand-in: SQL_C_NUMERIC takes the ARD precision and scale, an
// interval its leading and seconds precisions, with the same values,
// warnings and errors whether the cursor is forward-only (values converted as
// they are decoded) or static (values read back from the spool).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// Checks that a bound column converts by the precision and scale the application writes into its
// row descriptor. Each case names a column of the table conv, the descriptor fields to set, and
// the return code, SQLSTATE and decoded value that one fetch must give. The cases are crossed with
// two cursor types, and the test rebuilds the table, selects the column, binds it, overrides the
// record and fetches. Binding has to come before the overrides, because SQLBindCol fills the
// record with the C type's defaults.
struct ArdCase {
    const char* name;
    const char* column;      // of the table conv
    SQLSMALLINT cType;
    SQLSMALLINT precision;   // SQL_DESC_PRECISION (numeric digits, or the interval's fraction digits)
    SQLSMALLINT scale;       // SQL_DESC_SCALE, numeric only
    SQLINTEGER leading;      // SQL_DESC_DATETIME_INTERVAL_PRECISION, intervals only
    SQLRETURN rc;
    const char* state;       // of the first record, "none" without one
    // SQL_C_NUMERIC: precision, scale, sign and magnitude; intervals: day, hour, minute, second, fraction.
    long long expect[5];
};

const ArdCase kArdCases[] = {
    {"NumericCutToTheArdScale", "d", SQL_C_NUMERIC, 5, 1, 0, SQL_SUCCESS_WITH_INFO, "01S07", {5, 1, 1, 1234, 0}},
    {"NumericPaddedToTheArdScale", "n", SQL_C_NUMERIC, 6, 3, 0, SQL_SUCCESS, "none", {6, 3, 0, 123450, 0}},
    {"NumericBeyondTheArdPrecision", "d", SQL_C_NUMERIC, 3, 1, 0, SQL_ERROR, "22003", {0, 0, 0, 0, 0}},
    {"IntervalFractionCutToTheArdPrecision", "t", SQL_C_INTERVAL_DAY_TO_SECOND, 2, 0, 2, SQL_SUCCESS_WITH_INFO,
     "01S07", {1, 2, 3, 4, 120000000}},
    {"IntervalLeadingBeyondTheArdPrecision", "u", SQL_C_INTERVAL_DAY_TO_SECOND, 6, 0, 1, SQL_ERROR, "22015",
     {0, 0, 0, 0, 0}},
};

struct CursorArdCase {
    SQLULEN cursor;
    ArdCase c;
};

class ArdConversions : public dmfixture::StandInTest, public ::testing::WithParamInterface<CursorArdCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    // Runs setup SQL on a handle of its own, so the fixture's stmt keeps no cursor or attribute
    // from it.
    void run(const std::string& sql)
    {
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h)));
        const SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS);
        // Read before the handle is freed, since its diagnostic records go with it.
        const std::string why = diag(SQL_HANDLE_STMT, h);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << why;
    }
};

TEST_P(ArdConversions, FollowTheApplicationRecord)
{
    const CursorArdCase& k = GetParam();
    run("DROP TABLE IF EXISTS conv");
    run("CREATE TABLE conv (d DECIMAL(5,2), n DECIMAL(5,2), t VARCHAR(60), u VARCHAR(60))");
    run("INSERT INTO conv VALUES (123.45, -123.45, 'INTERVAL ''1 02:03:04.123456'' DAY TO SECOND', "
        "'INTERVAL ''12 02:03:04'' DAY TO SECOND')");
    // Set before executing, as ODBC refuses to change the cursor type while a cursor is open.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(k.cursor), 0)));
    const std::string select = std::string("SELECT ") + k.c.column + " FROM conv";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt);

    unsigned char value[64];
    // A non-zero fill, so fields the driver leaves unwritten do not pass for expected zeros.
    std::memset(value, 0xEE, sizeof value);
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, k.c.cType, value, sizeof value, &ind));
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    // Changing such a field of a bound record unbinds it, which is why the data pointer is set
    // again below.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_PRECISION,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(k.c.precision)), 0));
    if (k.c.cType == SQL_C_NUMERIC) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_SCALE,
                                               reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(k.c.scale)), 0));
    } else {
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_DATETIME_INTERVAL_PRECISION,
                                               reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(k.c.leading)), 0));
    }
    // The data pointer last: setting it checks the record.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, value, 0)) << diag(SQL_HANDLE_DESC, ard);

    const SQLRETURN rc = SQLFetch(stmt);
    EXPECT_EQ(k.c.rc, rc) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(k.c.state, state(SQL_HANDLE_STMT, stmt)) << lastMessage;
    if (rc == SQL_ERROR)
        return;
    if (k.c.cType == SQL_C_NUMERIC) {
        SQL_NUMERIC_STRUCT n;
        // Copied out because a byte array need not be aligned for the struct.
        std::memcpy(&n, value, sizeof n);
        EXPECT_EQ(static_cast<SQLLEN>(sizeof n), ind);
        EXPECT_EQ(k.c.expect[0], n.precision);
        EXPECT_EQ(k.c.expect[1], n.scale);
        EXPECT_EQ(k.c.expect[2], n.sign);
        long long magnitude = 0;
        // val is little-endian, so the loop starts at the top byte: 1234 is stored as 210, 4 and
        // read as 4 * 256 + 210.
        for (int i = 15; i >= 0; --i)
            magnitude = magnitude * 256 + n.val[i];
        EXPECT_EQ(k.c.expect[3], magnitude);
    } else {
        SQL_INTERVAL_STRUCT iv;
        std::memcpy(&iv, value, sizeof iv);
        EXPECT_EQ(static_cast<SQLLEN>(sizeof iv), ind);
        EXPECT_EQ(SQL_IS_DAY_TO_SECOND, iv.interval_type);
        EXPECT_EQ(k.c.expect[0], iv.intval.day_second.day);
        EXPECT_EQ(k.c.expect[1], iv.intval.day_second.hour);
        EXPECT_EQ(k.c.expect[2], iv.intval.day_second.minute);
        EXPECT_EQ(k.c.expect[3], iv.intval.day_second.second);
        EXPECT_EQ(k.c.expect[4], iv.intval.day_second.fraction);
    }
}

// Pairs both cursors with each row of kArdCases, so a new row is tested on both conversion paths.
std::vector<CursorArdCase> cursorArdCases()
{
    std::vector<CursorArdCase> out;
    for (SQLULEN cursor : {static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY), static_cast<SQLULEN>(SQL_CURSOR_STATIC)})
        for (const ArdCase& c : kArdCases)
            out.push_back({cursor, c});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cursors, ArdConversions, ::testing::ValuesIn(cursorArdCases()),
                         [](const ::testing::TestParamInfo<CursorArdCase>& i) {
                             // The cursor prefix keeps names unique, as each case name occurs once
                             // per cursor.
                             return std::string(i.param.cursor == SQL_CURSOR_STATIC ? "Static" : "ForwardOnly") +
                                    i.param.c.name;
                         });

}  // namespace

#endif
