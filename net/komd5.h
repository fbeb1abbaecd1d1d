// MD5 (RFC 1321) over a message given by its length in bits.
#pragma once

#include <cstdint>

// Reads ceil(bitLength / 8) bytes from message; with a partial last byte only
// its top (bitLength % 8) bits count.  Writes the state words A, B, C, D to
// digest[0..3] in host order (the standard digest bytes on little endian).
void MD5(const std::uint32_t* message, std::uint32_t bitLength, std::uint32_t* digest);
