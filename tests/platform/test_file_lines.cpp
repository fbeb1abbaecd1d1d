/*
 * Checks three things against real files in a temporary directory: the names bosFindFiles returns
 * for a pattern, the lines KoFileByLine cuts from a file, and the error posted when UTF-16 text
 * cannot be converted. The first two run mainly from tables whose rows hold an input and the exact
 * expected list. findAll drives the cursor protocol of bosFindFiles, and the limit tests call the
 * function directly where buffer size or cursor state matters. Tests that look at errors put an
 * ErrorListScope in place before the failing call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <vector>

#include "core/charconv.h"
#include "core/komsgno.h"
#include "platform/boslfile.h"
#include "platform/boslstr.h"
#include "test_file_util.h"

namespace {

// ------------------------------------------------------------ bosFindFiles

std::vector<std::string> findAll(const std::string& pattern, int* rc = nullptr)
{
    std::vector<std::string> names;
    // A null cursor starts a new search. Later calls pass the same cursor back, and it is null
    // again once the names run out.
    KoBosFileFindDesc* cursor = nullptr;
    char buffer[1024];
    // The buffer goes in as the pattern and comes out as a name, so the pattern is there for the
    // first call only.
    std::snprintf(buffer, sizeof buffer, "%s", pattern.c_str());
    int r = 0;
    // The bound turns a search that never ends into a failed check below instead of a hanging
    // test.
    for (int guard = 0; guard < 10000; ++guard) {
        r = bosFindFiles(&cursor, buffer, sizeof buffer);
        if (r != 0 || cursor == nullptr)
            break;
        names.push_back(buffer);
    }
    if (rc != nullptr)
        *rc = r;
    // Holds after a failure too: a search that ended in an error must not leave a cursor behind.
    EXPECT_EQ(cursor, nullptr);
    return names;
}

struct FindCase {
    const char* pattern;  // relative to the test directory
    // Bare names without their directory, in byte order. An empty list still goes with a return
    // code of 0.
    std::vector<std::string> expected;
};

// Most names hold a character that a shell would act on, so a pattern or name passed on unquoted
// would change the result.
const char* const kFiles[] = {"a.txt",          "b.txt",          "c.log",      "with space.txt",
                              "quote'one.txt",  "dq\"two.txt",    "semi;colon.txt", "$(touch pwned).txt",
                              "`touch tick`.txt", ".hidden.txt", "star*.txt"};

class FindFiles : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindFiles, MatchesNamesLiterallyInListingOrder)
{
    TempDir dir;
    for (const char* f : kFiles)
        dir.write(f, "x");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    dir.write("sub/x.txt", "x");
    dir.write("sub/y.txt", "x");
    // Taken after the setup is complete, so that a later difference can come only from the search.
    std::vector<std::string> before = dir.entries();

    int rc = -1;
    std::vector<std::string> got = findAll(dir.path() + "/" + GetParam().pattern, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, GetParam().expected);

    // Nothing in the pattern ran: no file appeared.
    std::vector<std::string> after = dir.entries();
    // readdir promises no order, so both lists are sorted before they are compared.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    // A relative name would be created in the working directory of the process, which the
    // comparison of the test directory does not cover.
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_NE(access("tick", F_OK), 0);
}

// "*.txt" leaves out .hidden.txt, while ".*" finds it without "." and "..". A plain directory
// name, with or without the slash, lists what is inside. In "star\\*.txt" the pattern itself has
// one backslash, which makes the asterisk literal. Patterns that carry a command match no name and
// give an empty list, not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, FindFiles,
    ::testing::Values(
        FindCase{"*.txt",
                 {"$(touch pwned).txt", "`touch tick`.txt", "a.txt", "b.txt", "dq\"two.txt", "quote'one.txt",
                  "semi;colon.txt", "star*.txt", "with space.txt"}},
        FindCase{"?.*", {"a.txt", "b.txt", "c.log"}},
        FindCase{"[ab].txt", {"a.txt", "b.txt"}},
        FindCase{"with space.txt", {"with space.txt"}},
        FindCase{"$(touch pwned).txt", {"$(touch pwned).txt"}},
        FindCase{"`touch tick`.txt", {"`touch tick`.txt"}},
        FindCase{"*;*", {"semi;colon.txt"}},
        FindCase{"*'*", {"quote'one.txt"}},
        FindCase{"*\"*", {"dq\"two.txt"}},
        FindCase{"a.txt; touch pwned", {}},
        FindCase{"a.txt $(touch pwned)", {}},
        FindCase{"a.txt\ntouch pwned", {}},
        FindCase{"EOT\ntouch pwned\nEOT", {}},
        FindCase{"star\\*.txt", {"star*.txt"}},
        FindCase{".*", {".hidden.txt"}},
        FindCase{"sub", {"x.txt", "y.txt"}},
        FindCase{"sub/", {"x.txt", "y.txt"}},
        FindCase{"sub/*.txt", {"x.txt", "y.txt"}},
        FindCase{"nothing*", {}},
        FindCase{"missing/*.txt", {}}));

TEST(FindFilesLimits, OutputStopsAtWholeNamesWithinTheListingLimit)
{
    TempDir dir;
    // 200 names of 30 characters: lines of "dir/" + name + LF.
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        char n[64];
        // Four letters and 26 digits make 30 characters. The leading zeros make name order equal
        // to creation order, so names needs no sorting.
        std::snprintf(n, sizeof n, "file%026d", i);
        names.push_back(n);
        dir.write(n, "");
    }
    std::string prefix = dir.path() + "/";
    size_t perLine = prefix.size() + 30 + 1;
    std::vector<std::string> got = findAll(prefix + "file*");
    ASSERT_EQ(got.size(), 4095 / perLine);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), names.begin()));
}

TEST(FindFilesLimits, NameLongerThanTheBufferIsCut)
{
    TempDir dir;
    dir.write("abcdefghij", "");
    KoBosFileFindDesc* cursor = nullptr;
    std::string p = dir.path() + "/abc*";
    // The vector holds the whole pattern and its terminator, although the calls below state a size
    // of only 5.
    std::vector<char> buffer(p.begin(), p.end());
    buffer.push_back(0);
    // The pattern is read whole, the answer bounded by the size given.
    ASSERT_EQ(bosFindFiles(&cursor, buffer.data(), 5), 0);
    // Five bytes leave room for four characters and the terminator.
    EXPECT_STREQ(buffer.data(), "abcd");
    ASSERT_NE(cursor, nullptr);
    // The one match is used up, so this call succeeds with a null cursor and an empty buffer.
    EXPECT_EQ(bosFindFiles(&cursor, buffer.data(), 5), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_STREQ(buffer.data(), "");
}

TEST(FindFilesLimits, UnreadableDirectoryFails)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every directory";
    TempDir dir;
    // Mode 0 takes away the right to list the directory, which does not hold for root.
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0), 0);
    int rc = 0;
    std::vector<std::string> got = findAll(dir.file("locked") + "/*", &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(got.empty());
    // Gives the rights back before TempDir walks the tree in its destructor.
    chmod(dir.file("locked").c_str(), 0700);
}

// ------------------------------------------------------------ KoFileByLine

struct LineCase {
    // Becomes part of the test name, where gtest takes letters and digits but no blanks.
    const char* name;
    std::string text;
    // Also the longest piece one call returns: with 4, "abcdefghij\n" comes as "abcd", "efgh" and
    // "ij\n".
    unsigned long bufferSize;
    std::vector<std::string> lines;
};

class FileByLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(FileByLine, GivesEveryLineWithItsEnd)
{
    TempDir dir;
    std::string path = dir.write("f", GetParam().text);
    KoFileByLine reader;
    ASSERT_EQ(reader.openFile(path.c_str(), GetParam().bufferSize), 0);
    std::vector<std::string> got;
    KoSubString line;
    while (reader.getNextLine(line) == 0 && got.size() < 1000)
        got.emplace_back(reinterpret_cast<const char*>(line.getData()), line.getLength());
    EXPECT_EQ(got, GetParam().lines);
    // The end is lasting: asking again gives 1 again.
    EXPECT_EQ(reader.getNextLine(line), 1);
}

// In LinesAcrossRefills the first 4 bytes are "12\n3", so the start of "345\n" has to be carried
// over into the next fill. ExactBuffer and CarriageReturnStays have lines that fill the buffer to
// the last byte.
INSTANTIATE_TEST_SUITE_P(
    Table, FileByLine,
    ::testing::Values(LineCase{"Plain", "a\nbb\n", 16, {"a\n", "bb\n"}},
                      LineCase{"NoFinalLineEnd", "a\nbc", 16, {"a\n", "bc"}},
                      LineCase{"Empty", "", 8, {}},
                      LineCase{"EmptyLines", "\n\nx\n", 8, {"\n", "\n", "x\n"}},
                      LineCase{"LinesAcrossRefills", "12\n345\n6\n789", 4, {"12\n", "345\n", "6\n", "789"}},
                      LineCase{"LongLineInPieces", "abcdefghij\nk\n", 4, {"abcd", "efgh", "ij\n", "k\n"}},
                      LineCase{"ExactBuffer", "abc\n", 4, {"abc\n"}},
                      LineCase{"CarriageReturnStays", "a\r\nb\r\n", 3, {"a\r\n", "b\r\n"}}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

TEST(FileByLineUse, UngetAndBlankSkipping)
{
    TempDir dir;
    std::string path = dir.write("f", "one\n  \t\n\nlast\n");
    KoFileByLine reader;
    ASSERT_EQ(reader.openFile(path.c_str(), 5), 0);
    KoSubString line;
    ASSERT_EQ(reader.getNextLine(line), 0);
    // The next getNextLine gives "one\n" a second time.
    reader.ungetLine();
    ASSERT_EQ(reader.getNextLine(line), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.getData()), line.getLength()), "one\n");
    // Passes over both the line of blanks and a tab and the empty line.
    ASSERT_EQ(reader.getNextNonBlankLine(line), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.getData()), line.getLength()), "last\n");
    EXPECT_EQ(reader.getNextNonBlankLine(line), 1);
    reader.closeFile();
    EXPECT_EQ(reader.getNextLine(line), 1);
}

TEST(FileByLineUse, MissingFileFailsWithTheMappedError)
{
    ErrorListScope errors;
    TempDir dir;
    KoFileByLine reader;
    EXPECT_EQ(reader.openFile(dir.file("absent").c_str(), 16), 1);
    EXPECT_EQ(errors.lastNumber(), KO_MSG_FILE_NOT_FOUND);
    KoSubString line;
    // A reader whose open failed acts like one at its end.
    EXPECT_EQ(reader.getNextLine(line), 1);
}

// ------------------------------------------------------------ conversion failures

TEST(TextConversionFailures, PostTheConversionErrorWithItsState)
{
    // 0xD800 is the first half of a surrogate pair, and 'b' is no second half, so the text has no
    // valid conversion.
    const KoWChar lone[] = {'a', 0xD800, 'b', 0};
    struct Case {
        const char* what;
        // The lambdas capture nothing and so convert to plain function pointers. Each returns -1
        // for a failed conversion.
        long (*run)(const KoWChar*);
    };
    const Case cases[] = {
        {"UTF-8", [](const KoWChar* t) { char b[64]; return koGetUTF8StrFromUTF16Str(t, b, sizeof b); }},
        {"file write", [](const KoWChar* t) -> long {
             TempDir dir;
             std::string p = dir.write("f", "");
             int fd = open(p.c_str(), O_RDWR);
             int rc = bosFileWrite(fd, 0, t, 3, 1);
             close(fd);
             // bosFileWrite reports failure as 1, which is turned into the -1 that the loop
             // expects.
             return rc == 1 ? -1 : 0;
         }},
    };
    for (const Case& c : cases) {
        // A new list for each case, so an error left by the first cannot satisfy the second.
        ErrorListScope errors;
        EXPECT_EQ(c.run(lone), -1) << c.what;
        EXPECT_EQ(errors.lastNumber(), KO_MSG_CONVERSION_FAILED) << c.what;
        KoError* e = errors.list().getLastError();
        ASSERT_NE(e, nullptr);
        // Five characters of SQLSTATE and the terminator.
        char state[6];
        e->getSqlState(state);
        EXPECT_STREQ(state, "HY000") << c.what;
        EXPECT_FALSE(e->isWarning()) << c.what;
    }
}

} // namespace
