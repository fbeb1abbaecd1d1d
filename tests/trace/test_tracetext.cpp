// Free text lines: nxTraceInit, nxTraceEntry, nxTraceExit, nxTraceData.
#include "trace_fixture.h"

namespace {

// nxTraceEntry takes a va_list, so this wrapper turns ordinary arguments into one. The same
// function has to start and end the list.
int entry(const char* tag, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int rc = nxTraceEntry(tag, format, ap);
    va_end(ap);
    return rc;
}

int exitLine(const char* tag, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int rc = nxTraceExit(tag, format, ap);
    va_end(ap);
    return rc;
}

int data(const char* tag, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int rc = nxTraceData(tag, format, ap);
    va_end(ap);
    return rc;
}

// The cast keeps the low 32 bits of the thread id. Call it on the thread that wrote the line, or
// the stamps differ.
std::string hexThread()
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(pthread_self()));
    return buf;
}

std::string processPrefix()
{
    return "ppid=" + std::to_string(getppid()) + ":pid=" + std::to_string(getpid()) + ":";
}

struct TextCase {
    const char* label;
    unsigned short level;
    // A plain function pointer, so the lambdas in the cases cannot capture anything.
    int (*write)();
    std::string text;  // after the stamp and " \t"
};

const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} )";

class TraceTextLines : public TraceFolder, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TraceTextLines, StampAndText)
{
    const TextCase& c = GetParam();
    ASSERT_EQ(openPlain(), 0);
    nxSetTraceLevel(c.level);
    EXPECT_EQ(getTraceOption(), c.level);
    ASSERT_EQ(c.write(), 0);
    TraceCloseLogFile();
    const std::string raw = read(plainFile());
    std::string stamp;
    // Level 1 stamps time and thread, level 2 process ids and thread, and other levels all three.
    if (c.level == 2)
        stamp = processPrefix() + hexThread();
    else if (c.level == 1)
        stamp = "<time>" + hexThread();
    else
        stamp = "<time>" + processPrefix() + hexThread();
    // The pattern includes the blank after the time, so nothing separates "<time>" from what
    // follows it.
    const std::string shown = std::regex_replace(raw, std::regex(kTime), "<time>");
    // Compares the whole file, which proves that one line was written, with a newline on both
    // sides.
    EXPECT_EQ(shown, "\n" + stamp + " \t" + c.text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceTextLines,
    ::testing::Values(
        TextCase{"DataLevel1", 1, [] { return data("tag", "n=%d", 5); }, "      tag n=5"},
        TextCase{"EntryNullFormat", 1, [] { return entry("tag", nullptr); }, "ENTER tag "},
        TextCase{"ExitLevel3", 3, [] { return exitLine("xa", "%s", "gtrid"); }, "EXIT  xa gtrid"},
        TextCase{"InitLevel2", 2, [] { return nxTraceInit(3, "driver"); }, "Generic Trace Init: Version 3 [driver]"},
        TextCase{"LevelSevenLikeThree", 7, [] { return data("t", "%s", "d"); }, "      t d"}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.label); });

// At level 0 the calls still report success although they write nothing.
TEST_F(TraceFolder, LevelZeroWritesNoTextLine)
{
    ASSERT_EQ(openPlain(), 0);
    nxSetTraceLevel(0);
    EXPECT_EQ(data("tag", "x"), 0);
    EXPECT_EQ(nxTraceInit(1, "x"), 0);
    TraceCloseLogFile();
    EXPECT_EQ(read(plainFile()), "");
}

TEST_F(TraceFolder, LongTextsAreCut)
{
    ASSERT_EQ(openPlain(), 0);
    // Level 2 leaves out the time, so each line begins with "ppid=", which the search below relies
    // on.
    nxSetTraceLevel(2);
    const std::string detail(5000, 'z');
    ASSERT_EQ(data("tag", "%s", detail.c_str()), 0);
    const std::string init(600, 'i');
    ASSERT_EQ(nxTraceInit(4, init.c_str()), 0);
    TraceCloseLogFile();
    const std::string raw = read(plainFile());
    // Starting at 1 skips the newline that opens the first line. The position found is therefore
    // that line's full length.
    const std::size_t second = raw.find("\nppid=", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(second, 1999u);  // the line is cut to 1,999 bytes, without its newline
    const std::string initLine = raw.substr(second);
    // The tab ends the stamp, so what follows it is the text and its newline.
    const std::size_t tab = initLine.find('\t');
    // "Generic Trace Init: ..." cut to 511 characters, then the newline.
    EXPECT_EQ(initLine.size() - tab - 1, 511u + 1u);
}

// No log is opened here. The first text line opens the one named by TraceFile in the shared INI
// file, lazy.log, which appears on disk as lazy_01.log.
TEST_F(TraceFolder, TextLineOpensTheConfiguredTraceLazily)
{
    nxSetTraceLevel(2);
    EXPECT_EQ(TracingObject, nullptr);
    ASSERT_EQ(data("tag", "lazy"), 0);
    TraceCloseLogFile();
    EXPECT_NE(read(sharedIniDir() + "/lazy_01.log").find("      tag lazy\n"), std::string::npos);
}

} // namespace
