// The store of temporary column values: entries of NULL and empty values,
// values bigger than its cache, and save and load through files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/bulk/xpsttemp.h"
#include "core/ramgbvar.h"
#include "tests/odbc/bulk/bulk_test_util.h"
#include "tests/test_error_scope.h"

namespace {

// These tests exercise a store that keeps a sequence of column values in three streams: the value
// bytes back to back, and one 8-byte offset and one 8-byte length per value. They fill a store
// with setNextColumnData, then pass its streams and sizes to a second store, or go through files
// with save and load, and compare what readAll gets back. A store being written refuses reads and
// a reading store refuses writes, so the round trips use two objects. The writer is declared first
// and so outlives the reader that uses its streams.
std::int64_t entryAt(KoTmpFile* stream, std::uint64_t index)
{
    std::int64_t value = 0;
    EXPECT_EQ(0, stream->tmpRead(static_cast<KoSize>(index * 8), &value, 8));
    return value;
}

// Reads every value back: (bytes, length) pairs, "" for NULL and empty.
std::vector<std::pair<std::string, std::int64_t>> readAll(XPstTempData& store)
{
    std::vector<std::pair<std::string, std::int64_t>> out;
    unsigned char* bytes = nullptr;
    std::int64_t length = 0;
    // The return value alone ends the loop. A NULL value also reports length -1, so the length
    // cannot serve as the end mark.
    while (store.getNextColumnData(&bytes, &length)) {
        out.emplace_back(bytes != nullptr ? std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length))
                                          : std::string(),
                         length);
        // Each value comes in a buffer the caller has to free, which is done once its bytes are
        // copied into the string.
        ramFreeC(bytes);
    }
    // The call that finds no more values resets both outputs, so the pointer freed in the last
    // pass does not linger.
    EXPECT_EQ(nullptr, bytes);
    EXPECT_EQ(-1, length);
    return out;
}

TEST_F(TempDirTest, NullAndEmptyTakeEntriesButNoBytes)
{
    ErrorListScope errors;
    XPstTempData store;
    ASSERT_EQ(1, store.initialize(nullptr, nullptr, nullptr, 0, 0, 0));
    ASSERT_EQ(1, store.setNextColumnData("abc", 3));
    ASSERT_EQ(1, store.setNextColumnData(nullptr, -1));
    ASSERT_EQ(1, store.setNextColumnData("", 0));
    ASSERT_EQ(1, store.setNextColumnData("de", 2));
    EXPECT_EQ(0, store.setNextColumnData(nullptr, 4));  // bytes missing
    // The refused call must leave the sizes alone: 3 + 2 bytes of data, and four entries of 8
    // bytes, 32, in each of the other streams.
    EXPECT_EQ(5u, store.dataSize);
    EXPECT_EQ(32u, store.offsetsSize);
    EXPECT_EQ(32u, store.lengthsSize);
    // An offset counts the data bytes before the value. "abc" fills 0 to 2, so NULL, the empty
    // value and "de" all start at 3, and only the lengths -1, 0 and 2 tell them apart.
    const std::int64_t offsets[] = {0, 3, 3, 3};
    const std::int64_t lengths[] = {3, -1, 0, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(offsets[i], entryAt(store.offsetsStream, i)) << i;
        EXPECT_EQ(lengths[i], entryAt(store.lengthsStream, i)) << i;
    }
    // A store being written is not read.
    unsigned char* bytes = nullptr;
    std::int64_t length = 0;
    EXPECT_EQ(0, store.getNextColumnData(&bytes, &length));

    XPstTempData reader;
    // Passing three existing streams puts the store in read mode, while three null pointers, as
    // above, start an empty one for writing.
    ASSERT_EQ(1, reader.initialize(store.dataStream, store.offsetsStream, store.lengthsStream, store.dataSize,
                                   store.offsetsSize, store.lengthsSize));
    EXPECT_EQ(0, reader.setNextColumnData("x", 1));  // read mode
    const std::vector<std::pair<std::string, std::int64_t>> expected = {{"abc", 3}, {"", -1}, {"", 0}, {"de", 2}};
    EXPECT_EQ(expected, readAll(reader));
    EXPECT_EQ(0u, errors.count());
}

TEST_F(TempDirTest, BorrowingNeedsAllThreeStreams)
{
    XPstTempData store;
    KoTmpFile one(32768, 0);
    EXPECT_EQ(0, store.initialize(&one, nullptr, &one, 0, 0, 0));
}

TEST_F(TempDirTest, ValuesBiggerThanTheCacheComeBackWhole)
{
    ErrorListScope errors;
    XPstTempData store;
    ASSERT_EQ(1, store.initialize(nullptr, nullptr, nullptr, 0, 0, 0));
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(1, store.setNextColumnData(big.data(), static_cast<std::int64_t>(big.size())));
    // A small value behind the big one shows that reading resumes at the right place after 200000
    // bytes.
    ASSERT_EQ(1, store.setNextColumnData("tail", 4));
    XPstTempData reader;
    ASSERT_EQ(1, reader.initialize(store.dataStream, store.offsetsStream, store.lengthsStream, store.dataSize,
                                   store.offsetsSize, store.lengthsSize));
    const auto values = readAll(reader);
    ASSERT_EQ(2u, values.size());
    EXPECT_TRUE(values[0].first == big);
    EXPECT_EQ("tail", values[1].first);
}

TEST_F(TempDirTest, SaveAndLoadRoundTrip)
{
    ErrorListScope errors;
    XPstTempData store;
    ASSERT_EQ(1, store.initialize(nullptr, nullptr, nullptr, 0, 0, 0));
    const std::string data = dir + "/data", offsets = dir + "/offsets", lengths = dir + "/lengths";
    // Nothing stored yet: nothing to save.
    EXPECT_EQ(0, store.save(data.c_str(), offsets.c_str(), lengths.c_str()));
    ASSERT_EQ(1, store.setNextColumnData("one", 3));
    ASSERT_EQ(1, store.setNextColumnData(nullptr, -1));
    ASSERT_EQ(1, store.setNextColumnData("", 0));
    ASSERT_EQ(1, store.setNextColumnData("four", 4));
    EXPECT_EQ(0, store.save(data.c_str(), nullptr, lengths.c_str()));
    ASSERT_EQ(1, store.save(data.c_str(), offsets.c_str(), lengths.c_str()));
    EXPECT_EQ("onefour", readText(data));
    // Every value takes an entry, NULL and empty ones too: 4 times 8 is 32, although the data
    // holds only 7 bytes.
    EXPECT_EQ(32u, readText(offsets).size());
    EXPECT_EQ(32u, readText(lengths).size());

    XPstTempData loaded;
    ASSERT_EQ(1, loaded.load(data.c_str(), offsets.c_str(), lengths.c_str()));
    EXPECT_EQ(7u, loaded.dataSize);
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"one", 3}, {"", -1}, {"", 0}, {"four", 4}};
    EXPECT_EQ(expected, readAll(loaded));
}

TEST_F(TempDirTest, LoadOfAMissingFileFails)
{
    ErrorListScope errors;
    XPstTempData store;
    const std::string data = dir + "/data";
    // The data file exists, so the missing offsets file is what makes the load fail.
    writeText(data, "x");
    EXPECT_EQ(0, store.load(data.c_str(), (dir + "/none").c_str(), data.c_str()));
    EXPECT_GT(errors.count(), 0u);
    EXPECT_EQ(0, store.load(nullptr, data.c_str(), data.c_str()));
}

// Entries that point outside the data (a damaged file) are refused.
TEST_F(TempDirTest, LoadedEntriesPointingOutsideTheDataAreRefused)
{
    ErrorListScope errors;
    const std::string data = dir + "/data", offsets = dir + "/offsets", lengths = dir + "/lengths";
    writeText(data, "abc");
    // The entry claims bytes 2 to 6 of a file that ends after byte 2. The load still succeeds, and
    // the range is checked when the value is fetched.
    const std::int64_t offset = 2, length = 5;
    writeText(offsets, std::string(reinterpret_cast<const char*>(&offset), 8));
    writeText(lengths, std::string(reinterpret_cast<const char*>(&length), 8));
    XPstTempData store;
    ASSERT_EQ(1, store.load(data.c_str(), offsets.c_str(), lengths.c_str()));
    unsigned char* bytes = nullptr;
    std::int64_t got = 0;
    EXPECT_EQ(0, store.getNextColumnData(&bytes, &got));
    EXPECT_EQ(nullptr, bytes);
}

}  // namespace
