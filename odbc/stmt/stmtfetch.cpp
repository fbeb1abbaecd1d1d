// SQLFetch, SQLFetchScroll and SQLExtendedFetch: the fetch engine positions
// the rowset, pulls its rows from the driver or the spool, fills the bound
// columns and turns per-row failures into row statuses and warnings.
#include "odbc/stmt/stmtfetch.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "odbc/conn/workarounds.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtcall.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// Rows probed to find the end of a scrollable result: 2^0 .. 2^30, then the largest row twice.
const std::int64_t kRowSearch[33] = {
    1LL << 0,  1LL << 1,  1LL << 2,  1LL << 3,  1LL << 4,  1LL << 5,  1LL << 6,  1LL << 7,  1LL << 8,
    1LL << 9,  1LL << 10, 1LL << 11, 1LL << 12, 1LL << 13, 1LL << 14, 1LL << 15, 1LL << 16, 1LL << 17,
    1LL << 18, 1LL << 19, 1LL << 20, 1LL << 21, 1LL << 22, 1LL << 23, 1LL << 24, 1LL << 25, 1LL << 26,
    1LL << 27, 1LL << 28, 1LL << 29, 1LL << 30, 2147483647LL, 2147483647LL};

}  // namespace

bool catalogHeld(const BaseStatement* stmt)
{
    return stmt->execKind == KO_EXEC_CATALOG && stmt->execRun().catalogArgs != nullptr;
}

bool FetchEngine::forwardOnly() const { return s_->options.cursorType == SQL_CURSOR_FORWARD_ONLY; }
bool FetchEngine::retrieveData() const { return (s_->options.flags & KO_OPT_RETRIEVE_DATA) != 0; }
bool FetchEngine::extendedMode() const { return (s_->stmtFlags & KO_STMT_EXTENDED_FETCH_MODE) != 0; }

bool FetchEngine::odbc2() const
{
    return s_->connection != nullptr && s_->connection->diagOdbc2Environment();
}

void FetchEngine::setRowStatus(SQLULEN i, SQLUSMALLINT status) { KoCursorState::setRowStatus(s_->ird, i, status); }

SQLUSMALLINT FetchEngine::rowStatus(SQLULEN i) const
{
    return s_->ird->rowStatusArray != nullptr ? s_->ird->rowStatusArray[i] : SQL_ROW_NOROW;
}

int FetchEngine::unlockLockedRow()
{
    const SQLUSMALLINT st = rowStatus(static_cast<SQLULEN>(cur_.rowInRowset()));
    const bool gone = st == SQL_ROW_DELETED || st == SQL_ROW_NOROW || st == SQL_ROW_ADDED || st == SQL_ROW_ERROR;
    const std::int64_t row = cur_.takeLock();
    if (gone || s_->hooks->unlockRandomRow(static_cast<SQLLEN>(row)) == 0)
        return 0;
    setRowStatus(static_cast<SQLULEN>(cur_.rowInRowset()), SQL_ROW_ERROR);
    return 1;
}

// a + b held to the 64-bit range: an offset of INT64_MAX or INT64_MIN
// lands past the end or before the start instead of wrapping.
static std::int64_t addSaturated(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// The first row of a fetch by bookmark into *target (unchanged when the
// cursor has no row-number bookmarks).
int FetchEngine::bookmarkTarget(SQLLEN offset, std::int64_t* target)
{
    if (s_->options.useBookmarks == SQL_UB_OFF) {
        addOdbcError(ODBC_HY106);
        return 1;
    }
    if ((cursorCapabilities(s_) & CURSOR_CAP_ROW_NUMBER_BOOKMARK) == 0)
        return 0;
    if (op_ != FETCH_OP_FETCH_SCROLL) {
        *target = offset;
        return 0;
    }
    if (s_->options.fetchBookmarkPtr == nullptr) {
        addOdbcError(ODBC_HY111);
        return 1;
    }
    // A variable bookmark is the 8 bytes column 0 describes (as the bulk
    // operations read it); a fixed one is 32 bits.
    std::uint64_t b = 0;
    if (s_->options.useBookmarks == SQL_UB_VARIABLE) {
        std::memcpy(&b, s_->options.fetchBookmarkPtr, sizeof b);
    } else {
        SQLUINTEGER fixed = 0;
        std::memcpy(&fixed, s_->options.fetchBookmarkPtr, sizeof fixed);
        b = fixed;
    }
    // No row lies beyond INT64_MAX: a larger bookmark is past the end.
    const std::int64_t row = b > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(b);
    *target = addSaturated(row, offset);
    return 0;
}

// Where the new rowset of a scrollable cursor starts.
int FetchEngine::rowsetTarget(SQLSMALLINT orientation, SQLLEN offset, Position* where, int* warnBefore)
{
    const std::int64_t S = cur_.rowsetStart();
    const std::int64_t P = cur_.rowsInRowset();
    const std::int64_t R = static_cast<std::int64_t>(rowsetSize_);
    const std::int64_t O = offset;
    std::int64_t N = 0;
    auto rows = [&]() -> int {
        SQLULEN n = 0;
        if (s_->getNumRowsCached(&n) != 0)
            return 1;
        N = static_cast<std::int64_t>(n);
        return 0;
    };
    *where = POS_ROWSET;
    *warnBefore = 0;
    std::int64_t target = S;
    switch (orientation) {
    case SQL_FETCH_NEXT:
        if (S == -1) {
            *where = POS_NO_DATA;
            return 0;
        }
        target = S == 0 ? 1 : S + P;
        break;
    case SQL_FETCH_FIRST:
        target = 1;
        break;
    case SQL_FETCH_LAST:
        if (rows() != 0)
            return 1;
        target = N - R + 1;
        break;
    case SQL_FETCH_PRIOR:
        if (S == 0) {
            *where = POS_NO_DATA;
            return 0;
        }
        if (S == -1) {
            if (rows() != 0)
                return 1;
            target = N - R + 1;
        } else {
            target = S - R;
        }
        break;
    case SQL_FETCH_ABSOLUTE:
        if (O == 0) {
            *where = POS_BEFORE_START;
            return 0;
        }
        if (O < 0) {
            if (rows() != 0)
                return 1;
            target = addSaturated(N + 1, O);
        } else {
            target = O;
        }
        break;
    case SQL_FETCH_RELATIVE:
        if (S == 0) {
            if (O <= 0) {
                *where = POS_NO_DATA;
                return 0;
            }
            target = O;
        } else if (S == -1) {
            if (O >= 0) {
                *where = POS_NO_DATA;
                return 0;
            }
            if (rows() != 0)
                return 1;
            target = addSaturated(N + 1, O);
        } else {
            target = addSaturated(S, O);
        }
        break;
    case SQL_FETCH_BOOKMARK:
        if (bookmarkTarget(offset, &target) != 0)
            return 1;
        if (target == 0) {
            *where = POS_NO_DATA;
            return 0;
        }
        // A bookmark and offset before the first row name no rowset.
        if (target < 0) {
            *where = POS_BEFORE_START;
            return 0;
        }
        break;
    default:
        break;
    }
    // No rowset fits past the largest row number SQLLEN holds (32 bits in the
    // 32-bit set): the rows run out before it.
    if (target > static_cast<std::int64_t>(std::numeric_limits<SQLLEN>::max()) - R) {
        cur_.markEnd();
        *where = POS_NO_DATA;
        return 0;
    }
    if (target > 0) {
        cur_.startRowsetAt(target);
        return 0;
    }
    const std::int64_t magnitude = O == INT64_MIN ? INT64_MAX : (O < 0 ? -O : O);
    if ((orientation == SQL_FETCH_PRIOR && S == 1) ||
        ((orientation == SQL_FETCH_RELATIVE || orientation == SQL_FETCH_ABSOLUTE) && magnitude > R)) {
        *where = POS_BEFORE_START;
        return 0;
    }
    cur_.startRowsetAt(1);
    *warnBefore = orientation != SQL_FETCH_LAST;
    return 0;
}

std::uint64_t cursorCapabilities(BaseStatement* stmt)
{
    return stmt->getCursorCapabilities(stmt->options.cursorType);
}

int FetchEngine::checkBindings()
{
    if (s_->prepFindings().numResultCols == 0) {
        addOdbcError(ODBC_24000);
        return 1;
    }
    BaseAXD* ard = s_->ard;
    const bool registered = ard->isStmtBound(s_) != 0;
    if (!registered)
        s_->bindFlags |= KO_BIND_BINDINGS_CHANGED;
    if (s_->bindFlags & KO_BIND_BINDINGS_CHANGED) {
        BaseRecord* bookmark = ard->getRecord(0);
        if (bookmark != nullptr && bookmark->bindingChanged && bookmark->dataPtr != nullptr &&
            s_->options.useBookmarks == SQL_UB_OFF) {
            addOdbcError(ODBC_07009);
            return 1;
        }
        const SQLULEN rowset = extendedMode() ? s_->options.rowsetSize : ard->arraySize;
        int failed = 0;
        cur_.maxBoundColumn = 0;
        const std::uint16_t last = static_cast<std::uint16_t>(ard->getCount());
        for (std::uint16_t c = 1; c <= last; ++c) {
            BaseRecord* rec = ard->getRecord(static_cast<std::uint32_t>(c));
            if (rec == nullptr || rec->dataPtr == nullptr)
                continue;
            cur_.maxBoundColumn = c;
            if (!rec->bindingChanged || c > static_cast<std::uint16_t>(s_->ird->getCount()))
                continue;
            const BaseRecord* col = s_->ird->getRecord(static_cast<std::uint32_t>(c));
            if (rec->type == SQL_C_DEFAULT) {
                rec->setType(koResolvedCTypeFor(rec->type, col->type, *s_->connection));
            } else if (BaseIsSqlToCValid(c, col->type, rec->type, odbc2() ? 1 : 0) != 0) {
                failed = 1;
                continue;
            }
            if (rowset == 1 && s_->hooks->bindFld(c) != 0) {
                failed = 1;
                continue;
            }
            rec->bindingChanged = 0;
        }
        if (failed)
            return 1;
        s_->bindFlags &= ~KO_BIND_BINDINGS_CHANGED;
        if (!registered && ard->addStmtBound(s_) != 0)
            return 1;
    }
    // WORKAROUNDS2 0x80000: columns bound beyond the result are left alone.
    if (cur_.maxBoundColumn > s_->prepFindings().numResultCols - s_->prepFindings().hiddenColumns &&
        (static_cast<std::uint64_t>(s_->connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_BIND_BEYOND_RESULT) ==
            0) {
        addOdbcError(ODBC_07009, KO_MSG_BOUND_BEYOND_COLUMNS);
        return 1;
    }
    // Every column of the next row is read afresh, column 0 included.
    resetGetDataState(s_);
    cur_.lastGetDataCol = 0;
    s_->bindFlags &= ~static_cast<std::uint32_t>(KO_BIND_GETDATA_COLUMN_DONE | KO_BIND_GETDATA_PIECE_LOST);
    return 0;
}

inline int FetchEngine::nextRow(unsigned short* endOfRows)
{
    *endOfRows = 0;
    const std::int64_t maxRows = static_cast<std::int64_t>(s_->options.maxRows);
    if (maxRows != 0 && cur_.rowsetStart() != 0 && maxRows < cur_.rowsetStart() + cur_.rowInRowset()) {
        *endOfRows = 1;
        return 0;
    }
    if (s_->bindFlags & KO_BIND_END_OF_ROWS) {
        *endOfRows = 1;
        return 0;
    }
    if (catalogHeld(s_)) {
        std::uint16_t status = 0;
        if (s_->execRun().catalogArgs->fetch(&status) != 0)
            return 1;
        *endOfRows = status != 0 ? 1 : 0;
    } else if (s_->hooks->fetchRow(endOfRows) != 0)
        return 1;
    if (*endOfRows)
        s_->bindFlags |= KO_BIND_END_OF_ROWS;
    return 0;
}

int FetchEngine::randomRow(SQLLEN row, unsigned short* status, int lock)
{
    const std::int64_t maxRows = static_cast<std::int64_t>(s_->options.maxRows);
    if (maxRows != 0 && maxRows < row) {
        *status = SQL_ROW_NOROW;
        return 0;
    }
    if (s_->execKind == KO_EXEC_CATALOG && s_->execRun().catalogArgs != nullptr) {
        // A catalog result is held whole: every row can be reached.
        std::uint16_t st = 3;
        if (row >= 0 && s_->execRun().catalogArgs->fetchRandom(static_cast<unsigned long>(row), &st) != 0)
            return 1;
        *status = st == 0 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
        return 0;
    }
    const bool spooled = s_->options.cursorType == SQL_CURSOR_STATIC &&
                         (s_->getCursorCapabilities(SQL_CURSOR_STATIC) & CURSOR_CAP_STATIC_SPOOL) != 0;
    if (spooled) {
        // An execute that did not spool leaves it to the first row asked for.
        KoFetchExtras* x = fetchExtras(s_);
        if (x == nullptr || (!x->spoolReady && s_->hooks->cacheStaticRows() != 0))
            return 1;
    }
    const int rc = spooled ? s_->hooks->fetchStaticRow(row, status, lock) : s_->hooks->fetchRandomRow(row, status, lock);
    if (rc != 0)
        return 1;
    if (lock && (*status == SQL_ROW_SUCCESS || *status == SQL_ROW_UPDATED))
        cur_.lockRow(row);
    return 0;
}

int fetchPreamble(BaseStatement* stmt) { return FetchEngine(stmt).checkBindings(); }

int baseFetchRow(BaseStatement* stmt, unsigned short* endOfRows) { return FetchEngine(stmt).nextRow(endOfRows); }

int baseFetchRandomRow(BaseStatement* stmt, SQLLEN row, unsigned short* status, int lock)
{
    return FetchEngine(stmt).randomRow(row, status, lock);
}

int baseFetch(BaseStatement* stmt, SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op,
              SQLULEN* rowsFetched, unsigned short* noData)
{
    return FetchEngine(stmt).fetch(orientation, offset, rowsetSize, op, rowsFetched, noData);
}

int BaseStatement::baseGetNumRows(SQLULEN* count)
{
    if (state != KO_STMT_CURSOR_OPEN) {
        addOdbcError(ODBC_24000);
        return 1;
    }
    unsigned short status = 0;
    auto found = [&](std::int64_t row, bool* yes) -> int {
        if (baseFetchRandomRow(this, static_cast<SQLLEN>(row), &status, 0) != 0)
            return 1;
        *yes = status != SQL_ROW_NOROW;
        return 0;
    };
    // Doubling exponents find a row past the end, then two binary searches
    // narrow it: first over the table's entries, then over the rows.
    bool yes = false;
    if (found(2, &yes) != 0)
        return 1;
    int a = 0;
    int c = 1;
    while (yes && c <= 31) {
        a = c;
        c = 2 * c > 32 ? 32 : 2 * c;
        if (found(kRowSearch[c], &yes) != 0)
            return 1;
    }
    if (c > 1) {
        while (a < c) {
            const int m = a + (c - a + 1) / 2;
            if (found(kRowSearch[m], &yes) != 0)
                return 1;
            if (yes)
                a = m;
            else
                c = m - 1;
        }
        c = a + 1;
    }
    std::int64_t lower = a == 0 ? 0 : kRowSearch[a];
    std::int64_t upper = kRowSearch[c] - 1;
    while (lower < upper) {
        const std::int64_t m = lower + (upper - lower + 1) / 2;
        if (found(m, &yes) != 0)
            return 1;
        if (yes)
            lower = m;
        else
            upper = m - 1;
    }
    *count = static_cast<SQLULEN>(upper);
    return 0;
}

// What of nextRowOnly lasts from call to call: a forward-only cursor short
// of its end, nothing of the last rowset kept or locked, the bound columns
// within the result and the row-status array there.
bool FetchEngine::steadyForNextRow() const
{
    const KoPrepFindings& found = s_->prepFindings();
    const BaseIRD* ird = s_->ird;
    return forwardOnly() && cur_.rowsetStart() != -1 && !cur_.keepingRows && !cur_.rowsetKept &&
           cur_.lockedRow() == 0 && found.numResultCols != 0 &&
           cur_.maxBoundColumn <= found.numResultCols - found.hiddenColumns && ird->rowStatusArray != nullptr &&
           ird->rowStatusCapacity != 0;
}

// The next single row of a forward-only cursor, the bindings unchanged
// since a call that checked them and nothing of the last rowset kept or
// locked: positionRowset would find nothing to check, refuse or drop.  The
// lasting part is kept in the cursor state (nextRowReady) until something
// it reads changes; the bindings are asked every time, since the ARD may
// change through its own handle.
__attribute__((always_inline)) inline bool FetchEngine::nextRowOnly(SQLSMALLINT orientation) const
{
    if (rowsetSize_ != 1 || orientation != SQL_FETCH_NEXT || op_ == FETCH_OP_EXTENDED_FETCH ||
        (s_->bindFlags & KO_BIND_BINDINGS_CHANGED) != 0 || s_->ard->isStmtBound(s_) == 0)
        return false;
    if (!cur_.nextRowReady)
        cur_.nextRowReady = steadyForNextRow();
    return cur_.nextRowReady;
}

// nextRowOnly's fetch: what positionRowset, fetchRows, fetchRow and
// finish do for it, without the steps that have nothing to do.  A row that
// is not a plain success (failed, with records, the end, suspended) is
// settled and finished by the general steps.
__attribute__((always_inline)) inline int FetchEngine::fetchNextRow(SQLLEN offset, unsigned short* noData)
{
    BaseStatement* const s = s_;
    KoCursorState& c = cur_;
    // Nothing kept to drop; the get-data position and the row status go
    // (resetGetDataState, with the converter given back only when one is out).
    c.driverRow = -1;
    c.getDataConvertedLen = -1;
    c.getDataSourceOffset = 0;
    c.getDataDelivered = 0;
    x_->getData.startColumn();
    if (c.activeConverter != nullptr)
        resetGetDataState(s);
    c.lastGetDataCol = 0;
    s->bindFlags &= ~static_cast<std::uint32_t>(KO_BIND_GETDATA_COLUMN_DONE | KO_BIND_GETDATA_PIECE_LOST);
    BaseIRD* const ird = s->ird;
    ird->rowStatusCount = 1;
    setRowStatus(0, SQL_ROW_NOROW);
    if (s->hooks->extendedFetch(SQL_FETCH_NEXT, offset) != 0) {
        c.nextRowReady = false;
        return 1;
    }
    c.startRowsetAt(c.rowsetStart() == 0 ? 1 : c.rowsetStart() + c.rowsInRowset());
    c.fillRowset(1);
    c.keepingRows = false;

    BaseErrorList* const list = s->errorList;
    list->rowIndexSource = &x_->rowCounter;
    c.moveTo(0);
    x_->rowCounter = 0;
    const KoSize rowMark = list->getCount();
    unsigned short end = 0;
    int rowFailed = nextRow(&end);
    if (!rowFailed) {
        if (s->resumePending()) {
            c.nextRowReady = false;
            suspend();
            return 0;
        }
        if (end)
            return finish(noData);
        // Failover records rows only in its mode 2 (recordFetchedRow).
        if ((retrieveData() && baseGetBoundColumns(s, 0) != 0) ||
            (s->connection->sessionState().failoverMode.load(std::memory_order_relaxed) == 2 &&
             s->recordFetchedRow(0) != 0))
            rowFailed = 1;
    }
    if (rowFailed || list->getCount() != rowMark) {
        c.nextRowReady = false;
        settleRow(rowMark, SQL_ROW_SUCCESS, rowFailed);
        row_ = 1;
        return finish(noData);
    }
    row_ = 1;
    // A plain row: its status, the count, the cursor on it.
    allFailed_ = false;
    c.setRowStatus(ird, extendedMode(), 1, 0, SQL_ROW_SUCCESS);
    list->rowIndexSource = nullptr;
    if (rowsFetched_ != nullptr)
        *rowsFetched_ = 1;
    c.moveTo(0);
    return 0;
}

__attribute__((always_inline)) inline int FetchEngine::fetch(SQLSMALLINT orientation, SQLLEN offset,
                                                             SQLULEN rowsetSize, FetchOp op, SQLULEN* rowsFetched,
                                                             unsigned short* noData)
{
    *noData = 0;
    x_ = cur_.fetchState.extras != nullptr ? cur_.fetchState.extras : fetchExtras(s_);
    if (x_ == nullptr)
        return 1;
    op_ = op;
    rowsetSize_ = rowsetSize == 0 ? 1 : rowsetSize;
    rowsFetched_ = rowsFetched;
    firstErrorMark_ = -1;
    allFailed_ = true;
    row_ = 0;
    // A fetch that a driver's asynchronous step interrupted goes on with
    // the row it stopped at; the rowset is positioned already.
    if (s_->resumePending()) {
        cur_.nextRowReady = false;
        if (resume() != 0)
            return 1;
    } else if (nextRowOnly(orientation)) {
        return fetchNextRow(offset, noData);
    } else {
        // The general steps change what the short way relies on.
        cur_.nextRowReady = false;
        dropKeptRows(s_);
        if (positionRowset(orientation, offset, noData) != 0)
            return 1;
        if (*noData != 0)
            return 0;
        // A forward-only block keeps its rows: SQLGetData may read any of them.
        cur_.keepingRows = forwardOnly() && rowsetSize_ > 1;
    }
    return fetchRows(noData);
}

// The bookkeeping of an interrupted fetch taken back from its record.
int FetchEngine::resume()
{
    KoFetchResume& kept = cur_.resume;
    if (!kept.held) {
        // A resume without saved state would continue from garbage.
        addOdbcError(ODBC_HY000);
        return 1;
    }
    rowsFetched_ = kept.rowsFetched;
    firstErrorMark_ = kept.firstErrorMark;
    allFailed_ = kept.allFailed;
    kept = KoFetchResume();
    // The diagnostics of the earlier call are gone: marks past the list's
    // end mean nothing now.
    if (firstErrorMark_ > static_cast<std::int64_t>(s_->errorList->getCount()))
        firstErrorMark_ = -1;
    row_ = static_cast<SQLULEN>(cur_.rowInRowset());
    return 0;
}

// The driver is still getting the current row: the next call of the same
// function comes back to it (resume).
void FetchEngine::suspend()
{
    s_->errorList->rowIndexSource = nullptr;
    KoFetchResume& kept = cur_.resume;
    kept.held = true;
    kept.rowsFetched = rowsFetched_;
    kept.firstErrorMark = firstErrorMark_;
    kept.allFailed = allFailed_;
}

// The bindings checked and the new rowset's first row worked out: 0
// (*noData 1: no rowset), or 1 posted.
int FetchEngine::positionRowset(SQLSMALLINT orientation, SQLLEN offset, unsigned short* noData)
{
    if (checkBindings() != 0)
        return 1;
    if (op_ == FETCH_OP_FETCH && cur_.rowsetStart() == -1) {
        *noData = 1;
        return 0;
    }
    if (s_->options.cursorType == SQL_CURSOR_KEYSET_DRIVEN && s_->options.keysetSize != 0 &&
        s_->options.keysetSize < rowsetSize_) {
        addOdbcError(ODBC_HY107);
        return 1;
    }
    if (forwardOnly() && orientation != SQL_FETCH_NEXT) {
        addOdbcError(ODBC_HY106, KO_MSG_FORWARD_ONLY_FETCH);
        return 1;
    }
    if (s_->ird->rowStatusArray != nullptr && cur_.lockedRow() != 0 && unlockLockedRow() != 0)
        return 1;
    if (s_->ird->resizeInternalArrayStatusPtr(rowsetSize_, 0) != 0)
        return 1;
    if (s_->hooks->extendedFetch(static_cast<SQLUSMALLINT>(orientation), offset) != 0)
        return 1;

    Position where = POS_ROWSET;
    int warnBefore = 0;
    if (!forwardOnly()) {
        if (rowsetTarget(orientation, offset, &where, &warnBefore) != 0)
            return 1;
    } else if (cur_.rowsetStart() == -1) {
        where = POS_NO_DATA;
    } else {
        cur_.startRowsetAt(cur_.rowsetStart() == 0 ? 1 : cur_.rowsetStart() + cur_.rowsInRowset());
    }
    if (where != POS_ROWSET) {
        if (where == POS_BEFORE_START)
            cur_.markBeforeStart();
        *noData = 1;
        return 0;
    }
    if (warnBefore)
        addOdbcWarning(ODBC_01S06);
    cur_.fillRowset(static_cast<std::int64_t>(rowsetSize_));
    return 0;
}

// The row loop from row_ on, then the end of the fetch.
int FetchEngine::fetchRows(unsigned short* noData)
{
    s_->errorList->rowIndexSource = &x_->rowCounter;
    lockRows_ = rowsetSize_ == 1 && ((s_->describeFlags & KO_DESCR_FOR_UPDATE) != 0 ||
                                     s_->options.concurrency == SQL_CONCUR_LOCK);
    for (; row_ < rowsetSize_; ++row_) {
        cur_.moveTo(static_cast<std::int64_t>(row_));
        x_->rowCounter = static_cast<std::int64_t>(row_);
        RowStep step = ROW_STORED;
        if (fetchRow(&step) != 0)
            return 1;
        if (step == ROW_SUSPENDED)
            return 0;
        if (step == ROW_END)
            break;
    }
    return finish(noData);
}

// Row row_ of the rowset pulled, bound and given its status: 0 with *step,
// or 1 when a suspended fetch could not keep its place.
int FetchEngine::fetchRow(RowStep* step)
{
    BaseErrorList* list = s_->errorList;
    const KoSize rowMark = list->getCount();
    unsigned short status = SQL_ROW_SUCCESS;
    int rowFailed = 0;
    bool end = false;
    if (!forwardOnly()) {
        rowFailed = randomRow(static_cast<SQLLEN>(cur_.rowsetStart() + static_cast<std::int64_t>(row_)), &status,
                              lockRows_ ? 1 : 0);
        end = status == SQL_ROW_NOROW;
    } else {
        unsigned short last = 0;
        rowFailed = nextRow(&last);
        end = last != 0;
    }
    if (!rowFailed) {
        if (s_->resumePending()) {
            *step = ROW_SUSPENDED;
            suspend();
            return 0;
        }
        if (end) {
            *step = ROW_END;
            return 0;
        }
    }
    if (!rowFailed && retrieveData() && status != SQL_ROW_DELETED && baseGetBoundColumns(s_, row_) != 0)
        rowFailed = 1;
    // Failover: the row's hash and number, to find the row again.
    if (!rowFailed && status != SQL_ROW_DELETED && s_->recordFetchedRow(row_) != 0)
        rowFailed = 1;
    settleRow(rowMark, status, rowFailed);
    *step = ROW_STORED;
    return 0;
}

// The rest of row row_ once pulled, bound and recorded (rowFailed when a
// step failed): kept for the block, its status set, a failed row's records
// softened.
void FetchEngine::settleRow(KoSize rowMark, unsigned short status, int rowFailed)
{
    BaseErrorList* list = s_->errorList;
    // A row the block cannot keep is an error row, never the end of the rows.
    if (!rowFailed && cur_.keepingRows && !catalogHeld(s_) && s_->hooks->keepRowsetRow(row_) != 0)
        rowFailed = 1;
    // The first row that met the lost server is where a moved cursor takes
    // the rowset up again (failover mode 2).  The rows after it are pulled
    // as with failover off (a cut result fails each at once): a rowset that
    // no failover could move ends in error rows, never short as if the
    // result had ended.
    if (rowFailed && !lostMet_ && s_->lostLinkSince(rowMark)) {
        lostMet_ = true;
        s_->recordLostRow();
    }
    if (!rowFailed) {
        allFailed_ = false;
        if (list->getCount() > rowMark && !odbc2())
            status = SQL_ROW_SUCCESS_WITH_INFO;
    } else {
        status = SQL_ROW_ERROR;
        markRowErrors(rowMark);
    }
    setRowStatus(row_, status);
}

// The records of a failed row (from rowMark on) softened so that the rowset
// goes on: a row's error counts as the call's only while no row succeeds.
void FetchEngine::markRowErrors(KoSize rowMark)
{
    BaseErrorList* list = s_->errorList;
    // The lost link is the call's failure, not a row's: from the row that
    // met it on, every fetch form tells it alike (and fails over alike).
    if (op_ == FETCH_OP_EXTENDED_FETCH && !lostMet_) {
        // Data errors of a row are warnings of the rowset.
        KoSize added = 0, softened = 0;
        for (KoSize k = rowMark; k < list->getCount(); ++k) {
            KoError* e = list->getErrorAt(k);
            ++added;
            const unsigned short n = e->getOdbcErrorNumber();
            if (n >= 33 && n <= 41) {
                e->setWarning();
                ++softened;
            }
        }
        if (added == softened)
            allFailed_ = false;
        addOdbcWarning(ODBC_01S01);
        list->moveLastErrorToPos(rowMark);
        list->setWarningAfterPos(rowMark);
    } else if (firstErrorMark_ < 0) {
        // The first error row keeps its first record an error until the end
        // shows whether any row succeeded.
        firstErrorMark_ = static_cast<std::int64_t>(rowMark);
        list->setWarningAfterPos(rowMark);
    } else if (rowMark > 0) {
        list->setWarningAfterPos(rowMark - 1);
    } else {
        list->changeErrorsToWarnings();
    }
}

// The end of the fetch: statuses of the rows not reached, the counts, the
// cursor on the rowset's first row.  0, or 1 when every row failed.
int FetchEngine::finish(unsigned short* noData)
{
    BaseErrorList* list = s_->errorList;
    if (!allFailed_ && firstErrorMark_ >= 0 &&
        static_cast<KoSize>(firstErrorMark_) < list->getCount())
        list->getErrorAt(static_cast<KoSize>(firstErrorMark_))->setWarning();
    list->rowIndexSource = nullptr;
    for (SQLULEN k = row_; k < rowsetSize_; ++k)
        setRowStatus(k, SQL_ROW_NOROW);
    if (rowsFetched_ != nullptr)
        *rowsFetched_ = row_;
    if (row_ == 0) {
        cur_.markEnd();
        cur_.moveTo(0);
        *noData = 1;
        return 0;
    }
    cur_.showRowStatuses(s_->ird, extendedMode(), rowsetSize_);
    cur_.moveTo(0);
    if (cur_.keepingRows) {
        cur_.rowsetKept = true;
        cur_.driverRow = static_cast<std::int64_t>(row_) - 1;
    }
    if (!forwardOnly() && rowsetSize_ > 1) {
        // Stand on the rowset's first row again.
        unsigned short status = 0;
        if (randomRow(static_cast<SQLLEN>(cur_.rowsetStart()), &status, 0) != 0)
            return 1;
    }
    return allFailed_ ? 1 : 0;
}

namespace {

SQLRETURN fetchExit(BaseStatement* s, int failed, unsigned short noData)
{
    if (failed)
        return s->standardExit(SQL_ERROR);
    if (s->resumePending())
        return s->standardExit(SQL_STILL_EXECUTING);
    return s->standardExit(noData ? SQL_NO_DATA : SQL_SUCCESS);
}

}  // namespace

// SQLFetch takes its entrance, engine and exit inline: made once per row,
// it gets them with what concerns the other calls folded away.
SQLRETURN BaseStatement::odbcFetch()
{
    if (enterCall(SQL_API_SQLFETCH) != 0)
        return exitCall(SQL_ERROR, SQL_API_SQLFETCH);
    if (state != KO_STMT_CURSOR_OPEN && checkStateFor(SQL_API_SQLFETCH) != 0)
        return exitCall(SQL_ERROR, SQL_API_SQLFETCH);
    SQLULEN size = ard->arraySize;
    if (static_cast<SQLLEN>(size) <= 0)
        size = 1;
    stmtFlags &= ~KO_STMT_EXTENDED_FETCH_MODE;
    unsigned short noData = 0;
    const int failed =
        FetchEngine(this).fetch(SQL_FETCH_NEXT, 0, size, FETCH_OP_FETCH, ird->rowsProcessedPtr, &noData);
    if (failed)
        return exitCall(SQL_ERROR, SQL_API_SQLFETCH);
    if (resumePending())
        return exitCall(SQL_STILL_EXECUTING, SQL_API_SQLFETCH);
    return exitCall(noData ? SQL_NO_DATA : SQL_SUCCESS, SQL_API_SQLFETCH);
}

SQLRETURN BaseStatement::odbcFetchScroll(SQLSMALLINT orientation, SQLLEN offset)
{
    if (standardEntrance(SQL_API_SQLFETCHSCROLL) != 0)
        return standardExit(SQL_ERROR);
    if (state != KO_STMT_CURSOR_OPEN && checkStateFor(SQL_API_SQLFETCHSCROLL) != 0)
        return standardExit(SQL_ERROR);
    stmtFlags &= ~KO_STMT_EXTENDED_FETCH_MODE;
    unsigned short noData = 0;
    const int rc = baseFetch(this, orientation, offset, ard->arraySize, FETCH_OP_FETCH_SCROLL,
                             ird->rowsProcessedPtr, &noData);
    return fetchExit(this, rc, noData);
}

SQLRETURN BaseStatement::odbcExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                           SQLUSMALLINT* rowStatus)
{
    if (standardEntrance(SQL_API_SQLEXTENDEDFETCH) != 0)
        return standardExit(SQL_ERROR);
    if (state != KO_STMT_CURSOR_OPEN && checkStateFor(SQL_API_SQLEXTENDEDFETCH) != 0)
        return standardExit(SQL_ERROR);
    cursor_.useExtendedRowStatus(rowStatus);
    if (!(stmtFlags & KO_STMT_EXTENDED_FETCH_MODE)) {
        // The rowset size changes meaning: bindings are checked again.
        stmtFlags |= KO_STMT_EXTENDED_FETCH_MODE;
        bindFlags |= KO_BIND_BINDINGS_CHANGED;
    }
    unsigned short noData = 0;
    const int rc = baseFetch(this, static_cast<SQLSMALLINT>(orientation), offset, options.rowsetSize,
                             FETCH_OP_EXTENDED_FETCH, rowCount, &noData);
    return fetchExit(this, rc, noData);
}
