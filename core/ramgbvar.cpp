/*
 * Takes, copies and frees memory through malloc and free, giving null on failure. The public copy
 * functions settle the length and hand over to narrow, widen or copyUnits, which get their memory
 * from allocate; there an oversize request, an injected test failure or a failed malloc posts the
 * memory error. ramNewBlk stands apart: it calls malloc itself, returns null without posting and
 * ignores the test countdown, which is kept per thread.
 */
#include "core/ramgbvar.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/koerror.h"
#include "core/strfunc.h"

namespace {

thread_local unsigned long tFailCountdown = 0;

bool injectedFailure()
{
    if (tFailCountdown == 0)
        return false;
    // A countdown of 3 drops to 2, 1 and 0: two allocations are let through, the third fails, and
    // the counter then rests at 0, which switches the hook off.
    return --tFailCountdown == 0;
}

void* allocate(KoSize size)
{
    if (size > SIZE_MAX || injectedFailure()) {
        ramAddMemoryError();
        return nullptr;
    }
    // malloc(0) may return null, which would be taken for a failure here, so an empty request gets
    // one byte.
    void* p = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (p == nullptr)
        ramAddMemoryError();
    return p;
}

unsigned char* narrow(const KoWChar* src, KoSize len)
{
    auto* dst = static_cast<unsigned char*>(allocate(len + 1));
    if (dst == nullptr)
        return nullptr;
    for (KoSize i = 0; i < len; ++i)
        dst[i] = static_cast<unsigned char>(src[i]);
    dst[len] = 0;
    return dst;
}

KoWChar* widen(const unsigned char* src, KoSize len)
{
    auto* dst = static_cast<KoWChar*>(allocate((len + 1) * sizeof(KoWChar)));
    if (dst == nullptr)
        return nullptr;
    for (KoSize i = 0; i < len; ++i)
        dst[i] = src[i];
    dst[len] = 0;
    return dst;
}

KoWChar* copyUnits(const KoWChar* src, KoSize len)
{
    auto* dst = static_cast<KoWChar*>(allocate((len + 1) * sizeof(KoWChar)));
    if (dst == nullptr)
        return nullptr;
    if (len != 0)
        std::memcpy(dst, src, len * sizeof(KoWChar));
    dst[len] = 0;
    return dst;
}

constexpr KoSize kBlockHeader = 52;
constexpr KoSize kMinBlockPayload = 65536;

} // namespace

void* ramAllocC(int size)
{
    // A negative size becomes the largest 64-bit value, which cannot be had, so the caller gets
    // null and a posted error.
    return allocate(size < 0 ? static_cast<KoSize>(UINT64_MAX) : static_cast<KoSize>(size));
}

void* ramAlloc(KoSize size) { return allocate(size); }

void ramFreeC(const void* p) { std::free(const_cast<void*>(p)); }

unsigned char* ramAllocStr(const KoWChar* src, unsigned long len) { return narrow(src, len); }
// A negative length gives an empty string, not the text up to its terminator.
unsigned char* ramAllocStr(const KoWChar* src, long len) { return narrow(src, len < 0 ? 0 : len); }
unsigned char* ramAllocStr(const KoWChar* src) { return narrow(src, strLen(src)); }

KoWChar* ramAllocStrW(const unsigned char* src, unsigned long len) { return widen(src, len); }
KoWChar* ramAllocStrW(const unsigned char* src, long len) { return widen(src, len < 0 ? 0 : len); }
KoWChar* ramAllocStrW(const KoWChar* src) { return copyUnits(src, strLen(src)); }
KoWChar* ramAllocStrW(const KoWChar* src, long len) { return copyUnits(src, len < 0 ? 0 : len); }

void ramAddMemoryError() { KoErrorKeeper::addMemoryError(); }

void* ramNewBlk(KoSize size)
{
    const KoSize payload = size < kMinBlockPayload ? kMinBlockPayload : size;
    if (payload > SIZE_MAX - kBlockHeader)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(payload + kBlockHeader)));
    if (block == nullptr)
        return nullptr;
    std::uint64_t header[6] = {};
    unsigned char* chunk = block + kBlockHeader;
    header[0] = payload + kBlockHeader;
    header[1] = reinterpret_cast<std::uintptr_t>(chunk);
    header[2] = reinterpret_cast<std::uintptr_t>(chunk);
    std::memcpy(block, header, 48);
    std::memset(block + 48, 0, kBlockHeader - 48);
    const std::uint64_t chunkWords[3] = {payload, 0, 0};
    // Offset 52 is not a multiple of 8, so the chunk's 64-bit words go in by memcpy, not through a
    // typed pointer.
    std::memcpy(chunk, chunkWords, sizeof chunkWords);
    return block;
}

void* ramAddrToBlockPtr(void* p)
{
    std::uint64_t owner;
    std::memcpy(&owner, static_cast<unsigned char*>(p) - 8, sizeof owner);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(owner));
}

void koGetModName(void* module, unsigned char* buf, unsigned long size)
{
    if (buf == nullptr || size == 0)
        return;
    char exe[4096];
    const char* name = static_cast<const char*>(module);
    if (name == nullptr) {
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        // readlink adds no terminator and returns -1 on failure, which leaves an empty name.
        exe[n < 0 ? 0 : n] = 0;
        name = exe;
    }
    size_t len = std::strlen(name);
    if (len > size - 1)
        len = size - 1;
    std::memcpy(buf, name, len);
    buf[len] = 0;
    // The suffix takes four bytes with its terminator: size 8 has room for it after a name of 4,
    // while a name of 5 stays bare.
    if (len + 3 < size)
        std::memcpy(buf + len, ".so", 4);
}

void ramFailAllocationAfter(unsigned long countdown) { tFailCountdown = countdown; }
