// Hexadecimal encoding and decoding.
#include <cstring>

#include <gtest/gtest.h>

#include "core/hexify.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "test_str_util.h"

namespace {

// Gives each test an error list of its own, installed in KoErrorKeeper, so that lastError() sees
// only what that test's calls posted.
class Hex : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = new KoErrorList(nullptr, 1);
        ASSERT_NE(nullptr, list);
        KoErrorKeeper::setErrorList(list);
    }
    void TearDown() override
    {
        // The keeper gives the list up first; deleting it earlier would leave the keeper with a
        // pointer to freed memory.
        KoErrorKeeper::giveUpErrorList();
        delete list;
    }
    unsigned short lastError() { return list->getErrorCount() == 0 ? 0 : KoErrorKeeper::getLastErrorNumber(); }
    KoErrorList* list = nullptr;
};

TEST_F(Hex, RoundTripEveryByteAllForms)
{
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = (unsigned char)i;
    // Two digits per byte fill the 512 units exactly, so the encoders must not add a terminator.
    unsigned char up[512];
    unsigned char low[512];
    KoWChar wide[512];
    std::uint32_t wide32[512];
    EXPECT_EQ(512u, hexify(up, bytes, 256));
    EXPECT_EQ(512u, hexify_lowercase(low, bytes, 256));
    // The wide forms return bytes, not units: 512 units of 2 bytes make 1024, and 512 of 4 bytes
    // make 2048.
    EXPECT_EQ(1024u, wideHexify(wide, bytes, 256));
    EXPECT_EQ(2048u, wideHexify(wide32, bytes, 256));
    // Byte value i sits at index i, so its digits start at 2 * i; for 0xAB that is offset 342.
    EXPECT_EQ(0, std::memcmp(up + 2 * 0xAB, "AB", 2));
    EXPECT_EQ(0, std::memcmp(low + 2 * 0xAB, "ab", 2));
    EXPECT_EQ('F', wide[2 * 0xF0]);
    EXPECT_EQ((std::uint32_t)'0', wide32[2 * 0xF0 + 1]);
    EXPECT_EQ(1, isHexString(up, 512));
    EXPECT_EQ(1, isHexString(low, 512));

    unsigned char back[256];
    ASSERT_EQ(0, dehexify(back, up, 512));
    EXPECT_EQ(0, std::memcmp(back, bytes, 256));
    // Cleared between decoders, so that one that stores nothing cannot pass on the previous
    // result.
    std::memset(back, 0, sizeof back);
    ASSERT_EQ(0, dehexifyHuge(back, low, 512));
    EXPECT_EQ(0, std::memcmp(back, bytes, 256));
    std::memset(back, 0, sizeof back);
    ASSERT_EQ(0, wideDehexify(back, wide, 512));
    EXPECT_EQ(0, std::memcmp(back, bytes, 256));
    std::memset(back, 0, sizeof back);
    ASSERT_EQ(0, wideDehexify(back, wide32, 512));
    EXPECT_EQ(0, std::memcmp(back, bytes, 256));
    EXPECT_EQ(0, lastError());
}

TEST_F(Hex, InPlace)
{
    // Encoding over its own input must not overwrite bytes still unread: storing "0A" first would
    // destroy the 0xFF at index 1.
    unsigned char buf[8] = {0x0A, 0xFF, 0x10};
    EXPECT_EQ(6u, hexify(buf, buf, 3));
    EXPECT_EQ(0, std::memcmp(buf, "0AFF10", 6));
    ASSERT_EQ(0, dehexify(buf, buf, 6));
    const unsigned char want[] = {0x0A, 0xFF, 0x10};
    EXPECT_EQ(0, std::memcmp(buf, want, 3));
}

TEST_F(Hex, OddLengthAndBadDigits)
{
    unsigned char out[4] = {0, 0, 0, 0};
    // With an odd count the last digit becomes the high half of a final byte whose low half is
    // zero: "abc" gives AB C0.
    EXPECT_EQ(0, dehexify(out, uc("abc"), 3));
    EXPECT_EQ(0xAB, out[0]);
    EXPECT_EQ(0xC0, out[1]);

    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(1, dehexify(out, uc("0G"), 2));
    EXPECT_EQ(KO_MSG_NOT_HEX, lastError());
    EXPECT_EQ(0x55, out[0]); // the pair with the bad digit is not stored
    // The caller deletes the error it takes off; left in the list, it would satisfy the next
    // lastError() check.
    delete list->removeLastError();

    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(1, dehexify(out, uc("12zz"), 4));
    EXPECT_EQ(KO_MSG_NOT_HEX, lastError());
    EXPECT_EQ(0x12, out[0]); // bytes already decoded stay
    EXPECT_EQ(0x55, out[1]);
    delete list->removeLastError();

    // Cut to 8 bits, 0x0131 would be 0x31, the digit '1', so the range check must come before any
    // narrowing.
    const KoWChar wideBad[] = {'1', 0x0131}; // a unit above 0xFF is never a digit
    EXPECT_EQ(1, wideDehexify(out, wideBad, 2));
    EXPECT_EQ(KO_MSG_NOT_HEX, lastError());
    delete list->removeLastError();
    // Here the low 16 bits alone would read as '0'.
    const std::uint32_t wideBad32[] = {0x10030, '1'};
    EXPECT_EQ(1, wideDehexify(out, wideBad32, 2));
    EXPECT_EQ(KO_MSG_NOT_HEX, lastError());

    EXPECT_EQ(1, isHexString(uc(""), 0));
    EXPECT_EQ(0, isHexString(uc("12g4"), 4));
    EXPECT_EQ(0, isHexString(uc("12 4"), 4));
}

TEST_F(Hex, EscapeFormDoublesTheEscapeByte)
{
    unsigned char out[8];
    KoSize n = 0; // bytes written
    // The digits decode to 27 41 27 27; the three bytes equal to the escape value are doubled, so
    // 4 + 3 = 7 are written.
    EXPECT_EQ(0, dehexify(out, uc("27412727"), 8, 0x27, &n));
    EXPECT_EQ(7u, n);
    const unsigned char want[] = {0x27, 0x27, 0x41, 0x27, 0x27, 0x27, 0x27};
    EXPECT_EQ(0, std::memcmp(out, want, 7));
    unsigned char huge[4];
    EXPECT_EQ(4u, hexifyHuge(huge, want + 1, 2));
    EXPECT_EQ(0, std::memcmp(huge, "2741", 4));
}

TEST(HexValue, DigitsAndBounds)
{
    // The size includes the terminator, so 0x1234 with size 3 stores "12" yet returns 4, and size
    // 1 leaves room for the terminator alone.
    struct {
        unsigned long long value;
        unsigned short minDigits;
        KoSize size;
        const char* text;
        unsigned short result;
    } cases[] = {
        {0, 0, 8, "0", 1},
        {0x5, 2, 8, "05", 2},
        {0xABC, 0, 8, "ABC", 3},
        {0xABC, 5, 8, "00ABC", 5},
        {0xFFFFFFFFFFFFFFFFULL, 0, 32, "FFFFFFFFFFFFFFFF", 16},
        {0x1234, 0, 3, "12", 4},            // cut by the size; the full count is returned
        {0x1, 19, 32, "0000000000000000001", 19},
        {0x1, 40, 32, "0000000000000000001", 19}, // at most 19 digits
        {0x12, 0, 1, "", 2},
    };
    for (const auto& c : cases) {
        unsigned char out[40];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.result, hexify(out, c.size, (std::uint64_t)c.value, c.minDigits)) << c.text;
        EXPECT_STREQ(c.text, reinterpret_cast<char*>(out));
        EXPECT_EQ(0xEE, out[c.size]);
    }
}

} // namespace
