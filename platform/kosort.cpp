/*
 * Collects fixed-length records in memory, orders them by a list of keys and hands out pointers
 * into its buffers. addRecord stores through nextSlot and clears the sorted flag; getFirstRecord
 * and getSorted sort again when needed, but getNextRecord does not, so one of them has to come
 * first. Plain reads, key searches and range reads share the cursor readPosition. When no further
 * buffer can be had, nextSlot turns to spillRun, and while STATE_MERGING is set, reads, re-sorts
 * and range calls go to the merge functions.
 */
#include "platform/kosort.h"

#include <cstring>

#include "core/fastut.h"
#include "core/komsgno.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"

// Sorting is a stable in-place merge sort (insertion-sorted blocks merged by
// rotations): it needs no heap memory and no pending-range stack, and
// records that compare equal keep the order in which they arrived.

namespace {
constexpr KoSize kInsertionBlock = 20;
}

KoSort::KoSort(unsigned short length) : recordLength(length)
{
    recordsPerBuffer = length == 0 ? 0 : kBufferBytes / length;
}

KoSort::~KoSort()
{
    releaseMerge();
    if (state & STATE_OWNS_BUFFERS)
        for (unsigned short i = 0; i < bufferCount; ++i)
            ramFreeC(buffers[i]);
}

// recordAt computes addresses from both fields, so set the length before records are stored. With
// a length of 0 nextSlot refuses every record.
void KoSort::setRecordLength(unsigned short length)
{
    recordLength = length;
    if (length == 0)
        recordsPerBuffer = 0;
    else if (length == 1)
        recordsPerBuffer = 65535;
    else
        recordsPerBuffer = kBufferBytes / length;
}

// Keys rank in the order they are added: a later one decides only between records equal in all
// earlier ones. sortBuf does not look for new keys, so records already sorted need reSort.
int KoSort::addKey(unsigned short flags, KoSize offset, unsigned short length)
{
    if (keyCount >= kMaxKeys) {
        addError(KO_MSG_SORT_TOO_MANY_KEYS);
        return 1;
    }
    Key& key = keys[keyCount++];
    key.flags = flags;
    key.offset = offset;
    key.length = length;
    key.callback = nullptr;
    key.callbackData = nullptr;
    state |= STATE_KEYS_CHANGED;
    return 0;
}

void KoSort::setKeyCallback(KoSize keyIndex, KeyCallback callback, void* data)
{
    if (keyIndex < keyCount) {
        keys[keyIndex].callback = callback;
        keys[keyIndex].callbackData = data;
    }
}

// Takes a buffer already holding count records and sorts it in place; it stays the caller's and is
// not freed here. As recordsPerBuffer equals count, the buffer is full from the start and nextSlot
// refuses additions.
void KoSort::setBuf(KoSize count, void* buffer)
{
    releaseMerge();
    if (state & STATE_OWNS_BUFFERS)
        for (unsigned short i = 0; i < bufferCount; ++i)
            ramFreeC(buffers[i]);
    state &= static_cast<unsigned char>(~(STATE_OWNS_BUFFERS | STATE_SORTED));
    buffers[0] = static_cast<unsigned char*>(buffer);
    bufferCount = 1;
    recordCount = totalRecords = recordsPerBuffer = count;
    readPosition = 0;
}

void* KoSort::recordAt(KoSize index) const
{
    // Records do not straddle buffers. With 100 records per buffer, index 250 is slot 50 of buffer
    // 2.
    return buffers[index / recordsPerBuffer] + (index % recordsPerBuffer) * recordLength;
}

short KoSort::compareKey(const Key& key, const void* r1, const void* r2) const
{
    if (key.flags & KEY_OBJECT) {
        std::uint64_t p1;
        std::uint64_t p2;
        // Records are packed at any length, so the pointer may be unaligned and is copied out
        // instead of read in place.
        std::memcpy(&p1, r1, sizeof p1);
        std::memcpy(&p2, r2, sizeof p2);
        const auto* o1 = reinterpret_cast<const KoObject*>(static_cast<std::uintptr_t>(p1));
        const auto* o2 = reinterpret_cast<const KoObject*>(static_cast<std::uintptr_t>(p2));
        return o1->compare(o2);
    }
    const auto* k1 = static_cast<const unsigned char*>(r1) + key.offset;
    const auto* k2 = static_cast<const unsigned char*>(r2) + key.offset;
    if (key.flags & KEY_LOCALE_TEXT)
        return static_cast<short>(strCompareIntl(k1, key.length, k2, key.length));
    if ((key.flags & KEY_CALLBACK) && key.callback != nullptr)
        return key.callback(key.callbackData, k1, k2);
    return static_cast<short>(BUTMMCMP(k1, k2, key.length));
}

short KoSort::compareFrom(const void* r1, const void* r2, KoSize firstKey) const
{
    for (KoSize k = firstKey; k < keyCount; ++k) {
        const short r = compareKey(keys[k], r1, r2);
        if (r != 0) {
            // Returns a fixed 1 or -1 instead of -r, because negating the smallest short does not
            // fit in a short.
            if (keys[k].flags & KEY_DESCENDING)
                return r < 0 ? 1 : -1;
            return r;
        }
    }
    return 0;
}

short KoSort::compare(const void* record1, const void* record2) const
{
    return compareFrom(record1, record2, startKey);
}

KoSize KoSort::compareLeadingKeys(const void* record1, const void* record2, KoSize n) const
{
    KoSize equal = 0;
    while (equal < n && equal < keyCount && compareKey(keys[equal], record1, record2) == 0)
        ++equal;
    return equal;
}

void KoSort::swapRecords(KoSize i, KoSize j)
{
    memSwap(recordAt(i), recordLength, recordAt(j), recordLength);
}

void KoSort::reverse(KoSize first, KoSize last)
{
    while (first + 1 < last) {
        --last;
        swapRecords(first, last);
        ++first;
    }
}

// Exchanges two neighbouring blocks without extra memory by three reversals: 1 2 3 | 4 5 becomes 3
// 2 1 | 5 4 and then 4 5 1 2 3.
void KoSort::rotate(KoSize first, KoSize middle, KoSize last)
{
    reverse(first, middle);
    reverse(middle, last);
    reverse(first, last);
}

// Half-open ranges [a, b).
void KoSort::insertionSort(KoSize a, KoSize b)
{
    // A record moves left only past strictly greater ones, which keeps equal records in arrival
    // order.
    for (KoSize i = a + 1; i < b; ++i)
        for (KoSize j = i; j > a && compare(recordAt(j), recordAt(j - 1)) < 0; --j)
            swapRecords(j, j - 1);
}

// Merges the sorted runs [a, m) and [m, b) in place, stably.
void KoSort::symMerge(KoSize a, KoSize m, KoSize b)
{
    if (m - a == 1) {
        // Insert record a into [m, b): after every record not greater than it.
        KoSize i = m;
        KoSize j = b;
        // Finds the first record not less than record a. Equal records of the right run stay
        // behind it, as they arrived later: 5 before 3 5 8 needs one swap and lands ahead of the
        // other 5.
        while (i < j) {
            const KoSize h = i + (j - i) / 2;
            if (compare(recordAt(h), recordAt(a)) < 0)
                i = h + 1;
            else
                j = h;
        }
        for (KoSize k = a; k + 1 < i; ++k)
            swapRecords(k, k + 1);
        return;
    }
    if (b - m == 1) {
        // Insert record m into [a, m): after every record not greater than it.
        KoSize i = a;
        KoSize j = m;
        while (i < j) {
            const KoSize h = i + (j - i) / 2;
            if (!(compare(recordAt(m), recordAt(h)) < 0))
                i = h + 1;
            else
                j = h;
        }
        for (KoSize k = m; k > i; --k)
            swapRecords(k, k - 1);
        return;
    }
    // Looks for equally long blocks around m whose exchange leaves nothing before mid greater than
    // anything after it. c probes the left run and p - c its mirror place in the right one. For 1
    // 4 6 | 2 3 5, with a 0, m 3 and b 6, the search ends with start 1 and end 5; the rotation
    // gives 1 2 3 | 4 6 5, and each half is then merged by itself.
    const KoSize mid = a + (b - a) / 2;
    const KoSize n = mid + m;
    KoSize start;
    KoSize r;
    if (m > mid) {
        start = n - b;
        r = mid;
    } else {
        start = a;
        r = m;
    }
    const KoSize p = n - 1;
    while (start < r) {
        const KoSize c = start + (r - start) / 2;
        if (!(compare(recordAt(p - c), recordAt(c)) < 0))
            start = c + 1;
        else
            r = c;
    }
    const KoSize end = n - start;
    if (start < m && m < end)
        rotate(start, m, end);
    // A half is merged only if it still holds parts of both runs. Each call covers half the span,
    // so the recursion depth grows with the logarithm of the range.
    if (a < start && start < mid)
        symMerge(a, start, mid);
    if (mid < end && end < b)
        symMerge(mid, end, b);
}

// Inclusive range [first, last].
void KoSort::stableSort(KoSize first, KoSize last)
{
    if (last <= first)
        return;
    const KoSize end = last + 1;
    const KoSize n = end - first;
    KoSize a = first;
    // For 50 records the blocks are 0-19, 20-39 and 40-49. Width 20 merges the first two and
    // leaves the short third alone; width 40 then merges it with the other 40.
    while (end - a > kInsertionBlock) {
        insertionSort(a, a + kInsertionBlock);
        a += kInsertionBlock;
    }
    insertionSort(a, end);
    for (KoSize width = kInsertionBlock; width < n; width *= 2) {
        a = first;
        while (end - a >= 2 * width) {
            symMerge(a, a + width, a + 2 * width);
            a += 2 * width;
        }
        if (end - a > width)
            symMerge(a, a + width, end);
    }
}

int KoSort::doSort()
{
    if (recordCount < 2)
        return 0;
    return doSortRange(0, recordCount - 1, 1);
}

int KoSort::doSortRange(KoSize first, KoSize last, int flag)
{
    if (last <= first)
        return 0;
    if (startKey == 0 || flag) {
        stableSort(first, last);
        return 0;
    }
    // Sorted by the keys before startKey already: sort each stretch of
    // records equal in those keys by the later keys.
    KoSize runStart = first;
    // The round at last + 1 closes the final stretch, and the test for it comes first so that no
    // record beyond the range is read. With first keys A A B and startKey 1, only records 0 and 1
    // are sorted.
    for (KoSize i = first + 1; i <= last + 1; ++i) {
        if (i == last + 1 || compareLeadingKeys(recordAt(runStart), recordAt(i), startKey) < startKey) {
            if (i - 1 > runStart)
                stableSort(runStart, i - 1);
            runStart = i;
        }
    }
    return 0;
}

int KoSort::sortBuf()
{
    if (state & STATE_SORTED)
        return 0;
    const int rc = doSort();
    readPosition = 0;
    handedAny_ = false;
    state |= STATE_SORTED;
    return rc;
}

int KoSort::reSort()
{
    if (state & STATE_MERGING)
        return mergeReSort();
    // sortBuf returns at once while this flag is set.
    state &= static_cast<unsigned char>(~STATE_SORTED);
    return sortBuf();
}

int KoSort::nextSlot(void** slot)
{
    *slot = nullptr;
    if (recordLength == 0 || recordsPerBuffer == 0)
        return 1;
    if ((state & STATE_MERGING) && mergeBeforeAdd() != 0)
        return 1;
    KoSize index = recordCount;
    const KoSize buffer = index / recordsPerBuffer;
    if (buffer >= bufferCount) {
        if (bufferCount > 0 && !(state & STATE_OWNS_BUFFERS))
            return 1;  // the caller's buffer is full
        unsigned char* fresh = nullptr;
        if (bufferCount < kMaxBuffers && !(state & STATE_MERGING))
            fresh = static_cast<unsigned char*>(ramAlloc(kBufferBytes));
        // Reached when the buffer limit is hit, memory is short or merging is on. The index is
        // taken again after the spill, because the slot must follow recordCount as it then stands.
        if (fresh == nullptr) {
            if (spillRun() != 0)
                return 1;
            index = recordCount;
        } else {
            state |= STATE_OWNS_BUFFERS;
            buffers[bufferCount++] = fresh;
        }
    }
    ++recordCount;
    ++totalRecords;
    state &= static_cast<unsigned char>(~STATE_SORTED);
    *slot = recordAt(index);
    return 0;
}

int KoSort::addRecord(const void* record)
{
    void* slot;
    if (nextSlot(&slot) != 0)
        return 1;
    std::memcpy(slot, record, recordLength);
    return 0;
}

void KoSort::prepareForGet()
{
    if (state & STATE_MERGING) {
        prepareMerge();
        return;
    }
    if (!(state & STATE_SORTED))
        sortBuf();
}

void* KoSort::getFirstRecord()
{
    prepareForGet();
    readPosition = 0;
    handedAny_ = false;
    return getNextRecord();
}

void* KoSort::getSorted()
{
    prepareForGet();
    return getNextRecord();
}

void* KoSort::getNextRecord()
{
    if (state & STATE_MERGING)
        return mergeNext();
    if (readPosition >= totalRecords)
        return nullptr;
    lastHanded_ = readPosition;
    handedAny_ = true;
    return recordAt(readPosition++);
}

void* KoSort::getSortedWithCompare(KoSize* equalKeys)
{
    prepareForGet();
    if (state & STATE_MERGING)
        return mergeNextWithCompare(equalKeys);
    // The first record handed out has no predecessor and reports keyCount. previous wraps around
    // at position 0 but is not used then. With two keys, A 2 after A 1 reports 1.
    const bool hadPrevious = handedAny_ && readPosition > 0;
    const KoSize previous = readPosition - 1;
    void* record = getNextRecord();
    if (record != nullptr && equalKeys != nullptr)
        *equalKeys = hadPrevious ? compareLeadingKeys(recordAt(previous), record, keyCount) : keyCount;
    return record;
}

void* KoSort::getFirstRecordWithKey(const void* keyRecord)
{
    prepareForGet();
    if (state & STATE_MERGING)
        return mergeFirstWithKey(keyRecord);
    KoSize lo = 0;
    KoSize hi = totalRecords;
    // Finds the first record not less than keyRecord, which must have its key fields at the same
    // offsets as a stored record. On a miss the cursor stays at the next greater record, where
    // getNextRecord goes on.
    while (lo < hi) {
        const KoSize mid = lo + (hi - lo) / 2;
        if (compareFrom(recordAt(mid), keyRecord, 0) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    readPosition = lo;
    if (lo >= totalRecords || compareFrom(recordAt(lo), keyRecord, 0) != 0)
        return nullptr;
    return getNextRecord();
}

void KoSort::startResortRange()
{
    // The range begins with the record handed out last: after records 0 to 4 the cursor is 5 and
    // rangeStart is 4.
    rangeStart = readPosition == 0 ? 0 : readPosition - 1;
    if (state & STATE_MERGING)
        mergeStartRange();
}

void KoSort::endResortRange()
{
    if (readPosition >= totalRecords)
        rangeEnd = totalRecords == 0 ? 0 : totalRecords - 1;
    else
        rangeEnd = readPosition == 0 ? 0 : readPosition - 1;
    if (state & STATE_MERGING)
        mergeEndRange();
}

int KoSort::resortRange(KoSize keyIndex, int flag)
{
    if (state & STATE_MERGING)
        return mergeResortRange(keyIndex, flag);
    // Set for this call only. compare starts at startKey, so a value left behind would make later
    // full sorts ignore the leading keys. A non-zero flag sorts the whole range by the later keys
    // alone.
    startKey = keyIndex;
    const int rc = doSortRange(rangeStart, rangeEnd, flag);
    startKey = 0;
    return rc;
}

void* KoSort::getFirstRecordInRange()
{
    if (state & STATE_MERGING)
        return mergeFirstInRange();
    readPosition = rangeStart;
    return getNextRecordInRange();
}

void* KoSort::getNextRecordInRange()
{
    if (state & STATE_MERGING)
        return mergeNextInRange();
    // rangeEnd belongs to the range. With no records it is 0, the same as the cursor, so the
    // second test is what ends the read.
    if (readPosition > rangeEnd || readPosition >= totalRecords)
        return nullptr;
    return getNextRecord();
}
