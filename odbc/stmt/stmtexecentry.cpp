// The entry points of execution: SQLExecDirectW and SQLExecute, from their
// checks through the preparation (which may go on asynchronously) to the
// engine, the calls that continue them, and the output parameters' end.
#include <cstdint>

#include "core/ramgbvar.h"
#include "odbc/conn/workarounds.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtprobe.h"
#include "odbc/stmt/stmthooks.h"

// The output parameters' buffers as the parameter records give them: a
// driver's record may keep them elsewhere than the APD.
int BaseStatement::completeOutputParams()
{
    if ((bindFlags & KO_BIND_EMULATED_RETURN) != 0) {
        auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(1));
        SQLLEN* indicator = r != nullptr ? r->getParamIndicator() : nullptr;
        SQLLEN* length = r != nullptr ? r->getParamLen() : nullptr;
        if (length == nullptr && indicator == nullptr) {
            addOdbcError(ODBC_22002);
            return 1;
        }
        // Indicator first, length last: when both share one cell it reads NULL.
        if (indicator != nullptr)
            *indicator = 1;
        if (length != nullptr)
            *length = SQL_NULL_DATA;
        else
            *indicator = SQL_NULL_DATA;
    }
    for (unsigned short p = 1; p <= prep_.numParams; ++p) {
        auto* r = static_cast<BaseIPDRecord*>(ipd->getRecord(static_cast<std::uint32_t>(p)));
        if (r == nullptr)
            continue;
        SQLLEN* indicator = r->getParamIndicator();
        SQLLEN* length = r->getParamLen();
        if ((r->paramTypeInEffect == SQL_PARAM_INPUT_OUTPUT || r->paramTypeInEffect == SQL_PARAM_OUTPUT) &&
            length == nullptr && indicator == nullptr && r->getParamBuf() == nullptr) {
            addOdbcError(ODBC_22002);
            return 1;
        }
        if ((bindFlags & KO_BIND_OUTPUT_AS_INPUT) != 0) {
            if (indicator != nullptr)
                *indicator = 1;
            if (length != nullptr)
                *length = SQL_NULL_DATA;
        }
    }
    return 0;
}

SQLRETURN BaseStatement::odbcExecDirectW(SQLWCHAR* text, SQLINTEGER length)
{
    if (standardEntrance(SQL_API_SQLEXECDIRECT) != 0)
        return standardExit(SQL_ERROR);
    SQLRETURN resumed = SQL_SUCCESS;
    if (continueExecution(true, &resumed) != 0)
        return standardExit(resumed);
    // An open cursor is handled below: the workaround may close it.
    if (state != KO_STMT_CURSOR_OPEN && checkStateFor(SQL_API_SQLEXECDIRECT) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(execDirectOp(text, length));
}

SQLRETURN BaseStatement::execDirectOp(SQLWCHAR* text, SQLINTEGER length)
{
    if (text == nullptr) {
        addOdbcError(ODBC_HY009);
        return SQL_ERROR;
    }
    if (length < 0 && length != SQL_NTS) {
        addOdbcError(ODBC_HY090);
        return SQL_ERROR;
    }
    if (state == KO_STMT_CURSOR_OPEN &&
        (static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_CLOSE_OPEN_CURSOR) == 0) {
        addOdbcError(ODBC_24000);
        return SQL_ERROR;
    }
    if (state != KO_STMT_ALLOCATED && resetToAllocated(0, 0) != 0)
        return SQL_ERROR;
    execKind = KO_EXEC_DIRECT;
    std::int64_t units = length;
    if (units == SQL_NTS) {
        units = 0;
        while (text[units] != 0)
            ++units;
    }
    KoRewrittenText rewritten;
    if (rewritten.run(this, reinterpret_cast<const KoWChar*>(text), &units) != 0)
        return SQL_ERROR;
    if (rewritten.text != nullptr)
        text = reinterpret_cast<SQLWCHAR*>(rewritten.text);
    return prepareDirect(reinterpret_cast<const KoWChar*>(text), units, false);
}

// SQLExecDirectW from its preparation on; resuming, the preparation is the
// one whose compile went on (the text as the first call's scan left it).
SQLRETURN BaseStatement::prepareDirect(const KoWChar* text, std::int64_t units, bool resuming)
{
    int failed = 0;
    if (resuming) {
        failed = continueSuspendedPrepare();
    } else {
        BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(text), units);
        failed = prepare(&sql, true);
        if (failed == 0 && resumePending())
            failed = keepSuspendedPrepare(&sql, false);
    }
    if (failed != 0) {
        clearResume();
        resetToAllocated(0, 0);
        return SQL_ERROR;
    }
    if (resumePending())
        return suspendExecution(KO_RESUME_EXEC_PREPARING, text, units);
    return executeAfterPrepare(text, units);
}

SQLRETURN BaseStatement::executeAfterPrepare(const KoWChar* directText, std::int64_t units)
{
    run_.startSets();
    if (checkParamPresence() != 0)
        return SQL_ERROR;
    return finishExecution(directText, units);
}

// The entry point's level of the resume stack: its code and, for a direct
// execution, the kept text and its length above it.
SQLRETURN BaseStatement::suspendExecution(KoSize code, const KoWChar* directText, std::int64_t units)
{
    int failed = pushResume(code);
    if (failed == 0 && directText != nullptr) {
        long length = static_cast<long>(units);
        failed = saveAsyncString(directText, &length) != 0 ||
                 pushResume(static_cast<KoSize>(reinterpret_cast<std::uintptr_t>(call_.asyncString))) != 0 ||
                 pushResume(static_cast<KoSize>(length)) != 0;
    }
    if (failed != 0) {
        // Half a level would send the next call anywhere.
        clearResume();
        return SQL_ERROR;
    }
    return SQL_STILL_EXECUTING;
}

// The execution of both entry points from the engine on, also when a call
// continues an execution that went on asynchronously; directText is null
// for SQLExecute.
SQLRETURN BaseStatement::finishExecution(const KoWChar* directText, std::int64_t units)
{
    unsigned short needData = 0;
    if (hooks->execute(0, &needData, nullptr) != 0) {
        if (directText == nullptr)
            return SQL_ERROR;
        // A statement whose connection went away, or that a failover is
        // rebuilding, has nothing executed to stand on.
        const bool dead = errorList->getCount() > 0 && BaseConnection::isConnectionDead(SQL_ERROR) != 0;
        if (connection->sessionState().takenFromPool != 0 || failover_.failoverStep() != KoFailoverStep::None || dead)
            resetToAllocated(0, 0);
        else
            moveState(KO_STMT_EXECUTED);
        return SQL_ERROR;
    }
    if (resumePending())
        return suspendExecution(KO_RESUME_EXECUTING, directText, units);
    if (needData != 0)
        return SQL_NEED_DATA;
    if (completeOutputParams() != 0)
        return SQL_ERROR;
    changeCursorConcurrency();
    return SQL_SUCCESS;
}

// A call that continues an execution: 1 when the entry point goes straight
// on with it (*rc the result), 0 when there is none to continue.
int BaseStatement::continueExecution(bool direct, SQLRETURN* rc)
{
    if (!resumePending())
        return 0;
    KoSize code = 0;
    KoSize length = 0;
    KoSize kept = 0;
    int failed = 0;
    if (direct) {
        failed = popResume(&length) != 0 || popResume(&kept) != 0;
        // The text must be the one this statement kept.
        if (failed == 0 && (kept == 0 || kept != static_cast<KoSize>(reinterpret_cast<std::uintptr_t>(call_.asyncString))))
            failed = 1;
    }
    if (failed == 0)
        failed = popResume(&code);
    if (failed != 0 || (code != KO_RESUME_EXECUTING && code != KO_RESUME_EXEC_PREPARING)) {
        clearResume();
        addOdbcError(ODBC_HY010);
        *rc = SQL_ERROR;
        return 1;
    }
    const KoWChar* text = direct ? call_.asyncString : nullptr;
    const auto units = static_cast<std::int64_t>(length);
    if (code == KO_RESUME_EXECUTING)
        *rc = finishExecution(text, units);
    else if (direct)
        *rc = prepareDirect(text, units, true);
    else
        *rc = afterRePrepare(rePrepareForExecute(true));
    return 1;
}

// SQLExecute's preparation of the kept text again, after a commit dropped
// it; resuming, the compile that went on.  0, or 1 posted.
int BaseStatement::rePrepareForExecute(bool resuming)
{
    if (resuming)
        return continueSuspendedPrepare();
    if (prep_.savedSql1 == nullptr) {
        addOdbcError(ODBC_HY010);
        return 1;
    }
    if (resetForRePrepare() != 0)
        return 1;
    BaseSqlStringW sql(reinterpret_cast<const SQLWCHAR*>(prep_.savedSql1), prep_.savedSql2);
    if (sql.makeCopy() != 0 || prepare(&sql, true) != 0)
        return 1;
    return resumePending() ? keepSuspendedPrepare(&sql, false) : 0;
}

SQLRETURN BaseStatement::afterRePrepare(int failed)
{
    if (failed != 0) {
        clearResume();
        return SQL_ERROR;
    }
    if (resumePending())
        return suspendExecution(KO_RESUME_EXEC_PREPARING, nullptr, 0);
    // Still the application's prepared statement.
    bindFlags &= ~static_cast<std::uint32_t>(KO_BIND_REPREPARE);
    execKind = KO_EXEC_PREPARED;
    return executeAfterPrepare(nullptr, 0);
}

SQLRETURN BaseStatement::odbcExecute()
{
    if (standardEntrance(SQL_API_SQLEXECUTE) != 0)
        return standardExit(SQL_ERROR);
    SQLRETURN resumed = SQL_SUCCESS;
    if (continueExecution(false, &resumed) != 0)
        return standardExit(resumed);
    // An open cursor is handled below: the workaround may close it.
    if (state != KO_STMT_CURSOR_OPEN && checkStateFor(SQL_API_SQLEXECUTE) != 0)
        return standardExit(SQL_ERROR);
    return standardExit(executeOp());
}

SQLRETURN BaseStatement::executeOp()
{
    // An open cursor comes first: a direct execution's cursor is no
    // preparation to repeat, but the cursor is what stands in the way.
    if (state == KO_STMT_CURSOR_OPEN) {
        if ((static_cast<std::uint64_t>(connection->optionNumber(OPT_WORKAROUNDS2)) & KO_WA2_CLOSE_OPEN_CURSOR) == 0 ||
            execKind != KO_EXEC_PREPARED) {
            addOdbcError(ODBC_24000);
            return SQL_ERROR;
        }
        if (resetToPrepared() != 0)
            return SQL_ERROR;
    }
    if (execKind != KO_EXEC_PREPARED) {
        addOdbcError(ODBC_HY010);
        return SQL_ERROR;
    }
    // The commit dropped the preparation: prepare the kept text again.
    if ((bindFlags & KO_BIND_REPREPARE) != 0 && (connection->settings().workarounds & KO_WA1_KEEP_PREPARED_AFTER_COMMIT) != 0)
        return afterRePrepare(rePrepareForExecute(false));
    return executeAfterPrepare(nullptr, 0);
}
