// Date, time, timestamp and interval text.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "conv_support.h"
#include "core/daynum.h"
#include "core/ramgbvar.h"
#include "odbc/convert/dttext.h"

namespace {

// Checks the text parsers and writers for dates, times, timestamps and intervals, using tables of
// cases and seeded random values. A typical test opens a DiagScope, makes one call, then compares
// the return code (0 or 1) with the list of states the scope collected; a call can return 0 and
// still leave a negative state. Interval values are built by helpers that zero the whole
// structure, because results are compared byte for byte. The random tests build their text or
// expected answer separately from the code under test, so both directions are checked. The pointer
// from u8 borrows the string's buffer, so that string must outlive the call.
const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// ---- dates ----

struct DateCase {
    const char* text;
    // Nonzero admits years before 1: "-001-02-29" parses with 1 and fails with 0. Year 0 fails
    // either way.
    int allowNegative;
    // Selects the state reported for a bad date. "2023-02-29" gives 37 with flags 0 and 41 with
    // flags 2.
    int flags;
    int state;  // 0 success
    // Compared on success only; the failing rows hold zeros here.
    int year, month, day;
};

class StrToDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(StrToDate, ParsesOrFails)
{
    const DateCase& c = GetParam();
    DiagScope diag;
    // Seeded with values that the failure branch can recognise: a rejected text must leave year at
    // 1.
    SQL_DATE_STRUCT d = {1, 2, 3};
    const std::string text(c.text);
    EXPECT_EQ(c.state ? 1 : 0, BaseStrToDate(u8(text), text.size(), &d, c.allowNegative, c.flags));
    if (c.state == 0) {
        EXPECT_EQ(c.year, d.year);
        EXPECT_EQ(c.month, d.month);
        EXPECT_EQ(c.day, d.day);
        EXPECT_TRUE(diag.states().empty());
    } else {
        // Comparing the whole list also proves that a failure leaves exactly one state, not one
        // for each bad field.
        EXPECT_EQ(std::vector<int>{c.state}, diag.states());
        EXPECT_EQ(1, d.year);
    }
}

// Fields sit at fixed offsets 0, 5 and 8 with widths 4, 2 and 2. The separators can be other
// characters ("2024x01y05"), and a field may hold a blank or a plus sign (" 999-+1- 5" is 999, 1,
// 5). Years before 1 are shifted by one for the leap rule: -1 counts as 0, -5 as -4 and -401 as
// -400, which are leap years, while -101 counts as -100, which is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrToDate,
    ::testing::Values(DateCase{"2024-02-29", 0, 0, 0, 2024, 2, 29}, DateCase{"2023-02-29", 0, 0, 37, 0, 0, 0},
                      DateCase{"2023-02-29", 0, 2, 41, 0, 0, 0}, DateCase{"2024-04-31", 0, 0, 37, 0, 0, 0},
                      DateCase{"2000-02-29", 0, 0, 0, 2000, 2, 29}, DateCase{"1900-02-29", 0, 0, 37, 0, 0, 0},
                      DateCase{"0001-01-01", 0, 0, 0, 1, 1, 1}, DateCase{"9999-12-31", 0, 0, 0, 9999, 12, 31},
                      DateCase{"0000-01-01", 0, 0, 37, 0, 0, 0}, DateCase{"0000-01-01", 1, 0, 37, 0, 0, 0},
                      DateCase{"2024-13-01", 0, 0, 37, 0, 0, 0}, DateCase{"2024-00-10", 0, 2, 41, 0, 0, 0},
                      DateCase{"2024-01-32", 0, 0, 37, 0, 0, 0}, DateCase{"2024x01y05", 0, 0, 0, 2024, 1, 5},
                      DateCase{" 999-+1- 5", 0, 0, 0, 999, 1, 5}, DateCase{"20a4-01-01", 0, 2, 41, 0, 0, 0},
                      DateCase{"2024-01-0", 0, 0, 37, 0, 0, 0}, DateCase{"-001-02-29", 1, 0, 0, -1, 2, 29},
                      DateCase{"-001-02-29", 0, 0, 37, 0, 0, 0}, DateCase{"-101-02-29", 1, 0, 37, 0, 0, 0},
                      DateCase{"-401-02-29", 1, 0, 0, -401, 2, 29}, DateCase{"-005-02-29", 1, 0, 0, -5, 2, 29}));

TEST(ValidateDate, AgainstTheDayNumbersOfTheCalendar)
{
    // A date is real when the day numbers give it back unchanged. Years
    // before 1 count without a year 0; the day numbers have one.
    std::mt19937 rng(7);
    // The seed is fixed, so a failing iteration comes back on the next run.
    for (int iter = 0; iter < 20000; ++iter) {
        // Gives -9999 to 9999, year 0 included. Month runs 0 to 13 and day 0 to 32, so values just
        // outside both ends of the valid ranges turn up too.
        const int year = static_cast<int>(rng() % 19999) - 9999;
        const int month = static_cast<int>(rng() % 14);
        const int day = static_cast<int>(rng() % 33);
        bool real = false;
        // Only clearly impossible values are screened out before the day number is computed. Days
        // past the end of a month go through on purpose: 30 February has no day number of its own,
        // so the way back yields another date and the comparison marks it unreal.
        if (year != 0 && month >= 1 && month <= 12 && day >= 1) {
            // Closes the gap at year 0: -1 becomes 0 and -9999 becomes -9998.
            const int y = year < 0 ? year + 1 : year;
            std::int16_t yy;
            std::uint16_t mm, dd;
            BaseJulianToDate(BaseDateToJulian(static_cast<std::int16_t>(y), static_cast<std::uint16_t>(month),
                                              static_cast<std::uint16_t>(day)),
                             &yy, &mm, &dd);
            real = yy == y && mm == month && dd == day;
        }
        DiagScope diag;
        ASSERT_EQ(real ? 0 : 1, BaseValidateDate(year, month, day, 1)) << year << "-" << month << "-" << day;
        // Without negative years the same date must also lie after year 0, so a real date in year
        // -4 passes the call above and fails here.
        ASSERT_EQ(real && year > 0 ? 0 : 1, BaseValidateDate(year, month, day, 0));
        if (!real) {
            // An unreal date fails both calls, so only the front state is compared. The validator
            // itself reports 36, while the text parser's table expects 37 or 41.
            ASSERT_EQ(36, diag.states().front());
        }
    }
}

TEST(StrToDate, NeverReadsPastTheLength)
{
    DiagScope diag;
    // Exactly nine bytes on the heap with no terminator. A parser that looked for the tenth
    // character would leave the allocation, which a memory checker can catch; without one, the
    // test still demands the return code 1.
    std::unique_ptr<unsigned char[]> text(new unsigned char[9]);
    std::memcpy(text.get(), "2024-01-0", 9);
    SQL_DATE_STRUCT d;
    EXPECT_EQ(1, BaseStrToDate(text.get(), 9, &d, 0, 0));
}

// ---- times ----

struct TimeCase {
    const char* text;
    // Decides which structure receives the result: 25 fills a KoTimeFraction, and 16, the other
    // value in the table, fills a SQL_TIME_STRUCT, which has no fraction.
    int kind;
    // Highest second accepted. "10:00:61" passes with 61, while "10:00:60" fails with 59.
    int maxSecond;
    int flags;
    // Turns on the report of lost fraction digits. With flags 2, twelve digits ending in 123 give
    // -14 when this is 1 and nothing when it is 0.
    int check;
    // Admits hour 24, but only as exactly 24:00:00; "24:00:01" and "24:00:00.5" still fail.
    int allow24;
    std::vector<int> states;
    int rc;
    int hour, minute, second;
    // Billionths of a second, so ".5" is 500000000 and ".000001" is 1000. It is not compared for
    // kind 16.
    unsigned fraction;
};

class StrToTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(StrToTime, ParsesOrFails)
{
    const TimeCase& c = GetParam();
    DiagScope diag;
    const std::string text(c.text);
    // No row expects 99 in a field, so a field that the parser forgot to write shows up as a
    // mismatch.
    KoTimeFraction tf = {99, 99, 99, 99};
    SQL_TIME_STRUCT t = {99, 99, 99};
    // The parser takes an untyped pointer and relies on kind for the layout. The two must agree,
    // or the fraction of kind 25 would be written past the end of the smaller structure.
    void* out = c.kind == 25 ? static_cast<void*>(&tf) : static_cast<void*>(&t);
    EXPECT_EQ(c.rc, BaseStrToTime(u8(text), text.size(), out, c.kind, c.maxSecond, c.flags, c.check, c.allow24));
    // Checked on success as well, because a cut fraction returns 0 together with -14.
    EXPECT_EQ(c.states, diag.states());
    if (c.rc == 0) {
        if (c.kind == 25) {
            EXPECT_EQ(c.hour, tf.hour);
            EXPECT_EQ(c.minute, tf.minute);
            EXPECT_EQ(c.second, tf.second);
            EXPECT_EQ(c.fraction, tf.fraction);
        } else {
            EXPECT_EQ(c.hour, t.hour);
            EXPECT_EQ(c.minute, t.minute);
            EXPECT_EQ(c.second, t.second);
        }
    }
}

// What may follow the seconds depends on kind: " AM" is accepted for 16 and refused for 25. A zone
// offset is accepted but not applied, so "10:00:00.25-05" stays at hour 10. Dropped digits count
// as a loss only when they are not zero: with flags 2 and check 1, kind 16 gives -14 for ".5" and
// nothing for ".000".
INSTANTIATE_TEST_SUITE_P(
    Cases, StrToTime,
    ::testing::Values(
        TimeCase{"10:20:30", 16, 59, 0, 0, 0, {}, 0, 10, 20, 30, 0},
        TimeCase{"10:20:30", 25, 59, 0, 0, 0, {}, 0, 10, 20, 30, 0},
        TimeCase{"24:00:00", 16, 59, 0, 0, 0, {37}, 1, 0, 0, 0, 0},
        TimeCase{"24:00:00", 16, 59, 2, 0, 0, {41}, 1, 0, 0, 0, 0},
        TimeCase{"24:00:00", 16, 59, 0, 0, 1, {}, 0, 24, 0, 0, 0},
        TimeCase{"24:00:00.5", 25, 59, 0, 0, 1, {37}, 1, 0, 0, 0, 0},
        TimeCase{"24:00:00.5", 25, 59, 2, 0, 1, {41}, 1, 0, 0, 0, 0},
        TimeCase{"24:00:01", 16, 59, 0, 0, 1, {37}, 1, 0, 0, 0, 0},
        TimeCase{"10:60:00", 16, 59, 0, 0, 0, {37}, 1, 0, 0, 0, 0},
        TimeCase{"10:00:60", 16, 59, 0, 0, 0, {37}, 1, 0, 0, 0, 0},
        TimeCase{"10:00:61", 16, 61, 0, 0, 0, {}, 0, 10, 0, 61, 0},
        TimeCase{"10:00:00.123456789123", 25, 59, 2, 1, 0, {-14}, 0, 10, 0, 0, 123456789},
        TimeCase{"10:00:00.123456789000", 25, 59, 2, 1, 0, {}, 0, 10, 0, 0, 123456789},
        TimeCase{"10:00:00.123456789123", 25, 59, 0, 1, 0, {}, 0, 10, 0, 0, 123456789},
        TimeCase{"10:00:00.123456789123", 25, 59, 9, 1, 0, {-14}, 0, 10, 0, 0, 123456789},
        TimeCase{"10:00:00.123456789123", 25, 59, 2, 0, 0, {}, 0, 10, 0, 0, 123456789},
        TimeCase{"10:00:00.5", 25, 59, 0, 0, 0, {}, 0, 10, 0, 0, 500000000},
        TimeCase{"10:00:00.000001", 25, 59, 0, 0, 0, {}, 0, 10, 0, 0, 1000},
        TimeCase{"10:00:00.5", 16, 59, 2, 1, 0, {-14}, 0, 10, 0, 0, 0},
        TimeCase{"10:00:00.000", 16, 59, 2, 1, 0, {}, 0, 10, 0, 0, 0},
        TimeCase{"10:00:00+01:00", 25, 59, 0, 0, 0, {}, 0, 10, 0, 0, 0},
        TimeCase{"10:00:00.25-05", 25, 59, 0, 0, 0, {}, 0, 10, 0, 0, 250000000},
        TimeCase{"10:00:00 AM", 16, 59, 0, 0, 0, {}, 0, 10, 0, 0, 0},
        TimeCase{"10:00:00 AM", 25, 59, 0, 0, 0, {37}, 1, 0, 0, 0, 0},
        TimeCase{"10:00:00.5x", 25, 59, 2, 0, 0, {41}, 1, 0, 0, 0, 0},
        TimeCase{"10:00:00.5x", 16, 59, 0, 0, 0, {}, 0, 10, 0, 0, 0},
        TimeCase{"10:0", 16, 59, 0, 0, 0, {37}, 1, 0, 0, 0, 0},
        TimeCase{"1a:00:00", 16, 59, 2, 0, 0, {41}, 1, 0, 0, 0, 0},
        TimeCase{" 9:+5: 7", 16, 59, 0, 0, 0, {}, 0, 9, 5, 7, 0}));

TEST(TimeShapes, TimeAndTimestampTests)
{
    // The two shape tests overlap without being opposites. "10:20:30+01" satisfies both, a bare
    // "2020-01-01" satisfies neither, and a date followed by a single hour digit is already enough
    // for inTimestamp.
    const struct {
        const char* text;
        bool time;
        bool inTimestamp;
    } cases[] = {
        {"10:20:30", true, false},          {"10:20:30.5", true, false},        {"10:20:30+01", true, true},
        {"10:20:30x", false, false},        {"10-20-30", false, false},         {"10:20:3", false, false},
        {"2020-01-01", false, false},       {"2020-01-01 1", false, true},      {"2020-01-01 10:20:30", false, true},
        {"2020-01-01 10:20:30.1", false, true}, {"2020-01-01 10-20-30", false, false},
        {"2020-01-01 10:20:30x", false, false}, {"2020-01-01 10:20", false, true},
    };
    for (const auto& c : cases) {
        const std::string t(c.text);
        EXPECT_EQ(c.time, isValidTime(u8(t), t.size())) << t;
        EXPECT_EQ(c.inTimestamp, isValidTimeInTimestamp(u8(t), t.size())) << t;
    }
}

// ---- timestamps ----

struct StampCase {
    const char* text;
    int flags;
    int check;
    std::vector<int> states;
    int rc;
    // Left empty in the failing rows, where it is not compared.
    SQL_TIMESTAMP_STRUCT expect;
};

class StrToTimestamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(StrToTimestamp, ParsesOrFails)
{
    const StampCase& c = GetParam();
    DiagScope diag;
    const std::string text(c.text);
    SQL_TIMESTAMP_STRUCT ts;
    // The structure starts as zeros, the same value the table expects for parts that the text
    // leaves out, such as the time in "2020-01-01".
    std::memset(&ts, 0, sizeof ts);
    // Only flags and check vary between rows; the second limit of 59 and the two zeros are the
    // same for the whole table.
    EXPECT_EQ(c.rc, BaseStrToTimestamp(u8(text), text.size(), &ts, 59, 0, c.flags, c.check, 0));
    EXPECT_EQ(c.states, diag.states());
    if (c.rc == 0) {
        // A byte comparison works here because the six 16-bit fields fill twelve bytes and the
        // 32-bit fraction follows them without a gap.
        EXPECT_EQ(0, std::memcmp(&c.expect, &ts, sizeof ts));
    }
}

// The time may stop early: "10:3" reads the lone digit as the tens, giving minute 30, yet a date
// cut to "2020-01" fails. For a tenth fraction digit with check on, flags 0x2 stores 123456789 and
// warns with -14, while 0xA refuses the text with 37.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrToTimestamp,
    ::testing::Values(StampCase{"2020-01-01", 0, 0, {}, 0, {2020, 1, 1, 0, 0, 0, 0}},
                      StampCase{"2020-01-01 23", 0, 0, {}, 0, {2020, 1, 1, 23, 0, 0, 0}},
                      StampCase{"2020-01-01 10:3", 0, 0, {}, 0, {2020, 1, 1, 10, 30, 0, 0}},
                      StampCase{"2020-01-01 10:30:15.25", 0, 0, {}, 0, {2020, 1, 1, 10, 30, 15, 250000000}},
                      StampCase{"2020-01-01T10:30:15", 0, 0, {}, 0, {2020, 1, 1, 10, 30, 15, 0}},
                      StampCase{"2020-01-01 10:30:15.123456789", 0, 0, {}, 0, {2020, 1, 1, 10, 30, 15, 123456789}},
                      StampCase{"2020-01-01 10:30:15.1234567891", 0xA, 1, {37}, 1, {}},
                      StampCase{"2020-01-01 10:30:15.1234567891", 0x2, 1, {-14}, 0,
                                {2020, 1, 1, 10, 30, 15, 123456789}},
                      StampCase{"2020-01", 0, 0, {37}, 1, {}}, StampCase{"2020-01", 2, 0, {41}, 1, {}},
                      StampCase{"2020-02-30 10:00:00", 2, 0, {41}, 1, {}},
                      StampCase{"2020-01-01 25:00:00", 0, 0, {37}, 1, {}}));

TEST(ConvertHH24, HourOfTwentyFour)
{
    // The second argument names the structure behind the pointer, as in the parser: 16 for a plain
    // time, 25 for one with a fraction. Neither holds a date, so hour 24 just becomes 0.
    SQL_TIME_STRUCT t = {24, 0, 0};
    BaseConvertHH24(&t, 16);
    EXPECT_EQ(0, t.hour);
    KoTimeFraction tf = {24, 0, 0, 0};
    BaseConvertHH24(&tf, 25);
    EXPECT_EQ(0, tf.hour);
    // A timestamp can carry the extra day. 2024 is a leap year, so 28 February at hour 24 becomes
    // the 29th and not 1 March.
    SQL_TIMESTAMP_STRUCT ts = {2024, 2, 28, 24, 0, 0, 0};
    BaseConvertHH24(&ts, 17);
    EXPECT_EQ(2024, ts.year);
    EXPECT_EQ(2, ts.month);
    EXPECT_EQ(29, ts.day);
    // The carry runs through day, month and year in a single call.
    SQL_TIMESTAMP_STRUCT end = {1999, 12, 31, 24, 0, 0, 0};
    BaseConvertHH24(&end, 17);
    EXPECT_EQ(2000, end.year);
    EXPECT_EQ(1, end.month);
    EXPECT_EQ(1, end.day);
    // Hour 23 must not trigger the carry, so the day stays at 31.
    SQL_TIMESTAMP_STRUCT keep = {1999, 12, 31, 23, 0, 0, 0};
    BaseConvertHH24(&keep, 17);
    EXPECT_EQ(31, keep.day);
}

TEST(Timestamps, RandomRoundTrip)
{
    std::mt19937 rng(11);
    for (int iter = 0; iter < 5000; ++iter) {
        SQL_TIMESTAMP_STRUCT in;
        in.year = static_cast<SQLSMALLINT>(1 + rng() % 9999);
        in.month = static_cast<SQLUSMALLINT>(1 + rng() % 12);
        // Stops at 28 so that the day exists in each month, and no calendar logic is needed to
        // build valid input.
        in.day = static_cast<SQLUSMALLINT>(1 + rng() % 28);
        in.hour = static_cast<SQLUSMALLINT>(rng() % 24);
        in.minute = static_cast<SQLUSMALLINT>(rng() % 60);
        in.second = static_cast<SQLUSMALLINT>(rng() % 60);
        // Number of fraction digits to print, 0 to 9.
        const int digits = static_cast<int>(rng() % 10);
        unsigned scale = 1;
        // Leaves scale at 10 to the power 9 - digits, so three digits give 1000000.
        for (int i = digits; i < 9; ++i)
            scale *= 10;
        // Dividing and multiplying back clears the digits that the text will not show. With three
        // digits 123456789 becomes 123000000, and the parsed value can then match exactly.
        in.fraction = digits == 0 ? 0 : static_cast<SQLUINTEGER>(rng() % 1000000000u) / scale * scale;
        char text[64];
        // The parser reads fixed positions, so year must fill four characters and the other fields
        // two; year 7 is written as 0007.
        int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", in.year, unsigned{in.month}, unsigned{in.day},
                              unsigned{in.hour}, unsigned{in.minute}, unsigned{in.second});
        // With no digits the point is left out as well. Otherwise the zero padding keeps small
        // fractions in place: 5000000 with three digits prints ".005".
        if (digits != 0)
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%0*u", digits, static_cast<unsigned>(in.fraction / scale));
        DiagScope diag;
        // Left uninitialised, so the comparison below holds reliably only if the parser writes
        // each field, the zero ones included.
        SQL_TIMESTAMP_STRUCT out;
        // Flags 2 with check 1 is the combination that reports lost digits, so the empty state
        // list below also shows that no digit was dropped.
        ASSERT_EQ(0, BaseStrToTimestamp(reinterpret_cast<unsigned char*>(text), static_cast<std::uint64_t>(n), &out, 59,
                                        0, 2, 1, 0))
            << text;
        ASSERT_EQ(0, std::memcmp(&in, &out, sizeof in)) << text;
        ASSERT_TRUE(diag.states().empty());
    }
}

// ---- intervals ----

TEST(IntervalFields, ClassesAndFields)
{
    // One row per kind from 0 to 13: the class, then a mask of the fields in use. Class 1 covers
    // year 0x20 and month 0x10; class 2 covers day 8, hour 4, minute 2 and second 1. Combined
    // kinds are the sum of their span: kind 10, day to second, is 8+4+2+1 = 15, and kind 13,
    // minute to second, is 3.
    const int expect[14][2] = {{-1, -1}, {1, 0x20}, {1, 0x10}, {2, 8},  {2, 4},  {2, 2},  {2, 1},
                               {1, 0x30}, {2, 12},  {2, 14},   {2, 15}, {2, 6},  {2, 7},  {2, 3}};
    // Runs one past the last kind: 14, like 0, must leave both outputs at the -1 they start with.
    for (int kind = 0; kind <= 14; ++kind) {
        int cls = -1, fields = -1;
        getMeaningfulIntervalFields(kind, &cls, &fields);
        EXPECT_EQ(kind <= 13 ? expect[kind][0] : -1, cls) << kind;
        EXPECT_EQ(kind <= 13 ? expect[kind][1] : -1, fields) << kind;
    }
}

// Builds a day-time value for comparison with memcmp. Zeroing first matters because the structure
// can have padding between the sign and the union, and stray bytes there would fail a comparison
// of equal values. Pass 0 for the fields that the kind does not use.
SQL_INTERVAL_STRUCT dayTime(int kind, bool neg, unsigned d, unsigned h, unsigned m, unsigned s, unsigned f)
{
    SQL_INTERVAL_STRUCT v;
    std::memset(&v, 0, sizeof v);
    v.interval_type = static_cast<SQLINTERVAL>(kind);
    v.interval_sign = neg ? SQL_TRUE : SQL_FALSE;
    v.intval.day_second.day = d;
    v.intval.day_second.hour = h;
    v.intval.day_second.minute = m;
    v.intval.day_second.second = s;
    v.intval.day_second.fraction = f;
    return v;
}

// The year-month counterpart of dayTime. This member covers only the first part of the union, so
// the zeroing also fixes the bytes that belong to the longer day_second member.
SQL_INTERVAL_STRUCT yearMonth(int kind, bool neg, unsigned y, unsigned m)
{
    SQL_INTERVAL_STRUCT v;
    std::memset(&v, 0, sizeof v);
    v.interval_type = static_cast<SQLINTERVAL>(kind);
    v.interval_sign = neg ? SQL_TRUE : SQL_FALSE;
    v.intval.year_month.year = y;
    v.intval.year_month.month = m;
    return v;
}

struct ParseCase {
    int kind;
    const char* text;
    // The single state expected on failure; 0 means success, and only then is expect compared.
    int state;
    SQL_INTERVAL_STRUCT expect;
};

class StringToInterval : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StringToInterval, ParsesOrFails)
{
    const ParseCase& c = GetParam();
    DiagScope diag;
    SQL_INTERVAL_STRUCT v;
    // A nonzero fill makes the byte comparison strict: the parser has to clear unused fields and
    // padding itself, not just set the fields it read.
    std::memset(&v, 0x55, sizeof v);
    const std::string text(c.text);
    EXPECT_EQ(c.state ? 1 : 0, BaseConvertStringToInterval(c.kind, u8(text), text.size(), &v));
    if (c.state == 0) {
        EXPECT_EQ(0, std::memcmp(&c.expect, &v, sizeof v));
        EXPECT_TRUE(diag.states().empty());
    } else {
        EXPECT_EQ(std::vector<int>{c.state}, diag.states());
    }
}

// The leading field is bounded by its 32 bits, not by the clock: '100' hours and '90.' seconds are
// fine, and 4294967296 fails with 41. Later fields are bounded, so '1 24' as day to hour gives 40.
// Wrong separators, missing quotes and a tenth fraction digit give 41. The word INTERVAL and the
// qualifier can be left out, but the quotes are needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToInterval,
    ::testing::Values(
        ParseCase{10, "INTERVAL '-1 02:03:04.5' DAY TO SECOND", 0, dayTime(10, true, 1, 2, 3, 4, 500000000)},
        ParseCase{8, "INTERVAL '1 24' DAY TO HOUR", 40, {}},
        ParseCase{8, "INTERVAL '1 23' DAY TO HOUR", 0, dayTime(8, false, 1, 23, 0, 0, 0)},
        ParseCase{8, "INTERVAL '1:23' DAY TO HOUR", 41, {}},
        ParseCase{3, "INTERVAL 5 DAY", 41, {}},
        ParseCase{3, "'+42'", 0, dayTime(3, false, 42, 0, 0, 0, 0)},
        ParseCase{3, "' 42 '", 0, dayTime(3, false, 42, 0, 0, 0, 0)},
        ParseCase{3, "'42", 41, {}},
        ParseCase{3, "'4294967295'", 0, dayTime(3, false, 4294967295u, 0, 0, 0, 0)},
        ParseCase{3, "'4294967296'", 41, {}},
        ParseCase{4, "'100'", 0, dayTime(4, false, 0, 100, 0, 0, 0)},
        ParseCase{5, "'-7'", 0, dayTime(5, true, 0, 0, 7, 0, 0)},
        ParseCase{6, "'.25'", 0, dayTime(6, false, 0, 0, 0, 0, 250000000)},
        ParseCase{6, "'90.123456789'", 0, dayTime(6, false, 0, 0, 0, 90, 123456789)},
        ParseCase{6, "'90.1234567891'", 41, {}},
        ParseCase{6, "'90.'", 0, dayTime(6, false, 0, 0, 0, 90, 0)},
        ParseCase{9, "'2 3:4'", 0, dayTime(9, false, 2, 3, 4, 0, 0)},
        ParseCase{9, "'2 3:60'", 40, {}},
        ParseCase{11, "'30:59'", 0, dayTime(11, false, 0, 30, 59, 0, 0)},
        ParseCase{12, "'30:5:59.1'", 0, dayTime(12, false, 0, 30, 5, 59, 100000000)},
        ParseCase{12, "'30:5:60'", 40, {}},
        ParseCase{12, "'30:5'", 41, {}},
        ParseCase{13, "'-100:59'", 0, dayTime(13, true, 0, 0, 100, 59, 0)},
        ParseCase{1, "'2024'", 0, yearMonth(1, false, 2024, 0)},
        ParseCase{2, "'13'", 0, yearMonth(2, false, 0, 13)},
        ParseCase{7, "'-5-11'", 0, yearMonth(7, true, 5, 11)},
        ParseCase{7, "'5-12'", 40, {}},
        ParseCase{7, "'5 11'", 41, {}},
        ParseCase{7, "'5-'", 41, {}},
        ParseCase{0, "'5'", 60, {}}));

struct WriteCase {
    int kind;
    SQL_INTERVAL_STRUCT value;
    // For kinds with trailing fields this counts the whole width, and the writer derives the
    // leading precision by subtraction. Kind 10 with 20 and scale 3 yields DAY(7), because the
    // hour, minute, second and fraction part takes 13.
    std::int64_t precision;
    // Number of fraction digits written; a negative value is refused with 40.
    std::int64_t scale;
    const char* text;  // null: error 40
};

class IntervalToString : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IntervalToString, Writes)
{
    const WriteCase& c = GetParam();
    DiagScope diag;
    unsigned char text[128];
    std::uint64_t len = 0;
    const int rc = BaseConvertIntervalToString(c.kind, &c.value, text, sizeof text, &len, c.precision, c.scale);
    // Refused values leave no text worth reading, so the test ends after checking the code and the
    // state.
    if (c.text == nullptr) {
        EXPECT_EQ(1, rc);
        EXPECT_EQ(std::vector<int>{40}, diag.states());
        return;
    }
    ASSERT_EQ(0, rc);
    // Reads the buffer up to its terminator, so this also proves that the writer adds one; len
    // must not count it.
    EXPECT_EQ(std::string(c.text), std::string(reinterpret_cast<char*>(text)));
    EXPECT_EQ(std::strlen(c.text), len);
}

// Trailing fields are written without zero padding ('1 2:3:4.500'), and seconds keep their point
// even at scale 0 ('5:9.'). The writer refuses to lose or repair anything: .5 second at scale 0, a
// five-digit year in precision 4, 12 months, 24 hours, 60 minutes and a fraction of 1000000000
// each give 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalToString,
    ::testing::Values(
        WriteCase{10, dayTime(10, false, 1, 2, 3, 4, 500000000), 20, 3, "INTERVAL '1 2:3:4.500' DAY(7) TO SECOND(3)"},
        WriteCase{10, dayTime(10, true, 1, 2, 3, 4, 0), 20, 0, "INTERVAL '-1 2:3:4.' DAY(11) TO SECOND(0)"},
        WriteCase{10, dayTime(10, false, 1, 2, 3, 4, 500000000), 20, 0, nullptr},
        WriteCase{1, yearMonth(1, false, 2024, 0), 4, 0, "INTERVAL '2024' YEAR(4)"},
        WriteCase{1, yearMonth(1, false, 20245, 0), 4, 0, nullptr},
        WriteCase{2, yearMonth(2, true, 0, 30), 2, 0, "INTERVAL '-30' MONTH(2)"},
        WriteCase{3, dayTime(3, false, 9, 0, 0, 0, 0), 2, 0, "INTERVAL '9' DAY(2)"},
        WriteCase{4, dayTime(4, false, 0, 100, 0, 0, 0), 3, 0, "INTERVAL '100' HOUR(3)"},
        WriteCase{5, dayTime(5, false, 0, 0, 61, 0, 0), 2, 0, "INTERVAL '61' MINUTE(2)"},
        WriteCase{6, dayTime(6, false, 0, 0, 0, 75, 120000000), 5, 2, "INTERVAL '75.12' SECOND(5,2)"},
        WriteCase{7, yearMonth(7, false, 3, 11), 6, 0, "INTERVAL '3-11' YEAR(3) TO MONTH"},
        WriteCase{7, yearMonth(7, false, 3, 12), 6, 0, nullptr},
        WriteCase{8, dayTime(8, false, 3, 23, 0, 0, 0), 5, 0, "INTERVAL '3 23' DAY(2) TO HOUR"},
        WriteCase{8, dayTime(8, false, 3, 24, 0, 0, 0), 5, 0, nullptr},
        WriteCase{9, dayTime(9, false, 3, 1, 5, 0, 0), 8, 0, "INTERVAL '3 1:5' DAY(2) TO MINUTE"},
        WriteCase{11, dayTime(11, false, 0, 7, 59, 0, 0), 5, 0, "INTERVAL '7:59' HOUR(2) TO MINUTE"},
        WriteCase{11, dayTime(11, false, 0, 7, 60, 0, 0), 5, 0, nullptr},
        WriteCase{12, dayTime(12, false, 0, 7, 5, 9, 123000000), 12, 3, "INTERVAL '7:5:9.123' HOUR(2) TO SECOND(3)"},
        WriteCase{13, dayTime(13, false, 0, 0, 5, 9, 0), 5, 0, "INTERVAL '5:9.' MINUTE(2) TO SECOND(0)"},
        WriteCase{13, dayTime(13, false, 0, 0, 5, 9, 1000000000), 9, 3, nullptr},
        WriteCase{6, dayTime(6, false, 0, 0, 0, 5, 0), 5, -1, nullptr}));

TEST(IntervalToString, CutTextWarnsWithFullLength)
{
    DiagScope diag;
    const SQL_INTERVAL_STRUCT v = yearMonth(1, false, 12, 0);
    // Two bytes more than the capacity of 6 passed below, filled with a marker, so a write past
    // the stated capacity becomes visible.
    unsigned char text[8];
    std::memset(text, 0xEE, sizeof text);
    std::uint64_t len = 0;
    EXPECT_EQ(0, BaseConvertIntervalToString(1, &v, text, 6, &len, 2, 0));
    // The length reported is that of the full text, 21, although only five characters and a
    // terminator fit. A caller can size a second attempt from it.
    EXPECT_EQ(std::strlen("INTERVAL '12' YEAR(2)"), len);
    EXPECT_EQ(std::string("INTER"), std::string(reinterpret_cast<char*>(text)));
    EXPECT_EQ(0xEE, text[6]);
    EXPECT_EQ(std::vector<int>{-4}, diag.states());
}

// Random values of every kind: text built here with snprintf, written by the
// writer, read back by the reader.
TEST(Intervals, RandomRoundTripEveryKind)
{
    std::mt19937 rng(99);
    // Formats indexed by kind, so slot 0 is only a filler. They take either the leading precision
    // alone or the precision followed by the scale.
    const char* qualifier[14] = {"", "YEAR(%d)", "MONTH(%d)", "DAY(%d)", "HOUR(%d)", "MINUTE(%d)", "SECOND(%d,%d)",
                                 "YEAR(%d) TO MONTH", "DAY(%d) TO HOUR", "DAY(%d) TO MINUTE", "DAY(%d) TO SECOND(%d)",
                                 "HOUR(%d) TO MINUTE", "HOUR(%d) TO SECOND(%d)", "MINUTE(%d) TO SECOND(%d)"};
    for (int iter = 0; iter < 4000; ++iter) {
        // Cycles through 1 to 13, so 4000 iterations give each kind over 300 values.
        const int kind = 1 + iter % 13;
        const bool neg = rng() % 2 != 0;
        // At most 999999, which fits the leading precision of 6 used below. A larger range would
        // make the writer refuse the value.
        const unsigned lead = static_cast<unsigned>(rng() % 1000000);
        const int scale = static_cast<int>(rng() % 10);
        unsigned pow = 1;
        for (int i = scale; i < 9; ++i)
            pow *= 10;
        // Keeps only the digits that the scale can show, since the writer refuses to drop any.
        // Scale 3 makes pow 1000000 and turns 123456789 into 123000000; scale 0 leaves 0.
        const unsigned fraction = static_cast<unsigned>(rng() % 1000000000u) / pow * pow;
        const unsigned h = static_cast<unsigned>(rng() % 24), m = static_cast<unsigned>(rng() % 60),
                       s = static_cast<unsigned>(rng() % 60), mo = static_cast<unsigned>(rng() % 12);
        SQL_INTERVAL_STRUCT v;
        char body[80];
        // Each case fills the value and its text from the same numbers. The leading field takes
        // the wide range, and the trailing ones stay within a day, an hour, a minute or a year.
        // The body ends before the fraction, which is added afterwards for the kinds that have
        // seconds.
        switch (kind) {
        case 1: v = yearMonth(1, neg, lead, 0); std::snprintf(body, sizeof body, "%u", lead); break;
        case 2: v = yearMonth(2, neg, 0, lead); std::snprintf(body, sizeof body, "%u", lead); break;
        case 7: v = yearMonth(7, neg, lead, mo); std::snprintf(body, sizeof body, "%u-%u", lead, mo); break;
        case 3: v = dayTime(3, neg, lead, 0, 0, 0, 0); std::snprintf(body, sizeof body, "%u", lead); break;
        case 4: v = dayTime(4, neg, 0, lead, 0, 0, 0); std::snprintf(body, sizeof body, "%u", lead); break;
        case 5: v = dayTime(5, neg, 0, 0, lead, 0, 0); std::snprintf(body, sizeof body, "%u", lead); break;
        case 6: v = dayTime(6, neg, 0, 0, 0, lead, fraction); std::snprintf(body, sizeof body, "%u", lead); break;
        case 8: v = dayTime(8, neg, lead, h, 0, 0, 0); std::snprintf(body, sizeof body, "%u %u", lead, h); break;
        case 9: v = dayTime(9, neg, lead, h, m, 0, 0); std::snprintf(body, sizeof body, "%u %u:%u", lead, h, m); break;
        case 10: v = dayTime(10, neg, lead, h, m, s, fraction); std::snprintf(body, sizeof body, "%u %u:%u:%u", lead, h, m, s); break;
        case 11: v = dayTime(11, neg, 0, lead, m, 0, 0); std::snprintf(body, sizeof body, "%u:%u", lead, m); break;
        case 12: v = dayTime(12, neg, 0, lead, m, s, fraction); std::snprintf(body, sizeof body, "%u:%u:%u", lead, m, s); break;
        default: v = dayTime(13, neg, 0, 0, lead, s, fraction); std::snprintf(body, sizeof body, "%u:%u", lead, s); break;
        }
        const bool seconds = kind == 6 || kind == 10 || kind == 12 || kind == 13;
        std::string expect = std::string("INTERVAL '") + (neg ? "-" : "") + body;
        if (seconds) {
            char frac[16];
            // Nine padded digits are cut to the scale: 5000000 becomes "005000000" and scale 3
            // keeps "005". With scale 0 only the point remains, as the writer produces it.
            std::snprintf(frac, sizeof frac, "%09u", fraction);
            expect += "." + std::string(frac, static_cast<size_t>(scale));
        }
        // Precision: the leading digits plus what the trailing fields take.
        const int w[14] = {0, 0, 0, 0, 0, 0, 0, 3, 3, 6, scale ? scale + 10 : 9, 3, scale ? scale + 7 : 6,
                           scale ? scale + 4 : 3};
        const int leadPrecision = 6;
        char qual[64];
        // Both numbers are passed each time; printf ignores the scale when the format has just one
        // placeholder.
        std::snprintf(qual, sizeof qual, qualifier[kind], leadPrecision, scale);
        expect += "' " + std::string(qual);
        DiagScope diag;
        unsigned char text[128];
        std::uint64_t len = 0;
        // Adding w undoes the writer's subtraction. Kind 10 at scale 3 passes 6 + 13 = 19 and must
        // come back as DAY(6).
        ASSERT_EQ(0, BaseConvertIntervalToString(kind, &v, text, sizeof text, &len, leadPrecision + w[kind], scale))
            << expect;
        // The string is built from len and not up to the terminator, so a wrong length fails here.
        ASSERT_EQ(expect, std::string(reinterpret_cast<char*>(text), len));
        // Not cleared beforehand: the reader has to set the whole structure for the byte
        // comparison to hold.
        SQL_INTERVAL_STRUCT back;
        ASSERT_EQ(0, BaseConvertStringToInterval(kind, text, len, &back)) << expect;
        ASSERT_EQ(0, std::memcmp(&v, &back, sizeof v)) << expect;
        ASSERT_TRUE(diag.states().empty());
    }
}

// ---- conversion between interval kinds ----

struct ConvertCase {
    int fromKind;
    SQL_INTERVAL_STRUCT from;
    int toKind;
    int rc;
    // Can be empty when rc is 1: year-month to day fails without leaving a state.
    std::vector<int> states;
    SQL_INTERVAL_STRUCT expect;
};

class ConvertInterval : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertInterval, Converts)
{
    const ConvertCase& c = GetParam();
    DiagScope diag;
    SQL_INTERVAL_STRUCT to;
    // As in the parsing test, the fill exposes any byte of the target that the conversion leaves
    // untouched.
    std::memset(&to, 0x55, sizeof to);
    EXPECT_EQ(c.rc, BaseConvertInterval(c.fromKind, &c.from, c.toKind, &to));
    EXPECT_EQ(c.states, diag.states());
    if (c.rc == 0) {
        EXPECT_EQ(0, std::memcmp(&c.expect, &to, sizeof to));
    }
}

// The value is totalled in the source and split again for the target: 1 day 2:03:04 is 86400 +
// 7200 + 180 + 4 = 93784 seconds, and back. A remainder that the target cannot hold is cut with
// -14, as when 29 months become 2 years. 4294967295 days in hours would exceed 32 bits and fail
// with 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertInterval,
    ::testing::Values(
        ConvertCase{10, dayTime(10, false, 1, 0, 0, 30, 5), 9, 0, {-14}, dayTime(9, false, 1, 0, 0, 0, 0)},
        ConvertCase{10, dayTime(10, true, 1, 2, 3, 4, 5), 6, 0, {}, dayTime(6, true, 0, 0, 0, 93784, 5)},
        ConvertCase{6, dayTime(6, false, 0, 0, 0, 93784, 7), 10, 0, {}, dayTime(10, false, 1, 2, 3, 4, 7)},
        ConvertCase{4, dayTime(4, false, 0, 49, 0, 0, 0), 8, 0, {}, dayTime(8, false, 2, 1, 0, 0, 0)},
        ConvertCase{13, dayTime(13, false, 0, 0, 61, 1, 9), 11, 0, {-14}, dayTime(11, false, 0, 1, 1, 0, 0)},
        ConvertCase{7, yearMonth(7, false, 2, 5), 2, 0, {}, yearMonth(2, false, 0, 29)},
        ConvertCase{2, yearMonth(2, true, 0, 29), 7, 0, {}, yearMonth(7, true, 2, 5)},
        ConvertCase{2, yearMonth(2, false, 0, 29), 1, 0, {-14}, yearMonth(1, false, 2, 0)},
        ConvertCase{7, yearMonth(7, false, 2, 5), 3, 1, {}, {}},
        ConvertCase{3, dayTime(3, false, 4294967295u, 0, 0, 0, 0), 4, 1, {40}, {}}));

TEST(AdjustedUtcTime, ShapeOfTheText)
{
    DiagScope diag;
    // The result depends on the clock, so only its shape can be tested.
    unsigned char* text = GetAdjustedUTCTime(3600);
    ASSERT_NE(nullptr, text);
    // Copied first, because the caller owns the returned buffer and has to release it with
    // ramFreeC.
    const std::string s(reinterpret_cast<char*>(text));
    ramFreeC(text);
    // Fatal on mismatch, since the fixed positions read below need the full 20 characters, as in
    // 2020-01-01T10:30:15Z.
    ASSERT_EQ(20u, s.size());
    EXPECT_EQ('-', s[4]);
    EXPECT_EQ('T', s[10]);
    EXPECT_EQ('Z', s[19]);
    SQL_TIMESTAMP_STRUCT ts;
    // Drops the final Z, then swaps the T for a blank, leaving a plain timestamp of 19 characters.
    // Parsing it proves that the digits form a real date and time, not just the right layout.
    std::string asStamp = s.substr(0, 19);
    asStamp[10] = ' ';
    EXPECT_EQ(0, BaseStrToTimestamp(u8(asStamp), asStamp.size(), &ts, 59, 0, 0, 0, 0));
}

} // namespace
