// The version classes of the multi-version build: factories by version, the
// 1.0.2 context and option rules against a recording stand-in, and the 1.1.1
// classes on Debian's OpenSSL 3.0 bound under the 1.1.1 library name (AES,
// HMAC, the direct digests, RSA public keys, the SCRAM-SHA-256 example of
// RFC 7677 and a TLS handshake).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/hex_text.h"
#include "ossl1x/osslmappers.h"
#include "test_error_scope.h"

// RSA objects are what the 1.x bindings hand OpenSSL.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ossl1x {
namespace {

// Checks that a library name or version text leads to the right binding class and that calls made
// through it give known results. On the TLS side a loader is built from a function list table and
// makeSSLCallMapper turns it into a mapper; on the cipher side KoCipherAPI takes the texts and
// createCipherCallMapper fills its binding. An ErrorListScope in the tests gathers the error
// numbers that failed bindings report. The fixture tests share one cipher binding, and contexts in
// them go through allocate, init, update, final and free in that order. The RSA and TLS tests hand
// the same objects to the binding and to OpenSSL directly, so the two must agree on layout and
// ownership.
typedef std::vector<unsigned char> Bytes;

// Directory of the recording libraries, set by the build; the tests append the file name with a
// slash.
const std::string kFakes = KO_OSSL_FAKES;
// The 1.0.2 rows expect a binding where pointers are 8 bytes wide and a refusal elsewhere.
const bool k64 = sizeof(void*) == 8;

using testhex::toHex;

// Reads two digits at a time, so "2b7e" gives the bytes 0x2b and 0x7e. An odd last digit is
// dropped by the i + 1 bound, and a pair that does not start with a hex digit makes std::stoi
// throw.
Bytes hex(const std::string& t)
{
    Bytes out;
    for (size_t i = 0; i + 1 < t.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(t.substr(i, 2), nullptr, 16)));
    return out;
}

// An empty name is passed on as a null pointer, which leaves the choice of library to the version
// text. The result stays null when the initializer sets no loader; otherwise the caller deletes
// it.
KoOpenSSLCallMapperLoader* load(const char* text, const std::string& name, const KoFunctionList* const* lists)
{
    KoOpenSSLCallMapperLoader* loader = nullptr;
    KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, text, name.empty() ? nullptr : name.c_str(), lists);
    return loader;
}

TEST(OsslFactory, TlsClassByVersion)
{
    struct Case {
        const char* text;
        std::string name;
        int expected;  // 10, 11, 30; 0: no binding
    };
    const Case cases[] = {
        {"1.0.2", kFakes + "/libkofakeossl102.so", k64 ? 10 : 0},
        {"1.0.2", kFakes + "/libkofakeossl111.so", 11},
        {"1.0.2", "libssl.so.3", 30},
        {"1.1.1", "", 11},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        KoOpenSSLCallMapperLoader* loader = load(k.text, k.name, sslFunctionLists);
        // A refused library leaves no loader to build a mapper from, so the row ends after the
        // error number is checked.
        if (k.expected == 0) {
            EXPECT_EQ(loader, nullptr);
            EXPECT_EQ(scope.lastNumber(), 2845);
            continue;
        }
        ASSERT_NE(loader, nullptr) << k.name << " " << scope.lastText();
        KoSSLCallMapper* m = KoSSLCallMapper::makeSSLCallMapper(loader);
        ASSERT_NE(m, nullptr) << k.name;
        // The loader holds no mapper after the factory call, which is why the mapper and the
        // loader are deleted one by one below.
        EXPECT_EQ(loader->callMapper, nullptr);
        // The casts run from the newest class to the oldest, so the answer stays right even if a
        // newer class derives from an older one.
        const int got = dynamic_cast<KoSSLCallMapper30*>(m) != nullptr   ? 30
                        : dynamic_cast<KoSSLCallMapper11*>(m) != nullptr ? 11
                        : dynamic_cast<KoSSLCallMapper10*>(m) != nullptr ? 10
                                                                         : 0;
        EXPECT_EQ(got, k.expected) << k.name;
        EXPECT_EQ(m->version, loader->version);
        delete m;
        delete loader;
    }
    ErrorListScope scope;
    // A loader made directly with version 200 reaches the factory without any library, which tests
    // the factory's own refusal of a version it has no class for.
    KoOpenSSLCallMapperLoader odd(200);
    EXPECT_EQ(KoSSLCallMapper::makeSSLCallMapper(&odd), nullptr);
    EXPECT_EQ(scope.lastNumber(), 2845);
    // Either the message text names the version, or the text is just the bare number 2845; both
    // count as a pass.
    EXPECT_EQ(scope.lastText().find("200") != std::string::npos || scope.lastText() == "2845", true);
}

TEST(OsslFactory, CipherClassByVersion)
{
    struct Case {
        const char* text;
        const char* name;
        bool ten;
        bool ok;
    };
    const std::string f102 = kFakes + "/libkofakeossl102.so";
    // The libcrypto.so.3 row expects the 1.1.1 cipher class, unlike the TLS side, where the
    // library of that generation has a class of its own.
    const Case cases[] = {
        {"1.0.2", f102.c_str(), true, k64},
        {"1.1.1", nullptr, false, true},
        {"1.0.2", "libcrypto.so.3", false, true},
        // No library of the 3.0 name beside the tests.
        {"3.0", nullptr, false, false},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        KoCipherAPI api;
        api.setVersionText(k.text);
        api.setCryptoLibName(k.name);
        api.setCryptoLibName("");
        EXPECT_EQ(api.nameSet, k.name != nullptr ? 1 : 0);
        EXPECT_EQ(api.createCipherCallMapper(), k.ok ? 0 : 1) << k.text;
        // A failed creation reports 7575 last, and the row stops here because the checks below
        // read through the binding.
        if (!k.ok) {
            EXPECT_EQ(scope.lastNumber(), 7575);
            continue;
        }
        ASSERT_NE(api.binding, nullptr);
        EXPECT_EQ(dynamic_cast<KoCipherCallMapper10*>(api.binding) != nullptr, k.ten);
        EXPECT_EQ(dynamic_cast<KoCipherCallMapper11*>(api.binding) != nullptr, !k.ten);
        EXPECT_EQ(api.binding->strength, 32u);
    }
}

TEST(Ossl102, ContextsCleanedBeforeReleaseAndOldProtocolsOff)
{
    ErrorListScope scope;
    const std::string f102 = kFakes + "/libkofakeossl102.so";
    if (!k64) {
        // The 1.0.2 layouts are 64-bit only: the 32-bit set refuses the library.
        KoCipherAPI refused;
        refused.setCryptoLibName(f102.c_str());
        EXPECT_EQ(refused.createCipherCallMapper(), 1);
        // The first entry in the list is the 2845 of the refused library. The cipher test above
        // looks at the last entry instead, which is 7575 after a failed creation.
        EXPECT_EQ(scope.list().getErrorAt(0)->getMessageNumber(), 2845);
        EXPECT_EQ(refused.binding, nullptr);
        return;
    }
    // Opening a library that is already loaded yields the same copy, so the log found through this
    // handle is the one the binding's calls write to.
    void* handle = dlopen(f102.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    char* log = static_cast<char*>(dlsym(handle, "fake_ossl_log"));
    ASSERT_NE(log, nullptr);
    // The log is a C string, so a zero first byte empties it; the comparison below then sees the
    // calls of this part alone.
    log[0] = 0;
    KoCipherAPI api;
    api.setCryptoLibName(f102.c_str());
    ASSERT_EQ(api.createCipherCallMapper(), 0) << scope.lastText();
    KoCipherCallMapper* c = api.binding;
    void* evp = c->allocateEvpContext();
    void* mac = c->allocateHMACContext();
    ASSERT_NE(evp, nullptr);
    ASSERT_NE(mac, nullptr);
    c->evp_cipher_ctx_init(evp);
    c->HMAC_CTX_init(mac);
    char expected[512];
    // The expected text has both cleanup lines although the test never calls cleanup itself:
    // freeEvpContext and freeHMACContext have to do it. The addresses tie each cleanup to the
    // context that was initialised.
    std::snprintf(expected, sizeof expected,
                  "EVP_CIPHER_CTX_init %p 0\nHMAC_CTX_init %p 0\nEVP_CIPHER_CTX_cleanup %p 0\nHMAC_CTX_cleanup %p 0\n",
                  evp, mac, evp, mac);
    c->freeEvpContext(evp);
    c->freeHMACContext(mac);
    EXPECT_EQ(std::string(log), expected);
    void* sha = c->allocateSHA256Context();
    ASSERT_NE(sha, nullptr);
    // A new SHA-256 context has to come zeroed; the first eight bytes serve as the sample.
    EXPECT_EQ(toHex(static_cast<unsigned char*>(sha), 8), "0000000000000000");
    c->freeSHA256Context(sha);

    // Emptied again so that the cipher calls above do not appear in the comparison of the option
    // calls.
    log[0] = 0;
    KoOpenSSLCallMapperLoader* loader = load("1.0.2", f102, sslFunctionLists);
    ASSERT_NE(loader, nullptr);
    KoSSLCallMapper* s = KoSSLCallMapper::makeSSLCallMapper(loader);
    // The loader goes before the mapper is used, so the mapper must not depend on it for its
    // functions.
    delete loader;
    ASSERT_NE(s, nullptr);
    // Supplies an address to stand for the SSL context; the same address must turn up in the log.
    int ctxTag = 0;
    s->setSSLOptions(&ctxTag, 0x4000, 0);
    s->setSSLOptions(&ctxTag, 0, 1);
    EXPECT_EQ(s->sslv2_client_method(), nullptr);
    EXPECT_NE(s->sslv23_client_method(), nullptr);
    // The first call must give 0x4000 | 0x03000000 = 0x03004000. The second passes no options but
    // a last argument of 1, which adds 0x80000BFF and gives 0x83000BFF. The two method lookups in
    // between must leave no line in the log.
    std::snprintf(expected, sizeof expected, "SSL_CTX_ctrl %p %ld\nSSL_CTX_ctrl %p %ld\n", static_cast<void*>(&ctxTag),
                  static_cast<long>(0x4000UL | 0x03000000UL), static_cast<void*>(&ctxTag),
                  static_cast<long>(0x03000000UL | 0x80000BFFUL));
    EXPECT_EQ(std::string(log), expected);
    delete s;
    // The test's own handle is closed last, after the log has been read and the mapper deleted.
    dlclose(handle);
}

// The cipher binding of the 1.1.1 name, OpenSSL 3.0 underneath.
class Ossl111On30 : public ::testing::Test {
protected:
    // The version text is a list, and here it must end at version 10101 with the 1.1.1 class. A
    // fatal failure in SetUp keeps gtest from running the test body, so the tests can use c
    // without checking it.
    void SetUp() override
    {
        api.setVersionText("1.1.1,1.0.2");
        ASSERT_EQ(api.createCipherCallMapper(), 0) << scope.lastText();
        c = api.binding;
        ASSERT_NE(dynamic_cast<KoCipherCallMapper11*>(c), nullptr);
        ASSERT_EQ(c->version, 10101);
    }
    // HMAC on a context of the binding, as the SCRAM client computes it.
    Bytes hmacOnContext(const char* md, const Bytes& key, const std::vector<Bytes>& parts)
    {
        void* ctx = c->allocateHMACContext();
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // Bytes, so these helpers use EXPECT.
        EXPECT_NE(ctx, nullptr);
        c->HMAC_CTX_init(ctx);
        EXPECT_EQ(c->HMAC_Init_ex(ctx, key.data(), static_cast<int>(key.size()), c->evp_md(md)), 1);
        // The parts are fed one after another and count as one message, so how the caller cuts the
        // data does not change the result.
        for (const Bytes& p : parts)
            EXPECT_EQ(c->HMAC_Update(ctx, p.data(), p.size()), 1);
        // 64 bytes hold the longest digest, SHA-512; the length that HMAC_Final reports then cuts
        // the buffer, for example to 32 for SHA-256.
        Bytes out(64);
        unsigned int n = 0;
        EXPECT_EQ(c->HMAC_Final(ctx, out.data(), &n), 1);
        c->freeHMACContext(ctx);
        out.resize(n);
        return out;
    }
    // Hashes through the binding's context functions, not its one-call sha256. Note that
    // SHA256_Final takes the output first and the context second.
    Bytes sha256(const Bytes& data)
    {
        void* ctx = c->allocateSHA256Context();
        Bytes out(32);
        EXPECT_EQ(c->SHA256_Init(ctx), 1);
        EXPECT_EQ(c->SHA256_Update(ctx, data.data(), data.size()), 1);
        EXPECT_EQ(c->SHA256_Final(out.data(), ctx), 1);
        c->freeSHA256Context(ctx);
        return out;
    }
    // Declared before api, so it is built first and destroyed last, and covers errors raised
    // during the whole life of api.
    ErrorListScope scope;
    KoCipherAPI api;
    // Borrowed from api.binding; the tests use it but do not delete it.
    KoCipherCallMapper* c = nullptr;
};

// Copies the characters without the terminating zero, which would otherwise change every digest
// and HMAC taken over the text.
Bytes text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a zero,
// hence the extra byte. For 32 bytes the buffer is 4 * 11 + 1 = 45 and the result is cut to 44.
std::string base64(const Bytes& b)
{
    std::string out(4 * ((b.size() + 2) / 3) + 1, 0);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes unbase64(const std::string& s)
{
    Bytes out(s.size());
    // EVP_DecodeBlock counts the padding as data: the 24 characters of the SCRAM salt give 18
    // bytes, and the two padding signs mean that 16 of them are real.
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    out.resize(static_cast<size_t>(n));
    while (!s.empty() && s.back() == '=' && !out.empty()) {
        out.pop_back();
        const_cast<std::string&>(s).pop_back();
    }
    return out;
}

TEST_F(Ossl111On30, AesCbcNistVector)
{
    void* ctx = c->allocateEvpContext();
    ASSERT_NE(ctx, nullptr);
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    ASSERT_EQ(c->evp_encryptinit_ex(ctx, c->evp_aes_128_cbc(), key.data(), iv.data()), 1);
    c->evp_cipher_ctx_set_padding(ctx, 0);
    // One block more than the input, the most an encrypt update may write.
    Bytes out(plain.size() + 16);
    int n = 0;
    // The input is two whole blocks, so the update returns all 32 bytes and the test needs no
    // final call.
    ASSERT_EQ(c->evp_encryptupdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
    EXPECT_EQ(toHex(out.data(), static_cast<size_t>(n)),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    // Cleanup resets the context but must leave it allocated, since it is freed separately right
    // after.
    c->cleanupEvpContext(ctx);
    c->freeEvpContext(ctx);
}

TEST_F(Ossl111On30, HmacShaAndMd5)
{
    const Bytes key = text("Jefe");
    const Bytes data = text("what do ya want for nothing?");
    EXPECT_EQ(toHex(hmacOnContext("SHA256", key, {data}).data(), 32),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The same message in two parts checks that the update calls continue one another.
    EXPECT_EQ(toHex(hmacOnContext("MD5", key, {text("what do ya "), text("want for nothing?")}).data(), 16),
              "750c783e6ab0b503eaa86e310a5db738");
    unsigned char out[64];
    unsigned int n = 0;
    // The one-call form returns the output pointer on success and sets n, here to the 20 bytes of
    // SHA-1.
    ASSERT_NE(c->hmac(c->evp_md("SHA1"), key.data(), 4, data.data(), data.size(), out, &n), nullptr);
    EXPECT_EQ(toHex(out, n), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(toHex(sha256(text("abc")).data(), 32),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_NE(c->md5(reinterpret_cast<const unsigned char*>("abc"), 3, out), nullptr);
    EXPECT_EQ(toHex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
    unsigned char r1[16] = {};
    unsigned char r2[16] = {};
    EXPECT_EQ(c->RAND_bytes(r1, 16), 1);
    EXPECT_EQ(c->RAND_bytes(r2, 16), 1);
    // Two draws of 16 bytes are equal by chance once in 2^128, so equality means the buffers were
    // not filled with random data.
    EXPECT_NE(toHex(r1, 16), toHex(r2, 16));
}

TEST_F(Ossl111On30, DirectDigestsOfAbc)
{
    typedef unsigned char* (*Digest)(KoCipherCallMapper*, unsigned char*);
// The lambda captures nothing, so it converts to the plain function pointer of Digest; that lets
// one table hold methods that are called in the same way.
#define DIGEST(f) [](KoCipherCallMapper* m, unsigned char* out) { return m->f(reinterpret_cast<const unsigned char*>("abc"), 3, out); }
    struct Case {
        const char* name;
        Digest digest;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"MD4", DIGEST(md4), 16, "a448017aaf21d8525fc10ae87aa6729d"},
        {"MD5", DIGEST(md5), 16, "900150983cd24fb0d6963f7d28e17f72"},
        {"SHA1", DIGEST(sha1), 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA256", DIGEST(sha256), 32,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA384", DIGEST(sha384), 48,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"SHA512", DIGEST(sha512), 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const Case& k : cases) {
        unsigned char out[64] = {};
        // The method must return the buffer it was given, not one of its own.
        ASSERT_EQ(k.digest(c, out), out) << k.name;
        EXPECT_EQ(toHex(out, k.size), k.expected) << k.name;
    }
#undef DIGEST
    // The SHA-512 context in parts gives the same.
    void* ctx = c->allocateSHA512Context();
    ASSERT_NE(ctx, nullptr);
    unsigned char out[64] = {};
    EXPECT_EQ(c->SHA512_Init(ctx), 1);
    EXPECT_EQ(c->SHA512_Update(ctx, "a", 1), 1);
    EXPECT_EQ(c->SHA512_Update(ctx, "bc", 2), 1);
    EXPECT_EQ(c->SHA512_Final(out, ctx), 1);
    c->freeSHA512Context(ctx);
    // Index 5 is the SHA512 row; a row added or moved before it would need a new index here.
    EXPECT_EQ(toHex(out, 64), cases[5].expected);
}

TEST_F(Ossl111On30, RsaPublicKeysEncryptAndVerify)
{
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    ASSERT_NE(pkey, nullptr);
    // The get1 call takes a reference of its own, so rsa and pkey are both released at the end.
    RSA* rsa = EVP_PKEY_get1_RSA(pkey);
    ASSERT_NE(rsa, nullptr);
    struct Case {
        const char* form;
        // The two PEM forms need different readers, so each row pairs its writer with the flag
        // that picks the matching reader.
        int (*write)(BIO*, const RSA*);
        bool subjectPublicKeyInfo;
    };
    const Case cases[] = {
        {"SubjectPublicKeyInfo", PEM_write_bio_RSA_PUBKEY, true},
        {"PKCS#1", PEM_write_bio_RSAPublicKey, false},
    };
    const Bytes digest = sha256(text("message"));
    // A 2048-bit key gives signatures and sealed blocks of 2048 / 8 = 256 bytes.
    unsigned char signature[256];
    unsigned int signatureLen = 0;
    ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, signature, &signatureLen, rsa), 1);
    for (const Case& k : cases) {
        BIO* mem = BIO_new(BIO_s_mem());
        ASSERT_EQ(k.write(mem, rsa), 1) << k.form;
        void* pub = k.subjectPublicKeyInfo ? c->pem_read_bio_RSA_PUBKEY(mem, nullptr, nullptr, nullptr)
                                           : c->pem_read_bio_RSAPublicKey(mem, nullptr, nullptr, nullptr);
        // The key has been parsed by now and does not refer to the BIO, so it can be used after
        // this.
        BIO_free(mem);
        ASSERT_NE(pub, nullptr) << k.form;
        EXPECT_EQ(c->rsa_size(pub), 256) << k.form;
        unsigned char sealed[256];
        ASSERT_EQ(c->RSA_public_encrypt(5, reinterpret_cast<const unsigned char*>("hello"), sealed, pub,
                                        RSA_PKCS1_OAEP_PADDING),
                  256)
            << k.form;
        unsigned char opened[256] = {};
        ASSERT_EQ(c->rsa_private_decrypt(256, sealed, opened, rsa, RSA_PKCS1_OAEP_PADDING), 5) << k.form;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), 5), "hello");
        EXPECT_EQ(c->rsa_verify(NID_sha256, digest.data(), 32, signature, signatureLen, pub), 1) << k.form;
        // One flipped bit must make the check fail. It is flipped back below, because the next row
        // uses the same signature.
        signature[10] ^= 1;
        EXPECT_NE(c->rsa_verify(NID_sha256, digest.data(), 32, signature, signatureLen, pub), 1) << k.form;
        signature[10] ^= 1;
        c->rsa_free(pub);
    }
    RSA_free(rsa);
    EVP_PKEY_free(pkey);
}

TEST_F(Ossl111On30, ScramSha256ExampleOfRfc7677)
{
    const std::string clientFirstBare = "n=user,r=rOprNGfwEbeRWgbNEkqO";
    const std::string serverFirst = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    const std::string clientFinal = "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    Bytes salt = unbase64("W22ZaJ0SNY7soEsUEjb6gQ==");
    ASSERT_EQ(salt.size(), 16u);
    // Hi(): the salted password over 4096 rounds on one context.
    Bytes block = salt;
    // PBKDF2 appends the block number as four big-endian bytes, so the first HMAC covers 16 + 4 =
    // 20 bytes.
    block.insert(block.end(), {0, 0, 0, 1});
    const Bytes password = text("pencil");
    Bytes u = hmacOnContext("SHA256", password, {block});
    Bytes salted = u;
    // Starts at 1 because the HMAC above was the first round; 4095 more make 4096. Each round
    // feeds the last HMAC back in and folds it into the result by XOR.
    for (int i = 1; i < 4096; ++i) {
        u = hmacOnContext("SHA256", password, {u});
        for (size_t j = 0; j < salted.size(); ++j)
            salted[j] ^= u[j];
    }
    const Bytes clientKey = hmacOnContext("SHA256", salted, {text("Client Key")});
    const Bytes storedKey = sha256(clientKey);
    // Both sides sign these three messages joined by commas, so a single changed character would
    // alter the proof and the server signature.
    const std::string auth = clientFirstBare + "," + serverFirst + "," + clientFinal;
    const Bytes signature = hmacOnContext("SHA256", storedKey, {text(auth.c_str())});
    // The proof is the client key XOR the signature made with its hash, so a server that knows the
    // stored key can undo the XOR and check the client key.
    Bytes proof = clientKey;
    for (size_t j = 0; j < proof.size(); ++j)
        proof[j] ^= signature[j];
    EXPECT_EQ(base64(proof), "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    const Bytes serverKey = hmacOnContext("SHA256", salted, {text("Server Key")});
    EXPECT_EQ(base64(hmacOnContext("SHA256", serverKey, {text(auth.c_str())})),
              "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
}

// A server made here: an EC key and a self-signed certificate.
struct TestServer {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SSL_CTX* ctx = nullptr;
    TestServer()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        // X.509 counts versions from zero, so 2 means version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from a minute ago for an hour from now, so a start time equal to the current
        // second cannot matter.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        // The name belongs to the certificate and is not freed here; entries added to it change
        // the subject directly.
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        // The signature covers the fields set above, so signing has to come after them.
        X509_sign(cert, key, EVP_sha256());
        ctx = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and the key, so the destructor
        // releases all three.
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
    }
    ~TestServer()
    {
        SSL_CTX_free(ctx);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TEST(Ossl111On30Tls, HandshakeThroughTheBinding)
{
    ErrorListScope scope;
    KoOpenSSLCallMapperLoader* loader = load("1.1.1", "", sslFunctionLists);
    ASSERT_NE(loader, nullptr) << scope.lastText();
    KoSSLCallMapper* s = KoSSLCallMapper::makeSSLCallMapper(loader);
    delete loader;
    ASSERT_NE(dynamic_cast<KoSSLCallMapper11*>(s), nullptr);
    EXPECT_EQ(s->sslv2_client_method(), nullptr);
    EXPECT_EQ(s->sslInternalInit(), 1);
    void* cctx = s->ssl_ctx_new(s->sslv23_client_method());
    ASSERT_NE(cctx, nullptr);
    s->setSSLOptions(cctx, SSL_OP_NO_TICKET, 1);
    // The mask limits the comparison to the bits of interest, since OpenSSL sets other options by
    // default.
    EXPECT_EQ(SSL_CTX_get_options(static_cast<SSL_CTX*>(cctx)) & (0x80000854UL | SSL_OP_NO_TICKET),
              0x80000854UL | SSL_OP_NO_TICKET);

    TestServer server;
    ASSERT_NE(server.ctx, nullptr);
    SSL* srv = SSL_new(server.ctx);
    void* cli = s->ssl_new(cctx);
    ASSERT_NE(cli, nullptr);
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0), 1);
    // Passing one BIO for both directions hands over a single reference, so each session owns its
    // end and the test frees neither BIO.
    s->ssl_set_bio(cli, clientEnd, clientEnd);
    SSL_set_bio(srv, serverEnd, serverEnd);
    bool clientDone = false;
    bool serverDone = false;
    // Both ends run in one thread and take turns: each goes on until it needs bytes from the
    // other. The client moves first, as the server has nothing to read before that. The bound of
    // 100 ends a handshake that makes no progress.
    for (int round = 0; round < 100 && !(clientDone && serverDone); ++round) {
        if (!clientDone) {
            const int rc = s->ssl_connect(cli);
            clientDone = rc == 1;
            if (!clientDone) {
                // Waiting for the peer's bytes is the one accepted reason to stop; any other
                // result ends the test at once.
                ASSERT_EQ(s->ssl_get_error(cli, rc), SSL_ERROR_WANT_READ);
            }
        }
        if (!serverDone) {
            const int rc = SSL_accept(srv);
            serverDone = rc == 1;
            if (!serverDone) {
                ASSERT_EQ(SSL_get_error(srv, rc), SSL_ERROR_WANT_READ);
            }
        }
    }
    ASSERT_TRUE(clientDone && serverDone);
    EXPECT_STREQ(s->ssl_get_version(cli), "TLSv1.3");
    // The call returns a reference that the caller owns, hence the X509_free below.
    X509* peer = static_cast<X509*>(s->ssl_get_peer_certificate(cli));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(X509_cmp(peer, server.cert), 0);
    X509_free(peer);
    ASSERT_EQ(s->ssl_write(cli, "ping", 4), 4);
    // The buffer is zeroed and longer than the message, so the four bytes read end in a zero and
    // compare as a string.
    char got[8] = {};
    ASSERT_EQ(SSL_read(srv, got, sizeof got), 4);
    EXPECT_STREQ(got, "ping");
    ASSERT_EQ(SSL_write(srv, "pong", 4), 4);
    char back[8] = {};
    ASSERT_EQ(s->ssl_read(cli, back, sizeof back), 4);
    EXPECT_STREQ(back, "pong");
    // Freeing the session removes its read BIO's callback entry, whoever made it.
    int tag = 0;
    KoCallMapperCb registrar;
    void* rbio = SSL_get_rbio(static_cast<SSL*>(cli));
    ASSERT_EQ(registrar.putCbData(rbio, &tag), 0);
    // Counted with the new entry in place, so freeing the session must lower it by exactly one.
    const unsigned long registered = KoCallMapperCb::globalCount();
    s->sslInternalFree(cli);
    // The BIO is gone by now; its address serves as the key for the lookup.
    EXPECT_EQ(KoCallMapperCb::getCbData(rbio), nullptr);
    EXPECT_EQ(KoCallMapperCb::globalCount(), registered - 1);
    SSL_free(srv);
    s->ssl_ctx_free(cctx);
    delete s;
}

} // namespace
} // namespace ossl1x
