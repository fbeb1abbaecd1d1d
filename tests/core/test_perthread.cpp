/*
 * Exercises the per-task slots, the per-thread records and the helpers that create threads. A
 * thread registers with mdsPerThreadInit, reads and writes its slots, and calls mdsPerThreadTerm
 * once for each registration; findThreadInfo gives its record in between. The registration tests
 * run on fresh threads, so whatever the main test thread has registered does not affect them.
 * Records are recycled between threads, which is why some tests compare record addresses or look
 * at a record after its thread has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/koerror.h"
#include "core/kolock.h"
#include "core/komsgno.h"
#include "core/perthred.h"
#include "test_deadline.h"
#include "test_error_scope.h"

TEST(PerTask, SlotsHoldValuesAndTermKeepsCacheWhileEnvironmentsLive)
{
    EXPECT_EQ(mdsPerTaskInit(), 1);
    EXPECT_EQ(mdsIsTaskInit(), 1);
    int marker = 0;
    mdsSetPerTaskData(MDS_TASK_BVM, &marker);
    EXPECT_EQ(mdsGetPerTaskData(MDS_TASK_BVM), &marker);
    EXPECT_EQ(*mdsGetPerTaskDataAddress(MDS_TASK_BVM), &marker);
    // The marker is a local variable, so the slot must not keep its address after this test.
    mdsSetPerTaskData(MDS_TASK_BVM, static_cast<void*>(nullptr));

    // Counts its own destruction, which shows whether the term call deleted the cache or only
    // dropped the pointer.
    struct Cache : KoObject {
        explicit Cache(int* d) : dead(d) {}
        ~Cache() override { ++*dead; }
        int* dead;
    };
    int dead = 0;
    mdsSetPerTaskData(MDS_TASK_INI_CACHE, new Cache(&dead));
    // The slot holds the count itself as a pointer value, here 1, and not an address. While it is
    // nonzero, mdsPerTaskTerm leaves the cache alone.
    mdsSetPerTaskData(MDS_TASK_ENV_COUNT, reinterpret_cast<void*>(1));
    mdsPerTaskTerm();
    EXPECT_EQ(dead, 0);
    EXPECT_NE(mdsGetPerTaskData(MDS_TASK_INI_CACHE), nullptr);
    mdsSetPerTaskData(MDS_TASK_ENV_COUNT, static_cast<void*>(nullptr));
    // With the count back at zero the cache is deleted once and its slot cleared, so no stale
    // pointer is left for a later call.
    mdsPerTaskTerm();
    EXPECT_EQ(dead, 1);
    EXPECT_EQ(mdsGetPerTaskData(MDS_TASK_INI_CACHE), nullptr);
}

TEST(PerThread, UnregisteredThreadSeesNothing)
{
    kotest::runOnOtherThread([] {
        EXPECT_EQ(findThreadInfo(), nullptr);
        EXPECT_EQ(mdsGetPerThreadData(MDS_THREAD_ERROR_LIST), nullptr);
        EXPECT_EQ(mdsGetPerThreadDataAddress(MDS_THREAD_ERROR_LIST), nullptr);
        mdsSetPerThreadData(MDS_THREAD_ERROR_LIST, reinterpret_cast<void*>(1));  // no effect
        mdsPerThreadTerm();                                                      // no effect
        // An unregistered thread has no list to hold the error, yet the caller still gets an
        // object it can call methods on.
        EXPECT_TRUE(addError(12)->isDummy());
    });
}

TEST(PerThread, FreedRecordIsReusedWithClearedSlots)
{
    KoThreadInfo* used = nullptr;
    kotest::runOnOtherThread([&used] {
        ASSERT_EQ(mdsPerThreadInit(), 1);
        // A repeated registration adds to the use count of the same record, so it takes two term
        // calls to give the record up.
        ASSERT_EQ(mdsPerThreadInit(), 1);
        used = findThreadInfo();
        EXPECT_EQ(used->getUseCount(), 2);
        // Leaves a value behind on purpose; the next thread to get this record must not see it.
        mdsSetPerThreadData(static_cast<PerThreadData>(3), reinterpret_cast<void*>(0x55));
        mdsPerThreadTerm();
        mdsPerThreadTerm();
        EXPECT_EQ(findThreadInfo(), nullptr);
    });
    kotest::runOnOtherThread([used] {
        ASSERT_EQ(mdsPerThreadInit(), 1);
        KoThreadInfo* mine = findThreadInfo();
        // The earlier thread has given the record up by now, so the same address is expected
        // again.
        EXPECT_EQ(mine, used);
        for (int s = 0; s < MDS_THREAD_SLOT_COUNT; ++s)
            EXPECT_EQ(mdsGetPerThreadData(static_cast<PerThreadData>(s)), nullptr);
        mdsPerThreadTerm();
    });
}

TEST(PerThread, EndedThreadReleasesItsRecord)
{
    std::uint64_t id = 0;
    KoThreadInfo* record = nullptr;
    kotest::runOnOtherThread([&] {
        ASSERT_EQ(mdsPerThreadInit(), 1);  // never deregistered
        // The id is noted while the thread runs, because the lookup after its end can only go by
        // id.
        id = bosGetThreadID();
        record = findThreadInfo();
    });
    ASSERT_NE(record, nullptr);
    // Reading the count through the old pointer relies on records staying allocated after their
    // threads are gone.
    EXPECT_EQ(record->getUseCount(), 0);
    EXPECT_EQ(findThreadInfo(id), nullptr);
}

TEST(PerThread, OtherThreadCanDropARegistration)
{
    KoThreadInfo* record = nullptr;
    // Handshake between the threads: 1 means the owner has registered and stored its record, 2
    // means the registration was dropped. The atomic store also makes the plain record pointer
    // visible to the other thread.
    std::atomic<int> step{0};
    kotest::BoundedThread owner([&] {
        mdsPerThreadInit();
        record = findThreadInfo();
        step = 1;
        ASSERT_TRUE(kotest::waitUntil([&] { return step == 2; })) << "the test never let the owner go on";
        EXPECT_EQ(findThreadInfo(), nullptr);
    });
    ASSERT_TRUE(kotest::waitUntil([&] { return step == 1; })) << "the owner never registered";
    ASSERT_NE(record, nullptr);
    // There was one registration, so the first call takes the count from 1 to 0 and the second has
    // nothing left to take.
    record->lockedDecrementCount();
    record->lockedDecrementCount();  // never below 0
    EXPECT_EQ(record->getUseCount(), 0);
    step = 2;
    owner.join();
}

TEST(PerThread, ConcurrentRegistrationsKeepOneRecordPerThread)
{
    std::atomic<int> bad{0};
    std::vector<kotest::BoundedThread> threads;
    // Eight threads with 300 rounds each make 2400 registrations that compete for the recycled
    // records.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&bad, t] {
            for (int i = 0; i < 300; ++i) {
                if (mdsPerThreadInit() != 1) {
                    ++bad;
                    continue;
                }
                // Each thread writes its own nonzero number, so a record shared by two threads
                // shows up as a foreign value.
                mdsSetPerThreadData(static_cast<PerThreadData>(1), reinterpret_cast<void*>(static_cast<uintptr_t>(t + 1)));
                if (mdsGetPerThreadData(static_cast<PerThreadData>(1)) != reinterpret_cast<void*>(static_cast<uintptr_t>(t + 1)))
                    ++bad;
                if (findThreadInfo()->getThreadId() != bosGetThreadID())
                    ++bad;
                mdsPerThreadTerm();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(Threads, CreateFailReportsTheReason)
{
    {
        ErrorListScope scope;
        EXPECT_EQ(UtlThreadCreateFail(0), 0);
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(UtlThreadCreateFail(-1), 1);
        ASSERT_EQ(scope.count(), 1u);
        EXPECT_EQ(scope.list().getErrorAt(0)->getMessageNumber(), KO_MSG_THREAD_CREATE_FAILED);
    }

    unsigned long id = 0;
    // Static because the thread function must be a lambda without captures to convert to a plain
    // function pointer.
    static std::atomic<int> ran{0};
    ran = 0;  // the flag outlives a run when tests are repeated
    ASSERT_EQ(UtlThreadCreate([](void*) -> void* { ran = 1; return nullptr; }, nullptr, &id), 0);
    // Joined only once it has run, so a thread that never starts fails here.
    ASSERT_TRUE(kotest::waitUntil([] { return ran.load() == 1; })) << "the created thread never ran";
    pthread_join(static_cast<pthread_t>(id), nullptr);
}
