// Result-set column descriptions (token 10): a column count, then seventeen
// fields per column.  The descriptions are read in place; their names point
// into the response as UTF-8 and stay valid while the response does.
#pragma once

#include <cstdint>

#include <sql.h>
#include <sqlext.h>

#include "core/kotypes.h"

class CloudWireReader;
struct CloudRowColumn;

// Connection settings the descriptions depend on.
struct CloudMetaOptions {
    bool wideCharacters = true;      // EnableWCharSupport: character types are reported wide
    std::int64_t maxVarcharSize = 0; // MaxVarcharSize; 0 leaves VARCHAR lengths as described
};

// A name field of a description, in place.
struct CloudMetaText {
    const unsigned char* bytes = nullptr;
    KoSize length = 0;
};

struct CloudTypeEntry;

struct CloudColumnInfo {
    SQLSMALLINT sqlType = 0;          // the ODBC type after the service's codes are mapped
    std::int32_t serviceType = 0;     // the code as the service sent it
    std::int64_t precision = 0;       // SQL_DESC_PRECISION (0 for character and binary types)
    SQLSMALLINT scale = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    bool isUnsigned = false;
    bool autoUnique = false;
    bool fixedPrecScale = false;
    bool caseSensitive = false;
    unsigned char searchable = 0;     // the byte as sent: 0 not searchable, else as the type allows
    bool updatable = false;
    bool decimalAsDouble = false;     // a decimal on the wire, a DOUBLE to the application
    std::int64_t length = 0;          // SQL_DESC_LENGTH
    std::int64_t octetLength = 0;     // SQL_DESC_OCTET_LENGTH
    CloudMetaText typeName;
    CloudMetaText catalog;
    CloudMetaText schema;
    CloudMetaText table;
    CloudMetaText column;
    CloudMetaText label;
    // The type entry this column's type name found last, kept with the
    // metadata it was read from; valid while the table's serial and count
    // are these.
    const CloudTypeEntry* typeEntry = nullptr;
    std::uint64_t typeTableSerial = 0;
    KoSize typeTableCount = 0;
};

// A parameter description of a describe answer (token 50).
struct CloudParamInfo {
    SQLSMALLINT sqlType = 0;      // mapped as for parameters
    std::int64_t precision = 0;   // the length of character and binary types
    SQLSMALLINT scale = 0;        // 32767 (not applicable) becomes 0
    unsigned char nullable = 0;
    bool isUnsigned = false;
    std::int32_t kind = SQL_PARAM_INPUT;
};

// The ODBC type of a described parameter for the service's type code.
SQLSMALLINT cloudParamType(std::int32_t serviceType, bool wideCharacters);
// The count after token 50 (0..65535) and one description of seven fields.
int readParamCount(CloudWireReader& reader, std::int32_t* count);
int readParamInfo(CloudWireReader& reader, bool wideCharacters, CloudParamInfo* out);

// The ODBC type of a result column for the service's type code.
SQLSMALLINT cloudResultType(std::int32_t serviceType, bool wideCharacters);

// The column count after token 10: 0..65535, and at least 1 for a query.
// (60, 1204) "Column count <= 0" / "Column count exceeds 65535" otherwise.
int readColumnCount(CloudWireReader& reader, bool isQuery, std::int32_t* count);
// One column's seventeen fields.  (60, 1204) "SQL type out of range", "scale
// out of range" or "Result set metadata truncated" when they are not there.
int readColumnInfo(CloudWireReader& reader, const CloudMetaOptions& options, CloudColumnInfo* out);
// Reads past a whole description (count and columns).
int skipMetadata(CloudWireReader& reader);
// What the row decoder needs of a described column.
void describeRowColumn(const CloudColumnInfo& info, CloudRowColumn* column);
