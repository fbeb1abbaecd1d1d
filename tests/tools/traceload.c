/* Loads the call-trace library into a process without ICU, the driver
 * manager or the project's libraries, opens a trace and writes a text line.
 * usage: traceload LIBRARY TRACENAME   (exit 0 when the line was written) */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static int mapped(const char* what)
{
    char line[512];
    int found = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL)
        if (strstr(line, what) != NULL)
            found = 1;
    if (maps != NULL)
        fclose(maps);
    return found;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    if (mapped("libicuuc")) {
        fprintf(stderr, "ICU is in the process before the load\n");
        return 3;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 4;
    }
    int (*version)(void) = (int (*)(void))dlsym(lib, "TraceVersion");
    int (*open)(char*, char*, unsigned long) = (int (*)(char*, char*, unsigned long))dlsym(lib, "TraceOpenLogFile");
    void (*level)(unsigned short) = (void (*)(unsigned short))dlsym(lib, "nxSetTraceLevel");
    int (*init)(int, const char*) = (int (*)(int, const char*))dlsym(lib, "nxTraceInit");
    int (*close)(void) = (int (*)(void))dlsym(lib, "TraceCloseLogFile");
    if (version == NULL || open == NULL || level == NULL || init == NULL || close == NULL)
        return 5;
    if (version() != 1000)
        return 6;
    char name[1047];
    snprintf(name, sizeof name, "%s", argv[2]);
    if (open(name, NULL, 0) != 0)
        return 7;
    level(2);
    if (init(3, "loaded") != 0)
        return 8;
    close();
    printf("%s\n", name);
    return 0;
}
