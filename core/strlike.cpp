// SQL LIKE matching, right trimming and XML escaping.
#include <cstring>
#include <cwctype>

#include <unicode/uchar.h>

#include "core/koswap.h"
#include "core/mbchar_int.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"

using namespace kombc;

namespace {

// 8-bit character comparison within counts; advances *t and *p past the characters.
bool charEqual8(const unsigned char* text, KoSize len, KoSize* t, const unsigned char* pat, KoSize plen,
                KoSize* p, int caseSensitive, koCPType cp)
{
    // A multibyte pattern character must be matched byte for byte.
    const KoSize pn = charSizeN(pat + *p, plen - *p, cp);
    // Sizes are measured against the bytes left, since a counted text need not have a terminator
    // to stop at.
    const KoSize tn = charSizeN(text + *t, len - *t, cp);
    bool eq;
    if (pn > 1) {
        // Both length tests must precede memcmp, which would otherwise read past the end when a
        // character is cut short. Case is not folded for multibyte characters, even when
        // caseSensitive is 0.
        eq = pn <= plen - *p && pn <= len - *t && std::memcmp(text + *t, pat + *p, (size_t)pn) == 0;
    } else {
        const unsigned char a = text[*t];
        const unsigned char b = pat[*p];
        eq = a == b || (!caseSensitive && upperByte(a) == upperByte(b));
    }
    if (eq) {
        *t += tn;
        *p += pn;
    }
    return eq;
}

// Reads the code point at i, which must be below n, and sets units to the number of units it
// takes. D83D DE00 gives U+1F600 and 2; an unpaired surrogate comes back as its own value with 1.
std::int32_t codePointN(const KoWChar* s, KoSize n, KoSize i, KoSize* units)
{
    // The test of i + 1 against n keeps a high surrogate in the last place from being paired with
    // a unit beyond the count.
    if (isHigh(s[i]) && i + 1 < n && isLow(s[i + 1])) {
        *units = 2;
        return pairToCodePoint(s[i], s[i + 1]);
    }
    *units = 1;
    return s[i];
}

bool charEqual16(const KoWChar* text, KoSize len, KoSize* t, const KoWChar* pat, KoSize plen, KoSize* p,
                 int caseSensitive)
{
    KoSize tu;
    KoSize pu;
    const std::int32_t a = codePointN(text, len, *t, &tu);
    const std::int32_t b = codePointN(pat, plen, *p, &pu);
    bool eq = a == b && tu == pu;
    // u_toupper maps one code point to one code point, so sharp s does not match "SS".
    if (!eq && !caseSensitive)
        eq = u_toupper(a) == u_toupper(b);
    if (eq) {
        *t += tu;
        *p += pu;
    }
    return eq;
}

// The LIKE walk shared by both text kinds. next(s, n, i) steps one character;
// equal(t, p) compares the characters at t and p and advances both on a match.
template <class T, class Next, class Equal>
int likeWalk(KoSize len, const T* pat, KoSize plen, T many, T one, T escape, Next next, Equal equal)
{
    // The walk keeps one retry point, just after the latest run of many. Earlier runs need no
    // retry, because giving them more text could not help where the latest run, which can absorb
    // the same text, has failed.
    KoSize t = 0;
    KoSize p = 0;
    bool saved = false;
    KoSize bt = 0;
    KoSize bp = 0;
    // Example: "abcbd" against "%bd" saves bp 1 and bt 0. The b at 1 matches but c fails against
    // d, so the walk retries from 2, then from 3, where "bd" matches up to the end and the result
    // is 1.
    while (t < len) {
        bool mismatch = false;
        // The pattern is used up while text remains. This is a mismatch rather than a final
        // failure, because an earlier many may still absorb more: "%ab" on "abab" succeeds on the
        // second "ab".
        if (p >= plen) {
            mismatch = true;
        } else if (pat[p] == many) {
            while (p < plen && pat[p] == many)
                ++p;
            if (p >= plen)
                return 1;
            // Wildcards of one directly after many take their characters at once, so the retry
            // point normally lands on a literal. If the text runs out first, as with "%__" on "x",
            // the remaining one makes the final test return 0.
            while (p < plen && pat[p] == one && t < len) {
                ++p;
                t = next(true, t);
            }
            if (p >= plen)
                return 1;
            // If another many follows, as in "%_%", the next pass handles it and sets its own
            // retry point.
            if (pat[p] != many) {
                saved = true;
                bp = p;
                bt = t;
            }
            continue;
        } else if (pat[p] == one) {
            t = next(true, t);
            p = next(false, p);
            continue;
        } else {
            // The character after the escape is compared literally, even if it is a wildcard. An
            // escape that ends the pattern has nothing to compare and counts as a mismatch.
            if (pat[p] == escape) {
                ++p;
                if (p >= plen)
                    mismatch = true;
            }
            if (!mismatch && !equal(&t, &p))
                mismatch = true;
        }
        if (mismatch) {
            if (!saved)
                return 0;
            // Gives the latest many one more whole character and starts the rest of the pattern
            // again. bt grows on each retry, so the loop ends.
            bt = next(true, bt);
            t = bt;
            p = bp;
        }
    }
    // The text is used up, so what is left of the pattern may consist of many alone. This also
    // makes "%" match an empty text.
    while (p < plen && pat[p] == many)
        ++p;
    return p >= plen ? 1 : 0;
}

} // namespace

int strLike(const unsigned char* text, KoSize len, const unsigned char* pat, KoSize plen, unsigned char many,
            unsigned char one, unsigned char escape, int caseSensitive, int exact, koCPType cp)
{
    // Trimming both sides here means the walk itself needs no special case for padding.
    if (!exact) {
        len = strRightTrim(text, len, cp);
        plen = strRightTrim(pat, plen, cp);
    }
    auto next = [&](bool inText, KoSize i) {
        return inText ? i + charSizeN(text + i, len - i, cp) : i + charSizeN(pat + i, plen - i, cp);
    };
    auto equal = [&](KoSize* t, KoSize* p) {
        return charEqual8(text, len, t, pat, plen, p, caseSensitive, cp);
    };
    return likeWalk<unsigned char>(len, pat, plen, many, one, escape, next, equal);
}

int strLike(const unsigned char* text, const unsigned char* pat, unsigned char many, unsigned char one,
            unsigned char escape, int caseSensitive, int exact, koCPType cp)
{
    return strLike(text, strLenC(text), pat, strLenC(pat), many, one, escape, caseSensitive, exact, cp);
}

int strLike(const KoWChar* text, KoSize len, const KoWChar* pat, KoSize plen, KoWChar many, KoWChar one,
            KoWChar escape, int caseSensitive, int exact)
{
    if (!exact) {
        len = strRightTrim(text, len);
        plen = strRightTrim(pat, plen);
    }
    auto next = [&](bool inText, KoSize i) {
        const KoWChar* s = inText ? text : pat;
        const KoSize n = inText ? len : plen;
        return (isHigh(s[i]) && i + 1 < n) ? i + 2 : i + 1;
    };
    auto equal = [&](KoSize* t, KoSize* p) { return charEqual16(text, len, t, pat, plen, p, caseSensitive); };
    return likeWalk<KoWChar>(len, pat, plen, many, one, escape, next, equal);
}

int isCharEqual(const unsigned char* textChar, const unsigned char* patChar, int caseSensitive)
{
    const KoSize n = localeSizeZ(patChar);
    if (n > 1) {
        for (KoSize k = 0; k < n; ++k) {
            // Stopping at the first difference also ends the comparison at a text terminator that
            // meets a nonzero pattern byte.
            if (textChar[k] != patChar[k])
                return 0;
        }
        return 1;
    }
    if (*textChar == *patChar)
        return 1;
    return (!caseSensitive && upperByte(*textChar) == upperByte(*patChar)) ? 1 : 0;
}

int isCharEqual(const KoWChar* textChar, const KoWChar* patChar, int caseSensitive)
{
    // The second unit is read only after a high surrogate, so a terminated text is not read past
    // its terminator.
    const KoSize tn = (isHigh(textChar[0]) && isLow(textChar[1])) ? 2 : 1;
    const KoSize pn = (isHigh(patChar[0]) && isLow(patChar[1])) ? 2 : 1;
    if (caseSensitive) {
        if (tn != pn || textChar[0] != patChar[0])
            return 0;
        return (tn == 1 || textChar[1] == patChar[1]) ? 1 : 0;
    }
    const std::int32_t a = tn == 2 ? pairToCodePoint(textChar[0], textChar[1]) : textChar[0];
    const std::int32_t b = pn == 2 ? pairToCodePoint(patChar[0], patChar[1]) : patChar[0];
    return (a == b || u_toupper(a) == u_toupper(b)) ? 1 : 0;
}

// ---------------------------------------------------------------- trimming

namespace {

template <class Load>
KoSize trimUtf16(KoSize n, Load load)
{
    // Walks backwards through load, which supplies units in native order, so the plain and
    // byte-swapped trims share one loop. A pair is judged and removed whole.
    KoSize i = n;
    while (i > 0) {
        const KoWChar u = load(i - 1);
        std::int32_t c = u;
        KoSize k = 1;
        // The test i >= 2 must come first, as it keeps load from being asked for index -1.
        if (isLow(u) && i >= 2 && isHigh(load(i - 2))) {
            c = pairToCodePoint(load(i - 2), u);
            k = 2;
        }
        if (!u_isWhitespace(c))
            break;
        i -= k;
    }
    return i;
}

} // namespace

KoSize strRightTrim(const unsigned char* text, KoSize len, koCPType cp)
{
    // Scans forwards because, in a multibyte text, character starts cannot be reliably found from
    // the end. end is the offset after the last character that is not white: "ab c  " gives 4, and
    // a blank text gives 0.
    KoSize end = 0;
    for (KoSize i = 0; i < len;) {
        const KoSize n = charSizeN(text + i, len - i, cp);
        // Limits the step to len, so a character cut off at the end cannot push the result beyond
        // the text.
        const KoSize next = n > len - i ? len : i + n;
        if (!isWhiteN(text + i, len - i))
            end = next;
        i = next;
    }
    return end;
}

KoSize strRightTrim(unsigned char* text, koCPType cp)
{
    const KoSize n = strRightTrim(text, strLenC(text), cp);
    text[n] = 0;
    return n;
}

KoSize strRightTrim(const KoWChar* text, KoSize n)
{
    return trimUtf16(n, [&](KoSize i) { return text[i]; });
}

KoSize strRightTrim(KoWChar* text)
{
    const KoSize n = strRightTrim(text, strLen(text));
    text[n] = 0;
    return n;
}

KoSize strRightTrimUTF16Swap(const KoWChar* text, KoSize n)
{
    return trimUtf16(n, [&](KoSize i) { return koSwapUnit(text[i]); });
}

KoSize strRightTrim(const std::uint32_t* text, KoSize n)
{
    while (n > 0 && u_isWhitespace((UChar32)text[n - 1]))
        --n;
    return n;
}

KoSize strRightTrimBlanks(const unsigned char* text, KoSize len, koCPType cp)
{
    KoSize end = 0;
    for (KoSize i = 0; i < len;) {
        const KoSize n = charSizeN(text + i, len - i, cp);
        const KoSize next = n > len - i ? len : i + n;
        if (text[i] != ' ')
            end = next;
        i = next;
    }
    return end;
}

KoSize strRightTrimBlanks(unsigned char* text, koCPType cp)
{
    const KoSize n = strRightTrimBlanks(text, strLenC(text), cp);
    // Writes only when something was trimmed; an unchanged text is not written to.
    if (text[n] != 0)
        text[n] = 0;
    return n;
}

// ---------------------------------------------------------------- XML

int replaceXMLEscapeChars(const unsigned char* text, unsigned char** out, unsigned short* outLen)
{
    // Returns before out and outLen are set, so after passing a null text the caller must not read
    // them.
    if (text == nullptr)
        return 1;
    const KoSize len = strLenC(text);
    // The longest entities, for the two quote marks, take 6 bytes, so 6 per input byte plus a
    // terminator covers the worst case. A quote and a less-than sign reserve 13 and use 6 + 4 + 1
    // = 11.
    unsigned char* buf = static_cast<unsigned char*>(ramAlloc(6 * len + 1));
    if (buf == nullptr) {
        *outLen = 0;
        *out = nullptr;
        return 1;
    }
    unsigned char* d = buf;
    for (const unsigned char* s = text; *s != 0; ++s) {
        const char* entity = nullptr;
        switch (*s) {
        case '"': entity = "&quot;"; break;
        // Existing entities are not recognised, so escaping a text twice turns "&amp;" into
        // "&amp;amp;".
        case '&': entity = "&amp;"; break;
        case '\'': entity = "&apos;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default: break;
        }
        if (entity == nullptr) {
            *d++ = *s;
        } else {
            // Leaves out the entity's own terminator; the text gets a single one after the loop.
            const size_t n = std::strlen(entity);
            std::memcpy(d, entity, n);
            d += n;
        }
    }
    *d = 0;
    *out = buf;
    *outLen = (unsigned short)(d - buf);
    return 0;
}
