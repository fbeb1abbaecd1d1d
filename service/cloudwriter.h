// Growing writer of one request body for the service.
//
// The body grows by a step that doubles as often as one append needs, up to
// a maximum; an append beyond the maximum, or one that cannot be allocated,
// posts the memory error and leaves the body as it was (the request is then
// abandoned).  Every write returns 0, or 1 after posting.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

class CloudWireWriter {
public:
    // The default maximum keeps a request well inside a 32-bit address space.
    static const KoSize kDefaultMaximum = 256u * 1024u * 1024u;

    explicit CloudWireWriter(KoSize increment = 1024, KoSize maximum = kDefaultMaximum)
        : requestIncrement(increment != 0 ? increment : 1), requestMaximum(maximum)
    {
    }
    ~CloudWireWriter();
    CloudWireWriter(const CloudWireWriter&) = delete;
    CloudWireWriter& operator=(const CloudWireWriter&) = delete;

    const unsigned char* data() const { return request; }
    KoSize length() const { return requestLength; }
    KoSize capacity() const { return requestCapacity; }
    // Starts a new body in the same storage.
    void reset() { requestLength = 0; }

    // Room for n more bytes.
    int assureSpace(KoSize n);
    // A compressed 64-bit integer; writeLength is the same operation under
    // the name the body layouts use for lengths.
    int writeCompressedInteger(std::int64_t value);
    int writeLength(std::int64_t value) { return writeCompressedInteger(value); }
    int writeBytes(const void* bytes, KoSize count);
    int writeU8a(unsigned char byte);
    // A UTF-16 text of units units as its UTF-8 byte count and bytes.
    int writeString(const KoWChar* text, KoSize units);
    // A terminated UTF-16 text; null is written as the length -1.
    int writeString(const KoWChar* text);

    unsigned char* request = nullptr;
    KoSize requestCapacity = 0;
    KoSize requestLength = 0;
    KoSize requestIncrement;
    KoSize requestMaximum;
};
