// Small independent helpers: path safety of file-path options, a key lookup
// in a JSON reply, a truth-word test, percent-encoding for URLs, and
// conversions between UTF-16 and UTF-32.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

// 1 when the path has no parent-directory ("..") segment, else 0.  Leading
// blanks are skipped; a null path or one of at most one character is safe.
int isPathConsideredSafe(const KoWChar* path);

// Value of "key": in a JSON text, as a new terminated heap copy (ramFreeC),
// or null when absent.  quoted set: the value is a string ("key":"value");
// zero: it ends at the next "," or "}".  The key matches ignoring case; white
// space, escapes and nesting are not interpreted.  *length gets the value's
// length when length is not null.
unsigned char* getKeyValueFromJSONResponse(const unsigned char* json, const unsigned char* key, int quoted,
                                           KoSize* length);

// 1 when the text starts with "1", "T"/"t" or "ON" in any case.
int isTrueStr(const unsigned char* text);

// Percent-encoding: letters and digits, "-", ".", "_", "~" (and "/" when
// keepSlash is set) are kept; every other byte becomes "%XX".  len of
// KO_URL_TERMINATED means the text is terminated.  The result is out
// (terminated, *outLength = its length) or null when out is null or too small.
constexpr KoSize KO_URL_TERMINATED = ~static_cast<KoSize>(0);
unsigned char* url_encode(const unsigned char* text, KoSize len, unsigned char* out, KoSize outSize,
                          KoSize* outLength, int keepSlash);
// The same into a new heap buffer (ramFreeC), "/" encoded.
unsigned char* url_encode(const unsigned char* text, KoSize len, KoSize* outLength);
// len UTF-16 units (or KO_URL_TERMINATED), encoded as UTF-8 bytes; null also
// for text that is not valid UTF-16.
unsigned char* url_encode(const KoWChar* text, KoSize len, unsigned char* out, KoSize outSize, KoSize* outLength,
                          int keepSlash);

// UTF-32 to a new terminated heap UTF-16 text (ramFreeC), also stored in
// *out; *count gets its units.  A negative len means terminated.  A pointer
// that is not 4-byte aligned, or whose first code point is not a character,
// is read as UTF-16 or 8-bit text instead.
KoWChar* convUTF32ToUTF16(const std::uint32_t* text, long len, KoWChar** out, KoSize* count);

// UTF-16 (negative len: terminated) to UTF-32: at most outSize - 1 code
// points and a terminator go to out; *needed (when not null) gets the code
// points of the whole text.  Returns 0 when everything fit, 1 when cut.
int convUTF16ToUTF32(const KoWChar* text, long len, std::uint32_t* out, KoSize outSize, KoSize* needed);

// A driver result string converted for a driver manager with 4-byte wide
// characters.  length (in/out, may be null): the text's units on entry
// (negative: terminated), the code points of the whole text on return.
int convDriverUTF16StrToDMUTF32Str(const KoWChar* text, std::uint32_t* out, KoSize outSize, long* length);
