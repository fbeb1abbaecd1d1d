// The tests reach the handle's and the connection's private state through
// this one accessor: the locks, which their classes take through their own
// guards and brackets; the settings and the login, which only the connect
// writes; and what a connection would have found out or reached (its server
// profile, its session state, its handle lists), which it writes in its own
// steps.
#pragma once

#include "odbc/conn/baseconn.h"

struct ConnAccess {
    static KoHandleLock& connectionLock(BaseStubConnection* stub) { return stub->connectionLock; }
    static KoHandleLock& failoverLock(BaseStubConnection* stub) { return stub->failoverLock; }
    static KoHandleLock& historyLock(BaseStubConnection* stub) { return stub->historyLock; }
    static KoHandleLock& dtcLock(BaseConnection* c) { return c->dtcLock; }
    // What a test sets up as a connect would have read it.
    static KoConnectionSettings& settings(BaseConnection& c) { return c.settings_; }
    static KoConnectionSettings& settings(BaseConnection* c) { return c->settings_; }
    static KoMemoryBuffer& userId(BaseConnection& c) { return c.userId; }
    static KoMemoryBuffer& password(BaseConnection& c) { return c.password; }
    static unsigned char& userIdFromIni(BaseConnection& c) { return c.userIdFromIni; }
    static unsigned char& passwordFromIni(BaseConnection& c) { return c.passwordFromIni; }
    static std::uint64_t& nextTryOpenSslOptions(BaseConnection& c) { return c.nextTryOpenSslOptions; }
    static unsigned char*& hostNameInCert(BaseConnection& c) { return c.hostNameInCert; }
    static unsigned char*& trustStore(BaseConnection& c) { return c.trustStore; }
    static unsigned char*& trustStorePassword(BaseConnection& c) { return c.trustStorePassword; }
    static KoServerProfile& profile(BaseConnection& c) { return c.profile_; }
    static KoServerProfile& profile(BaseConnection* c) { return c->profile_; }
    static KoSessionState& session(BaseConnection& c) { return c.session_; }
    static KoSessionState& session(BaseConnection* c) { return c->session_; }
    static KoDList& history(BaseConnection& c) { return c.eventHistory; }
    static KoDList& history(BaseConnection* c) { return c->eventHistory; }
};
