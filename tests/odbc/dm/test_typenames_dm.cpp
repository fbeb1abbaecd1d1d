// What tools see of the service through unixODBC against the stand-in on its
// demo database: the type texts of result columns beside SQLGetTypeInfo, the
// catalog's view of the demo tables, DATE values, the escape clauses as
// SQLNativeSql shows them and as they run, parameter status arrays, and the
// brand of the messages of a Pellan service.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// fetchAll puts this in place of a NULL value, so a NULL and an empty string stay distinct when
// rows are compared as text.
const char* const kNull = "<null>";
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

class TypesDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo"}); }
    void SetUp() override
    {
        ASSERT_GT(standIn->port, 0);
        // A fatal assertion inside a helper only leaves the helper. The wrapper carries it on to
        // SetUp, so that no test body runs with handles that were not allocated.
        ASSERT_NO_FATAL_FAILURE(allocateHandles());
    }
    // Hands back the bare return code instead of asserting, because MessageBrand needs a refused
    // login as well as a good one. The default password is the one with which the other tests log
    // in.
    SQLRETURN connectAs(const std::string& driver, const std::string& password = "secret-pw")
    {
        const std::string text = "DRIVER={" + driver + "};Service=127.0.0.1;PortNumber=" +
                                 std::to_string(standIn->port) +
                                 ";Database=main;EncryptionMethod=0;UID=test;PWD=" + password;
        // With no window and no prompting, the connection string has to hold everything the driver
        // needs; a missing entry shows up as an error and not as a dialog.
        return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
    void connect()
    {
        ASSERT_TRUE(SQL_SUCCEEDED(connectAs("TessaTest"))) << diag(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    // Reads only the first record of the handle. Call it directly after the failing call, since
    // the next ODBC function on the same handle replaces its records. Without a record the result
    // is "none" and *state keeps its earlier value. A message that does not fit the buffer also
    // gives "none", because SQLGetDiagRec then returns SQL_SUCCESS_WITH_INFO.
    static std::string diag(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr)
    {
        // An SQLSTATE is five characters; the sixth byte is its terminator.
        SQLCHAR s[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        if (SQLGetDiagRec(type, handle, 1, s, &native, message, sizeof message, nullptr) != SQL_SUCCESS)
            return "none";
        if (state != nullptr)
            *state = reinterpret_cast<char*>(s);
        return reinterpret_cast<char*>(message);
    }
    std::string sdiag() { return diag(SQL_HANDLE_STMT, stmt); }
    // Works on a statement handle of its own, so the bindings, attributes and any open result of
    // stmt are untouched. SQL_NO_DATA passes too, as ODBC 3 returns it for an update or delete
    // that met no row.
    void exec(const std::string& sql)
    {
        SQLHSTMT h = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h)));
        const SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag(SQL_HANDLE_STMT, h);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    // Every row of the open result as text, NULL as kNull; the cursor is closed.
    Rows fetchAll()
    {
        Rows out;
        SQLSMALLINT n = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            Row row;
            for (SQLSMALLINT i = 1; i <= n; ++i) {
                // Text longer than 511 characters is cut, and the check below still passes, since
                // SQL_SUCCEEDED covers the truncation warning. Compare only shorter values through
                // this helper.
                char value[512] = {};
                SQLLEN length = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(
                    SQLGetData(stmt, static_cast<SQLUSMALLINT>(i), SQL_C_CHAR, value, sizeof value, &length)))
                    << sdiag();
                // Only the indicator tells NULL from an empty string: the zeroed buffer reads as
                // "" in both cases.
                row.push_back(length == SQL_NULL_DATA ? std::string(kNull) : std::string(value));
            }
            out.push_back(row);
        }
        // Closing the cursor lets the next catalog call, prepare or execution use the same stmt.
        // Column descriptions of this result must therefore be read before fetchAll.
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // Also works on a statement that is only prepared. Plain SQL_SUCCESS is demanded, so a text
    // that does not fit the buffer fails the test.
    std::string colText(SQLUSMALLINT column, SQLUSMALLINT field)
    {
        char text[256] = {};
        // Starts at -1 so that a driver that never writes the length fails the comparison, even
        // for an empty text, whose length is 0.
        SQLSMALLINT length = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, column, field, text, sizeof text, &length, nullptr)) << sdiag();
        EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(text)), length);
        return text;
    }
    SQLLEN colNumber(SQLUSMALLINT column, SQLUSMALLINT field)
    {
        // A value no test expects, so an attribute the driver leaves unwritten cannot pass for 0.
        SQLLEN n = -12345;
        EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, column, field, nullptr, 0, nullptr, &n)) << sdiag();
        return n;
    }
};

// True for a text such as "12", false for "DECIMAL", for kNull and for an empty string; an empty
// literal prefix is thus not taken for a number.
bool allDigits(const std::string& s)
{
    if (s.empty())
        return false;
    // The cast matters where char is signed: std::isdigit is undefined for negative values other
    // than EOF.
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// ---- type information and result columns ----

TEST_F(TypesDm, TypeInformationGivesItsTextsNotTheirNumbers)
{
    connect();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_ALL_TYPES))) << sdiag();
    const Rows rows = fetchAll();
    // The next test looks for 21 type names in the demo tables, so a shorter list could not
    // describe them all.
    ASSERT_GT(rows.size(), 20u);
    std::map<std::string, Row> byName;
    for (const Row& r : rows) {
        // Fatal, because the fixed indexes below would run past a shorter row. Indexes are one
        // less than the ODBC column numbers: 0 is TYPE_NAME, 3 and 4 the literal prefix and
        // suffix, 5 CREATE_PARAMS, 12 LOCAL_TYPE_NAME, 13 and 14 the minimum and maximum scale.
        ASSERT_EQ(19u, r.size());
        // TYPE_NAME and LOCAL_TYPE_NAME always hold text; the other text
        // columns hold text or NULL, never a stored text's number.
        EXPECT_NE(kNull, r[0]);
        EXPECT_FALSE(r[0].empty());
        EXPECT_NE(kNull, r[12]) << r[0];
        EXPECT_EQ(r[0], r[12]) << "the stand-in names each type locally by its name";
        for (size_t c : {0, 3, 4, 5, 12})
            EXPECT_FALSE(allDigits(r[c])) << r[0] << " column " << c + 1 << ": " << r[c];
        byName[r[0]] = r;
    }
    struct Expected {
        const char* name;
        const char* createParams;
        const char* prefix;
    };
    const Expected expected[] = {{"DECIMAL", "precision,scale", kNull}, {"NUMERIC", "precision,scale", kNull},
                                 {"VARCHAR", "max length", "'"},        {"NVARCHAR", "max length", "'"},
                                 {"CHAR", "length", "'"},               {"BINARY", "length", "X'"},
                                 {"INTEGER", kNull, kNull},             {"DATE", kNull, "'"}};
    for (const Expected& e : expected) {
        // Has to come before byName is indexed: operator[] would insert an empty row for an
        // unknown name, and reading its element 5 would be out of bounds.
        ASSERT_EQ(1u, byName.count(e.name)) << e.name;
        EXPECT_EQ(e.createParams, byName[e.name][5]) << e.name;
        EXPECT_EQ(e.prefix, byName[e.name][3]) << e.name;
    }
}

// Every column of every demo table: its type texts and scale limits are those
// of the SQLGetTypeInfo row of its type name, and SQLDescribeCol,
// SQLColAttribute and the IRD tell the same.
TEST_F(TypesDm, ResultColumnsCarryTheirTypesInformation)
{
    connect();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_ALL_TYPES))) << sdiag();
    // The type rows are copied out first because the same stmt is then used for the catalog and
    // for the queries. emplace keeps the first row when a type name comes more than once.
    std::map<std::string, Row> typeRows;
    for (const Row& r : fetchAll())
        typeRows.emplace(r[0], r);
    const char* const tables[] = {"customers", "products", "orders", "order_lines", "documents"};
    std::map<std::string, int> typesSeen;
    for (const char* table : tables) {
        // SQLColumns takes the table name as a search pattern in which an underscore matches any
        // one character. The column count check below would notice if a name such as order_lines
        // matched a second table.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)table, SQL_NTS, nullptr, 0)))
            << sdiag();
        const Rows catalog = fetchAll();
        const std::string select = std::string("SELECT * FROM ") + table;
        // Preparing is enough: the column descriptions are read without executing the query, so no
        // row is fetched in this loop.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)select.c_str(), SQL_NTS))) << sdiag();
        SQLSMALLINT n = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
        // Guards catalog[c - 1] below. That index pairs the two sides by position: SQLColumns
        // lists a table's columns by ordinal, the order in which SELECT * returns them.
        ASSERT_EQ(catalog.size(), static_cast<size_t>(n)) << table;
        SQLHDESC ird = SQL_NULL_HANDLE;
        // The statement owns this descriptor, so it is not freed here.
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr));
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(n); ++c) {
            const Row& column = catalog[c - 1];
            const std::string where = std::string(table) + "." + column[3];
            const std::string typeName = colText(c, SQL_DESC_TYPE_NAME);
            // The service's type of the column, as the catalog names it too.
            EXPECT_EQ(column[5], typeName) << where;
            ASSERT_EQ(1u, typeRows.count(typeName)) << where << ": " << typeName;
            const Row& info = typeRows[typeName];
            // SQLGetTypeInfo gives NULL where a type has no such text or scale, while a column
            // attribute answers with an empty string or 0. These two helpers bring the catalog's
            // form to the attribute's form: the NULL prefix of INTEGER has to match "".
            auto orEmpty = [](const std::string& s) { return s == kNull ? std::string() : s; };
            auto orZero = [](const std::string& s) { return s == kNull ? 0L : std::stol(s); };
            EXPECT_EQ(orEmpty(info[12]), colText(c, SQL_DESC_LOCAL_TYPE_NAME)) << where;
            EXPECT_EQ(orEmpty(info[3]), colText(c, SQL_DESC_LITERAL_PREFIX)) << where;
            EXPECT_EQ(orEmpty(info[4]), colText(c, SQL_DESC_LITERAL_SUFFIX)) << where;
            EXPECT_EQ(orZero(info[13]), colNumber(c, SQL_DESC_MINIMUM_SCALE)) << where;
            EXPECT_EQ(orZero(info[14]), colNumber(c, SQL_DESC_MAXIMUM_SCALE)) << where;
            ++typesSeen[typeName];

            // The IRD answers the same texts and numbers.
            for (SQLSMALLINT field : {SQL_DESC_TYPE_NAME, SQL_DESC_LOCAL_TYPE_NAME, SQL_DESC_LITERAL_PREFIX,
                                      SQL_DESC_LITERAL_SUFFIX}) {
                // Read through the wide function, where the length comes back in bytes and not in
                // characters: "DATE" is 4 characters of two bytes each, so 8 is expected.
                // Narrowing by a plain cast holds only while the texts are ASCII.
                SQLWCHAR wide[128] = {};
                SQLINTEGER bytes = -1;
                ASSERT_EQ(SQL_SUCCESS, SQLGetDescFieldW(ird, static_cast<SQLSMALLINT>(c), field, wide, sizeof wide,
                                                        &bytes))
                    << where << " field " << field;
                std::string narrow;
                for (int i = 0; wide[i] != 0; ++i)
                    narrow += static_cast<char>(wide[i]);
                EXPECT_EQ(colText(c, static_cast<SQLUSMALLINT>(field)), narrow) << where << " field " << field;
                EXPECT_EQ(static_cast<SQLINTEGER>(narrow.size() * 2), bytes) << where << " field " << field;
            }
            for (SQLSMALLINT field : {SQL_DESC_MINIMUM_SCALE, SQL_DESC_MAXIMUM_SCALE}) {
                // These descriptor fields are SQLSMALLINT, whereas SQLColAttribute delivers the
                // same number as an SQLLEN. The odd starting value exposes a call that succeeds
                // without writing.
                SQLSMALLINT v = 0x1234;
                ASSERT_EQ(SQL_SUCCESS,
                          SQLGetDescFieldW(ird, static_cast<SQLSMALLINT>(c), field, &v, sizeof v, nullptr));
                EXPECT_EQ(colNumber(c, static_cast<SQLUSMALLINT>(field)), v) << where << " field " << field;
            }
            // SQLDescribeCol beside SQLColAttribute and the catalog.
            SQLCHAR name[64] = {};
            // digits and nullable start at -1, which is neither a scale of 0 nor one of the
            // nullability codes, so an output left alone is noticed.
            SQLSMALLINT nameLength = 0, dataType = 0, digits = -1, nullable = -1;
            SQLULEN size = 0;
            ASSERT_EQ(SQL_SUCCESS,
                      SQLDescribeCol(stmt, c, name, sizeof name, &nameLength, &dataType, &size, &digits, &nullable));
            EXPECT_EQ(column[3], reinterpret_cast<char*>(name));
            EXPECT_EQ(colNumber(c, SQL_DESC_CONCISE_TYPE), dataType) << where;
            EXPECT_EQ(colNumber(c, SQL_DESC_SCALE), digits) << where;
            EXPECT_EQ(colNumber(c, SQL_DESC_NULLABLE), nullable) << where;
            // Index 10 of a catalog row is NULLABLE, which uses the same codes as SQLDescribeCol
            // and can be compared as a number.
            EXPECT_EQ(std::stoi(column[10]), nullable) << where;
            SQLSMALLINT irdType = 0;
            ASSERT_EQ(SQL_SUCCESS,
                      SQLGetDescField(ird, static_cast<SQLSMALLINT>(c), SQL_DESC_CONCISE_TYPE, &irdType, 0, nullptr));
            EXPECT_EQ(dataType, irdType) << where;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Every type the demo declares was met.
    for (const char* t : {"INTEGER", "NVARCHAR", "CHAR", "VARCHAR", "BIT", "DATE", "TIMESTAMP", "TEXT", "NCHAR",
                          "DECIMAL", "NUMERIC", "REAL", "FLOAT", "DOUBLE", "SMALLINT", "TINYINT", "BIGINT", "TIME",
                          "BINARY", "VARBINARY", "BLOB"})
        EXPECT_EQ(1u, typesSeen.count(t)) << t;
}

// A column the service describes without a type name of its own takes the
// type information of its SQL type.
TEST_F(TypesDm, AnExpressionTakesTheTypeOfItsValue)
{
    connect();
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT 'abc' AS t, 12 AS n, 2.5 AS d", SQL_NTS)) << sdiag();
    EXPECT_EQ("VARCHAR", colText(1, SQL_DESC_TYPE_NAME));
    EXPECT_EQ("'", colText(1, SQL_DESC_LITERAL_PREFIX));
    // A whole-number literal is reported as BIGINT even when it is as small as 12, and a number
    // takes no quotes, hence the empty suffix.
    EXPECT_EQ("BIGINT", colText(2, SQL_DESC_TYPE_NAME));
    EXPECT_EQ("", colText(2, SQL_DESC_LITERAL_SUFFIX));
    EXPECT_EQ("DOUBLE", colText(3, SQL_DESC_LOCAL_TYPE_NAME));
}

// ---- the catalog's view of the demo tables ----

struct ColumnCase {
    // Becomes part of the test's name, so it has to be unique in the list and made of letters,
    // digits and underscores only.
    const char* name;
    const char* table;
    const char* column;
    // In bytes, as in the BUFFER_LENGTH column of SQLColumns.
    int bufferLength;
    int octetLength;  // -1: NULL
    int nullable;
};

// The fixture is a plain one, so the parameter interface is mixed in to provide GetParam(); the
// other parameterised classes here do the same.
class DemoSchemaView : public TypesDm, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(DemoSchemaView, SizesAndNullability)
{
    const ColumnCase& k = GetParam();
    connect();
    // Table and column are both given, and both act as patterns; the check for exactly one row
    // makes sure that nothing else matched.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)k.table, SQL_NTS, (SQLCHAR*)k.column, SQL_NTS)))
        << sdiag();
    const Rows rows = fetchAll();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::to_string(k.bufferLength), rows[0][7]);
    // CHAR_OCTET_LENGTH applies to character and binary columns only, so the numeric and date
    // cases expect NULL here, written as -1 in the table of cases.
    EXPECT_EQ(k.octetLength < 0 ? std::string(kNull) : std::to_string(k.octetLength), rows[0][15]);
    EXPECT_EQ(std::to_string(k.nullable), rows[0][10]);
    // The catalog tells nullability twice, as a code at index 10 and as a word at index 17, and
    // the two have to agree.
    EXPECT_EQ(k.nullable == SQL_NO_NULLS ? "NO" : "YES", rows[0][17]);
    // A query over the column says the same of its nullability.
    const std::string select = std::string("SELECT ") + k.column + " FROM " + k.table;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)select.c_str(), SQL_NTS))) << sdiag();
    EXPECT_EQ(k.nullable, colNumber(1, SQL_DESC_NULLABLE));
}

// The sizes can be worked out by hand. The price has 10 digits, and with sign and point that makes
// 12. The customer name takes 180 bytes, which is 60 characters of three bytes. A date counts 6
// bytes and a timestamp 16, the sizes of their C structures, not of their text.
INSTANTIATE_TEST_SUITE_P(
    DemoColumns, DemoSchemaView,
    ::testing::Values(
        // Digits, sign and point.
        ColumnCase{"decimal", "products", "price", 12, -1, SQL_NULLABLE},
        ColumnCase{"numeric", "products", "ratio", 14, -1, SQL_NULLABLE},
        // Wide character columns (EnableWCharSupport): three bytes a
        // character, as a query over the column describes it.
        ColumnCase{"nchar", "products", "short_name", 12, 12, SQL_NULLABLE},
        ColumnCase{"nvarchar", "customers", "name", 180, 180, SQL_NO_NULLS},
        ColumnCase{"varchar", "customers", "email", 240, 240, SQL_NULLABLE},
        ColumnCase{"binary", "products", "checksum", 16, 16, SQL_NULLABLE},
        // The row id.
        ColumnCase{"integer_primary_key", "customers", "id", 4, -1, SQL_NO_NULLS},
        // A key of two columns is no row id: its columns are what they declare.
        ColumnCase{"part_of_a_key", "order_lines", "line_no", 2, -1, SQL_NO_NULLS},
        ColumnCase{"integer", "order_lines", "quantity", 4, -1, SQL_NO_NULLS},
        ColumnCase{"bigint", "products", "serial", 8, -1, SQL_NULLABLE},
        ColumnCase{"date", "products", "added", 6, -1, SQL_NULLABLE},
        ColumnCase{"timestamp", "orders", "ordered_at", 16, -1, SQL_NULLABLE}),
    [](const ::testing::TestParamInfo<ColumnCase>& i) { return std::string(i.param.name); });

// ---- DATE values ----

struct DateCase {
    const char* name;
    const char* sql;
};

class DateForms : public TypesDm, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateForms, AreDatesOfTheirDay)
{
    connect();
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)GetParam().sql, SQL_NTS)) << sdiag();
    // Checked before the fetch, because the type has to come from the description of the column
    // and not from the value. A DATE returned as character data would fail here even if its text
    // looked right.
    EXPECT_EQ(SQL_TYPE_DATE, colNumber(1, SQL_DESC_CONCISE_TYPE));
    EXPECT_EQ("DATE", colText(1, SQL_DESC_TYPE_NAME));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << sdiag();
    SQL_DATE_STRUCT d = {};
    SQLLEN indicator = 0;
    // Fetching into the date structure compares year, month and day as numbers, independent of any
    // text format.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_TYPE_DATE, &d, sizeof d, &indicator)) << sdiag();
    EXPECT_EQ(2024, d.year);
    EXPECT_EQ(1, d.month);
    EXPECT_EQ(5, d.day);
}

// Each query has to give 5 January 2024 in its first column. In the case with an alias the source
// text also holds a time, which the cast has to drop, and "second_item" adds a column after the
// date that must not disturb its type.
INSTANTIATE_TEST_SUITE_P(
    Forms, DateForms,
    ::testing::Values(DateCase{"cast", "SELECT CAST('2024-01-05' AS DATE)"},
                      DateCase{"cast_with_alias", "SELECT CAST('2024-01-05 10:11:12' AS date) AS day"},
                      DateCase{"literal", "SELECT DATE '2024-01-05' AS d"},
                      DateCase{"escape", "SELECT {d '2024-01-05'}"},
                      DateCase{"second_item", "SELECT DATE '2024-01-05', 1"},
                      DateCase{"in_a_where", "SELECT CAST('2024-01-05' AS DATE) WHERE DATE '2024-01-05' = "
                                             "{d '2024-01-05'}"}),
    [](const ::testing::TestParamInfo<DateCase>& i) { return std::string(i.param.name); });

// ---- escapes ----

struct EscapeCase {
    const char* name;
    const char* odbc;
    const char* native;  // null: refused by the driver with state
    // Read only when native is null; the accepted cases leave it null.
    const char* state;
    const char* value;   // the first value when run; null: the service refuses it
};

class EscapeKinds : public TypesDm, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeKinds, AsNativeSqlAndRun)
{
    const EscapeCase& k = GetParam();
    connect();
    SQLCHAR out[512] = {};
    SQLINTEGER length = -1;
    const SQLRETURN rc = SQLNativeSql(dbc, (SQLCHAR*)k.odbc, SQL_NTS, out, sizeof out, &length);
    if (k.native == nullptr) {
        EXPECT_EQ(SQL_ERROR, rc);
        std::string state;
        diag(SQL_HANDLE_DBC, dbc, &state);
        EXPECT_EQ(k.state, state);
        // Nothing is sent for a text the driver refuses.
        standIn->get("/standin/received?clear=1");
        EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)k.odbc, SQL_NTS));
        diag(SQL_HANDLE_STMT, stmt, &state);
        EXPECT_EQ(k.state, state);
        EXPECT_EQ(std::string::npos, standIn->get("/standin/received").find("execute")) << k.odbc;
        return;
    }
    ASSERT_EQ(SQL_SUCCESS, rc) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_STREQ(k.native, reinterpret_cast<char*>(out));
    EXPECT_EQ(static_cast<SQLINTEGER>(std::strlen(k.native)), length);

    // The service gets the same text; a return value is an output parameter.
    SQLINTEGER returned = 0;
    SQLLEN returnedIndicator = 0;
    // Only the call with a return value contains "?=". Its marker is a parameter like any other
    // and has to be bound before execution; the variables it points to must live until the run is
    // over.
    if (std::strstr(k.native, "?=") != nullptr) {
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &returned,
                                                0, &returnedIndicator));
    }
    standIn->get("/standin/received?clear=1");
    const SQLRETURN run = SQLExecDirect(stmt, (SQLCHAR*)k.odbc, SQL_NTS);
    // The record is searched in hexadecimal so that the quotes, backslashes and braces of the
    // statement are compared byte by byte, free of any escaping. For example '{' is 0x7b: the high
    // half gives '7' and the low half, 11, gives 'b'. The cast to unsigned char keeps both indexes
    // within 0 to 15.
    std::string hex;
    for (const char* p = k.native; *p != 0; ++p) {
        static const char kHex[] = "0123456789abcdef";
        hex += kHex[static_cast<unsigned char>(*p) >> 4];
        hex += kHex[static_cast<unsigned char>(*p) & 15];
    }
    // Checked before the result of the run, because a call the service refuses must still have
    // reached it in the expected form.
    EXPECT_NE(std::string::npos, standIn->get("/standin/received?hex=1").find(hex)) << k.native;
    if (k.value == nullptr) {
        EXPECT_EQ(SQL_ERROR, run);
        EXPECT_NE(std::string::npos, sdiag().find("Procedure calls are not supported")) << sdiag();
        return;
    }
    ASSERT_EQ(SQL_SUCCESS, run) << sdiag();
    const Rows rows = fetchAll();
    ASSERT_FALSE(rows.empty());
    // Only the first column of the first row is compared, as text. In the outer join that is a.x,
    // which stays 1 although no row of b matches it.
    EXPECT_EQ(k.value, rows[0][0]);
}

// The native texts show what the driver changes. The keywords fn, oj, escape and call come out in
// capitals, while d, t and ts stay as written. In CONVERT the type SQL_INTEGER becomes INTEGER,
// and the blank after the comma goes. A doubled backslash in these literals is a single one in the
// SQL.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EscapeKinds,
    ::testing::Values(
        EscapeCase{"date", "SELECT {d '2024-01-05'}", "SELECT {d '2024-01-05'}", nullptr, "2024-01-05"},
        EscapeCase{"time", "SELECT {t '23:59:58'}", "SELECT {t '23:59:58'}", nullptr, "23:59:58"},
        EscapeCase{"timestamp", "SELECT {ts '2024-01-05 23:59:58'}", "SELECT {ts '2024-01-05 23:59:58'}", nullptr,
                   "2024-01-05 23:59:58"},
        EscapeCase{"function", "SELECT {fn UCASE('a')}", "SELECT {FN UCASE('a')}", nullptr, "A"},
        EscapeCase{"convert", "SELECT {fn CONVERT('7', SQL_INTEGER)} + 1", "SELECT {FN CONVERT('7',INTEGER)} + 1",
                   nullptr, "8"},
        EscapeCase{"outer_join",
                   "SELECT a.x, b.y FROM {oj (SELECT 1 AS x) a LEFT OUTER JOIN (SELECT 2 AS y) b ON a.x = b.y}",
                   "SELECT a.x, b.y FROM {OJ (SELECT 1 AS x) a LEFT OUTER JOIN (SELECT 2 AS y) b ON a.x = b.y}",
                   nullptr, "1"},
        EscapeCase{"like_escape", "SELECT 'a_b' LIKE 'a\\_b' {escape '\\'}", "SELECT 'a_b' LIKE 'a\\_b' {ESCAPE '\\'}",
                   nullptr, "1"},
        EscapeCase{"call", "{call f(1)}", "{CALL f(1)}", nullptr, nullptr},
        EscapeCase{"call_with_return_value", "{?=call f(1)}", "{?=CALL f(1)}", nullptr, nullptr},
        EscapeCase{"interval", "SELECT {INTERVAL '1' DAY}", nullptr, "42000", nullptr},
        EscapeCase{"binary", "SELECT {b 'x'}", nullptr, "42000", nullptr}),
    [](const ::testing::TestParamInfo<EscapeCase>& i) { return std::string(i.param.name); });

// The input is already in the form the driver produces, so it has to come back unchanged, with
// both parameter markers. Nothing is bound, since SQLNativeSql only translates.
TEST_F(TypesDm, NativeSqlKeepsTheReturnValueOfACallWithParameters)
{
    connect();
    SQLCHAR out[64] = {};
    SQLINTEGER length = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)"{?=CALL f(?)}", SQL_NTS, out, sizeof out, &length))
        << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_STREQ("{?=CALL f(?)}", reinterpret_cast<char*>(out));
    EXPECT_EQ(13, length);
}

// A grave accent quotes nothing for the service: an escape between two of
// them is expanded, one between apostrophes is text.
TEST_F(TypesDm, NativeSqlExpandsAnEscapeBetweenGraveAccents)
{
    connect();
    SQLCHAR out[128] = {};
    SQLINTEGER length = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)"SELECT `{fn ucase(a)}`, '{fn ucase(b)}' FROM t", SQL_NTS, out,
                                        sizeof out, &length))
        << diag(SQL_HANDLE_DBC, dbc);
    // The expanded escape shows in two places, FN and UCASE, both put in capitals; the quoted one
    // keeps its small letters.
    EXPECT_STREQ("SELECT `{FN UCASE(a)}`, '{fn ucase(b)}' FROM t", reinterpret_cast<char*>(out));
}

// ---- parameter status ----

struct StatusCase {
    const char* name;
    // At most 4, the length of the id, indicator and operation arrays in the test.
    int sets;
    int failing;  // 1-based set that hits the key already there, 0 none
    int ignored;  // 1-based set marked SQL_PARAM_IGNORE, 0 none
    SQLRETURN rc;
    // Needs one entry for each set, as the test indexes it up to sets - 1.
    std::vector<SQLUSMALLINT> statuses;
    // A failed set counts as processed, an ignored one does not.
    SQLULEN processed;
};

class ParamStatusArrays : public TypesDm, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ParamStatusArrays, OnePerSet)
{
    const StatusCase& k = GetParam();
    connect();
    const std::string table = std::string("status_") + k.name;
    exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v VARCHAR(10))");
    // The key 100 is what a failing set runs into. Its text differs from 'new', so this row stays
    // out of the count at the end.
    exec("INSERT INTO " + table + " VALUES (100, 'there')");
    SQLINTEGER ids[4] = {1, 2, 3, 4};
    // Overwriting one id with the existing key makes just that set violate the primary key: with
    // failing = 2 the ids become 1, 100, 3, 4.
    if (k.failing != 0)
        ids[k.failing - 1] = 100;
    SQLLEN indicators[4] = {0, 0, 0, 0};
    // One more entry than sets: it must stay as it was.
    SQLUSMALLINT status[5] = {99, 99, 99, 99, 99};
    SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    if (k.ignored != 0)
        operations[k.ignored - 1] = SQL_PARAM_IGNORE;
    SQLULEN processed = 999;
    // This attribute is an integer passed in the pointer argument, hence the casts. The three
    // attributes after it are real addresses, which the statement keeps and writes to or reads
    // from during execution.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE,
                                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(k.sets)), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    // Binding is by column, the ODBC default: set s takes ids[s] and indicators[s].
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, indicators));
    const std::string insert = "INSERT INTO " + table + " (id, v) VALUES (?, 'new')";
    // Some failing sets among good ones give SQL_SUCCESS_WITH_INFO; SQL_ERROR is expected only
    // where no set succeeded, as in "one_failing".
    EXPECT_EQ(k.rc, SQLExecDirect(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS)) << sdiag();
    for (int s = 0; s < k.sets; ++s)
        EXPECT_EQ(k.statuses[static_cast<size_t>(s)], status[s]) << "set " << s + 1;
    EXPECT_EQ(99, status[k.sets]);
    EXPECT_EQ(k.processed, processed);
    // The sets that succeeded are there, and only they.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Resetting the parameters drops the binding but not the set size, so the size goes back to 1
    // separately; otherwise the count query would still run under the array setting.
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)), 0);
    ASSERT_EQ(SQL_SUCCESS,
              SQLExecDirect(stmt, (SQLCHAR*)("SELECT count(*) FROM " + table + " WHERE v = 'new'").c_str(), SQL_NTS))
        << sdiag();
    const Rows rows = fetchAll();
    int succeeded = 0;
    // The expected count comes from the statuses themselves, so reported and stored results have
    // to agree: for "two_second_failing" one set succeeded and the table must hold one 'new' row.
    for (int s = 0; s < k.sets; ++s)
        succeeded += k.statuses[static_cast<size_t>(s)] == SQL_PARAM_SUCCESS ? 1 : 0;
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::to_string(succeeded), rows[0][0]);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ParamStatusArrays,
    ::testing::Values(
        StatusCase{"one", 1, 0, 0, SQL_SUCCESS, {SQL_PARAM_SUCCESS}, 1},
        StatusCase{"one_failing", 1, 1, 0, SQL_ERROR, {SQL_PARAM_ERROR}, 1},
        StatusCase{"two", 2, 0, 0, SQL_SUCCESS, {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 2},
        StatusCase{"two_second_failing", 2, 2, 0, SQL_SUCCESS_WITH_INFO, {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR}, 2},
        StatusCase{"three_second_failing", 3, 2, 0, SQL_SUCCESS_WITH_INFO,
                   {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}, 3},
        StatusCase{"three_first_failing", 3, 1, 0, SQL_SUCCESS_WITH_INFO,
                   {SQL_PARAM_ERROR, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 3},
        // A set not executed is the only one left unused (and not counted).
        StatusCase{"three_second_ignored", 3, 0, 2, SQL_SUCCESS,
                   {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS}, 2}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

// ---- the brand of the messages ----

struct BrandCase {
    const char* name;
    const char* driver;
    const char* brand;
};

class MessageBrand : public TypesDm, public ::testing::WithParamInterface<BrandCase> {};

TEST_P(MessageBrand, OfConnectionAndStatementMessages)
{
    const BrandCase& k = GetParam();
    const std::string bracket = std::string("[") + k.brand + "]";
    // A refused login.
    ASSERT_EQ(SQL_ERROR, connectAs(k.driver, "wrong"));
    std::string state;
    const std::string refused = diag(SQL_HANDLE_DBC, dbc, &state);
    EXPECT_EQ("28000", state);
    // Position 0 means that the message begins with the brand's bracket, not merely that it
    // contains it.
    EXPECT_EQ(0u, refused.find(bracket)) << refused;
    EXPECT_NE(std::string::npos, refused.find("Invalid user id or password")) << refused;

    // A statement's error, from the service and from the driver itself.
    ASSERT_TRUE(SQL_SUCCEEDED(connectAs(k.driver))) << diag(SQL_HANDLE_DBC, dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM no_such_table", SQL_NTS));
    const std::string serviceError = sdiag();
    EXPECT_EQ(0u, serviceError.find(bracket)) << serviceError;
    EXPECT_NE(std::string::npos, serviceError.find("no such table")) << serviceError;
    // No output buffer is needed, because the driver refuses the escape. The same text is then
    // executed so that the brand is checked on the connection's message and on the statement's.
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(dbc, (SQLCHAR*)"SELECT {INTERVAL '1' DAY}", SQL_NTS, nullptr, 0, nullptr));
    const std::string driverError = diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(0u, driverError.find(bracket)) << driverError;
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)"SELECT {INTERVAL '1' DAY}", SQL_NTS));
    const std::string stateError = sdiag();
    EXPECT_EQ(0u, stateError.find(bracket)) << stateError;
    // Only the brand changes: the driver's own bracket follows it.
    EXPECT_EQ(bracket.size(), stateError.find("[ODBC ")) << stateError;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MessageBrand,
    ::testing::Values(BrandCase{"pellan_entry", "TessaPellan", "Pellan"},
                      BrandCase{"own_service", "TessaTest", "Orvane"}),
    [](const ::testing::TestParamInfo<BrandCase>& i) { return std::string(i.param.name); });

} // namespace

#endif
