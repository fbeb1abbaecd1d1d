// One column, one description, through the unixODBC manager against the
// stand-in: under every threshold and minimum-size setting a VARCHAR(80)
// key column has the same type, size and octet length in a query's
// SQLDescribeCol, SQLColAttribute and row descriptor, in SQLColumns and in
// SQLSpecialColumns; the catalog results' own text columns (SQLTables'
// TABLE_NAME, SQLGetTypeInfo's TYPE_NAME, both 128 characters) are described
// by the same rule as a query's column of their type and size.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <initializer_list>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

struct Form {
    SQLSMALLINT type;
    SQLULEN size;
    SQLLEN octets;  // 0: not checked
};

struct FormCase {
    const char* name;
    const char* keys;
    Form column;   // the VARCHAR(80) key
    Form catalog;  // a catalog result's 128-character text column
    bool ansiApp = false;  // SQL_ATTR_ANSI_APP set to SQL_AA_TRUE before the connect
    SQLUINTEGER widePage = 0;  // connection attribute 1061 before the connect (0: not set)
};

class OneFormDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<FormCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << sdiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Column n of the open result as SQLDescribeCol, SQLColAttribute and the
    // row descriptor give it; every answer must agree with expected.
    void expectDescribed(SQLUSMALLINT n, const Form& expected, const char* what)
    {
        SQLCHAR name[64];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDescribeCol(stmt, n, name, sizeof name, &nameLength, &type, &size, &digits, &nullable)))
            << what << ": " << sdiag();
        EXPECT_EQ(expected.type, type) << what << " SQLDescribeCol type";
        EXPECT_EQ(expected.size, size) << what << " SQLDescribeCol size";
        SQLLEN concise = 0, length = 0, octets = 0, precision = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, n, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, n, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, n, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, n, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &precision)));
        EXPECT_EQ(expected.type, concise) << what << " SQL_DESC_CONCISE_TYPE";
        EXPECT_EQ(static_cast<SQLLEN>(expected.size), length) << what << " SQL_DESC_LENGTH";
        EXPECT_EQ(static_cast<SQLLEN>(expected.size), precision) << what << " SQL_COLUMN_PRECISION";
        if (expected.octets != 0) {
            EXPECT_EQ(expected.octets, octets) << what << " SQL_DESC_OCTET_LENGTH";
        }
        SQLHDESC ird = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr)));
        SQLSMALLINT recordType = 0;
        SQLULEN recordLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ird, n, SQL_DESC_CONCISE_TYPE, &recordType, 0, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ird, n, SQL_DESC_LENGTH, &recordLength, 0, nullptr)));
        EXPECT_EQ(expected.type, recordType) << what << " record type";
        EXPECT_EQ(expected.size, recordLength) << what << " record length";
        if (expected.octets != 0) {
            SQLLEN recordOctets = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(ird, n, SQL_DESC_OCTET_LENGTH, &recordOctets, 0, nullptr)));
            EXPECT_EQ(expected.octets, recordOctets) << what << " record octet length";
        }
    }
    // Numbers of the first row of the open result, by column; the cursor closes.
    std::vector<SQLLEN> firstRow(std::initializer_list<SQLUSMALLINT> columns, const char* what)
    {
        std::vector<SQLLEN> out;
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << what << ": " << sdiag();
        for (SQLUSMALLINT c : columns) {
            SQLINTEGER v = -12345;
            SQLLEN indicator = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_SLONG, &v, 0, &indicator))) << what << ": " << sdiag();
            out.push_back(indicator == SQL_NULL_DATA ? -1 : v);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

TEST_P(OneFormDm, EveryResultDescribesTheColumnAlike)
{
    const FormCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(allocateHandles(SQL_OV_ODBC3));
    if (c.ansiApp) {
        // The driver notes the declaration and answers that it sets nothing.
        (void)SQLSetConnectAttr(dbc, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_TRUE), 0);
    }
    if (c.widePage != 0) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, 1061, reinterpret_cast<SQLPOINTER>(c.widePage), SQL_IS_UINTEGER))
            << diag(SQL_HANDLE_DBC, dbc);
    }
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(c.keys));
    run("DROP TABLE IF EXISTS one_form");
    run("CREATE TABLE one_form (k VARCHAR(80) PRIMARY KEY, n INTEGER)");
    run("INSERT INTO one_form VALUES ('abc', 1)");
    const Form& f = c.column;

    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k FROM one_form", SQL_NTS))) << sdiag();
    expectDescribed(1, f, "query");
    // The value reads as before.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << sdiag();
    char text[16] = {};
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length))) << sdiag();
    EXPECT_STREQ("abc", text);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // DATA_TYPE, COLUMN_SIZE, CHAR_OCTET_LENGTH, SQL_DATA_TYPE
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"one_form", SQL_NTS,
                                         (SQLCHAR*)"k", SQL_NTS)))
        << sdiag();
    EXPECT_EQ((std::vector<SQLLEN>{f.type, static_cast<SQLLEN>(f.size), f.octets, f.type}),
              firstRow({5, 7, 16, 14}, "SQLColumns"));

    // DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"one_form",
                                                SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)))
        << sdiag();
    EXPECT_EQ((std::vector<SQLLEN>{f.type, static_cast<SQLLEN>(f.size), f.octets}),
              firstRow({3, 5, 6}, "SQLSpecialColumns"));

    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"one_form", SQL_NTS, nullptr, 0)))
        << sdiag();
    expectDescribed(3, c.catalog, "SQLTables TABLE_NAME");
    SQLFreeStmt(stmt, SQL_CLOSE);

    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_ALL_TYPES))) << sdiag();
    expectDescribed(1, c.catalog, "SQLGetTypeInfo TYPE_NAME");
    SQLFreeStmt(stmt, SQL_CLOSE);
    run("DROP TABLE one_form");
}

// Wide (the default) a character counts three bytes in a column's octet
// length; a column raised to a minimum has the minimum's octets alone, one a
// character narrow, wide as many as a character may take in the wide page
// (connection attribute 1061): two in UTF-16, three in UTF-8.  WVarcharThreshold and
// MinWLongVarcharSize take the narrow keys' values when they are not given.
// The catalog results' own columns are wide for a Unicode application,
// whatever EnableWCharSupport says of the data: the key describes the
// service's data, not the driver's own text.
INSTANTIATE_TEST_SUITE_P(
    Keys, OneFormDm,
    ::testing::Values(
        FormCase{"Wide", "", {SQL_WVARCHAR, 80, 240}, {SQL_WVARCHAR, 128, 0}},
        FormCase{"WideOverThreshold", ";VarcharThreshold=50", {SQL_WLONGVARCHAR, 80, 240}, {SQL_WLONGVARCHAR, 128, 0}},
        FormCase{"WideBetween", ";VarcharThreshold=100", {SQL_WVARCHAR, 80, 240}, {SQL_WLONGVARCHAR, 128, 0}},
        FormCase{"WideUnderThreshold", ";VarcharThreshold=200", {SQL_WVARCHAR, 80, 240}, {SQL_WVARCHAR, 128, 0}},
        FormCase{"WideThresholdAlone", ";WVarcharThreshold=50", {SQL_WLONGVARCHAR, 80, 240},
                 {SQL_WLONGVARCHAR, 128, 0}},
        FormCase{"WideMinimum", ";VarcharThreshold=50;MinLongVarcharSize=4000", {SQL_WLONGVARCHAR, 4000, 8000},
                 {SQL_WLONGVARCHAR, 4000, 8000}},
        // Raised above its 80 characters, but to fewer bytes than the 240 it had.
        FormCase{"WideMinimumBelowSize", ";VarcharThreshold=50;MinLongVarcharSize=100", {SQL_WLONGVARCHAR, 100, 200},
                 {SQL_WLONGVARCHAR, 128, 0}},
        FormCase{"WideOwnMinimumBelowSize", ";VarcharThreshold=50;MinWLongVarcharSize=100",
                 {SQL_WLONGVARCHAR, 100, 200}, {SQL_WLONGVARCHAR, 128, 0}},
        FormCase{"WideMinimumOwnKey", ";VarcharThreshold=50;MinLongVarcharSize=4000;MinWLongVarcharSize=1000",
                 {SQL_WLONGVARCHAR, 1000, 2000}, {SQL_WLONGVARCHAR, 1000, 2000}},
        FormCase{"WideMinimumWithoutThreshold", ";MinLongVarcharSize=4000", {SQL_WVARCHAR, 80, 240},
                 {SQL_WVARCHAR, 128, 0}},
        FormCase{"Narrow", ";EnableWCharSupport=0", {SQL_VARCHAR, 80, 80}, {SQL_WVARCHAR, 128, 0}},
        FormCase{"NarrowOverThreshold", ";EnableWCharSupport=0;VarcharThreshold=50", {SQL_LONGVARCHAR, 80, 80},
                 {SQL_WLONGVARCHAR, 128, 0}},
        FormCase{"NarrowMinimum", ";EnableWCharSupport=0;VarcharThreshold=50;MinLongVarcharSize=1000",
                 {SQL_LONGVARCHAR, 1000, 1000}, {SQL_WLONGVARCHAR, 1000, 2000}},
        FormCase{"NarrowMinimumBelowSize", ";EnableWCharSupport=0;VarcharThreshold=50;MinLongVarcharSize=100",
                 {SQL_LONGVARCHAR, 100, 100}, {SQL_WLONGVARCHAR, 128, 0}},
        FormCase{"NarrowWideThresholdAlone", ";EnableWCharSupport=0;WVarcharThreshold=50", {SQL_VARCHAR, 80, 80},
                 {SQL_WLONGVARCHAR, 128, 0}},
        // An application that declares it reads no wide text gets them narrow.
        FormCase{"NarrowAnsiApplication", ";EnableWCharSupport=0", {SQL_VARCHAR, 80, 80}, {SQL_VARCHAR, 128, 0},
                 true},
        // The wide page chosen: UTF-16 as without it, UTF-8 three bytes a
        // character of a raised column; a column not raised keeps its octets.
        FormCase{"WideMinimumBelowSizeUtf16", ";VarcharThreshold=50;MinLongVarcharSize=100",
                 {SQL_WLONGVARCHAR, 100, 200}, {SQL_WLONGVARCHAR, 128, 0}, false, 1},
        FormCase{"WideMinimumBelowSizeUtf8", ";VarcharThreshold=50;MinLongVarcharSize=100",
                 {SQL_WLONGVARCHAR, 100, 300}, {SQL_WLONGVARCHAR, 128, 0}, false, 2},
        FormCase{"WideMinimumUtf8", ";VarcharThreshold=50;MinLongVarcharSize=4000", {SQL_WLONGVARCHAR, 4000, 12000},
                 {SQL_WLONGVARCHAR, 4000, 12000}, false, 2},
        FormCase{"WideUtf8", "", {SQL_WVARCHAR, 80, 240}, {SQL_WVARCHAR, 128, 0}, false, 2},
        FormCase{"NarrowMinimumUtf8", ";EnableWCharSupport=0;VarcharThreshold=50;MinLongVarcharSize=1000",
                 {SQL_LONGVARCHAR, 1000, 1000}, {SQL_WLONGVARCHAR, 1000, 3000}, false, 2}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace

#endif
