// Searches, trimming, character classes and XML escaping.
#include <cstring>

#include <gtest/gtest.h>

#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "test_str_util.h"
#include "test_case_name.h"

namespace {

// Pattern searches: text, pattern, offset of the first match exact / ignoring case (-1: none).
struct FindCase {
    const char* text;
    const char* pattern;
    long exact;
    long ci;
};

// An empty pattern matches nowhere, not at offset 0. For "aab" in "aaab" the attempt at 0 fails on
// its third character, and the search has to go on from 1. "C" in "abcABC" is at 5 exactly, but
// already at 2 when case is ignored.
const FindCase kFind[] = {
    {"hello world", "world", 6, 6},
    {"hello world", "WORLD", -1, 6},
    {"hello", "hello!", -1, -1},  // pattern longer than the text
    {"hello", "", -1, -1},
    {"aaab", "aab", 1, 1},
    {"abcABC", "C", 5, 2},
    {"abc", "c", 2, 2},
    {"abc", "abc", 0, 0},
    {"", "a", -1, -1},
};

class Find : public ::testing::TestWithParam<FindCase> {};

template <class T>
long offsetOf(const T* hit, const T* base)
{
    return hit == nullptr ? -1 : (long)(hit - base);
}

TEST_P(Find, BytesAndUtf16Agree)
{
    const FindCase& c = GetParam();
    const std::string text = c.text;
    const std::string pat = c.pattern;
    const U8 t8 = bytes(text);
    const U8 p8 = bytes(pat);
    const U16 t16 = widen(text);
    const U16 p16 = widen(pat);
    // The table holds only ASCII, so the result must not depend on the code page passed, nor on
    // whether the lengths are given or found from the terminators.
    EXPECT_EQ(c.exact, offsetOf(strFind(t8.data(), text.size(), p8.data(), pat.size(), KO_CP_LOCALE), t8.data()));
    EXPECT_EQ(c.exact, offsetOf(strFind(t8.data(), p8.data(), KO_CP_UTF8), t8.data()));
    EXPECT_EQ(c.exact, offsetOf(strFind(t16.data(), p16.data(), pat.size()), t16.data()));
    EXPECT_EQ(c.exact, offsetOf(strFind(t16.data(), text.size(), p16.data(), pat.size()), t16.data()));
    EXPECT_EQ(c.ci, offsetOf(strFindCi(t8.data(), text.size(), p8.data(), pat.size(), KO_CP_LOCALE), t8.data()));
    EXPECT_EQ(c.ci, offsetOf(strFindCi(t8.data(), p8.data(), KO_CP_LOCALE), t8.data()));
    EXPECT_EQ(c.ci, offsetOf(strFindCi(t8.data(), text.size(), p8.data(), KO_CP_LOCALE), t8.data()));
    EXPECT_EQ(c.ci, offsetOf(strFindCi(t16.data(), p16.data(), pat.size()), t16.data()));
    EXPECT_EQ(c.ci, offsetOf(strFindCi(t16.data(), text.size(), p16.data(), pat.size()), t16.data()));
}

INSTANTIATE_TEST_SUITE_P(Table, Find, ::testing::ValuesIn(kFind),
                         [](const auto& p) {
                             return kotest::uniqueName(kFind, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.text), "In", kotest::spelled(c.pattern));
                             });
                         });

// Single-unit searches: text, unit, first, last, first ignoring case.
struct UnitCase {
    const char* text;
    char unit;
    long first;
    long last;
    long firstCi;
};

// "xAbA" has no 'a' for either exact search, but when case is ignored the first one is at 1.
// firstCi belongs to the UTF-16 calls, the only ones here that ignore case.
const UnitCase kUnit[] = {
    {"a.b.c", '.', 1, 3, 1},
    {"abc", 'x', -1, -1, -1},
    {"xAbA", 'a', -1, -1, 1},
    {"aXa", 'a', 0, 2, 0},
    {"", 'a', -1, -1, -1},
};

class FindUnit : public ::testing::TestWithParam<UnitCase> {};

TEST_P(FindUnit, BytesAndUtf16Agree)
{
    const UnitCase& c = GetParam();
    const std::string text = c.text;
    const U8 t8 = bytes(text);
    const U16 t16 = widen(text);
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended when it is
    // widened to KoWChar below.
    const unsigned char b = (unsigned char)c.unit;
    EXPECT_EQ(c.first, offsetOf(strFind(t8.data(), b, KO_CP_LOCALE), t8.data()));
    EXPECT_EQ(c.first, offsetOf(strFindAnsi(t8.data(), b), t8.data()));
    EXPECT_EQ(c.last, offsetOf(strFindReverse(t8.data(), b, KO_CP_UTF8), t8.data()));
    EXPECT_EQ(c.first, offsetOf(strFind(t16.data(), (KoWChar)b), t16.data()));
    EXPECT_EQ(c.first, offsetOf(strFind(t16.data(), text.size(), (KoWChar)b), t16.data()));
    EXPECT_EQ(c.last, offsetOf(strFindReverse(t16.data(), text.size(), (KoWChar)b), t16.data()));
    EXPECT_EQ(c.firstCi, offsetOf(strFindCi(t16.data(), (KoWChar)b), t16.data()));
    EXPECT_EQ(c.firstCi, offsetOf(strFindCi(t16.data(), text.size(), (KoWChar)b), t16.data()));
}

INSTANTIATE_TEST_SUITE_P(Table, FindUnit, ::testing::ValuesIn(kUnit),
                         [](const auto& p) {
                             return kotest::uniqueName(kUnit, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.text), "Unit", kotest::spelled(std::string(1, c.unit)));
                             });
                         });

TEST(FindUtf16, PairsNeverMatchASingleUnit)
{
    // The low surrogate 0xDC2E must not be found inside the pair.
    const U16 t = units({0xD801, 0xDC2E, 'a', 0xDC2E});
    // The same value stands at index 1 as the second half of a pair and at index 3 on its own.
    // Only the one at 3 is a character by itself.
    EXPECT_EQ(t.data() + 3, strFind(t.data(), 4, (KoWChar)0xDC2E));
    EXPECT_EQ(t.data() + 3, strFind(t.data(), (KoWChar)0xDC2E));
    // The first two units are just the pair, so the backward search finds nothing either.
    EXPECT_EQ(nullptr, strFindReverse(t.data(), 2, (KoWChar)0xDC2E));
    EXPECT_EQ(t.data() + 2, strFindReverse(t.data(), 4, (KoWChar)'a'));
    // A high surrogate without room for its pair ends the search.
    const U16 cut = units({'a', 0xD801, 'b'});
    // The count of 2 ends right after the high surrogate, and the 'b' behind it is outside the
    // count.
    EXPECT_EQ(nullptr, strFind(cut.data(), 2, (KoWChar)'b'));
    // Counted search only where the pattern fits.
    const U16 p = widen("bc");
    const U16 abc = widen("abc");
    // "bc" starts at index 1 and would need index 2, which a count of 2 excludes.
    EXPECT_EQ(nullptr, strFind(abc.data(), 2, p.data(), 2));
    EXPECT_EQ(abc.data() + 1, strFind(abc.data(), 3, p.data(), 2));
}

TEST(FindUtf16, CaseInsensitivePairPattern)
{
    // 0xD801 0xDC28 is U+10428, the small form of the capital U+10400 in the pattern. Matching
    // them requires folding case for the whole pair, not unit by unit.
    const U16 text = units({'z', 0xD801, 0xDC28, 'Q'});
    const U16 pat = units({0xD801, 0xDC00, 'q'});
    EXPECT_EQ(text.data() + 1, strFindCi(text.data(), pat.data(), 3));
    EXPECT_EQ(text.data() + 1, strFindCi(text.data(), 4, pat.data(), 3));
    // Three units of text fit the three-unit pattern only at offset 0, where 'z' stands.
    EXPECT_EQ(nullptr, strFindCi(text.data(), 3, pat.data(), 3));
    EXPECT_EQ(nullptr, strFind(text.data(), pat.data(), 3));
}

TEST(FindAnyChar, SetsOfBothKinds)
{
    const U16 t = widen("path/to;x");
    const U16 set = widen(";/");
    // The order of the text decides, not that of the set: the slash at 4 comes before the
    // semicolon at 7, though the set lists the semicolon first.
    EXPECT_EQ(t.data() + 4, strFindAnyChar(t.data(), 9, set.data()));
    EXPECT_EQ(t.data() + 4, strFindAnyChar(t.data(), 9, uc(";/")));
    EXPECT_EQ(nullptr, strFindAnyChar(t.data(), 4, uc(";/")));
}

TEST(FindQuoted, SkipsQuotedStretches)
{
    // In "a='x;y';b" the quote opens at 2 and closes at 6, so the semicolon at 4 is skipped and
    // the one at 7 found. The unit that opened a stretch also closes it, even '[', and other quote
    // units inside are plain text. A stretch that is never closed runs to the end and hides
    // everything in it.
    struct {
        const char* text;
        long expected;
    } cases[] = {
        {"a='x;y';b", 7}, {"\"a;b\";", 5}, {"[a;b[;", 5}, {"'a\";b';", 6}, {"'a;b", -1}, {";", 0},
    };
    for (const auto& c : cases) {
        const U8 t8 = bytes(c.text);
        const U16 t16 = widen(c.text);
        EXPECT_EQ(c.expected, offsetOf(strFind(t8.data(), ';', '\'', '"', '[', KO_CP_LOCALE), t8.data())) << c.text;
        EXPECT_EQ(c.expected, offsetOf(strFind(t16.data(), u';', u'\'', u'"', u'['), t16.data())) << c.text;
    }
}

TEST(FindExt, LastDotAfterTheLastSlash)
{
    // In "dir.x/file" the dot belongs to the directory, so there is no extension. A leading dot
    // counts, as ".rc" gives 0.
    struct {
        const char* text;
        long expected;
    } cases[] = {{"dir.x/file", -1}, {"a.b.c", 3}, {"dir/a.txt", 5}, {"noext", -1}, {"", -1}, {".rc", 0}};
    for (const auto& c : cases) {
        const std::string s = c.text;
        const U8 t8 = bytes(s);
        const U16 t16 = widen(s);
        EXPECT_EQ(c.expected, offsetOf(strFindExt(t8.data(), KO_CP_LOCALE), t8.data())) << c.text;
        EXPECT_EQ(c.expected, offsetOf(strFindExt(t8.data(), s.size(), KO_CP_UTF8), t8.data())) << c.text;
        EXPECT_EQ(c.expected, offsetOf(strFindExt(t16.data()), t16.data())) << c.text;
        EXPECT_EQ(c.expected, offsetOf(strFindExt(t16.data(), s.size()), t16.data())) << c.text;
    }
}

TEST(FindCi8, TwoCasePatternAndAllocationFailure)
{
    const unsigned char* text = uc("xxSeLeCt");
    // The caller supplies the pattern in both cases, and each text character may match either one,
    // which is how "SeLeCt" is found.
    EXPECT_EQ(text + 2, strFindCi(text, 8, uc("SELECT"), uc("select"), 6, KO_CP_LOCALE));
    EXPECT_EQ(text + 2, strFindCi(text, 8, uc("SELECT"), uc("select"), 6, KO_CP_SINGLE));
    // Five bytes of text cannot hold the six of the pattern.
    EXPECT_EQ(nullptr, strFindCi(text, 5, uc("SELECT"), uc("select"), 6, KO_CP_LOCALE));
    // Long texts are upper-cased in heap copies; without memory nothing is found.
    std::string big(1000, 'x');
    big += "Needle";
    EXPECT_EQ(uc(big.c_str()) + 1000, strFindCi(uc(big.c_str()), uc("NEEDLE"), KO_CP_LOCALE));
    ramFailAllocationAfter(1);
    // Running out of memory gives the same null as no match, so the return value alone does not
    // tell a caller which of the two happened.
    EXPECT_EQ(nullptr, strFindCi(uc(big.c_str()), uc("NEEDLE"), KO_CP_LOCALE));
    ramFailAllocationAfter(0);
}

TEST(Find8, MultibyteTrailBytesAreNotCharacterStarts)
{
    // The offsets below depend on this locale: read byte by byte, the backslash would already be
    // found at 1.
    KO_NEED_LOCALE(sjis, KO_SJIS_LOCALE);
    // 0x95 0x5C is one Shift_JIS character whose trail byte is a backslash.
    const unsigned char* t = uc("\x95\x5C\\");
    EXPECT_EQ(t + 2, strFind(t, '\\', KO_CP_LOCALE));
    EXPECT_EQ(t + 2, strFindAnsi(t, '\\'));
    EXPECT_EQ(t + 2, strFindReverse(t, '\\', KO_CP_LOCALE));
    EXPECT_EQ(t + 2, strFind(t, 3, uc("\\"), 1, KO_CP_LOCALE));
    EXPECT_EQ(1, strContains(t, 3, uc("\x95\\"), 0, KO_CP_LOCALE)); // first bytes only
}

TEST(Contains, SetsAndClasses)
{
    // The result is 1 if each character is in the set or in one of the classes joined by the
    // flags. In "abC123" the capital belongs to neither class.
    EXPECT_EQ(1, strContains(uc("abc123"), 6, nullptr, KO_STR_LOWER | KO_STR_DIGIT, KO_CP_LOCALE));
    EXPECT_EQ(0, strContains(uc("abC123"), 6, nullptr, KO_STR_LOWER | KO_STR_DIGIT, KO_CP_LOCALE));
    EXPECT_EQ(1, strContains(uc("ab_C"), 4, uc("_"), KO_STR_LOWER | KO_STR_UPPER, KO_CP_LOCALE));
    // An empty text has no character that could break the rule, so even an empty set with no
    // classes gives 1.
    EXPECT_EQ(1, strContains(uc(""), 0, nullptr, 0, KO_CP_LOCALE));
    // This is not the opposite of strContains: it gives 1 only if no character at all is in the
    // set or the classes, so one semicolon in "ab;" is enough for 0.
    EXPECT_EQ(1, strDoesNotContain(uc("abc"), 3, uc(";'"), KO_STR_DIGIT, KO_CP_LOCALE));
    EXPECT_EQ(0, strDoesNotContain(uc("ab;"), 3, uc(";'"), 0, KO_CP_LOCALE));
    EXPECT_EQ(0, strDoesNotContain(uc("ab9"), 3, nullptr, KO_STR_DIGIT, KO_CP_LOCALE));
    // A zero byte inside the count is not in a set.
    EXPECT_EQ(0, strContains(uc("a\0b"), 3, uc("ab"), 0, KO_CP_LOCALE));
}

// Right trimming: text, length after trimming white space, after trimming blanks.
struct TrimCase {
    const char* text;
    KoSize trimmed;
    KoSize blanksTrimmed;
};

// Trimming white space also removes tabs and line feeds, while trimming blanks stops at them.
// "ab\t\n " has five units and goes to 2 in the first case and to 4 in the second.
const TrimCase kTrim[] = {
    {"ab  ", 2, 2}, {"ab\t\n ", 2, 4}, {"   ", 0, 0}, {"", 0, 0}, {"a b", 3, 3}, {" a", 2, 2}, {"ab\t", 2, 3},
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, AllKindsAgree)
{
    const TrimCase& c = GetParam();
    const std::string s = c.text;
    U8 t8 = bytes(s);
    U16 t16 = widen(s);
    // The counted forms only return the new length and leave the text as it is, so they can run
    // one after another on the same buffer. The terminated forms cut the text and therefore come
    // last.
    EXPECT_EQ(c.trimmed, strRightTrim(t8.data(), s.size(), KO_CP_LOCALE));
    EXPECT_EQ(c.trimmed, strRightTrim(t8.data(), s.size(), KO_CP_UTF8));
    EXPECT_EQ(c.trimmed, strRightTrim(t16.data(), s.size()));
    EXPECT_EQ(c.blanksTrimmed, strRightTrimBlanks(t8.data(), s.size(), KO_CP_LOCALE));
    U16 swapped;
    std::vector<std::uint32_t> t32;
    for (unsigned char ch : s) {
        // Puts the character in the high byte, as in swapped UTF-16: a space, 0x0020, becomes
        // 0x2000. Neither this vector nor t32 gets a terminator, so only the count bounds the
        // trimming.
        swapped.push_back((KoWChar)(ch << 8));
        t32.push_back(ch);
    }
    EXPECT_EQ(c.trimmed, strRightTrimUTF16Swap(swapped.data(), s.size()));
    EXPECT_EQ(c.trimmed, strRightTrim(t32.data(), s.size()));
    EXPECT_EQ(c.trimmed, strRightTrim(t16.data()));
    EXPECT_EQ(0, t16[c.trimmed]);
    // Copied before the next call cuts t8, so that trimming blanks starts from the full text.
    U8 b8 = t8;
    EXPECT_EQ(c.trimmed, strRightTrim(t8.data(), KO_CP_LOCALE));
    EXPECT_EQ(0, t8[c.trimmed]);
    EXPECT_EQ(c.blanksTrimmed, strRightTrimBlanks(b8.data(), KO_CP_LOCALE));
    EXPECT_EQ(0, b8[c.blanksTrimmed]);
}

INSTANTIATE_TEST_SUITE_P(Table, Trim, ::testing::ValuesIn(kTrim),
                         [](const auto& p) {
                             return kotest::uniqueName(kTrim, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.text));
                             });
                         });

TEST(TrimUtf16, IdeographicSpaceAndPairs)
{
    const U16 t = units({'a', 0xD801, 0xDC00, 0x3000, 0x2003});
    // The two wide spaces, 0x3000 and 0x2003, are removed, and trimming stops at the pair without
    // splitting it: 'a' and two surrogates make 3. In UTF-32 the same character is one unit, which
    // gives 2 below.
    EXPECT_EQ(3u, strRightTrim(t.data(), 5));
    const std::uint32_t t32[] = {'a', 0x10400, 0x3000};
    EXPECT_EQ(2u, strRightTrim(t32, 3));
}

TEST(Xml, EscapesTheFiveCharacters)
{
    unsigned char* out = nullptr;
    unsigned short len = 0;
    // The function allocates the result, and the caller has to release it with ramFreeC. The
    // length it reports leaves out the terminator.
    ASSERT_EQ(0, replaceXMLEscapeChars(uc("a<b>&\"c'"), &out, &len));
    EXPECT_STREQ("a&lt;b&gt;&amp;&quot;c&apos;", reinterpret_cast<char*>(out));
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(out)), len);
    ramFreeC(out);
    EXPECT_EQ(1, replaceXMLEscapeChars(nullptr, &out, &len));
    ramFailAllocationAfter(1);
    // Both outputs get values other than null and zero first, so the checks at the end prove that
    // the failing call cleared them itself.
    out = reinterpret_cast<unsigned char*>(&len);
    len = 7;
    EXPECT_EQ(1, replaceXMLEscapeChars(uc("<"), &out, &len));
    ramFailAllocationAfter(0);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, len);
}

} // namespace
