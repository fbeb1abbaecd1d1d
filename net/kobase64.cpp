/*
 * Converts between bytes and Base64 text through tables passed in by the caller, so another
 * alphabet needs only another pair of tables. Both directions work in groups of three bytes and
 * four characters, write straight to dst and return the position after the last byte written.
 * Neither knows the size of dst, so the caller must provide enough room. Only decoding can fail:
 * it posts an error with the offset and returns null.
 */
#include "net/kobase64.h"

#include "core/koerror.h"
#include "core/komsgno.h"

namespace {

// Six-bit values end at 63, so 255 cannot be mistaken for a decoded one.
constexpr unsigned char kUnmapped = 255;

// Returns null so that the decoder can post the error and leave in one statement.
unsigned char* badCharacter(std::uint64_t offset)
{
    if (KoError* e = addError(KO_MSG_BAD_BASE64))
        *e << static_cast<unsigned long long>(offset);
    return nullptr;
}

} // namespace

const unsigned char base64_encodeMap[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Must remain the inverse of base64_encodeMap: the entry at the code of character number n there
// is n.
const unsigned char base64_decodeMap[256] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  62, 255, 255, 255,  63,
     52,  53,  54,  55,  56,  57,  58,  59,  60,  61, 255, 255, 255, 255, 255, 255,
    255,   0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,
     15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25, 255, 255, 255, 255, 255,
    255,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,
     41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

unsigned char* base64_encode(const unsigned char* src, std::uint32_t len, unsigned char* dst,
                             const unsigned char* alphabet)
{
    std::uint32_t i = 0;
    // Written as a subtraction because i + 3 could wrap around for lengths near 2^32.
    for (; len - i >= 3; i += 3) {
        // Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "Man" is 0x4D616E,
        // giving 19, 22, 5 and 46, or "TWFu".
        const std::uint32_t v = (std::uint32_t(src[i]) << 16) | (std::uint32_t(src[i + 1]) << 8) | src[i + 2];
        *dst++ = alphabet[(v >> 18) & 63];
        *dst++ = alphabet[(v >> 12) & 63];
        *dst++ = alphabet[(v >> 6) & 63];
        *dst++ = alphabet[v & 63];
    }
    const std::uint32_t rest = len - i;
    // One byte left over fills two characters, the second padded with zero bits: "M" becomes
    // "TQ==".
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(src[i]) << 16;
        *dst++ = alphabet[(v >> 18) & 63];
        *dst++ = alphabet[(v >> 12) & 63];
        *dst++ = '=';
        *dst++ = '=';
    } else if (rest == 2) {
        // Two bytes left over fill three characters: "Ma" becomes "TWE=".
        const std::uint32_t v = (std::uint32_t(src[i]) << 16) | (std::uint32_t(src[i + 1]) << 8);
        *dst++ = alphabet[(v >> 18) & 63];
        *dst++ = alphabet[(v >> 12) & 63];
        *dst++ = alphabet[(v >> 6) & 63];
        *dst++ = '=';
    }
    return dst;
}

unsigned char* base64_decode(const unsigned char* src, std::uint32_t len, unsigned char* dst,
                             const unsigned char* decodeTable)
{
    // The 64-bit counter keeps group + 4 from wrapping when len is near 2^32.
    for (std::uint64_t group = 0; group < len; group += 4) {
        // Characters past the end complete a short group as "=".
        unsigned char c[4];
        // The group is copied before anything is written for it, and output never overtakes input,
        // so dst may equal src. A single leftover character fails, because the "=" filled in for
        // the second one is unmapped.
        for (int k = 0; k < 4; ++k)
            c[k] = group + k < len ? src[group + k] : '=';
        const unsigned char w0 = decodeTable[c[0]];
        if (w0 == kUnmapped)
            return badCharacter(group);
        const unsigned char w1 = decodeTable[c[1]];
        if (w1 == kUnmapped)
            return badCharacter(group + 1);
        *dst++ = static_cast<unsigned char>(w0 << 2 | w1 >> 4);
        // Padding ends this group only, and later groups are still decoded: "TQ==TWE=" gives "M"
        // followed by "Ma".
        if (c[2] == '=')
            continue;
        const unsigned char w2 = decodeTable[c[2]];
        if (w2 == kUnmapped)
            return badCharacter(group + 2);
        *dst++ = static_cast<unsigned char>(w1 << 4 | w2 >> 2);
        if (c[3] == '=')
            continue;
        const unsigned char w3 = decodeTable[c[3]];
        if (w3 == kUnmapped)
            return badCharacter(group + 3);
        *dst++ = static_cast<unsigned char>(w2 << 6 | w3);
    }
    return dst;
}
