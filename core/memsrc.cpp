// Memory data sinks and sources.
#include "core/memsrc.h"

#include <cstring>

#include "core/ramgbvar.h"

namespace {

// One object shared by every caller of getEmptyDataSource, so aiming it at data would change it
// for all of them.
KoMemorySource AnEmptyDataSource;

// Appends a fresh chunk; false after posting the memory error.
bool addChunk(KoArrayPVoid& chunks, unsigned long size)
{
    void* chunk = ramAlloc(size);
    if (chunk == nullptr)
        return false;
    // The list owns the chunk only once add succeeds; until then it must be freed here.
    if (chunks.add(chunk) != 0) {
        ramFreeC(chunk);
        return false;
    }
    return true;
}

void freeChunks(KoArrayPVoid& chunks)
{
    for (KoSize i = 0; i < chunks.getCount(); ++i) {
        ramFreeC(chunks.getAt(i));
        chunks.setAt(i, nullptr);
    }
    while (chunks.getCount() > 0)
        chunks.removeAtIndex(chunks.getCount() - 1);
}

// Appends len bytes after the first `total` bytes of the chunk list; current
// chunk and offset follow the write.  The bytes copied before a failed
// allocation stay.
int chunkedAppend(KoArrayPVoid& chunks, unsigned long chunkSize, KoSize* current, KoSize* offset, KoSize* total,
                  const unsigned char* p, unsigned long len)
{
    if (*total == 0) {
        // A value restarts at the first chunk; chunks kept from before are reused.
        if (chunks.getCount() == 0 && !addChunk(chunks, chunkSize))
            return 1;
        *current = 0;
        *offset = 0;
    }
    while (len > 0) {
        // The next chunk is entered only when there is a byte for it, so a value that ends on a
        // boundary adds no empty chunk. With chunks of 4, 6 bytes end at chunk 1, offset 2; 3 more
        // fill that chunk and put one byte in chunk 2. chunkSize must be above 0, or no pass would
        // copy anything.
        if (*offset == chunkSize) {
            if (*current + 1 >= chunks.getCount() && !addChunk(chunks, chunkSize))
                return 1;
            ++*current;
            *offset = 0;
        }
        KoSize n = chunkSize - *offset;
        if (n > len)
            n = len;
        std::memcpy(static_cast<unsigned char*>(chunks.getAt(*current)) + *offset, p, n);
        *offset += n;
        *total += n;
        p += n;
        len -= static_cast<unsigned long>(n);
    }
    return 0;
}

}  // namespace

KoMemorySource* getEmptyDataSource() { return &AnEmptyDataSource; }

// ---------------------------------------------------------------- KoMemorySink

void KoMemorySink::freeMemory()
{
    // Frees the buffer only when own is set; a borrowed one is left to its owner and stays aimed
    // at. A second call finds own at 0 and does nothing.
    if (own && buffer != nullptr)
        ramFreeC(buffer);
    if (own)
        buffer = nullptr;
    own = 0;
}

int KoMemorySink::init()
{
    written = 0;
    truncated = 0;
    return 0;
}

int KoMemorySink::reset() { return init(); }

int KoMemorySink::writeData(const void* data, unsigned long len, int more)
{
    // dataWritten adds to written unchecked, so written may pass capacity and a bare subtraction
    // would wrap. With capacity 10 and 8 written, 5 bytes give room 2: two are copied, the rest
    // dropped and truncated set. The result is still 0, so only truncated tells of the loss.
    KoSize room = capacity > written ? capacity - written : 0;
    KoSize n = len < room ? len : room;
    if (n > 0)
        std::memcpy(static_cast<unsigned char*>(buffer) + written, data, n);
    if (len > n)
        truncated = 1;
    written += n;
    return 0;
}

int KoMemorySink::getData(void** buf, unsigned long* size, int* more)
{
    *buf = buffer;
    *size = static_cast<unsigned long>(capacity);
    *more = 0;
    return 0;
}

int KoMemorySink::dataWritten(unsigned long len, int more)
{
    written += len;
    truncated = more ? 1 : 0;
    return 0;
}

void KoMemorySink::aim(void* buf, KoSize cap)
{
    // Runs first, while own still describes the old buffer. It leaves own at 0, so the new buffer
    // is borrowed.
    freeMemory();
    buffer = buf;
    capacity = cap;
    written = 0;
    truncated = 0;
}

// ---------------------------------------------------------------- KoMemorySource

void KoMemorySource::freeMemory()
{
    if (own && data != nullptr)
        ramFreeC(data);
    if (own)
        data = nullptr;
    own = 0;
}

int KoMemorySource::init()
{
    position = 0;
    return 0;
}

int KoMemorySource::reset() { return init(); }

// Hands out the whole block without reading or moving position, so a repeated call gives the same
// bytes.
int KoMemorySource::getData(const void** out, unsigned long* len, int* more)
{
    *out = data;
    *len = static_cast<unsigned long>(length);
    *more = 0;
    return 0;
}

int KoMemorySource::getData(void* buf, unsigned long size, unsigned long* got, int* more)
{
    KoSize left = length > position ? length - position : 0;
    // Length 10 read in pieces of 4 gives 4, 4 and 2 bytes, with more 1, 1 and 0.
    KoSize n = size < left ? size : left;
    if (n > 0)
        std::memcpy(buf, static_cast<const unsigned char*>(data) + position, n);
    position += n;
    *got = static_cast<unsigned long>(n);
    *more = left > size ? 1 : 0;
    return 0;
}

void KoMemorySource::aim(const void* d, KoSize len)
{
    freeMemory();
    data = d;
    length = len;
    position = 0;
}

// ---------------------------------------------------------------- KoMultiMemorySink

void KoMultiMemorySink::freeMemory()
{
    freeChunks(chunks);
    currentChunk = 0;
    offset = 0;
    total = 0;
}

// Keeps the chunks: with total at 0 the next writeData starts over in the first one. reset frees
// them instead.
int KoMultiMemorySink::init()
{
    currentChunk = 0;
    offset = 0;
    total = 0;
    return 0;
}

int KoMultiMemorySink::reset()
{
    freeMemory();
    return init();
}

int KoMultiMemorySink::writeData(const void* data, unsigned long len, int)
{
    // Without this an empty first write could allocate a chunk.
    if (len == 0)
        return 0;
    return chunkedAppend(chunks, chunkSize, &currentChunk, &offset, &total, static_cast<const unsigned char*>(data),
                         len);
}

int KoMultiMemorySink::getData(void** buf, unsigned long* size, int* more)
{
    if (!addChunk(chunks, chunkSize))
        return 1;
    currentChunk = chunks.getCount() - 1;
    offset = 0;
    *buf = chunks.getAt(currentChunk);
    *size = chunkSize;
    *more = 1;
    return 0;
}

// Follows a getData call, which set offset to 0 in a new chunk. len must not exceed that chunk,
// since chunkedAppend looks for offset equal to chunkSize to move on.
int KoMultiMemorySink::dataWritten(unsigned long len, int)
{
    total += len;
    offset += len;
    return 0;
}

int KoMultiMemorySink::prepareToCache()
{
    freeMemory();
    return 0;
}

// ---------------------------------------------------------------- KoMultiMemorySource

void KoMultiMemorySource::freeMemory()
{
    freeChunks(chunks);
    nextChunk = 0;
    position = 0;
    total = 0;
    offset = 0;
}

int KoMultiMemorySource::init()
{
    nextChunk = 0;
    position = 0;
    total = 0;
    offset = 0;
    return 0;
}

// Reading starts again from the first byte; the data stay.
int KoMultiMemorySource::reset()
{
    nextChunk = 0;
    position = 0;
    return 0;
}

int KoMultiMemorySource::append(const void* data, unsigned long len)
{
    if (len == 0)
        return 0;
    // The chunk holding the last byte. With chunks of 4 and total 4 this is chunk 0 with offset 4,
    // and chunkedAppend then steps to chunk 1; total / chunkSize would already name chunk 1 and
    // the step would skip it.
    KoSize current = total == 0 ? 0 : (total - 1) / chunkSize;
    return chunkedAppend(chunks, chunkSize, &current, &offset, &total, static_cast<const unsigned char*>(data), len);
}

int KoMultiMemorySource::getData(const void** out, unsigned long* len, int* more)
{
    // Goes by whole chunks with nextChunk, apart from the position of the copying getData.
    KoSize start = nextChunk * chunkSize;
    if (start >= total) {
        *out = nullptr;
        *len = 0;
        *more = 0;
        return 0;
    }
    KoSize n = total - start;
    *more = n > chunkSize ? 1 : 0;
    if (n > chunkSize)
        n = chunkSize;
    *out = chunks.getAt(nextChunk);
    *len = static_cast<unsigned long>(n);
    ++nextChunk;
    return 0;
}

int KoMultiMemorySource::getData(void* buf, unsigned long size, unsigned long* got, int* more)
{
    unsigned char* dst = static_cast<unsigned char*>(buf);
    KoSize left = total > position ? total - position : 0;
    KoSize n = size < left ? size : left;
    KoSize done = 0;
    // Splits the copy at chunk boundaries: with chunks of 4, 5 bytes from position 3 come as 1 and
    // 4.
    while (done < n) {
        KoSize index = position / chunkSize;
        KoSize at = position % chunkSize;
        KoSize piece = chunkSize - at;
        if (piece > n - done)
            piece = n - done;
        std::memcpy(dst + done, static_cast<const unsigned char*>(chunks.getAt(index)) + at, piece);
        done += piece;
        position += piece;
    }
    *got = static_cast<unsigned long>(n);
    *more = position < total ? 1 : 0;
    return 0;
}

int KoMultiMemorySource::prepareToCache()
{
    freeMemory();
    return 0;
}
