// The profile-file cache: reading sections and entries, 8-bit and UTF-16.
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
#include "platform/koinitext.h"

using namespace koini;

namespace {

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

// Scans the entries from the line after *cursor up to the next header: the
// first whose key matches gives its key start and value span.  Tr tells
// how keys compare in its text form.
template <class Tr, class Unit>
int scanEntry(const Unit* key, const Unit** cursor, const Unit** valueStart, const Unit** valueEnd,
              int keyCaseFlag)
{
    const KoSize wantLength = unitLength(key);
    const Unit* p = *cursor;
    const Unit* keyStart = nullptr;
    KoSize keyLength = 0;
    const Unit* v = nullptr;
    const Unit* e = nullptr;
    while (nextEntry(&p, &keyStart, &keyLength, &v, &e)) {
        if (keyLength == wantLength && Tr::keysEqual(keyStart, key, keyLength, keyCaseFlag)) {
            *cursor = keyStart;
            *valueStart = v;
            *valueEnd = e;
            return 0;
        }
    }
    return 1;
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

// ---------------------------------------------------------------- a section's entries by folded key

namespace {

// Room for a key folded: full case folding gives at most three units for one.
const KoSize kFoldRoom = 3 * kMaxHeader + 1;

// key folded the way the UTF-16 reader compares keys (ICU full case folding,
// ASCII letters lowered without asking ICU); its length, -1 when ICU refuses.
long foldKey(const KoWChar* key, KoSize n, KoWChar* out, KoSize room)
{
    KoSize i = 0;
    for (; i < n && key[i] < 0x80; ++i)
        out[i] = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<KoWChar>(key[i] + ('a' - 'A')) : key[i];
    if (i == n)
        return static_cast<long>(n);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t folded = u_strFoldCase(reinterpret_cast<UChar*>(out), static_cast<int32_t>(room),
                                         reinterpret_cast<const UChar*>(key), static_cast<int32_t>(n),
                                         U_FOLD_CASE_DEFAULT, &status);
    return U_SUCCESS(status) ? folded : -1;
}

const std::uint32_t kHashStart = 2166136261u;

inline std::uint32_t hashUnit(std::uint32_t h, KoWChar unit)
{
    return (h ^ unit) * 16777619u;
}

// Keys of different lengths never match (the reader compares equal lengths only).
inline std::uint32_t hashEnd(std::uint32_t h, KoSize units)
{
    return h ^ (static_cast<std::uint32_t>(units) * 0x9E3779B1u);
}

std::uint32_t keyHash(const KoWChar* folded, KoSize n, KoSize units)
{
    std::uint32_t h = kHashStart;
    for (KoSize i = 0; i < n; ++i)
        h = hashUnit(h, folded[i]);
    return hashEnd(h, units);
}

} // namespace

struct KoIniSectionKeys::Entry {
    std::uint32_t hash;
    KoSize units;  // the key's own length, which the reader requires equal
    KoSize key;    // offsets into the text
    KoSize keyLength;
    KoSize value;
    KoSize valueLength;
};

KoIniSectionKeys* KoIniSectionKeys::none()
{
    static KoIniSectionKeys empty(true);
    return &empty;
}

void KoIniSectionKeys::retain()
{
    if (!lasting_)
        uses_.fetch_add(1, std::memory_order_relaxed);
}

void KoIniSectionKeys::release()
{
    if (lasting_ || uses_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    ramFreeC(name_);
    ramFreeC(entries_);
    ramFreeC(slots_);
    ramFreeC(text_);
    this->~KoIniSectionKeys();
    ramFreeC(this);
}

KoIniSectionKeys* KoIniSectionKeys::build(const KoWChar* name, KoSize nameLength, const KoWChar* span)
{
    void* room = ramAlloc(sizeof(KoIniSectionKeys));
    if (room == nullptr)
        return nullptr;
    KoIniSectionKeys* keys = new (room) KoIniSectionKeys();
    // Counted first: the entries and a bound on their text.
    KoSize count = 0;
    KoSize units = 0;
    const KoWChar* at = span;
    const KoWChar* k = nullptr;
    const KoWChar* v = nullptr;
    const KoWChar* e = nullptr;
    KoSize kn = 0;
    while (span != nullptr && nextEntry(&at, &k, &kn, &v, &e)) {
        ++count;
        units += 3 * kn + static_cast<KoSize>(e - v);
    }
    KoSize slots = 8;
    while (slots < 2 * count)
        slots *= 2;
    keys->name_ = static_cast<KoWChar*>(ramAlloc((nameLength + 1) * sizeof(KoWChar)));
    keys->entries_ = static_cast<Entry*>(ramAlloc((count + 1) * sizeof(Entry)));
    keys->slots_ = static_cast<KoSize*>(ramAlloc(slots * sizeof(KoSize)));
    keys->text_ = static_cast<KoWChar*>(ramAlloc((units + 1) * sizeof(KoWChar)));
    if (keys->name_ == nullptr || keys->entries_ == nullptr || keys->slots_ == nullptr || keys->text_ == nullptr) {
        keys->release();
        return nullptr;
    }
    std::memcpy(keys->name_, name, nameLength * sizeof(KoWChar));
    keys->name_[nameLength] = 0;
    keys->nameLength_ = nameLength;
    std::memset(keys->slots_, 0, slots * sizeof(KoSize));
    keys->slotMask_ = slots - 1;
    KoSize used = 0;
    at = span;
    while (span != nullptr && nextEntry(&at, &k, &kn, &v, &e)) {
        KoWChar* folded = keys->text_ + used;
        const long fn = foldKey(k, kn, folded, units + 1 - used);
        if (fn < 0 || kn == 0)
            continue;  // a key that compares equal to none
        const KoSize n = static_cast<KoSize>(fn);
        const std::uint32_t h = keyHash(folded, n, kn);
        // The first entry of a key is the one read; later ones are never seen.
        KoSize slot = h & keys->slotMask_;
        bool seen = false;
        for (; keys->slots_[slot] != 0; slot = (slot + 1) & keys->slotMask_) {
            const Entry& o = keys->entries_[keys->slots_[slot] - 1];
            if (o.hash == h && o.units == kn && o.keyLength == n &&
                std::memcmp(keys->text_ + o.key, folded, n * sizeof(KoWChar)) == 0) {
                seen = true;
                break;
            }
        }
        if (seen)
            continue;
        const KoSize valueLength = static_cast<KoSize>(e - v);
        if (valueLength > 0)
            std::memcpy(folded + n, v, valueLength * sizeof(KoWChar));
        if (n > 0)
            keys->firstUnits_ |= std::uint64_t{1} << (folded[0] & 63);
        keys->entries_[keys->count_] = Entry{h, kn, used, n, used + n, valueLength};
        keys->slots_[slot] = ++keys->count_;
        used += n + valueLength;
    }
    return keys;
}

bool KoIniSectionKeys::find(const KoWChar* key, const KoWChar** value, KoSize* length) const
{
    *value = nullptr;
    *length = 0;
    if (count_ == 0)
        return false;
    // An ASCII letter folds to itself in lower case, alone.
    const KoWChar first = key[0];
    if (first != 0 && first < 0x80) {
        const KoWChar f = first >= 'A' && first <= 'Z' ? static_cast<KoWChar>(first + ('a' - 'A')) : first;
        if (((firstUnits_ >> (f & 63)) & 1) == 0)
            return false;
    }
    // An ASCII key (the common one) is folded as it is measured.
    KoWChar folded[kFoldRoom];
    KoSize units = 0;
    std::uint32_t h = kHashStart;
    for (KoWChar c = key[0]; c != 0 && c < 0x80 && units <= kMaxHeader; c = key[++units]) {
        const KoWChar f = c >= 'A' && c <= 'Z' ? static_cast<KoWChar>(c + ('a' - 'A')) : c;
        folded[units] = f;
        h = hashUnit(h, f);
    }
    KoSize n = units;
    if (key[units] != 0) {
        units += unitLength(key + units);
        if (units > kMaxHeader)
            return false;
        const long fn = foldKey(key, units, folded, kFoldRoom);
        if (fn < 0)
            return false;
        n = static_cast<KoSize>(fn);
        h = keyHash(folded, n, units);
    } else {
        h = hashEnd(h, units);
    }
    if (units == 0)
        return false;
    for (KoSize slot = h & slotMask_; slots_[slot] != 0; slot = (slot + 1) & slotMask_) {
        const Entry& o = entries_[slots_[slot] - 1];
        if (o.hash == h && o.units == units && o.keyLength == n &&
            std::memcmp(text_ + o.key, folded, n * sizeof(KoWChar)) == 0) {
            *value = text_ + o.value;
            *length = o.valueLength;
            return true;
        }
    }
    return false;
}

KoIniSectionKeys* KoIniFileCache::sectionKeysW(const KoWChar* section)
{
    if (section == nullptr || *section == 0 || syncForRead() != 0)
        return KoIniSectionKeys::none();
    const KoSize nameLength = unitLength(section);
    KoSemaphoreGuard guard(lock_);
    if (!loaded_ || text_ == nullptr)
        return KoIniSectionKeys::none();
    const bool utf8 = hasUtf8Bom_ != 0;
    for (unsigned i = 0; i < keyTableCount_; ++i) {
        if (keyTables_[i]->isNamed(section, nameLength)) {
            keyTables_[i]->retain();
            return keyTables_[i];
        }
    }
    // The section the UTF-16 reader reads: its index's copy, else the first
    // of that name in the text, found the 8-bit way and made UTF-16 alike.
    const KoWChar* end = nullptr;
    const KoWChar* span = WideText::indexed(*this, section, &end);
    KoWChar* own = nullptr;
    if (span == nullptr) {
        char s[512];
        const long sl = utf8 ? koGetUTF8StrFromUTF16Str(section, s, sizeof s)
                             : koGetANSIStrFromUTF16Str(section, s, sizeof s);
        char header[kMaxHeader + 2];
        const char* start = nullptr;
        const char* stop = nullptr;
        if (sl > 0) {
            buildHeader(header, s);
            if (getSection(header, &start, &stop) != 0)
                start = nullptr;
        }
        if (start != nullptr) {
            const KoSize len = static_cast<KoSize>(stop - start);
            own = static_cast<KoWChar*>(ramAlloc((len + 1) * sizeof(KoWChar)));
            if (own == nullptr)
                return nullptr;
            const long units = utf8 ? koGetUTF16StrFromUTF8Str(start, static_cast<long>(len), own, len + 1)
                                    : koGetUTF16StrFromANSIStr(start, static_cast<long>(len), own, len + 1);
            own[units > 0 ? units : 0] = 0;
            span = own;
        }
    }
    KoIniSectionKeys* keys = KoIniSectionKeys::build(section, nameLength, span);
    ramFreeC(own);
    if (keys == nullptr)
        return nullptr;
    if (keyTableCount_ < kKeyTables) {
        keys->retain();
        keyTables_[keyTableCount_++] = keys;
    }
    return keys;
}

// Where a rewrite cuts the cached text: what comes before cut is kept, then
// the header when one is written, the entry in place for the sections kept in
// order, the section's text from tail up to held, the entry at the section's
// end, and the text from rest on.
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
    for (unsigned i = 0; i < keyTableCount_; ++i)
        keyTables_[i]->release();
    keyTableCount_ = 0;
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

bool KoIniFileCache::stampIfPath(const char* resolved, BosFileStamp* stamp) const
{
    KoSemaphoreGuard guard(lock_);
    if (!loaded_ || path_ == nullptr || std::strcmp(path_, resolved) != 0)
        return false;
    *stamp = stamp_;
    return true;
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
    return sectionKeyList(start, end, buffer, size);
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
