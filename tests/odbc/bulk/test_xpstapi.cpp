// The persistence API: results 0, 1 and 2 with their messages in each state
// of the writer, the names of the published documents, and what a failure
// leaves behind (nothing).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/bulk/xpst.h"
#include "core/koerror.h"
#include "tests/odbc/bulk/bulk_test_util.h"

namespace {

using Numbers = std::vector<unsigned>;

// Drives the persistence calls through a writer handle and a value store, checking results, posted
// message numbers and the files left on disk. The usual path is create, describe the columns, fill
// the store value by value in column order, append rows, close. The fixture holds both handles, so
// a test that returns early still has them released in TearDown. A test that closes or cancels a
// writer itself must set the member back to null. The later tests cover file naming, permissions,
// failed moves and repeated appends.
class XPstApi : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(0, XPstInit(nullptr));
        names.push_back(utf16("ID"));
        names.push_back(utf16("NAME"));
        // Both names are in place before their addresses are taken, since the descriptors keep raw
        // pointers into those buffers. ID refuses nulls, and NAME accepts them.
        columns[0] = {names[0].data(), SQL_INTEGER, 10, 0, 0, 0, 0};
        columns[1] = {names[1].data(), SQL_VARCHAR, 20, 0, 0, 1, 0};
    }
    void TearDown() override
    {
        // Both handles go before XPstTerminate, and the temporary directory goes last. The null
        // checks matter because TearDown also runs after a test stopped at a failed assertion.
        if (writer != nullptr)
            XPstCancel(writer);
        if (values != nullptr)
            XPstTmpDataDestroy(values);
        XPstTerminate();
        TempDirTest::TearDown();
    }
    // A writer for target in mode, described, with the rows given as
    // (id, name or null) pairs; 0 or the failing call's result.
    int writeRows(const std::string& target, std::uint32_t mode,
                  const std::vector<std::pair<int, const char*>>& rows)
    {
        if (writer != nullptr)
            XPstCancel(writer);
        if (values != nullptr)
            XPstTmpDataDestroy(values);
        // Cleared before anything can fail, so an early return never leaves TearDown a handle that
        // was already released.
        writer = values = nullptr;
        std::vector<KoWChar> name = utf16(target);
        int rc = XPstCreate(name.data(), mode, &writer);
        if (rc != 0)
            return rc;
        // The store is created only if the description succeeds. A failure here leaves the writer
        // set, to be cancelled by the next call or by TearDown.
        if ((rc = XPstDescribeColumns(writer, columns, 2)) != 0 || (rc = XPstTmpDataCreate(&values)) != 0)
            return rc;
        for (const auto& row : rows) {
            const std::int32_t id = row.first;
            if ((rc = XPstTmpDataSetNextData(values, &id, 4)) != 0)
                return rc;
            // Length -1 marks a null. Text is passed with its byte count and without the
            // terminator, so "a" goes in with length 1.
            rc = row.second != nullptr ? XPstTmpDataSetNextData(values, row.second,
                                                                static_cast<std::int32_t>(std::strlen(row.second)))
                                       : XPstTmpDataSetNextData(values, nullptr, -1);
            if (rc != 0)
                return rc;
        }
        if ((rc = XPstAppendRowData(writer, values, static_cast<std::uint32_t>(rows.size()))) != 0)
            return rc;
        rc = XPstClose(writer);
        // Dropped whatever close returned, because a failed close destroys the writer too and
        // TearDown must not cancel it again.
        writer = nullptr;
        return rc;
    }

    std::vector<std::vector<KoWChar>> names;
    XML_PERSIST_COL_DESC columns[2];
    void* writer = nullptr;
    void* values = nullptr;
};

TEST_F(XPstApi, CreateRefusesMissingArguments)
{
    std::vector<KoWChar> empty = utf16("");
    std::vector<KoWChar> name = utf16(dir + "/x.xml");
    EXPECT_EQ(1, XPstCreate(empty.data(), 1, &writer));
    EXPECT_EQ(Numbers{1022}, postedNumbers());
    EXPECT_EQ(1, XPstCreate(nullptr, 1, &writer));
    EXPECT_EQ(Numbers{1022}, postedNumbers());
    EXPECT_EQ(1, XPstCreate(name.data(), 1, nullptr));
    EXPECT_EQ(Numbers{1022}, postedNumbers());
    EXPECT_EQ(nullptr, writer);
}

TEST_F(XPstApi, CreateRefusesModesOtherThanOneAndTwo)
{
    std::vector<KoWChar> name = utf16(dir + "/x.xml");
    for (std::uint32_t mode : {0u, 3u, 0xFFFFFFFFu}) {
        // A non-null start value shows that a refused create itself sets the handle to null.
        writer = reinterpret_cast<void*>(1);
        EXPECT_EQ(1, XPstCreate(name.data(), mode, &writer)) << mode;
        EXPECT_EQ(Numbers{1034}, postedNumbers());
        EXPECT_EQ(nullptr, writer);
    }
    EXPECT_FALSE(fileExists(dir + "/x.xml"));
}

// Every call's result and message in each state of the writer.
TEST_F(XPstApi, WrongStatesAnswerTwo)
{
    std::vector<KoWChar> name = utf16(dir + "/x.xml");
    ASSERT_EQ(0, XPstCreate(name.data(), 2, &writer));
    EXPECT_TRUE(postedNumbers().empty());
    EXPECT_EQ(2u, namesStartingWith(tmp, "xps").size());  // document and schema while writing
    ASSERT_EQ(0, XPstTmpDataCreate(&values));
    // The store is empty as well, but the answer is 2 with 1009: the writer's missing description
    // is reported, not the missing values.
    EXPECT_EQ(2, XPstAppendRowData(writer, values, 1));
    EXPECT_EQ(Numbers{1009}, postedNumbers());
    // The refused append did not spoil the writer, which can still be described and used.
    EXPECT_EQ(0, XPstDescribeColumns(writer, columns, 2));
    EXPECT_EQ(2, XPstDescribeColumns(writer, columns, 2));
    EXPECT_EQ(Numbers{1001}, postedNumbers());
    EXPECT_EQ(0, XPstAppendRowData(writer, values, 0));  // nothing to write
    EXPECT_TRUE(postedNumbers().empty());
    EXPECT_EQ(0, XPstCancel(writer));
    writer = nullptr;
    EXPECT_TRUE(namesStartingWith(tmp, "xps").empty());
    EXPECT_FALSE(fileExists(dir + "/x.xml"));
}

TEST_F(XPstApi, CloseBeforeDescribingAnswersTwoAndStillDestroys)
{
    std::vector<KoWChar> name = utf16(dir + "/x.xml");
    ASSERT_EQ(0, XPstCreate(name.data(), 1, &writer));
    EXPECT_EQ(2, XPstClose(writer));
    writer = nullptr;
    EXPECT_EQ(Numbers{1009}, postedNumbers());
    EXPECT_TRUE(namesStartingWith(tmp, "xps").empty());
    EXPECT_FALSE(fileExists(dir + "/x.xml"));
}

TEST_F(XPstApi, NullHandlesAnswerOneWith1022)
{
    std::int32_t length = 0;
    void* bytes = nullptr;
    // The initializers run in list order, so the eight calls have finished before the first result
    // is compared.
    const struct {
        const char* call;
        int rc;
    } results[] = {
        {"describe", XPstDescribeColumns(nullptr, columns, 2)},
        {"append", XPstAppendRowData(nullptr, reinterpret_cast<void*>(1), 1)},
        {"close", XPstClose(nullptr)},
        {"cancel", XPstCancel(nullptr)},
        {"create data", XPstTmpDataCreate(nullptr)},
        {"set", XPstTmpDataSetNextData(nullptr, "x", 1)},
        {"get", XPstTmpDataGetNextData(nullptr, &bytes, &length)},
        {"destroy", XPstTmpDataDestroy(nullptr)},
    };
    for (const auto& r : results)
        EXPECT_EQ(1, r.rc) << r.call;
    // A single 1022 is expected after eight failing calls, so messages of earlier calls must not
    // pile up.
    EXPECT_EQ(Numbers{1022}, postedNumbers());
}

TEST_F(XPstApi, DescribeRefusesAnEmptyDescription)
{
    std::vector<KoWChar> name = utf16(dir + "/x.xml");
    ASSERT_EQ(0, XPstCreate(name.data(), 1, &writer));
    EXPECT_EQ(1, XPstDescribeColumns(writer, columns, 0));
    EXPECT_EQ(Numbers{1022}, postedNumbers());
    // Answers 1 again, not the 2 of a writer already described: the refused description before it
    // does not count.
    EXPECT_EQ(1, XPstDescribeColumns(writer, nullptr, 2));
    EXPECT_EQ(Numbers{1022}, postedNumbers());
}

TEST_F(XPstApi, StoreTakesNullButNotNullBytesWithALength)
{
    ASSERT_EQ(0, XPstTmpDataCreate(&values));
    EXPECT_EQ(0, XPstTmpDataSetNextData(values, nullptr, -1));
    // Null bytes are accepted with length -1 only as a null value; an empty string needs a real
    // pointer with length 0.
    EXPECT_EQ(1, XPstTmpDataSetNextData(values, nullptr, 0));
    EXPECT_EQ(Numbers{1022}, postedNumbers());
    // A store made by the API is written, never read: 1 without a message.
    void* bytes = reinterpret_cast<void*>(1);
    // Start values 1 and 5 differ from the expected null and -1, which proves that the failing
    // call writes both outputs.
    std::int32_t length = 5;
    EXPECT_EQ(1, XPstTmpDataGetNextData(values, &bytes, &length));
    EXPECT_TRUE(postedNumbers().empty());
    EXPECT_EQ(nullptr, bytes);
    EXPECT_EQ(-1, length);
}

TEST_F(XPstApi, ErrorMessageIsTheLastRecordOrTheNoErrorText)
{
    std::vector<KoWChar> empty = utf16("");
    EXPECT_EQ(1, XPstCreate(empty.data(), 1, &writer));
    unsigned char expected[1024];
    // The expected text is looked up by number, so the test does not depend on its wording.
    winGetString(expected, sizeof expected, 1022);
    EXPECT_STREQ(reinterpret_cast<const char*>(expected), XPstGetErrorMessage());
    ASSERT_EQ(0, XPstTmpDataCreate(&values));
    // The successful create in between has cleared the earlier error, so the text of 1035 is
    // expected instead of that of 1022.
    winGetString(expected, sizeof expected, 1035);
    EXPECT_STREQ(reinterpret_cast<const char*>(expected), XPstGetErrorMessage());
}

TEST_F(XPstApi, NullInAColumnWithoutNullsFailsTheRowsAndCleansUp)
{
    const std::vector<std::pair<int, const char*>> rows = {{1, "a"}};
    columns[1].nullable = 0;
    EXPECT_EQ(0, writeRows(dir + "/ok.xml", 1, rows));
    const std::string text = readText(dir + "/ok.xml");
    EXPECT_NE(text.find("<NAME>a</NAME>"), std::string::npos) << text;
    // writeRows returns at the failed append, before its close, so the writer member is still set
    // for the check below.
    EXPECT_EQ(1, writeRows(dir + "/bad.xml", 1, {{1, nullptr}}));
    EXPECT_EQ((Numbers{1032, 1012}), postedNumbers());
    // The writer was reset: closing it now is the wrong state.
    EXPECT_EQ(2, XPstClose(writer));
    writer = nullptr;
    EXPECT_FALSE(fileExists(dir + "/bad.xml"));
}

TEST_F(XPstApi, ColumnOfAnUnknownTypeFailsTheDescription)
{
    columns[1].sqlType = SQL_GUID;
    std::vector<KoWChar> name = utf16(dir + "/x.xml");
    ASSERT_EQ(0, XPstCreate(name.data(), 2, &writer));
    EXPECT_EQ(1, XPstDescribeColumns(writer, columns, 2));
    // Two records in this order: the column's own error first, then the one for the whole
    // description.
    EXPECT_EQ((Numbers{1023, 1005}), postedNumbers());
}

struct NamingCase {
    const char* name;
    const char* target;        // relative to the test directory
    std::uint32_t mode;
    const char* document;      // published files, relative to the test directory
    const char* schema;        // "" in mode 1
    const char* location;      // the schema location's file part
};

// The schema takes the file name up to its first stop plus .xsd, so a.b.c gives a.xsd and not
// a.b.xsd. In mode 1 the location is that base plus .xml, even when the document has no extension:
// plain is published as plain but located as plain.xml.
const NamingCase kNamingCases[] = {
    {"ModeTwoInASubdirectory", "out/result.xml", 2, "out/result.xml", "out/result.xsd", "result.xsd"},
    {"ModeTwoOtherExtension", "report.dat", 2, "report.dat", "report.xsd", "report.xsd"},
    {"BaseNameEndsAtTheFirstStop", "a.b.c", 2, "a.b.c", "a.xsd", "a.xsd"},
    {"SalesData", "sales.data.xml", 2, "sales.data.xml", "sales.xsd", "sales.xsd"},
    {"ModeOne", "out/one.xml", 1, "out/one.xml", "", "one.xml"},
    {"ModeOneNoExtension", "plain", 1, "plain", "", "plain.xml"},
};

class XPstNaming : public XPstApi, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(XPstNaming, PublishesUnderTheTargetName)
{
    const NamingCase& c = GetParam();
    // Needed by the targets under out, since publishing into a missing directory fails. The other
    // cases ignore it.
    mkdir((dir + "/out").c_str(), 0700);
    // An existing document of that name is replaced.
    writeText(dir + "/" + c.document, "old");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The targets are relative, so they resolve against the working directory, which belongs to
    // the whole process. It is restored before rc is asserted, so a failed write does not strand
    // later tests here.
    ASSERT_EQ(0, chdir(dir.c_str()));
    const int rc = writeRows(c.target, c.mode, {{1, "x"}});
    ASSERT_EQ(0, chdir(cwd));
    ASSERT_EQ(0, rc) << ::testing::PrintToString(postedNumbers());
    const std::string text = readText(dir + "/" + c.document);
    // The leading space and the closing quote pin the whole location: out/result.xsd would not
    // match where result.xsd is expected.
    EXPECT_NE(text.find(std::string(" ") + c.location + "\">"), std::string::npos) << text;
    if (*c.schema != 0) {
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(0u, readText(dir + "/" + c.schema).rfind("<schema targetNamespace=", 0));
    }
    EXPECT_NE(text.find("<ID>1</ID>"), std::string::npos);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, XPstNaming, ::testing::ValuesIn(kNamingCases),
                         [](const ::testing::TestParamInfo<NamingCase>& p) { return std::string(p.param.name); });

TEST_F(XPstApi, PublishedDocumentsHaveTheModeOfANewFile)
{
    // A new file's 0666 under mask 027 gives 0640, which a temporary file's private 0600 would not
    // match. The mask is process-wide and is put back before any assertion can leave the test.
    const mode_t old = umask(027);
    const int rc = writeRows(dir + "/m.xml", 2, {{1, "x"}});
    umask(old);
    ASSERT_EQ(0, rc);
    for (const char* name : {"/m.xml", "/m.xsd"}) {
        struct stat st;
        ASSERT_EQ(0, stat((dir + name).c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 0777u) << name;
    }
}

TEST_F(XPstApi, FailedMoveLeavesNoFile)
{
    // The target's directory does not exist, and the call must fail without creating it.
    EXPECT_EQ(1, writeRows(dir + "/missing/x.xml", 2, {{1, "x"}}));
    EXPECT_EQ(1014u, postedNumbers().back());
    EXPECT_FALSE(fileExists(dir + "/missing"));
}

TEST_F(XPstApi, MissingTemporaryDirectoryFailsWith1016)
{
    setenv("KO_TMPDIR", (dir + "/nowhere").c_str(), 1);
    std::vector<KoWChar> name = utf16(dir + "/x.xml");
    EXPECT_EQ(1, XPstCreate(name.data(), 2, &writer));
    EXPECT_EQ(1016u, postedNumbers().back());
    EXPECT_EQ(nullptr, writer);
}

// The temporary files on one file system, the target on another: the
// document is copied there instead of renamed.
TEST_F(XPstApi, MoveAcrossFileSystemsCopies)
{
    struct stat shm, here;
    // With one device number for both places a plain rename would succeed and the copy would go
    // untested, so the test is skipped.
    if (stat("/dev/shm", &shm) != 0 || stat(dir.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system";
    char pattern[] = "/dev/shm/ko_bulk_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("KO_TMPDIR", pattern, 1);
    const int rc = writeRows(dir + "/far.xml", 2, {{1, "x"}, {2, nullptr}});
    // Recorded before the directory is removed and asserted afterwards, so a failure does not
    // leave the directory behind.
    const bool leftover = !namesStartingWith(pattern, "xps").empty();
    std::system((std::string("rm -rf ") + pattern).c_str());
    ASSERT_EQ(0, rc);
    EXPECT_FALSE(leftover);
    const std::string text = readText(dir + "/far.xml");
    // The record ends right after ID, so a null NAME is left out entirely rather than written as
    // an empty element.
    EXPECT_NE(text.find("<ID>2</ID>\n    </record>"), std::string::npos) << text;
    EXPECT_TRUE(fileExists(dir + "/far.xsd"));
}

TEST_F(XPstApi, RowsAppendedTwiceFollowEachOther)
{
    std::vector<KoWChar> name = utf16(dir + "/twice.xml");
    ASSERT_EQ(0, XPstCreate(name.data(), 1, &writer));
    ASSERT_EQ(0, XPstDescribeColumns(writer, columns, 2));
    ASSERT_EQ(0, XPstTmpDataCreate(&values));
    const std::int32_t id = 7;
    ASSERT_EQ(0, XPstTmpDataSetNextData(values, &id, 4));
    // An empty string is not a null: it comes out as an empty NAME element.
    ASSERT_EQ(0, XPstTmpDataSetNextData(values, "", 0));
    ASSERT_EQ(0, XPstAppendRowData(writer, values, 1));
    // The same store is appended again without refilling, and the full row is expected twice, so
    // each append reads from the first value.
    ASSERT_EQ(0, XPstAppendRowData(writer, values, 1));
    ASSERT_EQ(0, XPstClose(writer));
    writer = nullptr;
    const std::string record = "        <record>\n            <ID>7</ID>\n            <NAME></NAME>\n        </record>\n";
    EXPECT_NE(readText(dir + "/twice.xml").find("    <data>\n" + record + record + "    </data>\n"),
              std::string::npos);
}

// Asking for more rows than the store holds fails with 1011 and cleans up.
TEST_F(XPstApi, MoreRowsThanValuesFailWith1011)
{
    std::vector<KoWChar> name = utf16(dir + "/short.xml");
    ASSERT_EQ(0, XPstCreate(name.data(), 1, &writer));
    ASSERT_EQ(0, XPstDescribeColumns(writer, columns, 2));
    ASSERT_EQ(0, XPstTmpDataCreate(&values));
    const std::int32_t id = 7;
    ASSERT_EQ(0, XPstTmpDataSetNextData(values, &id, 4));
    // One row of two columns needs two values, but the store holds only the ID.
    EXPECT_EQ(1, XPstAppendRowData(writer, values, 1));
    EXPECT_EQ(Numbers{1011}, postedNumbers());
    // The temporary files are gone as soon as the append fails, before the writer is cancelled in
    // TearDown.
    EXPECT_TRUE(namesStartingWith(tmp, "xps").empty());
}

}  // namespace
