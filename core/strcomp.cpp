// Comparisons and equality tests.
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/mbchar_int.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"

using namespace kombc;

namespace {

// Puts texts, 8-byte floating-point values and raw memory in order, and tests texts for equality.
// A negative, zero or positive result means the first operand sorts before, with or after the
// second; the equality tests return 1 or 0. The public overloads mainly choose a file-local loop
// and tell it whether each text is counted or terminated: one loop for code-point order, one for
// UTF-16 ignoring case, one for 8-bit text in the locale's character set. Locale collation goes
// through strcoll, which needs terminated input, so counted texts are copied first. Nothing is
// kept between calls.
inline int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Code-point order of two differing UTF-16 units: surrogates sort after U+E000..U+FFFF.
inline std::int32_t cpOrderKey(KoWChar u)
{
    // Moves U+E000..U+FFFF down to 0xD800..0xF7FF and surrogates up to 0xF800..0xFFFF. For
    // example, 0xD800 becomes 0xF800 and 0xFF21 becomes 0xF721, so U+10000 sorts after U+FF21
    // although its first unit is smaller.
    if (u >= 0xD800)
        return u >= 0xE000 ? (std::int32_t)u - 0x800 : (std::int32_t)u + 0x2000;
    return u;
}

// A UTF-16 text walked by characters, terminated (n == npos) or counted.
struct WCursor {
    const KoWChar* p;
    // Length in units, read only when counted is set; the terminated cursors built below pass 0.
    KoSize n;
    // Index of the next unit to read; next() moves it by 1, or by 2 over a surrogate pair.
    KoSize i;
    bool counted;
    bool atEnd() const { return counted ? i >= n : p[i] == 0; }
    // Next code point; a high surrogate at the end stands alone.
    std::int32_t next()
    {
        const KoWChar u = p[i];
        if (isHigh(u)) {
            // The second unit is looked at only when it exists, so a counted text is not read past
            // n.
            const bool more = counted ? i + 1 < n : p[i + 1] != 0;
            if (more && isLow(p[i + 1])) {
                const std::int32_t cp = pairToCodePoint(u, p[i + 1]);
                i += 2;
                return cp;
            }
        }
        ++i;
        return u;
    }
};

// Both cursors are taken by value, so the caller's positions stay put. Texts are compared by the
// upper-case form of each code point, and a text that ends first sorts first.
int compareCiW(WCursor a, WCursor b)
{
    for (;;) {
        const bool ea = a.atEnd();
        const bool eb = b.atEnd();
        if (ea || eb)
            return ea && eb ? 0 : ea ? -1 : 1;
        const std::int32_t ca = a.next();
        const std::int32_t cb = b.next();
        if (ca == cb)
            continue;
        // Two ASCII characters map as ICU maps them, without asking it (a
        // character beyond ASCII may map into it, so both must be).
        if (ca < 0x80 && cb < 0x80) {
            const std::int32_t ua = ca >= 'a' && ca <= 'z' ? ca - ('a' - 'A') : ca;
            const std::int32_t ub = cb >= 'a' && cb <= 'z' ? cb - ('a' - 'A') : cb;
            if (ua != ub)
                return ua < ub ? -1 : 1;
            continue;
        }
        // u_toupper maps one code point to one code point, so no character expands here: U+00DF
        // does not equal "SS".
        const std::int32_t ua = u_toupper(ca);
        const std::int32_t ub = u_toupper(cb);
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
}

// Code-point order of a counted text against a counted or terminated one.
int compareCodePoint(const KoWChar* a, KoSize alen, const KoWChar* b, KoSize blen, bool bCounted)
{
    // The first differing unit decides, and no pairs need decoding: cpOrderKey already ranks a
    // surrogate above the other units.
    KoSize i = 0;
    for (;; ++i) {
        const bool ea = i >= alen;
        const bool eb = bCounted ? i >= blen : b[i] == 0;
        if (ea || eb)
            return ea && eb ? 0 : ea ? -1 : 1;
        if (a[i] != b[i])
            return cpOrderKey(a[i]) < cpOrderKey(b[i]) ? -1 : 1;
    }
}

// Case-insensitive locale order over [a, a+alen) and [b, b+blen); counted stops at
// the shorter count, terminated texts at their terminators.
int compareCi8(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen, bool counted)
{
    const KoSize common = alen < blen ? alen : blen;
    KoSize i = 0;
    for (;;) {
        if (counted && i >= common)
            return alen == blen ? 0 : alen < blen ? -1 : 1;
        const unsigned char ca = a[i];
        const unsigned char cb = b[i];
        // The character size is taken from a alone; b is then compared over the same number of
        // bytes.
        const KoSize n = counted ? localeSizeN(a + i, common - i) : localeSizeZ(a + i);
        if (n > 1) {
            // Multibyte characters compare byte by byte without folding; one cut
            // by the shorter count is compared within it.
            const KoSize m = counted && n > common - i ? common - i : n;
            // For terminated texts a shorter b stops this loop at its zero byte, since that byte
            // differs from the one in a.
            for (KoSize k = 0; k < m; ++k) {
                if (a[i + k] != b[i + k])
                    return a[i + k] < b[i + k] ? -1 : 1;
            }
            i += m;
            continue;
        }
        if (ca != cb) {
            const unsigned char ua = upperByte(ca);
            const unsigned char ub = upperByte(cb);
            if (ua != ub)
                return ua < ub ? -1 : 1;
        } else if (ca == 0 && !counted) {
            // Equal zero bytes end terminated texts only; in counted texts a zero byte is ordinary
            // data.
            return 0;
        }
        ++i;
    }
}

int collate(const unsigned char* a, const unsigned char* b)
{
    return std::strcoll(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
}

} // namespace

// ---------------------------------------------------------------- comparisons

int strCompare(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen)
{
    const KoSize n = alen < blen ? alen : blen;
    // memcmp must not get a null pointer even for zero bytes, so an empty text skips it and the
    // lengths decide.
    const int r = n == 0 ? 0 : std::memcmp(a, b, (size_t)n);
    if (r != 0)
        return sign(r);
    return alen == blen ? 0 : alen < blen ? -1 : 1;
}

// Orders by plain unit value, unlike the counted overloads, which use code-point order. The two
// can rank a surrogate against U+E000..U+FFFF differently: 0xD800 against 0xE000 gives -1 here and
// 1 there.
int strCompare(const KoWChar* a, const KoWChar* b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == 0)
            return 0;
    }
}

int strCompare(const KoWChar* a, KoSize alen, const KoWChar* b) { return compareCodePoint(a, alen, b, 0, false); }

int strCompare(const KoWChar* a, KoSize alen, const KoWChar* b, KoSize blen)
{
    return compareCodePoint(a, alen, b, blen, true);
}

// Decodes one code point from each side per round and compares the numbers, so neither text is
// converted or copied.
int strCompareUTF8(const KoWChar* a, const unsigned char* utf8)
{
    KoSize i = 0;
    KoSize j = 0;
    for (;;) {
        const bool ea = a[i] == 0;
        const bool eb = utf8[j] == 0;
        if (ea || eb)
            return ea && eb ? 0 : ea ? -1 : 1;
        std::int32_t ca = a[i];
        if (isHigh(a[i])) {
            // A high surrogate right before the terminator has no second half to read; a then
            // sorts first.
            if (a[i + 1] == 0)
                return -1;
            ca = pairToCodePoint(a[i], a[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        const unsigned char lead = utf8[j];
        std::int32_t cb;
        KoSize more;
        // The lead byte gives the number of continuation bytes and the top bits of the code point.
        if (lead < 0x80) {
            cb = lead;
            more = 0;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cb = lead & 0x0F;
            more = 2;
        } else if (lead >= 0xF0) {
            cb = lead & 0x07;
            more = 3;
        } else {
            cb = lead & 0x1F;
            more = 1;
        }
        ++j;
        for (KoSize k = 0; k < more; ++k, ++j) {
            // A sequence cut by the terminator ends the comparison with a as the greater text, and
            // keeps j from running past the end.
            if (utf8[j] == 0)
                return 1;
            // Each continuation byte adds six bits. For E2 82 AC, cb goes 0x02, 0x82, 0x20AC.
            cb = cb * 0x40 + (utf8[j] & 0x3F);
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
}

int strCompareCi(const unsigned char* a, const unsigned char* b) { return compareCi8(a, 0, b, 0, false); }

int strCompareCi(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen)
{
    return compareCi8(a, alen, b, blen, true);
}

int strCompareCi(const KoWChar* a, const KoWChar* b) { return compareCiW({a, 0, 0, false}, {b, 0, 0, false}); }

int strCompareCi(const KoWChar* a, KoSize alen, const KoWChar* b)
{
    return compareCiW({a, alen, 0, true}, {b, 0, 0, false});
}

int strCompareCi(const KoWChar* a, KoSize alen, const KoWChar* b, KoSize blen)
{
    return compareCiW({a, alen, 0, true}, {b, blen, 0, true});
}

int strCompareIntl(const unsigned char* a, const unsigned char* b) { return sign(collate(a, b)); }

int strCompareIntl(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen)
{
    // Short keys (the sorter's) are compared from the stack.
    const KoSize kStack = 512;
    unsigned char sa[kStack + 1];
    unsigned char sb[kStack + 1];
    // Each text is placed on its own: one may sit on the heap while the other uses the stack. A
    // null ha or hb means the stack buffer, unless the length shows that the allocation failed.
    unsigned char* ha = alen > kStack ? static_cast<unsigned char*>(ramAlloc(alen + 1)) : nullptr;
    unsigned char* hb = blen > kStack ? static_cast<unsigned char*>(ramAlloc(blen + 1)) : nullptr;
    if ((alen > kStack && ha == nullptr) || (blen > kStack && hb == nullptr)) {
        ramFreeC(ha);
        ramFreeC(hb);
        return strCompare(a, alen, b, blen); // memory error posted; keep a consistent order
    }
    unsigned char* ca = ha != nullptr ? ha : sa;
    unsigned char* cb = hb != nullptr ? hb : sb;
    strCopy(ca, a, alen);
    strCopy(cb, b, blen);
    const int r = sign(collate(ca, cb));
    ramFreeC(ha);
    ramFreeC(hb);
    return r;
}

// Returns strcoll's own value, so only its sign has meaning. How case counts is left to the
// collation rules of the current locale.
int strCompareCiIntl(const unsigned char* a, const unsigned char* b) { return collate(a, b); }

int strCompareCiIntl(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen)
{
    unsigned char* ha = static_cast<unsigned char*>(ramAlloc(alen + 1));
    unsigned char* hb = ha != nullptr ? static_cast<unsigned char*>(ramAlloc(blen + 1)) : nullptr;
    // One test covers both failures, because hb is also null when ha could not be allocated.
    if (hb == nullptr) {
        ramFreeC(ha);
        return strCompare(a, alen, b, blen);
    }
    std::memset(ha, 0, (size_t)alen + 1);
    std::memset(hb, 0, (size_t)blen + 1);
    std::memcpy(ha, a, (size_t)alen);
    std::memcpy(hb, b, (size_t)blen);
    const int r = strCompareIntl(ha, alen, hb, blen);
    ramFreeC(ha);
    ramFreeC(hb);
    return r;
}

// This wide form uses ICU's code-point order, not the locale's collation, and its result is not
// reduced to -1, 0 or 1.
int strCompareIntl(const KoWChar* a, const KoWChar* b)
{
    return u_strcmpCodePointOrder(reinterpret_cast<const UChar*>(a), reinterpret_cast<const UChar*>(b));
}

// Trailing blanks do not count: "ab" equals "ab  ". Any other byte in the longer text's tail makes
// that text the greater one, even a byte below the blank such as a tab.
int strComparePad(const unsigned char* a, const unsigned char* b)
{
    const KoSize alen = strLenC(a);
    const KoSize blen = strLenC(b);
    const KoSize n = alen < blen ? alen : blen;
    const int r = n == 0 ? 0 : std::memcmp(a, b, (size_t)n);
    if (r != 0)
        return sign(r);
    const unsigned char* rest = alen > blen ? a : b;
    const KoSize restLen = alen > blen ? alen : blen;
    for (KoSize i = n; i < restLen; ++i) {
        if (rest[i] != ' ')
            return alen > blen ? 1 : -1;
    }
    return 0;
}

int strCompareWithMaxLength(const unsigned char* a, const unsigned char* b, KoSize n)
{
    return sign(std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), (size_t)n));
}

// Compares two 8-byte IEEE values stored low byte first without loading them as doubles, so they
// need no alignment. Byte 7 holds the sign bit. Negative zero sorts before positive zero, since
// the signs are compared first.
short floatCompare(const void* a, const void* b)
{
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    const bool nx = (x[7] & 0x80) != 0;
    const bool ny = (y[7] & 0x80) != 0;
    if (nx != ny)
        return nx ? -1 : 1;
    for (int i = 7; i >= 0; --i) {
        if (x[i] != y[i]) {
            const bool xBigger = x[i] > y[i];
            // Among negative values the larger bit pattern is the smaller number. For -1 (top byte
            // BF) against -2 (C0), xBigger is false and nx is true, so the result is 1.
            return (xBigger != nx) ? 1 : -1;
        }
    }
    return 0;
}

int memCompareHuge(const void* a, const void* b, KoSize n)
{
    return n == 0 ? 0 : sign(std::memcmp(a, b, (size_t)n));
}

// ---------------------------------------------------------------- equality

int strEqual(const KoWChar* a, const KoWChar* b) { return strCompare(a, b) == 0 ? 1 : 0; }

int strEqual(const KoWChar* counted, KoSize n, const KoWChar* terminated)
{
    for (KoSize i = 0; i < n; ++i) {
        // The zero test comes first so that a zero unit inside the counted text cannot match the
        // terminator and carry the loop beyond it.
        if (terminated[i] == 0 || terminated[i] != counted[i])
            return 0;
    }
    return terminated[n] == 0 ? 1 : 0;
}

int strEqual(const KoWChar* terminated, const KoWChar* counted, KoSize n)
{
    return strEqual(counted, n, terminated);
}

// Both texts must have at least n units; the comparison is exact and takes no notice of
// terminators.
int strEqualSameLens(const KoWChar* a, const KoWChar* b, KoSize n)
{
    return std::memcmp(a, b, (size_t)n * sizeof(KoWChar)) == 0 ? 1 : 0;
}

int strEqualCi(const unsigned char* a, const unsigned char* b) { return strCompareCi(a, b) == 0 ? 1 : 0; }

int strEqualCi(const unsigned char* a, KoSize alen, const unsigned char* b, KoSize blen)
{
    return (alen == blen && strCompareCi(a, alen, b, blen) == 0) ? 1 : 0;
}

int strEqualCi(const KoWChar* a, const KoWChar* b) { return strCompareCi(a, b) == 0 ? 1 : 0; }

int strEqualCi(const KoWChar* counted, KoSize n, const KoWChar* terminated)
{
    return strCompareCi(counted, n, terminated) == 0 ? 1 : 0;
}

int strEqualCi(const KoWChar* terminated, const KoWChar* counted, KoSize n)
{
    return strCompareCi(counted, n, terminated) == 0 ? 1 : 0;
}

int strEqualCi(const KoWChar* a, KoSize n, const KoWChar* b, KoSize m)
{
    if (n != m)
        return 0;
    // Keys are mostly ASCII: equal units and ASCII letters of one case pair
    // are settled here, a differing ASCII pair answers at once, and the first
    // other pair leaves the whole text to the full comparison.
    for (KoSize i = 0; i < n; ++i) {
        const KoWChar x = a[i];
        const KoWChar y = b[i];
        if (x == y)
            continue;
        // The OR is below 0x80 only when both units are. The full comparison restarts from the
        // beginning, because this unit may be the second half of a pair whose first half was
        // already passed as equal.
        if ((x | y) >= 0x80)
            return strCompareCi(a, n, b, m) == 0 ? 1 : 0;
        // Setting bit 0x20 joins the cases of a letter, but also joins pairs such as "@" (0x40)
        // and "`" (0x60); the range test on lower rejects those.
        const KoWChar lower = static_cast<KoWChar>(x | 0x20);
        if (lower != (y | 0x20) || lower < 'a' || lower > 'z')
            return 0;
    }
    return 1;
}
