// Temporary-file sink and source: data that outgrow one memory buffer move
// wholly to an anonymous temporary file (owner-only, deleted by its owner);
// a sink hands what it holds to a source without copying.
#pragma once

#include <cstdint>

#include <unicode/ucnv.h>

#include "core/kostream.h"

const unsigned long KO_TMPSINK_CAPACITY = 65536;
const unsigned KO_TMPSINK_NAME_SIZE = 1025;

class KoTmpFileSource;

class KoTmpFileSink : public KoDataSink {
public:
    explicit KoTmpFileSink(unsigned long cap = KO_TMPSINK_CAPACITY);
    ~KoTmpFileSink() override { freeMemory(); }

    // Frees the buffer, closes and deletes the file.
    void freeMemory() override;
    int init() override;
    int reset() override;
    int writeData(const void* data, unsigned long length, int more) override;
    int getData(void** pointer, unsigned long* room, int* more) override;
    int dataWritten(unsigned long length, int more) override;
    // Keeps the buffer and the file's name; the file is emptied and closed.
    int prepareToCache() override;
    // Lends the data written to source (buffer and file stay the sink's).
    int getDataSource(KoTmpFileSource* source);

    unsigned char* buffer = nullptr;
    unsigned long capacity;
    unsigned long fill = 0;
    KoSize total = 0;
    int fileHandle = 0;
    char fileName[KO_TMPSINK_NAME_SIZE] = {};

private:
    int openFile();
    int flushBuffer(const unsigned char* data, unsigned long length);
    void closeFile();
    KoSize fileBytes = 0;  // bytes of this value already in the file
    int restRefused = 0;   // the rest of the buffer last lent went back empty
};

class KoTmpFileSource : public KoDataSource {
public:
    explicit KoTmpFileSource(unsigned long block = KO_TMPSINK_CAPACITY);
    ~KoTmpFileSource() override { freeMemory(); }

    void freeMemory() override;
    int init() override;
    int reset() override;
    int getData(const void** pointer, unsigned long* length, int* more) override;
    int getData(void* destination, unsigned long length, unsigned long* copied, int* more) override;
    int prepareToCache() override;

    // Moves the read position; 1 beyond the data.
    int setLocation(KoSize pos);
    // Up to maxLength bytes in place within the current chunk; 1 when fewer remain.
    int getDataPtr(const void** pointer, unsigned long maxLength, unsigned long* got, int* more);
    // Empties the data and deletes an own file.
    int resetForAppend();
    // Fills the source directly, spilling whole chunks to an own file; done() ends it.
    int append(const void* data, unsigned long length);
    int done();

    unsigned char* buffer = nullptr;
    unsigned long blockSize;
    KoSize total = 0;
    KoSize position = 0;
    KoSize chunksRead = 0;
    int fileHandle = 0;
    char fileName[KO_TMPSINK_NAME_SIZE] = {};
    std::int32_t borrowed = 0;

private:
    friend class KoTmpFileSink;
    int loadChunk(KoSize index);
    bool inFile() const { return fileHandle != 0 || fileName[0] != 0; }
    std::int64_t loadedChunk = -1;
};

// Character data between two code pages (identifiers) through two ICU
// converters and a UTF-16 pivot, read from a region of a store, from memory
// or from a memory file, or converted whole into a store.  The store kinds
// differ only in how bytes are reached: KoTmpFileConverter and
// KoBlkTmpFileConverter fill in the store operations.
class MemFile;

const unsigned long KO_STORECONV_PIVOT_UNITS = 2050;  // 4100 bytes

class KoStoreCharConverter : public KoObject {
public:
    KoStoreCharConverter(std::int64_t sourceCp, std::int64_t targetCp)
        : sourceCodePage(sourceCp), targetCodePage(targetCp) {}
    ~KoStoreCharConverter() override;
    KoStoreCharConverter(const KoStoreCharConverter&) = delete;
    KoStoreCharConverter& operator=(const KoStoreCharConverter&) = delete;

    // Opens both converters (error 2739 with the identifier when one has none)
    // and allocates the pivot; 0 or 1.
    int initialize();
    void setInput(const void* data, KoSize length);
    void setInput(MemFile* file, KoSize offset, KoSize length);

    // Fills out with whole characters; produced gets their bytes and more
    // whether input remains.  With terminate, room is kept for a NUL of the
    // target's minimum character size and it is written; a buffer smaller
    // than that terminator gets warning 2735 ("01004") and no bytes.
    int convert(void* out, KoSize outLength, int terminate, KoSize* produced, int* more);
    int convert(void* out, KoSize outLength, KoSize* produced);
    // Converts the rest of the input into the output store; produced gets the bytes written.
    int convertToStore(KoSize* produced);
    // Starts over with a new input length; an output store is emptied.
    int reset(KoSize length);

    std::int64_t sourceCodePage;
    std::int64_t targetCodePage;
    UConverter* toUnicode = nullptr;
    UConverter* fromUnicode = nullptr;
    KoWChar* pivot = nullptr;
    unsigned long pivotStart = 0;
    unsigned long pivotEnd = 0;
    unsigned short targetMax = 0;
    unsigned short targetMin = 0;
    KoSize inputOffset = 0;
    KoSize inputLength = 0;
    KoSize inputRead = 0;
    KoSize outputWritten = 0;

protected:
    enum InputKind { INPUT_NONE, INPUT_MEMORY, INPUT_MEMFILE, INPUT_STORE };
    // Bytes of the input store at offset, at least one while the store holds data there.
    virtual int storePointer(KoSize offset, const unsigned char** pointer, KoSize* available) = 0;
    virtual int storeWrite(const void* data, KoSize length) = 0;
    virtual void storeEmpty() = 0;
    virtual bool hasOutputStore() const = 0;
    void setStoreInput(KoSize offset, KoSize length);

    InputKind inputKind = INPUT_NONE;

private:
    int openSide(std::int64_t id, UConverter** conv);
    int inputSpan(const unsigned char** pointer, KoSize* available);
    int refill();
    int flushTarget();
    int fail(UErrorCode err, UConverter* conv);
    void restart(KoSize length);

    const unsigned char* memoryData = nullptr;
    MemFile* memFile = nullptr;
    std::int32_t toDone = 0;       // the input is used up and flushed into the pivot
    std::int32_t fromFlushed = 0;  // the target converter gave up its last bytes
    unsigned carryCount = 0;       // a whole character that did not fit the last buffer
    unsigned char carry[64] = {};
    UErrorCode failed = U_ZERO_ERROR;
};

class KoTmpFile;

// Over a paged temporary store: input read through tmpPointer, output written with tmpWrite.
class KoTmpFileConverter : public KoStoreCharConverter {
public:
    KoTmpFileConverter(std::int64_t sourceCp, std::int64_t targetCp) : KoStoreCharConverter(sourceCp, targetCp) {}
    using KoStoreCharConverter::setInput;
    void setInput(KoTmpFile* store, KoSize offset, KoSize length)
    {
        inputStore = store;
        setStoreInput(offset, length);
    }
    void setOutput(KoTmpFile* store, KoSize offset)
    {
        outputStore = store;
        outputOffset = offset;
        outputWritten = 0;
    }

    KoTmpFile* inputStore = nullptr;
    KoTmpFile* outputStore = nullptr;
    KoSize outputOffset = 0;

protected:
    int storePointer(KoSize offset, const unsigned char** pointer, KoSize* available) override;
    int storeWrite(const void* data, KoSize length) override;
    void storeEmpty() override;
    bool hasOutputStore() const override { return outputStore != nullptr; }
};
