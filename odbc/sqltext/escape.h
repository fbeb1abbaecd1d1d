// ODBC escape clauses ({d '...'}, {fn ...}, {call ...}, --(*vendor(Microsoft),
// product(ODBC) ...*)-- and the rest) rewritten into a connection's native
// forms; BaseEscapeConnection (escconn.h) holds the expander.
#pragma once

#include "odbc/sqltext/escconn.h"
#include "odbc/sqltext/escapefn.h"

// Message numbers the expander posts, all with ODBC state 51.
enum : unsigned short {
    KO_MSG_ESC_UNKNOWN = 6005,
    KO_MSG_ESC_FULL_JOIN = 6022,      // FULL OUTER JOIN where the connection has none
    KO_MSG_ESC_NO_JOIN = 6046,        // an oj escape without LEFT, RIGHT or FULL OUTER JOIN
    KO_MSG_ESC_NO_ON = 6047,          // an outer join without its ON        // unknown keyword in the vendor form, "?" without "=call", bad argument start
    KO_MSG_ESC_UNCLOSED = 6021,       // an opener without a closer
    KO_MSG_ESC_VENDOR = 6028,         // malformed vendor clause
    KO_MSG_ESC_DATE = 6029,
    KO_MSG_ESC_TIME = 6030,
    KO_MSG_ESC_TIMESTAMP = 6031,
    KO_MSG_ESC_ARG_MISSING = 6040,    // the argument list ends before the argument asked for
    KO_MSG_ESC_ARG_REST = 6041,       // more than one token after the argument
    KO_MSG_ESC_NO_FUNCTION = 6049,    // fn without a function name
    KO_MSG_ESC_INTERVAL = 6052        // an interval literal that names no field
};

const unsigned short KO_ODBC_SYNTAX_ERROR = 51;

// Checks of the literal escapes: 0 when the text passes.  checkTimestamp
// sets *kind to KO_ESC_TIMESTAMP or KO_ESC_TIMESTAMP_TZ.
int koCheckDateLiteral(const KoWChar* text, KoSize length);
int koCheckTimeLiteral(const KoWChar* text, KoSize length, int fractions);
int koCheckTimestampLiteral(const KoWChar* text, KoSize length, std::uint64_t maxLength, EscapeType* kind);
// Kind of an interval escape from its content; 0 when it names no field.
EscapeType koIntervalKind(const KoWChar* content, KoSize length);
