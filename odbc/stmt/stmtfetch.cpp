// SQLFetch, SQLFetchScroll and SQLExtendedFetch: one routine positions the
// rowset, pulls its rows from the driver or the spool, fills the bound
// columns and turns per-row failures into row statuses and warnings.
#include "odbc/stmt/stmtfetch.h"

#include <cstdint>
#include <new>

#include "odbc/conn/workarounds.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "odbc/stmt/stmtmsgno.h"

namespace {

// Rows probed to find the end of a scrollable result: 2^0 .. 2^30, then the largest row twice.
const std::int64_t kRowSearch[33] = {
    1LL << 0,  1LL << 1,  1LL << 2,  1LL << 3,  1LL << 4,  1LL << 5,  1LL << 6,  1LL << 7,  1LL << 8,
    1LL << 9,  1LL << 10, 1LL << 11, 1LL << 12, 1LL << 13, 1LL << 14, 1LL << 15, 1LL << 16, 1LL << 17,
    1LL << 18, 1LL << 19, 1LL << 20, 1LL << 21, 1LL << 22, 1LL << 23, 1LL << 24, 1LL << 25, 1LL << 26,
    1LL << 27, 1LL << 28, 1LL << 29, 1LL << 30, 2147483647LL, 2147483647LL};

bool forwardOnly(const BaseStatement* s) { return s->options.cursorType == SQL_CURSOR_FORWARD_ONLY; }
bool retrieveData(const BaseStatement* s) { return (s->options.flags & KO_OPT_RETRIEVE_DATA) != 0; }
bool extendedMode(const BaseStatement* s) { return (s->stmtFlags & KO_STMT_EXTENDED_FETCH_MODE) != 0; }

bool odbc2(const BaseStatement* s)
{
    return s->connection != nullptr && s->connection->diagOdbc2Environment();
}

SQLUSMALLINT* userRowStatus(BaseStatement* s)
{
    return extendedMode(s) ? s->internalRowStatus : s->ird->arrayStatusPtr;
}

void setRowStatus(BaseStatement* s, SQLULEN i, SQLUSMALLINT status)
{
    if (s->ird->rowStatusArray != nullptr)
        s->ird->rowStatusArray[i] = status;
}

SQLUSMALLINT getRowStatus(BaseStatement* s, SQLULEN i)
{
    return s->ird->rowStatusArray != nullptr ? s->ird->rowStatusArray[i] : SQL_ROW_NOROW;
}

int unlockExtendedFetchRow(BaseStatement* s)
{
    const SQLUSMALLINT st = getRowStatus(s, static_cast<SQLULEN>(s->rowInRowset));
    const bool gone = st == SQL_ROW_DELETED || st == SQL_ROW_NOROW || st == SQL_ROW_ADDED || st == SQL_ROW_ERROR;
    const std::int64_t row = s->lockedRow;
    s->lockedRow = 0;
    if (gone || s->unlockRandomRow(static_cast<SQLLEN>(row)) == 0)
        return 0;
    setRowStatus(s, static_cast<SQLULEN>(s->rowInRowset), SQL_ROW_ERROR);
    return 1;
}

enum Position { POS_ROWSET, POS_NO_DATA, POS_BEFORE_START };

// Step one of the fetch: where the new rowset starts.
int positionRowset(BaseStatement* s, SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op,
                   Position* where, int* warnBefore)
{
    const std::int64_t S = s->rowsetStart;
    const std::int64_t P = s->rowsInRowset;
    const std::int64_t R = static_cast<std::int64_t>(rowsetSize);
    const std::int64_t O = offset;
    std::int64_t N = 0;
    auto rows = [&]() -> int {
        SQLULEN n = 0;
        if (s->getNumRowsCached(&n) != 0)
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
            target = N + O + 1;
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
            target = N + O + 1;
        } else {
            target = S + O;
        }
        break;
    case SQL_FETCH_BOOKMARK:
        if (s->options.useBookmarks == SQL_UB_OFF) {
            addOdbcError(ODBC_HY106);
            return 1;
        }
        if (cursorCapabilities(s) & CURSOR_CAP_ROW_NUMBER_BOOKMARK) {
            if (op == FETCH_OP_FETCH_SCROLL) {
                if (s->options.fetchBookmarkPtr == nullptr) {
                    addOdbcError(ODBC_HY111);
                    return 1;
                }
                // Row-number bookmarks fit 32 bits; the low bytes come first
                // whether the application keeps 4 or 8 bytes.
                const SQLUINTEGER b = *static_cast<const SQLUINTEGER*>(s->options.fetchBookmarkPtr);
                target = O + static_cast<std::int64_t>(b);
            } else {
                target = O;
            }
        }
        if (target == 0) {
            *where = POS_NO_DATA;
            return 0;
        }
        break;
    default:
        break;
    }
    if (target > 0) {
        s->rowsetStart = target;
        return 0;
    }
    const std::int64_t magnitude = O < 0 ? -O : O;
    if ((orientation == SQL_FETCH_PRIOR && S == 1) ||
        ((orientation == SQL_FETCH_RELATIVE || orientation == SQL_FETCH_ABSOLUTE) && magnitude > R)) {
        *where = POS_BEFORE_START;
        return 0;
    }
    s->rowsetStart = 1;
    *warnBefore = orientation != SQL_FETCH_LAST;
    return 0;
}

}  // namespace

std::uint64_t BaseStatement::getCursorCapabilities(SQLULEN cursorType)
{
    // A service sends rows forward once: a static cursor is its spool.
    // Positioned operations and adds are generated SQL (stmtsetpos.cpp).
    if (cursorType == SQL_CURSOR_STATIC)
        return CURSOR_CAP_STATIC_SPOOL | CURSOR_CAP_ROW_NUMBER_BOOKMARK | CURSOR_CAP_BOOKMARK | CURSOR_CAP_ROW_COUNT |
               CURSOR_CAP_EMUL_POSITIONED | CURSOR_CAP_EMUL_BULK_ADD | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
    // Positioning within a block: its rows are kept for SQLGetData.
    if (cursorType == SQL_CURSOR_FORWARD_ONLY)
        return CURSOR_CAP_EMUL_POSITION | CURSOR_CAP_EMUL_BULK_ADD | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
    return 0;
}

std::uint64_t cursorCapabilities(BaseStatement* stmt)
{
    return stmt->getCursorCapabilities(stmt->options.cursorType);
}

int fetchPreamble(BaseStatement* s)
{
    if (s->numResultCols == 0) {
        addOdbcError(ODBC_24000);
        return 1;
    }
    BaseAXD* ard = s->ard;
    const bool registered = ard->isStmtBound(s) != 0;
    if (!registered)
        s->bindFlags |= KO_BIND_BINDINGS_CHANGED;
    if (s->bindFlags & KO_BIND_BINDINGS_CHANGED) {
        BaseRecord* bookmark = ard->getRecord(0);
        if (bookmark != nullptr && bookmark->bindingChanged && bookmark->dataPtr != nullptr &&
            s->options.useBookmarks == SQL_UB_OFF) {
            addOdbcError(ODBC_07009);
            return 1;
        }
        const SQLULEN rowset = extendedMode(s) ? s->options.rowsetSize : ard->arraySize;
        int failed = 0;
        s->maxBoundColumn = 0;
        const std::uint16_t last = static_cast<std::uint16_t>(ard->getCount());
        for (std::uint16_t c = 1; c <= last; ++c) {
            BaseRecord* rec = ard->getRecord(static_cast<std::uint32_t>(c));
            if (rec == nullptr || rec->dataPtr == nullptr)
                continue;
            s->maxBoundColumn = c;
            if (!rec->bindingChanged || c > static_cast<std::uint16_t>(s->ird->getCount()))
                continue;
            const BaseRecord* col = s->ird->getRecord(static_cast<std::uint32_t>(c));
            if (rec->type == SQL_C_DEFAULT) {
                rec->setType(BaseMapSqlTypeToCType(col->type, 0));
            } else if (BaseIsSqlToCValid(c, col->type, rec->type, odbc2(s) ? 1 : 0) != 0) {
                failed = 1;
                continue;
            }
            if (rowset == 1 && s->bindFld(c) != 0) {
                failed = 1;
                continue;
            }
            rec->bindingChanged = 0;
        }
        if (failed)
            return 1;
        s->bindFlags &= ~KO_BIND_BINDINGS_CHANGED;
        if (!registered && ard->addStmtBound(s) != 0)
            return 1;
    }
    // WORKAROUNDS2 0x80000: columns bound beyond the result are left alone.
    if (s->maxBoundColumn > s->numResultCols - s->hiddenColumns &&
        (static_cast<std::uint64_t>(s->connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_BIND_BEYOND_RESULT) == 0) {
        addOdbcError(ODBC_07009, KO_MSG_BOUND_BEYOND_COLUMNS);
        return 1;
    }
    resetGetDataState(s);
    s->lastGetDataCol = 0;
    return 0;
}

int baseFetchRow(BaseStatement* s, unsigned short* endOfRows)
{
    *endOfRows = 0;
    const std::int64_t maxRows = static_cast<std::int64_t>(s->options.maxRows);
    if (maxRows != 0 && s->rowsetStart != 0 && maxRows < s->rowsetStart + s->rowInRowset) {
        *endOfRows = 1;
        return 0;
    }
    if (s->bindFlags & KO_BIND_END_OF_ROWS) {
        *endOfRows = 1;
        return 0;
    }
    if (s->execKind == KO_EXEC_CATALOG && s->catalogArgs != nullptr) {
        std::uint16_t status = 0;
        if (s->catalogArgs->fetch(&status) != 0)
            return 1;
        *endOfRows = status != 0 ? 1 : 0;
    } else if (s->fetchRow(endOfRows) != 0)
        return 1;
    if (*endOfRows)
        s->bindFlags |= KO_BIND_END_OF_ROWS;
    return 0;
}

int baseFetchRandomRow(BaseStatement* s, SQLLEN row, unsigned short* status, int lock)
{
    const std::int64_t maxRows = static_cast<std::int64_t>(s->options.maxRows);
    if (maxRows != 0 && maxRows < row) {
        *status = SQL_ROW_NOROW;
        return 0;
    }
    if (s->execKind == KO_EXEC_CATALOG && s->catalogArgs != nullptr) {
        // A catalog result is held whole: every row can be reached.
        std::uint16_t st = 3;
        if (row >= 0 && s->catalogArgs->fetchRandom(static_cast<unsigned long>(row), &st) != 0)
            return 1;
        *status = st == 0 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
        return 0;
    }
    const bool spooled = s->options.cursorType == SQL_CURSOR_STATIC &&
                         (s->getCursorCapabilities(SQL_CURSOR_STATIC) & CURSOR_CAP_STATIC_SPOOL) != 0;
    if (spooled) {
        // An execute that did not spool leaves it to the first row asked for.
        KoFetchExtras* x = fetchExtras(s);
        if (x == nullptr || (!x->spoolReady && s->cacheStaticRows() != 0))
            return 1;
    }
    const int rc = spooled ? s->fetchStaticRow(row, status, lock) : s->fetchRandomRow(row, status, lock);
    if (rc != 0)
        return 1;
    if (lock && (*status == SQL_ROW_SUCCESS || *status == SQL_ROW_UPDATED))
        s->lockedRow = row;
    return 0;
}

int BaseStatement::getNumRows(SQLULEN* count)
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

namespace {
int positionFetch(BaseStatement* s, SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op,
                  unsigned short* noData);
int fetchRows(BaseStatement* s, KoFetchExtras* x, FetchOp op, SQLULEN rowsetSize, SQLULEN* rowsFetched, SQLULEN i,
              std::int64_t firstErrorMark, bool allFailed, unsigned short* noData);
}  // namespace

int baseFetch(BaseStatement* s, SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op,
              SQLULEN* rowsFetched, unsigned short* noData)
{
    *noData = 0;
    KoFetchExtras* x = fetchExtras(s);
    if (x == nullptr)
        return 1;
    if (rowsetSize == 0)
        rowsetSize = 1;
    BaseErrorList* list = s->errorList;
    std::int64_t firstErrorMark = -1;
    bool allFailed = true;
    SQLULEN i = 0;
    // A fetch that a driver's asynchronous step interrupted goes on with
    // the row it stopped at; the rowset is positioned already.
    const bool resuming = s->resumePending();
    if (resuming) {
        KoSize words[4] = {};
        for (KoSize& w : words)
            if (s->popResume(&w) != 0)
                return 1;
        rowsFetched = reinterpret_cast<SQLULEN*>(static_cast<std::uintptr_t>(words[0]));
        firstErrorMark = static_cast<std::int64_t>(words[2]);
        allFailed = words[3] != 0;
        // The diagnostics of the earlier call are gone: marks past the
        // list's end mean nothing now.
        if (firstErrorMark > static_cast<std::int64_t>(list->getCount()))
            firstErrorMark = -1;
        i = static_cast<SQLULEN>(s->rowInRowset);
    } else {
        x->rowsetSpoolReady = false;
        if (positionFetch(s, orientation, offset, rowsetSize, op, noData) != 0)
            return 1;
        if (*noData != 0)
            return 0;
        // A forward-only block keeps its rows: SQLGetData may read any of them.
        if (forwardOnly(s) && rowsetSize > 1 && x->rowsetSpool.start(s->numResultCols) != 0)
            return 1;
    }
    return fetchRows(s, x, op, rowsetSize, rowsFetched, i, firstErrorMark, allFailed, noData);
}

namespace {

// Steps one to seven of the fetch: the bindings checked and the new rowset's
// first row worked out.  0 (*noData 1: no rowset), or 1 posted.
int positionFetch(BaseStatement* s, SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op,
                  unsigned short* noData)
{
    if (fetchPreamble(s) != 0)
        return 1;
    if (op == FETCH_OP_FETCH && s->rowsetStart == -1) {
        *noData = 1;
        return 0;
    }
    if (s->options.cursorType == SQL_CURSOR_KEYSET_DRIVEN && s->options.keysetSize != 0 &&
        s->options.keysetSize < rowsetSize) {
        addOdbcError(ODBC_HY107);
        return 1;
    }
    if (forwardOnly(s) && orientation != SQL_FETCH_NEXT) {
        addOdbcError(ODBC_HY106, KO_MSG_FORWARD_ONLY_FETCH);
        return 1;
    }
    if (s->ird->rowStatusArray != nullptr && s->lockedRow != 0 && unlockExtendedFetchRow(s) != 0)
        return 1;
    if (s->ird->resizeInternalArrayStatusPtr(rowsetSize, 0) != 0)
        return 1;
    if (s->extendedFetch(static_cast<SQLUSMALLINT>(orientation), offset) != 0)
        return 1;

    Position where = POS_ROWSET;
    int warnBefore = 0;
    if (!forwardOnly(s)) {
        if (positionRowset(s, orientation, offset, rowsetSize, op, &where, &warnBefore) != 0)
            return 1;
    } else if (s->rowsetStart == -1) {
        where = POS_NO_DATA;
    } else {
        s->rowsetStart = s->rowsetStart == 0 ? 1 : s->rowsetStart + s->rowsInRowset;
    }
    if (where != POS_ROWSET) {
        if (where == POS_BEFORE_START)
            s->rowsetStart = 0;
        *noData = 1;
        return 0;
    }
    if (warnBefore)
        addOdbcWarning(ODBC_01S06);
    s->rowsInRowset = static_cast<std::int64_t>(rowsetSize);
    return 0;
}

// The row loop and the end of the fetch, from row i on.
int fetchRows(BaseStatement* s, KoFetchExtras* x, FetchOp op, SQLULEN rowsetSize, SQLULEN* rowsFetched, SQLULEN i,
              std::int64_t firstErrorMark, bool allFailed, unsigned short* noData)
{
    BaseErrorList* list = s->errorList;
    list->rowIndexSource = &x->rowCounter;
    const bool lockRows = rowsetSize == 1 && ((s->describeFlags & KO_DESCR_FOR_UPDATE) != 0 ||
                                              s->options.concurrency == SQL_CONCUR_LOCK);
    for (; i < rowsetSize; ++i) {
        s->rowInRowset = static_cast<std::int64_t>(i);
        x->rowCounter = static_cast<std::int64_t>(i);
        const KoSize rowMark = list->getCount();
        unsigned short status = SQL_ROW_SUCCESS;
        int rowFailed = 0;
        if (!forwardOnly(s)) {
            rowFailed = baseFetchRandomRow(s, static_cast<SQLLEN>(s->rowsetStart + static_cast<std::int64_t>(i)),
                                           &status, lockRows ? 1 : 0);
            if (!rowFailed && !s->resumePending() && status == SQL_ROW_NOROW)
                break;
        } else {
            unsigned short end = 0;
            rowFailed = baseFetchRow(s, &end);
            if (!rowFailed && !s->resumePending() && end)
                break;
        }
        if (!rowFailed && s->resumePending()) {
            // The driver is still getting this row: the next call of the
            // same function comes back here.
            list->rowIndexSource = nullptr;
            const KoSize words[4] = {allFailed ? 1U : 0U, static_cast<KoSize>(firstErrorMark), rowMark,
                                     static_cast<KoSize>(reinterpret_cast<std::uintptr_t>(rowsFetched))};
            for (KoSize w : words)
                if (s->pushResume(w) != 0)
                    return 1;
            return 0;
        }
        if (!rowFailed && retrieveData(s) && status != SQL_ROW_DELETED && baseGetBoundColumns(s, i) != 0)
            rowFailed = 1;
        // Failover: the row's hash and number, to find the row again.
        if (!rowFailed && status != SQL_ROW_DELETED && s->recordFetchedRow(i) != 0)
            rowFailed = 1;
        if (forwardOnly(s) && rowsetSize > 1 && s->spoolCurrentRow(&x->rowsetSpool) != 0)
            rowFailed = 1;
        // A lost server has no further rows to give; with failover on, the
        // exit moves the cursor and the rowset is fetched again.
        const bool lost = rowFailed && s->connection->failoverMode != 0 && s->lostLinkSince(rowMark);
        if (lost)
            s->recordLostRow();
        if (!rowFailed) {
            allFailed = false;
            if (!odbc2(s) && list->getCount() > rowMark)
                status = SQL_ROW_SUCCESS_WITH_INFO;
        } else {
            status = SQL_ROW_ERROR;
            if (op == FETCH_OP_EXTENDED_FETCH) {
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
                    allFailed = false;
                addOdbcWarning(ODBC_01S01);
                list->moveLastErrorToPos(rowMark);
                list->setWarningAfterPos(rowMark);
            } else if (firstErrorMark < 0) {
                // The first error row keeps its first record an error until
                // the end shows whether any row succeeded.
                firstErrorMark = static_cast<std::int64_t>(rowMark);
                list->setWarningAfterPos(rowMark);
            } else if (rowMark > 0) {
                list->setWarningAfterPos(rowMark - 1);
            } else {
                list->changeErrorsToWarnings();
            }
        }
        setRowStatus(s, i, status);
        if (lost) {
            ++i;
            break;
        }
    }
    if (op != FETCH_OP_EXTENDED_FETCH && !allFailed && firstErrorMark >= 0 &&
        static_cast<KoSize>(firstErrorMark) < list->getCount())
        list->getErrorAt(static_cast<KoSize>(firstErrorMark))->setWarning();
    list->rowIndexSource = nullptr;
    for (SQLULEN k = i; k < rowsetSize; ++k)
        setRowStatus(s, k, SQL_ROW_NOROW);
    if (rowsFetched != nullptr)
        *rowsFetched = i;
    if (i == 0) {
        s->rowsetStart = -1;
        s->rowInRowset = 0;
        *noData = 1;
        return 0;
    }
    if (SQLUSMALLINT* user = userRowStatus(s)) {
        for (SQLULEN k = 0; k < rowsetSize; ++k)
            user[k] = getRowStatus(s, k);
    }
    s->rowInRowset = 0;
    if (forwardOnly(s) && rowsetSize > 1)
        x->rowsetSpoolReady = true;
    if (!forwardOnly(s) && rowsetSize > 1) {
        // Stand on the rowset's first row again.
        unsigned short status = 0;
        if (baseFetchRandomRow(s, static_cast<SQLLEN>(s->rowsetStart), &status, 0) != 0)
            return 1;
    }
    return allFailed ? 1 : 0;
}

}  // namespace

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

SQLRETURN BaseStatement::SQLFetch()
{
    if (standardEntrance(SQL_API_SQLFETCH) != 0)
        return standardExit(SQL_ERROR);
    if (checkStateFor(SQL_API_SQLFETCH) != 0)
        return standardExit(SQL_ERROR);
    SQLULEN size = ard->arraySize;
    if (static_cast<SQLLEN>(size) <= 0)
        size = 1;
    stmtFlags &= ~KO_STMT_EXTENDED_FETCH_MODE;
    unsigned short noData = 0;
    const int rc = baseFetch(this, SQL_FETCH_NEXT, 0, size, FETCH_OP_FETCH, ird->rowsProcessedPtr, &noData);
    return fetchExit(this, rc, noData);
}

SQLRETURN BaseStatement::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset)
{
    if (standardEntrance(SQL_API_SQLFETCHSCROLL) != 0)
        return standardExit(SQL_ERROR);
    if (checkStateFor(SQL_API_SQLFETCHSCROLL) != 0)
        return standardExit(SQL_ERROR);
    stmtFlags &= ~KO_STMT_EXTENDED_FETCH_MODE;
    unsigned short noData = 0;
    const int rc = baseFetch(this, orientation, offset, ard->arraySize, FETCH_OP_FETCH_SCROLL,
                             ird->rowsProcessedPtr, &noData);
    return fetchExit(this, rc, noData);
}

SQLRETURN BaseStatement::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                          SQLUSMALLINT* rowStatus)
{
    if (standardEntrance(SQL_API_SQLEXTENDEDFETCH) != 0)
        return standardExit(SQL_ERROR);
    if (checkStateFor(SQL_API_SQLEXTENDEDFETCH) != 0)
        return standardExit(SQL_ERROR);
    internalRowStatus = rowStatus;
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
