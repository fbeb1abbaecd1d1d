// The fixed catalogue of in-memory tables that the test copy of the driver
// serves.  Add a table here (and to the list in testdata.cpp) to make
// "SELECT * FROM <name>" answer it; the statement logic needs no change.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

struct TestColumn {
    const char* name;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT nullable;
    // The code page the column is described in (IANA); 0: the connection's.
    std::int64_t codePage = 0;
};

struct BaseTypeInfoW;

// Cells are row-major texts; a null cell is SQL NULL.  Binary columns hold
// their bytes as hexadecimal text.  A table without cells makes them with
// generate (scratch has room for 64 characters).
struct TestTable {
    const char* name;
    const TestColumn* columns;
    int columnCount;
    const char* const* cells;
    int rowCount;
    const char* (*generate)(int row, int column, char* scratch) = nullptr;
};

// The table of that name (ASCII, case-insensitive); null when none.
const TestTable* koFindTestTable(const char* name, unsigned long length);
// The text of a cell (0-based row and column), null for NULL.
const char* koTestCell(const TestTable* table, int row, int column, char* scratch);
// The served type information of a SQL type, null for a type the memory
// "server" does not list.
const BaseTypeInfoW* koTestTypeInfo(SQLSMALLINT sqlType);
