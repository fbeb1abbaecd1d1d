// Character-size helpers shared by the string functions (not for use outside core).
#pragma once

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "core/mbchar.h"

namespace kombc {

inline bool isHigh(KoWChar u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(KoWChar u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline std::int32_t pairToCodePoint(KoWChar hi, KoWChar lo)
{
    return ((std::int32_t)hi - 0xD800) * 0x400 + ((std::int32_t)lo - 0xDC00) + 0x10000;
}

inline KoSize utf8LeadSize(unsigned char b)
{
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Size of the locale character at p, reading at most avail bytes. A character
// cut by avail reports avail + 1 (it crosses the end); an invalid byte is 1.
inline KoSize localeSizeN(const unsigned char* p, KoSize avail)
{
    if (*p < 0x80 || avail == 0)
        return 1;
    const size_t maxLen = MB_CUR_MAX;
    if (maxLen <= 1)
        return 1;
    std::mbstate_t st{};
    const size_t r = std::mbrlen(reinterpret_cast<const char*>(p), avail < maxLen ? (size_t)avail : maxLen, &st);
    if (r == (size_t)-2)
        return avail + 1;
    if (r == (size_t)-1 || r <= 1)
        return 1;
    return r;
}

// Size of the locale character at p in a terminated text (never spans a zero byte).
inline KoSize localeSizeZ(const unsigned char* p)
{
    if (*p < 0x80)
        return 1;
    const size_t maxLen = MB_CUR_MAX;
    if (maxLen <= 1)
        return 1;
    std::mbstate_t st{};
    const size_t r = std::mbrlen(reinterpret_cast<const char*>(p), maxLen, &st);
    if (r == (size_t)-1 || r == (size_t)-2 || r <= 1)
        return 1;
    return r;
}

// Character size by code-page kind within avail bytes (may exceed avail: crosses the end).
inline KoSize charSizeN(const unsigned char* p, KoSize avail, koCPType cp)
{
    if (cp == KO_CP_UTF8)
        return utf8LeadSize(*p);
    return localeSizeN(p, avail);
}

// Character size by code-page kind in a terminated text; never steps over a zero byte.
inline KoSize charSizeZ(const unsigned char* p, koCPType cp)
{
    if (cp == KO_CP_UTF8) {
        const KoSize n = utf8LeadSize(*p);
        KoSize k = 1;
        while (k < n && p[k] != 0)
            ++k;
        return k;
    }
    return localeSizeZ(p);
}

// White space of the locale character at p, reading at most avail bytes.
inline bool isWhiteN(const unsigned char* p, KoSize avail)
{
    if (*p < 0x80 || MB_CUR_MAX <= 1)
        return koIsWhiteSpace(p) != 0;
    const size_t maxLen = MB_CUR_MAX;
    std::mbstate_t st{};
    wchar_t wc = 0;
    const size_t r =
        std::mbrtowc(&wc, reinterpret_cast<const char*>(p), avail < maxLen ? (size_t)avail : maxLen, &st);
    if (r == (size_t)-1 || r == (size_t)-2)
        return false;
    return std::iswspace((wint_t)wc) != 0;
}

// Upper-cases one byte as a one-byte locale text.
inline unsigned char upperByte(unsigned char b)
{
    if (b < 0x80)
        return (b >= 'a' && b <= 'z') ? (unsigned char)(b - 0x20) : b;
    unsigned char buf[2] = {b, 0};
    strUpper(buf, 1);
    return buf[0];
}

} // namespace kombc
