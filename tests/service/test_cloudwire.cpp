// Compressed integers: the worked encodings, the edges of every form, and
// random round trips of the writers against the readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "core/ramgbvar.h"
#include "service/cloudreader.h"
#include "service/cloudwire.h"
#include "service/cloudwriter.h"
#include "wire_support.h"

using namespace wiretest;

namespace {

// One row of the table: a value and the exact bytes it must take, written as text for hex(), which
// skips the blanks between the pairs.
struct Worked {
    std::int64_t value;
    const char* bytes;
};

// A lead byte from 0x10 up is the value plus 19: -3 is 10, 0 is 13, 236 is ff. Leads 0 to 7 hold a
// larger value less a base, in 1 to 8 big-endian bytes, and leads 8 to 15 do the same for the
// magnitude of a value below -3. So 1000 takes lead 1 with base 493, and 1000 - 493 = 507 is 01
// fb. Most rows sit on the first or last value of a form.
const Worked kWorked[] = {
    {0, "13"},
    {-1, "12"},
    {-2, "11"},
    {-3, "10"},
    {236, "ff"},
    {237, "00 00"},
    {492, "00 ff"},
    {493, "01 00 00"},
    {1000, "01 01 fb"},
    {66029, "02 00 00 00"},
    {16843245, "03 00 00 00 00"},
    {2147483647, "03 7e fe fe 12"},
    {-4, "08 00"},
    {-259, "08 ff"},
    {-260, "09 00 00"},
    {-65796, "0a 00 00 00"},
    {-2147483647 - 1, "0b 7e fe fe fc"},
    {4311810541LL, "04 00 00 00 00 00"},
    {std::numeric_limits<std::int64_t>::max(), "07 7e fe fe fe fe fe fe 12"},
    {std::numeric_limits<std::int64_t>::min(), "0f 7e fe fe fe fe fe fe fc"},
    {1, "14"},
    {18, "25"},
    {88, "6b"},
};

// WireTest is needed besides the table parameter because a value too wide for 32 bits is reported
// through the thread's error list.
class WorkedEncoding : public WireTest, public ::testing::WithParamInterface<Worked> {};

TEST_P(WorkedEncoding, WritersAndReadersAgreeWithTheTable)
{
    const Worked& c = GetParam();
    Bytes expected = hex(c.bytes);
    unsigned char out[kCloudMaxIntegerSize + 1] = {};
    unsigned n = writeCompressedInteger64(c.value, out);
    EXPECT_EQ(toHex(expected.data(), expected.size()), toHex(out, n));
    EXPECT_EQ(c.value, readCompressedInteger64(expected.data()));
    // The size must follow from the lead byte alone, since a reader has to know how many bytes to
    // wait for before it has them.
    EXPECT_EQ(expected.size(), compressedIntegerSize(expected[0]));

    CloudWireReader wide(expected.data(), expected.size());
    std::int64_t value64 = 0;
    ASSERT_EQ(0, wide.readLength(&value64));
    EXPECT_EQ(c.value, value64);
    EXPECT_EQ(expected.size(), wide.offset());

    // The same bytes go to the 32-bit overload. Rows outside the 32-bit range must fail there
    // although the 64-bit read has just succeeded.
    bool fits32 = c.value >= INT32_MIN && c.value <= INT32_MAX;
    CloudWireReader narrowReader(expected.data(), expected.size());
    std::int32_t value32 = 0;
    EXPECT_EQ(fits32 ? 0 : 1, narrowReader.readLength(&value32));
    if (fits32) {
        EXPECT_EQ(c.value, value32);
        EXPECT_EQ(c.value, readCompressedInteger32(expected.data()));
        unsigned char out32[kCloudMaxInteger32Size + 1] = {};
        unsigned n32 = writeCompressedInteger32(static_cast<std::int32_t>(c.value), out32);
        EXPECT_EQ(toHex(expected.data(), expected.size()), toHex(out32, n32));
        EXPECT_LE(n32, kCloudMaxInteger32Size);
    } else {
        // The catalogue text for 1204 in these tests is nothing but its first argument, so
        // lastText() shows the argument itself.
        EXPECT_TRUE(lastIs(60, 1204, false));
        EXPECT_EQ("Compressed length overflow", lastText());
        // A refused length leaves the reader in front of the field, not behind it or in the
        // middle.
        EXPECT_EQ(0u, narrowReader.offset());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WorkedEncoding, ::testing::ValuesIn(kWorked));

// Bases computed here from their rule: each is the previous plus the range of
// the previous form.
struct Form {
    unsigned char lead;
    unsigned bytes;
    // Smallest magnitude of the form; the bytes after the lead hold the magnitude less this base.
    std::uint64_t base;
};

// Starts just past the one-byte range, at 237 and at magnitude 4, and adds 256, 65536 and so on:
// the positive bases run 237, 493, 66029 and the negative ones 4, 260, 65796.
std::vector<Form> forms()
{
    std::vector<Form> out;
    std::uint64_t positive = 237;
    std::uint64_t negative = 4;
    for (unsigned k = 0; k < 8; ++k) {
        out.push_back({static_cast<unsigned char>(k), k + 1, positive});
        out.push_back({static_cast<unsigned char>(8 + k), k + 1, negative});
        // No base follows the eight-byte form, and its range would need a shift by 64, which is
        // undefined.
        if (k < 7) {
            positive += 1ULL << (8 * (k + 1));
            negative += 1ULL << (8 * (k + 1));
        }
    }
    return out;
}

std::int64_t signedOf(const Form& f, std::uint64_t magnitude)
{
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become the lowest 64-bit value
    // without signed overflow.
    return f.lead < 8 ? static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(0ULL - magnitude);
}

TEST(CompressedIntegerForms, FirstAndLastValueOfEveryFormTakeThatForm)
{
    for (const Form& f : forms()) {
        SCOPED_TRACE(static_cast<int>(f.lead));
        std::uint64_t span = f.bytes == 8 ? 0 : (1ULL << (8 * f.bytes));
        // An eight-byte form ends where the signed type does, at 2^63 - 1 or 2^63, not where its
        // bytes run out. The shorter forms end at base + span - 1: lead 0 at 237 + 256 - 1 = 492.
        std::uint64_t lastMagnitude = f.bytes == 8 ? (f.lead < 8 ? 0x7fffffffffffffffULL : 0x8000000000000000ULL)
                                                   : f.base + span - 1;
        for (std::uint64_t magnitude : {f.base, f.base + 1, lastMagnitude - 1, lastMagnitude}) {
            std::int64_t v = signedOf(f, magnitude);
            unsigned char out[kCloudMaxIntegerSize];
            unsigned n = writeCompressedInteger64(v, out);
            EXPECT_EQ(f.lead, out[0]) << v;
            EXPECT_EQ(f.bytes + 1, n) << v;
            std::int64_t back = 0;
            EXPECT_EQ(0, decodeCompressedInteger(out, n, &back));
            EXPECT_EQ(v, back);
        }
        // One below the form's first value still takes the form before it.
        std::int64_t before = signedOf(f, f.base - 1);
        unsigned char out[kCloudMaxIntegerSize];
        unsigned n = writeCompressedInteger64(before, out);
        // The form before has one payload byte less, so its total length equals this form's
        // payload: 492 takes 2 bytes while 493 takes 3. For leads 0 and 8 the value before is a
        // single byte.
        EXPECT_EQ(f.bytes, n) << before;
    }
}

TEST(CompressedIntegerForms, ValuesBeyondSixtyFourBitsAreRefused)
{
    // Lead 7 with every value bit set would be above 2^63 - 1.
    Bytes big = hex("07 ff ff ff ff ff ff ff ff");
    std::int64_t v = 0;
    EXPECT_EQ(1, decodeCompressedInteger(big.data(), 9, &v));
    // Lead 15: the largest magnitude is 2^63; one more is refused.
    Bytes lowest = hex("0f 7e fe fe fe fe fe fe fc");
    EXPECT_EQ(0, decodeCompressedInteger(lowest.data(), 9, &v));
    EXPECT_EQ(std::numeric_limits<std::int64_t>::min(), v);
    // Differs from the accepted bytes by one in the last place, which makes the magnitude 2^63 +
    // 1.
    Bytes below = hex("0f 7e fe fe fe fe fe fe fd");
    EXPECT_EQ(1, decodeCompressedInteger(below.data(), 9, &v));
    // A size that does not match the lead is refused.
    EXPECT_EQ(1, decodeCompressedInteger(lowest.data(), 5, &v));
}

// Values spread over every size: a random bit width, then random bits.
std::int64_t randomValue(std::mt19937_64& rng)
{
    unsigned width = static_cast<unsigned>(rng() % 64);
    // A width of w keeps the low w + 1 bits: 0 keeps one bit, 62 keeps 63 and 63 keeps all. Plain
    // 64-bit random numbers would almost always land in the longest form.
    std::uint64_t bits = rng() & (width == 63 ? ~0ULL : ((2ULL << width) - 1));
    return (rng() & 1) ? static_cast<std::int64_t>(bits) : static_cast<std::int64_t>(0ULL - bits);
}

TEST(CompressedIntegerRoundTrip, RandomValuesThroughWriterAndReader)
{
    // The fixed seed makes a failing value come back on the next run.
    std::mt19937_64 rng(20261213);
    for (int i = 0; i < 20000; ++i) {
        std::int64_t v = randomValue(rng);
        unsigned char out[kCloudMaxIntegerSize];
        unsigned n = writeCompressedInteger64(v, out);
        ASSERT_EQ(n, compressedIntegerSize(out[0])) << v;
        ASSERT_EQ(v, readCompressedInteger64(out)) << v;
        std::int64_t back = 0;
        ASSERT_EQ(0, decodeCompressedInteger(out, n, &back));
        ASSERT_EQ(v, back);
        // The shortest form: one byte less would not reach v.
        if (n > 1) {
            unsigned char shorter[kCloudMaxIntegerSize];
            // The neighbour nearer to zero must not need more bytes than v. Zero never gets here,
            // because it takes a single byte.
            unsigned m = writeCompressedInteger64(v > 0 ? v - 1 : v + 1, shorter);
            ASSERT_LE(m, n);
        }
    }
}

class WriterReaderRoundTrip : public WireTest {};

TEST_F(WriterReaderRoundTrip, RandomSequencesOfFields)
{
    std::mt19937_64 rng(7);
    for (int round = 0; round < 200; ++round) {
        // Steps of 1 to 7 bytes make the buffer grow many times within a round, so fields are
        // written across growth.
        CloudWireWriter writer(1 + rng() % 7);
        std::vector<std::int64_t> ints;
        std::vector<std::u16string> texts;
        // The stream carries no field types, so the order of the kinds is kept here and replayed
        // when reading.
        std::vector<int> kinds;
        for (int i = 0; i < 40; ++i) {
            int kind = static_cast<int>(rng() % 3);
            kinds.push_back(kind);
            if (kind == 0) {
                ints.push_back(randomValue(rng));
                ASSERT_EQ(0, writer.writeCompressedInteger(ints.back()));
            } else if (kind == 1) {
                std::u16string t;
                // The count may be 0, so empty texts are covered too; they must come back as an
                // empty string, not as null.
                for (unsigned n = static_cast<unsigned>(rng() % 12); n > 0; --n) {
                    // ASCII, two- and three-byte characters and a surrogate pair.
                    static const char16_t pick[] = {u'a', u'Z', 0x00e9, 0x20ac, 0x4e2d};
                    unsigned r = static_cast<unsigned>(rng() % 6);
                    if (r < 5) {
                        t.push_back(pick[r]);
                    } else {
                        t.push_back(0xd83d);
                        t.push_back(0xde00);
                    }
                }
                texts.push_back(t);
                ASSERT_EQ(0, writer.writeString(wc(t)));
            } else {
                ASSERT_EQ(0, writer.writeU8a(static_cast<unsigned char>(round)));
            }
        }
        CloudWireReader reader(writer.data(), writer.length());
        std::size_t ii = 0;
        std::size_t ti = 0;
        for (int kind : kinds) {
            if (kind == 0) {
                std::int64_t v = 0;
                ASSERT_EQ(0, reader.readLength(&v));
                ASSERT_EQ(ints[ii++], v);
            } else if (kind == 1) {
                KoWChar* t = nullptr;
                ASSERT_EQ(0, reader.readString(&t, nullptr));
                ASSERT_NE(nullptr, t);
                EXPECT_EQ(texts[ti++], fromW(t));
                // The string returned by readString belongs to the caller.
                ramFreeC(t);
            } else {
                unsigned char b = 0;
                ASSERT_EQ(0, reader.readU8(&b));
                ASSERT_EQ(static_cast<unsigned char>(round), b);
            }
        }
        // Nothing may be left over: a field read too short would show up here even if its value
        // was right.
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(0u, list.getCount());
    }
}

} // namespace
