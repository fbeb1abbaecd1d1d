// Conversion primitives and the converter-free UTF transcoders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unicode/ustring.h>

#include "core/cpconv.h"
#include "core/ucnvconv.h"
#include "test_case_name.h"

namespace {

// Opens a converter by name and closes it when the scope ends, so a test that leaves early through
// an ASSERT macro still releases it. It owns the handle: a copy would close the same converter
// twice, so hand out c and keep the object in place.
struct Conv {
    UConverter* c = nullptr;
    explicit Conv(const char* name) {
        UErrorCode err = U_ZERO_ERROR;
        c = ucnv_open(name, &err);
        // ASSERT macros return from the function, which a constructor does not allow, so a failed
        // open is recorded and the test runs on with c as ucnv_open left it. U_FAILURE lets ICU
        // warnings pass, because they are negative codes.
        EXPECT_FALSE(U_FAILURE(err)) << name;
    }
    ~Conv() { ucnv_close(c); }
};

// Returns a copy with the two bytes of each unit exchanged, which is how the tests make
// opposite-endian text. Applying it twice gives the original back.
std::u16string swapped(const std::u16string& s) {
    std::u16string r = s;
    for (char16_t& c : r) {
        // The operands are promoted to int, so the left shift keeps bits above the sixteenth:
        // 0x3042 becomes 0x304200 | 0x30 = 0x304230, and the cast cuts that to 0x4230.
        c = static_cast<char16_t>((c << 8) | (c >> 8));
    }
    return r;
}

// The pointer looks into s, so it is valid only while that string lives unchanged. c_str()
// guarantees a zero unit at the end, which the calls with KO_TERMINATED_UTF depend on.
const unsigned short* us(const std::u16string& s) {
    return reinterpret_cast<const unsigned short*>(s.c_str());
}

// Walks the buffer size across the three outcomes for a six-byte result: too small for the text,
// room for the text but not the terminator, and room for both.
TEST(Utf16ToUtf8, OutputSizes) {
    const std::u16string text = u"a\u00e9\u20ac";  // 1 + 2 + 3 bytes
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC";
    for (long size = 1; size <= 8; ++size) {
        unsigned char out[16];
        // 0xFF cannot occur in UTF-8, so a byte that still holds it was not written. The array is
        // larger than the biggest size tried, which keeps the check of out[size] in bounds.
        std::memset(out, 0xFF, sizeof(out));
        long len = -1;
        KoConvertReturn r = nyUTF16ToUTF8(out, size, us(text), text.size(), &len, 0);
        if (size < 6) {
            EXPECT_EQ(KO_CONVERT_TRUNCATED, r) << size;
            EXPECT_EQ(6, len) << size;  // the full length needed
        } else if (size == 6) {
            // An exact fit without a terminator counts as truncated although all six bytes are
            // there. A caller must offer at least one byte more than the reported length to get
            // KO_CONVERT_OK.
            EXPECT_EQ(KO_CONVERT_TRUNCATED, r);
            EXPECT_EQ(0, std::memcmp(out, utf8.data(), 6));
            EXPECT_EQ(0xFF, out[6]);  // no terminator
        } else {
            EXPECT_EQ(KO_CONVERT_OK, r);
            EXPECT_STREQ(utf8.c_str(), reinterpret_cast<char*>(out));
        }
        EXPECT_EQ(0xFF, out[size]) << "wrote past the buffer at " << size;
    }
}

TEST(Utf16ToUtf8, SwappedSourceIsLeftAlone) {
    const std::u16string text = u"x\u00e9\U0001F600";
    std::u16string src = swapped(text);
    // The source is compared with this copy after both calls, since a converter that swapped the
    // caller's text in place would still give the right output.
    const std::u16string before = src;
    unsigned char out[16];
    long len = 0;
    EXPECT_EQ(KO_CONVERT_OK, nyUTF16ToUTF8(out, sizeof(out), us(src), src.size(), &len, 1));
    EXPECT_STREQ("x\xC3\xA9\xF0\x9F\x98\x80", reinterpret_cast<char*>(out));
    EXPECT_EQ(before, src);
    // A terminated swapped source is swapped too.
    EXPECT_EQ(KO_CONVERT_OK, nyUTF16ToUTF8(out, sizeof(out), us(src), KO_TERMINATED_UTF, &len, 1));
    // 1 byte for x, 2 for U+00E9 and 4 for the surrogate pair. A zero unit is its own byte swap,
    // so the terminator can be found in swapped text too.
    EXPECT_EQ(7, len);
    EXPECT_EQ(before, src);
}

TEST(Utf16ToUtf8, Failures) {
    unsigned char out[8];
    long len = 0;
    const std::u16string lone = u"a\xDC00";
    EXPECT_EQ(KO_CONVERT_FAILED, nyUTF16ToUTF8(out, 8, us(lone), lone.size(), &len, 0));
    // This call and the two after it pass a length of 1, so they see just the valid 'a'. The
    // failure therefore comes from the zero size or the null pointer and not from the surrogate.
    EXPECT_EQ(KO_CONVERT_FAILED, nyUTF16ToUTF8(out, 0, us(lone), 1, &len, 0));
    EXPECT_EQ(KO_CONVERT_FAILED, nyUTF16ToUTF8(nullptr, 8, us(lone), 1, &len, 0));
    EXPECT_EQ(KO_CONVERT_FAILED, nyUTF16ToUTF8(out, 8, nullptr, 1, &len, 0));
}

TEST(Utf8ToUtf16, ConversionsAndFailures) {
    unsigned short out[8];
    long units = 0;
    const unsigned char text[] = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(KO_CONVERT_OK, nyUTF8ToUTF16(out, 8, text, KO_TERMINATED_UTF, &units, 0));
    // Lengths are in UTF-16 units: one for a, one for U+00E9 and two for the surrogate pair.
    EXPECT_EQ(4, units);
    EXPECT_EQ(std::u16string(u"a\u00e9\U0001F600"), std::u16string(reinterpret_cast<char16_t*>(out)));
    // Three source bytes hold two characters, and the swap flag now applies to the output, so
    // 0x0061 is stored as 0x6100. The zero expected at out[2] is the terminator.
    EXPECT_EQ(KO_CONVERT_OK, nyUTF8ToUTF16(out, 8, text, 3, &units, 1));
    EXPECT_EQ(0x6100, out[0]);
    EXPECT_EQ(0xE900, out[1]);
    EXPECT_EQ(0, out[2]);
    // 0xC3 announces a two-byte character, but '(' is no continuation byte.
    const unsigned char bad[] = "a\xC3(";
    EXPECT_EQ(KO_CONVERT_FAILED, nyUTF8ToUTF16(out, 8, bad, 3, &units, 0));
    // The capacity of 2 is in units. As in the other direction, a truncated call reports the full
    // length, here 4, so that the caller can size a second attempt.
    EXPECT_EQ(KO_CONVERT_TRUNCATED, nyUTF8ToUTF16(out, 2, text, KO_TERMINATED_UTF, &units, 0));
    EXPECT_EQ(4, units);
    // The ReqLen form keeps room for the terminator.
    EXPECT_EQ(KO_CONVERT_OK, nyUTF8ToUTF16ReqLen(out, 5, text, KO_TERMINATED_UTF, &units, 0));
    // Five units is the smallest buffer that takes the four units of text and the zero behind
    // them.
    EXPECT_EQ(0, out[4]);
}

// 0x82 opens a two-byte Shift_JIS character, so input that ends there stops in the middle of one.
// That has to be a failure and not a shorter success.
TEST(AnsiToUcs2, TruncatedMultibyteInputFails) {
    Conv sjis("Shift_JIS");
    unsigned short out[8];
    long units = 0;
    long used = 0;
    EXPECT_EQ(KO_CONVERT_FAILED, nyAnsiToUCS2(out, 8, "a\x82", 2, &units, &used, sjis.c, 0));
    // And the converter is usable again at once.
    EXPECT_EQ(KO_CONVERT_OK, nyAnsiToUCS2(out, 8, "a\x82\xA0", 3, &units, &used, sjis.c, 0));
    EXPECT_EQ(2, units);
    EXPECT_EQ(3, used);
    EXPECT_EQ(0x3042, out[1]);
    EXPECT_EQ(0, out[2]);
    EXPECT_EQ(KO_CONVERT_OK, nyAnsiToUCS2(out, 8, "a\x82\xA0", 3, &units, &used, sjis.c, 1));
    EXPECT_EQ(0x4230, out[1]);
}

TEST(Ucs2Helpers, SwapAndLength) {
    unsigned short text[] = {0x0102, 0x0304, 0x0506, 0};
    // Source and destination are the same array, so swapping in place must work. The count of 3
    // leaves the terminator out.
    nyUCS2Swap(text, text, 3);
    EXPECT_EQ(0x0201, text[0]);
    EXPECT_EQ(0x0403, text[1]);
    EXPECT_EQ(0x0605, text[2]);
    // The limit of 99 is far larger than the array, so the count has to stop at the zero in
    // text[3] without reading on.
    EXPECT_EQ(3u, nyUCS2Len(text, 99));
    unsigned short empty[] = {0};
    EXPECT_EQ(0u, nyUCS2Len(empty));
    EXPECT_EQ(0u, nyUCS2Len(nullptr));
}

// A converter name and a text that this code page can represent in full, since the round trips
// expect no substitution. Keep new texts short: the tests use 64-element buffers.
struct PageText {
    const char* converter;
    std::u16string text;
};

class PrimitiveRoundTrip : public ::testing::TestWithParam<PageText> {};

// Sends the text to the code page and back in both byte orders, first with the calls that also
// report the input used, then with the shorter forms, which must agree.
TEST_P(PrimitiveRoundTrip, Ucs2ThroughCodePage) {
    const PageText& c = GetParam();
    Conv conv(c.converter);
    for (int swap = 0; swap < 2; ++swap) {
        std::u16string src = swap ? swapped(c.text) : c.text;
        const std::u16string before = src;
        char bytes[64];
        long len = 0;
        long used = 0;
        ASSERT_EQ(KO_CONVERT_OK, nyUCS2ToAnsi(bytes, sizeof(bytes), us(src), src.size(), &len, &used, conv.c, swap));
        EXPECT_EQ(before, src) << "source changed";
        // The used count is in units of the source: UTF-16 units on the way out, bytes on the way
        // back.
        EXPECT_EQ(static_cast<long>(src.size()), used);
        unsigned short back[64];
        long units = 0;
        // The capacity is 64 units, not sizeof(back), which would be twice as many.
        ASSERT_EQ(KO_CONVERT_OK, nyAnsiToUCS2(back, 64, bytes, len, &units, &used, conv.c, swap));
        EXPECT_EQ(len, used);
        std::u16string got(reinterpret_cast<char16_t*>(back), static_cast<std::size_t>(units));
        // The result is compared with src and not with c.text, because with swap set the output
        // must be in swapped order as well.
        EXPECT_EQ(src, got) << c.converter;
        // One-output forms.
        long len1 = 0;
        ASSERT_EQ(KO_CONVERT_OK, nyUCS2ToAnsi(bytes, sizeof(bytes), us(src), src.size(), &len1, conv.c, swap));
        EXPECT_EQ(len, len1);
        EXPECT_EQ(0, bytes[len1]);
        ASSERT_EQ(KO_CONVERT_OK, nyAnsiToUCS2(back, 64, bytes, len1, &units, conv.c, swap));
        EXPECT_EQ(src, std::u16string(reinterpret_cast<char16_t*>(back), static_cast<std::size_t>(units)));
    }
}

// Takes its reference UTF-8 from ICU's u_strToUTF8, so the expected bytes do not depend on the
// converters under test. The text then goes to the code page, back twice through both call forms,
// and to the code page once more.
TEST_P(PrimitiveRoundTrip, Utf8ThroughCodePage) {
    const PageText& c = GetParam();
    Conv conv(c.converter);
    Conv utf8("UTF-8");
    std::string expected(64, '\0');
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(&expected[0], 64, &n, c.text.c_str(), static_cast<int32_t>(c.text.size()), &err);
    // Cuts off the zero padding, otherwise the comparisons with std::string would include it.
    expected.resize(static_cast<std::size_t>(n));
    unsigned char bytes[64];
    long len = 0;
    long used = 0;
    ASSERT_EQ(KO_CONVERT_OK, nyUTF8ToAnsi(bytes, sizeof(bytes), reinterpret_cast<const unsigned char*>(expected.c_str()),
                                          n, &len, &used, utf8.c, conv.c));
    EXPECT_EQ(n, used);
    unsigned char back[64];
    long backLen = 0;
    ASSERT_EQ(KO_CONVERT_OK, nyAnsiToUTF8(back, sizeof(back), bytes, len, &backLen, &used, conv.c, utf8.c));
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(backLen)));
    ASSERT_EQ(KO_CONVERT_OK, nyAnsiToUTF8(back, sizeof(back), bytes, len, &backLen, conv.c, utf8.c));
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(backLen)));
    unsigned char again[64];
    long againLen = 0;
    // Feeds the converted-back UTF-8 in again, so the short form must yield the same code-page
    // bytes as the long one did.
    ASSERT_EQ(KO_CONVERT_OK, nyUTF8ToAnsi(again, sizeof(again), back, backLen, &againLen, utf8.c, conv.c));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), len), std::string(reinterpret_cast<char*>(again), againLen));
}

// The pages cover different widths: single-byte, Shift_JIS with the one-byte half-width U+FF71,
// Hangul in EUC-KR, a four-byte GB18030 character for U+20000, EBCDIC, and UTF-16BE with a
// surrogate pair.
INSTANTIATE_TEST_SUITE_P(
    Pages, PrimitiveRoundTrip,
    ::testing::Values(PageText{"ISO-8859-1", u"Caf\u00e9 \u00ff!"},
                      PageText{"windows-1252", u"\u20ac 5 \u2018q\u2019"},
                      PageText{"Shift_JIS", u"ab\u3042\u30a2\uff71z"},
                      PageText{"EUC-KR", u"x\ud55c\uae00"},
                      PageText{"GB18030", u"a\u4e2d\U00020000\u00e9"},
                      PageText{"ibm-37", u"AZ az 09 @!"},
                      PageText{"UTF-16BE", u"a\u00e9\U0001F600"}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             // gtest takes only letters, digits and underscores in these names,
                             // and the converter names contain hyphens.
                             return kotest::caseName(c.converter);
                         });

// Bytes below 0x80 of an EBCDIC page are not ASCII: no shortcut for them.
TEST(AsciiShortcut, NotForEbcdic) {
    Conv ebcdic("ibm-37");
    Conv latin("ISO-8859-1");
    Conv utf8("UTF-8");
    EXPECT_FALSE(nyIsAsciiCompatible(ebcdic.c));
    EXPECT_TRUE(nyIsAsciiCompatible(latin.c));
    EXPECT_TRUE(nyIsAsciiCompatible(utf8.c));
    unsigned char out[16];
    long len = 0;
    long used = 0;
    const unsigned char ebcdicText[] = {0x40, 0x4B, 0x5A, 0x7B, 0xC1};  // " .!#A"
    // Four of the five bytes are below 0x80. Copied through unchanged they would read "@KZ{"
    // instead of " .!#", which is what a wrongly taken shortcut would show.
    ASSERT_EQ(KO_CONVERT_OK, nyAnsiToUTF8(out, sizeof(out), ebcdicText, 5, &len, &used, ebcdic.c, utf8.c));
    EXPECT_EQ(std::string(" .!#A"), std::string(reinterpret_cast<char*>(out), len));
    const unsigned char ascii[] = " .!#A";
    ASSERT_EQ(KO_CONVERT_OK, nyUTF8ToAnsi(out, sizeof(out), ascii, 5, &len, &used, utf8.c, ebcdic.c));
    EXPECT_EQ(0, std::memcmp(out, ebcdicText, 5));
    // The shortcut itself: all-ASCII text into an exactly fitting buffer.
    ASSERT_EQ(KO_CONVERT_OK, nyUTF8ToAnsi(out, 5, ascii, 5, &len, &used, utf8.c, latin.c));
    EXPECT_EQ(5, len);
    EXPECT_EQ(KO_CONVERT_TRUNCATED, nyUTF8ToAnsi(out, 3, ascii, 5, &len, &used, utf8.c, latin.c));
    // On truncation this form reports what was written and consumed, not the full length needed,
    // so a caller could carry on from the fourth byte.
    EXPECT_EQ(3, len);
    EXPECT_EQ(3, used);
}

TEST(CodePageToCodePage, TwoAndOneOutputForms) {
    Conv sjis("Shift_JIS");
    Conv eucjp("EUC-JP");
    // The second byte of the last character is 0x41, an ASCII 'A' by value, so the text must be
    // read character by character.
    const unsigned char src[] = "a\x82\xA0\x83\x41";  // a, HIRAGANA A, KATAKANA A
    unsigned char out[16];
    long len = 0;
    long used = 0;
    ASSERT_EQ(KO_CONVERT_OK, nyCpgToCpg(out, sizeof(out), src, 5, &len, &used, sjis.c, eucjp.c));
    EXPECT_EQ(std::string("a\xA4\xA2\xA5\xA2"), std::string(reinterpret_cast<char*>(out), len));
    // Nothing cleared out beforehand, so the two zero bytes behind the text are expected from the
    // call itself.
    EXPECT_EQ(0, out[5]);
    EXPECT_EQ(0, out[6]);
    ASSERT_EQ(KO_CONVERT_OK, nyCpgToCpg2(out, sizeof(out), src, 5, &len, &used, sjis.c, eucjp.c));
    EXPECT_EQ(5, len);
    EXPECT_EQ(KO_CONVERT_TRUNCATED, nyCpgToCpg(out, 4, src, 5, &len, &used, sjis.c, eucjp.c));
    // One-output form: whole characters only, full length reported.
    std::memset(out, 0xFF, sizeof(out));
    // Five bytes of text leave no room for the terminator, so the last two-byte character is
    // dropped whole: three bytes and a zero are written, and out[5] stays untouched.
    EXPECT_EQ(KO_CONVERT_TRUNCATED, nyCpgToCpg(out, 5, src, 5, &len, sjis.c, eucjp.c));
    EXPECT_EQ(5, len);
    EXPECT_EQ(std::string("a\xA4\xA2"), std::string(reinterpret_cast<char*>(out)));
    EXPECT_EQ(0xFF, out[5]);
    EXPECT_EQ(KO_CONVERT_OK, nyCpgToCpg(out, 6, src, 5, &len, sjis.c, eucjp.c));
    EXPECT_EQ(5, len);
    EXPECT_EQ(KO_CONVERT_FAILED, nyCpgToCpg(out, 0, src, 5, &len, &used, sjis.c, eucjp.c));
}

TEST(SmallHelpers, Values) {
    EXPECT_EQ(0x41u, UTF16CharFromUTF8Char(0x41));
    EXPECT_EQ(0xFFFFu, UTF16CharFromUTF8Char(0xFFFF));
    // The lead surrogate goes in the low half. 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
    // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    EXPECT_EQ(0xDE00D83Du, UTF16CharFromUTF8Char(0x1F600));
    EXPECT_EQ(0u, UTF16CharFromUTF8Char(0x110000));
    struct {
        std::uint32_t cp;
        std::uint32_t packed;
        int bytes;
    } utf8[] = {{0x41, 0x41, 1}, {0xE9, 0xA9C3, 2}, {0x20AC, 0xAC82E2, 3}, {0x1F600, 0x80989FF0, 4}};
    for (const auto& c : utf8) {
        // The first UTF-8 byte sits in the lowest eight bits: U+20AC is E2 82 AC and packs to
        // 0xAC82E2.
        EXPECT_EQ(c.packed, UTF8CharFromUTF16Char(c.cp)) << c.cp;
        unsigned char buf[4];
        EXPECT_EQ(buf + c.bytes, nyAppendUTF8(buf, c.cp));
    }
    EXPECT_EQ(5, setConversionReturnLength(KO_CONVERT_SUBSTITUTED, 5));
    EXPECT_EQ(0, setConversionReturnLength(KO_CONVERT_FAILED, 5));
    EXPECT_EQ(1, VerifyCodePage(106));
    EXPECT_EQ(0, VerifyCodePage(2000000000LL));
    // The size is counted per UTF-16 unit: UTF-8 needs four bytes only for a surrogate pair, which
    // is two units.
    EXPECT_EQ(3, nyMaxCharSize(106));
    EXPECT_EQ(0, nyMaxCharSize(2000000001LL));
    char* dup = nyUnicodeDup("ab");
    ASSERT_NE(nullptr, dup);
    // The copy ends in two zero bytes, where the literal has one, and the caller releases it with
    // ucnv_free.
    EXPECT_EQ(0, std::memcmp(dup, "ab\0\0", 4));
    ucnv_free(dup);
    unsigned char upper[] = "ab\xC3\xA9\xC4\xB1z";  // e-acute, dotless i (upper form is 1 byte)
    // Works in place, so a letter changes only if its upper form has the same byte length: C3 A9
    // becomes C3 89, while the dotless i stays as it is.
    nyUTF8Upper(upper);
    EXPECT_STREQ("AB\xC3\x89\xC4\xB1Z", reinterpret_cast<char*>(upper));
}

TEST(ConvUtf16ToUtf8, Edges) {
    const unsigned short lone[] = {'a', 0xDC00};
    char buf[8];
    char* dest = buf;
    const unsigned short* src = lone;
    int len = 0;
    int err = U_ZERO_ERROR;
    EXPECT_EQ(nullptr, ConvUTF16ToUTF8(&dest, 8, &len, &src, 2, &err));
    EXPECT_EQ(U_INVALID_CHAR_FOUND, err);
    const unsigned short text[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};  // 1+2+3+4 bytes
    // Capacity 10 holds the text but no terminator, which is a warning. Capacity 5 holds 1 + 2
    // bytes, and the next character would need six in all, so three are written.
    struct {
        int capacity;
        int err;
        int written;
    } cases[] = {{10, U_STRING_NOT_TERMINATED_WARNING, 10}, {11, U_ZERO_ERROR, 10},
                 {5, U_BUFFER_OVERFLOW_ERROR, 3}, {0, U_BUFFER_OVERFLOW_ERROR, 0}};
    for (const auto& c : cases) {
        char out[16];
        std::memset(out, 0x7F, sizeof(out));
        dest = out;
        src = text;
        err = U_ZERO_ERROR;
        // Returns the start of the output while dest itself moves past the written bytes, which is
        // why dest - out gives their count. The length -1 means a terminated source.
        EXPECT_EQ(out, ConvUTF16ToUTF8(&dest, c.capacity, &len, &src, -1, &err));
        EXPECT_EQ(c.err, err) << c.capacity;
        EXPECT_EQ(10, len);
        EXPECT_EQ(c.written, dest - out) << c.capacity;
        // Beyond the text there is either the terminator or the untouched fill, so no part of a
        // character that did not fit may appear.
        EXPECT_EQ(c.err == U_ZERO_ERROR ? 0 : 0x7F, out[c.written]);
    }
    // The last case leaves an overflow error in err, and a failure code passed in makes the call
    // return null by itself, as the final check below shows.
    err = U_ZERO_ERROR;
    EXPECT_EQ(nullptr, ConvUTF16ToUTF8(&dest, 4, &len, &src, -2, &err));
    EXPECT_EQ(U_ILLEGAL_ARGUMENT_ERROR, err);
    err = U_BUFFER_OVERFLOW_ERROR;
    EXPECT_EQ(nullptr, ConvUTF16ToUTF8(&dest, 4, &len, &src, 1, &err));
}

// units is -1 where the conversion must fail. A wrong continuation byte and text that stops inside
// a character give different error codes.
TEST(ConvUtf8ToUtf16, Edges) {
    struct {
        const char* text;
        int err;
        int units;
    } cases[] = {{"a\xC3\xA9\xF0\x9F\x98\x80", U_ZERO_ERROR, 4},
                 {"a\xC3(", U_INVALID_CHAR_FOUND, -1},
                 {"a\xE2\x82", U_TRUNCATED_CHAR_FOUND, -1}};
    for (const auto& c : cases) {
        unsigned short out[8];
        unsigned short* dest = out;
        const char* src = c.text;
        int len = 0;
        int err = U_ZERO_ERROR;
        unsigned short* r = ConvUTF8ToUTF16(&dest, 8, &len, &src, -1, &err);
        EXPECT_EQ(c.err, err) << c.text;
        if (c.units >= 0) {
            EXPECT_EQ(out, r);
            EXPECT_EQ(c.units, len);
            // Index 2 holds the lead surrogate, after a and U+00E9. Its partner is at 3 and the
            // terminator at 4.
            EXPECT_EQ(0xD83D, out[2]);
            EXPECT_EQ(0, out[4]);
        } else {
            EXPECT_EQ(nullptr, r);
        }
    }
    char buf[4];
    EXPECT_EQ(buf + 2, Append_UTF8(buf, 0xE9));
    EXPECT_EQ(0, std::memcmp(buf, "\xC3\xA9", 2));
    EXPECT_EQ(buf + 4, Append_UTF8(buf, 0x10FFFF));
    EXPECT_EQ(0, std::memcmp(buf, "\xF4\x8F\xBF\xBF", 4));
}

}  // namespace
