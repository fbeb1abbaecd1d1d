// The process's memo of the installer library's answers.
#include "odbc/conn/installerini.h"

#include <odbcinst.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/kotypes.h"
#include "platform/boslfile.h"
#include "platform/koinifil.h"

// The library's own names of its system folder and odbcinst.ini (it reads
// them once per process).  Weak: where a build of the library lacks them,
// nothing is kept and every question goes to the library.
extern "C" char* odbcinst_system_file_path(char* buffer) __attribute__((weak));
extern "C" char* odbcinst_system_file_name(char* buffer) __attribute__((weak));

namespace {

const unsigned kFiles = 3;     // user odbc.ini, system odbc.ini, odbcinst.ini
const unsigned kEntries = 32;  // a connect asks a handful; full: start over
const KoSize kPath = FILENAME_MAX + 1;
// The library keeps each answer for 20 seconds and serves it whatever the
// file says meanwhile; worse, it drops only one expired answer per call, so
// in a process that asks little an answer may stay old for minutes.  Its
// cache is keyed by the default value too: a value's question carries a
// default of its own for each state of the files (this byte, then the
// state's digits), which no answer read before that state can match.  A
// key that is absent answers the default.
const char kStateMark = '\x01';
const KoSize kStateDefault = 18;  // the mark, 16 hexadecimal digits, NUL

// What the library's answers depend on besides the question.
struct Files {
    char paths[kFiles][kPath];
    BosFileStamp stamps[kFiles];
    bool present[kFiles];
    unsigned short mode;
};

struct Entry {
    char* question;  // file, section and key (or none), each ending in NUL
    KoSize questionLength;
    char* answer;  // the library's bytes up to and including the one at length
    int length;
};

char* copyBytes(const char* data, KoSize n)
{
    char* out = new (std::nothrow) char[n];
    if (out != nullptr)
        std::memcpy(out, data, n);
    return out;
}

class Memo {
public:
    ~Memo() { clear(); }

    // The answer into out (length returned), or -1 when none is kept that fits.
    int find(const char* question, KoSize n, char* out, int size) const
    {
        for (unsigned i = 0; i < count_; ++i) {
            const Entry& e = entries_[i];
            if (e.questionLength != n || std::memcmp(e.question, question, n) != 0)
                continue;
            if (e.length + 1 >= size)
                return -1;
            std::memcpy(out, e.answer, static_cast<KoSize>(e.length) + 1);
            return e.length;
        }
        return -1;
    }

    // Keeps an answer in place of one kept for the same question.
    void keep(const char* question, KoSize n, const char* answer, int length)
    {
        char* copy = copyBytes(answer, static_cast<KoSize>(length) + 1);
        if (copy == nullptr)
            return;
        for (unsigned i = 0; i < count_; ++i) {
            Entry& e = entries_[i];
            if (e.questionLength == n && std::memcmp(e.question, question, n) == 0) {
                delete[] e.answer;
                e.answer = copy;
                e.length = length;
                return;
            }
        }
        if (count_ == kEntries)
            clear();
        char* asked = copyBytes(question, n);
        if (asked == nullptr) {
            delete[] copy;
            return;
        }
        entries_[count_++] = Entry{asked, n, copy, length};
    }

    bool known() const { return known_; }

    // True when the files are those the kept answers were read from; else
    // forgets the answers and takes these files.
    bool current(const Files& now)
    {
        if (known_ && same(now))
            return true;
        clear();
        files_ = now;
        known_ = true;
        return false;
    }

    void clear()
    {
        for (unsigned i = 0; i < count_; ++i) {
            delete[] entries_[i].question;
            delete[] entries_[i].answer;
        }
        count_ = 0;
    }

    std::mutex lock;

private:
    bool same(const Files& now) const
    {
        if (now.mode != files_.mode)
            return false;
        for (unsigned i = 0; i < kFiles; ++i)
            if (now.present[i] != files_.present[i] || (now.present[i] && now.stamps[i] != files_.stamps[i]) ||
                std::strcmp(now.paths[i], files_.paths[i]) != 0)
                return false;
        return true;
    }

    Entry entries_[kEntries] = {};
    unsigned count_ = 0;
    Files files_ = {};
    bool known_ = false;
};

Memo gMemo;
Files gFiles;  // under gMemo.lock
char gHome[kPath];

// The folder the library puts the user's odbc.ini in: the account's home,
// not HOME (read once: it does not change while the process runs).
const char* accountHome()
{
    if (gHome[0] != 0)
        return gHome;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buf[4096];
    const char* home = "/home";
    if (getpwuid_r(getuid(), &entry, buf, sizeof buf, &found) == 0 && found != nullptr && entry.pw_dir != nullptr &&
        std::strlen(entry.pw_dir) < sizeof gHome)
        home = entry.pw_dir;
    std::memcpy(gHome, home, std::strlen(home) + 1);
    return gHome;
}

// dir/name into out (kPath bytes); false when it does not fit.
bool joinPath(char* out, const char* dir, const char* slashName)
{
    const KoSize a = std::strlen(dir), b = std::strlen(slashName);
    if (a + b >= kPath)
        return false;
    std::memcpy(out, dir, a);
    std::memcpy(out + a, slashName, b + 1);
    return true;
}

// The user's odbc.ini as the library names it; false when it cannot be named.
bool libraryUserFile(char* out)
{
    const char* user = std::getenv("ODBCINI");
    return user != nullptr && user[0] != 0 ? joinPath(out, user, "") : joinPath(out, accountHome(), "/.odbc.ini");
}

// The files as the library names them now, and their stamps; false when
// they cannot be named (nothing is kept then).
bool readFiles(Files* f)
{
    if (odbcinst_system_file_path == nullptr || odbcinst_system_file_name == nullptr)
        return false;
    char folderBuf[kPath] = {};
    char nameBuf[kPath] = {};
    const char* folder = odbcinst_system_file_path(folderBuf);
    const char* name = odbcinst_system_file_name(nameBuf);
    if (folder == nullptr || name == nullptr || std::strlen(name) + 1 >= kPath)
        return false;
    char slashName[kPath];
    slashName[0] = '/';
    std::memcpy(slashName + 1, name, std::strlen(name) + 1);
    if (!libraryUserFile(f->paths[0]) || !joinPath(f->paths[1], folder, "/odbc.ini") ||
        !joinPath(f->paths[2], folder, slashName))
        return false;
    // A file the driver has just read for itself (the same path) is not looked at twice.
    const KoIniReadScope* scope = KoIniReadScope::current();
    for (unsigned i = 0; i < kFiles; ++i)
        f->present[i] = (scope != nullptr && scope->stampOf(f->paths[i], &f->stamps[i])) ||
                        bosFileStamp(f->paths[i], &f->stamps[i]) == 0;
    UWORD mode = 0;
    SQLGetConfigMode(&mode);
    f->mode = mode;
    return true;
}

// The default that marks a question asked in this state of the files.
void stateDefault(const Files& f, char* out)
{
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    const auto mix = [&h](const void* data, KoSize n) {
        for (KoSize i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char*>(data)[i];
            h *= 1099511628211ull;
        }
    };
    for (unsigned i = 0; i < kFiles; ++i) {
        mix(f.paths[i], std::strlen(f.paths[i]) + 1);
        mix(&f.present[i], sizeof f.present[i]);
        if (f.present[i]) {
            const BosFileStamp& t = f.stamps[i];
            for (std::uint64_t v : {static_cast<std::uint64_t>(t.modified), static_cast<std::uint64_t>(t.changed),
                                    t.size, t.inode, t.device})
                mix(&v, sizeof v);
        }
    }
    mix(&f.mode, sizeof f.mode);
    out[0] = kStateMark;
    std::snprintf(out + 1, kStateDefault - 1, "%016llx", static_cast<unsigned long long>(h));
}

// file, section and key (a key list without one) as one string of NUL-ended parts.
KoSize question(char* out, KoSize room, const char* section, const char* key, const char* file)
{
    KoSize n = 0;
    for (const char* part : {file, section, key != nullptr ? key : ""}) {
        const KoSize len = std::strlen(part);
        if (n + len + 1 > room)
            return 0;
        std::memcpy(out + n, part, len + 1);
        n += len + 1;
    }
    if (key == nullptr) {
        if (n + 1 > room)
            return 0;
        out[n++] = 1;  // no key: unlike any key, the empty one included
    }
    return n;
}

} // namespace

int koInstallerProfileString(const char* section, const char* key, char* out, int size, const char* file)
{
    char q[3 * 1100];
    const KoSize qn = section != nullptr && file != nullptr ? question(q, sizeof q, section, key, file) : 0;
    // In a read scope (a connect) the files are looked at once, as the driver's own are.
    static const char kChecked[] = "installer files looked at";
    KoSize noted = 0;
    const bool checked = KoIniReadScope::recall(kChecked, &noted) != nullptr;
    std::lock_guard<std::mutex> hold(gMemo.lock);
    bool usable = qn != 0 && size >= 2;
    if (usable && checked) {
        usable = gMemo.known();
    } else if (usable && (usable = readFiles(&gFiles))) {
        gMemo.current(gFiles);
        KoIniReadScope::remember(kChecked, "1", 1);
    }
    if (!usable)
        return SQLGetPrivateProfileString(section, key, "", out, size, file);
    const int kept = gMemo.find(q, qn, out, size);
    if (kept >= 0)
        return kept;
    out[0] = 0;
    // A key list is never served from the library's cache; a value is asked
    // with the files' state as its default.
    char state[kStateDefault] = "";
    if (key != nullptr)
        stateDefault(gFiles, state);
    int n = SQLGetPrivateProfileString(section, key, state, out, size, file);
    if (key != nullptr && n >= 0 && out[0] == kStateMark &&
        std::strncmp(out, state, static_cast<KoSize>(size) - 1) == 0) {
        out[0] = 0;
        n = 0;
    }
    // Keep only a whole answer: one cut at this size may not be at another.
    if (n >= 0 && n < size - 1)
        gMemo.keep(q, qn, out, n);
    return n;
}

bool koInstallerUserFileIsNot(const char* ownPath)
{
    std::lock_guard<std::mutex> hold(gMemo.lock);  // the account's home is found once, under it
    char library[kPath];
    if (ownPath == nullptr || !libraryUserFile(library))
        return false;
    BosFileStamp theirs, ours;
    if (bosFileStamp(library, &theirs) != 0 || bosFileStamp(ownPath, &ours) != 0)
        return false;
    return theirs.inode != ours.inode || theirs.device != ours.device;
}

bool koInstallerSystemFile(bool inst, char* out, KoSize size)
{
    if (odbcinst_system_file_path == nullptr || odbcinst_system_file_name == nullptr || out == nullptr)
        return false;
    char folderBuf[kPath] = {};
    char nameBuf[kPath] = {};
    std::lock_guard<std::mutex> hold(gMemo.lock);  // the library keeps its names in static buffers
    const char* folder = odbcinst_system_file_path(folderBuf);
    const char* name = inst ? odbcinst_system_file_name(nameBuf) : "odbc.ini";
    if (folder == nullptr || name == nullptr)
        return false;
    const int n = std::snprintf(out, size, "%s/%s", folder, name);
    return n > 0 && static_cast<KoSize>(n) < size;
}
