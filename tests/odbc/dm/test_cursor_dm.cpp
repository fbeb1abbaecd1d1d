// Changes through a cursor, through the unixODBC manager against the
// stand-in: SQLSetPos UPDATE and DELETE, SQLBulkOperations(SQL_ADD) and
// UPDATE ... WHERE CURRENT OF over queries of several shapes, each checked
// against SQLite read directly, so that exactly the positioned row changes
// (or, for a query that does not read a single table, nothing does).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// Each test opens a named or unnamed cursor on the handle stmt, moves it to a row, changes data
// through that cursor, and compares the return code, the SQLSTATE and the table's content with
// fixed expectations. A second handle, other, on the same connection prepares the tables through
// run() and carries the WHERE CURRENT OF statements, because stmt is busy with its open cursor.
// sqliteRows() reads the result over its own SQLite connection, so the driver under test has no
// part in the check, and flatten() turns it into one comparable string. Most scenarios are tables
// of cases fed to a parameterised suite. The order name, open, bind, fetch, change matters: the
// fetch fills the same buffers and length variables from which the change is then taken.
typedef std::vector<std::vector<std::string>> Rows;

// Every row of a query on the stand-in's database, read by SQLite itself.
Rows sqliteRows(const std::string& path, const std::string& sql)
{
    Rows out;
    sqlite3* db = nullptr;
    // A failed open can still hand back a connection object, so db is closed on this path too;
    // sqlite3_close_v2 accepts a null pointer. ADD_FAILURE marks the test failed without leaving
    // it, and the caller gets an empty result.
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
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        // The type is asked before the text, since sqlite3_column_text gives a null pointer for
        // NULL and a std::string cannot be built from that. Numbers come out as decimal text, so
        // an integer 99 is "99". A NULL and the text 'NULL' both read "NULL" here, so test data
        // should not hold that text.
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                              ? "NULL"
                              : std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
        out.push_back(row);
    }
    // The statement is finalized before its connection is closed. The rows already hold their own
    // copies of the text, so they outlive both.
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
}

// Common base of the suites here. stmt and dbc come from the base fixture; this class adds the
// second statement handle and the helpers. A positioned statement needs a handle other than the
// one holding the cursor it names, hence two on one connection.
class CursorDm : public dmfixture::StandInTest {
protected:
    // Runs once per suite, not per test, so tables made by an earlier test of the suite may still
    // be there. That is why tests drop their tables before creating them.
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override
    {
        // A fatal failure inside openSession would leave that function alone; the macro passes it
        // on, so the allocation below does not go ahead without a connection.
        ASSERT_NO_FATAL_FAILURE(openSession());
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other)));
    }
    void TearDown() override
    {
        // other belongs to dbc and is released before the base gives up its handles. TearDown also
        // runs when SetUp stopped early; other is then still SQL_NULL_HANDLE, which the manager
        // answers with SQL_INVALID_HANDLE.
        SQLFreeHandle(SQL_HANDLE_STMT, other);
        freeHandles();
    }
    // Relies on diag() putting the five-character SQLSTATE first. With an empty diagnostic the
    // result is an empty string, so a comparison with a state fails instead of throwing.
    static std::string stateOf(SQLHSTMT h) { return diag(SQL_HANDLE_STMT, h).substr(0, 5); }
    // Runs a statement of its own on the other handle.
    void run(const std::string& sql)
    {
        // SQL_NO_DATA is accepted because an ODBC 3 UPDATE or DELETE that matches no row returns
        // it. The ASSERT leaves run() alone: the calling test is marked failed but continues with
        // its next line.
        const SQLRETURN rc = SQLExecDirect(other, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag(SQL_HANDLE_STMT, other);
        // SQL_CLOSE drops a pending result and does no harm where there is none. It keeps
        // parameter bindings and statement attributes, so those set on other by a test are still
        // in force during a later run().
        SQLFreeStmt(other, SQL_CLOSE);
    }
    // Being a separate connection to the database file, this sees committed changes, not what a
    // statement still holds back.
    Rows table(const std::string& sql) { return sqliteRows(standIn->database, sql); }
    // Opens a static cursor with optimistic concurrency on stmt.
    SQLRETURN open(const std::string& sql)
    {
        // Both attributes have to be set before the execution, as they cannot change while a
        // cursor is open. The type goes first because the concurrency on offer depends on it: a
        // forward-only cursor answers SQL_CONCUR_VALUES with 01S02. The return value is that of
        // the execution, so callers test it with SQL_SUCCEEDED.
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0);
        return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }

    SQLHSTMT other = SQL_NULL_HANDLE;
};

// ---- query shapes x operations ----

enum Operation { OP_UPDATE, OP_DELETE, OP_ADD, OP_CURRENT_OF };

// One query shape combined with one operation. The table text is pasted into SQL as it stands, so
// a name that needs quotes carries them here, as "my items" does.
struct ShapeCase {
    const char* name;
    const char* table;   // as the texts write it
    const char* select;  // columns k, name, v first
    bool allowed;        // the query reads a single table
    Operation operation;
};

class CursorShapes : public CursorDm, public ::testing::WithParamInterface<ShapeCase> {
protected:
    // The two tables match one to one on k, so the joining shapes also return three rows and their
    // row with k = 2 exists once. The table other must be rebuilt as well, since it is shared by
    // the cases of the suite.
    void create(const std::string& t)
    {
        run("DROP TABLE IF EXISTS " + t);
        run("DROP TABLE IF EXISTS other");
        run("CREATE TABLE " + t + " (k INTEGER, name VARCHAR(20), v INTEGER)");
        run("CREATE TABLE other (k INTEGER, w INTEGER)");
        run("INSERT INTO " + t + " VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30)");
        run("INSERT INTO other VALUES (1, 100), (2, 200), (3, 300)");
    }
};

// Moves to the row with k = 2, applies the operation and compares the whole table, so a change
// that hits a neighbour shows as well as one that is lost. Refused shapes must fail with HY000 and
// leave the three rows as they were.
TEST_P(CursorShapes, ExactlyThePositionedRowChanges)
{
    const ShapeCase& c = GetParam();
    create(c.table);
    // Sorting by k fixes the indexes used below: expected[1] is the row with k = 2, and an added k
    // = 4 comes last.
    const std::string all = std::string("SELECT k, name, v FROM ") + c.table + " ORDER BY k";
    const Rows before = table(all);
    // Guards the accesses to expected[1]: if create() failed, the test ends here instead of
    // indexing into a short vector.
    ASSERT_EQ(3u, before.size());

    // The name has to be given before the cursor is opened. OP_CURRENT_OF refers to it; the other
    // operations work on stmt directly.
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"pick", SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(open(c.select))) << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER k = 0, v = 0;
    char name[21] = {};
    SQLLEN kLen = 0, nameLen = 0, vLen = 0;
    // These buffers serve both directions: the fetch writes the row into them, and SQLSetPos and
    // SQLBulkOperations take the new values from them. Extra columns of a shape, such as o.w of
    // the join, stay unbound.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &kLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_SLONG, &v, 0, &vLen));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2)) << diag(SQL_HANDLE_STMT, stmt);
    // Several shapes have no ORDER BY, so the second row of the result is checked to be k = 2
    // before anything is changed.
    ASSERT_EQ(2, k);

    Rows expected = before;
    SQLRETURN rc = SQL_ERROR;
    switch (c.operation) {
    case OP_UPDATE:
        // k keeps the fetched 2 and is written back unchanged. nameLen must be set again: the
        // fetch left it at 3 for "two", and with that length "zwei" would be stored as "zwe".
        v = 99;
        std::strcpy(name, "zwei");
        nameLen = SQL_NTS;
        rc = SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        expected[1] = {"2", "zwei", "99"};
        break;
    case OP_DELETE:
        rc = SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
        expected.erase(expected.begin() + 1);
        break;
    case OP_ADD:
        // An add takes its values from the buffers of the rowset and does not touch the current
        // row. kLen and vLen still hold the lengths from the fetch, which mark both numbers as not
        // NULL.
        k = 4;
        v = 40;
        std::strcpy(name, "four");
        nameLen = SQL_NTS;
        rc = SQLBulkOperations(stmt, SQL_ADD);
        expected.push_back({"4", "four", "40"});
        break;
    case OP_CURRENT_OF: {
        // The new value is computed by the database from the stored one, 20 + 1000 = 1020, and the
        // name stays 'two'. The statement goes through other while the cursor on stmt remains
        // open.
        const std::string update = std::string("UPDATE ") + c.table + " SET v = v + 1000 WHERE CURRENT OF pick";
        rc = SQLExecDirect(other, (SQLCHAR*)update.c_str(), SQL_NTS);
        expected[1] = {"2", "two", "1020"};
        if (c.allowed) {
            SQLLEN count = -1;
            EXPECT_EQ(SQL_SUCCESS, SQLRowCount(other, &count));
            EXPECT_EQ(1, count);
        }
        break;
    }
    }
    // Diagnostics belong to the handle that made the call, so a CURRENT OF failure is read from
    // other and the rest from stmt.
    const SQLHSTMT reporter = c.operation == OP_CURRENT_OF ? other : stmt;
    if (c.allowed) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, reporter);
        EXPECT_EQ(expected, table(all));
    } else {
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_EQ("HY000", stateOf(reporter)) << diag(SQL_HANDLE_STMT, reporter);
        EXPECT_EQ(before, table(all));
    }
}

// Expands to seven cases for one operation: four shapes that are allowed and three that are
// refused. The suffix joins the name as an adjacent string literal, so "Plain" "Update" becomes
// PlainUpdate. The last entry has no trailing comma, because the uses in kShapes supply the commas
// between expansions.
#define SHAPES(op, suffix)                                                                                          \
    ShapeCase{"Plain" suffix, "items", "SELECT k, name, v FROM items ORDER BY k", true, op},                        \
        ShapeCase{"Alias" suffix, "items", "SELECT i.k, i.name, i.v FROM items AS i ORDER BY i.k", true, op},      \
        ShapeCase{"AliasNoAs" suffix, "items", "SELECT i.k, i.name, i.v FROM items i WHERE i.k > 0", true, op},     \
        ShapeCase{"Join" suffix, "items", "SELECT i.k, i.name, i.v, o.w FROM items i JOIN other o ON o.k = i.k",     \
                  false, op},                                                                                        \
        ShapeCase{"CommaJoin" suffix, "items", "SELECT i.k, i.name, i.v FROM items i, other o WHERE o.k = i.k",     \
                  false, op},                                                                                        \
        ShapeCase{"Subquery" suffix, "items",                                                                        \
                  "SELECT k, name, v, (SELECT MAX(w) FROM other) FROM items ORDER BY k", false, op},                 \
        ShapeCase{"QuotedWithBlank" suffix, "\"my items\"", "SELECT k, name, v FROM \"my items\" ORDER BY k", true, \
                  op}

// Seven shapes times four operations make 28 tests, 16 of them allowed. A shape added to the macro
// adds one test per operation.
const ShapeCase kShapes[] = {SHAPES(OP_UPDATE, "Update"), SHAPES(OP_DELETE, "Delete"), SHAPES(OP_ADD, "Add"),
                             SHAPES(OP_CURRENT_OF, "CurrentOf")};
// The case name becomes part of the test name, so within a table names must be unique and consist
// of characters GoogleTest accepts, which rules out blanks and hyphens.
INSTANTIATE_TEST_SUITE_P(Shapes, CursorShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- keys that must not match other rows ----

struct KeyCase {
    const char* name;
    // The column list with its parentheses, placed behind "CREATE TABLE keyed ". v comes first in
    // each table, so the texts in after begin each row with it.
    const char* create;
    const char* rows;
    // Column 1 of the query has to be the integer v, since the test binds that column and no
    // other.
    const char* select;  // the positioned row is the first
    Operation operation;
    bool allowed;
    const char* after;  // the table afterwards, rows joined by ';' and values by ','
};

std::string flatten(const Rows& rows)
{
    // Two rows {"1","a"} and {"2","NULL"} give "1,a;2,NULL", and an empty table gives an empty
    // string. Nothing is escaped, so a value containing a comma or semicolon would be ambiguous.
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r != 0)
            out += ";";
        for (size_t c = 0; c < rows[r].size(); ++c)
            out += (c != 0 ? "," : "") + rows[r][c];
    }
    return out;
}

class CursorKeys : public CursorDm, public ::testing::WithParamInterface<KeyCase> {};

// Fetches the first row of the query, updates or deletes it, and compares the complete table. The
// cases differ in how easily the row's values could be confused with those of another row.
TEST_P(CursorKeys, OnlyTheRowWithThatKey)
{
    const KeyCase& c = GetParam();
    run("DROP TABLE IF EXISTS keyed");
    run(std::string("CREATE TABLE keyed ") + c.create);
    run(std::string("INSERT INTO keyed VALUES ") + c.rows);
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"keys", SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(open(c.select))) << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER v = 0;
    SQLLEN vLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &vLen));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)) << diag(SQL_HANDLE_STMT, stmt);
    SQLRETURN rc = SQL_ERROR;
    SQLHSTMT reporter = stmt;
    if (c.operation == OP_UPDATE) {
        // name is unbound, so the update changes v alone: (1, 'a_') becomes (7, 'a_'). The length
        // 0 is not one of the special negative codes, so the integer counts as a normal value and
        // not as NULL.
        v = 7;
        vLen = 0;
        rc = SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    } else if (c.operation == OP_DELETE) {
        rc = SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
    } else {
        // The remaining operation of the table is OP_CURRENT_OF. It runs on other, so a failure
        // has to be read from there.
        reporter = other;
        rc = SQLExecDirect(other, (SQLCHAR*)"DELETE FROM keyed WHERE CURRENT OF keys", SQL_NTS);
    }
    if (c.allowed)
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, reporter);
    else
        EXPECT_EQ(SQL_ERROR, rc) << diag(SQL_HANDLE_STMT, reporter);
    // rowid follows the order of insertion here, which keeps the expected text independent of the
    // values an update writes.
    EXPECT_EQ(c.after, flatten(table("SELECT * FROM keyed ORDER BY rowid")));
}

// In the NULL cases neither column is enough alone: v = 5 fits the first and second row, a NULL
// name fits the first and third, and both together single out the first. In the duplicate cases
// (1, 'x') fits two rows, so the call must fail and all three rows stay.
const KeyCase kKeys[] = {
    // A LIKE-looking value must not reach its look-alike.
    {"PercentBesideLetterDelete", "(v INTEGER, name VARCHAR(10))", "(1, 'a%'), (2, 'ab'), (3, 'a_')",
     "SELECT v, name FROM keyed WHERE name = 'a%'", OP_DELETE, true, "2,ab;3,a_"},
    {"UnderscoreBesideLetterUpdate", "(v INTEGER, name VARCHAR(10))", "(1, 'a_'), (2, 'ab')",
     "SELECT v, name FROM keyed WHERE name = 'a_'", OP_UPDATE, true, "7,a_;2,ab"},
    {"PercentCurrentOf", "(v INTEGER, name VARCHAR(10))", "(1, 'a%'), (2, 'ab')",
     "SELECT v, name FROM keyed WHERE name = 'a%'", OP_CURRENT_OF, true, "2,ab"},
    // Identical rows cannot be told apart: nothing changes.
    {"DuplicateRowsUpdate", "(v INTEGER, name VARCHAR(10))", "(1, 'x'), (1, 'x'), (2, 'y')",
     "SELECT v, name FROM keyed ORDER BY v", OP_UPDATE, false, "1,x;1,x;2,y"},
    {"DuplicateRowsDelete", "(v INTEGER, name VARCHAR(10))", "(1, 'x'), (1, 'x'), (2, 'y')",
     "SELECT v, name FROM keyed ORDER BY v", OP_DELETE, false, "1,x;1,x;2,y"},
    {"DuplicateRowsCurrentOf", "(v INTEGER, name VARCHAR(10))", "(1, 'x'), (1, 'x'), (2, 'y')",
     "SELECT v, name FROM keyed ORDER BY v", OP_CURRENT_OF, false, "1,x;1,x;2,y"},
    // A NULL key compares with IS NULL.
    {"NullKeyDelete", "(v INTEGER, name VARCHAR(10))", "(5, NULL), (5, 'x'), (6, NULL)",
     "SELECT v, name FROM keyed WHERE name IS NULL AND v = 5", OP_DELETE, true, "5,x;6,NULL"},
    {"NullKeyUpdate", "(v INTEGER, name VARCHAR(10))", "(5, NULL), (5, 'x'), (6, NULL)",
     "SELECT v, name FROM keyed WHERE name IS NULL AND v = 5", OP_UPDATE, true, "7,NULL;5,x;6,NULL"},
    {"NullKeyCurrentOf", "(v INTEGER, name VARCHAR(10))", "(5, NULL), (5, 'x'), (6, NULL)",
     "SELECT v, name FROM keyed WHERE name IS NULL AND v = 5", OP_CURRENT_OF, true, "5,x;6,NULL"},
    // A column name holding a double quote is quoted with it doubled.
    {"QuoteInColumnNameUpdate", "(v INTEGER, \"we\"\"ird\" VARCHAR(10))", "(1, 'p'), (2, 'q')",
     "SELECT v, \"we\"\"ird\" FROM keyed WHERE v = 1", OP_UPDATE, true, "7,p;2,q"},
    {"QuoteInColumnNameDelete", "(v INTEGER, \"we\"\"ird\" VARCHAR(10))", "(1, 'p'), (2, 'q')",
     "SELECT v, \"we\"\"ird\" FROM keyed WHERE v = 1", OP_DELETE, true, "2,q"},
};
INSTANTIATE_TEST_SUITE_P(Keys, CursorKeys, ::testing::ValuesIn(kKeys),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- a positioned row that is gone ----

// The cursor's copy of the row no longer matches a row of the table (the
// cursor changed it already, or another statement changed or deleted it):
// the change is 01S03 with success with information, and nothing changes.
enum GoneBy { GONE_OWN_UPDATE, GONE_OTHER_UPDATE, GONE_OTHER_DELETE };

// The event in by happens first and makes the cursor's copy of the row stale; operation is then
// tried on that stale position.
struct GoneCase {
    const char* name;
    GoneBy by;
    Operation operation;  // the change that finds no row
    const char* after;    // the table afterwards, ordered by rowid
};

class CursorRowGone : public CursorDm, public ::testing::WithParamInterface<GoneCase> {};

// Positions on (1, 10), makes that copy stale, then tries a second change. It has to return
// SQL_SUCCESS_WITH_INFO, report no changed row, leave table and row status alone, and let the
// cursor move on.
TEST_P(CursorRowGone, ChangesNothingWithAWarning)
{
    const GoneCase& c = GetParam();
    run("DROP TABLE IF EXISTS gone");
    run("CREATE TABLE gone (k INTEGER, v INTEGER)");
    run("INSERT INTO gone VALUES (1, 10), (2, 20)");
    // 99 is not a row status code, so it shows whether the driver has written the variable. The
    // pointer is set before the fetch, which then stores the status of the row there.
    SQLUSMALLINT status = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, &status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"lost", SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT k, v FROM gone ORDER BY k"))) << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER k = 0, v = 0;
    SQLLEN kLen = 0, vLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &kLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, &v, 0, &vLen));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(1, k);
    switch (c.by) {
    case GONE_OWN_UPDATE:
        // The table now holds 11 while the static cursor still remembers the 10 it read. That is
        // enough to make the next change through the same position miss: no row with v = 10 is
        // left.
        v = 11;
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_ROW_UPDATED, status);
        break;
    case GONE_OTHER_UPDATE:
        run("UPDATE gone SET v = 15 WHERE k = 1");
        break;
    case GONE_OTHER_DELETE:
        run("DELETE FROM gone WHERE k = 1");
        break;
    }
    // Taken after the first event, since an own update has already turned the status into
    // SQL_ROW_UPDATED. The second change must keep whichever value is found here.
    const SQLUSMALLINT statusBefore = status;
    SQLRETURN rc = SQL_ERROR;
    SQLHSTMT reporter = stmt;
    switch (c.operation) {
    case OP_UPDATE:
        // 12 here and 13 in the CURRENT OF text occur in none of the expected tables, so a change
        // that goes through by mistake is visible.
        v = 12;
        rc = SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        break;
    case OP_DELETE:
        rc = SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
        break;
    // Stands for OP_CURRENT_OF, the one other operation in kGone.
    default:
        reporter = other;
        rc = SQLExecDirect(other, (SQLCHAR*)"UPDATE gone SET v = 13 WHERE CURRENT OF lost", SQL_NTS);
        break;
    }
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << diag(SQL_HANDLE_STMT, reporter);
    // The driver's 01S03, as unixODBC gives it to an ODBC 3 application.
    EXPECT_EQ("01001", stateOf(reporter)) << diag(SQL_HANDLE_STMT, reporter);
    // 01001 is a general state, so the message text is checked too, to tell this warning from
    // others with the same code.
    EXPECT_NE(std::string::npos, diag(SQL_HANDLE_STMT, reporter).find("changed no row"));
    if (c.operation == OP_CURRENT_OF) {
        // Starting from -1 separates a count of 0 that was reported from a variable that was not
        // written.
        SQLLEN count = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLRowCount(other, &count));
        EXPECT_EQ(0, count);
        SQLFreeStmt(other, SQL_CLOSE);
    } else {
        // Neither updated nor deleted: the row keeps the status it had.
        EXPECT_EQ(statusBefore, status);
    }
    // Ordered by rowid, so a deleted first row simply leaves "2,20".
    EXPECT_EQ(c.after, flatten(table("SELECT k, v FROM gone ORDER BY rowid")));
    // The cursor goes on as before.
    EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(2, k);
}

// The surviving first row tells which change won: 11 from the cursor's own update, 15 from the
// other statement, and none at all after the other statement's delete.
const GoneCase kGone[] = {
    {"UpdateTwice", GONE_OWN_UPDATE, OP_UPDATE, "1,11;2,20"},
    {"DeleteAfterOwnUpdate", GONE_OWN_UPDATE, OP_DELETE, "1,11;2,20"},
    {"CurrentOfAfterOwnUpdate", GONE_OWN_UPDATE, OP_CURRENT_OF, "1,11;2,20"},
    {"UpdateAfterOtherUpdate", GONE_OTHER_UPDATE, OP_UPDATE, "1,15;2,20"},
    {"DeleteAfterOtherUpdate", GONE_OTHER_UPDATE, OP_DELETE, "1,15;2,20"},
    {"UpdateAfterOtherDelete", GONE_OTHER_DELETE, OP_UPDATE, "2,20"},
    {"DeleteAfterOtherDelete", GONE_OTHER_DELETE, OP_DELETE, "2,20"},
    {"CurrentOfAfterOtherDelete", GONE_OTHER_DELETE, OP_CURRENT_OF, "2,20"},
};
INSTANTIATE_TEST_SUITE_P(Gone, CursorRowGone, ::testing::ValuesIn(kGone),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- cursor names, positions and refusals ----

TEST_F(CursorDm, NamesDifferingOnlyInCaseAreOneName)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER)");
    run("INSERT INTO named VALUES (1), (2)");
    // stmt takes the name first, so the attempt on other with the same letters in capitals meets a
    // name already in use and gets 34000. The failed call leaves other usable for the UPDATE
    // further down.
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"abc", SQL_NTS));
    EXPECT_EQ(SQL_ERROR, SQLSetCursorName(other, (SQLCHAR*)"ABC", SQL_NTS));
    EXPECT_EQ("34000", stateOf(other));
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v FROM named ORDER BY v")));
    // The last row is v = 2, the one that becomes 20. Row 1 staying as it is shows that the
    // position and not just the name was followed.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_LAST, 0));
    // Either spelling reaches the one cursor.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)"UPDATE named SET v = 20 WHERE CURRENT OF ABC", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, other);
    EXPECT_EQ("1;20", flatten(table("SELECT v FROM named ORDER BY rowid")));
}

// Two refusals with different states: a name that no cursor has gives 34000, while a cursor that
// exists but stands on no row gives 24000. The single row must survive both.
TEST_F(CursorDm, CurrentOfWithoutACursorOrARow)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER)");
    run("INSERT INTO named VALUES (1)");
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(other, (SQLCHAR*)"DELETE FROM named WHERE CURRENT OF nobody", SQL_NTS));
    EXPECT_EQ("34000", stateOf(other));
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"early", SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v FROM named")));
    // Executed, not fetched: no current row.
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(other, (SQLCHAR*)"DELETE FROM named WHERE CURRENT OF early", SQL_NTS));
    EXPECT_EQ("24000", stateOf(other));
    EXPECT_EQ("1", flatten(table("SELECT v FROM named")));
}

// Text after the cursor name would widen the change beyond the current row.
struct TailCase {
    const char* name;
    // The complete statement, handed to the driver unchanged, so that blanks, tabs and semicolons
    // after the name are part of what is tested.
    const char* sql;   // run while the cursor "walk" stands on v = 2
    bool accepted;
    const char* after; // the table afterwards, ordered by rowid
};

class CurrentOfTail : public CursorDm, public ::testing::WithParamInterface<TailCase> {};

// Places the cursor on v = 2 of three rows and runs the case's statement. An accepted text affects
// that row alone; a refused one gives 42000 and leaves 1;2;3, so a partly executed text would
// show.
TEST_P(CurrentOfTail, OnlyBlanksAndOneSemicolonFollowTheName)
{
    const TailCase& c = GetParam();
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER)");
    run("INSERT INTO named VALUES (1), (2), (3)");
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"walk", SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v FROM named ORDER BY v")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2));
    const SQLRETURN rc = SQLExecDirect(other, (SQLCHAR*)c.sql, SQL_NTS);
    if (c.accepted) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, other);
    } else {
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_EQ("42000", stateOf(other));
    }
    EXPECT_EQ(c.after, flatten(table("SELECT v FROM named ORDER BY rowid")));
}

// AndFalse could not change anything and is refused all the same: the rule looks at whether there
// is further text, not at what it would do. TwoSemicolons shows that an empty second statement
// counts as further text too. SecondStatement would otherwise empty the table after the positioned
// delete.
const TailCase kTails[] = {
    {"Bare", "DELETE FROM named WHERE CURRENT OF walk", true, "1;3"},
    {"TrailingBlanks", "DELETE FROM named WHERE CURRENT OF walk  \t\n ", true, "1;3"},
    {"OneSemicolon", "DELETE FROM named WHERE CURRENT OF walk ; ", true, "1;3"},
    {"UpdateWithSemicolon", "UPDATE named SET v = 20 WHERE CURRENT OF walk;", true, "1;20;3"},
    {"DeleteOrTrue", "DELETE FROM named WHERE CURRENT OF walk OR 1=1", false, "1;2;3"},
    {"SecondStatement", "DELETE FROM named WHERE CURRENT OF walk; DELETE FROM named", false, "1;2;3"},
    {"UpdateOrAll", "UPDATE named SET v = 0 WHERE CURRENT OF walk OR v > 0", false, "1;2;3"},
    {"TwoSemicolons", "DELETE FROM named WHERE CURRENT OF walk;;", false, "1;2;3"},
    {"AndFalse", "UPDATE named SET v = 0 WHERE CURRENT OF walk AND 1=0", false, "1;2;3"},
};
INSTANTIATE_TEST_SUITE_P(Tails, CurrentOfTail, ::testing::ValuesIn(kTails),
                         [](const auto& i) { return std::string(i.param.name); });

// Both tables hold the same single value in a column of the same name. A delete that went by the
// cursor's values alone would therefore find a row in second; the refusal has to come from the
// table differing from the one the cursor reads.
TEST_F(CursorDm, CurrentOfAnotherTableIsRefused)
{
    run("DROP TABLE IF EXISTS named");
    run("DROP TABLE IF EXISTS second");
    run("CREATE TABLE named (v INTEGER)");
    run("CREATE TABLE second (v INTEGER)");
    run("INSERT INTO named VALUES (1)");
    run("INSERT INTO second VALUES (1)");
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"c1", SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v FROM named")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(other, (SQLCHAR*)"DELETE FROM second WHERE CURRENT OF c1", SQL_NTS));
    EXPECT_EQ("HY000", stateOf(other));
    EXPECT_EQ("1", flatten(table("SELECT v FROM second")));
}

// Prepares the positioned update once, before the cursor has a row, and executes it at two
// positions. The row is thus determined at each SQLExecute and not when the statement is prepared.
TEST_F(CursorDm, PreparedCurrentOfFollowsTheCursor)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER, w INTEGER)");
    run("INSERT INTO named VALUES (1, 0), (2, 0), (3, 0)");
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"walk", SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v, w FROM named ORDER BY v")));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(other, (SQLCHAR*)"UPDATE named SET w = ? WHERE CURRENT OF walk", SQL_NTS))
        << diag(SQL_HANDLE_STMT, other);
    SQLINTEGER w = 0;
    SQLLEN wLen = 0;
    // The parameter is bound by address: w and wLen are read at execution, so the loop below can
    // change w without binding again.
    if (!SQL_SUCCEEDED(SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &w, 0, &wLen))) {
        // Without SQLBindParameter in the driver: the same through the descriptors.
        SQLHDESC apd = SQL_NULL_HANDLE, ipd = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(other, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(other, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr)));
        // The implementation descriptor gets the SQL side, an integer of precision 10, and has no
        // data pointers; the application's buffer is described in the other descriptor.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescRec(ipd, 1, SQL_INTEGER, 0, 0, 10, 0, nullptr, nullptr, nullptr)))
            << diag(SQL_HANDLE_DESC, ipd);
        // Length and indicator share wLen, as they do with SQLBindParameter. Its 0 means an
        // ordinary value that is not NULL.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescRec(apd, 1, SQL_C_SLONG, 0, 0, 0, 0, &w, &wLen, &wLen)))
            << diag(SQL_HANDLE_DESC, apd);
    }
    // Row 3 comes first and gets 300, then row 1 gets 100, while row 2 keeps 0. Each row is
    // visited once; w is among the cursor's columns, so a second change at the same position would
    // meet a stale copy.
    for (SQLLEN row : {3, 1}) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, row));
        w = static_cast<SQLINTEGER>(row * 100);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(other))) << diag(SQL_HANDLE_STMT, other);
    }
    EXPECT_EQ("1,100;2,0;3,300", flatten(table("SELECT v, w FROM named ORDER BY v")));
}

// ---- positioned changes with the application's own parameters ----

struct CurrentOfValueCase {
    const char* name;
    const char* sql;                 // on cursor "cur", positioned on the row v = 2
    // The pieces are joined in order without separators, so blanks between words must be in the
    // pieces themselves.
    std::vector<const char*> pieces; // handed over by SQLPutData; empty: a NULL
    const char* after;               // v,t of every row, read by SQLite
};

class CurrentOfAtExec : public CursorDm, public ::testing::WithParamInterface<CurrentOfValueCase> {};

// Goes through the full exchange: the execution asks for data, SQLParamData names the parameter,
// SQLPutData delivers, and a second SQLParamData runs the statement. The table is read in between
// to prove that the update waits for the value.
TEST_P(CurrentOfAtExec, ValuesArriveByPutData)
{
    const CurrentOfValueCase& c = GetParam();
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER, t TEXT)");
    run("INSERT INTO named VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"cur", SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v, t FROM named ORDER BY v")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2));
    // The length variable, not the buffer, announces that the value comes later. It is read at
    // execution, so it has to stay alive until then.
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
    // The driver hands this address back to say which parameter it wants; the text in it is not
    // what gets stored.
    char token[] = "token";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, token,
                                               0, &atExec)));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecDirect(other, (SQLCHAR*)c.sql, SQL_NTS)) << diag(SQL_HANDLE_STMT, other);
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(other, &asked)) << diag(SQL_HANDLE_STMT, other);
    EXPECT_EQ(static_cast<SQLPOINTER>(token), asked);
    // Nothing changed while the value is being handed over.
    EXPECT_EQ("1,a;2,b;3,c", flatten(table("SELECT v, t FROM named ORDER BY v")));
    // A NULL is sent with one call carrying SQL_NULL_DATA. Sending no piece at all would be
    // something different from sending a NULL.
    if (c.pieces.empty()) {
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(other, nullptr, SQL_NULL_DATA)) << diag(SQL_HANDLE_STMT, other);
    } else {
        for (const char* piece : c.pieces)
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(other, const_cast<char*>(piece), SQL_NTS))
                << diag(SQL_HANDLE_STMT, other);
    }
    // With the value complete this call executes the update, so SQL_SUCCESS here is the result of
    // the change itself.
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(other, &asked)) << diag(SQL_HANDLE_STMT, other);
    SQLLEN rows = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(other, &rows));
    EXPECT_EQ(1, rows);
    EXPECT_EQ(c.after, flatten(table("SELECT v, t FROM named ORDER BY v")));
    // The statement is free for the next execution.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(other, SQL_RESET_PARAMS)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)"SELECT 1", SQL_NTS))) << diag(SQL_HANDLE_STMT, other);
    SQLFreeStmt(other, SQL_CLOSE);
}

const CurrentOfValueCase kCurrentOfValues[] = {
    {"ThreePieces", "UPDATE named SET t = ? WHERE CURRENT OF cur", {"one ", "two ", "three"},
     "1,a;2,one two three;3,c"},
    {"Null", "UPDATE named SET t = ? WHERE CURRENT OF cur", {}, "1,a;2,NULL;3,c"},
    {"OnePiece", "UPDATE named SET t = ? WHERE CURRENT OF cur", {"whole"}, "1,a;2,whole;3,c"},
};

INSTANTIATE_TEST_SUITE_P(Values, CurrentOfAtExec, ::testing::ValuesIn(kCurrentOfValues),
                         [](const ::testing::TestParamInfo<CurrentOfValueCase>& i) { return i.param.name; });

// Runs one positioned UPDATE with an array of ten parameter sets in four situations: all sets
// active, half of them ignored, a key that fits two rows, and a row that is gone. The totals in w
// and n build on each other, so the order of the stages matters.
TEST_F(CursorDm, CurrentOfWithAnArrayRunsEverySet)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER, w INTEGER, n INTEGER)");
    run("INSERT INTO named VALUES (1, 0, 0), (2, 0, 0), (3, 0, 0)");
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"sets", SQL_NTS));
    // The cursor's key is v alone: the changes leave it as it is.
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v FROM named ORDER BY v")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2));
    const SQLULEN kSets = 10;
    SQLINTEGER add[kSets];
    SQLLEN addLen[kSets];
    SQLUSMALLINT status[kSets];
    SQLULEN processed = 0;
    // Set i adds i + 1. The status 99 is no parameter status code and so reveals entries the
    // driver did not fill.
    for (SQLULEN i = 0; i < kSets; ++i) {
        add[i] = static_cast<SQLINTEGER>(i + 1);
        addLen[i] = 0;
        status[i] = 99;
    }
    // Size, status and processed pointers are statement attributes and stay in force for the later
    // executions, including the statements that run() sends over the same handle.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(other, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(other, SQL_ATTR_PARAM_STATUS_PTR, status, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(other, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, add, sizeof add[0], addLen)));
    // Every set changes the one positioned row: w sums 1..10, n counts the sets.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(other, (SQLCHAR*)"UPDATE named SET w = w + ?, n = n + 1 WHERE CURRENT OF sets", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, other);
    EXPECT_EQ(kSets, processed);
    for (SQLULEN i = 0; i < kSets; ++i)
        EXPECT_EQ(SQL_PARAM_SUCCESS, status[i]) << i;
    SQLLEN rows = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(other, &rows));
    // The count adds up over the sets: ten sets that each change the same row give 10, not 1.
    EXPECT_EQ(static_cast<SQLLEN>(kSets), rows);
    // 1 + 2 + ... + 10 = 55 in w and ten increments in n, both in the positioned row.
    EXPECT_EQ("1,0,0;2,55,10;3,0,0", flatten(table("SELECT v, w, n FROM named ORDER BY v")));
    SQLFreeStmt(other, SQL_CLOSE);
    // An ignored set is not run.
    SQLUSMALLINT operation[kSets];
    for (SQLULEN i = 0; i < kSets; ++i)
        operation[i] = i % 2 == 0 ? SQL_PARAM_PROCEED : SQL_PARAM_IGNORE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(other, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(other, (SQLCHAR*)"UPDATE named SET w = w + ?, n = n + 1 WHERE CURRENT OF sets", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, other);
    // Odd indexes were ignored and must read SQL_PARAM_UNUSED. The active ones add 1, 3, 5, 7 and
    // 9, which is 25, taking w from 55 to 80 and n from 10 to 15.
    for (SQLULEN i = 0; i < kSets; ++i)
        EXPECT_EQ(i % 2 == 0 ? SQL_PARAM_SUCCESS : SQL_PARAM_UNUSED, status[i]) << i;
    // 1 + 3 + 5 + 7 + 9 more, five more sets.
    EXPECT_EQ("1,0,0;2,80,15;3,0,0", flatten(table("SELECT v, w, n FROM named ORDER BY v")));
    SQLFreeStmt(other, SQL_CLOSE);
    // A set that fails stops the array (the key now matches two rows); the
    // sets before it stay changed.
    run("INSERT INTO named VALUES (3, 0, 0)");
    // The cursor is static and still has one row with v = 3, while the table now has two. The ten
    // bound sets did not multiply the INSERT above: it has no parameter marker, and the table
    // checked below holds just one extra row.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3));
    // The array of ignored sets is still attached to the statement, so every entry has to be
    // switched back on.
    for (SQLULEN i = 0; i < kSets; ++i)
        operation[i] = SQL_PARAM_PROCEED;
    EXPECT_EQ(SQL_ERROR,
              SQLExecDirect(other, (SQLCHAR*)"UPDATE named SET w = w + ?, n = n + 1 WHERE CURRENT OF sets", SQL_NTS));
    // The very first set already fails, so here nothing was changed before the stop and both rows
    // with v = 3 keep their zeros.
    EXPECT_EQ(SQL_PARAM_ERROR, status[0]);
    EXPECT_EQ("1,0,0;2,80,15;3,0,0;3,0,0", flatten(table("SELECT v, w, n FROM named ORDER BY v")));
    SQLFreeStmt(other, SQL_CLOSE);
    // A row that is gone changes nothing: every set warns and the array runs on.
    run("DELETE FROM named WHERE v = 3");
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              SQLExecDirect(other, (SQLCHAR*)"UPDATE named SET w = w + ?, n = n + 1 WHERE CURRENT OF sets", SQL_NTS))
        << diag(SQL_HANDLE_STMT, other);
    // In contrast to the ambiguous key, a missing row is a warning per set and not an error, so
    // all ten sets count as processed.
    EXPECT_EQ(kSets, processed);
    for (SQLULEN i = 0; i < kSets; ++i)
        EXPECT_EQ(SQL_PARAM_SUCCESS_WITH_INFO, status[i]) << i;
    EXPECT_EQ("1,0,0;2,80,15", flatten(table("SELECT v, w, n FROM named ORDER BY v")));
}

// Checks the refusal at two moments: when the statement is executed directly, and when it was
// prepared against a changeable cursor that has since been reopened read-only. The cursor name is
// set once and stays with stmt across closing and reopening.
TEST_F(CursorDm, CurrentOfAReadOnlyCursorIsRefused)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER)");
    run("INSERT INTO named VALUES (1), (2)");
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"ro", SQL_NTS));
    // The attributes are set by hand because open() would ask for SQL_CONCUR_VALUES.
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM named ORDER BY v", SQL_NTS)));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(other, (SQLCHAR*)"DELETE FROM named WHERE CURRENT OF ro", SQL_NTS));
    const std::string d = diag(SQL_HANDLE_STMT, other);
    // An unknown cursor name gives 34000 as well, so the message is searched for the words that
    // name the actual reason.
    EXPECT_EQ("34000", d.substr(0, 5));
    EXPECT_NE(std::string::npos, d.find("read-only")) << d;
    // Prepared while the cursor could change rows, executed after it was
    // opened again read-only: refused then.
    SQLCloseCursor(stmt);
    // The close before this is needed: the concurrency cannot be changed while the cursor is open.
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v FROM named ORDER BY v")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(other, (SQLCHAR*)"DELETE FROM named WHERE CURRENT OF ro", SQL_NTS))
        << diag(SQL_HANDLE_STMT, other);
    SQLCloseCursor(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM named ORDER BY v", SQL_NTS)));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    // Preparing succeeded, so this error shows that the cursor's concurrency is looked at again at
    // execution.
    EXPECT_EQ(SQL_ERROR, SQLExecute(other));
    EXPECT_EQ("34000", stateOf(other));
    EXPECT_EQ("1;2", flatten(table("SELECT v FROM named ORDER BY v")));
}

// Uses a rowset of three rows to check SQL_POSITION and SQL_REFRESH, then runs through calls that
// must be refused without harming the data. Row numbers in SQLSetPos start at 1, array indexes at
// 0.
TEST_F(CursorDm, PositionRefreshAndRefusals)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER, w INTEGER)");
    run("INSERT INTO named VALUES (1, 10), (2, 20), (3, 30)");
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v, w FROM named ORDER BY v")));
    SQLINTEGER v[3] = {};
    SQLLEN vLen[3] = {};
    SQLUSMALLINT status[3] = {};
    // Setting the rowset size after opening is enough, since it applies from the next fetch. The
    // bound arrays must have at least this many elements.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, v, 0, vLen));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    // SQL_POSITION makes row 2 the one SQLGetData reads.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER got = 0;
    // Column 2 is not bound and is read on demand. After the fetch the position is the first row,
    // which would give 10; the 20 proves that the move to row 2 took effect.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_SLONG, &got, 0, nullptr))) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(20, got);
    // SQL_REFRESH writes the row's values back into the bound buffers.
    v[2] = -1;
    // Row 3 is element 2 of the array. The -1 put there before must be replaced by the 3 the
    // cursor holds.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(3, v[2]);
    // Row 0 addresses the whole rowset, which is why it has its own answers: HY109 for a position,
    // HYC00 for a change. Row 4 is one past the rowset of three and gives HY107.
    struct Refusal {
        SQLSETPOSIROW row;
        SQLUSMALLINT operation;
        SQLUSMALLINT lock;
        const char* state;
    } const refusals[] = {
        {4, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY107"},  // beyond the rowset
        {0, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY109"},  // no single row
        {0, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HYC00"},    // every row of a block at once
        {0, SQL_DELETE, SQL_LOCK_NO_CHANGE, "HYC00"},
        {1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, "HYC00"},  // no locks
        {1, 9, SQL_LOCK_NO_CHANGE, "HY092"},             // no such operation (the manager's check)
    };
    // The calls share one open cursor, so each refusal also has to leave it in a state where the
    // next call gets its own SQLSTATE and not a leftover one.
    for (const Refusal& r : refusals) {
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, r.row, r.operation, r.lock)) << r.row << " " << r.operation;
        EXPECT_EQ(r.state, stateOf(stmt)) << r.row << " " << r.operation;
    }
    EXPECT_EQ("1,10;2,20;3,30", flatten(table("SELECT v, w FROM named ORDER BY v")));
}

// Tries a delete on a read-only static cursor and then deletes and adds on a forward-only one. The
// two kinds are refused with different states, HY092 and HY109 for the delete, and both rows must
// still be there at the end.
TEST_F(CursorDm, ReadOnlyAndForwardOnlyCursorsChangeNothing)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER)");
    run("INSERT INTO named VALUES (1), (2)");
    SQLINTEGER v = 0;
    SQLLEN vLen = 0;
    // Read-only static cursor.
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    // No concurrency is requested, so the ODBC default applies, which is read only.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM named", SQL_NTS)));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &vLen));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY092", stateOf(stmt));
    // The cursor has to be closed before its type can be changed. The binding of v outlives the
    // close and serves the second cursor.
    SQLCloseCursor(stmt);
    // Forward-only: the service offers it no concurrency but read only and
    // no change of its own, so neither a positioned change nor an add.
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    // The type is already forward-only, so the request is replaced by another value. That is a
    // success with the warning 01S02, not an error, and the statement can still be executed.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0));
    EXPECT_EQ("01S02", stateOf(stmt));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM named", SQL_NTS)));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY109", stateOf(stmt));
    // A 9 in the final table would show that the add went through despite the error.
    v = 9;
    vLen = 0;
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_ADD));
    EXPECT_EQ("HYC00", stateOf(stmt));
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK));
    EXPECT_EQ("HYC00", stateOf(stmt));
    SQLCloseCursor(stmt);
    EXPECT_EQ("1;2", flatten(table("SELECT v FROM named ORDER BY rowid")));
}

// Adds a block of three rows, of which the second is ignored as a whole and the third leaves out
// its name. No fetch is made: an add takes its rows from the bound arrays and needs no current
// row.
TEST_F(CursorDm, AddOfARowsetSkipsIgnoredRowsAndColumns)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER, name VARCHAR(10))");
    run("INSERT INTO named VALUES (1, 'one')");
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v, name FROM named")));
    // The arrays are bound by column, so element r of each one belongs to row r. For name the step
    // is sizeof name[0], 8 bytes, so the third text is found at offset 16.
    SQLINTEGER v[3] = {10, 20, 30};
    SQLLEN vLen[3] = {0, 0, 0};
    char name[3][8] = {"ten", "twenty", "thirty"};
    // SQL_COLUMN_IGNORE leaves the column out of the third row's insert. The column has no
    // default, so it becomes NULL although the buffer holds "thirty".
    SQLLEN nameLen[3] = {SQL_NTS, SQL_NTS, SQL_COLUMN_IGNORE};
    SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
    SQLUSMALLINT status[3] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0)));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, v, 0, vLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name[0], nameLen));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBulkOperations(stmt, SQL_ADD))) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_ROW_ADDED, status[0]);
    EXPECT_EQ(SQL_ROW_ADDED, status[2]);
    EXPECT_EQ("1,one;10,ten;30,NULL", flatten(table("SELECT v, name FROM named ORDER BY rowid")));
}

// The buffer of 5 bytes takes four characters and the terminator, so an 18-character name arrives
// as "a lo". Updating from that buffer would store the cut text in the table; the driver must
// answer 22001 instead.
TEST_F(CursorDm, UpdateOfAValueCutWhenFetchedIsRefused)
{
    run("DROP TABLE IF EXISTS named");
    run("CREATE TABLE named (v INTEGER, name VARCHAR(20))");
    run("INSERT INTO named VALUES (1, 'a long enough name')");
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v, name FROM named")));
    char name[5] = {};
    SQLLEN nameLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLen));
    // The warning is the truncation itself, and the test depends on it: with a plain success the
    // later refusal would have no cause.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("22001", stateOf(stmt));
    EXPECT_EQ("1,a long enough name", flatten(table("SELECT v, name FROM named")));
}

// ---- values at execution ----

enum DaeValue { DAE_TEXT_PIECES, DAE_BLOB, DAE_NULL };
enum DaeCall { DAE_BULK_ADD, DAE_SETPOS_UPDATE };

struct DaeCase {
    const char* name;
    DaeCall call;
    DaeValue value;
};

std::string hexOf(const std::vector<unsigned char>& bytes)
{
    // Capital letters, because SQLite's hex() writes them and the results are compared as text.
    // The byte 0x1F gives "1F": 0x1F >> 4 is 1 and 0x1F & 15 is 15.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Table and test data shared by the suites that send values at execution.
class CursorDaeRows : public CursorDm {
protected:
    void create()
    {
        run("DROP TABLE IF EXISTS dae");
        run("CREATE TABLE dae (k INTEGER, name VARCHAR(40), data BLOB)");
        run("INSERT INTO dae VALUES (1, 'one', x'01'), (2, 'two', x'02'), (3, 'three', x'03')");
    }
    static std::vector<unsigned char> blob()
    {
        // 102400 bytes. i * 7 alone would repeat every 256 bytes; the term i / 251 shifts the
        // pattern, so byte 0 is 0 and byte 256 is 1. Pieces that were lost or swapped therefore
        // change the content.
        std::vector<unsigned char> bytes(100 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
        return bytes;
    }
};

class CursorDataAtExec : public CursorDaeRows, public ::testing::WithParamInterface<DaeCase> {};

// Sends one column's value in pieces for an add or an update from row 2. The table must stay
// unchanged until the last SQLParamData, and then differ in exactly the expected row.
TEST_P(CursorDataAtExec, ValuesArriveByPutData)
{
    const DaeCase& c = GetParam();
    create();
    // The NULL case counts as text too, so it goes to the column name.
    const bool text = c.value != DAE_BLOB;
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT k, name, data FROM dae ORDER BY k"))) << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER k = 0;
    SQLLEN kLen = 0;
    char name[41] = {};
    unsigned char data[16] = {};
    // The value's length announces it at execution; the buffer is only its token.
    SQLLEN valueLen = SQL_LEN_DATA_AT_EXEC(text ? 0 : 100 * 1024);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &kLen));
    // The driver identifies the column it asks for by the address of its bound buffer, so this is
    // what SQLParamData has to return.
    void* token = text ? static_cast<void*>(name) : static_cast<void*>(data);
    // Either name or data is bound, not both. The column left out keeps its value in an update and
    // becomes NULL in an add.
    if (text)
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &valueLen));
    else
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_BINARY, data, sizeof data, &valueLen));
    Rows expected = table("SELECT k, name, hex(data) FROM dae ORDER BY k");
    ASSERT_EQ(3u, expected.size());
    valueLen = 0;  // the fetch writes the lengths; the change sets them again
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(2, k);
    // Has to come after the fetch, which has written the length of the fetched value into the same
    // variable. For the blob the announced length is the full 102400 bytes, matching what is sent
    // below.
    valueLen = SQL_LEN_DATA_AT_EXEC(text ? 0 : 100 * 1024);
    std::string expectedValue;
    SQLRETURN rc = SQL_ERROR;
    if (c.call == DAE_BULK_ADD) {
        k = 4;
        kLen = 0;
        rc = SQLBulkOperations(stmt, SQL_ADD);
    } else {
        rc = SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    }
    ASSERT_EQ(SQL_NEED_DATA, rc) << diag(SQL_HANDLE_STMT, stmt);
    // Nothing changed while the value is missing.
    EXPECT_EQ(expected, table("SELECT k, name, hex(data) FROM dae ORDER BY k"));
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &asked)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(token, asked);
    switch (c.value) {
    case DAE_TEXT_PIECES:
        for (const char* piece : {"pie", "ces of ", "text"})
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER)piece, SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt);
        expectedValue = "pieces of text";
        break;
    case DAE_BLOB: {
        const std::vector<unsigned char> bytes = blob();
        // In pieces of 40000 bytes.
        for (size_t at = 0; at < bytes.size(); at += 40000) {
            // Two pieces of 40000 bytes and a last one of 22400, since 102400 - 80000 = 22400.
            // Binary data needs an explicit length: SQL_NTS would look for a terminating zero
            // byte.
            const size_t n = std::min<size_t>(40000, bytes.size() - at);
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER)(bytes.data() + at), static_cast<SQLLEN>(n)))
                << diag(SQL_HANDLE_STMT, stmt);
        }
        expectedValue = hexOf(bytes);
        break;
    }
    case DAE_NULL:
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, nullptr, SQL_NULL_DATA)) << diag(SQL_HANDLE_STMT, stmt);
        expectedValue = "NULL";
        break;
    }
    // With one column to fill, this second call finds nothing more to ask for and carries out the
    // change.
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &asked)) << diag(SQL_HANDLE_STMT, stmt);
    SQLLEN count = -1;
    EXPECT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    EXPECT_EQ(1, count);
    if (c.call == DAE_BULK_ADD) {
        // hex() of a NULL blob is the empty text.
        expected.push_back({"4", text ? expectedValue : "NULL", text ? "" : expectedValue});
    } else {
        // Column index 1 is name and 2 is the hex text of data; the rest of row 2 stays as it was
        // read before.
        expected[1][text ? 1 : 2] = expectedValue;
    }
    const Rows after = table("SELECT k, name, hex(data) FROM dae ORDER BY k");
    // A fatal check, since the loop indexes both results by the same row number.
    ASSERT_EQ(expected.size(), after.size());
    // Compared row by row with a shortened message: the blob is 204800 hex digits long, and
    // comparing the whole results with EXPECT_EQ would print them all on a mismatch.
    for (size_t r = 0; r < after.size(); ++r)
        EXPECT_TRUE(expected[r] == after[r]) << "row " << r << ": " << after[r][0] << "," << after[r][1] << ","
                                             << after[r][2].substr(0, 16) << " (" << after[r][2].size()
                                             << " hex digits)";
    // The cursor is usable again.
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
}

const DaeCase kDaeCases[] = {
    {"AddTextInPieces", DAE_BULK_ADD, DAE_TEXT_PIECES},
    {"AddBlob", DAE_BULK_ADD, DAE_BLOB},
    {"AddNull", DAE_BULK_ADD, DAE_NULL},
    {"UpdateTextInPieces", DAE_SETPOS_UPDATE, DAE_TEXT_PIECES},
    {"UpdateBlob", DAE_SETPOS_UPDATE, DAE_BLOB},
    {"UpdateNull", DAE_SETPOS_UPDATE, DAE_NULL},
};
INSTANTIATE_TEST_SUITE_P(Values, CursorDataAtExec, ::testing::ValuesIn(kDaeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Adds two rows that both leave their name for later. Each SQLParamData finishes the row whose
// value is complete and then asks for the next, so the call sequence is ask, put, ask, put,
// finish.
TEST_F(CursorDaeRows, EveryRowOfAnAddAsksForItsValue)
{
    create();
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT k, name FROM dae ORDER BY k"))) << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER k[2] = {7, 8};
    SQLLEN kLen[2] = {0, 0};
    char name[2][12] = {};
    // SQL_DATA_AT_EXEC announces a value without stating its length, one entry per row.
    SQLLEN nameLen[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    SQLUSMALLINT status[2] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, kLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name[0], nameLen));
    ASSERT_EQ(SQL_NEED_DATA, SQLBulkOperations(stmt, SQL_ADD)) << diag(SQL_HANDLE_STMT, stmt);
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &asked));
    EXPECT_EQ(static_cast<void*>(name[0]), asked);
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "seven", SQL_NTS));
    // The first row is in before the second asks for its value.
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &asked)) << diag(SQL_HANDLE_STMT, stmt);
    // The second request returns the address of the second element of the array, 12 bytes after
    // the first, which tells the application which row is meant.
    EXPECT_EQ(static_cast<void*>(name[1]), asked);
    EXPECT_EQ("1,one;2,two;3,three;7,seven", flatten(table("SELECT k, name FROM dae ORDER BY rowid")));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "eight", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &asked)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_ROW_ADDED, status[0]);
    EXPECT_EQ(SQL_ROW_ADDED, status[1]);
    EXPECT_EQ("1,one;2,two;3,three;7,seven;8,eight", flatten(table("SELECT k, name FROM dae ORDER BY rowid")));
}

struct CancelCase {
    const char* name;
    DaeCall call;
    int pieces;  // pieces sent before the cancel; -1: before SQLParamData
};

class CursorDaeCancel : public CursorDaeRows, public ::testing::WithParamInterface<CancelCase> {};

// Starts a change that waits for a value, cancels it at the point given by the case, and checks
// that the table is untouched. A complete update at the same position afterwards shows that the
// cancel ended the exchange but not the cursor.
TEST_P(CursorDaeCancel, LeavesTheRowUnchanged)
{
    const CancelCase& c = GetParam();
    create();
    const Rows before = table("SELECT k, name, hex(data) FROM dae ORDER BY rowid");
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT k, name FROM dae ORDER BY k"))) << diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER k = 0;
    SQLLEN kLen = 0;
    char name[41] = {};
    SQLLEN nameLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &kLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLen));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2));
    // Set after the fetch, which overwrote nameLen with the length of "two".
    nameLen = SQL_DATA_AT_EXEC;
    const SQLRETURN rc =
        c.call == DAE_BULK_ADD ? SQLBulkOperations(stmt, SQL_ADD) : SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    ASSERT_EQ(SQL_NEED_DATA, rc) << diag(SQL_HANDLE_STMT, stmt);
    // -1 cancels straight after SQL_NEED_DATA, 0 after the column was asked for but before any
    // data, and a larger number after that many pieces.
    if (c.pieces >= 0) {
        SQLPOINTER asked = nullptr;
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &asked));
        for (int p = 0; p < c.pieces; ++p)
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "changed", SQL_NTS));
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt))) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(before, table("SELECT k, name, hex(data) FROM dae ORDER BY rowid"));
    // The cursor stays open on its row; a change without values at execution goes through.
    nameLen = SQL_NTS;
    std::strcpy(name, "zwei");
    // k still holds 2 from the fetch, so only the name changes. This also covers the cancelled
    // add, which must not have moved the cursor away from row 2.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("1,one;2,zwei;3,three", flatten(table("SELECT k, name FROM dae ORDER BY rowid")));
}

const CancelCase kCancelCases[] = {
    {"AddBeforeParamData", DAE_BULK_ADD, -1},  {"AddAfterOnePiece", DAE_BULK_ADD, 1},
    {"UpdateBeforeParamData", DAE_SETPOS_UPDATE, -1}, {"UpdateAfterNoPiece", DAE_SETPOS_UPDATE, 0},
    {"UpdateAfterTwoPieces", DAE_SETPOS_UPDATE, 2},
};
INSTANTIATE_TEST_SUITE_P(Points, CursorDaeCancel, ::testing::ValuesIn(kCancelCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- lock types ----

struct LockCase {
    const char* name;
    SQLUSMALLINT lock;
    SQLUINTEGER infoBit;  // its SQL_LOCK_TYPES bit
};

class CursorLocks : public CursorDm, public ::testing::WithParamInterface<LockCase> {};

// Compares what SQLGetInfo reports with what SQLSetPos does: an offered lock type must work for
// four operations, and one that is not offered must give HYC00 and change nothing.
TEST_P(CursorLocks, AnsweredAsTheLockTypesInfoSays)
{
    const LockCase& c = GetParam();
    SQLUINTEGER locks = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_LOCK_TYPES, &locks, sizeof locks, nullptr));
    // The service locks no rows: only "no change" is offered.
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_LCK_NO_CHANGE), locks);
    // Derived from the driver's answer and not from the case name, so the expectations in the loop
    // follow the reported bits.
    const bool offered = (locks & c.infoBit) != 0;
    run("DROP TABLE IF EXISTS locked");
    run("CREATE TABLE locked (v INTEGER, w INTEGER)");
    run("INSERT INTO locked VALUES (1, 10), (2, 20)");
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v, w FROM locked ORDER BY v")));
    SQLINTEGER v = 0, w = 0;
    SQLLEN vLen = 0, wLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &vLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, &w, 0, &wLen));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    std::string expected = "1,10;2,20";
    // The refresh comes before the update on purpose of the buffers: it writes the fetched values
    // back into v and w, so w is given its new value only when the update's turn comes.
    const SQLUSMALLINT operations[] = {SQL_POSITION, SQL_REFRESH, SQL_UPDATE, SQL_DELETE};
    for (SQLUSMALLINT op : operations) {
        if (op == SQL_UPDATE)
            w = 11;
        // The static cursor keeps the values it read: the delete takes the other row.
        if (op == SQL_DELETE) {
            // After the update the table has w = 11 in row 1 while the cursor's copy still says
            // 10, so a delete there would match no row. Row 2 has not been touched and can still
            // be deleted.
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2));
        }
        const SQLRETURN rc = SQLSetPos(stmt, 1, op, c.lock);
        // expected carries over from one operation to the next: "1,11;2,20" after the update and
        // "1,11" after the delete. For a refused lock it stays at the starting content throughout.
        if (offered) {
            EXPECT_EQ(SQL_SUCCESS, rc) << op << " " << diag(SQL_HANDLE_STMT, stmt);
            if (op == SQL_UPDATE)
                expected = "1,11;2,20";
            if (op == SQL_DELETE)
                expected = "1,11";
        } else {
            EXPECT_EQ(SQL_ERROR, rc) << op;
            EXPECT_EQ("HYC00", stateOf(stmt)) << op;
        }
        EXPECT_EQ(expected, flatten(table("SELECT v, w FROM locked ORDER BY v"))) << op;
    }
}

// The SQL_LOCK_ constants are arguments of SQLSetPos, the SQL_LCK_ ones are bits of the
// SQL_LOCK_TYPES mask. The numbers differ, so each case has to name both.
const LockCase kLocks[] = {
    {"NoChange", SQL_LOCK_NO_CHANGE, SQL_LCK_NO_CHANGE},
    {"Exclusive", SQL_LOCK_EXCLUSIVE, SQL_LCK_EXCLUSIVE},
    {"Unlock", SQL_LOCK_UNLOCK, SQL_LCK_UNLOCK},
};
INSTANTIATE_TEST_SUITE_P(Types, CursorLocks, ::testing::ValuesIn(kLocks),
                         [](const auto& i) { return std::string(i.param.name); });

// 7 is none of the three lock types ODBC defines, and it is answered with HY092. A defined type
// that is merely not offered gets HYC00 in the suite above.
TEST_F(CursorDm, AnUnknownLockTypeIsRefused)
{
    run("DROP TABLE IF EXISTS locked");
    run("CREATE TABLE locked (v INTEGER)");
    run("INSERT INTO locked VALUES (1)");
    ASSERT_TRUE(SQL_SUCCEEDED(open("SELECT v FROM locked")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_POSITION, 7));
    EXPECT_EQ("HY092", stateOf(stmt));
}

}  // namespace

#endif  // KO_STANDIN_BINARY
