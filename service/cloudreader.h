// Bounded reader over one response body of the service.
//
// The body is hostile: every field is checked against the bytes that remain
// before it is decoded, and nothing is ever read at or past the end.  Every
// read returns 0, or 1 after posting (60, 1204) (or the conversion or memory
// diagnostic) on the calling thread's current list; the caller then stops
// decoding the body.
// Before returning a decoding failure the reader appends a description of it
// to the diagnostic file, when the connection names one.
#pragma once

#include <cstdint>

#include "core/koerror.h"
#include "core/kotypes.h"

class CloudWireReader {
public:
    // data stays owned by the caller and must not change while it is read.
    CloudWireReader(const unsigned char* data, KoSize length, KoSize offset = 0)
        : data_(data), length_(data != nullptr ? length : 0), offset_(offset)
    {
    }

    KoSize offset() const { return offset_; }
    void setOffset(KoSize offset) { offset_ = offset; }
    KoSize length() const { return length_; }
    const unsigned char* data() const { return data_; }
    KoSize remaining() const { return offset_ < length_ ? length_ - offset_ : 0; }
    bool atEnd() const { return offset_ >= length_; }

    // 8-bit path of the connection's DiagnosticFile option (null: no dump).
    void setDiagnosticFile(const char* path) { diagnosticFile_ = path; }

    // One byte (a token or a marker).
    int readU8(unsigned char* out)
    {
        if (atEnd())
            return truncated();
        if (out != nullptr)
            *out = data_[offset_];
        ++offset_;
        return 0;
    }
    // A compressed integer read into 32 bits: leads 4..7 and 12..15, and
    // values outside the signed 32-bit range, are an overflow.  out may be
    // null to skip the field.
    int readLength(std::int32_t* out) { return readLengthInto(out); }
    // The same into 64 bits; every lead is accepted.
    int readLength(std::int64_t* out) { return readLengthInto(out); }
    // A count of items that each take at least minItemBytes in the body: it
    // must be 0..cap and fit in the bytes that remain, else (60, 1204).
    int readCount(std::int32_t* out, KoSize minItemBytes, std::int32_t cap);
    // count raw bytes in place (no copy); the pointer is valid while the body is.
    int readBytes(KoSize count, const unsigned char** bytes)
    {
        if (count > remaining())
            return bytesTruncated(count);
        if (bytes != nullptr)
            *bytes = data_ + offset_;
        offset_ += count;
        return 0;
    }

    // A string into a caller's buffer of capacity units, always terminated
    // (when capacity > 0): length 0 and -1 give the empty text; a text that
    // does not fit is cut at a character boundary with warning (2, 1205).
    int readString(KoWChar* out, KoSize capacity);
    // A string into a new terminated buffer the caller frees with ramFreeC:
    // -1 gives null, -3 gives deflt, 0 an allocated empty text.  out may be
    // null to skip the string.
    int readString(KoWChar** out, KoWChar* deflt);
    // A string as UTF-8 bytes in place: -1 gives a null pointer and count 0,
    // 0 gives count 0 and leaves the pointer as it was.
    int readStringUTF8(const unsigned char** bytes, KoSize* length);

    // Appends a description of a decoding failure at the field that began at
    // offset to the diagnostic file: the error's text, the body's size, the
    // byte and length given (-1 and 0 when they do not apply), and a window
    // of 128 bytes either side with the failing byte marked.
    void dumpErrorInfo(KoSize offset, KoError* error, int byte, long length) const;

private:
    // Row values are read field by field: the common one-byte integer and
    // the checks that pass stay inline, every failure is out of line.
    static const unsigned char kOneByteLead = 16;  // leads from here hold the value itself
    template <class T> int readLengthInto(T* out)
    {
        if (!atEnd() && data_[offset_] >= kOneByteLead) {
            if (out != nullptr)
                *out = static_cast<std::int32_t>(data_[offset_]) - 19;
            ++offset_;
            return 0;
        }
        return readLongerLength(out);
    }
    int readLongerLength(std::int32_t* out);
    int readLongerLength(std::int64_t* out);
    int truncated() const;
    int bytesTruncated(KoSize count) const;
    // Posts (60, 1204) with the detail text and dumps; returns 1.
    int fail(KoSize at, const char* detail, int byte, long length) const;
    // Checked field: size, lead and range of a compressed integer at offset_.
    int readInteger(std::int64_t* value, bool narrow);
    // The length of a string and its bytes; the bytes are checked to be there.
    int readStringHead(std::int32_t* length, bool allowNone);

    const unsigned char* data_;
    KoSize length_;
    KoSize offset_;
    const char* diagnosticFile_ = nullptr;
};
