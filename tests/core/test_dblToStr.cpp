/*
 * Checks the conversion of doubles to text by reading each result back and comparing the bits, and
 * by holding its digit count against the shortest form from std::to_chars. Most values pass
 * through convert and then isShortestRoundTrip; they come from a table of layouts, from boundary
 * values and from seeded random sequences. Other tests cover buffer limits, the format with at
 * least two digits, and the big-integer arithmetic. The power cache is shared state, so its test
 * takes reference texts before building it and releases it afterwards.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/dblToStr.h"
#include "core/ramgbvar.h"
#include "test_case_name.h"

namespace {

// Copies the bytes because reading a double through an integer pointer breaks the aliasing rules.
// Comparing bits also tells -0.0 from 0.0, which == does not.
std::uint64_t bitsOf(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The reverse of bitsOf, for values that are easier to give as a pattern: fromBits(1) is the
// smallest subnormal.
double fromBits(std::uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Runs the converter with the smallest buffer size that ordinary values accept. A negative result
// becomes "<fail>", which does not read as a number, so the callers report it without a check of
// their own.
std::string convert(double v, int compat = 1)
{
    unsigned char buf[32];
    std::memset(buf, 0xCC, sizeof buf);
    int n = getBinaryToASCIIConverter(v, compat, buf, 25);
    if (n < 0)
        return "<fail>";
    std::string s(reinterpret_cast<char*>(buf));
    // The returned length leaves out the terminator and must match where the text really ends.
    EXPECT_EQ(static_cast<size_t>(n), s.size()) << s;
    return s;
}

// Significant digits of a text: mantissa without sign, point, and the zeros
// at either end.
int significantDigits(const std::string& text)
{
    // Without an exponent find_first_of gives npos, and substr then keeps the whole text.
    std::string m = text.substr(0, text.find_first_of("Ee"));
    std::string d;
    for (char c : m)
        if (c >= '0' && c <= '9')
            d += c;
    size_t a = d.find_first_not_of('0');
    size_t b = d.find_last_not_of('0');
    // Counts from the first to the last nonzero digit, zeros between them included: "0.00123"
    // gives 3 and "100.0" gives 1. A text of zeros alone gives 0.
    return a == std::string::npos ? 0 : static_cast<int>(b - a + 1);
}

// The standard library's shortest text that reads back to the same bits: the
// reference our converter is held to.
std::string shortestByStandard(double v)
{
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back exactly. The
    // scientific form is asked for so that large values are not written out with place-filling
    // digits.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    EXPECT_EQ(r.ec, std::errc());
    return std::string(buf, r.ptr);
}

// The double a text stands for, read without the locale.
::testing::AssertionResult readBack(const std::string& text, double* out)
{
    const char* end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, *out);
    // Checking the end pointer as well rejects text with something left over after a valid number.
    if (r.ec != std::errc() || r.ptr != end)
        return ::testing::AssertionFailure() << text << " does not read as a number";
    return ::testing::AssertionSuccess();
}

// Reads back to the same double and is no longer than the shortest form.
// The exponent layout always shows two digit places ("5.0E-324"), so there a
// second digit in place of a filler zero costs nothing.
::testing::AssertionResult isShortestRoundTrip(double v, int compat = 1)
{
    std::string text = convert(v, compat);
    double back = 0;
    if (auto r = readBack(text, &back); !r)
        return r;
    if (bitsOf(back) != bitsOf(v))
        return ::testing::AssertionFailure() << text << " reads back as a different double";
    int ours = significantDigits(text);
    const std::string reference = shortestByStandard(v);
    int best = significantDigits(reference);
    bool expLayout = text.find('E') != std::string::npos;
    // Allows 4.9E-324 where one digit, 5e-324, would do. With more digits than that, or outside
    // the exponent layout, an extra digit is a failure.
    if (ours > best && !(expLayout && ours == 2 && best == 1))
        return ::testing::AssertionFailure() << text << " has " << ours << " digits, " << best << " suffice ("
                                             << reference << ")";
    return ::testing::AssertionSuccess();
}

// A value and the exact text expected for it in the compatible format.
struct LayoutCase {
    double value;
    const char* text;
};

// The cases sit on both sides of the layout switch: 0.001 is written plainly but 0.0001 as 1.0E-4,
// and 1234567.5 plainly but 1e7 as 1.0E7. At least one digit always follows the point.
const LayoutCase kLayoutCases[] = {
    {1.0, "1.0"},
    {-1.0, "-1.0"},
    {1.5, "1.5"},
    {123.0, "123.0"},
    {100.0, "100.0"},
    {0.1, "0.1"},
    {0.3, "0.3"},
    {0.01, "0.01"},
    {0.001, "0.001"},
    {0.00123, "0.00123"},
    {0.0001, "1.0E-4"},
    {1.234e-5, "1.234E-5"},
    {1234567.0, "1234567.0"},
    {1234567.5, "1234567.5"},
    {12345678.0, "1.2345678E7"},
    {1e7, "1.0E7"},
    {1e10, "1.0E10"},
    {-2.5e-300, "-2.5E-300"},
    {2.0 / 3.0, "0.6666666666666666"},
    {1e23, "1.0E23"},
    {1e22, "1.0E22"},
    {9007199254740992.0, "9.007199254740992E15"},
    {9007199254740994.0, "9.007199254740994E15"},
    {4611686018427387904.0, "4.611686018427388E18"},
    {DBL_MAX, "1.7976931348623157E308"},
    {DBL_MIN, "2.2250738585072014E-308"},
    {4.9e-324, "4.9E-324"},
    {2.2250738585072009e-308, "2.225073858507201E-308"},
    {5e-324 * 3, "1.5E-323"},
    {0.5, "0.5"},
    {8.41e21, "8.41E21"},
    {1.0e-2, "0.01"},
    {299792458.0, "2.99792458E8"},
    {3.141592653589793, "3.141592653589793"},
};

class DoubleLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DoubleLayout, WritesTheExpectedText)
{
    EXPECT_EQ(convert(GetParam().value), GetParam().text);
    // The text alone could be a mistake in the table, so the value must also pass the independent
    // check.
    EXPECT_TRUE(isShortestRoundTrip(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Values, DoubleLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& p) {
                             // gtest needs a different name for each case, and the text does not
                             // ensure that: 0.01 and 1.0e-2 are both expected as "0.01". Hence the
                             // index is passed along too.
                             return kotest::uniqueName(kLayoutCases, p.index, [](const auto& c) {
                                 return kotest::caseName(kotest::spelled(c.text));
                             });
                         });

// size is the buffer size handed to the converter, and length is the expected return value, which
// does not count the terminator.
struct SpecialCase {
    double value;
    KoSize size;
    const char* text;
    int length;
};

TEST(DoubleToText, SpecialValuesAreCopiedWithinTheBuffer)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These texts are cut to fit instead of refused: with 4 bytes "-Inf" becomes "-In" and a
    // terminator, and with 1 byte only the terminator remains. NaN drops its sign, while zero
    // keeps it.
    const SpecialCase cases[] = {
        {nan, 25, "NaN", 3},       {-nan, 25, "NaN", 3},  {inf, 25, "Inf", 3},
        {-inf, 25, "-Inf", 4},     {0.0, 25, "0", 1},     {-0.0, 25, "-0", 2},
        {-inf, 5, "-Inf", 4},      {-inf, 4, "-In", 3},   {-0.0, 2, "-", 1},
        {nan, 1, "", 0},
    };
    for (const auto& c : cases) {
        unsigned char buf[32];
        std::memset(buf, 0xCC, sizeof buf);
        EXPECT_EQ(getBinaryToASCIIConverter(c.value, 1, buf, c.size), c.length) << c.text;
        EXPECT_STREQ(reinterpret_cast<char*>(buf), c.text);
        EXPECT_EQ(buf[c.size], 0xCC) << "wrote past the buffer for " << c.text;
    }
    unsigned char guard = 0xCC;
    // With size 0 there is no room even for a terminator, so the byte must stay as it was.
    EXPECT_EQ(getBinaryToASCIIConverter(inf, 1, &guard, 0), 0);
    EXPECT_EQ(guard, 0xCC);
}

TEST(DoubleToText, OrdinaryValuesNeedRoomForTheLongestText)
{
    unsigned char buf[32];
    std::memset(buf, 0xCC, sizeof buf);
    // "1.5" would fit easily, but the size is judged against the longest possible text and not
    // against the value, and nothing is written on refusal.
    EXPECT_EQ(getBinaryToASCIIConverter(1.5, 1, buf, 24), -1);
    EXPECT_EQ(buf[0], 0xCC);
    EXPECT_EQ(getBinaryToASCIIConverter(1.5, 1, nullptr, 25), -1);
    // The longest text there is fits 25 bytes exactly.
    double longest = -2.2250738585072014e-308;
    std::memset(buf, 0xCC, sizeof buf);
    // Sign, digit, point, sixteen digits, E, minus sign and three exponent digits make 24
    // characters, and the terminator is the twenty-fifth byte.
    EXPECT_EQ(getBinaryToASCIIConverter(longest, 1, buf, 25), 24);
    EXPECT_EQ(buf[25], 0xCC);
}

TEST(DoubleToText, BoundariesRoundTripAndAreShortest)
{
    // The two patterns are the largest subnormal and the double just above the smallest normal.
    // 9007199254740993 is 2^53 + 1, which no double can hold, so the literal is rounded.
    std::vector<double> values = {DBL_MAX, DBL_MIN, DBL_EPSILON, DBL_TRUE_MIN,
                                  fromBits(0x000FFFFFFFFFFFFFULL), fromBits(0x0010000000000001ULL),
                                  std::nextafter(DBL_MAX, 0.0), 9007199254740993.0,
                                  18446744073709551616.0, 9223372036854775808.0};
    // Powers of two have a narrower gap below them; powers of ten and their
    // neighbours sit where the exponent estimate and layout switch.
    for (int e = -1074; e <= 1023; ++e)
        values.push_back(std::ldexp(1.0, e));
    for (int e = -323; e <= 308; ++e) {
        // pow need not give the nearest double to the power of ten, and that does no harm, because
        // each value is checked against its own bits.
        double p = std::pow(10.0, e);
        values.push_back(p);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(std::nextafter(p, DBL_MAX));
    }
    // The smallest subnormals have very few bits of precision, so one or two digits often identify
    // them.
    for (std::uint64_t m = 1; m < 64; ++m)
        values.push_back(fromBits(m));
    for (double v : values) {
        // Zero and infinity take the fixed texts, which have a test of their own.
        if (std::isinf(v) || v == 0.0)
            continue;
        EXPECT_TRUE(isShortestRoundTrip(v)) << std::hexfloat << v;
        EXPECT_TRUE(isShortestRoundTrip(-v)) << std::hexfloat << -v;
    }
}

// How many random values: 100,000 by default; the long run (the ctest label
// "long") sets KO_RANDOM_DOUBLES to a million.
int randomDoubleCount()
{
    const char* text = std::getenv("KO_RANDOM_DOUBLES");
    // A missing or unreadable setting counts as 0 and so falls back to the default, as do negative
    // numbers and those above the limit. The limit also keeps the cast to int in range.
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 && n <= 100000000 ? static_cast<int>(n) : 100000;
}

// KO_RANDOM_DOUBLES_PART=k/n checks the values i of the sequence with
// i % n == k, so that n runs side by side check the same values as one.
void randomDoublePart(int* part, int* parts)
{
    *part = 0;
    *parts = 1;
    const char* text = std::getenv("KO_RANDOM_DOUBLES_PART");
    int k = 0;
    int n = 0;
    // Needs both numbers and k within 0 to n - 1. Something like "3/3" is ignored and the full
    // sequence runs, so parts is at least 1 and can be used as a divisor.
    if (text != nullptr && std::sscanf(text, "%d/%d", &k, &n) == 2 && n > 0 && k >= 0 && k < n) {
        *part = k;
        *parts = n;
    }
}

TEST(DoubleToText, RandomDoublesRoundTripAndAreShortest)
{
    // The fixed seed makes a failure repeatable and lets separate runs walk the same sequence.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<std::int64_t> ints(-100000000, 100000000);
    const int count = randomDoubleCount();
    int part = 0;
    int parts = 1;
    randomDoublePart(&part, &parts);
    int failures = 0;
    // Stops after ten failures, so a general breakage does not flood the log.
    for (int i = 0; i < count && failures < 10; ++i) {
        double v;
        // One fifth are fractions below 1000, one fifth are amounts with two decimals, and the
        // remaining three fifths are arbitrary bit patterns that reach all exponents.
        switch (i % 5) {
        case 0:
            v = unit(rng) * 1000.0;
            break;
        case 1:
            v = static_cast<double>(ints(rng)) / 100.0;
            break;
        default:
            v = fromBits(rng());
            break;
        }
        // The skip must stay after the draw: each part has to take every number from the
        // generator, or the values would no longer match those of a single run.
        if (i % parts != part || std::isnan(v) || std::isinf(v) || v == 0.0)
            continue;
        auto r = isShortestRoundTrip(v);
        if (!r) {
            ++failures;
            // Hexadecimal output shows the exact bits, so the value can be rebuilt for a test of
            // its own.
            ADD_FAILURE() << std::hexfloat << v << ": " << r.message();
        }
    }
    EXPECT_EQ(failures, 0);
}

// With compat 0 a value that needs one digit gets a second: 0.5 is "0.50" and 0.001 is "0.0010".
// The random values are therefore checked for reading back but not for being shortest.
TEST(DoubleToText, WithoutCompatibleFormatAtLeastTwoDigitsStillRoundTrip)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.001, "0.0010"}, {0.5, "0.50"}, {1.0, "1.0"}, {5e-324, "4.9E-324"}, {1e23, "1.0E23"},
        {0.3, "0.30"},     {0.25, "0.25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert(c.value, 0), c.text);

    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        double v = fromBits(rng());
        if (std::isnan(v) || std::isinf(v) || v == 0.0)
            continue;
        std::string text = convert(v, 0);
        double back = 0;
        // ASSERT stops here because back would hold no result to compare if the text could not be
        // read.
        ASSERT_TRUE(readBack(text, &back));
        ASSERT_EQ(bitsOf(back), bitsOf(v)) << text;
    }
}

TEST(DoubleToText, PowerCacheGivesTheSameTexts)
{
    std::mt19937_64 rng(99);
    std::vector<double> values;
    for (int i = 0; i < 3000; ++i) {
        double v = fromBits(rng());
        if (!std::isnan(v) && !std::isinf(v))
            values.push_back(v);
    }
    std::vector<std::string> without;
    // The reference texts have to be made before initDoubleToStr, while the powers are still
    // worked out without the cache.
    for (double v : values)
        without.push_back(convert(v));
    ASSERT_EQ(initDoubleToStr(), 0);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(convert(values[i]), without[i]);
    // Drops the cache before the second attempt, which must start from nothing to run into the
    // failing allocation.
    cleanupPow5Cache();

    // A cache that cannot be built leaves the conversions working.
    ramFailAllocationAfter(20);
    EXPECT_EQ(initDoubleToStr(), 1);
    // Resets the allocation hook before converting, so that only building the cache meets the
    // failure and later tests are not affected.
    ramFailAllocationAfter(0);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_EQ(convert(values[i]), without[i]);
}

TEST(DoubleToText, BigIntegerArithmeticMatchesWideIntegers)
{
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) {
        std::uint32_t a = static_cast<std::uint32_t>(rng());
        std::uint32_t b = static_cast<std::uint32_t>(rng());
        int sh = static_cast<int>(rng() % 31);
        FDBigInteger x(a);
        x.multBy(FDBigInteger(b));
        // Two 32-bit factors give a product that always fits 64 bits, so plain integers can serve
        // as the reference. The shift stays within 30 for the same reason.
        std::uint64_t want = static_cast<std::uint64_t>(a) * b;
        EXPECT_EQ(FDBigInteger::cmp(x, FDBigInteger(want)), 0);
        FDBigInteger y(static_cast<std::uint64_t>(a));
        y.leftShift(sh);
        EXPECT_EQ(FDBigInteger::cmp(y, FDBigInteger(static_cast<std::uint64_t>(a) << sh)), 0);
        // 10 x r / s for r < s gives one decimal digit and the remainder.
        std::uint64_t s = (static_cast<std::uint64_t>(b) << 20) + 1;
        std::uint64_t r = (static_cast<std::uint64_t>(a) << 20) % s;
        FDBigInteger rr(r);
        // Returns the digit and leaves the remainder in rr. With r = 7 and s = 8, 70 / 8 gives the
        // digit 8 and leaves 6.
        int q = rr.quoRemIteration(FDBigInteger(s));
        EXPECT_EQ(static_cast<std::uint64_t>(q), r * 10 / s);
        EXPECT_EQ(FDBigInteger::cmp(rr, FDBigInteger(r * 10 % s)), 0);
    }
    // The arguments are the exponents of 5 and 2: 5^26 is 1490116119384765625, and 2^3 is the
    // factor 8. The product still fits an unsigned 64-bit integer.
    FDBigInteger p = FDBigInteger::valueOfPow52(26, 3);
    EXPECT_EQ(FDBigInteger::cmp(p, FDBigInteger(1490116119384765625ULL * 8)), 0);
    // Compares the sum of the first two with the third: 5 + 6 equals 11, while 5 + 5 falls short
    // of it and gives a negative result.
    EXPECT_EQ(FDBigInteger::addAndCmp(FDBigInteger(5), FDBigInteger(6), FDBigInteger(11)), 0);
    EXPECT_LT(FDBigInteger::addAndCmp(FDBigInteger(5), FDBigInteger(5), FDBigInteger(11)), 0);
    EXPECT_TRUE(FDBigInteger_ZERO.isZero());
}

} // namespace
