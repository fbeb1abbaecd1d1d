/*
 * Checks the cursors that rewrite a string in place and the matchers that compare a view with an
 * upper-case keyword, both in 8-bit and 16-bit form. A cursor keeps finished output at the front
 * of the target buffer and the unread rest further back, with a gap between them that dropped text
 * widens and written text fills. Its destruction closes the gap, so the tests look at the target
 * only after the cursor's scope has ended. One table of edit scripts and one of keywords serve
 * both widths, with the 16-bit data widened from the same strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/koreplace.h"
#include "core/ramgbvar.h"
#include "test_error_scope.h"
#include "test_case_name.h"

namespace {

typedef std::basic_string<KoWChar> WStr;

// Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen to
// 0xFFE9.
WStr widen(const std::string& s)
{
    WStr w;
    for (unsigned char c : s)
        w += static_cast<KoWChar>(c);
    return w;
}

// One step of an edit script.  Keep and Drop read from the view, Write and
// Quote produce output; a text starting with '@' names that many units of
// the unread rest itself (the source then lies inside the target).
enum Op { Keep, Drop, Write, Quote, WriteFromOutput };
struct Step {
    Op op;
    // Units to read for Keep and Drop, or to copy when the source lies in the target. It is
    // ignored for a literal text, which brings its own length.
    KoSize n;
    std::string text;
};

struct EditCase {
    // Becomes part of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::string input;
    std::vector<Step> steps;
    std::string expected;
};

// The quotes come on top of n: big('x', 700) is 702 characters long.
std::string big(char c, size_t n)
{
    return "'" + std::string(n, c) + "'";
}

const std::vector<EditCase>& editCases()
{
    // In escape_date, 10 units are kept, the 3 of "{d " dropped, "DATE " written, 12 kept and the
    // brace dropped. The 5 written units exceed the gap of 3, so the unread rest has to move.
    // Input that no step reads stays in the text, as the last case shows with its empty script.
    // Being a local static, the table is built on the first call and does not depend on
    // initialization order.
    static const std::vector<EditCase> cases = {
        {"replace_middle", "abc", {{Keep, 1, ""}, {Drop, 1, ""}, {Write, 0, "XYZ"}, {Keep, 1, ""}}, "aXYZc"},
        {"drop_only",
         "SELECT  *   FROM  t",
         {{Keep, 6, ""}, {Drop, 1, ""}, {Keep, 2, ""}, {Drop, 2, ""}, {Keep, 5, ""}, {Drop, 1, ""}, {Keep, 2, ""}},
         "SELECT * FROM t"},
        {"escape_function",
         "SELECT {fn UCASE(name)} FROM t",
         {{Keep, 7, ""}, {Drop, 4, ""}, {Drop, 5, ""}, {Write, 0, "UPPER"}, {Keep, 6, ""}, {Drop, 1, ""},
          {Keep, 7, ""}},
         "SELECT UPPER(name) FROM t"},
        {"escape_date",
         "WHERE d = {d '2024-01-31'}",
         {{Keep, 10, ""}, {Drop, 3, ""}, {Write, 0, "DATE "}, {Keep, 12, ""}, {Drop, 1, ""}},
         "WHERE d = DATE '2024-01-31'"},
        {"markers_grow_past_the_slack",
         "VALUES (?, ?)",
         {{Keep, 8, ""}, {Drop, 1, ""}, {Write, 0, big('x', 700)}, {Keep, 2, ""}, {Drop, 1, ""},
          {Write, 0, big('y', 40)}, {Keep, 1, ""}},
         "VALUES (" + big('x', 700) + ", " + big('y', 40) + ")"},
        {"many_small_growths",
         "?????",
         {{Drop, 1, ""}, {Write, 0, "100"}, {Drop, 1, ""}, {Write, 0, "200"}, {Drop, 1, ""}, {Write, 0, "300"},
          {Drop, 1, ""}, {Write, 0, "400"}, {Drop, 1, ""}, {Write, 0, "500"}},
         "100200300400500"},
        {"grow_then_shrink",
         "a?b---------c",
         {{Keep, 1, ""}, {Drop, 1, ""}, {Write, 0, "[long value]"}, {Keep, 1, ""}, {Drop, 9, ""}, {Keep, 1, ""}},
         "a[long value]bc"},
        {"quote_plain", "?", {{Drop, 1, ""}, {Quote, 0, "abc"}}, "'abc'"},
        {"quote_doubles_quotes", "x = ?;", {{Keep, 4, ""}, {Drop, 1, ""}, {Quote, 0, "it's"}, {Keep, 1, ""}},
         "x = 'it''s';"},
        {"quote_empty_and_only_quotes", "?,?", {{Drop, 1, ""}, {Quote, 0, ""}, {Keep, 1, ""}, {Drop, 1, ""},
                                                {Quote, 0, "''"}},
         "'',''''''"},
        {"quote_text_inside_the_target",
         "x = abc'd rest",
         {{Keep, 4, ""}, {Quote, 5, "@"}, {Drop, 5, ""}, {Keep, 5, ""}},
         "x = 'abc''d' rest"},
        {"write_from_the_unread_rest",
         "AB-CD",
         {{Write, 2, "@"}, {Keep, 5, ""}},
         "ABAB-CD"},
        {"write_from_the_output",
         "abc",
         {{Keep, 3, ""}, {Write, 0, std::string(600, '.')}, {WriteFromOutput, 3, ""}},
         "abc" + std::string(600, '.') + "abc"},
        {"empty_target", "", {{Write, 0, "SELECT 1"}}, "SELECT 1"},
        {"nothing_done", "SELECT 1", {}, "SELECT 1"},
    };
    return cases;
}

// Plays one script on a cursor of either width, with conv turning the table's narrow texts into
// units of that width. A failed ASSERT leaves only this helper, which must therefore return void;
// the calling test still goes on to compare the target.
template <typename Cursor, typename Str, typename Unit>
void runScript(const EditCase& c, Str& target, const std::basic_string<Unit>& input,
               std::basic_string<Unit> (*conv)(const std::string&))
{
    // Lives until the function returns, and its end is what completes the target for the caller.
    Cursor cur(&target);
    using U = std::remove_pointer_t<decltype(cur.data)>;
    for (const Step& s : c.steps) {
        switch (s.op) {
        case Keep:
            // The cursor's length is the unread rest, so a script that asks for more is itself
            // wrong and is stopped before it reads past the text.
            ASSERT_LE(s.n, cur.length);
            cur.keep(s.n);
            break;
        case Drop:
            ASSERT_LE(s.n, cur.length);
            cur.drop(s.n);
            break;
        case Write:
            // The source is the cursor's own unread text. Making room moves that text, so concat
            // has to copy the right units even though the pointer was taken before the move.
            if (s.text == "@")
                ASSERT_EQ(cur.concat(cur.data, s.n), 0);
            else {
                auto t = conv(s.text);
                ASSERT_EQ(cur.concat(reinterpret_cast<const U*>(t.data()), t.size()), 0);
            }
            break;
        case WriteFromOutput:
            // Copies from the start of the output already written. target.data is read afresh here
            // because earlier growth may have replaced the buffer.
            ASSERT_EQ(cur.concat(target.data, s.n), 0);
            break;
        case Quote: {
            int rc;
            if (s.text == "@") {
                rc = 0;
                // The branch not taken is discarded at compile time, so each cursor needs only the
                // quoting method of its own width.
                if constexpr (sizeof(Unit) == 1)
                    rc = cur.addQuotedBytes(cur.data, s.n, '\'');
                else
                    rc = cur.addQuotedChars(cur.data, s.n, '\'');
            } else {
                // The converted text stays in a named variable because p points into it until the
                // call is done.
                auto t = conv(s.text);
                auto* p = reinterpret_cast<const U*>(t.data());
                if constexpr (sizeof(Unit) == 1)
                    rc = cur.addQuotedBytes(p, t.size(), '\'');
                else
                    rc = cur.addQuotedChars(p, t.size(), '\'');
            }
            ASSERT_EQ(rc, 0);
            break;
        }
        }
        // Holds after every step: output never overtakes the unread rest, and that rest ends
        // within the buffer. If either broke, a write would destroy text still to be read or run
        // past the end.
        ASSERT_LE(cur.writePos, cur.readPos);
        ASSERT_LE(cur.readPos + cur.length, target.capacity);
    }
    (void)input;
}

// Stands in for widen in the 8-bit run, where the text needs no conversion.
std::string same(const std::string& s)
{
    return s;
}

class RewriteScript : public ::testing::TestWithParam<EditCase> {};

TEST_P(RewriteScript, EightBitTargetEndsAsExpected)
{
    const EditCase& c = GetParam();
    KoString target;
    ASSERT_EQ(target.initialize(reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size()), 0);
    runScript<KoReplaceString, KoString, char>(c, target, c.input, same);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.data), target.length), c.expected);
    // A gap was closed: the buffer was cut back to the text and a terminator.
    if (c.expected.size() != c.input.size()) {
        EXPECT_EQ(target.capacity, target.length + 1);
    }
}

TEST_P(RewriteScript, SixteenBitTargetEndsAsExpected)
{
    const EditCase& c = GetParam();
    KoStringW target;
    WStr in = widen(c.input);
    ASSERT_EQ(target.initialize(in.data(), in.size()), 0);
    runScript<KoReplaceStringW, KoStringW, KoWChar>(c, target, in, widen);
    EXPECT_EQ(WStr(target.data, target.length), widen(c.expected));
    if (c.expected.size() != c.input.size()) {
        EXPECT_EQ(target.capacity, target.length + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sql, RewriteScript, ::testing::ValuesIn(editCases()),
                         [](const ::testing::TestParamInfo<EditCase>& p) { return std::string(p.param.name); });

TEST(RewriteCursor, TargetThatCannotGrowRefusesAndStaysConsistent)
{
    ErrorListScope scope;
    unsigned char buf[16] = "a?c";
    KoString target;
    target.initializeWithBuffer(buf, sizeof buf, 3);
    // Marks the stack buffer as not owned by the string, so the cursor may fill it but not replace
    // it.
    target.ownsBuf = 0;
    {
        KoReplaceString cur(&target);
        cur.keep(1);
        cur.drop(1);
        const unsigned char big[41] = "0123456789012345678901234567890123456789";
        // After one unit kept and one dropped, the 16-byte buffer has far less than 40 bytes to
        // spare. The refusal must leave both text and positions as they were, since the same
        // cursor goes on to write "B" into the one-unit gap.
        EXPECT_EQ(cur.concat(big, 40), 1);
        EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), KO_MSG_STRING_NOT_GROWABLE);
        EXPECT_EQ(cur.writePos, 1u);
        EXPECT_EQ(cur.concat(reinterpret_cast<const unsigned char*>("B"), 1), 0);  // fits in the gap
        cur.keep(1);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.data), target.length), "aBc");
    EXPECT_EQ(target.data, buf);
    target.initializeWithBuffer(nullptr, 0, 0);
}

TEST(RewriteCursor, MemoryFailureWhileGrowingWritesNothing)
{
    ErrorListScope scope;
    KoString target;
    ASSERT_EQ(target.initialize(reinterpret_cast<const unsigned char*>("ab"), 2), 0);
    {
        KoReplaceString cur(&target);
        cur.keep(1);
        // No unit has been dropped, so there is no gap and the three new units need a larger
        // buffer; that allocation is the one made to fail.
        ramFailAllocationAfter(1);
        EXPECT_EQ(cur.concat(reinterpret_cast<const unsigned char*>("XYZ"), 3), 1);
        // Clears the hook in case concat failed before it allocated, so that no later allocation
        // is hit.
        ramFailAllocationAfter(0);
        EXPECT_EQ(cur.writePos, 1u);
        // Equal positions show that the rest was not shifted before the allocation failed, and so
        // keep(1) still finds the 'b'.
        EXPECT_EQ(cur.readPos, 1u);
        cur.keep(1);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.data), target.length), "ab");
}

TEST(RewriteCursor, QuotedTextEndingInsideAPairIsRefused)
{
    ErrorListScope scope;
    KoStringW target;
    const KoWChar in[] = {'?', '!'};
    ASSERT_EQ(target.initialize(in, 2), 0);
    {
        KoReplaceStringW cur(&target);
        cur.drop(1);
        // The text holds one whole surrogate pair and ends with a lone first half. Length 5 stops
        // inside that second pair and is refused; length 4 stops after the 'b' and is accepted.
        const KoWChar text[] = {'a', 0xD83D, 0xDE00, 'b', 0xD83D};
        EXPECT_EQ(cur.addQuotedChars(text, 5, '"'), 1);
        KoError* e = KoErrorKeeper::getLastError();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getMessageNumber(), KO_MSG_CONVERSION_FAILED);
        // Five characters of state and a terminator.
        char state[6];
        e->getSqlState(state);
        EXPECT_STREQ(state, "01004");
        EXPECT_EQ(e->getOdbcErrorNumber(), 4);
        // The opening quote and the units before the broken pair must not remain in the output, or
        // the second attempt would follow half a literal.
        EXPECT_EQ(cur.writePos, 0u);
        // A whole pair is kept whole.
        EXPECT_EQ(cur.addQuotedChars(text, 4, '"'), 0);
        cur.keep(1);
    }
    const WStr want = {'"', 'a', 0xD83D, 0xDE00, 'b', '"', '!'};
    EXPECT_EQ(WStr(target.data, target.length), want);
}

// ---- keyword matchers ----

struct UpperCase {
    const char* view;
    // Must already be in upper case, since only the view is converted for the comparison.
    const char* keyword;
    int equal;
};

// The matchers keep an upper-case copy only of views up to 24 units. The last row sits exactly on
// that limit; the 30-letter rows lie beyond it, and one of them differs in its final letter alone.
const UpperCase kUpperCases[] = {
    {"select", "SELECT", 1},
    {"select", "SELECTS", 0},
    {"SeLeCt", "SELECT", 1},
    {"SELECT", "SELECT", 1},
    {"selecx", "SELECT", 0},
    {"", "", 1},
    {"abcdefghijklmnopqrstuvwxyzabcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", 1},
    {"abcdefghijklmnopqrstuvwxyzabcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCE", 0},
    {"abcdefghijklmnopqrstuvwx", "ABCDEFGHIJKLMNOPQRSTUVWX", 1},
};

class KeywordMatch : public ::testing::TestWithParam<UpperCase> {};

TEST_P(KeywordMatch, BothWidthsAgree)
{
    const UpperCase& c = GetParam();
    std::string v = c.view;
    std::string k = c.keyword;
    // The view only points into v, which must therefore outlive it and the matcher.
    KoSubString view(reinterpret_cast<const unsigned char*>(v.data()), v.size());
    KoSubStringUpper m(&view);
    EXPECT_EQ(m.isEqualUpper(reinterpret_cast<const unsigned char*>(k.data()), k.size()), c.equal);
    // Asked twice (the second time from the upper copy when one was made).
    EXPECT_EQ(m.isEqualUpper(reinterpret_cast<const unsigned char*>(k.data()), k.size()), c.equal);
    // The 8-bit matcher makes its copy only when it is needed: "select" against "SELECTS" is
    // settled by length and "SELECT" against "SELECT" by direct equality, while "selecx" against
    // "SELECT" needs the copy.
    EXPECT_EQ(m.made != 0, v.size() <= 24 && v.size() == k.size() && v != k);

    WStr wv = widen(v);
    WStr wk = widen(k);
    KoSubStringW wview(wv.data(), wv.size());
    KoSubStringUpperW w(&wview);
    EXPECT_EQ(w.isEqualUpper(wk.data(), wk.size()), c.equal);
    EXPECT_EQ(w.compareUpper(wk.data(), wk.size()) == 0, c.equal == 1);
    // The 16-bit matcher has by now made its copy for any view that fits, even an empty one or one
    // of a different length.
    EXPECT_EQ(w.made != 0, wv.size() <= 24);
}

INSTANTIATE_TEST_SUITE_P(Views, KeywordMatch, ::testing::ValuesIn(kUpperCases),
                         [](const auto& p) {
                             // Rows that differ only in case or in length could end up with
                             // clashing names, and gtest needs them distinct, so the row index
                             // goes in as well.
                             return kotest::uniqueName(kUpperCases, p.index, [](const auto& c) {
                                 return kotest::caseName(c.view, c.keyword);
                             });
                         });

TEST(KeywordMatchW, CompareOrdersAndFirstCharUpperCases)
{
    const WStr from = widen("from");
    KoSubStringW view(from.data(), from.size());
    KoSubStringUpperW m(&view);
    // Asking for the first character already makes the whole copy, which the comparisons below
    // then use.
    EXPECT_EQ(m.getFirstChar(), 'F');
    EXPECT_EQ(m.made, 1);
    // The first differing unit decides: F sorts before G, and the R of FROM after the E of FETCH.
    // If one text is the beginning of the other, the shorter sorts first, so FROM lies between FRO
    // and FROMX.
    EXPECT_LT(m.compareUpper(widen("GROUP").data(), 5), 0);
    EXPECT_GT(m.compareUpper(widen("FETCH").data(), 5), 0);
    EXPECT_LT(m.compareUpper(widen("FROMX").data(), 5), 0);
    EXPECT_GT(m.compareUpper(widen("FRO").data(), 3), 0);

    // The memory behind this view still starts with 'f', so the result of 0 must come from the
    // length and not from the data.
    KoSubStringW empty(from.data(), 0);
    KoSubStringUpperW e(&empty);
    EXPECT_EQ(e.getFirstChar(), 0);

    const WStr longView = widen("where_this_view_is_thirty_unit");
    KoSubStringW lv(longView.data(), longView.size());
    KoSubStringUpperW l(&lv);
    // At 30 units the view is too long for the copy, so units are converted as they are read and
    // made is still 0 at the end.
    EXPECT_EQ(l.getFirstChar(), 'W');
    EXPECT_EQ(l.compareUpper(widen("WHERE_THIS_VIEW_IS_THIRTY_UNIT").data(), 30), 0);
    EXPECT_LT(l.compareUpper(widen("WHERE_THIS_VIEW_IS_THIRTY_UNIZ").data(), 30), 0);
    EXPECT_EQ(l.made, 0);
}

} // namespace
