// The hooks a service connection overrides, with the framework's defaults.
//
// Every hook runs inside the connection's entrance and exit (the calling
// thread's current error list is the handle's).  "Posts" names what a hook
// may leave on that list; a hook that returns failure has always posted.
// Unless a hook says otherwise it leaves the connection as it found it.
// A default marked "BaseConnection's" needs the connection's fields: it is
// pure here and written there; the rest are written in connhooks.cpp.
#pragma once

#include <sql.h>

#include <cstdint>

#include "core/kotypes.h"

class BaseEscapeConnection;
class BaseStatement;
class KoValueParser;
class KoValueParserW;
struct KoBrowseState;
struct KoSetupInfoW;

class BaseConnectionHooks {
public:
    virtual ~BaseConnectionHooks() = default;

    // ---- statements and exit ----

    // A new statement of the driver's own class for this connection into
    // *out; the caller completes it (its initialize) and frees it when that
    // fails.  0, or 1 with the memory error posted.  Pure: a driver must
    // supply it.
    virtual int allocStatement(BaseStatement** out) = 0;
    // Called near the end of every exit of the connection, with the call's
    // records posted and before another call on the handle may start; may
    // rewrite them.  Non-zero turns the call's result into SQL_ERROR.
    // Default: 0.
    virtual int driverStandardExit() { return 0; }

    // ---- transactions ----

    // Ends the open transaction on the server.  completionType 0 commits, 1
    // rolls back.  0 done; 1 failed (the caller keeps the transaction open);
    // 2 failed after the request left, its outcome unknown (08007 posted):
    // the caller ends the transaction all the same.  Default: posts HY000
    // (no transactions without a driver), returns 1.
    virtual int endTransaction(short completionType);
    // Opens a transaction on the server before work that needs one.  0
    // done (the caller marks the transaction open); 1 failed with a record.
    // Default: nothing to do, 0.
    virtual int startTransaction() { return 0; }
    // SQLEndTran's work: ends the open transaction through endTransaction
    // (none open, or autocommit: nothing to do), then treats every statement
    // of the connection by the cursor behaviour of that ending.  0 done; 1
    // with the driver's records (the transaction stays open, statements
    // untouched; an end whose outcome is unknown ends it all the same) or
    // when a statement's reset failed (the others are still treated); 3
    // failed with a record that says the transaction's work is lost (a
    // commit refused after its session was lost), which a failover at the
    // call's exit keeps beside its notice.  BaseConnection's.
    virtual int endTran(SQLSMALLINT completionType) = 0;
    // Cursor behaviour of a commit (completionType 0) or rollback, as
    // information types 23 and 24 answer it: 0 delete, 1 close, 2 preserve.
    // 0, or 1 with the error posted.  BaseConnection's: asks its information.
    virtual int transactionCursorBehaviour(SQLSMALLINT completionType, unsigned short* behaviour) = 0;

    // ---- connect ----

    // Reads the service's own options from the parsed string (same lookup as
    // the generic options) and prepares the logon.  0, or 1 with the error.
    // Default: posts HY000, returns 1 (a driver must supply it).
    virtual int connectInitW(void* parser);
    // The same for a driver without UTF-16 hooks, on the 8-bit copy of the
    // parsed string (KoValueParser, null for SQLConnectW).  Default: posts
    // HY000, returns 1.
    virtual int connectInit(void* parser);
    // The driver's own dialog before the options are read: window and
    // completion as the application gave them, the parsed string (UTF-16,
    // or the 8-bit copy for the twin); *cancelled (when given) non-zero
    // when the user cancelled, which ends the connect with SQL_NO_DATA.
    // SQLConnectW calls it with no window, completion 0 and no cancelled
    // or parser.  0, or 1 with the error posted.  Default: *cancelled 0, 0.
    virtual int initDriverValueParserW(void* window, unsigned short completion, int* cancelled,
                                       KoValueParserW* parser);
    virtual int initDriverValueParser(void* window, unsigned short completion, int* cancelled,
                                      KoValueParser* parser);
    // One logon attempt of a driver connect with its completion mode and
    // parsed string (null for SQLConnectW).  BaseConnection's: a prompt is
    // refused with 6013 (no dialogs), anything else logs on through
    // finishConnect.  0 connected, or 1 with the error.
    virtual int connectLogonDialogStartW(void* window, unsigned short completion, void* parser);
    // Its twin for a driver without UTF-16 hooks, on the 8-bit copy.  The
    // framework offers no 8-bit logon: default posts HY000, returns 1.
    virtual int connectLogonDialogStart(void* window, unsigned short completion, void* parser);
    // Logs on to the service with the options read; 0, or 1 with the error.
    // Default: posts HY000, returns 1 (a driver must supply it).
    virtual int connectLogon();
    // Logs off and frees the session (disconnect, failed connect, failover).
    // 0, or 1 with the error posted.  Pure: a driver must supply it.
    virtual int setToAllocatedState() = 0;
    // The same with the reason (2: a failover reconnect).  Default: calls
    // setToAllocatedState (the reason is not passed).
    virtual int setToAllocatedStateWithReason(int) { return setToAllocatedState(); }
    // Connects with what a browse gathered: the connection string text
    // (length units) and its parser.  1 with the errors posted when the
    // options or connectInitW fail; 0 otherwise, connected, or not with the
    // logon's records posted (the browse turns them into warnings).  Both
    // end the browse.  BaseConnection's: the options, connectInitW, then
    // the logon and what follows it.
    virtual int processBrowseW(const KoWChar* text, KoSize length, KoValueParserW* attributes) = 0;
    // The same for a driver without UTF-16 hooks, on an 8-bit parser.  The
    // framework offers no 8-bit browse: default posts HY000 " processBrowse"
    // and returns 1.
    virtual int processBrowse(KoValueParser* attributes);
    // Asked by a browse for a mandatory key of the next step that has no
    // value anywhere: entry `index` of the setup table, the call's input and
    // what the browse has kept.  Non-zero: the key counts as satisfied and
    // the step may connect without it.  Default: 0, not satisfied (the key
    // is asked for).
    virtual int validateBrowseParameter(const KoSetupInfoW*, KoValueParserW*, const KoBrowseState*, unsigned)
    {
        return 0;
    }
    // Adjusts the choices offered for a browse keyword.  Default: 0, unchanged.
    virtual int modifyBrowse(const KoWChar*, KoWChar**) { return 0; }
    // Hands the connect parameters to a driver that wants them.  Default: 0.
    virtual int setConnectParams(const char*, const char*, const char*, const char*, const char*, const char*,
                                 const char*)
    {
        return 0;
    }
    // Alternate servers the driver supplies itself; *out untouched.  Default: 0 (none).
    virtual int getAlternateServersFromDriver(unsigned short**) { return 0; }
    // Changes the session's user.  Default: posts HY000 and returns 0 (the
    // caller reads the record: nothing was changed).
    virtual int reauthenticateAsUser(const KoWChar* user);

    // ---- connection attributes ----

    // Stores one connection attribute once the framework has checked the
    // call (SQLSetConnectAttrW, the attributes kept on the handle, a
    // connection reset).  0, or 1 with the error posted (HY092 for an
    // attribute the connection does not take).  BaseConnection's: the
    // framework's attributes and the statement defaults.
    virtual int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) = 0;
    // Answers one connection attribute into value; *stringLength the bytes
    // of a text answer.  0, or 1 with the error posted.  BaseConnection's.
    virtual int getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                                 std::int32_t* stringLength) = 0;

    // ---- information ----

    // Resource text n in UTF-16 (terminated, at most size units): texts of
    // information answers, and of diagnostics when the connection declares
    // wide hooks.  Posts nothing.  Default: the message catalogue's text.
    virtual void getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size);
    // The escape writer SQLNativeSqlW expands with; null: the text goes back
    // as written.  Posts nothing.  BaseConnection's: the connection itself
    // when it is one.
    virtual BaseEscapeConnection* escapeWriter() = 0;

    // Whether function id is offered; *supported set.  Default: 1, result 0.
    virtual int isFunctionSupported(unsigned short id, unsigned short* supported);
    // An information value only the server knows: value is the KoInfoAnswer
    // to fill (type, number or text), type receives its value type.
    // Default: posts HY000, 1.
    virtual int getAskedForInfo(unsigned short id, void* value, short* type);
    // Whether the driver converts C type cType itself.  Default: 0 (no).
    virtual int isBinaryCTypeHandled(short) { return 0; }
    // Whether the driver's statements keep the rows of a forward-only block
    // (the statement hook keepRowsetRow), so that SQLSetPos positions on any
    // of them for SQLGetData.  Default: 0 (no).
    virtual int keepsBlockRows() { return 0; }
    // Column size of a SQL type the server described only by its length.
    virtual std::int64_t deducePrecision(short sqlType, std::int64_t length, const KoWChar* typeName,
                                         int unsignedKind, int binary);
    // Whether a character column of this type is reported as wide.  Default: 1.
    virtual int determineWTypeHandlingForCharType(std::int64_t, const KoWChar*) { return 1; }
    // The SQL data types of the server's type table, as the logon read it:
    // how many, and the one at index.  Posts nothing.  Default: none.
    virtual KoSize typeInfoCount() { return 0; }
    virtual short typeInfoDataType(KoSize) { return 0; }
    // Adds rows of the driver's own to a type-information answer.  Default: none, 0.
    virtual int addOtherGetTypeInfoEntries(void*, short) { return 0; }
    // Rewrites SQL text before the escapes are expanded.  Default: 0, unchanged.
    virtual int preProcessSql(void*) { return 0; }

    // ---- failover, pooling, sockets ----

    // Keywords, short keywords and defaults of the driver's failover options
    // (terminated UTF-16).  Default: the empty text.
    virtual const KoWChar* getFailoverAttributes();
    virtual const KoWChar* getFailoverShortAttributes();
    virtual const KoWChar* getFailoverDefaultValues();
    // Socket buffer sizes; -1 keeps the system's.
    virtual std::int64_t getDefaultSocketSendBufferSize() { return -1; }
    virtual std::int64_t getDefaultSocketReceiveBufferSize() { return -1; }
    // Prepares the connection for the pool / cuts it off.  Default: 0.
    virtual int setToPooledState() { return 0; }
    virtual int killConn() { return 0; }
    // ConnectionReset: the session put back to its defaults, on the service
    // too, before the pool hands the connection out again.  0, or 1 with
    // the error posted: the pool then gives the connection up and makes a
    // new one.  BaseConnection's: the framework's attributes, autocommit,
    // isolation, catalog and statement defaults back to a fresh connect's.
    virtual int doConnectionReset() = 0;
    // The statement the keep-alive thread runs on an idle connection.
    virtual const KoWChar* dummyQueryForIdleTimeout();
    // Runs dummyQueryForIdleTimeout on a statement of its own, from the
    // keep-alive thread (outside any call's brackets; it passes the
    // statement's own entrance).  1 when the connection is dead, which ends
    // the thread.  Default here: 1 (no statements at this level);
    // BaseConnection runs it through the statement layer.
    virtual int triggerLightWeightQueryAfterTimeout() { return 1; }

    // ---- resources ----

    // Registers a resource text; *out its number.  Default: *out 0, posts
    // HY000 with " addResourceString", returns 1.
    virtual int addResourceString(const KoWChar* text, unsigned short* out);

    // ---- distributed transactions (not offered) ----

    // Default: both null, 0.
    virtual int getXaStr(char** a, char** b);
    // Default: posts the feature-not-offered error (HYC00), returns 1.
    virtual int enlistInXa();
    virtual int unEnlistInXa();
};

// "0" followed by ", n" for each n from 1 to 8 whose bit (1 << n) is set in
// mask; out needs 24 bytes.  Returns out.
char* getEMOptionString(unsigned short mask, char* out);
// The names whose flag is set (all with flags null), joined by ", "; a name
// after the first is added only when it fits whole; always terminated.
char* getDefaultCPVStr(char* buffer, unsigned long size, const char* const names[], const std::uint32_t flags[],
                       unsigned count);
