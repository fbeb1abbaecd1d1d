// The tag writers of the XML persistence with UTF-16 names: the same bytes
// as the 8-bit form with the name in UTF-8, and a name that cannot become
// UTF-8 writes nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "odbc/bulk/xpstorvanepersist.h"
#include "tests/odbc/bulk/bulk_test_util.h"
#include "tests/test_error_scope.h"

namespace {

struct TagCase {
    const char* name;
    std::u16string wide;  // the UTF-16 name
    std::string utf8;     // the same name in UTF-8
    int indent;
    int newLine;
    int empty;
    std::string expected;  // start tag then end tag
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class TagFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ko_tags_XXXXXX";
        fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        path = pattern;
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
    }
    std::string written()
    {
        fsync(fd);
        return readText(path);
    }
    int fd = -1;
    std::string path;
    XPstOrvanePersist writer;
};

class WideTags : public TagFile, public ::testing::WithParamInterface<TagCase> {};

TEST_P(WideTags, WriteTheNameInUtf8)
{
    const TagCase& c = GetParam();
    ErrorListScope scope;
    const XPstNamedValue attributes[] = {{"kind", "a<b"}};
    const auto* name = reinterpret_cast<const KoWChar*>(c.wide.c_str());
    EXPECT_EQ(1, writer.startTag(fd, name, c.indent, attributes, 1, c.newLine, c.empty));
    EXPECT_EQ(1, writer.endTag(fd, name, c.indent, c.newLine));
    const std::string wide = written();
    EXPECT_EQ(c.expected, wide);
    // The 8-bit form with the UTF-8 name writes the same bytes.
    ASSERT_EQ(0, ftruncate(fd, 0));
    ASSERT_EQ(0, lseek(fd, 0, SEEK_SET));
    EXPECT_EQ(1, writer.startTag(fd, c.utf8.c_str(), c.indent, attributes, 1, c.newLine, c.empty));
    EXPECT_EQ(1, writer.endTag(fd, c.utf8.c_str(), c.indent, c.newLine));
    EXPECT_EQ(wide, written());
    EXPECT_EQ(0u, scope.count());
}

const TagCase kTags[] = {
    {"Ascii", u"row", "row", 2, 1, 0, "  <row kind=\"a&lt;b\">\n  </row>\n"},
    {"Cyrillic", u"\u0438\u043c\u044f", "\xd0\xb8\xd0\xbc\xd1\x8f", 0, 0, 0,
     "<\xd0\xb8\xd0\xbc\xd1\x8f kind=\"a&lt;b\"></\xd0\xb8\xd0\xbc\xd1\x8f>"},
    {"CjkEmpty", u"\u540d\u524d", "\xe5\x90\x8d\xe5\x89\x8d", 4, 1, 1,
     "    <\xe5\x90\x8d\xe5\x89\x8d kind=\"a&lt;b\"/>\n    </\xe5\x90\x8d\xe5\x89\x8d>\n"},
    {"SurrogatePair", u"x\U0001F600", "x\xf0\x9f\x98\x80", 1, 0, 0,
     " <x\xf0\x9f\x98\x80 kind=\"a&lt;b\"> </x\xf0\x9f\x98\x80>"},
    // Longer than the 1536-byte buffer: the conversion takes an allocation.
    {"LongName", std::u16string(700, u'\u540d'), [] {
         std::string s;
         for (int i = 0; i < 700; ++i)
             s += "\xe5\x90\x8d";
         return s;
     }(), 0, 0, 0, [] {
         std::string s;
         for (int i = 0; i < 700; ++i)
             s += "\xe5\x90\x8d";
         return "<" + s + " kind=\"a&lt;b\"></" + s + ">";
     }()},
};

INSTANTIATE_TEST_SUITE_P(Names, WideTags, ::testing::ValuesIn(kTags),
                         [](const ::testing::TestParamInfo<TagCase>& i) { return std::string(i.param.name); });

// A lone surrogate has no UTF-8 form: nothing is written and 2737 is posted.
TEST_F(TagFile, UnconvertibleNameWritesNothing)
{
    ErrorListScope scope;
    const char16_t name[] = {u'a', 0xD800, u'b', 0};
    const auto* wide = reinterpret_cast<const KoWChar*>(name);
    EXPECT_EQ(0, writer.startTag(fd, wide, 0, nullptr, 0, 1, 0));
    EXPECT_EQ(0, writer.endTag(fd, wide, 0, 1));
    EXPECT_EQ("", written());
    EXPECT_EQ((std::vector<unsigned short>{2737, 2737}), scope.numbers());
}

} // namespace
