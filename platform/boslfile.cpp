#include "platform/boslfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <unicode/ustring.h>

#include "core/charconv.h"
#include "core/ramgbvar.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"
#include "platform/libmain.h"
#include "platform/koinifil.h"
#include "platform/kovm.h"

namespace {

const unsigned long WORK = 1024;

void copyBounded(char* out, unsigned long outSize, const char* text)
{
    kostrlcpy(out, text, outSize);
}

bool endsWithSlash(const char* s)
{
    size_t n = std::strlen(s);
    return n > 0 && s[n - 1] == '/';
}

// dir + "/" (unless dir ends with one) + name, bounded to 1023 bytes.
void joinPath(char* out, const char* dir, const char* name)
{
    std::snprintf(out, WORK, "%s%s%s", dir, endsWithSlash(dir) ? "" : "/", name);
}

// Sets a non-blocking POSIX record lock on byte 1.
bool lockByteOne(int fd, short type)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 1;
    return fcntl(fd, F_SETLK, &fl) == 0;
}

// Descriptor 0 means "no file" to our callers: move a descriptor that landed there.
int keepAboveZero(int fd)
{
    if (fd != 0)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

const char* tempDirectory()
{
    const char* dir = std::getenv("KO_TMPDIR");
    if (dir == nullptr || *dir == 0)
        dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == 0)
        dir = "/tmp";
    return dir;
}

// Creates a new file "ko" + ten random characters in the temporary directory,
// exclusively and readable by the owner only.
int createTempFile(char* path)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const char* dir = tempDirectory();
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[10];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        char suffix[11];
        for (int i = 0; i < 10; ++i)
            suffix[i] = alphabet[random[i] % (sizeof alphabet - 1)];
        suffix[10] = 0;
        int n = std::snprintf(path, WORK, "%s%sko%s", dir, endsWithSlash(dir) ? "" : "/", suffix);
        if (n < 0 || n >= static_cast<int>(WORK)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return keepAboveZero(fd);
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool equalsCi(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

// Profile-name rules; 0 on success, otherwise the errno of the failure.
int resolveProfileName(const char* name, char* out, bool* relativeToHome)
{
    const char* home = std::getenv("HOME");
    char homePath[WORK];
    if (home != nullptr)
        joinPath(homePath, home, name);
    else
        copyBounded(homePath, WORK, name);
    *relativeToHome = false;

    const char* first = nullptr;
    const char* second = nullptr;
    bool mustExist = false;
    if (equalsCi(name, "ODBC.INI") || equalsCi(name, ".odbc.ini")) {
        first = "ODBCINI";
        second = "ODBC_INI";
        mustExist = true;
    } else if (equalsCi(name, "ODBCINST.INI") || equalsCi(name, ".odbcinst.ini")) {
        first = "ODBCINST";
        second = "ODBCINSTINI";
        mustExist = true;
    } else if (std::strcmp(name, ".system.defaults") == 0) {
        copyBounded(out, WORK, name);
        return 0;
    }

    if (mustExist) {
        const char* value = std::getenv(first);
        if (value == nullptr)
            value = std::getenv(second);
        copyBounded(out, WORK, value != nullptr ? value : homePath);
        *relativeToHome = value == nullptr;
        struct stat st;
        if (stat(out, &st) != 0)
            return errno != 0 ? errno : ENOENT;
        if (!S_ISREG(st.st_mode))
            return ENOENT;
        return 0;
    }

    // A full path (also what a reload passes) is taken as it stands.
    if (name[0] == '/') {
        copyBounded(out, WORK, name);
        return 0;
    }
    const char* fallback = std::strcmp(name, ".kolib.ini") == 0 ? "KOLIB_INI" : "KO_SYSTEM_INI";
    const char* value = std::getenv(fallback);
    if (bosexist(homePath) || value == nullptr) {
        copyBounded(out, WORK, homePath);
        *relativeToHome = true;
    } else {
        copyBounded(out, WORK, value);
    }
    return 0;
}

int openExisting(const char* path, unsigned flags, int* fd)
{
    int access = (flags & BOS_OPEN_RDWR) ? O_RDWR : O_RDONLY;
    if ((flags & BOS_OPEN_CREATE_IF_ABSENT) && !bosexist(path))
        access |= O_CREAT;
    if (flags & BOS_OPEN_APPEND)
        access |= O_APPEND;
    errno = 0;
    if (flags & BOS_OPEN_RESOLVE_ONLY) {
        *fd = 0;
        return 0;
    }
    int d = open(path, access | O_CLOEXEC, 0666);
    if (d < 0)
        return 1;
    d = keepAboveZero(d);
    if (d < 0)
        return 1;
    short lock = 0;
    if ((flags & BOS_OPEN_RDWR) && (flags & BOS_OPEN_WRITE_LOCK))
        lock = F_WRLCK;
    else if ((flags & BOS_OPEN_SHARED_LOCK) && !(flags & BOS_OPEN_NO_SHARED_LOCK))
        lock = F_RDLCK;
    if (lock != 0 && !lockByteOne(d, lock)) {
        int saved = errno;
        close(d);
        errno = saved;
        return 1;
    }
    *fd = d;
    return 0;
}

int attrOf(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return BOS_ATTR_DIRECTORY;
    if (!S_ISREG(st.st_mode))
        return BOS_ATTR_OTHER;
    mode_t bit;
    if (st.st_uid == getuid())
        bit = S_IWUSR;
    else if (st.st_gid == getgid())
        bit = S_IWGRP;
    else
        bit = S_IWOTH;
    return (st.st_mode & bit) ? BOS_ATTR_WRITABLE_FILE : BOS_ATTR_READONLY_FILE;
}

// Tests one candidate of a search; true when it is a regular file.
bool tryCandidate(const char* dir, const char* prefix, const char* name, char* found)
{
    char candidate[WORK];
    std::snprintf(candidate, WORK, "%s%s%s%s", dir, endsWithSlash(dir) ? "" : "/", prefix, name);
    if (bosDebugOn(BOS_DBG_FILE_SEARCH))
        std::printf("LocateFile: %s\n", candidate);
    if (bosfattr(candidate) & 1) {
        copyBounded(found, WORK, candidate);
        return true;
    }
    return false;
}

// A library search never resolves a bare name against the working directory.
bool searchList(const char* list, const char* name, bool withParent, bool absoluteOnly, char* found)
{
    if (list == nullptr)
        return false;
    const char* p = list;
    while (*p != 0) {
        const char* end = std::strchr(p, ':');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len > 0 && len < WORK) {
            char dir[WORK];
            std::memcpy(dir, p, len);
            dir[len] = 0;
            if (!absoluteOnly || dir[0] == '/') {
                if (tryCandidate(dir, "", name, found))
                    return true;
                if (withParent && tryCandidate(dir, "../", name, found))
                    return true;
            }
        }
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return false;
}

char* appendEnv(char* list, const char* variable, bool* failed)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *failed)
        return list;
    char* grown = appendPath(list, value);
    if (grown == nullptr)
        *failed = true;
    return grown;
}

} // namespace

int bosFileOpen(char* name, unsigned long nameSize, unsigned flags, int* fd)
{
    int dummy = 0;
    if (fd == nullptr)
        fd = &dummy;
    *fd = 0;
    if (name == nullptr) {
        bosPostText(KO_MSG_NULL_FILE_NAME, "The file name is null");
        return 1;
    }
    if (bosDebugOn(BOS_DBG_FILE_OPEN))
        std::printf("bosfopen - File:%s\n", name);

    char work[WORK];
    if (flags & BOS_OPEN_TEMP) {
        int d = createTempFile(work);
        if (d < 0) {
            int saved = errno;
            if (bosHasErrorList())
                bosMapError(static_cast<unsigned>(saved), work);
            return 1;
        }
        if (std::strlen(work) >= nameSize) {
            // The owner could never delete a file whose name it cannot hold.
            close(d);
            unlink(work);
            bosMapError(ENAMETOOLONG, work);
            return 1;
        }
        if (bosDebugOn(BOS_DBG_FILE_OPEN))
            std::printf("bosfopen: Temp File %s ", work);
        std::strcpy(name, work);
        lockByteOne(d, F_RDLCK);
        *fd = d;
        return 0;
    }

    bool fromHome = (flags & BOS_OPEN_HOME) != 0;
    bool rewrite = fromHome;
    if (flags & BOS_OPEN_PROFILE) {
        bool relative = false;
        int err = resolveProfileName(name, work, &relative);
        if (err != 0) {
            if (bosHasErrorList())
                bosMapError(static_cast<unsigned>(err), name);
            return 1;
        }
        rewrite = true;
        if (bosDebugOn(BOS_DBG_FILE_OPEN) && relative)
            std::printf("bosfopen: Replacing %s with %s\n", name, work);
    } else if (fromHome) {
        const char* home = std::getenv("HOME");
        if (home != nullptr)
            joinPath(work, home, name);
        else
            copyBounded(work, WORK, name);
        if (bosDebugOn(BOS_DBG_FILE_OPEN))
            std::printf("bosfopen: Replacing %s with %s\n", name, work);
    } else {
        copyBounded(work, WORK, name);
    }
    if (rewrite)
        copyBounded(name, nameSize, work);

    int err = 0;
    if (flags & BOS_OPEN_CREATE) {
        int access = O_RDWR | O_CREAT | O_CLOEXEC;
        if (flags & BOS_OPEN_EXCLUSIVE)
            access |= O_EXCL;
        if (flags & BOS_OPEN_TRUNCATE)
            access |= O_TRUNC;
        errno = 0;
        int d = open(work, access, 0666);
        if (d >= 0)
            d = keepAboveZero(d);
        if (d >= 0) {
            lockByteOne(d, F_RDLCK);
            *fd = d;
            return 0;
        }
        err = errno;
    } else {
        if (openExisting(work, flags, fd) == 0)
            return 0;
        err = errno;
        if (flags & BOS_OPEN_SEARCH) {
            char found[WORK];
            if (bosLocateFile(found, WORK, name, BOS_LOCATE_PATH) == 0) {
                if (openExisting(found, flags & ~BOS_OPEN_SEARCH, fd) == 0)
                    return 0;
                err = errno;
            }
        }
    }
    if (bosHasErrorList())
        bosMapError(static_cast<unsigned>(err), name);
    *fd = 0;
    return 1;
}

int bosFileOpen(KoWChar* name, unsigned long nameSize, unsigned flags, int* fd)
{
    if (fd != nullptr)
        *fd = 0;
    if (name == nullptr)
        return bosFileOpen(static_cast<char*>(nullptr), 0, flags, fd);
    char work[WORK];
    if (koGetUTF8StrFromUTF16Str(name, work, WORK) < 0)
        return 1;
    if (bosFileOpen(work, WORK, flags, fd) != 0)
        return 1;
    if (flags & (BOS_OPEN_TEMP | 0x80 | BOS_OPEN_PROFILE)) {
        if (koGetUTF16StrFromUTF8Str(work, -1, name, nameSize) < 0)
            return 1;
    }
    return 0;
}

int bosFileClose(int fd)
{
    if (fd <= 0)
        return 0;
    // The descriptor's number may come back for another file: its cached
    // pages go first.
    bvmFlush(fd);
    if (close(fd) != 0) {
        bosMapError(static_cast<unsigned>(errno), static_cast<const char*>(nullptr));
        return 1;
    }
    return 0;
}

int bosFileRead(int fd, std::int64_t offset, void* buffer, unsigned long size, unsigned long* count)
{
    if (count != nullptr)
        *count = 0;
    if (offset >= 0 && bosFileSeek(fd, offset, SEEK_SET) < 0) {
        bosMapError(static_cast<unsigned>(errno), static_cast<const char*>(nullptr));
        return 1;
    }
    ssize_t n = read(fd, buffer, size);
    if (n < 0) {
        bosMapError(static_cast<unsigned>(errno), static_cast<const char*>(nullptr));
        return 1;
    }
    if (count != nullptr)
        *count = static_cast<unsigned long>(n);
    return 0;
}

std::int64_t bosFileSeek(int fd, std::int64_t offset, unsigned short whence)
{
    if (offset < 0 && whence == SEEK_SET)
        return lseek(fd, 0, SEEK_CUR);
    return lseek(fd, static_cast<off_t>(offset), whence);
}

int bosFileWrite(int fd, std::int64_t offset, const void* data, unsigned long length)
{
    if (offset != -1)
        bosFileSeek(fd, offset, SEEK_SET);
    ssize_t n = write(fd, data, length);
    if (n < 0) {
        bosMapError(static_cast<unsigned>(errno), static_cast<const char*>(nullptr));
        return 1;
    }
    if (static_cast<unsigned long>(n) == length)
        return 0;
    if (n == 0)
        bosPostArg(KO_MSG_NOTHING_WRITTEN, "");
    else
        bosPostNum(KO_MSG_OS_ERROR, 616);
    return 1;
}

int bosFileWrite(int fd, std::int64_t offset, const KoWChar* text, unsigned long length, int toUtf8)
{
    if (!toUtf8)
        return bosFileWrite(fd, offset, static_cast<const void*>(text), length);
    if (length == 0)
        return bosFileWrite(fd, offset, static_cast<const void*>(text), 0);
    char* buffer = static_cast<char*>(ramAlloc(static_cast<KoSize>(length) * 4));
    if (buffer == nullptr)
        return 1;
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = 0;
    u_strToUTF8(buffer, static_cast<int32_t>(length * 4), &bytes, reinterpret_cast<const UChar*>(text),
                static_cast<int32_t>(length), &status);
    int rc;
    if (U_FAILURE(status)) {
        checkICUreturn(status);
        rc = 1;
    } else {
        rc = bosFileWrite(fd, offset, static_cast<const void*>(buffer), static_cast<unsigned long>(bytes));
    }
    ramFreeC(buffer);
    return rc;
}

int bosFileTruncate(int fd, std::int64_t length)
{
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
        bosMapError(static_cast<unsigned>(errno), static_cast<const char*>(nullptr));
        return 1;
    }
    return 0;
}

int bosFileTruncate(const char* name, std::int64_t length)
{
    if (name == nullptr || truncate(name, static_cast<off_t>(length)) != 0) {
        bosMapError(static_cast<unsigned>(name == nullptr ? ENOENT : errno), static_cast<const char*>(nullptr));
        return 1;
    }
    return 0;
}

int bosFileSize(int fd, std::int64_t length)
{
    return ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : 1;
}

int bosFileSize(const KoWChar* name, std::int64_t* size)
{
    char work[WORK];
    if (koGetUTF8StrFromUTF16Str(name, work, WORK) < 0)
        return 1;
    struct stat st;
    if (stat(work, &st) != 0)
        return 1;
    if (size != nullptr)
        *size = st.st_size;
    return 0;
}

int bosFileDateSize(const char* name, unsigned* date, KoSize* size, void*)
{
    struct stat st;
    if (name == nullptr || stat(name, &st) != 0)
        return 1;
    if (date != nullptr)
        *date = static_cast<unsigned>(st.st_mtime);
    if (size != nullptr)
        *size = static_cast<KoSize>(st.st_size);
    return 0;
}

int bosFileDateSize(const KoWChar* name, unsigned* date, KoSize* size, void*)
{
    char work[WORK];
    if (koGetUTF8StrFromUTF16Str(name, work, WORK) < 0)
        return 1;
    return bosFileDateSize(work, date, size);
}

int bosFileDelete(const char* name)
{
    if (name != nullptr && (unlink(name) == 0 || errno == ENOENT))
        return 0;
    bosPostArg(KO_MSG_FILE_CANNOT_DELETE, name);
    return 1;
}

int bosFileDelete(const KoWChar* name)
{
    char work[WORK];
    if (koGetUTF8StrFromUTF16Str(name, work, WORK) < 0)
        return 1;
    return bosFileDelete(work);
}

int bosfattr(const char* name)
{
    if (name == nullptr)
        return BOS_ATTR_MISSING;
    if (std::strcmp(name, "..") == 0)
        return BOS_ATTR_DIRECTORY;
    struct stat st;
    if (stat(name, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? BOS_ATTR_MISSING : BOS_ATTR_UNKNOWN;
    return attrOf(st);
}

int bosfattr(const KoWChar* name)
{
    char work[WORK];
    if (koGetUTF8StrFromUTF16Str(name, work, WORK) < 0)
        return BOS_ATTR_UNKNOWN;
    return bosfattr(work);
}

int bosexist(const char* name)
{
    int exists = bosfattr(name) & 1;
    if (bosDebugOn(BOS_DBG_EXIST)) {
        std::printf("bosexist: Name=%s ", name != nullptr ? name : "");
        std::printf(" exists: %d\n", exists);
    }
    return exists;
}

int bosexist(const KoWChar* name)
{
    char work[WORK];
    if (koGetUTF8StrFromUTF16Str(name, work, WORK) < 0)
        return 1;
    return bosexist(work);
}

int bosftest(const char* name)
{
    if (name == nullptr)
        return 0;
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr)
        return 0;
    char probe[WORK];
    size_t dirLen = static_cast<size_t>(slash - name) + 1;
    if (dirLen + 13 >= WORK)
        return 0;
    std::memcpy(probe, name, dirLen);
    std::strcpy(probe + dirLen, "$$$ko$$$.$ko");
    int fd = open(probe, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    close(fd);
    unlink(probe);
    return 1;
}

int bosfpath(char* path, unsigned long size)
{
    if (path == nullptr || path[0] == '/')
        return 0;
    char cwd[WORK];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return 0;
    char result[2 * WORK + 2];
    std::snprintf(result, sizeof result, "%s%s%s", cwd, endsWithSlash(cwd) ? "" : "/", path);
    copyBounded(path, size, result);
    return 0;
}

int bospath(char* out, unsigned long outSize, const char* dir, const char* name, const char* defaultExt)
{
    if (out == nullptr || outSize == 0)
        return 1;
    if (bosDebugOn(BOS_DBG_PATH))
        std::printf("BOSPATH: dir:%s name:%s default_ext:%s\n", dir ? dir : "", name ? name : "",
                    defaultExt ? defaultExt : "");
    char work[WORK];
    copyBounded(work, WORK, name != nullptr ? name : "");
    size_t n = std::strlen(work);
    while (n > 0 && (work[n - 1] == ' ' || work[n - 1] == '\t' || work[n - 1] == '\n' || work[n - 1] == '\r'))
        work[--n] = 0;
    if (n > 0 && work[n - 1] == '.' && !(n > 1 && work[n - 2] == '.'))
        work[--n] = 0;
    const char* slash = std::strrchr(work, '/');
    char filePart[WORK];
    copyBounded(filePart, WORK, slash ? slash + 1 : work);
    char result[WORK];
    if (slash == nullptr && dir != nullptr && *dir != 0)
        joinPath(result, dir, filePart);
    else
        copyBounded(result, WORK, work);
    if (std::strchr(filePart, '.') == nullptr && defaultExt != nullptr && *defaultExt != 0) {
        size_t len = std::strlen(result);
        std::snprintf(result + len, WORK - len, ".%s", defaultExt);
    }
    bosfpath(result, WORK);
    copyBounded(out, outSize, result);
    if (bosDebugOn(BOS_DBG_PATH))
        std::printf("bospath: after bosfpath path:%s\n", out);
    return 0;
}

int bospath(KoWChar* out, unsigned long outSize, const KoWChar* dir, const KoWChar* name,
            const KoWChar* defaultExt)
{
    char d[WORK], n[WORK], e[WORK];
    if (koGetUTF8StrFromUTF16Str(dir, d, WORK) < 0 || koGetUTF8StrFromUTF16Str(name, n, WORK) < 0 ||
        koGetUTF8StrFromUTF16Str(defaultExt, e, WORK) < 0)
        return 1;
    char result[WORK + 1];
    bospath(result, sizeof result, dir ? d : nullptr, n, defaultExt ? e : nullptr);
    return koGetUTF16StrFromUTF8Str(result, -1, out, outSize) < 0 ? 1 : 0;
}

int bosParseName(char* path, char* nameOut, unsigned long nameSize, char* extOut, unsigned long extSize,
                 int complain)
{
    if (extOut != nullptr && extSize > 0)
        extOut[0] = 0;
    if (path == nullptr) {
        if (nameOut != nullptr && nameSize > 0)
            nameOut[0] = 0;
        return 0;
    }
    char* slash = std::strrchr(path, '/');
    char* filePart = slash ? slash + 1 : path;
    char file[WORK];
    copyBounded(file, WORK, filePart);
    char* dot = std::strchr(file, '.');
    if (dot != nullptr) {
        if (extOut != nullptr)
            copyBounded(extOut, extSize, dot + 1);
        *dot = 0;
    }
    int rc = 0;
    if (std::strlen(file) > 128) {
        file[128] = 0;
        if (complain) {
            bosPostArg(KO_MSG_FILE_NAME_TOO_LONG, filePart);
            rc = 1;
        }
    }
    if (nameOut != nullptr)
        copyBounded(nameOut, nameSize, file);
    *filePart = 0;
    return rc;
}

int bosParseName(KoWChar* path, KoWChar* nameOut, unsigned long nameSize, KoWChar* extOut,
                 unsigned long extSize, int complain)
{
    char p[WORK], n[1025], e[WORK];
    if (koGetUTF8StrFromUTF16Str(path, p, WORK) < 0)
        return 1;
    int rc = bosParseName(p, n, sizeof n, e, sizeof e, complain);
    if (path != nullptr && koGetUTF16StrFromUTF8Str(p, -1, path, koWideLength(path) + 1) < 0)
        rc = 1;
    if (nameOut != nullptr && koGetUTF16StrFromUTF8Str(n, -1, nameOut, nameSize) < 0)
        rc = 1;
    if (extOut != nullptr && koGetUTF16StrFromUTF8Str(e, -1, extOut, extSize) < 0)
        rc = 1;
    return rc;
}

char* appendPath(char* list, const char* dir)
{
    if (dir == nullptr)
        return list;
    size_t listLen = list ? std::strlen(list) : 0;
    size_t dirLen = std::strlen(dir);
    char* grown = static_cast<char*>(ramAlloc(listLen + dirLen + 2));
    if (grown == nullptr)
        return nullptr;
    if (listLen > 0)
        std::memcpy(grown, list, listLen);
    std::memcpy(grown + listLen, dir, dirLen);
    grown[listLen + dirLen] = ':';
    grown[listLen + dirLen + 1] = 0;
    if (list != nullptr)
        ramFreeC(list);
    return grown;
}

int bosLocateFile(char* out, unsigned long outSize, const char* name, unsigned short flags)
{
    if (out != nullptr && outSize > 0)
        out[0] = 0;
    if (name == nullptr || *name == 0)
        return 1;
    char found[WORK];
    bool library = (flags & (BOS_LOCATE_KO | BOS_LOCATE_LIBPATH | BOS_LOCATE_INSTALL)) != 0;
    bool bare = std::strchr(name, '/') == nullptr;
    bool absoluteOnly = library;

    // A bare library name is never taken from the working directory.
    if (!(library && bare) && (bosfattr(name) & 1)) {
        if (out != nullptr)
            copyBounded(out, outSize, name);
        return 0;
    }

    bool failed = false;
    char* list = nullptr;
    char cwd[WORK];
    if ((flags & BOS_LOCATE_CWD) && bosgtcwd(cwd, 0, WORK)[0] != 0) {
        list = appendPath(list, cwd);
        failed = list == nullptr;
    }
    if ((flags & BOS_LOCATE_INSTALL) && !failed) {
        char install[WORK];
        bosGetInstallDirLocked(install, sizeof install);
        if (install[0] != 0) {
            char lib[WORK];
            joinPath(lib, install, "lib");
            list = appendPath(list, install);
            if (list != nullptr)
                list = appendPath(list, lib);
            failed = list == nullptr;
        }
    }
    if (flags & BOS_LOCATE_HOME)
        list = appendEnv(list, "HOME", &failed);
    if (flags & BOS_LOCATE_KO) {
        list = appendEnv(list, "KO", &failed);
        list = appendEnv(list, "KOLIB", &failed);
    }
    if (flags & BOS_LOCATE_LIBPATH) {
        list = appendEnv(list, "LD_LIBRARY_PATH_64", &failed);
        list = appendEnv(list, "LD_RUN_PATH", &failed);
        if (!failed) {
            list = appendPath(list, "/usr/local/lib");
            failed = list == nullptr;
        }
    }
    if (flags & BOS_LOCATE_PATH)
        list = appendEnv(list, "PATH", &failed);
    if (failed)
        return 1;
    bool withParent = (flags & BOS_LOCATE_LIBPATH) != 0;
    bool hit = searchList(list, name, withParent, absoluteOnly, found);
    if (list != nullptr)
        ramFreeC(list);

    if (!hit) {
        list = nullptr;
        list = appendEnv(list, "LD_LIBRARY_PATH", &failed);
        list = appendEnv(list, "LD_RUN_PATH", &failed);
        if (!failed) {
            list = appendPath(list, "/usr/local/lib");
            failed = list == nullptr;
        }
        if (flags & BOS_LOCATE_PATH)
            list = appendEnv(list, "PATH", &failed);
        if (failed)
            return 1;
        hit = searchList(list, name, withParent, absoluteOnly, found);
        if (list != nullptr)
            ramFreeC(list);
    }
    if (!hit)
        return 1;
    if (out != nullptr)
        copyBounded(out, outSize, found);
    return 0;
}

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
    if (rc != 0) {
        bosMapError(static_cast<unsigned>(rc), static_cast<const char*>(nullptr));
        return 1;
    }
    if (result != nullptr) {
        if (entry.pw_name == nullptr || entry.pw_name[0] == 0) {
            bosPost(KO_MSG_NO_USER_NAME);
            return 1;
        }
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
    long ms = (tv.tv_usec + 500) / 1000;
    out->millisecond = static_cast<std::uint16_t>(ms > 999 ? 999 : ms);
}

namespace {

// Numbered errors of the errno values the layer knows; 0 for the rest.
struct ErrnoMessage {
    unsigned err;
    unsigned short msg;
    bool withName;
};

const ErrnoMessage kErrnoMessages[] = {
    {EPERM, KO_MSG_FILE_NOT_PERMITTED, true},
    {ENOENT, KO_MSG_FILE_NOT_FOUND, true},
    {EBADF, KO_MSG_BAD_FILE_HANDLE, false},
    {EAGAIN, KO_MSG_FILE_LOCKED, false},
    {ENOMEM, KO_MSG_FILE_NO_MEMORY, false},
    {EACCES, KO_MSG_FILE_ACCESS_DENIED, true},
    {EEXIST, KO_MSG_FILE_EXISTS, true},
    {EMFILE, KO_MSG_TOO_MANY_OPEN_FILES, false},
    {ENOSPC, KO_MSG_NOTHING_WRITTEN, true},
    {EROFS, KO_MSG_READ_ONLY_FILE_SYSTEM, true},
    {EDEADLK, KO_MSG_FILE_LOCK_DEADLOCK, true},
    {ENOLCK, KO_MSG_NO_FILE_LOCKS, false},
};

const ErrnoMessage* findErrno(unsigned err)
{
    for (const ErrnoMessage& m : kErrnoMessages)
        if (m.err == err)
            return &m;
    return nullptr;
}

} // namespace

void bosMapError(unsigned err, const char* name)
{
    if (name == nullptr)
        name = "";
    const ErrnoMessage* m = findErrno(err);
    if (m != nullptr) {
        if (m->withName)
            bosPostArg(m->msg, name);
        else
            bosPost(m->msg);
        return;
    }
    bosPostNum(KO_MSG_OS_ERROR, static_cast<long>(err));
    const char* text = std::strerror(static_cast<int>(err));
    if (*name != 0)
        bosAppendMsg(KO_MSG_OS_ERROR_FILE, text, name);
    else if (err != EIO)
        bosAppendText(text);
}

void bosMapError(unsigned err, const KoWChar* name)
{
    const ErrnoMessage* m = findErrno(err);
    if (m != nullptr) {
        if (m->withName)
            bosPostArg(m->msg, name);
        else
            bosPost(m->msg);
        return;
    }
    bosPostNum(KO_MSG_OS_ERROR, static_cast<long>(err));
    const char* text = std::strerror(static_cast<int>(err));
    if (name != nullptr && name[0] != 0)
        bosAppendMsgW(KO_MSG_OS_ERROR_FILE, text, name);
    else if (err != EIO)
        bosAppendText(text);
}

int bosgetbl(const char* text, unsigned long* position, char* buffer, unsigned long size, short* length)
{
    if (text == nullptr || position == nullptr || length == nullptr)
        return 1;
    const char* p = text + *position;
    if (*p == 0 || *p == 0x1A) {
        *length = -1;
        if (buffer != nullptr && size > 0)
            buffer[0] = 0;
        return 0;
    }
    if (*p == ';') {
        // A comment line comes back as ";" alone.
        while (*p != 0 && *p != 0x1A && *p != '\n')
            ++p;
        if (*p == '\n')
            ++p;
        *position = static_cast<unsigned long>(p - text);
        if (buffer != nullptr && size > 1) {
            buffer[0] = ';';
            buffer[1] = 0;
        }
        *length = 1;
        return 0;
    }
    unsigned long n = 0;
    bool tooLong = false;
    char quote = 0;
    char inner = 0;
    for (; *p != 0 && *p != 0x1A; ++p) {
        char c = *p;
        if (quote == 0 && c == '\n')
            break;
        if (c == '"' || c == '\'') {
            if (quote == 0)
                quote = c;
            else if (c == quote && inner == 0)
                quote = 0;
            else if (c != quote)
                inner = inner == 0 ? c : 0;
            else if (c == quote)
                quote = 0, inner = 0;
        }
        if (c == '\r' && p[1] == '\n' && quote == 0)
            continue;
        if (n < size) {
            if (buffer != nullptr)
                buffer[n] = c;
            ++n;
        } else {
            tooLong = true;
        }
    }
    if (*p == '\n')
        ++p;
    *position = static_cast<unsigned long>(p - text);
    if (buffer != nullptr && n < size)
        buffer[n] = 0;
    *length = tooLong ? -2 : static_cast<short>(n);
    return 0;
}

// ---------------------------------------------------------------- file search

KoBosFileFindDesc::~KoBosFileFindDesc()
{
    ramFreeC(names);
}

int KoBosFileFindDesc::getData(char* buffer, unsigned long size)
{
    if (position >= length)
        return 1;
    const char* name = names + position;
    position += std::strlen(name) + 1;
    if (buffer != nullptr && size > 0)
        kostrlcpy(buffer, name, size);
    return 0;
}

namespace {

// What "/bin/ls" kept of its output: 4095 bytes.
const KoSize kFindOutputLimit = 4095;

bool hasGlob(const char* s)
{
    return std::strpbrk(s, "*?[") != nullptr;
}

int compareNames(const void* a, const void* b)
{
    return std::strcoll(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// -1 when dir does not exist.  Fills desc with the names of dir that match glob (every visible entry when
// glob is null), sorted as ls sorts them.  prefixLength is what each output
// line carries before the name, counted against the output limit.
int listMatches(KoBosFileFindDesc* desc, const char* dir, const char* glob, KoSize prefixLength)
{
    DIR* d = opendir(dir);
    if (d == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? -1 : 1;
    char** found = nullptr;
    KoSize count = 0;
    KoSize capacity = 0;
    int rc = 0;
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
            continue;
        if (glob != nullptr ? fnmatch(glob, n, FNM_PERIOD) != 0 : n[0] == '.')
            continue;
        if (count == capacity) {
            KoSize grown = capacity == 0 ? 32 : capacity * 2;
            char** bigger = static_cast<char**>(ramAlloc(grown * sizeof(char*)));
            if (bigger == nullptr) {
                rc = 1;
                break;
            }
            if (count > 0)
                std::memcpy(bigger, found, count * sizeof(char*));
            ramFreeC(found);
            found = bigger;
            capacity = grown;
        }
        KoSize len = std::strlen(n) + 1;
        found[count] = static_cast<char*>(ramAlloc(len));
        if (found[count] == nullptr) {
            rc = 1;
            break;
        }
        std::memcpy(found[count], n, len);
        ++count;
    }
    closedir(d);
    if (rc == 0 && count > 0) {
        std::qsort(found, count, sizeof(char*), compareNames);
        KoSize total = 0;
        KoSize kept = 0;
        for (; kept < count; ++kept) {
            KoSize line = prefixLength + std::strlen(found[kept]) + 1;
            if (total + line > kFindOutputLimit)
                break;
            total += line;
        }
        KoSize bytes = 0;
        for (KoSize i = 0; i < kept; ++i)
            bytes += std::strlen(found[i]) + 1;
        if (bytes > 0) {
            desc->names = static_cast<char*>(ramAlloc(bytes));
            if (desc->names == nullptr) {
                rc = 1;
            } else {
                for (KoSize i = 0; i < kept; ++i) {
                    KoSize len = std::strlen(found[i]) + 1;
                    std::memcpy(desc->names + desc->length, found[i], len);
                    desc->length += len;
                }
            }
        }
    }
    for (KoSize i = 0; i < count; ++i)
        ramFreeC(found[i]);
    ramFreeC(found);
    return rc;
}

} // namespace

int bosFindFiles(KoBosFileFindDesc** cursor, char* pattern, unsigned long size)
{
    if (cursor == nullptr || pattern == nullptr)
        return 1;
    if (*cursor == nullptr) {
        if (bosDebugOn(BOS_DBG_FIND))
            std::printf("bosFindFiles: Search for %s\n", pattern);
        auto* desc = new KoBosFileFindDesc;
        if (desc == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        // The directory part is taken literally; only the last part is a pattern.
        char dir[1024];
        const char* slash = std::strrchr(pattern, '/');
        const char* glob = slash != nullptr ? slash + 1 : pattern;
        if (slash == nullptr) {
            kostrlcpy(dir, ".", sizeof dir);
        } else if (slash == pattern) {
            kostrlcpy(dir, "/", sizeof dir);
        } else {
            KoSize len = static_cast<KoSize>(slash - pattern);
            if (len >= sizeof dir) {
                delete desc;
                return 1;
            }
            std::memcpy(dir, pattern, len);
            dir[len] = 0;
        }
        int rc;
        struct stat st;
        if (*glob == 0 || (!hasGlob(glob) && stat(pattern, &st) == 0 && S_ISDIR(st.st_mode))) {
            // A directory lists its entries, each on a line of its own.
            rc = listMatches(desc, *glob == 0 ? dir : pattern, nullptr, 0);
        } else {
            KoSize prefix = slash != nullptr ? static_cast<KoSize>(glob - pattern) : 0;
            rc = listMatches(desc, dir, glob, prefix);
        }
        // A directory that does not exist holds no match.
        if (rc < 0)
            rc = 0;
        if (rc != 0) {
            delete desc;
            return 1;
        }
        *cursor = desc;
    }
    if ((*cursor)->getData(pattern, size) != 0) {
        if (size > 0)
            pattern[0] = 0;
        delete *cursor;
        *cursor = nullptr;
        return 0;
    }
    if (bosDebugOn(BOS_DBG_FIND))
        std::printf("bosFindFiles: returns fileName=%s\n", pattern);
    return 0;
}

// ---------------------------------------------------------------- line reader

KoFileByLine::~KoFileByLine()
{
    closeFile();
}

int KoFileByLine::openFile(const char* name, unsigned long bufferSize)
{
    closeFile();
    if (name == nullptr || bufferSize == 0)
        return 1;
    char work[1024];
    kostrlcpy(work, name, sizeof work);
    if (bosFileOpen(work, sizeof work, 0, &fd_) != 0)
        return 1;
    buffer_ = static_cast<char*>(ramAlloc(static_cast<KoSize>(bufferSize) + 1));
    if (buffer_ == nullptr) {
        bosFileClose(fd_);
        fd_ = 0;
        return 1;
    }
    bufferSize_ = bufferSize;
    return 0;
}

int KoFileByLine::getNextLine(KoSubString& line)
{
    if (unget_ && haveLast_) {
        unget_ = false;
        line.initialize(reinterpret_cast<unsigned char*>(buffer_ + lastStart_), lastLength_);
        return 0;
    }
    unget_ = false;
    if (buffer_ == nullptr)
        return 1;
    for (;;) {
        const char* from = buffer_ + position_;
        const void* lf = std::memchr(from, '\n', dataLength_ - position_);
        unsigned long take = 0;
        if (lf != nullptr)
            take = static_cast<unsigned long>(static_cast<const char*>(lf) - from) + 1;
        else if (position_ < dataLength_ && (atEnd_ || (position_ == 0 && dataLength_ == bufferSize_)))
            take = dataLength_ - position_;  // the last line, or a piece of a long one
        if (take > 0) {
            lastStart_ = position_;
            lastLength_ = take;
            haveLast_ = true;
            position_ += take;
            line.initialize(reinterpret_cast<unsigned char*>(buffer_ + lastStart_), take);
            return 0;
        }
        if (atEnd_)
            return 1;
        // Keep the incomplete line and fill the rest of the buffer behind it.
        unsigned long keep = dataLength_ - position_;
        if (keep > 0 && position_ > 0)
            std::memmove(buffer_, buffer_ + position_, keep);
        dataLength_ = keep;
        position_ = 0;
        haveLast_ = false;
        unsigned long count = 0;
        if (bosFileRead(fd_, -1, buffer_ + dataLength_, bufferSize_ - dataLength_, &count) != 0)
            return 1;
        if (count == 0)
            atEnd_ = true;
        dataLength_ += count;
        buffer_[dataLength_] = 0;
    }
}

int KoFileByLine::getNextNonBlankLine(KoSubString& line)
{
    for (;;) {
        if (getNextLine(line) != 0)
            return 1;
        const unsigned char* p = line.getData();
        for (KoSize i = 0; i < line.getLength(); ++i)
            if (!std::isspace(p[i]))
                return 0;
    }
}

void KoFileByLine::ungetLine()
{
    if (haveLast_)
        unget_ = true;
}

void KoFileByLine::closeFile()
{
    if (fd_ > 0)
        bosFileClose(fd_);
    fd_ = 0;
    ramFreeC(buffer_);
    buffer_ = nullptr;
    bufferSize_ = dataLength_ = position_ = lastStart_ = lastLength_ = 0;
    atEnd_ = unget_ = haveLast_ = false;
}
