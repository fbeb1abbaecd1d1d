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
#include "tests/odbc/conn/conn_access.h"
#include "odbc/stmt/stmtfetch.h"
#include "rows_statement.h"
#include "stmt_test_util.h"
#include "test_error_scope.h"
#include "scenarios.h"
#include "stmt_access.h"
#include "test_statement_hooks.h"

namespace {

// Names of what is in the folder, without "." and "..". A folder that cannot be opened gives the
// same empty list as an empty one, so an "is empty" check means something only after SetUp has
// made the folder.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        // The entry readdir returns may be overwritten by the next call, so the name is copied
        // into a string at once.
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Gives each test a fresh private folder as KO_TMPDIR, so a file found there can only come from
// that test, and a statement already set to a static cursor but not yet opened.
class StaticCursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is saved before the first assertion. TearDown also runs after a failed
        // SetUp and must then be able to put the environment back. It is copied because setenv may
        // invalidate the pointer getenv returned.
        const char* old = std::getenv("KO_TMPDIR");
        hadOld = old != nullptr;
        if (hadOld)
            oldValue = old;
        // mkdtemp replaces the six X in place, so the pattern has to be a writable array, and the
        // array holds the real name afterwards.
        char pattern[] = "/tmp/kostaticXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        setenv("KO_TMPDIR", dir.c_str(), 1);
        stmt = newTestStatement<RowsStatement>(&connection);
        ASSERT_EQ(0, stmt->initialize());
        // The attribute is an integer carried in the pointer argument. It has to be set before the
        // open, since ODBC refuses a change of cursor type while a cursor is open.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE,
                                                     reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    }
    void TearDown() override
    {
        // A test that drops the statement itself sets stmt to null, which keeps this from dropping
        // it twice.
        if (stmt != nullptr) {
            EXPECT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
        }
        // rmdir removes only an empty folder, so anything a failed test left in it goes first.
        for (const std::string& f : filesIn(dir))
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
        if (hadOld)
            setenv("KO_TMPDIR", oldValue.c_str(), 1);
        else
            unsetenv("KO_TMPDIR");
    }

    // Must outlive the statement: TearDown drops stmt while the members still exist.
    MemoryConnection connection;
    RowsStatement* stmt = nullptr;
    std::string dir;
    // Tells a variable that was unset from one that was set to an empty string; the two are
    // restored differently.
    bool hadOld = false;
    std::string oldValue;
};

TEST_F(StaticCursor, LargerThanItsMemorySpillsAndTheFilesGoWithTheStatement)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 400}};
    const int rows = 1500;
    // 1500 texts of 300 characters are 450000 bytes. The letter follows from the row number, so a
    // row read back can be checked without a second copy: row 1 is all 'B', row 26 is 'A' again,
    // and row 1500 (1500 % 26 = 18) is 'S'.
    for (int r = 1; r <= rows; ++r)
        t.rows.push_back({memInt(r), std::string(300, static_cast<char>('A' + r % 26))});
    ASSERT_EQ(0, stmt->open(t));
    // The open alone filled the spool: no fetch has been made yet, and all 1500 rows are already
    // counted.
    EXPECT_EQ(rows, stmtAccess(stmt).staticRowsCached());
    EXPECT_EQ(rows, stmt->fetchRowCalls - 1) << "every row read once, then the end";
    // The spilled files are open but already gone from the folder: nothing
    // finds them by name and they end with the process.
    KoFetchExtras* x = fetchExtras(stmt->framework());
    ASSERT_NE(nullptr, x);
    // The same pointer is read again after the close and after the next open. The test relies on
    // the spool keeping this object while its handle comes and goes; a handle of 0 means no file
    // is open.
    KoTmpFile* data = x->spool.file(SPOOL_DATA_FILE);
    ASSERT_NE(nullptr, data);
    ASSERT_NE(0, data->fileHandle) << "the spool never left memory";
    struct stat st;
    // The file has no name to look up, so its properties are read through the handle. A link count
    // of 0 shows that it was unlinked while open.
    ASSERT_EQ(0, fstat(data->fileHandle, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly read and
    // write for the owner.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(0u, st.st_nlink);
    EXPECT_TRUE(filesIn(dir).empty()) << "a spool file has a name";
    // Scrolling reads the spool, never the driver again.
    const int reads = stmt->getDataCalls;
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    // 300 characters and the terminator. One byte less would turn the reads below into truncations
    // with SQL_SUCCESS_WITH_INFO.
    char text[301];
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, &ind));
    // Jumps to the end, back to the start, into the middle and then counts from the end: -2 of
    // 1500 rows is row 1500 - 2 + 1 = 1499, whose letter is 'A' + 17, an 'R'.
    for (SQLLEN r : {SQLLEN(rows), SQLLEN(1), SQLLEN(777), SQLLEN(-2)}) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, r));
        const int want = r > 0 ? static_cast<int>(r) : rows + static_cast<int>(r) + 1;
        EXPECT_EQ(want, id);
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &ind));
        EXPECT_EQ(std::string(300, static_cast<char>('A' + want % 26)), std::string(text));
    }
    EXPECT_EQ(reads, stmt->getDataCalls);
    // Closing the cursor deletes the files; so does dropping the statement.
    StmtScenario::inState(stmt, KO_STMT_CURSOR_OPEN);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_CLOSE));
    EXPECT_EQ(0, data->fileHandle) << "the close kept the spool's file";
    // A second open on the same statement must spill again, which shows that the close left the
    // spool usable.
    ASSERT_EQ(0, stmt->open(t));
    EXPECT_NE(0, data->fileHandle);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFreeStmt(SQL_DROP));
    // From here neither stmt nor data may be used, as both went with the drop. The null also tells
    // TearDown that nothing is left to drop.
    stmt = nullptr;
    EXPECT_TRUE(filesIn(dir).empty()) << "files left behind by the drop";
}

// A result that never ends: one row again and again, each after a short
// pause, until a cap far beyond what the time-out lets through.
class EndlessRows : public RowsStatement {
public:
    EndlessRows() = default;
    // Serves the first row of the table without end. The call is counted before the cap is tested,
    // so served stays below kCap only if the reading was stopped from outside.
    int fetchRow(unsigned short* endOfRows) override
    {
        ++served;
        if (served > kCap) {
            *endOfRows = 1;
            return 0;
        }
        current = 1;
        *endOfRows = 0;
        // At 100 microseconds a row, the cap lies at least 100 seconds away, while a time-out of
        // one second lets through about 10000 rows at most.
        usleep(100);
        return 0;
    }
    static constexpr long kCap = 1000000;
    long served = 0;
};

TEST_F(StaticCursor, TheQueryTimeOutBoundsTheWholeSpool)
{
    // Collects the errors raised while it is in scope, so it has to exist before the open whose
    // time-out is looked for below.
    ErrorListScope errors;
    // A statement of its own beside the fixture's, so the test has to drop it itself at the end;
    // TearDown knows only stmt.
    auto* endless = newTestStatement<EndlessRows>(&connection);
    ASSERT_EQ(0, endless->initialize());
    ASSERT_EQ(SQL_SUCCESS, endless->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE,
                                                    reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    ASSERT_EQ(SQL_SUCCESS, endless->SQLSetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0));
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 400}};
    t.rows.push_back({memInt(1), std::string(300, 'x')});
    // open answers 1 for a failure and 0 for success.
    EXPECT_EQ(1, endless->open(t));
    EXPECT_LT(endless->served, EndlessRows::kCap) << "the spool ran to the row source's end";
    bool timedOut = false;
    // All entries are searched, because the time-out need not be the first error in the list.
    for (KoSize i = 0; i < errors.count(); ++i)
        timedOut = timedOut || errors.list().getErrorAt(i)->getOdbcErrorNumber() == ODBC_HYT00;
    EXPECT_TRUE(timedOut) << errors.lastText();
    // Nothing of the unfinished spool is kept.
    KoFetchExtras* x = fetchExtras(endless->framework());
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(0u, x->spool.rows());
    EXPECT_EQ(0u, x->spool.dataBytes());
    EXPECT_EQ(0, stmtAccess(endless).staticRowsCached());
    // A slot may hold no file object, which counts as closed; where there is one, its handle must
    // be back at 0.
    for (int f = 0; f < SPOOL_FILE_COUNT; ++f)
        if (x->spool.file(static_cast<KoSpoolFile>(f)) != nullptr) {
            EXPECT_EQ(0, x->spool.file(static_cast<KoSpoolFile>(f))->fileHandle) << f;
        }
    EXPECT_EQ(SQL_SUCCESS, endless->SQLFreeStmt(SQL_DROP));
}

// A device that fills: the spool's write fails with its reason, the execute
// fails and nothing of the spool is kept.  Run in a child whose file-size
// limit stands for the full disk.
TEST_F(StaticCursor, AFullDiskFailsTheSpoolWhole)
{
    // 3000 rows of 300 characters are 900000 bytes, more than three times the 262144 bytes the
    // child may write to a file. The table is built before the fork, so the child has it already.
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARCHAR, 400}};
    for (int r = 1; r <= 3000; ++r)
        t.rows.push_back({memInt(r), std::string(300, static_cast<char>('A' + r % 26))});
    // A lowered hard limit cannot be raised again without privileges, so it is set in a child and
    // the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ ends the process. Ignored, the write beyond the limit
        // fails with an error instead, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {256 * 1024, 256 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(10);
        ErrorListScope errors;
        // Assertions made in the child would not reach the parent's results, so each check has its
        // own exit code from 10 to 14. _exit skips destructors and exit handlers, so the child
        // never runs the fixture's TearDown on the shared folder.
        if (stmt->open(t) != 1)
            _exit(11);
        KoFetchExtras* x = fetchExtras(stmt->framework());
        if (x == nullptr || x->spool.rows() != 0 || x->spool.dataBytes() != 0 || stmtAccess(stmt).staticRowsCached() != 0)
            _exit(12);
        for (int f = 0; f < SPOOL_FILE_COUNT; ++f) {
            KoTmpFile* file = x->spool.file(static_cast<KoSpoolFile>(f));
            if (file != nullptr && file->fileHandle != 0)
                _exit(13);
        }
        bool said = false;
        // Either message will do: the error of the system or the report that nothing was written.
        for (unsigned short n : errors.numbers())
            said = said || n == KO_MSG_OS_ERROR || n == KO_MSG_NOTHING_WRITTEN;
        _exit(said ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by a signal stops here and is not mistaken for one that exited with a code.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(filesIn(dir).empty());
}

TEST_F(StaticCursor, AValueCutWhenSpooledSaysSoOnceAndEnds)
{
    MemTable t;
    t.columns = {{SQL_VARCHAR, 6000}, {SQL_VARCHAR, 10}};
    std::string big(5000, 'x');
    // A running alphabet instead of one repeated letter, so a piece that was shifted or taken from
    // the wrong place fails the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    t.rows = {{big, std::string("tail")}};
    stmt->setSpoolStatic(true);
    ASSERT_EQ(0, stmt->open(t));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0));
    // Larger than the 5000 characters, so the truncation reported below cannot come from the
    // application's buffer. The non-zero fill means that the terminator ending the string must
    // have been written by the read.
    std::vector<char> buf(8000, '\x7f');
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, buf.data(), 8000, &ind));
    KoError* w = stmt->framework()->getDiagnostics()->getErrorAtPos(1);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(KO_MSG_STORED_TRUNCATED, w->getMessageNumber());
    EXPECT_EQ("01004", firstState(stmt->framework()->getDiagnostics()));
    // The length reported is what the spool kept, not the 5000 characters the source had; the
    // application is not promised a rest it cannot get.
    EXPECT_EQ(fetchExtras(stmt->framework())->staticLongColBuffLen, ind);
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
    // All 8 rows are spooled although only 3 may be read.
    EXPECT_EQ(8, stmtAccess(stmt).staticRowsCached());
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, &ind));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_LAST, 0));
    // The last row is the last one within the limit, and the next step ends there with five more
    // rows lying in the spool.
    EXPECT_EQ(3, id);
    EXPECT_EQ(SQL_NO_DATA, stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0));
}

TEST_F(StaticCursor, SpooledValuesKeepTheirTypes)
{
    MemTable t;
    t.columns = {{SQL_INTEGER, 10}, {SQL_VARBINARY, 8}, {SQL_VARCHAR, 10}, {SQL_INTEGER, 10}};
    // One cell for each way of reading below; nullopt is the SQL NULL.
    t.rows = {{memInt(-12345), std::string("\x01\x02\xFF", 3), std::string("42"), std::nullopt}};
    ASSERT_EQ(0, stmt->open(t));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0));
    char text[16];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &ind));
    EXPECT_STREQ("-12345", text);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &ind));
    // Binary read as characters gives two hex digits a byte, so three bytes become six characters.
    EXPECT_STREQ("0102FF", text);
    SQLINTEGER n = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(3, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(42, n);
    // A NULL succeeds and is told only through the indicator, which must therefore be passed; n is
    // not looked at.
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(4, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(SQL_NULL_DATA, ind);
}

// An application page other than the column's: the spool keeps the text in
// UTF-16, so a character the narrow page lacks survives for a wide read,
// and the narrow read is the page's own, as a forward-only cursor gives it.
TEST_F(StaticCursor, TextInAnotherPageIsSpooledWide)
{
    // The fixture's stmt was made before this change of page, so the test makes its own statements
    // after it.
    ConnAccess::settings(connection).IANAAppCodePage = 2252;
    ConnAccess::settings(connection).appCodePageGiven = true;
    ConnAccess::settings(connection).appMaxCharSize = 1;
    auto* wide = newTestStatement<RowsStatement>(&connection);
    ASSERT_EQ(0, wide->initialize());
    ASSERT_EQ(SQL_SUCCESS, wide->SQLSetStmtAttrW(SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    const BaseIRDRecord* rec = nullptr;
    MemTable t;
    t.columns = {{SQL_VARCHAR, 20}};
    // In UTF-8, C3 A9 is U+00E9 and E4 B8 AD is U+4E2D. The literal is split before the "b"
    // because that letter is a hex digit and would be taken into the escape.
    t.rows = {{std::string("a\xC3\xA9\xE4\xB8\xAD" "b")}};
    ASSERT_EQ(0, wide->open(t));
    rec = static_cast<const BaseIRDRecord*>(stmtAccess(wide).ird()->getRecord(1));
    EXPECT_EQ(SQL_C_WCHAR, wide->StaticCursorMapSqlTypeToCType(SQL_VARCHAR, 1, rec));
    // The wide form is for text only: an integer type keeps its C type even when asked with the
    // same record.
    EXPECT_EQ(SQL_C_LONG, wide->StaticCursorMapSqlTypeToCType(SQL_INTEGER, 1, rec));
    ASSERT_EQ(SQL_SUCCESS, wide->SQLFetchScroll(SQL_FETCH_FIRST, 0));
    SQLWCHAR w[16] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, wide->SQLGetData(1, SQL_C_WCHAR, w, sizeof w, &ind));
    const SQLWCHAR want[] = {'a', 0xE9, 0x4E2D, 'b', 0};
    // Four UTF-16 units of two bytes make 8, without the terminator; the comparison below takes in
    // the terminator too, ten bytes in all.
    EXPECT_EQ(static_cast<SQLLEN>(8), ind);
    EXPECT_EQ(0, std::memcmp(want, w, sizeof want));
    // Fetching the row again starts the column anew. A second read of the finished value would
    // answer SQL_NO_DATA.
    ASSERT_EQ(SQL_SUCCESS, wide->SQLFetchScroll(SQL_FETCH_FIRST, 0));
    char text[16] = {};
    ASSERT_EQ(SQL_SUCCESS, wide->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &ind));
    // U+00E9 has a byte in the narrow page, E9. U+4E2D has none and comes out as the substitute
    // 1A, although the wide read has just returned it intact.
    EXPECT_EQ(std::string("a\xE9\x1A" "b"), std::string(text));
    EXPECT_EQ(SQL_SUCCESS, wide->SQLFreeStmt(SQL_DROP));
    // The column's own page keeps the narrow form.
    ConnAccess::settings(connection).IANAAppCodePage = 106;
    // This statement is left at its default cursor type; only the mapping is asked, directly.
    auto* same = newTestStatement<RowsStatement>(&connection);
    ASSERT_EQ(0, same->initialize());
    ASSERT_EQ(0, same->open(t));
    rec = static_cast<const BaseIRDRecord*>(stmtAccess(same).ird()->getRecord(1));
    EXPECT_EQ(SQL_C_CHAR, same->StaticCursorMapSqlTypeToCType(SQL_VARCHAR, 1, rec));
    EXPECT_EQ(SQL_SUCCESS, same->SQLFreeStmt(SQL_DROP));
}

// A driver that streams long values: the spool reads them through its
// converter, once, and keeps no more than its long-column length.
TEST_F(StaticCursor, StreamedValuesAreSpooledThroughTheConverter)
{
    // Has to come before the open, since the open is what reads the driver's values.
    ASSERT_EQ(0, stmt->framework()->valuesStream());
    MemTable t;
    t.columns = {{SQL_LONGVARCHAR, 100000}, {SQL_VARBINARY, 8}, {SQL_INTEGER, 10}};
    std::string big(6000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    t.rows = {{std::string("short"), std::string("\x01\xFF", 2), memInt(1)},
              {big, std::nullopt, memInt(2)}};
    ASSERT_EQ(0, stmt->open(t));
    // Two rows of two streamed columns make 4. The NULL in row 2 counts as a call, and the integer
    // column is not streamed.
    EXPECT_EQ(4, stmt->streamCalls) << "each text and binary cell of each row streamed once";
    const int streamed = stmt->streamCalls;
    char text[8000];
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &ind));
    EXPECT_STREQ("short", text);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &ind));
    EXPECT_STREQ("01FF", text);
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2));
    // The buffer of 8000 would hold all 6000 characters, so the warning speaks of the cut made
    // when spooling.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, stmt->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &ind));
    EXPECT_EQ(KO_MSG_STORED_TRUNCATED, stmt->framework()->getDiagnostics()->getErrorAtPos(1)->getMessageNumber());
    EXPECT_EQ(fetchExtras(stmt->framework())->staticLongColBuffLen, ind);
    EXPECT_EQ(big.substr(0, static_cast<size_t>(ind)), std::string(text));
    ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_BINARY, text, sizeof text, &ind));
    EXPECT_EQ(SQL_NULL_DATA, ind);
    EXPECT_EQ(streamed, stmt->streamCalls) << "scrolling read the driver again";
}

// Interval columns: the spool keeps the value, not the bytes of the structure
// the driver's read produced, so a static cursor answers what a forward-only
// one answers, as the structure and as text.
struct IntervalCase {
    SQLSMALLINT sqlType;
    const char* stored;  // the value as the driver holds it
    SQLSMALLINT cType;
    SQLULEN size;  // the column size ODBC gives the type (two leading digits)
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one StaticCursor already has.
class SpooledInterval : public StaticCursor, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(SpooledInterval, ReadsAsAForwardOnlyCursorReadsIt)
{
    const IntervalCase& c = GetParam();
    MemTable t;
    t.columns = {{c.sqlType, c.size}, {SQL_INTEGER, 10}};
    // The forward-only cursor below reads column 1 once in each row, first as a structure and then
    // as text, so both rows hold the same interval. The 7 and 8 tell which row a scroll landed on.
    t.rows = {{std::string(c.stored), memInt(7)}, {std::string(c.stored), memInt(8)}};

    auto* plain = newTestStatement<RowsStatement>(&connection);
    ASSERT_EQ(0, plain->initialize());
    ASSERT_EQ(0, plain->open(t));
    ASSERT_EQ(SQL_SUCCESS, plain->SQLFetch());
    SQL_INTERVAL_STRUCT want;
    // The same fill is used for both structures. Bytes of the union that this interval type does
    // not write then stay equal, and the memcmp further down compares only what the reads wrote.
    std::memset(&want, 0x55, sizeof want);
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, plain->SQLGetData(1, c.cType, &want, sizeof want, &ind)) << firstState(plain->framework()->getDiagnostics());
    char wantText[64] = {};
    ASSERT_EQ(SQL_SUCCESS, plain->SQLFetch());  // the same value as text
    ASSERT_EQ(SQL_SUCCESS, plain->SQLGetData(1, SQL_C_CHAR, wantText, sizeof wantText, &ind));
    EXPECT_EQ(SQL_SUCCESS, plain->SQLFreeStmt(SQL_DROP));
    ASSERT_NE('\0', wantText[0]);

    ErrorListScope errors;
    ASSERT_EQ(0, stmt->open(t)) << errors.lastText();
    // Backwards, so the rows cannot simply come in the order they were spooled.
    for (SQLLEN row : {SQLLEN(2), SQLLEN(1)}) {
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, row));
        SQL_INTERVAL_STRUCT got;
        std::memset(&got, 0x55, sizeof got);
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, c.cType, &got, sizeof got, &ind)) << firstState(stmt->framework()->getDiagnostics());
        EXPECT_EQ(static_cast<SQLLEN>(sizeof got), ind);
        EXPECT_EQ(want.interval_type, got.interval_type);
        EXPECT_EQ(want.interval_sign, got.interval_sign);
        EXPECT_EQ(0, std::memcmp(&want.intval, &got.intval, sizeof want.intval)) << c.stored;
        char text[64] = {};
        // Column 1 was read to its end as a structure; positioning on the row again allows it to
        // be read once more, as text.
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, row));
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &ind));
        // Interval text, a literal, not the structure's bytes.
        EXPECT_EQ(0, std::string(text).rfind("INTERVAL '", 0)) << text;
        SQLINTEGER n = 0;
        ASSERT_EQ(SQL_SUCCESS, stmt->SQLGetData(2, SQL_C_SLONG, &n, 0, &ind));
        EXPECT_EQ(row == 1 ? 7 : 8, n);
    }
}

// The sizes count the digits and separators: "dd hh:mm:ss" is 11, "yy-mm" and "hh:mm" are 5, and
// "dd" is 2. The negative value checks that the sign survives the spool.
INSTANTIATE_TEST_SUITE_P(
    Types, SpooledInterval,
    ::testing::Values(IntervalCase{SQL_INTERVAL_DAY_TO_SECOND, "'3 04:05:06'", SQL_C_INTERVAL_DAY_TO_SECOND, 11},
                      IntervalCase{SQL_INTERVAL_YEAR_TO_MONTH, "'12-7'", SQL_C_INTERVAL_YEAR_TO_MONTH, 5},
                      IntervalCase{SQL_INTERVAL_HOUR_TO_MINUTE, "'-5:30'", SQL_C_INTERVAL_HOUR_TO_MINUTE, 5},
                      IntervalCase{SQL_INTERVAL_DAY, "'45'", SQL_C_INTERVAL_DAY, 2}));

}  // namespace
