/*
 * Lends out data sinks, sources and converters from per-type pools, and also handles scrambled
 * stored values, lists of names, held secrets and driver resource texts. A get call takes the last
 * pooled object of its type, or builds and initialises one, or asks the driver hook. The matching
 * free call puts the object back while there is room and otherwise deletes it, and freeing a
 * converter first hands back the source and sinks attached to it. The stored-value functions turn
 * text into marked hexadecimal digits and back, and the two-buffer modify uses the decoder on a
 * scratch copy that it wipes.
 */
#include "odbc/conn/connsvc.h"

#include <cstring>
#include <new>

#include "core/cpconv.h"
#include "core/hexify.h"
#include "core/ramgbvar.h"
#include "net/koscramble.h"
#include "odbc/diag/baseerr.h"
#include "platform/tmpsink.h"

namespace {

// Pops the last pooled object of a slot row; null when it is empty.
KoObject* takePooled(KoObject** slots, unsigned long& count)
{
    // The count is tested before it is lowered because it is unsigned: taking from an empty row
    // would otherwise wrap it round to a huge index.
    if (count == 0)
        return nullptr;
    --count;
    KoObject* object = slots[count];
    // The slot is cleared so that ownership moves wholly to the caller; with count 3 the object
    // leaves from index 2 and the count stays at 2.
    slots[count] = nullptr;
    return object;
}

// A linear search by address over the used slots only. Slots at or above count may never have been
// written, so the loop must not run past it.
bool isPooled(KoObject* object, KoObject* const* slots, unsigned long count)
{
    for (unsigned long i = 0; i < count; ++i)
        if (slots[i] == object)
            return true;
    return false;
}

// Common end of building an object: takes the result of a nothrow new and returns it ready for
// use, or null. Ownership passes in with the pointer, so a caller has nothing to delete after a
// null.
template <class T>
T* initialised(T* object)
{
    if (object == nullptr) {
        ramAddMemoryError();
        return nullptr;
    }
    // The memory error is posted here only for a failed allocation; when init refuses, this
    // function adds no error of its own.
    if (object->init() != 0) {
        delete object;
        return nullptr;
    }
    return object;
}

} // namespace

// The pools are emptied in the destructor body, while the members still exist. That order matters
// because character converters hold a pointer to icuHandleCache, which is destroyed only after the
// body ends.
BaseConnectionServices::~BaseConnectionServices() { freeAllSinkSourceConverters(); }

void BaseConnectionServices::cacheKoObject(KoObject* object, KoObject** slots, unsigned long& count)
{
    // A second entry for one object would let two borrowers receive it and would delete it twice
    // at the end, so an object already present leaves the count unchanged.
    if (!isPooled(object, slots, count))
        slots[count++] = object;
}

unsigned long BaseConnectionServices::pooledSinks(int type) const
{
    // The enum constant is unsigned, so it is cast to int to keep the comparison signed; type -1
    // and type 5 both answer 0.
    return type >= 0 && type < static_cast<int>(KO_SINK_TYPES) ? sinkCount_[type] : 0;
}

unsigned long BaseConnectionServices::pooledSources(int type) const
{
    return type >= 0 && type < static_cast<int>(KO_SOURCE_TYPES) ? sourceCount_[type] : 0;
}

unsigned long BaseConnectionServices::pooledConverters(int type) const
{
    return type >= 0 && type < static_cast<int>(KO_CONVERTER_TYPES) ? converterCount_[type] : 0;
}

// ---- borrowing ----

KoDataSink* BaseConnectionServices::getSink(KoDataSinkType type)
{
    // The pool is asked first for types 0 to 4, even those the switch below does not build: a
    // driver-made sink of type 0 or 4 can be pooled when it is given back. The cast down is sound
    // only as long as objects are freed under the type they were borrowed with.
    if (type >= 0 && static_cast<unsigned>(type) < KO_SINK_TYPES)
        if (KoObject* pooled = takePooled(sinkSlots_[type], sinkCount_[type]))
            return static_cast<KoDataSink*>(pooled);
    KoDataSink* sink = nullptr;
    switch (type) {
    case KO_SINK_MEMORY: sink = initialised(new (std::nothrow) KoMemorySink()); break;
    case KO_SINK_MULTI_MEMORY: sink = initialised(new (std::nothrow) KoMultiMemorySink(KO_MULTI_MEMORY_CHUNK)); break;
    case KO_SINK_TMPFILE:
        sink = initialised(new (std::nothrow) KoTmpFileSink(static_cast<unsigned long>(spoolBufferSize)));
        break;
    // The driver's sink is returned directly, so sinkType and keep are not set here and are left
    // to the hook.
    default: return getDriverSink(type);
    }
    // freeConverter later reads sinkType to choose the pool row and keep to decide whether it may
    // give the sink back, so both must be set before the sink is lent out.
    if (sink != nullptr) {
        sink->sinkType = type;
        sink->keep = 0;
    }
    return sink;
}

KoDataSource* BaseConnectionServices::getSource(KoDataSourceType type)
{
    // Works as getSink does: a pooled source is returned as it stands, without another init, and
    // only a new one goes through the switch.
    if (type >= 0 && static_cast<unsigned>(type) < KO_SOURCE_TYPES)
        if (KoObject* pooled = takePooled(sourceSlots_[type], sourceCount_[type]))
            return static_cast<KoDataSource*>(pooled);
    KoDataSource* source = nullptr;
    switch (type) {
    case KO_SOURCE_MEMORY: source = initialised(new (std::nothrow) KoMemorySource()); break;
    case KO_SOURCE_MULTI_MEMORY:
        source = initialised(new (std::nothrow) KoMultiMemorySource(KO_MULTI_MEMORY_CHUNK));
        break;
    case KO_SOURCE_TMPFILE: source = initialised(new (std::nothrow) KoTmpFileSource(KO_TMPSINK_CAPACITY)); break;
    default: return getDriverSource(type);
    }
    // freeConverter passes this type to freeSource, so it decides the row the source returns to.
    if (source != nullptr)
        source->sourceType = type;
    return source;
}

KoDataConverter* BaseConnectionServices::getDataConverter(KoDataConvertType type)
{
    // A pooled converter skips all the set-up below, including init and the handing over of the
    // cache and the substitution mode.
    if (type >= 0 && static_cast<unsigned>(type) < KO_CONVERTER_TYPES)
        if (KoObject* pooled = takePooled(converterSlots_[type], converterCount_[type]))
            return static_cast<KoDataConverter*>(pooled);
    KoDataConverter* converter = nullptr;
    KoCharConverter* text = nullptr;
    switch (type) {
    case KO_CONVERT_BINARY: converter = new (std::nothrow) KoBinaryConverter(); break;
    case KO_CONVERT_BINARY_INPUT: converter = new (std::nothrow) KoBinaryConverterInput(); break;
    // The pointer is also kept in text so that the set-up shared by the three character converters
    // can be done once after the switch. The binary cases leave text null.
    case KO_CONVERT_CHAR: converter = text = new (std::nothrow) KoCharConverter(); break;
    case KO_CONVERT_CHAR_INPUT: converter = text = new (std::nothrow) KoCharConverterInput(); break;
    case KO_CONVERT_SIMPLE_CHAR: converter = text = new (std::nothrow) KoSimpleCharConverter(); break;
    default: return getDriverConverter(type);
    }
    // Done before init runs, so init already sees the cache and the mode. The converter keeps a
    // pointer to this connection's cache and must therefore not outlive the connection.
    if (text != nullptr) {
        text->setHandleCache(&icuHandleCache);
        text->setSubstitutionMode(conversionErrorMode);
    }
    // A failed allocation from any case arrives here as null, and this one call turns it into the
    // posted memory error.
    converter = initialised(converter);
    if (converter != nullptr)
        converter->convertType = type;
    return converter;
}

KoMemorySink* BaseConnectionServices::getMemorySink(void* buffer, unsigned long capacity)
{
    if (KoObject* pooled = takePooled(sinkSlots_[KO_SINK_MEMORY], sinkCount_[KO_SINK_MEMORY])) {
        auto* sink = static_cast<KoMemorySink*>(pooled);
        // A pooled sink may last have pointed at another caller's memory, so it is aimed anew
        // before it is handed out.
        sink->aim(buffer, capacity);
        return sink;
    }
    // A new sink gets its buffer through the constructor, so the aim step is needed only on the
    // pooled path.
    auto* sink = initialised(new (std::nothrow) KoMemorySink(buffer, capacity));
    if (sink != nullptr)
        sink->keep = 0;
    return sink;
}

KoMemorySource* BaseConnectionServices::getMemorySource(const void* data, unsigned long length)
{
    if (KoObject* pooled = takePooled(sourceSlots_[KO_SOURCE_MEMORY], sourceCount_[KO_SOURCE_MEMORY])) {
        auto* source = static_cast<KoMemorySource*>(pooled);
        source->aim(data, length);  // frees a copy it owned
        return source;
    }
    // Neither path takes over the data: the caller must keep it valid for as long as the source
    // reads from it.
    return initialised(new (std::nothrow) KoMemorySource(data, length));
}

namespace {

// A failed reset: the caller keeps source and sink, the converter goes.
template <class T>
T* dropConverter(T* converter)
{
    // Both pointers are cleared before the delete so that the converter holds no link to objects
    // that stay with the caller.
    converter->source = nullptr;
    converter->sink = nullptr;
    delete converter;
    return nullptr;
}

} // namespace

KoBinaryConverter* BaseConnectionServices::getBinaryConverter(KoDataSource* source, KoDataSink* sink,
                                                              BinaryType kind, int terminate)
{
    // The cast relies on type 1 yielding a KoBinaryConverter, whether from the pool or newly
    // built. The reset below then attaches source and sink, so whatever the converter did before
    // does not matter to the caller.
    auto* converter = static_cast<KoBinaryConverter*>(getDataConverter(KO_CONVERT_BINARY));
    if (converter == nullptr)
        return nullptr;
    if (converter->reset(source, sink, kind, terminate) != 0)
        return dropConverter(converter);
    return converter;
}

KoCharConverter* BaseConnectionServices::getCharConverter(KoDataSource* source, KoDataSink* sink,
                                                          long fromCodePage, long toCodePage, int terminate)
{
    // The same steps as getBinaryConverter, with the pair of code pages in place of the binary
    // kind. On success the converter holds source and sink, and freeConverter will give them back
    // unless they are marked as borrowed or kept.
    auto* converter = static_cast<KoCharConverter*>(getDataConverter(KO_CONVERT_CHAR));
    if (converter == nullptr)
        return nullptr;
    if (converter->reset(source, sink, fromCodePage, toCodePage, terminate) != 0)
        return dropConverter(converter);
    return converter;
}

// ---- giving back ----

void BaseConnectionServices::freeSink(KoDataSink* sink, KoDataSinkType type)
{
    // The order of the tests below matters: membership is checked first, then room, then
    // prepareToCache. With 256 sinks pooled the third test is not reached and the sink is deleted.
    if (sink == nullptr)
        return;
    if (type >= 0 && static_cast<unsigned>(type) < KO_SINK_TYPES) {
        // Pooled already: deleting it would leave a dangling slot.
        if (isPooled(sink, sinkSlots_[type], sinkCount_[type]))
            return;
        if (sinkCount_[type] < KO_POOL_SLOTS && sink->prepareToCache() == 0) {
            cacheKoObject(sink, sinkSlots_[type], sinkCount_[type]);
            return;
        }
    }
    // Reached when the type is outside the pool range, the row is full or prepareToCache refuses.
    delete sink;
}

void BaseConnectionServices::freeSource(KoDataSource* source, KoDataSourceType type)
{
    if (source == nullptr)
        return;
    // The caller's type picks the row, and a later getSource casts by that row, so a wrong type
    // here would hand out an object of the wrong class.
    if (type >= 0 && static_cast<unsigned>(type) < KO_SOURCE_TYPES) {
        if (isPooled(source, sourceSlots_[type], sourceCount_[type]))
            return;
        if (sourceCount_[type] < KO_POOL_SLOTS && source->prepareToCache() == 0) {
            cacheKoObject(source, sourceSlots_[type], sourceCount_[type]);
            return;
        }
    }
    delete source;
}

void BaseConnectionServices::freeConverter(KoDataConverter* converter, KoDataConvertType type)
{
    if (converter == nullptr)
        return;
    // The source is detached before it is given back, so the converter keeps no pointer to an
    // object that may be deleted or lent to someone else. A borrowed source is only detached.
    KoDataSource* source = converter->source;
    converter->source = nullptr;
    if (source != nullptr && !converter->sourceBorrowed)
        freeSource(source, static_cast<KoDataSourceType>(source->sourceType));
    // Reset so that a pooled converter does not carry the mark over to the source of its next
    // user.
    converter->sourceBorrowed = 0;
    // Both sink pointers are read and cleared before either sink is freed, since they may name the
    // same object.
    KoDataSink* sink = converter->sink;
    KoDataSink* spool = converter->spoolSink;
    converter->sink = nullptr;
    converter->spoolSink = nullptr;
    if (sink != nullptr && !sink->keep)
        freeSink(sink, static_cast<KoDataSinkType>(sink->sinkType));
    // The comparison with sink comes first: if both are one object it may already be deleted, and
    // reading its keep field would touch freed memory.
    if (spool != nullptr && spool != sink && !spool->keep)
        freeSink(spool, static_cast<KoDataSinkType>(spool->sinkType));
    // The converter goes last, when source and sinks are detached. Giving back one that is already
    // pooled finds those pointers null and ends at the membership test.
    if (type >= 0 && static_cast<unsigned>(type) < KO_CONVERTER_TYPES) {
        if (isPooled(converter, converterSlots_[type], converterCount_[type]))
            return;
        if (converterCount_[type] < KO_POOL_SLOTS && converter->prepareToCache() == 0) {
            cacheKoObject(converter, converterSlots_[type], converterCount_[type]);
            return;
        }
    }
    delete converter;
}

void BaseConnectionServices::freeAllSinkSourceConverters()
{
    // Converters first: they may still point at pooled sinks and sources.
    for (unsigned t = 0; t < KO_CONVERTER_TYPES; ++t) {
        // Taking each object out before deleting it keeps the count in step with the row, so the
        // counts end at 0 and a second call finds nothing to do.
        while (KoObject* object = takePooled(converterSlots_[t], converterCount_[t]))
            delete object;
    }
    for (unsigned t = 0; t < KO_SINK_TYPES; ++t) {
        while (KoObject* object = takePooled(sinkSlots_[t], sinkCount_[t]))
            delete object;
    }
    for (unsigned t = 0; t < KO_SOURCE_TYPES; ++t) {
        while (KoObject* object = takePooled(sourceSlots_[t], sourceCount_[t]))
            delete object;
    }
}

KoDataSink* BaseConnectionServices::getDriverSink(KoDataSinkType)
{
    // A driver with sink types of its own overrides this. The base version makes getSink fail with
    // null for a type that is neither pooled nor built by the framework.
    addOdbcError(ODBC_HY000);
    return nullptr;
}

KoDataSource* BaseConnectionServices::getDriverSource(KoDataSourceType)
{
    addOdbcError(ODBC_HY000);
    return nullptr;
}

KoDataConverter* BaseConnectionServices::getDriverConverter(KoDataConvertType)
{
    addOdbcError(ODBC_HY000);
    return nullptr;
}

// ---- stored scrambled values ----

const KoWChar KO_STORED_VALUE_MARKER[6] = {'{', 'K', 'O', 'S', '}', 0};

namespace {

// Counts the characters of the marker without its terminating zero, because the digits follow
// directly.
const unsigned long kMarkerUnits = 5;

bool hasMarker(const KoWChar* value, unsigned long length)
{
    // The length is checked before the comparison, so a value shorter than five units is never
    // read past its end. The match is exact, including case: "{kos}" is not a marker.
    return value != nullptr && length >= kMarkerUnits &&
           std::memcmp(value, KO_STORED_VALUE_MARKER, kMarkerUnits * sizeof(KoWChar)) == 0;
}

bool isHexDigit(KoWChar c)
{
    // Compares whole 16-bit units, so digits from other scripts are refused even where their low
    // byte would look like an ASCII digit.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Works in two stages within the caller's buffer: the digits become scrambled units, then decrypt
// unscrambles those. A value of 13 units has 8 digits after the marker and ends as 2 units, with
// the terminator at index 2.
int decryptRegistryKeyValue(KoWChar* value, unsigned long* length)
{
    if (!hasMarker(value, *length))
        return 0;
    const unsigned long digits = *length - kMarkerUnits;
    const KoWChar* hex = value + kMarkerUnits;
    // Four digits a UTF-16 unit; anything else was not written by us.
    bool wellFormed = digits % 4 == 0;
    for (unsigned long i = 0; wellFormed && i < digits; ++i)
        wellFormed = isHexDigit(hex[i]);
    // Checked before anything is written, so a malformed value and its length stay as they were.
    if (!wellFormed) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    // Four digits give two bytes, which form one unit; the allocation has one byte more, so its
    // size is not zero when the marker stands alone.
    const unsigned long units = digits / 4;
    auto* bytes = static_cast<unsigned char*>(ramAlloc(units * 2 + 1));
    if (bytes == nullptr)
        return 1;
    if (wideDehexify(bytes, hex, digits) != 0) {
        ramFreeC(bytes);
        addOdbcError(ODBC_HY000);
        return 1;
    }
    // The decoded value is shorter than the digits: it fits in place.
    for (unsigned long i = 0; i < units; ++i)
        value[i] = static_cast<KoWChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    // The temporary bytes are cleared before the memory is released, so the value does not linger
    // in the heap.
    std::memset(bytes, 0, units * 2);
    ramFreeC(bytes);
    value[units] = 0;
    *length = units;
    // By now the buffer and the length hold the shorter form, so when decrypt reports a failure
    // the caller no longer has the stored text.
    const int rc = decrypt(reinterpret_cast<std::uint16_t*>(value), units, SCRAMBLE_KEYED,
                           static_cast<const std::uint16_t*>(nullptr));
    return rc;
}

KoWChar* encryptRegistryKeyValue(const KoWChar* value, unsigned long units)
{
    // Room for the marker, four digits a unit and a terminator: 2 units need 5 + 8 + 1 = 14, and
    // the terminator goes to index 13.
    auto* out = static_cast<KoWChar*>(ramAlloc((kMarkerUnits + units * 4 + 1) * sizeof(KoWChar)));
    if (out == nullptr)
        return nullptr;
    auto* scrambled = static_cast<std::uint16_t*>(ramAlloc((units + 1) * sizeof(std::uint16_t)));
    if (scrambled == nullptr) {
        ramFreeC(out);
        return nullptr;
    }
    // The scrambling is done in place, so it works on a copy and leaves the caller's value
    // unchanged.
    for (unsigned long i = 0; i < units; ++i)
        scrambled[i] = value[i];
    encrypt(scrambled, units, SCRAMBLE_KEYED, static_cast<const std::uint16_t*>(nullptr));
    // Little-endian bytes whatever the host, as the reader expects.
    auto* bytes = reinterpret_cast<unsigned char*>(scrambled);
    for (unsigned long i = 0; i < units; ++i) {
        // The unit is read whole before its two bytes are written, because bytes and scrambled are
        // the same memory. 0x1234 becomes 0x34, 0x12.
        const std::uint16_t u = scrambled[i];
        bytes[2 * i] = static_cast<unsigned char>(u & 0xff);
        bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    std::memcpy(out, KO_STORED_VALUE_MARKER, kMarkerUnits * sizeof(KoWChar));
    wideHexify(out + kMarkerUnits, bytes, units * 2);
    out[kMarkerUnits + units * 4] = 0;
    std::memset(scrambled, 0, units * sizeof(std::uint16_t));
    ramFreeC(scrambled);
    return out;
}

// ---- lists of names ----

short getStringArrayIndices(int* flags, const unsigned char* text, const unsigned char* const* names,
                            unsigned long count, const int* defaults, const unsigned char** unknown,
                            const unsigned char** unknownEnd)
{
    // The outputs are cleared at once, so a caller can tell from a null pointer that no unknown
    // item was met, whichever return is taken.
    if (unknown != nullptr)
        *unknown = nullptr;
    if (unknownEnd != nullptr)
        *unknownEnd = nullptr;
    // Defaults apply only to a missing text. Once there is a text, flags start at zero and only
    // the names listed are set.
    if (text == nullptr || text[0] == 0) {
        if (flags != nullptr)
            for (unsigned long i = 0; i < count; ++i)
                flags[i] = defaults != nullptr ? defaults[i] : 0;
        return 0;
    }
    const unsigned char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    // With flags null the call only answers whether the list opens with a parenthesis; the names
    // are not looked at.
    const short parenthesised = *p == '(' ? 1 : 0;
    if (flags == nullptr)
        return parenthesised;
    for (unsigned long i = 0; i < count; ++i)
        flags[i] = 0;
    if (parenthesised)
        ++p;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        // An item that starts with an end mark or a comma ends the scan, which also covers "()"
        // and a comma at the end.
        if (*p == 0 || *p == ')' || *p == ',')
            break;
        const unsigned char* start = p;
        while (*p != 0 && *p != ')' && *p != ',')
            ++p;
        const unsigned char* end = p;
        // Only trailing blanks are cut, so blanks inside a name count. In "(AB , C D)" the items
        // are "AB" with length 2 and "C D" with length 3.
        while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        const std::size_t n = static_cast<std::size_t>(end - start);
        bool matched = false;
        for (unsigned long i = 0; i < count && !matched; ++i) {
            // The lengths are compared first because the item is not terminated; this also stops
            // "AB" from matching a longer name that starts with it. When names holds duplicates,
            // only the first is flagged.
            if (std::strlen(reinterpret_cast<const char*>(names[i])) == n && std::memcmp(names[i], start, n) == 0) {
                flags[i] = 1;
                matched = true;
            }
        }
        if (!matched) {
            // The pointers lead into the caller's text, so they are valid only while that text is.
            if (unknown != nullptr)
                *unknown = start;
            if (unknownEnd != nullptr)
                *unknownEnd = end;
        }
        if (*p == ',')
            ++p;
        else
            break;
    }
    return parenthesised;
}

short getArrayIndicesString(unsigned char* out, unsigned long size, const int* flags,
                            const unsigned char* const* names, unsigned long count, int parenthesised)
{
    if (out == nullptr || size == 0)
        return 0;
    unsigned long used = 0;
    auto put = [&](const unsigned char* s, std::size_t n) {
        // The test uses >= to keep one byte for the terminator: with size 4, "a,b" fits, while a
        // fourth character is refused.
        if (used + n >= size)
            return false;
        std::memcpy(out + used, s, n);
        used += n;
        return true;
    };
    out[0] = 0;
    bool ok = !parenthesised || put(reinterpret_cast<const unsigned char*>("("), 1);
    bool first = true;
    for (unsigned long i = 0; ok && i < count; ++i) {
        if (flags[i] == 0)
            continue;
        // The comma goes before each name but the first one written, so skipped names leave no
        // stray comma.
        if (!first)
            ok = put(reinterpret_cast<const unsigned char*>(","), 1);
        if (ok)
            ok = put(names[i], std::strlen(reinterpret_cast<const char*>(names[i])));
        first = false;
    }
    if (ok && parenthesised)
        ok = put(reinterpret_cast<const unsigned char*>(")"), 1);
    // Terminated on failure too; the buffer then holds the pieces that fitted, which may end in a
    // comma.
    out[used] = 0;
    return ok ? 1 : 0;
}

// ---- the connection's secret holders, TLS settings and resource texts ----

#include <unicode/ucnv.h>

#include "odbc/conn/baseconn.h"

// Fills out from stored under the derived key and, if the text carries the stored-value marker,
// replaces it with the decoded value. Once such decoding has started, a failure leaves out empty
// instead of holding the undecoded form.
int BaseConnection::modify(KoMemoryBuffer* out, KoMemoryBuffer* stored)
{
    unsigned char key[8];
    deriveScrambleKey(key);
    int rc = out->init(*stored, key);
    const unsigned long n = static_cast<unsigned long>(out->length());
    // A text of just the five marker units is not decoded, since the length must be greater than
    // 5.
    if (rc == 0 && n > 5 && out->text() != nullptr &&
        std::memcmp(out->text(), KO_STORED_VALUE_MARKER, 5 * sizeof(KoWChar)) == 0) {
        // Decoded in a scratch copy that is wiped; out receives the result.
        auto* scratch = static_cast<KoWChar*>(ramAlloc((n + 1) * sizeof(KoWChar)));
        if (scratch == nullptr) {
            rc = 1;
        } else {
            // The extra unit is the terminator room that decryptRegistryKeyValue asks for.
            std::memcpy(scratch, out->text(), n * sizeof(KoWChar));
            scratch[n] = 0;
            unsigned long units = n;
            rc = decryptRegistryKeyValue(scratch, &units);
            KoMemoryBuffer held;
            // The plain value passes through held, set under the same key, because out is filled
            // from another KoMemoryBuffer.
            if (rc == 0)
                rc = held.set(scratch, static_cast<long>(units), key);
            if (rc == 0)
                rc = out->init(held, key);
            // Wipes the full original size, not just the decoded units, since remains of the
            // digits lie behind the shorter result.
            std::memset(scratch, 0, (n + 1) * sizeof(KoWChar));
            ramFreeC(scratch);
        }
        if (rc != 0)
            out->setEmpty();
    }
    // The key is wiped on success and failure alike, so a new early return must not bypass this
    // line.
    std::memset(key, 0, sizeof key);
    return rc;
}

short BaseConnection::modify(KoMemoryBuffer* target, const unsigned short* text, long length)
{
    // A null text is stored as length 0, whatever length the caller gave.
    if (text == nullptr)
        length = 0;
    unsigned char key[8];
    deriveScrambleKey(key);
    const int rc = target->set(text, length, key);
    std::memset(key, 0, sizeof key);
    return static_cast<short>(rc);
}

namespace {

// Takes ownership of text, which must be memory that ramFreeC can release and not the block
// already held, since that is freed first.
void replaceHeld(unsigned char*& field, unsigned char* text, bool wipe)
{
    // The wipe must come before the free and covers the characters up to the terminator.
    if (field != nullptr && wipe)
        std::memset(field, 0, std::strlen(reinterpret_cast<char*>(field)));
    ramFreeC(field);
    field = text;
}

} // namespace

void BaseConnection::setHostNameInCert(unsigned char* text) { replaceHeld(hostNameInCert, text, false); }
void BaseConnection::setTrustStore(unsigned char* text) { replaceHeld(trustStore, text, false); }
// The password is the one value of these three that is overwritten before its memory is released.
void BaseConnection::setTrustStorePassword(unsigned char* text) { replaceHeld(trustStorePassword, text, true); }

void BaseConnection::getDriverResourceStr(unsigned short n, unsigned char* buffer, unsigned long size)
{
    // The resource number goes last here, unlike in this method's own parameter order.
    winGetString(buffer, size, n);
}

void BaseConnection::baseGetDriverResourceStr(unsigned short id, KoWChar* buffer, unsigned long length)
{
    if (buffer == nullptr || length == 0)
        return;
    buffer[0] = 0;
    // A driver with wide hooks writes UTF-16 straight into the buffer, so no conversion is needed.
    if (settings_.declarations.wideHooks) {
        getDriverResourceStrW(id, buffer, length);
        return;
    }
    unsigned char text[1024];
    text[0] = 0;
    getDriverResourceStr(id, text, sizeof text);
    // Two zero bytes at the end guarantee a terminator for UTF-16 text as well as for single-byte
    // text, should the driver fill the whole array.
    text[sizeof text - 1] = 0;
    text[sizeof text - 2] = 0;
    const unsigned long room = length < 512 ? length : 512;
    // KO_ATTR_RESOURCE_CODE_PAGE_KIND names the resource texts' code page: 2 UTF-16LE, 3 UTF-8.
    const std::int64_t codePage = session_.resourceCodePage == 2   ? KO_PAGE_UTF16LE
                                  : session_.resourceCodePage == 3 ? KO_PAGE_UTF8
                                                                   : settings_.IANAAppCodePage;
    int32_t bytes = 0;
    if (codePage == KO_PAGE_UTF16LE) {
        // Steps by whole units and stops at a zero pair; a single zero byte is normal in UTF-16LE,
        // where "A" is 0x41 0x00, so strlen would stop too early.
        while (bytes + 1 < static_cast<int32_t>(sizeof text) && (text[bytes] != 0 || text[bytes + 1] != 0))
            bytes += 2;
    } else {
        bytes = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text)));
    }
    ICUSubstitutionErrorInfo* info = nullptr;
    UConverter* conv = icuHandleCache.getHandleForKey(codePage, &info);
    if (conv == nullptr)
        return;
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(buffer), static_cast<int32_t>(room),
                                    reinterpret_cast<const char*>(text), bytes, &err);
    // The converter goes back to the cache before the result is examined, so the failure path
    // returns it too.
    icuHandleCache.addAssoc(codePage, conv, info);
    // A text that does not fit is cut, always terminated.
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) {
        buffer[0] = 0;
        return;
    }
    // On overflow ICU reports the full length needed: with room 10 and n 25 the zero goes to index
    // 9, while n 4 puts it at index 4.
    buffer[n < static_cast<int32_t>(room) ? n : static_cast<int32_t>(room) - 1] = 0;
}
