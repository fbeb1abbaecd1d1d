/*
 * Keeps column values in three parallel temporary streams, one for the bytes, one for 8-byte
 * offsets and one for 8-byte lengths; entry n of the last two locates value n. A store is either
 * written or read, as readMode says: setNextColumnData appends in write mode, getNextColumnData
 * serves in read mode. Without streams both fail, so initialize or load has to come first. save
 * copies the streams into three plain files, and load builds a read-mode store from such files.
 * Streams are deleted here when ownsStreams is set; borrowed ones stay with whoever passed them.
 */
#include "odbc/bulk/xpsttemp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/ramgbvar.h"
#include "platform/boslfile.h"

namespace {

const unsigned short kStreamCache = 32768;
const KoSize kChunk = 65536;

KoTmpFile* newStream()
{
    KoTmpFile* stream = new (std::nothrow) KoTmpFile(kStreamCache, 0);
    if (stream == nullptr)
        ramAddMemoryError();
    return stream;
}

// Writes size bytes of stream from its start to a file opened for writing.
int copyOut(KoTmpFile* stream, std::uint64_t size, const char* name, unsigned char* chunk)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        bosMapError(static_cast<unsigned>(errno), name);
        return 0;
    }
    int ok = 1;
    for (std::uint64_t done = 0; ok && done < size;) {
        // The last piece is whatever remains: 150000 bytes go out as 65536, 65536 and 18928.
        const KoSize n = size - done < kChunk ? static_cast<KoSize>(size - done) : kChunk;
        if (stream->tmpRead(static_cast<KoSize>(done), chunk, n) != 0 ||
            bosFileWrite(fd, -1, chunk, static_cast<unsigned long>(n)) != 0)
            ok = 0;
        done += n;
    }
    // close can report a write error that was held back until then, so its result counts. Its
    // error is mapped only when nothing failed before.
    if (close(fd) != 0 && ok) {
        bosMapError(static_cast<unsigned>(errno), name);
        ok = 0;
    }
    return ok;
}

// Appends the whole file to a new stream; 1 with the stream and its size.
int copyIn(const char* name, KoTmpFile** out, std::uint64_t* size, unsigned char* chunk)
{
    *out = nullptr;
    *size = 0;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        bosMapError(static_cast<unsigned>(errno), name);
        return 0;
    }
    KoTmpFile* stream = newStream();
    int ok = stream != nullptr ? 1 : 0;
    while (ok) {
        ssize_t n = read(fd, chunk, kChunk);
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so the same read is repeated
            // and *size stays right.
            if (errno == EINTR)
                continue;
            bosMapError(static_cast<unsigned>(errno), name);
            ok = 0;
            break;
        }
        if (n > 0 && stream->tmpWrite(static_cast<KoSize>(*size), chunk, static_cast<KoSize>(n)) != 0)
            ok = 0;
        *size += static_cast<std::uint64_t>(n);
        if (static_cast<KoSize>(n) < kChunk)
            break;
    }
    close(fd);
    if (!ok) {
        // stream is null here when newStream failed; deleting null does nothing. *out is still
        // null, so the caller never sees a half-filled stream.
        delete stream;
        return 0;
    }
    *out = stream;
    return 1;
}

}  // namespace

XPstTempData::~XPstTempData() { releaseStreams(); }

// May be called repeatedly, since the pointers are null afterwards. Borrowed streams are merely
// forgotten. Sizes and positions are not touched.
void XPstTempData::releaseStreams()
{
    if (ownsStreams) {
        delete dataStream;
        delete offsetsStream;
        delete lengthsStream;
    }
    dataStream = offsetsStream = lengthsStream = nullptr;
    ownsStreams = false;
}

// The old streams go before the arguments are checked, so a failed call leaves the store without
// streams. For the same reason, streams this store owns must not be passed in: they would be
// deleted first. Borrowed streams have to outlive their use here.
int XPstTempData::initialize(KoTmpFile* data, KoTmpFile* offsets, KoTmpFile* lengths, std::uint64_t dataBytes,
                             std::uint64_t offsetsBytes, std::uint64_t lengthsBytes)
{
    releaseStreams();
    if (data != nullptr || offsets != nullptr || lengths != nullptr) {
        if (data == nullptr || offsets == nullptr || lengths == nullptr)
            return 0;
        dataStream = data;
        offsetsStream = offsets;
        lengthsStream = lengths;
        readMode = true;
    } else {
        dataStream = newStream();
        offsetsStream = newStream();
        lengthsStream = newStream();
        // Set before the null check so that releaseStreams deletes whichever of the three were
        // made.
        ownsStreams = true;
        if (dataStream == nullptr || offsetsStream == nullptr || lengthsStream == nullptr) {
            releaseStreams();
            return 0;
        }
        readMode = false;
    }
    nextDataOffset = lengthsPosition = offsetsPosition = 0;
    dataSize = dataBytes;
    offsetsSize = offsetsBytes;
    lengthsSize = lengthsBytes;
    return 1;
}

// Positions move only after all writes worked, so the next call overwrites the remains of a failed
// one. NULL and empty values add no bytes but still get an offset: after values of 3 bytes, NULL
// and 2 bytes the offsets are 0, 3, 3, the lengths 3, -1, 2, and dataSize is 5.
int XPstTempData::setNextColumnData(const void* bytes, std::int64_t length)
{
    if (readMode || dataStream == nullptr || (length > 0 && bytes == nullptr))
        return 0;
    const std::uint64_t offset = nextDataOffset;
    if (offsetsStream->tmpWrite(static_cast<KoSize>(offsetsPosition), &offset, 8) != 0 ||
        lengthsStream->tmpWrite(static_cast<KoSize>(lengthsPosition), &length, 8) != 0)
        return 0;
    if (length > 0) {
        if (dataStream->writeHuge(static_cast<KoSize>(nextDataOffset), bytes, static_cast<KoSize>(length)) != 0)
            return 0;
        nextDataOffset += static_cast<std::uint64_t>(length);
    }
    offsetsPosition += 8;
    lengthsPosition += 8;
    dataSize = nextDataOffset;
    offsetsSize = offsetsPosition;
    lengthsSize = lengthsPosition;
    return 1;
}

// Both positions advance by 8 only on success, so a call after a failure tries the same entry
// again. The range check compares the size with dataSize - offset, which cannot wrap once offset
// is known not to exceed dataSize: with dataSize 10 and offset 8, a size of 3 is refused because 2
// bytes are left.
int XPstTempData::getNextColumnData(unsigned char** bytes, std::int64_t* length)
{
    if (bytes == nullptr || length == nullptr)
        return 0;
    *bytes = nullptr;
    *length = -1;
    if (!readMode || dataStream == nullptr || offsetsPosition + 8 > offsetsSize || lengthsPosition + 8 > lengthsSize)
        return 0;
    std::uint64_t offset = 0;
    std::int64_t size = 0;
    if (offsetsStream->tmpRead(static_cast<KoSize>(offsetsPosition), &offset, 8) != 0 ||
        lengthsStream->tmpRead(static_cast<KoSize>(lengthsPosition), &size, 8) != 0)
        return 0;
    // Entries that point outside the data are refused, never followed.
    if (size < -1 || (size > 0 && (offset > dataSize || static_cast<std::uint64_t>(size) > dataSize - offset)))
        return 0;
    if (size > 0) {
        unsigned char* copy = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(size)));
        if (copy == nullptr)
            return 0;
        if (dataStream->readHuge(static_cast<KoSize>(offset), copy, static_cast<KoSize>(size)) != 0) {
            ramFreeC(copy);
            return 0;
        }
        *bytes = copy;
    }
    *length = size;
    offsetsPosition += 8;
    lengthsPosition += 8;
    return 1;
}

// One buffer serves the three copies. The first failure stops the chain, and files written before
// it remain.
int XPstTempData::save(const char* dataFile, const char* offsetsFile, const char* lengthsFile)
{
    if (dataFile == nullptr || offsetsFile == nullptr || lengthsFile == nullptr || dataSize == 0 ||
        lengthsSize == 0 || offsetsSize == 0 || dataStream == nullptr)
        return 0;
    unsigned char* chunk = static_cast<unsigned char*>(ramAlloc(kChunk));
    if (chunk == nullptr)
        return 0;
    const int ok = copyOut(offsetsStream, offsetsSize, offsetsFile, chunk) &&
                   copyOut(lengthsStream, lengthsSize, lengthsFile, chunk) &&
                   copyOut(dataStream, dataSize, dataFile, chunk);
    ramFreeC(chunk);
    return ok ? 1 : 0;
}

int XPstTempData::load(const char* dataFile, const char* offsetsFile, const char* lengthsFile)
{
    if (dataFile == nullptr || offsetsFile == nullptr || lengthsFile == nullptr)
        return 0;
    releaseStreams();
    unsigned char* chunk = static_cast<unsigned char*>(ramAlloc(kChunk));
    if (chunk == nullptr)
        return 0;
    // Claimed before the copies so that releaseStreams also deletes the streams of files read
    // before a failure.
    ownsStreams = true;
    const int ok = copyIn(offsetsFile, &offsetsStream, &offsetsSize, chunk) &&
                   copyIn(lengthsFile, &lengthsStream, &lengthsSize, chunk) &&
                   copyIn(dataFile, &dataStream, &dataSize, chunk);
    ramFreeC(chunk);
    if (!ok) {
        releaseStreams();
        // Sizes counted by the copies that did run must not outlive their streams.
        dataSize = offsetsSize = lengthsSize = 0;
        return 0;
    }
    readMode = true;
    nextDataOffset = offsetsPosition = lengthsPosition = 0;
    return 1;
}
