// Snapshot of the user's .odbc.ini and .odbcinst.ini taken when the library
// is loaded, and a small reader over INI text held in memory. It serves the
// code-page lookup, which runs before connections and error lists exist:
// nothing here locks, caches or reports errors.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

// Whole file followed by a NUL, or null; sizes are the file size plus one.
extern char* NXVOR_UCNV_INI_Buf;
extern KoSize NXVOR_UCNV_INI_BufSize;
extern char* NXVOR_UCNV_INST_Buf;
extern KoSize NXVOR_UCNV_INST_BufSize;

// One static instance takes the snapshot at load and frees it at unload.
class IniInitialize {
public:
    IniInitialize();
    ~IniInitialize();
    // Frees any earlier snapshot and reads both files again from the
    // locations the environment names now.
    static void takeSnapshot();
    static void releaseSnapshot();
};

long ucnvGetProfileString(const char* section, const char* key, const char* defaultValue,
                          char* buffer, long size);
long ucnvGetProfileStringInst(const char* section, const char* key, const char* defaultValue,
                              char* buffer, long size);
std::int64_t ucnvGetProfileInt(const char* section, const char* key, std::int64_t defaultValue);
std::int64_t ucnvGetProfileIntInst(const char* section, const char* key,
                                   std::int64_t defaultValue);

// Lookup in any NUL-terminated INI image of bufferSize bytes (NUL included).
long ucnvNWGetProfileString(const char* buffer, KoSize bufferSize, const char* section,
                            const char* key, const char* defaultValue, char* out, long size);

// Scanners: 0 when found, 1 when not. getEntry looks no further than sectionEnd.
int getSection(const char* buffer, KoSize bufferSize, const char* header,
               const char** sectionStart, const char** sectionEnd);
int getEntry(const char* key, const char** cursor, const char* sectionEnd,
             const char** valueStart, const char** valueEnd);
