// Version texts, library names and the loader of the multi-version build.
#include "ossl1x/osslversion.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "platform/libmain.h"

// callMapperInitializer appends a file name straight to this directory text, so any slash between
// the two has to come from this function.
void koModuleDirectory(char* out, unsigned long size);

namespace ossl1x {

const char SSL_VERSION_1_0_2_STR[] = "1.0.2";
const char SSL_VERSION_1_1_1_STR[] = "1.1.1";
const char SSL_VERSION_3_0_STR[] = "3.0";
const char LATEST_SSL_VERSION_STR[] = "latest";
const char KO_OPENSSL_30_BASENAME[] = "openssl30";

namespace {

const unsigned short kUnsupportedVersion = 2845;
const unsigned short kIncompleteLibrary = 2846;

// The length runs up to the first comma or the end of the text: "1.1.1,3.0" gives 5, and a text
// that starts with a comma gives 0.
size_t firstElementLength(const char* text)
{
    const char* comma = std::strchr(text, ',');
    return comma != nullptr ? static_cast<size_t>(comma - text) : std::strlen(text);
}

void postVersion(const char* text, size_t n)
{
    char copy[64];
    // The precision stops the copy after n characters, so text may be one element of a longer
    // list. Anything past 63 characters is cut.
    std::snprintf(copy, sizeof copy, "%.*s", static_cast<int>(n < 63 ? n : 63), text != nullptr ? text : "");
    *addError(kUnsupportedVersion) << copy;
}

// The 1.0.2 structure layouts this build knows are those of 64-bit systems.
bool refused(long version)
{
    if (sizeof(void*) == 8 || version != KO_OPENSSL_102)
        return false;
    *addError(kUnsupportedVersion) << "OpenSSL 1.1.1 or 3.0 on 32-bit systems";
    return true;
}

} // namespace

long KoOpenSSLCallMapperLoader::convertAOVString(const char* text, unsigned long length)
{
    // The limit of 31 leaves room for the terminator in the 32-byte copy, and it is checked before
    // any byte is copied.
    if (text == nullptr || length == 0 || length > 31) {
        postVersion(text, length);
        return -1;
    }
    char copy[32];
    std::memcpy(copy, text, length);
    copy[length] = 0;
    // Each dot becomes a zero digit and the whole is then read as one decimal number: "1.0.2"
    // turns into 10002 and "1.1.1" into 10101, the values of the version codes.
    for (unsigned long i = 0; i < length; ++i)
        if (copy[i] == '.')
            copy[i] = '0';
    long value = 0;
    for (unsigned long i = 0; i < length; ++i) {
        // Any other character rejects the whole text, so "1.0.2k" gives -1 and a posted error
        // rather than 10002.
        if (copy[i] < '0' || copy[i] > '9') {
            *addError(kUnsupportedVersion) << copy;
            return -1;
        }
        value = value * 10 + (copy[i] - '0');
    }
    // "3.0" has only two parts and reads as 300, so it is raised to the code 30000, which "3.0.0"
    // reaches by itself.
    return value == 300 ? KO_OPENSSL_30 : value;
}

long getSSLversion(const char* text)
{
    // A null or empty text gives -1 without posting an error, while an unreadable one is posted by
    // convertAOVString. callMapperInitializer relies on that difference.
    if (text == nullptr || *text == 0)
        return -1;
    const size_t n = firstElementLength(text);
    if (n == std::strlen(LATEST_SSL_VERSION_STR) && std::strncmp(text, LATEST_SSL_VERSION_STR, n) == 0)
        return KO_OPENSSL_30;
    return KoOpenSSLCallMapperLoader::convertAOVString(text, n);
}

int KoOpenSSLCallMapperLoader::hasSSLversion(const char* list, long version)
{
    if (list == nullptr)
        return 0;
    // For "1.1.1,3.0" and KO_OPENSSL_30, the first element gives 10101, p moves on by 6, and the
    // second gives 30000, so the answer is 1. Empty elements are skipped.
    for (const char* p = list;;) {
        const size_t n = firstElementLength(p);
        if (n != 0) {
            long v;
            if (n == std::strlen(LATEST_SSL_VERSION_STR) && std::strncmp(p, LATEST_SSL_VERSION_STR, n) == 0) {
                v = KO_OPENSSL_30;
            } else {
                // Look quietly: an element that is no version is just not this one.
                KoErrorList scratch(nullptr, 1);
                KoErrorList* mine = KoErrorKeeper::giveUpErrorList();
                KoErrorKeeper::setErrorList(&scratch);
                v = convertAOVString(p, n);
                // The scratch list has to be taken off before it goes out of scope. The caller's
                // list is put back only if there was one.
                KoErrorKeeper::giveUpErrorList();
                if (mine != nullptr)
                    KoErrorKeeper::setErrorList(mine);
            }
            if (v == version)
                return 1;
        }
        if (p[n] != ',')
            return 0;
        p += n + 1;
    }
}

const char* getBaseName(long version)
{
    switch (version) {
    case KO_OPENSSL_102: return "ssl";
    case KO_OPENSSL_111: return "tls";
    case KO_OPENSSL_30: return KO_OPENSSL_30_BASENAME;
    default: return nullptr;
    }
}

// With base "tls", "/opt/nxtessa01.so" gives the directory "/opt/" and the name "libnxtls01.so":
// the first two characters, the base, then the last two before the extension. The openssl30 base
// drops the prefix and the ending, giving "nxopenssl30.so".
int composeOpenSSLLibName(const char* moduleName, const char* base, char* dirOut, char* nameOut, unsigned long size)
{
    if (moduleName == nullptr || base == nullptr || nameOut == nullptr || size == 0)
        return -1;
    nameOut[0] = 0;
    const char* slash = std::strrchr(moduleName, '/');
    const char* file = slash != nullptr ? slash + 1 : moduleName;
    const char* dot = std::strrchr(file, '.');
    const size_t fileLen = dot != nullptr ? static_cast<size_t>(dot - file) : std::strlen(file);
    const char* ext = dot != nullptr ? dot + 1 : "";
    if (dirOut != nullptr) {
        // The directory keeps its closing slash, and is empty when the module name has none.
        const size_t dirLen = static_cast<size_t>(file - moduleName);
        if (dirLen + 1 > size)
            return -1;
        std::memcpy(dirOut, moduleName, dirLen);
        dirOut[dirLen] = 0;
    }
    if (fileLen < 2)
        return -1;
    int n;
    if (strcasecmp(base, KO_OPENSSL_30_BASENAME) == 0) {
        n = std::snprintf(nameOut, size, "%.2s%s.%s", file, base, ext);
    } else {
        // A release-build suffix R does not count as the name's end.
        size_t end = fileLen;
        if (file[end - 1] == 'R' || file[end - 1] == 'r')
            --end;
        // Dropping the suffix can leave a single character, too few for the two-character ending.
        if (end < 2)
            return -1;
        n = std::snprintf(nameOut, size, "lib%.2s%s%.2s.%s", file, base, file + end - 2, ext);
    }
    // A name that did not fit is emptied, so a cut-off file name is never passed on for loading.
    if (n < 0 || static_cast<unsigned long>(n) >= size) {
        nameOut[0] = 0;
        return -1;
    }
    return 0;
}

int KoOpenSSLCallMapperLoader::getOpenSSLLibName(const char* base, char* dirOut, char* nameOut, unsigned long size,
                                                 int)
{
    char module[1024];
    std::snprintf(module, sizeof module, "%s.so", BKOHINSTDLL);
    return composeOpenSSLLibName(module, base, dirOut, nameOut, size);
}

int KoOpenSSLCallMapperLoader::initialize(const char* name)
{
    if (name == nullptr || setLibName(name) != 0)
        return 1;
    return UtlLibCallMapper::initialize();
}

long KoOpenSSLCallMapperLoader::versionFromExports() const
{
    if (callMapper == nullptr || functionList == nullptr || libName == nullptr)
        return KO_OPENSSL_UNKNOWN;
    // The library itself, not the process: a binding that shares an opened
    // library keeps no handle of its own.
    void* handle = dlopen(libName, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only if the library is already in the process, hence this second
    // way of opening it. Both handles are given back by the one dlclose below.
    if (handle == nullptr)
        handle = koOpenBoundLibrary(libName);
    if (handle == nullptr)
        return KO_OPENSSL_UNKNOWN;
    bool complete[3] = {true, true, true};  // 0x4, 0x2, 0x1
    const std::uint64_t bits[3] = {0x4, 0x2, 0x1};
    for (std::uint64_t i = 0; i < functionList->count; ++i) {
        const KoDLLFunctions& row = functionList->entries[i];
        if ((row.flags & KO_FN_MAY_BE_MISSING) != 0)
            continue;
        const bool bound = dlsym(handle, row.name) != nullptr;
        // A missing row rules out each version whose bit it carries: flags 0x6 rule out 3.0 and
        // 1.1.1 but leave 1.0.2 possible. The results are then tested newest first.
        for (int b = 0; b < 3; ++b)
            if ((row.flags & bits[b]) != 0 && !bound)
                complete[b] = false;
    }
    dlclose(handle);
    if (complete[0])
        return KO_OPENSSL_30;
    if (complete[1])
        return KO_OPENSSL_111;
    if (complete[2])
        return KO_OPENSSL_102;
    return KO_OPENSSL_UNKNOWN;
}

int KoOpenSSLCallMapperLoader::callMapperInitializer(KoOpenSSLCallMapperLoader** out, const char* versionText,
                                                     const char* configuredName, const KoFunctionList* const* lists)
{
    *out = nullptr;
    auto* loader = new KoOpenSSLCallMapperLoader(KO_OPENSSL_UNKNOWN);
    if (loader == nullptr)
        return -1;
    loader->functionList = lists[0];
    // A configured name takes precedence: the version text is then not read, and the version comes
    // from the library's exports instead.
    if (configuredName == nullptr || *configuredName == 0) {
        const long v = getSSLversion(versionText);
        const char* base = v < 0 ? nullptr : getBaseName(v);
        if (base == nullptr) {
            // Only what has not been reported yet is posted here. "1.1.0" converts to 10100, which
            // has no base name, so it is posted now; "abc" was already posted during conversion.
            if (v >= 0 || versionText == nullptr || *versionText == 0)
                postVersion(versionText, versionText != nullptr ? firstElementLength(versionText) : 0);
            delete loader;
            return -1;
        }
        if (refused(v)) {
            delete loader;
            return -1;
        }
        char name[512];
        if (getOpenSSLLibName(base, nullptr, name, sizeof name, 0) != 0) {
            delete loader;
            return -1;
        }
        if (loader->initialize(name) != 0) {
            // The error of the first try is dropped, so it does not linger when the copy in the
            // module's directory loads.
            KoErrorKeeper::clearLastError();
            char inDir[1024];
            koModuleDirectory(inDir, sizeof inDir);
            std::strncat(inDir, name, sizeof inDir - std::strlen(inDir) - 1);
            loader->functionList = lists[0];
            if (loader->initialize(inDir) != 0) {
                addError(KO_MSG_OPENSSL_NOT_LOADED);
                delete loader;
                return -1;
            }
        }
        loader->version = v;
    } else {
        if (loader->initialize(configuredName) != 0) {
            addError(KO_MSG_OPENSSL_NOT_LOADED);
            delete loader;
            return -1;
        }
        // This needs the bound list and the library name, so it can only run after initialize has
        // succeeded.
        loader->version = loader->versionFromExports();
        if (loader->version == KO_OPENSSL_UNKNOWN) {
            *addError(kIncompleteLibrary) << configuredName;
            delete loader;
            return -1;
        }
    }
    // For a configured library the version is known only now. One chosen by text was already
    // tested before loading.
    if (refused(loader->version)) {
        delete loader;
        return -1;
    }
    *out = loader;
    return 0;
}

} // namespace ossl1x
