// The frame every catalog function shares: rows, their order, fetch and
// get data from memory, the argument check, the pattern filter, linking
// and describing the result.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/cpconv.h"
#include "core/mbchar.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/catalog/catalog.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/catalog/catmsgno.h"
#include "odbc/conn/conninfo.h"
#include "odbc/conn/workarounds.h"
#include "odbc/convert/convcto.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmthooks.h"

// Pastes the u prefix onto a string literal and views it as KoWChar text, so the argument has to
// be a plain literal and KoWChar a 16-bit unit.
#define KO_W(s) reinterpret_cast<const KoWChar*>(u##s)

// In this and the following tables an entry holds name, SQL type, nullable and size, in result
// order: index i describes column i + 1. Size counts characters for text and is 0 for numbers.
// catalogInit copies the entries into the row descriptor, and getData picks the numeric conversion
// by the type given here.
const BaseResultColInfo BASE_COLPRIV_COL_INFO[NUM_FIELDS_COLPRIV] = {
    {KO_W("TABLE_CAT"), SQL_VARCHAR, 1, 128}, {KO_W("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("TABLE_NAME"), SQL_VARCHAR, 0, 128}, {KO_W("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("GRANTOR"), SQL_VARCHAR, 1, 128}, {KO_W("GRANTEE"), SQL_VARCHAR, 0, 128},
    {KO_W("PRIVILEGE"), SQL_VARCHAR, 0, 128}, {KO_W("IS_GRANTABLE"), SQL_VARCHAR, 1, 3},
};

const BaseResultColInfo BASE_TABLEPRIV_COL_INFO[NUM_FIELDS_TABLEPRIV] = {
    {KO_W("TABLE_CAT"), SQL_VARCHAR, 1, 128}, {KO_W("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("TABLE_NAME"), SQL_VARCHAR, 0, 128}, {KO_W("GRANTOR"), SQL_VARCHAR, 1, 128},
    {KO_W("GRANTEE"), SQL_VARCHAR, 0, 128}, {KO_W("PRIVILEGE"), SQL_VARCHAR, 0, 128},
    {KO_W("IS_GRANTABLE"), SQL_VARCHAR, 1, 3},
};

const BaseResultColInfo BASE_PRIMARY_COL_INFO[NUM_FIELDS_PRIMARY] = {
    {KO_W("TABLE_CAT"), SQL_VARCHAR, 1, 128}, {KO_W("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("TABLE_NAME"), SQL_VARCHAR, 0, 128}, {KO_W("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("KEY_SEQ"), SQL_SMALLINT, 0, 0}, {KO_W("PK_NAME"), SQL_VARCHAR, 1, 128},
};

const BaseResultColInfo BASE_FOREIGN_COL_INFO[NUM_FIELDS_FOREIGN] = {
    {KO_W("PKTABLE_CAT"), SQL_VARCHAR, 1, 128}, {KO_W("PKTABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("PKTABLE_NAME"), SQL_VARCHAR, 0, 128}, {KO_W("PKCOLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("FKTABLE_CAT"), SQL_VARCHAR, 1, 128}, {KO_W("FKTABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("FKTABLE_NAME"), SQL_VARCHAR, 0, 128}, {KO_W("FKCOLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("KEY_SEQ"), SQL_SMALLINT, 0, 0}, {KO_W("UPDATE_RULE"), SQL_SMALLINT, 1, 0},
    {KO_W("DELETE_RULE"), SQL_SMALLINT, 1, 0}, {KO_W("FK_NAME"), SQL_VARCHAR, 1, 128},
    {KO_W("PK_NAME"), SQL_VARCHAR, 1, 128}, {KO_W("DEFERRABILITY"), SQL_SMALLINT, 1, 0},
};

const BaseResultColInfo BASE_SPECIAL_COL_INFO[NUM_FIELDS_SPECIAL] = {
    {KO_W("SCOPE"), SQL_SMALLINT, 1, 0}, {KO_W("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("DATA_TYPE"), SQL_SMALLINT, 0, 0}, {KO_W("TYPE_NAME"), SQL_VARCHAR, 0, 128},
    {KO_W("COLUMN_SIZE"), SQL_INTEGER, 1, 0}, {KO_W("BUFFER_LENGTH"), SQL_INTEGER, 1, 0},
    {KO_W("DECIMAL_DIGITS"), SQL_SMALLINT, 1, 0}, {KO_W("PSEUDO_COLUMN"), SQL_SMALLINT, 1, 0},
};

// Two positions in this table are fixed in code further down: TYPE is cell 6 in
// catalogPlaceTableRow, and ASC_OR_DESC is column 10 in getData. Moving either entry means
// changing those places too.
const BaseResultColInfo BASE_STATISTICS_COL_INFO[NUM_FIELDS_STATISTICS] = {
    {KO_W("TABLE_CAT"), SQL_VARCHAR, 1, 128}, {KO_W("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {KO_W("TABLE_NAME"), SQL_VARCHAR, 0, 128}, {KO_W("NON_UNIQUE"), SQL_SMALLINT, 1, 0},
    {KO_W("INDEX_QUALIFIER"), SQL_VARCHAR, 1, 128}, {KO_W("INDEX_NAME"), SQL_VARCHAR, 1, 128},
    {KO_W("TYPE"), SQL_SMALLINT, 0, 0}, {KO_W("ORDINAL_POSITION"), SQL_SMALLINT, 1, 0},
    {KO_W("COLUMN_NAME"), SQL_VARCHAR, 1, 128}, {KO_W("ASC_OR_DESC"), SQL_CHAR, 1, 1},
    {KO_W("CARDINALITY"), SQL_INTEGER, 1, 0}, {KO_W("PAGES"), SQL_INTEGER, 1, 0},
    {KO_W("FILTER_CONDITION"), SQL_VARCHAR, 1, 128},
};

const BaseResultColInfo BASE_TYPE_INFO_COL_INFO[NUM_FIELDS_TYPEINFO] = {
    {KO_W("TYPE_NAME"), SQL_VARCHAR, 0, 128}, {KO_W("DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {KO_W("COLUMN_SIZE"), SQL_INTEGER, 1, 0}, {KO_W("LITERAL_PREFIX"), SQL_VARCHAR, 1, 128},
    {KO_W("LITERAL_SUFFIX"), SQL_VARCHAR, 1, 128}, {KO_W("CREATE_PARAMS"), SQL_VARCHAR, 1, 128},
    {KO_W("NULLABLE"), SQL_SMALLINT, 0, 0}, {KO_W("CASE_SENSITIVE"), SQL_SMALLINT, 0, 0},
    {KO_W("SEARCHABLE"), SQL_SMALLINT, 0, 0}, {KO_W("UNSIGNED_ATTRIBUTE"), SQL_SMALLINT, 1, 0},
    {KO_W("FIXED_PREC_SCALE"), SQL_SMALLINT, 0, 0}, {KO_W("AUTO_UNIQUE"), SQL_SMALLINT, 1, 0},
    {KO_W("LOCAL_TYPE_NAME"), SQL_VARCHAR, 1, 128}, {KO_W("MINIMUM_SCALE"), SQL_SMALLINT, 1, 0},
    {KO_W("MAXIMUM_SCALE"), SQL_SMALLINT, 1, 0}, {KO_W("SQL_DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {KO_W("SQL_DATETIME_SUB"), SQL_SMALLINT, 1, 0}, {KO_W("NUM_PREC_RADIX"), SQL_INTEGER, 1, 0},
    {KO_W("INTERVAL_PRECISION"), SQL_SMALLINT, 1, 0},
};

// ---- rows ----

CatalogRow::~CatalogRow()
{
    // CatalogCell has no destructor, so the row frees what its cells own. A row whose init failed
    // has count 0 and a null array, and nothing happens here.
    for (std::uint16_t i = 0; i < count; ++i) {
        ramFreeC(cells[i].text);
        ramFreeC(cells[i].bytes);
    }
    delete[] cells;
}

int CatalogRow::init(std::uint16_t n)
{
    // A row of no columns still gets one cell, so the pointer is not null. count is set after the
    // allocation worked, which keeps the destructor from walking a null array. Call this once on a
    // fresh row: a second call would lose the first array.
    cells = new (std::nothrow) CatalogCell[n == 0 ? 1 : n];
    if (cells == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    count = n;
    return 0;
}

// The copy is made before takeText releases the old content. A failed allocation therefore leaves
// the cell as it was, and text may even be the string the cell holds now.
int CatalogRow::setText(std::uint16_t i, const KoWChar* text)
{
    KoWChar* copy = nullptr;
    if (text != nullptr) {
        copy = ramAllocStrW(text);
        if (copy == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
    }
    takeText(i, copy);
    return 0;
}

// The old content is freed first, so text must not be the string this cell already holds. From
// here on the row frees it.
void CatalogRow::takeText(std::uint16_t i, KoWChar* text)
{
    setNull(i);
    cells[i].text = text;
    cells[i].number = 0;
    cells[i].kind = text != nullptr ? 1 : 0;
}

void CatalogRow::setNumber(std::uint16_t i, std::int32_t value)
{
    setNull(i);
    cells[i].number = value;
    cells[i].kind = 2;
}

// An empty value still gets one allocated byte and kind 3, so it stays distinct from NULL; value
// is not read in that case. As in setText, the old content goes only after the copy succeeded.
int CatalogRow::setValue(std::uint16_t i, const void* value, KoSize length, std::int32_t internalType)
{
    auto* copy = static_cast<unsigned char*>(ramAlloc(length == 0 ? 1 : length));
    if (copy == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    if (length != 0)
        std::memcpy(copy, value, length);
    setNull(i);
    cells[i].bytes = copy;
    cells[i].length = length;
    cells[i].internalType = internalType;
    cells[i].kind = 3;
    return 0;
}

// The other setters all pass through here before they store anything, which keeps a cell from
// holding text and bytes at once and from leaking what it held before.
void CatalogRow::setNull(std::uint16_t i)
{
    ramFreeC(cells[i].text);
    ramFreeC(cells[i].bytes);
    cells[i].text = nullptr;
    cells[i].bytes = nullptr;
    cells[i].length = 0;
    cells[i].internalType = 0;
    cells[i].number = 0;
    cells[i].kind = 0;
}

namespace {

// Code-point order of two terminated UTF-16 texts: a surrogate pair is
// above every unit of the basic plane.
int compareCodePoints(const KoWChar* a, const KoWChar* b)
{
    for (;; ++a, ++b) {
        if (*a != *b) {
            if (*a == 0)
                return -1;
            if (*b == 0)
                return 1;
            // Comparing raw units would misplace surrogates: U+FFFD is the unit 0xFFFD, while
            // U+10000 starts with 0xD800, so the higher code point would sort first. A surrogate
            // against a basic unit is decided here; two of the same sort compare by value.
            const bool sa = *a >= 0xD800 && *a <= 0xDFFF;
            const bool sb = *b >= 0xD800 && *b <= 0xDFFF;
            if (sa != sb)
                return sa ? 1 : -1;
            return *a < *b ? -1 : 1;
        }
        if (*a == 0)
            return 0;
    }
}

// A text sorts before a longer one that begins with it, because its terminator 0 is below any
// other unit. Both texts must be terminated.
int compareUnits(const KoWChar* a, const KoWChar* b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == 0)
            return 0;
    }
}

int columnTypeRank(const CatalogCell& c)
{
    // The ODBC numbers are not in the wanted order: SQL_RETURN_VALUE is 5 and SQL_RESULT_COL is 3,
    // between the parameter kinds. NULL is looked up as 0, which no case names, and so gets rank
    // 3.
    switch (c.isNull() ? 0 : c.number) {
    case SQL_RETURN_VALUE: return 0;
    case SQL_PARAM_INPUT: case SQL_PARAM_INPUT_OUTPUT: case SQL_PARAM_OUTPUT: return 1;
    case SQL_RESULT_COL: return 2;
    default: return 3;
    }
}

} // namespace

int compareCatalogRows(const CatalogRow* a, const CatalogRow* b, const CatalogKey* keys, unsigned n)
{
    for (unsigned k = 0; k < n; ++k) {
        const CatalogCell& x = a->cell(keys[k].cell);
        const CatalogCell& y = b->cell(keys[k].cell);
        // Decided before the NULL test, because a NULL here ranks 3 and belongs at the end,
        // whereas under the other key kinds NULL sorts first.
        if (keys[k].kind == KO_KEY_COLUMN_TYPE_RANK) {
            const int rx = columnTypeRank(x), ry = columnTypeRank(y);
            if (rx != ry)
                return rx < ry ? -1 : 1;
            continue;
        }
        if (x.isNull() || y.isNull()) {
            if (x.isNull() != y.isNull())
                return x.isNull() ? -1 : 1;
            continue;
        }
        int c = 0;
        switch (keys[k].kind) {
        case KO_KEY_NUMBER:
            c = x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
            break;
        case KO_KEY_UNITS:
            c = compareUnits(x.text != nullptr ? x.text : KO_W(""), y.text != nullptr ? y.text : KO_W(""));
            break;
        case KO_KEY_COLUMN_TYPE_RANK:
            break;
        case KO_KEY_CODE_POINTS:
            c = compareCodePoints(x.text != nullptr ? x.text : KO_W(""), y.text != nullptr ? y.text : KO_W(""));
            break;
        }
        if (c != 0)
            return c;
    }
    return 0;
}

// ---- the result set ----

CatalogResultSet::CatalogResultSet(BaseStatement* s, DataDictionaryType kind, const BaseResultColInfo* table,
                                   std::uint16_t tableCount)
    : statement(s), dictionaryType(kind), columnInfo(table), columnCount(tableCount)
{
}

// Deleting a set also deletes the sets below it through next; code that wants to keep those has to
// clear next beforehand. The statement must still exist, since a nested set puts the saved
// descriptor and column count back into it. Fallback names are stored three to a table, hence the
// factor 3.
CatalogResultSet::~CatalogResultSet()
{
    for (KoWChar* p : {catalogName, schemaName, tableName, columnName, procedureName, catalogPattern, schemaPattern,
                       tablePattern, columnPattern, procedurePattern, pkCatalogName, pkSchemaName, pkTableName,
                       fkCatalogName, fkSchemaName, fkTableName, groupNames[0], groupNames[1], groupNames[2]})
        ramFreeC(p);
    for (KoSize i = 0; i < count; ++i)
        delete rows[i];
    ramFreeC(rows);
    for (KoSize i = 0; i < 3 * fallbackCount; ++i)
        ramFreeC(fallbackNames[i]);
    ramFreeC(fallbackNames);
    delete[] extraTypes;
    delete extendedIrd;
    if (savedIrd != nullptr) {
        // A nested set gives the statement its own row descriptor back.
        delete statement->ird;
        statement->ird = savedIrd;
        statement->setResultColumnCount(savedNumResultCols);
        // catalogStmtLink cleared this flag for the nested set; it returns together with the
        // restored descriptor.
        statement->describeFlags |= KO_DESCR_DESCRIBED;
    }
    delete next;
}

// The pointer array grows by 512 entries: row 513 moves the pointers into an array of 1024. Only
// pointers move, so a row handed out earlier keeps its address. The set owns the new row, and a
// failure leaves the rows already present untouched.
int CatalogResultSet::addRow(std::uint16_t cells, CatalogRow** out)
{
    *out = nullptr;
    if (count == capacity) {
        const KoSize grown = capacity == 0 ? 512 : capacity + 512;
        auto** bigger = static_cast<CatalogRow**>(ramAlloc(grown * sizeof(CatalogRow*)));
        if (bigger == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        if (count != 0)
            std::memcpy(bigger, rows, count * sizeof(CatalogRow*));
        ramFreeC(rows);
        rows = bigger;
        capacity = grown;
    }
    auto* r = new (std::nothrow) CatalogRow;
    if (r == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    if (r->init(cells) != 0) {
        delete r;
        return 1;
    }
    // Stored only once the row is fully set up, so no entry below count is ever null or without
    // cells.
    rows[count++] = r;
    *out = r;
    return 0;
}

// Deletes the last row in the current order, which is the last one added only as long as nothing
// has sorted or moved rows. Pointers to that row are dead afterwards.
void CatalogResultSet::dropLastRow()
{
    if (count == 0)
        return;
    delete rows[--count];
}

// With no keys all rows compare equal, so the stable sort changes nothing. Combined with
// removeDuplicates that would leave a single row, so duplicates should be dropped only with real
// keys.
void CatalogResultSet::sortRows(const CatalogKey* keys, unsigned n, bool removeDuplicates)
{
    if (count > 1)
        std::stable_sort(rows, rows + count, [keys, n](const CatalogRow* a, const CatalogRow* b) {
            return compareCatalogRows(a, b, keys, n) < 0;
        });
    if (!removeDuplicates || count < 2)
        return;
    // Comparing neighbours is enough because the sort has put equal rows together. Of each run the
    // first stays, which is the one added first. Equal means equal in the keys: rows that differ
    // in other cells are dropped too.
    KoSize kept = 1;
    for (KoSize i = 1; i < count; ++i) {
        if (compareCatalogRows(rows[kept - 1], rows[i], keys, n) == 0)
            delete rows[i];
        else
            rows[kept++] = rows[i];
    }
    count = kept;
}

// currentRow counts from 1 and is 0 before the first fetch. With two rows it goes 1, 2 and then
// stays at 2 with status 1, so getData still serves the last row after the end was reported. The
// return value is 0 in both cases; the status tells them apart.
int CatalogResultSet::fetch(std::uint16_t* status)
{
    if (currentRow < count) {
        ++currentRow;
        *status = 0;
    } else {
        *status = 1;
    }
    return 0;
}

// A row beyond the end gives status 3 and leaves the position alone. Row 0 is accepted and means
// before the first row, so the next fetch delivers row 1.
int CatalogResultSet::fetchRandom(unsigned long row, std::uint16_t* status)
{
    if (row > count) {
        *status = 3;
        return 0;
    }
    currentRow = static_cast<std::uint32_t>(row);
    *status = 0;
    return 0;
}

// Closes the gap by shifting the later rows forward: A, B, C, D with i = 1 becomes A, C, D, B. An
// index past the end changes nothing.
void CatalogResultSet::moveRowToEnd(KoSize i)
{
    if (i >= count)
        return;
    CatalogRow* moved = rows[i];
    for (KoSize k = i; k + 1 < count; ++k)
        rows[k] = rows[k + 1];
    rows[count - 1] = moved;
}

void catalogPlaceTableRow(CatalogResultSet* set, std::uint64_t nullCollation)
{
    // In ODBC SQL_NC_HIGH is 0 and SQL_NC_END is 4, so with the END bit masked out both compare
    // equal to HIGH. SQL_NC_LOW (1) and SQL_NC_START (2) keep their bit and leave the row where
    // the sort put it.
    if ((nullCollation & ~static_cast<std::uint64_t>(SQL_NC_END)) != SQL_NC_HIGH)
        return;
    for (KoSize i = 0; i < set->rowCount(); ++i) {
        const CatalogCell& type = set->row(i)->cell(6);
        if (!type.isNull() && type.number == SQL_TABLE_STAT) {
            // Returns right after the move, since the rows behind i have shifted and the loop
            // index no longer fits them. At most one row is moved.
            set->moveRowToEnd(i);
            return;
        }
    }
}

int CatalogResultSet::getData(std::uint16_t column, SQLSMALLINT cType, BaseOutString* out)
{
    const std::uint16_t total = static_cast<std::uint16_t>(columnCount + extraCount);
    // A column out of range, or a position before the first row, is answered as NULL and not as an
    // error. The check also protects the two index calculations below, which subtract 1.
    if (column < 1 || column > total || currentRow < 1 || currentRow > count)
        return out->setNull(terminatorSize(cType)) != 0 ? 1 : 0;
    const CatalogCell& c = rows[currentRow - 1]->cell(static_cast<std::uint16_t>(column - 1));
    if (c.isNull())
        return out->setNull(terminatorSize(cType)) != 0 ? 1 : 0;
    KoFetchExtras* x = fetchExtras(statement);
    if (x == nullptr)
        return 1;
    // Columns past the fixed table take their type from extraTypes: with 13 table columns, column
    // 14 is extraTypes[0].
    const SQLSMALLINT sqlType = column <= columnCount ? columnInfo[column - 1].sqlType : extraTypes[column - 1 - columnCount];
    KoColumnDesc desc;
    desc.codePage = KO_PAGE_UTF16LE;
    // All conditions must hold: a one-character text in the sort direction column of a statistics
    // result, a buffer of exactly 2 bytes, and the option switched on. Two bytes have no room for
    // a UTF-16 character plus its 2-byte terminator. Any other request takes the normal conversion
    // further down.
    if (c.kind == 1 && dictionaryType == DICT_STATISTICS && column == 10 && c.text[0] != 0 && c.text[1] == 0 &&
        out->bufferSize == 2 && out->buffer != nullptr &&
        (static_cast<std::uint64_t>(statement->connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_ONE_BYTE_SORT_DIRECTION) != 0) {
        // One byte and a zero where a UTF-16 character was asked for in two
        // bytes: the application reads the sort direction as 8-bit text.
        const std::int64_t page = cType == SQL_C_WCHAR ? x->context.getConvertSettings().wideCodePage
                                                        : (cType == SQL_C_CHAR ? statement->stmtNames().attr1064 : 0);
        if (page == KO_PAGE_UTF16LE) {
            const unsigned char low = static_cast<unsigned char>(c.text[0] & 0xFF);
            return out->setValue(&low, 1, 1, 1) != 0 ? 1 : 0;
        }
    }
    if (c.kind == 3) {
        // A driver's extra column keeps its own type.
        desc.sqlType = sqlType;
        desc.columnSize = static_cast<std::int64_t>(c.length);
        desc.octetLength = static_cast<std::int64_t>(c.length);
        return ::convertInternalToC(&x->context, &x->getData, column, desc, cType, out, c.bytes, c.length,
                                    c.internalType, nullptr) != 0
                   ? 1
                   : 0;
    }
    // The stored text is UTF-16 even where the column was described as a narrow type, so the
    // source type given to the converter is SQL_WVARCHAR. Lengths follow from the units: 10 units
    // are 20 bytes.
    if (c.kind == 1) {
        desc.sqlType = SQL_WVARCHAR;
        const KoSize units = strLen(c.text);
        desc.columnSize = static_cast<std::int64_t>(units);
        desc.octetLength = static_cast<std::int64_t>(units * 2);
        return ::convertInternalToC(&x->context, &x->getData, column, desc, cType, out, c.text, units * 2, KO_IT_CHAR,
                                  nullptr) != 0
                   ? 1
                   : 0;
    }
    // Cells hold numbers in 32 bits. The converter gets a pointer to the source value, so its
    // width has to match the internal type passed along: a 16-bit copy for KO_IT_SMALLINT, the
    // 32-bit value for KO_IT_INTEGER.
    if (sqlType == SQL_SMALLINT) {
        const std::int16_t v = static_cast<std::int16_t>(c.number);
        desc.sqlType = SQL_SMALLINT;
        desc.columnSize = 5;
        return ::convertInternalToC(&x->context, &x->getData, column, desc, cType, out, &v, sizeof v, KO_IT_SMALLINT,
                                  nullptr) != 0
                   ? 1
                   : 0;
    }
    const std::int32_t v = c.number;
    desc.sqlType = SQL_INTEGER;
    desc.columnSize = 10;
    return ::convertInternalToC(&x->context, &x->getData, column, desc, cType, out, &v, sizeof v, KO_IT_INTEGER,
                              nullptr) != 0
               ? 1
               : 0;
}

// ---- statement operations ----

int catalogInfoNumber(BaseStatement* s, std::uint16_t infoType, std::uint64_t* value)
{
    KoInfoAnswer answer;
    *value = 0;
    if (s->connection->getInfo(infoType, &answer) != 0)
        return 1;
    *value = answer.number;
    return 0;
}

bool catalogOdbc2(BaseStatement* s)
{
    // A connection without an environment counts as not ODBC 2.
    return s->connection->env != nullptr && s->connection->env->isOdbc2() != 0;
}

int catalogPreamble(BaseStatement* s)
{
    // A call that goes on with unfinished work needs the statement as the earlier call left it, so
    // nothing is checked or reset.
    if (s->resumePending())
        return 0;
    if (s->state == KO_STMT_CURSOR_OPEN) {
        // With a cursor open the call fails with 24000, unless this option is set; then the
        // statement is reset to the allocated state, which the functions start from.
        if ((static_cast<std::uint64_t>(s->connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_CLOSE_OPEN_CURSOR) == 0) {
            addOdbcError(ODBC_24000);
            return 1;
        }
        if (s->resetToAllocated(0, 0) != 0)
            return 1;
    }
    if (s->state != KO_STMT_ALLOCATED && s->resetToAllocated(0, 0) != 0)
        return 1;
    // Set last, so a failed reset does not mark the statement as running a catalog function.
    s->execKind = KO_EXEC_CATALOG;
    return 0;
}

namespace {

// text need not be terminated, which lets verifyInputLength pass a slice of the application's
// buffer. The terminator is added to the copy.
KoWChar* copyText(const KoWChar* text, KoSize units)
{
    auto* p = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
    if (p == nullptr) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
    }
    if (units != 0)
        std::memcpy(p, text, units * sizeof(KoWChar));
    p[units] = 0;
    return p;
}

bool isQuoted(const KoWChar* text, KoSize units, KoWChar quote)
{
    // A quote character of space is how ODBC reports that identifiers cannot be quoted, so nothing
    // counts as quoted then. At least two units are required, or a lone quote would serve as both
    // the opening and the closing one.
    return quote != ' ' && quote != 0 && units >= 2 && text[0] == quote && text[units - 1] == quote;
}

// Quotes removed (case kept), or with metadata id the identifier case applied.
void quotesAndCase(KoWChar* text, KoWChar quote, bool metadataId, std::uint64_t idCase)
{
    const KoSize units = strLen(text);
    // A quoted name returns before the folding below, so its case survives: "aBc" in quotes gives
    // aBc, while a bare aBc with metadata id becomes abc or ABC. Any identifier case other than
    // lower and sensitive folds to upper, SQL_IC_MIXED included.
    if (isQuoted(text, units, quote)) {
        strRemoveQuotes(text, units, quote);
        return;
    }
    if (metadataId && idCase != SQL_IC_SENSITIVE) {
        if (idCase == SQL_IC_LOWER)
            strLower(text);
        else
            strUpper(text);
    }
}

// Skips low surrogates, so a pair counts once: a letter followed by one pair is 3 units but 2 code
// points. Name limits are compared in this measure.
KoSize codePoints(const KoWChar* text)
{
    KoSize n = 0;
    for (; *text != 0; ++text)
        if (!(*text >= 0xDC00 && *text <= 0xDFFF))
            ++n;
    return n;
}

unsigned short tooLongMessage(std::uint16_t infoType)
{
    switch (infoType) {
    case SQL_MAX_CATALOG_NAME_LEN: return KO_MSG_CATALOG_TOO_LONG;
    case SQL_MAX_SCHEMA_NAME_LEN: return KO_MSG_SCHEMA_TOO_LONG;
    case SQL_MAX_TABLE_NAME_LEN: return KO_MSG_TABLE_NAME_TOO_LONG;
    case SQL_MAX_COLUMN_NAME_LEN: return KO_MSG_COLUMN_NAME_TOO_LONG;
    default: return KO_MSG_PROCEDURE_TOO_LONG;
    }
}

bool metadataIdOn(BaseStatement* s) { return (s->options.flags & KO_OPT_METADATA_ID) != 0; }

} // namespace

// Runs in stages: null and length checks, trimming, building the literal and the pattern, then the
// length limit and the upper-case option. Both outputs are new strings that belong to the caller.
// When one of the last stages fails they are already set, so the caller has to free them after an
// error too.
int verifyInputLength(BaseStatement* s, const KoWChar* value, SQLSMALLINT length, std::uint16_t infoType,
                      KoWChar** plain, KoWChar** pattern)
{
    *plain = nullptr;
    if (pattern != nullptr)
        *pattern = nullptr;
    const bool metadataId = metadataIdOn(s);
    if (value == nullptr) {
        if (!metadataId)
            return 0;
        // SQLSpecialColumns takes no column name from the application, so a null one is no error
        // there.
        if (s->callState().currentFunctionId == SQL_API_SQLSPECIALCOLUMNS && infoType == SQL_MAX_COLUMN_NAME_LEN)
            return 0;
        std::uint64_t maximum = 0;
        if (catalogInfoNumber(s, infoType, &maximum) != 0)
            return 1;
        // With metadata id on, a null name is an error, but only for a kind of name for which the
        // data source reports a maximum length above 0.
        if (maximum != 0) {
            addOdbcError(ODBC_HY009);
            return 1;
        }
        return 0;
    }
    if (length < 0 && length != SQL_NTS) {
        addOdbcError(ODBC_HY090);
        return 1;
    }
    std::uint64_t idCase = 0;
    KoWChar quote = 0;
    KoWChar escape = 0;
    if (catalogInfoNumber(s, SQL_IDENTIFIER_CASE, &idCase) != 0 ||
        s->connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0 ||
        s->connection->getCharInfo(SQL_SEARCH_PATTERN_ESCAPE, &escape) != 0)
        return 1;
    // From here on a space stands for no quoting, the value isQuoted turns down.
    if (quote == 0)
        quote = ' ';
    const KoWChar* text = value;
    KoSize units = length == SQL_NTS ? strLen(value) : static_cast<KoSize>(length);
    if (metadataId) {
        // With metadata id, blanks around the name do not count. Only the pointer and the length
        // move; the application's buffer is not changed. Without metadata id blanks remain part of
        // the name.
        while (units != 0 && *text == ' ') {
            ++text;
            --units;
        }
        while (units != 0 && text[units - 1] == ' ')
            --units;
    }
    // Noted now because quotesAndCase strips the quotes, and the upper-case option at the end has
    // to leave names that were quoted alone.
    bool quoted = isQuoted(text, units, quote);
    if (pattern == nullptr) {
        KoWChar* copy = copyText(text, units);
        if (copy == nullptr)
            return 1;
        quotesAndCase(copy, quote, metadataId, idCase);
        if (infoType == SQL_MAX_TABLE_NAME_LEN)
            catalogRemoveFileNameExtension(s, copy);
        *plain = copy;
    } else {
        // A lone % leaves both outputs null. checkColumn lets everything through for a null
        // pattern, NULL values included, while a real % pattern would turn NULL values down.
        if (!metadataId && units == 1 && text[0] == '%')
            return 0;
        // With metadata id an identifier matches only itself: its wildcards are escaped.
        KoSize wild = 0;
        if (metadataId && escape != 0)
            for (KoSize i = 0; i < units; ++i)
                if (text[i] == '%' || text[i] == '_')
                    ++wild;
        auto* pat = static_cast<KoWChar*>(ramAlloc((units + wild + 1) * sizeof(KoWChar)));
        if (pat == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        KoSize o = 0;
        for (KoSize i = 0; i < units; ++i) {
            if (wild != 0 && (text[i] == '%' || text[i] == '_'))
                pat[o++] = escape;
            pat[o++] = text[i];
        }
        pat[o] = 0;
        quotesAndCase(pat, quote, metadataId, idCase);
        if (infoType == SQL_MAX_TABLE_NAME_LEN)
            catalogRemoveFileNameExtension(s, pat);
        // Copied from the finished pattern, so quotes, case and file name extension have been
        // handled alike in both before the escapes are resolved.
        KoWChar* lit = ramAllocStrW(pat);
        if (lit == nullptr) {
            ramFreeC(pat);
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        // Both strings keep their escapes as given when there is no escape character, and for the
        // catalog argument of SQLTables.
        if (escape != 0 && !(s->callState().currentFunctionId == SQL_API_SQLTABLES && infoType == SQL_MAX_CATALOG_NAME_LEN)) {
            // The literal name: every escape removed, the character after it kept.
            KoSize w = 0;
            for (KoSize r = 0; lit[r] != 0; ++r) {
                if (lit[r] == escape && lit[r + 1] != 0)
                    ++r;
                lit[w++] = lit[r];
            }
            lit[w] = 0;
            // The pattern: an escape before anything but %, _ or itself stands for itself.
            const KoSize plen = strLen(pat);
            // This pass counts and the next one writes; both must use the same test, or the buffer
            // size would not fit. With the escape \, a\b\_c has 6 units and one lone escape, so 8
            // units are allocated for a\\b\_c and its terminator. An escape in last place sees the
            // terminator as its successor and counts as lone.
            KoSize lone = 0;
            for (KoSize r = 0; r < plen; ++r) {
                if (pat[r] != escape)
                    continue;
                const KoWChar n = pat[r + 1];
                if (n == '%' || n == '_' || n == escape)
                    ++r;
                else
                    ++lone;
            }
            if (lone != 0) {
                auto* wider = static_cast<KoWChar*>(ramAlloc((plen + lone + 1) * sizeof(KoWChar)));
                if (wider == nullptr) {
                    ramFreeC(pat);
                    ramFreeC(lit);
                    KoErrorKeeper::addMemoryError();
                    return 1;
                }
                KoSize w2 = 0;
                for (KoSize r = 0; r < plen; ++r) {
                    wider[w2++] = pat[r];
                    if (pat[r] != escape)
                        continue;
                    const KoWChar n = pat[r + 1];
                    if (n == '%' || n == '_' || n == escape)
                        wider[w2++] = pat[++r];
                    else
                        wider[w2++] = escape;
                }
                wider[w2] = 0;
                ramFreeC(pat);
                pat = wider;
            }
        }
        *pattern = pat;
        *plain = lit;
    }
    // The limit applies to the literal in code points, after quotes and escapes are gone, so these
    // do not use up any of it. A maximum of 0 means no check.
    std::uint64_t maximum = 0;
    if (catalogInfoNumber(s, infoType, &maximum) != 0)
        return 1;
    if (maximum != 0 && codePoints(*plain) > maximum) {
        *addOdbcError(ODBC_HY090, tooLongMessage(infoType)) << static_cast<const KoWChar*>(*plain)
                                                            << static_cast<unsigned long long>(maximum);
        return 1;
    }
    // Applies with and without metadata id. Literal and pattern are changed together so that they
    // keep naming the same object.
    if ((static_cast<std::uint64_t>(s->connection->optionNumber(OPT_WORKAROUNDS)) & KO_WA1_UPPER_CASE_CATALOG_ARGUMENTS) != 0 && !quoted) {
        strUpper(*plain);
        if (pattern != nullptr && *pattern != nullptr)
            strUpper(*pattern);
    }
    return 0;
}

namespace {

// Whether folding to the identifier case would change a character of text.
bool holdsUnfolded(const KoWChar* text, std::uint64_t idCase)
{
    for (; *text != 0; ++text) {
        // With an upper-case data source ABc gives true, since c would become C, and ABC gives
        // false. Any identifier case other than lower is tested against upper, matching
        // quotesAndCase.
        const std::int32_t c = *text;
        if ((idCase == SQL_IC_LOWER ? javaToLower(c) : javaToUpper(c)) != c)
            return true;
    }
    return false;
}

bool equalFolded(const KoWChar* a, const KoWChar* b)
{
    for (;; ++a, ++b) {
        // Folds unit by unit without making copies, so texts of different length never match:
        // where one ends, its 0 meets a unit that does not fold to 0.
        if (*a != *b && javaToUpper(*a) != javaToUpper(*b))
            return false;
        if (*a == 0 || *b == 0)
            return *a == *b;
    }
}

} // namespace

int checkColumn(BaseStatement* s, const KoWChar* value, const KoWChar* pattern)
{
    if (pattern == nullptr)
        return 1;
    if (value == nullptr)
        return 0;
    KoWChar quote = 0;
    KoWChar escape = 0;
    std::uint64_t idCase = 0;
    std::uint64_t quotedCase = 0;
    // When the data source's quoting, escape or case cannot be read the answer is 0, the same as
    // for a value that does not match.
    if (s->connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0 ||
        s->connection->getCharInfo(SQL_SEARCH_PATTERN_ESCAPE, &escape) != 0 ||
        catalogInfoNumber(s, SQL_IDENTIFIER_CASE, &idCase) != 0)
        return 0;
    if (quote == 0)
        quote = ' ';
    const bool metadataId = metadataIdOn(s);
    const bool namesSensitive = s->connection->optionNumber(OPT_IdentifierNameCaseSensitive) != 0;
    bool sensitive = false;
    // The data source's own rule: the quoted identifier case where quoting exists, else the plain
    // identifier case. Anything but SQL_IC_SENSITIVE compares without regard to case.
    auto byIdentifierCase = [&]() {
        if (quote == ' ')
            return idCase == SQL_IC_SENSITIVE;
        if (catalogInfoNumber(s, SQL_QUOTED_IDENTIFIER_CASE, &quotedCase) != 0)
            return false;
        return quotedCase == SQL_IC_SENSITIVE;
    };
    // The delicate case is sensitive names with metadata id on. verifyInputLength has folded
    // unquoted names by then, so a pattern that still holds characters folding would change came
    // from a quoted name and is compared exactly. A pattern already in the folded case gives no
    // such sign and is compared without case.
    if (!namesSensitive)
        sensitive = metadataId ? false : byIdentifierCase();
    else if (metadataId)
        sensitive = quote == ' ' || idCase == SQL_IC_SENSITIVE ? false : holdsUnfolded(pattern, idCase);
    else
        sensitive = s->connection->optionNumber(OPT_MetadataIdOffCaseInsensitive) == 0 ? true : byIdentifierCase();
    // Without an escape character verifyInputLength could not mask the % and _ of an identifier,
    // and strLike would take them as wildcards. So the names are compared for plain equality.
    if (metadataId && escape == 0)
        return sensitive ? strEqual(value, pattern) : (equalFolded(value, pattern) ? 1 : 0);
    return strLike(value, strLen(value), pattern, strLen(pattern), '%', '_', escape, sensitive ? 1 : 0, 0) != 0 ? 1
                                                                                                              : 0;
}

// Takes the set over: after a failure it has been deleted. With another set below, the statement
// gets a fresh descriptor and the old one is parked in savedIrd; the first set describes into the
// descriptor the statement already has. The destructor of CatalogResultSet undoes this.
int catalogStmtLink(BaseStatement* s, CatalogResultSet* set)
{
    set->savedNumResultCols = s->prepFindings().numResultCols;
    set->savedIrd = nullptr;
    if (s->execRun().catalogArgs != nullptr) {
        BaseIRD* fresh = nullptr;
        if (s->hooks->allocIRD(&fresh) != 0) {
            // savedIrd is still null at this point, so the destructor leaves the statement's
            // descriptor and column count alone.
            delete set;
            return 1;
        }
        set->savedIrd = s->ird;
        s->ird = fresh;
    }
    s->setResultColumnCount(0);
    s->describeFlags &= ~static_cast<std::uint32_t>(KO_DESCR_DESCRIBED);
    set->next = s->execRun().catalogArgs;
    s->setCatalogArgs(set);
    return 0;
}

int catalogInit(BaseStatement* s, CatalogResultSet* set, short qualifierColumn)
{
    // Records are made for the extra columns as well, but the loop below describes just those of
    // the fixed table. The extra ones are left to the overload that takes a descriptor record.
    const std::uint16_t total = static_cast<std::uint16_t>(set->columnCount + set->extraCount);
    if (s->ird->setCount(total) != 0)
        return 1;
    // An ANSI application (SQL_ATTR_ANSI_APP) sees the narrow types.
    const bool wide = (s->connection->sessionState().stateFlags & BaseConnection::STATE_ANSI_APP) == 0;
    for (std::uint16_t i = 1; i <= set->columnCount; ++i) {
        const BaseResultColInfo& c = set->columnInfo[i - 1];
        auto* rec = static_cast<BaseIRDRecord*>(s->ird->getRecord(static_cast<std::uint32_t>(i)));
        rec->clearTypeInfo();
        rec->isBaseColumn = 0;
        rec->dropName();
        // Points into the constant column table, so the borrowed flag has to go with it; otherwise
        // the name would later be freed like an owned one.
        rec->name = const_cast<KoWChar*>(c.name);
        rec->nameBorrowed = 1;
        if (rec->baseColumnName != nullptr && !rec->baseColumnNameBorrowed)
            ramFreeC(rec->baseColumnName);
        rec->baseColumnName = const_cast<KoWChar*>(c.name);
        rec->baseColumnNameBorrowed = 1;
        SQLSMALLINT type = c.sqlType;
        // REMARKS may be described as a long text (CatalogRemarksDataType).
        if (wide)
            type = type == SQL_CHAR         ? SQL_WCHAR
                   : type == SQL_VARCHAR     ? SQL_WVARCHAR
                   : type == SQL_LONGVARCHAR ? SQL_WLONGVARCHAR
                                             : type;
        const bool wideText = type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
        const bool character = wideText || type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR;
        // The rows are UTF-16; a driver's 8-bit text is described in its page
        // until correctCatalogCodePages.
        rec->codePage = character ? (catalogEightBit(s) ? catalogDescribedPage(s) : KO_PAGE_UTF16LE) : 0;
        rec->transferCodePage = rec->codePage;
        rec->setType(type);
        rec->conciseType = type;
        std::uint32_t size = c.size;
        // qualifierColumn counts from 0 and i from 1, so qualifier column 0 is met at i = 1. With
        // long qualifiers on, that column is described with 1024 characters in place of its table
        // size.
        if (qualifierColumn >= 0 && i - 1 == qualifierColumn && s->connection->optionNumber(OPT_USELONGQUALIFIERS) != 0)
            size = 1024;
        // precision is a 16-bit field, so larger sizes are capped at 32767 there, while length
        // takes the full size.
        rec->precision = static_cast<SQLSMALLINT>(size > 32767 ? 32767 : size);
        rec->length = static_cast<SQLLEN>(size);
        // A text of 128 characters is 256 bytes as a wide type and 128 as a narrow one; numbers
        // get 0.
        rec->octetLength = character ? static_cast<SQLLEN>(size) * (wideText ? 2 : 1) : 0;
        rec->scale = 0;
        rec->nullable = c.nullable;
        rec->attributeFlags = 0;
        rec->updatable = SQL_ATTR_READONLY;
        rec->searchable = SQL_PRED_NONE;
    }
    s->setResultColumnCount(total);
    s->describeFlags |= KO_DESCR_DESCRIBED;
    // A catalog column is described as a query's column of its type and size is.
    s->describeLongTypes();
    s->calcPrecisionAndScale();
    return 0;
}

int catalogDriverExecuted(BaseStatement* s)
{
    s->executeFinalize();
    // A name the application gave the cursor is kept, and an answer without columns needs none.
    if (s->prepFindings().numResultCols != 0 && s->stmtNames().cursorName == nullptr)
        return s->genDfltCursorName();
    return 0;
}

int catalogDriverFetchComplete(BaseStatement* s) { return s->hooks->setToAllocatedState(0); }

namespace {

// One read of the current driver row into buffer; *length in bytes or
// SQL_NULL_DATA.
int readInto(BaseStatement* s, std::uint16_t column, SQLSMALLINT cType, void* buffer, std::int64_t size,
             SQLLEN* length)
{
    // Each read starts the column afresh, so callers whose buffer was too short can read the same
    // column again from its beginning.
    resetGetDataState(s);
    s->forgetConvertedLength();
    *length = 0;
    BaseOutString out(buffer, size, length, static_cast<SQLLEN*>(nullptr),
                      cType == SQL_C_WCHAR ? static_cast<koCPType>(KO_CPKIND_UTF16) : KO_CP_LOCALE);
    // Entries below this mark were posted by earlier work and are not touched by the clean-up
    // after the read.
    const KoSize mark = s->errorList->getCount();
    int rc;
    {
        const StatementWidePage utf16(s, KO_PAGE_UTF16LE);
        rc = s->readCell(column, cType, &out);
    }
    if (rc != 0)
        return 1;
    // A cut text is read again whole: its truncation warning is not the application's.
    while (s->errorList->getCount() > mark) {
        const KoError* last = s->errorList->getErrorAt(s->errorList->getCount() - 1);
        // Works from the newest entry back and stops at the first that is not a truncation
        // warning, so other diagnostics of this read, and any 01004 beneath them, remain.
        if (!last->isWarning() || last->getOdbcErrorNumber() != ODBC_01004)
            break;
        delete s->errorList->removeLastError();
    }
    return 0;
}

} // namespace

int catalogReadBytes(BaseStatement* s, std::uint16_t column, SQLSMALLINT cType, unsigned char** out,
                     std::int64_t* length)
{
    *out = nullptr;
    *length = 0;
    const std::int64_t terminator = cType == SQL_C_WCHAR ? 2 : (cType == SQL_C_CHAR ? 1 : 0);
    unsigned char local[6004];
    SQLLEN got = 0;
    if (readInto(s, column, cType, local, sizeof local, &got) != 0)
        return 1;
    if (got == SQL_NULL_DATA)
        return 0;
    std::int64_t bytes = 0;
    const unsigned char* from = local;
    unsigned char* whole = nullptr;
    // The terminator has to fit as well: 6002 bytes of UTF-16 text plus 2 just fill the 6004-byte
    // buffer, while 6003 or more are read a second time.
    if (got >= 0 && static_cast<std::uint64_t>(got) + static_cast<std::uint64_t>(terminator) <= sizeof local) {
        bytes = got;
    } else {
        // Longer than the stack buffer: read again into one of its full size
        // (SQL_NO_TOTAL: up to 1 MiB).
        const std::int64_t size = got > 0 ? static_cast<std::int64_t>(got) + terminator : (1 << 20);
        whole = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(size)));
        if (whole == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        SQLLEN again = 0;
        if (readInto(s, column, cType, whole, size, &again) != 0) {
            ramFreeC(whole);
            return 1;
        }
        // The second read may again report no total, or more than the buffer holds. The count is
        // then cut to what fits in front of the terminator.
        bytes = again < 0 || again > size - terminator ? size - terminator : again;
        from = whole;
    }
    // The two spare bytes terminate both 8-bit and UTF-16 text. They also make the result of an
    // empty value non-null, which is how callers tell it from NULL.
    auto* copy = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(bytes + 2)));
    if (copy == nullptr) {
        ramFreeC(whole);
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    if (bytes != 0)
        std::memcpy(copy, from, static_cast<KoSize>(bytes));
    copy[bytes] = 0;
    copy[bytes + 1] = 0;
    ramFreeC(whole);
    *out = copy;
    *length = bytes;
    return 0;
}

// Hands on the buffer of catalogReadBytes itself without another copy, so the caller frees one
// block. An odd length loses its last byte: 5 bytes put the terminator at unit 2.
int catalogReadText(BaseStatement* s, std::uint16_t column, KoWChar** out)
{
    *out = nullptr;
    unsigned char* bytes = nullptr;
    std::int64_t length = 0;
    if (catalogReadBytes(s, column, SQL_C_WCHAR, &bytes, &length) != 0)
        return 1;
    if (bytes == nullptr)
        return 0;
    // Whole units only, terminated (the copy has room for it).
    auto* text = reinterpret_cast<KoWChar*>(bytes);
    text[length / 2] = 0;
    *out = text;
    return 0;
}

// *value is 0 for NULL as well, so callers have to look at *isNull to tell NULL from a real zero.
int catalogReadNumber(BaseStatement* s, std::uint16_t column, std::int32_t* value, bool* isNull)
{
    std::int32_t v = 0;
    SQLLEN length = 0;
    *value = 0;
    *isNull = false;
    if (readInto(s, column, SQL_C_SLONG, &v, sizeof v, &length) != 0)
        return 1;
    if (length == SQL_NULL_DATA) {
        *isNull = true;
        return 0;
    }
    *value = v;
    return 0;
}

int catalogCopyData(BaseStatement* s, std::uint16_t column, SQLSMALLINT sqlType, CatalogRow* row, std::uint16_t i)
{
    // A SMALLINT is narrowed to 16 bits when it is stored, so the sort keys and the filters see
    // the same value that getData serves later.
    if (sqlType == SQL_SMALLINT || sqlType == SQL_INTEGER) {
        std::int32_t v = 0;
        bool isNull = false;
        if (catalogReadNumber(s, column, &v, &isNull) != 0)
            return 1;
        if (isNull)
            row->setNull(i);
        else
            row->setNumber(i, sqlType == SQL_SMALLINT ? static_cast<std::int16_t>(v) : v);
        return 0;
    }
    KoWChar* text = nullptr;
    if (getCharData(s, column, &text, 0) != 0)
        return 1;
    // The row takes the string over without a copy; a null from getCharData makes the cell NULL.
    row->takeText(i, text);
    return 0;
}

int catalogCopyExtended(BaseStatement* s, std::uint16_t column, SQLSMALLINT sqlType, CatalogRow* row, std::uint16_t i)
{
    SQLSMALLINT cType = 0;
    std::int32_t internal = 0;
    KoSize width = 0;
    // Picks three things together: the C type to read, the internal type getData will convert
    // from, and the width in bytes. Width 0 marks the binary types, whose length is known only
    // after the read. The three must agree, since the bytes are stored as read.
    switch (sqlType) {
    case SQL_SMALLINT:
    case SQL_INTEGER:
        return catalogCopyData(s, column, sqlType, row, i);
    case SQL_TINYINT: cType = SQL_C_STINYINT; internal = KO_IT_TINYINT; width = 1; break;
    case SQL_BIT: cType = SQL_C_BIT; internal = KO_IT_BIT; width = 1; break;
    case SQL_BIGINT: cType = SQL_C_SBIGINT; internal = KO_IT_BIGINT; width = 8; break;
    case SQL_REAL: cType = SQL_C_FLOAT; internal = KO_IT_REAL; width = 4; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: cType = SQL_C_DOUBLE; internal = KO_IT_DOUBLE; width = 8; break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: cType = SQL_C_BINARY; internal = KO_IT_BINARY; break;
    default: {
        // Character values, and the values whose C structures would be
        // served as bytes (dates, times, decimals), are kept as their text.
        KoWChar* text = nullptr;
        if (getCharData(s, column, &text, 0) != 0)
            return 1;
        row->takeText(i, text);
        return 0;
    }
    }
    unsigned char local[1024];
    SQLLEN length = 0;
    if (readInto(s, column, cType, local, width != 0 ? static_cast<std::int64_t>(width) : sizeof local, &length) != 0)
        return 1;
    if (length == SQL_NULL_DATA) {
        row->setNull(i);
        return 0;
    }
    // Fixed-size values are stored with the width from the switch; the reported length was needed
    // just for the NULL test.
    if (width != 0)
        return row->setValue(i, local, width, internal);
    // Binary data has no terminator, so a value of exactly 1024 bytes still fits, unlike the text
    // case in catalogReadBytes.
    if (length >= 0 && static_cast<std::uint64_t>(length) <= sizeof local)
        return row->setValue(i, local, static_cast<KoSize>(length), internal);
    // Longer than the stack buffer: read again whole (SQL_NO_TOTAL: up to 1 MiB).
    const std::int64_t bytes = length > 0 ? static_cast<std::int64_t>(length) : 1 << 20;
    auto* whole = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(bytes)));
    if (whole == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    SQLLEN again = 0;
    int rc = readInto(s, column, cType, whole, bytes, &again);
    if (rc == 0) {
        const std::int64_t got = again < 0 || again > bytes ? bytes : again;
        rc = row->setValue(i, whole, static_cast<KoSize>(got), internal);
    }
    // setValue has made its own copy, so the buffer is freed whether or not the value was stored.
    ramFreeC(whole);
    return rc;
}

int catalogCallHook(BaseStatement* s, int (*hook)(BaseStatement*, void*), void* context)
{
    // The object lives until the hook has returned, so the UTF-16 page covers the whole call and
    // any nested calls the hook makes on this statement.
    const StatementWidePage utf16(s, KO_PAGE_UTF16LE);
    return hook(s, context);
}
