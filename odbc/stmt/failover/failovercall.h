// The failover's part of the entry points: a call made once more after a
// failover moved its statement, the pooled retry of a call that met the
// first failover of a connection just taken from the pool, and a drop held
// off a failover.  Included by the entry points only.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "core/kolock.h"
#include "odbc/conn/baseconn.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/failover/connfailover.h"
#include "odbc/stmt/failover/failoverguards.h"
#include "odbc/stmt/failover/failoverstep.h"
#include "odbc/stmt/stmthooks.h"

// Left by a statement's exit when a failover moved the statement: repeat the call.
constexpr SQLRETURN KO_RC_REPEAT = KO_STMT_RC_REPEAT;
// The record that announces a failover on a connection just taken from a pool.
constexpr unsigned short KO_FAILOVER_NOTICE = 50;

// Rule R: the call once more after -5, and only once: a repeated call that
// meets a second failover fails with the records of that failover (the
// lost link and the notice), and the statement stands on the connection
// the failover reached.
template <class F>
SQLRETURN repeatOnce(F&& call)
{
    SQLRETURN rc = call();
    if (rc == KO_RC_REPEAT) {
        rc = call();
        if (rc == KO_RC_REPEAT)
            rc = SQL_ERROR;
    }
    return rc;
}

inline bool koHoldsFailoverNotice(BaseErrorList* list)
{
    for (long n = 1;; ++n) {
        KoError* record = list->getErrorAtPos(n);
        if (record == nullptr)
            return false;
        if (record->getOdbcErrorNumber() == KO_FAILOVER_NOTICE)
            return true;
    }
}

// Whether a call that starts now runs on a connection just taken from the
// pool; read before the call, as the retry of another statement's call may
// clear the mark while this one runs.
inline bool freshFromPool(const BaseConnection* connection)
{
    return connection != nullptr && connection->sessionState().takenFromPool.load(std::memory_order_relaxed) == 1;
}

// Whether the failed call's records ask for rule P's retry: the failover
// notice, or (moved) the lost link.
inline bool asksPooledRetry(BaseErrorList* list, bool moved)
{
    return koHoldsFailoverNotice(list) || (moved && holdsLinkFailure(list));
}

// Rule P: a call that started on a connection just taken from the pool and
// failed over gets one more try with its configured failover mode; so does
// each of several statements' calls that met the same failover (moved: the
// failover another thread's call ran moved the statement meanwhile, and this
// call lost the link).  asks(moved) reads the call's records; it is asked
// only for a failed call on such a connection.
template <class A, class F>
SQLRETURN pooledRetry(BaseConnection* connection, bool fromPool, bool moved, A&& asks, SQLRETURN rc, F&& call)
{
    if (rc != SQL_ERROR || !fromPool || !asks(moved))
        return rc;
    connection->clearTakenFromPool();
    connection->restoreFailoverMode();
    return call();
}

// The records of a statement's failed call ask for the pooled retry.  Read
// under the lock its calls take: a failover on another thread rebuilds the
// statement on a list of its own, put in place and taken away under that
// lock.
inline bool koStatementAsksPooledRetry(BaseStatement* statement, bool moved)
{
    KoStatementCallGuard calls(statement);
    return asksPooledRetry(statement->getDiagnostics(), moved);
}

// The application's drop of a statement (SQLFreeStmt with SQL_DROP).
inline SQLRETURN koDropStatementSettled(BaseStatement* statement)
{
    if (statement == nullptr)
        return SQL_INVALID_HANDLE;
    // Counted before it waits, as a call is: a disconnect meanwhile is
    // refused and frees nothing; one that shut the statement's gate first
    // frees it, and the drop finds it gone.
    KoCountedDrop counted(statement);
    if (!counted.admitted())
        return SQL_INVALID_HANDLE;
    // A failover on another thread moves the statement (and holds it while
    // it does): the drop waits for the failover to end, and no failover
    // starts before the statement is gone.  Every connection of the handle
    // shares the handle, so the one read here is good for the lock.  A drop
    // that another call on the statement refuses does not hold failovers
    // off: that call may be the one to start one.
    KoFailoverHold hold(statement->getConnection()->stub);
    if (statement->callGate.inFlight() != 1)
        hold.release();
    const SQLRETURN rc = repeatOnce([&] { return statement->hooks->SQLFreeStmt(SQL_DROP); });
    hold.release();
    return rc;
}
