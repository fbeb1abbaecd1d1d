// Caches of open ICU converters and of lead-byte maps.
//
// Opening a converter is costly, so converters are kept for reuse. None of
// these classes locks: each belongs to one connection, statement or
// character converter and is used only by the thread working on its owner.
//
// A lead-byte map has 256 entries; entry b is 1 when the single byte b is not
// a whole character of the code page (it starts a longer one, or is invalid
// alone), else 0.
#pragma once

#include <cstdint>

#include <unicode/ucnv.h>

struct ICUSubstitutionErrorInfo;

// Idle converters per code page for one connection or statement.
class KoICUHandleCache {
public:
    static const unsigned kPages = 8;
    static const unsigned kIdlePerPage = 3;

    KoICUHandleCache();
    ~KoICUHandleCache();
    KoICUHandleCache(const KoICUHandleCache&) = delete;
    KoICUHandleCache& operator=(const KoICUHandleCache&) = delete;

    // A converter for the code page and its substitution record (null in
    // mode 0); null with the error posted when none can be opened.
    UConverter* getHandleForKey(std::int64_t id, ICUSubstitutionErrorInfo** info);
    // Hands a converter back; kept when its page is registered and has room,
    // else closed with its record.
    void addAssoc(std::int64_t id, UConverter* conv, ICUSubstitutionErrorInfo* info);
    // Bytes per character; falls back to 2 and 1. Either output may be null.
    void getCharSizes(std::int64_t id, unsigned long* maxSize, unsigned long* minSize);
    // Closes every idle converter; registered pages stay.
    void clearCache();
    void setEnableFallbackMapping(int on);
    // 0, or the ReportCodepageConversionErrors value for every converter
    // handed out from now on: idle converters of another mode are closed.
    void setSubstitutionMode(int mode);

    struct Page {
        std::int64_t id;
        const char* name;
        unsigned long maxCharSize;
        unsigned long minCharSize;
        unsigned long idleCount;
        UConverter* idle[kIdlePerPage];
    };

    std::uint64_t pageCount = 0;
    std::uint64_t capacity = kPages;
    Page pages[kPages];
    ICUSubstitutionErrorInfo* records[kPages][kIdlePerPage];
    std::int32_t substitutionMode = 0;
    std::int32_t fallback = 0;

private:
    UConverter* open(std::int64_t id, ICUSubstitutionErrorInfo** info, bool post);
    Page* findPage(std::int64_t id);
};

// Permanent converters by code-page identifier. Owns its converters.
class KoIntHandleCache {
public:
    KoIntHandleCache() = default;
    ~KoIntHandleCache();
    KoIntHandleCache(const KoIntHandleCache&) = delete;
    KoIntHandleCache& operator=(const KoIntHandleCache&) = delete;

    int initialize(unsigned long n);
    int addAssoc(std::int64_t id, UConverter* conv);
    UConverter* getHandleForKey(std::int64_t id);
    void setEnableFallbackMapping(unsigned on);

    std::uint64_t count = 0;
    std::uint64_t capacity = 0;
    std::int64_t* ids = nullptr;
    UConverter** converters = nullptr;
};

// Permanent converters by converter name. Owns names and converters.
class KoStrHandleCache {
public:
    KoStrHandleCache() = default;
    ~KoStrHandleCache();
    KoStrHandleCache(const KoStrHandleCache&) = delete;
    KoStrHandleCache& operator=(const KoStrHandleCache&) = delete;

    int initialize(unsigned long n);
    // Takes ownership of name (a terminated copy of len bytes).
    int addAssoc(unsigned char* name, unsigned long len, UConverter* conv);
    // On a hit *name is replaced by the cache's own copy.
    UConverter* getHandleForKey(const unsigned char** name, unsigned long len);
    void setEnableFallbackMapping(unsigned on);

    std::uint64_t count = 0;
    std::uint64_t capacity = 0;
    unsigned char** names = nullptr;
    unsigned long* nameLengths = nullptr;
    UConverter** converters = nullptr;
};

// Lead-byte maps by code-page identifier. Owns its maps.
class KoPCU8Cache {
public:
    KoPCU8Cache() = default;
    ~KoPCU8Cache();
    KoPCU8Cache(const KoPCU8Cache&) = delete;
    KoPCU8Cache& operator=(const KoPCU8Cache&) = delete;

    int initialize(unsigned long n);
    // Takes ownership of map.
    int addAssoc(std::int64_t id, const unsigned char* map);
    const unsigned char* getHandleForKey(std::int64_t id);

    std::uint64_t count = 0;
    std::uint64_t capacity = 0;
    std::int64_t* ids = nullptr;
    const unsigned char** maps = nullptr;
};

int generateLeadByteMap(UConverter* conv, const unsigned char** map);
int getPossibleLeadByteMap(KoPCU8Cache* maps, KoICUHandleCache* handles, std::int64_t id,
                           const unsigned char** map);
int isPossibleLeadByte(KoPCU8Cache* maps, std::int64_t id, unsigned char byte, int* out);
// Leading bytes of data that form whole characters; 1 when the code page is
// multibyte and its map is not cached.
int getCountOfBytes(KoPCU8Cache* maps, UConverter* conv, std::int64_t id,
                    const unsigned char* data, unsigned long len, unsigned long* out);
unsigned long getCountOfUTF8Bytes(const unsigned char* data, unsigned long len);
int getCountOfBytes(KoPCU8Cache* maps, std::int64_t id, const unsigned char* data,
                    unsigned long len, unsigned long* out);
int getCountOfChars(KoPCU8Cache* maps, std::int64_t id, const unsigned char* data,
                    unsigned long len, unsigned long* out);
int getCounts(KoPCU8Cache* maps, std::int64_t id, const unsigned char* data, unsigned long len,
              unsigned long* bytes, unsigned long* chars);
