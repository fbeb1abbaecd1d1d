/*
 * Copies, clears, compares and swaps runs of bytes, mostly by handing them to the C library. The
 * wrappers add what the library leaves out: copies cut to the destination's capacity, calls of
 * length zero that touch no pointer, and comparison results reduced to fixed values. The two plain
 * byte loops keep a fixed direction, which matters when the ranges overlap.
 */
#include "core/fastut.h"

#include <cstring>

#include "core/ramgbvar.h"

// The C library's routines already move the widest aligned unit the processor
// offers, so the primitives delegate to them and keep only their own contracts.

void fastMemCopy(void* dst, KoSize dstSize, const void* src, KoSize len)
{
    // With len 10 and dstSize 8, eight bytes are copied and the caller is not told of the cut.
    const KoSize n = len < dstSize ? len : dstSize;
    if (n != 0)
        std::memcpy(dst, src, n);
}

void memCopyAligned(void* dst, KoSize dstSize, const void* src, KoSize srcLen)
{
    fastMemCopy(dst, dstSize, src, srcLen);
}

void memZero(void* p, KoSize len)
{
    if (len != 0)
        std::memset(p, 0, len);
}

void memZero4Byte(void* p, KoSize words)
{
    memZero(p, words * 4);
}

int memEqual(const void* a, const void* b, KoSize len)
{
    return len == 0 || std::memcmp(a, b, len) == 0 ? 1 : 0;
}

// The caller supplies the pattern in both cases, so no folding is needed here; each position may
// match either form, and mixed case passes.
int memEqualCi(const void* data, const void* upper, const void* lower, KoSize len)
{
    const auto* d = static_cast<const unsigned char*>(data);
    const auto* u = static_cast<const unsigned char*>(upper);
    const auto* l = static_cast<const unsigned char*>(lower);
    for (KoSize i = 0; i < len; ++i)
        if (d[i] != u[i] && d[i] != l[i])
            return 0;
    return 1;
}

void memSwap(void* a, KoSize aLen, void* b, KoSize bLen)
{
    auto* pa = static_cast<unsigned char*>(a);
    auto* pb = static_cast<unsigned char*>(b);
    unsigned char chunk[512];
    // Just the shorter length is exchanged, and the rest of the longer range stays. 1300 bytes go
    // in pieces of 512, 512 and 276.
    for (KoSize left = aLen < bLen ? aLen : bLen; left != 0;) {
        const size_t n = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
        std::memcpy(chunk, pa, n);
        std::memmove(pa, pb, n);
        std::memcpy(pb, chunk, n);
        pa += n;
        pb += n;
        left -= n;
    }
}

void butswap(void* base, unsigned short i, unsigned short j, unsigned short size)
{
    auto* tmp = static_cast<unsigned char*>(ramAllocC(size));
    // Without memory for the spare element, both elements stay where they are.
    if (tmp == nullptr)
        return;
    // The cast comes before the product because two unsigned shorts multiply as int, which 65535 x
    // 65535 would overflow.
    auto* pi = static_cast<unsigned char*>(base) + static_cast<size_t>(i) * size;
    auto* pj = static_cast<unsigned char*>(base) + static_cast<size_t>(j) * size;
    std::memcpy(tmp, pi, size);
    std::memmove(pi, pj, size);
    std::memcpy(pj, tmp, size);
    ramFreeC(tmp);
}

// Goes upward one byte at a time, so an overlapping dst below src is copied correctly, while dst =
// src + 1 repeats the first byte throughout.
void BUTMEMCP(void* dst, const void* src, KoSize len)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (KoSize i = 0; i < len; ++i)
        d[i] = s[i];
}

// Goes downward, the direction for an overlapping dst above src: each source byte is read before
// it is overwritten.
void BUTMMCPD(void* dst, const void* src, KoSize len)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    while (len != 0) {
        --len;
        d[len] = s[len];
    }
}

int BUTMMCMP(const void* a, const void* b, KoSize len)
{
    const int r = len == 0 ? 0 : std::memcmp(a, b, len);
    // memcmp promises just the sign, so the result is brought to -1, 0 or 1.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void BUTU8FIL(void* p, unsigned char byte, KoSize len)
{
    if (len != 0)
        std::memset(p, byte, len);
}

unsigned char* BUTSTCPY(unsigned char* dst, const unsigned char* src)
{
    const size_t n = std::strlen(reinterpret_cast<const char*>(src));
    std::memcpy(dst, src, n + 1);
    // Points at the terminator, so a following copy can continue there without measuring the text
    // again.
    return dst + n;
}

unsigned char* BUTSTCAT(unsigned char* dst, const unsigned char* src)
{
    return BUTSTCPY(dst + std::strlen(reinterpret_cast<const char*>(dst)), src);
}

int BUTSTCMP(const unsigned char* a, const unsigned char* b)
{
    const int r = std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}
