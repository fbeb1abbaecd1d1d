// Buffered file output over standard I/O streams (bulk export files, file
// trace output).  Each call returns 0, or 1 with an error posted on the
// calling thread's current list.
#pragma once

#include <cstdio>

#include "core/kotypes.h"

int buffopen(std::FILE** stream, const char* path, const char* mode);
// Path and mode are converted to UTF-8 first (2737 when that fails).
int buffopen(std::FILE** stream, const KoWChar* path, const KoWChar* mode);

// Writes count items of size bytes.  No stream: 30051 (even for count 0);
// a short write: 30041 when some items went out, 1506 when none did.
int buffwrite(std::FILE* stream, const void* data, KoSize size, KoSize count);
// UTF-16 text of count units.  toUTF8 zero writes the units as they are;
// otherwise the text (up to its terminator, at most count units) is written
// as UTF-8 in items of size bytes.
int buffwrite(std::FILE* stream, const KoWChar* text, KoSize size, KoSize count, int toUTF8);

int bufflush(std::FILE* stream);   // 30041 when fflush fails
int buffclose(std::FILE* stream);  // 1507 when fclose fails
