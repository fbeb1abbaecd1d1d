// Process-wide state touched by several application threads at once: the
// message catalogue opened and closed while others look texts up, profile
// lookups through the shared INI cache, the library-initialisation counter.
// Meant to be run under ThreadSanitizer as well as plainly.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "core/kolock.h"
#include "platform/koinifil.h"
#include "platform/libmain.h"
#include "test_deadline.h"
#include "test_file_util.h"

namespace {

const std::string kBuiltCatalogue = std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo";

// A file that cannot be opened gives an empty string rather than an error, so a catalogue missing
// from the build directory would first show up in the lookups of the tests.
std::string readAll(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CatalogueThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("LC_MESSAGES", nullptr);
        env.set("LANG", nullptr);
        env.set("NX_INSTALLDIR", dir.path().c_str());
        // setlocale changes the whole process and is not meant to run beside other threads, so it
        // is done here, before a test starts its own.
        std::setlocale(LC_MESSAGES, "C");
        bosSetInstallDir(nullptr);
        std::string d = dir.path() + "/locale";
        // mkdir makes one level at a time and ofstream makes none, so the three directories have
        // to be created in this order before the copy.
        mkdir(d.c_str(), 0700);
        d += "/en_US";
        mkdir(d.c_str(), 0700);
        d += "/LC_MESSAGES";
        mkdir(d.c_str(), 0700);
        std::ofstream(d + "/" KO_PREFIX_STR "tessa01.mo", std::ios::binary) << readAll(kBuiltCatalogue);
    }
    void TearDown() override
    {
        KoSize ref = 0;
        bosFreeResourceDLL(&BKOHINST, &ref);
        bosSetInstallDir(nullptr);
    }
    TempDir dir;
    ScopedEnv env;
};

// Lookups see either the catalogue's text or the bare number, never a closed
// descriptor's leftovers, while another thread opens and closes it.
TEST_F(CatalogueThreads, LookupsWhileTheCatalogueOpensAndCloses)
{
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> sawText{0};
    kotest::BoundedThread owner([&] {
        KoSize refs = 0;
        for (int i = 0; i < 300; ++i) {
            bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs);
            std::this_thread::yield();
            bosFreeResourceDLL(&BKOHINST, &refs);
        }
        done.store(true);
    });
    std::vector<kotest::BoundedThread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                char buf[64];
                int n = LoadString(BKOHINSTDLL, 60, buf, sizeof buf);
                // The string is built from the returned length, not up to a terminator. A result
                // of zero or less gives an empty string, which is neither HY000 nor 60 and so
                // counts as bad.
                std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0);
                if (s == "HY000")
                    sawText.fetch_add(1);
                else if (s != "60")
                    bad.fetch_add(1);
                char direct[64];
                // Text is checked when the call returns 1; other results pass, since the catalogue
                // may be closed at that moment.
                if (bosCatalogueLookup(209, direct, sizeof direct) == 1 && std::string(direct) != "General error")
                    bad.fetch_add(1);
            }
        });
    owner.join();
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(bad.load(), 0);
    // Opening worked at least while the readers ran or once afterwards.
    KoSize refs = 0;
    ASSERT_EQ(bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs), 0);
    char buf[64];
    EXPECT_EQ(LoadString(BKOHINSTDLL, 60, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "HY000");
}

// Each thread holds its own reference; the catalogue stays open until the
// last one is given back.
TEST_F(CatalogueThreads, SharedReferenceCountClosesAfterTheLastUser)
{
    // A plain integer shared by the eight threads: countLock covers the calls that change it, and
    // the final check reads it after the joins.
    KoSize refs = 0;
    KoCriticalSection countLock;
    std::atomic<int> closedWhileHeld{0};
    std::vector<kotest::BoundedThread> users;
    for (int t = 0; t < 8; ++t)
        users.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                {
                    // The count is the caller's: callers sharing one serialise it.
                    KoSectionGuard g(countLock);
                    bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &refs);
                }
                char buf[64];
                // The lookup runs outside the lock, so it can overlap with opens and closes by
                // other threads. This thread still holds a reference here, so the count is at
                // least one and the text must be there.
                if (LoadString(BKOHINSTDLL, 60, buf, sizeof buf) != 5)
                    closedWhileHeld.fetch_add(1);
                KoSectionGuard g(countLock);
                bosFreeResourceDLL(&BKOHINST, &refs);
            }
        });
    for (auto& u : users)
        u.join();
    EXPECT_EQ(closedWhileHeld.load(), 0);
    EXPECT_EQ(refs, 0u);
    char buf[64];
    EXPECT_EQ(LoadString(BKOHINSTDLL, 60, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "60");
}

// Eight threads read one profile through the shared cache.
TEST(IniThreads, EightReadersSeeTheSameValues)
{
    TempDir dir;
    ScopedEnv env;
    // The lookups below ask for .odbc.ini while the file written is odbc.ini, so the values have
    // to come through this variable.
    env.set("ODBCINI", dir.file("odbc.ini").c_str());
    env.set("ODBC_INI", nullptr);
    env.set("ODBCINST", dir.file("odbcinst.ini").c_str());
    env.set("ODBCINSTINI", nullptr);
    env.set("HOME", dir.path().c_str());
    std::string text;
    for (int s = 0; s < 8; ++s)
        text += "[dsn" + std::to_string(s) + "]\nHost=h" + std::to_string(s) + "\nPort=" + std::to_string(1000 + s) +
                "\n";
    dir.write("odbc.ini", text);
    std::atomic<int> bad{0};
    std::vector<kotest::BoundedThread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            // t is captured by value, as the loop variable changes while the threads run. Thread 3
            // expects h3 from its own section, and each thread also reads Port 1000 from dsn0, so
            // that one section is shared by all eight.
            const std::string section = "dsn" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                char buf[256];
                long n = koGetPrivateProfileString(section.c_str(), "Host", "none", buf, sizeof buf, ".odbc.ini");
                if (std::string(buf, n > 0 ? static_cast<size_t>(n) : 0) != "h" + std::to_string(t))
                    bad.fetch_add(1);
                n = koGetPrivateProfileString("dsn0", "Port", "none", buf, sizeof buf, ".odbc.ini");
                if (std::string(buf, n > 0 ? static_cast<size_t>(n) : 0) != "1000")
                    bad.fetch_add(1);
            }
        });
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(DbLibCounterThreads, IncrementsAndDecrementsBalance)
{
    // The starting level depends on what ran earlier in the process, so it is measured by a raise
    // and a matching lower, and the end is measured the same way. The 8000 pairs in between have
    // to cancel out.
    const KoSize before = countDBLibInits(1);
    countDBLibInits(0);
    std::vector<kotest::BoundedThread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                // Raising before lowering keeps each thread's share at zero or one, so the counter
                // does not fall below its start.
                countDBLibInits(1);
                countDBLibInits(0);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(countDBLibInits(1), before);
    countDBLibInits(0);
}

} // namespace
