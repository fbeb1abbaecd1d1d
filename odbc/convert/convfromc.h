// Conversion of the C values an application sends (parameters, data at
// execution, positioned updates) into the internal type its SQL type calls
// for, with the SQL type's own range applied on the way.
#pragma once

#include <cstdint>

#include "odbc/convert/convcto.h"

// col: the implementation record (SQL type, column size - the octet length
// for character and binary types -, scale, unsigned flag). apd: the
// application record of a parameter (its scale overrides the structure's
// for SQL_C_NUMERIC), or null. Without resultLength a text target is
// terminated. 0, or 1 after posting an error; warnings do not fail it.
int convertCToInternal(KoConvertContext* ctx, int cType, const KoColumnDesc& col, const void* value,
                       std::int64_t length, int targetType, std::int64_t targetCodePage, void* target,
                       std::int64_t* resultLength, std::int64_t capacity, std::int64_t parameter,
                       const KoAppPrecision* apd);
