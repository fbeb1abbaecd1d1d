// The connection handle (BaseStubConnection) and the connection object
// (BaseConnection) with the per-call entrance and exit.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <cstdint>

#include "core/koobject.h"
#include "core/kostring.h"
#include "odbc/conn/baseenv.h"
#include "odbc/conn/handletag.h"
#include "odbc/diag/baseerr.h"
#include "core/kolock.h"

class BaseStatement;

enum : std::uint64_t { KO_NO_OWNER_THREAD = 0xfedcba89ULL };

enum KoThreadingMode { THREADSAFE = 0, THREADPERCONNECTION = 1, THREADPERDRIVER = 2 };

class BaseConnection;

class BaseStubConnection : public KoNode {
public:
    explicit BaseStubConnection(BaseEnv* env);
    ~BaseStubConnection() override;

    void addConnection(BaseConnection* connection);
    int initConn(BaseConnection* connection);
    void delConnection(BaseConnection* connection);
    long clearConn(BaseConnection* connection);

    // The handle's own brackets (before a connection object exists): the
    // per-driver lock, the handle's list made current.
    int standardEntrance(unsigned short functionId);
    SQLRETURN standardExit(SQLRETURN rc);

    // Connection attributes and information answered by the handle itself.
    SQLRETURN sqlSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    SQLRETURN sqlGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                          SQLSMALLINT* stringLength);

    BaseErrorList* getDiagnostics() { return &diagnostics; }
    BaseConnection* getCurrentConnection() const { return currentConnection; }
    BaseEnv* getEnv() const { return env; }

    std::uint64_t handleTag = KO_TAG_DBC;
    BaseEnv* env;
    BaseConnection* currentConnection = nullptr;
    KoList connections;
    BaseErrorList diagnostics;
    std::int64_t ansiApplication = 0;
    KoCriticalSection connectionLock;
    std::atomic<int> ownerReentry{0};
    std::atomic<std::uint64_t> ownerThread{KO_NO_OWNER_THREAD};
    KoCriticalSection failoverLock;
    BaseStatement* failedStatement = nullptr;
    std::int32_t replayRunning = 0;
};

class BaseConnection : public KoNode, public BaseDiagOwner {
public:
    explicit BaseConnection(BaseEnv* env);
    ~BaseConnection() override;

    // ODBC operations of the connection; each enters and leaves itself.
    virtual SQLRETURN SQLBrowseConnectW(SQLWCHAR* inString, SQLSMALLINT inLength, SQLWCHAR* outString,
                                        SQLSMALLINT bufferLength, SQLSMALLINT* outLength);
    virtual SQLRETURN SQLConnectW(SQLWCHAR* server, SQLSMALLINT serverLength, SQLWCHAR* user, SQLSMALLINT userLength,
                                  SQLWCHAR* password, SQLSMALLINT passwordLength);
    virtual SQLRETURN SQLDriverConnectW(SQLHWND window, SQLWCHAR* inString, SQLSMALLINT inLength,
                                        SQLWCHAR* outString, SQLSMALLINT bufferLength, SQLSMALLINT* outLength,
                                        SQLUSMALLINT completion);
    virtual SQLRETURN SQLDisconnect();
    virtual SQLRETURN SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                         SQLINTEGER* stringLength);
    virtual SQLRETURN SQLGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);
    virtual SQLRETURN SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* stringLength);
    virtual SQLRETURN SQLNativeSqlW(SQLWCHAR* inText, SQLINTEGER inLength, SQLWCHAR* outText,
                                    SQLINTEGER bufferLength, SQLINTEGER* outLength);
    virtual SQLRETURN SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    virtual SQLRETURN SQLTransact(SQLSMALLINT completionType);
    // Bulk operations: one of each 8-bit / UTF-16 pair is given.
    virtual SQLRETURN ExportTableToFile(const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* file8,
                                        const SQLWCHAR* fileW, SQLLEN codePage, SQLINTEGER errorTolerance,
                                        SQLINTEGER warningTolerance, const SQLCHAR* log8, const SQLWCHAR* logW);
    virtual SQLRETURN ValidateTableFromFile(const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* config8,
                                            const SQLWCHAR* configW, SQLCHAR* messages8, SQLWCHAR* messagesW,
                                            SQLULEN messageListSize, SQLULEN* numMessages);
    // Called inside the connection's entrance; 0, or non-zero with a record posted.
    virtual int LoadTableFromFileW(const SQLWCHAR* table, const SQLWCHAR* file, SQLINTEGER errorTolerance,
                                   SQLINTEGER warningTolerance, const SQLWCHAR* config, const SQLWCHAR* log,
                                   const SQLWCHAR* discard, std::uint64_t a, std::uint64_t b, std::uint64_t c);

    // A new statement of the service client; 0, or non-zero with a record posted.
    virtual int allocStatement(BaseStatement** out) = 0;
    virtual int initialize() { return 0; }
    // Resource text n (terminated, at most size units).
    virtual void getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size);
    virtual int driverStandardEntrance() { return 0; }
    virtual int driverStandardExit() { return 0; }
    // Ends the transaction of this connection; 0 on success.
    virtual int endTran(SQLSMALLINT completionType);

    // 0: go on; 1: refused (records posted).  The exit is called in every case.
    int standardEntrance(unsigned short functionId);
    SQLRETURN standardExit(SQLRETURN rc);
    // The list the brackets use: the handle's, or the environment's without a handle.
    BaseErrorList* getDiagnostics();
    // Lock of the statement calls of this connection by threading mode (null: none).
    KoCriticalSection* getCallLock();
    bool isConnected() const { return (stateFlags & 0x01) != 0; }

    // BaseDiagOwner
    void diagResourceTextW(unsigned short n, KoWChar* buffer, unsigned long size) override;
    const KoWChar* diagServerComponentW() const override;
    const KoWChar* diagDataSourceNameW() const override;
    bool diagSuppressTruncation() const override { return (workarounds & 0x02000000ULL) != 0; }
    bool diagOdbc2Environment() const override { return env != nullptr && env->isOdbc2(); }

    // Posts IM001 on the connection for an operation this driver does not offer yet.
    SQLRETURN notAvailable(unsigned short functionId);

    BaseEnv* env;
    BaseStubConnection* stub = nullptr;
    KoList statements;
    KoList descriptors;
    std::int32_t takenFromPool = 0;
    std::int32_t configuredFailoverMode = 0;
    std::int32_t failoverMode = 0;
    unsigned char pooled = 0;
    std::int64_t poolIndex = -1;
    std::int64_t poolSlot = -1;
    std::int32_t threadingMode = THREADPERCONNECTION;
    std::int64_t wideCodePage = 1014;
    std::int64_t IANAAppCodePage = 4;
    std::uint64_t workarounds = 0;
    KoStringW dataSourceName;
    KoStringW serverComponent;
    unsigned char stateFlags = 0x80;
    std::int32_t xaState = 0;

private:
    KoCriticalSection* lockedByEntrance_ = nullptr;
};
