// SQLGetData in pieces through the unixODBC manager against the stand-in,
// the same text inline (VARCHAR) and streamed (a long text above the
// stand-in's threshold): buffers too small for the next character, text
// that is not UTF-8, and what the two paths answer must agree.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const int kStreamThreshold = 100;

// ASCII, then characters of two, three and four UTF-8 bytes (the last a
// surrogate pair in UTF-16), repeated past the stand-in's threshold.
std::string mixedText()
{
    std::string s;
    while (s.size() <= static_cast<size_t>(kStreamThreshold) + 50)
        s += "ab\xC3\xA9" "c\xE6\x97\xA5" "d\xF0\x9F\x98\x80" "e";
    return s;
}

// UTF-8 to UTF-16 units (the text is valid).
std::u16string utf16Of(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        unsigned n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (unsigned k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

// A long text with bytes that are not UTF-8 among valid characters of every
// length (the stand-in's small stream pieces cut many of them).
std::string badText()
{
    std::string s;
    while (s.size() <= static_cast<size_t>(kStreamThreshold) + 50)
        s += "a\xC3\xA9\xFF" "b\xE6\x97\xA5\xC3(" "\xF0\x9F\x98\x80\xFE" "c\xE6\x97";
    return s + "d";
}

// What the driver makes of text: U+FFFD for each byte that starts no valid sequence.
std::string replaced(const std::string& s, int* bad)
{
    std::string out;
    *bad = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        bool ok = n != 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++*bad;
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

// Bytes of every value, zeros among them, past the threshold and not a
// whole number of the stand-in's pieces.
std::string blobValue()
{
    std::string s;
    for (int i = 0; i < 3 * kStreamThreshold + 4; ++i)
        s += static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

// Table g(k, v VARCHAR, t TEXT): row 1 holds mixedText() in both columns;
// table bad(k, v VARCHAR, t TEXT): row 1 an inline text the test spoils on
// the way and badText() streamed.
bool fillTable(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const std::string text = mixedText();
    bool ok = sqlite3_exec(db, "DROP TABLE IF EXISTS g; CREATE TABLE g(k INTEGER PRIMARY KEY, v VARCHAR(2000), t TEXT)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO g VALUES (1, ?, ?)", -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    st = nullptr;
    const std::string bad = badText();
    ok = ok && sqlite3_exec(db, "DROP TABLE IF EXISTS bad; CREATE TABLE bad(k INTEGER PRIMARY KEY, v VARCHAR(2000), t TEXT)",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO bad VALUES (1, 'abZZZZcd', ?)", -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(st, 1, bad.data(), static_cast<int>(bad.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    st = nullptr;
    const std::string blob = blobValue();
    ok = ok && sqlite3_exec(db, "DROP TABLE IF EXISTS b; CREATE TABLE b(k INTEGER PRIMARY KEY, v BLOB)", nullptr,
                            nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO b VALUES (1, ?)", -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

class GetDataPieces : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        // Streamed pieces of 7 bytes: characters are cut between them.
        startStandIn(KO_STANDIN_BINARY, {"--stream-threshold", std::to_string(kStreamThreshold), "--stream-piece", "7"});
        ASSERT_TRUE(fillTable(standIn->database));
    }
    // SQL_C_CHAR in UTF-8, so that characters take one to four bytes.
    void SetUp() override { openSession(SQL_OV_ODBC3, ";IANAAppCodePage=106"); }

    void select(const char* column, const char* table = "g")
    {
        const std::string sql = std::string("SELECT ") + column + " FROM " + table + " WHERE k = 1";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << dmfixture::records(SQL_HANDLE_STMT, stmt);
        const SQLRETURN rc = SQLFetch(stmt);
        fetchRecords = dmfixture::records(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(rc == SQL_SUCCESS || (rc == SQL_SUCCESS_WITH_INFO && std::string(table) != "g")) << fetchRecords;
    }

    std::string fetchRecords;  // what the last select's fetch posted
};

struct Call {
    SQLRETURN rc;
    SQLLEN length;
    std::string bytes;  // what the piece holds, terminator excluded
    std::string state;  // SQLSTATE of the first record
};

// One SQLGetData of column 1 into a buffer of size bytes (0xEE-filled, a guard after it).
Call readPiece(SQLHSTMT stmt, SQLSMALLINT cType, SQLLEN size)
{
    std::vector<unsigned char> buffer(static_cast<size_t>(size) + 8, 0xEE);
    Call c;
    c.length = -99;
    c.rc = SQLGetData(stmt, 1, cType, buffer.data(), size, &c.length);
    for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
        EXPECT_EQ(0xEE, buffer[i]) << "written past the buffer at " << i;
    c.state = dmfixture::diagText(SQL_HANDLE_STMT, stmt).substr(0, 5);
    if (c.rc == SQL_SUCCESS || c.rc == SQL_SUCCESS_WITH_INFO) {
        const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
        size_t n = 0;
        if (c.rc == SQL_SUCCESS && c.length >= 0)
            n = static_cast<size_t>(c.length);
        else  // up to the terminator
            while (n + unit <= static_cast<size_t>(size) &&
                   (buffer[n] != 0 || (unit == 2 && buffer[n + 1] != 0)))
                n += unit;
        c.bytes.assign(reinterpret_cast<const char*>(buffer.data()), n);
    }
    return c;
}

struct PieceCase {
    const char* name;
    const char* column;  // v inline, t streamed
    SQLSMALLINT cType;
    SQLLEN size;         // the small buffer
};

class GetDataSmallBuffers : public GetDataPieces, public ::testing::WithParamInterface<PieceCase> {};

// A buffer too small for the next character takes nothing of it (01004, an
// empty text); a larger buffer then goes on from that character, so the text
// arrives whole and every piece holds whole characters.
TEST_P(GetDataSmallBuffers, NoCharacterIsSplitAndTheTextArrivesWhole)
{
    const PieceCase& p = GetParam();
    ASSERT_NO_FATAL_FAILURE(select(p.column));
    const std::string text = mixedText();
    const std::u16string wide = utf16Of(text);
    std::string got;
    int emptyPieces = 0;
    for (int call = 0; call < 2000; ++call) {
        const bool small = call % 2 == 0 || emptyPieces == 0;
        const Call c = readPiece(stmt, p.cType, small ? p.size : 64);
        if (c.rc == SQL_NO_DATA)
            break;
        ASSERT_TRUE(c.rc == SQL_SUCCESS || c.rc == SQL_SUCCESS_WITH_INFO)
            << "call " << call << ": " << dmfixture::records(SQL_HANDLE_STMT, stmt);
        if (c.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01004", c.state);
            if (c.bytes.empty())
                ++emptyPieces;
        }
        // Whole characters: no piece ends inside one.
        if (p.cType == SQL_C_CHAR) {
            size_t at = got.size();
            got += c.bytes;
            EXPECT_EQ(text.substr(0, got.size()), got) << "after call " << call;
            // The piece ends where a character of the text ends.
            EXPECT_TRUE(got.size() == text.size() ||
                        (static_cast<unsigned char>(text[got.size()]) & 0xC0) != 0x80)
                << "call " << call << " split a character at byte " << got.size() << " (piece from " << at << ")";
        } else {
            got += c.bytes;
            ASSERT_EQ(0u, got.size() % 2);
            const std::u16string units(reinterpret_cast<const char16_t*>(got.data()), got.size() / 2);
            EXPECT_EQ(wide.substr(0, units.size()), units) << "after call " << call;
            EXPECT_TRUE(units.empty() || units.back() < 0xD800 || units.back() > 0xDBFF)
                << "call " << call << " split a surrogate pair";
        }
        if (c.rc == SQL_SUCCESS)
            break;
    }
    if (p.cType == SQL_C_CHAR)
        EXPECT_EQ(text, got);
    else
        EXPECT_EQ(wide.size() * 2, got.size());
    EXPECT_GT(emptyPieces, 0) << "the small buffer always took a character";
}

// Only the small buffer, again and again: the calls end, with the value or
// with an error record once too many in a row took nothing; a larger buffer
// then goes on from the character that did not fit.
void expectEmptyPiecesEnd(SQLHSTMT stmt, SQLSMALLINT cType, SQLLEN size)
{
    int calls = 0;
    SQLRETURN last = SQL_SUCCESS_WITH_INFO;
    std::string records;
    for (; calls < 1000; ++calls) {
        const Call c = readPiece(stmt, cType, size);
        last = c.rc;
        if (c.rc != SQL_SUCCESS_WITH_INFO) {
            records = dmfixture::records(SQL_HANDLE_STMT, stmt);
            break;
        }
    }
    ASSERT_LT(calls, 1000) << "SQLGetData never ended";
    EXPECT_EQ(SQL_ERROR, last) << records;
    EXPECT_EQ("HY000", records.substr(0, 5)) << records;
    EXPECT_NE(std::string::npos, records.find("no room for the next character of column 1")) << records;
    const Call more = readPiece(stmt, cType, 64);
    EXPECT_TRUE(SQL_SUCCEEDED(more.rc)) << dmfixture::records(SQL_HANDLE_STMT, stmt);
    EXPECT_FALSE(more.bytes.empty());
}

TEST_P(GetDataSmallBuffers, RepeatedEmptyPiecesEndInAnError)
{
    const PieceCase& p = GetParam();
    ASSERT_NO_FATAL_FAILURE(select(p.column));
    expectEmptyPiecesEnd(stmt, p.cType, p.size);
}

// A buffer with room for the terminator alone takes no character of either
// value, inline or streamed: it ends as the buffers of a few bytes do.
class GetDataTerminatorOnly : public GetDataPieces, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(GetDataTerminatorOnly, RepeatedEmptyPiecesEndInAnError)
{
    const PieceCase& p = GetParam();
    ASSERT_NO_FATAL_FAILURE(select(p.column));
    expectEmptyPiecesEnd(stmt, p.cType, p.size);
}

INSTANTIATE_TEST_SUITE_P(Buffers, GetDataTerminatorOnly,
                         ::testing::Values(PieceCase{"StreamedChar1", "t", SQL_C_CHAR, 1},
                                           PieceCase{"StreamedWide2", "t", SQL_C_WCHAR, 2},
                                           PieceCase{"StreamedWide3", "t", SQL_C_WCHAR, 3},
                                           PieceCase{"InlineChar1", "v", SQL_C_CHAR, 1},
                                           PieceCase{"InlineWide2", "v", SQL_C_WCHAR, 2},
                                           PieceCase{"InlineWide3", "v", SQL_C_WCHAR, 3}),
                         [](const ::testing::TestParamInfo<PieceCase>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Buffers, GetDataSmallBuffers,
                         ::testing::Values(PieceCase{"StreamedChar2", "t", SQL_C_CHAR, 2},
                                           PieceCase{"StreamedChar3", "t", SQL_C_CHAR, 3},
                                           PieceCase{"StreamedWide4", "t", SQL_C_WCHAR, 4},
                                           PieceCase{"StreamedWide5", "t", SQL_C_WCHAR, 5}),
                         [](const ::testing::TestParamInfo<PieceCase>& i) { return std::string(i.param.name); });

// The inline value is cut at the buffer's end whatever it holds: the same
// small buffers take it whole, piece after piece.
TEST_F(GetDataPieces, InlineTextArrivesWholeThroughSmallBuffers)
{
    const std::string text = mixedText();
    const std::u16string wide = utf16Of(text);
    const struct {
        SQLSMALLINT cType;
        SQLLEN size;
    } reads[] = {{SQL_C_CHAR, 2}, {SQL_C_CHAR, 3}, {SQL_C_WCHAR, 4}, {SQL_C_WCHAR, 5}};
    for (const auto& r : reads) {
        SCOPED_TRACE("type " + std::to_string(r.cType) + " buffer " + std::to_string(r.size));
        ASSERT_NO_FATAL_FAILURE(select("v"));
        std::string got;
        SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
        for (int call = 0; call < 2000 && rc == SQL_SUCCESS_WITH_INFO; ++call) {
            const Call c = readPiece(stmt, r.cType, r.size);
            rc = c.rc;
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << dmfixture::records(SQL_HANDLE_STMT, stmt);
            ASSERT_FALSE(c.bytes.empty()) << "call " << call;
            got += c.bytes;
        }
        EXPECT_EQ(SQL_SUCCESS, rc);
        if (r.cType == SQL_C_CHAR)
            EXPECT_EQ(text, got);
        else
            EXPECT_TRUE(std::u16string(reinterpret_cast<const char16_t*>(got.data()), got.size() / 2) == wide);
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    }
}

// Text that is not UTF-8 reads the same inline and streamed: U+FFFD for
// each byte that starts no valid sequence, and a warning (01000) that says
// so, as SQL_C_CHAR (UTF-8), SQL_C_WCHAR and SQL_C_BINARY.
TEST_F(GetDataPieces, TextThatIsNotUtf8ReadsAlikeInlineAndStreamed)
{
    int inlineBad = 0;
    int streamedBad = 0;
    const std::string inlineWant = replaced(std::string("ab\xFF\xC3(\xFE" "cd"), &inlineBad);
    const std::string streamedWant = replaced(badText(), &streamedBad);
    ASSERT_EQ(3, inlineBad);
    ASSERT_GT(streamedBad, 3);
    const struct {
        const char* column;
        const std::string* want;
    } values[] = {{"v", &inlineWant}, {"t", &streamedWant}};
    for (const auto& value : values) {
        for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY}) {
            SCOPED_TRACE(std::string("column ") + value.column + " type " + std::to_string(cType));
            // The inline value's ZZZZ becomes bytes that are not UTF-8 on the way.
            if (std::string(value.column) == "v") {
                ASSERT_EQ("1\n", standIn->get("/standin/script?action=execute&find=5a5a5a5a&replace=ffc328fe"));
            }
            ASSERT_NO_FATAL_FAILURE(select(value.column, "bad"));
            standIn->get("/standin/script?clear=1");
            std::vector<unsigned char> buffer(8192, 0xEE);
            SQLLEN length = 0;
            const SQLRETURN rc = SQLGetData(stmt, 1, cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
            // The inline value's warning comes with its fetch, the streamed one's with the read.
            const std::string all = fetchRecords + dmfixture::records(SQL_HANDLE_STMT, stmt);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all;
            ASSERT_GE(length, 0);
            const std::string got(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
            if (cType == SQL_C_WCHAR) {
                const std::u16string units(reinterpret_cast<const char16_t*>(got.data()), got.size() / 2);
                EXPECT_TRUE(units == utf16Of(*value.want)) << units.size() << " units";
            } else {
                EXPECT_EQ(*value.want, got);
            }
            if (std::string(value.column) == "t") {
                EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
            }
            EXPECT_NE(std::string::npos, all.find("01000 ")) << all;
            EXPECT_NE(std::string::npos, all.find("of column 1 are not UTF-8; each was replaced by U+FFFD")) << all;
            ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        }
    }
}

// A streamed binary value as SQL_C_BINARY, by SQLGetData in buffers smaller
// than a piece, of a piece, across pieces and larger than the value, and
// bound at the same sizes: the bytes arrive whole and in order, each piece
// says what remains (01004 while it is cut), nothing is written past a
// buffer, and the end is SQL_NO_DATA.
TEST_F(GetDataPieces, StreamedBytesArriveWholeThroughEveryBufferSize)
{
    const std::string blob = blobValue();
    const SQLLEN total = static_cast<SQLLEN>(blob.size());
    for (SQLLEN size : {SQLLEN(1), SQLLEN(6), SQLLEN(7), SQLLEN(8), SQLLEN(15), SQLLEN(64), total - 1, total,
                        total + 1}) {
        SCOPED_TRACE("SQLGetData into " + std::to_string(size) + " bytes");
        ASSERT_NO_FATAL_FAILURE(select("v", "b"));
        std::string got;
        SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
        for (int call = 0; call < 2000 && rc == SQL_SUCCESS_WITH_INFO; ++call) {
            std::vector<unsigned char> buffer(static_cast<size_t>(size) + 8, 0xEE);
            SQLLEN length = -99;
            rc = SQLGetData(stmt, 1, SQL_C_BINARY, buffer.data(), size, &length);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << dmfixture::records(SQL_HANDLE_STMT, stmt);
            for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
                ASSERT_EQ(0xEE, buffer[i]) << "written past the buffer at " << i;
            const SQLLEN remaining = total - static_cast<SQLLEN>(got.size());
            EXPECT_EQ(remaining, length) << "call " << call;
            if (rc == SQL_SUCCESS_WITH_INFO) {
                EXPECT_EQ("01004", dmfixture::diagText(SQL_HANDLE_STMT, stmt).substr(0, 5));
                got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(size));
            } else {
                got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
            }
        }
        EXPECT_EQ(SQL_SUCCESS, rc);
        EXPECT_TRUE(got == blob) << got.size() << " bytes of " << blob.size();
        unsigned char one = 0;
        SQLLEN length = -99;
        EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, 1, SQL_C_BINARY, &one, 1, &length));
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    }
    for (SQLLEN size : {SQLLEN(1), SQLLEN(7), SQLLEN(64), total - 1, total, total + 1}) {
        SCOPED_TRACE("bound to " + std::to_string(size) + " bytes");
        std::vector<unsigned char> buffer(static_cast<size_t>(size) + 8, 0xEE);
        SQLLEN indicator = -99;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_BINARY, buffer.data(), size, &indicator));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM b WHERE k = 1", SQL_NTS)))
            << dmfixture::records(SQL_HANDLE_STMT, stmt);
        const SQLRETURN rc = SQLFetch(stmt);
        const std::string records = dmfixture::records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(size < total ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, rc) << records;
        if (size < total)
            EXPECT_EQ("01004", records.substr(0, 5)) << records;
        EXPECT_EQ(total, indicator);
        const size_t n = static_cast<size_t>(size < total ? size : total);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(buffer.data()), n) == blob.substr(0, n));
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
            ASSERT_EQ(0xEE, buffer[i]) << "written past the buffer at " << i;
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
    }
}

}  // namespace

#endif
