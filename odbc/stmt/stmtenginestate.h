// The state a statement keeps between calls, split by the part of the
// statement layer that writes it: the fetch engine's cursor position and
// get-data pieces, one execution's parameter sets and counts, what prepare
// found in the text, positioned operations, call bookkeeping and names.
// Failover's own state lives with its steps (failover/failoverstep.h).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "core/koarray.h"
#include "core/kotypes.h"
#include "odbc/convert/convbound.h"
#include "odbc/stmt/basedesc.h"

class BaseAXD;
class BaseCofC;
class BaseDescriptor;
class BaseSqlStringW;
class BaseStatement;
class BaseCatalogInfoW;
class BaseCatalogInfo;
class KoDataConverter;
class KoStringW;
class KoThreadInfo;
struct KoNumericAlias;

// What a statement keeps for fetching (odbc/stmt/stmtfetch.h), made on
// first use and released with the statement, its active converter first.
struct KoFetchExtras;
void koFreeFetchExtras(KoFetchExtras* extras, KoDataConverter** active);
struct KoFetchExtrasOwner {
    KoFetchExtrasOwner() = default;
    KoFetchExtrasOwner(const KoFetchExtrasOwner&) = delete;
    KoFetchExtrasOwner& operator=(const KoFetchExtrasOwner&) = delete;
    ~KoFetchExtrasOwner() { koFreeFetchExtras(extras, active); }
    KoFetchExtras* extras = nullptr;
    KoDataConverter** active = nullptr;
};

// The conversions of the bound columns, freed with the cursor state.
void koFreeBoundPlans(KoBoundPlan* plans);

// What a fetch that a driver's asynchronous step interrupted keeps for the
// call that goes on with it (FetchEngine::suspend and resume).
struct KoFetchResume {
    bool held = false;
    SQLULEN* rowsFetched = nullptr;    // the call's rows-fetched output
    std::int64_t firstErrorMark = -1;  // the first error row's first record, -1 none
    bool allFailed = true;
};

// Written by the fetch engine: where the cursor stands and how far
// SQLGetData has read the current column.
struct KoCursorState {
    KoCursorState() = default;
    ~KoCursorState() { koFreeBoundPlans(boundPlans); }
    KoCursorState(const KoCursorState&) = delete;
    KoCursorState& operator=(const KoCursorState&) = delete;

    // Where the cursor stands.  The fetch moves it; SQLSetPos, the bulk
    // operations, failover, a close and the XML writer ask it to through
    // these operations, the only writers of the position.
    std::int64_t rowsetStart() const { return rowsetStart_; }  // 0 before the start, -1 after the end
    std::int64_t rowInRowset() const { return rowInRowset_; }
    std::int64_t rowsInRowset() const { return rowsInRowset_; }
    std::int64_t lockedRow() const { return lockedRow_; }  // 0 none
    // SQLExtendedFetch's row-status array, null outside that mode.
    SQLUSMALLINT* internalRowStatus() const { return internalRowStatus_; }

    void moveTo(std::int64_t row) { rowInRowset_ = row; }
    void startRowsetAt(std::int64_t first) { rowsetStart_ = first; }
    void markEnd()
    {
        rowsetStart_ = -1;
        nextRowReady = false;
    }
    void markBeforeStart()
    {
        rowsetStart_ = 0;
        nextRowReady = false;
    }
    void fillRowset(std::int64_t rows) { rowsInRowset_ = rows; }
    void lockRow(std::int64_t row)
    {
        lockedRow_ = row;
        nextRowReady = false;
    }
    // The locked row, no longer held (0 none).
    std::int64_t takeLock()
    {
        const std::int64_t row = lockedRow_;
        lockedRow_ = 0;
        return row;
    }
    void useExtendedRowStatus(SQLUSMALLINT* statuses) { internalRowStatus_ = statuses; }
    // A closed cursor, or the next result: before the first row, no rowset.
    void resetForNextResult()
    {
        rowsetStart_ = rowInRowset_ = rowsInRowset_ = lockedRow_ = 0;
        internalRowStatus_ = nullptr;
        nextRowReady = false;
    }

    // The rowset's row statuses: the IRD's own array (entries below its
    // count), and with them the application's (SQLExtendedFetch's array in
    // that mode, else SQL_ATTR_ROW_STATUS_PTR; entries below rows).  The
    // only writers of either.
    SQLUSMALLINT* appRowStatus(const BaseIRD* ird, bool extended) const
    {
        return extended ? internalRowStatus_ : ird->arrayStatusPtr;
    }
    static void setRowStatus(BaseIRD* ird, SQLULEN i, SQLUSMALLINT status)
    {
        if (ird->rowStatusArray != nullptr && i < ird->rowStatusCount)
            ird->rowStatusArray[i] = status;
    }
    static SQLUSMALLINT rowStatus(const BaseIRD* ird, SQLULEN i, SQLUSMALLINT otherwise)
    {
        return ird->rowStatusArray != nullptr && i < ird->rowStatusCount ? ird->rowStatusArray[i] : otherwise;
    }
    void setRowStatus(BaseIRD* ird, bool extended, SQLULEN rows, SQLULEN i, SQLUSMALLINT status) const
    {
        setRowStatus(ird, i, status);
        SQLUSMALLINT* app = appRowStatus(ird, extended);
        if (app != nullptr && i < rows)
            app[i] = status;
    }
    // The IRD's first rows statuses handed to the application's array.
    void showRowStatuses(const BaseIRD* ird, bool extended, SQLULEN rows) const
    {
        if (SQLUSMALLINT* app = appRowStatus(ird, extended))
            for (SQLULEN k = 0; k < rows; ++k)
                app[k] = rowStatus(ird, k, SQL_ROW_NOROW);
    }

    // SQLGetData's pieces of the current column and the fetch's kept rows,
    // moved by get data, a positioned change and the key reads of the
    // current-of-cursor emulation through these operations.
    void useConverter(KoDataConverter* converter) { activeConverter = converter; }
    // The active converter, no longer the column's (null none).
    KoDataConverter* takeConverter()
    {
        KoDataConverter* const converter = activeConverter;
        activeConverter = nullptr;
        return converter;
    }
    void noteColumnStarted() { getDataSourceOffset = 1; }
    // A new column, or the same one read again from its start.
    void startGetDataColumn()
    {
        getDataConvertedLen = -1;
        getDataSourceOffset = 0;
        getDataDelivered = 0;
    }
    // The next SQLGetData reads its column afresh, whichever it was.
    void readColumnsAfresh() { lastGetDataCol = 0; }
    // The converted length set aside (the key reads of the current-of-cursor
    // emulation read a cell without it) and put back.
    std::int64_t holdConvertedLength()
    {
        const std::int64_t held = getDataConvertedLen;
        getDataConvertedLen = -1;
        return held;
    }
    void restoreConvertedLength(std::int64_t held) { getDataConvertedLen = held; }
    // The fetch's extras, made on first use (null when that failed), with
    // the active converter they release first.
    void keepFetchExtras(KoFetchExtras* made)
    {
        fetchState.extras = made;
        fetchState.active = &activeConverter;
    }
    // Whether the driver keeps rows of the rowset; stopKeepingRows after it
    // dropped them.
    bool keepsRows() const { return keepingRows || rowsetKept; }
    void stopKeepingRows()
    {
        keepingRows = false;
        rowsetKept = false;
        driverRow = -1;
    }
    // A closed cursor or the next result: no position, no counts known.
    void forgetResult()
    {
        staticRowsCached = 0;
        resetForNextResult();
        numRowsCached = -1;
    }
    // The conversion of bound column c of last, the plans grown to last
    // columns when c lies beyond them; null when they cannot grow (the
    // column then takes the general conversion).  Inline: the bound path
    // asks for every cell.
    KoBoundPlan* boundPlan(std::uint16_t c, std::uint16_t last)
    {
        if (c > boundPlanCount) {
            KoBoundPlan* grown = new (std::nothrow) KoBoundPlan[last];
            if (grown == nullptr)
                return nullptr;
            for (std::uint16_t i = 0; i < boundPlanCount; ++i)
                grown[i] = boundPlans[i];
            delete[] boundPlans;
            boundPlans = grown;
            boundPlanCount = last;
        }
        return &boundPlans[c - 1];
    }

    // What FetchEngine::nextRowOnly found of the cursor, the result and the
    // checked bindings at the last fetch, kept for the next SQLFetch of one
    // row: every call on the statement but SQLFetch clears it, and so do a
    // failover, a close, a new result, the end of the rows, a lock and any
    // fetch whose row was not a plain success.
    bool nextRowReady = false;
    std::uint16_t maxBoundColumn = 0;
    std::int64_t numRowsCached = -1;  // -1 unknown
    std::int64_t staticRowsCached = 0;

    // SQLGetData's pieces of the current column.
    std::int64_t getDataConvertedLen = -1;
    std::int64_t getDataSourceOffset = 0;
    std::int64_t getDataDelivered = 0;
    std::uint16_t lastGetDataCol = 0;
    SQLSMALLINT lastGetDataType = 0;
    KoDataConverter* activeConverter = nullptr;
    KoFetchExtrasOwner fetchState;  // after activeConverter: released before it is gone
    KoFetchResume resume;

    // Where the rows come from besides the driver's current row: a
    // forward-only block whose rows the driver keeps (keepRowsetRow,
    // restoreRowsetRow, dropRowsetRows) for SQLGetData on any of them.
    bool keepingRows = false;  // the rows of the rowset being fetched are kept
    bool rowsetKept = false;   // set once that rowset is complete
    std::int64_t driverRow = -1;  // the rowset row the driver's current row is

private:
    // The conversion of each bound column (index column - 1), chosen again
    // when its binding or the result's description changes.
    KoBoundPlan* boundPlans = nullptr;  // owned
    std::uint16_t boundPlanCount = 0;
    std::int64_t rowsetStart_ = 0;
    std::int64_t rowInRowset_ = 0;
    std::int64_t rowsInRowset_ = 0;
    SQLUSMALLINT* internalRowStatus_ = nullptr;
    std::int64_t lockedRow_ = 0;
};

// What an execution that goes on asynchronously keeps for the next call
// (ExecuteEngine::suspend and takeResume).
struct KoExecResume {
    bool held = false;
    int resumeAt = 0;          // the engine's place: the set loop or the whole array
    SQLULEN arraySize = 0;     // the APD's array size, put back at the end
    SQLULEN skipped = 0;       // sets the application left out
    SQLULEN executedSets = 0;
    bool anySucceeded = false;
    bool autocommitSwitched = false;
};

// Written by the execute engine: the parameter set being bound, the counts
// of the last execution, the text with literals written, and the values
// kept for a re-run after a failover.
struct KoExecRun {
    // The counts of the last execution.  The execute engine keeps them;
    // SQLSetPos, the bulk operations, positioned changes, SQLMoreResults and
    // the other starts of an execution ask it to through these operations,
    // the only writers of the counts.
    std::int64_t affectedRowCount() const { return affectedRowCount_; }  // -1 unknown
    std::int32_t rowCountValid() const { return rowCountValid_; }
    std::int64_t paramRowsProcessed() const { return paramRowsProcessed_; }
    std::int64_t currentParamRow() const { return currentParamRow_; }
    // The set a diagnostic record names (BaseErrorList::rowIndexSource).
    const std::int64_t* paramRowIndex() const { return &currentParamRow_; }

    // A new execution's sets: none processed, the first one current.
    void startSets()
    {
        paramRowsProcessed_ = 0;
        currentParamRow_ = 0;
    }
    void moveToSet(std::int64_t set) { currentParamRow_ = set; }
    void nextSet() { ++currentParamRow_; }
    void countProcessed(std::int64_t sets = 1) { paramRowsProcessed_ += sets; }
    void setProcessed(std::int64_t sets) { paramRowsProcessed_ = sets; }
    void setRowCount(std::int64_t rows) { affectedRowCount_ = rows; }
    void addRowCount(std::int64_t rows) { affectedRowCount_ += rows; }
    void setRowCountValid(std::int32_t valid) { rowCountValid_ = valid; }
    // A positioned operation's count: none changed yet, and the count holds.
    void startRowCount()
    {
        affectedRowCount_ = 0;
        rowCountValid_ = 1;
    }
    // The parameter (or the positioned change's column) that waits for its
    // value at execution, 0 none.
    void awaitDataAtExec(std::uint16_t param) { dataAtExecParam_ = param; }
    std::uint16_t dataAtExecParam() const { return dataAtExecParam_; }

    // The application's parameter-status array (the IPD's) and its count of
    // sets processed: the only writers of either.
    static void setParamStatus(const BaseIXD* ipd, SQLULEN set, SQLUSMALLINT status)
    {
        if (ipd->arrayStatusPtr != nullptr)
            ipd->arrayStatusPtr[set] = status;
    }
    // Sets from first up to end given status.
    static void fillParamStatus(const BaseIXD* ipd, SQLULEN first, SQLULEN end, SQLUSMALLINT status)
    {
        if (ipd->arrayStatusPtr != nullptr)
            for (SQLULEN set = first; set < end; ++set)
                ipd->arrayStatusPtr[set] = status;
    }
    static void showSetsProcessed(const BaseIXD* ipd, SQLULEN sets)
    {
        if (ipd->rowsProcessedPtr != nullptr)
            *ipd->rowsProcessedPtr = sets;
    }

    std::int64_t ipdStatusSave = 0;  // the first set setIPDArrayStatus fills (from 0)
    KoStringW* sqlText = nullptr;  // owned: the text with literals written so far
    KoSize sqlTextRead = 0;        // where the prepared text goes on
    BaseAXD* cachedApd = nullptr;  // owned
    BaseAXD* savedApd = nullptr;   // the application's, while cachedApd is in use
    void* cachedValues = nullptr;  // owned: the copies cachedApd points at
    // The current catalog result set and those below it (owned).
    BaseCatalogInfoW* catalogArgs = nullptr;
    // The 8-bit twins of the sets being loaded, top first (owned).
    BaseCatalogInfo* catalogLink = nullptr;
    KoExecResume resume;

private:
    std::int64_t affectedRowCount_ = -1;
    std::int32_t rowCountValid_ = 0;
    std::int64_t paramRowsProcessed_ = 0;
    std::int64_t currentParamRow_ = 0;
    std::uint16_t dataAtExecParam_ = 0;
};

// Written by prepare: what the scan found in the text, the texts kept and
// the shape of the result and the parameters.
struct KoPrepFindings {
    std::int32_t sqlVerb = 0;  // KoSqlVerb
    std::int32_t sqlNoun = 0;  // KoSqlNoun
    // The text is one query through and through (BaseSqlStringW::readsOnly);
    // kept across executions, unlike the verb, which the exit clears.  Only
    // failover and a lost answer ask, so a SELECT's is read on the first ask
    // (kReadsUnread until then) from readsText.
    static constexpr std::int32_t kReadsUnread = -1;
    mutable std::int32_t sqlReadsOnly = 0;
    // A SELECT's text as its scan left it, with the scan's quoting (owned,
    // ram functions; its room serves the next text).
    KoWChar* readsText = nullptr;
    KoSize readsUnits = 0;
    KoSize readsRoom = 0;
    KoWChar readsQuotes[3] = {39, 34, 96};
    std::int32_t readsBrackets = 0;
    std::int32_t sqlPositioned = 0;
    std::int32_t sqlCall = 0;  // 0 none, 1 call, 3 call with return value
    std::int32_t sqlGroupBy = 0;
    std::int32_t sqlUnion = 0;
    std::int32_t sqlIntersect = 0;
    std::int32_t sqlHaving = 0;
    std::int32_t sqlFromComma = 0;
    std::uint64_t sqlSelectListMarkers = 0;
    BaseSqlStringW* keptSql = nullptr;  // owned
    BaseSqlStringW* suspendedPrepare = nullptr;  // owned: the text of a compile going on
    KoWChar* savedSql1 = nullptr;       // owned, ram functions
    std::int64_t savedSql2 = 0;
    KoSize savedSqlRoom = 0;            // units savedSql1's block holds
    // The block of a short text discarded, for the next one (owned).
    KoWChar* savedSqlSpare = nullptr;
    KoSize savedSqlSpareRoom = 0;
    static const KoSize kSavedSqlSpareUnits = 512;
    // The select list of the last rewritten SELECT (owned).
    KoNumericAlias* numericAliasList = nullptr;
    std::uint16_t numResultCols = 0;
    std::uint16_t hiddenColumns = 0;
    std::uint16_t numParams = 0;
    std::uint16_t describeParamDone = 0;
};

// Where an interrupted positioned operation (stmtsetpos.cpp) goes on: the
// current row to restore, rows processed and rows failed so far, and the
// row whose generated change waits for a value at execution.
struct KoSetPosProgress {
    std::int64_t savedRow() const { return savedRow_; }
    std::uint64_t processed() const { return processed_; }
    std::uint64_t failed() const { return failed_; }
    SQLULEN waitingRow() const { return waitingRow_; }

    // A call's rows start: the current row kept to go back to, none done.
    void startRows(std::int64_t current)
    {
        savedRow_ = current;
        processed_ = 0;
        failed_ = 0;
    }
    void countRow() { ++processed_; }
    void countFailedRow() { ++failed_; }
    void waitAtRow(SQLULEN row) { waitingRow_ = row; }

private:
    std::int64_t savedRow_ = 0;
    std::uint64_t processed_ = 0;
    std::uint64_t failed_ = 0;
    SQLULEN waitingRow_ = 0;
};

// Written by SQLSetPos, SQLBulkOperations and the current-of-cursor
// emulation (stmtposition.h).
struct KoPositionedState {
    // SQLSetPos's operation on a row (0: every row of the rowset), or
    // SQLBulkOperations's change as the same operation.
    void beginSetPos(std::uint16_t operation, std::uint16_t row)
    {
        setPosRowNumber = row;
        setPosOperation = operation;
    }
    // The generated change that waits for values at execution (owned), or
    // none: SQLSetPos's, and the positioned UPDATE/DELETE's.
    BaseStatement* setPosStmt() const { return setPosStmt_; }
    BaseStatement* cofcChild() const { return cofcChild_; }
    void keepWaitingChange(BaseStatement* change) { setPosStmt_ = change; }
    void keepWaitingCurrentOf(BaseStatement* change) { cofcChild_ = change; }
    // The key records of the current row, read for a positioned change: the
    // records (owned) and the descriptor the parameters are taken from.
    void useKeyRecords(BaseCofC* keys)
    {
        cofcRecords = keys;
        cofcDescriptor = keys;
    }

    std::uint16_t setPosOperation = 0;
    std::uint16_t setPosRowNumber = 0;
    KoSetPosProgress setPosProgress;
    BaseStatement* cofcStmt = nullptr;
    BaseCofC* cofcRecords = nullptr;  // owned
    BaseDescriptor* cofcDescriptor = nullptr;
    KoWChar* cofcCursorName = nullptr;  // owned, ram functions: the cursor a positioned statement names
    // rowNumberFlags bit: positioned statements naming this cursor are
    // emulated, unless the connection takes them (set at creation and by a
    // reset to allocated; a driver whose server positions on the cursor
    // clears it).
    enum : std::uint8_t { ROWNUM_EMULATED_POSITIONED = 0x1 };
    std::uint8_t rowNumberFlags = ROWNUM_EMULATED_POSITIONED;

private:
    BaseStatement* setPosStmt_ = nullptr;
    BaseStatement* cofcChild_ = nullptr;
};

// Written by the entrance and exit: the call running, cancellation, the
// resume stack of a suspended call and the calling thread.
struct KoCallState {
    // 0xFFFF outside a call; read by SQLCancel on another thread.
    std::atomic<std::uint16_t> currentFunctionId{0xFFFF};
    std::uint16_t lastFunctionId = 0;
    std::atomic<int> cancelled{0};  // set by SQLCancel from another thread
    // Set under the exit lock by SQLCancel, which asks the service to end
    // the statement's execution: the call that ends next (the one the
    // cancel met, one that came in before the cancel's own close, or that
    // close) closes a cursor still open on it, which the service may have
    // cleared.
    std::atomic<int> serviceCancelled{0};
    // Stack of resume codes and saved values of a suspended operation
    // (stmtFlags KO_STMT_RESUME_PENDING); see pushResume / popResume.
    KoArrayKOSIZE_T internalCallCodes;
    // A suspended direct execution's SQL text (ram functions, terminated):
    // the entry point pushes this pointer and its length for the next call.
    KoWChar* asyncString = nullptr;
    // The thread of the last entrance and its registration (per-thread
    // data), taken again when another thread calls or the record no longer
    // belongs to this thread (its thread ended).
    std::uint64_t lastThreadId = 0xFEDCBA89;
    KoThreadInfo* threadInfo = nullptr;

    // A hidden statement's records name the function of the call it
    // serves.
    void runInCallOf(const KoCallState& owner) { currentFunctionId.store(owner.currentFunctionId.load()); }
};

// Written by the attribute and cursor-name calls.
struct KoStmtNames {
    KoWChar* cursorName = nullptr;  // owned
    SQLLEN attr1061 = 0;
    SQLLEN attr1062 = 0;
    SQLLEN attr1063 = 0;
    SQLLEN attr1064 = 0;
    void* exportOptions = nullptr;  // the application's record (attribute 1056)
    std::int64_t xmlSchemaMode = 1;
};
