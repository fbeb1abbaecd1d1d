// Page cache of files: one per process (per-task slot 4), use-counted.
// Pages are 8192 bytes at page-aligned offsets below 0x20000000; frames are
// added in blocks of 8 up to the maximum given to bvmInit, then the least
// recently used page is replaced.  Reads are served from cached pages;
// writes go to the file first and then update the cached pages.
//
// Descriptors are the caller's; bosFileClose drops a descriptor's pages, so a
// later file given the same descriptor never reads them.  A descriptor closed
// by other means must be flushed with bvmFlush first.
#pragma once

#include <cstdint>

#include "core/kolock.h"
#include "core/koobject.h"
#include "core/kotypes.h"

enum : unsigned long {
    BVM_PAGE_SIZE = 8192,
    BVM_BLOCK_FRAMES = 8,
    BVM_CHAINS = 97,
};
const std::int64_t BVM_CACHED_LIMIT = 0x20000000;

struct KoVmPage {
    int fd;
    KoSize page;           // page number (offset / 8192)
    unsigned long valid;   // bytes of the page that the file holds
    std::uint16_t stamp;   // clock value of the last access
    bool used;
    KoVmPage* next;        // hash chain
    unsigned char* data;
};

class KoVmCache : public KoObject {
public:
    explicit KoVmCache(KoSize maxPages);
    ~KoVmCache() override;
    KoVmCache(const KoVmCache&) = delete;
    KoVmCache& operator=(const KoVmCache&) = delete;

    KoSize maxPages;     // at least one block
    KoSize frameCount = 0;
    KoSize useCount = 1;
    std::uint16_t clock = 0;
    KoCriticalSection lock;
    KoVmPage* chains[BVM_CHAINS] = {};
    KoVmPage** blocks = nullptr;  // each block: 8 frames, then their 64 KiB
    KoSize blockCount = 0;

    static KoSize chainOf(int fd, KoSize page);
    void stamp(KoVmPage* p);
    void unchain(KoVmPage* p);
    void drop(int fd);
};

// Creates the process's cache or counts one more use of it; maxPages is
// rounded up to whole blocks of 8.  1 on memory failure (posted).
int bvmInit(KoSize maxPages);
// Gives back one use; the last frees the cache.
void bvmTerm();
// As bosFileRead and bosFileWrite, through the cache when there is one.
int bvmFileRead(int fd, std::int64_t offset, void* buffer, unsigned long size, unsigned long* count);
int bvmFileWrite(int fd, std::int64_t offset, const void* data, unsigned long length);
// Drops the file's pages.
void bvmFlush(int fd);
// Drops the file's pages and closes it.
int bvmFileClose(int fd);

// Lower level, under the cache's lock: a frame for a new page (a never-used
// one, a new block, or the page with the oldest stamp, unchained); the page
// of fd at page number `page`, read in when not cached (null on a read error
// or memory failure).
KoVmPage* bvmfreeb(KoVmCache* cache);
KoVmPage* bvmmap(KoVmCache* cache, int fd, KoSize page);
// The process's cache, null when none.
KoVmCache* bvmGetCache();
