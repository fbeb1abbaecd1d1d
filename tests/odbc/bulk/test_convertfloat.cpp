// The floating form of REAL, FLOAT and DOUBLE values in the persisted
// documents: fixed while short, scientific beyond, non-finite values named.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "odbc/bulk/xpstorvanepersist.h"

namespace {

// REAL inputs are held as doubles widened from a float literal or limit, because convertFloat
// takes a double for both kinds.
struct FloatCase {
    const char* name;
    double value;
    // Passed on to convertFloat: with 1 the table expects at most 7 significant digits, with 0 at
    // most 15, so 12345678.0f comes out as 12345680.
    int isFloat;
    const char* expected;
};

// The zero before a decimal point and trailing zeros are dropped, and minus zero loses its sign.
// The neighbouring rows pin the switch of form: 12345678901234567 stays fixed while 1e17 becomes
// 1E17, and for REAL 1e-8 stays fixed while 1e-9 becomes 1E-9.
const FloatCase kFloatCases[] = {
    {"RealThird", static_cast<double>(1.0f / 3.0f), 1, ".3333333"},
    {"DoubleTwoThirds", 2.0 / 3.0, 0, ".666666666666667"},
    {"DoubleDecimal", 123.456, 0, "123.456"},
    {"DoubleTenthBillionth", 1e-10, 0, ".0000000001"},
    {"DoubleNegative", -2.5, 0, "-2.5"},
    {"DoubleZero", 0.0, 0, "0"},
    {"DoubleNegativeZero", -0.0, 0, "0"},
    {"RealRoundedInteger", static_cast<double>(12345678.0f), 1, "12345680"},
    {"DoubleHalf", 0.5, 0, ".5"},
    {"DoubleThousandth", 0.001, 0, ".001"},
    {"DoubleHundred", 100.0, 0, "100"},
    {"DoubleLongestFixed", 12345678901234567.0, 0, "12345678901234600"},
    {"DoubleFirstScientific", 1e17, 0, "1E17"},
    {"DoubleNegativeNearLimit", -1234567890123456.0, 0, "-1234567890123460"},
    {"DoubleE21", 1e21, 0, "1E21"},
    {"DoubleOneAndHalfE21", 1.5e21, 0, "1.5E21"},
    {"DoubleTinyExponent", 1e-300, 0, "1E-300"},
    {"DoubleMax", DBL_MAX, 0, "1.79769313486232E308"},
    {"DoubleMin", DBL_MIN, 0, "2.2250738585072E-308"},
    {"DoubleDenormal", std::numeric_limits<double>::denorm_min(), 0, "4.94065645841247E-324"},
    {"DoubleLowest", -DBL_MAX, 0, "-1.79769313486232E308"},
    {"RealMax", static_cast<double>(FLT_MAX), 1, "3.402823E38"},
    {"RealMin", static_cast<double>(FLT_MIN), 1, "1.175494E-38"},
    {"RealSmallFixed", static_cast<double>(0.0001f), 1, ".0001"},
    {"RealLongestFixedSmall", static_cast<double>(1e-8f), 1, ".00000001"},
    {"RealFirstScientificSmall", static_cast<double>(1e-9f), 1, "1E-9"},
    {"PositiveInfinity", HUGE_VAL, 0, "INF"},
    {"NegativeInfinity", -HUGE_VAL, 0, "-INF"},
    {"RealInfinity", static_cast<double>(std::numeric_limits<float>::infinity()), 1, "INF"},
    {"NotANumber", std::numeric_limits<double>::quiet_NaN(), 0, "NaN"},
};

class ConvertFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ConvertFloat, WritesTheFloatingForm)
{
    const FloatCase& c = GetParam();
    char buffer[40];
    // The filler makes a byte written after the text visible in the last check.
    std::memset(buffer, '#', sizeof buffer);
    const int n = convertFloat(buffer, sizeof buffer, c.value, c.isFloat);
    // Fatal, because n serves as a length and an index below.
    ASSERT_GE(n, 1);
    // The bound also keeps buffer[n] inside the 40 bytes.
    EXPECT_LE(n, 24);
    EXPECT_EQ(std::string(c.expected), std::string(buffer, static_cast<size_t>(n)));
    EXPECT_EQ('#', buffer[n]) << "no terminator is written";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertFloat, ::testing::ValuesIn(kFloatCases),
                         [](const ::testing::TestParamInfo<FloatCase>& p) { return std::string(p.param.name); });

// A short buffer gets the start of the text and nothing past its size.
TEST(ConvertFloatBuffer, NeverWritesPastTheBuffer)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // The size given is 4 although the array has 8 bytes, so an overrun would land in buffer[4]
    // and not outside the array.
    const int n = convertFloat(buffer, 4, -DBL_MAX, 0);
    EXPECT_EQ(4, n);
    EXPECT_EQ("-1.7", std::string(buffer, 4));
    EXPECT_EQ('#', buffer[4]);
}

}  // namespace
