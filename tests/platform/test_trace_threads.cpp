// Several threads writing to one trace output: every record arrives whole,
// once, and never interleaved with another.
#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kotrace.h"
#include "test_deadline.h"
#include "test_file_util.h"

namespace {

// Starts eight threads that write numbered lines through one shared KoTracing object, alternating
// bytes and UTF-16, then compares the collected output with the full set of lines those threads
// must have produced. One options string both selects the tracing object and opens it. The output
// comes from the object's memory buffer, copied before close and delete, or else from the files in
// the test directory, read after close. The order of lines is not checked, since thread scheduling
// decides it.
const int kThreads = 8;
const int kLines = 500;

// Thread and index make each line unique, and the run of letters varies from 1 to 90, so record
// lengths keep changing. Thread 1, index 13 gives 91 % 90 + 1 = 2 letters: "T1 L13 bb".
std::string line(int thread, int index)
{
    std::string text = "T" + std::to_string(thread) + " L" + std::to_string(index) + " ";
    text.append(static_cast<size_t>(index * 7 % 90 + 1), static_cast<char>('a' + thread));
    return text + "\n";
}

struct ThreadCase {
    const char* name;
    const char* options;  // "%D" is the test directory
};

class TraceThreads : public ::testing::TestWithParam<ThreadCase> {
protected:
    std::string expand(std::string text) const
    {
        // The search restarts at the front after each replacement, so the loop ends only if the
        // directory path itself holds no "%D".
        for (size_t at; (at = text.find("%D")) != std::string::npos;)
            text.replace(at, 2, dir.path());
        return text;
    }
    std::string allFiles() const
    {
        std::string out;
        for (const std::string& name : dir.entries())
            out += TempDir::read(dir.file(name));
        return out;
    }

    TempDir dir;
};

TEST_P(TraceThreads, LinesNeverInterleave)
{
    std::string options = expand(GetParam().options);
    KoTracing* trace = KoTracingMgr::getTracing(reinterpret_cast<const unsigned char*>(options.c_str()));
    ASSERT_NE(nullptr, trace);
    ASSERT_EQ(0, trace->open(reinterpret_cast<const unsigned char*>(options.c_str())));

    // One slot per thread lets the threads count failures without a lock; the slots are read only
    // after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<kotest::BoundedThread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([trace, t, &failures] {
            for (int i = 0; i < kLines; ++i) {
                std::string text = line(t, i);
                int rc;
                if (i % 2 == 0) {
                    rc = trace->write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
                } else {
                    // Widening char by char works because line() yields plain ASCII; with -1 as
                    // length, the terminating NUL marks the end.
                    std::u16string wide(text.begin(), text.end());
                    rc = trace->write(reinterpret_cast<const unsigned short*>(wide.c_str()), -1);
                }
                failures[t] += rc != 0;
                if (i % 50 == 0)
                    failures[t] += trace->flush() != 0;
            }
        });
    }
    for (kotest::BoundedThread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, failures[t]) << t;

    std::string out;
    if (KoMemoryTracing* memory = dynamic_cast<KoMemoryTracing*>(trace))
        out.assign(reinterpret_cast<const char*>(memory->buffer), memory->fillLevel);
    ASSERT_EQ(0, trace->close());
    delete trace;
    // Nothing came from memory, so the records must be in the files, which are read only now that
    // the trace is closed.
    if (out.empty())
        out = allFiles();

    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.insert(line(t, i));
    // A multiset keeps repeats, so a record written twice shows up as a count of 2.
    std::multiset<std::string> seen;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        ASSERT_NE(std::string::npos, end) << "unterminated tail";
        std::string one = out.substr(start, end + 1 - start);
        EXPECT_EQ(1u, expected.count(one)) << "mangled: " << one;
        seen.insert(one);
        start = end + 1;
    }
    EXPECT_EQ(expected.size(), seen.size());
    for (const std::string& e : expected)
        EXPECT_EQ(1u, seen.count(e)) << e;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TraceThreads,
    ::testing::Values(
        ThreadCase{"RollingFiles",
                   "ODBCTraceMode=0;TraceFile=%D/t.out;ODBCTraceMaxFileSize=4;ODBCTraceMaxNumFiles=999;ODBCTraceFlush=1"},
        ThreadCase{"MemoryThenFiles",
                   "ODBCTraceMode=1;TraceFile=%D/t.out;ODBCTraceMemBuffSize=1;ODBCTraceMaxFileSize=8;"
                   "ODBCTraceMaxNumFiles=999"},
        ThreadCase{"Memory", "ODBCTraceMode=2;ODBCTraceMemBuffSize=1024"}),
    [](const ::testing::TestParamInfo<ThreadCase>& param) { return std::string(param.param.name); });

}  // namespace
