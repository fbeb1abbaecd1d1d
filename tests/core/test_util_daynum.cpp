// Day numbers of calendar dates.
#include <cstdint>

#include <gtest/gtest.h>

#include "core/daynum.h"
#include "test_case_name.h"

namespace {

// Checks the conversion between calendar dates and day numbers in both directions, under the
// Gregorian leap rule and under a plain four-year rule. A table of known dates goes through one
// pair of functions, then walk() steps through ranges of years a day at a time, so a gap or a
// repeat at a month or year end shows up. The walk takes its first number from the function it
// tests, so only the fixed values tie the numbering to its origin.
struct DateCase {
    std::int16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::int32_t number;
};

// Julian Day Numbers of the proleptic Gregorian calendar.
const DateCase kDates[] = {
    {1, 1, 1, 1721426},      {1, 12, 31, 1721790},    {4, 2, 29, 1722580},     {100, 3, 1, 1757644},
    {1582, 10, 15, 2299161}, {1858, 11, 17, 2400001}, {1900, 2, 28, 2415079},  {1900, 3, 1, 2415080},
    {1970, 1, 1, 2440588},   {2000, 2, 29, 2451604},  {2000, 3, 1, 2451605},   {2000, 12, 31, 2451910},
    {2024, 12, 31, 2460676}, {2100, 3, 1, 2488129},   {9999, 12, 31, 5373484}, {0, 12, 31, 1721425},
    {0, 2, 29, 1721119},     {-1, 1, 1, 1720695},     {-4713, 11, 24, 0},
};

class DayNumbers : public ::testing::TestWithParam<DateCase> {};

TEST_P(DayNumbers, BothDirections)
{
    const DateCase& c = GetParam();
    EXPECT_EQ(BaseDateToJulian(c.year, c.month, c.day), c.number);
    std::int16_t y = 0;
    std::uint16_t m = 0;
    std::uint16_t d = 0;
    BaseJulianToDate(c.number, &y, &m, &d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
}

INSTANTIATE_TEST_SUITE_P(Table, DayNumbers, ::testing::ValuesIn(kDates),
                         [](const auto& p) {
                             return kotest::uniqueName(kDates, p.index, [](const auto& c) {
                                 return kotest::caseName(c.year, c.month, c.day);
                             });
                         });

int daysInMonth(int year, int month, bool gregorian)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The remainder is only compared with zero, so year 0 and negative years such as -4 work too.
    // 1900 is a leap year only when gregorian is false.
    const bool leap = gregorian ? ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) : year % 4 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Walk day by day: every date gets the next number, and the number maps back.
void walk(bool gregorian, int fromYear, int toYear)
{
    auto toNumber = gregorian ? BaseDateToJulian : BaseDate4ToJulian;
    auto toDate = gregorian ? BaseJulianToDate : BaseJulianToDate4;
    std::int32_t expected = toNumber(static_cast<std::int16_t>(fromYear), 1, 1);
    // expected rises once per day and is never reset, so the first of a month must be one above
    // the last day of the month before.
    for (int y = fromYear; y <= toYear; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= daysInMonth(y, m, gregorian); ++d, ++expected) {
                const auto year = static_cast<std::int16_t>(y);
                // A failed ASSERT leaves walk() at the first wrong day, but the calling test goes
                // on to its next range.
                ASSERT_EQ(toNumber(year, static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d)), expected)
                    << y << "-" << m << "-" << d;
                std::int16_t by = 0;
                std::uint16_t bm = 0;
                std::uint16_t bd = 0;
                toDate(expected, &by, &bm, &bd);
                ASSERT_TRUE(by == y && bm == m && bd == d) << expected << " gave " << by << "-" << bm << "-" << bd
                                                           << " for " << y << "-" << m << "-" << d;
            }
}

TEST(DayNumbers, ConsecutiveDaysAcrossCenturies)
{
    walk(true, -401, 410);
    // Covers 1900 and 2100, which have no 29 February, and 2000, which has one.
    walk(true, 1895, 2105);
}

TEST(DayNumbers, FourYearRuleConsecutiveDays)
{
    walk(false, -9, 12);
    walk(false, 1896, 1905);
    // Under the four-year rule 1900 has a 29 February.
    EXPECT_EQ(BaseDate4ToJulian(1900, 3, 1) - BaseDate4ToJulian(1900, 2, 28), 2);
    EXPECT_EQ(BaseDate4ToJulian(1, 1, 1), 1721426);
}

TEST(DayNumbers, MonthOutsideTheYearGivesZero)
{
    // Zero is also the proper number of -4713-11-24 in the table above, so the result alone does
    // not prove a bad month.
    EXPECT_EQ(BaseDateToJulian(2000, 0, 1), 0);
    EXPECT_EQ(BaseDateToJulian(2000, 13, 1), 0);
    EXPECT_EQ(BaseDate4ToJulian(2000, 0, 1), 0);
}

TEST(DayNumbers, MonthTable)
{
    // Days before each month of a leap year.
    const int before[] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
    // NXVOR_MONLEN holds what must be added to 30 days per month: 1 for m = 1 (31), 0 for m = 2
    // (60) and 6 for m = 12 (366).
    for (int m = 0; m <= 12; ++m)
        EXPECT_EQ(m * 30 + NXVOR_MONLEN[m], before[m]) << m;
}

}  // namespace
