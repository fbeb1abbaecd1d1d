// The file layer's text conversions give what a converter opened for the one
// string gives: the same bytes or units, the same length, the same failure;
// many strings and threads in turn change nothing.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/boslstr.h"

namespace {

// -1 on failure, else the bytes written; what ICU gives with a converter of its own.
long oneShotFrom(const char* name, const std::u16string& text, long units, std::string* out, unsigned long size)
{
    // ICU calls return at once when the status they are given already holds a failure, so one
    // status can be carried through and checked after the conversion.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &status);
    if (U_FAILURE(status))
        return -1;
    std::vector<char> buf(size, 'x');
    const int32_t n = ucnv_fromUChars(conv, buf.data(), static_cast<int32_t>(size - 1),
                                      reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(units), &status);
    ucnv_close(conv);
    // A text that takes all size - 1 places leaves no room for ICU's own ending zero. That is an
    // exact fit and counts as success here.
    if (status == U_STRING_NOT_TERMINATED_WARNING)
        status = U_ZERO_ERROR;
    if (U_FAILURE(status))
        return -1;
    out->assign(buf.data(), static_cast<size_t>(n));
    return n;
}

// The opposite direction. A null name opens ICU's default converter, both here and in oneShotFrom.
long oneShotTo(const char* name, const std::string& text, std::u16string* out, unsigned long size)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &status);
    if (U_FAILURE(status))
        return -1;
    std::vector<UChar> buf(size, 'x');
    long length = static_cast<long>(text.size());
    // The cut applies only to the named converter, where one byte gives one unit, so a limit in
    // units is also a limit in bytes. With size 5, "abcdefghij" is read as its first 4 bytes. The
    // default encoding may use several bytes for a character and is not cut.
    if (name != nullptr && static_cast<unsigned long>(length) > size - 1)
        length = static_cast<long>(size - 1);  // the Latin-1 reader cuts what does not fit
    const int32_t n = ucnv_toUChars(conv, buf.data(), static_cast<int32_t>(size - 1), text.data(),
                                    static_cast<int32_t>(length), &status);
    ucnv_close(conv);
    if (status == U_STRING_NOT_TERMINATED_WARNING)
        status = U_ZERO_ERROR;
    if (U_FAILURE(status))
        return -1;
    out->assign(reinterpret_cast<const char16_t*>(buf.data()), static_cast<size_t>(n));
    return n;
}

struct FromCase {
    const char* name;
    std::u16string text;
    // The whole room of the output with the ending zero included: size 8 takes the 7 characters of
    // "abcdefg" but not the 8 of "abcdefgh".
    unsigned long size;
};

class ToLatin1 : public ::testing::TestWithParam<FromCase> {};

TEST_P(ToLatin1, MatchesAConverterOfItsOwn)
{
    const FromCase& c = GetParam();
    std::string expected;
    const long want = oneShotFrom("ISO-8859-1", c.text, static_cast<long>(c.text.size()), &expected, c.size);
    // Twice: the second conversion finds the thread's converter in use before.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // One guard byte on each side: the conversion gets the address of the second byte and
        // c.size of room, so buf[0] and buf[c.size + 1] must keep their 0x7f whether it succeeds
        // or fails.
        std::vector<char> buf(c.size + 2, '\x7f');
        const long got = koGetANSIStrFromUTF16Str(reinterpret_cast<const KoWChar*>(c.text.c_str()), buf.data() + 1,
                                                  c.size);
        EXPECT_EQ(got, want);
        EXPECT_EQ(buf[0], '\x7f');
        EXPECT_EQ(buf[c.size + 1], '\x7f');
        if (want >= 0) {
            EXPECT_EQ(std::string(buf.data() + 1, static_cast<size_t>(got)), expected);
            EXPECT_EQ(buf[1 + static_cast<size_t>(got)], 0);
        } else {
            EXPECT_EQ(buf[1], 0);  // nothing half written is left
        }
    }
}

// The rows hold no expected bytes, as those come from ICU at run time. A character without a
// Latin-1 byte is no failure: ICU's default is to put a substitute in its place, one for a whole
// surrogate pair. Only the lack of room makes a row fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToLatin1,
    ::testing::Values(FromCase{"Ascii", u"Driver", 64}, FromCase{"Empty", u"", 8},
                      FromCase{"HighLatin1", u"caf\u00e9 \u00ff\u00a0", 64},
                      FromCase{"OutsideLatin1", u"price \u20ac 5", 64},
                      FromCase{"SurrogatePair", u"a\U0001F600b", 64}, FromCase{"LoneLeadSurrogate", u"a\xd800", 64},
                      FromCase{"LoneTrailSurrogate", u"\xdc00z", 64}, FromCase{"ExactFit", u"abcdefg", 8},
                      FromCase{"OneTooLong", u"abcdefgh", 8}, FromCase{"OutsideAndTooLong", u"\u20ac\u20ac\u20ac", 2}),
    [](const auto& p) { return std::string(p.param.name); });

struct ToCase {
    const char* name;
    std::string text;
    unsigned long size;
};

class FromLatin1 : public ::testing::TestWithParam<ToCase> {};

// In this direction a text that is too long is cut, while the conversion to Latin-1 refuses it.
// "abcdefghij" with room for 5 units gives "abcd", a result of 4 and the ending zero.
TEST_P(FromLatin1, MatchesAConverterOfItsOwn)
{
    const ToCase& c = GetParam();
    std::u16string expected;
    const long want = oneShotTo("ISO-8859-1", c.text, &expected, c.size);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<KoWChar> buf(c.size + 2, 0x7777);
        const long got = koGetUTF16StrFromANSIStr(c.text.data(), static_cast<long>(c.text.size()), buf.data() + 1,
                                                  c.size);
        // An assertion and not an expectation, because the result is used below as a length and as
        // an index.
        ASSERT_EQ(got, want);
        EXPECT_EQ(buf[0], 0x7777);
        EXPECT_EQ(buf[c.size + 1], 0x7777);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf.data() + 1), static_cast<size_t>(got)),
                  expected);
        EXPECT_EQ(buf[1 + static_cast<size_t>(got)], 0);
    }
}

// The embedded zero needs the std::string with an explicit length of 3. The reader goes by that
// length, so the zero is converted like any other byte and the result is 3 units.
INSTANTIATE_TEST_SUITE_P(Texts, FromLatin1,
                         ::testing::Values(ToCase{"Ascii", "odbcinst.ini", 64}, ToCase{"Empty", "", 4},
                                           ToCase{"HighBytes", "caf\xe9 \xff\x80\x9f", 64},
                                           ToCase{"EmbeddedNul", std::string("a\0b", 3), 16},
                                           ToCase{"CutToTheRoom", "abcdefghij", 5}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DefaultConverter, RoundTripMatchesAConverterOfItsOwn)
{
    const std::u16string text = u"Sales \u00e9t\u00e9";
    std::string expected;
    // -1 tells ICU that the text ends at its zero. The default encoding depends on the machine, so
    // the expected bytes are computed rather than written down.
    const long want = oneShotFrom(nullptr, text, -1, &expected, 64);
    for (int pass = 0; pass < 2; ++pass) {
        char buf[64];
        ASSERT_EQ(koGetDefaultStrFromUTF16Str(reinterpret_cast<const KoWChar*>(text.c_str()), buf, sizeof buf), want);
        EXPECT_EQ(std::string(buf), expected);
        KoWChar back[64];
        std::u16string again;
        // The way back is compared with what ICU makes of the same bytes and not with the original
        // text, because a default encoding without the accented letters would not return them.
        const long units = oneShotTo(nullptr, expected, &again, 64);
        ASSERT_EQ(koGetUTF16StrFromDefaultStr(buf, -1, back, 64), units);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(back), static_cast<size_t>(units)), again);
    }
}

// Each thread converts with converters of its own: none sees another's state.
TEST(ConversionThreads, ManyThreadsConvertAtOnce)
{
    const std::u16string mixed = u"\u20ac key \u00e9";
    std::string expected;
    // Fixes the expected bytes before any thread starts; from then on the threads only read them
    // and the text.
    ASSERT_GE(oneShotFrom("ISO-8859-1", mixed, static_cast<long>(mixed.size()), &expected, 64), 0);
    // The threads count their mismatches here, and the main thread checks the total once they are
    // done.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                char buf[64];
                const long n = koGetANSIStrFromUTF16Str(reinterpret_cast<const KoWChar*>(mixed.c_str()), buf, 64);
                if (n < 0 || std::string(buf, static_cast<size_t>(n)) != expected)
                    ++wrong;
            }
        });
    // The threads hold references to local variables of this test, so all of them must be joined
    // before it returns.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
