/*
 * Computes CRC-32 register updates from a table built at compile time, and scrambles or restores
 * buffers of 8-bit or 16-bit elements in place. The encrypt and decrypt overloads share one
 * template, which either complements elements or, in keyed mode, builds a 16-element key and runs
 * a TEA variant over pairs of elements. That key starts from the default one, which the
 * environment can replace, and the caller's text is then laid over its front. Restoring has to
 * undo the pairs last to first, because with an odd count the last pair shares buf[0] with the
 * first.
 */
#include "net/koscramble.h"

#include <cstdlib>
#include <string.h>

namespace {

struct CrcTable {
    std::uint32_t t[256];
};

// Entry i is the register after byte i has been shifted out low bit first. For i = 128, seven
// plain shifts give 1 and the eighth gives 0xEDB88320.
constexpr CrcTable makeCrcTable()
{
    CrcTable table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        table.t[i] = r;
    }
    return table;
}

constexpr CrcTable kCrcTable = makeCrcTable();

// Built-in default key; values scrambled elsewhere with another key or
// round constant will not unscramble.
constexpr unsigned char kBuiltInKey[16] = {0xDE, 0x34, 0x57, 0x78, 0x5C, 0x3A, 0x16, 0x73,
                                           0x4F, 0x0F, 0x6D, 0x74, 0x97, 0x8A, 0x86, 0x44};
constexpr unsigned kRoundConstant = 0x9E;
constexpr int kRounds = 32;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHighSurrogate(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
bool isLowSurrogate(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The terminator is copied too: a two-character key sets k[0] and k[1], zeroes k[2] and leaves
// k[3] to k[15] at their defaults. An empty key therefore differs from a null one, as it zeroes
// k[0].
template <typename T>
void buildKey(T k[16], const T* key)
{
    unsigned char defaults[16];
    scrambleDefaultKey(defaults);
    for (int i = 0; i < 16; ++i)
        k[i] = defaults[i];
    // A plain memset of a dying local may be optimized away; explicit_bzero is not.
    explicit_bzero(defaults, sizeof defaults);
    if (key == nullptr)
        return;
    // Room for 14 characters and the terminator.
    int n = 0;
    while (n < 14 && key[n] != 0) {
        k[n] = key[n];
        ++n;
    }
    // Keeps the cut at 14 from splitting a UTF-16 surrogate pair: n drops to 13 and the terminator
    // replaces the high half. Reading key[14] is within the text, since key[13] was not the
    // terminator.
    if (sizeof(T) == 2 && n == 14 && isHighSurrogate(k[13]) && isLowSurrogate(key[14]))
        --n;
    k[n] = 0;
}

// TEA on w-bit words (w = 8 or 16 by T) with an 8-bit running sum.
template <typename T>
void teaEncipher(T& y, T& z, const T* k)
{
    unsigned char sum = 0;
    for (int round = 0; round < kRounds; ++round) {
        sum = static_cast<unsigned char>(sum + kRoundConstant);
        y = static_cast<T>(y + ((T(z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1])));
        // Uses the y just updated, so teaDecipher must restore z before y.
        z = static_cast<T>(z + ((T(y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3])));
    }
}

template <typename T>
void teaDecipher(T& y, T& z, const T* k)
{
    // The sum teaEncipher ends with: 32 * 158 = 5056, which is 192 modulo 256.
    unsigned char sum = static_cast<unsigned char>(kRounds * kRoundConstant);
    for (int round = 0; round < kRounds; ++round) {
        z = static_cast<T>(z - ((T(y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3])));
        y = static_cast<T>(y - ((T(z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1])));
        sum = static_cast<unsigned char>(sum - kRoundConstant);
    }
}

template <typename T>
void complement(T* buf, unsigned long count, bool keepNewline)
{
    for (unsigned long i = 0; i < count; ++i) {
        if (!(keepNewline && buf[i] == 10))
            buf[i] = static_cast<T>(~buf[i]);
    }
}

// Pair p is (buf[2p], buf[2p+1]); an odd count wraps the last pair round to buf[0].
template <typename T>
void scramblePair(T* buf, unsigned long count, unsigned long p, const T* k, bool forward)
{
    const unsigned long j = 2 * p;
    T& y = buf[j];
    T& z = j + 1 < count ? buf[j + 1] : buf[0];
    T yy = y;
    T zz = z;
    if (forward)
        teaEncipher(yy, zz, k);
    else
        teaDecipher(yy, zz, k);
    y = yy;
    z = zz;
}

template <typename T>
int scramble(T* buf, unsigned long count, unsigned short mode, const T* key, bool forward)
{
    if (buf == nullptr || count == 0)
        return 0;
    if (mode == SCRAMBLE_COMPLEMENT || mode == SCRAMBLE_COMPLEMENT_KEEP_NL) {
        complement(buf, count, mode == SCRAMBLE_COMPLEMENT_KEEP_NL);
        return 0;
    }
    if (mode != SCRAMBLE_KEYED)
        return 0;
    T k[16];
    buildKey(k, key);
    // A lone element would be paired with itself, so it is XORed instead, which is its own
    // inverse.
    if (count == 1) {
        buf[0] = static_cast<T>(buf[0] ^ k[0]);
    } else {
        // A count of 5 gives 2 + 1 = 3 pairs: (0,1), (2,3) and (4,0).
        const unsigned long pairs = count / 2 + count % 2;
        if (forward) {
            for (unsigned long p = 0; p < pairs; ++p)
                scramblePair(buf, count, p, k, true);
        } else {
            // Reverse order: buf[0] comes back from the wrapped pair first.
            for (unsigned long p = pairs; p-- > 0;)
                scramblePair(buf, count, p, k, false);
        }
    }
    explicit_bzero(k, sizeof k);
    return 0;
}

} // namespace

// Data may be fed in pieces by passing each result as the next crc; a len of 0 returns crc
// unchanged.
std::uint32_t updateCRC32(std::uint32_t crc, const unsigned char* data, std::uint32_t len)
{
    for (std::uint32_t i = 0; i < len; ++i)
        crc = (crc >> 8) ^ kCrcTable.t[(crc ^ data[i]) & 0xFF];
    return crc;
}

// The environment is read on each call, so a setting changed between encrypt and decrypt changes
// the default key under the stored value.
void scrambleDefaultKey(unsigned char out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = kBuiltInKey[i];
    const char* setting = std::getenv(KO_SCRAMBLE_KEY_VARIABLE);
    if (setting == nullptr || strlen(setting) != 32)
        return;
    // Digits are parsed into a separate array so that a bad one, even the last, leaves the
    // built-in key in out whole.
    unsigned char parsed[16];
    for (int i = 0; i < 16; ++i) {
        const int hi = hexValue(setting[2 * i]);
        const int lo = hexValue(setting[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            explicit_bzero(parsed, sizeof parsed);
            return;
        }
        parsed[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    for (int i = 0; i < 16; ++i)
        out[i] = parsed[i];
    explicit_bzero(parsed, sizeof parsed);
}

int encrypt(std::uint16_t* buf, unsigned long count, unsigned short mode, const std::uint16_t* key)
{
    return scramble(buf, count, mode, key, true);
}

int encrypt(unsigned char* buf, unsigned long count, unsigned short mode, const unsigned char* key)
{
    return scramble(buf, count, mode, key, true);
}

int decrypt(std::uint16_t* buf, unsigned long count, unsigned short mode, const std::uint16_t* key)
{
    return scramble(buf, count, mode, key, false);
}

int decrypt(unsigned char* buf, unsigned long count, unsigned short mode, const unsigned char* key)
{
    return scramble(buf, count, mode, key, false);
}
