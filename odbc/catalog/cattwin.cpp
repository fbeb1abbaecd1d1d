// The 8-bit road of the catalog functions, for a connection whose catalog
// hooks take 8-bit text: the twins that carry the arguments in the
// connection's 8-bit code page, their stack, the driver's 8-bit text read
// as UTF-16, and the description helpers both roads share.
#include <cstring>
#include <new>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/catalog/catalog.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtfetch.h"

bool catalogEightBit(const BaseStatement* s) { return s->connection->settings().declarations.eightBitCatalog; }

// The page the twins' arguments are converted to. A statement without fetch extras gets UTF-8, and
// so does one whose context is of the UTF-8 kind. Only for other kinds is the context's
// application code page asked for.
std::int64_t catalogEightBitPage(BaseStatement* s)
{
    KoFetchExtras* x = fetchExtras(s);
    if (x == nullptr)
        return KO_PAGE_UTF8;
    return x->context.getCodePageKind() == KO_CPKIND_UTF8 ? KO_PAGE_UTF8 : x->context.getAppCodePage();
}

std::int64_t catalogDriverTextPage(BaseStatement* s)
{
    // Only a positive value overrides the page; zero or a negative one falls back to the page used
    // for the arguments. Text read from the driver can therefore be in a different page from the
    // arguments sent to it.
    const std::int64_t own = static_cast<std::int64_t>(s->stmtNames().attr1064);
    return own > 0 ? own : catalogEightBitPage(s);
}

// Here UTF-8 wins over the statement's own page, the reverse of catalogDriverTextPage: attr1064
// counts only when the argument page is not UTF-8.
std::int64_t catalogDescribedPage(BaseStatement* s)
{
    const std::int64_t eightBit = catalogEightBitPage(s);
    return eightBit == KO_PAGE_UTF8 ? KO_PAGE_UTF8 : catalogDriverTextPage(s);
}

// ---- the twin ----

CatalogTwinSet::CatalogTwinSet(BaseStatement* s, DataDictionaryType kind) : statement(s), dictionaryType(kind) {}

CatalogTwinSet::~CatalogTwinSet()
{
    // The twin owns each of these converted copies, tableTypes included, though that one is filled
    // separately by catalogTwinTypes.
    for (unsigned char* p : {catalogName, schemaName, tableName, columnName, procedureName, catalogPattern,
                             schemaPattern, tablePattern, columnPattern, procedurePattern, pkCatalogName,
                             pkSchemaName, pkTableName, fkCatalogName, fkSchemaName, fkTableName, tableTypes})
        ramFreeC(p);
    // Deleting a twin deletes whatever is still linked below it, so a twin that is popped alone
    // must have next cleared first.
    delete next;
}

// The end of the rows is told through status, not through the return value, which is 1 only for
// the refused columns twin. With rowCount 2, two calls give status 0, and the third gives status 1
// and leaves currentRow at 2.
int CatalogTwinSet::fetch(std::uint16_t* status)
{
    // The columns twin walks no tables: only its UTF-16 set does.
    if (dictionaryType == DICT_COLUMNS) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    if (currentRow < rowCount) {
        ++currentRow;
        *status = 0;
    } else {
        *status = 1;
    }
    return 0;
}

int CatalogTwinSet::fetchRandom(unsigned long row, std::uint16_t* status)
{
    if (dictionaryType == DICT_COLUMNS) {
        addOdbcError(ODBC_HY000);
        return 1;
    }
    // A row past the end gives status 3 and leaves the position alone. Row 0 passes this test and
    // sets the position before the first row, so the next fetch moves to row 1.
    if (row > rowCount) {
        *status = 3;
        return 0;
    }
    currentRow = static_cast<std::uint32_t>(row);
    *status = 0;
    return 0;
}

int CatalogTwinSet::getData(std::uint16_t, SQLSMALLINT, BaseOutString*)
{
    // The rows are always served by the UTF-16 set.
    addOdbcError(ODBC_HY000);
    return 1;
}

namespace {

// A UTF-16 argument in the 8-bit code page: a new terminated copy, null
// for null.  0, or 1 posted.
int toEightBit(BaseStatement* s, std::int64_t page, const KoWChar* text, unsigned char** out)
{
    *out = nullptr;
    if (text == nullptr)
        return 0;
    KoFetchExtras* x = fetchExtras(s);
    if (x == nullptr)
        return 1;
    std::uint64_t length = 0;
    // SQL_NTS makes the terminator the end of the text, so the caller must pass terminated text.
    // The converted length is dropped: the twin keeps only the pointer.
    return convertFromUTF16(&x->context, text, SQL_NTS, page, out, &length, 4, 1) != 0 ? 1 : 0;
}

// The twin of set with every argument the set holds; linked on success.
CatalogTwinSet* convertArgs(BaseStatement* s, const CatalogResultSet* set)
{
    auto* twin = new (std::nothrow) CatalogTwinSet(s, set->dictionaryType);
    if (twin == nullptr) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
    }
    const std::int64_t page = catalogEightBitPage(s);
    struct Pair {
        const KoWChar* from;
        unsigned char** to;
    };
    // Each target is the address of a member of the twin, so a finished copy belongs to the twin
    // at once. An argument added to both classes needs a pair here and a place in the destructor's
    // list. The table types are not among the pairs; catalogTwinTypes converts them from the
    // caller's text.
    const Pair pairs[] = {
        {set->catalogName, &twin->catalogName},       {set->schemaName, &twin->schemaName},
        {set->tableName, &twin->tableName},           {set->columnName, &twin->columnName},
        {set->procedureName, &twin->procedureName},   {set->catalogPattern, &twin->catalogPattern},
        {set->schemaPattern, &twin->schemaPattern},   {set->tablePattern, &twin->tablePattern},
        {set->columnPattern, &twin->columnPattern},   {set->procedurePattern, &twin->procedurePattern},
        {set->pkCatalogName, &twin->pkCatalogName},   {set->pkSchemaName, &twin->pkSchemaName},
        {set->pkTableName, &twin->pkTableName},       {set->fkCatalogName, &twin->fkCatalogName},
        {set->fkSchemaName, &twin->fkSchemaName},     {set->fkTableName, &twin->fkTableName},
    };
    for (const Pair& p : pairs) {
        if (toEightBit(s, page, p.from, p.to) != 0) {
            // The twin's destructor frees the copies made so far. The twin is not linked yet, so
            // the statement's stack is as it was.
            delete twin;
            return nullptr;
        }
    }
    twin->tableMode = set->tableMode;
    twin->tableTypeFlags = set->tableTypeFlags;
    twin->identifierType = set->identifierType;
    twin->scope = set->scope;
    twin->nullable = set->nullable;
    twin->unique = set->unique;
    twin->dataTypeFilter = set->dataTypeFilter;
    // Linked last, so that a failed conversion cannot leave a half-filled twin on the stack. From
    // here the stack owns the twin and catalogStmtUnlink deletes it; the returned pointer is only
    // for use.
    catalogStmtLink(s, twin);
    return twin;
}

} // namespace

// These named forms all do the same work: the twin's kind comes from set->dictionaryType, not from
// the function that was called.
CatalogTwinSet* convertTableInfo(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertColumnInfo(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertColumnPrivileges(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertTablePrivileges(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertPkeys(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertFkeys(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertProcedureInfo(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertProcCols(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertStatistics(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertSpecial(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }
CatalogTwinSet* convertTypeInfo(BaseStatement* s, const CatalogResultSet* set) { return convertArgs(s, set); }

// Any kind without a case of its own is handled as type information. A null result means that
// nothing was linked.
CatalogTwinSet* catalogConvertArgs(BaseStatement* s, const CatalogResultSet* set)
{
    switch (set->dictionaryType) {
    case DICT_TABLES: return convertTableInfo(s, set);
    case DICT_COLUMNS: return convertColumnInfo(s, set);
    case DICT_COLUMN_PRIVILEGES: return convertColumnPrivileges(s, set);
    case DICT_TABLE_PRIVILEGES: return convertTablePrivileges(s, set);
    case DICT_PRIMARY_KEYS: return convertPkeys(s, set);
    case DICT_FOREIGN_KEYS: return convertFkeys(s, set);
    case DICT_PROCEDURES: return convertProcedureInfo(s, set);
    case DICT_PROCEDURE_COLUMNS: return convertProcCols(s, set);
    case DICT_STATISTICS: return convertStatistics(s, set);
    case DICT_SPECIAL_COLUMNS: return convertSpecial(s, set);
    default: return convertTypeInfo(s, set);
    }
}

int catalogTwinTypes(BaseStatement* s, CatalogTwinSet* twin, const KoWChar* types, SQLSMALLINT length)
{
    // No type list is not a failure: the twin's tableTypes is left as it is.
    if (types == nullptr)
        return 0;
    // SQL_NTS has the text measured; any other negative length counts as 0 and gives an empty
    // string rather than null. A length of 5 takes 5 units and allocates 6, the last for the
    // terminator.
    const KoSize units = length == SQL_NTS ? strLen(types) : static_cast<KoSize>(length < 0 ? 0 : length);
    // A text given with a length need not be terminated, yet toEightBit reads up to a terminator,
    // so it works on this terminated copy.
    KoWChar* copy = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
    if (copy == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    if (units != 0)
        std::memcpy(copy, types, units * sizeof(KoWChar));
    copy[units] = 0;
    const int rc = toEightBit(s, catalogEightBitPage(s), copy, &twin->tableTypes);
    // The copy is only a step on the way and is freed whether or not the conversion succeeded.
    ramFreeC(copy);
    return rc;
}

// ---- the stacks ----

int catalogStmtLink(BaseStatement* s, CatalogTwinSet* twin)
{
    // The old top must be saved in next before setCatalogLink replaces it, or the twins below
    // would be lost.
    twin->next = s->execRun().catalogLink;
    s->setCatalogLink(twin);
    return 0;
}

int catalogStmtUnlink(BaseStatement* s)
{
    BaseCatalogInfo* top = s->execRun().catalogLink;
    if (top == nullptr)
        return 0;
    s->setCatalogLink(top->next);
    // The twin's destructor deletes next. With A on top of B, B has just become the statement's
    // top, and without this line deleting A would free B as well.
    top->next = nullptr;
    delete top;
    return 0;
}

int catalogStmtUnlinkW(BaseStatement* s)
{
    BaseCatalogInfoW* top = s->execRun().catalogArgs;
    if (top == nullptr)
        return 0;
    // Its destructor gives the statement the row descriptor and column
    // count back that the set below it described.
    s->setCatalogArgs(top->next);
    // Detached before the delete, so that the destructor cannot reach through next the set that is
    // now on top.
    top->next = nullptr;
    delete top;
    return 0;
}

// ---- describing ----

void correctCatalogCodePages(BaseStatement* s)
{
    // Descriptor records are counted from 1. Missing records are skipped, and columns that are not
    // character keep their code pages.
    for (std::uint32_t c = 1; c <= s->prepFindings().numResultCols; ++c) {
        auto* rec = static_cast<BaseIRDRecord*>(s->ird->getRecord(c));
        if (rec != nullptr && isSqlCharacter(rec->type)) {
            rec->codePage = KO_PAGE_UTF16LE;
            rec->transferCodePage = KO_PAGE_UTF16LE;
        }
    }
}

// Describes one result column in the statement's row descriptor from source, and may change
// source's name ownership. The result column count is set to the column given, so columns should
// be described in ascending order, the last one leaving the final count.
int catalogInit(BaseStatement* s, std::uint16_t column, BaseIRDRecord* source, int useConnectionCodePage)
{
    if (s->ird->getCount() < column && s->ird->setCount(column) != 0)
        return 1;
    auto* target = static_cast<BaseIRDRecord*>(s->ird->getRecord(column));
    target->dropName();
    // A borrowed name is borrowed again; an owned one moves to the target.
    target->name = source->name;
    // Exactly one record may own the name. After the move source still points to it but only
    // borrows it, so the text lives no longer than the target's hold on it.
    if (source->name != nullptr && source->nameBorrowed == 0) {
        target->nameBorrowed = 0;
        source->nameBorrowed = 1;
    } else {
        target->nameBorrowed = 1;
    }
    // An owned base name must be freed before the pointer is replaced. The new one shares the
    // column name's text and is marked borrowed, so that it is not freed twice.
    if (target->baseColumnName != nullptr && !target->baseColumnNameBorrowed)
        ramFreeC(target->baseColumnName);
    target->baseColumnName = target->name;
    target->baseColumnNameBorrowed = 1;
    target->precision = source->precision;
    if (isSqlCharacter(source->type)) {
        target->codePage = useConnectionCodePage == 0 ? KO_PAGE_UTF16LE : s->widePage();
        // A negative page keeps its sign in codePage, while the transfer page takes its magnitude:
        // -7 would give 7.
        target->transferCodePage = target->codePage < 0 ? -target->codePage : target->codePage;
    }
    // A binary column's size is its length, as a character column's is.
    if (isSqlCharacterOrBinary(source->type))
        target->length = source->length != 0 ? source->length : source->precision;
    else
        target->length = source->precision;
    target->setType(source->type);
    // A source that leaves conciseType at 0 is described by its plain type.
    target->conciseType = source->conciseType != 0 ? source->conciseType : source->type;
    target->octetLength = source->octetLength;
    target->scale = source->scale;
    target->nullable = source->nullable;
    target->attributeFlags = 0;
    target->updatable = SQL_ATTR_READONLY;
    target->searchable = SQL_PRED_NONE;
    // A catalog column is described as a query's column of its type and size is.
    s->describeLongColumn(target);
    s->setResultColumnCount(column);
    s->calcPrecisionAndScale();
    return 0;
}

int catalogRemoveFileNameExtension(BaseStatement* s, KoWChar* name)
{
    if (name == nullptr || !s->connection->settings().declarations.tableNamesAreFileNames)
        return 0;
    KoWChar* dot = nullptr;
    // Looks for the last dot, and the name is then cut there in place: "a.b.dbf" becomes "a.b",
    // and a name without a dot stays whole.
    for (KoWChar* p = name; *p != 0; ++p)
        if (*p == '.')
            dot = p;
    if (dot != nullptr)
        *dot = 0;
    return 0;
}

// ---- reading driver text ----

int getCharData(BaseStatement* s, std::uint16_t column, KoWChar** out, int fromCatalog)
{
    *out = nullptr;
    s->forgetConvertedLength();
    if (fromCatalog != 0) {
        // The nested result set on top of the stack, served from memory.
        BaseCatalogInfoW* set = s->execRun().catalogArgs;
        if (set == nullptr) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        // Room for 1024 units and a terminator.
        KoWChar local[1025];
        SQLLEN length = 0;
        BaseOutString o(local, sizeof local, &length, static_cast<SQLLEN*>(nullptr), static_cast<koCPType>(KO_CPKIND_UTF16));
        int rc;
        {
            // The block limits this object to the getData call, so UTF-16LE is asked for only
            // while the set writes into the local buffer.
            const StatementWidePage utf16(s, KO_PAGE_UTF16LE);
            rc = set->getData(column, SQL_C_WCHAR, &o);
        }
        if (rc != 0)
            return 1;
        // SQL NULL is a success with *out left null, which lets the caller tell it from an empty
        // string.
        if (length == SQL_NULL_DATA)
            return 0;
        // The length is in bytes and is halved to units: 20 bytes give 10 units, while 3000 give
        // 1500, cut to 1024 so that the terminator stays inside the buffer. A negative length
        // other than SQL_NULL_DATA gives an empty string.
        const KoSize units = length < 0 ? 0 : (static_cast<KoSize>(length) / 2 > 1024 ? 1024 : static_cast<KoSize>(length) / 2);
        local[units] = 0;
        *out = ramAllocStrW(local);
        if (*out == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        return 0;
    }
    if (!catalogEightBit(s))
        return catalogReadText(s, column, out);
    // The driver's text is 8-bit, in the statement's code page.
    unsigned char* bytes = nullptr;
    std::int64_t length = 0;
    if (catalogReadBytes(s, column, SQL_C_CHAR, &bytes, &length) != 0)
        return 1;
    // Success without bytes leaves *out null, as SQL NULL does on the nested road.
    if (bytes == nullptr)
        return 0;
    KoFetchExtras* x = fetchExtras(s);
    std::uint64_t units = 0;
    // Missing fetch extras become a failure code instead of an early return, so that the bytes are
    // still freed below.
    const int rc = x == nullptr ? 1
                                : convertToUTF16(&x->context, catalogDriverTextPage(s), bytes, length, out, &units);
    ramFreeC(bytes);
    return rc != 0 ? 1 : 0;
}
