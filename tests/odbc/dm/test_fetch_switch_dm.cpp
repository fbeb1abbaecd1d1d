// SQLFetch on a forward-only cursor through the unixODBC manager against the
// stand-in, with the rowset size, the bindings, the rows-fetched pointer or
// the orientation changed between fetches: one row at a time takes a
// shorter way through the driver than a rowset, and every change in the
// middle of a cursor must move to the other way and back without losing,
// repeating or stale rows.  The driver keeps its finding that the short way
// applies from one SQLFetch to the next, so every call and descriptor
// change between two fetches is tried: the fetch after it must honour it.
// (unixODBC takes an idle SQLCancel for a close, so a cancel between two
// fetches is tried on the statement itself: test_rowset_keep.cpp.)
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const int kRows = 12;
const SQLULEN kMaxRowset = 8;
const SQLLEN kTextRoom = 24;
const SQLLEN kShortRoom = 4;  // "row" and the terminator: every value is cut
const SQLINTEGER kUnwritten = -7;

enum Op {
    FETCH,         // SQLFetch
    SCROLL_NEXT,   // SQLFetchScroll(SQL_FETCH_NEXT)
    SCROLL_FIRST,  // SQLFetchScroll(SQL_FETCH_FIRST): refused on a forward-only cursor
    ROWSET,        // SQL_ATTR_ROW_ARRAY_SIZE = arg
    BIND_N,        // column 1 as SQL_C_SLONG
    BIND_TEXT,     // column 2 as SQL_C_CHAR, room kTextRoom
    BIND_SHORT,    // column 2 as SQL_C_CHAR, room kShortRoom
    BIND_BEYOND,   // column 3, which the result does not have
    UNBIND,        // SQLFreeStmt(SQL_UNBIND)
    ROWS_PTR,      // SQL_ATTR_ROWS_FETCHED_PTR and SQL_ATTR_ROW_STATUS_PTR set
    GETDATA,       // SQLGetData of column 2 in pieces of 4 bytes: "row <first>"
    STATUS_OTHER,  // SQL_ATTR_ROW_STATUS_PTR moved to a second array
    BIND_OFFSET,   // SQL_ATTR_ROW_BIND_OFFSET_PTR: arg values of column 1 further on (0: none)
    ARD_SIZE,      // the ARD's SQL_DESC_ARRAY_SIZE = arg, through the descriptor handle
    ARD_DATA,      // the ARD's record 1 SQL_DESC_DATA_PTR moved arg values on, through the descriptor
    RETRIEVE,      // SQL_ATTR_RETRIEVE_DATA = arg
    MORE_RESULTS,  // SQLMoreResults
    SETPOS,        // SQLSetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE)
    REEXECUTE      // SQLFreeStmt(SQL_CLOSE) and the case's statement executed again
};

struct Step {
    Op op;
    SQLULEN arg;
    SQLRETURN rc;       // what the call answers
    const char* state;  // its first record's SQLSTATE, "" for none
    int first;          // the first row number the fetch delivers
    int count;          // rows it delivers
};

const char* const kOrdered = "SELECT n, t FROM switched ORDER BY n";

struct SwitchCase {
    const char* name;
    std::vector<Step> steps;
    const char* sql = kOrdered;
};

Step fetch(int first, int count = 1, SQLRETURN rc = SQL_SUCCESS, const char* state = "")
{
    return {FETCH, 0, rc, state, first, count};
}
Step noData() { return {FETCH, 0, SQL_NO_DATA, "", 0, 0}; }
Step call(Op op, SQLULEN arg = 0, SQLRETURN rc = SQL_SUCCESS, const char* state = "")
{
    return {op, arg, rc, state, 0, 0};
}

const SwitchCase kCases[] = {
    {"RowsetGrowsAndShrinks",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(ROWSET, 3), fetch(3, 3), call(ROWSET, 1), fetch(6),
      fetch(7), call(ROWSET, 8), fetch(8, 5), noData(), call(ROWSET, 1), noData()}},
    {"RebindBetweenFetches",
     {call(BIND_N), call(ROWS_PTR), fetch(1), call(BIND_TEXT), fetch(2), call(UNBIND), call(BIND_TEXT), fetch(3),
      call(BIND_N), fetch(4), call(BIND_SHORT), fetch(5, 1, SQL_SUCCESS_WITH_INFO, "01004"), call(BIND_TEXT),
      fetch(6)}},
    {"ScrollAfterFetch",
     {call(BIND_N), call(ROWS_PTR), fetch(1), {SCROLL_NEXT, 0, SQL_SUCCESS, "", 2, 1}, fetch(3),
      call(SCROLL_FIRST, 0, SQL_ERROR, "HY106"), fetch(4), call(ROWSET, 2), {SCROLL_NEXT, 0, SQL_SUCCESS, "", 5, 2},
      call(ROWSET, 1), fetch(7)}},
    {"TruncatedRowsOneAtATime",
     {call(BIND_N), call(BIND_SHORT), call(ROWS_PTR), fetch(1, 1, SQL_SUCCESS_WITH_INFO, "01004"),
      fetch(2, 1, SQL_SUCCESS_WITH_INFO, "01004"), call(BIND_TEXT), fetch(3)}},
    {"BindingBeyondTheResultRefusedThenMended",
     {call(BIND_N), call(ROWS_PTR), fetch(1), call(BIND_BEYOND), fetch(0, 0, SQL_ERROR, "07009"), call(UNBIND),
      call(BIND_N), fetch(2), fetch(3)}},
    {"GetDataBetweenFetches",
     {call(BIND_N), call(ROWS_PTR), fetch(1), call(GETDATA), fetch(2), call(GETDATA), fetch(3), fetch(4),
      call(GETDATA)}},
    {"CountPointerSetMidCursor",
     {call(BIND_N), fetch(1), fetch(2), call(ROWS_PTR), fetch(3), call(ROWSET, 4), fetch(4, 4), call(ROWSET, 1),
      fetch(8)}},
};

// One change between two single-row fetches each, the fetch before it
// already on the short way: the fetch after it must see the change.
const SwitchCase kBetweenFetches[] = {
    {"RowStatusArrayMoved",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(STATUS_OTHER), fetch(3), fetch(4)}},
    {"BindOffsetSetAndCleared",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(BIND_OFFSET, 2), fetch(3), fetch(4),
      call(BIND_OFFSET, 0), fetch(5)}},
    {"ArraySizeThroughTheDescriptor",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(ARD_SIZE, 3), fetch(3, 3), call(ARD_SIZE, 1), fetch(6),
      fetch(7)}},
    {"DataPointerThroughTheDescriptor",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(ARD_DATA, 3), fetch(3), fetch(4)}},
    {"UnboundThenBoundAgain",
     {call(BIND_N), call(BIND_TEXT), call(ROWS_PTR), fetch(1), fetch(2), call(UNBIND), fetch(3), fetch(4),
      call(BIND_N), fetch(5)}},
    {"RetrieveDataOffAndOn",
     {call(BIND_N), call(BIND_TEXT), call(ROWS_PTR), fetch(1), fetch(2), call(RETRIEVE, SQL_RD_OFF), fetch(3),
      fetch(4), call(RETRIEVE, SQL_RD_ON), fetch(5)}},
    {"GetDataAfterABlock",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(ROWSET, 3), fetch(3, 3), call(GETDATA), call(ROWSET, 1),
      fetch(6), call(GETDATA), fetch(7), call(GETDATA)}},
    {"GetDataOnTheShortWay",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(GETDATA), fetch(3), fetch(4), call(GETDATA)}},
    {"PositionedBetweenFetches",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(SETPOS), fetch(3), call(SETPOS), call(GETDATA),
      fetch(4)}},
    {"ExecutedAgain",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), call(REEXECUTE), fetch(1), fetch(2)}},
    {"NextResultStartsOver",
     {call(BIND_N), call(BIND_TEXT), call(ROWS_PTR), fetch(1), fetch(2), call(MORE_RESULTS), fetch(11), fetch(12),
      noData(), call(MORE_RESULTS, 0, SQL_NO_DATA)},
     "SELECT n, t FROM switched ORDER BY n; SELECT n, t FROM switched WHERE n > 10 ORDER BY n"},
    {"NextResultNarrower",
     {call(BIND_N), call(BIND_TEXT), call(ROWS_PTR), fetch(1), fetch(2), call(MORE_RESULTS),
      fetch(0, 0, SQL_ERROR, "07009"), call(UNBIND), call(BIND_N), fetch(1), fetch(2)},
     "SELECT n, t FROM switched ORDER BY n; SELECT n FROM switched ORDER BY n"},
    {"EndReachedOnTheShortWay",
     {call(BIND_N), call(ROWS_PTR), fetch(1), fetch(2), fetch(3), noData(), noData()},
     "SELECT n, t FROM switched WHERE n <= 3 ORDER BY n"},
};

class FetchSwitchDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY);
        SQLHENV e = SQL_NULL_HANDLE;
        SQLHDBC d = SQL_NULL_HANDLE;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
        SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, e, &d);
        const std::string text = dmfixture::connectionText(standIn->port);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnect(d, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << dmfixture::diagText(SQL_HANDLE_DBC, d);
        ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(d, "CREATE TABLE switched (n INTEGER, t VARCHAR(20))")));
        for (int n = 1; n <= kRows; ++n)
            ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(
                d, "INSERT INTO switched VALUES (" + std::to_string(n) + ", 'row " + std::to_string(n) + "')")));
        SQLDisconnect(d);
        SQLFreeHandle(SQL_HANDLE_DBC, d);
        SQLFreeHandle(SQL_HANDLE_ENV, e);
    }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(openSession()); }
    void TearDown() override { freeHandles(); }

    // Sentinels in every buffer, so that a row not written shows.
    void clearBuffers()
    {
        for (SQLULEN i = 0; i < kMaxRowset; ++i) {
            ns[i] = kUnwritten;
            nInd[i] = kUnwritten;
            std::memset(texts[i], 'x', sizeof texts[i]);
            textInd[i] = kUnwritten;
            status[i] = 0xEEEE;
            otherStatus[i] = 0xEEEE;
        }
        fetched = 0xEEEE;
    }
    SQLRETURN setArd(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value)
    {
        SQLHDESC ard = SQL_NULL_HDESC;
        const SQLRETURN rc = SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
        if (!SQL_SUCCEEDED(rc))
            return rc;
        return SQLSetDescField(ard, record, field, value, 0);
    }
    SQLRETURN apply(const Step& s)
    {
        switch (s.op) {
        case FETCH:
            return SQLFetch(stmt);
        case SCROLL_NEXT:
            return SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
        case SCROLL_FIRST:
            return SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0);
        case ROWSET:
            rowset = s.arg;
            return SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(s.arg), 0);
        case BIND_N:
            nBound = true;
            dataShift = 0;
            return SQLBindCol(stmt, 1, SQL_C_SLONG, ns, 0, nInd);
        case BIND_TEXT:
            textRoom = kTextRoom;
            return SQLBindCol(stmt, 2, SQL_C_CHAR, texts, kTextRoom, textInd);
        case BIND_SHORT:
            textRoom = kShortRoom;
            return SQLBindCol(stmt, 2, SQL_C_CHAR, texts, kShortRoom, textInd);
        case BIND_BEYOND:
            return SQLBindCol(stmt, 3, SQL_C_SLONG, beyond, 0, beyondInd);
        case UNBIND:
            nBound = false;
            dataShift = 0;
            textRoom = 0;
            return SQLFreeStmt(stmt, SQL_UNBIND);
        case ROWS_PTR:
            counted = true;
            if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)))
                return SQL_ERROR;
            return SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        case GETDATA:
            return readInPieces();
        case STATUS_OTHER:
            statusNow = otherStatus;
            return SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, otherStatus, 0);
        case BIND_OFFSET:
            offsetShift = s.arg;
            offset = static_cast<SQLLEN>(s.arg * sizeof(SQLINTEGER));
            return SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, s.arg != 0 ? &offset : nullptr, 0);
        case ARD_SIZE:
            rowset = s.arg;
            return setArd(0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(s.arg));
        case ARD_DATA:
            dataShift = s.arg;
            return setArd(1, SQL_DESC_DATA_PTR, ns + s.arg);
        case RETRIEVE:
            retrieve = s.arg == SQL_RD_ON;
            return SQLSetStmtAttr(stmt, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(s.arg), 0);
        case MORE_RESULTS:
            return SQLMoreResults(stmt);
        case SETPOS:
            return SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        case REEXECUTE:
            if (!SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)))
                return SQL_ERROR;
            return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
        }
        return SQL_ERROR;
    }

    // Column 2 of the current row by SQLGetData in pieces: the whole value
    // comes back once, from its start, whatever the fetch before did.
    SQLRETURN readInPieces()
    {
        std::string value;
        char piece[4];
        SQLLEN ind = 0;
        SQLRETURN rc;
        while ((rc = SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
            if (!SQL_SUCCEEDED(rc))
                return rc;
            value += piece;
        }
        readValue = value;
        return SQL_SUCCESS;
    }

    // The rows of a fetch that delivered count rows from first on.
    void checkRows(const Step& s, int step)
    {
        const SQLULEN nShift = dataShift + offsetShift;
        if (counted) {
            EXPECT_EQ(static_cast<SQLULEN>(s.count), fetched) << "step " << step;
            for (SQLULEN i = 0; i < rowset; ++i) {
                const SQLUSMALLINT want = i >= static_cast<SQLULEN>(s.count) ? SQL_ROW_NOROW
                                          : s.rc == SQL_SUCCESS_WITH_INFO ? SQL_ROW_SUCCESS_WITH_INFO
                                                                          : SQL_ROW_SUCCESS;
                EXPECT_EQ(want, statusNow[i]) << "step " << step << " row " << i;
            }
            // The array the application let go of is not written any more.
            const SQLUSMALLINT* old = statusNow == status ? otherStatus : status;
            for (SQLULEN i = 0; i < kMaxRowset; ++i)
                EXPECT_EQ(0xEEEE, old[i]) << "a row status array let go of was written, step " << step;
        }
        if (!retrieve) {
            for (SQLULEN i = 0; i < kMaxRowset; ++i) {
                EXPECT_EQ(kUnwritten, ns[i]) << "a value was read with retrieval off, step " << step;
                EXPECT_EQ('x', texts[i][0]) << "a value was read with retrieval off, step " << step;
            }
            lastFirst = s.first;
            return;
        }
        for (SQLULEN i = 0; i < nShift && s.count > 0; ++i)
            EXPECT_EQ(kUnwritten, ns[i]) << "a value landed before the offset, step " << step;
        for (int i = 0; i < s.count; ++i) {
            const int n = s.first + i;
            if (nBound)
                EXPECT_EQ(n, ns[static_cast<SQLULEN>(i) + nShift]) << "step " << step << " row " << i;
            else
                EXPECT_EQ(kUnwritten, ns[i]) << "an unbound column was written, step " << step;
            if (textRoom == 0) {
                EXPECT_EQ('x', texts[i][0]) << "an unbound column was written, step " << step;
                continue;
            }
            const std::string whole = "row " + std::to_string(n);
            EXPECT_EQ(static_cast<SQLLEN>(whole.size()), textInd[i]) << "step " << step;
            EXPECT_EQ(whole.substr(0, static_cast<size_t>(textRoom) - 1), std::string(texts[i]))
                << "step " << step << " row " << i;
        }
        lastFirst = s.first;
    }

    SQLINTEGER ns[kMaxRowset];
    SQLLEN nInd[kMaxRowset];
    char texts[kMaxRowset][kTextRoom];
    SQLLEN textInd[kMaxRowset];
    SQLINTEGER beyond[kMaxRowset];
    SQLLEN beyondInd[kMaxRowset];
    SQLUSMALLINT status[kMaxRowset];
    SQLUSMALLINT otherStatus[kMaxRowset];
    SQLUSMALLINT* statusNow = status;
    SQLULEN fetched = 0;
    SQLULEN rowset = 1;
    // Where column 1's values land: ns[dataShift + offsetShift] on.
    SQLULEN dataShift = 0;
    SQLULEN offsetShift = 0;
    SQLLEN offset = 0;
    bool retrieve = true;
    const char* sql = kOrdered;
    SQLLEN textRoom = 0;
    bool nBound = false;
    bool counted = false;
    int lastFirst = 0;
    std::string readValue;
};

TEST_P(FetchSwitchDm, RowsComeInOrderAcrossEveryChange)
{
    sql = GetParam().sql;
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt);
    int step = 0;
    for (const Step& s : GetParam().steps) {
        ++step;
        clearBuffers();
        const SQLRETURN rc = apply(s);
        ASSERT_EQ(s.rc, rc) << "step " << step << ": " << diag(SQL_HANDLE_STMT, stmt);
        if (s.state[0] != 0) {
            EXPECT_EQ(s.state, diag(SQL_HANDLE_STMT, stmt).substr(0, 5)) << "step " << step;
        }
        if (s.op == GETDATA) {
            EXPECT_EQ("row " + std::to_string(lastFirst), readValue) << "step " << step;
        }
        if ((s.op == FETCH || s.op == SCROLL_NEXT) && SQL_SUCCEEDED(rc))
            checkRows(s, step);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, FetchSwitchDm, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& c) { return std::string(c.param.name); });
INSTANTIATE_TEST_SUITE_P(BetweenFetches, FetchSwitchDm, ::testing::ValuesIn(kBetweenFetches),
                         [](const ::testing::TestParamInfo<SwitchCase>& c) { return std::string(c.param.name); });

}  // namespace

#endif  // KO_STANDIN_BINARY
