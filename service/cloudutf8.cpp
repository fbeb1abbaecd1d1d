/*
 * Measures, counts and repairs UTF-8 text. The valid prefix is found by alternating a fast ASCII
 * scan with a check of one multi-byte sequence at a time. Counting and copying call that
 * measurement again and again, stepping over a single byte wherever it stops, so one broken
 * sequence can count as several bad bytes. Nothing is kept between calls, and a sequence split
 * across two buffers is bad input here unless the caller first holds back the bytes utf8CutTail
 * reports.
 */
#include "service/cloudutf8.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bytes of ASCII at p (at most n), sixteen or eight at a time.
inline KoSize asciiRun(const unsigned char* p, KoSize n)
{
    KoSize i = 0;
#if defined(__SSE2__)
    while (n - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
        // Bit k of the mask is the top bit of byte k, so the count of trailing zeros is the offset
        // of the first non-ASCII byte: mask 0x28 gives 3.
        if (mask != 0)
            return i + static_cast<KoSize>(__builtin_ctz(mask));
        i += 16;
    }
#else
    while (n - i >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // The word only tells that some byte is non-ASCII; the byte loop below finds which, so
        // byte order does not matter.
        if ((w & 0x8080808080808080ull) != 0)
            break;
        i += 8;
    }
#endif
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

inline bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence of two to four bytes at p (p[0] >= 0x80),
// 0 when there is none.  The second byte's range rules out overlong forms,
// surrogates and code points above U+10FFFF.
inline KoSize multiByte(const unsigned char* p, KoSize n)
{
    const unsigned char b = p[0];
    if (b < 0xC2)
        return 0;
    if (b < 0xE0)
        return n >= 2 && continuation(p[1]) ? 2 : 0;
    if (b < 0xF0) {
        if (n < 3)
            return 0;
        // After 0xE0 a second byte below 0xA0 would encode less than U+0800; after 0xED one above
        // 0x9F would be a surrogate.
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
    }
    if (b < 0xF5) {
        if (n < 4)
            return 0;
        // After 0xF0 a second byte below 0x90 would encode less than U+10000; after 0xF4 one above
        // 0x8F would pass U+10FFFF.
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

} // namespace

KoSize utf8Sequence(const unsigned char* p, KoSize n)
{
    return p[0] < 0x80 ? 1 : multiByte(p, n);
}

KoSize utf8ValidPrefix(const unsigned char* p, KoSize n)
{
    KoSize i = 0;
    for (;;) {
        i += asciiRun(p + i, n - i);
        // Stays here while non-ASCII characters follow one another, so such text does not restart
        // the ASCII scan at each character.
        while (i < n && p[i] >= 0x80) {
            const KoSize k = multiByte(p + i, n - i);
            if (k == 0)
                return i;
            i += k;
        }
        if (i == n)
            return n;
    }
}

KoSize utf8InvalidCount(const unsigned char* p, KoSize n)
{
    KoSize bad = 0;
    // For E2 82 41 the prefix is 0 at E2 and again at 82, then 1 at 41: two bad bytes.
    for (KoSize i = utf8ValidPrefix(p, n); i < n; i += utf8ValidPrefix(p + i, n - i)) {
        ++bad;
        ++i;
    }
    return bad;
}

KoSize utf8CopyReplacing(const unsigned char* p, KoSize n, unsigned char* out, KoSize* bad)
{
    KoSize used = 0;
    for (KoSize i = 0;;) {
        const KoSize k = utf8ValidPrefix(p + i, n - i);
        if (k != 0)
            std::memcpy(out + used, p + i, k);
        used += k;
        i += k;
        if (i == n)
            return used;
        out[used++] = 0xEF;
        out[used++] = 0xBF;
        out[used++] = 0xBD;
        ++*bad;
        ++i;
    }
}

KoSize utf8CutTail(const unsigned char* p, KoSize n)
{
    // A sequence has at most four bytes, so an unfinished one leaves at most three at the end.
    for (KoSize back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char b = p[n - back];
        if (continuation(b))
            continue;  // look further back for the lead byte
        // For 41 E2 82 the lead E2 is found at back 2 and needs 3, so 2 is returned; for E2 82 AC
        // it is found at back 3, is complete, and gives 0.
        const KoSize need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}
