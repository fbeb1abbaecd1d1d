// Lengths, copies, quoting and unquoting.
#include "core/strfunc.h"

#include <cstring>

#include "core/koswap.h"
#include "core/mbchar_int.h"

using namespace kombc;

namespace {

// Bounded quoted copy shared by the 8-bit and UTF-16 forms. sizeAt(i) is the
// number of units of the source character at i.
template <class T, class SizeAt>
T* copyQuotedBounded(T* dst, KoSize size, const T* src, KoSize len, T quote, SizeAt sizeAt)
{
    // With no room even for a terminator nothing is written, and the returned pointer is not the
    // end of a text.
    if (size == 0)
        return dst;
    // Two quotes and the terminator need three units; a smaller buffer gets an empty text.
    if (size < 3) {
        *dst = 0;
        return dst;
    }
    // Units left for content once the quotes and terminator are set aside. With size 8 room is 5:
    // for a"bcd the copy takes a (4 left), the doubled quote (2), b (1) and c (0), then stops at d
    // and closes with 7 units plus the terminator.
    KoSize room = size - 3;
    T* d = dst;
    *d++ = quote;
    for (KoSize i = 0; i < len;) {
        const KoSize n = sizeAt(i);
        if (n > len - i)
            break;
        if (n == 1 && src[i] == quote) {
            // A doubled quote goes in whole or not at all; half of one would read as the closing
            // quote.
            if (room < 2)
                break;
            *d++ = quote;
            *d++ = quote;
            room -= 2;
        } else {
            if (room < n)
                break;
            for (KoSize k = 0; k < n; ++k)
                *d++ = src[i + k];
            room -= n;
        }
        i += n;
    }
    *d++ = quote;
    *d = 0;
    return d;
}

template <class T, class SizeAt>
T* copyQuoted(T* dst, const T* src, KoSize len, T quote, SizeAt sizeAt)
{
    // Nothing limits the output: dst must hold up to 2 * len + 3 units, for a source made of
    // quotes only. The returned pointer is at the terminator.
    T* d = dst;
    *d++ = quote;
    for (KoSize i = 0; i < len;) {
        const KoSize n = sizeAt(i);
        // A character that claims more units than the source has left is dropped whole, and the
        // text is closed before it.
        if (n > len - i)
            break;
        if (n == 1 && src[i] == quote) {
            *d++ = quote;
            *d++ = quote;
        } else {
            for (KoSize k = 0; k < n; ++k)
                *d++ = src[i + k];
        }
        i += n;
    }
    *d++ = quote;
    *d = 0;
    return d;
}

// Unquoted copy: the first unit is the quote, the last is dropped unchecked.
// room is the number of content units that may be written (no limit when unbounded).
// sizeAt(i) gives the units of the content character at i (may exceed what is left).
// A lone quote: when keepLoneQuote, one quote is written and the next unit dropped;
// otherwise the quote is dropped and the next unit copied as it is.
// cutKeepsFirst: a multi-unit character cut by the content end keeps its first unit.
template <class T, class SizeAt>
T* copyUnquoted(T* dst, bool bounded, KoSize size, const T* src, KoSize len, bool keepLoneQuote,
                bool cutKeepsFirst, SizeAt sizeAt)
{
    if (bounded && size == 0)
        return dst;
    T* d = dst;
    // Fewer than two units cannot hold an opening and a closing quote, so the result is empty.
    if (len < 2) {
        *d = 0;
        return d;
    }
    // Whatever unit comes first is taken as the quote; no particular character is required.
    const T quote = src[0];
    const T* c = src + 1;
    const KoSize clen = len - 2;
    // One unit is kept for the terminator. The unbounded value is so large that the content length
    // ends the loop first.
    KoSize room = bounded ? size - 1 : ~(KoSize)0;
    KoSize i = 0;
    while (i < clen && room > 0) {
        if (c[i] == quote) {
            // A quote as the last content unit has no partner, so it is dropped and the copy ends.
            if (i + 1 == clen)
                break;
            // Content a""b gives a"b in both modes. Content a"b gives a" when keepLoneQuote is
            // set, as the b is consumed with the quote, and ab when it is not.
            if (c[i + 1] == quote || keepLoneQuote)
                *d++ = quote;
            else
                *d++ = c[i + 1];
            --room;
            i += 2;
            continue;
        }
        const KoSize n = sizeAt(c, i, clen - i);
        if (n > 1) {
            if (n > clen - i) {
                if (cutKeepsFirst)
                    *d++ = c[i];
                break;
            }
            if (room < n) {
                *d++ = c[i];
                break;
            }
            for (KoSize k = 0; k < n; ++k)
                *d++ = c[i + k];
            room -= n;
            i += n;
            continue;
        }
        *d++ = c[i++];
        --room;
    }
    *d = 0;
    return d;
}

KoSize localeUnitSize(const unsigned char* c, KoSize i, KoSize left) { return localeSizeN(c + i, left); }

// Answers 2 for a high surrogate even when no unit follows; copyUnquoted compares the size with
// what is left.
KoSize pairSize(const KoWChar* c, KoSize i, KoSize /*left*/) { return isHigh(c[i]) ? 2 : 1; }

} // namespace

// ---------------------------------------------------------------- lengths

KoSize strLen(const unsigned char* text, long) { return std::strlen(reinterpret_cast<const char*>(text)); }

KoSize strLen(const char* text, long) { return std::strlen(text); }

KoSize strLenC(const unsigned char* text) { return std::strlen(reinterpret_cast<const char*>(text)); }

// Counts units, so a surrogate pair adds 2. The long argument has no effect on the result.
KoSize strLen(const KoWChar* text, long)
{
    const KoWChar* p = text;
    while (*p != 0)
        ++p;
    return (KoSize)(p - text);
}

KoSize strLen(const std::uint32_t* text, long)
{
    const std::uint32_t* p = text;
    while (*p != 0)
        ++p;
    return (KoSize)(p - text);
}

// ---------------------------------------------------------------- unbounded copies

unsigned char* strCopy(unsigned char* dst, const unsigned char* src, KoSize len)
{
    // memmove lets source and destination overlap. dst needs len + 1 units, and the pointer
    // returned is at the terminator, so a following copy can continue there.
    std::memmove(dst, src, (size_t)len);
    dst[len] = 0;
    return dst + len;
}

unsigned char* strCat(unsigned char* dst, const unsigned char* src, KoSize len)
{
    return strCopy(dst + strLenC(dst), src, len);
}

KoWChar* strCopy(KoWChar* dst, const KoWChar* src)
{
    // The assignment copies the terminator too before the loop ends, leaving dst on it.
    while ((*dst = *src) != 0) {
        ++dst;
        ++src;
    }
    return dst;
}

KoWChar* strCopy(KoWChar* dst, const KoWChar* src, KoSize len)
{
    std::memmove(dst, src, (size_t)len * sizeof(KoWChar));
    dst[len] = 0;
    return dst + len;
}

KoWChar* strCopy(KoWChar* dst, const unsigned char* src)
{
    // Widens each byte by value, with no character set conversion: byte 0xE9 becomes U+00E9.
    while ((*dst = *src) != 0) {
        ++dst;
        ++src;
    }
    return dst;
}

KoWChar* strCopy(KoWChar* dst, const unsigned char* src, KoSize len)
{
    for (KoSize i = 0; i < len; ++i)
        dst[i] = src[i];
    dst[len] = 0;
    return dst + len;
}

KoWChar* strCopyUTF16Swap(KoWChar* dst, const unsigned char* src)
{
    // Moves each byte to the high half, which is the byte-swapped form of the widened unit: "A"
    // (0x41) becomes 0x4100.
    for (; *src != 0; ++src)
        *dst++ = (KoWChar)(*src << 8);
    *dst = 0;
    return dst;
}

KoWChar* strCopyUTF16Swap(KoWChar* dst, const KoWChar* src, KoSize len)
{
    for (KoSize i = 0; i < len; ++i)
        dst[i] = koSwapUnit(src[i]);
    // Zero is the same in either byte order, so the terminator needs no swap.
    dst[len] = 0;
    return dst + len;
}

unsigned char* strCopy(unsigned char* dst, const KoWChar* src)
{
    // Keeps the low byte only, so just units up to 0xFF survive: 0x0141 becomes 0x41.
    for (; *src != 0; ++src)
        *dst++ = (unsigned char)*src;
    *dst = 0;
    return dst;
}

unsigned char* strCopy(unsigned char* dst, const KoWChar* src, KoSize len)
{
    for (KoSize i = 0; i < len; ++i)
        dst[i] = (unsigned char)src[i];
    dst[len] = 0;
    return dst + len;
}

// ---------------------------------------------------------------- bounded copies

unsigned char* strCopy(unsigned char* dst, KoSize size, const unsigned char* src)
{
    if (size == 0)
        return dst;
    KoSize i = 0;
    // i + 1 < size leaves one place free for the terminator, and the source is not read beyond
    // what fits.
    for (; i + 1 < size && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst + i;
}

unsigned char* strCopy(unsigned char* dst, KoSize size, const unsigned char* src, KoSize len)
{
    if (size == 0)
        return dst;
    // size is at least 1 here, so size - 1 cannot wrap; longer text is cut without notice other
    // than the returned end.
    return strCopy(dst, src, len < size - 1 ? len : size - 1);
}

KoWChar* strCopy(KoWChar* dst, KoSize size, const KoWChar* src)
{
    if (size == 0)
        return dst;
    KoSize i = 0;
    for (; i + 1 < size && src[i] != 0; ++i)
        dst[i] = src[i];
    if (i == size - 1 && i > 0 && isHigh(dst[i - 1]))
        --i; // never keep half of a pair that the buffer cut
    dst[i] = 0;
    return dst + i;
}

KoWChar* strCopy(KoWChar* dst, KoSize size, const KoWChar* src, KoSize len)
{
    if (size == 0)
        return dst;
    KoSize n = len < size - 1 ? len : size - 1;
    std::memmove(dst, src, (size_t)n * sizeof(KoWChar));
    // With size 4 and the units x, y, D83D, DE00, three units are copied and the last is a high
    // surrogate, so n drops to 2. A high surrogate that ends the source by itself is dropped as
    // well.
    if (n > 0 && isHigh(dst[n - 1]))
        --n;
    dst[n] = 0;
    return dst + n;
}

KoWChar* strCopy(KoWChar* dst, KoSize size, const unsigned char* src)
{
    if (size == 0)
        return dst;
    KoSize i = 0;
    for (; i + 1 < size && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst + i;
}

KoWChar* strCopy(KoWChar* dst, KoSize size, const unsigned char* src, KoSize len)
{
    if (size == 0)
        return dst;
    return strCopy(dst, src, len < size - 1 ? len : size - 1);
}

unsigned char* strCopy(unsigned char* dst, KoSize size, const KoWChar* src, KoSize len)
{
    if (size == 0)
        return dst;
    return strCopy(dst, src, len < size - 1 ? len : size - 1);
}

unsigned char* strCopy(unsigned char* dst, KoSize size, const KoWChar* src)
{
    // Measures the whole source first, so src must be terminated even if only a few units fit.
    return strCopy(dst, size, src, strLen(src));
}

KoWChar* strCopyUTF16Swap(KoWChar* dst, KoSize size, const KoWChar* src, KoSize len)
{
    if (size == 0)
        return dst;
    return strCopyUTF16Swap(dst, src, len < size - 1 ? len : size - 1);
}

KoWChar* strCopyUTF16Swap(KoWChar* dst, KoSize size, const unsigned char* src, KoSize len)
{
    if (size == 0)
        return dst;
    const KoSize n = len < size - 1 ? len : size - 1;
    for (KoSize i = 0; i < n; ++i)
        dst[i] = (KoWChar)(src[i] << 8);
    dst[n] = 0;
    return dst + n;
}

// ---------------------------------------------------------------- quoting

unsigned char* strCopyQuoted(unsigned char* dst, const unsigned char* src, KoSize len, koCPType cp,
                             unsigned char quote)
{
    // The remaining length goes along with each character, so charSizeN knows how much of the
    // source is left.
    return copyQuoted(dst, src, len, quote, [&](KoSize i) { return charSizeN(src + i, len - i, cp); });
}

unsigned char* strCopyQuoted(unsigned char* dst, const unsigned char* src, koCPType cp, unsigned char quote)
{
    return strCopyQuoted(dst, src, strLenC(src), cp, quote);
}

unsigned char* strCatQuoted(unsigned char* dst, const unsigned char* src, koCPType cp, unsigned char quote)
{
    // The quoted text starts on the old terminator of dst, which must have room for it behind the
    // existing text.
    return strCopyQuoted(dst + strLenC(dst), src, strLenC(src), cp, quote);
}

unsigned char* strCopyQuoted(unsigned char* dst, KoSize size, const unsigned char* src, KoSize len, koCPType cp,
                             unsigned char quote)
{
    return copyQuotedBounded(dst, size, src, len, quote,
                             [&](KoSize i) { return charSizeN(src + i, len - i, cp); });
}

KoWChar* strCopyQuoted(KoWChar* dst, const KoWChar* src, KoSize len, KoWChar quote)
{
    // The second unit after a high surrogate is copied along with it and is not compared with the
    // quote.
    return copyQuoted(dst, src, len, quote, [&](KoSize i) { return isHigh(src[i]) ? (KoSize)2 : (KoSize)1; });
}

KoWChar* strCopyQuoted(KoWChar* dst, KoSize size, const KoWChar* src, KoSize len, KoWChar quote)
{
    return copyQuotedBounded(dst, size, src, len, quote,
                             [&](KoSize i) { return isHigh(src[i]) ? (KoSize)2 : (KoSize)1; });
}

unsigned char* strCopyUnquoted(unsigned char* dst, const unsigned char* src, KoSize len)
{
    // In this 8-bit form a lone quote is dropped, and so is a character cut by the end of the
    // content.
    return copyUnquoted(dst, false, 0, src, len, false, false, localeUnitSize);
}

unsigned char* strCopyUnquoted(unsigned char* dst, const unsigned char* src)
{
    return strCopyUnquoted(dst, src, strLenC(src));
}

unsigned char* strCopyUnquoted(unsigned char* dst, KoSize size, const unsigned char* src, KoSize len)
{
    return copyUnquoted(dst, true, size, src, len, false, false, localeUnitSize);
}

KoWChar* strCopyUnquoted(KoWChar* dst, const KoWChar* src, KoSize len)
{
    return copyUnquoted(dst, false, 0, src, len, false, true, pairSize);
}

KoWChar* strCopyUnquoted(KoWChar* dst, KoSize size, const KoWChar* src, KoSize len)
{
    // Unlike the unbounded form above, this one keeps a lone quote: "a"b" in quotes gives a" here
    // and ab there.
    return copyUnquoted(dst, true, size, src, len, true, true, pairSize);
}

KoSize strCopyUnBracket(KoWChar* dst, const KoWChar* src, KoSize len)
{
    // Text not enclosed in a bracket pair is copied unchanged, with a terminator. For bracketed
    // text the returned count alone marks the end, as no terminator is written.
    if (len >= 2 && src[0] == '[' && src[len - 1] == ']') {
        KoSize w = 0;
        for (KoSize i = 1; i < len - 1;) {
            if (src[i] == ']') {
                // A "]" directly before the closing bracket has no partner and is left out.
                if (i == len - 2)
                    break;
                // The unit after a "]" is skipped as its double: [a]]b] gives a]b and the count 3.
                dst[w++] = ']';
                i += 2;
            } else {
                dst[w++] = src[i++];
            }
        }
        return w;
    }
    strCopy(dst, src, len);
    return len;
}

KoSize strRemoveQuotes(unsigned char* text, KoSize len, unsigned char quote, koCPType cp)
{
    if (len < 2 || text[0] != quote)
        return len;
    const KoSize last = koCharLast(text, len, cp);
    // The last byte may have the quote's value and still be the tail of a multibyte character;
    // only a character that starts at len - 1 can be the closing quote.
    if (last != len - 1 || text[last] != quote)
        return len;
    const KoSize end = len - 1; // the closing quote
    // This pass only checks. A lone quote inside returns the full length with the text untouched,
    // which is why nothing is moved until the whole content has passed.
    for (KoSize i = 1; i < end;) {
        if (text[i] == quote) {
            if (i + 1 >= end || text[i + 1] != quote)
                return len;
            i += 2;
        } else {
            i += localeSizeN(text + i, end - i);
        }
    }
    KoSize w = 0;
    for (KoSize i = 1; i < end;) {
        if (text[i] == quote) {
            text[w++] = quote;
            i += 2;
            continue;
        }
        KoSize n = localeSizeN(text + i, end - i);
        // A character cut by the closing quote is limited to the content, so the quote is not
        // copied with it.
        if (n > end - i)
            n = end - i;
        // The write position is behind the read position, as the opening quote is already gone,
        // but the ranges can overlap; hence memmove.
        std::memmove(text + w, text + i, (size_t)n);
        w += n;
        i += n;
    }
    return w;
}

KoSize strRemoveQuotes(unsigned char* text, unsigned char quote, koCPType cp)
{
    const KoSize len = strLenC(text);
    const KoSize n = strRemoveQuotes(text, len, quote, cp);
    // Removing quotes shortens the text by at least two, so an equal length means it was left
    // alone and its terminator still stands.
    if (n != len)
        text[n] = 0;
    return n;
}

KoSize strRemoveQuotes(KoWChar* text, KoSize len, KoWChar quote)
{
    if (len < 2 || text[0] != quote || text[len - 1] != quote)
        return len;
    const KoSize end = len - 1;
    KoSize w = 0;
    for (KoSize i = 1; i < end;) {
        if (text[i] == quote) {
            if (i + 1 < end && text[i + 1] == quote) {
                text[w++] = quote;
                i += 2;
            } else {
                // A lone quote is dropped and the rest is still unquoted, where the 8-bit form
                // would refuse the whole text.
                ++i;
            }
        } else {
            text[w++] = text[i++];
        }
    }
    text[w] = 0;
    return w;
}

KoSize strRemoveQuotes(KoWChar* text, KoWChar quote)
{
    // Only the opening quote is required here; the counted form also insists on a closing one.
    if (text[0] != quote)
        return strLen(text);
    KoSize w = 0;
    for (KoSize i = 1; text[i] != 0;) {
        if (text[i] != quote) {
            text[w++] = text[i++];
            continue;
        }
        const KoWChar next = text[i + 1];
        // A quote right before the terminator is the closing one and ends the copy.
        if (next == 0)
            break;
        text[w++] = next; // a doubled quote gives one; a lone quote is dropped
        i += 2;
    }
    text[w] = 0;
    return w;
}
