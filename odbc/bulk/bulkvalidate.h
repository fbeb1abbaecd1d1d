// Whether a column of a bulk description fits a table column: the messages
// the validation writes for one pair, in order.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

struct BulkLoadColumn;

// A table column as the validation sees it.
struct BulkTableColumn {
    int mappedType = 0;          // the integer types split by sign
    std::uint64_t length = 0;    // column size (L)
    std::int64_t precision = 0;  // p
    std::int64_t scale = 0;      // s
    std::int64_t codePage = 0;   // cp of character data
    int nullable = 2;            // 0 no NULLs
};

// Up to four message numbers for the pair into messages (count returned);
// *unsupported set when no rule covers the pair (6150).
int bulkCompareColumn(const BulkTableColumn& table, const BulkLoadColumn& file, unsigned short messages[4],
                      int* unsupported);
// Whether two types have the same keyword once the sign words are left out.
bool dataTypeNamesMatch(int a, int b);
// The type text of a message: keyword (sign words with showSign), then the
// length, precision and scale the type shows, into out (size units).
void bulkTypeText(int type, std::uint64_t length, std::int64_t scale, int showSign, char* out, KoSize size);
