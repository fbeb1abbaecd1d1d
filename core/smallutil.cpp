/*
 * Checks paths for parent-directory segments, cuts single values out of JSON text, recognises
 * true-like settings, percent-encodes text and converts between UTF-16 and UTF-32, with no state
 * kept between calls. The url_encode overloads meet in the one that fills a caller's buffer: one
 * allocates a worst-case buffer for it, the other first turns UTF-16 into UTF-8. Buffers returned
 * by the JSON lookup, the allocating url_encode and convUTF32ToUTF16 come from ramAlloc and belong
 * to the caller, to be freed with ramFreeC.
 */
#include "core/smallutil.h"

#include <cstring>

#include "core/hexify.h"
#include "core/mbchar.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "core/ucnvconv.h"

namespace {

bool isSlash(KoWChar c) { return c == '/' || c == '\\'; }

}  // namespace

// Gives 0 only when a whole segment is two dots, bounded by a slash of either kind or an end of
// the text: a/../b gives 0, while a..b and three dots in a row give 1. Null and texts shorter than
// two units give 1.
int isPathConsideredSafe(const KoWChar* path)
{
    if (path == nullptr)
        return 1;
    // Without this skip, two dots after leading blanks would follow a space, not a slash, and
    // would not count as a segment start.
    while (*path == ' ')
        ++path;
    KoSize n = 0;
    while (path[n] != 0)
        ++n;
    if (n <= 1)
        return 1;
    for (KoSize i = 0; i + 1 < n; ++i) {
        if (path[i] != '.' || path[i + 1] != '.')
            continue;
        const bool startsSegment = i == 0 || isSlash(path[i - 1]);
        const bool endsSegment = i + 2 == n || isSlash(path[i + 2]);
        if (startsSegment && endsSegment)
            return 0;
    }
    return 1;
}

// Finds the key by plain text search, not by parsing, and returns a terminated copy of what
// follows it. A quoted value must come straight after the colon, since its opening quote is part
// of the pattern. On a null result, length is left untouched.
unsigned char* getKeyValueFromJSONResponse(const unsigned char* json, const unsigned char* key, int quoted,
                                           KoSize* length)
{
    if (json == nullptr || key == nullptr)
        return nullptr;
    const KoSize keyLen = std::strlen(reinterpret_cast<const char*>(key));
    // Five extra bytes: two quotes round the key, the colon, the value's opening quote and the
    // terminator.
    auto* pattern = static_cast<unsigned char*>(ramAlloc(keyLen + 5));
    if (pattern == nullptr)
        return nullptr;
    unsigned char* p = pattern;
    *p++ = '"';
    std::memcpy(p, key, keyLen);
    p += keyLen;
    *p++ = '"';
    *p++ = ':';
    if (quoted)
        *p++ = '"';
    *p = 0;
    const KoSize patternLen = static_cast<KoSize>(p - pattern);
    const unsigned char* hit = strFindCi(json, pattern, KO_CP_LOCALE);
    ramFreeC(pattern);
    if (hit == nullptr)
        return nullptr;
    const char* value = reinterpret_cast<const char*>(hit + patternLen);
    const char* end;
    if (quoted) {
        end = std::strchr(value, '"');
    } else {
        // An unquoted value ends at the next comma, or at the next closing brace when no comma
        // follows.
        end = std::strchr(value, ',');
        if (end == nullptr)
            end = std::strchr(value, '}');
    }
    if (end == nullptr)
        return nullptr;
    const KoSize valueLen = static_cast<KoSize>(end - value);
    auto* copy = static_cast<unsigned char*>(ramAlloc(valueLen + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, value, valueLen);
    copy[valueLen] = 0;
    if (length != nullptr)
        *length = valueLen;
    return copy;
}

// Only the first one or two characters decide: TRUE, T, 10 and ON give 1, OFF and 0 give 0. For a
// lone O, text[1] is the terminator, so the read stays inside the text.
int isTrueStr(const unsigned char* text)
{
    if (text == nullptr || text[0] == 0)
        return 0;
    if (text[0] == '1' || javaToUpper(text[0]) == 'T')
        return 1;
    return javaToUpper(text[0]) == 'O' && javaToUpper(text[1]) == 'N' ? 1 : 0;
}

unsigned char* url_encode(const unsigned char* text, KoSize len, unsigned char* out, KoSize outSize,
                          KoSize* outLength, int keepSlash)
{
    if (out == nullptr || outSize == 0 || text == nullptr)
        return nullptr;
    if (len == KO_URL_TERMINATED)
        len = std::strlen(reinterpret_cast<const char*>(text));
    if (outSize - 1 < len)
        return nullptr;
    KoSize used = 0;
    for (KoSize i = 0; i < len; ++i) {
        const unsigned char c = text[i];
        // A byte of a multibyte character is encoded even when the whole
        // character is a letter: kept alone it would leave a broken URL.
        const bool keep = (c < 0x80 || koCharSize(text + i, KO_CP_LOCALE) == 1) &&
                          koIsAlphaNumeric(text + i, KO_CP_LOCALE);
        if (keep || c == '-' || c == '.' || c == '_' || c == '~' || (c == '/' && keepSlash)) {
            // Each check leaves one byte for the final terminator: a kept byte needs 2, an escaped
            // one 4. The text "a b" becomes a%20b and so needs an outSize of 6.
            if (outSize - used < 2)
                return nullptr;
            out[used++] = c;
        } else {
            if (outSize - used < 4)
                return nullptr;
            unsigned char digits[3];
            hexify(digits, sizeof digits, c, 2);
            out[used++] = '%';
            out[used++] = digits[0];
            out[used++] = digits[1];
        }
    }
    out[used] = 0;
    if (outLength != nullptr)
        *outLength = used;
    return out;
}

unsigned char* url_encode(const unsigned char* text, KoSize len, KoSize* outLength)
{
    if (text == nullptr)
        return nullptr;
    if (len == KO_URL_TERMINATED)
        len = std::strlen(reinterpret_cast<const char*>(text));
    if (len > (~static_cast<KoSize>(0) - 1) / 3) {
        ramAddMemoryError();
        return nullptr;
    }
    // In the worst case each byte turns into three, so 4 bytes of text need 13; the limit above
    // keeps this sum from wrapping.
    const KoSize size = 3 * len + 1;
    auto* out = static_cast<unsigned char*>(ramAlloc(size));
    if (out == nullptr)
        return nullptr;
    if (url_encode(text, len, out, size, outLength, 0) == nullptr) {
        ramFreeC(out);
        return nullptr;
    }
    return out;
}

unsigned char* url_encode(const KoWChar* text, KoSize len, unsigned char* out, KoSize outSize, KoSize* outLength,
                          int keepSlash)
{
    if (text == nullptr || out == nullptr)
        return nullptr;
    if (len == KO_URL_TERMINATED)
        len = strLen(text);
    if (len > static_cast<KoSize>(INT32_MAX / 4)) {
        ramAddMemoryError();
        return nullptr;
    }
    // Four bytes a unit is ample, as a single unit takes at most 3 in UTF-8 and a surrogate pair
    // 4. The limit above keeps 4 * len + 1 within an int.
    const int capacity = static_cast<int>(4 * len + 1);
    auto* utf8 = static_cast<char*>(ramAlloc(static_cast<KoSize>(capacity)));
    if (utf8 == nullptr)
        return nullptr;
    char* dest = utf8;
    const unsigned short* src = text;
    int utf8Len = 0;
    int status = 0;
    ConvUTF16ToUTF8(&dest, capacity, &utf8Len, &src, static_cast<int>(len), &status);
    unsigned char* result = nullptr;
    if (status <= 0)
        result = url_encode(reinterpret_cast<unsigned char*>(utf8), static_cast<KoSize>(utf8Len), out, outSize,
                            outLength, keepSlash);
    ramFreeC(utf8);
    return result;
}

namespace {

// Narrow text handed in where UTF-32 was expected: UTF-16 when exactly one
// byte of each of the first two pairs is zero, else 8-bit.
KoWChar* narrowToUTF16(const unsigned char* bytes, long len, KoSize* count)
{
    const bool firstPair = (bytes[0] == 0) != (bytes[1] == 0);
    bool utf16 = false;
    // The second pair exists when the first pair is one non-zero UTF-16 unit.
    if (firstPair && (len < 0 || len >= 2))
        utf16 = (bytes[2] == 0) != (bytes[3] == 0);
    KoSize n;
    if (utf16) {
        KoWChar unit;
        if (len >= 0) {
            n = static_cast<KoSize>(len);
        } else {
            n = 0;
            for (;; ++n) {
                // The bytes may start at an odd address, so each unit is copied out, not read
                // through a KoWChar pointer.
                std::memcpy(&unit, bytes + 2 * n, sizeof unit);
                if (unit == 0)
                    break;
            }
        }
    } else {
        n = len >= 0 ? static_cast<KoSize>(len) : std::strlen(reinterpret_cast<const char*>(bytes));
    }
    auto* result = static_cast<KoWChar*>(ramAlloc((n + 1) * sizeof(KoWChar)));
    if (result == nullptr)
        return nullptr;
    if (utf16)
        std::memcpy(result, bytes, n * sizeof(KoWChar));
    else
        for (KoSize i = 0; i < n; ++i)
            result[i] = bytes[i];
    result[n] = 0;
    *count = n;
    return result;
}

// Refuses values above 0x10FFFF and those ending in FFFE or FFFF, such as 0x1FFFF, which Unicode
// reserves as noncharacters.
bool isCharacter(std::uint32_t cp) { return cp <= 0x10FFFF && (cp & 0xFFFE) != 0xFFFE; }

}  // namespace

KoWChar* convUTF32ToUTF16(const std::uint32_t* text, long len, KoWChar** out, KoSize* count)
{
    KoSize units = 0;
    KoWChar* result = nullptr;
    if (text != nullptr) {
        const bool aligned = reinterpret_cast<std::uintptr_t>(text) % 4 == 0;
        // A misaligned pointer, or a first value that is no character, is taken as narrower text:
        // "AB" in little-endian UTF-16 reads as 0x00420041, above 0x10FFFF. For an aligned text of
        // length 0, text[0] is not read.
        const bool narrow =
            !aligned || (len != 0 && text[0] > 0xFFFF && !isCharacter(text[0]));
        if (narrow) {
            result = narrowToUTF16(reinterpret_cast<const unsigned char*>(text), len, &units);
        } else {
            const KoSize n = len >= 0 ? static_cast<KoSize>(len) : strLen(text);
            for (KoSize i = 0; i < n; ++i)
                units += text[i] > 0xFFFF ? 2 : 1;
            result = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
            if (result != nullptr) {
                KoSize u = 0;
                for (KoSize i = 0; i < n; ++i) {
                    const std::uint32_t cp = text[i];
                    if (cp <= 0xFFFF) {
                        result[u++] = static_cast<KoWChar>(cp);
                    } else {
                        // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the
                        // same step: 0x1F600 gives 0xD83D and 0xDE00.
                        result[u++] = static_cast<KoWChar>((cp >> 10) + 0xD7C0);
                        result[u++] = static_cast<KoWChar>((cp & 0x3FF) | 0xDC00);
                    }
                }
                result[u] = 0;
            }
        }
        if (result == nullptr)
            units = 0;
    }
    if (out != nullptr)
        *out = result;
    if (count != nullptr)
        *count = units;
    return result;
}

// Reports the full count of code points in needed, without the terminator, even when out is null
// or too small. With outSize 3 and three characters, two are written and terminated, needed is 3
// and the result is 1 for truncation.
int convUTF16ToUTF32(const KoWChar* text, long len, std::uint32_t* out, KoSize outSize, KoSize* needed)
{
    KoSize total = 0;
    KoSize written = 0;
    if (text != nullptr) {
        const KoSize n = len >= 0 ? static_cast<KoSize>(len) : strLen(text);
        const KoSize room = out == nullptr || outSize == 0 ? 0 : outSize - 1;
        for (KoSize i = 0; i < n; ++i) {
            std::uint32_t cp = text[i];
            // A surrogate without its partner inside the length is passed on unchanged as one
            // value.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
                ++i;
            }
            if (written < room)
                out[written++] = cp;
            ++total;
        }
    }
    if (out != nullptr && outSize > 0)
        out[written] = 0;
    if (needed != nullptr)
        *needed = total;
    return written < total ? 1 : 0;
}

int convDriverUTF16StrToDMUTF32Str(const KoWChar* text, std::uint32_t* out, KoSize outSize, long* length)
{
    KoSize needed = 0;
    if (length == nullptr)
        return out == nullptr ? 0 : convUTF16ToUTF32(text, -1, out, outSize, &needed);
    long len = *length;
    // A length that leaves no room for a terminator in out is dropped, and the text is read to its
    // own terminator, which must then exist. Afterwards length holds code points, not units, and
    // may exceed outSize when the result was cut.
    if (len >= 0 && static_cast<KoSize>(len) >= outSize)
        len = -1;  // the whole text
    const int rc = convUTF16ToUTF32(text, len, out, outSize, &needed);
    *length = static_cast<long>(needed);
    return rc;
}
