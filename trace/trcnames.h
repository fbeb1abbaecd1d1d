// Constant-name tables: the ODBC names shown after small integer arguments
// and the rules for values behind attribute and info pointers.
#pragma once

#include <cstddef>
#include <cstdint>

// One constant.  Only value, name and valueKind are read by the trace
// output; the C type, ODBC version and sub-table are not filled.
struct tagDFTARRAY {
    std::int64_t value;
    std::int16_t valueCType;
    const char* name;
    std::uint32_t odbcVersion;
    std::uint32_t valueKind;
    std::uint32_t subCount;
    const tagDFTARRAY* sub;
};

// A main table by its name (lpdfSetConAtr, ...) and its row count; null when
// there is none.  The tables' own test compares them with the ODBC headers.
const tagDFTARRAY* traceNameTable(const char* name, std::size_t* rowCount);
// The names of the 30 main tables, null-terminated.
extern const char* const traceNameTableNames[];
