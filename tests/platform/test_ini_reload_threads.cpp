// The shared INI cache while the file on disk is replaced: readers on other
// threads must see the old text or the new one, never a missing one, and the
// cache must end up holding what the file holds.  Meant to be run under
// ThreadSanitizer as well as plainly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <utime.h>
#include <vector>

#include "platform/koinifil.h"
#include "test_deadline.h"
#include "test_file_util.h"

namespace {

std::string readHost(const char* fileName)
{
    char buf[256];
    long n = koGetPrivateProfileString("dsn", "Host", "none", buf, sizeof buf, fileName);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Writes the next version beside the file and renames it over, so that no
// reader ever meets a half-written file; each version gets its own time stamp.
void replace(const TempDir& dir, const std::string& path, const std::string& host, int version)
{
    const std::string tmp = dir.write("next.ini", "[dsn]\nHost=" + host + "\n");
    const time_t stamp = std::time(nullptr) + version + 1;
    struct utimbuf times = {stamp, stamp};
    utime(tmp.c_str(), &times);
    std::rename(tmp.c_str(), path.c_str());
}

struct ReloadCase {
    const char* label;
    const char* fileName;  // as the readers name it
    int readers;
    bool alsoOpenOthers;  // other threads open further caches of the list meanwhile
};

class IniReloadThreads : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(IniReloadThreads, ReadersSeeOldOrNewValueWhileTheFileIsReplaced)
{
    const ReloadCase& c = GetParam();
    TempDir dir;
    ScopedEnv env;
    env.set("ODBCINI", dir.file("odbc.ini").c_str());
    env.set("ODBC_INI", nullptr);
    env.set("ODBCINST", dir.file("odbcinst.ini").c_str());
    env.set("ODBCINSTINI", nullptr);
    env.set("HOME", dir.path().c_str());
    env.set("KO_SYSTEM_INI", nullptr);
    const std::string path = dir.write("odbc.ini", "[dsn]\nHost=old\n");
    dir.write("other.ini", "[dsn]\nHost=other\n");
    ASSERT_EQ(readHost(c.fileName), "old");

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    std::vector<kotest::BoundedThread> threads;
    for (int t = 0; t < c.readers; ++t)
        threads.emplace_back([&] {
            while (!done.load()) {
                const std::string v = readHost(c.fileName);
                if (v != "old" && v != "newer")
                    bad.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    if (c.alsoOpenOthers)
        threads.emplace_back([&] {
            // Opening another file walks the list, comparing every cache's path.
            while (!done.load())
                if (readHost("other.ini") != "other")
                    bad.fetch_add(1);
        });

    const int versions = 40;
    for (int i = 0; i < versions; ++i) {
        replace(dir, path, i % 2 == 0 ? "newer" : "old", i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done.store(true);
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(bad.load(), 0) << c.label << " after " << reads.load() << " reads";
    // The last version written has Host=old: the cache must not keep a text
    // that it stamped with a later file's time and size.
    EXPECT_EQ(readHost(c.fileName), "old") << c.label;
    replace(dir, path, "last", versions);
    EXPECT_EQ(readHost(c.fileName), "last") << c.label;
}

const ReloadCase kReloadCases[] = {
    {"four readers of .odbc.ini", ".odbc.ini", 4, false},
    {"two readers and a thread opening another file", ".odbc.ini", 2, true},
};

INSTANTIATE_TEST_SUITE_P(Ini, IniReloadThreads, ::testing::ValuesIn(kReloadCases),
                         [](const ::testing::TestParamInfo<ReloadCase>& p) {
                             return p.param.alsoOpenOthers ? std::string("WithOtherOpens")
                                                           : std::string("ReadersOnly");
                         });

// Readers in UTF-16 share the index state and the encoding flag with the
// 8-bit readers; neither may be torn by a reload.
TEST(IniReloadThreadsWide, WideAndNarrowReadersWhileTheFileIsReplaced)
{
    TempDir dir;
    ScopedEnv env;
    env.set("ODBCINI", dir.file("odbc.ini").c_str());
    env.set("ODBC_INI", nullptr);
    env.set("ODBCINST", dir.file("odbcinst.ini").c_str());
    env.set("ODBCINSTINI", nullptr);
    env.set("HOME", dir.path().c_str());
    const std::string path = dir.write("odbc.ini", "[dsn]\nHost=old\n");
    const KoWChar wSection[] = {'d', 's', 'n', 0};
    const KoWChar wKey[] = {'H', 'o', 's', 't', 0};
    const KoWChar wDef[] = {'n', 'o', 'n', 'e', 0};
    const KoWChar wFile[] = {'.', 'o', 'd', 'b', 'c', '.', 'i', 'n', 'i', 0};

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<kotest::BoundedThread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!done.load()) {
                KoWChar buf[64];
                long n = koGetPrivateProfileStringW(wSection, wKey, wDef, buf, 64, wFile);
                std::string v;
                for (long i = 0; i < n && i < 64; ++i)
                    v += static_cast<char>(buf[i]);
                if (v != "old" && v != "newer")
                    bad.fetch_add(1);
            }
        });
    threads.emplace_back([&] {
        while (!done.load()) {
            const std::string v = readHost(".odbc.ini");
            if (v != "old" && v != "newer")
                bad.fetch_add(1);
        }
    });
    for (int i = 0; i < 30; ++i) {
        replace(dir, path, i % 2 == 0 ? "newer" : "old", i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done.store(true);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

// A section's entries shared between threads while the file is replaced:
// each reader finds the old value or the new one, in a read scope or not,
// and one who holds the entries across a reload keeps reading them whole.
TEST(IniReloadThreadsKeys, SectionEntriesWhileTheFileIsReplaced)
{
    TempDir dir;
    ScopedEnv env;
    env.set("ODBCINI", dir.file("odbc.ini").c_str());
    env.set("ODBC_INI", nullptr);
    env.set("ODBCINST", dir.file("odbcinst.ini").c_str());
    env.set("ODBCINSTINI", nullptr);
    env.set("HOME", dir.path().c_str());
    const std::string path = dir.write("odbc.ini", "[dsn]\nHost=old\n");
    const KoWChar wSection[] = {'D', 'S', 'N', 0};
    const KoWChar wKey[] = {'h', 'o', 's', 't', 0};
    const KoWChar wFile[] = {'.', 'o', 'd', 'b', 'c', '.', 'i', 'n', 'i', 0};
    const auto valueOf = [&](KoIniSectionKeys* keys) {
        const KoWChar* v = nullptr;
        KoSize n = 0;
        std::string text;
        if (keys->find(wKey, &v, &n))
            for (KoSize i = 0; i < n; ++i)
                text += static_cast<char>(v[i]);
        return text;
    };

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<kotest::BoundedThread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!done.load()) {
                KoIniReadScope scope;
                KoIniSectionKeys* keys = koGetPrivateProfileKeysW(wSection, wFile);
                const std::string first = valueOf(keys);
                if (first != "old" && first != "newer")
                    bad.fetch_add(1);
                // Held a while: a reload elsewhere must leave it whole.
                if (t == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                if (valueOf(keys) != first)
                    bad.fetch_add(1);
                keys->release();
            }
        });
    threads.emplace_back([&] {
        while (!done.load()) {
            KoIniSectionKeys* keys = koGetPrivateProfileKeysW(wSection, wFile);
            const std::string v = valueOf(keys);
            if (v != "old" && v != "newer")
                bad.fetch_add(1);
            keys->release();
        }
    });
    for (int i = 0; i < 30; ++i) {
        replace(dir, path, i % 2 == 0 ? "newer" : "old", i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done.store(true);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    KoIniSectionKeys* last = koGetPrivateProfileKeysW(wSection, wFile);
    EXPECT_EQ(valueOf(last), "old");
    last->release();
}

} // namespace
