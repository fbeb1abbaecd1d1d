/*
 * Decodes the fields of a response body by moving one offset through it. Strings and counts begin
 * with a compressed integer: the inline path in the class takes the one-byte values, and the
 * longer ones come through readInteger. The string readers then share one check of the length
 * before they convert the text or point at it. Decoding failures post the error first and dump
 * second, since the dump prints the error's text. The reads share the offset, so fields must be
 * read in the order they are laid out.
 */
#include "service/cloudreader.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/diag/baseerr.h"
#include "service/cloudmsg.h"
#include "service/cloudwire.h"

namespace {

bool isLeadSurrogate(KoWChar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Terminates a converted text that did not fit in its last unit, and drops a
// lead surrogate whose trail unit was cut off.
void cutText(KoWChar* out, KoSize capacity)
{
    out[capacity - 1] = 0;
    // With capacity 1 there is no unit before the terminator to look at. For capacity 4 and units
    // 0061 0062 D83D DE00, the terminator replaces DE00 and D83D is cleared too, which leaves two
    // whole characters.
    if (capacity >= 2 && isLeadSurrogate(out[capacity - 2]))
        out[capacity - 2] = 0;
}

} // namespace

int CloudWireReader::fail(KoSize at, const char* detail, int byte, long length) const
{
    KoError* error = addOdbcError(ODBC_HY000, kMsgCloudData);
    *error << detail;
    dumpErrorInfo(at, error, byte, length);
    return 1;
}

int CloudWireReader::truncated() const { return fail(offset_, "Response truncated", -1, 0); }

int CloudWireReader::bytesTruncated(KoSize count) const
{
    return fail(offset_, "Bytes truncated", -1, static_cast<long>(count > LONG_MAX ? LONG_MAX : count));
}

// Reached for leads below 16 and for an exhausted body. The value and offset_ change only on
// success, so a failed read leaves the reader at the field's lead byte.
int CloudWireReader::readInteger(std::int64_t* value, bool narrow)
{
    if (atEnd())
        return fail(offset_, "Invalid compressed length", -1, 0);
    unsigned char lead = data_[offset_];
    unsigned size = compressedIntegerSize(lead);
    if (narrow && size > kCloudMaxInteger32Size)
        return fail(offset_, "Compressed length overflow", lead, 0);
    if (size > remaining())
        return fail(offset_, "Invalid compressed length", -1, 0);
    std::int64_t decoded = 0;
    if (decodeCompressedInteger(data_ + offset_, size, &decoded) != 0 ||
        (narrow && (decoded < INT32_MIN || decoded > INT32_MAX)))
        return fail(offset_, "Compressed length overflow", lead, 0);
    *value = decoded;
    offset_ += size;
    return 0;
}

int CloudWireReader::readLongerLength(std::int32_t* out)
{
    std::int64_t value = 0;
    if (readInteger(&value, true) != 0)
        return 1;
    if (out != nullptr)
        *out = static_cast<std::int32_t>(value);
    return 0;
}

int CloudWireReader::readLongerLength(std::int64_t* out)
{
    std::int64_t value = 0;
    if (readInteger(&value, false) != 0)
        return 1;
    if (out != nullptr)
        *out = value;
    return 0;
}

int CloudWireReader::readCount(std::int32_t* out, KoSize minItemBytes, std::int32_t cap)
{
    KoSize start = offset_;
    std::int32_t count = 0;
    if (readLength(&count) != 0)
        return 1;
    // Dividing what remains avoids a product that could overflow: with 10 bytes left and 4 per
    // item, 10 / 4 gives 2, so a count of 3 is refused. A minItemBytes of 0 leaves cap as the only
    // upper limit.
    if (count < 0 || count > cap ||
        (minItemBytes > 0 && static_cast<KoSize>(count) > remaining() / minItemBytes)) {
        offset_ = start;
        return fail(start, "Count out of range", -1, count);
    }
    if (out != nullptr)
        *out = count;
    return 0;
}

// On success offset_ stands at the first byte of the text, and the caller must step over it. A
// length that decodes but is refused puts offset_ back to the start of the field.
int CloudWireReader::readStringHead(std::int32_t* length, bool allowNone)
{
    KoSize start = offset_;
    if (readLength(length) != 0)
        return 1;
    std::int32_t n = *length;
    // CLOUD_LEN_NONE without allowNone falls through to the negative length error.
    if (n == 0 || n == CLOUD_LEN_NULL || (n == CLOUD_LEN_NONE && allowNone))
        return 0;
    if (n < 0) {
        offset_ = start;
        return fail(start, "Negative string length", -1, n);
    }
    if (static_cast<KoSize>(n) > remaining()) {
        offset_ = start;
        return fail(start, "String truncated", -1, n);
    }
    return 0;
}

int CloudWireReader::readString(KoWChar* out, KoSize capacity)
{
    KoSize start = offset_;
    std::int32_t n = 0;
    if (readStringHead(&n, false) != 0)
        return 1;
    if (n <= 0) {
        if (out != nullptr && capacity > 0)
            out[0] = 0;
        return 0;
    }
    const unsigned char* bytes = data_ + offset_;
    // Stepping over the text before converting it leaves the reader at the next field whether the
    // text is converted, cut, skipped or rejected.
    offset_ += static_cast<KoSize>(n);
    if (out == nullptr || capacity == 0) {
        *addOdbcWarning(ODBC_01000, kMsgCloudStringCut) << 0;
        return 0;
    }
    long units = capacity > LONG_MAX ? LONG_MAX : static_cast<long>(capacity);
    long produced = 0;
    KoConvertReturn rc = nyUTF8ToUTF16(out, units, bytes, n, &produced, 0);
    if (rc == KO_CONVERT_OK)
        return 0;
    if (rc == KO_CONVERT_TRUNCATED) {
        cutText(out, capacity);
        *addOdbcWarning(ODBC_01000, kMsgCloudStringCut) << static_cast<unsigned long long>(capacity - 1);
        return 0;
    }
    // The buffer may hold part of the text, so it is emptied before the failure is returned.
    out[0] = 0;
    KoError* error = addOdbcError(ODBC_HY000, kMsgCloudToUtf16);
    *error << static_cast<int>(rc);
    // The converter's return code goes into the dump's len line here, not a length.
    dumpErrorInfo(start, error, -1, rc);
    return 1;
}

int CloudWireReader::readString(KoWChar** out, KoWChar* deflt)
{
    KoSize start = offset_;
    std::int32_t n = 0;
    if (readStringHead(&n, true) != 0)
        return 1;
    if (out == nullptr) {
        if (n > 0)
            offset_ += static_cast<KoSize>(n);
        return 0;
    }
    if (n == CLOUD_LEN_NULL) {
        *out = nullptr;
        return 0;
    }
    // deflt itself is handed back, not a copy, unlike the buffer allocated below.
    if (n == CLOUD_LEN_NONE) {
        *out = deflt;
        return 0;
    }
    // UTF-8 never takes fewer bytes than UTF-16 units, so n + 1 units hold
    // the whole text and its terminator.
    KoSize units = static_cast<KoSize>(n) + 1;
    KoWChar* text = static_cast<KoWChar*>(ramAlloc(units * sizeof(KoWChar)));
    if (text == nullptr)
        return 1;
    text[0] = 0;
    if (n > 0) {
        const unsigned char* bytes = data_ + offset_;
        offset_ += static_cast<KoSize>(n);
        long produced = 0;
        KoConvertReturn rc = nyUTF8ToUTF16(text, static_cast<long>(units), bytes, n, &produced, 0);
        if (rc == KO_CONVERT_TRUNCATED) {
            cutText(text, units);
            *addOdbcWarning(ODBC_01000, kMsgCloudStringCut) << static_cast<unsigned long long>(units - 1);
        } else if (rc != KO_CONVERT_OK) {
            // *out is not set yet, so the buffer has to be freed here or it would leak.
            ramFreeC(text);
            KoError* error = addOdbcError(ODBC_HY000, kMsgCloudToUtf16);
            *error << static_cast<int>(rc);
            dumpErrorInfo(start, error, -1, rc);
            return 1;
        }
    }
    *out = text;
    return 0;
}

// The bytes are neither terminated nor checked as UTF-8, so the caller has to work with the
// length.
int CloudWireReader::readStringUTF8(const unsigned char** bytes, KoSize* length)
{
    std::int32_t n = 0;
    if (readStringHead(&n, false) != 0)
        return 1;
    if (n == CLOUD_LEN_NULL) {
        if (bytes != nullptr)
            *bytes = nullptr;
        if (length != nullptr)
            *length = 0;
        return 0;
    }
    if (length != nullptr)
        *length = static_cast<KoSize>(n);
    if (n > 0) {
        if (bytes != nullptr)
            *bytes = data_ + offset_;
        offset_ += static_cast<KoSize>(n);
    }
    return 0;
}

void CloudWireReader::dumpErrorInfo(KoSize offset, KoError* error, int byte, long length) const
{
    if (diagnosticFile_ == nullptr || diagnosticFile_[0] == 0)
        return;
    // The file may sit in a shared directory: never follow a link planted
    // there, and keep what it records private.
    int fd = open(diagnosticFile_, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The dump is best effort: when the file cannot be opened, the error already posted still
    // stands.
    if (fd < 0)
        return;
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        // No stream owns the descriptor yet; once fdopen succeeds, fclose closes it.
        close(fd);
        return;
    }
    const unsigned char* text = nullptr;
    if (error != nullptr && !error->isDummy())
        text = error->getErrorText();
    std::fprintf(file, "%s\n", text != nullptr ? reinterpret_cast<const char*>(text) : "");
    std::fprintf(file, "offset: %llu\n", static_cast<unsigned long long>(offset));
    std::fprintf(file, "size:   %llu\n", static_cast<unsigned long long>(length_));
    if (byte >= 0)
        std::fprintf(file, "byte: %02x\n", static_cast<unsigned>(byte));
    else
        std::fprintf(file, "byte: -1\n");
    std::fprintf(file, "len:  %ld\n", length);
    // The window is clamped to the ends of the body. For offset 200 in 1000 bytes it runs from 72
    // to 328; for offset 1000 it runs from 872 to 1000 and no byte is marked.
    KoSize start = offset < 128 ? 0 : offset - 128;
    KoSize end = offset < length_ && length_ - offset > 128 ? offset + 128 : length_;
    std::fprintf(file, "start: %llu, end: %llu\ndata: ", static_cast<unsigned long long>(start),
                 static_cast<unsigned long long>(end));
    for (KoSize i = start; i < end; ++i)
        std::fprintf(file, i == offset ? "*%02x*" : "%02x", data_[i]);
    std::fprintf(file, "\n");
    std::fclose(file);
}
