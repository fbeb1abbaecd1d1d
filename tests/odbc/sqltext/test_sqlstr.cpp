// SQL text objects: texts against verb, object kind, markers, clause flags
// and spans; the ORDER BY rewrite and the edits of the text.  Every table runs
// over both widths: the UTF-16 object over UTF-16 text and the 8-bit object
// over the same text in UTF-8 (offsets in bytes).
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "odbc/sqltext/sqlstr.h"
#include "tests/odbc/sqltext/sqltext_support.h"

namespace {

// Flags as letters: G group by, U union, I intersect, H having, S several
// tables, W with, C compute, N into, E except.
template <class S>
std::string commonFlags(const S& s)
{
    // Letters come out in this fixed order, whatever the order in the text, because the tables
    // compare whole strings. Expected sets must be written the same way, with N and E last: GUIHE
    // for the row where HAVING stands before UNION.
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
    return out;
}

// The overload is chosen by the object's type, so the templated checks can call flagLetters for
// either width. This one reads two members that the shared helper leaves out.
std::string flagLetters(const BaseSqlStringW& s)
{
    std::string out = commonFlags(s);
    if (s.intoSeen)
        out += 'N';
    if (s.exceptSeen)
        out += 'E';
    return out;
}

// 8-bit text records no INTO and no EXCEPT.
std::string flagLetters(const BaseSqlString& s) { return commonFlags(s); }

// Everything the templated checks need to know about one width. They use these names alone, so a
// member added here needs a counterpart of the same name in Narrow.
struct Wide {
    typedef BaseSqlStringW Sql;
    typedef KoStringW Str;
    typedef KoWChar Unit;
    typedef std::u16string Source;
    static constexpr bool kNarrow = false;
    static Source source(const std::string& utf8) { return u16(utf8); }
    // The object borrows the units of s and does not copy them. The source must therefore outlive
    // the object: keep it in a variable, and do not pass a temporary.
    static std::unique_ptr<Sql> make(const Source& s)
    {
        return std::unique_ptr<Sql>(new Sql(sqlw(s), static_cast<std::int64_t>(s.size())));
    }
    static std::string text(const Unit* p, KoSize n) { return u8(p, n); }
    // For calls that take a pointer and a count. The cast relies on KoWChar having the size of
    // char16_t.
    static const Unit* units(const Source& s) { return reinterpret_cast<const Unit*>(s.data()); }
    static void setBrackets(Sql& s, int on) { s.bracketQuoting = on; }
};

// The same set of names for 8-bit text. Lengths and offsets are bytes here, so a character outside
// ASCII moves every later offset by more than it does in Wide.
struct Narrow {
    typedef BaseSqlString Sql;
    typedef KoString Str;
    typedef unsigned char Unit;
    typedef std::string Source;
    static constexpr bool kNarrow = true;
    static Source source(const std::string& utf8) { return utf8; }
    // Borrows like its counterpart in Wide. The code page has to be passed along, as bytes alone
    // do not say how they are encoded.
    static std::unique_ptr<Sql> make(const Source& s)
    {
        return std::unique_ptr<Sql>(
            new Sql(reinterpret_cast<const SQLCHAR*>(s.data()), static_cast<std::int64_t>(s.size()), KO_CP_UTF8));
    }
    static std::string text(const Unit* p, KoSize n) { return std::string(reinterpret_cast<const char*>(p), n); }
    static const Unit* units(const Source& s) { return reinterpret_cast<const Unit*>(s.data()); }
    // The 8-bit object has no such setting, so the call does nothing. A row that asks for bracket
    // quoting needs its own 8-bit expectation.
    static void setBrackets(Sql&, int) {}
};

// The 8-bit scanner classifies letters by the process locale: UTF-8 text is
// read under a UTF-8 one.
class Utf8Ctype {
public:
    // Switches the character type locale for the lifetime of the object. The locale belongs to the
    // whole process, so this is meant for a short scope in a test.
    Utf8Ctype()
    {
        // A null locale name only asks for the current one. The answer is copied at once, because
        // the next setlocale call may overwrite the memory it points to.
        const char* now = std::setlocale(LC_CTYPE, nullptr);
        saved_ = now != nullptr ? now : "C";
        // The call returns null, and changes nothing, where the system has no such locale.
        ok_ = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    }
    // Puts the former locale back, also when a fatal check leaves the test early, so later tests
    // see the locale they expect.
    ~Utf8Ctype() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    // To be asserted before any scan. Without the locale, a failing row would say nothing about
    // the scanner.
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// Offsets of the '?' units of text picked by their order.
template <class Source>
std::vector<KoSize> questionMarks(const Source& text, std::vector<int> which)
{
    // Every '?' is collected, quoted and commented ones included, and which counts from 0 among
    // them. In "SELECT 'a?b', ? FROM t WHERE c = ? -- ?" there are four, and {1, 2} picks the two
    // real markers. Rows can thus name markers without offsets, which differ between the widths.
    std::vector<KoSize> all;
    for (KoSize i = 0; i < text.size(); ++i)
        if (text[i] == '?')
            all.push_back(i);
    std::vector<KoSize> out;
    // An index past the last '?' gives the largest offset value, which matches no marker. A
    // mistake in a row then fails the comparison and does not read past the end.
    for (int w : which)
        out.push_back(w < static_cast<int>(all.size()) ? all[w] : ~static_cast<KoSize>(0));
    return out;
}

template <class S>
std::vector<KoSize> markerList(const S& s)
{
    // Copied into a vector so that the lists can be compared and printed as a whole.
    std::vector<KoSize> out;
    for (KoSize i = 0; i < s.markers.getCount(); ++i)
        out.push_back(s.markers.getAt(i));
    return out;
}

// How the 8-bit object differs by design: no XQUERY verb, no INTO or EXCEPT
// flag, no bracket quoting.
struct NarrowDiff {
    int verb = 0;                   // 0: as the UTF-16 object
    const char* flagSet = nullptr;  // null: as the UTF-16 object
    // A switch of its own, because an empty marker list and a count of 0 are valid expectations
    // and cannot stand for "no difference".
    bool otherMarkers = false;      // the two below hold
    std::vector<int> markers;
    std::uint64_t selectListMarkers = 0;
};

// One text with everything the scanner should find in it. The main fields hold for both widths,
// except where narrow says otherwise.
struct ScanCase {
    const char* name;
    std::string text;
    // Handed to scanSql as it is. What is not asked for is not found: the INTO flag of the same
    // text shows up with KO_SCAN_CURRENT_OF and not with KO_SCAN_MARKERS alone.
    std::uint32_t flags;
    int bracketQuoting;
    // As the rows use it: 1 ALTER, 2 CREATE, 3 DELETE, 4 DROP, 5 GRANT, 6 INSERT, 7 REVOKE, 8
    // SELECT or WITH, 9 UPDATE, 10 XQUERY, 11 another word, 12 no word where the verb should be.
    int verb;
    // The kind of the word after the verb: 1 TABLE, 2 INDEX, 3 VIEW, 4 SYNONYM, 5 any other word,
    // 6 when no word follows, as in "SELECT ?" or an empty text.
    int noun;
    std::vector<int> markers;  // which '?' of the text are markers
    // Counts markers in the select lists of the statement itself and of its UNION parts. The body
    // of a WITH is left out: "WITH x (c) AS (SELECT ? FROM t) SELECT c, ? FROM x WHERE c = ?" has
    // three markers and a count of 1.
    std::uint64_t selectListMarkers;
    std::string flagSet;
    std::string forUpdateFrom;  // the text from the FOR UPDATE position, "" none
    // The span starts one unit after the blank behind WHERE, not at the word itself, so a second
    // blank belongs to it: "where  current" gives a span that begins with a blank.
    std::string currentOf;      // the CURRENT OF span, "" none
    std::string cursor;
    NarrowDiff narrow;
};

// GoogleTest finds this by the argument's type and prints the name in a failure, not the bytes of
// the struct.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// Reads the verb and then scans, the two calls that the one-pass scan further down has to match.
// Each expected value is picked by width where the 8-bit object differs.
template <class T>
void checkScan(const ScanCase& c)
{
    DiagScope diag;
    // Set before the object is made and kept to the end of the check, so verb, scan and
    // comparisons all run under the same locale.
    Utf8Ctype ctype;
    ASSERT_TRUE(ctype.ok());
    const NarrowDiff& d = c.narrow;
    const bool narrow = T::kNarrow;
    typename T::Source source = T::source(c.text);
    auto s = T::make(source);
    T::setBrackets(*s, c.bracketQuoting);
    EXPECT_EQ(narrow && d.verb != 0 ? d.verb : c.verb, s->getVerb()) << c.name;
    EXPECT_EQ(c.noun, s->objectKind);
    // Starts at a value no row expects, so the 0 below proves that scanSql wrote it. Nothing is
    // added because no row asks for the ORDER BY rewrite.
    std::uint16_t added = 7;
    ASSERT_EQ(0, s->scanSql(c.flags, &added));
    EXPECT_EQ(0, added);
    const bool otherMarkers = narrow && d.otherMarkers;
    // The offsets are looked up in the source of the same width, so they are units for Wide and
    // bytes for Narrow.
    EXPECT_EQ(questionMarks(source, otherMarkers ? d.markers : c.markers), markerList(*s));
    EXPECT_EQ(otherMarkers ? d.selectListMarkers : c.selectListMarkers, s->selectListMarkers);
    EXPECT_EQ(narrow && d.flagSet != nullptr ? std::string(d.flagSet) : c.flagSet, flagLetters(*s));
    // Position 0 means that none was found, which is unambiguous because the verb comes before any
    // FOR UPDATE. The text is compared from there to the end.
    std::string from =
        s->forUpdatePosition == 0 ? "" : T::text(s->data + s->forUpdatePosition, s->length - s->forUpdatePosition);
    EXPECT_EQ(c.forUpdateFrom, from);
    std::string span = s->currentOfPosition == 0 ? "" : T::text(s->data + s->currentOfPosition, s->currentOfLength);
    EXPECT_EQ(c.currentOf, span);
    EXPECT_EQ(c.cursor, T::text(s->cursorName.data, s->cursorName.length));
    EXPECT_EQ(0u, diag.count());
    // Verb and scan must work on the caller's buffer. A copy made on the way would be wasted for
    // statements that are not edited.
    EXPECT_TRUE(s->isBorrowed());
}

std::string widthName(bool narrow) { return narrow ? "Narrow" : "Wide"; }

// Each row runs twice. The bool picks the width: true is the 8-bit object, false the UTF-16 one.
class ScanTable : public ::testing::TestWithParam<std::tuple<ScanCase, bool>> {};

TEST_P(ScanTable, FindsVerbMarkersFlagsAndSpans)
{
    // A parameter is known at run time and a template argument at compile time, so both versions
    // are compiled and the bool selects one.
    if (std::get<1>(GetParam()))
        checkScan<Narrow>(std::get<0>(GetParam()));
    else
        checkScan<Wide>(std::get<0>(GetParam()));
}

// A statement's scan finds its verb in the same pass (KO_SCAN_VERB_CURRENT_OF):
// everything it finds is what the verb read first and then the scan find, with
// the flags a statement gives them (CURRENT OF for SELECT, UPDATE and DELETE).
template <class T>
void checkOnePass(const ScanCase& c)
{
    // Two objects over the same source, one for each way of scanning, so neither can profit from
    // what the other has found.
    DiagScope diag;
    Utf8Ctype ctype;
    ASSERT_TRUE(ctype.ok());
    typename T::Source source = T::source(c.text);
    auto two = T::make(source);
    auto one = T::make(source);
    T::setBrackets(*two, c.bracketQuoting);
    T::setBrackets(*one, c.bracketQuoting);
    // Only the marker flag is taken from the row. Whether CURRENT OF is looked for depends on the
    // verb here, as it would for a statement.
    const std::uint32_t markers = c.flags & KO_SCAN_MARKERS;
    const KoSqlVerb verb = two->getVerb();
    std::uint32_t flags = markers;
    if (verb == KO_VERB_SELECT || verb == KO_VERB_UPDATE || verb == KO_VERB_DELETE)
        flags |= KO_SCAN_CURRENT_OF;
    std::uint16_t addedTwo = 7;
    // Rows without markers whose verb is none of the three leave nothing to scan for. The verb
    // alone is then what the one-pass scan has to reproduce.
    if (flags != 0) {
        ASSERT_EQ(0, two->scanSql(flags, &addedTwo));
    }
    std::uint16_t addedOne = 7;
    // One call for everything, with no getVerb before it, so that the verb has to come from the
    // scan itself.
    ASSERT_EQ(0, one->scanSql(markers | KO_SCAN_VERB_CURRENT_OF, &addedOne));
    EXPECT_EQ(0, addedOne);
    EXPECT_EQ(two->verb, one->verb);
    EXPECT_EQ(two->objectKind, one->objectKind);
    // The word views are compared as text along with the numeric kinds, so a right verb with a
    // wrong span is noticed too.
    EXPECT_EQ(T::text(two->verbWord.data, two->verbWord.length), T::text(one->verbWord.data, one->verbWord.length));
    EXPECT_EQ(T::text(two->objectWord.data, two->objectWord.length),
              T::text(one->objectWord.data, one->objectWord.length));
    EXPECT_EQ(markerList(*two), markerList(*one));
    EXPECT_EQ(two->selectListMarkers, one->selectListMarkers);
    EXPECT_EQ(flagLetters(*two), flagLetters(*one));
    EXPECT_EQ(two->forUpdatePosition, one->forUpdatePosition);
    EXPECT_EQ(two->currentOfPosition, one->currentOfPosition);
    EXPECT_EQ(two->currentOfLength, one->currentOfLength);
    EXPECT_EQ(T::text(two->cursorName.data, two->cursorName.length),
              T::text(one->cursorName.data, one->cursorName.length));
    EXPECT_EQ(0u, diag.count());
}

TEST_P(ScanTable, OnePassFindsWhatTheVerbAndTheScanFind)
{
    if (std::get<1>(GetParam()))
        checkOnePass<Narrow>(std::get<0>(GetParam()));
    else
        checkOnePass<Wide>(std::get<0>(GetParam()));
}

const std::uint32_t M = KO_SCAN_MARKERS;
const std::uint32_t CO = KO_SCAN_CURRENT_OF;

// Some rules show up in pairs of rows. A comma means several tables between FROM and WHERE, not in
// a select list or an IN list. WITH sets its flag at the start of a statement, not in START WITH.
// FOR UPDATE ends the scan, so a '?' behind it is no marker, while the same words in a comment do
// nothing. An unclosed quote or comment takes in the rest of the text, markers included, without
// an error.
const ScanCase kScans[] = {
    {"ParenthesesDoNotHideTheVerb", "((SELECT 1))", M | CO, 0, 8, 6, {}, 0, "", "", "", "", {}},
    {"LeadingCommentSkipped", "/* a ? */ select a from t", M | CO, 0, 8, 5, {}, 0, "", "", "", "", {}},
    {"LineCommentSkipped", "-- ?\nSELECT ? FROM t", M, 0, 8, 6, {1}, 1, "", "", "", "", {}},
    {"BraceIsNoWord", "{call p(?)}", M, 0, 12, 5, {0}, 0, "", "", "", "", {}},
    {"QuotedTextFirst", "'x' TABLE", 0, 0, 12, 1, {}, 0, "", "", "", "", {}},
    {"WithIsSelect", "WITH x AS (SELECT 1) SELECT a FROM x", M | CO, 0, 8, 5, {}, 0, "W", "", "", "", {}},
    {"ParenthesizedWith", "( WITH x AS (SELECT ?) SELECT ? FROM x)", M | CO, 0, 8, 5, {0, 1}, 1, "W", "", "", "",
     {}},
    {"MarkerAfterTheVerb", "DELETE ? WHERE CURRENT OF c", M | CO, 0, 3, 6, {0}, 0, "", "", "CURRENT OF c", "c", {}},
    {"WithMarkersInBodyAndSelectList", "WITH x (c) AS (SELECT ? FROM t) SELECT c, ? FROM x WHERE c = ?", M | CO, 0,
     8, 5, {0, 1, 2}, 1, "W", "", "", "", {}},
    {"MarkersNotInLiteralsOrComments", "SELECT 'a?b', ? FROM t WHERE c = ? -- ?", M, 0, 8, 6, {1, 2}, 1, "", "", "",
     "", {}},
    {"DoubleQuotedAndGrave", "SELECT \"a?\", `b?`, ? FROM t", M, 0, 8, 6, {2}, 1, "", "", "", "", {}},
    {"BracketsWhenAsked", "SELECT [a?], ? FROM t", M, 1, 8, 6, {1}, 1, "", "", "", "", {0, nullptr, true, {0, 1}, 2}},
    {"BracketsOtherwiseNot", "SELECT [a?], ? FROM t", M, 0, 8, 6, {0, 1}, 2, "", "", "", "", {}},
    {"NonLatinIdentifiers", "SELECT \xE5\x90\x8D, '\xE5\x80\xA4?' FROM \xE8\xA1\xA8 WHERE \xE5\x88\x97 = ?", M, 0,
     8, 5, {1}, 0, "", "", "", "", {}},
    {"SurrogatePairsBeforeMarker", "SELECT '\xF0\x9F\x98\x80?' AS \xF0\x9D\x90\x80, ? FROM t", M, 0, 8, 6, {1}, 1,
     "", "", "", "", {}},
    {"ForUpdateStopsTheScan", "SELECT a FROM t FOR UPDATE OF ?", M | CO, 0, 8, 5, {}, 0, "", "FOR UPDATE OF ?",
     "", "", {}},
    {"ForUpdateAcrossComment", "SELECT a FROM t FOR /* x */ UPDATE", M, 0, 8, 5, {}, 0, "",
     "FOR /* x */ UPDATE", "", "", {}},
    {"ForUpdateInCommentIgnored", "SELECT a FROM t -- FOR UPDATE\n", M, 0, 8, 5, {}, 0, "", "", "", "", {}},
    {"SeveralTables", "SELECT a FROM t1, t2 WHERE b = 1", M | CO, 0, 8, 5, {}, 0, "S", "", "", "", {}},
    {"CommaBeforeFromIsNotSeveralTables", "SELECT f(a, b) FROM t", M | CO, 0, 8, 5, {}, 0, "", "", "", "", {}},
    {"CommaAfterWhereIsNotSeveralTables", "SELECT a FROM t WHERE b IN (1, 2)", M, 0, 8, 5, {}, 0, "", "", "", "", {}},
    {"ClauseFlags",
     "SELECT a FROM t GROUP BY a HAVING count(*) > ? UNION SELECT ? FROM u INTERSECT SELECT c FROM v EXCEPT SELECT "
     "d FROM w",
     M | CO, 0, 8, 5, {0, 1}, 1, "GUIHE", "", "", "", {0, "GUIH", false, {}, 0}},
    {"Compute", "SELECT a FROM t COMPUTE SUM(a)", M, 0, 8, 5, {}, 0, "C", "", "", "", {}},
    {"IntoWithWordScan", "SELECT a INTO x FROM t", CO, 0, 8, 5, {}, 0, "N", "", "", "", {0, "", false, {}, 0}},
    {"IntoNotLookedForWithoutWordScan", "SELECT a INTO x FROM t", M, 0, 8, 5, {}, 0, "", "", "", "", {}},
    {"StartWithIsNoCommonTable", "SELECT a FROM t START WITH b = ? CONNECT BY c", M, 0, 8, 5, {0}, 0, "", "", "",
     "", {}},
    {"CurrentOf", "UPDATE t SET a = ? WHERE CURRENT OF c1", M | CO, 0, 9, 5, {0}, 0, "", "", "CURRENT OF c1",
     "c1", {}},
    {"CurrentOfSpacedLowerCase", "delete from t where  current   of \"my cur\"", CO, 0, 3, 5, {}, 0, "", "",
     " current   of \"my cur\"", "\"my cur\"", {}},
    {"CurrentOfMultiByteCursor", "DELETE FROM \xE8\xA1\xA8 WHERE CURRENT OF c\xC3\xBC\xE5\x90\x8D", M | CO, 0, 3, 5,
     {}, 0, "", "", "CURRENT OF c\xC3\xBC\xE5\x90\x8D", "c\xC3\xBC\xE5\x90\x8D", {}},
    {"CurrentOfOnlyInUpdateAndDelete", "SELECT a FROM t WHERE CURRENT OF c", CO, 0, 8, 5, {}, 0, "", "", "", "", {}},
    {"InsertMarkers", "INSERT INTO t VALUES (?, '?', ?)", M, 0, 6, 5, {0, 2}, 0, "", "", "", "", {}},
    {"CreateUniqueIndex", "CREATE UNIQUE INDEX i ON t (a)", 0, 0, 2, 5, {}, 0, "", "", "", "", {}},
    {"CreateTable", "create table t (a int)", 0, 0, 2, 1, {}, 0, "", "", "", "", {}},
    {"CreateIndex", "CREATE INDEX i ON t (a)", 0, 0, 2, 2, {}, 0, "", "", "", "", {}},
    {"DropView", "drop view v", 0, 0, 4, 3, {}, 0, "", "", "", "", {}},
    {"CreateSynonym", "create synonym s for t", 0, 0, 2, 4, {}, 0, "", "", "", "", {}},
    {"AlterGrantRevoke", "ALTER TABLE t ADD c int", 0, 0, 1, 1, {}, 0, "", "", "", "", {}},
    {"Grant", "GRANT SELECT ON t TO u", 0, 0, 5, 5, {}, 0, "", "", "", "", {}},
    {"Revoke", "revoke all on t from u", 0, 0, 7, 5, {}, 0, "", "", "", "", {}},
    {"XQuery", "XQUERY db2-fn:x()", 0, 0, 10, 5, {}, 0, "", "", "", "", {11, nullptr, false, {}, 0}},
    {"OtherWord", "MERGE INTO t", 0, 0, 11, 5, {}, 0, "", "", "", "", {}},
    {"HashWords", "EXEC #proc ?", M, 0, 11, 5, {0}, 0, "", "", "", "", {}},
    {"Empty", "", M | CO, 0, 12, 6, {}, 0, "", "", "", "", {}},
    {"UnclosedQuoteHidesTheRest", "SELECT 'abc ? FROM t", M, 0, 8, 6, {}, 0, "", "", "", "", {}},
    {"UnclosedCommentHidesTheRest", "SELECT ? /* ? FROM t", M, 0, 8, 6, {0}, 1, "", "", "", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Texts, ScanTable, ::testing::Combine(::testing::ValuesIn(kScans), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ScanCase, bool>>& i) {
                             // The width is part of the name because each row appears twice and
                             // GoogleTest needs unique names.
                             return std::string(std::get<0>(i.param).name) + "_" + widthName(std::get<1>(i.param));
                         });

// A query before and after its ORDER BY expressions have been replaced by column numbers.
struct OrderCase {
    const char* name;
    std::string text;
    std::string expected;
    // How many columns the rewrite appended to the select list, which the caller needs to tell
    // them from the columns the application asked for.
    int added;
    // Counted in the rewritten text, not in the source, since a marker may move in front of
    // another one.
    std::vector<int> markers;  // which '?' of the result are markers
    std::uint64_t selectListMarkers;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// The scan does the rewriting: with KO_SCAN_ORDER_BY set, data and length of the object show the
// new text after the call, and the markers are offsets into that text.
template <class T>
void checkOrderBy(const OrderCase& c)
{
    DiagScope diag;
    typename T::Source source = T::source(c.text);
    auto s = T::make(source);
    s->getVerb();
    // No row adds 99 columns, so a count that was not written stands out, also in the rows that
    // expect 0.
    std::uint16_t added = 99;
    ASSERT_EQ(0, s->scanSql(KO_SCAN_MARKERS | KO_SCAN_CURRENT_OF | KO_SCAN_ORDER_BY, &added)) << c.name;
    std::string result = T::text(s->data, s->length);
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(c.added, added);
    // The result is turned back into a source of the same width, so the '?' offsets are in the
    // units of the object.
    EXPECT_EQ(questionMarks(T::source(result), c.markers), markerList(*s));
    EXPECT_EQ(c.selectListMarkers, s->selectListMarkers);
    // The rewritten text is longer than the source and must live elsewhere. The application's text
    // stays as it was.
    EXPECT_EQ(T::source(c.text), source);
}

class OrderByRewrite : public ::testing::TestWithParam<std::tuple<OrderCase, bool>> {};

TEST_P(OrderByRewrite, MovesExpressionsIntoTheSelectList)
{
    if (std::get<1>(GetParam()))
        checkOrderBy<Narrow>(std::get<0>(GetParam()));
    else
        checkOrderBy<Wide>(std::get<0>(GetParam()));
}

// Each item moves to the end of the select list and leaves its column number behind. "SELECT a, b"
// has two columns, so in "ORDER BY c DESC, d" c becomes 3 and d becomes 4, with DESC kept and two
// columns added. ASC is dropped, as it is the default. Commas inside parentheses separate nothing:
// COALESCE(b, c) is one item, and a subquery in the select list is one column. A marker in a moved
// item counts for the select list afterwards. With FOR UPDATE the text stays as it is and the
// count is 0.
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
    {"MultiByteExpressions", "SELECT '\xC3\xA9' FROM t WHERE x = ? ORDER BY '\xE2\x82\xAC' || ?",
     "SELECT '\xC3\xA9' ,'\xE2\x82\xAC' || ? FROM t WHERE x = ? ORDER BY 2 ", 1, {0, 1}, 1},
    {"ForUpdateStopsIt", "SELECT a FROM t ORDER BY b FOR UPDATE", "SELECT a FROM t ORDER BY b FOR UPDATE", 0, {},
     0},
    {"NoOrderBy", "SELECT a FROM t", "SELECT a FROM t", 0, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, OrderByRewrite, ::testing::Combine(::testing::ValuesIn(kOrders), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<OrderCase, bool>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + widthName(std::get<1>(i.param));
                         });

// A query and the form of it that can be run without parameter values just to learn its columns.
// The wide and narrow results differ in the case of the inserted WHERE.
struct StripCase {
    std::string text;
    std::string expected;
    std::string narrowExpected;  // 8-bit text writes the condition in lower case
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.text; }

// stripParams is called on a fresh object, with neither getVerb nor scanSql before it, and writes
// into a separate string.
template <class T>
void checkStrip(const StripCase& c)
{
    DiagScope diag;
    typename T::Source source = T::source(c.text);
    auto s = T::make(source);
    typename T::Str out;
    ASSERT_EQ(0, s->stripParams(out));
    EXPECT_EQ(T::kNarrow ? c.narrowExpected : c.expected, T::text(out.data, out.length));
}

class StripParams : public ::testing::TestWithParam<std::tuple<StripCase, bool>> {};

TEST_P(StripParams, ReturnsNoRowsButKeepsTheSelectList)
{
    if (std::get<1>(GetParam()))
        checkStrip<Narrow>(std::get<0>(GetParam()));
    else
        checkStrip<Wide>(std::get<0>(GetParam()));
}

// The old condition gives way to 0=1, and HAVING, ORDER BY and FOR UPDATE are dropped, so no
// marker remains. GROUP BY stays, since the select list may need it to be valid. In "WHERE c = ?
// GROUP BY a ORDER BY a" the result is "WHERE 0=1 GROUP BY a " with the blank before ORDER BY left
// over. Text in front keeps its own blank too, which explains the double blanks. The quoted
// 'GROUP' is no clause and goes away with its condition.
const StripCase kStrips[] = {
    {"SELECT a FROM t", "SELECT a FROM t WHERE 0=1", "SELECT a FROM t where 0=1"},
    {"SELECT a, b FROM t WHERE c = ?", "SELECT a, b FROM t  WHERE 0=1", "SELECT a, b FROM t  where 0=1"},
    {"SELECT a FROM t WHERE c = ? GROUP BY a ORDER BY a", "SELECT a FROM t  WHERE 0=1 GROUP BY a ",
     "SELECT a FROM t  where 0=1 GROUP BY a "},
    {"SELECT a FROM t GROUP BY a HAVING count(*) > ?", "SELECT a FROM t  WHERE 0=1 GROUP BY a ",
     "SELECT a FROM t  where 0=1 GROUP BY a "},
    {"SELECT a FROM t GROUP BY a", "SELECT a FROM t  WHERE 0=1 GROUP BY a", "SELECT a FROM t  where 0=1 GROUP BY a"},
    {"SELECT a FROM t WHERE b = 'GROUP' ORDER BY a", "SELECT a FROM t  WHERE 0=1", "SELECT a FROM t  where 0=1"},
    {"select a from t for update", "select a from t  WHERE 0=1", "select a from t  where 0=1"},
};

// These rows have no name, so GoogleTest numbers them, and PrintTo shows the SQL text of a failing
// one.
INSTANTIATE_TEST_SUITE_P(Texts, StripParams, ::testing::Combine(::testing::ValuesIn(kStrips), ::testing::Bool()));

// ---- one query through and through, or a write to failover ----

// "SELECT " with n function escapes, each the argument of the one around it.
std::string nestedEscapes(int n)
{
    // With n = 1 this gives SELECT {fn UCASE('a')}. Each further level wraps the argument once
    // more, so braces and parentheses stay balanced at any depth.
    std::string t = "SELECT ";
    for (int i = 0; i < n; ++i)
        t += "{fn UCASE(";
    t += "'a'";
    for (int i = 0; i < n; ++i)
        t += ")}";
    return t;
}

// "WITH a AS (" n times, a SELECT, and ") SELECT 1" n times.
std::string nestedWith(int n)
{
    // With n = 1 this gives WITH a AS (SELECT 1) SELECT 1. Each further level puts the whole
    // statement into the body of another WITH, so the result is balanced at any depth.
    std::string t;
    for (int i = 0; i < n; ++i)
        t += "WITH a AS (";
    t += "SELECT 1";
    for (int i = 0; i < n; ++i)
        t += ") SELECT 1";
    return t;
}

// A text and whether readsOnly must call it a query.
struct ReadCase {
    const char* name;
    std::string text;
    // False covers writes and also whatever leaves doubt. Harmless texts such as "SELECT 1; SELECT
    // 2" or "SELECT a::text FROM t" are false too: a query taken for a write is acceptable, a
    // write taken for a query is not.
    bool reads;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Many rows turn on what a quote hides. In "SELECT 1 AS [x'y]; INSERT ...; -- '" the apostrophe
// opens a literal that runs to the last one, and the INSERT looks like text. To a reader that
// takes brackets as quotes, it is a second statement. The answer is therefore false for any such
// character outside the plain quotes and comments, even in "SELECT [a] FROM t". One closing
// semicolon is accepted, with a comment at most behind it. Nesting reads at depth 3 and no longer
// at 40, so the limit lies between them.
const ReadCase kReads[] = {
    {"Select", "SELECT a FROM t WHERE b = ?", true},
    {"SelectLowerCase", "select a from t", true},
    {"SelectMixedCase", "SeLeCt 1", true},
    {"SelectAfterLineComment", "-- count them\nSELECT COUNT(*) FROM t", true},
    {"SelectAfterBlockComment", "/* count */ SELECT COUNT(*) FROM t", true},
    {"SelectOneTrailingSemicolon", "SELECT 1;", true},
    {"SelectSemicolonThenComment", "SELECT 1; -- done", true},
    {"SelectInParentheses", "(SELECT 1) UNION (SELECT 2)", true},
    {"SelectWithSubquery", "SELECT * FROM (SELECT a FROM t) x WHERE a IN (SELECT a FROM u)", true},
    {"SelectForUpdate", "SELECT a FROM t FOR UPDATE", true},
    {"SelectWordsInQuotes", "SELECT 'INSERT INTO t; DELETE FROM t' AS \"INTO\"", true},
    {"SelectReplaceFunction", "SELECT replace(a, 'x', 'y') FROM t", true},
    {"WithSelect", "WITH c(x) AS (SELECT 4242) SELECT x FROM c", true},
    {"WithLowerCase", "with c as (select 1) select * from c", true},
    {"WithRecursive", "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) SELECT n FROM c",
     true},
    {"WithTwoParts", "WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a) SELECT x FROM b", true},
    {"WithMaterialized", "WITH a AS NOT MATERIALIZED (SELECT 1) SELECT * FROM a", true},
    {"WithQuotedName", "WITH \"a b\" AS (SELECT 1) SELECT * FROM \"a b\"", true},
    {"WithMainInParentheses", "WITH a AS (SELECT 1) (SELECT * FROM a)", true},
    {"WithInsert", "WITH c(x) AS (SELECT 4242) INSERT INTO t SELECT x FROM c", false},
    {"WithInsertLowerCase", "with c(x) as (select 4242) insert into t select x from c", false},
    {"WithInsertAfterLineComment", "-- add one\nWITH c(x) AS (SELECT 4242) INSERT INTO t SELECT x FROM c", false},
    {"WithInsertAfterBlockComment", "/* add */ WITH c(x) AS (SELECT 4242) INSERT INTO t SELECT x FROM c", false},
    {"WithDeleteInPart", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
    {"WithUpdateAfterTwoParts", "WITH a AS (SELECT 1), b AS (SELECT 2) UPDATE t SET v = 1", false},
    {"WithCommentHidingParenthesis", "WITH c AS (SELECT 1 /* ) */) INSERT INTO t VALUES (1)", false},
    {"BatchQueryThenWrite", "SELECT 1; INSERT INTO t VALUES (4244)", false},
    {"BatchWriteThenQuery", "INSERT INTO t VALUES (4244); SELECT 1", false},
    {"BatchTwoQueries", "SELECT 1; SELECT 2", false},
    {"BatchAfterCommentedParenthesis", "SELECT (1 -- (\n); INSERT INTO t VALUES (1) -- )\n)", false},
    {"SelectInto", "SELECT * INTO copy FROM t", false},
    {"Insert", "INSERT INTO t VALUES (1)", false},
    {"InsertOrIgnore", "INSERT OR IGNORE INTO t VALUES (1)", false},
    {"ReplaceInto", "REPLACE INTO t VALUES (1)", false},
    {"Upsert", "UPSERT INTO t VALUES (1)", false},
    {"Merge", "MERGE INTO t USING u ON t.a = u.a WHEN MATCHED THEN DELETE", false},
    {"Update", "update t set v = 2", false},
    {"Delete", "DELETE FROM t", false},
    {"Pragma", "PRAGMA user_version = 3", false},
    {"CreateTable", "CREATE TABLE t2 (v INTEGER)", false},
    {"DropTable", "DROP TABLE t2", false},
    {"ProcedureCallEscape", "{call p(?)}", false},
    {"ProcedureCallWithReturn", "{? = call p(?)}", false},
    {"Call", "CALL p(1)", false},
    {"Exec", "EXEC p 1", false},
    {"Values", "VALUES (1)", false},
    {"Empty", "", false},
    {"OnlyComment", "-- nothing", false},
    {"UnclosedQuote", "SELECT 'a", false},
    {"UnclosedParenthesis", "SELECT (1", false},
    {"ExtraClosingParenthesis", "SELECT 1)", false},
    {"WithoutBody", "WITH c AS SELECT 1", false},
    {"WithoutMain", "WITH c AS (SELECT 1)", false},
    // Characters another dialect quotes or comments with: what looks like a
    // quoted name or a comment here may hide a second statement there.
    {"BracketHidesBatch", "SELECT 1 AS [x'y]; INSERT INTO t VALUES (4246); -- '", false},
    {"BackQuoteHidesBatch", "SELECT 1 AS `x'y`; INSERT INTO t VALUES (4246); -- '", false},
    {"BracketedName", "SELECT [a] FROM t", false},
    {"BackQuotedName", "SELECT `a` FROM t", false},
    {"LoneClosingBracket", "SELECT a] FROM t", false},
    {"BackslashBeforeQuote", "SELECT 'a\\''; INSERT INTO t VALUES (1); -- '", false},
    {"BackslashInDoubleQuotes", "SELECT \"a\\\"\"; INSERT INTO t VALUES (1); -- \"", false},
    {"DollarQuote", "SELECT $$'$$; INSERT INTO t VALUES (1); -- '", false},
    {"TaggedDollarQuote", "SELECT $q$'$q$; INSERT INTO t VALUES (1); -- '", false},
    {"HashComment", "SELECT 1 # '\n; INSERT INTO t VALUES (1); -- '", false},
    {"HashName", "SELECT * FROM #tmp", false},
    {"AlternativeQuoting", "SELECT q'! ' !'; INSERT INTO t VALUES (1); -- '", false},
    {"NationalAlternativeQuoting", "SELECT nQ'<'>'; INSERT INTO t VALUES (1); -- '", false},
    {"NestedBlockComment", "SELECT 1 /* /* */ , 'x */ ; INSERT INTO t VALUES (1); --'", false},
    {"UnclosedBlockComment", "SELECT 1 /* no end", false},
    {"CarriageReturnInLineComment", "SELECT 1 -- x\r; INSERT INTO t VALUES (1)", false},
    // The same characters inside the service's quotes or comments are text.
    {"BracketsInQuotes", "SELECT '[x]', \"`y`\" FROM t WHERE a <> '#'", true},
    {"BracketsInComments", "SELECT 1 -- [x] `y` #z\n/* [a] 'b */", true},
    {"DoubledQuote", "SELECT 'it''s' FROM t", true},
    {"DollarInsideAName", "SELECT a$b FROM t", true},
    {"WordQBeforeAQuote", "SELECT q FROM t WHERE q = 'x'", true},
    {"CrLfEndsLineComment", "SELECT 1 -- x\r\n, 2", true},
    // Parameters: "?" standing alone is the only spelling read.  Any other
    // is a name the service reads up to a ")" of its own, past a quote or a
    // comment that starts inside it.
    {"ColonNameHidesBatch", "SELECT :a(?') ; INSERT INTO t VALUES (4242); -- ')", false},
    {"AtNameHidesBatch", "SELECT @a(?/*) ; INSERT INTO t VALUES (4242); -- */)", false},
    {"ColonNameBeforeDoubleQuoteHidesBatch", "SELECT :a(?\") ; INSERT INTO t VALUES (4242); -- \")", false},
    {"DollarNameHidesBatch", "SELECT $a(?') ; INSERT INTO t VALUES (4242); -- ')", false},
    {"ColonName", "SELECT a FROM t WHERE b = :b", false},
    {"AtName", "SELECT a FROM t WHERE b = @b", false},
    {"DollarName", "SELECT a FROM t WHERE b = $b", false},
    {"HashParameterName", "SELECT a FROM t WHERE b = #b", false},
    {"NumberedMarker", "SELECT a FROM t WHERE b = ?1", false},
    {"NumberedMarkerInParentheses", "SELECT a FROM t WHERE b IN (?12)", false},
    {"MarkerRunIntoAName", "SELECT a FROM t WHERE b = ?b", false},
    {"MarkerBeforeParenthesis", "SELECT a FROM t WHERE b = ?(1)", false},
    {"DoubleColonCast", "SELECT a::text FROM t", false},
    {"BracesOutsideAnEscape", "SELECT {a} FROM t", false},
    // ODBC's escape clauses read when what they hold does; a call, another
    // keyword and braces that close nothing are writes.
    {"EscapeFunction", "SELECT {fn UCASE('a')}", true},
    {"EscapeFunctionLowerCaseWithBlanks", "select { fn ucase( 'a' ) } from t", true},
    {"EscapeFunctionInsideFunction", "SELECT {fn UCASE({fn LCASE('a')})}", true},
    {"EscapeFunctionWithoutArguments", "SELECT {fn NOW()}", true},
    {"EscapeFunctionOfMarkerAndSubquery", "SELECT {fn CONCAT(?, (SELECT MAX(a) FROM t))} FROM u", true},
    {"EscapeFunctionNamedInsert", "SELECT {fn INSERT('abc', 1, 1, 'x')}", true},
    {"EscapeFunctionQuotingBraces", "SELECT {fn UCASE('a)}; INSERT INTO t VALUES (1); -- ')}", true},
    {"EscapeDate", "SELECT {d '2024-01-01'}", true},
    {"EscapeTimeAndTimestamp", "SELECT {t '10:00:00'}, {TS '2024-01-01 10:00:00'}", true},
    {"EscapeTimestampInWhere", "SELECT a FROM t WHERE b > {ts '2024-01-01 10:00:00'} AND (c < {d '2025-01-01'})", true},
    {"EscapeGuid", "SELECT a FROM t WHERE g = {guid '12345678-1234-1234-1234-123456789012'}", true},
    {"EscapeOuterJoin", "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a} WHERE {fn LCASE(t.c)} = 'x'", true},
    {"EscapeOuterJoinInsideOuterJoin",
     "SELECT * FROM {OJ t LEFT OUTER JOIN {oj u LEFT OUTER JOIN v ON u.b = v.b} ON (t.a = u.a)}", true},
    {"EscapeLikeEscape", "SELECT a FROM t WHERE b LIKE 'x!%' {escape '!'}", true},
    {"EscapeInterval", "SELECT {interval '1' DAY}, {INTERVAL -'1-2' YEAR TO MONTH}", true},
    {"EscapeInWith", "WITH c AS (SELECT {fn UCASE('a')} AS x) SELECT x FROM c", true},
    {"EscapeThenLastSemicolon", "SELECT {d '2024-01-01'};", true},
    {"EscapesNested", nestedEscapes(3), true},
    {"EscapesNestedTooDeep", nestedEscapes(40), false},
    {"EscapeCall", "{call p}", false},
    {"EscapeCallAfterBlank", "{ call p}", false},
    {"EscapeCallWithReturnUnspaced", "{?=call p}", false},
    {"EscapeCallInSelect", "SELECT {call p}", false},
    {"EscapeCallInsideFunction", "SELECT {fn UCASE({call p})}", false},
    {"EscapeUnknownKeyword", "SELECT {x 1}", false},
    {"EscapeWithoutKeyword", "SELECT {'2024-01-01'}", false},
    {"EscapeFunctionUnbalancedQuote", "SELECT {fn UCASE('a)} FROM t", false},
    {"EscapeFunctionWithoutParentheses", "SELECT {fn NOW}", false},
    {"EscapeFunctionParenthesisLeftOpen", "SELECT {fn UCASE(('a')} FROM t", false},
    {"EscapeFunctionClosedTwice", "SELECT {fn UCASE('a'))} FROM t", false},
    {"EscapeFunctionHoldsBatch", "SELECT {fn UCASE('a'); INSERT INTO t VALUES (1)}", false},
    {"EscapeOuterJoinUnclosed", "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a", false},
    {"EscapeOuterJoinEmpty", "SELECT * FROM {oj }", false},
    {"EscapeOuterJoinHoldsInto", "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a INTO v}", false},
    {"EscapeClosesOuterParenthesis", "SELECT ({oj t) }", false},
    {"EscapeDateUnquoted", "SELECT {d 2024}", false},
    {"EscapeDateInDoubleQuotes", "SELECT {d \"2024-01-01\"}", false},
    {"EscapeDateTwoLiterals", "SELECT {d '2024-01-01' '2'}", false},
    {"EscapeDateUnclosed", "SELECT {d '2024-01-01' FROM t", false},
    {"BraceClosesNothing", "SELECT 1 } FROM t", false},
    {"BraceAfterLastSemicolon", "SELECT 1; {fn UCASE('a')}", false},
    // A comment inside a clause: the service's clause reading may not know it.
    {"CommentInsideEscape", "SELECT {fn UCASE('a' /* x */)}", false},
    {"CommentBeforeEscapeKeyword", "SELECT {/* x */fn UCASE('a')}", false},
    {"LineCommentHidesClose", "SELECT {fn UCASE('a' -- }\n)}", false},
    // A backslash in a quote stays doubt in a clause: where it escapes, the
    // quote it opens runs on to the next apostrophe.
    {"BackslashEscapeCharacterHidesBatch",
     "SELECT a FROM t WHERE b LIKE 'x' {escape '\\'} AND c = '; DELETE FROM t; --'", false},
    {"UnknownOperator", "SELECT 1 ^ 2", false},
    {"MarkersInEveryPlace", "SELECT ?, (?), a FROM t WHERE b = ? AND c IN (?,?) AND d<? AND e=?-- x\n", true},
    {"OperatorsOfTheService",
     "SELECT a || 'x', b % 2, c & 1, d | 2, ~e, -f, g * 2 / 3 + 1 FROM t WHERE g <> 1 AND h != 2 AND i == 3 "
     "AND j <= 1 AND k >= 2 AND l < 1 AND m > 2 AND n = 1.5 AND o = .5",
     true},
    {"ParameterNamesInQuotes", "SELECT ':a(', '@b', \"$c\", '?1' FROM t", true},
    {"ParameterNamesInComments", "SELECT 1 -- :a( @b $c ?1\n/* :x( @y */", true},
    // Parts inside parts read, up to a depth; deeper text is not read at all.
    {"NestedWith", nestedWith(3), true},
    {"WithTooDeep", nestedWith(40), false},
};

// Like the scan table, each row runs once per width. The expected answer has no field for a
// difference, so both widths must agree on every text.
class ReadsOnly : public ::testing::TestWithParam<std::tuple<ReadCase, bool>> {};

// Asks the same question of objects with different settings and histories. The answer has to
// depend on the text alone.
template <class T>
void checkReads(const ReadCase& c)
{
    DiagScope diag;
    Utf8Ctype ctype;
    ASSERT_TRUE(ctype.ok());
    typename T::Source source = T::source(c.text);
    auto s = T::make(source);
    // Asked first on an object that has neither looked for its verb nor been scanned.
    EXPECT_EQ(c.reads, s->readsOnly()) << c.text;
    // Asking again, and after the verb, answers the same.
    s->getVerb();
    EXPECT_EQ(c.reads, s->readsOnly()) << c.text;
    // With the service's quotes only (no back quote), and with names in
    // brackets read as quoted: the answer is the same.
    auto service = T::make(source);
    // Slot 2 holds the back quote, and 0 switches it off. Texts with a back quote must be answered
    // the same whether or not it quotes.
    service->quoteChars[2] = 0;
    EXPECT_EQ(c.reads, service->readsOnly()) << "service quotes: " << c.text;
    auto brackets = T::make(source);
    // Changes something for the UTF-16 object alone. The 8-bit run repeats the plain question
    // here.
    T::setBrackets(*brackets, 1);
    EXPECT_EQ(c.reads, brackets->readsOnly()) << "brackets: " << c.text;
    // A false answer is no error. Even unclosed quotes and unknown escapes must not leave a
    // diagnostic behind for the application.
    EXPECT_EQ(0u, diag.count());
}

TEST_P(ReadsOnly, OnlyOneQueryThroughAndThroughReads)
{
    if (std::get<1>(GetParam()))
        checkReads<Narrow>(std::get<0>(GetParam()));
    else
        checkReads<Wide>(std::get<0>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadsOnly, ::testing::Combine(::testing::ValuesIn(kReads), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ReadCase, bool>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + widthName(std::get<1>(i.param));
                         });

// The remaining checks, once per width.
template <class T>
class SqlText : public ::testing::Test {
protected:
    // The helpers are reached through this-> in the tests, because the fixture is a base class
    // that depends on the type parameter and its names are not found otherwise.
    static typename T::Source src(const std::string& utf8) { return T::source(utf8); }
    static std::string text(const typename T::Sql& s) { return T::text(s.data, s.length); }
    // Takes anything with data and length. The tests use it for the verb, object and cursor name
    // views, which point into the text and are not zero-terminated.
    template <class View>
    static std::string view(const View& v)
    {
        return T::text(v.data, v.length);
    }
};

// GoogleTest calls GetName for each type of the list. Without it the tests would be numbered and
// not named by width.
struct WidthNames {
    template <class T>
    static std::string GetName(int)
    {
        return T::kNarrow ? "Narrow" : "Wide";
    }
};

// An alias is needed because the comma in the type list would split the arguments of the macro
// below.
typedef ::testing::Types<Wide, Narrow> Widths;
TYPED_TEST_SUITE(SqlText, Widths, WidthNames);

// A cursor name is required once CURRENT OF has been found. The text ends right after OF, so the
// scan returns 1 and posts one diagnostic.
TYPED_TEST(SqlText, CurrentOfAtTheEndFails)
{
    DiagScope diag;
    auto source = this->src("DELETE FROM t WHERE CURRENT OF");
    auto s = TypeParam::make(source);
    s->getVerb();
    EXPECT_EQ(1, s->scanSql(KO_SCAN_CURRENT_OF, nullptr));
    EXPECT_EQ(std::vector<int>{51}, diag.states());
    EXPECT_EQ(std::vector<unsigned short>{6051}, diag.messages());
    // The position is already set when the scan fails, and it points at the word CURRENT. A failed
    // scan may thus leave results behind.
    EXPECT_EQ(source.find(this->src("CURRENT")), s->currentOfPosition);
}

// With the back quote switched off, `a?` is ordinary text and both '?' are markers. With the
// default characters the scan table finds a single marker in a similar text. The slot has to be
// cleared before the scan.
TYPED_TEST(SqlText, ConnectionQuoteCharacters)
{
    DiagScope diag;
    auto source = this->src("SELECT `a?`, ? FROM t");
    auto s = TypeParam::make(source);
    s->quoteChars[2] = 0;
    ASSERT_EQ(0, s->scanSql(KO_SCAN_MARKERS, nullptr));
    EXPECT_EQ(2u, s->markers.getCount());
}

// The list has no fixed bound: each item keeps its own direction.
TYPED_TEST(SqlText, OrderByEveryItemKeepsItsDirection)
{
    // Counts on both sides of 256, where an index of one byte or an array of 256 entries would
    // give out, and one far above.
    for (const int count : {255, 256, 257, 300, 1000}) {
        DiagScope diag;
        std::string text = "SELECT a FROM t ORDER BY ";
        std::string columns;
        std::string list;
        for (int i = 0; i < count; ++i) {
            // Gives DESC to the items 3, 10, 17 and so on. The uneven pattern makes a direction
            // that slips to a neighbouring item visible.
            const bool desc = i % 7 == 3;
            text += (i != 0 ? ", c" : "c") + std::to_string(i) + (desc ? " DESC" : "");
            columns += ",c" + std::to_string(i);
            // The select list starts with the single column a, so item 0 becomes column 2 and item
            // i becomes column i + 2.
            list += (i != 0 ? "," : " ") + std::to_string(i + 2) + (desc ? " DESC" : "");
        }
        auto source = this->src(text);
        auto s = TypeParam::make(source);
        s->getVerb();
        std::uint16_t added = 0;
        ASSERT_EQ(0, s->scanSql(KO_SCAN_MARKERS | KO_SCAN_ORDER_BY, &added)) << count;
        // The appended columns follow the blank that stood before FROM, each with its comma in
        // front, and the rewritten list ends in a blank.
        EXPECT_EQ("SELECT a " + columns + " FROM t ORDER BY" + list + " ", this->text(*s)) << count;
        EXPECT_EQ(count, added);
    }
}

TYPED_TEST(SqlText, StripAndAddForUpdate)
{
    DiagScope diag;
    auto source = this->src("SELECT a FROM t FOR UPDATE OF a");
    auto s = TypeParam::make(source);
    // stripForUpdate cuts at the position the scan has found, so the scan must run first.
    ASSERT_EQ(0, s->scanSql(KO_SCAN_MARKERS, nullptr));
    s->stripForUpdate();
    // The cut is at the F of FOR, so the blank in front of it stays.
    EXPECT_EQ("SELECT a FROM t ", this->text(*s));

    auto plain = this->src("SELECT a FROM t");
    auto p = TypeParam::make(plain);
    // Works without a scan before it, and sets the position itself.
    ASSERT_EQ(0, p->addForUpdate());
    // Appending needs room the application's buffer does not have, so the object now owns its
    // text.
    EXPECT_FALSE(p->isBorrowed());
    EXPECT_EQ("SELECT a FROM t FOR UPDATE", this->text(*p));
    // "SELECT a FROM t" has 15 units, so the position is that of the blank before FOR, not of the
    // word as after a scan. That is why the strip below gives back the original text without a
    // trailing blank.
    EXPECT_EQ(15u, p->forUpdatePosition);
    EXPECT_EQ(this->src("SELECT a FROM t"), plain);
    p->stripForUpdate();
    EXPECT_EQ("SELECT a FROM t", this->text(*p));
}

TYPED_TEST(SqlText, ReplaceCursorNameMovesViewsAndSpans)
{
    DiagScope diag;
    auto source = this->src("UPDATE t SET a = ? WHERE CURRENT OF c1");
    auto s = TypeParam::make(source);
    s->getVerb();
    // Both flags are needed: the edits below must move the marker offset as well as the CURRENT OF
    // span.
    ASSERT_EQ(0, s->scanSql(KO_SCAN_MARKERS | KO_SCAN_CURRENT_OF, nullptr));
    auto name = this->src("SQL_CUR01");
    // The part to replace is named by one of the object's own views, and that view covers the new
    // text afterwards. The name grows from 2 to 9 units.
    ASSERT_EQ(0, s->replaceSubString(s->cursorName, TypeParam::units(name), name.size()));
    EXPECT_EQ("UPDATE t SET a = ? WHERE CURRENT OF SQL_CUR01", this->text(*s));
    EXPECT_EQ("SQL_CUR01", this->view(s->cursorName));
    // The span contains the replaced name and has to grow with it, from 13 to 20 units.
    EXPECT_EQ("CURRENT OF SQL_CUR01", TypeParam::text(s->data + s->currentOfPosition, s->currentOfLength));
    // The edit moves the text into memory of its own, so views in front of the replaced part must
    // be pointed there too, although their offsets stay the same.
    EXPECT_EQ("UPDATE", this->view(s->verbWord));
    EXPECT_EQ("t", this->view(s->objectWord));
    // The application's text is untouched.
    EXPECT_EQ(this->src("UPDATE t SET a = ? WHERE CURRENT OF c1"), source);

    // A longer table name moves everything after it, markers included.
    auto table = this->src("schema1.table1");
    // The second edit works on a text the object already owns. The table name grows from 1 to 14
    // units, so everything behind it moves by 13.
    ASSERT_EQ(0, s->replaceSubString(s->objectWord, TypeParam::units(table), table.size()));
    EXPECT_EQ("UPDATE schema1.table1 SET a = ? WHERE CURRENT OF SQL_CUR01", this->text(*s));
    EXPECT_EQ("schema1.table1", this->view(s->objectWord));
    EXPECT_EQ("SQL_CUR01", this->view(s->cursorName));
    EXPECT_EQ("CURRENT OF SQL_CUR01", TypeParam::text(s->data + s->currentOfPosition, s->currentOfLength));
    ASSERT_EQ(1u, s->markers.getCount());
    // The marker was at offset 17 and is now at 30. Checking the unit at that place proves the
    // offset without writing it down.
    EXPECT_EQ('?', s->data[s->markers.getAt(0)]);
}

TYPED_TEST(SqlText, MakeCopyKeepsViewOffsets)
{
    DiagScope diag;
    // Two blanks in front put the verb at offset 2, so a view that was reset to the start of the
    // text would be noticed.
    auto source = this->src("  DELETE FROM t WHERE CURRENT OF c");
    auto s = TypeParam::make(source);
    s->getVerb();
    ASSERT_EQ(0, s->scanSql(KO_SCAN_CURRENT_OF, nullptr));
    ASSERT_TRUE(s->isBorrowed());
    ASSERT_EQ(0, s->makeCopy());
    EXPECT_FALSE(s->isBorrowed());
    // The text really lives somewhere else now, which makes the view checks below meaningful: they
    // must follow data.
    EXPECT_NE(TypeParam::units(source), s->data);
    EXPECT_EQ(s->data + 2, s->verbWord.data);
    // For DELETE the word after the verb is FROM, so this view holds that and not the table name.
    EXPECT_EQ("FROM", this->view(s->objectWord));
    EXPECT_EQ("c", this->view(s->cursorName));
    ASSERT_EQ(0, s->makeCopy());  // already owned: nothing happens
}

// Copies a scanned object into an empty one and goes through the results one by one, as not all of
// them are carried over.
TYPED_TEST(SqlText, CopyConstructCarriesTheScanButNotIntoOrExcept)
{
    DiagScope diag;
    auto source = this->src("SELECT ? INTO x FROM t1, t2 EXCEPT SELECT a FROM u FOR UPDATE");
    auto s = TypeParam::make(source);
    // Changed from the default so that the check on the copy shows the quote characters were
    // carried over.
    s->quoteChars[2] = 0;
    s->getVerb();
    ASSERT_EQ(0, s->scanSql(KO_SCAN_MARKERS | KO_SCAN_CURRENT_OF, nullptr));
    // Makes sure that there is something to lose: the UTF-16 object has N and E set here, the
    // 8-bit one has not.
    ASSERT_EQ(TypeParam::kNarrow ? "S" : "SNE", flagLetters(*s));
    typename TypeParam::Sql copy;
    ASSERT_EQ(0, copy.copyConstruct(*s));
    // The copy has memory of its own and does not depend on the source buffer.
    EXPECT_NE(s->data, copy.data);
    EXPECT_EQ(this->text(*s), this->text(copy));
    EXPECT_EQ(8, copy.verb);
    EXPECT_EQ(markerList(*s), markerList(copy));
    // N and E are gone in the copy. Code that needs these two flags has to read them from the
    // scanned object.
    EXPECT_EQ("S", flagLetters(copy));
    EXPECT_EQ(s->forUpdatePosition, copy.forUpdatePosition);
    EXPECT_EQ(1u, copy.selectListMarkers);
    EXPECT_EQ(0, copy.quoteChars[2]);
    // The kind of the object word is not carried over either and keeps its unset value 0.
    EXPECT_EQ(0, copy.objectKind);
}

TYPED_TEST(SqlText, SetToUninitializedKeepsQuotes)
{
    DiagScope diag;
    auto source = this->src("SELECT ? FROM t1, t2");
    auto s = TypeParam::make(source);
    // Set to a character other than a quote, so the check below cannot pass just because defaults
    // were restored.
    s->quoteChars[0] = '#';
    TypeParam::setBrackets(*s, 1);
    ASSERT_EQ(0, s->scanSql(KO_SCAN_MARKERS, nullptr));
    // Drops the text and all that was found in it: length, verb, markers and flags. The settings
    // that steer a scan stay.
    s->setToUninitialized();
    EXPECT_EQ(0u, s->length);
    EXPECT_EQ(0, s->verb);
    EXPECT_EQ(0u, s->markers.getCount());
    EXPECT_EQ("", flagLetters(*s));
    EXPECT_EQ('#', s->quoteChars[0]);
    auto drop = this->src("DROP TABLE x");
    // An emptied object can be filled again without being built anew.
    ASSERT_EQ(0, s->concat(TypeParam::units(drop), drop.size()));
    // The verb comes from the new text: 4 is DROP in the scan table.
    EXPECT_EQ(4, s->getVerb());
}

// A test of its own for the UTF-16 object, since the 8-bit one has no bracketQuoting member to
// keep.
TEST(SqlEdit, SetToUninitializedKeepsBracketQuoting)
{
    DiagScope diag;
    std::u16string source = u16("SELECT [a] FROM t");
    BaseSqlStringW s(sqlw(source), static_cast<std::int64_t>(source.size()));
    s.bracketQuoting = 1;
    s.setToUninitialized();
    EXPECT_EQ(1, s.bracketQuoting);
}

// Writes the text for one marker, as a callback for paramSubstFmtCnt: at most room units, no
// closing zero, and the number of units written as the result. One digit is enough for the marker
// numbers used here. It is a template so that it can be passed for either unit type.
template <class Unit>
KoSize markerText(KoSize number, Unit* buffer, KoSize room)
{
    std::string text = ":p" + std::string(1, static_cast<char>('0' + number % 10));
    // Cuts the text to the room given, so nothing is written past the buffer.
    KoSize n = text.size() < room ? text.size() : room;
    for (KoSize i = 0; i < n; ++i)
        buffer[i] = static_cast<Unit>(text[i]);
    return n;
}

TYPED_TEST(SqlText, ParamSubstNumbersEveryMarker)
{
    DiagScope diag;
    auto source = this->src("SELECT ? FROM t WHERE a = ? AND b = '?' AND c = ?");
    auto s = TypeParam::make(source);
    // The substitution goes by the marker list, so the scan must come first. The quoted '?' is not
    // in that list and is copied as text.
    ASSERT_EQ(0, s->scanSql(KO_SCAN_MARKERS, nullptr));
    typename TypeParam::Str out;
    ASSERT_EQ(0, s->paramSubstFmtCnt(out, markerText<typename TypeParam::Unit>, 0));
    // Numbers start at 1 and follow the order in the text.
    EXPECT_EQ("SELECT :p1 FROM t WHERE a = :p2 AND b = '?' AND c = :p3", TypeParam::text(out.data, out.length));
}

TYPED_TEST(SqlText, ParamSubstShiftSkipsTheReturnValue)
{
    DiagScope diag;
    auto source = this->src("ab p(?, ?)");
    auto s = TypeParam::make(source);
    // Markers are entered by hand, with offsets as they were before two units were put in front of
    // the text. The one at 0 stands for the return value.
    ASSERT_EQ(0, s->markers.add(0));
    ASSERT_EQ(0, s->markers.add(3));
    ASSERT_EQ(0, s->markers.add(6));
    typename TypeParam::Str out;
    // The shift of 2 is added to each offset: 3 becomes 5 and 6 becomes 8, where the two '?' stand
    // in "ab p(?, ?)". The marker at 0 yields no text and uses up no number, so the first argument
    // is :p1.
    ASSERT_EQ(0, s->paramSubstFmtCnt(out, markerText<typename TypeParam::Unit>, 2));
    EXPECT_EQ("ab p(:p1, :p2)", TypeParam::text(out.data, out.length));
}

// The map is indexed by the old offset and holds the new one. An entry may be negative, and the
// sign does not count for the offset: -3 and 3 both give 3.
TYPED_TEST(SqlText, ConvertOffsetAbsoluteValueOfTheEntry)
{
    KoArrayKOSSIZE_T map;
    ASSERT_EQ(0, map.add(0));
    ASSERT_EQ(0, map.add(-3));
    ASSERT_EQ(0, map.add(3));
    EXPECT_EQ(3u, TypeParam::Sql::convertOffset(map, 1));
    EXPECT_EQ(3u, TypeParam::Sql::convertOffset(map, 2));
    EXPECT_EQ(0u, TypeParam::Sql::convertOffset(map, 0));
}

} // namespace
