// Bounds for the tests' waits and loops: a thread that never finishes, a
// condition that never comes or a loop that never ends fails the running test
// by name within seconds instead of holding the run until ctest's timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace kotest {

// Long enough for the 32-bit set under the emulator on a loaded machine;
// the waits it bounds take milliseconds when nothing is wrong.
constexpr std::chrono::seconds kWaitLimit{30};

// Bound for a loop that ends only when the code under test says so (no more
// data, no more records): far above any count a test expects, so reaching it
// means the loop would never end.
constexpr long kLoopLimit = 1000000;

// Yields until ready() holds; false when the limit passes first.
template <class Ready>
bool waitUntil(Ready ready, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            return ready();
        std::this_thread::yield();
    }
    return true;
}

// A stuck thread cannot be joined, and leaving it would let it touch the
// test's dead locals: report the test and the thread, then end the process.
[[noreturn]] inline void abandonStuckThread(const std::string& what, std::chrono::milliseconds limit)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : std::string("(no test)");
    ADD_FAILURE() << name << ": " << what << " did not finish within " << limit.count() << " ms";
    std::fprintf(stderr, "%s: %s is stuck; ending the test program\n", name.c_str(), what.c_str());
    std::fflush(nullptr);
    std::_Exit(3);
}

// A std::thread whose join has a deadline; the destructor joins too, so an
// early return from the test (a failed ASSERT) still waits for the thread.
class BoundedThread {
public:
    template <class Body>
    explicit BoundedThread(Body body, std::string what = "a test thread")
        : state_(std::make_shared<State>()), what_(std::move(what))
    {
        thread_ = std::thread([state = state_, body = std::move(body)]() mutable {
            body();
            std::lock_guard<std::mutex> hold(state->lock);
            state->done = true;
            state->changed.notify_all();
        });
    }
    BoundedThread(BoundedThread&&) = default;
    BoundedThread& operator=(BoundedThread&&) = delete;
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;
    ~BoundedThread() { join(); }

    void join(std::chrono::milliseconds limit = kWaitLimit)
    {
        if (!thread_.joinable())
            return;
        {
            std::unique_lock<std::mutex> hold(state_->lock);
            if (!state_->changed.wait_for(hold, limit, [this] { return state_->done; }))
                abandonStuckThread(what_, limit);
        }
        thread_.join();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    std::shared_ptr<State> state_;
    std::string what_;
    std::thread thread_;
};

// Runs body on a thread of its own and waits for it, within the limit.
template <class Body>
void runOnOtherThread(Body body, std::string what = "a test thread", std::chrono::milliseconds limit = kWaitLimit)
{
    BoundedThread(std::move(body), std::move(what)).join(limit);
}

}  // namespace kotest
