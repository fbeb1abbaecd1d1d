// Streaming binary converters: a binary value from a source into a sink,
// unchanged or as upper-case hexadecimal text (8-bit or UTF-16LE), one
// application buffer per convert call; and the reverse, hexadecimal text to bytes.
#pragma once

#include "core/kostream.h"

enum BinaryType : std::int32_t {
    KO_BINARY_RAW = 0,
    KO_BINARY_HEX = 1,       // two characters per byte
    KO_BINARY_WIDE_HEX = 2,  // the same characters as UTF-16 units, four bytes per byte
};

const unsigned long KO_BINARY_OWN_BUFFER = 16384;

class KoBinaryConverter : public KoDataConverter {
public:
    KoBinaryConverter() : KoDataConverter(KO_CONVERT_BINARY) {}
    ~KoBinaryConverter() override;

    int reset(KoDataSource* src, KoDataSink* snk, BinaryType binType, int term);
    int convert() override;
    int init() override;
    int reset() override;
    int resetSink() override;
    void calculateSinkBytes(unsigned long srcLen, unsigned long srcChars) override;
    // Measured as raw bytes without terminator, scaled by the saved form.
    int beginSpool(KoDataSink* spool, KoSpoolState* saved) override;
    void endSpool(const KoSpoolState& saved) override;
    std::int64_t spooledOutputLength(KoSize spooledBytes, const KoSpoolState& saved) const override;
    int resumeFromSpool(KoDataSource* spooled, const KoSpoolState& saved) override;

    unsigned char* ownBuffer = nullptr;
    unsigned char* bufferStart = nullptr;
    KoSize room = 0;
    unsigned char* writePos = nullptr;
    const unsigned char* chunk = nullptr;
    KoSize chunkLeft = 0;
    std::int32_t sourceMore = 1;
    std::int32_t sinkMore = 0;
    std::int32_t direct = 1;
    std::int32_t terminate = 0;
    std::int32_t type = KO_BINARY_RAW;

private:
    unsigned emptyBuffers = 0;  // lent buffers in a row that went back empty
    KoSize capacity() const;
    void writeTerminator();
    KoSize expand(unsigned char* out, const unsigned char* bytes, KoSize n) const;
    int finish();
    int useOwnBuffer();
};

class KoBinaryConverterInput : public KoDataConverter {
public:
    KoBinaryConverterInput() : KoDataConverter(KO_CONVERT_BINARY_INPUT) {}
    ~KoBinaryConverterInput() override;

    // form: KO_BINARY_HEX (8-bit text) or KO_BINARY_WIDE_HEX (UTF-16LE text).
    int reset(KoDataSource* src, KoDataSink* snk, BinaryType form);
    int convert() override;
    int init() override;
    int reset() override;
    int resetSource();
    int resetSink() override;
    int flushSink(int more);

    unsigned char* ownBuffer = nullptr;
    unsigned char* bufferStart = nullptr;
    KoSize room = 0;
    unsigned char* writePos = nullptr;
    const unsigned char* chunk = nullptr;
    KoSize chunkLeft = 0;
    std::int32_t sourceMore = 1;
    std::int32_t sinkMore = 0;
    std::int32_t direct = 1;
    std::int32_t terminate = 0;
    std::int32_t type = KO_BINARY_HEX;
    unsigned char carry[4] = {};
    unsigned carryCount = 0;

private:
    int decode(const unsigned char* text, KoSize units, unsigned char* out);
    int useOwnBuffer();
};
