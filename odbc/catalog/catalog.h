// Catalog result sets: the rows a catalog function copied from the driver's
// answer, filtered by the search patterns, sorted into the ODBC order and
// served to the application from memory.  The result columns are always
// described from the function's fixed column table.
#pragma once

#include <cstdint>

#include "core/cpconv.h"
#include "odbc/catalog/catmsgno.h"
#include "odbc/conn/conncat.h"
#include "odbc/stmt/stmtsite.h"
#include "odbc/stmt/catalogset.h"

enum : unsigned short {
    NUM_FIELDS_COLPRIV = 8,
    NUM_FIELDS_TABLEPRIV = 7,
    NUM_FIELDS_PRIMARY = 6,
    NUM_FIELDS_FOREIGN = 14,
    NUM_FIELDS_SPECIAL = 8,
    NUM_FIELDS_STATISTICS = 13,
    NUM_FIELDS_TYPEINFO = 19
};

extern const BaseResultColInfo BASE_COLPRIV_COL_INFO[NUM_FIELDS_COLPRIV];
extern const BaseResultColInfo BASE_TABLEPRIV_COL_INFO[NUM_FIELDS_TABLEPRIV];
extern const BaseResultColInfo BASE_PRIMARY_COL_INFO[NUM_FIELDS_PRIMARY];
extern const BaseResultColInfo BASE_FOREIGN_COL_INFO[NUM_FIELDS_FOREIGN];
extern const BaseResultColInfo BASE_SPECIAL_COL_INFO[NUM_FIELDS_SPECIAL];
extern const BaseResultColInfo BASE_STATISTICS_COL_INFO[NUM_FIELDS_STATISTICS];
extern const BaseResultColInfo BASE_TYPE_INFO_COL_INFO[NUM_FIELDS_TYPEINFO];

// Table types of SQLTables (tableTypeFlags).
enum : std::uint16_t {
    KO_TT_TABLE = 0x1,
    KO_TT_VIEW = 0x2,
    KO_TT_SYSTEM_TABLE = 0x4,
    KO_TT_ALIAS = 0x8,
    KO_TT_SYNONYM = 0x10,
    KO_TT_ANY = 0x20,  // no filtering by type
    KO_TT_GLOBAL_TEMPORARY = 0x80,
    KO_TT_LOCAL_TEMPORARY = 0x100,
    KO_TT_KNOWN = 0x19F
};

// What SQLTables lists (tableMode): its special argument patterns ask for
// the schemas, the catalogs or the table types alone.
enum : std::int32_t { KO_TABLES_TABLES = 0, KO_TABLES_SCHEMAS = 1, KO_TABLES_CATALOGS = 2, KO_TABLES_TYPES = 3 };

// One value of a row: NULL, a UTF-16 text (owned), a number, or a value of
// an internal type (owned bytes: a driver's extra column of another type).
struct CatalogCell {
    KoWChar* text = nullptr;
    std::int32_t number = 0;
    unsigned char kind = 0;  // 0 NULL, 1 text, 2 number, 3 value
    unsigned char* bytes = nullptr;
    KoSize length = 0;
    std::int32_t internalType = 0;

    bool isNull() const { return kind == 0; }
};

class CatalogRow {
public:
    CatalogRow() = default;
    CatalogRow(const CatalogRow&) = delete;
    CatalogRow& operator=(const CatalogRow&) = delete;
    ~CatalogRow();
    // Room for count cells, all NULL; 0, or 1 with the memory error posted.
    int init(std::uint16_t count);
    // Replaces cell i (0-based) by a copy of text (null: NULL); 0, or 1.
    int setText(std::uint16_t i, const KoWChar* text);
    // Takes text over (null: NULL).
    void takeText(std::uint16_t i, KoWChar* text);
    void setNumber(std::uint16_t i, std::int32_t value);
    // Replaces cell i by a copy of a value of internalType; 0, or 1 posted.
    int setValue(std::uint16_t i, const void* value, KoSize length, std::int32_t internalType);
    void setNull(std::uint16_t i);
    const CatalogCell& cell(std::uint16_t i) const { return cells[i]; }
    CatalogCell& cell(std::uint16_t i) { return cells[i]; }

    CatalogCell* cells = nullptr;
    std::uint16_t count = 0;
};

// How one sort key of a row order compares.
enum CatalogKeyKind : unsigned char {
    KO_KEY_UNITS = 0,       // text by UTF-16 code units
    KO_KEY_CODE_POINTS = 1, // text in code-point order
    KO_KEY_NUMBER = 2,
    // A procedure column's COLUMN_TYPE by its rank: return value,
    // parameters, result columns, anything else (NULL too).
    KO_KEY_COLUMN_TYPE_RANK = 3
};

struct CatalogKey {
    std::uint16_t cell;
    CatalogKeyKind kind;
};

// Lexicographic over keys; a NULL sorts before any value and equal to
// another NULL.  A strict weak order for every key list.
int compareCatalogRows(const CatalogRow* a, const CatalogRow* b, const CatalogKey* keys, unsigned count);

// One catalog result set with its arguments.  The service statement's
// hooks read the arguments (catalogArgs).
class CatalogResultSet : public BaseCatalogInfoW {
public:
    CatalogResultSet(BaseStatement* statement, DataDictionaryType kind, const BaseResultColInfo* table,
                     std::uint16_t tableCount);
    ~CatalogResultSet() override;

    int fetch(std::uint16_t* status) override;
    int fetchRandom(unsigned long row, std::uint16_t* status) override;
    int getData(std::uint16_t column, SQLSMALLINT cType, BaseOutString* out) override;
    std::uint32_t rowTotal() const override { return static_cast<std::uint32_t>(count); }
    std::uint32_t position() const override { return currentRow; }
    // By the order setOrder gave; a set without one keeps its order.
    void resort() override { sortRows(order, orderCount, false); }
    std::int32_t catalogKind() const override { return dictionaryType; }
    // The set's own row order (keys outlive the set).
    void setOrder(const CatalogKey* keys, unsigned n)
    {
        order = keys;
        orderCount = n;
    }

    // Appends a new row of `cells` NULL cells into *row; 0, or 1 posted.
    int addRow(std::uint16_t cells, CatalogRow** row);
    // Deletes the last row added.
    void dropLastRow();
    // Stable sort by keys; then, with removeDuplicates, drops each row
    // that compares equal to the one before it.
    void sortRows(const CatalogKey* keys, unsigned count, bool removeDuplicates);
    KoSize rowCount() const { return count; }
    CatalogRow* row(KoSize i) const { return rows[i]; }
    // Moves row i behind all the others, keeping their order.
    void moveRowToEnd(KoSize i);
    // SQLTables' table-type list from tableTypeFlags: one row per known
    // type whose flag is set, only TABLE_TYPE given; 0, or 1 posted.
    int getTableTypeRows();

    BaseStatement* statement;
    DataDictionaryType dictionaryType;
    const BaseResultColInfo* columnInfo;
    std::uint16_t columnCount;
    // SQL types of the result columns beyond the table (extended columns).
    SQLSMALLINT* extraTypes = nullptr;
    std::uint16_t extraCount = 0;
    BaseIRD* savedIrd = nullptr;  // owned while linked on top of another set
    std::uint32_t currentRow = 0;
    std::uint16_t savedNumResultCols = 0;

    // Arguments (UTF-16, owned, null when absent or not restricting).
    KoWChar* catalogName = nullptr;
    KoWChar* schemaName = nullptr;
    KoWChar* tableName = nullptr;
    KoWChar* columnName = nullptr;
    KoWChar* procedureName = nullptr;
    KoWChar* catalogPattern = nullptr;
    KoWChar* schemaPattern = nullptr;
    KoWChar* tablePattern = nullptr;
    KoWChar* columnPattern = nullptr;
    KoWChar* procedurePattern = nullptr;
    KoWChar* pkCatalogName = nullptr;
    KoWChar* pkSchemaName = nullptr;
    KoWChar* pkTableName = nullptr;
    KoWChar* fkCatalogName = nullptr;
    KoWChar* fkSchemaName = nullptr;
    KoWChar* fkTableName = nullptr;
    std::int32_t tableMode = KO_TABLES_TABLES;  // SQLTables: what it lists
    std::uint16_t tableTypeFlags = 0;
    std::uint16_t identifierType = 0; // SQLSpecialColumns
    std::uint16_t scope = 0;
    std::uint16_t nullable = 0;
    std::uint16_t unique = 0;         // SQLStatistics
    SQLSMALLINT dataTypeFilter = 0;   // SQLGetTypeInfo

    // What a load that goes on in steps keeps between them: the names of
    // the group (table) of the last row read and how many rows it had,
    // and the rows read so far.
    KoWChar* groupNames[3] = {nullptr, nullptr, nullptr};
    std::int32_t groupRows = 0;
    bool groupStarted = false;
    std::int32_t rowsRead = 0;
    // SQLStatistics: the driver delivered the table's own row (TYPE
    // SQL_TABLE_STAT); the names of its last row are in groupNames.
    bool tableStatSeen = false;
    // On the 8-bit road: this set's twin is on the twin stack.
    bool twinLinked = false;
    // SQLColumns' describe fallback: the tables SQLTables found (three owned
    // names each, null where absent), the next one to describe, and what
    // the describing texts are made of; kept while a compile or column
    // count goes on from one call to the next.
    KoWChar** fallbackNames = nullptr;
    KoSize fallbackCount = 0;
    KoSize fallbackNext = 0;
    KoWChar fallbackSeparator[129] = {0};
    std::uint64_t fallbackLocation = 0;
    // SQLColumns: the driver's description of its extra columns, kept
    // aside until they are described (owned).
    BaseIRD* extendedIrd = nullptr;

private:
    const CatalogKey* order = nullptr;
    unsigned orderCount = 0;
    CatalogRow** rows = nullptr;
    KoSize count = 0;
    KoSize capacity = 0;
};

// The 8-bit twin of a catalog result set (catalogLink): the arguments in
// the statement's 8-bit code page for the hooks of a connection that
// declares eightBitCatalog.  Its fetch and fetchRandom move over no rows
// (those of the columns twin post HY000 and fail); its getData posts HY000
// and fails.
class CatalogTwinSet : public BaseCatalogInfo {
public:
    CatalogTwinSet(BaseStatement* statement, DataDictionaryType kind);
    ~CatalogTwinSet() override;
    int fetch(std::uint16_t* status) override;
    int fetchRandom(unsigned long row, std::uint16_t* status) override;
    int getData(std::uint16_t column, SQLSMALLINT cType, BaseOutString* out) override;

    BaseStatement* statement;
    DataDictionaryType dictionaryType;
    std::uint32_t currentRow = 0;
    std::uint32_t rowCount = 0;
    // Arguments (8-bit, terminated, owned; null as in the UTF-16 set).
    unsigned char* catalogName = nullptr;
    unsigned char* schemaName = nullptr;
    unsigned char* tableName = nullptr;
    unsigned char* columnName = nullptr;
    unsigned char* procedureName = nullptr;
    unsigned char* catalogPattern = nullptr;
    unsigned char* schemaPattern = nullptr;
    unsigned char* tablePattern = nullptr;
    unsigned char* columnPattern = nullptr;
    unsigned char* procedurePattern = nullptr;
    unsigned char* pkCatalogName = nullptr;
    unsigned char* pkSchemaName = nullptr;
    unsigned char* pkTableName = nullptr;
    unsigned char* fkCatalogName = nullptr;
    unsigned char* fkSchemaName = nullptr;
    unsigned char* fkTableName = nullptr;
    unsigned char* tableTypes = nullptr;  // SQLTables' type list as given
    std::int32_t tableMode = KO_TABLES_TABLES;
    std::uint16_t tableTypeFlags = 0;
    std::uint16_t identifierType = 0;
    std::uint16_t scope = 0;
    std::uint16_t nullable = 0;
    std::uint16_t unique = 0;
    SQLSMALLINT dataTypeFilter = 0;
};

// Whether the statement's connection takes the 8-bit road, and the code
// page of its 8-bit text (UTF-8 for an application of UTF-8 strings, else
// the application's code page).
bool catalogEightBit(const BaseStatement* s);
std::int64_t catalogEightBitPage(BaseStatement* s);
// The page of the driver's 8-bit catalog text, which the statement's code
// page (attribute 1064) names: the result's character columns are
// described in it (UTF-8 for an application of UTF-8 strings), and the
// driver's rows are read from it.  Unset (0): catalogEightBitPage.
std::int64_t catalogDescribedPage(BaseStatement* s);
std::int64_t catalogDriverTextPage(BaseStatement* s);
// The twin of set with its arguments converted, linked on top of the
// statement's twin stack; null after an error (the twin deleted).  One per
// catalog function; catalogConvertArgs picks by the set's kind.
CatalogTwinSet* convertTableInfo(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertColumnInfo(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertColumnPrivileges(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertTablePrivileges(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertPkeys(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertFkeys(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertProcedureInfo(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertProcCols(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertStatistics(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertSpecial(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* convertTypeInfo(BaseStatement* s, const CatalogResultSet* set);
CatalogTwinSet* catalogConvertArgs(BaseStatement* s, const CatalogResultSet* set);
// SQLTables' type list (length units or SQL_NTS) into the twin; 0, or 1.
int catalogTwinTypes(BaseStatement* s, CatalogTwinSet* twin, const KoWChar* types, SQLSMALLINT length);
// Push a twin on the statement's twin stack; pop and delete the top one.
int catalogStmtLink(BaseStatement* s, CatalogTwinSet* twin);
int catalogStmtUnlink(BaseStatement* s);
// Pops and deletes the result set on top of the catalog stack; the one
// below is current again with its row descriptor and column count.
int catalogStmtUnlinkW(BaseStatement* s);
// Every character result column gets code page KO_PAGE_UTF16LE (the rows are UTF-16).
void correctCatalogCodePages(BaseStatement* s);
// Describes result column `column` from a record of another descriptor:
// name (borrowed, or taken over from the source), precision, length,
// type, nullable; character columns get KO_PAGE_UTF16LE, or with
// useConnectionCodePage the connection's wide code page.  0, or 1 posted.
int catalogInit(BaseStatement* s, std::uint16_t column, BaseIRDRecord* source, int useConnectionCodePage);
// Cuts a table argument at its last "." when the connection takes table
// names as file names.  Always 0.
int catalogRemoveFileNameExtension(BaseStatement* s, KoWChar* name);
// A driver column as text (*out new UTF-16, null for NULL): with
// fromCatalog from the catalog result set on top of the stack (at most 1024
// units), else from the driver's row, 8-bit text converted on the 8-bit
// road.  0, or 1 posted.
int getCharData(BaseStatement* s, std::uint16_t column, KoWChar** out, int fromCatalog);
// A driver column read whole as cType: new bytes (null for NULL) and length.
int catalogReadBytes(BaseStatement* s, std::uint16_t column, SQLSMALLINT cType, unsigned char** out,
                     std::int64_t* length);

// ---- operations of the catalog functions on their statement ----

// The state check at the start of every catalog function.
int catalogPreamble(BaseStatement* s);
// Checks and normalises one argument (infoType: 30 column, 32 schema, 33
// procedure, 34 catalog, 35 table).  *plain gets the literal name, *pattern
// (when pattern is given) the search pattern; either may stay null.
int verifyInputLength(BaseStatement* s, const KoWChar* value, SQLSMALLINT length, std::uint16_t infoType,
                      KoWChar** plain, KoWChar** pattern);
// 1 when value matches pattern (no pattern matches everything, a NULL
// value no pattern), else 0.
int checkColumn(BaseStatement* s, const KoWChar* value, const KoWChar* pattern);
// Creates a result set and makes it current (linked on top of the stack).
int catalogStmtLink(BaseStatement* s, CatalogResultSet* set);
// Describes the result columns in the IRD from the set's column table;
// qualifierColumn: the catalog-name column (from 0), -1 none.
int catalogInit(BaseStatement* s, CatalogResultSet* set, short qualifierColumn);
// After the hook: executeFinalize and a default cursor name.
int catalogDriverExecuted(BaseStatement* s);
// After the last driver row: the driver's part of the work is closed.
int catalogDriverFetchComplete(BaseStatement* s);
// Reads column of the current driver row into cell i of row, by the SQL
// type of the set's column (text read whole, whatever its length).
int catalogCopyData(BaseStatement* s, std::uint16_t column, SQLSMALLINT sqlType, CatalogRow* row, std::uint16_t i);
// Reads a driver's extra column of SQL type sqlType into cell i of row:
// numbers and bytes by the type's default C type, everything else as text.
int catalogCopyExtended(BaseStatement* s, std::uint16_t column, SQLSMALLINT sqlType, CatalogRow* row, std::uint16_t i);
// Reads a driver column as text: a new UTF-16 string, null for NULL.
int catalogReadText(BaseStatement* s, std::uint16_t column, KoWChar** out);
// Reads a driver column as a 32-bit number; *isNull set for NULL.
int catalogReadNumber(BaseStatement* s, std::uint16_t column, std::int32_t* value, bool* isNull);
// The connection's information number (maximum lengths, identifier case).
int catalogInfoNumber(BaseStatement* s, std::uint16_t infoType, std::uint64_t* value);
// Whether the application declared ODBC 2 behaviour.
bool catalogOdbc2(BaseStatement* s);
// Places the table's own statistics row (TYPE 0, cell 6) of a sorted
// statistics set where the data source sorts NULLs: last for SQL_NC_HIGH
// and SQL_NC_END, else first (where the sort put it).
void catalogPlaceTableRow(CatalogResultSet* set, std::uint64_t nullCollation);
// Calls the statement's hook with the connection's wide code page at KO_PAGE_UTF16LE.
int catalogCallHook(BaseStatement* s, int (*hook)(BaseStatement*, void*), void* context);

// Makes the eleven catalog functions the statements' implementation.
void koInstallCatalogFunctions();
