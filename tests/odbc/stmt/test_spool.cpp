// The static cursor's spool: cell layout in its five stores, NULL cells,
// values read back in parts, damaged requests refused, and a spool larger
// than its memory spilling to owner-only files in KO_TMPDIR that go with it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/stmt/stmtspool.h"
#include "test_error_scope.h"

namespace {

// Drives StaticSpool in the order it expects: start with a column count, addCell for each column,
// endRow, then readCell to locate a cell and readValue to copy bytes of it. lengthAt and offsetAt
// go round readCell to the stores themselves, so the layout is checked apart from the reading
// calls. Refused calls are checked by their return of 1 and by the records that gather in
// ErrorListScope. The SpoolDirectory fixture points KO_TMPDIR at a fresh directory, so a spill
// large enough to need files can be checked for names left there.
struct SpoolValue {
    const char* text;  // null: NULL
    std::int32_t type;
    int truncated;
};

// k counts cells from 0 through all rows: with three columns, row 2 column 1 is k = 3, whose
// 8-byte length starts at byte 24.
std::int64_t lengthAt(StaticSpool& s, std::uint64_t k)
{
    std::int64_t v = 0;
    EXPECT_EQ(0, s.file(SPOOL_LENGTH_FILE)->tmpRead(k * 8, &v, sizeof v));
    return v;
}

// Takes the same k as lengthAt; the result is a byte position in the data store.
std::uint64_t offsetAt(StaticSpool& s, std::uint64_t k)
{
    std::uint64_t v = 0;
    EXPECT_EQ(0, s.file(SPOOL_OFFSET_FILE)->tmpRead(k * 8, &v, sizeof v));
    return v;
}

TEST(StaticSpool, ThreeColumnsTwoRowsWithANullLaysCellsOutInRowOrder)
{
    ErrorListScope errors;
    StaticSpool s;
    ASSERT_EQ(0, s.start(3));
    const SpoolValue cells[] = {{"ab", 1, 0}, {"cde", 1, 0}, {"\x07\x00\x00\x00", 7, 0},
                                {"fgh", 1, 1}, {nullptr, 1, 0}, {"\x09\x00\x00\x00", 7, 0}};
    for (int i = 0; i < 6; ++i) {
        const SpoolValue& v = cells[i];
        // The type 7 values contain zero bytes, where strlen would stop after one byte, so their
        // length is given as 4. A length of -1 marks NULL.
        const std::int64_t len = v.text == nullptr ? -1 : (v.type == 7 ? 4 : static_cast<std::int64_t>(std::strlen(v.text)));
        ASSERT_EQ(0, s.addCell(v.text, len, v.type, v.truncated));
        if (i % 3 == 2) {
            ASSERT_EQ(0, s.endRow());
        }
    }
    EXPECT_EQ(2u, s.rows());
    // The data store holds the five values back to back.
    EXPECT_EQ(2u + 3u + 4u + 3u + 4u, s.dataBytes());
    const std::int64_t lengths[] = {2, 3, 4, 3, -1, 4};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(lengths[k], lengthAt(s, k)) << k;
    EXPECT_EQ(offsetAt(s, 5), offsetAt(s, 4)) << "a NULL cell takes the current end";
    // Row 1 takes 2 + 3 + 4 bytes, so "fgh" starts at 9.
    EXPECT_EQ(9u, offsetAt(s, 3));
    std::int32_t type = 0;
    // Types take 4 bytes a cell and truncation flags one, so these reads hit cell 2, the first
    // number, and cell 3, the truncated "fgh".
    ASSERT_EQ(0, s.file(SPOOL_TYPE_FILE)->tmpRead(2 * 4, &type, sizeof type));
    EXPECT_EQ(7, type);
    std::uint8_t flag = 0;
    ASSERT_EQ(0, s.file(SPOOL_TRUNCATION_FILE)->tmpRead(3, &flag, 1));
    EXPECT_EQ(1, flag);

    KoSpoolCell cell;
    // Rows and columns count from 1 here, unlike k: row 2, column 1 is cell 3.
    ASSERT_EQ(0, s.readCell(2, 1, &cell));
    EXPECT_EQ(3, cell.length);
    EXPECT_EQ(1, cell.truncated);
    char buf[8] = {};
    // The offset is relative to the value, not to the data store: skipping one byte of "fgh"
    // leaves "gh".
    ASSERT_EQ(0, s.readValue(cell, 1, buf, 2));
    EXPECT_EQ(std::string("gh"), std::string(buf, 2));
    ASSERT_EQ(0, s.readCell(2, 2, &cell));
    EXPECT_EQ(-1, cell.length);
    EXPECT_EQ(0u, errors.count());
}

TEST(StaticSpool, RefusesWhatItDoesNotHold)
{
    ErrorListScope errors;
    StaticSpool s;
    EXPECT_EQ(1, s.addCell("x", 1, 1, 0)) << "not started";
    ASSERT_EQ(0, s.start(2));
    ASSERT_EQ(0, s.addCell("x", 1, 1, 0));
    // The refusal keeps the cell already added, so one more cell completes the row.
    EXPECT_EQ(1, s.endRow()) << "a row with one of two columns";
    ASSERT_EQ(0, s.addCell("yz", 2, 1, 0));
    ASSERT_EQ(0, s.endRow());
    KoSpoolCell cell;
    const struct { std::uint64_t row; std::uint16_t column; } outside[] = {{0, 1}, {2, 1}, {1, 0}, {1, 3}};
    for (const auto& o : outside)
        EXPECT_EQ(1, s.readCell(o.row, o.column, &cell)) << o.row << "," << o.column;
    ASSERT_EQ(0, s.readCell(1, 2, &cell));
    char buf[4];
    // The value "yz" has 2 bytes, and 1 + 2 goes beyond them. Offset 2 is still accepted for a
    // read of zero bytes.
    EXPECT_EQ(1, s.readValue(cell, 1, buf, 2)) << "past the value's end";
    EXPECT_EQ(1, s.readValue(cell, 3, buf, 1));
    EXPECT_EQ(0, s.readValue(cell, 2, buf, 0));
    EXPECT_GE(errors.count(), 7u);
    // Starting again forgets the rows.
    ASSERT_EQ(0, s.start(1));
    EXPECT_EQ(0u, s.rows());
    EXPECT_EQ(0u, s.dataBytes());
    EXPECT_EQ(1, s.readCell(1, 1, &cell));
}

class SpoolDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        const char* old = std::getenv("KO_TMPDIR");
        if (old != nullptr) {
            hadOld = true;
            oldValue = old;
        }
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/kospoolXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        setenv("KO_TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so leftovers go first.
        for (const std::string& f : entries())
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
        if (hadOld)
            setenv("KO_TMPDIR", oldValue.c_str(), 1);
        else
            unsetenv("KO_TMPDIR");
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            return out;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
        return out;
    }
    std::string dir;
    bool hadOld = false;
    std::string oldValue;
};

TEST_F(SpoolDirectory, LargerThanItsMemorySpillsToPrivateFilesThatGoWithIt)
{
    ErrorListScope errors;
    const int rows = 2000;
    const int width = 300;
    {
        // The inner block destroys the spool before the last check for leftover files.
        StaticSpool s;
        ASSERT_EQ(0, s.start(2));
        std::string value(width, ' ');
        for (int r = 1; r <= rows; ++r) {
            // The text shifts with the row number: rows 2000, 1, 1000 and 7 start with y, b, m and
            // h, so a mixed-up row shows.
            for (int i = 0; i < width; ++i)
                value[i] = static_cast<char>('a' + (r + i) % 26);
            const std::int64_t id = r;
            ASSERT_EQ(0, s.addCell(&id, 8, 9, 0));
            ASSERT_EQ(0, s.addCell(value.data(), width, 1, 0));
            ASSERT_EQ(0, s.endRow());
        }
        EXPECT_GT(s.dataBytes(), 5u * KO_SPOOL_CACHE_SIZE);
        // Spilled into an owner-only file that already left the folder.
        ASSERT_NE(0, s.file(SPOOL_DATA_FILE)->fileHandle) << "nothing spilled";
        struct stat st;
        // With its name gone the file can be examined only through the open handle; a link count
        // of 0 proves the unlinking.
        ASSERT_EQ(0, fstat(s.file(SPOOL_DATA_FILE)->fileHandle, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(0u, st.st_nlink);
        EXPECT_TRUE(entries().empty()) << "a spool file has a name";
        // Every row reads back whole, first and last included, in any order.
        for (int r : {rows, 1, rows / 2, 7}) {
            KoSpoolCell cell;
            ASSERT_EQ(0, s.readCell(static_cast<std::uint64_t>(r), 2, &cell));
            ASSERT_EQ(width, cell.length);
            std::string got(width, '\0');
            ASSERT_EQ(0, s.readValue(cell, 0, &got[0], width));
            for (int i = 0; i < width; ++i)
                ASSERT_EQ(static_cast<char>('a' + (r + i) % 26), got[i]) << r << ":" << i;
            // The text repeats every 26 rows, so the id confirms which row was read.
            ASSERT_EQ(0, s.readCell(static_cast<std::uint64_t>(r), 1, &cell));
            std::int64_t id = 0;
            ASSERT_EQ(0, s.readValue(cell, 0, &id, 8));
            EXPECT_EQ(r, id);
        }
        // A new spool closes the old files.
        ASSERT_EQ(0, s.start(1));
        // A handle of 0 stands for no file; the restarted spool must then take rows of its new
        // width.
        EXPECT_EQ(0, s.file(SPOOL_DATA_FILE)->fileHandle);
        ASSERT_EQ(0, s.addCell(value.data(), width, 1, 0));
        ASSERT_EQ(0, s.endRow());
    }
    EXPECT_TRUE(entries().empty()) << "files left behind";
    EXPECT_EQ(0u, errors.count());
}

}  // namespace
