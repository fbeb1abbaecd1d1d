// The environment behind an ODBC environment handle: its diagnostics, the
// connection handles allocated on it, the ODBC version asked for, and the
// process-wide count of environments with the table of per-driver locks.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/koobject.h"
#include "odbc/conn/handletag.h"
#include "odbc/diag/baseerr.h"
#include "core/kolock.h"

class BaseConnection;
class BaseStubConnection;

// Guards the environment count (task slot 9) and the lock table (slot 10).
extern KoCriticalSection ProcessLevelLock;
// Guards the connection-pool manager's pointer and its count of users
// (connpool.cpp; its condition waits on the mutex).  Never switched off.
extern KoCriticalSection ConnPoolMgrLock;

enum : int { KO_DRIVER_LOCK_COUNT = 56 };

// The per-driver lock of a driver number (the call lock of THREADPERDRIVER);
// null when no environment exists.  Taken only through a KoHandleHold.
KoHandleLock* getDriverLock(int driverNumber);

class BaseEnv : public KoObject {
public:
    explicit BaseEnv(int driverNumber);
    ~BaseEnv() override;

    virtual SQLRETURN SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                    SQLINTEGER* stringLength);
    virtual SQLRETURN SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
    // SQLEndTran on the environment: the connection's form on each of its
    // handles (BaseStubConnection::endTranSettled), their records copied
    // to the environment's list.
    virtual SQLRETURN SQLTransact(SQLSMALLINT completionType);
    // 0 when the environment is usable; non-zero: the caller destroys it.
    virtual int initialize();
    // A new connection object for this environment; 0, or -1 with *out null.
    virtual int allocNewComnConnection(BaseConnection** out, int skipInitialize) = 0;

    // Guarded: handles are allocated and freed on any thread.
    void addConnection(BaseStubConnection* handle);
    void delConnection(BaseStubConnection* handle);
    std::uint16_t connectionCountNow();
    // Held while the environment's handles or their connection lists change
    // (a failover's new connection included); SQLTransact holds it only
    // while it counts the handles it will visit, never while it waits for
    // one of them.
    KoHandleLock& listLock() { return lock_; }

    // The entrance takes the environment's lock and the exit gives it up:
    // the diagnostics and the connection list are shared by every thread
    // that allocates or frees a connection handle on this environment.
    int standardEntrance(unsigned short functionId, int flags = 0);
    SQLRETURN standardExit(SQLRETURN rc, int flags = 0);

    int isOdbc2() const { return odbc2Flag; }
    BaseErrorList* getDiagnostics() { return &diagnostics; }
    KoList& getConnectionHandles() { return connectionHandles; }

    void* reservedLink = nullptr;  // keeps the tag at the offset of the listed handles
    std::uint64_t handleTag = KO_TAG_ENV;
    BaseErrorList diagnostics;
    unsigned short connectionCount = 0;
    std::int32_t _OdbcDriverNumber;
    KoList connectionHandles;
    std::int32_t odbc2Flag = 0;

private:
    // Recursive: an entered call adds and removes handles.
    KoHandleLock lock_{KoLockRank::Environment, "BaseEnv::lock_", 1};
    // The entrance's hold, its holder and depth (touched by the holder only).
    KoHandleHold entranceHold_;
    std::atomic<std::uint64_t> entranceHolder_{0};  // 0: none
    int entranceDepth_ = 0;
    int counted_ = 0;  // this environment holds one count in task slot 9
};
