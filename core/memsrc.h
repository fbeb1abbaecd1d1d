// Memory data sinks and sources: over one caller-given block, or over a
// list of equal-size chunks.
#pragma once

#include "core/koarray.h"
#include "core/kostream.h"

class KoMemorySink : public KoDataSink {
public:
    KoMemorySink() : KoDataSink(KO_SINK_MEMORY) {}
    KoMemorySink(void* buf, KoSize cap) : KoDataSink(KO_SINK_MEMORY), buffer(buf), capacity(cap) {}
    ~KoMemorySink() override { freeMemory(); }

    void freeMemory() override;
    int init() override;
    int reset() override;
    // Keeps what fits; the rest is dropped and the truncated flag set.
    int writeData(const void* data, unsigned long len, int more) override;
    // The whole buffer from its start; more 0.
    int getData(void** buf, unsigned long* size, int* more) override;
    int dataWritten(unsigned long len, int more) override;

    // Points the sink at a new caller buffer (not owned) with nothing written.
    void aim(void* buf, KoSize cap);

    void* buffer = nullptr;
    KoSize capacity = 0;
    KoSize written = 0;
    std::int32_t own = 0;
    std::int32_t truncated = 0;
};

class KoMemorySource : public KoDataSource {
public:
    KoMemorySource() : KoDataSource(KO_SOURCE_MEMORY) {}
    KoMemorySource(const void* d, KoSize len) : KoDataSource(KO_SOURCE_MEMORY), data(d), length(len) {}
    ~KoMemorySource() override { freeMemory(); }

    void freeMemory() override;
    int init() override;
    int reset() override;
    // The whole data; the position does not move.
    int getData(const void** out, unsigned long* len, int* more) override;
    int getData(void* buf, unsigned long size, unsigned long* got, int* more) override;

    // Points the source at new data (not owned), position 0.
    void aim(const void* d, KoSize len);

    const void* data = nullptr;
    KoSize length = 0;
    std::int32_t own = 0;
    KoSize position = 0;
};

// The process-wide empty memory source.
KoMemorySource* getEmptyDataSource();

const unsigned long KO_MULTI_MEMORY_CHUNK = 1048576;

class KoMultiMemorySink : public KoDataSink {
public:
    explicit KoMultiMemorySink(unsigned long chunk = KO_MULTI_MEMORY_CHUNK)
        : KoDataSink(KO_SINK_MULTI_MEMORY), chunkSize(chunk ? chunk : 1) {}
    ~KoMultiMemorySink() override { freeMemory(); }

    void freeMemory() override;
    int init() override;
    int reset() override;
    int writeData(const void* data, unsigned long len, int more) override;
    // A new chunk lent whole; more 1.
    int getData(void** buf, unsigned long* size, int* more) override;
    int dataWritten(unsigned long len, int more) override;
    int prepareToCache() override;

    unsigned long chunkSize;
    KoSize currentChunk = 0;
    KoSize offset = 0;
    KoSize total = 0;
    KoArrayPVoid chunks;
};

class KoMultiMemorySource : public KoDataSource {
public:
    explicit KoMultiMemorySource(unsigned long chunk = KO_MULTI_MEMORY_CHUNK)
        : KoDataSource(KO_SOURCE_MULTI_MEMORY), chunkSize(chunk ? chunk : 1) {}
    ~KoMultiMemorySource() override { freeMemory(); }

    void freeMemory() override;
    int init() override;
    int reset() override;
    int append(const void* data, unsigned long len);
    int getData(const void** out, unsigned long* len, int* more) override;
    int getData(void* buf, unsigned long size, unsigned long* got, int* more) override;
    int prepareToCache() override;

    unsigned long chunkSize;
    KoSize nextChunk = 0;
    KoSize position = 0;
    KoSize total = 0;
    KoSize offset = 0;  // fill of the last chunk while appending
    KoArrayPVoid chunks;
};
