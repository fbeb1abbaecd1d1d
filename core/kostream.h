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
#include "core/komsgno.h"
#include "core/kotypes.h"

class KoTmpFileSink;
class KoTmpFileSource;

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

    std::int32_t sourceType = 0;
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
    // Converts the whole value once into tmpSink to learn its length and
    // continues from tmpSource; oldSource receives the previous source.
    virtual int calculateSinkBytes(KoTmpFileSink* tmpSink, KoTmpFileSource* tmpSource, KoDataSource** oldSource);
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
};

// Posts the converter failure (2737, HY000, ODBC error number 60); returns 1.
int postStreamConversionFailed();
