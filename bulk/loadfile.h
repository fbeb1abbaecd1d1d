// The reader side of the bulk files: the column records a description
// gives, and the preparation of a load (description, data, log and
// discard files).
#pragma once

#include <cstdint>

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

// Message numbers of the description checks.
enum : unsigned short {
    KO_MSG_BULK_DESCRIPTION_STRUCTURE = 6620,  // structure, missing text, bad number
    KO_MSG_BULK_UNKNOWN_TYPE = 6140,
    KO_MSG_BULK_UNKNOWN_CODEPAGE = 6143,
    KO_MSG_BULK_IGNORED_ATTRIBUTE = 6144,
    KO_MSG_BULK_MISSING_ATTRIBUTE = 6145,
    KO_MSG_BULK_REPEATED_ATTRIBUTE = 6146,
    KO_MSG_BULK_LENGTH_AND_PRECISION = 6147,
    KO_MSG_BULK_BAD_NULLABLE = 6148,
};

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
    // Closes the files; each descriptor is 0 once its close succeeded.
    int close();

    KoSize columnCount() const { return columnsCount; }
    const BulkLoadColumn* column(KoSize i) const { return columns[i]; }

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

    BulkLoadColumn** columns = nullptr;
    KoSize columnsCount = 0;
};
