// Free text lines in the trace output: nxTraceInit, nxTraceEntry,
// nxTraceExit, nxTraceData, nxSetTraceLevel.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "trace/nxtrace.h"

namespace {

// Formats trace text and appends it, stamped, to the trace output. The exported entry, exit and
// data calls go through textLine, and nxTraceInit builds its own line; all end in
// ProcessTextTrace, which checks the level, opens the output on first use and writes under
// mutex_writebuf. The level set by nxSetTraceLevel is checked only there, so arguments must match
// their format even when tracing is off.
int textLine(const char* lead, const char* tag, const char* format, va_list arguments)
{
    char detail[4095];
    detail[0] = '\0';
    if (format != nullptr)
        std::vsnprintf(detail, sizeof detail, format, arguments);
    char text[4352];
    std::snprintf(text, sizeof text, lead, tag != nullptr ? tag : "", detail);
    return ProcessTextTrace(text);
}

} // namespace

unsigned short getTraceOption()
{
    // Relaxed order is enough for a lone number that publishes no other data; another thread may
    // see a change slightly later.
    return t_fTraceOptions.load(std::memory_order_relaxed);
}

int ProcessTextTrace(const char* text)
{
    // Read once, so a level change in mid-call can't mix two line layouts. Level 1 gives time and
    // thread, 2 gives process ids and thread, higher levels give all three.
    const unsigned short level = getTraceOption();
    if (level == 0)
        return 0;
    char prefix[64];
    prefix[0] = '\0';
    if (level > 1)
        std::snprintf(prefix, sizeof prefix, "ppid=%d:pid=%d:", static_cast<int>(getppid()),
                      static_cast<int>(getpid()));
    pthread_mutex_lock(&mutex_writebuf);
    if (text == nullptr) {
        pthread_mutex_unlock(&mutex_writebuf);
        return 0;
    }
    // Tested under the lock, so two threads logging their first line here don't both open the
    // output.
    if (TracingObject == nullptr)
        TraceOpenLogFile(nullptr, 0, nullptr, 0, true);
    if (TracingObject == nullptr) {
        pthread_mutex_unlock(&mutex_writebuf);
        return -1;
    }
    timeval now{};
    gettimeofday(&now, nullptr);
    const unsigned tid = static_cast<unsigned>(trc_pthread_self());
    char stamp[1200];
    if (level == 2) {
        std::snprintf(stamp, sizeof stamp, "%s%x", prefix, tid);
    } else {
        tm local{};
        const time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.", &local);
        // The microseconds are padded to six digits: 678 is written as "000678" after the dot.
        std::snprintf(stamp + n, sizeof stamp - n, "%06lu %s%x", static_cast<unsigned long>(now.tv_usec), prefix, tid);
    }
    char line[2000];
    int n = std::snprintf(line, sizeof line, "\n%s \t%s\n", stamp, text);
    if (n < 0)
        n = 0;
    // snprintf returns the length the full text would have had. For 2500 the buffer holds 1999
    // characters, and writing 2500 would read past its end.
    if (static_cast<std::size_t>(n) >= sizeof line)
        n = sizeof line - 1;
    TracingObject->write(reinterpret_cast<const unsigned char*>(line), static_cast<unsigned long>(n));
    TracingObject->flush();
    pthread_mutex_unlock(&mutex_writebuf);
    return 0;
}

extern "C" {

__attribute__((visibility("default"))) int nxTraceInit(int version, const char* text)
{
    char line[512];
    std::snprintf(line, sizeof line, "Generic Trace Init: Version %d [%s]", version, text != nullptr ? text : "");
    return ProcessTextTrace(line);
}

// The caller owns the va_list: it is consumed here, so it must be ended or restarted before
// another use.
__attribute__((visibility("default"))) int nxTraceEntry(const char* tag, const char* format, va_list arguments)
{
    return textLine("ENTER %s %s", tag, format, arguments);
}

__attribute__((visibility("default"))) int nxTraceExit(const char* tag, const char* format, va_list arguments)
{
    return textLine("EXIT  %s %s", tag, format, arguments);
}

__attribute__((visibility("default"))) int nxTraceData(const char* tag, const char* format, va_list arguments)
{
    return textLine("      %s %s", tag, format, arguments);
}

__attribute__((visibility("default"))) void nxSetTraceLevel(unsigned short level)
{
    t_fTraceOptions.store(level, std::memory_order_relaxed);
}

} // extern "C"
