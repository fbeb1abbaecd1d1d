/*
 * Drives a derived cipher's ProcessBlock over whole buffers and hands it the previous cipher block
 * each time, so that the blocks chain. A block size of zero sends the buffer to ProcessData
 * instead. The derived object supplies both vectors; chainingVector_ carries the state from one
 * call to the next, so the order of calls matters wherever it is used.
 */
#include "core/kocrypto.h"

#include <cstring>
#include <string.h>

namespace {
// Largest block of any cipher object (AES).
constexpr unsigned kMaxBlock = 16;
}

void KoCrypto::ProcessBlock(unsigned char*, const unsigned char*, CipherDir) {}

void KoCrypto::ProcessData(unsigned long, const unsigned char*, unsigned char*) {}

void KoCrypto::EncryptData(const unsigned char* in, unsigned char* out, unsigned long len)
{
    const unsigned long b = blockSize_;
    if (b == 0) {
        ProcessData(len, in, out);
        return;
    }
    // A block larger than the local buffers is refused without a sign to the caller: the output
    // stays as it was.
    if (b > kMaxBlock)
        return;
    // Rounds up: 20 bytes in blocks of 16 give 1 + 1 = 2 blocks, so 32 bytes are read and written.
    const unsigned long blocks = len / b + (len % b != 0 ? 1 : 0);
    if (blocks == 0)
        return;
    if (in == out) {
        unsigned char chain[kMaxBlock];
        std::memcpy(chain, initialVector_, b);
        for (unsigned long i = 0; i < blocks; ++i) {
            unsigned char* block = out + i * b;
            ProcessBlock(block, chain, CIPHER_ENCRYPT);
            // ProcessBlock has just turned the block into cipher text, which is what the next
            // block chains on.
            std::memcpy(chain, block, b);
        }
        explicit_bzero(chain, sizeof chain);
        return;
    }
    unsigned char scratch[kMaxBlock];
    std::memcpy(scratch, in, b);
    ProcessBlock(scratch, chainingVector_, CIPHER_ENCRYPT);
    std::memcpy(out, scratch, b);
    // Scratch blocks may hold clear text: wipe them before the frame goes.
    explicit_bzero(scratch, sizeof scratch);
    // From the second block on, the previous cipher block already lies in the output, so no copy
    // of it is needed.
    for (unsigned long i = 1; i < blocks; ++i) {
        unsigned char* block = out + i * b;
        std::memcpy(block, in + i * b, b);
        ProcessBlock(block, block - b, CIPHER_ENCRYPT);
    }
    // Saves the last cipher block so that a following call continues where this one ended.
    std::memcpy(chainingVector_, out + (blocks - 1) * b, b);
}

void KoCrypto::DecryptData(const unsigned char* in, unsigned char* out, unsigned long len)
{
    const unsigned long b = blockSize_;
    if (b == 0) {
        ProcessData(len, in, out);
        return;
    }
    if (b > kMaxBlock)
        return;
    const unsigned long blocks = len / b + (len % b != 0 ? 1 : 0);
    unsigned char scratch[kMaxBlock];
    unsigned char cipher[kMaxBlock];
    for (unsigned long i = 0; i < blocks; ++i) {
        // Keep the cipher block before the output may overwrite it in place.
        std::memcpy(cipher, in + i * b, b);
        std::memcpy(scratch, cipher, b);
        ProcessBlock(scratch, chainingVector_, CIPHER_DECRYPT);
        // The saved cipher text, not the clear text, becomes the next chaining value; it stays
        // there after the last block, so the next call carries on.
        std::memcpy(chainingVector_, cipher, b);
        std::memcpy(out + i * b, scratch, b);
    }
    explicit_bzero(scratch, sizeof scratch);
    explicit_bzero(cipher, sizeof cipher);
}

void KoCrypto::ProcessString(const unsigned char* in, unsigned long inLen, unsigned char* out,
                             unsigned long count)
{
    const unsigned long b = blockSize_;
    if (b == 0 || b > kMaxBlock)
        return;
    const unsigned long blocks = inLen / b + (inLen % b != 0 ? 1 : 0);
    // With count = 8 and blocks of 16, eight bytes of each block come from the input and the other
    // eight are whatever the output buffer held, so these take part in the result.
    const unsigned long take = count < b ? count : b;
    unsigned char chain[kMaxBlock];
    std::memcpy(chain, initialVector_, b);
    for (unsigned long i = 0; i < blocks; ++i) {
        unsigned char* block = out + i * b;
        // memmove, because input and output may be the same memory.
        std::memmove(block, in + i * b, take);
        ProcessBlock(block, chain, CIPHER_ENCRYPT);
        std::memcpy(chain, block, b);
    }
    explicit_bzero(chain, sizeof chain);
}

void KoCrypto::ProcessString(const unsigned char* in, unsigned char* out, unsigned long count)
{
    // The length ends at the first zero byte, so the input must be terminated and cannot carry
    // binary data.
    ProcessString(in, std::strlen(reinterpret_cast<const char*>(in)), out, count);
}
