// The column size of a character parameter counts characters (code points)
// through the unixODBC manager against the stand-in: SQL_C_CHAR in UTF-8
// (named, or the page without IANAAppCodePage), windows-1252, Shift_JIS and
// Windows-31J, and SQL_C_WCHAR under each, bound or sent with SQLPutData
// whole or in pieces that cut characters. Text of n characters
// goes in with a column size of n and is refused (22001) with n - 1; what
// the service keeps is the text that was sent.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// UTF-8 to UTF-16 units (the text is valid).
std::u16string utf16Of(const std::string& s)
{
    // Each pass reads one whole character: the lead byte gives the length n and its own payload
    // bits, then every continuation byte adds six more. U+1F600 arrives as F0 9F 98 80, so n is 4
    // and cp grows 0, 0x1F, 0x7D8, 0x1F600. Nothing checks for a truncated or malformed sequence,
    // so new table text must be valid UTF-8.
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const unsigned n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (unsigned k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        // Code points above the 16-bit range become a surrogate pair: 0x1F600 less 0x10000 is
        // 0xF600, whose top ten bits give 0xD83D and low ten bits 0xDE00. These are two units but
        // one character, which the supplementary cases rely on.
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

// BOUND hands over the buffer at execution; the other two announce the value as data-at-execution
// and deliver it through SQLPutData.
enum Way { BOUND, PUT_WHOLE, PUT_PIECES };

struct CharCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* keys;        // the connection's code page
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    std::string utf8;        // the text as the service keeps it
    // Left empty in the SQL_C_WCHAR rows, where sent() derives the bytes from utf8 instead.
    std::string page;        // SQL_C_CHAR: the same text in the connection's page
    // Code points, neither bytes nor UTF-16 units: "a", U+1F600, "b" counts 3 although it takes 6
    // bytes in UTF-8 and 4 units in UTF-16. It must be at least 1, because the test subtracts 1
    // from this unsigned value.
    SQLULEN characters;
};

const char* const kUnset = "";
const char* const kUtf8 = ";IANAAppCodePage=106";
const char* const k1252 = ";IANAAppCodePage=2252";
const char* const kSjis = ";IANAAppCodePage=2024";
const char* const kShiftJis = ";IANAAppCodePage=17";

// Literals such as "\x80" "b" are split because a hex escape takes every hex digit that follows,
// and "b" is one.
const CharCase kCases[] = {
    {"UnsetAscii", kUnset, SQL_C_CHAR, SQL_VARCHAR, "abcd", "abcd", 4},
    {"UnsetTwoBytes", kUnset, SQL_C_CHAR, SQL_VARCHAR, "caf\xC3\xA9", "caf\xC3\xA9", 4},
    {"UnsetThreeBytes", kUnset, SQL_C_CHAR, SQL_VARCHAR, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3},
    {"UnsetSupplementary", kUnset, SQL_C_CHAR, SQL_VARCHAR, "a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x80" "b", 3},
    {"UnsetIntoWvarchar", kUnset, SQL_C_CHAR, SQL_WVARCHAR, "caf\xC3\xA9", "caf\xC3\xA9", 4},
    {"UnsetWide", kUnset, SQL_C_WCHAR, SQL_WVARCHAR, "caf\xC3\xA9 \xE2\x82\xAC", "", 6},
    {"UnsetWideIntoVarchar", kUnset, SQL_C_WCHAR, SQL_VARCHAR, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "", 3},
    {"Utf8Ascii", kUtf8, SQL_C_CHAR, SQL_VARCHAR, "abcd", "abcd", 4},
    {"Utf8TwoBytes", kUtf8, SQL_C_CHAR, SQL_VARCHAR, "caf\xC3\xA9", "caf\xC3\xA9", 4},
    {"Utf8ThreeBytes", kUtf8, SQL_C_CHAR, SQL_VARCHAR, "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x82\xAC",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x82\xAC", 3},
    {"Utf8Supplementary", kUtf8, SQL_C_CHAR, SQL_VARCHAR, "a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x80" "b", 3},
    {"Cp1252Ascii", k1252, SQL_C_CHAR, SQL_VARCHAR, "abcd", "abcd", 4},
    {"Cp1252TwoBytes", k1252, SQL_C_CHAR, SQL_VARCHAR, "caf\xC3\xA9", "caf\xE9", 4},
    {"Cp1252ThreeBytes", k1252, SQL_C_CHAR, SQL_VARCHAR, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80", 6},
    {"SjisAscii", kSjis, SQL_C_CHAR, SQL_VARCHAR, "abcd", "abcd", 4},
    {"SjisTwoBytes", kSjis, SQL_C_CHAR, SQL_VARCHAR, "\xCE\xB1\xCE\xB2\xCE\xB3", "\x83\xBF\x83\xC0\x83\xC1", 3},
    {"SjisThreeBytes", kSjis, SQL_C_CHAR, SQL_VARCHAR, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
     "\x93\xFA\x96\x7B\x8C\xEA", 3},
    {"SjisHalfWidth", kSjis, SQL_C_CHAR, SQL_VARCHAR, "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3", "\xB1\xB2\xB3", 3},
    {"ShiftJisTwoBytes", kShiftJis, SQL_C_CHAR, SQL_VARCHAR, "\xCE\xB1\xCE\xB2\xCE\xB3", "\x83\xBF\x83\xC0\x83\xC1",
     3},
    {"ShiftJisMixed", kShiftJis, SQL_C_CHAR, SQL_VARCHAR, "a\xE6\x97\xA5\xEF\xBD\xB1" "b", "a\x93\xFA\xB1" "b", 4},
    {"Cp1252Wide", k1252, SQL_C_WCHAR, SQL_WVARCHAR, "caf\xC3\xA9 \xE2\x82\xAC", "", 6},
    {"ShiftJisWide", kShiftJis, SQL_C_WCHAR, SQL_WVARCHAR, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "", 3},
    {"WideAscii", kUtf8, SQL_C_WCHAR, SQL_WVARCHAR, "abcd", "", 4},
    {"WideTwoBytes", kUtf8, SQL_C_WCHAR, SQL_WVARCHAR, "caf\xC3\xA9", "", 4},
    {"WideThreeBytes", kUtf8, SQL_C_WCHAR, SQL_WVARCHAR, "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x82\xAC", "", 3},
    {"WideSupplementary", kUtf8, SQL_C_WCHAR, SQL_WVARCHAR, "a\xF0\x9F\x98\x80" "b", "", 3},
    {"WideIntoVarchar", kUtf8, SQL_C_WCHAR, SQL_VARCHAR, "caf\xC3\xA9 \xE2\x82\xAC", "", 6},
};

class ParamsCharacterSize : public dmfixture::StandInTest, public ::testing::WithParamInterface<CharCase> {
protected:
    // Runs once for the suite, so all cases share one service and one table, and rows stay from
    // case to case.
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY);
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(standIn->database.c_str(), &db) == SQLITE_OK;
        // SQLite does not enforce the length in VARCHAR(10), so a 22001 cannot come from this
        // declaration.
        ok = ok && sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS chars(k INTEGER PRIMARY KEY, v VARCHAR(10))",
                                nullptr, nullptr, nullptr) == SQLITE_OK;
        // Closed before the assertion, which returns from the function on failure and would
        // otherwise leave the handle open.
        sqlite3_close(db);
        ASSERT_TRUE(ok);
    }
    void SetUp() override { openSession(SQL_OV_ODBC3, GetParam().keys); }

    // The bytes the application sends.
    std::string sent() const
    {
        const CharCase& c = GetParam();
        if (c.cType == SQL_C_CHAR)
            return c.page;
        const std::u16string w = utf16Of(c.utf8);
        // Takes the UTF-16 units as raw bytes in host order; the size is in bytes because the ODBC
        // lengths are too.
        return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(char16_t));
    }

    // Inserts the text as row k with column size size, the way way; the
    // SQLSTATE of the call that failed, "" when it went in.
    std::string insert(int k, SQLULEN size, Way way)
    {
        const CharCase& c = GetParam();
        SQLHSTMT s = SQL_NULL_HANDLE;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)));
        // Binding stores addresses, not values, so bytes, key and both length variables must stay
        // alive and in place until the statement has finished.
        std::string bytes = sent();
        SQLINTEGER key = k;
        SQLLEN keyLength = 0;
        SQLLEN length = way == BOUND ? static_cast<SQLLEN>(bytes.size()) : SQL_DATA_AT_EXEC;
        EXPECT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLBindParameter(s, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, size, 0, &bytes[0],
                                                   static_cast<SQLLEN>(bytes.size()), &length)));
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"INSERT INTO chars VALUES (?, ?)", SQL_NTS);
        // A refusal may come from the execution, from a SQLPutData or from the closing
        // SQLParamData. Any of them ends up in rc, and an early error skips the remaining steps.
        if (way != BOUND && rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            // The first call asks for the value to be sent. The token is not examined, since only
            // parameter 2 is data-at-execution.
            rc = SQLParamData(s, &token);
            // Pieces of three bytes cut characters of every width and UTF-16 units.
            const size_t step = way == PUT_WHOLE ? bytes.size() : 3;
            // rc stays SQL_NEED_DATA while the pieces are accepted, and a failed put ends the
            // loop. The six bytes of "a", U+1F600, "b" go as 61 F0 9F and 98 80 62, so the
            // character is split across two calls.
            for (size_t at = 0; rc == SQL_NEED_DATA && at < bytes.size(); at += step) {
                // The last piece may be shorter: the eight bytes of a wide "abcd" go as 3, 3 and
                // 2.
                const size_t n = bytes.size() - at < step ? bytes.size() - at : step;
                const SQLRETURN put = SQLPutData(s, &bytes[at], static_cast<SQLLEN>(n));
                if (!SQL_SUCCEEDED(put))
                    rc = put;
            }
            // This second call tells the driver that the value is complete and lets the statement
            // run.
            if (rc == SQL_NEED_DATA)
                rc = SQLParamData(s, &token);
        }
        std::string state;
        if (!SQL_SUCCEEDED(rc)) {
            // The diagnostics belong to the statement, so they are read before it is freed. The
            // whole text is kept for failure messages, and its first five characters are the
            // SQLSTATE.
            state = diag(SQL_HANDLE_STMT, s);
            lastMessage = state;
            state = state.substr(0, 5);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return state;
    }

    // Row k as the service keeps it; "<none>" without one.
    static std::string stored(int k)
    {
        // Reads the database through its own SQLite connection, bypassing ODBC, so the check does
        // not depend on conversions made when fetching.
        sqlite3* db = nullptr;
        std::string out = "<none>";
        if (sqlite3_open(standIn->database.c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            const std::string sql = "SELECT v FROM chars WHERE k = " + std::to_string(k);
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                out.assign(reinterpret_cast<const char*>(sqlite3_column_blob(st, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(st, 0)));
            // Has to come before the close, which SQLite refuses while a statement is still open;
            // a null statement is accepted.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }
};

TEST_P(ParamsCharacterSize, TextFitsExactlyWhenItsCharactersDo)
{
    const CharCase& c = GetParam();
    static int nextKey = 1;
    const struct {
        const char* name;
        Way way;
    } ways[] = {{"bound", BOUND}, {"SQLPutData whole", PUT_WHOLE}, {"SQLPutData in pieces", PUT_PIECES}};
    for (const auto& w : ways) {
        // For "caf\xC3\xA9" the sizes are 3, 4 and 5. Size 4 has to pass although the UTF-8 text
        // is 5 bytes long, which a byte count would refuse.
        for (SQLULEN size : {c.characters - 1, c.characters, c.characters + 1}) {
            SCOPED_TRACE(std::string(w.name) + ", column size " + std::to_string(size));
            const int k = nextKey++;
            const std::string state = insert(k, size, w.way);
            if (size < c.characters) {
                EXPECT_EQ("22001", state) << lastMessage;
                EXPECT_EQ("<none>", stored(k));
            } else {
                EXPECT_EQ("", state) << lastMessage;
                // Compared with the UTF-8 text whatever was sent, so the conversion from the
                // connection's page is checked along with the length.
                EXPECT_EQ(c.utf8, stored(k));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParamsCharacterSize, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CharCase>& i) { return std::string(i.param.name); });

}  // namespace

#endif
