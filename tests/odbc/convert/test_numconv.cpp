// Numeric conversion between internal types: text to numbers, numbers to
// text, number to number, and day numbers and seconds of dates and times.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conv_support.h"
#include "odbc/convert/numconv.h"

namespace {

// Drives BaseConvertNum through one helper, run, which wraps source and target in value
// descriptors, guards the target buffer and gathers return code, states, bytes and length into an
// Out. fromText is the shortcut for text sources, and as, asText and decimalText turn the
// resulting bytes into something comparable. The context hands out a settings object that a test
// may change, and must change before the call. Tables cover ranges, rounding and layout, and the
// random tests at the end compare with results of the C library.
class SettingsContext : public TestContext {
public:
    const KoConvertSettings& getConvertSettings() const override { return settings; }
    KoConvertSettings settings;
};

struct Out {
    int rc = 0;
    std::vector<int> states;
    // Filled only when the call succeeded and reported a length of 0 or more, so it stays empty
    // after a failure.
    std::vector<unsigned char> bytes;
    // Starts at a value no conversion should report, which tells "not written" apart from a length
    // of 0.
    std::int64_t length = -99;
};

// Target buffer with guard bytes after the capacity.
Out run(KoConvertContext* ctx, int srcType, const void* src, std::uint64_t srcLen, int tgtType, std::int64_t cap,
        int scale = 0, int mode = KO_TRUNC_WARN, int beh = KO_NB_TO_C_ODBC3, std::int64_t tgtCp = 4,
        std::int64_t srcCp = 4)
{
    DiagScope diag;
    // For text, cap is the buffer size in bytes and the guard starts right behind it. For decimal
    // and packed targets cap carries the precision, so the buffer gets a fixed size that holds the
    // 1008 bytes of a decimal.
    const std::size_t room = tgtType == KO_IT_CHAR ? static_cast<std::size_t>(cap) : 1008;
    std::vector<unsigned char> buf(room + 16, 0xEE);
    // Decimals start from zeros instead of the guard value, so bytes behind the digits that the
    // conversion leaves alone read as zero.
    if (tgtType == KO_IT_DECIMAL)
        std::memset(buf.data(), 0, 1008);
    Out o;
    // The lengths and the capacity are byte counts, also when the code page argument selects
    // UTF-16.
    KoValueRef s{srcType, srcCp, src, srcLen};
    KoValueOut t{tgtType, tgtCp, buf.data(), &o.length, cap, scale};
    o.rc = BaseConvertNum(ctx, s, t, mode, beh);
    o.states = diag.states();
    // Checked after failures too: a refused conversion must not write past the end either.
    for (std::size_t i = room; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xEE) << "guard byte " << i - room;
    // The copy is limited to the buffer, so a reported length larger than the capacity cannot pull
    // in guard bytes.
    if (o.rc == 0 && o.length >= 0)
        o.bytes.assign(buf.begin(), buf.begin() + (o.length < static_cast<std::int64_t>(room) ? o.length : room));
    return o;
}

Out fromText(KoConvertContext* ctx, const std::string& text, int tgtType, std::int64_t cap = 0, int scale = 0,
             int mode = KO_TRUNC_WARN, int beh = KO_NB_TO_C_ODBC3)
{
    return run(ctx, KO_IT_CHAR, text.data(), text.size(), tgtType, cap, scale, mode, beh);
}

std::string asText(const Out& o) { return std::string(o.bytes.begin(), o.bytes.end()); }

// Reads the result as a value of type T. The size must match exactly, so a conversion that reports
// the wrong width fails here even if the number would be right. Copying avoids reading through a
// misaligned pointer, and with too few bytes the result is zero.
template <typename T> T as(const Out& o)
{
    T v{};
    EXPECT_EQ(o.bytes.size(), sizeof(T));
    if (o.bytes.size() >= sizeof(T))
        std::memcpy(&v, o.bytes.data(), sizeof(T));
    return v;
}

// Writes the decimal as 0.digits times a power of ten: digits 1234 with point position 2 give
// "0.1234E2", which is 12.34. It copies a full InternalDecimal, so call it only after a successful
// conversion.
std::string decimalText(const Out& o)
{
    InternalDecimal d;
    std::memcpy(&d, o.bytes.data(), sizeof d);
    std::string s = d.sign ? "-" : "";
    s += "0.";
    s.append(reinterpret_cast<const char*>(d.digits), d.digitCount);
    s += "E" + std::to_string(d.pointPosition);
    return s;
}

// ---- text to every integer target: value or diagnostic ----

struct TextToInt {
    const char* text;
    int target;
    long long value;  // when no error
    // May hold -14 together with rc 0, when a fraction was cut but the value was still delivered.
    std::vector<int> states;
    int rc;
};

class TextToIntTest : public ::testing::TestWithParam<TextToInt> {};

TEST_P(TextToIntTest, ValueOrDiagnostic)
{
    const TextToInt& c = GetParam();
    SettingsContext ctx;
    Out o = fromText(&ctx, c.text, c.target);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.states, c.states);
    if (c.rc != 0)
        return;
    long long v = 0;
    // Each target is read with its own width and sign. Reading a signed byte as unsigned, for
    // example, would turn -128 into 128.
    switch (c.target) {
    case KO_IT_BIT: v = as<unsigned char>(o); break;
    case KO_IT_TINYINT: v = as<signed char>(o); break;
    case KO_IT_UTINYINT: v = as<unsigned char>(o); break;
    case KO_IT_SMALLINT: v = as<short>(o); break;
    case KO_IT_USMALLINT: v = as<unsigned short>(o); break;
    case KO_IT_INTEGER: v = as<int>(o); break;
    case KO_IT_UINTEGER: v = as<unsigned>(o); break;
    case KO_IT_BIGINT: v = as<long long>(o); break;
    // Values above the signed range keep their bits, which is why the table expects -1 for
    // 18446744073709551615.
    case KO_IT_UBIGINT: v = static_cast<long long>(as<unsigned long long>(o)); break;
    }
    EXPECT_EQ(v, c.value);
}

// Each type is tried at its last valid value, one step beyond it, or both. Malformed text gives
// 41, a value out of range gives 34, and a lost fraction gives only the warning -14. Blanks are
// allowed around the number and after its sign ("- 7"), but an exponent needs digits ("1e" fails).
// "-0" is valid for an unsigned target, and ".0000" loses nothing.
INSTANTIATE_TEST_SUITE_P(
    Ranges, TextToIntTest,
    ::testing::Values(
        TextToInt{"  -12.50  ", KO_IT_INTEGER, -12, {-14}, 0}, TextToInt{"12abc", KO_IT_INTEGER, 0, {41}, 1},
        TextToInt{"1.2.3", KO_IT_INTEGER, 0, {41}, 1}, TextToInt{"-", KO_IT_INTEGER, 0, {41}, 1},
        TextToInt{".", KO_IT_INTEGER, 0, {41}, 1}, TextToInt{"", KO_IT_INTEGER, 0, {41}, 1},
        TextToInt{"   ", KO_IT_INTEGER, 0, {41}, 1}, TextToInt{"1e", KO_IT_INTEGER, 0, {41}, 1},
        TextToInt{" 1e3 ", KO_IT_INTEGER, 1000, {}, 0}, TextToInt{"- 7", KO_IT_INTEGER, -7, {}, 0},
        TextToInt{"+0007", KO_IT_SMALLINT, 7, {}, 0}, TextToInt{"300", KO_IT_TINYINT, 0, {34}, 1},
        TextToInt{"-128", KO_IT_TINYINT, -128, {}, 0}, TextToInt{"-129", KO_IT_TINYINT, 0, {34}, 1},
        TextToInt{"255", KO_IT_UTINYINT, 255, {}, 0}, TextToInt{"256", KO_IT_UTINYINT, 0, {34}, 1},
        TextToInt{"-32768", KO_IT_SMALLINT, -32768, {}, 0}, TextToInt{"32768", KO_IT_SMALLINT, 0, {34}, 1},
        TextToInt{"65535", KO_IT_USMALLINT, 65535, {}, 0}, TextToInt{"-1", KO_IT_USMALLINT, 0, {34}, 1},
        TextToInt{"-1", KO_IT_UINTEGER, 0, {34}, 1}, TextToInt{"4294967295", KO_IT_UINTEGER, 4294967295LL, {}, 0},
        TextToInt{"4294967296", KO_IT_UINTEGER, 0, {34}, 1},
        TextToInt{"-2147483648", KO_IT_INTEGER, -2147483648LL, {}, 0},
        TextToInt{"2147483648", KO_IT_INTEGER, 0, {34}, 1},
        TextToInt{"9223372036854775808", KO_IT_BIGINT, 0, {34}, 1},
        TextToInt{"-9223372036854775808", KO_IT_BIGINT, (-9223372036854775807LL - 1), {}, 0},
        TextToInt{"18446744073709551615", KO_IT_UBIGINT, -1, {}, 0},
        TextToInt{"18446744073709551616", KO_IT_UBIGINT, 0, {34}, 1},
        TextToInt{"123456789012345678901", KO_IT_UBIGINT, 0, {34}, 1},
        TextToInt{"2.5", KO_IT_BIGINT, 2, {-14}, 0}, TextToInt{"1", KO_IT_BIT, 1, {}, 0},
        TextToInt{"2", KO_IT_BIT, 0, {34}, 1}, TextToInt{"0.5", KO_IT_BIT, 0, {-14}, 0},
        TextToInt{"0.0000", KO_IT_INTEGER, 0, {}, 0}, TextToInt{"-0", KO_IT_UINTEGER, 0, {}, 0}));

TEST(NumConvText, ThousandDigitsAcceptedOneMoreRefused)
{
    SettingsContext ctx;
    // 999 sevens and a final 1 make exactly 1000 significant digits. The odd last digit shows
    // whether the end was cut or rounded.
    const std::string thousand = "0." + std::string(999, '7') + "1";
    Out o = fromText(&ctx, thousand, KO_IT_DECIMAL, 1000, 1000);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(decimalText(o), "0." + std::string(999, '7') + "1E0");
    // Trailing zeros are not significant digits; leading ones neither.
    o = fromText(&ctx, "000" + thousand + "0000", KO_IT_DOUBLE);
    EXPECT_EQ(o.rc, 0);
    // This 1001st digit is not a zero, so it counts and the text is refused.
    o = fromText(&ctx, thousand + "1", KO_IT_DOUBLE);
    EXPECT_EQ(o.states, std::vector<int>{41});
    // Well-formed but beyond the range of a double, so the state is 34 and not 41.
    o = fromText(&ctx, "1e400", KO_IT_DOUBLE);
    EXPECT_EQ(o.states, std::vector<int>{34});
}

TEST(NumConvText, Utf16TextIsTrimmedAndNarrowed)
{
    SettingsContext ctx;
    // Four characters, eight bytes; the literal's terminator is not passed. The literal is stored
    // in the byte order of the host, so the little-endian reading chosen by 1014 presumes a
    // little-endian machine.
    const char16_t le[] = u" 42 ";
    Out o = run(&ctx, KO_IT_CHAR, le, 8, KO_IT_INTEGER, 0, 0, KO_TRUNC_WARN, 6, 4, 1014);
    EXPECT_EQ(as<int>(o), 42);
    // Spelled out byte by byte with the high byte first, which makes this case independent of the
    // host.
    const unsigned char be[] = {0, '-', 0, '9'};
    o = run(&ctx, KO_IT_CHAR, be, 4, KO_IT_INTEGER, 0, 0, KO_TRUNC_WARN, 6, 4, 1013);
    EXPECT_EQ(as<int>(o), -9);
    // The second character has no ASCII form, so narrowing must end in 41 and not produce some
    // other digit.
    const char16_t wide[] = u"4\u00e9";
    o = run(&ctx, KO_IT_CHAR, wide, 4, KO_IT_INTEGER, 0, 0, KO_TRUNC_WARN, 6, 4, 1014);
    EXPECT_EQ(o.states, std::vector<int>{41});
}

// ---- doubles ----

TEST(NumConvDouble, RealRangeAndInfinity)
{
    SettingsContext ctx;
    // Finite, but above the largest float of about 3.4e38. Infinity, by contrast, is passed on as
    // infinity without an error.
    double v = 1e39;
    Out o = run(&ctx, KO_IT_DOUBLE, &v, 8, KO_IT_REAL, 0);
    EXPECT_EQ(o.states, std::vector<int>{34});
    v = INFINITY;
    o = run(&ctx, KO_IT_DOUBLE, &v, 8, KO_IT_REAL, 0);
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(std::isinf(as<float>(o)));
    v = -3.4e38;
    o = run(&ctx, KO_IT_DOUBLE, &v, 8, KO_IT_REAL, 0);
    EXPECT_FLOAT_EQ(as<float>(o), -3.4e38f);
}

struct DoubleToInt {
    double value;
    int target;
    // Affects whether a lost fraction is reported: 2.75 to an integer gives -14 with 6 and no
    // state with 0. The bit target warns even with 0.
    int beh;
    long long expected;
    std::vector<int> states;
};

class DoubleToIntTest : public ::testing::TestWithParam<DoubleToInt> {};

TEST_P(DoubleToIntTest, RangeAndFraction)
{
    const DoubleToInt& c = GetParam();
    SettingsContext ctx;
    Out o = run(&ctx, KO_IT_DOUBLE, &c.value, 8, c.target, 0, 0, KO_TRUNC_WARN, c.beh);
    EXPECT_EQ(o.states, c.states);
    // The failing rows have no expected value. The states compared above have already checked
    // them.
    if (o.rc != 0)
        return;
    long long v = 0;
    switch (c.target) {
    case KO_IT_BIT: v = as<unsigned char>(o); break;
    case KO_IT_TINYINT: v = as<signed char>(o); break;
    case KO_IT_INTEGER: v = as<int>(o); break;
    case KO_IT_UINTEGER: v = as<unsigned>(o); break;
    case KO_IT_BIGINT: v = as<long long>(o); break;
    case KO_IT_UBIGINT: v = static_cast<long long>(as<unsigned long long>(o)); break;
    }
    EXPECT_EQ(v, c.expected);
}

// The range is judged after the fraction is cut, so 127.9 fits a signed byte and 128.0 does not,
// though -0.5 is refused for a bit. 2 to the power 63 exactly is too large for a signed 64-bit
// target, while its negative is the lowest valid value. NaN fits no integer and gives 34.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleToIntTest,
    ::testing::Values(DoubleToInt{2.75, KO_IT_INTEGER, 6, 2, {-14}}, DoubleToInt{2.75, KO_IT_INTEGER, 0, 2, {}},
                      DoubleToInt{-2.75, KO_IT_INTEGER, 5, -2, {-14}}, DoubleToInt{0.5, KO_IT_BIT, 0, 0, {-14}},
                      DoubleToInt{-0.5, KO_IT_BIT, 0, 0, {34}}, DoubleToInt{127.9, KO_IT_TINYINT, 0, 127, {}},
                      DoubleToInt{128.0, KO_IT_TINYINT, 0, 0, {34}},
                      DoubleToInt{2147483648.0, KO_IT_INTEGER, 0, 0, {34}},
                      DoubleToInt{4294967295.0, KO_IT_UINTEGER, 0, 4294967295LL, {}},
                      DoubleToInt{-1.0, KO_IT_UINTEGER, 0, 0, {34}},
                      DoubleToInt{9223372036854775808.0, KO_IT_BIGINT, 0, 0, {34}},
                      DoubleToInt{-9223372036854775808.0, KO_IT_BIGINT, 0, (-9223372036854775807LL - 1), {}},
                      DoubleToInt{1e19, KO_IT_UBIGINT, 0, static_cast<long long>(10000000000000000000ull), {}},
                      DoubleToInt{NAN, KO_IT_INTEGER, 0, 0, {34}}));

// ---- decimals ----

struct DecimalCase {
    const char* text;
    // Passed as the capacity of the target, which for decimals means the number of digits.
    int precision;
    int scale;
    // Copied into the settings: with scale 2, 0 cuts 12.345 to 12.34 and 1 rounds it to 12.35.
    int rounding;
    const char* expected;  // normalised 0.dddEe form
    std::vector<int> states;
};

class ToDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ToDecimalTest, PrecisionScaleRounding)
{
    const DecimalCase& c = GetParam();
    SettingsContext ctx;
    ctx.settings.roundingMode = c.rounding;
    Out o = fromText(&ctx, c.text, KO_IT_DECIMAL, c.precision, c.scale);
    EXPECT_EQ(o.states, c.states);
    if (o.rc == 0) {
        // The length is the size of the whole structure, however few digits the value has.
        EXPECT_EQ(o.length, 1008);
        EXPECT_EQ(decimalText(o), c.expected);
    }
}

// Precision minus scale limits the whole digits, so 1234.5 does not fit 5,2. Rounding can push a
// value over that limit: 99.995 becomes 100 and fits, while 999.995 becomes 1000 and fails.
// Trailing zeros are removed, giving 0.1E3 for 100, and -0.001 cut to zero loses its sign. Scale
// -2 accepts only multiples of 100 here: 1200 passes and 1210 fails.
INSTANTIATE_TEST_SUITE_P(Table, ToDecimalTest,
                         ::testing::Values(DecimalCase{"12.345", 5, 2, 0, "0.1234E2", {-14}},
                                           DecimalCase{"12.345", 5, 2, 1, "0.1235E2", {}},
                                           DecimalCase{"99.995", 5, 2, 1, "0.1E3", {}},
                                           DecimalCase{"999.995", 5, 2, 1, "", {34}},
                                           DecimalCase{"1234.5", 5, 2, 0, "", {34}},
                                           DecimalCase{"-0.001", 5, 2, 0, "0.0E1", {-14}},
                                           DecimalCase{"1200", 5, -2, 0, "0.12E4", {}},
                                           DecimalCase{"1210", 5, -2, 0, "", {34}},
                                           DecimalCase{"0", 1, 0, 0, "0.0E1", {}},
                                           DecimalCase{"-123.45", 5, 2, 0, "-0.12345E3", {}}));

TEST(NumConvDecimal, PackedLayout)
{
    SettingsContext ctx;
    // One digit per half byte with the sign last, D for minus and C for plus. Five digits and a
    // sign fill three bytes.
    Out o = fromText(&ctx, "-123.45", KO_IT_PACKED, 5, 2);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.bytes, (std::vector<unsigned char>{0x12, 0x34, 0x5D}));
    // At precision 4 and scale 2 the digits are 0750. With the sign that makes five half bytes, so
    // a zero is put in front to fill three bytes.
    o = fromText(&ctx, "7.5", KO_IT_PACKED, 4, 2);
    EXPECT_EQ(o.bytes, (std::vector<unsigned char>{0x00, 0x75, 0x0C}));
    o = fromText(&ctx, "123.456", KO_IT_PACKED, 5, 2, KO_TRUNC_WARN, 1);
    EXPECT_EQ(o.bytes, (std::vector<unsigned char>{0x12, 0x34, 0x5C}));
    EXPECT_EQ(o.states, std::vector<int>{-14});
    // Scale 2 turns this into 1234.00, six digits where five are allowed.
    o = fromText(&ctx, "1234", KO_IT_PACKED, 5, 2);
    EXPECT_EQ(o.states, std::vector<int>{34});
    // And back: the packed bytes read with their scale.
    const unsigned char packed[] = {0x12, 0x34, 0x5D};
    // Packed bytes do not record where the point is, so the scale goes in with the call; without
    // it the digits would read as a whole number.
    o = run(&ctx, KO_IT_PACKED, packed, 3, KO_IT_CHAR, 20, 2);
    EXPECT_EQ(asText(o), "-123.45");
    // The second half byte is A, which is not a digit, so the source is refused as malformed.
    const unsigned char bad[] = {0x1A, 0x0C};
    o = run(&ctx, KO_IT_PACKED, bad, 2, KO_IT_INTEGER, 0);
    EXPECT_EQ(o.states, std::vector<int>{41});
}

// ---- text output ----

struct TextCase {
    const char* text;  // decimal source as text
    std::int64_t cap;
    // Pads the fraction but does not shorten it: 12.5 with 3 gives 12.500, while 12.345 with 0
    // keeps its digits when there is room.
    int scale;
    // Goes into doubleToStringPrecision. With 0 the text is ".5" and "5"; with 15 it is "0.5" and
    // "5.0".
    int dtsp;
    const char* expected;
    std::vector<int> states;
};

class DecimalTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecimalTextTest, Layout)
{
    const TextCase& c = GetParam();
    SettingsContext ctx;
    ctx.settings.doubleToStringPrecision = c.dtsp;
    // Through an exact decimal so the text's own layout is what is tested.
    Out d = fromText(&ctx, c.text, KO_IT_DECIMAL, 1000, 500);
    ASSERT_EQ(d.rc, 0);
    Out o = run(&ctx, KO_IT_DECIMAL, d.bytes.data(), 1008, KO_IT_CHAR, c.cap, c.scale);
    EXPECT_EQ(o.states, c.states);
    if (o.rc == 0) {
        EXPECT_EQ(asText(o), c.expected);
    }
}

// Only fraction digits may be cut to fit: 12.345 becomes 12.34 in five bytes, and in three it
// becomes "12", without a dangling point. 12345 in four bytes fails with 34. The zero before the
// point depends on sign and size: -0.5 keeps it, while -0.05 is written -.05.
INSTANTIATE_TEST_SUITE_P(Table, DecimalTextTest,
                         ::testing::Values(TextCase{"0.5", 20, 0, 0, ".5", {}}, TextCase{"0.5", 20, 0, 15, "0.5", {}},
                                           TextCase{"-0.5", 20, 0, 0, "-0.5", {}},
                                           TextCase{"-0.05", 20, 0, 0, "-.05", {}},
                                           TextCase{"5", 20, 0, 15, "5.0", {}}, TextCase{"12.5", 20, 3, 0, "12.500", {}},
                                           TextCase{"12", 20, 2, 0, "12.00", {}}, TextCase{"1200", 20, 0, 0, "1200", {}},
                                           TextCase{"12.345", 5, 0, 0, "12.34", {-14}},
                                           TextCase{"12.345", 3, 0, 0, "12", {-14}},
                                           TextCase{"12345", 4, 0, 0, "", {34}}, TextCase{"0", 1, 0, 0, "0", {}}));

TEST(NumConvText, IntegerTextDoesNotFit)
{
    SettingsContext ctx;
    const int v = 12345;
    Out o = run(&ctx, KO_IT_INTEGER, &v, 4, KO_IT_CHAR, 3);
    EXPECT_EQ(o.states, std::vector<int>{34});
    // The same overflow in the opposite direction of transfer is reported as 32 instead of 34.
    o = run(&ctx, KO_IT_INTEGER, &v, 4, KO_IT_CHAR, 3, 0, KO_TRUNC_WARN, KO_NB_FROM_C_ODBC3);
    EXPECT_EQ(o.states, std::vector<int>{32});
    o = run(&ctx, KO_IT_INTEGER, &v, 4, KO_IT_CHAR, 5);
    EXPECT_EQ(asText(o), "12345");
    // UTF-16LE: ten bytes hold five characters.
    o = run(&ctx, KO_IT_INTEGER, &v, 4, KO_IT_CHAR, 10, 0, KO_TRUNC_WARN, 6, 1014);
    EXPECT_EQ(o.bytes, (std::vector<unsigned char>{'1', 0, '2', 0, '3', 0, '4', 0, '5', 0}));
    // One byte short of five two-byte characters. The capacity is counted in bytes, and an integer
    // is not shortened to four digits.
    o = run(&ctx, KO_IT_INTEGER, &v, 4, KO_IT_CHAR, 9, 0, KO_TRUNC_WARN, 6, 1014);
    EXPECT_EQ(o.states, std::vector<int>{34});
}

TEST(NumConvText, ApproximateValueGoesScientific)
{
    SettingsContext ctx;
    // Written out, this number needs 31 digits and cannot fit in eight bytes, so the exponent form
    // is used.
    Out o = fromText(&ctx, "1.5e30", KO_IT_CHAR, 8);
    EXPECT_EQ(asText(o), "1.5E30");
    // The exponent has to survive, so the mantissa gives way: "1.23E30" fills the seven bytes and
    // the dropped 456 is reported with -14.
    o = fromText(&ctx, "1.23456e30", KO_IT_CHAR, 7);
    EXPECT_EQ(asText(o), "1.23E30");
    EXPECT_EQ(o.states, std::vector<int>{-14});
}

// ---- dates and times as numbers ----

TEST(NumConvDates, DayNumbersAndSeconds)
{
    SettingsContext ctx;
    // The Julian day number of 1 January 2000. The way back below must return the same number.
    const int day = 2451545;
    Out o = run(&ctx, KO_IT_INTEGER, &day, 4, KO_IT_DATE, 0);
    SQL_DATE_STRUCT d = as<SQL_DATE_STRUCT>(o);
    EXPECT_EQ(d.year, 2000);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    o = run(&ctx, KO_IT_DATE, &d, 6, KO_IT_INTEGER, 0);
    EXPECT_EQ(as<int>(o), 2451545);
    // One second past the last one of a day, so it is refused and not wrapped round to midnight.
    const int secs = 86400;
    o = run(&ctx, KO_IT_INTEGER, &secs, 4, KO_IT_TIME, 0);
    EXPECT_EQ(o.states, std::vector<int>{34});
    const int last = 86399;
    o = run(&ctx, KO_IT_INTEGER, &last, 4, KO_IT_TIME, 0);
    SQL_TIME_STRUCT t = as<SQL_TIME_STRUCT>(o);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);
    o = run(&ctx, KO_IT_TIME, &t, 6, KO_IT_INTEGER, 0);
    EXPECT_EQ(as<int>(o), 86399);
    // Noon adds one half, so a whole number stands for midnight here, unlike astronomical Julian
    // dates, which begin at noon.
    SQL_TIMESTAMP_STRUCT ts{2000, 1, 1, 12, 0, 0, 0};
    o = run(&ctx, KO_IT_TIMESTAMP, &ts, 16, KO_IT_DOUBLE, 0);
    EXPECT_DOUBLE_EQ(as<double>(o), 2451545.5);
    // Three quarters of a day are 18 hours.
    const double back = 2451545.75;
    o = run(&ctx, KO_IT_DOUBLE, &back, 8, KO_IT_TIMESTAMP, 0);
    ts = as<SQL_TIMESTAMP_STRUCT>(o);
    EXPECT_EQ(ts.day, 1);
    EXPECT_EQ(ts.hour, 18);
    EXPECT_EQ(ts.minute, 0);
}

// ---- random round trips against the C library ----

TEST(NumConvRoundTrip, DoubleTextAgainstStrtod)
{
    SettingsContext ctx;
    std::mt19937_64 rng(20);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> ex(-30, 30);
    for (int i = 0; i < 2000; ++i) {
        // Spreads the magnitudes over about 60 powers of ten with both signs, so plain and
        // exponent forms can both occur.
        const double v = mant(rng) * std::pow(10.0, ex(rng));
        Out t = run(&ctx, KO_IT_DOUBLE, &v, 8, KO_IT_CHAR, 40);
        ASSERT_EQ(t.rc, 0);
        const std::string text = asText(t);
        char ref[40];
        // One digit before the point and 14 after it, so 15 significant digits.
        std::snprintf(ref, sizeof ref, "%.14e", v);
        // 15 significant digits agree with printf's correctly rounded ones.
        const double parsed = std::strtod(text.c_str(), nullptr);
        // The last digit may be rounded differently from printf, so the comparison allows a
        // relative difference of 1e-14.
        EXPECT_NEAR(parsed, std::strtod(ref, nullptr), std::fabs(v) * 1e-14) << text << " vs " << ref;
        Out back = run(&ctx, KO_IT_CHAR, text.data(), text.size(), KO_IT_DOUBLE, 0);
        ASSERT_EQ(back.rc, 0);
        // Exact equality is intended: both sides read the same text, so the text-to-double
        // conversion must agree with strtod to the last bit.
        EXPECT_EQ(as<double>(back), parsed) << text;
    }
}

TEST(NumConvRoundTrip, IntegersThroughTextAndDecimal)
{
    SettingsContext ctx;
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Uses all 64 bits, so both signs and very large magnitudes occur.
        const long long v = static_cast<long long>(rng());
        char ref[32];
        std::snprintf(ref, sizeof ref, "%lld", v);
        // 20 bytes are just enough for the longest value, -9223372036854775808.
        Out t = run(&ctx, KO_IT_BIGINT, &v, 8, KO_IT_CHAR, 20);
        EXPECT_EQ(asText(t), ref);
        Out d = run(&ctx, KO_IT_CHAR, ref, std::strlen(ref), KO_IT_DECIMAL, 20, 0);
        ASSERT_EQ(d.rc, 0);
        Out back = run(&ctx, KO_IT_DECIMAL, d.bytes.data(), 1008, KO_IT_BIGINT, 0);
        EXPECT_EQ(as<long long>(back), v);
        // At most six digits; with the two decimals added below that makes eight, within the
        // packed precision of 9.
        const int narrow = static_cast<int>(v % 1000000);
        Out p = run(&ctx, KO_IT_INTEGER, &narrow, 4, KO_IT_PACKED, 9, 2);
        ASSERT_EQ(p.rc, 0);
        // The scale has to be given again, because the packed bytes do not carry it; 42 is stored
        // with the digits 4200.
        Out pb = run(&ctx, KO_IT_PACKED, p.bytes.data(), p.bytes.size(), KO_IT_INTEGER, 0, 2);
        EXPECT_EQ(as<int>(pb), narrow);
    }
}

TEST(NumConvRoundTrip, DecimalTextAgainstPrintf)
{
    SettingsContext ctx;
    std::mt19937_64 rng(11);
    for (int i = 0; i < 2000; ++i) {
        // Whole units from -1000000000 to 999999999. Treating them as scaled integers keeps the
        // reference text exact, with no floating point involved.
        const long long units = static_cast<long long>(rng() % 2000000000ull) - 1000000000LL;
        const int scale = static_cast<int>(rng() % 6);
        long long p10 = 1;
        for (int k = 0; k < scale; ++k)
            p10 *= 10;
        char ref[48];
        const long long whole = units / p10;
        // The sign belongs in front of the whole part only. When that part is 0 it has no sign to
        // print, so the format below adds one: -5 units at scale 2 become "-0.05".
        const long long frac = std::llabs(units % p10);
        if (scale == 0)
            std::snprintf(ref, sizeof ref, "%lld", units);
        else
            std::snprintf(ref, sizeof ref, "%s%lld.%0*lld", (units < 0 && whole == 0) ? "-" : "", whole, scale, frac);
        Out d = run(&ctx, KO_IT_CHAR, ref, std::strlen(ref), KO_IT_DECIMAL, 18, scale);
        ASSERT_EQ(d.rc, 0) << ref;
        Out t = run(&ctx, KO_IT_DECIMAL, d.bytes.data(), 1008, KO_IT_CHAR, 30, scale);
        std::string expect = ref;
        // A value below one has no 0 before the point unless negative with exponent 0.
        if (expect.rfind("0.", 0) == 0)
            expect.erase(0, 1);
        // Matches the layout table: -0.05 loses its zero, but -0.5 does not begin with "-0.0" and
        // stays as it is.
        if (expect.rfind("-0.0", 0) == 0)
            expect.erase(1, 1);
        // Zero is the exception to the rules above: it keeps the 0 before the point and all its
        // decimals, as in "0.00" at scale 2.
        if (expect == "-0" || std::strtod(ref, nullptr) == 0) {
            expect = scale == 0 ? "0" : "0." + std::string(static_cast<size_t>(scale), '0');
        }
        EXPECT_EQ(asText(t), expect) << ref;
        // Compares the value apart from the layout, so a mistake in the rewriting above cannot
        // hide a wrong number.
        EXPECT_EQ(std::strtod(asText(t).c_str(), nullptr), std::strtod(ref, nullptr));
    }
}

} // namespace
