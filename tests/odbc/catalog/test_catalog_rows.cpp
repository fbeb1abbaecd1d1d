// The order of catalog rows: every key list gives a strict weak order over
// rows with NULLs (irreflexive, antisymmetric, transitive, incomparability
// transitive), sorting keeps arrival order among equal rows, duplicates go,
// and the result set's row positions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "odbc/catalog/catalog.h"

namespace {

// One code unit, 0 giving "a". generate() passes 1 to 3, so its texts are "b" to "d" and never
// empty, which keeps them distinct from NULL cells.
std::u16string text(int v) { return std::u16string(1, static_cast<char16_t>(u'a' + v)); }

// count rows of cells cells: small random texts, numbers and NULLs, so
// that ties and NULLs on both sides are frequent.
std::vector<CatalogRow*> generate(unsigned count, std::uint16_t cells, unsigned seed)
{
    // The standard fixes the output of mt19937 for a given seed, so a failing row set comes back
    // on every run.
    std::mt19937 random(seed);
    std::vector<CatalogRow*> rows;
    for (unsigned i = 0; i < count; ++i) {
        // The rows are handed out as owning raw pointers; the caller has to delete them.
        auto* r = new CatalogRow;
        EXPECT_EQ(0, r->init(cells));
        for (std::uint16_t c = 0; c < cells; ++c) {
            const int pick = static_cast<int>(random() % 4);
            if (pick == 0)
                continue;  // NULL
            // Even cells hold text and odd cells numbers. The key lists below rely on this: their
            // text keys name cells 0 and 2, their number keys cells 1 and 3.
            if (c % 2 == 0) {
                const std::u16string t = text(pick);
                EXPECT_EQ(0, r->setText(c, reinterpret_cast<const KoWChar*>(t.c_str())));
            } else {
                // Picks 1 to 3 become -1, 0 and 1, so a NULL meets negative, zero and positive
                // values.
                r->setNumber(c, pick - 2);
            }
        }
        rows.push_back(r);
    }
    return rows;
}

struct KeyList {
    const char* name;
    std::vector<CatalogKey> keys;
};

class CatalogOrder : public ::testing::TestWithParam<KeyList> {};

// Checks the rules by brute force over every ordered triple of 40 rows, 64000 in all, so raising
// the row count costs its cube.
TEST_P(CatalogOrder, IsAStrictWeakOrder)
{
    const std::vector<CatalogKey>& keys = GetParam().keys;
    const std::vector<CatalogRow*> rows = generate(40, 4, 7);
    auto less = [&](const CatalogRow* a, const CatalogRow* b) {
        return compareCatalogRows(a, b, keys.data(), static_cast<unsigned>(keys.size())) < 0;
    };
    auto equivalent = [&](const CatalogRow* a, const CatalogRow* b) { return !less(a, b) && !less(b, a); };
    for (const CatalogRow* a : rows) {
        EXPECT_FALSE(less(a, a));
        for (const CatalogRow* b : rows) {
            const int ab = compareCatalogRows(a, b, keys.data(), static_cast<unsigned>(keys.size()));
            const int ba = compareCatalogRows(b, a, keys.data(), static_cast<unsigned>(keys.size()));
            // Only the signs are compared, since the two calls need not return values of equal
            // size.
            EXPECT_EQ(ab < 0, ba > 0);
            EXPECT_EQ(ab == 0, ba == 0);
            for (const CatalogRow* c : rows) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                // This would catch a comparison that treats NULL as equal to everything: -1 would
                // tie with NULL and NULL with 1, yet -1 sorts before 1.
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c));
                }
            }
        }
    }
    // The checks above are EXPECTs, which do not return on failure, so this cleanup is still
    // reached.
    for (CatalogRow* r : rows)
        delete r;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CatalogOrder,
    ::testing::Values(KeyList{"OneText", {{0, KO_KEY_CODE_POINTS}}},
                      KeyList{"OneNumber", {{1, KO_KEY_NUMBER}}},
                      KeyList{"TextsThenNumber", {{0, KO_KEY_UNITS}, {2, KO_KEY_CODE_POINTS}, {1, KO_KEY_NUMBER}}},
                      KeyList{"NumbersFirst", {{3, KO_KEY_NUMBER}, {1, KO_KEY_NUMBER}, {0, KO_KEY_CODE_POINTS}}}),
    [](const ::testing::TestParamInfo<KeyList>& p) { return std::string(p.param.name); });

// The low value is negative on purpose: a NULL read as 0 would sort after -5 and fail the first
// check.
TEST(CatalogOrderRules, NullSortsBeforeAnyValue)
{
    CatalogRow none, low, high;
    ASSERT_EQ(0, none.init(1));
    ASSERT_EQ(0, low.init(1));
    ASSERT_EQ(0, high.init(1));
    low.setNumber(0, -5);
    high.setNumber(0, 3);
    const CatalogKey key{0, KO_KEY_NUMBER};
    EXPECT_LT(compareCatalogRows(&none, &low, &key, 1), 0);
    EXPECT_GT(compareCatalogRows(&low, &none, &key, 1), 0);
    EXPECT_LT(compareCatalogRows(&low, &high, &key, 1), 0);
    EXPECT_EQ(0, compareCatalogRows(&none, &none, &key, 1));
}

// The two key kinds must disagree here. By code units 0xD834 is below 0xE000, so the clef comes
// first; by code points 0x1D11E is above 0xE000, so it comes last.
TEST(CatalogOrderRules, CodePointOrderPutsSurrogatesAboveTheBasicPlane)
{
    CatalogRow a, b;
    ASSERT_EQ(0, a.init(1));
    ASSERT_EQ(0, b.init(1));
    const char16_t privateUse[] = {0xE000, 0};
    const char16_t clef[] = {0xD834, 0xDD1E, 0};  // U+1D11E
    ASSERT_EQ(0, a.setText(0, reinterpret_cast<const KoWChar*>(privateUse)));
    ASSERT_EQ(0, b.setText(0, reinterpret_cast<const KoWChar*>(clef)));
    const CatalogKey points{0, KO_KEY_CODE_POINTS};
    const CatalogKey units{0, KO_KEY_UNITS};
    EXPECT_LT(compareCatalogRows(&a, &b, &points, 1), 0);
    EXPECT_GT(compareCatalogRows(&a, &b, &units, 1), 0);
}

class CatalogSet : public ::testing::Test {
protected:
    // Appends a row (key, tag): key in cell 0, the arrival tag in cell 1.
    void add(int key, int tag)
    {
        CatalogRow* r = nullptr;
        ASSERT_EQ(0, set.addRow(2, &r));
        // A negative key leaves cell 0 unset, so -1 in the key arrays below stands for a NULL key.
        if (key >= 0)
            r->setNumber(0, key);
        r->setNumber(1, tag);
    }
    // Reads the arrival tags in the set's present row order, so one vector shows both how rows
    // moved and which were dropped.
    std::vector<int> tags() const
    {
        std::vector<int> out;
        for (KoSize i = 0; i < set.rowCount(); ++i)
            out.push_back(set.row(i)->cell(1).number);
        return out;
    }
    CatalogResultSet set{nullptr, DICT_PRIMARY_KEYS, BASE_PRIMARY_COL_INFO, NUM_FIELDS_PRIMARY};
};

// The table's own statistics row goes where the data source sorts NULLs.
struct CollationCase {
    std::uint64_t collation;
    bool last;
};

class StatisticsTableRow : public ::testing::TestWithParam<CollationCase> {};

TEST_P(StatisticsTableRow, PlacedByTheNullCollation)
{
    CatalogResultSet stats{nullptr, DICT_STATISTICS, BASE_STATISTICS_COL_INFO, NUM_FIELDS_STATISTICS};
    // Sorted as the statistics sort leaves them: the table's row (TYPE 0) first.
    const int types[] = {SQL_TABLE_STAT, SQL_INDEX_OTHER, SQL_INDEX_OTHER, SQL_INDEX_OTHER};
    for (int i = 0; i < 4; ++i) {
        CatalogRow* r = nullptr;
        ASSERT_EQ(0, stats.addRow(NUM_FIELDS_STATISTICS, &r));
        r->setNumber(6, types[i]);
        // Cell 7 serves as the arrival tag here, so the final order can be read back from it.
        r->setNumber(7, i);
    }
    catalogPlaceTableRow(&stats, GetParam().collation);
    std::vector<int> order;
    for (KoSize i = 0; i < stats.rowCount(); ++i)
        order.push_back(stats.row(i)->cell(7).number);
    // Only the table's row may move; the three index rows keep their relative order in both
    // outcomes.
    EXPECT_EQ(GetParam().last ? (std::vector<int>{1, 2, 3, 0}) : (std::vector<int>{0, 1, 2, 3}), order);
}

// HIGH and END put NULLs last in an ascending sort, LOW and START put them first.
INSTANTIATE_TEST_SUITE_P(Collations, StatisticsTableRow,
                         ::testing::Values(CollationCase{SQL_NC_HIGH, true}, CollationCase{SQL_NC_LOW, false},
                                           CollationCase{SQL_NC_START, false}, CollationCase{SQL_NC_END, true}),
                         [](const ::testing::TestParamInfo<CollationCase>& i) {
                             return "Collation" + std::to_string(i.param.collation);
                         });

TEST_F(CatalogSet, SortKeepsArrivalOrderAmongEqualRows)
{
    const int keys[] = {2, 1, 2, -1, 1, 2, -1, 0};
    for (int i = 0; i < 8; ++i)
        add(keys[i], i);
    const CatalogKey key{0, KO_KEY_NUMBER};
    set.sortRows(&key, 1, false);
    // By key: NULL has tags 3 and 6, 0 has 7, 1 has 1 and 4, 2 has 0, 2 and 5. Within each key the
    // tags rise, which is the arrival order.
    EXPECT_EQ((std::vector<int>{3, 6, 7, 1, 4, 0, 2, 5}), tags());
}

TEST_F(CatalogSet, DuplicatesLeaveTheFirstOfEach)
{
    const int keys[] = {2, 1, 2, -1, 1, -1};
    for (int i = 0; i < 6; ++i)
        add(keys[i], i);
    const CatalogKey key{0, KO_KEY_NUMBER};
    set.sortRows(&key, 1, true);
    // Rows count as duplicates by the key alone, since their tags differ, and two NULL keys are
    // duplicates too: of tags 3 and 5 only 3 stays.
    EXPECT_EQ((std::vector<int>{3, 1, 0}), tags());
}

TEST_F(CatalogSet, ManyRowsGrowTheArray)
{
    // Keys run down from 1300 to 1, so sorting must reverse all the rows: the last one added, tag
    // 1299 with key 1, ends up first.
    for (int i = 0; i < 1300; ++i)
        add(1300 - i, i);
    const CatalogKey key{0, KO_KEY_NUMBER};
    set.sortRows(&key, 1, false);
    ASSERT_EQ(1300u, set.rowCount());
    EXPECT_EQ(1299, set.row(0)->cell(1).number);
    EXPECT_EQ(0, set.row(1299)->cell(1).number);
}

TEST_F(CatalogSet, FetchWalksTheRowsAndReportsTheEndEveryTime)
{
    add(1, 0);
    add(2, 1);
    // Starts at a value no check expects, so the first check passes only if fetch() wrote the
    // status.
    std::uint16_t status = 9;
    ASSERT_EQ(0, set.fetch(&status));
    EXPECT_EQ(0, status);
    ASSERT_EQ(0, set.fetch(&status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(2u, set.currentRow);
    // Fetching past the end still returns 0 and reports the end through status 1; the position
    // must not creep beyond the row count.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, set.fetch(&status));
        EXPECT_EQ(1, status);
        EXPECT_EQ(2u, set.currentRow);
    }
}

// Positions count from 1, so 2 is the last of two rows. A refused position shows only in status 3,
// with the return value still 0 and the current row unchanged.
TEST_F(CatalogSet, FetchRandomPositionsOrRefusesBeyondTheEnd)
{
    add(1, 0);
    add(2, 1);
    std::uint16_t status = 9;
    ASSERT_EQ(0, set.fetchRandom(2, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(2u, set.currentRow);
    ASSERT_EQ(0, set.fetchRandom(3, &status));
    EXPECT_EQ(3, status);
    EXPECT_EQ(2u, set.currentRow);
    // Position 0 is accepted and leaves the set before its first row.
    ASSERT_EQ(0, set.fetchRandom(0, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, set.currentRow);
}

TEST_F(CatalogSet, DropLastRowRemovesOnlyTheNewest)
{
    add(1, 0);
    add(2, 1);
    set.dropLastRow();
    EXPECT_EQ((std::vector<int>{0}), tags());
}

}  // namespace
