// The error and warning block that any response of the service may carry,
// and what the connection keeps from it.
#pragma once

#include "core/kotypes.h"

class CloudWireReader;

// The connection's side of the blocks it reads (owned by the connection).
struct CloudErrorContext {
    CloudErrorContext() = default;
    ~CloudErrorContext();
    CloudErrorContext(const CloudErrorContext&) = delete;
    CloudErrorContext& operator=(const CloudErrorContext&) = delete;

    // Start of every service diagnostic, ending with "[" (not owned).
    const KoWChar* messagePrefix = nullptr;
    // Database product name from the login's database information (not owned).
    const KoWChar* productName = nullptr;
    // Set by a transaction time-out error; only a successful rollback clears it.
    bool transactionTimedOut = false;
    // First time-out diagnostic's text (owned, ramFreeC) and SQLSTATE.
    KoWChar* timeoutMessage = nullptr;
    KoWChar timeoutState[6] = {};
};

// Units of a block's SQLSTATE and message buffers, and of the posted text.
const KoSize kCloudStateUnits = 6;
const KoSize kCloudMessageUnits = 4097;
const KoSize kCloudDiagnosticUnits = 4353;

// Records the service's blocks may fill a list with; further blocks collapse
// into one record (1235) that counts them and keeps the last text.
const KoSize kCloudListedRecords = 300;

// Component name a block's server kind puts into the diagnostic text.
const KoWChar* cloudComponentName(int serverKind, const KoWChar* productName);

// Reads one block after token 5 or 6 and posts it, as an error when isError
// is non-zero, else as a warning: ODBC error 60 with the service's native
// code, SQLSTATE, row and column and a complete text (prefix, component,
// "]", message).  0, or 1 when the block could not be read or posted.
int processError(CloudWireReader& reader, int isError, CloudErrorContext* context);
// Reads past one block, posting only decoding failures.
int skipError(CloudWireReader& reader);
