// The failover's guard of its span: the handle's failover lock from here
// to release() or the end of the scope.  The handle declares the lock (and
// befriends this guard); the failover owns it.
#pragma once

#include "core/kolock.h"
#include "odbc/conn/baseconn.h"

// The handle's failover lock from here to release() or the end of the
// scope, whichever comes first (nothing for a null handle): a failover's
// span, and the waits that let one under way end first.
class KoFailoverHold {
public:
    explicit KoFailoverHold(BaseStubConnection* stub, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : hold_(stub != nullptr ? &stub->failoverLock : nullptr, file, line)
    {
    }
    // A disconnect's: tries first, to tell a failover under way (true) from
    // none, then holds the lock either way.
    enum class Trying { First };
    KoFailoverHold(BaseStubConnection* stub, Trying, bool* waited)
    {
        KoHandleLock* lock = stub != nullptr ? &stub->failoverLock : nullptr;
        *waited = !hold_.tryTake(lock);
        if (*waited)
            hold_.take(lock);
    }
    // A statement call's exit, which holds the lock its entrance took
    // (call) and keeps it to its end: the failover lock comes before that
    // lock in the order, so it is only tried.  Held by another thread (its
    // failover, or a call held off one, which may wait for the call's lock),
    // the call's lock is given back while the exit waits for it and taken
    // again after, in the order; a call on the statement may run between.
    KoFailoverHold(BaseStubConnection* stub, KoHandleHold* call, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE())
    {
        KoHandleLock* lock = stub != nullptr ? &stub->failoverLock : nullptr;
        if (hold_.tryTake(lock, file, line))
            return;
        KoHandleLock* own = call->lock();
        call->release();
        hold_.take(lock, file, line);
        call->take(own, file, line);
    }
    void release() { hold_.release(); }
    KoFailoverHold(const KoFailoverHold&) = delete;
    KoFailoverHold& operator=(const KoFailoverHold&) = delete;

private:
    KoHandleHold hold_;
};
