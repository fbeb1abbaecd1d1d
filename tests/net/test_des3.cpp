// Triple DES composed from single DES, against OpenSSL's EVP triple DES.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/des3oracle.h"
#include "test_case_name.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Takes the low byte of each draw. The generator is passed by reference and moves on, so the order
// of calls in a test decides which values each buffer gets.
Bytes randomBytes(std::mt19937& gen, size_t n)
{
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<unsigned char>(gen());
    return b;
}

// EVP reference without padding; returns the output.
Bytes evp(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const unsigned char* iv, const Bytes& in)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Leaves slack past the input length for the EVP calls; the vector is cut to the bytes really
    // written at the end.
    Bytes out(in.size() + 16);
    int len = 0;
    int total = 0;
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0));
    // With padding on, encrypting 16 bytes would give 24 and no longer match the driver's output.
    // With it off, the input must be a whole number of 8-byte blocks or the final call fails.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())));
    total = len;
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + total, &len));
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(total);
    return out;
}

// strength is what setCipherStrength receives, while keyBytes is how much of the 24-byte key the
// OpenSSL reference takes. The two numbers need not agree: the two-key row has 14 and 16.
struct Variant {
    KoSize strength;
    size_t keyBytes;
    const EVP_CIPHER* (*cbc)();
    const EVP_CIPHER* (*ecb)();
};

const Variant kVariants[] = {
    {24, 24, EVP_des_ede3_cbc, EVP_des_ede3_ecb},
    {14, 16, EVP_des_ede_cbc, EVP_des_ede_ecb},
};

class TripleDes : public ::testing::TestWithParam<Variant> {};

TEST_P(TripleDes, SetKeyEnciphersAndResetKeyAndIvDeciphersCbc)
{
    const Variant& v = GetParam();
    std::mt19937 gen(static_cast<unsigned>(v.strength));
    for (int n = 0; n < 40; ++n) {
        // 24 bytes are drawn for both variants; the two-key reference below is given just the
        // first 16.
        Bytes key = randomBytes(gen, 24);
        const Bytes iv = randomBytes(gen, 8);
        // Lengths run through 8, 16, 24, 32 and 40 bytes, so single blocks and longer chains are
        // both covered.
        const Bytes plain = randomBytes(gen, 8 * (1 + n % 5));
        const Bytes expected = evp(v.cbc(), true, Bytes(key.begin(), key.begin() + v.keyBytes), iv.data(), plain);

        DES3EncryptorOracleE enc;
        enc.setCipherStrength(v.strength);
        enc.SetIV(iv.data());
        enc.SetKey(key.data(), CIPHER_ENCRYPT);
        Bytes out(plain.size());
        enc.EncryptData(plain.data(), out.data(), static_cast<unsigned long>(plain.size()));
        ASSERT_EQ(expected, out) << "case " << n;

        DES3EncryptorOracle dec;
        dec.setCipherStrength(v.strength);
        // Loading the key through the reset call selects the decryption sequence. SetKey would not
        // do here: it leads to the encryption sequence whatever direction it is given.
        dec.ResetKeyAndIV(key.data(), iv.data());
        Bytes back(out.size());
        dec.DecryptData(out.data(), back.data(), static_cast<unsigned long>(out.size()));
        ASSERT_EQ(plain, back) << "case " << n;
    }
}

// After ResetKey the encrypting object XORs, then runs the decryption sequence.
TEST_P(TripleDes, ResetKeyXorsThenDeciphers)
{
    const Variant& v = GetParam();
    std::mt19937 gen(99);
    const Bytes key = randomBytes(gen, 24);
    const Bytes iv = randomBytes(gen, 8);
    Bytes block = randomBytes(gen, 8);

    Bytes mixed = block;
    for (int i = 0; i < 8; ++i)
        mixed[i] ^= iv[i];
    // The reference is ECB, which takes no vector, so the XOR with iv is done by hand beforehand.
    const Bytes expected = evp(v.ecb(), false, Bytes(key.begin(), key.begin() + v.keyBytes), nullptr, mixed);

    DES3EncryptorOracleE obj;
    obj.setCipherStrength(v.strength);
    obj.ResetKey(key.data());
    obj.SetIV(iv.data());
    // The null XOR block is allowed because the object uses its own chaining vector. Afterwards
    // that vector holds the output block, as chaining on the encrypting side requires.
    obj.ProcessBlock(block.data(), nullptr, CIPHER_ENCRYPT);
    EXPECT_EQ(expected, block);
    EXPECT_EQ(0, std::memcmp(obj.chainingVector(), block.data(), 8));
}

INSTANTIATE_TEST_SUITE_P(Strengths, TripleDes, ::testing::ValuesIn(kVariants),
                         [](const auto& p) {
                             return kotest::uniqueName(kVariants, p.index, [](const auto& c) {
                                 return kotest::caseName("Strength", c.strength, "KeyBytes", c.keyBytes);
                             });
                         });

TEST(TripleDesKeys, TwoKeyFormIgnoresTheThirdKeyPart)
{
    std::mt19937 gen(7);
    Bytes key = randomBytes(gen, 24);
    const Bytes iv = randomBytes(gen, 8);
    const Bytes plain = randomBytes(gen, 16);

    Bytes threeKey = key;
    // Repeats the first key part as the third. Two-key triple DES uses its first part again for
    // the last step, so this three-key form must give the same ciphertext.
    std::memcpy(threeKey.data() + 16, key.data(), 8);
    Bytes otherTail = key;
    for (int i = 16; i < 24; ++i)
        otherTail[i] ^= 0xFF;

    // three keeps its default strength, while the other two are switched to the two-key form
    // before they are keyed.
    DES3EncryptorOracleE twoA, twoB, three;
    twoA.setCipherStrength(14);
    twoB.setCipherStrength(14);
    Bytes a(16), b(16), c(16);
    twoA.SetIV(iv.data());
    twoA.SetKey(key.data(), CIPHER_ENCRYPT);
    twoA.EncryptData(plain.data(), a.data(), 16);
    twoB.SetIV(iv.data());
    twoB.SetKey(otherTail.data(), CIPHER_ENCRYPT);
    twoB.EncryptData(plain.data(), b.data(), 16);
    three.SetIV(iv.data());
    three.SetKey(threeKey.data(), CIPHER_ENCRYPT);
    three.EncryptData(plain.data(), c.data(), 16);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

// Equal key parts reduce triple DES to single DES (FIPS 81 example).
TEST(TripleDesKeys, EqualPartsGiveSingleDes)
{
    const unsigned char k[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    Bytes key;
    for (int i = 0; i < 3; ++i)
        key.insert(key.end(), k, k + 8);
    const unsigned char zero[8] = {};
    unsigned char block[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    const unsigned char expected[8] = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};
    // The middle deciphering step undoes the first enciphering when the parts are equal, leaving
    // one DES. The zero vector keeps chaining out of the result.
    DES3EncryptorOracleE obj;
    obj.SetIV(zero);
    obj.SetKey(key.data(), CIPHER_ENCRYPT);
    obj.ProcessBlock(block, nullptr, CIPHER_ENCRYPT);
    EXPECT_EQ(0, std::memcmp(block, expected, 8));
}

// reinit() reports whether a rekey is pending. SetKey and a changed strength raise it, the next
// ProcessBlock clears it by rebuilding in encryption order, and ResetKey leaves nothing pending.
TEST(TripleDesKeys, SetIvAloneDoesNotRekeyButSetKeyAndStrengthDo)
{
    std::mt19937 gen(3);
    const Bytes key = randomBytes(gen, 24);
    const Bytes iv = randomBytes(gen, 8);
    const Bytes zero(8, 0);
    const Bytes block = randomBytes(gen, 8);
    const Bytes decryptOrder = evp(EVP_des_ede3_ecb(), false, key, nullptr, block);
    const Bytes encryptOrder = evp(EVP_des_ede3_ecb(), true, key, nullptr, block);

    DES3EncryptorOracleE obj;
    obj.ResetKey(key.data());
    EXPECT_EQ(0, obj.reinit());
    obj.SetIV(zero.data());
    EXPECT_EQ(0, obj.reinit());
    Bytes b = block;
    obj.ProcessBlock(b.data(), nullptr, CIPHER_ENCRYPT);
    EXPECT_EQ(decryptOrder, b);

    obj.SetKey(key.data(), CIPHER_DECRYPT);  // the direction is not stored
    EXPECT_EQ(1, obj.reinit());
    // The earlier ProcessBlock moved the vector to its output, so it is set back to zero;
    // otherwise the result would not equal the plain ECB reference.
    obj.SetIV(zero.data());
    b = block;
    obj.ProcessBlock(b.data(), nullptr, CIPHER_ENCRYPT);
    EXPECT_EQ(encryptOrder, b);
    EXPECT_EQ(0, obj.reinit());

    obj.setCipherStrength(24);  // unchanged value
    EXPECT_EQ(0, obj.reinit());
    obj.setCipherStrength(14);
    EXPECT_EQ(1, obj.reinit());
    EXPECT_EQ(14u, obj.cipherStrength());
}

// A decrypting object keyed with SetKey enciphers the block and then XORs the vector in, so it
// does not undo CBC encryption. Deciphering needs one of the reset calls.
TEST(TripleDesKeys, DecryptorAfterSetKeyRunsTheEncryptionSequence)
{
    std::mt19937 gen(5);
    const Bytes key = randomBytes(gen, 24);
    const Bytes iv = randomBytes(gen, 8);
    Bytes block = randomBytes(gen, 8);
    Bytes expected = evp(EVP_des_ede3_ecb(), true, key, nullptr, block);
    for (int i = 0; i < 8; ++i)
        expected[i] ^= iv[i];

    DES3EncryptorOracle obj;
    obj.SetKey(key.data(), CIPHER_ENCRYPT);
    obj.SetIV(iv.data());
    // ProcessBlock overwrites the block, so the input is saved to check that it became the next
    // chaining vector.
    const Bytes input = block;
    obj.ProcessBlock(block.data(), nullptr, CIPHER_DECRYPT);
    EXPECT_EQ(expected, block);
    EXPECT_EQ(0, std::memcmp(obj.chainingVector(), input.data(), 8));
}

} // namespace
