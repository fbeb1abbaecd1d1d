// SCRAM computations of the multi-version OpenSSL build: every HMAC on an
// HMAC context of the version's cipher binding, H() on a SHA-256 context.
#pragma once

#include <cstdint>

#include "net/scram.h"
#include "ossl1x/osslcrypto.h"
#include "ossl1x/osslmappers.h"

namespace ossl1x {

// The multi-version build's SCRAM; no system generator stands in for the nonce.
class SCRAM : public ::ScramOnBindings<KoCipherAPI, KoCryptoAPI> {
public:
    // The version text goes to the cipher binding, which is bound at once; a
    // failure shows later as zero results.
    SCRAM(const std::uint8_t* text, const char* versionText);
    SCRAM(const std::uint8_t* text, const char* versionText, const std::uint8_t* cryptoLibName);

    int scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out) override;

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
