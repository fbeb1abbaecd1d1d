// Hexadecimal text of bytes and of values, and its decoding.
// Decoders return 0, or 1 after posting 2708 (not a hexadecimal digit).
#pragma once

#include "core/kotypes.h"

// Upper-case digits of value, at least minDigits of them, as a bounded terminated
// copy into out (size = capacity); returns the full digit count even when cut.
unsigned short hexify(unsigned char* out, KoSize size, std::uint64_t value, unsigned short minDigits);

// Two digits per byte, high nibble first, no terminator; out may be bytes (in place).
KoSize hexify(unsigned char* out, const unsigned char* bytes, KoSize len);            // returns 2 x len
KoSize hexify_lowercase(unsigned char* out, const unsigned char* bytes, KoSize len);  // returns 2 x len
KoSize hexifyHuge(unsigned char* out, const unsigned char* bytes, KoSize len);        // returns 2 x len
KoSize wideHexify(KoWChar* out, const unsigned char* bytes, KoSize len);              // returns 4 x len (bytes)
KoSize wideHexify(std::uint32_t* out, const unsigned char* bytes, KoSize len);        // returns 8 x len (bytes)

// An odd last digit gives a final byte with that digit as its high nibble; out may be hex.
int dehexify(unsigned char* out, const unsigned char* hex, KoSize len);
int dehexifyHuge(unsigned char* out, const unsigned char* hex, KoSize len);
// Writes every decoded byte equal to escape twice; *outLen gets the bytes written.
int dehexify(unsigned char* out, const unsigned char* hex, KoSize len, unsigned char escape, KoSize* outLen);
int wideDehexify(unsigned char* out, const KoWChar* hex, KoSize len);
int wideDehexify(unsigned char* out, const std::uint32_t* hex, KoSize len);

// 1 when every byte is a hexadecimal digit (also for len 0).
int isHexString(const unsigned char* text, KoSize len);
