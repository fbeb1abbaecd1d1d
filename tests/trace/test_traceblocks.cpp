// ENTER and EXIT blocks: prefixes per level, return-code names, the table of
// pending calls, Unicode types learnt on EXIT, concurrent writers.
#include <atomic>
#include <thread>

#include "trace_fixture.h"

namespace {

// A made-up address; the expected output uses only its value.
const void* const kStmt = reinterpret_cast<const void*>(0x1234);

// SQLExecDirect(hstmt, "SELECT 1", SQL_NTS) as its hook records it.
TRACESTR* execDirect(const char* text)
{
    // The record keeps the address of text, and the EXIT block prints the text again, so the
    // string must live until TraceReturn has run. The callers pass static arrays.
    return makeRecord(11, "SQLExecDirect",
                      {{6, "HSTMT", ptr(kStmt)}, {13, "UCHAR *", ptr(text)}, {10, "SDWORD", -3}});
}

// The padding of the prefix column made visible as <pad>.
std::string normalised(const std::string& text)
{
    // Only spaces directly before a tab are collapsed, so the spaces inside type-name columns and
    // values are still compared exactly.
    return std::regex_replace(masked(text), std::regex(" +\t"), "<pad>\t");
}

struct LevelCase {
    unsigned short level;
    const char* enterHeader;  // first line after the empty line
    const char* exitHeader;
    const char* column;       // the type-name column of "HSTMT"; the others follow the same width
    std::size_t tabAt;        // where the tab of the header lines is, 0 when none
};

std::string column(unsigned short level, const char* name)
{
    char buf[64];
    // Levels 2 and 3 use 18 columns and a space with no indent; other levels use two tabs, 25
    // columns and a space. Longer names are cut to the width, so at most 28 characters go into
    // buf.
    if (level == 2 || level == 3)
        std::snprintf(buf, sizeof buf, "%-18.18s ", name);
    else
        std::snprintf(buf, sizeof buf, "\t\t%-25.25s ", name);
    return buf;
}

// TraceFolder is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class TraceBlockLevels : public TraceFolder, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(TraceBlockLevels, GoldenEnterAndExit)
{
    const LevelCase& c = GetParam();
    ASSERT_EQ(openPlain(), 0);
    nxSetTraceLevel(c.level);
    static const char text[] = "SELECT 1";
    // The first call on a newly opened trace gets handle 1. TraceReturn needs that number to find
    // the pending record and write its EXIT block.
    const unsigned short h = hook(execDirect(text));
    ASSERT_EQ(h, 1);
    TraceReturn(h, 0);
    TraceCloseLogFile();
    const std::string raw = read(plainFile());

    // One string serves both blocks, because none of the three arguments is an output whose text
    // would change after the call.
    const std::string args = std::string(c.column) + " " + p16(kStmt) + "\n" + column(c.level, "UCHAR *") + " " +
                             p16(text) + " [      -3] \"SELECT 1\\x00\"\n" + column(c.level, "SDWORD") +
                             "       -3\n";
    // Each block starts with an empty line, which gives the newline in front of both headers.
    EXPECT_EQ(normalised(raw), std::string("\n") + c.enterHeader + "\n" + args + "\n" + c.exitHeader + "\n" + args);

    // The prefix column's width, unmasked.
    if (c.tabAt != 0) {
        // The search starts at 1 to pass the empty line at the top. The next double newline is the
        // end of the last ENTER argument plus the empty line of the EXIT block, so second + 1
        // plays the part that index 0 has in the ENTER block. At level 1 the tab is therefore at
        // 72 and at second + 73.
        const std::size_t second = raw.find("\n\n", 1);
        ASSERT_NE(second, std::string::npos);
        EXPECT_EQ(raw.find('\t', 1), c.tabAt);
        EXPECT_EQ(raw.find('\t', second + 2), second + 1 + c.tabAt);
    }
}

// Level 7 is expected to look just like level 0: no prefix and no tab. Level 1 adds the time,
// level 2 the ids and level 3 both, and the elapsed time appears only in EXIT headers of levels 1
// and 3.
INSTANTIATE_TEST_SUITE_P(
    Golden, TraceBlockLevels,
    ::testing::Values(
        LevelCase{0, "ENTER SQLExecDirect ", "EXIT  SQLExecDirect  with return code 0 (SQL_SUCCESS)",
                  "\t\tHSTMT                     ", 0},
        LevelCase{7, "ENTER SQLExecDirect ", "EXIT  SQLExecDirect  with return code 0 (SQL_SUCCESS)",
                  "\t\tHSTMT                     ", 0},
        LevelCase{1, "<time> :<pad>\tENTER SQLExecDirect ",
                  "<time> (Time elapsed in microseconds : <n>):<pad>\tEXIT  SQLExecDirect  with return code 0 "
                  "(SQL_SUCCESS)",
                  "\t\tHSTMT                     ", 1 + 70 + 1},
        LevelCase{2, "<ids><pad>\tENTER SQLExecDirect ",
                  "<ids><pad>\tEXIT  SQLExecDirect  with return code 0 (SQL_SUCCESS)", "HSTMT              ",
                  1 + 110 + 1},
        LevelCase{3, "<time> <ids><pad>\tENTER SQLExecDirect ",
                  "<time> (Time elapsed in microseconds : <n>) <ids><pad>\tEXIT  SQLExecDirect  with return code 0 "
                  "(SQL_SUCCESS)",
                  "HSTMT              ", 1 + 110 + 1}),
    [](const ::testing::TestParamInfo<LevelCase>& p) { return "Level" + std::to_string(p.param.level); });

TEST(TracePointerText, GlibcNotation)
{
    // The value needs more than 32 bits, so it is tried only where a pointer can hold it. The text
    // is 0x and 14 digits, 16 characters in all.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(p16(reinterpret_cast<void*>(0x7f0012345678)), "0x007f0012345678");
    }
    EXPECT_EQ(p16(reinterpret_cast<void*>(0x1234)), "0x00000000001234");
    // A null pointer fills the same 16 columns: 11 spaces and the 5 characters of (nil).
    EXPECT_EQ(p16(nullptr), "           (nil)");
}

TEST(TraceReturnCodes, Names)
{
    const struct {
        int rc;
        const char* name;
    } cases[] = {{0, "SQL_SUCCESS"},         {1, "SQL_SUCCESS_WITH_INFO"}, {-1, "SQL_ERROR"},
                 {-2, "SQL_INVALID_HANDLE"}, {2, "SQL_STILL_EXECUTING"},   {99, "SQL_NEED_DATA"},
                 {100, "SQL_NO_DATA_FOUND"}, {3, "UNKNOWN SQL RETURN CODE!"}, {-3, "UNKNOWN SQL RETURN CODE!"}};
    for (const auto& c : cases)
        EXPECT_STREQ(RetToChar(c.rc), c.name) << c.rc;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search moves on by one character, not by the length of the match, so overlapping matches
    // count too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(TraceFolder, TwoHundredAndOnePendingCalls)
{
    ASSERT_EQ(openPlain(), 0);
    static const char text[] = "x";
    // Handles are given out in rising order from 1 until the table's 200 places are taken.
    for (int i = 1; i <= 200; ++i)
        ASSERT_EQ(hook(execDirect(text)), i);
    EXPECT_EQ(hook(execDirect(text)), 0);  // ENTER written, no handle, no EXIT to come
    TraceReturn(5, 0);
    EXPECT_EQ(hook(execDirect(text)), 5);  // the freed handle comes first
    for (int i = 1; i <= 200; ++i)
        TraceReturn(static_cast<unsigned short>(i), 0);
    TraceCloseLogFile();
    const std::string raw = read(plainFile());
    // ENTER is written 200 times by the loop, once for the call without a place and once for the
    // reuse of handle 5: 202. EXIT follows once for the early return of 5 and 200 times in the
    // last loop: 201.
    EXPECT_EQ(count(raw, "ENTER SQLExecDirect"), 202u);
    EXPECT_EQ(count(raw, "EXIT  SQLExecDirect"), 201u);
}

TEST_F(TraceFolder, InvalidHandlesWriteNothing)
{
    ASSERT_EQ(openPlain(), 0);
    static const char text[] = "x";
    const unsigned short h = hook(execDirect(text));
    TraceReturn(h, 0);
    const std::size_t size = read(plainFile()).size();
    // The values cover 0, one past the table, the largest 16-bit number (-1 becomes 65535 in the
    // cast), a handle already returned and one never given out.
    for (int bad : {0, -1, 201, 0xffff, static_cast<int>(h), 2})
        TraceReturn(static_cast<unsigned short>(bad), 0);
    EXPECT_EQ(read(plainFile()).size(), size);
}

TEST_F(TraceFolder, FailedCallShowsOutputPointersAsAddresses)
{
    ASSERT_EQ(openPlain(), 0);
    SQLINTEGER value = 42;
    auto make = [&] {
        return makeRecord(1014, "SQLGetConnectAttr", {{26, "SQLINTEGER *", ptr(&value)}});
    };
    // Only 0 and 1 count as success when output values are shown: after -1, and also after the
    // unknown code 3, the pointer's target may hold nothing useful, so the address stands alone.
    TraceReturn(hook(make()), -1);
    TraceReturn(hook(make()), 3);
    TraceReturn(hook(make()), 1);
    TraceCloseLogFile();
    const std::string raw = read(plainFile());
    const std::string plain = " " + p16(&value) + "\n";
    const std::string shown = " " + p16(&value) + " (42)\n";
    EXPECT_NE(raw.find("with return code -1 (SQL_ERROR)\n\t\tSQLINTEGER *              " + plain), std::string::npos);
    EXPECT_NE(raw.find("with return code 3 (UNKNOWN SQL RETURN CODE!)\n\t\tSQLINTEGER *              " + plain),
              std::string::npos);
    EXPECT_NE(raw.find("with return code 1 (SQL_SUCCESS_WITH_INFO)\n\t\tSQLINTEGER *              " + shown),
              std::string::npos);
    // Three ENTER and three EXIT blocks are in the file, and only the EXIT with code 1 may show
    // the value.
    EXPECT_EQ(count(raw, "(42)"), 1u);
}

TEST_F(TraceFolder, ExitWithoutEnterOnAThreadShowsTheTimeSinceTheEpoch)
{
    ASSERT_EQ(openPlain(), 0);
    nxSetTraceLevel(3);  // level 1 cuts its prefix column short of the number
    // A new thread has no ENTER behind it and so no start time; the elapsed time then counts from
    // zero, which makes it the current time in microseconds.
    std::thread([] {
        TRACESTR* r = makeRecord(1017, "SQLFreeStmt", {{6, "HSTMT", 1}});
        ProcessTrace(r, 0, 0);
        // A record passed straight to ProcessTrace stays with the caller, so it is freed here.
        std::free(r);
    }).join();
    TraceCloseLogFile();
    const std::string raw = read(plainFile());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(raw, m, std::regex(R"(microseconds : +(\d+)\))"))) << raw;
    const unsigned long long elapsed = std::stoull(m[1]);
    const unsigned long long now = static_cast<unsigned long long>(time(nullptr)) * 1000000ull;
    // time() drops the fraction of a second, so the traced value may be up to a second above now.
    // The lower bound leaves a minute for a slow run.
    EXPECT_LE(elapsed, now + 1000000ull);
    EXPECT_GE(elapsed, now - 60000000ull);
}

// Unicode types learnt from EXIT blocks.
TEST_F(TraceFolder, UnicodeTypesLearntOnExit)
{
    ASSERT_EQ(openPlain(), 0);
    // The variables already hold the handles that the recorded calls are meant to have returned,
    // since nothing is really allocated. EXIT reads them through the output pointer.
    void* env = reinterpret_cast<void*>(0x1000);
    void* dbc = reinterpret_cast<void*>(0x2000);
    void* env2 = reinterpret_cast<void*>(0x3000);
    void* dbc2 = reinterpret_cast<void*>(0x4000);
    void* stmt = reinterpret_cast<void*>(0x5000);
    // The lookup reads a table shared with the trace writers, so it holds mutex_writebuf; 0 means
    // that no type is known.
    auto type = [](void* h) {
        pthread_mutex_lock(&mutex_writebuf);
        const int t = traceUnicodeTypeOf(reinterpret_cast<std::uintptr_t>(h));
        pthread_mutex_unlock(&mutex_writebuf);
        return t;
    };
    auto run = [](TRACESTR* r, int rc) { TraceReturn(hook(r), rc); };
    // SQLAllocHandle(ENV) gives 2; SQL_ATTR_APP_UNICODE_TYPE 1 replaces it.
    run(makeRecord(1001, "SQLAllocHandle", {{20, "SQLSMALLINT", 1}, {21, "SQLHANDLE", 0}, {22, "SQLHANDLE *", ptr(&env)}}), 0);
    EXPECT_EQ(type(env), 2);
    run(makeRecord(1019, "SQLSetEnvAttr", {{31, "SQLHENV", ptr(env)}, {24, "SQLINTEGER", 1064}, {25, "SQLPOINTER", 1}}), 0);
    EXPECT_EQ(type(env), 1);
    // A connection of that environment reads as UTF-16, whatever the return code.
    run(makeRecord(1001, "SQLAllocHandle", {{20, "SQLSMALLINT", 2}, {21, "SQLHANDLE", ptr(env)}, {22, "SQLHANDLE *", ptr(&dbc)}}), -1);
    EXPECT_EQ(type(dbc), 1);
    run(makeRecord(1001, "SQLAllocHandle", {{20, "SQLSMALLINT", 3}, {21, "SQLHANDLE", ptr(dbc)}, {22, "SQLHANDLE *", ptr(&stmt)}}), 0);
    EXPECT_EQ(type(stmt), 1);
    // Without the setting: a connection of an unknown environment reads as UTF-8.
    run(makeRecord(1001, "SQLAllocHandle", {{20, "SQLSMALLINT", 2}, {21, "SQLHANDLE", ptr(env2)}, {22, "SQLHANDLE *", ptr(&dbc2)}}), 0);
    // Using env2 as a parent gives it no type itself, so it is still open for the version setting
    // below.
    EXPECT_EQ(type(env2), 0);
    EXPECT_EQ(type(dbc2), 2);
    // SQL_ATTR_ODBC_VERSION gives 2 only to an environment without a type.
    run(makeRecord(1019, "SQLSetEnvAttr", {{31, "SQLHENV", ptr(env2)}, {24, "SQLINTEGER", 200}, {25, "SQLPOINTER", 3}}), 0);
    EXPECT_EQ(type(env2), 2);
    run(makeRecord(1019, "SQLSetEnvAttr", {{31, "SQLHENV", ptr(env)}, {24, "SQLINTEGER", 200}, {25, "SQLPOINTER", 3}}), 0);
    EXPECT_EQ(type(env), 1);
    run(makeRecord(1016, "SQLSetConnectAttr", {{29, "SQLHDBC", ptr(dbc2)}, {24, "SQLINTEGER", 1064}, {25, "SQLPOINTER", 1}}), 0);
    // An explicit setting on the connection replaces the type 2 it got when it was allocated.
    EXPECT_EQ(type(dbc2), 1);
    // Old-style allocation copies the parent's type; SQLAllocEnv gives 2.
    void* oldEnv = reinterpret_cast<void*>(0x6000);
    void* oldDbc = reinterpret_cast<void*>(0x7000);
    run(makeRecord(2, "SQLAllocEnv", {{3, "HENV *", ptr(&oldEnv)}}), 0);
    EXPECT_EQ(type(oldEnv), 2);
    // The parent is env, whose type is 1, and not oldEnv with 2, so the result shows that the type
    // is copied and not a default.
    run(makeRecord(1, "SQLAllocConnect", {{1, "HENV", ptr(env)}, {2, "HDBC *", ptr(&oldDbc)}}), 0);
    EXPECT_EQ(type(oldDbc), 1);
    // Null output pointers teach nothing.
    run(makeRecord(1001, "SQLAllocHandle", {{20, "SQLSMALLINT", 1}, {21, "SQLHANDLE", 0}, {22, "SQLHANDLE *", 0}}), 0);
    run(makeRecord(2, "SQLAllocEnv", {{3, "HENV *", 0}}), 0);
    // Had a null output pointer been taken as a handle, address 0 would now have a type.
    EXPECT_EQ(type(nullptr), 0);
}

// Eight writers of blocks and text lines while another thread closes and
// reopens the trace: every block in the file is whole.  The threads suite
// also runs under ThreadSanitizer (scripts/tsan.sh).
class TraceThreads : public TraceFolder {};

TEST_F(TraceThreads, ConcurrentWritersKeepBlocksWhole)
{
    ASSERT_EQ(openPlain(), 0);
    nxSetTraceLevel(2);
    // The reopens truncate the file: the writers wait half-way for the last
    // one, so that the second half of the blocks stays to be checked.
    std::atomic<int> progress{0};
    std::atomic<bool> reopened{false};
    std::thread opener([&] {
        // The limit is tied to the writers' loop: 8 writers do 500 rounds each before they wait,
        // exactly 4000. With a higher limit the writers would wait for reopened and this thread
        // for progress, and neither would end.
        while (progress.load() < 4000) {
            TraceCloseLogFile();
            openPlain();
        }
        reopened = true;
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t, &progress, &reopened] {
            static const char text[] = "SELECT 1";
            const std::string name = "SQLWriter" + std::to_string(t);
            for (int i = 0; i < 1000; ++i) {
                while (i == 500 && !reopened.load())
                    std::this_thread::yield();
                TRACESTR* r = execDirect(text);
                // The record keeps a pointer to the name, which is declared outside the loop and
                // so lives until the EXIT block is written.
                r->functionName = name.c_str();
                TraceReturn(hook(r), 0);
                ProcessTextTrace(("line of " + name).c_str());
                ++progress;
            }
        });
    }
    for (auto& w : writers)
        w.join();
    opener.join();
    TraceCloseLogFile();
    const std::string raw = read(plainFile());
    // Each header is followed by its three argument lines, nothing between.
    const std::regex header(R"(\n[^\n]*\t(ENTER|EXIT ) (SQLWriter\d|SQLExecDirect) [^\n]*\n)");
    std::size_t blocks = 0;
    for (auto it = std::sregex_iterator(raw.begin(), raw.end(), header); it != std::sregex_iterator(); ++it) {
        // The match includes the header's newline, so end is where the first argument line must
        // begin; a line from another thread would show up there.
        const std::size_t end = static_cast<std::size_t>(it->position() + it->length());
        const std::string rest = raw.substr(end, 200);
        ASSERT_EQ(rest.rfind("HSTMT              ", 0), 0u) << rest;
        const std::size_t second = rest.find('\n') + 1;
        // The type column is 18 wide plus a space, hence 19 characters for the second argument
        // line.
        ASSERT_EQ(rest.compare(second, 19, "UCHAR *            "), 0) << rest;
        ++blocks;
    }
    // After the last reopen the 8 writers still do 500 rounds each, 4000 calls with two blocks
    // apiece. Blocks from the first half may have survived as well, so these are lower bounds.
    EXPECT_GE(blocks, 2u * 4000u);
    EXPECT_GE(count(raw, "\tline of SQLWriter"), 4000u);
}

} // namespace
