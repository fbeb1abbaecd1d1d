// Escape expansion: texts against what the recording hook was given and the
// text that results, marker counts, malformed escapes, the argument copier
// and the scalar-function table.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "tests/odbc/sqltext/sqltext_support.h"

namespace {

// Runs SQL texts with ODBC escapes through expandEscapesW and checks the rewritten text, the
// markers counted, the hook calls and the diagnostics posted. Most tests share one path: a UTF-8
// literal becomes a UTF-16 source, a BaseInStringW is laid over it, the expansion calls the
// connection's hook for an escape, and the text is read back from the BaseInStringW. Further
// groups check the scalar-function table, the argument copier in its wide and 8-bit forms, the
// bare scanner, and the handling of NATIVE and REFRESH. Connection settings are changed after
// construction and before the expansion.
struct ExpandCase {
    const char* name;
    std::string text;
    std::string expected;
    // Parameter markers outside quotes and comments; those inside a function or call escape count
    // as well.
    int markers;
    // Hook calls in the order they must happen, which for nested escapes is outer before inner.
    std::vector<HookCall> calls;
};

// Flattens the calls to one string, such as "4/18:(name)|", so a mismatch in kind, function,
// argument or order shows up as readable text in the failure message.
std::string describe(const std::vector<HookCall>& calls)
{
    std::ostringstream s;
    for (const HookCall& c : calls)
        s << c.kind << "/" << c.function << ":" << c.argument << "|";
    return s.str();
}

class ExpandTable : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTable, RewritesThroughTheHook)
{
    const ExpandCase& c = GetParam();
    DiagScope diag;
    RecordingConnection conn;
    std::u16string source = u16(c.text);
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    std::uint16_t markers = 0;
    std::uint32_t dropped = 9;
    std::uint32_t callKind = 9;
    // The expansion works on text itself: afterwards text.data and text.length describe the
    // result, while source must still hold what the application passed.
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, &markers, &dropped, 0, &callKind)) << c.name;
    EXPECT_EQ(c.expected, u8(text.data, text.length));
    EXPECT_EQ(c.markers, markers);
    EXPECT_EQ(describe(c.calls), describe(conn.calls));
    EXPECT_EQ(0u, diag.count());
    // The application's buffer is never written.
    EXPECT_EQ(u16(c.text), source);
}

// An expected mark reads [kind/function:argument]. In NestedFunctionsInnerAfterOuter the hook
// first gets kind 4, function 18 and "({fn LCASE(x)})"; it copies that argument through, the copy
// is scanned again, and the inner escape then gives function 6 with "(x)", which makes
// "[4/18:([4/6:(x)])]". A function name the table lacks still reaches the hook, with function 0.
// An unknown keyword in braces stays as text, though an escape within it is expanded. LOCATE gets
// 67 with two arguments and 10 with three.
const ExpandCase kExpand[] = {
    {"PlainTextKeptTrailingBlanksGo", "SELECT 1  \t\n", "SELECT 1", 0, {}},
    {"MarkersCounted", "SELECT ? FROM t WHERE a = ? AND b = ?", "SELECT ? FROM t WHERE a = ? AND b = ?", 3, {}},
    {"QuotedBracesAndCommentOpeners", "SELECT '{fn x}', \"--?\", '/*', `{`, ? FROM t",
     "SELECT '{fn x}', \"--?\", '/*', `{`, ? FROM t", 1, {}},
    {"DoubledQuoteStaysQuoted", "SELECT 'it''s {d x}?' , ?", "SELECT 'it''s {d x}?' , ?", 1, {}},
    {"MarkersInCommentsNotCounted", "SELECT ? -- ? {fn x\n, ? /* ? {d */ FROM t",
     "SELECT ? -- ? {fn x\n, ? /* ? {d */ FROM t", 2, {}},
    {"Date", "SELECT {d '2020-01-02'}", "SELECT [1/0:2020-01-02]", 0, {{1, 0, "2020-01-02"}}},
    {"DateWithSlashes", "{d '2020/01/02'}", "[1/0:2020/01/02]", 0, {{1, 0, "2020/01/02"}}},
    {"DateNationalQuotes", "{d N'2020-01-02'}", "[1/0:2020-01-02]", 0, {{1, 0, "2020-01-02"}}},
    {"DateUpperCaseKeyword", "{ D '2020-01-02' }", "[1/0:2020-01-02]", 0, {{1, 0, "2020-01-02"}}},
    {"Time", "{t '10:00:00'}", "[0/0:10:00:00]", 0, {{0, 0, "10:00:00"}}},
    {"Timestamp", "{ts '2020-01-02 10:00:00'}", "[2/0:2020-01-02 10:00:00]", 0, {{2, 0, "2020-01-02 10:00:00"}}},
    {"TimestampFraction", "{ts '2020-01-02 10:00:00.123456789'}", "[2/0:2020-01-02 10:00:00.123456789]", 0,
     {{2, 0, "2020-01-02 10:00:00.123456789"}}},
    {"TimestampZone", "{ts '2020-01-02 10:00:00+01:00'}", "[3/0:2020-01-02 10:00:00+01:00]", 0,
     {{3, 0, "2020-01-02 10:00:00+01:00"}}},
    {"TimestampFractionAndZone", "{ts '2020-01-02 10:00:00.5-05:30'}", "[3/0:2020-01-02 10:00:00.5-05:30]", 0,
     {{3, 0, "2020-01-02 10:00:00.5-05:30"}}},
    {"MarkerInLiteralNotCounted", "{b '?'} ?", "[22/0:?] ?", 1, {{22, 0, "?"}}},
    {"Binary", "{b 'ABCD'}", "[22/0:ABCD]", 0, {{22, 0, "ABCD"}}},
    {"Literal", "{l 'x'}", "[23/0:'x']", 0, {{23, 0, "'x'"}}},
    {"Function", "{fn UCASE(name)}", "[4/18:(name)]", 0, {{4, 18, "(name)"}}},
    {"FunctionLowerCase", "{fn curdate()}", "[4/43:()]", 0, {{4, 43, "()"}}},
    {"LocateTwoArguments", "{fn LOCATE('a', b)}", "[4/67:('a', b)]", 0, {{4, 67, "('a', b)"}}},
    {"LocateThreeArguments", "{fn LOCATE('a', b, 2)}", "[4/10:('a', b, 2)]", 0, {{4, 10, "('a', b, 2)"}}},
    {"FunctionName23Units", "{fn ABCDEFGHIJKLMNOPQRSTUVW(x)}", "[4/0:(x)]", 0, {{4, 0, "(x)"}}},
    {"FunctionNameLongest", "{fn seconds_since_midnight(x)}", "[4/65:(x)]", 0, {{4, 65, "(x)"}}},
    {"FunctionNameZ", "{fn ZERO(x)}", "[4/0:(x)]", 0, {{4, 0, "(x)"}}},
    {"FunctionMarkersCounted", "SELECT {fn MOD(?, ?)} FROM t", "SELECT [4/32:(?, ?)] FROM t", 2,
     {{4, 32, "(?, ?)"}}},
    {"NestedFunctionsInnerAfterOuter", "{fn UCASE({fn LCASE(x)})}", "[4/18:([4/6:(x)])]", 0,
     {{4, 18, "({fn LCASE(x)})"}, {4, 6, "(x)"}}},
    {"Call", "{call p(?, ?)}", "[7/0:p(?, ?)]", 2, {{7, 0, "p(?, ?)"}}},
    {"CallWithNestedFunction", "{call p({fn NOW()}, ?)}", "[7/0:p([4/53:()], ?)]", 1,
     {{7, 0, "p({fn NOW()}, ?)"}, {4, 53, "()"}}},
    {"OuterJoin", "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM [5/0:t1 LEFT OUTER JOIN t2 ON t1.a = t2.a]", 0, {{5, 0, "t1 LEFT OUTER JOIN t2 ON t1.a = t2.a"}}},
    {"LikeEscape", "a LIKE 'x\\_%' {escape '\\'}", "a LIKE 'x\\_%' [6/0:'\\']", 0, {{6, 0, "'\\'"}}},
    {"IntervalYear", "{interval '1' year}", "[9/0:'1' year]", 0, {{9, 0, "'1' year"}}},
    {"IntervalYearToMonth", "{INTERVAL '1-2' YEAR TO MONTH}", "[15/0:'1-2' YEAR TO MONTH]", 0,
     {{15, 0, "'1-2' YEAR TO MONTH"}}},
    {"IntervalDayToMinute", "{interval '1 2:3' day to minute}", "[17/0:'1 2:3' day to minute]", 0,
     {{17, 0, "'1 2:3' day to minute"}}},
    {"IntervalHourToSecond", "{interval '1:2:3' hour to second}", "[20/0:'1:2:3' hour to second]", 0,
     {{20, 0, "'1:2:3' hour to second"}}},
    {"IntervalMinuteToSecond", "{interval '1:2' minute to second}", "[21/0:'1:2' minute to second]", 0,
     {{21, 0, "'1:2' minute to second"}}},
    {"IntervalMinute", "{interval '5' minute}", "[13/0:'5' minute]", 0, {{13, 0, "'5' minute"}}},
    {"IntervalSecond", "{interval '5' second}", "[14/0:'5' second]", 0, {{14, 0, "'5' second"}}},
    {"Native", "{native x}", "[25/0:x]", 0, {{25, 0, "x"}}},
    {"Refresh", "{refresh t}", "[26/0:t]", 0, {{26, 0, "t"}}},
    {"VendorForm", "SELECT --(*vendor(Microsoft),product(ODBC) fn UCASE(?) *)-- FROM t",
     "SELECT [4/18:(?)] FROM t", 1, {{4, 18, "(?)"}}},
    {"VendorFormSpacedAndLowerCase", "--(* VENDOR ( microsoft ) , PRODUCT ( odbc ) d '2020-01-02'*)--",
     "[1/0:2020-01-02]", 0, {{1, 0, "2020-01-02"}}},
    {"OtherVendorStays", "SELECT --(*vendor(Other),product(ODBC) fn x(?)*)-- , ?",
     "SELECT --(*vendor(Other),product(ODBC) fn x(?)*)-- , ?", 1, {}},
    {"OtherProductStays", "--(*vendor(Microsoft),product(JDBC) fn x()*)--",
     "--(*vendor(Microsoft),product(JDBC) fn x()*)--", 0, {}},
    {"UnknownBraceStaysAndInnerExpands", "{unknown {fn NOW()} ?}", "{unknown [4/53:()] ?}", 1, {{4, 53, "()"}}},
    {"EmptyBraces", "a {} b", "a {} b", 0, {}},
    {"VendorEscapeInsideBraces", "{fn UCASE(--(*vendor(Microsoft),product(ODBC) fn LCASE(x)*)--)}",
     "[4/18:([4/6:(x)])]", 0, {{4, 18, "(--(*vendor(Microsoft),product(ODBC) fn LCASE(x)*)--)"}, {4, 6, "(x)"}}},
    {"NonLatinIdentifiers", "SELECT \xE5\x90\x8D\xE5\x89\x8D, '\xE5\x80\xA4?' FROM \xE8\xA1\xA8 WHERE x = {fn UCASE(?)}",
     "SELECT \xE5\x90\x8D\xE5\x89\x8D, '\xE5\x80\xA4?' FROM \xE8\xA1\xA8 WHERE x = [4/18:(?)]", 1, {{4, 18, "(?)"}}},
};

// The row's name becomes part of the test's name, so it must be unique within the table and hold
// letters, digits or underscores, with no blanks or hyphens.
INSTANTIATE_TEST_SUITE_P(Escapes, ExpandTable, ::testing::ValuesIn(kExpand),
                         [](const ::testing::TestParamInfo<ExpandCase>& i) { return std::string(i.param.name); });

// A malformed text and the number of the one message it must post.
struct ErrorCase {
    const char* name;
    std::string text;
    unsigned short message;
};

class EscapeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EscapeErrors, PostTheirMessageWithState51)
{
    const ErrorCase& c = GetParam();
    DiagScope diag;
    RecordingConnection conn;
    std::u16string source = u16(c.text);
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    std::uint16_t markers = 0;
    std::uint32_t dropped = 0;
    EXPECT_EQ(1, conn.expandEscapesW(text, 0, &markers, &dropped, 0, nullptr)) << c.name;
    // Comparing whole vectors also demands that exactly one record was posted; a second message
    // from a caller further up would fail the test.
    EXPECT_EQ(std::vector<int>{51}, diag.states());
    EXPECT_EQ(std::vector<unsigned short>{c.message}, diag.messages());
}

// The near misses matter most. "2020-01-02 10:00:00." has 20 units, a point with no digit after
// it; the one with ten fraction digits has 30, one more than the 29 accepted in the expansion
// table. In NestedWithoutCloser the single brace closes the inner escape and leaves the outer one
// open. An unknown keyword in the vendor form is an error, while in plain braces it is left as
// text.
const ErrorCase kErrors[] = {
    {"BraceWithoutCloser", "SELECT {fn UCASE(x)", 6021},
    {"CloserInsideQuotes", "SELECT {fn UCASE('}')", 6021},
    {"NestedWithoutCloser", "{fn UCASE({fn LCASE(x)}", 6021},
    {"VendorWithoutCloser", "--(*vendor(Microsoft),product(ODBC) fn x()", 6021},
    {"VendorClosedByBrace", "--(*vendor(Microsoft),product(ODBC) fn x()}", 6021},
    {"VendorWithoutParenthesis", "--(*vendor Microsoft*)--", 6028},
    {"VendorWithoutComma", "--(*vendor(Microsoft) product(ODBC) fn x()*)--", 6028},
    {"VendorWithoutProduct", "--(*vendor(Microsoft),(ODBC) fn x()*)--", 6028},
    {"VendorEmpty", "--(**)--", 6028},
    {"VendorUnknownKeyword", "--(*vendor(Microsoft),product(ODBC) bogus x*)--", 6005},
    {"MarkerWithoutEquals", "{? call p}", 6005},
    {"MarkerWithoutCall", "{?=cal p}", 6005},
    {"DateShort", "{d '2020-1-02'}", 6029},
    {"DateLetters", "{d '2020-0a-02'}", 6029},
    {"DateEmpty", "{d ''}", 6029},
    {"DateNothing", "{d}", 6029},
    {"TimeShort", "{t '10:00'}", 6030},
    {"TimeFractionNotAllowed", "{t '10:00:00.5'}", 6030},
    {"TimeBadSeparator", "{t '10-00-00'}", 6030},
    {"TimestampTwentyUnits", "{ts '2020-01-02 10:00:00.'}", 6031},
    {"TimestampDateOnly", "{ts '2020-01-02'}", 6031},
    {"TimestampTooLong", "{ts '2020-01-02 10:00:00.1234567890'}", 6031},
    {"TimestampLetters", "{ts '2020-01-02 10:0x:00'}", 6031},
    {"TimestampBadZone", "{ts '2020-01-02 10:00:00+1:00'}", 6031},
    {"FunctionWithoutName", "{fn }", 6049},
    {"IntervalWithoutField", "{interval '1' fortnight}", 6052},
};

INSTANTIATE_TEST_SUITE_P(Malformed, EscapeErrors, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(EscapeSettings, LiteralChecksFollowTheConnection)
{
    DiagScope diag;
    RecordingConnection conn;
    // With the default setting a time with a fraction is refused, as the row
    // TimeFractionNotAllowed shows; this setting lets '10:00:00.25' through.
    conn.fractionalTime = 1;
    // The limit counts the units of the whole literal: '2020-01-02 10:00:00.123' has 19 + 1 + 3 =
    // 23 and just fits.
    conn.maxTimestampLength = 23;
    std::u16string source = u16("{t '10:00:00.25'} {ts '2020-01-02 10:00:00.123'}");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ("[0/0:10:00:00.25] [2/0:2020-01-02 10:00:00.123]", u8(text.data, text.length));

    // One more digit makes 24 units, over the limit of 23, and the usual timestamp message is
    // posted.
    std::u16string longer = u16("{ts '2020-01-02 10:00:00.1234'}");
    BaseInStringW text2(sqlw(longer), static_cast<std::int64_t>(longer.size()));
    EXPECT_EQ(1, conn.expandEscapesW(text2, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(std::vector<unsigned short>{6031}, diag.messages());
}

TEST(EscapeSettings, BlankBeforeOutputUnlessSuppressed)
{
    DiagScope diag;
    RecordingConnection conn;
    // Overrides what the recording connection's constructor sets. Three hook outputs follow, so
    // three blanks are expected, the nested one included; nothing is added after an output, hence
    // "]b".
    conn.noBlankBeforeEscape = 0;
    std::u16string source = u16("a{fn NOW()}b{fn UCASE({fn LCASE(x)})}");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ("a [4/53:()]b [4/18:( [4/6:(x)])]", u8(text.data, text.length));
}

TEST(EscapeSettings, QuoteCharactersOfTheConnection)
{
    DiagScope diag;
    RecordingConnection conn;
    conn.quoteChars[2] = 0;  // the grave accent quotes nothing
    // The same kind of text stands in both quotes: the escape between grave accents must now
    // expand, while the braces between double quotes must still be left alone.
    std::u16string source = u16("SELECT `{fn NOW()}`, \"{d x}\"");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ("SELECT `[4/53:()]`, \"{d x}\"", u8(text.data, text.length));
}

TEST(EscapeSettings, NestedBlockComments)
{
    DiagScope diag;
    RecordingConnection conn;
    std::u16string source = u16("/* a /* b */ ? {fn NOW()} */ ?");
    BaseInStringW flat(sqlw(source), static_cast<std::int64_t>(source.size()));
    std::uint16_t markers = 0;
    ASSERT_EQ(0, conn.expandEscapesW(flat, 0, &markers, nullptr, 0, nullptr));
    EXPECT_EQ("/* a /* b */ ? [4/53:()] */ ?", u8(flat.data, flat.length));
    EXPECT_EQ(2, markers);

    conn.nestedComments = 1;
    // A new text is laid over the same source, because the first one already holds its expanded
    // result; the source itself was not changed.
    BaseInStringW nested(sqlw(source), static_cast<std::int64_t>(source.size()));
    markers = 0;
    ASSERT_EQ(0, conn.expandEscapesW(nested, 0, &markers, nullptr, 0, nullptr));
    EXPECT_EQ(u8(nested.data, nested.length), "/* a /* b */ ? {fn NOW()} */ ?");
    EXPECT_EQ(1, markers);
}

// Two switches that can keep a procedure's return value, with the hook kind and the dropped mark
// they must lead to.
struct CallCase {
    const char* name;
    // Passed to expandEscapesW for this one call.
    std::uint32_t keepReturnValue;
    // Set on the connection as keepsReturnValue.
    std::int32_t connectionKeeps;
    int kind;
    std::uint32_t dropped;
};

class ReturnValueCalls : public ::testing::TestWithParam<CallCase> {};

TEST_P(ReturnValueCalls, KindAndDroppedMark)
{
    const CallCase& c = GetParam();
    DiagScope diag;
    RecordingConnection conn;
    conn.keepsReturnValue = c.connectionKeeps;
    std::u16string source = u16("{?=call p(?)}");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    std::uint16_t markers = 0;
    // Starts at a value that is neither 0 nor 1, so the check below also proves that the expansion
    // wrote the mark.
    std::uint32_t dropped = 7;
    std::uint32_t callKind = 0;
    ASSERT_EQ(0, conn.expandEscapesW(text, c.keepReturnValue, &markers, &dropped, 0, &callKind));
    ASSERT_EQ(1u, conn.calls.size());
    EXPECT_EQ(c.kind, conn.calls[0].kind);
    // The hook gets the call without its "?=" part; whether a return value is wanted shows in the
    // kind alone.
    EXPECT_EQ("p(?)", conn.calls[0].argument);
    EXPECT_EQ(c.dropped, dropped);
    EXPECT_EQ(3u, callKind);
    // The text has two question marks, but the one before "=call" is not counted, whether the
    // return value is kept or dropped.
    EXPECT_EQ(1, markers);
}

// Either switch is enough to keep the value: kind 8 with the mark at 0. With both off the kind is
// 7, the same as a call without a return value, and the mark is 1.
const CallCase kCalls[] = {
    {"DroppedOnPrepare", 0, 0, 7, 1},
    {"KeptForNativeSql", 1, 0, 8, 0},
    {"KeptByTheConnection", 0, 1, 8, 0},
};

INSTANTIATE_TEST_SUITE_P(Calls, ReturnValueCalls, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<CallCase>& i) { return std::string(i.param.name); });

TEST(EscapeHooks, KeepMarkLeavesTheEscapeAndClears)
{
    DiagScope diag;
    RecordingConnection conn;
    // Kind 4 is the function escape, so UCASE and NOW are kept while the date between them is of
    // another kind and expands.
    conn.keepKinds = {4};
    std::u16string source = u16("SELECT {fn UCASE({d '2020-01-02'})}, {fn NOW()} FROM t");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr));
    // The kept function's inner escape is still expanded.
    EXPECT_EQ("SELECT {fn UCASE([1/0:2020-01-02])}, {fn NOW()} FROM t", u8(text.data, text.length));
    // A kept escape is still offered to the hook: the calls are UCASE, the date inside it, and
    // NOW.
    EXPECT_EQ(3u, conn.calls.size());
    // The keep was that escape's answer: nothing of it lingers for the next
    // expansion on the connection.
    conn.keepKinds.clear();
    std::u16string next = u16("SELECT {fn NOW()}");
    BaseInStringW again(sqlw(next), static_cast<std::int64_t>(next.size()));
    ASSERT_EQ(0, conn.expandEscapesW(again, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ("SELECT [4/", u8(again.data, again.length).substr(0, 10));
}

TEST(EscapeHooks, FailingHookFailsTheExpansion)
{
    DiagScope diag;
    RecordingConnection conn;
    // Kind 7 is the procedure call, the second escape of the text, so the date has already been
    // rewritten when the hook fails.
    conn.failKind = 7;
    std::u16string source = u16("{d '2020-01-02'} {call p}");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    EXPECT_EQ(1, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr));
    // The hook's own record is the only one expected; the expansion adds none on top of it.
    EXPECT_EQ(std::vector<int>{60}, diag.states());
    // Changes before the failure stay.
    EXPECT_EQ(0u, u8(text.data, text.length).find("[1/0:2020-01-02] "));
}

TEST(EscapeHooks, EightBitHookWorksOnConvertedText)
{
    DiagScope diag;
    RecordingConnection conn;
    TestContext ctx;
    // Selects UTF-8 as the application's code page, so the accented letter reaches the hook as two
    // bytes and must come back as one UTF-16 unit.
    ctx.appCodePage = 106;
    ctx.appMax = 4;
    conn.context = &ctx;
    // Routes the escapes to the 8-bit hook; the angle brackets in the expected text prove that it
    // was the one called.
    conn.utf16Hooks = 0;
    std::u16string source = u16("SELECT {fn UCASE('\xC3\xA9')}, {d '2020-01-02'} FROM t");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ("SELECT <4/18:('\xC3\xA9')>, <1/0:2020-01-02> FROM t", u8(text.data, text.length));

    // The 8-bit path converts through this context, so without one the expansion fails with a
    // record rather than calling the hook on unconverted text.
    conn.context = nullptr;
    BaseInStringW again(sqlw(source), static_cast<std::int64_t>(source.size()));
    EXPECT_EQ(1, conn.expandEscapesW(again, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(std::vector<int>{60}, diag.states());
}

struct SeveralCase {
    const char* text;
    std::int32_t several;
};

class SeveralStatements : public ::testing::TestWithParam<SeveralCase> {};

// The answer comes through the optional last argument of expandEscapesW, which the other tests
// leave out. It starts at 9 so that an unwritten value cannot pass for 0 or 1.
TEST_P(SeveralStatements, SemicolonOutsideQuotesBeforeTheLastUnit)
{
    DiagScope diag;
    RecordingConnection conn;
    std::u16string source = u16(GetParam().text);
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    std::int32_t several = 9;
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr, &several));
    EXPECT_EQ(GetParam().several, several) << GetParam().text;
}

// A semicolon counts when more of the statement follows, as in "SELECT 1; SELECT 2". One at the
// end does not, even with blanks after it, nor does one in quotes or in a line comment. A text
// that creates a procedure is one statement in spite of the semicolon in its body. The last row
// shows that an escape before the semicolon does not disturb the answer.
INSTANTIATE_TEST_SUITE_P(Texts, SeveralStatements,
                         ::testing::Values(SeveralCase{"SELECT 1; SELECT 2", 1}, SeveralCase{"SELECT 1;", 0},
                                           SeveralCase{"SELECT 1;  ", 0}, SeveralCase{"SELECT ';' , 1", 0},
                                           SeveralCase{"SELECT 1 -- ;\n", 0},
                                           SeveralCase{"create procedure p as select 1; select 2", 0},
                                           SeveralCase{"SELECT {fn NOW()}; SELECT 2", 1}));

// ---- the scalar-function table ----

// The table's rows as they are published: position, name, code.
const char* const kPublishedFunctions =
    "0 ABS 19|1 ACOS 20|2 ASCII 1|3 ASIN 21|4 ATAN 22|5 ATAN2 23|6 BIT_LENGTH 68|7 CAST_TO_NATIVE 76|"
    "8 CEILING 24|9 CHAR 2|10 CHARACTER_LENGTH 70|11 CHAR_LENGTH 69|12 CONCAT 3|13 CONVERT 64|14 COS 25|"
    "15 COT 26|16 CURDATE 43|17 CURRENT_DATE 73|18 CURRENT_TIME 74|19 CURRENT_TIMESTAMP 75|20 CURTIME 44|"
    "21 DATABASE 62|22 DAYNAME 45|23 DAYOFMONTH 46|24 DAYOFWEEK 47|25 DAYOFYEAR 48|26 DEGREES 27|"
    "27 DIFFERENCE 4|28 EXP 28|29 EXTRACT 60|30 FLOOR 29|31 HOUR 49|32 IFNULL 63|33 INSERT 5|34 JULIAN_DAY 66|"
    "35 LCASE 6|36 LEFT 7|37 LENGTH 9|38 LOCATE 10|39 LOCATE 67|40 LOG 30|41 LOG10 31|42 LTRIM 8|43 MINUTE 50|"
    "44 MOD 32|45 MONTH 51|46 MONTHNAME 52|47 NOW 53|48 OCTET_LENGTH 71|49 PI 33|50 POSITION 72|51 POWER 34|"
    "52 QUARTER 54|53 RADIANS 35|54 RAND 36|55 REPEAT 11|56 REPLACE 12|57 RIGHT 13|58 ROUND 37|59 RTRIM 14|"
    "60 SECOND 55|61 SECONDS_SINCE_MIDNIGHT 65|62 SIGN 38|63 SIN 39|64 SOUNDEX 15|65 SPACE 16|66 SQRT 40|"
    "67 SUBSTRING 17|68 TAN 41|69 TIMESTAMPADD 56|70 TIMESTAMPDIFF 57|71 TRUNCATE 42|72 UCASE 18|73 USER 61|"
    "74 WEEK 58|75 YEAR 59";

// Splits the published string at "|" and each row at blanks, then compares name and code at the
// given position, so a moved row fails as well as a changed one.
TEST(EscapeFunctionTable, MatchesThePublishedRows)
{
    std::istringstream rows(kPublishedFunctions);
    std::string row;
    unsigned count = 0;
    while (std::getline(rows, row, '|')) {
        std::istringstream fields(row);
        unsigned position = 0;
        std::string name;
        unsigned code = 0;
        fields >> position >> name >> code;
        // Stops the test before the position is used as an index, since a row beyond the table
        // would be read out of bounds.
        ASSERT_LT(position, kEscapeFunctionCount);
        const KoEscapeFunction& f = kEscapeFunctions[position];
        EXPECT_EQ(name, u8(f.name, f.length)) << position;
        EXPECT_EQ(code, f.code) << name;
        ++count;
    }
    // Catches the other direction: a row added to the driver's table but not to the published
    // string.
    EXPECT_EQ(count, kEscapeFunctionCount);
}

TEST(EscapeFunctionTable, SortedAndRangesCoverEachLetter)
{
    // Compares neighbours with "less or equal", not "less", because LOCATE stands in two rows next
    // to each other.
    for (unsigned i = 1; i < kEscapeFunctionCount; ++i) {
        std::string a = u8(kEscapeFunctions[i - 1].name, kEscapeFunctions[i - 1].length);
        std::string b = u8(kEscapeFunctions[i].name, kEscapeFunctions[i].length);
        EXPECT_LE(a, b) << i;
    }
    // The ranges cover A to Y. Z has none, so a name such as ZERO must get code 0 without an index
    // of 25 into this table, as FunctionNameZ expects.
    for (unsigned letter = 0; letter < 25; ++letter) {
        const KoEscapeFunctionRange& r = kEscapeFunctionRanges[letter];
        unsigned first = 0;
        unsigned last = 0;
        bool any = false;
        // Works out the range by walking the whole table, independently of the stored one. For 'A'
        // this gives 0 to 5, ABS to ATAN2.
        for (unsigned i = 0; i < kEscapeFunctionCount; ++i)
            if (kEscapeFunctions[i].name[0] == 'A' + letter) {
                if (!any)
                    first = i;
                last = i;
                any = true;
            }
        if (any) {
            EXPECT_EQ(first, r.first) << char('A' + letter);
            EXPECT_EQ(last, r.last) << char('A' + letter);
        } else {
            // A letter with no names, such as G, is stored as first 1 and last 0, so a loop from
            // first to last makes no round.
            EXPECT_EQ(1u, r.first) << char('A' + letter);
            EXPECT_EQ(0u, r.last) << char('A' + letter);
        }
    }
}

TEST(EscapeFunctionTable, EveryNameFindsItsCodeInAnyCase)
{
    for (unsigned i = 0; i < kEscapeFunctionCount; ++i) {
        const KoEscapeFunction& f = kEscapeFunctions[i];
        // Lowers a copy of the name, so the shared table is not changed.
        std::u16string lower(reinterpret_cast<const char16_t*>(f.name), f.length);
        // Adding 32 turns an ASCII capital into its small letter; digits and underscores, as in
        // ATAN2 or BIT_LENGTH, must stay as they are.
        for (char16_t& u : lower)
            if (u >= 'A' && u <= 'Z')
                u = static_cast<char16_t>(u + 32);
        // The lookup sees a name and no arguments, so it cannot tell the two LOCATE forms apart.
        // That a two-argument LOCATE gets 67 during expansion is decided outside this call.
        std::int32_t code = koEscapeFunctionCode(reinterpret_cast<const KoWChar*>(lower.data()), lower.size());
        // LOCATE stands twice; the lookup gives the first.
        EXPECT_EQ(f.code == 67 ? 10 : f.code, code) << u8(f.name, f.length);
    }
    // Code 0 means unknown. A known name with a letter added must not match by its prefix, a name
    // that begins with no letter must not index the ranges, and a null pointer with length 0 is
    // answered too.
    EXPECT_EQ(0, koEscapeFunctionCode(reinterpret_cast<const KoWChar*>(u"ABSX"), 4));
    EXPECT_EQ(0, koEscapeFunctionCode(reinterpret_cast<const KoWChar*>(u"_ABS"), 4));
    EXPECT_EQ(0, koEscapeFunctionCode(nullptr, 0));
}

// ---- the argument copier ----

struct ArgCase {
    const char* name;
    std::string argument;  // what the hook is given
    // Number of the argument to copy, counted from 1 at the outer level of the list.
    unsigned n;
    // KO_ARG_ bits that decorate the copy or change what is removed from the input.
    std::uint32_t flags;
    std::string written;
    std::string left;  // input still unread afterwards
};

class CopyArgument : public ::testing::TestWithParam<ArgCase> {};

// A hook that copies one argument and reports what it wrote and left.
class CopyingConnection : public RecordingConnection {
public:
    // Calls the copier once and stores what it did. The test's text reaches it as the argument of
    // an unknown function f, with the parentheses included.
    int expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType, EscapeFunctionType) override
    {
        // Remembered as an offset and read back through output.target after the copy, so the
        // result can be found even if the buffer has moved meanwhile.
        KoSize start = output.writePos;
        // Goes in as the argument's length and comes back as the part the copier has not consumed,
        // which is how the leftover is measured.
        KoSize remaining = argumentLength;
        result = copyEscapeArgument(output, &remaining, n, flags);
        written = u8(output.target->data + start, output.writePos - start);
        left = u8(output.data, remaining);
        // The leftover still belongs to the escape and would otherwise remain in the SQL text
        // behind the copy.
        output.drop(remaining);
        // A failed copy must reach expandEscapesW, since the error tests expect the whole
        // expansion to return 1.
        return result;
    }
    unsigned n = 1;
    std::uint32_t flags = 0;
    int result = -1;
    std::string written;
    std::string left;
};

TEST_P(CopyArgument, WritesAndRemoves)
{
    const ArgCase& c = GetParam();
    DiagScope diag;
    CopyingConnection conn;
    conn.n = c.n;
    conn.flags = c.flags;
    // For "(a, b)" this builds "{fn f(a, b)}", and the hook is given "(a, b)".
    std::u16string source = u16("{fn f" + c.argument + "}");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr)) << c.name;
    EXPECT_EQ(c.written, conn.written);
    EXPECT_EQ(c.left, conn.left);
}

// Copying an argument also removes it with one comma: of "(a, f(b, c), d)" the second is "f(b,
// c)", as the comma in inner parentheses does not separate, and "(a, d)" is left. Taking the last
// argument of a list uses up the list, so nothing is left of "(f(1, 2), ',)')" after the second,
// whose quotes shield a comma and a parenthesis. Text after the list survives unless the one-token
// flag is set. Copy-only leaves the input whole, and the no-argument flag writes the decoration
// alone.
const ArgCase kArgs[] = {
    {"FirstOfTwo", "(a, b)", 1, 0, "a", "( b)"},
    {"OnlyArgumentTakesTheList", "(a)", 1, 0, "a", ""},
    {"Decorated", "(a, b)", 1, KO_ARG_OPEN | KO_ARG_CLOSE, "(a)", "( b)"},
    {"InParentheses", "( x + 1 )", 1, KO_ARG_PARENS, "(x + 1)", ""},
    {"CommaBefore", "(a, b)", 1, KO_ARG_COMMA, ",a", "( b)"},
    {"NoArgument", "(a)", 1, KO_ARG_NONE | KO_ARG_PARENS, "()", ""},
    {"CopyOnly", "(a, b)", 1, KO_ARG_COPY_ONLY, "a", "(a, b)"},
    {"SecondArgument", "(a, f(b, c), d)", 2, 0, "f(b, c)", "(a, d)"},
    {"GroupedCommasAndQuotes", "(f(1, 2), ',)')", 2, 0, "',)'", ""},
    {"RestAfterTheListKept", "(a) b", 1, 0, "a", " b"},
    {"RestIsOneToken", "(a, (b, c))", 1, KO_ARG_ONE_TOKEN_REST, "a", ""},
    {"NonAsciiArgument", "('\xC3\xA9\xE5\x90\x8D', b)", 1, KO_ARG_PARENS, "('\xC3\xA9\xE5\x90\x8D')", "( b)"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, CopyArgument, ::testing::ValuesIn(kArgs),
                         [](const ::testing::TestParamInfo<ArgCase>& i) { return std::string(i.param.name); });

// The 8-bit twin, called from the 8-bit hook on the argument in the
// application's code page (UTF-8 here).
class NarrowCopyingConnection : public RecordingConnection {
public:
    // The context pointer refers to this object's own member, so an instance must not be copied:
    // the copy would go on using the original's context.
    NarrowCopyingConnection()
    {
        utf16Hooks = 0;
        ctx.appCodePage = 106;
        ctx.appMax = 4;
        context = &ctx;
    }
    // Same steps as the wide hook, but positions and lengths count bytes, and the strings are
    // taken over unconverted because the code page is already UTF-8.
    int expandNativeEscape(KoReplaceString& output, KoSize argumentLength, EscapeType, EscapeFunctionType) override
    {
        KoSize start = output.writePos;
        KoSize remaining = argumentLength;
        result = copyEscapeArgument(output, &remaining, n, flags);
        written.assign(reinterpret_cast<const char*>(output.target->data + start), output.writePos - start);
        left.assign(reinterpret_cast<const char*>(output.data), remaining);
        output.drop(remaining);
        return result;
    }
    TestContext ctx;
    unsigned n = 1;
    std::uint32_t flags = 0;
    // Neither success nor a copier's failure, so the test's check for 0 also proves that the hook
    // was called.
    int result = -1;
    std::string written;
    std::string left;
};

class CopyArgumentNarrow : public ::testing::TestWithParam<ArgCase> {};

// Uses the same rows as the wide test, so both copiers are held to the same result, non-ASCII
// argument included. This test goes further and also checks the copier's return value, the final
// text and the absence of records.
TEST_P(CopyArgumentNarrow, WritesAndRemovesAsTheWideForm)
{
    const ArgCase& c = GetParam();
    DiagScope diag;
    NarrowCopyingConnection conn;
    conn.n = c.n;
    conn.flags = c.flags;
    std::u16string source = u16("{fn f" + c.argument + "}");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr)) << c.name;
    EXPECT_EQ(0, conn.result);
    EXPECT_EQ(c.written, conn.written);
    EXPECT_EQ(c.left, conn.left);
    // What the hook wrote replaced the escape; what it left is dropped.
    EXPECT_EQ(c.written, u8(text.data, text.length));
    EXPECT_EQ(0u, diag.count());
}

INSTANTIATE_TEST_SUITE_P(Arguments, CopyArgumentNarrow, ::testing::ValuesIn(kArgs),
                         [](const ::testing::TestParamInfo<ArgCase>& i) { return std::string(i.param.name); });

TEST(CopyArgumentErrors, ListEndsOrRestTooLong)
{
    // The first four lists end before the wanted argument is found: a second one asked of "(a)",
    // no opening parenthesis, no closing one, and an empty list. The last copies "a" but leaves "x
    // y", two tokens where the flag allows one, and so gets a message of its own.
    struct {
        std::string argument;
        unsigned n;
        std::uint32_t flags;
        unsigned short message;
    } cases[] = {
        {"(a)", 2, 0, 6040},
        {"a, b", 1, 0, 6040},
        {"(a", 1, 0, 6040},
        {"()", 0, 0, 6040},
        {"(a) x y", 1, KO_ARG_ONE_TOKEN_REST, 6041},
    };
    for (const auto& c : cases) {
        // A new scope for each case, as the comparison below expects this case's record alone.
        DiagScope diag;
        CopyingConnection conn;
        conn.n = c.n;
        conn.flags = c.flags;
        // The blank after f is needed for the case without parentheses: "a, b" would otherwise
        // join the name and read "fa, b".
        std::u16string source = u16("{fn f " + c.argument + "}");
        BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
        EXPECT_EQ(1, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr)) << c.argument;
        EXPECT_EQ(std::vector<unsigned short>{c.message}, diag.messages()) << c.argument;
    }
    // The 8-bit twin refuses the same lists.
    for (const auto& c : cases) {
        DiagScope diag;
        NarrowCopyingConnection conn;
        conn.n = c.n;
        conn.flags = c.flags;
        std::u16string source = u16("{fn f " + c.argument + "}");
        BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
        EXPECT_EQ(1, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr)) << "8-bit " << c.argument;
        EXPECT_EQ(std::vector<unsigned short>{c.message}, diag.messages()) << "8-bit " << c.argument;
    }
}

// ---- scanning for escapes directly ----

TEST(ScanForEscape, OpenersAndClosers)
{
    // Drives the scanner the way an expansion would: find an opener, find its closer, go on behind
    // it. Kind 2 is the brace form and kind 1 the vendor form.
    RecordingConnection conn;
    std::u16string s = u16("a ? '{' {x {y} --(*z*)-- } ? --(*q*)--");
    KoSubStringW view(reinterpret_cast<const KoWChar*>(s.data()), s.size());
    // Position and kind work both ways. Position is where the scan starts and then where it
    // stopped; kind 0 on entry asks for an opener, and the kind of an opener asks for its closer.
    KoSize position = 0;
    int kind = 0;
    std::uint16_t markers = 0;
    conn.scanForEscape(view, &markers, &position, &kind, nullptr);
    EXPECT_EQ(2, kind);
    // Units 0 to 7 are "a ? '{' ", so the brace at 5 is skipped as quoted and the one at 8 is the
    // first opener.
    EXPECT_EQ(8u, position);
    EXPECT_EQ(1, markers);
    // Starts behind the opener with kind still 2. The scan has to step over the complete "{y}" and
    // the vendor escape to reach the outer brace, the first one followed by " ?".
    KoSize closer = position + 1;
    conn.scanForEscape(view, nullptr, &closer, &kind, nullptr);
    EXPECT_EQ(2, kind);
    EXPECT_EQ(s.find(u"} ?"), closer);
    // Resumes behind the closer with the same counter, which is added to and not restarted: the
    // marker after the brace takes it from 1 to 2.
    position = closer + 1;
    // Has to be cleared by hand, or the scan would look for another closing brace instead of the
    // next opener.
    kind = 0;
    conn.scanForEscape(view, &markers, &position, &kind, nullptr);
    EXPECT_EQ(1, kind);
    EXPECT_EQ(s.rfind(u"--(*"), position);
    EXPECT_EQ(2, markers);
    // Fewer than four units left: "--(" is a line comment, no opener.
    std::u16string t = u16("x --(");
    KoSubStringW tail(reinterpret_cast<const KoWChar*>(t.data()), t.size());
    position = 0;
    kind = 0;
    conn.scanForEscape(tail, nullptr, &position, &kind, nullptr);
    EXPECT_EQ(0, kind);
}

// ---- the framework's NATIVE and REFRESH ----

// A driver that writes only its own escapes: the framework answers NATIVE
// and REFRESH before its hook is asked.
class OwnEscapesConnection : public RecordingConnection {
public:
    // Undoes the recording override by calling the base class's version by name, which puts the
    // framework's own dispatch back in the path.
    int expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                               EscapeFunctionType function) override
    {
        return BaseEscapeConnection::expandNativeEscapeExtW(output, argumentLength, kind, function);
    }
    // The hook the base dispatch passes other escapes to. Recording here means that conn.calls
    // counts just those the framework did not answer itself.
    int expandNativeEscapeW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                            EscapeFunctionType function) override
    {
        return record(output, argumentLength, kind, function);
    }
};

struct DispatchCase {
    const char* name;
    std::string text;
    int rc;
    std::string expected;           // the text after a success
    unsigned short message;         // the record of a failure (0: none)
    // Calls that got through to the driver's hook: 0 where the framework answers or refuses the
    // escape itself.
    unsigned long driverCalls;
};

class NativeDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(NativeDispatch, FrameworkBeforeTheDriver)
{
    const DispatchCase& c = GetParam();
    DiagScope diag;
    OwnEscapesConnection conn;
    std::u16string source = u16(c.text);
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    EXPECT_EQ(c.rc, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr));
    if (c.rc == 0) {
        EXPECT_EQ(c.expected, u8(text.data, text.length));
        EXPECT_EQ(0u, diag.count());
    } else {
        // A refusal must leave one record, with state 42000 for each failing row, so the rows
        // differ in the message number alone.
        EXPECT_EQ(std::vector<unsigned short>{c.message}, diag.messages());
        EXPECT_EQ(std::vector<int>{ODBC_42000}, diag.states());
    }
    EXPECT_EQ(c.driverCalls, conn.calls.size());
}

// NATIVE needs its text in parentheses and turns each of the two into a blank, hence the double
// blanks around "x ~ 'a'". In "(a) b)" the first parenthesis is already closed before the end, so
// it is refused like a text with no parentheses.
const DispatchCase kDispatch[] = {
    {"NativeKeepsItsText", "SELECT {NATIVE (x ~ 'a')} FROM t", 0, "SELECT  x ~ 'a'  FROM t", 0, 0},
    {"NativeWithoutParentheses", "{NATIVE x}", 1, "", KO_MSG_ESC_UNKNOWN, 0},
    {"NativeClosedEarly", "{NATIVE (a) b)}", 1, "", KO_MSG_ESC_UNKNOWN, 0},
    {"RefreshRefused", "{REFRESH t}", 1, "", KO_MSG_ESC_REFRESH, 0},
    {"OthersGoToTheDriver", "{fn UCASE(a)}", 0, "[4/18:(a)]", 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Kinds, NativeDispatch, ::testing::ValuesIn(kDispatch),
                         [](const ::testing::TestParamInfo<DispatchCase>& i) { return std::string(i.param.name); });

// Without a driver of its own the other escapes are refused.
TEST(NativeDispatchDefault, DriverHookNotSuppliedIsAGeneralError)
{
    // Restores the base dispatch but supplies no expandNativeEscapeW, so the UCASE escape ends in
    // the base class's default. The state is then HY000, not the 42000 of a refused NATIVE or
    // REFRESH.
    class Bare : public RecordingConnection {
    public:
        int expandNativeEscapeExtW(KoReplaceStringW& output, KoSize argumentLength, EscapeType kind,
                                   EscapeFunctionType function) override
        {
            return BaseEscapeConnection::expandNativeEscapeExtW(output, argumentLength, kind, function);
        }
    } conn;
    DiagScope diag;
    std::u16string source = u"{fn UCASE(a)}";
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    EXPECT_EQ(1, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(std::vector<int>{ODBC_HY000}, diag.states());
}

} // namespace
