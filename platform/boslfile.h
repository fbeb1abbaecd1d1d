// Operating-system file layer: opening by flag bits, reading, writing,
// names and paths, file search, and errno mapping onto numbered errors.
// Functions return 0 for success and 1 for failure unless stated.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kostring.h"
#include "core/kotypes.h"

// Flags of bosFileOpen.
enum : unsigned {
    BOS_OPEN_CREATE = 0x1,       // read-write create (with 0x20 exclusive, 0x2000 truncate)
    BOS_OPEN_RDWR = 0x2,
    BOS_OPEN_CREATE_IF_ABSENT = 0x4,
    BOS_OPEN_HOME = 0x8,         // name relative to HOME
    BOS_OPEN_SEARCH = 0x10,      // on failure search the program path
    BOS_OPEN_EXCLUSIVE = 0x20,
    BOS_OPEN_TEMP = 0x40,        // new temporary file; its name is written back
    BOS_OPEN_RESOLVE_ONLY = 0x100,
    BOS_OPEN_PROFILE = 0x200,    // profile-file name resolution
    BOS_OPEN_NO_SHARED_LOCK = 0x400,
    BOS_OPEN_SHARED_LOCK = 0x800,
    BOS_OPEN_WRITE_LOCK = 0x1000,
    BOS_OPEN_TRUNCATE = 0x2000,
    BOS_OPEN_APPEND = 0x4000,
};

// Codes of bosfattr.
enum : int {
    BOS_ATTR_WRITABLE_FILE = 1,
    BOS_ATTR_DIRECTORY = 2,
    BOS_ATTR_READONLY_FILE = 5,
    BOS_ATTR_MISSING = 8,
    BOS_ATTR_UNKNOWN = 16,
    BOS_ATTR_OTHER = 32,
};

// Search-list bits of bosLocateFile.
enum : unsigned short {
    BOS_LOCATE_PATH = 0x1,
    BOS_LOCATE_HOME = 0x2,
    BOS_LOCATE_KO = 0x4,
    BOS_LOCATE_LIBPATH = 0x8,
    BOS_LOCATE_CWD = 0x10,
    BOS_LOCATE_INSTALL = 0x20,
};

struct os_time {
    std::uint16_t day;
    std::uint16_t month;
    std::uint16_t year;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t millisecond;
};

// Opening and closing.  A descriptor of 0 means no file.
int bosFileOpen(char* name, unsigned long nameSize, unsigned flags, int* fd);
int bosFileOpen(KoWChar* name, unsigned long nameSize, unsigned flags, int* fd);
int bosFileClose(int fd);
// Temporary stores: an empty name opens a new temporary file (BOS_OPEN_TEMP,
// its name written back), any other name is opened again for reading and
// writing.  *fd is 0 after a failure.
int bosOpenTempStore(char* name, unsigned long nameSize, int* fd);
// The same over a name buffer of nameSize bytes that the first open allocates
// (ram functions) and frees again when that open fails.
int bosOpenTempStore(char** name, unsigned long nameSize, int* fd);
// Opens a private file for writing (openFlags: O_WRONLY or O_RDWR, with
// O_APPEND, O_TRUNC or O_EXCL).  An absent file is created 0600; an existing
// one is taken only if it is a regular file of this user with one link, and
// is set to 0600 before anything is cut.  A symbolic link is never followed.
// A character device or FIFO at the name is refused unless devicesToo, and
// then is taken as it is.  On failure the mapped error is posted with the
// name and *fd is -1.
int bosOpenPrivate(const char* path, int openFlags, int* fd, bool devicesToo = false);

// Reading and writing; a negative read offset (or -1 for writes) uses the current position.
int bosFileRead(int fd, std::int64_t offset, void* buffer, unsigned long size, unsigned long* count);
std::int64_t bosFileSeek(int fd, std::int64_t offset, unsigned short whence);
int bosFileWrite(int fd, std::int64_t offset, const void* data, unsigned long length);
int bosFileWrite(int fd, std::int64_t offset, const KoWChar* text, unsigned long length, int toUtf8);
int bosFileTruncate(int fd, std::int64_t length);
int bosFileTruncate(const char* name, std::int64_t length);
int bosFileSize(int fd, std::int64_t length);
int bosFileSize(const KoWChar* name, std::int64_t* size);
int bosFileDateSize(const char* name, unsigned* date, KoSize* size, void* unused = nullptr);
int bosFileDateSize(const KoWChar* name, unsigned* date, KoSize* size, void* unused = nullptr);

// What tells one version of a file from another: an edit within the same
// second that keeps the size, or another file renamed over the name, still
// changes it.
struct BosFileStamp {
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // nanoseconds of the last status change
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const BosFileStamp& o) const
    {
        return modified == o.modified && changed == o.changed && size == o.size && inode == o.inode &&
               device == o.device;
    }
    bool operator!=(const BosFileStamp& o) const { return !(*this == o); }
};
int bosFileStamp(const char* name, BosFileStamp* stamp);
int bosFileStamp(int fd, BosFileStamp* stamp);

// Each time the layer asks the system about a path (its status, or opening
// it), the probe installed here hears of it; tests count with it.  Null
// removes it.
enum BosFileCall { BOS_CALL_STAT, BOS_CALL_OPEN };
typedef void (*BosFileProbe)(BosFileCall call, const char* path);
void bosSetFileProbe(BosFileProbe probe);
void bosProbeFileCall(BosFileCall call, const char* path);

// Names and existence.
int bosFileDelete(const char* name);
int bosFileDelete(const KoWChar* name);
int bosfattr(const char* name);
int bosfattr(const KoWChar* name);
int bosexist(const char* name);
int bosexist(const KoWChar* name);
int bosftest(const char* name);
int bospath(char* out, unsigned long outSize, const char* dir, const char* name, const char* defaultExt);
int bospath(KoWChar* out, unsigned long outSize, const KoWChar* dir, const KoWChar* name,
            const KoWChar* defaultExt);
int bosfpath(char* path, unsigned long size);
int bosParseName(char* path, char* nameOut, unsigned long nameSize, char* extOut, unsigned long extSize,
                 int complain);
int bosParseName(KoWChar* path, KoWChar* nameOut, unsigned long nameSize, KoWChar* extOut,
                 unsigned long extSize, int complain);
// 0 when found (full path in out, which may be null), 1 when not (out empty).
int bosLocateFile(char* out, unsigned long outSize, const char* name, unsigned short flags);
// Owned colon-separated list; the old list is freed.  Null on memory failure.
char* appendPath(char* list, const char* dir);

// Environment, directories, host.
const char* bosGetEnv(const char* name);
KoWChar* bosGetEnv(const KoWChar* name, KoWChar* buffer, unsigned long size);
char* bosgtcwd(char* buffer, unsigned short addSlash, unsigned long size);
int bosGetMachineName(char* buffer, unsigned long size);
int bosGetFullMachineName(char* buffer, unsigned long size);
int bosGetMachineName(KoWChar* buffer, unsigned long size);
int bosGetFullMachineName(KoWChar* buffer, unsigned long size);
int bosGetHostUser(char* buffer, unsigned long size);
int bosGetHostUser(KoWChar* buffer, unsigned long size);
void bosdate(os_time* out);

// Posts the numbered error for errno (name appended where the error names a file).
void bosMapError(unsigned err, const char* name);
void bosMapError(unsigned err, const KoWChar* name);

// Reads one logical line of text at position (quote-aware); length -1 at the
// end of the text, -2 when the line is longer than size.
int bosgetbl(const char* text, unsigned long* position, char* buffer, unsigned long size, short* length);

// Search state of bosFindFiles: the names found, handed out one per call.
class KoBosFileFindDesc : public KoObject {
public:
    ~KoBosFileFindDesc() override;
    // The next name into buffer (within size); 1 when none is left.
    int getData(char* buffer, unsigned long size);

    char* names = nullptr;  // NUL-separated, in listing order
    KoSize length = 0;
    KoSize position = 0;
};

// Files matching pattern ("dir/glob" or "glob"; a directory lists its
// entries).  On the first call (*cursor null) pattern holds the pattern; each
// call writes the next file name (without its directory) into pattern, within
// size.  When no name is left the buffer is emptied and *cursor set to null.
// The pattern is matched with fnmatch, never given to a shell.  1 when the
// directory cannot be read or memory runs out.
int bosFindFiles(KoBosFileFindDesc** cursor, char* pattern, unsigned long size);

// Buffered line reader over one file.
class KoFileByLine : public KoObject {
public:
    ~KoFileByLine() override;
    int openFile(const char* name, unsigned long bufferSize);  // 0 on success
    // 0 with a view of the next line (its LF included; a line longer than
    // the buffer comes in pieces), 1 at the end of the file or on a read error.
    // The view is valid until the next call.
    int getNextLine(KoSubString& line);
    int getNextNonBlankLine(KoSubString& line);
    void ungetLine();  // the last line comes again
    void closeFile();

private:
    int fd_ = 0;
    char* buffer_ = nullptr;
    unsigned long bufferSize_ = 0;
    unsigned long dataLength_ = 0;
    unsigned long position_ = 0;
    unsigned long lastStart_ = 0;
    unsigned long lastLength_ = 0;
    bool atEnd_ = false;
    bool unget_ = false;
    bool haveLast_ = false;
};
