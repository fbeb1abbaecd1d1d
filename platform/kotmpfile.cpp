// Paged temporary store and shared block files over it.
#include "platform/kotmpfile.h"

#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"

namespace {

const KoSize kHugePiece = 65536;
// Smallest free piece worth tracking. A smaller leftover goes unrecorded in tmpFindSpace and a
// smaller freed range in tmpFreeSpace, so such space is lost until tmpTruncate, unless the freed
// range ended at allocationEnd.
const KoSize kKeepRest = 256;
const unsigned kNameSize = 1025;

}  // namespace

// Orders free ranges by start offset. coalesce only looks at neighbours in the list, so it finds
// adjoining ranges only while the list keeps this order. The cast is unchecked: other must be a
// TmpSpace.
short TmpSpace::compare(const KoObject* other) const
{
    const TmpSpace* o = static_cast<const TmpSpace*>(other);
    return start < o->start ? -1 : (start > o->start ? 1 : 0);
}

KoTmpFile::KoTmpFile(unsigned short size, unsigned int noLock)
    : cacheSize(size < 4096 ? 4096 : size), lock(0, noLock ? 1 : 0)
{
}

KoTmpFile::~KoTmpFile()
{
    tmpTruncate(0);
}

// Called on each page access, so the memory is first taken when a page is needed. A failure leaves
// whatever was already allocated in place, and the next call tries again for the rest.
int KoTmpFile::tmpAlloc()
{
    if (cacheMemory == nullptr) {
        cacheMemory = static_cast<unsigned char*>(ramAlloc(cacheSize));
        if (cacheMemory == nullptr)
            return 1;
    }
    // Tested apart from cacheMemory because tmpTruncate with keepCache set drops the directory but
    // keeps the memory.
    if (pageDirectory == nullptr) {
        pageDirectory = static_cast<PageSlot*>(ramAlloc(sizeof(PageSlot) * slotCount()));
        if (pageDirectory == nullptr)
            return 1;
        // No slot holds a page yet: page 0 must not look cached.
        for (unsigned i = 0; i < slotCount(); ++i) {
            pageDirectory[i].pageA = -1;
            pageDirectory[i].pageB = -1;
            pageDirectory[i].flags = 0;
        }
    }
    return 0;
}

// Only writePage and readPage come here, so data that fits in the cache never creates a file.
// Handle 0 means no file is open.
int KoTmpFile::openFile()
{
    if (fileHandle != 0)
        return 0;
    char* name = nullptr;
    if (bosOpenTempStore(&name, kNameSize, &fileHandle) != 0)
        return 1;
    // Gone from its folder at once: nothing reopens it by name, and it ends
    // with the handle, the process's end included.
    const int rc = bosFileDelete(name);
    ramFreeC(name);
    if (rc != 0) {
        bosFileClose(fileHandle);
        fileHandle = 0;
        return 1;
    }
    return 0;
}

int KoTmpFile::writePage(std::uint32_t page, const unsigned char* data)
{
    if (openFile() != 0)
        return 1;
    if (page > highestPage)
        highestPage = page;
    if (bosFileWrite(fileHandle, static_cast<std::int64_t>(page) * KO_TMP_PAGE_SIZE, data, KO_TMP_PAGE_SIZE) != 0)
        return 1;
    // Counts up to the highest page written, not the number of writes: writing page 5 first makes
    // this 6. Pages 0 to 4 then count as in the file although they were never written.
    if (page + 1 > pagesInFile)
        pagesInFile = page + 1;
    return 0;
}

int KoTmpFile::readPage(std::uint32_t page, unsigned char* data)
{
    if (page >= pagesInFile) {
        // Never written out: the store keeps no older copy of it.
        std::memset(data, 0, KO_TMP_PAGE_SIZE);
        return 0;
    }
    if (openFile() != 0)
        return 1;
    unsigned long got = 0;
    if (bosFileRead(fileHandle, static_cast<std::int64_t>(page) * KO_TMP_PAGE_SIZE, data, KO_TMP_PAGE_SIZE, &got) != 0)
        return 1;
    // A page cut short by the end of the file is completed with zeros, like a page that was never
    // written.
    if (got < KO_TMP_PAGE_SIZE)
        std::memset(data + got, 0, KO_TMP_PAGE_SIZE - got);
    return 0;
}

// Finds or loads a page in a two-way cache and returns its memory, or null on failure. Flag bits:
// 1 means A is modified, 2 means B is modified, 4 means B was used last. A miss replaces the half
// used less recently. The caller must hold the lock, and must fill the entire page if it passes
// wholePage, since the old content is then not loaded.
unsigned char* KoTmpFile::pageFor(std::uint32_t page, bool forWrite, bool wholePage)
{
    if (tmpAlloc() != 0)
        return nullptr;
    // The mask works as a remainder only if slotCount() is a power of two. With 8 slots, pages 3,
    // 11 and 19 all share slot 3, and only two of them can be cached at once.
    unsigned s = page & (slotCount() - 1);
    PageSlot& slot = pageDirectory[s];
    unsigned char* a = cacheMemory + s * 4096u;
    unsigned char* b = a + KO_TMP_PAGE_SIZE;
    const std::int32_t p = static_cast<std::int32_t>(page);
    if (slot.pageA == p) {
        slot.flags &= ~4u;
        if (forWrite)
            slot.flags |= 1u;
        return a;
    }
    if (slot.pageB == p) {
        slot.flags |= 4u;
        if (forWrite)
            slot.flags |= 2u;
        return b;
    }
    // In a fresh slot bit 4 is clear, so the first page goes into B and sets it; the next miss
    // then takes A and clears it.
    const bool replaceA = (slot.flags & 4u) != 0;
    unsigned char* victim = replaceA ? a : b;
    const std::uint8_t modBit = replaceA ? 1u : 2u;
    std::int32_t& victimPage = replaceA ? slot.pageA : slot.pageB;
    if (slot.flags & modBit) {
        slot.flags &= static_cast<std::uint8_t>(~modBit);
        if (writePage(static_cast<std::uint32_t>(victimPage), victim) != 0) {
            // The page exists only in memory while its write has not succeeded, so it stays cached
            // and marked modified for a later try.
            slot.flags |= modBit;
            return nullptr;
        }
    }
    if (!wholePage && readPage(page, victim) != 0) {
        // The failed read may have overwritten part of this half, so it must no longer pass for
        // the page it held.
        victimPage = -1;
        return nullptr;
    }
    victimPage = p;
    if (replaceA)
        slot.flags &= ~4u;
    else
        slot.flags |= 4u;
    if (forWrite)
        slot.flags |= modBit;
    return victim;
}

// Splits the write at page borders. If a page fails, the earlier ones stay written but
// allocationEnd does not move. The caller holds the lock.
int KoTmpFile::writeUnlocked(KoSize offset, const void* data, KoSize length)
{
    const unsigned char* src = static_cast<const unsigned char*>(data);
    KoSize at = offset;
    KoSize left = length;
    while (left > 0) {
        std::uint32_t page = static_cast<std::uint32_t>(at / KO_TMP_PAGE_SIZE);
        unsigned inPage = static_cast<unsigned>(at % KO_TMP_PAGE_SIZE);
        KoSize n = KO_TMP_PAGE_SIZE - inPage;
        if (n > left)
            n = left;
        unsigned char* dst = pageFor(page, true, n == KO_TMP_PAGE_SIZE);
        if (dst == nullptr)
            return 1;
        std::memcpy(dst + inPage, src, n);
        src += n;
        at += n;
        left -= n;
    }
    // KO_TMP_ALL means the rest of the store has been handed out as one open-ended piece, so the
    // end must stay at that mark.
    if (length > 0 && offset + length > allocationEnd && allocationEnd != KO_TMP_ALL)
        allocationEnd = offset + length;
    return 0;
}

// Reading beyond what was written is no error: it gives zeros and leaves allocationEnd alone.
int KoTmpFile::readUnlocked(KoSize offset, void* buffer, KoSize length)
{
    unsigned char* dst = static_cast<unsigned char*>(buffer);
    KoSize at = offset;
    KoSize left = length;
    while (left > 0) {
        std::uint32_t page = static_cast<std::uint32_t>(at / KO_TMP_PAGE_SIZE);
        unsigned inPage = static_cast<unsigned>(at % KO_TMP_PAGE_SIZE);
        KoSize n = KO_TMP_PAGE_SIZE - inPage;
        if (n > left)
            n = left;
        unsigned char* src = pageFor(page, false, false);
        if (src == nullptr)
            return 1;
        std::memcpy(dst, src + inPage, n);
        dst += n;
        at += n;
        left -= n;
    }
    return 0;
}

int KoTmpFile::tmpWrite(KoSize offset, const void* data, KoSize length)
{
    KoSectionGuard guard(lock);
    return writeUnlocked(offset, data, length);
}

int KoTmpFile::tmpRead(KoSize offset, void* buffer, KoSize length)
{
    KoSectionGuard guard(lock);
    return readUnlocked(offset, buffer, length);
}

// Takes the lock anew for each piece, so other callers can get in between and the transfer as a
// whole is not atomic. 150000 bytes go as 65536, 65536 and 18928.
int KoTmpFile::writeHuge(KoSize offset, const void* data, KoSize length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (KoSize done = 0; done < length;) {
        KoSize n = length - done < kHugePiece ? length - done : kHugePiece;
        if (tmpWrite(offset + done, p + done, n) != 0)
            return 1;
        done += n;
    }
    return 0;
}

int KoTmpFile::readHuge(KoSize offset, void* buffer, KoSize length)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    for (KoSize done = 0; done < length;) {
        KoSize n = length - done < kHugePiece ? length - done : kHugePiece;
        if (tmpRead(offset + done, p + done, n) != 0)
            return 1;
        done += n;
    }
    return 0;
}

int KoTmpFile::read(KoSize offset, KoString* out, KoSize length)
{
    // One byte more than length, for the terminating zero set below.
    if (out->ensure(length + 1) != 0)
        return 1;
    if (readHuge(offset, out->data, length) != 0)
        return 1;
    out->length = length;
    out->data[length] = 0;
    return 0;
}

// Gives direct access to the cache, from offset to the end of its page. The pointer holds only
// until another call replaces that page or tmpTruncate drops the cache. With forWrite the page is
// marked modified now, before the caller has changed it.
int KoTmpFile::tmpPointer(KoSize offset, void** pointer, unsigned short* available, unsigned short forWrite)
{
    KoSectionGuard guard(lock);
    unsigned char* page = pageFor(static_cast<std::uint32_t>(offset / KO_TMP_PAGE_SIZE), forWrite != 0, false);
    if (page == nullptr)
        return 1;
    unsigned inPage = static_cast<unsigned>(offset % KO_TMP_PAGE_SIZE);
    *pointer = page + inPage;
    *available = static_cast<unsigned short>(KO_TMP_PAGE_SIZE - inPage);
    // How much the caller will write is unknown here, so only the first byte is counted as used.
    if (forWrite && offset + 1 > allocationEnd && allocationEnd != KO_TMP_ALL)
        allocationEnd = offset + 1;
    return 0;
}

// First fit from the free list, otherwise new space at the end.
int KoTmpFile::tmpFindSpace(KoSize size, KoSize* offset)
{
    KoSectionGuard guard(lock);
    if (size == KO_TMP_ALL) {
        *offset = allocationEnd;
        allocationEnd = KO_TMP_ALL;
        return 0;
    }
    for (KoSize i = 0; i < freeList.getCount(); ++i) {
        TmpSpace* range = static_cast<TmpSpace*>(freeList.getObjectAt(i));
        if (range->length < size)
            continue;
        *offset = range->start;
        // For a request of 4096, a range of 4300 is used up whole and its last 204 bytes are
        // dropped; a range of 5000 stays in the list with its last 904 bytes. Moving the start up
        // inside the range keeps the list in order.
        if (range->length - size < kKeepRest) {
            freeList.removeAtIndex(i);
            delete range;
        } else {
            range->start += size;
            range->length -= size;
        }
        return 0;
    }
    *offset = allocationEnd;
    allocationEnd += size;
    return 0;
}

void KoTmpFile::tmpFreeSpace(KoSize offset, KoSize size)
{
    KoSectionGuard guard(lock);
    // Space at the end is returned by moving the end back instead of being listed. This is also
    // how an open-ended piece is given up.
    if (size == KO_TMP_ALL || offset + size == allocationEnd) {
        allocationEnd = offset;
    } else if (size >= kKeepRest) {
        TmpSpace* range = new TmpSpace(offset, size);
        if (range == nullptr || freeList.add(range) != 0) {
            // A range that cannot be recorded is only lost space, not a failure.
            delete range;
            KoErrorList* list = KoErrorKeeper::getCurrentList();
            if (list != nullptr)
                list->clearOutOfMemory();
        }
    }
    // Needed in the first case too: with the end at 12288 and 4096 to 8191 free, freeing 4096
    // bytes at 8192 moves the end to 8192, and coalesce then takes it down to 4096.
    coalesce();
}

void KoTmpFile::coalesce()
{
    KoSize i = 0;
    while (i + 1 < freeList.getCount()) {
        TmpSpace* a = static_cast<TmpSpace*>(freeList.getObjectAt(i));
        TmpSpace* b = static_cast<TmpSpace*>(freeList.getObjectAt(i + 1));
        if (a->start + a->length == b->start) {
            // i stays put after a join, so the grown range is tested against its next neighbour
            // and a whole chain becomes one.
            a->length += b->length;
            freeList.removeAtIndex(i + 1);
            delete b;
        } else {
            ++i;
        }
    }
    while (freeList.getCount() > 0) {
        KoSize last = freeList.getCount() - 1;
        TmpSpace* r = static_cast<TmpSpace*>(freeList.getObjectAt(last));
        if (r->start + r->length != allocationEnd)
            break;
        allocationEnd = r->start;
        freeList.removeAtIndex(last);
        delete r;
    }
}

// Takes new space at the end, starting at a multiple of 8, without searching the free list. A size
// of up to one page ends up inside a single page, so one tmpPointer call reaches all of it.
KoSize KoTmpFile::getContiguousSpace(KoSize size)
{
    KoSectionGuard guard(lock);
    KoSize start = (allocationEnd + 7) & ~static_cast<KoSize>(7);
    KoSize restOfPage = KO_TMP_PAGE_SIZE - start % KO_TMP_PAGE_SIZE;
    // The skipped rest of the page is not put in the free list.
    if (restOfPage < size)
        start += restOfPage;
    allocationEnd = start + size;
    return start;
}

void KoTmpFile::tmpTruncate(unsigned int keepCache)
{
    KoSectionGuard guard(lock);
    // Modified pages are discarded, not written. Without a directory the next access starts with
    // empty slots, so bytes left in a kept cache are not taken for pages.
    ramFreeC(pageDirectory);
    pageDirectory = nullptr;
    if (!keepCache) {
        ramFreeC(cacheMemory);
        cacheMemory = nullptr;
    }
    while (freeList.getCount() > 0) {
        KoSize last = freeList.getCount() - 1;
        KoObject* r = freeList.getObjectAt(last);
        freeList.removeAtIndex(last);
        delete r;
    }
    if (fileHandle != 0)
        bosFileClose(fileHandle);
    fileHandle = 0;
    // The first space handed out afterwards starts at offset 1, not 0.
    allocationEnd = 1;
    highestPage = 0;
    pagesInFile = 0;
}

void KoTmpFile::tmpLoseFocus()
{
    // The file has no name to reopen it by: its handle is its only hold.
}

// ---------------------------------------------------------------- KoSharedFile

int KoSharedFile::write(KoSize offset, const void* data, KoSize length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // Offset 10000 lies in block 2 at byte 1808. Writing 3000 bytes there puts 2288 in block 2
        // and 712 in block 3, which is added if block 2 was the last.
        KoSize index = offset / 4096;
        KoSize inBlock = offset % 4096;
        if (index > blocks.getCount())
            return 1;  // writes extend the file only from its last block
        if (index == blocks.getCount()) {
            KoSize where = 0;
            if (store->tmpFindSpace(4096, &where) != 0)
                return 1;
            if (blocks.add(where) != 0) {
                // A block that could not be listed would never be freed by truncate, so it goes
                // back to the store at once.
                store->tmpFreeSpace(where, 4096);
                return 1;
            }
        }
        KoSize n = 4096 - inBlock < length ? 4096 - inBlock : length;
        if (store->tmpWrite(blocks.getAt(index) + inBlock, p, n) != 0)
            return 1;
        p += n;
        offset += n;
        length -= n;
    }
    return 0;
}

int KoSharedFile::read(KoSize offset, void* buffer, KoSize length)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        KoSize index = offset / 4096;
        KoSize inBlock = offset % 4096;
        // The limit is whole blocks, as no byte length is kept: reading works up to the end of the
        // last block.
        if (index >= blocks.getCount())
            return 1;
        KoSize n = 4096 - inBlock < length ? 4096 - inBlock : length;
        if (store->tmpRead(blocks.getAt(index) + inBlock, p, n) != 0)
            return 1;
        p += n;
        offset += n;
        length -= n;
    }
    return 0;
}

void KoSharedFile::truncate()
{
    // The list holds the only record of where the blocks lie, so they are freed before it is
    // emptied.
    for (KoSize i = 0; i < blocks.getCount(); ++i)
        store->tmpFreeSpace(blocks.getAt(i), 4096);
    while (blocks.getCount() > 0)
        blocks.removeAtIndex(blocks.getCount() - 1);
}
