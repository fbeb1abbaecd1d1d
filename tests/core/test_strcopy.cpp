// Lengths, bounded and unbounded copies, quoting and unquoting.
#include <cstring>

#include <gtest/gtest.h>

#include "core/strfunc.h"
#include "test_str_util.h"
#include "test_case_name.h"

namespace {

// Fill value for the destination buffers. After a bounded copy, the units from the given size on
// must still hold it, which shows that nothing was written past the size. The UTF-16 buffers use
// 0xEEEE in the same way.
const unsigned char kGuard = 0xEE;

TEST(StrLen, AllKinds)
{
    // Lengths around the word boundaries of the fast scan.
    for (size_t n = 0; n < 19; ++n) {
        // The shift moves the start of the text by 0 to 3 bytes, so each length is scanned from
        // several alignments. With shift 3 and n 2 the text lies in buf[3] and buf[4], and the
        // zero in buf[5], the last byte of the vector.
        for (size_t shift = 0; shift < 4; ++shift) {
            std::vector<unsigned char> buf(shift + n + 1, 'x');
            buf[shift + n] = 0;
            EXPECT_EQ(n, strLen(buf.data() + shift, -1)) << n << " " << shift;
            EXPECT_EQ(n, strLenC(buf.data() + shift));
        }
    }
    EXPECT_EQ(3u, strLen("abc", -1));
    EXPECT_EQ(4u, strLen(widen("abcd").data(), -1));
    // 0x10400 would take two units in UTF-16 but is a single unit here, so the length is 2.
    const std::uint32_t u32[] = {0x10400, 'a', 0};
    EXPECT_EQ(2u, strLen(u32, -1));
}

// Bounded copy table: source, size, expected content (what precedes the terminator).
struct BoundedCase {
    const char* src;
    // Counts destination units including the terminator: size 5 leaves four units for text, so
    // "hello" becomes "hell".
    KoSize size;
    const char* expected;
};

const BoundedCase kBounded[] = {
    {"hello", 1, ""},
    {"hello", 2, "h"},
    {"hello", 5, "hell"},
    {"hello", 6, "hello"},
    {"hello", 20, "hello"},
    {"", 4, ""},
};

class BoundedCopy : public ::testing::TestWithParam<BoundedCase> {};

TEST_P(BoundedCopy, EveryFormStopsAtTheSize)
{
    const BoundedCase& c = GetParam();
    const std::string src = c.src;
    const std::string want = c.expected;
    const U8 s8 = bytes(src);
    const U16 s16 = widen(src);

    // The buffer is four units longer than the size, and those extra units are the guard zone. The
    // copy must return the address of the terminator, not the one after it: for "hello" with size
    // 5 that is dst + 4. The generic parameter lets one check run the different overloads.
    auto check8 = [&](const char* form, auto copy) {
        U8 dst(c.size + 4, kGuard);
        unsigned char* end = copy(dst.data());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.data())), want) << form;
        EXPECT_EQ(dst.data() + want.size(), end) << form;
        for (KoSize i = c.size; i < dst.size(); ++i)
            EXPECT_EQ(kGuard, dst[i]) << form << " wrote past the size at " << i;
    };
    auto check16 = [&](const char* form, auto copy) {
        U16 dst(c.size + 4, 0xEEEE);
        KoWChar* end = copy(dst.data());
        // strLen relies on the terminator the copy has written, so a copy that left it out would
        // measure into the guard units and fail the comparison.
        EXPECT_EQ(narrow(dst.data(), strLen(dst.data(), -1)), want) << form;
        EXPECT_EQ(dst.data() + want.size(), end) << form;
        for (KoSize i = c.size; i < dst.size(); ++i)
            EXPECT_EQ(0xEEEE, dst[i]) << form << " wrote past the size at " << i;
    };
    // The eight calls pair 8-bit and UTF-16 sources and destinations, each with and without a
    // count. The counted calls pass the length without the terminator, so those forms have to add
    // the zero themselves.
    check8("8 from 8", [&](unsigned char* d) { return strCopy(d, c.size, s8.data()); });
    check8("8 from 8 counted", [&](unsigned char* d) { return strCopy(d, c.size, s8.data(), src.size()); });
    check8("8 from 16", [&](unsigned char* d) { return strCopy(d, c.size, s16.data()); });
    check8("8 from 16 counted", [&](unsigned char* d) { return strCopy(d, c.size, s16.data(), src.size()); });
    check16("16 from 16", [&](KoWChar* d) { return strCopy(d, c.size, s16.data()); });
    check16("16 from 16 counted", [&](KoWChar* d) { return strCopy(d, c.size, s16.data(), src.size()); });
    check16("16 from 8", [&](KoWChar* d) { return strCopy(d, c.size, s8.data()); });
    check16("16 from 8 counted", [&](KoWChar* d) { return strCopy(d, c.size, s8.data(), src.size()); });
}

INSTANTIATE_TEST_SUITE_P(Table, BoundedCopy, ::testing::ValuesIn(kBounded),
                         [](const auto& p) {
                             // Googletest needs a distinct name for each row. "hello" occurs five
                             // times in the table, so the size is part of the name.
                             return kotest::uniqueName(kBounded, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.src), "Size", c.size);
                             });
                         });

TEST(BoundedCopy, SizeZeroWritesNothing)
{
    unsigned char d8[2] = {kGuard, kGuard};
    KoWChar d16[2] = {0xEEEE, 0xEEEE};
    const U16 w = widen("ab");
    // With size 0 there is no room even for a terminator, so each form must return the destination
    // itself and leave it as it was.
    EXPECT_EQ(d8, strCopy(d8, 0, uc("ab")));
    EXPECT_EQ(d8, strCopy(d8, 0, uc("ab"), 2));
    EXPECT_EQ(d8, strCopy(d8, 0, w.data(), 2));
    EXPECT_EQ(d16, strCopy(d16, 0, w.data()));
    EXPECT_EQ(d16, strCopy(d16, 0, w.data(), 2));
    EXPECT_EQ(d16, strCopyUTF16Swap(d16, 0, w.data(), 2));
    EXPECT_EQ(d16, strCopyUTF16Swap(d16, 0, uc("ab"), 2));
    // A stray terminator would land in the first unit, so this is the one to look at.
    EXPECT_EQ(kGuard, d8[0]);
    EXPECT_EQ(0xEEEE, d16[0]);
}

TEST(BoundedCopy, CountedFormKeepsZeroBytes)
{
    const unsigned char src[] = {'a', 0, 'b'};
    unsigned char dst[8];
    // The count alone ends this copy: the zero at index 1 is carried over as data, and the
    // terminator goes to index 3. The next check uses memcmp over four bytes because a string
    // comparison would stop at the first zero.
    EXPECT_EQ(dst + 3, strCopy(dst, sizeof dst, src, 3));
    EXPECT_EQ(0, std::memcmp(dst, "a\0b\0", 4));
}

TEST(BoundedCopy, HighSurrogateCutByTheBufferIsDropped)
{
    const U16 src = units({'x', 0xD801, 0xDC00});
    KoWChar dst[4];
    // Size 3 has room for two units, 'x' and 0xD801, but the high surrogate without its partner
    // would be half a character. It is left out, and the result is 'x' and a terminator. Size 4
    // holds the whole pair.
    EXPECT_EQ(dst + 1, strCopy(dst, 3, src.data()));
    EXPECT_EQ(units({'x'}), U16(dst, dst + 2));
    EXPECT_EQ(dst + 1, strCopy(dst, 3, src.data(), 3));
    EXPECT_EQ(dst + 3, strCopy(dst, 4, src.data()));
    EXPECT_EQ(src, U16(dst, dst + 4));
    EXPECT_EQ(dst + 3, strCopy(dst, 4, src.data(), 3));
}

TEST(UnboundedCopy, WidenNarrowSwapAndCat)
{
    KoWChar w[8];
    unsigned char b[16];
    const U16 src = widen("hi\xE9");
    // Three bytes give three units, so 0xE9 is widened by itself and not read as the start of a
    // multibyte character.
    EXPECT_EQ(w + 3, strCopy(w, uc("hi\xE9")));
    EXPECT_EQ(src, U16(w, w + 4));
    EXPECT_EQ(w + 2, strCopy(w, uc("hi\xE9"), 2));
    EXPECT_EQ(widen("hi"), U16(w, w + 3));
    EXPECT_EQ(w + 3, strCopy(w, src.data()));
    EXPECT_EQ(w + 1, strCopy(w, src.data(), 1));
    // The copy before left 'i' in w[1], so a zero here can only be the new terminator.
    EXPECT_EQ(0, w[1]);

    const U16 wide = units({0x4142, 'c'});
    EXPECT_EQ(b + 2, strCopy(b, wide.data()));
    EXPECT_EQ(0x42, b[0]); // the low byte is kept
    EXPECT_EQ('c', b[1]);
    EXPECT_EQ(b + 1, strCopy(b, wide.data(), 1));
    // Likewise b[1] held 'c' until the counted copy ended the text there.
    EXPECT_EQ(0, b[1]);

    // An 8-bit source is widened first and swapped after that: 'A' is 0x0041 and becomes 0x4100.
    EXPECT_EQ(w + 2, strCopyUTF16Swap(w, uc("AB")));
    EXPECT_EQ(units({0x4100, 0x4200}), U16(w, w + 3));
    // A UTF-16 source has the two bytes of each unit exchanged: 0x4142 becomes 0x4241, and 'c',
    // 0x0063, becomes 0x6300.
    EXPECT_EQ(w + 2, strCopyUTF16Swap(w, wide.data(), 2));
    EXPECT_EQ(units({0x4241, 0x6300}), U16(w, w + 3));
    // The first 2 is the size and the second the source count. One unit of the size goes to the
    // terminator, so only 'A' is copied.
    EXPECT_EQ(w + 1, strCopyUTF16Swap(w, 2, uc("AB"), 2));
    EXPECT_EQ(units({0x4100}), U16(w, w + 2));

    std::strcpy(reinterpret_cast<char*>(b), "ab");
    // Appending starts on the terminator of "ab". Two units of "cdef" are taken, and the returned
    // end is that of the joined text, b + 4.
    EXPECT_EQ(b + 4, strCat(b, uc("cdef"), 2));
    EXPECT_STREQ("abcd", reinterpret_cast<char*>(b));
    EXPECT_EQ(b + 3, strCopy(b, uc("xyz!"), 3));
    EXPECT_STREQ("xyz", reinterpret_cast<char*>(b));
}

// Quoted copy table: source, quote, size (0 = unbounded), expected.
struct QuoteCase {
    const char* src;
    char quote;
    // Zero selects the unbounded calls in the test body, so a row cannot ask for a real size of
    // zero.
    KoSize size;
    const char* expected;
};

// Both quotes and the terminator need three units, so size 3 gives an empty quoted text and a
// smaller size gives an empty string. The closing quote always has its place reserved: size 6
// would leave room for one more unit after "it", but the doubled quote needs two, so size 7 is the
// first to show it.
const QuoteCase kQuote[] = {
    {"it's", '\'', 0, "'it''s'"},
    {"", '\'', 0, "''"},
    {"''", '\'', 0, "''''''"},
    {"ab", '"', 0, "\"ab\""},
    {"it's", '\'', 3, "''"},
    {"it's", '\'', 2, ""},
    {"it's", '\'', 1, ""},
    {"it's", '\'', 5, "'it'"},
    {"it's", '\'', 6, "'it'"},   // the doubled quote needs two units of room
    {"it's", '\'', 7, "'it'''"},
    {"it's", '\'', 10, "'it''s'"},
};

class Quote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, BytesAndUtf16Agree)
{
    const QuoteCase& c = GetParam();
    const std::string src = c.src;
    const std::string want = c.expected;
    const U8 s8 = bytes(src);
    const U16 s16 = widen(src);
    // Rows must fit these buffers: the expected text with its terminator may take at most 32
    // units, and a bounded size must stay below 32, because the unit at that index is read as the
    // guard.
    U8 d8(32, kGuard);
    U16 d16(32, 0xEEEE);
    if (c.size == 0) {
        EXPECT_EQ(d8.data() + want.size(), strCopyQuoted(d8.data(), s8.data(), src.size(), KO_CP_LOCALE, c.quote));
        EXPECT_EQ(want, std::string(reinterpret_cast<char*>(d8.data())));
        EXPECT_EQ(d8.data() + want.size(), strCopyQuoted(d8.data(), s8.data(), KO_CP_UTF8, c.quote));
        EXPECT_EQ(want, std::string(reinterpret_cast<char*>(d8.data())));
        EXPECT_EQ(d16.data() + want.size(), strCopyQuoted(d16.data(), s16.data(), src.size(), (KoWChar)c.quote));
        EXPECT_EQ(widen(want), U16(d16.begin(), d16.begin() + want.size() + 1));
    } else {
        strCopyQuoted(d8.data(), c.size, s8.data(), src.size(), KO_CP_LOCALE, c.quote);
        EXPECT_EQ(want, std::string(reinterpret_cast<char*>(d8.data())));
        // Index c.size is the first unit outside the permitted range.
        EXPECT_EQ(kGuard, d8[c.size]);
        strCopyQuoted(d16.data(), c.size, s16.data(), src.size(), (KoWChar)c.quote);
        EXPECT_EQ(widen(want), U16(d16.begin(), d16.begin() + want.size() + 1));
        EXPECT_EQ(0xEEEE, d16[c.size]);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Quote, ::testing::ValuesIn(kQuote),
                         [](const auto& p) {
                             return kotest::uniqueName(kQuote, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.src), kotest::spelled(std::string(1, c.quote)), "Size", c.size);
                             });
                         });

TEST(Quote, CatAppendsAtTheTerminator)
{
    unsigned char buf[32] = "x=";
    // The quoted text has 7 units and starts at the old terminator, index 2, so the end is at 9.
    EXPECT_EQ(buf + 9, strCatQuoted(buf, uc("it's"), KO_CP_LOCALE, '\''));
    EXPECT_STREQ("x='it''s'", reinterpret_cast<char*>(buf));
}

TEST(Quote, SurrogatePairNeedsRoomForBothUnits)
{
    const U16 src = units({'a', 0xD801, 0xDC00});
    KoWChar d[8];
    // Two quotes, 'a' and the terminator use four of the five units. The one left cannot hold a
    // pair, so the pair is skipped as a whole, while size 6 fits it exactly.
    strCopyQuoted(d, 5, src.data(), 3, u'"');
    EXPECT_EQ(units({'"', 'a', '"'}), U16(d, d + 4));
    strCopyQuoted(d, 6, src.data(), 3, u'"');
    EXPECT_EQ(units({'"', 'a', 0xD801, 0xDC00, '"'}), U16(d, d + 6));
    // A pair cut by the source length is not copied.
    strCopyQuoted(d, src.data(), 2, u'"');
    EXPECT_EQ(units({'"', 'a', '"'}), U16(d, d + 4));
}

// Unquoted copy: expected for the 8-bit forms and both UTF-16 forms, unbounded.
struct UnquoteCase {
    const char* src;
    const char* expected;
};

// The first and the last unit are taken off, and a doubled quote inside becomes one: 'it''s' has
// the content it''s and yields it's. The closing unit is not compared with the opening one, as the
// row with brackets shows. A text of one unit or none yields an empty result.
const UnquoteCase kUnquote[] = {
    {"'it''s'", "it's"},
    {"''", ""},
    {"'", ""},
    {"", ""},
    {"'abc'", "abc"},
    {"\"a\"\"\"", "a\""},
    {"'ab'x'", "abx"},      // a lone quote is dropped and the next unit kept
    {"'ab''", "ab"},        // a quote in the last content position ends the copy
    {"[x]", "x"},          // the first unit is the quote, whatever it is
};

class Unquote : public ::testing::TestWithParam<UnquoteCase> {};

TEST_P(Unquote, BytesAndUtf16Agree)
{
    const UnquoteCase& c = GetParam();
    const std::string src = c.src;
    const std::string want = c.expected;
    const U8 s8 = bytes(src);
    const U16 s16 = widen(src);
    U8 d8(32, kGuard);
    U16 d16(32, 0xEEEE);
    EXPECT_EQ(d8.data() + want.size(), strCopyUnquoted(d8.data(), s8.data(), src.size()));
    EXPECT_EQ(want, std::string(reinterpret_cast<char*>(d8.data())));
    EXPECT_EQ(d8.data() + want.size(), strCopyUnquoted(d8.data(), s8.data()));
    // With ample room the bounded 8-bit form agrees with the unbounded one. The bounded UTF-16
    // form is not called here because it treats a lone quote differently; BoundedForms covers it.
    EXPECT_EQ(d8.data() + want.size(), strCopyUnquoted(d8.data(), 32, s8.data(), src.size()));
    EXPECT_EQ(want, std::string(reinterpret_cast<char*>(d8.data())));
    EXPECT_EQ(d16.data() + want.size(), strCopyUnquoted(d16.data(), s16.data(), src.size()));
    EXPECT_EQ(widen(want), U16(d16.begin(), d16.begin() + want.size() + 1));
}

INSTANTIATE_TEST_SUITE_P(Table, Unquote, ::testing::ValuesIn(kUnquote),
                         [](const auto& p) {
                             return kotest::uniqueName(kUnquote, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.src));
                             });
                         });

TEST(Unquote, BoundedForms)
{
    unsigned char d8[8];
    std::memset(d8, kGuard, sizeof d8);
    // The source count of 8 includes both quotes. Size 4 leaves three units for the content and
    // one for the terminator.
    EXPECT_EQ(d8 + 3, strCopyUnquoted(d8, 4, uc("'abcdef'"), 8));
    EXPECT_STREQ("abc", reinterpret_cast<char*>(d8));
    std::memset(d8, kGuard, sizeof d8);
    EXPECT_EQ(d8, strCopyUnquoted(d8, 1, uc("'ab'"), 4));
    EXPECT_EQ(0, d8[0]);
    EXPECT_EQ(kGuard, d8[1]);

    // The bounded UTF-16 form keeps a lone quote and drops the unit after it.
    const U16 lone = widen("'ab'x'");
    KoWChar d16[8];
    // The content is ab'x. The quote is kept and the x after it skipped, which gives three units,
    // where the table expects "abx" from the other forms.
    EXPECT_EQ(d16 + 3, strCopyUnquoted(d16, 8, lone.data(), 6));
    EXPECT_EQ(widen("ab'"), U16(d16, d16 + 4));
    // A pair cut by the room keeps its high surrogate.
    const U16 pair = units({'"', 'a', 0xD801, 0xDC00, '"'});
    // Size 3 holds 'a', the high surrogate and the terminator. This differs from the bounded
    // strCopy, which drops a high surrogate that has lost its partner.
    EXPECT_EQ(d16 + 2, strCopyUnquoted(d16, 3, pair.data(), 5));
    EXPECT_EQ(units({'a', 0xD801}), U16(d16, d16 + 3));
    EXPECT_EQ(d16 + 3, strCopyUnquoted(d16, 8, pair.data(), 5));
    // A pair cut by the content end: the high surrogate is copied and the copy ends.
    const U16 cut = units({'"', 'a', 0xD801, '"'});
    EXPECT_EQ(d16 + 2, strCopyUnquoted(d16, cut.data(), 4));
    EXPECT_EQ(units({'a', 0xD801}), U16(d16, d16 + 3));
}

TEST(UnBracket, Table)
{
    // Brackets are removed only if the text has both the opening and the closing one, and a
    // doubled closing bracket inside becomes one. "[ab]]]" has the content "ab]]" and gives "ab]".
    // The function returns a length, not an end pointer.
    struct {
        const char* src;
        const char* expected;
        KoSize result;
    } cases[] = {
        {"[abc]", "abc", 3}, {"[a]]b]", "a]b", 3}, {"[ab]]]", "ab]", 3}, {"[]", "", 0},
        {"abc", "abc", 3},   {"[abc", "[abc", 4},  {"]", "]", 1},
    };
    for (const auto& c : cases) {
        const std::string src = c.src;
        const U16 s = widen(src);
        U16 d(16, 0xEEEE);
        EXPECT_EQ(c.result, strCopyUnBracket(d.data(), s.data(), src.size())) << c.src;
        EXPECT_EQ(std::string(c.expected), narrow(d.data(), c.result)) << c.src;
    }
}

// In-place quote removal: source, expected text, expected length.
struct RemoveCase {
    const char* src;
    const char* expected8;
    const char* expected16;
};

// A text that lacks either outer quote is left alone, and a single quote mark cannot serve as
// both. In "''''" the inner two quotes collapse into one.
const RemoveCase kRemove[] = {
    {"'a''b'", "a'b", "a'b"},
    {"'a'b'", "'a'b'", "ab"},       // 8-bit refuses a lone quote; UTF-16 drops it
    {"''", "", ""},
    {"'abc", "'abc", "'abc"},
    {"abc'", "abc'", "abc'"},
    {"'", "'", "'"},
    {"'ab''", "'ab''", "ab"},        // a quote right before the closing one
    {"''''", "'", "'"},
};

class RemoveQuotes : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveQuotes, CountedForms)
{
    const RemoveCase& c = GetParam();
    const std::string src = c.src;
    U8 s8 = bytes(src);
    const KoSize n8 = strRemoveQuotes(s8.data(), src.size(), '\'', KO_CP_LOCALE);
    EXPECT_EQ(std::string(c.expected8), std::string(reinterpret_cast<char*>(s8.data()), n8));
    // The removal works in place, so each form starts from a fresh copy of the source.
    U8 t8 = bytes(src);
    EXPECT_EQ(n8, strRemoveQuotes(t8.data(), '\'', KO_CP_LOCALE));
    EXPECT_EQ(std::string(c.expected8), std::string(reinterpret_cast<char*>(t8.data())));
    U16 s16 = widen(src);
    const KoSize n16 = strRemoveQuotes(s16.data(), src.size(), u'\'');
    EXPECT_EQ(std::string(c.expected16), narrow(s16.data(), n16));
}

INSTANTIATE_TEST_SUITE_P(Table, RemoveQuotes, ::testing::ValuesIn(kRemove),
                         [](const auto& p) {
                             return kotest::uniqueName(kRemove, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.src));
                             });
                         });

TEST(RemoveQuotes, TerminatedUtf16)
{
    struct {
        const char* src;
        const char* expected;
    } cases[] = {
        {"'a''b'", "a'b"}, {"'a'bc", "abc"}, {"'ab'", "ab"}, {"abc", "abc"}, {"''", ""}, {"'", ""},
    };
    for (const auto& c : cases) {
        U16 s = widen(c.src);
        // Without a count, only the opening quote decides: "'a'bc" loses its quotes though it has
        // no closing one, and "'" becomes empty, while the counted form leaves it alone. The text
        // must also be terminated again at its new length.
        const KoSize n = strRemoveQuotes(s.data(), u'\'');
        EXPECT_EQ(std::string(c.expected), narrow(s.data(), n)) << c.src;
        EXPECT_EQ(0, s[n]) << c.src;
    }
}

} // namespace
