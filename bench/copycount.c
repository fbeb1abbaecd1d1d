/* Counts the bytes every memcpy and memmove of a process copies (the driver's,
 * libcurl's, unixODBC's, the application's), for bench_query run with this
 * library in LD_PRELOAD: its passes then report the bytes copied per byte of
 * value beside their instructions.  Not loaded, it costs the passes nothing. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stddef.h>

typedef void *(*CopyFn)(void *, const void *, size_t);

__attribute__((visibility("default"))) unsigned long long koBenchCopiedBytes;

static CopyFn realMemcpy;
static CopyFn realMemmove;

/* Until the loader has given the real one (its own look-up never comes here). */
static void *byteCopy(void *dest, const void *src, size_t n)
{
    unsigned char *d = dest;
    const unsigned char *s = src;
    if (d < s) {
        for (size_t i = 0; i < n; ++i)
            d[i] = s[i];
    } else {
        for (size_t i = n; i > 0; --i)
            d[i - 1] = s[i - 1];
    }
    return dest;
}

__attribute__((visibility("default"))) void *memcpy(void *dest, const void *src, size_t n)
{
    __atomic_fetch_add(&koBenchCopiedBytes, n, __ATOMIC_RELAXED);
    CopyFn f = __atomic_load_n(&realMemcpy, __ATOMIC_ACQUIRE);
    if (f == NULL) {
        f = (CopyFn)dlsym(RTLD_NEXT, "memcpy");
        if (f == NULL)
            return byteCopy(dest, src, n);
        __atomic_store_n(&realMemcpy, f, __ATOMIC_RELEASE);
    }
    return f(dest, src, n);
}

__attribute__((visibility("default"))) void *memmove(void *dest, const void *src, size_t n)
{
    __atomic_fetch_add(&koBenchCopiedBytes, n, __ATOMIC_RELAXED);
    CopyFn f = __atomic_load_n(&realMemmove, __ATOMIC_ACQUIRE);
    if (f == NULL) {
        f = (CopyFn)dlsym(RTLD_NEXT, "memmove");
        if (f == NULL)
            return byteCopy(dest, src, n);
        __atomic_store_n(&realMemmove, f, __ATOMIC_RELEASE);
    }
    return f(dest, src, n);
}
