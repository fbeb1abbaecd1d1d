// Connection-string parser: "key=value" pairs separated by a delimiter, kept
// in insertion order with keys compared ignoring case.  Secret values are held
// enciphered (KoMemoryBuffer); lookups mark keys as used so that the caller can
// report the keys nobody asked for; a connection string can be rebuilt.
#pragma once

#include <cstdint>

#include "core/koarray.h"
#include "core/kostring.h"
#include "core/membuf.h"
#include "platform/koscanne.h"


// Keys in insertion order, compared ignoring case, with the
// sequential-dictionary calls the parsers use.  The dictionary owns the keys
// and the values it is given.  Beyond a few entries, lookups go through a
// hash index over the same entries, so that a connection string with very
// many keys does not take quadratic time; the first matching entry wins as
// in a search from the start.
template <class Key, class Assoc>
class KoPairList : public KoArray {
public:
    KoPairList() = default;
    ~KoPairList() override
    {
        deleteKeyAndData();
        dropIndex();
    }

    void setIgnoreCase(int) {}
    // Appends; on failure key and data are destroyed and 1 returned.
    int addAssoc(Key* key, KoObject* data)
    {
        Assoc* a = new Assoc(key, data, 1, 1);
        // Doubling keeps long connection strings linear (the fixed step would not).
        if (a == nullptr || (getCount() == getCapacity() && increaseSize(0, 1) != 0) || append(a) != 0) {
            delete key;
            delete data;
            delete a;
            return 1;
        }
        ++changes_;
        if (slots_ != nullptr)
            indexEntry(getCount() - 1);
        return 0;
    }
    KoSize getIndexForKey(const Key& key) const;
    KoObject* getPtrDataAtIndex(KoSize i) const { return at(i)->getPtrData(); }
    Key* getSubKeyAtIndex(KoSize i) const { return keyOf(at(i)); }
    void changeDataAtIndex(KoSize i, KoObject* data) { at(i)->changeData(data, 1); }
    void deleteKeyAndDataAtIndex(KoSize i)
    {
        Assoc* a = at(i);
        a->deleteKeyAndData();
        removeAtIndex(i);
        delete a;
        ++changes_;
        dropIndex();  // positions moved; rebuilt on the next lookup
    }
    void deleteKeyAndData()
    {
        while (getCount() != 0) {
            Assoc* a = at(getCount() - 1);
            a->deleteKeyAndData();
            removeAtIndex(getCount() - 1);
            delete a;
        }
        ++changes_;
        dropIndex();
    }
    // Counts the calls above that add or remove entries: an index found
    // for a key holds while this stays the same.
    KoSize changes() const { return changes_; }

private:
    static constexpr KoSize kIndexFrom = 16;

    Assoc* at(KoSize i) const { return static_cast<Assoc*>(getObjectAt(i)); }
    static KoSubStringW* keyOf(const KoSubPtrKeyW* a) { return a->getSubKeyW(); }
    static KoSubString* keyOf(const KoSubPtrKey* a) { return a->getSubKey(); }
    static KoSize foldHash(const KoSubStringW& key);
    static KoSize foldHash(const KoSubString& key);
    bool buildIndex() const;
    void indexEntry(KoSize i) const;
    void dropIndex() const;

    // Slot i holds entry index + 1 (0 empty) and the key's hash.
    mutable KoSize* slots_ = nullptr;
    mutable KoSize* hashes_ = nullptr;
    mutable KoSize slotCount_ = 0;
    KoSize changes_ = 0;
};

extern template class KoPairList<KoSubStringW, KoSubPtrKeyW>;
extern template class KoPairList<KoSubString, KoSubPtrKey>;

typedef KoPairList<KoSubStringW, KoSubPtrKeyW> KoValueListW;
typedef KoPairList<KoSubString, KoSubPtrKey> KoValueList;

// Non-zero when the value of key is secret.
typedef int (*KoProtectedKeyCallback)(const KoSubStringW* key);

// The value of one key: exactly one of the two is set.
class AttributeObject : public KoObject {
public:
    AttributeObject() = default;
    AttributeObject(const AttributeObject&) = delete;
    AttributeObject& operator=(const AttributeObject&) = delete;
    ~AttributeObject() override;

    KoStringW* value = nullptr;
    KoMemoryBuffer* protectedValue = nullptr;
};

class KoValueParserW : public KoObject {
public:
    KoValueParserW(const KoSubStringW* text, unsigned short delimiter, const unsigned short* errorContext,
                   unsigned int allowRepeatedKeys);
    KoValueParserW(const KoValueParserW&) = delete;
    KoValueParserW& operator=(const KoValueParserW&) = delete;
    ~KoValueParserW() override;

    void setQuotingChars(unsigned short q1, unsigned short q2, unsigned short q3);
    // Adds the characters to the word-start and word-middle sets; 1 on memory failure.
    int setValidChars(const unsigned short* chars);
    void resetValidChars();

    // Parses the whole text; 0, or 1 with the error posted.
    int initialize(const unsigned char* scrambleKey, KoProtectedKeyCallback protectedKeyCallback);

    // Clear value (null when absent or protected); marks the key as used.
    KoSubStringW* getAttributeValue(const KoSubStringW* key);
    KoSubStringW* getAttributeValue(const unsigned short* key);
    // Key or alias; both given: the error, downgraded to a warning (result 0)
    // when their values are equal, else result 1.
    int getAttributeValue(const unsigned short* key, const unsigned short* alias, const KoSubStringW*& out);
    // Protected value as enciphered bytes.
    int getAttributeValue(const KoSubStringW* key, int* isProtected, KoMemoryBuffer& out);
    int getAttributeValue(const unsigned short* key, const unsigned short* alias, int* isProtected,
                          KoMemoryBuffer& out);
    // As getAttributeValue(key), for a key asked again and again: the entry
    // found for it is remembered until entries are added or removed.
    KoSubStringW* getKeptAttributeValue(const unsigned short* key);
    // The same for a key the caller keeps as a constant (static, never
    // written): known again by its address alone.
    KoSubStringW* getConstantKeyValue(const unsigned short* constantKey);
    // False when no entry can be named key or alias (either may be null):
    // a caller that reads many keys the string lacks spares their lookups.
    bool mayName(const unsigned short* key, const unsigned short* alias);
    // Index of the entry, or -1; does not mark.
    long getAttributeValue(const unsigned short* key, unsigned long length);
    int isAttributeValue(const KoSubStringW* key);
    int isAttributeValue(const unsigned short* key);
    KoSubStringW* getAttributeKey(KoSize index);
    KoSize getCount() const { return attributes.getCount(); }
    int isProtectedAt(KoSize index) const;
    // The clear value of entry index without marking it used; null for a
    // protected value or an index past the end.
    const KoStringW* clearValueAt(KoSize index) const;

    KoSize getUnusedCount();
    KoSubStringW* getUnusedAttribute();
    int resetUnused();
    int resizeUnused(KoSize bits);

    int addAttribute(const unsigned short* key, KoSize keyLength, const unsigned short* value, KoSize valueLength,
                     const unsigned short* alias, KoSize aliasLength);
    int addAttribute(const unsigned short* key, const unsigned short* value, const unsigned short* alias);
    int addAttribute(const unsigned short* key, const KoMemoryBuffer* secret, const unsigned short* alias);
    void removeAttribute(const unsigned short* key);
    void removeAttribute(KoSize index);

    int buildString(KoStringW* out, unsigned short delimiter);
    int buildString(KoStringW* out, const unsigned char* scrambleKey, unsigned short delimiter);

    KoScannerW scanner;
    unsigned short delimiter;
    const unsigned short* errorContext;
    KoValueListW attributes;
    KoTokenW currentToken;
    KoSubStringW* currentKey = nullptr;
    KoBitArray* usedMarks = nullptr;
    // Full width: a cursor narrower than the entry count would wrap and
    // hand out the same keys forever.
    KoSize unusedCursor = 0;
    unsigned int allowRepeatedKeys;
    int dsnDriverState = 1;
    KoProtectedKeyCallback protectedKeyCallback = nullptr;

private:
    int parsePairs(const unsigned char* scrambleKey);
    int storeValue(const KoTokenW& value, const unsigned char* scrambleKey);
    void raiseParseError();
    AttributeObject* valueAt(KoSize index) const;
    KoSize indexOf(const KoSubStringW& key) const;
    void mark(KoSize index);
    bool isMarked(KoSize index) const;
    int replaceOrAppend(const KoSubStringW& key, const KoSubStringW* alias, AttributeObject* value);
    int appendValue(KoStringW* out, const KoSubStringW& value, bool braceAlways);

    // The last key asked through getKeptAttributeValue and its entry.
    struct KeptLookup {
        static const KoSize kRoom = 16;
        bool valid = false;
        KoSize changes = 0;
        KoSize index = 0;
        KoSize length = 0;
        const unsigned short* constant = nullptr;  // the constant key that asked for it
        unsigned short key[kRoom] = {};
    };
    KeptLookup kept_;
    // One bit per entry, from its length and its first and last units
    // folded; all bits once a key holds a unit beyond ASCII.  Rebuilt when
    // entries are added or removed.
    struct NameFilter {
        bool valid = false;
        KoSize changes = 0;
        std::uint64_t bits = 0;
    };
    NameFilter names_;
};

// 8-bit twin for option strings in a code page: values are KoString objects,
// nothing is protected, and a key may begin with a number.
class KoValueParser : public KoObject {
public:
    KoValueParser(const KoSubString* text, unsigned char delimiter, const unsigned char* errorContext,
                  unsigned int allowRepeatedKeys);
    KoValueParser(const KoValueParser&) = delete;
    KoValueParser& operator=(const KoValueParser&) = delete;
    ~KoValueParser() override;

    void setQuotingChars(unsigned char q1, unsigned char q2, unsigned char q3);
    int setValidChars(const unsigned char* chars);
    void resetValidChars();

    int initialize();

    KoSubString* getAttributeValue(const KoSubString* key);
    KoSubString* getAttributeValue(const unsigned char* key);
    // Both key and alias given: always an error, result 1.
    int getAttributeValue(const unsigned char* key, const unsigned char* alias, const KoSubString*& out);
    long getAttributeValue(const unsigned char* key, unsigned long length);
    int isAttributeValue(const KoSubString* key);
    int isAttributeValue(const unsigned char* key);
    KoSubString* getAttributeKey(KoSize index);
    KoSize getCount() const { return attributes.getCount(); }

    KoSize getUnusedCount();
    KoSubString* getUnusedAttribute();
    int resetUnused();
    int resizeUnused(KoSize bits);
    int isUsedAt(KoSize index) const;
    // The value of entry index without marking it used; null past the end.
    const KoString* clearValueAt(KoSize index) const;

    int addAttribute(const unsigned char* key, KoSize keyLength, const unsigned char* value, KoSize valueLength,
                     const unsigned char* alias, KoSize aliasLength);
    int addAttribute(const unsigned char* key, const unsigned char* value, const unsigned char* alias);
    void removeAttribute(const unsigned char* key);
    void removeAttribute(KoSize index);

    int buildString(KoString* out, unsigned char delimiter);

    KoScanner scanner;
    unsigned char delimiter;
    const unsigned char* errorContext;
    KoValueList attributes;
    KoToken currentToken;
    KoSubString* currentKey = nullptr;
    KoBitArray* usedMarks = nullptr;
    KoSize unusedCursor = 0;
    unsigned int allowRepeatedKeys;
    int dsnDriverState = 1;
    koCPType codePageKind;

private:
    int parsePairs();
    int storeValue(const KoToken& value);
    void raiseParseError();
    KoString* valueAt(KoSize index) const;
    KoSize indexOf(const KoSubString& key) const;
    void mark(KoSize index);
    bool isMarked(KoSize index) const;
    int replaceOrAppend(const KoSubString& key, const KoSubString* alias, KoString* value);
};
