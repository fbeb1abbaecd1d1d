// Process-wide pointer slots (per-task data) and one record per registered
// application thread (per-thread data); slot 0 of a thread's record holds its
// current error list.  Thread-creation wrappers.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"

enum PerTaskData {
    MDS_TASK_DBLIB_INIT_COUNT = 1,
    MDS_TASK_BVM = 4,
    MDS_TASK_ENV_COUNT = 9,
    MDS_TASK_DRIVER_LOCKS = 10,
    MDS_TASK_INI_CACHE = 12,
    MDS_TASK_THREAD_LIST = 13,
    MDS_TASK_SLOT_COUNT = 18
};

enum PerThreadData {
    MDS_THREAD_ERROR_LIST = 0,
    MDS_THREAD_SLOT_COUNT = 7
};

// One thread's record.  Records are reused once free (use count 0); the
// record of a thread that ends is released at its exit.  Lookups read the
// list without the lock through atomics; registration runs under
// MDS_PERTHREAD_LOCK.
class KoThreadInfo : public KoObject {
public:
    KoThreadInfo() = default;
    ~KoThreadInfo() override = default;

    // Under the lock: one registration less, never below 0.
    void lockedDecrementCount();
    std::int64_t getUseCount() const { return useCount.load(std::memory_order_acquire); }
    std::uint64_t getThreadId() const { return threadId.load(std::memory_order_acquire); }

    std::atomic<KoThreadInfo*> next{nullptr};
    std::atomic<std::uint64_t> threadId{0};
    void* slots[MDS_THREAD_SLOT_COUNT] = {};
    std::atomic<std::int64_t> useCount{0};
};

class KoCriticalSection;
extern KoCriticalSection MDS_PERTHREAD_LOCK;

int mdsPerTaskInit();
int mdsIsTaskInit();
void* mdsGetPerTaskData(PerTaskData slot);
void mdsSetPerTaskData(PerTaskData slot, void* value);
void mdsSetPerTaskData(PerTaskData slot, const void* value);
void** mdsGetPerTaskDataAddress(PerTaskData slot);
// Called when an environment is freed: when no environment is left, clears
// task slot 12 and destroys the INI cache list there (a KoObject).
void mdsPerTaskTerm();

KoThreadInfo* findThreadInfo(std::uint64_t threadId);
KoThreadInfo* findThreadInfo();
int mdsPerThreadInit();
void mdsPerThreadTerm();
// The library's tear-down: every thread's record freed.
void mdsPerThreadUnload();
void* mdsGetPerThreadData(PerThreadData slot);
void mdsSetPerThreadData(PerThreadData slot, void* value);
void** mdsGetPerThreadDataAddress(PerThreadData slot);

int UtlThreadCreate(void* (*start)(void*), void* arg, unsigned long* id);
void UtlThreadExit(void* result);
unsigned long UtlThreadGetId();
// 0 for rc 0; otherwise posts error 2810 with the reason and returns 1.
int UtlThreadCreateFail(long rc);

void winCenterBox(void* window);
