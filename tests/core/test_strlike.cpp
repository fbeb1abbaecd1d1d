// SQL LIKE over both text kinds from one table.
#include <gtest/gtest.h>

#include "core/strfunc.h"
#include "test_str_util.h"
#include "test_case_name.h"

namespace {

// With exact set to 0, trailing blanks on either side are ignored: "ab  " matches "ab" and the
// reverse. With 1 they count like other characters.
struct LikeCase {
    const char* text;
    const char* pattern;
    int caseSensitive;
    int exact;
    int expected;
};

// An underscore needs a character of its own: "%b_" fails on "ab" because nothing follows the b,
// and "%___" needs at least three characters. In "aaab" against "%aab", the try at the first a
// fails on the third letter, so the percent sign must take one more and the match starts at the
// second a.
const LikeCase kLike[] = {
    {"ab", "a%", 0, 1, 1},
    {"ab", "%b_", 0, 1, 0},
    {"", "", 0, 1, 1},
    {"", "%%", 0, 1, 1},
    {"", "_", 0, 1, 0},
    {"", "a", 0, 1, 0},
    {"a", "", 0, 1, 0},
    {"ab  ", "ab", 0, 0, 1},
    {"ab  ", "ab", 0, 1, 0},
    {"ab", "ab  ", 0, 0, 1},
    {"ab", "a\\", 0, 1, 0},      // escape as the last unit: mismatch
    {"a%", "a\\%", 0, 1, 1},
    {"ab", "a\\%", 0, 1, 0},
    {"a_", "a\\_", 0, 1, 1},
    {"ab", "a\\_", 0, 1, 0},
    {"a\\", "a\\\\", 0, 1, 1},
    {"ABC", "a_c", 0, 1, 1},
    {"ABC", "a_c", 1, 1, 0},
    {"abc", "a_c", 1, 1, 1},
    {"abc", "ABC", 0, 1, 1},
    {"abc", "ABC", 1, 1, 0},
    {"TABLE_1", "TAB%", 1, 1, 1},
    {"TABLE_1", "%LE_1", 1, 1, 1},
    {"TABLE_1", "%LE_2", 1, 1, 0},
    {"abcabd", "%abd", 1, 1, 1},      // backtracking past a partial match
    {"aaab", "%aab", 1, 1, 1},
    {"abcbcd", "a%bcd", 1, 1, 1},
    {"abc", "%_c", 1, 1, 1},
    {"abc", "%__c", 1, 1, 1},
    {"abc", "%___c", 1, 1, 0},
    {"abc", "%___", 1, 1, 1},
    {"ab", "%___", 1, 1, 0},
    {"abc", "a%%c", 1, 1, 1},
    {"abc", "%", 1, 1, 1},
    {"abc", "a%_", 1, 1, 1},
    {"a", "a%_", 1, 1, 0},
    {"xyz", "%y%", 1, 1, 1},
    {"xyz", "%q%", 1, 1, 0},
    {"ab", "a", 1, 1, 0},
    {"a", "ab", 1, 1, 0},
    {"a b", "a b", 1, 0, 1},
};

class Like : public ::testing::TestWithParam<LikeCase> {};

TEST_P(Like, BytesAndUtf16Agree)
{
    const LikeCase& c = GetParam();
    const std::string text = c.text;
    const std::string pat = c.pattern;
    const U8 t8 = bytes(text);
    const U8 p8 = bytes(pat);
    // Each row runs four ways and must give the same answer: counted bytes in the locale code
    // page, terminated bytes, counted UTF-8 and counted UTF-16.
    EXPECT_EQ(c.expected, strLike(t8.data(), text.size(), p8.data(), pat.size(), '%', '_', '\\', c.caseSensitive,
                                  c.exact, KO_CP_LOCALE));
    // This overload finds the ends by the terminators, so a row cannot hold a zero byte.
    EXPECT_EQ(c.expected, strLike(t8.data(), p8.data(), '%', '_', '\\', c.caseSensitive, c.exact, KO_CP_LOCALE));
    EXPECT_EQ(c.expected, strLike(t8.data(), text.size(), p8.data(), pat.size(), '%', '_', '\\', c.caseSensitive,
                                  c.exact, KO_CP_UTF8));
    const U16 t16 = widen(text);
    const U16 p16 = widen(pat);
    // The byte counts serve as unit counts here, which holds because the rows are ASCII and widen
    // to one unit per byte.
    EXPECT_EQ(c.expected, strLike(t16.data(), text.size(), p16.data(), pat.size(), u'%', u'_', u'\\',
                                  c.caseSensitive, c.exact));
}

// Test names must be unique within a suite, and some rows differ only in their flags, so both
// flags are part of the name.
INSTANTIATE_TEST_SUITE_P(Table, Like, ::testing::ValuesIn(kLike),
                         [](const auto& p) {
                             return kotest::uniqueName(kLike, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.text), "Like", kotest::spelled(c.pattern), c.caseSensitive ? "Cs" : "Ci", c.exact ? "Exact" : "Padded");
                             });
                         });

TEST(LikeCounted, NeverReadsPastTheCounts)
{
    // The counts cut the buffers: "abcX" counted as 3 against "ab%Y" counted as 3.
    const unsigned char text[] = {'a', 'b', 'c', 'X'};
    const unsigned char pat[] = {'a', 'b', '%', 'Y'};
    EXPECT_EQ(1, strLike(text, 3, pat, 3, '%', '_', '\\', 1, 1, KO_CP_LOCALE));
    // With all four units counted, the percent sign must be followed by a Y, and "cX" has none.
    // Neither array is terminated, so the counts are the only limit.
    EXPECT_EQ(0, strLike(text, 4, pat, 4, '%', '_', '\\', 1, 1, KO_CP_LOCALE));
}

TEST(LikeUtf16, SurrogatePairIsOneCharacter)
{
    // U+10400 (Deseret capital long I) and U+10428 (its small form).
    const U16 upper = units({'a', 0xD801, 0xDC00, 'b'});
    const U16 lower = units({'a', 0xD801, 0xDC28, 'b'});
    // One underscore takes both units of the pair, although the counts passed are in units: 4 for
    // the text, 3 for this pattern. With two underscores the second takes the 'b', and nothing is
    // left for the pattern's own 'b'.
    const U16 one = units({'a', '_', 'b'});
    const U16 two = units({'a', '_', '_', 'b'});
    EXPECT_EQ(1, strLike(upper.data(), 4, one.data(), 3, u'%', u'_', u'\\', 1, 1));
    EXPECT_EQ(0, strLike(upper.data(), 4, two.data(), 4, u'%', u'_', u'\\', 1, 1));
    // The letters differ in their low surrogates, 0xDC28 and 0xDC00. Folding must work on the
    // joined character, as a lone surrogate has no case.
    EXPECT_EQ(1, strLike(lower.data(), 4, upper.data(), 4, u'%', u'_', u'\\', 0, 1));
    EXPECT_EQ(0, strLike(lower.data(), 4, upper.data(), 4, u'%', u'_', u'\\', 1, 1));
}

// The arguments are pointers, not characters, so that a comparison can read the second unit of a
// pair.
TEST(IsCharEqual, CaseRules)
{
    EXPECT_EQ(1, isCharEqual(uc("a"), uc("A"), 0));
    EXPECT_EQ(0, isCharEqual(uc("a"), uc("A"), 1));
    EXPECT_EQ(0, isCharEqual(uc("a"), uc("b"), 0));
    const U16 hi = units({0xD801, 0xDC00});
    const U16 lo = units({0xD801, 0xDC28});
    const U16 x = units({0xD801});
    EXPECT_EQ(1, isCharEqual(lo.data(), hi.data(), 0));
    EXPECT_EQ(0, isCharEqual(lo.data(), hi.data(), 1));
    EXPECT_EQ(1, isCharEqual(hi.data(), hi.data(), 1));
    EXPECT_EQ(0, isCharEqual(x.data(), hi.data(), 1)); // a lone high surrogate is not the pair
    // These are é and É, so case folding must reach beyond ASCII.
    const U16 sharp = units({0xE9});
    const U16 sharpUp = units({0xC9});
    EXPECT_EQ(1, isCharEqual(sharp.data(), sharpUp.data(), 0));
}

} // namespace
