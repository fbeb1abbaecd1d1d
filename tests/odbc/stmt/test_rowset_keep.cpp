// A forward-only block whose driver keeps its rows: a row the driver cannot
// keep is an error row of that fetch and the rows go on; SQLGetData on
// another row of the block has the driver decode its kept copy, on the
// current one it does not; without kept rows only the current row is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rows_statement.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"
#include "odbc/conn/conn_access.h"

namespace {

MemTable numbered(int rows)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 20}};
    for (int r = 1; r <= rows; ++r)
        t.rows.push_back({memInt(r), "row" + std::to_string(r)});
    return t;
}

// Keeps the row number of each rowset row; keeping fails at failAt (rowset
// rows from 0, -1 never); keeps nothing at all when keep is off.
class KeepingStatement : public RowsStatement {
public:
    KeepingStatement() = default;
    void attached()
    {
        RowsStatement::attached();
        ConnAccess::profile(stmtAccess(this).connection()).forwardOnlyMask =
            CURSOR_CAP_EMUL_POSITION | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
    }
    int keepRowsetRow(SQLULEN row) override
    {
        if (!keep)
            return 0;
        lastFetched = current;
        if (static_cast<long>(row) == failAt) {
            *addOdbcError(ODBC_HY001) << ": row not kept";
            return 1;
        }
        kept.resize(row + 1, 0);
        kept[row] = current;
        return 0;
    }
    int restoreRowsetRow(SQLULEN row) override
    {
        ++restores;
        if (!keep)
            return RowsStatement::restoreRowsetRow(row);
        current = kept[row];
        return 0;
    }
    void dropRowsetRows() override
    {
        ++drops;
        // The driver stands on the last row it fetched again.
        if (!kept.empty())
            current = lastFetched;
        kept.clear();
    }

    bool keep = true;
    long failAt = -1;
    std::vector<size_t> kept;
    size_t lastFetched = 0;
    int restores = 0;
    int drops = 0;
};

class RowsetKeep : public ::testing::Test {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<KeepingStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_ROW_STATUS_PTR, status, 0));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, keys, 0, nullptr));
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    std::string state() { return firstState(stmt->framework()->getDiagnostics()); }
    // Column 2 of rowset row r (1-based) after SQLSetPos positions on it.
    std::string textOfRow(SQLSETPOSIROW r, SQLRETURN* rc)
    {
        *rc = stmt->SQLSetPos(r, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        if (*rc != SQL_SUCCESS)
            return "<setpos " + state() + ">";
        char text[32] = {};
        SQLLEN length = 0;
        *rc = stmt->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &length);
        return SQL_SUCCEEDED(*rc) ? std::string(text) : "<" + state() + ">";
    }

    MemoryConnection connection;
    KeepingStatement* stmt = nullptr;
    SQLINTEGER keys[4] = {};
    SQLUSMALLINT status[4] = {};
    SQLULEN fetched = 0;
};

TEST_F(RowsetKeep, ARowThatCannotBeKeptIsAnErrorRowAndNoRowIsLost)
{
    stmt->failAt = 2;
    ASSERT_EQ(0, stmt->open(numbered(6)));
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLFetch());
    EXPECT_EQ("HY001", state());
    EXPECT_EQ(4u, fetched);
    const SQLUSMALLINT want[] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_SUCCESS};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(want[i], status[i]) << i;
        EXPECT_EQ(i + 1, keys[i]);
    }
    // The error row cannot be positioned on; its neighbours answer SQLGetData.
    SQLRETURN rc = SQL_SUCCESS;
    EXPECT_EQ("<setpos HY109>", textOfRow(3, &rc));
    EXPECT_EQ("row2", textOfRow(2, &rc));
    EXPECT_EQ(SQL_SUCCESS, rc);
    // The next block goes on after the failed row.
    stmt->failAt = -1;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ(5, keys[0]);
    EXPECT_EQ(6, keys[1]);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetch());
}

TEST_F(RowsetKeep, OnlyAnotherRowIsDecodedAgain)
{
    ASSERT_EQ(0, stmt->open(numbered(6)));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    SQLRETURN rc = SQL_ERROR;
    // The driver stands on the block's last row: no restore for it.
    EXPECT_EQ("row4", textOfRow(4, &rc));
    EXPECT_EQ(0, stmt->restores);
    const struct {
        SQLSETPOSIROW row;
        const char* text;
        int restores;
    } steps[] = {{1, "row1", 1}, {1, "row1", 1}, {3, "row3", 2}, {4, "row4", 3}};
    for (const auto& s : steps) {
        EXPECT_EQ(s.text, textOfRow(s.row, &rc));
        EXPECT_EQ(SQL_SUCCESS, rc);
        EXPECT_EQ(s.restores, stmt->restores) << s.text;
    }
    // The next block drops the kept rows first.
    const int drops = stmt->drops;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(drops + 1, stmt->drops);
    EXPECT_EQ("row5", textOfRow(1, &rc));
}

TEST_F(RowsetKeep, WithoutKeptRowsOnlyTheCurrentRowIsRead)
{
    stmt->keep = false;
    ASSERT_EQ(0, stmt->open(numbered(6)));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    SQLRETURN rc = SQL_SUCCESS;
    EXPECT_EQ("row4", textOfRow(4, &rc));
    EXPECT_EQ("<HY109>", textOfRow(1, &rc));
    EXPECT_EQ(SQL_ERROR, rc);
}

// Single rows on the short way, one call between two fetches: the fetch
// after it goes on from the right row, and drops the rows a block kept (an
// idle cancel closes the cursor: nothing more is read from it).
enum Between { IDLE_CANCEL, BLOCK_BETWEEN, POSITION_AND_GET_DATA, BOUND_BEYOND, UNBOUND };

struct BetweenCase {
    const char* name;
    Between change;
    SQLRETURN rc;       // the fetch after the change
    const char* state;  // its first record's SQLSTATE, "" for none
    int key;            // the key it delivers, 0 for none
    int drops;          // kept blocks dropped on the way
};

const BetweenCase kBetween[] = {
    {"IdleCancelClosesTheCursor", IDLE_CANCEL, SQL_ERROR, "HY010", 0, 0},
    {"BlockInBetweenIsDropped", BLOCK_BETWEEN, SQL_SUCCESS, "", 7, 1},
    {"PositionAndGetData", POSITION_AND_GET_DATA, SQL_SUCCESS, "", 3, 0},
    {"ColumnBoundBeyondTheResult", BOUND_BEYOND, SQL_ERROR, "07009", 0, 0},
    {"ColumnsUnbound", UNBOUND, SQL_SUCCESS, "", 0, 0},
};

class ShortWayBetween : public RowsetKeep, public ::testing::WithParamInterface<BetweenCase> {};

TEST_P(ShortWayBetween, NextFetchHonoursTheChange)
{
    const BetweenCase& c = GetParam();
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
    ASSERT_EQ(0, stmt->open(numbered(8)));
    for (int key = 1; key <= 2; ++key) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch()) << state();
        EXPECT_EQ(key, keys[0]);
    }
    SQLRETURN rc = SQL_ERROR;
    SQLINTEGER beyond = 0;
    switch (c.change) {
    case IDLE_CANCEL:
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLCancel()) << state();
        break;
    case BLOCK_BETWEEN:
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch()) << state();
        EXPECT_EQ(4u, fetched);
        EXPECT_EQ(6, keys[3]);
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
        break;
    case POSITION_AND_GET_DATA:
        EXPECT_EQ("row2", textOfRow(1, &rc));
        EXPECT_EQ(SQL_SUCCESS, rc);
        break;
    case BOUND_BEYOND:
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(3, SQL_C_SLONG, &beyond, 0, nullptr));
        break;
    case UNBOUND:
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_UNBIND));
        break;
    }
    const int drops = stmt->drops;
    keys[0] = -1;
    fetched = 99;
    ASSERT_EQ(c.rc, stmt->SQLFetch()) << state();
    EXPECT_EQ(c.state, state());
    EXPECT_EQ(c.drops, stmt->drops - drops);
    if (c.rc != SQL_SUCCESS)
        return;
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(SQL_ROW_SUCCESS, status[0]);
    EXPECT_EQ(c.key != 0 ? c.key : -1, keys[0]);
    // And the short way goes on from there.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch()) << state();
    EXPECT_EQ(c.key != 0 ? c.key + 1 : -1, keys[0]);
}

INSTANTIATE_TEST_SUITE_P(Changes, ShortWayBetween, ::testing::ValuesIn(kBetween),
                         [](const ::testing::TestParamInfo<BetweenCase>& c) { return std::string(c.param.name); });

}  // namespace
