// The failover's marks on a connection handle (BaseStubConnection::failover).
// The failover (odbc/stmt/failover/) owns them: it sets them while it moves
// the handle.  They are declared down here because the handle holds them and
// the connection's own calls read or clear some (the connect's server list
// starts after the server in use; a commit after lost work is refused).
//
// Each mark is atomic: statements on threads of their own and the
// connection's calls read them without the failover lock.  The comment of
// each says which lock orders its writes.
#pragma once

#include <atomic>
#include <cstdint>

class BaseStatement;

struct KoFailoverMarks {
    // A statement that may change data ran inside the open transaction: a
    // failover may then repeat no SELECT (the writes went with the server).
    // Kept on the handle, where the connections of a failover meet.  An
    // execution marks it under its own lock only, the end of a transaction
    // clears it under the call lock; a failover reads it under the call lock
    // with the statements held.
    std::atomic<std::int32_t> transactionWrote{0};
    // A failover happened while transactionWrote was set: the next commit
    // (or autocommit switched on) fails, a rollback only clears it.  Set by
    // the failover under BaseStubConnection::failoverLock, cleared by the end
    // of a transaction (BaseConnection::transactionEnded) under the call lock.
    std::atomic<std::int32_t> transactionLost{0};
    // The statement whose call started the failover under way: set and
    // cleared under BaseStubConnection::failoverLock.
    std::atomic<BaseStatement*> failedStatement{nullptr};
    // The server a failover's connect starts at: the one after the server in
    // use.  Written by a connect, under the connection's call lock (a
    // failover's connect holds the failover lock as well).
    std::atomic<std::uint64_t> nextServerIndex{0};
    // Set while a failover or a preconnect runs its connect: the connect
    // then starts at nextServerIndex.  A failover sets it under
    // BaseStubConnection::failoverLock; a preconnect under the connect's
    // call lock, before the handle has a statement to fail over.  Read
    // before the failover lock is taken.
    std::atomic<std::int32_t> failoverRunning{0};
    // The handle's second connection was made at connect time and waits for
    // the first failover, which uses it once.  Written as failoverRunning.
    std::atomic<std::int32_t> preconnected{0};
    // A rebuild after a failover found the new connection unfit and cut it
    // off: statements fail over no more.  Set by a rebuild, which at a
    // statement's next call runs outside the failover lock.
    std::atomic<std::int32_t> failoverFailed{0};
    // How long a failover tries the locks of the statements it moves before
    // it leaves the busy ones behind (holdOwnLockStatements): 10 s.  A
    // setting of the handle, changed only by tests before its first call.
    std::int64_t holdBoundMs = 10000;
};
