// Call records, the table of pending calls and the ENTER and EXIT blocks.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/kodict.h"
#include "trace/nxtrace.h"

// Chooses the header of a block: 1 gives the time, 2 the process and thread ids, 3 both, and other
// values neither.
std::atomic<unsigned short> t_fTraceOptions{0};
// Slot i belongs to handle i + 1, and a null slot is free. A stored record belongs to the table
// until TraceReturn or traceResetState frees it.
std::atomic<TRACESTR*> szHandleMap[TRACE_MAX_HANDLES];

namespace {

KoDictionary HandleTypeToUnicodeType;  // guarded by mutex_writebuf

// Time of the calling thread's last ENTER in microseconds since the epoch;
// gone with its thread.
thread_local std::uint64_t tEnterTime = 0;

// Reads the handle stored at an output argument. The pointer must not be null; the callers test it
// first.
std::uint64_t handleBehind(std::int64_t pointer)
{
    return reinterpret_cast<std::uintptr_t>(*reinterpret_cast<void* const*>(static_cast<std::intptr_t>(pointer)));
}

void setUnicodeType(std::uint64_t handle, std::uint64_t type)
{
    // A handle value can come back after its first owner was freed. Its entry is then changed in
    // place, so that the new type replaces the old one.
    if (HandleTypeToUnicodeType.doesExist(handle)) {
        HandleTypeToUnicodeType.getAssocAt(HandleTypeToUnicodeType.getIndexForKey(handle))->changeData(type);
        return;
    }
    HandleTypeToUnicodeType.addAssoc(handle, type);
}

// What an EXIT teaches about the Unicode type of new or changed handles.
void learnUnicodeTypes(const TRACESTR* r)
{
    const std::int64_t* a = r->argValues;
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(static_cast<std::uintptr_t>(v)); };
    switch (r->functionId) {
    case 1:  // SQLAllocConnect
    case 3:  // SQLAllocStmt
        // A new handle inherits the type of its parent: a statement on a UTF-16 connection is
        // UTF-16 too.
        if (r->argCount >= 2 && a[0] != 0 && a[1] != 0)
            setUnicodeType(handleBehind(a[1]), static_cast<std::uint64_t>(traceUnicodeTypeOf(u(a[0]))));
        break;
    case 2:  // SQLAllocEnv
        if (r->argCount >= 1 && a[0] != 0)
            setUnicodeType(handleBehind(a[0]), SQL_NX_CP_UTF8);
        break;
    case 1001:  // SQLAllocHandle
        if (r->argCount < 3)
            break;
        // Handle type 1 is an environment, which has no parent to inherit from and starts as
        // UTF-8.
        if (static_cast<std::int16_t>(a[0]) == 1) {
            if (a[2] != 0)
                setUnicodeType(handleBehind(a[2]), SQL_NX_CP_UTF8);
        } else if (a[1] != 0 && a[2] != 0) {
            int type = traceUnicodeTypeOf(u(a[1]));
            // A connection (handle type 2) whose environment has no recorded type falls back to
            // UTF-8. Other handle types inherit even the 0.
            if (static_cast<std::int16_t>(a[0]) == 2 && type == 0)
                type = SQL_NX_CP_UTF8;
            setUnicodeType(handleBehind(a[2]), static_cast<std::uint64_t>(type));
        }
        break;
    case 1016:  // SQLSetConnectAttr
        // The third argument holds the type itself, not a pointer to it, so it is stored without
        // being read through.
        if (r->argCount >= 3 && static_cast<std::int32_t>(a[1]) == 1064)
            setUnicodeType(u(a[0]), u(a[2]));
        break;
    case 1019:  // SQLSetEnvAttr
        if (r->argCount >= 3 && static_cast<std::int32_t>(a[1]) == 1064)
            setUnicodeType(u(a[0]), u(a[2]));
        else if (r->argCount >= 3 && static_cast<std::int32_t>(a[1]) == 200 && traceUnicodeTypeOf(u(a[0])) == 0)
            setUnicodeType(u(a[0]), SQL_NX_CP_UTF8);
        break;
    default:
        break;
    }
}

void writeLine(KoTracing* output, const char* text, std::size_t length)
{
    output->write(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned long>(length));
}

// Turns the result of snprintf into the bytes really in the buffer: 0 on error, size - 1 when cut,
// so 25 printed into 10 gives 9. Offsets built from it stay inside the buffer and leave at least
// one byte for the next call. The size must not be 0.
std::size_t clampedLength(int printed, std::size_t size)
{
    if (printed < 0)
        return 0;
    return static_cast<std::size_t>(printed) < size ? static_cast<std::size_t>(printed) : size - 1;
}

} // namespace

const char* RetToChar(int rc)
{
    switch (rc) {
    case 0:
        return "SQL_SUCCESS";
    case 1:
        return "SQL_SUCCESS_WITH_INFO";
    case -1:
        return "SQL_ERROR";
    case -2:
        return "SQL_INVALID_HANDLE";
    case 2:
        return "SQL_STILL_EXECUTING";
    case 99:
        return "SQL_NEED_DATA";
    case 100:
        return "SQL_NO_DATA_FOUND";
    default:
        return "UNKNOWN SQL RETURN CODE!";
    }
}

std::uint64_t trc_pthread_self()
{
    return static_cast<std::uint64_t>(pthread_self());
}

int traceUnicodeTypeOf(std::uint64_t handle)
{
    return static_cast<int>(HandleTypeToUnicodeType.getIntForKey(handle));
}

void traceResetState()
{
    pthread_mutex_lock(&mutex_writebuf);
    HandleTypeToUnicodeType.deleteKeyAndData();
    for (auto& slot : szHandleMap) {
        // The exchange empties the slot and takes over its record in one step. Free slots yield
        // null, which free accepts.
        std::free(slot.exchange(nullptr));
    }
    pthread_mutex_unlock(&mutex_writebuf);
}

void DoTrace(TRACESTR* record)
{
    ProcessTrace(record, 1, 0);
}

// Takes ownership of the record, which must come from malloc because it is released with free. The
// lock keeps two threads from choosing the same empty slot.
unsigned short SetNextHandle(TRACESTR* record)
{
    pthread_mutex_lock(&mutex_writebuf);
    for (int i = 0; i < TRACE_MAX_HANDLES; ++i) {
        if (szHandleMap[i].load(std::memory_order_acquire) == nullptr) {
            szHandleMap[i].store(record, std::memory_order_release);
            pthread_mutex_unlock(&mutex_writebuf);
            // Handles start at 1, since 0 reports a full table and TraceReturn ignores it.
            return static_cast<unsigned short>(i + 1);
        }
    }
    pthread_mutex_unlock(&mutex_writebuf);
    // With all 200 slots in use the record is released here, so the caller must not touch it after
    // a result of 0.
    std::free(record);
    return 0;
}

// Builds the time and id prefix first, then writes the header and all arguments under one hold of
// mutex_writebuf, so that blocks of different threads do not mix.
void ProcessTrace(TRACESTR* record, int entry, int rc)
{
    if (record == nullptr)
        return;
    // Read once, so that header and argument columns of a block agree even if the level changes
    // meanwhile.
    const unsigned short level = t_fTraceOptions.load(std::memory_order_relaxed);
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::uint64_t nowMicros =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_usec);

    char prefix[1024];
    prefix[0] = '\0';
    if (level == 1 || level == 3) {
        std::uint64_t elapsed = 0;
        if (entry)
            tEnterTime = nowMicros;
        else
            elapsed = nowMicros - tEnterTime;
        char timeText[1088];
        tm local{};
        const time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        const std::size_t n = std::strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S.", &local);
        const unsigned long micros = static_cast<unsigned long>(now.tv_usec);
        const long ppid = static_cast<long>(getppid());
        const long pid = static_cast<long>(getpid());
        const unsigned long tid = static_cast<unsigned long>(trc_pthread_self());
        if (level == 1) {
            if (entry)
                std::snprintf(timeText + n, sizeof timeText - n, "%06lu ", micros);
            else
                std::snprintf(timeText + n, sizeof timeText - n, "%06lu (Time elapsed in microseconds : %8llu)",
                              micros, static_cast<unsigned long long>(elapsed));
            // The limit of 1022 leaves room for the colon and the terminator in the 1024 bytes.
            std::snprintf(prefix, sizeof prefix, "%.1022s:", timeText);
        } else {
            if (entry)
                std::snprintf(timeText + n, sizeof timeText - n, "%06lu ppid=%ld:pid=%ld:tid=%lu", micros, ppid,
                              pid, tid);
            else
                std::snprintf(timeText + n, sizeof timeText - n,
                              "%06lu (Time elapsed in microseconds : %8llu) ppid=%ld:pid=%ld:tid=%lu", micros,
                              static_cast<unsigned long long>(elapsed), ppid, pid, tid);
            std::snprintf(prefix, sizeof prefix, "%.1023s", timeText);
        }
    } else if (level == 2) {
        std::snprintf(prefix, sizeof prefix, "ppid=%ld:pid=%ld:tid=%lu", static_cast<long>(getppid()),
                      static_cast<long>(getpid()), static_cast<unsigned long>(trc_pthread_self()));
    }

    pthread_mutex_lock(&mutex_writebuf);
    // Learning comes before the arguments are written, so that wide texts in this EXIT already use
    // the new type. It also happens when no trace file can be opened.
    if (!entry)
        learnUnicodeTypes(record);
    // The file is opened by the first block that needs it. The last argument says that
    // mutex_writebuf is already held.
    if (TracingObject == nullptr)
        TraceOpenLogFile(nullptr, 0, nullptr, 0, true);
    KoTracing* output = TracingObject;
    if (output == nullptr) {
        pthread_mutex_unlock(&mutex_writebuf);
        return;
    }

    char line[TRACE_LINE_SIZE];
    const char* word = entry ? "ENTER" : "EXIT ";
    const char* name = record->functionName != nullptr ? record->functionName : "";
    int printed;
    // Prefixes are padded and cut to a fixed width, which lines up the words after them. At level
    // 1 an EXIT prefix has 69 characters for elapsed times of up to eight digits and fits the 70
    // columns.
    if (level == 2 || level == 3)
        printed = std::snprintf(line, sizeof line, "\n%-110.110s \t%s %s ", prefix, word, name);
    else if (level == 1)
        printed = std::snprintf(line, sizeof line, "\n%-70.70s \t%s %s ", prefix, word, name);
    else
        printed = std::snprintf(line, sizeof line, "\n%s %s ", word, name);
    std::size_t used = clampedLength(printed, sizeof line);
    if (!entry)
        used += clampedLength(
            std::snprintf(line + used, sizeof line - used, " with return code %d (%s)", rc, RetToChar(rc)),
            sizeof line - used);
    used += clampedLength(std::snprintf(line + used, sizeof line - used, "\n"), sizeof line - used);
    writeLine(output, line, used);

    // Output arguments are read only on an EXIT with code 0 or 1. At ENTER the call has not filled
    // them yet, and after other codes they may be unset.
    const int noDeref = (entry || (rc != 0 && rc != 1)) ? 1 : 0;
    // The argument arrays have TRACE_MAX_ARGS entries, so a larger count must not drive the loop.
    const unsigned count = record->argCount <= TRACE_MAX_ARGS ? record->argCount : TRACE_MAX_ARGS;
    for (unsigned i = 0; i < count; ++i) {
        const char* typeName = record->argTypeNames[i] != nullptr ? record->argTypeNames[i] : "";
        // Header and arguments share one buffer, so each must be written before the next is built.
        // HandleArgument may already have sent out full pieces; argLine.length covers just the
        // rest.
        TraceLine argLine{output, line, 0};
        if (level == 2 || level == 3)
            argLine.length = clampedLength(std::snprintf(line, sizeof line, "%-18.18s ", typeName), sizeof line);
        else
            argLine.length = clampedLength(std::snprintf(line, sizeof line, "\t\t%-25.25s ", typeName), sizeof line);
        HandleArgument(record, static_cast<int>(i), noDeref, argLine);
        writeLine(output, line, argLine.length);
    }
    output->flush();
    pthread_mutex_unlock(&mutex_writebuf);
}

extern "C" __attribute__((visibility("default"))) void TraceReturn(unsigned short handle, int rc)
{
    if (handle == 0 || handle > TRACE_MAX_HANDLES)
        return;
    // Only the holder of a handle touches its slot; the slot search writes empty slots only.
    TRACESTR* record = szHandleMap[handle - 1].load(std::memory_order_acquire);
    if (record == nullptr)
        return;
    // Return codes are 16 bits wide, and the cast restores their sign: 65535 becomes -1.
    ProcessTrace(record, 0, static_cast<std::int16_t>(rc));
    // Connects: outside the write lock, since this calls back into the driver manager.
    if (record->functionId == 7 || record->functionId == 41 || record->functionId == 55)
        traceConnectEnded(record, static_cast<std::int16_t>(rc));
    // The slot is emptied before the record is freed. In the opposite order the table would
    // briefly point to freed memory, which traceResetState could free again.
    szHandleMap[handle - 1].store(nullptr, std::memory_order_release);
    std::free(record);
}
