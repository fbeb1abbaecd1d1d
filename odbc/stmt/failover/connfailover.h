// The connection's failover: the handle moved to an alternate connection
// (the preconnected one, else a new one), the lost connection's history
// replayed there with its statements, and the disconnect held off a
// failover under way.  The connection layer reaches it through the
// statement layer's interface (KoStatementLayer::linkLost, ::preconnect).
#pragma once

#include <sql.h>

#include <chrono>

#include "core/kolock.h"

class BaseBufferedEvent;
class BaseConnection;
class BaseStubConnection;
class KoDList;
class KoDNode;
class KoErrorList;
class KoHistoryGuard;

// After a connection call that failed with a communication-link failure,
// with FailoverMode on: moves the handle to a new connection (the next
// server of the list, or the same server again), replays the connection
// attributes set on this one in order and posts on list the notice that the
// connection failed over (6174/6190) or could not (6175/6191, 08S01).
// Statements are not repeated: the failed call's own errors stand.  call:
// the lock the failed call's entrance took, which it holds through the
// failover and lends to the failover's connection steps (null: none).
// workToldLost: the call's records say its transaction's work is lost (a
// refused commit), kept beside the notice.
void connectionFailoverIfNeeded(BaseConnection* connection, KoErrorList* list, KoHandleHold* call = nullptr,
                                bool workToldLost = false);
// Moves the handle to an alternate and replays the lost connection's events
// after its connect there, the statements that take only their own lock
// held meanwhile; 0 when the handle's current connection is the new one.
// A failover that fails keeps what it learned: the records its connect
// posted (one per server tried, with its reason) go to learned.
int doConnFailover(BaseStubConnection* handle, KoErrorList* learned = nullptr);
// SQLDisconnect of the handle: waits for a failover under way and is then
// refused (HY010), as it is while a call that began on any of its
// connections is in flight; otherwise disconnects them all holding the
// failover lock, so that no failover starts meanwhile.
SQLRETURN disconnectSettled(BaseStubConnection* handle);

// FailoverPreconnect 1: after the handle's first connect, an alternate
// connection made at once and used by the next failover.
void preconnectIfAsked(BaseConnection* connection);
BaseConnection* preconnectedAlternate(const BaseConnection* connection);
// A new connection of the handle, given the events before the connect and
// connected with the handle's string (the connect loop starts at the next
// server while failoverRunning is set); 0, or 1 with the errors posted.
// *out stays in the handle's list either way once made.
int createAltConn(BaseStubConnection* handle, BaseConnection** out);

// The replay: the events of history from first up to stop (null: to the
// end) replayed on target, each kind where it belongs (the connection's own
// attributes and connect on target, a statement's attribute and state on
// the statement, moved to target first).  With owner, only that
// statement's events.  1 for a null history or when a replay failed, else 0.
int replayEvents(BaseConnection* target, KoDList* history, KoDNode* first, KoDNode* stop,
                 const void* owner = nullptr);
// The connect event of history (kind 1, id 0); null without one.
KoDNode* connectEventOf(KoDList* history);
// The handle's buffered attributes on target, then the current connection's
// events before its connect, replayed there before target logs on.
void replayPreConnectEvents(BaseStubConnection* handle, BaseConnection* target);
// The events of history after its connect, replayed on the handle's current
// connection; 1 for a null history or when a replay failed, else 0.
int replayPostConnectEvents(BaseStubConnection* handle, KoDList* history);

// The statements' part (stmtfailover.cpp): the check of a failed call's
// records for the lost link, a statement attribute and a statement state of
// the lost connection's history replayed on target, the statements and
// descriptors left moved, the statements told the failover failed, and the
// statements that take only their own lock held while the failover runs.
bool holdsLinkFailure(KoErrorList* list);
int replayStmtAttrEvent(BaseConnection* target, KoDList* history, BaseBufferedEvent* event);
int replayStmtStateEvent(BaseConnection* target, KoDList* history, BaseBufferedEvent* event);
// Under the history lock held (the history read through it).
void finishStatementReplay(const KoHistoryGuard& held, BaseConnection* from, BaseConnection* to);
void markStatementsFailed(BaseConnection* connection);
// Tries their locks for at most bound (the handle's holdBoundMs).
void* holdOwnLockStatements(BaseConnection* connection, std::chrono::milliseconds bound);
void releaseOwnLockStatements(void* held);
