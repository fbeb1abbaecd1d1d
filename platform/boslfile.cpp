// File I/O: opening by flag bits, temporary files, reading, writing, sizes.
#include "platform/boslfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/ustring.h>

#include "core/charconv.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "platform/boslfile_int.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"
#include "platform/kovm.h"

using namespace bosl;

namespace {

// Puts the POSIX file calls behind functions that mostly return 0 or 1 and post a message built
// from errno. bosFileOpen is the centre: its flags choose a new temporary file, a profile name
// resolved through the environment, a created file or an existing one, and it may write the final
// path back into the caller's name buffer. Its descriptors are above 0, as 0 stands for no file.
// The overloads taking UTF-16 names convert into a fixed work buffer and mostly hand over to the
// narrow versions. The probe held here is the one piece of shared state; it is told of certain
// stat and open calls before they are made.
std::atomic<BosFileProbe> gProbe{nullptr};

BosFileStamp stampOf(const struct stat& st)
{
    BosFileStamp s;
    // Times become one count of nanoseconds: 2 s and 5 ns give 2000000005. Inode and device tell a
    // replaced file from an edited one even when times and size agree.
    s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.device = static_cast<std::uint64_t>(st.st_dev);
    return s;
}

// Sets a non-blocking POSIX record lock on byte 1.
bool lockByteOne(int fd, short type)
{
    // The locked byte need not exist in the file. Such locks belong to the process, and closing
    // any descriptor of the same file releases them.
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
    // A failed open (-1) passes through unchanged.
    if (fd != 0)
        return fd;
    // Asks for the lowest free number from 1 up; the original at 0 is closed whether or not that
    // succeeds.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

const char* tempDirectory()
{
    // An empty variable counts as unset. The result belongs to the environment or is a literal, so
    // it is not freed.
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
    // Only a name that is already taken leads to another attempt; any other failure ends the loop
    // at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[10];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        char suffix[11];
        // The size of the alphabet includes its ending zero, hence the minus 1, leaving 62
        // characters. A random byte of 200 gives 200 % 62 = 14, the letter o.
        for (int i = 0; i < 10; ++i)
            suffix[i] = alphabet[random[i] % (sizeof alphabet - 1)];
        suffix[10] = 0;
        int n = std::snprintf(path, WORK, "%s%sko%s", dir, endsWithSlash(dir) ? "" : "/", suffix);
        // snprintf returns the length it wanted, so a value of WORK or more means the path was cut
        // and must not be opened.
        if (n < 0 || n >= static_cast<int>(WORK)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // O_EXCL makes the call fail if the name exists, even as a link, so the file is certain to
        // be new.
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return keepAboveZero(fd);
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// 0 when path names a regular file, otherwise the errno that says why not.
int regularFile(const char* path)
{
    struct stat st;
    bosProbeFileCall(BOS_CALL_STAT, path);
    errno = 0;
    if (stat(path, &st) != 0)
        return errno != 0 ? errno : ENOENT;
    // A directory or device is reported as ENOENT, the same as a missing file.
    return S_ISREG(st.st_mode) ? 0 : ENOENT;
}

bool equalsCi(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

// Profile-name rules; 0 on success, otherwise the errno of the failure.
int resolveProfileName(const char* name, char* out, bool* relativeToHome)
{
    // The path under HOME is worked out first because most of the rules below fall back on it.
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

    // The two ODBC names must lead to a regular file. The order is the first variable, the second
    // variable, the path under HOME, and last the folder in ODBCSYSINI.
    if (mustExist) {
        const bool inst = std::strcmp(first, "ODBCINST") == 0;
        const char* value = std::getenv(first);
        if (value == nullptr)
            value = std::getenv(second);
        // unixODBC's ODBCINSTINI is a file name inside ODBCSYSINI unless it is a full path.
        const bool instName = inst && value != nullptr && value[0] != '/' && std::getenv(first) == nullptr;
        // A bare file name in ODBCINSTINI is held back for the folder step. With
        // ODBCINSTINI=my.ini and ODBCSYSINI=/etc, the file under HOME is tried first and then
        // /etc/my.ini.
        copyBounded(out, WORK, value != nullptr && !instName ? value : homePath);
        *relativeToHome = value == nullptr || instName;
        int err = regularFile(out);
        if (err == 0)
            return 0;
        // Then unixODBC's folder of the system files, as it names them.
        const char* sys = std::getenv("ODBCSYSINI");
        if (sys != nullptr && *sys != 0) {
            char sysPath[WORK];
            joinPath(sysPath, sys, instName ? value : (inst ? "odbcinst.ini" : "odbc.ini"));
            if (regularFile(sysPath) == 0) {
                copyBounded(out, WORK, sysPath);
                *relativeToHome = false;
                return 0;
            }
        }
        // The error is that of the first candidate, whose path is still in out.
        return err;
    }

    // A full path (also what a reload passes) is taken as it stands.
    if (name[0] == '/') {
        copyBounded(out, WORK, name);
        return 0;
    }
    const char* fallback = std::strcmp(name, ".kolib.ini") == 0 ? "KOLIB_INI" : "KO_SYSTEM_INI";
    const char* value = std::getenv(fallback);
    // A file under HOME wins over the variable. With neither present the HOME path is still
    // returned, so the later open decides what a missing file means.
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
    // O_CREAT is added only when the file is absent, so an existing one is opened as it is.
    if ((flags & BOS_OPEN_CREATE_IF_ABSENT) && !bosexist(path))
        access |= O_CREAT;
    if (flags & BOS_OPEN_APPEND)
        access |= O_APPEND;
    errno = 0;
    // The caller wants only the resolved name: success is reported with descriptor 0 and nothing
    // is opened.
    if (flags & BOS_OPEN_RESOLVE_ONLY) {
        *fd = 0;
        return 0;
    }
    bosProbeFileCall(BOS_CALL_OPEN, path);
    int d = open(path, access | O_CLOEXEC, 0666);
    if (d < 0)
        return 1;
    d = keepAboveZero(d);
    if (d < 0)
        return 1;
    short lock = 0;
    // A write lock needs a descriptor open for writing, so without BOS_OPEN_RDWR the write-lock
    // flag has no effect and the shared-lock flags decide.
    if ((flags & BOS_OPEN_RDWR) && (flags & BOS_OPEN_WRITE_LOCK))
        lock = F_WRLCK;
    else if ((flags & BOS_OPEN_SHARED_LOCK) && !(flags & BOS_OPEN_NO_SHARED_LOCK))
        lock = F_RDLCK;
    // Here a lock held by another process fails the open, unlike the temporary and create paths,
    // which ignore the lock's result.
    if (lock != 0 && !lockByteOne(d, lock)) {
        // close may change errno, and the caller builds its message from it.
        int saved = errno;
        close(d);
        errno = saved;
        return 1;
    }
    *fd = d;
    return 0;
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
    // name is output only in this mode; it receives the path of the new file, which the caller
    // must delete.
    if (flags & BOS_OPEN_TEMP) {
        int d = createTempFile(work);
        if (d < 0) {
            int saved = errno;
            if (!bosHasErrorList())
                return 1;
            // A missing or unwritable folder is named as the folder, with the
            // variables that choose it.
            if (saved == ENOENT || saved == ENOTDIR)
                bosPostArg(KO_MSG_TEMP_DIR_MISSING, tempDirectory());
            else if (saved == EACCES || saved == EPERM || saved == EROFS)
                bosPostArg(KO_MSG_TEMP_DIR_UNWRITABLE, tempDirectory());
            else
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
        // The length check above guarantees that the path and its ending zero fit.
        std::strcpy(name, work);
        lockByteOne(d, F_RDLCK);
        *fd = d;
        return 0;
    }

    bool fromHome = (flags & BOS_OPEN_HOME) != 0;
    bool rewrite = fromHome;
    // Profile rules take precedence over the HOME flag when both are set.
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
    // The caller's buffer now carries the path that is really used, so name must be writable and
    // nameSize must be its true size.
    if (rewrite)
        copyBounded(name, nameSize, work);

    int err = 0;
    // Creating always opens for reading and writing. An existing file keeps its content unless the
    // truncate flag is set, and fails the call if the exclusive flag is.
    if (flags & BOS_OPEN_CREATE) {
        int access = O_RDWR | O_CREAT | O_CLOEXEC;
        if (flags & BOS_OPEN_EXCLUSIVE)
            access |= O_EXCL;
        if (flags & BOS_OPEN_TRUNCATE)
            access |= O_TRUNC;
        errno = 0;
        bosProbeFileCall(BOS_CALL_OPEN, work);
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
        // The search starts only after the direct open has failed. If a file is found but cannot
        // be opened, its error replaces the first one.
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
    // Passed on so that the narrow version posts the message about a null name.
    if (name == nullptr)
        return bosFileOpen(static_cast<char*>(nullptr), 0, flags, fd);
    char work[WORK];
    if (koGetUTF8StrFromUTF16Str(name, work, WORK) < 0)
        return 1;
    if (bosFileOpen(work, WORK, flags, fd) != 0)
        return 1;
    // For these flags the name is converted back, so that the caller sees the path the narrow
    // version stored.
    if (flags & (BOS_OPEN_TEMP | 0x80 | BOS_OPEN_PROFILE)) {
        if (koGetUTF16StrFromUTF8Str(work, -1, name, nameSize) < 0)
            return 1;
    }
    return 0;
}

int bosOpenTempStore(char* name, unsigned long nameSize, int* fd)
{
    // An empty name asks for a new temporary file and receives its path; any other name is opened
    // as an existing file for reading and writing.
    const unsigned flags = name != nullptr && name[0] == 0 ? BOS_OPEN_RDWR | BOS_OPEN_TEMP : BOS_OPEN_RDWR;
    if (bosFileOpen(name, nameSize, flags, fd) != 0) {
        *fd = 0;
        return 1;
    }
    return 0;
}

int bosOpenTempStore(char** name, unsigned long nameSize, int* fd)
{
    // A name that is already set is reused with its buffer, which must hold nameSize bytes.
    if (*name != nullptr)
        return bosOpenTempStore(*name, nameSize, fd);
    char* fresh = static_cast<char*>(ramAlloc(nameSize));
    if (fresh == nullptr)
        return 1;
    // The empty string is what makes the other overload create a file. On success the buffer
    // passes to the caller, to be freed with ramFreeC; on failure *name stays null.
    fresh[0] = 0;
    if (bosOpenTempStore(fresh, nameSize, fd) != 0) {
        ramFreeC(fresh);
        return 1;
    }
    *name = fresh;
    return 0;
}

int bosOpenPrivate(const char* path, int openFlags, int* fd, bool devicesToo)
{
    *fd = -1;
    if (path == nullptr) {
        bosPostText(KO_MSG_NULL_FILE_NAME, "The file name is null");
        return 1;
    }
    // Cut only after the checks, so that a planted link never loses its target's data;
    // O_NONBLOCK keeps a planted FIFO from holding the open.
    const bool cut = (openFlags & O_TRUNC) != 0;
    // Only these bits of openFlags get through: O_TRUNC is held back for the cut after the checks,
    // and O_NOFOLLOW makes a link as the last path component fail.
    const int access = (openFlags & (O_WRONLY | O_RDWR | O_APPEND | O_EXCL)) | O_CREAT | O_NOFOLLOW |
                       O_NONBLOCK | O_CLOEXEC | O_LARGEFILE;
    errno = 0;
    int d = open(path, access, 0600);
    int err = d < 0 ? errno : 0;
    if (d >= 0) {
        // The checks use the open descriptor and not the path, so they describe the very file that
        // will be written. It must be a regular file of the effective user with a single link, and
        // its mode is brought to 0600.
        struct stat st;
        if (fstat(d, &st) != 0)
            err = errno;
        else if (devicesToo && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
            ;  // a device is written as it is
        else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
            err = EPERM;
        else if ((st.st_mode & 07777) != 0600 && fchmod(d, 0600) != 0)
            err = errno;
        else if (cut && ftruncate(d, 0) != 0)
            err = errno;
        // The non-blocking mode served only the open; later writes are to wait as usual.
        if (err == 0 && fcntl(d, F_SETFL, fcntl(d, F_GETFL) & ~O_NONBLOCK) != 0)
            err = errno;
        if (err != 0)
            close(d);
    }
    if (err != 0) {
        bosMapError(static_cast<unsigned>(err), path);
        // Set again because posting the message may have changed it, so callers can still test
        // errno.
        errno = err;
        return 1;
    }
    *fd = d;
    return 0;
}

int bosFileClose(int fd)
{
    // 0 and negative values count as already closed, so callers may close without testing first.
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
    // A negative offset skips the seek and reads from the current position.
    if (offset >= 0 && bosFileSeek(fd, offset, SEEK_SET) < 0) {
        bosMapError(static_cast<unsigned>(errno), static_cast<const char*>(nullptr));
        return 1;
    }
    // One read call only: the count can be below size, and at the end of the file it is 0 with a
    // successful return. Callers that need every byte compare the count, as BlkTmpFile::readFile
    // does.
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
    // A negative absolute offset moves nothing and returns the current position.
    if (offset < 0 && whence == SEEK_SET)
        return lseek(fd, 0, SEEK_CUR);
    return lseek(fd, static_cast<off_t>(offset), whence);
}

int bosFileWrite(int fd, std::int64_t offset, const void* data, unsigned long length)
{
    // An offset of -1 writes at the current position.
    if (offset != -1)
        bosFileSeek(fd, offset, SEEK_SET);
    // A short write goes on with the rest: the write that cannot go on says
    // why (a full device, a file-size limit).
    const char* p = static_cast<const char*>(data);
    unsigned long left = length;
    // The loop runs at least once, so a length of 0 still calls write; a result of 0 then ends in
    // the nothing-written message and a return of 1.
    do {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            bosMapError(static_cast<unsigned>(errno), static_cast<const char*>(nullptr));
            return 1;
        }
        if (n == 0) {
            bosPostArg(KO_MSG_NOTHING_WRITTEN, "");
            return 1;
        }
        // If 6 of 10 bytes went out, the next pass writes the remaining 4 from p + 6.
        p += n;
        left -= static_cast<unsigned long>(n);
    } while (left > 0);
    return 0;
}

int bosFileWrite(int fd, std::int64_t offset, const KoWChar* text, unsigned long length, int toUtf8)
{
    // Without conversion length is handed on as a count of bytes; with conversion it counts UTF-16
    // units.
    if (!toUtf8)
        return bosFileWrite(fd, offset, static_cast<const void*>(text), length);
    if (length == 0)
        return bosFileWrite(fd, offset, static_cast<const void*>(text), 0);
    // A UTF-16 unit takes at most 3 bytes in UTF-8, so 4 per unit always suffice: 3 units get 12
    // bytes.
    char* buffer = static_cast<char*>(ramAlloc(static_cast<KoSize>(length) * 4));
    if (buffer == nullptr)
        return 1;
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = 0;
    u_strToUTF8(buffer, static_cast<int32_t>(length * 4), &bytes, reinterpret_cast<const UChar*>(text),
                static_cast<int32_t>(length), &status);
    int rc;
    // Text that is not valid UTF-16, such as a lone surrogate, fails here before any byte is
    // written.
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
    // A length beyond the end extends the file with zeros. The file position does not move, so a
    // later write needs its own offset.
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
    // This overload sets the size, while the one taking a name reports it. Neither posts a message
    // on failure.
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
    if (name != nullptr)
        bosProbeFileCall(BOS_CALL_STAT, name);
    if (name == nullptr || stat(name, &st) != 0)
        return 1;
    // The modification time is narrowed to whole seconds in an unsigned.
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

int bosFileStamp(const char* name, BosFileStamp* stamp)
{
    struct stat st;
    if (name == nullptr)
        return 1;
    bosProbeFileCall(BOS_CALL_STAT, name);
    if (stat(name, &st) != 0)
        return 1;
    *stamp = stampOf(st);
    return 0;
}

int bosFileStamp(int fd, BosFileStamp* stamp)
{
    struct stat st;
    // Describes the open file itself, even if its path has since been removed or given to another
    // file; comparing it with the stamp of the path shows such a change.
    if (fstat(fd, &st) != 0)
        return 1;
    *stamp = stampOf(st);
    return 0;
}

void bosSetFileProbe(BosFileProbe probe)
{
    // A null probe turns the reporting off.
    gProbe.store(probe);
}

void bosProbeFileCall(BosFileCall call, const char* path)
{
    // The pointer is loaded once and kept, so a change by another thread between the test and the
    // call cannot make it null. The relaxed load gives no ordering for data the probe uses.
    if (BosFileProbe probe = gProbe.load(std::memory_order_relaxed))
        probe(call, path);
}

int bosFileDelete(const char* name)
{
    // A file that is already gone counts as deleted. errno is looked at only after unlink has
    // failed.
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
