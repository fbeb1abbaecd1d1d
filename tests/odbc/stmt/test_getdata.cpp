// SQLGetData in pieces of every buffer size, through the driver's getData
// and through streaming converters, for text and binary values; the piece
// bookkeeping (lengths, SQL_NO_DATA, type changes) and NULL values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rows_statement.h"
#include "stmt_test_util.h"
#include "test_statement_hooks.h"

namespace {

// Holds two-byte and three-byte UTF-8 sequences among plain ASCII, so small buffers end in the
// middle of a character at some sizes. It contains no zero byte, which the terminator searches in
// the piece test depend on.
const std::string kText = "h\xC3\xA9llo w\xC3\xB6rld, a longer text \xE2\x9C\x93 that ends here";
// The explicit length is needed because the data starts with a zero byte, where a plain C string
// would end. Fifteen bytes are written out; the sixteenth is the literal's own terminator, so the
// value also ends in zero.
const std::string kBytes = std::string("\x00\x01\xAB\xFF\x10\x7F\x80 binary\xEE", 16);

// Independent decoder for the expected wide text. The input must be well-formed UTF-8 with
// characters up to U+FFFF, since each one becomes exactly one char16_t.
std::u16string utf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if (c < 0xE0) { cp = c & 0x1F; n = 2; }
        else if (c < 0xF0) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) |
        // 0x29 = 0xE9.
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        out += static_cast<char16_t>(cp);
    }
    return out;
}

std::string hex(const std::string& b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up give an index of 8 to 15 instead of
    // a negative one; 0xAB becomes "AB".
    for (unsigned char c : b) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

struct PieceCase {
    const char* name;
    SQLSMALLINT sqlType;
    SQLSMALLINT cType;
    bool streamed;
};

// Found by googletest through the argument's namespace, so a failing case prints its name rather
// than the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const PieceCase& c) { return os << c.name; }

// Runs one SQL type and C type pair against a single-row table. The tested value sits in column 2
// between two integers, so a neighbouring column can be read after it.
class Pieces : public ::testing::TestWithParam<PieceCase> {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        const PieceCase& k = GetParam();
        const bool binary = k.sqlType == SQL_VARBINARY || k.sqlType == SQL_LONGVARBINARY;
        MemTable t;
        t.columns = {{SQL_INTEGER, 10}, {k.sqlType, 200}, {SQL_INTEGER, 10}};
        t.rows = {{memInt(1), binary ? kBytes : kText, memInt(2)}};
        ASSERT_EQ(0, stmt->open(t));
        fetchExtras(stmt->framework())->streamValues = k.streamed;
        value = binary ? kBytes : kText;
        // Character targets receive binary data as two hex digits per byte, so 16 bytes become 32
        // characters, or 64 bytes when wide. Text changes form only for the wide target; whatever
        // remains is expected byte for byte.
        if (k.cType == SQL_C_CHAR && binary)
            expected = hex(kBytes);
        else if (k.cType == SQL_C_WCHAR) {
            const std::u16string w = binary ? utf16(hex(kBytes)) : utf16(kText);
            expected.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
        } else {
            expected = value;
        }
        // Both sizes are in bytes. Wide data has two-byte units and a two-byte terminator, while
        // binary data has no terminator at all.
        unit = k.cType == SQL_C_WCHAR ? 2 : 1;
        term = k.cType == SQL_C_BINARY ? 0 : unit;
    }
    // The statement is given up through SQL_DROP and not deleted here. This runs before the
    // fixture's members are destroyed, so the connection is still alive at that point.
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
    // The expected bytes are those the application should receive after conversion, not those
    // stored; indicator lengths are checked against their size.
    std::string value, expected;
    size_t unit = 1, term = 1;
};

TEST_P(Pieces, EveryBufferSizeReassemblesTheValue)
{
    const PieceCase& k = GetParam();
    // Sizes from the smallest that holds one unit and a terminator to past the whole value.
    const bool binary = k.sqlType == SQL_VARBINARY || k.sqlType == SQL_LONGVARBINARY;
    // Below this size a call could deliver nothing and the loop would not advance. It gives 2 for
    // char, 4 for wide and 1 for binary; hex output needs both digits of a byte, hence the larger
    // values below.
    size_t smallest = term + unit;
    if (binary && k.cType == SQL_C_CHAR)
        smallest = 3;  // two digits and the terminator
    else if (binary && k.cType == SQL_C_WCHAR)
        smallest = 6;
    else if (k.streamed && k.cType == SQL_C_CHAR)
        smallest = 4;  // the widest character of the text whole
    // The last three sizes hold the whole value with its terminator, so the exact fit and one and
    // two spare bytes are covered as well as every truncating size.
    for (size_t size = smallest; size <= expected.size() + term + 2; ++size) {
        SCOPED_TRACE(size);
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0));
        std::string got;
        // Eight guard bytes follow the part whose size is told to the driver.
        std::vector<unsigned char> buf(size + 8);
        bool done = false;
        // The call limit turns a driver that never finishes into a failed assertion instead of a
        // hang. The longest values here need far fewer calls, even one unit at a time.
        for (int call = 0; call < 400 && !done; ++call) {
            // Refilled before each call, so neither the guard bytes nor the terminator checks can
            // pass on what an earlier call left behind.
            std::fill(buf.begin(), buf.end(), 0xEE);
            // An arbitrary start value, so that an indicator the driver leaves unwritten fails the
            // length checks.
            SQLLEN ind = 12345;
            const SQLRETURN rc = stmt->SQLGetData(2, k.cType, buf.data(), static_cast<SQLLEN>(size), &ind);
            ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << firstState(stmt->framework()->getDiagnostics());
            for (size_t g = size; g < buf.size(); ++g)
                ASSERT_EQ(0xEE, buf[g]) << "written past the buffer";
            // Bytes still due before this call. The indicator counts these, not the bytes the call
            // delivers.
            const size_t remaining = expected.size() - got.size();
            if (rc == SQL_SUCCESS) {
                EXPECT_EQ(static_cast<SQLLEN>(remaining), ind);
                // Plain success means that nothing was cut, so the rest and its terminator must
                // fit. This also keeps the append and the terminator check below inside the
                // reported size.
                ASSERT_LE(remaining + term, size);
                got.append(reinterpret_cast<const char*>(buf.data()), remaining);
                for (size_t z = 0; z < term; ++z)
                    EXPECT_EQ(0, buf[remaining + z]) << "terminator";
                done = true;
            } else {
                EXPECT_EQ("01004", firstState(stmt->framework()->getDiagnostics()));
                // A streamed value may report that its total is unknown; any length it does give
                // must be exact.
                if (!k.streamed || ind != SQL_NO_TOTAL) {
                    EXPECT_EQ(static_cast<SQLLEN>(remaining), ind);
                }
                // A piece is whole units with a terminator after them.
                size_t piece = size - term;
                // Odd sizes leave an unusable byte in wide buffers: size 7 minus the terminator is
                // 5, of which 4 bytes carry data.
                piece -= piece % unit;
                if (k.cType == SQL_C_CHAR && !(k.sqlType == SQL_VARBINARY || k.sqlType == SQL_LONGVARBINARY) &&
                    k.streamed) {
                    // The streaming converter never cuts a character: find the terminator.
                    piece = std::strlen(reinterpret_cast<const char*>(buf.data()));
                } else if (k.cType == SQL_C_CHAR && piece % 2 && (k.sqlType == SQL_VARBINARY ||
                                                                  k.sqlType == SQL_LONGVARBINARY)) {
                    // With size 4 there is room for three digits, but only two are delivered, so
                    // the next piece starts at a new byte.
                    --piece;  // whole bytes as two digits
                } else if (k.cType == SQL_C_WCHAR && k.streamed) {
                    // The length is found from the data, as the streamed piece may be shorter than
                    // the buffer allows. It advances two bytes per unit up to the zero unit.
                    const char16_t* w = reinterpret_cast<const char16_t*>(buf.data());
                    piece = 0;
                    while (w[piece / 2] != 0)
                        piece += 2;
                }
                ASSERT_GT(piece, 0u) << "no progress";
                got.append(reinterpret_cast<const char*>(buf.data()), piece);
            }
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(expected, got);
        SQLLEN ind = 77;
        // The final piece came with SQL_SUCCESS, so the end is reported only by one more call on
        // the same column.
        EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(2, k.cType, buf.data(), static_cast<SQLLEN>(size), &ind));
        // Another column is still readable, then this one again from its start.
        SQLINTEGER other = 0;
        // A buffer length of 0 is fine here because the length is ignored for fixed-size C types.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(3, SQL_C_SLONG, &other, 0, &ind));
        EXPECT_EQ(2, other);
        // The table has one row, so the cursor is closed and the same table opened again to give
        // the next size a fresh row.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE));
        ASSERT_EQ(0, stmt->open(stmt->table));
    }
}

// The name becomes part of the test name, so it must be unique and contain only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, Pieces,
    ::testing::Values(PieceCase{"TextAsChar", SQL_VARCHAR, SQL_C_CHAR, false},
                      PieceCase{"TextAsWide", SQL_VARCHAR, SQL_C_WCHAR, false},
                      PieceCase{"BytesAsBinary", SQL_VARBINARY, SQL_C_BINARY, false},
                      PieceCase{"BytesAsHexChar", SQL_VARBINARY, SQL_C_CHAR, false},
                      PieceCase{"StreamedTextAsChar", SQL_LONGVARCHAR, SQL_C_CHAR, true},
                      PieceCase{"StreamedTextAsWide", SQL_LONGVARCHAR, SQL_C_WCHAR, true},
                      PieceCase{"StreamedBytesAsBinary", SQL_LONGVARBINARY, SQL_C_BINARY, true},
                      PieceCase{"StreamedBytesAsHexChar", SQL_LONGVARBINARY, SQL_C_CHAR, true},
                      PieceCase{"StreamedBytesAsHexWide", SQL_LONGVARBINARY, SQL_C_WCHAR, true}),
    [](const ::testing::TestParamInfo<PieceCase>& i) { return std::string(i.param.name); });

class GetDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        MemTable t;
        t.columns = {{SQL_VARCHAR, 20}, {SQL_VARCHAR, 20}, {SQL_INTEGER, 10}, {SQL_LONGVARCHAR, 100}};
        // The first row has NULL in columns 2 and 4; the second has empty strings in columns 1 and
        // 4. Tests move between the two cases with one more fetch.
        t.rows = {{std::string("0123456789"), std::nullopt, memInt(42), std::nullopt},
                  {std::string(""), std::string("b"), memInt(7), std::string("")}};
        ASSERT_EQ(0, stmt->open(t));
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP)); }
    std::string state() { return firstState(stmt->framework()->getDiagnostics()); }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
};

TEST_F(GetDataTest, TenCharactersInFourByteBuffers)
{
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    char buf[4];
    SQLLEN ind = 0;
    // Four bytes hold three characters and the terminator. The indicator gives what was left
    // before each call: 10, 7, 4, then 1, which fits and ends the value.
    const struct { SQLRETURN rc; const char* text; SQLLEN ind; } steps[] = {
        {SQL_SUCCESS_WITH_INFO, "012", 10}, {SQL_SUCCESS_WITH_INFO, "345", 7},
        {SQL_SUCCESS_WITH_INFO, "678", 4},  {SQL_SUCCESS, "9", 1}};
    for (const auto& s : steps) {
        ASSERT_EQ(s.rc, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
        EXPECT_STREQ(s.text, buf);
        EXPECT_EQ(s.ind, ind);
    }
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    // The indicator was 1 after the last piece, so this shows that the call returning SQL_NO_DATA
    // also writes it.
    EXPECT_EQ(0, ind);
}

TEST_F(GetDataTest, AnotherTypeAfterAPartIsRefused)
{
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    char buf[4];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    unsigned char bin[4];
    // The refused call must not move the read position, which is why the next character read has
    // to give "345" and not "678" or "012".
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(1, SQL_C_BINARY, bin, sizeof bin, &ind));
    EXPECT_EQ("HY003", state());
    // The same type goes on where it stopped.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_STREQ("345", buf);
}

TEST_F(GetDataTest, ColumnsInAnyOrderAndAgainFromTheStart)
{
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(3, SQL_C_SLONG, &v, 0, &ind));
    EXPECT_EQ(42, v);
    char buf[16];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_STREQ("0123456789", buf);
    // Column 3 was already read completely, yet it succeeds again because column 1 was read in
    // between. Only repeated calls on the same column continue it or end in SQL_NO_DATA.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(3, SQL_C_SLONG, &v, 0, &ind));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_STREQ("0123456789", buf);
}

TEST_F(GetDataTest, NullEmptyAndWrongColumns)
{
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    char buf[8] = "xxxxxxx";
    SQLLEN ind = 0;
    // NULL counts as a value that is delivered once: the first call reports it through the
    // indicator and the next one returns SQL_NO_DATA.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ(SQL_NULL_DATA, ind);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(2, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(2, SQL_C_CHAR, buf, sizeof buf, nullptr)) << "already read";
    // Reading another column makes column 2 unread again. Without this step the next call would
    // return SQL_NO_DATA and never reach the check for a missing indicator.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(3, SQL_C_SLONG, buf, 0, &ind));
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(2, SQL_C_CHAR, buf, sizeof buf, nullptr));
    EXPECT_EQ("22002", state());
    // The table has four columns, so 5 is the first number out of range.
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(5, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ("07009", state());
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(1, SQL_C_CHAR, buf, -1, &ind));
    EXPECT_EQ("HY090", state());
    // Streamed: NULL and the empty value.
    fetchExtras(stmt->framework())->streamValues = true;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(4, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ(SQL_NULL_DATA, ind);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    // Filled with non-zero bytes so that the zero found in the first one must be the terminator
    // written for the empty value.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(4, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ(0, ind);
    EXPECT_EQ(0, buf[0]);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ(0, ind);
    // Asking for the length only, streamed and not.
    ind = 0;
    // With no buffer, the one-character value "b" counts as truncated, and the indicator still
    // gives its full length.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(2, SQL_C_CHAR, nullptr, 0, &ind)) << state();
    EXPECT_EQ(1, ind);
    fetchExtras(stmt->framework())->streamValues = false;
    ind = 0;
    // Column 1 was read before, but column 2 has been read since, so it starts afresh. An empty
    // value may come back with or without a warning; only the length of 0 is fixed.
    ASSERT_TRUE(SQL_SUCCEEDED(stmt->SQLGetData(1, SQL_C_CHAR, nullptr, 0, &ind))) << state();
    EXPECT_EQ(0, ind);
}

TEST_F(GetDataTest, NoCurrentRow)
{
    char buf[4];
    SQLLEN ind;
    // Checked on both sides of the result: before the first fetch, and after a third fetch has run
    // past the two rows.
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ("24000", state());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetch());
    EXPECT_EQ(SQL_ERROR, stmt->SQLGetData(1, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ("24000", state());
}

TEST_F(GetDataTest, StreamingReusesItsObjectsRowAfterRow)
{
    MemTable t;
    t.columns = {{SQL_LONGVARCHAR, 100}, {SQL_LONGVARBINARY, 100}};
    for (int r = 0; r < 50; ++r)
        t.rows.push_back({std::string(40, static_cast<char>('a' + r % 26)), std::string(30, static_cast<char>(r))});
    // Replaces the table opened in SetUp with fifty rows, each filled with its own letter and byte
    // value, so data left from an earlier row would show.
    ASSERT_EQ(0, stmt->open(t));
    fetchExtras(stmt->framework())->streamValues = true;
    char text[16];
    unsigned char bytes[8];
    SQLLEN ind;
    std::uint64_t madeAfterFirstRow = 0;
    for (int r = 0; r < 50; ++r) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetch());
        std::string got;
        SQLRETURN rc;
        // The 40 characters take several calls, as each delivers at most 15 and a terminator. The
        // loop ends on SQL_NO_DATA, so this column is read completely.
        while ((rc = stmt->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &ind)) != SQL_NO_DATA) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc));
            got += text;
        }
        EXPECT_EQ(std::string(40, static_cast<char>('a' + r % 26)), got);
        // Takes only 8 of the 30 bytes and moves on, so each following fetch has to deal with a
        // streamed value that was left unfinished.
        ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(2, SQL_C_BINARY, bytes, sizeof bytes, &ind));
        EXPECT_EQ(30, ind);
        if (r == 0)
            madeAfterFirstRow = fetchExtras(stmt->framework())->pools.created();
    }
    // The first row creates the objects that streaming needs; the other 49 must take them from the
    // pools. An object not returned after a finished or an abandoned value would raise the count.
    EXPECT_EQ(madeAfterFirstRow, fetchExtras(stmt->framework())->pools.created()) << "objects made per row";
}

}  // namespace
