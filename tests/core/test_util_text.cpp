// Path safety, JSON key lookup, truth words and percent-encoding.
#include <clocale>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/ramgbvar.h"
#include "core/smallutil.h"
#include "test_util_support.h"
#include "test_case_name.h"

namespace {

// Checks small text helpers: the search for parent segments in a path, the lookup of a key's value
// in JSON text, the test for truth words and percent-encoding. Paths and JSON lookups run as
// parameterized tables, the others as loops over local arrays. url_encode is tried in three forms:
// into a caller's buffer, into a heap buffer and from UTF-16 text. Values that come back on the
// heap belong to the caller, so the tests free them with ramFreeC.
struct PathCase {
    const char16_t* path;
    int safe;
};

class PathSafety : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathSafety, ParentSegmentsAreUnsafe)
{
    const auto text = utf16(GetParam().path);
    // The end() - 1 leaves out the terminating zero that utf16() appended, so the failure message
    // shows just the path.
    EXPECT_EQ(isPathConsideredSafe(text.data()), GetParam().safe) << std::string(text.begin(), text.end() - 1);
}

// Two dots count only when they fill a whole segment between slashes, backslashes or the ends of
// the text, so "a/..b", "b.." and "..." pass. Leading blanks do not hide them: "  ../x" is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, PathSafety,
    ::testing::Values(PathCase{u"a/../b", 0}, PathCase{u"../x", 0}, PathCase{u"a\\..", 0}, PathCase{u"..", 0},
                      PathCase{u"  ../x", 0}, PathCase{u"a\\..\\b", 0}, PathCase{u"/etc/..", 0},
                      PathCase{u"x/y/../../z", 0}, PathCase{u"a/..b", 1}, PathCase{u"a..b", 1}, PathCase{u".", 1},
                      PathCase{u"", 1}, PathCase{u"  .", 1}, PathCase{u"...", 1}, PathCase{u"a/.../b", 1},
                      PathCase{u"b..", 1}, PathCase{u"/usr/lib/x.pem", 1}, PathCase{u"./cert.pem", 1}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             return kotest::caseName(kotest::spelled(c.path));
                         });

TEST(PathSafety, NullIsSafe) { EXPECT_EQ(isPathConsideredSafe(nullptr), 1); }

struct JsonCase {
    const char* json;
    const char* key;
    int quoted;
    const char* value;  // null: not found
};

class JsonKey : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonKey, FindsTheValue)
{
    const JsonCase& c = GetParam();
    // A start value no case produces, which shows below that a failed lookup leaves the length
    // alone.
    KoSize length = 999;
    unsigned char* value = getKeyValueFromJSONResponse(ucs(c.json), ucs(c.key), c.quoted, &length);
    if (c.value == nullptr) {
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(length, 999u);
        return;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(value), c.value);
    EXPECT_EQ(length, std::strlen(c.value));
    ramFreeC(value);
}

// Keys match without regard to case, as "token" finds "Token", but only as a whole, so "a" skips
// "xa". A quoted value needs its closing quote and a bare one a comma or brace after it; without
// them the lookup fails.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonKey,
    ::testing::Values(JsonCase{R"({"Token":"abc"})", "token", 1, "abc"},
                      JsonCase{R"({"n":12,"m":3})", "n", 0, "12"}, JsonCase{R"({"n":12,"m":3})", "m", 0, "3"},
                      JsonCase{R"({"a":"","b":"x"})", "a", 1, ""}, JsonCase{R"({"a":"1"})", "b", 1, nullptr},
                      JsonCase{R"({"a":"open)", "a", 1, nullptr}, JsonCase{R"({"a":5)", "a", 0, nullptr},
                      JsonCase{R"({"a" : "x"})", "a", 1, nullptr},  // white space is not interpreted
                      JsonCase{R"({"xa":"no","a":"yes"})", "a", 1, "yes"},
                      JsonCase{R"({"a":1})", "a", 1, nullptr}),  // quoted lookup of a number
                         [](const auto& p) {
                             const auto& c = p.param;
                             return kotest::caseName(kotest::spelled(c.json), "Key", c.key, c.quoted ? "Quoted" : "Bare");
                         });

TEST(JsonKey, LengthPointerMayBeNull)
{
    unsigned char* value = getKeyValueFromJSONResponse(ucs(R"({"k":"v"})"), ucs("k"), 1, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "v");
    ramFreeC(value);
}

TEST(JsonKey, OutOfMemoryGivesNullAndMarksTheList)
{
    // Each round makes a different allocation of the lookup fail, the first and then the second.
    for (unsigned long n = 1; n <= 2; ++n) {
        // A new list in each round, so the mark left by the first failure cannot satisfy the check
        // of the second.
        UtilListScope scope;
        ramFailAllocationAfter(n);
        unsigned char* value = getKeyValueFromJSONResponse(ucs(R"({"k":"v"})"), ucs("k"), 1, nullptr);
        // Zero ends the forced failure before the checks run.
        ramFailAllocationAfter(0);
        EXPECT_EQ(value, nullptr) << "allocation " << n;
        EXPECT_TRUE(scope.list.isOutOfMemory()) << "allocation " << n;
        ramFreeC(value);
    }
}

TEST(TruthWord, Table)
{
    // What follows a leading 1 does not matter, as "10" is true. A lone "o" is false because "on"
    // needs its second letter, and "Yes" is not a truth word here.
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"1", 1}, {"T", 1}, {"true", 1}, {"Yes", 0}, {"on", 1}, {"ON", 1}, {"oN", 1},
                 {"off", 0}, {"o", 0}, {"0", 0}, {"", 0}, {"10", 1}, {"n", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(isTrueStr(ucs(c.text)), c.expected) << c.text;
    EXPECT_EQ(isTrueStr(nullptr), 0);
}

class UrlEncode : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* cur = std::setlocale(LC_CTYPE, nullptr);
        saved_ = cur != nullptr ? cur : "C";
        // The byte tables expect the "C" locale. One test below switches to UTF-8 by itself, and
        // TearDown restores the saved locale in either case.
        std::setlocale(LC_CTYPE, "C");
    }
    void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }
    std::string saved_;
};

TEST_F(UrlEncode, BytesTable)
{
    // Letters, digits and - . _ ~ stay as they are; other bytes become % and two upper-case hex
    // digits. The slash is kept only when keepSlash is set.
    const struct {
        const char* text;
        int keepSlash;
        const char* expected;
    } cases[] = {{"a b", 0, "a%20b"},       {"/", 0, "%2F"},         {"/", 1, "/"},
                 {"\xE9", 0, "%E9"},        {"   ", 0, "%20%20%20"}, {"Az09-._~", 0, "Az09-._~"},
                 {"a+b=c&d", 0, "a%2Bb%3Dc%26d"}, {"", 0, ""},      {"\x01\xFF", 1, "%01%FF"}};
    for (const auto& c : cases) {
        unsigned char out[64];
        std::memset(out, 0xAA, sizeof out);
        KoSize len = 999;
        unsigned char* r = url_encode(ucs(c.text), KO_URL_TERMINATED, out, sizeof out, &len, c.keepSlash);
        // This form returns the caller's own buffer on success, so there is nothing to free.
        ASSERT_EQ(r, out) << c.text;
        EXPECT_STREQ(reinterpret_cast<char*>(out), c.expected);
        // The length leaves out the terminator: "a%20b" counts 5.
        EXPECT_EQ(len, std::strlen(c.expected));
    }
}

TEST_F(UrlEncode, CountedTextStopsAtItsLength)
{
    unsigned char out[16];
    // The count of 3 takes in the blank and stops before "c".
    EXPECT_NE(url_encode(ucs("ab cd"), 3, out, sizeof out, nullptr, 0), nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "ab%20");
}

// Room: a kept byte needs itself and the terminator, an encoded one 3 + 1;
// nothing is written past the size given.
TEST_F(UrlEncode, RoomIsCheckedWithoutOverrun)
{
    // Three blanks need 3 * 3 + 1 = 10 bytes and "a b" needs 1 + 3 + 1 + 1 = 6, so one byte less
    // must fail. Even empty text needs one byte for its terminator.
    const struct {
        const char* text;
        KoSize size;
        bool fits;
    } cases[] = {{"   ", 10, true}, {"   ", 9, false}, {"abc", 4, true}, {"abc", 3, false},
                 {"a b", 6, true},  {"a b", 5, false}, {"", 1, true},    {"", 0, false}};
    for (const auto& c : cases) {
        unsigned char out[32];
        std::memset(out, 0xAA, sizeof out);
        unsigned char* r = url_encode(ucs(c.text), KO_URL_TERMINATED, out, c.size, nullptr, 0);
        EXPECT_EQ(r != nullptr, c.fits) << c.text << " in " << c.size;
        for (KoSize i = c.size; i < sizeof out; ++i)
            ASSERT_EQ(out[i], 0xAA) << c.text << " in " << c.size << ": byte " << i;
    }
    // A null buffer is refused even though the size given would be enough.
    EXPECT_EQ(url_encode(ucs("a"), 1, nullptr, 10, nullptr, 0), nullptr);
}

TEST_F(UrlEncode, MultibyteLettersAreEncodedWhole)
{
    // Systems name their UTF-8 locales differently, so two names are tried before the test is
    // skipped.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr && std::setlocale(LC_CTYPE, "en_US.UTF-8") == nullptr)
        GTEST_SKIP() << "no UTF-8 locale";
    unsigned char out[32];
    // In a UTF-8 locale the last two bytes form one letter, and both must still be encoded.
    ASSERT_NE(url_encode(ucs("caf\xC3\xA9"), KO_URL_TERMINATED, out, sizeof out, nullptr, 0), nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "caf%C3%A9");
}

TEST_F(UrlEncode, HeapForm)
{
    KoSize len = 0;
    unsigned char* r = url_encode(ucs("a/b c"), KO_URL_TERMINATED, &len);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(r), "a%2Fb%20c");
    // 1 + 3 + 1 + 3 + 1 characters; this form takes no keepSlash argument and encodes the slash.
    EXPECT_EQ(len, 9u);
    ramFreeC(r);
    // Every byte encoded still fits the 3 x len + 1 buffer.
    r = url_encode(ucs("///"), 3, &len);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(r), "%2F%2F%2F");
    ramFreeC(r);
}

TEST_F(UrlEncode, Utf16FormEncodesUtf8Bytes)
{
    unsigned char out[64];
    KoSize len = 0;
    // The last character takes two UTF-16 units, which must be joined before they become the four
    // bytes F0 9F 98 80.
    auto text = utf16(u"\u00e9 /\U0001F600");
    ASSERT_NE(url_encode(text.data(), KO_URL_TERMINATED, out, sizeof out, &len, 1), nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "%C3%A9%20/%F0%9F%98%80");
    EXPECT_EQ(len, std::strlen("%C3%A9%20/%F0%9F%98%80"));
    // The count is in UTF-16 units, not bytes: one unit here gives two encoded bytes.
    ASSERT_NE(url_encode(text.data(), 1, out, sizeof out, &len, 1), nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "%C3%A9");
    // A high surrogate followed by "b" has no UTF-8 form, so the whole call fails.
    const KoWChar lone[] = {'a', 0xD800, 'b', 0};
    EXPECT_EQ(url_encode(lone, KO_URL_TERMINATED, out, sizeof out, &len, 0), nullptr);
}

}  // namespace
