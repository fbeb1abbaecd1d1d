// Row value encodings: DECIMAL columns fed with integers and doubles, checked
// byte-exact and against the text route (printf, digit string, two's complement).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "values.h"
#include "wire.h"

namespace standin {
namespace {

// Sets the three fields that the decimal branch of encodeValue reads; the rest of the descriptor
// keeps its defaults.
ColumnDesc decimalColumn(int64_t precision, int16_t scale) {
  ColumnDesc c;
  c.sqlType = T_DECIMAL;
  c.precision = precision;
  c.scale = scale;
  return c;
}

// Row and column are passed as 1 and 1, and viaText has to repeat these numbers in its error block
// for the two results to compare equal. Protocol 13 selects the compressed length form; a value of
// 10 or less gives a plain length byte.
std::string encoded(const ColumnDesc& c, const Value& v, int protocol = 13) {
  WireWriter w;
  EncodeOptions o;
  o.protocol = protocol;
  encodeValue(w, c, v, o, 1, 1);
  return w.data();
}

// What the value must encode to: printf's fixed text, its digits, their bytes.
std::string viaText(const ColumnDesc& c, const Value& v) {
  char text[512];
  // An integer is printed without a point and decimalDigits adds the zeros, so 5 at scale 2
  // becomes "500". A double is rounded here by printf to exactly `scale` places, which leaves
  // decimalDigits nothing to round; its own rule differs on exact halves.
  if (v.kind == Value::Int)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v.i));
  else
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(c.scale), v.d);
  std::string digits;
  bool neg = false;
  int scale = 0;
  if (!decimalDigits(text, c.scale, &digits, &neg, &scale)) return "text refused";
  WireWriter w;
  // The digits carry no leading zeros, so their number is what the precision limits. Zero passes
  // whatever the precision.
  if (static_cast<int64_t>(digits.size()) > c.precision && digits != "0") {
    w.integer(LEN_ERROR);
    w.diagnostic(true, 0, 0, 1, 1, "22003", "Numeric value out of range");
    return w.data();
  }
  const std::string bytes = decimalToBytes(digits, neg);
  // The length counts the two scale bytes as well: 1.23 at scale 2 has the single value byte 7b,
  // so the length is 3 and is written as 16.
  w.integer(static_cast<int64_t>(bytes.size()) + 2);
  w.be16(static_cast<uint16_t>(scale));
  w.bytes(bytes.data(), bytes.size());
  return w.data();
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps both table indexes within 0 to 15 for bytes of 80 and above.
  for (unsigned char ch : s) {
    if (!out.empty()) out += ' ';
    out += d[ch >> 4];
    out += d[ch & 15];
  }
  return out;
}

// An empty `hex` means that the value must be refused with an error block.
struct DecimalValueCase {
  const char* name;
  Value value;
  int64_t precision;
  int16_t scale;
  int protocol;
  const char* hex;  // whole encoding: length, scale, two's complement
};

// In the first row 17 is length 4, 00 02 the scale and 01 f4 the number 500. The double 1.005 lies
// just below the half and gives 100, or 64 in hex, while 0.125 and 0.375 are exact in binary and
// go to the even neighbours 12 and 38.
const DecimalValueCase kDecimalValueCases[] = {
    {"integer rescaled", Value::integer(5), 10, 2, 13, "17 00 02 01 f4"},
    {"negative double", Value::real(-1.23), 10, 2, 13, "16 00 02 85"},
    {"zero", Value::real(0.0), 10, 2, 13, "16 00 02 00"},
    {"negative zero after rounding", Value::real(-0.001), 10, 2, 13, "16 00 02 00"},
    {"binary just below a half", Value::real(1.005), 10, 2, 13, "16 00 02 64"},
    {"exact half rounds to even down", Value::real(0.125), 10, 2, 13, "16 00 02 0c"},
    {"exact half rounds to even up", Value::real(0.375), 10, 2, 13, "16 00 02 26"},
    {"half at scale 0", Value::real(2.5), 10, 0, 13, "16 00 00 02"},
    {"127 fits one byte", Value::integer(127), 5, 0, 13, "16 00 00 7f"},
    {"128 needs a sign byte", Value::integer(128), 5, 0, 13, "17 00 00 00 80"},
    {"-128 fits one byte", Value::integer(-128), 5, 0, 13, "16 00 00 80"},
    {"-129 needs two", Value::integer(-129), 5, 0, 13, "17 00 00 ff 7f"},
    {"one-byte length before protocol 11", Value::real(12.5), 4, 1, 10, "03 00 01 7d"},
    {"18 digits", Value::integer(999999999999999999), 18, 0, 13,
     "1d 00 00 0d e0 b6 b3 a7 63 ff ff"},
    {"beyond the precision", Value::integer(100000), 7, 2, 13, ""},
};

class DecimalValues : public ::testing::TestWithParam<DecimalValueCase> {};

TEST_P(DecimalValues, EncodeExactly) {
  const auto& c = GetParam();
  const ColumnDesc col = decimalColumn(c.precision, c.scale);
  const std::string got = encoded(col, c.value, c.protocol);
  if (*c.hex == 0) {
    // An error block in place of the value.
    WireReader r(got);
    int64_t len = 0;
    uint8_t tok = 0;
    int32_t native, kind, row, column;
    std::string state, msg;
    // The fields must be read in wire order, even those not checked by name here. Native code,
    // kind, row and column are covered by the byte comparison with viaText further down.
    ASSERT_TRUE(r.int64(&len) && r.byte(&tok) && r.int32(&native) && r.int32(&kind) &&
                r.int32(&row) && r.int32(&column) && r.string(&state) && r.string(&msg));
    EXPECT_EQ(len, LEN_ERROR);
    EXPECT_EQ(tok, TOK_ERROR);
    EXPECT_EQ(state, "22003");
    EXPECT_TRUE(r.atEnd());
  } else {
    EXPECT_EQ(hex(got), c.hex);
  }
  // viaText writes its length as a compressed integer, which holds only above protocol 10. The row
  // with protocol 10 is therefore checked against the table alone.
  if (c.protocol > 10) {
    EXPECT_EQ(hex(got), hex(viaText(col, c.value)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecimalValues, ::testing::ValuesIn(kDecimalValueCases),
                         [](const auto& p) {
                           std::string n = p.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must stay distinct after the replacement.
                           for (auto& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Doubles of every magnitude, halves and near-halves, at the scales DECIMAL columns
// use: the encoding equals the one reached through printf's text.
TEST(DecimalValues, DoublesMatchTheTextRoute) {
  // The fixed seed repeats the same draws, so a failing value can be reproduced.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int16_t scales[] = {0, 1, 2, 4, 6, 10, 18};
  int mismatches = 0;
  for (int16_t scale : scales) {
    const ColumnDesc col = decimalColumn(38, scale);
    // The count of mismatches runs across all scales, so after ten failures the remaining scales
    // are skipped too.
    for (int i = 0; i < 20000 && mismatches < 10; ++i) {
      double d;
      const double grid = std::round(unit(rng) * 1e6);
      const double step = std::pow(10.0, scale);
      switch (i % 5) {
        // The exponent runs from -4 to 17. Small results take the 18-digit route of encodeValue
        // and large ones its text route, so both are compared.
        case 0: d = unit(rng) * std::pow(10.0, static_cast<double>(i % 22) - 4); break;
        case 1: d = grid / step; break;                                    // on the grid
        case 2: d = (grid + 0.5) / step; break;                            // halves
        // Within this case i moves in steps of five, so its parity alternates and values fall on
        // both sides of the half.
        case 3: d = (grid + 0.5 + (i % 2 ? 1e-6 : -1e-6)) / step; break;   // next to halves
        default: d = static_cast<double>(i) / 100.0; break;                // cents
      }
      const Value v = Value::real(d);
      const std::string got = hex(encoded(col, v));
      const std::string want = hex(viaText(col, v));
      if (got != want) {
        ++mismatches;
        ADD_FAILURE() << "scale " << scale << " value " << d << ": " << got << " want " << want;
      }
    }
  }
}

TEST(DecimalValues, IntegersMatchTheTextRoute) {
  // INT64_MIN has no positive counterpart in 64 bits and must take the text route. At scale 18
  // even 1 needs 19 digits and leaves the short route.
  const int64_t values[] = {0, 1, -1, 99, -100, 32767, -32768, 1234567890123, INT64_MAX,
                            INT64_MIN, 99999999999999999, -999999999999999999};
  for (int16_t scale : {0, 2, 9, 18}) {
    // Precision 5 makes many of the values too long, so the error blocks are compared as well as
    // the encodings.
    for (int64_t precision : {5, 18, 38}) {
      const ColumnDesc col = decimalColumn(precision, scale);
      for (int64_t x : values) {
        const Value v = Value::integer(x);
        EXPECT_EQ(hex(encoded(col, v)), hex(viaText(col, v)))
            << x << " at (" << precision << "," << scale << ")";
      }
    }
  }
}

}  // namespace
}  // namespace standin
