// Conversion of character data between the application's and the driver's
// encodings, each UCS-2, UTF-8 or the application's 8-bit code page, through
// a CharacterConverter.  An older interface kept beside convertData.
#pragma once

#include <cstdint>

class CharacterConverter;

enum KoTextEncoding : int {
    KO_TEXT_UCS2 = 0,
    KO_TEXT_UTF8 = 1,
    KO_TEXT_ANSI = 2,  // the application code page
};

// The encoding of each side; a UCS-2 side may be big-endian.
struct KoUnicodeInfo {
    KoTextEncoding application = KO_TEXT_ANSI;
    KoTextEncoding driver = KO_TEXT_UCS2;
    bool applicationBigEndian = false;
    bool driverBigEndian = false;
};

enum : int {
    KO_APPLY_TO_DRIVER = 0,
    KO_APPLY_TO_APPLICATION = 1,
};

// Converts length bytes of source (-3: terminated in its encoding), from
// byte offset start on, in the direction given.  One of sourceType and
// targetType must be the internal character type (07006 otherwise).  The
// result goes into target (capacity bytes; a terminator follows it when it
// fits) and *outLength receives its length without a trailing zero
// character: in bytes, or for a UCS-2 result in units when ucs2Units is set.
// A cut result keeps whole characters and posts 01004.  0, or 1 after
// posting.
int applyCodePage(CharacterConverter* converter, std::int64_t appCodePage, const KoUnicodeInfo& info,
                  int direction, int sourceType, int targetType, const unsigned char* source, std::int64_t length,
                  std::uint64_t start, unsigned char* target, std::uint64_t capacity, std::uint64_t* outLength,
                  int ucs2Units);
// The same into a new terminated buffer large enough for the whole text;
// the caller frees *out with ramFreeC.
int applyCodePage(CharacterConverter* converter, std::int64_t appCodePage, const KoUnicodeInfo& info,
                  int direction, int sourceType, int targetType, const unsigned char* source, std::int64_t length,
                  std::uint64_t start, unsigned char** out, std::uint64_t* outLength, int ucs2Units);
