// What the XML persistence shares between its writer, its value store and
// its callers: the column description and the message numbers.
#pragma once

#include <cstdint>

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

// Messages of the persistence (texts in messages/tessa01.msg).
enum XPstMessage : unsigned short {
    XPST_MSG_INITIALIZED_TWICE = 1000,
    XPST_MSG_NOT_FRESH = 1001,
    XPST_MSG_NO_MEMORY = 1002,
    XPST_MSG_DECLARATION = 1003,
    XPST_MSG_SCHEMA_START = 1004,
    XPST_MSG_COLUMN_SCHEMA = 1005,  // + column name
    XPST_MSG_SCHEMA_END = 1006,
    XPST_MSG_DATA_START = 1007,
    XPST_MSG_DOCUMENT_END = 1008,
    XPST_MSG_NOT_DESCRIBED = 1009,
    XPST_MSG_RECORD_START = 1010,
    XPST_MSG_VALUE_READ = 1011,
    XPST_MSG_COLUMN_VALUE = 1012,  // + column name
    XPST_MSG_RECORD_END = 1013,
    XPST_MSG_RENAME_DOCUMENT = 1014,
    XPST_MSG_RENAME_SCHEMA = 1015,
    XPST_MSG_TEMP_DOCUMENT = 1016,
    XPST_MSG_TEMP_SCHEMA = 1017,
    XPST_MSG_START_TAG = 1018,
    XPST_MSG_END_TAG = 1019,
    XPST_MSG_CONTENT = 1020,
    XPST_MSG_BAD_MODE = 1021,
    XPST_MSG_NULL_ARGUMENT = 1022,
    XPST_MSG_NO_TYPE = 1023,
    XPST_MSG_SCHEMA_ELEMENT = 1024,  // + column name
    XPST_MSG_NO_FACET = 1025,
    XPST_MSG_NOT_INTEGER = 1026,
    XPST_MSG_NOT_REAL = 1027,
    XPST_MSG_NOT_DATETIME = 1028,
    XPST_MSG_COLUMN_START_TAG = 1029,  // + column name
    XPST_MSG_COLUMN_CONTENT = 1030,    // + column name
    XPST_MSG_COLUMN_END_TAG = 1031,    // + column name
    XPST_MSG_NULL_NOT_ALLOWED = 1032,  // + column name
    XPST_MSG_CREATE_MODE = 1034,
    XPST_MSG_NO_ERROR = 1035,
    XPST_MSG_NOT_UTF8 = 2806,  // the XML reader: declared encoding
};
