/*
 * Keeps the column descriptions of four catalog results as constant shared tables and lets a
 * connection replace any of them with a private heap copy whose REMARKS row differs. Each
 * connection pointer refers either to the shared table or to its own copy, and comparing the two
 * addresses is how the code tells which one it must free. Setting up from the options first
 * restores the shared tables, then copies and patches; a size can also be set directly on all
 * four. The shared arrays themselves are never written.
 */
#include "odbc/conn/conncat.h"

#include <sql.h>

#include <cstdlib>
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"

#define KO_W(s) reinterpret_cast<const KoWChar*>(u##s)

// Row order matters: REMARKS is patched by index, so it has to stay at row 4, the value of
// REMARKS_POS_TABLES. Moving or inserting a row means changing that constant and the field count
// too.
const BaseResultColInfo BASE_TABLES_COL_INFO[NUM_FIELDS_TABLES] = {
    {KO_W("TABLE_CAT"), SQL_VARCHAR, 1, 128},  {KO_W("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("TABLE_NAME"), SQL_VARCHAR, 1, 128}, {KO_W("TABLE_TYPE"), SQL_VARCHAR, 1, 128},
    {KO_W("REMARKS"), SQL_VARCHAR, 1, 254},
};

// REMARKS is row 11 counted from 0, matching REMARKS_POS_COLUMNS.
const BaseResultColInfo BASE_COLUMNS_COL_INFO[NUM_FIELDS_COLUMNS] = {
    {KO_W("TABLE_CAT"), SQL_VARCHAR, 1, 128},      {KO_W("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("TABLE_NAME"), SQL_VARCHAR, 0, 128},     {KO_W("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("DATA_TYPE"), SQL_SMALLINT, 0, 0},       {KO_W("TYPE_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("COLUMN_SIZE"), SQL_INTEGER, 1, 0},      {KO_W("BUFFER_LENGTH"), SQL_INTEGER, 1, 0},
    {KO_W("DECIMAL_DIGITS"), SQL_SMALLINT, 1, 0},  {KO_W("NUM_PREC_RADIX"), SQL_SMALLINT, 1, 0},
    {KO_W("NULLABLE"), SQL_SMALLINT, 0, 0},        {KO_W("REMARKS"), SQL_VARCHAR, 1, 254},
    {KO_W("COLUMN_DEF"), SQL_VARCHAR, 1, 2000},    {KO_W("SQL_DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {KO_W("SQL_DATETIME_SUB"), SQL_SMALLINT, 1, 0}, {KO_W("CHAR_OCTET_LENGTH"), SQL_INTEGER, 1, 0},
    {KO_W("ORDINAL_POSITION"), SQL_INTEGER, 0, 0}, {KO_W("IS_NULLABLE"), SQL_VARCHAR, 1, 254},
};

// REMARKS is row 6 here, matching REMARKS_POS_PROCEDURE.
const BaseResultColInfo BASE_PROCEDURE_COL_INFO[NUM_FIELDS_PROCEDURE] = {
    {KO_W("PROCEDURE_CAT"), SQL_VARCHAR, 1, 128},   {KO_W("PROCEDURE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("PROCEDURE_NAME"), SQL_VARCHAR, 0, 128},  {KO_W("NUM_INPUT_PARAMS"), SQL_INTEGER, 1, 0},
    {KO_W("NUM_OUTPUT_PARAMS"), SQL_INTEGER, 1, 0}, {KO_W("NUM_RESULT_SETS"), SQL_INTEGER, 1, 0},
    {KO_W("REMARKS"), SQL_VARCHAR, 1, 254},         {KO_W("PROCEDURE_TYPE"), SQL_SMALLINT, 1, 0},
};

// REMARKS is row 12 here, one later than in the columns table because COLUMN_TYPE comes before
// DATA_TYPE.
const BaseResultColInfo BASE_PROCCOLS_COL_INFO[NUM_FIELDS_PROCCOLS] = {
    {KO_W("PROCEDURE_CAT"), SQL_VARCHAR, 1, 128},  {KO_W("PROCEDURE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("PROCEDURE_NAME"), SQL_VARCHAR, 0, 128}, {KO_W("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("COLUMN_TYPE"), SQL_SMALLINT, 0, 0},     {KO_W("DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {KO_W("TYPE_NAME"), SQL_VARCHAR, 0, 128},      {KO_W("COLUMN_SIZE"), SQL_INTEGER, 1, 0},
    {KO_W("BUFFER_LENGTH"), SQL_INTEGER, 1, 0},    {KO_W("DECIMAL_DIGITS"), SQL_SMALLINT, 1, 0},
    {KO_W("NUM_PREC_RADIX"), SQL_SMALLINT, 1, 0},  {KO_W("NULLABLE"), SQL_SMALLINT, 0, 0},
    {KO_W("REMARKS"), SQL_VARCHAR, 1, 254},        {KO_W("COLUMN_DEF"), SQL_VARCHAR, 1, 254},
    {KO_W("SQL_DATA_TYPE"), SQL_SMALLINT, 0, 0},   {KO_W("SQL_DATETIME_SUB"), SQL_SMALLINT, 1, 0},
    {KO_W("CHAR_OCTET_LENGTH"), SQL_INTEGER, 1, 0}, {KO_W("ORDINAL_POSITION"), SQL_INTEGER, 0, 0},
    {KO_W("IS_NULLABLE"), SQL_VARCHAR, 1, 254},
};

// ---- the connection's tables ----

namespace {

// True only for a heap copy. Null counts as not private, so a pointer that was never set is not
// freed.
bool isPrivate(const BaseResultColInfo* table, const BaseResultColInfo* shared)
{
    return table != nullptr && table != shared;
}

} // namespace

// Makes *table point to a private copy of the shared rows and returns 0, or returns 1 when memory
// runs out, leaving *table as it was. An existing copy is kept with its changes, so repeated calls
// neither leak nor reset it.
unsigned BaseConnection::allocateCatalogResultColumnInfo(const BaseResultColInfo* shared, unsigned short count,
                                                         const BaseResultColInfo** table)
{
    if (*table != nullptr && *table != shared)
        return 0;  // a private copy already
    auto* copy = static_cast<BaseResultColInfo*>(ramAlloc(sizeof(BaseResultColInfo) * count));
    if (copy == nullptr)
        return 1;
    // The copy is shallow: the name pointers still refer to the string literals, so freeing the
    // array alone releases everything.
    std::memcpy(copy, shared, sizeof(BaseResultColInfo) * count);
    *table = copy;
    return 0;
}

// Applies the remarks settings to one table. It reads settings_, so both values must be loaded
// before the call. Returns 1 when position lies outside the table or the copy cannot be allocated.
short BaseConnection::setCatalogResultColumnInfo(const BaseResultColInfo* shared, unsigned short count,
                                                 const BaseResultColInfo** table, unsigned short* countOut,
                                                 unsigned short position)
{
    // With neither setting given no copy is made, and the connection goes on using the shared
    // table.
    if (settings_.remarksColumnSize <= 0 && settings_.remarksDataType == 0)
        return 0;
    if (position >= count || allocateCatalogResultColumnInfo(shared, count, table) != 0)
        return 1;
    // Casting const away is allowed only because *table is now the heap copy; writing through a
    // pointer to the shared constant array would be undefined.
    auto* record = const_cast<BaseResultColInfo*>(*table) + position;
    // The setting is wider than the 32-bit field, so it is capped instead of wrapping: 1000 is
    // stored as 1000, 5000000000 as 4294967295.
    if (settings_.remarksColumnSize > 0)
        record->size = settings_.remarksColumnSize > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(settings_.remarksColumnSize);
    // Type 0 means "leave the type alone", so a size can be changed without touching the SQL type,
    // and the reverse.
    if (settings_.remarksDataType != 0)
        record->sqlType = static_cast<short>(settings_.remarksDataType);
    *countOut = count;
    return 0;
}

// Rebuilds all four tables from the current options. The || chain stops at the first failure;
// tables patched before it stay private until the next restore frees them.
short BaseConnection::setupCatalogResultColumns()
{
    // Must come first: it drops copies from an earlier set-up, including a size set by
    // setupRemarksColumnSize, so that options now unset fall back to the shared values.
    restoreCatalogResultColumns();
    settings_.remarksColumnSize = optionNumber(OPT_CatalogRemarksColumnSize);
    settings_.remarksDataType = optionNumber(OPT_CatalogRemarksDataType);
    if (setCatalogResultColumnInfo(BASE_TABLES_COL_INFO, NUM_FIELDS_TABLES, &tablesColInfo, &tablesColCount,
                                   REMARKS_POS_TABLES) != 0 ||
        setCatalogResultColumnInfo(BASE_COLUMNS_COL_INFO, NUM_FIELDS_COLUMNS, &columnsColInfo, &columnsColCount,
                                   REMARKS_POS_COLUMNS) != 0 ||
        setCatalogResultColumnInfo(BASE_PROCEDURE_COL_INFO, NUM_FIELDS_PROCEDURE, &proceduresColInfo,
                                   &proceduresColCount, REMARKS_POS_PROCEDURE) != 0 ||
        setCatalogResultColumnInfo(BASE_PROCCOLS_COL_INFO, NUM_FIELDS_PROCCOLS, &procColumnsColInfo,
                                   &procColumnsColCount, REMARKS_POS_PROCCOLS) != 0)
        return 1;
    return 0;
}

// Sets the REMARKS size in all four tables, whatever the options say, and leaves the SQL type as
// it is. settings_ is not updated, so a later setupCatalogResultColumns discards this size.
short BaseConnection::setupRemarksColumnSize(unsigned size)
{
    struct {
        const BaseResultColInfo* shared;
        unsigned short count;
        const BaseResultColInfo** table;
        unsigned short position;
    } tables[] = {{BASE_TABLES_COL_INFO, NUM_FIELDS_TABLES, &tablesColInfo, REMARKS_POS_TABLES},
                  {BASE_COLUMNS_COL_INFO, NUM_FIELDS_COLUMNS, &columnsColInfo, REMARKS_POS_COLUMNS},
                  {BASE_PROCEDURE_COL_INFO, NUM_FIELDS_PROCEDURE, &proceduresColInfo, REMARKS_POS_PROCEDURE},
                  {BASE_PROCCOLS_COL_INFO, NUM_FIELDS_PROCCOLS, &procColumnsColInfo, REMARKS_POS_PROCCOLS}};
    // Never written into a shared table: every table gets its copy first.
    for (auto& t : tables)
        if (allocateCatalogResultColumnInfo(t.shared, t.count, t.table) != 0)
            return 1;
    // Sizes are written only after all four copies exist, so a failed allocation leaves no table
    // with the new size while others keep the old one.
    for (auto& t : tables)
        const_cast<BaseResultColInfo*>(*t.table)[t.position].size = size;
    return 0;
}

// Frees the private copies and points the connection back at the shared tables. Calling it twice
// is harmless, since after the first call no pointer is private.
void BaseConnection::restoreCatalogResultColumns()
{
    if (isPrivate(tablesColInfo, BASE_TABLES_COL_INFO))
        ramFreeC(tablesColInfo);
    if (isPrivate(columnsColInfo, BASE_COLUMNS_COL_INFO))
        ramFreeC(columnsColInfo);
    if (isPrivate(proceduresColInfo, BASE_PROCEDURE_COL_INFO))
        ramFreeC(proceduresColInfo);
    if (isPrivate(procColumnsColInfo, BASE_PROCCOLS_COL_INFO))
        ramFreeC(procColumnsColInfo);
    // Reassigned whether or not something was freed: this removes the dangling pointers and also
    // gives null pointers their first value.
    tablesColInfo = BASE_TABLES_COL_INFO;
    columnsColInfo = BASE_COLUMNS_COL_INFO;
    proceduresColInfo = BASE_PROCEDURE_COL_INFO;
    procColumnsColInfo = BASE_PROCCOLS_COL_INFO;
    tablesColCount = NUM_FIELDS_TABLES;
    columnsColCount = NUM_FIELDS_COLUMNS;
    proceduresColCount = NUM_FIELDS_PROCEDURE;
    procColumnsColCount = NUM_FIELDS_PROCCOLS;
}
