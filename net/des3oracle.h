// Triple DES composed from three single-DES objects, chained in CBC by the
// triple-DES object itself.
#pragma once

#include "core/descbc.h"

// Shared state of the two triple-DES objects.
class DES3EncryptorBase : public KoCrypto {
public:
    ~DES3EncryptorBase() override;

    // Copies 16 key bytes (strength 14) or 24 and makes the next block re-key.
    void SetKey(const unsigned char* key, CipherDir dir) override;
    // Copies 8 bytes into both vectors; does not re-key.
    void SetIV(const unsigned char* vector) override;
    // Strength 14 selects two-key triple DES, anything else three keys.
    void setCipherStrength(KoSize bytes);
    KoSize cipherStrength() const { return strength_; }

    const unsigned char* initialVector() const { return iv_; }
    const unsigned char* chainingVector() const { return chain_; }

protected:
    DES3EncryptorBase();
    void copyKey(const unsigned char* key);
    // Encryption order E(k1) D(k2) E(k3), run at the block after a SetKey.
    void keyForEncryption();
    // Decryption order D(k3) E(k2) D(k1).
    void keyForDecryption();
    void rekeyIfNeeded();
    void runSteps(unsigned char* block);
    const unsigned char* thirdKey() const { return strength_ == 14 ? key_ : key_ + 16; }

    KoSize strength_ = 24;
    DESwCBCEncryptor first_;
    DESwCBCEncryptor second_;
    DESwCBCEncryptor third_;
    unsigned char key_[24];
    unsigned char iv_[8];
    unsigned char chain_[8];
};

// CBC decryption after ResetKeyAndIV.
class DES3EncryptorOracle : public DES3EncryptorBase {
public:
    DES3EncryptorOracle() = default;
    // Key and vector in one call, keyed for decryption.
    void ResetKeyAndIV(const unsigned char* key, const unsigned char* vector);
    // The three steps, then XOR with the chaining vector, which becomes the
    // input block.  The last two arguments are ignored.
    void ProcessBlock(unsigned char* block, const unsigned char* xorBlock, CipherDir dir) override;
};

// CBC encryption after SetKey.
class DES3EncryptorOracleE : public DES3EncryptorBase {
public:
    DES3EncryptorOracleE() = default;
    // Keys the steps in decryption order (the vector is left alone).
    void ResetKey(const unsigned char* key);
    // XOR with the chaining vector, then the three steps; the result becomes
    // the chaining vector.  The last two arguments are ignored.
    void ProcessBlock(unsigned char* block, const unsigned char* xorBlock, CipherDir dir) override;
};
