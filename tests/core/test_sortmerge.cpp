// Record sorter: runs spilled to a temporary file and merged back.
//
// Spills are forced cheaply with large records and an allocation failure
// after two or three buffers (the sorter then spills its full buffers);
// one case fills all 64 buffers the ordinary way.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "platform/kosort.h"
#include "test_error_scope.h"

namespace {

// Record: key 1 in bytes 0..1 and key 2 in bytes 2..3 (big-endian), arrival
// in bytes 4..7, and the arrival again in the last 4 bytes to catch records
// that were cut or mixed.
struct Item {
    unsigned k1;
    unsigned k2;
    std::uint32_t arrival;
};

std::vector<unsigned char> encode(const Item& it, unsigned short length)
{
    std::vector<unsigned char> r(length, static_cast<unsigned char>(it.arrival * 7));
    r[0] = static_cast<unsigned char>(it.k1 >> 8);
    r[1] = static_cast<unsigned char>(it.k1);
    r[2] = static_cast<unsigned char>(it.k2 >> 8);
    r[3] = static_cast<unsigned char>(it.k2);
    std::memcpy(&r[4], &it.arrival, 4);
    std::memcpy(&r[length - 4], &it.arrival, 4);
    return r;
}

Item decode(const void* p, unsigned short length)
{
    const auto* b = static_cast<const unsigned char*>(p);
    Item it{static_cast<unsigned>((b[0] << 8) | b[1]), static_cast<unsigned>((b[2] << 8) | b[3]), 0};
    std::memcpy(&it.arrival, b + 4, 4);
    std::uint32_t tail;
    std::memcpy(&tail, b + length - 4, 4);
    EXPECT_EQ(tail, it.arrival) << "record damaged";
    for (unsigned short i = 8; i + 4 < length; i += 997)
        EXPECT_EQ(b[i], static_cast<unsigned char>(it.arrival * 7)) << "record damaged at " << i;
    return it;
}

std::vector<Item> makeItems(std::size_t n, unsigned k1Range, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i)
        items[i] = Item{static_cast<unsigned>(gen() % k1Range), static_cast<unsigned>(gen() % 5),
                        static_cast<std::uint32_t>(i)};
    return items;
}

std::vector<std::uint32_t> arrivals(const std::vector<Item>& items)
{
    std::vector<std::uint32_t> a;
    for (const Item& it : items)
        a.push_back(it.arrival);
    return a;
}

// Stable order by key 1 (descending when asked), then key 2 when used.
std::vector<Item> expectedOrder(std::vector<Item> items, bool k1Descending, int k2Mode)
{
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.k1 != b.k1)
            return k1Descending ? a.k1 > b.k1 : a.k1 < b.k1;
        if (k2Mode != 0 && a.k2 != b.k2)
            return k2Mode > 0 ? a.k2 < b.k2 : a.k2 > b.k2;
        return false;
    });
    return items;
}

class SortMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/sortmergeXXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        const char* old = std::getenv("KO_TMPDIR");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        setenv("KO_TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        ramFailAllocationAfter(0);
        if (hadOld_)
            setenv("KO_TMPDIR", old_.c_str(), 1);
        else
            unsetenv("KO_TMPDIR");
        for (const std::string& f : filesInDir())
            std::remove((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }
    std::vector<std::string> filesInDir() const
    {
        std::vector<std::string> out;
        DIR* d = opendir(dir_.c_str());
        if (d == nullptr)
            return out;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.emplace_back(e->d_name);
        closedir(d);
        return out;
    }
    // Adds the items; failAfter (when not 0) makes that buffer allocation fail.
    void fill(KoSort& sorter, const std::vector<Item>& items, unsigned short length, unsigned long failAfter)
    {
        if (failAfter != 0)
            ramFailAllocationAfter(failAfter);
        for (const Item& it : items)
            ASSERT_EQ(sorter.addRecord(encode(it, length).data()), 0) << "record " << it.arrival;
        ramFailAllocationAfter(0);
    }
    std::vector<Item> readAll(KoSort& sorter, unsigned short length)
    {
        std::vector<Item> out;
        for (void* r = sorter.getFirstRecord(); r != nullptr; r = sorter.getNextRecord()) {
            if (out.size() > sorter.getTotalRecords()) {
                ADD_FAILURE() << "the sorter gives more records than the " << sorter.getTotalRecords() << " it holds";
                break;
            }
            out.push_back(decode(r, length));
        }
        return out;
    }

    std::string dir_;
    std::string old_;
    bool hadOld_ = false;
    ErrorListScope scope_;
    KoErrorList& errors_ = scope_.list();
};

struct SpillCase {
    const char* name;
    unsigned short length;
    unsigned long failAfter;  // 0: fill all 64 buffers
    std::size_t n;
    unsigned short runs;
    bool descending;
};

class SortMergeCases : public SortMerge, public ::testing::WithParamInterface<SpillCase> {};

TEST_P(SortMergeCases, ReadsBackInStableOrderAndCleansUp)
{
    const SpillCase& c = GetParam();
    const auto items = makeItems(c.n, 40, static_cast<unsigned>(c.n));
    std::string mergeFile;
    {
        KoSort sorter(c.length);
        ASSERT_EQ(sorter.addKey(c.descending ? KoSort::KEY_DESCENDING : 0, 0, 2), 0);
        fill(sorter, items, c.length, c.failAfter);
        EXPECT_TRUE(sorter.getState() & KoSort::STATE_MERGING);
        EXPECT_EQ(sorter.getTotalRecords(), c.n);

        const auto expected = arrivals(expectedOrder(items, c.descending, 0));
        EXPECT_EQ(arrivals(readAll(sorter, c.length)), expected);
        EXPECT_EQ(sorter.getRunCount(), c.runs);
        // Reading again from the start gives the same order.
        EXPECT_EQ(arrivals(readAll(sorter, c.length)), expected);

        mergeFile = sorter.getMergeFileName();
        ASSERT_EQ(mergeFile.rfind(dir_ + "/", 0), 0u) << mergeFile;
        struct stat st {};
        ASSERT_EQ(lstat(mergeFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(static_cast<KoSize>(st.st_size), c.n * c.length);
    }
    EXPECT_TRUE(filesInDir().empty()) << mergeFile << " left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SortMergeCases,
    ::testing::Values(
        // Six runs of 4 records: more runs than memory records, one-record caches.
        SpillCase{"OneRecordCaches", 32768, 3, 23, 6, false},
        // Seven runs of 8 records: one record of cache per run.
        SpillCase{"TightCaches", 16384, 3, 50, 7, true},
        SpillCase{"ManyRuns", 4096, 4, 500, 11, false},  // 48 records per run
        SpillCase{"SmallRecords", 8, 3, 40000, 3, false},
        SpillCase{"AllBuffersFull", 32768, 0, 300, 3, false}),  // 128 records per run
    [](const ::testing::TestParamInfo<SpillCase>& p) { return std::string(p.param.name); });

TEST_F(SortMerge, FirstRecordWithKeyAcrossRuns)
{
    const unsigned short length = 4096;
    const auto items = makeItems(300, 30, 5);
    KoSort sorter(length);
    ASSERT_EQ(sorter.addKey(0, 0, 2), 0);
    fill(sorter, items, length, 4);
    ASSERT_GT(sorter.getRunCount(), 0);
    const auto sorted = expectedOrder(items, false, 0);
    for (unsigned key = 0; key <= 31; ++key) {
        const Item probe{key, 0, 0};
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), probe,
                                         [](const Item& a, const Item& b) { return a.k1 < b.k1; }) -
                        sorted.begin();
        void* r = sorter.getFirstRecordWithKey(encode(probe, length).data());
        const bool present = static_cast<std::size_t>(at) < sorted.size() && sorted[at].k1 == key;
        std::size_t next = static_cast<std::size_t>(at);
        if (present) {
            ASSERT_NE(r, nullptr) << key;
            EXPECT_EQ(decode(r, length).arrival, sorted[at].arrival) << key;
            ++next;
        } else {
            EXPECT_EQ(r, nullptr) << key;
        }
        // Reading goes on from there.
        for (int k = 0; k < 3; ++k, ++next) {
            void* n = sorter.getNextRecord();
            if (next >= sorted.size()) {
                EXPECT_EQ(n, nullptr);
                break;
            }
            ASSERT_NE(n, nullptr) << key;
            EXPECT_EQ(decode(n, length).arrival, sorted[next].arrival) << key << " step " << k;
        }
    }
}

// The same operations on a sorter that spills and on one that does not: read
// by the first key, and re-sort each stretch of equal first keys by a second
// key added after reading began.  A range runs from the record handed out
// when it was started to the one handed out when it was ended, so it also
// holds the next stretch's first record (a stretch of its own, read last).
std::vector<std::uint32_t> rangeResortScenario(KoSort& sorter, unsigned short length, bool* ok)
{
    std::vector<std::uint32_t> out;
    KoSize equal = 0;
    void* r = sorter.getSortedWithCompare(&equal);
    *ok = equal == 1;
    sorter.startResortRange();
    bool keyAdded = false;
    // A fault that hands a record twice would otherwise loop for ever.
    for (KoSize steps = 0; r != nullptr && steps <= 2 * sorter.getTotalRecords(); ++steps) {
        r = sorter.getSortedWithCompare(&equal);
        if (r != nullptr && equal > 0)
            continue;
        const std::uint32_t next = r != nullptr ? decode(r, length).arrival : 0;
        sorter.endResortRange();
        if (!keyAdded) {
            *ok = *ok && sorter.addKey(0, 2, 2) == 0;
            keyAdded = true;
        }
        *ok = *ok && sorter.resortRange(1, 0) == 0;
        std::vector<std::uint32_t> range;
        for (void* q = sorter.getFirstRecordInRange(); q != nullptr; q = sorter.getNextRecordInRange()) {
            if (range.size() > sorter.getTotalRecords()) {
                *ok = false;  // a range longer than the records held: the walk does not end
                break;
            }
            range.push_back(decode(q, length).arrival);
        }
        if (r != nullptr) {
            *ok = *ok && !range.empty() && range.back() == next;
            if (!range.empty())
                range.pop_back();
        }
        out.insert(out.end(), range.begin(), range.end());
        if (r != nullptr)
            sorter.startResortRange();
    }
    *ok = *ok && r == nullptr;
    return out;
}

TEST_F(SortMerge, RangeResortMatchesTheInMemorySorter)
{
    const unsigned short length = 4096;
    const auto items = makeItems(400, 12, 9);
    const auto expected = arrivals(expectedOrder(items, false, 1));

    KoSort spilling(length);
    ASSERT_EQ(spilling.addKey(0, 0, 2), 0);
    fill(spilling, items, length, 4);
    ASSERT_TRUE(spilling.getState() & KoSort::STATE_MERGING);
    KoSort inMemory(length);
    ASSERT_EQ(inMemory.addKey(0, 0, 2), 0);
    fill(inMemory, items, length, 0);
    ASSERT_FALSE(inMemory.getState() & KoSort::STATE_MERGING);

    bool ok = false;
    EXPECT_EQ(rangeResortScenario(inMemory, length, &ok), expected);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rangeResortScenario(spilling, length, &ok), expected);
    EXPECT_TRUE(ok);
}

TEST_F(SortMerge, ReSortAfterAKeyIsAdded)
{
    const unsigned short length = 16384;
    const auto items = makeItems(90, 6, 3);
    KoSort sorter(length);
    ASSERT_EQ(sorter.addKey(0, 0, 2), 0);
    fill(sorter, items, length, 3);
    EXPECT_EQ(arrivals(readAll(sorter, length)), arrivals(expectedOrder(items, false, 0)));
    ASSERT_EQ(sorter.addKey(KoSort::KEY_DESCENDING, 2, 2), 0);
    ASSERT_EQ(sorter.reSort(), 0);
    EXPECT_EQ(arrivals(readAll(sorter, length)), arrivals(expectedOrder(items, false, -1)));
}

TEST_F(SortMerge, AddingAfterReadingTakesTheLastRunBack)
{
    const unsigned short length = 16384;
    const auto items = makeItems(70, 20, 4);
    const std::vector<Item> first(items.begin(), items.begin() + 37);
    const std::vector<Item> second(items.begin() + 37, items.end());
    KoSort sorter(length);
    ASSERT_EQ(sorter.addKey(0, 0, 2), 0);
    fill(sorter, first, length, 3);
    EXPECT_EQ(arrivals(readAll(sorter, length)), arrivals(expectedOrder(first, false, 0)));
    fill(sorter, second, length, 0);
    EXPECT_EQ(sorter.getTotalRecords(), items.size());
    EXPECT_EQ(arrivals(readAll(sorter, length)), arrivals(expectedOrder(items, false, 0)));
    // The run taken back was overwritten, not left behind on the file.
    struct stat st {};
    ASSERT_EQ(stat(sorter.getMergeFileName(), &st), 0);
    EXPECT_EQ(static_cast<KoSize>(st.st_size), items.size() * length);
}

TEST_F(SortMerge, ReadRecordReadsTheMergeFile)
{
    const unsigned short length = 16384;
    const auto items = makeItems(20, 50, 8);
    KoSort sorter(length);
    ASSERT_EQ(sorter.addKey(0, 0, 2), 0);
    fill(sorter, items, length, 3);
    ASSERT_EQ(sorter.getRunCount(), 2);  // two runs of 8 spilled, 4 in memory
    // The first run holds the first 8 records, sorted.
    std::vector<Item> run(items.begin(), items.begin() + 8);
    run = expectedOrder(run, false, 0);
    std::vector<unsigned char> buffer(length);
    for (KoSize i = 0; i < 8; ++i) {
        ASSERT_EQ(sorter.readRecord(i, buffer.data()), 0);
        EXPECT_EQ(decode(buffer.data(), length).arrival, run[i].arrival) << i;
    }
    EXPECT_EQ(sorter.readRecord(16, buffer.data()), 1);  // not on the file yet
}

TEST_F(SortMerge, SpillFailsCleanlyWithoutATemporaryDirectory)
{
    setenv("KO_TMPDIR", (dir_ + "/missing").c_str(), 1);
    const unsigned short length = 32768;
    KoSort sorter(length);
    ASSERT_EQ(sorter.addKey(0, 0, 2), 0);
    const auto items = makeItems(5, 10, 1);
    ramFailAllocationAfter(3);
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_EQ(sorter.addRecord(encode(items[i], length).data()), 0);
    EXPECT_EQ(sorter.addRecord(encode(items[4], length).data()), 1);
    ramFailAllocationAfter(0);
    EXPECT_EQ(sorter.getTotalRecords(), 4u);
    EXPECT_FALSE(sorter.getState() & KoSort::STATE_MERGING);
    EXPECT_GE(errors_.getCount(), 1u);  // the file error
    // What is in memory still reads back.
    EXPECT_EQ(arrivals(readAll(sorter, length)),
              arrivals(expectedOrder(std::vector<Item>(items.begin(), items.begin() + 4), false, 0)));
}

}  // namespace
