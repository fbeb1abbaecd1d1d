// The information file: its name, the lines after a connect, the
// environment with secrets masked, its mode, and appends from two processes.
#include <sql.h>
#include <sys/wait.h>

#include "trace_fixture.h"
#include "platform/libmain.h"
#include "trace/trchooks.h"

namespace {

struct NameCase {
    const char* traceFile;
    const char* infoFile;
};

class TraceInfoNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(TraceInfoNames, InfoGoesBeforeTheExtension)
{
    // The edit happens in place, so the buffer has more room than the sample name: the four
    // letters of INFO have to fit.
    char name[TRACE_INFO_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s", GetParam().traceFile);
    traceInsertInfo(name, sizeof name);
    EXPECT_STREQ(name, GetParam().infoFile);
}

// The last dot after the last slash decides, so x.tar.gz becomes x.tarINFO.gz. A dot that begins
// the file name does not start an extension here, and .trace becomes .traceINFO; the process part
// of the trace file treats that name differently.
INSTANTIATE_TEST_SUITE_P(Names, TraceInfoNames,
                         ::testing::Values(NameCase{"SQL.LOG", "SQLINFO.LOG"},
                                           NameCase{"/var/log/odbc.trc", "/var/log/odbcINFO.trc"},
                                           NameCase{"/tmp/trace", "/tmp/traceINFO"},
                                           NameCase{"/tmp/.trace", "/tmp/.traceINFO"},
                                           NameCase{"/tmp/a.dir/trace", "/tmp/a.dir/traceINFO"},
                                           NameCase{"x.tar.gz", "x.tarINFO.gz"}, NameCase{"", "INFO"}),
                         [](const ::testing::TestParamInfo<NameCase>& p) { return "Case" + std::to_string(p.index); });

TEST(TraceInfoNamesEdge, NoRoomLeavesTheNameAlone)
{
    // Seven characters and the terminator fill all 8 bytes, and INFO would need 12. The name stays
    // whole instead of losing its tail.
    char name[8] = "abc.log";
    traceInsertInfo(name, sizeof name);
    EXPECT_STREQ(name, "abc.log");
}

// The information file of the shared settings: TraceFile <ini>/lazy.log.
class TraceInfoFile : public TraceFolder {
protected:
    void SetUp() override
    {
        TraceFolder::SetUp();
        info = sharedIniDir() + "/lazyINFO.log";
        // The information file lies in a shared folder and is appended to, so lines left by an
        // earlier test would spoil the counts. A missing file is fine, hence no check.
        unlink(info.c_str());
        ASSERT_EQ(openPlain(), 0);
    }
    // The variables must go as well, since later environment blocks in this process would list
    // them. The base class cleans up last because SetUp ran it first.
    void TearDown() override
    {
        unlink(info.c_str());
        unsetenv("KO_TRACE_TEST_PASSWORD");
        unsetenv("KO_TRACE_TEST_CREDENTIALS");
        TraceFolder::TearDown();
    }
    static std::size_t count(const std::string& text, const std::string& part)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    std::string info;
};

const char kEnvStart[] = "***************** Environment Variables ****************\n";
const char kEnvEnd[] = "***************** End of Environment Variables ****************\n";

TEST_F(TraceInfoFile, NameFollowsTheTraceFileSetting)
{
    char name[TRACE_INFO_NAME_SIZE];
    traceInfoFileName(name, sizeof name);
    // The trace is open under another name at this point, yet the information file follows the
    // TraceFile setting.
    EXPECT_EQ(std::string(name), info);
}

TEST_F(TraceInfoFile, FailedConnectAppendsOnlyTheEnvironment)
{
    setenv("KO_TRACE_TEST_PASSWORD", "hunter2", 1);
    setenv("KO_TRACE_TEST_CREDENTIALS", "opensesame", 1);
    SQLCHAR dsn[] = "MemoryDSN";
    // The made-up handle will do because the connect is reported as failed, so the connection is
    // not asked for anything.
    TraceReturn(TraceSQLConnect(reinterpret_cast<SQLHDBC>(0x2200), dsn, -3, nullptr, 0, nullptr, 0), -1);
    const std::string text = read(info);
    // rfind with position 0 tests whether the text begins with the block. A time line or value
    // lines before it would fail here.
    ASSERT_EQ(text.rfind(kEnvStart, 0), 0u) << text;
    EXPECT_EQ(count(text, kEnvEnd), 1u);
    // The newlines on both sides make this a whole line, so nothing may follow the five stars.
    EXPECT_NE(text.find("\nKO_TRACE_TEST_PASSWORD=*****\n"), std::string::npos);
    EXPECT_NE(text.find("\nKO_TRACE_TEST_CREDENTIALS=*****\n"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("opensesame"), std::string::npos);
    EXPECT_NE(text.find("\nODBCINI=" + sharedIniDir() + "/odbc.ini\n"), std::string::npos);
    // Owner-only.
    struct stat st;
    ASSERT_EQ(stat(info.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A connect hook on a connection that never connected, returned as a
// success: the driver manager's own SQLGetInfo fails, and its SQLSTATE line
// stands for each of the five values after the time line.
TEST_F(TraceInfoFile, ConnectionThatNeverConnectedGivesTheManagersState)
{
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, 200, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR dsn[] = "MemoryDSN";
    // Reporting success for a connection that was never opened makes the trace query it. Each
    // query then fails with 08003, the state for a connection that is not open.
    TraceReturn(TraceSQLConnect(dbc, dsn, -3, nullptr, 0, nullptr, 0), 0);
    // The handles are freed only after TraceReturn has used them, and the connection goes before
    // its environment.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);

    const std::string text = read(info);
    const std::regex entry("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\n"
                           "(08003 : [^\n]* \\[0\\]\n){5}"
                           "\\*+ Environment Variables \\*+\n");
    EXPECT_TRUE(std::regex_search(text, entry)) << text;
    EXPECT_EQ(count(text, kEnvEnd), 1u);
}

TEST_F(TraceInfoFile, InvalidConnectionHandleNamesBothFailures)
{
    // With a null handle SQLGetInfo returns -2, and so does the request for the reason, which
    // leaves no SQLSTATE to write. The line names both codes instead. The two calls share a single
    // time line.
    sqlGetInfo(reinterpret_cast<SQLHDBC>(0), 17);
    sqlGetInfo(reinterpret_cast<SQLHDBC>(0), 26);
    const std::string text = read(info);
    const std::regex lines("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\n"
                           "SQLGetInfo failed with -2; SQLGetDiagRec failed with -2\n"
                           "SQLGetInfo failed with -2; SQLGetDiagRec failed with -2\n$");
    // regex_match compares the entire file, so an extra line is an error too.
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(TraceInfoFile, SymbolicLinkAtTheNameIsNotFollowed)
{
    const std::string target = dir + "/elsewhere";
    std::ofstream(target) << "";
    ASSERT_EQ(symlink(target.c_str(), info.c_str()), 0);
    printAllEnvironmentVariables();
    EXPECT_EQ(read(target), "");
    struct stat st;
    // lstat looks at the link itself, which must still be there and not have been replaced by a
    // regular file.
    ASSERT_EQ(lstat(info.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Two processes append to the one file; every environment block arrives.
TEST_F(TraceInfoFile, TwoProcessesAppend)
{
    constexpr int kBlocks = 10;
    pid_t children[2];
    for (pid_t& worker : children) {
        worker = fork();
        ASSERT_GE(worker, 0);
        if (worker == 0) {
            for (int i = 0; i < kBlocks; ++i)
                printAllEnvironmentVariables();
            // _exit ends the worker at once. A plain return would run TearDown in the child and
            // delete the file that the parent is about to read.
            _exit(0);
        }
    }
    // Both workers have to finish before the file is read, or blocks could be missing.
    for (pid_t worker : children) {
        int status = 0;
        ASSERT_EQ(waitpid(worker, &status, 0), worker);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = read(info);
    // Two processes with ten blocks each give 20 start lines and 20 end lines. A marker line
    // broken up by the other process would not be counted.
    EXPECT_EQ(count(text, kEnvStart), 2u * kBlocks);
    EXPECT_EQ(count(text, kEnvEnd), 2u * kBlocks);
}

TEST(TraceModule, NameSetAtLoad)
{
    EXPECT_STREQ(static_cast<const char*>(BKOHINST), "odbctrace.so");
}

} // namespace
