// The catalog functions of the shipped driver through the unixODBC manager
// against the stand-in on its demo database: the requests exactly as the
// service receives them, the results compared with SQLite's own schema,
// search patterns, argument limits and the failures of a catalog request.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
// Stands for SQL NULL in the text rows of both fetchAll and sqlite, so the two can be compared
// directly. The query in TablesAndViewsAreSQLitesSortedByTypeThenName spells the same text inside
// its SQL; a change here has to be made there too.
const char* const kNull = "<null>";

// Two lower-case digits a byte, high half first: "i_" gives "695f". The expected bodies are
// compared as text with the service's log, so the case of the digits matters.
std::string hexOf(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned so that a byte above 127 still gives two indexes between 0 and 15; a
    // negative char would index before kHex.
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// A string of the request body: its compressed length (n + 19 below 128) and bytes.
std::string str(const std::string& s) { return hexOf(std::string(1, static_cast<char>(s.size() + 19)) + s); }
// A string argument that is absent, as distinct from an empty one: str("") is "13" (0 + 19 =
// 0x13), and this is the value just below it. For comparison, str("orders") is "19" (6 + 19 =
// 0x19) followed by the six bytes.
const std::string kNullString = "12";

class CatalogDm : public dmfixture::StandInTest {
protected:
    // gtest runs this once per test suite and not per test, so the tests of a suite talk to the
    // same service. That is why they drop the tables they create, or create them with IF NOT
    // EXISTS.
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo"}); }
    // Replaces the handles by new ones, so statement attributes and an open cursor are gone
    // afterwards. It is needed for a change of ODBC version, for other connection options, and for
    // values set under /standin/info, which the tests set before connecting. extra is either empty
    // or begins with the semicolon that separates it from the options before it.
    void reopen(SQLULEN version, const std::string& extra)
    {
        freeHandles();
        openSession(version, extra);
    }
    // The text begins with the SQLSTATE, which is why the tests expect find("HYC00") and the like
    // to return 0 and not merely to succeed.
    std::string sdiag(SQLINTEGER* native = nullptr) { return diag(SQL_HANDLE_STMT, stmt, native); }
    // Uses a statement of its own, so the attributes and the result of stmt stay as they are. It
    // runs on the current dbc and therefore has to come while a session is open. The ASSERT leaves
    // this function alone, not the calling test.
    void exec(const std::string& sql)
    {
        SQLHSTMT h = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h)));
        const SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS);
        // SQL_NO_DATA is what ODBC 3 returns for a DELETE that found no row, as the clearing of a
        // table just created does; it counts as success here.
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag(SQL_HANDLE_STMT, h);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    // Every row of the open result as text, NULL as kNull; the cursor is closed.
    Rows fetchAll()
    {
        Rows out;
        SQLSMALLINT n = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
        // Ends at the first return that is not SQL_SUCCESS, so a fetch that fails shows up as rows
        // missing from the caller's comparison.
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            std::vector<std::string> row;
            for (SQLSMALLINT i = 1; i <= n; ++i) {
                // Holds 4095 characters and the terminator. A longer value arrives cut with
                // SQL_SUCCESS_WITH_INFO, which the check below accepts; LongNamesAreReadWhole
                // limits its expected name to the same 4095.
                char value[4096] = {};
                SQLLEN length = 0;
                const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(i), SQL_C_CHAR, value, sizeof value, &length);
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sdiag();
                // The indicator decides, not the buffer: for NULL the buffer is still the empty
                // string it was initialized to, which would look like an empty value.
                row.push_back(length == SQL_NULL_DATA ? std::string(kNull) : std::string(value));
            }
            out.push_back(row);
        }
        // Without this the next catalog call on stmt would be refused with 24000, as
        // OpenCursorRefusesACatalogCall shows. Tests that skip fetchAll close the cursor
        // themselves.
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // The index counts from 0 while ODBC numbers columns from 1, so column(rows, 2) is the third
    // column, TABLE_NAME in most catalog results. at() throws on a short row, which gtest reports
    // as a failure of the test.
    static std::vector<std::string> column(const Rows& rows, size_t i)
    {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r.at(i));
        return out;
    }
    // Called right before the calls under test and after reopen or exec, so that executeBodies
    // sees the requests of those calls and not the preparation.
    void clearLog() { standIn->get("/standin/received?clear=1"); }
    // Hexadecimal bodies of the execute requests since the last clearLog.
    std::vector<std::string> executeBodies()
    {
        // Read without clear=1, so the log stays and a test may look at it a second time, as the
        // relogin tests do.
        const std::string log = standIn->get("/standin/received?hex=1");
        std::vector<std::string> out;
        std::size_t at = 0;
        // One request is one line of the log. The search goes on from the end of the line just
        // handled, so a line is taken once; without a final newline, at becomes npos and the loop
        // ends.
        while ((at = log.find("POST execute", at)) != std::string::npos) {
            const std::size_t start = log.find(" body=", at);
            const std::size_t end = log.find('\n', at);
            // A request line without a body must not borrow the body of a later line, hence the
            // test that " body=" comes before the line's end. The 6 below is the length of "
            // body=".
            if (start != std::string::npos && start < end)
                out.push_back(log.substr(start + 6, end - start - 6));
            at = end;
        }
        return out;
    }
    // Rows of a query on SQLite's own file.
    Rows sqlite(const std::string& sql)
    {
        Rows out;
        sqlite3* db = nullptr;
        // Opened read-only and directly, past driver and service, so the expected values come from
        // an independent path and reading them cannot change the database under test.
        if (sqlite3_open_v2(standIn->database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << standIn->database;
            // SQLite may hand out a handle even when opening fails, and it has to be closed as
            // well; closing a null handle does nothing.
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    // sqlite3_column_text returns a null pointer for SQL NULL and converts numbers
                    // to text, which gives the same form as fetchAll's SQL_C_CHAR values.
                    row.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : kNull);
                }
                out.push_back(row);
            }
        } else {
            ADD_FAILURE() << sqlite3_errmsg(db);
        }
        // Finalized before the close, since sqlite3_close refuses while a statement is still open.
        // After a failed prepare st is null and this does nothing.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
};

// The ODBC prototypes take non-const pointers even for input. Nothing is copied, so the text must
// live until the call returns; that holds for literals and for the c_str() of a local string.
SQLCHAR* T(const char* text) { return (SQLCHAR*)const_cast<char*>(text); }

// ---- SQLTables ----

TEST_F(CatalogDm, TablesAndViewsAreSQLitesSortedByTypeThenName)
{
    // A null pointer leaves an argument unrestricted, which differs from an empty string;
    // SpecialFormsListCatalogsAndTableTypes depends on that difference.
    const SQLRETURN rc = SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, T("TABLE,VIEW"), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << sdiag();
    const Rows rows = fetchAll();
    Rows expected;
    // Builds SQLite's answer in the five columns of SQLTables: catalog, schema, name, type,
    // remarks. The backslash makes the underscore literal, so just the names that really begin
    // with "sqlite_" are left out, and upper turns 'table' into the "TABLE" that the driver
    // reports.
    for (const auto& r : sqlite("SELECT 'main', '<null>', name, upper(type), '<null>' FROM sqlite_schema "
                                "WHERE type IN ('table','view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                                "ORDER BY upper(type), name"))
        expected.push_back(r);
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, rows);
    SQLSMALLINT n = 0;
    SQLCHAR name[64] = {};
    SQLSMALLINT type = 0, nameLength = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // A second call to look at the result's description. The columns are described before any row
    // is fetched, and the fetchAll at the end closes the cursor.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0)));
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
    EXPECT_EQ(5, n);
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 3, name, sizeof name, &nameLength, &type, &size, &digits, &nullable));
    EXPECT_STREQ("TABLE_NAME", reinterpret_cast<char*>(name));
    EXPECT_EQ(128u, size);
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 5, name, sizeof name, &nameLength, &type, &size, &digits, &nullable));
    EXPECT_STREQ("REMARKS", reinterpret_cast<char*>(name));
    EXPECT_EQ(254u, size);
    EXPECT_EQ((Rows{{"main", kNull, "orders", "TABLE", kNull}}), fetchAll());
}

// The type list is matched without regard to case, and a type may stand in single quotes or
// without them. The demo database has one view, order_totals, so that name alone shows that the
// filter worked.
TEST_F(CatalogDm, TableTypesMatchWhateverTheirCase)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, T("view"), SQL_NTS))) << sdiag();
    EXPECT_EQ((std::vector<std::string>{"order_totals"}), column(fetchAll(), 2));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, T("'table'"), SQL_NTS)));
    EXPECT_EQ((std::vector<std::string>{"orders"}), column(fetchAll(), 2));
}

// The list forms need "%" in one argument and empty strings, not null pointers, in the others. The
// catalog list fills just TABLE_CAT and the type list just TABLE_TYPE; the remaining columns are
// NULL.
TEST_F(CatalogDm, SpecialFormsListCatalogsAndTableTypes)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, T("%"), SQL_NTS, T(""), 0, T(""), 0, nullptr, 0))) << sdiag();
    EXPECT_EQ((Rows{{"main", kNull, kNull, kNull, kNull}}), fetchAll());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, T(""), 0, T(""), 0, T(""), 0, T("%"), SQL_NTS))) << sdiag();
    EXPECT_EQ((Rows{{kNull, kNull, kNull, "SYSTEM TABLE", kNull},
                    {kNull, kNull, kNull, "TABLE", kNull},
                    {kNull, kNull, kNull, "VIEW", kNull}}),
              fetchAll());
    // The stand-in has no schemas: the schema list is refused without a request.
    clearLog();
    // Answered by the driver from what it knows of the data source, so the error has to appear
    // with no execute request in the log. With schemas present the same call succeeds, see
    // SchemaListWhereTheDataSourceHasSchemas.
    EXPECT_EQ(SQL_ERROR, SQLTables(stmt, T(""), 0, T("%"), SQL_NTS, T(""), 0, nullptr, 0));
    EXPECT_EQ(0u, sdiag().find("HYC00")) << sdiag();
    EXPECT_TRUE(executeBodies().empty());
    // A null schema is an ordinary search for catalog "%".
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, T("%"), SQL_NTS, nullptr, 0, T("customers"), SQL_NTS, nullptr, 0)));
    EXPECT_EQ((std::vector<std::string>{"customers"}), column(fetchAll(), 2));
}

TEST_F(CatalogDm, SchemaListWhereTheDataSourceHasSchemas)
{
    // The text after "set=" is URL encoded, %3D being the equals sign: integer item 21 becomes 64.
    // It is the item that the Schema case of CatalogLimits uses for the longest schema name; with
    // a value above zero the driver sends the schema list instead of refusing it.
    standIn->get("/standin/info?set=int:21%3D64");
    reopen(SQL_OV_ODBC3, "");
    // The session opened above keeps the value it was given. Resetting the service at once means
    // that an ASSERT failing further down cannot leave the setting behind for the next test.
    standIn->get("/standin/info?reset=1");
    clearLog();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, T(""), 0, T("%"), SQL_NTS, T(""), 0, nullptr, 0))) << sdiag();
    EXPECT_TRUE(fetchAll().empty());
    // The body is the code of the schema list, 14, then two null strings and the closing ff. In
    // this first place 14 is the kind of request and not the length of a string.
    EXPECT_EQ((std::vector<std::string>{"14" + kNullString + kNullString + "ff"}), executeBodies());
    // The answer holds each schema first and its catalog second: the list
    // shows the schemas as TABLE_SCHEM, sorted and without duplicates.
    exec("CREATE TABLE standin_schemas (name TEXT)");
    // The order and the repeated 'sales' are deliberate: three rows go in unsorted and two have to
    // come out, "hr" before "sales".
    exec("INSERT INTO standin_schemas VALUES ('sales'), ('hr'), ('sales')");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, T(""), 0, T("%"), SQL_NTS, T(""), 0, nullptr, 0))) << sdiag();
    const Rows rows = fetchAll();
    exec("DROP TABLE standin_schemas");
    EXPECT_EQ((Rows{{kNull, "hr", kNull, kNull, kNull}, {kNull, "sales", kNull, kNull, kNull}}), rows);
}

// The body of each form of request, byte for byte.
struct TablesRequest {
    // Becomes the last part of the test's name, where gtest allows letters, digits and
    // underscores.
    const char* name;
    // For this and the three arguments below, nullptr is passed on as a null pointer with length 0
    // and "" as an empty string. The two lead to different requests: null, null, null asks for
    // tables, while "%", "", "" asks for the catalog list.
    const char* catalog;
    const char* schema;
    const char* table;
    const char* types;
    // The whole expected body in hexadecimal, from the code of the request to the closing ff.
    std::string body;
};

class CatalogRequests : public CatalogDm, public ::testing::WithParamInterface<TablesRequest> {};

TEST_P(CatalogRequests, TablesRequestBody)
{
    const TablesRequest& p = GetParam();
    clearLog();
    // The length is SQL_NTS for a given string and 0 for a null pointer, so an empty string
    // reaches the driver as a real, empty argument.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, p.catalog ? T(p.catalog) : nullptr, p.catalog ? SQL_NTS : 0,
                                        p.schema ? T(p.schema) : nullptr, p.schema ? SQL_NTS : 0,
                                        p.table ? T(p.table) : nullptr, p.table ? SQL_NTS : 0,
                                        p.types ? T(p.types) : nullptr, p.types ? SQL_NTS : 0)))
        << sdiag();
    fetchAll();
    // Compares the complete list, so a second request would fail the test just as a wrong body
    // does.
    EXPECT_EQ((std::vector<std::string>{p.body}), executeBodies());
}

// A tables body is 11, three strings, a type count offset by 19 like a string's length, the types
// and ff. "Patterns" reads 11, 17 "main", 12 for the null schema, 17 "ord%", 14 for one type, 18
// "TABLE", ff. No types (13) means all of them, so an unknown type is sent as "find_none": an
// empty list would find everything. Known types go out in the driver's own order, with underscores
// for blanks, and an argument of "%" goes out as null.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CatalogRequests,
    ::testing::Values(
        TablesRequest{"AllTypes", nullptr, nullptr, nullptr, nullptr, "11121212" "13" "ff"},
        TablesRequest{"EmptyTypeList", nullptr, nullptr, nullptr, "", "11121212" "13" "ff"},
        TablesRequest{"TableViewOrder", nullptr, nullptr, nullptr, "'VIEW','TABLE'",
                      "11121212" "15" + str("TABLE") + str("VIEW") + "ff"},
        TablesRequest{"UnknownTypeFindsNone", nullptr, nullptr, nullptr, "BOGUS",
                      "11121212" "14" + str("find_none") + "ff"},
        TablesRequest{"Temporary", nullptr, nullptr, nullptr, "GLOBAL TEMPORARY,LOCAL TEMPORARY",
                      "11121212" "15" + str("GLOBAL_TEMPORARY") + str("LOCAL_TEMPORARY") + "ff"},
        TablesRequest{"SevenTypesAreAll", nullptr, nullptr, nullptr,
                      "TABLE,VIEW,SYSTEM TABLE,ALIAS,SYNONYM,GLOBAL TEMPORARY,LOCAL TEMPORARY", "11121212" "13" "ff"},
        TablesRequest{"Patterns", "main", nullptr, "ord%", "TABLE",
                      "11" + str("main") + kNullString + str("ord%") + "14" + str("TABLE") + "ff"},
        TablesRequest{"PercentRestrictsNothing", "%", "%", "%", nullptr, "11121212" "13" "ff"},
        TablesRequest{"CatalogList", "%", "", "", nullptr, "15ff"},
        TablesRequest{"TypeList", "", "", "", "%", "25ff"}),
    [](const ::testing::TestParamInfo<TablesRequest>& p) { return std::string(p.param.name); });

// The calls run one after the other on stmt and their bodies are compared by position, so a call
// added here needs its line in expected at the same place. Each fetchAll closes the cursor that
// would block the next call.
TEST_F(CatalogDm, RequestBodiesOfTheOtherHooks)
{
    struct Case {
        const char* what;
        std::string body;
    };
    clearLog();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS))) << sdiag();
    fetchAll();
    // The underscore is a wildcard of the search pattern and is sent as given: str("i_") is 15 69
    // 5f.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, T("main"), SQL_NTS, nullptr, 0, T("orders"), SQL_NTS, T("i_"), SQL_NTS)));
    fetchAll();
    // This call and the next differ in both the index and the accuracy argument, yet their bodies
    // differ in one byte, 0101 against 0001. That byte follows SQL_INDEX_UNIQUE; SQL_QUICK and
    // SQL_ENSURE send the same.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, SQL_INDEX_UNIQUE,
                                            SQL_QUICK)));
    fetchAll();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, SQL_INDEX_ALL,
                                            SQL_ENSURE)));
    fetchAll();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS,
                                                SQL_SCOPE_SESSION, SQL_NULLABLE)));
    fetchAll();
    // Which tables are named decides the kind of request: the referenced table alone asks for
    // exported keys (1a), the referencing table alone for imported keys (1d), and both for a cross
    // reference (19).
    ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, nullptr, 0,
                                             nullptr, 0, nullptr, 0)));
    fetchAll();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                             T("orders"), SQL_NTS)));
    fetchAll();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, nullptr, 0,
                                             nullptr, 0, T("orders"), SQL_NTS)));
    fetchAll();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS)));
    fetchAll();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, T("id"), SQL_NTS)));
    fetchAll();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedures(stmt, nullptr, 0, nullptr, 0, T("p%"), SQL_NTS)));
    fetchAll();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, T("p%"), SQL_NTS, nullptr, 0)));
    fetchAll();
    const std::string orders = str("orders");
    const std::vector<Case> expected = {
        {"primary keys", "1f1212" + orders + "ff"},
        {"columns", "12" + str("main") + "12" + orders + str("i_") + "ff"},
        {"statistics, unique", "1e1212" + orders + "0101ff"},
        {"statistics, all", "1e1212" + orders + "0001ff"},
        {"special columns", "171212" + orders + "15" "01" "ff"},
        {"exported keys", "1a1212" + str("customers") + "ff"},
        {"imported keys", "1d1212" + orders + "ff"},
        {"cross reference", "191212" + str("customers") + "1212" + orders + "ff"},
        {"table privileges", "241212" + orders + "ff"},
        {"column privileges", "281212" + orders + str("id") + "ff"},
        {"procedures", "211212" + str("p%") + "ff"},
        {"procedure columns", "201212" + str("p%") + "12ff"},
    };
    const std::vector<std::string> bodies = executeBodies();
    // An ASSERT, since the loop below indexes bodies by the positions of expected.
    ASSERT_EQ(expected.size(), bodies.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i].body, bodies[i]) << expected[i].what;
}

// (SQLForeignKeys without either table name sends nothing as well, but the
// manager refuses that call before the driver sees it.)
TEST_F(CatalogDm, CallsThatSendNothing)
{
    clearLog();
    // A request for the row version is answered with an empty result that still has the eight
    // columns of SQLSpecialColumns, so an application can bind them as usual.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS,
                                                SQL_SCOPE_CURROW, SQL_NULLABLE)))
        << sdiag();
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
    EXPECT_EQ(8, n);
    EXPECT_TRUE(fetchAll().empty());
    // The type information is served without an execute request too. The log check at the end
    // covers both calls together.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_ALL_TYPES))) << sdiag();
    fetchAll();
    EXPECT_TRUE(executeBodies().empty());
}

// ---- SQLColumns ----

TEST_F(CatalogDm, ColumnsFollowSQLitesTableInfo)
{
    // For each demo table the rows are checked against two sources: SQLite's own table description
    // for names, nullability and position, and the driver's description of a query for the type.
    for (const char* table : {"customers", "products", "orders", "order_lines", "documents"}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T(table), SQL_NTS, nullptr, 0))) << sdiag();
        const Rows rows = fetchAll();
        // An INTEGER PRIMARY KEY is the row id: never NULL, whatever it declares.
        const Rows info = sqlite(std::string("SELECT name, \"notnull\" OR (pk = 1 AND upper(type) = 'INTEGER' AND "
                                             "(SELECT count(*) FROM pragma_table_info('") +
                                 table + "') WHERE pk > 0) = 1), cid + 1 FROM pragma_table_info('" + table +
                                 "') ORDER BY cid");
        ASSERT_EQ(info.size(), rows.size()) << table;
        // The types the driver reports for a query over the table.
        SQLHSTMT q = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &q)));
        const std::string select = std::string("SELECT * FROM ") + table;
        // Preparing is enough to describe the columns; the query is not executed.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(q, T(select.c_str()), SQL_NTS)));
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            EXPECT_EQ(18u, r.size());
            EXPECT_EQ("main", r[0]);
            EXPECT_EQ(table, r[2]);
            EXPECT_EQ(info[i][0], r[3]);
            // NULLABLE is a number, 0 for no NULLs and 1 for NULLs allowed, and IS_NULLABLE in the
            // next check says the same in words.
            EXPECT_EQ(info[i][1] == "1" ? "0" : "1", r[10]) << r[3];
            EXPECT_EQ(info[i][1] == "1" ? "NO" : "YES", r[17]) << r[3];
            EXPECT_EQ(info[i][2], r[16]);
            SQLLEN concise = 0;
            // Column i + 1 of SELECT * is the same column as row i, because both follow the order
            // of the table's definition.
            ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(q, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_CONCISE_TYPE, nullptr,
                                                   0, nullptr, &concise));
            // The catalog describes a column as a query over it does (wide
            // character types with EnableWCharSupport).
            EXPECT_EQ(std::to_string(concise), r[4]) << table << "." << r[3];
        }
        SQLFreeHandle(SQL_HANDLE_STMT, q);
    }
}

// DATA_TYPE has the concise number of the application's version, 91 or 9 for a date, while
// SQL_DATA_TYPE stays 9 and SQL_DATETIME_SUB tells date (1) from time (2) in both versions. The
// DECIMAL column price is the control that must not change with the version.
TEST_F(CatalogDm, DateTimeTypesByOdbcVersion)
{
    struct Case {
        const char* column;
        const char* odbc3;
        const char* odbc2;
        const char* sub;
    };
    const Case cases[] = {{"added", "91", "9", "1"}, {"cutoff", "92", "10", "2"}, {"price", "3", "3", kNull}};
    for (SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        // The version belongs to the environment and is set before connecting, so each one needs
        // new handles.
        reopen(version, "");
        for (const Case& c : cases) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T("products"), SQL_NTS, T(c.column),
                                                 SQL_NTS)))
                << sdiag();
            const Rows rows = fetchAll();
            ASSERT_EQ(1u, rows.size()) << c.column;
            EXPECT_EQ(version == SQL_OV_ODBC3 ? c.odbc3 : c.odbc2, rows[0][4]) << c.column;
            // Wrapped in std::string to compare the characters; two const char pointers would
            // compare as addresses.
            EXPECT_EQ(std::string(c.sub) == kNull ? "3" : "9", rows[0][13]) << c.column;
            EXPECT_EQ(c.sub, rows[0][14]) << c.column;
        }
    }
}

// MinLongVarcharSize counts just for a column that VarcharThreshold has turned into a long type,
// which is why it is also tried alone.
TEST_F(CatalogDm, LongVarcharByThresholdAndMinimumSize)
{
    struct Case {
        const char* options;
        const char* type;
        const char* size;
        const char* octets;
    };
    // customers.email is VARCHAR(80); wide (the default) the thresholds and
    // minimums of the wide types follow the narrow ones, and an octet length
    // counts three bytes a character, a raised column's the minimum's two
    // (UTF-16) alone.
    const Case cases[] = {{";EnableWCharSupport=0", "12", "80", "80"},
                          {";EnableWCharSupport=0;VarcharThreshold=50", "-1", "80", "80"},
                          {";EnableWCharSupport=0;VarcharThreshold=50;MinLongVarcharSize=4000", "-1", "4000", "4000"},
                          {";EnableWCharSupport=0;MinLongVarcharSize=4000", "12", "80", "80"},
                          {"", "-9", "80", "240"},
                          {";VarcharThreshold=50", "-10", "80", "240"},
                          {";VarcharThreshold=50;MinLongVarcharSize=4000", "-10", "4000", "8000"},
                          {";VarcharThreshold=50;MinLongVarcharSize=100", "-10", "100", "200"},
                          {";MinLongVarcharSize=4000", "-9", "80", "240"}};
    // With email at 80 characters a threshold of 50 makes 12 into -1 and the wide -9 into -10. The
    // size stays 80 unless a minimum raises it. Octets are 80 * 3 = 240 for a wide column at its
    // own size, but 4000 * 2 = 8000 and 100 * 2 = 200 for one raised to the minimum.
    for (const Case& c : cases) {
        reopen(SQL_OV_ODBC3, c.options);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, T("email"),
                                             SQL_NTS)))
            << sdiag();
        const Rows rows = fetchAll();
        ASSERT_EQ(1u, rows.size()) << c.options;
        EXPECT_EQ(c.type, rows[0][4]) << c.options;
        EXPECT_EQ(c.size, rows[0][6]) << c.options;
        EXPECT_EQ(c.octets, rows[0][15]) << c.options;
    }
}

TEST_F(CatalogDm, ExtendedColumnsFollowTheEighteen)
{
    exec("CREATE TABLE standin_column_extras (x INTEGER)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, nullptr, 0))) << sdiag();
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
    EXPECT_EQ(20, n);
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 19, name, sizeof name, &length, &type, &size, &digits, &nullable));
    EXPECT_STREQ("IS_AUTOINCREMENT", reinterpret_cast<char*>(name));
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 20, name, sizeof name, &length, &type, &size, &digits, &nullable));
    EXPECT_STREQ("EXTRA_NUMBER", reinterpret_cast<char*>(name));
    EXPECT_EQ(SQL_INTEGER, type);
    const Rows rows = fetchAll();
    // Dropped as soon as the rows are read, because the ASSERT that follows could end the test and
    // leave the longer answer to later tests.
    exec("DROP TABLE standin_column_extras");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ("id", rows[0][3]);
    EXPECT_EQ("YES", rows[0][18]);
    // The service sends ten times the ordinal position as EXTRA_NUMBER, so the second column has
    // 20. A value that slipped to another row or column would not fit.
    for (const auto& r : rows)
        EXPECT_EQ(std::to_string(std::stoi(r[16]) * 10), r[19]) << r[3];
}

// Extra columns of every type keep their values: numbers at their width,
// bytes as bytes, a date as its text.
TEST_F(CatalogDm, ExtendedColumnsOfEveryType)
{
    exec("CREATE TABLE standin_column_extras_typed (x INTEGER)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, T("country"),
                                         SQL_NTS)))
        << sdiag();
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
    EXPECT_EQ(24, n);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << sdiag();
    // customers.country is the third column.
    double d = 0;
    SQLBIGINT big = 0;
    signed char tiny = 0;
    float real = 0;
    unsigned char bytes[8] = {};
    char hex[16] = {};
    char date[32] = {};
    SQL_DATE_STRUCT day = {};
    SQLLEN ind = 0;
    // The values are chosen to reveal a wrong width or sign. 3.5 and 3.25 are exact in binary, so
    // equality is a fair test; 30000000000 does not fit 32 bits; -3 would come back as 253 if the
    // byte were taken as unsigned.
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 19, SQL_C_DOUBLE, &d, 0, &ind)) << sdiag();
    EXPECT_EQ(3.5, d);
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 20, SQL_C_SBIGINT, &big, 0, &ind)) << sdiag();
    EXPECT_EQ(30000000000LL, big);
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 21, SQL_C_STINYINT, &tiny, 0, &ind)) << sdiag();
    EXPECT_EQ(-3, tiny);
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 22, SQL_C_FLOAT, &real, 0, &ind)) << sdiag();
    EXPECT_EQ(3.25f, real);
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 23, SQL_C_BINARY, bytes, sizeof bytes, &ind)) << sdiag();
    // The indicator is the length of the value, 2, and not the 8 bytes of the buffer.
    EXPECT_EQ(2, ind);
    EXPECT_EQ(3, bytes[0]);
    EXPECT_EQ(0xAB, bytes[1]);
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 24, SQL_C_TYPE_DATE, &day, sizeof day, &ind)) << sdiag();
    EXPECT_EQ(2024, day.year);
    EXPECT_EQ(4, day.day);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The same values as text (a column is read once per row).
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, T("country"),
                                         SQL_NTS)))
        << sdiag();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << sdiag();
    // Binary read as text gives two upper-case digits a byte: 03 and AB become "03AB".
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 23, SQL_C_CHAR, hex, sizeof hex, &ind)) << sdiag();
    EXPECT_STREQ("03AB", hex);
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 24, SQL_C_CHAR, date, sizeof date, &ind)) << sdiag();
    EXPECT_STREQ("2024-01-04", date);
    SQLFreeStmt(stmt, SQL_CLOSE);
    exec("DROP TABLE standin_column_extras_typed");
}

// A MySQL data source describes its columns answer's 23rd and 24th columns
// too narrow: they are widened to 3; any other keeps the description.
TEST_F(CatalogDm, MySqlExtendedColumnsWidened)
{
    exec("CREATE TABLE standin_column_extras_typed (x INTEGER)");
    // The plain data source comes first and the MySQL one second, each with a new session, since
    // the description depends on the name the service gave when the session was opened. %3D and
    // %20 are an equals sign and a blank: string item 2 becomes "MySQL Community".
    for (const bool mysql : {false, true}) {
        standIn->get(mysql ? "/standin/info?set=str:2%3DMySQL%20Community" : "/standin/info?reset=1");
        reopen(SQL_OV_ODBC3, "");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, nullptr, 0)))
            << sdiag();
        SQLCHAR name[64] = {};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // 23: EXTRA_BYTES, VARBINARY(2); 21: EXTRA_TINY keeps its 3 either way.
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 23, name, sizeof name, &length, &type, &size, &digits, &nullable));
        EXPECT_STREQ("EXTRA_BYTES", reinterpret_cast<char*>(name));
        // The service describes VARBINARY(2) both times; the difference between 2 and 3 is the
        // driver's doing.
        EXPECT_EQ(mysql ? 3u : 2u, size);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    standIn->get("/standin/info?reset=1");
    exec("DROP TABLE standin_column_extras_typed");
}

// What SQLColumns reports of a column is what a query over the table
// describes: the type (wide with EnableWCharSupport), the size (VARCHAR at
// most MaxVarcharSize) and the octet length of character and binary columns.
struct AgreementCase {
    const char* name;
    // Appended to the connection string as it is, hence the leading semicolon.
    const char* options;
    // Has to agree with options: false exactly where EnableWCharSupport=0 is given. The expected
    // types and octet lengths are worked out from this field and not from the text of options.
    bool wide;
    int maxVarchar;  // 0: none
};

// Runs two tests for each set of options, one for SQLColumns and one for procedure and special
// columns.
class CatalogAgreement : public CatalogDm, public ::testing::WithParamInterface<AgreementCase> {};

// One row of SQLColumns as numbers rather than text. The fields ending in Ind hold the indicators,
// which keep a NULL apart from a real 0.
struct CatalogColumn {
    std::string name;
    SQLSMALLINT type = 0;
    SQLINTEGER size = 0;
    SQLLEN sizeInd = 0;
    SQLSMALLINT digits = 0;
    SQLLEN digitsInd = 0;
    SQLINTEGER octets = 0;
    SQLLEN octetsInd = 0;
    SQLINTEGER bufferLength = 0;
};

// Two steps: first the catalog's rows are compared with the driver's description of SELECT * over
// the same table, then chosen columns with fixed values.
TEST_P(CatalogAgreement, ColumnsAgreeWithTheQuerysDescription)
{
    const AgreementCase& p = GetParam();
    // A test that ended early at an ASSERT does not reach its DROP, so a leftover table is removed
    // first.
    exec("DROP TABLE IF EXISTS type_sampler");
    exec("CREATE TABLE type_sampler (c CHAR(10), v VARCHAR(20), t TEXT, nc NCHAR(5), nv NVARCHAR(30), "
         "d DECIMAL(12,3), n NUMERIC(7), b BINARY(8), vb VARBINARY(40), lb BLOB, i INTEGER, si SMALLINT, "
         "bi BIGINT, r REAL, f FLOAT, dbl DOUBLE, dt DATE, tm TIME, ts TIMESTAMP, bt BIT, ti TINYINT)");
    reopen(SQL_OV_ODBC3, p.options);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T("type_sampler"), SQL_NTS, nullptr, 0)))
        << sdiag();
    std::vector<CatalogColumn> catalog;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        CatalogColumn c;
        // 128 characters and the terminator.
        char name[129] = {};
        SQLLEN ind = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 4, SQL_C_CHAR, name, sizeof name, &ind)));
        c.name = name;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 5, SQL_C_SSHORT, &c.type, 0, &ind)));
        // For the numeric C types the buffer length is not used, so 0 is passed. The indicator
        // goes into the struct where NULL is a possible answer that the checks below look at.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 7, SQL_C_SLONG, &c.size, 0, &c.sizeInd)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 8, SQL_C_SLONG, &c.bufferLength, 0, &ind)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 9, SQL_C_SSHORT, &c.digits, 0, &c.digitsInd)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 16, SQL_C_SLONG, &c.octets, 0, &c.octetsInd)));
        catalog.push_back(c);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    // One row for each of the 21 columns created above. The comparison below goes by position and
    // depends on it.
    ASSERT_EQ(21u, catalog.size());

    SQLHSTMT q = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &q)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(q, T("SELECT * FROM type_sampler"), SQL_NTS))) << diag(SQL_HANDLE_STMT, q);
    for (size_t i = 0; i < catalog.size(); ++i) {
        const CatalogColumn& c = catalog[i];
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        SQLCHAR name[129] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(q, number, name, sizeof name, &nameLength, &type, &size, &digits,
                                              &nullable));
        SQLLEN octets = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(q, number, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets));
        EXPECT_EQ(reinterpret_cast<char*>(name), c.name);
        EXPECT_EQ(type, c.type) << c.name;
        ASSERT_NE(SQL_NULL_DATA, c.sizeInd) << c.name;
        // The query's description is 64 bits wide where SQLULEN is, the catalog column a signed
        // 32-bit integer. The larger value is brought down to 0x7FFFFFFF before the comparison,
        // which matters for the unlimited text and binary types.
        EXPECT_EQ(static_cast<SQLINTEGER>(std::min<SQLULEN>(size, 0x7FFFFFFF)), c.size) << c.name;
        // CHAR_OCTET_LENGTH has a value for character and binary types and is NULL for the others,
        // and both halves of that rule are checked.
        const bool sized = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
                           type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_BINARY ||
                           type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
        if (sized) {
            ASSERT_NE(SQL_NULL_DATA, c.octetsInd) << c.name;
            EXPECT_EQ(static_cast<SQLINTEGER>(std::min<SQLLEN>(octets, 0x7FFFFFFF)), c.octets) << c.name;
        } else {
            EXPECT_EQ(SQL_NULL_DATA, c.octetsInd) << c.name;
        }
        if (type == SQL_DECIMAL || type == SQL_NUMERIC) {
            ASSERT_NE(SQL_NULL_DATA, c.digitsInd) << c.name;
            EXPECT_EQ(digits, c.digits) << c.name;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    exec("DROP TABLE type_sampler");

    // The values themselves, so that agreeing on a wrong answer fails too.
    auto find = [&](const char* name) {
        for (const CatalogColumn& c : catalog)
            if (c.name == name)
                return c;
        // A missing name is a failure of its own; the empty column returned after it lets the loop
        // go on to the remaining names.
        ADD_FAILURE() << name;
        return CatalogColumn();
    };
    // Wide columns count three bytes a character, so VARCHAR(20) has 60 octets, and 20 when
    // narrow.
    const int perChar = p.wide ? 3 : 1;
    // With MaxVarcharSize=15, v is min(20, 15) = 15 characters, 45 octets wide or 15 narrow, and
    // nv is min(30, 15) = 15 characters with 45 octets in either case.
    const SQLINTEGER varchar = p.maxVarchar != 0 ? std::min(20, p.maxVarchar) : 20;
    const SQLINTEGER nvarchar = p.maxVarchar != 0 ? std::min(30, p.maxVarchar) : 30;
    struct Expected {
        const char* name;
        SQLSMALLINT type;
        SQLINTEGER size;
        SQLINTEGER octets;  // -1: NULL
    };
    // nc and nv are wide in all four sets of options, since their type is national whatever
    // EnableWCharSupport says: NCHAR(5) has 15 octets. c is not touched by MaxVarcharSize. TEXT is
    // at the limit for size and octets alike and is not multiplied by three. The casts are needed
    // because the conditional gives an int, which the braces would refuse to narrow.
    const Expected expected[] = {
        {"c", static_cast<SQLSMALLINT>(p.wide ? SQL_WCHAR : SQL_CHAR), 10, 10 * perChar},
        {"v", static_cast<SQLSMALLINT>(p.wide ? SQL_WVARCHAR : SQL_VARCHAR), varchar, varchar * perChar},
        {"t", static_cast<SQLSMALLINT>(p.wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR), 0x7FFFFFFF, 0x7FFFFFFF},
        {"nc", SQL_WCHAR, 5, 15},
        {"nv", SQL_WVARCHAR, nvarchar, nvarchar * 3},
        {"d", SQL_DECIMAL, 12, -1},
        {"b", SQL_BINARY, 8, 8},
        {"vb", SQL_VARBINARY, 40, 40},
        {"i", SQL_INTEGER, 10, -1},
        {"ts", SQL_TYPE_TIMESTAMP, 26, -1},
    };
    for (const Expected& e : expected) {
        const CatalogColumn c = find(e.name);
        EXPECT_EQ(e.type, c.type) << e.name;
        EXPECT_EQ(e.size, c.size) << e.name;
        if (e.octets < 0) {
            EXPECT_EQ(SQL_NULL_DATA, c.octetsInd) << e.name;
        } else {
            EXPECT_EQ(e.octets, c.octets) << e.name;
            // BUFFER_LENGTH of a character or binary column is its octet length.
            EXPECT_EQ(e.octets, c.bufferLength) << e.name;
        }
    }
}

// Procedure columns (DATA_TYPE in column 6) and special columns (in column
// 3, the octet length in BUFFER_LENGTH) are mapped as SQLColumns maps them.
TEST_P(CatalogAgreement, ProcedureAndSpecialColumnsMapLikeColumns)
{
    const AgreementCase& p = GetParam();
    exec("CREATE TABLE IF NOT EXISTS standin_procedure_columns (procedure TEXT, column_name TEXT, column_type INTEGER, "
         "data_type INTEGER, type_name TEXT, ordinal INTEGER)");
    // CREATE TABLE IF NOT EXISTS keeps the rows of an existing table, so they are removed before
    // the test's own go in.
    exec("DELETE FROM standin_procedure_columns");
    // The stand-in gives every procedure column COLUMN_SIZE 10 and BUFFER_LENGTH 4.
    exec("INSERT INTO standin_procedure_columns VALUES ('m_proc', 'v', 1, 12, 'VARCHAR', 1), "
         "('m_proc', 'c', 1, 1, 'CHAR', 2), ('m_proc', 'n', 1, -8, 'NCHAR', 3), ('m_proc', 'i', 1, 4, 'INTEGER', 4)");
    exec("DROP TABLE IF EXISTS keyed_by_code");
    // A primary key of type VARCHAR, so that the best row identifier is a column whose type and
    // size the options can change.
    exec("CREATE TABLE keyed_by_code (code VARCHAR(12) PRIMARY KEY, x INTEGER)");
    reopen(SQL_OV_ODBC3, p.options);
    const int perChar = p.wide ? 3 : 1;
    // A maximum of 15 does not shorten the 10 characters here nor the 12 of code below. The
    // small-VARCHAR cases therefore expect full sizes: 10 * 3 = 30 octets wide for v, and 12 * 3 =
    // 36 for code.
    const int varchar = p.maxVarchar != 0 ? std::min(10, p.maxVarchar) : 10;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, T("m_proc"), SQL_NTS, nullptr, 0)))
        << sdiag();
    Rows rows = fetchAll();
    exec("DROP TABLE standin_procedure_columns");
    const std::string vType = std::to_string(p.wide ? SQL_WVARCHAR : SQL_VARCHAR);
    const std::string cType = std::to_string(p.wide ? SQL_WCHAR : SQL_CHAR);
    // name, DATA_TYPE, COLUMN_SIZE, CHAR_OCTET_LENGTH
    EXPECT_EQ((Rows{{"v", vType, std::to_string(varchar), std::to_string(varchar * perChar)},
                    {"c", cType, "10", std::to_string(10 * perChar)},
                    {"n", std::to_string(SQL_WCHAR), "10", "30"},
                    {"i", std::to_string(SQL_INTEGER), "10", kNull}}),
              (Rows{{rows.at(0)[3], rows[0][5], rows[0][7], rows[0][16]},
                    {rows.at(1)[3], rows[1][5], rows[1][7], rows[1][16]},
                    {rows.at(2)[3], rows[2][5], rows[2][7], rows[2][16]},
                    {rows.at(3)[3], rows[3][5], rows[3][7], rows[3][16]}}));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("keyed_by_code"),
                                                SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)))
        << sdiag();
    rows = fetchAll();
    exec("DROP TABLE keyed_by_code");
    const int code = p.maxVarchar != 0 ? std::min(12, p.maxVarchar) : 12;
    // COLUMN_NAME, DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"code", vType, std::to_string(code), std::to_string(code * perChar)}),
              (std::vector<std::string>{rows[0][1], rows[0][2], rows[0][4], rows[0][5]}));
}

// Both settings of EnableWCharSupport, each with and without a MaxVarcharSize smaller than the
// test table's VARCHAR(20).
INSTANTIATE_TEST_SUITE_P(
    Options, CatalogAgreement,
    ::testing::Values(AgreementCase{"Wide", "", true, 0},
                      AgreementCase{"Narrow", ";EnableWCharSupport=0", false, 0},
                      AgreementCase{"WideSmallVarchar", ";MaxVarcharSize=15", true, 15},
                      AgreementCase{"NarrowSmallVarchar", ";EnableWCharSupport=0;MaxVarcharSize=15", false, 15}),
    [](const ::testing::TestParamInfo<AgreementCase>& p) { return std::string(p.param.name); });

// ---- keys ----

TEST_F(CatalogDm, PrimaryKeysInKeySequence)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, T("order_lines"), SQL_NTS))) << sdiag();
    const Rows rows = fetchAll();
    Rows expected;
    // pk is the column's position within the key, counted from 1, and 0 for a column outside it.
    // It serves as both the order of the rows and the expected KEY_SEQ. The key's name is written
    // out because the table info has none.
    for (const auto& r : sqlite("SELECT name, pk FROM pragma_table_info('order_lines') WHERE pk > 0 ORDER BY pk"))
        expected.push_back({"main", kNull, "order_lines", r[0], r[1], "pk_order_lines"});
    EXPECT_EQ(expected, rows);
    // Shows that the demo table really has a key of two columns; with fewer, the order would not
    // be tested.
    EXPECT_EQ(2u, rows.size());
}

// The same relations seen from three sides. Index 2 is the referenced table, 3 its column, 6 the
// referencing table, 7 its column and 8 the position in the key.
TEST_F(CatalogDm, ForeignKeysImportedExportedAndCross)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                             T("order_lines"), SQL_NTS)))
        << sdiag();
    Rows rows = fetchAll();
    // Imported keys come ordered by the referenced table.
    EXPECT_EQ((std::vector<std::string>{"orders", "products"}), column(rows, 2));
    EXPECT_EQ((std::vector<std::string>{"order_id", "product_id"}), column(rows, 7));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, T("customers"), SQL_NTS, nullptr, 0, nullptr,
                                             0, nullptr, 0)));
    rows = fetchAll();
    ASSERT_EQ(1u, rows.size());
    // Compares the nine columns up to KEY_SEQ; the update and delete rules behind them are tested
    // in CompositeKeysInKeySequenceAndRulesByOdbcVersion.
    EXPECT_EQ((std::vector<std::string>{"main", kNull, "customers", "id", "main", kNull, "orders", "customer_id", "1"}),
              std::vector<std::string>(rows[0].begin(), rows[0].begin() + 9));
    // order_lines has two foreign keys, as the imported list above shows. Naming both tables
    // leaves the one that refers to products.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, T("products"), SQL_NTS, nullptr, 0, nullptr,
                                             0, T("order_lines"), SQL_NTS)));
    rows = fetchAll();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("product_id", rows[0][7]);
}

TEST_F(CatalogDm, CompositeKeysInKeySequenceAndRulesByOdbcVersion)
{
    exec("CREATE TABLE IF NOT EXISTS fk_parent (a INTEGER, b INTEGER, PRIMARY KEY (a, b))");
    // The key is declared as (y, x) to (b, a), against the order of the columns in both tables.
    // Sorting by column name or position would give x before y; the right answer pairs y with b as
    // 1 and x with a as 2.
    exec("CREATE TABLE IF NOT EXISTS fk_child (x INTEGER, y INTEGER, z INTEGER REFERENCES customers(id) ON DELETE "
         "RESTRICT, FOREIGN KEY (y, x) REFERENCES fk_parent(b, a))");
    for (SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        reopen(version, "");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                                 T("fk_child"), SQL_NTS)))
            << sdiag();
        const Rows rows = fetchAll();
        ASSERT_EQ(3u, rows.size());
        EXPECT_EQ((std::vector<std::string>{"customers", "fk_parent", "fk_parent"}), column(rows, 2));
        EXPECT_EQ((std::vector<std::string>{"id", "b", "a"}), column(rows, 3));
        EXPECT_EQ((std::vector<std::string>{"z", "y", "x"}), column(rows, 7));
        EXPECT_EQ((std::vector<std::string>{"1", "1", "2"}), column(rows, 8));
        // A refused delete (RESTRICT or NO ACTION) is NO ACTION for ODBC 3;
        // ODBC 2 has only RESTRICT.
        const bool odbc3 = version == SQL_OV_ODBC3;
        // Index 10 is the delete rule and 9 the update rule, where 3 is NO ACTION and 1 is
        // RESTRICT. The table declares RESTRICT for one delete and leaves the other rules at
        // SQLite's default, NO ACTION, so both sources of the number are covered.
        EXPECT_EQ((std::vector<std::string>{odbc3 ? "3" : "1", odbc3 ? "3" : "1", odbc3 ? "3" : "1"}),
                  column(rows, 10));
        EXPECT_EQ((std::vector<std::string>{odbc3 ? "3" : "1", odbc3 ? "3" : "1", odbc3 ? "3" : "1"}), column(rows, 9));
    }
}

// ---- statistics and special columns ----

TEST_F(CatalogDm, StatisticsStartWithTheTableRow)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, SQL_INDEX_ALL,
                                            SQL_QUICK)))
        << sdiag();
    const Rows rows = fetchAll();
    // One row for the table and one for each column of the index orders_by_customer, customer_id
    // and ordered_at.
    ASSERT_EQ(3u, rows.size());
    // The number of rows is taken from the database itself, since the table's row reports it as
    // CARDINALITY. The "0" in that row is its TYPE, which marks table statistics; index fields are
    // NULL there.
    const std::string count = sqlite("SELECT count(*) FROM orders")[0][0];
    EXPECT_EQ((std::vector<std::string>{"main", kNull, "orders", kNull, kNull, kNull, "0", kNull, kNull, kNull, count,
                                        kNull, kNull}),
              rows[0]);
    EXPECT_EQ((std::vector<std::string>{kNull, "orders_by_customer", "orders_by_customer"}), column(rows, 5));
    EXPECT_EQ((std::vector<std::string>{kNull, "customer_id", "ordered_at"}), column(rows, 8));
    EXPECT_EQ((std::vector<std::string>{kNull, "1", "2"}), column(rows, 7));
    // Unique indexes only: products' code, not the others.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(stmt, nullptr, 0, nullptr, 0, T("products"), SQL_NTS, SQL_INDEX_UNIQUE,
                                            SQL_QUICK)));
    const Rows unique = fetchAll();
    // The table's row comes also when unique indexes are asked for, so the index is in the second
    // row; its NON_UNIQUE is 0.
    ASSERT_EQ(2u, unique.size());
    EXPECT_EQ("0", unique[1][3]);
    EXPECT_EQ("code", unique[1][8]);
}

TEST_F(CatalogDm, AMissingTableRowIsAdded)
{
    exec("CREATE TABLE standin_no_table_stat (x INTEGER)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, SQL_INDEX_ALL,
                                            SQL_QUICK)))
        << sdiag();
    const Rows rows = fetchAll();
    exec("DROP TABLE standin_no_table_stat");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"main", kNull, "orders", kNull, kNull, kNull, "0", kNull, kNull, kNull, kNull,
                                        kNull, kNull}),
              rows[0]);
    EXPECT_EQ("orders_by_customer", rows[1][5]);
}

// The table's own row is added when the service delivered rows without
// one, whether or not the filter keeps any of them: a service that lists a
// non-unique index where only unique ones were asked for still has the
// table's row in the answer. orders has one non-unique index of two columns.
struct TableRowCase {
    const char* name;
    bool everyIndex;  // the service lists every index, whatever was asked
    // SQL_INDEX_UNIQUE or SQL_INDEX_ALL, as passed to SQLStatistics.
    SQLUSMALLINT unique;
    std::vector<std::string> indexNames;  // INDEX_NAME of the rows, in order
};

class CatalogTableRow : public CatalogDm, public ::testing::WithParamInterface<TableRowCase> {
protected:
    // The drops are here and not at the end of the test, so that they also happen after a failed
    // ASSERT. They need the open connection and so come before the base class's TearDown.
    void TearDown() override
    {
        exec("DROP TABLE IF EXISTS standin_no_table_stat");
        exec("DROP TABLE IF EXISTS standin_statistics_every_index");
        CatalogDm::TearDown();
    }
};

TEST_P(CatalogTableRow, AddedWhenTheServiceDeliveredRows)
{
    const TableRowCase& c = GetParam();
    exec("CREATE TABLE standin_no_table_stat (x INTEGER)");
    if (c.everyIndex)
        exec("CREATE TABLE standin_statistics_every_index (x INTEGER)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, c.unique, SQL_QUICK)))
        << sdiag();
    const Rows rows = fetchAll();
    // INDEX_NAME is NULL for the table's row, so a leading kNull means that the row was added, and
    // an empty list that it was not.
    EXPECT_EQ(c.indexNames, column(rows, 5));
    if (!rows.empty()) {
        EXPECT_EQ((std::vector<std::string>{"main", kNull, "orders", kNull, kNull, kNull, "0", kNull, kNull, kNull,
                                            kNull, kNull, kNull}),
                  rows[0]);
    }
}

// Asked for unique indexes, the service in the second case still sends the two rows of
// orders_by_customer. The filter drops both, and the added row remains alone. In the first case
// the service sends nothing, so there is nothing to add a row to and the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Answers, CatalogTableRow,
    ::testing::Values(
        TableRowCase{"UniqueAskedNoneDelivered", false, SQL_INDEX_UNIQUE, {}},
        TableRowCase{"UniqueAskedNonUniqueDelivered", true, SQL_INDEX_UNIQUE, {kNull}},
        TableRowCase{"AllAsked", false, SQL_INDEX_ALL, {kNull, "orders_by_customer", "orders_by_customer"}},
        TableRowCase{"AllAskedEveryIndex", true, SQL_INDEX_ALL, {kNull, "orders_by_customer", "orders_by_customer"}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(CatalogDm, BestRowIdentifierIsThePrimaryKey)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("order_lines"), SQL_NTS,
                                                SQL_SCOPE_SESSION, SQL_NULLABLE)))
        << sdiag();
    const Rows rows = fetchAll();
    std::vector<std::string> names = column(rows, 1);
    // Sorted here so that the test says which columns form the identifier and not in what order
    // they come.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"line_no", "order_id"}), names);
}

// With WORKAROUNDS bit 0x200 the driver is not asked: the best row
// identifier is the first unique index whose columns all qualify.
struct IndexRowIdCase {
    const char* name;
    // What the application accepts: SQL_NULLABLE lets an index with nullable columns qualify,
    // SQL_NO_NULLS rules it out.
    SQLUSMALLINT nullable;
    std::vector<std::string> columns;  // in index order
};

class CatalogIndexRowId : public CatalogDm, public ::testing::WithParamInterface<IndexRowIdCase> {};

TEST_P(CatalogIndexRowId, FromTheFirstQualifyingIndex)
{
    const IndexRowIdCase& c = GetParam();
    exec("DROP TABLE IF EXISTS rowid_by_index");
    // k is the rowid (no index); two unique indexes, the first with a nullable column.
    exec("CREATE TABLE rowid_by_index (k INTEGER PRIMARY KEY, a INTEGER NOT NULL, n INTEGER, "
         "b VARCHAR(20) NOT NULL, d INTEGER)");
    exec("CREATE UNIQUE INDEX rowid_by_index_1 ON rowid_by_index (a, n)");
    exec("CREATE UNIQUE INDEX rowid_by_index_2 ON rowid_by_index (b)");
    // Named to sort before the two unique indexes, but not unique, so it must not be chosen
    // although it would come first.
    exec("CREATE INDEX rowid_by_index_0 ON rowid_by_index (d)");
    // 512 is 0x200, the bit that makes the driver build the answer from the indexes.
    reopen(SQL_OV_ODBC3, ";WORKAROUNDS=512");
    // Cleared after the session is open, so the check at the end of the test sees the requests of
    // this one call. That check looks for 17, the first byte of the special-columns request in
    // RequestBodiesOfTheOtherHooks.
    clearLog();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("rowid_by_index"),
                                                SQL_NTS, SQL_SCOPE_SESSION, c.nullable)))
        << sdiag();
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
    // A result that the driver puts together itself has the same eight columns as one from the
    // service.
    EXPECT_EQ(8, n);
    const Rows rows = fetchAll();
    EXPECT_EQ(c.columns, column(rows, 1));
    for (const auto& r : rows) {
        EXPECT_EQ("2", r[0]);  // SQL_SCOPE_SESSION
        EXPECT_EQ("1", r[7]);  // SQL_PC_NOT_PSEUDO
        EXPECT_NE(kNull, r[2]);
        EXPECT_NE(kNull, r[3]);
    }
    // Applies to the case that ends with the second index: b is VARCHAR(20), so its 20 characters
    // take 20 * 3 = 60 bytes.
    if (!rows.empty() && rows[0][1] == "b") {
        // Described as SQLColumns describes it: wide, three bytes a character.
        EXPECT_EQ(std::to_string(SQL_WVARCHAR), rows[0][2]);
        EXPECT_EQ("20", rows[0][4]);
        EXPECT_EQ("60", rows[0][5]);
    }
    // The driver's special-columns request is not made; statistics and columns are.
    for (const std::string& body : executeBodies())
        EXPECT_NE("17", body.substr(0, 2)) << body;
    exec("DROP TABLE rowid_by_index");
}

// The first unique index covers a and n, and n may be NULL. With SQL_NULLABLE the index qualifies
// and gives both columns. With SQL_NO_NULLS the one nullable column rules out the whole index, not
// just itself, and the next index gives b.
const IndexRowIdCase kIndexRowIds[] = {
    {"NullableAllowed", SQL_NULLABLE, {"a", "n"}},
    {"NoNullsSkipsTheFirst", SQL_NO_NULLS, {"b"}},
};

INSTANTIATE_TEST_SUITE_P(Nullable, CatalogIndexRowId, ::testing::ValuesIn(kIndexRowIds),
                         [](const ::testing::TestParamInfo<IndexRowIdCase>& i) { return std::string(i.param.name); });

TEST_F(CatalogDm, NoQualifyingIndexGivesNoRows)
{
    exec("DROP TABLE IF EXISTS rowid_nullable");
    exec("CREATE TABLE rowid_nullable (a INTEGER, b INTEGER)");
    // a is not declared NOT NULL, so under SQL_NO_NULLS the table's one unique index does not
    // qualify and the result is empty without being an error.
    exec("CREATE UNIQUE INDEX rowid_nullable_1 ON rowid_nullable (a)");
    reopen(SQL_OV_ODBC3, ";WORKAROUNDS=512");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("rowid_nullable"),
                                                SQL_NTS, SQL_SCOPE_SESSION, SQL_NO_NULLS)))
        << sdiag();
    EXPECT_TRUE(fetchAll().empty());
    // The row version is never built from an index.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, T("rowid_nullable"),
                                                SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)))
        << sdiag();
    // SQL_NULLABLE would have let the index qualify, so the empty result here comes from
    // SQL_ROWVER alone.
    EXPECT_TRUE(fetchAll().empty());
    exec("DROP TABLE rowid_nullable");
}

// The key has a TIMESTAMP and a DATE, whose DATA_TYPE is 93 and 91 for an ODBC 3 application and
// 11 and 9 for an ODBC 2 one. It is the rule of DateTimeTypesByOdbcVersion applied to special
// columns.
TEST_F(CatalogDm, SpecialColumnDatesByTheApplicationsVersion)
{
    exec("DROP TABLE IF EXISTS stamped");
    exec("CREATE TABLE stamped (at TIMESTAMP, on_day DATE, v INTEGER, PRIMARY KEY (at, on_day))");
    for (SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        reopen(version, "");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("stamped"),
                                                    SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)))
            << sdiag();
        const Rows rows = fetchAll();
        ASSERT_EQ(2u, rows.size());
        const bool odbc2 = version == SQL_OV_ODBC2;
        EXPECT_EQ((std::vector<std::string>{odbc2 ? "11" : "93", odbc2 ? "9" : "91"}), column(rows, 2)) << version;
    }
    exec("DROP TABLE stamped");
}

// Reads ASC_OR_DESC, a text of one character, as SQL_C_WCHAR into a buffer of exactly two bytes,
// where a UTF-16 text has room for its terminator alone. The option changes the answer for that
// buffer length and leaves the longer buffer further down as it was.
TEST_F(CatalogDm, SortDirectionAsOneByteByWorkaround)
{
    for (const char* extra : {"", ";WORKAROUNDS2=8192"}) {
        reopen(SQL_OV_ODBC3, extra);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, SQL_INDEX_ALL,
                                                SQL_QUICK)))
            << sdiag();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));  // the table's row
        // The second fetch reaches the first index row; the table's row before it has no sort
        // direction.
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        // The call is told of two bytes. The four behind them keep the 0xEE pattern unless
        // something writes past the end, which the loop below checks in both modes.
        unsigned char two[2 + 4] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(stmt, 10, SQL_C_WCHAR, two, 2, &length);
        if (*extra != 0) {
            // The character's low byte and a zero, length 1, no truncation.
            EXPECT_EQ(SQL_SUCCESS, rc) << sdiag();
            EXPECT_EQ(1, length);
            EXPECT_EQ('A', two[0]);
            EXPECT_EQ(0, two[1]);
        } else {
            // Two bytes hold only the terminator of a UTF-16 text.
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
            // The length is that of the whole text, one UTF-16 character of two bytes, although
            // nothing but the terminator fitted.
            EXPECT_EQ(2, length);
            EXPECT_EQ(0, two[0]);
            EXPECT_EQ(0, two[1]);
        }
        for (int g = 2; g < 6; ++g)
            EXPECT_EQ(0xEE, two[g]) << "written past the buffer";
        // Any other buffer length reads the text as it is.
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        // Eight bytes, enough for the character and its terminator. The length returned is again 2
        // and leaves the terminator out.
        SQLWCHAR wide[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 10, SQL_C_WCHAR, wide, sizeof wide, &length)) << sdiag();
        EXPECT_EQ(2, length);
        EXPECT_EQ('A', wide[0]);
        EXPECT_EQ(0, wide[1]);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// ---- type information ----

TEST_F(CatalogDm, TypeInfoSortedByDataTypeWithWideTypesByOption)
{
    // The result's shape and order are the same in both settings; only the presence of the wide
    // twins depends on the option.
    for (const char* wide : {"1", "0"}) {
        reopen(SQL_OV_ODBC3, std::string(";EnableWCharSupport=") + wide);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_ALL_TYPES))) << sdiag();
        SQLSMALLINT n = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
        EXPECT_EQ(19, n);
        const Rows rows = fetchAll();
        ASSERT_FALSE(rows.empty());
        std::vector<int> types;
        // Compared as numbers: as text "12" would sort before "4", and the negative types would be
        // out of order too.
        for (const auto& r : rows)
            types.push_back(std::stoi(r[1]));
        EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
        // The option gives each character type a wide twin of the same name.
        bool wideTwin = false;
        // A twin has the name VARCHAR and the type SQL_WVARCHAR, so name and type are looked at
        // together; the narrow VARCHAR may be listed beside it.
        for (const auto& r : rows)
            wideTwin = wideTwin || (r[0] == "VARCHAR" && r[1] == std::to_string(SQL_WVARCHAR));
        EXPECT_EQ(std::string(wide) == "1", wideTwin) << wide;
        for (const auto& r : rows) {
            // Scale and radix mean something for a number and are NULL for a character type. The
            // two checks keep a 0 from being reported where there is no value.
            if (r[0] == "INTEGER") {
                EXPECT_EQ("0", r[13]);  // MINIMUM_SCALE
                EXPECT_EQ("10", r[17]); // NUM_PREC_RADIX
            }
            if (r[0] == "VARCHAR") {
                EXPECT_EQ(kNull, r[9]);   // UNSIGNED_ATTRIBUTE
                EXPECT_EQ(kNull, r[13]);
                EXPECT_EQ(kNull, r[17]);
            }
        }
    }
}

TEST_F(CatalogDm, TypeInfoForOneTypeAndOdbc2Timestamp)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_INTEGER))) << sdiag();
    Rows rows = fetchAll();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("INTEGER", rows[0][0]);
    // No data type has this number. The driver answers with an error and not with an empty result.
    EXPECT_EQ(SQL_ERROR, SQLGetTypeInfo(stmt, -200));
    EXPECT_EQ(0u, sdiag().find("HYC00")) << sdiag();
    reopen(SQL_OV_ODBC2, "");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_TIMESTAMP))) << sdiag();
    rows = fetchAll();
    ASSERT_EQ(1u, rows.size());
    // An ODBC 2 application gets 11 as DATA_TYPE. SQL_DATA_TYPE and SQL_DATETIME_SUB still split
    // the type into 9 and 3, as for ODBC 3.
    EXPECT_EQ("11", rows[0][1]);
    EXPECT_EQ("9", rows[0][15]);
    EXPECT_EQ("3", rows[0][16]);
}

// ---- patterns ----

struct PatternCase {
    const char* name;
    const char* table;
    // Whether SQL_ATTR_METADATA_ID is set, which turns the table argument from a search pattern
    // into an identifier.
    bool metadataId;
    std::vector<std::string> found;
};

class CatalogPatterns : public CatalogDm, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(CatalogPatterns, TablesFound)
{
    // The two names differ in the one character that matters: the pattern a_b finds both, the
    // literal name a_b just the first.
    exec("CREATE TABLE IF NOT EXISTS a_b (i INTEGER)");
    exec("CREATE TABLE IF NOT EXISTS axb (i INTEGER)");
    const PatternCase& p = GetParam();
    // With metadata id every argument is an identifier: the catalog is needed.
    if (p.metadataId) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)));
    }
    SQLCHAR* catalog = p.metadataId ? T("main") : nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, catalog, catalog ? SQL_NTS : 0, nullptr, 0, T(p.table), SQL_NTS, nullptr, 0)))
        << sdiag();
    // The comparison includes the order, so found lists the names sorted.
    EXPECT_EQ(p.found, column(fetchAll(), 2));
}

// In C++ "a\\_b" is the text a\_b, whose backslash makes the underscore literal. As identifiers
// the same underscores need no escape, double quotes around a name are taken off, and blanks
// around an unquoted one are dropped: "  axb  " finds axb.
INSTANTIATE_TEST_SUITE_P(
    Forms, CatalogPatterns,
    ::testing::Values(PatternCase{"UnderscoreIsAnyCharacter", "a_b", false, {"a_b", "axb"}},
                      PatternCase{"EscapedUnderscore", "a\\_b", false, {"a_b"}},
                      PatternCase{"PercentSuffix", "ax%", false, {"axb"}},
                      PatternCase{"IdentifierMatchesOnlyItself", "a_b", true, {"a_b"}},
                      PatternCase{"QuotedIdentifier", "\"a_b\"", true, {"a_b"}},
                      PatternCase{"BlanksAroundAnIdentifier", "  axb  ", true, {"axb"}},
                      PatternCase{"NoMatch", "a_c", false, {}}),
    [](const ::testing::TestParamInfo<PatternCase>& p) { return std::string(p.param.name); });

// The table pattern "%" admits every table, so it is the column pattern that narrows the result.
// Tables without a customer_id column leave no trace in it, neither a row nor an error.
TEST_F(CatalogDm, ColumnPatternDropsTablesWithoutMatchingColumns)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, T("%"), SQL_NTS, T("customer\\_id"), SQL_NTS)))
        << sdiag();
    const Rows rows = fetchAll();
    EXPECT_EQ((std::vector<std::string>{"orders"}), column(rows, 2));
}

// Each argument one character over the data source's maximum.
struct LimitCase {
    const char* name;
    // The service sends this value to the session, so the test can make the limit small without
    // changing the driver.
    int item;      // stand-in information integer of the maximum
    int function;  // 0 SQLTables catalog, 1 schema, 2 table, 3 SQLColumns column, 4 SQLProcedures
    // Has to occur in the diagnostic, which shows that the argument at fault is named and not
    // merely some length refused.
    const char* message;
};

class CatalogLimits : public CatalogDm, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CatalogLimits, OneOverTheMaximumIsRefused)
{
    const LimitCase& p = GetParam();
    const int maximum = 6;
    // Item and value are joined by %3D, the encoded equals sign; for the table name this sets
    // 24=6.
    standIn->get("/standin/info?set=int:" + std::to_string(p.item) + "%3D" + std::to_string(maximum));
    reopen(SQL_OV_ODBC3, "");
    // Reset once the session has its value, so that later sessions get the usual maximum back even
    // if a check below fails.
    standIn->get("/standin/info?reset=1");
    // Both sides of the limit: six characters pass and seven are refused. A comparison off by one
    // would fail one of the two passes.
    for (int extra : {0, 1}) {
        const std::string name(static_cast<size_t>(maximum + extra), 'q');
        SQLCHAR* a = T(name.c_str());
        SQLRETURN rc = SQL_ERROR;
        switch (p.function) {
        case 0: rc = SQLTables(stmt, a, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0); break;
        case 1: rc = SQLTables(stmt, nullptr, 0, a, SQL_NTS, nullptr, 0, nullptr, 0); break;
        case 2: rc = SQLTables(stmt, nullptr, 0, nullptr, 0, a, SQL_NTS, nullptr, 0); break;
        case 3: rc = SQLColumns(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, a, SQL_NTS); break;
        default: rc = SQLProcedures(stmt, nullptr, 0, nullptr, 0, a, SQL_NTS); break;
        }
        if (extra == 0) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << p.name << ": " << sdiag();
            // The successful call opened a result. If it stayed open, the second pass would fail
            // for the open cursor (24000) and not for the length.
            SQLFreeStmt(stmt, SQL_CLOSE);
        } else {
            EXPECT_EQ(SQL_ERROR, rc) << p.name;
            const std::string d = sdiag();
            EXPECT_EQ(0u, d.find("HY090")) << d;
            EXPECT_NE(std::string::npos, d.find(p.message)) << d;
            // The message repeats the refused name in full, all seven characters of it.
            EXPECT_NE(std::string::npos, d.find(name)) << d;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, CatalogLimits,
                         ::testing::Values(LimitCase{"Catalog", 8, 0, "catalog name"},
                                           LimitCase{"Schema", 21, 1, "schema name"},
                                           LimitCase{"Table", 24, 2, "table name"},
                                           LimitCase{"Column", 10, 3, "column name"},
                                           LimitCase{"Procedure", 19, 4, "procedure name"}),
                         [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

TEST_F(CatalogDm, NegativeLengthOtherThanNtsIsRefused)
{
    // SQL_NTS is -3, the one negative length with a meaning; -5 stands for all others. The wide
    // function is called directly with a UTF-16 literal, the form SQLWCHAR has here.
    EXPECT_EQ(SQL_ERROR, SQLTablesW(stmt, nullptr, 0, nullptr, 0, (SQLWCHAR*)u"orders", -5, nullptr, 0));
    EXPECT_EQ(0u, sdiag().find("HY090")) << sdiag();
}

TEST_F(CatalogDm, NullTableWithMetadataIdIsRefused)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)));
    // With metadata id the table name is an identifier, and a null pointer is no longer read as
    // "no restriction". The catalog is given so that the table is the one argument left to object
    // to.
    EXPECT_EQ(SQL_ERROR, SQLTables(stmt, T("main"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(0u, sdiag().find("HY009")) << sdiag();
    // The data source has no schemas: a null schema is no fault.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, T("main"), SQL_NTS, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0)))
        << sdiag();
    EXPECT_EQ((std::vector<std::string>{"orders"}), column(fetchAll(), 2));
}

TEST_F(CatalogDm, LongNamesAreReadWhole)
{
    // 1 + 3200 = 3201 characters, far above the maximum for an argument but within the 4095 that
    // fetchAll can read. The name is therefore compared whole: substr(0, 4095) cuts nothing off.
    const std::string table = "t" + std::string(3200, 'w');
    exec("CREATE TABLE " + table + " (i INTEGER)");
    // The table maximum of the stand-in is 128: list everything and find it.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, T("t%"), SQL_NTS, nullptr, 0))) << sdiag();
    const std::vector<std::string> names = column(fetchAll(), 2);
    exec("DROP TABLE " + table);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), table.substr(0, 4095)));
}

// ---- privileges and procedures ----

TEST_F(CatalogDm, PrivilegeAllIsExpanded)
{
    exec("CREATE TABLE IF NOT EXISTS standin_privileges (table_name TEXT, column_name TEXT, grantor TEXT, grantee TEXT, "
         "privilege TEXT)");
    exec("DELETE FROM standin_privileges");
    exec("INSERT INTO standin_privileges VALUES ('orders', NULL, 'admin', 'bob', 'ALL')");
    exec("INSERT INTO standin_privileges VALUES ('orders', 'status', 'admin', 'bob', 'ALL')");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS))) << sdiag();
    std::vector<std::string> bob;
    // Other grantees may have rows as well, so just bob's are collected. The grantee is at index 4
    // here and at 5 for column privileges, which have COLUMN_NAME in front of it.
    for (const auto& r : fetchAll())
        if (r[4] == "bob")
            bob.push_back(r[5]);
    // The single row 'ALL' becomes five rows, sorted by name.
    EXPECT_EQ((std::vector<std::string>{"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"}), bob);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, T("status"),
                                                  SQL_NTS)))
        << sdiag();
    bob.clear();
    for (const auto& r : fetchAll())
        if (r[5] == "bob")
            bob.push_back(r[6]);
    // Four rows and not five: a column has no DELETE privilege, as rows are deleted whole.
    EXPECT_EQ((std::vector<std::string>{"INSERT", "REFERENCES", "SELECT", "UPDATE"}), bob);
    exec("DROP TABLE standin_privileges");
}

TEST_F(CatalogDm, ProceduresAndTheirColumnsRenumbered)
{
    exec("CREATE TABLE IF NOT EXISTS standin_procedures (name TEXT, num_input INTEGER, num_output INTEGER, remarks "
         "TEXT, type INTEGER)");
    exec("CREATE TABLE IF NOT EXISTS standin_procedure_columns (procedure TEXT, column_name TEXT, column_type INTEGER, "
         "data_type INTEGER, type_name TEXT, ordinal INTEGER)");
    exec("DELETE FROM standin_procedures");
    exec("DELETE FROM standin_procedure_columns");
    exec("INSERT INTO standin_procedures VALUES ('q_proc', 1, 0, NULL, 1), ('p_proc', 2, 1, 'two in', 2)");
    // Every ordinal is 0 on purpose, so the numbers expected below can come only from the driver.
    // The return value r (column type 5) is inserted after x to show that it is moved to the
    // front.
    exec("INSERT INTO standin_procedure_columns VALUES ('q_proc', 'a', 1, 4, 'INTEGER', 0), "
         "('p_proc', 'x', 1, 4, 'INTEGER', 0), ('p_proc', 'r', 5, 4, 'INTEGER', 0), "
         "('p_proc', 'y', 2, 4, 'INTEGER', 0), ('p_proc', 'c', 3, 4, 'INTEGER', 0)");
    // The underscore in "%_proc" is a wildcard too; here it matches the one in the two names.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedures(stmt, nullptr, 0, nullptr, 0, T("%_proc"), SQL_NTS))) << sdiag();
    Rows rows = fetchAll();
    EXPECT_EQ((std::vector<std::string>{"p_proc", "q_proc"}), column(rows, 2));
    EXPECT_EQ((std::vector<std::string>{"2", "1"}), column(rows, 7));
    // The service's parameter counts are not served: they are not known.
    for (const auto& r : rows)
        EXPECT_EQ((std::vector<std::string>{kNull, kNull, kNull}), (std::vector<std::string>{r[3], r[4], r[5]}))
            << r[2];
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, T("%_proc"), SQL_NTS, nullptr, 0)))
        << sdiag();
    rows = fetchAll();
    EXPECT_EQ((std::vector<std::string>{"p_proc", "p_proc", "p_proc", "p_proc", "q_proc"}), column(rows, 2));
    EXPECT_EQ((std::vector<std::string>{"r", "x", "y", "c", "a"}), column(rows, 3));
    // The return value gets 0 and the others count up from 1 in the order delivered: x 1, y 2, and
    // the result column c 3. The count starts again with each procedure, so a of q_proc has 1.
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "1"}), column(rows, 17));
    exec("DROP TABLE standin_procedures");
    exec("DROP TABLE standin_procedure_columns");
}

// Procedure columns derive their sizes, digits, radix and the ODBC 3 type
// columns from DATA_TYPE; an ODBC 2 application sees the old date numbers.
TEST_F(CatalogDm, ProcedureColumnsDerivedFromTheDataType)
{
    exec("CREATE TABLE IF NOT EXISTS standin_procedure_columns (procedure TEXT, column_name TEXT, column_type INTEGER, "
         "data_type INTEGER, type_name TEXT, ordinal INTEGER)");
    exec("DELETE FROM standin_procedure_columns");
    // The stand-in gives each COLUMN_SIZE 10, BUFFER_LENGTH 4, DECIMAL_DIGITS 0, NUM_PREC_RADIX 10.
    exec("INSERT INTO standin_procedure_columns VALUES ('d_proc', 'ts', 1, 93, 'TIMESTAMP', 1), "
         "('d_proc', 'iv', 1, 110, 'INTERVAL', 2), ('d_proc', 'i', 1, 4, 'INTEGER', 3), "
         "('d_proc', 'f', 1, 8, 'DOUBLE', 4), ('d_proc', 'v', 1, 12, 'VARCHAR', 5)");
    // One procedure column and its expected fields, given in full for ODBC 3; for ODBC 2 just the
    // first of them is replaced.
    struct Expected {
        const char* name;
        std::vector<std::string> odbc3;  // DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS,
                                         // NUM_PREC_RADIX, SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH
        const char* odbc2Type;
    };
    const Expected expected[] = {
        {"ts", {"93", "10", "16", "0", kNull, "9", "3", kNull}, "11"},
        {"iv", {"110", "10", "28", "0", "10", "10", "10", kNull}, "110"},
        {"i", {"4", "10", "4", "0", "10", "4", kNull, kNull}, "4"},
        {"f", {"8", "53", "8", kNull, "2", "8", kNull, kNull}, "8"},
        {"v", {"-9", "10", "30", kNull, kNull, "-9", kNull, "30"}, "-9"},
    };
    for (SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        reopen(version, "");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, T("d_proc"), SQL_NTS, nullptr, 0)))
            << sdiag();
        const Rows rows = fetchAll();
        ASSERT_EQ(5u, rows.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            const Rows::value_type& r = rows[k];
            // Paired by position: the rows come in the order of their ordinals 1 to 5, which is
            // the order of expected.
            const Expected& e = expected[k];
            EXPECT_EQ(e.name, r[3]);
            std::vector<std::string> want = e.odbc3;
            // Only DATA_TYPE depends on the version, and only the timestamp's changes, from 93 to
            // 11. The interval keeps 110.
            if (version == SQL_OV_ODBC2)
                want[0] = e.odbc2Type;
            EXPECT_EQ(want, (std::vector<std::string>{r[5], r[7], r[8], r[9], r[10], r[14], r[15], r[16]})) << e.name;
        }
    }
    exec("DROP TABLE standin_procedure_columns");
}

// ---- failures ----

TEST_F(CatalogDm, ServiceErrorIsTheCallsError)
{
    // %3D is the equals sign: the next execute request is answered with service error 4711. The 1
    // at the end makes it happen once, so the second call in this test gets through.
    standIn->get("/standin/fault?add=error%3D4711:execute:1");
    EXPECT_EQ(SQL_ERROR, SQLTables(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0));
    SQLINTEGER native = 0;
    const std::string d = sdiag(&native);
    // The service's number arrives as the native error and its text in the message, so an
    // application can see the cause.
    EXPECT_EQ(4711, native) << d;
    EXPECT_NE(std::string::npos, d.find("Injected service error 4711")) << d;
    // The statement is usable again.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0))) << sdiag();
    EXPECT_EQ(1u, fetchAll().size());
}

TEST_F(CatalogDm, ReloginAndRetryWithANewRequestNumber)
{
    // Cleared before the fault is set, so a login found in the log below belongs to the relogin
    // and not to the opening of the session.
    clearLog();
    standIn->get("/standin/fault?add=relogin-same:execute:1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS))) << sdiag();
    EXPECT_EQ(1u, fetchAll().size());
    const std::string log = standIn->get("/standin/received");
    EXPECT_NE(std::string::npos, log.find("POST login")) << log;
    const std::vector<std::string> bodies = executeBodies();
    // The refused request and its repetition. Their bodies have to be equal: after the login the
    // same question is asked again, and the caller sees one ordinary success.
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies.front(), bodies.back());
}

TEST_F(CatalogDm, ReloginRestoresTheSessionsState)
{
    // Manual commit is part of the session's state and is lost when the service gives out a new
    // session, so the driver has to set it again.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    clearLog();
    standIn->get("/standin/fault?add=relogin-new:execute:1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS))) << sdiag();
    EXPECT_EQ(1u, fetchAll().size());
    // The new session is put back into manual commit before the request is sent again.
    const std::string log = standIn->get("/standin/received");
    const std::size_t login = log.find("POST login");
    ASSERT_NE(std::string::npos, login) << log;
    // Both searches start at the login, so the execute request that was refused before it is not
    // taken for the repeated one.
    const std::size_t restore = log.find("POST transaction", login);
    const std::size_t again = log.find("POST execute", login);
    EXPECT_NE(std::string::npos, restore) << log;
    EXPECT_LT(restore, again) << log;
    // Ends the transaction left open by manual commit; ODBC refuses to disconnect while one is in
    // progress.
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
}

TEST_F(CatalogDm, TimeoutWithoutRetriesIsAnError)
{
    // With a retry allowed the test would prove nothing: the delay applies to one request, so a
    // second attempt would be answered in time and the call would succeed.
    reopen(SQL_OV_ODBC3, ";WSRetryCount=0;WSTimeout=1;LoginTimeout=30");
    standIn->get("/standin/fault?add=delay%3D2500:execute:1");
    EXPECT_EQ(SQL_ERROR, SQLColumns(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0));
    EXPECT_EQ(0u, sdiag().find("HYT00")) << sdiag();
}

TEST_F(CatalogDm, OpenCursorRefusesACatalogCall)
{
    // The result is left open on purpose; its cursor is what the second call has to run into.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0)));
    EXPECT_EQ(SQL_ERROR, SQLTables(stmt, nullptr, 0, nullptr, 0, T("orders"), SQL_NTS, nullptr, 0));
    EXPECT_EQ(0u, sdiag().find("24000")) << sdiag();
}

TEST_F(CatalogDm, ScrollsAStaticCatalogResult)
{
    // Set before the call, as the cursor type counts from the moment the result is opened. The
    // default cursor moves forward only and could not go back to the first row.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, T("TABLE"), SQL_NTS))) << sdiag();
    char name[256] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_LAST, 0));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 3, SQL_C_CHAR, name, sizeof name, &length)));
    const std::string last = name;
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 3, SQL_C_CHAR, name, sizeof name, &length)));
    // With a single table type the rows are sorted by name, so the first has to be less than the
    // last. This also shows that the second fetch really moved.
    EXPECT_LT(std::string(name), last);
    // A position beyond the last row is the end of the data and not an error.
    EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1000));
}

}  // namespace

#endif
