// Private INI files and a fresh folder per test for the call-trace library.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "trace/nxtrace.h"

// The driver manager's installer library keeps the INI files it has read, and
// their folder, for the life of the process.  So every test in the process
// shares one pair of INI files (no process id in names, a TraceFile for lazy
// opens), and a test of other settings runs them in a fresh process
// (runWithSettings).
class TraceFolder : public ::testing::Test {
protected:
    static const std::string& sharedIniDir()
    {
        static std::string path = [] {
            if (const char* given = std::getenv("KO_TRACE_SHARED_INI"))
                return std::string(given);
            char templ[] = "/tmp/ko_trace_ini_XXXXXX";
            if (mkdtemp(templ) == nullptr)
                return std::string("/nonexistent");
            const std::string d = templ;
            std::ofstream(d + "/odbc.ini") << "[ODBC]\nTraceFilePerProcess=0\nTraceFile=" << d << "/lazy.log\n";
            std::ofstream(d + "/odbcinst.ini") << "[ODBC]\n";
            setenv("KO_TRACE_SHARED_INI", d.c_str(), 1);
            std::atexit([] {
                if (const char* made = std::getenv("KO_TRACE_SHARED_INI"))
                    std::system((std::string("rm -rf '") + made + "'").c_str());
            });
            return d;
        }();
        return path;
    }

    void SetUp() override
    {
        ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
        const std::string& ini = sharedIniDir();
        setenv("ODBCSYSINI", ini.c_str(), 1);
        setenv("ODBCINI", (ini + "/odbc.ini").c_str(), 1);
        setenv("HOME", ini.c_str(), 1);
        pid = std::to_string(getpid());
        if (const char* caseDir = std::getenv("KO_TRACE_CASE_DIR")) {
            dir = caseDir;  // a fresh process of a settings case
            child = true;
            return;
        }
        char templ[] = "/tmp/ko_trace_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override
    {
        TraceCloseLogFile();
        traceResetState();
        nxSetTraceLevel(0);
        if (child)
            return;
        std::string cmd = "rm -rf '" + dir + "' '" + sharedIniDir() + "/lazy_01.log'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Runs body in a fresh process whose [ODBC] sections are these; the
    // process's exit code is body's result.  @ stands for the test's folder,
    // # for the process id of the fresh process.
    template <typename Body>
    void runWithSettings(const std::string& user, const std::string& system, Body body)
    {
#ifdef KO_TEST_EMULATED
        // An emulated test program cannot start itself afresh (exec of a
        // foreign binary); the native build runs these cases.
        GTEST_SKIP() << "settings cases need a fresh process";
#endif
        const std::string ini = dir + "/ini";
        if (!child) {  // the fresh process runs the test again up to here
            ASSERT_EQ(mkdir(ini.c_str(), 0700), 0);
            std::ofstream(ini + "/odbc.ini") << "[ODBC]\n" << fill(user);
            std::ofstream(ini + "/odbcinst.ini") << "[ODBC]\n" << fill(system);
        }
        setenv("KO_TRACE_CASE_DIR", dir.c_str(), 1);
        EXPECT_EXIT(
            {
                setenv("ODBCSYSINI", ini.c_str(), 1);
                setenv("ODBCINI", (ini + "/odbc.ini").c_str(), 1);
                std::exit(body());
            },
            ::testing::ExitedWithCode(0), "");
        unsetenv("KO_TRACE_CASE_DIR");
    }

    std::string fill(const std::string& text) const
    {
        std::string out;
        for (char c : text) {
            if (c == '@')
                out += dir;
            else
                out += c;
        }
        return out;
    }

    // A single file, no process id: <dir>/t_01.log.
    int openPlain()
    {
        char name[TRACE_NAME_SIZE];
        std::snprintf(name, sizeof name, "%s/t.log", dir.c_str());
        return TraceOpenLogFile(name, nullptr, 0);
    }
    std::string plainFile() const { return dir + "/t_01.log"; }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // The trace files of the test's folder.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        std::string cmd = "ls -1 '" + dir + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[512];
        while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
            std::string n(buf);
            n.pop_back();
            if (n != "ini")
                names.push_back(n);
        }
        if (p != nullptr)
            pclose(p);
        return names;
    }

    std::string dir;
    std::string pid;
    bool child = false;
};

// A call record as a hook fills it.
struct Arg {
    std::uint32_t kind;
    const char* typeName;
    std::int64_t value;
};

inline TRACESTR* makeRecord(std::uint32_t id, const char* name, std::initializer_list<Arg> args, bool wide = false)
{
    auto* r = static_cast<TRACESTR*>(std::calloc(1, sizeof(TRACESTR)));
    r->functionId = id;
    r->functionName = name;
    r->wide = wide ? 1 : 0;
    for (const Arg& a : args) {
        r->argKinds[r->argCount] = a.kind;
        r->argTypeNames[r->argCount] = a.typeName;
        r->argValues[r->argCount] = a.value;
        ++r->argCount;
    }
    return r;
}

inline std::int64_t ptr(const void* p)
{
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(p));
}

// What a hook does: ENTER block, then a trace handle.
inline unsigned short hook(TRACESTR* r)
{
    DoTrace(r);
    return SetNextHandle(r);
}

// Time stamps, ids and elapsed times made comparable.
inline std::string masked(std::string text)
{
    text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})"), "<time>");
    text = std::regex_replace(text, std::regex(R"(ppid=\d+:pid=\d+:tid=\d+)"), "<ids>");
    text = std::regex_replace(text, std::regex(R"(microseconds : +\d+\))"), "microseconds : <n>)");
    return text;
}

// The C library's "%016p" of a pointer.
inline std::string p16(const void* p)
{
    char buf[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    std::snprintf(buf, sizeof buf, "%016p", p);
#pragma GCC diagnostic pop
    return buf;
}
