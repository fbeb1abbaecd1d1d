// What the parameter description of a procedure call reads from its text.
#pragma once

#include <cstdint>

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
    unsigned char quoted[3] = {0, 0, 0};              // the part was written in double quotes
    int named = 0;          // a procedure name was found
    int returnMarker = 0;   // a "?" before the verb
    int arguments = 0;      // inside the parentheses
    int markers = 0;
    int literals = 0;
    // Per argument position from 1 (the return value's first, when there
    // is one): its marker number, 0 for a literal; room for
    // kMaxCallPositions positions (ram functions, owned, null when none).
    std::uint16_t* map = nullptr;
    int positions = 0;
};

// The most argument positions a call may have.
const int kMaxCallPositions = 2000;

// Scans text for the call; 0, or 1 with the memory error posted.
int koScanProcedureCall(const KoWChar* text, KoSize units, ProcCallText* out);
