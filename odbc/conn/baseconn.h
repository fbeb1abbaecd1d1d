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
#include "core/membuf.h"
#include "odbc/conn/connhooks.h"
#include "odbc/conn/connopts.h"
#include "odbc/conn/conninfo.h"

class BaseStatement;
class KoValueParserW;
class KoValueParser;

enum : std::uint64_t { KO_NO_OWNER_THREAD = 0xfedcba89ULL };

enum KoThreadingMode { THREADSAFE = 0, THREADPERCONNECTION = 1, THREADPERDRIVER = 2 };

class BaseConnection;

// Facts the service layer declares in its constructor that steer the option
// reading; the values here are the framework's.
struct KoConnDeclarations {
    bool wideHooks = false;
    bool unicodeWorkarounds = false;
    bool loginTimeoutSupport = false;
    bool queryTimeoutSupport = false;
    bool failoverSupport = false;
    bool connectionTimeoutSupport = false;
    bool wideTypeAttributes = false;  // SQL_ATTR_APP_WCHAR_TYPE and 1062
    bool xaSupport = false;
    bool asyncSupport = false;
    bool currentUserSupport = false;
    bool cursorSensitivity = false;
    bool simulateCursorUnsupported = false;
    bool keysetFallback = false;
    std::int64_t defaultLoginTimeout = 15;
    std::uint64_t defaultBulkLoadThreshold = 2;
    std::uint64_t supportedBulkLoadOptions = 0;
    std::uint64_t defaultBulkLoadOptions = 0;
    const char* encryptionMethodDefault = "0";
    unsigned short allowedEncryptionMethods = 0;
    int (*protectedKeyTest)(const KoSubStringW* key) = nullptr;
};

// One option's value as read at the last connect.
struct KoOptionValue {
    std::int64_t number = 0;
    KoWChar* text = nullptr;     // TEXT and PATH kinds (ramFreeC)
    char* text8 = nullptr;       // TEXT8 and PATH8 kinds (ramFreeC)
    unsigned short source = 5;   // KO_SRC_*
};

// Non-zero for the keys whose values are secrets (credentials and the
// options the table marks as scrambled): the parser keeps them enciphered.
int koIsSecretConnectionKey(const KoSubStringW* key);

// A connection attribute kept for later: set on the handle before a
// connection object exists, or recorded by the connection for replay.
struct BaseBufferedAttr : public KoNode {
    ~BaseBufferedAttr() override;
    std::int32_t attribute = 0;
    std::uint64_t value = 0;      // the integer, or the text's address
    KoWChar* text = nullptr;      // owned copy of a string value (ramFreeC)
    std::int32_t length = 0;      // bytes of the copy
};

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

    // Keeps the application's connection string enciphered under a new handle
    // key (letters from the kernel's generator); length -3: terminated.
    // 0, or 1 with the error posted.
    int setConnStr(const unsigned short* text, long length);
    // The user set through the current-user attribute, enciphered under the
    // handle key; an empty text empties it.  0, or -1 with the error posted.
    int setCurrentUser(const unsigned short* text, long length);
    // The 8-byte key of the handle's secrets; the caller wipes it.
    void deriveHandleKey(unsigned char key[8]) const { KoMemoryBuffer::deriveKey(handleKey, key); }
    BaseEnv* getEnv() const { return env; }

    std::uint64_t handleTag = KO_TAG_DBC;
    unsigned char handleKey[16] = {};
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
    KoMemoryBuffer currentUser;
    KoMemoryBuffer connectionString;
    // Attributes set before the first connect, applied at every connect.
    KoList bufferedAttrs;
    std::uint64_t nextServerIndex = 0;
};

class BaseConnection : public KoNode, public BaseDiagOwner, public BaseConnectionHooks {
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
    // Ends the open transaction (none open, or autocommit: nothing to do);
    // 0 on success, 1 with the driver's records (the transaction stays open).
    virtual int endTran(SQLSMALLINT completionType);
    // Opens a transaction through the driver unless autocommit is on, one is
    // open, or a distributed transaction runs; 0, or 1 with the records.
    int startTransactionIfNecessary();
    bool transactionOpen() const { return (stateFlags & 0x04) != 0; }
    std::uint64_t autocommit = 1;

    // 0: go on; 1: refused (records posted).  The exit is called in every case.
    int standardEntrance(unsigned short functionId);
    SQLRETURN standardExit(SQLRETURN rc);
    // The list the brackets use: the handle's, or the environment's without a handle.
    BaseErrorList* getDiagnostics();
    // Lock of the calls of this connection by threading mode (null: none, or
    // locking switched off by APPLICATIONUSINGTHREADS).
    KoCriticalSection* getCallLock();
    // Switches locking off for this connection; the lock the running call's
    // entrance took is released here, and its exit skips it.
    void disableLocking();
    bool isConnected() const { return (stateFlags & 0x01) != 0; }

    // BaseDiagOwner
    void diagResourceTextW(unsigned short n, KoWChar* buffer, unsigned long size) override;
    const KoWChar* diagServerComponentW() const override;
    const KoWChar* diagDataSourceNameW() const override;
    bool diagSuppressTruncation() const override { return (workarounds & 0x02000000ULL) != 0; }
    bool diagOdbc2Environment() const override { return env != nullptr && env->isOdbc2(); }

    // Posts IM001 on the connection for an operation this driver does not offer yet.
    SQLRETURN notAvailable(unsigned short functionId);

    // ---- option reading ----

    // Looks one option up: connection string (name or alias), profile file,
    // the data source's section of .odbc.ini (not when the string names a
    // DRIVER), the driver's section of .odbcinst.ini, the service's parser,
    // then defaultValue.  *value is a new terminated copy (ramFreeC) or null;
    // *source the KO_SRC_* number.  0, or 1 with the error posted.
    int getConnectionValue(KoValueParserW* parser, const KoWChar* alias, const KoWChar* name,
                           const KoWChar* defaultValue, KoWChar** value, unsigned short* source,
                           unsigned short allowScrambled);
    // The same for a secret: only the string and the data source's section;
    // the value goes enciphered under the connection's key into secret.
    int getConnectionValue(KoValueParserW* parser, const KoWChar* alias, const KoWChar* name,
                           const KoWChar* defaultValue, KoMemoryBuffer& secret, unsigned short* source);
    // Reads every option of the table in order; 0, or 1 with the error posted
    // (values read before the failure stay).
    int processConnectionString(const KoWChar* text, std::int64_t length, KoValueParserW* parser,
                                unsigned short readCredentials, unsigned short completion, void* window);
    // Posts warning 6015 for every keyword of the string nobody asked for.
    void reportUnusedKeywords(KoValueParserW* parser);
    // Keeps the data source name, or "Default" when it names no known source.
    int validateDataSourceName(const KoSubStringW* dsn);
    static int parseBooleanValue(const KoWChar* optionName, const KoWChar* value, unsigned short* result);
    static int validCPVRange(const std::uint32_t flags[6]);
    // Six flags for SSLv2 .. TLSv1.3 from a comma list; empty: TLSv1.2 and
    // TLSv1.3.  Unknown name 6122, a gap 6200.
    static int validateCryptoProtocolVersionString(const KoWChar* value, std::uint32_t flags[6]);

    // The service layer's parser of further option values (source 6); the
    // framework supplies none: *out null, result 0.
    virtual int getDriverValueParserW(KoValueParserW** out);
    virtual int getDriverValueParser(KoValueParser** out);

    std::int64_t optionNumber(KoOptionId id) const { return options[id].number; }
    unsigned short optionSource(KoOptionId id) const { return options[id].source; }
    const KoWChar* optionText(KoOptionId id) const { return options[id].text; }
    const char* optionText8(KoOptionId id) const { return options[id].text8; }
    // Frees the texts and returns every option to its starting state.
    void resetOptions();
    // New key letters for this connect (from the kernel's generator).
    int renewScrambleKey();
    // The 8-byte key derived from the letters; the caller wipes it.
    void deriveScrambleKey(unsigned char key[8]) const;

    // ---- translation library ----

    // Loads the ODBC translation library at path (an absolute path only:
    // never searched for, never from the working directory) and binds its two
    // entry points; null or empty unloads.  0, or 1 with error 112 posted.
    int loadTranslationDll(const KoWChar* path);
    void unloadTranslationDll();
    typedef int (*KoTranslateFn)(std::uint32_t option, short sqlType, void* in, std::int32_t inLength, void* out,
                                 std::int32_t outMax, std::int32_t* outLength, unsigned char* message,
                                 short messageMax, short* messageLength);
    void* translationLibrary = nullptr;
    KoStringW translationPath;
    std::uint64_t translationOption = 0;
    KoTranslateFn dataSourceToDriver = nullptr;
    KoTranslateFn driverToDataSource = nullptr;

    // ---- keep-alive ----

    // Starts the keep-alive thread when KeepConnectionActive is on (after a
    // successful connect).  0, or 1 with the thread error posted.
    int startKeepAlive();
    // Asks the thread to stop, wakes it from its sleep and joins it.
    void stopKeepAlive();
    // The time of the last successful exchange with the server.
    void noteActivity();
    static void* KeepActiveThreadFunction(void* connection);
    std::atomic<std::int64_t> lastActivity{0};
    KoThread keepAliveThread;
    // 1 while the thread's body runs (the thread object stays "running"
    // until it is joined).
    std::atomic<int> keepAliveActive{0};

    KoConnDeclarations declarations;
    KoOptionValue options[KO_OPTION_COUNT];
    KoMemoryBuffer userId;
    KoMemoryBuffer password;
    unsigned char userIdFromIni = 0;
    unsigned char passwordFromIni = 0;
    unsigned char scrambleKeyLetters[16] = {};
    KoStringW driverSection;
    KoStringW profilePath;
    KoStringW driverDirectory;
    std::uint32_t cpvFlags[6] = {};
    std::uint32_t ldapCpvFlags[6] = {};
    std::uint64_t openSslOptions = 0;
    std::uint64_t nextTryOpenSslOptions = 0;
    unsigned char loginTimeoutWasMinusOne = 0;
    unsigned char queryTimeoutWasMinusOne = 0;
    unsigned char staticCursorEmulation = 1;
    std::atomic<unsigned char> locksDisabled{0};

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
    std::atomic<KoCriticalSection*> lockedByEntrance_{nullptr};

public:
    // ---- connect and disconnect (connect.cpp) ----

    // Logon through the hooks and the post-connect capabilities; 0 when
    // connected, 1 with the errors posted.
    int finishConnect();
    int retryOtherCPV();
    int doPostConnectActivity();
    // Back to the allocated state; reason 2 keeps the credentials.  0, or 1.
    int resetToAllocated(int reason);
    // The framework's attempt: a prompt is refused (no dialogs), anything
    // else goes to finishConnect.
    int connectLogonDialogStartW(void* window, unsigned short completion, void* parser) override;
    virtual int processConnectionFailoverLoadBalancing(KoWChar** alternateServers, std::uint64_t* retryCount,
                                                       std::uint64_t* retryDelay, int* loadBalancing,
                                                       KoValueParserW* parser);
    int failoverLoadBalance(const KoWChar* alternateServers, std::uint64_t retryCount, std::uint64_t retryDelay,
                            int loadBalancing, void* window, unsigned short completion, KoValueParserW* parser);
    // 1 when the current error list allows the next try.
    static int checkErrorToRetryConnection();
    // Test seam: milliseconds slept between retry passes.
    void (*retrySleep)(unsigned long milliseconds) = nullptr;

    // ---- information (conninfo.cpp) ----

    int getInfo(std::uint16_t infoType, KoInfoAnswer* answer);
    // The driver's static-cursor capability combined with AllowDiskCaching.
    bool staticCursorFlag() const;
    // File name of the driver library (SQL_DRIVER_NAME).
    virtual void getDllName(KoWChar* buffer, unsigned long size);
    const BaseInfoType* infoChain = &BASE_DEFAULT_INFO;
    unsigned char runTimeInfo = 0;  // every number asked from getAskedForInfo
    // Positioned-statement capability flags answering 43 without a record.
    unsigned char positionedStatements = 0;

    // ---- connection attributes (connattr.cpp) ----

    virtual int connectAttrCanBeSetNow(unsigned connected, std::int32_t attribute);
    int reallySetConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length);
    virtual int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length);
    virtual int getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                                 std::int32_t* stringLength);
    int getStmtCanDo(std::int32_t attribute, std::uint64_t* limit);
    int applyStubSavedConnectOptions();
    int applySavedConnectOptions();
    // Statement attribute given on the connection: checked, substituted and
    // kept as the default of new statements.
    int setStmtDefault(std::int32_t attribute, std::uint64_t value);
    // The default kept for a statement attribute; false when none was set.
    bool getStmtDefault(std::int32_t attribute, std::uint64_t* value) const;

    // Attribute events recorded on the connection (kind 0 of the history).
    KoList attributeHistory;
    struct StmtDefault {
        std::int32_t attribute;
        std::uint64_t value;
    };
    StmtDefault stmtDefaults[24] = {};
    unsigned stmtDefaultCount = 0;
    std::uint64_t accessMode = SQL_MODE_READ_WRITE;
    std::uint64_t loginTimeout = 0;
    std::uint64_t txnIsolation = 0;
    std::uint64_t quietMode = 0;
    std::uint64_t packetSize = 0;
    std::uint64_t connectionTimeout = 0;
    std::uint32_t wideCharKind = 1;    // 1 UTF-16, 2 UTF-8, 0 the application code page
    std::uint64_t resourceCodePage = 1;
    std::uint32_t infoFlag1139 = 1;
    KoStringW currentCatalog;
    KoStringW traceIdentifier;
    char* dataUrl = nullptr;           // 1081: "data://" and the value
    KoStringW cipherUsed, protocolsEnabled, protocolUsed;

    // ---- what the connect found out ----

    std::uint64_t defaultTxnIsolation = 0;
    KoStringW dbmsName;
    unsigned char needLongDataLength = 0;
    std::uint64_t defaultConcurrency = SQL_CONCUR_READ_ONLY;
    std::uint64_t emulationOptions = 0x1FE40;
    std::uint64_t cursorAttrBase1 = 0x1fe40;
    std::uint64_t cursorAttrBase2 = 0x8008;
    // Capability masks by cursor type.
    std::uint64_t forwardOnlyMask = 0, staticMask = 0, keysetMask = 0, dynamicMask = 0;
    KoStringW connectedServerName;
    KoStringW databaseName;
    std::uint32_t openSslMode = 0;
};
