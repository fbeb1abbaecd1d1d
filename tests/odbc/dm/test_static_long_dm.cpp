// Long values in scrollable cursors through the unixODBC manager against the
// stand-in: texts and blobs of several sizes read back by scrolling static
// and keyset-driven (emulated as static) cursors under several values of
// StaticCursorLongColBuffLen. A value within the limit comes back whole; a
// longer one keeps the limit's bytes and says so with 01004.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const int kSizes[] = {100, 4000, 6000, 40000};

// Deterministic contents of the value of row k, n bytes (text: ASCII only).
std::string valueOf(int k, int n, bool text)
{
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = text ? static_cast<char>('a' + (i * 7 + k) % 26)
                                         : static_cast<char>((i * 31 + k * 17) & 0xff);
    return s;
}

// Fills the table straight into the stand-in's SQLite file.
bool fillTable(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db,
                           "DROP TABLE IF EXISTS longs; CREATE TABLE longs(k INTEGER PRIMARY KEY, t TEXT, b BLOB)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO longs VALUES (?, ?, ?)", -1, &st, nullptr) == SQLITE_OK;
    for (int k = 1; ok && k <= 4; ++k) {
        const int n = kSizes[k - 1];
        const std::string t = valueOf(k, n, true);
        const std::string b = valueOf(k, n, false);
        sqlite3_bind_int(st, 1, k);
        sqlite3_bind_text(st, 2, t.data(), n, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 3, b.data(), n, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

struct LongCase {
    const char* name;
    SQLULEN cursorType;
    int limit;  // 0: the option is not given (its default, 4096)
};

class StaticLongDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<LongCase> {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY);
        ASSERT_TRUE(fillTable(standIn->database));
    }
    void SetUp() override
    {
        std::string extra;
        if (GetParam().limit != 0)
            extra = ";StaticCursorLongColBuffLen=" + std::to_string(GetParam().limit);
        openSession(SQL_OV_ODBC3, extra);
    }
};

TEST_P(StaticLongDm, ValuesWithinTheLimitComeBackWhole)
{
    const LongCase& c = GetParam();
    const int limit = c.limit == 0 ? 4096 : (c.limit < 1000 ? 1000 : c.limit);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.cursorType), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t, b FROM longs ORDER BY k", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    SQLULEN type = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr)));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_STATIC), type);
    // Backwards first, so that every row is read from the spool, not as it arrives.
    const SQLSMALLINT orientations[] = {SQL_FETCH_LAST, SQL_FETCH_PRIOR, SQL_FETCH_PRIOR, SQL_FETCH_PRIOR};
    for (int step = 0; step < 4; ++step) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, orientations[step], 0)) << diag(SQL_HANDLE_STMT, stmt);
        SQLINTEGER k = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &k, 0, nullptr));
        ASSERT_EQ(4 - step, k);
        const int n = kSizes[k - 1];
        for (int column = 2; column <= 3; ++column) {
            const bool text = column == 2;
            SCOPED_TRACE(std::string(text ? "text of " : "blob of ") + std::to_string(n) + " bytes");
            // A guard after the room the value may take.
            std::vector<char> buffer(static_cast<size_t>(n) + 1 + 64, '\x5a');
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(column), text ? SQL_C_CHAR : SQL_C_BINARY,
                                            buffer.data(), static_cast<SQLLEN>(buffer.size() - 64), &indicator);
            const std::string want = valueOf(k, n, text);
            // The spool keeps text as UTF-16: two bytes a character.
            const int kept = text ? (2 * n <= limit ? n : limit / 2) : (n <= limit ? n : limit);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(kept, indicator);
            EXPECT_EQ(want.substr(0, static_cast<size_t>(kept)),
                      std::string(buffer.data(), static_cast<size_t>(indicator > 0 ? indicator : 0)));
            for (size_t g = buffer.size() - 64; g < buffer.size(); ++g)
                ASSERT_EQ('\x5a', buffer[g]) << "written past the buffer";
            if (kept == n) {
                EXPECT_EQ(SQL_SUCCESS, rc) << diag(SQL_HANDLE_STMT, stmt);
            } else {
                EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
                EXPECT_EQ("01004", diag(SQL_HANDLE_STMT, stmt).substr(0, 5));
                // Nothing more of it can be read.
                char more[16];
                EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, static_cast<SQLUSMALLINT>(column),
                                                  text ? SQL_C_CHAR : SQL_C_BINARY, more, sizeof more, &indicator));
            }
        }
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0));
}

// The result persisted as XML holds each text as the cursor keeps it.
TEST_P(StaticLongDm, PersistedDocumentHoldsWhatTheCursorKeeps)
{
    const LongCase& c = GetParam();
    const int limit = c.limit == 0 ? 4096 : (c.limit < 1000 ? 1000 : c.limit);
    char pattern[] = "/tmp/ko_long_xml_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string target = dir + "/longs.xml";
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.cursorType), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t FROM longs ORDER BY k", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttrW(stmt, 1054, reinterpret_cast<SQLPOINTER>(1), 0))
        << diag(SQL_HANDLE_STMT, stmt);
    std::vector<SQLWCHAR> name(target.begin(), target.end());
    name.push_back(0);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttrW(stmt, 1053, name.data(), SQL_NTS)) << diag(SQL_HANDLE_STMT, stmt);
    std::string document;
    if (FILE* f = std::fopen(target.c_str(), "rb")) {
        char chunk[8192];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            document.append(chunk, n);
        std::fclose(f);
    }
    std::remove(target.c_str());
    rmdir(dir.c_str());
    ASSERT_FALSE(document.empty());
    for (int k = 1; k <= 4; ++k) {
        const int n = kSizes[k - 1];
        const int kept = 2 * n <= limit ? n : limit / 2;
        const std::string text = valueOf(k, n, true);
        SCOPED_TRACE("text of " + std::to_string(n) + " bytes");
        // The kept part, ended by the element's close, and nothing more of it.
        EXPECT_NE(std::string::npos, document.find(">" + text.substr(0, static_cast<size_t>(kept)) + "<"));
    }
}

const LongCase kLongCases[] = {
    {"StaticAtTheLeast", SQL_CURSOR_STATIC, 1000},
    {"StaticByDefault", SQL_CURSOR_STATIC, 0},
    {"StaticLarge", SQL_CURSOR_STATIC, 100000},
    {"KeysetAtTheLeast", SQL_CURSOR_KEYSET_DRIVEN, 1000},
    {"KeysetByDefault", SQL_CURSOR_KEYSET_DRIVEN, 0},
    {"KeysetLarge", SQL_CURSOR_KEYSET_DRIVEN, 100000},
    // Values below 1000 count as 1000.
    {"StaticBelowTheLeast", SQL_CURSOR_STATIC, 10},
};

INSTANTIATE_TEST_SUITE_P(Limits, StaticLongDm, ::testing::ValuesIn(kLongCases),
                         [](const ::testing::TestParamInfo<LongCase>& i) { return i.param.name; });

// A static cursor whose temporary folder is missing: the record names the
// folder and the variables that choose it, not a file of a random name.
class MissingTempFolderDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY);
        ASSERT_TRUE(fillTable(standIn->database));
    }
    void SetUp() override
    {
        const char* kept = std::getenv("KO_TMPDIR");
        hadTmpDir = kept != nullptr;
        if (hadTmpDir)
            savedTmpDir = kept;
        // Long values kept whole: the spool outgrows its memory and needs its files.
        openSession(SQL_OV_ODBC3, ";StaticCursorLongColBuffLen=100000");
    }
    void TearDown() override
    {
        if (hadTmpDir)
            setenv("KO_TMPDIR", savedTmpDir.c_str(), 1);
        else
            unsetenv("KO_TMPDIR");
        StandInTest::TearDown();
    }
    bool hadTmpDir = false;
    std::string savedTmpDir;
};

TEST_F(MissingTempFolderDm, StaticCursorNamesTheFolderAndItsVariables)
{
    const std::string missing = "/nonexistent-ko-temporary-folder";
    ASSERT_EQ(0, setenv("KO_TMPDIR", missing.c_str(), 1));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, t, b FROM longs ORDER BY k", SQL_NTS);
    if (SQL_SUCCEEDED(rc))
        rc = SQLFetchScroll(stmt, SQL_FETCH_LAST, 0);
    ASSERT_EQ(SQL_ERROR, rc);
    const std::string text = dmfixture::records(SQL_HANDLE_STMT, stmt);
    EXPECT_NE(std::string::npos, text.find("The temporary folder " + missing + " does not exist")) << text;
    EXPECT_NE(std::string::npos, text.find("KO_TMPDIR")) << text;
    EXPECT_NE(std::string::npos, text.find("TMPDIR")) << text;
}

}  // namespace

#endif
