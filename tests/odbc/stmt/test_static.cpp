// The static cursor over its spool: a result larger than the spool's memory
// spills into private files in KO_TMPDIR that go with the statement; values
// cut when spooled say so once and have no further part; MAX_ROWS limits the
// reading, not the spool.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/komsgno.h"
#include "odbc/stmt/stmtfetch.h"
#include "rows_statement.h"
#include "stmt_test_util.h"
#include "test_error_scope.h"
#include "stmt_access.h"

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
    EXPECT_EQ(rows, stmtAccess(stmt).staticRowsCached());
    EXPECT_EQ(rows, stmt->fetchRowCalls - 1) << "every row read once, then the end";
    // The spilled files are open but already gone from the folder: nothing
    // finds them by name and they end with the process.
    KoFetchExtras* x = fetchExtras(stmt);
    ASSERT_NE(nullptr, x);
    KoTmpFile* data = x->spool.file(SPOOL_DATA_FILE);
    ASSERT_NE(nullptr, data);
    ASSERT_NE(0, data->fileHandle) << "the spool never left memory";
    struct stat st;
    ASSERT_EQ(0, fstat(data->fileHandle, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(0u, st.st_nlink);
    EXPECT_TRUE(filesIn(dir).empty()) << "a spool file has a name";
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
    stmtAccess(stmt).state() = KO_STMT_CURSOR_OPEN;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE));
    EXPECT_EQ(0, data->fileHandle) << "the close kept the spool's file";
    ASSERT_EQ(0, stmt->open(t));
    EXPECT_NE(0, data->fileHandle);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    stmt = nullptr;
    EXPECT_TRUE(filesIn(dir).empty()) << "files left behind by the drop";
}

// A result that never ends: one row again and again, each after a short
// pause, until a cap far beyond what the time-out lets through.
class EndlessRows : public RowsStatement {
public:
    explicit EndlessRows(BaseConnection* owner) : RowsStatement(owner) {}
    int fetchRow(unsigned short* endOfRows) override
    {
        ++served;
        if (served > kCap) {
            *endOfRows = 1;
            return 0;
        }
        current = 1;
        *endOfRows = 0;
        usleep(100);
        return 0;
    }
    static constexpr long kCap = 1000000;
    long served = 0;
};

TEST_F(StaticCursor, TheQueryTimeOutBoundsTheWholeSpool)
{
    ErrorListScope errors;
    auto* endless = new EndlessRows(&connection);
    ASSERT_EQ(0, endless->initialize());
    ASSERT_EQ(SQL_SUCCESS, endless->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE,
                                                    reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    ASSERT_EQ(SQL_SUCCESS, endless->SQLSetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0));
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 400}};
    t.rows.push_back({memInt(1), std::string(300, 'x')});
    EXPECT_EQ(1, endless->open(t));
    EXPECT_LT(endless->served, EndlessRows::kCap) << "the spool ran to the row source's end";
    bool timedOut = false;
    for (KoSize i = 0; i < errors.count(); ++i)
        timedOut = timedOut || errors.list().getErrorAt(i)->getOdbcErrorNumber() == ODBC_HYT00;
    EXPECT_TRUE(timedOut) << errors.lastText();
    // Nothing of the unfinished spool is kept.
    KoFetchExtras* x = fetchExtras(endless);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(0u, x->spool.rows());
    EXPECT_EQ(0u, x->spool.dataBytes());
    EXPECT_EQ(0, stmtAccess(endless).staticRowsCached());
    for (int f = 0; f < SPOOL_FILE_COUNT; ++f)
        if (x->spool.file(static_cast<KoSpoolFile>(f)) != nullptr)
            EXPECT_EQ(0, x->spool.file(static_cast<KoSpoolFile>(f))->fileHandle) << f;
    EXPECT_EQ(SQL_SUCCESS, endless->SQLFreeStmt(SQL_DROP));
}

// A device that fills: the spool's write fails with its reason, the execute
// fails and nothing of the spool is kept.  Run in a child whose file-size
// limit stands for the full disk.
TEST_F(StaticCursor, AFullDiskFailsTheSpoolWhole)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 400}};
    for (int r = 1; r <= 3000; ++r)
        t.rows.push_back({memInt(r), std::string(300, static_cast<char>('A' + r % 26))});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {256 * 1024, 256 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(10);
        ErrorListScope errors;
        if (stmt->open(t) != 1)
            _exit(11);
        KoFetchExtras* x = fetchExtras(stmt);
        if (x == nullptr || x->spool.rows() != 0 || x->spool.dataBytes() != 0 || stmtAccess(stmt).staticRowsCached() != 0)
            _exit(12);
        for (int f = 0; f < SPOOL_FILE_COUNT; ++f) {
            KoTmpFile* file = x->spool.file(static_cast<KoSpoolFile>(f));
            if (file != nullptr && file->fileHandle != 0)
                _exit(13);
        }
        bool said = false;
        for (unsigned short n : errors.numbers())
            said = said || n == KO_MSG_OS_ERROR || n == KO_MSG_NOTHING_WRITTEN;
        _exit(said ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(filesIn(dir).empty());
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
    EXPECT_EQ(8, stmtAccess(stmt).staticRowsCached());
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
