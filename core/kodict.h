// Hash sets and dictionaries of associations.
//
// KoSet is an open-addressing table probed downwards from a multiplicative
// start slot; it keeps at most 75% of its slots in use and grows by 25%.
// KoDictionary(W) hold associations by hash; KoSeqDictionary(W) keep them in
// insertion order and search linearly (for tens of keys).  All of them own
// their associations; what an association owns goes only through
// deleteKeyAndData.
#pragma once

#include <cstdint>

#include "core/koarray.h"
#include "core/kostring.h"
#include "core/kotypes.h"

class KoSet : public KoObject {
public:
    KoSet() = default;
    KoSet(const KoSet&) = delete;
    KoSet& operator=(const KoSet&) = delete;

    virtual KoSize doHash(void* element) const = 0;
    virtual bool areEqual(void* a, void* b) const = 0;

    // Sizes the table for capacity elements; 1 on memory failure.
    int initialize(KoSize capacity);
    // Stores an element that is not in the set yet; 1 on memory failure
    // (the set is then unchanged and does not hold the element).
    int add(void* element);
    // Slot of an equal element, or the empty slot where it would go.
    KoSize findIndexOf(void* element) const;
    KoSize startIndex(KoSize hash) const;
    void setCapacity(KoSize capacity);
    KoSize getCapacity() const;
    // Rebuilds the table for capacity elements; 1 on memory failure, the set
    // unchanged.
    int resize(KoSize capacity);
    void reset();

    KoSize getCount() const { return count_; }
    KoSize getTableSize() const { return tableSize_; }
    KoSize getHighWaterMark() const { return highWater_; }
    // Element in slot i (i below the table size), null for an empty slot.
    void* getElementAt(KoSize i) const { return tableSize_ != 0 ? slots_.getAt(i) : nullptr; }

protected:
    // Walks down from the start slot for hash, wrapping once past slot 0,
    // until an empty slot or one for which matches(element) holds.
    template <typename Match> KoSize probe(KoSize hash, Match matches) const
    {
        KoSize i = startIndex(hash);
        for (;;) {
            void* e = slots_.getAt(i);
            if (e == nullptr || matches(e))
                return i;
            i = i == 0 ? tableSize_ - 1 : i - 1;
        }
    }
    int place(void* element);

    KoArrayPVoid slots_;  // does not own the elements
    KoSize tableSize_ = 0;
    KoSize count_ = 0;
    std::uint16_t loadPercent_ = 75;
    std::uint16_t growthPercent_ = 25;
    KoSize highWater_ = 0;
};

// 8-bit text and integer keys.
class KoDictionary : public KoSet {
public:
    KoDictionary() = default;
    ~KoDictionary() override;

    KoSize doHash(void* element) const override;
    bool areEqual(void* a, void* b) const override;

    void setIgnoreCase(bool on) { flags_ = on ? (flags_ | kIgnoreCase) : (flags_ & ~kIgnoreCase); }
    bool getIgnoreCase() const { return (flags_ & kIgnoreCase) != 0; }

    // 0 when added, and 0 with nothing changed when the key is present (the
    // caller keeps key and data).  1 on memory failure; the owned key and
    // data are then destroyed.
    int addAssoc(KoSubString* key, KoObject* data, int ownsKey, int ownsData);
    // One self-contained association viewing both texts (owned texts must
    // be ram blocks).  A present key, or a memory failure (1), releases the
    // texts it was told to own.
    int addAssoc(const unsigned char* keyText, KoSize keyLen, const unsigned char* valueText, KoSize valueLen,
                 int ownsKeyText, int ownsValueText);
    // The dictionary owns the data object from here on; a present key keeps
    // its first data and the new data is destroyed.
    int addAssoc(KoSize key, KoObject* data);
    int addAssoc(KoSize key, KoSize data);

    KoSize getIndexForKey(const KoSubString* key) const;
    KoSize getIndexForKey(KoSize key) const;
    bool doesExist(const KoSubString* key) const;
    bool doesExist(KoSize key) const;
    KoObject* getPtrForKey(const KoSubString* key) const;
    KoObject* getPtrForKey(const unsigned char* text, KoSize len) const;
    KoObject* getPtrForKey(KoSize key) const;
    KoSize getIntForKey(KoSize key) const;
    KoAssociation* getAssocAt(KoSize i) const { return static_cast<KoAssociation*>(getElementAt(i)); }

    void deleteKeyAndData();

private:
    static constexpr unsigned char kIgnoreCase = 0x1;  // flags_ bit: text keys compare without case
    unsigned char flags_ = 0;
};

// UTF-16 text and integer keys.
class KoDictionaryW : public KoSet {
public:
    KoDictionaryW() = default;
    ~KoDictionaryW() override;

    KoSize doHash(void* element) const override;
    bool areEqual(void* a, void* b) const override;

    void setIgnoreCase(bool on) { flags_ = on ? (flags_ | kIgnoreCase) : (flags_ & ~kIgnoreCase); }
    bool getIgnoreCase() const { return (flags_ & kIgnoreCase) != 0; }

    int addAssoc(KoSubStringW* key, KoObject* data, int ownsKey, int ownsData);
    // The dictionary owns key and data from here on; a present key keeps its
    // first data and the new key and data are destroyed.
    int addAssoc(KoSubStringW* key, KoObject* data);
    int addAssoc(const KoWChar* keyText, KoSize keyLen, const KoWChar* valueText, KoSize valueLen,
                 int ownsKeyText, int ownsValueText);
    int addAssoc(KoSize key, KoObject* data);
    int addAssoc(KoSize key, KoSize data);

    KoSize getIndexForKey(const KoSubStringW* key) const;
    KoSize getIndexForKey(KoSize key) const;
    bool doesExist(const KoSubStringW* key) const;
    bool doesExist(KoSize key) const;
    KoObject* getPtrForKey(const KoSubStringW* key) const;
    KoObject* getPtrForKey(const KoWChar* text, KoSize len) const;
    KoObject* getPtrForKey(KoSize key) const;
    KoSize getIntForKey(KoSize key) const;
    KoAssociation* getAssocAt(KoSize i) const { return static_cast<KoAssociation*>(getElementAt(i)); }

    void deleteKeyAndData();

private:
    static constexpr unsigned char kIgnoreCase = 0x1;  // flags_ bit: text keys compare without case
    unsigned char flags_ = 0;
};

// Associations in insertion order, duplicates kept; lookups find the first.
class KoSeqDictionary : public KoArray {
public:
    KoSeqDictionary() { growthStep_ = 16; }
    ~KoSeqDictionary() override;

    void setIgnoreCase(bool on) { ignoreCase_ = on ? 1 : 0; }
    bool getIgnoreCase() const { return ignoreCase_ != 0; }

    // The dictionary owns key and data once added; on memory failure (1)
    // nothing is appended and the caller keeps them.
    int addAssoc(KoSubString* key, KoObject* data);
    int addAssoc(KoSize key, KoSize data);
    int addAssoc(KoSize key, KoObject* data);

    // Index of the first match, or the count when there is none.
    KoSize getIndexForKey(const KoSubString& key) const;
    KoSize getIndexForKey(const KoSubString* key) const { return getIndexForKey(*key); }
    KoSize getIndexForKey(KoSize key) const;
    bool doesExist(const KoSubString& key) const { return getIndexForKey(key) < count_; }
    bool doesExist(KoSize key) const { return getIndexForKey(key) < count_; }
    KoObject* getPtrForKey(const KoSubString& key) const;
    KoObject* getPtrForKey(KoSize key) const;
    KoSize getIntForKey(KoSize key) const;

    // Gives the first association with the key the new data (owned); 1 with
    // nothing changed when the key is absent.
    int changeData(const KoSubString& key, KoObject* data);
    int changeData(KoSize key, KoSize data);

    KoAssociation* getAssocAtIndex(KoSize i) const { return static_cast<KoAssociation*>(getObjectAt(i)); }
    KoObject* getPtrDataAtIndex(KoSize i) const { return getAssocAtIndex(i)->getPtrData(); }
    KoSize getIntDataAtIndex(KoSize i) const { return getAssocAtIndex(i)->getIntData(); }
    KoSubString* getSubKeyAtIndex(KoSize i) const { return getAssocAtIndex(i)->getSubKey(); }
    KoSize getIntKeyAtIndex(KoSize i) const { return getAssocAtIndex(i)->getIntKey(); }

    void deleteKeyAndData();
    void deleteKeyAndDataAtIndex(KoSize i);

private:
    std::int32_t ignoreCase_ = 0;
};

class KoSeqDictionaryW : public KoArray {
public:
    KoSeqDictionaryW() { growthStep_ = 16; }
    ~KoSeqDictionaryW() override;

    void setIgnoreCase(bool on) { ignoreCase_ = on ? 1 : 0; }
    bool getIgnoreCase() const { return ignoreCase_ != 0; }

    int addAssoc(KoSubStringW* key, KoObject* data);
    int addAssoc(KoSize key, KoSize data);
    int addAssoc(KoSize key, KoObject* data);

    KoSize getIndexForKey(const KoSubStringW& key) const;
    KoSize getIndexForKey(const KoSubStringW* key) const { return getIndexForKey(*key); }
    KoSize getIndexForKey(KoSize key) const;
    bool doesExist(const KoSubStringW& key) const { return getIndexForKey(key) < count_; }
    bool doesExist(KoSize key) const { return getIndexForKey(key) < count_; }
    KoObject* getPtrForKey(const KoSubStringW& key) const;
    KoObject* getPtrForKey(KoSize key) const;
    KoSize getIntForKey(KoSize key) const;

    int changeData(const KoSubStringW& key, KoObject* data);
    int changeData(KoSize key, KoSize data);

    KoAssociation* getAssocAtIndex(KoSize i) const { return static_cast<KoAssociation*>(getObjectAt(i)); }
    KoObject* getPtrDataAtIndex(KoSize i) const { return getAssocAtIndex(i)->getPtrData(); }
    KoSize getIntDataAtIndex(KoSize i) const { return getAssocAtIndex(i)->getIntData(); }
    KoSubStringW* getSubKeyAtIndex(KoSize i) const { return getAssocAtIndex(i)->getSubKeyW(); }
    KoSize getIntKeyAtIndex(KoSize i) const { return getAssocAtIndex(i)->getIntKey(); }

    void deleteKeyAndData();
    void deleteKeyAndDataAtIndex(KoSize i);

private:
    std::int32_t ignoreCase_ = 0;
};
