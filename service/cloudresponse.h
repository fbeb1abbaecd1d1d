// The reading loop of the responses that carry only diagnostics (clear,
// transaction and attribute exchanges): error and warning blocks up to the
// end token.
#pragma once

#include "service/clouderror.h"
#include "service/cloudreader.h"

// A malformed answer ends with one record naming what was wrong and where:
// (60, 1204) "<what> (byte <token>) at offset <offset> of the <length>-byte
// <name> response"; token -1 leaves the byte out.  Returns 1.
int cloudPostMalformed(const char* name, const char* what, int token, KoSize offset, KoSize length);
// An answer that ended before its end token: 08S01 (1234).  Returns 1.
int cloudPostIncomplete(const char* name, KoSize length);

// Reads the response from the reader's offset.  Error blocks are posted and
// counted in *errorCount; an unknown token ends the reading as malformed; a
// response without its end token is incomplete (08S01); bytes after the end
// token post warning (2, 1204) "Excess <name> response" when postExcess is
// set.  0, or 1 when the response could not be read (the diagnostic posted).
int readStatusResponse(CloudWireReader& reader, CloudErrorContext* context, const char* name, bool postExcess,
                       unsigned* errorCount);
