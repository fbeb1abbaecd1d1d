// The cipher binding and the EVP cipher objects against published vectors:
// AES-CBC (NIST SP 800-38A F.2), digests (FIPS 180, RFC 1320, 1321), HMAC
// (RFC 2202, 4231), and triple DES, RC4 and RSA against OpenSSL itself.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/kocipher.h"
#include "argtext.h"
#include "hex_text.h"
#include "test_error_scope.h"

namespace {

// Checks the cipher classes and KoCipherCallMapper by comparing their output with fixed
// hexadecimal answers, or with the same operation run straight through OpenSSL. Hex text becomes
// bytes, goes through an encryptor or a mapper function, and is compared as hex or byte for byte.
// The encryptors are driven in a set order: the IV where there is one, initialize(), the strength,
// then SetKey, after which data may arrive in several calls that share one chain. The mapper comes
// from a KoCipherAPI that stays in scope while it is used. Where posted messages matter, an
// ErrorListScope opened beforehand collects them for counting and reading.
typedef std::vector<unsigned char> Bytes;

// Takes two digits at a time, so "0a1" gives one byte, 0x0a, and the odd last digit is dropped. An
// empty string gives an empty vector, and a pair that does not start like a number makes std::stoi
// throw.
Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

using testhex::toHex;

// 64 bytes, which is four AES blocks; the tests below split it at 32 and look for the last block
// at offset 48.
const char* const kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const char* const kIv = "000102030405060708090a0b0c0d0e0f";

// One key size with its answer. The strength is the key length in bytes, not bits, and the key
// text has twice that many digits.
struct AesCase {
    unsigned strength;
    const char* key;
    const char* cipher;
};

const AesCase kAes[] = {
    {16, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516"
     "3ff1caa1681fac09120eca307586e1a7"},
    {24, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e0"
     "08b0e27988598881d920a9e64f5615cd"},
    {32, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461"
     "b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// An AES object set up the way the wallet reader does it.
struct Aes {
    AESwCBCEncryptor e;
    explicit Aes(const AesCase& c)
    {
        e.setCipherStrength(c.strength);
        // The vector from hex() is destroyed at the end of this statement, so the pointer is good
        // only during the call. The same holds for the key below.
        e.SetIV(hex(kIv).data());
        e.setPadding(0);
        // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(e.initialize(), 0);
        e.setCipherStrength(c.strength);
        // Keyed with CIPHER_ENCRYPT even for the objects that later call DecryptData: with padding
        // off, one keyed object has to serve both directions.
        e.SetKey(hex(c.key).data(), CIPHER_ENCRYPT);
    }
};

class AesCbc : public ::testing::TestWithParam<AesCase> {};

// Every block below builds a fresh Aes, because a call moves the chain on and a used object would
// no longer start from kIv.
TEST_P(AesCbc, OneCallTwoCallsInPlaceAndNot)
{
    ErrorListScope scope;
    const AesCase& c = GetParam();
    const Bytes plain = hex(kPlain);
    const std::string expected = c.cipher;
    {
        Aes a(c);
        Bytes out(plain.size());
        a.e.EncryptData(plain.data(), out.data(), plain.size());
        EXPECT_EQ(toHex(out.data(), out.size()), expected) << "one call";
    }
    {
        Aes a(c);
        Bytes out(plain.size());
        a.e.EncryptData(plain.data(), out.data(), 32);
        // The second half comes out right only if the object kept the last cipher block of the
        // first call, bytes 16 to 31 of out, as the IV for this one.
        a.e.EncryptData(plain.data() + 32, out.data() + 32, 32);
        EXPECT_EQ(toHex(out.data(), out.size()), expected) << "two calls continue the chain";
    }
    {
        Aes a(c);
        Bytes buf = plain;
        a.e.EncryptData(buf.data(), buf.data(), buf.size());
        EXPECT_EQ(toHex(buf.data(), buf.size()), expected) << "in place";
    }
    {
        // Decrypting: separate buffers and in place agree and leave the same chain.
        Aes a(c);
        Aes b(c);
        const Bytes cipher = hex(c.cipher);
        Bytes out(cipher.size());
        a.e.DecryptData(cipher.data(), out.data(), cipher.size());
        Bytes inPlace = cipher;
        b.e.DecryptData(inPlace.data(), inPlace.data(), inPlace.size());
        EXPECT_EQ(toHex(out.data(), out.size()), kPlain);
        EXPECT_EQ(out, inPlace);
        // In CBC the next block to decrypt needs the previous cipher block, here bytes 48 to 63.
        // For the in-place object those bytes have been overwritten with plain text by now, so
        // they must have been saved before the write.
        EXPECT_EQ(std::memcmp(a.e.chain_, cipher.data() + 48, 16), 0);
        EXPECT_EQ(std::memcmp(b.e.chain_, cipher.data() + 48, 16), 0);
    }
    // None of the calls above may have posted a message, even where the output was right.
    EXPECT_EQ(scope.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Nist, AesCbc, ::testing::ValuesIn(kAes));

TEST(AesCbcEdges, PartialBlockIsProcessedWhole)
{
    ErrorListScope scope;
    Aes a(kAes[0]);
    Bytes plain = hex(kPlain);
    // The 0xEE fill makes a second block that was not written show up in the comparison.
    Bytes out(32, 0xEE);
    // 20 bytes: two whole blocks are read and written.
    a.e.EncryptData(plain.data(), out.data(), 20);
    // A length of 20 is rounded up to 32 bytes, or 64 hex digits. A caller therefore needs both
    // buffers sized to the next multiple of 16, even when it passes a shorter length.
    EXPECT_EQ(toHex(out.data(), 32), std::string(kAes[0].cipher).substr(0, 64));
}

TEST(AesCbcEdges, PaddingOnHoldsTheFirstDecryptedBlockBack)
{
    ErrorListScope scope;
    AESwCBCEncryptor e;
    e.SetIV(hex(kIv).data());
    e.setPadding(1);
    ASSERT_EQ(e.initialize(), 0);
    e.setCipherStrength(16);
    e.SetKey(hex(kAes[0].key).data(), CIPHER_DECRYPT);
    const Bytes cipher = hex(kAes[0].cipher);
    // Filled with 0xEE so that the zeros expected in the first block must have been written by
    // DecryptData and are not left over from the vector.
    Bytes out(cipher.size(), 0xEE);
    e.DecryptData(cipher.data(), out.data(), cipher.size());
    EXPECT_EQ(toHex(out.data(), 16), std::string(32, '0'));
    // Plain block 0 lands at offset 16 instead of 0. Callers that want output aligned with their
    // input have to turn padding off, as the Aes struct does.
    EXPECT_EQ(toHex(out.data() + 16, 16), std::string(kPlain).substr(0, 32)) << "one block late";
}

// Reference EVP call without padding.
Bytes evp(const EVP_CIPHER* cipher, const Bytes& key, const unsigned char* iv, const Bytes& in)
{
    // The cipher is chosen first, then the key length, and the key and IV last, because a length
    // set after the key would come too late for it. No final call is made, so for a block cipher
    // the input must be whole blocks; a shorter tail would not appear in the result.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int len = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(len));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(AesCbcEdges, StrengthPicksTheCipher)
{
    ErrorListScope scope;
    // Any strength other than 16 or 32 is AES-192, keyed with that many bytes.
    AESwCBCEncryptor e;
    e.SetIV(hex(kIv).data());
    ASSERT_EQ(e.initialize(), 0);
    e.setCipherStrength(20);
    // The strength was set after initialize(), and it must reach the binding that initialize()
    // created.
    ASSERT_EQ(e.binding->strength, 20u);
    Bytes key = hex(kAes[1].key);
    // Bytes past the 20 that should be used are real key bytes and then 0xEE, so reading too many
    // changes the cipher text. The buffer is longer than any AES key.
    key.resize(64, 0xEE);
    e.SetKey(key.data(), CIPHER_ENCRYPT);
    const Bytes plain = hex(kPlain);
    Bytes out(32);
    e.EncryptData(plain.data(), out.data(), 32);
    Bytes used(key.begin(), key.begin() + 20);
    // AES-192 takes 24 key bytes. The reference key is therefore the first 20 bytes followed by
    // four zeros, which is what the object has to use as well.
    used.resize(24, 0);
    EXPECT_EQ(out, evp(EVP_aes_192_cbc(), used, hex(kIv).data(), Bytes(plain.begin(), plain.begin() + 32)));
}

TEST(Des3, TwoAndThreeKeysAgreeWithOpenSsl)
{
    ErrorListScope scope;
    const Bytes key = hex("0123456789abcdeffedcba987654321089abcdef01234567");
    const Bytes iv = hex("1234567890abcdef");
    const Bytes plain = hex(std::string(kPlain).substr(0, 64));
    // Strength 14 selects the two-key form and 24 the three-key form. The number is not the count
    // of key bytes in the first case: two-key triple DES still reads 16 bytes, as refKey shows.
    for (unsigned strength : {14u, 24u}) {
        DES3Encryptor d;
        d.SetIV(iv.data());
        ASSERT_EQ(d.initialize(), 0);
        d.setCipherStrength(strength);
        d.SetKey(key.data(), CIPHER_ENCRYPT);
        Bytes out(plain.size());
        d.EncryptData(plain.data(), out.data(), plain.size());
        const Bytes refKey(key.begin(), key.begin() + (strength == 14 ? 16 : 24));
        EXPECT_EQ(out, evp(strength == 14 ? EVP_des_ede_cbc() : EVP_des_ede3_cbc(), refKey, iv.data(), plain))
            << strength;
    }
}

TEST(Rc4, StreamAgreesWithOpenSslWhenTheLegacyCipherExists)
{
    ErrorListScope scope;
    RC4Encryptor r;
    ASSERT_EQ(r.initialize(), 0);
    r.setCipherStrength(16);
    const Bytes key = hex("0102030405060708090a0b0c0d0e0f10");
    r.SetKey(key.data(), CIPHER_ENCRYPT);
    const Bytes plain = hex(kPlain);
    // Starts at zero because the branch without RC4 checks that these bytes were left alone.
    Bytes out(plain.size(), 0);
    r.EncryptData(plain.data(), out.data(), plain.size());
    const EVP_CIPHER* rc4 = EVP_rc4();
    // OpenSSL 3.0's default provider has no RC4: then nothing is written.
    EVP_CIPHER_CTX* probe = EVP_CIPHER_CTX_new();
    // EVP_rc4() returns a cipher object whether or not a provider implements it, so only an actual
    // init tells if it can be used.
    const bool available = EVP_EncryptInit_ex(probe, rc4, nullptr, key.data(), nullptr) == 1;
    EVP_CIPHER_CTX_free(probe);
    if (available)
        EXPECT_EQ(out, evp(rc4, key, nullptr, plain));
    else
        EXPECT_EQ(out, Bytes(plain.size(), 0));
}

// A digest function returns the buffer it wrote: the caller's, or one kept per thread when the
// last argument is null. The digest size is not stored, as it is half the length of the expected
// text.
struct DigestCase {
    const char* name;
    unsigned char* (KoCipherCallMapper::*fn)(const unsigned char*, size_t, unsigned char*);
    const char* expected;
};

// No row is skipped for a missing algorithm. MD4, like RC4, belongs to OpenSSL 3's legacy
// provider, yet md4_evp has to give the right answer.
const DigestCase kDigests[] = {
    {"md4", &KoCipherCallMapper::md4_evp, "a448017aaf21d8525fc10ae87aa6729d"},
    {"md5", &KoCipherCallMapper::md5_evp, "900150983cd24fb0d6963f7d28e17f72"},
    {"sha1", &KoCipherCallMapper::sha1_evp, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha256", &KoCipherCallMapper::sha256_evp, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha384", &KoCipherCallMapper::sha384_evp,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"sha512", &KoCipherCallMapper::sha512_evp,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f"},
};

class Digests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Digests, AbcIntoTheCallersBufferAndThePerThreadOne)
{
    ErrorListScope scope;
    const DigestCase& c = GetParam();
    KoCipherAPI api;
    // initialize() has not been called on this object; asking for the mapper must be enough to get
    // a usable one.
    KoCipherCallMapper* b = api.getCipherCallMapper();
    ASSERT_NE(b, nullptr);
    const size_t n = std::strlen(c.expected) / 2;
    // 64 bytes hold the largest result here, SHA-512.
    unsigned char out[64] = {};
    const auto* abc = reinterpret_cast<const unsigned char*>("abc");
    ASSERT_EQ((b->*c.fn)(abc, 3, out), out);
    EXPECT_EQ(toHex(out, n), c.expected);
    unsigned char* mine = (b->*c.fn)(abc, 3, nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(toHex(mine, n), c.expected);
    // Another thread's call does not write over this thread's result.
    std::thread other([&] { (b->*c.fn)(reinterpret_cast<const unsigned char*>("xyz"), 3, nullptr); });
    // Joined before the check, so the other digest has certainly been written. With one buffer
    // shared by all threads, mine would now hold the digest of "xyz".
    other.join();
    EXPECT_EQ(toHex(mine, n), c.expected);
}

// The lambda names the instances after the digest, for example md4, in place of an index. Names
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(KnownAnswers, Digests, ::testing::ValuesIn(kDigests),
                         [](const ::testing::TestParamInfo<DigestCase>& i) { return std::string(i.param.name); });

// The key is a std::string so that its length travels with it, while the data is measured with
// strlen and so cannot contain a zero byte.
struct HmacCase {
    const char* digest;
    std::string key;
    const char* data;
    const char* expected;
};

class Hmac : public ::testing::TestWithParam<HmacCase> {};

TEST_P(Hmac, ByNameAndByDigestObject)
{
    ErrorListScope scope;
    const HmacCase& c = GetParam();
    KoCipherAPI api;
    KoCipherCallMapper* b = api.getCipherCallMapper();
    ASSERT_NE(b, nullptr);
    unsigned char out[64] = {};
    unsigned int len = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(c.data);
    ASSERT_EQ(b->hmac_evp(c.digest, c.key.data(), static_cast<int>(c.key.size()), data, std::strlen(c.data), out, &len),
              out);
    EXPECT_EQ(toHex(out, len), c.expected);
    // The same digest is now passed as an object. Names other than the first three fall through to
    // SHA-512, so a row for another digest needs its own branch here.
    const EVP_MD* md = std::string(c.digest) == "MD5"      ? b->evp_md5()
                       : std::string(c.digest) == "SHA1"   ? b->evp_sha1()
                       : std::string(c.digest) == "SHA256" ? b->evp_sha256()
                                                           : b->evp_sha512();
    unsigned char* shared = b->hmac_evp(md, c.key.data(), static_cast<int>(c.key.size()), data, std::strlen(c.data),
                                        nullptr, &len);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(toHex(shared, len), c.expected);
}

// The repeated 0x0b key is 16 bytes long for MD5 and 20 for the others; the expected values depend
// on that length.
INSTANTIATE_TEST_SUITE_P(
    Rfc2202And4231, Hmac,
    ::testing::Values(HmacCase{"MD5", std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
                      HmacCase{"MD5", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
                      HmacCase{"SHA1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
                      HmacCase{"SHA1", "Jefe", "what do ya want for nothing?",
                               "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
                      HmacCase{"SHA256", std::string(20, '\x0b'), "Hi There",
                               "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
                      HmacCase{"SHA256", "Jefe", "what do ya want for nothing?",
                               "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
                      HmacCase{"SHA512", std::string(20, '\x0b'), "Hi There",
                               "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b27"
                               "4eaea3f4e4be9d914eeb61f1702e696c203a126854"}));

TEST(HmacEdges, UnknownDigestObjectAndNameFail)
{
    ErrorListScope scope;
    KoCipherAPI api;
    KoCipherCallMapper* b = api.getCipherCallMapper();
    ASSERT_NE(b, nullptr);
    unsigned char out[64];
    const auto* data = reinterpret_cast<const unsigned char*>("x");
    // By object only certain digests are accepted and SHA-384 is not among them, although the last
    // line gets it by name. A null length pointer is allowed in both forms.
    EXPECT_EQ(b->hmac_evp(b->evp_sha384(), "k", 1, data, 1, out, nullptr), nullptr);
    // The cast picks the overload that takes a digest object; a bare nullptr would also fit the
    // one that takes a name.
    EXPECT_EQ(b->hmac_evp(static_cast<const EVP_MD*>(nullptr), "k", 1, data, 1, out, nullptr), nullptr);
    EXPECT_EQ(b->hmac_evp("NOSUCHDIGEST", "k", 1, data, 1, out, nullptr), nullptr);
    EXPECT_NE(b->hmac_evp("SHA384", "k", 1, data, 1, out, nullptr), nullptr) << "by name any digest is fine";
}

TEST(RsaThroughPkey, RoundTripAndVerify)
{
    ErrorListScope scope;
    KoCipherAPI api;
    KoCipherCallMapper* b = api.getCipherCallMapper();
    ASSERT_NE(b, nullptr);
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    const char* message = "a secret of some length";
    Bytes sealed(512);
    const int n = b->pkey_public_encrypt(static_cast<int>(std::strlen(message)),
                                         reinterpret_cast<const unsigned char*>(message), sealed.data(), key,
                                         RSA_PKCS1_OAEP_PADDING);
    // A 2048-bit key gives a 256-byte cipher text whatever the message length, here 23 bytes.
    ASSERT_EQ(n, 256);
    Bytes opened(512);
    const int m = b->pkey_private_decrypt(n, sealed.data(), opened.data(), key, RSA_PKCS1_OAEP_PADDING);
    ASSERT_EQ(m, static_cast<int>(std::strlen(message)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(opened.data()), static_cast<size_t>(m)), message);
    // One byte short of the key size cannot be a valid RSA cipher text, and the failure is
    // reported as -1, not as a length of 0.
    EXPECT_EQ(b->pkey_private_decrypt(n - 1, sealed.data(), opened.data(), key, RSA_PKCS1_OAEP_PADDING), -1);
    // A signature made by OpenSSL verifies; a changed byte does not.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t sigLen = 0;
    // With no digest named, OpenSSL signs with the key type's default, and pkey_verify has to
    // check with the same one.
    ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
    const auto* tbs = reinterpret_cast<const unsigned char*>(message);
    // A null output buffer asks for the largest possible size; the second call signs and sets the
    // actual length.
    ASSERT_EQ(EVP_DigestSign(ctx, nullptr, &sigLen, tbs, std::strlen(message)), 1);
    Bytes sig(sigLen);
    ASSERT_EQ(EVP_DigestSign(ctx, sig.data(), &sigLen, tbs, std::strlen(message)), 1);
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(b->pkey_verify(0, tbs, static_cast<unsigned>(std::strlen(message)), sig.data(),
                             static_cast<unsigned>(sigLen), key),
              1);
    sig[10] ^= 1;
    // Compared with 1 and not with 0, since a failed verification may also give a negative result.
    EXPECT_NE(b->pkey_verify(0, tbs, static_cast<unsigned>(std::strlen(message)), sig.data(),
                             static_cast<unsigned>(sigLen), key),
              1);
    EVP_PKEY_free(key);
}

TEST(CipherApi, BindingContextAndErrors)
{
    ErrorListScope scope;
    KoCipherAPI api;
    EXPECT_FALSE(api.isCipherCallMapperInitialized());
    // Set before initialize(), which has to pass it on to the binding it creates.
    api.strength = 24;
    ASSERT_EQ(api.initialize(), 0);
    EXPECT_TRUE(api.isCipherCallMapperInitialized());
    EXPECT_NE(api.cipherContext, nullptr);
    EXPECT_EQ(api.binding->strength, 24u);
    EXPECT_EQ(api.binding->version, 30000u);
    unsigned char random[16] = {};
    EXPECT_EQ(api.binding->RAND_bytes(random, sizeof random), 1);
    KoCipherCallMapper unbound;
    EXPECT_EQ(unbound.allocateEvpContext(), nullptr);
    // Read straight after allocateEvpContext, before the following calls can add messages of their
    // own.
    EXPECT_EQ(scope.lastNumber(), 7575);
    EXPECT_EQ(unbound.md5_evp(reinterpret_cast<const unsigned char*>("a"), 1, nullptr), nullptr);
    EXPECT_EQ(unbound.RAND_bytes(random, 1), 0);

    // Must see only messages posted from here on: the earlier scope already holds a 7575, and the
    // exact list below would fail if it were included.
    ErrorListScope second;
    KoCipherAPI missing;
    missing.setCryptoLibName("libkonosuchcrypto.so");
    EXPECT_EQ(missing.initialize(), 1);
    std::vector<unsigned short> got;
    for (KoSize i = 0; i < second.list().getCount(); ++i)
        got.push_back(second.list().getErrorAt(i)->getMessageNumber());
    // The whole list is compared, so an added, lost or reordered message fails the test.
    // initialize() returns 1 for failure and 0 for success.
    EXPECT_EQ(got, (std::vector<unsigned short>{2733, 7530, 7575}));
    // After a failed load the result is null, so callers must check it before use.
    EXPECT_EQ(missing.getCipherCallMapper(), nullptr);

    ArgumentTexts texts;
    ErrorListScope third;
    KoCipherCallMapper named;
    EXPECT_EQ(named.initialize(static_cast<const char*>(nullptr)), 1);
    EXPECT_NE(third.lastText().find("CryptoLibName not specified."), std::string::npos) << third.lastText();
}

TEST(CipherApi, SecureZeroClearsAndToleratesNull)
{
    unsigned char buf[8];
    std::memset(buf, 0xAB, sizeof buf);
    KoCipherCallMapper::secureZero(buf, 5);
    // Five of the eight bytes are cleared and the last three keep 0xAB, which shows that the
    // length is respected.
    EXPECT_EQ(toHex(buf, 8), "0000000000ababab");
    // The length is not zero here, so the null pointer itself must stop the write.
    KoCipherCallMapper::secureZero(nullptr, 5);
}

} // namespace
