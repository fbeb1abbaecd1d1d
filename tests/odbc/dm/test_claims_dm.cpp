// What SQLGetInfo and the attribute calls promise, done through the unixODBC
// manager against the stand-in: bookmarks on a static cursor (column 0,
// fetch by bookmark, SQLBulkOperations by bookmark checked in SQLite),
// statement attributes set on the connection, QueryTimeout from the
// connection string, SQL_ATTR_ROW_NUMBER and SQLGetData within a block.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// One column of every row of a query on the stand-in's database, read by SQLite itself.
std::vector<std::string> sqliteColumn(const std::string& path, const std::string& sql)
{
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // The file is opened read-only so that a check cannot change what it checks. A failed open is
    // recorded as a test failure and yields an empty list, so the caller's own comparison then
    // usually reports a second failure. The handle is closed on this path too, since SQLite can
    // hand one back even when the open fails, and closing a null handle does nothing.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close_v2(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
        sqlite3_close_v2(db);
        return out;
    }
    // SQL NULL has to be recognised before the text is taken: sqlite3_column_text returns a null
    // pointer for it, and a std::string must not be built from one. Such a value becomes the word
    // NULL in the list, so it differs from an empty text, which stays empty.
    while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back(sqlite3_column_type(st, 0) == SQLITE_NULL
                          ? "NULL"
                          : std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
}

// ODBC takes integer attributes by value in the pointer argument, so the number itself is cast.
// Passing the address of a variable instead would set the attribute to that address.
SQLPOINTER num(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

// Gives each test a connection and a freshly filled table claims. The statement other does the
// set-up work, while stmt is left for the cursor under test, so its attributes and open result are
// not disturbed by housekeeping. Results are checked through table(), which reads the database
// file with SQLite directly and so does not depend on the driver being tested.
class ClaimsDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override
    {
        ASSERT_GT(standIn->port, 0);
        standIn->get("/standin/fault?clear=1");
        ASSERT_NO_FATAL_FAILURE(allocateHandles());
        ASSERT_TRUE(SQL_SUCCEEDED(connectStandIn())) << diag(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other)));
        // Tests update, delete and insert rows, so the table is rebuilt each time. Row k holds
        // 'name number k' and k * 10: for k = 3 that is 'name number 3' and 30. The expected
        // values in the tests below all follow from this rule.
        run("DROP TABLE IF EXISTS claims");
        run("CREATE TABLE claims (k INTEGER, name VARCHAR(20), v INTEGER)");
        std::string insert = "INSERT INTO claims VALUES ";
        for (int k = 1; k <= 10; ++k)
            insert += (k > 1 ? ", (" : "(") + std::to_string(k) + ", 'name number " + std::to_string(k) + "', " +
                      std::to_string(k * 10) + ")";
        run(insert);
    }
    void TearDown() override
    {
        // A statement has to go before its connection does, so this one is freed ahead of
        // freeHandles. A test that has already freed it must set it back to SQL_NULL_HANDLE, or it
        // would be freed twice.
        if (other != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, other);
        standIn->get("/standin/fault?clear=1");
        freeHandles();
    }
    // A new connection handle on env, connected with extra after the usual keys.
    void connect(const std::string& extra)
    {
        // Overwrites dbc without freeing it, so the caller must have disconnected and freed the
        // previous connection first. The environment handle is kept.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        ASSERT_TRUE(SQL_SUCCEEDED(connectStandIn(extra))) << diag(SQL_HANDLE_DBC, dbc);
    }
    // Relies on the diagnostic text starting with the five characters of the SQLSTATE. With no
    // diagnostic the result is an empty string, which matches no expected state.
    static std::string stateOf(SQLHSTMT h) { return diag(SQL_HANDLE_STMT, h).substr(0, 5); }
    void run(const std::string& sql)
    {
        const SQLRETURN rc = SQLExecDirect(other, (SQLCHAR*)sql.c_str(), SQL_NTS);
        // SQL_NO_DATA is accepted because ODBC 3 returns it for an update or delete that touches
        // no row. Closing with SQLFreeStmt afterwards makes the statement reusable and, unlike
        // SQLCloseCursor, is no error when there is no open cursor.
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag(SQL_HANDLE_STMT, other);
        SQLFreeStmt(other, SQL_CLOSE);
    }
    SQLHSTMT newStatement()
    {
        SQLHSTMT h = SQL_NULL_HANDLE;
        // EXPECT is used rather than ASSERT because the fatal form only works in functions
        // returning void. After a failure the caller gets SQL_NULL_HANDLE, and its next call on it
        // fails in turn.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) << diag(SQL_HANDLE_DBC, dbc);
        return h;
    }
    SQLRETURN exec(SQLHSTMT h, const std::string& sql) { return SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS); }
    SQLULEN stmtAttr(SQLHSTMT h, SQLINTEGER attribute)
    {
        SQLULEN value = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(h, attribute, &value, 0, nullptr)) << diag(SQL_HANDLE_STMT, h);
        return value;
    }
    SQLUINTEGER infoMask(SQLUSMALLINT type)
    {
        SQLUINTEGER value = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, type, &value, sizeof value, nullptr));
        return value;
    }
    // A static cursor that keeps bookmarks and takes changes, on stmt.
    void openBookmarked(const std::string& sql)
    {
        // The attributes come before the execute because the cursor type, concurrency and bookmark
        // use cannot be changed once a cursor is open. The type is set before the concurrency,
        // which is granted according to the type. Plain SQL_SUCCESS is demanded, as
        // SQL_SUCCESS_WITH_INFO is how a driver reports that it put another value in place of the
        // one asked for.
        stmt = newStatement();
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, num(SQL_CURSOR_STATIC), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, num(SQL_CONCUR_VALUES), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, num(SQL_UB_VARIABLE), 0))
            << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(stmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS), static_cast<SQLULEN>(SQL_UB_VARIABLE));
        ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, sql))) << diag(SQL_HANDLE_STMT, stmt);
    }
    std::vector<std::string> table(const std::string& sql) { return sqliteColumn(standIn->database, sql); }

    SQLHSTMT other = SQL_NULL_HANDLE;
};

// ---- bookmarks ----

TEST_F(ClaimsDm, BookmarksAreWhatTheStaticCursorClaims)
{
    // The answers this test backs.
    EXPECT_NE(0u, infoMask(SQL_STATIC_CURSOR_ATTRIBUTES1) & SQL_CA1_BOOKMARK);
    EXPECT_NE(0u, infoMask(SQL_FETCH_DIRECTION) & SQL_FD_FETCH_BOOKMARK);
    EXPECT_NE(0u, infoMask(SQL_BOOKMARK_PERSISTENCE) & SQL_BP_SCROLL);
    openBookmarked("SELECT k, name, v FROM claims ORDER BY k");
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(3), 0));
    // One row of this array is one bookmark of up to 8 bytes. The length given to SQLBindCol,
    // sizeof marks[0], is also the step from one row's bookmark to the next, so it must stay the
    // size of a single row and not of the whole array.
    unsigned char marks[3][8] = {};
    SQLLEN markLen[3] = {};
    SQLINTEGER keys[3] = {};
    SQLLEN keyLen[3] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markLen))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, keyLen));
    // With a rowset of three, starting at row 4 fills the arrays with k = 4, 5 and 6, so marks[1]
    // belongs to k = 5 and marks[2] to k = 6.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 4)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(4, keys[0]);
    EXPECT_EQ(6, keys[2]);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(markLen[i], 0) << i;
    // Column 0 read by SQLGetData on the second row is that row's bound bookmark.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
    unsigned char read[8] = {};
    SQLLEN readLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 0, SQL_C_VARBOOKMARK, read, sizeof read, &readLen))
        << diag(SQL_HANDLE_STMT, stmt);
    // The lengths must agree before the bytes are compared, since readLen is the count given to
    // memcmp. That is why this check is fatal.
    ASSERT_EQ(readLen, markLen[1]);
    EXPECT_EQ(0, std::memcmp(read, marks[1], static_cast<size_t>(readLen)));
    // Elsewhere in the result, then back by the bookmark of k = 6, one row before it.
    unsigned char kept[8];
    // The bookmark is copied out because marks is still bound: the next fetch overwrites it with
    // the bookmarks of k = 1, 2 and 3. The copy must also outlive the fetch by bookmark, which
    // reads it through the pointer set as SQL_ATTR_FETCH_BOOKMARK_PTR.
    std::memcpy(kept, marks[2], sizeof kept);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    EXPECT_EQ(1, keys[0]);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, kept, 0));
    // The offset counts rows from the bookmarked one: k = 6 with -1 starts the rowset at 5, giving
    // 5, 6 and 7. The bookmark of k = 6 therefore comes back in marks[1], and it must have the
    // same bytes as when it was first read.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, -1)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(5, keys[0]);
    EXPECT_EQ(6, keys[1]);
    EXPECT_EQ(7, keys[2]);
    EXPECT_EQ(0, std::memcmp(marks[1], kept, sizeof kept));
}

TEST_F(ClaimsDm, ExtendedFetchByBookmark)
{
    openBookmarked("SELECT k FROM claims ORDER BY k");
    // SQLExtendedFetch takes its rowset size from SQL_ROWSET_SIZE, while SQLFetch and
    // SQLFetchScroll use SQL_ATTR_ROW_ARRAY_SIZE. Setting the other attribute would leave this
    // fetch at one row.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, num(2), 0));
    SQLINTEGER keys[2] = {};
    SQLLEN keyLen[2] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, keyLen));
    SQLULEN fetched = 0;
    SQLUSMALLINT status[2] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, 7, &fetched, status))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(7, keys[0]);
    BOOKMARK mark = 0;
    // No SQLSetPos is needed: after a fetch the current row is the first of the rowset, so this is
    // the bookmark of k = 7. It is read in the fixed-length form, an integer that can be passed as
    // the fetch offset below.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 0, SQL_C_BOOKMARK, &mark, sizeof mark, nullptr))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(stmt, SQL_FETCH_FIRST, 0, &fetched, status));
    ASSERT_EQ(1, keys[0]);
    // The offset of an extended fetch by bookmark is the bookmark itself.
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(stmt, SQL_FETCH_BOOKMARK, static_cast<SQLLEN>(mark), &fetched, status))
        << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ(7, keys[0]);
    EXPECT_EQ(8, keys[1]);
}

// Bookmarks stay off here, which is their default, while the cursor is static and stands on a row.
// The refusals can then only come from the missing attribute: 07009 for reading column 0 and HY106
// for the fetch direction.
TEST_F(ClaimsDm, ColumnZeroNeedsBookmarksOn)
{
    stmt = newStatement();
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, num(SQL_CURSOR_STATIC), 0));
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k FROM claims ORDER BY k")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    BOOKMARK mark = 0;
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 0, SQL_C_BOOKMARK, &mark, sizeof mark, nullptr));
    EXPECT_EQ("07009", stateOf(stmt));
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, 0));
    EXPECT_EQ("HY106", stateOf(stmt));
}

TEST_F(ClaimsDm, BulkOperationsByBookmark)
{
    const SQLUINTEGER claimed = infoMask(SQL_STATIC_CURSOR_ATTRIBUTES1);
    // The three bits are compared as a set, because a test for a non-zero result would pass with
    // just one of them claimed. SQL_BP_UPDATE matters as well, since the bookmarks are used again
    // below after their rows have been updated.
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK |
                                       SQL_CA1_BULK_FETCH_BY_BOOKMARK),
              claimed & (SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK |
                         SQL_CA1_BULK_FETCH_BY_BOOKMARK));
    EXPECT_NE(0u, infoMask(SQL_BOOKMARK_PERSISTENCE) & SQL_BP_UPDATE);
    openBookmarked("SELECT k, name, v FROM claims ORDER BY k");
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(3), 0));
    BOOKMARK marks[3] = {};
    SQLLEN markLen[3] = {};
    SQLINTEGER keys[3] = {};
    SQLLEN keyLen[3] = {};
    SQLINTEGER values[3] = {};
    SQLLEN valueLen[3] = {};
    SQLUSMALLINT status[3] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_BOOKMARK, marks, 0, markLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, keyLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_SLONG, values, 0, valueLen));
    // Bookmarks of k = 2, 5 and 8, gathered from three rowsets.
    BOOKMARK wanted[3] = {};
    BOOKMARK third = 0;
    for (int i = 0; i < 3; ++i) {
        // The fetches start at rows 2, 5 and 8, and each overwrites marks, so marks[0] is saved
        // every time. The first rowset holds k = 2, 3 and 4, which makes marks[1] the bookmark of
        // k = 3, kept for the delete further down.
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2 + 3 * i)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(2 + 3 * i, keys[0]);
        wanted[i] = marks[0];
        if (i == 0)
            third = marks[1];
    }
    // Update by bookmark: v of those rows, k left alone.
    for (int i = 0; i < 3; ++i) {
        // SQL_UPDATE_BY_BOOKMARK takes both the target rows and the new values from the bound
        // arrays, so they are refilled after the last fetch left k = 8, 9 and 10 in them.
        // SQL_COLUMN_IGNORE keeps k out of the update, and name is not bound at all. Rows 2, 5 and
        // 8 get 1000, 1001 and 1002.
        marks[i] = wanted[i];
        keyLen[i] = SQL_COLUMN_IGNORE;
        values[i] = 1000 + i;
        valueLen[i] = sizeof(SQLINTEGER);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK)) << diag(SQL_HANDLE_STMT, stmt);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SQL_ROW_UPDATED, status[i]) << i;
    EXPECT_EQ(table("SELECT v FROM claims ORDER BY k"),
              (std::vector<std::string>{"10", "1000", "30", "40", "1001", "60", "70", "1002", "90", "100"}));
    // Fetch by bookmark: the rows of the bookmarks, in the order given.
    marks[0] = wanted[2];
    // The order 8, 2, 5 differs from the table's, so a fetch that returned rows in cursor order
    // would be noticed. The keys are zeroed first so that the values checked must have been
    // written by this call.
    marks[1] = wanted[0];
    marks[2] = wanted[1];
    keys[0] = keys[1] = keys[2] = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(8, keys[0]);
    EXPECT_EQ(2, keys[1]);
    EXPECT_EQ(5, keys[2]);
    // Delete by bookmark: one row, k = 3 (the updated rows no longer
    // hold the values this cursor read).
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(1), 0));
    // The rowset size is also the number of bookmarks a bulk operation takes. Having been lowered
    // to 1, it makes the delete use marks[0] alone; at 3 the bookmarks still in marks[1] and
    // marks[2] would name rows to delete too.
    marks[0] = third;
    ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_ROW_DELETED, status[0]);
    EXPECT_EQ(table("SELECT k FROM claims ORDER BY k"),
              (std::vector<std::string>{"1", "2", "4", "5", "6", "7", "8", "9", "10"}));
    // A bookmark that names no row changes nothing.
    marks[0] = 999;
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK));
    EXPECT_EQ("HY111", stateOf(stmt));
    EXPECT_EQ(9u, table("SELECT k FROM claims").size());
}

TEST_F(ClaimsDm, BulkOperationsByBookmarkNeedBookmarks)
{
    stmt = newStatement();
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, num(SQL_CURSOR_STATIC), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, num(SQL_CONCUR_VALUES), 0));
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k, v FROM claims ORDER BY k")));
    SQLINTEGER v = 5;
    SQLLEN vLen = sizeof v;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, &v, 0, &vLen));
    // The cursor is placed on a row first, and it is static and updatable, so what the three
    // operations lack is the bookmark attribute. Each must be refused with HY092, and row 1 must
    // still hold 10 afterwards.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    for (SQLSMALLINT op : {SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK, SQL_FETCH_BY_BOOKMARK}) {
        EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, op)) << op;
        EXPECT_EQ("HY092", stateOf(stmt)) << op;
    }
    EXPECT_EQ(table("SELECT v FROM claims WHERE k = 1"), std::vector<std::string>{"10"});
}

// ---- statement attributes set on the connection ----

enum When { BEFORE_STATEMENT, AFTER_STATEMENT };

// One attribute set on the connection. The value serves both as what is set and as what the
// statement must report; when says whether the statement is allocated before or after the setting,
// as both must take it up.
struct ConnCase {
    const char* name;
    SQLINTEGER attribute;
    SQLULEN value;
    When when;
};

class ConnectionDefaults : public ClaimsDm, public ::testing::WithParamInterface<ConnCase> {};

// Each attribute is checked twice: the statement must report the connection's value, and a query
// must then behave accordingly. The second part is what shows that the value is applied and not
// merely stored.
TEST_P(ConnectionDefaults, ObservedOnAQuery)
{
    const ConnCase& c = GetParam();
    if (c.when == AFTER_STATEMENT)
        stmt = newStatement();
    // A concurrency is granted for the cursor type: the static cursor offers
    // optimistic concurrency, the forward-only one does not.
    if (c.attribute == SQL_ATTR_CONCURRENCY) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, num(SQL_CURSOR_STATIC), 0))
            << diag(SQL_HANDLE_DBC, dbc);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, c.attribute, num(c.value), 0)) << diag(SQL_HANDLE_DBC, dbc);
    if (c.when == BEFORE_STATEMENT)
        stmt = newStatement();
    EXPECT_EQ(c.value, stmtAttr(stmt, c.attribute));
    switch (c.attribute) {
    case SQL_ATTR_MAX_ROWS: {
        ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k FROM claims"))) << diag(SQL_HANDLE_STMT, stmt);
        SQLULEN rows = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            ++rows;
        EXPECT_EQ(c.value, rows);
        break;
    }
    case SQL_ATTR_QUERY_TIMEOUT: {
        // %3D is the equals sign, encoded because it stands inside a query value. The timeout is 1
        // second and the time limit below stays under the 4000 asked for as delay, so a call that
        // simply waited for the slow answer would fail the check even if it then reported an
        // error.
        standIn->get("/standin/fault?add=delay%3D4000:execute:1");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SQL_ERROR, exec(stmt, "SELECT k FROM claims"));
        EXPECT_EQ("HYT00", stateOf(stmt)) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900));
        break;
    }
    case SQL_ATTR_CURSOR_TYPE: {
        ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k FROM claims ORDER BY k")));
        SQLINTEGER k = 0;
        // A jump to the last row needs a scrollable cursor; a forward-only one can only go on to
        // the next. Reading k = 10 therefore shows the static type in effect.
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_LAST, 0)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &k, 0, nullptr));
        EXPECT_EQ(10, k);
        break;
    }
    case SQL_ATTR_CONCURRENCY: {
        // Read-only would refuse the change.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, num(SQL_CURSOR_STATIC), 0));
        ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k, v FROM claims ORDER BY k")));
        SQLINTEGER v = 0;
        SQLLEN vLen = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, &v, 0, &vLen));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        // SQLSetPos with SQL_UPDATE writes what the bound buffers hold, so the new value goes into
        // v after the fetch, which had put 10 there. Only column 2 is bound, so k is not part of
        // the change.
        v = 77;
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(table("SELECT v FROM claims WHERE k = 1"), std::vector<std::string>{"77"});
        break;
    }
    case SQL_ATTR_MAX_LENGTH: {
        ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT name FROM claims WHERE k = 3")));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        char text[64] = {};
        SQLLEN length = 0;
        // The limit of 4 cuts 'name number 3' to 'name'. The reported length is 4 as well and the
        // result is plain SQL_SUCCESS: the value counts as being that long, unlike one cut by a
        // small buffer, which gives a truncation warning and the full length.
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length));
        EXPECT_EQ(std::string("name"), text);
        EXPECT_EQ(4, length);
        break;
    }
    default:
        // An attribute added to the table without a case of its own fails here, so it cannot pass
        // on the strength of the read-back alone.
        FAIL() << "no observation for attribute " << c.attribute;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionDefaults,
    ::testing::Values(ConnCase{"MaxRowsBefore", SQL_ATTR_MAX_ROWS, 3, BEFORE_STATEMENT},
                      ConnCase{"MaxRowsAfter", SQL_ATTR_MAX_ROWS, 3, AFTER_STATEMENT},
                      ConnCase{"QueryTimeoutBefore", SQL_ATTR_QUERY_TIMEOUT, 1, BEFORE_STATEMENT},
                      ConnCase{"QueryTimeoutAfter", SQL_ATTR_QUERY_TIMEOUT, 1, AFTER_STATEMENT},
                      ConnCase{"CursorTypeBefore", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, BEFORE_STATEMENT},
                      ConnCase{"CursorTypeAfter", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, AFTER_STATEMENT},
                      ConnCase{"ConcurrencyBefore", SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, BEFORE_STATEMENT},
                      ConnCase{"ConcurrencyAfter", SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, AFTER_STATEMENT},
                      ConnCase{"MaxLengthBefore", SQL_ATTR_MAX_LENGTH, 4, BEFORE_STATEMENT},
                      ConnCase{"MaxLengthAfter", SQL_ATTR_MAX_LENGTH, 4, AFTER_STATEMENT}),
    [](const auto& p) { return std::string(p.param.name); });

// The statements the driver makes for a change through a cursor are its
// own: the cursor attributes set on the connection are the application's,
// and reach only the application's statements.
enum CursorChange { CHANGE_UPDATE, CHANGE_DELETE, CHANGE_ADD };
// The expected text lists the rows with k = 1 or 11 as "k,v;" each. An update of the first row to
// 77 gives "1,77;", a deletion gives an empty text, and an added row gives "1,10;11,110;".
struct ChangeCase {
    const char* name;
    CursorChange change;
    const char* after;  // the table's k, v afterwards
};

class DriversOwnStatements : public ClaimsDm, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(DriversOwnStatements, KeepThePlainAttributes)
{
    const ChangeCase& c = GetParam();
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, num(SQL_CURSOR_STATIC), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CONCURRENCY, num(SQL_CONCUR_VALUES), 0));
    // The row limit is set along with the cursor type and concurrency, so the connection carries
    // three values that differ from the defaults while the change is made. All are set before stmt
    // is allocated.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, num(2), 0));
    stmt = newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k, v FROM claims ORDER BY k"))) << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER k = 0;
    SQLINTEGER v = 0;
    SQLLEN kLen = 0;
    SQLLEN vLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &kLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, &v, 0, &vLen));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    switch (c.change) {
    case CHANGE_UPDATE:
        v = 77;
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
        break;
    case CHANGE_DELETE:
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
        break;
    case CHANGE_ADD:
        // SQL_ADD inserts a row from the bound buffers and leaves the current one alone. The fetch
        // of row 1 has already set both length fields to valid sizes, so only the values need
        // replacing.
        k = 11;
        v = 110;
        EXPECT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_ADD)) << diag(SQL_HANDLE_STMT, stmt);
        break;
    }
    std::string rows;
    // The filter keeps the text short: 1 is the row the cursor stands on and 11 is a key that
    // exists only after the add. ORDER BY fixes the order, as the rows are joined into one string
    // for the comparison.
    for (const std::string& row : table("SELECT k || ',' || v FROM claims WHERE k IN (1, 11) ORDER BY k"))
        rows += row + ";";
    EXPECT_EQ(c.after, rows);
}

INSTANTIATE_TEST_SUITE_P(Table, DriversOwnStatements,
                         ::testing::Values(ChangeCase{"Update", CHANGE_UPDATE, "1,77;"},
                                           ChangeCase{"Delete", CHANGE_DELETE, ""},
                                           ChangeCase{"Add", CHANGE_ADD, "1,10;11,110;"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ClaimsDm, AnOpenCursorKeepsItsType)
{
    stmt = newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k FROM claims ORDER BY k")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // The setting is changed while stmt is in the middle of its result. The type it reports must
    // stay forward-only, and the next fetch must deliver k = 2, so the open cursor neither changes
    // type nor loses its place.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, num(SQL_CURSOR_STATIC), 0));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY), stmtAttr(stmt, SQL_ATTR_CURSOR_TYPE));
    SQLINTEGER k = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &k, 0, nullptr));
    EXPECT_EQ(2, k);
    // Once closed it takes the connection's value like a new statement.
    SQLHSTMT fresh = newStatement();
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_STATIC), stmtAttr(fresh, SQL_ATTR_CURSOR_TYPE));
    SQLFreeHandle(SQL_HANDLE_STMT, fresh);
}

// ---- QueryTimeout of the connection string ----

TEST_F(ClaimsDm, QueryTimeoutFromTheConnectionStringCutsASlowQuery)
{
    // The new key needs a new connect, so the connection made by SetUp is taken down in order:
    // statement, disconnect, handle. Clearing other afterwards keeps TearDown from freeing it a
    // second time.
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    other = SQL_NULL_HANDLE;
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    ASSERT_NO_FATAL_FAILURE(connect(";QueryTimeout=1"));
    stmt = newStatement();
    EXPECT_EQ(1u, stmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT));
    standIn->get("/standin/fault?add=delay%3D4000:execute:1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SQL_ERROR, exec(stmt, "SELECT k FROM claims"));
    EXPECT_EQ("HYT00", stateOf(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900));
    // The statement's own attribute still wins.
    standIn->get("/standin/fault?clear=1");
    SQLHSTMT patient = newStatement();
    // Zero means no time limit. The delay asked for next, 1500, is longer than the 1 second from
    // the connection string but short enough to wait for, so success shows that the statement's
    // own value replaced the connection's.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(patient, SQL_ATTR_QUERY_TIMEOUT, num(0), 0));
    standIn->get("/standin/fault?add=delay%3D1500:execute:1");
    EXPECT_TRUE(SQL_SUCCEEDED(exec(patient, "SELECT k FROM claims"))) << diag(SQL_HANDLE_STMT, patient);
    SQLFreeHandle(SQL_HANDLE_STMT, patient);
}

// ---- SQL_ATTR_ROW_NUMBER ----

TEST_F(ClaimsDm, RowNumberWhileScrolling)
{
    stmt = newStatement();
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, num(SQL_CURSOR_STATIC), 0));
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k FROM claims ORDER BY k")));
    SQLULEN row = 0;
    // Executing opens the cursor before the first row. Until a fetch there is no current row to
    // number, which is an invalid cursor state, 24000, and not a row number of 0.
    EXPECT_EQ(SQL_ERROR, SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr));
    EXPECT_EQ("24000", stateOf(stmt));
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLULEN expected;
    };
    // The steps build on each other and must stay in this order: 1, then 4, 5 and back to 4, the
    // last row 10, three back to 7, second from the end 9, and finally 1. A negative absolute
    // offset counts from the end of the ten rows.
    const Step steps[] = {{SQL_FETCH_NEXT, 0, 1},     {SQL_FETCH_ABSOLUTE, 4, 4}, {SQL_FETCH_NEXT, 0, 5},
                          {SQL_FETCH_PRIOR, 0, 4},    {SQL_FETCH_LAST, 0, 10},    {SQL_FETCH_RELATIVE, -3, 7},
                          {SQL_FETCH_ABSOLUTE, -2, 9}, {SQL_FETCH_FIRST, 0, 1}};
    for (const Step& s : steps) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, s.orientation, s.offset)) << s.orientation;
        EXPECT_EQ(s.expected, stmtAttr(stmt, SQL_ATTR_ROW_NUMBER)) << s.orientation << " " << s.offset;
    }
    // Within a rowset: the row positioned on.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(3), 0));
    // The rowset now covers rows 6 to 8. The fetch makes its first row current, hence 6, and
    // moving to the third row of the rowset gives 6 + 2 = 8.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 6));
    EXPECT_EQ(6u, stmtAttr(stmt, SQL_ATTR_ROW_NUMBER));
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(8u, stmtAttr(stmt, SQL_ATTR_ROW_NUMBER));
    // Past the end there is no row.
    EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 20));
    // Row 20 lies beyond the ten rows, so the fetch leaves the cursor after the end. The number 8
    // reported before must not linger: the answer is the same error as before the first fetch.
    EXPECT_EQ(SQL_ERROR, SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr));
    EXPECT_EQ("24000", stateOf(stmt));
}

TEST_F(ClaimsDm, RowNumberOfAForwardOnlyCursor)
{
    stmt = newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k FROM claims ORDER BY k")));
    for (SQLULEN n = 1; n <= 3; ++n) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_EQ(n, stmtAttr(stmt, SQL_ATTR_ROW_NUMBER));
    }
}

// ---- SQLGetData within a block ----

class BlockGetData : public ClaimsDm, public ::testing::WithParamInterface<SQLULEN> {};

TEST_P(BlockGetData, EveryRowOfARowsetOfFive)
{
    SQLUINTEGER extensions = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr));
    // SQL_GD_BLOCK is the promise that SQLGetData works with a rowset larger than one row. The
    // rest of the test makes use of it on each row of two blocks.
    EXPECT_NE(0u, extensions & SQL_GD_BLOCK);
    stmt = newStatement();
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, num(GetParam()), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(5), 0));
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT k, name, v FROM claims ORDER BY k")));
    SQLINTEGER keys[5] = {};
    SQLLEN keyLen[5] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, keyLen));
    for (int block = 0; block < 2; ++block) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(block * 5 + 1, keys[0]);
        // The current row after the fetch is the first one.
        char name[32] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, nullptr))
            << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("name number " + std::to_string(block * 5 + 1), std::string(name));
        // The rows are visited from last to first, so the position has to move backwards within
        // the block, on a forward-only cursor too. The counter is unsigned, but the loop ends when
        // it reaches 0 and it never wraps. In the second block, r = 5 gives k = 10 and v = 100.
        for (SQLSETPOSIROW r = 5; r >= 1; --r) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, r, SQL_POSITION, SQL_LOCK_NO_CHANGE))
                << diag(SQL_HANDLE_STMT, stmt);
            const int k = block * 5 + static_cast<int>(r);
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, nullptr))
                << diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ("name number " + std::to_string(k), std::string(name));
            SQLINTEGER v = 0;
            SQLLEN vLen = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_SLONG, &v, 0, &vLen));
            EXPECT_EQ(k * 10, v);
            // A bound column too.
            SQLINTEGER key = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, nullptr));
            EXPECT_EQ(k, key);
        }
    }
    // Two blocks of five use up the ten rows exactly, so the third fetch must report the end and
    // not a short or repeated block.
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

INSTANTIATE_TEST_SUITE_P(CursorTypes, BlockGetData,
                         ::testing::Values(static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY),
                                           static_cast<SQLULEN>(SQL_CURSOR_STATIC)),
                         [](const auto& p) {
                             return std::string(p.param == SQL_CURSOR_STATIC ? "Static" : "ForwardOnly");
                         });

}  // namespace

#endif
