// Pools of stream objects for statements and connections.
#include "odbc/stmt/stmtpools.h"

#include <initializer_list>
#include <new>

#include "core/charstream.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"
#include "platform/tmpsink.h"

namespace {

// Lends out sinks, sources and converters and takes them back, so that a stream object can be
// reused instead of allocated anew. A get by kind first defers to the shared connection if one is
// set, then pops the stack of that kind, then builds the object, and leaves unknown kinds to the
// maker. The free methods go to the shared connection, or else try prepareToCache and push before
// they delete. An object must be freed under the kind it was got as, since a popped object is cast
// without a check. Failed nothrow allocations pass through made, which posts HY001.
template <typename T>
T* made(T* object)
{
    if (object == nullptr)
        addOdbcError(ODBC_HY001);
    return object;
}

}  // namespace

// Last resort for a kind that nothing can build: the record names the kind, and getSink returns
// the null unchanged, so its caller need not post an error of its own.
KoDataSink* KoStreamMaker::getDriverSink(int kind)
{
    *addOdbcError(ODBC_HY000) << ": no data sink of kind " << kind;
    return nullptr;
}

KoDataSource* KoStreamMaker::getDriverSource(int kind)
{
    *addOdbcError(ODBC_HY000) << ": no data source of kind " << kind;
    return nullptr;
}

KoDataConverter* KoStreamMaker::getDriverConverter(int kind)
{
    *addOdbcError(ODBC_HY000) << ": no data converter of kind " << kind;
    return nullptr;
}

// Without a connection the call is qualified with the base class, which posts the error and
// returns null.
KoDataSink* KoConnectionStreamMaker::getDriverSink(int kind)
{
    return connection != nullptr ? connection->getDriverSink(static_cast<KoDataSinkType>(kind))
                                 : KoStreamMaker::getDriverSink(kind);
}

KoDataSource* KoConnectionStreamMaker::getDriverSource(int kind)
{
    return connection != nullptr ? connection->getDriverSource(static_cast<KoDataSourceType>(kind))
                                 : KoStreamMaker::getDriverSource(kind);
}

KoDataConverter* KoConnectionStreamMaker::getDriverConverter(int kind)
{
    return connection != nullptr ? connection->getDriverConverter(static_cast<KoDataConvertType>(kind))
                                 : KoStreamMaker::getDriverConverter(kind);
}

// Only the two makers held by this object are swapped; one passed to the constructor stays in
// charge whatever the connection. A null connection goes back to defaultMaker and also ends
// sharing, even with shared true. With a connection and shared false, pooling stays local and the
// connection serves only the kinds the switches do not know.
void KoStreamPools::useConnection(BaseConnectionServices* connection, bool shared)
{
    connectionMaker.connection = connection;
    if (maker == &defaultMaker || maker == &connectionMaker)
        maker = connection != nullptr ? static_cast<KoStreamMaker*>(&connectionMaker) : &defaultMaker;
    shared_ = shared ? connection : nullptr;
}

// A null m selects defaultMaker. The destructor does not delete m, so it must outlive the pools.
KoStreamPools::KoStreamPools(KoStreamMaker* m, KoICUHandleCache* cache, std::int64_t cp)
    : codePage(cp), icuCache(cache), maker(m != nullptr ? m : &defaultMaker)
{
}

KoStreamPools::~KoStreamPools()
{
    // Only objects lying in the stacks are destroyed; those still lent out are left to whoever got
    // them. A stack that was never used has null items and count 0, so its inner loop and delete[]
    // do nothing.
    for (Stack* group : {sinks, sources, converters}) {
        const unsigned kinds = group == converters ? KO_POOL_CONVERTER_KINDS : KO_POOL_SINK_KINDS;
        for (unsigned k = 0; k < kinds; ++k) {
            for (unsigned i = 0; i < group[k].count; ++i)
                delete group[k].items[i];
            delete[] group[k].items;
            group[k].items = nullptr;
            group[k].count = 0;
        }
    }
}

// Takes the object returned last, and ownership with it: at count 3 it returns items[2] and leaves
// count 2. The old pointer stays in its slot, but no loop reads past count. Null means an empty
// stack or a kind out of range, and the callers then go on to build one.
KoObject* KoStreamPools::pop(Stack* pools, unsigned kinds, int kind)
{
    if (!inRange(kind, kinds) || pools[kind].count == 0)
        return nullptr;
    Stack& s = pools[kind];
    return s.items[--s.count];
}

// True means the stack holds the object and the caller must let go of it; false leaves it with the
// caller, who deletes it.
bool KoStreamPools::push(Stack* pools, unsigned kinds, int kind, KoObject* object)
{
    if (!inRange(kind, kinds))
        return false;
    Stack& s = pools[kind];
    // This search comes before the limit test. In the other order a full stack would answer false
    // for an object it already holds, and the caller would delete what the stack still points to.
    for (unsigned i = 0; i < s.count; ++i)
        if (s.items[i] == object)
            return true;  // already there: never twice
    if (s.count >= KO_POOL_LIMIT)
        return false;
    if (s.items == nullptr) {
        // Not pooling is no failure: without room the object is simply destroyed.
        s.items = new (std::nothrow) KoObject*[KO_POOL_LIMIT];
        if (s.items == nullptr)
            return false;
    }
    s.items[s.count++] = object;
    return true;
}

KoDataSink* KoStreamPools::getSink(int kind)
{
    // The pool is looked at before the get, because the get may take its last object: 0 pooled
    // adds 1 to createdCount, 3 pooled add nothing.
    if (shared_ != nullptr) {
        // An empty pool of the kind means the connection makes one.
        createdCount += shared_->pooledSinks(kind) == 0 ? 1 : 0;
        return shared_->getSink(static_cast<KoDataSinkType>(kind));
    }
    if (KoObject* o = pop(sinks, KO_POOL_SINK_KINDS, kind))
        return static_cast<KoDataSink*>(o);
    KoDataSink* sink = nullptr;
    switch (kind) {
    case KO_SINK_MEMORY:
        sink = made(new (std::nothrow) KoMemorySink());
        break;
    case KO_SINK_MULTI_MEMORY:
        sink = made(new (std::nothrow) KoMultiMemorySink(KO_MULTI_MEMORY_CHUNK));
        break;
    case KO_SINK_TMPFILE:
        sink = made(new (std::nothrow) KoTmpFileSink(KO_POOL_TMPSINK_MEMORY));
        break;
    default:
        // The maker's result goes out as it is, without a count or an init here.
        return maker->getDriverSink(kind);
    }
    if (sink == nullptr)
        return nullptr;
    // Counted before init, so createdCount tells how many were constructed, including one that
    // init then rejects.
    ++createdCount;
    if (sink->init() != 0) {
        delete sink;
        return nullptr;
    }
    return sink;
}

KoDataSource* KoStreamPools::getSource(int kind)
{
    if (shared_ != nullptr) {
        createdCount += shared_->pooledSources(kind) == 0 ? 1 : 0;
        return shared_->getSource(static_cast<KoDataSourceType>(kind));
    }
    if (KoObject* o = pop(sources, KO_POOL_SOURCE_KINDS, kind))
        return static_cast<KoDataSource*>(o);
    KoDataSource* source = nullptr;
    switch (kind) {
    case KO_SOURCE_MEMORY:
        source = made(new (std::nothrow) KoMemorySource());
        break;
    case KO_SOURCE_MULTI_MEMORY:
        source = made(new (std::nothrow) KoMultiMemorySource(KO_MULTI_MEMORY_CHUNK));
        break;
    case KO_SOURCE_TMPFILE:
        source = made(new (std::nothrow) KoTmpFileSource(KO_POOL_TMPSINK_MEMORY));
        break;
    default:
        return maker->getDriverSource(kind);
    }
    if (source == nullptr)
        return nullptr;
    ++createdCount;
    // Only a source built here gets init; a popped one was returned further up.
    if (source->init() != 0) {
        delete source;
        return nullptr;
    }
    return source;
}

KoDataConverter* KoStreamPools::getDataConverter(int kind)
{
    if (shared_ != nullptr) {
        createdCount += shared_->pooledConverters(kind) == 0 ? 1 : 0;
        return shared_->getDataConverter(static_cast<KoDataConvertType>(kind));
    }
    if (KoObject* o = pop(converters, KO_POOL_CONVERTER_KINDS, kind))
        return static_cast<KoDataConverter*>(o);
    KoDataConverter* c = nullptr;
    // A second pointer to the same object as c, set only for the character kinds, so the set-up
    // after the switch needs no cast. It stays null for the binary kinds.
    KoCharConverter* text = nullptr;
    switch (kind) {
    case KO_CONVERT_BINARY:
        c = made(new (std::nothrow) KoBinaryConverter());
        break;
    case KO_CONVERT_BINARY_INPUT:
        c = made(new (std::nothrow) KoBinaryConverterInput());
        break;
    case KO_CONVERT_CHAR:
        c = text = made(new (std::nothrow) KoCharConverter());
        break;
    case KO_CONVERT_CHAR_INPUT:
        c = text = made(new (std::nothrow) KoCharConverterInput());
        break;
    case KO_CONVERT_SIMPLE_CHAR:
        c = text = made(new (std::nothrow) KoSimpleCharConverter());
        break;
    default:
        return maker->getDriverConverter(kind);
    }
    if (c == nullptr)
        return nullptr;
    ++createdCount;
    if (text != nullptr) {
        // Converters are made ready by their reset for a source and a sink.
        text->setHandleCache(icuCache);
        text->sourceCodePage = text->targetCodePage = codePage;
    }
    return c;
}

KoMemorySink* KoStreamPools::getMemorySink(void* buffer, std::uint64_t capacity)
{
    if (shared_ != nullptr) {
        createdCount += shared_->pooledSinks(KO_SINK_MEMORY) == 0 ? 1 : 0;
        return shared_->getMemorySink(buffer, static_cast<unsigned long>(capacity));
    }
    if (KoObject* o = pop(sinks, KO_POOL_SINK_KINDS, KO_SINK_MEMORY)) {
        KoMemorySink* sink = static_cast<KoMemorySink*>(o);
        // A pooled sink must be pointed at this caller's memory; getSink makes no such call.
        sink->aim(buffer, capacity);
        return sink;
    }
    KoMemorySink* sink = made(new (std::nothrow) KoMemorySink(buffer, capacity));
    if (sink == nullptr)
        return nullptr;
    ++createdCount;
    if (sink->init() != 0) {
        delete sink;
        return nullptr;
    }
    // Aiming again after init lets a new sink leave here in the same way as a pooled one, whatever
    // init did with the constructor's buffer.
    sink->aim(buffer, capacity);
    return sink;
}

KoMemorySource* KoStreamPools::getMemorySource(const void* data, std::uint64_t length)
{
    if (shared_ != nullptr) {
        createdCount += shared_->pooledSources(KO_SOURCE_MEMORY) == 0 ? 1 : 0;
        return shared_->getMemorySource(data, static_cast<unsigned long>(length));
    }
    if (KoObject* o = pop(sources, KO_POOL_SOURCE_KINDS, KO_SOURCE_MEMORY)) {
        KoMemorySource* source = static_cast<KoMemorySource*>(o);
        source->aim(data, length);  // frees a buffer it owned
        return source;
    }
    KoMemorySource* source = made(new (std::nothrow) KoMemorySource(data, length));
    if (source == nullptr)
        return nullptr;
    ++createdCount;
    if (source->init() != 0) {
        delete source;
        return nullptr;
    }
    source->aim(data, length);
    return source;
}

KoBinaryConverter* KoStreamPools::getBinaryConverter(KoDataSource* source, KoDataSink* sink, BinaryType type,
                                                     int terminate)
{
    if (shared_ != nullptr) {
        createdCount += shared_->pooledConverters(KO_CONVERT_BINARY) == 0 ? 1 : 0;
        return shared_->getBinaryConverter(source, sink, type, terminate);
    }
    // This call does the counting for the unshared path, so createdCount is not raised again here.
    KoDataConverter* c = getDataConverter(KO_CONVERT_BINARY);
    if (c == nullptr)
        return nullptr;
    KoBinaryConverter* b = static_cast<KoBinaryConverter*>(c);
    // A failed reset deletes the converter, pooled or new, instead of putting it back.
    if (b->reset(source, sink, type, terminate) != 0) {
        // The pair stays its caller's.
        b->source = nullptr;
        b->sink = nullptr;
        delete b;
        return nullptr;
    }
    return b;
}

KoCharConverter* KoStreamPools::getCharConverter(KoDataSource* source, KoDataSink* sink, long fromCodePage,
                                                 long toCodePage, int terminate)
{
    if (shared_ != nullptr) {
        createdCount += shared_->pooledConverters(KO_CONVERT_CHAR) == 0 ? 1 : 0;
        return shared_->getCharConverter(source, sink, fromCodePage, toCodePage, terminate);
    }
    KoDataConverter* c = getDataConverter(KO_CONVERT_CHAR);
    if (c == nullptr)
        return nullptr;
    KoCharConverter* t = static_cast<KoCharConverter*>(c);
    if (t->reset(source, sink, fromCodePage, toCodePage, terminate) != 0) {
        // Detached before the delete, so the destructor finds no streams to act on; the caller
        // still has to free both.
        t->source = nullptr;
        t->sink = nullptr;
        delete t;
        return nullptr;
    }
    return t;
}

void KoStreamPools::freeSink(KoDataSink* sink, int kind)
{
    if (sink == nullptr)
        return;
    if (shared_ != nullptr)
        return shared_->freeSink(sink, static_cast<KoDataSinkType>(kind));
    // Kinds above 4 skip prepareToCache, and a sink that answers nonzero is not pushed. A failed
    // step falls through to the delete.
    if (kind <= 4 && sink->prepareToCache() == 0 && push(sinks, KO_POOL_SINK_KINDS, kind, sink))
        return;
    delete sink;
}

void KoStreamPools::freeSource(KoDataSource* source, int kind)
{
    if (source == nullptr)
        return;
    // With sharing on, a source goes to the connection even if it came from the local stacks
    // before useConnection.
    if (shared_ != nullptr)
        return shared_->freeSource(source, static_cast<KoDataSourceType>(kind));
    if (kind <= 4 && source->prepareToCache() == 0 && push(sources, KO_POOL_SOURCE_KINDS, kind, source))
        return;
    delete source;
}

// Releases the streams first and the converter last. Each pointer is cleared before its stream is
// freed, so a pooled converter does not point at a stream that someone else may get next.
void KoStreamPools::freeConverter(KoDataConverter* c, int kind)
{
    if (c == nullptr)
        return;
    KoDataSource* source = c->source;
    c->source = nullptr;
    // The source's own type picks the stack, so it lands where a later get will cast it correctly.
    if (source != nullptr && !c->sourceBorrowed)
        freeSource(source, source->sourceType);
    // Cleared only after the test above; a leftover flag would make a later use skip freeing a
    // source it owns.
    c->sourceBorrowed = 0;
    for (KoDataSink** slot : {&c->sink, &c->spoolSink}) {
        KoDataSink* sink = *slot;
        *slot = nullptr;
        if (sink != nullptr && !sink->keep)
            freeSink(sink, sink->sinkType);
    }
    // Such a converter has lost its streams but is neither pooled nor deleted here; the object
    // stays with its holder.
    if (c->notPooled)
        return;
    if (shared_ != nullptr)
        return shared_->freeConverter(c, static_cast<KoDataConvertType>(kind));
    if (kind <= 6 && c->prepareToCache() == 0 && push(converters, KO_POOL_CONVERTER_KINDS, kind, c))
        return;
    delete c;
}
