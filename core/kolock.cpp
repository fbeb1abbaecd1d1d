/*
 * Supplies the locking, worker-thread, clock and small text services that the rest of the program
 * builds on. Lock objects wrap pthread mutexes, futex words and POSIX semaphores, and a build with
 * KO_LOCK_RANKS also keeps a per-thread record of held handle locks and aborts on a wrong order. A
 * worker is started, asked to stop and joined through one object, whose stop flag, mutex and
 * condition let a sleeping worker wake early; a failed start is posted on the calling thread's
 * error list. The static locks and the debug mask use explicit initialisation priorities because
 * other modules' initialisers may already need them.
 */
#include "core/kolock.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sem.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/fastut.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/perthred.h"
#include "core/ramgbvar.h"

// ---- critical sections ----

KoCriticalSection::KoCriticalSection(int recursive, int disabledFlag) : disabled(disabledFlag), held(0), recursive_(0)
{
    initMutex(recursive);
}

// A pthread mutex cannot be copied, so the copy gets a fresh, unheld one and takes over only the
// recursion kind and the disabled flag. Holding the original does not mean holding the copy.
KoCriticalSection::KoCriticalSection(const KoCriticalSection& other)
    : KoObject(), disabled(other.disabled), held(0), recursive_(0)
{
    initMutex(other.recursive_);
}

// Sets up the mutex and remembers its kind in recursive_, which the copy constructor reads. Any
// nonzero argument is stored as 1. A thread that locks a non-recursive mutex twice blocks on
// itself.
void KoCriticalSection::initMutex(int recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    recursive_ = recursive ? 1 : 0;
}

KoCriticalSection::~KoCriticalSection()
{
    // A disabled section leaves its mutex alone, whether or not it is marked held.
    if (disabled)
        return;
    // Destroying a locked mutex is undefined in POSIX, so a section still marked held is unlocked
    // first. This presumes that the destroying thread is the one that holds it.
    if (held)
        pthread_mutex_unlock(&mutex);
    pthread_mutex_destroy(&mutex);
}

// Replaces the mutex in place and enables the section, even one built disabled, since the
// constructor initialises the mutex in both cases. No thread may hold or wait for the section
// during the call, because the old mutex is destroyed without being unlocked.
void KoCriticalSection::recreate(int recursive)
{
    pthread_mutex_destroy(&mutex);
    initMutex(recursive);
    disabled = 0;
    held = 0;
}

// ---- quick locks ----

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic's int");

// The slow path, given the value the caller last saw in the word: 0 means free and 2 means held
// with possible sleepers. Every exchange writes 2, and the one that gets 0 back has taken the
// lock. The word then stays at 2 even if nobody else sleeps, which costs at most one needless wake
// and never loses a sleeper.
void KoQuickLock::enterContended(int seen)
{
    // Mark the word as having sleepers before sleeping, so that the holder's
    // leave wakes one.
    if (seen != 2)
        seen = state_.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        // The kernel sleeps only if the word is still 2, so a release between the exchange and
        // this call is not missed. The result can be ignored: after a wake, a signal or a changed
        // word, the next exchange decides.
        syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
        seen = state_.exchange(2, std::memory_order_acquire);
    }
}

// One sleeper is enough, because the woken thread puts 2 back into the word and so passes the duty
// to wake on to its own release.
void KoQuickLock::wakeOne()
{
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// ---- the order of the handle locks ----

namespace {
std::atomic<unsigned long long> gRankChecked{0};
std::atomic<unsigned long long> gRankTried{0};
} // namespace

unsigned long long korank::checkedCount() { return gRankChecked.load(std::memory_order_relaxed); }
unsigned long long korank::triedCount() { return gRankTried.load(std::memory_order_relaxed); }

#if !defined(KO_LOCK_RANKS)
// Without KO_LOCK_RANKS nothing is recorded, so the count is 0 whatever the thread holds.
int korank::heldCount() { return 0; }
#else
namespace {

struct HeldRank {
    const void* lock;
    const char* name;
    const char* file;
    int line;
    KoLockRank rank;
};

// The handle locks this thread holds, in the order taken; a recursive lock
// taken again has one entry per taking.  A failover holds the locks of
// every statement it moves, so the record grows past its first room as
// far as the thread needs, and gives the room back when the thread holds
// nothing: no destructor (which would keep the library loaded while the
// thread lives), and nothing left at the thread's end.
struct HeldRanks {
    static constexpr int kFirstRoom = 64;
    HeldRank first[kFirstRoom];
    HeldRank* held = nullptr;  // the grown room; null while the first serves
    int room = kFirstRoom;
    int count = 0;
    // The entries in use now. The pointer is good only until the next grow() or shrink(), which
    // may move or free them.
    HeldRank* at() { return held != nullptr ? held : first; }
    void shrink()
    {
        std::free(held);
        held = nullptr;
        room = kFirstRoom;
    }
    // Doubles the room, for example from 64 to 128 entries. The old entries are copied before
    // their block is freed, and when malloc fails the record is left as it was.
    bool grow()
    {
        const int wanted = room * 2;
        auto* more = static_cast<HeldRank*>(std::malloc(sizeof(HeldRank) * static_cast<size_t>(wanted)));
        if (more == nullptr)
            return false;
        std::memcpy(more, at(), sizeof(HeldRank) * static_cast<size_t>(count));
        std::free(held);
        held = more;
        room = wanted;
        return true;
    }
};

thread_local HeldRanks tHeld;

// Reports how many acquisitions were checked when KO_LOCK_RANK_REPORT is set.
struct RankReport {
    ~RankReport()
    {
        if (std::getenv("KO_LOCK_RANK_REPORT") != nullptr)
            std::fprintf(stderr, "lock order: %llu acquisitions checked, %llu tries\n",
                         korank::checkedCount(), korank::triedCount());
    }
} gRankReport;

} // namespace

int korank::heldCount() { return tHeld.count; }

// Checks and records one acquisition. A try or a recursive retaking cannot wait on another holder,
// so neither is checked for order, but both are recorded, so that each release finds its own
// entry.
void korank::taken(const void* lock, KoLockRank rank, const char* name, bool tried, bool recursive, const char* file,
                   int line)
{
    HeldRanks& t = tHeld;
    const HeldRank* again = nullptr;
    for (int i = 0; i < t.count && again == nullptr; ++i)
        if (t.at()[i].lock == lock)
            again = &t.at()[i];
    // A lock that is not recursive, taken by the thread that holds it,
    // would wait for itself: stopped here, with both sites, rather than
    // hung.  A recursive one is not waited for.
    if (again != nullptr && !recursive && !tried) {
        std::fprintf(stderr, "lock order: %s taken again at %s:%d while held since %s:%d (not recursive)\n", name,
                     file, line, again->file, again->line);
        std::abort();
    }
    if (again == nullptr && !tried) {
        // All held locks are compared, not just the newest, since tries may have put ranks into
        // the record out of order. Equal ranks pass: with rank 2 held, taking 2 or 3 goes on,
        // while holding 3 and taking 2 aborts.
        for (int i = 0; i < t.count; ++i) {
            const HeldRank& h = t.at()[i];
            if (h.rank <= rank)
                continue;
            std::fprintf(stderr, "lock order: %s (rank %d) taken at %s:%d while %s (rank %d) is held since %s:%d\n",
                         name, static_cast<int>(rank), file, line, h.name, static_cast<int>(h.rank), h.file, h.line);
            std::abort();
        }
        gRankChecked.fetch_add(1, std::memory_order_relaxed);
    }
    if (tried)
        gRankTried.fetch_add(1, std::memory_order_relaxed);
    // A lock left out of the record would be checked against nothing.
    if (t.count == t.room && !t.grow()) {
        std::fprintf(stderr, "lock order: no room to record %s while the thread holds %d handle locks\n", name,
                     t.count);
        std::abort();
    }
    t.at()[t.count++] = HeldRank{lock, name, file, line, rank};
}

// Removes the newest entry for the lock, so a recursive lock taken twice stays on record until its
// second release. Locks may be released in any order: later entries move down to keep the order of
// taking. A lock that is not on record is ignored.
void korank::given(const void* lock)
{
    HeldRanks& t = tHeld;
    HeldRank* held = t.at();
    for (int i = t.count - 1; i >= 0; --i)
        if (held[i].lock == lock) {
            for (int k = i + 1; k < t.count; ++k)
                held[k - 1] = held[k];
            if (--t.count == 0 && t.held != nullptr)
                t.shrink();
            return;
        }
}

void korank::refilled(const char* held, const char* taken)
{
    std::fprintf(stderr, "lock hold: %s taken into a hold that holds %s\n", taken, held);
    std::abort();
}
#endif

// Built before the default-priority initialisers of other modules, which may
// already take them.
KoCriticalSection LIST_LOCK __attribute__((init_priority(200)));
KoCriticalSection DBLIB_LOCK __attribute__((init_priority(200)));
KoCriticalSection VM_LOCK __attribute__((init_priority(200)));
KoCriticalSection RAM_LOCK __attribute__((init_priority(200)));
KoCriticalSection ExchangeThreadLock __attribute__((init_priority(200)));
KoSemaphore ExchangeTaskLock __attribute__((init_priority(200)));

void koDisableStaticCriticalSections() {}

// Swaps in v and returns the old value. The swap is atomic only against other calls of this
// function: plain accesses to the word, and atomicTaskExchange, do not take this lock.
unsigned long atomicThreadExchange(unsigned long* p, unsigned long v)
{
    ExchangeThreadLock.enter();
    const unsigned long old = *p;
    *p = v;
    ExchangeThreadLock.leave();
    return old;
}

unsigned long atomicTaskExchange(unsigned long* p, unsigned long v)
{
    ExchangeTaskLock.wait();
    const unsigned long old = *p;
    *p = v;
    ExchangeTaskLock.post();
    return old;
}

// ---- semaphores ----

namespace {
// Marker values kept in a slot in place of a pointer. Together with null they are the values up to
// 2, so a slot holds a real semaphore exactly when its value is above 2.
KoSemaphore* const kSlotDestroyed = reinterpret_cast<KoSemaphore*>(2);
KoSemaphore* const kSlotCreating = reinterpret_cast<KoSemaphore*>(1);
} // namespace

KoSemaphore::KoSemaphore(KoSemaphore** slot, KoSemaphore* state) : slot_(nullptr)
{
    // Process-shared with a count of 1, so the first wait passes and the semaphore works as a
    // mutual-exclusion lock.
    sem_init(&sem_, 1, 1);
    // The slot is remembered only when it carried the destroyed marker before this construction;
    // the destructor then puts that marker back.
    if (slot != nullptr && state == kSlotDestroyed)
        slot_ = slot;
}

KoSemaphore::~KoSemaphore()
{
    sem_destroy(&sem_);
    if (slot_ != nullptr)
        *slot_ = kSlotDestroyed;
}

// A signal can end sem_wait early with EINTR, without the count having been taken, so the wait is
// repeated. Any other failure is returned to the caller, who then does not hold the semaphore.
int KoSemaphore::wait()
{
    int rc;
    do {
        rc = sem_wait(&sem_);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int KoSemaphore::post() { return sem_post(&sem_); }

// Enters the semaphore in the slot, creating it first if the slot is null or marked destroyed. The
// constructor is handed the earlier slot value, since the slot itself already shows the creating
// marker by then.
int koSemaphoreEnter(KoSemaphore** slot)
{
    KoSemaphore* cell = *slot;
    if (cell == nullptr || cell == kSlotDestroyed) {
        *slot = kSlotCreating;
        auto* created = new KoSemaphore(slot, cell);
        *slot = created != nullptr ? created : cell;
        cell = *slot;
    }
    if (reinterpret_cast<std::uintptr_t>(cell) > 2)
        return cell->wait();
    // Reached only with a marker in the slot. One left at the creating value returns 0 without any
    // wait having taken place.
    return cell == kSlotDestroyed ? 1 : 0;
}

// Posts only when the slot holds a real semaphore; null and both markers give 0 and do nothing.
int koSemaphoreExit(KoSemaphore** slot)
{
    KoSemaphore* cell = *slot;
    if (reinterpret_cast<std::uintptr_t>(cell) > 2)
        return cell->post();
    return 0;
}

// Removes the recorded System V semaphore sets from the system, which would otherwise outlive the
// process, and deletes the semaphores still in the array. The index runs one above the element, so
// the loop also ends correctly for an empty array.
KoSemaphoreInfo::~KoSemaphoreInfo()
{
    for (int i = 0; i < idCount_; ++i)
        semctl(ids_[i].id, 0, IPC_RMID);
    for (KoSize i = semaphores_.getCount(); i > 0; --i)
        delete semaphores_.getAt(i - 1);
    semaphores_.shrink(0);
}

// Returns 1 and records nothing when the table is full. On success the set belongs to this object,
// whose destructor removes it.
int KoSemaphoreInfo::addIdentifier(int semId, unsigned limit)
{
    if (idCount_ == kMaxIds)
        return 1;
    ids_[idCount_++] = Entry{semId, 0, limit};
    return 0;
}

int KoSemaphoreInfo::availableSemaphore() const
{
    for (int i = 0; i < idCount_; ++i)
        if (ids_[i].used < ids_[i].limit)
            return 1;
    return 0;
}

// Takes the pointer out without deleting it, so the destructor will no longer delete that
// semaphore. An unknown pointer is ignored.
void KoSemaphoreInfo::remove(KoSemaphore* semaphore)
{
    for (KoSize i = 0; i < semaphores_.getCount(); ++i)
        if (semaphores_.getAt(i) == semaphore) {
            semaphores_.removeAtIndex(i);
            return;
        }
}

// ---- worker threads ----

namespace {
thread_local int tFailNextCreate = 0;
}

// Makes the calling thread's next real start attempt fail with this code, once. A call to
// createThread on a worker already running returns earlier and leaves the code pending; 0 cancels
// it.
void KoThread::failNextCreate(int code) { tFailNextCreate = code; }

KoThread::KoThread() : reserved(0), handle(), running(0), stopFlag(0)
{
    pthread_mutex_init(&stopMutex_, nullptr);
    pthread_cond_init(&stopCond_, nullptr);
}

// Blocks until a running worker has returned, so the condition and mutex are not destroyed while
// the worker may still be using them.
KoThread::~KoThread()
{
    terminateThread();
    pthread_cond_destroy(&stopCond_);
    pthread_mutex_destroy(&stopMutex_);
}

// Returns 0 when the worker runs, including when it was already running, in which case start and
// arg are ignored. Returns 1 after posting an error record.
int KoThread::createThread(void* (*start)(void*), void* arg)
{
    if (isRunning())
        return 0;
    // Cleared before the thread exists, so the new worker cannot see a stop request left from an
    // earlier run.
    stopFlag.store(0, std::memory_order_release);
    int rc;
    if (tFailNextCreate != 0) {
        rc = tFailNextCreate;
        tFailNextCreate = 0;
    } else {
        rc = pthread_create(&handle, nullptr, start, arg);
    }
    if (rc == 0) {
        running.store(1, std::memory_order_release);
        return 0;
    }
    // The returned record is never null, so it is filled in without a check, even when the thread
    // has no error list.
    KoError* record = addError(KO_MSG_WORKER_START_FAILED);
    record->setOdbcErrorNumber(60);
    record->setSqlState("HY000");
    if (rc == -1) {
        KoWChar reason[1024];
        winGetString(reason, 1024, KO_MSG_THREAD_NO_RESOURCES);
        *record << reason;
    } else {
        unsigned char reasonTemplate[1024];
        winGetString(reasonTemplate, 1024, KO_MSG_THREAD_CREATE_CODE);
        KoParamString reason;
        // If the reason text cannot be built, the bare code goes into the message instead, so the
        // number is not lost.
        if (reason.initialize(reasonTemplate) == 0 && reason.setParam(static_cast<long long>(rc)) == 0)
            *record << reason.terminate();
        else
            *record << static_cast<long long>(rc);
    }
    return 1;
}

// Joins the worker and makes the object ready for another start. The running mark is cleared only
// after the join, which keeps a later call from joining the same handle twice. The worker must not
// call this on itself.
int KoThread::waitForExit()
{
    if (!isRunning())
        return 0;
    pthread_join(handle, nullptr);
    running.store(0, std::memory_order_release);
    stopFlag.store(0, std::memory_order_release);
    return 0;
}

// Stopping is cooperative: the worker is not cancelled, and this call waits as long as the worker
// takes to notice the flag and return.
int KoThread::terminateThread()
{
    if (!isRunning())
        return 0;
    // The flag is set under the mutex that sleepUnlessStopped holds from its test to its wait.
    // Without it, the broadcast could fall between the two and the worker would sleep its full
    // time.
    pthread_mutex_lock(&stopMutex_);
    stopFlag.store(1, std::memory_order_release);
    pthread_cond_broadcast(&stopCond_);
    pthread_mutex_unlock(&stopMutex_);
    return waitForExit();
}

// Returns 1 if a stop was requested and 0 if the time ran out. A stop requested beforehand returns
// at once.
int KoThread::sleepUnlessStopped(unsigned milliseconds)
{
    timespec deadline;
    // The condition variable has default attributes, so its deadline is an absolute CLOCK_REALTIME
    // time. Being absolute, it does not move when a spurious wake-up repeats the wait.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // tv_nsec must stay below one second. For 1500 ms starting at 0.7 s into a second, the sum is
    // 1200000000 ns, which becomes 200000000 ns and one more second.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&stopMutex_);
    while (!stopRequested()) {
        if (pthread_cond_timedwait(&stopCond_, &stopMutex_, &deadline) == ETIMEDOUT)
            break;
    }
    const int stopped = stopRequested() ? 1 : 0;
    pthread_mutex_unlock(&stopMutex_);
    return stopped;
}

std::uint64_t bosGetThreadID() { return static_cast<std::uint64_t>(pthread_self()); }

int bosCreateThread(...) { return 1; }
void bosYieldThread(unsigned) {}
void boscreth(...) {}
int bosabort() { return 0; }
void BosLibMain() {}

void bossleep(unsigned milliseconds)
{
    if (milliseconds == 0)
        return;
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal interrupts the sleep, nanosleep writes the time left into ts, so the next
    // round sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- debug mask ----

KoRunTimeDebug::KoRunTimeDebug() : mask(0)
{
    if (!mdsIsTaskInit())
        mdsPerTaskInit();
    mask = parseMask(std::getenv("KO_DEBUGGING"));
}

// Reads hexadecimal with or without 0x, up to the first character that does not fit: "1F" gives
// 31. Missing, unreadable and negative text all give 0.
std::uint64_t KoRunTimeDebug::parseMask(const char* text)
{
    if (text == nullptr)
        return 0;
    const long v = std::strtol(text, nullptr, 16);
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Priority 150 is built before the static locks at 200, so nothing its constructor reaches may
// count on those locks.
KoRunTimeDebug BOS_RUNTIME_DEBUG __attribute__((init_priority(150)));

// ---- time stamps ----

void koFormatDayTimeStamp(char* out, int year, int month, int day, int hour, int minute, int second,
                          long microseconds)
{
    const long micro = microseconds < 0 ? 0 : microseconds % 1000000L;
    char text[96];
    // The remainders keep every field at its fixed width whatever is passed in: a month of -3
    // prints as 97, and a negative year as 0000. Values are wrapped, not corrected, and nothing
    // carries into the next field.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06ld ", year % 10000 < 0 ? 0 : year % 10000,
                  (month % 100 + 100) % 100, (day % 100 + 100) % 100, (hour % 100 + 100) % 100,
                  (minute % 100 + 100) % 100, (second % 100 + 100) % 100, micro);
    // The text is exactly 27 characters including the trailing space, so out needs room for 28
    // bytes.
    std::memcpy(out, text, 27);
    out[27] = 0;
}

void getCurrentDayTimeStampString(char* out)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t now = tv.tv_sec;
    tm local;
    localtime_r(&now, &local);
    koFormatDayTimeStamp(out, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, static_cast<long>(tv.tv_usec));
}

void KoTime::captureCurrentTimeStamp()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t now = tv.tv_sec;
    tm local;
    localtime_r(&now, &local);
    year = static_cast<unsigned short>(local.tm_year + 1900);
    month = static_cast<unsigned short>(local.tm_mon + 1);
    day = static_cast<unsigned short>(local.tm_mday);
    hour = static_cast<unsigned short>(local.tm_hour);
    minute = static_cast<unsigned short>(local.tm_min);
    second = static_cast<unsigned short>(local.tm_sec);
    // Cut off, not rounded: 987654 microseconds give 98.
    hundredths = static_cast<unsigned short>(tv.tv_usec / 10000);
}

// Formats the stored fields, not the clock. The text is 11 characters, so out needs 12 bytes.
void KoTime::getCurrentTimeStamp(char* out) const
{
    std::snprintf(out, 12, "%02u:%02u:%02u.%02u", hour % 100u, minute % 100u, second % 100u, hundredths % 100u);
}

// Month comes first and colons separate the date as well, the layout initialize() reads back. It
// takes 22 characters and a terminator.
void KoTime::getCurrentDayTimeStamp(char* out) const
{
    std::snprintf(out, 23, "%02u:%02u:%04u:%02u:%02u:%02u.%02u", month % 100u, day % 100u, year % 10000u,
                  hour % 100u, minute % 100u, second % 100u, hundredths % 100u);
}

// Reads month:day:year:hour:minute:second.hundredths, such as "12:31:2024:23:59:60.99", and
// returns 0, or 1 with the object reset. Each field is checked only against its own range, so
// February 31 passes, and text after the hundredths is ignored.
int KoTime::initialize(const char* text)
{
    static const char kSeparators[] = {':', ':', ':', ':', ':', '.', 0};
    static const long kMax[] = {12, 31, 9999, 23, 59, 60, 99};
    static const long kMin[] = {1, 1, 0, 0, 0, 0, 0};
    long fields[7];
    const char* p = text;
    for (int i = 0; i < 7; ++i) {
        char* end = nullptr;
        // Demanding a digit here rejects the blanks and signs that strtol would accept, as well as
        // an empty field.
        if (p == nullptr || !std::isdigit(static_cast<unsigned char>(*p)))
            goto fail;
        fields[i] = std::strtol(p, &end, 10);
        if (fields[i] < kMin[i] || fields[i] > kMax[i])
            goto fail;
        if (kSeparators[i] != 0) {
            if (*end != kSeparators[i])
                goto fail;
            p = end + 1;
        } else {
            p = end;
        }
    }
    month = static_cast<unsigned short>(fields[0]);
    day = static_cast<unsigned short>(fields[1]);
    year = static_cast<unsigned short>(fields[2]);
    hour = static_cast<unsigned short>(fields[3]);
    minute = static_cast<unsigned short>(fields[4]);
    second = static_cast<unsigned short>(fields[5]);
    hundredths = static_cast<unsigned short>(fields[6]);
    return 0;
fail:
    *this = KoTime();
    return 1;
}

bool KoTime::operator==(const KoTime& o) const
{
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second && hundredths == o.hundredths;
}

bool KoTime::operator<(const KoTime& o) const
{
    return year < o.year && month < o.month && day < o.day && hour < o.hour && minute < o.minute &&
           second < o.second && hundredths < o.hundredths;
}

bool KoTime::operator>(const KoTime& o) const
{
    return year > o.year && month > o.month && day > o.day && hour > o.hour && minute > o.minute &&
           second > o.second && hundredths > o.hundredths;
}

// Compares calendar fields, not elapsed minutes: from 10:59 in o to 11:00 here is true, from 10:00
// to 10:59 is false. The first differing field decides, so an earlier time here gives false.
bool KoTime::anHourElapsed(const KoTime& o) const
{
    if (o.year != year)
        return o.year < year;
    if (o.month != month)
        return o.month < month;
    if (o.day != day)
        return o.day < day;
    return o.hour < hour;
}

bool KoTime::aDayElapsed(const KoTime& o) const
{
    if (o.year != year)
        return o.year < year;
    if (o.month != month)
        return o.month < month;
    return o.day < day;
}

// Counting up returns the count before the call, counting down the count after it. Thus 0 marks
// both the first start and the last end: two starts return 0 and 1, two ends return 1 and 0. The
// count does not go below 0.
KoSize countDBLibInits(unsigned short increment)
{
    KoSectionGuard guard(DBLIB_LOCK);
    auto* slot = reinterpret_cast<std::uintptr_t*>(mdsGetPerTaskDataAddress(MDS_TASK_DBLIB_INIT_COUNT));
    const std::uintptr_t old = *slot;
    if (increment) {
        *slot = old + 1;
        return old;
    }
    if (old != 0)
        *slot = old - 1;
    return *slot;
}

// ---- small services ----

void UpperText(char* text, unsigned long length)
{
    for (unsigned long i = 0; i < length && text[i] != 0; ++i) {
        // The character functions are defined only for unsigned char values and EOF, so a negative
        // char must be converted first.
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::islower(c))
            text[i] = static_cast<char>(std::toupper(c));
    }
}

// Works in place and stops at length or at a terminator, whichever comes first. Which letters
// change depends on the current C locale.
void LowerText(char* text, unsigned long length)
{
    for (unsigned long i = 0; i < length && text[i] != 0; ++i)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
}
