// The steps of a SCRAM exchange (RFC 5802, RFC 7677) over any crypto
// binding: the exchange's state, the salted password (PBKDF2 on the
// binding's HMAC), client and server keys, the client proof and the check of
// the server's signature.  A binding supplies the HMAC and SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>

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

class ScramSteps {
public:
    static constexpr unsigned kKeySize = 32;
    static constexpr unsigned kNonceSize = 18;

    ScramSteps() = default;
    ScramSteps(const ScramSteps&) = delete;
    ScramSteps& operator=(const ScramSteps&) = delete;
    virtual ~ScramSteps();

    int initSCRAMState(const std::uint8_t* text);
    void freeScramState();
    // Owned copies into a state slot (the old value wiped and freed); 0 or 1.
    static int setText(char** slot, const char* text);
    static int setBytes(std::uint8_t** slot, const std::uint8_t* bytes, std::uint64_t n);

    // Each writes 32 bytes and returns 0, or writes zeros and returns 1 with
    // the reason on the thread's list.
    int scramSaltedPassword(const std::uint8_t* password, unsigned long passwordLen, const std::uint8_t* salt,
                            unsigned long saltLen, unsigned long iterations, HashAlgorithmTypeEnum kind,
                            std::uint8_t* out);
    virtual int scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out) = 0;
    int scramClientKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    int scramServerKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    int scramCalculateClientProof(ScramState* s, HashAlgorithmTypeEnum kind, std::uint8_t* out);
    // 1 when the expected signature equals the state's, 0 otherwise or on failure.
    int scramVerifyServerSignature(ScramState* s, HashAlgorithmTypeEnum kind);

    ScramState* state = nullptr;

protected:
    struct Piece {
        const void* data;
        std::size_t length;
    };
    // The binding's HMAC of the kind, reusable for many rounds: open posts
    // its reason and gives null on failure; a round keys the HMAC afresh,
    // feeds the pieces and writes the first 32 bytes (0, or 1 without a
    // record); close frees it.
    virtual void* openHmac(HashAlgorithmTypeEnum kind) = 0;
    virtual int hmacRound(void* mac, const std::uint8_t* key, std::size_t keyLen, const Piece* pieces, int n,
                          std::uint8_t* out) = 0;
    virtual void closeHmac(void* mac) = 0;

    int hmac(HashAlgorithmTypeEnum kind, const std::uint8_t* key, std::size_t keyLen, const Piece* pieces, int n,
             std::uint8_t* out);
    // Zeros in out, the reason on the thread's list: a failure never passes as a result.
    static int fail(std::uint8_t* out, const char* reason);
    static void wipe(void* p, std::size_t n);

private:
    int authMessageSignature(ScramState* s, HashAlgorithmTypeEnum kind, const std::uint8_t* key, std::uint8_t* out);
};
