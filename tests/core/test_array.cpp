/*
 * Exercises the core containers and key helpers through their public calls: plain, typed and
 * sorted arrays, key and data associations, and byte-boundary arithmetic. Item is the element of
 * the object tests: its key alone decides order, its tag tells equal keys apart, and an optional
 * counter records destructions. tags() flattens an array so that a test compares the whole order
 * at once. Arrays told to own their elements are filled from the heap, the others with locals on
 * the stack; mixing the two would free a stack object or leak.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/koarray.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "test_error_scope.h"

namespace {

struct Item : KoObject {
    Item(int k, int t, int* dead = nullptr) : key(k), tag(t), deaths(dead) {}
    ~Item() override
    {
        // Tests that look only at order pass no counter, so null must be accepted here.
        if (deaths)
            ++*deaths;
    }
    short compare(const KoObject* o) const override
    {
        // The cast is unchecked, so an Item may only be compared with another Item.
        const int other = static_cast<const Item*>(o)->key;
        // Three-way on purpose: a difference of keys could overflow, or be cut to short so that
        // keys 65536 apart compare equal.
        return static_cast<short>(key < other ? -1 : (key > other ? 1 : 0));
    }
    int key;
    int tag;
    int* deaths;
};

// Reads the slots in index order; the array must hold nothing but Items.
std::vector<int> tags(const KoArray& a)
{
    std::vector<int> out;
    for (KoSize i = 0; i < a.getCount(); ++i)
        out.push_back(static_cast<Item*>(a[i])->tag);
    return out;
}

} // namespace

TEST(Array, GrowthKeepsSlots)
{
    KoArray a;
    a.setOwnsElements(true);
    // Sixteen appends fill the capacity exactly, so the insertion that follows has to grow the
    // array and shift slots 3 to 15 in one step.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(a.append(new Item(i, i)), 0);
    EXPECT_EQ(a.getCapacity(), 16u);
    ASSERT_EQ(a.addAtIndex(new Item(99, 99), 3), 0);
    EXPECT_EQ(a.getCapacity(), 32u);
    EXPECT_EQ(tags(a)[3], 99);
    EXPECT_EQ(tags(a)[16], 15);
    // Taken before the removal, because afterwards slot 3 holds the next element.
    KoObject* taken = a[3];
    a.removeAtIndex(3);  // not destroyed: the test owns it now
    delete taken;
    EXPECT_EQ(a.getCount(), 16u);

    KoArray b;
    // The same call twice: the first gives one slot to an empty array, the second has to add
    // another to the one already there.
    ASSERT_EQ(b.increaseSize(0, 1, 0), 0);
    EXPECT_EQ(b.getCapacity(), 1u);
    ASSERT_EQ(b.increaseSize(0, 1, 0), 0);
    EXPECT_EQ(b.getCapacity(), 2u);
}

TEST(Array, MemoryFailureLeavesArrayUnchanged)
{
    // Must be in place before the failing append, whose out-of-memory error is looked up in this
    // scope's list.
    ErrorListScope scope;
    KoArray a;
    Item x(1, 1);
    ramFailAllocationAfter(1);
    EXPECT_EQ(a.append(&x), 1);
    EXPECT_EQ(a.getCount(), 0u);
    EXPECT_TRUE(scope.list().isOutOfMemory());
}

TEST(Array, ShrinkAndDoesExist)
{
    Item x(1, 1);
    KoArray a;
    a.append(&x);
    EXPECT_TRUE(a.doesExist(&x));
    ASSERT_EQ(a.shrink(0), 0);
    EXPECT_FALSE(a.doesExist(&x));
    EXPECT_EQ(a.getItems(), nullptr);
}

TEST(Array, TypedVariantsHoldFullWidthValues)
{
    // The extreme values would change if they passed through a narrower or differently signed type
    // on the way.
    KoArrayKOSIZE_T u;
    u.add(UINT64_MAX);
    KoArrayKOSSIZE_T s;
    s.add(INT64_MIN);
    KoArrayS32 s32;
    s32.add(-5);
    EXPECT_EQ(u.getAt(0), UINT64_MAX);
    EXPECT_EQ(s.getAt(0), INT64_MIN);
    EXPECT_EQ(s32.getAt(0), -5);
    KoArrayPVoid p;
    p.setOwnsElements(true);
    p.add(ramAlloc(10));  // freed by the array
    EXPECT_EQ(p.getCount(), 1u);
}

TEST(SortedArray, EqualObjectsKeepInsertionOrder)
{
    KoSortedArray a;
    a.setOwnsElements(true);
    for (auto [k, t] : std::vector<std::pair<int, int>>{{5, 1}, {2, 2}, {5, 3}, {9, 4}, {5, 5}, {1, 6}})
        ASSERT_EQ(a.add(new Item(k, t)), 0);
    // Keys in order are 1, 2, 5, 5, 5, 9; the three fives keep their arrival order, tags 1, 3, 5.
    EXPECT_EQ(tags(a), (std::vector<int>{6, 2, 1, 3, 5, 4}));
    Item probe(5, 0);
    KoSize pos = 0;
    EXPECT_TRUE(a.findIndexOf(&probe, pos));
    // The fives stand at 2 to 4, so the last of them is 4.
    EXPECT_EQ(a.findIndexOfLastKey(&probe, pos), 4u);
    Item absent(3, 0);
    EXPECT_FALSE(a.findIndexOf(&absent, pos));
    // A miss still sets pos, to where the key would go: 3 belongs after the 2 at index 1.
    EXPECT_EQ(pos, 2u);
    Item low(0, 0);
    EXPECT_FALSE(a.findIndexOf(&low, pos));
    EXPECT_EQ(pos, 0u);
    Item high(10, 0);
    EXPECT_FALSE(a.findIndexOf(&high, pos));
    EXPECT_EQ(pos, 6u);
    EXPECT_TRUE(a.seqFindIndexOf(&probe, pos));
    EXPECT_EQ(pos, 2u);
}

TEST(SortedArray, DeferredAddThenStableResort)
{
    KoSortedArray a;
    a.setOwnsElements(true);
    a.setSortFlags(KoSortedArray::DEFER_SORT);
    for (auto [k, t] : std::vector<std::pair<int, int>>{{3, 1}, {1, 2}, {3, 3}, {2, 4}, {1, 5}})
        a.add(new Item(k, t));
    EXPECT_EQ(tags(a), (std::vector<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(a.realResort(), 0);
    // Keys 1, 1, 2, 3, 3: each equal pair stays in the order it was added.
    EXPECT_EQ(tags(a), (std::vector<int>{2, 5, 4, 1, 3}));
}

// Enough elements for the merging stages of the sort, keys out of order and repeated.
TEST(SortedArray, LargeDeferredResortIsStable)
{
    KoSortedArray a;
    a.setOwnsElements(true);
    a.setSortFlags(KoSortedArray::DEFER_SORT);
    const int n = 1000;
    // 7919 leaves 2 when divided by 13, so the keys run 0, 2, 4 and so on, and each occurs 76 or
    // 77 times.
    for (int i = 0; i < n; ++i)
        a.add(new Item((i * 7919) % 13, i));
    ASSERT_EQ(a.realResort(), 0);
    ASSERT_EQ(a.getCount(), static_cast<KoSize>(n));
    // Built without the array's sort: keys ascending, and within a key the indexes ascending,
    // which is what stability demands.
    std::vector<int> expected;
    for (int key = 0; key < 13; ++key)
        for (int i = 0; i < n; ++i)
            if ((i * 7919) % 13 == key)
                expected.push_back(i);
    EXPECT_EQ(tags(a), expected);
}

TEST(SortedArray, DeleteDuplicatesDestroysTheRest)
{
    // Declared before the array, so it still exists when the array destroys the three Items left.
    int deaths = 0;
    KoSortedArray a;
    a.setOwnsElements(true);
    for (int k : {1, 1, 2, 2, 2, 3})
        a.add(new Item(k, k, &deaths));
    a.deleteDuplicates();
    EXPECT_EQ(a.getCount(), 3u);
    EXPECT_EQ(deaths, 3);

    // This array owns nothing: removeDuplicates has to drop y without deleting it, since y is on
    // the stack.
    KoSortedArray b;
    Item x(1, 1), y(1, 2);
    b.add(&x);
    b.add(&y);
    b.removeDuplicates();
    EXPECT_EQ(b.getCount(), 1u);
}

TEST(SortedArray, UnsignedValues)
{
    KoSortedArrayKOSIZE_T a;
    for (KoSize v : std::vector<KoSize>{5, 1, UINT64_MAX, 5, 0})
        a.add(v);
    std::vector<KoSize> got;
    for (KoSize i = 0; i < a.getCount(); ++i)
        got.push_back(a.getAt(i));
    // A signed comparison would take UINT64_MAX for -1 and put it first.
    EXPECT_EQ(got, (std::vector<KoSize>{0, 1, 5, 5, UINT64_MAX}));
    KoSize pos;
    EXPECT_TRUE(a.findIndexOf(5, pos));
    EXPECT_EQ(a.findIndexOfLastKey(5, pos), 3u);
}

TEST(Association, KeysOwnershipAndEquality)
{
    int deaths = 0;
    auto* key = new KoSubString(reinterpret_cast<const unsigned char*>("Driver"));
    KoSubPtrKey assoc(key, new Item(1, 1, &deaths), 1, 1);
    KoSubString same(reinterpret_cast<const unsigned char*>("Driver"));
    KoSubString upper(reinterpret_cast<const unsigned char*>("DRIVER"));
    EXPECT_TRUE(assoc.isEqual(&same));
    EXPECT_FALSE(assoc.isEqual(&upper));
    EXPECT_TRUE(assoc.isEqualCi(&upper));
    EXPECT_EQ(assoc.hash(), same.hash());
    assoc.changeData(new Item(2, 2, &deaths), 1);
    // Replacing the data destroys the old Item; the second one dies with deleteKeyAndData.
    EXPECT_EQ(deaths, 1);
    assoc.deleteKeyAndData();
    EXPECT_EQ(deaths, 2);

    KoIntIntKey a(7, 70), b(7, 1), c(8, 70);
    // The integer data plays no part in equality: 7 with 70 equals 7 with 1.
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_FALSE(a.isEqual(&c));
    EXPECT_EQ(a.hash(), 7u);
    a.changeData(71);
    EXPECT_EQ(a.getIntData(), 71u);

    // From ramAlloc because the key object releases both texts; they have no terminating zero,
    // hence the explicit lengths.
    auto* k = static_cast<unsigned char*>(ramAlloc(3));
    auto* v = static_cast<unsigned char*>(ramAlloc(3));
    std::memcpy(k, "UID", 3);
    std::memcpy(v, "bob", 3);
    auto* pc = new KoPCU8PtrKey(k, 3, v, 3, 1, 1);
    KoSubString uid(reinterpret_cast<const unsigned char*>("uid"));
    EXPECT_TRUE(pc->isEqualCi(&uid));
    EXPECT_EQ(static_cast<KoSubString*>(pc->getPtrData())->length, 3u);
    delete pc;  // frees both texts (leak check)
}

TEST(Alignment, BoundariesAndRounding)
{
    // 1 and 8192 are powers of two but out of the accepted range; 12 is no power of two.
    EXPECT_FALSE(verifyByteBoundary(1));
    EXPECT_FALSE(verifyByteBoundary(8192));
    EXPECT_FALSE(verifyByteBoundary(12));
    EXPECT_TRUE(verifyByteBoundary(64));
    EXPECT_EQ(alignOnByteBoundary(static_cast<KoSize>(13), 8), 16u);
    EXPECT_EQ(alignOnByteBoundary(static_cast<KoSize>(16), 8), 16u);
    EXPECT_EQ(alignOnByteBoundary(static_cast<unsigned short>(1), 4), 4);
}
