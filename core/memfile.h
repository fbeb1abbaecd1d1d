// Growable memory file in fixed-size chunks, read at any offset.
#pragma once

#include "core/koarray.h"
#include "core/koobject.h"
#include "core/kotypes.h"

class MemFile : public KoObject {
public:
    // A chunk size of 0 is taken as 1.
    explicit MemFile(unsigned long chunkSize);
    ~MemFile() override;

    int initialize() { return 0; }
    // Appends len bytes; 1 with the memory error posted when a chunk cannot
    // be allocated (the bytes stored before it stay and are counted).
    int append(const void* data, unsigned long len);
    // Copies min(len, total - offset) bytes from offset across chunks;
    // nothing at or past the end.  Always 0.
    int read(unsigned long offset, void* buffer, unsigned long len) const;
    // The address of the byte at offset and the bytes readable there without
    // crossing a chunk; null and 0 past the end.  Always 0.
    int tmpPointer(unsigned long offset, void** ptr, unsigned long* avail, unsigned short unused) const;
    // Frees every chunk and starts empty.
    void clear();

    KoSize getTotal() const { return total_; }
    KoSize getChunkSize() const { return chunkSize_; }
    KoSize getChunkCount() const { return chunks_.getCount(); }

private:
    int addChunk();

    KoSize chunkSize_;
    KoSize current_ = 0;
    KoSize offset_ = 0;
    KoSize total_ = 0;
    KoArrayPVoid chunks_;
};
