// The store of a result set's values before they become records: three
// temporary streams (value bytes, 8-byte offsets, 8-byte signed lengths, -1
// for NULL), written row after row and column after column, then read back
// in the same order.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "platform/kotmpfile.h"

class XPstTempData : public KoObject {
public:
    XPstTempData() = default;
    ~XPstTempData() override;
    XPstTempData(const XPstTempData&) = delete;
    XPstTempData& operator=(const XPstTempData&) = delete;

    // With no stream given: three streams of its own, write mode.  With
    // streams: borrows all three (a null among them gives 0), read mode.
    // 1 done, 0 failed.
    int initialize(KoTmpFile* data, KoTmpFile* offsets, KoTmpFile* lengths, std::uint64_t dataSize,
                   std::uint64_t offsetsSize, std::uint64_t lengthsSize);
    // Appends one value (length -1: NULL).  1, or 0 in read mode, for null
    // bytes with a length above 0, or when a stream write fails.
    int setNextColumnData(const void* bytes, std::int64_t length);
    // The next value: a new copy (ramFreeC) or null for NULL and empty
    // values, and its length.  1, or 0 with null and -1 when there is none.
    int getNextColumnData(unsigned char** bytes, std::int64_t* length);
    // Copies the used parts of the streams to three files; 1 or 0.
    int save(const char* dataFile, const char* offsetsFile, const char* lengthsFile);
    // Reads three such files into streams of its own, read mode; 1 or 0.
    int load(const char* dataFile, const char* offsetsFile, const char* lengthsFile);

    KoTmpFile* dataStream = nullptr;
    KoTmpFile* offsetsStream = nullptr;
    KoTmpFile* lengthsStream = nullptr;
    std::uint64_t nextDataOffset = 0;
    std::uint64_t lengthsPosition = 0;
    std::uint64_t offsetsPosition = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t lengthsSize = 0;
    std::uint64_t offsetsSize = 0;
    bool readMode = false;
    bool ownsStreams = false;

private:
    void releaseStreams();
};
