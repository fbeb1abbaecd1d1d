/*
 * Checks that looking up a key through a section's prebuilt entries gives the same answer as the
 * UTF-16 profile reader. The fixture writes one temporary file, opens a cache on it and reduces
 * both ways of asking to a plain string, with one marker for "no value", so a table of small files
 * can compare them directly. The table test asks in three states of the cache, since entries and
 * reader index may be built in either order. Two further tests cover lifetime: entries are counted
 * references that outlive a change of the file, and a read scope holds on to one version.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "platform/koinifil.h"
#include "test_case_name.h"
#include "test_file_util.h"

namespace {

// The pointer leads into the caller's string, so it lasts no longer than that string. A temporary,
// as in k(u"A"), lives to the end of the full expression, which covers the call it is passed to.
const KoWChar* k(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

// Handed to the reader as its default and returned by lookup() for a miss, so that "not found"
// compares equal on both sides. No test file may use this text as a value.
const char16_t kAbsent[] = u"<absent>";

// A section's entries by folded key beside the UTF-16 reader, over one file.
class IniKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests write odbc.ini but ask for .odbc.ini; this variable leads the one name to the
        // other. It has to be set before load() opens the cache.
        env.set("ODBCINI", dir.file("odbc.ini").c_str());
        env.set("ODBC_INI", nullptr);
        env.set("HOME", dir.path().c_str());
    }
    void TearDown() override
    {
        // Still null when a test ends before load() has opened a cache. This runs before the
        // members are destroyed, so the directory and the environment still stand while the cache
        // is closed.
        if (cache != nullptr)
            koPrivateProfileTerm(cache);
    }
    void load(const std::string& text)
    {
        write(text);
        cache = koPrivateProfileInit(".odbc.ini");
        ASSERT_NE(cache, nullptr);
    }
    void write(const std::string& text)
    {
        std::string p = dir.write("odbc.ini", text);
        // Each version is dated one second further ahead than the last, 10 seconds for the first
        // and 11 for the second, so two writes within the same second still differ in modification
        // time.
        struct utimbuf times = {time(nullptr) + stamp, time(nullptr) + stamp};
        ++stamp;
        utime(p.c_str(), &times);
    }
    // What the reader gives for the key, the default marking none.
    std::u16string old(const std::u16string& section, const std::u16string& key)
    {
        // Far larger than the longest value in the table, 3000 units, so this buffer never cuts an
        // answer.
        std::u16string out(40000, u'\0');
        long n = cache->bosGetProfileStringW(k(section), k(key), reinterpret_cast<const KoWChar*>(kAbsent),
                                             reinterpret_cast<KoWChar*>(&out[0]), 40000);
        return out.substr(0, static_cast<size_t>(n));
    }
    // The same through the entries: a value only when present and not empty.
    static std::u16string lookup(KoIniSectionKeys* keys, const std::u16string& key)
    {
        const KoWChar* v = nullptr;
        KoSize n = 0;
        // The reader gives its default for "x=" as well as for a missing key, so a found entry of
        // length 0 has to count as absent here too.
        if (!keys->find(k(key), &v, &n) || n == 0)
            return kAbsent;
        // Copied by length, so the result stays valid after the entries are released.
        return std::u16string(reinterpret_cast<const char16_t*>(v), n);
    }
    std::u16string fresh(const std::u16string& section, const std::u16string& key)
    {
        KoIniSectionKeys* keys = cache->sectionKeysW(k(section));
        EXPECT_NE(keys, nullptr);
        if (keys == nullptr)
            return u"<no memory>";
        std::u16string v = lookup(keys, key);
        // Gives back the reference that sectionKeysW() handed out; the value was copied out just
        // before, while the entries were still held.
        keys->release();
        return v;
    }
    TempDir dir;
    ScopedEnv env;
    KoIniFileCache* cache = nullptr;
    long stamp = 10;
};

// One small file and one question about it. The texts are owned strings because some rows build
// theirs at run time, such as a value of 3000 letters.
struct KeyCase {
    const char* label;
    std::string text;
    std::u16string section;
    std::u16string key;
    std::u16string expected;  // kAbsent: the reader gives its default
    // The reader's first read of a section goes the 8-bit way, which compares
    // bytes (ASCII case only) and cuts at its own buffer; later reads, and the
    // entries, compare folded UTF-16.
    bool firstReadAlike;
};

// IniKeys is already a gtest Test, so the parameter is mixed in by the interface alone;
// TestWithParam would bring a second Test base.
class IniKeysTable : public IniKeys, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(IniKeysTable, EntriesAnswerAsTheReader)
{
    const KeyCase& c = GetParam();
    load(c.text);
    // Built before the reader has indexed the section: from the text.
    const std::u16string before = fresh(c.section, c.key);
    // The reader's answer once another key has indexed the section.
    old(c.section, u"primer");
    const std::u16string indexed = old(c.section, c.key);
    EXPECT_EQ(indexed, c.expected) << c.label;
    EXPECT_EQ(before, indexed) << c.label;
    // The file read anew: the reader's first read, then entries built from
    // the reader's own UTF-16 copy of the section.
    koPrivateProfileTerm(cache);
    // Cleared so that TearDown cannot close the same cache twice if the test stops before a new
    // one is stored.
    cache = nullptr;
    write(c.text);
    cache = koPrivateProfileInit(".odbc.ini");
    ASSERT_NE(cache, nullptr);
    const std::u16string first = old(c.section, c.key);
    if (c.firstReadAlike) {
        EXPECT_EQ(first, c.expected) << c.label;
    }
    old(c.section, u"primer");
    EXPECT_EQ(fresh(c.section, c.key), c.expected) << c.label;
}

// The UTF-8 byte order mark. Rows that start with it are decoded as UTF-8; without it the single
// byte \xE9 is expected to read as Latin-1.
const std::string kBom = "\xEF\xBB\xBF";

// Folding maps one character to one: the Kelvin sign matches k, and sharp s matches its capital
// but not "SS". A stored key of 600 letters is found under its first 514 and not under all 600.
// Literals such as "\xAA" "ey" are split because a hex escape would take the following e as
// another digit. Labels become test names, so they must stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Table, IniKeysTable,
    ::testing::Values(
        KeyCase{"key case differs", "[DSN]\nHost = h1\n", u"DSN", u"HOST", u"h1", true},
        KeyCase{"section case differs", "[Tessaline Driver]\nPortNumber=5\n", u"TESSALINE DRIVER", u"portnumber", u"5",
                true},
        KeyCase{"blanks around key and value dropped", "[A]\n \tKey \t=  \tv a l \t\n", u"A", u"key", u"v a l",
                true},
        KeyCase{"empty value", "[A]\nx=\ny=2\n", u"A", u"x", kAbsent, true},
        KeyCase{"blank value", "[A]\nx=  \t\ny=2\n", u"A", u"x", kAbsent, true},
        KeyCase{"doubled equals", "[A]\nk == 2\n", u"A", u"k", u"2", true},
        KeyCase{"equals and semicolon inside the value", "[A]\nk=a=b;c # d\n", u"A", u"k", u"a=b;c # d", true},
        KeyCase{"comment lines", "[A]\n;k=1\n  # k=3\n\n\nk=4\n", u"A", u"k", u"4", true},
        KeyCase{"first of two entries", "[A]\nk=1\nk=2\n", u"A", u"k", u"1", true},
        KeyCase{"first of two entries in other case", "[A]\nKEY=1\nkey=2\n", u"A", u"Key", u"1", true},
        KeyCase{"first of two entries empty", "[A]\nk=\nk=2\n", u"A", u"k", kAbsent, true},
        KeyCase{"line without equals", "[A]\nk\nk=2\n", u"A", u"k", u"2", true},
        KeyCase{"inner blanks of a key", "[A]\nmy key = v\n", u"A", u"MY KEY", u"v", true},
        KeyCase{"inner blanks are part of the key", "[A]\nmy key = v\n", u"A", u"mykey", kAbsent, true},
        KeyCase{"key of a longer name", "[A]\nHostName=h\n", u"A", u"Host", kAbsent, true},
        KeyCase{"CR LF line ends", "[A]\r\nk=v\r\nz=w\r\n", u"A", u"z", u"w", true},
        KeyCase{"CR line ends", "[A]\rk=v\rz=w\r", u"A", u"z", u"w", true},
        KeyCase{"header with a comment after it", "[A] ; main\nk=v\n", u"A", u"k", u"v", true},
        KeyCase{"key of the next section", "[A]\nx=1\n[B]\ny=2\n", u"A", u"y", kAbsent, true},
        KeyCase{"key of the second section", "[A]\nx=1\n[B]\ny=2\n", u"b", u"Y", u"2", true},
        KeyCase{"indented header ends the entries", "[A]\nx=1\n  [B]\ny=2\n", u"A", u"y", kAbsent, true},
        KeyCase{"first of two sections of a name", "[A]\nk=1\n[a]\nk=2\n", u"a", u"k", u"1", true},
        KeyCase{"key only in the second section of a name", "[A]\nx=1\n[A]\nk=2\n", u"A", u"k", kAbsent, true},
        KeyCase{"absent section", "[A]\nk=1\n", u"B", u"k", kAbsent, true},
        KeyCase{"empty file", "", u"A", u"k", kAbsent, true},
        KeyCase{"Latin-1 value", "[DSN]\nName=caf\xE9\n", u"DSN", u"name", u"caf\u00e9", true},
        KeyCase{"Latin-1 key", "[DSN]\nCaf\xE9=1\n", u"DSN", u"CAF\u00c9", u"1", false},
        KeyCase{"UTF-8 key and value", kBom + "[S\xC3\xA9]\nK\xC3\xA9=v\xC3\xA9 \xE2\x82\xAC\n", u"S\u00e9",
                u"K\u00e9", u"v\u00e9 \u20ac", true},
        KeyCase{"UTF-8 key of another case", kBom + "[S]\nK\xC3\xA9=v\n", u"S", u"K\u00c9", u"v", false},
        KeyCase{"a sign that folds to an ASCII letter", kBom + "[S]\n\xE2\x84\xAA" "ey=v\n", u"S", u"key", u"v",
                false},
        KeyCase{"an ASCII key against one that folds from a sign", kBom + "[S]\nkey=v\n", u"S", u"\u212Aey", u"v",
                false},
        KeyCase{"no entry begins with the key's letter", "[A]\nHost=h\nport=5\n", u"A", u"Database", kAbsent, true},
        KeyCase{"a letter in the other case begins an entry", "[A]\nHost=h\ndatabase=d\n", u"A", u"DATABASE", u"d",
                true},
        KeyCase{"sharp s against a double s", kBom + "[S]\nstra\xC3\x9F" "e=v\n", u"S", u"STRASSE", kAbsent, true},
        KeyCase{"sharp s against a capital sharp s", kBom + "[S]\nstra\xC3\x9F" "e=v\n", u"S", u"STRA\u1E9EE", u"v",
                false},
        KeyCase{"long value", "[A]\nk=" + std::string(3000, 'x') + "\n", u"A", u"k", std::u16string(3000, u'x'),
                false},
        KeyCase{"key at the length bound", "[A]\n" + std::string(600, 'a') + "=v\n", u"A", std::u16string(514, u'A'),
                u"v", false},
        KeyCase{"key beyond the length bound", "[A]\n" + std::string(600, 'a') + "=v\n", u"A",
                std::u16string(600, u'a'), kAbsent, true},
        KeyCase{"empty key", "[A]\n=v\n", u"A", u"", kAbsent, true}),
    [](const auto& p) { return kotest::caseName(p.param.label); });

TEST_F(IniKeys, KeptUntilTheFileChanges)
{
    load("[A]\nk=1\n");
    KoIniSectionKeys* first = cache->sectionKeysW(k(u"A"));
    // Each call hands out a reference of its own even when the pointer is the same, so each needs
    // its own release().
    KoIniSectionKeys* again = cache->sectionKeysW(k(u"A"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again) << "built once for one version of the file";
    // The same name in another case is another question of the same answer.
    KoIniSectionKeys* other = cache->sectionKeysW(k(u"a"));
    EXPECT_EQ(lookup(other, u"K"), u"1");
    other->release();
    again->release();
    write("[A]\nk=2\nj=3\n");
    KoIniSectionKeys* changed = cache->sectionKeysW(k(u"A"));
    // Comparing addresses proves something only because first is still held: its memory cannot
    // have been reused for the new entries.
    EXPECT_NE(changed, first);
    EXPECT_EQ(lookup(changed, u"k"), u"2");
    EXPECT_EQ(lookup(changed, u"J"), u"3");
    // A reader that holds the older version keeps it whole.
    EXPECT_EQ(lookup(first, u"k"), u"1");
    // Still one entry: neither the new k nor the added j has reached the older version.
    EXPECT_EQ(first->count(), 1u);
    first->release();
    changed->release();
}

TEST_F(IniKeys, ByFileNameOncePerReadScope)
{
    // Needed here for the file it writes; the lookups below go by file name and not through the
    // fixture's cache.
    load("[DSN]\nHost=h1\n");
    const std::u16string file = u".odbc.ini";
    {
        KoIniReadScope scope;
        KoIniSectionKeys* a = koGetPrivateProfileKeysW(k(u"DSN"), k(file));
        EXPECT_EQ(lookup(a, u"host"), u"h1");
        // An edit during the scope is seen by the next scope.
        write("[DSN]\nHost=h2\n");
        KoIniSectionKeys* b = koGetPrivateProfileKeysW(k(u"DSN"), k(file));
        // The same object, not just equal text, yet two references, hence two releases below.
        EXPECT_EQ(a, b);
        EXPECT_EQ(lookup(b, u"host"), u"h1");
        a->release();
        b->release();
    }
    // The scope has closed, so this call notices the later time stamp and gives h2.
    KoIniSectionKeys* c = koGetPrivateProfileKeysW(k(u"DSN"), k(file));
    EXPECT_EQ(lookup(c, u"HOST"), u"h2");
    c->release();
    // A file that does not exist and an empty section name: no entries.
    KoIniSectionKeys* none = koGetPrivateProfileKeysW(k(u"DSN"), k(u"no-such-file.ini"));
    // Having no entries is not a null result: the object can be asked for its count and must be
    // released like any other.
    EXPECT_EQ(none->count(), 0u);
    none->release();
    none = koGetPrivateProfileKeysW(k(u""), k(file));
    EXPECT_EQ(none->count(), 0u);
    none->release();
}

} // namespace
