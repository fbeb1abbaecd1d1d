// Fetch, scrolling and get data through the unixODBC driver manager and the
// test copy of the driver (data source MemoryDSN, tables served from memory):
// bound rowsets in both orientations with offsets, truncation that does not
// stop the rowset, SQLGetData in pieces, SQLExtendedFetch statuses, a static
// cursor scrolled over its spool, and empty results.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dm_memory_fixture.h"

namespace {

// The tests run a SELECT on the statement handle that MemoryDsnTest supplies, set attributes and
// bindings on it, then fetch and compare return codes, buffers and status arrays with the known
// table contents. The helpers assert inside void functions, so a failed assertion there leaves
// only the helper and the test body goes on. Buffers handed over by address belong to the test and
// must outlive its fetches.
class FetchDm : public MemoryDsnTest {
protected:
    // Relies on the diagnostic text starting with the five-character SQLSTATE; with an empty text
    // the result is empty too.
    std::string state() { return diag(SQL_HANDLE_STMT, stmt).substr(0, 5); }
    void run(const char* sql) { ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt); }
    void attr(SQLINTEGER a, SQLULEN v)
    {
        // An integer attribute travels in the pointer argument itself, so the value is cast and
        // not passed by address.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, a, reinterpret_cast<SQLPOINTER>(v), 0))) << a << " " << state();
    }
    // The address is used again at later fetches, so what it points to must stay alive and must
    // not move.
    void attrPtr(SQLINTEGER a, void* v) { ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, a, v, 0))) << a; }
};

const int kNumbers[] = {10, 20, 30, 40, 50};

struct DmRowsetCase {
    SQLULEN rowset;
    bool rowWise;
    SQLLEN offset;
};

class DmRowsets : public FetchDm, public ::testing::WithParamInterface<DmRowsetCase> {};

// One row of row-wise binding: sizeof(NumberRow), padding included, is the step from one row to
// the next.
struct NumberRow {
    SQLINTEGER n;
    SQLLEN ind;
};

TEST_P(DmRowsets, BoundRowsetsWithOffsets)
{
    const DmRowsetCase k = GetParam();
    run("SELECT * FROM numbers");
    attr(SQL_ATTR_ROW_ARRAY_SIZE, k.rowset);
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(k.rowset);
    attrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    attrPtr(SQL_ATTR_ROW_STATUS_PTR, status.data());
    // Each fetch adds the value found here to the bound addresses. The columns are bound at the
    // start of their buffers, so row 0 lands offset bytes further on.
    SQLLEN offset = k.offset;
    attrPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset);
    // The 0xEE fill shows which bytes the driver left alone. With 7 rows and offset 40 there are
    // 40 bytes in front, then room for 8 rows.
    std::vector<unsigned char> arena(k.offset + (k.rowset + 1) * sizeof(NumberRow), 0xEE);
    std::vector<unsigned char> ns(k.offset + k.rowset * 4, 0xEE);
    std::vector<unsigned char> inds(k.offset + k.rowset * sizeof(SQLLEN) * 2, 0xEE);
    if (k.rowWise) {
        // A nonzero bind type selects row-wise binding and gives the row step; the other branch
        // keeps the column-wise default, where values are 4 bytes apart.
        attr(SQL_ATTR_ROW_BIND_TYPE, sizeof(NumberRow));
        NumberRow* base = reinterpret_cast<NumberRow*>(arena.data());
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &base->n, 0, &base->ind));
    } else {
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ns.data(), 0, reinterpret_cast<SQLLEN*>(inds.data())));
    }
    int seen = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        ASSERT_EQ(SQL_SUCCESS, rc) << state();
        for (SQLULEN i = 0; i < fetched; ++i) {
            SQLINTEGER n;
            if (k.rowWise)
                n = reinterpret_cast<NumberRow*>(arena.data() + k.offset)[i].n;
            else
                std::memcpy(&n, ns.data() + k.offset + 4 * i, 4);
            // Stops before kNumbers is read past its five entries, should the driver deliver too
            // many rows.
            ASSERT_LT(seen, 5);
            EXPECT_EQ(kNumbers[seen], n);
            EXPECT_EQ(SQL_ROW_SUCCESS, status[i]);
            ++seen;
        }
        // A short rowset still returns SQL_SUCCESS, but its unused entries must be marked: with a
        // rowset of 7, five rows arrive and entries 5 and 6 say SQL_ROW_NOROW.
        for (SQLULEN i = fetched; i < k.rowset; ++i)
            EXPECT_EQ(SQL_ROW_NOROW, status[i]);
    }
    EXPECT_EQ(5, seen);
    for (SQLLEN b = 0; b < k.offset; ++b)
        ASSERT_EQ(0xEE, (k.rowWise ? arena : ns)[b]) << "written before the offset";
}

// The offsets are multiples of 8, which keeps a shifted NumberRow aligned. Size 1 takes five
// fetches, while 7 and 1000 exceed the table and take one.
INSTANTIATE_TEST_SUITE_P(Sizes, DmRowsets,
                         ::testing::Values(DmRowsetCase{1, false, 0}, DmRowsetCase{1, true, 8},
                                           DmRowsetCase{7, false, 16}, DmRowsetCase{7, true, 40},
                                           DmRowsetCase{1000, false, 8}, DmRowsetCase{1000, true, 16}));

// SQL_UNBIND releases the buffers and keeps the ARD's records: the count
// the application set stays, no column is written any more.
TEST_F(FetchDm, UnbindKeepsTheRecordCountAndWritesNoColumn)
{
    run("SELECT * FROM numbers");
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, &ind));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << state();
    EXPECT_EQ(10, n);
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND)) << state();

    SQLHDESC ard = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    SQLSMALLINT count = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr));
    EXPECT_EQ(1, count);
    // Starts non-null, so a null afterwards can only come from the driver.
    SQLPOINTER data = &n;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, &data, 0, nullptr));
    EXPECT_EQ(nullptr, data);

    // The cursor still advances with nothing bound: n keeps 10 from the first row, while
    // SQLGetData below reads 20 from the second.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << state();
    EXPECT_EQ(10, n) << "an unbound column was written";
    SQLINTEGER read = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &read, 0, &ind));
    EXPECT_EQ(20, read);
}

TEST_F(FetchDm, TruncatedColumnDoesNotStopTheOthers)
{
    run("SELECT * FROM people");
    attr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    SQLUSMALLINT status[3];
    attrPtr(SQL_ATTR_ROW_STATUS_PTR, status);
    SQLINTEGER id[3];
    SQLLEN idInd[3];
    char name[3][4];
    SQLLEN nameInd[3];
    double score[3];
    SQLLEN scoreInd[3];
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, idInd));
    // Four bytes hold three characters and the terminator, so "Grace" arrives as "Gra" while its
    // indicator reports the full length, 5.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, 4, nameInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_DOUBLE, score, 0, scoreInd));
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetch(stmt));
    EXPECT_EQ("01004", state());
    EXPECT_EQ(SQL_ROW_SUCCESS, status[0]);        // "Ada" fits
    EXPECT_EQ(SQL_ROW_SUCCESS_WITH_INFO, status[1]);  // "Grace" does not
    EXPECT_EQ(SQL_ROW_SUCCESS, status[2]);
    EXPECT_STREQ("Gra", name[1]);
    EXPECT_EQ(5, nameInd[1]);
    EXPECT_EQ(SQL_NULL_DATA, nameInd[2]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(i + 1, id[i]);
    EXPECT_EQ(9.5, score[0]);
    EXPECT_EQ(SQL_NULL_DATA, scoreInd[1]);
    EXPECT_EQ(7.25, score[2]);
}

TEST_F(FetchDm, GetDataInPiecesOfEverySize)
{
    const std::string body = "The quick brown fox jumps over the lazy dog";
    // Size 1 would hold only the terminator and never advance. The text has 43 characters: size 2
    // needs 43 calls, and 44 is the first to take it whole.
    for (SQLLEN size = 2; size <= static_cast<SQLLEN>(body.size()) + 2; ++size) {
        SCOPED_TRACE(size);
        run("SELECT * FROM texts");
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        std::string got;
        std::vector<char> buf(size + 4, '\x7f');
        SQLLEN ind = 0;
        SQLRETURN rc;
        int calls = 0;
        while ((rc = SQLGetData(stmt, 2, SQL_C_CHAR, buf.data(), size, &ind)) != SQL_NO_DATA) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << state();
            ASSERT_LT(++calls, 100);
            // The indicator gives what remained before this call: with size 10 it reads 43, then
            // 34, as each piece carries nine characters.
            EXPECT_EQ(static_cast<SQLLEN>(body.size() - got.size()), ind);
            for (size_t g = size; g < buf.size(); ++g)
                ASSERT_EQ('\x7f', buf[g]) << "written past the buffer";
            got += buf.data();
            if (rc == SQL_SUCCESS) {
                EXPECT_EQ(body, got);
            }
        }
        EXPECT_EQ(body, got);
        SQLINTEGER k = 0;
        // Column 1 is read after column 2, so the driver must allow columns out of order.
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &k, 0, &ind));
        EXPECT_EQ(1, k);
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    }
}

TEST_F(FetchDm, ExtendedFetchFillsItsStatusArray)
{
    run("SELECT * FROM numbers");
    // SQLExtendedFetch takes its rowset size from this attribute, not from
    // SQL_ATTR_ROW_ARRAY_SIZE, and its count and status array from its arguments.
    attr(SQL_ROWSET_SIZE, 3);
    SQLINTEGER n[3] = {};
    SQLLEN ind[3];
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, n, 0, ind));
    SQLULEN count = 0;
    SQLUSMALLINT status[3] = {9, 9, 9};
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(30, n[2]);
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(SQL_ROW_SUCCESS, status[1]);
    EXPECT_EQ(SQL_ROW_NOROW, status[2]);
    EXPECT_EQ(50, n[1]);
    EXPECT_EQ(SQL_NO_DATA, SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status));
}

TEST_F(FetchDm, EmptyResultHasNoRows)
{
    run("SELECT * FROM empty");
    // Starts at 99 so that the zero below proves the fetch wrote the count even without rows.
    SQLULEN fetched = 99;
    attrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    EXPECT_EQ(0u, fetched);
    char buf[4];
    SQLLEN ind;
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind));
}

class StaticDm : public FetchDm {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kodmspoolXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        // Set before the base SetUp, so that whatever it opens already sees the variable.
        setenv("KO_TMPDIR", dir.c_str(), 1);
        FetchDm::SetUp();
    }
    void TearDown() override
    {
        FetchDm::TearDown();
        unsetenv("KO_TMPDIR");
        // rmdir removes only an empty folder, so the spool files must be gone by now.
        rmdir(dir.c_str());
    }
    std::string dir;
};

TEST_F(StaticDm, ScrollsEveryWayOverTheSpoolAndLeavesNoFiles)
{
    // Must precede the execute, because ODBC refuses to change the cursor type while a cursor is
    // open.
    attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    run("SELECT * FROM numbers");
    attr(SQL_ATTR_ROW_ARRAY_SIZE, 2);
    SQLINTEGER n[2];
    SQLLEN ind[2];
    SQLULEN fetched = 0;
    attrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, n, 0, ind));
    // Each step starts from where the one before left the cursor. From rows 4-5, PRIOR gives 2-3;
    // the next PRIOR would start at row 0, so it is moved to row 1 with a warning. ABSOLUTE -1
    // gives row 5 alone, and RELATIVE -3 from there starts at row 2.
    const struct { SQLSMALLINT o; SQLLEN off; SQLRETURN rc; int first; SQLULEN rows; } steps[] = {
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, 40, 2},       {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 20, 2},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 10, 2}, {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 10, 2},
        {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 50, 1},  {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS, 20, 2},
        {SQL_FETCH_ABSOLUTE, 6, SQL_NO_DATA, 0, 0},    {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 10, 2},
        {SQL_FETCH_ABSOLUTE, -6, SQL_NO_DATA, 0, 0},
    };
    int i = 0;
    for (const auto& s : steps) {
        ++i;
        ASSERT_EQ(s.rc, SQLFetchScroll(stmt, s.o, s.off)) << "step " << i << " " << state();
        // The zeros in the table are fillers for these steps; no row was delivered to compare.
        if (s.rc == SQL_NO_DATA)
            continue;
        EXPECT_EQ(s.rows, fetched) << "step " << i;
        EXPECT_EQ(s.first, n[0]) << "step " << i;
    }
    // The close comes before the folder is listed, since the spool may exist while the cursor is
    // open.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    int left = 0;
    while (dirent* e = readdir(d))
        left += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    EXPECT_EQ(0, left) << "spool files left after the close";
}

TEST_F(FetchDm, ForwardOnlyRefusesScrolling)
{
    // No cursor type is set, so the statement has ODBC's forward-only default.
    run("SELECT * FROM numbers");
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
    EXPECT_EQ("HY106", state());
}

}  // namespace
