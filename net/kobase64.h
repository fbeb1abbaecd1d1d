// Base64 (RFC 4648) with a caller-supplied alphabet; "=" pads.
#pragma once

#include <cstdint>

// The standard alphabet.
extern const unsigned char base64_encodeMap[65];
// Decode table of the standard alphabet: value by character, 255 elsewhere
// ("=" included).
extern const unsigned char base64_decodeMap[256];

// Writes ((len + 2) / 3) * 4 characters, no terminator; returns the position
// after the last one.
unsigned char* base64_encode(const unsigned char* src, std::uint32_t len, unsigned char* dst,
                             const unsigned char* alphabet);

// Decodes groups of 4 characters (a short last group is completed with "=").
// Returns the position after the last byte written, or null after posting
// error 2844 with the zero-based offset of the first character the table
// does not map; bytes already written stay.
unsigned char* base64_decode(const unsigned char* src, std::uint32_t len, unsigned char* dst,
                             const unsigned char* decodeTable);
