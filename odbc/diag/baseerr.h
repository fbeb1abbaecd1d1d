// Posting of ODBC diagnostics on the calling thread's current error list.
#pragma once

#include "core/koerror.h"

// state is the ODBC error number (its catalogue text is the SQLSTATE); msg is
// the message number of the text, 0 for the default text of the SQLSTATE.
// The result is never null; arguments are appended with operator<<.
KoError* addOdbcError(unsigned short state, unsigned short msg = 0);
KoError* addOdbcWarning(unsigned short state, unsigned short msg = 0);
