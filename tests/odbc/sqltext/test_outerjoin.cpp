// Outer-join escapes rewritten in the older join syntaxes by the expander:
// each style's text, nested joins, the WHERE-clause placement and the
// refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/odbc/sqltext/sqltext_support.h"

namespace {

// One rewrite. The text is expanded with the given outerJoinStyle, and expected is the whole
// statement afterwards, blanks and line breaks included, so a row also pins down which parts of
// the text the rewriter leaves alone.
struct JoinCase {
    const char* name;
    // The rows use four numbers: 0 puts (+) on each column of the optional table, 3 puts it on the
    // first comparison alone, 1 turns equals signs into *=, =* or *=*, and 2 wraps the optional
    // table in OUTER (...).
    int style;
    std::string text;
    std::string expected;
    // Parameter markers the expander reports for the finished statement. A '?' inside the moved ON
    // condition counts once, although its place in the text changes.
    int markers;
};

// The fixture holds no state. Every row builds its own connection and diagnostics, so no setting
// carries over from one row to the next.
class OuterJoinStyles : public ::testing::TestWithParam<JoinCase> {};

// Runs one row through expandEscapesW with a join style set, which makes the expander rewrite the
// join itself. The hook still serves the other escapes: a date after the join comes back in the
// recorder's bracketed form, as in the row with [1/0:2020-01-02].
TEST_P(OuterJoinStyles, RewriteWithoutTheHook)
{
    const JoinCase& c = GetParam();
    DiagScope diag;
    RecordingConnection conn;
    conn.outerJoinStyle = c.style;
    // Full joins have to be switched on here. With 0 the same FULL OUTER JOIN text is refused with
    // message 6022, as the refusal table further down shows.
    conn.fullOuterJoin = 1;
    // Extra words that end a WHERE clause for this connection, each closed by a zero unit. Static
    // storage keeps them alive for as long as the connection can point at them. They match in any
    // case: the row with a lower case "limit 5" relies on this one.
    static const KoWChar limit[] = {'L', 'I', 'M', 'I', 'T', 0};
    static const KoWChar fetchFirst[] = {'F', 'E', 'T', 'C', 'H', ' ', 'F', 'I', 'R', 'S', 'T', 0};
    // The null pointer ends the list. An entry may hold two words, as FETCH FIRST does.
    static const KoWChar* const extra[] = {limit, fetchFirst, nullptr};
    conn.whereEndKeywords = extra;
    // Kept in a named variable because the text object is built on a pointer into it. The variable
    // must outlive that object, and it is compared again at the end.
    std::u16string source = u16(c.text);
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    std::uint16_t markers = 0;
    std::uint32_t dropped = 0;
    // A fatal check, since the text and the marker count mean nothing once the expansion has
    // failed. The row's name is added to the message.
    ASSERT_EQ(0, conn.expandEscapesW(text, 0, &markers, &dropped, 0, nullptr)) << c.name;
    EXPECT_EQ(c.expected, u8(text.data, text.length));
    EXPECT_EQ(c.markers, markers);
    EXPECT_EQ(0u, diag.count());
    // Outer joins never reach the hook; other escapes still do.
    for (const HookCall& call : conn.calls)
        EXPECT_NE(KO_ESC_OUTER_JOIN, call.kind);
    // The caller's buffer must come through unchanged, so the rewriter has to build its result in
    // memory of its own.
    EXPECT_EQ(u16(c.text), source);
}

// A moved condition goes in front of the WHERE found so far, and the older condition is put in
// brackets. For two chained joins the first gives WHERE t1.a = t2.a(+), and the second makes it
// WHERE t2.b = t3.b(+) AND (t1.a = t2.a(+)). Without the brackets, an OR in the older condition
// would bind differently. A moved condition with an OR of its own is bracketed for the same reason
// when another follows it. Where no WHERE exists, the new one goes before the first word that ends
// the clause, or before the closing parenthesis of the enclosing group.
const JoinCase kJoins[] = {
    // "(+)" on the optional side.
    {"PlusLeft", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+)", 0},
    {"PlusRight", 0, "SELECT * FROM {oj t1 RIGHT OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM t1, t2 WHERE t1.a(+) = t2.a", 0},
    {"PlusFull", 0, "SELECT * FROM {oj t1 FULL OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM t1, t2 WHERE t1.a(+) = t2.a", 0},
    {"PlusEveryComparisonLiteralsAndMarkersSkipped", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND t1.b >= t2.b OR t2.c = 'x' AND t2.d <> ? "
     "AND t1.e != 5}",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND t1.b >= t2.b(+) OR t2.c(+) = 'x' AND t2.d(+) <> ? AND t1.e != 5",
     1},
    // Every column of the optional table, wherever it stands.
    {"PlusFunctionOperandLeft", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = UPPER(t2.a)}",
     "SELECT * FROM t1, t2 WHERE t1.a = UPPER(t2.a(+))", 0},
    {"PlusFunctionOperandRight", 0, "SELECT * FROM {oj t1 RIGHT OUTER JOIN t2 ON UPPER(t1.a) = t2.a}",
     "SELECT * FROM t1, t2 WHERE UPPER(t1.a(+)) = t2.a", 0},
    {"PlusOptionalColumnFirst", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t2.a = t1.a AND t2.b + 1 > t1.b}",
     "SELECT * FROM t1, t2 WHERE t2.a(+) = t1.a AND t2.b(+) + 1 > t1.b", 0},
    {"PlusAlias", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN s.t2 AS x ON t1.a = x.a AND x.b IS NULL}",
     "SELECT * FROM t1, s.t2 AS x WHERE t1.a = x.a(+) AND x.b(+) IS NULL", 0},
    {"PlusSchemaName", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN s.t2 ON t1.a = t2.a AND s.t2.b = 1}",
     "SELECT * FROM t1, s.t2 WHERE t1.a = t2.a(+) AND s.t2.b(+) = 1", 0},
    {"PlusQualifiersAnyCase", 0, "SELECT * FROM {oj T1 LEFT OUTER JOIN T2 ON t1.a = COALESCE(t2.a, t2.b)}",
     "SELECT * FROM T1, T2 WHERE t1.a = COALESCE(t2.a(+), t2.b(+))", 0},
    {"PlusRightOperandBeforeOperator", 0,
     "SELECT * FROM {oj t1 RIGHT OUTER JOIN t2 ON t1.a < t2.a AND 'x' = t2.c AND t1.\"b c\" > t2.d}",
     "SELECT * FROM t1, t2 WHERE t1.a(+) < t2.a AND 'x' = t2.c AND t1.\"b c\"(+) > t2.d", 0},
    {"PlusNestedParenthesesKept", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON (t1.a = t2.a AND (t1.b = t2.b OR t1.c = t2.c))}",
     "SELECT * FROM t1, t2 WHERE (t1.a = t2.a(+) AND (t1.b = t2.b(+) OR t1.c = t2.c(+)))", 0},
    {"KeywordsAnyCaseAndBlanks", 0, "SELECT * FROM {OJ t1 left   Outer\n JOIN t2 on t1.a = t2.a }",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+)", 0},
    {"VendorForm", 0,
     "SELECT * FROM --(*vendor(Microsoft),product(ODBC) oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a*)-- WHERE t1.b = 1",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND (t1.b = 1)", 0},
    // "(+)" on the first comparison only.
    {"PlusOnce", 3, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND t1.b = t2.b}",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND t1.b = t2.b", 0},
    {"PlusOnceRight", 3, "SELECT * FROM {oj t1 RIGHT OUTER JOIN t2 ON t1.a = t2.a AND t1.b = t2.b}",
     "SELECT * FROM t1, t2 WHERE t1.a(+) = t2.a AND t1.b = t2.b", 0},
    // Asterisks at the equals signs.
    {"AsteriskLeft", 1, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND t1.b >= t2.b}",
     "SELECT * FROM t1, t2 WHERE t1.a *= t2.a AND t1.b >= t2.b", 0},
    {"AsteriskRight", 1, "SELECT * FROM {oj t1 RIGHT OUTER JOIN t2 ON t1.a=t2.a AND t1.b = t2.b}",
     "SELECT * FROM t1, t2 WHERE t1.a=*t2.a AND t1.b =* t2.b", 0},
    {"AsteriskFull", 1, "SELECT * FROM {oj t1 FULL OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM t1, t2 WHERE t1.a *=* t2.a", 0},
    // The OUTER keyword.
    {"OuterLeft", 2, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM t1, OUTER (t2) WHERE t1.a = t2.a", 0},
    {"OuterRight", 2, "SELECT * FROM {oj t1 RIGHT OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM t2, OUTER (t1) WHERE t1.a = t2.a", 0},
    {"OuterFull", 2, "SELECT * FROM {oj t1 FULL OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM OUTER (t1), OUTER (t2) WHERE t1.a = t2.a", 0},
    {"OuterChained", 2, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t2.b = t3.b}",
     "SELECT * FROM t1, OUTER (t2), OUTER (t3) WHERE t2.b = t3.b AND (t1.a = t2.a)", 0},
    // Nested joins: chained, nested on the right, in a group, in an escape of their own.
    {"ChainedJoins", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t2.b = t3.b}",
     "SELECT * FROM t1, t2, t3 WHERE t2.b = t3.b(+) AND (t1.a = t2.a(+))", 0},
    {"JoinNestedOnTheRight", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 RIGHT OUTER JOIN t3 ON t2.b = t3.b ON t1.a = t2.a}",
     "SELECT * FROM t1, t2, t3 WHERE t2.b(+) = t3.b AND (t1.a = t2.a(+))", 0},
    {"JoinInAGroup", 0, "SELECT * FROM {oj (t1 LEFT OUTER JOIN t2 ON t1.a = t2.a) LEFT OUTER JOIN t3 ON t2.b = t3.b}",
     "SELECT * FROM (t1, t2), t3 WHERE t2.b = t3.b(+) AND (t1.a = t2.a(+))", 0},
    {"JoinInANestedEscape", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN {oj t2 LEFT OUTER JOIN t3 ON t2.b = t3.b} ON t1.a = t2.a}",
     "SELECT * FROM t1, t2, t3 WHERE t2.b = t3.b(+) AND (t1.a = t2.a(+))", 0},
    {"TwoEscapesOneWhere", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}, {oj t3 LEFT OUTER JOIN t4 ON t3.c = t4.c} WHERE x = 1",
     "SELECT * FROM t1, t2, t3, t4 WHERE t3.c = t4.c(+) AND (t1.a = t2.a(+) AND (x = 1))", 0},
    // Where the condition goes.
    {"ExistingWhere", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE t1.b > ? AND t1.c < 3",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND (t1.b > ? AND t1.c < 3)", 1},
    {"ExistingWhereBeforeGroupBy", 0,
     "SELECT t1.a, COUNT(*) FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE t1.b > 1 GROUP BY t1.a",
     "SELECT t1.a, COUNT(*) FROM t1, t2 WHERE t1.a = t2.a(+) AND (t1.b > 1) GROUP BY t1.a", 0},
    {"GroupByStops", 0, "SELECT t1.a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} group  by t1.a HAVING COUNT(*) > 1",
     "SELECT t1.a FROM t1, t2 WHERE t1.a = t2.a(+) group  by t1.a HAVING COUNT(*) > 1", 0},
    {"HavingStops", 0, "SELECT 1 FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} HAVING 1 = 1",
     "SELECT 1 FROM t1, t2 WHERE t1.a = t2.a(+) HAVING 1 = 1", 0},
    {"OrderByStops", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} ORDER BY 1",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) ORDER BY 1", 0},
    {"UnionStopsAndLaterWhereIsNotTaken", 0,
     "SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} UNION SELECT a FROM t3 WHERE x = 1",
     "SELECT a FROM t1, t2 WHERE t1.a = t2.a(+) UNION SELECT a FROM t3 WHERE x = 1", 0},
    {"ForUpdateOfStops", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} FOR UPDATE OF t1.a",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) FOR UPDATE OF t1.a", 0},
    {"ExtraKeywordStops", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} limit 5",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) limit 5", 0},
    {"ExtraTwoWordKeywordStops", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE t1.b = 2 FETCH FIRST 5 ROWS ONLY",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND (t1.b = 2) FETCH FIRST 5 ROWS ONLY", 0},
    {"ClosingParenthesisOfAnEnclosingGroupStops", 0,
     "SELECT * FROM (SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}) s WHERE s.b = 1",
     "SELECT * FROM (SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) ) s WHERE s.b = 1", 0},
    {"WhereInsideTheGroupTaken", 0,
     "SELECT * FROM t0 WHERE t0.a IN (SELECT t1.a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE t2.b = 2) "
     "ORDER BY 1",
     "SELECT * FROM t0 WHERE t0.a IN (SELECT t1.a FROM t1, t2 WHERE t1.a = t2.a(+) AND (t2.b = 2)) ORDER BY 1", 0},
    {"SubqueryInWhereKeptWhole", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE t1.b IN (SELECT b FROM t3 GROUP BY b) ORDER BY 1",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND (t1.b IN (SELECT b FROM t3 GROUP BY b)) ORDER BY 1", 0},
    {"StopWordsInQuotesAndCommentsIgnored", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE t1.b = 'ORDER BY' /* GROUP BY */ ORDER BY 1",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND (t1.b = 'ORDER BY' /* GROUP BY */) ORDER BY 1", 0},
    {"OrInTheMovedConditionBracketed", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a OR t1.b = t2.b} WHERE t1.c = 1",
     "SELECT * FROM t1, t2 WHERE (t1.a = t2.a(+) OR t1.b = t2.b(+)) AND (t1.c = 1)", 0},
    {"OtherEscapesAfterTheJoinStillExpanded", 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE t1.d = {d '2020-01-02'} AND t1.e = ?",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND (t1.d = [1/0:2020-01-02] AND t1.e = ?)", 1},
    {"MarkerInTheConditionCountedOnce", 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND t2.b = ?}",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+) AND t2.b(+) = ?", 1},
    {"JoinWordsInQuotedNamesIgnored", 0,
     "SELECT * FROM {oj \"LEFT OUTER JOIN\" LEFT OUTER JOIN t2 ON \"LEFT OUTER JOIN\".a = t2.a}",
     "SELECT * FROM \"LEFT OUTER JOIN\", t2 WHERE \"LEFT OUTER JOIN\".a = t2.a(+)", 0},
};

// Each row's name becomes part of the test name, so it must be unique in its table and made of
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Joins, OuterJoinStyles, ::testing::ValuesIn(kJoins),
                         [](const ::testing::TestParamInfo<JoinCase>& i) { return std::string(i.param.name); });

// A text the rewriter must turn down, with the settings that lead there and the one message
// expected for it.
struct RefusalCase {
    const char* name;
    int style;
    // 0 in the rows that expect 6022 and 1 in all the others, so that a missing full join setting
    // cannot be what refuses the latter.
    int fullOuterJoin;
    std::string text;
    // The number that tells the refusals apart, as the state is the same for all: 6022 for a full
    // join that is not switched on, 6046 where no join words are found, 6047 where a join has no
    // ON, 6232 where (+) cannot be placed on the optional side.
    unsigned short message;
};

class OuterJoinRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Checks the three signs of a refusal together: the return value 1, exactly one diagnostic, and a
// hook that was not called.
TEST_P(OuterJoinRefusals, PostTheirMessageWithState51)
{
    const RefusalCase& c = GetParam();
    DiagScope diag;
    RecordingConnection conn;
    conn.outerJoinStyle = c.style;
    conn.fullOuterJoin = c.fullOuterJoin;
    std::u16string source = u16(c.text);
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    std::uint16_t markers = 0;
    std::uint32_t dropped = 0;
    // Not fatal, so the posted diagnostic is still compared when the return value is wrong.
    EXPECT_EQ(1, conn.expandEscapesW(text, 0, &markers, &dropped, 0, nullptr)) << c.name;
    // Whole lists are compared, so a second diagnostic posted on the way out would fail the test
    // as well.
    EXPECT_EQ(std::vector<int>{51}, diag.states());
    EXPECT_EQ(std::vector<unsigned short>{c.message}, diag.messages());
    // A refused join must not fall back to the hook, which would let the statement go on with the
    // escape handled some other way.
    EXPECT_TRUE(conn.calls.empty());
}

// An ON belongs to the nearest join that still lacks one. In "t1 LEFT OUTER JOIN t2 LEFT OUTER
// JOIN t3 ON t2.b = t3.b" the single ON goes to the t2 and t3 join, the outer join is left
// without, and the result is 6047. An ON beyond the closing parenthesis of a group does not count
// for a join inside it. In "t1.a = b" the column b names no table, so it cannot be tied to t2, and
// the result is 6232.
const RefusalCase kRefusals[] = {
    {"FullJoinUnsupported", 0, 0, "SELECT * FROM {oj t1 FULL OUTER JOIN t2 ON t1.a = t2.a}", 6022},
    {"FullJoinUnsupportedAsterisk", 1, 0, "SELECT * FROM {oj t1 full outer join t2 ON t1.a = t2.a}", 6022},
    {"FullJoinUnsupportedOuter", 2, 0, "SELECT * FROM {oj t1 FULL OUTER JOIN t2 ON t1.a = t2.a}", 6022},
    {"FullJoinAfterALeftJoin", 0, 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a FULL OUTER JOIN t3 ON t2.b = t3.b}", 6022},
    {"NoJoinWords", 0, 1, "SELECT * FROM {oj t1, t2}", 6046},
    {"JoinWithoutOuter", 1, 1, "SELECT * FROM {oj t1 LEFT JOIN t2 ON t1.a = t2.a}", 6046},
    {"JoinWordsOnlyQuoted", 2, 1, "SELECT * FROM {oj t1 WHERE x = 'LEFT OUTER JOIN'}", 6046},
    {"EmptyEscape", 0, 1, "SELECT * FROM {oj}", 6046},
    {"NoOn", 0, 1, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2}", 6047},
    {"OnTakenByTheNestedJoin", 0, 1, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 LEFT OUTER JOIN t3 ON t2.b = t3.b}",
     6047},
    {"OnOutsideTheGroup", 3, 1, "SELECT * FROM {oj (t1 LEFT OUTER JOIN t2) ON t1.a = t2.a}", 6047},
    {"SecondJoinWithoutOn", 1, 1, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3}",
     6047},
    // The optional side that "(+)" cannot mark is refused, never run as an inner join.
    {"UnqualifiedColumn", 0, 1, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = b}", 6232},
    {"OptionalTableNotNamed", 0, 1, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = 1}", 6232},
    {"OnceFunctionOperand", 3, 1, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = UPPER(t2.a)}", 6232},
};

INSTANTIATE_TEST_SUITE_P(Malformed, OuterJoinRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// The default leaves outer joins to the hook: the service connection writes
// them back as the application gave them.
TEST(OuterJoinSettings, HookByDefault)
{
    DiagScope diag;
    RecordingConnection conn;
    // The condition outside the braces is there to show that nothing moves: with the default style
    // the existing WHERE stays as written, without brackets.
    std::u16string source = u16("SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE x = 1");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    // Null is passed for both counts, so the expander has to accept callers that do not ask for
    // them.
    ASSERT_EQ(0, conn.expandEscapesW(text, 1, nullptr, nullptr, 0, nullptr));
    // The recorder's bracketed form stands exactly where the escape stood, and the join text
    // inside it is word for word the one from the braces.
    EXPECT_EQ("SELECT * FROM [5/0:t1 LEFT OUTER JOIN t2 ON t1.a = t2.a] WHERE x = 1", u8(text.data, text.length));
    ASSERT_EQ(1u, conn.calls.size());
    EXPECT_EQ(KO_ESC_OUTER_JOIN, conn.calls[0].kind);
}

// A blank goes before the rewritten join unless the connection suppresses it.
TEST(OuterJoinSettings, BlankBeforeTheRewrittenJoin)
{
    DiagScope diag;
    RecordingConnection conn;
    // Set before the expansion, as the expander reads it while it rewrites.
    conn.noBlankBeforeEscape = 0;
    conn.outerJoinStyle = KO_OJ_STYLE_PLUS;
    // No blank stands between FROM and the brace. If the expander added none, the result would run
    // together as "FROMt1".
    std::u16string source = u16("SELECT * FROM{oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}");
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 1, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ("SELECT * FROM t1, t2 WHERE t1.a = t2.a(+)", u8(text.data, text.length));
}

// The round a driver may replace: the framework finds the join words and
// hands each round's kind and place to it, nested and chained joins one
// round each.
struct RoundCall {
    // One of KO_JOIN_LEFT, KO_JOIN_RIGHT and KO_JOIN_FULL, as handed to the step.
    int kind;
    std::string words;  // the join text from the place handed over
};

// What the replaced step does with a join: FRAMEWORK passes it on to the base class, ANSI takes
// the word OUTER out and leaves the join standing, KEEP leaves the text as it came.
enum RoundMode { FRAMEWORK, ANSI, KEEP };

// A connection that stands in for a driver with its own join step. It notes every call and then
// acts as mode says, so a test can compare both the rounds the expander made and the text that
// came out of them.
class RoundConnection : public RecordingConnection {
public:
    using BaseEscapeConnection::processOuterJoinEscape;
    // Returns 0 to go on and 1 for failure. The using declaration above keeps the base's other
    // overloads of this name visible, which an override would otherwise hide. ANSI and KEEP do not
    // touch rest, so an existing WHERE stays as it was.
    int processOuterJoinEscape(KoStringW& join, KoStringW& rest, int style, int joinKind,
                               KoSize joinPosition) override
    {
        // Noted before anything is changed, so the words show the join as it was handed over. They
        // run from the join word to the end of the join text, which means that later joins of a
        // chain appear in the first round too.
        rounds.push_back({joinKind, u8(join.data + joinPosition, join.length - joinPosition)});
        if (mode == FRAMEWORK)
            return BaseEscapeConnection::processOuterJoinEscape(join, rest, style, joinKind, joinPosition);
        if (mode == KEEP) {
            // The driver's native syntax is the ANSI join: it leaves the text
            // as it is.  Bounded, so that a rewriter calling it without end
            // fails the test instead of hanging it.
            if (rounds.size() >= 50) {
                // Posts an error of its own, so a runaway caller shows up in the diagnostics as
                // well as in the return value.
                addOdbcError(ODBC_HY000);
                return 1;
            }
            return 0;
        }
        // The driver's own syntax: the OUTER word goes, the join stays.
        std::u16string text(reinterpret_cast<const char16_t*>(join.data), join.length);
        // The search starts at the join handed over, so an OUTER in front of that place is not
        // touched. It looks for upper case and one blank, which is how the rows write it.
        const size_t outer = text.find(u"OUTER ", joinPosition);
        if (outer == std::u16string::npos)
            return 1;
        // Six units are the word and its blank: "LEFT OUTER JOIN t2" becomes "LEFT JOIN t2".
        // Without OUTER the expander no longer takes it for a join to rewrite, so the next round
        // moves on to the next join.
        text.erase(outer, 6);
        // The edit was made on a separate string and goes into join through initialize, not
        // through the memory join already points at.
        return join.initialize(reinterpret_cast<const KoWChar*>(text.data()), text.size());
    }
    RoundMode mode = FRAMEWORK;
    // One entry for each call, in the order of the calls.
    std::vector<RoundCall> rounds;
};

// A statement, the way the connection's join step behaves, and both results: the finished text and
// the exact list of rounds.
struct RoundCase {
    const char* name;
    RoundMode mode;
    // With 0 the expander calls the step again as long as joins are left. With 1 it calls once and
    // takes whatever text comes back.
    int oneCall;  // nestedJoinsInOneCall
    std::string text;
    std::string expected;
    std::vector<RoundCall> rounds;
};

class OuterJoinRounds : public ::testing::TestWithParam<RoundCase> {};

// Compares the text and the calls, because the same text could also come from a wrong number of
// rounds or from rounds that start at the wrong place.
TEST_P(OuterJoinRounds, EachJoinIsOneRoundOfTheReplaceableStep)
{
    const RoundCase& c = GetParam();
    DiagScope diag;
    RoundConnection conn;
    conn.mode = c.mode;
    conn.nestedJoinsInOneCall = c.oneCall;
    // A style has to be set for the join step to be reached at all. Under the default the escape
    // would go to the hook instead.
    conn.outerJoinStyle = KO_OJ_STYLE_PLUS;
    conn.fullOuterJoin = 1;
    std::u16string source = u16(c.text);
    BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
    ASSERT_EQ(0, conn.expandEscapesW(text, 1, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(c.expected, u8(text.data, text.length));
    // Fatal, because the loop below indexes both lists by the length of the expected one.
    ASSERT_EQ(c.rounds.size(), conn.rounds.size());
    for (size_t i = 0; i < c.rounds.size(); ++i) {
        EXPECT_EQ(c.rounds[i].kind, conn.rounds[i].kind) << i;
        EXPECT_EQ(c.rounds[i].words, conn.rounds[i].words) << i;
    }
    EXPECT_EQ(0u, diag.count());
}

// Two chained joins make two rounds. The first gets "LEFT OUTER JOIN t2 ... RIGHT OUTER JOIN t3
// ...", and once that join is rewritten the second gets "RIGHT OUTER JOIN t3 ON t2.b = t3.b". The
// base step rewrites one join per call, so with nestedJoinsInOneCall set the RIGHT OUTER JOIN
// stays in the FROM list, and the WHERE holds the first condition alone.
const RoundCase kRounds[] = {
    {"OneJoin", FRAMEWORK, 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM t1, t2 WHERE t1.a = t2.a(+)", {{KO_JOIN_LEFT, "LEFT OUTER JOIN t2 ON t1.a = t2.a"}}},
    {"ChainedJoins", FRAMEWORK, 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t2.b = t3.b}",
     "SELECT * FROM t1, t2, t3 WHERE t2.b(+) = t3.b AND (t1.a = t2.a(+))",
     {{KO_JOIN_LEFT, "LEFT OUTER JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t2.b = t3.b"},
      {KO_JOIN_RIGHT, "RIGHT OUTER JOIN t3 ON t2.b = t3.b"}}},
    {"FullJoin", FRAMEWORK, 0, "SELECT * FROM {oj t1 FULL OUTER JOIN t2 ON t1.a = t2.a}",
     "SELECT * FROM t1, t2 WHERE t1.a(+) = t2.a", {{KO_JOIN_FULL, "FULL OUTER JOIN t2 ON t1.a = t2.a"}}},
    // A driver's own round: the join stays in the FROM list.
    {"DriverSyntax", ANSI, 0, "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a} WHERE x = 1",
     "SELECT * FROM t1 LEFT JOIN t2 ON t1.a = t2.a WHERE x = 1",
     {{KO_JOIN_LEFT, "LEFT OUTER JOIN t2 ON t1.a = t2.a"}}},
    {"DriverSyntaxChained", ANSI, 0,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t2.b = t3.b}",
     "SELECT * FROM t1 LEFT JOIN t2 ON t1.a = t2.a LEFT JOIN t3 ON t2.b = t3.b",
     {{KO_JOIN_LEFT, "LEFT OUTER JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t2.b = t3.b"},
      {KO_JOIN_LEFT, "LEFT OUTER JOIN t3 ON t2.b = t3.b"}}},
    // A driver that rewrites every join in one call is called once: what it
    // leaves is its native text, join words and all.
    {"OneCallKeepsTheDriversText", KEEP, 1,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t2.b = t3.b}",
     "SELECT * FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t2.b = t3.b",
     {{KO_JOIN_LEFT, "LEFT OUTER JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t2.b = t3.b"}}},
    {"OneCallFrameworkRound", FRAMEWORK, 1,
     "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t2.b = t3.b}",
     "SELECT * FROM t1, t2 RIGHT OUTER JOIN t3 ON t2.b = t3.b WHERE t1.a = t2.a(+)",
     {{KO_JOIN_LEFT, "LEFT OUTER JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t2.b = t3.b"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, OuterJoinRounds, ::testing::ValuesIn(kRounds),
                         [](const ::testing::TestParamInfo<RoundCase>& i) { return std::string(i.param.name); });

// A round that leaves every join word it was given would be handed the same
// join again without end: the rewriter stops after it with an error.
TEST(OuterJoinRoundsEnd, ARoundWithoutProgressIsAnError)
{
    // One join, and a chain with a WHERE behind it. Neither the number of joins nor the text after
    // the escape may change when the rewriter gives up.
    const char* const texts[] = {
        "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}",
        "SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a RIGHT OUTER JOIN t3 ON t2.b = t3.b} WHERE x = 1",
    };
    for (const char* t : texts) {
        // Both objects are made anew for each text, so the diagnostics and rounds of the first do
        // not count towards the second.
        DiagScope diag;
        RoundConnection conn;
        // The same mode succeeds in the rounds table, where nestedJoinsInOneCall is set. Here that
        // setting is left at its default, so the expander looks for progress after the call.
        conn.mode = KEEP;
        conn.outerJoinStyle = KO_OJ_STYLE_PLUS;
        std::u16string source = u16(t);
        BaseInStringW text(sqlw(source), static_cast<std::int64_t>(source.size()));
        EXPECT_EQ(1, conn.expandEscapesW(text, 0, nullptr, nullptr, 0, nullptr)) << t;
        // Exactly one round: the expander itself notices that the text did not change, long before
        // the limit of 50 in the KEEP branch is reached.
        EXPECT_EQ(1u, conn.rounds.size()) << t;
        EXPECT_EQ(std::vector<int>{51}, diag.states()) << t;
        // This message number differs from those of the refusals above, so a step that makes no
        // progress can be told from a malformed join.
        EXPECT_EQ(std::vector<unsigned short>{6233}, diag.messages()) << t;
    }
}

} // namespace
