// The bulk log: header, record lines and summaries, byte for byte.
#include <fcntl.h>

#include "odbc/bulk/bulklog.h"
#include "bulk_test_util.h"
#include "odbc/diag/baseerr.h"
#include "platform/boslfile.h"
#include "test_error_scope.h"

namespace {

// Gives each test an empty log file, opened for appending, and its descriptor.
class BulkLog : public TempDirTest {
protected:
    void SetUp() override
    {
        // The base class must run first, because it creates the directory and sets dir.
        TempDirTest::SetUp();
        path = dir + "/run.log";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
        // Above 0, not merely valid: the log functions take descriptor 0 to mean that there is no
        // log.
        ASSERT_GT(fd, 0);
    }
    void TearDown() override
    {
        close(fd);
        TempDirTest::TearDown();
    }
    std::string path;
    int fd = 0;
};

// The last argument 0 selects the export wording. The label with exported is the longer one and
// gets one tab where the others get two.
TEST_F(BulkLog, ExportSummaryHasTwoTabsAroundTheLongerLabel)
{
    ASSERT_EQ(writeLogInfo(fd, 10, 10, 0), 0);
    EXPECT_EQ(readText(path),
              "\nNumber of rows read:\t\t10\n"
              "\nNumber of rows exported:\t10\n"
              "\nNumber of failed rows:\t\t0\n");
}

// The failed rows are not passed in but computed as rows read less rows loaded, here 5 - 3 = 2.
TEST_F(BulkLog, LoadSummaryHasOneTabAndCountsTheFailedRows)
{
    ASSERT_EQ(writeLogInfo(fd, 5, 3, 1), 0);
    EXPECT_EQ(readText(path),
              "\nNumber of rows read:\t5\n"
              "\nNumber of rows loaded:\t3\n"
              "\nNumber of failed rows:\t2\n");
}

TEST_F(BulkLog, RecordLinesCarryRowColumnAndKind)
{
    ErrorListScope scope;
    KoError* warning = addOdbcWarning(2, 2736);
    warning->row = 4;
    warning->column = 2;
    *addOdbcError(60, 1520) << "x.csv";  // posted outside the rows: -1, -1
    // The expected texts come from the list itself, so the test fixes the layout of the line and
    // not the wording of the messages.
    const std::string warningText = reinterpret_cast<const char*>(scope.list().getErrorAt(0)->getErrorText());
    const std::string errorText = reinterpret_cast<const char*>(scope.list().getErrorAt(1)->getErrorText());
    logErrors(fd, 0, &scope.list());
    EXPECT_EQ(readText(path), "Row: 4; column: 2; warning: " + warningText + "\n" +
                                  "Row: -1; column: -1; error: " + errorText + "\n");
}

// Starting at index 1 skips the message for a. The out-of-memory text is still written, ahead of
// the records, with its own prefix and without row and column.
TEST_F(BulkLog, RecordLinesStartAtTheGivenIndexAndFollowTheMemoryMark)
{
    ErrorListScope scope;
    *addOdbcError(60, 1520) << "a";
    *addOdbcError(60, 1520) << "b";
    scope.list().markOutOfMemory();
    const std::string memoryText = reinterpret_cast<const char*>(scope.list().getMemoryError()->getErrorText());
    const std::string second = reinterpret_cast<const char*>(scope.list().getErrorAt(1)->getErrorText());
    logErrors(fd, 1, &scope.list());
    EXPECT_EQ(readText(path), "*!*!*" + memoryText + "\nRow: -1; column: -1; error: " + second + "\n");
}

TEST_F(BulkLog, HeaderLinesOfLoadAndExport)
{
    os_time t{};
    t.year = 2024;
    t.month = 5;
    t.day = 6;
    t.hour = 7;
    t.minute = 8;
    t.second = 9;
    char buffer[512];
    KoSize length = 0;
    ASSERT_EQ(writeBulkHeaderAt(fd, buffer, sizeof buffer, &length, 1, t), 0);
    const std::string load = "/*-----Load Started: 2024-05-06 07:08:09------------------------------*/\n";
    EXPECT_EQ(std::string(buffer, length), load);
    // With descriptor 0 the header is still built in the buffer and its length returned; just the
    // write is left out.
    ASSERT_EQ(writeBulkHeaderAt(0, buffer, sizeof buffer, &length, 0, t), 0);
    EXPECT_EQ(std::string(buffer, length),
              "/*-----Export Started: 2024-05-06 07:08:09------------------------------*/\n");
    EXPECT_EQ(readText(path), load);  // descriptor 0 wrote nothing
}

// The year has four places and the month two, so 12345 and 123 become asterisks instead of
// shifting the text. The result keeps its 19 characters, which with the terminator fill the buffer
// of 20.
TEST(BulkLogDate, FieldsBeyondTheirWidthAreAsterisks)
{
    os_time t{};
    t.year = 12345;
    t.month = 123;
    t.day = 1;
    char out[20];
    bulkFormatDateTime(t, out);
    EXPECT_STREQ(out, "****-**-01 00:00:00");
}

// Without a log both calls do nothing, and the summary still reports success. The count of 1 shows
// that no message was added.
TEST(BulkLogNone, DescriptorZeroWritesNothing)
{
    ErrorListScope scope;
    *addOdbcError(60, 1520) << "a";
    logErrors(0, 0, &scope.list());
    EXPECT_EQ(writeLogInfo(0, 1, 1, 0), 0);
    EXPECT_EQ(scope.count(), 1u);
}

TEST_F(BulkLog, FailedWriteStopsTheSummary)
{
    ErrorListScope scope;
    // A second, read-only descriptor on the same file makes the write fail, which must return 1,
    // post a message and leave the file empty.
    const int readOnly = open(path.c_str(), O_RDONLY);
    ASSERT_GT(readOnly, 0);
    EXPECT_EQ(writeLogInfo(readOnly, 1, 1, 0), 1);
    close(readOnly);
    EXPECT_GE(scope.count(), 1u);
    EXPECT_EQ(readText(path), "");
}

} // namespace
