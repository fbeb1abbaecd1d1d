// Searches in 8-bit and UTF-16 text.
#include <cstring>

#include <unicode/uchar.h>

#include "core/mbchar_int.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"

using namespace kombc;

namespace {

// Finds single units, patterns, members of a set and file extensions in 8-bit and UTF-16 text, and
// checks whether text keeps to given character classes. Forward searches step by whole characters,
// so the second half of a surrogate pair or a trail byte is not taken for a match start; 8-bit
// sizes come from the code page argument. The UTF-16 functions hand a counted flag and a length to
// shared walkers, which report an index or a pointer. A hit points into the caller's text, and
// null means not found.
bool inClass(unsigned char b, const unsigned char* set, int flags)
{
    // strchr also finds the terminator of set, so a zero byte has to be excluded beforehand.
    if (set != nullptr && b != 0 && std::strchr(reinterpret_cast<const char*>(set), b) != nullptr)
        return true;
    if ((flags & KO_STR_LOWER) && b >= 'a' && b <= 'z')
        return true;
    if ((flags & KO_STR_UPPER) && b >= 'A' && b <= 'Z')
        return true;
    return (flags & KO_STR_DIGIT) && b >= '0' && b <= '9';
}

// Every character of text is in the classes (want = true) or none is (want = false).
int allChars(const unsigned char* text, KoSize len, const unsigned char* set, int flags, koCPType cp, bool want)
{
    // Only the first byte of a multibyte character is classified. Empty text passes with either
    // value of want.
    for (KoSize i = 0; i < len; i += charSizeN(text + i, len - i, cp)) {
        if (inClass(text[i], set, flags) != want)
            return 0;
    }
    return 1;
}

// UTF-16 character walk: calls f(index) at each single-unit character; a pair is
// skipped whole; a high surrogate without room for its pair ends the walk.
// f returns true to stop. Returns the index where f stopped, or npos.
const KoSize kNone = ~(KoSize)0;

template <class F>
KoSize walkUnits(const KoWChar* text, bool counted, KoSize n, F f)
{
    for (KoSize i = 0; counted ? i < n : text[i] != 0;) {
        if (isHigh(text[i])) {
            // Stepping over a pair here would jump past the end or the terminator.
            if (counted ? i + 1 >= n : text[i + 1] == 0)
                return kNone;
            i += 2;
            continue;
        }
        if (f(i))
            return i;
        ++i;
    }
    return kNone;
}

// Turns the walker's "not found" index into a null pointer; any other index becomes an address in
// text.
const KoWChar* at(const KoWChar* text, KoSize i) { return i == kNone ? nullptr : text + i; }

// First occurrence of pat at a character start; counted texts only where it fits.
const KoWChar* findPattern(const KoWChar* text, bool counted, KoSize n, const KoWChar* pat, KoSize plen)
{
    if (plen == 0)
        return nullptr;
    // The walk passes over high surrogates, so a pattern of one high surrogate is not found.
    if (plen == 1)
        return at(text, walkUnits(text, counted, n, [&](KoSize i) { return text[i] == pat[0]; }));
    // For counted text the bound i + plen <= n guarantees room for the whole pattern, so the inner
    // loop needs no end test. Terminated text checks for zero at each unit instead.
    for (KoSize i = 0; counted ? i + plen <= n : text[i] != 0; i += isHigh(text[i]) ? 2 : 1) {
        if (!counted && isHigh(text[i]) && text[i + 1] == 0)
            return nullptr;
        if (text[i] != pat[0])
            continue;
        KoSize k = 1;
        // With text "aab" and pattern "ab", k stops at 1 for i = 0 because the second "a" differs
        // from "b"; at i = 1 k reaches 2 and text + 1 is returned.
        while (k < plen && (counted || text[i + k] != 0) && text[i + k] == pat[k])
            ++k;
        if (k == plen)
            return text + i;
    }
    return nullptr;
}

std::int32_t decodeN(const KoWChar* p, KoSize avail, KoSize* units)
{
    // avail is tested first, so p[1] is read only when it belongs to the text.
    if (avail >= 2 && isHigh(p[0]) && isLow(p[1])) {
        *units = 2;
        return pairToCodePoint(p[0], p[1]);
    }
    *units = 1;
    return p[0];
}

// First occurrence of pat ignoring case (code-point rule).
const KoWChar* findPatternCi(const KoWChar* text, bool counted, KoSize n, const KoWChar* pat, KoSize plen)
{
    if (plen == 0)
        return nullptr;
    KoSize firstUnits;
    // The pattern is split into its first code point, used to find candidates, and the remaining
    // units, which are compared only at a candidate.
    const std::int32_t first = decodeN(pat, plen, &firstUnits);
    const std::int32_t firstUpper = u_toupper(first);
    const KoWChar* rest = pat + firstUnits;
    const KoSize restLen = plen - firstUnits;
    for (KoSize i = 0; counted ? i < n : text[i] != 0;) {
        // Terminated text has no known length, so one unit of look-ahead tells decodeN whether a
        // pair is possible.
        const KoSize avail = counted ? n - i : (text[i + 1] != 0 ? 2 : 1);
        KoSize units;
        const std::int32_t c = decodeN(text + i, avail, &units);
        if (c == first || u_toupper(c) == firstUpper) {
            const KoWChar* tail = text + i + units;
            bool fits;
            if (counted) {
                // The subtraction cannot wrap, because decodeN never takes more units than avail.
                fits = n - i - units >= restLen;
            } else {
                KoSize k = 0;
                // Counts no further than restLen, which proves that the tail is long enough before
                // memcmp reads it.
                while (k < restLen && tail[k] != 0)
                    ++k;
                fits = k == restLen;
            }
            // The exact comparison is the cheap first try; case folding runs only when it fails.
            // Both cover restLen units of the tail.
            if (fits && (std::memcmp(tail, rest, (size_t)restLen * sizeof(KoWChar)) == 0
                         || strEqualCi(tail, restLen, rest, restLen)))
                return text + i;
        }
        i += units;
    }
    return nullptr;
}

template <class T>
const T* findQuoted(const T* text, T unit, T q1, T q2, T q3, bool wide, koCPType cp)
{
    // The quote that opened the current quoted part, or 0 outside one. Zero can serve as the mark
    // because the loop ends at a zero unit; for the same reason a quote argument of 0 matches
    // nothing.
    T open = 0;
    for (const T* p = text; *p != 0;) {
        KoSize n;
        if (wide) {
            n = isHigh((KoWChar)*p) ? 2 : 1;
            if (n == 2 && p[1] == 0)
                return nullptr;
        } else {
            n = charSizeZ(reinterpret_cast<const unsigned char*>(p), cp);
        }
        if (!(wide && n == 2)) {
            if (open == 0) {
                // The wanted unit is tested before the quotes, so it is found even if it is a
                // quote itself. Searching for "," in 'a,b',c skips the comma at index 2 and
                // returns the one at index 5.
                if (*p == unit)
                    return p;
                if (*p == q1 || *p == q2 || *p == q3)
                    open = *p;
            } else if (*p == open) {
                // Only the same quote closes the part; other quotes inside it are plain text. A
                // doubled quote closes and at once reopens it, which leaves the state right.
                open = 0;
            }
        }
        p += n;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- 8-bit

const unsigned char* strFind(const unsigned char* text, unsigned char byte, koCPType cp)
{
    // The loop ends at the terminator before comparing, so searching for byte 0 gives null.
    for (const unsigned char* p = text; *p != 0; p += charSizeZ(p, cp)) {
        if (*p == byte)
            return p;
    }
    return nullptr;
}

const unsigned char* strFindAnsi(const unsigned char* text, unsigned char byte)
{
    return strFind(text, byte, KO_CP_LOCALE);
}

// Runs forward and remembers the last hit, since in multibyte text character starts are known only
// by walking from the beginning.
const unsigned char* strFindReverse(const unsigned char* text, unsigned char byte, koCPType cp)
{
    const unsigned char* last = nullptr;
    for (const unsigned char* p = strFind(text, byte, cp); p != nullptr;
         p = strFind(p + charSizeZ(p, cp), byte, cp))
        last = p;
    return last;
}

const unsigned char* strFind(const unsigned char* text, KoSize len, const unsigned char* pat, KoSize plen,
                             koCPType cp)
{
    // Besides rejecting an empty pattern, this keeps len - plen below from wrapping around.
    if (plen == 0 || plen > len)
        return nullptr;
    for (KoSize i = 0; i <= len - plen; i += charSizeN(text + i, len - i, cp)) {
        // i <= len - plen ensures that plen bytes remain, so the memcmp stays inside the text.
        if (text[i] == pat[0] && std::memcmp(text + i + 1, pat + 1, (size_t)plen - 1) == 0)
            return text + i;
    }
    return nullptr;
}

const unsigned char* strFind(const unsigned char* text, const unsigned char* pat, koCPType cp)
{
    return strFind(text, strLenC(text), pat, strLenC(pat), cp);
}

const unsigned char* strFindCi(const unsigned char* text, KoSize len, const unsigned char* pat, KoSize plen,
                               koCPType cp)
{
    if (plen == 0 || plen > len)
        return nullptr;
    // Upper-cased copies; short ones on the stack.
    const KoSize kStack = 256;
    unsigned char st[kStack + 1];
    unsigned char sp[kStack + 1];
    unsigned char* ht = len > kStack ? static_cast<unsigned char*>(ramAlloc(len + 1)) : nullptr;
    // A failed allocation gives the same null as a text without a match.
    if (len > kStack && ht == nullptr)
        return nullptr;
    unsigned char* hp = plen > kStack ? static_cast<unsigned char*>(ramAlloc(plen + 1)) : nullptr;
    if (plen > kStack && hp == nullptr) {
        ramFreeC(ht);
        return nullptr;
    }
    unsigned char* ct = ht != nullptr ? ht : st;
    unsigned char* cpat = hp != nullptr ? hp : sp;
    strCopy(ct, text, len);
    strCopy(cpat, pat, plen);
    strUpper(ct, len);
    strUpper(cpat, plen);
    const unsigned char* hit = strFind(ct, len, cpat, plen, cp);
    // The hit lies in the upper-cased copy, so its offset is carried over to the caller's text.
    // This relies on strUpper working in place without moving any byte.
    const unsigned char* result = hit != nullptr ? text + (hit - ct) : nullptr;
    ramFreeC(ht);
    ramFreeC(hp);
    return result;
}

const unsigned char* strFindCi(const unsigned char* text, const unsigned char* pat, koCPType cp)
{
    return strFindCi(text, strLenC(text), pat, strLenC(pat), cp);
}

const unsigned char* strFindCi(const unsigned char* text, KoSize len, const unsigned char* pat, koCPType cp)
{
    return strFindCi(text, len, pat, strLenC(pat), cp);
}

// Takes the pattern already prepared in both cases, each plen bytes long, and so needs no copies
// or allocation.
const unsigned char* strFindCi(const unsigned char* text, KoSize len, const unsigned char* upper,
                               const unsigned char* lower, KoSize plen, koCPType cp)
{
    if (plen == 0 || len < plen)
        return nullptr;
    for (KoSize i = 0; i <= len - plen;) {
        const KoSize n = cp == KO_CP_SINGLE ? 1 : charSizeN(text + i, len - i, cp);
        // Only a single-byte character can start a match; the following bytes are compared without
        // regard to character borders.
        if (n == 1 && (text[i] == upper[0] || text[i] == lower[0])) {
            KoSize k = 1;
            while (k < plen && (text[i + k] == upper[k] || text[i + k] == lower[k]))
                ++k;
            if (k == plen)
                return text + i;
        }
        i += n;
    }
    return nullptr;
}

const unsigned char* strFind(const unsigned char* text, unsigned char byte, unsigned char quote1,
                             unsigned char quote2, unsigned char quote3, koCPType cp)
{
    return findQuoted<unsigned char>(text, byte, quote1, quote2, quote3, false, cp);
}

// Remembers the last dot and forgets it at each slash, so only the last path segment counts:
// "a.b/c" gives null and "x.tar.gz" gives ".gz".
const unsigned char* strFindExt(const unsigned char* text, KoSize len, koCPType cp)
{
    const unsigned char* dot = nullptr;
    for (KoSize i = 0; i < len;) {
        const KoSize n = charSizeN(text + i, len - i, cp);
        if (n == 1) {
            if (text[i] == '.')
                dot = text + i;
            else if (text[i] == '/')
                dot = nullptr;
        }
        i += n;
    }
    return dot;
}

const unsigned char* strFindExt(const unsigned char* text, koCPType cp)
{
    return strFindExt(text, strLenC(text), cp);
}

int strContains(const unsigned char* text, KoSize len, const unsigned char* set, int flags, koCPType cp)
{
    return allChars(text, len, set, flags, cp, true);
}

// Not the negation of strContains: for "a1" with KO_STR_DIGIT both return 0, as one character is
// in the class and one is not.
int strDoesNotContain(const unsigned char* text, KoSize len, const unsigned char* set, int flags, koCPType cp)
{
    return allChars(text, len, set, flags, cp, false);
}

// ---------------------------------------------------------------- UTF-16

const KoWChar* strFind(const KoWChar* text, KoWChar unit)
{
    return at(text, walkUnits(text, false, 0, [&](KoSize i) { return text[i] == unit; }));
}

const KoWChar* strFind(const KoWChar* text, KoSize n, KoWChar unit)
{
    return at(text, walkUnits(text, true, n, [&](KoSize i) { return text[i] == unit; }));
}

const KoWChar* strFindReverse(const KoWChar* text, KoSize n, KoWChar unit)
{
    for (KoSize i = n; i > 0;) {
        --i;
        // Going backwards, a low surrogate is met first; the unit before it tells whether it is
        // half of a pair, and then both are passed over.
        if (isLow(text[i]) && i > 0 && isHigh(text[i - 1])) {
            --i; // over the pair
            continue;
        }
        if (text[i] == unit)
            return text + i;
    }
    return nullptr;
}

// Halves of a pair in set are compared as separate units, and the walk skips pairs in text, so
// characters beyond U+FFFF are not found this way.
const KoWChar* strFindAnyChar(const KoWChar* text, KoSize n, const KoWChar* set)
{
    return at(text, walkUnits(text, true, n, [&](KoSize i) {
                  for (const KoWChar* s = set; *s != 0; ++s) {
                      if (*s == text[i])
                          return true;
                  }
                  return false;
              }));
}

// Set bytes are compared by value, so they stand for U+0001..U+00FF whatever the locale's
// character set is.
const KoWChar* strFindAnyChar(const KoWChar* text, KoSize n, const unsigned char* set)
{
    return at(text, walkUnits(text, true, n, [&](KoSize i) {
                  for (const unsigned char* s = set; *s != 0; ++s) {
                      if (*s == text[i])
                          return true;
                  }
                  return false;
              }));
}

const KoWChar* strFind(const KoWChar* text, const KoWChar* pat, KoSize plen)
{
    return findPattern(text, false, 0, pat, plen);
}

const KoWChar* strFind(const KoWChar* text, KoSize n, const KoWChar* pat, KoSize plen)
{
    return findPattern(text, true, n, pat, plen);
}

const KoWChar* strFindCi(const KoWChar* text, KoWChar unit)
{
    // The wanted unit is upper-cased once, outside the walk; the plain equality test then avoids
    // an ICU call for exact hits.
    const std::int32_t up = u_toupper(unit);
    return at(text, walkUnits(text, false, 0, [&](KoSize i) {
                  return text[i] == unit || u_toupper(text[i]) == up;
              }));
}

const KoWChar* strFindCi(const KoWChar* text, KoSize n, KoWChar unit)
{
    const std::int32_t up = u_toupper(unit);
    return at(text, walkUnits(text, true, n, [&](KoSize i) {
                  return text[i] == unit || u_toupper(text[i]) == up;
              }));
}

const KoWChar* strFindCi(const KoWChar* text, const KoWChar* pat, KoSize plen)
{
    return findPatternCi(text, false, 0, pat, plen);
}

const KoWChar* strFindCi(const KoWChar* text, KoSize n, const KoWChar* pat, KoSize plen)
{
    return findPatternCi(text, true, n, pat, plen);
}

const KoWChar* strFind(const KoWChar* text, KoWChar unit, KoWChar quote1, KoWChar quote2, KoWChar quote3)
{
    // The code page argument is only a placeholder here, since with wide set the character size
    // comes from the surrogate test.
    return findQuoted<KoWChar>(text, unit, quote1, quote2, quote3, true, KO_CP_LOCALE);
}

// Can scan backwards without caring about pairs, because neither half of a pair can equal "." or
// "/". The first slash met ends the search, as the last segment then has no dot.
const KoWChar* strFindExt(const KoWChar* text, KoSize n)
{
    for (KoSize i = n; i > 0;) {
        --i;
        if (text[i] == '/')
            return nullptr;
        if (text[i] == '.')
            return text + i;
    }
    return nullptr;
}

const KoWChar* strFindExt(const KoWChar* text) { return strFindExt(text, strLen(text)); }
