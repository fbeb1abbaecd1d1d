// What the statement layer knows of a catalog result set: the catalog
// functions (odbc/catalog) build it, the statement's fetch and get-data
// functions serve the application from it while execKind is
// KO_EXEC_CATALOG.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/koobject.h"

class BaseOutString;
class BaseStatement;

class BaseCatalogInfoW : public KoObject {
public:
    ~BaseCatalogInfoW() override = default;
    // *status 0: moved to the next row; 1: no further row.  0, or 1 posted.
    virtual int fetch(std::uint16_t* status) = 0;
    // *status 0: positioned on row (0: before the first); 3: out of range.
    virtual int fetchRandom(unsigned long row, std::uint16_t* status) = 0;
    // Column (1-based) of the current row converted to cType into out.
    virtual int getData(std::uint16_t column, SQLSMALLINT cType, BaseOutString* out) = 0;
    // Rows held, and the current one (0: before the first).
    virtual std::uint32_t rowTotal() const = 0;
    virtual std::uint32_t position() const = 0;
    // Sorts the rows again in the set's own order.  Posts nothing.
    virtual void resort() = 0;
    // The catalog function the set answers (a DataDictionaryType); -1 unknown.
    virtual std::int32_t catalogKind() const { return -1; }

    BaseCatalogInfoW* next = nullptr;  // the set that was current when this one was linked; owned
};

// The 8-bit twin of a catalog result set: the arguments in the
// connection's 8-bit code page, for a connection whose catalog hooks take
// 8-bit text (KoConnDeclarations::eightBitCatalog).  It holds no rows: the
// rows are always read into the UTF-16 set.
class BaseCatalogInfo : public KoObject {
public:
    ~BaseCatalogInfo() override = default;
    virtual int fetch(std::uint16_t* status) = 0;
    virtual int fetchRandom(unsigned long row, std::uint16_t* status) = 0;
    // Posts HY000 and fails: a twin serves no values.
    virtual int getData(std::uint16_t column, SQLSMALLINT cType, BaseOutString* out) = 0;

    BaseCatalogInfo* next = nullptr;  // the twin below on the statement's stack; owned
};

// The catalog layer's implementation of the eleven catalog functions, which
// it installs before a statement asks (koInstallCatalogFunctions).  Each
// returns 0, or 1 with the error posted.
struct KoCatalogFunctions {
    int (*preamble)(BaseStatement* s);
    int (*tables)(BaseStatement* s, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                  SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* types, SQLSMALLINT l4, unsigned short allTypes);
    int (*columns)(BaseStatement* s, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                   SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    int (*columnPrivileges)(BaseStatement* s, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                            SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    int (*tablePrivileges)(BaseStatement* s, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                           SQLWCHAR* table, SQLSMALLINT l3);
    int (*primaryKeys)(BaseStatement* s, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                       SQLWCHAR* table, SQLSMALLINT l3);
    int (*foreignKeys)(BaseStatement* s, SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                       SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4, SQLWCHAR* fkSchema,
                       SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6);
    int (*procedures)(BaseStatement* s, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                      SQLWCHAR* procedure, SQLSMALLINT l3);
    int (*procedureColumns)(BaseStatement* s, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                            SQLWCHAR* procedure, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4);
    int (*specialColumns)(BaseStatement* s, SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                          SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT scope, SQLUSMALLINT nullable);
    // internal: 1 when the special-columns construction asks (handed to executeStatistics).
    int (*statistics)(BaseStatement* s, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                      SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT reserved, int internal);
    int (*typeInfo)(BaseStatement* s, SQLSMALLINT dataType);
};

// Null until the catalog layer installs its functions.
extern const KoCatalogFunctions* koCatalogFunctions;
