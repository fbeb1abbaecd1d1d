// Converter handle caches and lead-byte maps.
#include "core/icucache.h"

#include <cstring>

#include "core/charconv.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "core/ucnvconv.h"

namespace {

// Grows parallel arrays to twice their capacity (first growth: 16); false
// when memory runs out, the arrays then unchanged.
template <typename A>
bool growOne(A** arr, std::uint64_t count, std::uint64_t newCapacity, A** fresh) {
    *fresh = static_cast<A*>(ramAlloc(newCapacity * sizeof(A)));
    if (!*fresh) {
        return false;
    }
    // The old array is left for the caller, who frees it after all the parallel arrays have been
    // grown. With no entries it may still be null, so memcpy is not called.
    if (count) {
        std::memcpy(static_cast<void*>(*fresh), *arr, count * sizeof(A));
    }
    return true;
}

// Capacities run 16, 32, 64 and so on, which keeps the number of copies low as entries are added
// one by one.
std::uint64_t nextCapacity(std::uint64_t capacity) { return capacity ? capacity * 2 : 16; }

// The to-Unicode side of the substitution record: bytes the page cannot
// read (a lone, unassigned or cut-off sequence) fail the conversion in mode
// 1, as a character the page cannot hold does, and are substituted (and
// noted for the warning in the other modes) as ICU's default would.
void handleByteSubstitution(const void* context, UConverterToUnicodeArgs* args, const char* codeUnits,
                            int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
    // ICU hands back the pointer given at installation as const, but the record is our own
    // writable memory.
    auto* info = static_cast<ICUSubstitutionErrorInfo*>(const_cast<void*>(context));
    // Reset, close and clone are notices about the converter rather than bad bytes, so they must
    // not mark the record.
    if (info != nullptr && reason != UCNV_RESET && reason != UCNV_CLOSE && reason != UCNV_CLONE) {
        // Noted in mode 1 too: the failure is then known as the source's.
        info->happened = 1;
        if (info->mode == 1) {
            *err = U_INVALID_CHAR_FOUND;
            return;
        }
    }
    // A null context makes ICU's callback substitute for illegal bytes as well as unassigned ones,
    // and clear the error so that the conversion goes on.
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, reason, err);
}

// Makes ICU report bytes that are cut off or invalid instead of substituting
// them, for as long as it lives.
class StopToUnicode {
public:
    explicit StopToUnicode(UConverter* c) : conv(c) {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, &oldAction, &oldContext, &err);
        // If the callback could not be set, there is no saved action, and the destructor must not
        // put one back.
        installed = !U_FAILURE(err);
    }
    ~StopToUnicode() {
        if (installed) {
            UErrorCode err = U_ZERO_ERROR;
            ucnv_setToUCallBack(conv, oldAction, oldContext, nullptr, nullptr, &err);
        }
        // Drops any half-read character, so the converter's next user does not start in the middle
        // of one.
        ucnv_resetToUnicode(conv);
    }
    // A copy would restore the old callback a second time, perhaps after someone else had
    // installed another.
    StopToUnicode(const StopToUnicode&) = delete;
    StopToUnicode& operator=(const StopToUnicode&) = delete;

private:
    UConverter* conv;
    UConverterToUCallback oldAction = nullptr;
    const void* oldContext = nullptr;
    bool installed = false;
};

// Whole characters at the start of data, walking forward by the map: in a
// double-byte page a trail byte may look like a lead byte, so only a forward
// walk knows where characters start.
unsigned long wholeBytesByMap(const unsigned char* map, const unsigned char* data,
                              unsigned long len) {
    unsigned long pos = 0;
    while (pos < len) {
        // The map holds 1 for a possible lead byte and 0 otherwise. If 0x81 is a lead byte, 81 41
        // 81 takes a step of 2, and the next step would end at 4, past len 3, so the answer is 2.
        unsigned long step = 1u + map[data[pos]];
        if (pos + step > len) {
            return pos;
        }
        pos += step;
    }
    return len;
}

// The same by decoding with the converter, for pages of longer characters.
unsigned long wholeBytesByConverter(UConverter* conv, const unsigned char* data,
                                    unsigned long len) {
    // With a substituting callback a cut-off character would decode without an error, and the
    // truncation test below would not see it.
    StopToUnicode stop(conv);
    ucnv_resetToUnicode(conv);
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + len;
    while (p < end) {
        const char* start = p;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_getNextUChar(conv, &p, end, &err);
        // The input ends inside a character, so the whole bytes stop where that character began.
        if (err == U_TRUNCATED_CHAR_FOUND) {
            return static_cast<unsigned long>(start - reinterpret_cast<const char*>(data));
        }
        // The bytes that are left yield no character, for example a mere shift sequence, and are
        // counted as whole.
        if (err == U_INDEX_OUTOFBOUNDS_ERROR) {
            break;
        }
        // An invalid sequence is not a cut-off one: it counts as whole, and decoding goes on
        // behind it from a fresh state.
        if (U_FAILURE(err)) {
            ucnv_resetToUnicode(conv);
        }
        // Makes sure each pass moves on, so the loop ends even if ICU consumed nothing.
        if (p == start) {
            ++p;
        }
    }
    return len;
}

}  // namespace

// ---- KoICUHandleCache ----

KoICUHandleCache::KoICUHandleCache() {
    std::memset(static_cast<void*>(pages), 0, sizeof(pages));
    std::memset(records, 0, sizeof(records));
}

// Closes the idle converters; those lent out belong to their borrowers until addAssoc takes them
// back.
KoICUHandleCache::~KoICUHandleCache() { clearCache(); }

// The result points into pages, and callers subtract the array's start to get the matching row of
// records.
KoICUHandleCache::Page* KoICUHandleCache::findPage(std::int64_t id) {
    for (std::uint64_t i = 0; i < pageCount; ++i) {
        if (pages[i].id == id) {
            return &pages[i];
        }
    }
    return nullptr;
}

UConverter* KoICUHandleCache::open(std::int64_t id, ICUSubstitutionErrorInfo** info, bool post) {
    *info = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnvOpenForId(id, &err);
    if (!conv) {
        // getCharSizes probes pages with post off, since it has default sizes to fall back on and
        // a failure there should raise no message.
        if (post) {
            if (err == U_FILE_ACCESS_ERROR) {
                postConverterNotFound(id);
            } else {
                checkICUreturn(err);
            }
        }
        return nullptr;
    }
    // In mode 0 no record is made, *info stays null and ICU's own callbacks remain, a combination
    // addAssoc recognises when the converter returns.
    if (substitutionMode != 0) {
        auto* record = static_cast<ICUSubstitutionErrorInfo*>(ramAlloc(sizeof(ICUSubstitutionErrorInfo)));
        if (!record) {
            ucnv_close(conv);
            return nullptr;
        }
        record->mode = substitutionMode;
        record->happened = 0;
        record->previous = nullptr;
        record->previousContext = nullptr;
        record->stepAside = 1;
        record->aside = nullptr;
        err = U_ZERO_ERROR;
        ucnv_setFromUCallBack(conv, handleCharacterSubstitution, record, &record->previous,
                              &record->previousContext, &err);
        // The second callback is installed only after the first succeeded, so the test below
        // covers both with one error code.
        if (!U_FAILURE(err)) {
            ucnv_setToUCallBack(conv, handleByteSubstitution, record, nullptr, nullptr, &err);
        }
        if (U_FAILURE(err)) {
            ramFreeC(record);
            if (post) {
                checkICUreturn(err);
            }
            ucnv_close(conv);
            return nullptr;
        }
        *info = record;
    }
    if (fallback) {
        ucnv_setFallback(conv, true);
    }
    return conv;
}

// Lends a converter together with its record. The borrower owns both until it gives them back
// through addAssoc; a null result means nothing was lent.
UConverter* KoICUHandleCache::getHandleForKey(std::int64_t id, ICUSubstitutionErrorInfo** info) {
    if (!info) {
        return nullptr;  // the record must go back with the converter
    }
    *info = nullptr;
    Page* page = findPage(id);
    if (page) {
        if (page->idleCount > 0) {
            std::uint64_t index = static_cast<std::uint64_t>(page - pages);
            // The idle slots work as a stack: with two idle, slot 1 is lent and the count falls to
            // 1. The matching record is in the same slot of the page's row.
            unsigned long slot = --page->idleCount;
            UConverter* conv = page->idle[slot];
            // Emptying the slot leaves the borrower as the sole owner, so clearCache cannot close
            // a converter in use.
            page->idle[slot] = nullptr;
            *info = records[index][slot];
            records[index][slot] = nullptr;
            return conv;
        }
        // The page is known but has no idle converter, so another is opened; the page entry stays
        // as it is.
        return open(id, info, true);
    }
    UConverter* conv = open(id, info, true);
    // The entry is made after a successful open, so an id that cannot be opened takes no room.
    // When the table is full the converter is still lent, and addAssoc closes it on return.
    if (conv && pageCount < capacity) {
        Page& fresh = pages[pageCount];
        fresh.id = id;
        fresh.name = ucnvIANAidToICUname(id);
        fresh.maxCharSize = static_cast<unsigned long>(ucnv_getMaxCharSize(conv));
        fresh.minCharSize = static_cast<unsigned long>(ucnv_getMinCharSize(conv));
        // The new converter goes straight to the caller, so the page starts with nothing idle.
        fresh.idleCount = 0;
        ++pageCount;
    }
    return conv;
}

// Takes over conv and info whatever happens: they are either kept idle or closed and freed, so the
// caller must not touch them afterwards.
void KoICUHandleCache::addAssoc(std::int64_t id, UConverter* conv, ICUSubstitutionErrorInfo* info) {
    if (!conv) {
        ramFreeC(info);
        return;
    }
    Page* page = findPage(id);
    // A converter armed for another mode than the cache's goes: the next
    // borrower would otherwise report, or not, as an old setting said.
    const bool sameMode = info != nullptr ? info->mode == substitutionMode : substitutionMode == 0;
    if (page && page->idleCount < kIdlePerPage && sameMode) {
        std::uint64_t index = static_cast<std::uint64_t>(page - pages);
        koTakeSubstitution(info);  // the next borrower starts armed
        records[index][page->idleCount] = info;
        page->idle[page->idleCount++] = conv;
        return;
    }
    // The converter is closed before its record is freed, because ICU calls the installed
    // callbacks with the close reason and passes them the record.
    ucnv_close(conv);
    ramFreeC(info);
}

void KoICUHandleCache::getCharSizes(std::int64_t id, unsigned long* maxSize, unsigned long* minSize) {
    // These defaults, at most 2 bytes and at least 1, are the answer when the page cannot be
    // opened.
    unsigned long mx = 2;
    unsigned long mn = 1;
    // UTF-16 pages are answered without a converter, with 2 for both sizes.
    if (koIsUtf16Page(id)) {
        mx = 2;
        mn = 2;
    } else if (Page* page = findPage(id)) {
        mx = page->maxCharSize;
        mn = page->minCharSize;
    } else if (pageCount < capacity) {
        // An unknown page is opened just for its sizes, but the converter is kept as the page's
        // first idle one, so the next borrower need not open it again.
        ICUSubstitutionErrorInfo* info = nullptr;
        UConverter* conv = open(id, &info, false);
        if (conv) {
            mx = static_cast<unsigned long>(ucnv_getMaxCharSize(conv));
            mn = static_cast<unsigned long>(ucnv_getMinCharSize(conv));
            Page& fresh = pages[pageCount];
            fresh.id = id;
            fresh.name = ucnvIANAidToICUname(id);
            fresh.maxCharSize = mx;
            fresh.minCharSize = mn;
            fresh.idleCount = 1;
            fresh.idle[0] = conv;
            records[pageCount][0] = info;
            ++pageCount;
        }
    } else {
        // The table is full, so this converter serves for measuring alone and is closed at once;
        // it needs no callbacks or record.
        UErrorCode err = U_ZERO_ERROR;
        UConverter* conv = ucnvOpenForId(id, &err);
        if (conv) {
            mx = static_cast<unsigned long>(ucnv_getMaxCharSize(conv));
            mn = static_cast<unsigned long>(ucnv_getMinCharSize(conv));
            ucnv_close(conv);
        }
    }
    if (maxSize) {
        *maxSize = mx;
    }
    if (minSize) {
        *minSize = mn;
    }
}

// The page entries stay with their names and sizes, so getCharSizes can still answer from them,
// and later borrowers open fresh converters.
void KoICUHandleCache::clearCache() {
    for (std::uint64_t i = 0; i < pageCount; ++i) {
        Page& page = pages[i];
        for (unsigned long s = 0; s < page.idleCount; ++s) {
            ucnv_close(page.idle[s]);
            page.idle[s] = nullptr;
            ramFreeC(records[i][s]);
            records[i][s] = nullptr;
        }
        page.idleCount = 0;
    }
}

void KoICUHandleCache::setSubstitutionMode(int mode) {
    // Idle converters carry callbacks and records made for the old mode, so they are dropped.
    // Those lent out are sorted by addAssoc when they come back.
    if (mode != substitutionMode) {
        clearCache();
    }
    substitutionMode = mode;
}

void KoICUHandleCache::setEnableFallbackMapping(int on) {
    // open reads this flag for converters made later; the idle ones are changed in place below, so
    // the cache need not be emptied.
    fallback = on;
    for (std::uint64_t i = 0; i < pageCount; ++i) {
        for (unsigned long s = 0; s < pages[i].idleCount; ++s) {
            ucnv_setFallback(pages[i].idle[s], on != 0);
        }
    }
}

// ---- KoIntHandleCache ----

KoIntHandleCache::~KoIntHandleCache() {
    // The cache owns every converter that addAssoc accepted, so borrowers must be done with them
    // before it is destroyed.
    for (std::uint64_t i = 0; i < count; ++i) {
        ucnv_close(converters[i]);
    }
    ramFreeC(ids);
    ramFreeC(converters);
}

int KoIntHandleCache::initialize(unsigned long n) {
    // A request can raise the capacity but not lower it, so calling again with a smaller number is
    // harmless.
    if (n <= capacity) {
        return 0;
    }
    std::int64_t* newIds = nullptr;
    UConverter** newConvs = nullptr;
    // Both new arrays must exist before an old one is freed. If the second allocation fails, the
    // first new array is released, and the cache goes on with its old arrays and capacity.
    if (!growOne(&ids, count, n, &newIds) || !growOne(&converters, count, n, &newConvs)) {
        ramFreeC(newIds);
        return 1;
    }
    ramFreeC(ids);
    ramFreeC(converters);
    ids = newIds;
    converters = newConvs;
    capacity = n;
    return 0;
}

// On 1 nothing was stored and conv still belongs to the caller. Duplicates are not checked: a
// second entry for an id is kept but not found, since the search returns the first.
int KoIntHandleCache::addAssoc(std::int64_t id, UConverter* conv) {
    if (count == capacity && initialize(static_cast<unsigned long>(nextCapacity(capacity))) != 0) {
        return 1;
    }
    ids[count] = id;
    converters[count] = conv;
    ++count;
    return 0;
}

// The converter stays in the cache and remains its property, so the caller must not close it, and
// two callers asking for the same id share it.
UConverter* KoIntHandleCache::getHandleForKey(std::int64_t id) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (ids[i] == id) {
            return converters[i];
        }
    }
    return nullptr;
}

void KoIntHandleCache::setEnableFallbackMapping(unsigned on) {
    for (std::uint64_t i = 0; i < count; ++i) {
        ucnv_setFallback(converters[i], on != 0);
    }
}

// ---- KoStrHandleCache ----

KoStrHandleCache::~KoStrHandleCache() {
    for (std::uint64_t i = 0; i < count; ++i) {
        ucnv_close(converters[i]);
        // The name texts were handed over along with the converters, so they are freed here too
        // and must come from the allocator that ramFreeC serves.
        ramFreeC(names[i]);
    }
    ramFreeC(names);
    ramFreeC(nameLengths);
    ramFreeC(converters);
}

int KoStrHandleCache::initialize(unsigned long n) {
    if (n <= capacity) {
        return 0;
    }
    unsigned char** newNames = nullptr;
    unsigned long* newLengths = nullptr;
    UConverter** newConvs = nullptr;
    // The arrays are allocated in this order, so on failure the last one is still null and just
    // the first two may need freeing.
    if (!growOne(&names, count, n, &newNames) || !growOne(&nameLengths, count, n, &newLengths) ||
        !growOne(&converters, count, n, &newConvs)) {
        ramFreeC(newNames);
        ramFreeC(newLengths);
        return 1;
    }
    ramFreeC(names);
    ramFreeC(nameLengths);
    ramFreeC(converters);
    names = newNames;
    nameLengths = newLengths;
    converters = newConvs;
    capacity = n;
    return 0;
}

// Stores the pointer itself rather than a copy of the text. After 0 the cache owns name and conv;
// after 1 both are still the caller's.
int KoStrHandleCache::addAssoc(unsigned char* name, unsigned long len, UConverter* conv) {
    if (count == capacity && initialize(static_cast<unsigned long>(nextCapacity(capacity))) != 0) {
        return 1;
    }
    names[count] = name;
    nameLengths[count] = len;
    converters[count] = conv;
    ++count;
    return 0;
}

UConverter* KoStrHandleCache::getHandleForKey(const unsigned char** name, unsigned long len) {
    for (std::uint64_t i = 0; i < count; ++i) {
        // Lengths are compared first, so memcmp reads no further than either name, and names need
        // no terminator. On a hit *name is changed to the cache's own text, which lasts as long as
        // the cache; on a miss it is left alone.
        if (nameLengths[i] == len && std::memcmp(names[i], *name, len) == 0) {
            *name = names[i];
            return converters[i];
        }
    }
    return nullptr;
}

void KoStrHandleCache::setEnableFallbackMapping(unsigned on) {
    for (std::uint64_t i = 0; i < count; ++i) {
        ucnv_setFallback(converters[i], on != 0);
    }
}

// ---- KoPCU8Cache ----

KoPCU8Cache::~KoPCU8Cache() {
    for (std::uint64_t i = 0; i < count; ++i) {
        // Maps are owned as well, so pointers handed out by getHandleForKey end with the cache.
        ramFreeC(maps[i]);
    }
    ramFreeC(ids);
    ramFreeC(maps);
}

int KoPCU8Cache::initialize(unsigned long n) {
    if (n <= capacity) {
        return 0;
    }
    std::int64_t* newIds = nullptr;
    const unsigned char** newMaps = nullptr;
    // Same rule as in the other caches: the old arrays are freed once both new ones are filled,
    // and a failure leaves them untouched.
    if (!growOne(&ids, count, n, &newIds) || !growOne(&maps, count, n, &newMaps)) {
        ramFreeC(newIds);
        return 1;
    }
    ramFreeC(ids);
    ramFreeC(maps);
    ids = newIds;
    maps = newMaps;
    capacity = n;
    return 0;
}

// After a failure the map is still the caller's to free, as getPossibleLeadByteMap does.
int KoPCU8Cache::addAssoc(std::int64_t id, const unsigned char* map) {
    if (count == capacity && initialize(static_cast<unsigned long>(nextCapacity(capacity))) != 0) {
        return 1;
    }
    ids[count] = id;
    maps[count] = map;
    ++count;
    return 0;
}

const unsigned char* KoPCU8Cache::getHandleForKey(std::int64_t id) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (ids[i] == id) {
            return maps[i];
        }
    }
    return nullptr;
}

// ---- lead-byte functions ----

int generateLeadByteMap(UConverter* conv, const unsigned char** map) {
    // The map has one entry per byte value: 1 when the byte does not convert on its own, 0 when it
    // does. On success it passes to the caller.
    unsigned char* m = static_cast<unsigned char*>(ramAlloc(256));
    if (!m) {
        return 1;
    }
    {
        // Substitution would turn a lone lead byte into a replacement character without any error,
        // so errors must stop the conversion here. The block ends the guard's life and gives the
        // converter its own callback back.
        StopToUnicode stop(conv);
        // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop
        // would not end.
        for (int b = 0; b < 256; ++b) {
            char byte = static_cast<char>(b);
            const char* src = &byte;
            // Room for a surrogate pair, in case a single byte maps to a character beyond the
            // basic plane.
            UChar out[2];
            UChar* target = out;
            UErrorCode err = U_ZERO_ERROR;
            ucnv_resetToUnicode(conv);
            // The flush argument says that no more input follows, so a lead byte is reported as
            // truncated instead of being held back for its trail byte.
            ucnv_toUnicode(conv, &target, out + 2, &src, &byte + 1, nullptr, true, &err);
            if (U_FAILURE(err)) {
                // A byte that is simply invalid also ends up here, so 1 means a possible lead byte
                // rather than a certain one.
                m[b] = 1;
                ucnv_resetToUnicode(conv);
            } else {
                m[b] = 0;
            }
        }
    }
    *map = m;
    return 0;
}

int getPossibleLeadByteMap(KoPCU8Cache* maps, KoICUHandleCache* handles, std::int64_t id,
                           const unsigned char** map) {
    const unsigned char* cached = maps->getHandleForKey(id);
    if (cached) {
        *map = cached;
        return 0;
    }
    ICUSubstitutionErrorInfo* info = nullptr;
    UConverter* conv = handles->getHandleForKey(id, &info);
    if (!conv) {
        return 1;
    }
    const unsigned char* fresh = nullptr;
    int rc = generateLeadByteMap(conv, &fresh);
    // The converter goes back before rc is examined, so it is returned on both paths.
    handles->addAssoc(id, conv, info);
    if (rc != 0) {
        return 1;
    }
    // A map that could not be stored has no owner and is freed. A map that was stored belongs to
    // the cache, and the caller must not free it.
    if (maps->addAssoc(id, fresh) != 0) {
        ramFreeC(fresh);
        return 1;
    }
    *map = fresh;
    return 0;
}

// Looks the map up without building it, so getPossibleLeadByteMap must have succeeded for id
// before; otherwise the result is 1 and *out is not set.
int isPossibleLeadByte(KoPCU8Cache* maps, std::int64_t id, unsigned char byte, int* out) {
    const unsigned char* map = maps->getHandleForKey(id);
    if (!map) {
        return 1;
    }
    *out = map[byte];
    return 0;
}

int getCountOfBytes(KoPCU8Cache* maps, UConverter* conv, std::int64_t id,
                    const unsigned char* data, unsigned long len, unsigned long* out) {
    if (len == 0) {
        *out = 0;
        return 0;
    }
    int maxSize = ucnv_getMaxCharSize(conv);
    // In a single-byte page no character can be cut, so no map is needed.
    if (maxSize == 1) {
        *out = len;
        return 0;
    }
    const unsigned char* map = maps->getHandleForKey(id);
    // The map is required for longer characters too, although just the one-byte case below reads
    // it there.
    if (!map) {
        return 1;
    }
    // A single byte is whole unless it could begin a longer character, which the map tells without
    // running the converter.
    if (len == 1) {
        *out = map[data[0]] ? 0 : 1;
        return 0;
    }
    *out = maxSize == 2 ? wholeBytesByMap(map, data, len) : wholeBytesByConverter(conv, data, len);
    return 0;
}

unsigned long getCountOfUTF8Bytes(const unsigned char* data, unsigned long len) {
    if (len == 0) {
        return 0;
    }
    // A UTF-8 character has at most four bytes, so a lead byte that is still waiting for others
    // must be among the last four.
    unsigned long lookBack = len < 4 ? len : 4;
    for (unsigned long i = 1; i <= lookBack; ++i) {
        unsigned char b = data[len - i];
        if (b >= 0x80 && b <= 0xBF) {
            continue;  // continuation byte
        }
        // Stays 1 for ASCII and for bytes from 0xF8 up, which wait for nothing.
        unsigned long need = 1;
        if (b >= 0xC0 && b <= 0xDF) {
            need = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 3;
        } else if (b >= 0xF0 && b <= 0xF7) {
            need = 4;
        }
        // Compares the length the lead byte announces with the i bytes present. For 61 E2 82 the
        // lead E2 is found at i = 2 and needs 3, so the answer is 3 - 2 = 1; with AC added, i is 3
        // and all 4 bytes count.
        return need > i ? len - i : len;
    }
    // Nothing but continuation bytes was seen, so there is no started character to cut off and
    // every byte counts.
    return len;
}

// Works from the map alone, in steps of one or two bytes, for callers that have no converter at
// hand.
int getCountOfBytes(KoPCU8Cache* maps, std::int64_t id, const unsigned char* data,
                    unsigned long len, unsigned long* out) {
    if (len == 0) {
        *out = 0;
        return 0;
    }
    const unsigned char* map = maps->getHandleForKey(id);
    if (!map) {
        return 1;
    }
    *out = wholeBytesByMap(map, data, len);
    return 0;
}

int getCountOfChars(KoPCU8Cache* maps, std::int64_t id, const unsigned char* data,
                    unsigned long len, unsigned long* out) {
    // Receives the count of whole bytes, which this caller does not need.
    unsigned long bytes = 0;
    return getCounts(maps, id, data, len, &bytes, out);
}

int getCounts(KoPCU8Cache* maps, std::int64_t id, const unsigned char* data, unsigned long len,
              unsigned long* bytes, unsigned long* chars) {
    *bytes = 0;
    *chars = 0;
    // Both results are already zero, so empty input and a missing map leave defined values behind.
    if (len == 0) {
        return 0;
    }
    const unsigned char* map = maps->getHandleForKey(id);
    if (!map) {
        return 1;
    }
    unsigned long pos = 0;
    while (pos < len) {
        unsigned long step = 1u + map[data[pos]];
        // Counted before the length test, so a cut-off last character is included in the
        // characters but not in the bytes. If 0x81 is a lead byte, 41 81 gives 2 characters and 1
        // byte.
        ++*chars;
        if (pos + step > len) {
            break;
        }
        pos += step;
        *bytes = pos;
    }
    return 0;
}
