/*
 * Implements growable arrays of KoSlot values, which hold either object addresses or plain
 * integers, along with sorted arrays, a bit array, key/value associations and alignment helpers.
 * Inserts go through addSlotAtIndex, which grows the block through increaseSize; the sorted arrays
 * only work out the index first. Flag bits record separately whether an array owns its slot block
 * and whether it owns the elements. Unused slots are kept at zero, because cleanup may walk the
 * whole capacity and skips zeros. Methods returning int give 0 on success and 1 on a memory error.
 */
#include "core/koarray.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/fastut.h"
#include "core/ramgbvar.h"
#include "core/strfunc.h"

// ---- KoArray ----

KoArray::~KoArray()
{
    // Elements go first, because deleteContents reads their addresses from the slot block freed
    // next.
    if (flags_ & OWNS_ELEMENTS)
        deleteContents();
    if ((flags_ & OWNS_SLOTS) && items_ != nullptr)
        ramFreeC(items_);
    items_ = nullptr;
}

// plainElements_ must match how the elements were allocated: true means malloc-style blocks, false
// means KoObject instances released with delete.
void KoArray::destroyElement(KoSlot slot)
{
    if (slot == 0)
        return;
    if (plainElements_)
        std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(slot)));
    else
        delete reinterpret_cast<KoObject*>(static_cast<std::uintptr_t>(slot));
}

int KoArray::setInitialSize(KoSize n)
{
    if ((flags_ & OWNS_SLOTS) && items_ != nullptr)
        ramFreeC(items_);
    // Cleared before the size check and allocation, so a failure leaves no pointer to the freed
    // block.
    items_ = nullptr;
    capacity_ = 0;
    if (n > SIZE_MAX / sizeof(KoSlot)) {
        ramAddMemoryError();
        return 1;
    }
    items_ = static_cast<KoSlot*>(ramAlloc(n * sizeof(KoSlot)));
    if (items_ == nullptr)
        return 1;
    memZero(items_, n * sizeof(KoSlot));
    capacity_ = n;
    flags_ |= OWNS_SLOTS;
    return 0;
}

// A by of 0 doubles the capacity, or makes it 1 when it was 0. With keep 0 the old slot values are
// dropped and the new block is all zeros. On failure the old block and capacity stay as they were.
int KoArray::increaseSize(KoSize by, unsigned keep, unsigned)
{
    const KoSize newCapacity = by != 0 ? capacity_ + by : (capacity_ == 0 ? 1 : capacity_ * 2);
    // The first test catches wraparound of the sum, the second a byte count too large for size_t.
    if (newCapacity < capacity_ || newCapacity > SIZE_MAX / sizeof(KoSlot)) {
        ramAddMemoryError();
        return 1;
    }
    auto* fresh = static_cast<KoSlot*>(ramAlloc(newCapacity * sizeof(KoSlot)));
    if (fresh == nullptr)
        return 1;
    if (keep && items_ != nullptr) {
        fastMemCopy(fresh, newCapacity * sizeof(KoSlot), items_, capacity_ * sizeof(KoSlot));
        memZero(fresh + capacity_, (newCapacity - capacity_) * sizeof(KoSlot));
    } else {
        memZero(fresh, newCapacity * sizeof(KoSlot));
    }
    // The old block is released only after the copy; a borrowed block is left to its owner, and
    // from here on the array owns its slots.
    if ((flags_ & OWNS_SLOTS) && items_ != nullptr)
        ramFreeC(items_);
    items_ = fresh;
    capacity_ = newCapacity;
    flags_ |= OWNS_SLOTS;
    return 0;
}

// Needs i <= count_, as a larger index would leave a gap. With 5 elements and i = 2, slots 2 to 4
// move to 3 to 5 and v lands in slot 2.
int KoArray::addSlotAtIndex(KoSlot v, KoSize i)
{
    if (count_ >= capacity_ && increaseSize(growthStep_ == 0 ? kGrowthStep : growthStep_, 1) != 0)
        return 1;
    if (i < count_)
        std::memmove(items_ + i + 1, items_ + i, (count_ - i) * sizeof(KoSlot));
    items_[i] = v;
    ++count_;
    return 0;
}

int KoArray::addAtIndex(const KoObject* obj, KoSize i)
{
    return addSlotAtIndex(reinterpret_cast<std::uintptr_t>(obj), i);
}

// Takes the element out without destroying it. Needs i < count_, so the array must not be empty.
// The vacated last slot is zeroed to keep unused slots at zero.
void KoArray::removeAtIndex(KoSize i)
{
    if (i + 1 < count_)
        std::memmove(items_ + i, items_ + i + 1, (count_ - i - 1) * sizeof(KoSlot));
    items_[count_ - 1] = 0;
    --count_;
}

void KoArray::deleteAtIndex(KoSize i)
{
    destroyElement(items_[i]);
    removeAtIndex(i);
}

void KoArray::deleteContents()
{
    // With DELETE_CAPACITY, slots beyond count_ are destroyed too, which relies on unused ones
    // being zero.
    const KoSize n = (flags_ & DELETE_CAPACITY) ? capacity_ : count_;
    for (KoSize i = 0; i < n; ++i) {
        const KoSlot slot = items_[i];
        // The slot is cleared before its element is destroyed, so the array never holds the
        // address of a dead object.
        items_[i] = 0;
        destroyElement(slot);
    }
    count_ = 0;
}

// Sets both capacity and count to n, and can also enlarge the array. Elements in slots that are
// cut off are not destroyed.
int KoArray::shrink(KoSize n)
{
    if (n == 0) {
        if ((flags_ & OWNS_SLOTS) && items_ != nullptr)
            ramFreeC(items_);
        items_ = nullptr;
        capacity_ = count_ = 0;
        return 0;
    }
    if (flags_ & OWNS_SLOTS) {
        if (n > SIZE_MAX / sizeof(KoSlot)) {
            ramAddMemoryError();
            return 1;
        }
        void* p = std::realloc(items_, static_cast<size_t>(n * sizeof(KoSlot)));
        // A failed realloc leaves the old block valid, so items_, capacity_ and count_ are still
        // consistent here.
        if (p == nullptr) {
            ramAddMemoryError();
            return 1;
        }
        items_ = static_cast<KoSlot*>(p);
        if (n > capacity_)
            memZero(items_ + capacity_, (n - capacity_) * sizeof(KoSlot));
    }
    capacity_ = n;
    count_ = n;
    return 0;
}

bool KoArray::doesExist(const KoObject* obj) const
{
    const KoSlot v = reinterpret_cast<std::uintptr_t>(obj);
    for (KoSize i = 0; i < count_; ++i)
        if (items_[i] == v)
            return true;
    return false;
}

// ---- KoSortedArray ----

bool KoSortedArray::findIndexOf(const KoObject* obj, KoSize& pos) const
{
    // On a miss pos is the index where obj would keep the order. For 10, 20, 30 and a search for
    // 25, mid goes 1 then 2, the last compare is negative, and pos is 2. Among equal objects the
    // hit may be any one of them.
    pos = 0;
    if (count_ == 0)
        return false;
    if (obj->compare(getObjectAt(0)) < 0)
        return false;
    KoSize lo = 0;
    KoSize hi = count_ - 1;
    KoSize mid = 0;
    short r = 0;
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        r = obj->compare(getObjectAt(mid));
        if (r > 0) {
            lo = mid + 1;
        } else if (r < 0) {
            // hi is unsigned, so mid - 1 would wrap around at 0.
            if (mid == 0)
                break;
            hi = mid - 1;
        } else {
            pos = mid;
            return true;
        }
    }
    pos = r > 0 ? mid + 1 : mid;
    return false;
}

// Walks forward from a known match at i to the end of its run of equal objects; the cost grows
// with the length of the run.
KoSize KoSortedArray::findIndexOfLastKey(const KoObject* obj, KoSize i) const
{
    while (i + 1 < count_ && obj->compare(getObjectAt(i + 1)) == 0)
        ++i;
    return i;
}

// Linear search that does not depend on order, so it also works on an unsorted array. pos is
// untouched on a miss.
bool KoSortedArray::seqFindIndexOf(const KoObject* obj, KoSize& pos) const
{
    for (KoSize i = 0; i < count_; ++i)
        if (obj->compare(getObjectAt(i)) == 0) {
            pos = i;
            return true;
        }
    return false;
}

int KoSortedArray::add(KoObject* obj)
{
    // In deferred mode objects are simply appended, so findIndexOf cannot be relied on until the
    // array is sorted again.
    if (count_ == 0 || isDeferred())
        return addAtIndex(obj, count_);
    KoSize pos;
    // Inserting after the last equal object keeps equal objects in insertion order.
    if (findIndexOf(obj, pos))
        pos = findIndexOfLastKey(obj, pos) + 1;
    return addAtIndex(obj, pos);
}

// Compares neighbours only, so the array must be sorted. The first object of each equal run
// survives. i stays put after a removal because the next object has slid into its place.
void KoSortedArray::dropDuplicates(bool destroy)
{
    KoSize i = 1;
    while (i < count_) {
        if (getObjectAt(i)->compare(getObjectAt(i - 1)) == 0) {
            if (destroy)
                deleteAtIndex(i);
            else
                removeAtIndex(i);
        } else {
            ++i;
        }
    }
}

void KoSortedArray::deleteDuplicates() { dropDuplicates(true); }
void KoSortedArray::removeDuplicates() { dropDuplicates(false); }

int KoSortedArray::realResort()
{
    if (count_ < 2)
        return 0;
    // Stable, so equal objects keep their insertion order; the result is the
    // one order a stable sort by compare() gives, whatever the algorithm.
    // std::stable_sort falls back to an in-place merge when it gets no buffer.
    std::stable_sort(items_, items_ + count_, [](KoSlot a, KoSlot b) {
        const auto* o1 = reinterpret_cast<const KoObject*>(static_cast<std::uintptr_t>(a));
        const auto* o2 = reinterpret_cast<const KoObject*>(static_cast<std::uintptr_t>(b));
        return o1->compare(o2) < 0;
    });
    return 0;
}

// ---- KoSortedArrayKOSIZE_T ----

bool KoSortedArrayKOSIZE_T::findIndexOf(KoSize v, KoSize& pos) const
{
    // Lower-bound search, so a hit is the first of equal values, unlike the object version. For 3,
    // 7, 7, 9 and the value 7, hi drops to 2 and then 1, lo rises to 1, and pos is 1.
    KoSize lo = 0;
    KoSize hi = count_;
    while (lo < hi) {
        const KoSize mid = lo + (hi - lo) / 2;
        if (items_[mid] < v)
            lo = mid + 1;
        else
            hi = mid;
    }
    pos = lo;
    return lo < count_ && items_[lo] == v;
}

KoSize KoSortedArrayKOSIZE_T::findIndexOfLastKey(KoSize v, KoSize i) const
{
    while (i + 1 < count_ && items_[i + 1] == v)
        ++i;
    return i;
}

int KoSortedArrayKOSIZE_T::add(KoSize v)
{
    KoSize pos;
    if (findIndexOf(v, pos))
        pos = findIndexOfLastKey(v, pos) + 1;
    return addSlotAtIndex(v, pos);
}

// ---- KoBitArray ----

int KoBitArray::initialize(KoSize bitCount)
{
    delete[] bytes_;
    bytes_ = nullptr;
    bitCount_ = 0;
    // Rounds up to whole bytes: 10 bits give 17 / 8 = 2. Zero bits still get one byte, so bytes_
    // is non-null after success.
    const KoSize n = (bitCount + 7) / 8;
    auto* bytes = new (std::nothrow) unsigned char[n == 0 ? 1 : static_cast<size_t>(n)];
    if (bytes == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    std::memset(bytes, 0, n == 0 ? 1 : static_cast<size_t>(n));
    bytes_ = bytes;
    bitCount_ = bitCount;
    return 0;
}

// ---- associations ----

void KoIntPtrKey::deleteKeyAndData()
{
    delete data_;
    data_ = nullptr;
}

namespace {

// Shared bodies of the 8-bit and UTF-16 associations; Sub is the key's view type.
template <class Sub>
bool sameKey(const Sub* mine, const Sub* key)
{
    // A null key equals nothing, not even another null. Lengths are compared first, and the byte
    // count is scaled by the character size so UTF-16 keys compare in full.
    return mine != nullptr && key != nullptr && mine->length == key->length &&
           memEqual(mine->data, key->data, key->length * sizeof(*key->data));
}

template <class Sub>
bool sameKeyCi(const Sub* mine, const Sub* key)
{
    return mine != nullptr && key != nullptr && strEqualCi(mine->data, mine->length, key->data, key->length) != 0;
}

template <class Sub>
KoSize keyHash(const Sub* key)
{
    return key != nullptr ? key->hash() : 0;
}

// The held object is deleted before the new one is stored, so newData must not be that same object
// while it is owned.
void replaceData(KoObject*& data, std::int32_t& ownsData, KoObject* newData, int owns)
{
    if (ownsData && data != nullptr)
        delete data;
    data = newData;
    ownsData = owns;
}

// Both pointers are nulled whether or not they were owned, so a second call does nothing.
template <class Sub>
void dropKeyAndData(Sub*& key, KoObject*& data, std::int32_t ownsKey, std::int32_t ownsData)
{
    if (ownsKey && key != nullptr)
        delete key;
    key = nullptr;
    if (ownsData && data != nullptr)
        delete data;
    data = nullptr;
}

// The texts a self-contained association owns are ram blocks.
template <class Sub>
void freeOwnedTexts(Sub& keyView, Sub& valueView, std::int32_t ownsKeyText, std::int32_t ownsValueText)
{
    if (ownsKeyText)
        ramFreeC(keyView.data);
    if (ownsValueText)
        ramFreeC(valueView.data);
}

} // namespace

bool KoSubPtrKey::isEqual(const KoSubString* key) const { return sameKey(key_, key); }
bool KoSubPtrKey::isEqualCi(const KoSubString* key) const { return sameKeyCi(key_, key); }
void KoSubPtrKey::changeData(KoObject* data, int owns) { replaceData(data_, ownsData_, data, owns); }
KoSize KoSubPtrKey::hash() const { return keyHash(key_); }
void KoSubPtrKey::deleteKeyAndData() { dropKeyAndData(key_, data_, ownsKey_, ownsData_); }

bool KoSubPtrKeyW::isEqual(const KoSubStringW* key) const { return sameKey(key_, key); }
bool KoSubPtrKeyW::isEqualCi(const KoSubStringW* key) const { return sameKeyCi(key_, key); }
void KoSubPtrKeyW::changeData(KoObject* data, int owns) { replaceData(data_, ownsData_, data, owns); }
KoSize KoSubPtrKeyW::hash() const { return keyHash(key_); }
void KoSubPtrKeyW::deleteKeyAndData() { dropKeyAndData(key_, data_, ownsKey_, ownsData_); }

KoPCU8PtrKey::KoPCU8PtrKey(const unsigned char* keyText, KoSize keyLen, const unsigned char* valueText,
                           KoSize valueLen, int ownsKey, int ownsValue)
    : KoSubPtrKey(nullptr, nullptr, 0, 0), keyView(keyText, keyLen), valueView(valueText, valueLen),
      ownsKeyText(ownsKey), ownsValueText(ownsValue)
{
    // The base starts with nulls because the member views are not yet constructed at that point.
    // Its ownership flags are 0, since key_ and data_ now point into this object and must not be
    // deleted.
    key_ = &keyView;
    data_ = &valueView;
}

KoPCU8PtrKey::~KoPCU8PtrKey() { freeOwnedTexts(keyView, valueView, ownsKeyText, ownsValueText); }

KoPCUTF16PtrKey::KoPCUTF16PtrKey(const KoWChar* keyText, KoSize keyLen, const KoWChar* valueText, KoSize valueLen,
                                 int ownsKey, int ownsValue)
    : KoSubPtrKeyW(nullptr, nullptr, 0, 0), keyView(keyText, keyLen), valueView(valueText, valueLen),
      ownsKeyText(ownsKey), ownsValueText(ownsValue)
{
    key_ = &keyView;
    data_ = &valueView;
}

KoPCUTF16PtrKey::~KoPCUTF16PtrKey() { freeOwnedTexts(keyView, valueView, ownsKeyText, ownsValueText); }

// ---- alignment ----

bool verifyByteBoundary(unsigned short b)
{
    // b & (b - 1) is zero only for powers of two: 12 & 11 is 8, so 12 is rejected.
    return b >= 2 && b <= 4096 && (b & (b - 1)) == 0;
}

// Rounds up to a multiple of b, which must be a power of two for the mask to work. With b = 8, 13
// becomes 20 & ~7 = 16, and 16 stays 16.
KoSize alignOnByteBoundary(KoSize v, unsigned short b)
{
    return (v + b - 1) & ~static_cast<KoSize>(b - 1);
}

unsigned short alignOnByteBoundary(unsigned short v, unsigned short b)
{
    // The sum is computed as int and then cut to 16 bits, so with b = 8 a v above 65528 yields 0.
    return static_cast<unsigned short>((v + b - 1) & ~(b - 1));
}

// The result can lie up to b - 1 bytes past p, so the block needs that much spare room.
void* alignOnByteBoundary(void* p, unsigned short b)
{
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<void*>((v + b - 1) & ~static_cast<std::uintptr_t>(b - 1));
}
