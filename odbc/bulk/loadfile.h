// The reader side of the bulk files: the column records a description
// gives, and the preparation of a load (description, data, log and
// discard files).
#pragma once

#include <cstdint>

#include "core/cpconv.h"
#include "odbc/bulk/bulkmsgno.h"
#include "core/kotypes.h"

class BaseConnection;

// One column element of a description.
struct BulkLoadColumn {
    KoWChar* name = nullptr;  // owned
    KoSize nameLength = 0;
    int dataType = 0;
    std::uint64_t length = 0;  // length or precision
    std::int64_t scale = 0;
    KoWChar* sourceCodePageName = nullptr;  // owned
    std::int64_t sourceCodePage = 0;
    KoWChar* externalCodePageName = nullptr;  // owned
    std::int64_t externalCodePage = 0;
    int nullable = 2;  // 1 true, 0 false, 2 not given
    int index = 0;     // 1-based position in the row element
};

// A rejected row of the data file: byte offsets of its first byte and of
// the byte after its record delimiter.
struct BulkFailedRow {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

class BulkLoadFile;
// Called before every block read of the data file; non-zero fails the read.
typedef int (*BulkReadHook)(BulkLoadFile* reader, void* user);

class BulkLoadFile {
public:
    BulkLoadFile() = default;
    virtual ~BulkLoadFile();
    BulkLoadFile(const BulkLoadFile&) = delete;
    BulkLoadFile& operator=(const BulkLoadFile&) = delete;

    // Prepares a load: reads the description (given, derived from the data
    // file name when null, none when empty), opens the log and discard files
    // (append, header written) and the data file.  For each file the UTF-16
    // name is used when given and not empty.  bufferSize in units of 1024
    // bytes.  0, or 1 with the diagnostics posted.
    int init(const KoWChar* dataW, const char* data8, const KoWChar* descriptionW, const KoWChar* logW,
             const char* log8, const KoWChar* discardW, const char* discard8, std::uint64_t bufferSize,
             BaseConnection* connection);
    int init(const KoWChar* data, const KoWChar* description, const KoWChar* log, const KoWChar* discard,
             std::uint64_t bufferSize, BaseConnection* connection);
    int init(const char* data, const KoWChar* description, const char* log, const char* discard,
             std::uint64_t bufferSize, BaseConnection* connection);
    // Closes the files; each descriptor is 0 once its close succeeded.  The
    // result is that of the last close.
    int close();

    KoSize columnCount() const { return columnsCount; }
    const BulkLoadColumn* column(KoSize i) const { return columns[i]; }

    // --- Reading the data file -------------------------------------------
    // The next piece of the current value.  *value points into a read
    // buffer, the work buffer or the LOB buffer and stays valid until the
    // next call on the reader; *length is in bytes.  *more is 1 when the
    // value goes on (the next call returns its next piece; a last piece may
    // be empty); pass back the *more received (0 abandons the rest of the
    // value).  *isNull is 1 for an empty unquoted field.  *codePage is the
    // data file's (KO_PAGE_UTF16LE for UTF-16 data, handed out in the machine's order),
    // or the column's external-file code page for the content of a LOB file
    // (then valueFromLob() is true).  The end of the data: *value null,
    // *length 0, *more 0.  0, or 1 with the error posted (6124 with the offset
    // and the data file name for a format error, 6169 for a byte-order mark
    // that contradicts the code page).
    virtual int readColumn(const unsigned char** value, KoSize* length, int* more, int* isNull,
                           std::int64_t* valueCodePage);
    // Reads and discards count rows (no value copied, no LOB file opened).
    // 0 after the rows or at the end of the data, 1 on an error.
    int skipRows(std::int64_t count);
    // Reads to the end of the current row (nothing when the last value
    // ended its row), or also over the row after it; not counted as skipped.
    int skipToEndOfRow();
    int skipToEndOfNextRow();
    // Byte offset of the scan position in the data file.
    std::int64_t getCurrentOffset() const;
    // Notes for each row the byte offset at which that 1-based column
    // begins (offsetFound(); -1 until found in the current row); 0 turns it
    // off.  Always 0.
    int setGetOffsetColumn(int column);
    std::int64_t offsetFound() const { return offsetOfColumn; }
    // Moves the scan to a byte offset and 1-based column number (the start
    // of a field), reusing the loaded blocks where they hold it.  0 or 1.
    int setFileOffset(std::int64_t offset, int column);
    // Hands out the next whole block of the data file, the two read buffers
    // alternating (UTF-16 big-endian data swapped); *length 0 at the end.
    // Not to be mixed with readColumn.  0 or 1.
    int read(const unsigned char** data, KoSize* length);

    // The state after the last complete value (more 0).
    bool rowEnded() const { return lastValueEndedRow; }   // its row is complete
    bool atEndOfData() const { return dataEnded; }
    bool valueFromLob() const { return lobValue; }
    int currentColumn() const { return column_; }          // number of the next field
    // Offsets just after the last two record delimiters: the start of the
    // row being read (or about to be read) and of the row before it.
    std::int64_t rowStartOffset() const { return rowStart; }
    std::int64_t previousRowStartOffset() const { return previousRowStart; }

    // --- Discard file -----------------------------------------------------
    // Reads the rest of the row of the last value (the same arguments as
    // readColumn, whose state they carry) and appends the whole row, record
    // delimiter included, to the discard file.  When the last value ended
    // its row, that row is written.  0 or 1.
    virtual int writeCurrentRowToDiscard(const unsigned char** value, KoSize* length, int* more, int* isNull,
                                         std::int64_t* valueCodePage);
    // Appends the data file's bytes [start, end) to the discard file.  0 or 1.
    int writeRowToDiscard(std::int64_t start, std::int64_t end);
    // The failed-rows list: pairs written by writeFailedRowsToDiscard, in
    // the order added; the list is emptied after a complete write.
    int addFailedRow(std::int64_t start, std::int64_t end);
    KoSize failedRowCount() const { return failedCount; }
    const BulkFailedRow& failedRow(KoSize i) const { return failedRows[i]; }
    void clearFailedRows() { failedCount = 0; }
    int writeFailedRowsToDiscard();

    // The log summary of a load.  0 or 1.
    int writeLogInfo(std::int64_t rowsRead, std::int64_t rowsLoaded);

    // Optional hook called before every block read of the data file.
    void setReadHook(BulkReadHook hook, void* user)
    {
        readHook = hook;
        readHookUser = user;
    }

    // True when every byte of data equals the byte of patternA or of
    // patternB at the same position.
    static bool memEqual(const unsigned char* data, const unsigned char* patternA, const unsigned char* patternB,
                         KoSize length);

    // The data file's own reads: the read hook first, then bufferBytes at
    // offset; *count in bytes, or in 16-bit units (swapped to the machine's
    // order) for UTF-16 data, where an odd byte count is 6124.  0 or 1.
    int bosFileRead(int file, std::int64_t offset, unsigned char* buffer, KoSize* count);
    // Seeks; a failure posts 30041 with the system error number.  The new
    // offset, or -1.
    std::int64_t bosFileSeek(int file, std::int64_t offset, int whence);

    // Row counters: rows whose first value was read, rows skipped, rows
    // still to skip.
    std::int64_t rowsRead = 0;
    std::int64_t rowsSkipped = 0;
    std::int64_t rowsToSkip = 0;

    unsigned char fieldDelimiter = ',';
    unsigned char recordDelimiter = 0;  // 0: a line feed
    std::int64_t codePage = 4;
    int swap = 0;  // UTF-16 data in big-endian order
    KoSize bufferBytes = 0;
    KoSize fullCount = 0;
    unsigned char* bufferA = nullptr;
    unsigned char* bufferB = nullptr;
    unsigned char* workBuffer = nullptr;
    unsigned char* lobBuffer = nullptr;
    int dataFd = 0;
    int logFd = 0;
    int discardFd = 0;
    int lobFd = 0;
    KoWChar* dataNameW = nullptr;  // owned copies
    char* dataName8 = nullptr;

private:
    void freeColumns();
    void freeBuffers();
    int readDescription(const KoWChar* name);
    void resetReading();
    int startScan();

    BulkLoadColumn** columns = nullptr;
    KoSize columnsCount = 0;

    // Scanning state (see loadfile.cpp).
    bool started = false;
    bool dataEnded = false;
    bool lastValueEndedRow = false;
    bool lobValue = false;
    int column_ = 1;
    std::int64_t rowStart = 0;
    std::int64_t previousRowStart = 0;
    int offsetColumn = 0;
    std::int64_t offsetOfColumn = -1;
    BulkFailedRow* failedRows = nullptr;
    KoSize failedCount = 0;
    KoSize failedCapacity = 0;
    BulkReadHook readHook = nullptr;
    void* readHookUser = nullptr;
    unsigned char* copyBuffer = nullptr;
    struct ScanState;
    ScanState* scan = nullptr;
};
