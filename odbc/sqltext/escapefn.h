// Scalar functions of the fn escape: names sorted as upper-case text, with
// their codes, and the range of names under each first letter A to Y.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

struct KoEscapeFunction {
    std::uint16_t code;
    const KoWChar* name;
    std::uint16_t length;
};

struct KoEscapeFunctionRange {
    std::uint16_t first;
    std::uint16_t last;  // first 1, last 0: no names under the letter
};

extern const KoEscapeFunction kEscapeFunctions[];
extern const unsigned kEscapeFunctionCount;
// One entry per letter A (0) to Y (24).
extern const KoEscapeFunctionRange kEscapeFunctionRanges[25];

// Longest known name; longer names are looked up as unknown.
const unsigned kEscapeFunctionMaxName = 22;

// Codes the expander itself needs.
enum : std::int32_t { KO_FN_LOCATE = 10, KO_FN_LOCATE_2 = 67 };

// Code of name (any case), 0 when unknown.
std::int32_t koEscapeFunctionCode(const KoWChar* name, KoSize length);
