// A value written straight into a column's bound buffers at the rowset's
// current row: column-wise and row-wise arrays, NULLs, truncation and
// conversion errors, and nothing written outside the row's element.  Also:
// the statement's conversions ask its connection which SQL types it reads
// as raw bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rows_statement.h"
#include "stmt_test_util.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// These tests bind client buffers to a one-row, two-column in-memory result, place the cursor
// inside the rowset without fetching, and call convertInternalToC directly. The kWrites table
// drives the same values through two buffer layouts, each prefilled so that a stray write shows
// up. Binding has to come before the write, which finds its target through the bound column.
// Separate tests cover columns without a usable binding, an interrupted SQLGetData read and the
// connection's answer about raw types.
const unsigned char kGuard = 0xAB;

struct WriteCase {
    const char* name;
    SQLUSMALLINT column;     // 1 VARCHAR(20), 2 INTEGER
    SQLSMALLINT cType;
    // Also passed to SQLBindCol as the buffer length. It must not exceed 8, the size of the value
    // member in the row-wise test.
    SQLLEN elementSize;      // bytes of one element of the data array
    std::string value;       // the internal value's bytes
    int internalType;
    // The value bytes may still be filled in for a NULL, so that copying them by mistake is
    // noticed.
    std::int64_t length;     // -1: NULL
    int rc;
    std::string state;       // first SQLSTATE posted, "" for none
    // Compared as a prefix of the element. This and the indicator are ignored when rc is not 0.
    std::string data;        // bytes expected in the row's element (for a successful write)
    SQLLEN indicator;
};

// Copies the integer in the host's byte order, so the same helper gives both the internal value
// and the bytes expected in a bound long.
std::string intBytes(std::int32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Cutting text is a warning: ten characters in 8 bytes leave "0123456" and a terminator, rc 0, and
// the indicator keeps the full 10. Cutting a number is an error: "12345" needs 6 bytes with its
// terminator, so 4 bytes give 22003. Indicators count bytes without the terminator, hence 4 for
// "ab" as wide text. Explicit string lengths keep the embedded zero bytes in the comparison.
const WriteCase kWrites[] = {
    {"TextAsChar", 1, SQL_C_CHAR, 8, "hello", KO_IT_CHAR, 5, 0, "", std::string("hello\0", 6), 5},
    {"TextCutToTheElement", 1, SQL_C_CHAR, 8, "0123456789", KO_IT_CHAR, 10, 0, "01004",
     std::string("0123456\0", 8), 10},
    {"EmptyText", 1, SQL_C_CHAR, 8, "", KO_IT_CHAR, 0, 0, "", std::string("\0", 1), 0},
    {"TextAsWide", 1, SQL_C_WCHAR, 8, "ab", KO_IT_CHAR, 2, 0, "", std::string("a\0b\0\0\0", 6), 4},
    {"NullText", 1, SQL_C_CHAR, 8, "", KO_IT_CHAR, -1, 0, "", std::string("\0", 1), SQL_NULL_DATA},
    {"IntegerAsLong", 2, SQL_C_SLONG, 4, intBytes(42), KO_IT_INTEGER, 4, 0, "", intBytes(42), 4},
    {"IntegerAsText", 2, SQL_C_CHAR, 8, intBytes(-12345), KO_IT_INTEGER, 4, 0, "", std::string("-12345\0", 7), 6},
    {"IntegerTooLongForTheText", 2, SQL_C_CHAR, 4, intBytes(12345), KO_IT_INTEGER, 4, 1, "22003", "", 0},
    {"NullIntegerClearsTheLong", 2, SQL_C_LONG, 4, intBytes(7), KO_IT_INTEGER, -1, 0, "", std::string(4, '\0'), SQL_NULL_DATA},
};

class BoundWrite : public ::testing::TestWithParam<WriteCase> {
protected:
    // Outside an ODBC call: the statement's list takes the diagnostics.
    int write(SQLUSMALLINT column, const void* value, std::int64_t length, int internalType)
    {
        KoErrorKeeper::setErrorList(stmt->framework()->getDiagnostics());
        const int rc = stmt->framework()->convertInternalToC(column, value, length, internalType);
        KoErrorKeeper::giveUpErrorList();
        return rc;
    }

    void SetUp() override
    {
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        MemTable t;
        t.columns = {{SQL_VARCHAR, 20}, {SQL_INTEGER, 10}};
        t.rows = {{std::string("x"), memInt(1)}};
        ASSERT_EQ(0, stmt->open(t));
    }
    // Runs before the fixture's members are destroyed, so the statement is dropped while its
    // connection still exists.
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
};

// Three rows bound column-wise; the value goes to the middle one.
TEST_P(BoundWrite, ColumnWiseArrayAtTheCurrentRow)
{
    const WriteCase& c = GetParam();
    std::vector<unsigned char> data(static_cast<size_t>(c.elementSize) * 3, kGuard);
    // -7 equals no indicator in kWrites, so an untouched entry can be told from a written one.
    SQLLEN lengths[3] = {-7, -7, -7};
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(c.column, c.cType, data.data(), c.elementSize, lengths));
    CursorAt middle;
    // The row counts from 0: with 8-byte elements the target is bytes 8 to 15 of the array.
    middle.rowInRowset = 1;
    StmtScenario::cursorAt(stmt, middle);
    const int rc = write(c.column, c.value.data(), c.length, c.internalType);
    EXPECT_EQ(c.rc, rc) << c.name;
    EXPECT_EQ(c.state, firstState(stmt->framework()->getDiagnostics()));
    // The other rows are untouched.
    EXPECT_EQ(-7, lengths[0]);
    EXPECT_EQ(-7, lengths[2]);
    for (SQLLEN i = 0; i < c.elementSize; ++i) {
        EXPECT_EQ(kGuard, data[static_cast<size_t>(i)]) << "row 0 byte " << i;
        EXPECT_EQ(kGuard, data[static_cast<size_t>(2 * c.elementSize + i)]) << "row 2 byte " << i;
    }
    if (c.rc != 0)
        return;
    EXPECT_EQ(c.indicator, lengths[1]);
    // Keeps the comparison below from reading on into row 2's element.
    ASSERT_LE(c.data.size(), static_cast<size_t>(c.elementSize));
    EXPECT_EQ(0, std::memcmp(c.data.data(), data.data() + c.elementSize, c.data.size()));
}

// Rows bound as structures (SQL_ATTR_ROW_BIND_TYPE), at a binding offset.
TEST_P(BoundWrite, RowWiseStructuresAtTheOffset)
{
    const WriteCase& c = GetParam();
    struct Row {
        unsigned char value[8];
        SQLLEN length;
        unsigned char tail[8];
    };
    Row rows[4];
    std::memset(rows, kGuard, sizeof rows);
    // The fill above also overwrote the lengths, so they get their own marker afterwards.
    for (Row& r : rows)
        r.length = -7;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(c.column, c.cType, rows[0].value, c.elementSize, &rows[0].length));
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_ROW_BIND_TYPE, sizeof(Row), 0));
    // The offset and the current row add up: one structure for the offset plus one for row 1 lands
    // on rows[2], though the binding names rows[0].
    SQLLEN offset = static_cast<SQLLEN>(sizeof(Row));  // the binding starts at rows[1]
    ASSERT_EQ(0, stmt->setStmtOption(SQL_ATTR_ROW_BIND_OFFSET_PTR, reinterpret_cast<SQLULEN>(&offset), 0));
    CursorAt middle;
    middle.rowInRowset = 1;
    StmtScenario::cursorAt(stmt, middle);
    const int rc = write(c.column, c.value.data(), c.length, c.internalType);
    // The option holds the address of a local variable, so it is cleared before the test returns
    // and TearDown uses the statement.
    EXPECT_EQ(0, stmt->setStmtOption(SQL_ATTR_ROW_BIND_OFFSET_PTR, 0, 0));
    EXPECT_EQ(c.rc, rc) << c.name;
    // A write that ignored either the offset or the row would land in rows[1], and one that
    // ignored both in rows[0].
    for (int r : {0, 1, 3}) {
        EXPECT_EQ(-7, rows[r].length) << "row " << r;
        for (size_t i = 0; i < sizeof rows[r].value; ++i)
            EXPECT_EQ(kGuard, rows[r].value[i]) << "row " << r << " byte " << i;
    }
    for (const Row& r : rows)
        for (unsigned char b : r.tail)
            EXPECT_EQ(kGuard, b);
    // Matters for 4-byte elements, where bytes 4 to 7 of the member must keep the guard; checked
    // for failed writes too.
    for (size_t i = static_cast<size_t>(c.elementSize); i < sizeof rows[2].value; ++i)
        EXPECT_EQ(kGuard, rows[2].value[i]) << "past the element, byte " << i;
    if (c.rc != 0)
        return;
    EXPECT_EQ(c.indicator, rows[2].length);
    EXPECT_EQ(0, std::memcmp(c.data.data(), rows[2].value, c.data.size()));
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Values, BoundWrite, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// Reuses the fixture for tests that run once. They have no parameter, so they must not call
// GetParam().
class BoundWriteEdges : public BoundWrite {};

TEST_F(BoundWriteEdges, UnboundColumnTakesNothing)
{
    const std::string v = "abc";
    EXPECT_EQ(0, write(1, v.data(), 3, KO_IT_CHAR));
    EXPECT_EQ("", firstState(stmt->framework()->getDiagnostics()));
}

TEST_F(BoundWriteEdges, ColumnBeyondTheResultRefused)
{
    char buf[8];
    SQLLEN len = 0;
    // Binding column 3 of a two-column result succeeds; the refusal comes only when a value is
    // written.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(3, SQL_C_CHAR, buf, sizeof buf, &len));
    const std::string v = "abc";
    EXPECT_EQ(1, write(3, v.data(), 3, KO_IT_CHAR));
    EXPECT_EQ("07009", firstState(stmt->framework()->getDiagnostics()));
}

// A write leaves the SQLGetData position of the column being read alone.
TEST_F(BoundWriteEdges, GetDataPositionKept)
{
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    // Two bytes hold "x" and its terminator exactly, so the first read consumes the whole value.
    // Had the write reset the position, the last read would return "x" again instead of
    // SQL_NO_DATA.
    char piece[2];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, piece, sizeof piece, &ind));
    EXPECT_STREQ("x", piece);
    char buf[8];
    SQLLEN len = 0;
    // Bound after the fetch, so the "99" found in the buffer can only come from the direct write,
    // not from the row's own 1.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(2, SQL_C_CHAR, buf, sizeof buf, &len));
    const std::string v = intBytes(99);
    ASSERT_EQ(0, write(2, v.data(), 4, KO_IT_INTEGER));
    EXPECT_STREQ("99", buf);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(1, SQL_C_CHAR, piece, sizeof piece, &ind));
}

class RawIntegerConnection : public MemoryConnection {
public:
    int isBinaryCTypeHandled(short sqlType) override { return sqlType == SQL_INTEGER ? 1 : 0; }
};

TEST(StatementConversion, AsksTheConnectionForRawBinaryTypes)
{
    RawIntegerConnection raw;
    MemoryConnection plain;
    // The casts give both pointers one type, which the braced list needs.
    for (BaseConnection* conn : {static_cast<BaseConnection*>(&raw), static_cast<BaseConnection*>(&plain)}) {
        RowsStatement* stmt = newTestStatement<RowsStatement>(conn);
        ASSERT_EQ(0, stmt->initialize());
        KoFetchExtras* x = fetchExtras(stmt->framework());
        ASSERT_NE(nullptr, x);
        // The two connections answer differently for the same type, so a fixed answer in the
        // conversion context would fail for one of them.
        EXPECT_EQ(conn == &raw ? 1 : 0, x->context.isBinaryCTypeHandled(SQL_INTEGER));
        EXPECT_EQ(0, x->context.isBinaryCTypeHandled(SQL_VARCHAR));
        EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    }
}

} // namespace
