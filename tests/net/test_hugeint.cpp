// Big integers against OpenSSL's BIGNUM, their edge cases, and the byte
// generators.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <random>
#include <string>
#include <vector>

#include "net/hugeint.h"
#include "net/kocipher.h"
#include "test_error_scope.h"

namespace {

// Encode is used on the magnitude only, as BN_bin2bn reads its bytes as an unsigned big-endian
// number; the sign is put back afterwards. 1200 bytes hold all 300 words of a HugeInteger, and
// shorter values are padded with leading zeros. The caller frees the result.
BIGNUM* toBn(const HugeInteger& h)
{
    HugeInteger m = h.isNegative() ? -h : h;
    std::vector<std::uint8_t> bytes(1200);
    m.Encode(bytes.data(), 1200);
    BIGNUM* bn = BN_bin2bn(bytes.data(), 1200, nullptr);
    BN_set_negative(bn, h.isNegative() ? 1 : 0);
    return bn;
}

std::string text(const BIGNUM* bn)
{
    char* s = BN_bn2hex(bn);
    std::string out = s;
    OPENSSL_free(s);
    return out;
}

// Goes through a BIGNUM so that both sides of a comparison are printed by the same function, with
// the same sign and leading-zero format.
std::string text(const HugeInteger& h)
{
    BIGNUM* bn = toBn(h);
    std::string out = text(bn);
    BN_free(bn);
    return out;
}

// A signed value of up to maxBits bits.
HugeInteger randomValue(std::mt19937& gen, int maxBits)
{
    // From 1 to maxBits, so short operands turn up as well as full-length ones.
    const int bits = 1 + static_cast<int>(gen() % static_cast<unsigned>(maxBits));
    std::vector<std::uint8_t> bytes(static_cast<size_t>((bits + 7) / 8));
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(gen());
    // The first byte is the most significant and may be only partly used. For 13 bits there are
    // two bytes and 13 % 8 = 5, so the mask is 0x1F.
    if (bits % 8 != 0)
        bytes[0] &= static_cast<std::uint8_t>((1u << (bits % 8)) - 1);
    HugeInteger h(bytes.data(), static_cast<int>(bytes.size()));
    if (gen() & 1)
        h.Negate();
    return h;
}

TEST(HugeIntegerAgainstBignum, ArithmeticOnSignedOperandsUpTo4096Bits)
{
    // A fixed seed gives the same operands in each run, so a round number in a failure message can
    // be reproduced.
    std::mt19937 gen(20261213);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 300; ++round) {
        const int bitsX = round < 100 ? 64 : 4096;
        // Every third round has a short second operand of at most 40 bits, which makes long
        // quotients. The longest operands are 4096 and 4095 bits, so a product stays within the
        // 9600 bits a HugeInteger can hold.
        const int bitsY = round % 3 == 0 ? 40 : (round < 100 ? 64 : 2048 + static_cast<int>(gen() % 2048));
        HugeInteger x = randomValue(gen, bitsX);
        HugeInteger y = randomValue(gen, bitsY);
        // Division by zero has its own test; here it would have no BIGNUM result to compare with.
        if (y.isZero())
            y = HugeInteger(3);
        BIGNUM* bx = toBn(x);
        BIGNUM* by = toBn(y);
        BIGNUM* r = BN_new();
        BIGNUM* rem = BN_new();
        BN_add(r, bx, by);
        EXPECT_EQ(text(x.Plus(y)), text(r)) << "plus, round " << round;
        BN_sub(r, bx, by);
        EXPECT_EQ(text(x.Minus(y)), text(r)) << "minus, round " << round;
        BN_mul(r, bx, by, ctx);
        EXPECT_EQ(text(x.Times(y)), text(r)) << "times, round " << round;
        // BN_div rounds toward zero and gives the remainder the sign of the dividend, which is the
        // rule HugeInteger follows too.
        BN_div(r, rem, bx, by, ctx);
        EXPECT_EQ(text(x.DividedBy(y)), text(r)) << "divided, round " << round;
        EXPECT_EQ(text(x.Modulo(y)), text(rem)) << "modulo, round " << round;
        EXPECT_EQ(x.IsLessThan(y), BN_cmp(bx, by) < 0) << round;
        EXPECT_EQ(x.IsGreaterThan(y), BN_cmp(bx, by) > 0) << round;
        BN_free(bx);
        BN_free(by);
        BN_free(r);
        BN_free(rem);
    }
    BN_CTX_free(ctx);
}

TEST(HugeIntegerAgainstBignum, ModPowWithBarrettReduction)
{
    std::mt19937 gen(77);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 24; ++round) {
        const int modBits = round < 12 ? 64 + static_cast<int>(gen() % 512) : 1024 + static_cast<int>(gen() % 3072);
        HugeInteger m = randomValue(gen, modBits);
        if (m.isNegative())
            m.Negate();
        // Replaces a modulus of 0 or 1, for which the residue is undefined or always zero.
        if (m.bitCount() < 2)
            m = HugeInteger(1000003);
        // Up to 64 bits longer than the modulus, so the base itself often has to be reduced first.
        HugeInteger base = randomValue(gen, modBits + 64);
        HugeInteger e = randomValue(gen, round < 12 ? 256 : 64);
        if (e.isNegative())
            e.Negate();
        HugeInteger got = base.modPow(e, m);
        // BN_mod_exp returns a residue that is not negative, so it is given the magnitude and the
        // sign is applied below. For (-2)^3 mod 5 it sees 2^3 = 8, returns 3, and the expected
        // value is -3.
        BIGNUM* bb = toBn(base.isNegative() ? -base : base);
        BIGNUM* be = toBn(e);
        BIGNUM* bm = toBn(m);
        BIGNUM* r = BN_new();
        BN_mod_exp(r, bb, be, bm, ctx);
        // A negative base with an odd exponent gives the negated residue.
        if (base.isNegative() && BN_is_odd(be) && !BN_is_zero(r))
            BN_set_negative(r, 1);
        EXPECT_EQ(text(got), text(r)) << "round " << round;
        BN_free(bb);
        BN_free(be);
        BN_free(bm);
        BN_free(r);
    }
    BN_CTX_free(ctx);
}

TEST(HugeIntegerEdges, ZeroMinusOneAndSmallValues)
{
    HugeInteger zero(0);
    EXPECT_TRUE(zero.Equals(HugeInteger()));
    EXPECT_EQ(zero.bitCount(), 0);
    std::uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    zero.Encode(out, 6);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), std::vector<std::uint8_t>(6, 0));
    HugeInteger minusOne(-1);
    // Negative numbers are two's complement over the full width, so -1 is 300 words of ones and
    // its bit count is 300 * 32 = 9600. Negating it must bring the count back to a single word.
    EXPECT_EQ(minusOne.count, 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(minusOne.words[i], 0xFFFFFFFFu);
    EXPECT_EQ(minusOne.bitCount(), 9600);
    minusOne.Negate();
    EXPECT_EQ(minusOne.count, 1);
    EXPECT_EQ(minusOne.words[0], 1u);
    HugeInteger d = HugeInteger(2).Minus(HugeInteger(3));
    EXPECT_TRUE(d.isNegative());
    // Adding 1 to -1 carries through all 300 words. The result has to shrink to one zero word, not
    // keep the long count.
    HugeInteger back = d.Plus(HugeInteger(1));
    EXPECT_TRUE(back.isZero());
    EXPECT_EQ(back.count, 1);
    // Bytes come most significant first. The 1 has four bytes after it, so the value is 2^32: two
    // words, with 1 in the upper. Encoding into 8 bytes pads on the left, which puts it at index
    // 3.
    const std::uint8_t bytes[] = {0, 0, 1, 0, 0, 0, 0};
    HugeInteger decoded(bytes, 7);
    EXPECT_EQ(decoded.count, 2);
    EXPECT_EQ(decoded.words[1], 1u);
    EXPECT_EQ(decoded.words[0], 0u);
    std::uint8_t enc[8] = {};
    decoded.Encode(enc, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(enc, enc + 8), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 0}));
    // Word arrays are given most significant first but stored least significant first. The two
    // leading zeros are dropped, so 5 lands in words[1].
    const std::uint32_t words[] = {0, 0, 5, 6};
    HugeInteger fromWords(words, 4);
    EXPECT_EQ(fromWords.count, 2);
    EXPECT_EQ(fromWords.words[1], 5u);
    EXPECT_EQ(HugeInteger(7L).AsS32(), 7);
    EXPECT_EQ(HugeInteger(-7).AsS32(), -7);
}

TEST(HugeIntegerEdges, DivisionSignsAndZeroDivisor)
{
    // Quotients round toward zero and remainders take the sign of the dividend: -7 = 3 * -2 - 1.
    // Rounding down would have given -3 and 2.
    EXPECT_EQ(HugeInteger(-7).Modulo(HugeInteger(3)).AsS32(), -1);
    EXPECT_EQ(HugeInteger(-7).DividedBy(HugeInteger(3)).AsS32(), -2);
    EXPECT_EQ(HugeInteger(7).DividedBy(HugeInteger(-3)).AsS32(), -2);
    EXPECT_EQ(HugeInteger(2).Modulo(HugeInteger(5)).AsS32(), 2);
    EXPECT_EQ(HugeInteger(-2).Modulo(HugeInteger(5)).AsS32(), -2);
    EXPECT_EQ(HugeInteger(100).Modulo(7), 2);
    ErrorListScope scope;
    // A zero divisor gives zero and posts an error. Modulo and modPow with a zero modulus do the
    // same, adding one error each.
    EXPECT_TRUE(HugeInteger(5).DividedBy(HugeInteger()).isZero());
    EXPECT_EQ(scope.lastNumber(), 209);
    EXPECT_EQ(scope.list().getLastError()->getOdbcErrorNumber(), 60);
    EXPECT_TRUE(HugeInteger(5).Modulo(HugeInteger(0)).isZero());
    EXPECT_EQ(scope.count(), 2u);
    EXPECT_TRUE(HugeInteger(5).modPow(HugeInteger(2), HugeInteger()).isZero());
    EXPECT_EQ(scope.count(), 3u);
}

TEST(HugeIntegerEdges, ModPowSpecialCases)
{
    EXPECT_TRUE(HugeInteger(12345).modPow(HugeInteger(0), HugeInteger(97)).Equals(HugeInteger(1)));
    EXPECT_TRUE(HugeInteger(1).modPow(HugeInteger(1000000), HugeInteger(97)).Equals(HugeInteger(1)));
    // The sign of the modulus is ignored: 4^13 = 67108864 leaves 445 when divided by 497.
    EXPECT_TRUE(HugeInteger(4).modPow(HugeInteger(13), HugeInteger(-497)).Equals(HugeInteger(445)));
    EXPECT_TRUE(HugeInteger(-2).modPow(HugeInteger(3), HugeInteger(5)).Equals(HugeInteger(-3)));
    EXPECT_TRUE(HugeInteger(-2).modPow(HugeInteger(2), HugeInteger(5)).Equals(HugeInteger(4)));
    // A zero exponent normally gives 1, but with modulus 1 the result must still be reduced to 0.
    EXPECT_TRUE(HugeInteger(5).modPow(HugeInteger(0), HugeInteger(1)).isZero()) << "everything is 0 mod 1";
}

TEST(HugeIntegerEdges, ShiftsAndMaxPositive)
{
    // The first word is the most significant, so the value is 0xAABBCCDD11223344. Shifting right
    // by 32 leaves the upper word and lowers the count to 1.
    const std::uint32_t words[] = {0xAABBCCDD, 0x11223344};
    HugeInteger v(words, 2);
    v >>= 32;
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.words[0], 0xAABBCCDDu);
    HugeInteger w(words, 2);
    // The top four bits are lost, because the result is kept in two words: 0xABBCCDD112233440.
    w <<= 4;
    EXPECT_EQ(w.count, 2) << "the count does not grow";
    EXPECT_EQ(w.words[1], 0xABBCCDD1u);
    EXPECT_EQ(w.words[0], 0x12233440u);
    w >>= 100;
    EXPECT_TRUE(w.isZero());
    const struct {
        int bytes;
        int count;
        std::uint32_t top;
    } maxes[] = {{1, 1, 0x7F}, {2, 1, 0x7FFF}, {3, 1, 0x7FFFFF}, {4, 1, 0x7FFFFFFF}, {5, 2, 0x7F}, {8, 2, 0x7FFFFFFF}};
    for (const auto& m : maxes) {
        HugeInteger h;
        h.SetToMaxPositive(m.bytes);
        EXPECT_EQ(h.count, m.count) << m.bytes;
        EXPECT_EQ(h.words[h.count - 1], m.top) << m.bytes;
        EXPECT_EQ(h.bitCount(), m.bytes * 8 - 1);
    }
    EXPECT_TRUE(HugeInteger::One().Equals(HugeInteger(1)));
}

TEST(HugeIntegerEdges, BitFunctions)
{
    EXPECT_EQ(HugeInteger::Parity(0), 0u);
    EXPECT_EQ(HugeInteger::Parity(7), 1u);
    EXPECT_EQ(HugeInteger::Parity(0x80000001u), 0u);
    EXPECT_EQ(HugeInteger::BytePrecision(0), 0u);
    EXPECT_EQ(HugeInteger::BytePrecision(0x100), 2u);
    EXPECT_EQ(HugeInteger::BytePrecision(0xFFFFFFFFu), 4u);
    for (unsigned bit = 0; bit < 32; ++bit)
        EXPECT_EQ(HugeInteger::BitPrecision(1u << bit), bit + 1);
    EXPECT_EQ(HugeInteger::BitPrecision(0), 0u);
    // The full width is a case of its own, since shifting a 32-bit value by 32 to build a mask is
    // undefined in C++.
    EXPECT_EQ(HugeInteger::Crop(0xDEADBEEFu, 32), 0xDEADBEEFu);
    EXPECT_EQ(HugeInteger::Crop(0xDEADBEEFu, 8), 0xEFu);
    EXPECT_EQ(HugeInteger::Crop(0xDEADBEEFu, 0), 0u);
}

TEST(RandomGenerators, MinimalStandardSequence)
{
    RandomNumberGenerator g(1);
    g.GenerateByte();
    EXPECT_EQ(g.seed, 48271u);
    // Each byte moves the seed one step: seed * 48271 mod 2^31 - 1. From 48271 this is 2330089441
    // - 2147483647 = 182605794.
    g.GenerateByte();
    EXPECT_EQ(g.seed, 182605794u);
    // The 10,000th value from seed 1 (Park and Miller's check, with a = 48271).
    RandomNumberGenerator h(1);
    h.DiscardBytes(10000);
    EXPECT_EQ(h.seed, 399268537u);
    RandomNumberGenerator z(0);
    EXPECT_NE(z.seed, 0u) << "zero would repeat forever";
    RandomNumberGenerator a;
    RandomNumberGenerator b;
    EXPECT_NE(a.seed, b.seed) << "seeded from getrandom";
}

TEST(RandomGenerators, RangesAndRandomize)
{
    RandomNumberGenerator g(12345);
    const std::uint32_t before = g.seed;
    EXPECT_EQ(g.GenerateU32(5, 5), 5u);
    EXPECT_EQ(g.seed, before) << "an empty range draws nothing";
    for (int i = 0; i < 500; ++i) {
        const std::uint32_t v = g.GenerateU32(10, 300);
        EXPECT_GE(v, 10u);
        EXPECT_LE(v, 300u);
        EXPECT_LE(g.GenerateBit(), 1u);
    }
    // Lengths below, at and beyond a byte and a word boundary, where masking of the top bits could
    // go wrong. The result may be shorter than asked but never longer.
    for (int bits : {1, 7, 8, 33, 1000}) {
        HugeInteger h;
        h.Randomize(g, bits);
        EXPECT_LE(h.bitCount(), bits);
        EXPECT_FALSE(h.isNegative());
    }
    // Both ends of the range are allowed results, so the checks reject only values below 1000 or
    // above 1010.
    const HugeInteger lo(1000);
    const HugeInteger hi(1010);
    for (int i = 0; i < 100; ++i) {
        HugeInteger h;
        h.Randomize(g, lo, hi);
        EXPECT_FALSE(h.IsLessThan(lo));
        EXPECT_FALSE(h.IsGreaterThan(hi));
    }
}

TEST(RandomGenerators, SecureGeneratorUsesOpenSslOrGetrandom)
{
    ErrorListScope scope;
    KoCipherAPI api;
    KoCipherCallMapper* b = api.getCipherCallMapper();
    ASSERT_NE(b, nullptr);
    SecureRandomNumberGenerator secure(b);
    // Both buffers start as 64 zero bytes, so a generator that wrote nothing would leave them
    // equal and fail the first comparison.
    std::vector<std::uint8_t> one(64);
    std::vector<std::uint8_t> two(64);
    secure.GenerateBlock(one.data(), 64);
    secure.GenerateBlock(two.data(), 64);
    EXPECT_NE(one, two);
    const std::uint32_t seedBefore = secure.seed;
    SecureRandomNumberGenerator unbound(nullptr);
    unbound.GenerateBlock(one.data(), 64);
    unbound.GenerateBlock(two.data(), 64);
    EXPECT_NE(one, two);
    EXPECT_EQ(secure.seed, seedBefore) << "the generator's own sequence is not used";
}

} // namespace
