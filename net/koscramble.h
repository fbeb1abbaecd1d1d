// CRC-32 register update and the in-place scrambler of stored values.
#pragma once

#include <cstdint>

// Reflected CRC-32 of IEEE 802.3 (0xEDB88320), continuing from crc, with no
// initial or final inversion: callers start at 0 and use the register as is.
std::uint32_t updateCRC32(std::uint32_t crc, const unsigned char* data, std::uint32_t len);

// Scrambling modes.
enum : unsigned short {
    SCRAMBLE_COMPLEMENT = 1,          // complement every element
    SCRAMBLE_COMPLEMENT_KEEP_NL = 2,  // complement all but newline (10)
    SCRAMBLE_KEYED = 3                // keyed block scramble
};

// Environment variable that replaces the built-in key of the keyed mode:
// 32 hexadecimal digits, the 16 key elements in order.
#define KO_SCRAMBLE_KEY_VARIABLE "KO_SCRAMBLE_KEY"

// Scramble count elements in place.  key is a terminated text laid over the
// front of the default key (at most 14 characters); null means the default
// key.  Any other mode leaves the buffer unchanged.  Always 0.
int encrypt(std::uint16_t* buf, unsigned long count, unsigned short mode, const std::uint16_t* key);
int encrypt(unsigned char* buf, unsigned long count, unsigned short mode, const unsigned char* key);
// The exact inverse of encrypt with the same mode and key.
int decrypt(std::uint16_t* buf, unsigned long count, unsigned short mode, const std::uint16_t* key);
int decrypt(unsigned char* buf, unsigned long count, unsigned short mode, const unsigned char* key);

// The 16 elements of the default key: the KO_SCRAMBLE_KEY setting when it
// is well formed, else the built-in value.
void scrambleDefaultKey(unsigned char out[16]);
