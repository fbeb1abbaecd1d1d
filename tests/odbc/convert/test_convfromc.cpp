// Conversion of C values into internal values: source forms, validation of
// date and time structures, the SQL type's own range, truncation by ODBC
// version, and round trips C -> internal -> C on random values.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conv_support.h"
#include "odbc/convert/convcto.h"
#include "odbc/convert/convfromc.h"
#include "odbc/convert/numtext.h"
#include "odbc/convert/valtypes.h"

namespace {

// Hands out its own settings by reference, so a test can change a field between two send calls and
// the next conversion sees the new value through the same context.
class SettingsContext : public TestContext {
public:
    const KoConvertSettings& getConvertSettings() const override { return settings; }
    KoConvertSettings settings;
};

// What one conversion left behind. On failure only rc, states and length are meaningful, because
// bytes is filled for rc 0 alone.
struct In {
    int rc = 0;
    std::vector<int> states;
    std::vector<unsigned char> bytes;
    // A start value that no test expects, so a conversion that leaves the length unwritten shows
    // up in the comparison.
    std::int64_t length = -99;
};

// Uses the one size for both the character count and the byte count. The round trips overwrite
// octetLength with the real stored size before they read back.
KoColumnDesc column(SQLSMALLINT sqlType, std::int64_t size = 10, SQLSMALLINT scale = 0)
{
    KoColumnDesc c;
    c.sqlType = sqlType;
    c.columnSize = size;
    c.octetLength = size;
    c.scale = scale;
    return c;
}

// Runs one C to internal conversion into a guarded buffer and collects return code, diagnostic
// states, length and bytes. The diagnostic scope lives only for this call, so states of an earlier
// send never mix in.
In send(KoConvertContext* ctx, int cType, const KoColumnDesc& col, const void* value, std::int64_t length,
        int targetType, std::int64_t capacity = 64, std::int64_t targetCp = 4, std::int64_t parameter = 0,
        const KoAppPrecision* apd = nullptr, bool withLength = true)
{
    DiagScope diag;
    // A decimal target gets 1008 bytes whatever capacity the caller passes; for the other targets
    // capacity is the exact limit under test.
    const std::size_t room = static_cast<std::size_t>(targetType == KO_IT_DECIMAL ? 1008 : capacity);
    // Sixteen extra bytes of 0xEE follow the room that is announced to the conversion. A write
    // past the capacity changes one of them and fails the loop below.
    std::vector<unsigned char> buf(room + 16, 0xEE);
    In r;
    r.rc = convertCToInternal(ctx, cType, col, value, length, targetType, targetCp, buf.data(),
                              withLength ? &r.length : nullptr, static_cast<std::int64_t>(room), parameter, apd);
    r.states = diag.states();
    for (std::size_t i = room; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xEE) << "guard byte " << i - room;
    // With a length, that many bytes are kept, and a negative one keeps none. Without a length
    // pointer the whole room is kept, fill bytes included, so a test can look for the terminator
    // itself.
    const std::size_t keep = withLength ? (r.length > 0 ? static_cast<std::size_t>(r.length) : 0) : room;
    // The min keeps the copy inside the room even if the reported length is larger than what was
    // offered.
    if (r.rc == 0)
        r.bytes.assign(buf.begin(), buf.begin() + std::min(keep, room));
    return r;
}

std::string str(const In& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// Reads the result as a T by copying, which needs no alignment. With fewer bytes than a T, as
// after a failed conversion, it returns a zeroed T, so the caller's comparison fails instead of
// reading past the vector.
template <typename T> T as(const In& r)
{
    T v{};
    if (r.bytes.size() >= sizeof(T))
        std::memcpy(&v, r.bytes.data(), sizeof(T));
    return v;
}

// ---- edge cases ----

TEST(FromCText, BlankExcessOfACharColumn)
{
    // The same six bytes go to a column of three under three settings: refused with state 32, cut
    // silently with blankExcess, and cut with the warning -4 under ODBC 2.
    SettingsContext ctx;
    const char t[] = "abc   ";
    In r = send(&ctx, SQL_C_CHAR, column(SQL_CHAR, 3), t, 6, KO_IT_CHAR);
    EXPECT_EQ(r.states, std::vector<int>{32});
    ctx.settings.blankExcess = 1;
    // The room is three bytes, exactly the cut text. As a length pointer is given, the text must
    // fit without a terminator, and the guard bytes prove that nothing is written behind it.
    r = send(&ctx, SQL_C_CHAR, column(SQL_CHAR, 3), t, 6, KO_IT_CHAR, 3);
    EXPECT_TRUE(r.states.empty());
    EXPECT_EQ(str(r), "abc");
    // blankExcess goes back to 0 first, so the warning that follows comes from the ODBC 2 setting
    // alone.
    ctx.settings.blankExcess = 0;
    ctx.settings.odbc2 = 1;
    r = send(&ctx, SQL_C_CHAR, column(SQL_CHAR, 3), t, 6, KO_IT_CHAR);
    EXPECT_EQ(r.states, std::vector<int>{-4});
    EXPECT_EQ(str(r), "abc");
}

// A character column's size counts characters of UTF-8 and UTF-16 text:
// under ODBC 3 one more is refused (22001), under ODBC 2 the text is cut
// after the last whole character that fits, with 01004.
TEST(FromCText, ColumnSizeCountsCharacters)
{
    SettingsContext ctx;
    const std::u16string wide = u"\u65E5\u672C\U0001F600x";  // 4 characters, 5 units
    const std::string utf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80x";
    // The length of wide text is passed in bytes: 5 units make 10.
    const std::int64_t bytes = static_cast<std::int64_t>(wide.size() * 2);
    // Size 4 fits because the surrogate pair counts as one character, although the UTF-8 result
    // takes 3 + 3 + 4 + 1 = 11 bytes. Counting bytes or units would refuse this text.
    In r = send(&ctx, SQL_C_WCHAR, column(SQL_VARCHAR, 4), wide.data(), bytes, KO_IT_CHAR, 64, 106);
    EXPECT_TRUE(r.states.empty());
    EXPECT_EQ(str(r), utf8);
    // The same text to a UTF-16 target keeps its 10 bytes, and the limit still counts 4 characters
    // rather than 5 units.
    r = send(&ctx, SQL_C_WCHAR, column(SQL_VARCHAR, 4), wide.data(), bytes, KO_IT_CHAR, 64, 1014);
    EXPECT_TRUE(r.states.empty());
    EXPECT_EQ(r.length, bytes);
    r = send(&ctx, SQL_C_WCHAR, column(SQL_VARCHAR, 3), wide.data(), bytes, KO_IT_CHAR, 64, 106);
    EXPECT_EQ(r.states, std::vector<int>{32});
    ctx.settings.odbc2 = 1;
    r = send(&ctx, SQL_C_WCHAR, column(SQL_VARCHAR, 3), wide.data(), bytes, KO_IT_CHAR, 64, 106);
    EXPECT_EQ(r.states, std::vector<int>{-4});
    // Three characters are left, of 3, 3 and 4 bytes, so the cut falls after byte 10 and only the
    // x is lost.
    EXPECT_EQ(str(r), utf8.substr(0, 10));
    r = send(&ctx, SQL_C_WCHAR, column(SQL_VARCHAR, 2), wide.data(), bytes, KO_IT_CHAR, 64, 1014);
    EXPECT_EQ(r.states, std::vector<int>{-4});
    EXPECT_EQ(r.length, 4);  // the surrogate pair is not split
    // Lifted column sizes take the whole text.
    ctx.settings.odbc2 = 0;
    // A column of size 1 now takes all four characters without a state, so the size check is
    // skipped rather than turned into a warning.
    ctx.settings.liftColumnSize = 1;
    r = send(&ctx, SQL_C_WCHAR, column(SQL_VARCHAR, 1), wide.data(), bytes, KO_IT_CHAR, 64, 106);
    EXPECT_TRUE(r.states.empty());
    EXPECT_EQ(str(r), utf8);
}

// One text with the limit on its characters and the prefix expected from it. The limit max and the
// result characters count code points, while bytes counts storage.
struct PrefixCase {
    const char* name;
    std::string text;
    std::int64_t page;
    std::uint64_t max;
    std::uint64_t bytes;       // of the prefix
    std::uint64_t characters;  // in it
};

class CharacterPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(CharacterPrefix, CountsCodePoints)
{
    const PrefixCase& c = GetParam();
    // Starts at a value that no case expects, so the function must also write the count where it
    // is 0, as for an empty text or a limit of 0.
    std::uint64_t characters = 99;
    // The size is passed explicitly because the UTF-16 texts contain zero bytes, at which a search
    // for a terminator would stop.
    EXPECT_EQ(c.bytes, koCharacterPrefix(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), c.page,
                                         c.max, &characters));
    EXPECT_EQ(c.characters, characters);
}

// Utf8Cut stops after a, the two-byte and the three-byte character: 1 + 2 + 3 = 6 bytes for 3
// characters. A lone last byte of UTF-16 belongs to the prefix but counts as no character while
// the limit is not reached (3 bytes, 1 character); once the limit is reached it stays out (4 bytes
// of 5, 2 characters). The literals are split before b so that it is not read as another
// hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, CharacterPrefix,
    ::testing::Values(PrefixCase{"Utf8All", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 106, 9, 10, 4},
                      PrefixCase{"Utf8Cut", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 106, 3, 6, 3},
                      PrefixCase{"Utf8None", "\xC3\xA9", 106, 0, 0, 0},
                      // A sequence cut off at the end is the character it starts.
                      PrefixCase{"Utf8Unfinished", "ab\xE2\x82", 106, 3, 4, 3},
                      PrefixCase{"Utf8Empty", "", 106, 2, 0, 0},
                      PrefixCase{"Utf16LePair", std::string("a\0\x3D\xD8\x00\xDE" "b\0", 8), 1014, 2, 6, 2},
                      PrefixCase{"Utf16LeCut", std::string("a\0\x3D\xD8\x00\xDE" "b\0", 8), 1014, 1, 2, 1},
                      PrefixCase{"Utf16BePair", std::string("\0a\xD8\x3D\xDE\x00\0b", 8), 1013, 3, 8, 3},
                      PrefixCase{"Utf16OddByte", std::string("a\0b", 3), 1014, 5, 3, 1},
                      PrefixCase{"Utf16OddByteCut", std::string("a\0b\0c", 5), 1014, 2, 4, 2}),
    [](const ::testing::TestParamInfo<PrefixCase>& i) { return std::string(i.param.name); });

// The internal target is a four-byte integer in these calls, so 300 would fit there. It is refused
// because the column is a TINYINT, which shows that the limit comes from the SQL type and not from
// the storage.
TEST(FromCNumber, RangeOfTheSqlTypeApplies)
{
    SettingsContext ctx;
    const std::int32_t v = 300;
    In r = send(&ctx, SQL_C_SLONG, column(SQL_TINYINT, 3), &v, 4, KO_IT_INTEGER);
    EXPECT_EQ(r.states, std::vector<int>{34});
    const std::int32_t ok = 100;
    r = send(&ctx, SQL_C_SLONG, column(SQL_TINYINT, 3), &ok, 4, KO_IT_INTEGER);
    EXPECT_EQ(as<std::int32_t>(r), 100);
    EXPECT_EQ(r.length, 4);
    const double frac = 2.5;
    r = send(&ctx, SQL_C_DOUBLE, column(SQL_INTEGER), &frac, 8, KO_IT_INTEGER);
    EXPECT_TRUE(r.states.empty());  // ODBC 3 behaviour does not report a double's fraction
    EXPECT_EQ(as<std::int32_t>(r), 2);
    // ODBC 2 stores the same 2 for 2.5 but adds the state -14, so the setting changes the report
    // and not the value.
    ctx.settings.odbc2 = 1;
    r = send(&ctx, SQL_C_DOUBLE, column(SQL_INTEGER), &frac, 8, KO_IT_INTEGER);
    EXPECT_EQ(r.states, std::vector<int>{-14});
    EXPECT_EQ(as<std::int32_t>(r), 2);
}

// One date, time or timestamp value with the column it goes to and the states expected. The value
// is always written as a full timestamp, and the test cuts out the part that the C type needs.
struct DateCase {
    int cType;
    SQL_TIMESTAMP_STRUCT ts;
    SQLSMALLINT sqlType;
    int allow2400;
    // Empty means that the value must be accepted without any warning.
    std::vector<int> states;
};

class FromCDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(FromCDates, Validation)
{
    const DateCase& c = GetParam();
    SettingsContext ctx;
    ctx.settings.allow2400 = c.allow2400;
    unsigned char v[16];
    std::int64_t len = 16;
    // Year, month and day are the first three two-byte fields of the timestamp, so its first 6
    // bytes have the layout of a date structure.
    if (c.cType == SQL_C_TYPE_DATE) {
        std::memcpy(v, &c.ts, 6);
        len = 6;
    } else if (c.cType == SQL_C_TYPE_TIME) {
        // Hour, minute and second follow each other in the timestamp too, so the 6 bytes from hour
        // onwards form a time structure.
        std::memcpy(v, &c.ts.hour, 6);
        len = 6;
    } else {
        std::memcpy(v, &c.ts, 16);
    }
    // A character column is sent as text, and any other column as the internal type that belongs
    // to it. The table uses this to run the same bad value through both ways.
    const int target = isSqlCharacter(c.sqlType) ? KO_IT_CHAR : getInternalType(c.sqlType, 0);
    // Size 30 and scale 9 leave room for a full nanosecond fraction, so a refusal here comes from
    // the value and not from the column.
    In r = send(&ctx, c.cType, column(c.sqlType, 30, 9), v, len, target);
    EXPECT_EQ(r.states, c.states);
}

// At scale 3 the fraction 123456789 would keep .123 and lose 456789 nanoseconds, which is refused
// with 37. At scale 9 all nine digits fit and the same value passes.
TEST(FromCDates, FractionBeyondTheColumnScale)
{
    SettingsContext ctx;
    const SQL_TIMESTAMP_STRUCT ts{2024, 1, 1, 1, 1, 1, 123456789};
    In r = send(&ctx, SQL_C_TYPE_TIMESTAMP, column(SQL_TYPE_TIMESTAMP, 23, 3), &ts, 16, KO_IT_TIMESTAMP);
    EXPECT_EQ(r.states, std::vector<int>{37});
    r = send(&ctx, SQL_C_TYPE_TIMESTAMP, column(SQL_TYPE_TIMESTAMP, 23, 9), &ts, 16, KO_IT_TIMESTAMP);
    EXPECT_TRUE(r.states.empty());
}

// An impossible field gives 36 when the column is itself a date or time, and 37 when the column is
// character: month 13 shows both. Hour 24 with zero minutes and seconds passes only with
// allow2400. A fraction counts nanoseconds, so 999999999 is the last valid one and 1000000000 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, FromCDates,
    ::testing::Values(DateCase{SQL_C_TYPE_DATE, {2024, 13, 1, 0, 0, 0, 0}, SQL_TYPE_DATE, 0, {36}},
                      DateCase{SQL_C_TYPE_DATE, {2024, 13, 1, 0, 0, 0, 0}, SQL_VARCHAR, 0, {37}},
                      DateCase{SQL_C_TYPE_DATE, {2024, 2, 29, 0, 0, 0, 0}, SQL_TYPE_DATE, 0, {}},
                      DateCase{SQL_C_TYPE_TIME, {0, 0, 0, 24, 0, 0, 0}, SQL_TYPE_TIME, 0, {36}},
                      DateCase{SQL_C_TYPE_TIME, {0, 0, 0, 24, 0, 0, 0}, SQL_TYPE_TIME, 1, {}},
                      DateCase{SQL_C_TYPE_TIME, {0, 0, 0, 23, 60, 0, 0}, SQL_VARCHAR, 0, {37}},
                      DateCase{SQL_C_TYPE_TIMESTAMP, {2024, 1, 1, 1, 1, 1, 1000000000}, SQL_TYPE_TIMESTAMP, 0, {36}},
                      DateCase{SQL_C_TYPE_TIMESTAMP, {2024, 1, 1, 1, 1, 1, 999999999}, SQL_TYPE_TIMESTAMP, 0, {}}));

// A timestamp literal sent as text to a narrower column gives up the part that the column can't
// hold: the DATE column takes the day, the TIME column the clock time, and the escape braces and
// quotes are read away.
TEST(FromCDates, QuotedLiteralKeepsTheQuotedDate)
{
    SettingsContext ctx;
    const std::string t = "{ts '2024-05-06 07:08:09'}";
    In r = send(&ctx, SQL_C_CHAR, column(SQL_TYPE_DATE), t.data(), static_cast<std::int64_t>(t.size()), KO_IT_DATE);
    // The first diagnostic state is printed on failure, since rc alone doesn't tell why the
    // conversion stopped.
    ASSERT_EQ(r.rc, 0) << (r.states.empty() ? 0 : r.states[0]);
    SQL_DATE_STRUCT d = as<SQL_DATE_STRUCT>(r);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.day, 6);
    r = send(&ctx, SQL_C_CHAR, column(SQL_TYPE_TIME), t.data(), static_cast<std::int64_t>(t.size()), KO_IT_TIME);
    SQL_TIME_STRUCT tm = as<SQL_TIME_STRUCT>(r);
    EXPECT_EQ(tm.hour, 7);
    EXPECT_EQ(tm.second, 9);
}

TEST(FromCBinary, FixedSizesAndHexText)
{
    SettingsContext ctx;
    const unsigned char three[] = {1, 2, 3};
    // Binary input to a fixed-size type must have exactly the size of that type: three bytes for a
    // four-byte integer give 34, and four bytes are taken over as they stand.
    In r = send(&ctx, SQL_C_BINARY, column(SQL_INTEGER), three, 3, KO_IT_INTEGER);
    EXPECT_EQ(r.states, std::vector<int>{34});
    const std::int32_t four = 77;
    r = send(&ctx, SQL_C_BINARY, column(SQL_INTEGER), &four, 4, KO_IT_INTEGER);
    EXPECT_EQ(as<std::int32_t>(r), 77);
    // Upper and lower case digits may be mixed, but G is no hexadecimal digit, and the whole text
    // is refused with 41.
    const std::string hex = "0aFf1G";
    r = send(&ctx, SQL_C_CHAR, column(SQL_VARBINARY, 3), hex.data(), 6, KO_IT_BINARY);
    EXPECT_EQ(r.states, std::vector<int>{41});
    // Six digits make three bytes, so a VARBINARY(3) is exactly full. The column size counts bytes
    // of the result and not digits of the text.
    r = send(&ctx, SQL_C_CHAR, column(SQL_VARBINARY, 3), "0aFf10", 6, KO_IT_BINARY);
    EXPECT_EQ(r.bytes, (std::vector<unsigned char>{0x0A, 0xFF, 0x10}));
    // The third byte is one too many for the column. It is zero, and zeroExcess below lets just
    // such a byte be dropped without a state.
    r = send(&ctx, SQL_C_CHAR, column(SQL_VARBINARY, 2), "0aFf00", 6, KO_IT_BINARY);
    EXPECT_EQ(r.states, std::vector<int>{32});
    ctx.settings.zeroExcess = 1;
    r = send(&ctx, SQL_C_CHAR, column(SQL_VARBINARY, 2), "0aFf00", 6, KO_IT_BINARY);
    EXPECT_TRUE(r.states.empty());
    EXPECT_EQ(r.length, 2);
    // Bytes to a text target as upper-case hexadecimal.
    const unsigned char b[] = {0xAB, 0x01};
    // Each byte becomes two digits, so the text has 4 characters although the column size is 2.
    r = send(&ctx, SQL_C_BINARY, column(SQL_VARBINARY, 2), b, 2, KO_IT_CHAR);
    EXPECT_EQ(str(r), "AB01");
}

TEST(FromCNumeric, ScaleFromTheApplicationRecordForParameters)
{
    SettingsContext ctx;
    SQL_NUMERIC_STRUCT n{};
    n.precision = 5;
    n.scale = 2;
    // In this structure 1 stands for positive and 0 for negative, so a zeroed structure is a
    // negative number unless the sign is set.
    n.sign = 0;
    // The magnitude is stored with its lowest byte first: 0x30 * 256 + 0x39 = 12288 + 57 = 12345.
    n.val[0] = 0x39;  // 12345
    n.val[1] = 0x30;
    // 19 is the size of the structure: precision, scale and sign with one byte each, then 16 bytes
    // of magnitude. Without an application record its own scale 2 applies.
    In r = send(&ctx, SQL_C_NUMERIC, column(SQL_VARCHAR, 20), &n, 19, KO_IT_CHAR);
    EXPECT_EQ(str(r), "-123.45");
    KoAppPrecision apd;
    apd.scale = 1;
    // Parameter number 1 together with the record makes the record's scale 1 win over the 2 in the
    // structure, so the same digits read -1234.5.
    r = send(&ctx, SQL_C_NUMERIC, column(SQL_VARCHAR, 20), &n, 19, KO_IT_CHAR, 64, 4, 1, &apd);
    EXPECT_EQ(str(r), "-1234.5");
}

TEST(FromCGuid, TextLengthAndTerminator)
{
    SettingsContext ctx;
    const SQLGUID g = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    In r = send(&ctx, SQL_C_GUID, column(SQL_VARCHAR, 40), &g, 16, KO_IT_CHAR);
    // 32 digits and 4 hyphens make the 36 characters checked below.
    EXPECT_EQ(str(r), "12345678-9ABC-DEF0-0123-456789ABCDEF");
    EXPECT_EQ(r.length, 36);
    // Without a length pointer the end of the text can only be told by a terminator. send keeps
    // all 40 bytes of the room here, and byte 36 would still hold 0xEE if no zero had been
    // written.
    r = send(&ctx, SQL_C_GUID, column(SQL_VARCHAR, 40), &g, 16, KO_IT_CHAR, 40, 4, 0, nullptr, false);
    EXPECT_EQ(r.bytes[36], 0);
    const std::string shortText = "12345678-9ABC";
    // 13 characters are too few for a GUID, and the text is refused with 60 rather than filled up.
    r = send(&ctx, SQL_C_CHAR, column(SQL_GUID, 16), shortText.data(), 13, KO_IT_GUID);
    EXPECT_EQ(r.states, std::vector<int>{60});
}

TEST(FromCInterval, StructureToTextOfTheColumnKind)
{
    SettingsContext ctx;
    // Zeroing first leaves the sign positive and the hours, minutes and seconds at 0, so the value
    // is exactly three days.
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = SQL_IS_DAY;
    iv.intval.day_second.day = 3;
    // The structure says days and the column says hours, so 3 days must come out as 3 * 24 = 72.
    // Only the digits are searched for, which leaves the form of the text around them open.
    In r = send(&ctx, SQL_C_INTERVAL_DAY, column(SQL_INTERVAL_HOUR, 5), &iv, sizeof iv, KO_IT_CHAR);
    ASSERT_EQ(r.rc, 0);
    EXPECT_NE(str(r).find("72"), std::string::npos) << str(r);
    // For an integer column the number stays in the unit of the structure: 3 days give 3.
    r = send(&ctx, SQL_C_INTERVAL_DAY, column(SQL_INTEGER), &iv, sizeof iv, KO_IT_INTEGER);
    EXPECT_EQ(as<std::int32_t>(r), 3);
}

// ---- round trips C -> internal -> C ----

struct Trip {
    const char* name;
    // Used in both directions: the value is sent as this C type and read back as the same one.
    int cType;
    SQLSMALLINT sqlType;
    int size;
    int scale;
    // A random C value and its reference text.
    std::function<std::vector<unsigned char>(std::mt19937_64&)> make;
    // Compares what came back with what went in.
    std::function<void(const std::vector<unsigned char>&, const std::vector<unsigned char>&)> check;
};

// Copies the object as it lies in memory. Comparing such copies with sameBytes works for the
// structures used here because they have no padding between their fields.
template <typename T> std::vector<unsigned char> bytesOf(const T& v)
{
    std::vector<unsigned char> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// Digits and scale of a numeric structure without trailing fraction zeros.
std::string canonical(const SQL_NUMERIC_STRUCT& n)
{
    unsigned char d[48];
    // 48 bytes are enough: a magnitude of 16 bytes has at most 39 decimal digits. The result is
    // read up to its terminator.
    BaseConvertHexHugeToNumString(n.val, d);
    std::string digits(reinterpret_cast<char*>(d));
    int scale = n.scale;
    // Drops zeros only while they belong to the fraction: 1234500 at scale 4 becomes 12345e-2. The
    // last digit always stays, so a zero at scale 4 reads 0e-4.
    while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        --scale;
    }
    return digits + "e-" + std::to_string(scale);
}

void sameBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) { EXPECT_EQ(a, b); }

std::vector<Trip> trips()
{
    std::vector<Trip> t;
    // The cast keeps the low 32 bits of the random number, so negative values and the whole range
    // of the type occur. The two shorter types below work the same way.
    t.push_back({"slong", SQL_C_SLONG, SQL_INTEGER, 10, 0,
                 [](std::mt19937_64& g) { return bytesOf(static_cast<std::int32_t>(g())); }, sameBytes});
    t.push_back({"sshort", SQL_C_SSHORT, SQL_SMALLINT, 5, 0,
                 [](std::mt19937_64& g) { return bytesOf(static_cast<std::int16_t>(g())); }, sameBytes});
    t.push_back({"stiny", SQL_C_STINYINT, SQL_TINYINT, 3, 0,
                 [](std::mt19937_64& g) { return bytesOf(static_cast<std::int8_t>(g())); }, sameBytes});
    t.push_back({"sbig", SQL_C_SBIGINT, SQL_BIGINT, 19, 0,
                 [](std::mt19937_64& g) { return bytesOf(static_cast<std::int64_t>(g())); }, sameBytes});
    // The shift clears the top bit, because the column is a signed BIGINT and can't hold the upper
    // half of the unsigned range.
    t.push_back({"ubig", SQL_C_UBIGINT, SQL_BIGINT, 20, 0, [](std::mt19937_64& g) { return bytesOf(g() >> 1); },
                 sameBytes});
    t.push_back({"double", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                 [](std::mt19937_64& g) {
                     std::uniform_real_distribution<double> d(-1e6, 1e6);
                     // The exponent runs from -20 to 19, so very small and very large magnitudes
                     // are both tried. They must come back bit for bit.
                     return bytesOf(d(g) * std::pow(10.0, static_cast<int>(g() % 40) - 20));
                 },
                 sameBytes});
    t.push_back({"float", SQL_C_FLOAT, SQL_REAL, 7, 0,
                 [](std::mt19937_64& g) {
                     std::uniform_real_distribution<float> d(-1e6f, 1e6f);
                     return bytesOf(d(g));
                 },
                 sameBytes});
    t.push_back({"bit", SQL_C_BIT, SQL_BIT, 1, 0,
                 [](std::mt19937_64& g) { return bytesOf(static_cast<unsigned char>(g() & 1)); }, sameBytes});
    t.push_back({"date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0,
                 [](std::mt19937_64& g) {
                     // Days stop at 28, so every month and year can take them and no value is
                     // refused by the date validation.
                     return bytesOf(SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(1 + g() % 9999),
                                                    static_cast<SQLUSMALLINT>(1 + g() % 12),
                                                    static_cast<SQLUSMALLINT>(1 + g() % 28)});
                 },
                 sameBytes});
    t.push_back({"timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9,
                 [](std::mt19937_64& g) {
                     return bytesOf(SQL_TIMESTAMP_STRUCT{
                         static_cast<SQLSMALLINT>(1 + g() % 9999), static_cast<SQLUSMALLINT>(1 + g() % 12),
                         static_cast<SQLUSMALLINT>(1 + g() % 28), static_cast<SQLUSMALLINT>(g() % 24),
                         static_cast<SQLUSMALLINT>(g() % 60), static_cast<SQLUSMALLINT>(g() % 60),
                         static_cast<SQLUINTEGER>(g() % 1000000000u)});
                 },
                 sameBytes});
    t.push_back({"guid", SQL_C_GUID, SQL_GUID, 16, 0,
                 [](std::mt19937_64& g) {
                     std::vector<unsigned char> b(16);
                     for (auto& x : b)
                         x = static_cast<unsigned char>(g());
                     return b;
                 },
                 sameBytes});
    t.push_back({"binary", SQL_C_BINARY, SQL_VARBINARY, 40, 0,
                 [](std::mt19937_64& g) {
                     // Between 1 and 40 bytes, so the column size is reached but not passed. As
                     // the length varies, the test cuts the result to the length reported by the
                     // read.
                     std::vector<unsigned char> b(1 + g() % 40);
                     for (auto& x : b)
                         x = static_cast<unsigned char>(g());
                     return b;
                 },
                 sameBytes});
    t.push_back({"numeric", SQL_C_NUMERIC, SQL_DECIMAL, 18, 4,
                 [](std::mt19937_64& g) {
                     SQL_NUMERIC_STRUCT n{};
                     // Below 10^18, so at most 18 digits, the precision of the column. With scale
                     // 4 up to 14 of them stand before the point.
                     std::uint64_t m = g() % 1000000000000000000ull;
                     std::memcpy(n.val, &m, 8);
                     unsigned char digits[48];
                     // The returned digit count becomes the precision, so each value announces
                     // just the digits it has.
                     const int count = BaseConvertHexHugeToNumString(n.val, digits);
                     n.precision = static_cast<SQLCHAR>(count);
                     n.scale = 4;
                     // Zero is always sent as positive. The check compares signs, and a negative
                     // zero has no counterpart to come back as.
                     n.sign = (g() & 1) || m == 0 ? 1 : 0;
                     return bytesOf(n);
                 },
                 [](const std::vector<unsigned char>& in, const std::vector<unsigned char>& out) {
                     // Same value: magnitude and scale as sent, trailing zeros of the fraction aside.
                     SQL_NUMERIC_STRUCT a, b;
                     std::memcpy(&a, in.data(), sizeof a);
                     std::memcpy(&b, out.data(), sizeof b);
                     EXPECT_EQ(canonical(a), canonical(b));
                     EXPECT_EQ(a.sign, b.sign);
                 }});
    t.push_back({"decimal_text", SQL_C_CHAR, SQL_DECIMAL, 18, 3,
                 [](std::mt19937_64& g) {
                     char text[40];
                     // Thousandths from -10^12 up to 10^12 - 1, so at most ten digits before the
                     // point and three after it, which fits the column.
                     const long long units = static_cast<long long>(g() % 2000000000000ull) - 1000000000000LL;
                     std::snprintf(text, sizeof text, "%.3f", static_cast<double>(units) / 1000.0);
                     return std::vector<unsigned char>(text, text + std::strlen(text));
                 },
                 [](const std::vector<unsigned char>& in, const std::vector<unsigned char>& out) {
                     const std::string a(in.begin(), in.end());
                     const std::string b(reinterpret_cast<const char*>(out.data()));
                     // Compared as numbers, since the text may return in another form, for example
                     // 12.5 for 12.500.
                     EXPECT_EQ(std::strtod(a.c_str(), nullptr), std::strtod(b.c_str(), nullptr)) << a << " " << b;
                 }});
    t.push_back({"double_text", SQL_C_CHAR, SQL_DOUBLE, 15, 0,
                 [](std::mt19937_64& g) {
                     char text[40];
                     std::uniform_real_distribution<double> d(-1.0, 1.0);
                     // One digit before the point and 14 after it give the 15 significant digits
                     // of the column size.
                     std::snprintf(text, sizeof text, "%.14e", d(g) * std::pow(10.0, static_cast<int>(g() % 60) - 30));
                     return std::vector<unsigned char>(text, text + std::strlen(text));
                 },
                 [](const std::vector<unsigned char>& in, const std::vector<unsigned char>& out) {
                     const std::string a(in.begin(), in.end());
                     const std::string b(reinterpret_cast<const char*>(out.data()));
                     const double va = std::strtod(a.c_str(), nullptr);
                     // The tolerance is relative to the value sent, so it allows for a difference
                     // in the last digits at any magnitude.
                     EXPECT_NEAR(std::strtod(b.c_str(), nullptr), va, std::fabs(va) * 1e-14) << a << " " << b;
                 }});
    t.push_back({"varchar", SQL_C_CHAR, SQL_VARCHAR, 30, 0,
                 [](std::mt19937_64& g) {
                     // 0 to 29 characters, so the empty text is covered too and the column size of
                     // 30 is never exceeded.
                     std::vector<unsigned char> b(g() % 30);
                     // 95 characters from the blank onwards are the printable ASCII characters,
                     // none of them zero, so the text read back ends at its terminator.
                     for (auto& x : b)
                         x = static_cast<unsigned char>(' ' + g() % 95);
                     return b;
                 },
                 [](const std::vector<unsigned char>& in, const std::vector<unsigned char>& out) {
                     EXPECT_EQ(std::string(in.begin(), in.end()), std::string(reinterpret_cast<const char*>(out.data())));
                 }});
    return t;
}

class RoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(RoundTrip, RandomValues)
{
    const Trip& t = GetParam();
    SettingsContext ctx;
    KoGetDataState state;
    // The seed depends only on the two type codes, so a failing value appears again in the next
    // run.
    std::mt19937_64 gen(static_cast<unsigned>(t.cType * 131 + t.sqlType));
    KoColumnDesc col = column(t.sqlType, t.size, static_cast<SQLSMALLINT>(t.scale));
    const int internal = getInternalType(t.sqlType, 0);
    for (int i = 0; i < 300; ++i) {
        const std::vector<unsigned char> in = t.make(gen);
        In mid = send(&ctx, t.cType, col, in.data(), static_cast<std::int64_t>(in.size()), internal,
                      internal == KO_IT_DECIMAL ? 1008 : 64);
        ASSERT_EQ(mid.rc, 0) << t.name << " " << (mid.states.empty() ? 0 : mid.states[0]);
        std::vector<unsigned char> back(64 + 16, 0xEE);
        SQLLEN len = 0, flag = 0;
        BaseOutString out(back.data(), 64, &len, &flag);
        // One state object serves all 300 rounds, so each read has to start a new column or it
        // could continue the value before.
        state.startColumn();
        DiagScope diag;
        KoColumnDesc readCol = col;
        // The read is told the number of bytes that were really stored, in place of the nominal
        // size set by column.
        readCol.octetLength = static_cast<std::int64_t>(mid.bytes.size());
        const int rc = convertInternalToC(&ctx, &state, 1, readCol, t.cType, &out, mid.bytes.data(),
                                          mid.bytes.size(), internal, nullptr);
        ASSERT_EQ(rc, 0) << t.name;
        EXPECT_TRUE(diag.states().empty()) << t.name;
        for (std::size_t k = 64; k < back.size(); ++k)
            ASSERT_EQ(back[k], 0xEE);
        // Text keeps one byte more than was sent, for its terminator; binary takes the reported
        // length. Fixed types are then cut back to their own size: a four-byte integer goes from 5
        // to 4.
        back.resize(t.cType == SQL_C_BINARY ? static_cast<std::size_t>(len) : in.size() + 1);
        if (t.cType != SQL_C_CHAR && t.cType != SQL_C_BINARY)
            back.resize(in.size());
        t.check(in, back);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, RoundTrip, ::testing::ValuesIn(trips()),
                         [](const ::testing::TestParamInfo<Trip>& i) { return std::string(i.param.name); });

} // namespace
