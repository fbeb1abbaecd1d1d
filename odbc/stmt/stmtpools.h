// Pools of stream objects (sinks, sources, converters) that long values,
// SQLGetData and parameter transfer take many times per row: an object given
// back is handed out again instead of a new one being made.  One pool of at
// most 256 idle objects per kind, last given back first handed out.
//
// A statement keeps its own pools when its connection lets each statement
// lock itself (threading mode 0); otherwise the connection's serve it.  The
// pools take no lock: their owner's lock covers them.
#pragma once

#include <cstdint>

#include "core/binstream.h"
#include "core/charstream.h"
#include "core/icucache.h"
#include "core/kostream.h"
#include "core/memsrc.h"
#include "odbc/conn/connsvc.h"

const unsigned KO_POOL_LIMIT = 256;
const unsigned KO_POOL_SINK_KINDS = 5;       // 0-4
const unsigned KO_POOL_SOURCE_KINDS = 5;     // 0-4
const unsigned KO_POOL_CONVERTER_KINDS = 7;  // 0-6
// Memory a temporary-file sink keeps before it spills to its file.
const unsigned long KO_POOL_TMPSINK_MEMORY = 65536;

// Objects of the kinds the framework does not make itself (0, 4, 6, ...):
// the connection answers.  The defaults post HY000 and give null.
class KoStreamMaker {
public:
    virtual ~KoStreamMaker() = default;
    virtual KoDataSink* getDriverSink(int kind);
    virtual KoDataSource* getDriverSource(int kind);
    virtual KoDataConverter* getDriverConverter(int kind);
};

// The kinds the framework does not make, asked of a connection's hooks.
class KoConnectionStreamMaker : public KoStreamMaker {
public:
    KoDataSink* getDriverSink(int kind) override;
    KoDataSource* getDriverSource(int kind) override;
    KoDataConverter* getDriverConverter(int kind) override;
    BaseConnectionServices* connection = nullptr;
};

class KoStreamPools {
public:
    // maker may be null (the defaults); cache is the ICU handle cache given
    // to character converters, codePage the connection's code page.
    KoStreamPools(KoStreamMaker* maker, KoICUHandleCache* cache, std::int64_t codePage);
    ~KoStreamPools();
    KoStreamPools(const KoStreamPools&) = delete;
    KoStreamPools& operator=(const KoStreamPools&) = delete;

    // The statement's connection: without a maker of the pools' own it makes
    // the kinds the framework does not, and with shared (threading modes 1
    // and 2, where calls on the connection are serialised) its pools serve
    // every request instead of these.  Null: none (the defaults).
    void useConnection(BaseConnectionServices* connection, bool shared);
    bool sharesConnection() const { return shared_ != nullptr; }

    // Null after posting the error (memory, or the maker's).
    KoDataSink* getSink(int kind);
    KoDataSource* getSource(int kind);
    KoDataConverter* getDataConverter(int kind);
    // A memory sink writing into the caller's buffer / source reading the caller's data.
    KoMemorySink* getMemorySink(void* buffer, std::uint64_t capacity);
    KoMemorySource* getMemorySource(const void* data, std::uint64_t length);
    // Converters prepared for a source and a sink (which they then hold); null on failure.
    KoBinaryConverter* getBinaryConverter(KoDataSource* source, KoDataSink* sink, BinaryType type, int terminate);
    KoCharConverter* getCharConverter(KoDataSource* source, KoDataSink* sink, long fromCodePage, long toCodePage,
                                      int terminate);

    // Takes an object back: pooled when its kind has room and it can be
    // cached, else destroyed.  A converter gives back its source (unless
    // borrowed) and its sinks (unless kept by someone else) first; one
    // marked notPooled is only detached, its owner destroys it.
    void freeSink(KoDataSink* sink, int kind);
    void freeSource(KoDataSource* source, int kind);
    void freeConverter(KoDataConverter* converter, int kind);

    unsigned sinkCount(int kind) const { return inRange(kind, KO_POOL_SINK_KINDS) ? sinks[kind].count : 0; }
    unsigned sourceCount(int kind) const { return inRange(kind, KO_POOL_SOURCE_KINDS) ? sources[kind].count : 0; }
    unsigned converterCount(int kind) const
    {
        return inRange(kind, KO_POOL_CONVERTER_KINDS) ? converters[kind].count : 0;
    }
    // Objects made since the pools were created (the fetch loop makes none per row).
    std::uint64_t created() const { return createdCount; }

    std::int64_t codePage;
    KoICUHandleCache* icuCache;

private:
    struct Stack {
        KoObject** items = nullptr;  // KO_POOL_LIMIT slots, made on the first push
        unsigned count = 0;
    };
    static bool inRange(int kind, unsigned kinds) { return kind >= 0 && static_cast<unsigned>(kind) < kinds; }
    KoObject* pop(Stack* pools, unsigned kinds, int kind);
    // true when the object went into the pool.
    bool push(Stack* pools, unsigned kinds, int kind, KoObject* object);

    KoStreamMaker* maker;
    KoStreamMaker defaultMaker;
    KoConnectionStreamMaker connectionMaker;
    BaseConnectionServices* shared_ = nullptr;
    Stack sinks[KO_POOL_SINK_KINDS];
    Stack sources[KO_POOL_SOURCE_KINDS];
    Stack converters[KO_POOL_CONVERTER_KINDS];
    std::uint64_t createdCount = 0;
};
