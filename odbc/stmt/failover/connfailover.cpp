// The connection's failover: the handle moved to an alternate connection,
// the lost connection's history replayed there, the preconnected alternate,
// and the disconnect held off a failover under way.
#include "odbc/stmt/failover/connfailover.h"

#include <cstring>

#include "core/koerror.h"
#include "core/kolock.h"
#include "core/membuf.h"
#include "core/perthred.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/baseenv.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/connpool.h"
#include "odbc/diag/baseerr.h"
#include "odbc/stmt/failover/failoverguards.h"

namespace {

// doConnFailover's moves from previous, with the statements held.
int moveToAlternate(BaseStubConnection* handle, BaseConnection* previous)
{
    KoFailoverMarks& marks = handle->failover;
    marks.failoverRunning = 1;
    // A connection made at connect time, when one was asked for, is used once.
    BaseConnection* alternate =
        previous->optionNumber(OPT_FailoverPreconnect) == 1 ? preconnectedAlternate(previous) : nullptr;
    marks.preconnected = 0;
    if (alternate == nullptr && createAltConn(handle, &alternate) != 0) {
        handle->clearConn(alternate);
        // The callers post the failure on the list of the call that failed.
        markStatementsFailed(previous);
        marks.failoverRunning = 0;
        return 1;
    }
    handle->currentConnection = alternate;
    // The replay moves statements and descriptors between the connections'
    // lists and records on the new one: under the lock the calls take (the
    // handle's, or the driver's under THREADPERDRIVER, where the statements'
    // calls on other threads would otherwise run on what it moves), taken
    // before the history lock as a connection call does.  The replay calls
    // the statements' operations, never their doors.
    KoCallLockGuard calls(alternate);
    // The changes of an open transaction stay behind with the lost server
    // (read under the lock the calls that end a transaction take).
    if (previous->sessionState().autocommit == 0 && marks.transactionWrote != 0)
        marks.transactionLost = 1;
    {
        // The replay runs the statements' operations, which take no
        // statement lock: nothing here is taken below the history lock.
        KoHistoryGuard guard(handle);
        // Attributes, statement attributes and statements, in the order recorded.
        replayPostConnectEvents(handle, &guard.history(previous));
        // Statements that left no event follow, and each rebuilt one gets its
        // due step.  A statement that could not be rebuilt reports it at its
        // next call: the handle has moved all the same.
        finishStatementReplay(guard, previous, alternate);
    }
    calls.release();
    marks.failoverRunning = 0;
    return 0;
}

} // namespace

// ---- the replay ----

int replayEvents(BaseConnection* target, KoDList* history, KoDNode* first, KoDNode* stop, const void* owner)
{
    if (history == nullptr)
        return 1;
    int result = 0;
    for (KoDNode* node = first; node != nullptr && node != stop; node = history->after(node)) {
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if (owner != nullptr && e->owner != owner)
            continue;
        int failed = 0;
        switch (e->kind) {
        case 0: failed = target->replayConnAttr(e); break;
        case 1: failed = target->replayConnEvent(e); break;
        case 2: failed = replayStmtAttrEvent(target, history, e); break;
        case 3: failed = replayStmtStateEvent(target, history, e); break;
        default: break;
        }
        if (failed != 0)
            result = 1;
    }
    return result;
}

KoDNode* connectEventOf(KoDList* history)
{
    for (KoDNode* node = history->first(); node != nullptr; node = history->after(node)) {
        const auto* e = static_cast<BaseBufferedEvent*>(node);
        if (e->kind == 1 && e->id == 0)
            return node;
    }
    return nullptr;
}

void replayPreConnectEvents(BaseStubConnection* handle, BaseConnection* target)
{
    target->applyStubSavedConnectOptions();
    if (handle->currentConnection == nullptr)
        return;
    KoHistoryGuard guard(handle);
    KoDList* history = &guard.history(handle->currentConnection);
    // The connect of target records its own connect event; without one,
    // everything is before it.
    replayEvents(target, history, history->first(), connectEventOf(history));
}

int replayPostConnectEvents(BaseStubConnection* handle, KoDList* history)
{
    if (history == nullptr || handle->currentConnection == nullptr)
        return 1;
    KoDNode* connect = connectEventOf(history);
    // Nothing after the connect (or no connect): nothing to replay.
    if (connect == nullptr)
        return 0;
    return replayEvents(handle->currentConnection, history, history->after(connect), nullptr);
}

// ---- the alternate connection ----

int createAltConn(BaseStubConnection* handle, BaseConnection** out)
{
    *out = nullptr;
    BaseConnection* alternate = nullptr;
    BaseEnv* env = handle->env;
    // Initialised as a first connection is: the connect itself does not.
    if (env == nullptr || env->allocNewComnConnection(&alternate, 0) != 0 || alternate == nullptr)
        return 1;
    alternate->env = env;
    // The handle's records are read by its calls on other threads: cleared
    // under the lock those calls take.
    {
        KoHandleCallGuard calls(handle);
        handle->diagnostics.clear();
    }
    handle->addConnection(alternate);
    *out = alternate;
    replayPreConnectEvents(handle, alternate);
    {
        KoHandleCallGuard calls(handle);
        handle->diagnostics.clear();
    }
    // The handle's string, as the last connect completed it.
    unsigned char key[8];
    handle->deriveHandleKey(key);
    KoMemoryBuffer plain;
    const int read = handle->connectionString.length() > 0 ? plain.init(handle->connectionString, key) : 1;
    std::memset(key, 0, sizeof key);
    if (read != 0)
        return 1;
    SQLWCHAR text[512];
    SQLSMALLINT textLength = 0;
    // The failed call holds its lock through the failover and lends it:
    // the nested connect counts it as the connection's calls do.
    const SQLRETURN rc = alternate->SQLDriverConnectW(nullptr, plain.text(), static_cast<SQLSMALLINT>(plain.length()),
                                                      text, 512, &textLength, SQL_DRIVER_NOPROMPT);
    std::memset(text, 0, sizeof text);
    return rc == SQL_ERROR ? 1 : 0;
}

void preconnectIfAsked(BaseConnection* connection)
{
    BaseStubConnection* stub = connection->stub;
    if (stub == nullptr || connection->sessionState().failoverMode == 0 || stub->failover.failoverRunning != 0)
        return;
    stub->failover.preconnected = 0;
    if (connection->optionNumber(OPT_FailoverPreconnect) != 1 || stub->connections.count() != 1)
        return;
    // A failed preconnect leaves no trace on the connect that asked for it.
    BaseErrorList scratch(connection);
    KoErrorKeeper::setErrorList(&scratch);
    stub->failover.failoverRunning = 1;
    BaseConnection* alternate = nullptr;
    if (createAltConn(stub, &alternate) == 0)
        stub->failover.preconnected = 1;
    else
        stub->clearConn(alternate);
    stub->failover.failoverRunning = 0;
    KoErrorKeeper::giveUpErrorList();
}

BaseConnection* preconnectedAlternate(const BaseConnection* connection)
{
    BaseStubConnection* stub = connection->stub;
    if (stub == nullptr || stub->failover.preconnected == 0)
        return nullptr;
    for (KoNode* node = stub->connections.first(); node != nullptr;
         node = node == stub->connections.last() ? nullptr : node->next)
        if (node != connection)
            return static_cast<BaseConnection*>(node);
    return nullptr;
}

// ---- the failover ----

namespace {

// The handle's records are those of the application's last call on the
// connection handle, whichever thread's call fails over: the failover's own
// steps on the handle (the new connection's connect, its attributes) post
// and clear there, so the records are kept aside from its start and put back
// at its end, under the lock the handle's calls take.  Its readers wait for
// a failover under way (readDiagnostics), so none sees the steps' records.
// What the steps posted is dropped, or, for a failover that failed, handed
// to the failing call's list (keepLearned), after the handle's own records
// when that list is the handle's.
// Whether list holds an error record of message.
bool holdsMessage(KoErrorList* list, unsigned short message)
{
    for (KoSize i = 0; i < list->getCount(); ++i)
        if (list->getErrorAt(i)->getMessageNumber() == message && !list->getErrorAt(i)->isWarning())
            return true;
    return false;
}

class HandleRecordsKept {
public:
    explicit HandleRecordsKept(BaseStubConnection* handle) : handle_(handle)
    {
        KoHandleCallGuard calls(handle_);
        kept_.moveErrorsFromList(&handle_->diagnostics);
    }
    ~HandleRecordsKept()
    {
        KoHandleCallGuard calls(handle_);
        BaseErrorList learned;
        learned.moveErrorsFromList(&handle_->diagnostics);
        handle_->diagnostics.clear();
        handle_->diagnostics.moveErrorsFromList(&kept_);
        if (learnedTo_ != nullptr) {
            // Read after the records already on that list, in this order.
            for (KoSize i = 0; i < learned.getCount(); ++i)
                learned.getErrorAt(i)->sequence = KoError::kUnassignedSequence;
            learnedTo_->moveErrorsFromList(&learned);
        }
        handle_->diagnostics.sortForReading();
    }
    void keepLearned(KoErrorList* to) { learnedTo_ = to; }
    HandleRecordsKept(const HandleRecordsKept&) = delete;
    HandleRecordsKept& operator=(const HandleRecordsKept&) = delete;

private:
    BaseStubConnection* handle_;
    BaseErrorList kept_;
    KoErrorList* learnedTo_ = nullptr;
};

} // namespace

int doConnFailover(BaseStubConnection* handle, KoErrorList* learned)
{
    BaseConnection* previous = handle->currentConnection;
    if (previous == nullptr)
        return 1;
    HandleRecordsKept records(handle);
    // Statements that serialise only their own calls are moved while no
    // call runs on them.
    void* held = holdOwnLockStatements(previous, std::chrono::milliseconds(handle->failover.holdBoundMs));
    const int failed = moveToAlternate(handle, previous);
    if (held != nullptr)
        releaseOwnLockStatements(held);
    if (failed != 0)
        records.keepLearned(learned);
    return failed;
}

void connectionFailoverIfNeeded(BaseConnection* connection, KoErrorList* list, KoHandleHold* call, bool workToldLost)
{
    if (connection->sessionState().failoverMode == 0 || connection->stub == nullptr ||
        connection->stub->failover.failoverRunning != 0 || !holdsLinkFailure(list))
        return;
    BaseStubConnection* handle = connection->stub;
    // The call's lock is held through the failover, as a statement call's
    // is, and lent to its connection steps.
    KoFailoverHold hold(handle, call, list);
    KoCallLockLent lent(call != nullptr ? call->lock() : nullptr);
    // Another thread may have moved the handle already.
    if (handle->currentConnection != connection)
        return;
    handle->failover.failedStatement = nullptr;
    const int rc = doConnFailover(handle, list);
    BaseConnection* now = handle->currentConnection;
    if (rc == 0) {
        // The notice alone says what happened to the call, unless written
        // work was lost: the link failure, or the call's own word that the
        // changes are lost, then stays ahead of the notice.
        if (handle->failover.transactionLost == 0 && !workToldLost)
            list->clear();
        const bool named = now->settings().alternateServerList != nullptr && now->profile().serverDescription != nullptr;
        KoError* record = addOdbcError(list, ODBC_40001, named ? KO_MSG_FAILED_OVER : KO_MSG_FAILED_OVER_NO_LIST);
        if (named && !record->isDummy()) {
            record->appendText(reinterpret_cast<const unsigned char*>(" "));
            record->appendText(reinterpret_cast<const unsigned char*>(now->profile().serverDescription));
        }
    } else if (!holdsMessage(list, connection->settings().alternateServerList != nullptr ? KO_MSG_FAILOVER_FAILED
                                                                                : KO_MSG_FAILOVER_FAILED_NO_LIST)) {
        // Told once: the failover's connect may have said it already.
        KoError* record = addOdbcError(list, ODBC_08S01,
                                       connection->settings().alternateServerList != nullptr ? KO_MSG_FAILOVER_FAILED
                                                                                  : KO_MSG_FAILOVER_FAILED_NO_LIST);
        if (!record->isDummy()) {
            if (connection->settings().alternateServerList != nullptr) {
                record->appendText(reinterpret_cast<const unsigned char*>(" "));
                record->appendText(connection->settings().alternateServerList);
            }
            record->setSqlState("08S01");
        }
    }
    if (BaseErrorList* diagnostics = dynamic_cast<BaseErrorList*>(list))
        diagnostics->sortForReading();
}

// ---- the disconnect, held off a failover ----

namespace {

// A disconnect while another thread is inside a call on the connection or
// one of its handles, or moves them in a failover: refused, the record on
// the handle.
SQLRETURN disconnectInCall(BaseStubConnection* stub)
{
    if (BaseConnection* connection = stub->getCurrentConnection()) {
        connection->standardEntrance(SQL_API_SQLDISCONNECT);
        addOdbcError(ODBC_HY010);
        return connection->standardExit(SQL_ERROR);
    }
    stub->standardEntrance(SQL_API_SQLDISCONNECT);
    addOdbcError(ODBC_HY010);
    return stub->standardExit(SQL_ERROR);
}

// The disconnect of every connection of the handle, under its failover
// lock; refused while a call that began on any of them is in flight.
SQLRETURN disconnectConnections(BaseStubConnection* stub)
{
    for (KoNode* node = stub->connections.first(); node != nullptr;
         node = node == stub->connections.last() ? nullptr : node->next)
        if (static_cast<BaseConnection*>(node)->handleCallsRunning())
            return disconnectInCall(stub);
    SQLRETURN result = SQL_SUCCESS;
    // A pooled connection goes back to its pool; the handle gets a new
    // object at its next connect.
    if (koPoolGiveBack(stub, &result)) {
        KoNode* node = stub->connections.first();
        while (node != nullptr) {
            KoNode* next = node == stub->connections.last() ? nullptr : node->next;
            auto* connection = static_cast<BaseConnection*>(node);
            if (connection != stub->getCurrentConnection()) {
                koPoolForget(connection);
                connection->SQLDisconnect();
                stub->clearConn(connection);
            }
            node = next;
        }
        return result;
    }
    // The current connection stays for a reconnect; alternates go.
    KoNode* node = stub->connections.first();
    while (node != nullptr) {
        auto* connection = static_cast<BaseConnection*>(node);
        KoNode* next = node == stub->connections.last() ? nullptr : node->next;
        if (connection != stub->getCurrentConnection())
            koPoolForget(connection);
        const SQLRETURN rc = connection->SQLDisconnect();
        if (connection == stub->getCurrentConnection())
            result = rc;
        else
            stub->clearConn(connection);
        node = next;
    }
    return result;
}

} // namespace

SQLRETURN disconnectSettled(BaseStubConnection* handle)
{
    // A failover under way moves the connection's statements, and a call
    // that began before it is counted on the connection it left: either is
    // a call in flight, and the disconnect is refused before it frees
    // anything.  The refusal waits for the failover to end, whose connect
    // clears the handle's records.  Held to the end, no failover starts
    // meanwhile.
    bool failingOver = false;
    KoFailoverHold hold(handle, KoFailoverHold::Trying::First, &failingOver);
    return failingOver ? disconnectInCall(handle) : disconnectConnections(handle);
}
