// Stream-object pools: reuse instead of allocation, the 256 bound, what a
// converter gives back with it, and the kinds only the connection makes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/charstream.h"
#include "odbc/stmt/stmtpools.h"
#include "odbc/diag/odbcstate.h"
#include "test_error_scope.h"

namespace {

// Takes stream objects out of the pools and gives them back, then checks by address, by the pools'
// counters and by the count of destructor calls whether an object was reused, kept or deleted. The
// counting sink and source feed that global count, which the fixture sets to 0 before each test
// because pooled objects also die when the pools do. A converter sits on top: giving it back sends
// its source and sink to their own pools, unless they are marked as belonging to somebody else.
int destroyed = 0;

class CountedSink : public KoMemorySink {
public:
    explicit CountedSink(int kind, int refuse = 0) : refuseCache(refuse) { sinkType = kind; }
    ~CountedSink() override { ++destroyed; }
    // A nonzero answer tells the pools that the object cannot be cached, and they destroy it.
    int prepareToCache() override { return refuseCache; }
    int refuseCache;
};

class CountedSource : public KoMemorySource {
public:
    CountedSource() { sourceType = KO_SOURCE_CONTINUE; }
    ~CountedSource() override { ++destroyed; }
};

// Makes kind 4 sources and sinks, as a service connection makes its continue sources.
class FourMaker : public KoStreamMaker {
public:
    // Answers for the continue kind itself and leaves each other kind to the base class.
    KoDataSource* getDriverSource(int kind) override
    {
        return kind == KO_SOURCE_CONTINUE ? new CountedSource() : KoStreamMaker::getDriverSource(kind);
    }
};

class Pools : public ::testing::Test {
protected:
    void SetUp() override { destroyed = 0; }
    ErrorListScope errors;
    FourMaker maker;
    // The pools hold a pointer to maker, so maker is declared first and outlives them.
    KoStreamPools pools{&maker, nullptr, 106};
};

// A pool works as a stack: b went in last and comes out first. Since both come from the pool, the
// number of created objects stays at 2.
TEST_F(Pools, GivenBackObjectsComeOutAgainLastFirstWithoutNewOnes)
{
    KoDataSink* a = pools.getSink(KO_SINK_MEMORY);
    KoDataSink* b = pools.getSink(KO_SINK_MEMORY);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2u, pools.created());
    pools.freeSink(a, KO_SINK_MEMORY);
    pools.freeSink(b, KO_SINK_MEMORY);
    EXPECT_EQ(2u, pools.sinkCount(KO_SINK_MEMORY));
    EXPECT_EQ(b, pools.getSink(KO_SINK_MEMORY));
    EXPECT_EQ(a, pools.getSink(KO_SINK_MEMORY));
    EXPECT_EQ(2u, pools.created());
    // A loop that takes and gives back the same kinds makes nothing new.
    unsigned char buf[16];
    // Both earlier sinks are out at this point, so the first round has to create one sink, one
    // source and one converter. The other 49 rounds reuse them.
    for (int row = 0; row < 50; ++row) {
        KoMemorySink* s = pools.getMemorySink(buf, sizeof buf);
        KoDataSource* src = pools.getSource(KO_SOURCE_MULTI_MEMORY);
        KoDataConverter* c = pools.getDataConverter(KO_CONVERT_BINARY);
        ASSERT_TRUE(s != nullptr && src != nullptr && c != nullptr);
        pools.freeConverter(c, KO_CONVERT_BINARY);
        pools.freeSource(src, KO_SOURCE_MULTI_MEMORY);
        pools.freeSink(s, KO_SINK_MEMORY);
    }
    EXPECT_EQ(2u + 3u, pools.created()) << "one sink, one source and one converter, made once";
    pools.freeSink(a, KO_SINK_MEMORY);
    pools.freeSink(b, KO_SINK_MEMORY);
    // Giving the same object back twice never pools it twice.
    pools.freeSink(b, KO_SINK_MEMORY);
    // The sink of the loop, a and b: the second return of b is ignored. Pooling it twice would
    // later hand one object to two users.
    EXPECT_EQ(3u, pools.sinkCount(KO_SINK_MEMORY));
}

TEST_F(Pools, MemorySinkAndSourceAreReAimed)
{
    unsigned char one[4], two[8];
    KoMemorySink* s = pools.getMemorySink(one, sizeof one);
    ASSERT_NE(nullptr, s);
    // Six bytes go into a buffer of four. The write reports no error and sets the truncated mark,
    // which the next user of this sink must not inherit.
    ASSERT_EQ(0, s->writeData("abcdef", 6, 0));
    EXPECT_EQ(1, s->truncated);
    pools.freeSink(s, KO_SINK_MEMORY);
    KoMemorySink* again = pools.getMemorySink(two, sizeof two);
    EXPECT_EQ(s, again);
    EXPECT_EQ(two, again->buffer);
    EXPECT_EQ(8u, again->capacity);
    EXPECT_EQ(0u, again->written);
    EXPECT_EQ(0, again->truncated);
    pools.freeSink(again, KO_SINK_MEMORY);

    KoMemorySource* m = pools.getMemorySource("xyz", 3);
    ASSERT_NE(nullptr, m);
    char got[4] = {};
    unsigned long n = 0;
    int more = 0;
    // Reads 2 of 3 bytes so that the source goes back with its position in mid-data.
    ASSERT_EQ(0, m->getData(got, 2, &n, &more));
    pools.freeSource(m, KO_SOURCE_MEMORY);
    KoMemorySource* m2 = pools.getMemorySource("hello", 5);
    EXPECT_EQ(m, m2);
    ASSERT_EQ(0, m2->getData(got, 3, &n, &more));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(0, std::memcmp(got, "hel", 3)) << "read from the start of the new data";
    pools.freeSource(m2, KO_SOURCE_MEMORY);
}

TEST_F(Pools, TheTwoHundredFiftySeventhIsDestroyed)
{
    // One sink more than a pool holds. Giving an object back passes its ownership on, so the test
    // deletes none of them.
    CountedSink* sinks[KO_POOL_LIMIT + 1];
    for (auto& s : sinks)
        s = new CountedSink(4);
    for (auto* s : sinks)
        pools.freeSink(s, 4);
    EXPECT_EQ(KO_POOL_LIMIT, pools.sinkCount(4));
    EXPECT_EQ(1, destroyed);
    // A kind above the pooled ones, and an object that cannot be cached, are destroyed.
    pools.freeSink(new CountedSink(7), 7);
    // Kind 1 is a pooled kind, but this sink refuses to be cached. With the surplus sink and the
    // one of kind 7 that makes 3 destroyed.
    pools.freeSink(new CountedSink(1, 1), 1);
    EXPECT_EQ(3, destroyed);
    EXPECT_EQ(0u, pools.sinkCount(1));
}

TEST_F(Pools, ConverterGivesBackWhatItOwnsOnly)
{
    unsigned char buf[16];
    // Source and sink from the pools, owned by the converter: both go back.
    KoDataSource* src = pools.getSource(KO_SOURCE_CONTINUE);
    ASSERT_NE(nullptr, src);
    KoMemorySink* sink = pools.getMemorySink(buf, sizeof buf);
    KoBinaryConverter* c = pools.getBinaryConverter(src, sink, KO_BINARY_HEX, 1);
    ASSERT_NE(nullptr, c);
    // The converter returns its source and sink to their pools and drops both pointers, so that
    // its next user does not reach objects it no longer owns. Reading c afterwards works because
    // it is pooled, not deleted.
    pools.freeConverter(c, KO_CONVERT_BINARY);
    EXPECT_EQ(1u, pools.sourceCount(KO_SOURCE_CONTINUE));
    EXPECT_EQ(1u, pools.sinkCount(KO_SINK_MEMORY));
    EXPECT_EQ(1u, pools.converterCount(KO_CONVERT_BINARY));
    EXPECT_EQ(nullptr, c->source);
    EXPECT_EQ(nullptr, c->sink);

    // A borrowed source and a kept sink stay their owner's.
    CountedSource own;
    own.aim("ab", 2);
    CountedSink kept(KO_SINK_MEMORY);
    kept.aim(buf, sizeof buf);
    // Both objects live on the stack. The keep mark here and sourceBorrowed below stop the
    // converter from passing them to a pool, which would later delete them.
    kept.keep = 1;
    KoCharConverter* t = pools.getCharConverter(&own, &kept, 106, 1014, 1);
    ASSERT_NE(nullptr, t);
    t->sourceBorrowed = 1;
    ASSERT_EQ(0, t->convert());
    // The two characters of "ab" become two bytes each in the target encoding.
    EXPECT_EQ(4u, kept.written);
    pools.freeConverter(t, KO_CONVERT_CHAR);
    EXPECT_EQ(1u, pools.sourceCount(KO_SOURCE_CONTINUE));
    EXPECT_EQ(1u, pools.sinkCount(KO_SINK_MEMORY));
    EXPECT_EQ(1u, pools.converterCount(KO_CONVERT_CHAR));
    EXPECT_EQ(0, destroyed);

    // A converter that is not the pools' is only detached.
    KoBinaryConverter mine;
    // This converter is on the stack as well. Its source and sink came from the pools and go back
    // there, while the converter itself stays out, so the count remains 1.
    mine.notPooled = 1;
    ASSERT_EQ(0, mine.reset(pools.getMemorySource("q", 1), pools.getMemorySink(buf, sizeof buf), KO_BINARY_RAW, 0));
    pools.freeConverter(&mine, KO_CONVERT_BINARY);
    EXPECT_EQ(1u, pools.converterCount(KO_CONVERT_BINARY));
    EXPECT_EQ(nullptr, mine.source);
    EXPECT_EQ(1u, pools.sourceCount(KO_SOURCE_MEMORY));
}

TEST_F(Pools, KindsOnlyTheConnectionMakesAreRefusedWithHY000)
{
    EXPECT_EQ(nullptr, pools.getSink(4));
    EXPECT_EQ(nullptr, pools.getSink(0));
    EXPECT_EQ(nullptr, pools.getSource(0));
    EXPECT_EQ(nullptr, pools.getDataConverter(6));
    EXPECT_EQ(nullptr, pools.getDataConverter(0));
    // Two sinks, one source and two converters were refused, with one error record for each.
    EXPECT_EQ(5u, errors.count());
    for (KoSize i = 0; i < errors.count(); ++i)
        EXPECT_EQ(ODBC_HY000, errors.list().getErrorAt(i)->getOdbcErrorNumber());
    // Kind 4 sources come from the connection and go back to a pool of their own.
    KoDataSource* s = pools.getSource(KO_SOURCE_CONTINUE);
    ASSERT_NE(nullptr, s);
    pools.freeSource(s, KO_SOURCE_CONTINUE);
    EXPECT_EQ(s, pools.getSource(KO_SOURCE_CONTINUE));
    // Taken out of the pool again by the check above, so it belongs to the test.
    delete s;
}

TEST_F(Pools, EveryKindTheFrameworkMakesConverts)
{
    const int sinkKinds[] = {KO_SINK_MEMORY, KO_SINK_MULTI_MEMORY, KO_SINK_TMPFILE};
    for (int kind : sinkKinds) {
        KoDataSink* s = pools.getSink(kind);
        ASSERT_NE(nullptr, s) << kind;
        // The object's own type has to match the kind asked for, because the kind also names the
        // pool it goes back to.
        EXPECT_EQ(kind, s->sinkType);
        pools.freeSink(s, kind);
    }
    const int sourceKinds[] = {KO_SOURCE_MEMORY, KO_SOURCE_MULTI_MEMORY, KO_SOURCE_TMPFILE};
    for (int kind : sourceKinds) {
        KoDataSource* s = pools.getSource(kind);
        ASSERT_NE(nullptr, s) << kind;
        EXPECT_EQ(kind, s->sourceType);
        pools.freeSource(s, kind);
    }
    for (int kind = 1; kind <= 5; ++kind) {
        KoDataConverter* c = pools.getDataConverter(kind);
        ASSERT_NE(nullptr, c) << kind;
        EXPECT_EQ(kind, c->convertType);
        pools.freeConverter(c, kind);
    }
    EXPECT_EQ(0u, errors.count());
}

}  // namespace
