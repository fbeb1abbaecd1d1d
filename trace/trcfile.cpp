// Trace file and settings: TraceVersion, TraceOpenLogFile, TraceCloseLogFile.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/koerror.h"
#include "core/perthred.h"
#include "platform/libmain.h"
#include "trace/nxtrace.h"

// Opens and closes the one trace output of the process. TraceOpenLogFile settles the file name,
// puts a process part into it, reads the limits from the ini files and hands them over as one
// option string to TracingObject, which it creates when there is none. TraceCloseLogFile closes
// and deletes that object. Both take mutex_writebuf before TracingObjectLock, and code that needs
// the two locks has to keep this order or risk a deadlock. A caller that already holds the write
// lock passes writerHeld.
KoCriticalSection TracingObjectLock;
KoTracing* TracingObject = nullptr;
// Statically initialised: usable from load and never re-created, so a writer
// waiting on it never meets a destroyed lock.
pthread_mutex_t mutex_writebuf = PTHREAD_MUTEX_INITIALIZER;

namespace {

// The utility layer names libraries after the module that holds the code.
struct TraceModuleName {
    TraceModuleName() { BKOHINST = const_cast<char*>("odbctrace.so"); }
} gTraceModuleName;

const char* const kUserIni = ".odbc.ini";
const char* const kSystemIni = ".odbcinst.ini";

// Library-owned name buffer when the caller gives none.
char gTraceFileName[TRACE_NAME_SIZE];

void readSetting(const char* key, const char* defaultText, char* out, int size, const char* file)
{
    // Emptied first, so a lookup that writes nothing leaves an empty string, which is what
    // readSettingWithFallback tests for.
    out[0] = '\0';
    SQLGetPrivateProfileString("ODBC", key, defaultText, out, size, file);
    out[size - 1] = '\0';
}

// A setting from .odbc.ini, or from .odbcinst.ini with the default when empty there.
void readSettingWithFallback(const char* key, const char* defaultText, char* out, int size)
{
    readSetting(key, "", out, size, kUserIni);
    if (out[0] == '\0')
        readSetting(key, defaultText, out, size, kSystemIni);
}

// Text that traceReadUnsigned rejects gives the fallback. Blank text is not rejected: it parses as
// 0, so the result is 0.
std::uint64_t numberOr(const char* text, std::uint64_t fallback)
{
    std::uint64_t value = 0;
    return traceReadUnsigned(text, &value) == 0 ? value : fallback;
}

} // namespace

void traceReadTraceFileSetting(char* out, int size)
{
    readSettingWithFallback("TraceFile", "SQL.LOG", out, size);
}

// Takes leading spaces and plus signs, digits, then trailing spaces. Returns 0 on success, and 1
// with *value left alone otherwise: " +12 " stores 12, while "12k" and "-1" fail.
int traceReadUnsigned(const char* text, std::uint64_t* value)
{
    const char* p = text;
    while (*p == ' ' || *p == '+')
        ++p;
    std::uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Tested before multiplying, so v * 10 + digit cannot wrap. With v = 1844674407370955161
        // the digit 5 still fits and gives UINT64_MAX, while 6 lowers the bound by one and is
        // refused.
        if (v > (UINT64_MAX - digit) / 10)
            return 1;
        v = v * 10 + digit;
        ++p;
    }
    while (*p == ' ')
        ++p;
    if (*p != '\0')
        return 1;
    *value = v;
    return 0;
}

// Puts part before the last dot of the final path component, or at the end if it has none. With
// part "_42_", /tmp/a.b/SQL.LOG becomes /tmp/a.b/SQL_42_.LOG; searching behind the slash keeps the
// dot of a.b out of it.
void traceInsertProcessPart(char* name, std::size_t size, const char* part)
{
    const std::size_t len = std::strlen(name);
    const std::size_t partLen = std::strlen(part);
    const char* slash = std::strrchr(name, '/');
    const std::size_t start = slash != nullptr ? static_cast<std::size_t>(slash - name) + 1 : 0;
    const char* dot = std::strrchr(name + start, '.');
    const std::size_t at = dot != nullptr ? static_cast<std::size_t>(dot - name) : len;
    // The tail moves right within the buffer; what does not fit is cut.
    const std::size_t newLen = len + partLen < size - 1 ? len + partLen : size - 1;
    // True while some of the tail still fits behind part. Otherwise no tail is kept, and part
    // itself may be cut at newLen.
    if (at + partLen < newLen) {
        // The two ranges can overlap, hence memmove, and it has to run before part is written over
        // the start of the tail.
        std::memmove(name + at + partLen, name + at, newLen - at - partLen);
        std::memcpy(name + at, part, partLen);
    } else {
        std::memcpy(name + at, part, newLen - at);
    }
    name[newLen] = '\0';
}

int TraceOpenLogFile(char* fileName, std::size_t fileNameBufferSize, char* message, unsigned long messageLength,
                     bool writerHeld)
{
    // Writers hold mutex_writebuf for a whole block, so a reopen never
    // swaps the output under a block being written.
    if (!writerHeld)
        pthread_mutex_lock(&mutex_writebuf);
    int result = 0;
    {
        KoSectionGuard guard(TracingObjectLock);
        // Released by the per-thread layer when the thread ends.
        mdsPerThreadInit();

        char* name = gTraceFileName;
        std::size_t nameSize = sizeof gTraceFileName;
        if (fileName != nullptr && fileNameBufferSize > 0) {
            name = fileName;
            // The caller's buffer is edited in place and so receives the final name. It is
            // terminated here because strlen runs over it later.
            nameSize = fileNameBufferSize < TRACE_NAME_SIZE ? fileNameBufferSize : TRACE_NAME_SIZE;
            name[nameSize - 1] = '\0';
        } else {
            char setting[1025];
            readSettingWithFallback("TraceFile", "SQL.LOG", setting, sizeof setting);
            std::snprintf(gTraceFileName, sizeof gTraceFileName, "%s", setting);
        }

        char value[1000];
        readSetting("TraceFilePerProcess", "1", value, sizeof value, kUserIni);
        char part[32];
        if (std::strcmp(value, "1") == 0)
            std::snprintf(part, sizeof part, "_%lu_", static_cast<unsigned long>(getpid()));
        else
            std::snprintf(part, sizeof part, "_");
        traceInsertProcessPart(name, nameSize, part);

        readSetting("ODBCTraceMode", "0", value, sizeof value, kUserIni);
        char modeText[64];
        std::snprintf(modeText, sizeof modeText, "ODBCTraceMode=%llu",
                      static_cast<unsigned long long>(numberOr(value, 0)));

        // Failures are told by the result only; their records go with this list.
        KoErrorList errors(nullptr, 0);
        KoErrorKeeper::setErrorList(&errors);

        // An object that already exists is opened again with the new options; modeText counts only
        // at creation.
        if (TracingObject == nullptr)
            TracingObject = KoTracingMgr::getTracing(reinterpret_cast<const unsigned char*>(modeText));
        if (TracingObject == nullptr) {
            result = -1;
        } else {
            readSetting("ODBCTraceMemBuffSize", "1024", value, sizeof value, kUserIni);
            const std::uint64_t memSize = numberOr(value, 1024);
            readSettingWithFallback("ODBCTraceMaxFileSize", "102400", value, sizeof value);
            const std::uint64_t maxSize = numberOr(value, 102400);
            readSettingWithFallback("ODBCTraceMaxNumFiles", "10", value, sizeof value);
            const std::uint64_t maxFiles = numberOr(value, 10);
            readSetting("ODBCTraceFlush", "2", value, sizeof value, kUserIni);
            const std::uint64_t flush = numberOr(value, 2);

            char options[2048];
            std::snprintf(options, sizeof options,
                          "ODBCTraceMemBuffSize=%llu;ODBCTraceMaxFileSize=%llu;ODBCTraceMaxNumFiles=%llu;"
                          "ODBCTraceFlush=%llu;TraceFile=%s",
                          static_cast<unsigned long long>(memSize), static_cast<unsigned long long>(maxSize),
                          static_cast<unsigned long long>(maxFiles), static_cast<unsigned long long>(flush), name);
            // After a failed open TracingObject is null again, so the next call starts with a new
            // object.
            if (TracingObject->open(reinterpret_cast<const unsigned char*>(options)) != 0) {
                delete TracingObject;
                TracingObject = nullptr;
                result = -1;
            }
        }

        // The list lives in this block, so its registration has to end before the block is left.
        KoErrorKeeper::giveUpErrorList();
    }
    if (!writerHeld)
        pthread_mutex_unlock(&mutex_writebuf);
    return result;
}

extern "C" {

__attribute__((visibility("default"))) int TraceVersion(void)
{
    return 1000;
}

// This form takes no size: a non-null fileName has to point at TRACE_NAME_SIZE bytes, because the
// name is rewritten in place.
__attribute__((visibility("default"))) int TraceOpenLogFile(char* fileName, char* message,
                                                            unsigned long messageLength)
{
    return TraceOpenLogFile(fileName, fileName != nullptr ? TRACE_NAME_SIZE : 0, message, messageLength, false);
}

__attribute__((visibility("default"))) int TraceCloseLogFile(void)
{
    // The write lock first: no writer is inside a block while the output goes.
    pthread_mutex_lock(&mutex_writebuf);
    {
        KoSectionGuard guard(TracingObjectLock);
        if (TracingObject != nullptr) {
            TracingObject->close();
            delete TracingObject;
            TracingObject = nullptr;
        }
    }
    pthread_mutex_unlock(&mutex_writebuf);
    return 0;
}

} // extern "C"
