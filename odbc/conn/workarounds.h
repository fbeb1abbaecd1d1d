// The bits of the WORKAROUNDS and WORKAROUNDS2 option words, named once.
// Each row: word (1 or 2), name, value, what the bit does ("accepted, not
// used by this driver" for a bit that changes nothing).
#pragma once

#include <cstdint>

// Keeps the bits of both option words in one table that calls its argument X once per row, so that
// name, value and description stay together. The enum below passes a macro that keeps the first
// three columns and drops the text; another macro could turn the same rows into a printable list.
// The word number is part of a row because values repeat between the words: 0x1 is
// KEEP_PREPARED_AFTER_COMMIT in word 1 and DROP_BACKQUOTES in word 2. The table is a single macro
// definition, so each row but the last must end in a backslash.
#define KO_WORKAROUND_BITS(X) \
    X(1, KEEP_PREPARED_AFTER_COMMIT, 0x1, "statements stay prepared after a commit that deletes cursors (re-prepared at the next SQLExecute); cursor commit behaviour 0 is reported as 1") \
    X(1, NO_CATALOG_NAMES, 0x2, "catalog name columns (1 and 5) of catalog results are NULL; SQL_MAX_CATALOG_NAME_LEN answers 0") \
    X(1, NO_ACTIVE_CONNECTION_LIMIT, 0x4, "SQL_MAX_DRIVER_CONNECTIONS 1 is reported as 0 (a pooled connection's MaxPoolSize of 1 too)") \
    X(1, ROW_COUNT_ONE, 0x8, "SQLRowCount of a statement without a result set reports 1 instead of -1 when the service gave no count for it (an answer without an update count, or a parameter set it reports as done without information); a SELECT's -1 stays, and a statement the service counted keeps its count, so a plain INSERT, UPDATE, DELETE or CREATE shows no change") \
    X(1, NO_STATISTICS_QUALIFIER, 0x10, "column 5 of SQLStatistics (INDEX_QUALIFIER) is NULL") \
    X(1, CLOSE_UNBINDS, 0x20, "SQLFreeStmt(SQL_CLOSE) also unbinds the columns") \
    X(1, INVENT_COLUMN_NAMES, 0x40, "unnamed result columns are named \"C\" and their number") \
    X(1, EMPTY_AS_NULL, 0x80, "empty values are returned as NULL") \
    X(1, MAX_CONNECTIONS_ONE, 0x100, "SQL_MAX_DRIVER_CONNECTIONS 0 is reported as 1 (and 1 as 0 with bit 0x4); a pooled connection's number is its MaxPoolSize") \
    X(1, SPECIAL_COLUMNS_FROM_INDEX, 0x200, "SQLSpecialColumns builds the best row identifier from the first unique index without asking the service") \
    X(1, NO_EXTENDED_FETCH, 0x400, "SQLGetFunctions reports SQLExtendedFetch unsupported") \
    X(1, DB_AS_DATABASE, 0x800, "accepted, not used by this driver (it would write DB as DATABASE in the output connection string)") \
    X(1, SKIP_CONNECT, 0xF000, "any of these bits: the next connect and disconnect calls do nothing") \
    X(1, STRIP_TRAILING_ZEROS, 0x10000, "NUMERIC, DECIMAL and floating values fetched as text lose the zeros that end their fraction (and a bare decimal point)") \
    X(1, QUOTES_TO_BACKQUOTES, 0x20000, "double quotes in SQL text are sent as back quotes") \
    X(1, NUMERIC_PARAMETER_40_20, 0x80000, "NUMERIC and DECIMAL parameters are described with precision 40 and scale 20") \
    X(1, DEFAULT_PARAMETER_SIZES, 0x100000, "parameters bound with size 0 get a default size by type (NUMERIC 15,0; VARCHAR 2000)") \
    X(1, DEFAULT_SIZE_FOR_MINUS_ONE, 0x200000, "parameters bound with size -1 get the default size of their type") \
    X(1, UPPER_CASE_CATALOG_ARGUMENTS, 0x400000, "unquoted catalog-function arguments are folded to upper case") \
    X(1, EMPTY_DATABASE_NAME, 0x800000, "SQL_DATABASE_NAME is empty when the service has no catalogs") \
    X(1, ANSI_APPLICATION, 0x01000000, "the application is taken as an ANSI application: SQL_C_DEFAULT of a wide character column is SQL_C_CHAR") \
    X(1, NO_TRUNCATION_IN_DIAGNOSTICS, 0x02000000, "a diagnostic message cut to the caller's buffer is not reported as truncated") \
    X(1, NO_SET_DESC_FIELD, 0x04000000, "SQLGetFunctions reports SQLSetDescField unsupported") \
    X(1, NO_PARAMETER_REDEFINITION_CHECK, 0x20000000, "re-executing a statement whose parameters changed SQL type, size or scale is allowed (no redefinition check)") \
    X(1, ORDER_BY_REWRITE, 0x40000000, "SELECT texts without \"*\" before FROM get the ORDER BY rewrite") \
    X(1, ADD_FOR_UPDATE, 0x80000000, "plain SELECT statements of updatable cursors get FOR UPDATE") \
    X(2, DROP_BACKQUOTES, 0x1, "standalone back quotes are removed from SQL text; SQL_IDENTIFIER_QUOTE_CHAR answers a back quote") \
    X(2, TIMESTAMP_PARAMETER_FROM_TYPE_INFO, 0x2, "TIMESTAMP parameters take precision and scale from the type information") \
    X(2, REVERSE_TYPE_ORDER, 0x4, "SQLGetTypeInfo reverses the order of rows with equal data types") \
    X(2, OWN_ROW_BIND_OFFSET, 0x8, "SQLParamData names a column value of a row the driver changes itself (SQLSetPos, SQLBulkOperations) by the column's bound pointer plus the bind offset; without the bit, by the bound pointer alone, as SQL_DESC_DATA_PTR holds it") \
    X(2, RESET_PARAMS_DOES_NOTHING, 0x10, "SQLFreeStmt(SQL_RESET_PARAMS) does nothing: the parameter bindings stay") \
    X(2, DSN_DEFAULT_IN_OUTPUT, 0x20, "an output connection string without DSN gets DSN=DEFAULT") \
    X(2, NO_ACTIVE_STATEMENT_LIMIT, 0x80, "SQL_MAX_CONCURRENT_ACTIVITIES answers 0") \
    X(2, NO_ROOM_FOR_LONG_VALUES, 0x100, "SQLGetData with no room for a long value returns no length") \
    X(2, BRACE_LITERALS, 0x200, "SQLGetTypeInfo reports \"{\" and \"}\" as the literal prefix and suffix of escape literals") \
    X(2, NO_MULTIPLE_RESULTS, 0x400, "SQL_MULT_RESULT_SETS answers N") \
    X(2, ODBC2_DATE_CODES, 0x800, "SQLBindCol accepts the ODBC 2 date and time codes from ODBC 3 applications") \
    X(2, EMPTY_AS_ZERO_BYTE, 0x1000, "empty values are returned as one zero byte") \
    X(2, ONE_BYTE_SORT_DIRECTION, 0x2000, "ASC_OR_DESC of SQLStatistics into a 2-byte buffer is written as one byte and a zero") \
    X(2, NO_SAME_TEXT_SHORTCUT, 0x4000, "preparing the same text again always compiles it again") \
    X(2, CLOSE_OPEN_CURSOR, 0x10000, "SQLPrepare, SQLExecute, SQLExecDirect and catalog functions close an open cursor instead of failing with 24000") \
    X(2, CANCEL_CLOSES, 0x40000, "SQLCancel without a running call says that it closed the statement (01S05), as under ODBC 2") \
    X(2, BIND_BEYOND_RESULT, 0x80000, "columns bound beyond the result's last column are allowed and left alone")

// The unsigned 64-bit base keeps 0x80000000 positive, and the complement of a constant also covers
// the upper half of a 64-bit word when a bit is cleared. The rows are single bits except
// SKIP_CONNECT, which is the mask 0xF000: test it for non-zero, since comparing the masked word
// with the constant would miss a word with only 0x1000 set.
enum : std::uint64_t {
// Row (1, EMPTY_AS_NULL, 0x80, ...) becomes KO_WA1_EMPTY_AS_NULL = 0x80. The digit in the name is
// the only guard against using the wrong word: KO_WA2_RESET_PARAMS_DOES_NOTHING tested against
// word 1 compiles, but 0x10 is NO_STATISTICS_QUALIFIER there. The parameter meaning is not used,
// yet it must stay because each row passes four arguments.
#define KO_WORKAROUND_BIT(word, name, value, meaning) KO_WA##word##_##name = value,
    // The table is expanded here, so the helper macro has to be defined by now; it is undefined
    // right after to keep its name out of the including files. A name repeated within a word fails
    // to compile, but a repeated value goes unnoticed. The value of KO_WA1_STRIP_TRAILING_ZEROS is
    // also written out as kStripZerosBit in odbc/convert/convbound.cpp, so the two must change
    // together.
    KO_WORKAROUND_BITS(KO_WORKAROUND_BIT)
#undef KO_WORKAROUND_BIT
};
