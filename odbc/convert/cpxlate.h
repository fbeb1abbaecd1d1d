// Code-page transcoding of character data between IANA code pages through
// cached ICU converters. A cut result keeps whole characters only; the
// caller learns of the cut through the truncated flag and decides between
// 01004, 22001 or silence. A negative code page names the code page of its
// absolute value whose blank is 0x40.
#pragma once

#include <cstdint>

#include "core/icucache.h"
#include "core/kotypes.h"

class KoConvertContext;

// Terminating form: room for a terminator of the target's minimum character
// size (2 for UTF-16) is kept and the terminator written. *length is the
// bytes kept, or with fullLength the bytes the whole text needs.
int convertData(std::int64_t sourceCodePage, const unsigned char* source, std::uint64_t sourceLength,
                std::int64_t targetCodePage, unsigned char* target, std::uint64_t capacity, int fullLength,
                std::uint64_t* length, int* truncated, KoICUHandleCache* info);
// Non-terminating form: with blanks set, an excess made only of blanks is
// dropped without setting the truncated flag.
int convertData(std::int64_t sourceCodePage, const unsigned char* source, std::uint64_t sourceLength,
                std::int64_t targetCodePage, unsigned char* target, std::uint64_t capacity, std::uint64_t* length,
                int* truncated, KoICUHandleCache* info, int blanks);

// The statement's and connection's forms: the context's cache.
int convertData(KoConvertContext* ctx, std::int64_t sourceCodePage, const unsigned char* source,
                std::uint64_t sourceLength, std::int64_t targetCodePage, unsigned char* target,
                std::uint64_t capacity, int fullLength, std::uint64_t* length, int* truncated);
int convertData(KoConvertContext* ctx, std::int64_t sourceCodePage, const unsigned char* source,
                std::uint64_t sourceLength, std::int64_t targetCodePage, unsigned char* target,
                std::uint64_t capacity, std::uint64_t* length, int* truncated, int blanks);

// UTF-16 text (units, or -3 for a terminated text) into a new buffer in the
// target code page, followed by terminatorBytes zero bytes; the caller frees
// *out with ramFreeC.
int convertFromUTF16(KoConvertContext* ctx, const KoWChar* text, std::int64_t units, std::int64_t targetCodePage,
                     unsigned char** out, std::uint64_t* outLength, std::uint64_t maxBytesPerChar,
                     std::uint64_t terminatorBytes);
// The target from the connection's code-page kind.
int convertFromUTF16(KoConvertContext* ctx, const KoWChar* text, std::int64_t units, unsigned char** out,
                     std::uint64_t* outLength);
// Text in a code page (bytes, or -3 for a terminated text) into new
// terminated UTF-16; *outUnits excludes the terminator.
int convertToUTF16(KoConvertContext* ctx, std::int64_t sourceCodePage, const unsigned char* text,
                   std::int64_t length, KoWChar** out, std::uint64_t* outUnits);
int convertToUTF16(KoConvertContext* ctx, const unsigned char* text, std::int64_t length, KoWChar** out,
                   std::uint64_t* outUnits);
