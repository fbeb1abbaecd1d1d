// SCRAM computations of the multi-version OpenSSL build: every HMAC on an
// HMAC context of the version's cipher binding, H() on a SHA-256 context.
#pragma once

#include <cstdint>

#include "net/scram.h"
#include "ossl1x/osslcrypto.h"
#include "ossl1x/osslmappers.h"

namespace ossl1x {

class SCRAM : public ::ScramSteps {
public:
    // The version text goes to the cipher binding, which is bound at once; a
    // failure shows later as zero results.
    SCRAM(const std::uint8_t* text, const char* versionText);
    SCRAM(const std::uint8_t* text, const char* versionText, const std::uint8_t* cryptoLibName);

    // 1 with 18 random bytes in out, 0 (out zeroed) when none can be had.
    int getRandomNonce(std::uint8_t* out);
    int scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out) override;
    // New buffer of 64 bytes (release with free) holding the certificate's
    // tls-server-end-point hash (RFC 5929); null on failure.
    std::uint8_t* getTLSPeerCertificateHash(void* certificate, unsigned long* length);

    KoCipherAPI cipher;
    KoCryptoAPI crypto;

protected:
    // The digest follows the kind: MD5, SHA-1, SHA-256 or SHA-512; a longer
    // HMAC than 32 bytes is cut to its first 32.
    void* openHmac(HashAlgorithmTypeEnum kind) override;
    int hmacRound(void* mac, const std::uint8_t* key, std::size_t keyLen, const Piece* pieces, int n,
                  std::uint8_t* out) override;
    void closeHmac(void* mac) override;

private:
    const void* digestOf(HashAlgorithmTypeEnum kind);
    const void* digest_ = nullptr;  // of the open HMAC
};

} // namespace ossl1x
