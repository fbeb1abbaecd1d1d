#include "odbc/conn/baseconn.h"

#include <dlfcn.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <new>
#include <ctime>

#include "core/charconv.h"
#include "core/perthred.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/conn/conncurl.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/conn/tracectl.h"
#include "odbc/conn/workarounds.h"
#include "platform/boslstr.h"
#include "platform/kotrace.h"
#include "platform/libmain.h"

namespace {

const KoWChar kHandleListName[] = {'T', 'e', 's', 's', 'a', 'l', 'i', 'n', 'e', ' ',
                                   'd', 'r', 'i', 'v', 'e', 'r', 0};

// The environment's list lock, when the handle belongs to an environment.
class EnvListGuard {
public:
    explicit EnvListGuard(BaseEnv* env) : hold_(env != nullptr ? &env->listLock() : nullptr) {}
    EnvListGuard(const EnvListGuard&) = delete;
    EnvListGuard& operator=(const EnvListGuard&) = delete;

private:
    KoHandleHold hold_;
};

} // namespace

// ---- connection handle ----

BaseStubConnection::BaseStubConnection(BaseEnv* environment) : env(environment)
{
    diagnostics.listName = kHandleListName;
    if (env != nullptr)
        env->addConnection(this);
}

BaseStubConnection::~BaseStubConnection()
{
    koClearHandleTag(&handleTag);
    while (connections.count() > 0)
        clearConn(static_cast<BaseConnection*>(connections.first()));
    bufferedAttrs.deleteNodes();
    if (env != nullptr)
        env->delConnection(this);
}

void BaseStubConnection::addConnection(BaseConnection* connection)
{
    EnvListGuard guard(env);
    connections.append(connection);
    connection->stub = this;
}

int BaseStubConnection::initConn(BaseConnection* connection)
{
    {
        // The environment's SQLEndTran reads the current connection under
        // this lock (a failover moves it under the failover lock).
        EnvListGuard guard(env);
        addConnection(connection);
        currentConnection = connection;
    }
    connection->env = env;
    if (ansiApplication)
        connection->setStateBits(BaseConnection::STATE_ANSI_APP);
    return 0;
}

void BaseStubConnection::delConnection(BaseConnection* connection)
{
    EnvListGuard guard(env);
    if (connections.contains(connection))
        connections.unlink(connection);
    if (currentConnection == connection)
        currentConnection = nullptr;
}

long BaseStubConnection::clearConn(BaseConnection* connection)
{
    if (connection != nullptr) {
        delConnection(connection);
        // The handle's records name the driver through the connection that
        // last entered: a failed alternate must not stay that one.
        if (diagnostics.getOwnerConnection() == static_cast<BaseDiagOwner*>(connection))
            diagnostics.setOwnerConnection(currentConnection);
        delete connection;
    }
    return 0;
}

int BaseStubConnection::standardEntrance(unsigned short functionId)
{
    KoHandleHold hold(koCallLock(nullptr, KoCallOf::Handle, nullptr, env));
    bracketHold_ = std::move(hold);
    diagnostics.clearForCall(functionId);
    KoErrorKeeper::setErrorList(&diagnostics);
    return 0;
}

SQLRETURN BaseStubConnection::standardExit(SQLRETURN rc)
{
    rc = diagnostics.exitResult(rc);
    KoErrorKeeper::giveUpErrorList();
    diagnostics.sortForReading();
    bracketHold_.release();
    return rc;
}

SQLRETURN BaseStubConnection::endTranSettled(SQLSMALLINT completionType, bool quiet)
{
    KoFailoverSettled moving(this);
    BaseConnection* connection = nullptr;
    {
        // Set by a first connect under the environment's lock, moved by a
        // failover under the failover lock, held above.
        EnvListGuard guard(env);
        connection = currentConnection;
    }
    if (connection == nullptr) {
        if (quiet)
            return SQL_SUCCESS;
        standardEntrance(SQL_API_SQLENDTRAN);
        addOdbcError(ODBC_08003);
        return standardExit(SQL_ERROR);
    }
    return connection->SQLTransact(completionType);
}

int BaseStubConnection::setConnStr(const unsigned short* text, long length)
{
    // A new key for every string; the application's rand() is left alone.
    if (KoMemoryBuffer::makeKeyLetters(handleKey) != 0)
        return 1;
    unsigned char key[8];
    deriveHandleKey(key);
    const int rc = connectionString.set(text, length, key);
    std::memset(key, 0, sizeof key);
    return rc;
}

int BaseStubConnection::setCurrentUser(const unsigned short* text, long length)
{
    if (text == nullptr || length == 0 || (length == -3 && text[0] == 0)) {
        currentUser.setEmpty();
        return 0;
    }
    unsigned char key[8];
    deriveHandleKey(key);
    const int rc = currentUser.set(text, length, key);
    std::memset(key, 0, sizeof key);
    return rc != 0 ? -1 : 0;
}

// ---- connection object ----

BaseConnection::BaseConnection(BaseEnv* environment) : env(environment)
{
    settings_.options[OPT_SocketIdleTimeCheckInterval].number = 1500;
    settings_.IANAAppCodePage = readInitialAppCodePage();
    SetTraceOption();
}

BaseConnection::~BaseConnection()
{
    // A driver's destructor stops it first; this is the last safe point.
    stopKeepAlive();
    endBrowse();
    dropNarrowParser();
    unloadTranslationDll();
    if (session_.xaMutexHeld) {
        session_.xaMutexHeld = false;
        xaConnectionMutex.post();
    }
    delete curl;
    resetOptions();
    setHostNameInCert(nullptr);
    setTrustStore(nullptr);
    setTrustStorePassword(nullptr);
    delete packetTracer;
    delete characterConverter;
    restoreCatalogResultColumns();
    ramFreeC(dataSource8);
    ramFreeC(settings_.alternateServerList);
    ramFreeC(profile_.serverDescription);
    ramFreeC(settings_.serverAttributes);
    eventHistory.deleteNodes();
    ramFreeC(session_.dataUrl);
    // Statements and descriptors unlink themselves as they go.
    while (statements.count() > 0)
        delete statements.first();
    while (descriptors.count() > 0)
        delete descriptors.first();
}

void BaseConnection::setOptionText8(KoOptionId id, char* text)
{
    ramFreeC(settings_.options[id].text8);
    settings_.options[id].text8 = text;
}

BaseErrorList* BaseConnection::getDiagnostics()
{
    if (stub != nullptr)
        return &stub->diagnostics;
    return env != nullptr ? &env->diagnostics : nullptr;
}

void BaseConnection::disableLocking()
{
    // A running call keeps the lock its entrance took (recorded there) until
    // its exit.
    locksDisabled = 1;
}

namespace {
thread_local const KoHandleLock* tLentCallLock = nullptr;
} // namespace

KoCallLockLent::KoCallLockLent(const KoHandleLock* lock) : before_(tLentCallLock) { tLentCallLock = lock; }
KoCallLockLent::~KoCallLockLent() { tLentCallLock = before_; }
const KoHandleLock* KoCallLockLent::current() { return tLentCallLock; }

void BaseConnection::enterCallLock(const char* file, int line)
{
    const std::uint64_t self = bosGetThreadID();
    if (lockHolder_.load(std::memory_order_acquire) == self) {
        ++heldDepth_;
    } else if (KoHandleLock* lock = koCallLock(this, KoCallOf::Connection)) {
        // Lent by this thread's call, which holds it: counted, not taken.
        KoHandleHold hold;
        if (lock != tLentCallLock)
            hold.take(lock, file, line);
        heldCall_ = std::move(hold);
        heldDepth_ = 1;
        lockHolder_.store(self, std::memory_order_release);
    }
}

bool BaseConnection::tryEnterCallLock()
{
    const std::uint64_t self = bosGetThreadID();
    if (lockHolder_.load(std::memory_order_acquire) == self) {
        ++heldDepth_;
    } else if (KoHandleLock* lock = koCallLock(this, KoCallOf::Connection)) {
        KoHandleHold hold;
        if (lock != tLentCallLock && !hold.tryTake(lock))
            return false;
        heldCall_ = std::move(hold);
        heldDepth_ = 1;
        lockHolder_.store(self, std::memory_order_release);
    }
    return true;
}

void BaseConnection::leaveCallLock()
{
    if (lockHolder_.load(std::memory_order_acquire) == bosGetThreadID() && --heldDepth_ == 0) {
        KoHandleHold hold = std::move(heldCall_);
        lockHolder_.store(KO_NO_OWNER_THREAD, std::memory_order_release);
        hold.release();
    }
}

int BaseConnection::standardEntrance(unsigned short functionId)
{
    enterCallLock();
    BaseErrorList* list = getDiagnostics();
    if (list != nullptr) {
        list->setOwnerConnection(this);
        list->clearForCall(functionId);
        KoErrorKeeper::setErrorList(list);
    }
    if (driverStandardEntrance() != 0)
        return 1;
    if (session_.xaState == 1 || session_.xaState == 2)
        return dtcStandardEntrance();
    return 0;
}

int BaseConnection::dtcStandardEntrance()
{
    if (!settings_.declarations.dtcLock || dtcLock.disabled())
        return 0;
    // Recursive: the holder only counts a level.
    const std::uint64_t self = bosGetThreadID();
    if (dtcOwner.load(std::memory_order_acquire) != self) {
        KoHandleHold hold(&dtcLock);
        dtcHold_ = std::move(hold);
        dtcOwner.store(self, std::memory_order_release);
    }
    ++dtcDepth;
    return 0;
}

int BaseConnection::dtcStandardExit()
{
    if (dtcDepth == 0 || dtcOwner.load(std::memory_order_acquire) != bosGetThreadID())
        return 0;
    if (--dtcDepth == 0) {
        dtcOwner.store(KO_NO_OWNER_THREAD, std::memory_order_release);
        dtcHold_.release();
    }
    return 0;
}

SQLRETURN BaseConnection::standardExit(SQLRETURN rc, bool workToldLost)
{
    BaseErrorList* list = getDiagnostics();
    if (list != nullptr) {
        rc = list->exitResult(rc);
        KoErrorKeeper::giveUpErrorList();
        list->sortForReading();
    }
    // The driver's exit works on the call's records before another call on
    // the handle may start.
    const int driverFailed = driverStandardExit();
    // The enlistment may have ended inside the call: what the entrance
    // took is given back all the same.
    const bool dtc =
        session_.xaState == 1 || session_.xaState == 2 || dtcOwner.load(std::memory_order_acquire) == bosGetThreadID();
    const int dtcFailed = dtc ? dtcStandardExit() : 0;
    if (driverFailed != 0 || dtcFailed != 0)
        rc = SQL_ERROR;
    // A lost link: the failover, which sits with the statements it moves.
    // The outermost call holds its lock through it, lent to the failover's
    // connection steps; a nested call's exit leaves the lock to its caller.
    if (rc == SQL_ERROR && list != nullptr && statementLayer != nullptr &&
        lockHolder_.load(std::memory_order_acquire) == bosGetThreadID() && heldDepth_ == 1) {
        KoHandleHold call = std::move(heldCall_);
        heldDepth_ = 0;
        lockHolder_.store(KO_NO_OWNER_THREAD, std::memory_order_release);
        statementLayer->linkLost(this, list, &call, workToldLost);
        return rc;
    }
    leaveCallLock();
    if (rc == SQL_ERROR && list != nullptr && statementLayer != nullptr)
        statementLayer->linkLost(this, list, nullptr, workToldLost);
    return rc;
}

void BaseConnection::setSupportedWTypeFromTypeInfo(const short* types, unsigned count)
{
    profile_.wideTypes = 0;
    for (unsigned i = 0; types != nullptr && i < count; ++i) {
        if (types[i] == SQL_WCHAR)
            profile_.wideTypes |= KoServerProfile::WIDE_CHAR;
        else if (types[i] == SQL_WVARCHAR)
            profile_.wideTypes |= KoServerProfile::WIDE_VARCHAR;
        else if (types[i] == SQL_WLONGVARCHAR)
            profile_.wideTypes |= KoServerProfile::WIDE_LONGVARCHAR;
    }
}

void BaseConnection::setSupportedWTypeFromTypeInfo()
{
    unsigned char flags = 0;
    const KoSize count = typeInfoCount();
    for (KoSize i = 0; i < count; ++i) {
        const short type = typeInfoDataType(i);
        setSupportedWTypeFromTypeInfo(&type, 1);
        flags |= profile_.wideTypes;
    }
    profile_.wideTypes = flags;
}

int BaseConnection::checkIfTypeInfoSupportsWType(short sqlType) const
{
    switch (sqlType) {
    case SQL_CHAR: return (profile_.wideTypes & KoServerProfile::WIDE_CHAR) != 0;
    case SQL_VARCHAR: return (profile_.wideTypes & KoServerProfile::WIDE_VARCHAR) != 0;
    case SQL_LONGVARCHAR: return (profile_.wideTypes & KoServerProfile::WIDE_LONGVARCHAR) != 0;
    default: return 1;
    }
}

unsigned char* BaseConnection::toAppCodePage(const KoWChar* text, KoSize units)
{
    ICUSubstitutionErrorInfo* info = nullptr;
    UConverter* conv = icuHandleCache.getHandleForKey(settings_.IANAAppCodePage, &info);
    if (conv == nullptr)
        return nullptr;
    // Four bytes a UTF-16 unit fit the stateless pages; a stateful one
    // (ISO-2022) writes an escape sequence at every switch: the converter
    // then says how much it needs and the buffer grows to that.
    unsigned long size = static_cast<unsigned long>(units) * 4 + 1;
    unsigned char* out = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out = static_cast<unsigned char*>(ramAlloc(size));
        if (out == nullptr)
            break;
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(conv, reinterpret_cast<char*>(out), static_cast<int32_t>(size),
                                          reinterpret_cast<const UChar*>(text), static_cast<int32_t>(units), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && n > 0) {
            ramFreeC(out);
            out = nullptr;
            size = static_cast<unsigned long>(n) + 1;
            continue;
        }
        if (U_FAILURE(err) || n < 0 || static_cast<unsigned long>(n) >= size) {
            ramFreeC(out);
            out = nullptr;
        } else {
            out[n] = 0;
        }
        break;
    }
    icuHandleCache.addAssoc(settings_.IANAAppCodePage, conv, info);
    return out;
}

const unsigned char* BaseConnection::getDataSource()
{
    static const unsigned char kDefault[] = "Default";
    if (dataSource8 != nullptr)
        return dataSource8;
    if (settings_.dataSourceName.length == 0)
        return kDefault;
    dataSource8 = toAppCodePage(settings_.dataSourceName.data, settings_.dataSourceName.length);
    return dataSource8 != nullptr ? dataSource8 : kDefault;
}

int BaseConnection::setDataSourceW(const KoWChar* name)
{
    // The 8-bit form follows the new name.
    ramFreeC(dataSource8);
    dataSource8 = nullptr;
    // Like the other setters: 1 when the name is null afterwards.
    if (name == nullptr) {
        settings_.dataSourceName.length = 0;
        return 1;
    }
    if (settings_.dataSourceName.initialize(name, strLen(name)) != 0) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    return 0;
}

int BaseConnection::setServerStr(const KoWChar* text)
{
    ramFreeC(profile_.serverDescription);
    profile_.serverDescription = nullptr;
    if (text == nullptr)
        return 1;
    const KoSize units = strLen(text);
    auto* converted = toAppCodePage(text, units);
    if (converted == nullptr) {
        // Not in the application's code page: the ASCII units, "?" for the rest.
        converted = static_cast<unsigned char*>(ramAlloc(units + 1));
        if (converted == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        for (KoSize i = 0; i < units; ++i)
            converted[i] = text[i] < 0x80 ? static_cast<unsigned char>(text[i]) : '?';
        converted[units] = 0;
    }
    profile_.serverDescription = reinterpret_cast<char*>(converted);
    return 0;
}

int BaseConnection::setAltServerStrW(const KoWChar* text)
{
    ramFreeC(settings_.alternateServerList);
    settings_.alternateServerList = nullptr;
    if (text == nullptr)
        return 1;
    settings_.alternateServerList = ramAllocStrW(text);
    if (settings_.alternateServerList == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    return 0;
}

int BaseConnection::isConnectionDead(SQLRETURN rc)
{
    if (rc != SQL_ERROR)
        return 0;
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    for (KoSize i = 0; list != nullptr && i < list->getCount(); ++i)
        if (list->getErrorAt(i)->getOdbcErrorNumber() == ODBC_08S01)
            return 1;
    return 0;
}

SQLRETURN BaseConnection::notAvailable(unsigned short functionId)
{
    if (standardEntrance(functionId) == 0)
        addOdbcError(ODBC_IM001);
    return standardExit(SQL_ERROR);
}

void BaseConnection::diagResourceTextW(unsigned short n, KoWChar* buffer, unsigned long size)
{
    baseGetDriverResourceStr(n, buffer, size);
}

const KoWChar* BaseConnection::diagServerComponentW() const
{
    return profile_.serverComponent.length > 0 ? profile_.serverComponent.data : nullptr;
}

const KoWChar* BaseConnection::diagDataSourceNameW() const
{
    return settings_.dataSourceName.length > 0 ? settings_.dataSourceName.data : nullptr;
}

// Constant-initialised null: the statement layer's initializer may run first.
KoStatementLayer* BaseConnection::statementLayer = nullptr;

namespace {

// The gate of a node of the statement list, or of the descriptor list.
KoCallGate* gateOf(KoNode* node, bool descriptor)
{
    KoStatementLayer* layer = BaseConnection::statementLayer;
    return descriptor ? layer->descriptorGate(node) : layer->statementGate(node);
}

// Shuts the gate of every node of list: the number shut, or -1 when one had
// a call inside (those shut are opened again).
long closeGates(KoList& list, bool descriptors)
{
    if (BaseConnection::statementLayer == nullptr)
        return 0;
    long shut = 0;
    KoNode* node = list.first();
    for (KoSize i = list.count(); i > 0 && node != nullptr; --i, node = node->next) {
        KoCallGate* gate = gateOf(node, descriptors);
        if (gate == nullptr)
            continue;
        if (!gate->close()) {
            KoNode* back = list.first();
            for (long j = 0; j < shut && back != nullptr; back = back->next)
                if (KoCallGate* g = gateOf(back, descriptors)) {
                    g->reopen();
                    ++j;
                }
            return -1;
        }
        ++shut;
    }
    return shut;
}

void forEachGate(KoList& list, bool descriptors, void (*action)(KoCallGate*))
{
    if (BaseConnection::statementLayer == nullptr)
        return;
    KoNode* node = list.first();
    for (KoSize i = list.count(); i > 0 && node != nullptr; --i, node = node->next)
        if (KoCallGate* gate = gateOf(node, descriptors))
            action(gate);
}

} // namespace

int BaseConnection::closeHandleGates()
{
    if (closeGates(statements, false) < 0)
        return 1;
    if (closeGates(descriptors, true) < 0) {
        forEachGate(statements, false, [](KoCallGate* g) { g->reopen(); });
        return 1;
    }
    // Callers that found a gate shut are on their way out.
    forEachGate(statements, false, [](KoCallGate* g) { g->drain(); });
    forEachGate(descriptors, true, [](KoCallGate* g) { g->drain(); });
    return 0;
}

void BaseConnection::reopenHandleGates()
{
    forEachGate(statements, false, [](KoCallGate* g) { g->reopen(); });
    forEachGate(descriptors, true, [](KoCallGate* g) { g->reopen(); });
}

int BaseConnection::transactionCursorBehaviour(SQLSMALLINT completionType, unsigned short* behaviour)
{
    KoInfoAnswer answer;
    if (getInfo(completionType != SQL_COMMIT ? SQL_CURSOR_ROLLBACK_BEHAVIOR : SQL_CURSOR_COMMIT_BEHAVIOR, &answer) != 0)
        return 1;
    *behaviour = static_cast<unsigned short>(answer.number);
    return 0;
}

int BaseConnection::refuseLostCommit()
{
    if (stub == nullptr || stub->failover.transactionLost == 0)
        return 0;
    transactionEnded();
    // Rolled back, not a link failure of this call: 40001, which moves no
    // connection again.
    addOdbcError(ODBC_40001, KO_MSG_FAILOVER_LOST_WORK);
    return 1;
}

int BaseConnection::endTran(SQLSMALLINT completionType)
{
    // The work a failover lost is never reported committed; its rollback is
    // what happened already.
    if (session_.autocommit == 0 && stub != nullptr && stub->failover.transactionLost != 0) {
        if (completionType != SQL_ROLLBACK && refuseLostCommit() != 0)
            return 1;
        stub->failover.transactionLost = 0;
    }
    if (session_.autocommit != 0 || !transactionOpen())
        return 0;
    unsigned short behaviour = 0;
    if (transactionCursorBehaviour(completionType, &behaviour) != 0)
        return 1;
    const int ended = endTransaction(completionType);
    // An end whose outcome is not known ends the transaction all the same:
    // no later call may tell its fate, and no failover may count it lost.
    if (ended == 2)
        transactionEnded();
    if (ended != 0)
        return 1;
    transactionEnded();
    if (statementLayer == nullptr || behaviour > 1)
        return 0;
    // A walk of its own: the list's cursor is shared with other walkers.
    int failed = 0;
    const int keepPrepared = (settings_.workarounds & KO_WA1_KEEP_PREPARED_AFTER_COMMIT) != 0 ? 1 : 0;
    KoNode* node = statements.first();
    for (KoSize i = statements.count(); i > 0 && node != nullptr; --i, node = node->next)
        if (statementLayer->endTransaction(node, behaviour, keepPrepared, settings_.declarations.closesStatementsAtTransactionEnd) != 0)
            failed = 1;
    return failed;
}

int BaseConnection::startTransactionIfNecessary()
{
    if (session_.autocommit != 0 || transactionOpen() || session_.xaState == 1 || session_.xaState == 2)
        return 0;
    if (startTransaction() != 0)
        return 1;
    session_.stateFlags |= STATE_IN_TRANSACTION;
    return 0;
}

SQLRETURN BaseConnection::SQLTransact(SQLSMALLINT completionType)
{
    // A refused entrance ends nothing: the transaction stays as it was.
    if (standardEntrance(SQL_API_SQLTRANSACT) != 0)
        return standardExit(SQL_ERROR);
    const int rc = endTran(completionType);
    return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR, rc == 3);
}

SQLSMALLINT BaseConnection::longTypeOf(SQLSMALLINT type, std::uint64_t size) const
{
    // The thresholds are unsigned 32-bit; a key not given stands for no limit.
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    if (type == SQL_VARCHAR && optionSource(OPT_VarcharThreshold) != KO_SRC_NONE &&
        length > static_cast<std::uint32_t>(optionNumber(OPT_VarcharThreshold)))
        return SQL_LONGVARCHAR;
    // The reading gives WVarcharThreshold VarcharThreshold's value when it is not given.
    if (type == SQL_WVARCHAR &&
        (optionSource(OPT_WVarcharThreshold) != KO_SRC_NONE || optionSource(OPT_VarcharThreshold) != KO_SRC_NONE) &&
        length > static_cast<std::uint32_t>(optionNumber(OPT_WVarcharThreshold)))
        return SQL_WLONGVARCHAR;
    return type;
}

void BaseConnection::describedForm(SQLSMALLINT* type, std::uint64_t* size, std::int64_t* octets) const
{
    *type = longTypeOf(*type, *size);
    std::int64_t minimum = 0;
    std::int64_t unit = 1;
    if (*type == SQL_LONGVARCHAR) {
        minimum = optionNumber(OPT_MinLongVarcharSize);
    } else if (*type == SQL_WLONGVARCHAR) {
        minimum = optionNumber(OPT_MinWLongVarcharSize);
        unit = static_cast<std::int64_t>(settings_.wideMaxCharSize);
    }
    if (minimum <= 0 || *size >= static_cast<std::uint64_t>(minimum))
        return;
    // A raised column is described by its new size alone: the octets the
    // service gave (three a character for a wide column) belong to the old one.
    *size = static_cast<std::uint64_t>(minimum);
    if (octets != nullptr && *octets >= 0)
        *octets = minimum * unit;
}

SQLRETURN BaseConnection::ExportTableToFile(const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* file8,
                                            const SQLWCHAR* fileW, SQLLEN codePage, SQLINTEGER errorTolerance,
                                            SQLINTEGER warningTolerance, const SQLCHAR* log8, const SQLWCHAR* logW)
{
    // Entered by the export; leaves the connection itself.
    if (statementLayer == nullptr) {
        addOdbcError(ODBC_IM001);
        return standardExit(SQL_ERROR);
    }
    const int rc = statementLayer->exportTable(this, table8, tableW, file8, fileW, codePage, errorTolerance,
                                               warningTolerance, log8, logW);
    return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
}

SQLRETURN BaseConnection::ValidateTableFromFile(const SQLCHAR* table8, const SQLWCHAR* tableW, const SQLCHAR* config8,
                                                const SQLWCHAR* configW, SQLCHAR* messages8, SQLWCHAR* messagesW,
                                                SQLULEN messageListSize, SQLULEN* numMessages)
{
    if (statementLayer == nullptr) {
        if (numMessages != nullptr)
            *numMessages = 0;
        return notAvailable(2002);
    }
    if (standardEntrance(2002) != 0)
        return standardExit(SQL_ERROR);
    const int rc = statementLayer->validateTable(this, table8, tableW, config8, configW, messages8, messagesW,
                                                 messageListSize, numMessages);
    return standardExit(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
}

int BaseConnection::LoadTableFromFileW(const SQLWCHAR*, const SQLWCHAR*, SQLINTEGER, SQLINTEGER, const SQLWCHAR*,
                                       const SQLWCHAR*, const SQLWCHAR*, std::uint64_t, std::uint64_t, std::uint64_t)
{
    // The load is not offered by this driver; say so rather than fail silently.
    addOdbcError(ODBC_IM001);
    return 1;
}

// ---- keep-alive ----

int BaseConnection::triggerLightWeightQueryAfterTimeout()
{
    return statementLayer != nullptr ? statementLayer->idleQuery(this, dummyQueryForIdleTimeout()) : 1;
}

int BaseConnection::startKeepAlive()
{
    if (settings_.options[OPT_KeepConnectionActive].number == 0 || locksDisabled)
        return 0;
    stopKeepAlive();  // joins a thread that ended on its own
    keepAliveActive = 1;
    if (keepAliveThread.createThread(KeepActiveThreadFunction, this) != 0) {
        keepAliveActive = 0;
        return 1;
    }
    return 0;
}

void BaseConnection::stopKeepAlive()
{
    if (keepAliveThread.isRunning())
        keepAliveThread.terminateThread();
}

void BaseConnection::noteActivity() { session_.lastActivity.store(static_cast<std::int64_t>(std::time(nullptr))); }

void* BaseConnection::KeepActiveThreadFunction(void* arg)
{
    auto* c = static_cast<BaseConnection*>(arg);
    if (c == nullptr)
        return nullptr;
    struct Active {
        explicit Active(std::atomic<int>& f) : flag(f) { flag = 1; }
        ~Active() { flag = 0; }
        std::atomic<int>& flag;
    } active(c->keepAliveActive);
    if (c->sessionState().lastActivity.load() == 0)
        return nullptr;
    std::int64_t interval = c->settings().options[OPT_SocketIdleTimeCheckInterval].number;
    if (interval <= 0)
        interval = 1500;
    while (!c->keepAliveThread.stopRequested()) {
        // Sleep until 95 % of the interval has passed since the last exchange.
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        std::int64_t wait = (c->sessionState().lastActivity.load() - now) * 1000 + interval * 950;
        if (wait > 0) {
            if (wait > 0x7fffffff)
                wait = 0x7fffffff;
            if (c->keepAliveThread.sleepUnlessStopped(static_cast<unsigned>(wait)) != 0)
                return nullptr;
        }
        const std::int64_t elapsed =
            static_cast<std::int64_t>(std::time(nullptr)) - c->sessionState().lastActivity.load();
        if (elapsed * 1000 >= interval * 950) {
            if (c->triggerLightWeightQueryAfterTimeout() != 0)
                return nullptr;
            // The idle query was an exchange; without this a transport that
            // does not note its traffic would have the thread query in a loop.
            c->noteActivity();
        }
    }
    return nullptr;
}

// ---- translation library ----

void BaseConnection::unloadTranslationDll()
{
    if (translationLibrary != nullptr)
        dlclose(translationLibrary);
    translationLibrary = nullptr;
    translationPath.length = 0;
    dataSourceToDriver = nullptr;
    driverToDataSource = nullptr;
}

namespace {

// The translation library's failure: the record names the path and why.
int refuseTranslationDll(const KoWChar* path, const char* why)
{
    KoError* record = addOdbcError(ODBC_IM009);
    appendTextToLastError(KO_MSG_TRANSLATION_NOT_LOADED);
    *record << path << why;
    // Its native code is its message's number, as the driver's own records have.
    if (!record->isDummy()) {
        record->setNativeError(KO_MSG_TRANSLATION_NOT_LOADED);
        record->flags |= KoError::FLAG_RESERVED;
    }
    return 1;
}

} // namespace

int BaseConnection::loadTranslationDll(const KoWChar* path)
{
    unloadTranslationDll();
    if (path == nullptr || path[0] == 0)
        return 0;
    char name[4096];
    const long n = koGetUTF8StrFromUTF16Str(path, name, sizeof name);
    // A bare name would be searched for along paths the application controls.
    if (n <= 0 || name[0] != '/')
        return refuseTranslationDll(path, "only an absolute path is loaded");
    translationLibrary = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (translationLibrary == nullptr) {
        const char* loader = dlerror();
        return refuseTranslationDll(path, loader != nullptr ? loader : "the loader gave no reason");
    }
    dataSourceToDriver = reinterpret_cast<KoTranslateFn>(dlsym(translationLibrary, "SQLDataSourceToDriver"));
    driverToDataSource = reinterpret_cast<KoTranslateFn>(dlsym(translationLibrary, "SQLDriverToDataSource"));
    if (dataSourceToDriver == nullptr || driverToDataSource == nullptr) {
        const bool first = dataSourceToDriver == nullptr;
        unloadTranslationDll();
        return refuseTranslationDll(path, first ? "it has no function SQLDataSourceToDriver"
                                                : "it has no function SQLDriverToDataSource");
    }
    KoSize units = 0;
    while (path[units] != 0)
        ++units;
    return translationPath.initialize(path, units) != 0 ? 1 : 0;
}
