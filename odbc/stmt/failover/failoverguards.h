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
    explicit KoFailoverHold(BaseStubConnection* stub) : hold_(stub != nullptr ? &stub->failoverLock : nullptr) {}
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
    void release() { hold_.release(); }
    KoFailoverHold(const KoFailoverHold&) = delete;
    KoFailoverHold& operator=(const KoFailoverHold&) = delete;

private:
    KoHandleHold hold_;
};
