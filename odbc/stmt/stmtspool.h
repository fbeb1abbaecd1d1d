// The rows of a result kept for a scrollable static cursor over a service
// that sends rows forward only once.  Every cell goes into five temporary
// stores, each a page cache that spills to an owner-only temporary file (in
// KO_TMPDIR, else TMPDIR, else /tmp) deleted by the store:
//
//   data        the cells' values back to back in cell order (NULL adds nothing)
//   length      8 bytes per cell: signed length, -1 for NULL
//   offset      8 bytes per cell: unsigned offset of the value in data
//   type        4 bytes per cell: the value's internal type
//   truncation  1 byte per cell: 1 when the value was cut when spooled
//
// Cell k of row r (1-based) and column c (1-based) is (r - 1) x columns + (c - 1);
// integers are in the machine's byte order.  Results are 0, or 1 with the
// error posted on the thread's list.
#pragma once

#include <cstdint>

#include "platform/kotmpfile.h"

enum KoSpoolFile : int {
    SPOOL_DATA_FILE = 0,
    SPOOL_LENGTH_FILE = 1,
    SPOOL_OFFSET_FILE = 2,
    SPOOL_TYPE_FILE = 3,
    SPOOL_TRUNCATION_FILE = 4,
    SPOOL_FILE_COUNT = 5,
};

// Memory each store keeps before its pages go to its file.
const unsigned short KO_SPOOL_CACHE_SIZE = 32768;

// The truncation mark of a cell whose value could not be read when spooled.
const std::int32_t KO_SPOOL_UNREADABLE = 2;

// What the spool knows of one cell.
struct KoSpoolCell {
    std::int64_t length = -1;  // -1: NULL
    std::uint64_t offset = 0;  // in the data store
    std::int32_t type = 0;
    std::int32_t truncated = 0;
};

class StaticSpool {
public:
    StaticSpool() = default;
    ~StaticSpool();
    StaticSpool(const StaticSpool&) = delete;
    StaticSpool& operator=(const StaticSpool&) = delete;

    // Empties the spool (its files are deleted) for a result of `columns` columns.
    int start(std::uint16_t columns);
    // Appends the next cell in row-major order; length -1 is NULL (value unused).
    int addCell(const void* value, std::int64_t length, std::int32_t type, int truncated);
    // Ends a row; 1 (HY000) when the row does not hold every column.
    int endRow();
    // Row 1-based, column 1-based; 1 with HY000 outside the spooled cells.
    int readCell(std::uint64_t row, std::uint16_t column, KoSpoolCell* cell);
    // Reads `size` bytes of a cell's value from `from` into buffer.
    int readValue(const KoSpoolCell& cell, std::uint64_t from, void* buffer, std::uint64_t size);
    // Deletes every file and forgets the rows.
    void clear();

    std::uint64_t rows() const { return rowCount; }
    std::uint16_t columns() const { return columnCount; }
    // Bytes of values spooled (the data store's size).
    std::uint64_t dataBytes() const { return dataEnd; }
    // A store for tests and diagnostics; null before the first start.
    KoTmpFile* file(KoSpoolFile which) const { return files[which]; }

private:
    int ensureFiles();

    KoTmpFile* files[SPOOL_FILE_COUNT] = {};
    std::uint64_t rowCount = 0;
    std::uint64_t cellCount = 0;  // cells written, the current row's included
    std::uint64_t dataEnd = 0;
    std::uint16_t columnCount = 0;
};
