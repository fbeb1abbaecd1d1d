// libFuzzer target for the row decoder: the first byte picks the protocol
// version, the second the column count, then one byte per column its type;
// the rest is row data, decoded row after row until it ends or fails.  Every
// character or binary value must lie inside the data, a skip of a row must
// read exactly as far as its decoding, and every failure must leave its
// diagnostic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"
#include "service/clouderror.h"
#include "service/cloudreader.h"
#include "service/cloudrow.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const SQLSMALLINT kTypes[] = {SQL_INTEGER,  SQL_SMALLINT,       SQL_BIGINT,    SQL_TINYINT,   SQL_BIT,
                              SQL_REAL,     SQL_FLOAT,          SQL_DOUBLE,    SQL_TYPE_DATE, SQL_TYPE_TIME,
                              SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_DECIMAL,   SQL_NUMERIC,   SQL_DOUBLE,
                              SQL_CHAR,     SQL_VARCHAR,        SQL_LONGVARCHAR, SQL_WVARCHAR, SQL_BINARY,
                              SQL_VARBINARY, SQL_LONGVARBINARY};
const unsigned kTypeCount = sizeof kTypes / sizeof kTypes[0];
const int kProtocols[] = {8, 10, 13};

void checkFailure(KoErrorList& errors)
{
    KoError* last = errors.getLastError();
    if (last == nullptr) {
        check(errors.isOutOfMemory());
        return;
    }
    const unsigned short msg = last->getMessageNumber();
    check(msg == 1204 || msg == 1201 || errors.isOutOfMemory());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int protocol = kProtocols[data[0] % 3];
    const unsigned count = 1 + data[1] % 16;
    if (size < 2 + count)
        return 0;
    CloudRowColumn columns[16];
    for (unsigned i = 0; i < count; ++i) {
        const unsigned pick = data[2 + i] % kTypeCount;
        columns[i].sqlType = kTypes[pick];
        columns[i].scale = pick == 10 ? 3 : 0;   // the second TIME carries a fraction
        columns[i].decimalAsDouble = pick == 14;  // the second DOUBLE is a decimal on the wire
        columns[i].isUnsigned = (data[2 + i] & 0x80) != 0;
    }
    const std::uint8_t* rows = data + 2 + count;
    const std::size_t length = size - 2 - count;

    KoErrorList errors(nullptr, 1);
    KoErrorKeeper::setErrorList(&errors);
    CloudErrorContext context;
    CloudRowArea area;
    if (area.layout(columns, count) == 0) {
        CloudRowDecoder decoder(protocol, &context);
        CloudWireReader reader(rows, length);
        while (!reader.atEnd()) {
            const KoSize start = reader.offset();
            bool errorSeen = false;
            if (decoder.decodeRow(reader, columns, count, &errorSeen) != 0) {
                checkFailure(errors);
                break;
            }
            check(reader.offset() > start || count == 0);
            check(reader.offset() <= length);
            for (unsigned i = 0; i < count; ++i) {
                const CloudRowColumn& c = columns[i];
                // In the data (an earlier row's, for a value not sent), or in the
                // column's own copy (text whose invalid bytes were replaced).
                if (c.valueLength >= 0 && !c.streamed && isSqlCharacterOrBinary(c.sqlType) && c.value != nullptr)
                    check((c.value >= rows && c.value + c.valueLength <= rows + length)
                          || (c.value == c.savedValue && static_cast<KoSize>(c.valueLength) <= c.savedCapacity));
            }
            CloudWireReader skipper(rows, length, start);
            std::int32_t exec = 0;
            // A row that decodes skips to the same place, streamed values included.
            const int skipped = decoder.skipRow(skipper, columns, count, &exec);
            check(skipped == 0);
            check(skipper.offset() == reader.offset());
            // Drop the row's diagnostics so the list does not grow without end.
            while (KoError* e = errors.removeLastError())
                if (!e->isStatic())
                    delete e;
        }
    }
    KoErrorKeeper::giveUpErrorList();
    return 0;
}
