// SQL text objects across widths: the UTF-16 object made 8-bit and back
// through a connection's code page, with markers, spans and views mapped
// from unit to byte offsets and back.  The conversion itself and every
// expected offset are checked against ICU directly.
#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "odbc/sqltext/sqlstr.h"
#include "tests/odbc/sqltext/sqltext_support.h"

namespace {

// The 8-bit side as a context names it.
struct Side {
    const char* name;
    int kind;             // the context's code-page kind
    std::int64_t appPage; // its application code page
    const char* icuName;  // ICU's converter for the 8-bit text
    // Shift sequences between character sets: a part of the text has no
    // bytes of its own, so a view is checked by what its bytes read as.
    bool stateful;
};

const Side kUtf8Kind{"Utf8Kind", 3, 4, "UTF-8", false};
const Side kUtf8Page{"Utf8Page", 1, 106, "UTF-8", false};
const Side kLatin1{"Latin1", 1, 4, "ISO-8859-1", false};
const Side kUcs2{"Ucs2", 2, 4, "UTF-16LE", false};
const Side kIso2022Jp{"Iso2022Jp", 1, 39, "ISO-2022-JP", true};
const Side kHz{"Hz", 1, 2085, "HZ-GB-2312", true};
const Side kUtf7{"Utf7", 1, 1012, "UTF-7", true};
// Its designator opens the text, then SO and SI around each Hangul run.
const Side kIso2022Kr{"Iso2022Kr", 1, 37, "ISO-2022-KR", true};

std::string repeated(const char* piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The bytes of UTF-16 text in an ICU converter's code page.
std::string icuBytes(const char* converter, const KoWChar* text, KoSize units)
{
    UErrorCode st = U_ZERO_ERROR;
    UConverter* c = ucnv_open(converter, &st);
    if (U_FAILURE(st))
        return "<no converter>";
    // Stateful code pages can need more than four bytes a unit.
    std::string out(units * 16 + 16, '\0');
    st = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(c, &out[0], static_cast<int32_t>(out.size()), reinterpret_cast<const UChar*>(text),
                                static_cast<int32_t>(units), &st);
    ucnv_close(c);
    if (U_FAILURE(st))
        return "<failed>";
    out.resize(static_cast<size_t>(n));
    return out;
}

// What bytes of a code page read as, from its initial state.
std::u16string icuText(const char* converter, const unsigned char* bytes, KoSize length)
{
    UErrorCode st = U_ZERO_ERROR;
    UConverter* c = ucnv_open(converter, &st);
    if (U_FAILURE(st))
        return u"<no converter>";
    std::u16string out(length + 8, u'\0');
    st = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(&out[0]), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const char*>(bytes), static_cast<int32_t>(length), &st);
    ucnv_close(c);
    if (U_FAILURE(st))
        return u"<failed>";
    out.resize(static_cast<size_t>(n));
    return out;
}

// A part of the 8-bit text is the UTF-16 part: the same bytes, or for a
// stateful code page the same text read back.
void expectSamePart(const Side& side, const KoWChar* wide, KoSize units, const unsigned char* bytes, KoSize length)
{
    if (side.stateful)
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide), units), icuText(side.icuName, bytes, length));
    else
        EXPECT_EQ(icuBytes(side.icuName, wide, units), std::string(reinterpret_cast<const char*>(bytes), length));
}

// Byte offset of unit offset k: the converted length of the units before it.
KoSize byteOffset(const Side& side, const KoWChar* text, KoSize k)
{
    return icuBytes(side.icuName, text, k).size();
}

std::vector<KoSize> markersOf(const KoArrayKOSIZE_T& a)
{
    std::vector<KoSize> out;
    for (KoSize i = 0; i < a.getCount(); ++i)
        out.push_back(a.getAt(i));
    return out;
}

void setSide(TestContext& ctx, const Side& side)
{
    ctx.kind = side.kind;
    ctx.appCodePage = side.appPage;
    ctx.appMax = side.appPage == 106 ? 4 : 1;
}

struct RoundCase {
    const char* name;
    std::string text;  // UTF-8
    std::vector<Side> sides;
    // The same number of units and bytes: offsets carried unchanged.
    bool sameLengthInUtf8;
};

void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

const std::uint32_t kScanAll = KO_SCAN_MARKERS | KO_SCAN_CURRENT_OF;

class RoundTrip : public ::testing::TestWithParam<std::tuple<RoundCase, int>> {};

TEST_P(RoundTrip, OffsetsFollowTheTextBothWays)
{
    const RoundCase& c = std::get<0>(GetParam());
    const int sideIndex = std::get<1>(GetParam());
    if (sideIndex >= static_cast<int>(c.sides.size()))
        GTEST_SKIP() << "no such code page for this text";
    const Side& side = c.sides[static_cast<size_t>(sideIndex)];
    SCOPED_TRACE(std::string(c.name) + " / " + side.name);
    DiagScope diag;
    TestContext ctx;
    setSide(ctx, side);

    std::u16string source = u16(c.text);
    BaseSqlStringW w(sqlw(source), static_cast<std::int64_t>(source.size()));
    w.quoteChars[2] = 0;
    w.getVerb();
    ASSERT_EQ(0, w.scanSql(kScanAll, nullptr));
    const KoWChar* units = w.data;

    BaseSqlString n;
    ASSERT_EQ(0, n.copyConstruct(w, &ctx));
    const std::string bytes(reinterpret_cast<const char*>(n.data), n.length);
    EXPECT_EQ(icuBytes(side.icuName, units, w.length), bytes);
    if (side.kind == 2) {
        EXPECT_EQ(KO_CP_UCS2, n.codePage);
    } else if (side.kind == 3 || side.appPage == 106) {
        EXPECT_EQ(KO_CP_UTF8, n.codePage);
    }
    if (c.sameLengthInUtf8 && side.kind != 2) {
        EXPECT_EQ(w.length, n.length);
    }

    // Every offset is the converted length of the text before it.
    std::vector<KoSize> expected;
    for (KoSize i = 0; i < w.markers.getCount(); ++i)
        expected.push_back(byteOffset(side, units, w.markers.getAt(i)));
    EXPECT_EQ(expected, markersOf(n.markers));
    for (KoSize m : markersOf(n.markers))
        EXPECT_EQ('?', n.data[m]);
    EXPECT_EQ(w.forUpdatePosition == 0 ? 0 : byteOffset(side, units, w.forUpdatePosition), n.forUpdatePosition);
    EXPECT_EQ(w.currentOfPosition == 0 ? 0 : byteOffset(side, units, w.currentOfPosition), n.currentOfPosition);
    expectSamePart(side, units + w.currentOfPosition, w.currentOfLength, n.data + n.currentOfPosition,
                   n.currentOfLength);
    expectSamePart(side, w.cursorName.data, w.cursorName.length, n.cursorName.data, n.cursorName.length);
    expectSamePart(side, w.verbWord.data, w.verbWord.length, n.verbWord.data, n.verbWord.length);
    expectSamePart(side, w.objectWord.data, w.objectWord.length, n.objectWord.data, n.objectWord.length);
    EXPECT_EQ(w.verb, n.verb);
    EXPECT_EQ(w.objectKind, n.objectKind);
    EXPECT_EQ(w.selectListMarkers, n.selectListMarkers);
    EXPECT_EQ(w.groupBySeen, n.groupBySeen);
    EXPECT_EQ(w.unionSeen, n.unionSeen);
    EXPECT_EQ(w.severalTables, n.severalTables);
    EXPECT_EQ(w.withSeen, n.withSeen);
    EXPECT_EQ(39, n.quoteChars[0]);
    EXPECT_EQ(34, n.quoteChars[1]);
    EXPECT_EQ(0, n.quoteChars[2]);

    // Back to UTF-16: the same text and the same findings.
    BaseSqlStringW back;
    ASSERT_EQ(0, back.copyConstruct(n, &ctx));
    EXPECT_EQ(source, std::u16string(reinterpret_cast<const char16_t*>(back.data), back.length));
    EXPECT_EQ(markersOf(w.markers), markersOf(back.markers));
    EXPECT_EQ(w.forUpdatePosition, back.forUpdatePosition);
    EXPECT_EQ(w.currentOfPosition, back.currentOfPosition);
    EXPECT_EQ(w.currentOfLength, back.currentOfLength);
    EXPECT_EQ(u8(w.cursorName.data, w.cursorName.length), u8(back.cursorName.data, back.cursorName.length));
    if (w.cursorName.data != nullptr)
        EXPECT_EQ(w.cursorName.data - w.data, back.cursorName.data - back.data);
    else
        EXPECT_EQ(nullptr, back.cursorName.data);
    EXPECT_EQ(u8(w.verbWord.data, w.verbWord.length), u8(back.verbWord.data, back.verbWord.length));
    EXPECT_EQ(u8(w.objectWord.data, w.objectWord.length), u8(back.objectWord.data, back.objectWord.length));
    EXPECT_EQ(w.verb, back.verb);
    EXPECT_EQ(w.objectKind, back.objectKind);
    EXPECT_EQ(w.selectListMarkers, back.selectListMarkers);
    EXPECT_EQ(0, back.quoteChars[2]);
    EXPECT_EQ(0u, diag.count());
}

const std::vector<Side> kAll{kUtf8Kind, kUtf8Page, kUcs2, kLatin1};
const std::vector<Side> kWide{kUtf8Kind, kUtf8Page, kUcs2};

const RoundCase kRounds[] = {
    {"PureAscii", "SELECT a, ? FROM t1, t2 WHERE b = ? GROUP BY a FOR UPDATE", kAll, true},
    {"AsciiCurrentOf", "UPDATE t SET a = ? WHERE CURRENT OF c1", kAll, true},
    {"TwoByteBeforeMarkers", "SELECT '\xC3\xA9t\xC3\xA9', ? FROM t WHERE c = '\xC3\xBC' AND d = ?", kAll, false},
    {"TwoByteAfterMarkers", "SELECT ? FROM t WHERE c = ? AND d = '\xC3\xA5\xC3\xA4\xC3\xB6'", kAll, false},
    {"ThreeByteIdentifiers", "SELECT \xE5\x90\x8D, '\xE5\x80\xA4?' FROM \xE8\xA1\xA8 WHERE \xE5\x88\x97 = ?", kWide,
     false},
    {"SurrogatePairs", "SELECT '\xF0\x9F\x98\x80', ? FROM t WHERE a = '\xF0\x9D\x90\x80\xF0\x9D\x90\x81' AND b = ?",
     kWide, false},
    {"MultiByteCursorName", "DELETE FROM \xE8\xA1\xA8 WHERE CURRENT OF \"c\xC3\xBCr\xE5\x90\x8D\"", kWide, false},
    {"LatinCursorName", "UPDATE t SET a = ?, b = '\xC3\x9F' WHERE CURRENT OF c\xC3\xA9", kAll, false},
    {"ForUpdateAfterMultiByte", "SELECT '\xE2\x82\xAC', ? FROM t FOR UPDATE OF a", kWide, false},
    {"WithBodyMarkers", "WITH x AS (SELECT '\xC3\xA9', ? FROM t) SELECT a, ? FROM x", kAll, false},
    {"Empty", "", kAll, true},
    // More than four bytes a unit in ISO-2022-JP: each kana after a letter
    // shifts in and each letter after a kana shifts back.
    {"KanaAlternatingWithLetters",
     "SELECT '" + repeated("\xE3\x81\x82" "a", 100) + "', ? FROM t WHERE c = ?", {kIso2022Jp, kUtf7, kUtf8Kind},
     false},
    {"KanaRightBeforeMarkers",
     "SELECT \xE3\x81\x8B\xE3\x81\xAA, ? FROM \xE8\xA1\xA8 WHERE \xE5\x88\x97=? AND "
     "\xE5\x90\x8D = '\xE3\x81\x82\xE3\x81\x82'",
     {kIso2022Jp, kHz, kUtf7}, false},
    {"HanziForUpdate",
     "SELECT \xE5\x90\x8D, ? FROM \xE8\xA1\xA8 WHERE \xE5\x88\x97 = '\xE4\xB8\xAD\xE6\x96\x87' AND b = ? "
     "FOR UPDATE OF a",
     {kHz, kIso2022Jp, kUtf7}, false},
    {"StatefulCursorName",
     "UPDATE \xE8\xA1\xA8 SET \xE5\x88\x97 = ? WHERE CURRENT OF \xE3\x81\x8B\xE3\x81\xAA",
     {kIso2022Jp, kHz, kUtf7}, false},
    {"AccentsInUtf7", "SELECT '\xC3\xA9t\xC3\xA9', ? FROM t WHERE c = '\xC3\xBC' AND d = ?", {kUtf7}, false},
    {"HangulAroundMarkers",
     "SELECT '\xEA\xB0\x80" "a\xEB\x82\x98', ? FROM \xED\x91\x9C WHERE \xEA\xB0\x80=? AND b = ?",
     {kIso2022Kr}, false},
    {"HangulCursorName", "UPDATE \xED\x91\x9C SET a = ? WHERE CURRENT OF \xEA\xB0\x80\xEB\x82\x98",
     {kIso2022Kr}, false},
};

INSTANTIATE_TEST_SUITE_P(Texts, RoundTrip, ::testing::Combine(::testing::ValuesIn(kRounds), ::testing::Range(0, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<RoundCase, int>>& i) {
                             const RoundCase& c = std::get<0>(i.param);
                             const int s = std::get<1>(i.param);
                             return std::string(c.name) + "_" +
                                    (s < static_cast<int>(c.sides.size()) ? c.sides[static_cast<size_t>(s)].name
                                                                          : std::to_string(s));
                         });

// Where the text holds as many bytes as units, nothing moves; otherwise an
// ASCII-only object still maps (UCS-2 doubles every offset).
TEST(WidthOffsets, SameLengthCarriedUnchangedOtherwiseMapped)
{
    DiagScope diag;
    std::u16string source = u16("SELECT ? FROM t WHERE a = ?");
    BaseSqlStringW w(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, w.scanSql(KO_SCAN_MARKERS, nullptr));
    TestContext ctx;
    setSide(ctx, kLatin1);
    BaseSqlString latin;
    ASSERT_EQ(0, latin.copyConstruct(w, &ctx));
    EXPECT_EQ(markersOf(w.markers), markersOf(latin.markers));
    setSide(ctx, kUcs2);
    BaseSqlString ucs2;
    ASSERT_EQ(0, ucs2.copyConstruct(w, &ctx));
    ASSERT_EQ(2u, ucs2.markers.getCount());
    EXPECT_EQ(2 * w.markers.getAt(0), ucs2.markers.getAt(0));
    EXPECT_EQ(2 * w.markers.getAt(1), ucs2.markers.getAt(1));
}

// An offset that falls inside a character of several units lands just after
// the character's converted form, in both directions.
TEST(WidthOffsets, InsideACharacterMapsToItsEnd)
{
    DiagScope diag;
    TestContext ctx;
    setSide(ctx, kUtf8Kind);
    // "a", U+1F600 (units 1-2, bytes 1-4), "b"
    std::u16string source = u16("a\xF0\x9F\x98\x80" "b");
    ASSERT_EQ(4u, source.size());
    BaseSqlStringW w(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, w.markers.add(2));  // the trail unit
    ASSERT_EQ(0, w.markers.add(3));
    BaseSqlString n;
    ASSERT_EQ(0, n.copyConstruct(w, &ctx));
    EXPECT_EQ((std::vector<KoSize>{5, 5}), markersOf(n.markers));

    // "a", U+00E9 (bytes 1-2), "b": byte 2 is inside the character.
    std::string text = "a\xC3\xA9" "b";
    BaseSqlString e(reinterpret_cast<const SQLCHAR*>(text.data()), static_cast<std::int64_t>(text.size()), KO_CP_UTF8);
    ASSERT_EQ(0, e.markers.add(2));
    ASSERT_EQ(0, e.markers.add(3));
    BaseSqlStringW back;
    ASSERT_EQ(0, back.copyConstruct(e, &ctx));
    EXPECT_EQ(u16("a\xC3\xA9" "b"), std::u16string(reinterpret_cast<const char16_t*>(back.data), back.length));
    EXPECT_EQ((std::vector<KoSize>{2, 2}), markersOf(back.markers));
    EXPECT_EQ(0u, diag.count());
}

// 8-bit UTF-8 text scanned on its own finds what the UTF-16 scan finds,
// mapped: the one scanner reads both widths alike.
class NativeScan : public ::testing::TestWithParam<RoundCase> {
protected:
    void SetUp() override
    {
        const char* now = std::setlocale(LC_CTYPE, nullptr);
        saved = now != nullptr ? now : "C";
        ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
    }
    void TearDown() override { std::setlocale(LC_CTYPE, saved.c_str()); }
    std::string saved;
};

TEST_P(NativeScan, MatchesTheConvertedScan)
{
    const RoundCase& c = GetParam();
    DiagScope diag;
    TestContext ctx;
    setSide(ctx, kUtf8Kind);
    std::u16string source = u16(c.text);
    BaseSqlStringW w(sqlw(source), static_cast<std::int64_t>(source.size()));
    w.getVerb();
    ASSERT_EQ(0, w.scanSql(kScanAll, nullptr));
    BaseSqlString converted;
    ASSERT_EQ(0, converted.copyConstruct(w, &ctx));

    BaseSqlString native(reinterpret_cast<const SQLCHAR*>(c.text.data()), static_cast<std::int64_t>(c.text.size()),
                         KO_CP_UTF8);
    native.getVerb();
    ASSERT_EQ(0, native.scanSql(kScanAll, nullptr));
    EXPECT_EQ(converted.verb, native.verb);
    EXPECT_EQ(converted.objectKind, native.objectKind);
    EXPECT_EQ(markersOf(converted.markers), markersOf(native.markers));
    EXPECT_EQ(converted.selectListMarkers, native.selectListMarkers);
    EXPECT_EQ(converted.forUpdatePosition, native.forUpdatePosition);
    EXPECT_EQ(converted.currentOfPosition, native.currentOfPosition);
    EXPECT_EQ(converted.currentOfLength, native.currentOfLength);
    EXPECT_EQ(converted.cursorName.data == nullptr, native.cursorName.data == nullptr);
    if (converted.cursorName.data != nullptr && native.cursorName.data != nullptr) {
        EXPECT_EQ(converted.cursorName.data - converted.data, native.cursorName.data - native.data);
    }
    EXPECT_EQ(converted.cursorName.length, native.cursorName.length);
    EXPECT_EQ(converted.severalTables, native.severalTables);
    EXPECT_EQ(converted.groupBySeen, native.groupBySeen);
    EXPECT_EQ(converted.withSeen, native.withSeen);
}

INSTANTIATE_TEST_SUITE_P(Texts, NativeScan, ::testing::ValuesIn(kRounds),
                         [](const ::testing::TestParamInfo<RoundCase>& i) { return std::string(i.param.name); });

// INTO and EXCEPT have no place in 8-bit text: the way back leaves the
// UTF-16 object's own flags as they were.
TEST(WidthFlags, IntoAndExceptStayOnTheWideSide)
{
    DiagScope diag;
    TestContext ctx;
    setSide(ctx, kUtf8Kind);
    std::u16string source = u16("SELECT ? INTO x FROM t EXCEPT SELECT a FROM u");
    BaseSqlStringW w(sqlw(source), static_cast<std::int64_t>(source.size()));
    w.getVerb();
    ASSERT_EQ(0, w.scanSql(kScanAll, nullptr));
    ASSERT_EQ(1, w.intoSeen);
    ASSERT_EQ(1, w.exceptSeen);
    BaseSqlString n;
    ASSERT_EQ(0, n.copyConstruct(w, &ctx));
    BaseSqlStringW fresh;
    ASSERT_EQ(0, fresh.copyConstruct(n, &ctx));
    EXPECT_EQ(0, fresh.intoSeen);
    EXPECT_EQ(0, fresh.exceptSeen);
    ASSERT_EQ(0, w.copyConstruct(n, &ctx));
    EXPECT_EQ(1, w.intoSeen);
    EXPECT_EQ(1, w.exceptSeen);
}

// A quote character 8-bit text cannot hold as one byte quotes nothing there.
TEST(WidthQuotes, NonAsciiQuoteBecomesNone)
{
    DiagScope diag;
    TestContext ctx;
    setSide(ctx, kUtf8Kind);
    std::u16string source = u16("SELECT 1");
    BaseSqlStringW w(sqlw(source), static_cast<std::int64_t>(source.size()));
    w.quoteChars[1] = 0x00B4;
    BaseSqlString n;
    ASSERT_EQ(0, n.copyConstruct(w, &ctx));
    EXPECT_EQ(39, n.quoteChars[0]);
    EXPECT_EQ(0, n.quoteChars[1]);
    EXPECT_EQ(96, n.quoteChars[2]);
}

struct FailureCase {
    const char* name;
    int kind;
    std::int64_t appPage;
    bool toNarrow;
};

class WidthFailure : public ::testing::TestWithParam<FailureCase> {};

// A code page no converter opens fails the copy with a diagnostic.
TEST_P(WidthFailure, PostsAndFails)
{
    const FailureCase& c = GetParam();
    DiagScope diag;
    TestContext ctx;
    ctx.kind = c.kind;
    ctx.appCodePage = c.appPage;
    std::u16string source = u16("SELECT \xC3\xA9, ? FROM t");
    BaseSqlStringW w(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, w.scanSql(KO_SCAN_MARKERS, nullptr));
    std::string text = "SELECT \xC3\xA9, ? FROM t";
    BaseSqlString n(reinterpret_cast<const SQLCHAR*>(text.data()), static_cast<std::int64_t>(text.size()), KO_CP_UTF8);
    int rc = 0;
    if (c.toNarrow) {
        BaseSqlString out;
        rc = out.copyConstruct(w, c.kind < 0 ? nullptr : &ctx);
    } else {
        BaseSqlStringW out;
        rc = out.copyConstruct(n, c.kind < 0 ? nullptr : &ctx);
    }
    EXPECT_EQ(1, rc);
    EXPECT_NE(0u, diag.count());
}

INSTANTIATE_TEST_SUITE_P(Cases, WidthFailure,
                         ::testing::Values(FailureCase{"UnknownPageToNarrow", 1, 999999, true},
                                           FailureCase{"UnknownPageToWide", 1, 999999, false},
                                           FailureCase{"NoContextToNarrow", -1, 4, true},
                                           FailureCase{"NoContextToWide", -1, 4, false}),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

} // namespace
