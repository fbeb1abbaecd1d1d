// Holder of one secret UTF-16 string (password, token, protected value).
//
// At rest (state 1) the value is enciphered with DES-CBC under an 8-byte key
// the caller passes with each operation; the key is never stored, and after
// each operation the cipher is re-keyed with zeros.  A caller that needs the
// clear text deciphers into a second buffer (state 2), uses it and lets it go.
// Every byte the buffer releases is wiped first.
#pragma once

#include "core/descbc.h"
#include "core/kotypes.h"

class KoMemoryBuffer {
public:
    enum : int { ENCIPHERED = 1, PLAIN = 2 };

    KoMemoryBuffer();
    ~KoMemoryBuffer();
    KoMemoryBuffer(const KoMemoryBuffer&) = delete;
    KoMemoryBuffer& operator=(const KoMemoryBuffer&) = delete;

    // Results: 0 done, 1 failed with the error posted.

    // Stores len units of text enciphered under key (its first 8 bytes);
    // len -3 means terminated by a zero unit, and a null text is the empty
    // value.  Only in the enciphered state.
    int set(const unsigned short* text, long len, const unsigned char* key);
    // Copies from's enciphered bytes (this becomes enciphered).
    int init(const KoMemoryBuffer& from);
    // Deciphers from's value into this buffer as terminated plain text.
    int init(const KoMemoryBuffer& from, const unsigned char* key);
    // Wipes the value and makes room for n plain units and a terminator
    // (state 2, length n, contents zero) for a caller that writes clear text.
    int len(unsigned long n);
    // Wipes and frees the value; length 0; the state stays.
    void setEmpty();

    // The plain text of a state-2 buffer (terminated), or the enciphered
    // bytes in state 1; null when there is no data.
    unsigned short* text() const { return reinterpret_cast<unsigned short*>(data_); }
    const unsigned char* bytes() const { return data_; }
    // Length of the value in units, without terminator.
    KoSize length() const { return length_; }
    // Enciphered size: 2 x length rounded up to a multiple of 8.
    KoSize encipheredSize() const { return size_; }
    int state() const { return state_; }
    DESwCBCEncryptor& cipher() { return cipher_; }

    // 16 random letters (A-Z, a-z) from the kernel's generator; the
    // application's generator is left alone.  1 with the error posted when
    // no random bytes can be had.
    static int makeKeyLetters(unsigned char letters[16]);
    // The 8-byte key for set/init from 16 key letters: byte i takes its high
    // nibble from letter 2i and its low nibble from letter 2i+1, and bit 7
    // is inverted when bits 0..6 have an even number of ones.
    static void deriveKey(const unsigned char letters[16], unsigned char key[8]);

    // Test seam: called with the bytes and their count just before they are
    // freed (after the wipe).  Null turns it off.
    typedef void (*ReleaseObserver)(const unsigned char* bytes, KoSize n);
    static void setReleaseObserver(ReleaseObserver observer);

private:
    void release();
    void keyCipher(const unsigned char* key, CipherDir dir);
    void dropKey();

    unsigned char* data_ = nullptr;
    KoSize length_ = 0;
    KoSize size_ = 0;
    int state_ = ENCIPHERED;
    // Bytes allocated for data_, all wiped on release.
    KoSize allocated_ = 0;
    DESwCBCEncryptor cipher_;
};
