// Date and time conversion between internal types: text parsing by target,
// kinds to one another, text forms and the clock of time-to-timestamp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conv_support.h"
#include "odbc/convert/dtconv.h"
#include "odbc/convert/dttext.h"

namespace {

// Drives BaseConvertDateTime between text, date, time and timestamp values and checks the posted
// states, the reported length and the resulting bytes. Tests go through run, which lays out a
// guarded buffer, performs one conversion and returns everything as an Out; as, str and tsText
// then turn the bytes into comparable values. Behaviour switches are set in the context's public
// settings before a run. Tests that turn a time into a timestamp also need a ClockScope alive
// during the call, since the missing date comes from the clock.
class SettingsContext : public TestContext {
public:
    const KoConvertSettings& getConvertSettings() const override { return settings; }
    KoConvertSettings settings;
};

// A fixed date for the converter's clock, so results that borrow today's date can be written as
// literals in the tables.
void fixedToday(SQL_DATE_STRUCT* today) { *today = SQL_DATE_STRUCT{2031, 7, 14}; }

// Installs the fixed clock for the lifetime of the object. The destructor removes it even when an
// assertion leaves the test early, so the date does not leak into later tests.
class ClockScope {
public:
    ClockScope() { setKoConvertClock(fixedToday); }
    ~ClockScope() { setKoConvertClock(nullptr); }
};

struct Out {
    int rc = 0;
    std::vector<int> states;
    std::vector<unsigned char> bytes;
    // -99 marks a length the conversion did not write; being negative, it also keeps run from
    // copying bytes.
    std::int64_t length = -99;
};

// Performs one conversion and gathers its outcome. Each call has its own DiagScope, so the states
// belong to this conversion alone even when a test reuses its context.
Out run(KoConvertContext* ctx, int srcType, const void* src, std::uint64_t srcLen, int tgtType, std::int64_t cap = 0,
        int scale = 0, int mode = KO_TRUNC_WARN, int beh = KO_NB_TO_C_ODBC3, std::int64_t tgtCp = 4,
        std::int64_t srcCp = 4)
{
    DiagScope diag;
    // Only text targets are sized by cap. The others get 16 bytes, the size of a timestamp, the
    // largest structure used here.
    const std::size_t room = tgtType == KO_IT_CHAR ? static_cast<std::size_t>(cap) : 16;
    // Sixteen bytes of 0xEE follow the usable room and are checked after the call to catch writes
    // past it.
    std::vector<unsigned char> buf(room + 16, 0xEE);
    Out o;
    KoValueRef s{srcType, srcCp, src, srcLen};
    KoValueOut t{tgtType, tgtCp, buf.data(), &o.length, cap, scale};
    o.rc = BaseConvertDateTime(ctx, s, t, mode, beh);
    o.states = diag.states();
    for (std::size_t i = room; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xEE) << "guard byte " << i - room;
    // Bytes are taken only after success. The smaller of length and room is used, so a reported
    // length larger than the buffer cannot cause a read beyond it.
    if (o.rc == 0 && o.length >= 0)
        o.bytes.assign(buf.begin(), buf.begin() + std::min<std::size_t>(static_cast<std::size_t>(o.length), room));
    return o;
}

// Passes the text by its exact size in page 4, without counting a terminator.
Out text(KoConvertContext* ctx, const std::string& t, int tgtType, int beh = KO_NB_TO_C_ODBC3)
{
    return run(ctx, KO_IT_CHAR, t.data(), t.size(), tgtType, 0, 0, KO_TRUNC_WARN, beh);
}

// Copies rather than casts, because a byte vector gives no typed object to point at. Too few
// bytes, as after a failed conversion, yield a zeroed value.
template <typename T> T as(const Out& o)
{
    T v{};
    if (o.bytes.size() >= sizeof(T))
        std::memcpy(&v, o.bytes.data(), sizeof(T));
    return v;
}

std::string str(const Out& o) { return std::string(o.bytes.begin(), o.bytes.end()); }

// One fixed form with nine fraction digits, so two timestamps are compared in every field through
// a single string and a mismatch is readable.
std::string tsText(const SQL_TIMESTAMP_STRUCT& t)
{
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<unsigned>(t.fraction));
    return b;
}

// ---- text to each kind ----

struct TextCase {
    const char* text;
    int target;
    const char* expected;  // as a timestamp text of the result, fields absent in the kind 0
    std::vector<int> states;
    // The behaviour decides which state a bad text gets: the rows for 2023-02-29 and for hello
    // expect 41 with 6 and 37 with 0.
    int beh;
};

class TextToKindTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextToKindTest, ParsedAndReported)
{
    const TextCase& c = GetParam();
    SettingsContext ctx;
    ClockScope clock;
    Out o = text(&ctx, c.text, c.target, c.beh);
    EXPECT_EQ(o.states, c.states);
    // States are compared before this point. Failing rows stop here, so their empty expected text
    // is not used.
    if (o.rc != 0)
        return;
    // Zeroed first, so fields the target kind lacks appear as 0 in the comparison.
    SQL_TIMESTAMP_STRUCT ts{};
    if (c.target == KO_IT_DATE) {
        // The three date fields have the same layout as the start of a timestamp, so 6 bytes fill
        // year, month and day. The time case below does the same from the hour onwards.
        std::memcpy(&ts, o.bytes.data(), 6);
        EXPECT_EQ(o.length, 6);
    } else if (c.target == KO_IT_TIME) {
        std::memcpy(&ts.hour, o.bytes.data(), 6);
        EXPECT_EQ(o.length, 6);
    } else if (c.target == KO_IT_TIME_FRACTION) {
        KoTimeFraction t = as<KoTimeFraction>(o);
        ts.hour = t.hour;
        ts.minute = t.minute;
        ts.second = t.second;
        ts.fraction = t.fraction;
        EXPECT_EQ(o.length, 12);
    } else {
        ts = as<SQL_TIMESTAMP_STRUCT>(o);
        EXPECT_EQ(o.length, 16);
    }
    EXPECT_EQ(tsText(ts), c.expected);
}

// Losing a time of day or a fraction gives -14, while the row that drops a date on the way to a
// time expects no state. Blanks around the text are ignored, and a time read as a timestamp takes
// the date of fixedToday. 2023 is no leap year, so its 29 February is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, TextToKindTest,
    ::testing::Values(
        TextCase{"2024-02-29", KO_IT_DATE, "2024-02-29 00:00:00.000000000", {}, 6},
        TextCase{" 2024-02-29 10:00:00 ", KO_IT_DATE, "2024-02-29 00:00:00.000000000", {-14}, 6},
        TextCase{"2023-02-29", KO_IT_DATE, "", {41}, 6}, TextCase{"2023-02-29", KO_IT_DATE, "", {37}, 0},
        TextCase{"10:30:00", KO_IT_TIMESTAMP, "2031-07-14 10:30:00.000000000", {}, 6},
        TextCase{"2024-01-02", KO_IT_TIMESTAMP, "2024-01-02 00:00:00.000000000", {}, 6},
        TextCase{"2024-01-02 03:04:05.5", KO_IT_TIMESTAMP, "2024-01-02 03:04:05.500000000", {}, 6},
        TextCase{"10:30:15", KO_IT_TIME, "0000-00-00 10:30:15.000000000", {}, 6},
        TextCase{"10:30:15.25", KO_IT_TIME, "0000-00-00 10:30:15.000000000", {-14}, 6},
        TextCase{"10:30:15.25", KO_IT_TIME_FRACTION, "0000-00-00 10:30:15.250000000", {}, 6},
        TextCase{"2024-01-02 03:04:05", KO_IT_TIME, "0000-00-00 03:04:05.000000000", {}, 6},
        TextCase{"hello", KO_IT_TIME, "", {41}, 6}, TextCase{"hello", KO_IT_TIME, "", {37}, 0},
        TextCase{"25:00:00", KO_IT_TIME, "", {41}, 6}));

TEST(DateTimeText, Utf16SourceIsNarrowed)
{
    SettingsContext ctx;
    const char16_t t[] = u" 2024-03-04 ";
    // The length is in bytes: twelve UTF-16 units, blanks included and terminator excluded, make
    // 24. The last argument is the source page.
    Out o = run(&ctx, KO_IT_CHAR, t, 24, KO_IT_DATE, 0, 0, KO_TRUNC_WARN, 6, 4, 1014);
    SQL_DATE_STRUCT d = as<SQL_DATE_STRUCT>(o);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.day, 4);
}

// ---- kinds to kinds ----

TEST(DateTimeKinds, TimestampToDateAndTime)
{
    SettingsContext ctx;
    SQL_TIMESTAMP_STRUCT ts{2024, 5, 6, 7, 8, 9, 500};
    // In warning mode the lost time of day gives -14 but the date is still delivered.
    Out o = run(&ctx, KO_IT_TIMESTAMP, &ts, 16, KO_IT_DATE);
    EXPECT_EQ(o.states, std::vector<int>{-14});
    EXPECT_EQ(as<SQL_DATE_STRUCT>(o).day, 6);
    // The same loss under KO_TRUNC_BY_BEHAVIOUR follows the behaviour argument instead, here with
    // state 37.
    o = run(&ctx, KO_IT_TIMESTAMP, &ts, 16, KO_IT_DATE, 0, 0, KO_TRUNC_BY_BEHAVIOUR, KO_NB_FROM_C_ODBC3);
    EXPECT_EQ(o.states, std::vector<int>{37});
    o = run(&ctx, KO_IT_TIMESTAMP, &ts, 16, KO_IT_TIME);
    EXPECT_EQ(o.states, std::vector<int>{-14});
    EXPECT_EQ(as<SQL_TIME_STRUCT>(o).second, 9);
    o = run(&ctx, KO_IT_TIMESTAMP, &ts, 16, KO_IT_TIME, 0, 0, KO_TRUNC_SILENT);
    EXPECT_TRUE(o.states.empty());
    // With the time of day all zero nothing is lost, so even the strict mode stays quiet.
    ts.fraction = 0;
    ts.hour = ts.minute = ts.second = 0;
    o = run(&ctx, KO_IT_TIMESTAMP, &ts, 16, KO_IT_DATE, 0, 0, KO_TRUNC_BY_BEHAVIOUR, KO_NB_FROM_C_ODBC3);
    EXPECT_TRUE(o.states.empty());
}

// A time has no date of its own and takes the clock's. A fraction of 4 billionths must survive,
// and a plain date becomes midnight without consulting the clock.
TEST(DateTimeKinds, TimeToTimestampTakesTheClock)
{
    SettingsContext ctx;
    ClockScope clock;
    SQL_TIME_STRUCT t{1, 2, 3};
    Out o = run(&ctx, KO_IT_TIME, &t, 6, KO_IT_TIMESTAMP);
    EXPECT_EQ(tsText(as<SQL_TIMESTAMP_STRUCT>(o)), "2031-07-14 01:02:03.000000000");
    KoTimeFraction tf{1, 2, 3, 4};
    o = run(&ctx, KO_IT_TIME_FRACTION, &tf, 12, KO_IT_TIMESTAMP);
    EXPECT_EQ(tsText(as<SQL_TIMESTAMP_STRUCT>(o)), "2031-07-14 01:02:03.000000004");
    SQL_DATE_STRUCT d{1999, 12, 31};
    o = run(&ctx, KO_IT_DATE, &d, 6, KO_IT_TIMESTAMP);
    EXPECT_EQ(tsText(as<SQL_TIMESTAMP_STRUCT>(o)), "1999-12-31 00:00:00.000000000");
}

struct CopyCase {
    SQLUINTEGER fraction;
    SQLUSMALLINT second;
    // Fraction digits the target keeps. The rows with -2 go further: one second is then too fine
    // and gives 37, while zero seconds pass.
    int precision;
    int ttb;
    std::vector<int> states;
};

class TimestampCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(TimestampCopyTest, FractionBeyondPrecision)
{
    const CopyCase& c = GetParam();
    SettingsContext ctx;
    ctx.settings.timestampTruncation = c.ttb;
    SQL_TIMESTAMP_STRUCT ts{2024, 1, 1, 1, 1, c.second, c.fraction};
    Out o = run(&ctx, KO_IT_TIMESTAMP, &ts, 16, KO_IT_TIMESTAMP, 0, c.precision);
    EXPECT_EQ(o.states, c.states);
    if (o.rc == 0) {
        // The whole source is expected, so a tolerated excess is passed on uncut. With precision 3
        // and truncation setting 1, .123456789 keeps all nine digits.
        EXPECT_EQ(tsText(as<SQL_TIMESTAMP_STRUCT>(o)), tsText(ts));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TimestampCopyTest,
                         ::testing::Values(CopyCase{120000000, 1, 3, 0, {}}, CopyCase{123456789, 1, 3, 0, {37}},
                                           CopyCase{123456789, 1, 3, 1, {}}, CopyCase{123456789, 1, 9, 0, {}},
                                           CopyCase{0, 1, 0, 0, {}}, CopyCase{1, 1, 0, 0, {37}},
                                           CopyCase{0, 1, -2, 0, {37}}, CopyCase{0, 0, -2, 0, {}}));

TEST(DateTimeKinds, HourTwentyFourNormalisedUnlessAllowed)
{
    SettingsContext ctx;
    // Lets 24:00:00 be read at all in this test; by itself it rolls the value to midnight of the
    // next day, here across the year end.
    ctx.settings.allow2400 = 1;
    Out o = text(&ctx, "2024-12-31 24:00:00", KO_IT_TIMESTAMP);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(tsText(as<SQL_TIMESTAMP_STRUCT>(o)), "2025-01-01 00:00:00.000000000");
    // Set on top of allow2400, which stays on, and keeps hour 24 as written.
    ctx.settings.allowHH24 = 1;
    o = text(&ctx, "2024-12-31 24:00:00", KO_IT_TIMESTAMP);
    EXPECT_EQ(tsText(as<SQL_TIMESTAMP_STRUCT>(o)), "2024-12-31 24:00:00.000000000");
}

TEST(DateTimeKinds, NumbersGoThroughDayNumbers)
{
    SettingsContext ctx;
    const int day = 2451545;
    // The integer is taken as a running day number; 2451545 falls in the year 2000, and only the
    // year is checked.
    Out o = run(&ctx, KO_IT_INTEGER, &day, 4, KO_IT_DATE);
    EXPECT_EQ(as<SQL_DATE_STRUCT>(o).year, 2000);
}

// ---- text forms ----

struct FormatCase {
    int kind;
    SQL_TIMESTAMP_STRUCT ts;
    int precision;
    // Capacity in bytes, equal to characters here because run defaults to page 4.
    std::int64_t cap;
    int ttb;
    const char* expected;
    std::vector<int> states;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// Cuts the source of the wanted kind out of the timestamp in the row, so one structure serves all
// four kinds. The text is compared only when the conversion succeeds.
TEST_P(FormatTest, Text)
{
    const FormatCase& c = GetParam();
    SettingsContext ctx;
    ctx.settings.timestampTruncation = c.ttb;
    unsigned char src[16];
    std::uint64_t len = 16;
    if (c.kind == KO_IT_DATE) {
        std::memcpy(src, &c.ts, 6);
        len = 6;
    } else if (c.kind == KO_IT_TIME) {
        std::memcpy(src, &c.ts.hour, 6);
        len = 6;
    } else if (c.kind == KO_IT_TIME_FRACTION) {
        KoTimeFraction t{c.ts.hour, c.ts.minute, c.ts.second, c.ts.fraction};
        std::memcpy(src, &t, 12);
        len = 12;
    } else {
        std::memcpy(src, &c.ts, 16);
    }
    Out o = run(&ctx, c.kind, src, len, KO_IT_CHAR, c.cap, c.precision);
    EXPECT_EQ(o.states, c.states);
    if (o.rc == 0) {
        EXPECT_EQ(str(o), c.expected);
    }
}

const SQL_TIMESTAMP_STRUCT kTs{2024, 3, 5, 6, 7, 8, 120000000};
const SQL_TIMESTAMP_STRUCT kTsOdd{2024, 3, 5, 6, 7, 8, 123456789};
const SQL_TIMESTAMP_STRUCT kTsNoFrac{2024, 3, 5, 6, 7, 8, 0};

// Fraction digits may be dropped for room if they are zeros: 19 characters plus .120 fit in 23,
// and capacity 22 gives .12 without a state. The 19 characters before the fraction must fit, so 18
// fails with 34. Digits beyond the precision post -4 unless the truncation setting is 1. Years
// keep at least four digits, with a sign when negative.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatTest,
    ::testing::Values(FormatCase{KO_IT_DATE, kTs, 0, 10, 0, "2024-03-05", {}},
                      FormatCase{KO_IT_DATE, kTs, 0, 9, 0, "", {34}},
                      FormatCase{KO_IT_DATE, {-44, 3, 15, 0, 0, 0, 0}, 0, 20, 0, "-0044-03-15", {}},
                      FormatCase{KO_IT_TIME, kTs, 0, 8, 0, "06:07:08", {}},
                      FormatCase{KO_IT_TIME, kTs, 0, 7, 0, "", {34}},
                      FormatCase{KO_IT_TIME_FRACTION, kTs, 3, 20, 0, "06:07:08.120", {}},
                      FormatCase{KO_IT_TIMESTAMP, kTs, 3, 40, 0, "2024-03-05 06:07:08.120", {}},
                      FormatCase{KO_IT_TIMESTAMP, kTsOdd, 3, 40, 0, "2024-03-05 06:07:08.123456789", {-4}},
                      FormatCase{KO_IT_TIMESTAMP, kTsOdd, 3, 40, 1, "2024-03-05 06:07:08.123456789", {}},
                      FormatCase{KO_IT_TIMESTAMP, kTs, 9, 40, 0, "2024-03-05 06:07:08.120000000", {}},
                      FormatCase{KO_IT_TIMESTAMP, kTs, 9, 23, 0, "2024-03-05 06:07:08.120", {}},
                      FormatCase{KO_IT_TIMESTAMP, kTs, 9, 22, 0, "2024-03-05 06:07:08.12", {}},
                      FormatCase{KO_IT_TIMESTAMP, kTs, 0, 40, 0, "2024-03-05 06:07:08", {-4}},
                      FormatCase{KO_IT_TIMESTAMP, kTsNoFrac, 9, 19, 0, "2024-03-05 06:07:08", {}},
                      FormatCase{KO_IT_TIMESTAMP, kTsNoFrac, 9, 18, 0, "", {34}},
                      FormatCase{KO_IT_TIMESTAMP, {10000, 1, 1, 0, 0, 0, 0}, 0, 40, 0, "10000-01-01 00:00:00", {}}));

TEST(DateTimeFormat, Utf16TextAndBehaviourErrors)
{
    SettingsContext ctx;
    SQL_DATE_STRUCT d{2024, 1, 2};
    Out o = run(&ctx, KO_IT_DATE, &d, 6, KO_IT_CHAR, 20, 0, KO_TRUNC_WARN, 6, 1014);
    // Ten characters of two bytes each; the reported length counts bytes, so the last digit stands
    // at index 18.
    ASSERT_EQ(o.length, 20);
    EXPECT_EQ(o.bytes[0], '2');
    EXPECT_EQ(o.bytes[1], 0);
    EXPECT_EQ(o.bytes[18], '2');
    o = run(&ctx, KO_IT_DATE, &d, 6, KO_IT_CHAR, 18, 0, KO_TRUNC_WARN, 6, 1014);
    EXPECT_EQ(o.states, std::vector<int>{34});
    // One byte short of the ten needed. Under KO_TRUNC_BY_BEHAVIOUR the state is 32 instead of the
    // 34 given in warning mode.
    o = run(&ctx, KO_IT_DATE, &d, 6, KO_IT_CHAR, 9, 0, KO_TRUNC_BY_BEHAVIOUR, KO_NB_FROM_C_ODBC3);
    EXPECT_EQ(o.states, std::vector<int>{32});
}

TEST(DateTimeRoundTrip, TimestampsThroughText)
{
    SettingsContext ctx;
    unsigned seed = 5;
    for (int i = 0; i < 1000; ++i) {
        // A simple generator with a fixed seed, so a failing round repeats on the next run.
        // Unsigned arithmetic wraps by definition.
        seed = seed * 1103515245u + 12345u;
        // The remainders keep each field valid; days stop at 28 so that any month accepts them.
        SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(1 + seed % 9999), static_cast<SQLUSMALLINT>(1 + seed / 7 % 12),
                                static_cast<SQLUSMALLINT>(1 + seed / 91 % 28), static_cast<SQLUSMALLINT>(seed / 13 % 24),
                                static_cast<SQLUSMALLINT>(seed / 17 % 60), static_cast<SQLUSMALLINT>(seed / 19 % 60),
                                static_cast<SQLUINTEGER>(seed % 1000000000u)};
        // Precision 9 and 40 bytes leave room for every fraction digit, which the way back needs
        // to restore the same value.
        Out t = run(&ctx, KO_IT_TIMESTAMP, &ts, 16, KO_IT_CHAR, 40, 9);
        ASSERT_EQ(t.rc, 0);
        std::string expect = tsText(ts);
        EXPECT_EQ(str(t), expect);
        Out back = run(&ctx, KO_IT_CHAR, t.bytes.data(), t.bytes.size(), KO_IT_TIMESTAMP);
        ASSERT_EQ(back.rc, 0);
        EXPECT_EQ(tsText(as<SQL_TIMESTAMP_STRUCT>(back)), expect);
    }
}

} // namespace
