// Read scopes: within one, each profile file is found, looked at and read
// once however many keys are read; an edit between two scopes is seen by the
// second; a missing file is no error.  The file layer's probe counts what is
// asked of the system for each path.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "core/komsgno.h"
#include "platform/boslfile.h"
#include "platform/koinifil.h"
#include "test_file_util.h"

namespace {

struct Calls {
    int stats = 0;
    int opens = 0;
};

std::mutex gCallsLock;
std::map<std::string, Calls> gCalls;

void countCall(BosFileCall call, const char* path)
{
    std::lock_guard<std::mutex> hold(gCallsLock);
    Calls& c = gCalls[path];
    (call == BOS_CALL_OPEN ? c.opens : c.stats) += 1;
}

// Counts the file layer's calls for its life.
class CallCounter {
public:
    CallCounter()
    {
        clear();
        bosSetFileProbe(countCall);
    }
    ~CallCounter() { bosSetFileProbe(nullptr); }
    static void clear()
    {
        std::lock_guard<std::mutex> hold(gCallsLock);
        gCalls.clear();
    }
    static Calls of(const std::string& path)
    {
        std::lock_guard<std::mutex> hold(gCallsLock);
        auto it = gCalls.find(path);
        return it != gCalls.end() ? it->second : Calls();
    }
};

const KoWChar* w(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

class IniScopeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        odbcIni = dir.write("odbc.ini", "[Sales]\nHost=alpha\nPort=1\nUser=u\n[ODBC]\nTrace=0\n");
        odbcInst = dir.write("odbcinst.ini", "[Tessa]\nDriver=/lib/t.so\nPort=9\n");
        env.set("ODBCINI", odbcIni.c_str());
        env.set("ODBC_INI", nullptr);
        env.set("ODBCINST", odbcInst.c_str());
        env.set("ODBCINSTINI", nullptr);
        env.set("ODBCSYSINI", nullptr);
        env.set("HOME", dir.path().c_str());
    }
    static std::string get(const char* section, const char* key, const char* file = ".odbc.ini")
    {
        char buf[256];
        const long n = koGetPrivateProfileString(section, key, "DEF", buf, sizeof buf, file);
        return std::string(buf, static_cast<size_t>(n));
    }
    static std::string getW(const std::u16string& section, const std::u16string& key,
                            const std::u16string& file = u".odbcinst.ini")
    {
        KoWChar buf[256];
        const long n = koGetPrivateProfileStringW(w(section), w(key), w(u"DEF"), buf, 256, w(file));
        std::string out;
        for (long i = 0; i < n; ++i)
            out += static_cast<char>(buf[i]);
        return out;
    }
    // The many reads of a connect: every key several times, found or not,
    // from both files, 8-bit and UTF-16, values and key lists.
    static void readMany()
    {
        for (int round = 0; round < 20; ++round) {
            get("Sales", "Host");
            get("Sales", "Missing");
            get("Nowhere", "Host");
            getW(u"Tessa", u"Port");
            getW(u"Tessa", u"Absent");
            char keys[256];
            koGetPrivateProfileSection("Sales", keys, sizeof keys, ".odbc.ini");
        }
    }
    // Another file renamed over the name, as editors save: the same size
    // and second may not tell the versions apart, the file itself does.
    void replace(const std::string& path, const std::string& text)
    {
        const std::string next = dir.write("next.ini", text);
        ASSERT_EQ(0, std::rename(next.c_str(), path.c_str()));
    }
    TempDir dir;
    ScopedEnv env;
    std::string odbcIni, odbcInst;
};

TEST_F(IniScopeTest, EachFileIsReadOnceAndLookedAtFewTimesPerScope)
{
    // A first scope loads both files; a second finds them cached.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "files not cached yet" : "files cached");
        CallCounter counter;
        {
            KoIniReadScope scope;
            readMany();
            EXPECT_EQ("alpha", get("Sales", "Host"));
            EXPECT_EQ("9", getW(u"Tessa", u"Port"));
        }
        for (const std::string& path : {odbcIni, odbcInst}) {
            SCOPED_TRACE(path);
            const Calls c = CallCounter::of(path);
            EXPECT_LE(c.opens, pass == 0 ? 1 : 0);
            // Found, and looked at for a change; a first load also takes the
            // name's status when it opens it.
            EXPECT_GE(c.stats, 1);
            EXPECT_LE(c.stats, pass == 0 ? 3 : 2);
        }
    }
}

TEST_F(IniScopeTest, WithoutAScopeEveryReadLooksAtTheFile)
{
    get("Sales", "Host");
    CallCounter counter;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ("alpha", get("Sales", "Host"));
    EXPECT_GE(CallCounter::of(odbcIni).stats, 10);
}

TEST_F(IniScopeTest, AnEditBetweenScopesIsSeenAndOneWithinIsNot)
{
    {
        KoIniReadScope scope;
        EXPECT_EQ("alpha", get("Sales", "Host"));
        // The same size, in the same second.
        replace(odbcIni, "[Sales]\nHost=gamma\nPort=1\nUser=u\n[ODBC]\nTrace=0\n");
        EXPECT_EQ("alpha", get("Sales", "Host")) << "a scope reads one version of the file";
        EXPECT_EQ("1", get("Sales", "Port"));
    }
    {
        KoIniReadScope scope;
        EXPECT_EQ("gamma", get("Sales", "Host"));
        EXPECT_EQ("9", getW(u"Tessa", u"Port"));
        // Rewritten in place, another length.
        dir.write("odbcinst.ini", "[Tessa]\nDriver=/lib/t.so\nPort=10\n");
        EXPECT_EQ("9", getW(u"Tessa", u"Port"));
    }
    KoIniReadScope scope;
    EXPECT_EQ("10", getW(u"Tessa", u"Port"));
}

TEST_F(IniScopeTest, AnEditInTheSameSecondAndSizeIsSeenWithoutAScope)
{
    EXPECT_EQ("alpha", get("Sales", "Host"));
    replace(odbcIni, "[Sales]\nHost=delta\nPort=1\nUser=u\n[ODBC]\nTrace=0\n");
    EXPECT_EQ("delta", get("Sales", "Host"));
}

TEST_F(IniScopeTest, MissingFileGivesDefaultsWithoutErrorsAndIsLookedForOnce)
{
    const std::string gone = dir.file("gone.ini");
    env.set("ODBCINST", gone.c_str());
    ErrorListScope errors;
    CallCounter counter;
    {
        KoIniReadScope scope;
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ("DEF", getW(u"Tessa", u"Port"));
        EXPECT_EQ("alpha", get("Sales", "Host"));
    }
    EXPECT_EQ(0u, errors.count());
    EXPECT_EQ(0, CallCounter::of(gone).opens);
    EXPECT_LE(CallCounter::of(gone).stats, 2);
    // Created before the next scope: found then.
    dir.write("gone.ini", "[Tessa]\nPort=5\n");
    KoIniReadScope scope;
    EXPECT_EQ("5", getW(u"Tessa", u"Port"));
}

TEST_F(IniScopeTest, FileRemovedBetweenScopesGivesDefaults)
{
    {
        KoIniReadScope scope;
        EXPECT_EQ("alpha", get("Sales", "Host"));
    }
    ASSERT_EQ(0, std::remove(odbcIni.c_str()));
    ErrorListScope errors;
    KoIniReadScope scope;
    EXPECT_EQ("DEF", get("Sales", "Host"));
    EXPECT_EQ(0u, errors.count());
}

TEST_F(IniScopeTest, InnerScopesShareTheOutermost)
{
    KoIniReadScope outer;
    EXPECT_EQ(&outer, KoIniReadScope::current());
    EXPECT_EQ("alpha", get("Sales", "Host"));
    {
        KoIniReadScope inner;
        EXPECT_EQ(&outer, KoIniReadScope::current());
        replace(odbcIni, "[Sales]\nHost=omega\n");
        EXPECT_EQ("alpha", get("Sales", "Host"));
    }
    EXPECT_EQ(&outer, KoIniReadScope::current());
    EXPECT_EQ("alpha", get("Sales", "Host")) << "the inner scope's end ends nothing";
}

TEST_F(IniScopeTest, WritesLookAtTheFileItself)
{
    KoIniReadScope scope;
    EXPECT_EQ("alpha", get("Sales", "Host"));
    replace(odbcIni, "[Sales]\nHost=beta\n");
    ASSERT_EQ(1, koWritePrivateProfileString("Sales", "Port", "7", ".odbc.ini"));
    EXPECT_EQ("[Sales]\nHost=beta\nPort=7\n", TempDir::read(odbcIni)) << "the edit made meanwhile is kept";
}

TEST(IniScopeNotes, KeptForTheScopeOnly)
{
    KoSize n = 0;
    EXPECT_EQ(nullptr, KoIniReadScope::recall("k", &n));
    EXPECT_EQ(1, KoIniReadScope::remember("k", "v", 1));
    {
        KoIniReadScope scope;
        EXPECT_EQ(nullptr, KoIniReadScope::recall("k", &n));
        ASSERT_EQ(0, KoIniReadScope::remember("k", "a\0b", 3));
        ASSERT_EQ(0, KoIniReadScope::remember("empty", "", 0));
        const char* got = KoIniReadScope::recall("k", &n);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(std::string("a\0b", 3), std::string(got, n));
        got = KoIniReadScope::recall("empty", &n);
        ASSERT_NE(nullptr, got) << "an empty note is a note";
        EXPECT_EQ(0u, n);
    }
    EXPECT_EQ(nullptr, KoIniReadScope::recall("k", &n));
    EXPECT_EQ(nullptr, KoIniReadScope::current());
}

} // namespace
