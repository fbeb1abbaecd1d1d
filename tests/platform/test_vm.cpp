/*
 * Runs the page cache's reads, writes, flushes and closes against real temporary files and
 * compares the results with an in-memory copy of the bytes, with the file on disk, or with both.
 * The VmFile fixture writes a patterned file, starts a cache and opens the file, so its tests call
 * open before they touch fd or cache. Tests of eviction and forgetting look directly into the
 * cache's chains. The cache outlives a single call and is counted by use, so each bvmInit needs
 * its bvmTerm; the VmCacheLife tests start by requiring that no cache is left over.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/komsgno.h"
#include "platform/boslfile.h"
#include "platform/kovm.h"
#include "test_file_util.h"

namespace {

const unsigned long kPage = BVM_PAGE_SIZE;

// Bytes that differ from page to page and within a page.
std::string pattern(size_t n, unsigned seed = 0)
{
    std::string s(n, '\0');
    // The factor 131 alone repeats every 256 bytes, so the page term is what tells pages apart
    // when their size is a multiple of 256. Seeds 0 and 99 give a different byte at every index,
    // so stale bytes cannot pass for new ones.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / kPage * 7 + seed) & 0xFF);
    return s;
}

// Walks the chain directly instead of reading, so the check itself neither loads a page nor
// changes the order of use. A page belongs to a descriptor, not to a file: both fd and page must
// match.
bool isCached(KoVmCache* c, int fd, KoSize page)
{
    for (KoVmPage* p = c->chains[KoVmCache::chainOf(fd, page)]; p != nullptr; p = p->next)
        if (p->fd == fd && p->page == page)
            return true;
    return false;
}

// A cache of `pages` frames and a file of `size` bytes opened read-write.
class VmFile : public ::testing::Test {
protected:
    // A failed assertion here leaves only this function, not the calling test. Descriptor 0 stands
    // for "nothing open" in the fixture, hence the check for a number above 0.
    void open(size_t size, KoSize pages = 64)
    {
        content = pattern(size);
        path = dir.write("data", content);
        ASSERT_EQ(bvmInit(pages), 0);
        cache = bvmGetCache();
        ASSERT_NE(cache, nullptr);
        fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GT(fd, 0);
    }
    void TearDown() override
    {
        // The descriptor is closed while the cache still exists. Tests that close it themselves
        // set fd to 0 first, so that it is not closed twice.
        if (fd > 0)
            bvmFileClose(fd);
        if (cache != nullptr)
            bvmTerm();
    }
    std::string readAt(std::int64_t offset, unsigned long size, int expectRc = 0)
    {
        std::string out(size, '\0');
        // The odd start value exposes a successful read that leaves the count unset: the result
        // would come back 12345 bytes long.
        unsigned long count = 12345;
        EXPECT_EQ(bvmFileRead(fd, offset, out.empty() ? nullptr : &out[0], size, &count), expectRc);
        out.resize(expectRc == 0 ? count : 0);
        return out;
    }
    std::string onDisk() const { return TempDir::read(path); }

    ErrorListScope errors;
    TempDir dir;
    std::string path;
    std::string content;
    KoVmCache* cache = nullptr;
    int fd = 0;
};

struct ReadCase {
    std::int64_t offset;
    unsigned long size;
};

class VmReads : public VmFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(VmReads, GiveTheFileBytesAndMoveThePosition)
{
    const size_t fileSize = 3 * kPage + 100;
    open(fileSize);
    ReadCase rc = GetParam();
    // Twice: the second read is served from the pages the first brought in.
    for (int round = 0; round < 2; ++round) {
        size_t from = static_cast<size_t>(rc.offset);
        // substr throws when its start lies past the end, so offsets at or beyond the file size
        // are handled apart and expect no bytes.
        std::string want = from >= fileSize ? "" : content.substr(from, rc.size);
        EXPECT_EQ(readAt(rc.offset, rc.size), want) << "round " << round;
        // The position moves by the bytes delivered, not by those asked for: 50 bytes at 3 * kPage
        // + 90 yield 10 and stop at the file's end. A read at 5 * kPage yields none and leaves the
        // position there.
        EXPECT_EQ(bosFileSeek(fd, -1, 0), static_cast<std::int64_t>(from + want.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VmReads,
                         ::testing::Values(ReadCase{0, 10}, ReadCase{0, kPage}, ReadCase{kPage - 3, 6},
                                           ReadCase{100, 2 * kPage + 50}, ReadCase{0, 4 * kPage},
                                           ReadCase{3 * kPage + 90, 50}, ReadCase{3 * kPage + 100, 10},
                                           ReadCase{5 * kPage, 10}, ReadCase{kPage, 0}));

TEST_F(VmFile, NegativeOffsetReadsOnFromTheCurrentPosition)
{
    open(2 * kPage);
    // Ends exactly on the page boundary, so the next read at -1 must start at kPage and the one
    // after it at kPage + 10.
    EXPECT_EQ(readAt(kPage - 5, 5), content.substr(kPage - 5, 5));
    EXPECT_EQ(readAt(-1, 10), content.substr(kPage, 10));
    EXPECT_EQ(readAt(-1, 3), content.substr(kPage + 10, 3));
}

TEST_F(VmFile, ReadOfAClosedDescriptorFailsWithTheMappedError)
{
    open(10);
    EXPECT_EQ(readAt(0, 4), content.substr(0, 4));
    // Without the flush the cached page could answer the read below, and the closed descriptor
    // would go unnoticed.
    bvmFlush(fd);
    ::close(fd);
    std::string out(4, '\0');
    unsigned long count = 0;
    EXPECT_EQ(bvmFileRead(fd, 0, &out[0], 4, &count), 1);
    EXPECT_EQ(errors.lastNumber(), KO_MSG_BAD_FILE_HANDLE);
    fd = 0;
}

struct WriteCase {
    std::int64_t offset;
    size_t length;
};

class VmWrites : public VmFile, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(VmWrites, ReachTheFileAndTheCachedPages)
{
    const size_t fileSize = 2 * kPage + 10;
    open(fileSize);
    // Bring every page of the file and one past its end into the cache.
    ASSERT_EQ(readAt(0, 4 * kPage), content);
    WriteCase wc = GetParam();
    std::string data = pattern(wc.length, 99);
    ASSERT_EQ(bvmFileWrite(fd, wc.offset, data.data(), static_cast<unsigned long>(data.size())), 0);
    std::string want = content;
    size_t at = static_cast<size_t>(wc.offset);
    // A write past the end leaves a gap that reads as zeros: for 20 bytes at 3 * kPage + 7 the gap
    // runs from 2 * kPage + 10 up to the write.
    if (want.size() < at + data.size())
        want.resize(at + data.size(), '\0');
    want.replace(at, data.size(), data);
    EXPECT_EQ(onDisk(), want);
    // Asking for a page more than the file holds also proves where it ends; a cached page with a
    // wrong length would show here.
    EXPECT_EQ(readAt(0, static_cast<unsigned long>(want.size() + kPage)), want);
}

INSTANTIATE_TEST_SUITE_P(Table, VmWrites,
                         ::testing::Values(WriteCase{0, 5}, WriteCase{kPage - 2, 4}, WriteCase{10, 2 * kPage},
                                           WriteCase{2 * kPage, 30}, WriteCase{3 * kPage + 7, 20},
                                           WriteCase{5 * kPage, kPage + 1}));

TEST_F(VmFile, WriteAtTheCurrentPositionOfAnAppendingDescriptor)
{
    open(kPage + 4);
    ASSERT_EQ(readAt(0, 2 * kPage), content);
    int appender = ::open(path.c_str(), O_RDWR | O_APPEND);
    ASSERT_GT(appender, 0);
    EXPECT_EQ(readAt(0, 2 * kPage), content);
    // Same file through the appending descriptor, its pages cached too.
    {
        std::string out(2 * kPage, '\0');
        unsigned long count = 0;
        ASSERT_EQ(bvmFileRead(appender, 0, &out[0], 2 * kPage, &count), 0);
        EXPECT_EQ(out.substr(0, count), content);
    }
    // The last cached page holds 4 bytes, and the three new ones must join it there. The appending
    // descriptor's position is already at the end after the read above.
    ASSERT_EQ(bvmFileWrite(appender, -1, "XYZ", 3), 0);
    std::string out(2 * kPage, '\0');
    unsigned long count = 0;
    ASSERT_EQ(bvmFileRead(appender, 0, &out[0], 2 * kPage, &count), 0);
    EXPECT_EQ(out.substr(0, count), content + "XYZ");
    bvmFileClose(appender);
}

TEST_F(VmFile, FailedWriteForgetsTheCachedPages)
{
    open(100);
    int readOnly = ::open(path.c_str(), O_RDONLY);
    ASSERT_GT(readOnly, 0);
    char buf[100];
    unsigned long count = 0;
    ASSERT_EQ(bvmFileRead(readOnly, 0, buf, sizeof buf, &count), 0);
    ASSERT_TRUE(isCached(cache, readOnly, 0));
    // The descriptor is read-only, so the write fails; its page must be dropped, not kept with
    // contents the file may not have.
    EXPECT_EQ(bvmFileWrite(readOnly, 0, "x", 1), 1);
    EXPECT_EQ(errors.lastNumber(), KO_MSG_BAD_FILE_HANDLE);
    EXPECT_FALSE(isCached(cache, readOnly, 0));
    bvmFileClose(readOnly);
}

TEST_F(VmFile, CachedPagesHideOtherWritersUntilFlushed)
{
    open(kPage);
    ASSERT_EQ(readAt(0, 8), content.substr(0, 8));
    int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GT(other, 0);
    // Goes around the cache, so the page held for fd keeps the old bytes until the flush.
    ASSERT_EQ(pwrite(other, "CHANGED!", 8, 0), 8);
    ::close(other);
    EXPECT_EQ(readAt(0, 8), content.substr(0, 8));
    bvmFlush(fd);
    EXPECT_FALSE(isCached(cache, fd, 0));
    EXPECT_EQ(readAt(0, 8), "CHANGED!");
}

TEST_F(VmFile, LeastRecentlyUsedPageIsReplacedWhenTheFramesRunOut)
{
    open(12 * kPage, 8);
    EXPECT_EQ(cache->maxPages, 8u);
    for (KoSize page = 0; page < 8; ++page)
        ASSERT_EQ(readAt(static_cast<std::int64_t>(page * kPage), 1), content.substr(page * kPage, 1));
    EXPECT_EQ(cache->frameCount, 8u);
    readAt(0, 1);  // page 0 is now the newest; page 1 the oldest
    // All 8 frames are in use, so page 8 has to take over the frame of page 1.
    readAt(8 * kPage, 1);
    EXPECT_TRUE(isCached(cache, fd, 0));
    EXPECT_FALSE(isCached(cache, fd, 1));
    EXPECT_TRUE(isCached(cache, fd, 8));
    EXPECT_EQ(cache->frameCount, 8u);
    // Every byte still comes out right through the churn.
    EXPECT_EQ(readAt(0, 12 * kPage), content);
    EXPECT_EQ(readAt(5, 12 * kPage), content.substr(5));
}

TEST_F(VmFile, ClockAtItsLimitHalvesEveryStamp)
{
    open(3 * kPage, 8);
    readAt(0, 1);
    readAt(kPage, 1);
    KoVmPage* first = nullptr;
    for (KoVmPage* p = cache->chains[KoVmCache::chainOf(fd, 0)]; p != nullptr; p = p->next)
        if (p->fd == fd && p->page == 0)
            first = p;
    ASSERT_NE(first, nullptr);
    // The read of page 2 leaves page 0 untouched, so its stamp can change only through the
    // halving: 0xFFF0 becomes 0x7FF8. The clock goes from 0xFFFF to 0x7FFF and then one tick on,
    // to 0x8000. Halving never reverses the order of two stamps.
    first->stamp = 0xFFF0;
    cache->clock = 0xFFFF;
    readAt(2 * kPage, 1);
    EXPECT_EQ(first->stamp, 0x7FF8);
    EXPECT_EQ(cache->clock, 0x8000);
}

TEST_F(VmFile, WriteBeyondACachedEndReadsTheGapAsZeros)
{
    open(100);
    ASSERT_EQ(readAt(0, kPage), content);
    // The write touches only page 1, yet the cached page 0 ends at byte 100 and must now read as
    // zeros from there to its end.
    ASSERT_EQ(bvmFileWrite(fd, kPage + 50, "end", 3), 0);
    std::string want = content + std::string(kPage + 50 - 100, '\0') + "end";
    EXPECT_EQ(onDisk(), want);
    EXPECT_EQ(readAt(0, 3 * kPage), want);
}

TEST(VmCacheLife, UseCountedInTheTaskSlot)
{
    ASSERT_EQ(bvmGetCache(), nullptr);
    ASSERT_EQ(bvmInit(3), 0);
    KoVmCache* c = bvmGetCache();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->maxPages, 8u);  // whole blocks
    // Joins the cache that exists instead of making a second one, so two bvmTerm calls are needed
    // before it goes.
    ASSERT_EQ(bvmInit(100), 0);
    EXPECT_EQ(bvmGetCache(), c);
    bvmTerm();
    EXPECT_EQ(bvmGetCache(), c);
    bvmTerm();
    EXPECT_EQ(bvmGetCache(), nullptr);
}

TEST(VmCacheLife, WithoutACacheReadsAndWritesGoStraightToTheFile)
{
    ASSERT_EQ(bvmGetCache(), nullptr);
    TempDir dir;
    std::string path = dir.write("f", "hello");
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GT(fd, 0);
    char buf[8] = {};
    unsigned long count = 0;
    EXPECT_EQ(bvmFileRead(fd, 1, buf, 3, &count), 0);
    EXPECT_EQ(std::string(buf, count), "ell");
    EXPECT_EQ(bvmFileWrite(fd, 5, "!", 1), 0);
    EXPECT_EQ(bvmFileClose(fd), 0);
    EXPECT_EQ(TempDir::read(path), "hello!");
}

} // namespace

// The file layer's close forgets the pages, so a new file that gets the same
// descriptor reads its own bytes.
TEST_F(VmFile, PlainCloseForgetsThePagesOfTheDescriptor)
{
    open(2 * kPage);
    ASSERT_EQ(readAt(0, kPage + 10), content.substr(0, kPage + 10));
    ASSERT_TRUE(isCached(cache, fd, 1));
    const int oldFd = fd;
    ASSERT_EQ(bosFileClose(fd), 0);
    fd = 0;
    EXPECT_FALSE(isCached(cache, oldFd, 0));
    EXPECT_FALSE(isCached(cache, oldFd, 1));

    const std::string other = pattern(2 * kPage, 99);
    const std::string otherPath = dir.write("other", other);
    fd = ::open(otherPath.c_str(), O_RDWR);
    // If another number came back, the reads below would prove nothing about stale pages.
    ASSERT_EQ(fd, oldFd);  // the lowest free number comes back
    EXPECT_EQ(readAt(0, 16), other.substr(0, 16));
    EXPECT_EQ(readAt(kPage, 16), other.substr(kPage, 16));
}
