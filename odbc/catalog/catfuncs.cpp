// The eleven catalog functions on the common frame: arguments, the
// statement's hook, the driver rows copied and filtered, the ODBC order.
#include <cstring>
#include <new>

#include "core/cpconv.h"
#include "core/mbchar.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/catalog/catalog.h"
#include "odbc/catalog/catframe.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/catalog/catmsgno.h"
#include "odbc/conn/workarounds.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/convert/valtypes.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/stmtexec.h"
#include "odbc/stmt/stmthooks.h"

namespace catframe {


// The set a resumed call goes on with: the nearest of its kind on the stack.
CatalogResultSet* resumedSet(BaseStatement* s, DataDictionaryType kind)
{
    for (BaseCatalogInfoW* p = s->execRun().catalogArgs; p != nullptr; p = p->next) {
        auto* set = static_cast<CatalogResultSet*>(p);
        if (set->dictionaryType == kind)
            return set;
    }
    addOdbcError(ODBC_HY000);
    return nullptr;
}

// Creates the function's result set and links it; null after an error.
CatalogResultSet* startSet(BaseStatement* s, DataDictionaryType kind, const BaseResultColInfo* table,
                           std::uint16_t count)
{
    auto* set = new (std::nothrow) CatalogResultSet(s, kind, table, count);
    if (set == nullptr) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
    }
    if (catalogStmtLink(s, set) != 0)
        return nullptr;
    return set;
}

int takeNames(BaseStatement* s, CatalogResultSet* set, std::initializer_list<NameArg> names)
{
    for (const NameArg& n : names)
        if (verifyInputLength(s, W(n.text), n.length, n.maxInfo, &(set->*n.plain),
                              n.pattern != nullptr ? &(set->*n.pattern) : nullptr) != 0)
            return 1;
    return 0;
}

int requireArg(const SQLWCHAR* p)
{
    if (p != nullptr)
        return 0;
    addOdbcError(ODBC_HY009);
    return 1;
}

// On the 8-bit road: the result described from the table before the hook,
// and the twin with the arguments linked for the hook to read.
int linkTwin(BaseStatement* s, CatalogResultSet* set, short qualifier, CatalogTwinSet** twin)
{
    if (!catalogEightBit(s))
        return 0;
    if (catalogInit(s, set, qualifier) != 0)
        return 1;
    CatalogTwinSet* t = catalogConvertArgs(s, set);
    if (t == nullptr)
        return 1;
    set->twinLinked = true;
    if (twin != nullptr)
        *twin = t;
    return 0;
}

// The description from the table, and on the 8-bit road the character
// columns at KO_PAGE_UTF16LE (the rows are UTF-16) and the twin gone.  A driver's own
// description of its answer replaced the one made before the hook, so the
// table describes the result again on both roads.
int describeSet(BaseStatement* s, CatalogResultSet* set, short qualifier)
{
    if (catalogInit(s, set, qualifier) != 0)
        return 1;
    if (catalogEightBit(s))
        correctCatalogCodePages(s);
    if (set->twinLinked) {
        catalogStmtUnlink(s);
        set->twinLinked = false;
    }
    return 0;
}

// The end of every function: the driver closed, the columns described, the
// rows sorted, the statement open on the result.
int finishSet(BaseStatement* s, CatalogResultSet* set, const CatalogKey* keys, unsigned keyCount, bool dedupe,
              short qualifier)
{
    if (catalogDriverFetchComplete(s) != 0)
        return 1;
    if (describeSet(s, set, qualifier) != 0)
        return 1;
    set->sortRows(keys, keyCount, dedupe);
    return catalogDriverExecuted(s);
}

// Reads the driver rows into set: each row gets `cells` cells, filled from
// the driver columns of map by the types of the set's column table;
// check answers 1 keep, 0 drop, -1 failure.  A column beyond the driver's
// description is left NULL unless anyColumn (the driver's get data places
// the columns of a short answer).  A fetch that leaves the driver's work
// to go on returns with step.stepped (code 2 pushed).
int loadRows(BaseStatement* s, CatalogResultSet* set, std::uint16_t cells, const std::uint16_t* map,
             std::uint16_t mapCount, RowCheck check, Step& step, bool anyColumn = false)
{
    for (;;) {
        unsigned short end = 0;
        if (s->hooks->fetchRow(&end) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepDriverFetch, &rc))
            return rc;
        if (end != 0)
            return 0;
        CatalogRow* row = nullptr;
        if (set->addRow(cells, &row) != 0)
            return 1;
        for (std::uint16_t i = 0; i < mapCount; ++i) {
            if (map[i] == 0 || (!anyColumn && map[i] > s->prepFindings().numResultCols))
                continue;
            const SQLSMALLINT type = i < set->columnCount ? set->columnInfo[i].sqlType : SQL_VARCHAR;
            if (catalogCopyData(s, map[i], type, row, i) != 0)
                return 1;
        }
        const int keep = check != nullptr ? check(s, set, row) : 1;
        if (keep < 0)
            return 1;
        if (keep == 0)
            set->dropLastRow();
    }
}

// The hook and the driver rows of a function that reads them plainly; 0
// with step.stepped when the driver left a step to go on with.
int hookAndRows(BaseStatement* s, Step& step, CatalogResultSet* set, int (*hook)(BaseStatement*, void*),
                std::uint16_t cells, const std::uint16_t* map, std::uint16_t mapCount, RowCheck check)
{
    if (step.code != kStepDriverFetch) {
        if (catalogCallHook(s, hook, nullptr) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepHook, &rc))
            return rc;
    }
    return loadRows(s, set, cells, map, mapCount, check, step);
}

// The identity map of the first n driver columns.
struct IdentityMap {
    std::uint16_t v[20];
    explicit IdentityMap(std::uint16_t n)
    {
        for (std::uint16_t i = 0; i < 20; ++i)
            v[i] = i < n ? static_cast<std::uint16_t>(i + 1) : 0;
    }
};

// "Empty": a given argument of no characters; "%": exactly one percent sign.
bool isEmptyArg(const SQLWCHAR* p, SQLSMALLINT l) { return p != nullptr && (l == 0 || (l == SQL_NTS && p[0] == 0)); }
bool isPercentArg(const SQLWCHAR* p, SQLSMALLINT l)
{
    return p != nullptr && p[0] == '%' && (l == 1 || (l == SQL_NTS && p[1] == 0));
}

const KoWChar* W(const SQLWCHAR* p) { return reinterpret_cast<const KoWChar*>(p); }

bool startsWith(const KoWChar* text, const KoWChar* head)
{
    for (; *head != 0; ++head, ++text)
        if (*text != *head)
            return false;
    return true;
}

// ---- SQLTables ----

struct TypeName {
    const KoWChar* blank;       // as the application names it
    const KoWChar* underscore;  // as the service names it
    std::uint16_t flag;
};

const TypeName kTableTypes[] = {
    {KO_W("TABLE"), KO_W("TABLE"), KO_TT_TABLE},
    {KO_W("VIEW"), KO_W("VIEW"), KO_TT_VIEW},
    {KO_W("SYSTEM TABLE"), KO_W("SYSTEM TABLE"), KO_TT_SYSTEM_TABLE},
    {KO_W("ALIAS"), KO_W("ALIAS"), KO_TT_ALIAS},
    {KO_W("SYNONYM"), KO_W("SYNONYM"), KO_TT_SYNONYM},
    {KO_W("GLOBAL TEMPORARY"), KO_W("GLOBAL_TEMPORARY"), KO_TT_GLOBAL_TEMPORARY},
    {KO_W("LOCAL TEMPORARY"), KO_W("LOCAL_TEMPORARY"), KO_TT_LOCAL_TEMPORARY},
};

bool sameNoCase(const KoWChar* a, KoSize n, const KoWChar* b)
{
    const KoSize m = strLen(b);
    if (n != m)
        return false;
    for (KoSize i = 0; i < n; ++i)
        if (javaToUpper(a[i]) != javaToUpper(b[i]))
            return false;
    return true;
}

// Table types match whatever their case ("table" finds tables).
std::uint16_t parseTableTypes(const KoWChar* text, KoSize units)
{
    std::uint16_t flags = 0;
    KoSize i = 0;
    while (i <= units) {
        while (i < units && text[i] == ' ')
            ++i;
        KoSize j = i;
        while (j < units && text[j] != ',')
            ++j;
        KoSize b = i, e = j;
        while (e > b && text[e - 1] == ' ')
            --e;
        if (e - b >= 2 && text[b] == '\'' && text[e - 1] == '\'') {
            ++b;
            --e;
        }
        for (const TypeName& t : kTableTypes)
            if (sameNoCase(text + b, e - b, t.blank) || sameNoCase(text + b, e - b, t.underscore))
                flags |= t.flag;
        i = j + 1;
    }
    return flags;
}

int tableRowValid(BaseStatement* s, CatalogResultSet* set, CatalogRow* row)
{
    if (set->tableMode != KO_TABLES_TABLES)
        return 1;
    if (!checkColumn(s, row->cell(1).text, set->schemaPattern) || !checkColumn(s, row->cell(2).text, set->tablePattern))
        return 0;
    if (set->tableTypeFlags & KO_TT_ANY)
        return 1;
    const KoWChar* type = row->cell(3).text;
    if (type == nullptr)
        return 1;
    const KoSize n = strLen(type);
    for (const TypeName& t : kTableTypes)
        if ((set->tableTypeFlags & t.flag) == 0 && (sameNoCase(type, n, t.underscore) || sameNoCase(type, n, t.blank)))
            return 0;
    return 1;
}

int tables(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,
           SQLWCHAR* types, SQLSMALLINT l4, unsigned short allTypes)
{
    Step step(s);
    CatalogTwinSet* twin = nullptr;
    CatalogResultSet* set =
        resumeOrStart(s, step, {DICT_TABLES, s->connection->tablesColInfo, NUM_FIELDS_TABLES}, {}, kOwnTwin);
    if (set == nullptr)
        return 1;
    if (step.code != kStepFresh) {
        if (set->twinLinked)
            twin = static_cast<CatalogTwinSet*>(s->execRun().catalogLink);
    } else {
        std::uint64_t maximum = 0;
        if (isPercentArg(c, l1) && isEmptyArg(sc, l2) && isEmptyArg(t, l3)) {
            if (catalogInfoNumber(s, SQL_MAX_CATALOG_NAME_LEN, &maximum) != 0)
                return 1;
            if (maximum == 0) {
                addOdbcError(ODBC_HYC00);
                return 1;
            }
            set->tableMode = KO_TABLES_CATALOGS;
        } else if (isEmptyArg(c, l1) && isPercentArg(sc, l2) && isEmptyArg(t, l3)) {
            if (catalogInfoNumber(s, SQL_MAX_SCHEMA_NAME_LEN, &maximum) != 0)
                return 1;
            if (maximum == 0) {
                addOdbcError(ODBC_HYC00);
                return 1;
            }
            set->tableMode = KO_TABLES_SCHEMAS;
        } else if (isEmptyArg(c, l1) && isEmptyArg(sc, l2) && isEmptyArg(t, l3) && isPercentArg(types, l4)) {
            set->tableMode = KO_TABLES_TYPES;
        } else {
            if (takeNames(s, set,
                          {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName, &CatalogResultSet::catalogPattern},
                           {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName, &CatalogResultSet::schemaPattern},
                           {t, l3, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::tableName, &CatalogResultSet::tablePattern}}) != 0)
                return 1;
            if (types != nullptr && l4 < 0 && l4 != SQL_NTS) {
                addOdbcError(ODBC_HY090);
                return 1;
            }
            if (allTypes != 0)
                set->tableTypeFlags = KO_TT_ANY;
            else if (types == nullptr || isEmptyArg(types, l4))
                set->tableTypeFlags = KO_TT_KNOWN;
            else
                set->tableTypeFlags = parseTableTypes(W(types), l4 == SQL_NTS ? strLen(W(types)) : static_cast<KoSize>(l4));
        }
        if (linkTwin(s, set, 0, &twin) != 0 || (twin != nullptr && catalogTwinTypes(s, twin, W(types), l4) != 0))
            return 1;
    }
    if (step.code != kStepDriverFetch) {
        // The 8-bit road hands the hook the type list in the twin's code page.
        struct Ctx {
            const KoWChar* types;
            const unsigned char* types8;
            bool eightBit;
        } ctx{W(types), twin != nullptr ? twin->tableTypes : nullptr, twin != nullptr};
        if (catalogCallHook(s, [](BaseStatement* st, void* p) {
                auto* x = static_cast<Ctx*>(p);
                return x->eightBit ? st->hooks->executeTables(x->types8) : st->hooks->executeTablesW(x->types);
            }, &ctx) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepHook, &rc))
            return rc;
    }
    // The lists read their one column where the tables result has it; the
    // driver's get data finds it in its own answer.
    std::uint16_t map[5] = {0, 0, 0, 0, 0};
    switch (set->tableMode) {
    case KO_TABLES_TABLES:
        for (std::uint16_t i = 0; i < 5; ++i)
            map[i] = static_cast<std::uint16_t>(i + 1);
        break;
    case KO_TABLES_SCHEMAS: map[1] = 2; break;
    case KO_TABLES_CATALOGS: map[0] = 1; break;
    default: map[3] = 4; break;
    }
    // A hook may answer the type list by setting the flags instead of rows.
    if (step.code != kStepDriverFetch && set->tableMode == KO_TABLES_TYPES &&
        (set->tableTypeFlags & KO_TT_KNOWN) != 0) {
        if (set->getTableTypeRows() != 0)
            return 1;
    } else {
        if (loadRows(s, set, 5, map, 5, tableRowValid, step, set->tableMode != KO_TABLES_TABLES) != 0)
            return 1;
        if (step.stepped)
            return 0;
    }
    static const CatalogKey keys[] = {
        {3, KO_KEY_UNITS}, {0, KO_KEY_CODE_POINTS}, {1, KO_KEY_CODE_POINTS}, {2, KO_KEY_CODE_POINTS}};
    return finishSet(s, set, keys, 4, true, 0);
}

} // namespace catframe

int CatalogResultSet::getTableTypeRows()
{
    using catframe::TypeName;
    using catframe::kTableTypes;
    static const TypeName* const kOrder[] = {&kTableTypes[0], &kTableTypes[2], &kTableTypes[4], &kTableTypes[1],
                                             &kTableTypes[3], &kTableTypes[5], &kTableTypes[6]};
    for (const TypeName* t : kOrder) {
        if ((tableTypeFlags & t->flag) == 0)
            continue;
        CatalogRow* row = nullptr;
        if (addRow(NUM_FIELDS_TABLES, &row) != 0)
            return 1;
        if (row->setText(3, t->blank) != 0)
            return 1;
    }
    return 0;
}

namespace catframe {

// ---- SQLColumns ----

bool isCharOrBinary(SQLSMALLINT t)
{
    switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        return true;
    default:
        return false;
    }
}

bool sameText(const KoWChar* a, const KoWChar* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strEqual(a, b) != 0;
}

// The names of the driver's last row kept in the set's group names: 1
// when they changed, 0 when they are the group's, -1 posted.
int keepGroupNames(CatalogResultSet* set, const CatalogRow* row)
{
    if (set->groupStarted && sameText(set->groupNames[0], row->cell(0).text) &&
        sameText(set->groupNames[1], row->cell(1).text) && sameText(set->groupNames[2], row->cell(2).text))
        return 0;
    for (int k = 0; k < 3; ++k) {
        ramFreeC(set->groupNames[k]);
        set->groupNames[k] = nullptr;
        const KoWChar* name = row->cell(static_cast<std::uint16_t>(k)).text;
        if (name != nullptr && (set->groupNames[k] = ramAllocStrW(name)) == nullptr) {
            KoErrorKeeper::addMemoryError();
            return -1;
        }
    }
    set->groupStarted = true;
    return 1;
}

// The cells a columns row and a procedure-columns row derive alike, from
// DECIMAL_DIGITS at first: digits and radix, then SQL_DATA_TYPE,
// SQL_DATETIME_SUB and CHAR_OCTET_LENGTH five places on (octet < 0: NULL).
void setDerivedTypeCells(CatalogRow* row, unsigned first, SQLSMALLINT type, SQLSMALLINT digits, SQLSMALLINT radix,
                         int rbp, std::int64_t octet)
{
    const SQLSMALLINT scale = deduceScale(type, digits);
    if (scale == 32767)
        row->setNull(first);
    else
        row->setNumber(first, scale);
    const SQLSMALLINT r = deduceRadix(type, radix, rbp);
    if (r == 32767)
        row->setNull(first + 1);
    else
        row->setNumber(first + 1, r);
    const bool datetime = type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP;
    const bool interval = type >= 101 && type <= 113;
    row->setNumber(first + 5, datetime ? 9 : (interval ? 10 : type));
    if (datetime)
        row->setNumber(first + 6, type - 90);
    else if (interval)
        row->setNumber(first + 6, type - 100);
    else
        row->setNull(first + 6);
    if (octet < 0)
        row->setNull(first + 7);
    else
        row->setNumber(first + 7, static_cast<std::int32_t>(octet > 0x7FFFFFFF ? 0x7FFFFFFF : octet));
}

// Derives the served values of one columns row from the driver's.
int completeColumnRow(BaseStatement* s, CatalogRow* row, std::int32_t arrival)
{
    BaseConnection* c = s->connection;
    const bool odbc2 = catalogOdbc2(s);
    const int rbp = c->optionNumber(OPT_REPORTBINARYPRECISION) != 0 ? 1 : 0;
    if (row->cell(3).isNull() && row->setText(3, KO_W("")) != 0)
        return 1;
    if (row->cell(5).isNull() && row->setText(5, KO_W("")) != 0)
        return 1;
    SQLSMALLINT type = static_cast<SQLSMALLINT>(row->cell(4).number);
    std::uint32_t size = static_cast<std::uint32_t>(row->cell(6).number);
    const std::int32_t bufferLength = row->cell(7).number;
    const SQLSMALLINT digits = static_cast<SQLSMALLINT>(row->cell(8).number);
    const SQLSMALLINT radix = static_cast<SQLSMALLINT>(row->cell(9).number);
    std::int64_t octet = row->cell(15).isNull() ? (isCharOrBinary(type) ? static_cast<std::int64_t>(size) : -1)
                                                 : row->cell(15).number;
    // Long VARCHAR columns become LONGVARCHAR; long columns get a minimum
    // size: the rule every description of a column follows.
    std::uint64_t described = size;
    c->describedForm(&type, &described, &octet);
    size = static_cast<std::uint32_t>(described);
    // The connection may report a wide character column of this type as narrow.
    if ((type == SQL_WCHAR || type == SQL_WVARCHAR) && c->determineWTypeHandlingForCharType(0, row->cell(5).text) == 0)
        type = type == SQL_WCHAR ? SQL_CHAR : SQL_VARCHAR;
    row->setNumber(4, odbc2 && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP ? type - 82 : type);
    const std::int64_t precision = c->deducePrecision(type, size, row->cell(5).text, 2, rbp);
    row->setNumber(6, static_cast<std::int32_t>(precision > 0x7FFFFFFF ? 0x7FFFFFFF : precision));
    const std::int64_t length = deduceLength(type, isCharOrBinary(type) && octet >= 0 ? octet : size, digits, bufferLength);
    row->setNumber(7, static_cast<std::int32_t>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length));
    setDerivedTypeCells(row, 8, type, digits, radix, rbp, octet);
    if (row->cell(16).isNull() || row->cell(16).number == 0)
        row->setNumber(16, arrival);
    if (row->cell(17).isNull()) {
        const std::int32_t nullable = row->cell(10).number;
        if (row->setText(17, nullable == 0 ? KO_W("NO") : (nullable == 1 ? KO_W("YES") : KO_W(""))) != 0)
            return 1;
    }
    return 0;
}

// The service's extra columns of a catalog answer (at most 127) and the
// type each is read in, taken once per set: the set keeps them across resumes.
int extraColumnTypes(BaseStatement* s, CatalogResultSet* set, DataDictionaryType kind, const std::uint16_t** extended)
{
    const std::uint16_t* columns = s->hooks->getCatalogExtendedColumns(kind);
    *extended = columns;
    std::uint16_t extra = columns != nullptr ? columns[0] : 0;
    if (extra > 127)
        extra = 127;
    if (extra == 0 || set->extraTypes != nullptr)
        return 0;
    set->extraTypes = new (std::nothrow) SQLSMALLINT[extra];
    if (set->extraTypes == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    for (std::uint16_t i = 0; i < extra; ++i) {
        const std::uint16_t number = columns[i + 1];
        const BaseRecord* rec = number <= s->prepFindings().numResultCols ? s->ird->getRecord(number) : nullptr;
        set->extraTypes[i] = rec != nullptr ? rec->type : SQL_VARCHAR;
    }
    set->extraCount = extra;
    return 0;
}

// The driver's description of its extra columns, copied aside before the
// driver's part closes (a scratch row descriptor the set owns).
int describeExtended(BaseStatement* s, CatalogResultSet* set, const std::uint16_t* extended)
{
    if (set->extraCount == 0 || extended == nullptr || set->extendedIrd != nullptr)
        return 0;
    BaseIRD* scratch = nullptr;
    if (s->hooks->allocIRD(&scratch) != 0)
        return 1;
    set->extendedIrd = scratch;
    if (scratch->setCount(set->extraCount) != 0)
        return 1;
    for (std::uint16_t i = 1; i <= set->extraCount; ++i) {
        const BaseRecord* from = s->ird->getRecord(extended[i]);
        if (from != nullptr && scratch->getRecord(i)->copy(from) != 0)
            return 1;
    }
    return 0;
}

// Result columns 19 and on described from the scratch copies, character
// columns in the connection's wide code page; the scratch descriptor goes.
int describeExtendedColumns(BaseStatement* s, CatalogResultSet* set)
{
    if (set->extendedIrd == nullptr)
        return 0;
    for (std::uint16_t i = 1; i <= set->extraCount; ++i) {
        auto* from = static_cast<BaseIRDRecord*>(set->extendedIrd->getRecord(i));
        if (catalogInit(s, static_cast<std::uint16_t>(set->columnCount + i), from, 1) != 0)
            return 1;
    }
    delete set->extendedIrd;
    set->extendedIrd = nullptr;
    return 0;
}

// "%" or "_" anywhere in a given argument (a search the driver's answer
// may not cover), or no argument at all.
bool searchArg(const SQLWCHAR* p, SQLSMALLINT l)
{
    if (p == nullptr)
        return true;
    const KoSize n = l == SQL_NTS ? strLen(W(p)) : static_cast<KoSize>(l < 0 ? 0 : l);
    for (KoSize i = 0; i < n; ++i)
        if (p[i] == '%' || p[i] == '_')
            return true;
    return false;
}

// Whether a columns set already holds a row of the table.
bool hasTable(const CatalogResultSet* set, const KoWChar* const names[3])
{
    for (KoSize i = 0; i < set->rowCount(); ++i) {
        const CatalogRow* r = set->row(i);
        if (sameText(r->cell(0).text, names[0]) && sameText(r->cell(1).text, names[1]) &&
            sameText(r->cell(2).text, names[2]))
            return true;
    }
    return false;
}

// The statement's text that describes one table: SELECT * FROM with the
// catalog where the data source places it and the schema quoted.
int describeText(KoStringW* text, const KoWChar* const names[3], KoWChar quote, const KoWChar* separator,
                 std::uint64_t location)
{
    int rc = text->concat(KO_W("SELECT * FROM "));
    if (location == SQL_CL_START && names[0] != nullptr)
        rc |= text->concat(names[0]) | text->concat(separator);
    if (names[1] != nullptr) {
        if (quote != ' ')
            rc |= text->concat(quote);
        rc |= text->concat(names[1]);
        if (quote != ' ')
            rc |= text->concat(quote);
        rc |= text->concat(KO_W("."));
    }
    rc |= text->concat(names[2] != nullptr ? names[2] : KO_W(""));
    if (location == SQL_CL_END && names[0] != nullptr)
        rc |= text->concat(separator) | text->concat(names[0]);
    return rc != 0 ? 1 : 0;
}

// A compile or column count that goes on: the quote character and the
// step's code on the resume stack, the call returns (*rc its result).
int leaveDescribe(BaseStatement* s, KoWChar quote, KoSize code, Step& step)
{
    int rc = s->pushResume(static_cast<KoSize>(quote));
    if (rc == 0)
        step.leave(code, &rc);
    return rc;
}

// Adds the columns of one table as its prepared description gives them;
// a table that cannot be described adds none and leaves no diagnostic.
// from: kStepFresh, or the step that went on (kStepFallbackCompile,
// kStepFallbackCount); a step that goes on again leaves (step.stepped).
int describeTable(BaseStatement* s, CatalogResultSet* set, const KoWChar* const names[3], KoWChar quote, KoSize from,
                  Step& step)
{
    KoStringW text;
    if (describeText(&text, names, quote, set->fallbackSeparator, set->fallbackLocation) != 0) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    // A result set of its own gives the description a row descriptor; a
    // step that went on has it linked still.
    if (from == kStepFresh && startSet(s, DICT_TABLES, s->connection->tablesColInfo, NUM_FIELDS_TABLES) == nullptr)
        return 1;
    const KoSize mark = s->errorList->getCount();
    s->execKind = KO_EXEC_PREPARED;
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text.getData()), static_cast<std::int64_t>(text.getLength()));
    SQLSMALLINT count = 0;
    bool described = true;
    if (from != kStepFallbackCount) {
        described = s->hooks->prepareCompileW(&sql) == 0;
        if (described && s->resumePending())
            return leaveDescribe(s, quote, kStepFallbackCompile, step);
    }
    described = described && s->getNumResultCols(&count) == 0;
    if (described && s->resumePending())
        return leaveDescribe(s, quote, kStepFallbackCount, step);
    if (!described) {
        s->errorList->trimTo(mark);
        count = 0;
    }
    int rc = 0;
    for (SQLSMALLINT i = 1; i <= count && rc == 0; ++i) {
        const auto* rec = static_cast<const BaseIRDRecord*>(s->ird->getRecord(static_cast<std::uint32_t>(i)));
        CatalogRow* row = nullptr;
        if (rec == nullptr || set->addRow(static_cast<std::uint16_t>(NUM_FIELDS_COLUMNS + set->extraCount), &row) != 0) {
            rc = rec == nullptr ? 0 : 1;
            continue;
        }
        const KoWChar* name = rec->baseColumnName != nullptr && rec->baseColumnName[0] != 0 ? rec->baseColumnName : rec->name;
        const SQLSMALLINT type = rec->type;
        const bool sized = isSqlCharacterOrBinaryOrGUID(type);
        if (row->setText(0, names[0]) != 0 || row->setText(1, names[1]) != 0 || row->setText(2, names[2]) != 0 ||
            row->setText(3, name != nullptr ? name : KO_W("")) != 0 ||
            row->setText(5, rec->typeInfo != nullptr && rec->typeInfo->typeName != nullptr ? rec->typeInfo->typeName : KO_W("")) != 0) {
            rc = 1;
            continue;
        }
        row->setNumber(4, type);
        row->setNumber(6, static_cast<std::int32_t>(sized ? rec->length : rec->precision));
        row->setNumber(7, 0);
        row->setNumber(8, rec->scale);
        row->setNumber(9, 0);
        row->setNumber(10, rec->nullable);
        if (sized)
            row->setNumber(15, static_cast<std::int32_t>(rec->length));
        row->setNumber(16, i);
        if (completeColumnRow(s, row, i) != 0)
            rc = 1;
        else if (!checkColumn(s, row->cell(3).text, set->columnPattern))
            set->dropLastRow();
    }
    if (catalogDriverFetchComplete(s) != 0)
        rc = 1;
    catalogStmtUnlinkW(s);
    s->execKind = KO_EXEC_CATALOG;
    return rc;
}

// Describes the tables found from fallbackNext on (from: the step the
// first of them goes on at); one whose step goes on stops the walk there.
int describeFound(BaseStatement* s, CatalogResultSet* set, KoWChar quote, KoSize from, Step& step)
{
    for (; set->fallbackNext < set->fallbackCount; ++set->fallbackNext, from = kStepFresh) {
        const KoWChar* const* names = set->fallbackNames + 3 * set->fallbackNext;
        if (names[2] == nullptr || (from == kStepFresh && hasTable(set, names)))
            continue;
        const int rc = describeTable(s, set, names, quote, from, step);
        if (rc != 0 || step.stepped)
            return rc;
    }
    return 0;
}

// The tables the nested SQLTables found, read from its set before it goes,
// into the columns set with what the describing texts need.
int collectFound(BaseStatement* s, CatalogResultSet* set, KoWChar* quote)
{
    auto* nested = static_cast<CatalogResultSet*>(s->execRun().catalogArgs);
    const KoSize total = nested->rowCount();
    for (KoSize i = 0; i < 3 * set->fallbackCount; ++i)
        ramFreeC(set->fallbackNames[i]);
    ramFreeC(set->fallbackNames);
    set->fallbackCount = set->fallbackNext = 0;
    set->fallbackNames = static_cast<KoWChar**>(ramAllocC(static_cast<int>(3 * (total == 0 ? 1 : total) * sizeof(KoWChar*))));
    if (set->fallbackNames == nullptr)
        return 1;
    int rc = 0;
    for (std::uint16_t status = 0; rc == 0 && set->fallbackCount < total;) {
        if (nested->fetch(&status) != 0 || status != 0)
            break;
        KoWChar** names = set->fallbackNames + 3 * set->fallbackCount++;
        for (std::uint16_t k = 0; k < 3 && rc == 0; ++k)
            rc = getCharData(s, static_cast<std::uint16_t>(k + 1), &names[k], 1);
    }
    catalogStmtUnlinkW(s);
    *quote = ' ';
    if (rc == 0 && (s->connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, quote) != 0 ||
                    catalogInfoNumber(s, SQL_CATALOG_LOCATION, &set->fallbackLocation) != 0))
        rc = 1;
    if (rc == 0) {
        KoInfoAnswer answer;
        if (s->connection->getInfo(SQL_CATALOG_NAME_SEPARATOR, &answer) != 0)
            rc = 1;
        else if (answer.text != nullptr)
            for (KoSize i = 0; i < 128 && answer.text[i] != 0; ++i)
                set->fallbackSeparator[i] = answer.text[i];
    }
    if (*quote == 0)
        *quote = ' ';
    return rc;
}

// The columns of the tables that SQLTables finds, for a driver whose
// columns answer may leave some out: each table not in the answer is
// described by preparing a SELECT of all its columns.  Steps that go on:
// kStepFallbackTables, kStepFallbackCompile and kStepFallbackCount.
int describeFallback(BaseStatement* s, CatalogResultSet* set, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc,
                     SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3, Step& step)
{
    if (step.code == kStepFallbackCompile || step.code == kStepFallbackCount) {
        KoSize quote = ' ';
        if (s->popResume(&quote) != 0)
            return 1;
        return describeFound(s, set, static_cast<KoWChar>(quote), step.code, step);
    }
    if (s->hooks->SQLTablesInternalW(c, l1, sc, l2, t, l3, nullptr, 0, 1) != 0)
        return 1;
    int rc = 0;
    if (step.leave(kStepFallbackTables, &rc))
        return rc;
    KoWChar quote = ' ';
    if (collectFound(s, set, &quote) != 0)
        return 1;
    return describeFound(s, set, quote, kStepFresh, step);
}

// The description (the driver's extra columns after the eighteen) and the
// order by table and ordinal position.
int finishColumns(BaseStatement* s, CatalogResultSet* set)
{
    static const CatalogKey keys[] = {
        {0, KO_KEY_CODE_POINTS}, {1, KO_KEY_CODE_POINTS}, {2, KO_KEY_CODE_POINTS}, {16, KO_KEY_NUMBER}};
    if (describeSet(s, set, 0) != 0 || describeExtendedColumns(s, set) != 0)
        return 1;
    set->sortRows(keys, 4, false);
    return catalogDriverExecuted(s);
}

int columns(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,
            SQLWCHAR* col, SQLSMALLINT l4)
{
    Step step(s);
    CatalogResultSet* set = nullptr;
    if (step.code == kStepFallbackTables || step.code == kStepFallbackCompile || step.code == kStepFallbackCount) {
        // The nested table enumeration of the fallback, or the description
        // of a table, goes on.
        if ((set = resumedSet(s, DICT_COLUMNS)) == nullptr ||
            describeFallback(s, set, c, l1, sc, l2, t, l3, step) != 0)
            return 1;
        if (step.stepped)
            return 0;
        return finishColumns(s, set);
    }
    set = resumeOrStart(s, step, {DICT_COLUMNS, s->connection->columnsColInfo, NUM_FIELDS_COLUMNS},
                        {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName},
                         {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName, &CatalogResultSet::schemaPattern},
                         {t, l3, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::tableName, &CatalogResultSet::tablePattern},
                         {col, l4, SQL_MAX_COLUMN_NAME_LEN, &CatalogResultSet::columnName, &CatalogResultSet::columnPattern}});
    if (set == nullptr)
        return 1;
    if (step.code != kStepDriverFetch) {
        if (catalogCallHook(s, [](BaseStatement* st, void*) { return st->hooks->executeColumns(); }, nullptr) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepHook, &rc))
            return rc;
        if (s->prepFindings().numResultCols != 0 && s->prepFindings().numResultCols < NUM_FIELDS_COLUMNS) {
            *addOdbcError(ODBC_HY000, KO_MSG_SERVICE_DATA) << "Columns answer with too few columns";
            return 1;
        }
    }
    // The driver's extra columns follow the eighteen.
    const std::uint16_t* extended = nullptr;
    if (extraColumnTypes(s, set, DICT_COLUMNS, &extended) != 0)
        return 1;
    const std::uint16_t extra = set->extraCount;
    const std::uint16_t cells = static_cast<std::uint16_t>(NUM_FIELDS_COLUMNS + extra);
    for (;;) {
        unsigned short end = 0;
        if (s->hooks->fetchRow(&end) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepDriverFetch, &rc))
            return rc;
        if (end != 0)
            break;
        CatalogRow* row = nullptr;
        if (set->addRow(cells, &row) != 0)
            return 1;
        for (std::uint16_t i = 0; i < NUM_FIELDS_COLUMNS; ++i)
            if (i != 13 && i != 14 && catalogCopyData(s, static_cast<std::uint16_t>(i + 1), set->columnInfo[i].sqlType, row, i) != 0)
                return 1;
        for (std::uint16_t i = 0; i < extra; ++i)
            if (catalogCopyExtended(s, extended[i + 1], set->extraTypes[i], row,
                                    static_cast<std::uint16_t>(NUM_FIELDS_COLUMNS + i)) != 0)
                return 1;
        // Ordinal positions the driver left out count in arrival order per table.
        const int newGroup = keepGroupNames(set, row);
        if (newGroup < 0)
            return 1;
        if (newGroup > 0)
            set->groupRows = 0;
        ++set->groupRows;
        if (completeColumnRow(s, row, set->groupRows) != 0)
            return 1;
        if (!checkColumn(s, row->cell(1).text, set->schemaPattern) || !checkColumn(s, row->cell(2).text, set->tablePattern) ||
            !checkColumn(s, row->cell(3).text, set->columnPattern))
            set->dropLastRow();
    }
    if (describeExtended(s, set, extended) != 0)
        return 1;
    if (catalogDriverFetchComplete(s) != 0)
        return 1;
    // A driver whose answer may be incomplete: the tables SQLTables finds are
    // described too, unless the arguments ask for a catalog or schema list.
    const bool lists = (isPercentArg(c, l1) && isEmptyArg(sc, l2) && isEmptyArg(t, l3)) ||
                       (isEmptyArg(c, l1) && isPercentArg(sc, l2) && isEmptyArg(t, l3));
    if (s->connection->settings().declarations.columnsMayBeIncomplete && !lists) {
        std::uint64_t schemas = 0;
        if (catalogInfoNumber(s, SQL_MAX_SCHEMA_NAME_LEN, &schemas) != 0)
            return 1;
        if (set->rowCount() == 0 || searchArg(t, l3) || (schemas != 0 && searchArg(sc, l2))) {
            if (describeFallback(s, set, c, l1, sc, l2, t, l3, step) != 0)
                return 1;
            if (step.stepped)
                return 0;
        }
    }
    return finishColumns(s, set);
}

// ---- keys ----

int primaryKeys(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* t,
                SQLSMALLINT l3)
{
    Step step(s);
    CatalogResultSet* set = resumeOrStart(s, step, {DICT_PRIMARY_KEYS, BASE_PRIMARY_COL_INFO, NUM_FIELDS_PRIMARY},
                                          {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName},
                                           {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName},
                                           {t, l3, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::tableName}},
                                          0, [t] { return requireArg(t); });
    if (set == nullptr)
        return 1;
    if (step.code != kStepDriverFetch) {
        if (catalogCallHook(s, [](BaseStatement* st, void*) { return st->hooks->executePrimary(); }, nullptr) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepHook, &rc))
            return rc;
    }
    const IdentityMap map(NUM_FIELDS_PRIMARY);
    if (loadRows(s, set, NUM_FIELDS_PRIMARY, map.v, NUM_FIELDS_PRIMARY, nullptr, step) != 0)
        return 1;
    if (step.stepped)
        return 0;
    static const CatalogKey keys[] = {
        {0, KO_KEY_CODE_POINTS}, {1, KO_KEY_CODE_POINTS}, {2, KO_KEY_CODE_POINTS}, {4, KO_KEY_NUMBER}};
    return finishSet(s, set, keys, 4, false, 0);
}

int foreignRowRules(BaseStatement* s, CatalogResultSet*, CatalogRow* row)
{
    // ODBC 2 knows no NO ACTION: it reads as RESTRICT.  ODBC 3 names a
    // delete that is refused NO ACTION, whichever the data source reports.
    const bool odbc2 = catalogOdbc2(s);
    CatalogCell& del = row->cell(10);
    if (!del.isNull() && (del.number == SQL_RESTRICT || del.number == SQL_NO_ACTION))
        del.number = odbc2 ? SQL_RESTRICT : SQL_NO_ACTION;
    CatalogCell& update = row->cell(9);
    if (odbc2 && !update.isNull() && update.number == SQL_NO_ACTION)
        update.number = SQL_RESTRICT;
    return 1;
}

int foreignKeys(BaseStatement* s, SQLWCHAR* pc, SQLSMALLINT l1, SQLWCHAR* ps, SQLSMALLINT l2, SQLWCHAR* pt,
                SQLSMALLINT l3, SQLWCHAR* fc, SQLSMALLINT l4, SQLWCHAR* fs, SQLSMALLINT l5, SQLWCHAR* ft,
                SQLSMALLINT l6)
{
    Step step(s);
    CatalogResultSet* set = resumeOrStart(s, step, {DICT_FOREIGN_KEYS, BASE_FOREIGN_COL_INFO, NUM_FIELDS_FOREIGN},
                                          {{pc, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::pkCatalogName},
                                           {ps, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::pkSchemaName},
                                           {pt, l3, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::pkTableName},
                                           {fc, l4, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::fkCatalogName},
                                           {fs, l5, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::fkSchemaName},
                                           {ft, l6, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::fkTableName}});
    if (set == nullptr)
        return 1;
    if (set->pkTableName != nullptr || set->fkTableName != nullptr) {
        if (step.code != kStepDriverFetch) {
            if (catalogCallHook(s, [](BaseStatement* st, void*) { return st->hooks->executeForeign(); }, nullptr) != 0)
                return 1;
            int rc = 0;
            if (step.leave(kStepHook, &rc))
                return rc;
        }
        const IdentityMap map(NUM_FIELDS_FOREIGN);
        if (loadRows(s, set, NUM_FIELDS_FOREIGN, map.v, NUM_FIELDS_FOREIGN, foreignRowRules, step) != 0)
            return 1;
        if (step.stepped)
            return 0;
    }
    // Exported keys by the referencing table, imported ones by the referenced.
    static const CatalogKey byForeign[] = {{4, KO_KEY_CODE_POINTS}, {5, KO_KEY_CODE_POINTS}, {6, KO_KEY_CODE_POINTS},
                                           {11, KO_KEY_CODE_POINTS}, {8, KO_KEY_NUMBER}};
    static const CatalogKey byPrimary[] = {{0, KO_KEY_CODE_POINTS}, {1, KO_KEY_CODE_POINTS}, {2, KO_KEY_CODE_POINTS},
                                           {11, KO_KEY_CODE_POINTS}, {8, KO_KEY_NUMBER}};
    const bool importedOnly = set->pkTableName == nullptr && set->fkTableName != nullptr;
    return finishSet(s, set, importedOnly ? byPrimary : byForeign, 5, false, 0);
}

// ---- special columns and statistics ----

// Drops the nested result sets above below (catalogStmtUnlinkW); each gives
// the statement its row descriptor back.
void popNested(BaseStatement* s, CatalogResultSet* below)
{
    while (s->execRun().catalogArgs != nullptr && s->execRun().catalogArgs != below)
        catalogStmtUnlinkW(s);
}

// Both names given and equal.
bool sameName(const KoWChar* a, const KoWChar* b)
{
    return a != nullptr && b != nullptr && strEqual(a, b);
}

// The best row identifier built from the unique indexes that SQLStatistics
// reports, described by SQLColumns; only the first index whose columns all
// qualify is kept.  Each nested call runs on s on top of set.
int specialFromIndex(BaseStatement* s, CatalogResultSet* set, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc,
                     SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3, SQLUSMALLINT nullable, Step& step)
{
    // Candidates: index name in cell 8 (beyond the result's columns), column name in cell 1.
    const std::uint16_t kIndexCell = NUM_FIELDS_SPECIAL;
    const std::uint16_t cells = NUM_FIELDS_SPECIAL + 1;
    int rc = 0;
    if (step.code != kStepNestedColumns) {
        if (s->hooks->SQLStatisticsInternalW(c, l1, sc, l2, t, l3, SQL_INDEX_UNIQUE, 0, 1) != 0)
            return 1;
        if (step.leave(kStepNestedStatistics, &rc))
            return rc;
        auto* stats = static_cast<CatalogResultSet*>(s->execRun().catalogArgs);
        for (KoSize i = 0; i < stats->rowCount(); ++i) {
            const CatalogRow* r = stats->row(i);
            if (r->cell(5).isNull())
                continue;  // the table's own row
            CatalogRow* row = nullptr;
            if (set->addRow(cells, &row) != 0 || row->setText(kIndexCell, r->cell(5).text) != 0 ||
                row->setText(1, r->cell(8).text) != 0) {
                popNested(s, set);
                return 1;
            }
            row->setNumber(0, SQL_SCOPE_SESSION);
        }
        popNested(s, set);
        if (set->rowCount() == 0)
            return 0;
    }
    if (s->hooks->SQLColumnsInternalW(c, l1, sc, l2, t, l3, nullptr, 0) != 0)
        return 1;
    if (step.leave(kStepNestedColumns, &rc))
        return rc;
    auto* described = static_cast<CatalogResultSet*>(s->execRun().catalogArgs);
    for (KoSize k = 0; k < described->rowCount(); ++k) {
        const CatalogRow* col = described->row(k);
        const KoWChar* name = col->cell(3).text;
        for (KoSize i = 0; i < set->rowCount(); ++i) {
            CatalogRow* row = set->row(i);
            if (!sameName(row->cell(1).text, name))
                continue;
            row->setNumber(2, col->cell(4).number);
            if (row->setText(3, col->cell(5).text) != 0) {
                popNested(s, set);
                return 1;
            }
            for (std::uint16_t from = 6, to = 4; to <= 6; ++from, ++to) {
                if (col->cell(from).isNull())
                    row->setNull(to);
                else
                    row->setNumber(to, col->cell(from).number);
            }
            row->setNumber(7, SQL_PC_NOT_PSEUDO);
            // A nullable column cannot single out a row when NULLs are not wanted.
            const bool columnNullable = col->cell(10).isNull() || col->cell(10).number != SQL_NO_NULLS;
            if (nullable != SQL_NULLABLE && columnNullable) {
                for (KoSize j = 0; j < set->rowCount(); ++j)
                    if (sameName(set->row(j)->cell(kIndexCell).text, row->cell(kIndexCell).text))
                        set->row(j)->setNull(1);
            }
        }
    }
    popNested(s, set);
    // The first index with a described column; only its described columns stay.
    const KoWChar* chosen = nullptr;
    for (KoSize i = 0; i < set->rowCount() && chosen == nullptr; ++i)
        if (!set->row(i)->cell(1).isNull() && !set->row(i)->cell(3).isNull())
            chosen = set->row(i)->cell(kIndexCell).text;
    KoWChar* keep = chosen != nullptr ? koDupTextW(chosen, static_cast<long>(strLen(chosen))) : nullptr;
    if (chosen != nullptr && keep == nullptr)
        return 1;
    for (KoSize i = set->rowCount(); i > 0; --i) {
        const CatalogRow* row = set->row(i - 1);
        if (keep == nullptr || row->cell(1).isNull() || row->cell(3).isNull() ||
            !sameName(row->cell(kIndexCell).text, keep)) {
            set->moveRowToEnd(i - 1);
            set->dropLastRow();
        }
    }
    ramFreeC(keep);
    for (KoSize i = 0; i < set->rowCount(); ++i)
        set->row(i)->setNull(kIndexCell);
    return 0;
}

namespace {

// A row of the driver's best row identifier describes its column as
// SQLColumns and a query over it do: the long type by the thresholds, the
// minimum long sizes on COLUMN_SIZE and on BUFFER_LENGTH (the octets).
int completeSpecialRow(BaseStatement* s, CatalogResultSet*, CatalogRow* row)
{
    if (row->cell(2).isNull() || row->cell(4).isNull())
        return 1;
    SQLSMALLINT type = static_cast<SQLSMALLINT>(row->cell(2).number);
    std::uint64_t size = row->cell(4).number < 0 ? 0 : static_cast<std::uint64_t>(row->cell(4).number);
    std::int64_t octets = row->cell(5).isNull() ? -1 : row->cell(5).number;
    s->connection->describedForm(&type, &size, &octets);
    row->setNumber(2, type);
    row->setNumber(4, static_cast<std::int32_t>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    if (octets >= 0)
        row->setNumber(5, static_cast<std::int32_t>(octets > 0x7FFFFFFF ? 0x7FFFFFFF : octets));
    return 1;
}

} // namespace

int specialColumns(BaseStatement* s, SQLUSMALLINT type, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2,
                   SQLWCHAR* t, SQLSMALLINT l3, SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    Step step(s);
    CatalogResultSet* set = nullptr;
    static const CatalogKey keys[] = {{0, KO_KEY_NUMBER}};
    // The option asks the driver nothing: the best row identifier comes from
    // the first unique index.
    const bool fromIndex = (static_cast<std::uint64_t>(s->connection->optionNumber(OPT_WORKAROUNDS)) & KO_WA1_SPECIAL_COLUMNS_FROM_INDEX) != 0;
    // The nested statistics and columns calls' steps: the special-columns
    // set lies below their sets.
    set = resumeOrStart(
        s, step, {DICT_SPECIAL_COLUMNS, BASE_SPECIAL_COL_INFO, NUM_FIELDS_SPECIAL, kStepNestedColumns},
        {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName},
         {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName},
         {t, l3, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::tableName}},
        fromIndex ? kOwnTwin : -1,
        [type, t] {
            if (type != SQL_BEST_ROWID && type != SQL_ROWVER) {
                addOdbcError(ODBC_HY000);
                return 1;
            }
            return requireArg(t);
        },
        [type, scope, nullable](CatalogResultSet* fresh) {
            fresh->identifierType = type;
            fresh->scope = scope;
            fresh->nullable = nullable;
            return 0;
        });
    if (set == nullptr)
        return 1;
    type = set->identifierType;
    nullable = set->nullable;
    bool index = fromIndex || step.code == kStepNestedStatistics || step.code == kStepNestedColumns;
    if (!index && step.code != kStepDriverFetch) {
        unsigned short noRows = 0;
        struct Ctx { unsigned short* noRows; } ctx{&noRows};
        if (catalogCallHook(s, [](BaseStatement* st, void* p) { return st->hooks->executeSpecial(static_cast<Ctx*>(p)->noRows); },
                            &ctx) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepHook, &rc))
            return rc;
        // The driver made no request: the best row identifier is built from
        // the unique indexes; a row version has no rows.
        index = noRows != 0;
        if (index && set->twinLinked) {
            correctCatalogCodePages(s);
            catalogStmtUnlink(s);
            set->twinLinked = false;
        }
    }
    if (index) {
        if (type == SQL_BEST_ROWID && specialFromIndex(s, set, c, l1, sc, l2, t, l3, nullable, step) != 0)
            return 1;
        if (step.stepped)
            return 0;
        return finishSet(s, set, keys, 1, false, -1);
    }
    const IdentityMap map(NUM_FIELDS_SPECIAL);
    if (loadRows(s, set, NUM_FIELDS_SPECIAL, map.v, NUM_FIELDS_SPECIAL, completeSpecialRow, step) != 0)
        return 1;
    if (step.stepped)
        return 0;
    // Dates and times by their ODBC 2 numbers for an ODBC 2 application.
    if (catalogOdbc2(s))
        for (KoSize i = 0; i < set->rowCount(); ++i) {
            CatalogCell& dataType = set->row(i)->cell(2);
            if (!dataType.isNull() && dataType.number >= SQL_TYPE_DATE && dataType.number <= SQL_TYPE_TIMESTAMP)
                dataType.number -= SQL_TYPE_DATE - SQL_DATE;
        }
    return finishSet(s, set, keys, 1, false, -1);
}

int statisticsRowValid(BaseStatement*, CatalogResultSet* set, CatalogRow* row)
{
    const bool tableRow = !row->cell(6).isNull() && row->cell(6).number == SQL_TABLE_STAT;
    // Whether the driver gave the table's own row is judged on all it
    // delivered, the rows the filter drops included.
    if (tableRow)
        set->tableStatSeen = true;
    else if (!set->tableStatSeen && keepGroupNames(set, row) < 0)
        return -1;
    // Only unique indexes (and the table's own row) when asked for.
    if (set->unique == SQL_INDEX_UNIQUE && !row->cell(3).isNull() && row->cell(3).number != 0 && !tableRow)
        return 0;
    return 1;
}

// internal: 1 when the special-columns construction asks (handed to the hook).
int statisticsInternal(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* t,
                       SQLSMALLINT l3, SQLUSMALLINT unique, int internal)
{
    std::uint64_t collation = 0;
    if (catalogInfoNumber(s, SQL_NULL_COLLATION, &collation) != 0)
        return 1;
    Step step(s);
    CatalogResultSet* set = resumeOrStart(
        s, step, {DICT_STATISTICS, BASE_STATISTICS_COL_INFO, NUM_FIELDS_STATISTICS},
        {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName},
         {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName},
         {t, l3, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::tableName}},
        0, NoCheck{}, [t, unique](CatalogResultSet* fresh) {
            if (requireArg(t) != 0)
                return 1;
            if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
                addOdbcError(ODBC_HY000);
                return 1;
            }
            fresh->unique = unique;
            return 0;
        });
    if (set == nullptr)
        return 1;
    if (step.code != kStepDriverFetch) {
        if (catalogCallHook(s, [](BaseStatement* st, void* p) { return st->hooks->executeStatistics(*static_cast<int*>(p)); },
                            &internal) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepHook, &rc))
            return rc;
    }
    const IdentityMap map(NUM_FIELDS_STATISTICS);
    if (loadRows(s, set, NUM_FIELDS_STATISTICS, map.v, NUM_FIELDS_STATISTICS, statisticsRowValid, step) != 0)
        return 1;
    if (step.stepped)
        return 0;
    // A statistics result always holds the table's own row: when the driver
    // delivered rows without one (kept by the filter or not), it is made
    // from the names of the last row delivered.
    if (!set->tableStatSeen && set->groupStarted) {
        CatalogRow* row = nullptr;
        if (set->addRow(NUM_FIELDS_STATISTICS, &row) != 0 || row->setText(0, set->groupNames[0]) != 0 ||
            row->setText(1, set->groupNames[1]) != 0 || row->setText(2, set->groupNames[2]) != 0)
            return 1;
        row->setNumber(6, SQL_TABLE_STAT);
    }
    // NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME, ORDINAL_POSITION: the
    // table's own row (NULL NON_UNIQUE) first, then placed where the data
    // source sorts NULLs.
    static const CatalogKey keys[] = {{3, KO_KEY_NUMBER}, {6, KO_KEY_NUMBER}, {4, KO_KEY_CODE_POINTS},
                                      {5, KO_KEY_CODE_POINTS}, {7, KO_KEY_NUMBER}};
    if (catalogDriverFetchComplete(s) != 0 || describeSet(s, set, 0) != 0)
        return 1;
    set->sortRows(keys, 5, false);
    catalogPlaceTableRow(set, collation);
    return catalogDriverExecuted(s);
}

int statistics(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* t,
               SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT, int internal)
{
    return statisticsInternal(s, c, l1, sc, l2, t, l3, unique, internal);
}

// ---- privileges ----

// A privilege "ALL" becomes SELECT and one copy of the row per further privilege.
int expandAll(CatalogResultSet* set, CatalogRow* row, std::uint16_t privilegeCell, const KoWChar* const* more,
              unsigned moreCount)
{
    const KoWChar* p = row->cell(privilegeCell).text;
    if (p == nullptr || !strEqual(p, KO_W("ALL")))
        return 1;
    if (row->setText(privilegeCell, KO_W("SELECT")) != 0)
        return -1;
    for (unsigned k = 0; k < moreCount; ++k) {
        CatalogRow* copy = nullptr;
        if (set->addRow(row->count, &copy) != 0)
            return -1;
        for (std::uint16_t i = 0; i < row->count; ++i) {
            const CatalogCell& cell = row->cell(i);
            if (i == privilegeCell) {
                if (copy->setText(i, more[k]) != 0)
                    return -1;
            } else if (cell.kind == 1) {
                if (copy->setText(i, cell.text) != 0)
                    return -1;
            } else if (cell.kind == 2) {
                copy->setNumber(i, cell.number);
            }
        }
    }
    return 1;
}

int tablePrivRow(BaseStatement* s, CatalogResultSet* set, CatalogRow* row)
{
    if (!checkColumn(s, row->cell(1).text, set->schemaPattern) || !checkColumn(s, row->cell(2).text, set->tablePattern))
        return 0;
    static const KoWChar* const more[] = {KO_W("INSERT"), KO_W("UPDATE"), KO_W("REFERENCES"), KO_W("DELETE")};
    // The expanded rows go after this one; this row stays where it is.
    return expandAll(set, row, 5, more, 4);
}

int columnPrivRow(BaseStatement* s, CatalogResultSet* set, CatalogRow* row)
{
    if (!checkColumn(s, row->cell(3).text, set->columnPattern))
        return 0;
    const KoWChar* schema = row->cell(1).text;
    const KoWChar* grantee = row->cell(5).text;
    if (schema != nullptr && grantee != nullptr && strEqual(schema, grantee) && row->setText(4, KO_W("_SYSTEM")) != 0)
        return -1;
    static const KoWChar* const more[] = {KO_W("INSERT"), KO_W("UPDATE"), KO_W("REFERENCES")};
    return expandAll(set, row, 6, more, 3);
}

int tablePrivileges(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* t,
                    SQLSMALLINT l3)
{
    Step step(s);
    CatalogResultSet* set = resumeOrStart(
        s, step, {DICT_TABLE_PRIVILEGES, BASE_TABLEPRIV_COL_INFO, NUM_FIELDS_TABLEPRIV},
        {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName},
         {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName, &CatalogResultSet::schemaPattern},
         {t, l3, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::tableName, &CatalogResultSet::tablePattern}});
    if (set == nullptr)
        return 1;
    const IdentityMap map(NUM_FIELDS_TABLEPRIV);
    if (hookAndRows(s, step, set, [](BaseStatement* st, void*) { return st->hooks->executeTablePriv(); },
                    NUM_FIELDS_TABLEPRIV, map.v, NUM_FIELDS_TABLEPRIV, tablePrivRow) != 0)
        return 1;
    if (step.stepped)
        return 0;
    static const CatalogKey keys[] = {{0, KO_KEY_CODE_POINTS}, {1, KO_KEY_CODE_POINTS}, {2, KO_KEY_CODE_POINTS},
                                      {5, KO_KEY_CODE_POINTS}, {4, KO_KEY_CODE_POINTS}};
    return finishSet(s, set, keys, 5, false, 0);
}

int columnPrivileges(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* t,
                     SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4)
{
    Step step(s);
    CatalogResultSet* set = resumeOrStart(
        s, step, {DICT_COLUMN_PRIVILEGES, BASE_COLPRIV_COL_INFO, NUM_FIELDS_COLPRIV},
        {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName},
         {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName},
         {t, l3, SQL_MAX_TABLE_NAME_LEN, &CatalogResultSet::tableName},
         {col, l4, SQL_MAX_COLUMN_NAME_LEN, &CatalogResultSet::columnName, &CatalogResultSet::columnPattern}},
        0, [t] { return requireArg(t); });
    if (set == nullptr)
        return 1;
    const IdentityMap map(NUM_FIELDS_COLPRIV);
    if (hookAndRows(s, step, set, [](BaseStatement* st, void*) { return st->hooks->executeColPriv(); },
                    NUM_FIELDS_COLPRIV, map.v, NUM_FIELDS_COLPRIV, columnPrivRow) != 0)
        return 1;
    if (step.stepped)
        return 0;
    static const CatalogKey keys[] = {{0, KO_KEY_CODE_POINTS}, {1, KO_KEY_CODE_POINTS}, {2, KO_KEY_CODE_POINTS},
                                      {3, KO_KEY_CODE_POINTS}, {6, KO_KEY_CODE_POINTS}, {5, KO_KEY_CODE_POINTS}};
    return finishSet(s, set, keys, 6, false, 0);
}

const KoCatalogFunctions kFunctions = {
    catalogPreamble, tables, columns, columnPrivileges, tablePrivileges, primaryKeys, foreignKeys,
    procedures, procedureColumns, specialColumns, statistics, typeInfo,
};

} // namespace catframe

void koInstallCatalogFunctions() { koCatalogFunctions = &catframe::kFunctions; }
