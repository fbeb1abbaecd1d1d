// The conversion chosen once for a bound column against the general
// conversion: every (SQL type, C type) pair the validity table allows, on
// edge values (NULL, negative, extremes, fractions, values that do not fit),
// buffer sizes and application precisions, under a few connection settings.
// Where the chosen path finishes a value, the buffer, length, null flag and
// diagnostics are those of the general conversion; where it declines, it has
// written and posted nothing.
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conv_support.h"
#include "odbc/convert/convbound.h"
#include "odbc/convert/convcto.h"
#include "odbc/convert/valtypes.h"

namespace {

// Keeps the settings in a public member so that the test can change them before the first plan is
// chosen. Both paths then read the same object through the same context.
class BoundContext : public TestContext {
public:
    const KoConvertSettings& getConvertSettings() const override { return settings; }
    KoConvertSettings settings;
};

// One internal value as raw bytes plus the internal type that says how to read them. A NULL is
// marked by the flag, since empty bytes are also a legal value.
struct Value {
    std::string bytes;
    bool null = false;
    int type = KO_IT_CHAR;
};

template <typename T>
Value raw(T v, int type)
{
    // Copies the object representation, padding included, so a structure passed here must have no
    // bytes left unset.
    return Value{std::string(reinterpret_cast<const char*>(&v), sizeof v), false, type};
}

Value text(const std::string& s) { return Value{s, false, KO_IT_CHAR}; }
Value bytes(const std::string& s) { return Value{s, false, KO_IT_BINARY}; }
// The type stays KO_IT_CHAR whatever the column is, so a NULL in an integer column reaches the
// chosen path with a character type. The plan must look at the null length before it looks at the
// type.
Value null() { return Value{std::string(), true, KO_IT_CHAR}; }

// A decimal as the row decoder leaves it: the unscaled digits, the point
// after digitCount - scale of them, the sign; no normalising.
Value decimal(const std::string& digits, int scale, bool negative)
{
    InternalDecimal d;
    // Clears the unused digits and any padding, because raw() copies every byte of the structure.
    std::memset(&d, 0, sizeof d);
    // The digits are copied as given and must fit the digits array; the longest used here has 38.
    d.digitCount = static_cast<std::uint16_t>(digits.size());
    // The position may be negative or lie past the digits. "12345" with scale 2 gives 3 (123.45),
    // "5" with scale 2 gives -1 (0.05), and "45" with scale -2 gives 4 (4500).
    d.pointPosition = static_cast<std::int16_t>(static_cast<int>(digits.size()) - scale);
    d.sign = negative ? 1 : 0;
    std::memcpy(d.digits, digits.data(), digits.size());
    return raw(d, KO_IT_DECIMAL);
}

// A column description with the values to try in it. The name serves only to identify a failing
// combination.
struct Column {
    const char* name;
    KoColumnDesc desc;
    std::vector<Value> values;
};

// Every column gets code page 106, which is also the application's page except under parameter 1.
// The octet length simply equals the column size, even for character types.
KoColumnDesc desc(SQLSMALLINT sqlType, std::int64_t size, SQLSMALLINT scale = 0, int unsignedFlag = 0)
{
    KoColumnDesc d;
    d.sqlType = sqlType;
    d.columnSize = size;
    d.octetLength = size;
    d.scale = scale;
    d.unsignedFlag = unsignedFlag;
    d.codePage = 106;
    return d;
}

std::vector<Column> columns()
{
    // Longer than every buffer size except 600. As UTF-16 it needs 600 bytes before the
    // terminator, so even 600 bytes cannot hold it whole.
    const std::string longText(300, 'x');
    // Six bytes but five characters in UTF-8, so byte counts and character counts part, and a
    // plain copy is wrong wherever the code pages differ.
    const std::string accented = "h\xC3\xA9llo";
    // Shared by the six character columns. The list mixes text that parses as a number, a date, a
    // time, an interval or a GUID with text that does not, so parsed C types meet both good and
    // failing input. Values may be longer than the column's declared size.
    const std::vector<Value> texts = {null(), text(""), text("abc"), text("-12.50"), text("2024-02-29"),
                                      text("12:30:45"), text("1 02:03:04.5"), text(accented), text(longText),
                                      text("5B3E1D20-7A44-4C2B-9E61-0123456789AB")};
    std::string blob;
    // 7 and 256 have no common factor, so the first 256 bytes take each byte value exactly once,
    // zero included, and the last 44 repeat the start.
    for (int i = 0; i < 300; ++i)
        blob += static_cast<char>(i * 7);
    // The explicit length 3 is needed because the literal begins with a zero byte and would
    // otherwise make an empty string.
    const std::vector<Value> binaries = {null(), bytes(""), bytes(std::string("\x00\xff\x10", 3)), bytes(blob)};
    // The fraction counts billionths of a second. The timestamp column has scale 6, so the last
    // three digits (789) lie beyond what it declares.
    SQL_TIMESTAMP_STRUCT stamp{2024, 2, 29, 13, 14, 15, 123456789};
    SQL_TIMESTAMP_STRUCT midnight{1999, 12, 31, 0, 0, 0, 0};
    // Hour 24 lies outside the usual 0 to 23; whatever the general path makes of it, the chosen
    // path must agree or decline.
    SQL_TIMESTAMP_STRUCT hour24{2023, 12, 31, 24, 0, 0, 0};
    SQL_DATE_STRUCT leap{2024, 2, 29};
    SQL_DATE_STRUCT first{1, 1, 1};
    SQL_TIME_STRUCT evening{23, 59, 59};
    SQL_TIME_STRUCT lateHour{24, 0, 0};
    // The time takes 6 bytes and the explicit pad 2, which puts the fraction at offset 8. Naming
    // the pad gives those bytes a fixed value, since raw() copies them too.
    struct TimeFraction {
        SQL_TIME_STRUCT t;
        SQLUSMALLINT pad;
        SQLUINTEGER fraction;
    };
    const TimeFraction withFraction{{12, 0, 1}, 0, 500000000};
    const TimeFraction noFraction{{7, 8, 9}, 0, 0};
    SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
    // Unsigned columns are separate rows because the flag changes the range. The decimal rows hold
    // unnormalised digits on purpose: "10000" with scale 2 is 100.00, and "00012340000" with scale
    // 10 is 0.001234 with zeros at both ends. Interval columns carry their values as text.
    return {
        {"bit", desc(SQL_BIT, 1), {null(), raw<std::uint8_t>(0, KO_IT_UTINYINT), raw<std::uint8_t>(1, KO_IT_UTINYINT),
                                   raw<std::uint8_t>(2, KO_IT_BIT)}},
        {"tinyint", desc(SQL_TINYINT, 3), {null(), raw<std::int8_t>(-128, KO_IT_TINYINT),
                                           raw<std::int8_t>(0, KO_IT_TINYINT), raw<std::int8_t>(127, KO_IT_TINYINT)}},
        {"utinyint", desc(SQL_TINYINT, 3, 0, 1), {raw<std::uint8_t>(255, KO_IT_UTINYINT)}},
        {"smallint", desc(SQL_SMALLINT, 5), {null(), raw<std::int16_t>(-32768, KO_IT_SMALLINT),
                                             raw<std::int16_t>(12, KO_IT_SMALLINT),
                                             raw<std::int16_t>(32767, KO_IT_SMALLINT)}},
        {"usmallint", desc(SQL_SMALLINT, 5, 0, 1), {raw<std::uint16_t>(65535, KO_IT_USMALLINT)}},
        {"integer", desc(SQL_INTEGER, 10), {null(), raw<std::int32_t>(std::numeric_limits<std::int32_t>::min(), KO_IT_INTEGER),
                                            raw<std::int32_t>(-1, KO_IT_INTEGER), raw<std::int32_t>(0, KO_IT_INTEGER),
                                            raw<std::int32_t>(300, KO_IT_INTEGER),
                                            raw<std::int32_t>(std::numeric_limits<std::int32_t>::max(), KO_IT_INTEGER)}},
        {"uinteger", desc(SQL_INTEGER, 10, 0, 1), {raw<std::uint32_t>(4294967295u, KO_IT_UINTEGER)}},
        {"bigint", desc(SQL_BIGINT, 19), {null(), raw<std::int64_t>(i64min, KO_IT_BIGINT),
                                          raw<std::int64_t>(-5, KO_IT_BIGINT),
                                          raw<std::int64_t>(9000000000LL, KO_IT_BIGINT),
                                          raw<std::int64_t>(i64max, KO_IT_BIGINT)}},
        {"ubigint", desc(SQL_BIGINT, 20, 0, 1), {raw<std::uint64_t>(~0ull, KO_IT_UBIGINT)}},
        {"real", desc(SQL_REAL, 24), {null(), raw<float>(1.25f, KO_IT_REAL), raw<float>(-3.4e38f, KO_IT_REAL),
                                      raw<float>(0.1f, KO_IT_REAL)}},
        {"double", desc(SQL_DOUBLE, 53), {null(), raw<double>(0.0, KO_IT_DOUBLE), raw<double>(-1.5, KO_IT_DOUBLE),
                                          raw<double>(1e300, KO_IT_DOUBLE), raw<double>(3.5e38, KO_IT_DOUBLE),
                                          raw<double>(123456.789, KO_IT_DOUBLE)}},
        {"float", desc(SQL_FLOAT, 53), {raw<double>(42.0, KO_IT_DOUBLE)}},
        {"decimal(12,2)", desc(SQL_DECIMAL, 12, 2), {null(), decimal("12345", 2, false), decimal("12345", 2, true),
                                                     decimal("150", 2, false), decimal("5", 2, false),
                                                     decimal("5", 2, true), decimal("0", 2, false),
                                                     decimal("999999999999", 2, false), decimal("10000", 2, false)}},
        {"numeric(38,10)", desc(SQL_NUMERIC, 38, 10),
         {decimal("12345678901234567890123456789012345678", 10, false), decimal("1", 10, true),
          decimal("00012340000", 10, false)}},
        {"decimal(5,0)", desc(SQL_DECIMAL, 5, 0), {decimal("12300", 0, false), decimal("7", 0, true)}},
        {"decimal(20,-2)", desc(SQL_DECIMAL, 20, -2), {decimal("45", -2, false)}},
        {"date", desc(SQL_TYPE_DATE, 10), {null(), raw(leap, KO_IT_DATE), raw(first, KO_IT_DATE)}},
        {"time", desc(SQL_TYPE_TIME, 8), {null(), raw(evening, KO_IT_TIME), raw(lateHour, KO_IT_TIME)}},
        {"time(3)", desc(SQL_TYPE_TIME, 12, 3), {raw(withFraction, KO_IT_TIME_FRACTION),
                                                 raw(noFraction, KO_IT_TIME_FRACTION)}},
        {"timestamp", desc(SQL_TYPE_TIMESTAMP, 26, 6), {null(), raw(stamp, KO_IT_TIMESTAMP),
                                                        raw(midnight, KO_IT_TIMESTAMP),
                                                        raw(hour24, KO_IT_TIMESTAMP)}},
        {"char", desc(SQL_CHAR, 10), texts},
        {"varchar", desc(SQL_VARCHAR, 400), texts},
        {"longvarchar", desc(SQL_LONGVARCHAR, 100000), texts},
        {"wchar", desc(SQL_WCHAR, 10), texts},
        {"wvarchar", desc(SQL_WVARCHAR, 400), texts},
        {"wlongvarchar", desc(SQL_WLONGVARCHAR, 100000), texts},
        {"binary", desc(SQL_BINARY, 16), binaries},
        {"varbinary", desc(SQL_VARBINARY, 400), binaries},
        {"longvarbinary", desc(SQL_LONGVARBINARY, 100000), binaries},
        {"guid", desc(SQL_GUID, 36), {null(), raw(guid, KO_IT_GUID)}},
        {"interval day to second", desc(SQL_INTERVAL_DAY_TO_SECOND, 20, 6), {text("1 02:03:04.5")}},
        {"interval year to month", desc(SQL_INTERVAL_YEAR_TO_MONTH, 10), {text("3-11")}},
    };
}

// The plain codes (SQL_C_SHORT, SQL_C_LONG, SQL_C_TINYINT) stand beside their signed and unsigned
// forms because they are distinct codes, and a switch can treat them differently.
const int kCTypes[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SHORT, SQL_C_SSHORT, SQL_C_USHORT, SQL_C_LONG, SQL_C_SLONG,
                       SQL_C_ULONG, SQL_C_TINYINT, SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_SBIGINT, SQL_C_UBIGINT,
                       SQL_C_BIT, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_NUMERIC, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME,
                       SQL_C_TYPE_TIMESTAMP, SQL_C_BINARY, SQL_C_GUID, SQL_C_INTERVAL_YEAR,
                       SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_DAY, SQL_C_INTERVAL_DAY_TO_SECOND,
                       SQL_C_INTERVAL_HOUR_TO_MINUTE, SQL_C_INTERVAL_MINUTE_TO_SECOND};

// The steps fall on either side of real lengths: 0 has no room even for a terminator, 1 holds only
// a narrow one, 5 is odd for two-byte characters, 12 takes a date (10 characters and the
// terminator), and 41 takes GUID text (37 bytes).
const std::vector<std::int64_t> kSizes = {0, 1, 5, 12, 41, 600};
// Fixed-size results ignore the buffer length; a NULL clears no more than it.
const std::vector<std::int64_t> kFixedSizes = {0, 41};

// Selects which size list a C type is run with. SQL_C_GUID has a fixed 16-byte structure but still
// gets the full list.
bool sizedCType(int cType)
{
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY || cType == SQL_C_GUID;
}

// The bytes a NULL clears, as the statement gives them.
int nullWidth(int cType)
{
    // Only the plain codes are listed. SQL_C_SLONG, for instance, falls to 0, so a NULL clears
    // nothing there. The test hands the same number to setNull and to the planner, which keeps the
    // two paths comparable.
    switch (cType) {
    case SQL_C_CHAR: return 1;
    case SQL_C_WCHAR:
    case SQL_C_SHORT: return 2;
    case SQL_C_LONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_DOUBLE: return 8;
    default: return 0;
    }
}

// The two starting numbers differ from each other and from any real length, so an untouched field
// and a swapped length and null flag both show up.
struct Outcome {
    int rc = 0;
    std::vector<unsigned char> buffer;
    SQLLEN length = -77;
    SQLLEN indicator = -88;
    std::vector<int> states;
    std::vector<unsigned short> messages;
};

// With size 0 the buffer still has these 80 bytes, enough for the largest fixed structure among
// the C types. They are part of the comparison, so a write past the declared size is noticed.
const std::size_t kRoom = 64 + 16;  // fixed-size results ignore the buffer length

// How a bound column's length and null flag are given.
enum Layout { SEPARATE, LENGTH_ONLY, NEITHER };

// Produces the reference outcome. A NULL goes straight to setNull and anything else through
// convertInternalToC, each into a freshly filled buffer with its own diagnostics.
Outcome general(KoConvertContext* ctx, const KoColumnDesc& col, int cType, std::int64_t size, Layout layout,
                const Value& v, const KoAppPrecision* app)
{
    Outcome o;
    // The fill makes each written byte visible, including terminators and cleared bytes.
    o.buffer.assign(static_cast<std::size_t>(size) + kRoom, 0xEE);
    DiagScope diag;
    // A null pointer stands for a length or null flag the application did not bind; the sentinel
    // in the outcome then has to survive.
    BaseOutString out(o.buffer.data(), size, layout != NEITHER ? &o.length : nullptr,
                      layout == SEPARATE ? &o.indicator : nullptr,
                      cType == SQL_C_WCHAR ? static_cast<koCPType>(KO_CPKIND_UTF16) : KO_CP_LOCALE);
    if (v.null) {
        o.rc = out.setNull(nullWidth(cType));
    } else {
        // A new state for each value makes the conversion start at the first piece, as for a bound
        // column, with nothing carried over from the previous value.
        KoGetDataState state;
        o.rc = convertInternalToC(ctx, &state, 3, col, cType, &out, v.bytes.data(), v.bytes.size(), v.type, app);
    }
    o.states = diag.states();
    o.messages = diag.messages();
    return o;
}

class BoundConversion : public ::testing::TestWithParam<int> {};

// Walks columns, C types, application precisions, sizes, values and layouts. Each step takes the
// general outcome first, then runs the plan on an identical buffer and accepts one of two results:
// the same outcome, or a refusal that left no trace.
TEST_P(BoundConversion, ChosenPathWritesWhatTheGeneralPathWrites)
{
    BoundContext ctx;
    // Equal to the page given by desc(), so narrow text needs no transcoding unless parameter 1
    // changes this.
    ctx.appCodePage = 106;
    switch (GetParam()) {
    case 1:
        // The columns stay at 106, so narrow text now crosses code pages. ASCII bytes are the same
        // in both, while the accented sample is not.
        ctx.appCodePage = 4;
        ctx.settings.utf16CapacityInChars = 1;
        ctx.settings.noScalePadding = 1;
        break;
    case 2:
        ctx.settings.doubleToStringPrecision = 4;
        ctx.settings.workarounds = 0x10000;  // trailing fraction zeros stripped
        ctx.settings.usePositiveScale = 0;
        ctx.settings.odbc2 = 1;
        break;
    default:
        break;
    }
    KoAppPrecision unset;
    // With 5,1 the value 123.45 keeps only 123.4. The general path warns about that, so the chosen
    // path must decline it.
    KoAppPrecision fiveOne;
    fiveOne.precision = 5;
    fiveOne.scale = 1;
    fiveOne.precisionSet = fiveOne.scaleSet = 1;
    // Only the scale is marked as set here; precisionSet keeps its default although a precision is
    // filled in.
    KoAppPrecision wide;
    wide.precision = 30;
    wide.scale = 4;
    wide.scaleSet = 1;
    // These are the ODBC defaults for intervals: two leading digits and six digits of fractional
    // seconds.
    KoAppPrecision intervalDefaults;
    intervalDefaults.leading = 2;
    intervalDefaults.seconds = 6;

    std::set<std::pair<int, int>> finished;  // (SQL type, C type) pairs the chosen path completed
    int pairs = 0;
    for (const Column& column : columns()) {
        for (int cType : kCTypes) {
            {
                // Catches what the check posts for a refused pair. The inner block ends this scope
                // before the scopes of the comparisons open.
                DiagScope probe;
                if (BaseIsSqlToCValid(3, column.desc.sqlType, cType, 0) != 0)
                    continue;
            }
            ++pairs;
            // A null pointer means no application precision. Only SQL_C_NUMERIC and the interval
            // types are run with one.
            std::vector<const KoAppPrecision*> apps = {nullptr};
            if (cType == SQL_C_NUMERIC)
                apps = {&unset, &fiveOne, &wide};
            else if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
                apps = {&intervalDefaults};
            for (const KoAppPrecision* app : apps) {
                for (std::int64_t size : sizedCType(cType) ? kSizes : kFixedSizes) {
                    KoBoundPlan plan;
                    // Chosen once here and then reused for all values and layouts below, so the
                    // plan may depend on the column, C type, size and precision but never on a
                    // value.
                    koChooseBoundConversion(&ctx, column.desc, cType, size, app, nullWidth(cType), &plan);
                    // A plan must recognise the very arguments it was chosen for.
                    ASSERT_TRUE(koBoundPlanFits(plan, column.desc, cType, size, app));
                    for (std::size_t i = 0; i < column.values.size(); ++i) {
                        const Value& v = column.values[i];
                        for (Layout layout : {SEPARATE, LENGTH_ONLY, NEITHER}) {
                            if (layout == NEITHER && !v.null)
                                continue;  // nothing to compare but the buffer
                            SCOPED_TRACE(std::string(column.name) + " as C type " + std::to_string(cType) +
                                         ", value " + std::to_string(i) + ", buffer " + std::to_string(size) +
                                         ", layout " + std::to_string(layout) +
                                         (app == &fiveOne ? ", ARD 5,1" : app == &wide ? ", ARD 30,4" : ""));
                            const Outcome expected = general(&ctx, column.desc, cType, size, layout, v, app);
                            Outcome chosen;
                            chosen.buffer.assign(static_cast<std::size_t>(size) + kRoom, 0xEE);
                            KoCellValue cell;
                            cell.data = v.bytes.data();
                            // NULL is told by the length alone, so an empty string (length 0)
                            // remains a value.
                            cell.length = v.null ? SQL_NULL_DATA : static_cast<std::int64_t>(v.bytes.size());
                            cell.internalType = v.type;
                            cell.desc = &column.desc;
                            DiagScope diag;
                            const int rc = koRunBoundConversion(plan, cell, chosen.buffer.data(),
                                                                layout != NEITHER ? &chosen.length : nullptr,
                                                                layout == SEPARATE ? &chosen.indicator : nullptr);
                            // Checked before looking at rc, because the rule holds for finished
                            // and declined values alike.
                            ASSERT_EQ(0u, diag.count()) << "the chosen path posts nothing";
                            if (rc != 0) {
                                // Declined: untouched, for the general path to fill.
                                EXPECT_EQ(std::vector<unsigned char>(chosen.buffer.size(), 0xEE), chosen.buffer);
                                // Both sentinels must survive a refusal, since the general path
                                // would run next on the same fields.
                                EXPECT_EQ(-77, chosen.length);
                                EXPECT_EQ(-88, chosen.indicator);
                                continue;
                            }
                            // Finishing is allowed only where the general path succeeds without a
                            // warning. "abc" in a 1-byte character buffer is truncated there, so
                            // the chosen path has to decline it.
                            EXPECT_EQ(0, expected.rc);
                            EXPECT_EQ(std::vector<int>(), expected.states)
                                << "a value the general path warns about was finished by the chosen one";
                            // Compares the whole buffer with its fill, so stray bytes after the
                            // result count as a difference too.
                            EXPECT_EQ(expected.buffer, chosen.buffer);
                            EXPECT_EQ(expected.length, chosen.length);
                            EXPECT_EQ(expected.indicator, chosen.indicator);
                            // NULLs are left out, or a pair that finished nothing but NULLs would
                            // look covered.
                            if (!v.null)
                                finished.insert({column.desc.sqlType, cType});
                        }
                    }
                }
            }
        }
    }
    // The lists give 32 columns by 28 C types, 896 combinations. The floor catches a validity
    // table that suddenly refuses most of them, which would leave the loops with little to
    // compare. Columns are counted, not distinct SQL types.
    EXPECT_GT(pairs, 300) << "the validity table allows this many of the listed pairs";
    // The common pairs take the chosen path for ordinary values.
    if (GetParam() == 0) {
        // Without this list the test would still pass if every value were declined.
        const std::pair<int, int> common[] = {
            {SQL_INTEGER, SQL_C_SLONG},          {SQL_BIGINT, SQL_C_SBIGINT},   {SQL_SMALLINT, SQL_C_SBIGINT},
            {SQL_INTEGER, SQL_C_CHAR},           {SQL_DOUBLE, SQL_C_DOUBLE},    {SQL_REAL, SQL_C_FLOAT},
            {SQL_DECIMAL, SQL_C_CHAR},           {SQL_DECIMAL, SQL_C_WCHAR},    {SQL_DECIMAL, SQL_C_NUMERIC},
            {SQL_NUMERIC, SQL_C_NUMERIC},        {SQL_TYPE_DATE, SQL_C_TYPE_DATE},
            {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP}, {SQL_TYPE_TIME, SQL_C_TYPE_TIME},
            {SQL_VARCHAR, SQL_C_CHAR},           {SQL_CHAR, SQL_C_CHAR},        {SQL_VARCHAR, SQL_C_WCHAR},
            {SQL_WVARCHAR, SQL_C_WCHAR},         {SQL_LONGVARCHAR, SQL_C_CHAR}, {SQL_VARBINARY, SQL_C_BINARY}};
        // One finished value at any size and precision is enough for a pair to be in the set.
        for (const auto& p : common)
            EXPECT_EQ(1u, finished.count(p)) << "SQL type " << p.first << " as C type " << p.second;
    } else if (GetParam() == 1) {
        // Narrow ASCII text in ISO 8859-1 and integers as text still go the chosen way.
        EXPECT_EQ(1u, finished.count({SQL_VARCHAR, SQL_C_CHAR}));
        EXPECT_EQ(1u, finished.count({SQL_INTEGER, SQL_C_CHAR}));
    }
}

// The parameters are the case numbers of the switch in the test; a new setting needs an entry
// here, a case there and a name below.
INSTANTIATE_TEST_SUITE_P(Settings, BoundConversion, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == 0 ? std::string("StatementDefaults")
                                                 : i.param == 1 ? std::string("Latin1CharactersCounted")
                                                                : std::string("PrecisionAndWorkarounds");
                         });

}  // namespace
