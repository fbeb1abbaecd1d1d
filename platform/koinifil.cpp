#include "platform/koinifil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/perthred.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"

namespace {

const unsigned long WORK = 1024;
const size_t kMaxHeader = 514;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Keys that name a secret: their values never appear in debug output.
bool isSecretKey(const char* key)
{
    if (key == nullptr)
        return false;
    static const char* const words[] = {"PWD", "PASS", "SECRET", "TOKEN", "KEY"};
    for (const char* w : words)
        if (strcasestr(key, w) != nullptr)
            return true;
    return false;
}

const char* shown(const char* key, const char* value)
{
    if (value == nullptr)
        return "NULL";
    return isSecretKey(key) ? "*****" : value;
}

// Copies [start, end) into buffer bounded by size; returns the bytes copied.
long copySpan(const char* start, const char* end, char* buffer, unsigned long size)
{
    size_t len = static_cast<size_t>(end - start);
    if (len > size - 1)
        len = size - 1;
    std::memcpy(buffer, start, len);
    buffer[len] = 0;
    return static_cast<long>(len);
}

long copyDefault(const char* def, char* buffer, unsigned long size)
{
    if (def == nullptr) {
        buffer[0] = 0;
        return 0;
    }
    return copySpan(def, def + std::strlen(def), buffer, size);
}

bool isOdbcInstName(const char* name)
{
    const char* inst = std::getenv("ODBCINST");
    return strcasecmp(name, "ODBCINST.INI") == 0 || strcasecmp(name, ".odbcinst.ini") == 0 ||
           (inst != nullptr && std::strcmp(name, inst) == 0);
}

void buildHeader(char* header, const char* section)
{
    std::snprintf(header, kMaxHeader + 2, "[%.513s]", section);
}

// A write that cannot fail half-way silently: every piece goes through one call.
struct Writer {
    int fd;
    std::int64_t offset = 0;
    bool failed = false;
    void put(const char* p, size_t n)
    {
        if (n == 0 || failed)
            return;
        if (bosFileWrite(fd, offset, p, static_cast<unsigned long>(n)) != 0)
            failed = true;
        offset += static_cast<std::int64_t>(n);
    }
    void put(const char* s) { put(s, std::strlen(s)); }
};

pthread_mutex_t gListCreation = PTHREAD_MUTEX_INITIALIZER;

} // namespace

// ---------------------------------------------------------------- the cache

KoIniFileCache::KoIniFileCache()
{
    sectionIndex.setIgnoreCase(true);
    sectionIndexW.setIgnoreCase(true);
    sectionIndex.initialize(20);
    sectionIndexW.initialize(20);
}

KoIniFileCache::~KoIniFileCache()
{
    Close();
    sectionIndex.deleteKeyAndData();
    sectionIndexW.deleteKeyAndData();
}

void KoIniFileCache::resetIndexes()
{
    // The 8-bit spans point into text: they go whenever text does.
    sectionIndex.deleteKeyAndData();
    sectionIndex.reset();
    sectionIndex.initialize(20);
    sectionIndexW.deleteKeyAndData();
    sectionIndexW.reset();
    sectionIndexW.initialize(20);
    wideIndexState = -1;
}

// The section's span in UTF-16, kept under the name between its brackets.
void KoIniFileCache::addWideSection(const char* start, const char* end)
{
    KoSize len = static_cast<KoSize>(end - start);
    auto* copy = static_cast<KoWChar*>(ramAlloc((len + 1) * sizeof(KoWChar)));
    if (copy == nullptr)
        return;
    // Every byte gives at most one unit, in both encodings.
    long units = hasUtf8Bom ? koGetUTF16StrFromUTF8Str(start, static_cast<long>(len), copy, len + 1)
                            : koGetUTF16StrFromANSIStr(start, static_cast<long>(len), copy, len + 1);
    KoSize close = 1;
    while (units > 0 && close < static_cast<KoSize>(units) && copy[close] != ']')
        ++close;
    if (units <= 0 || close >= static_cast<KoSize>(units)) {
        ramFreeC(copy);
        return;
    }
    // The key views the name inside the copy; the association owns the copy.
    sectionIndexW.addAssoc(copy + 1, close - 1, copy, static_cast<KoSize>(units), 0, 1);
}

const char* KoIniFileCache::textStart() const
{
    return hasUtf8Bom ? text + 3 : text;
}

void KoIniFileCache::Close()
{
    lock.wait();
    resetIndexes();
    ramFreeC(text);
    text = nullptr;
    ramFreeC(path);
    path = nullptr;
    pathLength = 0;
    loaded = 0;
    lock.post();
}

void KoIniFileCache::incrementUseCount()
{
    lock.wait();
    ++useCount;
    lock.post();
}

int KoIniFileCache::decrementUseCount()
{
    lock.wait();
    int left = --useCount;
    lock.post();
    return left;
}

int KoIniFileCache::bosKoIniOpen(const char* name, unsigned loadFlags)
{
    if (bosDebugOn(BOS_DBG_INI_LOAD))
        std::printf("KoIniOpen: File:%s \n", name != nullptr ? name : "");
    openFlags = loadFlags | BOS_OPEN_PROFILE | BOS_OPEN_RDWR;
    char buffer[WORK];
    for (;;) {
        if (name != nullptr)
            kostrlcpy(buffer, name, WORK);
        if (bosFileOpen(name != nullptr ? buffer : nullptr, WORK, openFlags, &fd) == 0)
            break;
        bool list = bosHasErrorList();
        if (name != nullptr && isOdbcInstName(name)) {
            if (openFlags & BOS_OPEN_RDWR) {
                if (list)
                    bosClearLastError();
                openFlags &= ~(BOS_OPEN_RDWR | BOS_OPEN_CREATE_IF_ABSENT);
                continue;
            }
            // A missing driver file reads as empty.
            if (!list)
                return 0;
            if (bosLastErrorNumber() == 1509) {
                bosClearLastError();
                return 0;
            }
            return 1;
        }
        if (!list) {
            if (openFlags & BOS_OPEN_RDWR) {
                openFlags &= ~(BOS_OPEN_RDWR | BOS_OPEN_CREATE_IF_ABSENT);
                continue;
            }
            return 1;
        }
        unsigned short last = bosLastErrorNumber();
        if ((last == 1508 || last == 1519 || last == 30040 || last == 30049) && (openFlags & BOS_OPEN_RDWR)) {
            openFlags &= ~BOS_OPEN_RDWR;
            bosClearLastError();
            continue;
        }
        bosLastErrorToWarning();
        return 1;
    }

    size_t len = std::strlen(buffer);
    path = static_cast<char*>(ramAlloc(len + 1));
    if (path == nullptr) {
        bosFileClose(fd);
        fd = 0;
        return 1;
    }
    std::memcpy(path, buffer, len + 1);
    pathLength = len + 1;
    if (bosFileDateSize(path, &fileDate, &fileSize) != 0) {
        bosFileClose(fd);
        fd = 0;
        ramFreeC(path);
        path = nullptr;
        return 1;
    }
    // The name may have been renamed over since the open: the stamp must be
    // the one of the file whose text is read, or a later check would take
    // that text for the newer file and never reload.
    struct stat opened;
    if (fstat(fd, &opened) == 0) {
        fileDate = static_cast<unsigned>(opened.st_mtime);
        fileSize = static_cast<KoSize>(opened.st_size);
    }
    resetIndexes();
    // One byte more than the size tells a file that grew meanwhile; the
    // terminator needs its own byte after that.
    text = static_cast<char*>(ramAlloc(fileSize + 2));
    unsigned long count = 0;
    if (text == nullptr ||
        bosFileRead(fd, 0, text, static_cast<unsigned long>(fileSize + 1), &count) != 0) {
        bosFileClose(fd);
        fd = 0;
        ramFreeC(text);
        text = nullptr;
        ramFreeC(path);
        path = nullptr;
        return 1;
    }
    text[count] = 0;
    bosFileClose(fd);
    fd = 0;
    loaded = 1;
    hasUtf8Bom = count >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
                 static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
    if (bosDebugOn(BOS_DBG_INI_LOAD))
        std::printf("KoIniOpen: File:%s FileSize %d\n", path, static_cast<int>(fileSize));
    return 0;
}

int KoIniFileCache::proFileSync()
{
    // The stat runs outside the lock; path, date and size are only read
    // under it, since a reload on another thread frees and rewrites them.
    char copy[WORK];
    unsigned seenDate = 0;
    KoSize seenSize = 0;
    lock.wait();
    bool known = path != nullptr;
    if (known) {
        kostrlcpy(copy, path, WORK);
        seenDate = fileDate;
        seenSize = fileSize;
    }
    lock.post();
    if (!known)
        return 1;
    unsigned date = 0;
    KoSize size = 0;
    if (bosFileDateSize(copy, &date, &size) != 0)
        return 1;
    if (date == seenDate && size == seenSize)
        return 0;
    lock.wait();
    int rc = 1;
    if (path != nullptr && loaded && fileDate == date && fileSize == size) {
        // Another thread reloaded this version while we waited.
        rc = 0;
    } else if (path != nullptr) {
        kostrlcpy(copy, path, WORK);
        ramFreeC(path);
        path = nullptr;
        resetIndexes();
        ramFreeC(text);
        text = nullptr;
        loaded = 0;
        rc = bosKoIniOpen(copy, 0);
    }
    lock.post();
    return rc;
}

int KoIniFileCache::getSection(const char* header, const char** start, const char** end) const
{
    if (text == nullptr)
        return 1;
    const char* begin = textStart();
    const char* p = begin;
    size_t headerLen = std::strlen(header);
    for (;;) {
        const char* open = std::strchr(p, '[');
        if (open == nullptr)
            return 1;
        bool atLineStart = open == begin || isLineEnd(open[-1]);
        bool afterComment = open > begin && (open[-1] == ';' || open[-1] == '#');
        if (!atLineStart || afterComment) {
            p = open + 1;
            continue;
        }
        const char* close = std::strchr(open + 1, ']');
        if (close == nullptr)
            return 1;
        size_t len = static_cast<size_t>(close - open) + 1;
        size_t compared = len < kMaxHeader ? len : kMaxHeader;
        if (len == headerLen && strncasecmp(open, header, compared) == 0) {
            *start = open;
            const char* q = close + 1;
            for (;;) {
                q = std::strchr(q, '[');
                if (q == nullptr) {
                    q = begin + std::strlen(begin);
                    break;
                }
                if (isLineEnd(q[-1]))
                    break;
                ++q;
            }
            *end = q;
            return 0;
        }
        p = close + 1;
    }
}

int KoIniFileCache::getEntry(const char* key, const char** cursor, const char** valueStart,
                             const char** valueEnd, int keyCaseFlag) const
{
    const char* p = *cursor;
    for (;;) {
        while (*p != 0 && !isLineEnd(*p))
            ++p;
        while (isLineEnd(*p))
            ++p;
        while (isBlank(*p))
            ++p;
        if (*p == 0)
            return 1;
        if (isLineEnd(*p))
            continue;
        if (*p == ';' || *p == '#')
            continue;
        if (*p == '[')
            return 1;
        const char* keyStart = p;
        const char* eq = p;
        while (*eq != 0 && !isLineEnd(*eq) && *eq != '=')
            ++eq;
        if (*eq != '=') {
            p = eq;
            continue;
        }
        const char* keyEnd = eq;
        while (keyEnd > keyStart && isBlank(keyEnd[-1]))
            --keyEnd;
        size_t keyLen = static_cast<size_t>(keyEnd - keyStart);
        if (keyLen > kMaxHeader)
            keyLen = kMaxHeader;
        bool match = std::strlen(key) == keyLen &&
                     (keyCaseFlag == 1 ? strncasecmp(keyStart, key, keyLen) == 0
                                       : std::strncmp(keyStart, key, keyLen) == 0);
        if (match) {
            const char* v = eq;
            while (isBlank(*v) || *v == '=')
                ++v;
            const char* e = v;
            while (*e != 0 && !isLineEnd(*e))
                ++e;
            *cursor = keyStart;
            *valueStart = v;
            *valueEnd = e;
            return 0;
        }
        p = eq;
    }
}

long KoIniFileCache::keyList(const char* start, const char* end, char* buffer, unsigned long size) const
{
    const char* p = std::strchr(start, '\n');
    unsigned long n = 0;
    if (p != nullptr && p < end) {
        ++p;
        while (p < end && isBlank(*p))
            ++p;
        while (p < end && *p != 0 && n < size - 1) {
            char c = *p;
            if (c == '=') {
                buffer[n++] = 0;
                while (p < end && *p != 0 && *p != '\n')
                    ++p;
                continue;
            }
            if ((c == ';' || c == '#') && p[-1] == '\n') {
                while (p < end && *p != 0 && *p != '\n')
                    ++p;
                continue;
            }
            if (c != '\n')
                buffer[n++] = c;
            ++p;
        }
    }
    buffer[n++] = 0;
    return static_cast<long>(n);
}

long KoIniFileCache::sectionNames(char* buffer, unsigned long size) const
{
    unsigned long n = 0;
    if (size < 2) {
        buffer[0] = 0;
        return 1;
    }
    const char* begin = textStart();
    const char* p = begin;
    while (n < size - 1) {
        const char* open = std::strchr(p, '[');
        if (open == nullptr)
            break;
        bool atLineStart = open == begin || open[-1] == '\n';
        bool afterComment = open > begin && (open[-1] == ';' || open[-1] == '#');
        const char* close = std::strchr(open + 1, ']');
        if (close == nullptr)
            break;
        if (atLineStart && !afterComment) {
            for (const char* q = open + 1; q < close && n < size - 2; ++q)
                buffer[n++] = *q;
            buffer[n++] = 0;
        }
        p = close + 1;
    }
    buffer[n++] = 0;
    return static_cast<long>(n);
}

long KoIniFileCache::bosGetProfileString(const char* section, const char* key, const char* def, char* buffer,
                                         unsigned long size, int keyCaseFlag)
{
    if (buffer == nullptr || size == 0)
        return 0;
    bool trace = bosDebugOn(BOS_DBG_INI_READ);
    const char* tag = "GetProfileString:";
    if (trace) {
        lock.wait();
        std::printf("GetProfileString: File:%s Section:[%s] Entry:", path ? path : "<NULL>",
                    section ? section : "NULL");
        lock.post();
        std::printf("%s\n", key ? key : "NULL");
        std::printf("%s defaultStr:%s\n", tag, shown(key, def));
    }
    if (proFileSync() != 0)
        return copyDefault(def, buffer, size);

    // Another thread may have reloaded between the check and here: what
    // counts is the state under the lock (after a failed reload, no text).
    lock.wait();
    if (!loaded || text == nullptr) {
        lock.post();
        return copyDefault(def, buffer, size);
    }
    if (section == nullptr) {
        long n = sectionNames(buffer, size);
        lock.post();
        return n;
    }
    const char* start = nullptr;
    const char* end = nullptr;
    bool indexed = false;
    if (key != nullptr && *section != 0 && *key != 0) {
        KoSize nameLength = std::strlen(section);
        if (nameLength > kMaxHeader - 1)
            nameLength = kMaxHeader - 1;
        auto* span = static_cast<KoSubString*>(
            sectionIndex.getPtrForKey(reinterpret_cast<const unsigned char*>(section), nameLength));
        if (span != nullptr) {
            start = reinterpret_cast<const char*>(span->getData());
            end = start + span->getLength();
            indexed = true;
        }
    }
    if (!indexed) {
        char header[kMaxHeader + 2];
        buildHeader(header, section);
        if (getSection(header, &start, &end) != 0) {
            lock.post();
            if (trace)
                std::printf("%s Section %s not found.\n", tag, section);
            return copyDefault(def, buffer, size);
        }
    }
    if (trace)
        std::printf("%s Section %s found.\n", tag, section);
    if (key == nullptr) {
        if (bosDebugOn(BOS_DBG_INI_LIST))
            std::printf("%s Fecthing all entries for %s\n", tag, section);
        const char* headerEnd = std::strchr(start, '\n');
        long n;
        if (headerEnd == nullptr || headerEnd + 1 >= end)
            n = copyDefault(def, buffer, size);
        else
            n = keyList(start, end, buffer, size);
        lock.post();
        return n;
    }
    if (!indexed) {
        const char* close = std::strchr(start, ']');
        size_t len = static_cast<size_t>(close - start - 1);
        if (len > kMaxHeader)
            len = kMaxHeader;
        auto* owned = static_cast<unsigned char*>(ramAlloc(len + 1));
        if (owned != nullptr) {
            std::memcpy(owned, start + 1, len);
            owned[len] = 0;
            sectionIndex.addAssoc(owned, len, reinterpret_cast<const unsigned char*>(start),
                                  static_cast<KoSize>(end - start), 1, 0);
        }
    }
    if (wideIndexState == 0) {
        KoWChar wideName[kMaxHeader + 1];
        long units = hasUtf8Bom ? koGetUTF16StrFromUTF8Str(section, -1, wideName, kMaxHeader + 1)
                                : koGetUTF16StrFromANSIStr(section, -1, wideName, kMaxHeader + 1);
        if (units > 0 && sectionIndexW.getPtrForKey(wideName, static_cast<KoSize>(units)) == nullptr)
            addWideSection(start, end);
    }
    const char* cursor = start;
    const char* v = nullptr;
    const char* e = nullptr;
    long n;
    if (getEntry(key, &cursor, &v, &e, keyCaseFlag) != 0 || v == e) {
        if (trace)
            std::printf("%s Entry %s not found.\n", tag, key);
        n = copyDefault(def, buffer, size);
    } else {
        n = copySpan(v, e, buffer, size);
        if (trace) {
            std::printf("%s Entry %s found.\n", tag, key);
            std::printf("%s Value=%s\n", tag, shown(key, buffer));
        }
    }
    lock.post();
    if (trace)
        std::printf("%s Return Len=%d returnBuf=%s\n", tag, static_cast<int>(n), shown(key, buffer));
    return n;
}

int KoIniFileCache::getEntryW(const KoWChar* key, const KoWChar** cursor, const KoWChar** valueStart,
                              const KoWChar** valueEnd, int keyCaseFlag)
{
    auto blank = [](KoWChar c) { return c == ' ' || c == '\t'; };
    auto lineEnd = [](KoWChar c) { return c == '\n' || c == '\r'; };
    KoSize wantLength = koWideLength(key);
    const KoWChar* p = *cursor;
    for (;;) {
        while (*p != 0 && !lineEnd(*p))
            ++p;
        while (lineEnd(*p))
            ++p;
        while (blank(*p))
            ++p;
        if (*p == 0)
            return 1;
        if (lineEnd(*p) || *p == ';' || *p == '#')
            continue;
        if (*p == '[')
            return 1;
        const KoWChar* keyStart = p;
        const KoWChar* eq = p;
        while (*eq != 0 && !lineEnd(*eq) && *eq != '=')
            ++eq;
        if (*eq != '=') {
            p = eq;
            continue;
        }
        const KoWChar* keyEnd = eq;
        while (keyEnd > keyStart && blank(keyEnd[-1]))
            --keyEnd;
        KoSize keyLength = static_cast<KoSize>(keyEnd - keyStart);
        if (keyLength > kMaxHeader)
            keyLength = kMaxHeader;
        bool match = false;
        if (keyLength == wantLength) {
            if (keyCaseFlag == 1) {
                UErrorCode status = U_ZERO_ERROR;
                match = u_strCaseCompare(reinterpret_cast<const UChar*>(keyStart), static_cast<int32_t>(keyLength),
                                         reinterpret_cast<const UChar*>(key), static_cast<int32_t>(wantLength),
                                         U_FOLD_CASE_DEFAULT, &status) == 0 &&
                        U_SUCCESS(status);
            } else {
                match = std::memcmp(keyStart, key, keyLength * sizeof(KoWChar)) == 0;
            }
        }
        if (match) {
            const KoWChar* v = eq;
            while (blank(*v) || *v == '=')
                ++v;
            const KoWChar* e = v;
            while (*e != 0 && !lineEnd(*e))
                ++e;
            *cursor = keyStart;
            *valueStart = v;
            *valueEnd = e;
            return 0;
        }
        p = eq;
    }
}

long KoIniFileCache::bosGetProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def,
                                          KoWChar* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    // Copies at most size-1 units and gives the count copied, so that the
    // result never reaches past what the buffer holds.
    auto giveText = [&](const KoWChar* from, KoSize len) -> long {
        if (len > size - 1)
            len = size - 1;
        if (len > 0)
            std::memcpy(buffer, from, len * sizeof(KoWChar));
        buffer[len] = 0;
        return static_cast<long>(len);
    };
    auto giveDefault = [&]() -> long { return def == nullptr ? 0 : giveText(def, koWideLength(def)); };

    // The index state and the encoding flag are shared with other threads'
    // reads and rewritten by reloads: both only under the lock.
    auto setIndexState = [this](std::int64_t state) {
        lock.wait();
        wideIndexState = state;
        lock.post();
    };
    auto fileIsUtf8 = [this]() {
        lock.wait();
        bool bom = hasUtf8Bom != 0;
        lock.post();
        return bom;
    };

    if (section == nullptr) {
        setIndexState(-1);
        if (size < 2)
            return 0;
        // The list is bounded by as many bytes as the caller has units.
        char* list = static_cast<char*>(ramAlloc(size));
        if (list == nullptr)
            return 0;
        long n = bosGetProfileString(nullptr, nullptr, "", list, size, 1);
        // NUL-separated: converted whole, in the file's own encoding.
        long units = fileIsUtf8() ? koGetUTF16StrFromUTF8Str(list, n, buffer, size)
                                  : koGetUTF16StrFromANSIStr(list, n, buffer, size);
        ramFreeC(list);
        return units < 0 ? 0 : units;
    }

    if (*section != 0 && key != nullptr && *key != 0) {
        if (proFileSync() == 0) {
            lock.wait();
            KoSize nameLength = koWideLength(section);
            if (nameLength > kMaxHeader - 1)
                nameLength = kMaxHeader - 1;
            auto* span = loaded && text != nullptr
                             ? static_cast<KoSubStringW*>(sectionIndexW.getPtrForKey(section, nameLength))
                             : nullptr;
            if (span != nullptr) {
                const KoWChar* cursor = span->getData();
                const KoWChar* v = nullptr;
                const KoWChar* e = nullptr;
                long n;
                if (getEntryW(key, &cursor, &v, &e, 1) != 0 || v == e)
                    n = giveDefault();
                else
                    n = giveText(v, static_cast<KoSize>(e - v));
                wideIndexState = 1;
                lock.post();
                return n;
            }
            wideIndexState = 0;
            lock.post();
        } else {
            setIndexState(0);
        }
    } else {
        setIndexState(-1);
    }

    // Section and key in the file's encoding (a key in Latin-1 would never
    // match a non-ASCII key of a UTF-8 file).
    const bool utf8 = fileIsUtf8();
    char s[512], k[512];
    long sl = utf8 ? koGetUTF8StrFromUTF16Str(section, s, sizeof s) : koGetANSIStrFromUTF16Str(section, s, sizeof s);
    long kl = 0;
    if (key != nullptr)
        kl = utf8 ? koGetUTF8StrFromUTF16Str(key, k, sizeof k) : koGetANSIStrFromUTF16Str(key, k, sizeof k);
    if (sl <= 0 || (key != nullptr && kl <= 0))
        return giveDefault();
    char narrow[2048];
    long n = bosGetProfileString(s, key != nullptr ? k : nullptr, "", narrow, sizeof narrow, 1);
    if (n == 0)
        return giveDefault();
    long units = utf8 ? koGetUTF16StrFromUTF8Str(narrow, n, buffer, size)
                      : koGetUTF16StrFromANSIStr(narrow, n, buffer, size);
    return units < 0 ? 0 : units;
}

int KoIniFileCache::bosGetProfileInt(const char* section, const char* key, int def)
{
    char buffer[20];
    if (bosGetProfileString(section, key, "", buffer, sizeof buffer, 1) == 0)
        return def;
    size_t digits = 0;
    while (buffer[digits] >= '0' && buffer[digits] <= '9')
        ++digits;
    if (digits == 0)
        return def;
    buffer[digits] = 0;
    unsigned long long v = 0;
    for (size_t i = 0; i < digits; ++i) {
        v = v * 10 + static_cast<unsigned>(buffer[i] - '0');
        if (v > 0x7FFFFFFFull)
            return def;
    }
    return static_cast<int>(v);
}

long KoIniFileCache::bosGetProfileSection(const char* section, char* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    if (section == nullptr || proFileSync() != 0)
        return 0;
    lock.wait();
    if (bosDebugOn(BOS_DBG_INI_READ))
        std::printf("GetProfileSection: File:%s Section:[%s] \n", path ? path : "<NULL>", section);
    const char* start = nullptr;
    const char* end = nullptr;
    char header[kMaxHeader + 2];
    buildHeader(header, section);
    long n = 0;
    if (loaded && text != nullptr && getSection(header, &start, &end) == 0) {
        const char* headerEnd = std::strchr(start, '\n');
        if (headerEnd != nullptr && headerEnd + 1 < end)
            n = keyList(start, end, buffer, size);
    }
    lock.post();
    return n;
}

int KoIniFileCache::bosPutProfileString(const char* section, const char* key, const char* value)
{
    if (section == nullptr || proFileSync() != 0)
        return 0;
    // The whole rewrite, from the truncating open on, runs under the lock:
    // a reload on another thread must never read the file half-written.
    lock.wait();
    if (!loaded || text == nullptr || path == nullptr) {
        lock.post();
        return 0;
    }
    bool trace = bosDebugOn(BOS_DBG_INI_LIST);
    const char* tag = "PutProfileString:";
    if (trace) {
        std::printf("PutProfileString: File:%s Section:[%s] Entry:", path, section);
        std::printf("%s\n", key ? key : "NULL");
        std::printf("%s newStr:%s\n", tag, shown(key, value));
    }
    // Allocated before the truncating open, so that running out of memory
    // leaves the file as it was.
    bool isDelete = key == nullptr || value == nullptr;
    char* newLine = nullptr;
    if (key != nullptr && value != nullptr) {
        size_t len = std::strlen(key) + std::strlen(value) + 2;
        newLine = static_cast<char*>(ramAlloc(len + 1));
        if (newLine == nullptr) {
            lock.post();
            return 0;
        }
        std::snprintf(newLine, len + 1, "%s=%s\n", key, value);
    }
    char name[WORK];
    kostrlcpy(name, path, WORK);
    int wfd = 0;
    KoSize before = bosErrorCount();
    if (bosFileOpen(name, WORK, 0x3003, &wfd) != 0) {
        unsigned short last = bosLastErrorNumber();
        if (last != 1508 && last != 1522 && last != 30040) {
            ramFreeC(newLine);
            lock.post();
            return 0;
        }
        if (bosErrorCount() > before)
            bosClearLastError();
        kostrlcpy(name, path, WORK);
        if (bosFileOpen(name, WORK, 0x2003, &wfd) != 0) {
            ramFreeC(newLine);
            lock.post();
            return 0;
        }
    }
    KoSize oldSize = fileSize;
    unsigned oldDate = fileDate;

    const char* all = text;
    const char* textEnd = text + std::strlen(text);
    char header[kMaxHeader + 2];
    buildHeader(header, section);
    const char* start = nullptr;
    const char* end = nullptr;
    bool sectionFound = getSection(header, &start, &end) == 0;
    bool keyFound = false;
    const char* cut = textEnd;       // text before the cut is kept
    const char* tail = textEnd;      // tail up to the section end
    const char* sectionEnd = textEnd;
    if (trace)
        std::printf(sectionFound ? "%s Section %s found.\n" : "%s Section %s not found.\n", tag, section);
    if (sectionFound) {
        sectionEnd = end;
        if (key == nullptr) {
            if (trace)
                std::printf("%s Deleting section %s\n", tag, section);
            cut = start;
            tail = end;
        } else {
            const char* cursor = start;
            const char* v = nullptr;
            const char* e = nullptr;
            keyFound = getEntry(key, &cursor, &v, &e, 1) == 0;
            if (keyFound) {
                if (trace)
                    std::printf("%s %s %s\n", tag, value ? "Updating Entry Value with:" : "Deleting Entry:",
                                value ? shown(key, value) : key);
                cut = cursor;
                tail = e;
                if (*tail == '\r')
                    ++tail;
                if (*tail == '\n')
                    ++tail;
            } else {
                cut = start;
                const char* nl = std::strchr(start, '\n');
                tail = nl != nullptr && nl < end ? nl + 1 : end;
            }
        }
    }

    Writer out{wfd};
    out.put(all, static_cast<size_t>(cut - all));
    bool writeHeader = (sectionFound && key != nullptr && !keyFound) || (!sectionFound && !isDelete);
    if (writeHeader) {
        size_t beforeLen = static_cast<size_t>(cut - all);
        if (beforeLen > 2) {
            if (cut[-1] != '\n')
                out.put("\n");
            if (cut[-2] != '\n')
                out.put("\n");
        }
        out.put("[");
        out.put(section);
        out.put("]\n");
        if (trace && !sectionFound)
            std::printf("%s Section missing adding it.\n|->%s\n", tag, header);
    }
    bool inPlace = std::strcmp(section, "ODBC") == 0 || std::strcmp(section, "ODBC Data Sources") == 0;
    if (inPlace && newLine != nullptr)
        out.put(newLine);
    // The section's own text, with its trailing line ends kept for after the new entry.
    const char* held = sectionEnd;
    while (held > tail && held[-1] == '\n')
        --held;
    if (held > tail && held < sectionEnd)
        ++held;  // the line end of the section's last non-empty line
    if (tail < held)
        out.put(tail, static_cast<size_t>(held - tail));
    if (!inPlace && newLine != nullptr) {
        // An entry never joins the last line of a file that lacks its line end.
        if (tail < held && !isLineEnd(held[-1]))
            out.put("\n");
        out.put(newLine);
        if (trace && !keyFound)
            std::printf("%s Entry missing adding it.\n|->%s\n", tag, newLine);
    }
    const char* rest = held > tail ? held : tail;
    if (rest < textEnd)
        out.put(rest, static_cast<size_t>(textEnd - rest));
    ramFreeC(newLine);
    KoSize written = static_cast<KoSize>(out.offset);
    bosFileClose(wfd);

    // Make sure other caches see a change even when time and size look the same.
    unsigned date = 0;
    KoSize size = 0;
    if (!out.failed && bosFileDateSize(path, &date, &size) == 0 && date == oldDate && size == oldSize) {
        int fix = 0;
        kostrlcpy(name, path, WORK);
        if (bosFileOpen(name, WORK, BOS_OPEN_RDWR, &fix) == 0) {
            char lastTwo[2] = {0, 0};
            unsigned long got = 0;
            if (written >= 2)
                bosFileRead(fix, static_cast<std::int64_t>(written - 2), lastTwo, 2, &got);
            if (got == 2 && lastTwo[0] == '\n' && lastTwo[1] == '\n')
                bosFileTruncate(fix, static_cast<std::int64_t>(written - 1));
            else
                bosFileWrite(fix, static_cast<std::int64_t>(written), "\n", 1);
            bosFileClose(fix);
        }
    }
    fileDate = 0;
    fileSize = 0;
    lock.post();
    proFileSync();
    if (trace) {
        lock.wait();
        if (text != nullptr && *text != 0) {
            std::printf("%s Updated FileCache: Len=%d\n", tag, static_cast<int>(std::strlen(text)));
        } else {
            std::printf("%s FileCache is empty.\n", tag);
        }
        lock.post();
    }
    return out.failed ? 0 : 1;
}

// ---------------------------------------------------------------- the list

KoIniFileCacheList::KoIniFileCacheList() = default;

KoIniFileCacheList::~KoIniFileCacheList()
{
    lock.wait();
    for (KoSize i = 0; i < count_; ++i)
        delete caches_[i];
    count_ = 0;
    ramFreeC(caches_);
    caches_ = nullptr;
    lock.post();
}

KoIniFileCache* KoIniFileCacheList::open(const char* name, unsigned loadFlags)
{
    char resolved[WORK];
    if (name != nullptr)
        kostrlcpy(resolved, name, WORK);
    int fd = 0;
    if (bosFileOpen(name != nullptr ? resolved : nullptr, WORK, BOS_OPEN_RESOLVE_ONLY | BOS_OPEN_PROFILE, &fd) != 0)
        return nullptr;
    lock.wait();
    for (KoSize i = 0; i < count_; ++i) {
        KoIniFileCache* c = caches_[i];
        // A reload on another thread frees and replaces the path under the
        // cache's own lock (taken after the list's, as everywhere).
        c->lock.wait();
        bool same = c->path != nullptr && std::strcmp(c->path, resolved) == 0;
        if (same)
            ++c->useCount;
        c->lock.post();
        if (same) {
            lock.post();
            return c;
        }
    }
    KoIniFileCache* cache = new KoIniFileCache();
    if (cache == nullptr || cache->bosKoIniOpen(name, loadFlags) != 0) {
        delete cache;
        lock.post();
        return nullptr;
    }
    if (count_ == capacity_) {
        KoSize grown = capacity_ + 16;
        KoIniFileCache** bigger = static_cast<KoIniFileCache**>(ramAlloc(grown * sizeof(KoIniFileCache*)));
        if (bigger == nullptr) {
            delete cache;
            lock.post();
            return nullptr;
        }
        if (count_ > 0)
            std::memcpy(bigger, caches_, count_ * sizeof(KoIniFileCache*));
        ramFreeC(caches_);
        caches_ = bigger;
        capacity_ = grown;
    }
    caches_[count_++] = cache;
    lock.post();
    return cache;
}

void KoIniFileCacheList::remove(KoIniFileCache* cache)
{
    for (KoSize i = 0; i < count_; ++i) {
        if (caches_[i] == cache) {
            std::memmove(caches_ + i, caches_ + i + 1, (count_ - i - 1) * sizeof(KoIniFileCache*));
            --count_;
            return;
        }
    }
}

void KoIniFileCacheList::close(KoIniFileCache* cache)
{
    lock.wait();
    for (KoSize i = 0; i < count_; ++i) {
        if (caches_[i] == cache) {
            if (cache->decrementUseCount() <= 0) {
                remove(cache);
                delete cache;
            }
            break;
        }
    }
    lock.post();
}

KoIniFileCacheList* koGetIniCacheList()
{
    pthread_mutex_lock(&gListCreation);
    auto* list = static_cast<KoIniFileCacheList*>(mdsGetPerTaskData(MDS_TASK_INI_CACHE));
    if (list == nullptr) {
        list = new KoIniFileCacheList();
        if (list != nullptr)
            mdsSetPerTaskData(MDS_TASK_INI_CACHE, list);
    }
    pthread_mutex_unlock(&gListCreation);
    return list;
}

// ---------------------------------------------------------------- public functions

namespace {

KoIniFileCache* openCache(const char* fileName, unsigned loadFlags)
{
    KoIniFileCacheList* list = koGetIniCacheList();
    if (list == nullptr)
        return nullptr;
    return list->open(fileName, loadFlags);
}

// Drops the record this call posted, never one the caller had before.
void clearOwnError(KoSize before)
{
    if (bosErrorCount() > before)
        bosClearLastError();
}

} // namespace

long koGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                               unsigned long size, const char* fileName)
{
    KoSize before = bosErrorCount();
    KoIniFileCache* cache = fileName != nullptr ? openCache(fileName, 0) : nullptr;
    if (cache == nullptr) {
        clearOwnError(before);
        return static_cast<long>(kostrlcpy(buffer, def != nullptr ? def : "", size));
    }
    return cache->bosGetProfileString(section, key, def, buffer, size, 1);
}

long koGetProfileString(const char* section, const char* key, const char* def, char* buffer, unsigned long size,
                        const char* fileName)
{
    KoIniFileCache* cache = openCache(fileName, 0);
    if (cache == nullptr)
        return static_cast<long>(kostrlcpy(buffer, def != nullptr ? def : "", size));
    return cache->bosGetProfileString(section, key, def, buffer, size, 1);
}

long koGetPrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def, KoWChar* buffer,
                                unsigned long size, const KoWChar* fileName)
{
    char name[WORK];
    if (koGetANSIStrFromUTF16Str(fileName, name, WORK) < 0)
        return 0;
    KoSize before = bosErrorCount();
    KoIniFileCache* cache = fileName != nullptr ? openCache(name, 0) : nullptr;
    if (cache == nullptr) {
        clearOwnError(before);
        if (buffer == nullptr || size == 0)
            return 0;
        KoSize len = koWideLength(def);
        if (len > size - 1)
            len = size - 1;
        if (len > 0)
            std::memcpy(buffer, def, len * sizeof(KoWChar));
        buffer[len] = 0;
        return static_cast<long>(len);
    }
    return cache->bosGetProfileStringW(section, key, def, buffer, size);
}

unsigned long koGetPrivateProfileInt(const char* section, const char* key, unsigned long def, const char* fileName)
{
    KoIniFileCache* cache = openCache(fileName, 0);
    if (cache == nullptr)
        return def;
    return static_cast<unsigned long>(cache->bosGetProfileInt(section, key, static_cast<int>(def)));
}

unsigned long koGetProfileInt(const char* section, const char* key, unsigned long def, const char* fileName)
{
    return koGetPrivateProfileInt(section, key, def, fileName);
}

unsigned long koGetPrivateProfileIntW(const KoWChar* section, const KoWChar* key, const KoWChar* fileName,
                                      unsigned long def)
{
    char s[WORK], k[WORK], f[WORK];
    if (koGetANSIStrFromUTF16Str(section, s, WORK) < 0 || koGetANSIStrFromUTF16Str(key, k, WORK) < 0 ||
        koGetANSIStrFromUTF16Str(fileName, f, WORK) < 0)
        return def;
    return koGetPrivateProfileInt(section ? s : nullptr, key ? k : nullptr, def, fileName ? f : nullptr);
}

long koGetPrivateProfileSection(const char* section, char* buffer, unsigned long size, const char* fileName)
{
    KoIniFileCache* cache = openCache(fileName, 0);
    if (cache == nullptr)
        return 0;
    return cache->bosGetProfileSection(section, buffer, size);
}

int koWritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName)
{
    KoIniFileCache* cache = openCache(fileName, BOS_OPEN_CREATE_IF_ABSENT);
    if (cache == nullptr)
        return 0;
    return cache->bosPutProfileString(section, key, value);
}

int koWriteProfileString(const char* section, const char* key, const char* value, const char* fileName)
{
    return koWritePrivateProfileString(section, key, value, fileName);
}

int koWritePrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* value,
                                 const KoWChar* fileName)
{
    char s[WORK], k[WORK], v[WORK], f[WORK];
    if (koGetUTF8StrFromUTF16Str(section, s, WORK) < 0 || koGetUTF8StrFromUTF16Str(key, k, WORK) < 0 ||
        koGetUTF8StrFromUTF16Str(value, v, WORK) < 0 || koGetUTF8StrFromUTF16Str(fileName, f, WORK) < 0)
        return 0;
    return koWritePrivateProfileString(section ? s : nullptr, key ? k : nullptr, value ? v : nullptr,
                                       fileName ? f : nullptr);
}

KoIniFileCache* koPrivateProfileInit(const char* fileName)
{
    return openCache(fileName, BOS_OPEN_CREATE_IF_ABSENT);
}

KoIniFileCache* koProfileInit(const char* fileName)
{
    return koPrivateProfileInit(fileName);
}

void koPrivateProfileTerm(KoIniFileCache* cache)
{
    KoIniFileCacheList* list = static_cast<KoIniFileCacheList*>(mdsGetPerTaskData(MDS_TASK_INI_CACHE));
    if (list != nullptr && cache != nullptr)
        list->close(cache);
}

long koGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                               unsigned long size, KoIniFileCache* cache, int keyCaseFlag)
{
    if (cache == nullptr)
        return static_cast<long>(kostrlcpy(buffer, def != nullptr ? def : "", size));
    return cache->bosGetProfileString(section, key, def, buffer, size, keyCaseFlag);
}

long koGetPrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def, KoWChar* buffer,
                                unsigned long size, KoIniFileCache* cache)
{
    if (cache == nullptr)
        return 0;
    return cache->bosGetProfileStringW(section, key, def, buffer, size);
}

int koGetPrivateProfileInt(const char* section, const char* key, int def, KoIniFileCache* cache)
{
    return cache != nullptr ? cache->bosGetProfileInt(section, key, def) : def;
}

int koGetPrivateProfileIntW(const KoWChar* section, const KoWChar* key, int def, KoIniFileCache* cache)
{
    char s[WORK], k[WORK];
    if (cache == nullptr || koGetANSIStrFromUTF16Str(section, s, WORK) < 0 ||
        koGetANSIStrFromUTF16Str(key, k, WORK) < 0)
        return def;
    return cache->bosGetProfileInt(section ? s : nullptr, key ? k : nullptr, def);
}

int koWritePrivateProfileString(const char* section, const char* key, const char* value, KoIniFileCache* cache)
{
    return cache != nullptr ? cache->bosPutProfileString(section, key, value) : 0;
}

int koWritePrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* value,
                                 KoIniFileCache* cache)
{
    char s[WORK], k[WORK], v[WORK];
    if (cache == nullptr || koGetUTF8StrFromUTF16Str(section, s, WORK) < 0 ||
        koGetUTF8StrFromUTF16Str(key, k, WORK) < 0 || koGetUTF8StrFromUTF16Str(value, v, WORK) < 0)
        return 0;
    return cache->bosPutProfileString(section ? s : nullptr, key ? k : nullptr, value ? v : nullptr);
}

long getOptionValueFromIniFiles(char* buffer, unsigned long size, const char* dataSource, const char* driver,
                                const char* key, const char* def)
{
    if (buffer == nullptr || size == 0)
        return 0;
    long n = 0;
    if (dataSource != nullptr && *dataSource != 0)
        n = koGetPrivateProfileString(dataSource, key, "", buffer, size, ".odbc.ini");
    if (n == 0 && driver != nullptr && *driver != 0)
        n = koGetPrivateProfileString(driver, key, "", buffer, size, ".odbcinst.ini");
    if (n == 0)
        n = koGetPrivateProfileString("ODBC", key, "", buffer, size, ".odbc.ini");
    if (n == 0)
        n = koGetPrivateProfileString("ODBC", key, def, buffer, size, ".odbcinst.ini");
    return n;
}

// ---------------------------------------------------------------- KoIni

KoIni::~KoIni()
{
    close();
}

int KoIni::open(const char* name)
{
    close();
    cache_ = koPrivateProfileInit(name);
    kostrlcpy(name_, name != nullptr ? name : "", sizeof name_);
    return cache_ != nullptr ? 0 : 1;
}

int KoIni::close()
{
    if (cache_ != nullptr)
        koPrivateProfileTerm(cache_);
    cache_ = nullptr;
    return 0;
}

long KoIni::getEntry(const char* section, const char* key, char* buffer, unsigned long size, const char* def,
                     int keyCaseFlag)
{
    if (cache_ == nullptr) {
        bosPost(2717);
        return static_cast<long>(kostrlcpy(buffer, def != nullptr ? def : "", size));
    }
    return cache_->bosGetProfileString(section, key, def, buffer, size, keyCaseFlag);
}

long KoIni::getEntryWithLen(const char* section, const char* key, char* buffer, unsigned long size, const char* def)
{
    return getEntry(section, key, buffer, size, def, 1);
}

short KoIni::getEntry(const char* section, const char* key, short* out, short def)
{
    short v = def;
    if (cache_ == nullptr)
        bosPost(2717);
    else
        v = static_cast<short>(cache_->bosGetProfileInt(section, key, def));
    if (out != nullptr)
        *out = v;
    return v;
}

long KoIni::getSectionWithValues(const char* section, char* buffer, unsigned long size, const char* def)
{
    if (cache_ == nullptr) {
        bosPost(2717);
        return static_cast<long>(kostrlcpy(buffer, def != nullptr ? def : "", size));
    }
    return cache_->bosGetProfileString(section, nullptr, def, buffer, size, 1);
}

int KoIni::writeEntry(const char* section, const char* key, const char* value)
{
    if (cache_ == nullptr) {
        bosPost(2717);
        return 0;
    }
    return cache_->bosPutProfileString(section, key, value);
}

int KoIni::deleteEntry(const char* section, const char* key)
{
    return writeEntry(section, key, nullptr);
}
