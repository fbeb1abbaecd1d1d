// Constant-name tables and the lookups that print from them.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "trace/nxtrace.h"
#include "trace/trcnames.h"

namespace {

// Rows in the order they are searched: where two rows share a value the
// earlier one's name is shown.  Values are literal, so a 32-bit build keeps
// -27 for SQL_C_BOOKMARK.
const tagDFTARRAY lpdfSetConAtr[] = {
    {101, 0, "SQL_ATTR_ACCESS_MODE", 0, 0x22, 0, nullptr},
    {4, 0, "SQL_ATTR_ASYNC_ENABLE", 0, 0x22, 0, nullptr},
    {102, 0, "SQL_ATTR_AUTOCOMMIT", 0, 0x22, 0, nullptr},
    {5, 0, "SQL_ATTR_ROW_BIND_TYPE", 0, 0x42, 0, nullptr},
    {7, 0, "SQL_ATTR_CONCURRENCY", 0, 0x42, 0, nullptr},
    {113, 0, "SQL_ATTR_CONNECTION_TIMEOUT", 0, 0x22, 0, nullptr},
    {109, 0, "SQL_ATTR_CURRENT_CATALOG", 0, 0x30, 0, nullptr},
    {6, 0, "SQL_ATTR_CURSOR_TYPE", 0, 0x42, 0, nullptr},
    {114, 0, "SQL_ATTR_DISCONNECT_BEHAVIOR", 0, 0x22, 0, nullptr},
    {1207, 0, "SQL_ATTR_ENLIST_IN_DTC", 0, 0x22, 0, nullptr},
    {1208, 0, "SQL_ATTR_ENLIST_IN_XA", 0, 0x22, 0, nullptr},
    {15, 0, "SQL_ATTR_ENABLE_AUTO_IPD", 0, 0x42, 0, nullptr},
    {16, 0, "SQL_ATTR_FETCH_BOOKMARK_PTR", 0, 0x10040, 0, nullptr},
    {8, 0, "SQL_ATTR_KEYSET_SIZE", 0, 0x42, 0, nullptr},
    {103, 0, "SQL_ATTR_LOGIN_TIMEOUT", 0, 0x22, 0, nullptr},
    {1, 0, "SQL_ATTR_MAX_ROWS", 0, 0x42, 0, nullptr},
    {3, 0, "SQL_ATTR_MAX_LENGTH", 0, 0x42, 0, nullptr},
    {10014, 0, "SQL_ATTR_METADATA_ID", 0, 0x42, 0, nullptr},
    {2, 0, "SQL_ATTR_NOSCAN", 0, 0x42, 0, nullptr},
    {110, 0, "SQL_ATTR_ODBC_CURSORS", 0, 0x22, 0, nullptr},
    {112, 0, "SQL_ATTR_PACKET_SIZE", 0, 0x22, 0, nullptr},
    {17, 0, "SQL_ATTR_PARAM_BIND_OFFSET_PTR", 0, 0x20040, 0, nullptr},
    {18, 0, "SQL_ATTR_PARAM_BIND_TYPE", 0, 0x42, 0, nullptr},
    {19, 0, "SQL_ATTR_PARAM_OPERATION_PTR", 0, 0x10040, 0, nullptr},
    {20, 0, "SQL_ATTR_PARAM_STATUS_PTR", 0, 0x10040, 0, nullptr},
    {21, 0, "SQL_ATTR_PARAMS_PROCESSED_PTR", 0, 0x20040, 0, nullptr},
    {22, 0, "SQL_ATTR_PARAMSET_SIZE", 0, 0x42, 0, nullptr},
    {1064, 0, "SQL_ATTR_APP_UNICODE_TYPE", 0, 0x22, 0, nullptr},
    {111, 0, "SQL_ATTR_QUIET_MODE", 0, 0x28, 0, nullptr},
    {0, 0, "SQL_ATTR_QUERY_TIMEOUT", 0, 0x42, 0, nullptr},
    {11, 0, "SQL_ATTR_RETRIEVE_DATA", 0, 0x42, 0, nullptr},
    {27, 0, "SQL_ATTR_ROW_ARRAY_SIZE", 0, 0x42, 0, nullptr},
    {23, 0, "SQL_ATTR_ROW_BIND_OFFSET_PTR", 0, 0x20040, 0, nullptr},
    {24, 0, "SQL_ATTR_ROW_OPERATION_PTR", 0, 0x10040, 0, nullptr},
    {25, 0, "SQL_ATTR_ROW_STATUS_PTR", 0, 0x10040, 0, nullptr},
    {10, 0, "SQL_ATTR_SIMULATE_CURSOR", 0, 0x42, 0, nullptr},
    {104, 0, "SQL_ATTR_TRACE", 0, 0x22, 0, nullptr},
    {105, 0, "SQL_ATTR_TRACEFILE", 0, 0x30, 0, nullptr},
    {106, 0, "SQL_ATTR_TRANSLATE_LIB", 0, 0x30, 0, nullptr},
    {107, 0, "SQL_ATTR_TRANSLATE_OPTION", 0, 0x22, 0, nullptr},
    {108, 0, "SQL_ATTR_TXN_ISOLATION", 0, 0x22, 0, nullptr},
    {12, 0, "SQL_ATTR_USE_BOOKMARKS", 0, 0x42, 0, nullptr},
};

// Names the attribute of SQLGetConnectAttr. Unlike the table above it has no rows for statement
// attributes such as 7 or 27. A number means something only together with its table: 10001 is
// SQL_ATTR_AUTO_IPD here, SQL_ATTR_OUTPUT_NTS in lpdfSetEnvAttr and SQL_CURSOR_SENSITIVITY in
// lpdfInfoType.
const tagDFTARRAY lpdfGetConAtr[] = {
    {101, 0, "SQL_ATTR_ACCESS_MODE", 0, 0x22, 0, nullptr},
    {4, 0, "SQL_ATTR_ASYNC_ENABLE", 0, 0x22, 0, nullptr},
    {102, 0, "SQL_ATTR_AUTOCOMMIT", 0, 0x22, 0, nullptr},
    {10001, 0, "SQL_ATTR_AUTO_IPD", 0, 0x22, 0, nullptr},
    {109, 0, "SQL_ATTR_CURRENT_CATALOG", 0, 0x30, 0, nullptr},
    {113, 0, "SQL_ATTR_CONNECTION_TIMEOUT", 0, 0x22, 0, nullptr},
    {114, 0, "SQL_ATTR_DISCONNECT_BEHAVIOR", 0, 0x22, 0, nullptr},
    {1207, 0, "SQL_ATTR_ENLIST_IN_DTC", 0, 0x22, 0, nullptr},
    {1208, 0, "SQL_ATTR_ENLIST_IN_XA", 0, 0x22, 0, nullptr},
    {1064, 0, "SQL_ATTR_APP_UNICODE_TYPE", 0, 0x22, 0, nullptr},
    {103, 0, "SQL_ATTR_LOGIN_TIMEOUT", 0, 0x22, 0, nullptr},
    {110, 0, "SQL_ATTR_ODBC_CURSORS", 0, 0x22, 0, nullptr},
    {112, 0, "SQL_ATTR_PACKET_SIZE", 0, 0x22, 0, nullptr},
    {111, 0, "SQL_ATTR_QUIET_MODE", 0, 0x28, 0, nullptr},
    {104, 0, "SQL_ATTR_TRACE", 0, 0x22, 0, nullptr},
    {105, 0, "SQL_ATTR_TRACEFILE", 0, 0x30, 0, nullptr},
    {106, 0, "SQL_ATTR_TRANSLATE_LIB", 0, 0x30, 0, nullptr},
    {107, 0, "SQL_ATTR_TRANSLATE_OPTION", 0, 0x22, 0, nullptr},
    {108, 0, "SQL_ATTR_TXN_ISOLATION", 0, 0x22, 0, nullptr},
};

// Names the option of SQLSetConnectOption. The rows 0 to 14 are the statement options, with 0x42
// in the fifth column where lpdfSetStmtOpt has 0x2 for the same names. GatorToAType tests the 0x2
// bit and not 0x40, so it returns 15 for both.
const tagDFTARRAY lpdfSetConOpt[] = {
    {101, 0, "SQL_ACCESS_MODE", 0, 0x22, 0, nullptr},
    {102, 0, "SQL_AUTOCOMMIT", 0, 0x22, 0, nullptr},
    {103, 0, "SQL_LOGIN_TIMEOUT", 0, 0x22, 0, nullptr},
    {104, 0, "SQL_OPT_TRACE", 0, 0x22, 0, nullptr},
    {105, 0, "SQL_OPT_TRACEFILE", 0, 0x30, 0, nullptr},
    {106, 0, "SQL_TRANSLATE_DLL", 0, 0x30, 0, nullptr},
    {107, 0, "SQL_TRANSLATE_OPTION", 0, 0x22, 0, nullptr},
    {108, 0, "SQL_TXN_ISOLATION", 0, 0x22, 0, nullptr},
    {110, 0, "SQL_ODBC_CURSORS", 0, 0x22, 0, nullptr},
    {111, 0, "SQL_QUIET_MODE", 0, 0x28, 0, nullptr},
    {112, 0, "SQL_PACKET_SIZE", 0, 0x22, 0, nullptr},
    {0, 0, "SQL_QUERY_TIMEOUT", 0, 0x42, 0, nullptr},
    {1, 0, "SQL_MAX_ROWS", 0, 0x42, 0, nullptr},
    {2, 0, "SQL_NOSCAN", 0, 0x42, 0, nullptr},
    {3, 0, "SQL_MAX_LENGTH", 0, 0x42, 0, nullptr},
    {4, 0, "SQL_ASYNC_ENABLE", 0, 0x42, 0, nullptr},
    {5, 0, "SQL_BIND_TYPE", 0, 0x42, 0, nullptr},
    {6, 0, "SQL_CURSOR_TYPE", 0, 0x42, 0, nullptr},
    {7, 0, "SQL_CONCURRENCY", 0, 0x42, 0, nullptr},
    {8, 0, "SQL_KEYSET_SIZE", 0, 0x42, 0, nullptr},
    {9, 0, "SQL_ROWSET_SIZE", 0, 0x42, 0, nullptr},
    {10, 0, "SQL_SIMULATE_CURSOR", 0, 0x42, 0, nullptr},
    {11, 0, "SQL_RETRIEVE_DATA", 0, 0x42, 0, nullptr},
    {12, 0, "SQL_USE_BOOKMARKS", 0, 0x42, 0, nullptr},
    {13, 0, "SQL_GET_BOOKMARK", 0, 0x42, 0, nullptr},
    {14, 0, "SQL_ROW_NUMBER", 0, 0x42, 0, nullptr},
    {109, 0, "SQL_ATTR_CURRENT_CATALOG", 0, 0x30, 0, nullptr},
};

// Serves SQLGetEnvAttr and SQLSetEnvAttr alike, for the printed name in ExtraInfo and for the
// pointer rule of argument 2. The value 1064 has the same name in the two connection attribute
// tables, but there it carries 0x22 instead of 0x2.
const tagDFTARRAY lpdfSetEnvAttr[] = {
    {200, 0, "SQL_ATTR_ODBC_VERSION", 0, 0x2, 0, nullptr},
    {10001, 0, "SQL_ATTR_OUTPUT_NTS", 0, 0x2, 0, nullptr},
    {1061, 0, "SQL_ATTR_APP_WCHAR_TYPE", 0, 0x2, 0, nullptr},
    {1064, 0, "SQL_ATTR_APP_UNICODE_TYPE", 0, 0x2, 0, nullptr},
    {1065, 0, "SQL_ATTR_DRIVER_UNICODE_TYPE", 0, 0x2, 0, nullptr},
};

// Names the attribute of SQLSetStmtAttr. The keys -1 and -2 need a lookup that keeps the sign:
// read as an unsigned 16-bit number, -1 would be 65535 and match no row. The descriptor rows 10010
// to 10013 carry 0x8000, a bit GatorToAType does not test, so it gives its final default of 1 for
// them.
const tagDFTARRAY lpdfSetStmtAtr[] = {
    {10010, 0, "SQL_ATTR_APP_ROW_DESC", 0, 0x8000, 0, nullptr},
    {10011, 0, "SQL_ATTR_APP_PARAM_DESC", 0, 0x8000, 0, nullptr},
    {4, 0, "SQL_ATTR_ASYNC_ENABLE", 0, 0x2, 0, nullptr},
    {7, 0, "SQL_ATTR_CONCURRENCY", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_ATTR_CURSOR_TYPE", 0, 0x2, 0, nullptr},
    {-1, 0, "SQL_ATTR_CURSOR_SCROLLABLE", 0, 0x2, 0, nullptr},
    {-2, 0, "SQL_ATTR_CURSOR_SENSITIVITY", 0, 0x2, 0, nullptr},
    {15, 0, "SQL_ATTR_ENABLE_AUTO_IPD", 0, 0x2, 0, nullptr},
    {16, 0, "SQL_ATTR_FETCH_BOOKMARK_PTR", 0, 0x10000, 0, nullptr},
    {10013, 0, "SQL_ATTR_IMP_PARAM_DESC", 0, 0x8000, 0, nullptr},
    {10012, 0, "SQL_ATTR_IMP_ROW_DESC", 0, 0x8000, 0, nullptr},
    {8, 0, "SQL_ATTR_KEYSET_SIZE", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_ATTR_MAX_LENGTH", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_ATTR_MAX_ROWS", 0, 0x2, 0, nullptr},
    {10014, 0, "SQL_ATTR_METADATA_ID", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_ATTR_NOSCAN", 0, 0x2, 0, nullptr},
    {17, 0, "SQL_ATTR_PARAM_BIND_OFFSET_PTR", 0, 0x20000, 0, nullptr},
    {18, 0, "SQL_ATTR_PARAM_BIND_TYPE", 0, 0x2, 0, nullptr},
    {19, 0, "SQL_ATTR_PARAM_OPERATION_PTR", 0, 0x10000, 0, nullptr},
    {20, 0, "SQL_ATTR_PARAM_STATUS_PTR", 0, 0x10000, 0, nullptr},
    {21, 0, "SQL_ATTR_PARAMS_PROCESSED_PTR", 0, 0x20000, 0, nullptr},
    {22, 0, "SQL_ATTR_PARAMSET_SIZE", 0, 0x2, 0, nullptr},
    {0, 0, "SQL_ATTR_QUERY_TIMEOUT", 0, 0x2, 0, nullptr},
    {11, 0, "SQL_ATTR_RETRIEVE_DATA", 0, 0x2, 0, nullptr},
    {23, 0, "SQL_ATTR_ROW_BIND_OFFSET_PTR", 0, 0x20000, 0, nullptr},
    {5, 0, "SQL_ATTR_ROW_BIND_TYPE", 0, 0x2, 0, nullptr},
    {24, 0, "SQL_ATTR_ROW_OPERATION_PTR", 0, 0x10000, 0, nullptr},
    {25, 0, "SQL_ATTR_ROW_STATUS_PTR", 0, 0x10000, 0, nullptr},
    {26, 0, "SQL_ATTR_ROWS_FETCHED_PTR", 0, 0x20000, 0, nullptr},
    {27, 0, "SQL_ATTR_ROW_ARRAY_SIZE", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_ATTR_SIMULATE_CURSOR", 0, 0x2, 0, nullptr},
    {12, 0, "SQL_ATTR_USE_BOOKMARKS", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_ROWSET_SIZE", 0, 0x2, 0, nullptr},
};

// The keys run from 0 to 14 without a gap. The rows equal those of lpdfSetStmtOpt below, so a
// changed name or flag has to be entered in both tables to keep the traces of set and get calls
// alike.
const tagDFTARRAY lpdfGetStmtOpt[] = {
    {0, 0, "SQL_QUERY_TIMEOUT", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_MAX_ROWS", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_NOSCAN", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_MAX_LENGTH", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_ASYNC_ENABLE", 0, 0x2, 0, nullptr},
    {5, 0, "SQL_BIND_TYPE", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_CURSOR_TYPE", 0, 0x2, 0, nullptr},
    {7, 0, "SQL_CONCURRENCY", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_KEYSET_SIZE", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_ROWSET_SIZE", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_SIMULATE_CURSOR", 0, 0x2, 0, nullptr},
    {11, 0, "SQL_RETRIEVE_DATA", 0, 0x2, 0, nullptr},
    {12, 0, "SQL_USE_BOOKMARKS", 0, 0x2, 0, nullptr},
    {13, 0, "SQL_GET_BOOKMARK", 0, 0x2, 0, nullptr},
    {14, 0, "SQL_ROW_NUMBER", 0, 0x2, 0, nullptr},
};

// Used by ExtraInfo for function 51. It is a separate array with its own entry in kTables, so
// traceNameTable returns a different pointer for it than for lpdfGetStmtOpt, though the contents
// are equal.
const tagDFTARRAY lpdfSetStmtOpt[] = {
    {0, 0, "SQL_QUERY_TIMEOUT", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_MAX_ROWS", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_NOSCAN", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_MAX_LENGTH", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_ASYNC_ENABLE", 0, 0x2, 0, nullptr},
    {5, 0, "SQL_BIND_TYPE", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_CURSOR_TYPE", 0, 0x2, 0, nullptr},
    {7, 0, "SQL_CONCURRENCY", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_KEYSET_SIZE", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_ROWSET_SIZE", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_SIMULATE_CURSOR", 0, 0x2, 0, nullptr},
    {11, 0, "SQL_RETRIEVE_DATA", 0, 0x2, 0, nullptr},
    {12, 0, "SQL_USE_BOOKMARKS", 0, 0x2, 0, nullptr},
    {13, 0, "SQL_GET_BOOKMARK", 0, 0x2, 0, nullptr},
    {14, 0, "SQL_ROW_NUMBER", 0, 0x2, 0, nullptr},
};

// Gives SQLSetDescField the name of argument 2 and the pointer rule of argument 3. Text fields
// carry 0x10, the fields ending in _PTR 0x20000 and the others 0x2, which GatorToAType turns into
// 30 or 35, 12 and 15. Small numbers overlap with other tables: 20 is SQL_DESC_ARRAY_SIZE here but
// SQL_ATTR_PARAM_STATUS_PTR in lpdfSetStmtAtr.
const tagDFTARRAY lpdSetDescFields[] = {
    {1099, 0, "SQL_DESC_ALLOC_TYPE", 0, 0x2, 0, nullptr},
    {20, 0, "SQL_DESC_ARRAY_SIZE", 0, 0x2, 0, nullptr},
    {21, 0, "SQL_DESC_ARRAY_STATUS_PTR", 0, 0x20000, 0, nullptr},
    {24, 0, "SQL_DESC_BIND_OFFSET_PTR", 0, 0x20000, 0, nullptr},
    {25, 0, "SQL_DESC_BIND_TYPE", 0, 0x2, 0, nullptr},
    {1001, 0, "SQL_DESC_COUNT", 0, 0x2, 0, nullptr},
    {34, 0, "SQL_DESC_ROWS_PROCESSED_PTR", 0, 0x20000, 0, nullptr},
    {11, 0, "SQL_DESC_AUTO_UNIQUE_VALUE", 0, 0x2, 0, nullptr},
    {22, 0, "SQL_DESC_BASE_COLUMN_NAME", 0, 0x10, 0, nullptr},
    {23, 0, "SQL_DESC_BASE_TABLE_NAME", 0, 0x10, 0, nullptr},
    {12, 0, "SQL_DESC_CASE_SENSITIVE", 0, 0x2, 0, nullptr},
    {17, 0, "SQL_DESC_CATALOG_NAME", 0, 0x10, 0, nullptr},
    {2, 0, "SQL_DESC_CONCISE_TYPE", 0, 0x2, 0, nullptr},
    {1010, 0, "SQL_DESC_DATA_PTR", 0, 0x20000, 0, nullptr},
    {1007, 0, "SQL_DESC_DATETIME_INTERVAL_CODE", 0, 0x2, 0, nullptr},
    {26, 0, "SQL_DESC_DATETIME_INTERVAL_PRECISION", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_DESC_DISPLAY_SIZE", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_DESC_FIXED_PREC_SCALE", 0, 0x2, 0, nullptr},
    {1009, 0, "SQL_DESC_INDICATOR_PTR", 0, 0x20000, 0, nullptr},
    {18, 0, "SQL_DESC_LABEL", 0, 0x10, 0, nullptr},
    {1003, 0, "SQL_DESC_LENGTH", 0, 0x2, 0, nullptr},
    {27, 0, "SQL_DESC_LITERAL_PREFIX", 0, 0x10, 0, nullptr},
    {28, 0, "SQL_DESC_LITERAL_SUFFIX", 0, 0x10, 0, nullptr},
    {29, 0, "SQL_DESC_LOCAL_TYPE_NAME", 0, 0x10, 0, nullptr},
    {1011, 0, "SQL_DESC_NAME", 0, 0x10, 0, nullptr},
    {1008, 0, "SQL_DESC_NULLABLE", 0, 0x2, 0, nullptr},
    {1013, 0, "SQL_DESC_OCTET_LENGTH", 0, 0x2, 0, nullptr},
    {1004, 0, "SQL_DESC_OCTET_LENGTH_PTR", 0, 0x20000, 0, nullptr},
    {33, 0, "SQL_DESC_PARAMETER_TYPE", 0, 0x2, 0, nullptr},
    {1005, 0, "SQL_DESC_PRECISION", 0, 0x2, 0, nullptr},
    {1006, 0, "SQL_DESC_SCALE", 0, 0x2, 0, nullptr},
    {16, 0, "SQL_DESC_SCHEMA_NAME", 0, 0x10, 0, nullptr},
    {13, 0, "SQL_DESC_SEARCHABLE", 0, 0x2, 0, nullptr},
    {15, 0, "SQL_DESC_TABLE_NAME", 0, 0x10, 0, nullptr},
    {1002, 0, "SQL_DESC_TYPE", 0, 0x2, 0, nullptr},
    {14, 0, "SQL_DESC_TYPE_NAME", 0, 0x10, 0, nullptr},
    {1012, 0, "SQL_DESC_UNNAMED", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_DESC_UNSIGNED", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_DESC_UPDATABLE", 0, 0x2, 0, nullptr},
};

// Column attributes of the older SQLColAttributes, numbered 0 to 18 without a gap. ExtraInfo
// chooses between this table and the next by function name, because SQLColAttribute has the same
// function id 6. tracePointerRule takes its rows for argument 6.
const tagDFTARRAY lpdfDescType[] = {
    {0, 0, "SQL_COLUMN_COUNT", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_COLUMN_NAME", 0, 0x10, 0, nullptr},
    {2, 0, "SQL_COLUMN_TYPE", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_COLUMN_LENGTH", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_COLUMN_PRECISION", 0, 0x2, 0, nullptr},
    {5, 0, "SQL_COLUMN_SCALE", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_COLUMN_DISPLAY_SIZE", 0, 0x2, 0, nullptr},
    {7, 0, "SQL_COLUMN_NULLABLE", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_COLUMN_UNSIGNED", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_COLUMN_MONEY", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_COLUMN_UPDATABLE", 0, 0x2, 0, nullptr},
    {11, 0, "SQL_COLUMN_AUTO_INCREMENT", 0, 0x2, 0, nullptr},
    {12, 0, "SQL_COLUMN_CASE_SENSITIVE", 0, 0x2, 0, nullptr},
    {13, 0, "SQL_COLUMN_SEARCHABLE", 0, 0x2, 0, nullptr},
    {14, 0, "SQL_COLUMN_TYPE_NAME", 0, 0x10, 0, nullptr},
    {15, 0, "SQL_COLUMN_TABLE_NAME", 0, 0x10, 0, nullptr},
    {16, 0, "SQL_COLUMN_OWNER_NAME", 0, 0x10, 0, nullptr},
    {17, 0, "SQL_COLUMN_QUALIFIER_NAME", 0, 0x10, 0, nullptr},
    {18, 0, "SQL_COLUMN_LABEL", 0, 0x10, 0, nullptr},
};

// The counterpart for SQLColAttribute. Shared numbers have other names here: 2 is
// SQL_DESC_CONCISE_TYPE and not SQL_COLUMN_TYPE, and the column count is 1001 instead of 0.
// Compared with lpdSetDescFields, the fields that hold pointers are absent.
const tagDFTARRAY lpdfDescType30[] = {
    {11, 0, "SQL_DESC_AUTO_UNIQUE_VALUE", 0, 0x2, 0, nullptr},
    {22, 0, "SQL_DESC_BASE_COLUMN_NAME", 0, 0x10, 0, nullptr},
    {23, 0, "SQL_DESC_BASE_TABLE_NAME", 0, 0x10, 0, nullptr},
    {12, 0, "SQL_DESC_CASE_SENSITIVE", 0, 0x2, 0, nullptr},
    {17, 0, "SQL_DESC_CATALOG_NAME", 0, 0x10, 0, nullptr},
    {2, 0, "SQL_DESC_CONCISE_TYPE", 0, 0x2, 0, nullptr},
    {1001, 0, "SQL_DESC_COUNT", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_DESC_DISPLAY_SIZE", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_DESC_FIXED_PREC_SCALE", 0, 0x2, 0, nullptr},
    {18, 0, "SQL_DESC_LABEL", 0, 0x10, 0, nullptr},
    {1003, 0, "SQL_DESC_LENGTH", 0, 0x2, 0, nullptr},
    {27, 0, "SQL_DESC_LITERAL_PREFIX", 0, 0x10, 0, nullptr},
    {28, 0, "SQL_DESC_LITERAL_SUFFIX", 0, 0x10, 0, nullptr},
    {29, 0, "SQL_DESC_LOCAL_TYPE_NAME", 0, 0x10, 0, nullptr},
    {1011, 0, "SQL_DESC_NAME", 0, 0x10, 0, nullptr},
    {1008, 0, "SQL_DESC_NULLABLE", 0, 0x2, 0, nullptr},
    {1013, 0, "SQL_DESC_OCTET_LENGTH", 0, 0x2, 0, nullptr},
    {1005, 0, "SQL_DESC_PRECISION", 0, 0x2, 0, nullptr},
    {1006, 0, "SQL_DESC_SCALE", 0, 0x2, 0, nullptr},
    {16, 0, "SQL_DESC_SCHEMA_NAME", 0, 0x10, 0, nullptr},
    {13, 0, "SQL_DESC_SEARCHABLE", 0, 0x2, 0, nullptr},
    {15, 0, "SQL_DESC_TABLE_NAME", 0, 0x10, 0, nullptr},
    {1002, 0, "SQL_DESC_TYPE", 0, 0x2, 0, nullptr},
    {14, 0, "SQL_DESC_TYPE_NAME", 0, 0x10, 0, nullptr},
    {1012, 0, "SQL_DESC_UNNAMED", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_DESC_UNSIGNED", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_DESC_UPDATABLE", 0, 0x2, 0, nullptr},
};

// Rows are grouped by the fifth column: 0x10 for text first, then 0x1, 0x2, 0x8 and 0x4. Some
// values have an older and a newer name, and the order decides which is printed: 41 gives
// SQL_CATALOG_NAME_SEPARATOR and not SQL_QUALIFIER_NAME_SEPARATOR, while 1 gives
// SQL_ACTIVE_STATEMENTS because it stands before SQL_MAX_CONCURRENT_ACTIVITIES. Moving rows
// therefore changes the trace text. Rows that share a value carry the same flags, so the choice
// does not alter how the value is classed.
const tagDFTARRAY lpdfInfoType[] = {
    {20, 0, "SQL_ACCESSIBLE_PROCEDURES", 0, 0x10, 0, nullptr},
    {19, 0, "SQL_ACCESSIBLE_TABLES", 0, 0x10, 0, nullptr},
    {10003, 0, "SQL_CATALOG_NAME", 0, 0x10, 0, nullptr},
    {41, 0, "SQL_CATALOG_NAME_SEPARATOR", 0, 0x10, 0, nullptr},
    {42, 0, "SQL_CATALOG_TERM", 0, 0x10, 0, nullptr},
    {10004, 0, "SQL_COLLATION_SEQ", 0, 0x10, 0, nullptr},
    {87, 0, "SQL_COLUMN_ALIAS", 0, 0x10, 0, nullptr},
    {2, 0, "SQL_DATA_SOURCE_NAME", 0, 0x10, 0, nullptr},
    {25, 0, "SQL_DATA_SOURCE_READ_ONLY", 0, 0x10, 0, nullptr},
    {16, 0, "SQL_DATABASE_NAME", 0, 0x10, 0, nullptr},
    {17, 0, "SQL_DBMS_NAME", 0, 0x10, 0, nullptr},
    {18, 0, "SQL_DBMS_VER", 0, 0x10, 0, nullptr},
    {10002, 0, "SQL_DESCRIBE_PARAMETER", 0, 0x10, 0, nullptr},
    {171, 0, "SQL_DM_VER", 0, 0x10, 0, nullptr},
    {6, 0, "SQL_DRIVER_NAME", 0, 0x10, 0, nullptr},
    {77, 0, "SQL_DRIVER_ODBC_VER", 0, 0x10, 0, nullptr},
    {7, 0, "SQL_DRIVER_VER", 0, 0x10, 0, nullptr},
    {27, 0, "SQL_EXPRESSIONS_IN_ORDERBY", 0, 0x10, 0, nullptr},
    {29, 0, "SQL_IDENTIFIER_QUOTE_CHAR", 0, 0x10, 0, nullptr},
    {73, 0, "SQL_INTEGRITY", 0, 0x10, 0, nullptr},
    {89, 0, "SQL_KEYWORDS", 0, 0x10, 0, nullptr},
    {113, 0, "SQL_LIKE_ESCAPE_CLAUSE", 0, 0x10, 0, nullptr},
    {103, 0, "SQL_MAX_ROW_SIZE_INCLUDES_LONG", 0, 0x10, 0, nullptr},
    {36, 0, "SQL_MULT_RESULT_SETS", 0, 0x10, 0, nullptr},
    {37, 0, "SQL_MULTIPLE_ACTIVE_TXN", 0, 0x10, 0, nullptr},
    {111, 0, "SQL_NEED_LONG_DATA_LEN", 0, 0x10, 0, nullptr},
    {73, 0, "SQL_ODBC_SQL_OPT_IEF", 0, 0x10, 0, nullptr},
    {10, 0, "SQL_ODBC_VER", 0, 0x10, 0, nullptr},
    {38, 0, "SQL_OUTER_JOINS", 0, 0x10, 0, nullptr},
    {39, 0, "SQL_OWNER_TERM", 0, 0x10, 0, nullptr},
    {90, 0, "SQL_ORDER_BY_COLUMNS_IN_SELECT", 0, 0x10, 0, nullptr},
    {40, 0, "SQL_PROCEDURE_TERM", 0, 0x10, 0, nullptr},
    {21, 0, "SQL_PROCEDURES", 0, 0x10, 0, nullptr},
    {41, 0, "SQL_QUALIFIER_NAME_SEPARATOR", 0, 0x10, 0, nullptr},
    {42, 0, "SQL_QUALIFIER_TERM", 0, 0x10, 0, nullptr},
    {11, 0, "SQL_ROW_UPDATES", 0, 0x10, 0, nullptr},
    {39, 0, "SQL_SCHEMA_TERM", 0, 0x10, 0, nullptr},
    {14, 0, "SQL_SEARCH_PATTERN_ESCAPE", 0, 0x10, 0, nullptr},
    {13, 0, "SQL_SERVER_NAME", 0, 0x10, 0, nullptr},
    {94, 0, "SQL_SPECIAL_CHARACTERS", 0, 0x10, 0, nullptr},
    {45, 0, "SQL_TABLE_TERM", 0, 0x10, 0, nullptr},
    {47, 0, "SQL_USER_NAME", 0, 0x10, 0, nullptr},
    {10000, 0, "SQL_XOPEN_CLI_YEAR", 0, 0x10, 0, nullptr},
    {0, 0, "SQL_ACTIVE_CONNECTIONS", 0, 0x1, 0, nullptr},
    {116, 0, "SQL_ACTIVE_ENVIRONMENTS", 0, 0x1, 0, nullptr},
    {1, 0, "SQL_ACTIVE_STATEMENTS", 0, 0x1, 0, nullptr},
    {114, 0, "SQL_CATALOG_LOCATION", 0, 0x1, 0, nullptr},
    {22, 0, "SQL_CONCAT_NULL_BEHAVIOR", 0, 0x1, 0, nullptr},
    {74, 0, "SQL_CORRELATION_NAME", 0, 0x1, 0, nullptr},
    {23, 0, "SQL_CURSOR_COMMIT_BEHAVIOR", 0, 0x1, 0, nullptr},
    {24, 0, "SQL_CURSOR_ROLLBACK_BEHAVIOR", 0, 0x1, 0, nullptr},
    {84, 0, "SQL_FILE_USAGE", 0, 0x1, 0, nullptr},
    {88, 0, "SQL_GROUP_BY", 0, 0x1, 0, nullptr},
    {28, 0, "SQL_IDENTIFIER_CASE", 0, 0x1, 0, nullptr},
    {34, 0, "SQL_MAX_CATALOG_NAME_LEN", 0, 0x1, 0, nullptr},
    {30, 0, "SQL_MAX_COLUMN_NAME_LEN", 0, 0x1, 0, nullptr},
    {97, 0, "SQL_MAX_COLUMNS_IN_GROUP_BY", 0, 0x1, 0, nullptr},
    {98, 0, "SQL_MAX_COLUMNS_IN_INDEX", 0, 0x1, 0, nullptr},
    {99, 0, "SQL_MAX_COLUMNS_IN_ORDER_BY", 0, 0x1, 0, nullptr},
    {100, 0, "SQL_MAX_COLUMNS_IN_SELECT", 0, 0x1, 0, nullptr},
    {101, 0, "SQL_MAX_COLUMNS_IN_TABLE", 0, 0x1, 0, nullptr},
    {1, 0, "SQL_MAX_CONCURRENT_ACTIVITIES", 0, 0x1, 0, nullptr},
    {31, 0, "SQL_MAX_CURSOR_NAME_LEN", 0, 0x1, 0, nullptr},
    {0, 0, "SQL_MAX_DRIVER_CONNECTIONS", 0, 0x1, 0, nullptr},
    {10005, 0, "SQL_MAX_IDENTIFIER_LEN", 0, 0x1, 0, nullptr},
    {33, 0, "SQL_MAX_PROCEDURE_NAME_LEN", 0, 0x1, 0, nullptr},
    {32, 0, "SQL_MAX_SCHEMA_NAME_LEN", 0, 0x1, 0, nullptr},
    {35, 0, "SQL_MAX_TABLE_NAME_LEN", 0, 0x1, 0, nullptr},
    {106, 0, "SQL_MAX_TABLES_IN_SELECT", 0, 0x1, 0, nullptr},
    {107, 0, "SQL_MAX_USER_NAME_LEN", 0, 0x1, 0, nullptr},
    {32, 0, "SQL_MAX_OWNER_NAME_LEN", 0, 0x1, 0, nullptr},
    {34, 0, "SQL_MAX_QUALIFIER_NAME_LEN", 0, 0x1, 0, nullptr},
    {75, 0, "SQL_NON_NULLABLE_COLUMNS", 0, 0x1, 0, nullptr},
    {85, 0, "SQL_NULL_COLLATION", 0, 0x1, 0, nullptr},
    {9, 0, "SQL_ODBC_API_CONFORMANCE", 0, 0x1, 0, nullptr},
    {12, 0, "SQL_ODBC_SAG_CLI_CONFORMANCE", 0, 0x1, 0, nullptr},
    {15, 0, "SQL_ODBC_SQL_CONFORMANCE", 0, 0x1, 0, nullptr},
    {114, 0, "SQL_QUALIFIER_LOCATION", 0, 0x1, 0, nullptr},
    {46, 0, "SQL_TXN_CAPABLE", 0, 0x1, 0, nullptr},
    {118, 0, "SQL_SQL_CONFORMANCE", 0, 0x2, 0, nullptr},
    {10021, 0, "SQL_ASYNC_MODE", 0, 0x2, 0, nullptr},
    {10001, 0, "SQL_CURSOR_SENSITIVITY", 0, 0x2, 0, nullptr},
    {26, 0, "SQL_DEFAULT_TXN_ISOLATION", 0, 0x2, 0, nullptr},
    {10022, 0, "SQL_MAX_ASYNC_CONCURRENT_STATEMENTS", 0, 0x2, 0, nullptr},
    {112, 0, "SQL_MAX_BINARY_LITERAL_LEN", 0, 0x2, 0, nullptr},
    {108, 0, "SQL_MAX_CHAR_LITERAL_LEN", 0, 0x2, 0, nullptr},
    {102, 0, "SQL_MAX_INDEX_SIZE", 0, 0x2, 0, nullptr},
    {104, 0, "SQL_MAX_ROW_SIZE", 0, 0x2, 0, nullptr},
    {105, 0, "SQL_MAX_STATEMENT_LEN", 0, 0x2, 0, nullptr},
    {152, 0, "SQL_ODBC_INTERFACE_CONFORMANCE", 0, 0x2, 0, nullptr},
    {153, 0, "SQL_PARAM_ARRAY_ROW_COUNTS", 0, 0x2, 0, nullptr},
    {154, 0, "SQL_PARAM_ARRAY_SELECTS", 0, 0x2, 0, nullptr},
    {93, 0, "SQL_QUOTED_IDENTIFIER_CASE", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_DRIVER_HDBC", 0, 0x8, 0, nullptr},
    {135, 0, "SQL_DRIVER_HDESC", 0, 0x8, 0, nullptr},
    {4, 0, "SQL_DRIVER_HENV", 0, 0x8, 0, nullptr},
    {76, 0, "SQL_DRIVER_HLIB", 0, 0x8, 0, nullptr},
    {5, 0, "SQL_DRIVER_HSTMT", 0, 0x8, 0, nullptr},
    {117, 0, "SQL_ALTER_DOMAIN", 0, 0x4, 0, nullptr},
    {86, 0, "SQL_ALTER_TABLE", 0, 0x4, 0, nullptr},
    {119, 0, "SQL_DATETIME_LITERALS", 0, 0x4, 0, nullptr},
    {120, 0, "SQL_BATCH_ROW_COUNT", 0, 0x4, 0, nullptr},
    {121, 0, "SQL_BATCH_SUPPORT", 0, 0x4, 0, nullptr},
    {82, 0, "SQL_BOOKMARK_PERSISTENCE", 0, 0x4, 0, nullptr},
    {92, 0, "SQL_CATALOG_USAGE", 0, 0x4, 0, nullptr},
    {53, 0, "SQL_CONVERT_BIGINT", 0, 0x4, 0, nullptr},
    {54, 0, "SQL_CONVERT_BINARY", 0, 0x4, 0, nullptr},
    {55, 0, "SQL_CONVERT_BIT", 0, 0x4, 0, nullptr},
    {56, 0, "SQL_CONVERT_CHAR", 0, 0x4, 0, nullptr},
    {57, 0, "SQL_CONVERT_DATE", 0, 0x4, 0, nullptr},
    {58, 0, "SQL_CONVERT_DECIMAL", 0, 0x4, 0, nullptr},
    {59, 0, "SQL_CONVERT_DOUBLE", 0, 0x4, 0, nullptr},
    {60, 0, "SQL_CONVERT_FLOAT", 0, 0x4, 0, nullptr},
    {48, 0, "SQL_CONVERT_FUNCTIONS", 0, 0x4, 0, nullptr},
    {61, 0, "SQL_CONVERT_INTEGER", 0, 0x4, 0, nullptr},
    {124, 0, "SQL_CONVERT_INTERVAL_YEAR_MONTH", 0, 0x4, 0, nullptr},
    {123, 0, "SQL_CONVERT_INTERVAL_DAY_TIME", 0, 0x4, 0, nullptr},
    {71, 0, "SQL_CONVERT_LONGVARBINARY", 0, 0x4, 0, nullptr},
    {62, 0, "SQL_CONVERT_LONGVARCHAR", 0, 0x4, 0, nullptr},
    {63, 0, "SQL_CONVERT_NUMERIC", 0, 0x4, 0, nullptr},
    {64, 0, "SQL_CONVERT_REAL", 0, 0x4, 0, nullptr},
    {65, 0, "SQL_CONVERT_SMALLINT", 0, 0x4, 0, nullptr},
    {66, 0, "SQL_CONVERT_TIME", 0, 0x4, 0, nullptr},
    {67, 0, "SQL_CONVERT_TIMESTAMP", 0, 0x4, 0, nullptr},
    {68, 0, "SQL_CONVERT_TINYINT", 0, 0x4, 0, nullptr},
    {69, 0, "SQL_CONVERT_VARBINARY", 0, 0x4, 0, nullptr},
    {70, 0, "SQL_CONVERT_VARCHAR", 0, 0x4, 0, nullptr},
    {122, 0, "SQL_CONVERT_WCHAR", 0, 0x4, 0, nullptr},
    {125, 0, "SQL_CONVERT_WLONGVARCHAR", 0, 0x4, 0, nullptr},
    {126, 0, "SQL_CONVERT_WVARCHAR", 0, 0x4, 0, nullptr},
    {127, 0, "SQL_CREATE_ASSERTION", 0, 0x4, 0, nullptr},
    {128, 0, "SQL_CREATE_CHARACTER_SET", 0, 0x4, 0, nullptr},
    {129, 0, "SQL_CREATE_COLLATION", 0, 0x4, 0, nullptr},
    {130, 0, "SQL_CREATE_DOMAIN", 0, 0x4, 0, nullptr},
    {131, 0, "SQL_CREATE_SCHEMA", 0, 0x4, 0, nullptr},
    {132, 0, "SQL_CREATE_TABLE", 0, 0x4, 0, nullptr},
    {133, 0, "SQL_CREATE_TRANSLATION", 0, 0x4, 0, nullptr},
    {134, 0, "SQL_CREATE_VIEW", 0, 0x4, 0, nullptr},
    {136, 0, "SQL_DROP_ASSERTION", 0, 0x4, 0, nullptr},
    {137, 0, "SQL_DROP_CHARACTER_SET", 0, 0x4, 0, nullptr},
    {138, 0, "SQL_DROP_COLLATION", 0, 0x4, 0, nullptr},
    {139, 0, "SQL_DROP_DOMAIN", 0, 0x4, 0, nullptr},
    {140, 0, "SQL_DROP_SCHEMA", 0, 0x4, 0, nullptr},
    {141, 0, "SQL_DROP_TABLE", 0, 0x4, 0, nullptr},
    {142, 0, "SQL_DROP_TRANSLATION", 0, 0x4, 0, nullptr},
    {143, 0, "SQL_DROP_VIEW", 0, 0x4, 0, nullptr},
    {144, 0, "SQL_DYNAMIC_CURSOR_ATTRIBUTES1", 0, 0x4, 0, nullptr},
    {145, 0, "SQL_DYNAMIC_CURSOR_ATTRIBUTES2", 0, 0x4, 0, nullptr},
    {146, 0, "SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1", 0, 0x4, 0, nullptr},
    {147, 0, "SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2", 0, 0x4, 0, nullptr},
    {150, 0, "SQL_KEYSET_CURSOR_ATTRIBUTES1", 0, 0x4, 0, nullptr},
    {151, 0, "SQL_KEYSET_CURSOR_ATTRIBUTES2", 0, 0x4, 0, nullptr},
    {167, 0, "SQL_STATIC_CURSOR_ATTRIBUTES1", 0, 0x4, 0, nullptr},
    {168, 0, "SQL_STATIC_CURSOR_ATTRIBUTES2", 0, 0x4, 0, nullptr},
    {8, 0, "SQL_FETCH_DIRECTION", 0, 0x4, 0, nullptr},
    {81, 0, "SQL_GETDATA_EXTENSIONS", 0, 0x4, 0, nullptr},
    {148, 0, "SQL_INDEX_KEYWORDS", 0, 0x4, 0, nullptr},
    {149, 0, "SQL_INFO_SCHEMA_VIEWS", 0, 0x4, 0, nullptr},
    {78, 0, "SQL_LOCK_TYPES", 0, 0x4, 0, nullptr},
    {49, 0, "SQL_NUMERIC_FUNCTIONS", 0, 0x4, 0, nullptr},
    {115, 0, "SQL_OJ_CAPABILITIES", 0, 0x4, 0, nullptr},
    {91, 0, "SQL_OWNER_USAGE", 0, 0x4, 0, nullptr},
    {79, 0, "SQL_POS_OPERATIONS", 0, 0x4, 0, nullptr},
    {80, 0, "SQL_POSITIONED_STATEMENTS", 0, 0x4, 0, nullptr},
    {92, 0, "SQL_QUALIFIER_USAGE", 0, 0x4, 0, nullptr},
    {91, 0, "SQL_SCHEMA_USAGE", 0, 0x4, 0, nullptr},
    {44, 0, "SQL_SCROLL_OPTIONS", 0, 0x4, 0, nullptr},
    {43, 0, "SQL_SCROLL_CONCURRENCY", 0, 0x4, 0, nullptr},
    {155, 0, "SQL_SQL92_DATETIME_FUNCTIONS", 0, 0x4, 0, nullptr},
    {156, 0, "SQL_SQL92_FOREIGN_KEY_DELETE_RULE", 0, 0x4, 0, nullptr},
    {157, 0, "SQL_SQL92_FOREIGN_KEY_UPDATE_RULE", 0, 0x4, 0, nullptr},
    {158, 0, "SQL_SQL92_GRANT", 0, 0x4, 0, nullptr},
    {159, 0, "SQL_SQL92_NUMERIC_VALUE_FUNCTIONS", 0, 0x4, 0, nullptr},
    {160, 0, "SQL_SQL92_PREDICATES", 0, 0x4, 0, nullptr},
    {161, 0, "SQL_SQL92_RELATIONAL_JOIN_OPERATORS", 0, 0x4, 0, nullptr},
    {162, 0, "SQL_SQL92_REVOKE", 0, 0x4, 0, nullptr},
    {163, 0, "SQL_SQL92_ROW_VALUE_CONSTRUCTOR", 0, 0x4, 0, nullptr},
    {164, 0, "SQL_SQL92_STRING_FUNCTIONS", 0, 0x4, 0, nullptr},
    {165, 0, "SQL_SQL92_VALUE_EXPRESSIONS", 0, 0x4, 0, nullptr},
    {166, 0, "SQL_STANDARD_CLI_CONFORMANCE", 0, 0x4, 0, nullptr},
    {83, 0, "SQL_STATIC_SENSITIVITY", 0, 0x4, 0, nullptr},
    {50, 0, "SQL_STRING_FUNCTIONS", 0, 0x4, 0, nullptr},
    {95, 0, "SQL_SUBQUERIES", 0, 0x4, 0, nullptr},
    {51, 0, "SQL_SYSTEM_FUNCTIONS", 0, 0x4, 0, nullptr},
    {109, 0, "SQL_TIMEDATE_ADD_INTERVALS", 0, 0x4, 0, nullptr},
    {110, 0, "SQL_TIMEDATE_DIFF_INTERVALS", 0, 0x4, 0, nullptr},
    {52, 0, "SQL_TIMEDATE_FUNCTIONS", 0, 0x4, 0, nullptr},
    {72, 0, "SQL_TXN_ISOLATION_OPTION", 0, 0x4, 0, nullptr},
    {96, 0, "SQL_UNION", 0, 0x4, 0, nullptr},
};

// Names the function that SQLGetFunctions asks about. The value 6 has two rows and prints as
// SQL_API_SQLCOLATTRIBUTES. The rows from 1001 to 1021 occur twice with equal contents; a lookup
// ends in the first block, so a changed name takes effect only when it is entered there.
const tagDFTARRAY lpdGetFunct[] = {
    {0, 0, "SQL_API_ALL_FUNCTIONS", 0, 0x2, 0, nullptr},
    {999, 0, "SQL_API_ODBC3_ALL_FUNCTIONS", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_API_SQLALLOCCONNECT", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_API_SQLALLOCENV", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_API_SQLALLOCSTMT", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_API_SQLBINDCOL", 0, 0x2, 0, nullptr},
    {5, 0, "SQL_API_SQLCANCEL", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_API_SQLCOLATTRIBUTES", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_API_SQLCOLATTRIBUTE", 0, 0x2, 0, nullptr},
    {7, 0, "SQL_API_SQLCONNECT", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_API_SQLDESCRIBECOL", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_API_SQLDISCONNECT", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_API_SQLERROR", 0, 0x2, 0, nullptr},
    {11, 0, "SQL_API_SQLEXECDIRECT", 0, 0x2, 0, nullptr},
    {12, 0, "SQL_API_SQLEXECUTE", 0, 0x2, 0, nullptr},
    {13, 0, "SQL_API_SQLFETCH", 0, 0x2, 0, nullptr},
    {14, 0, "SQL_API_SQLFREECONNECT", 0, 0x2, 0, nullptr},
    {15, 0, "SQL_API_SQLFREEENV", 0, 0x2, 0, nullptr},
    {16, 0, "SQL_API_SQLFREESTMT", 0, 0x2, 0, nullptr},
    {17, 0, "SQL_API_SQLGETCURSORNAME", 0, 0x2, 0, nullptr},
    {18, 0, "SQL_API_SQLNUMRESULTCOLS", 0, 0x2, 0, nullptr},
    {19, 0, "SQL_API_SQLPREPARE", 0, 0x2, 0, nullptr},
    {20, 0, "SQL_API_SQLROWCOUNT", 0, 0x2, 0, nullptr},
    {21, 0, "SQL_API_SQLSETCURSORNAME", 0, 0x2, 0, nullptr},
    {22, 0, "SQL_API_SQLSETPARAM", 0, 0x2, 0, nullptr},
    {23, 0, "SQL_API_SQLTRANSACT", 0, 0x2, 0, nullptr},
    {24, 0, "SQL_API_SQLBULKOPERATIONS", 0, 0x2, 0, nullptr},
    {40, 0, "SQL_API_SQLCOLUMNS", 0, 0x2, 0, nullptr},
    {41, 0, "SQL_API_SQLDRIVERCONNECT", 0, 0x2, 0, nullptr},
    {42, 0, "SQL_API_SQLGETCONNECTOPTION", 0, 0x2, 0, nullptr},
    {43, 0, "SQL_API_SQLGETDATA", 0, 0x2, 0, nullptr},
    {44, 0, "SQL_API_SQLGETFUNCTIONS", 0, 0x2, 0, nullptr},
    {45, 0, "SQL_API_SQLGETINFO", 0, 0x2, 0, nullptr},
    {46, 0, "SQL_API_SQLGETSTMTOPTION", 0, 0x2, 0, nullptr},
    {47, 0, "SQL_API_SQLGETTYPEINFO", 0, 0x2, 0, nullptr},
    {48, 0, "SQL_API_SQLPARAMDATA", 0, 0x2, 0, nullptr},
    {49, 0, "SQL_API_SQLPUTDATA", 0, 0x2, 0, nullptr},
    {50, 0, "SQL_API_SQLSETCONNECTOPTION", 0, 0x2, 0, nullptr},
    {51, 0, "SQL_API_SQLSETSTMTOPTION", 0, 0x2, 0, nullptr},
    {52, 0, "SQL_API_SQLSPECIALCOLUMNS", 0, 0x2, 0, nullptr},
    {53, 0, "SQL_API_SQLSTATISTICS", 0, 0x2, 0, nullptr},
    {54, 0, "SQL_API_SQLTABLES", 0, 0x2, 0, nullptr},
    {55, 0, "SQL_API_SQLBROWSECONNECT", 0, 0x2, 0, nullptr},
    {56, 0, "SQL_API_SQLCOLUMNPRIVILEGES", 0, 0x2, 0, nullptr},
    {57, 0, "SQL_API_SQLDATASOURCES", 0, 0x2, 0, nullptr},
    {58, 0, "SQL_API_SQLDESCRIBEPARAM", 0, 0x2, 0, nullptr},
    {59, 0, "SQL_API_SQLEXTENDEDFETCH", 0, 0x2, 0, nullptr},
    {60, 0, "SQL_API_SQLFOREIGNKEYS", 0, 0x2, 0, nullptr},
    {61, 0, "SQL_API_SQLMORERESULTS", 0, 0x2, 0, nullptr},
    {62, 0, "SQL_API_SQLNATIVESQL", 0, 0x2, 0, nullptr},
    {63, 0, "SQL_API_SQLNUMPARAMS", 0, 0x2, 0, nullptr},
    {64, 0, "SQL_API_SQLPARAMOPTIONS", 0, 0x2, 0, nullptr},
    {65, 0, "SQL_API_SQLPRIMARYKEYS", 0, 0x2, 0, nullptr},
    {66, 0, "SQL_API_SQLPROCEDURECOLUMNS", 0, 0x2, 0, nullptr},
    {67, 0, "SQL_API_SQLPROCEDURES", 0, 0x2, 0, nullptr},
    {68, 0, "SQL_API_SQLSETPOS", 0, 0x2, 0, nullptr},
    {69, 0, "SQL_API_SQLSETSCROLLOPTIONS", 0, 0x2, 0, nullptr},
    {70, 0, "SQL_API_SQLTABLEPRIVILEGES", 0, 0x2, 0, nullptr},
    {71, 0, "SQL_API_SQLDRIVERS", 0, 0x2, 0, nullptr},
    {72, 0, "SQL_API_SQLBINDPARAMETER", 0, 0x2, 0, nullptr},
    {1001, 0, "SQL_API_SQLALLOCHANDLE", 0, 0x2, 0, nullptr},
    {1002, 0, "SQL_API_SQLBINDPARAM", 0, 0x2, 0, nullptr},
    {1003, 0, "SQL_API_SQLCLOSECURSOR", 0, 0x2, 0, nullptr},
    {1004, 0, "SQL_API_SQLCOPYDESC", 0, 0x2, 0, nullptr},
    {1005, 0, "SQL_API_SQLENDTRAN", 0, 0x2, 0, nullptr},
    {1006, 0, "SQL_API_SQLFREEHANDLE", 0, 0x2, 0, nullptr},
    {1007, 0, "SQL_API_SQLGETCONNECTATTR", 0, 0x2, 0, nullptr},
    {1008, 0, "SQL_API_SQLGETDESCFIELD", 0, 0x2, 0, nullptr},
    {1009, 0, "SQL_API_SQLGETDESCREC", 0, 0x2, 0, nullptr},
    {1010, 0, "SQL_API_SQLGETDIAGFIELD", 0, 0x2, 0, nullptr},
    {1011, 0, "SQL_API_SQLGETDIAGREC", 0, 0x2, 0, nullptr},
    {1012, 0, "SQL_API_SQLGETENVATTR", 0, 0x2, 0, nullptr},
    {1014, 0, "SQL_API_SQLGETSTMTATTR", 0, 0x2, 0, nullptr},
    {1016, 0, "SQL_API_SQLSETCONNECTATTR", 0, 0x2, 0, nullptr},
    {1017, 0, "SQL_API_SQLSETDESCFIELD", 0, 0x2, 0, nullptr},
    {1018, 0, "SQL_API_SQLSETDESCREC", 0, 0x2, 0, nullptr},
    {1019, 0, "SQL_API_SQLSETENVATTR", 0, 0x2, 0, nullptr},
    {1020, 0, "SQL_API_SQLSETSTMTATTR", 0, 0x2, 0, nullptr},
    {1021, 0, "SQL_API_SQLFETCHSCROLL", 0, 0x2, 0, nullptr},
    {1001, 0, "SQL_API_SQLALLOCHANDLE", 0, 0x2, 0, nullptr},
    {1002, 0, "SQL_API_SQLBINDPARAM", 0, 0x2, 0, nullptr},
    {1003, 0, "SQL_API_SQLCLOSECURSOR", 0, 0x2, 0, nullptr},
    {1004, 0, "SQL_API_SQLCOPYDESC", 0, 0x2, 0, nullptr},
    {1005, 0, "SQL_API_SQLENDTRAN", 0, 0x2, 0, nullptr},
    {1006, 0, "SQL_API_SQLFREEHANDLE", 0, 0x2, 0, nullptr},
    {1007, 0, "SQL_API_SQLGETCONNECTATTR", 0, 0x2, 0, nullptr},
    {1008, 0, "SQL_API_SQLGETDESCFIELD", 0, 0x2, 0, nullptr},
    {1009, 0, "SQL_API_SQLGETDESCREC", 0, 0x2, 0, nullptr},
    {1010, 0, "SQL_API_SQLGETDIAGFIELD", 0, 0x2, 0, nullptr},
    {1011, 0, "SQL_API_SQLGETDIAGREC", 0, 0x2, 0, nullptr},
    {1012, 0, "SQL_API_SQLGETENVATTR", 0, 0x2, 0, nullptr},
    {1014, 0, "SQL_API_SQLGETSTMTATTR", 0, 0x2, 0, nullptr},
    {1016, 0, "SQL_API_SQLSETCONNECTATTR", 0, 0x2, 0, nullptr},
    {1017, 0, "SQL_API_SQLSETDESCFIELD", 0, 0x2, 0, nullptr},
    {1018, 0, "SQL_API_SQLSETDESCREC", 0, 0x2, 0, nullptr},
    {1019, 0, "SQL_API_SQLSETENVATTR", 0, 0x2, 0, nullptr},
    {1020, 0, "SQL_API_SQLSETSTMTATTR", 0, 0x2, 0, nullptr},
    {1021, 0, "SQL_API_SQLFETCHSCROLL", 0, 0x2, 0, nullptr},
};

// Buffer types, used for functions 4, 43, 72, 1002 and 1018. Two values have two names: -27 prints
// as SQL_C_BOOKMARK, and -2 as SQL_C_BINARY rather than SQL_C_VARBOOKMARK. The negative keys are
// why callers go through s16: taken as unsigned, SQL_C_WCHAR would be 65528 and not be found.
const tagDFTARRAY lpdfCTypes[] = {
    {1, 0, "SQL_C_CHAR", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_C_LONG", 0, 0x2, 0, nullptr},
    {5, 0, "SQL_C_SHORT", 0, 0x2, 0, nullptr},
    {7, 0, "SQL_C_FLOAT", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_C_DOUBLE", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_C_NUMERIC", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_C_DATE", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_C_TIME", 0, 0x2, 0, nullptr},
    {11, 0, "SQL_C_TIMESTAMP", 0, 0x2, 0, nullptr},
    {91, 0, "SQL_C_TYPE_DATE", 0, 0x2, 0, nullptr},
    {92, 0, "SQL_C_TYPE_TIME", 0, 0x2, 0, nullptr},
    {93, 0, "SQL_C_TYPE_TIMESTAMP", 0, 0x2, 0, nullptr},
    {101, 0, "SQL_C_INTERVAL_YEAR", 0, 0x2, 0, nullptr},
    {102, 0, "SQL_C_INTERVAL_MONTH", 0, 0x2, 0, nullptr},
    {103, 0, "SQL_C_INTERVAL_DAY", 0, 0x2, 0, nullptr},
    {104, 0, "SQL_C_INTERVAL_HOUR", 0, 0x2, 0, nullptr},
    {105, 0, "SQL_C_INTERVAL_MINUTE", 0, 0x2, 0, nullptr},
    {106, 0, "SQL_C_INTERVAL_SECOND", 0, 0x2, 0, nullptr},
    {107, 0, "SQL_C_INTERVAL_YEAR_TO_MONTH", 0, 0x2, 0, nullptr},
    {108, 0, "SQL_C_INTERVAL_DAY_TO_HOUR", 0, 0x2, 0, nullptr},
    {109, 0, "SQL_C_INTERVAL_DAY_TO_MINUTE", 0, 0x2, 0, nullptr},
    {110, 0, "SQL_C_INTERVAL_DAY_TO_SECOND", 0, 0x2, 0, nullptr},
    {111, 0, "SQL_C_INTERVAL_HOUR_TO_MINUTE", 0, 0x2, 0, nullptr},
    {112, 0, "SQL_C_INTERVAL_HOUR_TO_SECOND", 0, 0x2, 0, nullptr},
    {113, 0, "SQL_C_INTERVAL_MINUTE_TO_SECOND", 0, 0x2, 0, nullptr},
    {-2, 0, "SQL_C_BINARY", 0, 0x2, 0, nullptr},
    {-7, 0, "SQL_C_BIT", 0, 0x2, 0, nullptr},
    {-25, 0, "SQL_C_SBIGINT", 0, 0x2, 0, nullptr},
    {-27, 0, "SQL_C_BOOKMARK", 0, 0x2, 0, nullptr},
    {-27, 0, "SQL_C_UBIGINT", 0, 0x2, 0, nullptr},
    {-6, 0, "SQL_C_TINYINT", 0, 0x2, 0, nullptr},
    {-16, 0, "SQL_C_SLONG", 0, 0x2, 0, nullptr},
    {-15, 0, "SQL_C_SSHORT", 0, 0x2, 0, nullptr},
    {-26, 0, "SQL_C_STINYINT", 0, 0x2, 0, nullptr},
    {-18, 0, "SQL_C_ULONG", 0, 0x2, 0, nullptr},
    {-17, 0, "SQL_C_USHORT", 0, 0x2, 0, nullptr},
    {-28, 0, "SQL_C_UTINYINT", 0, 0x2, 0, nullptr},
    {-2, 0, "SQL_C_VARBOOKMARK", 0, 0x2, 0, nullptr},
    {-8, 0, "SQL_C_WCHAR", 0, 0x2, 0, nullptr},
    {99, 0, "SQL_C_DEFAULT", 0, 0x2, 0, nullptr},
    {-99, 0, "SQL_ARD_TYPE", 0, 0x2, 0, nullptr},
};

// Column types, used for SQLGetTypeInfo and the two parameter binding calls. The numbers do not
// always agree with lpdfCTypes: 7 is SQL_REAL here but SQL_C_FLOAT there, so the argument position
// has to select the right table. Here too the negative keys call for a signed read.
const tagDFTARRAY lpdfSqlTypes[] = {
    {0, 0, "SQL_ALL_TYPES", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_CHAR", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_NUMERIC", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_DECIMAL", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_INTEGER", 0, 0x2, 0, nullptr},
    {5, 0, "SQL_SMALLINT", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_FLOAT", 0, 0x2, 0, nullptr},
    {7, 0, "SQL_REAL", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_DOUBLE", 0, 0x2, 0, nullptr},
    {9, 0, "SQL_DATE", 0, 0x2, 0, nullptr},
    {10, 0, "SQL_TIME", 0, 0x2, 0, nullptr},
    {11, 0, "SQL_TIMESTAMP", 0, 0x2, 0, nullptr},
    {12, 0, "SQL_VARCHAR", 0, 0x2, 0, nullptr},
    {91, 0, "SQL_TYPE_DATE", 0, 0x2, 0, nullptr},
    {92, 0, "SQL_TYPE_TIME", 0, 0x2, 0, nullptr},
    {93, 0, "SQL_TYPE_TIMESTAMP", 0, 0x2, 0, nullptr},
    {-1, 0, "SQL_LONGVARCHAR", 0, 0x2, 0, nullptr},
    {-2, 0, "SQL_BINARY", 0, 0x2, 0, nullptr},
    {-3, 0, "SQL_VARBINARY", 0, 0x2, 0, nullptr},
    {-4, 0, "SQL_LONGVARBINARY", 0, 0x2, 0, nullptr},
    {-5, 0, "SQL_BIGINT", 0, 0x2, 0, nullptr},
    {-6, 0, "SQL_TINYINT", 0, 0x2, 0, nullptr},
    {-7, 0, "SQL_BIT", 0, 0x2, 0, nullptr},
    {-8, 0, "SQL_WCHAR", 0, 0x2, 0, nullptr},
    {-9, 0, "SQL_WVARCHAR", 0, 0x2, 0, nullptr},
    {-10, 0, "SQL_WLONGVARCHAR", 0, 0x2, 0, nullptr},
    {101, 0, "SQL_INTERVAL_YEAR", 0, 0x2, 0, nullptr},
    {102, 0, "SQL_INTERVAL_MONTH", 0, 0x2, 0, nullptr},
    {103, 0, "SQL_INTERVAL_DAY", 0, 0x2, 0, nullptr},
    {104, 0, "SQL_INTERVAL_HOUR", 0, 0x2, 0, nullptr},
    {105, 0, "SQL_INTERVAL_MINUTE", 0, 0x2, 0, nullptr},
    {106, 0, "SQL_INTERVAL_SECOND", 0, 0x2, 0, nullptr},
    {107, 0, "SQL_INTERVAL_YEAR_TO_MONTH", 0, 0x2, 0, nullptr},
    {108, 0, "SQL_INTERVAL_DAY_TO_HOUR", 0, 0x2, 0, nullptr},
    {109, 0, "SQL_INTERVAL_DAY_TO_MINUTE", 0, 0x2, 0, nullptr},
    {110, 0, "SQL_INTERVAL_DAY_TO_SECOND", 0, 0x2, 0, nullptr},
    {111, 0, "SQL_INTERVAL_HOUR_TO_MINUTE", 0, 0x2, 0, nullptr},
    {112, 0, "SQL_INTERVAL_HOUR_TO_SECOND", 0, 0x2, 0, nullptr},
    {113, 0, "SQL_INTERVAL_MINUTE_TO_SECOND", 0, 0x2, 0, nullptr},
    {99, 0, "SQL_DEFAULT", 0, 0x2, 0, nullptr},
};

// Names argument 1 of SQLFreeStmt. The option is read as unsigned 16 bits, so a stray -1 is looked
// up as 65535 and printed as unknown.
const tagDFTARRAY lpdFreeStmtOpt[] = {
    {0, 0, "SQL_CLOSE", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_DROP", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_UNBIND", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_RESET_PARAMS", 0, 0x2, 0, nullptr},
};

// Names argument 2 of SQLTransact, function 23. For SQLEndTran ExtraInfo names the handle type in
// argument 0, from lpdSQLAllocHandle.
const tagDFTARRAY lpdTransactType[] = {
    {0, 0, "SQL_COMMIT", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_ROLLBACK", 0, 0x2, 0, nullptr},
};

// The prompting mode of SQLDriverConnect, argument 7. The keys start at 0, so a zero prints as
// SQL_DRIVER_NOPROMPT.
const tagDFTARRAY lpdfDrvrConn[] = {
    {0, 0, "SQL_DRIVER_NOPROMPT", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_DRIVER_COMPLETE", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_DRIVER_PROMPT", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_DRIVER_COMPLETE_REQUIRED", 0, 0x2, 0, nullptr},
};

// Argument 8 of SQLSpecialColumns. That call uses three tables with overlapping numbers: a 1 is
// SQL_SCOPE_TRANSACTION at position 8, SQL_NULLABLE at position 9 and SQL_BEST_ROWID at position
// 1.
const tagDFTARRAY lpdfScope[] = {
    {0, 0, "SQL_SCOPE_CURROW", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_SCOPE_TRANSACTION", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_SCOPE_SESSION", 0, 0x2, 0, nullptr},
};

// Argument 9 of SQLSpecialColumns, which tells the driver whether columns that may hold nulls are
// wanted in the answer.
const tagDFTARRAY lpdfNullable[] = {
    {0, 0, "SQL_NO_NULLS", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_NULLABLE", 0, 0x2, 0, nullptr},
};

// Argument 1 of SQLSpecialColumns. The keys start at 1, so a zero is printed as unknown.
const tagDFTARRAY lpdfColType[] = {
    {1, 0, "SQL_BEST_ROWID", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_ROWVER", 0, 0x2, 0, nullptr},
};

// Argument 7 of SQLStatistics: whether unique indexes alone are wanted or the others too.
const tagDFTARRAY lpdfUnique[] = {
    {0, 0, "SQL_INDEX_UNIQUE", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_INDEX_ALL", 0, 0x2, 0, nullptr},
};

// Argument 8 of SQLStatistics. It shares the numbers 0 and 1 with lpdfUnique, so mixing up the two
// positions would print a plausible but wrong name.
const tagDFTARRAY lpdfAccuracy[] = {
    {0, 0, "SQL_QUICK", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_ENSURE", 0, 0x2, 0, nullptr},
};

// The direction argument of SQLDataSources and SQLDrivers, with two of the values of
// lpdfFetchType. That 2 stands before 1 has no effect on a lookup, since the values differ.
const tagDFTARRAY lpdfDataSrcs[] = {
    {2, 0, "SQL_FETCH_FIRST", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_FETCH_NEXT", 0, 0x2, 0, nullptr},
};

// Shared by SQLExtendedFetch and SQLFetchScroll. There is no row for 7, so 7 prints as unknown
// between SQL_FETCH_RELATIVE at 6 and SQL_FETCH_BOOKMARK at 8.
const tagDFTARRAY lpdfFetchType[] = {
    {1, 0, "SQL_FETCH_NEXT", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_FETCH_FIRST", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_FETCH_LAST", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_FETCH_PRIOR", 0, 0x2, 0, nullptr},
    {5, 0, "SQL_FETCH_ABSOLUTE", 0, 0x2, 0, nullptr},
    {6, 0, "SQL_FETCH_RELATIVE", 0, 0x2, 0, nullptr},
    {8, 0, "SQL_FETCH_BOOKMARK", 0, 0x2, 0, nullptr},
};

// The operation in argument 2 of SQLSetPos. Zero is a real operation, so a zero argument prints as
// SQL_POSITION.
const tagDFTARRAY lpdfSetPos[] = {
    {0, 0, "SQL_POSITION", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_REFRESH", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_UPDATE", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_DELETE", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_ADD", 0, 0x2, 0, nullptr},
};

// The lock type in argument 3 of SQLSetPos, looked up separately from the operation in lpdfSetPos:
// a call with 2 and 0 prints SQL_UPDATE for the one and SQL_LOCK_NO_CHANGE for the other.
const tagDFTARRAY lpdfLock[] = {
    {0, 0, "SQL_LOCK_NO_CHANGE", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_LOCK_EXCLUSIVE", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_LOCK_UNLOCK", 0, 0x2, 0, nullptr},
};

// Argument 1 of SQLSetScrollOptions. The keys start at 1, so zero has no name.
const tagDFTARRAY lpdConcurrency[] = {
    {1, 0, "SQL_CONCUR_READ_ONLY", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_CONCUR_LOCK", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_CONCUR_ROWVER", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_CONCUR_VALUES", 0, 0x2, 0, nullptr},
};

// Reached by its name through traceNameTable; ExtraInfo names the attribute SQL_ATTR_CURSOR_TYPE
// itself but not its value.
const tagDFTARRAY lpdCursorType[] = {
    {0, 0, "SQL_CURSOR_FORWARD_ONLY", 0, 0x2, 0, nullptr},
    {1, 0, "SQL_CURSOR_KEYSET_DRIVEN", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_CURSOR_DYNAMIC", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_CURSOR_STATIC", 0, 0x2, 0, nullptr},
};

// The handle type, argument 0 of SQLAllocHandle, SQLFreeHandle and SQLEndTran. The row for 5
// stands before the one for 4, which makes no difference to a search for an equal value.
const tagDFTARRAY lpdSQLAllocHandle[] = {
    {1, 0, "SQL_HANDLE_ENV", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_HANDLE_DBC", 0, 0x2, 0, nullptr},
    {3, 0, "SQL_HANDLE_STMT", 0, 0x2, 0, nullptr},
    {5, 0, "SQL_HANDLE_SENV", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_HANDLE_DESC", 0, 0x2, 0, nullptr},
};

// The direction in argument 2 of SQLBindParameter. The values are 1, 2 and 4; a 3 finds no row and
// prints as unknown.
const tagDFTARRAY lpdfParamType[] = {
    {1, 0, "SQL_PARAM_INPUT", 0, 0x2, 0, nullptr},
    {2, 0, "SQL_PARAM_INPUT_OUTPUT", 0, 0x2, 0, nullptr},
    {4, 0, "SQL_PARAM_OUTPUT", 0, 0x2, 0, nullptr},
};

// #t makes the array's identifier the lookup name, so renaming a table also changes the name
// traceNameTable answers to. t has to be a real array: with a pointer the division would not give
// the row count.
#define TRACE_TABLE(t) {#t, t, sizeof t / sizeof t[0]}
// Ties a table to its name and row count, because the length is lost once the array is held as a
// plain pointer.
struct NamedTable {
    // Compared with strcmp, so upper and lower case have to match.
    const char* name;
    // Points at one of the static arrays above, which live as long as the library; nothing is
    // copied or freed.
    const tagDFTARRAY* rows;
    // Counts rows, not bytes. The tables have no closing row, so a search has to stop at this
    // count.
    std::size_t count;
};
// Holds the same tables in the same order as traceNameTableNames further down. A new table needs
// an entry in both: with one here alone it can be looked up but is not listed, and with one there
// alone the listed name yields null.
const NamedTable kTables[] = {
    TRACE_TABLE(lpdfSetConAtr),
    TRACE_TABLE(lpdfGetConAtr),
    TRACE_TABLE(lpdfSetConOpt),
    TRACE_TABLE(lpdfSetEnvAttr),
    TRACE_TABLE(lpdfSetStmtAtr),
    TRACE_TABLE(lpdfGetStmtOpt),
    TRACE_TABLE(lpdfSetStmtOpt),
    TRACE_TABLE(lpdSetDescFields),
    TRACE_TABLE(lpdfDescType),
    TRACE_TABLE(lpdfDescType30),
    TRACE_TABLE(lpdfInfoType),
    TRACE_TABLE(lpdGetFunct),
    TRACE_TABLE(lpdfCTypes),
    TRACE_TABLE(lpdfSqlTypes),
    TRACE_TABLE(lpdFreeStmtOpt),
    TRACE_TABLE(lpdTransactType),
    TRACE_TABLE(lpdfDrvrConn),
    TRACE_TABLE(lpdfScope),
    TRACE_TABLE(lpdfNullable),
    TRACE_TABLE(lpdfColType),
    TRACE_TABLE(lpdfUnique),
    TRACE_TABLE(lpdfAccuracy),
    TRACE_TABLE(lpdfDataSrcs),
    TRACE_TABLE(lpdfFetchType),
    TRACE_TABLE(lpdfSetPos),
    TRACE_TABLE(lpdfLock),
    TRACE_TABLE(lpdConcurrency),
    TRACE_TABLE(lpdCursorType),
    TRACE_TABLE(lpdSQLAllocHandle),
    TRACE_TABLE(lpdfParamType),
};
#undef TRACE_TABLE

// Expands to two arguments, the array and its row count, and so fills the first two parameters of
// the lambda in ExtraInfo. Like TRACE_TABLE it needs an array and not a pointer.
#define ROWS(t) t, sizeof t / sizeof t[0]

// Walks the rows from the top and stops at the first equal value, which is what gives the row
// order its meaning. It returns a pointer into the table, or null when no row matches. With a
// rowCount of 0 the table is not touched, so it may then be null.
const tagDFTARRAY* findRow(std::int32_t key, const tagDFTARRAY* table, std::size_t rowCount)
{
    // Widened with its sign, so the comparison is made in 64 bits and a key of -27 meets a stored
    // -27.
    const std::int64_t wide = key;
    for (std::size_t i = 0; i < rowCount; ++i) {
        if (table[i].value == wide)
            return &table[i];
    }
    return nullptr;
}

// Keeps the low 16 bits and reads them as signed. An argument recorded as -8 stays -8, and one
// recorded through an unsigned 16-bit type as 65528 also becomes -8, so both find SQL_C_WCHAR.
std::int32_t s16(std::int64_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}
// Keeps the low 16 bits as an unsigned number: -1 becomes 65535 and 65537 becomes 1. ExtraInfo
// uses it with tables whose keys are not negative.
std::int32_t u16(std::int64_t v)
{
    return static_cast<std::uint16_t>(v);
}
// Keeps the low 32 bits with their sign. Unlike the 16-bit readers it does not fold large numbers
// onto small keys: 65537 stays 65537 here, where u16 would give 1.
std::int32_t s32(std::int64_t v)
{
    return static_cast<std::int32_t>(v);
}

} // namespace

// Ends with a null pointer, so a caller can walk the list without a count. Each string equals a
// name in kTables and can be passed to traceNameTable, which compares the full text.
const char* const traceNameTableNames[] = {
    "lpdfSetConAtr",
    "lpdfGetConAtr",
    "lpdfSetConOpt",
    "lpdfSetEnvAttr",
    "lpdfSetStmtAtr",
    "lpdfGetStmtOpt",
    "lpdfSetStmtOpt",
    "lpdSetDescFields",
    "lpdfDescType",
    "lpdfDescType30",
    "lpdfInfoType",
    "lpdGetFunct",
    "lpdfCTypes",
    "lpdfSqlTypes",
    "lpdFreeStmtOpt",
    "lpdTransactType",
    "lpdfDrvrConn",
    "lpdfScope",
    "lpdfNullable",
    "lpdfColType",
    "lpdfUnique",
    "lpdfAccuracy",
    "lpdfDataSrcs",
    "lpdfFetchType",
    "lpdfSetPos",
    "lpdfLock",
    "lpdConcurrency",
    "lpdCursorType",
    "lpdSQLAllocHandle",
    "lpdfParamType",
    nullptr};

// Finds a table by its identifier. *rowCount is written in both outcomes, with 0 beside a null
// result, so the pair can go straight to traceFindRow or GetDefaultId. Neither name nor rowCount
// may be null.
const tagDFTARRAY* traceNameTable(const char* name, std::size_t* rowCount)
{
    for (const NamedTable& t : kTables) {
        if (std::strcmp(t.name, name) == 0) {
            *rowCount = t.count;
            // The array itself and no copy, so the caller must not free it.
            return t.rows;
        }
    }
    *rowCount = 0;
    return nullptr;
}

// Writes the constant's name in angle brackets followed by a newline, and returns the characters
// stored, without the final zero. Key 1 in lpdTransactType gives SQL_ROLLBACK, 12 characters, plus
// two brackets and the newline, so 15. A key without a row is not an error: the word unknown is
// printed in place of a name. size has to be at least 1.
int GetDefaultId(char* buffer, std::size_t size, std::int32_t key, const tagDFTARRAY* table, std::size_t rowCount)
{
    const tagDFTARRAY* row = findRow(key, table, rowCount);
    const int n = row != nullptr ? std::snprintf(buffer, size, "<%s>\n", row->name)
                                 : std::snprintf(buffer, size, "<unknown>\n");
    // snprintf reports an output error with a negative number; it counts as nothing written, so
    // the caller does not move backwards in its buffer.
    if (n < 0)
        return 0;
    // snprintf returns the length the full text would have had, even when it cut it. The result is
    // brought down to what the buffer holds: with size 10, the 15 characters of the SQL_ROLLBACK
    // example are reported as 9, and the newline is among those lost.
    return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size) - 1;
}

// Prints the name of the constant passed as argument position, counted from 0, of the recorded
// call. Function id and position choose a table and the width at which the 64-bit value is read,
// and GetDefaultId does the printing. For SQLFreeStmt, position 1 with the value 2 gives
// SQL_UNBIND. An argument without a table gets a bare newline, so the trace line is ended either
// way. The result is the number of characters written.
int ExtraInfo(char* buffer, std::size_t size, const TRACESTR* record, int position)
{
    // A position outside the recorded arguments reads as 0 instead of running past argCount. The
    // choice of table below does not repeat this test.
    const std::int64_t v = position >= 0 && position < static_cast<int>(record->argCount)
                               ? record->argValues[position]
                               : 0;
    // Stays null unless a case recognises the position; the end of the function tells the two
    // outcomes apart by it.
    const tagDFTARRAY* table = nullptr;
    std::size_t count = 0;
    std::int32_t key = 0;
    // Sets table, row count and key together, so a case cannot choose a table and leave the key at
    // its starting value.
    const auto use = [&](const tagDFTARRAY* t, std::size_t c, std::int32_t k) {
        table = t;
        count = c;
        key = k;
    };
    // The ids agree with the values in lpdGetFunct, for instance 1020 for SQLSetStmtAttr. The
    // position tests count from 0, so the handle that opens the argument list of most ODBC calls
    // is position 0.
    switch (record->functionId) {
    // Both calls have the C type of the buffer as their third argument, so they share a case. It
    // is read as signed because the C types go down to -99.
    case 4:     // SQLBindCol
    case 43:    // SQLGetData
        if (position == 2)
            use(ROWS(lpdfCTypes), s16(v));
        break;
    case 6:  // SQLColAttributes, SQLColAttribute and their W forms
        if (position == 2) {
            // strcasecmp must not be given a null pointer, so a record without a function name
            // gets a string to compare.
            const char* name = record->functionName != nullptr ? record->functionName : "";
            // The id is the same for both generations of the call, so the name has to decide. A 2
            // prints as SQL_COLUMN_TYPE for SQLColAttributes and as SQL_DESC_CONCISE_TYPE for
            // SQLColAttribute.
            if (strcasecmp(name, "SQLColAttributes") == 0 || strcasecmp(name, "SQLColAttributesW") == 0)
                use(ROWS(lpdfDescType), s16(v));
            else
                use(ROWS(lpdfDescType30), s16(v));
        }
        break;
    case 16:  // SQLFreeStmt
        // The option follows the statement handle. An id and position that agree choose the table
        // even if the value turns out to have no row.
        if (position == 1)
            use(ROWS(lpdFreeStmtOpt), u16(v));
        break;
    case 23:  // SQLTransact
        // Arguments 0 and 1 are the environment and connection handles, which puts the completion
        // type at position 2.
        if (position == 2)
            use(ROWS(lpdTransactType), u16(v));
        break;
    case 41:  // SQLDriverConnect
        // The mode is the last of eight arguments; the strings, lengths and window handle before
        // it have no constant names.
        if (position == 7)
            use(ROWS(lpdfDrvrConn), u16(v));
        break;
    case 44:  // SQLGetFunctions
        // A call that asks about 1001 prints SQL_API_SQLALLOCHANDLE.
        if (position == 1)
            use(ROWS(lpdGetFunct), u16(v));
        break;
    case 45:  // SQLGetInfo
        // A 17 prints as SQL_DBMS_NAME. Information types are unsigned in ODBC, and the largest
        // key in the table, 10022, fits 16 bits.
        if (position == 1)
            use(ROWS(lpdfInfoType), u16(v));
        break;
    case 47:  // SQLGetTypeInfo
        // Read as signed, since SQL types such as -9 for SQL_WVARCHAR are negative.
        if (position == 1)
            use(ROWS(lpdfSqlTypes), s16(v));
        break;
    case 50:  // SQLSetConnectOption
        // For the option 102 this prints SQL_AUTOCOMMIT, the older name; SQLSetConnectAttr prints
        // SQL_ATTR_AUTOCOMMIT for the same number from its own table.
        if (position == 1)
            use(ROWS(lpdfSetConOpt), s16(v));
        break;
    case 51:  // SQLSetStmtOption
        // Read at 32 bits, so a value above 65535 is not folded onto one of the keys 0 to 14 and
        // prints as unknown.
        if (position == 1)
            use(ROWS(lpdfSetStmtOpt), s32(v));
        break;
    case 52:  // SQLSpecialColumns
        // Three arguments of this call have names, taken from three tables. Between them, at
        // positions 2 to 7, lie the catalog, schema and table names with their lengths, which get
        // the bare newline.
        if (position == 1)
            use(ROWS(lpdfColType), u16(v));
        else if (position == 8)
            use(ROWS(lpdfScope), u16(v));
        else if (position == 9)
            use(ROWS(lpdfNullable), u16(v));
        break;
    case 53:  // SQLStatistics
        // Positions 1 to 6 are three names with their lengths, so the two options follow at 7 and
        // 8.
        if (position == 7)
            use(ROWS(lpdfUnique), u16(v));
        else if (position == 8)
            use(ROWS(lpdfAccuracy), u16(v));
        break;
    case 57:  // SQLDataSources
    case 71:  // SQLDrivers
        // Both calls take the environment handle and then the direction, so one test serves the
        // two ids.
        if (position == 1)
            use(ROWS(lpdfDataSrcs), u16(v));
        break;
    case 59:    // SQLExtendedFetch
    case 1021:  // SQLFetchScroll
        // The older and the newer scrolling fetch both have the direction right behind the
        // statement handle.
        if (position == 1)
            use(ROWS(lpdfFetchType), u16(v));
        break;
    case 68:  // SQLSetPos
        // Position 1 is the row number and gets no name; the operation and the lock type follow
        // it.
        if (position == 2)
            use(ROWS(lpdfSetPos), u16(v));
        else if (position == 3)
            use(ROWS(lpdfLock), u16(v));
        break;
    case 69:  // SQLSetScrollOptions
        // The concurrency comes right after the statement handle; the keyset and rowset sizes
        // behind it are plain numbers.
        if (position == 1)
            use(ROWS(lpdConcurrency), u16(v));
        break;
    case 1001:  // SQLAllocHandle
    case 1005:  // SQLEndTran
    case 1006:  // SQLFreeHandle
        // In these three calls the handle type comes first, which makes this the one place in the
        // switch where position 0 gets a name.
        if (position == 0)
            use(ROWS(lpdSQLAllocHandle), u16(v));
        break;
    case 1002:  // SQLBindParam: the column size is named from the SQL types too
        if (position == 2)
            use(ROWS(lpdfCTypes), s16(v));
        else if (position == 3 || position == 4)
            use(ROWS(lpdfSqlTypes), s16(v));
        break;
    case 72:  // SQLBindParameter
        // The direction at position 2 moves the two types one place along compared with
        // SQLBindParam: the C type is at 3 and the SQL type at 4. Using the positions of the other
        // call here would name a direction as a C type.
        if (position == 2)
            use(ROWS(lpdfParamType), s16(v));
        else if (position == 3)
            use(ROWS(lpdfCTypes), s16(v));
        else if (position == 4)
            use(ROWS(lpdfSqlTypes), s16(v));
        break;
    case 1007:  // SQLGetConnectAttr
        // Uses the shorter get table, while SQLSetConnectAttr below uses the one that also lists
        // statement attributes.
        if (position == 1)
            use(ROWS(lpdfGetConAtr), u16(v));
        break;
    case 1012:  // SQLGetEnvAttr
    case 1019:  // SQLSetEnvAttr
        // Get and set take the same attributes, so they share the table and the key width. A 200
        // prints as SQL_ATTR_ODBC_VERSION.
        if (position == 1)
            use(ROWS(lpdfSetEnvAttr), u16(v));
        break;
    case 1014:  // SQLGetStmtAttr
        if (position == 1)
            use(ROWS(lpdfGetStmtOpt), u16(v));
        break;
    case 1016:  // SQLSetConnectAttr
        // Only the attribute is named here; how the value in argument 2 is shown is decided by
        // tracePointerRule, which looks in the same table.
        if (position == 1)
            use(ROWS(lpdfSetConAtr), s16(v));
        break;
    case 1017:  // SQLSetDescField
        // Position 1 is the record number, so the field follows at 2. A 1002 prints as
        // SQL_DESC_TYPE.
        if (position == 2)
            use(ROWS(lpdSetDescFields), s16(v));
        break;
    case 1018:  // SQLSetDescRec
        if (position == 2)
            use(ROWS(lpdfCTypes), s16(v));
        break;
    case 1020:  // SQLSetStmtAttr
        // A 32-bit signed read keeps -1 and -2, so these print as SQL_ATTR_CURSOR_SCROLLABLE and
        // SQL_ATTR_CURSOR_SENSITIVITY.
        if (position == 1)
            use(ROWS(lpdfSetStmtAtr), s32(v));
        break;
    // Functions without a case, SQLExecute for one, leave table null for any position.
    default:
        break;
    }
    // Two different outcomes: with no table the argument simply has no name and gets the newline,
    // while a table without a matching row leads GetDefaultId to print unknown.
    if (table == nullptr) {
        // Newline and final zero need two bytes. With less room the buffer is left untouched and
        // the result is 0, so a caller must not expect a terminated string then.
        if (size > 1) {
            buffer[0] = '\n';
            buffer[1] = '\0';
            return 1;
        }
        return 0;
    }
    return GetDefaultId(buffer, size, key, table, count);
}

// Turns flag bits, such as those in the fifth column of the tables, into an argument kind from
// kArgTypes in trchooks.cpp. The first test that matches wins, so the order of the tests is part
// of the mapping. Bits without a test do not matter: 0x42 and 0x22 both give 15 through their 0x2
// bit.
std::uint32_t GatorToAType(std::uint32_t valueKind, bool wide)
{
    // Text comes first, so 0x30, as on SQL_ATTR_CURRENT_CATALOG, gives a string kind. wide matters
    // for this test alone and chooses between SQLWCHAR * (35) and SQLCHAR * (30).
    if (valueKind & 0x10)
        return wide ? 35 : 30;
    // 7 is the kind of UWORD, a 16-bit number.
    if (valueKind & 0x1)
        return 7;
    // Both bits give 1, the kind of HENV. The 0x28 of SQL_ATTR_QUIET_MODE ends here through its
    // 0x8 bit.
    if (valueKind & (0x4 | 0x8))
        return 1;
    // 15 is the kind of UDWORD, so a value flagged 0x2 is classed as an unsigned 32-bit number.
    if (valueKind & 0x2)
        return 15;
    // From here to the last test the results are kinds of pointers: 17 is UWORD *, 11 SDWORD *, 14
    // UDWORD *, 9 PTR and 12 SWORD *.
    if (valueKind & 0x100)
        return 17;
    if (valueKind & 0x200)
        return 11;
    if (valueKind & 0x400)
        return 14;
    if (valueKind & 0x800)
        return 9;
    // The 0x20040 of SQL_ATTR_PARAM_BIND_OFFSET_PTR gets this far, because its 0x40 bit is not
    // tested and no earlier test matches.
    if (valueKind & 0x20000)
        return 12;
    // Reached when no tested bit is set, as with 0x8000, 0x10000 or 0x10040. The result equals
    // that of the 0x4 and 0x8 test, so a caller cannot tell the two apart by it.
    return 1;
}

// Maps an ODBC C type to an argument kind for tracePointerRule, which uses it for the buffer of
// SQLGetData. A type without a case, 8 (SQL_C_DOUBLE) for one, gives 0, the same value
// traceArgKind returns for a type name it does not know.
std::uint32_t CTypeToAType(std::int32_t cType)
{
    switch (cType) {
    // SQL_C_CHAR becomes the kind of SQLCHAR *.
    case 1:
        return 30;
    // SQL_C_WCHAR becomes 34, the kind of WCHAR *, and not the 35 that GatorToAType uses for wide
    // text. Code that handles wide strings by kind has to know both numbers.
    case -8:
        return 34;
    // SQL_C_BIT becomes the kind of BOOL.
    case -7:
        return 19;
    case -6:
    case -15:
        return 20;
    // SQL_C_SLONG becomes SDWORD, a signed 32-bit number; its unsigned partner -18 below becomes
    // UDWORD.
    case -16:
        return 10;
    // SQL_C_USHORT becomes UWORD, the same kind GatorToAType gives for the 0x1 bit.
    case -17:
        return 7;
    case -18:
        return 15;
    // The key was narrowed by s16 in tracePointerRule, so what arrives here fits 16 bits even if
    // the recorded argument did not.
    default:
        return 0;
    }
}

// Which table and key decide how a pointer argument is shown; false when the
// pointer is printed as an address.
bool tracePointerRule(const TRACESTR* record, int position, PointerRule* rule)
{
    // Arguments the record does not hold read as 0 here, as they do in ExtraInfo. The callers
    // below pass 1 or 2, so a negative index does not arise.
    const auto arg = [record](int i) { return i < static_cast<int>(record->argCount) ? record->argValues[i] : 0; };
    // Cleared before the switch, so a false result does not leave a table from an earlier call in
    // the caller's rule. key is not cleared: it has a meaning only when table is set.
    rule->table = nullptr;
    rule->rowCount = 0;
    rule->cTypeKind = 0;
    rule->byCType = false;
    // A true result comes in two forms: a table with its row count and key, to be searched with
    // traceFindRow, or byCType with cTypeKind. The position test that opens each case picks the
    // pointer argument, so other arguments of the same call give false.
    switch (record->functionId) {
    case 6:
        if (position != 6)
            return false;
        // The attribute number in argument 2 tells what the last argument, at position 6, refers
        // to.
        rule->key = s32(arg(2));
        rule->table = lpdfDescType;
        rule->rowCount = sizeof lpdfDescType / sizeof lpdfDescType[0];
        return true;
    case 43:
        if (position != 3)
            return false;
        // What SQLGetData stores depends on the C type the caller asked for and not on an
        // attribute, so no table is set. A C type of -16 gives a cTypeKind of 10, SDWORD.
        rule->byCType = true;
        rule->cTypeKind = CTypeToAType(s16(arg(2)));
        return true;
    case 45:
        if (position != 2)
            return false;
        // The information type decides how the answer is to be read: 17 leads to a row with 0x10,
        // which is text, and 26 to one with 0x2, which is a number.
        rule->key = u16(arg(1));
        rule->table = lpdfInfoType;
        rule->rowCount = sizeof lpdfInfoType / sizeof lpdfInfoType[0];
        return true;
    case 1012:
    case 1019:
        if (position != 2)
            return false;
        // The attribute is read at its full 32 bits. For the five keys of the table this finds the
        // same row as the 16-bit read in ExtraInfo.
        rule->key = s32(arg(1));
        rule->table = lpdfSetEnvAttr;
        rule->rowCount = sizeof lpdfSetEnvAttr / sizeof lpdfSetEnvAttr[0];
        return true;
    case 1014:
        if (position != 2)
            return false;
        // Read the same way as in ExtraInfo, so the printed name and the pointer rule come from
        // one row.
        rule->key = u16(arg(1));
        rule->table = lpdfGetStmtOpt;
        rule->rowCount = sizeof lpdfGetStmtOpt / sizeof lpdfGetStmtOpt[0];
        return true;
    case 1016:
        if (position != 2)
            return false;
        // Same table and same signed 16-bit read as for the printed name. For 109 the row is
        // SQL_ATTR_CURRENT_CATALOG with 0x30, so the value is text; for 102 it is 0x22, a number.
        rule->key = s16(arg(1));
        rule->table = lpdfSetConAtr;
        rule->rowCount = sizeof lpdfSetConAtr / sizeof lpdfSetConAtr[0];
        return true;
    case 1017:
        if (position != 3)
            return false;
        // The value is at position 3 because a record number stands before the field, so the key
        // comes from argument 2 and not from argument 1 as in the attribute calls.
        rule->key = s16(arg(2));
        rule->table = lpdSetDescFields;
        rule->rowCount = sizeof lpdSetDescFields / sizeof lpdSetDescFields[0];
        return true;
    case 1020:
        if (position != 2)
            return false;
        // The sign is kept here too, so -1 and -2 still find their rows.
        rule->key = s16(arg(1));
        rule->table = lpdfSetStmtAtr;
        rule->rowCount = sizeof lpdfSetStmtAtr / sizeof lpdfSetStmtAtr[0];
        return true;
    default:
        return false;
    }
}

// Makes findRow, which is local to this file, callable from others, for example with the key,
// table and row count of a PointerRule. A true result of tracePointerRule does not promise a row:
// when the table lacks the key this returns null, and the caller has to be ready for it.
const tagDFTARRAY* traceFindRow(std::int32_t key, const tagDFTARRAY* table, std::size_t rowCount)
{
    return findRow(key, table, rowCount);
}
