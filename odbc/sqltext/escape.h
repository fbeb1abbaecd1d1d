// ODBC escape clauses ({d '...'}, {fn ...}, {call ...}, --(*vendor(Microsoft),
// product(ODBC) ...*)-- and the rest) rewritten into a connection's native
// forms; BaseEscapeConnection (escconn.h) holds the expander.
#pragma once

#include "odbc/diag/odbcstate.h"
#include "odbc/sqltext/escconn.h"
#include "odbc/sqltext/escapefn.h"
#include "odbc/sqltext/sqlmsgno.h"


// Checks of the literal escapes: 0 when the text passes.  checkTimestamp
// sets *kind to KO_ESC_TIMESTAMP or KO_ESC_TIMESTAMP_TZ.
int koCheckDateLiteral(const KoWChar* text, KoSize length);
int koCheckTimeLiteral(const KoWChar* text, KoSize length, int fractions);
int koCheckTimestampLiteral(const KoWChar* text, KoSize length, std::uint64_t maxLength, EscapeType* kind);
// Kind of an interval escape from its content; 0 when it names no field.
EscapeType koIntervalKind(const KoWChar* content, KoSize length);
