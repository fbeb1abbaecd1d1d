// Declared lengths of character columns held as a server holds them: SQLite
// stores any text in a VARCHAR(n) column, a server refuses it with 22001.
#pragma once

#include <sqlite3.h>

#include <string>

namespace standin {

// Text of the error a too-long value raises; the execution maps it to 22001.
inline constexpr char kRightTruncation[] = "String data, right truncation";

// Guards every CHAR/VARCHAR/NCHAR/NVARCHAR(n) column of the database with
// insert and update triggers that refuse a longer value (idempotent; run after
// every statement that can create or change a table).
void guardDeclaredLengths(sqlite3* db);

}  // namespace standin
