// OpenSSL 3.0 loader: configured name once as given; otherwise the built-in
// name, the same in the driver's directory, then the versioned file name.
#include "net/kosslload.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/libmain.h"

// Turns a configured or built-in library name into a loader that is bound and checked.
// callMapperInitializer drives the other functions: it attaches the function list, builds
// candidate names with getOpenSSLLibName and koModuleDirectory, binds them through initialize and
// lets hasRequiredFunctions judge what was opened. The caller gets either a loader tagged
// KO_OPENSSL_30 or -1, and the SSL binding later relies on that tag. The built-in base names can
// be replaced for the whole process through two static pointers.
const char LATEST_SSL_VERSION_STR[] = "latest";
const char SSL_VERSION_3_0_STR[] = "3.0";
const char KO_OPENSSL_30_LIBCRYPTO[] = "crypto";
const char KO_OPENSSL_30_LIBSSL[] = "ssl";
const char KO_OPENSSL_30_BASENAME[] = "openssl30";

int KoOpenSSLCallMapperLoader::TryToEnableMemoryLeakDetection = 0;

namespace {

const char* testCryptoBase = nullptr;
const char* testSslBase = nullptr;

// Appends the whole text or nothing, so a refused call leaves out as it was. out must already be
// terminated. With size 10, "libssl" can take ".so" (6 + 3 + 1 = 10) but nothing longer.
bool appendBounded(char* out, unsigned long size, const char* text)
{
    const size_t have = std::strlen(out);
    const size_t n = std::strlen(text);
    if (have + n + 1 > size)
        return false;
    std::memcpy(out + have, text, n + 1);
    return true;
}

} // namespace

const char* getLibraryBaseName(std::uint64_t version, int crypto)
{
    if (version != KO_OPENSSL_30)
        return nullptr;
    if (crypto)
        return testCryptoBase != nullptr ? testCryptoBase : KO_OPENSSL_30_LIBCRYPTO;
    return testSslBase != nullptr ? testSslBase : KO_OPENSSL_30_LIBSSL;
}

const char* getBaseName(std::uint64_t version)
{
    return version == KO_OPENSSL_30 ? KO_OPENSSL_30_BASENAME : nullptr;
}

std::uint64_t getSSLversion()
{
    return KO_OPENSSL_30;
}

void KoOpenSSLCallMapperLoader::setBaseNamesForTest(const char* crypto, const char* ssl)
{
    // Only the pointers are kept, so the strings must outlive every later lookup of a base name.
    testCryptoBase = crypto;
    testSslBase = ssl;
}

void koModuleDirectory(char* out, unsigned long size)
{
    if (size == 0)
        return;
    out[0] = 0;
    Dl_info info;
    link_map* map = nullptr;
    // The link map is asked for as well because its empty l_name marks the main program, whose
    // dli_fname cannot be relied on.
    if (dladdr1(reinterpret_cast<void*>(&koModuleDirectory), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        info.dli_fname == nullptr)
        return;
    // Code linked into the program itself is named by the program's argv[0],
    // which may be relative to a directory the process has left: the kernel
    // names the program's file.
    const char* path = info.dli_fname;
    char program[1024];
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] == 0) {
        // readlink writes no terminator, so one byte of the buffer is held back for it.
        const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
        if (n <= 0)
            return;
        program[n] = 0;
        path = program;
    }
    const char* slash = std::strrchr(path, '/');
    // A relative path is refused, since it would change its meaning with the working directory;
    // out then stays empty.
    if (slash == nullptr || path[0] != '/')
        return;
    // The count includes the slash: "/opt/ko/libx.so" gives 8 and out becomes "/opt/ko/", ready
    // for a file name to be appended.
    const size_t n = static_cast<size_t>(slash - path) + 1;
    if (n + 1 > size)
        return;
    std::memcpy(out, path, n);
    out[n] = 0;
}

int KoOpenSSLCallMapperLoader::initialize(const char* name)
{
    if (name == nullptr || setLibName(name) != 0)
        return 1;
    // callMapperInitializer tries several names on the same loader, so the mapper of an earlier
    // attempt must be dropped before the new name is bound.
    callMapper = nullptr;
    return UtlLibCallMapper::initialize();
}

long KoOpenSSLCallMapperLoader::convertAOVString(const char* text, unsigned long length)
{
    if (text == nullptr || length == 0)
        return -1;
    const size_t want = std::strlen(SSL_VERSION_3_0_STR);
    // The length is compared first, so text need not be terminated. "3.0" with length 3 gives
    // KO_OPENSSL_30; "3.0.1" or "latest" gives -1.
    if (length != want || std::strncmp(text, SSL_VERSION_3_0_STR, want) != 0)
        return -1;
    return KO_OPENSSL_30;
}

int KoOpenSSLCallMapperLoader::hasSSLversion(const char*, std::uint64_t v)
{
    return v == KO_OPENSSL_30 ? 1 : 0;
}

int KoOpenSSLCallMapperLoader::getOpenSSLLibName(const char* base, char* dirOut, char* nameOut, unsigned long size,
                                                 int)
{
    if (base == nullptr || nameOut == nullptr || size == 0)
        return -1;
    nameOut[0] = 0;
    if (dirOut != nullptr)
        dirOut[0] = 0;
    unsigned char module[1025];
    koGetModName(BKOHINST, module, sizeof module);
    char path[1025];
    std::memcpy(path, module, sizeof path);
    path[sizeof path - 1] = 0;
    if (path[0] == 0)
        return -1;
    char file[129];
    char ext[10];
    // The split works on the local copy; what path holds afterwards is handed out as the
    // directory.
    if (bosParseName(path, file, sizeof file, ext, sizeof ext, 1) != 0)
        return -1;
    if (dirOut != nullptr) {
        std::strncpy(dirOut, path, size - 1);
        // strncpy leaves a cut copy without a terminator.
        dirOut[size - 1] = 0;
    }
    // With base "ssl" and a module extension "so" the steps below give "libssl.so".
    if (!appendBounded(nameOut, size, "lib") || !appendBounded(nameOut, size, base))
        return -1;
    if (std::strlen(nameOut) + 2 > size)
        return -1;
    if (!appendBounded(nameOut, size, ".") || !appendBounded(nameOut, size, ext))
        return -1;
    return 0;
}

// Rejects a library that opened but lacks a needed function here, before a call could go through
// its empty slot. Without a list there is nothing to check and the answer is 1.
int KoOpenSSLCallMapperLoader::hasRequiredFunctions() const
{
    if (functionList == nullptr)
        return 1;
    for (std::uint64_t i = 0; i < functionList->count; ++i) {
        const KoDLLFunctions& row = functionList->entries[i];
        if ((row.flags & KO_FN_OPENSSL_30) == 0 || (row.flags & KO_FN_MAY_BE_MISSING) != 0)
            continue;
        if (getFunction(row.slot) == nullptr)
            return 0;
    }
    return 1;
}

int KoOpenSSLCallMapperLoader::callMapperInitializer(KoOpenSSLCallMapperLoader** out, const char* configuredName,
                                                     const KoFunctionList* const lists[2], int crypto)
{
    if (out == nullptr || lists == nullptr)
        return -1;
    *out = nullptr;
    auto* loader = new KoOpenSSLCallMapperLoader(KO_OPENSSL_30);
    if (loader == nullptr)
        return -1;
    loader->functionList = lists[0];
    const char* usedName = configuredName;
    char name[1025];
    char inDriverDir[1025];
    char versioned[1025];
    if (configuredName != nullptr) {
        // A configured name has no fallback, so a wrong setting is reported and not hidden by
        // another library that happens to load.
        if (loader->initialize(configuredName) != 0) {
            addError(KO_MSG_OPENSSL_NOT_LOADED);
            delete loader;
            return -1;
        }
    } else {
        if (getOpenSSLLibName(getLibraryBaseName(getSSLversion(), crypto), nullptr, name, sizeof name, 0) != 0) {
            delete loader;
            return -1;
        }
        koModuleDirectory(inDriverDir, sizeof inDriverDir);
        const bool haveDir = inDriverDir[0] != 0 && appendBounded(inDriverDir, sizeof inDriverDir, name);
        versioned[0] = 0;
        // For "libssl.so" this gives "libssl.so.3", the name found where only the runtime library
        // is installed. A candidate that does not fit its buffer is left out of the attempts.
        const bool haveVersioned = appendBounded(versioned, sizeof versioned, name) &&
                                   appendBounded(versioned, sizeof versioned, ".3");
        const char* attempts[3];
        int count = 0;
        attempts[count++] = name;
        if (haveDir)
            attempts[count++] = inDriverDir;
        if (haveVersioned)
            attempts[count++] = versioned;
        int loaded = 0;
        for (int i = 0; i < count && !loaded; ++i) {
            // Only the last attempt's "not found" stays on the list.
            if (i > 0)
                KoErrorKeeper::clearLastError();
            // Remembers the name that finally loads, so that a missing function is reported
            // against the library really in use.
            usedName = attempts[i];
            loaded = loader->initialize(attempts[i]) == 0;
        }
        if (!loaded) {
            addError(KO_MSG_OPENSSL_NOT_LOADED);
            delete loader;
            return -1;
        }
    }
    if (!loader->hasRequiredFunctions()) {
        loader->version = KO_OPENSSL_UNKNOWN;
        *addError(KO_MSG_OPENSSL_FUNCTION_MISSING) << usedName;
        delete loader;
        return -1;
    }
    loader->version = KO_OPENSSL_30;
    *out = loader;
    return 0;
}
