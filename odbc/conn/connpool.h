// Connection pooling inside the driver: one process-wide manager, one pool
// per distinct request (the whole connection string, or the data source,
// user id and password of SQLConnectW, compared in full), a maintenance
// thread that closes idle connections.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/kotypes.h"

class BaseConnection;
class BaseStubConnection;

// Units of an argument text (length SQL_NTS or negative: terminated).
KoSize koPoolUnits(const SQLWCHAR* text, SQLSMALLINT length);

// Pooling asked for by a connection string, read as a connect reads the
// option (the same switch words, the same places): a Pooling (POOL) key
// decides, else the Pooling entry of what the string names first of DSN and
// DRIVER (a data source, then its driver's section); *on 1 or 0.
void koPoolingInConnStr(const KoWChar* text, KoSize length, int* on);
// The data source's (else its driver's) Pooling entry turns pooling on.
int koPoolingInDsn(const KoWChar* dsn, KoSize length);

// SQLDriverConnectW / SQLConnectW of a handle whose connection object exists
// and is not connected, with pooling on: hands out an idle pooled
// connection of the same request, or connects and pools the new connection.
SQLRETURN koPooledDriverConnect(BaseStubConnection* stub, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                SQLWCHAR* out, SQLSMALLINT bufferLength, SQLSMALLINT* outLength,
                                SQLUSMALLINT completion);
SQLRETURN koPooledConnect(BaseStubConnection* stub, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* uid,
                          SQLSMALLINT uidLength, SQLWCHAR* pwd, SQLSMALLINT pwdLength);

// SQLDisconnect of a handle whose current connection came from a pool:
// gives it back (true, *rc the result); false when it is not pooled.
bool koPoolGiveBack(BaseStubConnection* stub, SQLRETURN* rc);
// A pooled connection the handle no longer uses (a failover moved the
// handle on): its slot is emptied and it disconnects as an ordinary one.
void koPoolForget(BaseConnection* connection);

// KO_ATTR_POOL_CONTROL: 0 marks the connection's pool for closing, 1 every pool,
// KO_POOL_SHUT_DOWN shuts the manager down (idle connections closed, the thread joined;
// connections handed out stay usable and close at their disconnect).
// poolOf: the pool of the connection the attribute was set on, or -1.
void koPoolControl(long poolOf, SQLLEN value);
// Stops the maintenance thread (driver unload); idle connections are left.
void koPoolStopThread();

// KO_ATTR_POOL_FIGURES: the figures of the pool that holds connection: held, in
// use, idle, MinPoolSize, MaxPoolSize; zeros when it is not pooled or no
// manager runs.
void koPoolStatistics(const BaseConnection* connection, std::uint64_t figures[5]);
// SQL_ATTR_LOGIN_TIMEOUT on a pooled connection: how long a request waits
// for a free connection of its pool (0 without limit).  false when the
// connection is in no pool.
bool koPoolSetWaitLimit(const BaseConnection* connection, std::uint64_t seconds);

// For tests: whether a manager runs, and its thread.
bool koPoolManagerRunning();
bool koPoolThreadRunning();
