// Base of the block and stream cipher objects: key, initialisation vector,
// block size and CBC chaining over whole buffers.
#pragma once

#include "core/koobject.h"

enum CipherDir { CIPHER_ENCRYPT = 0, CIPHER_DECRYPT = 1 };

class KoCrypto : public KoObject {
public:
    KoCrypto() = default;
    KoCrypto(const KoCrypto&) = delete;
    KoCrypto& operator=(const KoCrypto&) = delete;

    virtual void SetKey(const unsigned char* key, CipherDir dir) = 0;
    virtual void SetIV(const unsigned char* vector) = 0;
    // One block in place; the base does nothing.
    virtual void ProcessBlock(unsigned char* block, const unsigned char* xorBlock, CipherDir dir);
    // Stream-cipher hook; the base does nothing.
    virtual void ProcessData(unsigned long len, const unsigned char* in, unsigned char* out);

    // Whole-buffer CBC.  A partial last block is read and written whole, so
    // the caller provides ceil(len / blockSize) * blockSize bytes on both sides.
    // In place, encryption starts from the initial vector and leaves the
    // chaining vector alone; with separate buffers it continues the chain.
    void EncryptData(const unsigned char* in, unsigned char* out, unsigned long len);
    void DecryptData(const unsigned char* in, unsigned char* out, unsigned long len);
    void DecryptMoreData(const unsigned char* in, unsigned char* out, unsigned long len)
    {
        DecryptData(in, out, len);
    }

    // Enciphers inLen bytes block by block from the initial vector, copying at
    // most count bytes of each input block; block ciphers only.
    void ProcessString(const unsigned char* in, unsigned long inLen, unsigned char* out,
                       unsigned long count);
    void ProcessString(const unsigned char* in, unsigned char* out, unsigned long count);

    unsigned short blockSize() const { return blockSize_; }
    int reinit() const { return reinit_; }

protected:
    // Set by the derived constructor: the vectors live in the derived object.
    unsigned char* initialVector_ = nullptr;
    unsigned char* chainingVector_ = nullptr;
    int reinit_ = 1;
    unsigned short blockSize_ = 0;
};
