#include "testdriver/testdata.h"

#include <cstring>

namespace {

// people: three rows of mixed types with NULLs.
const TestColumn kPeopleColumns[] = {
    {"ID", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"NAME", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
    {"SCORE", SQL_DOUBLE, 15, 0, SQL_NULLABLE},
};
const char* const kPeopleCells[] = {
    "1", "Ada", "9.5",
    "2", "Grace", nullptr,
    "3", nullptr, "7.25",
};

// numbers: one integer column, five rows.
const TestColumn kNumbersColumns[] = {{"N", SQL_INTEGER, 10, 0, SQL_NO_NULLS}};
const char* const kNumbersCells[] = {"10", "20", "30", "40", "50"};

// empty: columns but no rows.
const TestColumn kEmptyColumns[] = {{"A", SQL_VARCHAR, 10, 0, SQL_NULLABLE}};

// texts: a long value for pieces and truncation.
const TestColumn kTextsColumns[] = {
    {"K", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"BODY", SQL_VARCHAR, 64, 0, SQL_NULLABLE},
};
const char* const kTextsCells[] = {
    "1", "The quick brown fox jumps over the lazy dog",
};

// zero: what "SELECT 0" (the keep-alive's idle query) answers.
const TestColumn kZeroColumns[] = {{"C1", SQL_INTEGER, 10, 0, SQL_NO_NULLS}};
const char* const kZeroCells[] = {"0"};

const TestTable kTables[] = {
    {"people", kPeopleColumns, 3, kPeopleCells, 3},
    {"numbers", kNumbersColumns, 1, kNumbersCells, 5},
    {"empty", kEmptyColumns, 1, nullptr, 0},
    {"texts", kTextsColumns, 2, kTextsCells, 1},
    {"zero", kZeroColumns, 1, kZeroCells, 1},
};

bool sameName(const char* a, const char* b, unsigned long length)
{
    if (std::strlen(a) != length)
        return false;
    for (unsigned long i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

const TestTable* koFindTestTable(const char* name, unsigned long length)
{
    for (const TestTable& table : kTables)
        if (sameName(table.name, name, length))
            return &table;
    return nullptr;
}
