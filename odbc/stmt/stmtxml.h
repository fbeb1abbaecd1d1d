// The statement's side of the XML persistence (attribute 1053): the column
// descriptions it hands to the persistence API and the C type it reads
// each column as.
#pragma once

#include <cstdint>

#include "odbc/bulk/xpstdefs.h"
#include "odbc/stmt/basestmt.h"

// The C type a column is read as: SQL_C_CHAR for character and decimal
// columns, the signed or unsigned integer type, SQL_C_DOUBLE, SQL_C_FLOAT,
// SQL_C_BIT, the date and time types, SQL_C_BINARY; 0 for any other type.
SQLSMALLINT convertSQLToXMLCType(SQLSMALLINT sqlType, int isUnsigned);
// One description per IRD record 1..count, each with a copy of its name;
// 0, or 1 after a memory failure (nothing returned).
int GetColumnInfo(XML_PERSIST_COL_DESC** out, std::uint16_t count, BaseIRD* ird);
// Frees the names, then the array; a null array is ignored.
void FreeColumnDesc(XML_PERSIST_COL_DESC* columns, std::uint16_t count);
