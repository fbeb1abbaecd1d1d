// Chunked memory file.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "core/memfile.h"
#include "core/ramgbvar.h"
#include "test_error_scope.h"

namespace {

// Checks that MemFile keeps appended bytes in order across fixed-size chunks and hands them back
// by copy or by direct pointer. Most tests append a known pattern, read it back and compare, with
// sizes chosen so that data crosses chunk boundaries. One test compares random appends and reads
// with a plain vector, and another makes an allocation fail halfway through an append. Reading
// past the end is not an error, so callers have to rely on the total or on the available count.
std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> v(n);
    // The second term keeps chunks from looking alike. With i * 7 alone the bytes repeat every
    // 256, so offset 1024 would hold 0 just like offset 0; adding 1024 / 251 = 4 makes it 4.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return v;
}

TEST(MemFile, PointersAndReadsAroundAChunkBoundary)
{
    MemFile f(1024);
    ASSERT_EQ(0, f.initialize());
    const auto data = pattern(1500);
    ASSERT_EQ(0, f.append(data.data(), 1500));
    EXPECT_EQ(1500u, f.getTotal());

    struct Case {
        unsigned long offset;
        unsigned long avail;
    };
    // The available count runs to the end of the chunk or of the data, whichever comes first: 1024
    // - 1000 = 24, and 1500 - 1024 = 476 in the second chunk. At or past the end the call still
    // returns 0, with a null pointer and a count of 0.
    const Case cases[] = {{0, 1024}, {1000, 24}, {1023, 1}, {1024, 476}, {1499, 1}, {1500, 0}, {4000, 0}};
    for (const Case& c : cases) {
        // Start values that no case expects, so an output left unwritten shows up.
        void* p = reinterpret_cast<void*>(1);
        unsigned long avail = 99;
        EXPECT_EQ(0, f.tmpPointer(c.offset, &p, &avail, 0));
        EXPECT_EQ(c.avail, avail) << c.offset;
        if (c.avail == 0) {
            EXPECT_EQ(nullptr, p);
        } else {
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0, std::memcmp(p, data.data() + c.offset, avail)) << c.offset;
        }
    }

    unsigned char buf[100];
    // Takes 24 bytes from the first chunk and 76 from the second, which a single pointer could not
    // cover.
    ASSERT_EQ(0, f.read(1000, buf, 100));
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 1000, 100));
}

TEST(MemFile, ReadStopsAtTheEnd)
{
    MemFile f(16);
    const auto data = pattern(40);
    ASSERT_EQ(0, f.append(data.data(), 40));
    std::vector<unsigned char> buf(64, 0xEE);
    // Ten bytes remain from offset 30: two in the second chunk and eight in the third. The return
    // value does not tell that the read was short; the untouched 0xEE shows it.
    ASSERT_EQ(0, f.read(30, buf.data(), 64));
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 30, 10));
    EXPECT_EQ(0xEE, buf[10]);
    buf.assign(64, 0xEE);
    ASSERT_EQ(0, f.read(40, buf.data(), 64));
    EXPECT_EQ(0xEE, buf[0]);
}

// Many appends of mixed sizes over several chunk sizes read back whole.
TEST(MemFile, AppendsMatchAReferenceAtEveryOffset)
{
    std::mt19937 gen(11);
    for (unsigned long chunk : {1ul, 3ul, 16ul, 64ul, 1000ul}) {
        MemFile f(chunk);
        std::vector<unsigned char> reference;
        for (int n = 0; n < 60; ++n) {
            // A length of 0 is possible and must be accepted without adding a chunk.
            const size_t len = gen() % 150;
            std::vector<unsigned char> piece(len);
            for (auto& b : piece)
                b = static_cast<unsigned char>(gen());
            ASSERT_EQ(0, f.append(piece.data(), static_cast<unsigned long>(len)));
            reference.insert(reference.end(), piece.begin(), piece.end());
        }
        ASSERT_EQ(reference.size(), f.getTotal());
        // Chunks are filled completely before a new one is begun, however the appends are cut: 35
        // bytes in chunks of 16 take (35 + 15) / 16 = 3.
        EXPECT_EQ((reference.size() + chunk - 1) / chunk, f.getChunkCount()) << chunk;
        std::vector<unsigned char> all(reference.size());
        ASSERT_EQ(0, f.read(0, all.data(), static_cast<unsigned long>(all.size())));
        EXPECT_EQ(reference, all) << chunk;
        for (int k = 0; k < 50; ++k) {
            // The offset may equal the size, which asks for a read exactly at the end.
            const unsigned long off = static_cast<unsigned long>(gen() % (reference.size() + 1));
            const unsigned long len = static_cast<unsigned long>(gen() % 300);
            std::vector<unsigned char> got(len, 0);
            ASSERT_EQ(0, f.read(off, got.data(), len));
            const size_t expect = std::min<size_t>(len, reference.size() - off);
            // With nothing to compare the vectors may be empty, and memcmp must not be given their
            // possibly null pointers.
            if (expect != 0) {
                EXPECT_EQ(0, std::memcmp(got.data(), reference.data() + off, expect));
            }
        }
    }
}

TEST(MemFile, ClearEmptiesAndTheFileIsReusable)
{
    MemFile f(8);
    const auto data = pattern(20);
    ASSERT_EQ(0, f.append(data.data(), 20));
    f.clear();
    EXPECT_EQ(0u, f.getTotal());
    EXPECT_EQ(0u, f.getChunkCount());
    void* p = nullptr;
    unsigned long avail = 5;
    f.tmpPointer(0, &p, &avail, 0);
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0u, avail);
    // Starts at another place in the pattern, so bytes left over from before clear would not
    // match.
    ASSERT_EQ(0, f.append(data.data() + 5, 10));
    unsigned char buf[10];
    ASSERT_EQ(0, f.read(0, buf, 10));
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 5, 10));
}

TEST(MemFile, ZeroChunkSizeStillWorks)
{
    // A chunk size of 0 must neither divide by zero nor stop the append from advancing.
    MemFile f(0);
    const auto data = pattern(5);
    ASSERT_EQ(0, f.append(data.data(), 5));
    unsigned char buf[5];
    ASSERT_EQ(0, f.read(0, buf, 5));
    EXPECT_EQ(0, std::memcmp(buf, data.data(), 5));
}

// A chunk that cannot be had leaves the stored bytes readable and counted.
TEST(MemFile, FailedChunkKeepsTheTotalTruthful)
{
    ErrorListScope scope;
    MemFile f(10);
    const auto data = pattern(35);
    ASSERT_EQ(0, f.append(data.data(), 5));
    // The append first fills the 5 bytes free in the first chunk, then gets one new chunk of 10,
    // then fails on the next: 5 + 5 + 10 = 20 bytes stay stored. A caller that tries again must
    // continue from getTotal() and not resend the whole piece.
    ramFailAllocationAfter(2);  // the second new chunk fails
    EXPECT_EQ(1, f.append(data.data() + 5, 30));
    ramFailAllocationAfter(0);
    EXPECT_TRUE(scope.list().isOutOfMemory());
    ASSERT_EQ(20u, f.getTotal());
    std::vector<unsigned char> buf(35, 0);
    ASSERT_EQ(0, f.read(0, buf.data(), 35));
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), 20));
    // Appending again continues after the stored bytes.
    ASSERT_EQ(0, f.append(data.data() + 20, 15));
    ASSERT_EQ(35u, f.getTotal());
    ASSERT_EQ(0, f.read(0, buf.data(), 35));
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), 35));
}

} // namespace
