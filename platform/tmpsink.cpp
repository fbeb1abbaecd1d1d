// Temporary-file sink and source.
#include "platform/tmpsink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ramgbvar.h"
#include "platform/boslfile.h"

namespace {

int openTemp(char* name, int* fd)
{
    if (name[0] == 0)
        return bosFileOpen(name, KO_TMPSINK_NAME_SIZE, BOS_OPEN_RDWR | BOS_OPEN_TEMP, fd);
    return bosFileOpen(name, KO_TMPSINK_NAME_SIZE, BOS_OPEN_RDWR, fd);
}

}  // namespace

// ---------------------------------------------------------------- KoTmpFileSink

KoTmpFileSink::KoTmpFileSink(unsigned long cap) : KoDataSink(KO_SINK_TMPFILE), capacity(cap ? cap : 1) {}

int KoTmpFileSink::openFile()
{
    if (fileHandle != 0)
        return 0;
    if (openTemp(fileName, &fileHandle) != 0) {
        fileHandle = 0;
        return 1;
    }
    return 0;
}

void KoTmpFileSink::closeFile()
{
    if (fileHandle != 0)
        bosFileClose(fileHandle);
    fileHandle = 0;
}

int KoTmpFileSink::flushBuffer(const unsigned char* data, unsigned long length)
{
    if (openFile() != 0)
        return 1;
    if (bosFileWrite(fileHandle, static_cast<std::int64_t>(fileBytes), data, length) != 0)
        return 1;
    fileBytes += length;
    return 0;
}

void KoTmpFileSink::freeMemory()
{
    ramFreeC(buffer);
    buffer = nullptr;
    closeFile();
    if (fileName[0] != 0)
        bosFileDelete(fileName);
    fileName[0] = 0;
    fill = 0;
    total = 0;
    fileBytes = 0;
}

int KoTmpFileSink::init()
{
    fill = 0;
    total = 0;
    fileBytes = 0;
    return 0;
}

int KoTmpFileSink::reset()
{
    // A value abandoned midway must not leave its file position behind.
    closeFile();
    return init();
}

int KoTmpFileSink::writeData(const void* data, unsigned long length, int more)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (buffer == nullptr) {
        buffer = static_cast<unsigned char*>(ramAlloc(capacity));
        if (buffer == nullptr)
            return 1;
    }
    total += length;
    while (length > capacity - fill) {
        if (fill > 0) {
            unsigned long n = capacity - fill;
            std::memcpy(buffer + fill, p, n);
            p += n;
            length -= n;
            if (flushBuffer(buffer, capacity) != 0)
                return 1;
        } else {
            if (flushBuffer(p, capacity) != 0)
                return 1;
            p += capacity;
            length -= capacity;
        }
        fill = 0;
    }
    if (fileHandle == 0 || more || fill > 0) {
        if (length > 0)
            std::memcpy(buffer + fill, p, length);
        fill += length;
        if (!more && fileHandle != 0) {
            if (flushBuffer(buffer, fill) != 0)
                return 1;
            fill = 0;
        }
    } else if (length > 0) {
        if (flushBuffer(p, length) != 0)
            return 1;
    }
    if (!more)
        closeFile();
    return 0;
}

int KoTmpFileSink::getData(void** pointer, unsigned long* room, int* more)
{
    if (buffer == nullptr) {
        buffer = static_cast<unsigned char*>(ramAlloc(capacity));
        if (buffer == nullptr)
            return 1;
    }
    if (fill == capacity) {
        if (flushBuffer(buffer, fill) != 0)
            return 1;
        fill = 0;
    }
    *pointer = buffer + fill;
    *room = capacity - fill;
    *more = 1;
    return 0;
}

int KoTmpFileSink::dataWritten(unsigned long length, int more)
{
    fill += length;
    total += length;
    if (!more && fileHandle != 0) {
        if (fill > 0 && flushBuffer(buffer, fill) != 0)
            return 1;
        fill = 0;
        closeFile();
    }
    return 0;
}

int KoTmpFileSink::prepareToCache()
{
    int rc = 0;
    if (fileHandle != 0) {
        rc = bosFileTruncate(fileHandle, 0);
        closeFile();
    } else if (fileName[0] != 0) {
        rc = bosFileTruncate(fileName, 0);
    }
    init();
    return rc;
}

int KoTmpFileSink::getDataSource(KoTmpFileSource* source)
{
    int handle = 0;
    if (total > capacity) {
        if (fileHandle != 0) {
            if (bosFileSeek(fileHandle, 0, SEEK_SET) < 0) {
                bosMapError(static_cast<unsigned>(errno), fileName);
                return 1;
            }
        } else if (openFile() != 0) {
            return 1;
        }
        handle = fileHandle;
    }
    source->freeMemory();
    source->buffer = buffer;
    source->blockSize = capacity;
    source->fileHandle = handle;
    source->total = total;
    source->position = 0;
    source->chunksRead = 0;
    source->fileName[0] = 0;
    source->borrowed = 1;
    source->loadedChunk = handle != 0 ? -1 : 0;
    return 0;
}

// ---------------------------------------------------------------- KoTmpFileSource

KoTmpFileSource::KoTmpFileSource(unsigned long block) : KoDataSource(KO_SOURCE_TMPFILE), blockSize(block ? block : 1) {}

void KoTmpFileSource::freeMemory()
{
    if (borrowed) {
        // The buffer and the file belong to the sink the data came from.
        buffer = nullptr;
        borrowed = 0;
    } else {
        ramFreeC(buffer);
        buffer = nullptr;
        if (fileHandle != 0)
            bosFileClose(fileHandle);
        if (fileName[0] != 0)
            bosFileDelete(fileName);
        fileName[0] = 0;
    }
    fileHandle = 0;
    loadedChunk = -1;
}

int KoTmpFileSource::init()
{
    total = 0;
    position = 0;
    chunksRead = 0;
    loadedChunk = inFile() ? -1 : 0;
    return 0;
}

int KoTmpFileSource::reset()
{
    position = 0;
    chunksRead = 0;
    if (inFile())
        loadedChunk = -1;
    return 0;
}

int KoTmpFileSource::prepareToCache()
{
    freeMemory();
    return 0;
}

int KoTmpFileSource::loadChunk(KoSize index)
{
    if (!inFile() || loadedChunk == static_cast<std::int64_t>(index))
        return 0;
    if (fileHandle == 0 && bosFileOpen(fileName, KO_TMPSINK_NAME_SIZE, BOS_OPEN_RDWR, &fileHandle) != 0) {
        fileHandle = 0;
        return 1;
    }
    if (buffer == nullptr) {
        buffer = static_cast<unsigned char*>(ramAlloc(blockSize));
        if (buffer == nullptr)
            return 1;
    }
    KoSize start = index * blockSize;
    KoSize n = total - start < blockSize ? total - start : blockSize;
    unsigned long got = 0;
    loadedChunk = -1;
    if (bosFileRead(fileHandle, static_cast<std::int64_t>(start), buffer, static_cast<unsigned long>(n), &got) != 0)
        return 1;
    if (got != n) {
        bosMapError(EIO, fileName);
        return 1;
    }
    loadedChunk = static_cast<std::int64_t>(index);
    return 0;
}

int KoTmpFileSource::getData(const void** pointer, unsigned long* length, int* more)
{
    *pointer = nullptr;
    *length = 0;
    *more = 0;
    if (chunksRead * blockSize >= total)
        return 0;
    if (!inFile()) {
        *pointer = buffer;
        *length = static_cast<unsigned long>(total);
        chunksRead = (total + blockSize - 1) / blockSize;
        return 0;
    }
    if (loadChunk(chunksRead) != 0)
        return 1;
    KoSize start = chunksRead * blockSize;
    KoSize n = total - start < blockSize ? total - start : blockSize;
    *pointer = buffer;
    *length = static_cast<unsigned long>(n);
    *more = start + n < total ? 1 : 0;
    ++chunksRead;
    return 0;
}

int KoTmpFileSource::getData(void* destination, unsigned long length, unsigned long* copied, int* more)
{
    unsigned char* out = static_cast<unsigned char*>(destination);
    KoSize left = total > position ? total - position : 0;
    KoSize n = length < left ? length : left;
    KoSize done = 0;
    while (done < n) {
        KoSize at = position;
        KoSize piece = n - done;
        const unsigned char* from;
        if (inFile()) {
            if (loadChunk(at / blockSize) != 0)
                return 1;
            KoSize inChunk = at % blockSize;
            if (piece > blockSize - inChunk)
                piece = blockSize - inChunk;
            from = buffer + inChunk;
        } else {
            from = buffer + at;
        }
        std::memcpy(out + done, from, piece);
        done += piece;
        position += piece;
    }
    *copied = static_cast<unsigned long>(n);
    *more = position < total ? 1 : 0;
    return 0;
}

int KoTmpFileSource::setLocation(KoSize pos)
{
    if (pos > total) {
        bosMapError(EINVAL, fileName);
        return 1;
    }
    position = pos;
    if (inFile() && pos < total)
        return loadChunk(pos / blockSize);
    return 0;
}

int KoTmpFileSource::getDataPtr(const void** pointer, unsigned long maxLength, unsigned long* got, int* more)
{
    KoSize left = total > position ? total - position : 0;
    KoSize inChunk = inFile() ? position % blockSize : position;
    KoSize chunkLeft = inFile() ? blockSize - inChunk : left;
    KoSize n = maxLength;
    if (n > chunkLeft)
        n = chunkLeft;
    if (n > left)
        n = left;
    if (inFile() && n > 0 && loadChunk(position / blockSize) != 0)
        return 1;
    *pointer = buffer + inChunk;
    *got = static_cast<unsigned long>(n);
    position += n;
    *more = position < total ? 1 : 0;
    return n < maxLength ? 1 : 0;
}

int KoTmpFileSource::resetForAppend()
{
    if (borrowed) {
        buffer = nullptr;
        borrowed = 0;
        fileHandle = 0;
    }
    if (fileHandle != 0)
        bosFileClose(fileHandle);
    fileHandle = 0;
    if (fileName[0] != 0)
        bosFileDelete(fileName);
    fileName[0] = 0;
    total = 0;
    position = 0;
    chunksRead = 0;
    loadedChunk = 0;
    return 0;
}

int KoTmpFileSource::append(const void* data, unsigned long length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (buffer == nullptr) {
        buffer = static_cast<unsigned char*>(ramAlloc(blockSize));
        if (buffer == nullptr)
            return 1;
    }
    while (length > 0) {
        if (position == blockSize) {
            if (fileHandle == 0 && openTemp(fileName, &fileHandle) != 0) {
                fileHandle = 0;
                return 1;
            }
            if (bosFileWrite(fileHandle, static_cast<std::int64_t>(total - blockSize), buffer, blockSize) != 0)
                return 1;
            position = 0;
        }
        KoSize n = blockSize - position < length ? blockSize - position : length;
        std::memcpy(buffer + position, p, n);
        position += n;
        total += n;
        p += n;
        length -= static_cast<unsigned long>(n);
    }
    return 0;
}

int KoTmpFileSource::done()
{
    if (fileHandle != 0 && position > 0) {
        if (bosFileWrite(fileHandle, static_cast<std::int64_t>(total - position), buffer,
                         static_cast<unsigned long>(position)) != 0)
            return 1;
    }
    position = 0;
    chunksRead = 0;
    loadedChunk = inFile() ? -1 : 0;
    return 0;
}
