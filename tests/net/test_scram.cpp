// SCRAM-SHA-256 against RFC 7677's exchange, Hi() against PBKDF2, and the
// channel-binding certificate hash (RFC 5929).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/scram.h"
#include "test_error_scope.h"

namespace {

// A vector lets EXPECT_EQ compare whole buffers by value and print both sides when they differ;
// raw arrays would compare as pointers.
typedef std::vector<std::uint8_t> Bytes;

Bytes fromBase64(const std::string& text)
{
    // Small decoder for the test's fixed vectors.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        // Padding ends the data. Bits still waiting, fewer than eight, are fill bits and are
        // dropped.
        if (c == '=')
            break;
        // Old bits are never cleared. They move up and out of the unsigned value, and the cast to
        // a byte ignores those above the eight wanted.
        value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(value >> bits));
        }
    }
    return out;
}

const char* const kClientFirstBare = "n=user,r=rOprNGfwEbeRWgbNEkqO";
const char* const kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
const char* const kClientFinalWithoutProof = "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
const char* const kProof = "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
const char* const kServerSignature = "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// The state of RFC 7677's exchange, as its owner fills it.
void fillRfc7677(SCRAM& s)
{
    // A failed ASSERT leaves only this helper, not the test that called it. gtest also requires
    // the helper to return void for that reason.
    ASSERT_NE(s.state, nullptr);
    ScramState* st = s.state;
    ASSERT_EQ(SCRAM::setText(&st->password, "pencil"), 0);
    ASSERT_EQ(SCRAM::setText(&st->clientFirstMessageBare, kClientFirstBare), 0);
    ASSERT_EQ(SCRAM::setText(&st->serverFirstMessage, kServerFirst), 0);
    ASSERT_EQ(SCRAM::setText(&st->clientFinalMessageWithoutProof, kClientFinalWithoutProof), 0);
    const Bytes salt = fromBase64("W22ZaJ0SNY7soEsUEjb6gQ==");
    ASSERT_EQ(SCRAM::setBytes(&st->salt, salt.data(), salt.size()), 0);
    // The salt is binary and may contain zero bytes, so its length has to travel with it.
    st->saltLength = salt.size();
    // Must agree with the i= value in kServerFirst; the expected proof and signature hold for this
    // count only.
    st->iterations = 4096;
    const Bytes signature = fromBase64(kServerSignature);
    ASSERT_EQ(SCRAM::setBytes(&st->serverSignature, signature.data(), signature.size()), 0);
}

TEST(Scram, Rfc7677Exchange)
{
    ErrorListScope scope;
    SCRAM s(reinterpret_cast<const std::uint8_t*>("n,,"));
    fillRfc7677(s);
    EXPECT_STREQ(s.state->initialText, "n,,");
    std::uint8_t proof[32] = {};
    // The proof has to come first, because it leaves the salted password in the state and the
    // signature check needs it. Return values run opposite ways: 0 is success here, while the
    // check returns 1 for a match.
    ASSERT_EQ(s.scramCalculateClientProof(s.state, SCRAM_HASH_SHA256, proof), 0);
    EXPECT_EQ(Bytes(proof, proof + 32), fromBase64(kProof));
    EXPECT_EQ(s.scramVerifyServerSignature(s.state, SCRAM_HASH_SHA256), 1);
    // One changed byte (a mismatch is the owner's to report: nothing is posted) of the server's signature fails the check.
    for (int at : {0, 17, 31}) {
        // Flips one bit in the first, a middle and the last byte in turn, so a comparison that
        // stops early would show. The second XOR restores the byte before the next round.
        s.state->serverSignature[at] ^= 0x01;
        EXPECT_EQ(s.scramVerifyServerSignature(s.state, SCRAM_HASH_SHA256), 0) << at;
        s.state->serverSignature[at] ^= 0x01;
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(Scram, SaltedPasswordMatchesPbkdf2)
{
    ErrorListScope scope;
    SCRAM s(reinterpret_cast<const std::uint8_t*>(""));
    // A control character in the middle must be hashed like any other byte. The escape ends after
    // 01 because w is not a hex digit.
    const char* password = "pass\x01word";
    const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // One round has no repetition, two is the first count that XORs in a further HMAC, and 4096 is
    // the count of the exchange above. With 32 bytes of output PBKDF2 needs a single SHA-256
    // block, which is exactly what Hi() computes.
    for (unsigned long rounds : {1ul, 2ul, 4096ul}) {
        std::uint8_t got[32] = {};
        ASSERT_EQ(s.scramSaltedPassword(reinterpret_cast<const std::uint8_t*>(password), std::strlen(password),
                                        salt.data(), salt.size(), rounds, SCRAM_HASH_SHA256, got),
                  0);
        std::uint8_t expected[32] = {};
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt.data(),
                                    static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(), 32,
                                    expected),
                  1);
        EXPECT_EQ(Bytes(got, got + 32), Bytes(expected, expected + 32)) << rounds;
    }
    std::uint8_t zeroRounds[32] = {};
    std::uint8_t oneRound[32] = {};
    // A count of zero still does the first HMAC, so it gives the same result as one round. The
    // last check rules out that both calls merely left zeros.
    s.scramSaltedPassword(reinterpret_cast<const std::uint8_t*>("p"), 1, salt.data(), salt.size(), 0,
                          SCRAM_HASH_SHA256, zeroRounds);
    s.scramSaltedPassword(reinterpret_cast<const std::uint8_t*>("p"), 1, salt.data(), salt.size(), 1,
                          SCRAM_HASH_SHA256, oneRound);
    EXPECT_EQ(Bytes(zeroRounds, zeroRounds + 32), Bytes(oneRound, oneRound + 32));
    EXPECT_NE(Bytes(oneRound, oneRound + 32), Bytes(32, 0));
}

TEST(Scram, UnknownKindFailsWithZerosAndAResult)
{
    ErrorListScope scope;
    SCRAM s(reinterpret_cast<const std::uint8_t*>(""));
    fillRfc7677(s);
    const auto kind = static_cast<HashAlgorithmTypeEnum>(6);
    std::uint8_t out[32];
    // Filled with a pattern first, so that the zeros found afterwards must have been written by
    // the failing call.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(s.scramCalculateClientProof(s.state, kind, out), 1);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
    std::memset(out, 0xAA, sizeof out);
    // The same buffer is both input and output, and it must still end up cleared when the call
    // fails.
    EXPECT_EQ(s.scramClientKey(out, kind, out), 1);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
    EXPECT_EQ(s.scramVerifyServerSignature(s.state, kind), 0);
    EXPECT_EQ(scope.lastNumber(), 6320) << "a failure is reported, not only zeros";
    // A digest longer than the 32-byte buffers fails instead of truncating.
    std::uint8_t key[32] = {1};
    EXPECT_EQ(s.scramServerKey(key, SCRAM_HASH_SHA512, out), 1);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
    // Without a computed salted password the check cannot pass.
    SCRAM fresh(reinterpret_cast<const std::uint8_t*>(""));
    fillRfc7677(fresh);
    // The fresh object has the full exchange but has computed no proof. The check returns 0 as for
    // a mismatch, yet posts exactly one error, whereas a plain mismatch posts none.
    const KoSize before = scope.count();
    EXPECT_EQ(fresh.scramVerifyServerSignature(fresh.state, SCRAM_HASH_SHA256), 0);
    EXPECT_EQ(scope.count(), before + 1);
}

TEST(Scram, KeysAndHashes)
{
    ErrorListScope scope;
    // The second argument names the crypto library to load.
    SCRAM s(reinterpret_cast<const std::uint8_t*>(""), reinterpret_cast<const std::uint8_t*>("libcrypto.so.3"));
    std::uint8_t out[32];
    ASSERT_EQ(s.scramHSHA256(reinterpret_cast<const std::uint8_t*>("abc"), 3, out), 0);
    // The first and last byte of the published SHA-256 test vector for "abc".
    EXPECT_EQ(out[0], 0xba);
    EXPECT_EQ(out[31], 0xad);
    std::uint8_t nonceA[SCRAM::kNonceSize] = {};
    std::uint8_t nonceB[SCRAM::kNonceSize] = {};
    // Here 1 means success, unlike the hash and key functions, which return 0 for it.
    EXPECT_EQ(s.getRandomNonce(nonceA), 1);
    EXPECT_EQ(s.getRandomNonce(nonceB), 1);
    EXPECT_NE(Bytes(nonceA, nonceA + 18), Bytes(nonceB, nonceB + 18));
    s.freeScramState();
    EXPECT_EQ(s.state, nullptr);
    // Freeing sets the state to null, so a second call finds nothing to free. Calculating a proof
    // without a state then fails with 1.
    s.freeScramState();
    std::uint8_t proof[32];
    EXPECT_EQ(s.scramCalculateClientProof(s.state, SCRAM_HASH_SHA256, proof), 1);
}

TEST(Scram, UnboundLibraryGivesFailures)
{
    ErrorListScope scope;
    SCRAM s(reinterpret_cast<const std::uint8_t*>(""), reinterpret_cast<const std::uint8_t*>("libkonosuchcrypto.so"));
    // The failed load is already reported by the constructor, and the object stays usable: hashing
    // fails with zeros, while nonces still work.
    EXPECT_GT(scope.count(), 0u);
    std::uint8_t out[32];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(s.scramHSHA256(reinterpret_cast<const std::uint8_t*>("abc"), 3, out), 1);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
    std::uint8_t nonce[SCRAM::kNonceSize];
    EXPECT_EQ(s.getRandomNonce(nonce), 1) << "getrandom stands in";
}

// Builds a self-signed certificate valid for an hour. The caller owns the result and keeps
// ownership of the key; null means that signing failed.
X509* makeCertificate(EVP_PKEY* key, const EVP_MD* md)
{
    X509* cert = X509_new();
    // X.509 versions are numbered from zero, so 2 stands for version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("scram.test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers all the fields set above.
    if (X509_sign(cert, key, md) <= 0) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

// The digest the certificate is signed with, the one its hash is expected to use, and that hash's
// length in bytes.
struct HashCase {
    const char* signedWith;
    const char* hashedWith;
    unsigned long length;
};

class CertificateHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(CertificateHash, Rfc5929Digest)
{
    ErrorListScope scope;
    const HashCase& c = GetParam();
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    X509* cert = makeCertificate(key, EVP_get_digestbyname(c.signedWith));
    ASSERT_NE(cert, nullptr);
    SCRAM s(reinterpret_cast<const std::uint8_t*>(""));
    unsigned long length = 0;
    std::uint8_t* hash = s.getTLSPeerCertificateHash(cert, &length);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(length, c.length);
    unsigned char expected[64];
    unsigned int n = 0;
    ASSERT_EQ(X509_digest(cert, EVP_get_digestbyname(c.hashedWith), expected, &n), 1);
    EXPECT_EQ(Bytes(hash, hash + length), Bytes(expected, expected + n));
    // The hash is a malloc block that belongs to the caller, so it is released with free, not
    // delete.
    std::free(hash);
    EXPECT_EQ(s.getTLSPeerCertificateHash(nullptr, &length), nullptr);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// RFC 5929 uses the digest of the certificate's signature but replaces SHA-1 with SHA-256, so the
// first row hashes with a different digest than it signs with. The longer digests show that the
// length is not fixed at 32.
INSTANTIATE_TEST_SUITE_P(Signatures, CertificateHash,
                         ::testing::Values(HashCase{"SHA1", "SHA256", 32}, HashCase{"SHA256", "SHA256", 32},
                                           HashCase{"SHA384", "SHA384", 48}, HashCase{"SHA512", "SHA512", 64}));

} // namespace
