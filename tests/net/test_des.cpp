// Single DES and the whole-buffer CBC walk of the cipher base.

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/descbc.h"
#include "test_case_name.h"

namespace {

// Reads two digits at a time, so "4E6F" gives 0x4E, 0x6F. The loop tests both characters of a pair
// before using them, so a lone last digit is dropped and an empty text gives an empty vector.
std::vector<unsigned char> hex(const char* text)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

// As the XOR block it changes nothing, which reduces ProcessBlock to bare DES. As the initial
// vector it does the same for the first CBC block.
const unsigned char kZero[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// Each text must hold 16 hex digits: the test copies and compares exactly 8 bytes of every decoded
// value without looking at its size.
struct DesKat {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS 81 example, the classic worked example, NIST SP 800-20 variable
// plaintext / variable key / substitution-table entries, and the extremes.
const DesKat kKats[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
};

class DesKnownAnswer : public ::testing::TestWithParam<DesKat> {};

TEST_P(DesKnownAnswer, EnciphersAndDeciphersOneBlock)
{
    const DesKat& kat = GetParam();
    const auto key = hex(kat.key);
    const auto plain = hex(kat.plain);
    const auto cipher = hex(kat.cipher);

    DESwCBCEncryptor enc;
    enc.SetKey(key.data(), CIPHER_ENCRYPT);
    unsigned char block[8];
    std::memcpy(block, plain.data(), 8);
    enc.ProcessBlock(block, kZero, CIPHER_ENCRYPT);
    EXPECT_EQ(0, std::memcmp(block, cipher.data(), 8));

    // Deciphering uses a second object keyed with CIPHER_DECRYPT. It works on the block just
    // enciphered, so the last check is a round trip that depends on the first half having
    // succeeded.
    DESwCBCEncryptor dec;
    dec.SetKey(key.data(), CIPHER_DECRYPT);
    dec.ProcessBlock(block, kZero, CIPHER_DECRYPT);
    EXPECT_EQ(0, std::memcmp(block, plain.data(), 8));
}

INSTANTIATE_TEST_SUITE_P(Published, DesKnownAnswer, ::testing::ValuesIn(kKats),
                         [](const auto& p) {
                             // Neither field tells the rows apart alone: several rows share the
                             // key 0101010101010101 and others share an all-zero plaintext. The
                             // name therefore joins both, since gtest needs a distinct name for
                             // each instance.
                             return kotest::uniqueName(kKats, p.index, [](const auto& c) {
                                 return kotest::caseName("Key", c.key, "Plain", c.plain);
                             });
                         });

// Many random keys and blocks against OpenSSL's DES core.
TEST(Des, MatchesOpenSslOnRandomKeysAndBlocks)
{
    // The fixed seed repeats the same 500 cases on every run, so a reported case number can be
    // reproduced. Adding or removing a draw shifts all the values after it.
    std::mt19937 gen(12345);
    for (int n = 0; n < 500; ++n) {
        unsigned char key[8], block[8], expected[8];
        for (auto& b : key)
            b = static_cast<unsigned char>(gen());
        for (auto& b : block)
            b = static_cast<unsigned char>(gen());
        DES_key_schedule schedule;
        // The unchecked form takes the key without testing parity or weak keys. Random bytes
        // seldom have odd parity in all eight positions, so a checking call would refuse nearly
        // all of these keys.
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key), &schedule);
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block), reinterpret_cast<DES_cblock*>(expected),
                        &schedule, DES_ENCRYPT);

        DESwCBCEncryptor des;
        des.SetKey(key, CIPHER_ENCRYPT);
        unsigned char mine[8];
        std::memcpy(mine, block, 8);
        des.ProcessBlock(mine, kZero, CIPHER_ENCRYPT);
        ASSERT_EQ(0, std::memcmp(mine, expected, 8)) << "case " << n;
    }
}

// DES takes 56 of the 64 key bits and leaves the lowest bit of each byte for parity. Two keys that
// differ in just those bits must encipher a block alike.
TEST(Des, ParityBitsDoNotChangeTheSchedule)
{
    const auto key = hex("0123456789ABCDEF");
    unsigned char flipped[8];
    // Flips the lowest bit of each byte: 0x01 becomes 0x00 and 0xEF becomes 0xEE.
    for (int i = 0; i < 8; ++i)
        flipped[i] = static_cast<unsigned char>(key[i] ^ 1);
    DESwCBCEncryptor a, b;
    a.SetKey(key.data(), CIPHER_ENCRYPT);
    b.SetKey(flipped, CIPHER_ENCRYPT);
    unsigned char x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char y[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    a.ProcessBlock(x, kZero, CIPHER_ENCRYPT);
    b.ProcessBlock(y, kZero, CIPHER_ENCRYPT);
    EXPECT_EQ(0, std::memcmp(x, y, 8));
}

// dir 0 XORs before DES, dir 1 after; with matching schedules they undo each other.
TEST(Des, ProcessBlockPlacesTheXorByDirection)
{
    const auto key = hex("133457799BBCDFF1");
    const auto xorBlock = hex("1122334455667788");
    const auto plain = hex("0123456789ABCDEF");

    DESwCBCEncryptor enc;
    enc.SetKey(key.data(), CIPHER_ENCRYPT);
    unsigned char block[8];
    std::memcpy(block, plain.data(), 8);
    enc.ProcessBlock(block, xorBlock.data(), CIPHER_ENCRYPT);

    unsigned char manual[8];
    // Does the XOR by hand, 0x01 ^ 0x11 = 0x10 for the first byte, then enciphers with a zero XOR
    // block. Equal results show that the encrypting direction mixes the block in before DES.
    for (int i = 0; i < 8; ++i)
        manual[i] = static_cast<unsigned char>(plain[i] ^ xorBlock[i]);
    enc.ProcessBlock(manual, kZero, CIPHER_ENCRYPT);
    EXPECT_EQ(0, std::memcmp(block, manual, 8));

    // Here the XOR has to come after DES: deciphering first yields plain ^ xorBlock, and the
    // second XOR then removes xorBlock.
    DESwCBCEncryptor dec;
    dec.SetKey(key.data(), CIPHER_DECRYPT);
    dec.ProcessBlock(block, xorBlock.data(), CIPHER_DECRYPT);
    EXPECT_EQ(0, std::memcmp(block, plain.data(), 8));
    // The vectors are not touched by ProcessBlock.
    EXPECT_EQ(0, std::memcmp(dec.chainingVector(), kZero, 8));
}

// FIPS 81 CBC example: "Now is the time for all ".
struct CbcFixture : ::testing::Test {
    std::vector<unsigned char> key = hex("0123456789ABCDEF");
    std::vector<unsigned char> iv = hex("1234567890ABCDEF");
    // Three whole blocks, so offsets 8 and 16 in the tests below fall on block boundaries. The
    // fixture is built anew for each test, so changes to these vectors do not carry over.
    std::vector<unsigned char> plain = hex("4E6F77206973207468652074696D6520666F7220616C6C20");
    std::vector<unsigned char> cipher = hex("E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");

    // The direction given here selects the key schedule, so the same direction must be used for
    // the data calls that follow.
    void keyed(DESwCBCEncryptor& des, CipherDir dir)
    {
        des.SetIV(iv.data());
        des.SetKey(key.data(), dir);
    }
};

// The ciphertext is the same either way, but the state left behind differs. In place the vector
// stays at the initial value; with separate buffers it moves to the last cipher block, bytes 16 to
// 23.
TEST_F(CbcFixture, EncryptInPlaceAndSeparateGiveThePublishedCipher)
{
    DESwCBCEncryptor inPlace;
    keyed(inPlace, CIPHER_ENCRYPT);
    std::vector<unsigned char> buf = plain;
    inPlace.EncryptData(buf.data(), buf.data(), 24);
    EXPECT_EQ(cipher, buf);
    // In place the chaining vector is left alone.
    EXPECT_EQ(0, std::memcmp(inPlace.chainingVector(), iv.data(), 8));

    DESwCBCEncryptor separate;
    keyed(separate, CIPHER_ENCRYPT);
    std::vector<unsigned char> out(24);
    separate.EncryptData(plain.data(), out.data(), 24);
    EXPECT_EQ(cipher, out);
    EXPECT_EQ(0, std::memcmp(separate.chainingVector(), cipher.data() + 16, 8));
}

// Splitting 24 bytes into 8 and 16 must equal one call. That holds only if the second call chains
// from the first cipher block instead of starting again from the initial vector.
TEST_F(CbcFixture, SeparateBuffersContinueTheChainAcrossCalls)
{
    DESwCBCEncryptor des;
    keyed(des, CIPHER_ENCRYPT);
    std::vector<unsigned char> out(24);
    des.EncryptData(plain.data(), out.data(), 8);
    des.EncryptData(plain.data() + 8, out.data() + 8, 16);
    EXPECT_EQ(cipher, out);
}

// Equal plaintexts give equal ciphertexts here because the first call leaves the vector unmoved.
// If it carried the chain on, the second block would be XORed with the first cipher block and come
// out different.
TEST_F(CbcFixture, InPlaceCallsEachStartFromTheInitialVector)
{
    DESwCBCEncryptor des;
    keyed(des, CIPHER_ENCRYPT);
    std::vector<unsigned char> first(plain.begin(), plain.begin() + 8);
    std::vector<unsigned char> second = first;
    des.EncryptData(first.data(), first.data(), 8);
    des.EncryptData(second.data(), second.data(), 8);
    EXPECT_EQ(first, second);
    EXPECT_EQ(0, std::memcmp(first.data(), cipher.data(), 8));
}

// Unlike encryption, decryption moves the vector to the last cipher block even in place. That
// block must be kept before the plaintext overwrites it, as the buffer no longer holds it
// afterwards.
TEST_F(CbcFixture, DecryptInPlaceAndSeparateAgree)
{
    DESwCBCEncryptor a;
    keyed(a, CIPHER_DECRYPT);
    std::vector<unsigned char> buf = cipher;
    a.DecryptData(buf.data(), buf.data(), 24);
    EXPECT_EQ(plain, buf);

    DESwCBCEncryptor b;
    keyed(b, CIPHER_DECRYPT);
    std::vector<unsigned char> out(24);
    b.DecryptData(cipher.data(), out.data(), 24);
    EXPECT_EQ(plain, out);

    EXPECT_EQ(0, std::memcmp(a.chainingVector(), cipher.data() + 16, 8));
    EXPECT_EQ(0, std::memcmp(b.chainingVector(), cipher.data() + 16, 8));
}

// The first call takes two blocks and leaves the second cipher block, bytes 8 to 15, as the
// vector. The third block deciphers correctly only when XORed with that one.
TEST_F(CbcFixture, DecryptMoreDataContinuesTheChain)
{
    DESwCBCEncryptor des;
    keyed(des, CIPHER_DECRYPT);
    std::vector<unsigned char> out(24);
    des.DecryptData(cipher.data(), out.data(), 16);
    des.DecryptMoreData(cipher.data() + 16, out.data() + 16, 8);
    EXPECT_EQ(plain, out);
}

// The length is rounded up to whole blocks: 13 bytes become 16. A caller's buffer must have room
// for the rounded length, since the bytes past the count are read and overwritten too.
TEST_F(CbcFixture, PartialLastBlockIsProcessedWhole)
{
    DESwCBCEncryptor des;
    keyed(des, CIPHER_ENCRYPT);
    // 13 bytes ask for two whole blocks; the guard after them stays.
    std::vector<unsigned char> buf(plain.begin(), plain.begin() + 16);
    buf.push_back(0xA5);
    des.EncryptData(buf.data(), buf.data(), 13);
    EXPECT_EQ(0, std::memcmp(buf.data(), cipher.data(), 16));
    EXPECT_EQ(0xA5, buf[16]);
}

// With a zero vector the first XOR has no effect, so one block through EncryptData equals bare
// DES. This holds for a single block only, as a second would be chained to the first.
TEST(Des, ZeroVectorMakesOneBlockEcb)
{
    const auto key = hex("0123456789ABCDEF");
    DESwCBCEncryptor des;
    des.SetKey(key.data(), CIPHER_ENCRYPT);
    des.SetIV(kZero);
    auto block = hex("4E6F772069732074");
    des.EncryptData(block.data(), block.data(), 8);
    EXPECT_EQ(hex("3FA40E8A984D4815"), block);
}

TEST(Des, EmptyBufferChangesNothing)
{
    const auto key = hex("0123456789ABCDEF");
    DESwCBCEncryptor des;
    des.SetKey(key.data(), CIPHER_ENCRYPT);
    // The key bytes serve as the initial vector as well, so the last check can compare the vector
    // with the key to show that neither empty call moved it.
    des.SetIV(key.data());
    unsigned char out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    des.EncryptData(out, out + 0, 0);
    des.DecryptData(out, out, 0);
    for (unsigned char b : out)
        EXPECT_EQ(9, b);
    EXPECT_EQ(0, std::memcmp(des.chainingVector(), key.data(), 8));
}

TEST(Des, ProcessStringCopiesAtMostCountBytesPerBlock)
{
    const auto key = hex("0123456789ABCDEF");
    const auto iv = hex("1234567890ABCDEF");
    DESwCBCEncryptor des;
    des.SetKey(key.data(), CIPHER_ENCRYPT);
    des.SetIV(iv.data());

    // With a whole block per copy it is CBC from the initial vector.
    const char* text = "Now is the time for all ";
    std::vector<unsigned char> out(24, 0);
    // This overload takes no length; the 24 characters of the text make three blocks, and the
    // output must hold them all. The initial vector stays in place afterwards although the buffers
    // are separate, unlike with EncryptData.
    des.ProcessString(reinterpret_cast<const unsigned char*>(text), out.data(), 8);
    EXPECT_EQ(hex("E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6"), out);
    EXPECT_EQ(0, std::memcmp(des.chainingVector(), iv.data(), 8));

    // With count 3 only the first three bytes of each block come from the input.
    std::vector<unsigned char> partial(8, 0);
    // Eight input bytes make one block, of which count lets in "ABC"; the other five bytes are
    // zero.
    des.ProcessString(reinterpret_cast<const unsigned char*>("ABCDEFGH"), 8, partial.data(), 3);
    std::vector<unsigned char> expected = {'A', 'B', 'C', 0, 0, 0, 0, 0};
    // Starts from the same initial vector as the call above, because ProcessString did not advance
    // it. Otherwise the two results could not be compared.
    des.EncryptData(expected.data(), expected.data(), 8);
    EXPECT_EQ(expected, partial);
}

TEST(DesOracle, CarriesItsOwnChainAndIgnoresTheArguments)
{
    const auto key = hex("0123456789ABCDEF");
    const auto iv = hex("1234567890ABCDEF");
    const auto cipher = hex("E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");
    const auto plain = hex("4E6F77206973207468652074696D6520666F7220616C6C20");

    DESwCBCEncryptorOracle oracle;
    oracle.SetKey(key.data(), CIPHER_DECRYPT);
    oracle.SetIV(iv.data());
    // Passed as the XOR block to show that it is not used: mixing it in would spoil the plaintext.
    const unsigned char junk[8] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88};
    std::vector<unsigned char> buf = cipher;
    for (int i = 0; i < 3; ++i) {
        // The direction alternates decrypt, encrypt, decrypt, yet each block must be deciphered.
        // The vector is checked against the untouched cipher, since buf already holds plaintext at
        // that point.
        oracle.ProcessBlock(buf.data() + 8 * i, junk, i % 2 ? CIPHER_ENCRYPT : CIPHER_DECRYPT);
        EXPECT_EQ(0, std::memcmp(oracle.chainingVector(), cipher.data() + 8 * i, 8));
    }
    EXPECT_EQ(plain, buf);

    // Through the base's walk it decrypts CBC as well.
    DESwCBCEncryptorOracle walk;
    walk.SetKey(key.data(), CIPHER_DECRYPT);
    walk.SetIV(iv.data());
    std::vector<unsigned char> out(24);
    walk.DecryptData(cipher.data(), out.data(), 24);
    EXPECT_EQ(plain, out);
}

// A stream cipher (block size 0) is driven through ProcessData.
class XorStream : public KoCrypto {
public:
    // Block size 0 is what makes the base hand the whole buffer to ProcessData instead of walking
    // it block by block.
    XorStream() { blockSize_ = 0; }
    // Only the first key byte is read, so a one-byte key is enough. The direction can be ignored
    // because XOR with the same byte undoes itself.
    void SetKey(const unsigned char* key, CipherDir) override { k = key[0]; }
    void SetIV(const unsigned char*) override {}
    void ProcessData(unsigned long len, const unsigned char* in, unsigned char* out) override
    {
        for (unsigned long i = 0; i < len; ++i)
            out[i] = static_cast<unsigned char>(in[i] ^ k);
        calls++;
    }
    unsigned char k = 0;
    int calls = 0;
};

// Each data call must reach ProcessData once for the whole buffer, not once per byte. The last
// byte goes 5 to 0x5F and back to 5, so the second call restores what the first changed.
TEST(KoCryptoBase, StreamCipherGoesThroughProcessData)
{
    XorStream s;
    const unsigned char key = 0x5A;
    s.SetKey(&key, CIPHER_ENCRYPT);
    unsigned char buf[5] = {1, 2, 3, 4, 5};
    s.EncryptData(buf, buf, 5);
    EXPECT_EQ(1, s.calls);
    EXPECT_EQ(1 ^ 0x5A, buf[0]);
    s.DecryptData(buf, buf, 5);
    EXPECT_EQ(2, s.calls);
    EXPECT_EQ(5, buf[4]);
}

} // namespace
