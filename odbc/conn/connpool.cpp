// The connection pool: take, add, give back, the maintenance thread and the
// pool control attribute.
#include "odbc/conn/connpool.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/komsgno.h"
#include "core/perthred.h"
#include "core/membuf.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/baseenv.h"
#include "odbc/conn/connattrs.h"
#include "platform/kotrace.h"

namespace {

struct Slot {
    BaseConnection* connection = nullptr;
    bool inUse = false;
    bool reserved = false;  // a connect or a close for this slot is under way
    bool toClose = false;
    time_t lastUsed = 0;
};

// A diagnostic of a connect that added a connection to the pool, given again
// to every later taker.
struct SavedRecord {
    KoWChar* text = nullptr;
    char state[6] = {};
    std::int64_t native = 0;
    unsigned short odbcNo = 0;
    unsigned short msgNo = 0;
    bool warning = true;
};

// One pool: every connection made by the same request.  The request text is
// kept enciphered under the pool's own letters.
struct Pool {
    ~Pool()
    {
        delete[] slots;
        for (int i = 0; i < recordCount; ++i)
            ramFreeC(records[i].text);
        delete[] records;
    }
    // The connects' diagnostics, each condition once, as many as they posted.
    SavedRecord* records = nullptr;
    int recordCount = 0;
    int recordRoom = 0;
    unsigned char letters[16] = {};
    KoMemoryBuffer request;      // connection string, or DSN + credentials
    KoMemoryBuffer completed;    // output string of the first SQLDriverConnectW
    bool fromConnect = false;    // made by SQLConnectW
    KoSize dsnUnits = 0;         // SQLConnectW: units of DSN, user id, password in request
    KoSize uidUnits = 0;
    Slot* slots = nullptr;
    long maxSize = 0;
    long minSize = 0;
    long idleSeconds = 0;        // LoadBalanceTimeout
    long waitLimit = 0;          // seconds; 0 waits without limit
    long held = 0;
    long inUse = 0;
};

constexpr long kMaxPools = 256;

struct Manager {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;  // a slot was freed, or stop was asked
    pthread_t thread{};
    bool threadStarted = false;
    bool stop = false;
    long interval = 0;        // seconds between the thread's passes, as it last computed them
    bool shorter = false;     // a pool added since asks for shorter passes
    Pool* pools[kMaxPools] = {};
    long poolCount = 0;
    long users = 0;  // connects working with the manager (under ConnPoolMgrLock)
};

// ConnPoolMgrLock (baseenv.cpp) guards the pointer and the count of users;
// the manager's own lock guards everything else in it.
pthread_cond_t managerUnused = PTHREAD_COND_INITIALIZER;
Manager* manager = nullptr;

// Stops the thread when the driver is unloaded.
struct UnloadStop {
    ~UnloadStop() { koPoolStopThread(); }
} unloadStop;

time_t now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
}

void deadlineIn(timespec* t, long milliseconds)
{
    clock_gettime(CLOCK_MONOTONIC, t);
    t->tv_sec += milliseconds / 1000;
    t->tv_nsec += (milliseconds % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        ++t->tv_sec;
        t->tv_nsec -= 1000000000L;
    }
}

bool sameRequest(Pool* pool, const KoWChar* text, KoSize length)
{
    if (pool->request.length() != length)
        return false;
    unsigned char key[8];
    KoMemoryBuffer::deriveKey(pool->letters, key);
    KoMemoryBuffer plain;
    const int rc = plain.init(pool->request, key);
    std::memset(key, 0, sizeof key);
    if (rc != 0)
        return false;
    return length == 0 || std::memcmp(plain.text(), text, length * sizeof(KoWChar)) == 0;
}

// Closes a connection no handle holds: a handle of its own for the logout.
void closeConnection(BaseConnection* connection)
{
    if (connection == nullptr)
        return;
    connection->setPooled(0);
    BaseStubConnection* handle = new (std::nothrow) BaseStubConnection(nullptr);
    if (handle == nullptr) {
        delete connection;
        return;
    }
    handle->initConn(connection);
    connection->env = nullptr;
    connection->SQLDisconnect();
    handle->clearConn(connection);
    delete handle;
}

void* maintenance(void* argument)
{
    auto* m = static_cast<Manager*>(argument);
    pthread_mutex_lock(&m->lock);
    timespec lastPass{};
    clock_gettime(CLOCK_MONOTONIC, &lastPass);
    while (!m->stop) {
        // Passes every 10 s, or as often as the shortest idle time asks; a
        // pool added with a shorter one wakes the thread to wait less.
        long interval = 10;
        for (long p = 0; p < m->poolCount; ++p)
            if (m->pools[p] != nullptr && m->pools[p]->idleSeconds > 0 && m->pools[p]->idleSeconds < interval)
                interval = m->pools[p]->idleSeconds;
        m->interval = interval;
        m->shorter = false;
        timespec until = lastPass;
        until.tv_sec += interval;
        while (!m->stop && !m->shorter && pthread_cond_timedwait(&m->changed, &m->lock, &until) != ETIMEDOUT) {
        }
        if (m->stop)
            break;
        if (m->shorter)
            continue;
        clock_gettime(CLOCK_MONOTONIC, &lastPass);
        const time_t start = now();
        for (long p = 0; p < m->poolCount && !m->stop; ++p) {
            Pool* pool = m->pools[p];
            if (pool == nullptr)
                continue;
            for (long s = 0; s < pool->maxSize && !m->stop; ++s) {
                Slot& slot = pool->slots[s];
                if (slot.connection == nullptr || slot.inUse || slot.reserved)
                    continue;
                const bool idle = pool->idleSeconds > 0 && start - slot.lastUsed > pool->idleSeconds &&
                                  pool->held > pool->minSize;
                if (!slot.toClose && !idle)
                    continue;
                BaseConnection* connection = slot.connection;
                slot.reserved = true;
                pthread_mutex_unlock(&m->lock);
                closeConnection(connection);
                pthread_mutex_lock(&m->lock);
                slot = Slot();
                --pool->held;
            }
        }
    }
    pthread_mutex_unlock(&m->lock);
    return nullptr;
}

// The running manager, made at the first pooled connect; null after the
// error (2810) was posted.
Manager* theManager()
{
    ConnPoolMgrLock.enter();
    if (manager == nullptr) {
        auto* m = new (std::nothrow) Manager();
        if (m == nullptr) {
            ramAddMemoryError();
        } else {
            pthread_condattr_t attributes;
            pthread_condattr_init(&attributes);
            pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
            pthread_cond_init(&m->changed, &attributes);
            pthread_condattr_destroy(&attributes);
            const int created = pthread_create(&m->thread, nullptr, maintenance, m);
            if (created != 0) {
                // The reason: the system's error number (-1 for no resources).
                UtlThreadCreateFail(created == EAGAIN ? -1 : created);
                pthread_cond_destroy(&m->changed);
                delete m;
                m = nullptr;
            } else {
                m->threadStarted = true;
            }
        }
        manager = m;
    }
    Manager* m = manager;
    if (m != nullptr)
        ++m->users;
    ConnPoolMgrLock.leave();
    return m;
}

// Ends a use of theManager(); a shutdown waits for the last one.
void release(Manager* m)
{
    if (m == nullptr)
        return;
    ConnPoolMgrLock.enter();
    --m->users;
    pthread_cond_broadcast(&managerUnused);
    ConnPoolMgrLock.leave();
}

// Stops and joins the thread of m (the manager lock not held).
void stopThread(Manager* m)
{
    pthread_mutex_lock(&m->lock);
    m->stop = true;
    pthread_cond_broadcast(&m->changed);
    const bool started = m->threadStarted;
    m->threadStarted = false;
    pthread_mutex_unlock(&m->lock);
    if (started)
        pthread_join(m->thread, nullptr);
}

long findPool(Manager* m, const KoWChar* text, KoSize length, bool fromConnect)
{
    for (long p = 0; p < m->poolCount; ++p)
        if (m->pools[p] != nullptr && m->pools[p]->fromConnect == fromConnect && sameRequest(m->pools[p], text, length))
            return p;
    return -1;
}

enum TakeResult { TAKEN, CONNECT_YOURSELF, TAKE_FAILED };

// Looks for an idle connection of the request; reserves an empty slot
// otherwise.  With no pool yet *poolIndex stays -1.
TakeResult take(Manager* m, BaseStubConnection* stub, const KoWChar* text, KoSize length, bool fromConnect,
                long* poolIndex, long* slotIndex, bool afterLostLink)
{
    *poolIndex = -1;
    *slotIndex = -1;
    pthread_mutex_lock(&m->lock);
    const long p = findPool(m, text, length, fromConnect);
    if (p < 0) {
        pthread_mutex_unlock(&m->lock);
        return CONNECT_YOURSELF;
    }
    *poolIndex = p;
    Pool* pool = m->pools[p];
    long waits = 0;
    for (;;) {
        if (m->stop || m->pools[p] != pool) {
            pthread_mutex_unlock(&m->lock);
            *poolIndex = -1;
            return CONNECT_YOURSELF;
        }
        if (pool->inUse < pool->maxSize) {
            for (long s = 0; s < pool->maxSize; ++s) {
                Slot& slot = pool->slots[s];
                if (slot.reserved || slot.toClose || slot.inUse)
                    continue;
                if (slot.connection == nullptr) {
                    slot.reserved = true;
                    *slotIndex = s;
                    pthread_mutex_unlock(&m->lock);
                    return CONNECT_YOURSELF;
                }
                slot.inUse = true;
                slot.lastUsed = now();
                ++pool->inUse;
                *slotIndex = s;
                pthread_mutex_unlock(&m->lock);
                return TAKEN;
            }
            // The scan after a connection whose link was gone found no other
            // idle one: a connection of its own rather than a wait for the
            // maintenance thread to close the dead ones.
            if (afterLostLink) {
                pthread_mutex_unlock(&m->lock);
                *slotIndex = -1;
                return CONNECT_YOURSELF;
            }
        }
        // Every slot is busy: wait for a give-back, half a second at a time.
        if (pool->waitLimit != 0 && waits >= 2 * pool->waitLimit) {
            pthread_mutex_unlock(&m->lock);
            return TAKE_FAILED;
        }
        timespec until{};
        deadlineIn(&until, 500);
        pthread_cond_timedwait(&m->changed, &m->lock, &until);
        ++waits;
    }
}

// Frees a slot reserved by take when the caller's own connect failed.
void unreserve(Manager* m, long poolIndex, long slotIndex)
{
    if (poolIndex < 0 || slotIndex < 0)
        return;
    pthread_mutex_lock(&m->lock);
    if (poolIndex < m->poolCount && m->pools[poolIndex] != nullptr && slotIndex < m->pools[poolIndex]->maxSize)
        m->pools[poolIndex]->slots[slotIndex].reserved = false;
    pthread_cond_broadcast(&m->changed);
    pthread_mutex_unlock(&m->lock);
}

// A pool for the request of the connection just made; -1 after the memory
// error (the connection then stays unpooled).
long createPool(Manager* m, BaseConnection* c, const KoWChar* text, KoSize length, bool fromConnect, KoSize dsnUnits,
                KoSize uidUnits)
{
    if (m->poolCount == kMaxPools)
        return -1;
    auto* pool = new (std::nothrow) Pool();
    if (pool == nullptr)
        return -1;
    std::int64_t maxSize = c->optionNumber(OPT_MaxPoolSize);
    std::int64_t minSize = c->optionNumber(OPT_MinPoolSize);
    if (maxSize < 1)
        maxSize = 1;
    if (maxSize > 100000)
        maxSize = 100000;
    pool->maxSize = static_cast<long>(maxSize);
    pool->minSize = static_cast<long>(minSize < 0 ? 0 : (minSize > maxSize ? maxSize : minSize));
    pool->idleSeconds = static_cast<long>(c->optionNumber(OPT_LoadBalanceTimeout));
    pool->waitLimit = static_cast<long>(c->sessionState().attrLoginTimeout);
    pool->fromConnect = fromConnect;
    pool->dsnUnits = dsnUnits;
    pool->uidUnits = uidUnits;
    pool->slots = new (std::nothrow) Slot[static_cast<size_t>(pool->maxSize)];
    int rc = pool->slots == nullptr ? 1 : KoMemoryBuffer::makeKeyLetters(pool->letters);
    if (rc == 0) {
        unsigned char key[8];
        KoMemoryBuffer::deriveKey(pool->letters, key);
        rc = pool->request.set(text, static_cast<long>(length), key);
        std::memset(key, 0, sizeof key);
    }
    if (rc != 0) {
        delete pool;
        return -1;
    }
    m->pools[m->poolCount] = pool;
    if (pool->idleSeconds > 0 && pool->idleSeconds < m->interval) {
        m->shorter = true;
        pthread_cond_broadcast(&m->changed);
    }
    return m->poolCount++;
}

bool sameWideText(const KoWChar* a, const KoWChar* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Room for one more saved record; false when none could be had.
bool roomForRecord(Pool* pool)
{
    if (pool->recordCount < pool->recordRoom)
        return true;
    const int room = pool->recordRoom == 0 ? 8 : pool->recordRoom * 2;
    auto* grown = new (std::nothrow) SavedRecord[room];
    if (grown == nullptr)
        return false;
    for (int i = 0; i < pool->recordCount; ++i)
        grown[i] = pool->records[i];
    delete[] pool->records;
    pool->records = grown;
    pool->recordRoom = room;
    return true;
}

// Adds copies of a connect's diagnostics to the pool's list, each condition
// once (every take hands the whole list out again).  A copy that cannot be
// made is left out: the connection itself is sound.
void saveWarnings(Pool* pool, BaseErrorList* list)
{
    for (long n = 1;; ++n) {
        KoError* record = list->getErrorAtPos(n);
        if (record == nullptr)
            break;
        if (record->isDummy() || record->isMemoryError())
            continue;
        const KoWChar* text = record->getErrorTextW();
        if (text == nullptr)
            text = reinterpret_cast<const KoWChar*>(u"");
        char state[6] = {};
        record->getSqlState(state);
        bool held = false;
        for (int i = 0; i < pool->recordCount && !held; ++i) {
            const SavedRecord& w = pool->records[i];
            held = w.warning == record->isWarning() && w.native == record->getNativeError()
                   && std::strcmp(w.state, state) == 0 && sameWideText(w.text, text);
        }
        if (held)
            continue;
        if (!roomForRecord(pool))
            break;
        SavedRecord& w = pool->records[pool->recordCount];
        w.text = ramAllocStrW(text);
        if (w.text == nullptr)
            break;
        std::memcpy(w.state, state, sizeof w.state);
        w.native = record->getNativeError();
        w.odbcNo = record->getOdbcErrorNumber();
        w.msgNo = record->getMessageNumber();
        w.warning = record->isWarning();
        ++pool->recordCount;
    }
}

// Posts the saved diagnostics on the calling thread's current list when they
// are warnings only (a take succeeds: no error of another connect goes with it).
void repostWarnings(const Pool* pool)
{
    KoErrorList* list = KoErrorKeeper::getCurrentList();
    if (list == nullptr)
        return;
    for (int i = 0; i < pool->recordCount; ++i)
        if (!pool->records[i].warning)
            return;
    for (int i = 0; i < pool->recordCount; ++i) {
        const SavedRecord& w = pool->records[i];
        KoError* record = list->allocError(w.msgNo, w.text, KO_WARNING, w.odbcNo, static_cast<long>(w.native));
        if (record == nullptr) {
            KoErrorKeeper::addMemoryError();
            return;
        }
        record->setSqlState(w.state);
        KoErrorKeeper::addError(record);
    }
}

// Writes a note to the connection's packet log, when it keeps one.
void packetNote(BaseConnection* c, const char* text)
{
    if (c->packetTracer == nullptr)
        return;
    c->packetTracer->write(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    c->packetTracer->flush();
}

// Opens one more connection of the pool's request on a handle of its own;
// null when it could not connect (its diagnostics are dropped).
BaseConnection* preOpen(BaseEnv* env, Pool* pool, const KoWChar* text, KoSize length)
{
    BaseConnection* connection = nullptr;
    if (env == nullptr || env->allocNewComnConnection(&connection, 0) != 0 || connection == nullptr)
        return nullptr;
    // A handle of its own, not listed in the environment (whose list the
    // application's threads change).
    BaseStubConnection* handle = new (std::nothrow) BaseStubConnection(nullptr);
    if (handle == nullptr) {
        delete connection;
        return nullptr;
    }
    handle->env = env;
    handle->initConn(connection);
    SQLRETURN rc;
    KoWChar* copy = ramAllocStrW(text, static_cast<long>(length));
    if (copy == nullptr) {
        rc = SQL_ERROR;
    } else if (pool->fromConnect) {
        KoWChar* dsn = copy;
        KoWChar* uid = copy + pool->dsnUnits;
        KoWChar* pwd = uid + pool->uidUnits;
        rc = connection->SQLConnectW(dsn, static_cast<SQLSMALLINT>(pool->dsnUnits), uid,
                                     static_cast<SQLSMALLINT>(pool->uidUnits), pwd,
                                     static_cast<SQLSMALLINT>(length - pool->dsnUnits - pool->uidUnits));
    } else {
        rc = connection->SQLDriverConnectW(nullptr, copy, static_cast<SQLSMALLINT>(length), nullptr, 0, nullptr,
                                           SQL_DRIVER_NOPROMPT);
    }
    if (copy != nullptr) {
        std::memset(copy, 0, length * sizeof(KoWChar));
        ramFreeC(copy);
    }
    handle->env = nullptr;
    if (!SQL_SUCCEEDED(rc)) {
        handle->clearConn(connection);
        delete handle;
        return nullptr;
    }
    connection->stopKeepAlive();
    handle->delConnection(connection);
    connection->stub = nullptr;
    connection->env = nullptr;
    delete handle;
    return connection;
}

// Puts the handle's just connected connection into the pool (a new pool at
// -1, else the reserved slot) and pre-opens up to MinPoolSize.
void add(Manager* m, BaseStubConnection* stub, long poolIndex, long slotIndex, const KoWChar* text, KoSize length,
         bool fromConnect, KoSize dsnUnits, KoSize uidUnits, const SQLWCHAR* completed, SQLSMALLINT completedLength)
{
    BaseConnection* c = stub->getCurrentConnection();
    c->clearTakenFromPool();
    pthread_mutex_lock(&m->lock);
    bool created = false;
    if (poolIndex < 0 || poolIndex >= m->poolCount || m->pools[poolIndex] == nullptr) {
        // Another thread may have made the pool meanwhile.
        poolIndex = findPool(m, text, length, fromConnect);
        if (poolIndex < 0) {
            poolIndex = createPool(m, c, text, length, fromConnect, dsnUnits, uidUnits);
            created = poolIndex >= 0;
        }
        slotIndex = -1;
    }
    if (poolIndex < 0 || m->stop) {
        pthread_mutex_unlock(&m->lock);
        return;  // stays an ordinary connection
    }
    Pool* pool = m->pools[poolIndex];
    if (slotIndex < 0) {
        for (long s = 0; s < pool->maxSize && slotIndex < 0; ++s)
            if (pool->slots[s].connection == nullptr && !pool->slots[s].reserved)
                slotIndex = s;
    }
    if (slotIndex < 0) {
        pthread_mutex_unlock(&m->lock);
        return;
    }
    Slot& slot = pool->slots[slotIndex];
    slot.connection = c;
    slot.inUse = true;
    slot.reserved = false;
    slot.toClose = false;
    slot.lastUsed = now();
    ++pool->held;
    ++pool->inUse;
    c->placeInPool(poolIndex, slotIndex);
    // Every connection added brings its connect's warnings to the pool.
    saveWarnings(pool, stub->getDiagnostics());
    if (pool->completed.length() == 0 && completed != nullptr && completedLength > 0) {
        unsigned char key[8];
        KoMemoryBuffer::deriveKey(pool->letters, key);
        pool->completed.set(completed, completedLength, key);
        std::memset(key, 0, sizeof key);
    }
    // The first connection of a pool opens the others MinPoolSize asks for.
    long wanted = created ? pool->minSize - 1 : 0;
    long reserved[64];
    long count = 0;
    for (long s = 0; s < pool->maxSize && count < wanted && count < 64; ++s)
        if (pool->slots[s].connection == nullptr && !pool->slots[s].reserved) {
            pool->slots[s].reserved = true;
            reserved[count++] = s;
        }
    pthread_mutex_unlock(&m->lock);
    for (long i = 0; i < count; ++i) {
        BaseConnection* extra = preOpen(stub->getEnv(), pool, text, length);
        pthread_mutex_lock(&m->lock);
        Slot& target = pool->slots[reserved[i]];
        target.reserved = false;
        // A failed pre-open leaves the slot empty.
        if (extra != nullptr) {
            target.connection = extra;
            target.lastUsed = now();
            extra->placeInPool(poolIndex, reserved[i]);
            ++pool->held;
        }
        pthread_cond_broadcast(&m->changed);
        pthread_mutex_unlock(&m->lock);
    }
}

constexpr SQLRETURN KO_CONNECT_YOURSELF = -55;
// The reset found the connection's link gone: the take goes on with the
// next idle connection.
constexpr SQLRETURN KO_TAKE_NEXT = -56;

// A connection that could not be reset: its slot is freed for the
// maintenance thread to close it, and the handle gets a new object to
// connect with.  0, or 1 when no object could be made.
int giveUpTaken(Manager* m, BaseStubConnection* stub, BaseConnection* c, long poolIndex, long slotIndex)
{
    stub->delConnection(c);
    c->stub = nullptr;
    c->env = nullptr;
    pthread_mutex_lock(&m->lock);
    Pool* pool = m->pools[poolIndex];
    if (pool != nullptr && pool->slots[slotIndex].connection == c) {
        pool->slots[slotIndex].inUse = false;
        pool->slots[slotIndex].toClose = true;
        --pool->inUse;
        pthread_cond_broadcast(&m->changed);
    }
    pthread_mutex_unlock(&m->lock);
    BaseConnection* fresh = nullptr;
    BaseEnv* env = stub->getEnv();
    if (env == nullptr || env->allocNewComnConnection(&fresh, 0) != 0 || fresh == nullptr)
        return 1;
    stub->initConn(fresh);
    return 0;
}

bool holdsOdbcError(KoErrorList* list, unsigned short number)
{
    for (KoSize i = 0; i < list->getCount(); ++i)
        if (!list->getErrorAt(i)->isWarning() && list->getErrorAt(i)->getOdbcErrorNumber() == number)
            return true;
    return false;
}

// Hands the idle connection of the slot to the handle in place of its
// unconnected object.  When ConnectionReset cannot reset it, the slot is
// given up: KO_TAKE_NEXT when the reset lost the link (the records go),
// else SQL_ERROR with the reset's records.
SQLRETURN handOut(Manager* m, BaseStubConnection* stub, long poolIndex, long slotIndex, const KoWChar* request,
                  KoSize requestLength, bool fromConnect, SQLWCHAR* out, SQLSMALLINT bufferLength,
                  SQLSMALLINT* outLength)
{
    pthread_mutex_lock(&m->lock);
    Pool* pool = m->pools[poolIndex];
    BaseConnection* c = pool->slots[slotIndex].connection;
    KoMemoryBuffer completed;
    int rc = 0;
    if (out != nullptr || outLength != nullptr) {
        unsigned char key[8];
        KoMemoryBuffer::deriveKey(pool->letters, key);
        rc = pool->completed.length() > 0 ? completed.init(pool->completed, key) : 0;
        std::memset(key, 0, sizeof key);
    }
    pthread_mutex_unlock(&m->lock);
    if (BaseConnection* fresh = stub->getCurrentConnection())
        stub->clearConn(fresh);
    stub->initConn(c);
    const unsigned short function = fromConnect ? SQL_API_SQLCONNECT : SQL_API_SQLDRIVERCONNECT;
    stub->standardEntrance(function);
    if (c->optionNumber(OPT_ConnectionReset) != 0 && c->doConnectionReset() != 0) {
        BaseErrorList* list = stub->getDiagnostics();
        const bool linkLost = holdsOdbcError(list, ODBC_08S01);
        if (linkLost)
            list->clearForCall(function);
        const int replaced = giveUpTaken(m, stub, c, poolIndex, slotIndex);
        // Its server is gone: another idle connection may still serve.
        if (linkLost && replaced == 0) {
            stub->standardExit(SQL_SUCCESS);
            return KO_TAKE_NEXT;
        }
        // Any other failure is the connect's.
        if (!list->isExistingError())
            addOdbcError(ODBC_HY000);
        return stub->standardExit(SQL_ERROR);
    }
    // Attributes the application set on the handle before the connect.
    c->applyStubSavedConnectOptions();
    // A failover reconnects with the request the pool was made for.
    if (rc == 0) {
        if (fromConnect) {
            KoStringW text;
            rc = c->buildLogonString(&text);
            if (rc == 0)
                rc = stub->setConnStr(text.data, static_cast<long>(text.length));
            if (text.data != nullptr)
                std::memset(text.data, 0, text.length * sizeof(KoWChar));
        } else {
            rc = stub->setConnStr(request, static_cast<long>(requestLength));
        }
    }
    // Its server may have gone away while it idled: the first link failure
    // moves it to a new connection once, whatever FailoverMode says.
    c->markTakenFromPool();
    // Attributes the application sets from here on follow a failover after
    // the alternate's logon.
    if (rc == 0 && c->addEventEntry(1, 0, 0, 0, nullptr, c) == nullptr)
        rc = 1;
    packetNote(c, "\nConnection taken from connection pool.\n");
    pthread_mutex_lock(&m->lock);
    repostWarnings(pool);
    pthread_mutex_unlock(&m->lock);
    c->startKeepAlive();
    if (rc != 0)
        return stub->standardExit(SQL_ERROR);
    const KoSize units = completed.length();
    if (outLength != nullptr)
        *outLength = static_cast<SQLSMALLINT>(units > 32767 ? 32767 : units);
    SQLRETURN result = SQL_SUCCESS;
    if (out != nullptr && bufferLength > 0) {
        const KoSize room = static_cast<KoSize>(bufferLength) - 1;
        const KoSize n = units < room ? units : room;
        if (n > 0)
            std::memcpy(out, completed.text(), n * sizeof(KoWChar));
        out[n] = 0;
        if (n < units) {
            addOdbcWarning(ODBC_01004);
            result = SQL_SUCCESS_WITH_INFO;
        }
    }
    return stub->standardExit(result);
}

// Units of the buffer the inner connect completes its string into.
const SQLSMALLINT kCompletedUnits = 32767;

// The application's buffer cut the completed string: 01004 joins what the
// connect posted.
SQLRETURN postTruncation(BaseStubConnection* stub)
{
    BaseErrorList* list = stub->getDiagnostics();
    KoErrorKeeper::setErrorList(list);
    addOdbcWarning(ODBC_01004);
    KoErrorKeeper::giveUpErrorList();
    list->sortForReading();
    return SQL_SUCCESS_WITH_INFO;
}

// Shared by both connects: take, else connect and add.
template <class Connect>
SQLRETURN pooledConnect(BaseStubConnection* stub, const KoWChar* request, KoSize requestLength, bool fromConnect,
                        KoSize dsnUnits, KoSize uidUnits, SQLWCHAR* out, SQLSMALLINT bufferLength,
                        SQLSMALLINT* outLength, Connect&& connect)
{
    const unsigned short function = fromConnect ? SQL_API_SQLCONNECT : SQL_API_SQLDRIVERCONNECT;
    stub->standardEntrance(function);
    Manager* m = theManager();
    if (m == nullptr)
        return stub->standardExit(SQL_ERROR);
    stub->standardExit(SQL_SUCCESS);
    // The wait for a free slot holds no lock of the handle.
    long poolIndex = -1, slotIndex = -1;
    for (bool afterLostLink = false;;) {
        const TakeResult taken =
            take(m, stub, request, requestLength, fromConnect, &poolIndex, &slotIndex, afterLostLink);
        if (taken == TAKE_FAILED) {
            release(m);
            stub->standardEntrance(function);
            addOdbcError(ODBC_HYT00);
            return stub->standardExit(SQL_ERROR);
        }
        if (taken != TAKEN)
            break;
        const SQLRETURN rc =
            handOut(m, stub, poolIndex, slotIndex, request, requestLength, fromConnect, out, bufferLength, outLength);
        if (rc != KO_TAKE_NEXT) {
            release(m);
            return rc;
        }
        afterLostLink = true;
    }
    // The inner connect fills a buffer that takes any completed string (its
    // length is a SQLSMALLINT): the pool keeps it whole, and only the
    // application's own buffer cuts the copy it gets.
    auto* completed = static_cast<SQLWCHAR*>(ramAlloc(kCompletedUnits * sizeof(SQLWCHAR)));
    if (completed == nullptr) {
        unreserve(m, poolIndex, slotIndex);
        release(m);
        stub->standardEntrance(function);
        ramAddMemoryError();
        return stub->standardExit(SQL_ERROR);
    }
    completed[0] = 0;
    SQLSMALLINT completedLength = 0;
    SQLRETURN rc = connect(completed, kCompletedUnits, &completedLength);
    if (!SQL_SUCCEEDED(rc)) {
        ramFreeC(completed);
        unreserve(m, poolIndex, slotIndex);
        release(m);
        return rc;
    }
    // A string the inner connect had to cut already carries its warning.
    const bool whole = completedLength < kCompletedUnits;
    add(m, stub, poolIndex, slotIndex, request, requestLength, fromConnect, dsnUnits, uidUnits, completed,
        whole ? completedLength : 0);
    release(m);
    if (outLength != nullptr)
        *outLength = completedLength;
    if (out != nullptr && bufferLength > 0) {
        const SQLSMALLINT held = whole ? completedLength : static_cast<SQLSMALLINT>(kCompletedUnits - 1);
        const SQLSMALLINT n = held < bufferLength - 1 ? held : static_cast<SQLSMALLINT>(bufferLength - 1);
        std::memcpy(out, completed, static_cast<size_t>(n) * sizeof(SQLWCHAR));
        out[n] = 0;
        if (n < completedLength && whole)
            rc = postTruncation(stub);
    }
    std::memset(completed, 0, kCompletedUnits * sizeof(SQLWCHAR));
    ramFreeC(completed);
    return rc;
}

KoWChar lower(KoWChar c) { return c >= 'A' && c <= 'Z' ? static_cast<KoWChar>(c + 32) : c; }

bool keyIs(const KoWChar* key, KoSize length, const char* name)
{
    KoSize i = 0;
    for (; i < length && name[i] != 0; ++i)
        if (lower(key[i]) != lower(static_cast<KoWChar>(name[i])))
            return false;
    return i == length && name[i] == 0;
}

// Pooling as a connect reads it (its switch, its places): the record a
// connect posts for the value and what the pool does agree.
int poolingOutsideString(const KoWChar* dsn, const KoWChar* driver)
{
    static const KoWChar key[] = {'P', 'o', 'o', 'l', 'i', 'n', 'g', 0};
    KoWChar* value = nullptr;
    if (koReadKeyOutsideString(dsn, driver, key, &value) != 0)
        return 0;
    const bool on = koSwitchValue(value, true);
    ramFreeC(value);
    return on ? 1 : 0;
}

// A terminated copy of a span (ramFreeC), null when empty or out of memory.
KoWChar* terminated(const KoWChar* text, KoSize length)
{
    if (text == nullptr || length == 0)
        return nullptr;
    KoWChar* copy = static_cast<KoWChar*>(ramAlloc((length + 1) * sizeof(KoWChar)));
    if (copy != nullptr) {
        std::memcpy(copy, text, length * sizeof(KoWChar));
        copy[length] = 0;
    }
    return copy;
}

} // namespace

KoSize koPoolUnits(const SQLWCHAR* text, SQLSMALLINT length)
{
    if (text == nullptr)
        return 0;
    if (length >= 0)
        return static_cast<KoSize>(length);
    KoSize n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

void koPoolingInConnStr(const KoWChar* text, KoSize length, int* on)
{
    *on = 0;
    const KoWChar* dsn = nullptr;
    KoSize dsnLength = 0;
    const KoWChar* driver = nullptr;
    KoSize driverLength = 0;
    KoSize i = 0;
    while (i < length) {
        while (i < length && (text[i] == ' ' || text[i] == ';'))
            ++i;
        const KoSize keyStart = i;
        while (i < length && text[i] != '=' && text[i] != ';')
            ++i;
        KoSize keyEnd = i;
        while (keyEnd > keyStart && text[keyEnd - 1] == ' ')
            --keyEnd;
        if (i >= length || text[i] != '=') {
            continue;
        }
        ++i;
        while (i < length && text[i] == ' ')
            ++i;
        KoSize valueStart = i;
        if (i < length && text[i] == '{') {
            while (i < length && text[i] != '}')
                ++i;
            ++valueStart;
        } else {
            while (i < length && text[i] != ';')
                ++i;
        }
        KoSize valueEnd = i < length ? i : length;
        while (valueEnd > valueStart && text[valueEnd - 1] == ' ')
            --valueEnd;
        if (i < length && text[i] == '}')
            ++i;
        const KoWChar* key = text + keyStart;
        const KoSize keyLength = keyEnd - keyStart;
        // The first value of a key counts, as in a connect; an empty one
        // is the option's default (off), as in a connect.
        if (keyIs(key, keyLength, "Pooling") || keyIs(key, keyLength, "POOL")) {
            KoWChar* value = terminated(text + valueStart, valueEnd - valueStart);
            *on = koSwitchValue(value, true) ? 1 : 0;
            ramFreeC(value);
            return;
        }
        // Of DSN and DRIVER the one named first is read, as the connect
        // reads it; the other is dropped.
        const bool named = dsn != nullptr || driver != nullptr;
        if (!named && keyIs(key, keyLength, "DSN")) {
            dsn = text + valueStart;
            dsnLength = valueEnd - valueStart;
        }
        if (!named && keyIs(key, keyLength, "DRIVER")) {
            driver = text + valueStart;
            driverLength = valueEnd - valueStart;
        }
    }
    KoWChar* dsnText = terminated(dsn, dsnLength);
    KoWChar* driverText = terminated(driver, driverLength);
    *on = poolingOutsideString(dsnText, driverText);
    ramFreeC(dsnText);
    ramFreeC(driverText);
}

int koPoolingInDsn(const KoWChar* dsn, KoSize length)
{
    KoWChar* name = terminated(dsn, length);
    const int on = name != nullptr ? poolingOutsideString(name, nullptr) : 0;
    ramFreeC(name);
    return on;
}

SQLRETURN koPooledDriverConnect(BaseStubConnection* stub, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                SQLWCHAR* out, SQLSMALLINT bufferLength, SQLSMALLINT* outLength,
                                SQLUSMALLINT completion)
{
    const KoSize units = koPoolUnits(in, inLength);
    return pooledConnect(stub, in, units, false, 0, 0, out, bufferLength, outLength,
                         [&](SQLWCHAR* completed, SQLSMALLINT size, SQLSMALLINT* length) {
                             return stub->getCurrentConnection()->SQLDriverConnectW(
                                 window, in, inLength, completed, size, length, completion);
                         });
}

SQLRETURN koPooledConnect(BaseStubConnection* stub, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* uid,
                          SQLSMALLINT uidLength, SQLWCHAR* pwd, SQLSMALLINT pwdLength)
{
    // The request: data source, user id and password, kept whole.
    const KoSize d = koPoolUnits(dsn, dsnLength), u = koPoolUnits(uid, uidLength), p = koPoolUnits(pwd, pwdLength);
    KoWChar* request = static_cast<KoWChar*>(ramAlloc((d + u + p + 1) * sizeof(KoWChar)));
    if (request == nullptr) {
        stub->standardEntrance(SQL_API_SQLCONNECT);
        ramAddMemoryError();
        return stub->standardExit(SQL_ERROR);
    }
    if (d > 0)
        std::memcpy(request, dsn, d * sizeof(KoWChar));
    if (u > 0)
        std::memcpy(request + d, uid, u * sizeof(KoWChar));
    if (p > 0)
        std::memcpy(request + d + u, pwd, p * sizeof(KoWChar));
    request[d + u + p] = 0;
    const SQLRETURN rc =
        pooledConnect(stub, request, d + u + p, true, d, u, nullptr, 0, nullptr,
                      [&](SQLWCHAR*, SQLSMALLINT, SQLSMALLINT* length) {
                          *length = 0;
                          return stub->getCurrentConnection()->SQLConnectW(dsn, dsnLength, uid, uidLength, pwd,
                                                                           pwdLength);
                      });
    std::memset(request, 0, (d + u + p) * sizeof(KoWChar));
    ramFreeC(request);
    return rc;
}

bool koPoolGiveBack(BaseStubConnection* stub, SQLRETURN* rc)
{
    BaseConnection* c = stub->getCurrentConnection();
    if (c == nullptr || c->sessionState().pooled == 0)
        return false;
    const KoSessionState& place = c->sessionState();
    ConnPoolMgrLock.enter();
    Manager* m = manager;
    bool keep = false;
    if (m != nullptr) {
        pthread_mutex_lock(&m->lock);
        Pool* pool = place.poolIndex >= 0 && place.poolIndex < m->poolCount ? m->pools[place.poolIndex] : nullptr;
        keep = !m->stop && pool != nullptr && place.poolSlot >= 0 && place.poolSlot < pool->maxSize &&
               pool->slots[place.poolSlot].connection == c && !pool->slots[place.poolSlot].toClose;
        pthread_mutex_unlock(&m->lock);
    }
    ConnPoolMgrLock.leave();
    if (!keep) {
        // Its pool is gone or closing: an ordinary disconnect, then the slot is emptied.
        c->setPooled(0);
        *rc = c->SQLDisconnect();
        if (SQL_SUCCEEDED(*rc)) {
            ConnPoolMgrLock.enter();
            if (Manager* current = manager) {
                pthread_mutex_lock(&current->lock);
                Pool* pool = place.poolIndex >= 0 && place.poolIndex < current->poolCount
                                 ? current->pools[place.poolIndex]
                                 : nullptr;
                if (pool != nullptr && place.poolSlot >= 0 && place.poolSlot < pool->maxSize &&
                    pool->slots[place.poolSlot].connection == c) {
                    pool->slots[place.poolSlot] = Slot();
                    --pool->held;
                    --pool->inUse;
                    pthread_cond_broadcast(&current->changed);
                }
                pthread_mutex_unlock(&current->lock);
            }
            ConnPoolMgrLock.leave();
        } else {
            c->setPooled(1);
        }
        return true;
    }
    // Back to the state of a fresh connect: no statements, autocommit on.
    // As an unpooled disconnect, not while another thread is in a call on
    // one of its statements or descriptors.
    const bool busy = c->handleCallsRunning();
    if (!busy)
        c->stopKeepAlive();
    if (c->standardEntrance(SQL_API_SQLDISCONNECT) != 0) {
        *rc = c->standardExit(SQL_ERROR);
        return true;
    }
    if (busy || c->transactionOpen() || c->closeHandleGates() != 0) {
        // As an unpooled disconnect: the application ends its work first.
        if (c->transactionOpen())
            addOdbcError(ODBC_25000);
        else
            addOdbcError(ODBC_HY010);
        if (!busy)
            c->startKeepAlive();
        *rc = c->standardExit(SQL_ERROR);
        return true;
    }
    while (c->statementList().count() > 0)
        delete c->statementList().first();
    while (c->descriptorList().count() > 0)
        delete c->descriptorList().first();
    // The next taker finds the defaults of a fresh connect.  A lost link
    // here is no reason to fail over: the connection is only closed.
    c->clearTakenFromPool();
    c->setFailoverMode(0);
    const bool clean = c->resetToPooled() == 0;
    c->restoreFailoverMode();
    if (!clean)
        stub->getDiagnostics()->clearForCall(SQL_API_SQLDISCONNECT);
    *rc = c->standardExit(SQL_SUCCESS);
    if (clean)
        packetNote(c, "\nConnection added to connection pool.\n");
    stub->delConnection(c);
    ConnPoolMgrLock.enter();
    if (Manager* current = manager) {
        pthread_mutex_lock(&current->lock);
        Pool* pool = place.poolIndex < current->poolCount ? current->pools[place.poolIndex] : nullptr;
        if (pool != nullptr && pool->slots[place.poolSlot].connection == c) {
            c->stub = nullptr;
            c->env = nullptr;
            pool->slots[place.poolSlot].inUse = false;
            pool->slots[place.poolSlot].reserved = false;
            pool->slots[place.poolSlot].toClose = !clean;
            pool->slots[place.poolSlot].lastUsed = now();
            --pool->inUse;
            c = nullptr;
            pthread_cond_broadcast(&current->changed);
        }
        pthread_mutex_unlock(&current->lock);
    }
    ConnPoolMgrLock.leave();
    if (c != nullptr)
        closeConnection(c);  // the manager went away meanwhile
    return true;
}

void koPoolForget(BaseConnection* c)
{
    if (c == nullptr || c->sessionState().pooled == 0)
        return;
    const KoSessionState& place = c->sessionState();
    c->setPooled(0);
    ConnPoolMgrLock.enter();
    if (Manager* m = manager) {
        pthread_mutex_lock(&m->lock);
        Pool* pool = place.poolIndex >= 0 && place.poolIndex < m->poolCount ? m->pools[place.poolIndex] : nullptr;
        if (pool != nullptr && place.poolSlot >= 0 && place.poolSlot < pool->maxSize &&
            pool->slots[place.poolSlot].connection == c) {
            pool->slots[place.poolSlot] = Slot();
            --pool->held;
            --pool->inUse;
            pthread_cond_broadcast(&m->changed);
        }
        pthread_mutex_unlock(&m->lock);
    }
    ConnPoolMgrLock.leave();
}

namespace {

// The pool that holds connection in its slot (the manager lock held), else null.
Pool* poolHolding(Manager* m, const BaseConnection* connection)
{
    const long p = static_cast<long>(connection->sessionState().poolIndex);
    const long s = static_cast<long>(connection->sessionState().poolSlot);
    if (p < 0 || p >= m->poolCount || m->pools[p] == nullptr || s < 0 || s >= m->pools[p]->maxSize)
        return nullptr;
    return m->pools[p]->slots[s].connection == connection ? m->pools[p] : nullptr;
}

} // namespace

void koPoolStatistics(const BaseConnection* connection, std::uint64_t figures[5])
{
    for (int i = 0; i < 5; ++i)
        figures[i] = 0;
    if (connection == nullptr || connection->sessionState().pooled == 0)
        return;
    ConnPoolMgrLock.enter();
    if (Manager* m = manager) {
        pthread_mutex_lock(&m->lock);
        if (const Pool* pool = poolHolding(m, connection)) {
            figures[0] = static_cast<std::uint64_t>(pool->held);
            figures[1] = static_cast<std::uint64_t>(pool->inUse);
            figures[2] = static_cast<std::uint64_t>(pool->held - pool->inUse);
            figures[3] = static_cast<std::uint64_t>(pool->minSize);
            figures[4] = static_cast<std::uint64_t>(pool->maxSize);
        }
        pthread_mutex_unlock(&m->lock);
    }
    ConnPoolMgrLock.leave();
}

bool koPoolSetWaitLimit(const BaseConnection* connection, std::uint64_t seconds)
{
    if (connection == nullptr || connection->sessionState().pooled == 0)
        return false;
    bool set = false;
    ConnPoolMgrLock.enter();
    if (Manager* m = manager) {
        pthread_mutex_lock(&m->lock);
        if (Pool* pool = poolHolding(m, connection)) {
            pool->waitLimit = seconds > 0x7FFFFFFFu ? 0x7FFFFFFFL : static_cast<long>(seconds);
            set = true;
        }
        pthread_mutex_unlock(&m->lock);
    }
    ConnPoolMgrLock.leave();
    return set;
}

void koPoolControl(long poolOf, SQLLEN value)
{
    if (value == KO_POOL_SHUT_DOWN) {
        ConnPoolMgrLock.enter();
        Manager* m = manager;
        manager = nullptr;
        ConnPoolMgrLock.leave();
        if (m == nullptr)
            return;
        stopThread(m);
        // Connects under way see the stop and finish before the pools go.
        ConnPoolMgrLock.enter();
        while (m->users > 0)
            pthread_cond_wait(&managerUnused, &ConnPoolMgrLock.mutex);
        ConnPoolMgrLock.leave();
        // Idle connections are closed; those handed out close at their disconnect.
        for (long p = 0; p < m->poolCount; ++p) {
            Pool* pool = m->pools[p];
            if (pool == nullptr)
                continue;
            for (long s = 0; s < pool->maxSize; ++s)
                if (pool->slots[s].connection != nullptr && !pool->slots[s].inUse && !pool->slots[s].reserved)
                    closeConnection(pool->slots[s].connection);
            delete pool;
        }
        pthread_cond_destroy(&m->changed);
        pthread_mutex_destroy(&m->lock);
        delete m;
        return;
    }
    if (value != 0 && value != 1)
        return;
    ConnPoolMgrLock.enter();
    if (Manager* m = manager) {
        pthread_mutex_lock(&m->lock);
        for (long p = 0; p < m->poolCount; ++p) {
            if (m->pools[p] == nullptr || (value == 0 && p != poolOf))
                continue;
            for (long s = 0; s < m->pools[p]->maxSize; ++s)
                if (m->pools[p]->slots[s].connection != nullptr)
                    m->pools[p]->slots[s].toClose = true;
        }
        pthread_cond_broadcast(&m->changed);
        pthread_mutex_unlock(&m->lock);
    }
    ConnPoolMgrLock.leave();
}

void koPoolStopThread()
{
    ConnPoolMgrLock.enter();
    Manager* m = manager;
    ConnPoolMgrLock.leave();
    if (m != nullptr)
        stopThread(m);
}

bool koPoolManagerRunning()
{
    ConnPoolMgrLock.enter();
    const bool running = manager != nullptr;
    ConnPoolMgrLock.leave();
    return running;
}

bool koPoolThreadRunning()
{
    ConnPoolMgrLock.enter();
    bool running = false;
    if (manager != nullptr) {
        pthread_mutex_lock(&manager->lock);
        running = manager->threadStarted;
        pthread_mutex_unlock(&manager->lock);
    }
    ConnPoolMgrLock.leave();
    return running;
}
