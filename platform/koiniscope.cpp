// The list of open profile files, the per-connect read scopes and the
// public profile functions.
#include "platform/koinifil.h"

#include <atomic>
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
#include "platform/koinitext.h"

using namespace koini;

namespace {

// Serves profile reads and writes either by file name or through a cache that the caller holds. A
// read by name goes through openCache, which asks the thread's read scope first and turns to the
// process's cache list for a name the scope does not know; a write goes to the list directly. The
// scope remembers which cache a name led to and what the look at its file gave, and keeps section
// tables and notes until the outermost scope on the thread ends. Uses taken by name are not given
// back, while a use from koPrivateProfileInit goes back through koPrivateProfileTerm, which
// deletes the cache with its last use.
pthread_mutex_t gListCreation = PTHREAD_MUTEX_INITIALIZER;

} // namespace

// ---------------------------------------------------------------- the list

KoIniFileCacheList::KoIniFileCacheList() = default;

// Deletes the caches whatever their use counts, so no pointer from open may be used once the list
// is gone. The guard is a local of the body and therefore unlocks before lock_ itself is
// destroyed.
KoIniFileCacheList::~KoIniFileCacheList()
{
    KoSemaphoreGuard guard(lock_);
    for (KoSize i = 0; i < count_; ++i)
        delete caches_[i];
    count_ = 0;
    ramFreeC(caches_);
    caches_ = nullptr;
}

// Caches are matched by resolved path, so two names that lead to one file share a cache. The
// caller gets one use with the result: claimIfPath takes it on a cache already listed, and a new
// cache starts with a count of 1.
KoIniFileCache* KoIniFileCacheList::open(const char* name, unsigned loadFlags)
{
    char resolved[WORK];
    if (name != nullptr)
        kostrlcpy(resolved, name, WORK);
    int fd = 0;
    // This call only works out the path, in place in resolved; the file's text is loaded further
    // down, by bosKoIniOpen, and only when no listed cache has that path.
    if (bosFileOpen(name != nullptr ? resolved : nullptr, WORK, BOS_OPEN_RESOLVE_ONLY | BOS_OPEN_PROFILE, &fd) != 0)
        return nullptr;
    // Held from the search to the insertion, loading included: otherwise two threads opening the
    // same file could both miss it and list two caches for one path.
    KoSemaphoreGuard guard(lock_);
    // Each cache's own lock is taken after the list's, as everywhere.
    for (KoSize i = 0; i < count_; ++i)
        if (caches_[i]->claimIfPath(resolved))
            return caches_[i];
    KoIniFileCache* cache = new (std::nothrow) KoIniFileCache();
    // A cache is listed only after it has loaded, so a failed open leaves the list as it was and
    // other threads never find a half-opened cache.
    if (cache == nullptr || cache->bosKoIniOpen(name, loadFlags) != 0) {
        delete cache;
        return nullptr;
    }
    // The array grows by 16 pointers at a time: the first open makes room for 16, the seventeenth
    // cache for 32. The new array is allocated before the old one is freed, so when memory runs
    // out only the new cache is dropped and the listed ones stay.
    if (count_ == capacity_) {
        KoSize grown = capacity_ + 16;
        KoIniFileCache** bigger = static_cast<KoIniFileCache**>(ramAlloc(grown * sizeof(KoIniFileCache*)));
        if (bigger == nullptr) {
            delete cache;
            return nullptr;
        }
        // On the first growth caches_ is still null, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (count_ > 0)
            std::memcpy(bigger, caches_, count_ * sizeof(KoIniFileCache*));
        ramFreeC(caches_);
        caches_ = bigger;
        capacity_ = grown;
    }
    caches_[count_++] = cache;
    return cache;
}

// Takes the pointer out of the list without deleting the cache or touching its use count. It does
// not lock; close calls it with lock_ already held.
void KoIniFileCacheList::remove(KoIniFileCache* cache)
{
    for (KoSize i = 0; i < count_; ++i) {
        if (caches_[i] == cache) {
            // Closes the gap and keeps the order: with 5 caches and i = 1, the 3 pointers after it
            // move down one place. For the last cache the length is 0.
            std::memmove(caches_ + i, caches_ + i + 1, (count_ - i - 1) * sizeof(KoIniFileCache*));
            --count_;
            return;
        }
    }
}

// Gives back one use and deletes the cache when none is left. The pointer is compared with the
// listed ones before it is followed, so a cache that is not in the list is left alone.
void KoIniFileCacheList::close(KoIniFileCache* cache)
{
    KoSemaphoreGuard guard(lock_);
    for (KoSize i = 0; i < count_; ++i) {
        if (caches_[i] == cache) {
            if (cache->decrementUseCount() <= 0) {
                remove(cache);
                delete cache;
            }
            // The search has to end here, since cache may just have been deleted and count_
            // lowered.
            break;
        }
    }
}

KoIniFileCacheList* koGetIniCacheList()
{
    // Looking in the slot and filling it must be one step, or two threads could each create a list
    // and one would replace the other. The mutex is statically initialised, so it can be locked
    // even while static constructors are still running.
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

// Points to the thread's outermost scope, never to a nested one. Other threads do not see it,
// which is why the scope's own tables need no lock.
thread_local KoIniReadScope* tScope = nullptr;

// Copies length bytes and adds a terminator, so the copy also works as a C string. Zero bytes
// inside the data are kept, and with length 0 the source is not read. The caller frees the copy
// with ramFreeC.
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

// Only the outermost scope registers itself. A nested one stays empty, and reads made inside it
// use the outer scope's tables through tScope.
KoIniReadScope::KoIniReadScope()
{
    static std::atomic<std::uint64_t> serials{0};
    if (tScope == nullptr) {
        tScope = this;
        outermost_ = true;
        // Incremented before it is read, so the first scope gets 1 and 0 is left to mean no scope.
        // The counter is atomic because scopes on several threads draw from it.
        serial_ = ++serials;
    }
}

// A nested scope owns nothing and must leave tScope alone, or the rest of the outer scope would
// lose what it remembers. The outermost frees its names and notes and releases its hold on the
// section tables; a table that a caller has also retained lives on.
KoIniReadScope::~KoIniReadScope()
{
    if (!outermost_)
        return;
    forgetFiles();
    for (unsigned i = 0; i < keyCount_; ++i)
        keys_[i].keys->release();
    keyCount_ = 0;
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

std::uint64_t KoIniReadScope::currentSerial()
{
    return tScope != nullptr ? tScope->serial_ : 0;
}

// The caches hold the uses that the read functions never give back, so none
// goes while its list lives; only the list's pointers are kept.
void KoIniReadScope::forgetFiles()
{
    for (unsigned i = 0; i < fileCount_; ++i)
        ramFreeC(files_[i].name);
    fileCount_ = 0;
}

// Compares the name as the caller wrote it, before any path resolution. A file that failed to open
// is known too: the result is true with a null cache, so the open is not tried again in this
// scope.
bool KoIniReadScope::knownFile(KoIniFileCacheList* list, const char* name, KoIniFileCache** cache)
{
    if (list != list_) {
        // A new list: the caches this scope knew are gone.
        forgetFiles();
        // Also reached by the scope's first lookup, as list_ starts null. Kept section tables need
        // no such clearing, because the scope holds its own count on them.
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

// Must follow a knownFile call that did not find the name, as in openCache: it appends without
// looking for a duplicate, and knownFile is what ties the entries to the current list.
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
    // The result belongs to the cache and not to the name, so a second name for the same file is
    // stored with the result of the first look. A null cache is stored with 1.
    files_[fileCount_++] = File{copy, cache, result};
}

// Searches by cache pointer, so it finds the file under whichever name the scope opened it. When
// it returns false, *result is left as the caller set it, which addFile relies on.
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

// Section and file name must both match exactly, case included. The table is returned with a use
// of its own, which the caller releases.
KoIniSectionKeys* KoIniReadScope::keptKeys(const KoWChar* file, const KoWChar* section) const
{
    KoSize sectionLength = 0;
    while (section[sectionLength] != 0)
        ++sectionLength;
    for (unsigned j = 0; j < keyCount_; ++j) {
        // Tries the table found last first and puts index 0 in its place in the round, so each
        // index is still visited once: with lastKeys_ = 2 and 4 tables the order is 2, 1, 0, 3.
        const unsigned i = j == 0 ? lastKeys_ : (j == lastKeys_ ? 0 : j);
        const Keys& k = keys_[i];
        if (!k.keys->isNamed(section, sectionLength))
            continue;
        KoSize n = 0;
        while (file[n] != 0 && file[n] == k.file[n])
            ++n;
        // The loop stopped at the end of file or at the first difference, so equal units here can
        // only be the two terminators: "a.ini" against a kept "a.ini.bak" stops at 0 and '.',
        // which is no match.
        if (file[n] == k.file[n]) {
            lastKeys_ = i;
            k.keys->retain();
            return k.keys;
        }
    }
    return nullptr;
}

// Keeping is optional: when the 8 places are taken or the name is too long, nothing is kept and a
// later request builds or finds the table through the cache again. The caller's use is untouched,
// as the scope takes one for itself.
void KoIniReadScope::keepKeys(const KoWChar* file, KoIniSectionKeys* keys)
{
    const KoSize n = koWideLength(file);
    // The answer for a file that could not be read is asked for again.
    if (keys == KoIniSectionKeys::none() || keyCount_ == kKeys || n >= sizeof keys_[0].file / sizeof(KoWChar))
        return;
    Keys& k = keys_[keyCount_++];
    std::memcpy(k.file, file, (n + 1) * sizeof(KoWChar));
    keys->retain();
    k.keys = keys;
}

bool KoIniReadScope::stampOf(const char* resolved, BosFileStamp* stamp) const
{
    // Only files whose look gave 0 count, since then the stamp belongs to text that was current
    // when the scope read it.
    for (unsigned i = 0; i < fileCount_; ++i)
        if (files_[i].cache != nullptr && files_[i].syncResult == 0 && files_[i].cache->stampIfPath(resolved, stamp))
            return true;
    return false;
}

// The data belongs to the scope: the pointer stays valid until the thread's outermost scope ends
// and must not be freed. The search runs from the oldest note, so if a name was remembered twice
// the first data is given.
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

// Copies both name and data, so the caller may reuse its own at once. The note goes to the
// outermost scope, even when called inside a nested one, and therefore outlives the nested one.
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

// With load flags or a null name the scope is passed over, so writes and koPrivateProfileInit go
// to the list and take a use there. A name the scope knows costs neither a path lookup nor another
// use.
KoIniFileCache* openCache(const char* fileName, unsigned loadFlags)
{
    KoIniFileCacheList* list = koGetIniCacheList();
    if (list == nullptr)
        return nullptr;
    KoIniReadScope* scope = loadFlags == 0 && fileName != nullptr ? tScope : nullptr;
    if (scope == nullptr)
        return list->open(fileName, loadFlags);
    KoIniFileCache* cache = nullptr;
    // Returns a remembered null as well, which the readers answer with their default.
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
    // Must be created before the file is opened, for only records posted after the mark are
    // dropped: with 2 records at the start and 3 posted by the read, the caller's 2 remain.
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
    // Its destructor runs after the return value has been worked out, so records posted by the
    // read itself go too, not just those of the open.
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
        // Without this test a size of 0 would make size - 1 wrap to the largest value and the copy
        // below would not be limited.
        if (buffer == nullptr || size == 0)
            return 0;
        // The default is cut to leave room for the terminator, and the units copied are returned:
        // 10 units into a buffer of 4 give 3 units, a terminator and the result 3.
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
    // A negative entry comes back as a large unsigned number: -1 becomes the largest unsigned
    // long.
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
    // A null argument is passed on as null and not as its conversion buffer, so the 8-bit function
    // can tell a missing name from an empty one.
    return koGetPrivateProfileInt(section ? s : nullptr, key ? k : nullptr, def, fileName ? f : nullptr);
}

// Looks first in the scope, then in the cache, and leaves the result with the scope for next time.
// It never returns null, so the caller can search and release the result without a test; none()
// stands in for whatever cannot be read.
KoIniSectionKeys* koGetPrivateProfileKeysW(const KoWChar* section, const KoWChar* fileName)
{
    if (section == nullptr || section[0] == 0 || fileName == nullptr)
        return KoIniSectionKeys::none();
    KoIniReadScope* scope = tScope;
    if (scope != nullptr)
        if (KoIniSectionKeys* kept = scope->keptKeys(fileName, section))
            return kept;
    char name[WORK];
    if (koGetANSIStrFromUTF16Str(fileName, name, WORK) < 0)
        return KoIniSectionKeys::none();
    KoIniSectionKeys* keys = nullptr;
    {
        FallbackScope fallback;
        KoIniFileCache* cache = openCache(name, 0);
        if (cache == nullptr)
            return KoIniSectionKeys::none();
        // sectionKeysW returns the table already retained; that use is handed to the caller, and
        // keepKeys adds a separate one for the scope.
        keys = cache->sectionKeysW(section);
        if (keys == nullptr)
            return KoIniSectionKeys::none();  // as a read without memory: the default
    }
    if (scope != nullptr)
        scope->keepKeys(fileName, keys);
    return keys;
}

long koGetPrivateProfileSection(const char* section, char* buffer, unsigned long size, const char* fileName)
{
    FallbackScope scope;
    KoIniFileCache* cache = openCache(fileName, 0);
    if (cache == nullptr)
        return 0;
    return cache->bosGetProfileSection(section, buffer, size);
}

// Creates the file if it is absent. There is no FallbackScope here, so records posted by a failed
// open or write stay for the caller, along with the result 0.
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
    // The tests keep a null key or value null, which is how a deletion is asked for: a null value
    // deletes the key and a null key the section. Passing the buffers would turn a deletion into a
    // write.
    return koWritePrivateProfileString(section ? s : nullptr, key ? k : nullptr, value ? v : nullptr,
                                       fileName ? f : nullptr);
}

// Takes a use that koPrivateProfileTerm must give back; the cache-level functions below rely on it
// to keep the cache alive.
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
    // Reads the slot directly and not through koGetIniCacheList, so that closing never creates a
    // list.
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

// The first three lookups pass an empty default, so a length of 0 means absent or empty and the
// search goes on; an entry present with no value therefore does not hide one further down. Only
// the last lookup is given def. For a key set under both the data source and the driver, the data
// source wins.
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
    // Gives back the use of the file opened before; without it that cache would never reach its
    // last use.
    close();
    cache_ = koPrivateProfileInit(name);
    kostrlcpy(name_, name != nullptr ? name : "", sizeof name_);
    return cache_ != nullptr ? 0 : 1;
}

int KoIni::close()
{
    if (cache_ != nullptr)
        koPrivateProfileTerm(cache_);
    // Cleared so that a second close, or the destructor after an explicit close, does not give the
    // same use back twice.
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

// The value is both returned and stored in out, which may be null. On a closed object both are
// def.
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

// A deletion is a write with a null value. With a null key as well, the whole section goes.
int KoIni::deleteEntry(const char* section, const char* key)
{
    return writeEntry(section, key, nullptr);
}
