// Characters of 8-bit text under the process locale and of UTF-16 text; case mapping.
//
// Locale text goes through mbrlen/mbrtowc/wcrtomb with a state local to each call:
// the driver runs on many threads and the hidden-state functions share one state.
// A locale character is as long as mbrlen says (EUC-JP has three-byte characters,
// UTF-8 locales up to four); a lead byte never makes a step cross a zero byte.
#include "core/mbchar.h"

#include <cstring>
#include <cwctype>

#include <unicode/uchar.h>

#include "core/koswap.h"
#include "core/mbchar_int.h"

using namespace kombc;

namespace {

// Units of a UCS-2 text in an 8-bit buffer, up to its zero unit.
KoSize ucs2Len(const unsigned char* text)
{
    // Both bytes of a unit must be zero to end the text, so either byte order works. In 41 00 00
    // 42 00 00 the zeros at offsets 1 and 2 belong to different units, and the result is 2.
    KoSize n = 0;
    while (text[2 * n] != 0 || text[2 * n + 1] != 0)
        ++n;
    return n;
}

// Wide character of the locale character at pos; false when the bytes are not one.
bool localeWide(const unsigned char* pos, wchar_t* wc)
{
    // ASCII bytes skip the conversion. A zero byte succeeds with wide character 0, which belongs
    // to none of the classes tested below.
    if (*pos < 0x80) {
        *wc = (wchar_t)*pos;
        return true;
    }
    std::mbstate_t st{};
    // No count is known here, so up to MB_CUR_MAX bytes from pos may be examined. On failure wc is
    // left unset, and callers must test the result before reading it.
    const size_t r = std::mbrtowc(wc, reinterpret_cast<const char*>(pos), MB_CUR_MAX, &st);
    return !(r == (size_t)-1 || r == (size_t)-2);
}

std::int32_t decodeAt(const KoWChar* pos)
{
    // The second unit is read only after a high surrogate, so an ordinary last unit causes no read
    // beyond it. An unpaired surrogate is returned as its own value.
    if (isHigh(pos[0]) && isLow(pos[1]))
        return pairToCodePoint(pos[0], pos[1]);
    return pos[0];
}

// Maps the locale characters of text in place, stopping at a zero byte or at limit bytes.
// A character that is invalid keeps its byte; one whose mapping has another length is kept.
template <class Map>
void mapLocaleText(unsigned char* text, KoSize limit, bool counted, Map map)
{
    if (text == nullptr)
        return;
    const size_t maxLen = MB_CUR_MAX;
    KoSize off = 0;
    while (!counted || off < limit) {
        unsigned char* p = text + off;
        if (*p == 0)
            return;
        if (*p < 0x80) {
            *p = (unsigned char)map((std::int32_t)*p);
            ++off;
            continue;
        }
        // Limits the conversion to the bytes still counted, so that a character cut by the count
        // shows up as incomplete.
        const KoSize avail = counted ? limit - off : (KoSize)maxLen;
        std::mbstate_t st{};
        wchar_t wc = 0;
        const size_t r = std::mbrtowc(&wc, reinterpret_cast<const char*>(p),
                                      avail < maxLen ? (size_t)avail : maxLen, &st);
        // For UTF-8 text whose last counted byte is C3, one byte is available and the conversion
        // reports -2. The walk ends there with that byte untouched; the characters before it are
        // already mapped.
        if (r == (size_t)-2)
            return; // a character that would carry the walk past the count
        if (r == (size_t)-1 || r == 0) {
            // Moves one byte past an invalid sequence and tries again from there with a fresh
            // state.
            ++off;
            continue;
        }
        const std::int32_t mapped = map((std::int32_t)wc);
        if (mapped != (std::int32_t)wc) {
            char out[MB_LEN_MAX];
            std::mbstate_t ost{};
            const size_t w = std::wcrtomb(out, (wchar_t)mapped, &ost);
            if (w == r)
                std::memcpy(p, out, r);
        }
        off += r;
    }
}

// Maps UTF-16 text in place without changing its number of units. Unlike the 8-bit walk above, a
// counted text is mapped past embedded zero units.
template <class Map>
void mapUtf16(KoWChar* text, KoSize n, bool counted, Map map)
{
    if (text == nullptr)
        return;
    for (KoSize i = 0; !counted || i < n;) {
        const KoWChar u = text[i];
        if (u == 0 && !counted)
            return;
        if (isHigh(u)) {
            // A high surrogate in the last place has no partner; stopping here avoids reading
            // beyond the count or stepping over the terminator.
            if (counted ? i + 1 >= n : text[i + 1] == 0)
                return;
            if (isLow(text[i + 1])) {
                const std::int32_t m = map(pairToCodePoint(u, text[i + 1]));
                if (m > 0xFFFF) {
                    // Splits the code point into a pair again; 0xD7C0 is 0xD800 less 0x40, the
                    // part contributed by 0x10000. U+10428 uppercases to U+10400: 0x41 + 0xD7C0
                    // gives D801, and the low ten bits, 0, give DC00. A result that fits one unit
                    // is not stored, as it would shorten the text.
                    text[i] = (KoWChar)((m >> 10) + 0xD7C0);
                    text[i + 1] = (KoWChar)((m & 0x3FF) | 0xDC00);
                }
                i += 2;
            } else {
                ++i; // a lone high surrogate has no case
            }
            continue;
        }
        const std::int32_t m = map((std::int32_t)u);
        if (m <= 0xFFFF)
            text[i] = (KoWChar)m;
        ++i;
    }
}

} // namespace

// ---------------------------------------------------------------- 8-bit stepping

unsigned short koIsLeadByte(const unsigned char* pos) { return localeSizeZ(pos) > 1 ? 1 : 0; }

// The offset must be at the start of a character. The test looks forward only, and in EUC-JP a
// trail byte has the same range as a lead byte; koIs2ndByte settles that question.
unsigned short koIsLeadByte(const unsigned char* text, KoSize off) { return koIsLeadByte(text + off); }

KoSize koCharSize(const unsigned char* pos, koCPType cp) { return charSizeZ(pos, cp); }

const unsigned char* koCharNext(const unsigned char* pos, koCPType cp) { return pos + charSizeZ(pos, cp); }

KoSize koCharNext(const unsigned char* text, KoSize off, koCPType cp) { return off + charSizeZ(text + off, cp); }

const unsigned char* koCharPrev(const unsigned char* text, const unsigned char* pos, koCPType cp)
{
    if (pos <= text)
        return pos;
    // Trail bytes cannot be told apart reliably when reading backwards, so the walk starts at the
    // beginning. For 61 C3 A9 and pos at offset 3, cur goes from 0 to 1, the next step reaches 3,
    // and offset 1 is returned. Stepping back through a whole text this way takes quadratic time.
    const unsigned char* cur = text;
    for (;;) {
        const unsigned char* next = cur + charSizeN(cur, (KoSize)(pos - cur), cp);
        if (next >= pos)
            return cur;
        cur = next;
    }
}

KoSize koCharPrev(const unsigned char* text, KoSize off, koCPType cp)
{
    return (KoSize)(koCharPrev(text, text + off, cp) - text);
}

const unsigned char* koCharLast(const unsigned char* text, koCPType cp)
{
    // For an empty text the result is text itself, which then points at the terminator.
    const unsigned char* last = text;
    for (const unsigned char* p = text; *p != 0; p += charSizeZ(p, cp))
        last = p;
    return last;
}

KoSize koCharLast(const unsigned char* text, KoSize len, koCPType cp)
{
    KoSize off = 0;
    while (off < len) {
        const KoSize next = off + charSizeN(text + off, len - off, cp);
        // Reaching or passing the count marks the last character, so one cut short by the count is
        // still found. An empty text gives 0, the same as a text of one character.
        if (next >= len)
            return off;
        off = next;
    }
    return 0;
}

KoSize koCharLen(const unsigned char* text, koCPType cp, long /*limit*/)
{
    // UCS-2 needs its own count: the loop below would stop at the zero byte inside a unit such as
    // 41 00.
    if (cp == KO_CP_UCS2)
        return ucs2Len(text);
    KoSize n = 0;
    for (const unsigned char* p = text; *p != 0; p += charSizeZ(p, cp))
        ++n;
    return n;
}

KoSize koCharLen(const unsigned char* text, KoSize len, koCPType cp)
{
    // An odd byte at the end is not counted: 5 bytes give 2.
    if (cp == KO_CP_UCS2)
        return len / 2;
    KoSize n = 0;
    for (KoSize off = 0; off < len; off += charSizeN(text + off, len - off, cp))
        ++n;
    return n;
}

unsigned short koCharEqual(const unsigned char* pos1, const unsigned char* pos2, koCPType cp)
{
    // Sizes are compared first, so memcmp reads no further than either character. Equality is of
    // bytes; case is not folded.
    const KoSize n = charSizeZ(pos1, cp);
    if (n != charSizeZ(pos2, cp))
        return 0;
    return std::memcmp(pos1, pos2, (size_t)n) == 0 ? 1 : 0;
}

unsigned short koCharEqual(const unsigned char* text1, KoSize off1, const unsigned char* text2, KoSize off2,
                           koCPType cp)
{
    return koCharEqual(text1 + off1, text2 + off2, cp);
}

unsigned short koIs2ndByte(const unsigned char* text, const unsigned char* pos)
{
    const unsigned char* cur = text;
    while (cur < pos)
        cur += localeSizeN(cur, (KoSize)(pos - cur) + 1);
    return cur != pos ? 1 : 0;
}

unsigned short koStrSBCSChar(const unsigned char* text, const unsigned char* pos, unsigned char byte)
{
    // The cheap comparison comes first, as koIs2ndByte walks from the start of the text. The walk
    // is needed because in Shift-JIS, for example, 0x5C can be a trail byte as well as a character
    // of its own.
    return (*pos == byte && !koIs2ndByte(text, pos)) ? 1 : 0;
}

KoSize koUTF8CharLen(const unsigned char* text, KoSize len)
{
    KoSize n = 0;
    KoSize off = 0;
    while (off < len) {
        const unsigned char b = text[off];
        // The size comes from the first byte alone, whatever the locale; the following bytes are
        // not checked, so the input must be valid UTF-8.
        const KoSize size = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // A character cut by the count is left out: 61 C3 gives 1. Comparing with len - off cannot
        // wrap, since off is below len.
        if (size > len - off)
            break;
        off += size;
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------- 8-bit classes

unsigned short koIsWhiteSpace(const unsigned char* pos)
{
    wchar_t wc;
    return (localeWide(pos, &wc) && std::iswspace((wint_t)wc)) ? 1 : 0;
}

unsigned short koIsWhiteSpace(const unsigned char* text, KoSize off) { return koIsWhiteSpace(text + off); }

unsigned short koIsAlpha(const unsigned char* pos, koCPType)
{
    wchar_t wc;
    return (localeWide(pos, &wc) && std::iswalpha((wint_t)wc)) ? 1 : 0;
}

unsigned short koIsAlpha(const unsigned char* text, KoSize off, koCPType cp) { return koIsAlpha(text + off, cp); }

unsigned short koIsAlphaNumeric(const unsigned char* pos, koCPType)
{
    wchar_t wc;
    return (localeWide(pos, &wc) && std::iswalnum((wint_t)wc)) ? 1 : 0;
}

unsigned short koIsAlphaNumeric(const unsigned char* text, KoSize off, koCPType cp)
{
    return koIsAlphaNumeric(text + off, cp);
}

const unsigned char* koSkipBlanks(const unsigned char* text, koCPType cp)
{
    if (text == nullptr)
        return nullptr;
    const unsigned char* p = text;
    // The terminator ends the walk, and so do bytes that form no character, because koIsWhiteSpace
    // answers 0 for them.
    while (*p != 0 && koIsWhiteSpace(p))
        p += charSizeZ(p, cp);
    return p;
}

// ---------------------------------------------------------------- UTF-16

const KoWChar* koCharNext(const KoWChar* pos) { return isHigh(*pos) ? pos + 2 : pos + 1; }

// Steps by two on a high surrogate without looking at the next unit. Before a terminator that
// would jump past the zero, so callers check for it first, as koCharLen and koSkipBlanks do.
KoSize koCharNext(const KoWChar* text, KoSize i) { return isHigh(text[i]) ? i + 2 : i + 1; }

KoSize koCharPrev(const KoWChar* text, KoSize i)
{
    if (i == 0)
        return 0;
    // Surrogates reveal their role by value, so no walk from the start is needed. For 0061 D83D
    // DE00, position 3 goes to 1 and position 1 to 0.
    if (i >= 2 && isLow(text[i - 1]))
        return i - 2;
    return i - 1;
}

const KoWChar* koCharPrev(const KoWChar* text, const KoWChar* pos)
{
    if (pos <= text)
        return text;
    return text + koCharPrev(text, (KoSize)(pos - text));
}

KoSize koCharLast(const KoWChar* text, KoSize n)
{
    if (n == 0)
        return 0;
    if (isLow(text[n - 1]))
        return n < 2 ? 0 : n - 2;
    return n - 1;
}

KoSize koCharLen(const KoWChar* text)
{
    KoSize n = 0;
    for (KoSize i = 0; text[i] != 0; ++n) {
        if (isHigh(text[i])) {
            // An unpaired high surrogate before the terminator counts as one character and ends
            // the count.
            if (text[i + 1] == 0)
                return n + 1;
            i += 2;
        } else {
            ++i;
        }
    }
    return n;
}

unsigned short koIsWhiteSpace(const KoWChar* pos) { return u_isWhitespace(decodeAt(pos)) ? 1 : 0; }

unsigned short koIsWhiteSpaceUTF16Swap(const KoWChar* pos)
{
    // A tab stored as 0900 becomes 0009 and is recognised. The second unit is read only after a
    // high surrogate; without a partner, the first is classified by its own value.
    const KoWChar u = koSwapUnit(pos[0]);
    std::int32_t cp = u;
    if (isHigh(u)) {
        const KoWChar lo = koSwapUnit(pos[1]);
        if (isLow(lo))
            cp = pairToCodePoint(u, lo);
    }
    return u_isWhitespace(cp) ? 1 : 0;
}

unsigned short koIsAlpha(const KoWChar* pos) { return u_isalpha(decodeAt(pos)) ? 1 : 0; }

unsigned short koIsAlphaNumeric(const KoWChar* pos)
{
    const KoWChar u = *pos;
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return 1;
    return u_isalnum(decodeAt(pos)) ? 1 : 0;
}

const KoWChar* koSkipBlanks(const KoWChar* text)
{
    if (text == nullptr)
        return nullptr;
    const KoWChar* p = text;
    while (*p != 0 && koIsWhiteSpace(p)) {
        // Keeps koCharNext from stepping over the terminator.
        if (isHigh(*p) && p[1] == 0)
            return p;
        p = koCharNext(p);
    }
    return p;
}

// ---------------------------------------------------------------- case mapping

// The Latin-1 ranges map by offset 0x20, except the multiplication and division
// signs, which are no case pair.
std::int32_t javaToUpper(std::int32_t c)
{
    // For example E9 becomes C9. DF and B5 are returned unchanged, while FF falls through to ICU
    // and becomes U+0178, outside Latin-1.
    if ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 0x20;
    if (c > 0xFE)
        return u_toupper(c);
    return c;
}

std::int32_t javaToLower(std::int32_t c)
{
    if ((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    if (c > 0xFE)
        return u_tolower(c);
    return c;
}

void strUpper(unsigned char* text) { mapLocaleText(text, 0, false, javaToUpper); }

void strUpper(unsigned char* text, KoSize len)
{
    // A zero byte ends the mapping even before len is reached.
    if (len != 0)
        mapLocaleText(text, len, true, javaToUpper);
}

void strLower(unsigned char* text) { mapLocaleText(text, 0, false, javaToLower); }

void strLower(unsigned char* text, KoSize len)
{
    if (len != 0)
        mapLocaleText(text, len, true, javaToLower);
}

void strUpper(KoWChar* text)
{
    // Calls ICU for every character, so results can differ from the 8-bit versions: the micro sign
    // U+00B5 becomes U+039C here but is kept there.
    mapUtf16(text, 0, false, [](std::int32_t c) { return (std::int32_t)u_toupper(c); });
}

void strUpper(KoWChar* text, KoSize n)
{
    // Here n counts units, not characters; a surrogate pair takes two.
    mapUtf16(text, n, true, [](std::int32_t c) { return (std::int32_t)u_toupper(c); });
}

void strLower(KoWChar* text)
{
    mapUtf16(text, 0, false, [](std::int32_t c) { return (std::int32_t)u_tolower(c); });
}
