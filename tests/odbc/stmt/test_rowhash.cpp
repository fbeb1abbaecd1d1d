// The row-hash store (memory with a capacity, or a temporary file) and the
// hash of a row's values.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "odbc/diag/baseerr.h"
#include "net/koscramble.h"
#include "odbc/stmt/failover/rowhash.h"

namespace {

// Gives the store and the hash functions an error list to post to, so a test can check both the
// return code and the diagnostic. The keeper gives the list up in TearDown, before the member is
// destroyed.
class RowHash : public ::testing::Test {
protected:
    void SetUp() override { KoErrorKeeper::setErrorList(&list); }
    void TearDown() override { KoErrorKeeper::giveUpErrorList(); }
    BaseErrorList list;
};

TEST_F(RowHash, CrcIsTheReflectedIeeeTableFromZeroWithoutInversion)
{
    const char text[] = "123456789";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // The length 9 leaves out the terminating zero of the literal. The start value 0 goes in and
    // the result comes out as they are, which is what lets one result be the start value of the
    // next piece.
    EXPECT_EQ(updateCRC32(0, bytes, 9), 0x2dfd2d88u);
    // Chaining in pieces gives the same value.
    EXPECT_EQ(updateCRC32(updateCRC32(0, bytes, 4), bytes + 4, 5), 0x2dfd2d88u);
    // A column's hash is that CRC over its 8-byte length and then its bytes.
    const std::int64_t length = 9;
    EXPECT_EQ(koRowHashColumn(0, length, text),
              updateCRC32(updateCRC32(0, reinterpret_cast<const unsigned char*>(&length), 8), bytes, 9));
}

// Both rows "ab", "c" and "a", "bc" join to the same bytes "abc"; only the lengths hashed before
// the values tell them apart. NULL is hashed as length -1 and an empty string as 0, so these
// differ as well although neither adds a byte.
TEST_F(RowHash, ColumnLengthsKeepValuesApart)
{
    auto row = [](std::vector<std::string> values, std::vector<bool> nulls) {
        std::uint32_t crc = 0;
        for (size_t i = 0; i < values.size(); ++i)
            crc = koRowHashColumn(crc, nulls[i] ? -1 : static_cast<std::int64_t>(values[i].size()), values[i].data());
        return crc;
    };
    EXPECT_EQ(row({"ab", "c"}, {false, false}), row({"ab", "c"}, {false, false}));
    EXPECT_NE(row({"ab", "c"}, {false, false}), row({"a", "bc"}, {false, false}));
    EXPECT_NE(row({"", "x"}, {false, false}), row({"", "x"}, {true, false}));
}

// Running over the capacity is no error while rows are added: row 101 is counted but not kept, and
// nothing is posted. Only asking for its hash fails. Positions start at 1, so row 50 holds 50 * 7
// = 350.
TEST_F(RowHash, MemoryStoreOverflowsPastItsCapacity)
{
    BaseResultHash store(false, 100);
    ASSERT_EQ(store.initialize(), 0);
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(store.addHash(i * 7, 0), 0);
    std::int64_t hash = 0;
    ASSERT_EQ(store.getHash(50, &hash), 0);
    EXPECT_EQ(hash, 350);
    EXPECT_FALSE(store.overflowed());
    // Row 101 no longer fits: the rows kept can still be compared, a row
    // past the capacity fails with 6189.
    ASSERT_EQ(store.addHash(707, 0), 0);
    EXPECT_TRUE(store.overflowed());
    EXPECT_EQ(store.count(), 101u);
    EXPECT_TRUE(store.holds(100));
    EXPECT_FALSE(store.holds(101));
    ASSERT_EQ(store.getHash(1, &hash), 0);
    EXPECT_EQ(hash, 7);
    EXPECT_EQ(list.getCount(), 0u);
    EXPECT_EQ(store.getHash(101, &hash), 1);
    ASSERT_EQ(list.getCount(), 1u);
    EXPECT_EQ(list.getErrorAt(0)->getMessageNumber(), 6189);
    EXPECT_EQ(list.getErrorAt(0)->getOdbcErrorNumber(), ODBC_08S01);
    // A new start empties it.
    store.clearAndClose();
    ASSERT_EQ(store.initialize(), 0);
    EXPECT_EQ(store.count(), 0u);
    EXPECT_FALSE(store.overflowed());
}

TEST_F(RowHash, ReplacingFromTheEndKeepsTheCount)
{
    for (bool disk : {false, true}) {
        BaseResultHash store(disk, 10);
        ASSERT_EQ(store.initialize(), 0);
        for (int i = 1; i <= 5; ++i)
            ASSERT_EQ(store.addHash(i, 0), 0);
        // The second argument counts from the end, and 0 appends. With five rows, 2 means the last
        // but one, row 4, so its 4 becomes 99 while row 5 and the count stay.
        ASSERT_EQ(store.addHash(99, 2), 0);
        EXPECT_EQ(store.count(), 5u);
        std::int64_t hash = 0;
        ASSERT_EQ(store.getHash(4, &hash), 0);
        EXPECT_EQ(hash, 99) << disk;
        ASSERT_EQ(store.getHash(5, &hash), 0);
        EXPECT_EQ(hash, 5) << disk;
        // Positions outside the rows recorded are refused.
        EXPECT_EQ(store.getHash(6, &hash), 1);
        EXPECT_EQ(store.getHash(0, &hash), 1);
    }
}

// Bit by bit, reflected polynomial 0xEDB88320, no inversion at either end:
// written apart from the table-driven code under test.
std::uint32_t referenceCrc(std::uint32_t crc, const std::vector<unsigned char>& bytes)
{
    // Each byte goes into the low eight bits and is then shifted out bit by bit, with the
    // polynomial mixed in whenever a 1 leaves. From 0, the single byte 1 gives 0x77073096.
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return crc;
}

std::vector<unsigned char> littleEndian(std::int64_t value)
{
    std::vector<unsigned char> out;
    // Low byte first, so 2 becomes 02 followed by seven zero bytes, and -1 becomes eight bytes of
    // ff. The shift is done on the unsigned value to keep the sign out of it.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i)));
    return out;
}

// Length and bytes are given apart because they need not agree: a streamed value reports its
// length while the row holds none of its bytes.
struct LimitedCase {
    const char* name;
    std::int64_t length;   // as the row reports it
    std::string bytes;     // what the row holds
    KoSize limit;
    KoSize hashedBytes;    // how many of them take part
};

class RowHashLimited : public RowHash, public ::testing::WithParamInterface<LimitedCase> {};

TEST_P(RowHashLimited, LengthThenAtMostTheLimitOfBytes)
{
    const LimitedCase& c = GetParam();
    std::vector<unsigned char> expectedInput = littleEndian(c.length);
    // The full length is hashed even when the bytes are cut: CutAtTheLimit takes the length 12 and
    // then only "abcd". Two long values with the same beginning but different lengths therefore
    // still give different input.
    expectedInput.insert(expectedInput.end(), c.bytes.begin(), c.bytes.begin() + static_cast<long>(c.hashedBytes));
    const std::uint32_t seed = 0x1234u;
    // An empty value is passed as a null pointer, so the streamed case also checks that a length
    // of 1 << 20 does not lead to reading through it. The seed is not zero, to show that the hash
    // of earlier columns is carried on.
    const std::uint32_t got =
        koRowHashColumnLimited(seed, c.length, c.bytes.empty() ? nullptr : c.bytes.data(), c.limit);
    EXPECT_EQ(got, referenceCrc(seed, expectedInput));
}

// Negative lengths add no bytes, whatever the row holds: with -4 the "xyz" is left out and only
// the eight length bytes count.
INSTANTIATE_TEST_SUITE_P(
    Columns, RowHashLimited,
    ::testing::Values(LimitedCase{"ShortValue", 5, "hello", 1000, 5},
                      LimitedCase{"CutAtTheLimit", 12, "abcdefghijkl", 4, 4},
                      LimitedCase{"NullHasNoBytes", -1, "", 1000, 0},
                      LimitedCase{"StreamedCountsOnlyItsLength", 1 << 20, "", 1000, 0},
                      LimitedCase{"UnknownLengthHasNoBytes", -4, "xyz", 1000, 0},
                      LimitedCase{"EmptyValue", 0, "", 1000, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The expected input is 18 bytes: the length 2, the two letters, and the length -1 of the NULL.
// The result of the first column is the seed of the second, so the order of columns matters.
TEST_F(RowHash, ChainedColumnsMatchTheReference)
{
    // Two columns: "ab" and NULL, chained from seed 0.
    std::vector<unsigned char> input = littleEndian(2);
    input.push_back('a');
    input.push_back('b');
    const std::vector<unsigned char> null = littleEndian(-1);
    input.insert(input.end(), null.begin(), null.end());
    std::uint32_t crc = koRowHashColumnLimited(0, 2, "ab", 4096);
    crc = koRowHashColumnLimited(crc, -1, nullptr, 4096);
    EXPECT_EQ(crc, referenceCrc(0, input));
    // The unlimited form agrees for a value below the limit.
    EXPECT_EQ(koRowHashColumn(koRowHashColumn(0, 2, "ab"), -1, nullptr), crc);
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        // Names beginning with a dot are skipped, which covers the folder itself and its parent. A
        // folder that cannot be opened gives an empty list, just like an empty one.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return names;
}

TEST_F(RowHash, DiskStoreKeepsEveryRowInAPrivateTemporaryFile)
{
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char dir[] = "/tmp/ko_rowhash_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const char* before = std::getenv("KO_TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards before
    // only tells whether the variable was set.
    const std::string saved = before != nullptr ? before : "";
    setenv("KO_TMPDIR", dir, 1);
    {
        // A capacity of 0 does not limit a store on disk, as overflowed shows after 5000 rows. The
        // inner block ends the store's life before the folder is looked at again.
        BaseResultHash store(true, 0);
        ASSERT_EQ(store.initialize(), 0);
        EXPECT_TRUE(store.onDisk());
        // Far more rows than the store's cache holds, and than a memory store would.
        for (std::int64_t i = 0; i < 5000; ++i)
            ASSERT_EQ(store.addHash(i * 31 - 2, 0), 0);
        // Reads every 499th row, from position 1 to 4991, so the positions lie far apart in the
        // file. The first hash is -2, which checks that a negative value comes back whole.
        for (std::int64_t i = 0; i < 5000; i += 499) {
            std::int64_t hash = 0;
            ASSERT_EQ(store.getHash(static_cast<KoSize>(i + 1), &hash), 0);
            EXPECT_EQ(hash, i * 31 - 2);
        }
        EXPECT_FALSE(store.overflowed());
        // The file is open but already gone from the folder.
        EXPECT_TRUE(filesIn(dir).empty());
        // The file has no name left in the folder, so it is looked for among the open descriptors
        // through the links under /proc/self/fd.
        int held = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            char link[4096] = {};
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            // readlink adds no terminator; the zeroed buffer, with one byte held back, supplies
            // it.
            const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
            if (n <= 0 || std::string(link).rfind(std::string(dir) + "/", 0) != 0)
                continue;
            ++held;
            // Linux adds this mark to the link of an open file whose name has been removed.
            EXPECT_NE(std::string(link).find("(deleted)"), std::string::npos) << link;
            struct stat st {};
            ASSERT_EQ(fstat(fd, &st), 0);
            // Only the owner may read and write the file. The mask keeps the permission bits and
            // drops the file type, which is checked on its own.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << link;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << link;
        }
        EXPECT_EQ(held, 1);
    }
    // The owner deletes it.
    EXPECT_TRUE(filesIn(dir).empty());
    if (before != nullptr)
        setenv("KO_TMPDIR", saved.c_str(), 1);
    else
        unsetenv("KO_TMPDIR");
    // Removes only an empty folder, so it has to come after the store is gone.
    rmdir(dir);
}

} // namespace
