// Trace outputs: byte sinks for diagnostic logs, configured by a ';'-separated
// option string.  A file output writes numbered rolling files with a size
// limit, a memory output keeps a circular buffer, and a memory-file output
// empties its buffer into rolling files.  Every write of one record happens
// under the output's lock, so records from several threads never interleave.
//
// Options (keys ignoring case; numbers are unsigned decimal text):
//   ODBCTraceMode            getTracing: 0 file, 1 memory then file, 2 memory
//   TraceFile                path; the file number goes between base name and
//                            extension ("log" when there is none)
//   ODBCTraceMaxNumFiles     files in the cycle (default 10); the number of
//                            characters of the value is the digit count
//   ODBCTraceMaxFileSize     KB per file (default 10 MiB)
//   ODBCTraceFlush           0 never, 1 on flush(), 2 after every write
//   TraceFileOpenAppendMode  non-zero: append instead of truncating
//   ODBCTraceMemBuffSize     KB of memory buffer (default 1 MiB)
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/kolock.h"
#include "core/koobject.h"
#include "core/komsgno.h"
#include "core/kotypes.h"

// The trace's roles for shared numbers: a file problem (errno, or 0 for an
// option problem, text appended) and UTF-16 text that cannot become UTF-8.
enum : unsigned short {
    KO_MSG_TRACE_FILE = KO_MSG_OS_ERROR,
    KO_MSG_TRACE_CONVERT = KO_MSG_CONVERSION_FAILED
};

// Abstract output.  Each operation returns 0, or 1 with the error posted.  A
// file that fails to close while the next one opens is reported by the
// result of that call; its work is done all the same.
class KoTracing : public KoObject {
public:
    KoTracing() = default;
    KoTracing(const KoTracing&) = delete;
    KoTracing& operator=(const KoTracing&) = delete;
    ~KoTracing() override = default;

    virtual int open(const unsigned char* options) = 0;
    virtual int write(const unsigned char* data, unsigned long length) = 0;
    virtual int close() = 0;
    virtual int flush() { return 0; }

    // UTF-16 text (negative length: terminated) written as UTF-8 in one record.
    int write(const unsigned short* text, long length);
};

class KoFileTracing : public KoTracing {
public:
    KoFileTracing() = default;
    ~KoFileTracing() override;

    int open(const unsigned char* options) override;
    using KoTracing::write;
    int write(const unsigned char* data, unsigned long length) override;
    int close() override;
    int flush() override;

    char* fileName = nullptr;     // owned; full name of the current file
    char* fileNameEnd = nullptr;  // one past its terminator
    char* counterField = nullptr; // the file number's digits inside fileName
    KoSize maxNumFiles = 10;
    KoSize maxFileSize = 10485760;
    KoSize bytesWritten = 0;
    KoSize counterWidth = 2;
    KoSize fileCounter = 0;
    std::uint64_t appendMode = 0;
    // TraceFileExclusive: each file of the cycle is made new the first time
    // (never one that is already there); only a wrapped cycle reuses its own.
    std::uint64_t exclusiveCreate = 0;
    KoSize filesMade = 0;
    std::FILE* file = nullptr;
    std::int32_t flushMode = 0;
    KoCriticalSection lock;

private:
    // Closes the current file and opens the next one of the cycle (lock held);
    // *closeFailed (may be null) tells whether closing the old one failed.
    int openFile(int* closeFailed);
    // Flushes and closes the stream (lock held); 1 with the error posted.
    int closeStream();
};

class KoMemoryTracing : public KoTracing {
public:
    KoMemoryTracing() = default;
    ~KoMemoryTracing() override;

    int open(const unsigned char* options) override;
    using KoTracing::write;
    int write(const unsigned char* data, unsigned long length) override;
    int close() override { return 0; }  // the buffer stays until destruction

    unsigned char* buffer = nullptr;  // owned
    KoSize bufferSize = 0;
    KoSize fillLevel = 0;  // bytes since the buffer last restarted
    KoCriticalSection lock;
};

class KoMemFileTracing : public KoTracing {
public:
    KoMemFileTracing() = default;
    ~KoMemFileTracing() override;

    int open(const unsigned char* options) override;
    using KoTracing::write;
    // A memory buffer of size 0 passes records straight to the files.
    int write(const unsigned char* data, unsigned long length) override;
    int close() override;

    KoMemoryTracing* memoryPart = nullptr;  // owned
    KoFileTracing* filePart = nullptr;      // owned
    KoSize* memoryFill = nullptr;           // memoryPart's fillLevel
    KoCriticalSection lock;

private:
    // Empties the buffer into the files, closes and deletes both parts (lock held).
    int flushAndClose();
};

class KoTracingMgr {
public:
    // A new, unopened output for the options' ODBCTraceMode, owned by the
    // caller; null with 153 posted for a missing or unknown mode, null with
    // the parser's error when the options do not parse.
    static KoTracing* getTracing(const unsigned char* options);
};
