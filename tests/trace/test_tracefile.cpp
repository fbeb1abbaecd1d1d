// Trace file and settings: names, fallbacks, modes, roll-over, file safety.
#include "trace_fixture.h"

namespace {

// Each row is one test: the two settings texts go in and exactly one file name must come out. An
// empty system text leaves the user's settings without a fallback.
struct NameCase {
    const char* label;
    const char* user;    // lines of .odbc.ini's [ODBC]; @ stands for the folder
    const char* system;  // lines of .odbcinst.ini's [ODBC]
    const char* expect;  // the one trace file; # stands for the process id
};

class TraceFileNames : public TraceFolder, public ::testing::WithParamInterface<NameCase> {};

// The one file in the folder, with # standing for the process id.
int onlyFileIs(const std::vector<std::string>& got, std::string want)
{
    // Only the first # is replaced. In process 4711 "SQL_#_01.LOG" becomes "SQL_4711_01.LOG",
    // while "SQL_01.LOG" is compared as it stands. The id is read here, so this must run in the
    // process that opened the trace.
    const std::size_t at = want.find('#');
    if (at != std::string::npos)
        want.replace(at, 1, std::to_string(getpid()));
    // A second file in the folder fails as surely as a wrong name, so a stray file beside the
    // right one is noticed.
    if (got.size() == 1 && got[0] == want)
        return 0;
    // The caller gets back only a number, so the names have to be printed here to show what turned
    // up instead.
    std::fprintf(stderr, "want %s, got %zu files%s%s\n", want.c_str(), got.size(), got.empty() ? "" : ", first ",
                 got.empty() ? "" : got[0].c_str());
    return 1;
}

TEST_P(TraceFileNames, SettingsGiveTheFileName)
{
    const NameCase& c = GetParam();
    runWithSettings(c.user, c.system, [&] {
        // Without a name from the caller, the settings decide where the trace goes. The codes 2
        // and 3 tell which step failed, and onlyFileIs adds 0 or 1.
        if (TraceOpenLogFile(nullptr, nullptr, 0) != 0)
            return 2;
        nxSetTraceLevel(2);
        if (nxTraceInit(3, "x") != 0)
            return 3;
        return onlyFileIs(files(), c.expect);
    });
}

// The counter is as wide as the number of files needs: 5 gives _1, ten gives _01 and 100 gives
// _001. An empty value passes the choice to the system settings, but an unreadable one such as abc
// gets the default. The process id stays in the name when TraceFilePerProcess is not set, and the
// text 01 does not count as 1. A name without an extension gets .log.
INSTANTIATE_TEST_SUITE_P(
    Table, TraceFileNames,
    ::testing::Values(
        NameCase{"UserFile", "TraceFile=@/SQL.LOG\n", "", "SQL_#_01.LOG"},
        NameCase{"SystemFallback", "TraceFile=\n", "TraceFile=@/SQL.LOG\n", "SQL_#_01.LOG"},
        NameCase{"UserWinsOverSystem", "TraceFile=@/a.LOG\n", "TraceFile=@/b.LOG\n", "a_#_01.LOG"},
        NameCase{"NoProcessId", "TraceFile=@/SQL.LOG\nTraceFilePerProcess=0\n", "", "SQL_01.LOG"},
        NameCase{"ProcessIdOnlyForExactlyOne", "TraceFile=@/SQL.LOG\nTraceFilePerProcess=01\n", "", "SQL_01.LOG"},
        NameCase{"LeadingDot", "TraceFile=@/.trace\n", "", "_#_01.trac"},  // extensions keep 4 characters
        NameCase{"NoExtension", "TraceFile=@/mytrace\n", "", "mytrace_#_01.log"},
        NameCase{"FiveFilesOneDigit", "TraceFile=@/SQL.LOG\nODBCTraceMaxNumFiles=5\n", "", "SQL_#_1.LOG"},
        NameCase{"BadNumFilesIsTen", "TraceFile=@/SQL.LOG\nODBCTraceMaxNumFiles=abc\n", "", "SQL_#_01.LOG"},
        NameCase{"NumFilesBlanksAndPlus", "TraceFile=@/SQL.LOG\nODBCTraceMaxNumFiles= +100 \n", "",
                 "SQL_#_001.LOG"},
        NameCase{"NumFilesFromSystem", "TraceFile=@/SQL.LOG\nODBCTraceMaxNumFiles=\n", "ODBCTraceMaxNumFiles=5\n",
                 "SQL_#_1.LOG"},
        NameCase{"BadModeIsFile", "TraceFile=@/SQL.LOG\nODBCTraceMode=abc\n", "", "SQL_#_01.LOG"},
        NameCase{"MemoryThenFile", "TraceFile=@/SQL.LOG\nODBCTraceMode=1\n", "", "SQL_#_01.LOG"}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

// The search for the extension must stop at the last slash. If it took the last dot of the whole
// path, the process id would land inside the folder name d.x and the open would aim at a folder
// that does not exist.
TEST_F(TraceFolder, DotInAFolderNameIsNotTheExtension)
{
    // mkdir fails on a folder that already exists, so it must not run again where child is set.
    if (!child) {
        ASSERT_EQ(mkdir((dir + "/d.x").c_str(), 0700), 0);
    }
    runWithSettings("TraceFile=@/d.x/mytrace\n", "", [&] {
        if (TraceOpenLogFile(nullptr, nullptr, 0) != 0)
            return 2;
        return exists(dir + "/d.x/mytrace_" + std::to_string(getpid()) + "_01.log") ? 0 : 1;
    });
}

// A name given by the caller wins over TraceFile. In process 4711 the buffer changes from
// given.txt to given_4711_.txt, and the counter 01 appears only in the name of the file on disk.
TEST_F(TraceFolder, CallerNameIsEditedInItsBuffer)
{
    runWithSettings("TraceFile=@/ignored.LOG\n", "", [&] {
        const std::string p = std::to_string(getpid());
        // The buffer has the full size and not just that of the text, because the open lengthens
        // the name in place.
        char name[TRACE_NAME_SIZE];
        std::snprintf(name, sizeof name, "%s/given.txt", dir.c_str());
        if (TraceOpenLogFile(name, nullptr, 0) != 0)
            return 2;
        if (std::string(name) != dir + "/given_" + p + "_.txt")
            return 3;
        return onlyFileIs(files(), "given_#_01.txt");
    });
}

TEST(TraceNameEdit, InsertionStaysInsideTheBuffer)
{
    // The size is what the function is told it may use, including the terminator. The part goes
    // before the last dot of the last path component, or at the end if there is none. With
    // "ab.LOG" and 10 bytes the full result would need 13, so nine characters remain: "ab_4711_.".
    struct Case {
        const char* name;
        std::size_t size;
        const char* part;
        const char* expect;
    } cases[] = {
        {"/tmp/SQL.LOG", 64, "_4711_", "/tmp/SQL_4711_.LOG"},
        {".trace", 64, "_4711_", "_4711_.trace"},
        {"trace", 64, "_4711_", "trace_4711_"},
        {"/a.b/trace", 64, "_", "/a.b/trace_"},
        {"ab.LOG", 10, "_4711_", "ab_4711_."},  // the tail is cut at the buffer's end
        {"abcdefgh", 10, "_4711_", "abcdefgh_"},
    };
    for (const Case& c : cases) {
        // Eight bytes of Z follow the size passed to the function. They belong to the test, so a
        // write beyond the limit changes one of them.
        std::vector<char> buf(c.size + 8, 'Z');
        std::snprintf(buf.data(), c.size, "%s", c.name);
        traceInsertProcessPart(buf.data(), c.size, c.part);
        EXPECT_STREQ(buf.data(), c.expect) << c.name;
        for (std::size_t i = c.size; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 'Z') << c.name << " wrote past its buffer";
    }
    // A full caller buffer: the edit ends at byte 1,046.
    char name[TRACE_NAME_SIZE + 8];
    // The order of the fills matters: Q goes everywhere first, then the a's and the terminator
    // cover the first TRACE_NAME_SIZE bytes, which leaves eight Q's behind them as guards.
    std::memset(name, 'Q', sizeof name);
    std::memset(name, 'a', TRACE_NAME_SIZE - 1);
    name[TRACE_NAME_SIZE - 1] = '\0';
    traceInsertProcessPart(name, TRACE_NAME_SIZE, "_1_");
    // The name already uses all its room, so "_1_" may not make it longer, and the terminator must
    // still be in the last permitted byte.
    EXPECT_EQ(std::strlen(name), TRACE_NAME_SIZE - 1);
    for (std::size_t i = TRACE_NAME_SIZE; i < sizeof name; ++i)
        ASSERT_EQ(name[i], 'Q');
}

// Blanks around the number and a leading plus are accepted, and an empty text reads as 0. A minus
// sign or a trailing letter is an error. The largest 64-bit value still passes, and one more is
// refused instead of wrapping to 0.
TEST(TraceSettingNumbers, UnsignedDecimalRules)
{
    struct Case {
        const char* text;
        int result;
        std::uint64_t value;
    } cases[] = {{"10", 0, 10},   {"", 0, 0},      {" + 7 ", 0, 7}, {"abc", 1, 0}, {"-1", 1, 0},
                 {"1x", 1, 0},    {"18446744073709551615", 0, UINT64_MAX}, {"18446744073709551616", 1, 0}};
    for (const Case& c : cases) {
        // No row expects 12345, so a call that reports success without storing a number is caught.
        std::uint64_t v = 12345;
        EXPECT_EQ(traceReadUnsigned(c.text, &v), c.result) << c.text;
        // What the variable holds after a failed read is left open here; callers should not build
        // on it.
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The flag says which outcome is expected: three files in rotation, or one file that holds all
// seven lines.
struct RollCase {
    const char* label;
    const char* user;
    const char* system;
    bool rolls;
};

class TraceRollOver : public TraceFolder, public ::testing::WithParamInterface<RollCase> {};

// Seven lines of about 650 bytes into three files of 1 KB: each file takes
// one line and the cycle starts again at the first file, emptied.
TEST_P(TraceRollOver, SizeLimitFromTheSettings)
{
    const RollCase& c = GetParam();
    runWithSettings(c.user, c.system, [] {
        if (TraceOpenLogFile(nullptr, nullptr, 0) != 0)
            return 2;
        nxSetTraceLevel(2);
        for (int i = 1; i <= 7; ++i) {
            // The label has 7 characters and the filler 640, which makes 647 before the trace adds
            // its own. Two such lines cannot share 1,024 bytes.
            const std::string text = "line-" + std::to_string(i) + " " + std::string(640, 'd');
            if (ProcessTextTrace(text.c_str()) != 0)
                return 3;
        }
        // The result of the close becomes the result of the run, so a close that fails is not
        // lost.
        return TraceCloseLogFile();
    });
    // A skip raised inside runWithSettings leaves only that helper. Without this return the checks
    // below would look for files that no trace wrote.
    if (IsSkipped())
        return;
    // Seven lines come to about 4.5 KB, which is below the default limit, so the first and the
    // last line are both in the only file.
    if (!c.rolls) {
        EXPECT_EQ(files(), std::vector<std::string>{"r_1.log"});
        EXPECT_NE(read(dir + "/r_1.log").find("line-7 "), std::string::npos);
        EXPECT_NE(read(dir + "/r_1.log").find("line-1 "), std::string::npos);
        return;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"r_1.log", "r_2.log", "r_3.log"}));
    for (const char* f : {"r_1.log", "r_2.log", "r_3.log"})
        EXPECT_LE(read(dir + "/" + f).size(), 1024u) << f;
    const std::string first = read(dir + "/r_1.log");
    EXPECT_NE(first.find("line-7 "), std::string::npos);
    EXPECT_EQ(first.find("line-1 "), std::string::npos);
    EXPECT_NE(read(dir + "/r_3.log").find("line-6 "), std::string::npos);
}

// TraceFilePerProcess=0 keeps the process id out of the names, so the checks after the run can use
// fixed names. Three files need one digit, hence r_1.log.
INSTANTIATE_TEST_SUITE_P(
    Table, TraceRollOver,
    ::testing::Values(
        RollCase{"OneKilobyte", "TraceFile=@/r.log\nTraceFilePerProcess=0\nODBCTraceMaxFileSize=1\nODBCTraceMaxNumFiles=3\n",
                 "", true},
        RollCase{"LimitFromSystem", "TraceFile=@/r.log\nTraceFilePerProcess=0\nODBCTraceMaxFileSize=\nODBCTraceMaxNumFiles=3\n",
                 "ODBCTraceMaxFileSize=1\n", true},
        RollCase{"BadLimitIsTheDefault",
                 "TraceFile=@/r.log\nTraceFilePerProcess=0\nODBCTraceMaxFileSize=abc\nODBCTraceMaxNumFiles=3\n", "",
                 false}),
    [](const ::testing::TestParamInfo<RollCase>& p) { return std::string(p.param.label); });

TEST_F(TraceFolder, UnknownModeFailsAndLaterLinesWriteNothing)
{
    runWithSettings("TraceFile=@/m.log\nODBCTraceMode=3\n", "", [] {
        // A number that is no known mode is an error, unlike the text abc, which falls back to
        // file mode. The failed open must leave no output object behind.
        if (TraceOpenLogFile(nullptr, nullptr, 0) != -1 || TracingObject != nullptr)
            return 2;
        nxSetTraceLevel(2);
        if (ProcessTextTrace("text") != -1)
            return 3;
        TRACESTR* r = makeRecord(1017, "SQLFreeStmt", {{6, "HSTMT", 0x10}});
        // The hook still hands out handle 1 although there is no output, so the TraceReturn that
        // follows has a call to finish.
        if (hook(r) != 1)
            return 4;
        TraceReturn(1, 0);
        return TracingObject == nullptr ? 0 : 5;
    });
    EXPECT_TRUE(files().empty());
}

// The open, the line and the close must all succeed here; only the file is missing.
TEST_F(TraceFolder, MemoryOnlyModeWritesNoFile)
{
    runWithSettings("TraceFile=@/m.log\nODBCTraceMode=2\n", "", [] {
        if (TraceOpenLogFile(nullptr, nullptr, 0) != 0)
            return 2;
        nxSetTraceLevel(2);
        return ProcessTextTrace("text") == 0 ? TraceCloseLogFile() : 3;
    });
    EXPECT_TRUE(files().empty());
}

TEST_F(TraceFolder, ReopenUnderANewNameKeepsTheOutput)
{
    char first[TRACE_NAME_SIZE];
    std::snprintf(first, sizeof first, "%s/a.log", dir.c_str());
    ASSERT_EQ(TraceOpenLogFile(first, nullptr, 0), 0);
    // The pointer is kept so that it can be compared after the second open, which has to change
    // the file underneath the same object.
    KoTracing* output = TracingObject;
    nxSetTraceLevel(2);
    ASSERT_EQ(ProcessTextTrace("into-a"), 0);
    char second[TRACE_NAME_SIZE];
    std::snprintf(second, sizeof second, "%s/b.log", dir.c_str());
    ASSERT_EQ(TraceOpenLogFile(second, nullptr, 0), 0);
    EXPECT_EQ(TracingObject, output);
    ASSERT_EQ(ProcessTextTrace("into-b"), 0);
    TraceCloseLogFile();
    EXPECT_NE(read(dir + "/a_01.log").find("into-a"), std::string::npos);
    EXPECT_EQ(read(dir + "/a_01.log").find("into-b"), std::string::npos);
    EXPECT_NE(read(dir + "/b_01.log").find("into-b"), std::string::npos);
}

TEST_F(TraceFolder, CloseThenNextLineReopensLazily)
{
    ASSERT_EQ(openPlain(), 0);
    nxSetTraceLevel(2);
    ASSERT_EQ(ProcessTextTrace("before"), 0);
    EXPECT_EQ(TraceCloseLogFile(), 0);
    EXPECT_EQ(TracingObject, nullptr);
    // A repeated close is harmless and also returns 0.
    EXPECT_EQ(TraceCloseLogFile(), 0);  // nothing open: nothing to do
    ASSERT_EQ(ProcessTextTrace("after"), 0);
    EXPECT_NE(TracingObject, nullptr);
    TraceCloseLogFile();
    // The reopen takes the configured name, not the last caller's.
    EXPECT_EQ(read(plainFile()).find("after"), std::string::npos);
    EXPECT_NE(read(sharedIniDir() + "/lazy_01.log").find("after"), std::string::npos);
}

TEST_F(TraceFolder, FilesAreOwnerOnly)
{
    ASSERT_EQ(openPlain(), 0);
    nxSetTraceLevel(2);
    ASSERT_EQ(ProcessTextTrace("x"), 0);
    struct stat st;
    ASSERT_EQ(stat(plainFile().c_str(), &st), 0);
    // The mask drops the file type bits, so only the permissions are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFolder, SymbolicLinkAtTheNameIsNotWrittenThrough)
{
    const std::string target = dir + "/target";
    std::ofstream(target) << "keep";
    // The link is planted before the open and at the exact name of the first file, so the trace is
    // bound to meet it.
    ASSERT_EQ(symlink(target.c_str(), plainFile().c_str()), 0);
    // The results of these calls are not checked, since refusing to open is a valid outcome. What
    // counts is that the target still holds "keep", neither extended nor emptied.
    openPlain();
    nxSetTraceLevel(2);
    ProcessTextTrace("must not arrive");
    TraceCloseLogFile();
    EXPECT_EQ(read(target), "keep");
}

TEST(TraceVersionTest, InterfaceVersion)
{
    EXPECT_EQ(TraceVersion(), 1000);
}

} // namespace
