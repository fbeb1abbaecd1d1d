// MD5 over bit-length messages.

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/komd5.h"
#include "test_case_name.h"

namespace {

// Checks an MD5 function whose length argument counts bits, not bytes, by comparing lower-case hex
// digests. Published RFC 1321 digests and OpenSSL's one-shot call cover whole-byte messages. For
// lengths that end inside a byte, a reference pads the message by hand and feeds the blocks to
// OpenSSL's compression step. Random messages come from fixed seeds, so a failing length fails
// again on the next run.
typedef std::vector<unsigned char> Bytes;

// Digest bytes of our MD5 over a heap copy of exactly the bytes it may read.
std::string md5Hex(const Bytes& message, std::uint32_t bits)
{
    // Rounds up to whole bytes: 9 bits give (9 + 7) / 8 = 2, 8 bits give 1. The message must hold
    // at least that many bytes.
    Bytes exact(message.begin(), message.begin() + (bits + 7) / 8);
    // malloc returns storage aligned for the word pointer that MD5 takes. The extra byte keeps the
    // request above zero for an empty message, where malloc may return null.
    std::uint32_t* copy = static_cast<std::uint32_t*>(std::malloc(exact.size() + 1));
    if (!exact.empty())
        std::memcpy(copy, exact.data(), exact.size());
    std::uint32_t digest[4];
    MD5(copy, bits, digest);
    std::free(copy);
    std::string out;
    char h[3];
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i) {
            // Each word is printed low byte first, whatever the host's byte order: 0xd98c1dd4
            // becomes d41d8cd9.
            std::snprintf(h, sizeof h, "%02x", (digest[w] >> (8 * i)) & 0xFF);
            out += h;
        }
    return out;
}

std::string toHex(const unsigned char* d, size_t n)
{
    std::string out;
    char h[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(h, sizeof h, "%02x", d[i]);
        out += h;
    }
    return out;
}

std::string opensslMd5(const Bytes& m)
{
    unsigned char d[16];
    unsigned int len = 0;
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(1, EVP_Digest(m.data(), m.size(), d, &len, EVP_md5(), nullptr));
    return toHex(d, 16);
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct Rfc1321Case {
    const char* message;
    const char* digest;
};

// RFC 1321 appendix A.5.
const Rfc1321Case kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5Suite : public ::testing::TestWithParam<Rfc1321Case> {};

TEST_P(Md5Suite, MatchesRfc1321)
{
    const Bytes m = text(GetParam().message);
    EXPECT_EQ(GetParam().digest, md5Hex(m, static_cast<std::uint32_t>(8 * m.size())));
}

INSTANTIATE_TEST_SUITE_P(AppendixA5, Md5Suite, ::testing::ValuesIn(kSuite),
                         [](const auto& p) {
                             return kotest::uniqueName(kSuite, p.index, [](const auto& c) {
                                 return kotest::caseName(c.message);
                             });
                         });

// Every byte length around the one- and two-block padding edges (448, 504,
// 512, 1024 bits among them) against OpenSSL.
TEST(Md5, ByteLengthsAgreeWithOpenSsl)
{
    std::mt19937 gen(1321);
    // 55 bytes still fit one block with the marker byte and the count (55 + 1 + 8 = 64); 56 bytes
    // need a second.
    for (size_t len = 0; len <= 200; ++len) {
        Bytes m(len);
        for (auto& b : m)
            b = static_cast<unsigned char>(gen());
        ASSERT_EQ(opensslMd5(m), md5Hex(m, static_cast<std::uint32_t>(8 * len))) << len << " bytes";
    }
}

// RFC 1321 on a bit string: the message bits, a 1 bit, zeros to 448 mod 512,
// the 64-bit little-endian bit count; compressed with OpenSSL's block function.
std::string referenceBits(const Bytes& message, std::uint32_t bits)
{
    Bytes padded((bits + 7) / 8, 0);
    if (!padded.empty())
        std::memcpy(padded.data(), message.data(), padded.size());
    const unsigned partial = bits % 8;
    if (partial) {
        // For 11 bits partial is 3: 0xFF00 >> 3 leaves 0xE0 in the low byte, keeping the top three
        // bits, and 0x80 >> 3 = 0x10 sets the marker bit right below them.
        padded.back() &= static_cast<unsigned char>(0xFF00u >> partial);
        padded.back() |= static_cast<unsigned char>(0x80u >> partial);
    } else {
        // A whole-byte message has no spare bit, so the marker takes a byte of its own. This
        // branch also covers zero bits, where back() on the empty vector would be undefined.
        padded.push_back(0x80);
    }
    while (padded.size() % 64 != 56)
        padded.push_back(0);
    // Widened to 64 bits first, since shifting a 32-bit value by 32 or more is undefined.
    for (int i = 0; i < 8; ++i)
        padded.push_back(static_cast<unsigned char>(static_cast<std::uint64_t>(bits) >> (8 * i)));
    MD5_CTX ctx;
    MD5_Init(&ctx);
    // MD5_Transform compresses one 64-byte block and adds no padding. MD5_Final would pad a second
    // time, so the state words are read straight from the context.
    for (size_t off = 0; off < padded.size(); off += 64)
        MD5_Transform(&ctx, padded.data() + off);
    const std::uint32_t words[4] = {ctx.A, ctx.B, ctx.C, ctx.D};
    unsigned char d[16];
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            d[4 * w + i] = static_cast<unsigned char>(words[w] >> (8 * i));
    return toHex(d, 16);
}

TEST(Md5, PartialLastByteUsesItsTopBits)
{
    std::mt19937 gen(7);
    // 140 bytes are 1120 bits, enough for the longest length below, 1111.
    Bytes m(140);
    for (auto& b : m)
        b = static_cast<unsigned char>(gen());
    const std::uint32_t lengths[] = {1, 7, 9, 15, 441, 447, 449, 455, 503, 505, 511, 513, 959, 1023, 1025, 1111};
    for (std::uint32_t bits : lengths)
        EXPECT_EQ(referenceBits(m, bits), md5Hex(m, bits)) << bits << " bits";
    // Byte-aligned lengths agree with the byte reference too.
    for (std::uint32_t bits : {0u, 8u, 448u, 504u, 512u, 1024u})
        EXPECT_EQ(referenceBits(m, bits), md5Hex(m, bits)) << bits << " bits";
}

TEST(Md5, BitsBelowTheKeptOnesAreIgnored)
{
    const Bytes a = {0xAB, 0xFF};
    const Bytes b = {0xAB, 0xE0};
    // 11 bits are the first byte plus three bits, and 0xFF and 0xE0 share their top three. The
    // twelfth bit is 1 in the first and 0 in the second.
    EXPECT_EQ(md5Hex(a, 11), md5Hex(b, 11));
    EXPECT_NE(md5Hex(a, 12), md5Hex(b, 12));
}

} // namespace
