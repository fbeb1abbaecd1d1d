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

// alltypes: one column of every SQL type the XML persistence writes.
const TestColumn kAllTypesColumns[] = {
    {"C_CHAR", SQL_CHAR, 5, 0, SQL_NULLABLE},
    {"C_VARCHAR", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
    {"C_LONGVARCHAR", SQL_LONGVARCHAR, 1000, 0, SQL_NULLABLE},
    {"C_WCHAR", SQL_WCHAR, 4, 0, SQL_NULLABLE},
    {"C_WVARCHAR", SQL_WVARCHAR, 20, 0, SQL_NULLABLE},
    {"C_WLONGVARCHAR", SQL_WLONGVARCHAR, 1000, 0, SQL_NULLABLE},
    {"C_DECIMAL", SQL_DECIMAL, 10, 2, SQL_NULLABLE},
    {"C_NUMERIC", SQL_NUMERIC, 8, 3, SQL_NULLABLE},
    {"C_INTEGER", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"C_SMALLINT", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
    {"C_TINYINT", SQL_TINYINT, 3, 0, SQL_NULLABLE},
    {"C_BIGINT", SQL_BIGINT, 19, 0, SQL_NULLABLE},
    {"C_BIT", SQL_BIT, 1, 0, SQL_NULLABLE},
    {"C_REAL", SQL_REAL, 7, 0, SQL_NULLABLE},
    {"C_FLOAT", SQL_FLOAT, 15, 0, SQL_NULLABLE},
    {"C_DOUBLE", SQL_DOUBLE, 15, 0, SQL_NULLABLE},
    {"C_DATE", SQL_TYPE_DATE, 10, 0, SQL_NULLABLE},
    {"C_TIME", SQL_TYPE_TIME, 8, 0, SQL_NULLABLE},
    {"C_TIMESTAMP", SQL_TYPE_TIMESTAMP, 21, 1, SQL_NULLABLE},
    {"C_BINARY", SQL_BINARY, 4, 0, SQL_NULLABLE},
    {"C_VARBINARY", SQL_VARBINARY, 8, 0, SQL_NULLABLE},
    {"C_LONGVARBINARY", SQL_LONGVARBINARY, 100, 0, SQL_NULLABLE},
};
const char* const kAllTypesCells[] = {
    "ab", "x < y & z", "\"quoted\" 'text'", "ab", "wide", "long wide text", "123.45", "-1.500",
    "-2147483648", "-32768", "-128", "9223372036854775807", "1", "0.3333333333", "123.456", "1e-10",
    "2024-02-29", "13:05:09", "2024-02-29 13:05:09.5", "0AFF", "0AFF", "DEADBEEF",
    nullptr, "", "", nullptr, "", nullptr, nullptr, nullptr,
    "7", nullptr, nullptr, nullptr, "0", nullptr, "1e21", "-2.5",
    nullptr, nullptr, nullptr, nullptr, "", nullptr,
};

// names: column names that are not XML names, values with markup and
// text in other scripts.
const TestColumn kNamesColumns[] = {
    {"a b", SQL_VARCHAR, 40, 0, SQL_NULLABLE},
    {"1x", SQL_VARCHAR, 40, 0, SQL_NULLABLE},
    {"x\"y", SQL_VARCHAR, 40, 0, SQL_NULLABLE},
    {"a:b", SQL_VARCHAR, 40, 0, SQL_NULLABLE},
};
const char* const kNamesCells[] = {
    "<tag attr=\"v\">&amp;</tag>", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "it's > \"that\"",
    "]]>", "\xf0\x9f\x98\x80 grin", "a&b", "\xc3\xa9t\xc3\xa9",
};

// huge: 70,000 rows made on demand (K = row number, V = its text).
const TestColumn kHugeColumns[] = {
    {"K", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"V", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
};
const char* hugeCell(int row, int column, char* buffer)
{
    std::snprintf(buffer, 64, column == 0 ? "%d" : "row %d", row + 1);
    return buffer;
}

// zero: what "SELECT 0" (the keep-alive's idle query) answers.
const TestColumn kZeroColumns[] = {{"C1", SQL_INTEGER, 10, 0, SQL_NO_NULLS}};
const char* const kZeroCells[] = {"0"};

// bulkforms: every field form of the bulk export (quotes, trailing blanks,
// trailing zero bytes, NULL and empty values, text beyond ASCII).
const TestColumn kBulkFormsColumns[] = {
    {"K", SQL_INTEGER, 10, 0, SQL_NO_NULLS},   {"C", SQL_CHAR, 5, 0, SQL_NULLABLE},
    {"V", SQL_VARCHAR, 20, 0, SQL_NULLABLE},   {"W", SQL_WVARCHAR, 10, 0, SQL_NULLABLE},
    {"B", SQL_BINARY, 4, 0, SQL_NULLABLE},     {"VB", SQL_VARBINARY, 8, 0, SQL_NULLABLE},
};
const char* const kBulkFormsCells[] = {
    "1", "ab   ", "a\"b", "\xc3\xa9", "0A000000", "00",
    "2", nullptr, "", nullptr, nullptr, "",
};

// bulkpages: text columns described in other code pages than the
// connection's: UTF-32BE (no character below four bytes) and ISO-8859-1.
const TestColumn kBulkPagesColumns[] = {
    {"K", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"U", SQL_VARCHAR, 10, 0, SQL_NULLABLE, 1018},
    {"L", SQL_VARCHAR, 10, 0, SQL_NULLABLE, 4},
};
const char* const kBulkPagesCells[] = {"1", "\xc3\xa9", "\xc3\xa8"};

// bulklobs: one row with a 40,000-byte binary value and a 40,000-character text.
const TestColumn kBulkLobsColumns[] = {
    {"K", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"D", SQL_LONGVARBINARY, 40000, 0, SQL_NULLABLE},
    {"T", SQL_LONGVARCHAR, 40000, 0, SQL_NULLABLE},
};
const char* bulkLobsCell(int, int column, char* scratch)
{
    static char hex[80001];
    static char text[40001];
    if (hex[0] == 0) {
        for (int i = 0; i < 40000; ++i) {
            hex[2 * i] = "0123456789ABCDEF"[(i >> 4) & 15];
            hex[2 * i + 1] = "0123456789ABCDEF"[i & 15];
            text[i] = static_cast<char>('a' + i % 26);
        }
    }
    if (column == 0) {
        scratch[0] = '1';
        scratch[1] = 0;
        return scratch;
    }
    return column == 1 ? hex : text;
}

// limits: character and binary columns of small sizes, for the column-size
// probe.
const TestColumn kLimitsColumns[] = {
    {"A", SQL_VARCHAR, 5, 0, SQL_NULLABLE},
    {"B", SQL_CHAR, 3, 0, SQL_NULLABLE},
    {"N", SQL_INTEGER, 10, 0, SQL_NULLABLE},
    {"W", SQL_WVARCHAR, 4, 0, SQL_NULLABLE},
    {"BIN", SQL_VARBINARY, 2, 0, SQL_NULLABLE},
};
const char* const kLimitsCells[] = {"abc", "xy", "1", "wide", "0102"};

// bulkedge: a text whose first 32 KiB chunk (16,383 UTF-16 units) ends
// between the two halves of a surrogate pair.
const TestColumn kBulkEdgeColumns[] = {
    {"K", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"T", SQL_WLONGVARCHAR, 40000, 0, SQL_NULLABLE},
};
// bulkwidefixed: a CHAR(20000) value of 1,000 characters beyond the
// 16-bit range and 19,000 trailing blanks: 42,000 bytes as UTF-16, more than
// two bytes a character of its column's length.
const TestColumn kBulkWideFixedColumns[] = {
    {"K", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"T", SQL_WCHAR, 20000, 0, SQL_NULLABLE},
};
const char* bulkWideFixedCell(int, int column, char* scratch)
{
    static char text[1000 * 4 + 19000 + 1];
    if (text[0] == 0) {
        for (int i = 0; i < 1000; ++i)
            std::memcpy(text + 4 * i, "\xf0\x9f\x98\x80", 4);
        std::memset(text + 4000, ' ', 19000);
    }
    if (column == 0) {
        scratch[0] = '1';
        scratch[1] = 0;
        return scratch;
    }
    return text;
}

const char* bulkEdgeCell(int, int column, char* scratch)
{
    static char text[16382 + 4 + 10 + 1];
    if (text[0] == 0) {
        std::memset(text, 'a', 16382);
        std::memcpy(text + 16382, "\xf0\x9f\x98\x80" "bbbbbbbbbb", 14);
    }
    if (column == 0) {
        scratch[0] = '1';
        scratch[1] = 0;
        return scratch;
    }
    return text;
}

// The procedure columns a connection with TestProcCatalog=1 answers
// SQLProcedureColumns with, in the order a server might send them: two
// procedures of one schema, the second with a return value, and one name
// in two schemas with one parameter each.
const TestColumn kProcColumnsColumns[] = {
    {"PROCEDURE_CAT", SQL_VARCHAR, 128, 0, SQL_NULLABLE},   {"PROCEDURE_SCHEM", SQL_VARCHAR, 128, 0, SQL_NULLABLE},
    {"PROCEDURE_NAME", SQL_VARCHAR, 128, 0, SQL_NO_NULLS},  {"COLUMN_NAME", SQL_VARCHAR, 128, 0, SQL_NO_NULLS},
    {"COLUMN_TYPE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},      {"DATA_TYPE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},
    {"TYPE_NAME", SQL_VARCHAR, 128, 0, SQL_NO_NULLS},       {"COLUMN_SIZE", SQL_INTEGER, 10, 0, SQL_NULLABLE},
    {"BUFFER_LENGTH", SQL_INTEGER, 10, 0, SQL_NULLABLE},    {"DECIMAL_DIGITS", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
    {"NUM_PREC_RADIX", SQL_SMALLINT, 5, 0, SQL_NULLABLE},   {"NULLABLE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},
    {"REMARKS", SQL_VARCHAR, 254, 0, SQL_NULLABLE},         {"COLUMN_DEF", SQL_VARCHAR, 254, 0, SQL_NULLABLE},
    {"SQL_DATA_TYPE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},    {"SQL_DATETIME_SUB", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
    {"CHAR_OCTET_LENGTH", SQL_INTEGER, 10, 0, SQL_NULLABLE}, {"ORDINAL_POSITION", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
    {"IS_NULLABLE", SQL_VARCHAR, 3, 0, SQL_NULLABLE},
};
const char* const kProcColumnsCells[] = {
    nullptr, "APP", "ADD_ORDER", "NOTE", "1", "12", "VARCHAR", "40", "40", nullptr, nullptr, "1", nullptr, nullptr,
    "12", nullptr, "40", "2", "YES",
    nullptr, "APP", "ADD_ORDER", "ID", "1", "4", "INTEGER", "10", "4", "0", "10", "0", nullptr, nullptr,
    "4", nullptr, nullptr, "1", "NO",
    nullptr, "APP", "TOTAL", "ID", "1", "-5", "BIGINT", "19", "8", "0", "10", "0", nullptr, nullptr,
    "-5", nullptr, nullptr, "1", "NO",
    nullptr, "APP", "TOTAL", "RETURN_VALUE", "5", "8", "DOUBLE", "15", "8", nullptr, "10", "1", nullptr, nullptr,
    "8", nullptr, nullptr, "0", "YES",
    nullptr, "B", "TWIN", "X", "1", "1", "CHAR", "5", "5", nullptr, nullptr, "1", nullptr, nullptr,
    "1", nullptr, "5", "1", "YES",
    nullptr, "A", "TWIN", "X", "1", "4", "INTEGER", "10", "4", "0", "10", "1", nullptr, nullptr,
    "4", nullptr, nullptr, "1", "YES",
};

const TestTable kTables[] = {
    {"procedure_columns", kProcColumnsColumns, 19, kProcColumnsCells, 6},
    {"people", kPeopleColumns, 3, kPeopleCells, 3},
    {"numbers", kNumbersColumns, 1, kNumbersCells, 5},
    {"empty", kEmptyColumns, 1, nullptr, 0},
    {"texts", kTextsColumns, 2, kTextsCells, 1},
    {"big", kBigColumns, 2, nullptr, 1000, bigCell},
    {"blobs", kBlobsColumns, 3, kBlobsCells, 3},
    {"zero", kZeroColumns, 1, kZeroCells, 1},
    {"alltypes", kAllTypesColumns, 22, kAllTypesCells, 2},
    {"names", kNamesColumns, 4, kNamesCells, 2},
    {"huge", kHugeColumns, 2, nullptr, 70000, hugeCell},
    {"bulkforms", kBulkFormsColumns, 6, kBulkFormsCells, 2},
    {"bulkpages", kBulkPagesColumns, 3, kBulkPagesCells, 1},
    {"bulklobs", kBulkLobsColumns, 3, nullptr, 1, bulkLobsCell},
    {"limits", kLimitsColumns, 5, kLimitsCells, 1},
    {"bulkedge", kBulkEdgeColumns, 2, nullptr, 1, bulkEdgeCell},
    {"bulkwidefixed", kBulkWideFixedColumns, 2, nullptr, 1, bulkWideFixedCell},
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
