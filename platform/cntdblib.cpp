/*
 * Turns a bare library name into a dlopen handle, or null on failure. The name is trimmed and
 * completed, searched for on disk, and only the located path goes to dlopen. The wide overload
 * narrows its name and takes the same route with default flags.
 */
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "core/komsgno.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"
#include "platform/libmain.h"

void* bosLoadLibraryEx(const char* name, unsigned char addVersionSuffix, int dlopenFlags)
{
    if (name == nullptr)
        return nullptr;
    char file[1024];
    kostrlcpy(file, name, sizeof file);
    size_t n = std::strlen(file);
    while (n > 0 && (file[n - 1] == ' ' || file[n - 1] == '\t'))
        file[--n] = 0;
    // Both appends check for room including the terminator. With the suffix, "abc" becomes "abc28"
    // and then "abc28.so"; a name holding ".so" anywhere gets no extension.
    if (addVersionSuffix && n + 2 < sizeof file) {
        std::strcat(file, "28");
        n += 2;
    }
    if (std::strstr(file, ".so") == nullptr && n + 3 < sizeof file)
        std::strcat(file, ".so");
    if (bosDebugOn(BOS_DBG_LIBRARY))
        std::printf("LoadLibrary: Searching for %s.\n", file);

    char path[1024];
    if (bosLocateFile(path, sizeof path, file, BOS_LOCATE_KO | BOS_LOCATE_LIBPATH) != 0) {
        if (bosDebugOn(BOS_DBG_LIBRARY))
            std::printf("Unable to open Shared Library: %s\n", file);
        return nullptr;
    }
    if (bosDebugOn(BOS_DBG_LIBRARY))
        std::printf("LoadLibrary: Found library %s.\n", path);
    // RTLD_NOW resolves undefined functions at load, so a missing one fails here rather than at
    // its first call.
    void* handle = dlopen(path, dlopenFlags <= 0 ? RTLD_NOW : dlopenFlags);
    if (handle == nullptr) {
        char loader[256];
        // Copied at once, because a later dl call may overwrite or clear this text.
        const char* err = dlerror();
        kostrlcpy(loader, err != nullptr ? err : "", sizeof loader);
        bosPostArgs(KO_MSG_LIBRARY_NOT_LOADED, path, loader);
        if (bosDebugOn(BOS_DBG_LIBRARY)) {
            std::printf("Unable to open Shared Library:%s\n", path);
            std::printf("Loader Error: %s\n", loader);
        }
    }
    return handle;
}

void* bosLoadLibrary(const KoWChar* name, unsigned char addVersionSuffix)
{
    char narrow[1024];
    if (koGetANSIStrFromUTF16Str(name, narrow, sizeof narrow) < 0)
        return nullptr;
    return bosLoadLibraryEx(narrow, addVersionSuffix, 0);
}
