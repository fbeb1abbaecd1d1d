// Client-side computations of SCRAM (RFC 5802) in its SHA-256 form (RFC
// 7677): salted password, keys, client proof, server signature check, nonce
// and the tls-server-end-point certificate hash (RFC 5929).
#pragma once

#include <cstdint>

#include "net/kocipher.h"

enum HashAlgorithmTypeEnum {
    SCRAM_HASH_MD4 = 0,
    SCRAM_HASH_MD5 = 1,
    SCRAM_HASH_SHA1 = 2,
    SCRAM_HASH_SHA256 = 3,
    SCRAM_HASH_SHA384 = 4,
    SCRAM_HASH_SHA512 = 5
};

// One exchange's texts and values; every pointer is owned (ram functions) and
// freed with the state, secrets overwritten first.
struct ScramState {
    std::uint32_t status;
    char* password;
    char* initialText;
    std::uint8_t* saltedPassword;  // 32 bytes
    char* extraText;
    char* clientFirstMessageBare;
    char* clientFinalMessageWithoutProof;
    char* serverFirstMessage;
    std::uint8_t* salt;
    std::uint64_t saltLength;
    std::uint64_t iterations;
    std::uint8_t* extraBuffer1;
    std::uint8_t* extraBuffer2;
    std::uint8_t* serverSignature;  // 32 bytes
};

class SCRAM {
public:
    static constexpr unsigned kKeySize = 32;
    static constexpr unsigned kNonceSize = 18;

    explicit SCRAM(const std::uint8_t* text);
    SCRAM(const std::uint8_t* text, const std::uint8_t* cryptoLibName);
    SCRAM(const SCRAM&) = delete;
    SCRAM& operator=(const SCRAM&) = delete;
    ~SCRAM();

    int initSCRAMState(const std::uint8_t* text);
    void freeScramState();
    // Owned copies into a state slot (the old value wiped and freed); 0 or 1.
    static int setText(char** slot, const char* text);
    static int setBytes(std::uint8_t** slot, const std::uint8_t* bytes, std::uint64_t n);

    // 1 with 18 random bytes in out, 0 (out zeroed) when none can be had.
    int getRandomNonce(std::uint8_t* out);

    // Each writes 32 bytes and returns 0, or writes zeros and returns 1.
    int scramSaltedPassword(const std::uint8_t* password, unsigned long passwordLen, const std::uint8_t* salt,
                            unsigned long saltLen, unsigned long iterations, HashAlgorithmTypeEnum kind,
                            std::uint8_t* out);
    int scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out);
    int scramClientKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    int scramServerKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    int scramCalculateClientProof(ScramState* s, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    // 1 when the expected signature equals the state's, 0 otherwise or on failure.
    int scramVerifyServerSignature(ScramState* s, HashAlgorithmTypeEnum kind);
    // New buffer of 64 bytes (release with free) holding the hash; null on failure.
    std::uint8_t* getTLSPeerCertificateHash(void* certificate, unsigned long* length);

    KoCipherAPI cipher;
    ScramState* state = nullptr;
    KoCryptoAPI crypto;

private:
    struct Piece {
        const void* data;
        size_t length;
    };
    int hmac(HashAlgorithmTypeEnum kind, const std::uint8_t* key, size_t keyLen, const Piece* pieces, int n,
             std::uint8_t* out);
    int hmacContext(HashAlgorithmTypeEnum kind, EVP_MAC_CTX** ctx, OSSL_PARAM params[2], char* nameBuffer);
    int authMessageSignature(ScramState* s, HashAlgorithmTypeEnum kind, const std::uint8_t* key, std::uint8_t* out);
};
