// Host and environment: variables, working directory, machine and user names, the date.
#include "platform/boslfile.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/charconv.h"
#include "core/komsgno.h"
#include "platform/boslfile_int.h"
#include "platform/bospost.h"

using namespace bosl;

// Looks up environment variables, the working directory, host and user names and the local time.
// The narrow name functions make the system calls and post errors; their KoWChar forms go through
// widen, which runs the narrow form on a local array and converts the result. Environment and
// directory lookups post nothing and fail with null or an empty buffer. The narrow bosGetEnv
// returns getenv's own pointer, which a later change to the environment can invalidate.
const char* bosGetEnv(const char* name)
{
    return name != nullptr ? std::getenv(name) : nullptr;
}

KoWChar* bosGetEnv(const KoWChar* name, KoWChar* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return nullptr;
    char narrow[WORK];
    if (koGetDefaultStrFromUTF16Str(name, narrow, WORK) <= 0)
        return nullptr;
    const char* value = std::getenv(narrow);
    if (value == nullptr)
        return nullptr;
    if (koGetUTF16StrFromDefaultStr(value, -1, buffer, size) < 0)
        return nullptr;
    return buffer;
}

char* bosgtcwd(char* buffer, unsigned short addSlash, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    if (getcwd(buffer, size) == nullptr) {
        buffer[0] = 0;
        return buffer;
    }
    size_t n = std::strlen(buffer);
    // The slash goes in only if it and the NUL still fit: "/tmp" (n = 4) needs size 6, and at size
    // 5 comes back without it. The root "/" gets no second one.
    if (addSlash && (n == 0 || buffer[n - 1] != '/') && n + 1 < size) {
        buffer[n] = '/';
        buffer[n + 1] = 0;
    }
    return buffer;
}

int bosGetMachineName(char* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    char host[257];
    if (gethostname(host, 256) != 0) {
        bosMapError(static_cast<unsigned>(errno), static_cast<const char*>(nullptr));
        return 1;
    }
    // POSIX leaves open whether a truncated name is terminated, so the spare last byte of host is
    // set by hand.
    host[256] = 0;
    copyBounded(buffer, size, host);
    return 0;
}

int bosGetFullMachineName(char* buffer, unsigned long size)
{
    return bosGetMachineName(buffer, size);
}

namespace {

int widen(int (*narrowForm)(char*, unsigned long), KoWChar* buffer, unsigned long size)
{
    char work[WORK];
    if (narrowForm(work, WORK) != 0)
        return 1;
    long n = koGetUTF16StrFromANSIStr(work, -1, buffer, size);
    return n <= 0 ? 1 : 0;
}

} // namespace

int bosGetMachineName(KoWChar* buffer, unsigned long size)
{
    return widen(static_cast<int (*)(char*, unsigned long)>(bosGetMachineName), buffer, size);
}

int bosGetFullMachineName(KoWChar* buffer, unsigned long size)
{
    return bosGetMachineName(buffer, size);
}

int bosGetHostUser(char* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 1;
    struct passwd entry;
    struct passwd* result = nullptr;
    char work[WORK];
    int rc = getpwuid_r(getuid(), &entry, work, sizeof work, &result);
    // getpwuid_r returns the error number itself. A user without an entry gives 0 with a null
    // result, and only that case goes on to getlogin_r.
    if (rc != 0) {
        bosMapError(static_cast<unsigned>(rc), static_cast<const char*>(nullptr));
        return 1;
    }
    if (result != nullptr) {
        if (entry.pw_name == nullptr || entry.pw_name[0] == 0) {
            bosPost(KO_MSG_NO_USER_NAME);
            return 1;
        }
        // pw_name points into the local work array, so it must be copied out before the return.
        copyBounded(buffer, size, entry.pw_name);
        return 0;
    }
    rc = getlogin_r(buffer, size);
    if (rc != 0) {
        buffer[0] = 0;
        bosMapError(static_cast<unsigned>(rc), static_cast<const char*>(nullptr));
        return 1;
    }
    if (buffer[0] == 0) {
        bosPost(KO_MSG_NO_USER_NAME);
        return 1;
    }
    return 0;
}

int bosGetHostUser(KoWChar* buffer, unsigned long size)
{
    return widen(static_cast<int (*)(char*, unsigned long)>(bosGetHostUser), buffer, size);
}

void bosdate(os_time* out)
{
    if (out == nullptr)
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    out->day = static_cast<std::uint16_t>(local.tm_mday);
    out->month = static_cast<std::uint16_t>(local.tm_mon + 1);
    out->year = static_cast<std::uint16_t>(local.tm_year + 1900);
    out->hour = static_cast<std::uint16_t>(local.tm_hour);
    out->minute = static_cast<std::uint16_t>(local.tm_min);
    out->second = static_cast<std::uint16_t>(local.tm_sec);
    // Rounds to the nearest millisecond: 1500 microseconds give 2. From 999500 up the sum gives
    // 1000, which is held at 999 because the seconds are already stored.
    long ms = (tv.tv_usec + 500) / 1000;
    out->millisecond = static_cast<std::uint16_t>(ms > 999 ? 999 : ms);
}
