#include "core/kothreadkept.h"

#include <pthread.h>

namespace {

// Static initialisation: taken by threads that end while the library's own
// constructors or destructors run.
pthread_mutex_t gKeptLock = PTHREAD_MUTEX_INITIALIZER;
pthread_key_t gKey;
bool gKeyMade = false;
bool gUnloaded = false;
KoThreadKept* gAll = nullptr;
unsigned long gCount = 0;

class KeptLockGuard {
public:
    KeptLockGuard() { pthread_mutex_lock(&gKeptLock); }
    ~KeptLockGuard() { pthread_mutex_unlock(&gKeptLock); }
    KeptLockGuard(const KeptLockGuard&) = delete;
    KeptLockGuard& operator=(const KeptLockGuard&) = delete;
};

} // namespace

// The key's destructor: the ending thread's chain of states.
void koThreadKeptEnds(void* chain)
{
    KoThreadKept* mine = static_cast<KoThreadKept*>(chain);
    {
        KeptLockGuard hold;
        // The library's unload took them first: nothing left here.
        if (gUnloaded)
            return;
        for (KoThreadKept* s = mine; s != nullptr; s = s->sameThread_) {
            if (s->prev_ != nullptr)
                s->prev_->next_ = s->next_;
            else
                gAll = s->next_;
            if (s->next_ != nullptr)
                s->next_->prev_ = s->prev_;
            --gCount;
        }
    }
    // Outside the lock: a state's end may take other locks of the library.
    while (mine != nullptr) {
        KoThreadKept* next = mine->sameThread_;
        mine->threadEnds();
        *mine->mine_ = nullptr;
        delete mine;
        mine = next;
    }
}

namespace {
extern "C" void threadEnded(void* chain) { koThreadKeptEnds(chain); }
} // namespace

bool koThreadKeep(KoThreadKept* state, void** mine)
{
    if (state == nullptr || mine == nullptr)
        return false;
    KeptLockGuard hold;
    if (gUnloaded)
        return false;
    if (!gKeyMade) {
        if (pthread_key_create(&gKey, threadEnded) != 0)
            return false;
        gKeyMade = true;
    }
    auto* chain = static_cast<KoThreadKept*>(pthread_getspecific(gKey));
    if (pthread_setspecific(gKey, state) != 0)
        return false;
    state->mine_ = mine;
    state->sameThread_ = chain;
    state->prev_ = nullptr;
    state->next_ = gAll;
    if (gAll != nullptr)
        gAll->prev_ = state;
    gAll = state;
    ++gCount;
    *mine = state;
    return true;
}

void koThreadKeptUnload()
{
    KoThreadKept* all;
    {
        KeptLockGuard hold;
        gUnloaded = true;
        if (gKeyMade) {
            // The calling thread's own pointers are cleared; another
            // thread's go with the library's thread-local storage.
            for (auto* s = static_cast<KoThreadKept*>(pthread_getspecific(gKey)); s != nullptr; s = s->sameThread_)
                *s->mine_ = nullptr;
            pthread_key_delete(gKey);
            gKeyMade = false;
        }
        all = gAll;
        gAll = nullptr;
        gCount = 0;
    }
    while (all != nullptr) {
        KoThreadKept* next = all->next_;
        delete all;
        all = next;
    }
}

unsigned long koThreadKeptCount()
{
    KeptLockGuard hold;
    return gCount;
}
