// The connection tests read the handle's and the connection's locks through
// this one accessor: the locks are private to their classes, which take
// them through their own guards and brackets.
#pragma once

#include "odbc/conn/baseconn.h"

struct ConnLockAccess {
    static KoHandleLock& connectionLock(BaseStubConnection* stub) { return stub->connectionLock; }
    static KoHandleLock& failoverLock(BaseStubConnection* stub) { return stub->failoverLock; }
    static KoHandleLock& historyLock(BaseStubConnection* stub) { return stub->historyLock; }
    static KoHandleLock& dtcLock(BaseConnection* c) { return c->dtcLock; }
};
