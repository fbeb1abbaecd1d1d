// UTF-32 to UTF-16 and back.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/ramgbvar.h"
#include "core/smallutil.h"
#include "test_util_support.h"

namespace {

using U32 = std::vector<std::uint32_t>;
using U16 = std::vector<KoWChar>;

// Checks the conversions between UTF-32 and UTF-16, first with one table read in both directions
// and then with edge cases. convUTF32ToUTF16 returns a heap buffer that the tests free with
// ramFreeC, and it may decide that its input is really narrower text. convUTF16ToUTF32 and the
// driver form write into the caller's array instead; they return 1 when the output was cut and
// still report the full count.
struct RoundCase {
    U32 utf32;  // without terminator
    U16 utf16;
};

// Above 0xFFFF a value becomes a surrogate pair: 0x10437 less 0x10000 is 0x437, whose upper part 1
// gives 0xD801 and whose low ten bits 0x37 give 0xDC37.
const RoundCase kRound[] = {
    {{}, {}},
    {{'a', 'b'}, {'a', 'b'}},
    {{0xFFFF, 0xE9}, {0xFFFF, 0xE9}},
    {{0x10000}, {0xD800, 0xDC00}},
    {{0x1F600, 'x'}, {0xD83D, 0xDE00, 'x'}},
    {{0x10FFFD}, {0xDBFF, 0xDFFD}},
    {{'a', 0x10437, 0x24B62, 'z'}, {'a', 0xD801, 0xDC37, 0xD852, 0xDF62, 'z'}},
};

TEST(Utf32, ToUtf16Table)
{
    for (const auto& c : kRound) {
        U32 in = c.utf32;
        in.push_back(0);
        // Each row runs twice, once ending at its zero (-1) and once by count. The empty row must
        // give a real buffer holding only a terminator.
        for (long len : {-1L, static_cast<long>(c.utf32.size())}) {
            // An impossible address, so a call that forgets to set out cannot match the returned
            // pointer.
            KoWChar* out = reinterpret_cast<KoWChar*>(1);
            KoSize count = 999;
            KoWChar* r = convUTF32ToUTF16(in.data(), len, &out, &count);
            ASSERT_NE(r, nullptr);
            // Both pointers name the same buffer, so it is freed only once.
            EXPECT_EQ(r, out);
            ASSERT_EQ(count, c.utf16.size());
            EXPECT_EQ(U16(r, r + count), c.utf16);
            EXPECT_EQ(r[count], 0);
            ramFreeC(r);
        }
    }
}

TEST(Utf32, FromUtf16Table)
{
    for (const auto& c : kRound) {
        U16 in = c.utf16;
        in.push_back(0);
        std::uint32_t out[16];
        KoSize needed = 999;
        EXPECT_EQ(convUTF16ToUTF32(in.data(), -1, out, 16, &needed), 0);
        ASSERT_EQ(needed, c.utf32.size());
        EXPECT_EQ(U32(out, out + needed), c.utf32);
        EXPECT_EQ(out[needed], 0u);
    }
}

TEST(Utf32, NullAndEmpty)
{
    KoWChar* out = reinterpret_cast<KoWChar*>(1);
    KoSize count = 5;
    // Null input gives null and clears both outputs, unlike empty text, which gives a buffer.
    EXPECT_EQ(convUTF32ToUTF16(nullptr, -1, &out, &count), nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(Utf32, NarrowTextIsRecognised)
{
    // UTF-16 "ABC" handed in as UTF-32: 0x00420041 is above 0x10FFFF, and
    // each of the first two byte pairs holds one zero: read as UTF-16.
    alignas(4) const unsigned char utf16le[] = {'A', 0, 'B', 0, 'C', 0, 0, 0};
    KoSize count = 0;
    KoWChar* r = convUTF32ToUTF16(reinterpret_cast<const std::uint32_t*>(utf16le), -1, nullptr, &count);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(U16(r, r + count), (U16{'A', 'B', 'C'}));
    ramFreeC(r);

    // A noncharacter first (U+1FFFE, bytes FE FF 01 00): read as 8-bit text
    // of len bytes, since the first pair holds no zero.
    alignas(4) const std::uint32_t nonchar[] = {0x1FFFE, 0};
    // The length of 3 is taken as bytes here, so the fourth byte, a zero, is left out.
    r = convUTF32ToUTF16(nonchar, 3, nullptr, &count);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(U16(r, r + count), (U16{0xFE, 0xFF, 0x01}));
    ramFreeC(r);

    // 8-bit text that happens to be aligned: "\xFF\xFF\x41\x42" is 0x4241FFFF.
    alignas(4) const unsigned char bytes[] = {0xFF, 0xFF, 'A', 'B', 0, 0, 0, 0};
    // The value is above 0x10FFFF and its first byte pair holds no zero, so the text is read byte
    // by byte up to the zero after "B".
    r = convUTF32ToUTF16(reinterpret_cast<const std::uint32_t*>(bytes), -1, nullptr, &count);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(U16(r, r + count), (U16{0xFF, 0xFF, 'A', 'B'}));
    ramFreeC(r);

    // Not aligned: read as 8-bit text of len bytes.
    alignas(4) const unsigned char text[] = {0, 'x', 'y', 'z', 'w', 0};
    // Adding 1 to an aligned array forces an odd address; the count of 3 leaves out "w".
    r = convUTF32ToUTF16(reinterpret_cast<const std::uint32_t*>(text + 1), 3, nullptr, &count);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(U16(r, r + count), (U16{'x', 'y', 'z'}));
    ramFreeC(r);
}

TEST(Utf32, OutputIsCutToItsSize)
{
    const auto text = utf16(u"a\U0001F600bc");
    std::uint32_t out[8];
    // Five UTF-16 units make 4 code points, so 5 entries are needed with the terminator and every
    // smaller size must report a cut.
    for (KoSize size = 0; size <= 6; ++size) {
        std::fill(std::begin(out), std::end(out), 0xAAAAAAAAu);
        KoSize needed = 0;
        const int rc = convUTF16ToUTF32(text.data(), -1, out, size, &needed);
        EXPECT_EQ(needed, 4u);
        EXPECT_EQ(rc, size >= 5 ? 0 : 1) << size;
        // One entry is kept for the terminator: size 3 gives two code points and a zero in out[2].
        // Size 0 writes nothing at all.
        const KoSize written = size == 0 ? 0 : std::min<KoSize>(size - 1, 4);
        if (size > 0) {
            EXPECT_EQ(out[written], 0u) << size;
        }
        for (KoSize i = size; i < 8; ++i)
            EXPECT_EQ(out[i], 0xAAAAAAAAu) << size << " overrun at " << i;
    }
    KoSize needed = 0;
    // Without an output array the call returns 1 but still counts.
    EXPECT_EQ(convUTF16ToUTF32(text.data(), -1, nullptr, 10, &needed), 1);
    EXPECT_EQ(needed, 4u);
}

TEST(Utf32, SurrogateAtTheEndOfACountedTextStandsAlone)
{
    const KoWChar text[] = {'a', 0xD83D, 0xDE00, 0};
    std::uint32_t out[4];
    KoSize needed = 0;
    // A count of 2 ends between the halves of the pair. The second half must not be used, so the
    // first is passed through unchanged.
    EXPECT_EQ(convUTF16ToUTF32(text, 2, out, 4, &needed), 0);
    EXPECT_EQ(needed, 2u);
    EXPECT_EQ(out[1], 0xD83Du);
}

TEST(Utf32, DriverStringForAFourByteDriverManager)
{
    const auto text = utf16(u"ab\U0001F600");
    std::uint32_t out[8];
    // Passed both ways: UTF-16 units go in and code points come out, so 4 becomes 3.
    long length = 4;  // units
    EXPECT_EQ(convDriverUTF16StrToDMUTF32Str(text.data(), out, 8, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(out[2], 0x1F600u);
    EXPECT_EQ(out[3], 0u);

    length = -1;
    EXPECT_EQ(convDriverUTF16StrToDMUTF32Str(text.data(), out, 8, &length), 0);
    EXPECT_EQ(length, 3);

    // A length at or above the output size means the whole text; cut output
    // still reports the full count.
    length = 100;
    // Three entries hold "a", "b" and the terminator, so the last code point is cut.
    EXPECT_EQ(convDriverUTF16StrToDMUTF32Str(text.data(), out, 3, &length), 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(out[2], 0u);

    // Cleared so that results of the earlier calls cannot satisfy the checks below.
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(convDriverUTF16StrToDMUTF32Str(text.data(), out, 8, nullptr), 0);
    EXPECT_EQ(out[0], static_cast<std::uint32_t>('a'));
    EXPECT_EQ(out[2], 0x1F600u);
}

}  // namespace
