// The statement call's entrance and exit, inline: standardEntrance and
// standardExit (stmtstate.cpp) use them for every call, and the calls made
// once per row take them directly so that what concerns the other
// functions folds away.  Included by the statement layer's own files only.
#pragma once

#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/failover/failoverguards.h"
#include "odbc/stmt/stmthooks.h"
#include "odbc/stmt/stmtfetch.h"

// The cursor's place kept for a rebuild and the failover's due warnings and
// errors.
inline int BaseStatement::enterFailover(unsigned short functionId)
{
    // A cursor still owed stands where the failover that left it found it.
    if (failover_.failoverStep() != KoFailoverStep::RebuildAtNextCall)
        failover_.noteCursorAtEntrance(cursor_.rowsetStart(), cursor_.rowsInRowset(), cursor_.rowInRowset());
    if (!failover_.engaged())
        return 0;
    cursor_.nextRowReady = false;
    return failoverEntrance(functionId);
}

// A cursor a failover left to the statement's next call is rebuilt by the
// call that holds the statement's locks, through the operations, never the
// door.  The records it posts are the call's until its entrance clears them;
// the entrance reports the outcome (failoverEntrance).
inline void BaseStatement::rebuildIfDue(unsigned short functionId)
{
    if (failover_.failoverStep() == KoFailoverStep::RebuildAtNextCall && functionId != SQL_API_SQLFREESTMT &&
        functionId != SQL_API_SQLCLOSECURSOR) {
        failover_.moveStep(KoFailoverEvent::CallArrives, KoFailoverStep::RebuildingAtCall);
        const int failed = stmtFailoverLazy();
        // The lost link: the cursor is still owed, and the call fails over
        // (failoverEntrance, failoverIfNeeded).  Failed otherwise without a
        // row comparison: the result is lost (error due).
        if (failed == 2)
            failover_.moveStep(KoFailoverEvent::RebuildMeetsLostLink, KoFailoverStep::RebuildAtNextCall);
        else if (failed != 0 && failover_.failoverMismatch == 0)
            failover_.moveStep(KoFailoverEvent::RebuildAtCallLost, KoFailoverStep::ResultLostErrorDue);
    }
}

__attribute__((always_inline)) inline int BaseStatement::enterCall(unsigned short functionId)
{
    // A cancel that arrives while the call waits for its lock is seen below.
    call_.cancelled.store(0);
    // The lock of the mode (koCallLock); a statement a failover left behind
    // is moved first, under its own lock.
    if (__builtin_expect(failoverLeftBehind.load(std::memory_order_acquire) != 0, 0))
        moveLeftBehind(&entranceHold_);
    else
        entranceHold_.take(callLockOn(getConnection()));
    // Read once the statement is where its call runs: a failover moves it
    // only under this lock.
    const bool failsOver = connection->sessionState().failoverMode.load(std::memory_order_relaxed) != 0;
    if (__builtin_expect(failover_.failoverStep() == KoFailoverStep::RebuildAtNextCall, 0)) {
        KoErrorKeeper::setErrorList(errorList);
        rebuildIfDue(functionId);
        KoErrorKeeper::giveUpErrorList();
    }
    // Any other call may change what SQLFetch's short way relies on.
    if (functionId != SQL_API_SQLFETCH)
        cursor_.nextRowReady = false;
    call_.currentFunctionId = functionId;
    errorList->clearForCall(functionId);
    errorList->cursorRowCount = 0;
    // The same thread as last time, still registered: nothing to take again.
    const std::uint64_t self = bosGetThreadID();
    const bool registered = call_.threadInfo != nullptr && call_.lastThreadId == self &&
                            call_.threadInfo->getThreadId() == self && call_.threadInfo->getUseCount() > 0;
    if (!registered && registerThread() != 0)
        return 1;
    KoErrorKeeper::setErrorList(errorList, call_.threadInfo);
    // A cancel from another thread that arrived while we waited for the lock.
    if (call_.cancelled.load() != 0) {
        addOdbcError(ODBC_HY008);
        return 1;
    }
    failover_.stateAtEntrance = state;
    // Nothing to keep or report while no failover is under way and the
    // connection does not fail over (a close finds nothing due either).
    if ((failsOver || failover_.engaged()) && enterFailover(functionId) != 0)
        return 1;
    if (hooks->driverStandardEntrance() != 0)
        return 1;
    return 0;
}

__attribute__((always_inline)) inline SQLRETURN BaseStatement::exitCall(SQLRETURN rc, unsigned short fid)
{
    // An empty list leaves every result but a failure as it is.
    if (rc == SQL_ERROR || errorList->getCount() != 0 || errorList->errorCount != 0 || errorList->warningCount != 0)
        rc = errorList->exitResult(rc);
    // What the exit settles under the exit lock.
    const auto settle = [&]() __attribute__((always_inline)) {
        // A cancelled call abandons the value it was streaming.
        if (call_.cancelled.load() != 0)
            releaseActiveConverter(this);
        call_.cancelled.store(0);
        switch (fid) {
        case SQL_API_SQLEXECDIRECT:
        case SQL_API_SQLEXECUTE:
            errorList->rowCount = run_.affectedRowCount();
            errorList->setDynamicFunction(static_cast<KoSqlVerb>(prep_.sqlVerb),
                                          static_cast<KoSqlNoun>(prep_.sqlNoun), prep_.sqlPositioned, prep_.sqlCall);
            break;
        case SQL_API_SQLBULKOPERATIONS:
        case SQL_API_SQLPARAMDATA:
        case SQL_API_SQLMORERESULTS:
        case SQL_API_SQLSETPOS:
            errorList->rowCount = run_.affectedRowCount();
            errorList->resetDynamicFunction();
            break;
        default:
            errorList->rowCount = 0;
            // Every dynamic function has a code: none set, nothing to reset.
            if (errorList->dynamicFunctionCode != 0)
                errorList->resetDynamicFunction();
            break;
        }
        // The cursor row count means something only after the calls that open
        // a cursor, and only for a cursor type that knows its rows by then.
        const bool opensCursor = fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE ||
                                 fid == SQL_API_SQLPARAMDATA || fid == SQL_API_SQLMORERESULTS;
        if (!opensCursor || (getCursorCapabilities(options.cursorType) & CURSOR_CAP_ROW_COUNT) == 0)
            errorList->cursorRowCount = 0;
        // Under ODBC 3 a searched UPDATE, DELETE or INSERT that touched no
        // rows answers SQL_NO_DATA; a positioned one keeps its warning (its
        // row is gone).
        if ((fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE || fid == SQL_API_SQLPARAMDATA) &&
            (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && prep_.numResultCols == 0 &&
            errorList->rowCount == 0 &&
            (prep_.sqlVerb == KO_VERB_DELETE || prep_.sqlVerb == KO_VERB_INSERT || prep_.sqlVerb == KO_VERB_UPDATE) &&
            !(positioned_.cofcCursorName != nullptr && (bindFlags & KO_BIND_COFC_PARAMS) != 0) &&
            !connection->diagOdbc2Environment())
            rc = SQL_NO_DATA;
        call_.lastFunctionId = fid;
        call_.currentFunctionId = 0xFFFF;
    };
    // A cancel from another thread decides under the exit lock: it sees the
    // call either running or ended, never half-way.  One that met the call
    // asked the service to end the execution: a cursor open on it closes
    // first, outside the lock (a cancel meanwhile finds the cursor closed on
    // the next turn).
    for (;;) {
        {
            KoHandleQuickScope exiting(exitLock);
            if (__builtin_expect(call_.serviceCancelled.load() == 0, 1)) {
                settle();
                break;
            }
            call_.serviceCancelled.store(0);
        }
        rc = closeCancelledCursor(rc, fid);
    }
    if (errorList->slotAddress != nullptr)
        KoErrorKeeper::giveUpErrorList(call_.threadInfo);
    // Nothing to number or sort in an empty list (it is left deferred).
    if (errorList->getCount() != 0 || (errorList->getSortFlags() & KoSortedArray::DEFER_SORT) == 0)
        errorList->sortForReading();
    // Only a statement that changes no data may run again after a failover
    // (without failover nothing reads the mark); an execution that waits for
    // data or ran more than one parameter set stays unrepeatable, and so
    // does its preparation made again by a rebuild.
    if (connection->sessionState().failoverMode.load(std::memory_order_relaxed) != 0 &&
        (fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE || fid == SQL_API_SQLPREPARE)) {
        failover_.replayable = preparedReadsOnly() && (fid == SQL_API_SQLPREPARE || failover_.replayable != 0) ? 1 : 0;
        // A result a failover lost before is not this statement's any more.
        failover_.resultLost = 0;
    }
    if (connection->sessionState().failoverMode.load(std::memory_order_relaxed) != 0 &&
        state != failover_.stateAtEntrance)
        setStateNXAF(state);
    if (fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE) {
        prep_.sqlVerb = 0;
        prep_.sqlNoun = 0;
    }
    if (hooks->driverStandardExit() != 0) {
        rc = SQL_ERROR;
        if (!errorList->isExistingError())
            addOdbcError(errorList, ODBC_HY000, 0);
    }
    // A lost server moves the connection handle (with FailoverMode on); a
    // rebuilt statement has the call made again.  The step runs under the
    // lock the entrance took, given back only when the call returns; the
    // call's connection is read now, as the exit's step may give the lock
    // back while it waits and another failover may move the statement.
    if (__builtin_expect((rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) &&
                             connection->sessionState().failoverMode.load(std::memory_order_relaxed) != 0 &&
                             callLostLink(rc, fid),
                         0)) {
        const BaseConnection* const callConnection = connection;
        const int repeat = failoverIfNeeded(&rc, fid, connection->stub, callConnection);
        entranceHold_.release();
        return repeat != 0 ? KO_STMT_RC_REPEAT : rc;
    }
    entranceHold_.release();
    return rc;
}
