// The static cursor over its spool: a result larger than the spool's memory
// spills into private files in KO_TMPDIR that go with the statement; values
// cut when spooled say so once and have no further part; MAX_ROWS limits the
// reading, not the spool.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rows_statement.h"
#include "stmt_test_util.h"

namespace {

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

class StaticCursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("KO_TMPDIR");
        hadOld = old != nullptr;
        if (hadOld)
            oldValue = old;
        char pattern[] = "/tmp/kostaticXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        setenv("KO_TMPDIR", dir.c_str(), 1);
        stmt = new RowsStatement(&connection);
        ASSERT_EQ(0, stmt->initialize());
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE,
                                                     reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    }
    void TearDown() override
    {
        if (stmt != nullptr) {
            EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
        }
        for (const std::string& f : filesIn(dir))
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
        if (hadOld)
            setenv("KO_TMPDIR", oldValue.c_str(), 1);
        else
            unsetenv("KO_TMPDIR");
    }

    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
    std::string dir;
    bool hadOld = false;
    std::string oldValue;
};

TEST_F(StaticCursor, LargerThanItsMemorySpillsAndTheFilesGoWithTheStatement)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 400}};
    const int rows = 1500;
    for (int r = 1; r <= rows; ++r)
        t.rows.push_back({memInt(r), std::string(300, static_cast<char>('A' + r % 26))});
    ASSERT_EQ(0, stmt->open(t));
    EXPECT_EQ(rows, stmt->staticRowsCached);
    EXPECT_EQ(rows, stmt->fetchRowCalls - 1) << "every row read once, then the end";
    const std::vector<std::string> files = filesIn(dir);
    ASSERT_FALSE(files.empty()) << "the spool never left memory";
    for (const std::string& f : files) {
        struct stat st;
        ASSERT_EQ(0, lstat((dir + "/" + f).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777) << f;
        EXPECT_EQ(geteuid(), st.st_uid);
    }
    // Scrolling reads the spool, never the driver again.
    const int reads = stmt->getDataCalls;
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    char text[301];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, &ind));
    for (SQLLEN r : {SQLLEN(rows), SQLLEN(1), SQLLEN(777), SQLLEN(-2)}) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, r));
        const int want = r > 0 ? static_cast<int>(r) : rows + static_cast<int>(r) + 1;
        EXPECT_EQ(want, id);
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &ind));
        EXPECT_EQ(std::string(300, static_cast<char>('A' + want % 26)), std::string(text));
    }
    EXPECT_EQ(reads, stmt->getDataCalls);
    // Closing the cursor deletes the files; so does dropping the statement.
    stmt->state = KO_STMT_CURSOR_OPEN;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE));
    EXPECT_TRUE(filesIn(dir).empty()) << "files left behind by the close";
    ASSERT_EQ(0, stmt->open(t));
    EXPECT_FALSE(filesIn(dir).empty());
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    stmt = nullptr;
    EXPECT_TRUE(filesIn(dir).empty()) << "files left behind by the drop";
}

TEST_F(StaticCursor, AValueCutWhenSpooledSaysSoOnceAndEnds)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 6000}, {SQL_VARCHAR, 10}};
    std::string big(5000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    t.rows = {{big, std::string("tail")}};
    stmt->spoolStatic = true;
    ASSERT_EQ(0, stmt->open(t));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0));
    std::vector<char> buf(8000, '\x7f');
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, buf.data(), 8000, &ind));
    KoError* w = stmt->getDiagnostics()->getErrorAtPos(1);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(KO_MSG_STORED_TRUNCATED, w->getMessageNumber());
    EXPECT_EQ("01004", firstState(stmt->getDiagnostics()));
    EXPECT_EQ(fetchExtras(stmt)->staticLongColBuffLen, ind);
    EXPECT_EQ(big.substr(0, static_cast<size_t>(ind)), std::string(buf.data()));
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLGetData(1, SQL_C_CHAR, buf.data(), 8000, &ind));
    // The other column is whole.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_CHAR, buf.data(), 8000, &ind));
    EXPECT_STREQ("tail", buf.data());
}

TEST_F(StaticCursor, MaxRowsLimitsTheReadingNotTheSpool)
{
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0));
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}};
    for (int r = 1; r <= 8; ++r)
        t.rows.push_back({memInt(r)});
    ASSERT_EQ(0, stmt->open(t));
    EXPECT_EQ(8, stmt->staticRowsCached);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, &ind));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_LAST, 0));
    EXPECT_EQ(3, id);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0));
}

TEST_F(StaticCursor, SpooledValuesKeepTheirTypes)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARBINARY, 8}, {SQL_VARCHAR, 10}, {SQL_INTEGER, 10}};
    t.rows = {{memInt(-12345), std::string("\x01\x02\xFF", 3), std::string("42"), std::nullopt}};
    ASSERT_EQ(0, stmt->open(t));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0));
    char text[16];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &ind));
    EXPECT_STREQ("-12345", text);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &ind));
    EXPECT_STREQ("0102FF", text);
    SQLINTEGER n = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(3, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(42, n);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(4, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(SQL_NULL_DATA, ind);
}

}  // namespace
