// SQLGetData under the connection's SQL_GETDATA_EXTENSIONS: a column read
// in order after the bound ones always; a bound column, one among the bound
// ones and one before the last column read only as the answer allows (07009
// otherwise).  And column 0 under a cursor with the driver's own bookmarks:
// read from the driver like any column, by SQLGetData and by every call that
// fills bound columns, on every row afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rows_statement.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"
#include "odbc/conn/conn_access.h"

namespace {

struct ExtensionCase {
    const char* name;
    SQLUINTEGER answer;  // of SQL_GETDATA_EXTENSIONS
    // Each read: SQL_SUCCESS, or SQL_ERROR with 07009.
    SQLRETURN afterBound;
    SQLRETURN bound;
    SQLRETURN amongBound;
    SQLRETURN beforeLastRead;
};

// Columns 1 and 3 of five are bound.
class GetDataExtensions : public ::testing::TestWithParam<ExtensionCase> {
protected:
    void SetUp() override
    {
        connection.setRecord({SQL_GETDATA_EXTENSIONS, GetParam().answer, nullptr, KO_INFO_U32});
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_NE(nullptr, stmt);
        ASSERT_EQ(0, stmt->initialize());
        MemTable t;
        t.columns = {{SQL_INTEGER, 10}, {SQL_INTEGER, 10}, {SQL_INTEGER, 10}, {SQL_INTEGER, 10}, {SQL_INTEGER, 10}};
        t.rows = {{memInt(1), memInt(2), memInt(3), memInt(4), memInt(5)}};
        ASSERT_EQ(0, stmt->open(t));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &bound1, 0, &ind1));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(3, SQL_C_SLONG, &bound3, 0, &ind3));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }

    // Reads column as an integer; expects rc (and 07009 with an error) and
    // the column's value on success.
    void read(SQLUSMALLINT column, SQLRETURN rc)
    {
        SQLINTEGER v = -1;
        SQLLEN ind = -7;
        EXPECT_EQ(rc, stmt->SQLGetData(column, SQL_C_SLONG, &v, 0, &ind)) << "column " << column;
        if (rc == SQL_SUCCESS) {
            EXPECT_EQ(static_cast<SQLINTEGER>(column), v) << "column " << column;
        } else {
            EXPECT_EQ("07009", firstState(stmt->framework()->getDiagnostics())) << "column " << column;
            EXPECT_EQ(-1, v) << "column " << column;
        }
    }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
    SQLINTEGER bound1 = 0, bound3 = 0;
    SQLLEN ind1 = 0, ind3 = 0;
};

TEST_P(GetDataExtensions, AnUnboundColumnAfterTheBoundOnes)
{
    read(4, GetParam().afterBound);
    read(5, GetParam().afterBound);
}

TEST_P(GetDataExtensions, ABoundColumn)
{
    read(3, GetParam().bound);
}

TEST_P(GetDataExtensions, AnUnboundColumnAmongTheBoundOnes)
{
    read(2, GetParam().amongBound);
}

TEST_P(GetDataExtensions, AColumnBeforeTheLastOneRead)
{
    read(5, SQL_SUCCESS);
    read(4, GetParam().beforeLastRead);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GetDataExtensions,
    ::testing::Values(
        ExtensionCase{"TheServices", SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND, SQL_SUCCESS,
                      SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS},
        ExtensionCase{"None", 0, SQL_SUCCESS, SQL_ERROR, SQL_ERROR, SQL_ERROR},
        ExtensionCase{"AnyColumnOnly", SQL_GD_ANY_COLUMN, SQL_SUCCESS, SQL_ERROR, SQL_SUCCESS, SQL_ERROR},
        ExtensionCase{"AnyColumnAnyOrder", SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER, SQL_SUCCESS, SQL_ERROR, SQL_SUCCESS,
                      SQL_SUCCESS}),
    [](const auto& i) { return std::string(i.param.name); });

// A driver that keeps bookmarks of its own: column 0 is its value of the
// current row (1000 + the row's number).
class OwnBookmarksStatement : public RowsStatement {
public:
    int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutString* out, const KoCellRead& read) override
    {
        if (column != 0)
            return RowsStatement::getData(column, cType, out, read);
        ++bookmarkReads;
        if (failMarkOfRow != 0 && current == failMarkOfRow) {
            *addOdbcError(ODBC_HY000) << ": no bookmark for this row";
            return 1;
        }
        const std::int64_t mark = 1000 + static_cast<std::int64_t>(current);
        KoColumnDesc desc;
        desc.sqlType = SQL_BIGINT;
        desc.columnSize = 19;
        desc.octetLength = 8;
        return ::convertInternalToC(&fetchExtras(framework())->context, read.position, 0, desc, cType, out, &mark,
                                    sizeof mark, getInternalType(SQL_BIGINT, 0), nullptr);
    }
    // With keep on, the rows of a forward-only block are kept, so that
    // SQLSetPos can stand on each.
    int keepRowsetRow(SQLULEN row) override
    {
        if (keep) {
            kept.resize(row + 1, 0);
            kept[row] = current;
        }
        return 0;
    }
    int restoreRowsetRow(SQLULEN row) override
    {
        if (!keep)
            return RowsStatement::restoreRowsetRow(row);
        current = kept[row];
        return 0;
    }
    int bookmarkReads = 0;
    size_t failMarkOfRow = 0;  // the row whose bookmark cannot be read (0: none)
    bool keep = false;
    std::vector<size_t> kept;
};

struct BookmarkCase {
    const char* name;
    std::uint64_t capabilities;  // of the forward-only cursor
    SQLULEN useBookmarks;
    SQLRETURN rc;
    SQLBIGINT value;   // read on success
    int driverReads;   // bookmark reads the driver served
};

class OwnBookmarks : public ::testing::TestWithParam<BookmarkCase> {};

TEST_P(OwnBookmarks, ColumnZero)
{
    const BookmarkCase& c = GetParam();
    MemoryConnection connection;
    auto* stmt = newTestStatement<OwnBookmarksStatement>(&connection);
    ASSERT_NE(nullptr, stmt);
    ASSERT_EQ(0, stmt->initialize());
    ConnAccess::profile(connection).forwardOnlyMask = c.capabilities;
    ASSERT_TRUE(SQL_SUCCEEDED(
        stmt->SQLSetStmtAttrW(SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(c.useBookmarks), 0)));
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}};
    t.rows = {{memInt(7)}, {memInt(8)}};
    ASSERT_EQ(0, stmt->open(t));
    // Column 0 as a preparation with bookmarks on describes it.
    auto* bookmark = static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(0));
    ASSERT_NE(nullptr, bookmark);
    bookmark->setType(SQL_BIGINT);
    bookmark->octetLength = 8;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    SQLBIGINT mark = -1;
    SQLLEN ind = -7;
    EXPECT_EQ(c.rc, stmt->SQLGetData(0, SQL_C_SBIGINT, &mark, 0, &ind))
        << firstState(stmt->framework()->getDiagnostics());
    if (c.rc == SQL_SUCCESS) {
        EXPECT_EQ(c.value, mark);
        EXPECT_EQ(8, ind);
    } else {
        EXPECT_EQ("07009", firstState(stmt->framework()->getDiagnostics()));
    }
    EXPECT_EQ(c.driverReads, stmt->bookmarkReads);
    // The row's columns read on as before.
    SQLINTEGER v = 0;
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_SLONG, &v, 0, &ind));
    EXPECT_EQ(8, v);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(
    Cursors, OwnBookmarks,
    ::testing::Values(
        // The driver's own bookmarks: its value of the row.
        BookmarkCase{"DriversOwn", CURSOR_CAP_BOOKMARK, SQL_UB_VARIABLE, SQL_SUCCESS, 1002, 1},
        // Row numbers: the framework's, the driver is not asked.
        BookmarkCase{"RowNumbers", CURSOR_CAP_ROW_NUMBER_BOOKMARK, SQL_UB_VARIABLE, SQL_SUCCESS, 2, 0},
        BookmarkCase{"BookmarksOff", CURSOR_CAP_BOOKMARK, SQL_UB_OFF, SQL_ERROR, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// Column 0 bound under the driver's own bookmarks is filled as any bound
// column: each row of the rowset gets the driver's bookmark of that row, by
// the three fetch calls and by SQLSetPos's refresh, bound row-wise and
// column-wise; a bookmark that cannot be read makes its row an error row.
enum class Filler { Fetch, FetchScroll, ExtendedFetch, SetPosRefresh };

struct BoundMarkCase {
    const char* name;
    Filler filler;
    bool rowWise;
    size_t failRow;  // the row whose bookmark the driver cannot read (0: none)
};

struct MarkRow {
    SQLBIGINT mark;
    SQLLEN markInd;
    SQLINTEGER value;
    SQLLEN valueInd;
};

class BoundOwnBookmarks : public ::testing::TestWithParam<BoundMarkCase> {
protected:
    static constexpr SQLULEN kRowset = 3;

    void SetUp() override
    {
        const BoundMarkCase& c = GetParam();
        stmt = newTestStatement<OwnBookmarksStatement>(&connection);
        ASSERT_NE(nullptr, stmt);
        ASSERT_EQ(0, stmt->initialize());
        if (c.filler == Filler::SetPosRefresh) {
            // A static cursor the driver reads by row number, with bookmarks of its own.
            ConnAccess::profile(connection).staticMask =
                CURSOR_CAP_BOOKMARK | CURSOR_CAP_POS_REFRESH | CURSOR_CAP_LOCK_NO_CHANGE;
            set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
        } else {
            ConnAccess::profile(connection).forwardOnlyMask = CURSOR_CAP_BOOKMARK;
        }
        set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
        MemTable t;
        t.columns = {{SQL_INTEGER, 10}};
        t.rows = {{memInt(7)}, {memInt(8)}, {memInt(9)}, {memInt(10)}};
        ASSERT_EQ(0, stmt->open(t));
        auto* bookmark = static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(0));
        ASSERT_NE(nullptr, bookmark);
        bookmark->setType(SQL_BIGINT);
        bookmark->octetLength = 8;
        set(c.filler == Filler::ExtendedFetch ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE, kRowset);
        if (c.filler != Filler::ExtendedFetch) {
            ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        }
        wipe();
        if (c.rowWise) {
            set(SQL_ATTR_ROW_BIND_TYPE, sizeof(MarkRow));
            ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(0, SQL_C_SBIGINT, &rows[0].mark, 8, &rows[0].markInd));
            ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &rows[0].value, 0, &rows[0].valueInd));
        } else {
            ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(0, SQL_C_SBIGINT, marks, 8, markInds));
            ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, values, 0, valueInds));
        }
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    void set(SQLINTEGER attribute, SQLULEN value)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(stmt->SQLSetStmtAttrW(attribute, reinterpret_cast<SQLPOINTER>(value), 0)))
            << attribute << ": " << firstState(stmt->framework()->getDiagnostics());
    }
    void wipe(bool statusesToo = true)
    {
        for (SQLULEN i = 0; i < kRowset; ++i) {
            rows[i] = MarkRow{-1, -7, -1, -7};
            marks[i] = -1;
            markInds[i] = -7;
            values[i] = -1;
            valueInds[i] = -7;
            if (statusesToo)
                statuses[i] = 0xEEEE;
        }
    }
    // One fetch of the next rowset by the case's call.
    SQLRETURN fetch()
    {
        switch (GetParam().filler) {
        case Filler::FetchScroll: return stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0);
        case Filler::ExtendedFetch: {
            SQLULEN count = 0;
            return stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &count, statuses);
        }
        default: return stmt->SQLFetch();
        }
    }
    // Row i of the rowset as the application's buffers hold it.
    MarkRow row(SQLULEN i) const
    {
        return GetParam().rowWise ? rows[i] : MarkRow{marks[i], markInds[i], values[i], valueInds[i]};
    }
    // Rows first.. of the table fill the rowset's first n rows; the row that
    // failed has status SQL_ROW_ERROR.
    void expectRows(size_t first, SQLULEN n, size_t failRow)
    {
        for (SQLULEN i = 0; i < n; ++i) {
            const size_t tableRow = first + i;
            const MarkRow r = row(i);
            EXPECT_EQ(static_cast<SQLINTEGER>(6 + tableRow), r.value) << "row " << tableRow;
            if (tableRow == failRow) {
                EXPECT_EQ(SQL_ROW_ERROR, statuses[i]) << "row " << tableRow;
                continue;
            }
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[i]) << "row " << tableRow;
            EXPECT_EQ(static_cast<SQLBIGINT>(1000 + tableRow), r.mark) << "row " << tableRow;
            EXPECT_EQ(8, r.markInd) << "row " << tableRow;
        }
    }

    MemoryConnection connection;
    OwnBookmarksStatement* stmt = nullptr;
    MarkRow rows[kRowset] = {};
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInds[kRowset] = {};
    SQLINTEGER values[kRowset] = {};
    SQLLEN valueInds[kRowset] = {};
    SQLUSMALLINT statuses[kRowset] = {};
};

TEST_P(BoundOwnBookmarks, EachRowGetsItsOwnBookmark)
{
    const BoundMarkCase& c = GetParam();
    const SQLRETURN expected = c.failRow != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    if (c.filler == Filler::SetPosRefresh) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch()) << firstState(stmt->framework()->getDiagnostics());
        wipe(false);
        const int before = stmt->bookmarkReads;
        stmt->failMarkOfRow = c.failRow;
        EXPECT_EQ(expected, stmt->SQLSetPos(0, SQL_REFRESH, SQL_LOCK_NO_CHANGE))
            << firstState(stmt->framework()->getDiagnostics());
        EXPECT_EQ(before + 3, stmt->bookmarkReads);
        expectRows(1, kRowset, c.failRow);
        return;
    }
    stmt->failMarkOfRow = c.failRow;
    ASSERT_EQ(expected, fetch()) << firstState(stmt->framework()->getDiagnostics());
    expectRows(1, kRowset, c.failRow);
    EXPECT_EQ(3, stmt->bookmarkReads);
    // The next rowset holds the last row alone.
    wipe();
    ASSERT_EQ(SQL_SUCCESS, fetch()) << firstState(stmt->framework()->getDiagnostics());
    expectRows(4, 1, c.failRow);
    EXPECT_EQ(SQL_ROW_NOROW, statuses[1]);
    EXPECT_EQ(4, stmt->bookmarkReads);
}

INSTANTIATE_TEST_SUITE_P(
    Fillers, BoundOwnBookmarks,
    ::testing::Values(BoundMarkCase{"FetchColumnWise", Filler::Fetch, false, 0},
                      BoundMarkCase{"FetchRowWise", Filler::Fetch, true, 0},
                      BoundMarkCase{"FetchScrollColumnWise", Filler::FetchScroll, false, 0},
                      BoundMarkCase{"FetchScrollRowWise", Filler::FetchScroll, true, 0},
                      BoundMarkCase{"ExtendedFetchColumnWise", Filler::ExtendedFetch, false, 0},
                      BoundMarkCase{"ExtendedFetchRowWise", Filler::ExtendedFetch, true, 0},
                      BoundMarkCase{"SetPosRefreshColumnWise", Filler::SetPosRefresh, false, 0},
                      BoundMarkCase{"SetPosRefreshRowWise", Filler::SetPosRefresh, true, 0},
                      BoundMarkCase{"FetchUnreadableMark", Filler::Fetch, false, 2},
                      BoundMarkCase{"FetchScrollUnreadableMarkRowWise", Filler::FetchScroll, true, 2},
                      BoundMarkCase{"ExtendedFetchUnreadableMark", Filler::ExtendedFetch, false, 2},
                      BoundMarkCase{"SetPosRefreshUnreadableMark", Filler::SetPosRefresh, true, 2}),
    [](const auto& i) { return std::string(i.param.name); });

// A fetch, or SQLSetPos to another row of the rowset, starts every column
// afresh: column 0 of the next row is the driver's, however the row before
// ended (here with a column read whole and nothing bound).
enum class Mover { Fetch, FetchScroll, SetPosPosition };

struct AfreshCase {
    const char* name;
    SQLUSMALLINT lastRead;  // the column read whole on the row before
    Mover mover;            // how the cursor reaches the next row
};

class OwnBookmarkAfresh : public ::testing::TestWithParam<AfreshCase> {};

TEST_P(OwnBookmarkAfresh, ColumnZeroOfTheNextRowIsTheDrivers)
{
    const AfreshCase& c = GetParam();
    MemoryConnection connection;
    auto* stmt = newTestStatement<OwnBookmarksStatement>(&connection);
    ASSERT_NE(nullptr, stmt);
    ASSERT_EQ(0, stmt->initialize());
    ConnAccess::profile(connection).forwardOnlyMask = CURSOR_CAP_BOOKMARK;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0));
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}};
    t.rows = {{memInt(7)}, {memInt(8)}};
    // SQLSetPos moves within a rowset of both rows.
    if (c.mover == Mover::SetPosPosition) {
        stmt->keep = true;
        ConnAccess::profile(connection).forwardOnlyMask |= CURSOR_CAP_EMUL_POSITION | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0));
    }
    ASSERT_EQ(0, stmt->open(t));
    auto* bookmark = static_cast<BaseIRDRecord*>(stmtAccess(stmt).ird()->getRecord(0));
    ASSERT_NE(nullptr, bookmark);
    bookmark->setType(SQL_BIGINT);
    bookmark->octetLength = 8;
    const auto next = [&] {
        switch (c.mover) {
        case Mover::Fetch: return stmt->SQLFetch();
        case Mover::FetchScroll: return stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0);
        case Mover::SetPosPosition: return stmt->SQLSetPos(2, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        }
        return SQLRETURN{SQL_ERROR};
    };
    ASSERT_EQ(SQL_SUCCESS, c.mover == Mover::SetPosPosition ? stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0) : next());
    SQLBIGINT mark = -1;
    SQLLEN ind = -7;
    if (c.lastRead == 0) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(0, SQL_C_SBIGINT, &mark, 0, &ind));
        ASSERT_EQ(1001, mark);
    } else {
        SQLINTEGER v = 0;
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(c.lastRead, SQL_C_SLONG, &v, 0, &ind))
            << firstState(stmt->framework()->getDiagnostics());
        ASSERT_EQ(7, v);
    }
    // Read whole: the column has no more.
    SQLINTEGER again = 0;
    if (c.lastRead != 0)
        EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(c.lastRead, SQL_C_SLONG, &again, 0, &ind));
    else
        EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(0, SQL_C_SBIGINT, &mark, 0, &ind));
    const int before = stmt->bookmarkReads;
    ASSERT_EQ(SQL_SUCCESS, next()) << firstState(stmt->framework()->getDiagnostics());
    mark = -1;
    ind = -7;
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLGetData(0, SQL_C_SBIGINT, &mark, 0, &ind))
        << firstState(stmt->framework()->getDiagnostics());
    EXPECT_EQ(1002, mark);
    EXPECT_EQ(8, ind);
    EXPECT_EQ(before + 1, stmt->bookmarkReads);
    SQLINTEGER value = 0;
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_SLONG, &value, 0, &ind));
    EXPECT_EQ(8, value);
    EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnBookmarkAfresh,
                         ::testing::Values(AfreshCase{"AfterColumnZero", 0, Mover::Fetch},
                                           AfreshCase{"AfterColumnOne", 1, Mover::Fetch},
                                           AfreshCase{"AfterColumnZeroScroll", 0, Mover::FetchScroll},
                                           AfreshCase{"AfterColumnOneScroll", 1, Mover::FetchScroll},
                                           AfreshCase{"AfterColumnZeroSetPos", 0, Mover::SetPosPosition},
                                           AfreshCase{"AfterColumnOneSetPos", 1, Mover::SetPosPosition}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
