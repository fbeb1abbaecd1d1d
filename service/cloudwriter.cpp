/*
 * Builds a request body in one heap block that grows on demand. A write first reserves the bytes
 * it may need, then stores at the end and advances requestLength, so a failed write leaves the
 * body unchanged. Growth moves the body, so a pointer from data() must not be kept across writes.
 * Text is converted to UTF-8 in a side buffer, because its byte count goes ahead of its bytes.
 */
#include "service/cloudwriter.h"

#include <climits>
#include <cstring>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/diag/baseerr.h"
#include "service/cloudmsg.h"
#include "service/cloudwire.h"

namespace {

// Texts whose UTF-8 form needs at most this many bytes convert on the stack.
const KoSize kLocalConversionBytes = 2048;

} // namespace

CloudWireWriter::~CloudWireWriter()
{
    ramFreeC(request);
}

int CloudWireWriter::assureSpace(KoSize n)
{
    // Compared by subtraction, since requestLength + n could wrap while the length stays within
    // the capacity.
    if (n <= requestCapacity - requestLength)
        return 0;
    // Testing n first keeps requestMaximum - n from wrapping below zero.
    if (n > requestMaximum || requestLength > requestMaximum - n) {
        ramAddMemoryError();
        return 1;
    }
    KoSize needed = requestLength + n;
    // With capacity 1024, length 1000 and n 5000, needed is 6000 and step doubles from 1024 to
    // 8192, giving 9216. The increment itself stays unchanged, and being at least 1 it lets the
    // doubling end.
    KoSize step = requestIncrement;
    while (requestCapacity + step < needed)
        step *= 2;
    KoSize newCapacity = requestCapacity + step;
    // The cut still leaves room for needed, which was checked against the maximum above.
    if (newCapacity > requestMaximum)
        newCapacity = requestMaximum;
    unsigned char* grown = static_cast<unsigned char*>(ramAlloc(newCapacity != 0 ? newCapacity : 1));
    if (grown == nullptr)
        return 1;
    // The old block is freed only after the copy, so a failed allocation above loses nothing.
    if (requestLength > 0)
        std::memcpy(grown, request, requestLength);
    ramFreeC(request);
    request = grown;
    requestCapacity = newCapacity;
    return 0;
}

int CloudWireWriter::writeCompressedInteger(std::int64_t value)
{
    // Reserves the largest form, because the encoded size is known only once the value is written.
    if (assureSpace(kCloudMaxIntegerSize) != 0)
        return 1;
    requestLength += writeCompressedInteger64(value, request + requestLength);
    return 0;
}

int CloudWireWriter::writeBytes(const void* bytes, KoSize count)
{
    if (count == 0)
        return 0;
    if (assureSpace(count) != 0)
        return 1;
    std::memcpy(request + requestLength, bytes, count);
    requestLength += count;
    return 0;
}

int CloudWireWriter::writeU8a(unsigned char byte)
{
    if (requestLength < requestCapacity) {
        request[requestLength++] = byte;
        return 0;
    }
    if (assureSpace(1) != 0)
        return 1;
    request[requestLength++] = byte;
    return 0;
}

int CloudWireWriter::writeString(const KoWChar* text, KoSize units)
{
    if (text == nullptr)
        return writeLength(CLOUD_LEN_NULL);
    // An empty text is sent as length 0, distinct from the -1 of a null one.
    if (units == 0)
        return writeLength(0);
    // A UTF-16 unit never needs more than 3 bytes of UTF-8.
    if (units > (requestMaximum - 1) / 3 || units > static_cast<KoSize>(LONG_MAX) / 3) {
        ramAddMemoryError();
        return 1;
    }
    KoSize need = units * 3 + 1;
    unsigned char local[kLocalConversionBytes];
    unsigned char* area = local;
    // Up to 682 units (need 2047) use the stack; 683 units need 2050 bytes and go to the heap.
    if (need > kLocalConversionBytes - 1) {
        area = static_cast<unsigned char*>(ramAlloc(need));
        if (area == nullptr)
            return 1;
    }
    long produced = 0;
    KoConvertReturn rc =
        nyUTF16ToUTF8(area, static_cast<long>(need), text, static_cast<long>(units), &produced, 0);
    int result = 0;
    if (rc != KO_CONVERT_OK) {
        *addOdbcError(ODBC_HY000, kMsgCloudToUtf8) << static_cast<int>(rc);
        result = 1;
    } else if (assureSpace(kCloudMaxIntegerSize + static_cast<KoSize>(produced)) != 0) {
        result = 1;
    } else {
        // The space for both was reserved above, so neither write can fail and the length never
        // goes in without its text.
        writeLength(produced);
        writeBytes(area, static_cast<KoSize>(produced));
    }
    if (area != local)
        ramFreeC(area);
    return result;
}

int CloudWireWriter::writeString(const KoWChar* text)
{
    if (text == nullptr)
        return writeLength(CLOUD_LEN_NULL);
    return writeString(text, strLen(text));
}
