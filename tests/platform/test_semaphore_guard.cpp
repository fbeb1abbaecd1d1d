#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/kolock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls flag until it is set or the deadline passes.
bool becomesTrue(const std::atomic<bool>& flag, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!flag.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

TEST(SemaphoreGuard, HoldsUntilTheScopeEnds)
{
    KoSemaphore semaphore;
    std::atomic<bool> entered{false};
    std::thread other;
    {
        KoSemaphoreGuard guard(semaphore);
        other = std::thread([&] {
            KoSemaphoreGuard inner(semaphore);
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered.load());
    }
    bool got = becomesTrue(entered, std::chrono::seconds(10));
    if (!got)
        semaphore.post();  // let the thread finish so the test can end
    other.join();
    EXPECT_TRUE(got);
}

// Early returns from the guarded scope still post: after every thread has
// gone through both exits, another thread can take the semaphore.
TEST(SemaphoreGuard, ReleasedOnEveryExit)
{
    KoSemaphore semaphore;
    long counter = 0;
    auto bump = [&](int i) {
        KoSemaphoreGuard guard(semaphore);
        ++counter;
        if (i % 2 == 0)
            return;
        ++counter;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                bump(i);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 4L * 3000L);

    std::atomic<bool> entered{false};
    std::thread last([&] {
        KoSemaphoreGuard guard(semaphore);
        entered = true;
    });
    bool got = becomesTrue(entered, std::chrono::seconds(10));
    if (!got)
        semaphore.post();
    last.join();
    EXPECT_TRUE(got);
}

} // namespace
