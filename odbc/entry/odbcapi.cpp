// Exported entry points of the driver.  Each one finds the object behind its
// handle (refusing a handle of the wrong kind), calls one operation on it and
// applies the retry rules; the ODBC work is the objects'.
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#pragma GCC visibility pop

#include <sched.h>

#include <cstring>

#include "core/cpconv.h"
#include "core/koarray.h"
#include "core/kolock.h"
#include "core/kotypes.h"
#include "core/koversion.h"
#include "core/perthred.h"
#include "core/strfunc.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connpool.h"
#include "odbc/convert/cpxlate.h"
#include "odbc/entry/dummyenv.h"
#include "odbc/entry/handlecheck.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/failover/connfailover.h"
#include "odbc/stmt/failover/failovercall.h"
#include "platform/koinifil.h"
#include "platform/libmain.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// The common path of the statement calls: tag check, admission on the gate, then the call. The
// call is passed as a lambda so that repeatOnce can run it a second time; it must therefore leave
// its captured arguments as they were.
template <class F>
SQLRETURN onStatement(SQLHSTMT handle, F&& call)
{
    BaseStatement* statement = asStatement(handle);
    if (statement == nullptr)
        return SQL_INVALID_HANDLE;
    // Lives until the function returns, so the statement and its connection stay counted through a
    // repetition as well.
    InCall inCall(statement->callGate, statement->getConnection());
    // A statement that is being dropped answers like a handle that is no statement.
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    return repeatOnce([&] { return call(statement); });
}

// onStatement with one more step: when the connection had just come from the pool, an error may
// mean that it had died there, and pooledRetry can run the call once more. It serves calls such as
// prepare, execute and the catalogue functions.
template <class F>
SQLRETURN onStatementPooled(SQLHSTMT handle, F&& call)
{
    BaseStatement* statement = asStatement(handle);
    if (statement == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(statement->callGate, statement->getConnection());
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // Kept from before the call, because a failover inside it can move the statement to another
    // connection; the comparison below needs the old one.
    BaseConnection* connection = statement->getConnection();
    // Sampled before the call, so that it describes the connection as the call found it.
    const bool fromPool = freshFromPool(connection);
    const SQLRETURN rc = repeatOnce([&] { return call(statement); });
    // True when the call failed and left the statement on another connection. A statement that
    // moved and then succeeded does not count.
    const bool moved = fromPool && rc == SQL_ERROR && statement->getConnection() != connection;
    // Asked with pooledRetry's own view of the move. It captures the statement, which the gate
    // count keeps alive until this function returns.
    auto asks = [statement](bool wasMoved) { return koStatementAsksPooledRetry(statement, wasMoved); };
    return pooledRetry(connection, fromPool, moved, asks, rc, [&] { return call(statement); });
}

// The descriptor's form of onStatement. The count on the connection makes a disconnect from
// another thread fail while the descriptor is in use.
template <class F>
SQLRETURN onDescriptor(SQLHDESC handle, F&& call)
{
    BaseDescriptor* descriptor = asDescriptor(handle);
    if (descriptor == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(descriptor->callGate, descriptor->getConnection());
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    return repeatOnce([&] { return call(descriptor); });
}

// A connection call on a handle that has no connection object yet.
SQLRETURN notConnected(BaseStubConnection* stub, unsigned short functionId)
{
    // addOdbcError names no list, so the entrance on the stub has to come first for the record to
    // land on this handle; the exit then closes the call.
    stub->standardEntrance(functionId);
    addOdbcError(ODBC_08003);
    return stub->standardExit(SQL_ERROR);
}

// Runs call(stub, connection) on the handle's connection, 08003 without
// one.  The handle's connection is read, and the call runs on it, with a
// failover on another thread (which moves the handle under this lock)
// ended and held off: never on the connection a failover replaces.
template <class F>
SQLRETURN withConnection(SQLHDBC handle, unsigned short functionId, F&& call)
{
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    // Counted on the stub's gate alone: which connection is meant is not known before the failover
    // has settled.
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // Must stand before the connection is read. Being declared after inCall, it is also released
    // before it, while the gate count still keeps the stub from being deleted.
    KoFailoverSettled moving(stub);
    BaseConnection* connection = stub->getCurrentConnection();
    if (connection == nullptr)
        return notConnected(stub, functionId);
    return call(stub, connection);
}

// pooled chooses between the plain call and the one with pooledRetry behind it. The lambda may run
// more than once, on the same connection pointer each time.
template <class F>
SQLRETURN onConnection(SQLHDBC handle, unsigned short functionId, bool pooled, F&& call)
{
    return withConnection(handle, functionId, [&](BaseStubConnection* stub, BaseConnection* connection) {
        // Read before the call for the same reason as in onStatementPooled; without pooled the
        // connection is not asked.
        const bool fromPool = pooled && freshFromPool(connection);
        const SQLRETURN rc = repeatOnce([&] { return call(connection); });
        // The question whether to retry is answered from the records on the handle, so it must be
        // put before another call clears them.
        return pooled ? pooledRetry(connection, fromPool, false,
                                    [stub](bool moved) { return asksPooledRetry(stub->getDiagnostics(), moved); },
                                    rc, [&] { return call(connection); })
                      : rc;
    });
}

// A bulk call on the handle's connection (never repeated), after the
// connection's entrance for functionId when entered (else the call enters
// itself).
template <class F>
SQLRETURN onBulkConnection(SQLHDBC handle, unsigned short functionId, bool entered, F&& call)
{
    return withConnection(handle, functionId, [&](BaseStubConnection*, BaseConnection* connection) -> SQLRETURN {
        // A failed entrance still needs its exit, which also settles the return code. After a good
        // one the call runs with the entrance open: the LoadTableFromFile exports close it
        // themselves with standardExit.
        if (entered && connection->standardEntrance(functionId) != 0)
            return connection->standardExit(SQL_ERROR);
        return call(connection);
    });
}

// Makes sure the handle has a connection object (made by the environment at
// the first connect); 0, or -1 with the reason on the handle's list.
SQLRETURN attachConnection(BaseStubConnection* stub, unsigned short functionId)
{
    // Makes the function harmless to repeat: a handle that has its connection is left as it is,
    // with no entrance made on it.
    if (stub->getCurrentConnection() != nullptr)
        return SQL_SUCCESS;
    stub->standardEntrance(functionId);
    BaseConnection* connection = nullptr;
    // The order of the two conditions matters: initConn sees a connection that was made and
    // initialized. Until initConn returns 0 the object belongs to this function.
    if (stub->getEnv()->allocNewComnConnection(&connection, 0) != 0 || stub->initConn(connection) != 0) {
        // After a failed allocation the pointer is null and the delete does nothing; after a
        // failed initConn it removes the object that was not taken over.
        delete connection;
        return stub->standardExit(SQL_ERROR);
    }
    return stub->standardExit(SQL_SUCCESS);
}

// Reads the diagnostics of a handle of the given type with read(list, env),
// under the lock the handle's calls take: another thread's call clears them
// at its entrance.  unknownType for a type the driver does not know.
template <class F>
SQLRETURN readDiagnostics(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN unknownType, F&& read)
{
    // None of the cases makes an entrance on the handle, since that would clear the records that
    // are to be read. env goes to read as well, because it decides whether ODBC 2 states are
    // wanted.
    switch (type) {
    case SQL_HANDLE_ENV: {
        BaseEnv* e = asEnv(handle);
        if (e == nullptr)
            return SQL_INVALID_HANDLE;
        // The environment's list has a lock of its own; the other handle types use the guard of
        // their calls.
        KoHandleHold hold(&e->listLock());
        return read(e->getDiagnostics(), e);
    }
    case SQL_HANDLE_DBC: {
        BaseStubConnection* stub = asStub(handle);
        if (stub == nullptr)
            return SQL_INVALID_HANDLE;
        InCall inCall(stub->callGate);
        if (!inCall.admitted())
            return SQL_INVALID_HANDLE;
        // The records of the handle's last call: a failover under way keeps
        // them aside until it ends.
        KoFailoverSettled moving(stub);
        // Taken after the failover has ended, so the list read below is the one the handle keeps.
        KoHandleCallGuard calls(stub);
        return read(stub->getDiagnostics(), stub->getEnv());
    }
    case SQL_HANDLE_STMT: {
        BaseStatement* statement = asStatement(handle);
        if (statement == nullptr)
            return SQL_INVALID_HANDLE;
        InCall inCall(statement->callGate, statement->getConnection());
        if (!inCall.admitted())
            return SQL_INVALID_HANDLE;
        // Held until read returns: another thread's next call on this statement waits before it
        // can clear the list.
        KoStatementCallGuard calls(statement);
        return read(statement->getDiagnostics(), statement->getConnection()->env);
    }
    case SQL_HANDLE_DESC: {
        BaseDescriptor* descriptor = asDescriptor(handle);
        if (descriptor == nullptr)
            return SQL_INVALID_HANDLE;
        InCall inCall(descriptor->callGate, descriptor->getConnection());
        if (!inCall.admitted())
            return SQL_INVALID_HANDLE;
        KoDescriptorCallGuard calls(descriptor);
        return read(descriptor->getDiagnostics(), descriptor->getConnection()->env);
    }
    default:
        // The two readers differ here: SQLGetDiagRecW asks for SQL_ERROR, SQLGetDiagFieldW for
        // SQL_INVALID_HANDLE.
        return unknownType;
    }
}

SQLRETURN allocEnvironment(SQLHANDLE* output)
{
    // 0 is the failure here, unlike the initialize calls below, where 0 is success. On success the
    // matching mdsPerTaskTerm runs when the environment is freed.
    if (mdsPerTaskInit() == 0)
        return SQL_ERROR;
    // What is posted while the environment is built has no handle to be read from.
    BaseErrorList scratch;
    // The list is a local, so the keeper must give it up before this function returns; that is why
    // the paths below all meet at one exit.
    KoErrorKeeper::setErrorList(&scratch);
    SQLRETURN rc = SQL_ERROR;
    auto* env = new DummyEnv(KO_DRIVER_NUMBER);
    if (env != nullptr) {
        // Comes before initialize, so that resource texts are there for it. The reference taken is
        // given back on failure, and otherwise by SQLFreeHandle of the environment.
        bosLoadResourceDLL(BKOHINSTDLL, 0, &BKOHINST, &BKOHINSTREF);
        if (env->initialize() != 0) {
            delete env;
            bosFreeResourceDLL(&BKOHINST, &BKOHINSTREF);
        } else {
            *output = env;
            // The handle is published once the environment is complete; a failure leaves the
            // output at the null that SQLAllocHandle stored.
            rc = SQL_SUCCESS;
        }
    }
    KoErrorKeeper::giveUpErrorList();
    return rc;
}

// Makes the handle without a connection object; attachConnection adds that at the first connect.
// Errors are reported on the environment, the one handle the application has at this point.
SQLRETURN allocConnectionHandle(SQLHANDLE input, SQLHANDLE* output)
{
    BaseEnv* env = asEnv(input);
    if (env == nullptr)
        return SQL_INVALID_HANDLE;
    // Starts the call on the environment's list, so that the test for an existing error below
    // speaks of this call.
    env->standardEntrance(SQL_API_SQLALLOCHANDLE);
    if (output == nullptr) {
        addOdbcError(ODBC_HY009);
        return env->standardExit(SQL_ERROR);
    }
    auto* stub = new BaseStubConnection(env);
    // A constructor returns no code, so the list is asked whether it posted anything.
    if (stub != nullptr && env->getDiagnostics()->isExistingError()) {
        // Something on the way failed (the record says what): no half-made handle.
        delete stub;
        // Sends the failed case through the same exit as an allocation that gave nothing.
        stub = nullptr;
    }
    if (stub == nullptr)
        return env->standardExit(SQL_ERROR);
    *output = stub;
    return env->standardExit(SQL_SUCCESS);
}

// A failover on another thread moves the connection's statements and
// descriptors to a new connection: the new one waits for it to end and
// joins the connection the handle ends on, never the lost one.
template <class Make>
SQLRETURN allocOnConnection(SQLHANDLE input, SQLHANDLE* output, Make&& make)
{
    // Shared by statements and descriptors: make builds the object, and everything around it is
    // done here. The handle is published after the error check, so the application does not see an
    // object that is deleted again.
    return withConnection(input, SQL_API_SQLALLOCHANDLE, [&](BaseStubConnection*, BaseConnection* connection) {
        SQLRETURN rc = SQL_ERROR;
        // When the entrance fails, rc is still SQL_ERROR and the exit below carries the reason
        // out.
        if (connection->standardEntrance(SQL_API_SQLALLOCHANDLE) == 0) {
            if (output == nullptr)
                addOdbcError(ODBC_HY009);
            else if (KoNode* object = make(connection)) {
                // make can return an object and still have posted an error while building it.
                if (connection->getDiagnostics()->isExistingError()) {
                    delete object;  // a failure on the way: no half-made handle
                } else {
                    *output = object;
                    rc = SQL_SUCCESS;
                }
            }
        }
        // Runs for success and failure alike, and its result replaces rc.
        rc = connection->standardExit(rc);
        // KO_RC_REPEAT is the driver's private code and must not reach the application. The
        // allocation is not run again, so the repeat request becomes an error.
        return rc == KO_RC_REPEAT ? SQL_ERROR : rc;
    });
}

// ---- the message conversions of the bulk diagnostics ----

// An 8-bit argument in the connection's code page as UTF-16 (null stays null).
int widenArgument(const SQLCHAR* text, long codePage, KoStringW& out)
{
    // 0 with out left unset: wideOrNull looks at the original pointer later, so an absent argument
    // is not confused with an empty one.
    if (text == nullptr)
        return 0;
    return out.initialize(text, strLen(text), codePage);
}

// A terminated argument in the connection's wide code page (units of 2, or
// 4 for UTF-32) as UTF-16 (null stays null).
int widenWideArgument(const SQLWCHAR* text, std::int64_t codePage, KoStringW& out)
{
    // Same convention for null as widenArgument; the difference is that the end of the text has to
    // be found in units of the code page.
    if (text == nullptr)
        return 0;
    // Counts on the UTF-32 page numbers lying together between these two constants.
    const KoSize unit = codePage >= KO_PAGE_UTF32 && codePage <= KO_PAGE_UTF32LE ? 4 : 2;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    KoSize n = 0;
    // A unit ends the text when all its bytes are zero. A big-endian UTF-16 "A" is 00 41: its
    // first byte is zero and its second is not, so the scan goes on. In UTF-32 the test covers 4
    // bytes, since two zero bytes occur inside ordinary characters.
    for (;; n += unit) {
        bool zero = true;
        for (KoSize i = 0; i < unit; ++i)
            zero = zero && bytes[n + i] == 0;
        if (zero)
            break;
    }
    // n is the length in bytes, without the terminator: one UTF-16 letter gives 2, one UTF-32
    // letter gives 4.
    return out.initialize(bytes, n, static_cast<long>(codePage));
}

// Decided by the original pointer and not by the converted text, so the loader can still tell "not
// given" from an empty string. The result points into converted, which must outlive its use.
const SQLWCHAR* wideOrNull(const SQLWCHAR* original, const KoStringW& converted)
{
    return original != nullptr ? converted.data : nullptr;
}

// The same for the 8-bit arguments of LoadTableFromFile.
const SQLWCHAR* wideOrNull(const SQLCHAR* original, const KoStringW& converted)
{
    return original != nullptr ? converted.data : nullptr;
}

// Needs the failover settled and the handle's calls held off, as bulkDiagnostics arranges.
// sqlState and messageText are untyped because the narrow and the wide export share this code;
// wide says which they are.
SQLRETURN bulkDiagnosticsLocked(BaseStubConnection* stub, SQLSMALLINT recNumber, void* sqlState,
                                SQLINTEGER* nativeError, void* messageText, SQLSMALLINT bufferLength,
                                SQLSMALLINT* textLength, bool wide);

SQLRETURN bulkDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, void* sqlState,
                          SQLINTEGER* nativeError, void* messageText, SQLSMALLINT bufferLength,
                          SQLSMALLINT* textLength, bool wide)
{
    // The bulk calls run on connection handles, so their records are on no other kind.
    if (handleType != SQL_HANDLE_DBC)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // The same order as in readDiagnostics: first the failover ends, then the list is locked
    // against other calls.
    KoFailoverSettled moving(stub);
    KoHandleCallGuard calls(stub);
    return bulkDiagnosticsLocked(stub, recNumber, sqlState, nativeError, messageText, bufferLength, textLength, wide);
}

SQLRETURN bulkDiagnosticsLocked(BaseStubConnection* stub, SQLSMALLINT recNumber, void* sqlState,
                                SQLINTEGER* nativeError, void* messageText, SQLSMALLINT bufferLength,
                                SQLSMALLINT* textLength, bool wide)
{
    BaseConnection* connection = stub->getCurrentConnection();
    // Diagnostics can be read before a connect, for instance after a failed one, so there are
    // defaults for a handle without a connection.
    const long wideCodePage = connection != nullptr ? static_cast<long>(connection->settings().wideCodePage) : KO_PAGE_UTF16LE;
    const long appCodePage = connection != nullptr ? static_cast<long>(connection->settings().IANAAppCodePage) : 4;
    BaseEnv* env = stub->getEnv();
    const int odbc2 = env != nullptr && env->isOdbc2();
    BaseErrorList* list = stub->getDiagnostics();
    // The records come as UTF-16LE, so here they go straight into the application's buffer.
    // bufferLength and textLength already count the right units.
    if (wide && wideCodePage == KO_PAGE_UTF16LE) {
        SQLWCHAR scratch[6];
        return list->SQLGetDiagRecW(recNumber, sqlState != nullptr ? static_cast<SQLWCHAR*>(sqlState) : scratch,
                                    nativeError, static_cast<SQLWCHAR*>(messageText), bufferLength, textLength,
                                    odbc2);
    }
    SQLWCHAR state[6];
    // Holds the message between the read and the conversion. A longer message is cut to 2047 units
    // before it is converted.
    SQLWCHAR message[2048];
    SQLSMALLINT length = 0;
    // The ODBC 2 flag is passed as 0 on purpose: the state comes back in its 3.x form and is
    // translated once, further down.
    SQLRETURN rc = list->SQLGetDiagRecW(recNumber, state, nativeError, message, 2048, &length, 0);
    // No such record, or an error: the result goes back before the state and message buffers are
    // touched.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return rc;
    // Into the application's code page, or the connection's wide one, with
    // the connection's converters; the buffer counts characters of the
    // wide code page's unit for the wide form.
    const long target = wide ? wideCodePage : appCodePage;
    // Used when there is no connection whose converters could be borrowed; its lifetime is this
    // call.
    KoICUHandleCache ownCache;
    KoICUHandleCache* cache = connection != nullptr ? &connection->icuHandleCache : &ownCache;
    // Bytes per counted unit: 1 for the narrow form, 4 for UTF-32, otherwise 2.
    const std::uint64_t unit = !wide ? 1 : (target >= KO_PAGE_UTF32 && target <= KO_PAGE_UTF32LE) ? 4 : 2;
    // The converter wants bytes. With bufferLength 100 that is 100 for the narrow form, 200 for
    // UTF-16 and 400 for UTF-32. A null buffer or a length of 0 or less gives 0, which asks for
    // the length alone.
    const std::uint64_t capacity =
        messageText != nullptr && bufferLength > 0 ? static_cast<std::uint64_t>(bufferLength) * unit : 0;
    std::uint64_t full = 0;
    int truncated = 0;
    // Gives the converter a valid address when the capacity is 0.
    unsigned char none[4];
    // The length reported is that of the whole message, not of what fitted: for 3000 units length
    // is 3000 while message holds 2047, and reading past those would go beyond the array.
    const std::uint64_t have = length < 2047 ? static_cast<std::uint64_t>(length) : 2047;
    // Two bytes for each UTF-16 unit read. full comes back in bytes, like the capacity.
    if (convertData(KO_PAGE_UTF16LE, reinterpret_cast<const unsigned char*>(message), have * 2, target,
                    capacity > 0 ? static_cast<unsigned char*>(messageText) : none, capacity, 1, &full, &truncated,
                    cache) != 0)
        return SQL_ERROR;
    // Back from bytes to the units the application counts: 40 bytes of UTF-32 are 10.
    const std::uint64_t units = full / unit;
    if (textLength != nullptr)
        *textLength = static_cast<SQLSMALLINT>(units > 32767 ? 32767 : units);
    // Adds the cut made by the conversion; a cut reported by the first read is already in rc.
    if (messageText != nullptr && truncated != 0)
        rc = SQL_SUCCESS_WITH_INFO;
    if (sqlState != nullptr) {
        auto* out = static_cast<char*>(sqlState);
        for (int i = 0; i < 6; ++i)
            out[i] = static_cast<char>(state[i]);
        if (odbc2)
            list->translate3SQLStateTo2SQLState(out);
    }
    return rc;
}

// A free of a connection handle while another thread is inside a call on
// it: refused, the record on the handle.
SQLRETURN handleInCall(BaseStubConnection* stub)
{
    // The entrance is made on the connection when there is one and on the stub otherwise. Either
    // way nothing is freed, and the application can repeat the free once the other call has
    // returned.
    if (BaseConnection* connection = stub->getCurrentConnection()) {
        connection->standardEntrance(SQL_API_SQLFREEHANDLE);
        addOdbcError(ODBC_HY010);
        return connection->standardExit(SQL_ERROR);
    }
    stub->standardEntrance(SQL_API_SQLFREEHANDLE);
    addOdbcError(ODBC_HY010);
    return stub->standardExit(SQL_ERROR);
}

// ---- the free of an explicit descriptor ----
//
// While a statement that uses the descriptor is inside a call, the free
// waits for that call instead of refusing: unixODBC answers success for a
// descriptor free whatever the driver says and forgets its own handle, so a
// refusal would leave the statement writing through bindings the
// application was told are gone.  Refused (HY010) only while a user waits
// for data between calls, which the manager refuses too (keeping its handle).

// Under the connection's call lock: the statements that use descriptor,
// each counted on its gate so that no drop deletes it while the free waits
// outside that lock.  false when one is being dropped or memory ran out.
bool pinDescriptorUsers(BaseConnection* owner, BaseDescriptor* descriptor, KoArrayPVoid* pinned)
{
    // Walks by the list's count and not to a null link. The call lock must be held, or a statement
    // could leave the list between two steps.
    KoNode* n = owner->statementList().first();
    for (KoSize i = 0; i < owner->statementList().count(); ++i, n = n->next) {
        BaseStatement* statement = static_cast<BaseStatement*>(n);
        if (statement->ard != descriptor && statement->apd != descriptor)
            continue;
        // A failed entry means that this statement is being dropped. Those pinned before it stay
        // in pinned, and the caller lets them go.
        if (!statement->callGate.enter())
            return false;
        // The statement did not get into the array, so the caller would not know to leave its
        // gate; that has to happen here.
        if (pinned->add(statement) != 0) {
            statement->callGate.leave();
            return false;
        }
    }
    return true;
}

// Under the connection's call lock again: every user is one that was pinned
// (none came in meanwhile), and none waits for data.  1 go on, 0 try again,
// -1 refuse.
int usersSettled(BaseConnection* owner, BaseDescriptor* descriptor, const KoArrayPVoid& pinned)
{
    // The list is read afresh instead of going through pinned: a statement may have taken up the
    // descriptor, or let go of it, while no connection lock was held.
    KoNode* n = owner->statementList().first();
    for (KoSize i = 0; i < owner->statementList().count(); ++i, n = n->next) {
        BaseStatement* statement = static_cast<BaseStatement*>(n);
        if (statement->ard != descriptor && statement->apd != descriptor)
            continue;
        bool known = false;
        for (KoSize k = 0; k < pinned.getCount() && !known; ++k)
            known = pinned.getAt(k) == statement;
        // An unknown user may be inside a call that nobody waited for, so the attempt is given up
        // and the next one pins it too.
        if (!known)
            return 0;
        // Such a statement is between two calls and waits for the application. Trying again would
        // not end that, so it is a refusal.
        if (statement->state == KO_STMT_NEED_DATA || statement->state == KO_STMT_PARAM_DATA ||
            statement->state == KO_STMT_PUT_DATA)
            return -1;
    }
    return 1;
}

// Waits for the running call of each pinned user whose calls take a lock of
// their own (THREADSAFE, locking off) and holds that lock, in address order
// so that two frees never hold each other's.  The others' calls take the
// connection's call lock, which the free holds next.  false: memory ran out.
bool holdOwnLocks(KoArrayPVoid* pinned, KoArrayPVoid* held)
{
    // Insertion sort by address. For three users in the order C, A, B, the first pass gives A, C,
    // B and the second A, B, C.
    for (KoSize i = 1; i < pinned->getCount(); ++i)
        for (KoSize k = i; k > 0 && pinned->getAt(k) < pinned->getAt(k - 1); --k) {
            void* swap = pinned->getAt(k);
            pinned->setAt(k, pinned->getAt(k - 1));
            pinned->setAt(k - 1, swap);
        }
    for (KoSize i = 0; i < pinned->getCount(); ++i) {
        BaseStatement* statement = static_cast<BaseStatement*>(pinned->getAt(i));
        // False means that no lock was taken, so there is nothing to note for release.
        if (!statement->holdOwnLockForCalls())
            continue;
        // held is what the caller releases from, so a lock that could not be noted is given back
        // at once.
        if (held->add(statement) != 0) {
            statement->releaseOwnLock();
            return false;
        }
    }
    return true;
}

// One attempt at deleting the descriptor: 0 deleted, 1 try again, -1 refused.
int shutDescriptorOnce(BaseConnection* owner, BaseDescriptor* descriptor)
{
    // The users are pinned under the connection's lock, then their own locks are taken without it,
    // and then the connection's lock is taken again to check and delete. Whatever fails on the way
    // falls through to the releases at the end, and result stays 1 for another attempt.
    KoArrayPVoid pinned;
    KoArrayPVoid held;
    bool ready = false;
    {
        // The block ends the lock before holdOwnLocks waits: waiting for a statement with the
        // connection locked could block a call that needs both.
        KoCallLockGuard listed(owner);
        ready = pinDescriptorUsers(owner, descriptor, &pinned);
    }
    // If pinning failed, no statement lock is taken; what was pinned is still released below.
    ready = ready && holdOwnLocks(&pinned, &held);
    // With statement locks held, the connection's lock is only tried: a
    // connection call may hold it while it waits for one of them.
    KoCallLockGuard calls = held.getCount() == 0 ? KoCallLockGuard(owner)
                                                 : KoCallLockGuard(owner, KoCallLockGuard::Trying::Only);
    int result = 1;
    // Not holding means that the try failed. Everything is released and the caller comes round
    // again, so neither side waits for the other.
    if (calls.holds()) {
        // Without a complete set of users the answer is "try again", whatever state they are in.
        const int settled = ready ? usersSettled(owner, descriptor, pinned) : 0;
        // The descriptor's own calls (this free counts one) end first.
        if (settled < 0) {
            result = -1;
        } else if (settled > 0 && descriptor->callGate.close(1)) {
            // The argument 1 is the free's own entry, made in freeDescriptor: without it the free
            // would wait for itself. Once closed, the gate lets no new call in, so after the drain
            // nobody else is inside.
            descriptor->callGate.drain(1);
            delete descriptor;
            result = 0;
        }
        // Given up before the statement locks, the reverse of the order in which they were taken.
        calls.release();
    }
    // The locks go first and the pins after them: a statement whose gate was left could be dropped
    // and deleted before its lock was released.
    for (KoSize i = 0; i < held.getCount(); ++i)
        static_cast<BaseStatement*>(held.getAt(i))->releaseOwnLock();
    for (KoSize i = 0; i < pinned.getCount(); ++i)
        static_cast<BaseStatement*>(pinned.getAt(i))->callGate.leave();
    return result;
}

// Counts the free on the descriptor and on its connection, asks SQLFreeDesc, and then repeats
// shutDescriptorOnce until it has deleted the object or met a refusal. Once it is deleted, the
// descriptor must not be touched.
SQLRETURN freeDescriptor(BaseDescriptor* descriptor)
{
    // Counted like a call of its own: a disconnect meanwhile is refused, and
    // so is a second free of the same handle.
    if (!descriptor->callGate.enter())
        return SQL_INVALID_HANDLE;
    // exchange lets one thread through: the first sees 0 and goes on; a second, while the first is
    // at work, sees 1 and backs out its own gate entry.
    if (descriptor->freeing.exchange(1) != 0) {
        descriptor->callGate.leave();
        return SQL_INVALID_HANDLE;
    }
    // Kept in a local because it is still needed after the descriptor is gone.
    BaseConnection* owner = descriptor->getConnection();
    owner->enterHandleCall();
    SQLRETURN rc = repeatOnce([&] { return descriptor->SQLFreeDesc(); });
    // From here shut tells the outcome: 0 deleted, 1 still to try, -1 refused for a waiting user,
    // -2 refused by SQLFreeDesc. In the last case rc already holds the answer.
    int shut = rc == SQL_SUCCESS ? 1 : -2;
    if (shut == 1) {
        // What the destructors post goes to a list that is discarded.
        BaseErrorList scratch(owner);
        // Set for the whole loop, as each attempt may be the one that deletes. It has to be given
        // up before scratch goes out of scope.
        KoErrorKeeper::setErrorList(&scratch);
        // Each failed attempt has released all its locks, so yielding lets the thread it met
        // finish its call.
        while ((shut = shutDescriptorOnce(owner, descriptor)) == 1)
            sched_yield();
        KoErrorKeeper::giveUpErrorList();
    }
    if (shut == -1) {
        // After the discarded list was given up, so that this record lands on the descriptor,
        // where the application can read it.
        descriptor->standardEntrance(SQL_API_SQLFREEHANDLE);
        addOdbcError(ODBC_HY010);
        rc = descriptor->standardExit(SQL_ERROR);
    }
    owner->leaveHandleCall();
    // After a deletion the gate and the flag are gone with the object. In the other cases both are
    // put back, in that order, so that a later free can try again.
    if (shut != 0) {
        descriptor->freeing.store(0);
        descriptor->callGate.leave();
    }
    return rc;
}

} // namespace

extern "C" {

// ---- any handle ----

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handleType, SQLHANDLE inputHandle, SQLHANDLE* outputHandle)
{
    // Done before anything can fail, so a failed call leaves a null handle and not an old value.
    if (outputHandle != nullptr)
        *outputHandle = SQL_NULL_HANDLE;
    switch (handleType) {
    case SQL_HANDLE_ENV:
        // With no output there is also no handle to hold a record, so the answer is a bare
        // SQL_ERROR; the other types can post HY009 on their parent.
        return outputHandle != nullptr ? allocEnvironment(outputHandle) : SQL_ERROR;
    case SQL_HANDLE_DBC:
        return allocConnectionHandle(inputHandle, outputHandle);
    case SQL_HANDLE_STMT:
        return allocOnConnection(inputHandle, outputHandle, [](BaseConnection* connection) -> KoNode* {
            BaseStatement* statement = nullptr;
            if (connection->allocStatement(&statement) != 0)
                return nullptr;
            // A second stage after allocStatement. Its failure deletes the statement here, and
            // null tells allocOnConnection that there is nothing to publish.
            if (statement->hooks->initialize() != 0) {
                delete statement;
                return nullptr;
            }
            // Only the application's statements: those the driver makes for
            // its own statements (positioned updates, probes, the idle query)
            // keep the plain attributes, whatever the connection holds.
            statement->takeConnectionDefaults();
            return statement;
        });
    case SQL_HANDLE_DESC:
        return allocOnConnection(inputHandle, outputHandle, [](BaseConnection* connection) -> KoNode* {
            // An error posted while it is built is caught by allocOnConnection, which then deletes
            // it.
            BaseDescriptor* descriptor = new BaseAXDWR(connection);
            return descriptor;
        });
    default:
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle)
{
    switch (handleType) {
    case SQL_HANDLE_ENV: {
        BaseEnv* env = asEnv(handle);
        if (env == nullptr)
            return SQL_INVALID_HANDLE;
        // Checked before anything is torn down, so a refused environment is still fully usable.
        if (env->connectionCountNow() > 0) {
            // Its connection handles would point at freed memory.
            env->standardEntrance(SQL_API_SQLFREEHANDLE);
            addOdbcError(ODBC_HY010);
            return env->standardExit(SQL_ERROR);
        }
        // Takes back what allocEnvironment set up, in reverse: the environment first, while the
        // resources it may use are loaded, then the resources, then the task.
        delete env;
        bosFreeResourceDLL(&BKOHINST, &BKOHINSTREF);
        mdsPerTaskTerm();
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
        BaseStubConnection* stub = asStub(handle);
        if (stub == nullptr)
            return SQL_INVALID_HANDLE;
        // Refused while a call is counted on the stub. Once it is closed, a new call is not
        // admitted and answers SQL_INVALID_HANDLE.
        if (!stub->callGate.close())
            return handleInCall(stub);
        // Lets the threads that are just leaving the gate get out before the gate is deleted with
        // the stub.
        stub->callGate.drain();
        delete stub;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT:
        // Counted on the statement's gate by the drop, which shuts it itself.
        return koDropStatementSettled(asStatement(handle));
    case SQL_HANDLE_DESC: {
        BaseDescriptor* descriptor = asDescriptor(handle);
        if (descriptor == nullptr)
            return SQL_INVALID_HANDLE;
        return freeDescriptor(descriptor);
    }
    default:
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLWCHAR* sqlState,
                                 SQLINTEGER* nativeError, SQLWCHAR* messageText, SQLSMALLINT bufferLength,
                                 SQLSMALLINT* textLength)
{
    // No record is added here for a failure of the read itself; the list stays as the last call
    // left it, so a record can be read again.
    return readDiagnostics(handleType, handle, SQL_ERROR, [&](BaseErrorList* list, BaseEnv* env) {
        SQLWCHAR scratch[6];
        const int odbc2 = env != nullptr && env->isOdbc2();
        return repeatOnce([&] {
            return list->SQLGetDiagRecW(recNumber, sqlState != nullptr ? sqlState : scratch, nativeError,
                                        messageText, bufferLength, textLength, odbc2);
        });
    });
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                   SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                                   SQLSMALLINT* stringLength)
{
    // diagInfo is untyped: the field asked for decides whether a number or a text is written, and
    // bufferLength counts bytes for the texts.
    return readDiagnostics(handleType, handle, SQL_INVALID_HANDLE, [&](BaseErrorList* list, BaseEnv* env) {
        const int odbc2 = env != nullptr && env->isOdbc2();
        return repeatOnce([&] {
            return list->SQLGetDiagFieldW(recNumber, diagIdentifier, diagInfo, bufferLength, stringLength, odbc2);
        });
    });
}

// ---- environment ----

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                SQLINTEGER* stringLength)
{
    BaseEnv* env = asEnv(handle);
    if (env == nullptr)
        return SQL_INVALID_HANDLE;
    return repeatOnce([&] { return env->SQLGetEnvAttr(attribute, value, bufferLength, stringLength); });
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength)
{
    BaseEnv* env = asEnv(handle);
    if (env == nullptr)
        return SQL_INVALID_HANDLE;
    return repeatOnce([&] { return env->SQLSetEnvAttr(attribute, value, stringLength); });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType)
{
    if (handleType == SQL_HANDLE_ENV) {
        BaseEnv* env = asEnv(handle);
        if (env == nullptr)
            return SQL_INVALID_HANDLE;
        // The environment form covers its connections in one call and takes no gate of a single
        // connection.
        return repeatOnce([&] { return env->SQLTransact(completionType); });
    }
    // Statements and descriptors have no transaction of their own.
    if (handleType != SQL_HANDLE_DBC)
        return SQL_INVALID_HANDLE;
    // After a failover under way on another thread, on the connection the
    // handle moved to (its work a failover carries over: the transaction).
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    // Counted before endTranSettled, so that a free of the handle meanwhile is refused while the
    // call waits for a failover.
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    return repeatOnce([&] { return stub->endTranSettled(completionType, false); });
}

// ---- connection ----

SQLRETURN SQL_API SQLConnectW(SQLHDBC handle, SQLWCHAR* serverName, SQLSMALLINT nameLength1, SQLWCHAR* userName,
                              SQLSMALLINT nameLength2, SQLWCHAR* authentication, SQLSMALLINT nameLength3)
{
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // One look at each INI file for the connection object's making and its connect.
    KoIniReadScope iniReads;
    // The pooled and the direct path both need the connection object, so it is made before the
    // choice. The reason for a failure is already on the handle.
    if (attachConnection(stub, SQL_API_SQLCONNECT) != SQL_SUCCESS)
        return SQL_ERROR;
    // The data source decides about pooling here, as this call has no connection string.
    if (koPoolingInDsn(serverName, koPoolUnits(serverName, nameLength1)))
        return koPooledConnect(stub, serverName, nameLength1, userName, nameLength2, authentication, nameLength3);
    return stub->getCurrentConnection()->SQLConnectW(serverName, nameLength1, userName, nameLength2, authentication,
                                                     nameLength3);
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC handle, SQLHWND windowHandle, SQLWCHAR* inConnectionString,
                                    SQLSMALLINT stringLength1, SQLWCHAR* outConnectionString,
                                    SQLSMALLINT bufferLength, SQLSMALLINT* stringLength2Ptr,
                                    SQLUSMALLINT driverCompletion)
{
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // One look at each INI file for the connection object's making and its connect.
    KoIniReadScope iniReads;
    if (attachConnection(stub, SQL_API_SQLDRIVERCONNECT) != SQL_SUCCESS)
        return SQL_ERROR;
    // Only a connect that never asks the user is pooled.
    int pooling = 0;
    // Without a string pooling stays 0 and the connect takes the direct path.
    if (inConnectionString != nullptr && driverCompletion == SQL_DRIVER_NOPROMPT)
        koPoolingInConnStr(inConnectionString, koPoolUnits(inConnectionString, stringLength1), &pooling);
    if (pooling != 0)
        return koPooledDriverConnect(stub, windowHandle, inConnectionString, stringLength1, outConnectionString,
                                     bufferLength, stringLength2Ptr, driverCompletion);
    return stub->getCurrentConnection()->SQLDriverConnectW(windowHandle, inConnectionString, stringLength1,
                                                           outConnectionString, bufferLength, stringLength2Ptr,
                                                           driverCompletion);
}

SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC handle, SQLWCHAR* inConnectionString, SQLSMALLINT stringLength1,
                                    SQLWCHAR* outConnectionString, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* stringLength2Ptr)
{
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // One look at each INI file for the connection object's making and its connect.
    KoIniReadScope iniReads;
    if (attachConnection(stub, SQL_API_SQLBROWSECONNECT) != SQL_SUCCESS)
        return SQL_ERROR;
    // Runs on the handle's connection directly, without a pooled form, and keeps the connection
    // object between the steps of a browse: attachConnection finds it again at the next call.
    const SQLRETURN rc = stub->getCurrentConnection()->SQLBrowseConnectW(
        inConnectionString, stringLength1, outConnectionString, bufferLength, stringLength2Ptr);
    return rc == KO_RC_REPEAT ? SQL_ERROR : rc;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle)
{
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // Neither repeatOnce nor withConnection is used: disconnectSettled gets the stub and deals
    // with its connection itself.
    return disconnectSettled(stub);
}

SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                     SQLINTEGER* stringLength)
{
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // Held across the test and the call, so the connection seen here is the one onConnection
    // finds. onConnection enters the gate and takes this hold again on the same thread, so both
    // must allow nesting.
    KoFailoverSettled moving(stub);
    // Answered here because onConnection would post 08003 for a handle without a connection.
    if (stub->getCurrentConnection() == nullptr)
        return SQL_NO_DATA;
    return onConnection(handle, SQL_API_SQLGETCONNECTATTR, true, [&](BaseConnection* c) {
        return c->SQLGetConnectAttrW(attribute, value, bufferLength, stringLength);
    });
}

// Written out instead of using onConnection: a second try must go to the connection the handle has
// by then, while onConnection would call the one it read at the start.
SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength)
{
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    // Set on the connection the handle ends on: a failover under way on
    // another thread ends first.
    KoFailoverSettled moving(stub);
    BaseConnection* before = stub->getCurrentConnection();
    // Before the connect the stub itself takes the attribute.
    if (before == nullptr)
        return stub->sqlSetConnectAttrW(attribute, value, stringLength);
    // Sampled before the call, which may change the connection's standing.
    const bool fromPool = freshFromPool(before);
    SQLRETURN rc = before->SQLSetConnectAttrW(attribute, value, stringLength);
    // After a failover the call goes to the handle's connection as it is now.
    if (rc == KO_RC_REPEAT && stub->getCurrentConnection() != nullptr)
        rc = stub->getCurrentConnection()->SQLSetConnectAttrW(attribute, value, stringLength);
    // All three must hold: the call failed, the connection had come from the pool, and the
    // handle's records tell of a failover. An ordinary error, such as a bad attribute value, goes
    // back to the application.
    if (rc == SQL_ERROR && fromPool && koHoldsFailoverNotice(stub->getDiagnostics())) {
        // Done first, so the connection no longer counts as fresh from the pool and this retry is
        // not offered twice.
        before->clearTakenFromPool();
        if (BaseConnection* now = stub->getCurrentConnection()) {
            // The mode is restored before the attribute is set, so that the second try runs with
            // the failover behaviour the connection is meant to have.
            now->restoreFailoverMode();
            rc = now->SQLSetConnectAttrW(attribute, value, stringLength);
        }
    }
    return rc;
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC handle, SQLUSMALLINT infoType, SQLPOINTER infoValue, SQLSMALLINT bufferLength,
                              SQLSMALLINT* stringLength)
{
    BaseStubConnection* stub = asStub(handle);
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    InCall inCall(stub->callGate);
    if (!inCall.admitted())
        return SQL_INVALID_HANDLE;
    KoFailoverSettled moving(stub);
    // Some facts about the driver are wanted before a connect, so the stub answers in place of the
    // 08003 that onConnection would give. The hold above keeps the answer to this test valid for
    // the call below.
    if (stub->getCurrentConnection() == nullptr)
        return stub->sqlGetInfoW(infoType, infoValue, bufferLength, stringLength);
    return onConnection(handle, SQL_API_SQLGETINFO, false, [&](BaseConnection* c) {
        return c->SQLGetInfoW(infoType, infoValue, bufferLength, stringLength);
    });
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT functionId, SQLUSMALLINT* supported)
{
    // Has no answer of its own for an unconnected handle: withConnection posts 08003.
    return onConnection(handle, SQL_API_SQLGETFUNCTIONS, false,
                        [&](BaseConnection* c) { return c->SQLGetFunctions(functionId, supported); });
}

SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC handle, SQLWCHAR* inText, SQLINTEGER inLength, SQLWCHAR* outText,
                                SQLINTEGER bufferLength, SQLINTEGER* outLength)
{
    // The pooled form: a connection fresh from the pool that fails here can be tried once more.
    return onConnection(handle, SQL_API_SQLNATIVESQL, true, [&](BaseConnection* c) {
        return c->SQLNativeSqlW(inText, inLength, outText, bufferLength, outLength);
    });
}

// ---- statement ----

SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                             SQLLEN bufferLength, SQLLEN* indicator)
{
    // Like the other statement calls it goes to the statement's hooks object, not to the statement
    // itself. In ODBC value and indicator are deferred: the driver writes to them at a later
    // fetch, so the application must keep them valid beyond this call.
    return onStatement(
        h, [&](BaseStatement* s) { return s->hooks->SQLBindCol(column, cType, value, bufferLength, indicator); });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                   SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                                   SQLLEN bufferLength, SQLLEN* indicator)
{
    // Deferred as well: the value and its indicator are read when the statement executes, not
    // here.
    return onStatement(h, [&](BaseStatement* s) {
        return s->hooks->SQLBindParameter(parameter, ioType, cType, sqlType, columnSize, digits, value, bufferLength,
                                   indicator);
    });
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT h, SQLSMALLINT operation)
{
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLBulkOperations(operation); });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT h)
{
    // Admitted on the gate like any other call, so a cancel sent from a second thread keeps the
    // statement from being dropped while it runs.
    return onStatement(h, [](BaseStatement* s) { return s->hooks->SQLCancel(); });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h)
{
    return onStatement(h, [](BaseStatement* s) { return s->hooks->SQLCloseCursor(); });
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                                   SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numAttr)
{
    return onStatement(h, [&](BaseStatement* s) {
        return s->hooks->SQLColAttributeW(column, field, charAttr, bufferLength, stringLength, numAttr);
    });
}

SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                       SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column,
                                       SQLSMALLINT l4)
{
    // Each l is the length of the name before it. The arguments go through unchanged, so the
    // lambda can run again with the same values.
    return onStatementPooled(h, [&](BaseStatement* s) {
        return s->hooks->SQLColumnPrivilegesW(catalog, l1, schema, l2, table, l3, column, l4);
    });
}

SQLRETURN SQL_API SQLColumnsW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                              SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* column, SQLSMALLINT l4)
{
    return onStatementPooled(
        h, [&](BaseStatement* s) { return s->hooks->SQLColumnsW(catalog, l1, schema, l2, table, l3, column, l4); });
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                  SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    return onStatementPooled(h, [&](BaseStatement* s) {
        return s->hooks->SQLDescribeColW(column, name, bufferLength, nameLength, dataType, columnSize, digits,
                                         nullable);
    });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT parameter, SQLSMALLINT* dataType, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    // ODBC lets the application leave out any of the outputs. Each missing one is given a local
    // here, so the hook has four valid addresses to write to.
    SQLSMALLINT typeScratch = 0;
    SQLULEN sizeScratch = 0;
    SQLSMALLINT digitsScratch = 0;
    SQLSMALLINT nullableScratch = 0;
    if (dataType == nullptr)
        dataType = &typeScratch;
    if (size == nullptr)
        size = &sizeScratch;
    if (digits == nullptr)
        digits = &digitsScratch;
    if (nullable == nullptr)
        nullable = &nullableScratch;
    // The locals above outlive this call, a retry included, since it returns when the work is
    // done.
    return onStatementPooled(
        h, [&](BaseStatement* s) { return s->hooks->SQLDescribeParam(parameter, dataType, size, digits, nullable); });
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER length)
{
    // The text is passed by pointer and read again if the call is repeated, on the connection the
    // statement belongs to at that time.
    return onStatementPooled(h, [&](BaseStatement* s) { return s->hooks->SQLExecDirectW(text, length); });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT h)
{
    return onStatementPooled(h, [](BaseStatement* s) { return s->hooks->SQLExecute(); });
}

SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                   SQLUSMALLINT* rowStatus)
{
    return onStatement(
        h, [&](BaseStatement* s) { return s->hooks->SQLExtendedFetch(orientation, offset, rowCount, rowStatus); });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT h)
{
    // Takes the plain path: an error in a fetch is not offered to pooledRetry.
    return onStatement(h, [](BaseStatement* s) { return s->hooks->SQLFetch(); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation, SQLLEN offset)
{
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLFetchScroll(orientation, offset); });
}

SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT h, SQLWCHAR* pkCatalog, SQLSMALLINT l1, SQLWCHAR* pkSchema, SQLSMALLINT l2,
                                  SQLWCHAR* pkTable, SQLSMALLINT l3, SQLWCHAR* fkCatalog, SQLSMALLINT l4,
                                  SQLWCHAR* fkSchema, SQLSMALLINT l5, SQLWCHAR* fkTable, SQLSMALLINT l6)
{
    return onStatementPooled(h, [&](BaseStatement* s) {
        return s->hooks->SQLForeignKeysW(pkCatalog, l1, pkSchema, l2, pkTable, l3, fkCatalog, l4, fkSchema, l5, fkTable,
                                         l6);
    });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option)
{
    // A drop deletes the statement, so it must not run inside onStatement, whose InCall would
    // leave the gate of a deleted object. The other options keep the statement and take the usual
    // path.
    if (option == SQL_DROP)
        return koDropStatementSettled(asStatement(h));
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLFreeStmt(option); });
}

SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength)
{
    return onStatement(h,
                       [&](BaseStatement* s) { return s->hooks->SQLGetCursorNameW(name, bufferLength, nameLength); });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                             SQLLEN bufferLength, SQLLEN* indicator)
{
    return onStatement(
        h, [&](BaseStatement* s) { return s->hooks->SQLGetData(column, cType, value, bufferLength, indicator); });
}

SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER* stringLength)
{
    return onStatementPooled(
        h, [&](BaseStatement* s) { return s->hooks->SQLGetStmtAttrW(attribute, value, bufferLength, stringLength); });
}

SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT h, SQLSMALLINT dataType)
{
    return onStatementPooled(h, [&](BaseStatement* s) { return s->hooks->SQLGetTypeInfo(dataType); });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h)
{
    return onStatement(h, [](BaseStatement* s) { return s->hooks->SQLMoreResults(); });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count)
{
    return onStatementPooled(h, [&](BaseStatement* s) { return s->hooks->SQLNumParams(count); });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count)
{
    return onStatementPooled(h, [&](BaseStatement* s) { return s->hooks->SQLNumResultCols(count); });
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* value)
{
    // While a statement waits here for its next piece of data, a free of an explicit descriptor it
    // uses is refused; see usersSettled.
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLParamData(value); });
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER length)
{
    return onStatementPooled(h, [&](BaseStatement* s) { return s->hooks->SQLPrepareW(text, length); });
}

SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                  SQLWCHAR* table, SQLSMALLINT l3)
{
    return onStatementPooled(
        h, [&](BaseStatement* s) { return s->hooks->SQLPrimaryKeysW(catalog, l1, schema, l2, table, l3); });
}

SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                       SQLSMALLINT l2, SQLWCHAR* procedure, SQLSMALLINT l3, SQLWCHAR* column,
                                       SQLSMALLINT l4)
{
    return onStatementPooled(h, [&](BaseStatement* s) {
        return s->hooks->SQLProcedureColumnsW(catalog, l1, schema, l2, procedure, l3, column, l4);
    });
}

SQLRETURN SQL_API SQLProceduresW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                 SQLWCHAR* procedure, SQLSMALLINT l3)
{
    return onStatementPooled(
        h, [&](BaseStatement* s) { return s->hooks->SQLProceduresW(catalog, l1, schema, l2, procedure, l3); });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN length)
{
    // Like SQLParamData it continues an execution that is under way, and it takes the path without
    // the pooled retry.
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLPutData(data, length); });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count)
{
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLRowCount(count); });
}

SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT length)
{
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLSetCursorNameW(name, length); });
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT h, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType)
{
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLSetPos(row, operation, lockType); });
}

SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT h, SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize)
{
    return onStatement(
        h, [&](BaseStatement* s) { return s->hooks->SQLSetScrollOptions(concurrency, keysetSize, rowsetSize); });
}

SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    return onStatement(h, [&](BaseStatement* s) { return s->hooks->SQLSetStmtAttrW(attribute, value, length); });
}

SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT h, SQLUSMALLINT type, SQLWCHAR* catalog, SQLSMALLINT l1,
                                     SQLWCHAR* schema, SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3,
                                     SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    return onStatementPooled(h, [&](BaseStatement* s) {
        return s->hooks->SQLSpecialColumnsW(type, catalog, l1, schema, l2, table, l3, scope, nullable);
    });
}

SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                                 SQLWCHAR* table, SQLSMALLINT l3, SQLUSMALLINT unique, SQLUSMALLINT reserved)
{
    return onStatementPooled(h, [&](BaseStatement* s) {
        return s->hooks->SQLStatisticsW(catalog, l1, schema, l2, table, l3, unique, reserved);
    });
}

SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema,
                                      SQLSMALLINT l2, SQLWCHAR* table, SQLSMALLINT l3)
{
    return onStatementPooled(
        h, [&](BaseStatement* s) { return s->hooks->SQLTablePrivilegesW(catalog, l1, schema, l2, table, l3); });
}

SQLRETURN SQL_API SQLTablesW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT l1, SQLWCHAR* schema, SQLSMALLINT l2,
                             SQLWCHAR* table, SQLSMALLINT l3, SQLWCHAR* type, SQLSMALLINT l4)
{
    return onStatementPooled(
        h, [&](BaseStatement* s) { return s->hooks->SQLTablesW(catalog, l1, schema, l2, table, l3, type, l4); });
}

// ---- descriptor ----

SQLRETURN SQL_API SQLCopyDesc(SQLHDESC sourceHandle, SQLHDESC targetHandle)
{
    // Resolved first, so a wrong source handle is answered before the target is touched. The
    // target is the one that changes, and the call runs on it.
    BaseDescriptor* source = asDescriptor(sourceHandle);
    if (source == nullptr)
        return SQL_INVALID_HANDLE;
    return onDescriptor(targetHandle, [&](BaseDescriptor* d) { return d->SQLCopyDesc(source); });
}

SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC h, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength, SQLINTEGER* stringLength)
{
    return onDescriptor(
        h, [&](BaseDescriptor* d) { return d->SQLGetDescFieldW(record, field, value, bufferLength, stringLength); });
}

SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC h, SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                 SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable)
{
    return onDescriptor(h, [&](BaseDescriptor* d) {
        return d->SQLGetDescRecW(record, name, bufferLength, nameLength, type, subType, length, precision, scale,
                                 nullable);
    });
}

SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength)
{
    return onDescriptor(h, [&](BaseDescriptor* d) { return d->SQLSetDescFieldW(record, field, value, bufferLength); });
}

SQLRETURN SQL_API SQLSetDescRec(SQLHDESC h, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                                SQLLEN* indicator)
{
    return onDescriptor(h, [&](BaseDescriptor* d) {
        return d->SQLSetDescRec(record, type, subType, length, precision, scale, data, stringLength, indicator);
    });
}

// ---- bulk extensions (connection handles, recognised by their tag) ----

KO_EXPORT SQLRETURN ExportTableToFile(SQLHDBC handle, const SQLCHAR* tableName, const SQLCHAR* fileName,
                                      SQLINTEGER IANAAppCodePage, SQLINTEGER errorTolerance,
                                      SQLINTEGER warningTolerance, const SQLCHAR* logFile)
{
    // The member has a narrow and a wide parameter for each name. This export fills the narrow
    // ones and passes null for the wide; ExportTableToFileW does the opposite. The entrance is
    // made by onBulkConnection.
    return onBulkConnection(handle, 2001, true, [&](BaseConnection* connection) {
        return connection->ExportTableToFile(tableName, nullptr, fileName, nullptr, IANAAppCodePage, errorTolerance,
                                             warningTolerance, logFile, nullptr);
    });
}

KO_EXPORT SQLRETURN ExportTableToFileW(SQLHDBC handle, const SQLWCHAR* tableName, const SQLWCHAR* fileName,
                                       SQLLEN IANAAppCodePage, SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                                       const SQLWCHAR* logFile)
{
    return onBulkConnection(handle, 2001, true, [&](BaseConnection* connection) {
        return connection->ExportTableToFile(nullptr, tableName, nullptr, fileName, IANAAppCodePage, errorTolerance,
                                             warningTolerance, nullptr, logFile);
    });
}

KO_EXPORT SQLRETURN ValidateTableFromFile(SQLHDBC handle, const SQLCHAR* tableName, const SQLCHAR* configFile,
                                          SQLCHAR* messageList, SQLULEN messageListSize, SQLULEN* numMessages)
{
    // entered is false: ValidateTableFromFile makes its own entrance, and a second one here would
    // start the call twice.
    return onBulkConnection(handle, 2002, false, [&](BaseConnection* connection) {
        return connection->ValidateTableFromFile(tableName, nullptr, configFile, nullptr, messageList, nullptr,
                                                 messageListSize, numMessages);
    });
}

KO_EXPORT SQLRETURN ValidateTableFromFileW(SQLHDBC handle, const SQLWCHAR* tableName, const SQLWCHAR* configFile,
                                           SQLWCHAR* messageList, SQLULEN messageListSize, SQLULEN* numMessages)
{
    // The message list is an output, so it too is chosen by form: null in the narrow place, the
    // wide buffer behind it.
    return onBulkConnection(handle, 2002, false, [&](BaseConnection* connection) {
        return connection->ValidateTableFromFile(nullptr, tableName, nullptr, configFile, nullptr, messageList,
                                                 messageListSize, numMessages);
    });
}

KO_EXPORT SQLRETURN LoadTableFromFile(SQLHDBC handle, const SQLCHAR* tableName, const SQLCHAR* fileName,
                                      SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                                      const SQLCHAR* configFile, const SQLCHAR* logFile, const SQLCHAR* discardFile,
                                      std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    // The loader has a wide form alone, so the five names are converted first. The strings are
    // locals of the lambda and stay valid until the load has returned.
    return onBulkConnection(handle, 2000, true, [&](BaseConnection* connection) {
        const long codePage = static_cast<long>(connection->settings().IANAAppCodePage);
        KoStringW table, file, config, log, discard;
        // Stops at the first failure. The entrance was already made, so the way out has to go
        // through standardExit.
        if (widenArgument(tableName, codePage, table) != 0 || widenArgument(fileName, codePage, file) != 0 ||
            widenArgument(configFile, codePage, config) != 0 || widenArgument(logFile, codePage, log) != 0 ||
            widenArgument(discardFile, codePage, discard) != 0)
            return connection->standardExit(SQL_ERROR);
        const int rc = connection->LoadTableFromFileW(
            wideOrNull(tableName, table), wideOrNull(fileName, file), errorTolerance, warningTolerance,
            wideOrNull(configFile, config), wideOrNull(logFile, log), wideOrNull(discardFile, discard), a, b, c);
        // The loader's 0 or nonzero becomes an ODBC code here; this also closes the entrance made
        // by onBulkConnection.
        return connection->standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
    });
}

KO_EXPORT SQLRETURN LoadTableFromFileW(SQLHDBC handle, const SQLWCHAR* tableName, const SQLWCHAR* fileName,
                                       SQLINTEGER errorTolerance, SQLINTEGER warningTolerance,
                                       const SQLWCHAR* configFile, const SQLWCHAR* logFile,
                                       const SQLWCHAR* discardFile, std::uint64_t a, std::uint64_t b,
                                       std::uint64_t c)
{
    return onBulkConnection(handle, 2000, true, [&](BaseConnection* connection) {
        // Conversion is needed when the application's wide text is not what the loader reads;
        // otherwise the pointers go on untouched below.
        if (connection->settings().wideCodePage != KO_PAGE_UTF16LE) {
            // The arguments come in the connection's wide code page.
            const std::int64_t cp = connection->settings().wideCodePage;
            KoStringW table, file, config, log, discard;
            // The scan for each terminator follows the same code page as the conversion, so cp
            // must be the one the application really writes.
            if (widenWideArgument(tableName, cp, table) != 0 || widenWideArgument(fileName, cp, file) != 0 ||
                widenWideArgument(configFile, cp, config) != 0 || widenWideArgument(logFile, cp, log) != 0 ||
                widenWideArgument(discardFile, cp, discard) != 0)
                return connection->standardExit(SQL_ERROR);
            const int rc = connection->LoadTableFromFileW(
                wideOrNull(tableName, table), wideOrNull(fileName, file), errorTolerance, warningTolerance,
                wideOrNull(configFile, config), wideOrNull(logFile, log), wideOrNull(discardFile, discard), a, b, c);
            return connection->standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
        }
        // Already UTF-16LE: no copies are made, and a null argument reaches the loader as null
        // without wideOrNull.
        const int rc = connection->LoadTableFromFileW(tableName, fileName, errorTolerance, warningTolerance,
                                                      configFile, logFile, discardFile, a, b, c);
        return connection->standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
    });
}

KO_EXPORT SQLRETURN GetBulkDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLCHAR* sqlState,
                                   SQLINTEGER* nativeError, SQLCHAR* messageText, SQLSMALLINT bufferLength,
                                   SQLSMALLINT* textLength)
{
    // false selects 8-bit output in the application's code page, with bufferLength and textLength
    // counted in bytes.
    return bulkDiagnostics(handleType, handle, recNumber, sqlState, nativeError, messageText, bufferLength,
                           textLength, false);
}

KO_EXPORT SQLRETURN GetBulkDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                    SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* messageText,
                                    SQLSMALLINT bufferLength, SQLSMALLINT* textLength)
{
    // true selects the connection's wide code page; the lengths then count its units, 4 bytes each
    // for UTF-32 and 2 otherwise.
    return bulkDiagnostics(handleType, handle, recNumber, sqlState, nativeError, messageText, bufferLength,
                           textLength, true);
}

// ---- version ----

KO_EXPORT const char* getFileVersionString()
{
    // Needs no handle and no environment, so it can be called as soon as the library is loaded.
    return KO_FILE_VERSION_TEXT;
}

KO_EXPORT const char* getCompanyNameString()
{
    // A string literal: the caller must not free it, and it is gone when the library is unloaded.
    return "Orvane";
}

} // extern "C"
