// Conversion of one value between internal types when one side is a
// number: text to number, number to text, number to number, and the
// numeric view of dates and times (day numbers, seconds since midnight).
#pragma once

#include <cstdint>

#include "odbc/convert/valtypes.h"

class KoConvertContext;

// Behaviour bits.
enum : int {
    KO_NB_PACKED_LEFTOVER = 1,    // leftover digits of a packed target are reported
    KO_NB_FAIL_TRUNCATION = 2,    // truncation under mode 2 fails; with 8, 22001 replaces 22003
    KO_NB_DOUBLE_FRACTION = 4,    // a double losing its fraction to an integer is reported
    KO_NB_QUIET_DECIMAL64 = 8,    // a decimal losing its fraction to a 64-bit integer is not
};
// What callers pass: conversions to C types for ODBC 2 and 3 applications,
// conversions from C types for ODBC 2 and 3 applications.
const int KO_NB_TO_C_ODBC2 = 5;
const int KO_NB_TO_C_ODBC3 = 6;
const int KO_NB_FROM_C_ODBC2 = 9;
const int KO_NB_FROM_C_ODBC3 = 10;

// Truncation modes.
enum : int {
    KO_TRUNC_SILENT = 0,
    KO_TRUNC_WARN = 1,
    KO_TRUNC_BY_BEHAVIOUR = 2,
};

struct KoValueRef {
    int type;
    std::int64_t codePage;
    const void* data;
    std::uint64_t length;
};

struct KoValueOut {
    int type;
    std::int64_t codePage;
    void* data;
    std::int64_t* length;   // result length in bytes, may be null
    std::int64_t capacity;  // text: bytes; packed and decimal: the precision
    int scale;
};

// 0 with the result, or 1 after posting an error.
int BaseConvertNum(KoConvertContext* ctx, const KoValueRef& source, const KoValueOut& target, int truncationMode,
                   int behaviour);

// Bytes of a packed decimal of a precision.
inline std::int64_t packedSize(std::int64_t precision) { return precision / 2 + 1; }
