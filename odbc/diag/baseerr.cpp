/*
 * Creates ODBC diagnostic records, keeps them on a list and turns them into message text and
 * SQLSTATEs. A posting call takes the thread's current list or a given one, allocOdbcException
 * finds the text and has the list allocate the record, and postOn adds it or hands back a dummy.
 * On the list, clearRecordsForCall empties it for a new ODBC call, exitResult reconciles the
 * records with the return code, and sortForReading puts them in order. getMessageW puts the driver
 * prefix before the text; its wide form is process-wide state, filled once under ESLock.
 */
#include "odbc/diag/baseerr.h"

#include <atomic>
#include <cstring>

#include "core/perthred.h"
#include "core/strfunc.h"
#include "core/kolock.h"

namespace {

constexpr unsigned long kTextBuffer = 512;
// dropRepeatedRecords compares a record with those before it, so 1000 distinct records cost
// 499,500 comparisons; exitResult skips the step for longer lists.
constexpr KoSize kMaxRecordsCompared = 1000;
constexpr unsigned long kPrefixBuffer = 256;
const KoWChar kEmptyW[1] = {0};

// Guards the one-time filling of the wide prefix.
KoCriticalSection ESLock __attribute__((init_priority(210)));
// The second bracket is left open on purpose: getMessageW closes it with " driver]" or, without an
// owner, with "]".
unsigned char gstrErrStarter[128] = "[Orvane][ODBC ";
KoWChar gwstrErrStarter[128];
// Becomes 1 only after gwstrErrStarter is completely filled; the release store and acquire load
// let later readers use the prefix without taking the lock.
std::atomic<int> gWideStarterReady{0};

bool isResourceNumber(unsigned short msg)
{
    // Both ends count: 1499 is read from the connection's resources, 1500 through winGetString.
    return (msg >= 1200 && msg <= 1499) || (msg >= 3800 && msg <= 4099);
}

KoErrorList* currentList() { return static_cast<KoErrorList*>(mdsGetPerThreadData(MDS_THREAD_ERROR_LIST)); }

// Adds record to list under the list's keep rule; never fails.
KoError* postOn(KoErrorList* list, KoError* record)
{
    // A null record means allocation failed. The list remembers that, and the caller still gets a
    // record it can append arguments to.
    if (record == nullptr) {
        list->markOutOfMemory();
        return list->getDummyError();
    }
    // Unless the list keeps everything, the first error wins: once one is counted, later records,
    // warnings included, are discarded. The list never took this record, so it is deleted here.
    if (!list->getKeepAll() && list->getErrorCount() > 0) {
        delete record;
        return list->getDummyError();
    }
    // A nonzero result means the list did not take ownership, so the record must be freed here
    // before the failure is marked.
    if (list->add(record) != 0) {
        delete record;
        list->markOutOfMemory();
        return list->getDummyError();
    }
    return record;
}

KoError* postOnCurrent(unsigned short state, unsigned short msg, ErrorType type)
{
    KoErrorList* list = currentList();
    // With no list on this thread the global dummy stands in, so callers can chain onto the result
    // without a null test.
    if (list == nullptr)
        return &DummyError;
    return postOn(list, allocOdbcException(list, state, msg, type));
}

} // namespace

// ---- prefix ----

void setErrorStringStarter(unsigned char* buffer, unsigned long size)
{
    if (size == 0)
        return;
    unsigned long i = 0;
    // Room is kept for the terminator: size 5 gives "[Orv" and a zero.
    for (; gstrErrStarter[i] != 0 && i + 1 < size; ++i)
        buffer[i] = gstrErrStarter[i];
    buffer[i] = 0;
}

KoWChar* setErrorStringStarterW(KoWChar* buffer, unsigned long size)
{
    if (gWideStarterReady.load(std::memory_order_acquire) == 0) {
        KoSectionGuard guard(ESLock);
        // Checked again under the lock, because another thread may have filled the prefix while
        // this one waited.
        if (gWideStarterReady.load(std::memory_order_relaxed) == 0) {
            for (unsigned long i = 0; i < sizeof gstrErrStarter; ++i) {
                gwstrErrStarter[i] = gstrErrStarter[i];
                if (gstrErrStarter[i] == 0)
                    break;
            }
            gWideStarterReady.store(1, std::memory_order_release);
        }
    }
    if (size == 0)
        return buffer;
    unsigned long i = 0;
    for (; gwstrErrStarter[i] != 0 && i + 1 < size; ++i)
        buffer[i] = gwstrErrStarter[i];
    buffer[i] = 0;
    // Points at the terminator, so subtracting the buffer start gives the copied length, 14 units
    // for the full prefix.
    return buffer + i;
}

// ---- records ----

BaseError::BaseError(unsigned short msg, const KoWChar* text, ErrorType type, unsigned short odbc, long nativeCode)
    : KoError(msg, text, type, odbc, nativeCode)
{
    row = -1;
    column = -1;
}

BaseError::BaseError(unsigned short msg, const unsigned char* text, koCPType cp, ErrorType type,
                     unsigned short odbc, long nativeCode)
    : KoError(msg, text, cp, type, odbc, nativeCode)
{
    row = -1;
    column = -1;
}

namespace {

// Writes into a caller's buffer up to capacity - 1 units, counting everything.
struct MessageWriter {
    KoWChar* out;
    KoSize capacity;
    // Units offered so far, whether stored or not; this is what getMessageW reports as the text
    // length.
    KoSize full = 0;

    void add(const KoWChar* text, KoSize n)
    {
        // full advances even when nothing is stored, and the last unit is held back for the
        // terminator. With capacity 4, "abcdef" stores "abc" and leaves full at 6, so finish
        // writes the zero at index 3 and returns 1.
        for (KoSize i = 0; i < n; ++i, ++full)
            if (out != nullptr && full + 1 < capacity)
                out[full] = text[i];
    }
    void add(const KoWChar* text) { add(text, strLen(text)); }
    void add(const char* text)
    {
        for (; *text != 0; ++text) {
            // Going through unsigned char keeps bytes above 127 from being sign-extended into
            // wrong wide units.
            const KoWChar c = static_cast<unsigned char>(*text);
            add(&c, 1);
        }
    }
    // Terminates; 1 when something was cut.
    int finish()
    {
        // With nowhere to write, a nonempty message counts as cut.
        if (out == nullptr || capacity == 0)
            return full > 0 ? 1 : 0;
        out[full < capacity ? full : capacity - 1] = 0;
        return full + 1 > capacity ? 1 : 0;
    }
};

} // namespace

void BaseErrorList::getDriverName(BaseDiagOwner* owner, KoWChar* buffer, unsigned long size)
{
    if (size == 0)
        return;
    buffer[0] = 0;
    if (owner == nullptr)
        return;
    owner->diagResourceTextW(KO_RES_DRIVER_NAME_LONG, buffer, size);
    // Only the first unit is tested, so a long name that merely starts with a digit also falls
    // back to the other resource.
    if (buffer[0] == 0 || (buffer[0] >= '0' && buffer[0] <= '9'))
        owner->diagResourceTextW(KO_RES_DRIVER_NAME, buffer, size);
}

void BaseError::getMessageW(KoError* record, BaseErrorList* list, KoWChar* buffer, KoSize capacity,
                            KoSize* textLength, int* truncated)
{
    const KoWChar* text = record->getErrorTextW();
    if (text == nullptr)
        text = kEmptyW;
    MessageWriter w{buffer, capacity};
    BaseDiagOwner* owner = list != nullptr ? list->getOwnerConnection() : nullptr;
    // Empty texts and records flagged as coming from the server get no prefix. Otherwise the
    // result looks like "[Orvane][ODBC name driver][component]text", the component part appearing
    // only for a nonzero native error.
    if (text[0] != 0 && (record->flags & KoError::FLAG_SERVER) == 0) {
        KoWChar prefix[kPrefixBuffer];
        KoWChar* p = setErrorStringStarterW(prefix, kPrefixBuffer);
        w.add(prefix, static_cast<KoSize>(p - prefix));
        if (owner != nullptr) {
            KoWChar name[kPrefixBuffer];
            BaseErrorList::getDriverName(owner, name, kPrefixBuffer);
            w.add(name);
            w.add(" driver]");
            if (record->getNativeError() != 0 && (record->flags & KoError::FLAG_RESERVED) == 0) {
                const KoWChar* component = owner->diagServerComponentW();
                KoWChar fallback[kPrefixBuffer];
                if (component == nullptr || component[0] == 0) {
                    owner->diagResourceTextW(KO_RES_DRIVER_NAME, fallback, kPrefixBuffer);
                    component = fallback;
                }
                w.add("[");
                w.add(component);
                w.add("]");
            }
        } else {
            // Without an owner connection the list's own name, if set, fills the open bracket.
            if (list != nullptr && list->listName != nullptr)
                w.add(list->listName);
            w.add("]");
        }
    }
    w.add(text);
    int cut = w.finish();
    // The owner can silence the truncation mark only; the buffer stays cut and textLength still
    // gives the full length.
    if (cut && owner != nullptr && owner->diagSuppressTruncation())
        cut = 0;
    if (textLength != nullptr)
        *textLength = w.full;
    if (truncated != nullptr)
        *truncated = cut;
}

// ---- posting ----

KoError* allocOdbcException(KoErrorList* list, unsigned short state, unsigned short msg, ErrorType type)
{
    KoWChar text[kTextBuffer];
    text[0] = 0;
    if (isResourceNumber(msg)) {
        // The list may be of the plain base class, which has no owner connection; then a resource
        // number leaves the text empty.
        auto* diagList = dynamic_cast<BaseErrorList*>(list);
        BaseDiagOwner* owner = diagList != nullptr ? diagList->getOwnerConnection() : nullptr;
        if (owner != nullptr)
            owner->diagResourceTextW(msg, text, kTextBuffer);
    } else {
        // Message 0 selects the default text of the state, found at the state number plus a fixed
        // offset.
        winGetString(text, kTextBuffer, msg != 0 ? msg : static_cast<unsigned short>(state + KO_ODBC_TEXT_OFFSET));
    }
    return list->allocError(msg, text, type, state, 0);
}

KoError* addOdbcError(unsigned short state, unsigned short msg) { return postOnCurrent(state, msg, KO_ERROR); }
KoError* addOdbcWarning(unsigned short state, unsigned short msg) { return postOnCurrent(state, msg, KO_WARNING); }

KoError* addOdbcError(KoErrorList* list, unsigned short state, unsigned short msg)
{
    if (list == nullptr)
        return &DummyError;
    return postOn(list, allocOdbcException(list, state, msg, KO_ERROR));
}

// ---- the list ----

BaseErrorList::BaseErrorList(BaseDiagOwner* ownerConnection)
    : KoErrorList(static_cast<void*>(ownerConnection), 1), dynamicFunction(kEmptyW)
{
}

KoError* BaseErrorList::allocError(unsigned short msgNo, const unsigned char* text, koCPType cp, ErrorType type,
                                   unsigned short odbcNo, long native)
{
    auto* record = new BaseError(msgNo, text, cp, type, odbcNo, native);
    if (record != nullptr) {
        // The sources are read when the record is made, so it keeps the position current at that
        // moment. The row index counts from 0 and is stored from 1: index 0 becomes row 1. The
        // column is stored unchanged.
        if (rowIndexSource != nullptr)
            record->row = *rowIndexSource + 1;
        if (columnSource != nullptr)
            record->column = *columnSource;
    }
    return record;
}

KoError* BaseErrorList::allocError(unsigned short msgNo, const KoWChar* text, ErrorType type, unsigned short odbcNo,
                                   long native)
{
    auto* record = new BaseError(msgNo, text, type, odbcNo, native);
    if (record != nullptr) {
        // Same stamping as in the 8-bit overload; a change to one must be made in both.
        if (rowIndexSource != nullptr)
            record->row = *rowIndexSource + 1;
        if (columnSource != nullptr)
            record->column = *columnSource;
    }
    return record;
}

void BaseErrorList::clearRecordsForCall()
{
    inCall = 1;
    clearOutOfMemory();
    // Records are removed from the end until none is left; the two counters are then reset
    // separately.
    while (getCount() > 0)
        clearLastError();
    errorCount = 0;
    warningCount = 0;
}

void BaseErrorList::sortForReading()
{
    for (KoSize i = 0; i < getCount(); ++i) {
        KoError* record = getErrorAt(i);
        // Numbers given by an earlier read are kept, so reading again does not renumber records
        // that sorting has moved.
        if (record->sequence == KoError::kUnassignedSequence)
            record->sequence = static_cast<std::int64_t>(i);
    }
    // Deferral is lifted just for this sort and set again afterwards.
    setSortFlags(getSortFlags() & static_cast<unsigned char>(~DEFER_SORT));
    if (getCount() > 1)
        realResort();
    setSortFlags(getSortFlags() | DEFER_SORT);
}

namespace {

bool sameWideText(const KoWChar* a, const KoWChar* b)
{
    // Two null texts match, but a null text and an empty one do not.
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Two records that tell the same condition: number, state, native code,
// kind, row, column and text all alike.
bool sameCondition(KoError* a, KoError* b)
{
    // The cheap number comparisons come first; states and texts are fetched only when these agree.
    if (a->msgNo != b->msgNo || a->odbcNo != b->odbcNo || a->native != b->native || a->flags != b->flags ||
        a->row != b->row || a->column != b->column)
        return false;
    char stateA[6], stateB[6];
    a->getSqlState(stateA);
    b->getSqlState(stateB);
    return std::strcmp(stateA, stateB) == 0 && sameWideText(a->getErrorTextW(), b->getErrorTextW());
}

} // namespace

void BaseErrorList::dropRepeatedRecords()
{
    // The index moves on only when a record stays, since a removal shifts the next one into its
    // place. For A, B, A the third record matches the first and goes, so the earliest copy
    // survives.
    for (KoSize i = 1; i < getCount();) {
        KoError* record = getErrorAt(i);
        bool repeated = false;
        for (KoSize j = 0; j < i && !repeated; ++j)
            repeated = sameCondition(getErrorAt(j), record);
        if (!repeated) {
            ++i;
            continue;
        }
        KoError* taken = removeErrorAtIndex(i);
        // Removal hands the record over to this function; static records are not heap objects and
        // must not be deleted.
        if (taken != nullptr && !taken->isStatic())
            delete taken;
    }
}

void BaseErrorList::dropErrorRecords()
{
    for (KoSize i = 0; i < getCount();) {
        KoError* record = getErrorAt(i);
        // Warnings and the memory error stay; only other errors are removed.
        if (record->isWarning() || record->isMemoryError()) {
            ++i;
            continue;
        }
        KoError* taken = removeErrorAtIndex(i);
        if (taken != nullptr && !taken->isStatic())
            delete taken;
    }
}

SQLRETURN BaseErrorList::exitResult(SQLRETURN rc)
{
    // The result is what the call did: a record left behind by a step that
    // recovered neither fails a call that succeeded nor shows beside it.
    if (rc == SQL_SUCCESS && isExistingError() && !isOutOfMemory())
        dropErrorRecords();
    // Long lists carry one record per row; those rows differ anyway.
    if (getCount() > 1 && getCount() <= kMaxRecordsCompared && !isOutOfMemory())
        dropRepeatedRecords();
    // This test relies on the leftover errors having been dropped above; otherwise a recovered
    // error would hide the warnings from the result.
    if (rc == SQL_SUCCESS && isWarningOnly())
        return SQL_SUCCESS_WITH_INFO;
    // Other return codes pass through unchanged, with no record added.
    if (rc == SQL_ERROR && !isExistingError())
        addOdbcError(this, ODBC_HY000, 0);
    return rc;
}

KoError* BaseErrorList::getErrorAtPos(long n)
{
    if (n <= 0)
        return nullptr;
    // The memory error is not stored among the records but reads as number 1 and pushes them back
    // by one: with two records held, 2 and 3 read indexes 0 and 1, and 4 gives null.
    if (isOutOfMemory()) {
        if (n == 1)
            return getMemoryError();
        --n;
    }
    const auto index = static_cast<KoSize>(n - 1);
    return index < getCount() ? getErrorAt(index) : nullptr;
}

void BaseErrorList::getSqlStateW(const KoError* record, KoWChar out[6])
{
    char state[6];
    record->getSqlState(state);
    // Without a catalogue the lookup gives the number; the table knows the state.
    if (!record->hasExplicitSqlState() && std::strlen(state) != 5) {
        const OdbcStateInfo* info = findOdbcState(record->getOdbcErrorNumber());
        // Six bytes cover the five characters and the terminator; an unknown number reads as
        // HY000.
        std::memcpy(state, info != nullptr ? info->sqlState : "HY000", 6);
    }
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<unsigned char>(state[i]);
}
