// Block temporary store.
#include "platform/blktmpfile.h"

#include <cerrno>
#include <cstring>

#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/kosock.h"
#include "core/koerror.h"
#include "core/komsgno.h"

namespace {

// Keeps a growing run of bytes with its newest part in two equal memory blocks and everything
// older in a temporary file. The offsets run in one line: first the file up to fileLength, then
// the block that is not current, then the current block; append moves data along that line, and
// read, write and tmpPointer pick the piece by offset. The read cache and the pointer buffer are
// copies of file ranges only, so changes to the file must patch or drop them. Edits made through
// tmpPointer reach the file at the next flushPointer. Integers are read at position, which
// appending also moves, so a caller sets it before reading back.
const unsigned kNameSize = 1025;

KoSize minSize(KoSize a, KoSize b) { return a < b ? a : b; }

}  // namespace

// A block size of 0 becomes 1, since append would otherwise find no room on every pass and loop
// forever.
BlkTmpFile::BlkTmpFile(KoSize bs) : blockSize(bs ? bs : 1) {}

BlkTmpFile::~BlkTmpFile()
{
    clearAndClose();
    ramFreeC(blocks[0].data);
    ramFreeC(blocks[1].data);
    ramFreeC(pointerBuffer);
    ramFreeC(readCache);
}

int BlkTmpFile::initialize(unsigned short order)
{
    byteOrder = order;
    swapBytes = order ? 1 : 0;
    currentBlock = 0;
    for (Block& b : blocks) {
        // A block that is already allocated is kept, so a second call does not leak it. If the
        // second allocation fails, the first block stays with the object and the destructor frees
        // it.
        if (b.data == nullptr) {
            b.data = static_cast<unsigned char*>(ramAlloc(blockSize));
            if (b.data == nullptr)
                return 1;
        }
    }
    return 0;
}

int BlkTmpFile::createFile()
{
    // The file is opened on first need, and handle 0 means there is none. That works because
    // bosFileOpen moves a descriptor away from 0.
    if (fileHandle != 0)
        return 0;
    // filePath is null here, so the call allocates the name and this object owns it until
    // clearAndClose frees it.
    return bosOpenTempStore(&filePath, kNameSize, &fileHandle);
}

int BlkTmpFile::append(const void* data, KoSize length)
{
    // A store that was not initialised gets its blocks on the first append.
    if (blocks[0].data == nullptr && initialize(byteOrder) != 0)
        return 1;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Each pass fills the current block and changes over to the other. With 8-byte blocks,
    // appending 20 bytes to an empty store leaves bytes 0-7 in the file, 8-15 in blocks[1] and
    // 16-19 in blocks[0].
    for (;;) {
        Block& cur = blocks[currentBlock];
        KoSize room = blockSize - cur.used;
        // Data that fill the block exactly stay in memory; the change of block waits for the next
        // byte that does not fit.
        if (length <= room) {
            if (length > 0)
                std::memcpy(cur.data + cur.used, p, length);
            cur.used += length;
            size += length;
            position += length;
            return 0;
        }
        if (createFile() != 0)
            return 1;
        Block& other = blocks[1 - currentBlock];
        if (other.used > 0) {
            // The other block holds the bytes that directly follow the file, so writing it at
            // fileLength keeps the file free of gaps. It must go out before the change below makes
            // it the block to fill.
            if (bosFileWrite(fileHandle, static_cast<std::int64_t>(fileLength), other.data,
                             static_cast<unsigned long>(other.used)) != 0)
                return 1;
            fileLength += other.used;
            other.used = 0;
        }
        std::memcpy(cur.data + cur.used, p, room);
        cur.used = blockSize;
        size += room;
        position += room;
        p += room;
        length -= room;
        other.start = cur.start + blockSize;
        currentBlock = 1 - currentBlock;
    }
}

int BlkTmpFile::readFile(KoSize offset, unsigned char* buffer, KoSize length)
{
    if (createFile() != 0)
        return 1;
    unsigned long got = 0;
    if (bosFileRead(fileHandle, static_cast<std::int64_t>(offset), buffer, static_cast<unsigned long>(length), &got) != 0)
        return 1;
    // A short count means the file holds less than fileLength promises, which is reported as an
    // I/O error instead of handing back a partly filled buffer.
    if (got != length) {
        bosMapError(EIO, filePath);
        return 1;
    }
    return 0;
}

int BlkTmpFile::write(KoSize offset, const void* data, KoSize length)
{
    if (offset == size)
        return append(data, length);
    if (offset > size) {
        // A gap would leave bytes that nobody wrote.
        bosMapError(EINVAL, filePath != nullptr ? filePath : "");
        return 1;
    }
    // Pending edits in the pointer buffer go out first, so that the new data win where both cover
    // the same bytes. The buffer is then dropped: a pointer handed out earlier no longer leads to
    // the file.
    if (flushPointer() != 0)
        return 1;
    pointerLength = 0;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (offset < fileLength) {
        KoSize n = minSize(length, fileLength - offset);
        // Only the overlap with the read cache is patched. If the cache holds 100-199 and 50 bytes
        // are written at 180, the first 20 bytes go to cache position 80.
        if (readCacheLength > 0 && offset < readCacheOffset + readCacheLength && offset + n > readCacheOffset) {
            KoSize from = offset > readCacheOffset ? offset : readCacheOffset;
            KoSize to = minSize(offset + n, readCacheOffset + readCacheLength);
            std::memcpy(readCache + (from - readCacheOffset), p + (from - offset), to - from);
        }
        if (createFile() != 0)
            return 1;
        if (bosFileWrite(fileHandle, static_cast<std::int64_t>(offset), p, static_cast<unsigned long>(n)) != 0)
            return 1;
        p += n;
        offset += n;
        length -= n;
        if (length == 0)
            return 0;
    }
    Block& other = blocks[1 - currentBlock];
    // Whatever the file part left over continues here, as offset now stands at the first byte held
    // in memory.
    if (other.used > 0 && offset >= other.start && offset < other.start + other.used) {
        KoSize n = minSize(length, other.start + other.used - offset);
        std::memcpy(other.data + (offset - other.start), p, n);
        p += n;
        offset += n;
        length -= n;
        if (length == 0)
            return 0;
    }
    Block& cur = blocks[currentBlock];
    KoSize at = offset - cur.start;
    if (at + length <= blockSize) {
        std::memcpy(cur.data + at, p, length);
        // Only the part past the old end adds to size. With 4 bytes used, 4 bytes written at
        // position 2 end at 6 and add 2.
        if (at + length > cur.used) {
            size += at + length - cur.used;
            cur.used = at + length;
        }
        return 0;
    }
    // The range runs past the block, so the bytes already there are overwritten and the rest is
    // left to append, which knows how to move blocks to the file. As used never exceeds blockSize,
    // the rest is never empty.
    KoSize n = cur.used - at;
    std::memcpy(cur.data + at, p, n);
    return append(p + n, length - n);
}

int BlkTmpFile::read(KoSize offset, void* buffer, KoSize length)
{
    // Comparing length with size - offset avoids the sum offset + length, which could wrap round
    // for huge values.
    if (offset > size || length > size - offset) {
        bosMapError(EINVAL, filePath != nullptr ? filePath : "");
        return 1;
    }
    if (flushPointer() != 0)
        return 1;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (length > 0 && offset < fileLength) {
        if (readCacheLength > 0 && offset >= readCacheOffset && offset < readCacheOffset + readCacheLength) {
            KoSize n = minSize(length, readCacheOffset + readCacheLength - offset);
            std::memcpy(out, readCache + (offset - readCacheOffset), n);
            out += n;
            offset += n;
            length -= n;
            continue;
        }
        KoSize inFile = fileLength - offset;
        KoSize want = minSize(length, inFile);
        // Otherwise a whole chunk is cached from offset on, and the next pass serves the request
        // from it. With 4096-byte blocks and 10000 bytes in the file, reading 8 bytes at 9000
        // caches 9000-9999.
        if (want > blockSize || length > inFile) {
            // Large parts, and a range that goes on past the file, are read directly.
            if (readFile(offset, out, want) != 0)
                return 1;
            out += want;
            offset += want;
            length -= want;
            continue;
        }
        if (readCache == nullptr) {
            readCache = static_cast<unsigned char*>(ramAlloc(blockSize));
            if (readCache == nullptr)
                return 1;
        }
        KoSize chunk = minSize(blockSize, inFile);
        // The cache counts as empty while it is being refilled, so a failed read cannot leave old
        // offsets describing new bytes.
        readCacheLength = 0;
        if (readFile(offset, readCache, chunk) != 0)
            return 1;
        readCacheOffset = offset;
        readCacheLength = chunk;
    }
    // The older block comes first because offset only moves forward; in the other order a range
    // spanning both blocks would miss its first part.
    for (unsigned k = 0; k < 2 && length > 0; ++k) {
        Block& b = blocks[k == 0 ? 1 - currentBlock : currentBlock];
        if (b.used == 0 || offset < b.start || offset >= b.start + b.used)
            continue;
        KoSize n = minSize(length, b.start + b.used - offset);
        std::memcpy(out, b.data + (offset - b.start), n);
        out += n;
        offset += n;
        length -= n;
    }
    if (length > 0) {
        bosMapError(EINVAL, filePath != nullptr ? filePath : "");
        return 1;
    }
    return 0;
}

void BlkTmpFile::clear()
{
    // Memory, file handle and path are kept for reuse. Edits still waiting in the pointer buffer
    // are discarded, not written.
    for (Block& b : blocks) {
        b.used = 0;
        b.start = 0;
    }
    currentBlock = 0;
    size = 0;
    position = 0;
    pointerLength = 0;
    pointerOffset = 0;
    pointerDirty = 0;
    readCacheLength = 0;
    readCacheOffset = 0;
    if (fileLength > 0 && fileHandle != 0)
        bosFileTruncate(fileHandle, 0);
    fileLength = 0;
}

void BlkTmpFile::clearAndClose()
{
    // The store stays usable afterwards: the blocks remain allocated and the next overflow opens a
    // new file.
    clear();
    if (fileHandle != 0)
        bosFileClose(fileHandle);
    fileHandle = 0;
    if (filePath != nullptr) {
        bosFileDelete(filePath);
        ramFreeC(filePath);
        // The path must be null again, because bosOpenTempStore opens a non-null name instead of
        // making a new one.
        filePath = nullptr;
    }
}

int BlkTmpFile::appendOrdered(std::uint64_t v, unsigned bytes)
{
    unsigned char b[8];
    for (unsigned i = 0; i < bytes; ++i) {
        // Shifting the value makes the stored order independent of the machine. The 2-byte value
        // 0x1234 is stored as 12 34 when swapBytes is set and as 34 12 when it is not.
        unsigned shift = swapBytes ? 8 * (bytes - 1 - i) : 8 * i;
        b[i] = static_cast<unsigned char>(v >> shift);
    }
    return append(b, bytes);
}

int BlkTmpFile::appendInt8(std::uint8_t v) { return append(&v, 1); }
int BlkTmpFile::appendInt16(std::uint16_t v) { return appendOrdered(v, 2); }
int BlkTmpFile::appendInt32(std::uint32_t v) { return appendOrdered(v, 4); }
int BlkTmpFile::appendInt64(std::uint64_t v) { return appendOrdered(v, 8); }

int BlkTmpFile::readAtPosition(void* out, unsigned bytes)
{
    // position moves only after a successful read, so a failed one leaves it where it was.
    if (read(position, out, bytes) != 0)
        return 1;
    position += bytes;
    return 0;
}

namespace {

// Value of the stored bytes, which are big-endian when swapped is set.
std::uint64_t decode(const unsigned char* b, unsigned bytes, bool bigEndian)
{
    // Reverses appendOrdered. Each byte is widened before the shift, as shifting a plain int by 32
    // or more is undefined.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(b[i]) << (bigEndian ? 8 * (bytes - 1 - i) : 8 * i);
    return v;
}

// The value with its bytes reversed, so that its memory image is big-endian.
std::uint64_t toBigEndianImage(std::uint64_t v, unsigned bytes)
{
    // For 2 bytes, 0x1234 becomes 0x3412, which a little-endian machine holds in memory as 12 34.
    std::uint64_t r = 0;
    for (unsigned i = 0; i < bytes; ++i)
        r |= ((v >> (8 * i)) & 0xFF) << (8 * (bytes - 1 - i));
    return r;
}

}  // namespace

int BlkTmpFile::readInt16(std::uint16_t* v)
{
    // decode follows swapBytes, so the setting must be the one in force when the value was
    // appended. On failure *v is left untouched.
    unsigned char b[2];
    if (readAtPosition(b, 2) != 0)
        return 1;
    *v = static_cast<std::uint16_t>(decode(b, 2, swapBytes != 0));
    return 0;
}

int BlkTmpFile::readInt32(std::uint32_t* v)
{
    unsigned char b[4];
    if (readAtPosition(b, 4) != 0)
        return 1;
    *v = static_cast<std::uint32_t>(decode(b, 4, swapBytes != 0));
    return 0;
}

int BlkTmpFile::readInt64(std::uint64_t* v)
{
    unsigned char b[8];
    if (readAtPosition(b, 8) != 0)
        return 1;
    *v = decode(b, 8, swapBytes != 0);
    return 0;
}

int BlkTmpFile::readBEInt16(std::uint16_t* v)
{
    // Going through the plain value first makes the result independent of the order used in the
    // store.
    std::uint16_t x;
    if (readInt16(&x) != 0)
        return 1;
    *v = static_cast<std::uint16_t>(toBigEndianImage(x, 2));
    return 0;
}

int BlkTmpFile::readBEInt32(std::uint32_t* v)
{
    std::uint32_t x;
    if (readInt32(&x) != 0)
        return 1;
    *v = static_cast<std::uint32_t>(toBigEndianImage(x, 4));
    return 0;
}

int BlkTmpFile::readBEInt64(std::uint64_t* v)
{
    std::uint64_t x;
    if (readInt64(&x) != 0)
        return 1;
    *v = toBigEndianImage(x, 8);
    return 0;
}

int BlkTmpFile::flushPointer()
{
    if (!pointerDirty || pointerLength == 0)
        return 0;
    pointerDirty = 0;
    if (createFile() != 0)
        return 1;
    if (bosFileWrite(fileHandle, static_cast<std::int64_t>(pointerOffset), pointerBuffer,
                     static_cast<unsigned long>(pointerLength)) != 0)
        return 1;
    // The range just written may overlap the read cache, so the cache is dropped and filled again
    // on demand.
    readCacheLength = 0;
    return 0;
}

int BlkTmpFile::tmpPointer(KoSize offset, void** pointer, KoSize* available, unsigned short forWrite)
{
    if (offset >= size) {
        bosMapError(EINVAL, filePath != nullptr ? filePath : "");
        return 1;
    }
    // Bytes in memory are handed out in place, so an edit takes effect at once whatever forWrite
    // says. *available stops at the end of the block, which is why callers loop for longer ranges.
    for (Block& b : blocks) {
        if (b.used > 0 && offset >= b.start && offset < b.start + b.used) {
            *pointer = b.data + (offset - b.start);
            *available = b.start + b.used - offset;
            return 0;
        }
    }
    // There is one pointer buffer, so the next file range overwrites it: earlier edits are written
    // out now and the earlier pointer stops being valid for its old offset.
    if (flushPointer() != 0)
        return 1;
    if (pointerBuffer == nullptr) {
        pointerBuffer = static_cast<unsigned char*>(ramAlloc(blockSize));
        if (pointerBuffer == nullptr)
            return 1;
    }
    KoSize n = minSize(blockSize, fileLength - offset);
    pointerLength = 0;
    if (readFile(offset, pointerBuffer, n) != 0)
        return 1;
    pointerOffset = offset;
    pointerLength = n;
    // Only the exact value 1 asks for write-back, and it happens at a later flushPointer, not when
    // the caller is done editing.
    pointerDirty = forWrite == 1 ? 1 : 0;
    *pointer = pointerBuffer;
    *available = n;
    return 0;
}

int BlkTmpFile::copy(KoSize offset, BlkTmpFile* src, KoSize length)
{
    while (length > 0) {
        void* p = nullptr;
        KoSize avail = 0;
        // src must be another store, because append may refill the very block that p points into.
        // Pieces copied before a failure stay appended.
        if (src->tmpPointer(offset, &p, &avail, 0) != 0)
            return 1;
        KoSize n = minSize(avail, length);
        if (append(p, n) != 0)
            return 1;
        offset += n;
        length -= n;
    }
    return 0;
}

int BlkTmpFile::appendFromWire(KoSock* socket, KoSize count, int, int wait, int* closed)
{
    const KoSize piece = 32768;
    unsigned char* buffer = count > 0 ? static_cast<unsigned char*>(ramAlloc(count < piece ? count : piece)) : nullptr;
    if (count > 0 && buffer == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    int rc = 0;
    while (count > 0) {
        unsigned long received = 0;
        const int got = socket->readPipe(buffer, static_cast<unsigned long>(minSize(count, piece)), &received, wait);
        // Nothing was taken, so count stays the same and the same receive is tried again.
        if (got == -2)
            continue;
        // With closed given, an early end still returns 0, so the caller must test *closed. It is
        // only ever set to 1 here and needs clearing beforehand.
        if (got == -3 || (got == 0 && received == 0)) {
            if (closed != nullptr)
                *closed = 1;
            else
                rc = 1;
            break;
        }
        // A count larger than was asked for is refused before append, which would otherwise read
        // past the buffer.
        if (got != 0 || received > minSize(count, piece) || append(buffer, received) != 0) {
            rc = 1;
            break;
        }
        count -= received;
    }
    ramFreeC(buffer);
    return rc;
}

int BlkTmpFile::writeToWire(KoSize offset, KoSock* socket, KoSize length, int)
{
    while (length > 0) {
        void* p = nullptr;
        KoSize avail = 0;
        // Tested before tmpPointer, which would report the same case as an invalid argument and
        // not as a network underflow.
        if (offset >= size) {
            addError(KO_MSG_NET_WRITE_UNDERFLOW);
            return 1;
        }
        if (tmpPointer(offset, &p, &avail, 0) != 0)
            return 1;
        const KoSize n = minSize(avail, length);
        if (n == 0) {
            addError(KO_MSG_NET_WRITE_UNDERFLOW);
            return 1;
        }
        if (socket->writePipe(static_cast<const unsigned char*>(p), static_cast<unsigned long>(n), 0) != 0)
            return 1;
        offset += n;
        length -= n;
    }
    return 0;
}

int BlkTmpFile::truncate(KoSize newSize)
{
    // This only shortens; a larger size is accepted and changes nothing.
    if (newSize >= size)
        return 0;
    if (flushPointer() != 0)
        return 1;
    pointerLength = 0;
    readCacheLength = 0;
    Block& cur = blocks[currentBlock];
    Block& other = blocks[1 - currentBlock];
    // Take 8-byte blocks with 0-15 in the file, 16-23 in the other block and 24-27 in the current
    // one. A new size of 26 just leaves 2 bytes used here, while 20 empties this block and makes
    // the other current with 4 bytes.
    if (newSize >= cur.start && (cur.used > 0 || other.used == 0)) {
        cur.used = newSize - cur.start;
    } else if (other.used > 0 && newSize >= other.start) {
        other.used = newSize - other.start;
        cur.used = 0;
        currentBlock = 1 - currentBlock;
    } else {
        // The cut falls inside the file. A new size of 13 with 8-byte blocks gives a tail start of
        // 8 and a tail of 5, read back into memory so that the file again ends on a block boundary
        // where append goes on.
        KoSize tailStart = blockSize * (newSize / blockSize);
        KoSize tail = newSize - tailStart;
        Block& into = blocks[0];
        // The tail is read before the file is cut, since those bytes exist nowhere else.
        if (tail > 0 && readFile(tailStart, into.data, tail) != 0)
            return 1;
        into.used = tail;
        into.start = tailStart;
        blocks[1].used = 0;
        blocks[1].start = tailStart;
        currentBlock = 0;
        fileLength = tailStart;
        if (fileHandle != 0 && bosFileTruncate(fileHandle, static_cast<std::int64_t>(tailStart)) != 0)
            return 1;
    }
    size = newSize;
    position = newSize;
    return 0;
}

int KoBlkTmpFileConverter::storePointer(KoSize offset, const unsigned char** pointer, KoSize* available)
{
    *pointer = nullptr;
    *available = 0;
    // The end of the input is a success with a null pointer and 0 available; 1 is kept for a
    // failed tmpPointer.
    if (inputStore == nullptr || offset >= inputStore->size)
        return 0;
    void* p = nullptr;
    if (inputStore->tmpPointer(offset, &p, available, 0) != 0)
        return 1;
    *pointer = static_cast<const unsigned char*>(p);
    return 0;
}
