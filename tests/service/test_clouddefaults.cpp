// The defaults file reader: separators, escapes, continued lines, comments,
// duplicates, and the errors with their line numbers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/koerror.h"
#include "service/clouddefaults.h"

namespace {

class PropertiesFile {
public:
    explicit PropertiesFile(const std::string& content)
    {
        char pattern[] = "/tmp/ko_props_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        path = pattern;
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    ~PropertiesFile() { std::remove(path.c_str()); }
    std::string path;
};

struct Parsed {
    const char* name;
    std::string content;
    std::vector<std::pair<std::string, std::string>> entries;  // in key order
};

class PropertiesParse : public ::testing::TestWithParam<Parsed> {};

TEST_P(PropertiesParse, GivesTheEntries)
{
    const Parsed& c = GetParam();
    PropertiesFile file(c.content);
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(file.path.c_str()));
    ASSERT_EQ(0, reader.read()) << reader.getErrorMessage();
    for (const auto& e : c.entries) {
        const char* v = reader.getValue(e.first.c_str());
        ASSERT_NE(nullptr, v) << e.first;
        EXPECT_EQ(e.second, v) << e.first;
    }
    // Nothing else was read: the first entry is the smallest key, and walking
    // past every expected key finds nothing more.
    KeyValue* at = nullptr;
    if (!c.entries.empty()) {
        ASSERT_EQ(1, reader.locateEntry(c.entries.front().first.c_str(), &at));
        KoSize n = 0;
        for (KeyValue* e = at; e != nullptr; e = e->next)
            ++n;
        EXPECT_EQ(c.entries.size(), n);
    } else {
        EXPECT_EQ(0, reader.locateEntry("", &at));
        EXPECT_EQ(nullptr, at);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesParse,
    ::testing::Values(Parsed{"Equals", "a=1\n", {{"a", "1"}}},
                      Parsed{"SpacesAroundEquals", "a = 1\n", {{"a", "1"}}},
                      Parsed{"TabsAroundEquals", "a\t=\t1\n", {{"a", "1"}}},
                      Parsed{"Colon", "a:1\n", {{"a", "1"}}},
                      Parsed{"WhiteSpaceOnly", "a 1\n", {{"a", "1"}}},
                      Parsed{"TwoEquals", "a==1\n", {{"a", "=1"}}},
                      Parsed{"KeyAlone", "a\nb=2\n", {{"a", ""}, {"b", "2"}}},
                      Parsed{"LastLineWithoutEnd", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
                      Parsed{"ContinuedLineKeepsItsBlanks", "a=x \\\n  w\n", {{"a", "x   w"}}},
                      Parsed{"ContinuedAfterCrLf", "a=x\\\r\ny\r\nb=2\r\n", {{"a", "xy"}, {"b", "2"}}},
                      Parsed{"UnicodeEscapes", "a=\\u0041\\u00E9\n", {{"a", "A\xe9"}}},
                      Parsed{"EscapedLetterIsTheLetter", "a=\\n\\t\n", {{"a", "nt"}}},
                      Parsed{"EscapedSeparatorInKey", "a\\=b=c\n", {{"a=b", "c"}}},
                      Parsed{"UnicodeEqualsEndsTheKey", "a\\u003db\n", {{"a", "b"}}},
                      Parsed{"Comments", "# one\n! two\n  a=1\n", {{"a", "1"}}},
                      Parsed{"CaseMatters", "Key=1\nkey=2\n", {{"Key", "1"}, {"key", "2"}}},
                      Parsed{"LaterDuplicateWins", "a=1\na=2\n", {{"a", "2"}}},
                      Parsed{"EmptyFile", "", {}},
                      Parsed{"BlankLinesAndComment", "\n\r\n# only\n", {}}),
    [](const ::testing::TestParamInfo<Parsed>& p) { return std::string(p.param.name); });

struct Failure {
    const char* name;
    std::string content;
    std::string error;
};

class PropertiesErrors : public ::testing::TestWithParam<Failure> {};

TEST_P(PropertiesErrors, NameTheLine)
{
    const Failure& c = GetParam();
    PropertiesFile file(c.content);
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(file.path.c_str()));
    EXPECT_EQ(1, reader.read());
    EXPECT_EQ(c.error, reader.getErrorMessage());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesErrors,
    ::testing::Values(Failure{"KeyAtEndOfFile", "a=1\nlonely", "Error on line 2"},
                      Failure{"SeparatorAtEndOfFile", "a=1\r\nb=2\r\nc=", "Error on line 3"},
                      Failure{"KeyTooLong", "a=1\n" + std::string(5000, 'k') + "=1\n", "Key on line 2 is too long"},
                      Failure{"ValueTooLong", "\n\na=" + std::string(5000, 'v') + "\n", "Value on line 3 is too long"}),
    [](const ::testing::TestParamInfo<Failure>& p) { return std::string(p.param.name); });

TEST(PropertiesFileErrors, AMissingFileIsNamed)
{
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName("/nonexistent/dir/tessaDefaults.properties"));
    EXPECT_EQ(1, reader.read());
    EXPECT_STREQ("Unable to open /nonexistent/dir/tessaDefaults.properties", reader.getErrorMessage());
}

TEST(PropertiesFileErrors, ALongestItemIsAccepted)
{
    PropertiesFile file(std::string(FileMgr::kMaxItem, 'k') + "=" + std::string(FileMgr::kMaxItem, 'v') + "\n");
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(file.path.c_str()));
    ASSERT_EQ(0, reader.read()) << reader.getErrorMessage();
    const char* v = reader.getValue(std::string(FileMgr::kMaxItem, 'k').c_str());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(std::string(FileMgr::kMaxItem, 'v'), v);
}

TEST(PropertiesFileErrors, ReadingAgainMergesTheEntries)
{
    PropertiesFile first("a=1\nb=2\n");
    FileMgr reader(nullptr, 1);
    ASSERT_EQ(0, reader.setFileName(first.path.c_str()));
    ASSERT_EQ(0, reader.read());
    PropertiesFile second("b=3\nc=4\n");
    ASSERT_EQ(0, reader.setFileName(second.path.c_str()));
    ASSERT_EQ(0, reader.read());
    EXPECT_STREQ("1", reader.getValue("a"));
    EXPECT_STREQ("3", reader.getValue("b"));
    EXPECT_STREQ("4", reader.getValue("c"));
}

} // namespace
