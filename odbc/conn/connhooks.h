// The hooks a service connection overrides, with the framework's defaults.
//
// Every hook runs inside the connection's entrance and exit (the calling
// thread's current error list is the handle's).  "Posts" names what a hook
// may leave on that list; a hook that returns failure has always posted.
// Unless a hook says otherwise it leaves the connection as it found it.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

class BaseConnectionHooks {
public:
    virtual ~BaseConnectionHooks() = default;

    // ---- transactions ----

    // Ends the open transaction on the server.  completionType 0 commits, 1
    // rolls back.  0 done; 1 failed.  Default: posts HY000 (no transactions
    // without a driver), returns 1; the caller keeps the transaction open.
    virtual int endTransaction(short completionType);
    // Opens a transaction on the server before work that needs one.  0
    // done (the caller marks the transaction open); 1 failed with a record.
    // Default: nothing to do, 0.
    virtual int startTransaction() { return 0; }

    // ---- connect ----

    // Reads the service's own options from the parsed string (same lookup as
    // the generic options) and prepares the logon.  0, or 1 with the error.
    // Default: posts HY000, returns 1 (a driver must supply it).
    virtual int connectInitW(void* parser);
    // One logon attempt of a driver connect with its completion mode and
    // parsed string (null for SQLConnectW).  BaseConnection's: a prompt is
    // refused with 6013 (no dialogs), anything else logs on through
    // finishConnect.  0 connected, or 1 with the error.
    virtual int connectLogonDialogStartW(void* window, unsigned short completion, void* parser);
    // Logs on to the service with the options read; 0, or 1 with the error.
    // Default: posts HY000, returns 1 (a driver must supply it).
    virtual int connectLogon();
    // Logs off and frees the session (disconnect, failed connect).  reason 2
    // is a failover reconnect.  Default: nothing to close, 0.
    virtual int setToAllocatedStateWithReason(int) { return 0; }
    // Checks one browse-connect answer.  Default: accepts it, 0.
    virtual int validateBrowseParameter(const KoWChar*, const KoWChar*) { return 0; }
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

    // ---- information ----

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
    // Adds rows of the driver's own to a type-information answer.  Default: none, 0.
    virtual int addOtherGetTypeInfoEntries(void*, short) { return 0; }
    // Rewrites SQL text before the escapes are expanded.  Default: 0, unchanged.
    virtual int preProcessSql(void*) { return 0; }
    // Expands a native escape.  Default: posts HY000, returns 1.
    virtual int expandNativeEscapeW(void* text);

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
