/*
 * Runs 8-byte blocks through three keyed cipher stages, with chain_ carrying one block into the
 * next. SetKey and a changed strength only mark the stages stale, and the next ProcessBlock then
 * keys them for encryption; the Reset methods key them for decryption at once and clear that mark.
 * The steps run the same way in both cases, so the direction lies in the keying, and the CipherDir
 * arguments passed in go unread. Set the strength before the key, since it decides how many key
 * bytes are copied.
 */
#include "net/des3oracle.h"

#include <cstring>
#include <string.h>

namespace {
const unsigned char kZeroBlock[8] = {0, 0, 0, 0, 0, 0, 0, 0};
}

DES3EncryptorBase::DES3EncryptorBase()
{
    blockSize_ = 8;
    initialVector_ = iv_;
    chainingVector_ = chain_;
    std::memset(key_, 0, sizeof key_);
    std::memset(iv_, 0, sizeof iv_);
    std::memset(chain_, 0, sizeof chain_);
}

DES3EncryptorBase::~DES3EncryptorBase()
{
    // A plain memset just before the object dies could be optimised away.
    explicit_bzero(key_, sizeof key_);
    explicit_bzero(iv_, sizeof iv_);
    explicit_bzero(chain_, sizeof chain_);
}

void DES3EncryptorBase::copyKey(const unsigned char* key)
{
    // Strength 14 reads 16 bytes from key, any other strength 24.
    std::memcpy(key_, key, strength_ == 14 ? 16 : 24);
}

void DES3EncryptorBase::SetKey(const unsigned char* key, CipherDir)
{
    copyKey(key);
    reinit_ = 1;
}

void DES3EncryptorBase::SetIV(const unsigned char* vector)
{
    std::memcpy(iv_, vector, 8);
    std::memcpy(chain_, vector, 8);
}

void DES3EncryptorBase::setCipherStrength(KoSize bytes)
{
    if (bytes != strength_) {
        strength_ = bytes;
        reinit_ = 1;
    }
}

void DES3EncryptorBase::keyForEncryption()
{
    first_.SetKey(key_, CIPHER_ENCRYPT);
    second_.SetKey(key_ + 8, CIPHER_DECRYPT);
    third_.SetKey(thirdKey(), CIPHER_ENCRYPT);
}

void DES3EncryptorBase::keyForDecryption()
{
    first_.SetKey(thirdKey(), CIPHER_DECRYPT);
    second_.SetKey(key_ + 8, CIPHER_ENCRYPT);
    third_.SetKey(key_, CIPHER_DECRYPT);
}

void DES3EncryptorBase::rekeyIfNeeded()
{
    if (reinit_) {
        keyForEncryption();
        reinit_ = 0;
    }
}

void DES3EncryptorBase::runSteps(unsigned char* block)
{
    first_.ProcessBlock(block, kZeroBlock, CIPHER_ENCRYPT);
    second_.ProcessBlock(block, kZeroBlock, CIPHER_ENCRYPT);
    third_.ProcessBlock(block, kZeroBlock, CIPHER_ENCRYPT);
}

void DES3EncryptorOracle::ResetKeyAndIV(const unsigned char* key, const unsigned char* vector)
{
    copyKey(key);
    keyForDecryption();
    std::memcpy(iv_, vector, 8);
    std::memcpy(chain_, vector, 8);
    reinit_ = 0;
}

void DES3EncryptorOracle::ProcessBlock(unsigned char* block, const unsigned char*, CipherDir)
{
    rekeyIfNeeded();
    unsigned char kept[8];
    // The steps overwrite the block in place, so the input is saved first: the next block's output
    // is XORed with it.
    std::memcpy(kept, block, 8);
    runSteps(block);
    for (int i = 0; i < 8; ++i)
        block[i] ^= chain_[i];
    std::memcpy(chain_, kept, 8);
    explicit_bzero(kept, sizeof kept);
}

// Leaves iv_ and chain_ alone, so chaining carries on from the last block.
void DES3EncryptorOracleE::ResetKey(const unsigned char* key)
{
    copyKey(key);
    keyForDecryption();
    reinit_ = 0;
}

void DES3EncryptorOracleE::ProcessBlock(unsigned char* block, const unsigned char*, CipherDir)
{
    rekeyIfNeeded();
    for (int i = 0; i < 8; ++i)
        block[i] ^= chain_[i];
    runSteps(block);
    std::memcpy(chain_, block, 8);
}
