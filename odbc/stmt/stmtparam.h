// What the parameter description of a procedure call reads from its text.
#pragma once

#include "core/kotypes.h"

// The procedure named by a call text (CALL, EXEC or EXECUTE) and its
// argument list.
struct ProcCallText {
    ProcCallText() = default;
    ProcCallText(const ProcCallText&) = delete;
    ProcCallText& operator=(const ProcCallText&) = delete;
    ~ProcCallText();
    // A copy of units units of text as part index (ram functions); 0, or 1
    // with the memory error posted.
    int setPart(int index, const KoWChar* text, KoSize units);

    KoWChar* parts[3] = {nullptr, nullptr, nullptr};  // catalog, schema, procedure; owned
    int named = 0;          // a procedure name was found
    int returnMarker = 0;   // a "?" before the verb
    int arguments = 0;      // inside the parentheses
    int markers = 0;
    int literals = 0;
};

// Scans text for the call; 0, or 1 with the memory error posted.
int koScanProcedureCall(const KoWChar* text, KoSize units, ProcCallText* out);
