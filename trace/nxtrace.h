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
    // Bit i: the text at argument i is a secret, written as *****.
    std::uint32_t secretArgs;
    // Bit i: the text at argument i is a connection string whose secret
    // values are written as *****.
    std::uint32_t connectStringArgs;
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

// ---- constant names (trcnames.cpp) ----
struct tagDFTARRAY;
// How a pointer argument's value is shown: by the row of key in table, or,
// with byCType, as the argument kind cTypeKind.
struct PointerRule {
    std::int32_t key;
    const tagDFTARRAY* table;
    std::size_t rowCount;
    bool byCType;
    std::uint32_t cTypeKind;
};
// "<name>\n" of key, or "<unknown>\n"; returns the length written.
int GetDefaultId(char* buffer, std::size_t size, std::int32_t key, const tagDFTARRAY* table, std::size_t rowCount);
// The name text after the small integer at position, or "\n".
int ExtraInfo(char* buffer, std::size_t size, const TRACESTR* record, int position);
std::uint32_t GatorToAType(std::uint32_t valueKind, bool wide);
std::uint32_t CTypeToAType(std::int32_t cType);
bool tracePointerRule(const TRACESTR* record, int position, PointerRule* rule);
const tagDFTARRAY* traceFindRow(std::int32_t key, const tagDFTARRAY* table, std::size_t rowCount);

// ---- hooks (trchooks.cpp) ----
// The argument kind a type name stands for; 0 for an unknown name.
std::uint32_t traceArgKind(const char* typeName);
// Copies a connection string of count units with the value of every key
// whose name holds PWD, PASS, SECRET, TOKEN or KEY replaced by *****; out
// has room for 4 * count + 16 units.  Returns the units written.
std::size_t traceMaskConnectionString(const unsigned char* in, std::size_t count, unsigned char* out);
std::size_t traceMaskConnectionString(const unsigned short* in, std::size_t count, unsigned short* out);
// A name that marks a secret: holds PWD, PASS, SECRET, TOKEN or KEY (and CRED
// when withCred), in any case.
bool traceIsSecretName(const char* name, std::size_t length, bool withCred);

// ---- information file (trcinfo.cpp) ----
constexpr std::size_t TRACE_INFO_NAME_SIZE = 1025 + 4;
// The TraceFile setting: .odbc.ini, else .odbcinst.ini, else "SQL.LOG".
void traceReadTraceFileSetting(char* out, int size);
// Inserts "INFO" before the extension of the last component, or appends it.
void traceInsertInfo(char* name, std::size_t size);
void traceInfoFileName(char* out, std::size_t size);
void sqlGetInfo(SQLHDBC connection, SQLUSMALLINT infoType);
void printAllEnvironmentVariables();
// After the EXIT of a connect: the driver's information and the environment.
void traceConnectEnded(const TRACESTR* record, int rc);
extern std::atomic<int> traceCalledGetInfo;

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
