// The larger tables of the test copy of the driver through unixODBC: 1000
// rows in rowsets of 1, 7 and 1000 in both binding orientations, scrolled
// as a static cursor with its row count in the diagnostics header; binary
// values read whole, in pieces and as hexadecimal text, bound with
// truncation; the type names of result columns; SQL_ATTR_MAX_LENGTH; the
// parameter number on a refused value's diagnostic.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dm_memory_fixture.h"

namespace {

// Both the loop's end value and the number of fetches are derived from this count, so it has to
// equal the number of rows in the table big, whose ids run from 1 upwards without a gap.
const int kBigRows = 1000;

// Shared helpers over the statement of the memory data source. An ASSERT inside run or attr ends
// that helper alone: the failure is recorded and the calling test carries on with its next line.
class TablesDm : public MemoryDsnTest {
protected:
    std::string records() { return diag(SQL_HANDLE_STMT, stmt); }
    void run(const char* sql)
    {
        // Exactly SQL_SUCCESS is asked for, so a statement that merely raises a warning fails here
        // as well.
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)) << records();
    }
    // For attributes whose value is an integer, which travels in the pointer argument itself.
    // Attributes that take an address are set directly in the tests.
    void attr(SQLINTEGER a, SQLULEN v)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, a, reinterpret_cast<SQLPOINTER>(v), 0)) << a << " " << records();
    }
    // Builds the text expected beside an id: 7 gives "row-0007" and 1000 gives "row-1000". Every
    // id from 1 to 1000 therefore has a label of eight characters, the length the rowset test
    // expects in the indicator.
    static std::string label(int id)
    {
        char text[16];
        std::snprintf(text, sizeof text, "row-%04d", id);
        return text;
    }
    // The rows 100, 200 and so on up to 1000 hold NULL instead of a label.
    static bool labelIsNull(int id) { return id % 100 == 0; }
};

// ---- 1000 rows ----

struct BigCase {
    const char* name;
    SQLULEN rowset;
    bool rowWise;
    // Bytes added to every bound address at fetch time. The values used are multiples of 8, which
    // keeps the integers and indicators aligned after the shift.
    SQLLEN offset;
};

class BigRowsets : public TablesDm, public ::testing::WithParamInterface<BigCase> {};

// One element of the row-wise array. Its sizeof, padding included, is the distance the driver
// steps from one row to the next, so the bind type and the reading pointer must both use this same
// struct.
struct BigRow {
    SQLINTEGER id;
    SQLLEN idInd;
    // Eight characters and the terminator fit with room to spare, so no row is cut and each fetch
    // can return plain SQL_SUCCESS.
    char label[17];
    SQLLEN labelInd;
};

// Fetches the whole table rowset by rowset with a running expected id, so a lost, repeated or
// misplaced row shows at once. The buffers are bound at their start and read back pad bytes
// further on, which proves that the driver applied the offset to data and indicators alike.
TEST_P(BigRowsets, EveryRowArrivesOnceInOrder)
{
    const BigCase& k = GetParam();
    const SQLULEN n = k.rowset;
    // Room for the bind offset in front of every array.
    const size_t pad = static_cast<size_t>(k.offset);
    std::vector<char> rowArea(pad + n * sizeof(BigRow));
    std::vector<char> ids(pad + n * sizeof(SQLINTEGER)), idInd(pad + n * sizeof(SQLLEN));
    // Labels lie 17 bytes apart, the buffer length given to SQLBindCol. With a rowset of 7 and an
    // offset of 24 the area is 24 + 7 * 17 = 143 bytes.
    std::vector<char> labels(pad + n * 17), labelInd(pad + n * sizeof(SQLLEN));
    // SQL_ROW_SUCCESS is 0, so a zeroed array would look like success even if the driver never
    // wrote to it.
    std::vector<SQLUSMALLINT> statuses(n, 99);
    SQLULEN fetched = 0;
    // The driver gets the address of this variable and reads it at each fetch, so it must stay
    // alive and unchanged through the loop.
    SQLLEN offset = k.offset;
    run("SELECT * FROM big");
    attr(SQL_ATTR_ROW_ARRAY_SIZE, n);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
    // The application's arrays start before the bind offset moves them.
    if (k.rowWise) {
        // A bind type other than SQL_BIND_BY_COLUMN is the row length and selects row-wise
        // binding. The other branch relies on the column-wise default.
        attr(SQL_ATTR_ROW_BIND_TYPE, sizeof(BigRow));
        auto* base = reinterpret_cast<BigRow*>(rowArea.data());
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &base->id, 0, &base->idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, base->label, 17, &base->labelInd));
    } else {
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids.data(), 0, reinterpret_cast<SQLLEN*>(idInd.data())));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, labels.data(), 17,
                                          reinterpret_cast<SQLLEN*>(labelInd.data())));
    }
    int expected = 1;
    int fetches = 0;
    SQLRETURN rc;
    // Any code other than SQL_SUCCESS ends the loop, and the check after it accepts SQL_NO_DATA
    // alone, so a warning or an error halfway fails the test too.
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
        ++fetches;
        ASSERT_LE(fetched, n);
        for (SQLULEN r = 0; r < fetched; ++r, ++expected) {
            SQLINTEGER id;
            SQLLEN lind;
            std::string text;
            if (k.rowWise) {
                const auto* row = reinterpret_cast<const BigRow*>(rowArea.data() + pad) + r;
                id = row->id;
                lind = row->labelInd;
                text = row->label;
            } else {
                // Copied out of the byte array: with an offset of 24, the id of row 2 starts at
                // byte 24 + 2 * 4 = 32.
                std::memcpy(&id, ids.data() + pad + r * sizeof(SQLINTEGER), sizeof id);
                std::memcpy(&lind, labelInd.data() + pad + r * sizeof(SQLLEN), sizeof lind);
                text = labels.data() + pad + r * 17;
            }
            ASSERT_EQ(expected, id) << "rowset " << fetches << " row " << r;
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[r]);
            // The text is not compared for a NULL, because the buffer may still hold the label of
            // an earlier rowset.
            if (labelIsNull(expected)) {
                EXPECT_EQ(SQL_NULL_DATA, lind) << expected;
            } else {
                EXPECT_EQ(8, lind) << expected;
                EXPECT_EQ(label(expected), text);
            }
        }
        // Only a short last rowset gets here: 1000 rows in sevens make 142 full rowsets and one of
        // 6, whose seventh status must say that there is no row.
        for (SQLULEN r = fetched; r < n; ++r)
            EXPECT_EQ(SQL_ROW_NOROW, statuses[r]) << r;
    }
    EXPECT_EQ(SQL_NO_DATA, rc) << records();
    EXPECT_EQ(kBigRows + 1, expected);
    // The division rounds up: for 7 it is 1006 / 7 = 143 fetches, for 1000 it is 1999 / 1000 = 1.
    EXPECT_EQ(static_cast<int>((kBigRows + n - 1) / n), fetches);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BigRowsets,
                         ::testing::Values(BigCase{"OneColumnWise", 1, false, 0},
                                           BigCase{"SevenColumnWise", 7, false, 24},
                                           BigCase{"ThousandColumnWise", 1000, false, 8},
                                           BigCase{"OneRowWise", 1, true, 16},
                                           BigCase{"SevenRowWise", 7, true, 0},
                                           BigCase{"ThousandRowWise", 1000, true, 40}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(TablesDm, AStaticCursorOverTheBigTableScrollsAndCountsItsRows)
{
    // The cursor type has to be chosen before the statement runs, as it cannot change while a
    // cursor is open.
    attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    run("SELECT * FROM big");
    SQLLEN cursorRows = -1;
    // Record number 0 addresses the diagnostics header. Reading it does not reset it, but the next
    // ordinary call on the statement does, so this must directly follow the execution.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &cursorRows, 0, nullptr));
    EXPECT_EQ(kBigRows, cursorRows);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &ind));
    // Each step starts where the one before it left the cursor: from 500, relative -499 lands on
    // row 1, and prior then moves before the first row. Absolute -1 counts from the end and gives
    // row 1000, after which next finds nothing. The id is not compared for steps without a row.
    const struct {
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLRETURN rc;
        SQLINTEGER id;
    } steps[] = {{SQL_FETCH_LAST, 0, SQL_SUCCESS, 1000},      {SQL_FETCH_ABSOLUTE, 500, SQL_SUCCESS, 500},
                 {SQL_FETCH_RELATIVE, -499, SQL_SUCCESS, 1},  {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0},
                 {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 1000}, {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0}};
    for (const auto& s : steps) {
        // Cleared so that the id of the previous step cannot pass for a fresh one.
        id = 0;
        ASSERT_EQ(s.rc, SQLFetchScroll(stmt, s.orientation, s.offset)) << s.orientation << " " << records();
        if (s.rc == SQL_SUCCESS) {
            EXPECT_EQ(s.id, id) << s.orientation << " " << s.offset;
        }
    }
    // Another call leaves the count behind.
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns));
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &cursorRows, 0, nullptr));
    EXPECT_EQ(0, cursorRows);
}

TEST_F(TablesDm, AForwardOnlyCursorHasNoRowCountInTheHeader)
{
    run("SELECT * FROM big");
    SQLLEN cursorRows = -1;
    // The -1 set before shows that the driver really wrote the 0.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &cursorRows, 0, nullptr));
    EXPECT_EQ(0, cursorRows);
}

// ---- binary values ----

const unsigned char kShort[] = {0x00, 0xFF, 0x10, 0xA5};

// Takes the length explicitly, since the test values contain zero bytes that would end a C string
// early.
std::string bytes(const unsigned char* b, size_t n) { return std::string(reinterpret_cast<const char*>(b), n); }

std::string docBytes()
{
    std::string out;
    for (int i = 0; i < 32; ++i)
        out += static_cast<char>(i);
    return out;
}

// Two digits for each byte, high half first: 0x1F becomes "1F", and the 32 bytes become 64
// characters. Reading through unsigned char keeps the table index from going negative.
std::string docHex()
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : docBytes()) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

struct BinaryPieceCase {
    const char* name;
    SQLUSMALLINT column;
    SQLSMALLINT cType;
    // Bytes offered to each call. For text this includes the terminator, so 8 yields seven
    // characters a piece.
    SQLLEN buffer;
};

class BinaryPieces : public TablesDm, public ::testing::WithParamInterface<BinaryPieceCase> {};

// Calls SQLGetData on one column until it stops reporting truncation and joins the pieces. Reading
// "00FF10A5" with a buffer of 5 gives "00FF" with indicator 8, then "10A5" with indicator 4.
TEST_P(BinaryPieces, PiecesReassembleTheValueWithTheRestAsLength)
{
    const BinaryPieceCase& k = GetParam();
    const bool text = k.cType == SQL_C_CHAR;
    const std::string value = k.column == 2 ? (text ? "00FF10A5" : bytes(kShort, 4)) : (text ? docHex() : docBytes());
    const SQLLEN term = text ? 1 : 0;
    run("SELECT * FROM blobs");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    std::string got;
    // The extra bytes lie beyond the length told to the driver; the first of them must still be
    // '#' after each call.
    std::vector<char> buffer(static_cast<size_t>(k.buffer) + 4, '#');
    SQLLEN ind = 0;
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    int calls = 0;
    while (rc == SQL_SUCCESS_WITH_INFO) {
        // Keeps a driver that reports truncation forever from hanging the test. The cases listed
        // need ten calls at most.
        ASSERT_LT(++calls, 200);
        rc = SQLGetData(stmt, k.column, k.cType, buffer.data(), k.buffer, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << records();
        // The indicator counts what was left before this call, not what was delivered: 32 bytes
        // read by tens report 32, 22, 12 and 2.
        EXPECT_EQ(static_cast<SQLLEN>(value.size() - got.size()), ind) << got.size();
        // A cut piece fills the buffer except for the terminator, which must not be joined into
        // the value; the final piece is as long as the indicator says.
        const size_t piece = rc == SQL_SUCCESS ? static_cast<size_t>(ind) : static_cast<size_t>(k.buffer - term);
        got.append(buffer.data(), piece);
        EXPECT_EQ('#', buffer[static_cast<size_t>(k.buffer)]);
    }
    EXPECT_EQ(value, got);
    // Once the value has been delivered whole, a further call has nothing left to return.
    EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, k.column, k.cType, buffer.data(), k.buffer, &ind));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BinaryPieces,
                         ::testing::Values(BinaryPieceCase{"ShortWhole", 2, SQL_C_BINARY, 16},
                                           BinaryPieceCase{"ShortByThrees", 2, SQL_C_BINARY, 3},
                                           BinaryPieceCase{"ShortByOnes", 2, SQL_C_BINARY, 1},
                                           BinaryPieceCase{"ShortAsHex", 2, SQL_C_CHAR, 5},
                                           BinaryPieceCase{"LongByTens", 3, SQL_C_BINARY, 10},
                                           BinaryPieceCase{"LongAsHexBySevens", 3, SQL_C_CHAR, 8},
                                           BinaryPieceCase{"LongWhole", 3, SQL_C_BINARY, 64}),
                         [](const auto& i) { return std::string(i.param.name); });

// The second row holds NULL and then an empty value, the third row the reverse. Both read with
// SQL_SUCCESS, so only the indicator tells them apart: SQL_NULL_DATA against 0.
TEST_F(TablesDm, NullAndEmptyBinaryValues)
{
    run("SELECT * FROM blobs");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    unsigned char buffer[8];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_BINARY, buffer, sizeof buffer, &ind)) << records();
    EXPECT_EQ(SQL_NULL_DATA, ind);
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_BINARY, buffer, sizeof buffer, &ind)) << records();
    EXPECT_EQ(0, ind);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_BINARY, buffer, sizeof buffer, &ind)) << records();
    EXPECT_EQ(0, ind);
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_BINARY, buffer, sizeof buffer, &ind)) << records();
    EXPECT_EQ(SQL_NULL_DATA, ind);
}

TEST_F(TablesDm, BoundBinaryColumnsAreCutWithoutStoppingTheRowset)
{
    run("SELECT * FROM blobs");
    attr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    SQLINTEGER keys[3] = {};
    SQLLEN keyInd[3] = {};
    // Column-wise elements lie as far apart as the buffer length passed to SQLBindCol, so the
    // inner size must stay equal to that 2.
    unsigned char bins[3][2];
    SQLLEN binInd[3] = {};
    SQLUSMALLINT statuses[3] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, keyInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_BINARY, bins, 2, binInd));
    // One cut value turns the result of the whole fetch into a warning, while the status array
    // shows which row caused it.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetch(stmt));
    EXPECT_EQ(3u, fetched);
    EXPECT_EQ(SQL_ROW_SUCCESS_WITH_INFO, statuses[0]);  // four bytes into two
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[1]);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[2]);
    // The full length of the value, not the two bytes that were stored.
    EXPECT_EQ(4, binInd[0]);
    EXPECT_EQ(bytes(kShort, 2), bytes(bins[0], 2));
    EXPECT_EQ(SQL_NULL_DATA, binInd[1]);
    EXPECT_EQ(0, binInd[2]);
    EXPECT_EQ(1, keys[0]);
    EXPECT_EQ(2, keys[1]);
    EXPECT_EQ(3, keys[2]);
}

// ---- column type names ----

struct TypeNameCase {
    const char* name;
    const char* table;
    SQLUSMALLINT column;
    const char* typeName;
    const char* prefix;
    const char* suffix;
};

class TypeNames : public TablesDm, public ::testing::WithParamInterface<TypeNameCase> {};

TEST_P(TypeNames, AnsweredFromTheColumnsTypeInformation)
{
    const TypeNameCase& k = GetParam();
    // The temporary string lives until the end of this full expression, which is long enough for
    // the call.
    run((std::string("SELECT * FROM ") + k.table).c_str());
    const struct {
        SQLUSMALLINT field;
        const char* expected;
    } fields[] = {{SQL_DESC_TYPE_NAME, k.typeName},
                  {SQL_DESC_LOCAL_TYPE_NAME, k.typeName},
                  {SQL_DESC_LITERAL_PREFIX, k.prefix},
                  {SQL_DESC_LITERAL_SUFFIX, k.suffix}};
    for (const auto& f : fields) {
        char text[64];
        // Filled so that an empty prefix or suffix passes only if the driver wrote a terminator.
        std::memset(text, '#', sizeof text);
        SQLSMALLINT length = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, k.column, f.field, text, sizeof text, &length, nullptr))
            << f.field << " " << records();
        EXPECT_STREQ(f.expected, text) << f.field;
        // The length leaves out the terminator: 9 for "VARBINARY", 0 for an empty prefix.
        EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(f.expected)), length) << f.field;
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, TypeNames,
                         ::testing::Values(TypeNameCase{"Integer", "people", 1, "INTEGER", "", ""},
                                           TypeNameCase{"Varchar", "people", 2, "VARCHAR", "'", "'"},
                                           TypeNameCase{"Double", "people", 3, "DOUBLE", "", ""},
                                           TypeNameCase{"Varbinary", "blobs", 2, "VARBINARY", "X'", "'"},
                                           TypeNameCase{"LongBinary", "blobs", 3, "BLOB", "X'", "'"}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- SQL_ATTR_MAX_LENGTH ----

TEST_F(TablesDm, MaxLengthCutsTextAndBinaryValuesWithoutAWarning)
{
    attr(SQL_ATTR_MAX_LENGTH, 5);
    SQLULEN kept = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, &kept, 0, nullptr));
    EXPECT_EQ(5u, kept);
    run("SELECT * FROM texts");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    char text[64];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind)) << records();
    EXPECT_STREQ("The q", text);
    // The indicator is the shortened length. This differs from a buffer that is too small, where
    // it gives the full length along with a warning; here the buffer is ample and the call returns
    // plain SQL_SUCCESS.
    EXPECT_EQ(5, ind);
    // The open cursor must go before the statement can run again. The length limit belongs to the
    // statement and still applies to the next query.
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    run("SELECT * FROM blobs");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    unsigned char b[64];
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_BINARY, b, sizeof b, &ind)) << records();
    EXPECT_EQ(5, ind);
    EXPECT_EQ(docBytes().substr(0, 5), bytes(b, 5));
}

// ---- parameter diagnostics ----

TEST_F(TablesDm, ARefusedParameterValueNamesItsParameter)
{
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO numbers VALUES (?)", SQL_NTS)) << records();
    SQLHDESC apd = SQL_NULL_HANDLE, ipd = SQL_NULL_HANDLE;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr));
    SQLINTEGER value = -5;
    SQLLEN length = sizeof value;
    // The two descriptor calls together stand in for SQLBindParameter: this one describes the
    // parameter in the statement, the next one the application's buffer.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(ipd, 1, SQL_INTEGER, 0, 0, 10, 0, nullptr, nullptr, nullptr));
    // The addresses are kept and read at each execution, so assigning a new number to value later
    // is enough without binding again. The same variable serves as both length and indicator.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(apd, 1, SQL_C_SLONG, 0, sizeof value, 0, 0, &value, &length, &length));
    ASSERT_EQ(SQL_ERROR, SQLExecute(stmt));
    const std::string d = records();
    // The diagnostic text begins with the five characters of the SQLSTATE.
    EXPECT_EQ("22003", d.substr(0, 5)) << d;
    EXPECT_NE(std::string::npos, d.find("(parameter 1)")) << d;
    // A value that passes goes in.
    value = 5;
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << records();
}

// ---- empty values under the connection's workarounds ----

struct EmptyCase {
    const char* name;
    const char* options;  // added to the connection string
    SQLLEN indicator;
};

class EmptyValuesDm : public TablesDm, public ::testing::WithParamInterface<EmptyCase> {
protected:
    // The base class has already connected without the options, so that session is closed and the
    // same connection handle is used again. The statement goes first because it belongs to the old
    // session, and a new one takes its place for the inherited helpers.
    void SetUp() override
    {
        TablesDm::SetUp();
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        const std::string text = std::string("DSN=MemoryDSN;") + GetParam().options;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << diag(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
};

// Reads four real bytes from the first row, then the empty value in the third column of the second
// row, whose indicator depends on the options: 0 without any, SQL_NULL_DATA or 1 with one of the
// workarounds.
TEST_P(EmptyValuesDm, AnEmptyBinaryValueReadsAsTheOptionsSay)
{
    const EmptyCase& k = GetParam();
    run("SELECT * FROM blobs");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    unsigned char buffer[8];
    SQLLEN ind = 0;
    // A value with data is left as it is.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_BINARY, buffer, sizeof buffer, &ind)) << records();
    EXPECT_EQ(4, ind);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_BINARY, buffer, sizeof buffer, &ind)) << records();
    EXPECT_EQ(k.indicator, ind);
}

INSTANTIATE_TEST_SUITE_P(Options, EmptyValuesDm,
                         ::testing::Values(EmptyCase{"None", "", 0}, EmptyCase{"EmptyAsNull", "WA=128", SQL_NULL_DATA},
                                           EmptyCase{"EmptyAsOneZeroByte", "WA2=4096", 1}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
