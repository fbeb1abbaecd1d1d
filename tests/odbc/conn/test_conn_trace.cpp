// The trace settings read from [ODBC] of .odbc.ini when a connection is made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "odbc/conn/baseconn.h"
#include "odbc/conn/tracectl.h"

namespace {

// Each case writes an [ODBC] section to a temporary file, points ODBCINI at it, makes a connection
// and compares what getTraceSettings() then returns. TraceCase pairs the section's text with the
// three expected values, and PlainConnection is a connection with nothing behind it. The variable
// has to be set before the connection is constructed, and is put back once the connection has gone
// out of scope.
struct TraceCase {
    const char* name;
    const char* section;
    unsigned short extTrace;
    unsigned short traceOption;
    const char* traceFile;
};

class TraceSettings : public ::testing::TestWithParam<TraceCase> {};

class PlainConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    PlainConnection() : BaseConnection(nullptr) {}
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
};

TEST_P(TraceSettings, ReadWhenAConnectionIsMade)
{
    const TraceCase& c = GetParam();
    // A file of its own per case: the INI cache keys on the path.
    char pattern[] = "/tmp/ko_trace_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the connection reads it.
    std::ofstream(pattern) << "[ODBC]\n" << c.section;
    const char* before = std::getenv("ODBCINI");
    // Copied now because a later setenv may invalidate the pointer that getenv returned.
    const std::string saved = before != nullptr ? before : "";
    setenv("ODBCINI", pattern, 1);
    {
        PlainConnection connection;
        const KoTraceSettings s = getTraceSettings();
        EXPECT_EQ(s.extTrace, c.extTrace);
        EXPECT_EQ(s.traceOption, c.traceOption);
        EXPECT_STREQ(s.traceFile, c.traceFile);
    }
    // An unset variable is not the same as an empty one, so the two starting states are restored
    // differently.
    if (before != nullptr)
        setenv("ODBCINI", saved.c_str(), 1);
    else
        unsetenv("ODBCINI");
    unlink(pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceSettings,
    ::testing::Values(TraceCase{"Off", "", 0, 0, ""},
                      TraceCase{"OnWithoutOptions", "Trace=1\nTraceFile=/tmp/t.log\n", 1, 0, "/tmp/t.log"},
                      TraceCase{"ExtendedWithoutOptions", "Trace=2\n", 2, 3, ""},
                      TraceCase{"ExtendedWithOption", "Trace=2\nTraceOptions=1\n", 2, 1, ""},
                      TraceCase{"UnknownWordsAreOff", "Trace=Yes\nTraceOptions=9\n", 0, 0, ""},
                      TraceCase{"LibraryNamedNotLoaded", "Trace=1\nTraceDll=/nonexistent/libtrace.so\n", 1, 0, ""}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
