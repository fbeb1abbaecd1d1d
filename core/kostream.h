// Data sources, sinks and converters: long values are pulled from a
// KoDataSource, pushed into a KoDataSink, and a KoDataConverter moves them
// from one to the other (code page, hexadecimal) one buffer at a time.
//
// Results are 0 for success and 1 for failure with the error already posted
// on the calling thread's error list. Objects belong to one statement or
// connection and are used by one thread at a time.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"

enum KoDataSinkType : std::int32_t {
    KO_SINK_MEMORY = 1,
    KO_SINK_MULTI_MEMORY = 2,
    KO_SINK_TMPFILE = 3,
};

enum KoDataSourceType : std::int32_t {
    KO_SOURCE_MEMORY = 1,
    KO_SOURCE_MULTI_MEMORY = 2,
    KO_SOURCE_TMPFILE = 3,
    KO_SOURCE_CONTINUE = 4,
};

enum KoDataConvertType : std::int32_t {
    KO_CONVERT_BINARY = 1,
    KO_CONVERT_CHAR = 2,
    KO_CONVERT_BINARY_INPUT = 3,
    KO_CONVERT_CHAR_INPUT = 4,
    KO_CONVERT_SIMPLE_CHAR = 5,
};

class KoDataSink : public KoObject {
public:
    KoDataSink() = default;
    explicit KoDataSink(std::int32_t type) : sinkType(type) {}
    KoDataSink(const KoDataSink&) = delete;
    KoDataSink& operator=(const KoDataSink&) = delete;

    virtual void freeMemory() {}
    virtual int init() = 0;
    virtual int reset() = 0;
    // Pushes len bytes; more is 1 while further data follows.
    virtual int writeData(const void* data, unsigned long len, int more) = 0;
    // Lends the next free buffer; more = 1 when another can be had after it.
    virtual int getData(void** buffer, unsigned long* size, int* more) = 0;
    // len bytes were put into the lent buffer; more = 1 when data remain that did not go there.
    virtual int dataWritten(unsigned long len, int more) = 0;
    // 0: the object may be pooled; non-zero: the pool must delete it.
    virtual int prepareToCache() { return 0; }

    std::int32_t directAccess = 1;
    std::int32_t keep = 0;
    std::int32_t sinkType = 0;
};

class KoDataSource : public KoObject {
public:
    KoDataSource() = default;
    explicit KoDataSource(std::int32_t type) : sourceType(type) {}
    KoDataSource(const KoDataSource&) = delete;
    KoDataSource& operator=(const KoDataSource&) = delete;

    virtual void freeMemory() {}
    virtual int init() = 0;
    virtual int reset() = 0;
    // The next chunk in place, valid until the next call; zero len with more 0 is the end.
    virtual int getData(const void** data, unsigned long* len, int* more) = 0;
    // Copies up to size bytes; more = 1 while bytes remain.
    virtual int getData(void* buffer, unsigned long size, unsigned long* got, int* more) = 0;
    virtual int prepareToCache() { return 0; }
    // The reader's room for the next chunk (null, 0: none), until it is
    // aimed again: a source that can put the chunk there does, and the
    // next getData's chunk then points at it.  Others ignore it.
    virtual void aim(unsigned char* to, unsigned long room) {}

    std::int32_t sourceType = 0;
};

// What a converter keeps while a measuring pass points it at a spool: the
// fields the pass changes, put back when it fails or ends.
struct KoSpoolState {
    KoDataSink* sink = nullptr;
    std::int64_t remainingOutput = -1;
    std::int32_t direct = 1;
    std::int32_t terminate = 0;
    std::int32_t type = 0;
};

class KoDataConverter : public KoObject {
public:
    KoDataConverter() = default;
    explicit KoDataConverter(std::int32_t type) : convertType(type) {}
    KoDataConverter(const KoDataConverter&) = delete;
    KoDataConverter& operator=(const KoDataConverter&) = delete;
    // Deletes the source unless borrowed, the sink and the spool sink unless kept.
    ~KoDataConverter() override;

    // Moves data until the sink has no further buffer or the source ends.
    virtual int convert() = 0;
    virtual int init() = 0;
    virtual int reset() = 0;
    virtual int resetSink() = 0;
    // Sets the remaining output length where it can be computed from the source's.
    virtual void calculateSinkBytes(unsigned long srcLen, unsigned long srcChars) {}

    // Steps of the measuring pass, which converts the whole value once into a
    // spool to learn its length and continues from the spooled data (the
    // temporary-file form, calculateSinkBytes, is in platform/tmpmeasure.h).
    // Saves what the pass changes and points the converter at spool as a plain
    // copy of its output; 1 with the error posted when it cannot be measured so.
    virtual int beginSpool(KoDataSink* spool, KoSpoolState* saved);
    // Puts back what beginSpool saved.
    virtual void endSpool(const KoSpoolState& saved) {}
    // Output length of the whole value from the bytes the spool received.
    virtual std::int64_t spooledOutputLength(KoSize spooledBytes, const KoSpoolState& saved) const
    {
        return static_cast<std::int64_t>(spooledBytes);
    }
    // Starts over on the spooled data into the saved sink.
    virtual int resumeFromSpool(KoDataSource* spooled, const KoSpoolState& saved);
    virtual int prepareToCache() { return 0; }

    // Drops the source (deleted unless borrowed) and the sink (deleted unless kept).
    void replaceSource(KoDataSource* newSource);
    void replaceSink(KoDataSink* newSink);

    KoDataSource* source = nullptr;
    KoDataSink* sink = nullptr;
    KoDataSink* spoolSink = nullptr;
    std::int64_t remainingOutput = -1;
    std::int32_t readIntoSink = 0;
    std::int32_t sourceBorrowed = 0;
    std::int32_t noTotal = 0;
    std::int32_t convertType = 0;
    std::int32_t notPooled = 0;  // belongs to its user: a pool detaches it but never keeps or deletes it
};

// Posts the converter failure (2737, HY000, ODBC error number 60); returns 1.
int postStreamConversionFailed();

// A sink may lend buffers too small for the next character, each going back
// empty, as long as a larger one follows; this many in a row that take
// nothing mean a whole character could never fit, and the conversion fails
// rather than asking for ever.
const unsigned KO_STREAM_MAX_EMPTY_BUFFERS = 16;
