// The driver's own connection and environment attribute numbers, beside
// ODBC's SQL_ATTR_... of sqlext.h.  Applications pass the numbers; the names are
// the driver's.
#pragma once

#include <cstdint>

enum : std::int32_t {
    KO_ATTR_MODIFY_SQL = 1043,               // the driver may rewrite SQL text (MODIFYSQL)
    KO_ATTR_APP_WCHAR_TYPE = 1061,           // width of the application's wide characters
    KO_ATTR_RESOURCE_CODE_PAGE_KIND = 1062,  // the code page of 8-bit resource texts
    KO_ATTR_POOL_CONTROL = 1068,             // acts on the pool at once
    KO_ATTR_CURRENT_USER = 1069,             // the session's user
    KO_ATTR_POOL_FIGURES = 1070,             // six 64-bit figures of the connection's pool
    // Texts accepted and recorded, never applied.
    KO_ATTR_RECORDED_TEXT_FIRST = 1071,
    KO_ATTR_RECORDED_TEXT_LAST = 1079,
    KO_ATTR_DATA_URL = 1081,                 // 8-bit text behind "data://" for the socket transport
    KO_ATTR_TLS_CIPHER = 1082,               // the TLS cipher used
    KO_ATTR_TLS_PROTOCOLS_ENABLED = 1083,    // the TLS protocol versions enabled
    KO_ATTR_TLS_PROTOCOL_USED = 1084,        // the TLS protocol version used
    KO_ATTR_TRACE_IDENTIFIER = 1085,         // the trace identifier (UTF-16, 64 units at most)
    KO_ATTR_DRIVER_INFO_SWITCH = 1139,       // 0: information types 1024 and 1029 refused
};

// The environment attribute with which the driver manager asks for the
// driver's wide-character type.
const std::int32_t KO_ENV_ATTR_DRIVER_UNICODE_TYPE = 1065;

// KO_ATTR_POOL_CONTROL's value that shuts the pool manager down.
const long KO_POOL_SHUT_DOWN = 7600;
