// Client-side computations of SCRAM (RFC 5802) in its SHA-256 form (RFC
// 7677) over the cipher and crypto bindings: the exchange's steps
// (net/scramsteps.h) on OpenSSL 3's MAC contexts, the nonce and the
// tls-server-end-point certificate hash (RFC 5929).
#pragma once

#include <cstdint>

#include "net/kocipher.h"
#include "net/scramsteps.h"

class SCRAM : public ScramSteps {
public:
    explicit SCRAM(const std::uint8_t* text);
    SCRAM(const std::uint8_t* text, const std::uint8_t* cryptoLibName);

    // 1 with 18 random bytes in out, 0 (out zeroed) when none can be had.
    int getRandomNonce(std::uint8_t* out);
    int scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out) override;
    // New buffer of 64 bytes (release with free) holding the hash; null on failure.
    std::uint8_t* getTLSPeerCertificateHash(void* certificate, unsigned long* length);

    KoCipherAPI cipher;
    KoCryptoAPI crypto;

protected:
    void* openHmac(HashAlgorithmTypeEnum kind) override;
    int hmacRound(void* mac, const std::uint8_t* key, std::size_t keyLen, const Piece* pieces, int n,
                  std::uint8_t* out) override;
    void closeHmac(void* mac) override;

private:
    // The open HMAC: its context and the digest parameter it is keyed with.
    struct Mac {
        EVP_MAC_CTX* context = nullptr;
        OSSL_PARAM params[2];
        char name[8];
    };
    Mac mac_;
};
