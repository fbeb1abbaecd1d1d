// The service's data types, asked for right after each login: the type
// table, its names in sorted order, and the flags that steer how integer
// parameters are sent.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

class CloudConnection;
struct HttpData;

// Attribute bits of an entry.
enum : unsigned short {
    kCloudTypeUnsigned = 1,
    kCloudTypeCaseSensitive = 4,
    kCloudTypeFixedPrecScale = 8,
    kCloudTypeAutoUnique = 16
};

// One row of the type table (texts owned by the table).
struct CloudTypeEntry {
    KoWChar* typeName = nullptr;
    unsigned short localTypeNameId = 0;
    short dataType = 0;
    std::int32_t columnSize = 0;
    KoWChar* literalPrefix = nullptr;
    KoWChar* literalSuffix = nullptr;
    unsigned short createParamsId = 0;
    short nullable = 2;
    short searchable = 0;
    unsigned short attributes = 0;
    short minimumScale = 0;
    short maximumScale = 0;
};

enum { kCloudIntegerAsBigint = 0, kCloudSmallintAsInteger = 1, kCloudTinyintAsSmallint = 2, kCloudTinyintUnsigned = 3 };

// Most resource texts (local type names, create parameters) kept per login.
const unsigned kCloudMaxResourceStrings = 128;

struct CloudTypeTable {
    CloudTypeTable() = default;
    ~CloudTypeTable() { release(); }
    CloudTypeTable(const CloudTypeTable&) = delete;
    CloudTypeTable& operator=(const CloudTypeTable&) = delete;
    void release();

    // Entries grouped by data type: below -10, -10, -9, -8, -7, others in
    // arrival order.
    CloudTypeEntry* entries = nullptr;
    KoSize count = 0;
    // Positions of entries sorted by name, then data type.
    KoSize* byName = nullptr;
    unsigned char typeFlags[4] = {};
    bool negativeScale = false;
    KoWChar* resources[kCloudMaxResourceStrings] = {};
    unsigned resourceCount = 0;
    // A copied table's texts, entries' and resources', in one block (null
    // when each text is a block of its own).
    KoWChar* texts = nullptr;
    // Changes at every release, unique in the process: an entry found in the
    // table stays valid while serial and count are what they were.
    std::uint64_t serial = 0;

    // The entry of exactly this name (the smallest data type first), or null.
    const CloudTypeEntry* find(const KoWChar* name) const;
    // Registers a resource text (65000 + index); an equal text gives the
    // same id; the 129th different text gives 0 and warning (2, 1208).
    // take: the table keeps text (it is freed when already known).  0, or 1
    // when out of memory.
    int addResourceString(KoWChar* text, unsigned short* id);
};

// Sends the type-information request and builds the table.  0, or 1 with
// the error posted.
int generateTypeInfo(CloudConnection& conn);
// Reads a type-information answer in buffer from *offset (continuations
// fetched into the same buffer) and leaves *offset after the last byte
// read; *lastToken is the last token read.  0, or 1 with the error posted.
int processTypeInfo(CloudConnection& conn, HttpData* buffer, KoSize* offset, int* lastToken);
void cloudReleaseTypeInfo(CloudConnection& conn);
// The longest timestamp literal the escapes take: 20 + the largest maximum
// scale of the table's timestamp entries (93), at least 29.
std::uint64_t cloudLargestTimestampLength(const CloudTypeTable& types);
// SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR to their wide twins; others unchanged.
short getWCharSqlType(short type);
