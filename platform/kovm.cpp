/*
 * Serves file reads from 8 KiB pages held in memory and keeps those pages in step with writes. A
 * read asks bvmmap for each page it crosses; bvmmap searches the hash chain and, on a miss, fills
 * a frame obtained from bvmfreeb. Since a write reaches the file before it touches a frame,
 * dropping or replacing a page loses no data. VM_LOCK covers the shared cache pointer and its use
 * count, while the cache's own lock covers frames, chains and clock; bvmmap and bvmfreeb take
 * neither, so the caller must hold the latter. Before bvmInit, or after the last bvmTerm, reads
 * and writes go straight to the file.
 */
#include "platform/kovm.h"

#include <cstring>

#include "core/perthred.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"

namespace {

// Multipliers picked by the low four bits of the descriptor, so that equal page numbers of
// different files tend to land on different chains.
const std::uint16_t kPrimes[16] = {13, 61, 29, 43, 17, 67, 31, 47, 19, 71, 37, 53, 23, 73, 41, 59};
const std::uint16_t kHalveAbove = 40000;

// Gives at least one block, even for 0: 5 becomes 8, 8 stays 8 and 9 becomes 16.
KoSize roundToBlocks(KoSize pages)
{
    if (pages < BVM_BLOCK_FRAMES)
        return BVM_BLOCK_FRAMES;
    return (pages + BVM_BLOCK_FRAMES - 1) / BVM_BLOCK_FRAMES * BVM_BLOCK_FRAMES;
}

template <typename F> void forEachFrame(KoVmCache* c, F f)
{
    for (KoSize b = 0; b < c->blockCount; ++b)
        for (unsigned long i = 0; i < BVM_BLOCK_FRAMES; ++i)
            f(&c->blocks[b][i]);
}

// Halves the clock together with the stamps, so no stamp ends up ahead of it. Older pages stay no
// newer than younger ones, though neighbours such as 6 and 7 both become 3 and tie.
void halveStamps(KoVmCache* c)
{
    forEachFrame(c, [](KoVmPage* p) { p->stamp = static_cast<std::uint16_t>(p->stamp / 2); });
    c->clock = static_cast<std::uint16_t>(c->clock / 2);
}

// Pages of several files can share a chain, so both descriptor and page number must match.
KoVmPage* findPage(KoVmCache* c, int fd, KoSize page)
{
    for (KoVmPage* p = c->chains[KoVmCache::chainOf(fd, page)]; p != nullptr; p = p->next)
        if (p->fd == fd && p->page == page)
            return p;
    return nullptr;
}

} // namespace

KoVmCache::KoVmCache(KoSize pages) : maxPages(roundToBlocks(pages)) {}

KoVmCache::~KoVmCache()
{
    for (KoSize b = 0; b < blockCount; ++b)
        ramFreeC(blocks[b]);
    ramFreeC(blocks);
}

// For descriptor 3 and page 2 the multiplier is 43, giving (3 + 3 * 43) % 97 = 35.
KoSize KoVmCache::chainOf(int fd, KoSize page)
{
    KoSize p = kPrimes[static_cast<unsigned>(fd) & 15u];
    return (static_cast<KoSize>(static_cast<unsigned>(fd)) + (page + 1) * p) % BVM_CHAINS;
}

void KoVmCache::stamp(KoVmPage* p)
{
    // A wrap to 0 would make the newest page look the oldest. At 65535 the clock drops to 32767
    // and this access gets 32768.
    if (clock == 0xFFFF)
        halveStamps(this);
    ++clock;
    p->stamp = clock;
}

// Finds the chain from the frame's fd and page, so call it before either is overwritten. The frame
// stays allocated and becomes free for reuse.
void KoVmCache::unchain(KoVmPage* p)
{
    KoVmPage** link = &chains[chainOf(p->fd, p->page)];
    while (*link != nullptr && *link != p)
        link = &(*link)->next;
    if (*link == p)
        *link = p->next;
    p->next = nullptr;
    p->used = false;
}

// Walks the frames and not the chains, because unchain clears the next pointer a chain walk would
// need.
void KoVmCache::drop(int fd)
{
    forEachFrame(this, [&](KoVmPage* p) {
        if (p->used && p->fd == fd)
            unchain(p);
    });
}

KoVmPage* bvmfreeb(KoVmCache* c)
{
    KoVmPage* free = nullptr;
    forEachFrame(c, [&](KoVmPage* p) {
        if (free == nullptr && !p->used)
            free = p;
    });
    if (free != nullptr)
        return free;
    if (c->frameCount < c->maxPages) {
        KoSize blocksRoom = c->blockCount;
        KoVmPage** list = c->blocks;
        // The list's room is not stored but follows from the block count: with 3 blocks the list
        // made at 2 still has a fourth slot, and at 4 it is replaced by one of 8.
        if ((blocksRoom & (blocksRoom - 1)) == 0) {  // 0, 1, 2, 4, ...: grow the block list
            KoSize grown = blocksRoom == 0 ? 4 : blocksRoom * 2;
            list = static_cast<KoVmPage**>(ramAlloc(grown * sizeof(KoVmPage*)));
            if (list != nullptr && c->blockCount > 0)
                std::memcpy(list, c->blocks, c->blockCount * sizeof(KoVmPage*));
        }
        const KoSize header = BVM_BLOCK_FRAMES * sizeof(KoVmPage);
        auto* block = list != nullptr
                          ? static_cast<KoVmPage*>(ramAlloc(header + BVM_BLOCK_FRAMES * BVM_PAGE_SIZE))
                          : nullptr;
        if (block != nullptr) {
            // The new list takes over only once the block exists; if that allocation fails, the
            // old list remains valid and the new one is freed below.
            if (list != c->blocks) {
                ramFreeC(c->blocks);
                c->blocks = list;
            }
            auto* data = reinterpret_cast<unsigned char*>(block) + header;
            for (unsigned long i = 0; i < BVM_BLOCK_FRAMES; ++i)
                block[i] = KoVmPage{0, 0, 0, 0, false, nullptr, data + i * BVM_PAGE_SIZE};
            c->blocks[c->blockCount++] = block;
            c->frameCount += BVM_BLOCK_FRAMES;
            // Hands out the first frame; the other seven are unused and are found by the search at
            // the top on later calls.
            return block;
        }
        if (list != c->blocks)
            ramFreeC(list);
        if (c->frameCount == 0) {
            ramAddMemoryError();
            return nullptr;
        }
        // No memory for more frames: reuse one of those there are.
    }
    while (c->clock > kHalveAbove)
        halveStamps(c);
    // Every frame is in use here and there is at least one block, so a victim is always found. On
    // equal stamps the first frame in block order goes.
    KoVmPage* victim = nullptr;
    forEachFrame(c, [&](KoVmPage* p) {
        if (victim == nullptr || p->stamp < victim->stamp)
            victim = p;
    });
    c->unchain(victim);
    return victim;
}

KoVmPage* bvmmap(KoVmCache* c, int fd, KoSize page)
{
    KoVmPage* p = findPage(c, fd, page);
    if (p == nullptr) {
        p = bvmfreeb(c);
        if (p == nullptr)
            return nullptr;
        unsigned long count = 0;
        // The frame is still unused and on no chain, so a failed read leaves nothing to undo and
        // the next call can take it again.
        if (bosFileRead(fd, static_cast<std::int64_t>(page * BVM_PAGE_SIZE), p->data, BVM_PAGE_SIZE, &count) != 0)
            return nullptr;
        p->fd = fd;
        p->page = page;
        // Less than a full page at the end of the file, and 0 beyond it; such a page is cached
        // too.
        p->valid = count;
        p->used = true;
        KoSize h = KoVmCache::chainOf(fd, page);
        p->next = c->chains[h];
        c->chains[h] = p;
    }
    c->stamp(p);
    return p;
}

KoVmCache* bvmGetCache()
{
    KoSectionGuard guard(VM_LOCK);
    return static_cast<KoVmCache*>(mdsGetPerTaskData(MDS_TASK_BVM));
}

int bvmInit(KoSize maxPages)
{
    KoSectionGuard guard(VM_LOCK);
    auto* c = static_cast<KoVmCache*>(mdsGetPerTaskData(MDS_TASK_BVM));
    if (c != nullptr) {
        // The existing cache keeps its size; maxPages counts only for the call that creates it.
        ++c->useCount;
        return 0;
    }
    c = new KoVmCache(maxPages);
    if (c == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    mdsSetPerTaskData(MDS_TASK_BVM, c);
    return 0;
}

void bvmTerm()
{
    KoSectionGuard guard(VM_LOCK);
    auto* c = static_cast<KoVmCache*>(mdsGetPerTaskData(MDS_TASK_BVM));
    if (c == nullptr || --c->useCount > 0)
        return;
    mdsSetPerTaskData(MDS_TASK_BVM, static_cast<void*>(nullptr));
    delete c;
}

int bvmFileRead(int fd, std::int64_t offset, void* buffer, unsigned long size, unsigned long* count)
{
    KoVmCache* c = bvmGetCache();
    if (c == nullptr || fd <= 0)
        return bosFileRead(fd, offset, buffer, size, count);
    // A negative offset means the current file position, which is needed here to work out the
    // page.
    std::int64_t pos = offset >= 0 ? offset : bosFileSeek(fd, 0, 1);
    if (pos < 0 || pos >= BVM_CACHED_LIMIT)
        return bosFileRead(fd, offset, buffer, size, count);
    auto* out = static_cast<unsigned char*>(buffer);
    unsigned long done = 0;
    bool atEnd = false;
    c->lock.enter();
    while (done < size && pos < BVM_CACHED_LIMIT) {
        KoVmPage* p = bvmmap(c, fd, static_cast<KoSize>(pos) / BVM_PAGE_SIZE);
        if (p == nullptr) {
            c->lock.leave();
            return 1;
        }
        unsigned long inPage = static_cast<unsigned long>(pos % BVM_PAGE_SIZE);
        if (p->valid <= inPage) {
            atEnd = true;
            break;
        }
        // Ten bytes at offset 8190 take 2 from page 0 and, on the next round, 8 from page 1.
        unsigned long n = p->valid - inPage;
        if (n > size - done)
            n = size - done;
        std::memcpy(out + done, p->data + inPage, n);
        done += n;
        pos += n;
        // A partly filled page read to its last byte is the end of the file, so the next page need
        // not be mapped.
        if (p->valid < BVM_PAGE_SIZE && inPage + n == p->valid) {
            atEnd = true;
            break;
        }
    }
    c->lock.leave();
    if (done < size && !atEnd) {
        // The part beyond the cached range is read through.
        unsigned long more = 0;
        if (bosFileRead(fd, pos, out + done, size - done, &more) != 0)
            return 1;
        done += more;
    } else {
        // Leave the position where a plain read would have left it.
        bosFileSeek(fd, pos, 0);
    }
    if (count != nullptr)
        *count = done;
    return 0;
}

int bvmFileWrite(int fd, std::int64_t offset, const void* data, unsigned long length)
{
    KoVmCache* c = bvmGetCache();
    if (c == nullptr || fd <= 0)
        return bosFileWrite(fd, offset, data, length);
    int rc = bosFileWrite(fd, offset, data, length);
    if (rc != 0) {
        // Part of the data may have reached the file: forget what is cached.
        c->lock.enter();
        c->drop(fd);
        c->lock.leave();
        return rc;
    }
    std::int64_t start = offset;
    if (offset < 0) {
        // Where the bytes landed (the end of the file for an appending descriptor).
        start = bosFileSeek(fd, 0, 1) - static_cast<std::int64_t>(length);
        // The write itself succeeded, but without a position the affected pages are unknown, so
        // all of the file's pages go.
        if (start < 0) {
            c->lock.enter();
            c->drop(fd);
            c->lock.leave();
            return 0;
        }
    }
    const auto* in = static_cast<const unsigned char*>(data);
    std::int64_t end = start + static_cast<std::int64_t>(length);
    c->lock.enter();
    // A page that held the end of the file now reads on to the new end, the
    // gap as zeros.
    forEachFrame(c, [&](KoVmPage* p) {
        std::int64_t pageStart = static_cast<std::int64_t>(p->page * BVM_PAGE_SIZE);
        if (!p->used || p->fd != fd || p->valid >= BVM_PAGE_SIZE || pageStart + static_cast<std::int64_t>(p->valid) >= end)
            return;
        // With 100 valid bytes in page 0, a write of 50 at 300 gives reach 350: bytes 100 to 349
        // are zeroed and the loop below copies in the last 50.
        std::int64_t reach = end - pageStart;
        unsigned long grown = reach > static_cast<std::int64_t>(BVM_PAGE_SIZE) ? BVM_PAGE_SIZE
                                                                             : static_cast<unsigned long>(reach);
        std::memset(p->data + p->valid, 0, grown - p->valid);
        p->valid = grown;
    });
    for (std::int64_t pos = start; pos < end && pos < BVM_CACHED_LIMIT;) {
        KoSize page = static_cast<KoSize>(pos) / BVM_PAGE_SIZE;
        unsigned long inPage = static_cast<unsigned long>(pos % BVM_PAGE_SIZE);
        unsigned long n = BVM_PAGE_SIZE - inPage;
        if (static_cast<std::int64_t>(n) > end - pos)
            n = static_cast<unsigned long>(end - pos);
        // Pages not cached are left alone; a later read fetches them from the file with the new
        // data.
        if (KoVmPage* p = findPage(c, fd, page)) {
            std::memcpy(p->data + inPage, in + (pos - start), n);
            c->stamp(p);
        }
        pos += n;
    }
    c->lock.leave();
    return 0;
}

void bvmFlush(int fd)
{
    KoVmCache* c = bvmGetCache();
    if (c == nullptr)
        return;
    c->lock.enter();
    c->drop(fd);
    c->lock.leave();
}

int bvmFileClose(int fd)
{
    // Flushing comes first, because once closed the descriptor number can be given to another
    // file.
    bvmFlush(fd);
    return bosFileClose(fd);
}
