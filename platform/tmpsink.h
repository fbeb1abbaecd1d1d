// Temporary-file sink and source: data that outgrow one memory buffer move
// wholly to an anonymous temporary file (owner-only, deleted by its owner);
// a sink hands what it holds to a source without copying.
#pragma once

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
