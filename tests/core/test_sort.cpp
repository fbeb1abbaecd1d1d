/*
 * Checks the record sorter on buffers owned by the caller and on records it collects itself. A
 * sorter is given a record length, then keys in order of importance, then its data through setBuf
 * or addRecord; after that it is sorted explicitly or by the first read. Keys compare as unsigned
 * bytes, so numeric keys are stored high byte first. The parameterized test holds it against
 * std::stable_sort, which makes keeping the arrival order of equal keys part of the contract.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "platform/kosort.h"
#include "test_error_scope.h"

namespace {

// 8-byte records: key in bytes 0..1 (big-endian so byte order is value
// order), arrival index in bytes 4..7 (not a key).
struct Rec {
    unsigned char key[2];
    // Fills the space in front of the 4-byte arrival number by name, so that make can zero it.
    unsigned char pad[2];
    std::uint32_t arrival;
};
// The sorter handles records as raw bytes of this length, so any change to the layout would shift
// the key offsets used below.
static_assert(sizeof(Rec) == 8, "record layout");

// The high byte goes first: 1234 is 0x04D2 and is stored as 04 D2. Keys have to fit in 16 bits,
// since higher bits are lost.
Rec make(unsigned key, std::uint32_t arrival)
{
    Rec r{};
    r.key[0] = static_cast<unsigned char>(key >> 8);
    r.key[1] = static_cast<unsigned char>(key);
    r.arrival = arrival;
    return r;
}

unsigned keyOf(const Rec& r) { return (r.key[0] << 8) | r.key[1]; }

// Builds the key sequence for one shape. With n = 5, "reversed" gives 2 2 1 1 0 and the organ pipe
// gives 0 1 3 2 1. The largest key over the sizes used is 10000, which fits the two key bytes.
std::vector<unsigned> keys(const char* shape, size_t n)
{
    std::vector<unsigned> k(n);
    // Seeding from n gives the same keys on each run, so a failing case can be repeated.
    std::mt19937 gen(static_cast<unsigned>(n) * 31u + 7u);
    for (size_t i = 0; i < n; ++i) {
        const std::string s(shape);
        if (s == "random")
            k[i] = gen() % 50;  // many equal keys: arrival order matters
        else if (s == "sorted")
            k[i] = static_cast<unsigned>(i / 3);
        else if (s == "reversed")
            k[i] = static_cast<unsigned>((n - i) / 2);
        else if (s == "equal")
            k[i] = 9;
        else  // organ pipe
            k[i] = static_cast<unsigned>(i < n / 2 ? i : n - i);
    }
    return k;
}

} // namespace

struct SortCase {
    const char* shape;
    size_t n;
    bool descending;
};

class SorterAgainstStableSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(SorterAgainstStableSort, SameOrder)
{
    const SortCase c = GetParam();
    const std::vector<unsigned> k = keys(c.shape, c.n);
    std::vector<Rec> recs;
    for (size_t i = 0; i < c.n; ++i)
        recs.push_back(make(k[i], static_cast<std::uint32_t>(i)));
    std::vector<Rec> expected = recs;
    std::stable_sort(expected.begin(), expected.end(), [&](const Rec& a, const Rec& b) {
        // Descending swaps the comparison rather than reversing the result, so equal keys stay in
        // arrival order in both directions.
        return c.descending ? keyOf(a) > keyOf(b) : keyOf(a) < keyOf(b);
    });

    KoSort sorter(sizeof(Rec));
    // The arguments are flags, byte offset and byte length.
    ASSERT_EQ(sorter.addKey(c.descending ? KoSort::KEY_DESCENDING : 0, 0, 2), 0);
    sorter.setBuf(recs.size(), recs.data());
    ASSERT_EQ(sorter.sortBuf(), 0);
    for (size_t i = 0; i < c.n; ++i) {
        ASSERT_EQ(keyOf(recs[i]), keyOf(expected[i])) << "at " << i;
        // The key check alone would accept equal keys in any order; this one demands stability.
        ASSERT_EQ(recs[i].arrival, expected[i].arrival) << "at " << i;
    }
}

static std::vector<SortCase> sortCases()
{
    std::vector<SortCase> out;
    // Five shapes, twelve sizes and two directions give 120 cases, with empty and one-record
    // buffers among them.
    for (const char* shape : {"random", "sorted", "reversed", "equal", "pipe"})
        for (size_t n : {0, 1, 2, 3, 4, 5, 20, 21, 151, 152, 1000, 20000})
            for (bool desc : {false, true})
                out.push_back({shape, n, desc});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, SorterAgainstStableSort, ::testing::ValuesIn(sortCases()),
                         [](const ::testing::TestParamInfo<SortCase>& p) {
                             return std::string(p.param.shape) + "_" + std::to_string(p.param.n) +
                                    (p.param.descending ? "_desc" : "_asc");
                         });

TEST(Sorter, SecondKeyDecidesAndDescendingAppliesToItsKeyOnly)
{
    // byte 0 ascending, byte 1 descending
    std::vector<unsigned char> data = {2, 1, 1, 1, 2, 9, 1, 5, 0, 0};
    // The records are (2,1), (1,1), (2,9), (1,5) and (0,0). The first byte orders the groups, and
    // within a group the larger second byte comes first, so (1,5) precedes (1,1).
    KoSort sorter(2);
    sorter.addKey(0, 0, 1);
    sorter.addKey(KoSort::KEY_DESCENDING, 1, 1);
    sorter.setBuf(5, data.data());
    ASSERT_EQ(sorter.sortBuf(), 0);
    EXPECT_EQ(data, (std::vector<unsigned char>{0, 0, 1, 5, 1, 1, 2, 9, 2, 1}));
}

TEST(Sorter, KeyLimitAndRecordsPerBuffer)
{
    {
        ErrorListScope scope;
        KoSort sorter(4);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(sorter.addKey(0, 0, 1), 0);
        // The key past the limit of 64 is refused with an error, and the keys already added stay.
        EXPECT_EQ(sorter.addKey(0, 0, 1), 1);
        EXPECT_EQ(sorter.getKeyCount(), 64u);
        EXPECT_EQ(scope.lastNumber(), KO_MSG_SORT_TOO_MANY_KEYS);
    }

    EXPECT_EQ(KoSort(1).getRecordsPerBuffer(), 65536u);
    KoSort s2(4);
    // Changing the length afterwards gives 65535 records, one fewer than a sorter constructed with
    // length 1.
    s2.setRecordLength(1);
    EXPECT_EQ(s2.getRecordsPerBuffer(), 65535u);
}

TEST(Sorter, SortBufRunsOnceAndReSortSortsAgain)
{
    unsigned char data[] = {3, 1, 2};
    KoSort sorter(1);
    sorter.addKey(0, 0, 1);
    sorter.setBuf(3, data);
    sorter.sortBuf();
    data[0] = 9;  // disturb: a second sortBuf must not touch it
    sorter.sortBuf();
    EXPECT_EQ(data[0], 9);
    // The buffer now holds 9, 2, 3. Only reSort looks at it again and moves the 9 to the end.
    sorter.reSort();
    EXPECT_EQ(data[2], 9);
}

TEST(Sorter, AddedRecordsAcrossBuffersReadBackInOrderAndByKey)
{
    KoSort sorter(sizeof(Rec));
    sorter.addKey(0, 0, 2);
    const size_t n = 20000;  // spans three 64 KB buffers
    for (size_t i = 0; i < n; ++i) {
        // 7919 and 5000 share no factor, so every 5000 records use each key from 0 to 4999 once.
        // All 20000 give each key four times, which is why 1234 is found below and 6000 is not.
        Rec r = make(static_cast<unsigned>((i * 7919) % 5000), static_cast<std::uint32_t>(i));
        // r is reused in each round, so the sorter must copy the record rather than keep its
        // address.
        ASSERT_EQ(sorter.addRecord(&r), 0);
    }
    EXPECT_EQ(sorter.getTotalRecords(), n);
    unsigned prev = 0;
    size_t seen = 0;
    // No sort was requested before this point; the first read has to bring the records of all
    // buffers into order.
    for (void* p = sorter.getFirstRecord(); p != nullptr; p = sorter.getNextRecord(), ++seen) {
        ASSERT_LT(seen, n) << "the sorter gives more records than it was given";
        const unsigned k = keyOf(*static_cast<Rec*>(p));
        ASSERT_LE(prev, k);
        prev = k;
    }
    EXPECT_EQ(seen, n);
    // Only the key bytes of the probe count; its arrival number plays no part in the search.
    Rec probe = make(1234, 0);
    auto* found = static_cast<Rec*>(sorter.getFirstRecordWithKey(&probe));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(keyOf(*found), 1234u);
    Rec missing = make(6000, 0);
    EXPECT_EQ(sorter.getFirstRecordWithKey(&missing), nullptr);
}

TEST(Sorter, ResortRangeByLaterKey)
{
    // In order by the first key; the stretch of 2s is re-sorted by the second.
    unsigned char data[] = {1, 9, 2, 3, 2, 1, 2, 2, 3, 0};
    KoSort sorter(2);
    sorter.addKey(0, 0, 1);
    sorter.addKey(0, 1, 1);
    sorter.setBuf(5, data);
    // Both ends are record indices and belong to the range, so 0 to 4 covers all five records.
    sorter.rangeStart = 0;
    sorter.rangeEnd = 4;
    // Records move only within a run of equal first keys: (2,3), (2,1), (2,2) become (2,1), (2,2),
    // (2,3). (1,9) stays in front although its second byte is the largest.
    ASSERT_EQ(sorter.resortRange(1, 0), 0);
    EXPECT_EQ(std::vector<unsigned char>(data, data + 10),
              (std::vector<unsigned char>{1, 9, 2, 1, 2, 2, 2, 3, 3, 0}));
    EXPECT_EQ(sorter.startKey, 0u);
    auto* r = static_cast<unsigned char*>(sorter.getFirstRecordInRange());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[1], 9);
    // Starts at 1 because the first record has already been fetched above.
    KoSize n = 1;
    while (sorter.getNextRecordInRange() != nullptr) {
        ASSERT_LT(n, 5u) << "the range gives more records than the buffer holds";
        ++n;
    }
    EXPECT_EQ(n, 5u);
}

TEST(Sorter, SortedWithCompareCountsEqualLeadingKeys)
{
    unsigned char data[] = {1, 1, 1, 2, 2, 2};
    KoSort sorter(2);
    sorter.addKey(0, 0, 1);
    sorter.addKey(0, 1, 1);
    sorter.setBuf(3, data);
    KoSize equal = 99;
    // The count says how many leading keys equal those of the record before. The first record has
    // none before it and reports both keys. (1,2) after (1,1) gives 1, and (2,2) after (1,2) gives
    // 0, because the match in the second key does not count once the first differs.
    ASSERT_NE(sorter.getSortedWithCompare(&equal), nullptr);
    EXPECT_EQ(equal, 2u);
    sorter.getSortedWithCompare(&equal);
    EXPECT_EQ(equal, 1u);
    sorter.getSortedWithCompare(&equal);
    EXPECT_EQ(equal, 0u);
    EXPECT_EQ(sorter.getSortedWithCompare(&equal), nullptr);
}
