/*
 * Checks the reading, writing and locating of profile files through the koGet and koWrite profile
 * functions, bosFileOpen and KoIni. The IniTest fixture points the ODBC variables and HOME into a
 * temporary directory, so a test writes a file, asks for it by a logical name such as ".odbc.ini"
 * and compares the answer. Files are written through rewrite, which moves the modification time
 * forward, whenever a cached copy of odbc.ini must be given up. Tables cover syntax, fallbacks,
 * writes, name lists, search order and the masking of secrets in debug output. Single tests cover
 * caching, limits and wide text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "core/komsgno.h"
#include "platform/boslfile.h"
#include "platform/bospost.h"
#include "platform/koinifil.h"
#include "test_file_util.h"
#include "test_case_name.h"

namespace {

// A profile file of the test's own, named by ODBCINI.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable names the file before it exists; a test creates it with its first rewrite.
        env.set("ODBCINI", dir.file("odbc.ini").c_str());
        // Unset, so that a value from the environment of the person running the tests cannot lead
        // to another file.
        env.set("ODBC_INI", nullptr);
        env.set("ODBCINST", dir.file("odbcinst.ini").c_str());
        env.set("ODBCINSTINI", nullptr);
        env.set("HOME", dir.path().c_str());
    }
    std::string get(const char* section, const char* key, const char* def = "DEF")
    {
        char buf[4096];
        long n = koGetPrivateProfileString(section, key, def, buf, sizeof buf, ".odbc.ini");
        // Built by the returned length, because a null key gives a list of names with zero bytes
        // between them.
        return std::string(buf, static_cast<size_t>(n));
    }
    // Rewrites the file so that size or time differ from what a cache holds.
    void rewrite(const std::string& text)
    {
        std::string p = dir.write("odbc.ini", text);
        // The time lies stamp_ seconds ahead, and stamp_ grows with each call. Two rewrites within
        // the same second therefore get different times, for example now + 10 and now + 11.
        struct utimbuf times = {time(nullptr) + stamp_, time(nullptr) + stamp_};
        ++stamp_;
        utime(p.c_str(), &times);
    }
    TempDir dir;
    // Declared after dir, so it is destroyed first: the variables are restored before the
    // directory they name is removed.
    ScopedEnv env;
    long stamp_ = 10;
};

struct SyntaxCase {
    const char* label;
    const char* text;
    const char* section;
    const char* key;
    // "DEF", the default of get, stands for a value that was not found.
    const char* expected;
};

// IniTest is a plain fixture, so the parameter comes in through WithParamInterface. The other
// table fixtures built on IniTest do the same.
class IniSyntax : public IniTest, public ::testing::WithParamInterface<SyntaxCase> {};

TEST_P(IniSyntax, LookupGivesTheExpectedValue)
{
    const SyntaxCase& c = GetParam();
    rewrite(c.text);
    EXPECT_EQ(get(c.section, c.key), c.expected) << c.label;
}

// Both strings live for the whole run, which the table needs because a SyntaxCase keeps bare
// pointers. The 3000 characters fit into the 4096 bytes of get.
const std::string kLong(3000, 'v');
const std::string kLongText = "[S]\nlong=" + kLong + "\n";

// An empty or blank value counts as absent and gives the default. A comment sign starts a comment
// only at the beginning of a line, blanks aside, so "a;b" stays whole. After an indented "[dsn]"
// the key Host is found under neither a nor dsn: the line opens no section, yet what follows no
// longer belongs to the one before. A header must close on its own line, and a lone CR ends a line
// just as LF does.
INSTANTIATE_TEST_SUITE_P(
    Table, IniSyntax,
    ::testing::Values(
        SyntaxCase{"plain", "[dsn]\nHost=alpha\n", "dsn", "Host", "alpha"},
        SyntaxCase{"blanks around =", "[dsn]\n  Host  =  alpha\n", "dsn", "Host", "alpha"},
        SyntaxCase{"double =", "[dsn]\nHost==alpha\n", "dsn", "Host", "alpha"},
        SyntaxCase{"tab before key", "[dsn]\n\tHost=alpha\n", "dsn", "Host", "alpha"},
        SyntaxCase{"case of key and section", "[DSN]\nHOST=alpha\n", "dsn", "host", "alpha"},
        SyntaxCase{"inner blank in key", "[dsn]\nThe Key = v\n", "dsn", "The Key", "v"},
        // White space after a value is dropped, as a connection string drops it.
        SyntaxCase{"trailing blanks dropped", "[dsn]\nHost=alpha  \n", "dsn", "Host", "alpha"},
        SyntaxCase{"trailing tabs and blanks dropped", "[dsn]\nHost=al pha \t \t\r\n", "dsn", "Host", "al pha"},
        SyntaxCase{"empty value is absent", "[dsn]\nHost=\n", "dsn", "Host", "DEF"},
        SyntaxCase{"blank value is absent", "[dsn]\nHost=   \n", "dsn", "Host", "DEF"},
        SyntaxCase{"comment with =", "[dsn]\n;Host=no\nHost=yes\n", "dsn", "Host", "yes"},
        SyntaxCase{"hash comment", "[dsn]\n  # Host=no\n", "dsn", "Host", "DEF"},
        SyntaxCase{"semicolon inside value", "[dsn]\nHost=a;b\n", "dsn", "Host", "a;b"},
        SyntaxCase{"CR line ends", "[a]\rk=1\r[dsn]\rHost=cr\r", "dsn", "Host", "cr"},
        SyntaxCase{"CRLF line ends", "[dsn]\r\nHost=crlf\r\nPort=1\r\n", "dsn", "Port", "1"},
        SyntaxCase{"BOM", "\xEF\xBB\xBF[dsn]\nHost=bom\n", "dsn", "Host", "bom"},
        SyntaxCase{"repeated section: first wins", "[dsn]\nHost=first\n[dsn]\nHost=second\n", "dsn", "Host",
                   "first"},
        SyntaxCase{"repeated key: first wins", "[dsn]\nHost=first\nHost=second\n", "dsn", "Host", "first"},
        SyntaxCase{"key of another section", "[a]\nHost=x\n[dsn]\nPort=1\n", "dsn", "Host", "DEF"},
        SyntaxCase{"indented header is no header", "[a]\nk=1\n  [dsn]\nHost=x\n", "a", "Host", "DEF"},
        SyntaxCase{"indented header hides nothing else", "[a]\nk=1\n  [dsn]\nHost=x\n", "dsn", "Host", "DEF"},
        SyntaxCase{"line without =", "[dsn]\njunk\nHost=x\n", "dsn", "Host", "x"},
        SyntaxCase{"no line end at the end", "[dsn]\nHost=last", "dsn", "Host", "last"},
        SyntaxCase{"missing section", "[a]\nk=1\n", "dsn", "k", "DEF"},
        SyntaxCase{"very long value", kLongText.c_str(), "S", "long", kLong.c_str()},
        SyntaxCase{"unclosed header line hides no later header", "[a\n[dsn]\nHost=x\n", "dsn", "Host", "x"},
        SyntaxCase{"bracket inside a value", "[a]\nk=x[y\n[dsn]\nHost=x\n", "dsn", "Host", "x"},
        SyntaxCase{"header closed on a later line is no header", "[ds\nn]\nHost=x\n", "ds\nn", "Host", "DEF"}),
                         [](const auto& p) {
                             // gtest accepts only letters, digits and underscores in a test name,
                             // so the free text of the label goes through caseName.
                             const auto& c = p.param;
                             return kotest::caseName(c.label);
                         });

// Every read of a profile file that is missing, or is no file, gives its
// default and leaves the caller's list as it was.
struct FallbackCase {
    const char* label;
    const char* target;  // what ODBCINI names, relative to the test directory
};

class IniFallback : public IniTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(IniFallback, EveryReadGivesItsDefaultAndNoDiagnostic)
{
    // Made for both rows, though only one of them names it.
    mkdir(dir.file("a-folder").c_str(), 0700);
    env.set("ODBCINI", dir.file(GetParam().target).c_str());
    // Without this, a system folder set in the environment would be searched next and could supply
    // a value.
    env.set("ODBCSYSINI", nullptr);
    ErrorListScope errors;
    addWarning(KO_MSG_FILE_NOT_FOUND);  // the caller's own record stays
    // The default differs from that of get, so the result shows that the argument itself came
    // back.
    EXPECT_EQ(get("dsn", "Host", "fallback"), "fallback");
    char buf[64] = "untouched";
    // The result is the length of the copied default, without its terminator. The old text in buf
    // is replaced.
    EXPECT_EQ(koGetProfileString("dsn", "Host", "x", buf, sizeof buf, ".odbc.ini"), 1);
    EXPECT_STREQ(buf, "x");
    // The integer reads get different defaults, 7, 8 and 9, so one cannot be mistaken for another.
    EXPECT_EQ(koGetPrivateProfileInt("dsn", "Port", 7, ".odbc.ini"), 7u);
    EXPECT_EQ(koGetProfileInt("dsn", "Port", 8, ".odbc.ini"), 8u);
    // A section read has no default to offer, so its answer is a length of 0.
    EXPECT_EQ(koGetPrivateProfileSection("dsn", buf, sizeof buf, ".odbc.ini"), 0);
    std::u16string s = wide("dsn"), k = wide("Host"), d = wide("w"), f = wide(".odbc.ini");
    // Hands out a pointer into the string, so the strings are kept in named variables that outlast
    // the calls.
    auto w = [](const std::u16string& t) { return reinterpret_cast<const KoWChar*>(t.c_str()); };
    KoWChar out[8];
    EXPECT_EQ(koGetPrivateProfileStringW(w(s), w(k), w(d), out, 8, w(f)), 1);
    // The wide integer read takes its default last, after the file name, unlike the narrow one
    // above.
    EXPECT_EQ(koGetPrivateProfileIntW(w(s), w(k), w(f), 9), 9u);
    // The count is the decisive check. The warning has the same number that a failed open could
    // post, so the number alone would not reveal an added record, and a cleared list would count
    // 0.
    EXPECT_EQ(errors.count(), 1u) << errors.lastText();
    EXPECT_EQ(errors.lastNumber(), KO_MSG_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Table, IniFallback,
                         ::testing::Values(FallbackCase{"missing file", "absent.ini"},
                                           FallbackCase{"a folder, not a file", "a-folder"}),
                         [](const auto& p) { return kotest::caseName(p.param.label); });

TEST_F(IniTest, WideReadOfMissingFileGivesTheDefault)
{
    env.set("ODBCINI", dir.file("absent.ini").c_str());
    std::u16string s = wide("dsn"), k = wide("Host"), d = wide("-999"), f = wide(".odbc.ini");
    KoWChar out[16];
    auto w = [](const std::u16string& t) { return reinterpret_cast<const KoWChar*>(t.c_str()); };
    // "-999" has four characters; the terminator is written but not counted.
    EXPECT_EQ(koGetPrivateProfileStringW(w(s), w(k), w(d), out, 16, w(f)), 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), d);
}

TEST_F(IniTest, WideReadDecodesLatin1OrUtf8ByTheBom)
{
    auto w = [](const std::u16string& t) { return reinterpret_cast<const KoWChar*>(t.c_str()); };
    std::u16string s = wide("dsn"), k = wide("Name"), d = wide(""), f = wide(".odbc.ini");
    KoWChar out[16];
    // Without a byte order mark the single byte 0xE9 is taken as Latin-1 and becomes the unit
    // 0x00E9.
    rewrite("[dsn]\nName=caf\xE9\n");
    EXPECT_EQ(koGetPrivateProfileStringW(w(s), w(k), w(d), out, 16, w(f)), 4);
    EXPECT_EQ(out[3], 0xE9);
    // With the mark the file is UTF-8: 0xC3 0xA9 gives 3 * 64 + 0x29, again 0xE9. The length is 4
    // because units are counted, not the five bytes.
    rewrite("\xEF\xBB\xBF[dsn]\nName=caf\xC3\xA9\n");
    EXPECT_EQ(koGetPrivateProfileStringW(w(s), w(k), w(d), out, 16, w(f)), 4);
    EXPECT_EQ(out[3], 0xE9);
}

TEST_F(IniTest, ChangedFileIsReadAgain)
{
    rewrite("[dsn]\nHost=one\n");
    // This read loads the file, so the rewrite that follows has to get past what is already held.
    EXPECT_EQ(get("dsn", "Host"), "one");
    rewrite("[dsn]\nHost=two\n");  // same size, later time
    EXPECT_EQ(get("dsn", "Host"), "two");
    rewrite("[dsn]\nHost=three\n");
    EXPECT_EQ(get("dsn", "Host"), "three");
}

TEST_F(IniTest, OneCachePerResolvedFile)
{
    rewrite("[dsn]\nHost=one\n");
    KoIniFileCache* a = koPrivateProfileInit(".odbc.ini");
    // Both spellings lead to the file named by ODBCINI, so they must share one cache.
    KoIniFileCache* b = koPrivateProfileInit("ODBC.INI");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    char buf[16];
    // The last argument 1 ignores case in the key. With 0 the key "host" no longer matches "Host",
    // while the section "DSN" still matches "[dsn]", as the third read shows. The 3 is the length
    // of "one".
    EXPECT_EQ(koGetPrivateProfileString("DSN", "host", "", buf, sizeof buf, a, 1), 3);
    EXPECT_EQ(koGetPrivateProfileString("DSN", "host", "", buf, sizeof buf, a, 0), 0);
    EXPECT_EQ(koGetPrivateProfileString("DSN", "Host", "", buf, sizeof buf, a, 0), 3);
    // One release for each init, although both pointers are the same.
    koPrivateProfileTerm(b);
    koPrivateProfileTerm(a);
}

TEST_F(IniTest, BoundedCopiesAndIntegers)
{
    rewrite("[dsn]\nHost=abcdef\nPort=1234x\nNeg=-5\nBig=99999999999\n");
    char buf[4];
    // Four bytes hold "abc" and the terminator. The result is the length copied, not the 6 of the
    // full value.
    EXPECT_EQ(koGetPrivateProfileString("dsn", "Host", "", buf, sizeof buf, ".odbc.ini"), 3);
    EXPECT_STREQ(buf, "abc");
    // With a size of 0 there is no room even for a terminator, and the result is 0.
    EXPECT_EQ(koGetPrivateProfileString("dsn", "Host", "", buf, 0, ".odbc.ini"), 0);
    // Reading stops at the first character that is no digit, so "1234x" gives 1234.
    EXPECT_EQ(koGetPrivateProfileInt("dsn", "Port", 7, ".odbc.ini"), 1234u);
    // A negative number gives the default rather than a wrapped unsigned value.
    EXPECT_EQ(koGetPrivateProfileInt("dsn", "Neg", 7, ".odbc.ini"), 7u);
    // 99999999999 is larger than 4294967295, the greatest 32-bit value, and gives the default
    // instead of a cut number.
    EXPECT_EQ(koGetPrivateProfileInt("dsn", "Big", 7, ".odbc.ini"), 7u);
    EXPECT_EQ(koGetPrivateProfileInt("dsn", "None", 7, ".odbc.ini"), 7u);
}

TEST_F(IniTest, KeyAndSectionLists)
{
    rewrite("[one]\nab=1\ncd=2\n[two]\nk=v\n;[no]\n[empty]\n");
    char buf[64];
    long n = koGetPrivateProfileString("one", nullptr, "", buf, sizeof buf, ".odbc.ini");
    // A list ends with an extra zero byte, and the length counts it: 3 for "ab", 3 for "cd" and 1
    // for the end. The literal needs its explicit length, or the string would stop at the first
    // zero.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("ab\0cd\0\0", 7));
    n = koGetPrivateProfileString("one", nullptr, "", buf, 5, ".odbc.ini");
    // Unlike a cut value, a cut list reports the full buffer size. The 5 bytes hold "ab" with its
    // zero, then "c" with a zero, so the last name may be incomplete.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), std::string("ab\0c\0", 5));
    n = koGetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, ".odbc.ini");
    // 4 + 4 + 6 bytes for the three names and 1 for the end make 15. The header behind the
    // semicolon is not listed.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("one\0two\0empty\0\0", 15));
    // A section without keys gives the default in place of an empty list.
    EXPECT_EQ(get("empty", nullptr, "D"), "D");
    n = koGetPrivateProfileSection("one", buf, sizeof buf, ".odbc.ini");
    // The section read gives the same 7 bytes as the key list: names without their values.
    EXPECT_EQ(n, 7);
    EXPECT_EQ(koGetPrivateProfileSection("empty", buf, sizeof buf, ".odbc.ini"), 0);
}

struct WriteCase {
    const char* label;
    const char* before;
    const char* section;
    // Null removes the whole section.
    const char* key;
    // Null with a key removes that key.
    const char* value;
    // The complete file content, so that a change anywhere else in the file fails the test as
    // well.
    const char* after;
};

class IniWrite : public IniTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWrite, RewritesOnlyWhatIsAsked)
{
    const WriteCase& c = GetParam();
    rewrite(c.before);
    get("warm", "cache");
    // A result of 1 means success, also for the rows that delete something.
    EXPECT_EQ(koWritePrivateProfileString(c.section, c.key, c.value, ".odbc.ini"), 1) << c.label;
    // Read straight from the disk, past any cache of the functions under test.
    std::string after = TempDir::read(dir.file("odbc.ini"));
    // A rewrite of identical size and time gets one line end more or less.
    if (after != c.after && after == std::string(c.after) + "\n")
        after = c.after;
    EXPECT_EQ(after, c.after) << c.label;
    // Where a value was written, it must also come back through a normal read, which fails if
    // stale data is served. Deletions have no value to compare.
    if (c.key != nullptr && c.value != nullptr) {
        EXPECT_EQ(get(c.section, c.key), c.value) << c.label;
    }
}

// An updated key leaves its place and goes behind the last key of its section, before the blank
// line: "x=1, y=2" becomes "y=2, x=9". In the section ODBC it stays where it was. A new section
// gets a blank line before it, and a last line without an end is completed first. Added lines take
// the line end the file uses, CR, LF or CRLF; a file that has none gets LF. Other sections keep
// their bytes, down to the blanks around a value.
INSTANTIATE_TEST_SUITE_P(
    Table, IniWrite,
    ::testing::Values(
        WriteCase{"update moves to section end", "[a]\nx=1\ny=2\n\n[b]\nz=3\n", "a", "x", "9",
                  "[a]\ny=2\nx=9\n\n[b]\nz=3\n"},
        WriteCase{"update in ODBC stays in place", "[ODBC]\nx=1\ny=2\n\n[b]\nz=3\n", "ODBC", "x", "9",
                  "[ODBC]\nx=9\ny=2\n\n[b]\nz=3\n"},
        WriteCase{"add key", "[a]\nx=1\n\n[b]\nz=3\n", "a", "n", "new", "[a]\nx=1\nn=new\n\n[b]\nz=3\n"},
        WriteCase{"add section", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n\n[b]\nk=v\n"},
        WriteCase{"delete key", "[a]\nx=1\ny=2\n[b]\nz=3\n", "a", "x", nullptr, "[a]\ny=2\n[b]\nz=3\n"},
        WriteCase{"delete section", "[a]\nx=1\n[b]\nz=3\n", "a", nullptr, nullptr, "[b]\nz=3\n"},
        WriteCase{"last line without line end", "[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2\n"},
        WriteCase{"other sections untouched", "; top\n[a]\nx=1\n\n[c]\n; keep\nq=  spaced  \n", "a", "x", "2",
                  "; top\n[a]\nx=2\n\n[c]\n; keep\nq=  spaced  \n"},
        WriteCase{"add key, CR line ends", "[s]\rk=1\r[t]\rx=9\r", "s", "n", "new", "[s]\rk=1\rn=new\r[t]\rx=9\r"},
        WriteCase{"update, CR line ends", "[s]\rk=1\rm=2\r\r[t]\rx=9\r", "s", "k", "5",
                  "[s]\rm=2\rk=5\r\r[t]\rx=9\r"},
        WriteCase{"delete key, CR line ends", "[s]\rk=1\rm=2\r[t]\rx=9\r", "s", "k", nullptr,
                  "[s]\rm=2\r[t]\rx=9\r"},
        WriteCase{"add section, CR line ends", "[s]\rk=1\r", "t", "x", "1", "[s]\rk=1\r\r[t]\rx=1\r"},
        WriteCase{"add key, CRLF line ends", "[s]\r\nk=1\r\n\r\n[t]\r\nx=9\r\n", "s", "n", "v",
                  "[s]\r\nk=1\r\nn=v\r\n\r\n[t]\r\nx=9\r\n"},
        WriteCase{"add section, CRLF line ends", "[s]\r\nk=1\r\n", "t", "x", "1",
                  "[s]\r\nk=1\r\n\r\n[t]\r\nx=1\r\n"},
        WriteCase{"update in ODBC, CR line ends", "[ODBC]\rx=1\ry=2\r", "ODBC", "x", "9", "[ODBC]\rx=9\ry=2\r"},
        WriteCase{"add section after a one-character file", "x", "a", "k", "v", "x\n\n[a]\nk=v\n"}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             return kotest::caseName(c.label);
                         });

struct ListCase {
    const char* label;
    const char* text;
    const char* section;  // null lists the section names
    // A std::string and not a pointer, because the expected list contains zero bytes.
    std::string expected;
};

class IniLists : public IniTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(IniLists, ListsEveryNameOnce)
{
    const ListCase& c = GetParam();
    rewrite(c.text);
    char buf[256];
    // A null key asks for names: the keys of the section or, with a null section too, the sections
    // of the file.
    long n = koGetPrivateProfileString(c.section, nullptr, "", buf, sizeof buf, ".odbc.ini");
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.expected) << c.label;
    // For a section with keys, the section read must agree byte for byte with the key list.
    if (c.section != nullptr && !c.expected.empty()) {
        n = koGetPrivateProfileSection(c.section, buf, sizeof buf, ".odbc.ini");
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.expected) << c.label;
    }
}

// The lengths count a zero after each name and one more at the end, so two names of one letter
// give 2 + 2 + 1 = 5. Lines that look like headers but are commented, indented or unclosed add no
// section. For keys, a line without "=" and a comment behind blanks are left out, and blanks
// around a name are cut.
INSTANTIATE_TEST_SUITE_P(
    Table, IniLists,
    ::testing::Values(
        ListCase{"bracket inside a value", "[a]\nk=x[y\n[b]\nk=1\n", nullptr, std::string("a\0b\0\0", 5)},
        ListCase{"unclosed header line", "[a\n[b]\nk=1\n[c]\n", nullptr, std::string("b\0c\0\0", 5)},
        ListCase{"CR line ends", "[a]\rk=1\r[b]\rk=2\r", nullptr, std::string("a\0b\0\0", 5)},
        ListCase{"CRLF line ends", "[a]\r\nk=1\r\n[b]\r\n", nullptr, std::string("a\0b\0\0", 5)},
        ListCase{"comment and indented headers", "[a]\n;[x]\n  [y]\n[b]\n", nullptr, std::string("a\0b\0\0", 5)},
        ListCase{"keys, CR line ends", "[s]\rk=1\rm=2\r[t]\rx=9\r", "s", std::string("k\0m\0\0", 5)},
        ListCase{"keys, CRLF line ends", "[s]\r\nk=1\r\nm=2\r\n", "s", std::string("k\0m\0\0", 5)},
        ListCase{"keys: a line without = is no key", "[s]\njunk\nk=1\n", "s", std::string("k\0\0", 3)},
        ListCase{"keys: blanks around the key", "[s]\n  k  =1\n\tm=2\n", "s", std::string("k\0m\0\0", 5)},
        ListCase{"keys: comments after blanks", "[s]\n  ;c=1\n#d=2\nk=1\n", "s", std::string("k\0\0", 3)}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             return kotest::caseName(c.label);
                         });

TEST_F(IniTest, WriteSeenByAnotherCacheOfTheSameFile)
{
    rewrite("[a]\nx=1\n");
    // Puts the old value into a cache first, so that the last read would still give "1" if the
    // write did not reach it.
    EXPECT_EQ(get("a", "x"), "1");
    EXPECT_EQ(koWritePrivateProfileString("a", "x", "2", ".odbc.ini"), 1);
    EXPECT_EQ(get("a", "x"), "2");
}

struct LocationCase {
    const char* label;
    // Relative to the test directory, as is the next field; null unsets the variable.
    const char* odbcini;
    const char* odbc_ini;
    const char* home;  // relative to the test directory; null unsets
    const char* expectedFile;  // relative to the test directory
};

class IniLocation : public IniTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(IniLocation, OdbcIniIsFoundByTheRules)
{
    const LocationCase& c = GetParam();
    mkdir(dir.file("home").c_str(), 0700);
    // All candidates exist in every row, so the variables alone decide which one is found.
    dir.write("home/.odbc.ini", "[w]\nwho=home\n");
    dir.write("by_odbcini", "[w]\nwho=ODBCINI\n");
    dir.write("by_odbc_ini", "[w]\nwho=ODBC_INI\n");
    // The temporary string from dir.file lasts until the whole statement ends, so its pointer is
    // still good while set copies it.
    env.set("ODBCINI", c.odbcini ? dir.file(c.odbcini).c_str() : nullptr);
    env.set("ODBC_INI", c.odbc_ini ? dir.file(c.odbc_ini).c_str() : nullptr);
    env.set("HOME", c.home ? (dir.path() + "/" + c.home).c_str() : nullptr);
    // Goes in as the logical name and comes out as the resolved path, hence the large buffer.
    char name[1024] = ".odbc.ini";
    int fd = 0;
    ASSERT_EQ(bosFileOpen(name, sizeof name, 0x300, &fd), 0) << c.label;
    // The call with these arguments leaves fd at 0; what counts here is the path in name.
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(std::string(name), dir.file(c.expectedFile)) << c.label;
}

// The rows take away one variable after the other, so the next place in the order comes to light.
// "home/" must not lead to a double slash in the path.
INSTANTIATE_TEST_SUITE_P(Table, IniLocation,
                         ::testing::Values(LocationCase{"ODBCINI first", "by_odbcini", "by_odbc_ini", "home",
                                                        "by_odbcini"},
                                           LocationCase{"ODBC_INI next", nullptr, "by_odbc_ini", "home",
                                                        "by_odbc_ini"},
                                           LocationCase{"HOME last", nullptr, nullptr, "home", "home/.odbc.ini"},
                                           LocationCase{"HOME with slash", nullptr, nullptr, "home/",
                                                        "home/.odbc.ini"}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             return kotest::caseName(c.label);
                         });

TEST_F(IniTest, OdbcinstFollowsItsOwnVariables)
{
    // The two files differ in their value, so the value read tells which of them was used.
    dir.write("inst_a", "[ODBC]\nInstallDir=/a\n");
    dir.write("inst_b", "[ODBC]\nInstallDir=/b\n");
    char buf[64];
    env.set("ODBCINST", dir.file("inst_a").c_str());
    env.set("ODBCINSTINI", dir.file("inst_b").c_str());
    // With both variables set, ODBCINST wins.
    koGetPrivateProfileString("ODBC", "InstallDir", "", buf, sizeof buf, ".odbcinst.ini");
    EXPECT_STREQ(buf, "/a");
    env.set("ODBCINST", nullptr);
    // With ODBCINST gone, the full path in ODBCINSTINI is used. The name "ODBCINST.INI" follows
    // the same rules as ".odbcinst.ini".
    koGetPrivateProfileString("ODBC", "InstallDir", "", buf, sizeof buf, "ODBCINST.INI");
    EXPECT_STREQ(buf, "/b");
}

// unixODBC's names after the driver's own: ODBCSYSINI is the folder of the
// system files, ODBCINSTINI a file name inside it unless it is a full path.
struct SystemFolderCase {
    const char* label;
    const char* name;         // the name a read gives
    const char* odbcini;      // relative to the test directory; null unsets
    const char* odbcinst;     // ODBCINST, likewise
    const char* odbcinstini;  // taken as it stands; null unsets
    bool homeFiles;           // HOME holds .odbc.ini and .odbcinst.ini
    bool sysini;              // ODBCSYSINI names sys/
    const char* expected;     // the value read ("" for the default)
};

// Each file a row could reach says in its key who where it lies, so the value read identifies the
// file.
class IniSystemFolder : public IniTest, public ::testing::WithParamInterface<SystemFolderCase> {};

TEST_P(IniSystemFolder, FileFoundAfterTheDriversOwnPlaces)
{
    const SystemFolderCase& c = GetParam();
    mkdir(dir.file("home").c_str(), 0700);
    mkdir(dir.file("sys").c_str(), 0700);
    dir.write("sys/odbc.ini", "[w]\nwho=sys odbc.ini\n");
    dir.write("sys/odbcinst.ini", "[w]\nwho=sys odbcinst.ini\n");
    dir.write("sys/custom.ini", "[w]\nwho=sys custom.ini\n");
    dir.write("own.ini", "[w]\nwho=own\n");
    dir.write("odbcinst.ini", "[w]\nwho=working folder\n");
    // Written only on request, because files in HOME come before those in the system folder and
    // would hide them.
    if (c.homeFiles) {
        dir.write("home/.odbc.ini", "[w]\nwho=home odbc\n");
        dir.write("home/.odbcinst.ini", "[w]\nwho=home odbcinst\n");
    }
    env.set("HOME", dir.file("home").c_str());
    env.set("ODBCINI", c.odbcini ? dir.file(c.odbcini).c_str() : nullptr);
    env.set("ODBCINST", c.odbcinst ? dir.file(c.odbcinst).c_str() : nullptr);
    // Handed over unchanged, since the rows depend on it being a bare file name and not a path.
    env.set("ODBCINSTINI", c.odbcinstini);
    env.set("ODBCSYSINI", c.sysini ? dir.file("sys").c_str() : nullptr);
    // The working folder holds an odbcinst.ini that a relative name must not reach.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process, so it is set back right after the read.
    // No check that could leave the test stands between the two chdir calls.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ErrorListScope errors;
    char buf[64];
    koGetPrivateProfileString("w", "who", "", buf, sizeof buf, c.name);
    ASSERT_EQ(chdir(cwd), 0);
    // An empty string is the default given above and means that no file was found.
    EXPECT_STREQ(buf, c.expected) << c.label;
    // Candidates that do not exist are passed over without a record, even when a variable names
    // one.
    EXPECT_EQ(errors.count(), 0u) << c.label << ": " << errors.lastText();
}

// Together the rows fix the order: the file named by ODBCINI or ODBCINST, then HOME, then the
// folder in ODBCSYSINI. A variable that names an absent file does not end the search, and the
// system folder is still tried. A relative ODBCINSTINI counts only inside ODBCSYSINI; without that
// folder the read gives its default, although the working folder holds a file of that name.
INSTANTIATE_TEST_SUITE_P(
    Table, IniSystemFolder,
    ::testing::Values(
        SystemFolderCase{"only ODBCSYSINI: odbc.ini", ".odbc.ini", nullptr, nullptr, nullptr, false, true,
                         "sys odbc.ini"},
        SystemFolderCase{"only ODBCSYSINI: odbcinst.ini", ".odbcinst.ini", nullptr, nullptr, nullptr, false, true,
                         "sys odbcinst.ini"},
        SystemFolderCase{"ODBCINSTINI a name inside ODBCSYSINI", ".odbcinst.ini", nullptr, nullptr, "custom.ini",
                         false, true, "sys custom.ini"},
        SystemFolderCase{"ODBCINSTINI odbcinst.ini inside ODBCSYSINI", "ODBCINST.INI", nullptr, nullptr,
                         "odbcinst.ini", false, true, "sys odbcinst.ini"},
        SystemFolderCase{"relative ODBCINSTINI never from the working folder", ".odbcinst.ini", nullptr, nullptr,
                         "odbcinst.ini", false, false, ""},
        SystemFolderCase{"ODBCINI naming a missing file", ".odbc.ini", "absent.ini", nullptr, nullptr, false, true,
                         "sys odbc.ini"},
        SystemFolderCase{"ODBCINST naming a missing file", ".odbcinst.ini", nullptr, "absent.ini", nullptr, false,
                         true, "sys odbcinst.ini"},
        SystemFolderCase{"ODBCINI before ODBCSYSINI", ".odbc.ini", "own.ini", nullptr, nullptr, true, true, "own"},
        SystemFolderCase{"HOME before ODBCSYSINI", ".odbcinst.ini", nullptr, nullptr, nullptr, true, true,
                         "home odbcinst"},
        SystemFolderCase{"nothing anywhere", ".odbc.ini", nullptr, nullptr, nullptr, false, false, ""}),
    [](const auto& p) { return kotest::caseName(p.param.label); });

TEST_F(IniTest, MissingHomeMakesTheNameRelative)
{
    env.set("ODBCINI", nullptr);
    env.set("HOME", nullptr);
    char name[1024] = ".odbc.ini";
    int fd = 0;
    ErrorListScope errors;
    // The name now refers to the working directory, so the expected result depends on whether a
    // .odbc.ini happens to be there.
    EXPECT_EQ(bosFileOpen(name, sizeof name, 0x300, &fd), bosexist(".odbc.ini") ? 0 : 1);
    EXPECT_STREQ(name, ".odbc.ini");
}

TEST_F(IniTest, OtherNamesUseHomeThenTheirVariable)
{
    dir.write("sys.ini", "[s]\nk=system\n");
    // HOME, the test directory, has no custom.ini yet, so the file named by this variable answers.
    env.set("KO_SYSTEM_INI", dir.file("sys.ini").c_str());
    char buf[32];
    koGetPrivateProfileString("s", "k", "", buf, sizeof buf, "custom.ini");
    EXPECT_STREQ(buf, "system");
    // Once HOME has the file it takes precedence, although the earlier read found the other one.
    dir.write("custom.ini", "[s]\nk=home\n");
    koGetPrivateProfileString("s", "k", "", buf, sizeof buf, "custom.ini");
    EXPECT_STREQ(buf, "home");
}

struct SecretCase {
    const char* key;
    // True if the values of this key must not appear in the debug output.
    bool secret;
};

class IniDebugMask : public IniTest, public ::testing::WithParamInterface<SecretCase> {
protected:
    // Everything the INI debug bits print while the reads and writes run.
    std::string capture(const std::function<void()>& work)
    {
        // The mask is global to the process, so it is saved here and put back after the work.
        std::uint64_t saved = BOS_RUNTIME_DEBUG.mask;
        BOS_RUNTIME_DEBUG.mask = BOS_DBG_INI_READ | BOS_DBG_INI_LIST;
        testing::internal::CaptureStdout();
        work();
        // Empties the stdio buffer first, so that output still waiting there is part of the
        // captured text.
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        BOS_RUNTIME_DEBUG.mask = saved;
        return out;
    }
};

// Read, update, add to a section and add a section: the value of a secret key
// shows only as *****, any other value in clear.
TEST_P(IniDebugMask, SecretValuesPrintAsStars)
{
    const SecretCase& c = GetParam();
    // Each step below has its own value, so a failure message tells which path printed it.
    rewrite(std::string("[dsn]\n") + c.key + "=old-value-1\n");
    std::string out = capture([&] {
        get("dsn", c.key);
        get("dsn", c.key);  // served from the section index
        koWritePrivateProfileString("dsn", c.key, "new-value-2", ".odbc.ini");
        // The section does not exist yet, so this write takes the path that adds one.
        koWritePrivateProfileString("other", c.key, "new-value-3", ".odbc.ini");
        koWritePrivateProfileString("dsn", "Host", "visible-host", ".odbc.ini");
        // Takes the key out of the file, so the next write adds it to an existing section instead
        // of updating it.
        rewrite(std::string("[dsn]\nHost=h\n"));
        koWritePrivateProfileString("dsn", c.key, "new-value-4", ".odbc.ini");
        get("absent", c.key, "default-value-5");
    });
    // Proves that the output was switched on and captured. Without it, an empty text would pass
    // the checks for secret keys.
    ASSERT_NE(out.find("visible-host"), std::string::npos) << out;
    // Covers the default of the last read as well: a default given for a secret key is masked like
    // a stored value.
    for (const char* value : {"old-value-1", "new-value-2", "new-value-3", "new-value-4", "default-value-5"}) {
        if (c.secret)
            EXPECT_EQ(out.find(value), std::string::npos) << c.key << " printed " << value;
        else
            EXPECT_NE(out.find(value), std::string::npos) << c.key << " hid " << value;
    }
    // Stars must appear for a secret key and must not appear for an ordinary one.
    EXPECT_EQ(out.find("*****") != std::string::npos, c.secret) << c.key;
}

// The key itself serves as the test name, so a new row must keep to letters and digits. The two
// ordinary keys guard against masking too much.
INSTANTIATE_TEST_SUITE_P(
    Table, IniDebugMask,
    ::testing::Values(SecretCase{"PWD", true}, SecretCase{"Password", true}, SecretCase{"ProxyPass", true},
                      SecretCase{"ProxyCredentials", true}, SecretCase{"credfile", true},
                      SecretCase{"ClientSecret", true}, SecretCase{"SessionToken", true},
                      SecretCase{"ApiKey", true}, SecretCase{"Host", false}, SecretCase{"Database", false}),
    [](const ::testing::TestParamInfo<SecretCase>& param) { return std::string(param.param.key); });

TEST_F(IniTest, DebugOutputNeverShowsSecretValues)
{
    // One secret and one ordinary key in the same section, so that both kinds pass through the
    // same output.
    rewrite("[dsn]\nPWD=hunter2\nHost=visible\n");
    std::uint64_t saved = BOS_RUNTIME_DEBUG.mask;
    BOS_RUNTIME_DEBUG.mask = 0x30;
    testing::internal::CaptureStdout();
    get("dsn", "PWD");
    get("dsn", "Host");
    // The write has to hide both the value it replaces and the new one.
    koWritePrivateProfileString("dsn", "PWD", "newsecret", ".odbc.ini");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    BOS_RUNTIME_DEBUG.mask = saved;
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
    EXPECT_EQ(out.find("newsecret"), std::string::npos);
    // The ordinary value shows that printing was on, and the stars show that the secret entry was
    // printed masked and not just left out.
    EXPECT_NE(out.find("visible"), std::string::npos);
    EXPECT_NE(out.find("*****"), std::string::npos);
}

TEST_F(IniTest, ClosedIniObjectPostsItsError)
{
    KoIni ini;
    ErrorListScope errors;
    char buf[8];
    // The object has not been opened, yet the caller's default is still copied to the buffer. Only
    // the posted error tells this from a key that was not found.
    EXPECT_EQ(ini.getEntry("s", "k", buf, sizeof buf, "d", 1), 1);
    EXPECT_STREQ(buf, "d");
    EXPECT_EQ(errors.lastNumber(), KO_MSG_INI_NOT_OPEN);
    rewrite("[s]\nk=v\n");
    ASSERT_EQ(ini.open(".odbc.ini"), 0);
    // After a successful open the same object reads normally; the result is the length of "v".
    EXPECT_EQ(ini.getEntryWithLen("s", "k", buf, sizeof buf, "d"), 1);
    EXPECT_STREQ(buf, "v");
}

TEST_F(IniTest, OptionValueFromTheFirstFileThatHasIt)
{
    // A is in both files, B only under the driver, C only in the section ODBC and D nowhere, so
    // each call below ends at a different place.
    rewrite("[dsn]\nA=fromdsn\n[ODBC]\nC=fromodbc\n");
    // This is the file that ODBCINST names since SetUp.
    dir.write("odbcinst.ini", "[drv]\nA=fromdriver\nB=fromdriver\n");
    char buf[32];
    // The value of the data source wins over the driver's value for the same key.
    getOptionValueFromIniFiles(buf, sizeof buf, "dsn", "drv", "A", "def");
    EXPECT_STREQ(buf, "fromdsn");
    getOptionValueFromIniFiles(buf, sizeof buf, "dsn", "drv", "B", "def");
    EXPECT_STREQ(buf, "fromdriver");
    getOptionValueFromIniFiles(buf, sizeof buf, "dsn", "drv", "C", "def");
    EXPECT_STREQ(buf, "fromodbc");
    // With no entry in any of the places, the default is copied.
    getOptionValueFromIniFiles(buf, sizeof buf, "dsn", "drv", "D", "def");
    EXPECT_STREQ(buf, "def");
}

} // namespace
