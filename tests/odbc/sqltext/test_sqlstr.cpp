// SQL text objects: texts against verb, object kind, markers, clause flags
// and spans; the ORDER BY rewrite and the edits of the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/sqltext/sqlstr.h"
#include "tests/odbc/sqltext/sqltext_support.h"

namespace {

// Flags as letters: G group by, U union, I intersect, H having, S several
// tables, W with, C compute, N into, E except.
std::string flagLetters(const BaseSqlStringW& s)
{
    std::string out;
    if (s.groupBySeen)
        out += 'G';
    if (s.unionSeen)
        out += 'U';
    if (s.intersectSeen)
        out += 'I';
    if (s.havingSeen)
        out += 'H';
    if (s.severalTables)
        out += 'S';
    if (s.withSeen)
        out += 'W';
    if (s.computeSeen)
        out += 'C';
    if (s.intoSeen)
        out += 'N';
    if (s.exceptSeen)
        out += 'E';
    return out;
}

// Offsets (UTF-16 units) of the '?' units of text picked by their order.
std::vector<KoSize> questionMarks(const std::u16string& text, std::vector<int> which)
{
    std::vector<KoSize> all;
    for (KoSize i = 0; i < text.size(); ++i)
        if (text[i] == u'?')
            all.push_back(i);
    std::vector<KoSize> out;
    for (int w : which)
        out.push_back(w < static_cast<int>(all.size()) ? all[w] : ~static_cast<KoSize>(0));
    return out;
}

std::vector<KoSize> markerList(const BaseSqlStringW& s)
{
    std::vector<KoSize> out;
    for (KoSize i = 0; i < s.markers.getCount(); ++i)
        out.push_back(s.markers.getAt(i));
    return out;
}

struct ScanCase {
    const char* name;
    std::string text;
    std::uint32_t flags;
    int bracketQuoting;
    int verb;
    int noun;
    std::vector<int> markers;  // which '?' of the text are markers
    std::uint64_t selectListMarkers;
    std::string flagSet;
    std::string forUpdateFrom;  // the text from the FOR UPDATE position, "" none
    std::string currentOf;      // the CURRENT OF span, "" none
    std::string cursor;
};

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, FindsVerbMarkersFlagsAndSpans)
{
    const ScanCase& c = GetParam();
    DiagScope diag;
    std::u16string source = u16(c.text);
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.bracketQuoting = c.bracketQuoting;
    EXPECT_EQ(c.verb, s.getVerb()) << c.name;
    EXPECT_EQ(c.noun, s.objectKind);
    std::uint16_t added = 7;
    ASSERT_EQ(0, s.scanSql(c.flags, &added));
    EXPECT_EQ(0, added);
    EXPECT_EQ(questionMarks(source, c.markers), markerList(s));
    EXPECT_EQ(c.selectListMarkers, s.selectListMarkers);
    EXPECT_EQ(c.flagSet, flagLetters(s));
    std::string from = s.forUpdatePosition == 0 ? "" : u8(s.data + s.forUpdatePosition, s.length - s.forUpdatePosition);
    EXPECT_EQ(c.forUpdateFrom, from);
    std::string span = s.currentOfPosition == 0 ? "" : u8(s.data + s.currentOfPosition, s.currentOfLength);
    EXPECT_EQ(c.currentOf, span);
    EXPECT_EQ(c.cursor, u8(s.cursorName.data, s.cursorName.length));
    EXPECT_EQ(0u, diag.count());
    EXPECT_TRUE(s.isBorrowed());
}

const std::uint32_t M = KO_SCAN_MARKERS;
const std::uint32_t CO = KO_SCAN_CURRENT_OF;

const ScanCase kScans[] = {
    {"ParenthesesDoNotHideTheVerb", "((SELECT 1))", M | CO, 0, 8, 6, {}, 0, "", "", "", ""},
    {"LeadingCommentSkipped", "/* a ? */ select a from t", M | CO, 0, 8, 5, {}, 0, "", "", "", ""},
    {"LineCommentSkipped", "-- ?\nSELECT ? FROM t", M, 0, 8, 6, {1}, 1, "", "", "", ""},
    {"BraceIsNoWord", "{call p(?)}", M, 0, 12, 5, {0}, 0, "", "", "", ""},
    {"QuotedTextFirst", "'x' TABLE", 0, 0, 12, 1, {}, 0, "", "", "", ""},
    {"WithIsSelect", "WITH x AS (SELECT 1) SELECT a FROM x", M | CO, 0, 8, 5, {}, 0, "W", "", "", ""},
    {"WithMarkersInBodyAndSelectList", "WITH x (c) AS (SELECT ? FROM t) SELECT c, ? FROM x WHERE c = ?", M | CO, 0,
     8, 5, {0, 1, 2}, 1, "W", "", "", ""},
    {"MarkersNotInLiteralsOrComments", "SELECT 'a?b', ? FROM t WHERE c = ? -- ?", M, 0, 8, 6, {1, 2}, 1, "", "", "",
     ""},
    {"DoubleQuotedAndGrave", "SELECT \"a?\", `b?`, ? FROM t", M, 0, 8, 6, {2}, 1, "", "", "", ""},
    {"BracketsWhenAsked", "SELECT [a?], ? FROM t", M, 1, 8, 6, {1}, 1, "", "", "", ""},
    {"BracketsOtherwiseNot", "SELECT [a?], ? FROM t", M, 0, 8, 6, {0, 1}, 2, "", "", "", ""},
    {"NonLatinIdentifiers", "SELECT \xE5\x90\x8D, '\xE5\x80\xA4?' FROM \xE8\xA1\xA8 WHERE \xE5\x88\x97 = ?", M, 0,
     8, 5, {1}, 0, "", "", "", ""},
    {"SurrogatePairsBeforeMarker", "SELECT '\xF0\x9F\x98\x80?' AS \xF0\x9D\x90\x80, ? FROM t", M, 0, 8, 6, {1}, 1,
     "", "", "", ""},
    {"ForUpdateStopsTheScan", "SELECT a FROM t FOR UPDATE OF ?", M | CO, 0, 8, 5, {}, 0, "", "FOR UPDATE OF ?",
     "", ""},
    {"ForUpdateAcrossComment", "SELECT a FROM t FOR /* x */ UPDATE", M, 0, 8, 5, {}, 0, "",
     "FOR /* x */ UPDATE", "", ""},
    {"ForUpdateInCommentIgnored", "SELECT a FROM t -- FOR UPDATE\n", M, 0, 8, 5, {}, 0, "", "", "", ""},
    {"SeveralTables", "SELECT a FROM t1, t2 WHERE b = 1", M | CO, 0, 8, 5, {}, 0, "S", "", "", ""},
    {"CommaBeforeFromIsNotSeveralTables", "SELECT f(a, b) FROM t", M | CO, 0, 8, 5, {}, 0, "", "", "", ""},
    {"CommaAfterWhereIsNotSeveralTables", "SELECT a FROM t WHERE b IN (1, 2)", M, 0, 8, 5, {}, 0, "", "", "", ""},
    {"ClauseFlags",
     "SELECT a FROM t GROUP BY a HAVING count(*) > ? UNION SELECT ? FROM u INTERSECT SELECT c FROM v EXCEPT SELECT "
     "d FROM w",
     M | CO, 0, 8, 5, {0, 1}, 1, "GUIHE", "", "", ""},
    {"Compute", "SELECT a FROM t COMPUTE SUM(a)", M, 0, 8, 5, {}, 0, "C", "", "", ""},
    {"IntoWithWordScan", "SELECT a INTO x FROM t", CO, 0, 8, 5, {}, 0, "N", "", "", ""},
    {"IntoNotLookedForWithoutWordScan", "SELECT a INTO x FROM t", M, 0, 8, 5, {}, 0, "", "", "", ""},
    {"StartWithIsNoCommonTable", "SELECT a FROM t START WITH b = ? CONNECT BY c", M, 0, 8, 5, {0}, 0, "", "", "",
     ""},
    {"CurrentOf", "UPDATE t SET a = ? WHERE CURRENT OF c1", M | CO, 0, 9, 5, {0}, 0, "", "", "CURRENT OF c1",
     "c1"},
    {"CurrentOfSpacedLowerCase", "delete from t where  current   of \"my cur\"", CO, 0, 3, 5, {}, 0, "", "",
     " current   of \"my cur\"", "\"my cur\""},
    {"CurrentOfOnlyInUpdateAndDelete", "SELECT a FROM t WHERE CURRENT OF c", CO, 0, 8, 5, {}, 0, "", "", "", ""},
    {"InsertMarkers", "INSERT INTO t VALUES (?, '?', ?)", M, 0, 6, 5, {0, 2}, 0, "", "", "", ""},
    {"CreateUniqueIndex", "CREATE UNIQUE INDEX i ON t (a)", 0, 0, 2, 5, {}, 0, "", "", "", ""},
    {"CreateTable", "create table t (a int)", 0, 0, 2, 1, {}, 0, "", "", "", ""},
    {"CreateIndex", "CREATE INDEX i ON t (a)", 0, 0, 2, 2, {}, 0, "", "", "", ""},
    {"DropView", "drop view v", 0, 0, 4, 3, {}, 0, "", "", "", ""},
    {"CreateSynonym", "create synonym s for t", 0, 0, 2, 4, {}, 0, "", "", "", ""},
    {"AlterGrantRevoke", "ALTER TABLE t ADD c int", 0, 0, 1, 1, {}, 0, "", "", "", ""},
    {"Grant", "GRANT SELECT ON t TO u", 0, 0, 5, 5, {}, 0, "", "", "", ""},
    {"Revoke", "revoke all on t from u", 0, 0, 7, 5, {}, 0, "", "", "", ""},
    {"XQuery", "XQUERY db2-fn:x()", 0, 0, 10, 5, {}, 0, "", "", "", ""},
    {"OtherWord", "MERGE INTO t", 0, 0, 11, 5, {}, 0, "", "", "", ""},
    {"HashWords", "EXEC #proc ?", M, 0, 11, 5, {0}, 0, "", "", "", ""},
    {"Empty", "", M | CO, 0, 12, 6, {}, 0, "", "", "", ""},
    {"UnclosedQuoteHidesTheRest", "SELECT 'abc ? FROM t", M, 0, 8, 6, {}, 0, "", "", "", ""},
    {"UnclosedCommentHidesTheRest", "SELECT ? /* ? FROM t", M, 0, 8, 6, {0}, 1, "", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, ScanTable, ::testing::ValuesIn(kScans),
                         [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

TEST(SqlScan, CurrentOfAtTheEndFails)
{
    DiagScope diag;
    std::u16string source = u16("DELETE FROM t WHERE CURRENT OF");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.getVerb();
    EXPECT_EQ(1, s.scanSql(KO_SCAN_CURRENT_OF, nullptr));
    EXPECT_EQ(std::vector<int>{51}, diag.states());
    EXPECT_EQ(std::vector<unsigned short>{6051}, diag.messages());
    EXPECT_EQ(source.find(u"CURRENT"), s.currentOfPosition);
}

TEST(SqlScan, ConnectionQuoteCharacters)
{
    DiagScope diag;
    std::u16string source = u16("SELECT `a?`, ? FROM t");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.quoteChars[2] = 0;
    ASSERT_EQ(0, s.scanSql(KO_SCAN_MARKERS, nullptr));
    EXPECT_EQ(2u, s.markers.getCount());
}

struct OrderCase {
    const char* name;
    std::string text;
    std::string expected;
    int added;
    std::vector<int> markers;  // which '?' of the result are markers
    std::uint64_t selectListMarkers;
};

class OrderByRewrite : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderByRewrite, MovesExpressionsIntoTheSelectList)
{
    const OrderCase& c = GetParam();
    DiagScope diag;
    std::u16string source = u16(c.text);
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.getVerb();
    std::uint16_t added = 99;
    ASSERT_EQ(0, s.scanSql(KO_SCAN_MARKERS | KO_SCAN_CURRENT_OF | KO_SCAN_ORDER_BY, &added)) << c.name;
    std::string result = u8(s.data, s.length);
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(c.added, added);
    EXPECT_EQ(questionMarks(u16(result), c.markers), markerList(s));
    EXPECT_EQ(c.selectListMarkers, s.selectListMarkers);
    EXPECT_EQ(u16(c.text), source);
}

const OrderCase kOrders[] = {
    {"Published", "SELECT a, b FROM t ORDER BY c DESC, d", "SELECT a, b ,c,d FROM t ORDER BY 3 DESC,4 ", 2, {}, 0},
    {"AscDropped", "SELECT f(a, b), c FROM t ORDER BY c ASC", "SELECT f(a, b), c ,c FROM t ORDER BY 3 ", 1, {}, 0},
    {"MarkersMoveWithTheText", "SELECT a FROM t WHERE x = ? ORDER BY b + ?",
     "SELECT a ,b + ? FROM t WHERE x = ? ORDER BY 2 ", 1, {0, 1}, 1},
    {"CommasInsideAFunctionPartNoItems", "SELECT a FROM t ORDER BY COALESCE(b, c) DESC, d",
     "SELECT a ,COALESCE(b, c),d FROM t ORDER BY 2 DESC,3 ", 2, {}, 0},
    {"WordsKeepTheirBlanks", "SELECT a FROM t ORDER BY CAST(b AS INTEGER) DESC",
     "SELECT a ,CAST(b AS INTEGER) FROM t ORDER BY 2 DESC ", 1, {}, 0},
    {"SubqueryInTheSelectList", "SELECT (SELECT MAX(x) FROM u), a FROM t ORDER BY a",
     "SELECT (SELECT MAX(x) FROM u), a ,a FROM t ORDER BY 3 ", 1, {}, 0},
    {"ForUpdateStopsIt", "SELECT a FROM t ORDER BY b FOR UPDATE", "SELECT a FROM t ORDER BY b FOR UPDATE", 0, {},
     0},
    {"NoOrderBy", "SELECT a FROM t", "SELECT a FROM t", 0, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, OrderByRewrite, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// The list has no fixed bound: each item keeps its own direction.
TEST(OrderByRewriteLong, EveryItemKeepsItsDirection)
{
    for (const int count : {255, 256, 257, 300, 1000}) {
        DiagScope diag;
        std::string text = "SELECT a FROM t ORDER BY ";
        std::string columns;
        std::string list;
        for (int i = 0; i < count; ++i) {
            const bool desc = i % 7 == 3;
            text += (i != 0 ? ", c" : "c") + std::to_string(i) + (desc ? " DESC" : "");
            columns += ",c" + std::to_string(i);
            list += (i != 0 ? "," : " ") + std::to_string(i + 2) + (desc ? " DESC" : "");
        }
        std::u16string source = u16(text);
        BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
        s.getVerb();
        std::uint16_t added = 0;
        ASSERT_EQ(0, s.scanSql(KO_SCAN_MARKERS | KO_SCAN_ORDER_BY, &added)) << count;
        EXPECT_EQ("SELECT a " + columns + " FROM t ORDER BY" + list + " ", u8(s.data, s.length)) << count;
        EXPECT_EQ(count, added);
    }
}

TEST(SqlEdit, StripAndAddForUpdate)
{
    DiagScope diag;
    std::u16string source = u16("SELECT a FROM t FOR UPDATE OF a");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, s.scanSql(KO_SCAN_MARKERS, nullptr));
    s.stripForUpdate();
    EXPECT_EQ("SELECT a FROM t ", u8(s.data, s.length));

    std::u16string plain = u16("SELECT a FROM t");
    BaseSqlStringW p(sqlw(plain), static_cast<std::int64_t>(plain.size()));
    ASSERT_EQ(0, p.addForUpdate());
    EXPECT_FALSE(p.isBorrowed());
    EXPECT_EQ("SELECT a FROM t FOR UPDATE", u8(p.data, p.length));
    EXPECT_EQ(15u, p.forUpdatePosition);
    EXPECT_EQ(u16("SELECT a FROM t"), plain);
    p.stripForUpdate();
    EXPECT_EQ("SELECT a FROM t", u8(p.data, p.length));
}

TEST(SqlEdit, ReplaceCursorNameMovesViewsAndSpans)
{
    DiagScope diag;
    std::u16string source = u16("UPDATE t SET a = ? WHERE CURRENT OF c1");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.getVerb();
    ASSERT_EQ(0, s.scanSql(KO_SCAN_MARKERS | KO_SCAN_CURRENT_OF, nullptr));
    std::u16string name = u16("SQL_CUR01");
    ASSERT_EQ(0, s.replaceSubString(s.cursorName, reinterpret_cast<const KoWChar*>(name.data()), name.size()));
    EXPECT_EQ("UPDATE t SET a = ? WHERE CURRENT OF SQL_CUR01", u8(s.data, s.length));
    EXPECT_EQ("SQL_CUR01", u8(s.cursorName.data, s.cursorName.length));
    EXPECT_EQ("CURRENT OF SQL_CUR01", u8(s.data + s.currentOfPosition, s.currentOfLength));
    EXPECT_EQ("UPDATE", u8(s.verbWord.data, s.verbWord.length));
    EXPECT_EQ("t", u8(s.objectWord.data, s.objectWord.length));
    // The application's text is untouched.
    EXPECT_EQ(u16("UPDATE t SET a = ? WHERE CURRENT OF c1"), source);

    // A longer table name moves everything after it, markers included.
    std::u16string table = u16("schema1.table1");
    ASSERT_EQ(0, s.replaceSubString(s.objectWord, reinterpret_cast<const KoWChar*>(table.data()), table.size()));
    std::string now = u8(s.data, s.length);
    EXPECT_EQ("UPDATE schema1.table1 SET a = ? WHERE CURRENT OF SQL_CUR01", now);
    EXPECT_EQ("schema1.table1", u8(s.objectWord.data, s.objectWord.length));
    EXPECT_EQ("SQL_CUR01", u8(s.cursorName.data, s.cursorName.length));
    EXPECT_EQ("CURRENT OF SQL_CUR01", u8(s.data + s.currentOfPosition, s.currentOfLength));
    ASSERT_EQ(1u, s.markers.getCount());
    EXPECT_EQ(static_cast<KoWChar>('?'), s.data[s.markers.getAt(0)]);
}

TEST(SqlEdit, MakeCopyKeepsViewOffsets)
{
    DiagScope diag;
    std::u16string source = u16("  DELETE FROM t WHERE CURRENT OF c");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.getVerb();
    ASSERT_EQ(0, s.scanSql(KO_SCAN_CURRENT_OF, nullptr));
    ASSERT_TRUE(s.isBorrowed());
    ASSERT_EQ(0, s.makeCopy());
    EXPECT_FALSE(s.isBorrowed());
    EXPECT_NE(reinterpret_cast<const KoWChar*>(source.data()), s.data);
    EXPECT_EQ(s.data + 2, s.verbWord.data);
    EXPECT_EQ("FROM", u8(s.objectWord.data, s.objectWord.length));
    EXPECT_EQ("c", u8(s.cursorName.data, s.cursorName.length));
    ASSERT_EQ(0, s.makeCopy());  // already owned: nothing happens
}

TEST(SqlEdit, CopyConstructCarriesTheScanButNotIntoOrExcept)
{
    DiagScope diag;
    std::u16string source = u16("SELECT ? INTO x FROM t1, t2 EXCEPT SELECT a FROM u FOR UPDATE");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.quoteChars[2] = 0;
    s.getVerb();
    ASSERT_EQ(0, s.scanSql(KO_SCAN_MARKERS | KO_SCAN_CURRENT_OF, nullptr));
    ASSERT_EQ("SNE", flagLetters(s));
    BaseSqlStringW copy;
    ASSERT_EQ(0, copy.copyConstruct(s));
    EXPECT_NE(s.data, copy.data);
    EXPECT_EQ(u8(s.data, s.length), u8(copy.data, copy.length));
    EXPECT_EQ(8, copy.verb);
    EXPECT_EQ(markerList(s), markerList(copy));
    EXPECT_EQ("S", flagLetters(copy));
    EXPECT_EQ(s.forUpdatePosition, copy.forUpdatePosition);
    EXPECT_EQ(1u, copy.selectListMarkers);
    EXPECT_EQ(0, copy.quoteChars[2]);
    EXPECT_EQ(0, copy.objectKind);
}

TEST(SqlEdit, SetToUninitializedKeepsQuotes)
{
    DiagScope diag;
    std::u16string source = u16("SELECT ? FROM t1, t2");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.quoteChars[0] = '#';
    s.bracketQuoting = 1;
    ASSERT_EQ(0, s.scanSql(KO_SCAN_MARKERS, nullptr));
    s.setToUninitialized();
    EXPECT_EQ(0u, s.length);
    EXPECT_EQ(0, s.verb);
    EXPECT_EQ(0u, s.markers.getCount());
    EXPECT_EQ("", flagLetters(s));
    EXPECT_EQ('#', s.quoteChars[0]);
    EXPECT_EQ(1, s.bracketQuoting);
    ASSERT_EQ(0, s.concat(reinterpret_cast<const KoWChar*>(u"DROP TABLE x"), 12));
    EXPECT_EQ(4, s.getVerb());
}

struct StripCase {
    std::string text;
    std::string expected;
};

class StripParams : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripParams, ReturnsNoRowsButKeepsTheSelectList)
{
    DiagScope diag;
    std::u16string source = u16(GetParam().text);
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    KoStringW out;
    ASSERT_EQ(0, s.stripParams(out));
    EXPECT_EQ(GetParam().expected, u8(out.data, out.length));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StripParams,
    ::testing::Values(StripCase{"SELECT a FROM t", "SELECT a FROM t WHERE 0=1"},
                      StripCase{"SELECT a, b FROM t WHERE c = ?", "SELECT a, b FROM t  WHERE 0=1"},
                      StripCase{"SELECT a FROM t WHERE c = ? GROUP BY a ORDER BY a",
                                "SELECT a FROM t  WHERE 0=1 GROUP BY a "},
                      StripCase{"SELECT a FROM t GROUP BY a HAVING count(*) > ?", "SELECT a FROM t  WHERE 0=1 GROUP BY a "},
                      StripCase{"SELECT a FROM t GROUP BY a", "SELECT a FROM t  WHERE 0=1 GROUP BY a"},
                      StripCase{"SELECT a FROM t WHERE b = 'GROUP' ORDER BY a", "SELECT a FROM t  WHERE 0=1"},
                      StripCase{"select a from t for update", "select a from t  WHERE 0=1"}));

KoSize markerText(KoSize number, KoWChar* buffer, KoSize room)
{
    std::u16string text = u":p" + std::u16string(1, static_cast<char16_t>('0' + number % 10));
    KoSize n = text.size() < room ? text.size() : room;
    for (KoSize i = 0; i < n; ++i)
        buffer[i] = text[i];
    return n;
}

TEST(ParamSubst, NumbersEveryMarker)
{
    DiagScope diag;
    std::u16string source = u16("SELECT ? FROM t WHERE a = ? AND b = '?' AND c = ?");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, s.scanSql(KO_SCAN_MARKERS, nullptr));
    KoStringW out;
    ASSERT_EQ(0, s.paramSubstFmtCnt(out, markerText, 0));
    EXPECT_EQ("SELECT :p1 FROM t WHERE a = :p2 AND b = '?' AND c = :p3", u8(out.data, out.length));
}

TEST(ParamSubst, ShiftSkipsTheReturnValue)
{
    DiagScope diag;
    std::u16string source = u16("ab p(?, ?)");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, s.markers.add(0));
    ASSERT_EQ(0, s.markers.add(3));
    ASSERT_EQ(0, s.markers.add(6));
    KoStringW out;
    ASSERT_EQ(0, s.paramSubstFmtCnt(out, markerText, 2));
    EXPECT_EQ("ab p(:p1, :p2)", u8(out.data, out.length));
}

TEST(ConvertOffset, AbsoluteValueOfTheEntry)
{
    KoArrayKOSSIZE_T map;
    ASSERT_EQ(0, map.add(0));
    ASSERT_EQ(0, map.add(-3));
    ASSERT_EQ(0, map.add(3));
    EXPECT_EQ(3u, BaseSqlStringW::convertOffset(map, 1));
    EXPECT_EQ(3u, BaseSqlStringW::convertOffset(map, 2));
    EXPECT_EQ(0u, BaseSqlStringW::convertOffset(map, 0));
}

} // namespace
