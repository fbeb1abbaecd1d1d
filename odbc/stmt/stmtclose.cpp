// Leaving a result set or a preparation: SQLCloseCursor, SQLFreeStmt and
// the resets they share with execution.
#include "core/ramgbvar.h"
#include "odbc/conn/workarounds.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtprobe.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmthooks.h"

// The keep-alive thread's idle query: a statement of its own, the text run
// directly, the statement dropped as SQL_DROP drops one.  It runs outside
// any call's brackets, so making the statement (which joins the
// connection's list) takes the connection's call lock itself.  1 when the
// connection is dead or no statement could be made.
int runIdleQuery(BaseConnection* connection, const KoWChar* text)
{
    BaseErrorList scratch(connection);
    KoErrorKeeper::setErrorList(&scratch);
    BaseStatement* statement = nullptr;
    {
        KoCallLockGuard listed(connection);
        if (connection->allocStatement(&statement) != 0) {
            statement = nullptr;
        } else if (statement != nullptr && statement->hooks->initialize() != 0) {
            delete statement;
            statement = nullptr;
        }
    }
    KoErrorKeeper::giveUpErrorList();
    if (statement == nullptr)
        return 1;
    const SQLRETURN rc = statement->hooks->SQLExecDirectW(const_cast<SQLWCHAR*>(text), SQL_NTS);
    KoErrorKeeper::setErrorList(statement->getDiagnostics());
    const int dead = BaseConnection::isConnectionDead(rc);
    KoErrorKeeper::giveUpErrorList();
    statement->hooks->SQLFreeStmt(SQL_DROP);
    return dead;
}

int BaseStatement::resetToPrepared()
{
    cursor_.nextRowReady = false;
    // The row an extended fetch locked is let go before the cursor closes.
    if (cursor_.lockedRow() != 0) {
        const std::int64_t held = cursor_.takeLock();
        if (hooks->unlockRandomRow(static_cast<SQLLEN>(held)) != 0)
            return 1;
    }
    if (hooks->setToPreparedState() != 0)
        return 1;
    // A row change that waits for data at execution dies with the cursor.
    if ((stmtFlags & KO_STMT_SETPOS_NEED_DATA) != 0) {
        hooks->abortRowModification();
        stmtFlags &= ~static_cast<std::uint32_t>(KO_STMT_SETPOS_NEED_DATA);
    }
    releaseCursorResources(this);
    moveState(KO_STMT_PREPARED);
    names_.xmlSchemaMode = 1;
    // The closed result's row hashes and the values it ran with are of no
    // use to a failover any more; the store is made again by the next row
    // fetched.
    if (connection->sessionState().failoverMode == 2 && failover_.failoverStep() == KoFailoverStep::None) {
        if (failover_.rowHashes != nullptr)
            failover_.rowHashes->clearAndClose();
        failover_.hashRowCount = 0;
        failover_.hashedRowsPosition = 0;
        dropCachedExecuteValues();
    }
    positioned_.rowNumberFlags |= KoPositionedState::ROWNUM_EMULATED_POSITIONED;
    return 0;
}

int BaseStatement::resetForRePrepare()
{
    cursor_.nextRowReady = false;
    // execKind stays: the statement is prepared again the way it was.
    if (hooks->unbindParams(0) != 0 || hooks->setToAllocatedState(0) != 0)
        return 1;
    // The result description and the text the literals were written into go.
    describeFlags &= ~static_cast<std::uint32_t>(KO_DESCR_DESCRIBED);
    prep_.numResultCols = 0;
    if (ird != nullptr)
        ird->setCount(0);
    dropTextualBind();
    moveState(KO_STMT_ALLOCATED);
    cursor_.numRowsCached = -1;
    return 0;
}

int BaseStatement::resetToAllocated(int dropping, int unbindFlag)
{
    cursor_.nextRowReady = false;
    // The row an extended fetch locked is let go through the driver, not
    // only forgotten with the cursor.
    if (cursor_.lockedRow() != 0) {
        const std::int64_t held = cursor_.takeLock();
        if (hooks->unlockRandomRow(static_cast<SQLLEN>(held)) != 0)
            return 1;
    }
    if (execCaps.rewriteNumeric != 0) {
        koFreeNumericAliases(prep_.numericAliasList);
        prep_.numericAliasList = nullptr;
    }
    int failed = hooks->unbindParams(unbindFlag);
    if (hooks->setToAllocatedState(dropping) != 0)
        failed = 1;
    forgetPreparation();
    dropCatalogResults();
    // The driver's own row change waiting for data at execution is given
    // up; a generated one goes with its statement below.
    if ((stmtFlags & KO_STMT_SETPOS_NEED_DATA) != 0 && positioned_.setPosStmt() == nullptr) {
        hooks->abortRowModification();
        stmtFlags &= ~static_cast<std::uint32_t>(KO_STMT_SETPOS_NEED_DATA);
    }
    // State 0 even after a failing hook: the preparation is gone either way.
    releaseCursorResources(this);
    execKind = KO_EXEC_NONE;
    moveState(KO_STMT_ALLOCATED);
    names_.xmlSchemaMode = 1;
    // The concurrency an ODBC 2 execution lowered to read only is the
    // application's again once the statement is back to allocated.
    if (options.savedConcurrency != 0) {
        options.concurrency = options.savedConcurrency;
        options.savedConcurrency = 0;
    }
    // A reset ends a failover episode, unless the failover is the one resetting.
    const KoFailoverStep step = failover_.failoverStep();
    if (connection->sessionState().failoverMode != 0 && step != KoFailoverStep::Rebuilding &&
        step != KoFailoverStep::RebuildingAtCall && failover_.failoverReplaying == 0)
        NXAFCleanupStmt();
    return failed;
}

namespace {

// One statement at a transaction's end, for both walks; closesEveryStatement
// is the service's: its preparations and results do not outlive the
// transaction, so a close takes every statement back to prepared and a
// kept preparation closes its results through the driver.  The walk runs
// outside any call of the statement, whose exit would record the new state
// in the failover history: it is recorded here, or a failover would replay
// an execution the transaction's end undid.
int endStatementTransaction(BaseStatement* s, unsigned short behaviour, int keepPrepared, bool closesEveryStatement)
{
    if (s->state == KO_STMT_ALLOCATED || behaviour > SQL_CB_CLOSE)
        return 0;
    int failed = 0;
    if (behaviour == SQL_CB_DELETE && keepPrepared != 0) {
        // The server dropped the preparation with the transaction; the next
        // SQLExecute prepares the kept text again.
        if (closesEveryStatement) {
            failed = s->resetToPrepared();
        } else {
            releaseCursorResources(s);
            s->moveState(KO_STMT_PREPARED);
        }
        s->bindFlags |= KO_BIND_REPREPARE;
    } else if (behaviour == SQL_CB_CLOSE) {
        if (closesEveryStatement)
            failed = s->resetToPrepared();
        else if (s->state != KO_STMT_EXECUTED && s->state != KO_STMT_CURSOR_OPEN)
            return 0;
        else  // a direct execution has no preparation to go back to
            failed = s->execKind == KO_EXEC_PREPARED ? s->resetToPrepared() : s->resetToAllocated(0, 0);
    } else {
        failed = s->resetToAllocated(0, 0);
    }
    if (s->connection->sessionState().failoverMode != 0)
        s->setStateNXAF(s->state);
    return failed;
}

} // namespace

int koStatementTransactionEnd(KoNode* node, unsigned short behaviour, int keepPrepared)
{
    return endStatementTransaction(static_cast<BaseStatement*>(node), behaviour, keepPrepared, false);
}

int koStatementTransactionEndClosing(KoNode* node, unsigned short behaviour, int keepPrepared)
{
    return endStatementTransaction(static_cast<BaseStatement*>(node), behaviour, keepPrepared, true);
}

int BaseStatement::unbindColumns()
{
    // The literal arguments' descriptor borrows IPD records: it is built
    // anew at the next execution.
    cleanUpLiteralStoredProcIPD();
    if (hooks->unbindFlds() != 0)
        return 1;
    if (ard == nullptr)
        return 0;
    // The records stay (an application reads the count it set); only
    // their buffers and explicit numeric settings go.
    for (std::int32_t i = 0; i <= ard->getCount(); ++i) {
        auto* rec = static_cast<BaseAXDRecord*>(ard->getRecord(static_cast<std::uint32_t>(i)));
        if (rec == nullptr)
            continue;
        rec->dataPtr = nullptr;
        rec->precisionSet = 0;
        rec->scaleSet = 0;
    }
    ard->clearStmtBound();
    cursor_.maxBoundColumn = 0;
    bindFlags &= ~static_cast<std::uint32_t>(KO_BIND_BINDINGS_CHANGED);
    return 0;
}

int BaseStatement::resetParams()
{
    // Applications that reset and then execute again expect their bindings kept.
    if ((static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_RESET_PARAMS_DOES_NOTHING) != 0)
        return 0;
    if (hooks->unbindParams(1) != 0)
        return 1;
    for (SQLSMALLINT i = 0; apd != nullptr && i <= apd->getCount(); ++i) {
        BaseRecord* rec = apd->getRecord(i);
        rec->dataPtr = nullptr;
        rec->indicatorPtr = nullptr;
        rec->octetLengthPtr = nullptr;
    }
    if (apd != nullptr) {
        apd->setCount(0);
        apd->clearStmtBound();
    }
    for (SQLSMALLINT i = 0; ipd != nullptr && i <= ipd->getCount(); ++i) {
        auto* rec = static_cast<BaseIPDRecord*>(ipd->getRecord(i));
        ramFreeC(rec->putDataBuffer);
        rec->putDataBuffer = nullptr;
        rec->putDataCapacity = 0;
        rec->putDataLength = 0;
        rec->validated = 0;
    }
    return 0;
}

SQLRETURN BaseStatement::odbcCloseCursor()
{
    if (standardEntrance(SQL_API_SQLCLOSECURSOR) != 0)
        return standardExit(SQL_ERROR);
    closeOwedCursor();
    // A failover closed the cursor already: closing it again is no error.
    if (failover_.failoverCursorClosed != 0) {
        failover_.failoverCursorClosed = 0;
        if (state != KO_STMT_EXECUTED && state != KO_STMT_CURSOR_OPEN)
            return standardExit(SQL_SUCCESS);
    }
    if (checkStateFor(SQL_API_SQLCLOSECURSOR) != 0)
        return standardExit(SQL_ERROR);
    SQLSMALLINT columns = 0;
    if (getNumResultCols(&columns) != 0)
        return standardExit(SQL_ERROR);
    if (columns == 0) {
        addOdbcError(ODBC_24000);
        return standardExit(SQL_ERROR);
    }
    const int failed = execKind == KO_EXEC_PREPARED ? resetToPrepared() : resetToAllocated(0, 0);
    return standardExit(failed ? SQL_ERROR : SQL_SUCCESS);
}

namespace {

// The counted drops of this thread, innermost first.
thread_local KoCountedDrop* tCountedDrop = nullptr;

} // namespace

KoCountedDrop::KoCountedDrop(BaseStatement* statement)
    : statement_(statement != nullptr && statement->callGate.enter() ? statement : nullptr),
      connection_(statement_ != nullptr ? statement_->getConnection() : nullptr), outer_(tCountedDrop)
{
    if (statement_ == nullptr)
        return;
    connection_->enterHandleCall();
    tCountedDrop = this;
}

KoCountedDrop::~KoCountedDrop()
{
    if (connection_ == nullptr)
        return;
    tCountedDrop = outer_;
    connection_->leaveHandleCall();
    if (statement_ != nullptr)
        statement_->callGate.leave();
}

std::uint32_t KoCountedDrop::ownCalls(const BaseStatement* statement)
{
    for (const KoCountedDrop* d = tCountedDrop; d != nullptr; d = d->outer_)
        if (d->statement_ == statement)
            return 1;
    return 0;
}

void KoCountedDrop::deleted(const BaseStatement* statement)
{
    for (KoCountedDrop* d = tCountedDrop; d != nullptr; d = d->outer_)
        if (d->statement_ == statement)
            d->statement_ = nullptr;
}

SQLRETURN BaseStatement::odbcFreeStmt(SQLUSMALLINT option)
{
    if (option == SQL_DROP) {
        // Another thread inside a call on the statement (running, or waiting
        // for the lock this entrance is about to wait for) keeps it alive:
        // the drop is refused rather than deleting it under that call.  The
        // application's drop is counted on the gate itself.
        const std::uint32_t own = KoCountedDrop::ownCalls(this);
        const bool busy = callGate.inFlight() != own;
        if (standardEntrance(SQL_API_SQLFREESTMT) != 0)
            return standardExit(SQL_ERROR);
        if (busy || !callGate.close(own)) {
            addOdbcError(ODBC_HY010);
            return standardExit(SQL_ERROR);
        }
        if (resetToAllocated(1, 0) != 0) {
            callGate.reopen();
            return standardExit(SQL_ERROR);
        }
        standardExit(SQL_SUCCESS);
        callGate.drain(own);
        // Unlinking from the connection's list happens under the lock that
        // connection calls take (in THREADSAFE mode too, where the statement
        // call itself held only the statement's lock); whatever the
        // destructors post goes to a list that is discarded.
        BaseConnection* owner = connection;
        BaseErrorList scratch(owner);
        KoErrorKeeper::setErrorList(&scratch);
        {
            KoCallLockGuard listed(owner);
            delete this;
        }
        KoErrorKeeper::giveUpErrorList();
        return SQL_SUCCESS;
    }
    if (standardEntrance(SQL_API_SQLFREESTMT) != 0 || checkStateFor(SQL_API_SQLFREESTMT) != 0)
        return standardExit(SQL_ERROR);
    switch (option) {
    case SQL_CLOSE: {
        closeOwedCursor();
        // The close the failover already made ends its episode.
        if (failover_.failoverCursorClosed != 0) {
            failover_.failoverCursorClosed = 0;
            if (execKind == KO_EXEC_PREPARED)
                NXAFCleanupStmt();
        }
        const int failed = execKind == KO_EXEC_PREPARED ? resetToPrepared() : resetToAllocated(0, 0);
        if (failed)
            return standardExit(SQL_ERROR);
        // A close that also unbinds, by the connection's workaround bit.
        if ((connection->settings().workarounds & KO_WA1_CLOSE_UNBINDS) != 0 && unbindColumns() != 0)
            return standardExit(SQL_ERROR);
        return standardExit(SQL_SUCCESS);
    }
    case SQL_UNBIND:
        return standardExit(unbindColumns() == 0 ? SQL_SUCCESS : SQL_ERROR);
    case SQL_RESET_PARAMS:
        return standardExit(resetParams() == 0 ? SQL_SUCCESS : SQL_ERROR);
    default:
        addOdbcError(ODBC_HY092);
        return standardExit(SQL_ERROR);
    }
}
