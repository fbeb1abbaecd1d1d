// Counts the calls in flight on one handle, so that freeing the handle, or
// disconnecting the connection that owns it, can refuse while another thread
// is inside a call on it instead of deleting the object under that call.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>

class KoCallGate {
public:
    // false: the handle is being deleted; the caller must not touch it again.
    bool enter()
    {
        if ((calls_.fetch_add(1, std::memory_order_acq_rel) & kClosing) == 0)
            return true;
        calls_.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    void leave() { calls_.fetch_sub(1, std::memory_order_acq_rel); }
    std::uint32_t inFlight() const { return calls_.load(std::memory_order_acquire) & ~kClosing; }
    // Shuts the gate when no call but the caller's own `own` are in flight;
    // false when another call is inside (the gate stays open).
    bool close(std::uint32_t own = 0)
    {
        std::uint32_t expected = own;
        return calls_.compare_exchange_strong(expected, own | kClosing, std::memory_order_acq_rel);
    }
    // After a close whose deletion did not happen.
    void reopen() { calls_.fetch_and(~kClosing, std::memory_order_acq_rel); }
    // After a close: callers that looked in and found it shut are on their
    // way out; the object may be deleted once they are gone.
    void drain(std::uint32_t own = 0) const
    {
        while ((calls_.load(std::memory_order_acquire) & ~kClosing) != own)
            sched_yield();
    }

private:
    static constexpr std::uint32_t kClosing = 0x80000000u;
    std::atomic<std::uint32_t> calls_{0};
};
