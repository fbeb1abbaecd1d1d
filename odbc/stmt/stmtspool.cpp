// The static cursor's spool: five paged temporary stores per statement.
#include "odbc/stmt/stmtspool.h"

#include <new>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"
#include "odbc/diag/odbcstate.h"

namespace {

// Keeps a result's cells so that they can be read back by row and column in any order. A caller
// runs start, then addCell for the cells of a row from left to right, then endRow; readCell
// fetches a cell's description and readValue copies bytes of its value. Values lie end to end in
// the data store, while four stores of fixed-size records hold each cell's length, offset, type
// and truncation mark, all addressed by one running cell number.
const std::uint64_t kLengthRecord = 8;
const std::uint64_t kOffsetRecord = 8;
const std::uint64_t kTypeRecord = 4;
const std::uint64_t kTruncationRecord = 1;

}  // namespace

StaticSpool::~StaticSpool()
{
    for (KoTmpFile*& f : files) {
        delete f;  // deletes its backing file
        f = nullptr;
    }
}

// Creates just the stores still missing, so a call after a failure keeps those already made.
int StaticSpool::ensureFiles()
{
    for (KoTmpFile*& f : files) {
        if (f != nullptr)
            continue;
        // One statement uses its spool from one thread at a time: no lock.
        f = new (std::nothrow) KoTmpFile(KO_SPOOL_CACHE_SIZE, 1);
        if (f == nullptr) {
            addOdbcError(ODBC_HY001);
            return 1;
        }
    }
    return 0;
}

// The stores and columnCount stay, so cells can be added again without another start.
void StaticSpool::clear()
{
    for (KoTmpFile* f : files)
        if (f != nullptr)
            f->tmpTruncate(1);
    rowCount = 0;
    cellCount = 0;
    dataEnd = 0;
}

int StaticSpool::start(std::uint16_t columns)
{
    clear();
    columnCount = columns;
    return ensureFiles();
}

int StaticSpool::addCell(const void* value, std::int64_t length, std::int32_t type, int truncated)
{
    if (files[SPOOL_DATA_FILE] == nullptr || columnCount == 0) {
        *addOdbcError(ODBC_HY000) << ": the spool was not started";
        return 1;
    }
    const std::uint64_t k = cellCount;
    // Every negative length becomes -1, which lets readCell treat anything lower as damage.
    const std::int64_t stored = length < 0 ? -1 : length;
    const std::uint64_t at = dataEnd;
    // 1 cut when spooled; other marks are the caller's own.
    const std::uint8_t flag = static_cast<std::uint8_t>(truncated < 0 ? 1 : (truncated > 255 ? 1 : truncated));
    if (files[SPOOL_LENGTH_FILE]->tmpWrite(k * kLengthRecord, &stored, sizeof stored) != 0)
        return 1;
    if (stored > 0 && files[SPOOL_DATA_FILE]->writeHuge(at, value, static_cast<std::uint64_t>(stored)) != 0)
        return 1;
    if (files[SPOOL_OFFSET_FILE]->tmpWrite(k * kOffsetRecord, &at, sizeof at) != 0)
        return 1;
    if (files[SPOOL_TYPE_FILE]->tmpWrite(k * kTypeRecord, &type, sizeof type) != 0)
        return 1;
    if (files[SPOOL_TRUNCATION_FILE]->tmpWrite(k * kTruncationRecord, &flag, sizeof flag) != 0)
        return 1;
    // The counters move only after all writes succeeded; after a failed one the next addCell
    // overwrites the same records and data position.
    if (stored > 0)
        dataEnd += static_cast<std::uint64_t>(stored);
    ++cellCount;
    return 0;
}

int StaticSpool::endRow()
{
    // Surplus cells fail here as well as missing ones: with 3 columns, the second row ends only at
    // cellCount 6.
    if (columnCount == 0 || cellCount != (rowCount + 1) * columnCount) {
        *addOdbcError(ODBC_HY000) << ": a spooled row lacks columns";
        return 1;
    }
    ++rowCount;
    return 0;
}

int StaticSpool::readCell(std::uint64_t row, std::uint16_t column, KoSpoolCell* cell)
{
    // Rows and columns count from 1, and a row is readable only once endRow has counted it.
    if (row == 0 || row > rowCount || column == 0 || column > columnCount) {
        *addOdbcError(ODBC_HY000) << ": no such spooled cell";
        return 1;
    }
    // With 3 columns, row 2 column 1 is cell 3: its length is at byte 24, its type at byte 12.
    const std::uint64_t k = (row - 1) * columnCount + (column - 1);
    std::uint8_t flag = 0;
    if (files[SPOOL_LENGTH_FILE]->tmpRead(k * kLengthRecord, &cell->length, sizeof cell->length) != 0 ||
        files[SPOOL_OFFSET_FILE]->tmpRead(k * kOffsetRecord, &cell->offset, sizeof cell->offset) != 0 ||
        files[SPOOL_TYPE_FILE]->tmpRead(k * kTypeRecord, &cell->type, sizeof cell->type) != 0 ||
        files[SPOOL_TRUNCATION_FILE]->tmpRead(k * kTruncationRecord, &flag, sizeof flag) != 0)
        return 1;
    cell->truncated = flag;
    // The stores are ours, but a failing disk must not make us read past a value.
    if (cell->length < -1 || (cell->length > 0 && (cell->offset > dataEnd ||
                                                   static_cast<std::uint64_t>(cell->length) > dataEnd - cell->offset))) {
        *addOdbcError(ODBC_HY000) << ": a spooled cell is damaged";
        return 1;
    }
    return 0;
}

int StaticSpool::readValue(const KoSpoolCell& cell, std::uint64_t from, void* buffer, std::uint64_t size)
{
    if (size == 0)
        return 0;
    const std::uint64_t length = cell.length > 0 ? static_cast<std::uint64_t>(cell.length) : 0;
    // Subtracting after the first test cannot wrap, whereas from + size could. For length 10 and
    // from 8, size 2 passes and 3 is refused.
    if (from > length || size > length - from) {
        *addOdbcError(ODBC_HY000) << ": read beyond a spooled value";
        return 1;
    }
    return files[SPOOL_DATA_FILE]->readHuge(cell.offset + from, buffer, size);
}
