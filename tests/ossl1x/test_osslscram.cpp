// SCRAM of the multi-version build on the 1.1.1 cipher binding (Debian's
// OpenSSL 3.0 under the 1.1.1 name): the RFC 7677 exchange, the salted
// password of each digest against OpenSSL's PBKDF2, and the failures.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ramgbvar.h"
#include "ossl1x/osslscram.h"
#include "test_error_scope.h"

namespace ossl1x {
namespace {

// Runs the SCRAM class on a bound library and compares its results with published values or with
// OpenSSL called directly. A SCRAM object is built from the client's first text and a version
// text, and brings a cipher binding, a crypto binding and a ScramState. The exchange test fills
// that state by hand, where the proof and the server signature check then read it. The other tests
// call single steps with their own buffers. Most steps return 0 for success, but the signature
// check and the nonce return 1.
typedef std::vector<unsigned char> Bytes;

// The padding counts as data in EVP_DecodeBlock's result, so one byte is dropped for each padding
// sign, found by walking back from the end of the text. For the 24-character salt that is 18 - 2 =
// 16 bytes.
Bytes unbase64(const char* s)
{
    Bytes out(std::strlen(s));
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    for (const char* p = s + std::strlen(s); p > s && p[-1] == '='; --p)
        out.pop_back();
    return out;
}

// The extra byte takes the zero that EVP_EncodeBlock writes; the resize to its return value then
// drops it.
std::string base64(const unsigned char* p, size_t n)
{
    std::string out(4 * ((n + 2) / 3) + 1, 0);
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), p, static_cast<int>(n))));
    return out;
}

// Changes only the pointer type, so the result is valid as long as the text itself.
const std::uint8_t* u8(const char* s)
{
    return reinterpret_cast<const std::uint8_t*>(s);
}

// The exchange of RFC 7677 section 3.
void fillRfc7677(ScramState* s)
{
    const Bytes salt = unbase64("W22ZaJ0SNY7soEsUEjb6gQ==");
    // The leading colons pick the SCRAM class of the global namespace, whose helpers set the
    // fields of the state. A failed ASSERT leaves this function but not the test that called it.
    ASSERT_EQ(::SCRAM::setText(&s->password, "pencil"), 0);
    ASSERT_EQ(::SCRAM::setText(&s->clientFirstMessageBare, "n=user,r=rOprNGfwEbeRWgbNEkqO"), 0);
    ASSERT_EQ(::SCRAM::setText(&s->serverFirstMessage,
                               "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"),
              0);
    ASSERT_EQ(::SCRAM::setText(&s->clientFinalMessageWithoutProof,
                               "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0"),
              0);
    ASSERT_EQ(::SCRAM::setBytes(&s->salt, salt.data(), salt.size()), 0);
    // The salt is raw bytes without a terminator, so its length has to be set beside it.
    s->saltLength = salt.size();
    s->iterations = 4096;
}

TEST(OsslScram, Rfc7677ExchangeOnHmacContexts)
{
    ErrorListScope scope;
    SCRAM scram(u8("n,,n=user,r=rOprNGfwEbeRWgbNEkqO"), "1.1.1");
    ASSERT_NE(scram.cipher.binding, nullptr) << scope.lastText();
    ASSERT_NE(scram.state, nullptr);
    // The constructor keeps the whole first text in the state, with the part before the bare
    // message.
    EXPECT_STREQ(scram.state->initialText, "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    fillRfc7677(scram.state);
    std::uint8_t proof[32];
    ASSERT_EQ(scram.scramCalculateClientProof(scram.state, SCRAM_HASH_SHA256, proof), 0) << scope.lastText();
    EXPECT_EQ(base64(proof, 32), "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    const Bytes signature = unbase64("6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
    // Stands for the signature a server would send, stored as 32 raw bytes after decoding.
    ASSERT_EQ(::SCRAM::setBytes(&scram.state->serverSignature, signature.data(), signature.size()), 0);
    EXPECT_EQ(scram.scramVerifyServerSignature(scram.state, SCRAM_HASH_SHA256), 1);
    // Changing one bit of the last byte shows that the comparison reaches the end of the 32 bytes.
    scram.state->serverSignature[31] ^= 1;
    EXPECT_EQ(scram.scramVerifyServerSignature(scram.state, SCRAM_HASH_SHA256), 0);

    std::uint8_t first[SCRAM::kNonceSize];
    std::uint8_t second[SCRAM::kNonceSize];
    // Here 1 means success, the opposite of the proof calculation above.
    EXPECT_EQ(scram.getRandomNonce(first), 1);
    EXPECT_EQ(scram.getRandomNonce(second), 1);
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}

// A self-signed certificate signed with the digest given.
X509* selfSigned(EVP_PKEY* key, const EVP_MD* md)
{
    // The caller owns the certificate and frees it; the key stays the caller's as well.
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 3);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("db"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Signed last, over the finished fields. The digest given here is the one that the certificate
    // hash must follow.
    X509_sign(cert, key, md);
    return cert;
}

TEST(OsslScram, CertificateHashFollowsTheSignatureDigest)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    struct Case {
        const EVP_MD* signedWith;
        const EVP_MD* hashedWith;
    };
    // RFC 5929: SHA-1 (and MD5) signatures are hashed with SHA-256.
    const Case cases[] = {
        {EVP_sha256(), EVP_sha256()},
        {EVP_sha384(), EVP_sha384()},
        {EVP_sha512(), EVP_sha512()},
        {EVP_sha1(), EVP_sha256()},
    };
    ErrorListScope scope;
    SCRAM scram(u8(""), "1.1.1");
    for (const Case& k : cases) {
        X509* cert = selfSigned(key, k.signedWith);
        unsigned long length = 0;
        // The hash comes in a buffer that the caller releases with ramFreeC, and its size comes
        // back through length.
        std::uint8_t* got = scram.getTLSPeerCertificateHash(cert, &length);
        ASSERT_NE(got, nullptr) << EVP_MD_get0_name(k.signedWith) << " " << scope.lastText();
        unsigned char expected[64];
        unsigned int n = 0;
        // OpenSSL hashes the encoded certificate itself, so the expected value does not pass
        // through the binding. 64 bytes have room for SHA-512.
        ASSERT_EQ(X509_digest(cert, k.hashedWith, expected, &n), 1);
        EXPECT_EQ(length, n);
        EXPECT_EQ(std::memcmp(got, expected, n), 0) << EVP_MD_get0_name(k.signedWith);
        ramFreeC(got);
        X509_free(cert);
    }
    // A null certificate gives a null result, and the length pointer may be null too.
    EXPECT_EQ(scram.getTLSPeerCertificateHash(nullptr, nullptr), nullptr);
    EXPECT_NE(dynamic_cast<KoCryptoCallMapper11*>(scram.crypto.binding), nullptr);
    // Without a crypto library of the version there is no hash.
    SCRAM unbound(u8(""), "3.0");
    X509* cert = selfSigned(key, EVP_sha256());
    EXPECT_EQ(unbound.getTLSPeerCertificateHash(cert, nullptr), nullptr);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(OsslScram, SaltedPasswordPerDigestAgreesWithPbkdf2)
{
    struct Case {
        HashAlgorithmTypeEnum kind;
        const EVP_MD* md;
        unsigned long iterations;
    };
    // With one round every digest is PBKDF2's first block (shorter ones
    // followed by zeros); only SHA-256 feeds whole HMACs into later rounds.
    const Case cases[] = {
        {SCRAM_HASH_MD5, EVP_md5(), 1},        {SCRAM_HASH_SHA1, EVP_sha1(), 1},
        {SCRAM_HASH_SHA256, EVP_sha256(), 1},  {SCRAM_HASH_SHA512, EVP_sha512(), 1},
        {SCRAM_HASH_SHA256, EVP_sha256(), 0},  {SCRAM_HASH_SHA256, EVP_sha256(), 2},
        {SCRAM_HASH_SHA256, EVP_sha256(), 1000},
    };
    ErrorListScope scope;
    SCRAM scram(u8(""), "1.1.1");
    ASSERT_NE(scram.cipher.binding, nullptr) << scope.lastText();
    for (const Case& k : cases) {
        std::uint8_t got[32];
        // Filled with a value other than zero, so bytes that the call leaves unwritten show up in
        // the comparison. MD5 must write its 16 bytes and then 16 zeros.
        std::memset(got, 0xee, sizeof got);
        ASSERT_EQ(scram.scramSaltedPassword(u8("password"), 8, u8("salt"), 4, k.iterations, k.kind, got), 0)
            << k.kind;
        std::uint8_t expected[32] = {};
        // The result is 32 bytes long: SHA-512 is cut to its first 32, while MD5 and SHA-1 fill 16
        // and 20 and leave the rest of expected at zero.
        const int size = std::min(EVP_MD_get_size(k.md), 32);
        // Zero iterations must give the same as one, because the first HMAC is computed before any
        // further round.
        ASSERT_EQ(PKCS5_PBKDF2_HMAC("password", 8, u8("salt"), 4, k.iterations == 0 ? 1 : static_cast<int>(k.iterations),
                                    k.md, size, expected),
                  1);
        EXPECT_EQ(std::memcmp(got, expected, 32), 0) << k.kind << " " << k.iterations;
    }
}

TEST(OsslScram, FailuresWriteZeros)
{
    struct Case {
        const char* version;
        HashAlgorithmTypeEnum kind;
    };
    // MD4 and SHA-384 have no digest object in these bindings; no library
    // of the 3.0 name lies beside the tests.
    const Case cases[] = {
        {"1.1.1", SCRAM_HASH_MD4},
        {"1.1.1", SCRAM_HASH_SHA384},
        {"1.1.1", static_cast<HashAlgorithmTypeEnum>(6)},
        {"3.0", SCRAM_HASH_SHA256},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        SCRAM scram(u8(""), k.version);
        std::uint8_t out[32];
        // The 0xee filling proves that a failed call clears the output and does not just leave it
        // alone.
        std::memset(out, 0xee, sizeof out);
        EXPECT_EQ(scram.scramSaltedPassword(u8("password"), 8, u8("salt"), 4, 2, k.kind, out), 1) << k.version;
        const std::uint8_t zeros[32] = {};
        EXPECT_EQ(std::memcmp(out, zeros, 32), 0);
        // Read before the next call, so the number belongs to the failed salted password.
        EXPECT_EQ(scope.lastNumber(), 6320);
        std::memset(out, 0xee, sizeof out);
        EXPECT_EQ(scram.scramClientKey(u8("0123456789abcdef0123456789abcdef"), k.kind, out), 1);
        EXPECT_EQ(std::memcmp(out, zeros, 32), 0);
        // True for the 3.0 row, which has no library. The hash and the nonce take no digest kind,
        // so they fail for want of a binding and not because of the kind.
        if (scram.cipher.binding == nullptr) {
            std::memset(out, 0xee, sizeof out);
            EXPECT_EQ(scram.scramHSHA256(u8("abc"), 3, out), 1);
            EXPECT_EQ(std::memcmp(out, zeros, 32), 0);
            std::uint8_t nonce[SCRAM::kNonceSize];
            // For the nonce 0 is the failure value.
            EXPECT_EQ(scram.getRandomNonce(nonce), 0);
        }
    }
    // An incomplete state fails without computing.
    ErrorListScope scope;
    SCRAM scram(u8(""), "1.1.1");
    std::uint8_t out[32];
    // The state has neither password nor messages. The proof reports this with 1 and the signature
    // check with 0, so in both cases the caller sees a failure.
    EXPECT_EQ(scram.scramCalculateClientProof(scram.state, SCRAM_HASH_SHA256, out), 1);
    EXPECT_EQ(scram.scramVerifyServerSignature(scram.state, SCRAM_HASH_SHA256), 0);
    EXPECT_EQ(scope.lastNumber(), 6320);
}

} // namespace
} // namespace ossl1x
