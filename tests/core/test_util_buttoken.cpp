// Legacy token reader and buffer growth.
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/buttoken.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "test_util_support.h"

namespace {

// Checks how buttoken splits text into tokens and how butxpand enlarges a buffer. The fixture sets
// the character locale to "C" for each test and holds an error list, so the numbers a failing call
// posts can be compared. Its tokens() helper calls buttoken with one position pointer, which each
// successful call moves forward, until an empty token or an error ends the loop. The butxpand
// tests need no fixture: they pass the buffer, end and size triple from call to call, each
// starting from what the last one left.
class ButToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* cur = std::setlocale(LC_CTYPE, nullptr);
        // Copied into a string because the next setlocale call may overwrite the text that cur
        // points to.
        saved_ = cur != nullptr ? cur : "C";
        std::setlocale(LC_CTYPE, "C");
    }
    void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

    // Every token of text, read with the given flags into a buffer of size.
    std::vector<std::string> tokens(const char* text, short flags, unsigned short size = 64)
    {
        std::vector<std::string> out;
        const unsigned char* pos = ucs(text);
        // Eight bytes more than buttoken is told about; they must still hold 0xAA after each call.
        std::vector<unsigned char> storage(size + 8, 0xAA);
        // The limit turns a reader that stops advancing into a wrong token list instead of an
        // endless loop.
        for (int guard = 0; guard < 100; ++guard) {
            unsigned char* buf = storage.data();
            if (buttoken(&buf, &pos, flags, size, KO_CP_LOCALE) != 0) {
                out.push_back("<error>");
                break;
            }
            // buttoken takes the buffer's address and may replace it under BUT_GROW; without that
            // flag the pointer must come back unchanged.
            EXPECT_EQ(buf, storage.data());
            for (std::size_t i = size; i < storage.size(); ++i)
                EXPECT_EQ(storage[i], 0xAA) << "overrun at " << i;
            // Success with an empty token is how the end of the text is reported.
            if (buf[0] == 0)
                break;
            out.emplace_back(reinterpret_cast<char*>(buf));
        }
        return out;
    }
    std::string saved_;
    UtilListScope errors_;
};

using Tokens = std::vector<std::string>;

TEST_F(ButToken, KindsTable)
{
    // Bare words come back in upper case unless BUT_KEEP_CASE or BUT_MODE_RUN is given. A doubled
    // quote inside quotes shrinks to one, and a second point ends a number, so 12.5.3 gives 12.5
    // and .3.
    const struct {
        const char* text;
        short flags;
        Tokens expected;
    } cases[] = {
        {"select a_1,b from t", 0, {"SELECT", "A_1", ",", "B", "FROM", "T"}},
        {"select a", BUT_KEEP_CASE, {"select", "a"}},
        {"  12.5.3 x", 0, {"12.5", ".3", "X"}},
        {"'it''s' \"q\" `b`", 0, {"'it's'", "\"q\"", "`b`"}},
        {"{fn now()} x", 0, {"{fn now()}", "X"}},
        {"a||b<=c<>d>=e!<f!=g!>h**i*=j=*k", 0,
         {"A", "||", "B", "<=", "C", "<>", "D", ">=", "E", "!<", "F", "!=", "G", "!>", "H", "**", "I", "*=", "J",
          "=*", "K"}},
        {"a(+)=b", 0, {"A", "(+)", "=", "B"}},
        {"?p1 ? x", 0, {"?p1", "?", "X"}},
        {"a.b=c, d(e)|f", BUT_MODE_RUN, {"a.b=c", ",", "d", "(", "e", ")", "|", "f"}},
        {"", 0, {}},
        {"   ", 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.text, c.flags), c.expected) << c.text;
    EXPECT_TRUE(errors_.numbers().empty());
}

TEST_F(ButToken, UnclosedQuoteOrBracePosts2703)
{
    // In the second text the last two quotes count as one escaped quote, so that token is still
    // open at the end.
    for (const char* text : {"'abc", "\"a\"\"", "{fn x"}) {
        EXPECT_EQ(tokens(text, 0), Tokens{"<error>"}) << text;
    }
    EXPECT_EQ(errors_.numbers(), std::vector<unsigned short>(3, KO_MSG_TOKEN_NOT_CLOSED));
}

TEST_F(ButToken, TooLongToken)
{
    // Fits exactly: 5 bytes and the terminator in 6.
    EXPECT_EQ(tokens("abcde", 0, 6), Tokens{"ABCDE"});
    // One byte more: 2700 and the position stays.
    const unsigned char* pos = ucs("abcdef g");
    // Only 6 of these 16 bytes are offered below, so storage[6] is the first one that must stay
    // untouched.
    unsigned char storage[16];
    std::memset(storage, 0xAA, sizeof storage);
    unsigned char* buf = storage;
    EXPECT_EQ(buttoken(&buf, &pos, 0, 6, KO_CP_LOCALE), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(pos), "abcdef g");
    EXPECT_EQ(storage[6], 0xAA);
    ASSERT_EQ(errors_.numbers(), (std::vector<unsigned short>{KO_MSG_TOKEN_TOO_LONG}));
    EXPECT_NE(errors_.text(0).find("abcdef"), std::string::npos) << errors_.text(0);

    // Negative flags: cut silently, position past the whole token.
    EXPECT_EQ(tokens("abcdefgh ij", static_cast<short>(0x8000), 4), (Tokens{"ABC", "IJ"}));

    // Growing: the token goes to a heap buffer.
    buf = storage;
    pos = ucs("abcdefghijklmnop q");
    EXPECT_EQ(buttoken(&buf, &pos, BUT_GROW, 6, KO_CP_LOCALE), 0);
    // ASSERT stops the test here, so ramFreeC below can never be handed the stack array.
    ASSERT_NE(buf, storage);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(reinterpret_cast<const char*>(pos), " q");
    ramFreeC(buf);
    // Still the single record of the 2700 case: neither the silent cut nor the growth posted one.
    EXPECT_EQ(errors_.list.getCount(), 1u);
}

TEST(ButXpand, GrowsInWholeSteps)
{
    unsigned char* buffer = nullptr;
    unsigned char* end = nullptr;
    unsigned short size = 0;
    ASSERT_EQ(butxpand(&buffer, &end, &size, 100), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(end, buffer);
    EXPECT_EQ(size, 512);
    std::memset(buffer, 'x', 500);
    end = buffer + 500;

    // Room enough: nothing changes.
    unsigned char* before = buffer;
    // 500 used and 12 wanted make exactly 512, which still counts as enough.
    EXPECT_EQ(butxpand(&buffer, &end, &size, 12), 0);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(size, 512);

    // Not enough: grown by (needed / 512) * 512 + 512, contents and end kept.
    EXPECT_EQ(butxpand(&buffer, &end, &size, 1030), 0);
    // 1030 / 512 is 2, so 1536 bytes join the first 512 and give 2048.
    EXPECT_EQ(size, 512 + 1024 + 512);
    EXPECT_EQ(end - buffer, 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(buffer[i], 'x');
    std::memset(end, 'y', 1030);  // the room is really there (ASan checks)
    ramFreeC(buffer);
}

TEST(ButXpand, SixteenBitLimit)
{
    UtilListScope errors;
    unsigned char* buffer = nullptr;
    unsigned char* end = nullptr;
    unsigned short size = 0;
    ASSERT_EQ(butxpand(&buffer, &end, &size, 65000), 0);
    // 65000 / 512 is 126, and 126 * 512 + 512 is 65024, the largest multiple of 512 that 16 bits
    // can hold.
    EXPECT_EQ(size, 65024);
    end = buffer + 65000;
    EXPECT_EQ(butxpand(&buffer, &end, &size, 100), 1);  // would wrap
    EXPECT_EQ(size, 65024);
    EXPECT_TRUE(errors.list.isOutOfMemory());
    // The refused call left the old buffer with the caller, who still has to free it.
    ramFreeC(buffer);

    buffer = nullptr;
    // The step for 65535 comes to 127 * 512 + 512 = 65536, one more than the size field can hold.
    EXPECT_EQ(butxpand(&buffer, &end, &size, 65535), 1);
    EXPECT_EQ(buffer, nullptr);
}

}  // namespace
