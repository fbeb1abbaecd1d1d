/* Loads the shared library named on the command line and prints its build
 * version.  The exit status is always 0: the output tells what happened. */
#include <dlfcn.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

static void *kohandle;

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage:  %s <libname>\n", argv[0]);
        return 0;
    }
    kohandle = dlopen(argv[1], RTLD_LAZY);
    if (kohandle == NULL) {
        printf("Load of %s failed: %s\n", argv[1], dlerror());
        return 0;
    }
    /* The whole pointer, every bit of it, without leading zeros. */
    printf("Load of %s successful, kohandle is 0x%" PRIXPTR "\n", argv[1], (uintptr_t)kohandle);

    typedef const char *(*VersionFn)(void);
    VersionFn version = (VersionFn)dlsym(kohandle, "getFileVersionString");
    if (version != NULL)
        printf("File version: %s\n", version());
    else
        printf("Unable to obtain version information.  Orvane ODBC drivers prior to version 4.2 SP3 "
               "have no version information available via this method.\n");
    return 0;
}
