/*
 * Computes an MD5 digest over a message counted in bits, which therefore need not end on a byte
 * boundary. Whole 64-byte blocks go through compress straight from the caller's memory; the rest
 * is padded in a local buffer and takes one or two more calls. The state words chain the blocks,
 * so these must be fed in message order.
 */
#include "net/komd5.h"

#include <cstring>

namespace {

constexpr std::uint32_t kInit[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// floor(|sin(i + 1)| * 2^32)
constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr unsigned char kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, since a shift by 32 is undefined; the values in kShift run from 4 to 23.
inline std::uint32_t rotl(std::uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

// Mixes one 64-byte block into state. The words are put together byte by byte, low byte first, so
// block alignment and host byte order do not matter.
void compress(std::uint32_t state[4], const unsigned char* block)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        const unsigned char* p = block + 4 * i;
        x[i] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const std::uint32_t next = b + rotl(a + f + kT[i] + x[g], kShift[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5(const std::uint32_t* message, std::uint32_t bitLength, std::uint32_t* digest)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message);
    std::uint32_t state[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};

    const std::uint32_t fullBlocks = bitLength / 512;
    for (std::uint32_t i = 0; i < fullBlocks; ++i)
        compress(state, bytes + 64 * i);

    // Tail: fewer than 512 bits, then the padding bit and the length.
    const std::uint32_t tailBits = bitLength % 512;
    const std::uint32_t tailBytes = tailBits / 8;
    const unsigned partial = tailBits % 8;
    const unsigned char* tail = bytes + 64 * fullBlocks;
    unsigned char last[128];
    std::memset(last, 0, sizeof last);
    std::memcpy(last, tail, tailBytes);
    if (partial != 0) {
        // With 3 bits left, keep is 0xE0 and the padding bit 0x10, so the unused low bits of the
        // last byte stay out of the digest.
        const unsigned char keep = static_cast<unsigned char>(0xFF00u >> partial);
        last[tailBytes] = static_cast<unsigned char>((tail[tailBytes] & keep) | (0x80u >> partial));
    } else {
        last[tailBytes] = 0x80;
    }
    // The length fills the last 8 bytes of a block: a tail of 447 bits plus the padding bit still
    // fits before it, 448 bits need a second block.
    const unsigned blocks = tailBits >= 448 ? 2 : 1;
    unsigned char* lengthField = last + 64 * blocks - 8;
    // bitLength has 32 bits, so the upper four length bytes keep the zeros of the memset.
    for (int i = 0; i < 4; ++i)
        lengthField[i] = static_cast<unsigned char>(bitLength >> (8 * i));
    compress(state, last);
    if (blocks == 2)
        compress(state, last + 64);

    for (int i = 0; i < 4; ++i)
        digest[i] = state[i];
}
