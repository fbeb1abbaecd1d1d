// Number-to-text and text-to-number primitives of the conversions: the
// 128-bit magnitude of SQL_NUMERIC_STRUCT as decimal digits and back, REAL
// and DOUBLE as text, exponents, fixed-width digit fields and the narrowing
// of UTF-16 digits.
#pragma once

#include <cstdint>

#include "core/cpconv.h"
#include "core/kotypes.h"
#include "odbc/convert/valtypes.h"

// Digits of the little-endian unsigned integer of byteCount bytes (1..16),
// then a NUL; returns the digit count. text holds at least 40 bytes.
int BaseConvertHexHugeToNumString(const unsigned char* magnitude, int byteCount, unsigned char* text);
int BaseConvertHexHugeToNumString(const unsigned char* magnitude, unsigned char* text);
// count ASCII digits into a 16-byte little-endian magnitude; 1 after error
// 22003 (message 6071) when the value needs more than 128 bits, nothing written.
int BaseConvertNumStringToHexHuge(const unsigned char* digits, int count, unsigned char* magnitude);

// Digits to an unsigned integer without checks (the 64-bit form is exact for
// up to 18 digits).
void simpleConvert(const unsigned char* digits, int count, std::uint32_t* out);
void simpleConvert(const unsigned char* digits, int count, std::uint64_t* out);

// REAL (internal type 13, 7 significant digits) or DOUBLE (14, 15 digits) as
// text into bufferSize bytes: UTF-16BE for KO_PAGE_UTF16BE, UTF-16LE for the
// other UTF-16 pages, else ASCII. *isText 1: *length bytes of text were written (no
// terminator, but for zero). *isText 0: nothing fits; *length is 0 for a
// buffer below one character, else 1008 with the value in *decimal.
void BaseDoubleToString(double value, int internalType, void* buffer, std::int64_t bufferSize,
                        std::int64_t* length, std::int64_t codePage, InternalDecimal* decimal, int* isText);

// Optional sign and digits from at most count characters; returns the
// characters read, 0 (nothing stored) without a digit or outside -32768..32767.
int expConvert(const unsigned char* text, int count, std::int16_t* exponent);

// Exactly 2, 3, 4 or 9 digits with leading zeros, asterisks when the value
// does not fit; no terminator. convert9 writes a nanosecond fraction (0 or
// below gives zeros); fill bounds how many leading zeros are written.
void convert2(unsigned char* buf, std::int64_t value);
void convert3(unsigned char* buf, std::int64_t value);
void convert4(unsigned char* buf, std::int64_t value);
void convert9(unsigned char* buf, std::int64_t value, std::uint64_t fill);
void convert2(KoWChar* buf, std::int64_t value);
void convert3(KoWChar* buf, std::int64_t value);
void convert4(KoWChar* buf, std::int64_t value);
void convert9(KoWChar* buf, std::int64_t value, std::uint64_t fill);

// min(targetSize, units) units narrowed to bytes, "*" for every unit above
// 127; the Swap form reads big-endian units. Returns the bytes written.
std::uint64_t convertFromUTF16(unsigned char* target, std::uint64_t targetSize, const KoWChar* text,
                               std::uint64_t units);
std::uint64_t convertFromUTF16Swap(unsigned char* target, std::uint64_t targetSize, const KoWChar* text,
                                   std::uint64_t units);
