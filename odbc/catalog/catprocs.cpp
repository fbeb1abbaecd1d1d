// SQLProcedures, SQLProcedureColumns and SQLGetTypeInfo on the catalog
// functions' common frame.
#include <cstring>
#include <new>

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

// ---- procedures ----

int procedureRow(BaseStatement* s, CatalogResultSet* set, CatalogRow* row)
{
    // A row is kept on 1 and rejected on 0. Cells count from 0, so cell 1 is the schema and cell 2
    // the procedure name. The second check is skipped when the first fails.
    return checkColumn(s, row->cell(1).text, set->schemaPattern) &&
                   checkColumn(s, row->cell(2).text, set->procedurePattern)
               ? 1
               : 0;
}

// The work is handed to the common frame: hookAndRows gets the hook, the column map and
// procedureRow as the row test, and finishSet gets the sort keys. A return of 1 means failure. The
// catalog argument has no pattern member, unlike schema and procedure, and procedureRow does not
// test the catalog.
int procedures(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* p,
               SQLSMALLINT l3)
{
    Step step(s);
    CatalogResultSet* set = resumeOrStart(
        s, step, {DICT_PROCEDURES, s->connection->proceduresColInfo, NUM_FIELDS_PROCEDURE},
        {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName},
         {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName, &CatalogResultSet::schemaPattern},
         {p, l3, SQL_MAX_PROCEDURE_NAME_LEN, &CatalogResultSet::procedureName, &CatalogResultSet::procedurePattern}});
    if (set == nullptr)
        return 1;
    // NUM_INPUT_PARAMS, NUM_OUTPUT_PARAMS and NUM_RESULT_SETS are not known: NULL.
    const std::uint16_t map[NUM_FIELDS_PROCEDURE] = {1, 2, 3, 0, 0, 0, 7, 8};
    if (hookAndRows(s, step, set, [](BaseStatement* st, void*) { return st->hooks->executeProcedures(); },
                    NUM_FIELDS_PROCEDURE, map, NUM_FIELDS_PROCEDURE, procedureRow) != 0)
        return 1;
    // A step that has been left returns success here, before finishSet, because the set is not
    // complete yet; a later call resumes it through resumeOrStart.
    if (step.stepped)
        return 0;
    static const CatalogKey keys[] = {{0, KO_KEY_CODE_POINTS}, {1, KO_KEY_CODE_POINTS}, {2, KO_KEY_CODE_POINTS}};
    return finishSet(s, set, keys, 3, false, 0);
}

// Derives the served values of one procedure-columns row from the
// driver's: sizes, digits and radix by the data type, the ODBC 3 type
// columns, and the ODBC 2 date and time numbers.  The octet length is the
// driver's where it gives one (as SQLColumns serves it).
void completeProcColumnRow(BaseStatement* s, CatalogRow* row)
{
    BaseConnection* c = s->connection;
    const int rbp = c->optionNumber(OPT_REPORTBINARYPRECISION) != 0 ? 1 : 0;
    // The driver's values are all read before the first setNumber, because cells 7, 8 and
    // sometimes 5 are overwritten below while the derivations still need the originals.
    const SQLSMALLINT type = static_cast<SQLSMALLINT>(row->cell(5).number);
    const std::int64_t size = row->cell(7).number;
    const std::int64_t bufferLength = row->cell(8).number;
    const SQLSMALLINT digits = static_cast<SQLSMALLINT>(row->cell(9).number);
    const SQLSMALLINT radix = static_cast<SQLSMALLINT>(row->cell(10).number);
    // For these types the length follows from the octet length; for others octet stays -1 and the
    // length is deduced from the column size.
    const bool sized = isCharOrBinary(type) || type == -150;
    std::int64_t octet = -1;
    if (sized)
        octet = row->cell(16).isNull() ? deduceLength(type, size, digits, bufferLength) : row->cell(16).number;
    // Only the upper end is capped: 4294967296 becomes 2147483647, where a plain cast to 32 bits
    // would keep the low half and give 0. Negative values pass through unchanged.
    auto clamp = [](std::int64_t v) { return static_cast<std::int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
    row->setNumber(7, clamp(c->deducePrecision(type, size, row->cell(6).text, 2, rbp)));
    // A sized type passes octet in place of size, so an octet length given by the driver in cell
    // 16 decides the buffer length too.
    row->setNumber(8, clamp(deduceLength(type, sized ? octet : size, digits, bufferLength)));
    setDerivedTypeCells(row, 9, type, digits, radix, rbp, octet);
    const bool datetime = type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP;
    // The ODBC 2 number goes into cell 5 last, and type itself keeps the ODBC 3 number that the
    // derivations above were given. The difference is 91 - 9 = 82, so a timestamp changes from 93
    // to 11.
    if (catalogOdbc2(s) && datetime)
        row->setNumber(5, type - (SQL_TYPE_DATE - SQL_DATE));
}

// Numbering state of one fetch loop. previous points to the last row that was kept, so
// dropLastRow, which removes the row just added, does not touch it. Rows must stay at their
// address while more are added.
struct ProcColsState {
    std::int32_t counter = 0;
    CatalogRow* previous = nullptr;
};

// Driver rows are fetched one at a time, and each is copied, filtered, numbered and completed
// before the next is fetched. Only when the driver reports the end is the set described and
// sorted. A call can leave in the middle and be resumed, with the rows so far held in the set.
int procedureColumns(BaseStatement* s, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* sc, SQLSMALLINT l2, SQLWCHAR* p,
                     SQLSMALLINT l3, SQLWCHAR* col, SQLSMALLINT l4)
{
    Step step(s);
    CatalogResultSet* set = resumeOrStart(
        s, step, {DICT_PROCEDURE_COLUMNS, s->connection->procColumnsColInfo, NUM_FIELDS_PROCCOLS},
        {{c, l1, SQL_MAX_CATALOG_NAME_LEN, &CatalogResultSet::catalogName},
         {sc, l2, SQL_MAX_SCHEMA_NAME_LEN, &CatalogResultSet::schemaName, &CatalogResultSet::schemaPattern},
         {p, l3, SQL_MAX_PROCEDURE_NAME_LEN, &CatalogResultSet::procedureName, &CatalogResultSet::procedurePattern},
         {col, l4, SQL_MAX_COLUMN_NAME_LEN, &CatalogResultSet::columnName, &CatalogResultSet::columnPattern}});
    if (set == nullptr)
        return 1;
    // A call resumed at kStepDriverFetch has the hook behind it and goes straight on to fetching;
    // running the hook again would execute the driver's query a second time.
    if (step.code != kStepDriverFetch) {
        if (catalogCallHook(s, [](BaseStatement* st, void*) { return st->hooks->executeProcCols(); }, nullptr) != 0)
            return 1;
        int rc = 0;
        if (step.leave(kStepHook, &rc))
            return rc;
    }
    // The driver's extra columns follow the nineteen, each in its own type.
    const std::uint16_t* extended = nullptr;
    // The extra column types must be known before the loop, since extraCount sets the width of
    // each row added there.
    if (extraColumnTypes(s, set, DICT_PROCEDURE_COLUMNS, &extended) != 0)
        return 1;
    const std::uint16_t extra = set->extraCount;
    // The numbering of missing ordinals starts afresh in every step.
    ProcColsState state;
    for (;;) {
        unsigned short end = 0;
        if (s->hooks->fetchRow(&end) != 0)
            return 1;
        int rc = 0;
        // The step is tested before end, so a fetch that leaves the step is taken neither for a
        // row nor for the end of the data.
        if (step.leave(kStepDriverFetch, &rc))
            return rc;
        if (end != 0)
            break;
        CatalogRow* row = nullptr;
        if (set->addRow(static_cast<std::uint16_t>(NUM_FIELDS_PROCCOLS + extra), &row) != 0)
            return 1;
        // Driver columns count from 1 and cells from 0. A driver that returns fewer columns than
        // the standard ones leaves the remaining cells as addRow made them; cells 16, 17 and 18
        // have fallbacks below.
        for (std::uint16_t i = 0; i < NUM_FIELDS_PROCCOLS && i < s->prepFindings().numResultCols; ++i)
            if (catalogCopyData(s, static_cast<std::uint16_t>(i + 1), set->columnInfo[i].sqlType, row, i) != 0)
                return 1;
        // extended is read from index 1 while extraTypes is read from 0: the first extra column
        // uses extended[1] and extraTypes[0] and lands in cell 19.
        for (std::uint16_t i = 0; i < extra; ++i)
            if (catalogCopyExtended(s, extended[i + 1], set->extraTypes[i], row,
                                    static_cast<std::uint16_t>(NUM_FIELDS_PROCCOLS + i)) != 0)
                return 1;
        // Filtering comes before numbering, so a dropped row neither advances the counter nor
        // becomes the previous row.
        if (!checkColumn(s, row->cell(1).text, set->schemaPattern) ||
            !checkColumn(s, row->cell(2).text, set->procedurePattern) ||
            !checkColumn(s, row->cell(3).text, set->columnPattern)) {
            set->dropLastRow();
            continue;
        }
        // Missing ordinals are numbered per procedure; a return value takes 0.
        if (state.previous == nullptr || !sameText(state.previous->cell(2).text, row->cell(2).text) ||
            !sameText(state.previous->cell(1).text, row->cell(1).text) ||
            !sameText(state.previous->cell(0).text, row->cell(0).text))
            state.counter = 0;
        // The counter moves for each kept row, even where the driver supplies an ordinal. A return
        // value followed by two parameters without ordinals gets 0, 1 and 2, because the return
        // value takes its count back. Numbering follows arrival order, so the rows of one
        // procedure must arrive together.
        ++state.counter;
        const std::int32_t type = row->cell(4).number;
        // An ordinal of 0 from the driver counts as missing, just like NULL.
        if (row->cell(17).isNull() || row->cell(17).number == 0)
            row->setNumber(17, state.counter);
        if (type == SQL_RETURN_VALUE) {
            row->setNumber(17, 0);
            --state.counter;
        }
        completeProcColumnRow(s, row);
        // IS_NULLABLE is filled only where the driver left it NULL, from the nullable code in cell
        // 11: 0 gives NO, 1 gives YES and any other value an empty text.
        if (row->cell(18).isNull()) {
            const std::int32_t n = row->cell(11).number;
            if (row->setText(18, n == 0 ? KO_W("NO") : (n == 1 ? KO_W("YES") : KO_W(""))) != 0)
                return 1;
        }
        state.previous = row;
    }
    if (describeExtended(s, set, extended) != 0)
        return 1;
    // Return value, parameters, result columns: COLUMN_TYPE by its rank.
    static const CatalogKey keys[] = {{0, KO_KEY_CODE_POINTS}, {1, KO_KEY_CODE_POINTS}, {2, KO_KEY_CODE_POINTS},
                                      {4, KO_KEY_COLUMN_TYPE_RANK}, {17, KO_KEY_NUMBER}};
    // The order must be set before sortCatalogRows runs, and sorting must wait until the loop has
    // filled in the ordinals, which are the last key.
    set->setOrder(keys, 5);
    if (catalogDriverFetchComplete(s) != 0 || describeSet(s, set, 0) != 0 || describeExtendedColumns(s, set) != 0 ||
        s->hooks->sortCatalogRows(set) != 0)
        return 1;
    return catalogDriverExecuted(s);
}

// ---- type information ----

int typeInfo(BaseStatement* s, SQLSMALLINT requested)
{
    // Types come from one of two sources: the driver's own type table when it has entries,
    // otherwise rows fetched through the getTypeInfo hook. Both fill the same cells plus two
    // hidden ones for sorting, and then share the empty-result check, the description and the
    // sort.
    Step step(s);
    const bool odbc2 = catalogOdbc2(s);
    SQLSMALLINT wanted = requested;
    KoSize saved = 0;
    // A step after the hook kept the data type under its code.
    if (step.code == kStepHook && s->popResume(&saved) != 0)
        return 1;
    CatalogResultSet* set = resumeOrStart(s, step, {DICT_TYPE_INFO, BASE_TYPE_INFO_COL_INFO, NUM_FIELDS_TYPEINFO}, {},
                                          kOwnTwin, NoCheck{}, [odbc2, &wanted](CatalogResultSet* fresh) {
                                              // ODBC 2 date and time numbers 9 to 11 become 91 to
                                              // 93 before they are stored, so the filters below
                                              // compare ODBC 3 numbers on both sides.
                                              if (odbc2 && wanted >= SQL_DATE && wanted <= SQL_TIMESTAMP)
                                                  wanted = static_cast<SQLSMALLINT>(wanted + 82);
                                              fresh->dataTypeFilter = wanted;
                                              return 0;
                                          });
    if (set == nullptr)
        return 1;
    // The filter is read back from the set, so a resumed call uses the converted type stored there
    // and not its own argument.
    wanted = set->dataTypeFilter;
    const KoSize entries = s->hooks->typeTableSize();
    BaseConnection* c = s->connection;
    const std::uint64_t wa2 = static_cast<std::uint64_t>(c->optionNumber(OPT_WORKAROUNDS2));
    const int rbp = c->optionNumber(OPT_REPORTBINARYPRECISION) != 0 ? 1 : 0;
    if (entries == 0) {
        if (step.code == kStepFresh && linkTwin(s, set, -1) != 0)
            return 1;
        if (step.code != kStepDriverFetch) {
            if (catalogCallHook(s, [](BaseStatement* st, void* p) { return st->hooks->getTypeInfo(*static_cast<SQLSMALLINT*>(p)); },
                                &wanted) != 0)
                return 1;
            if (s->resumePending()) {
                // The data type, then the step code, wait for the next call.
                const KoSize kept = static_cast<std::uint16_t>(wanted);
                // The step code is pushed last and so comes off first; the data type is popped
                // after it at the top of the function. The cast to 16 bits keeps a negative type
                // such as -9 as 65527 rather than widening its sign.
                return s->pushResume(kept) != 0 || s->pushResume(kStepHook) != 0 ? 1 : 0;
            }
        }
        // Driver rows: columns 1 to 15, 18 and 19 as they come, in arrival order
        // among equal data types.
        for (;;) {
            unsigned short end = 0;
            if (s->hooks->fetchRow(&end) != 0)
                return 1;
            int rc = 0;
            if (step.leave(kStepDriverFetch, &rc))
                return rc;
            if (end != 0)
                break;
            // Rows are counted before the filter, so the third row read gets 20 even if the first
            // two were dropped. The count lives in the set and carries on when a later call
            // resumes the fetch.
            const std::int32_t order = set->rowsRead * 10;
            ++set->rowsRead;
            CatalogRow* row = nullptr;
            if (set->addRow(NUM_FIELDS_TYPEINFO + 2, &row) != 0)
                return 1;
            for (std::uint16_t i = 0; i < NUM_FIELDS_TYPEINFO && i < s->prepFindings().numResultCols; ++i) {
                // Cells 15 and 16 are computed from the data type below, so the driver's values
                // for them are not copied.
                if (i == 15 || i == 16)
                    continue;
                if (catalogCopyData(s, static_cast<std::uint16_t>(i + 1), set->columnInfo[i].sqlType, row, i) != 0)
                    return 1;
            }
            const std::int32_t t = row->cell(1).number;
            if (wanted != SQL_ALL_TYPES && t != wanted) {
                set->dropLastRow();
                continue;
            }
            row->setNumber(19, t);
            // Negated orders 0, -10, -20 sort ascending with the last row read first, which
            // reverses the rows within one data type.
            row->setNumber(20, (wa2 & KO_WA2_REVERSE_TYPE_ORDER) ? -order : order);
            const bool datetime = t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP;
            const bool interval = t >= 101 && t <= 113;
            // Only cell 1 takes the ODBC 2 number; t and hidden cell 19 keep the ODBC 3 one, which
            // the tests below depend on.
            if (odbc2 && datetime)
                row->setNumber(1, t - 82);
            if (rbp && (t == SQL_FLOAT || t == SQL_DOUBLE))
                row->setNumber(2, 53);
            else if (rbp && t == SQL_REAL)
                row->setNumber(2, 24);
            // SQL_DATA_TYPE is never NULL; both follow from the type.
            row->setNumber(15, datetime ? 9 : (interval ? 10 : t));
            // The subcode is the distance from the base of the range: timestamp 93 gives 3,
            // interval type 101 gives 1. Other types leave the cell unset.
            if (datetime)
                row->setNumber(16, t - 90);
            else if (interval)
                row->setNumber(16, t - 100);
        }
        if (catalogDriverFetchComplete(s) != 0)
            return 1;
    }
    // With an empty table this loop does not run, so rows fetched from the driver are not mixed
    // with table entries.
    for (KoSize i = 0; i < entries; ++i) {
        BaseTypeInfoW e;
        s->hooks->typeTableEntry(i, &e);
        if (wanted != SQL_ALL_TYPES && e.dataType != wanted)
            continue;
        CatalogRow* row = nullptr;
        // Cells 0..18 are the columns; 19 the SQL type, 20 the table order.
        if (set->addRow(NUM_FIELDS_TYPEINFO + 2, &row) != 0)
            return 1;
        const SQLSMALLINT t = e.dataType;
        // The range 2 to 8 covers the exact and approximate numbers; TINYINT and BIGINT have
        // negative codes and need their own tests. Cell 9, the unsigned flag, is set for these
        // types alone.
        const bool numeric = (t >= SQL_NUMERIC && t <= SQL_DOUBLE) || t == SQL_TINYINT || t == SQL_BIGINT;
        std::int32_t order = static_cast<std::int32_t>(i * 10);
        if (wa2 & KO_WA2_REVERSE_TYPE_ORDER)
            order = -order;
        row->setNumber(20, order);
        row->setNumber(19, t);
        if (row->setText(0, e.typeName) != 0)
            return 1;
        row->setNumber(1, odbc2 && t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP ? t - 82 : t);
        std::int32_t size = e.columnSize;
        if (rbp && (t == SQL_FLOAT || t == SQL_DOUBLE))
            size = 53;
        else if (rbp && t == SQL_REAL)
            size = 24;
        // A column size of 0 means the type has none to report, and the cell stays unset.
        if (size != 0)
            row->setNumber(2, size);
        const KoWChar* prefix = e.literalPrefix;
        const KoWChar* suffix = e.literalSuffix;
        // Prefix and suffix are replaced together so that they still match: a prefix of {ts ' is
        // served as a bare opening brace with a closing brace as its suffix. The null test must
        // come before startsWith reads the prefix.
        if ((wa2 & KO_WA2_BRACE_LITERALS) && prefix != nullptr &&
            (startsWith(prefix, KO_W("{ts '")) || startsWith(prefix, KO_W("{t '")) || startsWith(prefix, KO_W("{d '")))) {
            prefix = KO_W("{");
            suffix = KO_W("}");
        }
        if (row->setText(3, prefix) != 0 || row->setText(4, suffix) != 0)
            return 1;
        // The buffer has one element more than the length passed to baseGetDriverResourceStr, and
        // the last element is set to 0 by hand, so the text is terminated even when it fills the
        // buffer.
        KoWChar text[130];
        if (e.createParamsId != 0) {
            c->baseGetDriverResourceStr(e.createParamsId, text, 129);
            text[129] = 0;
            if (row->setText(5, text) != 0)
                return 1;
        }
        if (e.localTypeNameId != 0) {
            c->baseGetDriverResourceStr(e.localTypeNameId, text, 129);
            text[129] = 0;
            if (row->setText(12, text) != 0)
                return 1;
        }
        row->setNumber(6, e.nullable);
        row->setNumber(7, (e.attributes & KO_REC_CASE_SENSITIVE) ? 1 : 0);
        row->setNumber(8, e.searchable);
        if (numeric)
            row->setNumber(9, (e.attributes & KO_REC_UNSIGNED) ? 1 : 0);
        row->setNumber(10, (e.attributes & KO_REC_FIXED_PREC_SCALE) ? 1 : 0);
        // A numeric type reports 0 or 1 here; a type that is not numeric gets the cell only when
        // it is auto-unique.
        if (numeric || (e.attributes & KO_REC_AUTO_UNIQUE))
            row->setNumber(11, (e.attributes & KO_REC_AUTO_UNIQUE) ? 1 : 0);
        // Integer types and BIT have a fixed scale of 0, whatever the entry says. FLOAT, REAL and
        // DOUBLE match neither branch and get no scale, and a time type gets one only if its
        // maximum is not 0.
        if (t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIGINT || t == SQL_TINYINT || t == SQL_BIT) {
            row->setNumber(13, 0);
            row->setNumber(14, 0);
        } else if (t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TYPE_TIMESTAMP || (t >= 101 && t <= 113) ||
                   (t == SQL_TYPE_TIME && e.maximumScale != 0)) {
            row->setNumber(13, e.minimumScale);
            row->setNumber(14, e.maximumScale);
        }
        const bool datetime = t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP;
        const bool interval = t >= 101 && t <= 113;
        row->setNumber(15, datetime ? 9 : (interval ? 10 : t));
        if (datetime)
            row->setNumber(16, t - 90);
        else if (interval)
            row->setNumber(16, t - 100);
        // 32767 is the marker for no radix: when deduceRadix returns it, cell 17 stays unset.
        const SQLSMALLINT radix = deduceRadix(t, 32767, rbp);
        if (radix != 32767)
            row->setNumber(17, radix);
        if (interval)
            row->setNumber(18, e.intervalPrecision);
    }
    // An empty set is an error only for a type that is not recognised: -100 gives HYC00 and 14
    // gives HY004. A valid type that the data source lacks, such as 113, passes and yields an
    // empty result.
    if (set->rowCount() == 0) {
        if (wanted < -99) {
            addOdbcError(ODBC_HYC00);
            return 1;
        }
        // The codes -97 to -95 count as known only when the statement's capabilities report
        // graphic data as character data.
        const bool graphic = s->execCaps.graphicAsCharacter != 0 && wanted >= -97 && wanted <= -95;
        const bool known = (wanted >= 1 && wanted <= 10) || (wanted >= -10 && wanted <= -1) || wanted == 12 ||
                           (wanted >= 91 && wanted <= 93) || (wanted >= 101 && wanted <= 113) || graphic;
        if (!known) {
            addOdbcError(ODBC_HY004);
            return 1;
        }
    }
    // Additional entries must be in the set before the sort below, so that they take their place
    // by data type.
    if (c->addOtherGetTypeInfoEntries(set, wanted) != 0)
        return 1;
    // The first key is the served type in cell 1, so under ODBC 2 dates sort as 9 and not 91.
    // Hidden cell 20 then settles the order among equal types.
    static const CatalogKey keys[] = {{1, KO_KEY_NUMBER}, {20, KO_KEY_NUMBER}};
    if (describeSet(s, set, -1) != 0)
        return 1;
    set->sortRows(keys, 2, false);
    return catalogDriverExecuted(s);
}

} // namespace catframe
