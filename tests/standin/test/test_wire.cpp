// Byte-exact checks of the server-side codec against the protocol's worked examples.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "values.h"
#include "wire.h"
#include "test_case_name.h"

namespace standin {
namespace {

// Spaces stand only between bytes, so the result compares directly with the strings in the tables.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Reverses hex. Each byte needs two digits, spaces are skipped, and an empty text gives an empty
// string; text that is not hex makes std::stoi throw.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// Leads 10 to ff hold the value itself plus 13 hex, so -3 is 10 and 236 is ff. Leads 00 to 07 add
// one to eight big-endian bytes to a base: 1000 is 493 + 507, written 01 01 fb. Leads 08 to 0f do
// the same downwards, so -259 is -4 - 255, written 08 ff.
struct IntCase {
  int64_t value;
  const char* bytes;
};

// Every range boundary of the compressed integer, with the worked encodings.
const IntCase kIntCases[] = {
    {0, "13"},
    {-1, "12"},
    {-2, "11"},
    {-3, "10"},
    {1, "14"},
    {236, "ff"},
    {237, "00 00"},
    {492, "00 ff"},
    {493, "01 00 00"},
    {1000, "01 01 fb"},
    {66028, "01 ff ff"},
    {66029, "02 00 00 00"},
    {16843244, "02 ff ff ff"},
    {16843245, "03 00 00 00 00"},
    {2147483647, "03 7e fe fe 12"},
    {4311810540, "03 ff ff ff ff"},
    {4311810541, "04 00 00 00 00 00"},
    {1103823438317, "05 00 00 00 00 00 00"},
    {282578800148973, "06 00 00 00 00 00 00 00"},
    {72340172838076909, "07 00 00 00 00 00 00 00 00"},
    {std::numeric_limits<int64_t>::max(), "07 7e fe fe fe fe fe fe 12"},
    {-4, "08 00"},
    {-259, "08 ff"},
    {-260, "09 00 00"},
    {-65795, "09 ff ff"},
    {-65796, "0a 00 00 00"},
    {-16843011, "0a ff ff ff"},
    {-16843012, "0b 00 00 00 00"},
    {-2147483648LL, "0b 7e fe fe fc"},
    {-4311810308, "0c 00 00 00 00 00"},
    {-1103823438084, "0d 00 00 00 00 00 00"},
    {-282578800148740, "0e 00 00 00 00 00 00 00"},
    {-72340172838076676, "0f 00 00 00 00 00 00 00 00"},
    {std::numeric_limits<int64_t>::min(), "0f 7e fe fe fe fe fe fe fc"},
};

class CompressedInteger : public ::testing::TestWithParam<IntCase> {};

// Each wider form starts where the narrower one stops, so writing a boundary value with the wrong
// width changes its bytes and fails here.
TEST_P(CompressedInteger, EncodesShortestForm) {
  WireWriter w;
  w.integer(GetParam().value);
  EXPECT_EQ(hex(w.data()), GetParam().bytes);
}

// Runs the same table backwards. For values that fit in the lead, the shortened input at the end
// has length zero, which covers empty input too.
TEST_P(CompressedInteger, DecodesBack) {
  const std::string b = unhex(GetParam().bytes);
  int64_t v = 0;
  const int used = decodeCompressed(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &v);
  EXPECT_EQ(used, static_cast<int>(b.size()));
  EXPECT_EQ(v, GetParam().value);
  // The lead alone tells the full size, itself included: 03 stands for five bytes.
  EXPECT_EQ(compressedSize(static_cast<uint8_t>(b[0])), static_cast<int>(b.size()));
  // One byte short is refused, never read past.
  EXPECT_EQ(decodeCompressed(reinterpret_cast<const uint8_t*>(b.data()), b.size() - 1, &v), 0);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, CompressedInteger, ::testing::ValuesIn(kIntCases),
                         [](const auto& p) {
                           return kotest::uniqueName(kIntCases, p.index, [](const auto& c) {
                             return kotest::caseName(c.value);
                           });
                         });

TEST(WireReader, Int32RefusesWideLeadsEvenWhenComplete) {
  // Lead 04 with five zero bytes is the complete number 4311810541, so the refusal comes from its
  // size and not from missing input.
  const std::string b = unhex("04 00 00 00 00 00");
  WireReader r(b);
  int32_t v;
  EXPECT_FALSE(r.int32(&v));
  EXPECT_NE(r.error().find("overflow"), std::string::npos);
  // A second reader starts at the first byte again, so the check does not depend on where the
  // failed read left the other one.
  WireReader r64(b);
  int64_t w;
  ASSERT_TRUE(r64.int64(&w));
  EXPECT_EQ(w, 4311810541);
}

TEST(WireReader, Int32RefusesLead3BeyondInt32) {
  WireWriter w;
  // This number still uses lead 03, as INT32_MAX does, so the lead cannot settle the range and the
  // decoded value has to be tested.
  w.integer(int64_t{2147483648});
  WireReader r(w.data());
  int32_t v;
  EXPECT_FALSE(r.int32(&v));
}

TEST(WireReader, LeadAsLastByteIsInvalid) {
  // Lead 00 announces one more byte, and the input ends before it.
  const std::string b = unhex("00");
  WireReader r(b);
  int64_t v;
  EXPECT_FALSE(r.int64(&v));
  EXPECT_NE(r.error().find("invalid compressed length"), std::string::npos);
}

// When `ok` is false, `isNull` and `text` are not compared.
struct StringCase {
  const char* name;
  const char* bytes;
  bool ok;
  bool isNull;
  const char* text;
};

// The length counts bytes and not characters, so the two characters of the utf8 row have length 3.
// Null is length -1 and empty is length 0; both leave an empty text and only `isNull` tells them
// apart.
const StringCase kStringCases[] = {
    {"empty", "13", true, false, ""},
    {"null", "12", true, true, ""},
    {"one letter", "14 53", true, false, "S"},
    {"utf8", "16 c3 a9 21", true, false, "\xc3\xa9!"},
    {"not sent is refused", "10", false, false, ""},
    {"bytes run past the end", "16 41 42", false, false, ""},
    {"overlong utf8", "15 c0 80", false, false, ""},
    {"lone continuation byte", "14 80", false, false, ""},
    {"surrogate in utf8", "16 ed a0 80", false, false, ""},
};

class WireString : public ::testing::TestWithParam<StringCase> {};

TEST_P(WireString, Reads) {
  const auto& c = GetParam();
  const std::string b = unhex(c.bytes);
  WireReader r(b);
  std::string s;
  bool isNull = false;
  EXPECT_EQ(r.string(&s, &isNull), c.ok) << c.name;
  if (c.ok) {
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(isNull, c.isNull);
    // A good string must use up exactly its own bytes, or the next field would be read from the
    // wrong place.
    EXPECT_TRUE(r.atEnd());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WireString, ::testing::ValuesIn(kStringCases),
                         [](const auto& p) {
                           return kotest::uniqueName(kStringCases, p.index, [](const auto& c) {
                             return kotest::caseName(c.name);
                           });
                         });

TEST(WireWriter, StringsAndLengthCodes) {
  WireWriter w;
  w.string("");
  w.nullString();
  // LEN_NONE is -3, the lowest value that fits in a single byte. LEN_STREAM is -4 and already
  // needs the two bytes 08 00.
  w.integer(LEN_NONE);
  w.integer(LEN_STREAM);
  // Eight characters give the length byte 1b, which is 13 hex plus 8.
  w.string("SELECT 1");
  EXPECT_EQ(hex(w.data()), "13 12 10 08 00 1b 53 45 4c 45 43 54 20 31");
}

TEST(WireWriter, ErrorBlock) {
  WireWriter w;
  // The native code 222206013 is written as lead 03 with 205362768, its distance from 16843245.
  // Row and column of -1 each take the single byte 12.
  w.diagnostic(true, 222206013, 0, -1, -1, "08S01", "Session");
  EXPECT_EQ(hex(w.data()),
            "05 03 0c 3d 96 50 13 12 12 18 30 38 53 30 31 1a 53 65 73 73 69 6f 6e");
  WireWriter warn;
  // Passing false changes the first byte from 05 to 06; the field order stays the same, and an
  // empty message is the length byte 13.
  warn.diagnostic(false, 1, 9, 3, 2, "01000", "");
  EXPECT_EQ(hex(warn.data()), "06 14 1c 16 15 18 30 31 30 30 30 13");
}

// The worked request bodies read back field by field.
TEST(WireReader, PrimaryKeysBody) {
  // The first and last bytes are plain bytes and not compressed integers. Read as an integer, the
  // closing ff would be 236.
  const std::string b = unhex("1f 12 14 53 14 54 ff");
  WireReader r(b);
  uint8_t kind, end;
  std::string cat, schema, table;
  bool catNull = false;
  ASSERT_TRUE(r.byte(&kind));
  EXPECT_EQ(kind, REQ_PRIMARY_KEYS);
  ASSERT_TRUE(r.string(&cat, &catNull));
  EXPECT_TRUE(catNull);
  ASSERT_TRUE(r.string(&schema));
  ASSERT_TRUE(r.string(&table));
  ASSERT_TRUE(r.byte(&end));
  EXPECT_EQ(schema, "S");
  EXPECT_EQ(table, "T");
  EXPECT_EQ(end, TOK_END);
  EXPECT_TRUE(r.atEnd());
}

// `scale` is both the scale asked for and the one expected back.
struct DecimalCase {
  const char* text;
  int scale;
  const char* value;   // value bytes after the scale
  const char* back;    // text decoded from the bytes
};

const DecimalCase kDecimalCases[] = {
    {"1.23", 2, "7b", "1.23"},
    {"-1.23", 2, "85", "-1.23"},
    {"123.45", 2, "30 39", "123.45"},
    {"-1", 0, "ff", "-1"},
    {"0", 0, "00", "0"},
    {"127", 0, "7f", "127"},
    {"128", 0, "00 80", "128"},
    {"-128", 0, "80", "-128"},
    {"-129", 0, "ff 7f", "-129"},
    {"1.005", 2, "65", "1.01"},
    {"2.5", 3, "09 c4", "2.500"},
    {"1e3", 0, "03 e8", "1000"},
    {"99999999999999999999", 0, "05 6b c7 5e 2d 63 0f ff ff", "99999999999999999999"},
};

class DecimalBytes : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalBytes, EncodesAndDecodes) {
  const auto& c = GetParam();
  std::string digits;
  bool neg;
  int scale;
  ASSERT_TRUE(decimalDigits(c.text, c.scale, &digits, &neg, &scale));
  EXPECT_EQ(scale, c.scale);
  const std::string bytes = decimalToBytes(digits, neg);
  EXPECT_EQ(hex(bytes), c.value);
  // The bytes hold only the unscaled number, so the decoder has to be given the scale separately.
  EXPECT_EQ(decimalFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), scale),
            c.back);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecimalBytes, ::testing::ValuesIn(kDecimalCases),
                         [](const auto& p) {
                           return kotest::uniqueName(kDecimalCases, p.index, [](const auto& c) {
                             return kotest::caseName(kotest::spelled(c.text), "Scale", c.scale);
                           });
                         });

// Redundant sign bytes decode to the same value as the minimal form.
TEST(DecimalBytes, DecodesRedundantSignBytes) {
  // The leading ff and 00 only repeat the sign of the byte after them, so the values are still
  // -123 and 123.
  const uint8_t neg[] = {0xff, 0x85};
  const uint8_t pos[] = {0x00, 0x7b};
  EXPECT_EQ(decimalFromBytes(neg, 2, 2), "-1.23");
  EXPECT_EQ(decimalFromBytes(pos, 2, 2), "1.23");
}

TEST(DecimalBytes, RefusesMalformedText) {
  std::string digits;
  bool neg;
  int scale;
  // Three of these have no digit to start with, "1e" has no exponent digits, and "1.2.3" and "12x"
  // leave text unread after a valid number.
  for (const char* bad : {"", "-", "1.2.3", "abc", "1e", "12x"})
    EXPECT_FALSE(decimalDigits(bad, 2, &digits, &neg, &scale)) << bad;
}

}  // namespace
}  // namespace standin
