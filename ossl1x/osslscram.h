// SCRAM computations of the multi-version OpenSSL build: every HMAC on an
// HMAC context of the version's cipher binding, H() on a SHA-256 context.
#pragma once

#include <cstdint>

#include "net/scram.h"
#include "ossl1x/osslcrypto.h"
#include "ossl1x/osslmappers.h"

namespace ossl1x {

class SCRAM {
public:
    static constexpr unsigned kKeySize = 32;
    static constexpr unsigned kNonceSize = 18;

    // The version text goes to the cipher binding, which is bound at once; a
    // failure shows later as zero results.
    SCRAM(const std::uint8_t* text, const char* versionText);
    SCRAM(const std::uint8_t* text, const char* versionText, const std::uint8_t* cryptoLibName);
    SCRAM(const SCRAM&) = delete;
    SCRAM& operator=(const SCRAM&) = delete;
    ~SCRAM();

    int initSCRAMState(const std::uint8_t* text);
    void freeScramState();

    // 1 with 18 random bytes in out, 0 (out zeroed) when none can be had.
    int getRandomNonce(std::uint8_t* out);
    // Each writes 32 bytes and returns 0, or writes zeros and returns 1.
    // The digest follows the kind: MD5, SHA-1, SHA-256 or SHA-512; a shorter
    // HMAC is followed by zeros.
    int scramSaltedPassword(const std::uint8_t* password, unsigned long passwordLen, const std::uint8_t* salt,
                            unsigned long saltLen, unsigned long iterations, HashAlgorithmTypeEnum kind,
                            std::uint8_t* out);
    int scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out);
    int scramClientKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    int scramServerKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    int scramCalculateClientProof(ScramState* s, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    // 1 when the expected signature equals the state's, 0 otherwise or on failure.
    int scramVerifyServerSignature(ScramState* s, HashAlgorithmTypeEnum kind);
    // New buffer of 64 bytes (release with free) holding the certificate's
    // tls-server-end-point hash (RFC 5929); null on failure.
    std::uint8_t* getTLSPeerCertificateHash(void* certificate, unsigned long* length);

    KoCipherAPI cipher;
    ScramState* state = nullptr;
    KoCryptoAPI crypto;

private:
    struct Piece {
        const void* data;
        size_t length;
    };
    const void* digestOf(HashAlgorithmTypeEnum kind);
    // Key and pieces into an HMAC on ctx (initialised afresh); the first
    // 32 bytes of the result in out.
    int hmacOn(void* ctx, const void* md, const std::uint8_t* key, size_t keyLen, const Piece* pieces, int n,
               std::uint8_t* out);
    int hmac(HashAlgorithmTypeEnum kind, const std::uint8_t* key, size_t keyLen, const Piece* pieces, int n,
             std::uint8_t* out);
    int authMessageSignature(ScramState* s, HashAlgorithmTypeEnum kind, const std::uint8_t* key, std::uint8_t* out);
};

} // namespace ossl1x
