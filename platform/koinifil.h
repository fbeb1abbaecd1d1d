// Profile (INI) files: where .odbc.ini, .odbcinst.ini and the others are
// found, a per-process cache that holds each file whole and re-reads it when
// it changes on disk, the readers and the writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/kodict.h"
#include "core/kolock.h"
#include "core/koobject.h"
#include "core/kotypes.h"
#include "platform/boslfile.h"

// The entries of one section keyed by their case-folded key: what the UTF-16
// reader finds for a key (the first entry of it, its value to the line end),
// found by one probe.  Counted: the cache drops its own when the file
// changes, and a reader keeps the version it began with.
class KoIniSectionKeys {
public:
    // Built from a section's UTF-16 span (from its header line on), or with
    // no entries for a null span; null without memory (posted).
    static KoIniSectionKeys* build(const KoWChar* name, KoSize nameLength, const KoWChar* span);
    // The one with no entries, never freed.
    static KoIniSectionKeys* none();
    void retain();
    void release();
    // True when the section has an entry of key; its value may be empty.
    bool find(const KoWChar* key, const KoWChar** value, KoSize* length) const;
    bool isNamed(const KoWChar* name, KoSize length) const
    {
        return length == nameLength_ && name_ != nullptr &&
               std::memcmp(name, name_, length * sizeof(KoWChar)) == 0;
    }
    KoSize count() const { return count_; }

private:
    explicit KoIniSectionKeys(bool lasting = false) : lasting_(lasting) {}
    struct Entry;
    std::atomic<long> uses_{1};
    bool lasting_ = false;
    KoWChar* name_ = nullptr;
    KoSize nameLength_ = 0;
    Entry* entries_ = nullptr;
    KoSize count_ = 0;
    KoSize* slots_ = nullptr;  // entry index + 1, 0 for an empty slot
    KoSize slotMask_ = 0;
    KoWChar* text_ = nullptr;  // the folded keys and the values
    // Bit (u & 63) for each entry whose folded key begins with unit u: a
    // connect asks for every option, mostly absent, and an ASCII key whose
    // folded first letter no entry begins with is answered before it is
    // folded and hashed.
    std::uint64_t firstUnits_ = 0;
};

class KoIniFileCache : public KoObject {
public:
    KoIniFileCache();
    ~KoIniFileCache() override;
    KoIniFileCache(const KoIniFileCache&) = delete;
    KoIniFileCache& operator=(const KoIniFileCache&) = delete;

    int bosKoIniOpen(const char* path, unsigned loadFlags);  // 0 on success
    int proFileSync();                                        // 0 when the text is current
    // proFileSync for a read: in a read scope that has looked at the file
    // already, what it found then.
    int syncForRead();
    // keyCaseFlag 1 ignores case in keys; anything else compares exactly.
    long bosGetProfileString(const char* section, const char* key, const char* def, char* buffer,
                             unsigned long size, int keyCaseFlag);
    long bosGetProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def, KoWChar* buffer,
                              unsigned long size);
    int bosGetProfileInt(const char* section, const char* key, int def);
    long bosGetProfileSection(const char* section, char* buffer, unsigned long size);
    // 1 after a rewrite, 0 when nothing was written.  A null key deletes the
    // section, a null value the key.
    int bosPutProfileString(const char* section, const char* key, const char* value);

    // Scanners over the cached text (the caller holds the lock).
    int getSection(const char* header, const char** start, const char** end) const;
    int getEntry(const char* key, const char** cursor, const char** valueStart, const char** valueEnd,
                 int keyCaseFlag) const;
    // The UTF-16 entry scanner over a span copied into the UTF-16 index.
    static int getEntryW(const KoWChar* key, const KoWChar** cursor, const KoWChar** valueStart,
                         const KoWChar** valueEnd, int keyCaseFlag);
    // The entries of a section as the UTF-16 reader sees them, built once
    // per version of the text; retained for the caller, null without memory.
    KoIniSectionKeys* sectionKeysW(const KoWChar* section);

    void Close();
    void incrementUseCount();
    int decrementUseCount();  // the count left
    // Takes a use when the cache holds the file of this resolved path.
    bool claimIfPath(const char* resolved);
    const char* getPath() const { return path_; }
    // The stamp of the version in text when the cache holds the file of this
    // resolved path.
    bool stampIfPath(const char* resolved, BosFileStamp* stamp) const;
    int isLoaded() const { return loaded_; }

    // State of the section indexes, read under the lock.
    std::int64_t getWideIndexState() const;
    KoSize getSectionIndexCount() const;
    KoSize getWideSectionIndexCount() const;

private:
    struct NarrowText;  // what the 8-bit reader does its own way
    struct WideText;    // what the UTF-16 reader does its own way
    struct Edit;        // where a rewrite cuts the text and what it adds

    template <class Tr, class Unit>
    long readProfile(const Unit* section, const Unit* key, const Unit* def, Unit* buffer, unsigned long size,
                     int keyCaseFlag);
    void resetIndexes();
    void addWideSection(const char* start, const char* end);
    void addWideSectionIfPending(const char* section, const char* start, const char* end);
    void setWideIndexState(std::int64_t state);
    bool fileIsUtf8() const;
    const char* textStart() const;
    long keyList(const char* start, const char* end, char* buffer, unsigned long size) const;
    long sectionNames(char* buffer, unsigned long size) const;

    // The steps of a rewrite, all under the lock.
    void planEdit(const char* section, const char* key, const char* value, Edit& edit) const;
    int openForRewrite(int* writeFd) const;
    int writeEdit(int writeFd, const Edit& edit, const char* section, const char* newLine, KoSize* written) const;
    void markChanged(KoSize written, unsigned oldDate, KoSize oldSize, const char* lineEnd) const;

    int fd_ = 0;
    KoSize fileSize_ = 0;
    unsigned openFlags_ = 0;
    char* path_ = nullptr;
    KoSize pathLength_ = 0;
    int hasUtf8Bom_ = 0;
    unsigned fileDate_ = 0;
    BosFileStamp stamp_;  // of the version in text
    int useCount_ = 1;
    char* text_ = nullptr;
    int loaded_ = 0;
    mutable KoSemaphore lock_;

    // Section name to the span of its text (from its "[" to the section end).
    KoDictionary sectionIndex_;
    // UTF-16 section name to an owned UTF-16 copy of the section's span.
    KoDictionaryW sectionIndexW_;
    // Sections asked for by sectionKeysW, under the name asked with.
    static const unsigned kKeyTables = 16;
    KoIniSectionKeys* keyTables_[kKeyTables] = {};
    unsigned keyTableCount_ = 0;
    // -1 nothing to add to the UTF-16 index; 0 the last UTF-16 read missed it
    // (the next section the 8-bit reader finds is added); 1 the last was
    // served by it.
    std::int64_t wideIndexState_ = -1;
};

class KoIniFileCacheList : public KoObject {
public:
    KoIniFileCacheList();
    ~KoIniFileCacheList() override;  // deletes every cache

    KoIniFileCache* open(const char* name, unsigned loadFlags);
    void close(KoIniFileCache* cache);
    void remove(KoIniFileCache* cache);
    KoSize getCount() const { return count_; }

private:
    KoSemaphore lock_;
    KoIniFileCache** caches_ = nullptr;
    KoSize count_ = 0;
    KoSize capacity_ = 0;
};

// The process's cache list (per-task slot 12), created on first use; null
// only when it cannot be allocated.
KoIniFileCacheList* koGetIniCacheList();

// While one lives on a thread, that thread's profile reads find each file
// and look whether it changed once, at the first read of it; later reads of
// the scope are served from memory.  A connect that looks up a hundred
// options thus reads every file once, and sees any edit made before it
// began.  Scopes nest (the outermost one counts); writes always look at the
// file itself.
class KoIniReadScope {
public:
    KoIniReadScope();
    ~KoIniReadScope();
    KoIniReadScope(const KoIniReadScope&) = delete;
    KoIniReadScope& operator=(const KoIniReadScope&) = delete;

    // The calling thread's scope; null when none.
    static KoIniReadScope* current();
    // A number no other outermost scope of the process had: what a caller
    // keeps for one scope's life is told from another's.  0 without a scope.
    static std::uint64_t currentSerial();

    // Notes kept for the scope's life under a name of the caller's choosing,
    // for readers through another library.  recall gives null when there is
    // no scope or no note of that name; remember returns 1 when it keeps
    // nothing (no scope, no room, or no memory, which is posted).
    static const char* recall(const char* name, KoSize* length);
    static int remember(const char* name, const char* data, KoSize length);

    // The cache of a file name this scope has opened: true when known
    // (*cache null when the file could not be opened).
    bool knownFile(KoIniFileCacheList* list, const char* name, KoIniFileCache** cache);
    // Records the outcome of opening name and looks at the file once.
    void addFile(const char* name, KoIniFileCache* cache);
    // True when the scope has looked at this cache's file; *result is what proFileSync gave.
    bool synced(const KoIniFileCache* cache, int* result) const;
    // The stamp of a file of this resolved path that the scope has read, for
    // a reader of the same file through another library: false when none.
    bool stampOf(const char* resolved, BosFileStamp* stamp) const;
    // A section's entries the scope has asked for (retained for the caller),
    // and keeping one for the scope's life.
    KoIniSectionKeys* keptKeys(const KoWChar* file, const KoWChar* section) const;
    void keepKeys(const KoWChar* file, KoIniSectionKeys* keys);

private:
    static const unsigned kFiles = 8;
    static const unsigned kNotes = 32;
    struct File {
        char* name;
        KoIniFileCache* cache;
        int syncResult;
    };
    struct Note {
        char* name;
        char* data;
        KoSize length;
    };
    struct Keys {
        KoWChar file[32];
        KoIniSectionKeys* keys;
    };
    static const unsigned kKeys = 8;
    void forgetFiles();

    bool outermost_ = false;
    Keys keys_[kKeys] = {};
    unsigned keyCount_ = 0;
    mutable unsigned lastKeys_ = 0;  // asked first: a connect asks the same section many times
    std::uint64_t serial_ = 0;
    KoIniFileCacheList* list_ = nullptr;
    File files_[kFiles] = {};
    unsigned fileCount_ = 0;
    Note notes_[kNotes] = {};
    unsigned noteCount_ = 0;
};

// Public profile functions (file names resolved by the profile rules).
long koGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                               unsigned long size, const char* fileName);
long koGetPrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def, KoWChar* buffer,
                                unsigned long size, const KoWChar* fileName);
long koGetProfileString(const char* section, const char* key, const char* def, char* buffer, unsigned long size,
                        const char* fileName);
unsigned long koGetPrivateProfileInt(const char* section, const char* key, unsigned long def,
                                     const char* fileName);
unsigned long koGetProfileInt(const char* section, const char* key, unsigned long def, const char* fileName);
unsigned long koGetPrivateProfileIntW(const KoWChar* section, const KoWChar* key, const KoWChar* fileName,
                                      unsigned long def);
long koGetPrivateProfileSection(const char* section, char* buffer, unsigned long size, const char* fileName);
// The entries of a section of a profile file, each found as
// koGetPrivateProfileStringW finds it; in a read scope built or found once
// for the scope.  Retained for the caller (release); without memory, as
// without the file, one with no entries.
KoIniSectionKeys* koGetPrivateProfileKeysW(const KoWChar* section, const KoWChar* fileName);
int koWritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName);
int koWriteProfileString(const char* section, const char* key, const char* value, const char* fileName);
int koWritePrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* value,
                                 const KoWChar* fileName);
KoIniFileCache* koPrivateProfileInit(const char* fileName);
KoIniFileCache* koProfileInit(const char* fileName);
void koPrivateProfileTerm(KoIniFileCache* cache);

// Cache-level forms (the caller holds a use from koPrivateProfileInit).
long koGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                               unsigned long size, KoIniFileCache* cache, int keyCaseFlag);
long koGetPrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* def, KoWChar* buffer,
                                unsigned long size, KoIniFileCache* cache);
int koGetPrivateProfileInt(const char* section, const char* key, int def, KoIniFileCache* cache);
int koGetPrivateProfileIntW(const KoWChar* section, const KoWChar* key, int def, KoIniFileCache* cache);
int koWritePrivateProfileString(const char* section, const char* key, const char* value, KoIniFileCache* cache);
int koWritePrivateProfileStringW(const KoWChar* section, const KoWChar* key, const KoWChar* value,
                                 KoIniFileCache* cache);

// First non-empty value among [dataSource] of .odbc.ini, [driver] of
// .odbcinst.ini, [ODBC] of .odbc.ini and [ODBC] of .odbcinst.ini.
long getOptionValueFromIniFiles(char* buffer, unsigned long size, const char* dataSource, const char* driver,
                                const char* key, const char* def);

// An INI object over one cache; operations on a closed object post 2717.
class KoIni : public KoObject {
public:
    KoIni() = default;
    ~KoIni() override;
    virtual int open(const char* name);
    virtual int close();
    long getEntry(const char* section, const char* key, char* buffer, unsigned long size, const char* def,
                  int keyCaseFlag);
    long getEntryWithLen(const char* section, const char* key, char* buffer, unsigned long size, const char* def);
    short getEntry(const char* section, const char* key, short* out, short def);
    long getSectionWithValues(const char* section, char* buffer, unsigned long size, const char* def);
    int writeEntry(const char* section, const char* key, const char* value);
    int deleteEntry(const char* section, const char* key);

private:
    KoIniFileCache* cache_ = nullptr;
    char name_[1024] = {0};
};
