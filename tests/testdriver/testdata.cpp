#include "testdriver/testdata.h"

#include <cstdio>
#include <cstring>

#include "odbc/stmt/baserecord.h"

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

// big: 1000 generated rows, an integer and a text that says its row.
const TestColumn kBigColumns[] = {
    {"ID", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"LABEL", SQL_VARCHAR, 16, 0, SQL_NULLABLE},
};
const char* bigCell(int row, int column, char* scratch)
{
    // Every 100th label is NULL, so NULLs turn up in every rowset size.
    if (column == 1 && row % 100 == 99)
        return nullptr;
    if (column == 0)
        std::snprintf(scratch, 64, "%d", row + 1);
    else
        std::snprintf(scratch, 64, "row-%04d", row + 1);
    return scratch;
}

// blobs: binary values (hexadecimal cells): short, NULL, empty, long.
const TestColumn kBlobsColumns[] = {
    {"K", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"BIN", SQL_VARBINARY, 8, 0, SQL_NULLABLE},
    {"DOC", SQL_LONGVARBINARY, 4000, 0, SQL_NULLABLE},
};
const char* const kBlobsCells[] = {
    "1", "00FF10A5", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
    "2", nullptr, "",
    "3", "", nullptr,
};

const TestTable kTables[] = {
    {"people", kPeopleColumns, 3, kPeopleCells, 3},
    {"numbers", kNumbersColumns, 1, kNumbersCells, 5},
    {"empty", kEmptyColumns, 1, nullptr, 0},
    {"texts", kTextsColumns, 2, kTextsCells, 1},
    {"big", kBigColumns, 2, nullptr, 1000, bigCell},
    {"blobs", kBlobsColumns, 3, kBlobsCells, 3},
};

// The type table the memory "server" answers for its columns.
KoWChar kIntegerName[] = {'I', 'N', 'T', 'E', 'G', 'E', 'R', 0};
KoWChar kVarcharName[] = {'V', 'A', 'R', 'C', 'H', 'A', 'R', 0};
KoWChar kDoubleName[] = {'D', 'O', 'U', 'B', 'L', 'E', 0};
KoWChar kVarbinaryName[] = {'V', 'A', 'R', 'B', 'I', 'N', 'A', 'R', 'Y', 0};
KoWChar kBlobName[] = {'B', 'L', 'O', 'B', 0};
KoWChar kQuote[] = {'\'', 0};
KoWChar kHexPrefix[] = {'X', '\'', 0};

BaseTypeInfoW makeType(KoWChar* name, SQLSMALLINT type, KoWChar* prefix, KoWChar* suffix)
{
    BaseTypeInfoW t;
    t.typeName = name;
    t.dataType = type;
    t.literalPrefix = prefix;
    t.literalSuffix = suffix;
    return t;
}

const BaseTypeInfoW kTypes[] = {
    makeType(kIntegerName, SQL_INTEGER, nullptr, nullptr),
    makeType(kVarcharName, SQL_VARCHAR, kQuote, kQuote),
    makeType(kDoubleName, SQL_DOUBLE, nullptr, nullptr),
    makeType(kVarbinaryName, SQL_VARBINARY, kHexPrefix, kQuote),
    makeType(kBlobName, SQL_LONGVARBINARY, kHexPrefix, kQuote),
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

const char* koTestCell(const TestTable* table, int row, int column, char* scratch)
{
    if (table->generate != nullptr)
        return table->generate(row, column, scratch);
    return table->cells[row * table->columnCount + column];
}

const BaseTypeInfoW* koTestTypeInfo(SQLSMALLINT sqlType)
{
    for (const BaseTypeInfoW& t : kTypes)
        if (t.dataType == sqlType)
            return &t;
    return nullptr;
}

const TestTable* koFindTestTable(const char* name, unsigned long length)
{
    for (const TestTable& table : kTables)
        if (sameName(table.name, name, length))
            return &table;
    return nullptr;
}
