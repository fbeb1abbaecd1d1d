// Numeric text primitives: magnitudes, REAL/DOUBLE text, exponents, fields.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "conv_support.h"
#include "odbc/convert/numtext.h"

namespace {

// Decimal text of a little-endian magnitude by schoolbook base-256 steps on a
// digit string (a method unlike the one under test).
std::string referenceDigits(const unsigned char* mag, int count)
{
    // Each step multiplies the decimal string by 256 and adds the next byte, starting from the
    // most significant. For the bytes {2, 1} the string goes from "0" to "1", then 1 * 256 + 2 =
    // 258 leaves the digit 8 and a carry of 25.
    std::string dec = "0";
    for (int i = count - 1; i >= 0; --i) {
        int carry = mag[i];
        for (int j = static_cast<int>(dec.size()) - 1; j >= 0; --j) {
            const int v = (dec[static_cast<size_t>(j)] - '0') * 256 + carry;
            dec[static_cast<size_t>(j)] = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        // The carry left after the leftmost digit lengthens the string at the front, lowest digit
        // first: a carry of 25 puts 5 and then 2 before the 8, giving "258".
        while (carry != 0) {
            dec.insert(dec.begin(), static_cast<char>('0' + carry % 10));
            carry /= 10;
        }
    }
    // A zero magnitude leaves nothing but zeros, so the search finds no digit and "0" is returned
    // instead of an empty string.
    const size_t first = dec.find_first_not_of('0');
    return first == std::string::npos ? "0" : dec.substr(first);
}

std::string hugeText(const unsigned char* mag, int count)
{
    // A 16-byte magnitude has at most 39 digits, so 48 bytes also hold the terminator. The 0xEE
    // fill makes the check of text[n] meaningful: a zero there must have been written by the
    // conversion, and the returned count must leave it out.
    unsigned char text[48];
    std::memset(text, 0xEE, sizeof text);
    const int n = BaseConvertHexHugeToNumString(mag, count, text);
    EXPECT_EQ(0, text[n]);
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

TEST(NumericMagnitude, DigitsOfKnownValues)
{
    unsigned char mag[16];
    std::memset(mag, 0xFF, 16);
    EXPECT_EQ("340282366920938463463374607431768211455", hugeText(mag, 16));
    EXPECT_EQ("4294967295", hugeText(mag, 4));
    EXPECT_EQ("255", hugeText(mag, 1));
    std::memset(mag, 0, 16);
    EXPECT_EQ("0", hugeText(mag, 16));
    EXPECT_EQ("0", hugeText(mag, 3));
    mag[4] = 1;  // 2^32
    EXPECT_EQ("4294967296", hugeText(mag, 16));
    unsigned char text[48];
    // The overload without a count has to reach byte 4 to see 2^32, whose text has ten digits.
    // With that byte cleared the value is zero, which still counts as one digit.
    EXPECT_EQ(10, BaseConvertHexHugeToNumString(mag, text));
    mag[4] = 0;
    EXPECT_EQ(1, BaseConvertHexHugeToNumString(mag, text));
}

TEST(NumericMagnitude, RandomMagnitudesRoundTrip)
{
    // The fixed seed makes each run test the same magnitudes, so a failure can be repeated.
    std::mt19937_64 rng(1234);
    for (int iter = 0; iter < 3000; ++iter) {
        unsigned char mag[16];
        const int count = 1 + static_cast<int>(rng() % 16);
        std::memset(mag, 0, 16);
        for (int i = 0; i < count; ++i)
            mag[i] = static_cast<unsigned char>(rng());
        // A zero top byte must not show up as a leading zero in the text. When count is 1 this
        // also makes the whole magnitude zero.
        if (iter % 7 == 0)
            mag[count - 1] = 0;  // high zero bytes
        const std::string text = hugeText(mag, count);
        ASSERT_EQ(referenceDigits(mag, count), text);
        // Left unset on purpose of the comparison below: all 16 bytes must match, so the
        // conversion has to write the zero bytes above a short magnitude as well.
        unsigned char back[16];
        DiagScope diag;
        ASSERT_EQ(0, BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(text.data()),
                                                   static_cast<int>(text.size()), back));
        ASSERT_EQ(0, std::memcmp(mag, back, 16));
    }
}

TEST(NumericMagnitude, DigitsBeyond128BitsFail)
{
    // 38 nines is the longest run of nines that fits, since 2^128 - 1 is about 3.4 * 10^38 and has
    // 39 digits.
    const std::string nines(38, '9');
    unsigned char mag[16];
    DiagScope diag;
    ASSERT_EQ(0, BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(nines.data()), 38, mag));
    EXPECT_EQ(nines, hugeText(mag, 16));
    const std::string max = "340282366920938463463374607431768211455";
    ASSERT_EQ(0, BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(max.data()), 39, mag));
    EXPECT_EQ(std::vector<unsigned char>(16, 0xFF), std::vector<unsigned char>(mag, mag + 16));
    EXPECT_TRUE(diag.states().empty());
    // These are the maximum plus one, a number with too many digits, and 39 nines behind a leading
    // zero, which is too large even once the zero is skipped. Each must return 1, record exactly
    // one state and one message, and leave the 0xAB fill in the output untouched.
    for (const std::string& bad : {std::string("340282366920938463463374607431768211456"), std::string(40, '9'),
                                   std::string("0") + std::string(39, '9')}) {
        DiagScope d2;
        std::memset(mag, 0xAB, 16);
        EXPECT_EQ(1, BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(bad.data()),
                                                   static_cast<int>(bad.size()), mag));
        EXPECT_EQ(std::vector<int>{34}, d2.states());
        EXPECT_EQ(std::vector<unsigned short>{6071}, d2.messages());
        EXPECT_EQ(std::vector<unsigned char>(16, 0xAB), std::vector<unsigned char>(mag, mag + 16));
    }
    // Leading zeros do not count against the limit.
    const std::string padded = std::string(10, '0') + max;
    EXPECT_EQ(0, BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(padded.data()),
                                               static_cast<int>(padded.size()), mag));
}

TEST(NumericMagnitude, SimpleConvert)
{
    std::uint64_t v64 = 0;
    std::uint32_t v32 = 0;
    simpleConvert(reinterpret_cast<const unsigned char*>("999999999999999999"), 18, &v64);
    EXPECT_EQ(999999999999999999ull, v64);
    simpleConvert(reinterpret_cast<const unsigned char*>("1234567890123"), 13, &v64);
    EXPECT_EQ(1234567890123ull, v64);
    simpleConvert(reinterpret_cast<const unsigned char*>("42"), 2, &v64);
    EXPECT_EQ(42u, v64);
    simpleConvert(reinterpret_cast<const unsigned char*>("4294967295"), 10, &v32);
    EXPECT_EQ(4294967295u, v32);
    // v32 still holds 4294967295 here, so the result shows that an empty digit string stores 0 and
    // does not just leave the output alone.
    simpleConvert(reinterpret_cast<const unsigned char*>(""), 0, &v32);
    EXPECT_EQ(0u, v32);
}

// ---- REAL and DOUBLE text ----

struct DoubleResult {
    // 1 means text was written and 0 means it was not; format() presets -1, so a call that never
    // sets it is noticed.
    int isText;
    // Counted in bytes, so a two-byte code page gives twice the number of characters. It is 1008
    // for the decimal form and 0 when the buffer size is 0.
    std::int64_t length;
    std::string text;  // narrowed
    InternalDecimal dec;
};

DoubleResult format(double v, int type, std::int64_t size, std::int64_t cp = 4)
{
    // The 32 extra bytes are not part of the size passed on. They must keep their 0xEE fill, which
    // is how a write past the end is caught, and they keep the buffer non-empty when size is 0.
    std::vector<unsigned char> buf(static_cast<size_t>(size) + 32, 0xEE);
    DoubleResult r;
    std::memset(&r.dec, 0, sizeof r.dec);
    r.isText = -1;
    r.length = -1;
    BaseDoubleToString(v, type, buf.data(), size, &r.length, cp, &r.dec, &r.isText);
    for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i)
        EXPECT_EQ(0xEE, buf[i]) << "written past the buffer at " << i;
    if (r.isText == 1) {
        const bool wide = cp == 1013 || cp == 1014 || cp == 1015;
        const std::int64_t chars = wide ? r.length / 2 : r.length;
        for (std::int64_t i = 0; i < chars; ++i) {
            if (!wide) {
                r.text.push_back(static_cast<char>(buf[static_cast<size_t>(i)]));
            } else {
                // Code page 1013 puts the high byte first and the others the low byte: '1' is 00
                // 31 in 1013 and 31 00 in 1014. The text is plain ASCII, so the high byte has to
                // be zero.
                const unsigned char lo = buf[static_cast<size_t>(2 * i + (cp == 1013 ? 1 : 0))];
                const unsigned char hi = buf[static_cast<size_t>(2 * i + (cp == 1013 ? 0 : 1))];
                EXPECT_EQ(0, hi);
                r.text.push_back(static_cast<char>(lo));
            }
        }
    }
    return r;
}

struct DoubleCase {
    double value;
    int type;
    // Given in characters. The two-byte code pages run with double the bytes, so the same text
    // must fit or fail in all three.
    std::int64_t size;
    const char* text;  // null: the decimal form
};

class DoubleText : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, Formats)
{
    const DoubleCase& c = GetParam();
    for (std::int64_t cp : {4, 1014, 1013}) {
        SCOPED_TRACE(cp);
        const std::int64_t size = cp == 4 ? c.size : 2 * c.size;
        const DoubleResult r = format(c.value, c.type, size, cp);
        if (c.text != nullptr) {
            EXPECT_EQ(1, r.isText);
            EXPECT_EQ(c.text, r.text);
            EXPECT_EQ(static_cast<std::int64_t>(std::strlen(c.text)) * (cp == 4 ? 1 : 2), r.length);
        } else {
            EXPECT_EQ(0, r.isText);
            EXPECT_EQ(1008, r.length);
        }
    }
}

const double kInf = std::numeric_limits<double>::infinity();
#if defined(__i386__) && !defined(__SSE2_MATH__)
// x87 registers quiet a signalling NaN as soon as it is passed by value.
const char* const kSignallingText = "1.#QNAN";
#else
const char* const kSignallingText = "1.#SNAN";
#endif

// Sizes sit on both sides of each limit. 1e20 takes 21 characters in plain form, so at 20 it turns
// into "1E20"; 2.5e-7 is ".00000025" at 9 and "2.5E-7" at 8, and with a minus sign at 6 neither
// fits. Type 13 keeps 7 digits, so 99999995 rounds up to 100000000, while type 14 keeps 15.
// Negative zero keeps its sign and therefore needs two characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleText,
    ::testing::Values(DoubleCase{1.0, 13, 30, "1"}, DoubleCase{1.0, 14, 30, "1"},
                      DoubleCase{static_cast<double>(0.1f), 13, 30, ".1"}, DoubleCase{0.1, 14, 30, ".1"},
                      DoubleCase{123.456, 14, 30, "123.456"}, DoubleCase{-123.456, 14, 30, "-123.456"},
                      DoubleCase{0.05, 14, 30, ".05"}, DoubleCase{1e300, 14, 100, "1E300"},
                      DoubleCase{1e20, 14, 30, "100000000000000000000"}, DoubleCase{1e20, 14, 20, "1E20"},
                      DoubleCase{2.5e-7, 14, 8, "2.5E-7"}, DoubleCase{2.5e-7, 14, 9, ".00000025"},
                      DoubleCase{-2.5e-7, 14, 7, "-2.5E-7"}, DoubleCase{-2.5e-7, 14, 6, nullptr},
                      DoubleCase{1.0 / 3, 14, 30, ".333333333333333"}, DoubleCase{2.0 / 3, 14, 30, ".666666666666667"},
                      DoubleCase{static_cast<double>(2.0f / 3), 13, 30, ".6666667"},
                      DoubleCase{1234566.5, 13, 30, "1234567"}, DoubleCase{99999995.0, 13, 30, "100000000"},
                      DoubleCase{123456.0, 14, 6, "123456"}, DoubleCase{123456.0, 14, 5, nullptr},
                      DoubleCase{12.5, 14, 4, "12.5"}, DoubleCase{12.5, 14, 3, nullptr},
                      DoubleCase{0.0, 14, 30, "0"}, DoubleCase{-0.0, 14, 30, "-0"}, DoubleCase{0.0, 14, 1, "0"},
                      DoubleCase{-0.0, 14, 1, nullptr}, DoubleCase{kInf, 14, 6, "1.#INF"},
                      DoubleCase{-kInf, 14, 7, "-1.#INF"}, DoubleCase{kInf, 14, 5, nullptr},
                      DoubleCase{-kInf, 14, 6, nullptr},
                      DoubleCase{std::numeric_limits<double>::quiet_NaN(), 14, 7, "1.#QNAN"},
                      DoubleCase{std::numeric_limits<double>::quiet_NaN(), 14, 6, nullptr},
                      DoubleCase{std::numeric_limits<double>::signaling_NaN(), 14, 7, kSignallingText},
                      DoubleCase{5e-324, 14, 40, "4.94065645841247E-324"},
                      DoubleCase{1.7976931348623157e308, 14, 30, "1.79769313486232E308"}));

TEST(DoubleText, DecimalFormWhenNothingFits)
{
    // "1.#INF" needs six characters. In the decimal form the point is not among the digits:
    // position 1 places it after the first of "1#INF0".
    const DoubleResult a = format(kInf, 14, 5);
    EXPECT_EQ(1, a.dec.pointPosition);
    EXPECT_EQ(1, a.dec.valid);
    EXPECT_EQ(0, a.dec.sign);
    EXPECT_EQ("1#INF0", std::string(reinterpret_cast<const char*>(a.dec.digits), a.dec.digitCount));
    // The sign needs a seventh character in text, but here it is held apart from the six digits.
    const DoubleResult b = format(-123456.0, 14, 4);
    EXPECT_EQ(6, b.dec.pointPosition);
    EXPECT_EQ(1, b.dec.sign);
    EXPECT_EQ("123456", std::string(reinterpret_cast<const char*>(b.dec.digits), b.dec.digitCount));
    // With no room at all the length is 0, not the 1008 that marks a decimal form.
    const DoubleResult c = format(1.0, 14, 0);
    EXPECT_EQ(0, c.isText);
    EXPECT_EQ(0, c.length);
}

TEST(DoubleText, ZeroIsTerminatedWhenThereIsRoom)
{
    // Four bytes leave room for "-0", its terminator and one guard byte. The length counts only
    // the two characters, and the guard shows that nothing follows the terminator.
    unsigned char buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::int64_t len = 0;
    int isText = 0;
    InternalDecimal dec;
    BaseDoubleToString(-0.0, 14, buf, 4, &len, 4, &dec, &isText);
    EXPECT_EQ(2, len);
    EXPECT_EQ(0, std::memcmp("-0\0", buf, 3));
    EXPECT_EQ(0xEE, buf[3]);
}

// The text a value must give, from std::to_chars digits: rounded half up to
// the type's digits, then laid out by the rules of the format.
std::string referenceText(double v, int precision, std::int64_t u)
{
    char sci[64];
    // Sixteen places after the point give 17 significant digits, so a digit to round on remains
    // after the 7 or 15 that are kept. 123.456 comes out as 1.2345600000000000e+02.
    const auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific, 16);
    std::string s(sci, res.ptr);
    const size_t ePos = s.find('e');
    int exp10 = std::stoi(s.substr(ePos + 1));
    std::string digits;
    for (size_t i = 0; i < ePos; ++i)
        if (s[i] != '.')
            digits.push_back(s[i]);
    // The rounding digit has to be read before the resize cuts it off. precision must stay below
    // 17, the number of digits collected.
    const bool up = digits[static_cast<size_t>(precision)] >= '5';
    digits.resize(static_cast<size_t>(precision));
    if (up) {
        // Add one in the last place, as a decimal string.
        int i = precision - 1;
        // Nines turn to zero and pass the carry to the left; the first other digit absorbs it and
        // ends the loop.
        for (; i >= 0; --i) {
            if (digits[static_cast<size_t>(i)] != '9') {
                ++digits[static_cast<size_t>(i)];
                break;
            }
            digits[static_cast<size_t>(i)] = '0';
        }
        // Only a run of nines carries out of the front. With 7 digits, 99999995 becomes 0000000
        // and then 1000000, and the exponent goes from 7 to 8.
        if (i < 0) {
            digits = "1" + digits.substr(0, digits.size() - 1);
            ++exp10;
        }
    }
    // Trailing zeros go so that 1000000 becomes "1", but one digit is always kept. The layout
    // below depends on n being this shortened length.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const std::string sign = std::signbit(v) ? "-" : "";
    const long n = static_cast<long>(digits.size());
    const long point = exp10 + 1;  // digits before the point
    std::string plain;
    if (point >= n)
        plain = digits + std::string(static_cast<size_t>(point - n), '0');
    else if (point > 0)
        plain = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    else
        plain = "." + std::string(static_cast<size_t>(-point), '0') + digits;
    // The plain form wins whenever it fits, sign included. Digits "1" with point 21 get 20 zeros
    // appended, "123456" with point 3 becomes 123.456, and "25" with point -6 becomes .00000025.
    if (static_cast<std::int64_t>(sign.size() + plain.size()) <= u)
        return sign + plain;
    if (point > 0 && point < n)
        return "";  // a fraction that does not fit has no other text
    // An integer without dropped zeros gains nothing from an exponent: 12345 would grow to
    // 1.2345E4.
    if (point == n)
        return "";
    // The point appears only when a second digit follows, so "1E20" but "2.5E-7". Positive
    // exponents carry no plus sign. An empty result tells the caller to expect the decimal form.
    std::string e = digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "") + "E" + std::to_string(exp10);
    return static_cast<std::int64_t>(sign.size() + e.size()) <= u ? sign + e : "";
}

TEST(DoubleText, RandomValuesMatchAnIndependentFormatter)
{
    std::mt19937_64 rng(42);
    for (int iter = 0; iter < 20000; ++iter) {
        // Raw random bits spread the values over the whole exponent range, which mostly gives very
        // large or very small numbers.
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        int type = 14;
        if (iter % 3 == 0) {
            float f;
            std::uint32_t fb = static_cast<std::uint32_t>(bits);
            std::memcpy(&f, &fb, sizeof f);
            v = f;
            type = 13;
        }
        // The top 53 bits form an integer that a double holds exactly, scaled down by up to 2^89.
        // Where iter also divides by 3, as at 6, the type stays 13 although the value is no longer
        // a float, so rounding to 7 digits is tested on full doubles too.
        if (iter % 5 == 1)  // values of ordinary size
            v = std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(rng() % 90));
        // Infinities and NaN have no exponent for the reference to parse; they and zero are
        // covered by the case table.
        if (!std::isfinite(v) || v == 0.0)
            continue;
        const std::int64_t size = static_cast<std::int64_t>(rng() % 40);
        const std::string expect = referenceText(v, type == 13 ? 7 : 15, size);
        const DoubleResult r = format(v, type, size);
        SCOPED_TRACE(std::to_string(type) + " size " + std::to_string(size) + " bits " + std::to_string(bits));
        if (expect.empty()) {
            ASSERT_EQ(0, r.isText);
            ASSERT_EQ(size < 1 ? 0 : 1008, r.length);
        } else {
            ASSERT_EQ(1, r.isText) << expect;
            ASSERT_EQ(expect, r.text);
            // The text reads back close to the value.
            const double back = std::strtod(r.text.c_str(), nullptr);
            // Rounding to 7 digits changes a value by at most 5e-7 of itself and rounding to 15 by
            // at most 5e-15, so these bounds allow twice that.
            ASSERT_LE(std::fabs(back - v), std::fabs(v) * (type == 13 ? 1e-6 : 1e-14));
        }
    }
}

// ---- exponents ----

struct ExpCase {
    const char* text;
    // The number of characters offered, which may be less than the text holds.
    int count;
    // The number of characters consumed, sign and leading zeros included; 0 means no exponent was
    // accepted.
    int read;
    int value;
};

class ExpConvert : public ::testing::TestWithParam<ExpCase> {};

TEST_P(ExpConvert, Reads)
{
    const ExpCase& c = GetParam();
    // 777 is not the value of any case, so finding it afterwards proves that a refused exponent
    // leaves the output alone.
    std::int16_t v = 777;
    EXPECT_EQ(c.read, expConvert(reinterpret_cast<const unsigned char*>(c.text), c.count, &v));
    EXPECT_EQ(c.read ? c.value : 777, v);
}

// The limits are those of a 16-bit signed integer, and a number beyond them is refused whole, not
// cut short. Reading stops at the first non-digit, so "12x" yields 12 from two characters, and at
// count, so "-7" with count 1 is a lone sign and is refused.
INSTANTIATE_TEST_SUITE_P(Cases, ExpConvert,
                         ::testing::Values(ExpCase{"+", 1, 0, 0}, ExpCase{"99999", 5, 0, 0},
                                           ExpCase{"-32769", 6, 0, 0}, ExpCase{"-32768", 6, 6, -32768},
                                           ExpCase{"32767", 5, 5, 32767}, ExpCase{"32768", 5, 0, 0},
                                           ExpCase{"12x", 3, 2, 12}, ExpCase{"12", 0, 0, 0},
                                           ExpCase{"1234", 2, 2, 12}, ExpCase{"+7", 2, 2, 7},
                                           ExpCase{"-7", 1, 0, 0}, ExpCase{"x1", 2, 0, 0},
                                           ExpCase{"-0005", 5, 5, -5}));

// ---- fixed fields ----

struct FieldCase {
    int width;
    std::int64_t value;
    const char* text;
};

class DigitFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DigitFields, WriteExactlyTheirWidth)
{
    const FieldCase& c = GetParam();
    unsigned char buf[12];
    KoWChar wide[12];
    // Twelve elements leave at least one filled element after the widest field. It must survive,
    // because the fields are written without a terminator.
    std::memset(buf, 0xEE, sizeof buf);
    std::memset(wide, 0xEE, sizeof wide);
    switch (c.width) {
    case 2: convert2(buf, c.value); convert2(wide, c.value); break;
    case 3: convert3(buf, c.value); convert3(wide, c.value); break;
    case 4: convert4(buf, c.value); convert4(wide, c.value); break;
    // The all-ones last argument puts no limit on the leading zeros, so the full nine positions
    // are filled.
    default: convert9(buf, c.value, ~0ull); convert9(wide, c.value, ~0ull); break;
    }
    EXPECT_EQ(std::string(c.text), std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(c.width)));
    EXPECT_EQ(0xEE, buf[c.width]);
    for (int i = 0; i < c.width; ++i)
        EXPECT_EQ(static_cast<KoWChar>(c.text[i]), wide[i]);
    EXPECT_EQ(0xEEEE, wide[c.width]);
}

// A value too wide for its field fills it with stars. Negative values differ by width: -1 in two
// digits gives stars, but -3 in nine digits gives zeros.
INSTANTIATE_TEST_SUITE_P(Cases, DigitFields,
                         ::testing::Values(FieldCase{2, 7, "07"}, FieldCase{2, 100, "**"}, FieldCase{2, 99, "99"},
                                           FieldCase{2, -1, "**"}, FieldCase{3, 5, "005"}, FieldCase{3, 1000, "***"},
                                           FieldCase{4, 2024, "2024"}, FieldCase{4, 10000, "****"},
                                           FieldCase{4, 0, "0000"}, FieldCase{9, 5, "000000005"},
                                           FieldCase{9, 1000000000, "*********"}, FieldCase{9, 0, "000000000"},
                                           FieldCase{9, -3, "000000000"}, FieldCase{9, 500000000, "500000000"},
                                           FieldCase{9, 999999999, "999999999"}));

TEST(DigitFields, NineDigitFillBoundsLeadingZeros)
{
    unsigned char buf[9];
    std::memset(buf, 'x', sizeof buf);
    // The last argument limits the zero fill to the first three positions. The digits 45 still go
    // to the right end, and the four positions between keep their old content.
    convert9(buf, 45, 3);
    EXPECT_EQ("000xxxx45", std::string(reinterpret_cast<char*>(buf), 9));
}

TEST(NarrowDigits, StarsForNonAscii)
{
    const KoWChar text[] = {'1', 0xE9, '2'};
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(3u, convertFromUTF16(out, 4, text, 3));
    EXPECT_EQ(0, std::memcmp("1*2", out, 3));
    EXPECT_EQ(0xEE, out[3]);
    // The output size stops the conversion after two of the three characters, and the return value
    // is the number written.
    EXPECT_EQ(2u, convertFromUTF16(out, 2, text, 3));
    // These are the same characters with their bytes exchanged. The last unit swaps to 0x0100,
    // whose low byte is zero, so its star shows that the high byte is taken into account.
    const KoWChar swapped[] = {0x3100, 0xE900, 0x3200, 0x0001};
    std::memset(out, 0xEE, 4);
    EXPECT_EQ(4u, convertFromUTF16Swap(out, 8, swapped, 4));
    EXPECT_EQ(0, std::memcmp("1*2*", out, 4));
}

} // namespace
