// What the XML persistence shares between its writer, its value store and
// its callers: the column description and the message numbers.
#pragma once

#include <cstdint>

#include "odbc/bulk/bulkmsgno.h"
#include "core/kotypes.h"

// One result column as the persistence sees it.  The array and the names
// belong to the caller; a writer keeps a copy of the records only.
struct XML_PERSIST_COL_DESC {
    const KoWChar* name;     // terminated UTF-16
    std::int32_t sqlType;    // concise ODBC SQL type
    std::uint32_t length;    // characters or bytes; 0 for NUMERIC and DECIMAL
    std::int32_t precision;  // NUMERIC and DECIMAL, else 0
    std::int32_t scale;      // NUMERIC and DECIMAL, else 0
    std::int32_t nullable;   // 0: no NULL allowed
    std::int32_t isUnsigned; // 1 for an unsigned integer column
};
