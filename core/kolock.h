// Locks, semaphores, worker threads, thread identity, sleeping,
// time stamps and the process-wide debug mask.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "core/koarray.h"
#include "core/kotypes.h"

// Mutex with a switch that turns locking off.  Normal (non-recursive) unless
// made recursive: a thread that enters a normal section it holds deadlocks.
class KoCriticalSection : public KoObject {
public:
    explicit KoCriticalSection(int recursive = 0, int disabledFlag = 0);
    // Takes over the other section's disabled flag and kind; gets its own mutex.
    KoCriticalSection(const KoCriticalSection& other);
    KoCriticalSection& operator=(const KoCriticalSection&) = delete;
    ~KoCriticalSection() override;

    void enter()
    {
        if (!disabled)
            pthread_mutex_lock(&mutex);
    }
    void leave()
    {
        if (!disabled)
            pthread_mutex_unlock(&mutex);
    }
    // 1 when entered (always 1 while disabled).
    int tryEnter() { return disabled ? 1 : (pthread_mutex_trylock(&mutex) == 0 ? 1 : 0); }

    // Destroys the mutex and makes a new one of the given kind, locking on.
    void recreate(int recursive);
    int isRecursive() const { return recursive_; }

    int disabled;  // non-zero: enter and leave do nothing
    int held;      // kept by users that record whether they hold the lock
    pthread_mutex_t mutex;

private:
    void initMutex(int recursive);
    int recursive_;
};

// Mutex for the short sections every call takes: one atomic word, entered
// and left without a library call while nobody else holds it; a thread
// that finds it held sleeps in the kernel (futex) until it is let go.
// Normal (non-recursive); never switched off.
class KoQuickLock {
public:
    KoQuickLock() = default;
    KoQuickLock(const KoQuickLock&) = delete;
    KoQuickLock& operator=(const KoQuickLock&) = delete;

    void enter()
    {
        int free = 0;
        if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            enterContended(free);
    }
    void leave()
    {
        if (state_.exchange(0, std::memory_order_release) == 2)
            wakeOne();
    }
    // 1 when entered.
    int tryEnter()
    {
        int free = 0;
        return state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed) ? 1 : 0;
    }

private:
    void enterContended(int seen);
    void wakeOne();
    // 0 free, 1 held, 2 held with sleepers.
    std::atomic<int> state_{0};
};

// Scope guard over a KoCriticalSection.
class KoSectionGuard {
public:
    explicit KoSectionGuard(KoCriticalSection& section) : section_(section) { section_.enter(); }
    ~KoSectionGuard() { section_.leave(); }
    KoSectionGuard(const KoSectionGuard&) = delete;
    KoSectionGuard& operator=(const KoSectionGuard&) = delete;

private:
    KoCriticalSection& section_;
};

// ---- handle locks and their order ----
//
// The locks of the ODBC handles carry their place in the order of the locks
// page (docs/internals/locks.md): a thread takes them by rising rank and
// never against it.  In the test builds (no NDEBUG) each thread keeps the
// ranks it holds and a lock taken below one it holds stops the process with
// both named; a release build keeps nothing.
#if !defined(NDEBUG)
#define KO_LOCK_RANKS 1
#endif

enum class KoLockRank : unsigned char {
    Failover = 10,   // BaseStubConnection::failoverLock
    Statement = 20,  // a statement's own lock (and a descriptor's, its peer)
    Call = 30,       // the connection's call lock: the handle's or the driver's
    Dtc = 33,        // BaseConnection::dtcLock, after the call lock
    Environment = 35,  // BaseEnv::lock_
    History = 40,    // BaseStubConnection::historyLock
    Exit = 60        // BaseStatement::exitLock
};

namespace korank {
#if defined(KO_LOCK_RANKS)
// Checks lock against the ranks the thread holds and records it with the
// site (file, line) that took it; aborts naming both when it is taken below
// one held, and naming the lock and both sites when a lock that is not
// recursive is taken again by the thread that holds it (it would wait for
// itself).  A try-lock is recorded without the check: it never waits.
void taken(const void* lock, KoLockRank rank, const char* name, bool tried, bool recursive, const char* file,
           int line);
void given(const void* lock);
// A hold filled again while it holds a lock: the first would never be
// given back.  Stops the process naming both.
[[noreturn]] void refilled(const char* held, const char* taken);
#else
inline void taken(const void*, KoLockRank, const char*, bool, bool, const char*, int) {}
inline void given(const void*) {}
#endif
// How many acquisitions the process checked against the order (0 in a
// release build), and how many try-locks it recorded unchecked.
unsigned long long checkedCount();
unsigned long long triedCount();
// How many handle locks the calling thread holds (0 in a release build).
int heldCount();
} // namespace korank

template <class L>
class KoHold;
template <class L>
class KoScopeHold;

// A handle's lock with its rank and name: taken only through KoHold.
template <class L>
class KoRanked {
public:
    template <class... A>
    explicit KoRanked(KoLockRank rank, const char* name, A... args) : lock_(args...), rank_(rank), name_(name)
    {
    }
    KoRanked(const KoRanked&) = delete;
    KoRanked& operator=(const KoRanked&) = delete;
    KoLockRank rank() const { return rank_; }
    const char* name() const { return name_; }
    // Locking switched off for this lock (a section made disabled).
    bool disabled() const { return isOff(lock_); }

private:
    friend class KoHold<L>;
    friend class KoScopeHold<L>;
    static bool isOff(const KoCriticalSection& l) { return l.disabled != 0; }
    static bool isOff(const KoQuickLock&) { return false; }
    static bool isRecursive(const KoCriticalSection& l) { return l.isRecursive() != 0; }
    static bool isRecursive(const KoQuickLock&) { return false; }
    void enter(const char* file, int line)
    {
        if (!disabled())
            korank::taken(this, rank_, name_, false, isRecursive(lock_), file, line);
        lock_.enter();
    }
    bool tryEnter(const char* file, int line)
    {
        if (lock_.tryEnter() == 0)
            return false;
        if (!disabled())
            korank::taken(this, rank_, name_, true, isRecursive(lock_), file, line);
        return true;
    }
    void leave()
    {
        if (!disabled())
            korank::given(this);
        lock_.leave();
    }

    L lock_;
    KoLockRank rank_;
    const char* name_;
};

// The one way to take a handle's lock: held from take (or a tryTake that
// succeeded) to release or the end of the hold; a null lock is no lock.
// Movable, so that a call's entrance hands its hold to the call's exit.
template <class L>
class KoHold {
public:
    KoHold() = default;
    // file and line name the site that takes the lock (the rank check's
    // reports); the defaults are the caller's.
    explicit KoHold(KoRanked<L>* lock, const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        take(lock, file, line);
    }
    ~KoHold() { release(); }
    KoHold(const KoHold&) = delete;
    KoHold& operator=(const KoHold&) = delete;
    KoHold(KoHold&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    KoHold& operator=(KoHold&& other) noexcept
    {
        if (this != &other) {
            release();
            lock_ = other.lock_;
            other.lock_ = nullptr;
        }
        return *this;
    }

    // take and tryTake fill an empty hold: a hold kept in a handle is read
    // and written only by the thread that holds its lock (a test build
    // stops at a hold filled twice).
    void take(KoRanked<L>* lock, const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        if (lock != nullptr) {
            lock->enter(file, line);
            fill(lock);
        }
    }
    // A try-lock (never waits): true when held, or for a null lock.
    bool tryTake(KoRanked<L>* lock, const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        if (lock == nullptr)
            return true;
        if (!lock->tryEnter(file, line))
            return false;
        fill(lock);
        return true;
    }
    void release()
    {
        if (lock_ != nullptr) {
            KoRanked<L>* lock = lock_;
            lock_ = nullptr;
            lock->leave();
        }
    }
    bool holds() const { return lock_ != nullptr; }
    KoRanked<L>* lock() const { return lock_; }

private:
    void fill(KoRanked<L>* lock)
    {
#if defined(KO_LOCK_RANKS)
        // A lock switched off lets threads in together: nothing to check.
        if (lock_ != nullptr && !lock->disabled())
            korank::refilled(lock_->name(), lock->name());
#endif
        lock_ = lock;
    }

    KoRanked<L>* lock_ = nullptr;
};

// A handle's lock held for exactly one scope: nothing to keep and nothing
// to test at its end, for the sections every call passes.
template <class L>
class KoScopeHold {
public:
    explicit KoScopeHold(KoRanked<L>& lock, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : lock_(lock)
    {
        lock_.enter(file, line);
    }
    ~KoScopeHold() { lock_.leave(); }
    KoScopeHold(const KoScopeHold&) = delete;
    KoScopeHold& operator=(const KoScopeHold&) = delete;

private:
    KoRanked<L>& lock_;
};

using KoHandleLock = KoRanked<KoCriticalSection>;
using KoHandleHold = KoHold<KoCriticalSection>;
using KoHandleQuickLock = KoRanked<KoQuickLock>;
using KoHandleQuickHold = KoHold<KoQuickLock>;
using KoHandleQuickScope = KoScopeHold<KoQuickLock>;

// Process-wide sections of the platform layer (built at load, destroyed at unload).
extern KoCriticalSection LIST_LOCK;   // byte-range lock registry
extern KoCriticalSection DBLIB_LOCK;  // library-initialisation counter
extern KoCriticalSection VM_LOCK;     // page cache of the file layer
// Memory layer's sections (no operation of the running system takes RAM_LOCK).
extern KoCriticalSection RAM_LOCK;
extern KoCriticalSection ExchangeThreadLock;

// Hook with no effect, called when locking is switched off.
void koDisableStaticCriticalSections();

class KoPosixSemaphore : public KoObject {
public:
    ~KoPosixSemaphore() override = default;
};

// Binary semaphore (process-shared, initial value 1).
class KoSemaphore : public KoObject {
public:
    // The slot is remembered only when both are given and state is the marker 2.
    explicit KoSemaphore(KoSemaphore** slot = nullptr, KoSemaphore* state = nullptr);
    KoSemaphore(const KoSemaphore&) = delete;
    KoSemaphore& operator=(const KoSemaphore&) = delete;
    ~KoSemaphore() override;  // writes the marker 2 into a registered slot

    int wait();  // result of sem_wait (retried on EINTR)
    int post();  // result of sem_post

private:
    KoPosixSemaphore posix_;
    sem_t sem_;
    KoSemaphore** slot_;
};

// Scope guard over a KoSemaphore: waits on construction, posts on every exit.
class KoSemaphoreGuard {
public:
    explicit KoSemaphoreGuard(KoSemaphore& semaphore) : semaphore_(semaphore) { semaphore_.wait(); }
    ~KoSemaphoreGuard() { semaphore_.post(); }
    KoSemaphoreGuard(const KoSemaphoreGuard&) = delete;
    KoSemaphoreGuard& operator=(const KoSemaphoreGuard&) = delete;

private:
    KoSemaphore& semaphore_;
};

extern KoSemaphore ExchangeTaskLock;

// Slot protocol: the cell holds 0 (none), 1 (being created), 2 (destroyed) or
// a semaphore.  Enter returns the wait result, or 0/1 for a cell of 1/2.
int koSemaphoreEnter(KoSemaphore** slot);
int koSemaphoreExit(KoSemaphore** slot);

// Array whose element hooks GetSemaphore/FreeSemaphore do nothing.
class SemArray : public KoArray {
public:
    void GetSemaphore() {}
    void FreeSemaphore() {}
    KoSemaphore* getAt(KoSize i) const { return static_cast<KoSemaphore*>(getObjectAt(i)); }
};

// Table of System V semaphore identifiers with use and limit counters and an
// array of semaphores; nothing in the driver creates one.
class KoSemaphoreInfo : public KoObject {
public:
    KoSemaphoreInfo() = default;
    ~KoSemaphoreInfo() override;
    int addIdentifier(int semId, unsigned limit);
    int availableSemaphore() const;
    void allocateSemaphore() {}
    int addSemaphore(KoSemaphore* semaphore) { return semaphores_.addAtIndex(semaphore, semaphores_.getCount()); }
    void remove(KoSemaphore* semaphore);
    KoSize getSemaphoreCount() const { return semaphores_.getCount(); }

private:
    struct Entry {
        int id;
        unsigned used;
        unsigned limit;
    };
    static constexpr int kMaxIds = 16;
    Entry ids_[kMaxIds] = {};
    int idCount_ = 0;
    SemArray semaphores_;
};

// One worker thread, stopped cooperatively: terminateThread asks the worker to
// stop and joins it; the worker polls stopRequested() or sleeps with
// sleepUnlessStopped().
class KoThread : public KoObject {
public:
    KoThread();
    KoThread(const KoThread&) = delete;
    KoThread& operator=(const KoThread&) = delete;
    ~KoThread() override;  // stops and joins a running worker

    // 0 on success or when a worker already runs (nothing started); 1 with
    // error 2852 posted when the thread cannot be created.
    int createThread(void* (*start)(void*), void* arg);
    int waitForExit();      // joins a running worker
    int terminateThread();  // asks it to stop, wakes it, joins it
    bool isRunning() const { return running.load(std::memory_order_acquire) != 0; }

    // For the worker: whether a stop was asked for; sleep that a stop interrupts
    // (returns 1 when stopped, 0 when the time elapsed).
    bool stopRequested() const { return stopFlag.load(std::memory_order_acquire) != 0; }
    int sleepUnlessStopped(unsigned milliseconds);

    // Test hook: the next createThread fails with this pthread_create code.
    static void failNextCreate(int code);

    std::uint64_t reserved;
    pthread_t handle;
    std::atomic<int> running;
    std::atomic<int> stopFlag;  // cleared with running

private:
    pthread_mutex_t stopMutex_;
    pthread_cond_t stopCond_;
};

std::uint64_t bosGetThreadID();
int bosCreateThread(...);  // not supported: 1
void bosYieldThread(unsigned);
void boscreth(...);
int bosabort();
void BosLibMain();
void bossleep(unsigned milliseconds);

// Debug mask from KO_DEBUGGING (hexadecimal), read once at load.
enum : std::uint64_t {
    KO_DEBUG_FILE_OPEN = 0x1,
    KO_DEBUG_FILE_SEARCH = 0x2,
    KO_DEBUG_LIBRARY = 0x4,
    KO_DEBUG_CATALOGUE = 0x8,
    KO_DEBUG_INI_LIST = 0x10,
    KO_DEBUG_INI_READ = 0x20,
    KO_DEBUG_INI_LOAD = 0x80,
    KO_DEBUG_EXIST = 0x100,
    KO_DEBUG_FIND_FILES = 0x200,
    KO_DEBUG_PATH = 0x400
};

class KoRunTimeDebug {
public:
    KoRunTimeDebug();
    ~KoRunTimeDebug() = default;
    bool isOn(std::uint64_t bits) const { return (mask & bits) != 0; }
    // The mask a KO_DEBUGGING text gives (0 for null or non-hexadecimal text).
    static std::uint64_t parseMask(const char* text);

    std::uint64_t mask;
};

extern KoRunTimeDebug BOS_RUNTIME_DEBUG;

// Time stamps.
// "YYYY-MM-DD hh:mm:ss.uuuuuu " (27 characters and a NUL) of the local time now.
void getCurrentDayTimeStampString(char* out);
// The same text from given fields.
void koFormatDayTimeStamp(char* out, int year, int month, int day, int hour, int minute, int second,
                          long microseconds);

class KoTime {
public:
    KoTime() = default;
    void captureCurrentTimeStamp();
    void getCurrentTimeStamp(char* out) const;     // "hh:mm:ss.cc" (11 + NUL)
    void getCurrentDayTimeStamp(char* out) const;  // "MM:DD:YYYY:hh:mm:ss.cc" (22 + NUL)
    int initialize(const char* text);              // parses the day stamp; 1 and cleared on error
    bool operator==(const KoTime& other) const;
    bool operator<(const KoTime& other) const;   // every field smaller
    bool operator>(const KoTime& other) const;   // every field larger
    bool anHourElapsed(const KoTime& other) const;
    bool aDayElapsed(const KoTime& other) const;

    unsigned short year = 0;
    unsigned short month = 0;
    unsigned short day = 0;
    unsigned short hour = 0;
    unsigned short minute = 0;
    unsigned short second = 0;
    unsigned short hundredths = 0;
};

// Under DBLIB_LOCK: increment returns the old value, decrement the new one.
KoSize countDBLibInits(unsigned short increment);

void UpperText(char* text, unsigned long length);
void LowerText(char* text, unsigned long length);
