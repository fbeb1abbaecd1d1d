// Byte-addressed temporary store: data live in a small two-way page cache and
// spill to an anonymous temporary file (owner-only, removed from its folder
// as soon as it is created, closed by the store) only when a modified page
// must make room.  Ranges of its address space are
// handed out and taken back so that several streams can share one store.
#pragma once

#include <cstdint>

#include "core/koarray.h"
#include "core/kolock.h"
#include "core/kostring.h"
#include "core/kotypes.h"

const unsigned KO_TMP_PAGE_SIZE = 2048;
const KoSize KO_TMP_ALL = ~static_cast<KoSize>(0);

// A free range of a store's address space.
class TmpSpace : public KoObject {
public:
    TmpSpace(KoSize s, KoSize len) : start(s), length(len) {}
    short compare(const KoObject* other) const override;

    KoSize start;
    KoSize length;
};

class KoTmpFile : public KoObject {
public:
    // cacheSize: a power-of-two multiple of 4096 bytes; noLock 0 guards every operation with a mutex.
    KoTmpFile(unsigned short cacheSize, unsigned int noLock);
    ~KoTmpFile() override;
    KoTmpFile(const KoTmpFile&) = delete;
    KoTmpFile& operator=(const KoTmpFile&) = delete;

    int tmpWrite(KoSize offset, const void* data, KoSize length);
    int tmpRead(KoSize offset, void* buffer, KoSize length);
    // The same in pieces of at most 65536 bytes; earlier pieces stay done on failure.
    int writeHuge(KoSize offset, const void* data, KoSize length);
    int readHuge(KoSize offset, void* buffer, KoSize length);
    // Reads length bytes into out (room for a terminator is made).
    int read(KoSize offset, KoString* out, KoSize length);
    // Pointer to the byte at offset inside its cached page and the bytes to the
    // page's end; valid until the next operation on the store.
    int tmpPointer(KoSize offset, void** pointer, unsigned short* available, unsigned short forWrite);
    int tmpFindSpace(KoSize size, KoSize* offset);
    void tmpFreeSpace(KoSize offset, KoSize size);
    KoSize getContiguousSpace(KoSize size);
    // Forgets everything and closes the backing file, which goes with it.
    void tmpTruncate(unsigned int keepCache);
    // Kept for callers that release handles between uses: the backing file
    // has no name, so its handle stays open.
    void tmpLoseFocus();

    struct PageSlot {
        std::int32_t pageA;
        std::int32_t pageB;
        std::uint8_t flags;  // 1 A modified, 2 B modified, 4 B used last
    };

    unsigned short cacheSize;
    std::uint32_t highestPage = 0;
    KoSize allocationEnd = 1;
    int fileHandle = 0;
    std::uint32_t pagesInFile = 0;
    PageSlot* pageDirectory = nullptr;
    unsigned char* cacheMemory = nullptr;
    KoSortedArray freeList;
    KoCriticalSection lock;

private:
    unsigned slotCount() const { return cacheSize / 4096u; }
    int tmpAlloc();
    unsigned char* pageFor(std::uint32_t page, bool forWrite, bool wholePage);
    int writePage(std::uint32_t page, const unsigned char* data);
    int readPage(std::uint32_t page, unsigned char* data);
    int openFile();
    void coalesce();
    int writeUnlocked(KoSize offset, const void* data, KoSize length);
    int readUnlocked(KoSize offset, void* buffer, KoSize length);
};

// A growable file of 4096-byte blocks laid over a shared store.
class KoSharedFile : public KoObject {
public:
    explicit KoSharedFile(KoTmpFile* s) : store(s) {}
    ~KoSharedFile() override { truncate(); }

    int write(KoSize offset, const void* data, KoSize length);
    int read(KoSize offset, void* buffer, KoSize length);
    void truncate();

    KoTmpFile* store;
    KoArrayKOSIZE_T blocks;
};
