// SQLGetData under the connection's SQL_GETDATA_EXTENSIONS: a column read
// in order after the bound ones always; a bound column, one among the bound
// ones and one before the last column read only as the answer allows (07009
// otherwise).  And column 0 under a cursor with the driver's own bookmarks:
// read from the driver like any column.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rows_statement.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"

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
        const std::int64_t mark = 1000 + static_cast<std::int64_t>(current);
        KoColumnDesc desc;
        desc.sqlType = SQL_BIGINT;
        desc.columnSize = 19;
        desc.octetLength = 8;
        return ::convertInternalToC(&fetchExtras(framework())->context, read.position, 0, desc, cType, out, &mark,
                                    sizeof mark, getInternalType(SQL_BIGINT, 0), nullptr);
    }
    int bookmarkReads = 0;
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
    connection.forwardOnlyMask = c.capabilities;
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

}  // namespace
