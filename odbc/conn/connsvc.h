// Services the connection offers the rest of the driver: pools of data
// sinks, sources and converters that statements and the service client
// borrow for every long value they move, and the stored-value form of
// option values kept scrambled in an INI file.
//
// The pools have no lock of their own: they are used under the
// connection's call locking (the statement side borrows from them only in
// the threading modes that serialise calls on one connection).
#pragma once

#include <cstdint>

#include "core/binstream.h"
#include "core/charstream.h"
#include "core/icucache.h"
#include "core/kostream.h"
#include "core/kotypes.h"
#include "core/memsrc.h"

enum : unsigned {
    KO_SINK_TYPES = 5,        // KoDataSinkType 0 to 4
    KO_SOURCE_TYPES = 5,      // KoDataSourceType 0 to 4
    KO_CONVERTER_TYPES = 7,   // KoDataConvertType 0 to 6
    KO_POOL_SLOTS = 256,      // objects kept per type
};

class BaseConnectionServices {
public:
    BaseConnectionServices() = default;
    BaseConnectionServices(const BaseConnectionServices&) = delete;
    BaseConnectionServices& operator=(const BaseConnectionServices&) = delete;
    // Deletes every pooled object.
    virtual ~BaseConnectionServices();

    // A pooled object of the type (the last one given back), else a new
    // one: the framework makes sink and source types 1 (memory), 2 (chunked
    // memory) and 3 (temporary file) and converter types 1 to 5; any other
    // type comes from the driver hook below.  A new object is initialised;
    // null with the error posted when none can be had.
    KoDataSink* getSink(KoDataSinkType type);
    KoDataSource* getSource(KoDataSourceType type);
    KoDataConverter* getDataConverter(KoDataConvertType type);

    // Memory sink / source (type 1) aimed at the caller's memory, which
    // stays the caller's.  Null with the memory error posted.
    KoMemorySink* getMemorySink(void* buffer, unsigned long capacity);
    KoMemorySource* getMemorySource(const void* data, unsigned long length);

    // A binary (type 1) or character (type 2) converter reset for source and
    // sink.  When the reset fails the converter lets go of both without
    // deleting them (they stay the caller's), is deleted, and null returns
    // with the reset's error posted.
    KoBinaryConverter* getBinaryConverter(KoDataSource* source, KoDataSink* sink, BinaryType kind, int terminate);
    KoCharConverter* getCharConverter(KoDataSource* source, KoDataSink* sink, long fromCodePage, long toCodePage,
                                      int terminate);

    // Gives an object back: pooled while its type has fewer than 256 and its
    // prepareToCache answers 0, else deleted.  An object already in the pool
    // is left there (giving it back twice pools it once).  Null is ignored.
    void freeSink(KoDataSink* sink, KoDataSinkType type);
    void freeSource(KoDataSource* source, KoDataSourceType type);
    // Gives back the converter's source (unless borrowed) and its sinks
    // (unless kept), then the converter itself.
    void freeConverter(KoDataConverter* converter, KoDataConvertType type);
    // Deletes every pooled object; every count becomes 0.
    void freeAllSinkSourceConverters();
    // Appends object to slots unless it is there already; count grows.
    // The caller checks the room.
    static void cacheKoObject(KoObject* object, KoObject** slots, unsigned long& count);

    // Pool fill of one type (0 for a type out of range).
    unsigned long pooledSinks(int type) const;
    unsigned long pooledSources(int type) const;
    unsigned long pooledConverters(int type) const;

    // Types the framework does not make.  Default: posts HY000, null.
    virtual KoDataSink* getDriverSink(KoDataSinkType type);
    virtual KoDataSource* getDriverSource(KoDataSourceType type);
    virtual KoDataConverter* getDriverConverter(KoDataConvertType type);

    // Converters of the character converters.
    KoICUHandleCache icuHandleCache;
    // Buffer of temporary-file sinks, bytes.
    std::uint64_t spoolBufferSize = 65536;
    // ReportCodepageConversionErrors, handed to every character converter.
    std::int32_t conversionErrorMode = 0;

private:
    // Only the slots below a type's count are read or written, so the slots
    // are not cleared: a connection is made for each connect.
    KoObject* sinkSlots_[KO_SINK_TYPES][KO_POOL_SLOTS];
    KoObject* sourceSlots_[KO_SOURCE_TYPES][KO_POOL_SLOTS];
    KoObject* converterSlots_[KO_CONVERTER_TYPES][KO_POOL_SLOTS];
    unsigned long sinkCount_[KO_SINK_TYPES] = {};
    unsigned long sourceCount_[KO_SOURCE_TYPES] = {};
    unsigned long converterCount_[KO_CONVERTER_TYPES] = {};
};

// ---- stored scrambled values ----

// A value kept in an INI file in the stored form: the marker "{KOS}" and the
// hexadecimal digits (two a byte) of the scrambled UTF-16 value.
extern const KoWChar KO_STORED_VALUE_MARKER[6];

// Decodes a value in the stored form in place (value holds *length units
// and room for a terminator) and sets *length; a value without the marker
// is left as it is.  Unscrambled with the default key of the keyed mode,
// which the KO_SCRAMBLE_KEY setting replaces.  0; 1 with the error posted
// when the digits are not hexadecimal or memory is short.
int decryptRegistryKeyValue(KoWChar* value, unsigned long* length);
// The stored form of units UTF-16 units: the value scrambled, then marked
// and hexified; a new terminated buffer (ramFreeC), null with the memory
// error posted.
KoWChar* encryptRegistryKeyValue(const KoWChar* value, unsigned long units);

// ---- lists of names ----

// Flags of a comma list of names (count names, byte-exact): a null or empty
// text copies defaults (zeros without); an item matching no name is given
// in *unknown (its start, *unknownEnd its end; the last such item).  The
// result is 1 when the text begins with "(", else 0.
short getStringArrayIndices(int* flags, const unsigned char* text, const unsigned char* const* names,
                            unsigned long count, const int* defaults, const unsigned char** unknown,
                            const unsigned char** unknownEnd);
// The names whose flag is set, joined by ",", in "(" ")" when parenthesised,
// terminated.  1; 0 when a name does not fit or size is 0.
short getArrayIndicesString(unsigned char* out, unsigned long size, const int* flags,
                            const unsigned char* const* names, unsigned long count, int parenthesised);
