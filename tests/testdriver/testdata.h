// The fixed catalogue of in-memory tables that the test copy of the driver
// serves.  Add a table here (and to the list in testdata.cpp) to make
// "SELECT * FROM <name>" answer it; the statement logic needs no change.
#pragma once

#include <sql.h>
#include <sqlext.h>

struct TestColumn {
    const char* name;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT nullable;
};

// Cells are row-major texts; a null cell is SQL NULL.  A table too big to
// list gives its cells through makeCell instead (cells null): the text of
// a row and column into buffer (64 bytes), or null for NULL.
// Binary columns hold their bytes as hexadecimal text.
struct TestTable {
    const char* name;
    const TestColumn* columns;
    int columnCount;
    const char* const* cells;
    int rowCount;
    const char* (*makeCell)(int row, int column, char* buffer);
};

// The table of that name (ASCII, case-insensitive); null when none.
const TestTable* koFindTestTable(const char* name, unsigned long length);
