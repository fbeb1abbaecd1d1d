// Integers to decimal text and back, for 8-bit, UTF-16, byte-swapped UTF-16 and
// UTF-32 text. Parsers return 0 with the value stored, or 1 after posting 2701
// (does not fit) or 2702 (not a number) with the offending text appended.
#pragma once

#include "core/kotypes.h"

// ---- Parsing UTF-16 text, terminated ----
int convert(const KoWChar* text, std::uint64_t* out);
int convert(const KoWChar* text, std::int64_t* out);
int convert(const KoWChar* text, std::uint32_t* out);
int convert(const KoWChar* text, std::int32_t* out);
int convert(const KoWChar* text, std::uint16_t* out);
int convert(const KoWChar* text, std::int16_t* out);
// ---- Parsing UTF-16 text, counted ----
int convert(const KoWChar* text, KoSize len, std::uint64_t* out);
int convert(const KoWChar* text, KoSize len, std::int64_t* out);
int convert(const KoWChar* text, KoSize len, std::uint32_t* out);
int convert(const KoWChar* text, KoSize len, std::int32_t* out);
int convert(const KoWChar* text, KoSize len, std::uint16_t* out);
int convert(const KoWChar* text, KoSize len, std::int16_t* out);
// ---- Parsing 8-bit text, terminated (the unsigned 32-bit out may be null: validate only) ----
int convert(const unsigned char* text, std::uint64_t* out);
int convert(const unsigned char* text, std::int64_t* out);
int convert(const unsigned char* text, std::uint32_t* out);
int convert(const unsigned char* text, std::int32_t* out);
int convert(const unsigned char* text, std::uint16_t* out);
int convert(const unsigned char* text, std::int16_t* out);
int convert(const unsigned char* text, std::uint8_t* out);
int convert(const unsigned char* text, std::int8_t* out);
// ---- Parsing 8-bit text, counted ----
int convert(const unsigned char* text, unsigned short len, std::uint64_t* out);
int convert(const unsigned char* text, unsigned short len, std::int64_t* out);
int convert(const unsigned char* text, unsigned short len, std::uint32_t* out);
int convert(const unsigned char* text, unsigned short len, std::int32_t* out);
int convert(const unsigned char* text, unsigned short len, std::uint16_t* out);
int convert(const unsigned char* text, unsigned short len, std::int16_t* out);

// ---- Formatting into a bounded buffer: no terminator; units written, 0 when it does not fit ----
unsigned short convert(unsigned char* buf, KoSize size, std::uint32_t value);
unsigned short convert(unsigned char* buf, KoSize size, std::uint64_t value);
unsigned short convert(unsigned char* buf, KoSize size, std::int32_t value);
unsigned short convert(unsigned char* buf, KoSize size, std::int64_t value);
unsigned short convert(KoWChar* buf, KoSize size, std::uint32_t value);
unsigned short convert(KoWChar* buf, KoSize size, std::uint64_t value);
unsigned short convert(KoWChar* buf, KoSize size, std::int32_t value);
unsigned short convert(KoWChar* buf, KoSize size, std::int64_t value);
unsigned short convertUTF16Swap(KoWChar* buf, KoSize size, std::uint32_t value);
unsigned short convertUTF16Swap(KoWChar* buf, KoSize size, std::uint64_t value);
unsigned short convertUTF16Swap(KoWChar* buf, KoSize size, std::int32_t value);
unsigned short convertUTF16Swap(KoWChar* buf, KoSize size, std::int64_t value);
unsigned short convert(std::uint32_t* buf, KoSize size, std::uint32_t value);
unsigned short convert(std::uint32_t* buf, KoSize size, std::uint64_t value);
unsigned short convert(std::uint32_t* buf, KoSize size, std::int64_t value);

// ---- Formatting with a terminator (buf holds at least 32 units); returns the length ----
KoSize convert(unsigned char* buf, std::uint64_t value);
KoSize convert(unsigned char* buf, std::int64_t value);
KoSize convert(KoWChar* buf, std::uint32_t value);
KoSize convert(KoWChar* buf, std::uint64_t value);
KoSize convert(KoWChar* buf, std::int32_t value);
KoSize convert(KoWChar* buf, std::int64_t value);
KoSize convert(std::uint32_t* buf, std::int64_t value);

// ---- Fixed-width 8-bit field of width blanks plus a terminator; returns the digit count ----
unsigned short convert(unsigned char* buf, unsigned short width, std::uint64_t value, unsigned short leftAlign);
unsigned short convert(unsigned char* buf, unsigned short width, std::int64_t value, unsigned short leftAlign);
