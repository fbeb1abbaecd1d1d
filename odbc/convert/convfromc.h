// Conversion of the C values an application sends (parameters, data at
// execution, positioned updates) into the internal type its SQL type calls
// for, with the SQL type's own range applied on the way.
#pragma once

#include <cstdint>

#include "odbc/convert/convcto.h"

// col: the implementation record (SQL type, column size - characters for
// character types, bytes for binary ones -, scale, unsigned flag). apd: the
// application record of a parameter (its scale overrides the structure's
// for SQL_C_NUMERIC), or null. Without resultLength a text target is
// terminated. 0, or 1 after posting an error; warnings do not fail it.
int convertCToInternal(KoConvertContext* ctx, int cType, const KoColumnDesc& col, const void* value,
                       std::int64_t length, int targetType, std::int64_t targetCodePage, void* target,
                       std::int64_t* resultLength, std::int64_t capacity, std::int64_t parameter,
                       const KoAppPrecision* apd);

// Whether text in codePage can be counted in characters here: UTF-8 and
// UTF-16 in either byte order. Text in other pages is counted in bytes.
bool koCountsCharacters(std::int64_t codePage);

// Bytes of the first max characters (code points) of text, all of its bytes
// when it holds no more; *characters gets how many that is. A sequence cut
// off at the end counts as the character it starts.
std::uint64_t koCharacterPrefix(const unsigned char* text, std::uint64_t bytes, std::int64_t codePage,
                                std::uint64_t max, std::uint64_t* characters);
