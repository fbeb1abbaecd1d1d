// Byte-range locks between processes and between threads of this process,
// renaming and changing directory: the file services that sit on the locks.
#pragma once

#include "core/kotypes.h"

// Byte-range locks between processes (fcntl) and between threads of this
// process (registry under LIST_LOCK).  0 success, 1 failure posted.
int bosRegionLock(int fd, unsigned short unlock, long start, unsigned long length);

int bosrname(const char* from, const char* to);
// Both names converted to 8-bit first; a failed conversion gives 1.
int bosrname(const KoWChar* from, const KoWChar* to);
int bosstcwd(const char* dir);
