// Character stepping over locale multibyte, UTF-8 and UTF-16 text; classes; case mapping.
#include <cstring>

#include <gtest/gtest.h>

#include "core/mbchar.h"
#include "test_str_util.h"

namespace {

// A text, its code-page kind, the byte offsets of its character starts.
struct StepCase {
    const char* name;
    std::string text;
    koCPType cp;
    std::vector<KoSize> starts;
};

// Walks every stepping function over the text and checks it against the starts.
void checkStepping(const StepCase& c)
{
    SCOPED_TRACE(c.name);
    const U8 buf = bytes(c.text);
    const unsigned char* t = buf.data();
    const KoSize len = c.text.size();
    std::vector<KoSize> ends(c.starts.begin() + 1, c.starts.end());
    ends.push_back(len);

    EXPECT_EQ(c.starts.size(), koCharLen(t, c.cp, -1));
    EXPECT_EQ(c.starts.size(), koCharLen(t, len, c.cp));
    for (size_t i = 0; i < c.starts.size(); ++i) {
        const KoSize s = c.starts[i];
        EXPECT_EQ(ends[i] - s, koCharSize(t + s, c.cp)) << "at " << s;
        EXPECT_EQ(t + ends[i], koCharNext(t + s, c.cp)) << "at " << s;
        EXPECT_EQ(ends[i], koCharNext(t, s, c.cp)) << "at " << s;
        EXPECT_EQ(t + s, koCharPrev(t, t + ends[i], c.cp)) << "before " << ends[i];
        EXPECT_EQ(s, koCharPrev(t, ends[i], c.cp)) << "before " << ends[i];
        EXPECT_EQ(1, koCharEqual(t, s, t, s, c.cp));
    }
    EXPECT_EQ(t + c.starts.back(), koCharLast(t, c.cp));
    EXPECT_EQ(c.starts.back(), koCharLast(t, len, c.cp));
    EXPECT_EQ(t, koCharPrev(t, t, c.cp));
}

TEST(Stepping, Utf8Kind)
{
    // Independent of the locale: kind 3 steps by the lead byte.
    checkStepping({"utf8", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", KO_CP_UTF8, {0, 1, 3, 6, 10}});
    checkStepping({"two-byte then x", "\xC3\xA9x", KO_CP_UTF8, {0, 2}});
}

TEST(Stepping, PosixLocaleIsOneBytePerCharacter)
{
    LocaleScope posix({"C"});
    checkStepping({"posix", "\x82\xA0\xE9z", KO_CP_LOCALE, {0, 1, 2, 3}});
    EXPECT_EQ(0, koIsLeadByte(uc("\x82\xA0")));
}

TEST(Stepping, ShiftJis)
{
    KO_NEED_LOCALE(sjis, KO_SJIS_LOCALE);
    // a, HIRAGANA A (82 A0), half-width katakana (B1, one byte), KANJI with a 0x5C trail (95 5C), z.
    checkStepping({"sjis", "a\x82\xA0\xB1\x95\x5Cz", KO_CP_LOCALE, {0, 1, 3, 4, 6}});
    const unsigned char* t = uc("a\x95\x5C\\");
    EXPECT_EQ(1, koIsLeadByte(t, 1));
    EXPECT_EQ(0, koIsLeadByte(t, 3));
    EXPECT_EQ(1, koIs2ndByte(t, t + 2));
    EXPECT_EQ(0, koIs2ndByte(t, t + 3));
    EXPECT_EQ(0, koStrSBCSChar(t, t + 2, '\\'));
    EXPECT_EQ(1, koStrSBCSChar(t, t + 3, '\\'));
}

TEST(Stepping, EucJp)
{
    KO_NEED_LOCALE(euc, KO_EUCJP_LOCALE);
    // a, HIRAGANA A (A4 A2), half-width katakana (8E B1), a JIS X 0212 kanji (8F B0 A1), z.
    checkStepping({"euc-jp", "a\xA4\xA2\x8E\xB1\x8F\xB0\xA1z", KO_CP_LOCALE, {0, 1, 3, 5, 8}});
}

TEST(Stepping, Utf8Locale)
{
    KO_NEED_LOCALE(utf8, KO_UTF8_LOCALE);
    checkStepping({"utf8 locale", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", KO_CP_LOCALE, {0, 1, 3, 6, 10}});
}

TEST(Stepping, LeadByteAtTheEndOfTheBuffer)
{
    KO_NEED_LOCALE(sjis, KO_SJIS_LOCALE);
    // Exact-size heap buffer, so a read past its end is caught by the sanitizer.
    std::unique_ptr<unsigned char[]> buf(new unsigned char[3]{'a', 'b', 0x82});
    const unsigned char* t = buf.get();
    EXPECT_EQ(3u, koCharLen(t, 3, KO_CP_LOCALE));  // the cut character counts
    EXPECT_EQ(2u, koCharLast(t, 3, KO_CP_LOCALE));
    EXPECT_EQ(1u, koCharPrev(t, (KoSize)2, KO_CP_LOCALE));
    EXPECT_EQ(0, koIs2ndByte(t, t + 2));
    // Terminated text: a lead byte before the terminator is one byte and the
    // walk stops at the terminator.
    const unsigned char term[] = {'a', 0x82, 0};
    EXPECT_EQ(2u, koCharLen(term, KO_CP_LOCALE, -1));
    EXPECT_EQ(term + 1, koCharLast(term, KO_CP_LOCALE));
    EXPECT_EQ(term + 2, koCharNext(term + 1, KO_CP_LOCALE));
    // UTF-8 lead bytes before the terminator never step over it.
    const unsigned char u8[] = {'a', 0xF0, 0x9F, 0};
    EXPECT_EQ(2u, koCharSize(u8 + 1, KO_CP_UTF8));
    EXPECT_EQ(2u, koCharLen(u8, KO_CP_UTF8, -1));
    EXPECT_EQ(u8 + 1, koCharLast(u8, KO_CP_UTF8));
}

TEST(Stepping, EdgeCases)
{
    EXPECT_EQ(1u, koCharSize(uc("\x80"), KO_CP_UTF8));
    EXPECT_EQ(1u, koUTF8CharLen(uc("\x80\x41"), 2));
    EXPECT_EQ(0u, koUTF8CharLen(uc("abc"), 0));
    EXPECT_EQ(2u, koUTF8CharLen(uc("a\xE2\x82\xAC"), 4));
    EXPECT_EQ(1u, koUTF8CharLen(uc("a\xE2\x82\xAC"), 3)); // the cut character is not counted
    EXPECT_EQ(3u, koUTF8CharLen(uc("\xF0\x9F\x98\x80xy"), 6));
    const unsigned char ucs2[] = {0x41, 0, 0x42, 0, 0, 0};
    EXPECT_EQ(2u, koCharLen(ucs2, KO_CP_UCS2, -1));
    EXPECT_EQ(2u, koCharLen(ucs2, 4, KO_CP_UCS2));
    EXPECT_EQ(0u, koCharLast(uc(""), 0, KO_CP_LOCALE));
    const unsigned char* e = uc("");
    EXPECT_EQ(e, koCharLast(e, KO_CP_LOCALE));
    const unsigned char four[] = {0xF0, 0x9F, 0x98, 0x80, 0};
    const unsigned char four2[] = {0xF0, 0x9F, 0x98, 0x80, 0};
    const unsigned char other[] = {0xF0, 0x9F, 0x98, 0x81, 0};
    EXPECT_EQ(1, koCharEqual(four, four2, KO_CP_UTF8));
    EXPECT_EQ(0, koCharEqual(four, other, KO_CP_UTF8));
    EXPECT_EQ(0, koCharEqual(four, uc("\xF0"), KO_CP_UTF8));
}

TEST(SteppingUtf16, Table)
{
    const U16 t = units({'a', 0xD801, 0xDC00, 'b', 0xDC00});
    EXPECT_EQ(t.data() + 1, koCharNext(t.data()));
    EXPECT_EQ(t.data() + 3, koCharNext(t.data() + 1));
    EXPECT_EQ(3u, koCharNext(t.data(), (KoSize)1));
    EXPECT_EQ(1u, koCharPrev(t.data(), (KoSize)3));
    EXPECT_EQ(3u, koCharPrev(t.data(), (KoSize)4));
    EXPECT_EQ(0u, koCharPrev(t.data(), (KoSize)0));
    EXPECT_EQ(t.data() + 1, koCharPrev(t.data(), t.data() + 3));
    EXPECT_EQ(t.data(), koCharPrev(t.data(), t.data()));
    EXPECT_EQ(1u, koCharLast(t.data(), 3));
    EXPECT_EQ(0u, koCharLast(t.data(), 0));
    const U16 lone = units({0xDC00});
    EXPECT_EQ(0u, koCharLast(lone.data(), 1));
    EXPECT_EQ(0u, koCharPrev(lone.data(), (KoSize)1));
    EXPECT_EQ(4u, koCharLen(t.data()));
    const U16 cut = units({'a', 0xD801});
    EXPECT_EQ(2u, koCharLen(cut.data()));
}

TEST(ClassesUtf16, WhiteAlphaAlnum)
{
    const U16 t = units({' ', 0x3000, 'a', 0xE9, '7', 0x0663, '-', 0xD801, 0xDC00});
    EXPECT_EQ(1, koIsWhiteSpace(t.data()));
    EXPECT_EQ(1, koIsWhiteSpace(t.data() + 1));
    EXPECT_EQ(0, koIsWhiteSpace(t.data() + 2));
    EXPECT_EQ(1, koIsAlpha(t.data() + 3));
    EXPECT_EQ(0, koIsAlpha(t.data() + 4));
    EXPECT_EQ(1, koIsAlphaNumeric(t.data() + 4));
    EXPECT_EQ(1, koIsAlphaNumeric(t.data() + 5)); // ARABIC-INDIC DIGIT THREE
    EXPECT_EQ(0, koIsAlphaNumeric(t.data() + 6));
    EXPECT_EQ(1, koIsAlpha(t.data() + 7));         // a Deseret letter, decoded from its pair
    EXPECT_EQ(t.data() + 2, koSkipBlanks(t.data()));
    EXPECT_EQ(nullptr, koSkipBlanks(static_cast<const KoWChar*>(nullptr)));
    const U16 swapped = units({0x0030, 0x0020}); // U+3000 and U+2000 stored swapped
    EXPECT_EQ(1, koIsWhiteSpaceUTF16Swap(swapped.data()));
    EXPECT_EQ(1, koIsWhiteSpaceUTF16Swap(swapped.data() + 1));
    const U16 notWhite = units({0x4100});
    EXPECT_EQ(0, koIsWhiteSpaceUTF16Swap(notWhite.data()));
}

TEST(Classes8, PosixAndLocale)
{
    {
        LocaleScope posix({"C"});
        EXPECT_EQ(1, koIsWhiteSpace(uc(" x")));
        EXPECT_EQ(1, koIsWhiteSpace(uc("a\t"), 1));
        EXPECT_EQ(0, koIsWhiteSpace(uc("x")));
        EXPECT_EQ(1, koIsAlpha(uc("q"), KO_CP_LOCALE));
        EXPECT_EQ(0, koIsAlpha(uc("\xE9"), KO_CP_LOCALE)); // not a character of the POSIX locale
        EXPECT_EQ(1, koIsAlphaNumeric(uc("x9"), 1, KO_CP_LOCALE));
        EXPECT_EQ(0, koIsAlphaNumeric(uc("-"), KO_CP_LOCALE));
        const unsigned char* t = uc(" \t\nab");
        EXPECT_EQ(t + 3, koSkipBlanks(t, KO_CP_LOCALE));
        EXPECT_EQ(nullptr, koSkipBlanks(static_cast<const unsigned char*>(nullptr), KO_CP_LOCALE));
    }
    KO_NEED_LOCALE(utf8, KO_UTF8_LOCALE);
    EXPECT_EQ(1, koIsAlpha(uc("\xC3\xA9"), KO_CP_LOCALE));
    EXPECT_EQ(1, koIsWhiteSpace(uc("\xE3\x80\x80"))); // IDEOGRAPHIC SPACE
    EXPECT_EQ(0, koIsAlpha(uc("\xC3"), KO_CP_LOCALE)); // cut sequence: no class
}

TEST(CaseMapping, JavaMappings)
{
    struct {
        std::int32_t c;
        std::int32_t upper;
        std::int32_t lower;
    } cases[] = {
        {'a', 'A', 'a'},       {'A', 'A', 'a'},       {'1', '1', '1'},     {0xE9, 0xC9, 0xE9},
        {0xC9, 0xC9, 0xE9},    {0xFF, 0x178, 0xFF},   {0xDF, 0xDF, 0xDF},  {0xB5, 0xB5, 0xB5},
        {0xF7, 0xF7, 0xF7},    {0xD7, 0xD7, 0xD7},    {0x3B1, 0x391, 0x3B1}, {0x391, 0x391, 0x3B1},
        {0x10428, 0x10400, 0x10428}, {0x10400, 0x10400, 0x10428}, {0xFE, 0xDE, 0xFE}, {0xDE, 0xDE, 0xFE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.upper, javaToUpper(c.c)) << std::hex << c.c;
        EXPECT_EQ(c.lower, javaToLower(c.c)) << std::hex << c.c;
    }
}

TEST(CaseMapping, EightBitUnderPosix)
{
    LocaleScope posix({"C"});
    unsigned char t[] = {0x61, 0xE9, 0x62, 0};
    strUpper(t);
    EXPECT_EQ(0, std::memcmp(t, "\x41\xE9\x42", 4));
    strLower(t);
    EXPECT_EQ(0, std::memcmp(t, "\x61\xE9\x62", 4));
    unsigned char c[] = "abcd";
    strUpper(c, 2);
    EXPECT_STREQ("ABcd", reinterpret_cast<char*>(c));
    strLower(c, 1);
    EXPECT_STREQ("aBcd", reinterpret_cast<char*>(c));
    strUpper(c, 0);
    EXPECT_STREQ("aBcd", reinterpret_cast<char*>(c));
    strUpper(static_cast<unsigned char*>(nullptr), 3);
    unsigned char z[] = {'a', 0, 'b', 0};
    strUpper(z, 3); // stops at the zero byte
    EXPECT_EQ('b', z[2]);
}

TEST(CaseMapping, EightBitLatin1)
{
    KO_NEED_LOCALE(latin1, KO_LATIN1_LOCALE);
    unsigned char t[] = "caf\xE9 \xF7\xFF";
    strUpper(t);
    // The division sign keeps its place; y with diaeresis has no Latin-1 capital.
    EXPECT_STREQ("CAF\xC9 \xF7\xFF", reinterpret_cast<char*>(t));
    unsigned char m[] = "\xD7\xC9";
    strLower(m);
    EXPECT_STREQ("\xD7\xE9", reinterpret_cast<char*>(m));
}

TEST(CaseMapping, EightBitUtf8KeepsLengths)
{
    KO_NEED_LOCALE(utf8, KO_UTF8_LOCALE);
    // e-acute maps within two bytes; U+0250 (turned a) maps to U+2C6F, which needs
    // three bytes, so it is left alone.
    unsigned char t[] = "\xC3\xA9\xC9\x90x";
    strUpper(t);
    EXPECT_STREQ("\xC3\x89\xC9\x90X", reinterpret_cast<char*>(t));
    // The counted form stops before a character that would cross the count.
    unsigned char c[] = "a\xC3\xA9";
    strUpper(c, 2);
    EXPECT_STREQ("A\xC3\xA9", reinterpret_cast<char*>(c));
    strUpper(c, 3);
    EXPECT_STREQ("A\xC3\x89", reinterpret_cast<char*>(c));
}

TEST(CaseMapping, EightBitShiftJisLeavesTrailBytes)
{
    KO_NEED_LOCALE(sjis, KO_SJIS_LOCALE);
    // 0x83 0x61 is a katakana whose trail byte is 'a': it must stay as it is.
    unsigned char t[] = "a\x83\x61" "b";
    strUpper(t);
    EXPECT_STREQ("A\x83\x61" "B", reinterpret_cast<char*>(t));
    // Full-width a (82 81) upper-cases to full-width A (82 60): same length.
    unsigned char w[] = "\x82\x81";
    strUpper(w);
    EXPECT_STREQ("\x82\x60", reinterpret_cast<char*>(w));
}

TEST(CaseMapping, Utf16)
{
    U16 t = units({'a', 0xE9, 0xD801, 0xDC28, 0xFF, 0xF7, 0xD801});
    strUpper(t.data());
    EXPECT_EQ(units({'A', 0xC9, 0xD801, 0xDC00, 0x178, 0xF7, 0xD801}), t);
    strLower(t.data());
    EXPECT_EQ(units({'a', 0xE9, 0xD801, 0xDC28, 0xFF, 0xF7, 0xD801}), t);
    U16 c = units({'a', 'b', 0xD801, 0xDC28});
    strUpper(c.data(), 3); // the high surrogate in the last unit ends the walk
    EXPECT_EQ(units({'A', 'B', 0xD801, 0xDC28}), c);
    strUpper(c.data(), 4);
    EXPECT_EQ(units({'A', 'B', 0xD801, 0xDC00}), c);
}

} // namespace
