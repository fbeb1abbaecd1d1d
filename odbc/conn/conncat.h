// Result columns of the catalog functions whose REMARKS column a connection
// may describe with another size or SQL type (options CatalogRemarksColumnSize
// and CatalogRemarksDataType): the shared tables and their REMARKS positions.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

struct BaseResultColInfo {
    const KoWChar* name;   // constant UTF-16
    short sqlType;
    short nullable;        // 0 SQL_NO_NULLS, 1 SQL_NULLABLE
    std::uint32_t size;    // 0 where the type fixes it
};

enum : unsigned short {
    NUM_FIELDS_TABLES = 5,
    NUM_FIELDS_COLUMNS = 18,
    NUM_FIELDS_PROCEDURE = 8,
    NUM_FIELDS_PROCCOLS = 19,
    // REMARKS, counted from 0.
    REMARKS_POS_TABLES = 4,
    REMARKS_POS_COLUMNS = 11,
    REMARKS_POS_PROCEDURE = 6,
    REMARKS_POS_PROCCOLS = 12,
};

extern const BaseResultColInfo BASE_TABLES_COL_INFO[NUM_FIELDS_TABLES];
extern const BaseResultColInfo BASE_COLUMNS_COL_INFO[NUM_FIELDS_COLUMNS];
extern const BaseResultColInfo BASE_PROCEDURE_COL_INFO[NUM_FIELDS_PROCEDURE];
extern const BaseResultColInfo BASE_PROCCOLS_COL_INFO[NUM_FIELDS_PROCCOLS];
