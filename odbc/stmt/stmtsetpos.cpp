// SQLSetPos and SQLBulkOperations: rows of the rowset positioned on,
// refreshed from the cursor, or changed through generated INSERT, UPDATE
// and DELETE statements on the cursor's single table, or through the row-
// change hooks of a driver that changes rows itself.
#include <cstring>

#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/convert/convfromc.h"
#include "odbc/convert/valtypes.h"
#include "odbc/stmt/boundrow.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmtposition.h"
#include "odbc/stmt/stmthooks.h"

namespace {

enum : std::uint64_t {
    CAP_POS_UPDATE = 0x1,
    CAP_POS_DELETE = 0x2,
    CAP_POS_REFRESH = 0x4,
    CAP_POS_POSITION = 0x8,
    CAP_BULK_ADD = 0x10,
    CAP_LOCK_NO_CHANGE = 0x20,
    CAP_LOCK_EXCLUSIVE = 0x80,
    CAP_LOCK_UNLOCK = 0x100,
    CAP_EMUL_POS_UPDATE = 0x10000,
    CAP_EMUL_POS_DELETE = 0x20000,
    CAP_EMUL_POS_REFRESH = 0x40000,
    CAP_EMUL_POS_POSITION = 0x80000,
    CAP_EMUL_BULK_ADD = 0x100000,
    CAP_EMUL_LOCK_NO_CHANGE = 0x200000
};

bool extended(const BaseStatement* s) { return (s->stmtFlags & KO_STMT_EXTENDED_FETCH_MODE) != 0; }

SQLULEN rowsetSize(const BaseStatement* s) { return extended(s) ? s->options.rowsetSize : s->ard->arraySize; }

// A changed row's status, in the IRD's array and the application's.
void setStatus(BaseStatement* s, SQLULEN i, SQLUSMALLINT status)
{
    s->cursorState().setRowStatus(s->ird, extended(s), rowsetSize(s), i, status);
}

SQLUSMALLINT getStatus(const BaseStatement* s, SQLULEN i)
{
    return KoCursorState::rowStatus(s->ird, i, SQL_ROW_SUCCESS);
}

bool wantedCapability(std::uint64_t caps, SQLUSMALLINT operation)
{
    switch (operation) {
    case SQL_POSITION: return (caps & (CAP_POS_POSITION | CAP_EMUL_POS_POSITION)) != 0;
    case SQL_REFRESH: return (caps & (CAP_POS_REFRESH | CAP_EMUL_POS_REFRESH)) != 0;
    case SQL_UPDATE: return (caps & (CAP_POS_UPDATE | CAP_EMUL_POS_UPDATE)) != 0;
    case SQL_DELETE: return (caps & (CAP_POS_DELETE | CAP_EMUL_POS_DELETE)) != 0;
    case SQL_ADD: return (caps & (CAP_BULK_ADD | CAP_EMUL_BULK_ADD)) != 0;
    default: return false;
    }
}

bool lockAllowed(std::uint64_t caps, SQLUSMALLINT lockType)
{
    switch (lockType) {
    case SQL_LOCK_NO_CHANGE: return (caps & (CAP_LOCK_NO_CHANGE | CAP_EMUL_LOCK_NO_CHANGE)) != 0;
    case SQL_LOCK_EXCLUSIVE: return (caps & CAP_LOCK_EXCLUSIVE) != 0;
    case SQL_LOCK_UNLOCK: return (caps & CAP_LOCK_UNLOCK) != 0;
    default: return false;
    }
}

// Checks shared by SQLSetPos and SQLBulkOperations for a change; 0 or 1.
int changeAllowed(BaseStatement* s)
{
    if (s->options.concurrency == SQL_CONCUR_READ_ONLY) {
        addOdbcError(ODBC_HY092);
        return 1;
    }
    if (s->execKind == KO_EXEC_CATALOG) {
        addOdbcError(ODBC_HYC00);
        return 1;
    }
    return 0;
}

bool collectedCType(SQLSMALLINT c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY; }

// Column `column`'s value (C type cType; length in bytes or SQL_NULL_DATA)
// in the internal form of the column's SQL type, handed to updateColumn.
// 0, or 1 posted.
int handColumnOver(BaseStatement* s, SQLUSMALLINT column, const BaseAXDRecord* a, SQLSMALLINT cType,
                   const void* data, SQLLEN length)
{
    const auto* col = static_cast<const BaseIRDRecord*>(s->ird->getRecord(static_cast<std::uint32_t>(column)));
    KoRowValue value;
    if (length == SQL_NULL_DATA) {
        value.isNull = 1;
        return s->hooks->updateColumn(column, value);
    }
    KoFetchExtras* x = fetchExtras(s);
    if (x == nullptr)
        return 1;
    const KoColumnDesc desc = describeColumn(col);
    // Room for a text in any code page made UTF-8, or bytes as hexadecimal.
    std::int64_t capacity = 256;
    if (collectedCType(cType) && static_cast<std::int64_t>(length) * 4 + 16 > capacity)
        capacity = static_cast<std::int64_t>(length) * 4 + 16;
    char* buffer = static_cast<char*>(ramAllocC(static_cast<KoSize>(capacity)));
    if (buffer == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    KoAppPrecision app;
    app.precision = a->precision;
    app.scale = a->scale;
    app.precisionSet = a->precisionSet;
    app.scaleSet = a->scaleSet;
    std::int64_t produced = 0;
    int rc = convertCToInternal(&x->context, cType, desc, data, length, getInternalType(desc.sqlType, desc.unsignedFlag),
                                desc.codePage, buffer, &produced, capacity, column, &app);
    if (rc == 0) {
        value.data = buffer;
        value.length = produced;
        rc = s->hooks->updateColumn(column, value);
    }
    ramFreeC(buffer);
    return rc;
}

// The bound columns a generated statement takes for rowset row `row`.
struct RowColumns {
    BaseStatement* s = nullptr;
    SQLULEN row = 0;
    std::uint16_t* columns = nullptr;  // ram functions
    std::uint16_t count = 0;
    ~RowColumns() { ramFreeC(columns); }
};

const KoWChar* nameOf(const BaseIRDRecord* col)
{
    if (col->baseColumnName != nullptr && col->baseColumnName[0] != 0)
        return col->baseColumnName;
    if (col->name != nullptr && col->name[0] != 0)
        return col->name;
    return nullptr;
}

SQLLEN terminatorBytes(SQLSMALLINT cType)
{
    return cType == SQL_C_CHAR ? 1 : (cType == SQL_C_WCHAR ? static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 0);
}

// Picks the bound, updatable, named columns whose value at row `row` is not
// SQL_COLUMN_IGNORE and appends "name" or "name"=? for each.  checkCut: a
// character or binary value that was cut when fetched refuses the row.
int takeColumns(RowColumns* taken, KoStringW* text, KoWChar quote, bool assign, bool checkCut)
{
    BaseStatement* s = taken->s;
    const std::uint16_t last = s->cursorState().maxBoundColumn < s->prepFindings().numResultCols ? s->cursorState().maxBoundColumn : s->prepFindings().numResultCols;
    taken->columns = static_cast<std::uint16_t*>(ramAllocC((static_cast<KoSize>(last) + 1) * sizeof(std::uint16_t)));
    if (taken->columns == nullptr)
        return 1;
    for (std::uint16_t c = 1; c <= last; ++c) {
        auto* a = static_cast<BaseAXDRecord*>(s->ard->getRecord(static_cast<std::uint32_t>(c)));
        const auto* col = static_cast<const BaseIRDRecord*>(s->ird->getRecord(static_cast<std::uint32_t>(c)));
        if (a == nullptr || a->dataPtr == nullptr || col == nullptr)
            continue;
        a->bumpUpDataPtr(s->ard->bindType, taken->row);
        SQLLEN length = SQL_NTS;
        if (a->octetLengthPtr != nullptr)
            length = *a->octetLengthPtr;
        if (a->indicatorPtr != nullptr && *a->indicatorPtr == SQL_NULL_DATA)
            length = SQL_NULL_DATA;
        const SQLSMALLINT cType = a->type;
        const SQLLEN capacity = a->octetLength;
        a->bumpBackDataPtr(s->ard->bindType, taken->row);
        if (length == SQL_COLUMN_IGNORE)
            continue;
        // A value at execution goes to the hidden statement as its own
        // value at execution: SQLParamData and SQLPutData serve it there.
        const bool atExec = length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
        if (!atExec && length < 0 && length != SQL_NULL_DATA && length != SQL_NTS) {
            addOdbcError(ODBC_HY090);
            return 1;
        }
        const KoWChar* name = nameOf(col);
        if (name == nullptr || col->updatable == SQL_ATTR_READONLY)
            continue;
        if (checkCut && length >= 0 && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) &&
            length + terminatorBytes(cType) > capacity) {
            *addOdbcError(ODBC_22001, KO_MSG_UPDATE_TRUNCATED) << static_cast<unsigned long>(c);
            return 1;
        }
        KoSubStringW view;
        view.initialize(name, static_cast<KoSize>(koTextLengthW(name)));
        if ((taken->count > 0 && text->concat(",") != 0) || text->addQuotedChars(view, quote) != 0 ||
            (assign && text->concat("=?") != 0))
            return 1;
        taken->columns[taken->count++] = c;
    }
    if (taken->count == 0) {
        addOdbcError(ODBC_21S02);
        return 1;
    }
    return 0;
}

// The taken columns' values at the row become the child's parameters.
int fillRowValues(BaseStatement* child, void* context, std::uint16_t* count)
{
    auto* taken = static_cast<RowColumns*>(context);
    BaseStatement* s = taken->s;
    *count = taken->count;
    if (child->apd->setCount(taken->count) != 0 || child->ipd->setCount(taken->count) != 0)
        return 1;
    for (std::uint16_t k = 1; k <= taken->count; ++k) {
        const std::uint16_t c = taken->columns[k - 1];
        auto* a = static_cast<BaseAXDRecord*>(s->ard->getRecord(static_cast<std::uint32_t>(c)));
        const auto* col = static_cast<const BaseIRDRecord*>(s->ird->getRecord(static_cast<std::uint32_t>(c)));
        auto* pa = static_cast<BaseAXDRecord*>(child->apd->getRecord(static_cast<std::uint32_t>(k)));
        auto* pi = static_cast<BaseIPDRecord*>(child->ipd->getRecord(static_cast<std::uint32_t>(k)));
        a->bumpUpDataPtr(s->ard->bindType, taken->row);
        const int rc = pa->copy(a);
        a->bumpBackDataPtr(s->ard->bindType, taken->row);
        if (rc != 0)
            return 1;
        pa->setType(koResolvedCTypeFor(pa->type, col->type, *child->connection));
        pa->conciseType = pa->type;
        pi->setType(col->type);
        pi->conciseType = col->conciseType != 0 ? col->conciseType : col->type;
        pi->intervalCode = col->intervalCode;
        pi->length = col->length;
        pi->boundColumnSize = static_cast<SQLULEN>(col->length);
        pi->precision = col->precision;
        pi->scale = col->scale;
        pi->octetLength = col->octetLength;
        pi->paramTypeInEffect = SQL_PARAM_INPUT;
        pi->parameterType = SQL_PARAM_INPUT;
        pi->validated = 0;
    }
    return 0;
}

int targetOf(BaseStatement* s, KoStringW* table)
{
    const KoTargetRefusal why = koQueryTarget(s->prepFindings().savedSql1, static_cast<KoSize>(s->prepFindings().savedSql2), table);
    if (why != KO_TARGET_OK) {
        *addOdbcError(ODBC_HY000, KO_MSG_NO_SINGLE_TABLE) << static_cast<unsigned long>(why);
        return 1;
    }
    if (table->length > 256) {
        addOdbcError(ODBC_HY000, KO_MSG_TABLE_TOO_LONG);
        return 1;
    }
    return 0;
}

// What the resume stack keeps for a positioned operation that runs on
// asynchronously: the step (re-reading the row, or the generated change
// running on in setPosStmt) and the loop's bookkeeping.
enum : KoSize { SETPOS_STEP_READ = 0, SETPOS_STEP_CHANGE = 1 };

struct SetPosResume {
    KoSize step = 0;
    KoSize row = 0;
};

int pushSetPosResume(BaseStatement* s, const SetPosResume& r)
{
    const KoSize words[2] = {r.row, r.step};
    for (KoSize w : words)
        if (s->pushResume(w) != 0)
            return 1;
    return 0;
}

int popSetPosResume(BaseStatement* s, SetPosResume* r)
{
    KoSize* fields[2] = {&r->step, &r->row};
    for (KoSize* f : fields)
        if (s->popResume(f) != 0)
            return 1;
    return 0;
}

bool lockOnRead(const BaseStatement* s)
{
    return (s->describeFlags & KO_DESCR_FOR_UPDATE) != 0 || s->options.concurrency == SQL_CONCUR_LOCK;
}

// One call's share of a positioned operation (setPosOperation on
// setPosRowNumber, or every row of the rowset): where the call goes on, the
// rows it covers, and the steps over each row.  What lasts from one call to
// the next lives in the statement (setPosProgress, setPosStmt and the
// resume stack).  All int functions return 0, or 1 with the error posted.
class PositionedChange {
public:
    explicit PositionedChange(BaseStatement& statement)
        : s(statement), progress(statement.positionedState().setPosProgress),
          operation(statement.positionedState().setPosOperation),
          rowset(rowsetSize(&statement)), caps(statement.getCursorCapabilities(statement.options.cursorType))
    {
    }

    // The whole operation, or its continuation (BaseStatement::baseSetPos).
    int run(SQLUSMALLINT resumeColumn, unsigned short* wanted);
    // Rowset row `row` added, or updated or deleted by its key, through
    // generated SQL on the cursor's single table; *affected the rows changed.
    int insertRow(SQLULEN row, SQLLEN* affected);
    int changeRow(SQLULEN row, SQLLEN* affected);
    // SQLBulkOperations by bookmark (BaseStatement::bulkByBookmark).
    int byBookmark(SQLSMALLINT request);

private:
    // What a step leaves the row loop to do.
    enum class Flow {
        Go,     // go on with this row
        Next,   // the row is done (or skipped): the next one
        Stop,   // the single row failed: end the loop
        Leave   // the call ends now with the code given
    };

    int findResumePoint(SQLUSMALLINT resumeColumn);
    int prepareRowset();
    void chooseRows();
    int startOperation();
    Flow runRow(SQLULEN i, int* rc);
    Flow readRow(SQLULEN i, bool* rowError, int* rc);
    int applyRow(SQLULEN i, bool goOnChange, SQLLEN* changed);
    Flow changeWaits(SQLULEN i, int* rc);
    // The driver's own change of row i: prepareForUpdate or
    // prepareForInsert, the columns, updateRow or insertRow; goOn: after the
    // value at execution of column dataAtExecParam was handed over.
    int ownChange(SQLULEN i, bool goOn);
    int ownColumns(SQLULEN i, SQLUSMALLINT after, std::uint16_t* passed);
    Flow ownWaits(SQLULEN i, int* rc);
    void markDone(SQLULEN i);
    Flow rowFailed(SQLULEN i, KoSize mark);
    int finish(bool failed);
    // The cursor's single table and the identifier quote.
    int target(KoStringW* table, KoWChar* quote);
    int checkByBookmark(SQLSMALLINT request, const BaseRecord** bookmarks, SQLULEN* rows);
    bool bookmarkRow(SQLSMALLINT request, SQLULEN i, std::int64_t bookmark, KoSize mark);
    int returnToRow(std::int64_t savedStart, std::int64_t savedRow);
    // A generated change runs with waitingSlot() for the one it leaves
    // waiting for values at execution; keepWaiting(rc) keeps that one
    // (setPosStmt), or none.
    BaseStatement** waitingSlot()
    {
        s.keepWaitingChange(nullptr);
        waiting = nullptr;
        return &waiting;
    }
    int keepWaiting(int rc)
    {
        s.keepWaitingChange(waiting);
        return rc;
    }

    BaseStatement& s;
    const KoSetPosProgress& progress;
    SQLUSMALLINT operation;  // setPosOperation
    const SQLULEN rowset;
    const std::uint64_t caps;  // the cursor type's capability set
    unsigned short* needData = nullptr;
    // The own change of the row stopped at a column's value at execution.
    bool ownWaiting = false;
    // Where this call goes on: after a value at execution, after an
    // asynchronous step (resumed), or from the start.
    bool afterData = false;
    bool continuing = false;
    SetPosResume resumed;
    // The rows [first, end) of the rowset; single: the one the application named.
    bool single = false;
    SQLULEN first = 0;
    SQLULEN end = 0;
    BaseStatement* waiting = nullptr;
};

int PositionedChange::target(KoStringW* table, KoWChar* quote)
{
    return targetOf(&s, table) != 0 || koIdentifierQuote(&s, quote) != 0 ? 1 : 0;
}

int PositionedChange::insertRow(SQLULEN row, SQLLEN* affected)
{
    KoStringW table;
    KoWChar quote = '"';
    if (target(&table, &quote) != 0)
        return 1;
    KoStringW text;
    if (text.concat("INSERT INTO ") != 0 || text.concat(table.data, table.length) != 0 || text.concat(" (") != 0)
        return 1;
    RowColumns taken;
    taken.s = &s;
    taken.row = row;
    if (takeColumns(&taken, &text, quote, false, false) != 0 || text.concat(") VALUES (?") != 0)
        return 1;
    for (std::uint16_t k = 1; k < taken.count; ++k)
        if (text.concat(",?") != 0)
            return 1;
    if (text.concat(")") != 0)
        return 1;
    return keepWaiting(koRunGenerated(&s, text, fillRowValues, &taken, affected, waitingSlot()));
}

int PositionedChange::changeRow(SQLULEN row, SQLLEN* affected)
{
    KoStringW table;
    KoWChar quote = '"';
    if (target(&table, &quote) != 0)
        return 1;
    if (koReadCurrentKey(&s, &s) != 0)
        return 1;
    KoStringW head;
    KoStringW tail;
    RowColumns taken;
    taken.s = &s;
    taken.row = row;
    if (operation == SQL_DELETE) {
        if (head.concat("DELETE FROM ") != 0 || head.concat(table.data, table.length) != 0 ||
            head.concat(" WHERE ") != 0)
            return 1;
        return keepWaiting(koRunKeyedChange(&s, table, head, tail, nullptr, nullptr, affected, waitingSlot()));
    }
    if (head.concat("UPDATE ") != 0 || head.concat(table.data, table.length) != 0 || head.concat(" SET ") != 0 ||
        takeColumns(&taken, &head, quote, true, true) != 0 || head.concat(" WHERE ") != 0)
        return 1;
    return keepWaiting(koRunKeyedChange(&s, table, head, tail, fillRowValues, &taken, affected, waitingSlot()));
}

int PositionedChange::run(SQLUSMALLINT resumeColumn, unsigned short* wanted)
{
    needData = wanted;
    *needData = 0;
    if (findResumePoint(resumeColumn) != 0)
        return 1;
    s.stmtFlags &= ~static_cast<std::uint32_t>(KO_STMT_SETPOS_NEED_DATA);
    if (!continuing && prepareRowset() != 0)
        return 1;
    chooseRows();
    if (startOperation() != 0)
        return 1;
    bool failed = false;
    for (SQLULEN i = first; i < end; ++i) {
        int rc = 0;
        const Flow flow = runRow(i, &rc);
        if (flow == Flow::Leave)
            return rc;
        if (flow == Flow::Stop) {
            failed = true;
            break;
        }
    }
    return finish(failed);
}

int PositionedChange::findResumePoint(SQLUSMALLINT resumeColumn)
{
    // After a value at execution: of the generated change in setPosStmt,
    // or of a column of the driver's own change.
    afterData = resumeColumn != 0;
    bool afterStep = false;
    if (!afterData && s.resumePending()) {
        if (popSetPosResume(&s, &resumed) != 0)
            return 1;
        afterStep = true;
    }
    continuing = afterData || afterStep;
    return 0;
}

int PositionedChange::prepareRowset()
{
    // A row locked by an earlier read is released before anything else.
    if (s.cursorState().lockedRow() != 0) {
        const std::int64_t held = s.takeCursorLock();
        if (s.hooks->unlockRandomRow(static_cast<SQLLEN>(held)) != 0)
            return 1;
    }
    if (s.ird->rowStatusArray == nullptr || s.ird->rowStatusCount < rowset) {
        if (s.ird->resizeInternalArrayStatusPtr(rowset, 1) != 0)
            return 1;
    }
    if (fetchPreamble(&s) != 0)
        return 1;
    if ((operation == SQL_UPDATE || operation == SQL_ADD) && s.cursorState().maxBoundColumn == 0) {
        addOdbcError(ODBC_21S02);
        return 1;
    }
    return 0;
}

void PositionedChange::chooseRows()
{
    single = s.positionedState().setPosRowNumber > 0;
    if (single) {
        first = static_cast<SQLULEN>(s.positionedState().setPosRowNumber - 1);
        end = first + 1;
    } else {
        end = (operation == SQL_ADD && !extended(&s)) ? rowset : static_cast<SQLULEN>(s.cursorState().rowsInRowset());
    }
}

int PositionedChange::startOperation()
{
    if (continuing) {
        first = afterData ? progress.waitingRow() : static_cast<SQLULEN>(resumed.row);
        return 0;
    }
    s.startSetPosRows(s.cursorState().rowInRowset());
    const bool change = operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
    if (change && s.startTransactionStep(true) != 0)
        return 1;
    s.startRowCount();
    return 0;
}

PositionedChange::Flow PositionedChange::runRow(SQLULEN i, int* rc)
{
    // The row this call goes on with was counted and read before.
    const bool goOn = continuing && i == first;
    const bool goOnChange = goOn && (afterData || resumed.step == SETPOS_STEP_CHANGE);
    if (!goOn) {
        // Rows the application marked to be left out of the add.
        if (operation == SQL_ADD && !single && s.ard->arrayStatusPtr != nullptr && i < rowset &&
            s.ard->arrayStatusPtr[i] == SQL_ROW_IGNORE)
            return Flow::Next;
        s.countSetPosRow();
    }
    // A call that goes on starts with an empty list.
    const KoSize mark = goOn ? 0 : s.errorList->getCount();
    bool rowError = false;
    if (operation != SQL_ADD && !goOnChange) {
        const Flow flow = readRow(i, &rowError, rc);
        if (flow != Flow::Go)
            return flow;
    }
    SQLLEN changed = 0;
    if (!rowError) {
        if (applyRow(i, goOnChange, &changed) != 0)
            rowError = true;
        else if (s.positionedState().setPosStmt() != nullptr)
            return changeWaits(i, rc);
        else if (ownWaiting)
            return ownWaits(i, rc);
        else if (changed != 0 || (operation != SQL_UPDATE && operation != SQL_DELETE))
            markDone(i);  // a row that is gone changed nothing: its status stays
    }
    if (rowError)
        return rowFailed(i, mark);
    s.addRowCount(changed);
    return Flow::Next;
}

PositionedChange::Flow PositionedChange::readRow(SQLULEN i, bool* rowError, int* rc)
{
    const SQLUSMALLINT st = getStatus(&s, i);
    if (st == SQL_ROW_DELETED || st == SQL_ROW_NOROW || st == SQL_ROW_ERROR) {
        if (single && (operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_POSITION)) {
            addOdbcError(ODBC_HY109);
            *rc = 1;
            return Flow::Leave;
        }
        return Flow::Next;
    }
    s.moveCursorTo(static_cast<std::int64_t>(i));
    const bool lock = !(operation == SQL_REFRESH && !single) && lockOnRead(&s);
    unsigned short status = SQL_ROW_SUCCESS;
    if (s.options.cursorType == SQL_CURSOR_FORWARD_ONLY) {
        // Only positioning reaches here: the block's rows are kept.
    } else if (baseFetchRandomRow(&s, static_cast<SQLLEN>(s.cursorState().rowsetStart() + static_cast<std::int64_t>(i)), &status,
                                  lock ? 1 : 0) != 0) {
        *rowError = true;
    } else if (s.resumePending()) {
        // The driver is still reading the row: the next call reads on.
        SetPosResume keep;
        keep.step = SETPOS_STEP_READ;
        keep.row = static_cast<KoSize>(i);
        *rc = pushSetPosResume(&s, keep);
        return Flow::Leave;
    } else if (status == SQL_ROW_NOROW || status == SQL_ROW_DELETED) {
        addOdbcError(ODBC_HY109);
        *rowError = true;
    }
    return Flow::Go;
}

int PositionedChange::applyRow(SQLULEN i, bool goOnChange, SQLLEN* changed)
{
    if (goOnChange && afterData && s.positionedState().setPosStmt() == nullptr) {
        const int rc = ownChange(i, true);
        *changed = rc == 0 && !ownWaiting ? 1 : 0;
        return rc;
    }
    if (goOnChange) {
        bool stopped = false;
        const int rc = koContinueGenerated(s.positionedState().setPosStmt(), &stopped, changed);
        if (rc != 0 || !stopped) {
            s.dropWaitingChange();
        }
        return rc;
    }
    switch (operation) {
    case SQL_POSITION:
        resetGetDataState(&s);
        s.readColumnsAfresh();
        return 0;
    case SQL_REFRESH: return baseGetBoundColumns(&s, i);
    default: break;
    }
    // The emulated bit runs generated SQL; the driver's bit alone its hooks.
    const std::uint64_t emulated = operation == SQL_UPDATE   ? CAP_EMUL_POS_UPDATE
                                   : operation == SQL_DELETE ? CAP_EMUL_POS_DELETE
                                                             : CAP_EMUL_BULK_ADD;
    if ((caps & emulated) != 0)
        return operation == SQL_ADD ? insertRow(i, changed) : changeRow(i, changed);
    if (operation == SQL_DELETE) {
        if (s.hooks->deleteRow() != 0)
            return 1;
        *changed = 1;
        return 0;
    }
    const int rc = ownChange(i, false);
    *changed = rc == 0 && !ownWaiting ? 1 : 0;
    return rc;
}

int PositionedChange::ownChange(SQLULEN i, bool goOn)
{
    std::uint16_t passed = 0;
    SQLUSMALLINT after = 0;
    if (goOn) {
        // The column whose value was just supplied was handed over.
        after = s.execRun().dataAtExecParam();
        passed = 1;
    } else if ((operation == SQL_ADD ? s.hooks->prepareForInsert() : s.hooks->prepareForUpdate()) != 0) {
        return 1;
    }
    if (ownColumns(i, after, &passed) != 0) {
        s.hooks->abortRowModification();
        return 1;
    }
    if (ownWaiting)
        return 0;
    if (passed == 0) {
        s.hooks->abortRowModification();
        addOdbcError(ODBC_21S02);
        return 1;
    }
    if ((operation == SQL_ADD ? s.hooks->insertRow() : s.hooks->updateRow()) != 0) {
        // A started change does not outlive its failure.
        s.hooks->abortRowModification();
        return 1;
    }
    return 0;
}

// The bound, updatable columns after `after` whose value at row i is not
// SQL_COLUMN_IGNORE, each handed to updateColumn (*passed counts them);
// stops at a value at execution (ownWaiting, dataAtExecParam the column).
int PositionedChange::ownColumns(SQLULEN i, SQLUSMALLINT after, std::uint16_t* passed)
{
    const std::uint16_t last = s.cursorState().maxBoundColumn < s.prepFindings().numResultCols
                                   ? s.cursorState().maxBoundColumn
                                   : s.prepFindings().numResultCols;
    for (std::uint32_t c = static_cast<std::uint32_t>(after) + 1; c <= last; ++c) {
        auto* a = static_cast<BaseAXDRecord*>(s.ard->getRecord(c));
        auto* col = static_cast<BaseIRDRecord*>(s.ird->getRecord(c));
        if (a == nullptr || a->dataPtr == nullptr || col == nullptr || col->updatable == SQL_ATTR_READONLY)
            continue;
        a->bumpUpDataPtr(s.ard->bindType, i);
        SQLLEN length = SQL_NTS;
        if (a->octetLengthPtr != nullptr)
            length = *a->octetLengthPtr;
        if (a->indicatorPtr != nullptr && *a->indicatorPtr == SQL_NULL_DATA)
            length = SQL_NULL_DATA;
        const void* data = a->dataPtr;
        a->bumpBackDataPtr(s.ard->bindType, i);
        if (length == SQL_COLUMN_IGNORE)
            continue;
        if (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
            // A long column collects at most what the application announced.
            if (col->type == SQL_LONGVARCHAR || col->type == SQL_WLONGVARCHAR || col->type == SQL_LONGVARBINARY) {
                const SQLLEN cap = static_cast<SQLLEN>(s.connection->optionNumber(OPT_DEFAULTLONGDATABUFFLEN));
                col->execValueLength = length == SQL_DATA_AT_EXEC ? (col->length < cap ? col->length : cap)
                                                                  : SQL_LEN_DATA_AT_EXEC_OFFSET - length;
            }
            s.awaitDataAtExec(static_cast<std::uint16_t>(c));
            ownWaiting = true;
            return 0;
        }
        if (length < 0 && length != SQL_NULL_DATA && length != SQL_NTS) {
            addOdbcError(ODBC_HY090);
            return 1;
        }
        const SQLSMALLINT cType = koResolvedCTypeFor(a->type, col->type, *s.connection);
        if (length == SQL_NTS && collectedCType(cType)) {
            length = koTerminatedLength(cType, data, s.widePage());
        } else if (length != SQL_NULL_DATA && !collectedCType(cType)) {
            length = koFixedCTypeSize(cType);
        }
        if (handColumnOver(&s, static_cast<SQLUSMALLINT>(c), a, cType, data, length) != 0)
            return 1;
        ++*passed;
    }
    return 0;
}

// The own change of row i waits for a column's value at execution: the
// call ends with SQL_NEED_DATA.
PositionedChange::Flow PositionedChange::ownWaits(SQLULEN i, int* rc)
{
    s.stmtFlags |= KO_STMT_SETPOS_NEED_DATA;
    s.waitAtSetPosRow(i);
    s.moveState(KO_STMT_NEED_DATA);
    *needData = 1;
    *rc = 0;
    return Flow::Leave;
}

// The generated change of row i did not end: it runs on asynchronously or
// waits for a value at execution.  The call ends here.
PositionedChange::Flow PositionedChange::changeWaits(SQLULEN i, int* rc)
{
    if (s.positionedState().setPosStmt()->resumePending()) {
        SetPosResume keep;
        keep.step = SETPOS_STEP_CHANGE;
        keep.row = static_cast<KoSize>(i);
        *rc = pushSetPosResume(&s, keep);
        return Flow::Leave;
    }
    s.stmtFlags |= KO_STMT_SETPOS_NEED_DATA;
    s.waitAtSetPosRow(i);
    s.awaitDataAtExec(s.positionedState().setPosStmt()->execRun().dataAtExecParam());
    s.moveState(KO_STMT_NEED_DATA);
    *needData = 1;
    *rc = 0;
    return Flow::Leave;
}

void PositionedChange::markDone(SQLULEN i)
{
    switch (operation) {
    case SQL_POSITION: break;
    case SQL_REFRESH: setStatus(&s, i, SQL_ROW_SUCCESS); break;
    case SQL_UPDATE: setStatus(&s, i, SQL_ROW_UPDATED); break;
    case SQL_DELETE: setStatus(&s, i, SQL_ROW_DELETED); break;
    default:
        if (i < rowset)
            setStatus(&s, i, SQL_ROW_ADDED);
        break;
    }
}

PositionedChange::Flow PositionedChange::rowFailed(SQLULEN i, KoSize mark)
{
    if (i < rowset)
        setStatus(&s, i, SQL_ROW_ERROR);
    s.countFailedSetPosRow();
    if (single)
        return Flow::Stop;
    // One row's failure does not stop the others: its records stay as warnings.
    if (s.errorList->getCount() > mark)
        s.errorList->changeErrorsToWarnings();
    return Flow::Next;
}

int PositionedChange::finish(bool failed)
{
    if (!single || operation == SQL_ADD)
        s.moveCursorTo(progress.savedRow());
    if (failed)
        return 1;
    if (!single && progress.processed() != 0 && progress.failed() == progress.processed()) {
        addOdbcError(ODBC_HY000, KO_MSG_POSITIONED_COUNT_ALL);
        return 1;
    }
    return 0;
}

}  // namespace

int BaseStatement::emulateSqlAdd(SQLULEN row, SQLLEN* affected)
{
    return PositionedChange(*this).insertRow(row, affected);
}

int BaseStatement::emulateSqlOp(SQLULEN row, SQLLEN* affected)
{
    return PositionedChange(*this).changeRow(row, affected);
}

void BaseStatement::dropWaitingChange()
{
    koDropGenerated(positioned_.setPosStmt());
    positioned_.keepWaitingChange(nullptr);
}

void BaseStatement::dropSetPosWork()
{
    // The driver's own change waiting for a value is given up.
    if ((stmtFlags & KO_STMT_SETPOS_NEED_DATA) != 0 && positioned_.setPosStmt() == nullptr)
        hooks->abortRowModification();
    if (positioned_.setPosStmt() != nullptr) {
        dropWaitingChange();
        // Whatever the resume stack holds belongs to that change.
        clearResume();
    }
    if ((stmtFlags & KO_STMT_SETPOS_NEED_DATA) != 0 && positioned_.setPosRowNumber == 0)
        cursor_.moveTo(positioned_.setPosProgress.savedRow());
    stmtFlags &= ~static_cast<std::uint32_t>(KO_STMT_SETPOS_NEED_DATA);
    run_.awaitDataAtExec(0);
    if (state == KO_STMT_NEED_DATA || state == KO_STMT_PARAM_DATA || state == KO_STMT_PUT_DATA)
        moveState(KO_STMT_CURSOR_OPEN);
}

int BaseStatement::baseSetPos(SQLUSMALLINT resumeColumn, unsigned short* needData)
{
    return PositionedChange(*this).run(resumeColumn, needData);
}

namespace {

// The result of a call that ran baseSetPos.
SQLRETURN setPosResult(BaseStatement* s, int failed, unsigned short needData)
{
    if (failed != 0) {
        s->dropSetPosWork();
        s->clearResume();
        return SQL_ERROR;
    }
    if (s->resumePending())
        return SQL_STILL_EXECUTING;
    return needData != 0 ? SQL_NEED_DATA : SQL_SUCCESS;
}

}  // namespace

namespace {

// The row number is 16 bits wide in the 32-bit headers and wider in the
// 64-bit ones; both hold the same limit.
bool beyondRowLimit(std::uint64_t row) { return row > 0xFFFF; }

} // namespace

SQLRETURN BaseStatement::odbcSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType)
{
    if (standardEntrance(SQL_API_SQLSETPOS) != 0)
        return standardExit(SQL_ERROR);
    unsigned short needData = 0;
    if (resumePending()) {
        // An operation that ran on asynchronously goes on, whatever the arguments.
        const int failed = baseSetPos(0, &needData);
        return standardExit(setPosResult(this, failed, needData));
    }
    if (checkStateFor(SQL_API_SQLSETPOS) != 0)
        return standardExit(SQL_ERROR);
    if (operation == SQL_ADD) {
        if (options.cursorType > SQL_CURSOR_STATIC) {
            addOdbcError(ODBC_HYC00);
            return standardExit(SQL_ERROR);
        }
    } else if (cursor_.rowsetStart() == 0 || cursor_.rowsetStart() == -1) {
        addOdbcError(ODBC_24000);
        return standardExit(SQL_ERROR);
    } else if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && operation != SQL_POSITION) {
        addOdbcError(ODBC_HY109);
        return standardExit(SQL_ERROR);
    }
    const std::uint64_t caps = getCursorCapabilities(options.cursorType);
    if (!wantedCapability(caps, operation) || !lockAllowed(caps, lockType)) {
        addOdbcError(ODBC_HYC00);
        return standardExit(SQL_ERROR);
    }
    if ((operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD) && changeAllowed(this) != 0)
        return standardExit(SQL_ERROR);
    if (operation == SQL_POSITION && row == 0) {
        addOdbcError(ODBC_HY109);
        return standardExit(SQL_ERROR);
    }
    if (operation != SQL_ADD && static_cast<std::int64_t>(row) > cursor_.rowsInRowset()) {
        addOdbcError(ODBC_HY107);
        return standardExit(SQL_ERROR);
    }
    if (beyondRowLimit(row)) {
        addOdbcError(ODBC_HY107);
        return standardExit(SQL_ERROR);
    }
    const int hook = hooks->setPosition(row, operation, lockType);
    if (hook == 0)
        return standardExit(SQL_SUCCESS);
    if (hook == 1)
        return standardExit(SQL_ERROR);
    // A change of every row of a block would touch rows by one key each:
    // the application must name the row.
    if (row == 0 && (operation == SQL_UPDATE || operation == SQL_DELETE) && rowsetSize(this) >= 2) {
        addOdbcError(ODBC_HYC00);
        return standardExit(SQL_ERROR);
    }
    positioned_.beginSetPos(operation, static_cast<std::uint16_t>(row));
    const int failed = baseSetPos(0, &needData);
    return standardExit(setPosResult(this, failed, needData));
}

SQLRETURN BaseStatement::odbcBulkOperations(SQLSMALLINT operation)
{
    if (standardEntrance(SQL_API_SQLBULKOPERATIONS) != 0)
        return standardExit(SQL_ERROR);
    unsigned short needData = 0;
    if (resumePending()) {
        const int failed = baseSetPos(0, &needData);
        return standardExit(setPosResult(this, failed, needData));
    }
    if (checkStateFor(SQL_API_SQLBULKOPERATIONS) != 0)
        return standardExit(SQL_ERROR);
    if (operation == SQL_UPDATE_BY_BOOKMARK || operation == SQL_DELETE_BY_BOOKMARK ||
        operation == SQL_FETCH_BY_BOOKMARK)
        return standardExit(bulkByBookmark(operation) != 0 ? SQL_ERROR : SQL_SUCCESS);
    if (operation != SQL_ADD) {
        addOdbcError(ODBC_HYC00);
        return standardExit(SQL_ERROR);
    }
    const std::uint64_t caps = getCursorCapabilities(options.cursorType);
    if ((caps & (CAP_BULK_ADD | CAP_EMUL_BULK_ADD)) == 0) {
        addOdbcError(ODBC_HYC00);
        return standardExit(SQL_ERROR);
    }
    if (changeAllowed(this) != 0)
        return standardExit(SQL_ERROR);
    positioned_.beginSetPos(SQL_ADD, 0);
    const int failed = baseSetPos(0, &needData);
    return standardExit(setPosResult(this, failed, needData));
}

namespace {

// The bookmark bound to column 0 at row `row` of the bound arrays: a row
// number in the low bytes of a 4- or 8-byte integer or a variable bookmark.
std::int64_t boundBookmark(const BaseStatement* s, const BaseRecord* rec, SQLULEN row)
{
    const char* data = koBoundRow(s->ard, rec, row, rec->octetLength).data;
    std::uint64_t value = 0;
    const SQLLEN n = rec->octetLength < 8 ? rec->octetLength : 8;
    if (n > 0)
        std::memcpy(&value, data, static_cast<size_t>(n));
    return static_cast<std::int64_t>(value);
}

// Bookmarks are row numbers of the cursor: a change finds its row by them
// and changes it as SQLSetPos would, by the generated statement with the
// emulated bit, by the driver's row-change hooks with its own bit alone.
int PositionedChange::byBookmark(SQLSMALLINT request)
{
    const bool change = request != SQL_FETCH_BY_BOOKMARK;
    const BaseRecord* bookmarks = nullptr;
    SQLULEN rows = 0;
    if (checkByBookmark(request, &bookmarks, &rows) != 0)
        return 1;
    if (change && s.startTransactionStep(true) != 0)
        return 1;
    const std::int64_t savedStart = s.cursorState().rowsetStart();
    const std::int64_t savedRow = s.cursorState().rowInRowset();
    s.startRowCount();
    s.beginSetPos(request == SQL_UPDATE_BY_BOOKMARK ? SQL_UPDATE : SQL_DELETE, 0);
    operation = s.positionedState().setPosOperation;
    SQLULEN processed = 0;
    SQLULEN failed = 0;
    for (SQLULEN i = 0; i < rows; ++i) {
        if (s.ard->arrayStatusPtr != nullptr && s.ard->arrayStatusPtr[i] == SQL_ROW_IGNORE)
            continue;
        ++processed;
        const KoSize mark = s.errorList->getCount();
        if (bookmarkRow(request, i, boundBookmark(&s, bookmarks, i), mark))
            continue;
        setStatus(&s, i, SQL_ROW_ERROR);
        ++failed;
        // One row's failure does not stop the others: its records stay as warnings.
        if (rows > 1 && s.errorList->getCount() > mark)
            s.errorList->changeErrorsToWarnings();
    }
    if (returnToRow(savedStart, savedRow) != 0)
        return 1;
    if (failed != 0 && failed == processed) {
        if (rows > 1)
            addOdbcError(ODBC_HY000, KO_MSG_POSITIONED_COUNT_ALL);
        return 1;
    }
    return 0;
}

// What must hold before any row is touched; *bookmarks the bound column 0
// and *rows the rows of the bound arrays.
int PositionedChange::checkByBookmark(SQLSMALLINT request, const BaseRecord** bookmarks, SQLULEN* rows)
{
    const bool change = request != SQL_FETCH_BY_BOOKMARK;
    const std::uint64_t needed = request == SQL_UPDATE_BY_BOOKMARK   ? (CAP_POS_UPDATE | CAP_EMUL_POS_UPDATE)
                                 : request == SQL_DELETE_BY_BOOKMARK ? (CAP_POS_DELETE | CAP_EMUL_POS_DELETE)
                                                                     : ~static_cast<std::uint64_t>(0);
    if ((caps & CURSOR_CAP_ROW_NUMBER_BOOKMARK) == 0 || (caps & needed) == 0) {
        addOdbcError(ODBC_HYC00);
        return 1;
    }
    if (s.options.useBookmarks == SQL_UB_OFF) {
        addOdbcError(ODBC_HY092);
        return 1;
    }
    if (change && changeAllowed(&s) != 0)
        return 1;
    *bookmarks = s.ard->getRecord(0);
    if (*bookmarks == nullptr || (*bookmarks)->dataPtr == nullptr) {
        addOdbcError(ODBC_07009);
        return 1;
    }
    *rows = s.ard->arraySize;
    if (static_cast<SQLLEN>(*rows) <= 0)
        *rows = 1;
    if (s.cursorState().lockedRow() != 0) {
        const std::int64_t held = s.takeCursorLock();
        if (s.hooks->unlockRandomRow(static_cast<SQLLEN>(held)) != 0)
            return 1;
    }
    if ((s.ird->rowStatusArray == nullptr || s.ird->rowStatusCount < *rows) &&
        s.ird->resizeInternalArrayStatusPtr(*rows, 1) != 0)
        return 1;
    if (fetchPreamble(&s) != 0)
        return 1;
    if (request == SQL_UPDATE_BY_BOOKMARK && s.cursorState().maxBoundColumn == 0) {
        addOdbcError(ODBC_21S02);
        return 1;
    }
    return 0;
}

// Row i of the bound arrays: the row its bookmark names read, then fetched
// into the bound buffers or changed.  False when it failed (posted; mark is
// where its records start).
bool PositionedChange::bookmarkRow(SQLSMALLINT request, SQLULEN i, std::int64_t bookmark, KoSize mark)
{
    // The row the bookmark names becomes the current row.
    s.startCursorRowsetAt(bookmark);
    s.moveCursorTo(0);
    unsigned short status = SQL_ROW_SUCCESS;
    SQLLEN changed = 0;
    if (bookmark <= 0 || baseFetchRandomRow(&s, static_cast<SQLLEN>(bookmark), &status, 0) != 0) {
        if (s.errorList->getCount() == mark)
            addOdbcError(ODBC_HY111);
        return false;
    }
    if (status == SQL_ROW_NOROW || status == SQL_ROW_DELETED) {
        addOdbcError(ODBC_HY111);
        return false;
    }
    if (request == SQL_FETCH_BY_BOOKMARK) {
        resetGetDataState(&s);
        if (baseGetBoundColumns(&s, i, bookmark) != 0)
            return false;
    } else if (applyRow(i, false, &changed) != 0) {
        return false;
    } else if (s.positionedState().setPosStmt() != nullptr || ownWaiting) {
        // A value at execution or a change that runs on: not by bookmark.
        if (ownWaiting)
            s.hooks->abortRowModification();
        ownWaiting = false;
        s.dropSetPosWork();
        addOdbcError(ODBC_HYC00, KO_MSG_POSITIONED_DATA_AT_EXEC);
        return false;
    }
    s.addRowCount(changed);
    // A row that is gone changed nothing: its warning says so.
    const bool gone = request != SQL_FETCH_BY_BOOKMARK && changed == 0;
    setStatus(&s, i,
              gone                                ? SQL_ROW_SUCCESS_WITH_INFO
              : request == SQL_UPDATE_BY_BOOKMARK ? SQL_ROW_UPDATED
              : request == SQL_DELETE_BY_BOOKMARK ? SQL_ROW_DELETED
                                                  : SQL_ROW_SUCCESS);
    return true;
}

// The cursor back on the row it stood on before the bookmarks moved it.
int PositionedChange::returnToRow(std::int64_t savedStart, std::int64_t savedRow)
{
    s.startCursorRowsetAt(savedStart);
    s.moveCursorTo(savedRow);
    resetGetDataState(&s);
    s.readColumnsAfresh();
    if (savedStart > 0) {
        unsigned short status = 0;
        if (baseFetchRandomRow(&s, static_cast<SQLLEN>(savedStart + savedRow), &status, 0) != 0)
            return 1;
    }
    return 0;
}

}  // namespace

int BaseStatement::bulkByBookmark(SQLSMALLINT operation)
{
    return PositionedChange(*this).byBookmark(operation);
}

// ---- values at execution of a positioned operation ----

namespace {

// The records of the column the driver's own change waits for.
bool ownRecords(BaseStatement* s, BaseAXDRecord** a, BaseIRDRecord** r)
{
    const auto n = static_cast<std::uint32_t>(s->execRun().dataAtExecParam());
    *a = static_cast<BaseAXDRecord*>(s->ard->getRecord(n));
    *r = static_cast<BaseIRDRecord*>(s->ird->getRecord(n));
    return n > 0 && *a != nullptr && *r != nullptr;
}

// The value collected for the waiting column handed to updateColumn.
// 0, or 1 posted.
int handOwnValueOver(BaseStatement* s)
{
    BaseAXDRecord* a = nullptr;
    BaseIRDRecord* r = nullptr;
    if (!ownRecords(s, &a, &r)) {
        addOdbcError(ODBC_HY010);
        return 1;
    }
    const SQLSMALLINT c = koResolvedCTypeFor(a->type, r->type, *s->connection);
    static const char kEmpty[1] = {0};
    const bool isNull = r->putDataLength < 0;
    const void* data = r->putDataBuffer != nullptr ? r->putDataBuffer : kEmpty;
    return handColumnOver(s, s->execRun().dataAtExecParam(), a, c, isNull ? nullptr : data,
                          isNull ? SQL_NULL_DATA : r->putDataLength);
}

}  // namespace

SQLRETURN BaseStatement::setPosParamData(SQLPOINTER* value)
{
    unsigned short needData = 0;
    int failed = 0;
    bool ran = false;
    // The driver changes the row itself: the value goes to its column.
    const bool own = positioned_.setPosStmt() == nullptr && (stmtFlags & KO_STMT_SETPOS_NEED_DATA) != 0;
    if (!resumePending() && own && (state == KO_STMT_NEED_DATA || state == KO_STMT_PUT_DATA)) {
        if (state == KO_STMT_PUT_DATA) {
            if (handOwnValueOver(this) != 0) {
                if (positioned_.setPosProgress.waitingRow() < rowsetSize(this))
                    setStatus(this, positioned_.setPosProgress.waitingRow(), SQL_ROW_ERROR);
                dropSetPosWork();
                return standardExit(SQL_ERROR);
            }
            failed = baseSetPos(run_.dataAtExecParam(), &needData);
            const SQLRETURN rc = setPosResult(this, failed, needData);
            if (rc != SQL_NEED_DATA) {
                if (rc == SQL_SUCCESS)
                    moveState(KO_STMT_CURSOR_OPEN);
                return standardExit(rc);
            }
        }
        // Name the value by the bound column's buffer at the row.
        BaseAXDRecord* a = nullptr;
        BaseIRDRecord* r = nullptr;
        if (!ownRecords(this, &a, &r)) {
            addOdbcError(ODBC_HY010);
            dropSetPosWork();
            return standardExit(SQL_ERROR);
        }
        r->putDataLength = 0;
        if (value != nullptr) {
            // The bound pointer as the application gave it, the bind offset
            // added only for applications that ask for it; never the row.
            char* named = static_cast<char*>(a->dataPtr);
            const SQLLEN* offset = ard->bindOffsetPtr;
            if ((static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_OWN_ROW_BIND_OFFSET) != 0 &&
                offset != nullptr && named != nullptr)
                named += *offset;
            *value = named;
        }
        moveState(KO_STMT_PARAM_DATA);
        return standardExit(SQL_NEED_DATA);
    }
    if (resumePending()) {
        // The change that this call's value completed ran on asynchronously.
        failed = baseSetPos(0, &needData);
        ran = true;
    } else if (positioned_.setPosStmt() == nullptr || (state != KO_STMT_NEED_DATA && state != KO_STMT_PUT_DATA)) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    } else if (state == KO_STMT_PUT_DATA) {
        // The value is complete: the change goes on, then the next rows.
        BaseStatement* child = positioned_.setPosStmt();
        child->moveState(KO_STMT_PUT_DATA);
        auto* a = static_cast<BaseAXDRecord*>(child->apd->getRecord(static_cast<std::uint32_t>(child->execRun().dataAtExecParam())));
        auto* r = static_cast<BaseIPDRecord*>(child->ipd->getRecord(static_cast<std::uint32_t>(child->execRun().dataAtExecParam())));
        if (a == nullptr || r == nullptr) {
            addOdbcError(ODBC_HY010);
            dropSetPosWork();
            return standardExit(SQL_ERROR);
        }
        const SQLSMALLINT c = koResolvedCTypeFor(a->type, r->type, *connection);
        if ((c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY) && child->handOverPutData() != 0) {
            if (positioned_.setPosProgress.waitingRow() < rowsetSize(this))
                setStatus(this, positioned_.setPosProgress.waitingRow(), SQL_ROW_ERROR);
            dropSetPosWork();
            return standardExit(SQL_ERROR);
        }
        failed = baseSetPos(run_.dataAtExecParam(), &needData);
        ran = true;
    }
    if (ran) {
        const SQLRETURN rc = setPosResult(this, failed, needData);
        if (rc != SQL_NEED_DATA) {
            if (rc == SQL_SUCCESS)
                moveState(KO_STMT_CURSOR_OPEN);
            return standardExit(rc);
        }
    }
    // Name the value the change waits for: the bound column's buffer at the row.
    BaseStatement* child = positioned_.setPosStmt();
    auto* a = static_cast<BaseAXDRecord*>(child->apd->getRecord(static_cast<std::uint32_t>(child->execRun().dataAtExecParam())));
    auto* r = static_cast<BaseIPDRecord*>(child->ipd->getRecord(static_cast<std::uint32_t>(child->execRun().dataAtExecParam())));
    if (a == nullptr || r == nullptr) {
        addOdbcError(ODBC_HY010);
        dropSetPosWork();
        return standardExit(SQL_ERROR);
    }
    r->putDataLength = 0;
    if (value != nullptr)
        *value = a->dataPtr;
    run_.awaitDataAtExec(child->execRun().dataAtExecParam());
    child->moveState(KO_STMT_PARAM_DATA);
    moveState(KO_STMT_PARAM_DATA);
    return standardExit(SQL_NEED_DATA);
}

namespace {

// One SQLPutData piece for a column of the driver's own change: every C
// type is collected like text, up to the column's limit.
SQLRETURN collectOwnPiece(BaseStatement* s, SQLPOINTER data, SQLLEN length)
{
    BaseAXDRecord* a = nullptr;
    BaseIRDRecord* r = nullptr;
    if (!ownRecords(s, &a, &r)) {
        addOdbcError(ODBC_HY010);
        return SQL_ERROR;
    }
    const SQLSMALLINT c = koResolvedCTypeFor(a->type, r->type, *s->connection);
    const unsigned short p = s->execRun().dataAtExecParam();
    // A fixed-size value is its C type's size, whatever length came with it.
    if (length != SQL_NULL_DATA && !collectedCType(c))
        length = koFixedCTypeSize(c);
    if (s->checkPutDataPiece(r, c, data, &length) != 0)
        return SQL_ERROR;
    if (length == SQL_NULL_DATA) {
        r->putDataLength += SQL_NULL_DATA;
        s->moveState(KO_STMT_PUT_DATA);
        return SQL_SUCCESS;
    }
    return s->appendPutData(r, c, p, data, length, s->putDataLimit(r, c));
}

}  // namespace

SQLRETURN BaseStatement::setPosPutData(SQLPOINTER data, SQLLEN length)
{
    if (positioned_.setPosStmt() == nullptr) {
        const SQLRETURN rc = collectOwnPiece(this, data, length);
        if (rc == SQL_ERROR) {
            // As for parameters: a refused piece ends the operation, nothing changed.
            if (positioned_.setPosProgress.waitingRow() < rowsetSize(this))
                setStatus(this, positioned_.setPosProgress.waitingRow(), SQL_ROW_ERROR);
            dropSetPosWork();
        }
        return standardExit(rc);
    }
    BaseStatement* child = positioned_.setPosStmt();
    auto* a = child == nullptr ? nullptr
                               : static_cast<BaseAXDRecord*>(
                                     child->apd->getRecord(static_cast<std::uint32_t>(child->execRun().dataAtExecParam())));
    auto* r = child == nullptr ? nullptr
                               : static_cast<BaseIPDRecord*>(
                                     child->ipd->getRecord(static_cast<std::uint32_t>(child->execRun().dataAtExecParam())));
    if (a == nullptr || r == nullptr) {
        addOdbcError(ODBC_HY010);
        return standardExit(SQL_ERROR);
    }
    child->moveState(state);
    const SQLRETURN rc = child->putDataPiece(a, r, data, length);
    if (rc == SQL_ERROR) {
        // As for parameters: a refused piece ends the operation, nothing changed.
        dropSetPosWork();
        return standardExit(SQL_ERROR);
    }
    moveState(child->state);
    return standardExit(rc);
}
