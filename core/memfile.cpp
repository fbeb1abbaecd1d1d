/*
 * Stores appended bytes in equal chunks and reads them back by offset. Each chunk is filled before
 * the next is added, so the byte at an offset lies in chunk offset / chunkSize_ at offset %
 * chunkSize_, which read and tmpPointer rely on. append writes at current_ and offset_, and total_
 * bounds the reads.
 */
#include "core/memfile.h"

#include <cstring>

#include "core/ramgbvar.h"

// A zero size would leave append no room in any chunk and make read divide by zero.
MemFile::MemFile(unsigned long chunkSize) : chunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

MemFile::~MemFile() { clear(); }

void MemFile::clear()
{
    for (KoSize i = 0; i < chunks_.getCount(); ++i)
        ramFreeC(chunks_.getAt(i));
    chunks_.shrink(0);
    current_ = 0;
    offset_ = 0;
    total_ = 0;
}

// Moves current_ and offset_ only on success, so after a failure the last chunk still counts as
// full and a later append tries again.
int MemFile::addChunk()
{
    void* chunk = ramAlloc(chunkSize_);
    if (chunk == nullptr)
        return 1;
    if (chunks_.add(chunk) != 0) {
        ramFreeC(chunk);
        return 1;
    }
    current_ = chunks_.getCount() - 1;
    offset_ = 0;
    return 0;
}

int MemFile::append(const void* data, unsigned long len)
{
    const auto* src = static_cast<const unsigned char*>(data);
    KoSize left = len;
    if (chunks_.getCount() == 0 && addChunk() != 0)
        return 1;
    // The total grows with what is stored, so a failed chunk never leaves
    // bytes counted that no chunk holds.
    while (chunkSize_ - offset_ < left) {
        // With chunks of 4, 10 bytes on an empty file go 4, 4 and, after the loop, 2.
        const KoSize room = chunkSize_ - offset_;
        std::memcpy(static_cast<unsigned char*>(chunks_.getAt(current_)) + offset_, src, static_cast<size_t>(room));
        src += room;
        left -= room;
        offset_ += room;
        total_ += room;
        if (addChunk() != 0)
            return 1;
    }
    if (left != 0)
        std::memcpy(static_cast<unsigned char*>(chunks_.getAt(current_)) + offset_, src, static_cast<size_t>(left));
    offset_ += left;
    total_ += left;
    return 0;
}

int MemFile::read(unsigned long offset, void* buffer, unsigned long len) const
{
    if (offset >= total_)
        return 0;
    KoSize want = total_ - offset;
    if (len < want)
        want = len;
    auto* dst = static_cast<unsigned char*>(buffer);
    KoSize pos = offset;
    while (want != 0) {
        const KoSize inChunk = pos % chunkSize_;
        KoSize n = chunkSize_ - inChunk;
        if (n > want)
            n = want;
        std::memcpy(dst, static_cast<const unsigned char*>(chunks_.getAt(pos / chunkSize_)) + inChunk,
                    static_cast<size_t>(n));
        dst += n;
        pos += n;
        want -= n;
    }
    return 0;
}

// The pointer stays good across later appends, as chunks never move, until clear or destruction.
int MemFile::tmpPointer(unsigned long offset, void** ptr, unsigned long* avail, unsigned short) const
{
    if (offset >= total_) {
        *ptr = nullptr;
        *avail = 0;
        return 0;
    }
    const KoSize inChunk = offset % chunkSize_;
    KoSize n = chunkSize_ - inChunk;
    if (n > total_ - offset)
        n = total_ - offset;
    *ptr = static_cast<unsigned char*>(chunks_.getAt(offset / chunkSize_)) + inChunk;
    *avail = static_cast<unsigned long>(n);
    return 0;
}
