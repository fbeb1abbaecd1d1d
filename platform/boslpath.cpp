// Names and paths: attributes, existence, full paths, name parts, file location.
#include "platform/boslfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/charconv.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "platform/boslfile_int.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"
#include "platform/libmain.h"

using namespace bosl;

namespace {

// Sorts a file by type first, then by whether this process may write to it. Anything that is
// neither a directory nor a regular file, such as a device or a socket, gets one shared answer
// without a look at its permissions.
int attrOf(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return BOS_ATTR_DIRECTORY;
    if (!S_ISREG(st.st_mode))
        return BOS_ATTR_OTHER;
    // One permission class decides: owner, else group, else others. With mode 0464 and the caller
    // as owner, the owner's write bit is clear, so the file is read-only even though its group may
    // write. Testing all three bits together would call it writable.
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
    // The prefix sits between directory and name, so "/opt/x", "../" and "a.so" give
    // "/opt/x/../a.so". The slash is added only where the directory lacks one.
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
    // The list is colon-separated and searched from left to right, and the first hit ends the
    // search. For each entry the directory itself is tried before its parent, so the order of the
    // entries is their priority.
    if (list == nullptr)
        return false;
    const char* p = list;
    while (*p != 0) {
        const char* end = std::strchr(p, ':');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Empty entries, as a doubled colon or an empty variable leaves behind, are skipped, and
        // so are entries too long for the buffer. Without the test an empty entry would turn into
        // the root directory once the slash is added.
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

// Adds the value of an environment variable to the list, which may itself hold several
// colon-separated directories. An unset variable leaves the list as it is. Once *failed is set,
// later calls do nothing, so a caller can chain them and test the flag once at the end.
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

int bosfattr(const char* name)
{
    if (name == nullptr)
        return BOS_ATTR_MISSING;
    // The parent directory is answered without asking the system.
    if (std::strcmp(name, "..") == 0)
        return BOS_ATTR_DIRECTORY;
    struct stat st;
    bosProbeFileCall(BOS_CALL_STAT, name);
    // Only these two errors prove that nothing has that name. Others, such as a directory that may
    // not be searched, leave the question open and give the unknown value. stat follows links, so
    // a link is judged by its target.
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

// Uses the same bit 0 test as tryCandidate and bosLocateFile, so a plain check and a search agree
// on what exists. A null name comes back from bosfattr as missing.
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

// Finds out whether files can be created in the directory part of name by creating one there and
// removing it again. Only the text up to the last slash matters: "/tmp/x" probes "/tmp/". A name
// without a slash gives 0.
int bosftest(const char* name)
{
    if (name == nullptr)
        return 0;
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr)
        return 0;
    char probe[WORK];
    size_t dirLen = static_cast<size_t>(slash - name) + 1;
    // The probe's name has 12 characters and needs one more byte for the terminator.
    if (dirLen + 13 >= WORK)
        return 0;
    std::memcpy(probe, name, dirLen);
    std::strcpy(probe + dirLen, "$$$ko$$$.$ko");
    // O_EXCL makes the call fail if the probe name is already taken, so the unlink below removes
    // only a file made here.
    int fd = open(probe, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    close(fd);
    unlink(probe);
    return 1;
}

// Makes a relative path absolute in place by putting the working directory before it. Parts such
// as ".." stay as they are. When the working directory cannot be read, the path is left unchanged,
// and the result is 0 in that case too.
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

// Builds a full path from a name, a directory for names without a slash, and an extension for
// names without a dot. With "/data", "report. " and "txt", the blank and then the dot are trimmed,
// and directory and extension are added, giving "/data/report.txt".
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
    // Trailing blanks must be gone before this test, or the dot would not be last. A single final
    // dot is dropped, but a name ending in ".." keeps both, since there it can mean the parent
    // directory.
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
    // The dot is looked for in the last part alone. In "/etc/x.d/report" the dot belongs to a
    // directory, so the extension is still added.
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
    // Null arguments convert to empty strings. Directory and extension are then passed on as null
    // again, while a null name goes on as an empty one.
    if (koGetUTF8StrFromUTF16Str(dir, d, WORK) < 0 || koGetUTF8StrFromUTF16Str(name, n, WORK) < 0 ||
        koGetUTF8StrFromUTF16Str(defaultExt, e, WORK) < 0)
        return 1;
    char result[WORK + 1];
    bospath(result, sizeof result, dir ? d : nullptr, n, defaultExt ? e : nullptr);
    return koGetUTF16StrFromUTF8Str(result, -1, out, outSize) < 0 ? 1 : 0;
}

// Splits path in place: it keeps the directory with its final slash, while name and extension go
// to the two buffers. The split is at the first dot, so "/a/b/c.tar.gz" leaves "/a/b/", "c" and
// "tar.gz". Without a slash, path ends up empty.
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
    // A name above 128 bytes is cut to 128. Only with complain set is that posted and returned as
    // 1. The message needs the whole file part, so it must be posted before path is cut below.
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
    // The split only shortens path, so its old length plus the terminator is room enough for
    // writing it back.
    if (path != nullptr && koGetUTF16StrFromUTF8Str(p, -1, path, koWideLength(path) + 1) < 0)
        rc = 1;
    if (nameOut != nullptr && koGetUTF16StrFromUTF8Str(n, -1, nameOut, nameSize) < 0)
        rc = 1;
    if (extOut != nullptr && koGetUTF16StrFromUTF8Str(e, -1, extOut, extSize) < 0)
        rc = 1;
    return rc;
}

// Returns a new list with dir and a colon at the end, and frees the old one, so callers must go on
// with the returned pointer. A null list starts a new one; a null dir changes nothing.
char* appendPath(char* list, const char* dir)
{
    if (dir == nullptr)
        return list;
    size_t listLen = list ? std::strlen(list) : 0;
    size_t dirLen = std::strlen(dir);
    // The two extra bytes are the colon and the terminator: "/a:" and "/b" need 3 + 2 + 2 = 7
    // bytes for "/a:/b:".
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

// Tries the name as given, then the directories chosen by flags, then a fixed fallback list.
// Returns 0 when found and 1 otherwise, also when memory runs out. out may be null if only the
// answer matters.
int bosLocateFile(char* out, unsigned long outSize, const char* name, unsigned short flags)
{
    if (out != nullptr && outSize > 0)
        out[0] = 0;
    if (name == nullptr || *name == 0)
        return 1;
    char found[WORK];
    bool library = (flags & (BOS_LOCATE_KO | BOS_LOCATE_LIBPATH | BOS_LOCATE_INSTALL)) != 0;
    bool bare = std::strchr(name, '/') == nullptr;
    // For library searches, searchList passes over relative entries, so a "." in an environment
    // variable has no effect.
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
    // The order of the following blocks is the search priority, because each one appends at the
    // end.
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

    // The second round does not depend on the library flags; only PATH still has to be asked for.
    // The first list is already freed, so a new one starts from null.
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
