// State a thread keeps in the library between calls (its converters, its
// registration's release), freed when the thread ends or, for a thread still
// alive, when the library is unloaded.  A C++ thread_local with a destructor
// would do the first, but the C library counts such a destructor against the
// library's unload until its thread ends: the main thread would keep the
// library loaded for good, whatever the driver manager closes.  Here a thread's
// state hangs on one key of the threads library, which holds no such count,
// and the library's tear-down (platform/libmain.cpp) deletes the key and frees
// what the threads still alive kept.
#pragma once

#include <new>

class KoThreadKept {
public:
    KoThreadKept() = default;
    KoThreadKept(const KoThreadKept&) = delete;
    KoThreadKept& operator=(const KoThreadKept&) = delete;
    virtual ~KoThreadKept() = default;
    // Runs on the owning thread as it ends, before the state is deleted; not
    // at the library's unload (another thread, whose work is not this one's).
    virtual void threadEnds() {}

private:
    friend bool koThreadKeep(KoThreadKept* state, void** mine);
    friend void koThreadKeptUnload();
    friend void koThreadKeptEnds(void* chain);
    void** mine_ = nullptr;          // the owning thread's pointer to it
    KoThreadKept* sameThread_ = nullptr;
    KoThreadKept* prev_ = nullptr;   // every thread's states
    KoThreadKept* next_ = nullptr;
};

// Makes state (made with new) the calling thread's, its pointer in mine
// (the thread's own thread_local, set here and cleared when the state goes).
// False when it cannot be kept (no key, or the library is being unloaded):
// the caller still owns state.
bool koThreadKeep(KoThreadKept* state, void** mine);

// The library's tear-down: no thread's end runs the library's code after
// this; every kept state is deleted.  No thread may be inside the library.
void koThreadKeptUnload();

// How many states are kept (tests).
unsigned long koThreadKeptCount();

// The calling thread's T, made and kept at its first use (mine is the
// thread's own `thread_local T*`); null when it cannot be made or kept.
template <class T>
T* koThreadState(T*& mine)
{
    if (mine != nullptr)
        return mine;
    T* made = new (std::nothrow) T();
    if (made != nullptr && !koThreadKeep(made, reinterpret_cast<void**>(&mine))) {
        delete made;
        return nullptr;
    }
    return mine;
}
