// The request writer: strings as length and UTF-8, growth by a doubling step up
// to the maximum, and the failures that abandon a request.
#include <gtest/gtest.h>

#include <string>

#include "core/ramgbvar.h"
#include "service/cloudwire.h"
#include "service/cloudwriter.h"
#include "wire_support.h"

using namespace wiretest;

namespace {

class Writer : public WireTest {};

std::string written(const CloudWireWriter& w) { return toHex(w.data(), w.length()); }

TEST_F(Writer, StringsAsLengthAndUtf8)
{
    // The length counts UTF-8 bytes, not UTF-16 units: two characters of 2 and 3 bytes give 5,
    // written as 5 + 19 = 0x18. A null text is length -1 (12) and an empty one length 0 (13), so
    // the two stay distinct.
    struct Case {
        const char16_t* text;  // null: a null text
        const char* bytes;
    } cases[] = {
        {nullptr, "12"},
        {u"", "13"},
        {u"abc", "16 61 62 63"},
        {u"\u00e9\u20ac", "18 c3 a9 e2 82 ac"},
        {u"\U0001F600", "17 f0 9f 98 80"},
    };
    for (const Case& c : cases) {
        CloudWireWriter w;
        ASSERT_EQ(0, w.writeString(reinterpret_cast<const KoWChar*>(c.text)));
        EXPECT_EQ(toHex(hex(c.bytes).data(), hex(c.bytes).size()), written(w));
    }
    // By length: only the units given are written, terminator or not.
    CloudWireWriter w;
    std::u16string text = u"abcdef";
    ASSERT_EQ(0, w.writeString(wc(text), 2));
    ASSERT_EQ(0, w.writeString(wc(text), 0));
    EXPECT_EQ("15 61 62 13", written(w));
    EXPECT_EQ(0u, list.getCount());
}

TEST_F(Writer, LongTextTakesTheHeapAreaAndKeepsEveryByte)
{
    // 700 three-byte characters need 2101 bytes of conversion area.
    std::u16string text(700, u'\u20ac');
    CloudWireWriter w(16);
    ASSERT_EQ(0, w.writeString(wc(text)));
    // 2100 lies above 492, so the length takes three bytes: lead 1 and 2100 - 493 = 1607 in two
    // more.
    ASSERT_EQ(3u + 2100u, w.length());
    EXPECT_EQ(0x01, w.data()[0]);
    std::int64_t n = 0;
    ASSERT_EQ(0, decodeCompressedInteger(w.data(), 3, &n));
    EXPECT_EQ(2100, n);
    EXPECT_EQ(0xe2, w.data()[3]);
    EXPECT_EQ(0xac, w.data()[w.length() - 1]);
}

TEST_F(Writer, UnpairedSurrogateIsAConversionError)
{
    const KoWChar lone[] = {'a', 0xd800, 'b', 0};
    CloudWireWriter w;
    ASSERT_EQ(0, w.writeU8a(CLOUD_REQ_LOGIN));
    EXPECT_EQ(1, w.writeString(lone));
    EXPECT_TRUE(lastIs(60, 1200, false));
    // Only the request byte remains. The failed string has left neither a length nor its leading
    // 'a' behind.
    EXPECT_EQ(1u, w.length());
}

TEST_F(Writer, GrowthDoublesTheStepUntilTheAppendFits)
{
    CloudWireWriter w(4);
    ASSERT_EQ(0, w.writeU8a(1));
    EXPECT_EQ(4u, w.capacity());
    std::string big(37, 'x');
    ASSERT_EQ(0, w.writeBytes(big.data(), big.size()));
    // 38 bytes needed: 4 + 4, 4 + 8, 4 + 16 and 4 + 32 fall short, 4 + 64 holds them.
    EXPECT_EQ(68u, w.capacity());
    EXPECT_EQ(38u, w.length());
    // The doubling applies to that one append; the configured step stays 4 for the next growth.
    EXPECT_EQ(4u, w.requestIncrement);
    w.reset();
    EXPECT_EQ(0u, w.length());
    EXPECT_EQ(68u, w.capacity());
}

TEST_F(Writer, MaximumIsNeverPassed)
{
    CloudWireWriter w(8, 20);
    std::string bytes(15, 'b');
    ASSERT_EQ(0, w.writeBytes(bytes.data(), bytes.size()));
    EXPECT_LE(w.capacity(), 20u);
    // Fills the body to exactly the maximum, which is still allowed; the next byte is the first
    // one refused.
    EXPECT_EQ(0, w.writeBytes(bytes.data(), 5));
    EXPECT_EQ(20u, w.length());
    EXPECT_EQ(1, w.writeU8a(0));
    EXPECT_TRUE(list.isOutOfMemory());
    EXPECT_EQ(1, w.writeCompressedInteger(5));
    // 20 plus this size wraps around to 19 in 64 bits, which would look like a length that fits.
    EXPECT_EQ(1, w.writeBytes(bytes.data(), ~0ULL));
    std::u16string text(10, u'a');
    EXPECT_EQ(1, w.writeString(wc(text)));
    EXPECT_EQ(20u, w.length());
    EXPECT_LE(w.capacity(), 20u);
}

TEST_F(Writer, FailedAllocationLeavesTheBodyAsItWas)
{
    CloudWireWriter w(2);
    // Fills the first two-byte area, so the next append has to allocate.
    ASSERT_EQ(0, w.writeBytes("ab", 2));
    ramFailAllocationAfter(1);
    EXPECT_EQ(1, w.writeBytes("cd", 2));
    ramFailAllocationAfter(0);
    EXPECT_TRUE(list.isOutOfMemory());
    EXPECT_EQ("61 62", written(w));
    // Empties the error list and its out-of-memory mark before the same append is tried again.
    clear();
    ASSERT_EQ(0, w.writeBytes("cd", 2));
    EXPECT_EQ("61 62 63 64", written(w));
}

TEST_F(Writer, IntegersAndLengthsShareOneEncoding)
{
    CloudWireWriter w(1);
    ASSERT_EQ(0, w.writeCompressedInteger(1000));
    ASSERT_EQ(0, w.writeLength(CLOUD_LEN_STREAM));
    ASSERT_EQ(0, w.writeLength(CLOUD_LEN_NONE));
    ASSERT_EQ(0, w.writeU8a(CLOUD_END));
    // Read in order: 1000 as 01 01 fb, the stream length as 08 00 (-4), the none length as 10
    // (-3), and the end byte ff unencoded. As an integer ff would be 236, so only its place in the
    // request tells them apart.
    EXPECT_EQ("01 01 fb 08 00 10 ff", written(w));
}

} // namespace
