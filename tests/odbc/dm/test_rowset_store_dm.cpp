// Forward-only blocks through the unixODBC manager against the stand-in: a
// block keeps its rows as they came, so a streamed long value is asked for
// only when the application reads it, every row of the block answers
// SQLGetData whole after SQLSetPos positions on it, and a row that cannot
// be kept is an error row of its fetch, never the end of the rows.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <malloc.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

SQLPOINTER num(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// Deterministic contents of a value of row k, n bytes (text: ASCII only).
std::string valueOf(int k, int salt, size_t n, bool text)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = text ? static_cast<char>('a' + (i * 7 + static_cast<size_t>(k * 3 + salt)) % 26)
                    : static_cast<char>((i * 31 + static_cast<size_t>(k * 17 + salt)) & 0xff);
    return s;
}

// Creates table name(k INTEGER PRIMARY KEY, columns...) straight in the
// stand-in's SQLite file; cell(k, c) gives the text (or blob) of column c.
template <typename Cell>
bool fillTable(const std::string& path, const std::string& name, const std::vector<std::string>& columns, int rows,
               Cell cell)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    std::string create = "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name + "(k INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO " + name + " VALUES (?";
    for (const std::string& c : columns) {
        create += ", " + c;
        insert += ", ?";
    }
    create += ")";
    insert += ")";
    bool ok = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
    for (int k = 1; ok && k <= rows; ++k) {
        sqlite3_bind_int(st, 1, k);
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string v = cell(k, static_cast<int>(c));
            if (columns[c].find("BLOB") != std::string::npos)
                sqlite3_bind_blob(st, static_cast<int>(c) + 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_text(st, static_cast<int>(c) + 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Requests for a piece of a streamed value (continue with a stream number).
int streamRequests(const std::string& log)
{
    std::istringstream lines(log);
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
        if (line.find("continue?") != std::string::npos && line.find("stream_id=0&") == std::string::npos)
            ++n;
    return n;
}

// Reads a column of the current row whole in pieces of piece bytes; rc of
// the first call, the first length reported, the bytes.
struct Read {
    SQLRETURN firstRc = SQL_ERROR;
    SQLLEN firstLength = 0;
    std::string bytes;
    std::string error;
};

Read readWhole(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, size_t piece)
{
    Read r;
    std::vector<char> buffer(piece + 1);
    const size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
    for (int call = 0;; ++call) {
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, cType, buffer.data(), static_cast<SQLLEN>(piece), &length);
        if (call == 0) {
            r.firstRc = rc;
            r.firstLength = length;
        }
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            r.error = dmfixture::diagText(SQL_HANDLE_STMT, stmt);
            break;
        }
        const size_t got = length == SQL_NO_TOTAL || static_cast<size_t>(length) + terminator > piece
                               ? piece - terminator
                               : static_cast<size_t>(length);
        r.bytes.append(buffer.data(), got);
        if (rc == SQL_SUCCESS)
            break;
    }
    return r;
}

// ---------------------------------------------------------------- long values of a block

// Values above the stand-in's stream threshold (64 KiB), sent in pieces of 16 KiB.
const int kLobRows = 7;
size_t lobSize(int k, int column) { return 70000 + static_cast<size_t>(k) * 1500 + static_cast<size_t>(column) * 333; }

class RowsetStoreLobs : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY, {"--stream-piece", "16384"});
        ASSERT_TRUE(fillTable(standIn->database, "lobs", {"t TEXT", "b BLOB", "c TEXT"}, kLobRows,
                              [](int k, int c) { return valueOf(k, c, lobSize(k, c), c != 1); }));
        ASSERT_TRUE(fillTable(standIn->database, "big", {"t TEXT"}, 2, [](int k, int) {
            return valueOf(k, 9, 5u * 1024 * 1024, true);
        }));
    }
};

struct BlockCase {
    const char* name;
    SQLULEN rowset;
    bool extended;  // SQLExtendedFetch instead of SQLFetch
};

class RowsetStoreBlocks : public RowsetStoreLobs, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(RowsetStoreBlocks, UnboundLongValuesAreReadOnlyWhenAskedAndWholeOnEveryRow)
{
    const BlockCase& c = GetParam();
    SQLINTEGER keys[8] = {};
    SQLLEN keyLen[8] = {};
    SQLUSMALLINT status[8] = {};
    SQLULEN fetched = 0;
    if (c.extended)
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, num(c.rowset), 0));
    else
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(c.rowset), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, keyLen));
    standIn->get("/standin/received?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t, b, c FROM lobs ORDER BY k", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    int seen = 0;
    for (;;) {
        const SQLRETURN rc = c.extended ? SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status) : SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_EQ(SQL_SUCCESS, rc) << diag(SQL_HANDLE_STMT, stmt);
        // The block's fetch asks for none of the long values it passed.
        const std::string log = standIn->get("/standin/received?query=1");
        ASSERT_EQ(0, streamRequests(log)) << log;
        ASSERT_GT(fetched, 0u);
        // Last row first, then back to the first, each value whole; the text
        // column in pieces smaller than the service's.
        for (SQLULEN r = fetched; r >= 1; --r) {
            const int k = seen + static_cast<int>(r);
            SCOPED_TRACE("row " + std::to_string(k));
            EXPECT_EQ(k, keys[r - 1]);
            EXPECT_EQ(SQL_ROW_SUCCESS, status[r - 1]);
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(r), SQL_POSITION, SQL_LOCK_NO_CHANGE))
                << diag(SQL_HANDLE_STMT, stmt);
            const Read t = readWhole(stmt, 2, SQL_C_CHAR, lobSize(k, 0) + 1);
            EXPECT_EQ(SQL_SUCCESS, t.firstRc) << t.error;
            EXPECT_EQ(static_cast<SQLLEN>(lobSize(k, 0)), t.firstLength);
            EXPECT_TRUE(t.bytes == valueOf(k, 0, lobSize(k, 0), true)) << t.bytes.size();
            const Read b = readWhole(stmt, 3, SQL_C_BINARY, 1 << 20);
            EXPECT_EQ(SQL_SUCCESS, b.firstRc) << b.error;
            EXPECT_EQ(static_cast<SQLLEN>(lobSize(k, 1)), b.firstLength);
            EXPECT_TRUE(b.bytes == valueOf(k, 1, lobSize(k, 1), false)) << b.bytes.size();
            const Read p = readWhole(stmt, 4, SQL_C_CHAR, 5000);
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, p.firstRc) << p.error;
            EXPECT_TRUE(p.firstLength == static_cast<SQLLEN>(lobSize(k, 2)) || p.firstLength == SQL_NO_TOTAL)
                << p.firstLength;
            EXPECT_TRUE(p.bytes == valueOf(k, 2, lobSize(k, 2), true)) << p.bytes.size();
        }
        standIn->get("/standin/received?clear=1");
        seen += static_cast<int>(fetched);
    }
    EXPECT_EQ(kLobRows, seen);
}

INSTANTIATE_TEST_SUITE_P(Blocks, RowsetStoreBlocks,
                         ::testing::Values(BlockCase{"FetchRowsetFive", 5, false},
                                           BlockCase{"FetchRowsetThree", 3, false},
                                           BlockCase{"ExtendedFetchRowsetFive", 5, true}),
                         [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

// An 8 MB buffer takes a 5 MB value of the block's first row whole, with its length.
TEST_F(RowsetStoreLobs, AFiveMegabyteValueOfAnEarlierRowComesWhole)
{
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(2), 0));
    SQLINTEGER keys[2] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, nullptr));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t FROM big ORDER BY k", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    const size_t n = 5u * 1024 * 1024;
    for (SQLSETPOSIROW r : {1, 2, 1}) {
        SCOPED_TRACE("row " + std::to_string(r));
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, r, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
        std::vector<char> buffer(8u * 1024 * 1024);
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
                                          &length))
            << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(static_cast<SQLLEN>(n), length);
        EXPECT_TRUE(std::string(buffer.data(), n) == valueOf(static_cast<int>(r), 9, n, true));
        EXPECT_EQ('\0', buffer[n]);
    }
}

// A value of an earlier row whose stream the service no longer gives says
// so, and the block's other values are still read.
TEST_F(RowsetStoreLobs, AStreamTheServiceRefusesIsNamedWithItsRow)
{
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(3), 0));
    SQLINTEGER keys[3] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, nullptr));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t FROM lobs ORDER BY k", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
    standIn->get("/standin/fault?add=error%3D4711:continue:*");
    std::vector<char> buffer(lobSize(2, 0) + 1);
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(stmt, 2, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
    const std::string all = dmfixture::records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER secondNative = 0;
    SQLCHAR secondState[6] = {};
    SQLCHAR secondText[512] = {};
    const SQLRETURN second = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, secondState, &secondNative, secondText,
                                           sizeof secondText, nullptr);
    standIn->get("/standin/fault?clear=1");
    EXPECT_EQ(SQL_ERROR, rc);
    // The first record is the one the application can act on; the service's
    // refusal follows it as its cause.
    EXPECT_EQ(0u, all.find("HY109 ")) << all;
    EXPECT_EQ(SQL_SUCCESS, second) << all;
    EXPECT_EQ(4711, secondNative) << all;
    EXPECT_NE(std::string::npos, all.find("in row 2 of the rowset can no longer be read")) << all;
    // Another row of the block is read whole.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
    const Read t = readWhole(stmt, 2, SQL_C_CHAR, lobSize(1, 0) + 1);
    EXPECT_EQ(SQL_SUCCESS, t.firstRc) << t.error;
    EXPECT_TRUE(t.bytes == valueOf(1, 0, lobSize(1, 0), true)) << t.bytes.size();
}

// The information answers say what a forward-only cursor does.
TEST_F(RowsetStoreLobs, ForwardOnlyAttributesOfferPositioning)
{
    SQLUINTEGER attributes = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &attributes, sizeof attributes,
                                      nullptr));
    EXPECT_NE(0u, attributes & SQL_CA1_NEXT) << std::hex << attributes;
    EXPECT_NE(0u, attributes & SQL_CA1_POS_POSITION);
    EXPECT_NE(0u, attributes & SQL_CA1_LOCK_NO_CHANGE);
    EXPECT_EQ(0u, attributes & (SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE |
                                SQL_CA1_POS_REFRESH | SQL_CA1_LOCK_EXCLUSIVE));
}

// ---------------------------------------------------------------- values not sent

class RowsetStoreNotSent : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY);
        ASSERT_TRUE(fillTable(standIn->database, "nt", {"s VARCHAR(10)"}, 6,
                              [](int k, int) { return "row" + std::to_string(k); }));
    }
};

// The service leaves out a value that repeats the row before ("not sent"):
// in the first row of a rowset it stands for the last row of the rowset
// before, and SQLGetData after SQLSetPos reads what the binding received.
TEST_F(RowsetStoreNotSent, AValueNotSentInTheFirstRowOfARowsetIsRead)
{
    // Row 3's text (length 4, "row3") becomes "not sent" (-3).
    ASSERT_EQ("1\n", standIn->get("/standin/script?action=execute&find=17726f7733&replace=10"));
    SQLINTEGER keys[2] = {};
    char texts[2][16] = {};
    SQLLEN textLen[2] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(2), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, texts, sizeof texts[0], textLen));
    const SQLRETURN run = SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, s FROM nt ORDER BY k", SQL_NTS);
    standIn->get("/standin/script?clear=1");
    ASSERT_TRUE(SQL_SUCCEEDED(run)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(3, keys[0]);
    ASSERT_EQ(std::string("row2"), texts[0]);
    ASSERT_EQ(std::string("row4"), texts[1]);
    const struct {
        SQLSETPOSIROW row;
        const char* text;
    } reads[] = {{1, "row2"}, {2, "row4"}, {1, "row2"}};
    for (const auto& r : reads) {
        SCOPED_TRACE("row " + std::to_string(r.row));
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, r.row, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, stmt);
        char got[16] = {};
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, got, sizeof got, &length))
            << dmfixture::records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(std::string(r.text), got);
        EXPECT_EQ(4, length);
    }
    // The next rowset reads on from the values the last one ended with.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(5, keys[0]);
    EXPECT_EQ(std::string("row5"), texts[0]);
}

// ---------------------------------------------------------------- values of a few KiB over several answers

// Rows of a text and a binary value of 4-6 KiB in answers of about 16 KiB:
// a rowset's rows lie in several answers, and the last rowset's in one the
// fetch has finished with (23 rows end inside each rowset); each row is read
// again after SQLSetPos.
const int kMidRows = 23;
size_t midSize(int k, int column) { return 4096 + static_cast<size_t>(k) * 97 + static_cast<size_t>(column) * 13; }

class RowsetStoreMidsize : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY, {"--page-bytes", "16384"});
        ASSERT_TRUE(fillTable(standIn->database, "mid", {"t TEXT", "b BLOB"}, kMidRows,
                              [](int k, int c) { return valueOf(k, 20 + c, midSize(k, c), c == 0); }));
        ASSERT_TRUE(fillTable(standIn->database, "other", {"t TEXT"}, 40,
                              [](int k, int) { return valueOf(k, 40, 3000, true); }));
    }

    // Every row of the rowset read again, last first, text and bytes whole.
    void rereadRowset(int first, SQLULEN fetched)
    {
        for (SQLULEN r = fetched; r >= 1; --r) {
            const int k = first + static_cast<int>(r);
            SCOPED_TRACE("row " + std::to_string(k));
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(r), SQL_POSITION, SQL_LOCK_NO_CHANGE))
                << diag(SQL_HANDLE_STMT, stmt);
            const Read t = readWhole(stmt, 2, SQL_C_CHAR, midSize(k, 0) + 1);
            EXPECT_EQ(SQL_SUCCESS, t.firstRc) << t.error;
            EXPECT_TRUE(t.bytes == valueOf(k, 20, midSize(k, 0), true)) << t.bytes.size();
            const Read b = readWhole(stmt, 3, SQL_C_BINARY, 1000);
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, b.firstRc) << b.error;
            EXPECT_EQ(static_cast<SQLLEN>(midSize(k, 1)), b.firstLength);
            EXPECT_TRUE(b.bytes == valueOf(k, 21, midSize(k, 1), false)) << b.bytes.size();
        }
    }

    // Another statement of the connection reads a whole result meanwhile,
    // through the connection's exchange buffers.
    void readOther()
    {
        SQLHSTMT other = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)"SELECT t FROM other ORDER BY k", SQL_NTS)))
            << diag(SQL_HANDLE_STMT, other);
        int rows = 0;
        std::vector<char> text(4000);
        SQLLEN length = 0;
        while (SQLFetch(other) == SQL_SUCCESS) {
            ++rows;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(other, 1, SQL_C_CHAR, text.data(), 4000, &length));
            EXPECT_EQ(valueOf(rows, 40, 3000, true), std::string(text.data(), static_cast<size_t>(length)));
        }
        EXPECT_EQ(40, rows);
        SQLFreeHandle(SQL_HANDLE_STMT, other);
    }
};

struct MidCase {
    const char* name;
    SQLULEN rowset;
    bool otherBetween;  // another statement's result read before the rowset is read again
};

class RowsetStoreMidsizeCases : public RowsetStoreMidsize, public ::testing::WithParamInterface<MidCase> {};

TEST_P(RowsetStoreMidsizeCases, EveryRowOfARowsetOverSeveralAnswersIsReadAgainWhole)
{
    const MidCase& c = GetParam();
    std::vector<SQLINTEGER> keys(c.rowset);
    std::vector<char> texts(c.rowset * 8000);
    std::vector<SQLLEN> textLen(c.rowset);
    std::vector<SQLUSMALLINT> status(c.rowset);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(c.rowset), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys.data(), 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, texts.data(), 8000, textLen.data()));
    // Twice: the second execution reads into the areas the first one left.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t, b FROM mid ORDER BY k", SQL_NTS)))
            << diag(SQL_HANDLE_STMT, stmt);
        int seen = 0;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            ASSERT_EQ(SQL_SUCCESS, rc) << diag(SQL_HANDLE_STMT, stmt);
            ASSERT_GT(fetched, 0u);
            for (SQLULEN r = 0; r < fetched; ++r) {
                const int k = seen + static_cast<int>(r) + 1;
                EXPECT_EQ(k, keys[r]);
                EXPECT_EQ(static_cast<SQLLEN>(midSize(k, 0)), textLen[r]);
                EXPECT_TRUE(std::string(&texts[r * 8000], midSize(k, 0)) == valueOf(k, 20, midSize(k, 0), true))
                    << "row " << k;
            }
            if (c.otherBetween)
                readOther();
            rereadRowset(seen, fetched);
            seen += static_cast<int>(fetched);
        }
        EXPECT_EQ(kMidRows, seen);
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    }
}

INSTANTIATE_TEST_SUITE_P(Midsize, RowsetStoreMidsizeCases,
                         ::testing::Values(MidCase{"RowsetTen", 10, false}, MidCase{"RowsetTenOtherBetween", 10, true},
                                           MidCase{"RowsetFourOtherBetween", 4, true},
                                           MidCase{"RowsetThirtyOtherBetween", 30, true}),
                         [](const ::testing::TestParamInfo<MidCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- rows that cannot be kept

const int kManyRows = 3000;
std::string rowText(int k) { return valueOf(k, 5, 150, true); }

class RowsetStoreLimits : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        // Answers of at most about 16 KiB: the rows of a block come in many.
        startStandIn(KO_STANDIN_BINARY, {"--page-bytes", "16384"});
        ASSERT_TRUE(fillTable(standIn->database, "many", {"s TEXT"}, kManyRows,
                              [](int k, int) { return rowText(k); }));
    }
    void SetUp() override {}

    // Every row of "many" by blocks of 1000 with k and s bound: the rows
    // seen in order, their statuses, and each fetch's result.
    void fetchAll(std::vector<int>* keys, std::vector<SQLUSMALLINT>* statuses, std::vector<SQLRETURN>* results,
                  std::string* records)
    {
        const SQLULEN rowset = 1000;
        std::vector<SQLINTEGER> k(rowset);
        std::vector<char> s(rowset * 200);
        std::vector<SQLLEN> kLen(rowset), sLen(rowset);
        std::vector<SQLUSMALLINT> status(rowset);
        SQLULEN fetched = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(rowset), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, k.data(), 0, kLen.data()));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, s.data(), 200, sLen.data()));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, s FROM many ORDER BY k", SQL_NTS)))
            << diag(SQL_HANDLE_STMT, stmt);
        for (int guard = 0; guard < 10; ++guard) {
            const SQLRETURN rc = SQLFetch(stmt);
            results->push_back(rc);
            if (rc == SQL_NO_DATA)
                return;
            if (rc != SQL_SUCCESS && records->empty())
                *records = dmfixture::records(SQL_HANDLE_STMT, stmt);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << dmfixture::records(SQL_HANDLE_STMT, stmt);
            for (SQLULEN r = 0; r < fetched; ++r) {
                keys->push_back(k[r]);
                statuses->push_back(status[r]);
                EXPECT_EQ(rowText(k[r]), std::string(&s[r * 200], static_cast<size_t>(sLen[r])));
            }
        }
        FAIL() << "the rows never ended";
    }
};

// A block whose rows outgrow what the connection keeps (MaxResponseSize):
// the rows beyond are error rows with the reason, and no row is lost.
TEST_F(RowsetStoreLimits, RowsBeyondTheBoundAreErrorRowsAndNoneIsLost)
{
    openSession(SQL_OV_ODBC3, ";MaxResponseSize=65536");
    std::vector<int> keys;
    std::vector<SQLUSMALLINT> statuses;
    std::vector<SQLRETURN> results;
    std::string records;
    fetchAll(&keys, &statuses, &results, &records);
    ASSERT_EQ(static_cast<size_t>(kManyRows), keys.size());
    int errors = 0;
    for (int i = 0; i < kManyRows; ++i) {
        EXPECT_EQ(i + 1, keys[static_cast<size_t>(i)]);
        errors += statuses[static_cast<size_t>(i)] == SQL_ROW_ERROR ? 1 : 0;
    }
    EXPECT_GT(errors, 0);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, results.front());
    EXPECT_EQ(SQL_NO_DATA, results.back());
    EXPECT_NE(std::string::npos, records.find("cannot be kept")) << records;
    EXPECT_NE(std::string::npos, records.find("MaxResponseSize")) << records;
}

// Nothing of a block goes to a temporary file: a folder that cannot be
// written to changes nothing.
TEST_F(RowsetStoreLimits, AnUnwritableTemporaryFolderLosesNoRow)
{
    const char* old = std::getenv("KO_TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("KO_TMPDIR", "/proc/no-such-folder", 1);
    openSession(SQL_OV_ODBC3);
    std::vector<int> keys;
    std::vector<SQLUSMALLINT> statuses;
    std::vector<SQLRETURN> results;
    std::string records;
    fetchAll(&keys, &statuses, &results, &records);
    if (old != nullptr)
        setenv("KO_TMPDIR", saved.c_str(), 1);
    else
        unsetenv("KO_TMPDIR");
    ASSERT_EQ(static_cast<size_t>(kManyRows), keys.size()) << records;
    for (int i = 0; i < kManyRows; ++i) {
        EXPECT_EQ(i + 1, keys[static_cast<size_t>(i)]);
        EXPECT_EQ(SQL_ROW_SUCCESS, statuses[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(SQL_NO_DATA, results.back());
    EXPECT_TRUE(records.empty()) << records;
}

// ---------------------------------------------------------------- answers handed over while rows are held

// The pieces of long values come through exchanges of the connection's pool
// and change hands with the caller's buffer; the rows of the block keep the
// areas they point into meanwhile.
TEST_F(RowsetStoreLobs, PiecesOfLongValuesLeaveTheBlocksInlineValuesAlone)
{
    ASSERT_TRUE(fillTable(standIn->database, "mixed", {"s TEXT", "t TEXT"}, 6, [](int k, int c) {
        return c == 0 ? valueOf(k, 50, 3000 + static_cast<size_t>(k) * 10, true) : valueOf(k, 51, lobSize(k, 3), true);
    }));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(3), 0));
    SQLULEN fetched = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, s, t FROM mixed ORDER BY k", SQL_NTS)))
            << diag(SQL_HANDLE_STMT, stmt);
        int seen = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            for (SQLULEN r = 1; r <= fetched; ++r) {
                const int k = seen + static_cast<int>(r);
                SCOPED_TRACE("row " + std::to_string(k));
                // The long value in pieces, then the inline value of every row of the block.
                ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(r), SQL_POSITION, SQL_LOCK_NO_CHANGE))
                    << diag(SQL_HANDLE_STMT, stmt);
                const Read t = readWhole(stmt, 3, SQL_C_CHAR, 7000);
                EXPECT_TRUE(t.bytes == valueOf(k, 51, lobSize(k, 3), true)) << t.bytes.size() << t.error;
                for (SQLULEN o = 1; o <= fetched; ++o) {
                    const int ko = seen + static_cast<int>(o);
                    ASSERT_EQ(SQL_SUCCESS,
                              SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(o), SQL_POSITION, SQL_LOCK_NO_CHANGE));
                    const Read s = readWhole(stmt, 2, SQL_C_CHAR, 4000);
                    EXPECT_EQ(SQL_SUCCESS, s.firstRc) << s.error;
                    EXPECT_TRUE(s.bytes == valueOf(ko, 50, 3000 + static_cast<size_t>(ko) * 10, true))
                        << "row " << ko << " after the pieces of row " << k;
                }
            }
            seen += static_cast<int>(fetched);
        }
        EXPECT_EQ(6, seen);
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    }
}

// A cancel goes through the connection's cancel channel and its own answer
// area while the block's rows are held in the areas of several answers and
// the result still pages on the service.  unixODBC counts the cancel of an
// idle statement as a close, so the rows are read before it; the close
// after it gives the areas back, and the next execution reads every row as
// it came.
TEST_F(RowsetStoreMidsize, ACancelWhileRowsAreHeldLeavesTheNextResultWhole)
{
    const SQLULEN rowset = 10;
    std::vector<SQLINTEGER> keys(rowset);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(rowset), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys.data(), 0, nullptr));
    auto cancels = [] {
        const std::string log = standIn->get("/standin/received");
        int n = 0;
        for (auto at = log.find("GET cancel "); at != std::string::npos; at = log.find("GET cancel ", at + 1))
            ++n;
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        standIn->get("/standin/received?clear=1");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t, b FROM mid ORDER BY k", SQL_NTS)))
            << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(rowset, fetched);
        rereadRowset(0, fetched);
        ASSERT_EQ(SQL_SUCCESS, SQLCancel(stmt)) << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(1, cancels()) << standIn->get("/standin/received");
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE))) << diag(SQL_HANDLE_STMT, stmt);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t, b FROM mid ORDER BY k", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    int seen = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        for (SQLULEN r = 0; r < fetched; ++r)
            EXPECT_EQ(seen + static_cast<int>(r) + 1, keys[r]);
        rereadRowset(seen, fetched);
        seen += static_cast<int>(fetched);
    }
    EXPECT_EQ(kMidRows, seen);
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
}

// ---------------------------------------------------------------- what closed statements keep

// Bytes the process's allocator holds for the program now.  The sanitizers
// replace the allocator and keep their own count; glibc's counts the heap
// arenas and the blocks it maps on its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' own count (their interface header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

const size_t kWideValue = 32 * 1024;

struct KeptCase {
    const char* name;
    int statements;
    int tableRows;
};

class ClosedStatementMemory : public dmfixture::StandInTest, public ::testing::WithParamInterface<KeptCase> {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY);
        for (int rows : {10, 100})
            ASSERT_TRUE(fillTable(standIn->database, "wide" + std::to_string(rows), {"v TEXT"}, rows,
                                  [](int k, int) { return valueOf(k, 60, kWideValue, true); }));
    }

    // One rowset of ten values on a statement, then its cursor closed.
    void fetchOneRowset(SQLHSTMT s, int tableRows, std::vector<char>& values, std::vector<SQLLEN>& lengths)
    {
        SQLULEN fetched = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, num(10), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_CHAR, values.data(), kWideValue + 1, lengths.data()));
        const std::string sql = "SELECT v FROM wide" + std::to_string(tableRows) + " ORDER BY k";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) << diag(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << diag(SQL_HANDLE_STMT, s);
        ASSERT_EQ(10u, fetched);
        for (int r : {0, 9}) {
            ASSERT_EQ(static_cast<SQLLEN>(kWideValue), lengths[static_cast<size_t>(r)]);
            EXPECT_TRUE(std::string(&values[static_cast<size_t>(r) * (kWideValue + 1)], kWideValue) ==
                        valueOf(r + 1, 60, kWideValue, true))
                << "row " << r + 1;
        }
        // Every row of the block read again through the row store.
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << diag(SQL_HANDLE_STMT, s);
        std::vector<char> one(kWideValue + 1);
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_CHAR, one.data(), static_cast<SQLLEN>(one.size()), &length));
        EXPECT_TRUE(std::string(one.data(), kWideValue) == valueOf(1, 60, kWideValue, true));
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s)) << diag(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_UNBIND));
    }
};

// Statements kept open after their cursors closed, as applications keep
// prepared statements, keep no answer area: what the connection keeps for
// them is bounded however many there are.
TEST_P(ClosedStatementMemory, KeepNoAnswerAreas)
{
    const KeptCase& c = GetParam();
    std::vector<char> values(10 * (kWideValue + 1));
    std::vector<SQLLEN> lengths(10);
    std::vector<SQLHSTMT> statements(static_cast<size_t>(c.statements), SQL_NULL_HSTMT);
    // The first statement's round fills the connection's pools and caches.
    fetchOneRowset(stmt, c.tableRows, values, lengths);
    const size_t before = heapInUse();
    for (SQLHSTMT& s : statements) {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        ASSERT_NO_FATAL_FAILURE(fetchOneRowset(s, c.tableRows, values, lengths));
    }
    const size_t after = heapInUse();
    const size_t kept = after > before ? after - before : 0;
    for (SQLHSTMT s : statements)
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Each statement's answers hold 320 KB of values; kept, they would be
    // well over 16 MiB.
    EXPECT_LE(kept, 16u * 1024 * 1024) << kept / 1024 << " KiB kept by " << c.statements << " closed statements";
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStatementMemory,
                         ::testing::Values(KeptCase{"TwoHundredOfTenRows", 200, 10},
                                           KeptCase{"FiftyOfAHundredRows", 50, 100}),
                         [](const ::testing::TestParamInfo<KeptCase>& i) { return std::string(i.param.name); });

}  // namespace

#endif
