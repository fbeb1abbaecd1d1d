// The binding of the system libcurl.
#include "net/kocurllib.h"

#include "core/koerror.h"
#include "core/kolock.h"
#include "core/komsgno.h"

const char KoCurlLibrary::kDefaultName[] = "libcurl.so.4";

KoCurlLibrary koCurlLib;

namespace {
KoCriticalSection CurlLibraryLock;
} // namespace

int KoCurlLibrary::bind(const char* name)
{
    KoSectionGuard guard(CurlLibraryLock);
    if (bound_ != 0)
        return 0;
    if (setLibName(name != nullptr ? name : kDefaultName) != 0)
        return 1;
    functionList = &curlLibFunctionList;
    if (UtlLibCallMapper::initialize() != 0) {
        KoError* e = addError(KO_MSG_CURL_NOT_LOADED);
        *e << libName;
        e->setSqlState("08001");
        e->setNativeError(21);
        return 1;
    }
    for (unsigned i = 0; i < CURLLIB_COUNT; ++i)
        functions_[i] = getFunction(i);
    __atomic_store_n(&bound_, 1, __ATOMIC_RELEASE);
    return 0;
}
