/*
 * Runs DES on 8-byte blocks through tables computed at compile time, together with the XOR step of
 * CBC. SetKey expands a key into 32 schedule words, and ProcessBlock passes them to desBlock, so
 * the key has to be set before blocks are processed. Whether DES enciphers or deciphers is settled
 * by the order in which SetKey stored the subkeys; the direction given to ProcessBlock merely
 * places the XOR before or after DES. The first class expects its caller to pass the block to XOR
 * with, while the second keeps its own chaining vector and replaces it after each block.
 */
#include "core/descbc.h"

#include <cstring>
#include <utility>
#include <string.h>

namespace {

// FIPS 46-3 tables; bit 1 is the most significant bit of the first byte.
constexpr unsigned char kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Entries 1 to 28 count bits from the top of the rotated C half, 29 to 56 from the top of D.
constexpr unsigned char kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Where each selected bit sits in its rotated half.
struct Pc2Shifts {
    unsigned char at[48];
};
constexpr Pc2Shifts pc2Shifts()
{
    Pc2Shifts s{};
    // Bit numbers start at 1 from the highest of 28, so entry 14 becomes shift 27 - 13 = 14, and
    // entry 41, which lies in D, becomes 27 - 40 % 28 = 15.
    for (int i = 0; i < 48; ++i)
        s.at[i] = static_cast<unsigned char>(27 - (kPc2[i] - 1) % 28);
    return s;
}
constexpr Pc2Shifts kPc2Shift = pc2Shifts();
// pc2Tables reads selected bits 0 to 23 from C and 24 to 47 from D without looking at the entry
// itself. An entry on the wrong side would silently pick a bit of the other half, so the build
// stops instead.
constexpr bool pc2TakesCFirst()
{
    for (int i = 0; i < 48; ++i)
        if ((kPc2[i] <= 28) != (i < 24))
            return false;
    return true;
}
static_assert(pc2TakesCFirst(), "the first four groups of the selection are C's");

// Key bit kPc1[I] goes to place 27 - I % 28 of half I / 28, each a constant.
template <std::size_t... I>
inline void chooseBits(const unsigned char* key, std::uint32_t halves[2], std::index_sequence<I...>)
{
    ((halves[I / 28] |= ((key[(kPc1[I] - 1) >> 3] >> (7 - ((kPc1[I] - 1) & 7))) & 1u) << (27 - I % 28)), ...);
}

// The selection as tables: for each 7-bit piece of a rotated half, the bits
// it gives both words.  A round's subkey is then eight lookups per word.
// Selected bit i goes to group i / 6 (its bits first-highest); groups 0, 2,
// 4, 6 make the first word's bytes, 1, 3, 5, 7 the second's.
struct Pc2Tables {
    std::uint32_t piece[2][4][128][2];  // half (C, D), piece (highest first), value, word
};
constexpr Pc2Tables pc2Tables()
{
    Pc2Tables t{};
    for (int half = 0; half < 2; ++half)
        for (int piece = 0; piece < 4; ++piece)
            for (std::uint32_t v = 0; v < 128; ++v) {
                // Puts the 7-bit piece back where it sits in the 28-bit half (shifts 21, 14, 7,
                // 0), so the positions in kPc2Shift apply to it directly.
                const std::uint32_t bits = v << (21 - 7 * piece);
                for (int i = half * 24; i < half * 24 + 24; ++i) {
                    const int word = (i / 6) & 1;
                    // Every group fills the low six bits of one byte, as feistel's 0x3f masks
                    // expect. Bit i = 0 goes to place 24 + 5 = 29, and i = 47 to 24 - 24 + 5 - 5 =
                    // 0.
                    const int place = 24 - 8 * (i / 12) + 5 - i % 6;
                    t.piece[half][piece][v][word] |= ((bits >> kPc2Shift.at[i]) & 1u) << place;
                }
            }
    return t;
}
constexpr Pc2Tables kPc2Tables = pc2Tables();

// A selected bit comes from exactly one piece of one half, so the eight entries have no set bits
// in common and OR joins them into the full subkey word.
inline void selectByTables(std::uint32_t c, std::uint32_t d, std::uint32_t words[2])
{
    const auto& t = kPc2Tables.piece;
    for (int w = 0; w < 2; ++w)
        words[w] = t[0][0][(c >> 21) & 127][w] | t[0][1][(c >> 14) & 127][w] | t[0][2][(c >> 7) & 127][w] |
                   t[0][3][c & 127][w] | t[1][0][(d >> 21) & 127][w] | t[1][1][(d >> 14) & 127][w] |
                   t[1][2][(d >> 7) & 127][w] | t[1][3][d & 127][w];
}

// Cumulative left rotations of the two 28-bit halves before each round.
constexpr unsigned char kTotalRot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

// Each box is four rows of sixteen values, stored row after row; makeSpTables works out row and
// column from the 6-bit input.
constexpr unsigned char kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit i + 1 is taken from input bit kP[i], both counted from 1 at the top.
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// For both rotations n must lie between 1 and 31, because shifting a 32-bit value by 32 is
// undefined.
constexpr std::uint32_t rotl32(std::uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }
constexpr std::uint32_t rotr32(std::uint32_t v, unsigned n) { return (v >> n) | (v << (32 - n)); }

// S-box n and P folded into one table, indexed by the 6-bit group b1..b6
// (b1 most significant), giving P's output rotated left by one bit, the
// form in which the round keeps both halves.
struct SpTables {
    std::uint32_t t[8][64];
};

constexpr SpTables makeSpTables()
{
    SpTables sp{};
    for (int box = 0; box < 8; ++box) {
        for (int v = 0; v < 64; ++v) {
            // The outer two bits choose the row and the middle four the column. For v = 45
            // (101101) the row is 3 and the column 6, so box 0 gives entry 54, which is 1.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const std::uint32_t s = kSBox[box][row * 16 + col];
            // Box 0 supplies the top four bits and box 7 the lowest four, the layout in which kP
            // numbers its input.
            const std::uint32_t in = s << (28 - 4 * box);
            std::uint32_t out = 0;
            for (int i = 0; i < 32; ++i) {
                if (in & (0x80000000u >> (kP[i] - 1)))
                    out |= 0x80000000u >> i;
            }
            sp.t[box][v] = rotl32(out, 1);
        }
    }
    return sp;
}

// P sends every input bit to a place of its own, so the eight tables never set the same output bit
// and feistel can combine them with OR.
constexpr SpTables kSp = makeSpTables();

// Builds the word from the first byte down, so bit 1 of the block is the top bit whatever the
// host's byte order.
inline std::uint32_t load32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline void store32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Initial permutation by swapping bit groups; leaves both halves rotated
// left by one bit for the round function.
inline void initialPermutation(std::uint32_t& l, std::uint32_t& r)
{
    // Each line exchanges the masked bits of one half with the shifted bits of the other: w holds
    // the differing bits, and XORing it into both sides swaps them without a temporary copy.
    std::uint32_t w;
    w = ((l >> 4) ^ r) & 0x0f0f0f0fu;  r ^= w; l ^= w << 4;
    w = ((l >> 16) ^ r) & 0x0000ffffu; r ^= w; l ^= w << 16;
    w = ((r >> 2) ^ l) & 0x33333333u;  l ^= w; r ^= w << 2;
    w = ((r >> 8) ^ l) & 0x00ff00ffu;  l ^= w; r ^= w << 8;
    r = rotl32(r, 1);
    // With r already rotated by one, the bits to exchange stand at equal places in both halves, so
    // this swap needs no shift.
    w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
    l = rotl32(l, 1);
}

// Undoes the steps of initialPermutation in reverse order with l and r exchanged, which fits the
// R16 L16 order of the output. The steps do not commute, so they must stay in this order.
inline void finalPermutation(std::uint32_t& l, std::uint32_t& r)
{
    std::uint32_t w;
    r = rotr32(r, 1);
    w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
    l = rotr32(l, 1);
    w = ((l >> 8) ^ r) & 0x00ff00ffu;  r ^= w; l ^= w << 8;
    w = ((l >> 2) ^ r) & 0x33333333u;  r ^= w; l ^= w << 2;
    w = ((r >> 16) ^ l) & 0x0000ffffu; l ^= w; r ^= w << 16;
    w = ((r >> 4) ^ l) & 0x0f0f0f0fu;  l ^= w; r ^= w << 4;
}

inline std::uint32_t feistel(std::uint32_t r, const std::uint32_t* k)
{
    // The expansion repeats the edge bits of neighbouring groups, which overlapping 6-bit fields
    // give for free. With r held rotated left by one, a further turn right by four puts groups 1,
    // 3, 5 and 7 in the low six bits of the four bytes; the unturned word below has groups 2, 4, 6
    // and 8 there.
    std::uint32_t w = rotr32(r, 4) ^ k[0];
    std::uint32_t f = kSp.t[6][w & 0x3f] | kSp.t[4][(w >> 8) & 0x3f] | kSp.t[2][(w >> 16) & 0x3f] |
                      kSp.t[0][(w >> 24) & 0x3f];
    w = r ^ k[1];
    f |= kSp.t[7][w & 0x3f] | kSp.t[5][(w >> 8) & 0x3f] | kSp.t[3][(w >> 16) & 0x3f] |
         kSp.t[1][(w >> 24) & 0x3f];
    return f;
}

void desBlock(const std::uint32_t* subkeys, unsigned char* block)
{
    std::uint32_t l = load32(block);
    std::uint32_t r = load32(block + 4);
    initialPermutation(l, r);
    // Two rounds per pass, updating l and r in turn, make the swap between rounds unnecessary.
    // Round n uses words 2n and 2n + 1, so the second call starts two words further on.
    for (int round = 0; round < 16; round += 2) {
        l ^= feistel(r, subkeys + 2 * round);
        r ^= feistel(l, subkeys + 2 * round + 2);
    }
    // The last round does not swap: the output is R16 L16.
    finalPermutation(l, r);
    store32(block, r);
    store32(block + 4, l);
}

const unsigned char kZeroBlock[8] = {0, 0, 0, 0, 0, 0, 0, 0};

} // namespace

DESwCBCEncryptor::DESwCBCEncryptor()
{
    blockSize_ = 8;
    // The pointers inherited from the base class are aimed at arrays inside this object, so they
    // are valid just as long as it lives.
    initialVector_ = iv_;
    chainingVector_ = chain_;
    std::memset(iv_, 0, sizeof iv_);
    std::memset(chain_, 0, sizeof chain_);
    std::memset(subkeys_, 0, sizeof subkeys_);
}

DESwCBCEncryptor::~DESwCBCEncryptor()
{
    // A plain memset just before the object dies could be dropped by the optimiser as a dead
    // store; explicit_bzero is not.
    explicit_bzero(subkeys_, sizeof subkeys_);
    explicit_bzero(iv_, sizeof iv_);
    explicit_bzero(chain_, sizeof chain_);
}

void DESwCBCEncryptor::SetKey(const unsigned char* key, CipherDir dir)
{
    // The 56 selected key bits as two 28-bit halves, C then D, first bit highest.
    std::uint32_t halves[2] = {0, 0};
    // chooseBits ORs the bits in, so halves has to start at zero.
    chooseBits(key, halves, std::make_index_sequence<56>());
    std::uint32_t words[2];
    for (int round = 0; round < 16; ++round) {
        const int shift = kTotalRot[round];
        // Every round rotates the original halves by its total, not the previous round's result.
        // At shift 28 the left part falls outside the mask and the right part is the half itself,
        // so the last round sees it unrotated.
        const std::uint32_t c = ((halves[0] << shift) | (halves[0] >> (28 - shift))) & 0x0FFFFFFFu;
        const std::uint32_t d = ((halves[1] << shift) | (halves[1] >> (28 - shift))) & 0x0FFFFFFFu;
        selectByTables(c, d, words);
        // Deciphering runs the same rounds with the subkeys reversed: round 0 then goes to slot
        // 15, words 30 and 31, and desBlock needs no direction.
        const int slot = dir == CIPHER_DECRYPT ? 15 - round : round;
        subkeys_[2 * slot] = words[0];
        subkeys_[2 * slot + 1] = words[1];
    }
    explicit_bzero(words, sizeof words);
    explicit_bzero(halves, sizeof halves);
}

void DESwCBCEncryptor::ClearKey()
{
    explicit_bzero(subkeys_, sizeof subkeys_);
    explicit_bzero(iv_, sizeof iv_);
    explicit_bzero(chain_, sizeof chain_);
}

// ProcessBlock reads neither vector in this class; they are kept for callers, who pass the
// chaining block themselves.
void DESwCBCEncryptor::SetIV(const unsigned char* vector)
{
    std::memcpy(iv_, vector, 8);
    std::memcpy(chain_, vector, 8);
}

void DESwCBCEncryptor::ProcessBlock(unsigned char* block, const unsigned char* xorBlock, CipherDir dir)
{
    // The result is built in a copy and block is written last, so xorBlock may overlap block. When
    // deciphering a chain in place, the caller must save the input block first, since it is the
    // next xorBlock.
    unsigned char work[8];
    std::memcpy(work, block, 8);
    if (dir == CIPHER_ENCRYPT) {
        for (int i = 0; i < 8; ++i)
            work[i] ^= xorBlock[i];
    }
    desBlock(subkeys_, work);
    if (dir == CIPHER_DECRYPT) {
        for (int i = 0; i < 8; ++i)
            work[i] ^= xorBlock[i];
    }
    std::memcpy(block, work, 8);
    explicit_bzero(work, sizeof work);
}

DESwCBCEncryptorOracle::DESwCBCEncryptorOracle()
{
    blockSize_ = 8;
    initialVector_ = iv_;
    chainingVector_ = chain_;
    std::memset(iv_, 0, sizeof iv_);
    std::memset(chain_, 0, sizeof chain_);
}

DESwCBCEncryptorOracle::~DESwCBCEncryptorOracle()
{
    explicit_bzero(iv_, sizeof iv_);
    explicit_bzero(chain_, sizeof chain_);
}

// The schedule lives in inner_, and dir is settled here for good: CBC decryption needs
// CIPHER_DECRYPT at this point, as ProcessBlock ignores its own direction.
void DESwCBCEncryptorOracle::SetKey(const unsigned char* key, CipherDir dir)
{
    inner_.SetKey(key, dir);
}

void DESwCBCEncryptorOracle::SetIV(const unsigned char* vector)
{
    std::memcpy(iv_, vector, 8);
    std::memcpy(chain_, vector, 8);
}

void DESwCBCEncryptorOracle::ProcessBlock(unsigned char* block, const unsigned char*, CipherDir)
{
    // The input must be kept before DES overwrites it, as it is the chaining value for the next
    // call.
    unsigned char saved[8];
    std::memcpy(saved, block, 8);
    // CIPHER_ENCRYPT here merely puts the XOR with zeros before DES, where it changes nothing; the
    // schedule still decides the direction.
    inner_.ProcessBlock(block, kZeroBlock, CIPHER_ENCRYPT);
    for (int i = 0; i < 8; ++i)
        block[i] ^= chain_[i];
    // Each call depends on the block before it, so blocks have to arrive in order, and SetIV must
    // be called before a new chain.
    std::memcpy(chain_, saved, 8);
    explicit_bzero(saved, sizeof saved);
}
