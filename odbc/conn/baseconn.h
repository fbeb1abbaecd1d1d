// The connection handle (BaseStubConnection) and the connection object
// (BaseConnection) with the per-call entrance and exit.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <cstdint>

#include "core/cpconv.h"
#include "core/kocallgate.h"
#include "core/koobject.h"
#include "core/kostring.h"
#include "odbc/conn/baseenv.h"
#include "odbc/conn/handletag.h"
#include "odbc/conn/workarounds.h"
#include "odbc/diag/baseerr.h"
#include "core/kolock.h"
#include "core/membuf.h"
#include "odbc/conn/connbrowse.h"
#include "odbc/conn/conncat.h"
#include "odbc/conn/connhooks.h"
#include "odbc/conn/connopts.h"
#include "odbc/conn/connsettings.h"
#include "odbc/conn/connsvc.h"
#include "odbc/conn/failovermarks.h"
#include "odbc/conn/conninfo.h"
#include "odbc/conn/serverprofile.h"
#include "odbc/conn/sessionstate.h"
#include "odbc/conn/stmtlayer.h"
#include "odbc/sqltext/escconn.h"

class BaseStatement;
class CharacterConverter;
struct KoUnicodeInfo;
class KoTracing;
struct os_time;
class KoValueParserW;
class KoValueParser;
class KoFailoverServerList;
class KoCURL;
struct AccessTokenInfo;
namespace AzureEntraAccessTokenStrategy {
class BaseStrategy;
}
struct KoFailoverAttrs;

enum : std::uint64_t { KO_NO_OWNER_THREAD = 0xfedcba89ULL };

class BaseConnection;

// Whose call takes the call lock: the handle's own brackets (no connection
// object yet), the connection's, a statement's or a descriptor's.
enum class KoCallOf : unsigned char { Handle, Connection, Statement, Descriptor };
// The one choice of the lock a call takes (null: none), by the connection's
// threading mode: the handle's connectionLock (THREADPERCONNECTION), the
// driver's (THREADPERDRIVER, getDriverLock), else, for a statement or a
// descriptor, its own lock (own).  A connection call in THREADSAFE mode or
// with locking switched off still takes the handle's lock: it shares the
// handle's one diagnostic list.  Only the application's calls come here:
// the driver calls its own operations, never a door, so no thread that
// holds the lock asks for it again.  c is null for the handle's own
// brackets (env gives the driver); it is read before the lock, atomically
// where a failover moves a statement.
KoHandleLock* koCallLock(const BaseConnection* c, KoCallOf who, KoHandleLock* own = nullptr,
                         const BaseEnv* env = nullptr);

// Capabilities of a cursor type: the bits of the connection's masks
// (forwardOnlyMask ... dynamicMask), which getCursorCapabilities answers to
// every statement of the connection.
enum : std::uint64_t {
    // The driver's own positioned operations (its row-change hooks).
    CURSOR_CAP_POS_UPDATE = 0x1,
    CURSOR_CAP_POS_DELETE = 0x2,
    CURSOR_CAP_POS_REFRESH = 0x4,
    CURSOR_CAP_POS_POSITION = 0x8,
    CURSOR_CAP_BULK_ADD = 0x10,
    CURSOR_CAP_LOCK_NO_CHANGE = 0x20,
    CURSOR_CAP_BOOKMARK = 0x40,
    CURSOR_CAP_LOCK_EXCLUSIVE = 0x80,  // SQL_CA1_LOCK_EXCLUSIVE, carried over
    CURSOR_CAP_LOCK_UNLOCK = 0x100,    // SQL_CA1_LOCK_UNLOCK, carried over
    CURSOR_CAP_ROW_COUNT = 0x200,  // the cursor knows its row count after execute
    CURSOR_CAP_NATIVE = 0xFFFF,    // what the driver does itself
    CURSOR_CAP_ROW_NUMBER_BOOKMARK = 0x400000,
    CURSOR_CAP_STATIC_SPOOL = 0x800000,
    CURSOR_CAP_EMUL_POSITIONED = 0xF0000,  // update, delete, refresh and position by generated SQL
    CURSOR_CAP_EMUL_UPDATE = 0x10000,
    CURSOR_CAP_EMUL_DELETE = 0x20000,
    CURSOR_CAP_EMUL_REFRESH = 0x40000,
    CURSOR_CAP_EMUL_POSITION = 0x80000,
    CURSOR_CAP_EMUL_BULK_ADD = 0x100000,
    CURSOR_CAP_EMUL_LOCK_NO_CHANGE = 0x200000,
};

// Non-zero for the keys whose values are secrets (credentials and the
// options the table marks as scrambled): the parser keeps them enciphered.
int koIsSecretConnectionKey(const KoSubStringW* key);

// A key of a data source's section in odbc.ini, else of its driver's
// section in odbcinst.ini, as a connect reads its options there (a DRIVER
// keyword's value, when given, names the driver and the data source is not
// read).  *out (ramFreeC) null when neither holds it; 0, or 1 with the
// memory error posted.
int koReadKeyOutsideString(const KoWChar* dsn, const KoWChar* driver, const KoWChar* key, KoWChar** out);

// Attribute identifiers that ODBC 3.52 defines.  An attribute the driver
// does not offer is HYC00 when ODBC defines it, HY092 when nothing does.
bool isOdbcStatementAttribute(std::int32_t attribute);
bool isOdbcConnectionAttribute(std::int32_t attribute);
// The SQLSTATE number for an attribute the driver does not offer.
unsigned short unofferedAttributeState(std::int32_t attribute, bool statement);

// A connection attribute kept for later: set on the handle before a
// connection object exists, or recorded by the connection for replay.
struct BaseBufferedAttr : public KoNode {
    ~BaseBufferedAttr() override;
    std::int32_t attribute = 0;
    std::uint64_t value = 0;      // the integer, or the text's address
    KoWChar* text = nullptr;      // owned copy of a string value (ramFreeC)
    std::int32_t length = 0;      // bytes of the copy
    // 1: the copy is 8-bit text of the application code page, read when it
    // is applied (terminated values the driver manager kept before the
    // connect); 0: UTF-16.
    unsigned char narrow = 0;
};

// One event of a connection's failover history, in the order recorded: a
// connection attribute (kind 0, id the attribute, owner null), the connect
// (kind 1, id 0, owner the connection), a statement attribute (kind 2, id
// the attribute) or a statement's state (kind 3, id 1 allocated, 2 prepared,
// 3 executed, 4 cursor open, 5 a row of a scrollable cursor whose absolute
// number is data).  The events before the connect are replayed before an
// alternate logs on, the others after.
struct BaseBufferedEvent : public KoDNode {
    ~BaseBufferedEvent() override;
    std::int32_t kind = 0;
    std::int32_t id = 0;
    std::uint64_t data = 0;       // the integer, or the text's address
    void* owner = nullptr;        // the statement (kinds 2, 3), the connection (kind 1)
    KoWChar* text = nullptr;      // owned copy of a string value
    std::int32_t length = 0;      // bytes of the copy
};

// The conversions of a connection's 8-bit escape hook: the application
// code page with its character sizes, over the connection's ICU handle cache
// and CharacterConverter.
class KoConnectionCodePage : public KoConvertContext {
public:
    explicit KoConnectionCodePage(BaseConnection& owner) : connection_(owner) {}
    KoConnectionCodePage(const KoConnectionCodePage&) = delete;
    KoConnectionCodePage& operator=(const KoConnectionCodePage&) = delete;
    std::int64_t getAppCodePage() const override;
    unsigned long getAppMaxCharSize() const override;
    unsigned long getAppCharWidth() const override;
    int getCodePageKind() const override { return 1; }
    KoICUHandleCache* getICUHandleCache() override;
    // Made on first use; null with the error posted when it cannot be.
    CharacterConverter* getCharacterConverter() override;
    KoPCU8Cache* getLeadByteCache() override { return &leadBytes_; }
    int isAnsiApplication() const override;

private:
    BaseConnection& connection_;
    KoPCU8Cache leadBytes_;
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


    // SQLEndTran on the handle, the connection's form and each handle's
    // share of the environment's: waits for a failover under way on another
    // thread (failoverLock held to the end) and ends the transaction of the
    // connection the handle is on then, inside that connection's call.  A
    // handle without a connection object: 08003 on its list, or, for the
    // environment (quiet), nothing to end.
    SQLRETURN endTranSettled(SQLSMALLINT completionType, bool quiet);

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
    // The same from terminated 8-bit text in the application's starting
    // code page (as the driver manager hands a kept value over).
    int setCurrentUserNarrow(const char* text);
    // The 8-byte key of the handle's secrets; the caller wipes it.
    void deriveHandleKey(unsigned char key[8]) const { KoMemoryBuffer::deriveKey(handleKey, key); }
    BaseEnv* getEnv() const { return env; }

    // First field: the entry points find the tag of every handle kind at one offset.
    std::uint64_t handleTag = KO_TAG_DBC;
    unsigned char handleKey[16] = {};
    BaseEnv* env;
    // Set by the first connect (initConn) and cleared (delConnection) under
    // the environment's lock, moved by a failover under failoverLock: the
    // environment's SQLEndTran reads it holding both.
    BaseConnection* currentConnection = nullptr;
    KoList connections;
    BaseErrorList diagnostics;
    std::int64_t ansiApplication = 0;

private:
    friend class KoHistoryGuard;
    friend class KoFailoverSettled;
    friend class KoFailoverHold;
    friend struct ConnAccess;  // the tests' reach into the private state
    friend KoHandleLock* koCallLock(const BaseConnection* c, KoCallOf who, KoHandleLock* own, const BaseEnv* env);
    // The handle's call lock (the calls of THREADPERCONNECTION), chosen by
    // koCallLock.
    KoHandleLock connectionLock{KoLockRank::Call, "BaseStubConnection::connectionLock"};
    // The handle's own brackets' hold of the driver's lock (standardEntrance
    // to standardExit), touched by its holder only.
    KoHandleHold bracketHold_;

public:
    // The entry points' calls in flight on the handle; shut by its free.
    KoCallGate callGate;

private:
    // Held by a failover from its start to its end (KoFailoverHold,
    // KoFailoverSettled).  Recursive: a thread that holds it never waits
    // for it (the rank check passes a lock taken again).
    KoHandleLock failoverLock{KoLockRank::Failover, "BaseStubConnection::failoverLock", 1};
    // Guards the event history of every connection of the handle
    // (BaseConnection::eventHistory, KoHistoryGuard): in THREADSAFE mode
    // statements record their states and attributes from threads of their
    // own, and a failover reads the lost connection's.  Taken after a
    // statement's own lock, never before one; recursive, because a replay
    // that holds it runs the statements' operations, which record on the new
    // connection.
    KoHandleLock historyLock{KoLockRank::History, "BaseStubConnection::historyLock", 1};

public:
    KoMemoryBuffer currentUser;
    KoMemoryBuffer connectionString;
    // Attributes set before the first connect, applied at every connect.
    KoList bufferedAttrs;
    // The failover's marks: its own, here because the handle holds them.
    KoFailoverMarks failover;
};

// The handle's history lock (BaseStubConnection::historyLock) for the span
// of a scope; nothing without a handle (a connection of its own, in tests).
class KoHistoryGuard {
public:
    explicit KoHistoryGuard(BaseStubConnection* handle, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE())
        : handle_(handle), hold_(handle != nullptr ? &handle->historyLock : nullptr, file, line)
    {
    }
    KoHistoryGuard(const KoHistoryGuard&) = delete;
    KoHistoryGuard& operator=(const KoHistoryGuard&) = delete;
    // The event history of a connection of this handle, under its lock.
    KoDList& history(BaseConnection* c) const;

private:
    BaseStubConnection* handle_;
    KoHandleHold hold_;
};
// A test build's stop for a history read under another handle's lock.
[[noreturn]] void koHistoryOfOtherHandle();

// Holds the handle's failover lock for a call that must not run on the
// connection a failover under way leaves (none for a null handle).
class KoFailoverSettled {
public:
    explicit KoFailoverSettled(BaseStubConnection* stub, const char* file = __builtin_FILE(),
                               int line = __builtin_LINE())
        : hold_(stub != nullptr ? &stub->failoverLock : nullptr, file, line)
    {
    }
    KoFailoverSettled(const KoFailoverSettled&) = delete;
    KoFailoverSettled& operator=(const KoFailoverSettled&) = delete;

private:
    KoHandleHold hold_;
};

// Every connection expands escapes: the expander and its hooks come with
// BaseEscapeConnection, whose defaults write NATIVE and refuse the rest.
class BaseConnection : public KoNode,
                       public BaseDiagOwner,
                       public BaseConnectionHooks,
                       public BaseConnectionServices,
                       public BaseEscapeConnection {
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
    // The load of a bulk data file into a table (built with the statements):
    // 0 when at least one row was loaded, else 1; the records are on the
    // connection's list.  The 8-bit form converts its names from the
    // application code page.
    int BaseLoadTableFromFile(const KoWChar* table, const KoWChar* dataFile, SQLINTEGER errorTolerance,
                              SQLINTEGER warningTolerance, const KoWChar* descriptionFile, const KoWChar* logFile,
                              const KoWChar* discardFile, std::uint64_t loadStart, std::uint64_t loadCount,
                              std::uint64_t readBufferSize);
    int BaseLoadTableFromFile(const unsigned char* table, const unsigned char* dataFile, SQLINTEGER errorTolerance,
                              SQLINTEGER warningTolerance, const unsigned char* descriptionFile,
                              const unsigned char* logFile, const unsigned char* discardFile,
                              std::uint64_t loadStart, std::uint64_t loadCount, std::uint64_t readBufferSize);

    // Completes a new connection after its construction; default 0.
    virtual int initialize() { return 0; }
    // Called at the end of every entrance of the connection; non-zero
    // refuses the call.  Default 0.
    virtual int driverStandardEntrance() { return 0; }
    // The brackets of a connection taking part in a distributed transaction
    // (XA state 1 or 2): take and release the distributed-transaction lock
    // when the driver declares one (declarations.dtcLock).  The exit
    // releases only what this thread's entrance took.  Default 0; non-zero
    // from either fails the call.
    virtual int dtcStandardEntrance();
    virtual int dtcStandardExit();
    // The transaction end of SQLEndTran (connhooks.h).
    int endTran(SQLSMALLINT completionType) override;
    // Information type 24 for a rollback, else 23.
    int transactionCursorBehaviour(SQLSMALLINT completionType, unsigned short* behaviour) override;
    // What a transaction end does to one statement, supplied by the
    // statement layer: a statement in state 0 is left alone; behaviour 0
    // resets it to allocated, or with keepPrepared marks it for re-preparing
    // and keeps it prepared; 1 resets it to prepared; 2 leaves it.  0, or 1
    // with the error posted.  Null (no statement layer): statements are left.
    // The statement layer's answers to the connection (the transaction end's
    // walk, the defaults, the gates, the export, the validation, the idle
    // query); null: no statement layer linked.
    static KoStatementLayer* statementLayer;
    // Calls in flight on the connection's statements and descriptors, counted
    // by the entry points beside each handle's own gate: a disconnect asked
    // meanwhile is refused (HY010) rather than freeing them under the call.
    // Statements count it: atomic, no lock.
    void enterHandleCall() { handleCallsInFlight.fetch_add(1); }
    void leaveHandleCall() { handleCallsInFlight.fetch_sub(1); }
    bool handleCallsRunning() const { return handleCallsInFlight.load() != 0; }
    // Under the connection's call lock: shuts the gates of every statement
    // and explicit descriptor (0), or none when one has a call inside (1).
    int closeHandleGates();
    // Opens them again after a disconnect that did not delete them.
    void reopenHandleGates();
    // Opens a transaction through the driver unless autocommit is on, one is
    // open, or a distributed transaction runs; 0, or 1 with the records.
    virtual int startTransactionIfNecessary();
    bool transactionOpen() const { return (session_.stateFlags & STATE_IN_TRANSACTION) != 0; }
    // The open transaction (if any) ended: nothing of it is left to lose.
    void transactionEnded()
    {
        session_.stateFlags &= static_cast<unsigned char>(~STATE_IN_TRANSACTION);
        if (stub != nullptr)
            stub->failover.transactionWrote = stub->failover.transactionLost = 0;
    }
    // The commit of a transaction a failover lost: 40001 (6215) posted, the
    // transaction ended, 1; 0 when no failover lost one.
    int refuseLostCommit();
    // A failover may run a SELECT again on the new connection: autocommit,
    // or a transaction that has only read.
    bool readsRepeatable() const
    {
        return session_.autocommit != 0 || stub == nullptr || stub->failover.transactionWrote == 0;
    }

    // 0: go on; 1: refused (records posted).  The exit is called in every case.
    int standardEntrance(unsigned short functionId);
    // workToldLost: the call's records say its transaction's work is lost
    // (handed to the failover at the exit).
    SQLRETURN standardExit(SQLRETURN rc, bool workToldLost = false);
    // The list the brackets use: the handle's, or the environment's without a handle.
    BaseErrorList* getDiagnostics();
    // Switches locking off for this connection's statement calls; the
    // running call keeps the lock its entrance took until its exit.
    void disableLocking();
    bool isConnected() const { return (session_.stateFlags & STATE_CONNECTED) != 0; }

    // BaseDiagOwner
    void diagResourceTextW(unsigned short n, KoWChar* buffer, unsigned long size) override;
    const KoWChar* diagServerComponentW() const override;
    const KoWChar* diagDataSourceNameW() const override;
    bool diagSuppressTruncation() const override
    {
        return (settings_.workarounds & KO_WA1_NO_TRUNCATION_IN_DIAGNOSTICS) != 0;
    }
    bool diagOdbc2Environment() const override { return env != nullptr && env->isOdbc2(); }

    // Posts IM001 on the connection for an operation this driver does not offer yet.
    SQLRETURN notAvailable(unsigned short functionId);

    // ---- option reading ----

    // Looks one option up: connection string (name or alias), profile file,
    // the data source's section of .odbc.ini (not when the string names a
    // DRIVER), the driver's section of .odbcinst.ini, the service's parser,
    // then defaultValue.  *value is a new terminated copy (ramFreeC) or null;
    // *source the KO_SRC_* number.  0, or 1 with the error posted.
    // inString false: the caller knows the string names neither name nor
    // alias, and the string's lookups are skipped.
    int getConnectionValue(KoValueParserW* parser, const KoWChar* alias, const KoWChar* name,
                           const KoWChar* defaultValue, KoWChar** value, unsigned short* source,
                           unsigned short allowScrambled, bool inString = true);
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
    // The same for an 8-bit parser (keywords in the application code page);
    // the framework's connect does not call it.
    void reportUnusedKeywords(KoValueParser* parser);
    // Keeps the data source name, or "Default" when it names no known source.
    int validateDataSourceName(const KoSubStringW* dsn);
    static int parseBooleanValue(const KoWChar* optionName, const KoWChar* value, unsigned short* result);
    static int validCPVRange(const std::uint32_t flags[6]);
    // Six flags for SSLv2 .. TLSv1.3 from a comma list of names in any case,
    // in parentheses or not; empty: TLSv1.2 and TLSv1.3.  An unknown name
    // (or a text that is no UTF-16) 6122 with the default list, a gap 6200.
    // On success *upperText (when asked) receives the list upper-cased in
    // UTF-8, null for an empty one; the caller frees it.
    static int validateCryptoProtocolVersionString(const KoWChar* value, std::uint32_t flags[6],
                                                   unsigned char** upperText = nullptr);

    // The service layer's parser of further option values (source 6); the
    // framework supplies none: *out null, result 0.
    virtual int getDriverValueParserW(KoValueParserW** out);
    virtual int getDriverValueParser(KoValueParser** out);
    // The lookup, and after it each name of the null-terminated list
    // aliases (no alias) while the value did not come from the string; the
    // value of the best source (lowest number) is kept.  0, or 1 posted.
    int getConnectionValueWithAliases(KoValueParserW* parser, const KoWChar* alias, const KoWChar* name,
                                      const KoWChar* defaultValue, KoWChar** value, const KoWChar* const* aliases,
                                      unsigned short* source, unsigned short allowScrambled);

    // ---- the 8-bit hook path (declarations.wideHooks off) ----

    // 8-bit lookup, names and value in the application code page: the
    // string (quotes and one pair of braces removed), the data source's
    // section of .odbc.ini (a stored scrambled value decoded only with
    // scrambled set), the 8-bit driver parser, then defaultValue.  *value a
    // new terminated copy (ramFreeC) or null.  0, or 1 with the error posted.
    int getConnectionValue(KoValueParser* parser, const char* alias, const char* name, const char* defaultValue,
                           char** value, unsigned short* source, unsigned short scrambled);
    // The same for an option of declarations.driverOptionNames by number;
    // an unknown number is HY000 and 1.
    int getConnectionValue(KoValueParser* parser, unsigned short id, const char* defaultValue, char** value,
                           unsigned short* source, unsigned short scrambled);
    // A new 8-bit parser over the string rebuilt from parser in the
    // application code page (*text, ramFreeC, the parser's text).  Secret
    // values stay in the UTF-16 parser only.  Null, *text null, with the
    // error posted.
    KoValueParser* convertValueParser(KoValueParserW* parser, char** text);
    // Marks in to the keywords that the 8-bit hooks used in from.
    void updateAttributesUsed(KoValueParser* from, KoValueParserW* to);
    // Copies every keyword of from (converted to UTF-16) into to, replacing
    // what to holds; from's used marks are reset.  0, or 1 posted.
    int updateValueParser(KoValueParser* from, KoValueParserW* to);
    // The 8-bit driver parser's value of name or alias (UTF-16 names, asked
    // in the application code page) as a new UTF-16 copy; null when it has
    // none.  0, or 1 posted.
    int narrowDriverValue(const KoWChar* alias, const KoWChar* name, KoWChar** out);
    // The 8-bit copy of the connect in progress (null on the UTF-16 path).
    KoValueParser* narrowParser = nullptr;
    char* narrowText = nullptr;
    void dropNarrowParser();
    // connectInitW, or for 8-bit hooks connectInit on a new 8-bit copy of
    // parser that replaces the one in use.  0, or 1 posted.
    int connectInitFor(KoValueParserW* parser);
    // One logon attempt: finishConnect without a parser, else the dialog
    // start of the hooks' width.
    int logonAttempt(void* window, unsigned short completion, KoValueParserW* parser);

    std::int64_t optionNumber(KoOptionId id) const { return settings_.optionNumber(id); }
    unsigned short optionSource(KoOptionId id) const { return settings_.optionSource(id); }
    const KoWChar* optionText(KoOptionId id) const { return settings_.optionText(id); }
    // The type a column of SQL type type and size is described as wherever
    // it is described (result descriptor, SQLColumns): VARCHAR longer than
    // VarcharThreshold is LONGVARCHAR, WVARCHAR longer than WVarcharThreshold
    // (VarcharThreshold's value when only that is given) WLONGVARCHAR.
    SQLSMALLINT longTypeOf(SQLSMALLINT type, std::uint64_t size) const;
    // The whole description of a column of SQL type *type and *size
    // characters, the same on every result that describes it: the long type
    // by the thresholds, then a LONGVARCHAR raised to MinLongVarcharSize and
    // a WLONGVARCHAR to MinWLongVarcharSize, *octets (when given and known)
    // then the bytes of that minimum (for the wide type the wide page's most
    // bytes a character), never the octets of the size it replaced.
    void describedForm(SQLSMALLINT* type, std::uint64_t* size, std::int64_t* octets) const;
    const char* optionText8(KoOptionId id) const { return settings_.optionText8(id); }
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
    // Translation through the loaded library (nothing without one):
    // toDriver through SQLDataSourceToDriver, toDataSource through
    // SQLDriverToDataSource.  In place, the length must stay; a message of
    // the library is error 6024, a changed length 6025.  0, or 1 posted.
    int toDriver(short sqlType, void* buffer, std::int32_t length);
    int toDataSource(short sqlType, void* buffer, std::int32_t length);
    // UTF-16 text in place, translated as SQL_WLONGVARCHAR: its bytes when
    // the wide code page is UTF-16LE, else through UTF-8.
    int toDriver(KoWChar* text, std::int32_t units);
    // From source into target; without a library a copy that warns (01004)
    // when the target is shorter.  *outLength: what the translation gave,
    // the source length for a copy.
    int toDriver(short sqlType, const void* source, std::int32_t sourceLength, void* target,
                 std::int32_t targetLength, std::int32_t* outLength);
    int toDataSource(short sqlType, const void* source, std::int32_t sourceLength, void* target,
                     std::int32_t targetLength, std::int32_t* outLength);

    // ---- libcurl client ----

    // A new KoCURL with the HTTP client library bound; 0, or 1 (error posted).
    int loadCurlLib();
    // Prepares a tunnel through the connection's proxy to host:port
    // (curl->curlConnect then runs it over an open pipe).  0, or 1 posted.
    short setupCURL(const unsigned short* host, const unsigned short* port);
    // One HTTPS request for an access token; 0 only when a token was read.
    short getAzureEntraAccessToken(AzureEntraAccessTokenStrategy::BaseStrategy& strategy, AccessTokenInfo& tokenInfo);
    KoCURL* curl = nullptr;
    int curlTunnel = 0;
    typedef int (*KoTranslateFn)(std::uint32_t option, short sqlType, void* in, std::int32_t inLength, void* out,
                                 std::int32_t outMax, std::int32_t* outLength, unsigned char* message,
                                 short messageMax, short* messageLength);
    void* translationLibrary = nullptr;
    KoStringW translationPath;
    std::uint64_t translationOption = 0;
    KoTranslateFn dataSourceToDriver = nullptr;
    KoTranslateFn driverToDataSource = nullptr;

    // ---- catalog result columns ----

    // The four tables are the shared ones until a REMARKS override needs a
    // private copy, which the connection frees.  Both 0: no override.
    // A private copy of shared in *table unless it is one already; 1 when
    // memory is short.
    unsigned allocateCatalogResultColumnInfo(const BaseResultColInfo* shared, unsigned short count,
                                             const BaseResultColInfo** table);
    // Applies the overrides to the REMARKS record at position; 0, or 1.
    short setCatalogResultColumnInfo(const BaseResultColInfo* shared, unsigned short count,
                                     const BaseResultColInfo** table, unsigned short* countOut,
                                     unsigned short position);
    // At connect: the overrides from the options, applied to the four tables.
    short setupCatalogResultColumns();
    // REMARKS of all four tables described with size (private copies).
    short setupRemarksColumnSize(unsigned size);
    // Back to the shared tables (a reset; the destructor).
    void restoreCatalogResultColumns();
    const BaseResultColInfo* tablesColInfo = BASE_TABLES_COL_INFO;
    const BaseResultColInfo* columnsColInfo = BASE_COLUMNS_COL_INFO;
    const BaseResultColInfo* proceduresColInfo = BASE_PROCEDURE_COL_INFO;
    const BaseResultColInfo* procColumnsColInfo = BASE_PROCCOLS_COL_INFO;
    unsigned short tablesColCount = NUM_FIELDS_TABLES;
    unsigned short columnsColCount = NUM_FIELDS_COLUMNS;
    unsigned short proceduresColCount = NUM_FIELDS_PROCEDURE;
    unsigned short procColumnsColCount = NUM_FIELDS_PROCCOLS;

    // ---- code page, packet logging, trace identifier ----

    // The application code page from the connection string (text of length
    // units, -3 terminated), its character sizes, the CharacterConverter
    // made on first need; marks ACP/IACP as used.  0, or 1 with the error.
    int setupApplicationCode(const KoWChar* text, std::int64_t length, KoValueParserW* parser);
    // Warns (01000) of an IANAAppCodePage written only where it is not read.
    int warnUnreadAppCodePage(KoValueParserW* parser);
    // Starts packet logging when ENABLEPACKETLOGGING is on; an output that
    // cannot be opened leaves it off with a warning.  0, or 1 with the error.
    int startPacketLogging();
    // The option string of the packet-logging output for the options read,
    // the time and the connection's serial given; 0, or 1 when it does not
    // fit size bytes.
    int packetLoggingOptions(char* out, unsigned long size, const struct os_time& now, unsigned long serial) const;
    // Whether a program at this path asks for the descriptor limit of long
    // data (its file name begins with "tabprotosrv", any case).
    static bool hostWantsLongDataLimit(const char* programPath);
    // The value of key in the [ODBC] section of .odbc.ini (null when empty).
    int readOdbcSectionValue(const KoWChar* key, KoWChar** out);
    // IANAAppCodePage of [ODBC] in .odbc.ini, else .odbcinst.ini; 4 when
    // absent or not a number (nothing posted).
    static std::int64_t readInitialAppCodePage();
    // Wide-type flags from the server's type list (SQL types): bit 0
    // SQL_WCHAR, bit 1 SQL_WVARCHAR, bit 2 SQL_WLONGVARCHAR.
    void setSupportedWTypeFromTypeInfo(const short* types, unsigned count);
    // The same from the driver's type table (typeInfoCount), after a logon.
    void setSupportedWTypeFromTypeInfo();
    // For SQL_CHAR, SQL_VARCHAR and SQL_LONGVARCHAR whether the server has
    // the wide twin; 1 for every other type.
    int checkIfTypeInfoSupportsWType(short sqlType) const;
    // The data source name in the application code page, made on first use;
    // "Default" without a name.
    const unsigned char* getDataSource();
    unsigned char* dataSource8 = nullptr;
    // Replace the data source name (a copy; 1 when out of memory), the
    // server description (in the application code page, a copy of the
    // ASCII units when that fails) and the alternate server list (a copy).
    // A null text only clears; each answers 1 when its field is null
    // afterwards.
    int setDataSourceW(const KoWChar* name);
    int setServerStr(const KoWChar* text);
    int setAltServerStrW(const KoWChar* text);
    // text (units) in the application code page, terminated (ramFreeC);
    // null when it cannot be converted (nothing posted).
    unsigned char* toAppCodePage(const KoWChar* text, KoSize units);
    // 1 when rc is SQL_ERROR and the current list holds a communication-link
    // failure (08S01).
    static int isConnectionDead(SQLRETURN rc);
    CharacterConverter* characterConverter = nullptr;
    // applyCodePage (odbc/convert/cpapply.h) with the connection's
    // application code page and its CharacterConverter, made on first use.
    int applyCodePage(const KoUnicodeInfo& info, int direction, int sourceType, int targetType,
                      const unsigned char* source, std::int64_t length, std::uint64_t start, unsigned char* target,
                      std::uint64_t capacity, std::uint64_t* outLength, int ucs2Units);
    int applyCodePage(const KoUnicodeInfo& info, int direction, int sourceType, int targetType,
                      const unsigned char* source, std::int64_t length, std::uint64_t start, unsigned char** out,
                      std::uint64_t* outLength, int ucs2Units);
    // The CharacterConverter, made when the connection has none; 0 or 1.
    int ensureCharacterConverter();
    KoTracing* packetTracer = nullptr;
    // The packet log the connect opened (null: none), for the service's transport.
    KoTracing* packetLog() const { return packetTracer; }

    // ---- secret holders ----

    // The stored secret in clear (terminated) into out, decoding a value kept
    // in the stored form; stored stays enciphered.  0, or non-zero with the
    // error posted.
    int modify(KoMemoryBuffer* out, KoMemoryBuffer* stored);
    int modify(KoMemoryBuffer* out) { return modify(out, &password); }
    int getUserIDW(KoMemoryBuffer* out) { return modify(out, &userId); }
    // Whether a user id / a password was given, without deciphering either.
    bool hasUserId() const { return userId.length() != 0; }
    bool hasPassword() const { return password.length() != 0; }
    // Stores text enciphered under the connection's key; length -3:
    // terminated; a null text is empty.  0, or 1 with the error posted.
    short modify(KoMemoryBuffer* target, const unsigned short* text, long length);
    short modify(const unsigned short* text, long length) { return modify(&password, text, length); }
    short modify(const unsigned short* text) { return modify(&password, text, -3); }
    short setUserID(const unsigned short* text, long length) { return modify(&userId, text, length); }
    short setUserID(const unsigned short* text) { return modify(&userId, text, -3); }

    // TLS settings the service client hands over (the connection frees them;
    // the trust-store password is wiped first).
    void setHostNameInCert(unsigned char* text);
    void setTrustStore(unsigned char* text);
    void setTrustStorePassword(unsigned char* text);

    // Resource text id in UTF-16 (terminated, at most length units): the
    // wide hook for a Unicode driver, else the 8-bit hook's text converted
    // from the application code page.
    void baseGetDriverResourceStr(unsigned short id, KoWChar* buffer, unsigned long length);
    // Resource text n in the application code page.  Default: the
    // catalogue's; replaceable so that test connections can supply texts.
    virtual void getDriverResourceStr(unsigned short n, unsigned char* buffer, unsigned long size);

    // ---- keep-alive ----

    // Starts the keep-alive thread when KeepConnectionActive is on (after a
    // successful connect), unless locking is switched off: then nothing
    // would keep its query apart from the application's calls.  0, or 1
    // with the thread error posted.
    int startKeepAlive();
    // dummyQueryForIdleTimeout through the statement layer's idle query; 1
    // (dead) without a statement layer.
    int triggerLightWeightQueryAfterTimeout() override;
    // Asks the thread to stop, wakes it from its sleep and joins it.
    void stopKeepAlive();
    // The time of the last successful exchange with the server.
    void noteActivity();
    static void* KeepActiveThreadFunction(void* connection);
    KoThread keepAliveThread;
    // 1 while the thread's body runs (the thread object stays "running"
    // until it is joined).
    std::atomic<int> keepAliveActive{0};

    // openSslOptions bits that switch a protocol version off: OpenSSL's
    // SSL_OP_NO_* values (SSLv2's as OpenSSL 1.0 had it).
    enum : std::uint64_t {
        KO_SSL_NO_SSLV2 = 0x01000000,
        KO_SSL_NO_SSLV3 = 0x02000000,
        KO_SSL_NO_TLSV1 = 0x04000000,
        KO_SSL_NO_TLSV1_2 = 0x08000000,
        KO_SSL_NO_TLSV1_1 = 0x10000000,
        KO_SSL_NO_TLSV1_3 = 0x20000000,
        KO_SSL_NO_PROTOCOLS = 0x3F000000
    };
    std::atomic<unsigned char> locksDisabled{0};

    BaseEnv* env;
    BaseStubConnection* stub = nullptr;
    // ---- the handle lists ----

    // The statements and explicit descriptors of the connection, walked
    // under the handle's connectionLock (the lock of the connection's calls,
    // which the caller holds: its call's entrance or a KoCallLockGuard).
    const KoList& statementList() const { return statements; }
    const KoList& descriptorList() const { return descriptors; }
    // Their changes, under the same lock: a statement or descriptor made
    // (joins) and freed (leaves; nothing when it is not on the list), and a
    // failover's move of one to the new connection.
    void joinStatement(KoNode* statement) { statements.append(statement); }
    void leaveStatement(KoNode* statement)
    {
        if (statements.contains(statement))
            statements.unlink(statement);
    }
    void joinDescriptor(KoNode* descriptor) { descriptors.append(descriptor); }
    void leaveDescriptor(KoNode* descriptor)
    {
        if (descriptors.contains(descriptor))
            descriptors.unlink(descriptor);
    }
    static void moveStatement(BaseConnection* from, BaseConnection* to, KoNode* statement)
    {
        from->leaveStatement(statement);
        to->joinStatement(statement);
    }
    // stateFlags bits (sessionstate.h)
    static constexpr unsigned char STATE_CONNECTED = KoSessionState::STATE_CONNECTED;
    static constexpr unsigned char STATE_ANSI_APP = KoSessionState::STATE_ANSI_APP;
    static constexpr unsigned char STATE_IN_TRANSACTION = KoSessionState::STATE_IN_TRANSACTION;
    static constexpr unsigned char STATE_MODIFY_SQL = KoSessionState::STATE_MODIFY_SQL;
    static constexpr unsigned char STATE_NO_QUIET_WINDOW = KoSessionState::STATE_NO_QUIET_WINDOW;
    static constexpr unsigned char STATE_BROWSE_IDLE = KoSessionState::STATE_BROWSE_IDLE;

    // ---- the session (sessionstate.h) ----

    // Read by everybody, inline: the statements' call, fetch and get-data
    // paths read the atomics here without a lock.
    const KoSessionState& sessionState() const { return session_; }
    // The writers outside the connection's own calls; each names its lock.
    // The connect state's bits the option reading, the handle's first
    // connect and a browse set (inside the connection's call: the handle's
    // connectionLock); atomic, bit by bit.
    void setStateBits(unsigned char bits) { session_.stateFlags.fetch_or(bits); }
    void clearStateBits(unsigned char bits) { session_.stateFlags.fetch_and(static_cast<unsigned char>(~bits)); }
    // The failover mode in force: the option reading (the connect, under the
    // call lock) and the pool's take (the pools' lock); atomic.
    void setFailoverMode(std::int32_t mode) { session_.failoverMode.store(mode, std::memory_order_relaxed); }
    // The pooled retry is spent (any statement's call, no lock: atomic) and
    // the configured failover mode is back.
    void clearTakenFromPool() { session_.takenFromPool.store(0, std::memory_order_relaxed); }
    void restoreFailoverMode() { setFailoverMode(settings_.configuredFailoverMode); }
    // The pool's hold of the connection (connpool.cpp, under the pools'
    // lock): taken from the pool (its first failover retried once), kept at
    // a slot, let go.
    void markTakenFromPool()
    {
        session_.takenFromPool.store(1, std::memory_order_relaxed);
        setFailoverMode(1);
    }
    void placeInPool(std::int64_t index, std::int64_t slot)
    {
        session_.pooled = 1;
        session_.poolIndex = index;
        session_.poolSlot = slot;
    }
    void setPooled(unsigned char pooled) { session_.pooled = pooled; }
    // The service forgets a catalog the server did not keep (inside the
    // connection's call: the handle's connectionLock).
    void forgetCurrentCatalog() { session_.currentCatalog.length = 0; }
    // The holder of dtcLock and how deep.
    std::atomic<std::uint64_t> dtcOwner{KO_NO_OWNER_THREAD};
    unsigned dtcDepth = 0;

    // What the connect read (settings_): written by the connect only.
    const KoConnectionSettings& settings() const { return settings_; }

    // The service's own key reading, inside its connect hook, replaces an
    // option's value: a number, or 8-bit text (taken over, ramFreeC).
    void setOptionNumber(KoOptionId id, std::int64_t number) { settings_.options[id].number = number; }
    void setOptionText8(KoOptionId id, char* text);

    // ---- the login, read through the methods above ----

    // The host a server of the failover list gives the attempt being set up
    // (its first attribute; not owned).  Null: the data source's own host.
    const KoWChar* failoverHostOfAttempt() const { return failoverHost; }
    // The host the driver's option reading chose for this attempt (not
    // owned; null when the driver names none).
    void setAttemptHost(const KoWChar* host) { attemptHost = host; }

    // ---- what the service asks of the failover ----

    // A lost link starts a failover (FailoverMode not 0).
    bool failsOver() const { return session_.failoverMode.load(std::memory_order_relaxed) != 0; }
    // The open transaction may have written: it is lost with its session
    // (true without a handle, which keeps no failover marks).
    bool transactionMayHaveWritten() const { return stub == nullptr || stub->failover.transactionWrote != 0; }

protected:
    // The service's declarations, made in its constructor.
    KoConnDeclarations& declare() { return settings_.declarations; }
    void declareThreadingMode(KoThreadingMode mode) { settings_.threadingMode = mode; }

private:
    friend struct ConnAccess;  // the tests' reach into the private state
    friend struct KoConnectWriter;  // the connect's steps outside the class
    friend class KoCallLockGuard;
    KoConnectionSettings settings_;
    // The application's wide code page (KO_ATTR_APP_WCHAR_TYPE): the one
    // setting a connected connection changes.
    void setWideCodePage(std::int64_t page);
    // The login: kept enciphered, read through getUserIDW/modify and
    // hasUserId/hasPassword.
    KoMemoryBuffer userId;
    KoMemoryBuffer password;
    unsigned char userIdFromIni = 0;
    unsigned char passwordFromIni = 0;
    unsigned char scrambleKeyLetters[16] = {};
    // TLS settings the service client hands over (setHostNameInCert ...).
    unsigned char* hostNameInCert = nullptr;
    unsigned char* trustStore = nullptr;
    unsigned char* trustStorePassword = nullptr;
    // The application's connection string during SQLDriverConnectW (not owned).
    const KoWChar* driverConnectText = nullptr;
    std::int64_t driverConnectTextLength = 0;
    const KoWChar* failoverHost = nullptr;
    const KoWChar* attemptHost = nullptr;
    // The protocol versions the next try switches off (retryOtherCPV).
    std::uint64_t nextTryOpenSslOptions = 0;
    // The connection-level call lock without the rest of the entrance
    // (through KoCallLockGuard): it also guards the statement and
    // descriptor lists, which calls on the connection walk.  A thread that
    // holds it already only counts a level.  file and line name the site
    // for the rank check's reports.
    void enterCallLock(const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // enterCallLock without waiting: false (nothing taken) while another
    // thread holds the lock.
    bool tryEnterCallLock();
    void leaveCallLock();
    // Held from an XA enlistment to its end when the driver asks for it
    // (the enlistment attribute and the connection's end).
    KoSemaphore xaConnectionMutex;
    // The distributed-transaction lock of an enlisted connection's calls
    // (declarations.dtcLock): dtcStandardEntrance and dtcStandardExit.
    KoHandleLock dtcLock{KoLockRank::Dtc, "BaseConnection::dtcLock", 1};
    KoHandleHold dtcHold_;  // touched by dtcOwner only
    // The lock the outermost entrance took, its holder and the depth of the
    // holder's nested calls: a nested entrance neither takes it again nor
    // lets the inner exit release it.  heldCall_ and heldDepth_ are touched
    // only by the holder.
    KoHandleHold heldCall_;
    int heldDepth_ = 0;
    std::atomic<std::uint64_t> lockHolder_{KO_NO_OWNER_THREAD};

public:
    // ---- connect and disconnect (connect.cpp) ----

    // Logon through the hooks and the post-connect capabilities; 0 when
    // connected, 1 with the errors posted.
    int finishConnect();
    // The connection string's QueryTimeout as the statements' default, at
    // the connect and again whenever the pool wipes the defaults; 0, or 1
    // with the error posted.
    int seedQueryTimeout();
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
    // Points the connection at server index of the list: a fresh option
    // reading with the server's attributes in place of the string's.  0, or
    // 1 with the error posted.
    int configureForServer(const KoFailoverServerList& servers, const KoFailoverAttrs& attrs,
                           KoSize index, KoValueParserW* parser);
    // The servers a connect may try: the configured one first (without the
    // string's HostName, which names a server of its own, added last), then
    // the list's; *listText gets the list the messages name, null when there
    // is no second server.  0, or 1 with the error posted.
    int readServerList(const KoWChar* alternateServers, const KoFailoverAttrs& attrs, KoValueParserW* parser,
                       KoFailoverServerList& servers, KoWChar** listText);
    // The servers a connect with alternates reached: the list text (UTF-16
    // copy), the reached server as "Name=value:..." and, with
    // ServerNameBehavior 1, as "Name=value;..." (UTF-16).  Null without a list.
    // Success steps of a connect on server index (afterFirstTry: not try 0 of
    // pass 0, which the warning that names the server needs); 0, or 1 after
    // the memory error.
    int connectedTo(const KoFailoverServerList& servers, const KoFailoverAttrs& attrs, KoSize index,
                    bool afterFirstTry, KoValueParserW* parser, const KoWChar* alternateServers);
    // ---- pooling (connect.cpp) ----
    // Attributes set on this connection move to the handle, which applies
    // them again at its next connect.
    void copySavedOptionsToStub();
    // Before the pool keeps it (statements already gone, inside the call's
    // brackets): autocommit, isolation, catalog, access mode, time-outs and
    // statement defaults back to those of a fresh connect; 0, or 1 with the
    // error posted.
    int resetToPooled();
    // ConnectionReset: the session put back to its defaults on the service
    // too before the pool hands the connection out; 0, or 1 with the error
    // posted (connhooks.h).
    int doConnectionReset() override;

    // "DSN=...;UID=...;PWD=..." of the connect made, the secrets in clear
    // (the caller wipes out); 0, or 1 with the error posted.
    int buildLogonString(KoStringW* out);

    // The escape writer SQLNativeSqlW expands with (connnative.cpp): the
    // connection itself, with the framework's hooks unless a driver
    // overrides them.
    BaseEscapeConnection* escapeWriter() override;
    // The 8-bit escape hook's code page: the connection's application code
    // page, unless a driver supplies another.  Statements only read it: an
    // expansion converts with converters of its own (callHook, escape.cpp).
    KoConvertContext* escapeConvertContext() override { return &escapeCodePage; }
    KoConnectionCodePage escapeCodePage{*this};

    // ---- browse connect (connbrowse.cpp) ----

    // Connects with the attributes a browse gathered (a connection string
    // and its parser): options, the driver's keys, the logon and what follows
    // it.  0 connected, or 1 with the errors posted.  A driver that offers no
    // browse connect refuses here (and in modifyBrowse).
    int processBrowseW(const KoWChar* text, KoSize length, KoValueParserW* attributes) override;
    // Ends a running browse, wiping what it gathered.
    void endBrowse();
    // Null while no browse runs.
    KoBrowseState* browseState = nullptr;

    // ---- information (conninfo.cpp) ----

    int getInfo(std::uint16_t infoType, KoInfoAnswer* answer);
    // The first character of a text answer (0 for an empty or non-text
    // answer) into *out.  0, or 1 with the error of getInfo posted.
    int getCharInfo(std::uint16_t infoType, KoWChar* out);
    // The driver's static-cursor capability combined with AllowDiskCaching.
    bool staticCursorFlag() const;
    // File name of the driver library (SQL_DRIVER_NAME); replaceable so
    // that a service connection can name its own library.
    virtual void getDllName(KoWChar* buffer, unsigned long size);
    // The same into a buffer of 130 units.
    virtual void getDllName(KoWChar* buffer) { getDllName(buffer, 130); }

    // ---- connection attributes (connattr.cpp) ----

    virtual int connectAttrCanBeSetNow(unsigned connected, std::int32_t attribute);
    int reallySetConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length);
    int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) override;
    int getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                         std::int32_t* stringLength) override;
    // Whether a statement attribute may be set, on the connection and on
    // each statement, and its limit (0: none).  Posts nothing.
    int getStmtCanDo(std::int32_t attribute, std::uint64_t* limit);
    // The capability mask of a cursor type (SQL_ATTR_CURSOR_TYPE; any
    // other value reads as forward only).  Posts nothing.
    std::uint64_t getCursorCapabilities(std::uint64_t cursorType) const;
    // SQL_SCROLL_OPTIONS (44) and SQL_SCROLL_CONCURRENCY (43) as the
    // connection answers them.  0, or 1 with the error posted.
    int getScrollOptions(std::uint64_t* bits);
    int getScrollConcurrency(std::uint64_t* bits);
    // The concurrencies (SQL_SCCO bits) a cursor type offers: its attributes 2
    // once connected, SQL_SCROLL_CONCURRENCY before.  0, or 1 with the error.
    int getTypeConcurrency(std::uint64_t cursorType, std::uint64_t* bits);
    // What a statement is granted for the cursor type and concurrency asked:
    // each kept when offered (the concurrency by the granted type), else the
    // next one down; *changed when either was replaced.  0, or 1 with the error.
    int grantCursor(std::uint64_t* cursorType, std::uint64_t* concurrency, bool* changed);
    // A static cursor asked for where none is offered becomes a keyset
    // cursor (STATICTOKEYSET, or the driver's declaration).
    bool staticToKeyset() const;
    // The mapping setting of SQL_C_DEFAULT: 1 when the application is an
    // ANSI one (SQL_ATTR_ANSI_APP, or WORKAROUNDS 0x01000000), so that wide
    // SQL types default to SQL_C_CHAR.
    int ansiMapping() const
    {
        return (session_.stateFlags & STATE_ANSI_APP) != 0 || (settings_.workarounds & KO_WA1_ANSI_APPLICATION) != 0 ? 1 : 0;
    }
    int applyStubSavedConnectOptions();
    // Applies one buffered attribute, reading an 8-bit copy in the
    // application code page first; 0, or 1 with the error posted.
    int applyBufferedAttr(const BaseBufferedAttr* attr);
    // 8-bit text of the application code page (bytes long) as a new
    // terminated UTF-16 copy (ramFreeC), *outBytes its length in bytes.
    // 0, or 1 with the error posted.
    int widenAppText(const char* text, std::int32_t bytes, KoWChar** out, std::int32_t* outBytes);
    int applySavedConnectOptions();
    // Statement attribute given on the connection: checked, substituted and
    // kept as the default of new statements.
    int setStmtDefault(std::int32_t attribute, std::uint64_t value);
    // The default kept for a statement attribute; false when none was set.
    bool getStmtDefault(std::int32_t attribute, std::uint64_t* value) const;

    // The history (eventHistory) is reached through KoHistoryGuard::history
    // or through these operations, which take the lock themselves.
    // Appends an event (a string value of length bytes is copied when
    // text is set); null after the memory error.
    BaseBufferedEvent* addEventEntry(std::int32_t kind, std::int32_t id, std::uint64_t data, std::int32_t length,
                                     const void* text, void* owner);
    // Deletes every event of the statement from this history.
    void removeStmtHistory(void* statement);
    // Removes the event of kind, id and owner, if one is recorded: a new
    // setting of the same attribute replaces it.
    void dropEarlierEvent(std::int32_t kind, std::int32_t id, const void* owner);
    // Deletes every event of the history.
    void deleteEventHistory();
    // The connect event recorded anew here; 0, or 1 after the memory error.
    int replayConnEvent(const BaseBufferedEvent* event);
    // The attribute set here (kept for the connect when it cannot be set
    // yet) and recorded anew; a refusal is dropped with its records.  0.
    int replayConnAttr(const BaseBufferedEvent* event);
    using StmtDefault = KoSessionState::StmtDefault;

    // ---- what the connect found out (serverprofile.h) ----

    // Read by everybody; written by the connection's own connect, logon
    // steps and reset.
    const KoServerProfile& profile() const { return profile_; }
    // The cursor types and concurrencies the masks offer, after the logon.
    int makeOffers();
    // A driver's information table (its constructor), answered ahead of the
    // framework's; runTimeInfo: every number asked from getAskedForInfo.
    void useInfoTable(const BaseInfoType* chain) { profile_.infoChain = chain; }
    void askInfoAtRunTime() { profile_.runTimeInfo = 1; }
    // The OpenSSL mode the OpenSSLMode option gives (its reading, connproc.cpp).
    void useOpenSslMode(std::uint32_t mode) { profile_.openSslMode = mode; }

private:
    friend class KoHistoryGuard;
    KoServerProfile profile_;
    KoSessionState session_;
    // Calls in flight on the statements and descriptors (enterHandleCall).
    std::atomic<int> handleCallsInFlight{0};
    // Under the handle's connectionLock (statementList).
    KoList statements;
    KoList descriptors;
    // Connection attributes, the connect, statement attributes and states
    // (BaseBufferedEvent), in the order recorded.  Statements write it:
    // under historyLock of the handle (KoHistoryGuard).
    KoDList eventHistory;
};

// The history of c, a connection of the guard's handle: the one way to it
// outside the connection's own operations.  A test build stops when c is on
// another handle than the one whose lock the guard holds.
inline KoDList& KoHistoryGuard::history(BaseConnection* c) const
{
#if !defined(NDEBUG)
    if (c->stub != handle_)
        koHistoryOfOtherHandle();
#endif
    return c->eventHistory;
}

__attribute__((always_inline)) inline KoHandleLock* koCallLock(const BaseConnection* c, KoCallOf who, KoHandleLock* own,
                                                               const BaseEnv* env)
{
    if (who == KoCallOf::Handle)
        return getDriverLock(env != nullptr ? env->_OdbcDriverNumber : -1);
    BaseStubConnection* const stub = c->stub;
    KoHandleLock* const handleLock = stub == nullptr ? nullptr : &stub->connectionLock;
    // The default mode, inline on every call: the handle's lock.
    if (c->settings().threadingMode == THREADPERCONNECTION && c->locksDisabled == 0 && handleLock != nullptr)
        return handleLock;
    if (who == KoCallOf::Connection && (c->settings().threadingMode == THREADSAFE || c->locksDisabled != 0))
        return handleLock;
    KoHandleLock* modeLock = nullptr;
    if (c->locksDisabled == 0) {
        if (c->settings().threadingMode == THREADPERCONNECTION)
            modeLock = handleLock;
        else if (c->settings().threadingMode == THREADPERDRIVER)
            modeLock = getDriverLock(c->env != nullptr ? c->env->_OdbcDriverNumber : -1);
    }
    if (modeLock != nullptr || who == KoCallOf::Connection)
        return modeLock;
    return own;
}

// The call lock a statement call's exit holds (the lock its entrance took,
// koCallLock) lent, for the span of a scope, to the connection steps its
// failover runs on the same thread: the replay, the new connection's
// connect and the handle's records take the connection's call lock through
// BaseConnection::enterCallLock, which finds this one held and takes it no
// more.  Any other lock is taken as before; a site that takes the lent lock
// itself (a door) stops a test build as a lock taken twice.
class KoCallLockLent {
public:
    explicit KoCallLockLent(const KoHandleLock* lock);
    ~KoCallLockLent();
    KoCallLockLent(const KoCallLockLent&) = delete;
    KoCallLockLent& operator=(const KoCallLockLent&) = delete;
    // The lock lent to this thread, or null.
    static const KoHandleLock* current();

private:
    const KoHandleLock* before_;
};

// The connection-level call lock for a scope (BaseConnection::enterCallLock:
// counted, so that a thread that holds it passes it): the guard of the
// statement and descriptor lists and of the steps the connection's calls
// share.  The trying form takes it only when no other thread holds it.
class KoCallLockGuard {
public:
    explicit KoCallLockGuard(BaseConnection* c, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : c_(c)
    {
        if (c_ != nullptr)
            c_->enterCallLock(file, line);
    }
    enum class Trying { Only };
    KoCallLockGuard(BaseConnection* c, Trying) : c_(c != nullptr && c->tryEnterCallLock() ? c : nullptr) {}
    ~KoCallLockGuard() { release(); }
    void release()
    {
        if (c_ != nullptr) {
            c_->leaveCallLock();
            c_ = nullptr;
        }
    }
    bool holds() const { return c_ != nullptr; }
    KoCallLockGuard(const KoCallLockGuard&) = delete;
    KoCallLockGuard& operator=(const KoCallLockGuard&) = delete;

private:
    BaseConnection* c_;
};

// The lock the handle's calls take, for a read of its diagnostics: the
// current connection object's call lock, or the handle's own brackets'
// before there is one.  The rank check names the guard's site.
class KoHandleCallGuard {
public:
    explicit KoHandleCallGuard(BaseStubConnection* stub, const char* file = __builtin_FILE(),
                               int line = __builtin_LINE())
        : KoHandleCallGuard(stub, stub->getCurrentConnection(), file, line)
    {
    }
    KoHandleCallGuard(const KoHandleCallGuard&) = delete;
    KoHandleCallGuard& operator=(const KoHandleCallGuard&) = delete;

private:
    KoHandleCallGuard(BaseStubConnection* stub, BaseConnection* c, const char* file, int line)
        : connection_(c, file, line),
          driver_(c == nullptr ? koCallLock(nullptr, KoCallOf::Handle, nullptr, stub->getEnv()) : nullptr, file, line)
    {
    }
    KoCallLockGuard connection_;
    KoHandleHold driver_;
};
