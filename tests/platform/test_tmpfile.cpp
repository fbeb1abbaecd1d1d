// Paged and block temporary stores, temporary-file sinks and sources: data
// round trips past the page, block and buffer sizes, and no file is left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "platform/blktmpfile.h"
#include "platform/kotmpfile.h"
#include "platform/tmpsink.h"
#include "test_error_scope.h"
#include "test_deadline.h"

namespace {

// Repeatable bytes from a linear congruential generator: the same length and seed give the same
// data, and a page stored in the wrong place shows up as a mismatch. Unsigned arithmetic wraps by
// definition. With seed 0, x starts at 1, becomes 1103527590, and the first byte is 0xC6.
std::vector<unsigned char> pattern(size_t n, unsigned seed = 3)
{
    std::vector<unsigned char> v(n);
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The byte is taken from bits 16 to 23 because the low bits of such a generator repeat
        // after very few steps.
        v[i] = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

// Every test runs with its own temporary directory so that files can be counted.
class TmpDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array, and dir
        // is set only after the call.
        char tmpl[] = "/tmp/kotmptestXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        const char* old = std::getenv("KO_TMPDIR");
        hadOld = old != nullptr;
        // The old value is copied because the pointer from getenv may no longer be valid once
        // setenv has changed the variable.
        if (hadOld)
            oldValue = old;
        setenv("KO_TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        // The locals of the test body are destroyed before TearDown runs, so a file still listed
        // here outlived its store, sink or source. It is reported and then removed, as rmdir fails
        // on a directory that is not empty.
        EXPECT_EQ(0u, files().size()) << "temporary file left behind";
        for (const std::string& f : files())
            std::remove((dir + "/" + f).c_str());
        rmdir(dir.c_str());
        if (hadOld)
            setenv("KO_TMPDIR", oldValue.c_str(), 1);
        else
            unsetenv("KO_TMPDIR");
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            return out;
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        }
        closedir(d);
        return out;
    }
    // Mode of the only file in the directory.
    unsigned onlyFileMode() const
    {
        // No file, several files or a failed stat all give 0, which cannot match the 0600 the
        // tests expect.
        auto f = files();
        if (f.size() != 1)
            return 0;
        struct stat st;
        if (stat((dir + "/" + f[0]).c_str(), &st) != 0)
            return 0;
        return st.st_mode & 0777;
    }
    std::string dir;
    bool hadOld = false;
    std::string oldValue;
    ErrorListScope errors;
    // Members are initialised in the order they are declared, so this has to stay below errors,
    // whose list it points to.
    KoErrorList* const list = &errors.list();
};

// ---------------------------------------------------------------- KoTmpFile

using PagedStoreTest = TmpDirTest;

TEST_F(PagedStoreTest, SmallDataStaysInTheCache)
{
    KoTmpFile store(32768, 1);
    auto data = pattern(100);
    ASSERT_EQ(0, store.tmpWrite(1, data.data(), 100));
    std::vector<unsigned char> back(100);
    ASSERT_EQ(0, store.tmpRead(1, back.data(), 100));
    EXPECT_EQ(data, back);
    EXPECT_EQ(0, store.fileHandle);
    EXPECT_EQ(0u, files().size());
    // 100 bytes written from position 1 take up 1 to 100, so the allocation ends at 101. A handle
    // of 0 means that no file was opened.
    EXPECT_EQ(101u, store.allocationEnd);
}

TEST_F(PagedStoreTest, DataBeyondTheCacheSpillsAndReadsBack)
{
    for (unsigned noLock : {0u, 1u}) {
        KoTmpFile store(32768, noLock);
        // 40 * 2048 + 777 is 82697 bytes, well over the 32768 given to the store, so part of the
        // data must go to the file.
        const size_t n = 40 * 2048 + 777;  // more than 16 pages
        auto data = pattern(n, noLock);
        // Odd-sized writes at an odd offset touch pages partly.
        for (size_t at = 0; at < n; at += 3001) {
            size_t len = std::min<size_t>(3001, n - at);
            ASSERT_EQ(0, store.tmpWrite(5 + at, data.data() + at, len));
        }
        // The spilled file is open, owner-only and already gone from the folder.
        ASSERT_NE(0, store.fileHandle);
        EXPECT_EQ(0u, files().size());
        struct stat st;
        ASSERT_EQ(0, fstat(store.fileHandle, &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        // No links with an open descriptor means the name was already removed; the system frees
        // the data when the last descriptor is closed, even if the process ends early.
        EXPECT_EQ(0u, st.st_nlink);
        EXPECT_GT(st.st_size, 0);
        std::vector<unsigned char> back(n);
        ASSERT_EQ(0, store.readHuge(5, back.data(), n));
        EXPECT_EQ(data, back);
        // Backwards, page-crossing reads evict and reload pages.
        for (size_t at = n; at > 0;) {
            size_t len = std::min<size_t>(2500, at);
            at -= len;
            std::vector<unsigned char> piece(len);
            ASSERT_EQ(0, store.tmpRead(5 + at, piece.data(), len));
            ASSERT_EQ(0, std::memcmp(piece.data(), data.data() + at, len)) << at;
        }
        KoString s;
        ASSERT_EQ(0, store.read(5 + 1000, &s, 5000));
        EXPECT_EQ(5000u, s.length);
        EXPECT_EQ(0, std::memcmp(s.data, data.data() + 1000, 5000));
        store.tmpLoseFocus();
        std::vector<unsigned char> again(n);
        ASSERT_EQ(0, store.readHuge(5, again.data(), n));
        EXPECT_EQ(data, again);
    }
}

TEST_F(PagedStoreTest, HugeTransfersRoundTrip)
{
    KoTmpFile store(8192, 1);
    auto data = pattern(200000, 9);
    ASSERT_EQ(0, store.writeHuge(3, data.data(), data.size()));
    std::vector<unsigned char> back(data.size());
    ASSERT_EQ(0, store.readHuge(3, back.data(), back.size()));
    EXPECT_EQ(data, back);
}

TEST_F(PagedStoreTest, TruncateDeletesTheFileAndLaterWritesStartAnother)
{
    KoTmpFile store(8192, 1);
    auto data = pattern(20 * 2048);
    ASSERT_EQ(0, store.tmpWrite(0, data.data(), data.size()));
    ASSERT_NE(0, store.fileHandle);
    EXPECT_EQ(0u, files().size());
    // 1 is the position an empty store hands out first, so cutting there leaves nothing allocated
    // and the file can go. The next large write then has to open a new one.
    store.tmpTruncate(1);
    EXPECT_EQ(0, store.fileHandle);
    EXPECT_EQ(1u, store.allocationEnd);
    ASSERT_EQ(0, store.tmpWrite(0, data.data(), data.size()));
    EXPECT_NE(0, store.fileHandle);
    EXPECT_EQ(0u, files().size());
    std::vector<unsigned char> back(data.size());
    ASSERT_EQ(0, store.tmpRead(0, back.data(), back.size()));
    EXPECT_EQ(data, back);
}

TEST_F(PagedStoreTest, PointerGivesTheRestOfThePage)
{
    KoTmpFile store(8192, 1);
    void* p = nullptr;
    unsigned short avail = 0;
    // Position 2096 lies 48 bytes into the second 2048-byte page, which leaves 2000. The bytes are
    // copied straight through the pointer, and tmpRead has to see them without a write call.
    ASSERT_EQ(0, store.tmpPointer(2048 + 48, &p, &avail, 1));
    EXPECT_EQ(2000u, avail);
    std::memcpy(p, "abc", 3);
    char back[3];
    ASSERT_EQ(0, store.tmpRead(2048 + 48, back, 3));
    EXPECT_EQ(0, std::memcmp(back, "abc", 3));
}

TEST_F(PagedStoreTest, RangesAreHandedOutAndTakenBack)
{
    KoTmpFile store(8192, 1);
    KoSize a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(0, store.tmpFindSpace(4096, &a));
    EXPECT_EQ(1u, a);
    // This range is the last one allocated, so freeing it moves the end back and the next request
    // gets position 1 again.
    store.tmpFreeSpace(1, 4096);
    ASSERT_EQ(0, store.tmpFindSpace(4096, &a));
    EXPECT_EQ(1u, a);
    ASSERT_EQ(0, store.tmpFindSpace(100, &b));
    ASSERT_EQ(0, store.tmpFindSpace(300, &c));
    ASSERT_EQ(0, store.tmpFindSpace(50, &d));
    // Ranges follow each other without gaps: 1 + 4096 is 4097, 100 more is 4197, 300 more is 4497
    // for d, and the 50 bytes of d end the allocation at 4547.
    EXPECT_EQ(4097u, b);
    EXPECT_EQ(4197u, c);
    store.tmpFreeSpace(b, 100);  // too small to keep
    KoSize e = 0;
    ASSERT_EQ(0, store.tmpFindSpace(100, &e));
    // The 100 bytes freed at 4097 were dropped, so this request is served from the end of the
    // allocation.
    EXPECT_EQ(4547u, e);
    store.tmpFreeSpace(c, 300);  // kept and reused
    ASSERT_EQ(0, store.tmpFindSpace(300, &e));
    EXPECT_EQ(c, e);
    // Freeing everything from the end pulls the allocation end back.
    store.tmpFreeSpace(c, 300);
    // The freed ranges cover 4197 to 4496, 4497 to 4546 and 4547 to 4646. They touch one another
    // and reach the end, so the end has to fall to 4197 with no entry left in the free list.
    store.tmpFreeSpace(4547, 100);
    store.tmpFreeSpace(d, 50);
    EXPECT_EQ(c, store.allocationEnd);
    EXPECT_EQ(0u, store.freeList.getCount());
    KoSize rest = 0;
    ASSERT_EQ(0, store.tmpFindSpace(KO_TMP_ALL, &rest));
    EXPECT_EQ(c, rest);
    EXPECT_EQ(KO_TMP_ALL, store.allocationEnd);
}

TEST_F(PagedStoreTest, SharedFileWritesAcrossBlocks)
{
    KoTmpFile store(8192, 0);
    KoSharedFile f1(&store), f2(&store);
    auto d1 = pattern(10000, 1), d2 = pattern(9000, 2);
    // Writing in turns makes the two files claim space from the same store alternately, so a
    // mix-up of their blocks would show in the comparison.
    for (size_t at = 0; at < 10000; at += 1000) {
        ASSERT_EQ(0, f1.write(at, d1.data() + at, 1000));
        if (at < 9000) {
            ASSERT_EQ(0, f2.write(at, d2.data() + at, 1000));
        }
    }
    std::vector<unsigned char> b1(10000), b2(9000);
    ASSERT_EQ(0, f1.read(0, b1.data(), b1.size()));
    ASSERT_EQ(0, f2.read(0, b2.data(), b2.size()));
    EXPECT_EQ(d1, b1);
    EXPECT_EQ(d2, b2);
    EXPECT_EQ(3u, f1.blocks.getCount());
    f1.truncate();
    EXPECT_EQ(0u, f1.blocks.getCount());
}

// ---------------------------------------------------------------- BlkTmpFile

using BlockStoreTest = TmpDirTest;

TEST_F(BlockStoreTest, FirstOverflowCreatesTheFile)
{
    BlkTmpFile f(4096);
    ASSERT_EQ(0, f.initialize(1));
    auto data = pattern(4097);
    ASSERT_EQ(0, f.append(data.data(), 4096));
    EXPECT_EQ(0u, files().size());
    EXPECT_EQ(0u, f.currentBlock);
    // 4096 bytes fill the first block exactly without touching the disk. One more byte starts
    // block 1 and creates the file, but fileLength stays 0 because no block has been written out
    // yet.
    ASSERT_EQ(0, f.append(data.data() + 4096, 1));
    EXPECT_EQ(1u, files().size());
    EXPECT_EQ(0600u, onlyFileMode());
    EXPECT_EQ(1u, f.currentBlock);
    EXPECT_EQ(0u, f.fileLength);
    unsigned char b = 0;
    ASSERT_EQ(0, f.read(4096, &b, 1));
    EXPECT_EQ(data[4096], b);
}

TEST_F(BlockStoreTest, ThreeBlocksReadBackAcrossBoundaries)
{
    BlkTmpFile f(4096);
    ASSERT_EQ(0, f.initialize(1));
    auto data = pattern(3 * 4096 + 123, 4);
    ASSERT_EQ(0, f.append(data.data(), 3 * 4096));
    // Of the three full blocks, only the first has gone to the file; the other two are still in
    // memory, so the reads below have to join both places.
    EXPECT_EQ(4096u, f.fileLength);
    ASSERT_EQ(0, f.append(data.data() + 3 * 4096, 123));
    struct Range { KoSize at, len; };
    // 4046 with 100 bytes crosses 4096, and 8000 with 500 crosses 8192. The long ranges span
    // several blocks, and the last one takes just the 123 bytes after the third block.
    const Range ranges[] = {{4046, 100}, {0, 4096}, {8000, 500}, {100, 12000}, {0, 3 * 4096 + 123}, {12288, 123}};
    for (const Range& r : ranges) {
        std::vector<unsigned char> back(r.len);
        ASSERT_EQ(0, f.read(r.at, back.data(), r.len)) << r.at;
        EXPECT_EQ(0, std::memcmp(back.data(), data.data() + r.at, r.len)) << r.at;
    }
    EXPECT_EQ(data.size(), f.size);
}

TEST_F(BlockStoreTest, OverwritesInFileAndBlocks)
{
    BlkTmpFile f(1024);
    ASSERT_EQ(0, f.initialize(1));
    auto data = pattern(5000, 5);
    ASSERT_EQ(0, f.append(data.data(), data.size()));
    std::vector<unsigned char> first(8);
    ASSERT_EQ(0, f.read(10, first.data(), 8));  // fills the read cache
    struct Patch { KoSize at, len; };
    // f.size is still 5000 when this list is built, so the first patch starts at 4984. The ones at
    // 1000 and 2040 cross the block edges 1024 and 2048, and the last runs to 5020, growing the
    // store by 20 bytes. The patch at 10 hits the range just read, so stale cached bytes would be
    // noticed.
    const Patch patches[] = {{f.size - 16, 8}, {10, 8}, {1000, 100}, {2040, 20}, {4990, 30}};
    for (const Patch& p : patches) {
        auto bytes = pattern(p.len, static_cast<unsigned>(p.at));
        ASSERT_EQ(0, f.write(p.at, bytes.data(), p.len));
        if (p.at + p.len > data.size())
            data.resize(p.at + p.len);
        std::memcpy(data.data() + p.at, bytes.data(), p.len);
    }
    EXPECT_EQ(data.size(), f.size);
    std::vector<unsigned char> back(data.size());
    ASSERT_EQ(0, f.read(0, back.data(), back.size()));
    EXPECT_EQ(data, back);
}

TEST_F(BlockStoreTest, ReadsOutsideTheDataFail)
{
    BlkTmpFile f(64);
    ASSERT_EQ(0, f.initialize(0));
    auto data = pattern(100);
    ASSERT_EQ(0, f.append(data.data(), 100));
    unsigned char b[8];
    EXPECT_EQ(1, f.read(101, b, 1));
    // 96 + 8 is 104, past the 100 bytes stored, so the read is refused as a whole. 92 + 8 ends
    // exactly at 100 and is allowed.
    EXPECT_EQ(1, f.read(96, b, 8));
    EXPECT_GE(list->getErrorCount(), 1u);
    EXPECT_EQ(0, f.read(92, b, 8));
}

TEST_F(BlockStoreTest, ClearAndCloseDeletesTheFile)
{
    BlkTmpFile f(64);
    ASSERT_EQ(0, f.initialize(1));
    auto data = pattern(300);
    ASSERT_EQ(0, f.append(data.data(), 300));
    EXPECT_EQ(1u, files().size());
    // clear drops the data but keeps the file for further use; clearAndClose also deletes it, and
    // the store still accepts new data afterwards.
    f.clear();
    EXPECT_EQ(1u, files().size());
    EXPECT_EQ(0u, f.size);
    f.clearAndClose();
    EXPECT_EQ(0u, files().size());
    ASSERT_EQ(0, f.append(data.data(), 10));
    unsigned char b[10];
    ASSERT_EQ(0, f.read(0, b, 10));
    EXPECT_EQ(0, std::memcmp(b, data.data(), 10));
}

TEST_F(BlockStoreTest, IntegersInTheChosenOrder)
{
    for (unsigned short order : {0, 1}) {
        BlkTmpFile f(16);
        ASSERT_EQ(0, f.initialize(order));
        ASSERT_EQ(0, f.appendInt16(0x1234));
        ASSERT_EQ(0, f.appendInt32(0x89ABCDEFu));
        ASSERT_EQ(0, f.appendInt64(0x0102030405060708ULL));
        unsigned char raw[2];
        ASSERT_EQ(0, f.read(0, raw, 2));
        // Order 1 stores the high byte first, so 0x1234 begins with 0x12; order 0 stores the low
        // byte first and begins with 0x34.
        EXPECT_EQ(order ? 0x12 : 0x34, raw[0]);
        // position is the cursor the integer reads advance, so it is set back to the start and the
        // values are read in the order and widths they were appended.
        f.position = 0;
        std::uint16_t a = 0;
        std::uint32_t b = 0;
        std::uint64_t c = 0;
        ASSERT_EQ(0, f.readInt16(&a));
        ASSERT_EQ(0, f.readInt32(&b));
        ASSERT_EQ(0, f.readInt64(&c));
        EXPECT_EQ(0x1234, a);
        EXPECT_EQ(0x89ABCDEFu, b);
        EXPECT_EQ(0x0102030405060708ULL, c);
        f.position = 0;
        ASSERT_EQ(0, f.readBEInt16(&a));
        // This read uses the opposite byte order to the one chosen for the store, not a fixed one:
        // bytes 34 12 under order 0 and 12 34 under order 1 both give 0x3412.
        EXPECT_EQ(0x3412, a);
    }
}

TEST_F(BlockStoreTest, TruncateAndCopy)
{
    BlkTmpFile f(100);
    ASSERT_EQ(0, f.initialize(1));
    auto data = pattern(450, 8);
    ASSERT_EQ(0, f.append(data.data(), data.size()));
    // With blocks of 100 bytes the cuts fall in blocks 4, 3, 1 and 0. Appending the rest after
    // each cut brings the store back to 450 bytes, so the next cut starts from full data.
    for (KoSize cut : {420u, 330u, 150u, 40u}) {
        ASSERT_EQ(0, f.truncate(cut));
        EXPECT_EQ(cut, f.size);
        std::vector<unsigned char> back(cut);
        ASSERT_EQ(0, f.read(0, back.data(), cut));
        EXPECT_EQ(0, std::memcmp(back.data(), data.data(), cut)) << cut;
        ASSERT_EQ(0, f.append(data.data() + cut, data.size() - cut));
        ASSERT_EQ(0, f.read(0, back.data(), cut));
        std::vector<unsigned char> full(data.size());
        ASSERT_EQ(0, f.read(0, full.data(), full.size()));
        EXPECT_EQ(data, full) << cut;
    }
    BlkTmpFile g(64);
    ASSERT_EQ(0, g.initialize(1));
    // Copies 400 bytes from offset 10 of f into a store with another block size, so the block
    // edges of the two do not line up.
    ASSERT_EQ(0, g.copy(10, &f, 400));
    std::vector<unsigned char> copied(400);
    ASSERT_EQ(0, g.read(0, copied.data(), 400));
    EXPECT_EQ(0, std::memcmp(copied.data(), data.data() + 10, 400));
}

// ---------------------------------------------------------------- sink and source

using TmpSinkTest = TmpDirTest;

// Far more than any value of these tests: a source that keeps giving past
// it never reports its end.
constexpr size_t kMaxDrained = 1 << 24;

// Collects the source's data through the pointers it lends and records the length and more flag of
// each piece. A length of zero ends the loop, not the more flag, so callers can check the flags
// themselves.
std::vector<unsigned char> drainInPlace(KoTmpFileSource& src, std::vector<unsigned long>* lens, std::vector<int>* mores)
{
    std::vector<unsigned char> out;
    for (long piece = 0;; ++piece) {
        if (piece == kotest::kLoopLimit || out.size() > kMaxDrained) {
            ADD_FAILURE() << "the source gave " << out.size() << " bytes in " << piece << " pieces and did not end";
            break;
        }
        // Reset on every turn, so a call that fails without setting anything leaves len at 0 and
        // ends the loop.
        const void* p = nullptr;
        unsigned long len = 0;
        int more = 0;
        EXPECT_EQ(0, src.getData(&p, &len, &more));
        if (len == 0)
            break;
        lens->push_back(len);
        mores->push_back(more);
        out.insert(out.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + len);
    }
    return out;
}

TEST_F(TmpSinkTest, SmallValueStaysInMemory)
{
    KoTmpFileSink sink;
    ASSERT_EQ(0, sink.init());
    auto data = pattern(1000);
    ASSERT_EQ(0, sink.writeData(data.data(), 1000, 0));
    EXPECT_EQ(0u, files().size());
    KoTmpFileSource src;
    ASSERT_EQ(0, sink.getDataSource(&src));
    std::vector<unsigned long> lens;
    std::vector<int> mores;
    EXPECT_EQ(data, drainInPlace(src, &lens, &mores));
    EXPECT_EQ(std::vector<unsigned long>{1000}, lens);
    EXPECT_EQ(std::vector<int>{0}, mores);
}

TEST_F(TmpSinkTest, LargeValueGoesWhollyToTheFile)
{
    KoTmpFileSink sink;
    ASSERT_EQ(0, sink.init());
    auto data = pattern(200000, 6);
    for (size_t at = 0; at < data.size(); at += 50000)
        ASSERT_EQ(0, sink.writeData(data.data() + at, 50000, 1));
    // The four earlier writes announced more data; this empty one with a 0 flag ends the value
    // without adding bytes.
    ASSERT_EQ(0, sink.writeData(nullptr, 0, 0));
    EXPECT_EQ(1u, files().size());
    EXPECT_EQ(0600u, onlyFileMode());
    EXPECT_EQ(0u, sink.fill);
    EXPECT_EQ(200000u, sink.total);
    {
        KoTmpFileSource src;
        ASSERT_EQ(0, sink.getDataSource(&src));
        std::vector<unsigned long> lens;
        std::vector<int> mores;
        EXPECT_EQ(data, drainInPlace(src, &lens, &mores));
        // Three chunks of 65536 make 196608 bytes, which leaves 3392 for the last, and only that
        // one says that nothing follows.
        EXPECT_EQ((std::vector<unsigned long>{65536, 65536, 65536, 3392}), lens);
        EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), mores);
        // Copying reads cross chunk boundaries without gaps; reset reads again.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(0, src.reset());
            std::vector<unsigned char> copied;
            int more = 1;
            for (long piece = 0; more; ++piece) {
                ASSERT_LE(copied.size(), kMaxDrained) << "the source did not end after " << piece << " reads";
                ASSERT_LT(piece, kotest::kLoopLimit) << "the source did not end";
                // 1000 does not divide 65536, so the 66th read, from 65000 to 65999, has to take
                // bytes from two chunks.
                unsigned char buf[1000];
                unsigned long got = 0;
                ASSERT_EQ(0, src.getData(buf, sizeof buf, &got, &more));
                copied.insert(copied.end(), buf, buf + got);
            }
            EXPECT_EQ(data, copied);
        }
    }  // the source goes; the sink's buffer and file stay
    EXPECT_EQ(1u, files().size());
    KoTmpFileSource again;
    ASSERT_EQ(0, sink.getDataSource(&again));
    std::vector<unsigned long> lens;
    std::vector<int> mores;
    EXPECT_EQ(data, drainInPlace(again, &lens, &mores));
    // The source reads from the sink's file, so it is released first; the file itself disappears
    // when the sink frees its memory.
    again.freeMemory();
    sink.freeMemory();
    EXPECT_EQ(0u, files().size());
}

TEST_F(TmpSinkTest, DirectWritingThroughLentBuffers)
{
    KoTmpFileSink sink(1000);
    ASSERT_EQ(0, sink.init());
    auto data = pattern(3500, 2);
    size_t at = 0;
    for (long lent = 0; at < data.size(); ++lent) {
        ASSERT_LT(lent, kotest::kLoopLimit) << "the sink lent no room; " << at << " bytes written";
        void* p = nullptr;
        unsigned long room = 0;
        int more = 0;
        ASSERT_EQ(0, sink.getData(&p, &room, &more));
        EXPECT_EQ(1, more);
        // Taking at most 700 bytes leaves a larger buffer partly filled, so the next loan has to
        // continue right after the bytes reported through dataWritten. If no room were lent, at
        // would stand still and the loop limit would end the test.
        size_t n = std::min<size_t>({room, data.size() - at, 700});
        std::memcpy(p, data.data() + at, n);
        at += n;
        ASSERT_EQ(0, sink.dataWritten(static_cast<unsigned long>(n), at < data.size() ? 1 : 0));
    }
    KoTmpFileSource src;
    ASSERT_EQ(0, sink.getDataSource(&src));
    std::vector<unsigned long> lens;
    std::vector<int> mores;
    EXPECT_EQ(data, drainInPlace(src, &lens, &mores));
    // Reuse from a pool: the file is emptied, then a new value fits in memory.
    ASSERT_EQ(0, sink.prepareToCache());
    ASSERT_EQ(0, sink.writeData(data.data(), 10, 0));
    KoTmpFileSource small;
    ASSERT_EQ(0, sink.getDataSource(&small));
    lens.clear();
    mores.clear();
    // Ten bytes and nothing more: data left from the earlier 3500-byte value would make the result
    // longer.
    EXPECT_EQ(std::vector<unsigned char>(data.begin(), data.begin() + 10), drainInPlace(small, &lens, &mores));
}

TEST_F(TmpSinkTest, SourceFilledByAppendOwnsItsFile)
{
    {
        KoTmpFileSource src(4096);
        auto data = pattern(10000, 11);
        ASSERT_EQ(0, src.append(data.data(), 6000));
        ASSERT_EQ(0, src.append(data.data() + 6000, 4000));
        // Ends the filling; the reads come after it. The 10000 bytes exceed the 4096 given to the
        // source, hence the one file, which goes when the source is destroyed at the end of the
        // inner block.
        ASSERT_EQ(0, src.done());
        EXPECT_EQ(1u, files().size());
        std::vector<unsigned char> copied(10000);
        unsigned long got = 0;
        int more = 0;
        ASSERT_EQ(0, src.getData(copied.data(), 10000, &got, &more));
        EXPECT_EQ(data, copied);
        // The copy above has read to the end, so this also shows that the source can move
        // backwards. A position past the 10000 bytes, such as 10001, is refused with 1.
        ASSERT_EQ(0, src.setLocation(5000));
        const void* p = nullptr;
        EXPECT_EQ(0, src.getDataPtr(&p, 100, &got, &more));
        EXPECT_EQ(0, std::memcmp(p, data.data() + 5000, 100));
        EXPECT_EQ(1, src.setLocation(10001));
    }
    EXPECT_EQ(0u, files().size());
}

}  // namespace
