/*
 * Keeps associations in two ways: a hash table with open addressing under KoDictionary and
 * KoDictionaryW, and plain arrays in insertion order under the sequential dictionaries. Adding to
 * a hash dictionary first looks for the key, then builds an association and passes it to
 * KoSet::add, which enlarges the table past its load limit. The 8-bit and wide classes forward to
 * shared templates. Destructors delete the associations but not the separate keys and data, so an
 * owner calls deleteKeyAndData beforehand.
 */
#include "core/kodict.h"

#include "core/ramgbvar.h"

namespace {
// 2^32 divided by the golden ratio: spreads the small sums of the text
// hashes over the whole table.
constexpr KoSize kGoldenRatio = 0x9E3779B9ULL;
} // namespace

// ---- KoSet ----

KoSize KoSet::startIndex(KoSize hash) const
{
    // Example with 14 slots: hash 1 gives 2654435769 % 14 = 13 and hash 2 gives 12, so
    // neighbouring hashes land apart from their own values. The test avoids a division by zero
    // before a table exists.
    return tableSize_ == 0 ? 0 : (hash * kGoldenRatio) % tableSize_;
}

void KoSet::setCapacity(KoSize capacity)
{
    tableSize_ = capacity * 100 / loadPercent_ + 1;
}

KoSize KoSet::getCapacity() const
{
    // Inverse of the table size formula. At a load of 75 percent, capacity 10 needs 10 * 100 / 75
    // + 1 = 14 slots, and 75 * 14 / 100 gives 10 again.
    return loadPercent_ * tableSize_ / 100;
}

int KoSet::initialize(KoSize capacity)
{
    // Keeps capacity * 100 below from wrapping round to a small table.
    if (capacity > (UINT64_MAX - 1) / 100) {
        ramAddMemoryError();
        return 1;
    }
    KoSize table = capacity * 100 / loadPercent_ + 1;
    // An existing slot array that is large enough is used as it is. Elements are not placed anew
    // for the changed table size, so this belongs before the first add.
    if (slots_.getCapacity() < table && slots_.increaseSize(table - slots_.getCapacity(), 1) != 0)
        return 1;
    tableSize_ = table;
    return 0;
}

KoSize KoSet::findIndexOf(void* element) const
{
    if (tableSize_ == 0)
        return 0;
    // Yields the slot of an equal element, or the empty slot where it would go; callers tell the
    // two apart by testing the slot for null.
    return probe(doHash(element), [&](void* e) { return areEqual(e, element); });
}

// Stores without growing; the caller keeps the load limit.
int KoSet::place(void* element)
{
    KoSize i = findIndexOf(element);
    slots_.setAt(i, element);
    ++count_;
    return 0;
}

int KoSet::add(void* element)
{
    // A set that was never sized starts with one slot and capacity 0, so the first add goes
    // straight on to resize.
    if (tableSize_ == 0 && initialize(0) != 0)
        return 1;
    KoSize i = findIndexOf(element);
    slots_.setAt(i, element);
    // Counts up whichever slot was found, so the caller must make sure beforehand that no equal
    // element is held, as the addAssoc helpers do.
    ++count_;
    KoSize capacity = getCapacity();
    if (count_ > capacity) {
        // The division guards the product in the next line. At 25 percent growth, capacity 10
        // becomes 10 + 2 + 1 = 13; the extra 1 makes small sets grow too, where the percentage
        // rounds down to 0.
        if (capacity > (UINT64_MAX - 1) / growthPercent_ ||
            resize(capacity + capacity * growthPercent_ / 100 + 1) != 0) {
            // The slot was empty before, so emptying it restores every probe
            // chain; the caller may then free the element safely.
            slots_.setAt(findIndexOf(element), nullptr);
            --count_;
            return 1;
        }
    }
    if (count_ > highWater_)
        highWater_ = count_;
    return 0;
}

int KoSet::resize(KoSize capacity)
{
    if (capacity > (UINT64_MAX - 1) / 100) {
        ramAddMemoryError();
        return 1;
    }
    KoSize table = capacity * 100 / loadPercent_ + 1;
    // A probe for an absent key stops at an empty slot, so a full table could not end the search.
    if (table <= count_)
        table = count_ + 1;  // never smaller than what it holds, one slot empty
    KoArrayPVoid held;  // does not own the elements
    if (count_ != 0) {
        if (held.setInitialSize(count_) != 0)
            return 1;
        // Gathers the elements while tableSize_ still describes the old table, since the slots are
        // emptied or replaced next.
        for (KoSize i = 0; i < tableSize_; ++i) {
            void* e = slots_.getAt(i);
            if (e != nullptr)
                held.add(e);
        }
    }
    if (slots_.getCapacity() < table) {
        if (slots_.increaseSize(table - slots_.getCapacity(), 0) != 0)
            return 1;
    } else {
        // Clears the whole capacity, not just the new table, so no stale pointer turns up when the
        // table later grows into those slots.
        for (KoSize i = 0; i < slots_.getCapacity(); ++i)
            slots_.setAt(i, nullptr);
    }
    // Must be set before place runs, because the start slot is taken modulo this size. place also
    // counts, hence the zero below.
    tableSize_ = table;
    count_ = 0;
    for (KoSize i = 0; i < held.getCount(); ++i)
        place(held.getAt(i));
    return 0;
}

void KoSet::reset()
{
    // A fresh slot array object: the old one frees what it owns.
    slots_.~KoArrayPVoid();
    // Rebuilt in place because KoArray cannot be assigned. Without this the member would be
    // destroyed a second time along with the set.
    new (&slots_) KoArrayPVoid;
    // Size 0 makes the next add call initialize again.
    tableSize_ = 0;
    count_ = 0;
    highWater_ = 0;
    loadPercent_ = 75;
    growthPercent_ = 25;
}

// ---- hash dictionaries ----

namespace {

// What differs between the 8-bit and UTF-16 dictionaries: the key view and
// the association types built around it.
template <typename Ch> struct DictText;
template <> struct DictText<unsigned char> {
    using Sub = KoSubString;
    using SubKey = KoSubPtrKey;
    using TextKey = KoPCU8PtrKey;
};
template <> struct DictText<KoWChar> {
    using Sub = KoSubStringW;
    using SubKey = KoSubPtrKeyW;
    using TextKey = KoPCUTF16PtrKey;
};

template <typename Dict> void destroyAll(Dict& d)
{
    // Empty slots are null, which delete accepts. Counting down with i-- > 0 also copes with an
    // unsigned size of 0, where the loop does not run.
    for (KoSize i = d.getTableSize(); i-- > 0;)
        delete d.getAssocAt(i);
}

KoSize assocHash(void* element)
{
    return static_cast<KoAssociation*>(element)->hash();
}

bool assocsEqual(void* a, void* b, bool ci)
{
    auto* x = static_cast<KoAssociation*>(a);
    auto* y = static_cast<KoAssociation*>(b);
    // The left side passes its key to the right one, so it is the right one's overload that
    // decides.
    return ci ? x->isEqualCi(y) : x->isEqual(y);
}

// A new association the set cannot take is destroyed, 1 returned.
template <typename Dict> int addNewAssoc(Dict& d, KoAssociation* assoc)
{
    if (d.add(assoc) != 0) {
        delete assoc;
        return 1;
    }
    return 0;
}

template <typename Ch, typename Dict, typename Sub>
int addSubKeyAssoc(Dict& d, Sub* key, KoObject* data, int ownsKey, int ownsData)
{
    // On a key already present the result is 0 as for success, but key and data are neither stored
    // nor deleted: they remain with the caller.
    if (d.doesExist(key))
        return 0;
    auto* assoc = new typename DictText<Ch>::SubKey(key, data, ownsKey, ownsData);
    if (assoc == nullptr) {
        if (ownsKey)
            delete key;
        if (ownsData)
            delete data;
        return 1;
    }
    return addNewAssoc(d, assoc);
}

template <typename Dict, typename Ch>
int addTextAssoc(Dict& d, const Ch* keyText, KoSize keyLen, const Ch* valueText, KoSize valueLen, int ownsKeyText,
                 int ownsValueText)
{
    // Built before the search because the lookup needs a key object, and keyView inside the
    // association serves as one.
    auto* assoc =
        new typename DictText<Ch>::TextKey(keyText, keyLen, valueText, valueLen, ownsKeyText, ownsValueText);
    if (assoc == nullptr) {
        if (ownsKeyText)
            ramFreeC(keyText);
        if (ownsValueText)
            ramFreeC(valueText);
        return 1;
    }
    if (d.doesExist(&assoc->keyView)) {
        // The destructor frees the owned texts, so a caller that handed them over must not use or
        // free them after a duplicate either.
        delete assoc;
        return 0;
    }
    return addNewAssoc(d, assoc);
}

template <typename Dict> int addIntPtrAssoc(Dict& d, KoSize key, KoObject* data)
{
    // Here the dictionary takes the data from the moment of the call: a duplicate key or a failure
    // deletes it, and the first entry stays.
    if (d.doesExist(key)) {
        delete data;
        return 0;
    }
    auto* assoc = new KoIntPtrKey(key, data);
    if (assoc == nullptr) {
        delete data;
        return 1;
    }
    if (d.add(assoc) != 0) {
        // Deleting the association alone would leave its data behind, so the data goes first.
        assoc->deleteKeyAndData();
        delete assoc;
        return 1;
    }
    return 0;
}

template <typename Dict> int addIntIntAssoc(Dict& d, KoSize key, KoSize data)
{
    if (d.doesExist(key))
        return 0;
    auto* assoc = new KoIntIntKey(key, data);
    if (assoc == nullptr)
        return 1;
    return addNewAssoc(d, assoc);
}

// Probe matchers for text and integer keys.
template <typename Sub> auto textKeyMatch(const Sub* key, bool ci)
{
    return [key, ci](void* e) {
        // The key is passed straight to the stored association, which saves building one for a
        // lookup. An association with an integer key answers false and the probe moves on.
        auto* a = static_cast<KoAssociation*>(e);
        return ci ? a->isEqualCi(key) : a->isEqual(key);
    };
}

auto intKeyMatch(KoSize key)
{
    // Ignores the case setting, which has no meaning for integers; text associations answer false
    // here.
    return [key](void* e) { return static_cast<KoAssociation*>(e)->isEqual(key); };
}

template <typename Dict, typename Key> bool existsIn(const Dict& d, Key key)
{
    return d.getElementAt(d.getIndexForKey(key)) != nullptr;
}

template <typename Dict, typename Key> KoObject* ptrFor(const Dict& d, Key key)
{
    KoAssociation* a = d.getAssocAt(d.getIndexForKey(key));
    return a != nullptr ? a->getPtrData() : nullptr;
}

template <typename Dict, typename Ch> KoObject* ptrForText(const Dict& d, const Ch* text, KoSize len)
{
    // A key made on the stack for this one lookup; nothing may keep its address.
    typename DictText<Ch>::Sub key(text, len);
    return ptrFor(d, &key);
}

template <typename Dict> KoSize intFor(const Dict& d, KoSize key)
{
    KoAssociation* a = d.getAssocAt(d.getIndexForKey(key));
    // A missing key and a stored 0 both give 0; doesExist tells them apart.
    return a != nullptr ? a->getIntData() : 0;
}

// Destroys every association with its key and data; clearSlot(i) empties
// slot i once its association is gone.
template <typename Dict, typename ClearSlot> void deleteAllAssocs(Dict& d, ClearSlot clearSlot)
{
    for (KoSize i = d.getTableSize(); i-- > 0;) {
        KoAssociation* a = d.getAssocAt(i);
        if (a == nullptr)
            continue;
        // The association holds the pointers to its key and data, so it can be deleted only after
        // they have been dealt with.
        a->deleteKeyAndData();
        delete a;
        clearSlot(i);
    }
}

} // namespace

KoDictionary::~KoDictionary()
{
    destroyAll(*this);
}

KoSize KoDictionary::doHash(void* element) const
{
    return assocHash(element);
}

bool KoDictionary::areEqual(void* a, void* b) const
{
    return assocsEqual(a, b, getIgnoreCase());
}

int KoDictionary::addAssoc(KoSubString* key, KoObject* data, int ownsKey, int ownsData)
{
    return addSubKeyAssoc<unsigned char>(*this, key, data, ownsKey, ownsData);
}

int KoDictionary::addAssoc(const unsigned char* keyText, KoSize keyLen, const unsigned char* valueText,
                           KoSize valueLen, int ownsKeyText, int ownsValueText)
{
    return addTextAssoc(*this, keyText, keyLen, valueText, valueLen, ownsKeyText, ownsValueText);
}

int KoDictionary::addAssoc(KoSize key, KoObject* data)
{
    return addIntPtrAssoc(*this, key, data);
}

int KoDictionary::addAssoc(KoSize key, KoSize data)
{
    return addIntIntAssoc(*this, key, data);
}

KoSize KoDictionary::getIndexForKey(const KoSubString* key) const
{
    // Starts from the text's own hash, which has to agree with the one the stored association
    // reports, or the key would not be found.
    return tableSize_ == 0 ? 0 : probe(key->hash(), textKeyMatch(key, getIgnoreCase()));
}

KoSize KoDictionary::getIndexForKey(KoSize key) const
{
    return tableSize_ == 0 ? 0 : probe(key, intKeyMatch(key));
}

bool KoDictionary::doesExist(const KoSubString* key) const
{
    return existsIn(*this, key);
}

bool KoDictionary::doesExist(KoSize key) const
{
    return existsIn(*this, key);
}

KoObject* KoDictionary::getPtrForKey(const KoSubString* key) const
{
    return ptrFor(*this, key);
}

KoObject* KoDictionary::getPtrForKey(const unsigned char* text, KoSize len) const
{
    return ptrForText(*this, text, len);
}

KoObject* KoDictionary::getPtrForKey(KoSize key) const
{
    return ptrFor(*this, key);
}

KoSize KoDictionary::getIntForKey(KoSize key) const
{
    return intFor(*this, key);
}

void KoDictionary::deleteKeyAndData()
{
    deleteAllAssocs(*this, [this](KoSize i) { slots_.setAt(i, nullptr); });
    // The table keeps its size, and with every slot emptied it can take new associations at once.
    count_ = 0;
}

// ---- KoDictionaryW ----

KoDictionaryW::~KoDictionaryW()
{
    destroyAll(*this);
}

KoSize KoDictionaryW::doHash(void* element) const
{
    return assocHash(element);
}

bool KoDictionaryW::areEqual(void* a, void* b) const
{
    return assocsEqual(a, b, getIgnoreCase());
}

int KoDictionaryW::addAssoc(KoSubStringW* key, KoObject* data, int ownsKey, int ownsData)
{
    return addSubKeyAssoc<KoWChar>(*this, key, data, ownsKey, ownsData);
}

int KoDictionaryW::addAssoc(KoSubStringW* key, KoObject* data)
{
    // This form owns both arguments from the start, so a duplicate deletes them, where the
    // four-argument form would leave them with the caller.
    if (doesExist(key)) {
        delete key;
        delete data;
        return 0;
    }
    return addAssoc(key, data, 1, 1);
}

int KoDictionaryW::addAssoc(const KoWChar* keyText, KoSize keyLen, const KoWChar* valueText, KoSize valueLen,
                            int ownsKeyText, int ownsValueText)
{
    return addTextAssoc(*this, keyText, keyLen, valueText, valueLen, ownsKeyText, ownsValueText);
}

int KoDictionaryW::addAssoc(KoSize key, KoObject* data)
{
    return addIntPtrAssoc(*this, key, data);
}

int KoDictionaryW::addAssoc(KoSize key, KoSize data)
{
    return addIntIntAssoc(*this, key, data);
}

KoSize KoDictionaryW::getIndexForKey(const KoSubStringW* key) const
{
    return tableSize_ == 0 ? 0 : probe(key->hash(), textKeyMatch(key, getIgnoreCase()));
}

KoSize KoDictionaryW::getIndexForKey(KoSize key) const
{
    return tableSize_ == 0 ? 0 : probe(key, intKeyMatch(key));
}

bool KoDictionaryW::doesExist(const KoSubStringW* key) const
{
    return existsIn(*this, key);
}

bool KoDictionaryW::doesExist(KoSize key) const
{
    return existsIn(*this, key);
}

KoObject* KoDictionaryW::getPtrForKey(const KoSubStringW* key) const
{
    return ptrFor(*this, key);
}

KoObject* KoDictionaryW::getPtrForKey(const KoWChar* text, KoSize len) const
{
    return ptrForText(*this, text, len);
}

KoObject* KoDictionaryW::getPtrForKey(KoSize key) const
{
    return ptrFor(*this, key);
}

KoSize KoDictionaryW::getIntForKey(KoSize key) const
{
    return intFor(*this, key);
}

void KoDictionaryW::deleteKeyAndData()
{
    deleteAllAssocs(*this, [this](KoSize i) { slots_.setAt(i, nullptr); });
    count_ = 0;
}

// ---- sequential dictionaries ----

namespace {

template <typename Seq> void destroyAllSeq(Seq& d)
{
    for (KoSize i = d.getCount(); i-- > 0;) {
        delete d.getAssocAtIndex(i);
        // Leaves no dangling pointer for the array's own destructor, which runs afterwards and,
        // depending on its flags, may walk over the elements or the whole capacity.
        d.setObjectAt(i, nullptr);
    }
}

template <typename Seq> int appendAssoc(Seq& d, KoAssociation* assoc)
{
    if (assoc == nullptr)
        return 1;
    // Nothing checks for an equal key, so duplicates may be held. On a result of 1 the association
    // is gone, but key and data still exist and are the caller's to free.
    if (d.append(assoc) != 0) {
        delete assoc;
        return 1;
    }
    return 0;
}

template <typename Seq> KoSize findIntKey(const Seq& d, KoSize key)
{
    KoSize n = d.getCount();
    for (KoSize i = 0; i < n; ++i)
        if (d.getAssocAtIndex(i)->isEqual(key))
            return i;
    // The count itself means not found, which is why callers compare the result with getCount
    // before using it. Among duplicates the lowest index wins.
    return n;
}

template <typename Seq, typename Key> KoSize findTextKey(const Seq& d, const Key& key, bool ci)
{
    KoSize n = d.getCount();
    for (KoSize i = 0; i < n; ++i) {
        KoAssociation* a = d.getAssocAtIndex(i);
        // Each association is asked in turn, so the cost grows with the count; integer
        // associations answer false.
        if (ci ? a->isEqualCi(&key) : a->isEqual(&key))
            return i;
    }
    return n;
}

template <typename Seq> void deleteAllSeq(Seq& d)
{
    for (KoSize i = d.getCount(); i-- > 0;) {
        KoAssociation* a = d.getAssocAtIndex(i);
        // Key and data go while the association still points to them. The caller then sets the
        // count to 0, as this loop merely empties the slots.
        a->deleteKeyAndData();
        delete a;
        d.setObjectAt(i, nullptr);
    }
}

template <typename Seq> void deleteAtSeq(Seq& d, KoSize i)
{
    // The index must belong to a held association; it is used here without a test.
    KoAssociation* a = d.getAssocAtIndex(i);
    a->deleteKeyAndData();
    delete a;
    // Only takes out the slot, since the association was deleted just before.
    d.removeAtIndex(i);
}

template <typename Seq, typename Key> KoObject* ptrForSeq(const Seq& d, const Key& key)
{
    KoSize i = d.getIndexForKey(key);
    // Null can mean a missing key, but also an association that carries integer data.
    return i < d.getCount() ? d.getPtrDataAtIndex(i) : nullptr;
}

template <typename Seq> KoSize intForSeq(const Seq& d, KoSize key)
{
    KoSize i = d.getIndexForKey(key);
    return i < d.getCount() ? d.getIntDataAtIndex(i) : 0;
}

// The first association with the key takes the new data (owned); 1 with
// nothing changed when there is none.
template <typename Seq, typename Key> int changePtrSeq(Seq& d, const Key& key, KoObject* data)
{
    KoSize i = d.getIndexForKey(key);
    // With no match the new data is not taken over and remains the caller's.
    if (i >= d.getCount())
        return 1;
    d.getAssocAtIndex(i)->changeData(data, 1);
    return 0;
}

template <typename Seq> int changeIntSeq(Seq& d, KoSize key, KoSize data)
{
    KoSize i = d.getIndexForKey(key);
    if (i >= d.getCount())
        return 1;
    // Affects integer data alone: an association holding an object ignores this overload, and the
    // result is still 0.
    d.getAssocAtIndex(i)->changeData(data);
    return 0;
}

} // namespace

KoSeqDictionary::~KoSeqDictionary()
{
    destroyAllSeq(*this);
    // The array's destructor runs after this body and must find no elements left to destroy.
    count_ = 0;
}

int KoSeqDictionary::addAssoc(KoSubString* key, KoObject* data)
{
    // The flags 1, 1 hand key and data over to the association, so after a successful add the
    // caller must not delete them.
    return appendAssoc(*this, new KoSubPtrKey(key, data, 1, 1));
}

int KoSeqDictionary::addAssoc(KoSize key, KoSize data)
{
    return appendAssoc(*this, new KoIntIntKey(key, data));
}

int KoSeqDictionary::addAssoc(KoSize key, KoObject* data)
{
    return appendAssoc(*this, new KoIntPtrKey(key, data));
}

KoSize KoSeqDictionary::getIndexForKey(const KoSubString& key) const
{
    // Returns getCount() when no key matches, not an error code.
    return findTextKey(*this, key, ignoreCase_ != 0);
}

KoSize KoSeqDictionary::getIndexForKey(KoSize key) const
{
    return findIntKey(*this, key);
}

KoObject* KoSeqDictionary::getPtrForKey(const KoSubString& key) const
{
    return ptrForSeq(*this, key);
}

KoObject* KoSeqDictionary::getPtrForKey(KoSize key) const
{
    return ptrForSeq(*this, key);
}

KoSize KoSeqDictionary::getIntForKey(KoSize key) const
{
    return intForSeq(*this, key);
}

int KoSeqDictionary::changeData(const KoSubString& key, KoObject* data)
{
    // Changes the first match; later associations with the same key keep their data.
    return changePtrSeq(*this, key, data);
}

int KoSeqDictionary::changeData(KoSize key, KoSize data)
{
    return changeIntSeq(*this, key, data);
}

void KoSeqDictionary::deleteKeyAndData()
{
    deleteAllSeq(*this);
    count_ = 0;
}

void KoSeqDictionary::deleteKeyAndDataAtIndex(KoSize i)
{
    deleteAtSeq(*this, i);
}

KoSeqDictionaryW::~KoSeqDictionaryW()
{
    destroyAllSeq(*this);
    count_ = 0;
}

int KoSeqDictionaryW::addAssoc(KoSubStringW* key, KoObject* data)
{
    // As in the 8-bit class, both objects must come from new, since deleteKeyAndData is to delete
    // them later.
    return appendAssoc(*this, new KoSubPtrKeyW(key, data, 1, 1));
}

int KoSeqDictionaryW::addAssoc(KoSize key, KoSize data)
{
    return appendAssoc(*this, new KoIntIntKey(key, data));
}

int KoSeqDictionaryW::addAssoc(KoSize key, KoObject* data)
{
    return appendAssoc(*this, new KoIntPtrKey(key, data));
}

KoSize KoSeqDictionaryW::getIndexForKey(const KoSubStringW& key) const
{
    return findTextKey(*this, key, ignoreCase_ != 0);
}

KoSize KoSeqDictionaryW::getIndexForKey(KoSize key) const
{
    return findIntKey(*this, key);
}

KoObject* KoSeqDictionaryW::getPtrForKey(const KoSubStringW& key) const
{
    return ptrForSeq(*this, key);
}

KoObject* KoSeqDictionaryW::getPtrForKey(KoSize key) const
{
    return ptrForSeq(*this, key);
}

KoSize KoSeqDictionaryW::getIntForKey(KoSize key) const
{
    return intForSeq(*this, key);
}

int KoSeqDictionaryW::changeData(const KoSubStringW& key, KoObject* data)
{
    return changePtrSeq(*this, key, data);
}

int KoSeqDictionaryW::changeData(KoSize key, KoSize data)
{
    return changeIntSeq(*this, key, data);
}

void KoSeqDictionaryW::deleteKeyAndData()
{
    deleteAllSeq(*this);
    // The slots are already null; without this the count would still cover them and a search would
    // call through a null pointer.
    count_ = 0;
}

void KoSeqDictionaryW::deleteKeyAndDataAtIndex(KoSize i)
{
    deleteAtSeq(*this, i);
}
