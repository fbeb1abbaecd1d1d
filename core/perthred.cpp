#include "core/perthred.h"

#include <pthread.h>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/kolock.h"
#include "core/kothreadkept.h"
#include "core/koparam.h"
#include "core/ramgbvar.h"

KoCriticalSection MDS_PERTHREAD_LOCK __attribute__((init_priority(200)));

namespace {

void* gTaskSlots[MDS_TASK_SLOT_COUNT] = {};

std::atomic<KoThreadInfo*>& listHead()
{
    // Task slot 13 holds the head; the atomic view keeps lock-free readers
    // and the registering writer ordered.
    static_assert(sizeof(std::atomic<KoThreadInfo*>) == sizeof(void*), "slot holds the list head");
    return *reinterpret_cast<std::atomic<KoThreadInfo*>*>(&gTaskSlots[MDS_TASK_THREAD_LIST]);
}

// Releases the record of a thread that ends while it still holds
// registrations, so that a later thread with a recycled id cannot match it.
// Kept from the thread's first registration to its end.
struct ThreadExitRelease : KoThreadKept {
    void threadEnds() override
    {
        const std::uint64_t self = bosGetThreadID();
        KoSectionGuard guard(MDS_PERTHREAD_LOCK);
        for (KoThreadInfo* r = listHead().load(std::memory_order_acquire); r != nullptr;
             r = r->next.load(std::memory_order_acquire)) {
            if (r->useCount.load(std::memory_order_relaxed) > 0 &&
                r->threadId.load(std::memory_order_relaxed) == self) {
                r->useCount.store(0, std::memory_order_release);
                for (void*& s : r->slots)
                    s = nullptr;
            }
        }
    }
};

thread_local ThreadExitRelease* tExitRelease = nullptr;

// The release at the thread's end, kept once per thread.  Not kept (no
// memory, or the library is going), the record is not released at the
// thread's end: a thread with its recycled id takes it over.
void releaseAtThreadEnd() { koThreadState(tExitRelease); }

KoThreadInfo* findActive(std::uint64_t id)
{
    for (KoThreadInfo* r = listHead().load(std::memory_order_acquire); r != nullptr;
         r = r->next.load(std::memory_order_acquire)) {
        // Use count first: a reused record has its id set before its count.
        if (r->useCount.load(std::memory_order_acquire) > 0 && r->threadId.load(std::memory_order_acquire) == id)
            return r;
    }
    return nullptr;
}

} // namespace

// Frees every record at the library's unload; no thread may still use the
// library then.
void mdsPerThreadUnload()
{
    KoThreadInfo* r = listHead().exchange(nullptr);
    while (r != nullptr) {
        KoThreadInfo* next = r->next.load();
        delete r;
        r = next;
    }
}

// ---- per-task data ----

int mdsPerTaskInit() { return 1; }
int mdsIsTaskInit() { return 1; }

void* mdsGetPerTaskData(PerTaskData slot) { return gTaskSlots[slot]; }
void mdsSetPerTaskData(PerTaskData slot, void* value) { gTaskSlots[slot] = value; }
void mdsSetPerTaskData(PerTaskData slot, const void* value) { gTaskSlots[slot] = const_cast<void*>(value); }
void** mdsGetPerTaskDataAddress(PerTaskData slot) { return &gTaskSlots[slot]; }

void mdsPerTaskTerm()
{
    if (gTaskSlots[MDS_TASK_ENV_COUNT] != nullptr || gTaskSlots[MDS_TASK_INI_CACHE] == nullptr)
        return;
    auto* cache = static_cast<KoObject*>(gTaskSlots[MDS_TASK_INI_CACHE]);
    gTaskSlots[MDS_TASK_INI_CACHE] = nullptr;
    delete cache;
}

// ---- per-thread data ----

void KoThreadInfo::lockedDecrementCount()
{
    KoSectionGuard guard(MDS_PERTHREAD_LOCK);
    const std::int64_t n = useCount.load(std::memory_order_relaxed);
    if (n > 0)
        useCount.store(n - 1, std::memory_order_release);
}

KoThreadInfo* findThreadInfo(std::uint64_t threadId) { return findActive(threadId); }
KoThreadInfo* findThreadInfo() { return findActive(bosGetThreadID()); }

int mdsPerThreadInit()
{
    const std::uint64_t self = bosGetThreadID();
    // Before the lock: its allocation may post, which looks up this thread.
    releaseAtThreadEnd();
    KoThreadInfo* created = nullptr;
    {
        KoSectionGuard guard(MDS_PERTHREAD_LOCK);
        if (KoThreadInfo* mine = findActive(self)) {
            mine->useCount.fetch_add(1, std::memory_order_acq_rel);
            return 1;
        }
        KoThreadInfo* last = nullptr;
        for (KoThreadInfo* r = listHead().load(std::memory_order_acquire); r != nullptr;
             r = r->next.load(std::memory_order_acquire)) {
            if (r->useCount.load(std::memory_order_acquire) == 0) {
                for (void*& s : r->slots)
                    s = nullptr;
                r->threadId.store(self, std::memory_order_release);
                r->useCount.store(1, std::memory_order_release);
                return 1;
            }
            last = r;
        }
        created = new KoThreadInfo();
        if (created != nullptr) {
            created->threadId.store(self, std::memory_order_relaxed);
            created->useCount.store(1, std::memory_order_relaxed);
            // Complete before it becomes reachable.
            if (last == nullptr)
                listHead().store(created, std::memory_order_release);
            else
                last->next.store(created, std::memory_order_release);
            return 1;
        }
    }
    // new already reported the memory error (outside the lock: posting may
    // look up this thread's record).
    return 0;
}

void mdsPerThreadTerm()
{
    KoSectionGuard guard(MDS_PERTHREAD_LOCK);
    KoThreadInfo* mine = findActive(bosGetThreadID());
    if (mine == nullptr)
        return;
    const std::int64_t n = mine->useCount.load(std::memory_order_relaxed);
    if (n > 0)
        mine->useCount.store(n - 1, std::memory_order_release);
}

void* mdsGetPerThreadData(PerThreadData slot)
{
    KoThreadInfo* mine = findActive(bosGetThreadID());
    return mine != nullptr ? mine->slots[slot] : nullptr;
}

void mdsSetPerThreadData(PerThreadData slot, void* value)
{
    if (KoThreadInfo* mine = findActive(bosGetThreadID()))
        mine->slots[slot] = value;
}

void** mdsGetPerThreadDataAddress(PerThreadData slot)
{
    KoThreadInfo* mine = findActive(bosGetThreadID());
    return mine != nullptr ? &mine->slots[slot] : nullptr;
}

// ---- threads ----

int UtlThreadCreate(void* (*start)(void*), void* arg, unsigned long* id)
{
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, start, arg);
    if (rc == 0 && id != nullptr)
        *id = static_cast<unsigned long>(thread);
    return rc;
}

void UtlThreadExit(void* result) { pthread_exit(result); }

unsigned long UtlThreadGetId() { return static_cast<unsigned long>(pthread_self()); }

int UtlThreadCreateFail(long rc)
{
    if (rc == 0)
        return 0;
    KoError* record = addError(KO_MSG_THREAD_CREATE_FAILED);
    if (rc == -1) {
        KoWChar reason[1024];
        winGetString(reason, 1024, KO_MSG_THREAD_NO_RESOURCES);
        *record << reason;
        return 1;
    }
    unsigned char reasonTemplate[1024];
    winGetString(reasonTemplate, 1024, KO_MSG_THREAD_CREATE_CODE);
    KoParamString reason;
    if (reason.initialize(reasonTemplate) == 0 && reason.setParam(static_cast<long long>(rc)) == 0)
        *record << reason.terminate();
    else
        *record << static_cast<long long>(rc);
    return 1;
}

void winCenterBox(void*) {}
