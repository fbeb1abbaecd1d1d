// Fetching from a result held in memory: rowsets in both binding
// orientations with offsets, warnings that never stop a rowset, the scroll
// orientations over spooled and random-access static cursors, MAX_ROWS,
// SQLExtendedFetch statuses, bookmarks and empty results.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "rows_statement.h"
#include "stmt_test_util.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// The text column of row r of numbered(): the check of a fetched row makes
// its expected text alone, not the table up to it.
std::string numberedText(int r, int textWidth = 6)
{
    std::string text = "row" + std::to_string(r);
    // Pads short texts only: row 5 at width 6 starts as "row5" and becomes "row5ef", each letter
    // following from the length so far. A text already at the width or longer stays as it is, so
    // row 1000 gives the seven characters "row1000".
    while (static_cast<int>(text.size()) < textWidth)
        text += static_cast<char>('a' + text.size() % 26);
    return text;
}

// The id of a row is its row number counted from 1, so a test can tell from the fetched id alone
// where the cursor stands. With 0 rows the columns are still described and the result is empty.
MemTable numbered(int rows, int textWidth = 6)
{
    MemTable t;
    // The ten characters beyond textWidth leave room for texts that outgrow it: at width 1, row
    // 65536 gives "row65536", eight characters in a column declared as 11.
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, static_cast<SQLULEN>(textWidth + 10)}};
    for (int r = 1; r <= rows; ++r)
        t.rows.push_back({memInt(r), numberedText(r, textWidth)});
    return t;
}

// Each test gets its own statement on its own connection. The statement goes with SQL_DROP in
// TearDown, while the connection it was made on, a member of the fixture, is still alive.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    void setAttr(SQLINTEGER attr, SQLULEN value)
    {
        // An integer attribute travels as the pointer argument itself, not as the address of a
        // variable. setPtr below is for the attributes that really take an address.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(attr, reinterpret_cast<SQLPOINTER>(value), 0)) << attr;
    }
    void setPtr(SQLINTEGER attr, void* value) { ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(attr, value, 0)); }
    std::string state() { return firstState(stmt->framework()->getDiagnostics()); }
    KoSize records() { return stmt->framework()->getDiagnostics()->getRecordCount(); }
    // The SQLSTATEs of the last call, in record order.
    std::vector<std::string> states()
    {
        std::vector<std::string> out;
        BaseErrorList* list = stmt->framework()->getDiagnostics();
        // getErrorAtPos counts from 1 up to and including getCount(), unlike getErrorAt, which
        // other tests here call with indexes from 0.
        for (long i = 1; i <= static_cast<long>(list->getCount()); ++i) {
            // Five characters of state and the closing zero; only the five are narrowed, which
            // loses nothing because an SQLSTATE is plain ASCII.
            KoWChar s[6] = {};
            BaseErrorList::getSqlStateW(list->getErrorAtPos(i), s);
            std::string one;
            for (int k = 0; k < 5; ++k)
                one += static_cast<char>(s[k]);
            out.push_back(one);
        }
        return out;
    }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
};

// ---------------------------------------------------------------- rowsets

struct RowsetCase {
    // The last rowset is short when rows is not a multiple of rowset. offset is in bytes and
    // applies to the data and the indicators alike, in both orientations.
    int rows;
    SQLULEN rowset;
    bool rowWise;
    SQLLEN offset;
};

class Rowsets : public FetchTest, public ::testing::WithParamInterface<RowsetCase> {};

// One row of row-wise binding, indicators included. Its size, padding and all, is the distance
// between rows, so a field added here changes the stride without any other edit.
struct Row {
    SQLINTEGER id;
    SQLLEN idInd;
    char text[12];
    SQLLEN textInd;
};

TEST_P(Rowsets, EveryRowOnceInTheApplicationsBuffers)
{
    const RowsetCase k = GetParam();
    ASSERT_EQ(0, stmt->open(numbered(k.rows)));
    setAttr(SQL_ATTR_ROW_ARRAY_SIZE, k.rowset);
    SQLULEN fetched = 0;
    // Room for two statuses more than the rowset has. The element right after the rowset keeps
    // 0xEEEE unless a fetch writes too far, and is checked after each call.
    std::vector<SQLUSMALLINT> status(k.rowset + 2, 0xEEEE);
    setPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    setPtr(SQL_ATTR_ROW_STATUS_PTR, status.data());
    // The attribute holds the address of this variable, not its value, so the variable has to stay
    // in scope for every fetch below.
    SQLLEN offset = k.offset;
    setPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset);
    // The buffers start offset bytes before where the rows go.
    const size_t n = k.rowset;
    // Every buffer has the offset in front and room for one spare row behind, filled with 0xEE so
    // that a stray write before the offset shows.
    std::vector<unsigned char> arena(k.offset + (n + 1) * sizeof(Row) + 64, 0xEE);
    std::vector<unsigned char> ids(k.offset + (n + 1) * 4, 0xEE), texts(k.offset + (n + 1) * 12, 0xEE);
    std::vector<unsigned char> idInd(k.offset + (n + 1) * sizeof(SQLLEN), 0xEE);
    std::vector<unsigned char> textInd(k.offset + (n + 1) * sizeof(SQLLEN), 0xEE);
    Row* rows = reinterpret_cast<Row*>(arena.data() + k.offset);
    if (k.rowWise) {
        // The bind type is the stride in bytes. Where SQLLEN has eight bytes sizeof(Row) is 40, so
        // with an offset of 24 the row with index 2 starts at byte 24 + 2 * 40 = 104 of the arena.
        setAttr(SQL_ATTR_ROW_BIND_TYPE, sizeof(Row));
        Row* base = reinterpret_cast<Row*>(arena.data());
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &base->id, 0, &base->idInd));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(2, SQL_C_CHAR, base->text, sizeof base->text, &base->textInd));
    } else {
        // The bind type keeps its default here, by column, so each array has its own stride: 4
        // bytes for the ids, the buffer length 12 for the texts, sizeof(SQLLEN) for the
        // indicators. With an offset of 16, id i lies at byte 16 + 4 * i; the offset is not scaled
        // by the element size.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, ids.data(), 0, reinterpret_cast<SQLLEN*>(idInd.data())));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(2, SQL_C_CHAR, texts.data(), 12, reinterpret_cast<SQLLEN*>(textInd.data())));
    }
    int seen = 0;
    // A successful call brings at least one row, so rows + 1 calls must reach the end. The bound
    // keeps a fetch that never reports it from looping for ever; the count after the loop then
    // tells what went wrong.
    for (int call = 0; call < k.rows + 2; ++call) {
        const SQLRETURN rc = stmt->SQLFetch();
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_EQ(SQL_SUCCESS, rc) << state();
        ASSERT_GE(fetched, 1u);
        ASSERT_LE(fetched, n);
        // In a short rowset the statuses past the rows fetched must be set too. With 20 rows in
        // rowsets of 7 the third call brings 6, and status[6] has to read SQL_ROW_NOROW rather
        // than keep the success of the call before.
        for (SQLULEN i = 0; i < n; ++i)
            EXPECT_EQ(i < fetched ? SQL_ROW_SUCCESS : SQL_ROW_NOROW, status[i]) << i;
        EXPECT_EQ(0xEEEE, status[n]) << "status array overrun";
        for (SQLULEN i = 0; i < fetched; ++i) {
            ++seen;
            // seen runs on across the calls, so a row skipped or repeated at the border of two
            // rowsets fails at its first wrong id.
            const std::string want = numberedText(seen);
            SQLINTEGER id;
            SQLLEN ind1, ind2;
            const char* text;
            if (k.rowWise) {
                id = rows[i].id;
                ind1 = rows[i].idInd;
                ind2 = rows[i].textInd;
                text = rows[i].text;
            } else {
                // The arrays are plain bytes shifted by the offset, so the values are copied out
                // instead of being read through a typed pointer.
                std::memcpy(&id, ids.data() + k.offset + 4 * i, 4);
                std::memcpy(&ind1, idInd.data() + k.offset + sizeof(SQLLEN) * i, sizeof(SQLLEN));
                std::memcpy(&ind2, textInd.data() + k.offset + sizeof(SQLLEN) * i, sizeof(SQLLEN));
                text = reinterpret_cast<const char*>(texts.data()) + k.offset + 12 * i;
            }
            ASSERT_EQ(seen, id);
            EXPECT_EQ(4, ind1);
            // The indicator is the length of the text without its terminating zero.
            EXPECT_EQ(static_cast<SQLLEN>(want.size()), ind2);
            EXPECT_STREQ(want.c_str(), text);
        }
    }
    EXPECT_EQ(k.rows, seen);
    // Nothing before the offset was touched.
    for (SQLLEN b = 0; b < k.offset; ++b) {
        // Row-wise the arena holds both columns; column-wise the texts have an array of their own
        // and are looked at separately.
        ASSERT_EQ(0xEE, (k.rowWise ? arena : ids)[b]) << b;
        if (!k.rowWise) {
            ASSERT_EQ(0xEE, texts[b]) << b;
        }
    }
    // After the end: SQL_NO_DATA again, without asking the driver.
    const int calls = stmt->fetchRowCalls;
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetch());
    EXPECT_EQ(calls, stmt->fetchRowCalls);
}

// The sizes cover rowsets of one row, a short last rowset (20 by 7, 2500 by 1000), a result that
// fills its rowset exactly, so that only the following call finds the end, and a result smaller
// than its first rowset.
INSTANTIATE_TEST_SUITE_P(Sizes, Rowsets,
                         ::testing::Values(RowsetCase{5, 1, false, 0}, RowsetCase{5, 1, true, 0},
                                           RowsetCase{20, 7, false, 16}, RowsetCase{20, 7, true, 24},
                                           RowsetCase{2500, 1000, false, 8}, RowsetCase{2500, 1000, true, 40},
                                           RowsetCase{1000, 1000, true, 0}, RowsetCase{3, 7, false, 0}));

TEST_F(FetchTest, ArraySizeZeroFetchesOneRow)
{
    ASSERT_EQ(0, stmt->open(numbered(3)));
    // The attribute refuses 0; the descriptor's own field takes it.
    ASSERT_EQ(SQL_SUCCESS, stmtAccess(stmt).ard()->SQLSetDescFieldW(0, SQL_DESC_ARRAY_SIZE, nullptr, 0));
    // The zero must really be stored. Otherwise the single rows below would only show that the
    // descriptor had raised the field to 1.
    ASSERT_EQ(0u, stmtAccess(stmt).ard()->arraySize);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, &ind));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(1, id);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(2, id);
}

// ---------------------------------------------------------------- warnings do not stop the rowset

TEST_F(FetchTest, TruncationInOneColumnFillsTheOthersAndTheLaterRows)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}, {SQL_INTEGER, 10}, {SQL_VARCHAR, 20}};
    t.rows = {{std::string("short"), memInt(1), std::string("x")},
              {std::string("much too long"), memInt(2), std::string("y")},
              {std::string("ok"), memInt(3), std::string("z")}};
    ASSERT_EQ(0, stmt->open(t));
    setAttr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    SQLUSMALLINT status[3];
    setPtr(SQL_ATTR_ROW_STATUS_PTR, status);
    char first[3][6];
    SQLLEN firstInd[3];
    SQLINTEGER id[3];
    SQLLEN idInd[3];
    char last[3][4];
    SQLLEN lastInd[3];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_CHAR, first, 6, firstInd));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(2, SQL_C_SLONG, id, 0, idInd));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(3, SQL_C_CHAR, last, 4, lastInd));
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLFetch());
    EXPECT_EQ(SQL_ROW_SUCCESS, status[0]);
    EXPECT_EQ(SQL_ROW_SUCCESS_WITH_INFO, status[1]);
    EXPECT_EQ(SQL_ROW_SUCCESS, status[2]);
    // Six bytes hold five characters and the zero. The indicator still gives the full 13
    // characters of "much too long", which tells the application how large a buffer the value
    // needs.
    EXPECT_STREQ("much ", first[1]);
    EXPECT_EQ(13, firstInd[1]);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(r + 1, id[r]) << "column after the truncated one";
        EXPECT_STREQ(std::string(1, static_cast<char>('x' + r)).c_str(), last[r]);
    }
    EXPECT_STREQ("ok", first[2]);
    ASSERT_EQ(std::vector<std::string>{"01004"}, states());
    KoError* w = stmt->framework()->getDiagnostics()->getErrorAtPos(1);
    // A record counts rows and columns from 1 while the status array starts at 0: row 2 here is
    // the row of status[1].
    EXPECT_EQ(2, w->row);
    EXPECT_EQ(1, w->column);
}

TEST_F(FetchTest, AFailingConversionMarksItsRowAndTheRowsetGoesOn)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}};
    t.rows = {{std::string("1")}, {std::string("not a number")}, {std::string("3")}};
    ASSERT_EQ(0, stmt->open(t));
    setAttr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    SQLUSMALLINT status[3];
    setPtr(SQL_ATTR_ROW_STATUS_PTR, status);
    SQLINTEGER v[3] = {0, 0, 0};
    SQLLEN ind[3];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, v, 0, ind));
    // Two rows converted, so the call as a whole succeeds with information, and the failure shows
    // only in the status of its row. v[1] is left unchecked, as a failed conversion promises
    // nothing about the buffer.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0));
    EXPECT_EQ(SQL_ROW_SUCCESS, status[0]);
    EXPECT_EQ(SQL_ROW_ERROR, status[1]);
    EXPECT_EQ(SQL_ROW_SUCCESS, status[2]);
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(3, v[2]);
    BaseErrorList* list = stmt->framework()->getDiagnostics();
    ASSERT_GE(list->getCount(), 1u);
    for (KoSize i = 0; i < list->getCount(); ++i) {
        // The record of a failed row is turned into a warning once other rows succeed; an error
        // record left beside SQL_SUCCESS_WITH_INFO would contradict the return code.
        EXPECT_TRUE(list->getErrorAt(i)->isWarning()) << i;
        EXPECT_EQ(2, list->getErrorAt(i)->row);
    }
}

TEST_F(FetchTest, WhenEveryRowFailsOneErrorRemains)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}};
    t.rows = {{std::string("x")}, {std::string("y")}};
    ASSERT_EQ(0, stmt->open(t));
    setAttr(SQL_ATTR_ROW_ARRAY_SIZE, 2);
    SQLINTEGER v[2];
    SQLLEN ind[2];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, v, 0, ind));
    // With no good row left the call itself fails. One record has to stay an error to go with
    // SQL_ERROR, and the other failure is kept as a warning, so neither row's report is lost.
    ASSERT_EQ(SQL_ERROR, stmt->SQLFetch());
    BaseErrorList* list = stmt->framework()->getDiagnostics();
    EXPECT_EQ(1u, list->getErrorCount());
    EXPECT_GE(list->getWarningCount(), 1u);
}

TEST_F(FetchTest, ExtendedFetchAnnouncesEachFailingRowWithErrorInRow)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}};
    t.rows = {{std::string("1")}, {std::string("bad")}, {std::string("3")}, {std::string("bad")}};
    ASSERT_EQ(0, stmt->open(t));
    // SQLExtendedFetch takes its rowset size from SQL_ROWSET_SIZE, not from
    // SQL_ATTR_ROW_ARRAY_SIZE, and its count and status arrays from the call rather than from
    // statement attributes.
    setAttr(SQL_ROWSET_SIZE, 4);
    SQLINTEGER v[4] = {};
    SQLLEN ind[4];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, v, 0, ind));
    SQLULEN count = 0;
    // The fifth status lies beyond the rowset of four and must keep its value.
    SQLUSMALLINT status[5] = {9, 9, 9, 9, 0xEEEE};
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &count, status));
    // Failed rows count as fetched: two good and two bad make 4.
    EXPECT_EQ(4u, count);
    const SQLUSMALLINT want[] = {SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_SUCCESS, SQL_ROW_ERROR, 0xEEEE};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(want[i], status[i]) << i;
    const std::vector<std::string> s = states();
    // One 01S01 for each of the two bad rows. The conversion errors themselves may stand beside
    // them, but only as warnings, hence the error count of 0 below.
    EXPECT_EQ(2, std::count(s.begin(), s.end(), "01S01"));
    EXPECT_EQ(0u, stmt->framework()->getDiagnostics()->getErrorCount());
    // The next call finds the end.
    ASSERT_EQ(SQL_NO_DATA, stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &count, status));
}

TEST_F(FetchTest, RetrieveDataOffMovesWithoutWriting)
{
    ASSERT_EQ(0, stmt->open(numbered(3)));
    SQLINTEGER id = 77;
    SQLLEN ind = 77;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, &ind));
    setAttr(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(77, id);
    EXPECT_EQ(77, ind);
    // The column is never asked of the driver, so switching retrieval off saves the reading of the
    // data and not just the copy into the buffer.
    EXPECT_EQ(0, stmt->getDataCalls);
}

// ---------------------------------------------------------------- binding

TEST_F(FetchTest, UnbindingTheHighestColumnLowersTheBoundRange)
{
    ASSERT_EQ(0, stmt->open(numbered(2)));
    SQLINTEGER id;
    char text[16];
    SQLLEN ind[2];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, &ind[0]));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(2, SQL_C_CHAR, text, sizeof text, &ind[1]));
    EXPECT_EQ(2, stmtAccess(stmt).maxBoundColumn());
    // A null buffer together with a null indicator unbinds the column. The bound range then ends
    // at the highest column still bound, here 1.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(2, SQL_C_CHAR, nullptr, 0, nullptr));
    EXPECT_EQ(1, stmtAccess(stmt).maxBoundColumn());
    // A column beyond the result is refused at the fetch.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(3, SQL_C_CHAR, text, sizeof text, &ind[1]));
    EXPECT_EQ(SQL_ERROR, stmt->SQLFetch());
    EXPECT_EQ("07009", state());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(3, SQL_C_CHAR, nullptr, 0, nullptr));
    // The refused fetch must not have moved the cursor: once column 3 is unbound again, this call
    // still brings row 1 and not row 2.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(1, id);
}

TEST_F(FetchTest, ABindingTheColumnCannotTakeFailsTheFetch)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}};
    t.rows = {{memInt(5)}};
    ASSERT_EQ(0, stmt->open(t));
    SQL_DATE_STRUCT d;
    SQLLEN ind;
    // Binding accepts a pair of types that cannot be converted, and the check against the column
    // comes with the fetch. An integer has no conversion to a date, hence 07006.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_TYPE_DATE, &d, 0, &ind));
    EXPECT_EQ(SQL_ERROR, stmt->SQLFetch());
    EXPECT_EQ("07006", state());
}

TEST_F(FetchTest, NullWithoutAnIndicatorIsAnErrorOfItsRow)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}};
    t.rows = {{memInt(1)}, {std::nullopt}};
    ASSERT_EQ(0, stmt->open(t));
    SQLINTEGER v = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &v, 0, nullptr));
    // The first row holds a value, so the missing indicator does no harm. Only the NULL of the
    // second row needs a place to be reported, and with a rowset of one row its failure is the
    // failure of the call.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(SQL_ERROR, stmt->SQLFetch());
    EXPECT_EQ("22002", state());
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &v, 0, &ind));
}

// ---------------------------------------------------------------- scrolling

struct ScrollStep {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    // On a step that ends in SQL_NO_DATA this and fetched are not compared; the zeros in the
    // tables only fill the place.
    int first;    // first row of the rowset (0: no rows)
    int fetched;
    // True where the rowset would have started before row 1 and was moved to row 1 instead.
    bool warnBefore;  // 01S06
};

// The steps run in order on one cursor, so each starts where the one before left it, before the
// first row or after the last included. Inserting or reordering steps changes what the later ones
// must expect. A maxRows of 0 sets no limit.
struct ScrollCase {
    std::string name;
    int rows;
    SQLULEN rowset;
    SQLULEN maxRows;
    bool spooled;
    std::vector<ScrollStep> steps;
};

// Lets a failing case be printed by its name; without it the test library has no readable form for
// this struct.
std::ostream& operator<<(std::ostream& os, const ScrollCase& c) { return os << c.name; }

class Scrolling : public FetchTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(Scrolling, OrientationTable)
{
    const ScrollCase& k = GetParam();
    // The cursor type, the spooling and the row limit are settled before the result is opened. The
    // rowset size may follow, since it matters only at the fetch.
    setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    stmt->setSpoolStatic(k.spooled);
    if (k.maxRows != 0)
        setAttr(SQL_ATTR_MAX_ROWS, k.maxRows);
    ASSERT_EQ(0, stmt->open(numbered(k.rows)));
    setAttr(SQL_ATTR_ROW_ARRAY_SIZE, k.rowset);
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(k.rowset);
    setPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    setPtr(SQL_ATTR_ROW_STATUS_PTR, status.data());
    std::vector<SQLINTEGER> ids(k.rowset);
    std::vector<SQLLEN> ind(k.rowset);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, ids.data(), 0, ind.data()));
    int n = 0;
    for (const ScrollStep& s : k.steps) {
        ++n;
        // Old ids and an old count are wiped before each step, so that a fetch which writes
        // nothing cannot pass on what the previous step left.
        std::fill(ids.begin(), ids.end(), -1);
        fetched = 99;
        const SQLRETURN rc = stmt->SQLFetchScroll(s.orientation, s.offset);
        ASSERT_EQ(s.rc, rc) << "step " << n << " " << state();
        // Nothing is read from the buffers here, but the cursor has still moved: the next step
        // shows on which side of the result it now stands.
        if (rc == SQL_NO_DATA)
            continue;
        EXPECT_EQ(static_cast<SQLULEN>(s.fetched), fetched) << "step " << n;
        for (int i = 0; i < static_cast<int>(k.rowset); ++i) {
            if (i < s.fetched) {
                EXPECT_EQ(s.first + i, ids[i]) << "step " << n << " row " << i;
                EXPECT_EQ(SQL_ROW_SUCCESS, status[i]);
            } else {
                EXPECT_EQ(SQL_ROW_NOROW, status[i]) << "step " << n << " row " << i;
            }
        }
        const std::vector<std::string> st = states();
        // Compared in both directions: a warning that is missing fails, and so does one on a step
        // that should have none.
        EXPECT_EQ(s.warnBefore, std::find(st.begin(), st.end(), "01S06") != st.end()) << "step " << n;
    }
}

const SQLRETURN OK = SQL_SUCCESS;
const SQLRETURN INFO = SQL_SUCCESS_WITH_INFO;
const SQLRETURN NONE = SQL_NO_DATA;

// A target before row 1 ends in one of two ways. If the step back is no larger than the rowset,
// the block is moved to row 1 with 01S06; if it is larger, or the cursor already stands at row 1
// or before it, the answer is SQL_NO_DATA.
std::vector<ScrollCase> scrollCases()
{
    std::vector<ScrollCase> out;
    // Both kinds of static cursor run the same tables with the same results, so an application
    // cannot tell them apart by where a fetch lands.
    for (bool spooled : {true, false}) {
        const std::string tag = spooled ? "Spooled" : "Random";
        // SQL_FETCH_LAST starts at 10 - 4 + 1 = 7 to give a full block. PRIOR from 3 aims at -1
        // and is moved to 1. ABSOLUTE -3 means 10 - 3 + 1 = 8 with three rows left. From row 3,
        // RELATIVE -5 reaches back further than the rowset of 4 and finds nothing, while -3 is
        // moved to row 1. After the end, RELATIVE -2 counts from the end and gives row 9.
        out.push_back({tag + "TenRowsRowsetFour", 10, 4, 0, spooled,
                       {{SQL_FETCH_LAST, 0, OK, 7, 4, false},
                        {SQL_FETCH_ABSOLUTE, 3, OK, 3, 4, false},
                        {SQL_FETCH_PRIOR, 0, INFO, 1, 4, true},
                        {SQL_FETCH_PRIOR, 0, NONE, 0, 0, false},
                        {SQL_FETCH_NEXT, 0, OK, 1, 4, false},
                        {SQL_FETCH_ABSOLUTE, -3, OK, 8, 3, false},
                        {SQL_FETCH_ABSOLUTE, -11, NONE, 0, 0, false},
                        {SQL_FETCH_RELATIVE, 2, OK, 2, 4, false},
                        {SQL_FETCH_RELATIVE, 0, OK, 2, 4, false},
                        {SQL_FETCH_ABSOLUTE, 3, OK, 3, 4, false},
                        {SQL_FETCH_RELATIVE, -5, NONE, 0, 0, false},
                        {SQL_FETCH_ABSOLUTE, 3, OK, 3, 4, false},
                        {SQL_FETCH_RELATIVE, -3, INFO, 1, 4, true},
                        {SQL_FETCH_FIRST, 0, OK, 1, 4, false},
                        {SQL_FETCH_NEXT, 0, OK, 5, 4, false},
                        {SQL_FETCH_NEXT, 0, OK, 9, 2, false},
                        {SQL_FETCH_NEXT, 0, NONE, 0, 0, false},
                        {SQL_FETCH_PRIOR, 0, OK, 7, 4, false},
                        {SQL_FETCH_ABSOLUTE, 11, NONE, 0, 0, false},
                        {SQL_FETCH_RELATIVE, -2, OK, 9, 2, false},
                        {SQL_FETCH_ABSOLUTE, 0, NONE, 0, 0, false},
                        {SQL_FETCH_RELATIVE, 1, OK, 1, 4, false}}});
        // The result is smaller than the rowset. ABSOLUTE -3 aims at row 0 but stays within the
        // rowset of 4, so it gives row 1 with a warning, while -5 finds nothing. LAST and PRIOR
        // after the end both start at row 1, and only PRIOR warns.
        out.push_back({tag + "TwoRowsRowsetFour", 2, 4, 0, spooled,
                       {{SQL_FETCH_ABSOLUTE, -3, INFO, 1, 2, true},
                        {SQL_FETCH_ABSOLUTE, -5, NONE, 0, 0, false},
                        {SQL_FETCH_LAST, 0, OK, 1, 2, false},
                        {SQL_FETCH_NEXT, 0, NONE, 0, 0, false},
                        {SQL_FETCH_PRIOR, 0, INFO, 1, 2, true},
                        {SQL_FETCH_FIRST, 0, OK, 1, 2, false}}});
        // With one row to a block nothing can stick out over the start, so no step of this table
        // warns. From before the first row RELATIVE 4 gives row 4, counting from an imagined row
        // 0.
        out.push_back({tag + "TenRowsRowsetOne", 10, 1, 0, spooled,
                       {{SQL_FETCH_LAST, 0, OK, 10, 1, false},
                        {SQL_FETCH_PRIOR, 0, OK, 9, 1, false},
                        {SQL_FETCH_ABSOLUTE, -10, OK, 1, 1, false},
                        {SQL_FETCH_PRIOR, 0, NONE, 0, 0, false},
                        {SQL_FETCH_RELATIVE, 4, OK, 4, 1, false},
                        {SQL_FETCH_ABSOLUTE, -11, NONE, 0, 0, false},
                        {SQL_FETCH_NEXT, 0, OK, 1, 1, false}}});
        // PRIOR after the end goes to the last row, 2, and not to the row before it: running off
        // the end counts as a position of its own.
        out.push_back({tag + "TwoRowsRowsetOne", 2, 1, 0, spooled,
                       {{SQL_FETCH_NEXT, 0, OK, 1, 1, false},
                        {SQL_FETCH_NEXT, 0, OK, 2, 1, false},
                        {SQL_FETCH_NEXT, 0, NONE, 0, 0, false},
                        {SQL_FETCH_PRIOR, 0, OK, 2, 1, false},
                        {SQL_FETCH_ABSOLUTE, -2, OK, 1, 1, false},
                        {SQL_FETCH_ABSOLUTE, 3, NONE, 0, 0, false}}});
        // The limit of 10 acts as the end of the result although 20 rows exist: the third block
        // holds rows 9 and 10 only, and row 12 is out of reach for an absolute fetch too.
        out.push_back({tag + "MaxRowsTenRowsetFour", 20, 4, 10, spooled,
                       {{SQL_FETCH_NEXT, 0, OK, 1, 4, false},
                        {SQL_FETCH_NEXT, 0, OK, 5, 4, false},
                        {SQL_FETCH_NEXT, 0, OK, 9, 2, false},
                        {SQL_FETCH_NEXT, 0, NONE, 0, 0, false},
                        {SQL_FETCH_ABSOLUTE, 12, NONE, 0, 0, false},
                        {SQL_FETCH_ABSOLUTE, 10, OK, 10, 1, false}}});
        // The extreme offsets land before the start or past the end, never
        // on a wrapped row.
        const SQLLEN most = std::numeric_limits<SQLLEN>::max();
        // This value cannot be negated within SQLLEN, so code that turns a backward offset into a
        // positive distance needs care here; least + 1 is the first one whose negation fits.
        const SQLLEN least = std::numeric_limits<SQLLEN>::min();
        for (SQLULEN rowset : {1, 4}) {
            // The start of the last full block of ten rows: 10 for one row, 10 - 4 + 1 = 7 for
            // four.
            const int last = rowset == 1 ? 10 : 7;
            const int lastCount = static_cast<int>(rowset);
            // The step after an extreme one shows where the cursor was left: PRIOR bringing the
            // last block means after the end, NEXT bringing row 1 means before the start. RELATIVE
            // most from row 3 would overflow in a plain addition, while most - 1 from row 1 adds
            // up to exactly most, the largest sum that still fits.
            out.push_back({tag + "ExtremeOffsetsRowset" + std::to_string(rowset), 10, rowset, 0, spooled,
                           {{SQL_FETCH_ABSOLUTE, 3, OK, 3, lastCount, false},
                            {SQL_FETCH_RELATIVE, most, NONE, 0, 0, false},
                            {SQL_FETCH_PRIOR, 0, OK, last, lastCount, false},
                            {SQL_FETCH_RELATIVE, least, NONE, 0, 0, false},
                            {SQL_FETCH_NEXT, 0, OK, 1, lastCount, false},
                            {SQL_FETCH_ABSOLUTE, most, NONE, 0, 0, false},
                            {SQL_FETCH_PRIOR, 0, OK, last, lastCount, false},
                            {SQL_FETCH_ABSOLUTE, least, NONE, 0, 0, false},
                            {SQL_FETCH_NEXT, 0, OK, 1, lastCount, false},
                            {SQL_FETCH_RELATIVE, most, NONE, 0, 0, false},
                            {SQL_FETCH_RELATIVE, least, NONE, 0, 0, false},
                            {SQL_FETCH_NEXT, 0, OK, 1, lastCount, false},
                            {SQL_FETCH_RELATIVE, most - 1, NONE, 0, 0, false},
                            {SQL_FETCH_RELATIVE, least + 1, NONE, 0, 0, false}}});
        }
        out.push_back({tag + "MaxRowsThreeRowsetOne", 10, 1, 3, spooled,
                       {{SQL_FETCH_ABSOLUTE, 3, OK, 3, 1, false},
                        {SQL_FETCH_NEXT, 0, NONE, 0, 0, false},
                        {SQL_FETCH_ABSOLUTE, 4, NONE, 0, 0, false}}});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Static, Scrolling, ::testing::ValuesIn(scrollCases()),
                         [](const ::testing::TestParamInfo<ScrollCase>& i) { return i.param.name; });

TEST_F(FetchTest, ForwardOnlyRefusesEveryOrientationButNext)
{
    ASSERT_EQ(0, stmt->open(numbered(3)));
    for (SQLSMALLINT o : {SQL_FETCH_FIRST, SQL_FETCH_LAST, SQL_FETCH_PRIOR, SQL_FETCH_ABSOLUTE, SQL_FETCH_RELATIVE}) {
        EXPECT_EQ(SQL_ERROR, stmt->SQLFetchScroll(o, 1)) << o;
        EXPECT_EQ("HY106", state());
    }
    // The refusals leave the cursor usable: the one allowed orientation still works on the same
    // open result.
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0));
}

TEST_F(FetchTest, ForwardOnlyMaxRowsEndsTheRowsetEarly)
{
    setAttr(SQL_ATTR_MAX_ROWS, 10);
    ASSERT_EQ(0, stmt->open(numbered(20)));
    setAttr(SQL_ATTR_ROW_ARRAY_SIZE, 4);
    SQLULEN fetched = 0;
    SQLUSMALLINT status[4];
    setPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    setPtr(SQL_ATTR_ROW_STATUS_PTR, status);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    // Ten rows in blocks of four come as 4, 4 and 2, so the limit falls inside the third block and
    // its last two statuses must say that there is no row.
    EXPECT_EQ(2u, fetched);
    const SQLUSMALLINT want[] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_NOROW, SQL_ROW_NOROW};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(want[i], status[i]);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetch());
    // The driver was asked for ten rows and no more. Neither the short block nor the call that
    // found the end tried to read row 11, though the table has it.
    EXPECT_EQ(10, stmt->fetchRowCalls);
}

struct EmptyCase {
    SQLULEN cursor;
    bool spooled;
};

class EmptyResult : public FetchTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyResult, EveryFetchFindsNoData)
{
    setAttr(SQL_ATTR_CURSOR_TYPE, GetParam().cursor);
    stmt->setSpoolStatic(GetParam().spooled);
    ASSERT_EQ(0, stmt->open(numbered(0)));
    SQLULEN fetched = 99;
    setPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetch());
    // The count is written on SQL_NO_DATA as well; an application that reads only the count must
    // not see an old value.
    EXPECT_EQ(0u, fetched);
    if (GetParam().cursor == SQL_CURSOR_STATIC) {
        for (SQLSMALLINT o : {SQL_FETCH_FIRST, SQL_FETCH_LAST, SQL_FETCH_PRIOR, SQL_FETCH_NEXT})
            EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetchScroll(o, 0)) << o;
        EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1));
        // Counting from the end needs a last row. In an empty result -1 has none to name, so it
        // finds no data like the others.
        EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, -1));
    }
    char buf[4];
    SQLLEN ind;
    // After these fetches no row is current, so reading a column is refused for the cursor's
    // state, not for the column number.
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ("24000", state());
}

INSTANTIATE_TEST_SUITE_P(Cursors, EmptyResult,
                         ::testing::Values(EmptyCase{SQL_CURSOR_FORWARD_ONLY, false},
                                           EmptyCase{SQL_CURSOR_STATIC, true}, EmptyCase{SQL_CURSOR_STATIC, false}));

TEST_F(FetchTest, RowCountProbesFindTheEnd)
{
    setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    stmt->setSpoolStatic(false);
    // The sizes include both sides of a power of two (256 and 257) and the smallest results, where
    // a search that doubles and halves its steps is most easily off by one.
    for (int rows : {0, 1, 2, 3, 17, 256, 257, 65536}) {
        ASSERT_EQ(0, stmt->open(numbered(rows, 1)));
        const int before = stmt->randomCalls;
        SQLULEN n = 99;
        ASSERT_EQ(0, stmt->getNumRows(&n));
        EXPECT_EQ(static_cast<SQLULEN>(rows), n);
        // The bound is the same for every size. A count that made one call per row would break it
        // at 256 rows already.
        EXPECT_LT(stmt->randomCalls - before, 70) << rows;
    }
}

// ---------------------------------------------------------------- bookmarks

TEST_F(FetchTest, RowNumberBookmarksBoundReadAndFetchedBy)
{
    setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    ASSERT_EQ(0, stmt->open(numbered(10)));
    setAttr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    BOOKMARK marks[3] = {};
    SQLLEN markInd[3];
    SQLINTEGER ids[3];
    SQLLEN idInd[3];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(0, SQL_C_BOOKMARK, marks, sizeof(BOOKMARK), markInd));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, ids, 0, idInd));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 4));
    for (int i = 0; i < 3; ++i) {
        // The bookmark of a row is its row number, so the block starting at row 4 carries 4, 5 and
        // 6.
        EXPECT_EQ(static_cast<BOOKMARK>(4 + i), marks[i]);
        EXPECT_EQ(4 + i, ids[i]);
    }
    // SQLGetData on column 0 gives the current row's bookmark.
    BOOKMARK got = 0;
    SQLLEN gotInd = 0;
    // With a single-row block the current row is simply the row fetched, which leaves no doubt
    // which bookmark SQLGetData must give. The bindings stay, and later fetches fill only the
    // first element of each array.
    setAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 6));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(0, SQL_C_BOOKMARK, &got, sizeof got, &gotInd));
    EXPECT_EQ(6u, got);
    // Fetching by bookmark: the bookmark plus the offset.
    std::uint64_t mark = 8;
    setPtr(SQL_ATTR_FETCH_BOOKMARK_PTR, &mark);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, -2));
    EXPECT_EQ(6, ids[0]);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, 0));
    EXPECT_EQ(8, ids[0]);
    setPtr(SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr);
    // The offset alone names no row: without a bookmark to start from, the fetch fails instead of
    // counting from the current row.
    EXPECT_EQ(SQL_ERROR, stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, 0));
    EXPECT_EQ("HY111", state());
}

// Fetching by bookmark: the bookmark's own width, then bookmark + offset,
// held to a row of the result or no data.
struct BookmarkCase {
    const char* name;
    SQLULEN use;                 // SQL_UB_VARIABLE (8 bytes) or SQL_UB_FIXED (4)
    unsigned char mark[8];       // the value SQL_ATTR_FETCH_BOOKMARK_PTR points at
    SQLLEN offset;
    SQLRETURN rc;
    // It is -1 where no row is fetched, the value the test puts into the buffer beforehand, so the
    // case also proves that nothing was written.
    int first;                   // the row fetched
};

class BookmarkOffsets : public FetchTest, public ::testing::WithParamInterface<BookmarkCase> {};

TEST_P(BookmarkOffsets, LandOnTheirRowOrFindNoData)
{
    const BookmarkCase& c = GetParam();
    setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    setAttr(SQL_ATTR_USE_BOOKMARKS, c.use);
    ASSERT_EQ(0, stmt->open(numbered(10)));
    SQLINTEGER id = -1;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, &ind));
    // The cursor is put on row 5 first, so a fetch that counted from the current row would be
    // caught: bookmark 8 with offset -2 must give row 6, not row 3.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 5));
    unsigned char mark[8];
    // The attribute takes a writable address and the case table is const, so the bytes are copied
    // to a local that outlives the fetch.
    std::memcpy(mark, c.mark, sizeof mark);
    setPtr(SQL_ATTR_FETCH_BOOKMARK_PTR, mark);
    id = -1;
    EXPECT_EQ(c.rc, stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, c.offset)) << state();
    EXPECT_EQ(c.first, id);
    // Landing outside the result is no error, however extreme the offset: SQL_NO_DATA comes
    // without any record.
    EXPECT_EQ(0u, records()) << state();
}

const SQLLEN kMost = std::numeric_limits<SQLLEN>::max();
const SQLLEN kLeast = std::numeric_limits<SQLLEN>::min();

// Each sum is worked out before it is held to the ten rows: 8 - 2 gives row 6, 10 + 1 is past the
// end, 1 - 1 names row 0, which does not exist. A target before row 1 is not moved to row 1 as in
// scrolling; 3 - 5 finds no data. In VariableHighBytesCount, reading only the low four bytes would
// wrongly give row 3, while the fixed bookmark must ignore what follows its four bytes.
const BookmarkCase kBookmarks[] = {
    {"Variable", SQL_UB_VARIABLE, {8}, 0, SQL_SUCCESS, 8},
    {"VariableBack", SQL_UB_VARIABLE, {8}, -2, SQL_SUCCESS, 6},
    {"VariableHighBytesCount", SQL_UB_VARIABLE, {3, 0, 0, 0, 1}, 0, SQL_NO_DATA, -1},
    {"VariableLargest", SQL_UB_VARIABLE, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, SQL_NO_DATA, -1},
    {"LargestBackToNothing", SQL_UB_VARIABLE, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -5, SQL_NO_DATA, -1},
    {"MostOffset", SQL_UB_VARIABLE, {8}, kMost, SQL_NO_DATA, -1},
    {"LeastOffset", SQL_UB_VARIABLE, {8}, kLeast, SQL_NO_DATA, -1},
    {"BeforeTheFirstRow", SQL_UB_VARIABLE, {3}, -5, SQL_NO_DATA, -1},
    {"OneBeforeTheFirstRow", SQL_UB_VARIABLE, {1}, -2, SQL_NO_DATA, -1},
    {"ZeroTarget", SQL_UB_VARIABLE, {1}, -1, SQL_NO_DATA, -1},
    {"PastTheEnd", SQL_UB_VARIABLE, {10}, 1, SQL_NO_DATA, -1},
    {"FixedReadsFourBytes", SQL_UB_FIXED, {7, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}, 0, SQL_SUCCESS, 7},
    {"FixedMostOffset", SQL_UB_FIXED, {7}, kMost, SQL_NO_DATA, -1},
    {"FixedLeastOffset", SQL_UB_FIXED, {7}, kLeast, SQL_NO_DATA, -1},
};
INSTANTIATE_TEST_SUITE_P(Cases, BookmarkOffsets, ::testing::ValuesIn(kBookmarks),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FetchTest, BookmarksWhereNoneAreOn)
{
    setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    ASSERT_EQ(0, stmt->open(numbered(3)));
    BOOKMARK mark = 1;
    SQLLEN ind;
    setPtr(SQL_ATTR_FETCH_BOOKMARK_PTR, &mark);
    EXPECT_EQ(SQL_ERROR, stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, 0));
    EXPECT_EQ("HY106", state());
    // Makes a row current, so that the refusal of column 0 below is about the column and not about
    // a missing position.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(0, SQL_C_BOOKMARK, &mark, sizeof mark, &ind));
    EXPECT_EQ("07009", state());
    // With bookmarks off there is no column 0 to bind.
    EXPECT_EQ(SQL_ERROR, stmt->SQLBindCol(0, SQL_C_BOOKMARK, &mark, sizeof mark, &ind));
    EXPECT_EQ("07009", state());
    // Bound while they were on and turned off since: the fetch refuses it.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE));
    setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(0, SQL_C_BOOKMARK, &mark, sizeof mark, &ind));
    setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF);
    ASSERT_EQ(0, stmt->open(numbered(3)));
    EXPECT_EQ(SQL_ERROR, stmt->SQLFetch());
    EXPECT_EQ("07009", state());
}

}  // namespace

// An explicit row descriptor lists the statements that checked it.  One that
// is freed, or takes another descriptor, leaves the list: else it grows with
// every statement of a long-lived descriptor (each fetch scans it) and a new
// statement made at a freed one's address passes for checked.
TEST(SharedRowDescriptor, StatementsLeaveItsCheckedListWhenFreedOrMovedOn)
{
    MemoryConnection connection;
    // The test owns this descriptor; dropping a statement that uses it does not free it. It is
    // deleted at the end, after the last of its statements has gone and before the connection is.
    auto* shared = new BaseAXDWR(&connection);
    SQLINTEGER key = 0;
    struct Leave {
        const char* how;
        bool freed;
    };
    // Both ways of leaving run on the same descriptor, so the second round also depends on the
    // first having left the list empty.
    for (const Leave& leave : {Leave{"freed", true}, Leave{"given its own back", false}}) {
        SCOPED_TRACE(leave.how);
        RowsStatement* first = nullptr;
        for (int n = 1; n <= 3; ++n) {
            auto* s = newTestStatement<RowsStatement>(&connection);
            ASSERT_EQ(0, s->initialize());
            ASSERT_EQ(SQL_SUCCESS, s->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, shared, 0));
            // Bound once, through the first: a binding empties the list.
            if (n == 1) {
                // The binding lands in the shared descriptor, which is why the second and third
                // statements fetch into key without binding anything themselves.
                ASSERT_EQ(SQL_SUCCESS, s->SQLBindCol(1, SQL_C_SLONG, &key, 0, nullptr));
            }
            // Reset for each statement, so the 1 expected below can only come from its own fetch.
            key = 0;
            ASSERT_EQ(0, s->open(numbered(2)));
            ASSERT_EQ(SQL_SUCCESS, s->SQLFetch()) << firstState(s->framework()->getDiagnostics());
            EXPECT_EQ(1, key);
            // A statement enters the list at its fetch. The first stays throughout and each later
            // one leaves before the next is made, so the count is 2 for both; if the second had
            // stayed, the third would make it 3.
            EXPECT_EQ(n == 1 ? 1 : 2, shared->boundStatementCount);
            if (n == 1) {
                first = s;
                continue;
            }
            if (leave.freed) {
                ASSERT_EQ(SQL_SUCCESS, s->SQLFreeStmt(SQL_DROP));
            } else {
                // A null descriptor handle gives the statement back the row descriptor it was
                // created with.
                ASSERT_EQ(SQL_SUCCESS, s->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, nullptr, 0));
                // Checked before the drop, so that it is the change of descriptor that must
                // shorten the list and not the freeing that follows.
                EXPECT_EQ(1, shared->boundStatementCount);
                ASSERT_EQ(SQL_SUCCESS, s->SQLFreeStmt(SQL_DROP));
            }
            EXPECT_EQ(1, shared->boundStatementCount);
            // The count alone could hide that the wrong entry was removed: the one left has to be
            // the first statement.
            EXPECT_EQ(1, shared->isStmtBound(first->framework()));
        }
        ASSERT_EQ(SQL_SUCCESS, first->SQLFreeStmt(SQL_DROP));
        EXPECT_EQ(0, shared->boundStatementCount);
    }
    delete shared;
}
