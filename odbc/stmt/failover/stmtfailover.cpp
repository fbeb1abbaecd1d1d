// The statements' failover: their move to the new connection and rebuild
// there, the hold of busy statements, the statements left behind and moved
// at their next call, the rebuild a call meets, and a failed call's failover.
#include "odbc/stmt/failover/failoverstep.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <new>
#include <thread>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/diag/baseerr.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/failover/connfailover.h"
#include "odbc/stmt/stmtcall.h"
#include "odbc/stmt/stmtfetch.h"
#include "odbc/stmt/stmtmsgno.h"
#include "odbc/stmt/stmthooks.h"

template <typename Op>
SQLRETURN BaseStatement::ownCall(unsigned short functionId, Op op)
{
    errorList->clearForCall(functionId);
    const std::int32_t before = state;
    SQLRETURN rc = op();
    if (rc == SQL_ERROR || errorList->getCount() != 0)
        rc = errorList->exitResult(rc);
    if (connection->sessionState().failoverMode.load(std::memory_order_relaxed) != 0 && state != before)
        setStateNXAF(state);
    return rc;
}

namespace {

// The rebuild ended, with or without something due: a close clears it.  A
// failed failover's error stays due, and a rebuild under way goes on.
bool rebuildEnded(KoFailoverStep step)
{
    switch (step) {
    case KoFailoverStep::RebuiltWarningDue:
    case KoFailoverStep::Rebuilt:
    case KoFailoverStep::ResultLostErrorDue:
    case KoFailoverStep::Reported:
    case KoFailoverStep::GivenUp:
        return true;
    default:
        return false;
    }
}

// ---- the statement's side of a failover ----

// A record of the lost link (08S01), warning or error.
bool isLinkRecord(KoError* record)
{
    if (record->getOdbcErrorNumber() == ODBC_08S01)
        return true;
    char state[6];
    record->getSqlState(state);
    return std::strcmp(state, "08S01") == 0;
}

bool isLinkFailure(KoError* record) { return !record->isWarning() && isLinkRecord(record); }

// A fetch of more than one row whose rows stopped at the lost connection:
// the rows before it arrived, so the call did not fail, but the rowset is
// incomplete.
bool blockFetchLostLink(BaseStatement* s, unsigned short functionId, KoErrorList* list)
{
    SQLULEN size = 1;
    if (functionId == SQL_API_SQLFETCH || functionId == SQL_API_SQLFETCHSCROLL)
        size = s->ard != nullptr ? s->ard->arraySize : 1;
    else if (functionId == SQL_API_SQLEXTENDEDFETCH)
        size = s->options.rowsetSize;
    if (size <= 1)
        return false;
    for (KoSize i = 0; i < list->getCount(); ++i)
        if (isLinkRecord(list->getErrorAt(i)))
            return true;
    return false;
}

// A positioned change of every row (SQLSetPos of row 0, SQLBulkOperations)
// makes each row's records warnings so that the other rows go on: a row
// that met the lost link met it for the whole call.
bool rowsetChangeLostLink(unsigned short functionId, KoErrorList* list)
{
    if (functionId != SQL_API_SQLSETPOS && functionId != SQL_API_SQLBULKOPERATIONS)
        return false;
    for (KoSize i = 0; i < list->getCount(); ++i)
        if (isLinkRecord(list->getErrorAt(i)))
            return true;
    return false;
}

// No failover carries the call's lost result on: the driver adds what the
// loss cut to the call's first record of the lost link, as it does at once
// with failover off.
void tellResultLostForGood(BaseStatement* s)
{
    KoErrorList* list = s->errorList;
    for (KoSize i = 0; i < list->getCount(); ++i) {
        if (!isLinkRecord(list->getErrorAt(i)))
            continue;
        KoErrorKeeper::setErrorList(list);
        s->hooks->resultLostForGood(i);
        KoErrorKeeper::giveUpErrorList();
        return;
    }
}

void appendText(KoError* record, const char* text)
{
    if (record->isDummy() || text == nullptr)
        return;
    record->appendText(reinterpret_cast<const unsigned char*>(" "));
    record->appendText(reinterpret_cast<const unsigned char*>(text));
}

void appendText(KoError* record, const KoWChar* text)
{
    if (record->isDummy() || text == nullptr)
        return;
    record->appendText(reinterpret_cast<const unsigned char*>(" "));
    record->appendText(text);
}

// The notice that the connection moved: 6174 naming the server reached, or
// 6190 without an alternate-server list.
KoError* postFailedOver(KoErrorList* list, BaseConnection* now, bool warning)
{
    const bool named = now != nullptr && now->settings().alternateServerList != nullptr &&
                       now->profile().serverDescription != nullptr;
    const unsigned short message = named ? KO_MSG_FAILED_OVER : KO_MSG_FAILED_OVER_NO_LIST;
    KoError* record = warning ? addOdbcError(list, ODBC_01000, message) : addOdbcError(list, ODBC_40001, message);
    if (warning)
        record->setWarning();
    if (named)
        appendText(record, now->profile().serverDescription);
    return record;
}

// Removes the warnings of a move from list: whether it held one.
bool dropMoveNotice(KoErrorList* list)
{
    bool dropped = false;
    for (KoSize i = list->getCount(); i > 0; --i) {
        KoError* record = list->getErrorAt(i - 1);
        const unsigned short message = record->getMessageNumber();
        if (record->isWarning() && (message == KO_MSG_FAILED_OVER || message == KO_MSG_FAILED_OVER_NO_LIST)) {
            KoError* taken = list->removeErrorAtIndex(i - 1);
            if (taken != nullptr && !taken->isStatic())
                delete taken;
            dropped = true;
        }
    }
    return dropped;
}

// The failover could not reach any server: 6175 with the list, or 6191,
// unless the failover's connect said so already.
void postFailoverFailed(KoErrorList* list, BaseConnection* c)
{
    const bool named = c != nullptr && c->settings().alternateServerList != nullptr;
    const unsigned short message = named ? KO_MSG_FAILOVER_FAILED : KO_MSG_FAILOVER_FAILED_NO_LIST;
    for (KoSize i = 0; i < list->getCount(); ++i)
        if (list->getErrorAt(i)->getMessageNumber() == message && !list->getErrorAt(i)->isWarning())
            return;
    KoError* record = addOdbcError(list, ODBC_08S01, message);
    if (named)
        appendText(record, c->settings().alternateServerList);
    if (!record->isDummy())
        record->setSqlState("08S01");
}

// The rows read again differ: 40003 (ODBC error 120) with 6176 naming the
// server, or 6192 without a list; when the connection was closed for it,
// 08S01 (ODBC error 27) with 6177 naming the alternate servers, or 6192.
void postMismatch(KoErrorList* list, BaseConnection* c, int kind = 1)
{
    // 3: the row check store overflowed; the rows could not be compared.
    if (kind == 3) {
        KoError* record = addOdbcError(list, ODBC_40003, KO_MSG_HASH_STORE_FULL);
        if (!record->isDummy())
            record->setSqlState("40003");
        return;
    }
    const bool closed = kind == 2;
    if (closed) {
        const bool listed = c != nullptr && c->settings().alternateServerList != nullptr;
        KoError* record = addOdbcError(list, ODBC_08S01, listed ? KO_MSG_ROWS_DIFFER_CLOSED : KO_MSG_ROWS_DIFFER_NO_LIST);
        if (listed)
            appendText(record, c->settings().alternateServerList);
        if (!record->isDummy())
            record->setSqlState("08S01");
        return;
    }
    const bool named =
        c != nullptr && c->settings().alternateServerList != nullptr && c->profile().serverDescription != nullptr;
    KoError* record = addOdbcError(list, ODBC_40003, named ? KO_MSG_ROWS_DIFFER : KO_MSG_ROWS_DIFFER_NO_LIST);
    if (named)
        appendText(record, c->profile().serverDescription);
    if (!record->isDummy())
        record->setSqlState("40003");
}

// A rebuild found the new connection unfit: the service cuts it off and the
// handle fails over no more.
void killNewConnection(BaseConnection* c)
{
    c->killConn();
    if (c->stub != nullptr)
        c->stub->failover.failoverFailed = 1;
}

// Whether a call that met the lost link is made again once the failover
// rebuilt its statement: any call of a statement prepared or run directly,
// and a preparation or direct execution of any.  Never one whose second run
// could write (a positioned change), answer for an execution that waits for
// data, or start again a value it had begun to hand out: a value that must
// come from the service again reports the failover.
bool repeatsAfterFailover(const BaseStatement* s, unsigned short functionId)
{
    switch (functionId) {
    case SQL_API_SQLGETDATA:
    case SQL_API_SQLSETPOS:
    case SQL_API_SQLBULKOPERATIONS:
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLPUTDATA:
        return false;
    case SQL_API_SQLPREPARE:
    case SQL_API_SQLEXECDIRECT:
        return true;
    default:
        return s->execKind == KO_EXEC_PREPARED || s->execKind == KO_EXEC_DIRECT;
    }
}

bool sameStub(const BaseStatement* s) { return s->connection != nullptr && s->connection->stub != nullptr; }

// Opening moves of one statement in a failover: what it was, a clean slate
// on the new connection, its text kept for the re-prepare.
void beginFailover(BaseStatement* s, BaseConnection* from, BaseConnection* to, KoDList* history)
{
    // Where a cursor of a statement that did not fail stood; the failing one
    // stands where its call found it.
    s->startFailover(from->stub == nullptr || from->stub->failover.failedStatement != s);
    const std::int32_t kind = s->execKind;
    // The old server is gone: whatever the reset posts is of no interest.
    // Giving the scratch list back makes the caller's list current again.
    BaseErrorList scratch(from);
    KoErrorKeeper::setErrorList(&scratch);
    s->startRebuild();
    s->resetToAllocated(0, 0);
    KoErrorKeeper::giveUpErrorList();
    s->execKind = kind;
    BaseConnection::moveStatement(from, to, s);
    s->moveToConnection(to);
    s->errorList->setOwnerConnection(to);
    for (BaseDescriptor* d : {static_cast<BaseDescriptor*>(s->implicitArd), static_cast<BaseDescriptor*>(s->implicitApd),
                              static_cast<BaseDescriptor*>(s->ird), static_cast<BaseDescriptor*>(s->ipd),
                              static_cast<BaseDescriptor*>(s->describeIpd)})
        if (d != nullptr) {
            d->moveToConnection(to);
            d->diagnostics.setOwnerConnection(to);
        }
    // The streams' pools follow the statement; the driver's own state next.
    moveStreamPools(s, to);
    s->hooks->changeOwnerCon(to);
    // The new connection's statement defaults, as at allocation (the
    // driver's own statements keep the plain ones); the application's own
    // attribute values come back with their events.
    s->options = BaseStmtOptions{};
    if (s->takesConnectionDefaults) {
        BaseErrorList defaults(to);
        KoErrorKeeper::setErrorList(&defaults);
        s->takeConnectionDefaults();
        KoErrorKeeper::giveUpErrorList();
    }
    s->startReplay(history, s->connection->stub != nullptr && s->connection->stub->failover.failedStatement == s);
}

// An event of a statement whose cursor waits for its next call, put on the
// history of the connection it moved to as it stands: a second failover
// before that call replays it as this one does.  The call's rebuild
// records the cursor and its settings anew in their place
// (dropCarriedEvents).
void carryEvent(BaseConnection* to, BaseStatement* s, const BaseBufferedEvent* event)
{
    BaseBufferedEvent* copy = to->addEventEntry(event->kind, event->id, event->data, event->length, event->text, s);
    if (copy != nullptr)
        copy->length = event->length;
}

// The events carried for s onto its connection's history, moved to taken
// (null: deleted): its cursor event and every event of it after that one.
// Nothing else of s is there after its cursor: it made no call since the
// failover carried them.
void takeCarriedEvents(BaseStatement* s, KoDList* taken)
{
    KoHistoryGuard guard(s->connection->stub);
    KoDList& history = guard.history(s->connection);
    bool carried = false;
    for (KoDNode* node = history.first(); node != nullptr;) {
        KoDNode* next = history.after(node);
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if (e->owner == s && e->kind == 3 && (e->id == 3 || e->id == 4))
            carried = true;
        if (carried && e->owner == s) {
            history.unlink(node);
            if (taken != nullptr)
                taken->append(node);
            else
                delete e;
        }
        node = next;
    }
}

void dropCarriedEvents(BaseStatement* s) { takeCarriedEvents(s, nullptr); }

// The events takeCarriedEvents took, back at the end of the history in
// their order: the cursor is owed still.
void putBackCarriedEvents(BaseStatement* s, KoDList* taken)
{
    KoHistoryGuard guard(s->connection->stub);
    while (KoDNode* node = taken->first()) {
        taken->unlink(node);
        guard.history(s->connection).append(node);
    }
}

int replayStmtAttr(BaseStatement* s, BaseBufferedEvent* event)
{
    // Rows the rebuild found different are never written out as the result's.
    if (event->id == KO_STMT_ATTR_PERSIST_XML && s->failoverState().failoverMismatch != 0)
        return 1;
    s->beginOwnCalls();
    const SQLRETURN rc = s->ownCall(SQL_API_SQLSETSTMTATTR, [&] {
        return s->setStmtAttrOp(event->id, reinterpret_cast<SQLPOINTER>(event->data), event->length);
    });
    s->endOwnCalls();
    if (rc == SQL_ERROR)
        return 1;
    // The setter records no persist while it replays one: recorded anew here
    // on the connection the statement moved to, for the next failover.
    if (event->id == KO_STMT_ATTR_PERSIST_XML && s->connection->sessionState().failoverMode != 0)
        s->recordPersistEvent(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(event->data)), event->length);
    return 0;
}

int replayStmtEvent(BaseStatement* s, BaseConnection* to, KoDList* history, BaseBufferedEvent* event)
{
    const bool trigger = to->stub != nullptr && to->stub->failover.failedStatement == s;
    switch (event->id) {
    case 1:
        s->replayFrom(event);
        return 0;
    case 2:
        // A statement prepared by the application is prepared again; a
        // direct one is run again at its execution event.
        if (s->execKind != KO_EXEC_PREPARED)
            return 0;
        s->prepareAgainFrom(event);
        return s->stmtFailoverCommon(to, history, 1);
    case 3:
    case 4:
        if (to->sessionState().failoverMode == 1)
            return 0;  // Rebuilding ends as ResultLostErrorDue: the result is lost
        if (event->id == 4 && to->optionNumber(OPT_FailoverGranularity) != 2 && !trigger) {
            // Rebuilt at the statement's next call, when it can be at all.
            if (s->failoverState().replayable != 0 && to->readsRepeatable()) {
                s->rebuildAtNextCall(event);
                carryEvent(to, s, event);
            }
            return 0;
        }
        s->replayFrom(event);
        return s->stmtFailoverCommon(to, history, event->id == 3 ? 5 : 6);
    default:
        return 0;
    }
}

// The statement of a statement event of history, moved to target on its
// first event; null when the event names no statement of the handle's.
BaseStatement* replayedStatement(BaseConnection* target, KoDList* history, BaseBufferedEvent* event)
{
    auto* s = static_cast<BaseStatement*>(event->owner);
    if (s == nullptr)
        return nullptr;
    if (s->connection != target) {
        if (s->failoverLeftBehind.load(std::memory_order_acquire) != 0)
            return nullptr;
        BaseConnection* from = s->connection;
        if (from == nullptr || from->stub != target->stub || !from->statementList().contains(s))
            return nullptr;
        beginFailover(s, from, target, history);
    }
    // Its events replay in the order recorded, before its rebuild and after
    // it.  Those after a cursor left to the statement's next call wait for
    // that rebuild (stmtFailoverLazy): a document persisted from the cursor
    // needs it, and what was set after the persist must not reach it first.
    // They are the new connection's all the same, from now on.
    const KoFailoverStep step = s->failoverState().failoverStep();
    if (step == KoFailoverStep::RebuildAtNextCall && s->connection == target)
        carryEvent(target, s, event);
    if (step != KoFailoverStep::Rebuilding && step != KoFailoverStep::Rebuilt)
        return nullptr;
    return s;
}

// The statement's next attribute event in history after node, null when
// there is none.  Read under the history lock (other statements' frees
// shorten the list); the event stays, for only the statement's own free
// removes it, so that its replay runs without the lock.
BaseBufferedEvent* nextAttributeEvent(BaseStatement* s, KoDList* history, KoDNode* node)
{
    KoHistoryGuard guard(s->connection->stub);
    for (KoDNode* n = history->after(node); n != nullptr; n = history->after(n)) {
        auto* e = static_cast<BaseBufferedEvent*>(n);
        if (e->owner == s && e->kind == 2)
            return e;
    }
    return nullptr;
}

// The diagnostics a statement's rebuild runs on: the statement's own for the
// statement whose call failed over; for any other a list of the rebuild's
// own, so that the records of its last call (the lost link, say) stay for
// the application to read. Its outcome is reported at its next call
// (failoverEntrance).
class RebuildDiagnostics {
public:
    RebuildDiagnostics(BaseStatement* s, BaseConnection* target) : s_(s), scratch_(target)
    {
        if (target->stub == nullptr || target->stub->failover.failedStatement != s) {
            kept_ = s->errorList;
            s->errorList = &scratch_;
        }
        // Installed for this thread, which gives it back below: the thread of
        // the statement's last call may be another one's (THREADSAFE).
        KoErrorKeeper::setErrorList(s->errorList);
    }
    ~RebuildDiagnostics()
    {
        KoErrorKeeper::giveUpErrorList();
        if (kept_ != nullptr)
            s_->errorList = kept_;
    }
    RebuildDiagnostics(const RebuildDiagnostics&) = delete;
    RebuildDiagnostics& operator=(const RebuildDiagnostics&) = delete;

private:
    BaseStatement* s_;
    BaseErrorList scratch_;
    BaseErrorList* kept_ = nullptr;
};

} // namespace

namespace {

// The lost link's record, bare (08S01), on list unless a record of the
// lost link is there already: one condition is told once.
void postLinkFailure(KoErrorList* list)
{
    for (KoSize i = 0; i < list->getCount(); ++i)
        if (isLinkRecord(list->getErrorAt(i)))
            return;
    KoError* record = addOdbcError(list, ODBC_08S01, 0);
    if (!record->isDummy())
        record->setSqlState("08S01");
}

// The records of list from index from on (what a failover that failed
// learned, and its own) read after the call's records before them, in the
// order they are on the list: the call's row (a parameter set's) is theirs
// too, as records of no row would read first.
void readAfterTheCallsRecords(KoErrorList* list, KoSize from)
{
    std::int64_t row = -1;
    for (KoSize i = 0; i < from && i < list->getCount(); ++i)
        row = list->getErrorAt(i)->row > row ? list->getErrorAt(i)->row : row;
    for (KoSize i = from; i < list->getCount(); ++i) {
        KoError* record = list->getErrorAt(i);
        record->sequence = KoError::kUnassignedSequence;
        if (record->row < row)
            record->row = row;
    }
}

} // namespace

bool holdsLinkFailure(KoErrorList* list)
{
    for (KoSize i = 0; i < list->getCount(); ++i)
        if (isLinkFailure(list->getErrorAt(i)))
            return true;
    return false;
}

int replayStmtAttrEvent(BaseConnection* target, KoDList* history, BaseBufferedEvent* event)
{
    BaseStatement* s = replayedStatement(target, history, event);
    if (s == nullptr)
        return 0;
    RebuildDiagnostics diagnostics(s, target);
    return replayStmtAttr(s, event);
}

int replayStmtStateEvent(BaseConnection* target, KoDList* history, BaseBufferedEvent* event)
{
    BaseStatement* s = replayedStatement(target, history, event);
    // Rows are re-read by the repositioning, not one by one here.
    if (s == nullptr || event->id == 5)
        return 0;
    RebuildDiagnostics diagnostics(s, target);
    return replayStmtEvent(s, target, history, event);
}

void finishStatementReplay(const KoHistoryGuard& held, BaseConnection* from, BaseConnection* to)
{
    KoDList* history = &held.history(from);
    // Statements that left no event move all the same, but for those left
    // behind (they move at their next call).  No path casts a null node.
    for (KoNode* node = from->statementList().first(); node != nullptr;) {
        KoNode* next = node == from->statementList().last() ? nullptr : node->next;
        auto* s = static_cast<BaseStatement*>(node);
        if (s->failoverLeftBehind.load(std::memory_order_acquire) == 0)
            beginFailover(s, from, to, history);
        node = next;
    }
    // So do the descriptors the application allocated: the statements that
    // use them are on the new connection now.
    while (auto* node = from->descriptorList().first()) {
        auto* d = static_cast<BaseDescriptor*>(node);
        from->leaveDescriptor(d);
        to->joinDescriptor(d);
        d->moveToConnection(to);
        d->diagnostics.setOwnerConnection(to);
    }
    for (KoNode* node = to->statementList().first(); node != nullptr;
         node = node == to->statementList().last() ? nullptr : node->next) {
        static_cast<BaseStatement*>(node)->endReplay();
    }
}

namespace {

// The statements of one connection of the handle meet a failed failover of
// the current connection c.
void markFailed(BaseConnection* of, const BaseConnection* c)
{
    // The list changes under the call lock: the driver's own statements of
    // a call still running join it and leave it.
    KoCallLockGuard calls(of);
    for (KoNode* node = of->statementList().first(); node != nullptr;
         node = node == of->statementList().last() ? nullptr : node->next) {
        auto* s = static_cast<BaseStatement*>(node);
        const int left = s->failoverLeftBehind.load(std::memory_order_acquire);
        // One left behind may still be in its call, whose statement it is
        // until it ends: it takes the failed state at its next call.  On an
        // earlier connection only those an earlier failover left behind
        // wait to follow the handle, which is now lost to them too.
        if (of == c && left == KO_LEFT_BEHIND_NONE)
            s->failoverFailed();
        else if (left != KO_LEFT_BEHIND_NONE)
            s->failoverLeftBehind.store(KO_LEFT_BEHIND_FAILED, std::memory_order_release);
    }
}

} // namespace

void markStatementsFailed(BaseConnection* c)
{
    BaseStubConnection* handle = c->stub;
    if (handle == nullptr) {
        markFailed(c, c);
        return;
    }
    // Every connection of the handle: those of earlier failovers still hold
    // the statements they left behind.  The list changes only under the
    // failover lock the caller holds.
    for (KoNode* node = handle->connections.first(); node != nullptr;
         node = node == handle->connections.last() ? nullptr : node->next)
        markFailed(static_cast<BaseConnection*>(node), c);
}

// The statements of c that serialise only their own calls (THREADSAFE),
// pinned by their gates and their locks held, in address order; null when
// there are none (another mode: their calls take the connection's lock).
void* holdOwnLockStatements(BaseConnection* c, std::chrono::milliseconds bound)
{
    if (c->settings().threadingMode != THREADSAFE)
        return nullptr;
    auto* held = new (std::nothrow) KoArrayPVoid;
    if (held == nullptr) {
        ramAddMemoryError();
        return nullptr;
    }
    // The list changes only under the connection's call lock; a statement
    // being freed (its gate shut) is left to its free.  The failing
    // statement's lock is held by its own call on this thread, from its
    // entrance to its exit: nothing to try.
    const BaseStatement* failing = c->stub != nullptr ? c->stub->failover.failedStatement.load() : nullptr;
    {
        KoCallLockGuard listed(c);
        KoNode* n = c->statementList().first();
        for (KoSize i = 0; i < c->statementList().count(); ++i, n = n->next) {
            auto* s = static_cast<BaseStatement*>(n);
            if (!s->ownLockOnly || s == failing || !s->callGate.enter())
                continue;
            if (held->add(s) != 0) {
                s->callGate.leave();
                break;
            }
        }
    }
    for (KoSize i = 1; i < held->getCount(); ++i)
        for (KoSize k = i; k > 0 && held->getAt(k) < held->getAt(k - 1); --k) {
            void* swap = held->getAt(k);
            held->setAt(k, held->getAt(k - 1));
            held->setAt(k - 1, swap);
        }
    // All or none at a time: a thread whose call holds one lock may wait for
    // something this thread holds (a nested statement's exit, the handle's
    // lock), so a lock that is busy gives every lock back for a moment.
    const auto until = std::chrono::steady_clock::now() + bound;
    KoSize taken = 0;
    for (;;) {
        taken = 0;
        while (taken < held->getCount() &&
               static_cast<BaseStatement*>(held->getAt(taken))->tryHoldOwnLock() != 0)
            ++taken;
        if (taken == held->getCount() || std::chrono::steady_clock::now() >= until)
            break;
        while (taken > 0)
            static_cast<BaseStatement*>(held->getAt(--taken))->releaseOwnLock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Past the bound the busy ones stay where they are: a call still in
    // its exchange would find its statement reset under it.  Each meets the
    // failover's outcome at its next call.  Only those stay: the free ones
    // after the first busy one are held all the same, so that what is left
    // behind depends on which calls ran, never on the statements' addresses.
    KoSize kept = 0;
    for (KoSize i = 0; i < held->getCount(); ++i) {
        auto* s = static_cast<BaseStatement*>(held->getAt(i));
        if (i < taken || (i > taken && s->tryHoldOwnLock() != 0)) {
            held->setAt(kept++, s);
        } else {
            s->failoverLeftBehind.store(KO_LEFT_BEHIND_MOVE, std::memory_order_release);
            s->callGate.leave();
        }
    }
    while (held->getCount() > kept)
        held->removeAtIndex(held->getCount() - 1);
    return held;
}

void releaseOwnLockStatements(void* token)
{
    auto* held = static_cast<KoArrayPVoid*>(token);
    for (KoSize i = 0; i < held->getCount(); ++i) {
        auto* s = static_cast<BaseStatement*>(held->getAt(i));
        s->releaseOwnLock();
        s->callGate.leave();
    }
    delete held;
}

namespace {

// The event of state: 1 allocated, 2 prepared, 3 executed, 4 cursor open;
// 0 for the need-data states.
std::int32_t stateEvent(std::int32_t state)
{
    switch (state) {
    case KO_STMT_ALLOCATED: return 1;
    case KO_STMT_PREPARED: return 2;
    case KO_STMT_EXECUTED: return 3;
    case KO_STMT_CURSOR_OPEN: return 4;
    default: return 0;
    }
}

} // namespace

void KoFailoverState::keepTextToPrepare(const KoWChar* sql, std::int64_t length)
{
    ramFreeC(failoverSql);
    failoverSql = nullptr;
    failoverSqlLength = 0;
    if (sql != nullptr && length > 0) {
        failoverSql = ramAllocStrW(sql, static_cast<long>(length));
        if (failoverSql != nullptr)
            failoverSqlLength = length;
    }
}

void KoFailoverState::endReplay()
{
    if (failoverStep_ == KoFailoverStep::Rebuilding)
        moveStep(KoFailoverEvent::ReplayEnds, failoverOrigState <= KO_STMT_PREPARED
                                                  ? KoFailoverStep::RebuiltWarningDue
                                                  : KoFailoverStep::ResultLostErrorDue);
}

void BaseStatement::startFailover(bool noteCursor)
{
    // A cursor an earlier failover left to the next call is still owed,
    // with the rowset it held and its text: the statement stands allocated
    // meanwhile, and a result this failover cannot bring back is lost.
    const bool owed = failover_.failoverStep() == KoFailoverStep::RebuildAtNextCall;
    failover_.startFailover(owed ? static_cast<std::int32_t>(KO_STMT_CURSOR_OPEN) : state);
    // The cursor goes with the old connection: the application's close of
    // it is no error, whatever the failover makes of the statement.
    if (state == KO_STMT_CURSOR_OPEN)
        failover_.failoverCursorClosed = 1;
    if (owed || state == KO_STMT_EXECUTED || state == KO_STMT_CURSOR_OPEN)
        failover_.resultLost = 1;
    if (owed)
        return;
    if (noteCursor)
        failover_.noteCursorAtEntrance(cursor_.rowsetStart(), cursor_.rowsInRowset(), cursor_.rowInRowset());
    failover_.keepTextToPrepare(prep_.savedSql1, prep_.savedSql2);
}

void BaseStatement::releaseFailoverRecords()
{
    dropCachedExecuteValues();
    delete failover_.rowHashes;
    failover_.rowHashes = nullptr;
    ramFreeC(failover_.failoverSql);
    failover_.failoverSql = nullptr;
    if (connection != nullptr && connection->stub != nullptr) {
        // The previous connections' histories may still name it.
        KoHistoryGuard guard(connection->stub);
        KoList& all = connection->stub->connections;
        for (KoNode* node = all.first(); node != nullptr; node = node == all.last() ? nullptr : node->next)
            static_cast<BaseConnection*>(node)->removeStmtHistory(this);
        if (connection->stub->failover.failedStatement == this)
            connection->stub->failover.failedStatement = nullptr;
    } else if (connection != nullptr) {
        connection->removeStmtHistory(this);
    }
}

void BaseStatement::setStateNXAF(std::int32_t newState)
{
    const std::int32_t event = stateEvent(newState);
    if (event == 0 || connection->sessionState().failoverMode == 0)
        return;
    // One event per state: this one and every higher one (rows included) go.
    // The history is the connection's: other statements record in it from
    // their threads meanwhile.
    {
        KoHistoryGuard guard(connection->stub);
        KoDList& history = guard.history(connection);
        for (KoDNode* node = history.first(); node != nullptr;) {
            KoDNode* following = node == history.last() ? nullptr : node->next;
            auto* e = static_cast<BaseBufferedEvent*>(node);
            if (e->owner == this && e->kind == 3 && e->id >= event) {
                history.unlink(node);
                delete node;
            }
            node = following;
        }
        connection->addEventEntry(3, event, 0, 0, nullptr, this);
    }
    // A new result (not one rebuilt) starts its rows afresh, and a re-run
    // uses the parameter values of this execution.
    if (failover_.failoverReplaying == 0 && failover_.failoverStep() == KoFailoverStep::None) {
        if (event >= 3)
            cacheExecuteValues();
        if (failover_.rowHashes != nullptr)
            failover_.rowHashes->clearAndClose();
        failover_.hashRowCount = 0;
        failover_.hashedRowsPosition = 0;
        failover_.failoverFetchCount = 0;
    }
}

int BaseStatement::calcRowHash(std::int64_t* hash)
{
    *hash = 0;
    if (prep_.numResultCols == 0)
        return 0;
    std::int64_t limit = connection->optionNumber(OPT_STATICCURSORLONGCOLBUFFLEN);
    if (limit < 1000)
        limit = 1000;
    // Only what the fetch holds goes in: reading a streamed value here would
    // use up what the application has yet to read with SQLGetData.
    std::uint32_t crc = 0;
    // A static cursor's rows come from its spool, not from the service.
    const bool spooled = options.cursorType == SQL_CURSOR_STATIC &&
                         (getCursorCapabilities(SQL_CURSOR_STATIC) & CURSOR_CAP_STATIC_SPOOL) != 0;
    KoFetchExtras* x = spooled ? fetchExtras(this) : nullptr;
    if (x != nullptr && x->spoolReady) {
        auto* buffer = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(limit)));
        if (buffer == nullptr) {
            ramAddMemoryError();
            *hash = -1;
            return 1;
        }
        const auto row = static_cast<std::uint64_t>(cursor_.rowsetStart() + cursor_.rowInRowset());
        int failed = 0;
        for (SQLUSMALLINT c = 1; c <= prep_.numResultCols && failed == 0; ++c) {
            KoSpoolCell cell;
            if (x->spool.readCell(row, c, &cell) != 0) {
                failed = 1;
                break;
            }
            const std::uint64_t n = cell.length > 0 ? (static_cast<std::uint64_t>(cell.length) <
                                                               static_cast<std::uint64_t>(limit)
                                                           ? static_cast<std::uint64_t>(cell.length)
                                                           : static_cast<std::uint64_t>(limit))
                                                    : 0;
            if (n > 0 && x->spool.readValue(cell, 0, buffer, n) != 0) {
                failed = 1;
                break;
            }
            crc = koRowHashColumnLimited(crc, cell.length, n > 0 ? buffer : nullptr, static_cast<KoSize>(n));
        }
        ramFreeC(buffer);
        *hash = failed != 0 ? -1 : static_cast<std::int64_t>(crc);
        return failed;
    }
    for (SQLUSMALLINT c = 1; c <= prep_.numResultCols; ++c) {
        std::int64_t length = -4;
        const void* bytes = nullptr;
        if (hooks->heldColumnValue(c, &length, &bytes) != 0) {
            *hash = -1;
            return 1;
        }
        crc = koRowHashColumnLimited(crc, length, bytes, static_cast<KoSize>(limit));
    }
    *hash = static_cast<std::int64_t>(crc);
    return 0;
}

bool BaseStatement::lostLinkSince(KoSize mark)
{
    for (KoSize k = mark; k < errorList->getCount(); ++k)
        if (isLinkRecord(errorList->getErrorAt(k)))
            return true;
    return false;
}

void BaseStatement::recordLostRow()
{
    if (connection->sessionState().failoverMode != 2 || failover_.replayable == 0 || failover_.failoverReplaying != 0 ||
        state != KO_STMT_CURSOR_OPEN)
        return;
    if (connection->optionNumber(OPT_FailoverGranularity) != 3 && failover_.rowHashes != nullptr && failover_.rowHashes->hasStorage()) {
        if (failover_.rowHashes->addHash(-2, static_cast<KoSize>(failover_.hashRowCount)) != 0)
            return;
        if (failover_.hashRowCount > 0)
            --failover_.hashRowCount;
    }
    ++failover_.failoverFetchCount;
    ++failover_.hashedRowsPosition;
}

int BaseStatement::recordFetchedRow(SQLULEN i)
{
    if (connection->sessionState().failoverMode != 2 || failover_.replayable == 0 || failover_.failoverReplaying != 0 ||
        state != KO_STMT_CURSOR_OPEN)
        return 0;
    // A catalog result is held whole by the framework (the driver's row is
    // gone by then) and has no text to run again: nothing to find again.
    if (execKind == KO_EXEC_CATALOG)
        return 0;
    const bool counting = connection->optionNumber(OPT_FailoverGranularity) == 3;
    if (!counting) {
        if (failover_.rowHashes == nullptr) {
            const std::int64_t size = connection->optionNumber(OPT_FailoverCacheSize);
            failover_.rowHashes = new (std::nothrow) BaseResultHash(connection->optionNumber(OPT_AllowDiskCaching) != 0,
                                                          static_cast<KoSize>(size > 0 ? size : 100));
            if (failover_.rowHashes == nullptr) {
                ramAddMemoryError();
                return 1;
            }
        }
        if (!failover_.rowHashes->hasStorage() && failover_.rowHashes->initialize() != 0)
            return 1;
        std::int64_t hash = 0;
        calcRowHash(&hash);
        if (failover_.rowHashes->addHash(hash, static_cast<KoSize>(failover_.hashRowCount)) != 0)
            return 1;
        if (failover_.hashRowCount > 0)
            --failover_.hashRowCount;
    }
    ++failover_.failoverFetchCount;
    ++failover_.hashedRowsPosition;
    // A scrollable cursor is repositioned row by row, by absolute number.
    if (options.cursorType != SQL_CURSOR_FORWARD_ONLY &&
        connection->addEventEntry(3, 5, static_cast<std::uint64_t>(cursor_.rowsetStart() + static_cast<std::int64_t>(i)), 0,
                                  nullptr, this) == nullptr)
        return 1;
    return 0;
}

int BaseStatement::NXAFCleanupStmt()
{
    // A cursor left to the next call is given up: no later failover
    // rebuilds it.
    if (failover_.failoverStep() == KoFailoverStep::RebuildAtNextCall)
        dropCarriedEvents(this);
    failover_.failoverFetchCount = 0;
    failover_.replayCursor = nullptr;
    failover_.replayHistory = nullptr;
    failover_.moveStep(KoFailoverEvent::Cleared, KoFailoverStep::None);
    failover_.failoverRepeated = 0;
    failover_.failoverMismatch = 0;
    failover_.replayable = 1;
    return 0;
}

void BaseStatement::setIPDArrayStatus(int kind, SQLUSMALLINT value)
{
    if (ipd == nullptr)
        return;
    // The array holds one entry per parameter set, no more.
    const std::int64_t sets = apd != nullptr ? static_cast<std::int64_t>(apd->arraySize) : 1;
    const std::int64_t end = run_.paramRowsProcessed() < sets ? run_.paramRowsProcessed() : sets;
    const std::int64_t first = run_.ipdStatusSave < 0 ? 0 : run_.ipdStatusSave;
    if (first < end)
        KoExecRun::fillParamStatus(ipd, static_cast<SQLULEN>(first), static_cast<SQLULEN>(end), kind == 0 ? 0 : value);
}

int BaseStatement::stmtFailoverCommon(BaseConnection* target, KoDList* history, std::int32_t targetState)
{
    cursor_.nextRowReady = false;
    if (failover_.replayHistory == nullptr)
        failover_.replayHistory = history;
    failover_.beginOwnCalls();
    int failed = 0;
    if (targetState >= 1 && state == KO_STMT_ALLOCATED && execKind == KO_EXEC_PREPARED) {
        failed = failover_.failoverSql == nullptr || ownCall(SQL_API_SQLPREPARE, [&] {
                     return prepareOp(failover_.failoverSql, static_cast<SQLINTEGER>(failover_.failoverSqlLength));
                 }) == SQL_ERROR;
        // Granularity 1 and 2 want every statement back: a text the new
        // server refuses ends the failover.
        const std::int64_t granularity = target->optionNumber(OPT_FailoverGranularity);
        if (failed && (granularity == 1 || granularity == 2)) {
            postFailoverFailed(errorList, target);
            failover_.moveStep(KoFailoverEvent::RebuildRefused, KoFailoverStep::GivenUp);
            killNewConnection(target);
        }
    }
    // A column read in part: the rebuilt cursor's row starts its values
    // afresh, so the next piece cannot follow the ones handed out.
    const KoFetchExtras* const extras = cursor_.fetchState.extras;
    const std::uint16_t partRead =
        targetState == 6 && cursor_.lastGetDataCol != 0 && !(bindFlags & KO_BIND_GETDATA_COLUMN_DONE) &&
                (cursor_.getDataSourceOffset != 0 || (extras != nullptr && extras->getData.offset != 0))
            ? cursor_.lastGetDataCol
            : 0;
    if (!failed && targetState >= 5) {
        // Only a statement that changes no data runs again, and only outside
        // a transaction of the application's.
        if (failover_.replayable == 0 || !target->readsRepeatable() || failover_.failoverSql == nullptr) {
            failed = 1;
        } else {
            SQLRETURN rc = SQL_ERROR;
            useCachedExecuteVals();
            if (execKind == KO_EXEC_PREPARED)
                rc = ownCall(SQL_API_SQLEXECUTE, [&] { return executeOp(); });
            else
                rc = ownCall(SQL_API_SQLEXECDIRECT, [&] {
                    return execDirectOp(failover_.failoverSql, static_cast<SQLINTEGER>(failover_.failoverSqlLength));
                });
            useOrigVals();
            failed = rc == SQL_ERROR || rc == SQL_NO_DATA;
            if (!failed && targetState == 6 && state == KO_STMT_CURSOR_OPEN) {
                failed = NXAFReposition();
                if (!failed && partRead != 0) {
                    cursor_.lastGetDataCol = partRead;
                    bindFlags = (bindFlags & ~KO_BIND_GETDATA_COLUMN_DONE) | KO_BIND_GETDATA_PIECE_LOST;
                }
            }
        }
    }
    failover_.endOwnCalls();
    if (!failed && targetState >= 5) {
        failover_.moveStep(KoFailoverEvent::RebuildDone, KoFailoverStep::Rebuilt);
        failover_.resultLost = 0;
    }
    return failed;
}

int BaseStatement::stmtFailoverLazy()
{
    if (failover_.replayCursor == nullptr || failover_.replayHistory == nullptr)
        return 1;
    auto* event = static_cast<BaseBufferedEvent*>(failover_.replayCursor);
    KoDList* history = failover_.replayHistory;
    // The rebuild records what it makes again: the copies are taken out
    // first, and put back when the rebuild met the lost link, for the
    // failover the call then runs.
    KoDList carried;
    takeCarriedEvents(this, &carried);
    // The entrance clears the last call's records after the rebuild: only
    // the rebuild's are read here.
    errorList->clearRecordsForCall();
    const int failed = stmtFailoverCommon(connection, history, event->id == 3 ? 5 : 6);
    if (failed != 0 && failover_.failoverMismatch == 0 && lostLinkSince(0)) {
        putBackCarriedEvents(this, &carried);
        return 2;
    }
    carried.deleteNodes();
    // What was set after the cursor opened comes back after it, in order,
    // whatever became of the cursor (a replay that fails is only noted).
    for (BaseBufferedEvent* e = nextAttributeEvent(this, history, event); e != nullptr;
         e = nextAttributeEvent(this, history, e))
        replayStmtAttr(this, e);
    return failed;
}

int BaseStatement::NXAFReposition()
{
    cursor_.nextRowReady = false;
    std::int64_t target = failover_.hashedRowsPosition;
    failover_.hashedRowsPosition = 0;
    // The rows of the failed call itself come again with its repetition,
    // replacing the last hashes recorded.
    const std::int64_t k = target < failover_.failoverFetchCount ? target : failover_.failoverFetchCount;
    target -= k;
    failover_.failoverFetchCount -= k;
    failover_.hashRowCount += k;
    const bool compare = connection->optionNumber(OPT_FailoverGranularity) != 3;
    // A memory store that ran full holds too few rows to compare: rows that
    // cannot be checked are never handed out, so the repositioning ends as
    // this statement's mismatch; the connection and its other statements live.
    if (compare && failover_.rowHashes != nullptr && !failover_.rowHashes->holds(static_cast<KoSize>(target)))
        return endUncheckedReposition();
    const bool forward = options.cursorType == SQL_CURSOR_FORWARD_ONLY;
    // A forward-only block the application holds is kept again as its rows
    // come back, so that SQLSetPos and SQLGetData read those rows and no
    // other; its first row (from 1), 0 when there is no such block.
    const std::int64_t heldFirst = failover_.rowsetAtEntrance;
    const std::int64_t heldRows = failover_.rowsInRowsetAtEntrance;
    const std::int64_t keepFrom = forward && heldRows > 1 && heldFirst >= 1 && heldFirst <= target ? heldFirst : 0;
    bool kept = keepFrom != 0;
    // A held block that starts past the rows read again cannot be kept: the
    // result is lost (40001), never a row before the block in its place.
    if (forward && heldRows > 1 && heldFirst > target)
        return endLostReposition();
    // The row events are read from the lost connection's history, which
    // other statements' frees may still shorten.
    KoHistoryGuard guard(connection->stub);
    KoErrorKeeper::setErrorList(errorList, call_.threadInfo);
    int mismatch = 0;
    bool storeFailed = false;
    KoDNode* walk = failover_.replayCursor;
    while (failover_.hashedRowsPosition < target && mismatch == 0) {
        if (forward) {
            unsigned short end = 0;
            cursor_.startRowsetAt(failover_.hashedRowsPosition + 1);
            cursor_.moveTo(0);
            resetGetDataState(this);
            if (baseFetchRow(this, &end) != 0 || end != 0) {
                mismatch = 1;
                break;
            }
            // A row the block cannot keep leaves the whole block unread
            // (HY109), never another row in its place.
            const std::int64_t number = failover_.hashedRowsPosition + 1;
            if (kept && number >= keepFrom) {
                cursor_.keepingRows = true;
                if (hooks->keepRowsetRow(static_cast<SQLULEN>(number - keepFrom)) != 0) {
                    dropKeptRows(this);
                    kept = false;
                }
            }
        } else {
            // The next row event of this statement names the row.
            auto* found = static_cast<BaseBufferedEvent*>(nullptr);
            while (walk != nullptr && found == nullptr) {
                auto* e = static_cast<BaseBufferedEvent*>(walk);
                if (e->owner == this && e->kind == 3 && e->id == 5)
                    found = e;
                walk = walk == failover_.replayHistory->last() ? nullptr : walk->next;
            }
            if (found == nullptr)
                break;
            unsigned short status = 0;
            cursor_.startRowsetAt(static_cast<std::int64_t>(found->data));
            cursor_.moveTo(0);
            resetGetDataState(this);
            if (baseFetchRandomRow(this, static_cast<SQLLEN>(found->data), &status, 0) != 0 ||
                status == SQL_ROW_NOROW) {
                mismatch = 1;
                break;
            }
            connection->addEventEntry(3, 5, found->data, 0, nullptr, this);
        }
        ++failover_.hashedRowsPosition;
        if (!compare)
            continue;
        std::int64_t recorded = 0;
        std::int64_t now = 0;
        if (failover_.rowHashes == nullptr || failover_.rowHashes->getHash(static_cast<KoSize>(failover_.hashedRowsPosition), &recorded) != 0) {
            mismatch = 1;
            storeFailed = true;
            break;
        }
        calcRowHash(&now);
        if (!(now == recorded || (recorded == -2 && now != -2)))
            mismatch = 1;
    }
    // The row of the held rowset that SQLSetPos named stays the current one:
    // the call that runs the rebuild may be the SQLGetData that reads it.
    const std::int64_t heldRow = failover_.rowAtEntrance;
    const bool rowHeld = heldRow > 0 && heldRow < heldRows;
    if (mismatch == 0 && !forward && heldFirst >= 1 && heldRows > 0) {
        // The driver stands on the last row read again: it goes back to the
        // current row, which a read of the rowset finds there.
        unsigned short status = 0;
        if (baseFetchRandomRow(this, static_cast<SQLLEN>(heldFirst + (rowHeld ? heldRow : 0)), &status, 0) != 0 ||
            status == SQL_ROW_NOROW)
            mismatch = 1;
    }
    if (mismatch == 0) {
        if (keepFrom != 0) {
            // The block stands as the application fetched it, the driver on
            // its last row read; the next rowset starts after it.
            cursor_.startRowsetAt(keepFrom);
            cursor_.fillRowset(heldRows);
            if (kept) {
                cursor_.rowsetKept = true;
                cursor_.driverRow = target - keepFrom;
            }
        } else if (forward) {
            // The next rowset starts after the rows read again.
            cursor_.startRowsetAt(target);
            cursor_.fillRowset(1);
        } else {
            cursor_.startRowsetAt(heldFirst);
            cursor_.fillRowset(heldRows);
        }
        cursor_.moveTo((keepFrom != 0 || !forward) && rowHeld ? heldRow : 0);
        KoErrorKeeper::giveUpErrorList(call_.threadInfo);
        return 0;
    }
    if (compare && failover_.rowHashes != nullptr && !storeFailed) {
        failover_.rowHashes->clearAndClose();
        failover_.hashRowCount = 0;
    }
    // FailoverGranularity 2 asks for the same rows or none: the new
    // connection is cut off and fails over no more.
    const bool closed = !storeFailed && connection->optionNumber(OPT_FailoverGranularity) == 2;
    if (closed) {
        killNewConnection(connection);
    } else {
        // The statement is left prepared (or allocated without a preparation).
        const std::int32_t kind = execKind;
        if (kind == KO_EXEC_PREPARED)
            resetToPrepared();
        else
            resetToAllocated(0, 0);
    }
    if (!storeFailed)
        postMismatch(errorList, connection, closed ? 2 : 1);
    failover_.failoverMismatch = closed ? 2 : 1;
    failover_.resultLost = failover_.failoverMismatch + 1;
    KoErrorKeeper::giveUpErrorList(call_.threadInfo);
    return 1;
}

int BaseStatement::endLostReposition()
{
    KoErrorKeeper::setErrorList(errorList, call_.threadInfo);
    if (execKind == KO_EXEC_PREPARED)
        resetToPrepared();
    else
        resetToAllocated(0, 0);
    KoErrorKeeper::giveUpErrorList(call_.threadInfo);
    return 1;
}

void BaseStatement::postPieceLost() { postFailedOver(errorList, connection, false); }

void BaseStatement::postResultLost()
{
    if (failover_.resultLost > 1)
        postMismatch(errorList, connection, failover_.resultLost - 1);
    else
        postFailedOver(errorList, connection, false);
}

void BaseStatement::closeOwedCursor()
{
    failover_.resultLost = 0;
    if (failover_.failoverStep() != KoFailoverStep::RebuildAtNextCall)
        return;
    auto* event = static_cast<BaseBufferedEvent*>(failover_.replayCursor);
    KoDList* history = failover_.replayHistory;
    dropCarriedEvents(this);
    if (event != nullptr && history != nullptr) {
        // On a list of their own: the close's records are the close's.
        RebuildDiagnostics ownList(this, connection);
        for (BaseBufferedEvent* e = nextAttributeEvent(this, history, event); e != nullptr;
             e = nextAttributeEvent(this, history, e))
            if (e->id != KO_STMT_ATTR_PERSIST_XML)
                replayStmtAttr(this, e);
    }
    NXAFCleanupStmt();
}

int BaseStatement::endUncheckedReposition()
{
    KoErrorKeeper::setErrorList(errorList, call_.threadInfo);
    failover_.rowHashes->clearAndClose();
    failover_.hashRowCount = 0;
    if (execKind == KO_EXEC_PREPARED)
        resetToPrepared();
    else
        resetToAllocated(0, 0);
    postMismatch(errorList, connection, 3);
    failover_.failoverMismatch = 3;
    failover_.resultLost = failover_.failoverMismatch + 1;
    KoErrorKeeper::giveUpErrorList(call_.threadInfo);
    return 1;
}

// A statement a failover left behind, moved by its next call: the
// failover's lock first, then the statement's own (the order of a drop),
// the new connection's call lock and the history lock, as a failover takes
// them; its events replayed from the connection it was on, its due step
// reported by the entrance as for any moved statement.  When that failover
// failed the statement stays and takes the failed state, as the others of
// its connection did.  Takes the statement's lock into entrance.
void BaseStatement::moveLeftBehind(KoHandleHold* entrance)
{
    BaseConnection* from = getConnection();
    BaseStubConnection* handle = from->stub;
    if (handle == nullptr) {
        failoverLeftBehind.store(KO_LEFT_BEHIND_NONE, std::memory_order_release);
        entrance->take(&statementLock);
        return;
    }
    KoFailoverHold hold(handle);
    entrance->take(&statementLock);
    const int outcome = failoverLeftBehind.exchange(KO_LEFT_BEHIND_NONE, std::memory_order_acq_rel);
    if (outcome == KO_LEFT_BEHIND_FAILED) {
        failover_.failoverFailed();
        return;
    }
    from = connection;
    BaseConnection* to = handle->currentConnection;
    if (outcome == KO_LEFT_BEHIND_NONE || to == nullptr || to == from)
        return;
    // The old connection's list is read, and changed, under the lock its
    // changes take (the handle's call lock, which is also the new one's).
    KoCallLockGuard calls(to);
    if (from->statementList().contains(this)) {
        KoHistoryGuard guard(handle);
        KoDList* history = &guard.history(from);
        // Its own events only, through the replay a failover runs.
        replayEvents(to, history, history->first(), nullptr, this);
        if (connection == from)
            beginFailover(this, from, to, history);
        endReplay();
    }
}

// A positioned change names a cursor that a silent failover moved and left
// to rebuild at its next call: the change's call rebuilds it first, as that
// call would, on diagnostics of the rebuild's own, so that the cursor's
// records stay and its next call reports what the rebuild met.  In the
// THREADSAFE mode the cursor's lock is taken after this statement's own, as
// its call takes it; in the other modes this call's lock is the cursor's
// too.  The rebuild runs the cursor's operations, never its door.
void BaseStatement::rebuildNamedCursor(BaseStatement* cursor)
{
    if (cursor == this || cursor->servesOwnersCall || connection->stub == nullptr)
        return;
    KoHandleHold cursorLock;
    if (ownLockOnly)
        cursorLock.take(&cursor->statementLock);
    if (cursor->connection != connection || cursor->failover_.failoverStep() != KoFailoverStep::RebuildAtNextCall)
        return;
    RebuildDiagnostics rebuildRecords(cursor, connection);
    cursor->rebuildIfDue(SQL_API_SQLSETPOS);
}

int BaseStatement::failoverEntrance(unsigned short functionId)
{
    if (functionId == SQL_API_SQLFREESTMT || functionId == SQL_API_SQLCLOSECURSOR) {
        // Closing ends whatever the failover left due.
        if (rebuildEnded(failover_.failoverStep()))
            NXAFCleanupStmt();
        return 0;
    }
    switch (failover_.failoverStep()) {
    case KoFailoverStep::None:
        failover_.failoverFetchCount = 0;
        return 0;
    case KoFailoverStep::RebuildAtNextCall:
        // The entrance's rebuild of the cursor met the lost link: the call
        // fails with it, and its exit fails over, the cursor still owed.
        postLinkFailure(errorList);
        return 1;
    case KoFailoverStep::RebuildingAtCall:
        // The entrance rebuilt the cursor under the call's lock: report its
        // outcome.
        if (failover_.failoverMismatch != 0) {
            postMismatch(errorList, connection, failover_.failoverMismatch);
            failover_.moveStep(KoFailoverEvent::EntranceReports, KoFailoverStep::GivenUp);
            return 1;
        }
        NXAFCleanupStmt();
        return 0;
    case KoFailoverStep::RebuiltWarningDue:
        postFailedOver(errorList, connection, true);
        failover_.moveStep(KoFailoverEvent::EntranceReports, KoFailoverStep::Rebuilt);
        failover_.failoverFetchCount = 0;
        return 0;
    case KoFailoverStep::Rebuilt:
        // Rows are counted per call, as at step None: a rebuilt statement
        // fails over again, and its call's rows come again with its repeat.
        failover_.failoverFetchCount = 0;
        return 0;
    case KoFailoverStep::ResultLostErrorDue:
        if (failover_.failoverMismatch != 0)
            postMismatch(errorList, connection, failover_.failoverMismatch);
        else
            postFailedOver(errorList, connection, false);
        failover_.moveStep(KoFailoverEvent::EntranceReports, KoFailoverStep::Reported);
        return 1;
    case KoFailoverStep::Reported:
        NXAFCleanupStmt();
        return 0;
    case KoFailoverStep::FailedErrorDue:
        postFailoverFailed(errorList, connection);
        failover_.moveStep(KoFailoverEvent::EntranceReports, KoFailoverStep::GivenUp);
        return 1;
    default:
        return 0;
    }
}

bool BaseStatement::callLostLink(SQLRETURN rc, unsigned short functionId)
{
    if (rc != SQL_ERROR && rc != SQL_SUCCESS_WITH_INFO)
        return false;
    if (rowsetChangeLostLink(functionId, errorList))
        return true;
    return rc == SQL_ERROR ? holdsLinkFailure(errorList) : blockFetchLostLink(this, functionId, errorList);
}

int BaseStatement::failoverIfNeeded(SQLRETURN* rc, unsigned short functionId, BaseStubConnection* handle,
                                    const BaseConnection* callConnection)
{
    if (servesOwnersCall || handle == nullptr)
        return 0;
    // The call's lock (the entrance's) is held throughout; the failover lock
    // is taken after it as the exit's hold allows (a wait gives the call's
    // lock back meanwhile, the call's records kept aside), before anything
    // of the failover is read.  The call's lock is lent to the connection
    // steps of a failover this call runs: the replay holds it for every
    // statement it moves.  Both are given back by their guards.
    KoFailoverHold hold(handle, &entranceHold_, errorList);
    KoCallLockLent lent(entranceHold_.lock());
    if (!failoverStepApplies(handle)) {
        // The statement fails over no more: nothing carries its result on.
        if (sameStub(this) && connection->stub == handle && connection->sessionState().failoverMode != 0 &&
            (failover_.failoverStep() == KoFailoverStep::GivenUp || handle->failover.failoverFailed != 0))
            tellResultLostForGood(this);
        return 0;
    }
    endCompletedMove(callConnection, handle);
    // A rowset whose rows up to the loss arrived answers as it does with
    // failover off: its rows are the call's work.
    const SQLRETURN failedRc = *rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
    // The replay of a failover that moved the statement meanwhile may have
    // cleared the call's records: the call still says what it met.
    if (*rc == SQL_ERROR)
        postLinkFailure(errorList);
    switch (failover_.failoverStep()) {
    case KoFailoverStep::RebuildAtNextCall:
        // Its own entrance met the loss rebuilding the cursor on the
        // connection the call ran on, still the handle's: a failover of its
        // own, which rebuilds the cursor it owes.
        if (connection == callConnection && connection == handle->currentConnection)
            return exitWithOwnFailover(rc, functionId, handle, failedRc);
        return exitMovedWithCursor(rc);
    case KoFailoverStep::FailedErrorDue: return exitFailedMeanwhile(rc, failedRc);
    case KoFailoverStep::ResultLostErrorDue: return exitResultLost(rc);
    case KoFailoverStep::RebuiltWarningDue: return exitAfterMove(rc, functionId, failedRc);
    case KoFailoverStep::None: return exitWithOwnFailover(rc, functionId, handle, failedRc);
    default: return 0;
    }
}

bool BaseStatement::failoverStepApplies(BaseStubConnection* handle)
{
    // A failover that left this statement behind failed meanwhile: the call
    // that met the lost link reports it, and no failover starts again.
    if (failoverLeftBehind.load(std::memory_order_acquire) == KO_LEFT_BEHIND_FAILED) {
        failoverLeftBehind.store(KO_LEFT_BEHIND_NONE, std::memory_order_release);
        failover_.failoverFailed();
    }
    return sameStub(this) && connection->stub == handle && connection->sessionState().failoverMode != 0 &&
           failover_.failoverStep() != KoFailoverStep::GivenUp && handle->failover.failoverRunning == 0 &&
           handle->failover.failoverFailed == 0;
}

void BaseStatement::endCompletedMove(const BaseConnection* callConnection, const BaseStubConnection* handle)
{
    // An earlier move is complete (rebuilt, nothing further due) and the
    // call lost the link of the connection it moved to, still the handle's:
    // that move is done with, and this loss fails over as any other.  A
    // notice of it this call's entrance gave says nothing of what the call
    // met.  A statement that another failover moved after the call ran is
    // not on the call's connection any more and is left as it is.  What the
    // call found (whether the statement may run again, the rows it read)
    // stays for the failover.
    if (failover_.failoverStep() != KoFailoverStep::Rebuilt || connection != callConnection ||
        connection != handle->currentConnection)
        return;
    dropMoveNotice(errorList);
    const std::int32_t replayable = failover_.replayable;
    const std::int64_t callRows = failover_.failoverFetchCount;
    NXAFCleanupStmt();
    failover_.replayable = replayable;
    failover_.failoverFetchCount = callRows;
}

int BaseStatement::exitMovedWithCursor(SQLRETURN* rc)
{
    // Moved meanwhile with its cursor, which its next call rebuilds (the
    // entrance takes the step of an earlier move): this call reports the
    // move.
    postFailedOver(errorList, connection, false);
    *rc = SQL_ERROR;
    errorList->sortForReading();
    return 0;
}

int BaseStatement::exitFailedMeanwhile(SQLRETURN* rc, SQLRETURN failedRc)
{
    tellResultLostForGood(this);
    postFailoverFailed(errorList, connection);
    failover_.moveStep(KoFailoverEvent::ExitReports, KoFailoverStep::GivenUp);
    *rc = failedRc;
    return 0;
}

int BaseStatement::exitResultLost(SQLRETURN* rc)
{
    postFailedOver(errorList, connection, false);
    failover_.moveStep(KoFailoverEvent::ExitReports, KoFailoverStep::Reported);
    *rc = SQL_ERROR;
    errorList->sortForReading();
    return 0;
}

int BaseStatement::exitWithOwnFailover(SQLRETURN* rc, unsigned short functionId, BaseStubConnection* handle,
                                       SQLRETURN failedRc)
{
    // Another thread's failover moved the handle: nothing here to move.
    if (handle->currentConnection != connection)
        return 0;
    BaseConnection* before = connection;
    // What the call met (the lost answer's text, that the request may have
    // run) is kept out of the replay's reach, which starts this statement's
    // calls afresh, and comes first after it; what a failed failover
    // learned (each server tried and why) follows.
    BaseErrorList met(connection);
    BaseErrorList learned(connection);
    met.moveErrorsFromList(errorList);
    handle->failover.failedStatement = this;
    handle->failover.failoverRunning = 1;
    const int failed = doConnFailover(handle, &learned);
    handle->failover.failoverRunning = 0;
    handle->failover.failedStatement = nullptr;
    errorList->moveErrorsFromList(&met);
    if (failed != 0) {
        tellResultLostForGood(this);
        const KoSize own = errorList->getCount();
        errorList->moveErrorsFromList(&learned);
        postFailoverFailed(errorList, before);
        readAfterTheCallsRecords(errorList, own);
        failover_.moveStep(KoFailoverEvent::OwnFailoverFails, KoFailoverStep::GivenUp);
        *rc = failedRc;
        errorList->sortForReading();
        return 0;
    }
    // The new connection was found unfit for this statement and cut off:
    // the records of the rebuild say so.
    if (failover_.failoverStep() == KoFailoverStep::GivenUp) {
        *rc = SQL_ERROR;
        errorList->sortForReading();
        return 0;
    }
    return exitAfterMove(rc, functionId, failedRc);
}

int BaseStatement::exitAfterMove(SQLRETURN* rc, unsigned short functionId, SQLRETURN failedRc)
{
    // Rebuilt (and repositioned), or nothing of it lost: the call of a
    // statement that changes no data is made again on the new connection.
    const bool runAgain = failover_.failoverStep() == KoFailoverStep::Rebuilt ||
                          failover_.failoverStep() == KoFailoverStep::RebuiltWarningDue;
    if (runAgain && connection->sessionState().failoverMode == 2 && failover_.replayable != 0 &&
        connection->readsRepeatable() && failover_.failoverRepeated == 0 && repeatsAfterFailover(this, functionId))
        return exitToRepeat(functionId);
    // Any other statement keeps the lost link's record and learns of the
    // move.  A rowset whose rows up to the loss arrived keeps them, as a
    // rowset no failover moved does.
    postLinkFailure(errorList);
    if (failover_.failoverMismatch == 0)
        postFailedOver(errorList, connection, false);
    failover_.moveStep(KoFailoverEvent::MoveReported, KoFailoverStep::Reported);
    *rc = failedRc;
    errorList->sortForReading();
    return 0;
}

int BaseStatement::exitToRepeat(unsigned short functionId)
{
    // An execution made again by the rebuild is made by the repeated call.
    const bool execution = functionId == SQL_API_SQLEXECDIRECT || functionId == SQL_API_SQLEXECUTE;
    if (execution && state >= KO_STMT_EXECUTED) {
        BaseErrorList scratch(connection);
        KoErrorKeeper::setErrorList(&scratch);
        if (execKind == KO_EXEC_PREPARED)
            resetToPrepared();
        else
            resetToAllocated(0, 0);
        KoErrorKeeper::giveUpErrorList();
    }
    failover_.moveStep(KoFailoverEvent::CallRepeats, KoFailoverStep::Reported);
    failover_.failoverRepeated = 1;
    // The repeat's entrance clears these; a repeat that meets a second
    // failover is not repeated again (the entry point's rule) and answers
    // with them.
    postLinkFailure(errorList);
    postFailedOver(errorList, connection, false);
    errorList->sortForReading();
    return 1;
}
