// The log of the bulk export and load: the load header, one line per
// diagnostic record and the summary of row counts.  Plain 8-bit text,
// always appended; descriptor 0 stands for no log and writes nothing.
#pragma once

#include <cstdint>

#include "core/kotypes.h"

class KoErrorList;
struct os_time;

// "YYYY-MM-DD hh:mm:ss" of t into out (20 bytes with the terminator); a
// field beyond its width is written as asterisks.
void bulkFormatDateTime(const os_time& t, char out[20]);

// Builds "/*-----Load Started: <date>------------------------------*/\n"
// (Export when mode is 0) into buffer (at most size bytes, terminated when
// room is left), its length into *length, and writes it to fd unless fd is
// 0.  The write's result, or 0 when nothing was written.
int writeBulkHeader(int fd, char* buffer, KoSize size, KoSize* length, int mode);
// The same with the time given (the tests' clock).
int writeBulkHeaderAt(int fd, char* buffer, KoSize size, KoSize* length, int mode, const os_time& now);

// One line per record of list from index first on ("Row: r; column: c;
// error: text"), after the out-of-memory line when the list carries the
// mark.  Failed writes are not reported.
void logErrors(int fd, KoSize first, KoErrorList* list);

// The three summary lines; mode 0 export ("exported", two tabs after the
// first and third labels), else load ("loaded", one tab).  0, or 1 when a
// write failed (the rest is not written); 0 at once for fd 0.
int writeLogInfo(int fd, std::int64_t rowsRead, std::int64_t rowsDone, int mode);
