// UTF-16/UTF-8 transcoders that need no ICU converter.
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include "core/ucnvconv.h"

namespace {

bool isHigh(unsigned short u) { return (u & 0xFC00) == 0xD800; }
bool isLow(unsigned short u) { return (u & 0xFC00) == 0xDC00; }

// Terminates as u_terminateChars does: NUL when there is room, else a status.
void terminate(char* dest, int capacity, int length, int* errorCode) {
    if (length < 0 || *errorCode > 0) {
        return;
    }
    if (length < capacity) {
        dest[length] = 0;
        // The terminator fits this time, so a warning left from an earlier call no longer holds.
        if (*errorCode == U_STRING_NOT_TERMINATED_WARNING) {
            *errorCode = U_ZERO_ERROR;
        }
    } else if (length == capacity) {
        *errorCode = U_STRING_NOT_TERMINATED_WARNING;
    } else {
        *errorCode = U_BUFFER_OVERFLOW_ERROR;
    }
}

// The same rules for 16-bit text; capacity and length count units, not bytes.
void terminateUnits(unsigned short* dest, int capacity, int length, int* errorCode) {
    if (length < 0 || *errorCode > 0) {
        return;
    }
    if (length < capacity) {
        dest[length] = 0;
        if (*errorCode == U_STRING_NOT_TERMINATED_WARNING) {
            *errorCode = U_ZERO_ERROR;
        }
    } else if (length == capacity) {
        *errorCode = U_STRING_NOT_TERMINATED_WARNING;
    } else {
        *errorCode = U_BUFFER_OVERFLOW_ERROR;
    }
}

}  // namespace

// Writes two to four bytes and returns the position after them, without a terminator or a check
// for room. ASCII is not handled, so codePoint must be 0x80 or more. 0x20AC takes the middle
// branch and becomes E2 82 AC.
char* Append_UTF8(char* buf, int codePoint) {
    unsigned int cp = static_cast<unsigned int>(codePoint);
    if (cp < 0x800) {
        *buf++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        *buf++ = static_cast<char>(0xE0 | (cp >> 12));
        *buf++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
        *buf++ = static_cast<char>(0xF0 | (cp >> 18));
        *buf++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *buf++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *buf++ = static_cast<char>(0x80 | (cp & 0x3F));
    return buf;
}

// Writes and measures in one pass. Once a character does not fit, writing stops but counting goes
// on, so *pDestLength gets the full size and a call with capacity 0 just measures. Even on
// overflow *src ends at the end of the input and *dest after the last byte written, so a retry
// needs the original pointers. Ill-formed input leaves both and *pDestLength unchanged.
char* ConvUTF16ToUTF8(char** dest, int destCapacity, int* pDestLength,
                      const unsigned short** src, int srcLength, int* errorCode) {
    if (!errorCode || *errorCode > 0) {
        return nullptr;
    }
    // A null buffer is accepted only with capacity 0, and a length of -1 means zero-terminated
    // text.
    if (!src || !*src || srcLength < -1 || destCapacity < 0 || !dest ||
        (!*dest && destCapacity > 0)) {
        *errorCode = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    const unsigned short* s = *src;
    const unsigned short* end = nullptr;
    if (srcLength >= 0) {
        end = s + srcLength;
    } else {
        end = s;
        while (*end) {
            ++end;
        }
    }
    char* start = *dest;
    char* out = start;
    int written = 0;
    int needed = 0;
    bool full = false;
    while (s < end) {
        unsigned short u = *s++;
        int cp = u;
        int bytes = 1;
        if (u >= 0x80) {
            bytes = u < 0x800 ? 2 : 3;
            if (isHigh(u)) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A high half without its low
                // half ends the conversion.
                if (s < end && isLow(*s)) {
                    cp = 0x10000 + ((u - 0xD800) << 10) + (*s++ - 0xDC00);
                    bytes = 4;
                } else {
                    *errorCode = U_INVALID_CHAR_FOUND;
                    return nullptr;
                }
            } else if (isLow(u)) {
                *errorCode = U_INVALID_CHAR_FOUND;
                return nullptr;
            }
        }
        needed += bytes;
        // The flag stays set so that a shorter character later on cannot be written after a gap.
        if (!full && written + bytes <= destCapacity) {
            if (bytes == 1) {
                *out++ = static_cast<char>(cp);
            } else {
                out = Append_UTF8(out, cp);
            }
            written += bytes;
        } else {
            full = true;
        }
    }
    *src = s;
    *dest = out;
    if (pDestLength) {
        *pDestLength = needed;
    }
    // Takes the needed length, not the written one, so truncated output is reported as overflow.
    // The result is also null when measuring without a buffer, so failure has to be read from
    // errorCode.
    terminate(start, destCapacity, needed, errorCode);
    return start;
}

// Works like ConvUTF16ToUTF8 in its measuring and pointer updates, but the output capacity and
// length count 16-bit units.
unsigned short* ConvUTF8ToUTF16(unsigned short** dest, int destCapacity, int* pDestLength,
                                const char** src, int srcLength, int* errorCode) {
    if (!errorCode || *errorCode > 0) {
        return nullptr;
    }
    if (!src || !*src || srcLength < -1 || destCapacity < 0 || !dest ||
        (!*dest && destCapacity > 0)) {
        *errorCode = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    const uint8_t* s = reinterpret_cast<const uint8_t*>(*src);
    int32_t length = srcLength;
    if (length < 0) {
        length = 0;
        while (s[length]) {
            ++length;
        }
    }
    unsigned short* start = *dest;
    unsigned short* out = start;
    int written = 0;
    int needed = 0;
    bool full = false;
    int32_t i = 0;
    while (i < length) {
        UChar32 c = s[i++];
        if (c >= 0x80) {
            // The lead byte's index helps tell text cut off from bad bytes: E2 82 alone has before
            // 0 and trail 2, and 0 + 1 + 2 exceeds the length 2.
            int32_t before = i - 1;
            int trail = U8_COUNT_TRAIL_BYTES(c);
            c = utf8_nextCharSafeBody(s, &i, length, c, -1);
            if (c < 0) {
                // A valid start cut short by the end of the input.
                *errorCode = (trail > 0 && before + 1 + trail > length && i == length)
                                 ? U_TRUNCATED_CHAR_FOUND
                                 : U_INVALID_CHAR_FOUND;
                return nullptr;
            }
        }
        // 0x1F600 takes two units: 0xD7C0 + 0x7D = 0xD83D and 0xDC00 | 0x200 = 0xDE00. The base
        // 0xD7C0 already has the 0x10000 offset taken off.
        int units = c > 0xFFFF ? 2 : 1;
        needed += units;
        if (!full && written + units <= destCapacity) {
            if (units == 1) {
                *out++ = static_cast<unsigned short>(c);
            } else {
                *out++ = static_cast<unsigned short>(0xD7C0 + (c >> 10));
                *out++ = static_cast<unsigned short>(0xDC00 | (c & 0x3FF));
            }
            written += units;
        } else {
            full = true;
        }
    }
    *src = reinterpret_cast<const char*>(s + i);
    *dest = out;
    if (pDestLength) {
        *pDestLength = needed;
    }
    terminateUnits(start, destCapacity, needed, errorCode);
    return start;
}
