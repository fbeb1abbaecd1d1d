// SQL_C_CHAR data in the application's code page (IANAAppCodePage) through
// the unixODBC manager against the stand-in: bound columns, SQLGetData in
// pieces, the static cursor's spool, input and output parameters, and
// characters the page cannot hold, as ReportCodepageConversionErrors says.
// Without a setting SQL_C_CHAR data stays UTF-8.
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

// U+00E9 U+20AC as the service keeps them.
const std::string kText = "\xC3\xA9\xE2\x82\xAC";
// "a", U+00E9, U+4E2D (no single-byte page holds it), "b".
const std::string kWide = "a\xC3\xA9\xE4\xB8\xAD" "b";

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs sql on the stand-in's SQLite file; with text, binds it as parameter 1.
bool onFile(const std::string& path, const std::string& sql, const std::string* text = nullptr,
            std::string* firstColumn = nullptr)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
    if (ok && text != nullptr)
        sqlite3_bind_text(st, 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    const int step = ok ? sqlite3_step(st) : SQLITE_ERROR;
    ok = ok && (step == SQLITE_DONE || step == SQLITE_ROW);
    if (ok && firstColumn != nullptr) {
        ok = step == SQLITE_ROW;
        if (ok)
            firstColumn->assign(reinterpret_cast<const char*>(sqlite3_column_blob(st, 0)),
                                static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

class CodePageDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY);
        const std::string& db = standIn->database;
        ASSERT_TRUE(onFile(db, "DROP TABLE IF EXISTS cp"));
        ASSERT_TRUE(onFile(db, "CREATE TABLE cp(k INTEGER PRIMARY KEY, v VARCHAR(40))"));
        ASSERT_TRUE(onFile(db, "INSERT INTO cp VALUES (1, ?)", &kText));
        ASSERT_TRUE(onFile(db, "INSERT INTO cp VALUES (2, ?)", &kWide));
        ASSERT_TRUE(onFile(db, "DROP TABLE IF EXISTS cpin"));
        ASSERT_TRUE(onFile(db, "CREATE TABLE cpin(k INTEGER PRIMARY KEY, v VARCHAR(40))"));
    }
    // Each test connects with the keys it needs.
    void SetUp() override {}

    std::string sdiag() { return dmfixture::records(SQL_HANDLE_STMT, stmt); }
    void select(int key, bool staticCursor = false)
    {
        if (staticCursor) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                     reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)))
                << sdiag();
        }
        const std::string sql = "SELECT v FROM cp WHERE k = " + std::to_string(key);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sdiag();
    }
    // Column 1 of the current row by SQLGetData in pieces of `piece` bytes
    // of data (a terminator each); *last gets the last call's result.
    std::string piecesOf(SQLLEN piece, SQLRETURN* last = nullptr)
    {
        std::string out;
        for (int calls = 0; calls < 100; ++calls) {
            std::vector<char> buffer(static_cast<size_t>(piece) + 1, '\x7f');
            SQLLEN length = 0;
            const SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_CHAR, buffer.data(), piece + 1, &length);
            if (last != nullptr)
                *last = rc;
            if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc))
                break;
            out += std::string(buffer.data());
            if (rc == SQL_SUCCESS)
                break;
        }
        return out;
    }
};

struct PageCase {
    const char* name;
    const char* keys;      // connection-string keys
    std::string expected;  // kText in that page
    int key;               // the row its parameters insert
};

const PageCase kPages[] = {
    {"Unset", "", kText, 10},
    {"Utf8", ";IANAAppCodePage=106", kText, 11},
    {"Windows1252", ";IANAAppCodePage=2252", "\xE9\x80", 12},
    {"Windows1252Short", ";IACP=2252", "\xE9\x80", 13},
    {"Latin9", ";IANAAppCodePage=111", "\xE9\xA4", 14},
};

class CodePageRoundTrip : public CodePageDm, public ::testing::WithParamInterface<PageCase> {};

TEST_P(CodePageRoundTrip, BoundColumnsGetDataAndTheStaticCursor)
{
    const PageCase& c = GetParam();
    openSession(SQL_OV_ODBC3, c.keys);
    // A bound column.
    select(1);
    char bound[32];
    std::memset(bound, '\x7f', sizeof bound);
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_CHAR, bound, sizeof bound, &length)));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << sdiag();
    EXPECT_EQ(hex(c.expected), hex(bound));
    EXPECT_EQ(static_cast<SQLLEN>(c.expected.size()), length);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    // SQLGetData one byte at a time: whole characters of the page.
    select(1);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << sdiag();
    SQLRETURN last = SQL_ERROR;
    const std::string pieces = piecesOf(c.expected.size() == 2 ? 1 : 5, &last);
    EXPECT_EQ(SQL_SUCCESS, last) << sdiag();
    EXPECT_EQ(hex(c.expected), hex(pieces));
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The static cursor reads its spool back the same, after scrolling.
    select(1, true);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0))) << sdiag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << sdiag();
    char text[32] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length)) << sdiag();
    EXPECT_EQ(hex(c.expected), hex(text));
    EXPECT_EQ(static_cast<SQLLEN>(c.expected.size()), length);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

TEST_P(CodePageRoundTrip, InputAndOutputParameters)
{
    const PageCase& c = GetParam();
    openSession(SQL_OV_ODBC3, c.keys);
    // In: the service stores UTF-8 whatever page the application writes.
    const int key = c.key;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO cpin VALUES (?, ?)", SQL_NTS))) << sdiag();
    SQLINTEGER k = key;
    SQLLEN kLength = 0;
    char in[32] = {};
    std::memcpy(in, c.expected.data(), c.expected.size());
    SQLLEN inLength = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &k, 0,
                                               &kLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, in,
                                               sizeof in, &inLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    std::string stored;
    ASSERT_TRUE(onFile(standIn->database, "SELECT v FROM cpin WHERE k = " + std::to_string(key), nullptr, &stored));
    EXPECT_EQ(hex(kText), hex(stored));
    // Out: the stand-in gives output parameters the first row's columns.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"SELECT v FROM cp WHERE k = 1 AND ? IS NULL", SQL_NTS)))
        << sdiag();
    char out[32];
    std::memset(out, '\x7f', sizeof out);
    SQLLEN outLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, out,
                                               sizeof out, &outLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(hex(c.expected), hex(out));
    EXPECT_EQ(static_cast<SQLLEN>(c.expected.size()), outLength);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // In and out in one: what the application sent comes back unchanged.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"SELECT ? WHERE ? IS NULL", SQL_NTS))) << sdiag();
    char both[32] = {};
    std::memcpy(both, c.expected.data(), c.expected.size());
    SQLLEN bothLength = SQL_NTS;
    SQLINTEGER none = 0;
    SQLLEN noneLength = SQL_NULL_DATA;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, both,
                                               sizeof both, &bothLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &none, 0,
                                               &noneLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << sdiag();
    EXPECT_EQ(hex(c.expected), hex(both));
    EXPECT_EQ(static_cast<SQLLEN>(c.expected.size()), bothLength);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageRoundTrip, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

// A character the page cannot hold: replaced silently (the default), refused
// (ReportCodepageConversionErrors=1) or replaced with warning 01000 (=2).
struct UnmappableCase {
    const char* name;
    const char* keys;
    SQLRETURN rc;
    const char* state;     // SQLSTATE of the first record, "none" without one
    std::string expected;  // when the read succeeds
};

const UnmappableCase kUnmappable[] = {
    {"Silent", ";IANAAppCodePage=4", SQL_SUCCESS, "none", "\xE9\x1A"},
    {"Refused", ";IANAAppCodePage=4;ReportCodepageConversionErrors=1", SQL_ERROR, "HY000", ""},
    {"Warned", ";IANAAppCodePage=4;RCCE=2", SQL_SUCCESS_WITH_INFO, "01000", "\xE9\x1A"},
};

class CodePageUnmappable : public CodePageDm, public ::testing::WithParamInterface<UnmappableCase> {};

TEST_P(CodePageUnmappable, AsTheConnectionSays)
{
    const UnmappableCase& c = GetParam();
    openSession(SQL_OV_ODBC3, c.keys);
    for (bool staticCursor : {false, true}) {
        SCOPED_TRACE(staticCursor ? "static" : "forward-only");
        select(1, staticCursor);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        char text[32];
        std::memset(text, '\x7f', sizeof text);
        SQLLEN length = 0;
        EXPECT_EQ(c.rc, SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length));
        EXPECT_EQ(c.state, dmfixture::diagText(SQL_HANDLE_STMT, stmt).substr(0, std::strlen(c.state))) << sdiag();
        if (SQL_SUCCEEDED(c.rc)) {
            EXPECT_EQ(hex(c.expected), hex(text));
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CodePageUnmappable, ::testing::ValuesIn(kUnmappable),
                         [](const ::testing::TestParamInfo<UnmappableCase>& i) { return std::string(i.param.name); });

// A static cursor keeps text the narrow page cannot hold in UTF-16: the
// wide read of a spooled row is whole, the narrow one has the page's
// replacement, as a forward-only cursor gives them.
TEST_F(CodePageDm, TheSpoolKeepsWhatTheNarrowPageCannotHold)
{
    openSession(SQL_OV_ODBC3, ";IANAAppCodePage=2252");
    const SQLWCHAR wide[] = {'a', 0xE9, 0x4E2D, 'b', 0};
    for (bool staticCursor : {false, true}) {
        SCOPED_TRACE(staticCursor ? "static" : "forward-only");
        select(2, staticCursor);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        SQLWCHAR w[16] = {};
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_WCHAR, w, sizeof w, &length)) << sdiag();
        EXPECT_EQ(static_cast<SQLLEN>(4 * sizeof(SQLWCHAR)), length);
        EXPECT_EQ(0, std::memcmp(wide, w, sizeof wide));
        SQLFreeStmt(stmt, SQL_CLOSE);
        select(2, staticCursor);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << sdiag();
        char text[16] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length)) << sdiag();
        EXPECT_EQ("61E91A62", hex(text));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

}  // namespace

#endif
