// SQLCancel: from another thread it asks the server to stop the running
// call, which then ends with HY008 and its cursor closed (the server may
// have cleared the execution under it, whatever the call was reading: rows
// already received, the next page, a streamed value) and a data-at-execution
// exchange it met abandoned; without a running call it abandons a need-data
// sequence or closes the statement, whatever the ODBC version: a result still paged on the
// server is ended there, and a cursor left open on it would read a cleared
// execution (the driver manager counts the statement closed as well).
#include "core/perthred.h"
#include "core/ramgbvar.h"
#include "odbc/conn/connopts.h"
#include "odbc/conn/workarounds.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/baserecord.h"
#include "odbc/stmt/stmthooks.h"

SQLRETURN BaseStatement::odbcCancel()
{
    const bool odbc2 = connection->diagOdbc2Environment();
    // Under ODBC 2 a cancel waits for the call in progress, unless the
    // connection can look for a running call without the lock.
    KoHandleHold lock;
    if (odbc2 && !connection->settings().declarations.cancelWithoutLock)
        lock.take(callLockOn(getConnection()));
    const bool early = lock.holds();

    KoHandleQuickHold exiting(&exitLock);
    call_.cancelled.store(1);
    // The service may clear the execution: the call that ends next, the
    // running one or one that comes in before the close below, leaves no
    // cursor open on it (closeCancelledCursor).
    call_.serviceCancelled.store(1);
    // The running call's function id stays as it is: that call's own exit
    // ends it, and notices the cancel there.
    const bool running = call_.currentFunctionId.load() != 0xFFFF;
    if (running || hooks->hasPendingServerWork()) {
        hooks->cancelServerOp();
        // A result still paged on the server with no call running is closed
        // below, as any idle cancel closes.
        if (running)
            return SQL_SUCCESS;
    }
    exiting.release();

    // No call runs: act as a call of our own, under the entrance's lock.
    if (!early) {
        lock.take(callLockOn(getConnection()));
        // A call that came in meanwhile met the cancel at its exit and
        // ended with it: its records are the application's to read.
        if (call_.serviceCancelled.load() == 0)
            return SQL_SUCCESS;
    }
    // A call that runs without the lock (locking switched off) keeps its
    // function id; it has the cancel flag.
    unsigned short idle = 0xFFFF;
    if (!call_.currentFunctionId.compare_exchange_strong(idle, SQL_API_SQLCANCEL))
        return SQL_SUCCESS;
    errorList->clearForCall(SQL_API_SQLCANCEL);
    cursor_.nextRowReady = false;
    const bool installed = registerThread() == 0;
    SQLRETURN rc = SQL_ERROR;
    if (installed) {
        KoErrorKeeper::setErrorList(errorList, call_.threadInfo);
        const int result = cancelIdle(odbc2);
        rc = result < 0 ? SQL_ERROR : (result == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
        errorList->sortForReading();
    }
    if (installed)
        KoErrorKeeper::giveUpErrorList(call_.threadInfo);
    // The statement is closed: nothing is left for a call to close.  Under
    // the exit lock, so that a cancel from now on finds no call running and
    // closes for itself.
    exiting.take(&exitLock);
    call_.serviceCancelled.store(0);
    call_.currentFunctionId = 0xFFFF;
    return rc;
}

SQLRETURN BaseStatement::closeCancelledCursor(SQLRETURN rc, unsigned short fid)
{
    if (callLostLink(rc, fid))
        return rc;
    // A data-at-execution exchange ends as a cancel between its calls ends
    // it: nothing collected or sent so far runs.  Its last call, whose
    // execution the cancel stopped at the service, ends with the cancel.
    const bool exchange = state == KO_STMT_NEED_DATA || state == KO_STMT_PARAM_DATA || state == KO_STMT_PUT_DATA;
    if (exchange || (rc == SQL_ERROR && (fid == SQL_API_SQLPUTDATA || fid == SQL_API_SQLPARAMDATA))) {
        errorList->clearRecordsForCall();
        if (exchange)
            freeStatementForCancel();
        addOdbcError(errorList, ODBC_HY008, 0);
        return SQL_ERROR;
    }
    // Only an open cursor reads the execution further; a call that opened
    // none (a write, an execution the service refused) keeps its result,
    // and one whose statement ran says that the cancel came too late.
    if (state != KO_STMT_CURSOR_OPEN) {
        const bool ran = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
        if (ran && (fid == SQL_API_SQLEXECDIRECT || fid == SQL_API_SQLEXECUTE || fid == SQL_API_SQLPARAMDATA)) {
            // A second cancel of the same call adds nothing.
            bool said = false;
            for (KoSize i = 0; i < errorList->getCount() && !said; ++i)
                said = errorList->getErrorAt(i)->getMessageNumber() == KO_MSG_CANCEL_AFTER_RUN;
            if (!said)
                addOdbcError(errorList, ODBC_01000, KO_MSG_CANCEL_AFTER_RUN)->setWarning();
            return SQL_SUCCESS_WITH_INFO;
        }
        return rc;
    }
    // Whatever the call met after the service cleared the execution (an
    // unknown execution, the service's own cancel error) is the cancel.
    errorList->clearRecordsForCall();
    if (execKind == KO_EXEC_PREPARED)
        resetToPrepared();
    else
        resetToAllocated(0, 0);
    addOdbcError(errorList, ODBC_HY008, 0);
    return SQL_ERROR;
}

int BaseStatement::cancelIdle(bool odbc2)
{
    if ((stmtFlags & KO_STMT_SETPOS_NEED_DATA) != 0 || positioned_.setPosStmt() != nullptr) {
        // A positioned change waiting for its values is dropped unrun; the
        // cursor stays where it was.
        const bool ranOn = positioned_.setPosStmt() != nullptr && positioned_.setPosStmt()->resumePending();
        if (ranOn && positioned_.setPosStmt()->hooks->cancelAsyncOp() != 0)
            return -1;
        dropSetPosWork();
        clearResume();
        return 0;
    }
    if (resumePending())
        return hooks->cancelAsyncOp() != 0 ? -1 : 0;
    // The statement closes whatever the version; any data-at-execution
    // state ends too, from need data before the first SQLParamData, where
    // the driver manager steps back as well.  The ODBC 2 notice that the
    // cancel acted as a close is for ODBC 2, the workaround that asks for
    // ODBC 2's cancel, and the data-at-execution states, which ODBC 3 also
    // ends.
    const bool notice = odbc2 || state == KO_STMT_NEED_DATA || state == KO_STMT_PARAM_DATA ||
                        state == KO_STMT_PUT_DATA ||
                        (static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_CANCEL_CLOSES) != 0;
    if (freeStatementForCancel() != 0)
        return -1;
    if (!notice)
        return 0;
    addOdbcWarning(ODBC_01S05);
    return 1;
}

int BaseStatement::freeStatementForCancel()
{
    dropCofcChild();
    for (SQLSMALLINT i = 0; ipd != nullptr && i <= ipd->getCount(); ++i) {
        auto* rec = static_cast<BaseIPDRecord*>(ipd->getRecord(i));
        if (rec == nullptr)
            continue;
        ramFreeC(rec->putDataBuffer);
        rec->putDataBuffer = nullptr;
        rec->putDataCapacity = 0;
        rec->putDataLength = 0;
    }
    int failed = 0;
    if (execKind == KO_EXEC_PREPARED)
        failed = resetToPrepared();
    else if (state != KO_STMT_PREPARED)
        failed = resetToAllocated(0, 0);
    // A cancel runs no exit to record the state it leaves: it is recorded
    // here, or a failover would open again the cursor the cancel closed.
    if (connection->sessionState().failoverMode != 0)
        setStateNXAF(state);
    return failed;
}
