// Temporary-file sink and source.
#include "platform/tmpsink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/charconv.h"
#include "core/komsgno.h"
#include "core/koerror.h"
#include "core/memfile.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"
#include "platform/boslfile.h"
#include "platform/kotmpfile.h"

// ---------------------------------------------------------------- KoTmpFileSink

KoTmpFileSink::KoTmpFileSink(unsigned long cap) : KoDataSink(KO_SINK_TMPFILE), capacity(cap ? cap : 1) {}

// Does nothing while a handle is open. closeFile keeps fileName, and getDataSource relies on this
// call to open the same file again for reading.
int KoTmpFileSink::openFile()
{
    if (fileHandle != 0)
        return 0;
    return bosOpenTempStore(fileName, KO_TMPSINK_NAME_SIZE, &fileHandle);
}

// Only the handle goes. The name and fileBytes stay, so what was written can still be read back;
// freeMemory is what deletes the file.
void KoTmpFileSink::closeFile()
{
    if (fileHandle != 0)
        bosFileClose(fileHandle);
    fileHandle = 0;
}

// Appends at fileBytes, which moves on only after a successful write and so marks the end of the
// good data. The data may be the caller's own memory as well as the buffer, so resetting fill is
// left to the caller.
int KoTmpFileSink::flushBuffer(const unsigned char* data, unsigned long length)
{
    if (openFile() != 0)
        return 1;
    if (bosFileWrite(fileHandle, static_cast<std::int64_t>(fileBytes), data, length) != 0)
        return 1;
    fileBytes += length;
    return 0;
}

// Returns the sink to its unused state: the handle is closed before the file is deleted, and the
// buffer is allocated again when writeData or getData next needs it.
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

// Resets the counters only. Buffer and file are kept, and the next value overwrites the file from
// offset 0.
int KoTmpFileSink::init()
{
    restRefused = 0;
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

// Collects data in one block and spills full blocks to the file. With capacity 10 and fill 4, 25
// more bytes go as 6 to complete the block, 10 written directly and 9 left in the buffer. The call
// with more == 0 ends the value and closes the file.
int KoTmpFileSink::writeData(const void* data, unsigned long length, int more)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (buffer == nullptr) {
        buffer = static_cast<unsigned char*>(ramAlloc(capacity));
        if (buffer == nullptr)
            return 1;
    }
    total += length;
    // The comparison is strict, so data that exactly fill the block stay in memory and a value of
    // just capacity bytes needs no file.
    while (length > capacity - fill) {
        if (fill > 0) {
            unsigned long n = capacity - fill;
            std::memcpy(buffer + fill, p, n);
            p += n;
            length -= n;
            if (flushBuffer(buffer, capacity) != 0)
                return 1;
        } else {
            // With an empty buffer a whole block goes out straight from the caller's memory, which
            // saves a copy.
            if (flushBuffer(p, capacity) != 0)
                return 1;
            p += capacity;
            length -= capacity;
        }
        fill = 0;
    }
    // The rest is buffered if there is no file, more is to come, or bytes are already waiting that
    // must precede it. Otherwise it is the last piece after an empty buffer and can be written
    // directly.
    if (fileHandle == 0 || more || fill > 0) {
        if (length > 0)
            std::memcpy(buffer + fill, p, length);
        fill += length;
        // Once a file is open the tail has to go there too, because getDataSource then reads the
        // value from the file alone.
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

// Lends the free part of the buffer for the caller to fill; dataWritten must follow with the
// number of bytes used. This pair avoids the copy that writeData makes.
int KoTmpFileSink::getData(void** pointer, unsigned long* room, int* more)
{
    if (buffer == nullptr) {
        buffer = static_cast<unsigned char*>(ramAlloc(capacity));
        if (buffer == nullptr)
            return 1;
    }
    // A lent rest that went back empty was too small for what comes next:
    // what the buffer holds goes to the file and a whole block is lent.
    if (fill == capacity || (restRefused && fill > 0)) {
        // With capacity 10 and fill 8, a refused rest of 2 sends the 8 bytes out early and then
        // lends all 10. fileBytes can thus be above zero although total is still within capacity.
        if (flushBuffer(buffer, fill) != 0)
            return 1;
        fill = 0;
    }
    restRefused = 0;
    *pointer = buffer + fill;
    *room = capacity - fill;
    *more = 1;
    return 0;
}

// Takes over what the caller put into the room lent by getData. The length is not checked, so it
// must not exceed that room.
int KoTmpFileSink::dataWritten(unsigned long length, int more)
{
    // Nothing written although more is to come means the lent room was too small; the next getData
    // acts on it.
    restRefused = length == 0 && more ? 1 : 0;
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

// Empties the sink but keeps its file for later use, truncating through the handle if one is open
// and by name otherwise. The counters are reset even if the truncation fails, and its result is
// passed on.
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

// Lends buffer and handle to the source instead of copying, so the sink must outlive the reading.
// The value must have been finished with more == 0, or the tail of a spilled value would be
// missing from the file.
int KoTmpFileSink::getDataSource(KoTmpFileSource* source)
{
    int handle = 0;
    // Data that went to the file, also when a refused rest sent a partly
    // filled block there early, are read back from it.
    if (total > capacity || fileBytes > 0) {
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
    // Must come before the new fields are set: it releases what the source still owns and would
    // otherwise drop the newly lent buffer.
    source->freeMemory();
    source->buffer = buffer;
    source->blockSize = capacity;
    source->fileHandle = handle;
    source->total = total;
    source->position = 0;
    source->chunksRead = 0;
    source->fileName[0] = 0;
    source->borrowed = 1;
    // After a spill the shared buffer holds the sink's latest bytes and not the first chunk, so -1
    // forces a read. Without a file the buffer is the whole value and counts as chunk 0.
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
    // Cleared on both paths; a borrowed handle is merely forgotten here and stays open for the
    // sink.
    fileHandle = 0;
    loadedChunk = -1;
}

// Forgets the value by setting total to 0, whereas reset keeps the length and only rewinds.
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

// Makes buffer hold chunk index of the file and records it in loadedChunk, so repeated reads
// within a chunk cost nothing. The index must lie inside the value, since total - start is
// unsigned and would wrap beyond the end.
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
    // The last chunk may be short: with blocks of 10 and a total of 25, chunk 2 starts at 20 and
    // has 5 bytes.
    KoSize n = total - start < blockSize ? total - start : blockSize;
    unsigned long got = 0;
    // A failed read may have overwritten part of the buffer, so the old chunk must no longer count
    // as loaded.
    loadedChunk = -1;
    if (bosFileRead(fileHandle, static_cast<std::int64_t>(start), buffer, static_cast<unsigned long>(n), &got) != 0)
        return 1;
    // Fewer bytes than total promises mean that the file is shorter than the value, which is
    // reported as an I/O error.
    if (got != n) {
        bosMapError(EIO, fileName);
        return 1;
    }
    loadedChunk = static_cast<std::int64_t>(index);
    return 0;
}

// Hands out the value chunk by chunk, counting in chunksRead and leaving position alone. In file
// mode the pointer holds only until another chunk is loaded into the same buffer.
int KoTmpFileSource::getData(const void** pointer, unsigned long* length, int* more)
{
    *pointer = nullptr;
    *length = 0;
    *more = 0;
    // This also covers an empty value: the call succeeds with a null pointer and length 0.
    if (chunksRead * blockSize >= total)
        return 0;
    if (!inFile()) {
        *pointer = buffer;
        *length = static_cast<unsigned long>(total);
        // Rounded up so that the next call finds the end: 7 bytes with a block of 10 count as one
        // chunk.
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

// Copies from position onwards and advances it. If a chunk fails to load, position has already
// moved past the pieces copied so far and the output counts are not set.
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
            // A piece ends at the chunk border: with blocks of 10, 5 bytes from position 8 are
            // taken as 2 from chunk 0 and 3 from chunk 1.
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
    // The position just behind the last byte is valid, but no chunk need exist there, so none is
    // loaded.
    if (inFile() && pos < total)
        return loadChunk(pos / blockSize);
    return 0;
}

// Lends the bytes at position without copying, at most up to the end of the current chunk. With
// blocks of 10, a total of 25 and position 8, a request for 5 yields 2 and returns 1, because the
// result is 1 whenever fewer than maxLength bytes are given.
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

// Turns the source into an empty store to be filled: append follows, and then done before the data
// are read. A buffer of its own is kept for reuse.
int KoTmpFileSource::resetForAppend()
{
    // What was borrowed is let go without being freed or closed, since the sink still uses it.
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

// While appending, position is the fill level of the buffer and not a reading position; done turns
// it back.
int KoTmpFileSource::append(const void* data, unsigned long length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (buffer == nullptr) {
        buffer = static_cast<unsigned char*>(ramAlloc(blockSize));
        if (buffer == nullptr)
            return 1;
    }
    while (length > 0) {
        // A full block is written only when a further byte arrives, so a value of exactly
        // blockSize stays in memory. The block starts blockSize before the end: with blocks of 10
        // and a total of 20 it goes to offset 10.
        if (position == blockSize) {
            if (fileHandle == 0 && bosOpenTempStore(fileName, KO_TMPSINK_NAME_SIZE, &fileHandle) != 0)
                return 1;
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
    // Only a value that already has a file needs its tail written: a total of 25 with 5 bytes
    // buffered puts them at offset 20. Without a file the buffer is itself chunk 0.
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

// ---------------------------------------------------------------- store converters

namespace {

// Gives ICU a real address when there is no input, so that begin and begin + 0 are valid pointers.
const char kNoBytes[1] = {0};

void postStoreConversionFailed()
{
    KoError* e = addError(KO_MSG_CONVERSION_FAILED);
    e->setSqlState("HY000");
    e->setOdbcErrorNumber(60);
}

}  // namespace

KoStoreCharConverter::~KoStoreCharConverter()
{
    if (toUnicode != nullptr)
        ucnv_close(toUnicode);
    if (fromUnicode != nullptr)
        ucnv_close(fromUnicode);
    ramFreeC(pivot);
}

// An open converter is kept, so initialize can be called again after a partial failure and opens
// only what is lacking.
int KoStoreCharConverter::openSide(std::int64_t id, UConverter** conv)
{
    if (*conv != nullptr)
        return 0;
    // An identifier without a table name would open ICU's default converter.
    if (ucnvIANAidToICUname(id) == nullptr) {
        postConverterNotFound(id);
        return 1;
    }
    UErrorCode err = U_ZERO_ERROR;
    *conv = ucnvOpenForId(id, &err);
    if (*conv != nullptr)
        return 0;
    if (err == U_FILE_ACCESS_ERROR)
        postConverterNotFound(id);
    else if (checkICUreturn(err) == 0)
        postStoreConversionFailed();
    return 1;
}

// The pivot is allocated last, so convert can take a non-null pivot as the sign that both
// converters are open.
int KoStoreCharConverter::initialize()
{
    if (openSide(sourceCodePage, &toUnicode) != 0 || openSide(targetCodePage, &fromUnicode) != 0)
        return 1;
    // The maximum serves convert's estimate of the worst case; the minimum is the width of one
    // terminator, for instance 2 bytes in UTF-16.
    targetMax = static_cast<unsigned short>(ucnv_getMaxCharSize(fromUnicode));
    targetMin = static_cast<unsigned short>(ucnv_getMinCharSize(fromUnicode));
    if (pivot == nullptr) {
        pivot = static_cast<KoWChar*>(ramAlloc(KO_STORECONV_PIVOT_UNITS * sizeof(KoWChar)));
        if (pivot == nullptr)
            return 1;
    }
    return 0;
}

// Drops whatever belongs to the previous input: pivot, carry, a remembered failure and the state
// inside both converters. Otherwise a half-read character or a shift state would leak into the
// next value. outputWritten is untouched, so output to a store continues behind what is there
// until reset is called.
void KoStoreCharConverter::restart(KoSize length)
{
    inputLength = length;
    inputRead = 0;
    pivotStart = pivotEnd = 0;
    carryCount = 0;
    toDone = fromFlushed = 0;
    failed = U_ZERO_ERROR;
    if (toUnicode != nullptr)
        ucnv_resetToUnicode(toUnicode);
    if (fromUnicode != nullptr)
        ucnv_resetFromUnicode(fromUnicode);
}

void KoStoreCharConverter::setInput(const void* data, KoSize length)
{
    inputKind = INPUT_MEMORY;
    // The memory is not copied and must stay valid until the conversion has read it.
    memoryData = static_cast<const unsigned char*>(data);
    inputOffset = 0;
    restart(length);
}

void KoStoreCharConverter::setInput(MemFile* file, KoSize offset, KoSize length)
{
    inputKind = INPUT_MEMFILE;
    memFile = file;
    inputOffset = offset;
    restart(length);
}

void KoStoreCharConverter::setStoreInput(KoSize offset, KoSize length)
{
    inputKind = INPUT_STORE;
    inputOffset = offset;
    restart(length);
}

// Keeps the kind of input and its offset and takes only a new length; the output store is emptied
// and written from its beginning.
int KoStoreCharConverter::reset(KoSize length)
{
    restart(length);
    outputWritten = 0;
    if (hasOutputStore())
        storeEmpty();
    return 0;
}

// The error is remembered in failed, so each later convert reports it again until restart clears
// it.
int KoStoreCharConverter::fail(UErrorCode err, UConverter* conv)
{
    ucnv_reset(conv);
    failed = err;
    if (checkICUreturn(err) == 0)
        postStoreConversionFailed();
    return 1;
}

// Gives the next contiguous run of input, which may be shorter than what is left; callers advance
// inputRead and ask again. At the end it succeeds with a null pointer and no bytes.
int KoStoreCharConverter::inputSpan(const unsigned char** pointer, KoSize* available)
{
    const KoSize left = inputLength - inputRead;
    *pointer = nullptr;
    *available = 0;
    if (left == 0)
        return 0;
    const KoSize at = inputOffset + inputRead;
    switch (inputKind) {
    case INPUT_MEMORY:
        *pointer = memoryData + inputRead;
        *available = left;
        break;
    case INPUT_MEMFILE: {
        void* p = nullptr;
        unsigned long a = 0;
        // The position must fit the type tmpPointer takes. If it does not, p stays null and the
        // check below reports the error.
        if (memFile != nullptr && at <= static_cast<unsigned long>(-1))
            memFile->tmpPointer(static_cast<unsigned long>(at), &p, &a, 0);
        *pointer = static_cast<const unsigned char*>(p);
        *available = a;
        break;
    }
    case INPUT_STORE:
        if (storePointer(at, pointer, available) != 0)
            return 1;
        break;
    case INPUT_NONE:
        break;
    }
    if (*pointer == nullptr || *available == 0) {
        // The region runs past what the input holds.
        postStoreConversionFailed();
        return 1;
    }
    // The input may hold bytes beyond the region that was set, and these must not be converted.
    if (*available > left)
        *available = left;
    return 0;
}

// Decodes input into the pivot until it is full or the input is used up.
int KoStoreCharConverter::refill()
{
    // Moves the units not yet encoded, such as a waiting high surrogate, to the front so that
    // their partner can be decoded behind them.
    if (pivotStart > 0) {
        std::memmove(pivot, pivot + pivotStart, (pivotEnd - pivotStart) * sizeof(KoWChar));
        pivotEnd -= pivotStart;
        pivotStart = 0;
    }
    while (!toDone && pivotEnd < KO_STORECONV_PIVOT_UNITS) {
        const unsigned char* p = nullptr;
        KoSize a = 0;
        if (inputSpan(&p, &a) != 0)
            return 1;
        // ICU is told to flush only with the final run. A multibyte character split between two
        // runs is then held in the converter instead of being treated as cut off.
        const bool last = inputRead + a == inputLength;
        const char* begin = p != nullptr ? reinterpret_cast<const char*>(p) : kNoBytes;
        const char* s = begin;
        UChar* t = reinterpret_cast<UChar*>(pivot + pivotEnd);
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(toUnicode, &t, reinterpret_cast<UChar*>(pivot + KO_STORECONV_PIVOT_UNITS), &s, begin + a,
                       nullptr, last, &err);
        inputRead += static_cast<KoSize>(s - begin);
        pivotEnd = static_cast<unsigned long>(reinterpret_cast<KoWChar*>(t) - pivot);
        if (err == U_BUFFER_OVERFLOW_ERROR)
            break;
        if (U_FAILURE(err))
            return fail(err, toUnicode);
        if (last)
            toDone = 1;
    }
    return 0;
}

// What a stateful target still owes at the end (a shift back) goes to the carry.
int KoStoreCharConverter::flushTarget()
{
    char* t = reinterpret_cast<char*>(carry);
    const UChar* s = reinterpret_cast<const UChar*>(pivot);
    UErrorCode err = U_ZERO_ERROR;
    // The source is empty and flush is true, so only closing bytes come out. They pass through the
    // carry because the caller's buffer may have no room for them.
    ucnv_fromUnicode(fromUnicode, &t, reinterpret_cast<char*>(carry) + sizeof carry, &s, s, nullptr, true, &err);
    if (U_FAILURE(err))
        return fail(err, fromUnicode);
    carryCount = static_cast<unsigned>(t - reinterpret_cast<char*>(carry));
    fromFlushed = 1;
    return 0;
}

// Moves text from input through the UTF-16 pivot into out until the input is finished or out is
// full. A return of 0 with *more set asks for another call, and pivot and carry keep the state in
// between. *produced leaves out the terminator.
int KoStoreCharConverter::convert(void* out, KoSize outLength, int terminate, KoSize* produced, int* more)
{
    *produced = 0;
    if (more != nullptr)
        *more = 0;
    if (failed != U_ZERO_ERROR) {
        if (checkICUreturn(failed) == 0)
            postStoreConversionFailed();
        return 1;
    }
    if (pivot == nullptr && initialize() != 0)
        return 1;
    const KoSize reserve = terminate ? targetMin : 0;
    // Not even the terminator fits: nothing is written or consumed and a truncation warning is
    // posted.
    if (outLength < reserve) {
        KoError* e = addWarning(KO_MSG_CONVERSION_TRUNCATED);
        e->setSqlState("01004");
        e->setOdbcErrorNumber(4);
        if (more != nullptr)
            *more = !(toDone && fromFlushed && pivotStart == pivotEnd && carryCount == 0);
        return 0;
    }
    unsigned char* o = static_cast<unsigned char*>(out);
    const KoSize room = outLength - reserve;
    KoSize w = 0;
    for (;;) {
        // Bytes kept from the previous call come before newer ones, and they are written whole or
        // not at all.
        if (carryCount != 0) {
            if (carryCount > room - w)
                break;
            std::memcpy(o + w, carry, carryCount);
            w += carryCount;
            carryCount = 0;
        }
        // A high surrogate at the pivot's end waits for its partner.
        unsigned long end = pivotEnd;
        if (!toDone && end > pivotStart && U16_IS_LEAD(pivot[end - 1]))
            --end;
        // With nothing left to encode, the steps are to decode more input, then to collect the
        // target's closing bytes, and then to stop. Each continue goes back so that new pivot
        // units or carry bytes are written first.
        if (pivotStart == end) {
            if (!toDone) {
                if (refill() != 0)
                    return 1;
                continue;
            }
            if (!fromFlushed) {
                if (flushTarget() != 0)
                    return 1;
                continue;
            }
            break;
        }
        const KoSize free = room - w;
        const unsigned long units = end - pivotStart;
        const UChar* s = reinterpret_cast<const UChar*>(pivot + pivotStart);
        UErrorCode err = U_ZERO_ERROR;
        // The ICU macro reckons (units + 10) times the largest character size, the margin being
        // for shift sequences. 100 units at 3 bytes therefore need 330 free bytes to take this
        // path.
        if (free >= static_cast<KoSize>(UCNV_GET_MAX_BYTES_FOR_STRING(units, targetMax))) {
            // Everything fits whatever it becomes: one call.
            char* t = reinterpret_cast<char*>(o + w);
            ucnv_fromUnicode(fromUnicode, &t, reinterpret_cast<char*>(o + room), &s,
                             reinterpret_cast<const UChar*>(pivot + end), nullptr, false, &err);
            if (U_FAILURE(err))
                return fail(err, fromUnicode);
            w = static_cast<KoSize>(reinterpret_cast<unsigned char*>(t) - o);
            pivotStart = end;
            continue;
        }
        if (free == 0)
            break;
        // Near the end of the buffer: one character at a time; one that does
        // not fit is kept whole for the next call.
        unsigned long n = 1;
        // Both halves of a surrogate pair go in together, so that they give one complete
        // character.
        if (U16_IS_LEAD(pivot[pivotStart]) && pivotStart + 1 < end && U16_IS_TRAIL(pivot[pivotStart + 1]))
            n = 2;
        char one[sizeof carry];
        char* t = one;
        ucnv_fromUnicode(fromUnicode, &t, one + sizeof one, &s, s + n, nullptr, false, &err);
        if (U_FAILURE(err))
            return fail(err, fromUnicode);
        // The converter has already consumed the character, so the pivot moves on whether or not
        // its bytes fit.
        pivotStart += n;
        const KoSize len = static_cast<KoSize>(t - one);
        if (len <= free) {
            std::memcpy(o + w, one, len);
            w += len;
        } else {
            // With 2 bytes free, a euro sign in UTF-8 takes 3: all of them wait in the carry and
            // none is written now.
            std::memcpy(carry, one, len);
            carryCount = static_cast<unsigned>(len);
            break;
        }
    }
    if (reserve != 0)
        std::memset(o + w, 0, reserve);
    *produced = w;
    if (more != nullptr)
        *more = !(toDone && fromFlushed && pivotStart == pivotEnd && carryCount == 0);
    return 0;
}

int KoStoreCharConverter::convert(void* out, KoSize outLength, KoSize* produced)
{
    return convert(out, outLength, 0, produced, nullptr);
}

// Runs convert through a local block until nothing is left, appending each piece to the output
// store. On failure the pieces already written stay there, and *produced tells their length.
int KoStoreCharConverter::convertToStore(KoSize* produced)
{
    *produced = 0;
    if (!hasOutputStore()) {
        postStoreConversionFailed();
        return 1;
    }
    unsigned char piece[4096];
    int more = 1;
    while (more) {
        KoSize got = 0;
        if (convert(piece, sizeof piece, 0, &got, &more) != 0)
            return 1;
        if (got != 0 && storeWrite(piece, got) != 0)
            return 1;
        // Advanced only after the write, because storeWrite uses it as the offset of the current
        // piece.
        outputWritten += got;
        *produced += got;
    }
    return 0;
}

int KoTmpFileConverter::storePointer(KoSize offset, const unsigned char** pointer, KoSize* available)
{
    *pointer = nullptr;
    *available = 0;
    // Success with a null pointer; inputSpan turns that into a conversion error.
    if (inputStore == nullptr)
        return 0;
    void* p = nullptr;
    // The store reports the length as an unsigned short, so one run is at most 65535 bytes and
    // longer input takes several calls.
    unsigned short a = 0;
    if (inputStore->tmpPointer(offset, &p, &a, 0) != 0)
        return 1;
    *pointer = static_cast<const unsigned char*>(p);
    *available = a;
    return 0;
}

int KoTmpFileConverter::storeWrite(const void* data, KoSize length)
{
    return outputStore->tmpWrite(outputOffset + outputWritten, data, length);
}

// outputStore is not tested here; reset calls this only after hasOutputStore.
void KoTmpFileConverter::storeEmpty() { outputStore->tmpTruncate(1); }
