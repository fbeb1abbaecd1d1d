// The reading loop of the responses that carry only diagnostics (clear,
// transaction and attribute exchanges): error and warning blocks up to the
// end token.
#pragma once

#include "service/clouderror.h"
#include "service/cloudreader.h"

// Reads the response from the reader's offset.  Error blocks are posted and
// counted in *errorCount; an unknown token posts warning (2, 1206) and the
// byte is skipped; a response without its end token posts warning (2, 1204)
// "<name> response incomplete"; bytes after the end token post warning
// (2, 1204) "Excess <name> response" when postExcess is set.  0, or 1 when a
// block could not be read (the diagnostic posted).
int readStatusResponse(CloudWireReader& reader, CloudErrorContext* context, const char* name, bool postExcess,
                       unsigned* errorCount);
