// The failover's guard of its span: the handle's failover lock from here
// to release() or the end of the scope.  The handle declares the lock (and
// befriends this guard); the failover owns it.
#pragma once

#include "core/koerror.h"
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
    // A call's exit, which holds the lock its entrance took (call) and
    // keeps it to its end: the failover lock comes before that lock in the
    // order, so it is only tried.  Held by another thread (its failover, or
    // a call held off one, which may wait for the call's lock), the call's
    // lock is given back while the exit waits for it and taken again after,
    // in the order.  A call on the handle may run between and clear the
    // list the exit answers with (records): the exit's records are kept
    // aside meanwhile and are the list again once the lock is back.  A
    // call that holds no lock of its own (null, or none held) waits.
    KoFailoverHold(BaseStubConnection* stub, KoHandleHold* call, KoErrorList* records,
                   const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        KoHandleLock* lock = stub != nullptr ? &stub->failoverLock : nullptr;
        if (call == nullptr || !call->holds()) {
            hold_.take(lock, file, line);
            return;
        }
        if (hold_.tryTake(lock, file, line))
            return;
        KoErrorList aside(nullptr, 1);
        if (records != nullptr)
            aside.moveErrorsFromList(records);
        KoHandleLock* own = call->lock();
        call->release();
        hold_.take(lock, file, line);
        call->take(own, file, line);
        if (records != nullptr) {
            records->clear();
            records->moveErrorsFromList(&aside);
        }
    }
    void release() { hold_.release(); }
    KoFailoverHold(const KoFailoverHold&) = delete;
    KoFailoverHold& operator=(const KoFailoverHold&) = delete;

private:
    KoHandleHold hold_;
};
