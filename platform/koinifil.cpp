#include "platform/koinifil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/komsgno.h"
#include "core/perthred.h"
#include "core/ramgbvar.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "platform/bospost.h"

namespace {

const unsigned long WORK = 1024;
const size_t kMaxHeader = 514;

// A rewrite truncates the file in place, so that its owner and mode stay;
// the first try asks for the write lock as well.
constexpr unsigned kRewriteFlags = BOS_OPEN_CREATE | BOS_OPEN_RDWR | BOS_OPEN_TRUNCATE;
constexpr unsigned kRewriteLockedFlags = kRewriteFlags | BOS_OPEN_WRITE_LOCK;

template <class Unit>
bool isBlank(Unit c)
{
    return c == ' ' || c == '\t';
}

template <class Unit>
bool isLineEnd(Unit c)
{
    return c == '\n' || c == '\r';
}

// Past one line end (CR, LF or CR LF) at p, never beyond limit.
const char* skipLineEnd(const char* p, const char* limit)
{
    if (p < limit && *p == '\r')
        ++p;
    if (p < limit && *p == '\n')
        ++p;
    return p;
}

// The file's own line end, by its first one; LF for a file that has none.
const char* lineEndStyle(const char* text)
{
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '\n')
            return "\n";
        if (*p == '\r')
            return p[1] == '\n' ? "\r\n" : "\r";
    }
    return "\n";
}

// Keys that name a secret: their values never appear in debug output.
bool isSecretKey(const char* key)
{
    if (key == nullptr)
        return false;
    static const char* const words[] = {"PWD", "PASS", "SECRET", "TOKEN", "KEY", "CRED"};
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

// Copies len units from start into buffer bounded by size; returns the units copied.
template <class Unit>
long copySpan(const Unit* start, KoSize len, Unit* buffer, unsigned long size)
{
    if (len > size - 1)
        len = size - 1;
    if (len > 0)
        std::memcpy(buffer, start, len * sizeof(Unit));
    buffer[len] = 0;
    return static_cast<long>(len);
}

template <class Unit>
KoSize unitLength(const Unit* s)
{
    KoSize n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

template <class Unit>
long copyDefault(const Unit* def, Unit* buffer, unsigned long size)
{
    if (def == nullptr) {
        buffer[0] = 0;
        return 0;
    }
    return copySpan(def, unitLength(def), buffer, size);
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

// The "]" that closes a header opening at open: a "[" at the start of a line,
// not after a comment mark, closed on its own line.  Null when open starts no header.
const char* headerClose(const char* begin, const char* open)
{
    bool atLineStart = open == begin || isLineEnd(open[-1]);
    if (!atLineStart)
        return nullptr;
    for (const char* q = open + 1; *q != 0 && !isLineEnd(*q); ++q)
        if (*q == ']')
            return q;
    return nullptr;
}

// Where the section that starts at open ends: the next "[" at a line start, or the text's end.
const char* sectionEndAfter(const char* begin, const char* close)
{
    const char* q = close + 1;
    for (;;) {
        q = std::strchr(q, '[');
        if (q == nullptr)
            return begin + std::strlen(begin);
        if (isLineEnd(q[-1]))
            return q;
        ++q;
    }
}

// Scans the entries from the line after *cursor up to the next header: the
// first whose key matches gives its key start and value span.  Tr tells
// how keys compare in its text form.
template <class Tr, class Unit>
int scanEntry(const Unit* key, const Unit** cursor, const Unit** valueStart, const Unit** valueEnd,
              int keyCaseFlag)
{
    const KoSize wantLength = unitLength(key);
    const Unit* p = *cursor;
    for (;;) {
        while (*p != 0 && !isLineEnd(*p))
            ++p;
        while (isLineEnd(*p))
            ++p;
        while (isBlank(*p))
            ++p;
        if (*p == 0)
            return 1;
        if (isLineEnd(*p) || *p == ';' || *p == '#')
            continue;
        if (*p == '[')
            return 1;
        const Unit* keyStart = p;
        const Unit* eq = p;
        while (*eq != 0 && !isLineEnd(*eq) && *eq != '=')
            ++eq;
        if (*eq != '=') {
            p = eq;
            continue;
        }
        const Unit* keyEnd = eq;
        while (keyEnd > keyStart && isBlank(keyEnd[-1]))
            --keyEnd;
        KoSize keyLength = static_cast<KoSize>(keyEnd - keyStart);
        if (keyLength > kMaxHeader)
            keyLength = kMaxHeader;
        if (keyLength == wantLength && Tr::keysEqual(keyStart, key, keyLength, keyCaseFlag)) {
            const Unit* v = eq;
            while (isBlank(*v) || *v == '=')
                ++v;
            const Unit* e = v;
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

// The value of key in the section that starts at start, else the default.
template <class Tr, class Unit>
long readValue(const Unit* start, const Unit* key, const Unit* def, Unit* buffer, unsigned long size,
               int keyCaseFlag)
{
    const Unit* cursor = start;
    const Unit* v = nullptr;
    const Unit* e = nullptr;
    bool found = scanEntry<Tr>(key, &cursor, &v, &e, keyCaseFlag) == 0 && v != e;
    long n = found ? copySpan(v, static_cast<KoSize>(e - v), buffer, size) : copyDefault(def, buffer, size);
    Tr::report(key, found, buffer, n);
    return n;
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
    void put(const char* from, const char* to)
    {
        if (from < to)
            put(from, static_cast<size_t>(to - from));
    }
};

pthread_mutex_t gListCreation = PTHREAD_MUTEX_INITIALIZER;

} // namespace

// ---------------------------------------------------------------- what differs between the readers

struct KoIniFileCache::NarrowText {
    static bool keysEqual(const char* a, const char* b, KoSize length, int keyCaseFlag)
    {
        return keyCaseFlag == 1 ? strncasecmp(a, b, length) == 0 : std::strncmp(a, b, length) == 0;
    }
    static void announce(KoIniFileCache& c, const char* section, const char* key, const char* def)
    {
        if (!bosDebugOn(BOS_DBG_INI_READ))
            return;
        {
            KoSemaphoreGuard guard(c.lock_);
            std::printf("GetProfileString: File:%s Section:[%s] Entry:", c.path_ ? c.path_ : "<NULL>",
                        section ? section : "NULL");
        }
        std::printf("%s\n", key ? key : "NULL");
        std::printf("GetProfileString: defaultStr:%s\n", shown(key, def));
    }
    static void report(const char* key, bool found, const char* buffer, long n)
    {
        if (!bosDebugOn(BOS_DBG_INI_READ))
            return;
        if (found) {
            std::printf("GetProfileString: Entry %s found.\n", key);
            std::printf("GetProfileString: Value=%s\n", shown(key, buffer));
        } else {
            std::printf("GetProfileString: Entry %s not found.\n", key);
        }
        std::printf("GetProfileString: Return Len=%d returnBuf=%s\n", static_cast<int>(n), shown(key, buffer));
    }
    static long sectionNames(KoIniFileCache& c, const char* def, char* buffer, unsigned long size)
    {
        if (c.syncForRead() != 0)
            return copyDefault(def, buffer, size);
        KoSemaphoreGuard guard(c.lock_);
        if (!c.loaded_ || c.text_ == nullptr)
            return copyDefault(def, buffer, size);
        return c.sectionNames(buffer, size);
    }
    // The span of an indexed section (the caller holds the lock).
    static const char* indexed(const KoIniFileCache& c, const char* section, const char** end)
    {
        KoSize nameLength = std::strlen(section);
        if (nameLength > kMaxHeader - 1)
            nameLength = kMaxHeader - 1;
        auto* span = static_cast<KoSubString*>(
            c.sectionIndex_.getPtrForKey(reinterpret_cast<const unsigned char*>(section), nameLength));
        if (span == nullptr)
            return nullptr;
        const char* start = reinterpret_cast<const char*>(span->getData());
        *end = start + span->getLength();
        return start;
    }
    static void servedFromIndex(KoIniFileCache& c, const char* section, const char* start, const char* end)
    {
        if (bosDebugOn(BOS_DBG_INI_READ))
            std::printf("GetProfileString: Section %s found.\n", section);
        c.addWideSectionIfPending(section, start, end);
    }
    static void missedIndex(KoIniFileCache&) {}
    static void skippedIndex(KoIniFileCache&, bool) {}
    // Finds the section in the text, lists its keys or reads the key, and
    // indexes the section for the next read.
    static long readUnindexed(KoIniFileCache& c, const char* section, const char* key, const char* def,
                              char* buffer, unsigned long size, int keyCaseFlag)
    {
        bool trace = bosDebugOn(BOS_DBG_INI_READ);
        if (c.syncForRead() != 0)
            return copyDefault(def, buffer, size);
        // Another thread may have reloaded between the check and here: what
        // counts is the state under the lock (after a failed reload, no text).
        KoSemaphoreGuard guard(c.lock_);
        if (!c.loaded_ || c.text_ == nullptr)
            return copyDefault(def, buffer, size);
        char header[kMaxHeader + 2];
        buildHeader(header, section);
        const char* start = nullptr;
        const char* end = nullptr;
        if (c.getSection(header, &start, &end) != 0) {
            if (trace)
                std::printf("GetProfileString: Section %s not found.\n", section);
            return copyDefault(def, buffer, size);
        }
        if (trace)
            std::printf("GetProfileString: Section %s found.\n", section);
        if (key == nullptr) {
            if (bosDebugOn(BOS_DBG_INI_LIST))
                std::printf("GetProfileString: Fecthing all entries for %s\n", section);
            const char* headerEnd = start;
            while (headerEnd < end && !isLineEnd(*headerEnd))
                ++headerEnd;
            if (skipLineEnd(headerEnd, end) >= end)
                return copyDefault(def, buffer, size);
            return c.keyList(start, end, buffer, size);
        }
        const char* close = std::strchr(start, ']');
        size_t len = static_cast<size_t>(close - start - 1);
        if (len > kMaxHeader)
            len = kMaxHeader;
        auto* owned = static_cast<unsigned char*>(ramAlloc(len + 1));
        if (owned != nullptr) {
            std::memcpy(owned, start + 1, len);
            owned[len] = 0;
            c.sectionIndex_.addAssoc(owned, len, reinterpret_cast<const unsigned char*>(start),
                                     static_cast<KoSize>(end - start), 1, 0);
        }
        c.addWideSectionIfPending(section, start, end);
        return readValue<NarrowText>(start, key, def, buffer, size, keyCaseFlag);
    }
};

struct KoIniFileCache::WideText {
    static bool keysEqual(const KoWChar* a, const KoWChar* b, KoSize length, int keyCaseFlag)
    {
        if (keyCaseFlag != 1)
            return std::memcmp(a, b, length * sizeof(KoWChar)) == 0;
        UErrorCode status = U_ZERO_ERROR;
        return u_strCaseCompare(reinterpret_cast<const UChar*>(a), static_cast<int32_t>(length),
                                reinterpret_cast<const UChar*>(b), static_cast<int32_t>(length),
                                U_FOLD_CASE_DEFAULT, &status) == 0 &&
               U_SUCCESS(status);
    }
    static void announce(KoIniFileCache&, const KoWChar*, const KoWChar*, const KoWChar*) {}
    static void report(const KoWChar*, bool, const KoWChar*, long) {}
    static long sectionNames(KoIniFileCache& c, const KoWChar*, KoWChar* buffer, unsigned long size)
    {
        c.setWideIndexState(-1);
        if (size < 2)
            return 0;
        // The list is bounded by as many bytes as the caller has units.
        char* list = static_cast<char*>(ramAlloc(size));
        if (list == nullptr)
            return 0;
        long n = c.bosGetProfileString(nullptr, nullptr, "", list, size, 1);
        // NUL-separated: converted whole, in the file's own encoding.
        long units = c.fileIsUtf8() ? koGetUTF16StrFromUTF8Str(list, n, buffer, size)
                                    : koGetUTF16StrFromANSIStr(list, n, buffer, size);
        ramFreeC(list);
        return units < 0 ? 0 : units;
    }
    static const KoWChar* indexed(const KoIniFileCache& c, const KoWChar* section, const KoWChar** end)
    {
        KoSize nameLength = unitLength(section);
        if (nameLength > kMaxHeader - 1)
            nameLength = kMaxHeader - 1;
        auto* span = static_cast<KoSubStringW*>(c.sectionIndexW_.getPtrForKey(section, nameLength));
        if (span == nullptr)
            return nullptr;
        *end = span->getData() + span->getLength();
        return span->getData();
    }
    static void servedFromIndex(KoIniFileCache& c, const KoWChar*, const KoWChar*, const KoWChar*)
    {
        c.wideIndexState_ = 1;
    }
    static void missedIndex(KoIniFileCache& c) { c.wideIndexState_ = 0; }
    static void skippedIndex(KoIniFileCache& c, bool keyed) { c.setWideIndexState(keyed ? 0 : -1); }
    // Section and key in the file's encoding (a key in Latin-1 would never
    // match a non-ASCII key of a UTF-8 file), read the 8-bit way.
    static long readUnindexed(KoIniFileCache& c, const KoWChar* section, const KoWChar* key, const KoWChar* def,
                              KoWChar* buffer, unsigned long size, int)
    {
        const bool utf8 = c.fileIsUtf8();
        char s[512], k[512];
        long sl = utf8 ? koGetUTF8StrFromUTF16Str(section, s, sizeof s)
                       : koGetANSIStrFromUTF16Str(section, s, sizeof s);
        long kl = 0;
        if (key != nullptr)
            kl = utf8 ? koGetUTF8StrFromUTF16Str(key, k, sizeof k) : koGetANSIStrFromUTF16Str(key, k, sizeof k);
        if (sl <= 0 || (key != nullptr && kl <= 0))
            return copyDefault(def, buffer, size);
        char narrow[2048];
        long n = c.bosGetProfileString(s, key != nullptr ? k : nullptr, "", narrow, sizeof narrow, 1);
        if (n == 0)
            return copyDefault(def, buffer, size);
        long units = utf8 ? koGetUTF16StrFromUTF8Str(narrow, n, buffer, size)
                          : koGetUTF16StrFromANSIStr(narrow, n, buffer, size);
        return units < 0 ? 0 : units;
    }
};

// Where a rewrite cuts the cached text: what comes before cut is kept, then
// the header when one is written, the entry in place for the sections kept in
// order, the section's text from tail up to held, the entry at the section's
// end, and the text from rest on.
struct KoIniFileCache::Edit {
    bool sectionFound = false;
    bool keyFound = false;
    bool writeHeader = false;
    bool inPlace = false;
    const char* cut = nullptr;
    const char* tail = nullptr;
    const char* held = nullptr;
    const char* rest = nullptr;
    const char* lineEnd = "\n";
};

// ---------------------------------------------------------------- the cache

KoIniFileCache::KoIniFileCache()
{
    sectionIndex_.setIgnoreCase(true);
    sectionIndexW_.setIgnoreCase(true);
    sectionIndex_.initialize(20);
    sectionIndexW_.initialize(20);
}

KoIniFileCache::~KoIniFileCache()
{
    Close();
    sectionIndex_.deleteKeyAndData();
    sectionIndexW_.deleteKeyAndData();
}

void KoIniFileCache::resetIndexes()
{
    // The 8-bit spans point into text: they go whenever text does.
    sectionIndex_.deleteKeyAndData();
    sectionIndex_.reset();
    sectionIndex_.initialize(20);
    sectionIndexW_.deleteKeyAndData();
    sectionIndexW_.reset();
    sectionIndexW_.initialize(20);
    wideIndexState_ = -1;
}

// The section's span in UTF-16, kept under the name between its brackets.
void KoIniFileCache::addWideSection(const char* start, const char* end)
{
    KoSize len = static_cast<KoSize>(end - start);
    auto* copy = static_cast<KoWChar*>(ramAlloc((len + 1) * sizeof(KoWChar)));
    if (copy == nullptr)
        return;
    // Every byte gives at most one unit, in both encodings.
    long units = hasUtf8Bom_ ? koGetUTF16StrFromUTF8Str(start, static_cast<long>(len), copy, len + 1)
                             : koGetUTF16StrFromANSIStr(start, static_cast<long>(len), copy, len + 1);
    KoSize close = 1;
    while (units > 0 && close < static_cast<KoSize>(units) && copy[close] != ']')
        ++close;
    if (units <= 0 || close >= static_cast<KoSize>(units)) {
        ramFreeC(copy);
        return;
    }
    // The key views the name inside the copy; the association owns the copy.
    sectionIndexW_.addAssoc(copy + 1, close - 1, copy, static_cast<KoSize>(units), 0, 1);
}

// While a UTF-16 miss is pending, a section the 8-bit reader finds joins the UTF-16 index.
void KoIniFileCache::addWideSectionIfPending(const char* section, const char* start, const char* end)
{
    if (wideIndexState_ != 0)
        return;
    KoWChar wideName[kMaxHeader + 1];
    long units = hasUtf8Bom_ ? koGetUTF16StrFromUTF8Str(section, -1, wideName, kMaxHeader + 1)
                             : koGetUTF16StrFromANSIStr(section, -1, wideName, kMaxHeader + 1);
    if (units > 0 && sectionIndexW_.getPtrForKey(wideName, static_cast<KoSize>(units)) == nullptr)
        addWideSection(start, end);
}

// The index state and the encoding flag are shared with other threads'
// reads and rewritten by reloads: both only under the lock.
void KoIniFileCache::setWideIndexState(std::int64_t state)
{
    KoSemaphoreGuard guard(lock_);
    wideIndexState_ = state;
}

bool KoIniFileCache::fileIsUtf8() const
{
    KoSemaphoreGuard guard(lock_);
    return hasUtf8Bom_ != 0;
}

std::int64_t KoIniFileCache::getWideIndexState() const
{
    KoSemaphoreGuard guard(lock_);
    return wideIndexState_;
}

KoSize KoIniFileCache::getSectionIndexCount() const
{
    KoSemaphoreGuard guard(lock_);
    return sectionIndex_.getCount();
}

KoSize KoIniFileCache::getWideSectionIndexCount() const
{
    KoSemaphoreGuard guard(lock_);
    return sectionIndexW_.getCount();
}

const char* KoIniFileCache::textStart() const
{
    return hasUtf8Bom_ ? text_ + 3 : text_;
}

void KoIniFileCache::Close()
{
    KoSemaphoreGuard guard(lock_);
    resetIndexes();
    ramFreeC(text_);
    text_ = nullptr;
    ramFreeC(path_);
    path_ = nullptr;
    pathLength_ = 0;
    loaded_ = 0;
}

void KoIniFileCache::incrementUseCount()
{
    KoSemaphoreGuard guard(lock_);
    ++useCount_;
}

int KoIniFileCache::decrementUseCount()
{
    KoSemaphoreGuard guard(lock_);
    return --useCount_;
}

bool KoIniFileCache::claimIfPath(const char* resolved)
{
    // A reload on another thread frees and replaces the path under this lock.
    KoSemaphoreGuard guard(lock_);
    if (path_ == nullptr || std::strcmp(path_, resolved) != 0)
        return false;
    ++useCount_;
    return true;
}

int KoIniFileCache::bosKoIniOpen(const char* name, unsigned loadFlags)
{
    if (bosDebugOn(BOS_DBG_INI_LOAD))
        std::printf("KoIniOpen: File:%s \n", name != nullptr ? name : "");
    openFlags_ = loadFlags | BOS_OPEN_PROFILE | BOS_OPEN_RDWR;
    char buffer[WORK];
    for (;;) {
        if (name != nullptr)
            kostrlcpy(buffer, name, WORK);
        if (bosFileOpen(name != nullptr ? buffer : nullptr, WORK, openFlags_, &fd_) == 0)
            break;
        bool list = bosHasErrorList();
        if (name != nullptr && isOdbcInstName(name)) {
            if (openFlags_ & BOS_OPEN_RDWR) {
                if (list)
                    bosClearLastError();
                openFlags_ &= ~(BOS_OPEN_RDWR | BOS_OPEN_CREATE_IF_ABSENT);
                continue;
            }
            // A missing driver file reads as empty.
            if (!list)
                return 0;
            if (bosLastErrorNumber() == KO_MSG_FILE_NOT_FOUND) {
                bosClearLastError();
                return 0;
            }
            return 1;
        }
        if (!list) {
            if (openFlags_ & BOS_OPEN_RDWR) {
                openFlags_ &= ~(BOS_OPEN_RDWR | BOS_OPEN_CREATE_IF_ABSENT);
                continue;
            }
            return 1;
        }
        unsigned short last = bosLastErrorNumber();
        if ((last == KO_MSG_FILE_ACCESS_DENIED || last == KO_MSG_FILE_NOT_PERMITTED || last == KO_MSG_NULL_FILE_NAME ||
             last == KO_MSG_READ_ONLY_FILE_SYSTEM) && (openFlags_ & BOS_OPEN_RDWR)) {
            openFlags_ &= ~BOS_OPEN_RDWR;
            bosClearLastError();
            continue;
        }
        bosLastErrorToWarning();
        return 1;
    }

    size_t len = std::strlen(buffer);
    path_ = static_cast<char*>(ramAlloc(len + 1));
    if (path_ == nullptr) {
        bosFileClose(fd_);
        fd_ = 0;
        return 1;
    }
    std::memcpy(path_, buffer, len + 1);
    pathLength_ = len + 1;
    // The stamp is the one of the file whose text is read: the name may have
    // been renamed over since the open, and a later check would take that
    // text for the newer file and never reload.
    if (bosFileStamp(fd_, &stamp_) != 0) {
        bosFileClose(fd_);
        fd_ = 0;
        ramFreeC(path_);
        path_ = nullptr;
        return 1;
    }
    fileDate_ = static_cast<unsigned>(stamp_.modified / 1000000000);
    fileSize_ = static_cast<KoSize>(stamp_.size);
    resetIndexes();
    // One byte more than the size tells a file that grew meanwhile; the
    // terminator needs its own byte after that.
    text_ = static_cast<char*>(ramAlloc(fileSize_ + 2));
    unsigned long count = 0;
    if (text_ == nullptr ||
        bosFileRead(fd_, 0, text_, static_cast<unsigned long>(fileSize_ + 1), &count) != 0) {
        bosFileClose(fd_);
        fd_ = 0;
        ramFreeC(text_);
        text_ = nullptr;
        ramFreeC(path_);
        path_ = nullptr;
        return 1;
    }
    text_[count] = 0;
    bosFileClose(fd_);
    fd_ = 0;
    loaded_ = 1;
    hasUtf8Bom_ = count >= 3 && static_cast<unsigned char>(text_[0]) == 0xEF &&
                  static_cast<unsigned char>(text_[1]) == 0xBB && static_cast<unsigned char>(text_[2]) == 0xBF;
    if (bosDebugOn(BOS_DBG_INI_LOAD))
        std::printf("KoIniOpen: File:%s FileSize %d\n", path_, static_cast<int>(fileSize_));
    return 0;
}

int KoIniFileCache::proFileSync()
{
    // The stat runs outside the lock; path and stamp are only read under it,
    // since a reload on another thread frees and rewrites them.
    char copy[WORK];
    BosFileStamp seen;
    {
        KoSemaphoreGuard guard(lock_);
        if (path_ == nullptr)
            return 1;
        kostrlcpy(copy, path_, WORK);
        seen = stamp_;
    }
    BosFileStamp now;
    if (bosFileStamp(copy, &now) != 0)
        return 1;
    if (now == seen)
        return 0;
    KoSemaphoreGuard guard(lock_);
    if (path_ == nullptr)
        return 1;
    if (loaded_ && stamp_ == now)
        return 0;  // another thread reloaded this version while we waited
    kostrlcpy(copy, path_, WORK);
    ramFreeC(path_);
    path_ = nullptr;
    resetIndexes();
    ramFreeC(text_);
    text_ = nullptr;
    loaded_ = 0;
    return bosKoIniOpen(copy, 0);
}

int KoIniFileCache::syncForRead()
{
    int result = 0;
    if (const KoIniReadScope* scope = KoIniReadScope::current(); scope != nullptr && scope->synced(this, &result))
        return result;
    return proFileSync();
}

int KoIniFileCache::getSection(const char* header, const char** start, const char** end) const
{
    if (text_ == nullptr)
        return 1;
    const char* begin = textStart();
    const char* p = begin;
    size_t headerLen = std::strlen(header);
    for (;;) {
        const char* open = std::strchr(p, '[');
        if (open == nullptr)
            return 1;
        const char* close = headerClose(begin, open);
        if (close == nullptr) {
            p = open + 1;
            continue;
        }
        size_t len = static_cast<size_t>(close - open) + 1;
        size_t compared = len < kMaxHeader ? len : kMaxHeader;
        if (len == headerLen && strncasecmp(open, header, compared) == 0) {
            *start = open;
            *end = sectionEndAfter(begin, close);
            return 0;
        }
        p = close + 1;
    }
}

int KoIniFileCache::getEntry(const char* key, const char** cursor, const char** valueStart,
                             const char** valueEnd, int keyCaseFlag) const
{
    return scanEntry<NarrowText>(key, cursor, valueStart, valueEnd, keyCaseFlag);
}

int KoIniFileCache::getEntryW(const KoWChar* key, const KoWChar** cursor, const KoWChar** valueStart,
                              const KoWChar** valueEnd, int keyCaseFlag)
{
    return scanEntry<WideText>(key, cursor, valueStart, valueEnd, keyCaseFlag);
}

// Each entry's key, NUL-separated, bounded by size with the final NUL always
// written; comment lines and lines without "=" are no entries.
long KoIniFileCache::keyList(const char* start, const char* end, char* buffer, unsigned long size) const
{
    unsigned long n = 0;
    const char* p = start;
    while (p < end && !isLineEnd(*p))
        ++p;
    while (p < end && n < size - 1) {
        while (p < end && isLineEnd(*p))
            ++p;
        while (p < end && isBlank(*p))
            ++p;
        const char* lineStart = p;
        while (p < end && !isLineEnd(*p))
            ++p;
        if (lineStart == p || *lineStart == ';' || *lineStart == '#')
            continue;
        const char* eq = static_cast<const char*>(std::memchr(lineStart, '=', static_cast<size_t>(p - lineStart)));
        if (eq == nullptr)
            continue;
        const char* keyEnd = eq;
        while (keyEnd > lineStart && isBlank(keyEnd[-1]))
            --keyEnd;
        for (const char* q = lineStart; q < keyEnd && n < size - 1; ++q)
            buffer[n++] = *q;
        if (n < size - 1)
            buffer[n++] = 0;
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
        const char* close = headerClose(begin, open);
        if (close == nullptr) {
            // A "[" that starts no header hides nothing after it.
            p = open + 1;
            continue;
        }
        for (const char* q = open + 1; q < close && n < size - 2; ++q)
            buffer[n++] = *q;
        buffer[n++] = 0;
        p = close + 1;
    }
    buffer[n++] = 0;
    return static_cast<long>(n);
}

// One body for both readers: the section list, a keyed read served from the
// reader's own section index, and everything else the reader's own way.
template <class Tr, class Unit>
long KoIniFileCache::readProfile(const Unit* section, const Unit* key, const Unit* def, Unit* buffer,
                                 unsigned long size, int keyCaseFlag)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    Tr::announce(*this, section, key, def);
    if (section == nullptr)
        return Tr::sectionNames(*this, def, buffer, size);
    const bool keyed = *section != 0 && key != nullptr && *key != 0;
    if (keyed && syncForRead() == 0) {
        KoSemaphoreGuard guard(lock_);
        const Unit* end = nullptr;
        const Unit* start = loaded_ && text_ != nullptr ? Tr::indexed(*this, section, &end) : nullptr;
        if (start != nullptr) {
            Tr::servedFromIndex(*this, section, start, end);
            return readValue<Tr>(start, key, def, buffer, size, keyCaseFlag);
        }
        Tr::missedIndex(*this);
    } else {
        Tr::skippedIndex(*this, keyed);
    }
    return Tr::readUnindexed(*this, section, key, def, buffer, size, keyCaseFlag);
}

long KoIniFileCache::bosGetProfileString(const char* section, const char* key, const char* def, char* buffer,
                                         unsigned long size, int keyCaseFlag)
{
    return readProfile<NarrowText>(section, key, def, buffer, size, keyCaseFlag);
}

long KoIniFileCache::bosGetProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def,
                                          KoWChar* buffer, unsigned long size)
{
    return readProfile<WideText>(section, key, def, buffer, size, 1);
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
    if (section == nullptr || syncForRead() != 0)
        return 0;
    KoSemaphoreGuard guard(lock_);
    if (bosDebugOn(BOS_DBG_INI_READ))
        std::printf("GetProfileSection: File:%s Section:[%s] \n", path_ ? path_ : "<NULL>", section);
    const char* start = nullptr;
    const char* end = nullptr;
    char header[kMaxHeader + 2];
    buildHeader(header, section);
    if (!loaded_ || text_ == nullptr || getSection(header, &start, &end) != 0)
        return 0;
    const char* headerEnd = start;
    while (headerEnd < end && !isLineEnd(*headerEnd))
        ++headerEnd;
    if (skipLineEnd(headerEnd, end) >= end)
        return 0;
    return keyList(start, end, buffer, size);
}

// ---------------------------------------------------------------- the writer

// Locates the section and the key in the cached text and decides the cut.
void KoIniFileCache::planEdit(const char* section, const char* key, const char* value, Edit& edit) const
{
    const bool trace = bosDebugOn(BOS_DBG_INI_LIST);
    const char* tag = "PutProfileString:";
    const char* textEnd = text_ + std::strlen(text_);
    edit.lineEnd = lineEndStyle(textStart());
    edit.cut = textEnd;
    edit.tail = textEnd;
    const char* sectionEnd = textEnd;

    char header[kMaxHeader + 2];
    buildHeader(header, section);
    const char* start = nullptr;
    const char* end = nullptr;
    edit.sectionFound = getSection(header, &start, &end) == 0;
    if (trace)
        std::printf(edit.sectionFound ? "%s Section %s found.\n" : "%s Section %s not found.\n", tag, section);
    if (edit.sectionFound) {
        sectionEnd = end;
        if (key == nullptr) {
            if (trace)
                std::printf("%s Deleting section %s\n", tag, section);
            edit.cut = start;
            edit.tail = end;
        } else {
            const char* cursor = start;
            const char* v = nullptr;
            const char* e = nullptr;
            edit.keyFound = getEntry(key, &cursor, &v, &e, 1) == 0;
            if (edit.keyFound) {
                if (trace)
                    std::printf("%s %s %s\n", tag, value ? "Updating Entry Value with:" : "Deleting Entry:",
                                value ? shown(key, value) : key);
                edit.cut = cursor;
                edit.tail = skipLineEnd(e, textEnd);
            } else {
                // The header is written again: the section's text goes on after its line.
                edit.cut = start;
                const char* headerEnd = start;
                while (headerEnd < end && !isLineEnd(*headerEnd))
                    ++headerEnd;
                edit.tail = skipLineEnd(headerEnd, end);
            }
        }
    }
    const bool isDelete = key == nullptr || value == nullptr;
    edit.writeHeader = (edit.sectionFound && key != nullptr && !edit.keyFound) || (!edit.sectionFound && !isDelete);
    edit.inPlace = std::strcmp(section, "ODBC") == 0 || std::strcmp(section, "ODBC Data Sources") == 0;
    // The section's own text, its trailing line ends kept for after the new entry.
    const char* held = sectionEnd;
    while (held > edit.tail && isLineEnd(held[-1]))
        --held;
    if (held > edit.tail && held < sectionEnd)
        held = skipLineEnd(held, sectionEnd);  // the line end of the section's last non-empty line
    edit.held = held;
    edit.rest = held > edit.tail ? held : edit.tail;
}

// Opens the file for the rewrite, truncated: with the write lock when it can
// be had, else without it.
int KoIniFileCache::openForRewrite(int* writeFd) const
{
    char name[WORK];
    kostrlcpy(name, path_, WORK);
    KoSize before = bosErrorCount();
    if (bosFileOpen(name, WORK, kRewriteLockedFlags, writeFd) == 0)
        return 0;
    unsigned short last = bosLastErrorNumber();
    if (last != KO_MSG_FILE_ACCESS_DENIED && last != KO_MSG_NULL_FILE_NAME)
        return 1;
    if (bosErrorCount() > before)
        bosClearLastError();
    kostrlcpy(name, path_, WORK);
    return bosFileOpen(name, WORK, kRewriteFlags, writeFd);
}

// Writes the kept text and the new pieces; 0 when every write succeeded.
int KoIniFileCache::writeEdit(int writeFd, const Edit& edit, const char* section, const char* newLine,
                              KoSize* written) const
{
    const char* all = text_;
    const char* eol = edit.lineEnd;
    const size_t eolLength = std::strlen(eol);
    Writer out{writeFd};
    out.put(all, edit.cut);
    if (edit.writeHeader) {
        // A blank line before the header, unless it opens the file.
        if (edit.cut > all) {
            const char* q = edit.cut;
            int ends = 0;
            while (ends < 2 && static_cast<size_t>(q - all) >= eolLength &&
                   std::memcmp(q - eolLength, eol, eolLength) == 0) {
                q -= eolLength;
                ++ends;
            }
            for (; ends < 2; ++ends)
                out.put(eol);
        }
        out.put("[");
        out.put(section);
        out.put("]");
        out.put(eol);
        if (bosDebugOn(BOS_DBG_INI_LIST) && !edit.sectionFound)
            std::printf("PutProfileString: Section missing adding it.\n|->[%s]\n", section);
    }
    if (edit.inPlace && newLine != nullptr)
        out.put(newLine);
    out.put(edit.tail, edit.held);
    if (!edit.inPlace && newLine != nullptr) {
        // An entry never joins the last line of a file that lacks its line end.
        if (edit.tail < edit.held && !isLineEnd(edit.held[-1]))
            out.put(eol);
        out.put(newLine);
    }
    out.put(edit.rest, all + std::strlen(all));
    *written = static_cast<KoSize>(out.offset);
    return out.failed ? 1 : 0;
}

// Makes sure other caches see a change even when time and size look the same.
void KoIniFileCache::markChanged(KoSize written, unsigned oldDate, KoSize oldSize, const char* lineEnd) const
{
    unsigned date = 0;
    KoSize size = 0;
    if (bosFileDateSize(path_, &date, &size) != 0 || date != oldDate || size != oldSize)
        return;
    char name[WORK];
    kostrlcpy(name, path_, WORK);
    int fix = 0;
    if (bosFileOpen(name, WORK, BOS_OPEN_RDWR, &fix) != 0)
        return;
    const size_t eolLength = std::strlen(lineEnd);
    char lastTwo[4] = {0, 0, 0, 0};
    unsigned long got = 0;
    if (written >= 2 * eolLength)
        bosFileRead(fix, static_cast<std::int64_t>(written - 2 * eolLength), lastTwo,
                    static_cast<unsigned long>(2 * eolLength), &got);
    if (got == 2 * eolLength && std::memcmp(lastTwo, lineEnd, eolLength) == 0 &&
        std::memcmp(lastTwo + eolLength, lineEnd, eolLength) == 0)
        bosFileTruncate(fix, static_cast<std::int64_t>(written - eolLength));
    else
        bosFileWrite(fix, static_cast<std::int64_t>(written), lineEnd, static_cast<unsigned long>(eolLength));
    bosFileClose(fix);
}

int KoIniFileCache::bosPutProfileString(const char* section, const char* key, const char* value)
{
    // Read: the cached text must be the file's current one.
    if (section == nullptr || proFileSync() != 0)
        return 0;
    int failed = 0;
    {
        // The whole rewrite, from the truncating open on, runs under the lock:
        // a reload on another thread must never read the file half-written.
        KoSemaphoreGuard guard(lock_);
        if (!loaded_ || text_ == nullptr || path_ == nullptr)
            return 0;
        const bool trace = bosDebugOn(BOS_DBG_INI_LIST);
        if (trace) {
            std::printf("PutProfileString: File:%s Section:[%s] Entry:", path_, section);
            std::printf("%s\n", key ? key : "NULL");
            std::printf("PutProfileString: newStr:%s\n", shown(key, value));
        }
        // Locate.
        Edit edit;
        planEdit(section, key, value, edit);
        // Build, before the truncating open, so that running out of memory
        // leaves the file as it was.
        char* newLine = nullptr;
        if (key != nullptr && value != nullptr) {
            size_t len = std::strlen(key) + 1 + std::strlen(value) + std::strlen(edit.lineEnd);
            newLine = static_cast<char*>(ramAlloc(len + 1));
            if (newLine == nullptr)
                return 0;
            std::snprintf(newLine, len + 1, "%s=%s%s", key, value, edit.lineEnd);
            if (trace && !edit.keyFound)
                std::printf("PutProfileString: Entry missing adding it.\n|->%s=%s\n", key, shown(key, value));
        }
        // Write.
        int writeFd = 0;
        if (openForRewrite(&writeFd) != 0) {
            ramFreeC(newLine);
            return 0;
        }
        KoSize written = 0;
        failed = writeEdit(writeFd, edit, section, newLine, &written);
        ramFreeC(newLine);
        bosFileClose(writeFd);
        if (!failed)
            markChanged(written, fileDate_, fileSize_, edit.lineEnd);
        fileDate_ = 0;
        fileSize_ = 0;
        stamp_ = BosFileStamp();
    }
    proFileSync();
    if (bosDebugOn(BOS_DBG_INI_LIST)) {
        KoSemaphoreGuard guard(lock_);
        if (text_ != nullptr && *text_ != 0)
            std::printf("PutProfileString: Updated FileCache: Len=%d\n", static_cast<int>(std::strlen(text_)));
        else
            std::printf("PutProfileString: FileCache is empty.\n");
    }
    return failed ? 0 : 1;
}

// ---------------------------------------------------------------- the list

KoIniFileCacheList::KoIniFileCacheList() = default;

KoIniFileCacheList::~KoIniFileCacheList()
{
    KoSemaphoreGuard guard(lock_);
    for (KoSize i = 0; i < count_; ++i)
        delete caches_[i];
    count_ = 0;
    ramFreeC(caches_);
    caches_ = nullptr;
}

KoIniFileCache* KoIniFileCacheList::open(const char* name, unsigned loadFlags)
{
    char resolved[WORK];
    if (name != nullptr)
        kostrlcpy(resolved, name, WORK);
    int fd = 0;
    if (bosFileOpen(name != nullptr ? resolved : nullptr, WORK, BOS_OPEN_RESOLVE_ONLY | BOS_OPEN_PROFILE, &fd) != 0)
        return nullptr;
    KoSemaphoreGuard guard(lock_);
    // Each cache's own lock is taken after the list's, as everywhere.
    for (KoSize i = 0; i < count_; ++i)
        if (caches_[i]->claimIfPath(resolved))
            return caches_[i];
    KoIniFileCache* cache = new (std::nothrow) KoIniFileCache();
    if (cache == nullptr || cache->bosKoIniOpen(name, loadFlags) != 0) {
        delete cache;
        return nullptr;
    }
    if (count_ == capacity_) {
        KoSize grown = capacity_ + 16;
        KoIniFileCache** bigger = static_cast<KoIniFileCache**>(ramAlloc(grown * sizeof(KoIniFileCache*)));
        if (bigger == nullptr) {
            delete cache;
            return nullptr;
        }
        if (count_ > 0)
            std::memcpy(bigger, caches_, count_ * sizeof(KoIniFileCache*));
        ramFreeC(caches_);
        caches_ = bigger;
        capacity_ = grown;
    }
    caches_[count_++] = cache;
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
    KoSemaphoreGuard guard(lock_);
    for (KoSize i = 0; i < count_; ++i) {
        if (caches_[i] == cache) {
            if (cache->decrementUseCount() <= 0) {
                remove(cache);
                delete cache;
            }
            break;
        }
    }
}

KoIniFileCacheList* koGetIniCacheList()
{
    pthread_mutex_lock(&gListCreation);
    auto* list = static_cast<KoIniFileCacheList*>(mdsGetPerTaskData(MDS_TASK_INI_CACHE));
    if (list == nullptr) {
        list = new (std::nothrow) KoIniFileCacheList();
        if (list != nullptr)
            mdsSetPerTaskData(MDS_TASK_INI_CACHE, list);
    }
    pthread_mutex_unlock(&gListCreation);
    return list;
}

// ---------------------------------------------------------------- read scopes

namespace {

thread_local KoIniReadScope* tScope = nullptr;

char* copyText(const char* text, KoSize length)
{
    char* copy = static_cast<char*>(ramAlloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length > 0)
        std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

} // namespace

KoIniReadScope::KoIniReadScope()
{
    if (tScope == nullptr) {
        tScope = this;
        outermost_ = true;
    }
}

KoIniReadScope::~KoIniReadScope()
{
    if (!outermost_)
        return;
    forgetFiles();
    for (unsigned i = 0; i < noteCount_; ++i) {
        ramFreeC(notes_[i].name);
        ramFreeC(notes_[i].data);
    }
    noteCount_ = 0;
    tScope = nullptr;
}

KoIniReadScope* KoIniReadScope::current()
{
    return tScope;
}

// The caches hold the uses that the read functions never give back, so none
// goes while its list lives; only the list's pointers are kept.
void KoIniReadScope::forgetFiles()
{
    for (unsigned i = 0; i < fileCount_; ++i)
        ramFreeC(files_[i].name);
    fileCount_ = 0;
}

bool KoIniReadScope::knownFile(KoIniFileCacheList* list, const char* name, KoIniFileCache** cache)
{
    if (list != list_) {
        // A new list: the caches this scope knew are gone.
        forgetFiles();
        list_ = list;
    }
    for (unsigned i = 0; i < fileCount_; ++i) {
        if (std::strcmp(files_[i].name, name) == 0) {
            *cache = files_[i].cache;
            return true;
        }
    }
    return false;
}

void KoIniReadScope::addFile(const char* name, KoIniFileCache* cache)
{
    // A file opened before in the scope under another name was looked at then.
    int result = 1;
    if (cache != nullptr && !synced(cache, &result))
        result = cache->proFileSync();
    if (fileCount_ == kFiles)
        return;  // later reads of this name look at the file each time
    char* copy = copyText(name, std::strlen(name));
    if (copy == nullptr)
        return;
    files_[fileCount_++] = File{copy, cache, result};
}

bool KoIniReadScope::synced(const KoIniFileCache* cache, int* result) const
{
    for (unsigned i = 0; i < fileCount_; ++i) {
        if (files_[i].cache == cache) {
            *result = files_[i].syncResult;
            return true;
        }
    }
    return false;
}

const char* KoIniReadScope::recall(const char* name, KoSize* length)
{
    KoIniReadScope* scope = tScope;
    if (scope == nullptr || name == nullptr)
        return nullptr;
    for (unsigned i = 0; i < scope->noteCount_; ++i) {
        if (std::strcmp(scope->notes_[i].name, name) == 0) {
            *length = scope->notes_[i].length;
            return scope->notes_[i].data;
        }
    }
    return nullptr;
}

int KoIniReadScope::remember(const char* name, const char* data, KoSize length)
{
    KoIniReadScope* scope = tScope;
    if (scope == nullptr || name == nullptr || scope->noteCount_ == kNotes)
        return 1;
    char* nameCopy = copyText(name, std::strlen(name));
    char* dataCopy = nameCopy != nullptr ? copyText(data, length) : nullptr;
    if (dataCopy == nullptr) {
        ramFreeC(nameCopy);
        return 1;
    }
    scope->notes_[scope->noteCount_++] = Note{nameCopy, dataCopy, length};
    return 0;
}

// ---------------------------------------------------------------- public functions

namespace {

KoIniFileCache* openCache(const char* fileName, unsigned loadFlags)
{
    KoIniFileCacheList* list = koGetIniCacheList();
    if (list == nullptr)
        return nullptr;
    KoIniReadScope* scope = loadFlags == 0 && fileName != nullptr ? tScope : nullptr;
    if (scope == nullptr)
        return list->open(fileName, loadFlags);
    KoIniFileCache* cache = nullptr;
    if (scope->knownFile(list, fileName, &cache))
        return cache;
    cache = list->open(fileName, 0);
    scope->addFile(fileName, cache);
    return cache;
}

// A read that cannot open or re-read its file gives the default: a missing
// or unreadable profile file is no error, so the records the attempt posted
// go (never one the caller had before).
class FallbackScope {
public:
    FallbackScope() : mark_(bosErrorCount()) {}
    ~FallbackScope() { bosDropErrorsSince(mark_); }
    FallbackScope(const FallbackScope&) = delete;
    FallbackScope& operator=(const FallbackScope&) = delete;

private:
    KoSize mark_;
};

} // namespace

long koGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                               unsigned long size, const char* fileName)
{
    FallbackScope scope;
    KoIniFileCache* cache = fileName != nullptr ? openCache(fileName, 0) : nullptr;
    if (cache == nullptr)
        return static_cast<long>(kostrlcpy(buffer, def != nullptr ? def : "", size));
    return cache->bosGetProfileString(section, key, def, buffer, size, 1);
}

long koGetProfileString(const char* section, const char* key, const char* def, char* buffer, unsigned long size,
                        const char* fileName)
{
    return koGetPrivateProfileString(section, key, def, buffer, size, fileName);
}

long koGetPrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def, KoWChar* buffer,
                                unsigned long size, const KoWChar* fileName)
{
    char name[WORK];
    if (koGetANSIStrFromUTF16Str(fileName, name, WORK) < 0)
        return 0;
    FallbackScope scope;
    KoIniFileCache* cache = fileName != nullptr ? openCache(name, 0) : nullptr;
    if (cache == nullptr) {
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
    FallbackScope scope;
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
    FallbackScope scope;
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
    FallbackScope scope;
    if (cache == nullptr)
        return static_cast<long>(kostrlcpy(buffer, def != nullptr ? def : "", size));
    return cache->bosGetProfileString(section, key, def, buffer, size, keyCaseFlag);
}

long koGetPrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def, KoWChar* buffer,
                                unsigned long size, KoIniFileCache* cache)
{
    FallbackScope scope;
    if (cache == nullptr)
        return 0;
    return cache->bosGetProfileStringW(section, key, def, buffer, size);
}

int koGetPrivateProfileInt(const char* section, const char* key, int def, KoIniFileCache* cache)
{
    FallbackScope scope;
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
        bosPost(KO_MSG_INI_NOT_OPEN);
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
        bosPost(KO_MSG_INI_NOT_OPEN);
    else
        v = static_cast<short>(cache_->bosGetProfileInt(section, key, def));
    if (out != nullptr)
        *out = v;
    return v;
}

long KoIni::getSectionWithValues(const char* section, char* buffer, unsigned long size, const char* def)
{
    if (cache_ == nullptr) {
        bosPost(KO_MSG_INI_NOT_OPEN);
        return static_cast<long>(kostrlcpy(buffer, def != nullptr ? def : "", size));
    }
    return cache_->bosGetProfileString(section, nullptr, def, buffer, size, 1);
}

int KoIni::writeEntry(const char* section, const char* key, const char* value)
{
    if (cache_ == nullptr) {
        bosPost(KO_MSG_INI_NOT_OPEN);
        return 0;
    }
    return cache_->bosPutProfileString(section, key, value);
}

int KoIni::deleteEntry(const char* section, const char* key)
{
    return writeEntry(section, key, nullptr);
}
