// Comparisons and equality tests over both text kinds.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "test_str_util.h"
#include "test_case_name.h"

namespace {

// Case-insensitive order, the same for every form (ASCII and Latin-1 letters are
// only folded by the UTF-16 forms and by a Latin-1 locale, so this table is ASCII).
struct CiCase {
    const char* a;
    const char* b;
    int expected;
};

const CiCase kCi[] = {
    {"abc", "ABC", 0},  {"abc", "abd", -1}, {"ABD", "abc", 1},  {"ab", "abc", -1}, {"abc", "ab", 1},
    {"", "", 0},        {"", "a", -1},      {"a", "", 1},       {"a_b", "A_B", 0}, {"[", "a", 1},
    {"Z", "[", -1}, // upper-cased, Z (0x5A) sorts before [ (0x5B)
};

class CompareCi : public ::testing::TestWithParam<CiCase> {};

TEST_P(CompareCi, AllFormsAgree)
{
    const CiCase& c = GetParam();
    const std::string a = c.a;
    const std::string b = c.b;
    const U8 a8 = bytes(a);
    const U8 b8 = bytes(b);
    const U16 a16 = widen(a);
    const U16 b16 = widen(b);
    const int eq = c.expected == 0 ? 1 : 0;
    EXPECT_EQ(c.expected, strCompareCi(a8.data(), b8.data()));
    EXPECT_EQ(c.expected, strCompareCi(a8.data(), a.size(), b8.data(), b.size()));
    EXPECT_EQ(c.expected, strCompareCi(a16.data(), b16.data()));
    EXPECT_EQ(c.expected, strCompareCi(a16.data(), a.size(), b16.data()));
    EXPECT_EQ(c.expected, strCompareCi(a16.data(), a.size(), b16.data(), b.size()));
    EXPECT_EQ(eq, strEqualCi(a8.data(), b8.data()));
    EXPECT_EQ(eq, strEqualCi(a8.data(), a.size(), b8.data(), b.size()));
    EXPECT_EQ(eq, strEqualCi(a16.data(), b16.data()));
    EXPECT_EQ(eq, strEqualCi(a16.data(), a.size(), b16.data()));
    EXPECT_EQ(eq, strEqualCi(b16.data(), a16.data(), a.size()));
    EXPECT_EQ(eq, strEqualCi(a16.data(), a.size(), b16.data(), b.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, CompareCi, ::testing::ValuesIn(kCi),
                         [](const auto& p) {
                             return kotest::uniqueName(kCi, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.a), kotest::spelled(c.b));
                             });
                         });

// Exact order: counted 8-bit, both UTF-16 orders (identical on the BMP below U+D800).
const CiCase kExact[] = {
    {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "ab", 1},
    {"", "", 0},       {"a", "B", 1},      {"\xE9", "e", 1},
};

class CompareExact : public ::testing::TestWithParam<CiCase> {};

TEST_P(CompareExact, AllFormsAgree)
{
    const CiCase& c = GetParam();
    const std::string a = c.a;
    const std::string b = c.b;
    const U8 a8 = bytes(a);
    const U8 b8 = bytes(b);
    const U16 a16 = widen(a);
    const U16 b16 = widen(b);
    EXPECT_EQ(c.expected, strCompare(a8.data(), a.size(), b8.data(), b.size()));
    EXPECT_EQ(c.expected, strCompare(a16.data(), b16.data()));
    EXPECT_EQ(c.expected, strCompare(a16.data(), a.size(), b16.data()));
    EXPECT_EQ(c.expected, strCompare(a16.data(), a.size(), b16.data(), b.size()));
    EXPECT_EQ(c.expected, strCompareUTF8(a16.data(), b8.data())); // the b texts are ASCII
    EXPECT_EQ(c.expected == 0 ? 1 : 0, strEqual(a16.data(), b16.data()));
    EXPECT_EQ(c.expected == 0 ? 1 : 0, strEqual(a16.data(), a.size(), b16.data()));
    EXPECT_EQ(c.expected == 0 ? 1 : 0, strEqual(b16.data(), a16.data(), a.size()));
    EXPECT_EQ(c.expected < 0 ? -1 : c.expected, strCompareWithMaxLength(a8.data(), b8.data(), 100));
}

INSTANTIATE_TEST_SUITE_P(Table, CompareExact, ::testing::ValuesIn(kExact),
                         [](const auto& p) {
                             return kotest::uniqueName(kExact, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.a), kotest::spelled(c.b));
                             });
                         });

TEST(CompareUtf16, CodePointOrderPutsPairsAfterTheBmp)
{
    const U16 fffd = units({0xFFFD});
    const U16 pair = units({0xD800, 0xDC00});
    EXPECT_EQ(-1, strCompare(fffd.data(), 1, pair.data(), 2));
    EXPECT_EQ(1, strCompare(pair.data(), 2, fffd.data(), 1));
    EXPECT_EQ(-1, strCompare(fffd.data(), 1, pair.data()));
    EXPECT_EQ(1, strCompare(fffd.data(), pair.data())); // unit order: 0xD800 < 0xFFFD
    EXPECT_LT(strCompareIntl(fffd.data(), pair.data()), 0);
    EXPECT_GT(strCompareIntl(pair.data(), fffd.data()), 0);
    EXPECT_EQ(0, strCompareIntl(pair.data(), pair.data()));
}

TEST(CompareUtf16, CaseInsensitiveAcrossSurrogatePairs)
{
    // U+10400 and U+10428 are a Deseret case pair; U+10401 follows U+10400.
    const U16 cap = units({'x', 0xD801, 0xDC00});
    const U16 small = units({'X', 0xD801, 0xDC28});
    const U16 next = units({'x', 0xD801, 0xDC01});
    EXPECT_EQ(0, strCompareCi(cap.data(), small.data()));
    EXPECT_EQ(1, strEqualCi(cap.data(), 3, small.data(), 3));
    EXPECT_EQ(-1, strCompareCi(small.data(), next.data()));
    EXPECT_NE(0, strCompare(cap.data(), small.data()));
    // A pair against a BMP character above the surrogates compares by code point.
    const U16 bmp = units({'x', 0xFF21});
    EXPECT_EQ(1, strCompareCi(cap.data(), bmp.data()));
    EXPECT_EQ(0, strEqualCi(cap.data(), 2, small.data(), 3)); // different lengths
}

TEST(CompareUtf16, LatinLettersFoldByCodePoint)
{
    const U16 a = widen("caf\xE9");
    const U16 b = widen("CAF\xC9");
    EXPECT_EQ(0, strCompareCi(a.data(), b.data()));
    // The multiplication and division signs are no case pair.
    const U16 times = units({0xD7});
    const U16 divide = units({0xF7});
    EXPECT_NE(0, strCompareCi(times.data(), divide.data()));
}

TEST(CompareUtf16, LettersBeyondAsciiThatMapIntoIt)
{
    // Dotless i and long s map to I and S; beside an ASCII letter they still compare by that map.
    const U16 dotless = units({'k', 0x131, 'd'});
    const U16 longS = units({'S', 0x17F, 'L'});
    EXPECT_EQ(0, strCompareCi(dotless.data(), widen("KID").data()));
    EXPECT_EQ(1, strEqualCi(widen("kid").data(), dotless.data()));
    EXPECT_EQ(0, strCompareCi(longS.data(), 3, widen("ssl").data(), 3));
    EXPECT_EQ(-1, strCompareCi(longS.data(), widen("STM").data()));
    // ASCII against ASCII orders by the upper-case letters.
    EXPECT_EQ(1, strCompareCi(widen("a_").data(), widen("A@").data()));
    EXPECT_EQ(-1, strCompareCi(widen("z").data(), widen("_").data()));
}

// Equality of two counted UTF-16 texts of one length: the answer of the full
// comparison, whether the texts differ in ASCII units, in others, or in both.
struct EqualCountedCase {
    std::vector<unsigned> a;
    std::vector<unsigned> b;
    int expected;
};

const EqualCountedCase kEqualCounted[] = {
    {{'D', 'R', 'I', 'V', 'E', 'R'}, {'d', 'r', 'i', 'v', 'e', 'r'}, 1},
    {{'D', 'r', 'i', 'v', 'e', 'r'}, {'D', 'r', 'i', 'v', 'e', 's'}, 0},
    {{'@'}, {'`'}, 0},  // one bit apart, neither a letter
    {{'['}, {'{'}, 0},
    {{'^'}, {'~'}, 0},
    {{'z'}, {'Z'}, 1},
    {{'a', 0, 'b'}, {'A', 0, 'B'}, 1},  // a counted text may hold a zero unit
    {{'a', 0, 'b'}, {'A', 0, 'C'}, 0},
    {{'k', 0x131, 'd'}, {'K', 'I', 'D'}, 1},  // dotless i after an ASCII pair
    {{'K', 'I', 'D'}, {'k', 0x131, 'D'}, 1},
    {{'k', 0x130, 'd'}, {'K', 'I', 'D'}, 0},  // dotted capital I stays itself
    {{'x', 0x131, 'a'}, {'X', 'I', 'b'}, 0},  // equal at the other unit, not after it
    {{0xE9, 'a'}, {0xC9, 'A'}, 1},
    {{0x3A9, 'm'}, {0x3C9, 'M'}, 1},
    {{'x', 0xD801, 0xDC00}, {'X', 0xD801, 0xDC28}, 1},  // a case pair beyond the BMP
    {{'x', 0xD801, 0xDC00}, {'X', 0xD801, 0xDC01}, 0},
    {{0xD801, 'a'}, {0xD801, 'A'}, 1},  // a lone high surrogate before a letter
    {{0x212A}, {'k'}, 0},  // the Kelvin sign maps to itself
};

TEST(CompareUtf16, CountedEqualityAgreesWithTheComparison)
{
    for (const EqualCountedCase& c : kEqualCounted) {
        U16 a, b;
        for (unsigned u : c.a)
            a.push_back(static_cast<KoWChar>(u));
        for (unsigned u : c.b)
            b.push_back(static_cast<KoWChar>(u));
        a.push_back(0);
        b.push_back(0);
        const KoSize n = c.a.size();
        SCOPED_TRACE(::testing::PrintToString(c.a) + " / " + ::testing::PrintToString(c.b));
        EXPECT_EQ(c.expected, strEqualCi(a.data(), n, b.data(), n));
        EXPECT_EQ(c.expected, strEqualCi(b.data(), n, a.data(), n));
        EXPECT_EQ(c.expected != 0, strCompareCi(a.data(), n, b.data(), n) == 0);
    }
}

TEST(CompareUtf8, DecodesEveryLength)
{
    struct {
        U16 utf16;
        const char* utf8;
        int expected;
    } cases[] = {
        {widen("a\xE9"), "a\xC3\xA9", 0},
        {units({0x20AC}), "\xE2\x82\xAC", 0},
        {units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80", 0},
        {units({0xFFFD}), "\xF0\x9F\x98\x80", -1},
        {units({0xD83D, 0xDE00}), "\xEF\xBF\xBD", 1},
        {units({0x20AC}), "\xE2\x82", 1},               // UTF-8 cut by the terminator gives 1
        {units({0xD83D}), "a", -1},                       // high surrogate before the terminator
        {widen("ab"), "a", 1},
        {widen("a"), "ab", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, strCompareUTF8(c.utf16.data(), uc(c.utf8))) << c.utf8;
}

TEST(ComparePad, BlanksAreInsignificant)
{
    EXPECT_EQ(0, strComparePad(uc("AB"), uc("AB  ")));
    EXPECT_EQ(0, strComparePad(uc("AB  "), uc("AB")));
    EXPECT_EQ(-1, strComparePad(uc("AB"), uc("AB C")));
    EXPECT_EQ(1, strComparePad(uc("AB C"), uc("AB")));
    EXPECT_EQ(-1, strComparePad(uc("AA"), uc("AB")));
    EXPECT_EQ(0, strComparePad(uc(""), uc("")));
}

TEST(CompareCounted, EightBitNeverReadsPastTheCount)
{
    const unsigned char a[] = {'a', 'b', 'X'};
    const unsigned char b[] = {'A', 'B', 'Y'};
    EXPECT_EQ(0, strCompareCi(a, 2, b, 2));
    EXPECT_EQ(-1, strCompareCi(a, 3, b, 3));
    EXPECT_EQ(1, strEqualCi(a, 2, b, 2));
    EXPECT_EQ(0, strEqualCi(a, 2, b, 3));
    EXPECT_EQ(1, strCompare(a, 3, b, 3)); // 'a' > 'A'
}

TEST(CompareIntl, CountedFormsCopyAndCollate)
{
    EXPECT_EQ(0, strCompareIntl(uc("abcX"), 3, uc("abcY"), 3));
    EXPECT_EQ(-1, strCompareIntl(uc("abc"), 3, uc("abd"), 3));
    EXPECT_EQ(1, strCompareIntl(uc("b"), uc("a")));
    EXPECT_GT(strCompareCiIntl(uc("b"), uc("a")), 0);
    EXPECT_EQ(-1, strCompareCiIntl(uc("abcX"), 3, uc("abd"), 3));
    // Long texts go through heap copies.
    std::string longA(700, 'a');
    std::string longB = longA;
    longB.back() = 'b';
    EXPECT_EQ(-1, strCompareIntl(uc(longA.c_str()), longA.size(), uc(longB.c_str()), longB.size()));
    EXPECT_EQ(0, strCompareIntl(uc(longA.c_str()), 600, uc(longB.c_str()), 600));
    // Without memory the order of the bytes still holds.
    ramFailAllocationAfter(1);
    EXPECT_EQ(-1, strCompareIntl(uc(longA.c_str()), longA.size(), uc(longB.c_str()), longB.size()));
    ramFailAllocationAfter(0);
}

TEST(FloatCompare, OrdersLittleEndianDoubles)
{
    const double values[] = {-INFINITY, -2.0, -1.0, -1e-300, -0.0, 0.0, 1e-300, 1.0, 2.0, INFINITY};
    const size_t n = sizeof values / sizeof values[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            unsigned char a[8];
            unsigned char b[8];
            std::memcpy(a, &values[i], 8); // the test hosts are little-endian
            std::memcpy(b, &values[j], 8);
            const short want = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(want, floatCompare(a, b)) << values[i] << " vs " << values[j];
        }
    }
}

TEST(MemCompareHuge, UnsignedBytes)
{
    EXPECT_EQ(-1, memCompareHuge("\x01", "\xFF", 1));
    EXPECT_EQ(1, memCompareHuge("\xFF", "\x01", 1));
    EXPECT_EQ(0, memCompareHuge("ab", "ac", 1));
    EXPECT_EQ(0, memCompareHuge("a", "b", 0));
}

TEST(EqualSameLens, ComparesNUnits)
{
    const U16 a = widen("abcd");
    const U16 b = widen("abcx");
    EXPECT_EQ(1, strEqualSameLens(a.data(), b.data(), 3));
    EXPECT_EQ(0, strEqualSameLens(a.data(), b.data(), 4));
    EXPECT_EQ(0, strEqual(a.data(), 3, b.data())); // b is longer than 3
}

TEST(CompareCi8, LocaleFolding)
{
    // Under the POSIX locale only ASCII letters have case.
    EXPECT_NE(0, strCompareCi(uc("caf\xE9"), uc("CAF\xC9")));
    KO_NEED_LOCALE(latin1, KO_LATIN1_LOCALE);
    EXPECT_EQ(0, strCompareCi(uc("caf\xE9"), uc("CAF\xC9")));
    EXPECT_NE(0, strCompareCi(uc("\xD7"), uc("\xF7")));
}

TEST(CompareCi8, DoubleByteCharactersCompareExactly)
{
    KO_NEED_LOCALE(sjis, KO_SJIS_LOCALE);
    // 0x83 0x61 and 0x83 0x41 are two katakana: trail bytes are never case-folded.
    EXPECT_EQ(0, strCompareCi(uc("\x83\x61x"), uc("\x83\x61X")));
    EXPECT_EQ(1, strCompareCi(uc("\x83\x61"), uc("\x83\x41")));
    EXPECT_EQ(0, strEqualCi(uc("\x83\x61"), 2, uc("\x83\x41"), 2));
    // Counted: a double-byte character cut by the shorter count stays within it.
    EXPECT_EQ(-1, strCompareCi(uc("\x83\x61"), 1, uc("\x83\x61"), 2));
}

} // namespace
