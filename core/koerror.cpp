/*
 * Turns message numbers and texts into error records and collects them in the list that is current
 * for the calling thread. A post builds a record through that list and passes it to the keeper,
 * which attaches it, or destroys it and hands back a placeholder when the list refuses it.
 * Arguments are then streamed into the returned record. A list has to be set for the thread first;
 * without one, posting by number yields the shared DummyError. Running out of memory is held as a
 * mark on the list, not as a record, so reporting it allocates nothing. Two atomics, the catalogue
 * descriptor and the lookup function, are shared by all threads.
 */
#include "core/koerror.h"

#include <nl_types.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/komsgno.h"
#include "core/perthred.h"
#include "core/strfunc.h"

namespace {

const KoWChar kOutOfMemoryW[] = {'O', 'u', 't', ' ', 'O', 'f', ' ', 'M', 'e', 'm', 'o', 'r', 'y', 0};
const unsigned char kOutOfMemory[] = "Out Of Memory";
const KoWChar kUnknownW[] = {'<', 'u', 'n', 'k', 'n', 'o', 'w', 'n', '>', 0};
constexpr unsigned long kCatalogueBuffer = 1024;

std::atomic<void*> gCatalogue{nullptr};

// Looks in message set 1. The null default makes catgets return null for a missing message, so a
// gap is told apart from a real text and reported as 0. Longer texts are cut to size - 1 bytes.
int catgetsLookup(unsigned short id, char* buf, unsigned long size)
{
    void* catd = gCatalogue.load(std::memory_order_acquire);
    if (catd == nullptr)
        return 0;
    const char* text = catgets(static_cast<nl_catd>(catd), 1, id, nullptr);
    if (text == nullptr)
        return 0;
    std::snprintf(buf, size, "%s", text);
    return 1;
}

// Holds a callable function at all times: it starts with the catgets lookup, and the setter
// replaces null by that same function. lookupText therefore calls it without a test.
std::atomic<KoCatalogueLookup> gLookup{catgetsLookup};

// The one place that reads a message text: the catalogue, else the number.
void lookupText(unsigned short id, char* buf, unsigned long size)
{
    // With size 0 there is no room even for the terminator, so the buffer stays untouched.
    if (size == 0)
        return;
    if (gLookup.load(std::memory_order_acquire)(id, buf, size) == 0)
        std::snprintf(buf, size, "%u", static_cast<unsigned>(id));
}

// Null when the thread has no list, so users of the result test it first.
KoErrorList* currentList() { return static_cast<KoErrorList*>(mdsGetPerThreadData(MDS_THREAD_ERROR_LIST)); }

// Rank of a SQLSTATE in the ODBC diagnostic order.
int stateRank(const char* s)
{
    // The first match wins, and this test must precede the range test below, because "08S01" also
    // lies between "03" and "HZ" and would get rank 2 there.
    if (std::strncmp(s, "08S01", 5) == 0)
        return 0;
    if (std::strncmp(s, "01S01", 5) == 0)
        return 1;
    // Only the first two characters count: "42000" and "HY000" fall inside and get 2, while
    // "01004" sorts below "03" and "S1000" above "HZ", so both end at 4.
    if (std::strncmp(s, "03", 2) >= 0 && std::strncmp(s, "HZ", 2) <= 0)
        return 2;
    if (std::strncmp(s, "IM", 2) == 0)
        return 3;
    return 4;
}

} // namespace

// ---- catalogue texts ----

void koSetCatalogueLookup(KoCatalogueLookup lookup)
{
    // Null brings back the catgets lookup. The release store pairs with the acquire load in
    // lookupText, so a thread that sees the new function also sees what was written before it was
    // set.
    gLookup.store(lookup != nullptr ? lookup : catgetsLookup, std::memory_order_release);
}

KoCatalogueLookup koGetCatalogueLookup() { return gLookup.load(std::memory_order_acquire); }

// A null descriptor makes the catgets lookup find nothing, and texts then come out as their
// numbers.
void koSetCatalogueDescriptor(void* catd) { gCatalogue.store(catd, std::memory_order_release); }

void winGetString(unsigned char* buf, unsigned long size, unsigned short id)
{
    lookupText(id, reinterpret_cast<char*>(buf), size);
}

void winGetString(KoWChar* buf, unsigned long size, unsigned short id)
{
    if (size == 0)
        return;
    // The text is fetched as bytes first, so at most 1023 characters arrive, however large the
    // target is.
    char text[kCatalogueBuffer];
    lookupText(id, text, size < kCatalogueBuffer ? size : kCatalogueBuffer);
    unsigned long i = 0;
    // Each byte becomes one unit. Going through unsigned char keeps a byte such as 0xE9 at 0x00E9;
    // where char is signed it would otherwise turn into 0xFFE9. The bound i + 1 < size reserves
    // the last unit for the terminator.
    for (; text[i] != 0 && i + 1 < size; ++i)
        buf[i] = static_cast<unsigned char>(text[i]);
    buf[i] = 0;
}

// Takes no size, so the caller's buffer must hold 1024 units; the byte variant below needs 1024
// bytes.
void winGetString(KoWChar* buf, unsigned short id) { winGetString(buf, kCatalogueBuffer, id); }
void winGetString(unsigned char* buf, unsigned short id) { winGetString(buf, kCatalogueBuffer, id); }

// ---- static records ----

KoError MemoryError __attribute__((init_priority(200))){KO_MEMORY_ERROR};
// The priority has both static records constructed before namespace-scope objects that carry none,
// in other translation units too, so a static constructor that posts an error already meets a
// built record.
KoError DummyError __attribute__((init_priority(200))){KO_DUMMY_ERROR};

// ---- KoError ----

KoError::KoError(unsigned short msg, const unsigned char* text, koCPType cp, ErrorType type, unsigned short odbc,
                 long nativeCode)
    : native(nativeCode), msgNo(msg), odbcNo(odbc), argCodePage(cp)
{
    // A null text leaves errText without data. getErrorTextW then returns null, and appendText
    // creates the string on first use.
    if (text != nullptr)
        errText.initialize(text, cp);
    setType(type);
}

// The converter decodes only the text given here. Byte arguments streamed in later, and the bytes
// from getErrorText, use UTF-8; the same holds for the constructors taking a page id or UTF-16
// text.
KoError::KoError(unsigned short msg, const unsigned char* text, UConverter* converter, ErrorType type,
                 unsigned short odbc, long nativeCode)
    : native(nativeCode), msgNo(msg), odbcNo(odbc), argCodePage(KO_CP_UTF8)
{
    if (text != nullptr)
        errText.initialize(text, converter);
    setType(type);
}

KoError::KoError(unsigned short msg, const unsigned char* text, long codePageId, ErrorType type, unsigned short odbc,
                 long nativeCode)
    : native(nativeCode), msgNo(msg), odbcNo(odbc), argCodePage(KO_CP_UTF8)
{
    if (text != nullptr)
        errText.initialize(text, codePageId);
    setType(type);
}

KoError::KoError(unsigned short msg, const KoWChar* text, ErrorType type, unsigned short odbc, long nativeCode)
    : native(nativeCode), msgNo(msg), odbcNo(odbc), argCodePage(KO_CP_UTF8)
{
    if (text != nullptr)
        errText.initialize(text);
    setType(type);
}

KoError::KoError(ErrSpecialError kind)
{
    // FLAG_STATIC makes << and appendText leave these records alone and keeps lists from deleting
    // them, which matters because they do not come from new.
    if (kind == KO_MEMORY_ERROR) {
        msgNo = KO_MSG_OUT_OF_MEMORY;
        flags = FLAG_STATIC | FLAG_OUT_OF_MEMORY;
    } else {
        msgNo = 0;
        flags = FLAG_STATIC | FLAG_DUMMY;
    }
}

// Assigns the whole flag byte, so any other flag is lost. Use setWarning or resetWarning on a
// record that is already in a list, since this does not touch the list's counters.
void KoError::setType(ErrorType type) { flags = type == KO_WARNING ? FLAG_WARNING : 0; }

void KoError::setWarning()
{
    if (isWarning())
        return;
    // countRecord picks the counter from the current flag, so the record is counted out before the
    // flag changes and in again after. A list with 2 errors and 0 warnings goes to 1 and 1. A
    // record outside any list only changes its flag.
    if (ownerList != nullptr)
        ownerList->countRecord(this, -1);
    flags |= FLAG_WARNING;
    if (ownerList != nullptr)
        ownerList->countRecord(this, 1);
}

void KoError::resetWarning()
{
    if (!isWarning())
        return;
    if (ownerList != nullptr)
        ownerList->countRecord(this, -1);
    flags &= static_cast<unsigned char>(~FLAG_WARNING);
    if (ownerList != nullptr)
        ownerList->countRecord(this, 1);
}

// Keeps at most five characters. Null or an empty string clears the explicit state, and
// getSqlState falls back to its other sources.
void KoError::setSqlState(const char* state)
{
    int i = 0;
    for (; state != nullptr && state[i] != 0 && i < 5; ++i)
        explicitState[i] = static_cast<unsigned char>(state[i]);
    explicitState[i] = 0;
}

void KoError::setSqlState(const KoWChar* state)
{
    int i = 0;
    for (; state != nullptr && state[i] != 0 && i < 5; ++i)
        explicitState[i] = state[i];
    explicitState[i] = 0;
}

// Narrows the explicit state into a buffer inside the record, so the result lives as long as the
// record and is overwritten by the next call. Without an explicit state it is empty; odbcNo is not
// consulted here.
const unsigned char* KoError::getInterfaceCode()
{
    int i = 0;
    for (; explicitState[i] != 0 && i < 5; ++i)
        interfaceCode[i] = static_cast<unsigned char>(explicitState[i]);
    interfaceCode[i] = 0;
    return interfaceCode;
}

// An explicit state wins, then the first five characters of the catalogue text for odbcNo, then a
// general state that depends on whether this is the memory record.
void KoError::getSqlState(char out[6]) const
{
    if (explicitState[0] != 0) {
        int i = 0;
        for (; explicitState[i] != 0 && i < 5; ++i)
            out[i] = static_cast<char>(explicitState[i]);
        out[i] = 0;
        return;
    }
    if (odbcNo != 0) {
        char text[kCatalogueBuffer];
        lookupText(odbcNo, text, sizeof text);
        std::memcpy(out, text, 5);
        out[5] = 0;
        return;
    }
    // Six bytes, because the terminator is copied along.
    std::memcpy(out, isMemoryError() ? "HY001" : "HY000", 6);
}

// Orders by state rank, then row, column and sequence. A "08S01" at row 9 comes before a "42000"
// at row 1, as rank 0 beats rank 2 before rows are looked at. The other object must be a KoError,
// because the cast is unchecked.
short KoError::compare(const KoObject* other) const
{
    const auto* o = static_cast<const KoError*>(other);
    char mine[6];
    char theirs[6];
    getSqlState(mine);
    o->getSqlState(theirs);
    const int r1 = stateRank(mine);
    const int r2 = stateRank(theirs);
    if (r1 != r2)
        return r1 < r2 ? -1 : 1;
    if (row != o->row)
        return row < o->row ? -1 : 1;
    if (column != o->column)
        return column < o->column ? -1 : 1;
    if (sequence != o->sequence)
        return sequence < o->sequence ? -1 : 1;
    return 0;
}

const KoWChar* KoError::getErrorTextW()
{
    // The memory record answers with a constant, so reading its text needs no allocation.
    if (isMemoryError())
        return kOutOfMemoryW;
    if (errText.data == nullptr)
        return nullptr;
    return errText.terminate();
}

const unsigned char* KoError::getErrorText()
{
    if (isMemoryError())
        return kOutOfMemory;
    return errText.asCStr(argCodePage);
}

int KoError::appendText(const KoWChar* text)
{
    // Reports success although nothing is appended, so callers need not treat static records or
    // null texts specially.
    if (isStatic() || text == nullptr)
        return 0;
    // A record built with a null text has no string yet, so an empty one is made before concat.
    // The cast picks the size overload, as a bare 0 could also convert to a pointer.
    if (errText.data == nullptr && errText.initialize(static_cast<KoSize>(0)) != 0)
        return 1;
    return errText.concat(text);
}

int KoError::appendText(const unsigned char* text)
{
    if (isStatic() || text == nullptr)
        return 0;
    if (errText.data == nullptr && errText.initialize(static_cast<KoSize>(0)) != 0)
        return 1;
    return errText.concat(text);
}

// Taken when an argument could not be stored: the rest of the << chain goes to the returned
// placeholder and no longer reaches this record. Without a list that is DummyError, which ignores
// further arguments.
KoError& KoError::dummyOfCurrentList()
{
    KoErrorList* list = currentList();
    return list != nullptr ? *list->getDummyError() : DummyError;
}

KoError& KoError::fillText(const KoWChar* units, KoSize len)
{
    if (errText.setParam(KoSubStringW(units, len)) != 0)
        return dummyOfCurrentList();
    return *this;
}

KoError& KoError::operator<<(const KoWChar* text)
{
    if (isStatic())
        return *this;
    // Null counts as an empty argument, because strLen must not be given a null pointer.
    return fillText(text, text == nullptr ? 0 : strLen(text));
}

KoError& KoError::operator<<(const KoSubStringW& view)
{
    if (isStatic())
        return *this;
    return fillText(view.data, view.length);
}

KoError& KoError::operator<<(unsigned long n)
{
    if (isStatic())
        return *this;
    return errText.setParam(n) != 0 ? dummyOfCurrentList() : *this;
}

KoError& KoError::operator<<(long n)
{
    if (isStatic())
        return *this;
    return errText.setParam(n) != 0 ? dummyOfCurrentList() : *this;
}

KoError& KoError::operator<<(unsigned long long n)
{
    if (isStatic())
        return *this;
    return errText.setParam(n) != 0 ? dummyOfCurrentList() : *this;
}

KoError& KoError::operator<<(long long n)
{
    if (isStatic())
        return *this;
    return errText.setParam(n) != 0 ? dummyOfCurrentList() : *this;
}

KoError& KoError::operator<<(const unsigned char* text)
{
    if (isStatic())
        return *this;
    const KoSize len = text == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(text));
    // The bytes are read in the code page the record was built with, and the view overload does
    // the conversion.
    return *this << KoSubString(text, len, argCodePage);
}

// Converts the argument to UTF-16 in the view's own code page. Failed UTF-8 gets a second try in
// the locale's code page, and when nothing works the argument reads "<unknown>", so the message
// still gets a value for it.
KoError& KoError::operator<<(const KoSubString& view)
{
    if (isStatic())
        return *this;
    KoErrorList* list = currentList();
    // Drops the records a failed conversion posted (from index mark on).
    auto dropFrom = [list](KoSize mark) {
        while (list != nullptr && list->getCount() > mark)
            list->clearLastError();
    };
    // Must be taken before the conversion. Only records beyond this count stem from the conversion
    // and may be dropped; earlier ones belong to the caller.
    const KoSize mark = list != nullptr ? list->getCount() : 0;
    const koCPType cp = view.codePage;
    KoStringW converted;
    // Null data is replaced by the address of a literal, so the conversion gets a valid pointer.
    // The length must be 0 in that case.
    const unsigned char* bytes = view.data != nullptr ? view.data : reinterpret_cast<const unsigned char*>("");
    if (converted.initialize(bytes, view.length, cp) == 0)
        return fillText(converted.data, converted.length);
    const bool posted = list != nullptr && list->getCount() > mark;
    // The locale retry is only for UTF-8 input whose failure posted a record without memory
    // running out. In the other cases a retry is skipped and whatever the conversion posted stays
    // in the list.
    if (cp != KO_CP_UTF8 || !posted || list->isOutOfMemory())
        return fillText(kUnknownW, strLen(kUnknownW));
    dropFrom(mark);
    if (converted.initialize(bytes, view.length, KO_CP_LOCALE) == 0)
        return fillText(converted.data, converted.length);
    dropFrom(mark);
    return fillText(kUnknownW, strLen(kUnknownW));
}

// ---- KoErrorList ----

KoErrorList::KoErrorList(void* ownerObject, unsigned keep) : owner(ownerObject), keepAll(keep ? 1 : 0)
{
    setSortFlags(DEFER_SORT);
    setInitialSize(16);
}

KoErrorList::~KoErrorList()
{
    // The list owns its records and deletes them here, apart from static ones. Pointers obtained
    // earlier from getErrorAt or the node walk end with it.
    outOfMemory = 0;
    for (KoSize i = 0; i < count_; ++i) {
        auto* record = getErrorAt(i);
        items_[i] = 0;
        if (record != nullptr && !record->isStatic())
            delete record;
    }
    count_ = 0;
    errorCount = warningCount = 0;
}

void KoErrorList::countRecord(const KoError* record, int delta)
{
    // The counter follows the record's type at this moment, so a type change has to be wrapped in
    // a count out and a count in. A count of 0 is not lowered, which keeps the unsigned value from
    // wrapping.
    KoSize& counter = record->isWarning() ? warningCount : errorCount;
    if (delta > 0)
        ++counter;
    else if (counter > 0)
        --counter;
}

// Only builds the record; it belongs to the caller until add succeeds. The overloads differ in how
// the text is decoded: by code page type, page id, converter, or not at all for UTF-16.
KoError* KoErrorList::allocError(unsigned short msgNo, const unsigned char* text, koCPType cp, ErrorType type,
                                 unsigned short odbcNo, long native)
{
    return new KoError(msgNo, text, cp, type, odbcNo, native);
}

KoError* KoErrorList::allocError(unsigned short msgNo, const unsigned char* text, long codePageId, ErrorType type,
                                 unsigned short odbcNo, long native)
{
    return new KoError(msgNo, text, codePageId, type, odbcNo, native);
}

KoError* KoErrorList::allocError(unsigned short msgNo, const unsigned char* text, UConverter* converter,
                                 ErrorType type, unsigned short odbcNo, long native)
{
    return new KoError(msgNo, text, converter, type, odbcNo, native);
}

KoError* KoErrorList::allocError(unsigned short msgNo, const KoWChar* text, ErrorType type, unsigned short odbcNo,
                                 long native)
{
    return new KoError(msgNo, text, type, odbcNo, native);
}

// On 1 the record is not attached and the caller still owns it. On success ownerList is set, which
// lets a later setWarning on the record keep this list's counters right.
int KoErrorList::add(KoError* record)
{
    // Doubling keeps long lists (one record per row) linear to build.
    if (count_ >= capacity_ && increaseSize(0, 1) != 0)
        return 1;
    if (append(record) != 0)
        return 1;
    record->ownerList = this;
    countRecord(record, 1);
    return 0;
}

void KoErrorList::markOutOfMemory()
{
    // Repeated marks count once. The mark adds 1 to errorCount without a record behind it, so
    // errorCount can exceed the number of error records in the list.
    if (outOfMemory)
        return;
    outOfMemory = 1;
    ++errorCount;
}

void KoErrorList::clearOutOfMemory()
{
    if (!outOfMemory)
        return;
    outOfMemory = 0;
    if (errorCount > 0)
        --errorCount;
}

// Detaches a record and gives it to the caller, who deletes it unless it is static. A set mark
// goes first whatever the index: with two records and the mark, the first call returns the memory
// record and leaves both records in place.
KoError* KoErrorList::takeAt(KoSize i)
{
    if (outOfMemory) {
        clearOutOfMemory();
        return getMemoryError();
    }
    if (i >= count_)
        return nullptr;
    KoError* record = getErrorAt(i);
    removeAtIndex(i);
    countRecord(record, -1);
    record->ownerList = nullptr;
    // Removal shifts the later indexes, so a walk in progress is reset and getNextNode starts
    // again at the first record.
    cursor = 0;
    return record;
}

KoError* KoErrorList::removeFirstError() { return takeAt(0); }
// An empty list passes 0, since count_ - 1 would wrap to a huge index. takeAt still returns the
// memory record there if the mark is set.
KoError* KoErrorList::removeLastError() { return takeAt(count_ == 0 ? 0 : count_ - 1); }
KoError* KoErrorList::removeErrorAtIndex(KoSize i) { return takeAt(i); }

void KoErrorList::clearLastError()
{
    KoError* record = removeLastError();
    if (record != nullptr && !record->isStatic())
        delete record;
}

void KoErrorList::trimTo(KoSize count)
{
    while (getCount() > count)
        clearLastError();
}

void KoErrorList::clear()
{
    // The mark is tested as well, because a list can hold the mark and no records at all.
    while (getCount() > 0 || isOutOfMemory())
        clearLastError();
}

KoError* KoErrorList::getLastError()
{
    if (outOfMemory)
        return getMemoryError();
    return count_ == 0 ? nullptr : getErrorAt(count_ - 1);
}

// cursor is the index getNextNode returns next, hence 1 here. It is stored in the list, so only
// one walk can run at a time. The walk covers records only and does not show the out-of-memory
// mark.
KoError* KoErrorList::getFirstNode()
{
    cursor = 1;
    return count_ == 0 ? nullptr : getErrorAt(0);
}

KoError* KoErrorList::getNextNode()
{
    if (cursor >= count_)
        return nullptr;
    return getErrorAt(cursor++);
}

KoError* KoErrorList::getNodeAtPos(KoSize pos)
{
    cursor = pos + 1;
    return pos < count_ ? getErrorAt(pos) : nullptr;
}

// With records A B C D and pos 1 the result is A D B C. The record stays in this list, so its
// owner and the counters need no change. An empty list or a pos past the end changes nothing.
void KoErrorList::moveLastErrorToPos(KoSize pos)
{
    if (pos >= count_)
        return;
    KoError* record = getErrorAt(count_ - 1);
    removeAtIndex(count_ - 1);
    addAtIndex(record, pos);  // the slot just freed makes room
}

void KoErrorList::setWarningAfterPos(KoSize pos)
{
    // The record at pos keeps its type; only those behind it change.
    for (KoSize i = pos + 1; i < count_; ++i)
        getErrorAt(i)->setWarning();
}

void KoErrorList::changeErrorsToWarnings()
{
    // The mark counts as an error and has no type to change, so it is swapped for a real warning
    // record with the same text.
    if (outOfMemory) {
        clearOutOfMemory();
        KoError* record = allocError(KO_MSG_OOM_WARNING, kOutOfMemoryW, KO_WARNING, 0, 0);
        // The replacement needs memory itself. If the record, its text or its slot cannot be had,
        // it is deleted (null is fine for delete) and the mark is gone without a successor.
        if (record == nullptr || record->errText.data == nullptr || add(record) != 0) {
            delete record;
            clearOutOfMemory();  // a failed attempt may have marked us again
        }
    }
    for (KoSize i = 0; i < count_; ++i)
        getErrorAt(i)->setWarning();
}

// Returns 0 for an empty list, 1 for errors and warnings, 2 for errors only and 3 for warnings
// only. The out-of-memory mark counts as an error.
int KoErrorList::getErrorsMix() const
{
    if (errorCount > 0 && warningCount > 0)
        return 1;
    if (errorCount > 0)
        return 2;
    if (warningCount > 0)
        return 3;
    return 0;
}

// Leaves the other list as it is. A record that cannot be copied is skipped and the rest still
// follow, so a result of 1 means that some copies may be present.
int KoErrorList::copyErrorsFromList(KoErrorList* other)
{
    if (other->outOfMemory)
        markOutOfMemory();
    int rc = 0;
    for (KoSize i = 0; i < other->count_; ++i) {
        KoError* source = other->getErrorAt(i);
        const KoWChar* text = source->getErrorTextW();
        static const KoWChar empty[1] = {0};
        // A null text is passed as an empty one, so the copy gets a string of its own. Fields not
        // set here or just below keep the values the constructor gives them.
        KoError* copy = allocError(source->msgNo, text != nullptr ? text : empty,
                                   source->isWarning() ? KO_WARNING : KO_ERROR, source->odbcNo,
                                   static_cast<long>(source->native));
        if (copy == nullptr) {
            rc = 1;
            continue;
        }
        if (source->hasExplicitSqlState())
            copy->setSqlState(source->explicitState);
        if (source->requestLeft())
            copy->markRequestLeft();
        if (source->isRetry())
            copy->markRetry();
        if (add(copy) != 0) {
            delete copy;
            rc = 1;
        }
    }
    return rc;
}

// Records change owner without being copied. The other list must not be this one, as each record
// taken would be appended again and the loop would not end.
int KoErrorList::moveErrorsFromList(KoErrorList* other)
{
    // The mark has to move before the loop: with it set, takeAt(0) would return the static memory
    // record instead of the first record.
    if (other->outOfMemory) {
        markOutOfMemory();
        other->clearOutOfMemory();
    }
    while (other->count_ > 0) {
        KoError* record = other->takeAt(0);
        if (add(record) != 0) {
            // Keep it where it was rather than lose it.
            other->addAtIndex(record, 0);
            // takeAt cleared the owner and counted the record out, and addAtIndex does not undo
            // that, so both are restored here. Records moved earlier remain in this list.
            record->ownerList = other;
            other->countRecord(record, 1);
            return 1;
        }
    }
    return 0;
}

// The separator goes between texts only, so three records get two, and just its low byte is used.
// On failure the part already appended stays in the output.
int KoErrorList::concatErrors(KoString* out, unsigned short separator)
{
    for (KoSize i = 0; i < count_; ++i) {
        if (i > 0 && out->concat(static_cast<unsigned char>(separator)) != 0)
            return 1;
        if (out->concat(getErrorAt(i)->getErrorText()) != 0)
            return 1;
    }
    return 0;
}

void KoErrorList::appendTextStartingAtPos(const unsigned char* text, KoSize pos)
{
    for (KoSize i = pos; i < count_; ++i)
        getErrorAt(i)->appendText(text);
}

// ---- KoErrorKeeper ----

KoErrorList* KoErrorKeeper::getCurrentList() { return currentList(); }

void KoErrorKeeper::setErrorList(KoErrorList* list)
{
    // Must come before findThreadInfo and succeed (non-zero). giveUpErrorList calls the matching
    // mdsPerThreadTerm, so each list set here has to be given up once.
    if (mdsPerThreadInit() == 0)
        return;
    setErrorList(list, findThreadInfo());
}

KoErrorList* KoErrorKeeper::giveUpErrorList()
{
    KoThreadInfo* record = findThreadInfo();
    if (record == nullptr)
        return nullptr;
    // The list is popped while the thread record is still held; the release comes after it.
    KoErrorList* popped = giveUpErrorList(record);
    mdsPerThreadTerm();
    return popped;
}

void* KoErrorKeeper::getOwnerOfList()
{
    KoErrorList* list = currentList();
    return list != nullptr ? list->owner : nullptr;
}

// Takes over the record, so callers go on with the returned pointer and not the one passed in.
// Without a list the record comes back unattached and still belongs to the caller.
KoError* KoErrorKeeper::addError(KoError* record)
{
    KoErrorList* list = currentList();
    if (list == nullptr)
        return record;
    // Without keepAll the first error closes the list: posting a warning, error 1 and error 2
    // keeps the first two, while error 2 is deleted and the placeholder returned. Warnings after
    // the error are dropped too.
    if (!list->keepAll && list->errorCount > 0) {
        if (record != nullptr && !record->isStatic())
            delete record;
        return list->getDummyError();
    }
    if (record == nullptr)
        return list->getDummyError();
    if (list->add(record) != 0) {
        if (!record->isStatic())
            delete record;
        return list->getDummyError();
    }
    return record;
}

void KoErrorKeeper::addMemoryError()
{
    KoErrorList* list = currentList();
    if (list == nullptr)
        return;
    // Without keepAll the last entry makes way for the mark, so with a single error counted the
    // count goes from 1 to 0 and back to 1.
    if (!list->keepAll && list->errorCount > 0)
        list->clearLastError();
    list->markOutOfMemory();
}

KoError* KoErrorKeeper::getLastError()
{
    KoErrorList* list = currentList();
    return list != nullptr ? list->getLastError() : nullptr;
}

void KoErrorKeeper::clearLastError()
{
    if (KoErrorList* list = currentList())
        list->clearLastError();
}

void KoErrorKeeper::clearCurrentList()
{
    if (KoErrorList* list = currentList())
        list->clear();
}

KoSize KoErrorKeeper::currentCount()
{
    KoErrorList* list = currentList();
    return list != nullptr ? list->getCount() : 0;
}

void KoErrorKeeper::trimCurrentList(KoSize count)
{
    if (KoErrorList* list = currentList())
        list->trimTo(count);
}

unsigned short KoErrorKeeper::getLastErrorNumber()
{
    KoError* last = getLastError();
    return last != nullptr ? last->msgNo : 0;
}

std::int64_t KoErrorKeeper::getLastNativeError()
{
    KoError* last = getLastError();
    return last != nullptr ? last->native : 0;
}

void KoErrorKeeper::appendTextToLastError(const unsigned char* text)
{
    KoError* last = getLastError();
    // Static records, such as the memory record returned while the mark is set, are left
    // unchanged.
    if (last == nullptr || last->isStatic())
        return;
    last->appendText(text);
    last->restartParams();
}

void KoErrorKeeper::appendTextToLastError(const KoWChar* text)
{
    KoError* last = getLastError();
    if (last == nullptr || last->isStatic())
        return;
    last->appendText(text);
    last->restartParams();
}

void KoErrorKeeper::setLastErrorType(ErrorType type)
{
    KoError* last = getLastError();
    if (last == nullptr || last->isStatic())
        return;
    // Goes through the record's own methods, because they also move it between the list's two
    // counters.
    if (type == KO_WARNING)
        last->setWarning();
    else
        last->resetWarning();
}

// ---- posting by number ----

namespace {

// Returns DummyError when the thread has no list, so the caller can stream arguments into the
// result without a test; they are ignored there. If the catalogue lacks the message, the text is
// its number.
KoError* postCatalogueText(unsigned short msgNo, ErrorType type)
{
    KoErrorList* list = currentList();
    if (list == nullptr)
        return &DummyError;
    KoWChar text[kCatalogueBuffer];
    winGetString(text, kCatalogueBuffer, msgNo);
    return KoErrorKeeper::addError(list->allocError(msgNo, text, type, 0, 0));
}

} // namespace

KoError* addError(unsigned short msgNo) { return postCatalogueText(msgNo, KO_ERROR); }
KoError* addWarning(unsigned short msgNo) { return postCatalogueText(msgNo, KO_WARNING); }

// The given text replaces the catalogue text; msgNo is only stored as the number.
KoError* addError(unsigned short msgNo, const KoWChar* text)
{
    KoErrorList* list = currentList();
    if (list == nullptr)
        return &DummyError;
    return KoErrorKeeper::addError(list->allocError(msgNo, text, KO_ERROR, 0, 0));
}

KoError* addError(unsigned short msgNo, const unsigned char* text)
{
    KoErrorList* list = currentList();
    if (list == nullptr)
        return &DummyError;
    // The locale's code page applies to this text and also to byte arguments streamed in later.
    return KoErrorKeeper::addError(list->allocError(msgNo, text, KO_CP_LOCALE, KO_ERROR, 0, 0));
}

// Keeps the database's own code in native. odbcNo is 0, so getSqlState gives "HY000" unless the
// caller sets an explicit state on the result.
KoError* addDatabaseError(unsigned short msgNo, long native, const unsigned char* text, ErrorType type, koCPType cp)
{
    KoErrorList* list = currentList();
    if (list == nullptr)
        return &DummyError;
    return KoErrorKeeper::addError(list->allocError(msgNo, text, cp, type, 0, native));
}

KoError* addDatabaseError(unsigned short msgNo, long native, const KoWChar* text, ErrorType type)
{
    KoErrorList* list = currentList();
    if (list == nullptr)
        return &DummyError;
    return KoErrorKeeper::addError(list->allocError(msgNo, text, type, 0, native));
}

void appendTextToLastError(unsigned short msgNo)
{
    KoWChar text[kCatalogueBuffer];
    winGetString(text, kCatalogueBuffer, msgNo);
    KoErrorKeeper::appendTextToLastError(text);
}

KoError* appendTextToErrorAtPos(unsigned short msgNo, KoSize pos)
{
    KoErrorList* list = currentList();
    if (list == nullptr)
        return &DummyError;
    // pos counts from 0. Past the end the list's placeholder is returned and no record changes.
    if (pos >= list->getCount())
        return list->getDummyError();
    KoError* record = list->getErrorAt(pos);
    KoWChar text[kCatalogueBuffer];
    winGetString(text, kCatalogueBuffer, msgNo);
    record->appendText(text);
    record->restartParams();
    return record;
}
