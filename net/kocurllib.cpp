// The binding of the system libcurl.
#include "net/kocurllib.h"

#include <cstring>

#include "core/koerror.h"
#include "core/kolock.h"
#include "core/komsgno.h"
#include "platform/boslstr.h"

const char KoCurlLibrary::kDefaultName[] = "libcurl.so.4";
#if defined(__i386__)
const char KoCurlLibrary::kPackage[] = "libcurl4:i386";
#else
const char KoCurlLibrary::kPackage[] = "libcurl4";
#endif

KoCurlLibrary koCurlLib;

namespace {
KoCriticalSection CurlLibraryLock;
} // namespace

void* KoCurlLibrary::replaceForTest(unsigned slot, void* f)
{
    if (slot >= CURLLIB_COUNT || (!bound() && bind() != 0))
        return nullptr;
    void* was = functions_[slot];
    functions_[slot] = f;
    return was;
}

int KoCurlLibrary::bind(const char* name)
{
    KoSectionGuard guard(CurlLibraryLock);
    if (bound_ != 0)
        return 0;
    if (setLibName(name != nullptr ? name : kDefaultName) != 0)
        return 1;
    functionList = &curlLibFunctionList;
    const KoSize mark = KoErrorKeeper::currentCount();
    if (UtlLibCallMapper::initialize() != 0) {
        // One record says it all: the library, why it did not load and
        // where it comes from.  A library that loaded but lacks a function
        // has that said by the binding's own record.
        char reason[sizeof loadError + 256];
        kostrlcpy(reason, loadError, sizeof reason);
        KoError* last = KoErrorKeeper::currentCount() > mark ? KoErrorKeeper::getLastError() : nullptr;
        if (reason[0] == 0 && last != nullptr && last->getErrorText() != nullptr)
            kostrlcpy(reason, reinterpret_cast<const char*>(last->getErrorText()), sizeof reason);
        // The message puts its own full stop after the reason.
        for (KoSize n = std::strlen(reason); n > 0 && (reason[n - 1] == '.' || reason[n - 1] == ' '); --n)
            reason[n - 1] = 0;
        KoErrorKeeper::trimCurrentList(mark);
        KoError* e = addError(KO_MSG_SYSTEM_CURL_MISSING);
        *e << libName << (reason[0] != 0 ? reason : "no reason given") << kPackage;
        e->setSqlState("08001");
        return 1;
    }
    for (unsigned i = 0; i < CURLLIB_COUNT; ++i)
        functions_[i] = getFunction(i);
    // libcurl's global set-up, once for the process and before any handle,
    // never undone: other users of libcurl in the process keep theirs.  A
    // failure comes back from curl_easy_init, whose caller posts it.
    if (auto init = fn<CURLcode (*)(long)>(CURLLIB_curl_global_init))
        init(CURL_GLOBAL_DEFAULT);
    __atomic_store_n(&bound_, 1, __ATOMIC_RELEASE);
    return 0;
}
