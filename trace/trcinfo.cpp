// The information file beside the trace: what each connected driver reports
// about itself and the database, and the process environment.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "trace/nxtrace.h"

// Appends driver facts and the environment to a file named after the trace file. traceConnectEnded
// starts it: after a successful connect it has sqlGetInfo ask for five items, and then it prints
// the environment whatever the connect returned. Both writers open the file, append and close it
// again, so no file handle is kept between calls. traceCalledGetInfo is 1 while the SQLGetInfo
// calls made from here run.
extern char** environ;

std::atomic<int> traceCalledGetInfo{0};

namespace {

// Appending, owner-only, never through a symbolic link.
FILE* openInfoFile()
{
    char name[TRACE_INFO_NAME_SIZE];
    traceInfoFileName(name, sizeof name);
    // The mode 0600 counts only when this call creates the file; O_CLOEXEC keeps the descriptor
    // out of programs the process starts.
    const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "a");
    // fdopen takes over fd only on success, so after a failure it has to be closed here.
    if (file == nullptr)
        close(fd);
    return file;
}

} // namespace

// Puts INFO before the extension of the last path component, or at its end: SQL.LOG becomes
// SQLINFO.LOG. A dot that starts the component is no extension, so .trace becomes .traceINFO.
void traceInsertInfo(char* name, std::size_t size)
{
    const std::size_t len = std::strlen(name);
    const char* slash = std::strrchr(name, '/');
    const char* component = slash != nullptr ? slash + 1 : name;
    const char* dot = std::strrchr(component, '.');
    const std::size_t at = (dot != nullptr && dot != component) ? static_cast<std::size_t>(dot - name) : len;
    const std::size_t insert = 4;
    if (len + insert >= size)
        return;  // no room: the name stays as it is
    // Moves the tail with its final zero, hence the + 1.
    std::memmove(name + at + insert, name + at, len - at + 1);
    std::memcpy(name + at, "INFO", insert);
}

// Starts from the setting, without the process part that TraceOpenLogFile inserts, so processes
// with the same setting append to one file.
void traceInfoFileName(char* out, std::size_t size)
{
    char setting[1025];
    traceReadTraceFileSetting(setting, sizeof setting);
    std::snprintf(out, size, "%s", setting);
    traceInsertInfo(out, size);
}

void sqlGetInfo(SQLHDBC connection, SQLUSMALLINT infoType)
{
    FILE* file = openInfoFile();
    // 17 is the first type traceConnectEnded asks for, so the time stamp heads the group of five.
    if (file != nullptr && infoType == 17) {
        timeval now{};
        gettimeofday(&now, nullptr);
        const time_t seconds = now.tv_sec;
        tm local{};
        localtime_r(&seconds, &local);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.", &local);
        std::fprintf(file, "%s\n", stamp);
    }
    char value[1029];
    std::memset(value, 0, sizeof value);
    const SQLRETURN rc = SQLGetInfo(connection, infoType, value, sizeof value, nullptr);
    value[sizeof value - 1] = '\0';
    if (file == nullptr)
        return;
    // 0 and 1 are the two ODBC success codes. For the rest the first diagnostic record of the
    // connection is printed, 2 being the handle type of a connection.
    if (rc != 0 && rc != 1) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLCHAR message[1029];
        std::memset(message, 0, sizeof message);
        const SQLRETURN diag = SQLGetDiagRec(2, connection, 1, state, &native, message, sizeof message, nullptr);
        message[sizeof message - 1] = '\0';
        if (diag == 0 || diag == 1)
            std::fprintf(file, "%.5s : %s [%d]\n", reinterpret_cast<const char*>(state),
                         reinterpret_cast<const char*>(message), static_cast<int>(native));
        else
            std::fprintf(file, "SQLGetInfo failed with %d; SQLGetDiagRec failed with %d\n", static_cast<int>(rc),
                         static_cast<int>(diag));
    } else {
        switch (infoType) {
        case 26: {
            std::uint32_t isolation = 0;
            // This item is a 32-bit number and not text; memcpy reads it without relying on the
            // alignment of the char buffer.
            std::memcpy(&isolation, value, sizeof isolation);
            std::fprintf(file, "SQL_DEFAULT_TXN_ISOLATION: %u\n", static_cast<unsigned>(isolation));
            break;
        }
        case 6:
            std::fprintf(file, "%s: %s\n", "SQL_DRIVER_NAME", value);
            break;
        case 7:
            std::fprintf(file, "%s: %s\n", "SQL_DRIVER_VER", value);
            break;
        case 17:
            std::fprintf(file, "%s: %s\n", "SQL_DBMS_NAME", value);
            break;
        case 18:
            std::fprintf(file, "%s: %s\n", "SQL_DBMS_VER", value);
            break;
        default:
            std::fprintf(file, "%d: %s\n", static_cast<int>(infoType), value);
            break;
        }
    }
    std::fclose(file);
}

void printAllEnvironmentVariables()
{
    FILE* file = openInfoFile();
    if (file == nullptr)
        return;
    std::fprintf(file, "***************** Environment Variables ****************\n");
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // The test sees the part before the first equals sign. A match keeps its name but gets
        // stars for a value; an entry without an equals sign is printed as it stands.
        if (eq != nullptr && traceIsSecretName(*e, static_cast<std::size_t>(eq - *e), true))
            std::fprintf(file, "%.*s=*****\n", static_cast<int>(eq - *e), *e);
        else
            std::fprintf(file, "%s\n", *e);
    }
    std::fprintf(file, "***************** End of Environment Variables ****************\n");
    std::fclose(file);
}

void traceConnectEnded(const TRACESTR* record, int rc)
{
    // Argument 0 has to be the connection handle, stored as a number by the hook and turned back
    // here.
    const auto connection = reinterpret_cast<SQLHDBC>(static_cast<std::intptr_t>(record->argValues[0]));
    if (rc == 0 || rc == 1) {
        traceCalledGetInfo = 1;
        for (SQLUSMALLINT type : {17, 18, 6, 7, 26})
            sqlGetInfo(connection, type);
        traceCalledGetInfo = 0;
    }
    printAllEnvironmentVariables();
}
