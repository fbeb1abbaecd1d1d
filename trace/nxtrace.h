// Call-trace library: call records and the table of pending calls, the trace
// output and its settings, the ENTER and EXIT blocks, argument text and free
// text lines.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/kolock.h"
#include "platform/kotrace.h"
#include "trace/trcodbc.h"

constexpr int TRACE_MAX_ARGS = 20;
constexpr int TRACE_MAX_HANDLES = 200;
constexpr std::size_t TRACE_LINE_SIZE = 8192;
constexpr std::size_t TRACE_NAME_SIZE = 1047;
constexpr long TRACE_TEXT_SCAN_LIMIT = 512;

// One traced call, filled by a hook; owned by the handle map until TraceReturn.
struct tagTRACESTR {
    std::uint32_t functionId;
    std::uint32_t argCount;
    std::int64_t argValues[TRACE_MAX_ARGS];
    std::uint32_t argKinds[TRACE_MAX_ARGS];
    const char* argTypeNames[TRACE_MAX_ARGS];
    std::uint32_t wide;
    const char* functionName;
};
typedef tagTRACESTR TRACESTR;

// Unicode types of wide text per handle.
enum : int { SQL_NX_CP_UTF16 = 1, SQL_NX_CP_UTF8 = 2 };

// ---- trace file and options ----
extern KoCriticalSection TracingObjectLock;
extern KoTracing* TracingObject;
// Write lock of every block and text line; lives from load to unload.
extern pthread_mutex_t mutex_writebuf;

// fileName: a buffer of fileNameBufferSize bytes edited in place, or null for
// the TraceFile setting.  writerHeld: the caller holds mutex_writebuf.
int TraceOpenLogFile(char* fileName, std::size_t fileNameBufferSize, char* message, unsigned long messageLength,
                     bool writerHeld);
// Inserts "_" or "_<pid>_" into the last component of name (buffer of size bytes).
void traceInsertProcessPart(char* name, std::size_t size, const char* part);
// Unsigned decimal setting text: 0 and *value, or 1 when it does not convert.
int traceReadUnsigned(const char* text, std::uint64_t* value);

// ---- entry and return ----
extern std::atomic<unsigned short> t_fTraceOptions;
extern std::atomic<TRACESTR*> szHandleMap[TRACE_MAX_HANDLES];

const char* RetToChar(int rc);
void DoTrace(TRACESTR* record);
unsigned short SetNextHandle(TRACESTR* record);
void ProcessTrace(TRACESTR* record, int entry, int rc);
std::uint64_t trc_pthread_self();
// Unicode type recorded for a handle (0 when none); caller holds mutex_writebuf.
int traceUnicodeTypeOf(std::uint64_t handle);
// Empties the table of Unicode types and the pending calls (tests).
void traceResetState();

// ---- argument text ----
// A line under construction: the 8,192-byte buffer of a block and the output
// its full pieces go to.
struct TraceLine {
    KoTracing* output;
    char* buffer;
    std::size_t length;  // bytes in buffer
};
// Appends the value text of argument index; long texts are written out in
// pieces.  noDeref: output pointers are not read.
void HandleArgument(TRACESTR* record, int index, int noDeref, TraceLine& line);

// ---- text lines ----
int ProcessTextTrace(const char* text);
unsigned short getTraceOption();

extern "C" {
int TraceVersion(void);
int TraceOpenLogFile(char* fileName, char* message, unsigned long messageLength);
int TraceCloseLogFile(void);
void TraceReturn(unsigned short handle, int rc);
int nxTraceInit(int version, const char* text);
int nxTraceEntry(const char* tag, const char* format, va_list arguments);
int nxTraceExit(const char* tag, const char* format, va_list arguments);
int nxTraceData(const char* tag, const char* format, va_list arguments);
void nxSetTraceLevel(unsigned short level);
}
