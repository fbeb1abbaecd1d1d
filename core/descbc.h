// DES (FIPS 46-3) with CBC chaining, without any outside library.
#pragma once

#include <cstdint>

#include "core/kocrypto.h"

class DESwCBCEncryptor : public KoCrypto {
public:
    DESwCBCEncryptor();
    ~DESwCBCEncryptor() override;

    // Builds the schedule from 8 key bytes (parity bits ignored); for
    // CIPHER_DECRYPT the subkeys are stored in reverse order.
    void SetKey(const unsigned char* key, CipherDir dir) override;
    // Copies 8 bytes into the initial vector and the chaining vector.
    void SetIV(const unsigned char* vector) override;
    // Wipes the schedule and both vectors: the state the all-zero key and
    // vector leave (its subkeys are all zero), without a key schedule run.
    void ClearKey();
    // dir 0: block = DES(block ^ xorBlock); dir 1: block = DES(block) ^ xorBlock.
    // The stored schedule decides whether DES enciphers or deciphers.
    void ProcessBlock(unsigned char* block, const unsigned char* xorBlock, CipherDir dir) override;

    const unsigned char* initialVector() const { return iv_; }
    const unsigned char* chainingVector() const { return chain_; }

private:
    unsigned char iv_[8];
    unsigned char chain_[8];
    // 16 subkeys in round order, two words each: 6-bit groups 1,3,5,7 and 2,4,6,8.
    std::uint32_t subkeys_[32];
};

// CBC decryption that carries its own chaining vector from call to call.
class DESwCBCEncryptorOracle : public KoCrypto {
public:
    DESwCBCEncryptorOracle();
    ~DESwCBCEncryptorOracle() override;

    void SetKey(const unsigned char* key, CipherDir dir) override;
    void SetIV(const unsigned char* vector) override;
    // Plain DES with the inner schedule, XOR with the chaining vector, which
    // then becomes the input block.  The last two arguments are ignored.
    void ProcessBlock(unsigned char* block, const unsigned char* xorBlock, CipherDir dir) override;

    const unsigned char* initialVector() const { return iv_; }
    const unsigned char* chainingVector() const { return chain_; }

private:
    unsigned char iv_[8];
    unsigned char chain_[8];
    DESwCBCEncryptor inner_;
};
