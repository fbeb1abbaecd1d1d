// Install directory, shared-library loading and the message catalogue.
#pragma once

#include "core/kolock.h"
#include "core/kotypes.h"

// The install directory without a trailing "/"; empty until resolved.
extern char InstallDirLocation[1025];
extern KoCriticalSection InstallDirLock;  // taken by the file search around resolution
extern KoCriticalSection CritOpen;        // resolution, catalogue open and close
extern KoCriticalSection CritCatalog;     // catalogue lookups

// Module identity of the driver: "nxtessa01" (64-bit) or "nytessa01" (32-bit).
extern const char BKOHINSTDLL[];
extern void* BKOHINST;
extern KoSize BKOHINSTREF;

// Resolves the install directory (dir is ignored: every caller passes null).
// 1 when the result is empty or a single character, else 0.
int bosSetInstallDir(char* dir);
// Under InstallDirLock: resolves the install directory when not yet known and
// copies it into out.
void bosGetInstallDirLocked(char* out, unsigned long size);

// Loads a library by short name along the library search path; null when not
// found (nothing posted) or not loadable (1523 posted).  Never from the
// working directory unless the name is a path.
void* bosLoadLibraryEx(const char* name, unsigned char addVersionSuffix, int dlopenFlags);
void* bosLoadLibrary(const KoWChar* name, unsigned char addVersionSuffix);

// Opens the catalogue once per process and counts a reference; always 0.
int bosLoadResourceDLL(const char* module, int complain, void** instance, KoSize* refCount);
// Drops a reference and closes the catalogue at zero; always 0.
int bosFreeResourceDLL(void** instance, KoSize* refCount);

// Message text `id` (set 1) into buffer, at most size-1 bytes; the decimal
// number when no catalogue is open or it lacks the number.  Returns the length.
int LoadString(const char* module, int id, char* buffer, int size);
// The same in UTF-16 (size in units, capped at 4096); "Failed!" (7) when the
// text cannot be converted.
int LoadStringW(const char* module, int id, KoWChar* buffer, int size);

// Lookup for the error layer (KoCatalogueLookup): 1 with the text of id in
// buf, 0 when no catalogue is open or it has no text for id.
int bosCatalogueLookup(unsigned short id, char* buf, unsigned long size);

// Catalogue access on an explicit descriptor ((void*)-1 when none).
void* OpenStrings(void* instance, const char* fileName);
int CloseStrings(void* catalogue);
int LoadStringFromOpenFile(void* catalogue, unsigned id, char* buffer, int size);

// Module name (the instance handle is the name text) + ".so" when it fits, in UTF-16.
unsigned long koGetModFileNameW(void* instance, unsigned long size, KoWChar* out);
unsigned long koGetModName(void* instance, KoWChar* out, unsigned long size);
