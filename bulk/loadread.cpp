// The scanning side of BulkLoadFile: values, rows and the discard file.
#include "bulk/loadfile.h"

#include "bulk/bulklog.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "odbc/diag/baseerr.h"

namespace {

int notBuilt()
{
    addOdbcError(60, KO_MSG_GENERAL_ERROR);
    return 1;
}

} // namespace

struct BulkLoadFile::ScanState {
};

void BulkLoadFile::resetReading() {}

int BulkLoadFile::readColumn(const unsigned char** value, KoSize* length, int* more, int* isNull,
                             std::int64_t* valueCodePage)
{
    *value = nullptr;
    *length = 0;
    *more = 0;
    *isNull = 0;
    *valueCodePage = codePage;
    return notBuilt();
}

int BulkLoadFile::skipRows(std::int64_t) { return notBuilt(); }
int BulkLoadFile::skipToEndOfRow() { return notBuilt(); }
int BulkLoadFile::skipToEndOfNextRow() { return notBuilt(); }
std::int64_t BulkLoadFile::getCurrentOffset() const { return 0; }
int BulkLoadFile::setGetOffsetColumn(int column)
{
    offsetColumn = column;
    return 0;
}
int BulkLoadFile::setFileOffset(std::int64_t, int) { return notBuilt(); }
int BulkLoadFile::read(const unsigned char** data, KoSize* length)
{
    *data = nullptr;
    *length = 0;
    return notBuilt();
}

int BulkLoadFile::writeCurrentRowToDiscard(const unsigned char** value, KoSize* length, int* more, int* isNull,
                                           std::int64_t* valueCodePage)
{
    return readColumn(value, length, more, isNull, valueCodePage);
}

int BulkLoadFile::writeRowToDiscard(std::int64_t, std::int64_t) { return notBuilt(); }

// Remembers one failed row by its start and end. Returns 0, or 1 when memory runs out; the rows
// recorded earlier then stay intact, because the old array is released after the copy and not
// before.
int BulkLoadFile::addFailedRow(std::int64_t start, std::int64_t end)
{
    if (failedCount == failedCapacity) {
        // Capacity goes 64, 128, 256 and so on, so the cost of copying stays small per added row.
        const KoSize capacity = failedCapacity == 0 ? 64 : failedCapacity * 2;
        auto* grown = static_cast<BulkFailedRow*>(ramAlloc(capacity * sizeof(BulkFailedRow)));
        if (grown == nullptr)
            return 1;
        for (KoSize i = 0; i < failedCount; ++i)
            grown[i] = failedRows[i];
        ramFreeC(failedRows);
        failedRows = grown;
        failedCapacity = capacity;
    }
    // The growth step above guarantees that this index lies inside the array.
    failedRows[failedCount].start = start;
    failedRows[failedCount].end = end;
    ++failedCount;
    return 0;
}

int BulkLoadFile::writeFailedRowsToDiscard() { return notBuilt(); }

// The leading :: selects the free function; without it the name would find this member, which does
// not take four arguments.
int BulkLoadFile::writeLogInfo(std::int64_t readCount, std::int64_t loaded) { return ::writeLogInfo(logFd, readCount, loaded, 1); }

bool BulkLoadFile::memEqual(const unsigned char* data, const unsigned char* patternA, const unsigned char* patternB,
                            KoSize length)
{
    // Each byte may match either pattern on its own, so mixed forms pass: with patterns "ab" and
    // "AB", the data "aB" is equal. All three pointers must have length readable bytes unless a
    // mismatch comes earlier, and a length of 0 gives true.
    for (KoSize i = 0; i < length; ++i)
        if (data[i] != patternA[i] && data[i] != patternB[i])
            return false;
    return true;
}

int BulkLoadFile::bosFileRead(int, std::int64_t, unsigned char*, KoSize* count)
{
    *count = 0;
    return notBuilt();
}

std::int64_t BulkLoadFile::bosFileSeek(int, std::int64_t, int)
{
    notBuilt();
    return -1;
}
