/*
 * Reads profile values through the UTF-16 call of the cache, bosGetProfileStringW, and checks the
 * text, the returned length and the state of the wide index kept beside the 8-bit one. A test
 * calls load first, which writes the file and opens the cache, then read, once or repeatedly;
 * write replaces the file under the open cache. In these tests the index state is -1 before a wide
 * read, 0 after a read that missed the wide index and 1 after one served from it. Both kinds of
 * read share one cache, so 8-bit calls are mixed in to show which index they fill.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "platform/koinifil.h"
#include "test_file_util.h"

namespace {

const KoWChar* k(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

// One cache over a profile file of the test's own.
class IniWide : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ODBCINI names the very file that write creates and HOME its directory, so the bare name
        // given in load does not depend on the account running the tests.
        env.set("ODBCINI", dir.file("odbc.ini").c_str());
        env.set("ODBC_INI", nullptr);
        env.set("HOME", dir.path().c_str());
    }
    void TearDown() override
    {
        // A fatal assertion in load ends load alone, and TearDown runs in any case, so the pointer
        // can still be null here.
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
        // Each write stamps the file one second later than the one before, now + 10, then now +
        // 11, so two writes within the same second still differ in modification time.
        struct utimbuf times = {time(nullptr) + stamp, time(nullptr) + stamp};
        ++stamp;
        utime(p.c_str(), &times);
    }
    // Returns the text before the first NUL and leaves the result of the call in *length, so a
    // test can compare both. A null key or def is passed on as null, not as an empty string.
    std::u16string read(const std::u16string& section, const char16_t* key, const char16_t* def,
                        unsigned long size, long* length)
    {
        std::u16string keyText = key != nullptr ? key : u"";
        std::u16string defText = def != nullptr ? def : u"";
        // One unit more than the size the cache is told; the '#' in that unit must survive the
        // call.
        std::u16string out(size + 1, u'#');
        *length = cache->bosGetProfileStringW(k(section), key != nullptr ? k(keyText) : nullptr,
                                              def != nullptr ? k(defText) : nullptr,
                                              reinterpret_cast<KoWChar*>(&out[0]), size);
        EXPECT_EQ(out[size], u'#') << "written past the buffer";
        // Without a NUL, find gives npos and the whole buffer comes back, '#' filling included, so
        // the caller's comparison fails.
        return out.substr(0, out.find(u'\0'));
    }
    // Declared before the other members and so destroyed after them.
    TempDir dir;
    ScopedEnv env;
    KoIniFileCache* cache = nullptr;
    long stamp = 10;
};

// One read and its result. The size counts UTF-16 units with the terminator, so a size of 4 leaves
// abc from abcdefgh; def may be null.
struct WideCase {
    const char* label;
    std::string text;
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    unsigned long size;
    const char16_t* expected;
};

class IniWideReads : public IniWide, public ::testing::WithParamInterface<WideCase> {};

TEST_P(IniWideReads, FirstReadAndIndexedReadAgree)
{
    const WideCase& c = GetParam();
    load(c.text);
    std::u16string want = c.expected;
    long n = -1;
    EXPECT_EQ(read(c.section, c.key, c.def, c.size, &n), want) << c.label;
    EXPECT_EQ(n, static_cast<long>(want.size())) << c.label;
    // Has to be checked between the two reads, because the second one moves the state on to 1.
    EXPECT_EQ(cache->getWideIndexState(), 0) << c.label;
    // The second read of the same section is served by the UTF-16 index.
    EXPECT_EQ(read(c.section, c.key, c.def, c.size, &n), want) << c.label;
    EXPECT_EQ(n, static_cast<long>(want.size())) << c.label;
    EXPECT_EQ(cache->getWideIndexState(), 1) << c.label;
}

// Names match whatever their case, and a key with nothing after its equals sign gives the default.
// A search stays in its section, so y of [B] is not found from [A]. A semicolon inside a value is
// kept: "k == 2 ; not a comment" loses both equals signs and the \r but nothing else. The file
// with a UTF-8 byte order mark is decoded as UTF-8, the one with a bare E9 byte as Latin-1.
INSTANTIATE_TEST_SUITE_P(
    Table, IniWideReads,
    ::testing::Values(
        WideCase{"case differs", "[DSN]\nHost = h1\n", u"dsn", u"HOST", u"d", 64, u"h1"},
        WideCase{"latin-1 value", "[DSN]\nName=caf\xE9\n", u"DSN", u"Name", u"d", 64, u"caf\u00e9"},
        WideCase{"utf-8 file", "\xEF\xBB\xBF[S\xC3\xA9]\nK\xC3\xA9=v\xC3\xA9 \xE2\x82\xAC\n", u"S\u00e9", u"K\u00e9", u"d",
                 64, u"v\u00e9 \u20ac"},
        WideCase{"absent key", "[A]\nx=1\n", u"A", u"y", u"-999", 64, u"-999"},
        WideCase{"absent key, null default", "[A]\nx=1\n", u"A", u"y", nullptr, 64, u""},
        WideCase{"empty value", "[A]\nx=\ny=2\n", u"A", u"x", u"d", 64, u"d"},
        WideCase{"key of the next section", "[A]\nx=1\n[B]\ny=2\n", u"A", u"y", u"d", 64, u"d"},
        WideCase{"comment and blanks", "[A]\n;k=1\n  # k=3\n\n  k == 2 ; not a comment\r\n", u"A", u"k", u"d", 64,
                 u"2 ; not a comment"},
        WideCase{"cut to the buffer", "[A]\nk=abcdefgh\n", u"A", u"k", u"d", 4, u"abc"},
        WideCase{"default cut to the buffer", "[A]\nk=\n", u"A", u"k", u"defaults", 4, u"def"},
        WideCase{"second of two sections", "[A]\nk=1\n[B]\nk=2\n", u"b", u"K", u"d", 64, u"2"}));

TEST_F(IniWide, IndexStatesAndContents)
{
    load("[A]\nk=1\n[B]\nk=2\n[C]\nk=3\n");
    EXPECT_EQ(cache->getWideIndexState(), -1);
    long n = 0;
    EXPECT_EQ(read(u"A", u"k", u"d", 16, &n), u"1");
    EXPECT_EQ(cache->getWideIndexState(), 0);
    // The miss on A entered the section in both indexes at once.
    EXPECT_EQ(cache->getWideSectionIndexCount(), 1u);
    EXPECT_EQ(cache->getSectionIndexCount(), 1u);
    // While a UTF-16 miss is pending, an 8-bit read also fills the UTF-16 index.
    char buf[16];
    EXPECT_EQ(cache->bosGetProfileString("B", "k", "d", buf, sizeof buf, 1), 1);
    EXPECT_EQ(cache->getWideSectionIndexCount(), 2u);
    EXPECT_EQ(read(u"b", u"k", u"d", 16, &n), u"2");
    EXPECT_EQ(cache->getWideIndexState(), 1);
    // Once served from the index, 8-bit reads add nothing to it.
    EXPECT_EQ(cache->bosGetProfileString("C", "k", "d", buf, sizeof buf, 1), 1);
    EXPECT_EQ(cache->getWideSectionIndexCount(), 2u);
    // A, B and C are in the 8-bit index by now, while the wide one still lacks C.
    EXPECT_EQ(cache->getSectionIndexCount(), 3u);
    // An empty key sends the read the 8-bit way and resets the state.
    EXPECT_EQ(read(u"A", u"", u"d", 16, &n), u"d");
    EXPECT_EQ(cache->getWideIndexState(), -1);
}

TEST_F(IniWide, ChangedFileEmptiesBothIndexes)
{
    load("[A]\nk=old\n");
    long n = 0;
    EXPECT_EQ(read(u"A", u"k", u"d", 16, &n), u"old");
    EXPECT_EQ(read(u"A", u"k", u"d", 16, &n), u"old");
    // The new text also moves [A] behind [Z], so a place remembered from the old file would not
    // lead to k.
    write("[Z]\nz=0\n[A]\nk=new value\n");
    EXPECT_EQ(read(u"A", u"k", u"d", 32, &n), u"new value");
    // The state was 1 before the write; 0 shows that A had to be indexed anew.
    EXPECT_EQ(cache->getWideIndexState(), 0);
    EXPECT_EQ(cache->getWideSectionIndexCount(), 1u);
    char buf[32];
    EXPECT_EQ(cache->bosGetProfileString("A", "k", "d", buf, sizeof buf, 1), 9);
    EXPECT_STREQ(buf, "new value");
    write("[Q]\n");
    EXPECT_EQ(read(u"A", u"k", u"d", 32, &n), u"d");
    // The result is the length of the default "d", as section A is gone for the 8-bit read too.
    EXPECT_EQ(cache->bosGetProfileString("A", "k", "d", buf, sizeof buf, 1), 1);
}

TEST_F(IniWide, SectionNameListBoundedByTheCallersBuffer)
{
    load("[One]\n[Caf\xE9]\n[Three]\n");
    std::u16string out(40, u'#');
    // A null section asks for the names of all sections. The size is one less than the string,
    // which leaves out[39] as a guard.
    long n = cache->bosGetProfileStringW(nullptr, nullptr, nullptr, reinterpret_cast<KoWChar*>(&out[0]), 39);
    // Three names with their terminators take 4 + 5 + 6 units, and the NUL closing the list makes
    // 16. The length is given because the literal holds NULs inside.
    EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), std::u16string(u"One\0Caf\u00e9\0Three\0\0", 16));
    EXPECT_EQ(out[39], u'#');
    // A buffer of 8 units: the list is built within 8 bytes, and the
    // converted list keeps room for its terminator.
    std::u16string small(9, u'#');
    n = cache->bosGetProfileStringW(nullptr, nullptr, nullptr, reinterpret_cast<KoWChar*>(&small[0]), 8);
    EXPECT_EQ(small.substr(0, static_cast<size_t>(n)), std::u16string(u"One\0Ca\0", 7));
    EXPECT_EQ(small[8], u'#');
}

} // namespace
