// A driver that changes rows itself and a server that takes positioned
// statements, through unixODBC on the test copy of the driver: with
// TestOwnRows=1 SQLSetPos and SQLBulkOperations run the row-change hooks
// (each call a line of the connection's journal) in place of generated
// SQL, values at execution reach the hooks through SQLPutData, and a
// failure gives the change up; a positioned UPDATE or DELETE on such a
// cursor, or on a connection that takes them (TestPositioned=1), reaches
// the server with the driver's cursor name.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

namespace {

const SQLINTEGER kJournalAttr = 30102;

class OwnRowsDm : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (SQLHSTMT* h : {&stmt, &other})
            if (*h != SQL_NULL_HANDLE) {
                EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, *h), SQL_SUCCESS);
            }
        if (connected) {
            EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        }
        if (dbc != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    void open(const char* extra)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const std::string text = std::string("DSN=MemoryDSN") + extra;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)));
        connected = true;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other)));
    }
    // The people table (ID, NAME, SCORE) on a static cursor that may change
    // rows, its columns bound, positioned on row `row`.
    void openCursor(SQLLEN row, SQLULEN cursorType = SQL_CURSOR_STATIC)
    {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, &rowStatus, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"c1", SQL_NTS), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM people", SQL_NTS))) << state(stmt);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &idLength), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_DOUBLE, &score, 0, &scoreLength), SQL_SUCCESS);
        if (row > 0) {
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, row), SQL_SUCCESS) << state(stmt);
        }
        clearJournal();
    }
    void clearJournal() { ASSERT_EQ(SQLSetConnectAttr(dbc, kJournalAttr, nullptr, 0), SQL_SUCCESS); }
    // The texts compiled and the hooks called since the last clear.
    std::string journal()
    {
        char text[8192] = {};
        SQLINTEGER length = 0;
        EXPECT_EQ(SQLGetConnectAttr(dbc, kJournalAttr, text, sizeof text, &length), SQL_SUCCESS);
        return text;
    }
    static std::string state(SQLHSTMT h)
    {
        SQLCHAR s[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLCHAR text[256];
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, s, &native, text, sizeof text, &length)))
            return "";
        return reinterpret_cast<char*>(s);
    }
    // The values the bound buffers hand over: a name of nullptr leaves the
    // name's length as given.
    void values(SQLINTEGER newId, const char* newName, SQLLEN newNameLength, double newScore)
    {
        id = newId;
        idLength = 0;
        std::memset(name, 0, sizeof name);
        if (newName != nullptr)
            std::snprintf(reinterpret_cast<char*>(name), sizeof name, "%s", newName);
        nameLength = newNameLength;
        score = newScore;
        scoreLength = 0;
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    SQLHSTMT other = SQL_NULL_HANDLE;
    bool connected = false;
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    SQLCHAR name[21] = {};
    SQLLEN nameLength = 0;
    double score = 0;
    SQLLEN scoreLength = 0;
    SQLUSMALLINT rowStatus = 0xFFFF;
};

// ---- changes through the row-change hooks ----

enum OwnCall { SETPOS_UPDATE, SETPOS_DELETE, SETPOS_ADD, BULK_ADD };

struct OwnRowCase {
    const char* name;
    OwnCall call;
    SQLLEN row;             // the row the cursor stands on (0: none fetched)
    const char* newName;    // the NAME buffer's text
    SQLLEN nameLength;      // its length value
    SQLRETURN rc;
    const char* sqlState;   // of the first record, "" none
    SQLUSMALLINT status;    // the row's status afterwards
    const char* journal;    // the hooks called, in order
};

const OwnRowCase kOwnRows[] = {
    {"UpdateEveryColumn", SETPOS_UPDATE, 2, "Bob", 3, SQL_SUCCESS, "", SQL_ROW_UPDATED,
     "prepareForUpdate row 2\nupdateColumn 1 20\nupdateColumn 2 'Bob'\nupdateColumn 3 1.5\nupdateRow row 2\n"},
    {"UpdateTerminatedText", SETPOS_UPDATE, 1, "Eve", SQL_NTS, SQL_SUCCESS, "", SQL_ROW_UPDATED,
     "prepareForUpdate row 1\nupdateColumn 1 20\nupdateColumn 2 'Eve'\nupdateColumn 3 1.5\nupdateRow row 1\n"},
    {"UpdateIgnoredColumnLeftOut", SETPOS_UPDATE, 1, "", SQL_COLUMN_IGNORE, SQL_SUCCESS, "", SQL_ROW_UPDATED,
     "prepareForUpdate row 1\nupdateColumn 1 20\nupdateColumn 3 1.5\nupdateRow row 1\n"},
    {"UpdateToNull", SETPOS_UPDATE, 3, "", SQL_NULL_DATA, SQL_SUCCESS, "", SQL_ROW_UPDATED,
     "prepareForUpdate row 3\nupdateColumn 1 20\nupdateColumn 2 NULL\nupdateColumn 3 1.5\nupdateRow row 3\n"},
    {"UpdateBadLengthRefused", SETPOS_UPDATE, 1, "x", -7, SQL_ERROR, "HY090", SQL_ROW_ERROR,
     "prepareForUpdate row 1\nupdateColumn 1 20\nabortRowModification\n"},
    {"ColumnRefusedAbortsTheChange", SETPOS_UPDATE, 1, "refuse", 6, SQL_ERROR, "22018", SQL_ROW_ERROR,
     "prepareForUpdate row 1\nupdateColumn 1 20\nupdateColumn 2 'refuse'\nabortRowModification\n"},
    {"RowRefusedAbortsTheChange", SETPOS_UPDATE, 2, "conflict", 8, SQL_ERROR, "HY000", SQL_ROW_ERROR,
     "prepareForUpdate row 2\nupdateColumn 1 20\nupdateColumn 2 'conflict'\nupdateColumn 3 1.5\nupdateRow row 2\n"
     "abortRowModification\n"},
    {"DeleteRow", SETPOS_DELETE, 1, "", 0, SQL_SUCCESS, "", SQL_ROW_DELETED, "deleteRow row 1\n"},
    {"DeleteRefused", SETPOS_DELETE, 3, "", 0, SQL_ERROR, "HY000", SQL_ROW_ERROR, "deleteRow row 3\n"},
    {"AddRow", SETPOS_ADD, 1, "Ann", 3, SQL_SUCCESS, "", SQL_ROW_ADDED,
     "prepareForInsert\nupdateColumn 1 20\nupdateColumn 2 'Ann'\nupdateColumn 3 1.5\ninsertRow\n"},
    {"AddRowRefused", SETPOS_ADD, 1, "conflict", 8, SQL_ERROR, "HY000", SQL_ROW_ERROR,
     "prepareForInsert\nupdateColumn 1 20\nupdateColumn 2 'conflict'\nupdateColumn 3 1.5\ninsertRow\n"
     "abortRowModification\n"},
    {"BulkAdd", BULK_ADD, 0, "Ann", 3, SQL_SUCCESS, "", SQL_ROW_ADDED,
     "prepareForInsert\nupdateColumn 1 20\nupdateColumn 2 'Ann'\nupdateColumn 3 1.5\ninsertRow\n"},
    {"BulkAddNullName", BULK_ADD, 0, "", SQL_NULL_DATA, SQL_SUCCESS, "", SQL_ROW_ADDED,
     "prepareForInsert\nupdateColumn 1 20\nupdateColumn 2 NULL\nupdateColumn 3 1.5\ninsertRow\n"},
};

class CursorOwnRows : public OwnRowsDm, public ::testing::WithParamInterface<OwnRowCase> {};

SQLRETURN runCall(SQLHSTMT stmt, OwnCall call)
{
    switch (call) {
    case SETPOS_UPDATE: return SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    case SETPOS_DELETE: return SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
    case SETPOS_ADD: return SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
    default: return SQLBulkOperations(stmt, SQL_ADD);
    }
}

TEST_P(CursorOwnRows, HooksInPlaceOfGeneratedSql)
{
    const OwnRowCase& c = GetParam();
    open(";TestOwnRows=1");
    openCursor(c.row);
    values(20, c.newName, c.nameLength, 1.5);
    const SQLRETURN rc = runCall(stmt, c.call);
    EXPECT_EQ(rc, c.rc) << state(stmt);
    EXPECT_EQ(state(stmt), c.sqlState);
    EXPECT_EQ(rowStatus, c.status);
    // No generated statement: the journal holds the hooks alone.
    EXPECT_EQ(journal(), c.journal);
    // The cursor stays usable.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << state(stmt);
    EXPECT_EQ(id, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorOwnRows, ::testing::ValuesIn(kOwnRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- values at execution of the driver's own change ----

struct OwnDataCase {
    const char* name;
    OwnCall call;
    SQLLEN idLength;     // SQL_DATA_AT_EXEC or a length
    SQLLEN nameLength;   // SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(n) or a length
    const char* pieces;  // the NAME pieces, '|' between them
    SQLRETURN last;      // what the final SQLParamData returns
    SQLUSMALLINT status;
    const char* journal;
};

const OwnDataCase kOwnData[] = {
    {"UpdateNameInPieces", SETPOS_UPDATE, 0, SQL_DATA_AT_EXEC, "Bo|b", SQL_SUCCESS, SQL_ROW_UPDATED,
     "prepareForUpdate row 2\nupdateColumn 1 20\nupdateColumn 2 'Bob'\nupdateColumn 3 1.5\nupdateRow row 2\n"},
    {"UpdateIdAndNameAtExecution", SETPOS_UPDATE, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, "Zoe", SQL_SUCCESS,
     SQL_ROW_UPDATED,
     "prepareForUpdate row 2\nupdateColumn 1 77\nupdateColumn 2 'Zoe'\nupdateColumn 3 1.5\nupdateRow row 2\n"},
    {"AddWithAnnouncedLength", SETPOS_ADD, 0, SQL_LEN_DATA_AT_EXEC(3), "Amy", SQL_SUCCESS, SQL_ROW_ADDED,
     "prepareForInsert\nupdateColumn 1 20\nupdateColumn 2 'Amy'\nupdateColumn 3 1.5\ninsertRow\n"},
    {"BulkAddNullAtExecution", BULK_ADD, 0, SQL_DATA_AT_EXEC, "", SQL_SUCCESS, SQL_ROW_ADDED,
     "prepareForInsert\nupdateColumn 1 20\nupdateColumn 2 NULL\nupdateColumn 3 1.5\ninsertRow\n"},
    {"RefusedValueAbortsTheChange", SETPOS_UPDATE, 0, SQL_DATA_AT_EXEC, "ref|use", SQL_ERROR, SQL_ROW_ERROR,
     "prepareForUpdate row 2\nupdateColumn 1 20\nupdateColumn 2 'refuse'\nabortRowModification\n"},
    {"RefusedRowAbortsTheChange", SETPOS_UPDATE, 0, SQL_DATA_AT_EXEC, "conflict", SQL_ERROR, SQL_ROW_ERROR,
     "prepareForUpdate row 2\nupdateColumn 1 20\nupdateColumn 2 'conflict'\nupdateColumn 3 1.5\nupdateRow row 2\n"
     "abortRowModification\n"},
};

class CursorOwnRowsAtExec : public OwnRowsDm, public ::testing::WithParamInterface<OwnDataCase> {};

TEST_P(CursorOwnRowsAtExec, PutDataReachesTheColumnHook)
{
    const OwnDataCase& c = GetParam();
    open(";TestOwnRows=1");
    openCursor(c.call == BULK_ADD ? 0 : 2);
    values(20, nullptr, c.nameLength, 1.5);
    idLength = c.idLength;
    ASSERT_EQ(runCall(stmt, c.call), SQL_NEED_DATA) << state(stmt);
    SQLPOINTER token = nullptr;
    if (c.idLength == SQL_DATA_AT_EXEC) {
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << state(stmt);
        EXPECT_EQ(token, static_cast<SQLPOINTER>(&id));
        SQLINTEGER value = 77;
        ASSERT_EQ(SQLPutData(stmt, &value, 0), SQL_SUCCESS) << state(stmt);
    }
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << state(stmt);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(name));
    const std::string pieces = c.pieces;
    if (pieces.empty()) {
        ASSERT_EQ(SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS) << state(stmt);
    }
    for (std::size_t at = 0; at < pieces.size();) {
        std::size_t bar = pieces.find('|', at);
        if (bar == std::string::npos)
            bar = pieces.size();
        const std::string piece = pieces.substr(at, bar - at);
        ASSERT_EQ(SQLPutData(stmt, (SQLPOINTER)piece.c_str(), static_cast<SQLLEN>(piece.size())), SQL_SUCCESS)
            << state(stmt);
        at = bar + 1;
    }
    EXPECT_EQ(SQLParamData(stmt, &token), c.last) << state(stmt);
    EXPECT_EQ(rowStatus, c.status);
    EXPECT_EQ(journal(), c.journal);
    // The need-data sequence is over either way.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << state(stmt);
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorOwnRowsAtExec, ::testing::ValuesIn(kOwnData),
                         [](const auto& i) { return std::string(i.param.name); });

// The pointer SQLParamData names a value of the driver's own change by, on
// the second row of a three-row rowset bound with a bind offset: the bound
// pointer as SQLBindCol gave it, plus the offset under WORKAROUNDS2 0x8;
// never the row's place.
struct OwnPointerCase {
    const char* name;
    const char* keys;   // after TestOwnRows=1
    bool rowWise;
    bool withOffset;    // the named pointer includes the bind offset
};

const OwnPointerCase kOwnPointers[] = {
    {"ColumnWiseBoundPointer", "", false, false},
    {"ColumnWiseWithOffset", ";WORKAROUNDS2=8", false, true},
    {"RowWiseBoundPointer", "", true, false},
    {"RowWiseWithOffset", ";WORKAROUNDS2=8", true, true},
};

class CursorOwnRowsPointer : public OwnRowsDm, public ::testing::WithParamInterface<OwnPointerCase> {};

TEST_P(CursorOwnRowsPointer, ParamDataNamesTheBoundPointer)
{
    const OwnPointerCase& c = GetParam();
    open((std::string(";TestOwnRows=1") + c.keys).c_str());
    // Column-wise: arrays of three behind 64 bytes that the offset skips.
    // Row-wise: the rows behind one row that the offset skips.
    struct Row {
        SQLINTEGER id;
        SQLLEN idLength;
        SQLCHAR name[21];
        SQLLEN nameLength;
        double score;
        SQLLEN scoreLength;
    };
    const SQLLEN offset = c.rowWise ? static_cast<SQLLEN>(sizeof(Row)) : 64;
    alignas(8) unsigned char ids[64 + 3 * sizeof(SQLINTEGER)] = {};
    alignas(8) unsigned char names[64 + 3 * 21] = {};
    alignas(8) unsigned char scores[64 + 3 * sizeof(double)] = {};
    alignas(8) unsigned char lengths[3][64 + 3 * sizeof(SQLLEN)] = {};
    Row rows[4] = {};
    SQLLEN bindOffset = offset;
    SQLUSMALLINT statuses[3] = {};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &bindOffset, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM people", SQL_NTS))) << state(stmt);
    SQLPOINTER bound = nullptr;
    if (c.rowWise) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &rows[0].id, 0, &rows[0].idLength), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].name, 21, &rows[0].nameLength), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_DOUBLE, &rows[0].score, 0, &rows[0].scoreLength), SQL_SUCCESS);
        bound = rows[0].name;
    } else {
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, ids, 0, reinterpret_cast<SQLLEN*>(lengths[0])), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, 21, reinterpret_cast<SQLLEN*>(lengths[1])), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_DOUBLE, scores, 0, reinterpret_cast<SQLLEN*>(lengths[2])), SQL_SUCCESS);
        bound = names;
    }
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << state(stmt);
    clearJournal();
    // The second row's name comes at execution.
    if (c.rowWise) {
        rows[2].nameLength = SQL_DATA_AT_EXEC;
    } else {
        reinterpret_cast<SQLLEN*>(lengths[1] + 64)[1] = SQL_DATA_AT_EXEC;
    }
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << state(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << state(stmt);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(static_cast<unsigned char*>(bound) + (c.withOffset ? offset : 0)));
    ASSERT_EQ(SQLPutData(stmt, (SQLPOINTER) "Bob", 3), SQL_SUCCESS) << state(stmt);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << state(stmt);
    // The value reached the second row's change.
    EXPECT_NE(journal().find("prepareForUpdate row 2\n"), std::string::npos) << journal();
    EXPECT_NE(journal().find("updateColumn 2 'Bob'\n"), std::string::npos) << journal();
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorOwnRowsPointer, ::testing::ValuesIn(kOwnPointers),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(OwnRowsDm, CursorOwnRowsCancelAbortsAWaitingChange)
{
    open(";TestOwnRows=1");
    openCursor(1);
    values(20, nullptr, SQL_DATA_AT_EXEC, 1.5);
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << state(stmt);
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS) << state(stmt);
    EXPECT_EQ(journal(), "prepareForUpdate row 1\nupdateColumn 1 20\nabortRowModification\n");
}

// ---- a row the driver locked, let go when the cursor goes ----
// Under SQL_CONCUR_LOCK a one-row fetch locks the row it reads; however the
// cursor goes (a close of a direct execution or of a prepared one, a drop),
// the driver is told to let the row go.

enum LockEnd { CLOSE_DIRECT, CLOSE_CURSOR_DIRECT, CLOSE_PREPARED, DROP_DIRECT };

struct LockCase {
    const char* name;
    LockEnd end;
};

class CursorOwnRowsLock : public OwnRowsDm, public ::testing::WithParamInterface<LockCase> {};

TEST_P(CursorOwnRowsLock, TheLockedRowIsLetGo)
{
    const LockCase& c = GetParam();
    open(";TestOwnRows=1");
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0),
              SQL_SUCCESS) << state(stmt);
    SQLCHAR text[] = "SELECT * FROM people";
    if (c.end == CLOSE_PREPARED) {
        ASSERT_EQ(SQLPrepare(stmt, text, SQL_NTS), SQL_SUCCESS) << state(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << state(stmt);
    } else {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, text, SQL_NTS))) << state(stmt);
    }
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << state(stmt);
    clearJournal();
    switch (c.end) {
    case CLOSE_DIRECT:
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << state(stmt);
        break;
    case CLOSE_CURSOR_DIRECT:
    case CLOSE_PREPARED:
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << state(stmt);
        break;
    case DROP_DIRECT:
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        stmt = SQL_NULL_HANDLE;
        break;
    }
    EXPECT_EQ(journal(), "unlockRandomRow row 2\n");
    // Let go once: nothing more to let go of afterwards.
    if (stmt != SQL_NULL_HANDLE) {
        clearJournal();
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << state(stmt);
        EXPECT_EQ(journal(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorOwnRowsLock,
                         ::testing::Values(LockCase{"CloseDirect", CLOSE_DIRECT},
                                           LockCase{"CloseCursorDirect", CLOSE_CURSOR_DIRECT},
                                           LockCase{"ClosePrepared", CLOSE_PREPARED},
                                           LockCase{"DropDirect", DROP_DIRECT}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- SQLBulkOperations by bookmark on the driver's own changes ----
// The driver's bits alone: the row the bookmark names is changed by the
// row-change hooks, as SQLSetPos would change it, never by generated SQL.

enum ByBookmark { UPDATE_BY_MARK, DELETE_BY_MARK, FETCH_BY_MARK };

struct ByBookmarkCase {
    const char* name;
    ByBookmark call;
    BOOKMARK mark;         // the bookmark bound for the one row
    const char* newName;   // the NAME buffer's text
    SQLLEN nameLength;     // its length value
    SQLRETURN rc;
    const char* sqlState;  // of the first record, "" none
    SQLUSMALLINT status;
    const char* journal;   // the hooks called, in order
};

const ByBookmarkCase kByBookmark[] = {
    {"Update", UPDATE_BY_MARK, 2, "Bob", 3, SQL_SUCCESS, "", SQL_ROW_UPDATED,
     "prepareForUpdate row 2\nupdateColumn 1 20\nupdateColumn 2 'Bob'\nupdateColumn 3 1.5\nupdateRow row 2\n"},
    {"UpdateIgnoredColumnLeftOut", UPDATE_BY_MARK, 3, "", SQL_COLUMN_IGNORE, SQL_SUCCESS, "", SQL_ROW_UPDATED,
     "prepareForUpdate row 3\nupdateColumn 1 20\nupdateColumn 3 1.5\nupdateRow row 3\n"},
    {"UpdateRefusedAbortsTheChange", UPDATE_BY_MARK, 2, "conflict", 8, SQL_ERROR, "HY000", SQL_ROW_ERROR,
     "prepareForUpdate row 2\nupdateColumn 1 20\nupdateColumn 2 'conflict'\nupdateColumn 3 1.5\nupdateRow row 2\n"
     "abortRowModification\n"},
    // A value at execution is not taken by bookmark: the change is given up.
    {"UpdateAtExecutionRefused", UPDATE_BY_MARK, 2, "", SQL_DATA_AT_EXEC, SQL_ERROR, "HYC00", SQL_ROW_ERROR,
     "prepareForUpdate row 2\nupdateColumn 1 20\nabortRowModification\n"},
    {"Delete", DELETE_BY_MARK, 1, "", 0, SQL_SUCCESS, "", SQL_ROW_DELETED, "deleteRow row 1\n"},
    {"DeleteRefused", DELETE_BY_MARK, 3, "", 0, SQL_ERROR, "HY000", SQL_ROW_ERROR, "deleteRow row 3\n"},
    // Reading by bookmark asks the driver for the row: no change hook.
    {"Fetch", FETCH_BY_MARK, 3, "", 0, SQL_SUCCESS, "", SQL_ROW_SUCCESS, ""},
    {"NoSuchRow", UPDATE_BY_MARK, 9, "Bob", 3, SQL_ERROR, "HY111", SQL_ROW_ERROR, ""},
};

class CursorOwnRowsByBookmark : public OwnRowsDm, public ::testing::WithParamInterface<ByBookmarkCase> {};

TEST_P(CursorOwnRowsByBookmark, HooksInPlaceOfGeneratedSql)
{
    const ByBookmarkCase& c = GetParam();
    open(";TestOwnRows=1");
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0),
              SQL_SUCCESS) << state(stmt);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, &rowStatus, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM people", SQL_NTS))) << state(stmt);
    BOOKMARK mark = 0;
    SQLLEN markLength = 0;
    ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_BOOKMARK, &mark, 0, &markLength), SQL_SUCCESS) << state(stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &idLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_DOUBLE, &score, 0, &scoreLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << state(stmt);
    EXPECT_EQ(mark, static_cast<BOOKMARK>(1));
    clearJournal();
    values(20, c.newName, c.nameLength, 1.5);
    mark = c.mark;
    const SQLSMALLINT operation = c.call == UPDATE_BY_MARK   ? SQL_UPDATE_BY_BOOKMARK
                                  : c.call == DELETE_BY_MARK ? SQL_DELETE_BY_BOOKMARK
                                                             : SQL_FETCH_BY_BOOKMARK;
    EXPECT_EQ(SQLBulkOperations(stmt, operation), c.rc) << state(stmt);
    EXPECT_EQ(state(stmt), c.sqlState);
    EXPECT_EQ(rowStatus, c.status);
    // No generated statement: the journal holds the hooks alone.
    EXPECT_EQ(journal(), c.journal);
    if (c.call == FETCH_BY_MARK) {
        EXPECT_EQ(id, 3);
    }
    // The cursor stays usable.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << state(stmt);
    EXPECT_EQ(id, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorOwnRowsByBookmark, ::testing::ValuesIn(kByBookmark),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- positioned statements sent to the server ----

struct ServerCase {
    const char* name;
    const char* keys;      // of the connection string
    SQLULEN cursorType;
    const char* text;      // run on the second statement
    const char* compiled;  // "" when nothing reaches the server as positioned
};

const ServerCase kServer[] = {
    {"OwnRowsUpdate", ";TestOwnRows=1", SQL_CURSOR_STATIC, "UPDATE people SET NAME = 'x' WHERE CURRENT OF c1",
     "UPDATE people SET NAME = 'x' WHERE CURRENT OF srv_c1\n"},
    {"OwnRowsDelete", ";TestOwnRows=1", SQL_CURSOR_STATIC, "DELETE FROM people WHERE CURRENT OF c1",
     "DELETE FROM people WHERE CURRENT OF srv_c1\n"},
    {"ConnectionTakesThemOnForwardOnly", ";TestPositioned=1", SQL_CURSOR_FORWARD_ONLY,
     "update people set NAME = 'x' where current of c1 ;", "update people set NAME = 'x' where current of srv_c1 ;\n"},
    {"ConnectionTakesDelete", ";TestPositioned=1", SQL_CURSOR_FORWARD_ONLY, "DELETE FROM people WHERE CURRENT OF c1",
     "DELETE FROM people WHERE CURRENT OF srv_c1\n"},
    // The driver's spooled static cursor is unknown to the server: emulated.
    {"SpooledCursorEmulated", ";TestPositioned=1", SQL_CURSOR_STATIC,
     "UPDATE people SET NAME = 'x' WHERE CURRENT OF c1", ""},
    {"NeitherEmulated", "", SQL_CURSOR_STATIC, "DELETE FROM people WHERE CURRENT OF c1", ""},
};

class CursorServerPositioned : public OwnRowsDm, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(CursorServerPositioned, DriverCursorNameOrEmulation)
{
    const ServerCase& c = GetParam();
    open(c.keys);
    openCursor(c.cursorType == SQL_CURSOR_FORWARD_ONLY ? 0 : 1, c.cursorType);
    if (c.cursorType == SQL_CURSOR_FORWARD_ONLY) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state(stmt);
        clearJournal();
    }
    const SQLRETURN rc = SQLExecDirect(other, (SQLCHAR*)c.text, SQL_NTS);
    const std::string compiled = journal();
    if (c.compiled[0] != 0) {
        ASSERT_EQ(rc, SQL_SUCCESS) << state(other);
        EXPECT_EQ(compiled, c.compiled);
        SQLLEN rows = 0;
        EXPECT_EQ(SQLRowCount(other, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, 1);
    } else {
        // The emulation finds the row by its key: the memory server's
        // columns are no base-table columns, so there is none.
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(state(other), "34000");
        EXPECT_EQ(compiled.find("CURRENT OF"), std::string::npos) << compiled;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorServerPositioned, ::testing::ValuesIn(kServer),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
