// CRC-32 register update and the stored-value scrambler.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/koscramble.h"

namespace {

// Bit-at-a-time reference of the reflected IEEE 802.3 register.
std::uint32_t bitwiseCrc(std::uint32_t crc, const unsigned char* data, size_t len)
{
    // The register is not inverted before or after, so the result can be passed back in as the
    // next start value. With len 0 it comes back unchanged.
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        // Example: from register 0, the byte 0x80 is shifted right seven times to 1, and the
        // eighth step finds the low bit set and leaves 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TEST(Crc32, KnownRegisters)
{
    // No data means no change, so zero stays zero.
    EXPECT_EQ(0u, updateCRC32(0, bytes("abc"), 0));
    EXPECT_EQ(0xCA6598D0u, updateCRC32(0, bytes("abc"), 3));
    // "abc" as little-endian 16-bit units. Zero bytes count too: once the register is nonzero,
    // they still change it.
    const unsigned char utf16[] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(0x1C57DB13u, updateCRC32(0, utf16, 6));
    // Started at all ones and inverted, it is the usual check value.
    EXPECT_EQ(0x352441C2u, ~updateCRC32(0xFFFFFFFFu, bytes("abc"), 3));
    EXPECT_EQ(0xCBF43926u, ~updateCRC32(0xFFFFFFFFu, bytes("123456789"), 9));
}

TEST(Crc32, MatchesBitwiseReferenceAndZlib)
{
    // A fixed seed, so a failure can be repeated with the same data.
    std::mt19937 gen(2024);
    // Lengths 0, 7, 14 up to 294. Steps of 7 reach every remainder modulo 8, which covers leftover
    // bytes if the data is handled in larger groups.
    for (size_t len = 0; len < 300; len += 7) {
        std::vector<unsigned char> data(len);
        for (auto& b : data)
            b = static_cast<unsigned char>(gen());
        const std::uint32_t start = static_cast<std::uint32_t>(gen());
        EXPECT_EQ(bitwiseCrc(start, data.data(), len),
                  updateCRC32(start, data.data(), static_cast<std::uint32_t>(len)));
        // zlib's crc32 does both inversions itself and starts from 0. To compare, updateCRC32 is
        // started at all ones and its result inverted; for length 0 both sides are 0.
        EXPECT_EQ(static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(len))),
                  ~updateCRC32(0xFFFFFFFFu, data.data(), static_cast<std::uint32_t>(len)));
    }
}

TEST(Crc32, ChainingEqualsOneCallOverTheConcatenation)
{
    const char* text = "The quick brown fox jumps over the lazy dog";
    const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(text));
    const std::uint32_t whole = updateCRC32(0, bytes(text), n);
    // The text has 43 characters, and cut runs from 0 to 43 inclusive, so an empty first part and
    // an empty second part are tried as well.
    for (std::uint32_t cut = 0; cut <= n; ++cut)
        EXPECT_EQ(whole, updateCRC32(updateCRC32(0, bytes(text), cut), bytes(text) + cut, n - cut));
}

// Restores the scramble-key setting after each test.
class Scrambler : public ::testing::Test {
protected:
    // Tests start with the variable unset and so see the built-in key, whatever the environment
    // held. The old value is copied into a string because the pointer from getenv may not survive
    // the next change to the environment.
    void SetUp() override
    {
        const char* old = std::getenv(KO_SCRAMBLE_KEY_VARIABLE);
        hadSetting = old != nullptr;
        if (hadSetting)
            saved = old;
        unsetenv(KO_SCRAMBLE_KEY_VARIABLE);
    }
    // Runs after a failed assertion too, so a value set by one test does not reach the next.
    void TearDown() override
    {
        if (hadSetting)
            setenv(KO_SCRAMBLE_KEY_VARIABLE, saved.c_str(), 1);
        else
            unsetenv(KO_SCRAMBLE_KEY_VARIABLE);
    }
    // Kept apart from saved because a variable set to an empty string must be put back as such and
    // not removed.
    bool hadSetting = false;
    std::string saved;
};

// The terminating zero is left out, so the vector size is the element count that encrypt and
// decrypt expect.
std::vector<unsigned char> narrow(const char* s) { return std::vector<unsigned char>(s, s + std::strlen(s)); }
std::vector<std::uint16_t> wide(const char* s) { return std::vector<std::uint16_t>(s, s + std::strlen(s)); }

// Stored values depend on the built-in key and round constant: pin them.
TEST_F(Scrambler, BuiltInKeyGivesTheSameStoredForm)
{
    auto b = narrow("secret!");
    // The cast chooses the overload for the element type; a null key means the default key. Seven
    // elements is an odd count, so the wrapped last pair is covered too.
    encrypt(b.data(), b.size(), 3, static_cast<const unsigned char*>(nullptr));
    EXPECT_EQ((std::vector<unsigned char>{0x87, 0x24, 0xEC, 0x5C, 0xF6, 0xFB, 0x9A}), b);
    auto w = wide("secret!");
    encrypt(w.data(), w.size(), 3, static_cast<const std::uint16_t*>(nullptr));
    // These are not the byte results widened: the first unit ends in 0xA2, while the byte form
    // starts with 0x87. A value scrambled as bytes cannot be read back as 16-bit units.
    EXPECT_EQ((std::vector<std::uint16_t>{0x26A2, 0xD768, 0x2C31, 0x51AF, 0x6B71, 0x1457, 0xF9EC}), w);
    decrypt(w.data(), w.size(), 3, static_cast<const std::uint16_t*>(nullptr));
    EXPECT_EQ(wide("secret!"), w);
}

template <typename W>
class ScramblerRoundTrip : public Scrambler {};

typedef ::testing::Types<unsigned char, std::uint16_t> Units;
TYPED_TEST_SUITE(ScramblerRoundTrip, Units);

TYPED_TEST(ScramblerRoundTrip, EveryModeCountAndKeyRestores)
{
    // Tries 6 modes, 22 lengths and 4 keys, or 528 round trips for each element type. The keys are
    // null, shorter than four elements, longer than four, and empty.
    typedef TypeParam T;
    std::mt19937 gen(77);
    const T keyAb[] = {'a', 'b', 0};
    const T keyLong[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '-', 'l', 'o', 'n', 'g', 'e', 'r', '!', 0};
    const T keyEmpty[] = {0};
    const T* keys[] = {nullptr, keyAb, keyLong, keyEmpty};
    for (unsigned short mode = 0; mode <= 5; ++mode) {
        for (unsigned long count = 0; count <= 21; ++count) {
            for (const T* key : keys) {
                std::vector<T> original(count);
                for (auto& u : original) {
                    u = static_cast<T>(gen());
                    // Complementing 0xF5 as a byte, or 0xFFF5 as a 16-bit unit, gives 10, which
                    // decrypting then leaves alone as a newline. The cast matters because ~ works
                    // on an int, whose upper bits would spoil the comparison.
                    if (mode == 2 && static_cast<T>(~u) == 10)
                        u = 0;  // the one value mode 2 cannot restore
                }
                std::vector<T> buf = original;
                EXPECT_EQ(0, encrypt(buf.data(), count, mode, key));
                // Modes 0, 4 and 5 must leave the data as it is and still return 0.
                if (mode < 1 || mode > 3) {
                    EXPECT_EQ(original, buf) << "mode " << mode;
                } else if (count >= 2) {
                    // Shorter buffers are left out because a single element can come through
                    // unchanged, as a lone 10 does in mode 2.
                    EXPECT_NE(original, buf) << "mode " << mode << " count " << count;
                }
                EXPECT_EQ(0, decrypt(buf.data(), count, mode, key));
                EXPECT_EQ(original, buf) << "mode " << mode << " count " << count;
            }
        }
    }
}

TYPED_TEST(ScramblerRoundTrip, ComplementModes)
{
    typedef TypeParam T;
    // All bits set in T: 0xFF or 0xFFFF. XOR with it is the complement, cut to the width of the
    // element.
    const T mask = static_cast<T>(~T(0));
    std::vector<T> buf = {0, 10, 'A', static_cast<T>(mask ^ 10)};
    encrypt(buf.data(), buf.size(), 1, static_cast<const T*>(nullptr));
    // As bytes: 0 becomes 0xFF, 10 becomes 0xF5, 'A' becomes 0xBE and 0xF5 becomes 10. Mode 1
    // treats newline like any other value, so it can be fully undone.
    EXPECT_EQ((std::vector<T>{mask, static_cast<T>(mask ^ 10), static_cast<T>(mask ^ 'A'), 10}), buf);

    buf = {0, 10, 'A', static_cast<T>(mask ^ 10)};
    encrypt(buf.data(), buf.size(), 2, static_cast<const T*>(nullptr));
    // Newline stays; the element whose complement is newline becomes newline ...
    EXPECT_EQ((std::vector<T>{mask, 10, static_cast<T>(mask ^ 'A'), 10}), buf);
    decrypt(buf.data(), buf.size(), 2, static_cast<const T*>(nullptr));
    // ... and stays newline on the way back.
    EXPECT_EQ((std::vector<T>{0, 10, 'A', 10}), buf);
}

TYPED_TEST(ScramblerRoundTrip, SingleElementIsXorWithFirstKeyElement)
{
    typedef TypeParam T;
    unsigned char defaults[16];
    scrambleDefaultKey(defaults);
    T one[1] = {0x41};
    encrypt(one, 1, 3, static_cast<const T*>(nullptr));
    // One key byte is used per element, so a 16-bit unit also takes just defaults[0] and not two
    // key bytes joined together.
    EXPECT_EQ(static_cast<T>(0x41 ^ defaults[0]), one[0]);
    const T key[] = {'Z', 0};
    one[0] = 0x41;
    encrypt(one, 1, 3, key);
    EXPECT_EQ(static_cast<T>(0x41 ^ 'Z'), one[0]);
    // 0x41 ^ 0x5A is 0x1B, and a second XOR with 0x5A brings back 0x41.
    encrypt(one, 1, 3, key);  // encrypt is its own inverse here
    EXPECT_EQ(0x41, one[0]);
}

// Pairs are scrambled independently in order; an odd count wraps the last
// pair round to the first element, which is scrambled a second time.
TYPED_TEST(ScramblerRoundTrip, PairStructure)
{
    typedef TypeParam T;
    const T key[] = {'k', 'e', 'y', 's', 0};
    std::vector<T> four = {1, 2, 3, 4};
    encrypt(four.data(), 4, 3, key);
    T p0[2] = {1, 2}, p1[2] = {3, 4};
    encrypt(p0, 2, 3, key);
    encrypt(p1, 2, 3, key);
    EXPECT_EQ((std::vector<T>{p0[0], p0[1], p1[0], p1[1]}), four);

    std::vector<T> three = {5, 6, 7};
    encrypt(three.data(), 3, 3, key);
    T first[2] = {5, 6};
    encrypt(first, 2, 3, key);
    // The wrapped pair is the last element followed by the already scrambled first one, in that
    // order. Its second result goes back to index 0. Decrypting must therefore undo this pair
    // before the pair at index 0.
    T wrapped[2] = {7, first[0]};
    encrypt(wrapped, 2, 3, key);
    EXPECT_EQ((std::vector<T>{wrapped[1], first[1], wrapped[0]}), three);
}

TYPED_TEST(ScramblerRoundTrip, OnlyTheFirstFourKeyElementsCount)
{
    typedef TypeParam T;
    const T four[] = {'a', 'b', 'c', 'd', 0};
    const T longer[] = {'a', 'b', 'c', 'd', 'x', 'y', 'z', 0};
    // Differs from four in the last element that counts, so it proves that the fourth is really
    // used.
    const T other[] = {'a', 'b', 'c', 'e', 0};
    std::vector<T> x = {10, 20, 30, 40, 50}, y = x, z = x;
    encrypt(x.data(), 5, 3, four);
    encrypt(y.data(), 5, 3, longer);
    encrypt(z.data(), 5, 3, other);
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
}

// A two-letter key gives k0 = 'a', k1 = 'b', k2 = 0 and k3 from the default
// key: the same as a default key set up that way through the setting.
TYPED_TEST(ScramblerRoundTrip, ShortKeyFillsFromTheDefaultKey)
{
    typedef TypeParam T;
    unsigned char defaults[16];
    scrambleDefaultKey(defaults);
    // 32 hex digits and the terminator. The zero written after each pair is overwritten by the
    // next pair, and the last one ends the string.
    char setting[33];
    unsigned char k[16];
    std::memcpy(k, defaults, 16);
    k[0] = 'a';
    k[1] = 'b';
    k[2] = 0;
    for (int i = 0; i < 16; ++i)
        std::snprintf(setting + 2 * i, 3, "%02x", k[i]);
    const T ab[] = {'a', 'b', 0};
    std::vector<T> viaKey = {100, 101, 102, 103, 104, 105};
    std::vector<T> viaSetting = viaKey;
    encrypt(viaKey.data(), viaKey.size(), 3, ab);
    // The variable is picked up by the very next encrypt call; no separate reload is needed.
    setenv(KO_SCRAMBLE_KEY_VARIABLE, setting, 1);
    encrypt(viaSetting.data(), viaSetting.size(), 3, static_cast<const T*>(nullptr));
    EXPECT_EQ(viaKey, viaSetting);
}

TEST_F(Scrambler, SettingReplacesTheBuiltInKeyWhenWellFormed)
{
    unsigned char builtIn[16];
    // Read while the variable is still unset, so it can serve as the reference for the rejected
    // values.
    scrambleDefaultKey(builtIn);

    struct Case {
        const char* value;
        bool used;
    };
    const Case cases[] = {
        {"00112233445566778899aabbccddeeff", true},
        {"00112233445566778899AABBCCDDEEFF", true},
        {"00112233445566778899aabbccddeef", false},    // 31 digits
        {"00112233445566778899aabbccddeeff0", false},  // 33 digits
        {"00112233445566778899aabbccddeegg", false},   // not hexadecimal
        {"", false},
    };
    for (const Case& c : cases) {
        setenv(KO_SCRAMBLE_KEY_VARIABLE, c.value, 1);
        unsigned char got[16];
        scrambleDefaultKey(got);
        if (c.used) {
            // The digits were chosen so that byte i is i * 0x11: 0x00, 0x11, 0x22 up to 0xFF. A
            // swapped or misplaced digit pair is noticed.
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(i * 0x11, got[i]) << c.value;
        } else {
            // A malformed value is ignored as a whole: the result equals the built-in key in all
            // 16 bytes, with no mixture of the two.
            EXPECT_EQ(0, std::memcmp(got, builtIn, 16)) << c.value;
        }
    }
}

TEST_F(Scrambler, ValueStoredUnderOneDefaultKeyNeedsTheSameKey)
{
    auto stored = wide("db-password");
    encrypt(stored.data(), stored.size(), 3, static_cast<const std::uint16_t*>(nullptr));

    setenv(KO_SCRAMBLE_KEY_VARIABLE, "0f1e2d3c4b5a69788796a5b4c3d2e1f0", 1);
    // Decrypting works in place, so a copy is used and stored stays intact for the second attempt.
    auto wrongKey = stored;
    decrypt(wrongKey.data(), wrongKey.size(), 3, static_cast<const std::uint16_t*>(nullptr));
    EXPECT_NE(wide("db-password"), wrongKey);

    // Back to the built-in key that stored was scrambled with. Changing the setting makes existing
    // values unreadable until the old key is restored.
    unsetenv(KO_SCRAMBLE_KEY_VARIABLE);
    decrypt(stored.data(), stored.size(), 3, static_cast<const std::uint16_t*>(nullptr));
    EXPECT_EQ(wide("db-password"), stored);
}

TEST_F(Scrambler, WideKeyUnitsAboveOneByteAreUsedWhole)
{
    const std::uint16_t big[] = {0x1234, 0x5678, 0x9ABC, 0xDEF0, 0};
    // The low bytes of big, for example 0x34 from 0x1234. If key units were cut to a byte, both
    // keys would give the same output.
    const std::uint16_t low[] = {0x34, 0x78, 0xBC, 0xF0, 0};
    std::vector<std::uint16_t> a = {1, 2, 3, 4}, b = a;
    encrypt(a.data(), 4, 3, big);
    encrypt(b.data(), 4, 3, low);
    EXPECT_NE(a, b);
    decrypt(a.data(), 4, 3, big);
    EXPECT_EQ((std::vector<std::uint16_t>{1, 2, 3, 4}), a);
}

} // namespace
