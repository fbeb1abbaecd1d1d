// Growable arrays, sorted arrays, key/data associations.
//
// Slots are 64-bit on every build so that the integer variants hold full
// 64-bit values under -m32 too; object slots hold the pointer value.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kostring.h"
#include "core/kotypes.h"

typedef std::uint64_t KoSlot;

// Invariant to keep when adding methods: count_ elements sit at the front of a block of capacity_
// slots. The inline accessors check no index against either number, so the caller must do it.
// Elements are destroyed or left alone according to flags_, which starts at 0, so a fresh array
// does not own what it holds.
class KoArray : public KoObject {
public:
    enum : unsigned char {
        OWNS_ELEMENTS = 0x01,     // the destructor destroys every element
        DELETE_CAPACITY = 0x02,   // destroy over the whole capacity, not the count
        OWNS_SLOTS = 0x04         // the slot array is freed on destruction and replacement
    };
    static constexpr KoSize kGrowthStep = 16;

    KoArray() = default;
    // Copying is barred because two arrays would otherwise hold the same slot block, and both
    // could free it and its elements.
    KoArray(const KoArray&) = delete;
    KoArray& operator=(const KoArray&) = delete;
    ~KoArray() override;

    int setInitialSize(KoSize n);
    // The first argument is the number of slots to add, not the new total: going from 10 slots to
    // 14 takes by = 4. A result other than 0 means failure, and the caller must then not count on
    // the larger capacity.
    int increaseSize(KoSize by, unsigned keep, unsigned unused = 0);
    int addAtIndex(const KoObject* obj, KoSize i);
    int append(const KoObject* obj) { return addAtIndex(obj, count_); }
    void removeAtIndex(KoSize i);
    void deleteAtIndex(KoSize i);
    void deleteContents();
    int shrink(KoSize n);
    bool doesExist(const KoObject* obj) const;

    KoSize getCount() const { return count_; }
    KoSize getCapacity() const { return capacity_; }
    KoSize getGrowthStep() const { return growthStep_; }
    void setGrowthStep(KoSize step) { growthStep_ = step; }
    unsigned char getFlags() const { return flags_; }
    void setFlags(unsigned char flags) { flags_ = flags; }
    // Changes one bit and keeps DELETE_CAPACITY and OWNS_SLOTS as they were, unlike setFlags,
    // which replaces the whole set.
    void setOwnsElements(bool on) { flags_ = on ? (flags_ | OWNS_ELEMENTS) : (flags_ & ~OWNS_ELEMENTS); }
    // Growing the array can replace the slot block, so fetch this pointer again after any call
    // that may add slots.
    KoSlot* getItems() const { return items_; }

    // The slot is narrowed to pointer width before the cast, which a 32-bit build needs because a
    // slot is wider than a pointer there.
    KoObject* getObjectAt(KoSize i) const { return reinterpret_cast<KoObject*>(static_cast<std::uintptr_t>(items_[i])); }
    KoObject* operator[](KoSize i) const { return getObjectAt(i); }
    // Overwrites the slot and nothing more: the old element is not destroyed and count_ does not
    // move. To put an element past the end, use append or addAtIndex.
    void setObjectAt(KoSize i, const KoObject* obj) { items_[i] = reinterpret_cast<std::uintptr_t>(obj); }
    KoSlot getSlot(KoSize i) const { return items_[i]; }
    void setSlot(KoSize i, KoSlot v) { items_[i] = v; }
    // Common entry point for raw values. The typed add methods below widen their value to a slot
    // and pass count_ as the index, which appends it.
    int addSlotAtIndex(KoSlot v, KoSize i);

protected:
    // Plain heap blocks (KoArrayPVoid) are freed with free(); objects destroyed.
    bool plainElements_ = false;
    KoSlot* items_ = nullptr;
    KoSize capacity_ = 0;
    KoSize count_ = 0;
    KoSize growthStep_ = kGrowthStep;
    unsigned char flags_ = 0;
    // Kept in the base, although the accessors for it are in KoSortedArray.
    unsigned char sortFlags_ = 0;

private:
    void destroyElement(KoSlot slot);
};

// Elements are plain heap blocks (ram functions); destroying one frees it.
class KoArrayPVoid : public KoArray {
public:
    // A data member rather than a virtual method tells the base how to destroy elements, since
    // ~KoArray can no longer reach overrides of a derived class but can still read this flag.
    KoArrayPVoid() { plainElements_ = true; }
    void* getAt(KoSize i) const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(items_[i])); }
    // The block that was in the slot is not freed; a caller that owns it must free it first.
    void setAt(KoSize i, const void* p) { items_[i] = reinterpret_cast<std::uintptr_t>(p); }
    int add(const void* p) { return addSlotAtIndex(reinterpret_cast<std::uintptr_t>(p), count_); }
    int addAtIndexPtr(const void* p, KoSize i) { return addSlotAtIndex(reinterpret_cast<std::uintptr_t>(p), i); }
};

class KoArrayKOSIZE_T : public KoArray {
public:
    KoSize getAt(KoSize i) const { return items_[i]; }
    void setAt(KoSize i, KoSize v) { items_[i] = v; }
    int add(KoSize v) { return addSlotAtIndex(v, count_); }
};

class KoArrayKOSSIZE_T : public KoArray {
public:
    std::int64_t getAt(KoSize i) const { return static_cast<std::int64_t>(items_[i]); }
    // The cast keeps the bit pattern, so a negative value survives the trip: -1 is stored as
    // 0xFFFFFFFFFFFFFFFF and getAt turns it back into -1.
    void setAt(KoSize i, std::int64_t v) { items_[i] = static_cast<KoSlot>(v); }
    int add(std::int64_t v) { return addSlotAtIndex(static_cast<KoSlot>(v), count_); }
};

class KoArrayS32 : public KoArray {
public:
    std::int32_t getAt(KoSize i) const { return static_cast<std::int32_t>(items_[i]); }
    // Going through int64 extends the sign, so -2 fills the slot as 0xFFFFFFFFFFFFFFFE and not as
    // 0x00000000FFFFFFFE. add widens the same way; the two must agree or equal values would have
    // different raw slots.
    void setAt(KoSize i, std::int32_t v) { items_[i] = static_cast<KoSlot>(static_cast<std::int64_t>(v)); }
    int add(std::int32_t v) { return addSlotAtIndex(static_cast<KoSlot>(static_cast<std::int64_t>(v)), count_); }
};

class KoArrayU32 : public KoArray {
public:
    std::uint32_t getAt(KoSize i) const { return static_cast<std::uint32_t>(items_[i]); }
    // Widening an unsigned value fills the upper half with zeros: 0xFFFFFFFF stays 4294967295 in
    // the slot.
    void setAt(KoSize i, std::uint32_t v) { items_[i] = v; }
    int add(std::uint32_t v) { return addSlotAtIndex(v, count_); }
};

// Objects kept in the order of their virtual compare; equal objects keep
// their insertion order.  While a deferred-sort mark is set, add appends and
// realResort orders everything (stable).
class KoSortedArray : public KoArray {
public:
    enum : unsigned char { DEFER_SORT = 0x01, DEFER_SORT_2 = 0x02 };

    KoSortedArray() = default;
    // Hides nothing of the base: append, addAtIndex and setObjectAt remain callable and pay no
    // heed to the order, so elements of a sorted array should come in through add.
    int add(KoObject* obj);
    bool findIndexOf(const KoObject* obj, KoSize& pos) const;
    KoSize findIndexOfLastKey(const KoObject* obj, KoSize i) const;
    bool seqFindIndexOf(const KoObject* obj, KoSize& pos) const;
    void deleteDuplicates();
    void removeDuplicates();
    int realResort();

    unsigned char getSortFlags() const { return sortFlags_; }
    // Stores the marks without sorting. After elements were appended under a mark, realResort has
    // to run before anything relies on the order.
    void setSortFlags(unsigned char flags) { sortFlags_ = flags; }
    // Either mark is enough to defer, so clearing one while the other is set leaves the array
    // deferred.
    bool isDeferred() const { return (sortFlags_ & (DEFER_SORT | DEFER_SORT_2)) != 0; }

private:
    void dropDuplicates(bool destroy);
};

class KoSortedArrayKOSIZE_T : public KoArrayKOSIZE_T {
public:
    // Replaces the appending add of the base by name, not virtually. A call through a
    // KoArrayKOSIZE_T reference still appends at the end and can break the order.
    int add(KoSize v);
    bool findIndexOf(KoSize v, KoSize& pos) const;
    KoSize findIndexOfLastKey(KoSize v, KoSize i) const;
};

// Bits in a byte array; operations are inline.
class KoBitArray : public KoObject {
public:
    // Holds no bytes until initialize succeeds; testing or changing a bit before that would go
    // through a null pointer.
    KoBitArray() = default;
    KoBitArray(const KoBitArray&) = delete;
    KoBitArray& operator=(const KoBitArray&) = delete;
    ~KoBitArray() override { delete[] bytes_; }

    int initialize(KoSize bitCount);  // all clear; 1 on memory failure
    KoSize getBitCount() const { return bitCount_; }
    // The upper part of i picks the byte and the low three bits pick the bit, lowest first: i = 10
    // is byte 1, bit 2, mask 0x04. The index is not checked against bitCount_.
    bool testBit(KoSize i) const { return (bytes_[i >> 3] >> (i & 7)) & 1; }
    void setBit(KoSize i) { bytes_[i >> 3] = static_cast<unsigned char>(bytes_[i >> 3] | (1u << (i & 7))); }
    void clearBit(KoSize i) { bytes_[i >> 3] = static_cast<unsigned char>(bytes_[i >> 3] & ~(1u << (i & 7))); }

private:
    unsigned char* bytes_ = nullptr;
    KoSize bitCount_ = 0;
};

// Key/data pair of the dictionaries.  Destroying an association never
// destroys its key or data: owners call deleteKeyAndData first.
class KoAssociation : public KoObject {
public:
    // Comparison takes two steps: an association passes its own key to the other one, and the type
    // of that key selects the overload. A kind of key the other side does not override falls to
    // the defaults below and compares unequal, so text and integer keys can share a dictionary.
    virtual bool isEqual(const KoAssociation* other) const = 0;
    // Integer associations keep this default, so a comparison that ignores case never reports them
    // equal.
    virtual bool isEqualCi(const KoAssociation*) const { return false; }
    virtual bool isEqual(const KoSubStringW*) const { return false; }
    virtual bool isEqualCi(const KoSubStringW*) const { return false; }
    virtual bool isEqual(const KoSubString*) const { return false; }
    virtual bool isEqualCi(const KoSubString*) const { return false; }
    virtual bool isEqual(KoSize) const { return false; }
    // The getters answer 0 or null when an association has no such key or data, which looks the
    // same as a stored 0 or null.
    virtual KoSize getIntKey() const { return 0; }
    virtual KoSize getIntData() const { return 0; }
    virtual KoSubString* getSubKey() const { return nullptr; }
    virtual KoSubStringW* getSubKeyW() const { return nullptr; }
    virtual KoObject* getPtrData() const { return nullptr; }
    // Both defaults ignore the call without an error. KoIntPtrKey overrides neither, so its data
    // stays as constructed.
    virtual void changeData(KoSize) {}
    virtual void changeData(KoObject*, int) {}
    // Keys that compare equal must give equal hashes, or a lookup starts at another slot and
    // misses the stored association.
    virtual KoSize hash() const = 0;
    virtual void deleteKeyAndData() = 0;
};

class KoIntIntKey : public KoAssociation {
public:
    KoIntIntKey(KoSize key, KoSize data) : key_(key), data_(data) {}
    // The data type plays no part: a KoIntIntKey and a KoIntPtrKey with key 7 are equal, so they
    // compete for one entry in a hash dictionary.
    bool isEqual(const KoAssociation* other) const override { return other->isEqual(key_); }
    // Overriding one overload hides the others of that name, which is why the using line follows;
    // the same pattern serves changeData.
    bool isEqual(KoSize key) const override { return key == key_; }
    using KoAssociation::isEqual;
    KoSize getIntKey() const override { return key_; }
    KoSize getIntData() const override { return data_; }
    void changeData(KoSize data) override { data_ = data; }
    using KoAssociation::changeData;
    // Must stay the bare key, because the dictionaries look up an integer by probing with the key
    // itself as the hash.
    KoSize hash() const override { return key_; }
    void deleteKeyAndData() override {}

private:
    KoSize key_;
    KoSize data_;
};

class KoIntPtrKey : public KoAssociation {
public:
    KoIntPtrKey(KoSize key, KoObject* data) : key_(key), data_(data) {}
    bool isEqual(const KoAssociation* other) const override { return other->isEqual(key_); }
    bool isEqual(KoSize key) const override { return key == key_; }
    using KoAssociation::isEqual;
    KoSize getIntKey() const override { return key_; }
    KoObject* getPtrData() const override { return data_; }
    KoSize hash() const override { return key_; }
    // There is no ownership flag here, unlike in the text associations, so a caller cannot mark
    // the data as borrowed.
    void deleteKeyAndData() override;

private:
    KoSize key_;
    KoObject* data_;
};

class KoSubPtrKey : public KoAssociation {
public:
    // The flags are recorded apart, so an association may own its key and borrow its data, or the
    // reverse.
    KoSubPtrKey(KoSubString* key, KoObject* data, int ownsKey, int ownsData)
        : key_(key), data_(data), ownsKey_(ownsKey), ownsData_(ownsData) {}
    // The static type of key_ selects the KoSubString overload on the other side. A KoSubPtrKeyW
    // does not override that one, so 8-bit and wide keys never match, whatever their text.
    bool isEqual(const KoAssociation* other) const override { return other->isEqual(key_); }
    bool isEqualCi(const KoAssociation* other) const override { return other->isEqualCi(key_); }
    bool isEqual(const KoSubString* key) const override;
    bool isEqualCi(const KoSubString* key) const override;
    using KoAssociation::isEqual;
    using KoAssociation::isEqualCi;
    KoSubString* getSubKey() const override { return key_; }
    KoObject* getPtrData() const override { return data_; }
    void changeData(KoObject* data, int owns) override;
    using KoAssociation::changeData;
    KoSize hash() const override;
    void deleteKeyAndData() override;
    int ownsKey() const { return ownsKey_; }
    int ownsData() const { return ownsData_; }

protected:
    KoSubString* key_;
    KoObject* data_;
    std::int32_t ownsKey_;
    std::int32_t ownsData_;
};

class KoSubPtrKeyW : public KoAssociation {
public:
    KoSubPtrKeyW(KoSubStringW* key, KoObject* data, int ownsKey, int ownsData)
        : key_(key), data_(data), ownsKey_(ownsKey), ownsData_(ownsData) {}
    bool isEqual(const KoAssociation* other) const override { return other->isEqual(key_); }
    bool isEqualCi(const KoAssociation* other) const override { return other->isEqualCi(key_); }
    bool isEqual(const KoSubStringW* key) const override;
    bool isEqualCi(const KoSubStringW* key) const override;
    using KoAssociation::isEqual;
    using KoAssociation::isEqualCi;
    KoSubStringW* getSubKeyW() const override { return key_; }
    KoObject* getPtrData() const override { return data_; }
    void changeData(KoObject* data, int owns) override;
    using KoAssociation::changeData;
    KoSize hash() const override;
    void deleteKeyAndData() override;
    int ownsKey() const { return ownsKey_; }
    int ownsData() const { return ownsData_; }

protected:
    KoSubStringW* key_;
    KoObject* data_;
    std::int32_t ownsKey_;
    std::int32_t ownsData_;
};

// Self-contained associations: the key points to keyView, the data to
// valueView.  Owned texts must be ram blocks; the destructor frees them.
class KoPCU8PtrKey : public KoSubPtrKey {
public:
    // The inherited key and data pointers aim at members of this same object. A bytewise move or a
    // plain copy would leave them pointing into the old one.
    KoPCU8PtrKey(const unsigned char* keyText, KoSize keyLen, const unsigned char* valueText, KoSize valueLen,
                 int ownsKeyText, int ownsValueText);
    ~KoPCU8PtrKey() override;

    KoSubString keyView;
    KoSubString valueView;
    // Concerns the characters behind keyView, whereas the inherited ownsKey_ concerns the key
    // object.
    std::int32_t ownsKeyText;
    std::int32_t ownsValueText;
};

class KoPCUTF16PtrKey : public KoSubPtrKeyW {
public:
    KoPCUTF16PtrKey(const KoWChar* keyText, KoSize keyLen, const KoWChar* valueText, KoSize valueLen,
                    int ownsKeyText, int ownsValueText);
    ~KoPCUTF16PtrKey() override;

    KoSubStringW keyView;
    KoSubStringW valueView;
    std::int32_t ownsKeyText;
    std::int32_t ownsValueText;
};

// Alignment helpers.
bool verifyByteBoundary(unsigned short b);
KoSize alignOnByteBoundary(KoSize v, unsigned short b);
unsigned short alignOnByteBoundary(unsigned short v, unsigned short b);
void* alignOnByteBoundary(void* p, unsigned short b);
