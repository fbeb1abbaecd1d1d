// The service connection's information answers: its table in front of the
// framework's defaults, and the answers it works out from the login's
// database information.
#pragma once

#include <cstdint>

#include "odbc/conn/conninfo.h"

// One scalar function the service may name, and its ODBC bit.
struct CloudFunction {
    const char* name;
    std::uint32_t bit;
};

extern const CloudFunction kCloudNumericFunctions[28];
extern const CloudFunction kCloudStringFunctions[29];
extern const CloudFunction kCloudSystemFunctions[7];
extern const CloudFunction kCloudTimeDateFunctions[24];

// The service's table, sorted by information type, chained to the defaults.
extern const BaseInfoType kCloudInfoTable;

// The mask of the functions a comma-separated 8-bit list names: each item is
// matched exactly, else without regard to case; unknown and empty items add
// nothing.  Null names give 0.
std::uint32_t cloudGenBitMask(const char* names, const CloudFunction* table, int count);

// The driver's version text (getFileVersionString) in UTF-16, terminated.
const KoWChar* getFileVersionStringW();
