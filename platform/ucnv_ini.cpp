// Load-time INI snapshot and its reader.
#include "platform/ucnv_ini.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/ramgbvar.h"
#include "platform/koinitext.h"

// Loads two INI files into memory and answers string, integer and key-list lookups from the text.
// The static object at the end fills the buffers at load, and lookups themselves open no file. A
// lookup passes through ucnvNWGetProfileString, which finds the section with getSection and the
// key with getEntry, then copies the value or the caller's default. Nothing locks the globals, so
// takeSnapshot and releaseSnapshot must not run during a lookup.
char* NXVOR_UCNV_INI_Buf = nullptr;
KoSize NXVOR_UCNV_INI_BufSize = 0;
char* NXVOR_UCNV_INST_Buf = nullptr;
KoSize NXVOR_UCNV_INST_BufSize = 0;

namespace {

using koini::kMaxHeader;
const std::size_t kMaxValue = 255;

// Path from the first variable set, else HOME + "/" + name; empty when none is set.
bool iniPath(const char* first, const char* second, const char* name, char* path,
             std::size_t size) {
    const char* value = std::getenv(first);
    if (!value) {
        value = std::getenv(second);
    }
    if (value) {
        // A variable that is set but empty still counts as set: HOME is not tried and opening the
        // empty path fails. strncpy adds no NUL when it cuts the value, hence the store after it.
        std::strncpy(path, value, size - 1);
        path[size - 1] = 0;
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home) {
        return false;
    }
    std::size_t h = std::strlen(home);
    std::size_t n = std::strlen(name);
    if (h + 1 + n + 1 > size) {
        return false;
    }
    std::memcpy(path, home, h);
    path[h] = '/';
    std::memcpy(path + h + 1, name, n + 1);
    return true;
}

// Reads a whole file; false when it cannot be opened.
bool readWhole(const char* path, char** buf, KoSize* bufSize) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    KoSize size = 0;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        size = static_cast<KoSize>(st.st_size);
    }
    char* data = static_cast<char*>(ramAlloc(size + 1));
    if (!data) {
        ::close(fd);
        // Still true, with the buffer left null: the file did open, so takeSnapshot goes on to the
        // driver file.
        return true;
    }
    // Store the NUL after what was really read, so a short read leaves no
    // uninitialised bytes in the text.
    KoSize got = 0;
    // One read may return less than was asked for. End of file or an error ends the loop early and
    // keeps what was read.
    while (got < size) {
        ssize_t r = ::read(fd, data + got, static_cast<std::size_t>(size - got));
        if (r <= 0) {
            break;
        }
        got += static_cast<KoSize>(r);
    }
    data[got] = 0;
    ::close(fd);
    *buf = data;
    *bufSize = got + 1;
    return true;
}

// Returns the count without the NUL: 8 bytes into a size of 5 store 4 bytes and a NUL and return
// 4.
long copyBounded(char* out, long size, const char* text, std::size_t len) {
    if (!out || size <= 0) {
        return 0;
    }
    std::size_t n = len < static_cast<std::size_t>(size - 1) ? len : static_cast<std::size_t>(size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
    return static_cast<long>(n);
}

long copyDefault(char* out, long size, const char* defaultValue) {
    if (!defaultValue) {
        if (out && size > 0) {
            out[0] = 0;
        }
        return 0;
    }
    return copyBounded(out, size, defaultValue, std::strlen(defaultValue));
}

// Asks for the text with "&" as default, so a null buffer and a missing section, key or value all
// lead to defaultValue. Otherwise it reads an optional minus and the digits up to the first other
// character: with skipBrace "{12}" gives 12, while "abc" gives 0, not defaultValue.
std::int64_t profileInt(const char* buffer, KoSize bufferSize, const char* section,
                        const char* key, std::int64_t defaultValue, bool skipBrace) {
    char text[100];
    ucnvNWGetProfileString(buffer, bufferSize, section, key, "&", text, sizeof(text));
    if (text[0] == '&') {
        return defaultValue;
    }
    const char* p = text;
    if (skipBrace && *p == '{') {
        ++p;
    }
    while (*p == ' ') {
        ++p;
    }
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Unsigned, so that too many digits wrap instead of overflowing a signed type, which is
    // undefined. For "-12" the result is 0 - 12, converted back to -12.
    std::uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    return static_cast<std::int64_t>(negative ? 0 - value : value);
}

}  // namespace

// The reader the profile-file cache uses: a key is found however blanks
// and tabs stand around it and its "=", a header only at a line's start.
int getSection(const char* buffer, KoSize bufferSize, const char* header,
               const char** sectionStart, const char** sectionEnd) {
    if (!buffer || bufferSize == 0) {
        return 1;
    }
    // A UTF-8 byte order mark is stepped over so that a header on the first line still stands at a
    // line's start.
    const char* begin = std::strncmp(buffer, "\xEF\xBB\xBF", 3) == 0 ? buffer + 3 : buffer;
    const std::size_t headerLen = std::strlen(header);
    const char* p = begin;
    while ((p = std::strchr(p, '[')) != nullptr) {
        const char* close = koini::headerClose(begin, p);
        if (!close) {
            ++p;
            continue;
        }
        // Counts both brackets, 6 for "[ODBC]", as the header passed in does. Lengths must be
        // equal, so a name that merely begins another does not match.
        const std::size_t len = static_cast<std::size_t>(close - p) + 1;
        const std::size_t compared = len < kMaxHeader ? len : kMaxHeader;
        if (len == headerLen && strncasecmp(p, header, compared) == 0) {
            *sectionStart = p;
            *sectionEnd = koini::sectionEndAfter(begin, close);
            return 0;
        }
        p = close + 1;
    }
    return 1;
}

// Finds the first entry whose key matches in any case, so the earlier of two duplicates wins.
// nextEntry is not told where the section ends; the test against sectionEnd keeps keys of later
// sections out. A hit leaves the cursor on the key, not past its value; a miss changes none of the
// caller's pointers.
int getEntry(const char* key, const char** cursor, const char* sectionEnd,
             const char** valueStart, const char** valueEnd) {
    const std::size_t wanted = std::strlen(key);
    const char* p = *cursor;
    const char* k = nullptr;
    KoSize n = 0;
    const char* v = nullptr;
    const char* e = nullptr;
    while (koini::nextEntry(&p, &k, &n, &v, &e) && k < sectionEnd) {
        if (n == wanted && strncasecmp(k, key, wanted) == 0) {
            *cursor = k;
            *valueStart = v;
            *valueEnd = e;
            return 0;
        }
    }
    return 1;
}

long ucnvNWGetProfileString(const char* buffer, KoSize bufferSize, const char* section,
                            const char* key, const char* defaultValue, char* out, long size) {
    if (!out || !section || size <= 0) {
        return copyDefault(out, size, defaultValue);
    }
    char header[kMaxHeader + 2];
    std::size_t n = std::strlen(section);
    // At this limit the closing bracket lands at index kMaxHeader and the NUL at kMaxHeader + 1,
    // the last element of header.
    if (n > kMaxHeader - 1) {
        n = kMaxHeader - 1;
    }
    header[0] = '[';
    std::memcpy(header + 1, section, n);
    header[n + 1] = ']';
    header[n + 2] = 0;
    const char* start = nullptr;
    const char* end = nullptr;
    if (getSection(buffer, bufferSize, header, &start, &end) != 0) {
        return copyDefault(out, size, defaultValue);
    }
    // A null key asks for the section's key list. A section that ends right after its header's
    // newline has no keys and gets the default instead.
    if (!key) {
        const char* close = std::strchr(start, ']');
        if (close && close + 2 == end && close[1] == '\n') {
            return copyDefault(out, size, defaultValue);
        }
        return koini::sectionKeyList(start, end, out, static_cast<unsigned long>(size));
    }
    const char* cursor = start;
    const char* v = nullptr;
    const char* e = nullptr;
    // An entry with an empty value is treated like a missing key.
    if (getEntry(key, &cursor, end, &v, &e) != 0 || v == e) {
        return copyDefault(out, size, defaultValue);
    }
    std::size_t len = static_cast<std::size_t>(e - v);
    if (len > kMaxValue) {
        len = kMaxValue;
    }
    return copyBounded(out, size, v, len);
}

long ucnvGetProfileString(const char* section, const char* key, const char* defaultValue,
                          char* buffer, long size) {
    if (!NXVOR_UCNV_INI_Buf || NXVOR_UCNV_INI_BufSize == 0) {
        return copyDefault(buffer, size, defaultValue);
    }
    return ucnvNWGetProfileString(NXVOR_UCNV_INI_Buf, NXVOR_UCNV_INI_BufSize, section, key,
                                  defaultValue, buffer, size);
}

long ucnvGetProfileStringInst(const char* section, const char* key, const char* defaultValue,
                              char* buffer, long size) {
    if (!NXVOR_UCNV_INST_Buf || NXVOR_UCNV_INST_BufSize == 0) {
        return copyDefault(buffer, size, defaultValue);
    }
    return ucnvNWGetProfileString(NXVOR_UCNV_INST_Buf, NXVOR_UCNV_INST_BufSize, section, key,
                                  defaultValue, buffer, size);
}

std::int64_t ucnvGetProfileInt(const char* section, const char* key, std::int64_t defaultValue) {
    return profileInt(NXVOR_UCNV_INI_Buf, NXVOR_UCNV_INI_BufSize, section, key, defaultValue, true);
}

// Unlike ucnvGetProfileInt, this does not skip an opening brace, so a value that starts with one
// reads as 0.
std::int64_t ucnvGetProfileIntInst(const char* section, const char* key,
                                   std::int64_t defaultValue) {
    return profileInt(NXVOR_UCNV_INST_Buf, NXVOR_UCNV_INST_BufSize, section, key, defaultValue,
                      false);
}

void IniInitialize::releaseSnapshot() {
    ramFreeC(NXVOR_UCNV_INI_Buf);
    ramFreeC(NXVOR_UCNV_INST_Buf);
    // Cleared so that a later release, such as the destructor's, does not free the same memory
    // twice, and lookups fall back to their defaults.
    NXVOR_UCNV_INI_Buf = nullptr;
    NXVOR_UCNV_INST_Buf = nullptr;
    NXVOR_UCNV_INI_BufSize = 0;
    NXVOR_UCNV_INST_BufSize = 0;
}

void IniInitialize::takeSnapshot() {
    // Released first, so a file that cannot be read now leaves a null buffer rather than the
    // earlier text.
    releaseSnapshot();
    char path[4096];
    if (!iniPath("ODBCINI", "ODBC_INI", ".odbc.ini", path, sizeof(path))) {
        return;
    }
    // Without a readable .odbc.ini the driver file is not read either.
    if (!readWhole(path, &NXVOR_UCNV_INI_Buf, &NXVOR_UCNV_INI_BufSize)) {
        return;
    }
    if (!iniPath("ODBCINST", "ODBCINSTINI", ".odbcinst.ini", path, sizeof(path))) {
        return;
    }
    readWhole(path, &NXVOR_UCNV_INST_Buf, &NXVOR_UCNV_INST_BufSize);
}

IniInitialize::IniInitialize() { takeSnapshot(); }

IniInitialize::~IniInitialize() { releaseSnapshot(); }

namespace {
// The globals above are constant-initialised and so already null when this constructor runs, which
// its first release depends on.
IniInitialize iniSnapshot;
}
