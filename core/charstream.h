// Streaming character converters: character data from a source in one code
// page into a sink in another, one application buffer per convert call,
// through a UTF-16 pivot and ICU converters (none for UTF-16 sides).
//
// A buffer that the sink lends as its last one (a piece the caller takes
// away) always ends at a whole character: the bytes of a character that does
// not fit are carried into the next call.  A terminated last buffer keeps
// room for a terminator of the target's minimum character size.
#pragma once

#include <unicode/ucnv.h>

#include "core/charconv.h"
#include "core/icucache.h"
#include "core/kostream.h"

const unsigned long KO_CHARSTREAM_PIVOT_UNITS = 8192;
const unsigned long KO_CHARSTREAM_OWN_BUFFER = 4096;

class KoCharConverter : public KoDataConverter {
public:
    KoCharConverter() : KoDataConverter(KO_CONVERT_CHAR) {}
    // Not used by the driver: stores everything at once; mode is ReportCodepageConversionErrors.
    KoCharConverter(KoDataSource* src, KoDataSink* snk, long sourceCp, long targetCp, int term, int mode);
    ~KoCharConverter() override;

    void setHandleCache(KoICUHandleCache* cache) { handleCache = cache; }
    void setSubstitutionMode(int mode) { ownSubstitution.mode = mode; }

    int reset(KoDataSource* src, KoDataSink* snk, long sourceCp, long targetCp, int term);
    int convert() override;
    int init() override;
    int reset() override;
    int resetSink() override;
    void calculateSinkBytes(unsigned long srcLen, unsigned long srcChars) override;
    // Measured in the target code page without terminator; the rest then
    // passes through unchanged from the spooled, converted text.
    int beginSpool(KoDataSink* spool, KoSpoolState* saved) override;
    void endSpool(const KoSpoolState& saved) override;
    int resumeFromSpool(KoDataSource* spooled, const KoSpoolState& saved) override;
    // Hands the ICU converters back to the pool (or closes them); 0.
    int prepareToCache() override;

    std::int64_t sourceCodePage = 0;
    std::int64_t targetCodePage = 0;
    UConverter* toUnicode = nullptr;
    UConverter* fromUnicode = nullptr;
    KoWChar* pivot = nullptr;
    unsigned char* ownBuffer = nullptr;
    unsigned char* scratch = nullptr;  // re-reading output in the cut repair
    unsigned char* outStart = nullptr;
    KoSize outSize = 0;
    unsigned char* outPos = nullptr;
    unsigned char* outLimit = nullptr;
    const unsigned char* chunkPos = nullptr;
    const unsigned char* chunkEnd = nullptr;
    unsigned long pivotStart = 0;
    unsigned long pivotEnd = 0;
    KoICUHandleCache* handleCache = nullptr;
    ICUSubstitutionErrorInfo* targetInfo = nullptr;
    ICUSubstitutionErrorInfo* sourceInfo = nullptr;
    unsigned short targetMax = 0;
    unsigned short targetMin = 0;
    std::int32_t sourceMore = 1;
    std::int32_t sinkMore = 0;
    std::int32_t direct = 1;
    std::int32_t terminate = 0;
    KoWChar heldUnit = 0;
    unsigned carryCount = 0;
    unsigned char carry[16] = {};
    UErrorCode deferred = U_ZERO_ERROR;
    std::int32_t toPending = 0;
    std::int32_t fromPending = 0;
    ICUSubstitutionErrorInfo ownSubstitution = {0, 0, nullptr, nullptr, 1, nullptr};

protected:
    int openConverter(std::int64_t id, UConverter** conv, ICUSubstitutionErrorInfo** info, bool target);
    void releaseConverter(std::int64_t id, UConverter** conv, ICUSubstitutionErrorInfo** info);
    void charSizes(std::int64_t id, unsigned long* maxSize, unsigned long* minSize);
    bool lastBuffer() const { return direct && !sinkMore; }
    int takeBuffer();
    void setChunk(const void* p, unsigned long len);
    int nextBuffer();
    void writeTerminator();
    int deliver(int more);
    bool writeCarry();
    int convertSame();
    int convertDifferent();
    int convertDirect(bool* handOver);
    int emitUtf16();
    int emitBytes();
    int emitPieces();
    int emitHeldEnd();
    int refill();
    int finalFlush();
    void repairCut();
    int icuFailure(UErrorCode err, UConverter* conv, bool toSide);
    void reportSubstitution();
    bool samePage() const;

    std::int32_t ended = 0;        // the source is exhausted and flushed into the pivot
    std::int32_t toFlushed = 0;
    std::int32_t fromFlushed = 0;
    std::int32_t finished = 0;     // the last piece was delivered
    std::int32_t oddCount = 0;     // a byte of a UTF-16 source unit cut by a chunk boundary
    std::int32_t directPath = 0;   // source chunks go through ICU straight into the buffer
    std::int32_t windowed = 0;     // and into a last buffer in windows (a UTF-8 source)
    std::int32_t ownUtf8 = 0;      // well-formed UTF-8 is decoded here, the rest by ICU
    std::int32_t toHolds = 0;      // ICU holds part of a source character
    std::int32_t wellFormed = 0;   // no lone surrogate can reach the pivot
    std::int32_t pieces = 0;       // the target looks ahead: its text goes in ucnv_convert's pieces
    std::int32_t spillNext = 0;    // the last piece ended in a high surrogate
    unsigned long pieceLeft = 0;   // units of the current piece not yet converted
    unsigned char* stage = nullptr;        // a piece's bytes that a last buffer had no room for
    std::int32_t* stageOffsets = nullptr;  // and the unit each byte belongs to
    unsigned long stagePos = 0;
    unsigned long stageEnd = 0;
    unsigned emptyBuffers = 0;     // lent buffers in a row that went back empty
    unsigned char oddByte = 0;
};

// Application text into the driver's code page: the same scheme, its own warnings.
class KoCharConverterInput : public KoCharConverter {
public:
    KoCharConverterInput() { convertType = KO_CONVERT_CHAR_INPUT; }
    int reset(KoDataSource* src, KoDataSink* snk, long sourceCp, long targetCp)
    {
        return KoCharConverter::reset(src, snk, sourceCp, targetCp, 0);
    }
    int reset() override { return KoCharConverter::reset(); }
    int resetSource();
    int flushSink();
    void calculateSinkBytes(unsigned long, unsigned long) override {}
    int beginSpool(KoDataSink* spool, KoSpoolState* saved) override { return KoDataConverter::beginSpool(spool, saved); }
};

// One block of text already in its code page into a sink, cut at whole
// characters and terminated.
class KoSimpleCharConverter : public KoCharConverter {
public:
    KoSimpleCharConverter() { convertType = KO_CONVERT_SIMPLE_CHAR; }
    int reset(const unsigned char* data, unsigned long len, KoDataSink* snk, long codePage, int term);
    int reset() override;
    void calculateSinkBytes(unsigned long srcLen, unsigned long) override;
    int beginSpool(KoDataSink* spool, KoSpoolState* saved) override;
};
