// Base64 with caller alphabets and decode tables.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "net/kobase64.h"
#include "test_error_scope.h"
#include "test_case_name.h"

namespace {

// Checks the encoder and decoder against published pairs, with a shuffled alphabet over many
// lengths, and on short, padded and faulty input. Both functions return the position after the
// last byte written, which the tests compare with the expected length; the decoder returns NULL on
// failure. The error tests install a catalogue text that carries the offset argument, so the
// reported position can be read back from the message.
const unsigned char* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10.
const Vector kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

class Base64Rfc : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64Rfc, EncodesWithinTheAnnouncedRoom)
{
    const Vector& v = GetParam();
    const std::uint32_t len = static_cast<std::uint32_t>(std::strlen(v.plain));
    // Each started group of three bytes takes four characters: a length of 4 gives (4 + 2) / 3 * 4
    // = 8.
    const size_t room = (len + 2) / 3 * 4;
    // The extra byte is a guard; it must still hold 0xA5 afterwards, which shows that no
    // terminator is written.
    std::vector<unsigned char> out(room + 1, 0xA5);
    unsigned char* end = base64_encode(u(v.plain), len, out.data(), base64_encodeMap);
    ASSERT_EQ(out.data() + room, end);
    EXPECT_EQ(std::string(v.encoded), std::string(out.begin(), out.begin() + room));
    EXPECT_EQ(0xA5, out[room]);
}

TEST_P(Base64Rfc, DecodesBack)
{
    const Vector& v = GetParam();
    const std::uint32_t len = static_cast<std::uint32_t>(std::strlen(v.encoded));
    std::vector<unsigned char> out(len + 1, 0xA5);
    unsigned char* end = base64_decode(u(v.encoded), len, out.data(), base64_decodeMap);
    ASSERT_NE(nullptr, end);
    EXPECT_EQ(std::string(v.plain), std::string(out.data(), end));
}

INSTANTIATE_TEST_SUITE_P(Section10, Base64Rfc, ::testing::ValuesIn(kRfc4648),
                         [](const auto& p) {
                             return kotest::uniqueName(kRfc4648, p.index, [](const auto& c) {
                                 return kotest::caseName(c.plain);
                             });
                         });

TEST(Base64, AllByteValuesRoundTripWithAnyAlphabet)
{
    // A shuffled alphabet and its own decode table.
    unsigned char alphabet[65];
    std::memcpy(alphabet, base64_encodeMap, 65);
    // Swapping keeps the 64 characters distinct, which the reverse table needs. The 65th byte is
    // copied but takes no part.
    for (int i = 0; i < 64; ++i)
        std::swap(alphabet[i], alphabet[(i * 37 + 11) % 64]);
    unsigned char table[256];
    // 255 marks the characters outside the alphabet.
    std::memset(table, 255, sizeof table);
    for (int i = 0; i < 64; ++i)
        table[alphabet[i]] = static_cast<unsigned char>(i);

    std::vector<unsigned char> data(256);
    for (int i = 0; i < 256; ++i)
        data[i] = static_cast<unsigned char>(255 - i);
    // Goes through all three remainders of a division by 3, and through the empty input.
    for (std::uint32_t len = 0; len <= 256; ++len) {
        std::vector<unsigned char> enc((len + 2) / 3 * 4);
        unsigned char* end = base64_encode(data.data(), len, enc.data(), alphabet);
        ASSERT_EQ(enc.data() + enc.size(), end);
        // Leaves room for a whole last group: one byte encodes to four characters, which could
        // hold three.
        std::vector<unsigned char> dec(len + 3);
        unsigned char* back =
            base64_decode(enc.data(), static_cast<std::uint32_t>(enc.size()), dec.data(), table);
        ASSERT_NE(nullptr, back);
        ASSERT_EQ(len, static_cast<std::uint32_t>(back - dec.data()));
        ASSERT_EQ(0, std::memcmp(dec.data(), data.data(), len)) << len;
    }
}

TEST(Base64, ShortAndInnerPaddedGroups)
{
    unsigned char out[8];
    // A short last group is completed with "=".
    unsigned char* end = base64_decode(u("QQ"), 2, out, base64_decodeMap);
    // Q stands for 16, so the first byte is 16 * 4 plus the top two bits of the second Q, 1, which
    // makes 65 or 'A'.
    ASSERT_EQ(out + 1, end);
    EXPECT_EQ('A', out[0]);
    end = base64_decode(u("QUI"), 3, out, base64_decodeMap);
    ASSERT_EQ(out + 2, end);
    EXPECT_EQ(0, std::memcmp(out, "AB", 2));
    // "=" inside the text ends a group, and decoding goes on.
    end = base64_decode(u("QQ==Qg=="), 8, out, base64_decodeMap);
    // Each padded half gives one byte, 'A' and then 'B'.
    ASSERT_EQ(out + 2, end);
    EXPECT_EQ(0, std::memcmp(out, "AB", 2));
    // Empty text succeeds with the unmoved output pointer, so it can be told from a failure, which
    // gives NULL.
    EXPECT_EQ(out, base64_decode(u(""), 0, out, base64_decodeMap));
}

// Catalogue texts that show the offset argument.
int offsetText(unsigned short id, char* buf, unsigned long size)
{
    if (id != KO_MSG_BAD_BASE64)
        return 0;
    // The doubled percent sign leaves "%d1" in the text, the place where the offset is filled in.
    std::snprintf(buf, size, "bad character at %%d1");
    return 1;
}

// The catalogue lookup is set for the whole program, so TearDown takes it out again before other
// tests run.
class Base64Errors : public ::testing::Test {
protected:
    void SetUp() override
    {
        koSetCatalogueLookup(offsetText);
    }
    void TearDown() override
    {
        koSetCatalogueLookup(nullptr);
    }
    // Gives the text of the newest error, or "" when there is no error or it has no text.
    std::string lastText()
    {
        KoError* e = KoErrorKeeper::getLastError();
        if (e == nullptr)
            return "";
        std::string s;
        for (const unsigned char* p = e->getErrorText(); p && *p; ++p)
            s += static_cast<char>(*p);
        return s;
    }
    ErrorListScope errors;
    // Initialized from errors, which therefore has to be declared before it.
    KoErrorList* const list = &errors.list();
};

TEST_F(Base64Errors, UnmappedCharacterReportsItsOffset)
{
    struct Case {
        const char* text;
        const char* expected;
        // Bytes completed before the bad character: "Zm9vYm*y" gives 3 for the first group and 1
        // from "Ym", so 4. The test uses it to decide whether the first group is compared.
        size_t writtenBefore;
    };
    const Case cases[] = {
        {"Zm9v*mFy", "bad character at 4", 3},
        {"Zm9vY*Fy", "bad character at 5", 3},
        {"Zm9vYm*y", "bad character at 6", 4},
        {"Zm9vYmF*", "bad character at 7", 5},
        {"=Zm9", "bad character at 0", 0},   // "=" first is looked up like any character
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out(8, 0);
        EXPECT_EQ(nullptr, base64_decode(u(c.text), static_cast<std::uint32_t>(std::strlen(c.text)), out.data(),
                                         base64_decodeMap))
            << c.text;
        ASSERT_NE(nullptr, KoErrorKeeper::getLastError());
        EXPECT_EQ(KO_MSG_BAD_BASE64, KoErrorKeeper::getLastError()->getMessageNumber());
        EXPECT_EQ(c.expected, lastText());
        // What was decoded before the bad character stays.
        if (c.writtenBefore >= 3) {
            EXPECT_EQ(0, std::memcmp(out.data(), "foo", 3));
        }
    }
}

TEST_F(Base64Errors, TableWithoutPaddingFailsPastTheEnd)
{
    unsigned char out[4];
    // One character carries 6 bits, too few for a byte. The failure is reported at offset 1, just
    // behind the text.
    EXPECT_EQ(nullptr, base64_decode(u("Q"), 1, out, base64_decodeMap));
    EXPECT_EQ("bad character at 1", lastText());
}

} // namespace
