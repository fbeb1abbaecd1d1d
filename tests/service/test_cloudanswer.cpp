// The answer area and who holds its bytes: a borrower keeps the memory its
// rows point into when the area is taken back, the exchange goes on with a
// spare (the borrower's, then the connection's idle areas), a hand-over
// exchanges blocks without a copy, and the connection's idle areas stay
// within their bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "service/cloudanswer.h"

namespace {

std::string text(const CloudAnswerArea& a)
{
    return std::string(reinterpret_cast<const char*>(a.data()), a.length());
}

TEST(AnswerArea, TakeBackKeepsTheBorrowersBytesAndRefillsFromItsSpares)
{
    CloudAnswerArea area;
    ASSERT_EQ(0, area.reserve(64));
    ASSERT_EQ(0, area.append("first", 5));
    CloudAnswerKeeper keeper;
    ASSERT_EQ(0, keeper.borrow(&area));
    EXPECT_TRUE(area.lentTo(&keeper));
    const unsigned char* first = area.data();
    area.takeBack();
    EXPECT_FALSE(area.lentTo(&keeper));
    EXPECT_EQ(0u, area.length());
    ASSERT_NE(first, area.data());
    EXPECT_EQ(0, std::memcmp(first, "first", 5));  // kept where it was
    EXPECT_GE(area.capacity(), 64u);               // as large as the block taken
    EXPECT_EQ(2 * area.capacity(), keeper.heldBytes() + area.capacity());

    // The rows go: the block taken becomes the keeper's spare, and the next
    // block taken back is replaced by it.
    ASSERT_EQ(0, area.append("second", 6));
    const unsigned char* second = area.data();
    keeper.recycle();
    ASSERT_EQ(0, keeper.borrow(&area));
    area.takeBack();
    EXPECT_EQ(first, area.data());
    EXPECT_EQ(0, std::memcmp(second, "second", 6));
    keeper.giveBack(nullptr);
    EXPECT_EQ(0u, keeper.heldBytes());
}

TEST(AnswerArea, BorrowingAnotherAreaTakesTheFirstOneBack)
{
    CloudAnswerArea one, two;
    ASSERT_EQ(0, one.append("one", 3));
    ASSERT_EQ(0, two.append("two", 3));
    CloudAnswerKeeper keeper;
    ASSERT_EQ(0, keeper.borrow(&one));
    const unsigned char* kept = one.data();
    ASSERT_EQ(0, keeper.borrow(&two));
    EXPECT_FALSE(one.lentTo(&keeper));
    EXPECT_TRUE(two.lentTo(&keeper));
    EXPECT_NE(kept, one.data());
    EXPECT_EQ(0u, one.length());
    EXPECT_EQ(0, std::memcmp(kept, "one", 3));
    EXPECT_EQ("two", text(two));
}

TEST(AnswerArea, AKeeperThatGoesFirstLeavesTheAreaUnlent)
{
    CloudAnswerArea area;
    ASSERT_EQ(0, area.append("abc", 3));
    {
        CloudAnswerKeeper keeper;
        ASSERT_EQ(0, keeper.borrow(&area));
    }
    const unsigned char* at = area.data();
    area.takeBack();  // no keeper to reach any more
    EXPECT_EQ(at, area.data());
}

TEST(AnswerArea, HandOverExchangesBlocksAndCopiesWhatRowsStillRead)
{
    CloudAnswerArea area;
    ASSERT_EQ(0, area.append("piece", 5));
    const unsigned char* answered = area.data();
    unsigned char* data = nullptr;
    KoSize capacity = 0, length = 0;
    ASSERT_EQ(0, area.handOver(&data, &capacity, &length));
    EXPECT_EQ(answered, data);
    EXPECT_EQ(5u, length);
    EXPECT_EQ(nullptr, area.data());
    EXPECT_EQ(0u, area.length());
    // The caller's old block goes to the area for its next answer.
    ASSERT_EQ(0, area.append("next", 4));
    unsigned char* previous = data;
    ASSERT_EQ(0, area.handOver(&data, &capacity, &length));
    EXPECT_EQ("next", std::string(reinterpret_cast<char*>(data), length));
    EXPECT_EQ(previous, area.data());

    // Rows point into a lent area: the caller gets a copy, the keeper the bytes.
    ASSERT_EQ(0, area.append("lent", 4));
    CloudAnswerKeeper keeper;
    ASSERT_EQ(0, keeper.borrow(&area));
    const unsigned char* lent = area.data();
    ASSERT_EQ(0, area.handOver(&data, &capacity, &length));
    EXPECT_NE(lent, data);
    EXPECT_EQ("lent", std::string(reinterpret_cast<char*>(data), length));
    EXPECT_EQ(0, std::memcmp(lent, "lent", 4));
    EXPECT_FALSE(area.lentTo(&keeper));
    std::free(data);
}

TEST(AnswerArea, AppendStopsAtTheMaximum)
{
    CloudAnswerArea area;
    area.setGrowth(4);
    area.setMaximum(10);
    EXPECT_EQ(0, area.append("0123456789", 10));
    EXPECT_EQ(2, area.append("x", 1));
    EXPECT_EQ("0123456789", text(area));
    EXPECT_LE(area.capacity(), 10u);
}

TEST(AnswerSpares, StayWithinTheirBoundsAndGiveTheSmallestThatFits)
{
    KoErrorList list(nullptr, 1);
    KoErrorKeeper::setErrorList(&list);
    CloudAnswerSpares pool;
    const KoSize sizes[] = {4096, 1024, 65536, 2048, 512};
    for (KoSize size : sizes) {
        auto* block = static_cast<unsigned char*>(std::malloc(size));
        ASSERT_NE(nullptr, block);
        pool.give(CloudAnswerBlock{block, size});
    }
    // The fifth area is beyond the count: freed.
    EXPECT_EQ(CloudAnswerSpares::kMaxAreas, pool.heldAreas());
    EXPECT_EQ(4096u + 1024u + 65536u + 2048u, pool.heldBytes());
    const CloudAnswerBlock got = pool.take(1500);
    EXPECT_EQ(2048u, got.capacity);
    std::free(got.data);
    EXPECT_EQ(nullptr, pool.take(1u << 20).data);
    // An area larger than the byte bound is never kept.
    auto* huge = static_cast<unsigned char*>(std::malloc(CloudAnswerSpares::kMaxBytes));
    ASSERT_NE(nullptr, huge);
    pool.give(CloudAnswerBlock{huge, CloudAnswerSpares::kMaxBytes});
    EXPECT_LE(pool.heldBytes(), CloudAnswerSpares::kMaxBytes);
    EXPECT_EQ(3u, pool.heldAreas());
    pool.clear();
    EXPECT_EQ(0u, pool.heldBytes());
    KoErrorKeeper::giveUpErrorList();
}

}  // namespace
