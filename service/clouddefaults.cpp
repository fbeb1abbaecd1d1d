/*
 * Keeps a properties file in memory as a linked list of key and value pairs and can write it back.
 * A path must be set first, since reading and flushing both fail without one. Reading parses the
 * file byte by byte and hands each pair to store(), where pairs from addEntry() arrive too once
 * they are vetted; the sorted list built there serves both the lookups and the writer. Added pairs
 * stay in memory until flushChanges() writes the whole list to a side file and renames it into
 * place. Methods report failure by return code, often with a message in errorText_.
 */
#include "service/clouddefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/ramgbvar.h"

namespace {

// The first line of every file the writer makes.
const char kHeader[] = "# Updated ";

// Both tests take an int so that the negative end and error codes of nextChar() can be passed in;
// those count as neither.
bool isWhite(int c) { return c == '\t' || c == '\f' || c == ' '; }
bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

// Copies exactly length bytes and adds the terminator, so the source needs none: the item buffers
// of read() have none. Null when the allocation fails; the copy is given back with ramFreeC.
char* copyBytes(const char* text, KoSize length)
{
    char* copy = static_cast<char*>(ramAlloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length != 0)
        std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Closes the stream when the enclosing function returns. fclose closes the descriptor beneath it
// too, which is what ends the lock flushChanges() holds.
struct FileCloser {
    ~FileCloser()
    {
        if (file != nullptr)
            std::fclose(file);
    }
    std::FILE* file;
};

} // namespace

// Keeps the pointer, not a copy: the string must still be there when setDefaultFileName() runs.
FileMgr::FileMgr(const char* programName, int nameAsGiven) : programName_(programName), nameAsGiven_(nameAsGiven)
{
}

// The list owns its entries and their texts. The next pointer is fetched first because the entry
// cannot be read once it is deleted.
FileMgr::~FileMgr()
{
    ramFreeC(path_);
    while (entries_ != nullptr) {
        KeyValue* next = entries_->next;
        ramFreeC(entries_->key);
        ramFreeC(entries_->value);
        delete entries_;
        entries_ = next;
    }
}

// Joins up to three parts, a null second or third counting as empty. The text is cut to the size
// of errorText_ when a path is long.
void FileMgr::setError(const char* a, const char* b, const char* c)
{
    std::snprintf(errorText_, sizeof errorText_, "%s%s%s", a, b != nullptr ? b : "", c != nullptr ? c : "");
}

// The copy is made before the old path is freed, so a failed allocation leaves the former path in
// use.
int FileMgr::setFileName(const char* name)
{
    char* copy = copyBytes(name, std::strlen(name));
    if (copy == nullptr) {
        setError("Out of memory");
        return 1;
    }
    ramFreeC(path_);
    path_ = copy;
    return 0;
}

// The list is in ascending strcmp order, so the search stops at the first greater key. A hit
// returns 1 and the entry; a miss returns 0 and the entry to insert behind, or null for the head.
// With keys "a" and "c", looking for "b" gives the entry of "a", and looking for "A" gives null.
int FileMgr::locateEntry(const char* key, KeyValue** entry) const
{
    KeyValue* before = nullptr;
    for (KeyValue* e = entries_; e != nullptr; e = e->next) {
        const int order = std::strcmp(e->key, key);
        if (order == 0) {
            *entry = e;
            return 1;
        }
        if (order > 0)
            break;
        before = e;
    }
    *entry = before;
    return 0;
}

const char* FileMgr::getValue(const char* key) const
{
    KeyValue* entry = nullptr;
    return locateEntry(key, &entry) ? entry->value : nullptr;
}

// Replaces the value of a key already present, or links a new entry where locateEntry() points,
// which keeps the list sorted. With keepExisting a present key leaves the list untouched and
// returns 1 without setting a message, unlike the 1 for lack of memory.
int FileMgr::store(const char* key, KoSize keyLength, const char* value, KoSize valueLength, bool keepExisting)
{
    char* keyCopy = copyBytes(key, keyLength);
    char* valueCopy = copyBytes(value, valueLength);
    if (keyCopy == nullptr || valueCopy == nullptr) {
        ramFreeC(keyCopy);
        ramFreeC(valueCopy);
        setError("Out of memory");
        return 1;
    }
    KeyValue* at = nullptr;
    if (locateEntry(keyCopy, &at)) {
        ramFreeC(keyCopy);
        if (keepExisting) {
            ramFreeC(valueCopy);
            return 1;
        }
        ramFreeC(at->value);
        at->value = valueCopy;
        return 0;
    }
    KeyValue* entry = new (std::nothrow) KeyValue;
    if (entry == nullptr) {
        ramFreeC(keyCopy);
        ramFreeC(valueCopy);
        ramAddMemoryError();
        setError("Out of memory");
        return 1;
    }
    entry->key = keyCopy;
    entry->value = valueCopy;
    if (at == nullptr) {
        entry->next = entries_;
        entries_ = entry;
    } else {
        entry->next = at->next;
        at->next = entry;
    }
    return 0;
}

int FileMgr::nextChar(std::FILE* file, bool* escaped)
{
    *escaped = false;
    int c = std::fgetc(file);
    if (c == EOF)
        return std::ferror(file) ? -2 : -1;
    if (c != '\\')
        return c;
    c = std::fgetc(file);
    if (c == EOF)
        return std::ferror(file) ? -2 : -1;
    if (c != 'u') {
        *escaped = true;
        return c;
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = std::fgetc(file);
        if (d == EOF)
            return std::ferror(file) ? -2 : -1;
        unsigned digit;
        if (d >= '0' && d <= '9')
            digit = static_cast<unsigned>(d - '0');
        else if (d >= 'a' && d <= 'f')
            digit = static_cast<unsigned>(d - 'a' + 10);
        else
            digit = static_cast<unsigned>(d - 'A' + 10);
        value = value * 16 + digit;
    }
    return static_cast<int>(value & 0xffu);
}

// Collects one key or value, beginning with the byte the caller has already read. The result is
// not terminated; length tells its size. ender receives the byte that closed the item, or -1 or -2
// from nextChar(), and the caller goes on from there because that byte is already consumed.
// Returns 1 only for an item that is too long.
int FileMgr::readItem(std::FILE* file, int first, bool keyMode, char* out, KoSize* length, int* ender,
                      bool* enderEscaped)
{
    KoSize n = 0;
    out[n++] = static_cast<char>(first);
    bool afterEscapedCr = false;
    for (;;) {
        bool escaped = false;
        const int c = nextChar(file, &escaped);
        *enderEscaped = escaped;
        if (c < 0) {
            *ender = c;
            break;
        }
        // Only an unescaped separator ends a key, so a\=b is read as the key "a=b". In a value
        // these bytes are ordinary text.
        if (!escaped && keyMode && (isWhite(c) || c == ':' || c == '=')) {
            *ender = c;
            break;
        }
        // An escaped CR LF pair is one line break, but only its CR carries the backslash. Without
        // this test the LF would end the item in the middle of a continued line.
        if (!escaped && c == '\n' && afterEscapedCr) {
            afterEscapedCr = false;
            continue;
        }
        afterEscapedCr = false;
        if (!escaped && isLineEnd(c)) {
            *ender = c;
            break;
        }
        if (escaped && isLineEnd(c)) {
            // A continued line: the break itself is dropped.
            afterEscapedCr = c == '\r';
            continue;
        }
        // The limit is tested only when a further byte is to be added, so an item of exactly
        // kMaxItem bytes passes.
        if (n >= kMaxItem) {
            *length = n;
            return 1;
        }
        out[n++] = static_cast<char>(c);
    }
    *length = n;
    return 0;
}

// Merges the file into the list without emptying it first: a key that has left the file stays in
// memory, and pairs stored before an error stay as well.
int FileMgr::read()
{
    if (path_ == nullptr) {
        setError("Unable to open ", "");
        return 1;
    }
    FileCloser closer{std::fopen(path_, "r")};
    if (closer.file == nullptr) {
        setError("Unable to open ", path_);
        return 1;
    }
    // The time is taken from the open descriptor, so it belongs to the file being read even if the
    // path is renamed meanwhile. Taking it before parsing lets haveValuesChanged() notice a write
    // that comes during the parse.
    struct stat status;
    if (fstat(fileno(closer.file), &status) != 0) {
        setError("Unable to stat ", path_);
        return 1;
    }
    modified_ = status.st_mtim.tv_sec;
    modifiedNanos_ = status.st_mtim.tv_nsec;
    char* key = static_cast<char*>(ramAlloc(kMaxItem + 1));
    char* value = static_cast<char*>(ramAlloc(kMaxItem + 1));
    struct Freer {
        ~Freer()
        {
            ramFreeC(a);
            ramFreeC(b);
        }
        char* a;
        char* b;
    } freer{key, value};
    if (key == nullptr || value == nullptr) {
        setError("Out of memory");
        return 1;
    }
    unsigned long line = 1;
    bool afterCr = false;
    char number[32];
    auto readError = [&]() {
        char code[32];
        std::snprintf(code, sizeof code, "%d", std::ferror(closer.file));
        std::snprintf(errorText_, sizeof errorText_, "Unable to read %s : %s", path_, code);
        return 1;
    };
    auto lineError = [&](const char* before, const char* after) {
        std::snprintf(number, sizeof number, "%lu", line);
        setError(before, number, after);
        return 1;
    };
    // Counts CR, LF and CR LF as one line end each. For CR LF the CR raises line and sets afterCr;
    // the LF that follows then only clears it.
    auto countLine = [&](int ender) {
        if (!(ender == '\n' && afterCr))
            ++line;
        afterCr = ender == '\r';
    };
    for (;;) {
        bool escaped = false;
        int c;
        do {
            c = nextChar(closer.file, &escaped);
        } while (c >= 0 && isWhite(c));
        if (c == -1)
            return 0;
        if (c == -2)
            return readError();
        if (isLineEnd(c)) {
            countLine(c);
            continue;
        }
        // Other text has come since the last CR, so an LF after it ends a line of its own and must
        // be counted.
        afterCr = false;
        // The escaped flag is ignored here, so a backslash before the line end does not continue a
        // comment.
        if (c == '#' || c == '!') {
            do {
                c = nextChar(closer.file, &escaped);
            } while (c >= 0 && !isLineEnd(c));
            if (c == -1)
                return 0;
            if (c == -2)
                return readError();
            countLine(c);
            continue;
        }
        const unsigned long entryLine = line;
        KoSize keyLength = 0;
        int ender = 0;
        bool enderEscaped = false;
        if (readItem(closer.file, c, true, key, &keyLength, &ender, &enderEscaped) != 0)
            return lineError("Key on line ", " is too long");
        // The file may not end inside a key, though it may end inside a value, whose last line
        // needs no line end.
        if (ender == -1)
            return lineError("Error on line ", nullptr);
        if (ender == -2)
            return readError();
        KoSize valueLength = 0;
        int valueEnder = ender;
        if (isLineEnd(ender)) {
            // A key alone on its line: empty value.
        } else {
            // White space around one "=" or ":" belongs to the separator. In "a = b" the key ends
            // at the space, the "=" is then skipped with the space after it, and the value is "b".
            // In "a==b" the first "=" has already ended the key, so the value is "=b".
            do {
                c = nextChar(closer.file, &escaped);
            } while (c >= 0 && isWhite(c));
            if (isWhite(ender) && c >= 0 && !escaped && (c == '=' || c == ':')) {
                do {
                    c = nextChar(closer.file, &escaped);
                } while (c >= 0 && isWhite(c));
            }
            // A line end after the separator gives an empty value, but the end of the file there
            // is an error.
            if (c == -1)
                return lineError("Error on line ", nullptr);
            if (c == -2)
                return readError();
            if (isLineEnd(c)) {
                valueEnder = c;
            } else if (readItem(closer.file, c, false, value, &valueLength, &valueEnder, &enderEscaped) != 0) {
                line = entryLine;
                return lineError("Value on line ", " is too long");
            } else if (valueEnder == -2) {
                return readError();
            }
        }
        if (store(key, keyLength, value, valueLength) != 0)
            return 1;
        if (valueEnder == -1)
            return 0;
        countLine(valueEnder);
    }
}

// The writer half.

int FileMgr::setDefaultFileName()
{
    static const char kName[] = "DeDazezud.properties";
    // With nameAsGiven_ set, the program name is itself the path of the file. Otherwise the
    // program is located first and the file is sought relative to its folder.
    if (nameAsGiven_ != 0)
        return programName_ != nullptr ? setFileName(programName_) : (setError("Unable to open "), 1);
    const char* program = programName_ != nullptr ? programName_ : "";
    char located[4096];
    if (program[0] == '/') {
        std::snprintf(located, sizeof located, "%s", program);
    } else if (program[0] == '.') {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr)
            here[0] = 0;
        // A path too long to join stays as given rather than cut short.
        if (std::snprintf(located, sizeof located, "%s/%s", here, program) >= static_cast<int>(sizeof located))
            std::snprintf(located, sizeof located, "%s", program);
    } else {
        // A bare name is looked up in the PATH folders in order, and the first existing match
        // wins. Without a match the name stays bare.
        std::snprintf(located, sizeof located, "%s", program);
        const char* path = std::getenv("PATH");
        while (path != nullptr && *path != 0) {
            const char* end = std::strchr(path, ':');
            const int length = static_cast<int>(end != nullptr ? end - path : std::strlen(path));
            char candidate[4096];
            std::snprintf(candidate, sizeof candidate, "%.*s/%s", length, path, program);
            if (access(candidate, F_OK) == 0) {
                std::snprintf(located, sizeof located, "%s", candidate);
                break;
            }
            path = end != nullptr ? end + 1 : nullptr;
        }
    }
    // Keeps the folder with its slash and goes up two levels: /opt/a/bin/tool gives the 11 bytes
    // /opt/a/bin/ and, after ../../, a file in /opt. A name without a slash gives a path relative
    // to the working directory.
    const char* slash = std::strrchr(located, '/');
    const KoSize folder = slash != nullptr ? static_cast<KoSize>(slash - located) + 1 : 0;
    char path[4096 + sizeof kName + 8];
    std::snprintf(path, sizeof path, "%.*s%s%s", static_cast<int>(folder), located, folder <= 4085 ? "../../" : "",
                  kName);
    return setFileName(path);
}

// Changes the list in memory only; flushChanges() brings it to the file.
int FileMgr::addEntry(const char* key, const char* value, int keepExisting)
{
    // What the reader could not give back as it was is refused here, not
    // lost at the next read: it skips white space before a key and before
    // a value (escaped or not), takes "#" and "!" at a line's start for a
    // comment, drops an escaped line end, and stops at 4094 characters.
    const KoSize keyLength = std::strlen(key);
    const KoSize valueLength = std::strlen(value);
    const char* why = nullptr;
    if (keyLength == 0)
        why = "An empty key cannot be written";
    else if (keyLength > kMaxItem || valueLength > kMaxItem)
        why = "An entry longer than the reader takes cannot be written: ";
    else if (isWhite(static_cast<unsigned char>(key[0])) || key[0] == '#' || key[0] == '!')
        why = "A key that begins with white space, \"#\" or \"!\" cannot be written: ";
    else if (valueLength > 0 && isWhite(static_cast<unsigned char>(value[0])))
        why = "A value that begins with white space cannot be written: ";
    else if (std::strpbrk(key, "\r\n") != nullptr || std::strpbrk(value, "\r\n") != nullptr)
        why = "A line break cannot be written: ";
    if (why != nullptr) {
        std::snprintf(errorText_, sizeof errorText_, "%s%.200s", why, key);
        return 1;
    }
    return store(key, keyLength, value, valueLength, keepExisting != 0);
}

int FileMgr::deleteEntry(const char*, int) { return 1; }

int FileMgr::writeItem(std::FILE* file, const char* text, bool keyMode)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const unsigned char c = *p;
        int rc;
        if (c > 127) {
            rc = std::fprintf(file, "\\u%04X", c);
        } else {
            const bool escape = c == ':' || c == '\\' ||
                                (keyMode && (c == '\t' || c == '\f' || c == ' ' || c == '='));
            rc = (escape && std::fputc('\\', file) == EOF) || std::fputc(c, file) == EOF ? -1 : 1;
        }
        if (rc < 0)
            return 1;
    }
    return 0;
}

// Writes path.new in full, moves the present file to path.old, renames path.new to the path and
// then removes path.old. modified_ is not updated here, so haveValuesChanged() can report this
// object's own flush as a change.
int FileMgr::flushChanges()
{
    if (path_ == nullptr) {
        setError("Unable to open ");
        return 1;
    }
    const KoSize length = std::strlen(path_);
    char* fresh = static_cast<char*>(ramAlloc(length + 5));
    char* old = static_cast<char*>(ramAlloc(length + 5));
    struct Freer {
        ~Freer()
        {
            ramFreeC(a);
            ramFreeC(b);
        }
        char* a;
        char* b;
    } freer{fresh, old};
    if (fresh == nullptr || old == nullptr) {
        setError("Out of memory");
        return 1;
    }
    std::snprintf(fresh, length + 5, "%s.new", path_);
    std::snprintf(old, length + 5, "%s.old", path_);
    struct stat status;
    // The file keeps the mode it has; a new one is private.
    mode_t mode = 0600;
    // lstat looks at the path itself, so a symbolic link there is no regular file: the new file
    // gets 0600, not the mode of the link's target.
    const bool exists = lstat(path_, &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        setError(path_, " is a directory");
        return 1;
    }
    if (exists && S_ISREG(status.st_mode))
        mode = status.st_mode & 07777;
    if (lstat(fresh, &status) == 0 && removeStaleNew(fresh) != 0) {
        setError(fresh, " already exists");
        return 1;
    }
    // Created exclusively and never through a link: the file is ours alone.
    // The lock held until the swap tells a later flush whether its writer
    // still lives.
    const int fd = open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        setError("Unable to lock ", fresh);
        return 1;
    }
    // Once fdopen succeeds the stream owns fd, so fd is closed by hand only when it fails.
    FileCloser closer{fd >= 0 ? fdopen(fd, "w") : nullptr};
    if (closer.file == nullptr) {
        if (fd >= 0) {
            close(fd);
            unlink(fresh);
        }
        setError("Unable to open ", fresh);
        return 1;
    }
    // Holding path.new locked, no other writer is between its renames: a
    // path.old now is what a writer that died mid-swap left (the file at
    // the path, or none, is newer), so it goes. A directory stays.
    if (lstat(old, &status) == 0 && (S_ISDIR(status.st_mode) || unlink(old) != 0)) {
        unlink(fresh);
        setError(old, " already exists");
        return 1;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The mode is set by fchmod because the umask would trim a mode given to open, and before any
    // content is written.
    bool failed = fchmod(fd, mode) != 0;
    failed = failed || std::fprintf(closer.file, "%s%04d-%02d-%02dT%02d:%02d:%02dZ\n", kHeader, utc.tm_year + 1900,
                                    utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec) < 0;
    for (const KeyValue* e = entries_; e != nullptr && !failed; e = e->next)
        failed = writeItem(closer.file, e->key, true) != 0 || std::fputc('=', closer.file) == EOF ||
                 writeItem(closer.file, e->value, false) != 0 || std::fputc('\n', closer.file) == EOF;
    // Buffered output may fail only when it is flushed, for instance on a full disk. The stream is
    // closed after the swap, so the failure has to be found here, while the old file is still in
    // place.
    failed = failed || std::fflush(closer.file) != 0;
    if (failed) {
        // Half a file is of no use to anyone: it goes, and the next flush is free.
        unlink(fresh);
        setError("Unable to write to ", fresh);
        return 1;
    }
    auto renameFailed = [&](const char* from, const char* to) {
        std::snprintf(errorText_, sizeof errorText_, "Unable to rename %s to %s", from, to);
        unlink(fresh);
        return 1;
    };
    if (!exists)
        return std::rename(fresh, path_) != 0 ? renameFailed(fresh, path_) : 0;
    // Between the two renames the path names no file, and a reader opening it at that moment
    // fails; the former content is whole in path.old.
    if (std::rename(path_, old) != 0)
        return renameFailed(path_, old);
    if (std::rename(fresh, path_) != 0) {
        // Put the old file back so that the path still holds a whole file.
        std::rename(old, path_);
        return renameFailed(fresh, path_);
    }
    // The new file is already in place here, so this failure means only that path.old was left
    // behind.
    if (std::remove(old) != 0 && errno != ENOENT) {
        setError("Unable to remove ", old);
        return 1;
    }
    return 0;
}

int FileMgr::removeStaleNew(const char* fresh)
{
    // Only a file this writer can prove its own: a plain private file of
    // this user, starting with the writer's header, whose writer no longer
    // holds its lock (it died before the swap).
    const int fd = open(fresh, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 1;
    struct stat status;
    char head[sizeof kHeader - 1];
    // The tests stop at the first that fails, so the lock is tried last, and LOCK_NB turns a
    // living writer's lock into an immediate no. A file shorter than the 10 bytes of the header
    // fails the pread test and stays.
    const bool ours = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                      status.st_uid == geteuid() &&
                      pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                      std::memcmp(head, kHeader, sizeof head) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    // The file is removed while the lock is still held; close then releases it.
    const int removed = ours ? unlink(fresh) : -1;
    close(fd);
    return removed == 0 ? 0 : 1;
}

int FileMgr::haveValuesChanged()
{
    struct stat status;
    if (path_ == nullptr || stat(path_, &status) != 0) {
        setError("Unable to open ", path_ != nullptr ? path_ : "");
        return 1;
    }
    // Nanoseconds are compared too, so that a second write within the same second can be noticed.
    if (status.st_mtim.tv_sec == modified_ && status.st_mtim.tv_nsec == modifiedNanos_)
        return 0;
    // read() returns 0 for success, so the result is turned round: 1 says that the file was read
    // again.
    return read() == 0 ? 1 : 0;
}
