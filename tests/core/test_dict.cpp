/*
 * Exercises the hashed dictionaries (KoDictionary, KoDictionaryW) and the ordered ones
 * (KoSeqDictionary, KoSeqDictionaryW) through adds, lookups, replacements and removals. The random
 * tests apply the same edits to a standard container and compare the two; keys are folded by the
 * helpers here first, so that container models case-insensitive lookup as well. Ownership is
 * checked through one shared count of live Payload objects, which several tests compare with
 * absolute numbers, so a test has to bring the count back to zero before the next one runs.
 * Allocation failures come from a countdown that is armed just before the add under test and
 * disarmed right after it.
 */
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/kodict.h"
#include "core/ramgbvar.h"

namespace {

// Data object that counts live instances, so ownership mistakes show.
struct Payload : KoObject {
    // The count goes up here and down in the destructor. That destructor overrides a virtual one,
    // so a delete through a KoObject pointer is counted too.
    explicit Payload(int v) : value(v) { ++live; }
    ~Payload() override { --live; }
    int value;
    static inline int live = 0;
};

// Null gives -1 instead of a crash, so a lookup can be compared directly with an expected value.
// The cast is unchecked: pass only data from a dictionary that was filled with Payload objects.
int valueOf(KoObject* o)
{
    return o ? static_cast<Payload*>(o)->value : -1;
}

typedef std::basic_string<KoWChar> WStr;

// Folds ASCII letters and leaves other bytes alone, whatever the locale: "aB_9" becomes "AB_9".
// The reference maps depend on it, so it must agree with the dictionary on which 8-bit keys are
// equal.
std::string upper8(const std::string& s)
{
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// Maps one code unit at a time, so the length stays the same and the halves of a surrogate pair,
// which have no case mapping, pass through unchanged. The micro sign 0xB5 becomes 0x39C, the Greek
// capital mu.
WStr upper16(const WStr& s)
{
    WStr u = s;
    for (KoWChar& c : u)
        c = static_cast<KoWChar>(u_toupper(c));
    return u;
}

// Keys from a small alphabet, so that many share their first bytes (and so
// their hash) and case variants of one key turn up.
std::string randomKey8(std::mt19937& rng)
{
    static const char alphabet[] = "abcABC_xyzXYZ09";
    std::string k;
    // Lengths run from 1 to 9, so keys fall on both sides of the five-byte prefix that decides
    // whether two keys share a hash.
    int len = 1 + static_cast<int>(rng() % 9);
    // The array size counts the terminating zero; taking 1 off keeps that zero out of the keys.
    for (int i = 0; i < len; ++i)
        k += alphabet[rng() % (sizeof alphabet - 1)];
    return k;
}

WStr randomKey16(std::mt19937& rng)
{
    // ASCII, Latin-1 and Greek letters in both cases, the micro sign, a pair.
    static const KoWChar alphabet[] = {'a', 'A', 'q', 'Q', 0xE9, 0xC9, 0x3B1, 0x391, 0x3C9, 0x3A9, 0xB5, '7'};
    WStr k;
    int len = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) {
        // About one draw in sixteen appends a surrogate pair, which is two units, so eight draws
        // can give a key of up to 16 units.
        if (rng() % 16 == 0) {
            k += static_cast<KoWChar>(0xD83D);
            k += static_cast<KoWChar>(0xDE00);
        } else {
            k += alphabet[rng() % (sizeof alphabet / sizeof alphabet[0])];
        }
    }
    return k;
}

// The copy comes from ramAlloc because a dictionary that is told to own a text releases it itself.
// The allocation has to succeed, so call this before arming a failure.
unsigned char* ramText(const std::string& s)
{
    auto* p = static_cast<unsigned char*>(ramAlloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

// The size is counted in units and then scaled to bytes, terminator included: "Host" needs 5
// units. The caller releases the text with ramFreeC unless a dictionary was told to own it.
KoWChar* ramTextW(const WStr& s)
{
    auto* p = static_cast<KoWChar*>(ramAlloc((s.size() + 1) * sizeof(KoWChar)));
    std::memcpy(p, s.data(), s.size() * sizeof(KoWChar));
    p[s.size()] = 0;
    return p;
}

// The stored length decides where the text ends, so no terminator is needed. Text data comes back
// as a KoSubString as well, so the tests use this for values too; the pointer must not be null.
std::string keyOf(KoSubString* k)
{
    return std::string(reinterpret_cast<char*>(k->data), k->length);
}

WStr keyOfW(KoSubStringW* k)
{
    return WStr(k->data, k->length);
}

} // namespace

// Growth happens on the add that would exceed the capacity, not on the one that reaches it: 20
// entries leave 27 slots in place, and the 21st makes them 35. In both states the capacity is
// three quarters of the slots, rounded down: 20 of 27 and 26 of 35.
TEST(KoSetGrowth, InitialisedForTwentyGrowsAtTheTwentyFirst)
{
    KoDictionary d;
    ASSERT_EQ(d.initialize(20), 0);
    EXPECT_EQ(d.getTableSize(), 27u);
    EXPECT_EQ(d.getCapacity(), 20u);
    for (KoSize k = 1; k <= 20; ++k)
        ASSERT_EQ(d.addAssoc(k * 7919, k), 0);
    EXPECT_EQ(d.getTableSize(), 27u);
    ASSERT_EQ(d.addAssoc(21 * 7919, KoSize(21)), 0);
    EXPECT_EQ(d.getTableSize(), 35u);
    EXPECT_EQ(d.getCapacity(), 26u);
    EXPECT_EQ(d.getCount(), 21u);
    EXPECT_EQ(d.getHighWaterMark(), 21u);
    // Growing changes the slot count and with it the start slots, so every key is looked up again
    // to show that none was lost in the move.
    for (KoSize k = 1; k <= 21; ++k)
        EXPECT_EQ(d.getIntForKey(k * 7919), k);
    // 5 is no multiple of 7919, so it was never added. An absent integer key reads as 0, which is
    // why the stored values start at 1.
    EXPECT_EQ(d.getIntForKey(5), 0u);
}

// Pins the slot formula with its modulus of 27 slots. Hash 1 gives 2654435769 % 27 = 24, and hash
// 2 gives 21. With the last hash the product overflows 64 bits and wraps, so the remainder is that
// of the wrapped value.
TEST(KoSetGrowth, StartSlotIsTheGoldenRatioProductModuloTheTable)
{
    KoDictionary d;
    ASSERT_EQ(d.initialize(20), 0);
    const KoSize hashes[] = {0, 1, 2, 300, 0xFFFFFFFFull, 0x123456789ABCDEFull};
    for (KoSize h : hashes)
        EXPECT_EQ(d.startIndex(h), (h * 0x9E3779B9ull) % 27) << h;
}

TEST(KoSetGrowth, ResetThenInitializeGivesAnEmptyUsableSet)
{
    KoDictionary d;
    d.initialize(4);
    // Fifty keys on a table asked to hold 4 force several growths before the reset. The value is k
    // + 1 so that key 0 does not store 0, the answer for an absent key.
    for (KoSize k = 0; k < 50; ++k)
        d.addAssoc(k, k + 1);
    // The associations are destroyed first, and reset then drops the empty table itself.
    d.deleteKeyAndData();
    d.reset();
    EXPECT_EQ(d.getTableSize(), 0u);
    EXPECT_EQ(d.getCount(), 0u);
    EXPECT_EQ(d.getHighWaterMark(), 0u);
    // With zero slots there is no start slot to compute, as a modulus of zero is undefined, so the
    // lookup has to answer before it gets that far.
    EXPECT_FALSE(d.doesExist(KoSize(3)));
    ASSERT_EQ(d.initialize(2), 0);
    EXPECT_EQ(d.addAssoc(KoSize(3), KoSize(33)), 0);
    EXPECT_EQ(d.getIntForKey(3), 33u);
    EXPECT_EQ(d.getCount(), 1u);
}

TEST(KoDictionaryText, CaseFoldingOnlyWhenAsked)
{
    for (bool ci : {false, true}) {
        KoDictionary d;
        // Chosen before the first add, so that both keys are stored and compared under the same
        // rule.
        d.setIgnoreCase(ci);
        d.initialize(8);
        const unsigned char driver[] = "Driver";
        const unsigned char upper[] = "DRIVER";
        // The two trailing zeros say that the association does not own the key and data texts,
        // which are constants here and must not be freed.
        EXPECT_EQ(d.addAssoc(driver, 6, reinterpret_cast<const unsigned char*>("one"), 3, 0, 0), 0);
        // With folding this add finds "Driver" already present, yet it still returns 0 and leaves
        // "one" in place. The return value alone therefore does not tell an insertion from a
        // duplicate; the count does.
        EXPECT_EQ(d.addAssoc(upper, 6, reinterpret_cast<const unsigned char*>("two"), 3, 0, 0), 0);
        EXPECT_EQ(d.getCount(), ci ? 1u : 2u);
        auto* v = static_cast<KoSubString*>(d.getPtrForKey(upper, 6));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(keyOf(v), ci ? "one" : "two");
    }
}

TEST(KoDictionaryText, PresentKeyKeepsTheFirstDataAndCallerKeepsItsObjects)
{
    KoDictionary d;
    d.initialize(4);
    auto* k1 = new KoSubString(reinterpret_cast<const unsigned char*>("Port"), 4);
    auto* p1 = new Payload(1);
    // Flags 1, 1 hand both heap objects to the association, so the test must not delete them.
    ASSERT_EQ(d.addAssoc(k1, p1, 1, 1), 0);
    KoSubString k2(reinterpret_cast<const unsigned char*>("Port"), 4);
    Payload p2(2);
    // This key is present, so the new association is discarded. Its flags are 0, 0 because k2 and
    // p2 live on the stack; deleting them would be an error, and both are used again below.
    EXPECT_EQ(d.addAssoc(&k2, &p2, 0, 0), 0);
    EXPECT_EQ(d.getCount(), 1u);
    EXPECT_EQ(valueOf(d.getPtrForKey(&k2)), 1);
    int before = Payload::live;
    d.deleteKeyAndData();
    EXPECT_EQ(Payload::live, before - 1);  // p1 went with its association
    EXPECT_EQ(d.getCount(), 0u);
    EXPECT_EQ(d.getPtrForKey(&k2), nullptr);
}

TEST(KoDictionaryText, KeysEqualInTheirFirstFiveBytesShareAHashAndStayApart)
{
    KoDictionary d;
    d.initialize(8);
    const char* keys[] = {"Server", "ServerName", "Servers", "ServeR", "Serve"};
    // The data is the key text cut to 1 + i bytes, so the length of a value identifies its entry:
    // "Server" holds 1 byte, "Servers" holds 3.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(d.addAssoc(reinterpret_cast<const unsigned char*>(keys[i]), std::strlen(keys[i]),
                             reinterpret_cast<const unsigned char*>(keys[i]), 1 + i, 0, 0),
                  0);
    // "Server" and "ServerName" agree in "Serve" and hash alike, so only the full comparison of
    // length and bytes can tell them apart during probing.
    KoSubString a(reinterpret_cast<const unsigned char*>(keys[0]), 6);
    KoSubString b(reinterpret_cast<const unsigned char*>(keys[1]), 10);
    EXPECT_EQ(a.hash(), b.hash());
    for (int i = 0; i < 5; ++i) {
        auto* v = static_cast<KoSubString*>(
            d.getPtrForKey(reinterpret_cast<const unsigned char*>(keys[i]), std::strlen(keys[i])));
        ASSERT_NE(v, nullptr) << keys[i];
        EXPECT_EQ(v->length, static_cast<KoSize>(1 + i)) << keys[i];
    }
}

// Thousands of random keys against a reference map: what is added, what is
// refused as present, and that a walk over the slots meets every key once.
TEST(KoDictionaryText, RandomKeysMatchAReferenceMap)
{
    for (bool ci : {false, true}) {
        std::mt19937 rng(ci ? 11 : 12);
        KoDictionary d;
        d.setIgnoreCase(ci);
        ASSERT_EQ(d.initialize(16), 0);
        std::map<std::string, std::string> ref;  // folded key -> first value
        for (int i = 0; i < 4000; ++i) {
            std::string k = randomKey8(rng);
            std::string v = "v" + std::to_string(i);
            std::string folded = ci ? upper8(k) : k;
            // Both texts are handed over with flags 1, 1. For a duplicate the refused association
            // has to release them, since the test keeps no pointer.
            ASSERT_EQ(d.addAssoc(ramText(k), k.size(), ramText(v), v.size(), 1, 1), 0);
            // emplace leaves an existing entry alone, the same first-value-wins rule that the
            // dictionary follows.
            ref.emplace(folded, v);
            ASSERT_EQ(d.getCount(), ref.size());
        }
        EXPECT_LE(d.getCount(), d.getCapacity());
        for (const auto& [k, v] : ref) {
            std::string probe = k;  // with case folding, any case variant
            // The reference keys are all upper case here, so randomly lowering letters gives
            // variants that were perhaps never added but must still be found.
            if (ci) {
                for (char& c : probe)
                    if (c >= 'A' && c <= 'Z' && (rng() & 1))
                        c = static_cast<char>(c - 'A' + 'a');
            }
            auto* got = static_cast<KoSubString*>(
                d.getPtrForKey(reinterpret_cast<const unsigned char*>(probe.data()), probe.size()));
            ASSERT_NE(got, nullptr) << probe;
            EXPECT_EQ(keyOf(got), v) << probe;
        }
        for (int i = 0; i < 500; ++i) {
            std::string k = randomKey8(rng) + "#";  // '#' is never in a stored key
            EXPECT_EQ(d.getPtrForKey(reinterpret_cast<const unsigned char*>(k.data()), k.size()), nullptr);
        }
        // Empty slots come back as null and are skipped. A failed insert means that one key sits
        // in two slots, and a total that is too small means that a key was lost.
        std::set<std::string> walked;
        for (KoSize i = 0; i < d.getTableSize(); ++i) {
            KoAssociation* a = d.getAssocAt(i);
            if (a) {
                std::string k = keyOf(a->getSubKey());
                EXPECT_TRUE(walked.insert(ci ? upper8(k) : k).second);
            }
        }
        EXPECT_EQ(walked.size(), ref.size());
    }
}

TEST(KoDictionaryWide, RandomKeysMatchAReferenceMap)
{
    for (bool ci : {false, true}) {
        std::mt19937 rng(ci ? 21 : 22);
        KoDictionaryW d;
        d.setIgnoreCase(ci);
        ASSERT_EQ(d.initialize(10), 0);
        std::map<WStr, int> ref;
        for (int i = 0; i < 3000; ++i) {
            WStr k = randomKey16(rng);
            WStr folded = ci ? upper16(k) : k;
            KoWChar* text = ramTextW(k);
            // The key object only views the text. An add without flags passes the key and data
            // objects to the dictionary, but the text stays with the test.
            auto* key = new KoSubStringW(text, k.size());
            bool fresh = ref.emplace(folded, i).second;
            int live = Payload::live;
            ASSERT_EQ(d.addAssoc(key, new Payload(i)), 0);
            // A present key keeps its first data; the dictionary disposed of
            // the new key and data (the key text is the test's to free).
            EXPECT_EQ(Payload::live, fresh ? live + 1 : live);
            // The discarded key was the sole user of this text. It is freed after the add, because
            // the add still has to read it.
            if (!fresh)
                ramFreeC(text);
            ASSERT_EQ(d.getCount(), ref.size());
        }
        for (const auto& [k, v] : ref) {
            KoSubStringW key(k.data(), k.size());
            EXPECT_EQ(valueOf(d.getPtrForKey(&key)), v);
            // Lowering is not the inverse of raising: 0xB5 is stored in the map as 0x39C, which
            // lowers to 0x3BC. That still has to match, because it folds to 0x39C again.
            if (ci) {
                WStr lower = k;
                for (KoWChar& c : lower)
                    c = static_cast<KoWChar>(u_tolower(c));
                EXPECT_EQ(valueOf(d.getPtrForKey(lower.data(), lower.size())), v);
            }
        }
        // The text pointers are collected while the key objects exist, and freed after
        // deleteKeyAndData, when no key views them any more.
        std::set<WStr> walked;
        std::vector<KoWChar*> texts;
        for (KoSize i = 0; i < d.getTableSize(); ++i) {
            KoAssociation* a = d.getAssocAt(i);
            if (a) {
                walked.insert(ci ? upper16(keyOfW(a->getSubKeyW())) : keyOfW(a->getSubKeyW()));
                texts.push_back(a->getSubKeyW()->data);
            }
        }
        EXPECT_EQ(walked.size(), ref.size());
        d.deleteKeyAndData();
        for (KoWChar* t : texts)
            ramFreeC(t);
        EXPECT_EQ(Payload::live, 0);
    }
}

TEST(KoDictionaryWide, SelfContainedAssociationsViewTheirTexts)
{
    KoDictionaryW d;
    d.setIgnoreCase(true);
    d.initialize(4);
    const WStr key = {'H', 'o', 's', 't'};
    const WStr val = {'d', 'b', '1'};
    ASSERT_EQ(d.addAssoc(ramTextW(key), key.size(), ramTextW(val), val.size(), 1, 1), 0);
    // Present: the new association frees the texts it was told to own.
    const WStr upperKey = {'H', 'O', 'S', 'T'};
    // The data length is 1 here, so a wrong replacement would read back as "d" instead of "db1".
    ASSERT_EQ(d.addAssoc(ramTextW(upperKey), 4, ramTextW(val), 1, 1, 1), 0);
    auto* v = static_cast<KoSubStringW*>(d.getPtrForKey(upperKey.data(), 4));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(keyOfW(v), val);
}

TEST(KoDictionaryInt, IntegerKeysMatchAReferenceMap)
{
    std::mt19937_64 rng(3);
    KoDictionary ints;
    KoDictionaryW ptrs;
    // Starting with room for a single entry makes both tables grow many times on the way to their
    // final size.
    ints.initialize(1);
    ptrs.initialize(1);
    std::map<KoSize, KoSize> ref;
    for (int i = 0; i < 3000; ++i) {
        // Keys lie in 0 to 1999, or in the same range raised by 2^40. Keys 7 and 2^40 + 7 agree in
        // their low 32 bits and must stay separate entries.
        KoSize k = rng() % 2000 + (rng() % 4 == 0 ? (KoSize(1) << 40) : 0);
        ASSERT_EQ(ints.addAssoc(k, KoSize(i)), 0);
        ASSERT_EQ(ptrs.addAssoc(k, new Payload(i)), 0);
        ref.emplace(k, i);
    }
    EXPECT_EQ(ints.getCount(), ref.size());
    EXPECT_EQ(ptrs.getCount(), ref.size());
    for (const auto& [k, v] : ref) {
        EXPECT_EQ(ints.getIntForKey(k), v);
        EXPECT_EQ(valueOf(ptrs.getPtrForKey(k)), static_cast<int>(v));
    }
    // One Payload was made per draw, so the ones refused for duplicate keys must already be
    // destroyed.
    EXPECT_EQ(Payload::live, static_cast<int>(ref.size()));
    // 5000 lies outside both key ranges, so it cannot have been drawn.
    EXPECT_FALSE(ints.doesExist(KoSize(5000)));
    ptrs.deleteKeyAndData();
    EXPECT_EQ(Payload::live, 0);
}

// Every allocation of an add can fail: the add reports 1 and the dictionary
// keeps exactly what it had, with no association left behind in a slot.
TEST(KoDictionaryMemory, FailedAddsLeaveTheDictionaryAsItWas)
{
    for (unsigned long failAt = 1; failAt <= 3; ++failAt) {
        KoDictionary d;
        d.initialize(20);
        for (KoSize k = 0; k < 20; ++k)
            ASSERT_EQ(d.addAssoc(k, new Payload(static_cast<int>(k))), 0);
        // The 21st add makes the table grow: the association, then the
        // temporary array and the new slot array are allocated.
        auto* data = new Payload(100);
        ramFailAllocationAfter(failAt);
        int rc = d.addAssoc(KoSize(100), data);
        // Zero disarms the countdown, so the checks and the next add run with normal allocation.
        ramFailAllocationAfter(0);
        EXPECT_EQ(rc, 1) << failAt;
        EXPECT_EQ(d.getCount(), 20u);
        EXPECT_EQ(d.getTableSize(), 27u);
        EXPECT_FALSE(d.doesExist(KoSize(100)));
        EXPECT_EQ(Payload::live, 20);  // the refused data was destroyed
        for (KoSize k = 0; k < 20; ++k)
            EXPECT_EQ(valueOf(d.getPtrForKey(k)), static_cast<int>(k));
        // This add needs the same growth again and succeeds, which shows that the failed attempt
        // left a table that can still grow.
        ASSERT_EQ(d.addAssoc(KoSize(101), new Payload(101)), 0);
        EXPECT_EQ(valueOf(d.getPtrForKey(KoSize(101))), 101);
        d.deleteKeyAndData();
        EXPECT_EQ(Payload::live, 0) << failAt;
    }
}

TEST(KoDictionaryMemory, FailedTextAddReleasesOwnedTexts)
{
    KoDictionary d;
    d.initialize(4);
    // Both texts are made before the countdown starts, so the first allocation inside the add is
    // the one that fails.
    unsigned char* k = ramText("Key");
    unsigned char* v = ramText("Value");
    ramFailAllocationAfter(1);
    EXPECT_EQ(d.addAssoc(k, 3, v, 5, 1, 1), 1);  // leak checking proves the release
    ramFailAllocationAfter(0);
    EXPECT_EQ(d.getCount(), 0u);
}

// ---- sequential dictionaries ----

TEST(KoSeqDictionaryText, KeepsInsertionOrderAndFindsTheFirstDuplicate)
{
    KoSeqDictionary d;
    const char* keys[] = {"DSN", "UID", "dsn", "PWD", "DSN"};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(d.addAssoc(new KoSubString(reinterpret_cast<const unsigned char*>(keys[i]), 3), new Payload(i)),
                  0);
    ASSERT_EQ(d.getCount(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(keyOf(d.getSubKeyAtIndex(i)), keys[i]);
    KoSubString dsn(reinterpret_cast<const unsigned char*>("dsn"), 3);
    EXPECT_EQ(d.getIndexForKey(dsn), 2u);
    // Folding can be switched on after the adds, since an ordered dictionary compares on lookup:
    // "dsn" matched index 2 exactly and now matches "DSN" at index 0.
    d.setIgnoreCase(true);
    EXPECT_EQ(d.getIndexForKey(dsn), 0u);
    EXPECT_EQ(valueOf(d.getPtrForKey(dsn)), 0);
    KoSubString absent(reinterpret_cast<const unsigned char*>("Port"), 4);
    // An absent key gives the count as its index, one past the last valid position.
    EXPECT_EQ(d.getIndexForKey(absent), d.getCount());
    EXPECT_EQ(d.getPtrForKey(absent), nullptr);
    EXPECT_FALSE(d.doesExist(absent));

    ASSERT_EQ(d.changeData(dsn, new Payload(50)), 0);  // the old data is destroyed
    EXPECT_EQ(Payload::live, 5);
    EXPECT_EQ(valueOf(d.getPtrDataAtIndex(0)), 50);
    auto* orphan = new Payload(60);
    // When changeData finds no key it returns 1 and the data stays with the caller, who deletes
    // it. A failed addAssoc on the hashed dictionary destroys the data instead.
    EXPECT_EQ(d.changeData(absent, orphan), 1);
    delete orphan;

    d.deleteKeyAndDataAtIndex(0);
    ASSERT_EQ(d.getCount(), 4u);
    EXPECT_EQ(keyOf(d.getSubKeyAtIndex(0)), "UID");
    EXPECT_EQ(keyOf(d.getSubKeyAtIndex(1)), "dsn");
    // With index 0 gone the first match is the old "dsn" entry, now at index 1 and still holding
    // 2.
    EXPECT_EQ(valueOf(d.getPtrForKey(dsn)), 2);
    d.deleteKeyAndData();
    EXPECT_EQ(d.getCount(), 0u);
    EXPECT_EQ(Payload::live, 0);
}

TEST(KoSeqDictionaryText, DeletingTheFirstOfThreeKeepsTheOrder)
{
    KoSeqDictionary d;
    for (KoSize k : {10, 20, 30})
        d.addAssoc(k, k * 2);
    // Removing the head has to shift the remaining entries down, so 20 and 30 move to indexes 0
    // and 1 with their data.
    d.deleteKeyAndDataAtIndex(0);
    ASSERT_EQ(d.getCount(), 2u);
    EXPECT_EQ(d.getIntKeyAtIndex(0), 20u);
    EXPECT_EQ(d.getIntKeyAtIndex(1), 30u);
    EXPECT_EQ(d.getIntForKey(30), 60u);
    EXPECT_EQ(d.changeData(KoSize(30), KoSize(7)), 0);
    EXPECT_EQ(d.getIntDataAtIndex(1), 7u);
    EXPECT_EQ(d.getIntForKey(10), 0u);
    EXPECT_EQ(d.changeData(KoSize(10), KoSize(7)), 1);
}

// Random appends, replacements and removals against a reference list.
TEST(KoSeqDictionaryWide, RandomEditsMatchAReferenceList)
{
    for (bool ci : {false, true}) {
        std::mt19937 rng(ci ? 31 : 32);
        KoSeqDictionaryW d;
        d.setIgnoreCase(ci);
        std::vector<std::pair<WStr, int>> ref;
        std::vector<KoWChar*> texts;
        // Returns the size of the list when nothing matches, like getIndexForKey, so the two
        // results compare directly. It scans from the front because duplicates are kept and the
        // first one counts.
        auto find = [&](const WStr& k) {
            WStr f = ci ? upper16(k) : k;
            for (size_t i = 0; i < ref.size(); ++i)
                if ((ci ? upper16(ref[i].first) : ref[i].first) == f)
                    return i;
            return ref.size();
        };
        for (int step = 0; step < 3000; ++step) {
            WStr k = randomKey16(rng);
            int op = static_cast<int>(rng() % 4);
            KoSubStringW view(k.data(), k.size());
            if (op <= 1) {
                KoWChar* t = ramTextW(k);
                // Texts of removed entries stay in this list, as deleting an association does not
                // free a text the key only views. They are released once at the end.
                texts.push_back(t);
                ASSERT_EQ(d.addAssoc(new KoSubStringW(t, k.size()), new Payload(step)), 0);
                ref.emplace_back(k, step);
            } else if (op == 2) {
                size_t i = find(k);
                auto* data = new Payload(-step);
                int rc = d.changeData(view, data);
                EXPECT_EQ(rc, i < ref.size() ? 0 : 1);
                if (i < ref.size())
                    ref[i].second = -step;
                else
                    delete data;
            } else if (!ref.empty()) {
                size_t i = rng() % ref.size();
                d.deleteKeyAndDataAtIndex(i);
                ref.erase(ref.begin() + static_cast<long>(i));
            }
            ASSERT_EQ(d.getCount(), ref.size());
            EXPECT_EQ(d.getIndexForKey(view), find(k));
        }
        for (size_t i = 0; i < ref.size(); ++i) {
            EXPECT_EQ(keyOfW(d.getSubKeyAtIndex(i)), ref[i].first);
            EXPECT_EQ(valueOf(d.getPtrDataAtIndex(i)), ref[i].second);
        }
        d.deleteKeyAndData();
        for (KoWChar* t : texts)
            ramFreeC(t);
    }
}
