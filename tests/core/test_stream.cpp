// Memory data sinks and sources, and the base converter's refusal to measure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/memsrc.h"
#include "core/ramgbvar.h"
#include "platform/tmpmeasure.h"

namespace {

// Gives each test a new error list and registers it with KoErrorKeeper, so a test can inspect the
// errors raised by its own calls without entries from an earlier test.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = new KoErrorList(nullptr, 1);
        KoErrorKeeper::setErrorList(list);
    }
    void TearDown() override
    {
        // The list is taken back from the keeper before it is deleted, so that the keeper is not
        // left with a pointer to freed memory.
        KoErrorKeeper::giveUpErrorList();
        delete list;
    }
    KoErrorList* list = nullptr;
};

// Makes repeatable test data in which neighbouring bytes differ, so a lost or shifted byte shows
// up in a comparison. With seed 7 the first bytes are 7 >> 3 = 0, 138 >> 3 = 17 and 269 >> 3 = 33.
std::vector<unsigned char> pattern(size_t n, unsigned seed = 7)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
    return v;
}

TEST_F(StreamTest, MemorySinkKeepsWhatFitsAndFlagsTheRest)
{
    unsigned char buf[10];
    KoMemorySink sink(buf, sizeof buf);
    ASSERT_EQ(0, sink.init());
    auto data = pattern(15);
    // A write that does not fit still returns 0. The first 10 of the 15 bytes are stored, and only
    // the truncated flag tells of the loss.
    EXPECT_EQ(0, sink.writeData(data.data(), 15, 0));
    EXPECT_EQ(10u, sink.written);
    EXPECT_EQ(1, sink.truncated);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), 10));
    EXPECT_EQ(0, sink.writeData(data.data(), 1, 0));
    EXPECT_EQ(10u, sink.written);
    EXPECT_EQ(1, sink.truncated);
    sink.reset();
    EXPECT_EQ(0u, sink.written);
    EXPECT_EQ(0, sink.truncated);
}

TEST_F(StreamTest, MemorySinkLendsWholeBufferAndCountsWrites)
{
    unsigned char buf[32];
    KoMemorySink sink(buf, sizeof buf);
    void* p = nullptr;
    unsigned long size = 0;
    int more = 7;
    // The sink has just this one buffer to lend, so more comes back as 0.
    ASSERT_EQ(0, sink.getData(&p, &size, &more));
    EXPECT_EQ(buf, p);
    EXPECT_EQ(32u, size);
    EXPECT_EQ(0, more);
    EXPECT_EQ(0, sink.dataWritten(5, 1));
    EXPECT_EQ(5u, sink.written);
    EXPECT_EQ(1, sink.truncated);  // set even though the buffer is not full
    // The byte counts add up, 5 + 3 = 8, but the flag is replaced by each call, so a 0 clears the
    // earlier 1.
    EXPECT_EQ(0, sink.dataWritten(3, 0));
    EXPECT_EQ(8u, sink.written);
    EXPECT_EQ(0, sink.truncated);
}

TEST_F(StreamTest, MemorySinkFreesOnlyAnOwnedBuffer)
{
    KoMemorySink sink(ramAlloc(16), 16);
    sink.own = 1;
    sink.freeMemory();  // leak checker proves the free
    EXPECT_EQ(nullptr, sink.buffer);
    unsigned char buf[4];
    // The sink now points at stack memory, which must not be freed. The unchanged pointer shows
    // that freeMemory left the buffer alone.
    sink.aim(buf, 4);
    sink.freeMemory();
    EXPECT_EQ(buf, sink.buffer);
}

TEST_F(StreamTest, MemorySourceCopiesInPieces)
{
    auto data = pattern(100);
    KoMemorySource src(data.data(), data.size());
    ASSERT_EQ(0, src.init());
    struct Step { unsigned long got; int more; };
    // 100 bytes read in pieces of 40. The end is reported together with the last 20 bytes, and a
    // further call succeeds with nothing.
    const Step steps[] = {{40, 1}, {40, 1}, {20, 0}, {0, 0}};
    std::vector<unsigned char> back;
    for (const Step& s : steps) {
        unsigned char buf[40];
        // Both outputs start with values the call should not return, so an output left unset fails
        // the checks.
        unsigned long got = 99;
        int more = 9;
        ASSERT_EQ(0, src.getData(buf, 40, &got, &more));
        EXPECT_EQ(s.got, got);
        EXPECT_EQ(s.more, more);
        back.insert(back.end(), buf, buf + got);
    }
    EXPECT_EQ(data, back);
    const void* whole = nullptr;
    unsigned long len = 0;
    int more = 1;
    // The in-place form hands out the whole buffer even after the copying form has read to the
    // end. Copying again does need the reset below.
    ASSERT_EQ(0, src.getData(&whole, &len, &more));
    EXPECT_EQ(data.data(), whole);
    EXPECT_EQ(100u, len);
    EXPECT_EQ(0, more);
    src.reset();
    unsigned long got = 0;
    unsigned char b[100];
    ASSERT_EQ(0, src.getData(b, 100, &got, &more));
    EXPECT_EQ(100u, got);
    EXPECT_EQ(0, more);
}

TEST_F(StreamTest, EmptySourceEndsAtOnce)
{
    KoMemorySource* e = getEmptyDataSource();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(KO_SOURCE_MEMORY, e->sourceType);
    unsigned char b[4];
    unsigned long got = 1;
    int more = 1;
    EXPECT_EQ(0, e->getData(b, 4, &got, &more));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(0, more);
}

// Chunked streams over chunk sizes that make the boundary cases small.
struct ChunkCase {
    unsigned long chunk;
    std::vector<unsigned long> writes;
};

// Googletest's WithParamInterface adds the parameter to the existing fixture. TestWithParam would
// bring in a second ::testing::Test base.
class ChunkedTest : public StreamTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkedTest, SinkAndSourceKeepEveryByteAcrossChunks)
{
    const ChunkCase& c = GetParam();
    KoMultiMemorySink sink(c.chunk);
    KoMultiMemorySource src(c.chunk);
    ASSERT_EQ(0, sink.init());
    ASSERT_EQ(0, src.init());
    std::vector<unsigned char> all;
    for (unsigned long n : c.writes) {
        // Seeding with the number of bytes so far keeps writes of equal length from all carrying
        // the same bytes, so mixed-up pieces can be told apart.
        auto piece = pattern(n, static_cast<unsigned>(all.size()));
        ASSERT_EQ(0, sink.writeData(piece.data(), n, 1));
        ASSERT_EQ(0, src.append(piece.data(), n));
        all.insert(all.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(all.size(), sink.total);
    EXPECT_EQ(all.size(), src.total);
    // Rounds up: 17 bytes in chunks of 16 give 32 / 16 = 2, and 16 bytes give 31 / 16 = 1. A chunk
    // filled exactly must not open another one.
    KoSize chunks = all.empty() ? 0 : (all.size() + c.chunk - 1) / c.chunk;
    EXPECT_EQ(chunks, sink.chunks.getCount());
    // Sink contents chunk by chunk.
    std::vector<unsigned char> fromSink;
    for (KoSize i = 0; i < sink.chunks.getCount(); ++i) {
        // The last chunk may be partly filled: of 40 bytes, the chunk at index 2 holds 40 - 32 =
        // 8.
        KoSize n = std::min<KoSize>(c.chunk, all.size() - i * c.chunk);
        auto* p = static_cast<unsigned char*>(sink.chunks.getAt(i));
        fromSink.insert(fromSink.end(), p, p + n);
    }
    EXPECT_EQ(all, fromSink);
    // In place: full chunks with more 1, the last with more 0, then null.
    std::vector<unsigned char> inPlace;
    // Runs once more than there are chunks, to see the call that reports the end. With no data
    // that is the only call.
    for (KoSize i = 0; i <= chunks; ++i) {
        const void* p = nullptr;
        unsigned long len = 0;
        int more = 9;
        ASSERT_EQ(0, src.getData(&p, &len, &more));
        if (i == chunks) {
            EXPECT_EQ(nullptr, p);
            EXPECT_EQ(0u, len);
            EXPECT_EQ(0, more);
        } else {
            EXPECT_EQ(i + 1 < chunks ? 1 : 0, more);
            EXPECT_EQ(i + 1 < chunks ? c.chunk : all.size() - i * c.chunk, len);
            inPlace.insert(inPlace.end(), static_cast<const unsigned char*>(p),
                           static_cast<const unsigned char*>(p) + len);
        }
    }
    EXPECT_EQ(all, inPlace);
    // Copies of an odd size cross chunk boundaries without gaps.
    src.reset();
    std::vector<unsigned char> copied;
    int more = 1;
    while (more) {
        // Seven divides neither 16 nor 8, so with chunks of 16 the third copy takes two bytes from
        // one chunk and five from the next.
        unsigned char buf[7];
        unsigned long got = 0;
        ASSERT_EQ(0, src.getData(buf, sizeof buf, &got, &more));
        copied.insert(copied.end(), buf, buf + got);
        // Stops the loop if the source keeps announcing more without delivering a byte.
        if (got == 0)
            break;
    }
    EXPECT_EQ(all, copied);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ChunkedTest,
                         ::testing::Values(ChunkCase{16, {16}}, ChunkCase{16, {17}}, ChunkCase{16, {5, 11, 1}},
                                           ChunkCase{16, {40}}, ChunkCase{8, {3, 3, 3, 3, 3, 3}},
                                           ChunkCase{1, {5}}, ChunkCase{16, {}}));

TEST_F(StreamTest, ChunkedSinkOfOneMegabyteChunks)
{
    KoMultiMemorySink sink;
    ASSERT_EQ(1048576u, sink.chunkSize);
    // One byte more than a chunk holds, so the second chunk contains a single byte and offset, the
    // position in the current chunk, is 1.
    std::vector<unsigned char> data(1048577, 0x5A);
    ASSERT_EQ(0, sink.writeData(data.data(), static_cast<unsigned long>(data.size()), 0));
    EXPECT_EQ(2u, sink.chunks.getCount());
    EXPECT_EQ(1u, sink.offset);
    EXPECT_EQ(1048577u, sink.total);
    // The reset must drop the old chunks as well as the total, or the count after the next write
    // would not be 1.
    ASSERT_EQ(0, sink.reset());
    unsigned char one = 1;
    ASSERT_EQ(0, sink.writeData(&one, 1, 0));
    EXPECT_EQ(1u, sink.chunks.getCount());
    EXPECT_EQ(1u, sink.total);
}

TEST_F(StreamTest, ChunkedSourceOfTwoAndAHalfChunks)
{
    KoMultiMemorySource src(1000);
    std::vector<unsigned char> data = pattern(2500);
    ASSERT_EQ(0, src.append(data.data(), 2500));
    // The fourth call lies past the end: length 0, more 0 and a null pointer. More is already 0
    // with the 500 bytes before it.
    const unsigned long lens[] = {1000, 1000, 500, 0};
    const int mores[] = {1, 1, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const void* p = nullptr;
        unsigned long len = 0;
        int more = 0;
        ASSERT_EQ(0, src.getData(&p, &len, &more));
        EXPECT_EQ(lens[i], len);
        EXPECT_EQ(mores[i], more);
        EXPECT_EQ(i == 3, p == nullptr);
    }
}

TEST_F(StreamTest, ChunkedSinkLendsFreshChunks)
{
    KoMultiMemorySink sink(64);
    void* p = nullptr;
    unsigned long size = 0;
    int more = 0;
    ASSERT_EQ(0, sink.getData(&p, &size, &more));
    EXPECT_EQ(64u, size);
    // Unlike the sink over a fixed buffer, this one announces more room after the chunk it lends.
    EXPECT_EQ(1, more);
    std::memset(p, 'x', 10);
    // The caller fills the lent chunk directly and then reports the bytes used, so total grows by
    // 10 and not by 64.
    ASSERT_EQ(0, sink.dataWritten(10, 1));
    EXPECT_EQ(10u, sink.total);
    ASSERT_EQ(0, sink.prepareToCache());
    EXPECT_EQ(0u, sink.chunks.getCount());
}

TEST_F(StreamTest, ChunkedSinkReportsMemoryFailure)
{
    KoMultiMemorySink sink(64);
    unsigned char data[100] = {};
    ramFailAllocationAfter(1);
    EXPECT_EQ(1, sink.writeData(data, sizeof data, 0));
    // Ends the simulated failure before anything else in the test has to allocate.
    ramFailAllocationAfter(0);
    EXPECT_TRUE(list->isOutOfMemory());
}

class NoMeasure : public KoDataConverter {
public:
    int convert() override { return 0; }
    int init() override { return 0; }
    int reset() override { return 0; }
    int resetSink() override { return 0; }
};

TEST_F(StreamTest, BaseConverterCannotMeasureBySpooling)
{
    NoMeasure c;
    KoDataSource* old = nullptr;
    // The call fails with 1 and leaves exactly one error. The count is asserted first because the
    // lines after it use the entry at index 0.
    EXPECT_EQ(1, calculateSinkBytes(&c, nullptr, nullptr, &old));
    ASSERT_EQ(1u, list->getErrorCount());
    KoError* e = list->getErrorAt(0);
    EXPECT_EQ(KO_MSG_CONVERSION_FAILED, e->getMessageNumber());
    // An SQLSTATE has five characters, and the sixth place is for the terminator.
    char state[6];
    e->getSqlState(state);
    EXPECT_STREQ("HY000", state);
}

TEST_F(StreamTest, ConverterDeletesWhatItOwnsOnly)
{
    unsigned char buf[4];
    KoMemorySink kept(buf, 4);
    // The sink and the source live on the stack, so the converter must not delete them. The sink
    // carries its own flag for this, while the source is protected by a flag in the converter.
    kept.keep = 1;
    KoMemorySource borrowedSource(buf, 4);
    {
        NoMeasure c;
        c.source = &borrowedSource;
        c.sourceBorrowed = 1;
        c.sink = &kept;
        c.replaceSink(new KoMemorySink(buf, 4));  // kept sink survives
        c.replaceSource(new KoMemorySource(buf, 4));  // borrowed source survives
        // Must follow replaceSource: cleared earlier, it would let the source on the stack be
        // deleted, and left set, it would keep the new heap source from being deleted.
        c.sourceBorrowed = 0;
    }  // the new sink and source are deleted (leak checker)
    EXPECT_EQ(0, kept.writeData(buf, 1, 0));
    EXPECT_EQ(1u, kept.written);
}

}  // namespace
