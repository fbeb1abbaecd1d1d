// Tokenizer: tables of texts against the tokens they give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "platform/koscanne.h"

namespace {

// Widens char by char, which is right below 128; where char is signed, a higher byte would be
// sign-extended.
std::u16string u16(const std::string& s)
{
    // ASCII cases; \x01.. stand for themselves.
    return std::u16string(s.begin(), s.end());
}

// Literals live for the whole run; strings only as long as the caller keeps them.
const KoWChar* units(const char16_t* literal)
{
    return reinterpret_cast<const KoWChar*>(literal);
}

const KoWChar* units(const std::u16string& s)
{
    return reinterpret_cast<const KoWChar*>(s.data());
}

// Turns units into printable text for comparing. Each unit from 128 up becomes one '?', so a
// surrogate pair shows as two.
std::string narrow(const KoWChar* p, KoSize n)
{
    std::string out;
    for (KoSize i = 0; i < n; ++i)
        out += p[i] < 128 ? static_cast<char>(p[i]) : '?';
    return out;
}

// "kind:text" for each token up to the end, blank separated.
std::string scanAll(KoScannerW& sc, SearchType search = KO_SEARCH_ORDINARY)
{
    std::string out;
    // A scanner that stops advancing gives a failure after 1000 tokens instead of an endless loop.
    for (int guard = 0; guard < 1000; ++guard) {
        KoTokenW t;
        int kind = sc.getToken(t, search);
        EXPECT_EQ(kind, t.kind);
        if (kind == KO_TOKEN_END) {
            // The end token is empty and lies at the end of the text, not where the last word
            // stopped.
            EXPECT_EQ(0u, t.length);
            EXPECT_EQ(sc.textLength, t.position);
            return out;
        }
        // A token is a view into the scanned text, so its pointer and its position must agree.
        EXPECT_EQ(t.data, sc.text + t.position);
        if (!out.empty())
            out += ' ';
        out += std::to_string(kind) + ":" + narrow(t.data, t.length);
    }
    ADD_FAILURE() << "scanner did not reach the end";
    return out;
}

// A text, the switches to set before the first token, and the tokens as scanAll writes them.
struct ScanCase {
    const char* name;
    std::string text;
    std::function<void(KoScannerW&)> setup;
    std::string expected;
};

void noSetup(KoScannerW&) {}
// A group runs to its matching parenthesis as one token of kind 3. Inner pairs are counted and a
// quoted ')' does not close, so "(a, (b), ')')" is one piece.
void parens(KoScannerW& s) { s.matchParens = 1; }
// The same for braces: {fn x(1)} comes out whole, while without the switch each brace is an
// operator.
void braces(KoScannerW& s) { s.matchBraces = 1; }
void skipComments(KoScannerW& s) { s.skipComments = 1; }
// A comment becomes a token of kind 11. A line comment stops before its newline, and a block
// comment without an end takes the rest of the text.
void commentTokens(KoScannerW& s) { s.commentTokens = 1; }
// Inside brackets a doubled ] belongs to the name, so [a]]b] is one token.
void brackets(KoScannerW& s) { s.bracketIdentifiers = 1; }
// The point then ends a number: 12.5 gives 12, the operator . and 5.
void noDecimals(KoScannerW& s) { s.decimalNumbers = 0; }
void noQuotes(KoScannerW& s)
{
    // A zero switches off one of the three quote characters. With all of them off a quote is an
    // operator, such as 39 for the apostrophe.
    s.quoteChars[0] = s.quoteChars[1] = s.quoteChars[2] = 0;
}
void anglePair(KoScannerW& s)
{
    // A pair of the caller's choice nests like parentheses: <a <b>> is one token.
    s.customOpen = '<';
    s.customClose = '>';
}

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, GivesTheTokens)
{
    const ScanCase& c = GetParam();
    // Kept in a variable for the whole scan, as the scanner reads these units in place.
    std::u16string text = u16(c.text);
    KoScannerW sc(units(text), text.size());
    c.setup(sc);
    EXPECT_EQ(c.expected, scanAll(sc)) << c.text;
}

// Kind 5 is a number, but one with a decimal point that runs up to the end of the text has kind 9:
// "12.5 " gives 5, "12.5" gives 9, and 1.2.3 gives 1.2 as 5, then .3 as 9. Kind 4 is a quote or
// group left open, which takes the rest of the text; in 'ab'' the doubled quote counts as content,
// so nothing closes it. Where two characters form no operator the first stands alone, so >>=
// splits into > and >=. A complete (+) is kind 12, a cut one falls apart.
const ScanCase kScanCases[] = {
    {"LessEqual", "a<=b", noSetup, "2:a 15421:<= 2:b"},
    {"Less", "a<b", noSetup, "2:a 60:< 2:b"},
    {"EqualBang", "a=!b", noSetup, "2:a 61:= 33:! 2:b"},
    {"NotEqualForms", "a<>b!=c", noSetup, "2:a 15422:<> 2:b 8509:!= 2:c"},
    {"GreaterRun", ">>=", noSetup, "62:> 15933:>="},
    {"Select", "SELECT a, b FROM t WHERE x = ?", noSetup,
     "2:SELECT 2:a 44:, 2:b 2:FROM 2:t 2:WHERE 2:x 61:= 63:?"},
    {"WordWithDigitsAndUnderscore", "_a1_b2 9z", noSetup, "2:_a1_b2 5:9 2:z"},
    {"NumberBeforeBlank", "12.5 ", noSetup, "5:12.5"},
    {"NumberAtEnd", "12.5", noSetup, "9:12.5"},
    {"PointDigitBlank", ".5 x", noSetup, "5:.5 2:x"},
    {"PointDigitAtEnd", ".5", noSetup, "9:.5"},
    {"PointAlone", ". 5", noSetup, "46:. 5:5"},
    {"IntegerAtEnd", "42", noSetup, "5:42"},
    {"TwoPoints", "1.2.3", noSetup, "5:1.2 9:.3"},
    {"TrailingPoint", "7. x", noSetup, "5:7. 2:x"},
    {"WithoutDecimals", "12.5", noDecimals, "5:12 46:. 5:5"},
    // The exponent is not part of a number token.
    {"Exponent", "1e5", noSetup, "5:1 2:e5"},
    {"ExponentSigned", "1.5E+10 ", noSetup, "5:1.5 2:E 43:+ 5:10"},
    {"ExponentNegativeAtEnd", "2.5e-3", noSetup, "5:2.5 2:e 45:- 5:3"},
    {"QuotedDoubled", "'it''s' x", noSetup, "3:'it''s' 2:x"},
    {"QuotedIdentifierDoubled", "SELECT \"my \"\"col\"\"\" FROM t", noSetup,
     "2:SELECT 3:\"my \"\"col\"\"\" 2:FROM 2:t"},
    {"GraveQuoted", "`a b`", noSetup, "3:`a b`"},
    {"OtherQuoteInside", "'a\"b'", noSetup, "3:'a\"b'"},
    {"Unclosed", "x 'abc", noSetup, "2:x 4:'abc"},
    {"UnclosedAfterDoubled", "'ab''", noSetup, "4:'ab''"},
    {"QuotesOff", "'a'", noQuotes, "39:' 2:a 39:'"},
    {"ParensGroup", "(a, (b), ')') c", parens, "3:(a, (b), ')') 2:c"},
    {"ParensUnclosed", "(a (b)", parens, "4:(a (b)"},
    {"ParensOff", "(a)", noSetup, "40:( 2:a 41:)"},
    {"OuterJoin", "a.x(+)=b.x", noSetup, "2:a 46:. 2:x 12:(+) 61:= 2:b 46:. 2:x"},
    {"OuterJoinIncomplete", "(+", noSetup, "40:( 43:+"},
    {"BracesGroup", "{fn x(1)} y", braces, "3:{fn x(1)} 2:y"},
    {"BracesOff", "{d}", noSetup, "123:{ 2:d 125:}"},
    {"CustomPair", "<a <b>> c", anglePair, "3:<a <b>> 2:c"},
    {"BracketIdentifier", "[a]]b] c", brackets, "3:[a]]b] 2:c"},
    {"BracketUnclosed", "[ab", brackets, "4:[ab"},
    {"LineCommentSkipped", "-- c\nword", skipComments, "2:word"},
    {"CommentsInARowSkipped", "/**/--x\n/* y */z", skipComments, "2:z"},
    {"LineCommentToken", "-- c\nword", commentTokens, "11:-- c 2:word"},
    {"LineCommentAtEnd", "a --c", commentTokens, "2:a 11:--c"},
    {"BlockCommentToken", "/* a * / b */x", commentTokens, "11:/* a * / b */ 2:x"},
    {"BlockOpeningStarIsNoCloser", "/*/ x */y", commentTokens, "11:/*/ x */ 2:y"},
    {"BlockUnclosed", "/* abc", commentTokens, "11:/* abc"},
    {"CommentsOff", "--x /y", noSetup, "11565:-- 2:x 47:/ 2:y"},
    {"OtherCharacters", "a\\b~", noSetup, "2:a 10:\\ 2:b 10:~"},
    {"Blanks", "  \t\r\n ", noSetup, ""},
    {"Empty", "", noSetup, ""},
};

// The case names become part of the test names, so they must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sql, ScanTable, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

// Every operator of the table, alone and followed by a word.
struct OperatorCase {
    const char* text;
    // A single character is its own code. A pair is the first times 256 plus the second: <= is 60
    // * 256 + 61 = 15421.
    int code;
};

const OperatorCase kOperators[] = {
    {"?", 63},      {",", 44},      {"(", 40},      {")", 41},      {".", 46},      {"=", 61},
    {"==", 15677},  {"=*", 15658},  {"=<", 15676},  {"=>", 15678},  {"+", 43},      {"++", 11051},
    {"&", 38},      {"&&", 9766},   {"|", 124},     {"||", 31868},  {"-", 45},      {"--", 11565},
    {"/", 47},      {"//", 12079},  {"*", 42},      {"**", 10794},  {"*=", 10813},  {">", 62},
    {">=", 15933},  {"<", 60},      {"<=", 15421},  {"<>", 15422},  {"!", 33},      {"!=", 8509},
    {"!<", 8508},   {"!>", 8510},   {";", 59},      {":", 58},      {"{", 123},     {"}", 125},
    {"$", 36},      {"#", 35},      {"%", 37},      {"@", 64},
};

TEST(ScannerOperators, EveryTableEntry)
{
    // The list above has 40 entries; the three quote characters and NUL, tested separately below,
    // make up the 44.
    ASSERT_EQ(44, OperatorCount);
    for (const OperatorCase& op : kOperators) {
        // The x after the operator shows that the scan stopped right behind it: one unit too many
        // or too few, and the next token would not be the word.
        std::u16string text = u16(std::string(op.text) + "x");
        KoScannerW sc(units(text), text.size());
        KoTokenW t;
        EXPECT_EQ(op.code, sc.getToken(t, KO_SEARCH_ORDINARY)) << op.text;
        EXPECT_EQ(std::string(op.text).size(), t.length) << op.text;
        EXPECT_EQ(0u, t.position);
        EXPECT_EQ(KO_TOKEN_WORD, sc.getToken(t, KO_SEARCH_ORDINARY)) << op.text;
    }
}

TEST(ScannerOperators, QuoteCharactersAndNulWhenNotQuoting)
{
    // With the quotes switched off they are operators; a NUL unit is the last entry.
    const std::u16string text(u"\"'`\0", 4);
    KoScannerW sc(units(text), text.size());
    noQuotes(sc);
    // The text ends by its length and not at a NUL, so the fourth unit comes out as an operator
    // with code 0 and the end follows on the fifth call.
    const int expected[] = {34, 39, 96, 0};
    for (int code : expected) {
        KoTokenW t;
        EXPECT_EQ(code, sc.getToken(t, KO_SEARCH_ORDINARY));
        EXPECT_EQ(1u, t.length);
    }
    KoTokenW t;
    EXPECT_EQ(KO_TOKEN_END, sc.getToken(t, KO_SEARCH_ORDINARY));
}

// Pairs must stand in a group right behind the entry of their first character; any other single
// character in between breaks the order this test demands.
TEST(ScannerOperators, TableOrderKeepsTwoCharacterFormsAfterTheirFirst)
{
    for (int i = 0; i < OperatorCount; ++i) {
        if (Operators[i] < 256)
            continue;
        // The high byte is the first character: 15421 >> 8 is 60, the code of <.
        int first = Operators[i] >> 8;
        int j = i - 1;
        // Steps back over other pairs of the same group to the nearest single character.
        while (j >= 0 && Operators[j] >= 256)
            --j;
        // Fatal, as j is used as an index next; -1 means a pair with no single character before
        // it.
        ASSERT_GE(j, 0);
        EXPECT_EQ(first, Operators[j]) << "entry " << i;
    }
}

TEST(ScannerSearchTypes, PathAndHashWords)
{
    std::u16string text = u"/usr/lib,x (y)|z";
    KoScannerW sc(units(text), text.size());
    // In a path search the slash belongs to the word, while comma, parentheses and bar still end
    // it.
    EXPECT_EQ("6:/usr/lib 44:, 6:x 40:( 6:y 41:) 124:| 6:z", scanAll(sc, KO_SEARCH_PATH));

    std::u16string text2 = u"#tmp$1 x_2#$ $a";
    KoScannerW sc2(units(text2), text2.size());
    // Both # and $ may continue such a word, and # may also open one. A $ may not, so $a gives the
    // operator 36 and then the word a.
    EXPECT_EQ("7:#tmp$1 7:x_2#$ 36:$ 7:a", scanAll(sc2, KO_SEARCH_HASHWORD));
}

TEST(ScannerCharacterSets, StartMiddleAndSeparators)
{
    std::u16string text = u"@var.x y";
    KoScannerW sc(units(text), text.size());
    KoStringW first, middle;
    ASSERT_EQ(0, first.initialize(units(u"@"), 1));
    ASSERT_EQ(0, middle.initialize(units(u"."), 1));
    ASSERT_EQ(0, sc.setValidFirstChars(&first));
    ASSERT_EQ(0, sc.setValidMiddleChars(&middle));
    // Without the two sets this text would fall into @, var, the point and x.
    EXPECT_EQ("2:@var.x 2:y", scanAll(sc));

    // A blank listed as a word start is not skipped.
    std::u16string text2 = u" a b";
    KoScannerW sc2(units(text2), text2.size());
    KoStringW blank;
    ASSERT_EQ(0, blank.initialize(units(u" "), 1));
    ASSERT_EQ(0, sc2.setValidFirstChars(&blank));
    EXPECT_EQ("2: a 2: b", scanAll(sc2));

    // With separators a word is any run of other characters.
    std::u16string text3 = u"a+b/c,d";
    KoScannerW sc3(units(text3), text3.size());
    ASSERT_EQ(0, sc3.separatorChars.initialize(units(u","), 1));
    // The separator itself is not lost; it comes out as an operator between the words.
    EXPECT_EQ("2:a+b/c 44:, 2:d", scanAll(sc3));

    // An empty set empties it again.
    KoStringW empty;
    ASSERT_EQ(0, sc.setValidFirstChars(&empty));
    EXPECT_EQ(0u, sc.wordStartChars.length);
}

// The character classes answer every ASCII unit (and a few beyond it) as
// ICU's own functions do.
TEST(ScannerCharacterSets, ClassesAgreeWithIcu)
{
    std::u16string text;
    for (char16_t c = 0; c < 0x100; ++c)
        text += c;
    // Adds wide blanks, a digit and letters from other scripts. Each of these characters takes one
    // unit, so text[at] below is a whole character.
    text += u"\u2003\u3000\u0661\u00AA\u4E00";
    KoScannerW sc(units(text), text.size());
    for (KoSize at = 0; at < text.size(); ++at) {
        const UChar32 c = text[at];
        // The comparison with a bool demands exactly 1 for yes, not just a nonzero answer.
        EXPECT_EQ(u_isWhitespace(c) != 0, sc.isSpaceAt(at, 1)) << "U+" << std::hex << c;
        EXPECT_EQ(u_isalpha(c) != 0, sc.isAlphaAt(at, 1)) << "U+" << std::hex << c;
        EXPECT_EQ(u_isdigit(c) != 0, sc.isDigitAt(at, 1)) << "U+" << std::hex << c;
        EXPECT_EQ(u_isalnum(c) != 0, sc.isAlnumAt(at, 1)) << "U+" << std::hex << c;
    }
}

// Wide texts whose ASCII runs meet other characters, sets or separators
// inside a word or number: the run ends where the character tests say.
struct WideRunCase {
    const char* name;
    std::u16string text;
    SearchType search;
    const char16_t* separators;  // nullptr: none
    const char16_t* middle;      // nullptr: none
    // Written as scanAll gives it, with '?' for each unit from 128 up.
    std::string expected;
};

class WideRunTable : public ::testing::TestWithParam<WideRunCase> {};

TEST_P(WideRunTable, GivesTheTokens)
{
    const WideRunCase& c = GetParam();
    KoScannerW sc(units(c.text), c.text.size());
    if (c.separators != nullptr) {
        // The length leaves out the terminator, so NUL does not become a separator.
        ASSERT_EQ(0, sc.separatorChars.initialize(units(c.separators), std::char_traits<char16_t>::length(c.separators)));
    }
    // Declared outside the condition so that it lives until the scan is over, whether or not the
    // scanner keeps a pointer to it.
    KoStringW middle;
    if (c.middle != nullptr) {
        ASSERT_EQ(0, middle.initialize(units(c.middle), std::char_traits<char16_t>::length(c.middle)));
        ASSERT_EQ(0, sc.setValidMiddleChars(&middle));
    }
    EXPECT_EQ(c.expected, scanAll(sc, c.search));
}

// The accented letter and the Arabic digit carry on a run begun in ASCII, and the wide blank ends
// one. With b as separator, abc gives a and then bc: the separator ends a running word, but being
// a letter it may open the next. A hash word search pays no heed to the separators, so a1b stays
// whole there.
const WideRunCase kWideRuns[] = {
    {"LetterAfterRun", u"abc\u00E9d e", KO_SEARCH_ORDINARY, nullptr, nullptr, "2:abc?d 2:e"},
    {"WideBlankEndsRun", u"ab\u2003cd", KO_SEARCH_ORDINARY, nullptr, nullptr, "2:ab 2:cd"},
    {"WideDigitAfterDigits", u"12\u0661 3", KO_SEARCH_ORDINARY, nullptr, nullptr, "5:12? 5:3"},
    {"PointAfterDigits", u"123.45x", KO_SEARCH_ORDINARY, nullptr, nullptr, "5:123.45 2:x"},
    {"MiddleSetAfterRun", u"ab.cd.e f", KO_SEARCH_ORDINARY, nullptr, u".", "2:ab.cd.e 2:f"},
    {"HashWordAfterRun", u"a1\u00E9#$z b", KO_SEARCH_HASHWORD, nullptr, nullptr, "7:a1?#$z 7:b"},
    {"HashWordAtEnd", u"SELECT 1", KO_SEARCH_HASHWORD, nullptr, nullptr, "7:SELECT 5:1"},
    // A separator that is a letter splits an ASCII run.
    {"LetterSeparator", u"abc", KO_SEARCH_ORDINARY, u"b", nullptr, "2:a 2:bc"},
    {"DigitInHashWordDespiteSeparator", u"a1b", KO_SEARCH_HASHWORD, u"1", nullptr, "7:a1b"},
};

INSTANTIATE_TEST_SUITE_P(Runs, WideRunTable, ::testing::ValuesIn(kWideRuns),
                         [](const ::testing::TestParamInfo<WideRunCase>& i) { return std::string(i.param.name); });

TEST(ScannerSurrogates, PairInWordIsNeverSplit)
{
    // U+1D400 MATHEMATICAL BOLD CAPITAL A is a letter.
    const std::u16string text = u"a\U0001D400b c";
    KoScannerW sc(units(text), text.size());
    KoTokenW t;
    ASSERT_EQ(KO_TOKEN_WORD, sc.getToken(t, KO_SEARCH_ORDINARY));
    // One unit for a, two for the pair and one for b. The blank is at 4, so the next word starts
    // at 5.
    EXPECT_EQ(4u, t.length);
    ASSERT_EQ(KO_TOKEN_WORD, sc.getToken(t, KO_SEARCH_ORDINARY));
    EXPECT_EQ(5u, t.position);
}

TEST(ScannerSurrogates, LoneSurrogatesStayInsideTheText)
{
    // A high surrogate as the last unit, and a low one alone.
    const KoWChar text[] = {'a', 0xDC00, 'b', 0xD800};
    // The array has no terminator, so looking for the partner of the last D800 would read past its
    // end; the length of 4 has to stop that.
    KoScannerW sc(text, 4);
    KoTokenW t;
    EXPECT_EQ(KO_TOKEN_WORD, sc.getToken(t, KO_SEARCH_ORDINARY));
    // The lone low surrogate is not joined to the a before it but becomes a token of its own, and
    // so does the high one at the end.
    EXPECT_EQ(1u, t.length);
    EXPECT_EQ(KO_TOKEN_OTHER, sc.getToken(t, KO_SEARCH_ORDINARY));
    EXPECT_EQ(KO_TOKEN_WORD, sc.getToken(t, KO_SEARCH_ORDINARY));
    EXPECT_EQ(KO_TOKEN_OTHER, sc.getToken(t, KO_SEARCH_ORDINARY));
    EXPECT_EQ(1u, t.length);
    EXPECT_EQ(3u, t.position);
    EXPECT_EQ(KO_TOKEN_END, sc.getToken(t, KO_SEARCH_ORDINARY));
    EXPECT_EQ(4u, sc.scanPosition);
}

// Delimited values of option strings.
struct DelimitedCase {
    const char* name;
    std::u16string text;
    // With 1, a brace as the first character of the value opens a braced value; with 0, braces are
    // ordinary characters.
    int braceMode;
    int kind;
    std::string value;
    // The first unit behind leading blanks, also when the value turns out empty.
    KoSize position;
    KoSize after;  // scan position afterwards
};

class DelimitedTable : public ::testing::TestWithParam<DelimitedCase> {};

TEST_P(DelimitedTable, ReadsTheValue)
{
    const DelimitedCase& c = GetParam();
    KoScannerW sc(units(c.text), c.text.size());
    sc.braceValueMode = c.braceMode;
    KoTokenW t;
    // The delimiter is not consumed: for "  abc  def  ;x" the scan rests at 12, on the semicolon
    // itself.
    EXPECT_EQ(c.kind, sc.getDelimitedToken(t, ';'));
    EXPECT_EQ(c.value, narrow(t.data, t.length));
    EXPECT_EQ(c.position, t.position);
    EXPECT_EQ(c.after, sc.scanPosition);
}

// Kind 8 is a value, 0 means the delimiter came at once, 1 the end of the text and 4 an open quote
// or brace. Blanks around a value are cut and those inside stay. Quotes hide the delimiter, so
// 'a;b' c is one value. In brace mode "{a;b}}c} d;e" ends at its closing brace and leaves the scan
// at 8, not at the next semicolon; the doubled brace is content. A brace further in has no such
// meaning, so a{;} gives a{.
const DelimitedCase kDelimited[] = {
    {"TrimmedBothSides", u"  abc  def  ;x", 0, 8, "abc  def", 2, 12},
    {"OnTheDelimiter", u"  ;x", 0, 0, "", 2, 2},
    {"BlanksOnly", u"   ", 0, 1, "", 3, 3},
    {"Empty", u"", 0, 1, "", 0, 0},
    {"ToTheEnd", u"a=b ", 0, 8, "a=b", 0, 4},
    {"QuotedDelimiter", u"'a;b' c;d", 0, 8, "'a;b' c", 0, 7},
    {"QuotedUnclosed", u"x'a;b", 0, 4, "x'a;b", 0, 5},
    {"BraceModeOff", u"{a;b}", 0, 8, "{a", 0, 2},
    {"BraceValue", u"{a;b}}c} d;e", 1, 8, "{a;b}}c}", 0, 8},
    {"BraceUnclosed", u"{a;b", 1, 4, "{a;b", 0, 4},
    {"BraceNotFirst", u"a{;}", 1, 8, "a{", 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Options, DelimitedTable, ::testing::ValuesIn(kDelimited),
                         [](const ::testing::TestParamInfo<DelimitedCase>& i) { return std::string(i.param.name); });

TEST(ScannerDelimited, GroupsHideTheDelimiter)
{
    std::u16string text = u"f(a;b) {c;d} ; e";
    KoScannerW sc(units(text), text.size());
    // With both switches on, the semicolons inside f(a;b) and {c;d} are passed over as parts of
    // groups, and the third one ends the value.
    sc.matchParens = 1;
    sc.matchBraces = 1;
    KoTokenW t;
    EXPECT_EQ(KO_TOKEN_DELIMITED, sc.getDelimitedToken(t, ';'));
    EXPECT_EQ("f(a;b) {c;d}", narrow(t.data, t.length));
}

struct ListCase {
    const char* name;
    std::u16string text;
    std::vector<std::string> items;
};

class ListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListTable, SplitsAtTheDelimiter)
{
    const ListCase& c = GetParam();
    // The first round takes views with parseList, the second copies with parseListKoString; both
    // must give the same items.
    for (int copies = 0; copies < 2; ++copies) {
        // A new scanner for each round, as parsing moves the scan position.
        KoScannerW sc(units(c.text), c.text.size());
        KoArray out;
        ASSERT_EQ(0, copies ? sc.parseListKoString(&out, ',') : sc.parseList(&out, ','));
        // Fatal, so the loop below cannot index past the expected items.
        ASSERT_EQ(c.items.size(), out.getCount());
        for (KoSize i = 0; i < out.getCount(); ++i) {
            auto* item = static_cast<KoSubStringW*>(out.getObjectAt(i));
            EXPECT_EQ(c.items[i], narrow(item->data, item->length)) << i;
            // Views point into the text, copies do not.
            if (item->length != 0) {
                // True when the item points into the scanned units. Empty items are left out, as
                // they have no unit whose place could be checked.
                bool inText = item->data >= sc.text && item->data < sc.text + sc.textLength;
                EXPECT_EQ(copies == 0, inText) << i;
            }
        }
    }
}

// There is always one item more than there are delimiters outside quotes, so an empty text gives
// one empty item and ",," gives three. Blanks around an item are cut, those within a phrase are
// kept.
const ListCase kLists[] = {
    {"Plain", u"a, b ,c", {"a", "b", "c"}},
    {"Empty", u"", {""}},
    {"TrailingDelimiter", u"a,", {"a", ""}},
    {"OnlyDelimiters", u",,", {"", "", ""}},
    {"QuotedComma", u"'x,y',z", {"'x,y'", "z"}},
    {"Phrases", u"TABLE, SYSTEM TABLE", {"TABLE", "SYSTEM TABLE"}},
};

INSTANTIATE_TEST_SUITE_P(Lists, ListTable, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

TEST(ScannerCompare, PhraseAcrossSeveralBlanks)
{
    std::u16string text = u"Order   By x";
    KoScannerW sc(units(text), text.size());
    KoTokenW t;
    sc.getToken(t, KO_SEARCH_ORDINARY);
    // The comparison that minds case fails, and it must leave token and scan untouched for the one
    // that follows.
    EXPECT_EQ(0, sc.isEqual(t, units(u"ORDER BY")));
    EXPECT_EQ(1, sc.isEqualCi(t, units(u"ORDER BY")));
    // A match across several words stretches the token over all of them, with the blanks as
    // written, and moves the scan behind the last one.
    EXPECT_EQ("Order   By", narrow(t.data, t.length));
    sc.getToken(t, KO_SEARCH_ORDINARY);
    EXPECT_EQ("x", narrow(t.data, t.length));
}

TEST(ScannerCompare, FailedPhraseStepsBack)
{
    std::u16string text = u"order x y";
    KoScannerW sc(units(text), text.size());
    KoTokenW t;
    sc.getToken(t, KO_SEARCH_ORDINARY);
    EXPECT_EQ(0, sc.isEqualCi(t, units(u"ORDER BY")));
    // By now the scanner has looked at x to compare it with BY. The token must keep its five units
    // and the next call must still give x.
    EXPECT_EQ(5u, t.length);
    sc.getToken(t, KO_SEARCH_ORDINARY);
    EXPECT_EQ("x", narrow(t.data, t.length));
    // A phrase longer than the text fails at the end and steps back too.
    EXPECT_EQ(0, sc.isEqualCi(t, units(u"X Y Z")));
    sc.getToken(t, KO_SEARCH_ORDINARY);
    EXPECT_EQ("y", narrow(t.data, t.length));
}

TEST(ScannerCompare, SetsOfPhrases)
{
    std::u16string text = u"group by a";
    KoScannerW sc(units(text), text.size());
    KoTokenW t;
    sc.getToken(t, KO_SEARCH_ORDINARY);
    // A set is a row of phrases, each closed by a NUL, with one more NUL at the end: 9 + 9 + 1 =
    // 19 units. The length is spelled out because the literal would otherwise stop at the first
    // NUL.
    const std::u16string set(u"ORDER BY\0GROUP BY\0\0", 19);
    EXPECT_EQ(0, sc.isInSet(t, units(set)));
    // The second phrase matches here after the first has failed, so a failed phrase must not move
    // the scan. The token grows from group to "group by".
    EXPECT_EQ(1, sc.isInSetCi(t, units(set)));
    EXPECT_EQ("group by", narrow(t.data, t.length));
}

TEST(ScannerEditing, UnGetReturnsTheSameToken)
{
    std::u16string text = u"alpha 'b' 3";
    KoScannerW sc(units(text), text.size());
    KoTokenW t1, t2;
    sc.getToken(t1, KO_SEARCH_ORDINARY);
    sc.getToken(t1, KO_SEARCH_ORDINARY);
    // Sets the scan back to the start of 'b', so the next call has to find its kind, position and
    // length all over again.
    sc.unGetToken(t1);
    sc.getToken(t2, KO_SEARCH_ORDINARY);
    EXPECT_EQ(t1.kind, t2.kind);
    EXPECT_EQ(t1.position, t2.position);
    EXPECT_EQ(t1.length, t2.length);
}

TEST(ScannerEditing, ChangeAndInsertEditTheOwnerString)
{
    KoStringW sql;
    ASSERT_EQ(0, sql.initialize(units(u"a ` b")));
    // Built on the string object rather than on bare units, which is what lets changeToken and
    // insertToken edit the text.
    KoScannerW sc(&sql);
    // With quoting on, the single grave accent would open a quote and take the rest of the text.
    sc.quoteChars[0] = sc.quoteChars[1] = sc.quoteChars[2] = 0;
    KoTokenW t;
    sc.getToken(t, KO_SEARCH_ORDINARY);
    sc.getToken(t, KO_SEARCH_ORDINARY);
    ASSERT_EQ(96, t.kind);
    KoSubStringW nothing(units(u""), 0);
    // Replacing a token by nothing removes it, and the blanks on both sides stay.
    ASSERT_EQ(0, sc.changeToken(&t, nothing));
    EXPECT_EQ("a  b", narrow(sql.data, sql.length));
    sc.getToken(t, KO_SEARCH_ORDINARY);
    EXPECT_EQ("b", narrow(t.data, t.length));
    // The b stood at 4 before the removal. Finding it at 3 shows that the scan position followed
    // the shorter text.
    EXPECT_EQ(3u, t.position);

    KoSubStringW prefix(units(u"x."), 2);
    ASSERT_EQ(0, sc.insertToken(&t, prefix));
    EXPECT_EQ("a  x.b", narrow(sql.data, sql.length));
    // The two units go in before the token, which moves from 3 to 5 and still reads b; its pointer
    // has to follow the edited string.
    EXPECT_EQ(5u, t.position);
    EXPECT_EQ("b", narrow(t.data, t.length));
    EXPECT_EQ(KO_TOKEN_END, sc.getToken(t, KO_SEARCH_ORDINARY));

    // Without an owner string nothing can change.
    std::u16string text = u"a";
    KoScannerW plain(units(text), 1);
    plain.getToken(t, KO_SEARCH_ORDINARY);
    EXPECT_EQ(1, plain.changeToken(&t, prefix));
}

TEST(ScannerSpan, SpanIsClippedToTheText)
{
    std::u16string text = u"abcdef";
    KoScannerW sc(units(text), text.size());
    KoTokenW t;
    // The numbers are start and length: from 2, three units are cde. A length past the end is cut,
    // so 4 and 100 give ef, and a start past the end gives an empty token at 6.
    EXPECT_EQ(KO_TOKEN_FRESH, sc.getToken(t, 2ul, 3ul));
    EXPECT_EQ("cde", narrow(t.data, t.length));
    sc.getToken(t, 4ul, 100ul);
    EXPECT_EQ("ef", narrow(t.data, t.length));
    sc.getToken(t, 100ul, 1ul);
    EXPECT_EQ(0u, t.length);
    EXPECT_EQ(6u, t.position);
}

TEST(ScannerRobustness, LongRunsEndWithoutDeepRecursion)
{
    // A scanner that called itself once for every skipped comment would use up the stack on this
    // text, so skipping has to be a loop.
    std::u16string text;
    for (int i = 0; i < 100000; ++i)
        text += u"--\n";
    text += u"w";
    KoScannerW sc(units(text), text.size());
    sc.skipComments = 1;
    EXPECT_EQ("2:w", scanAll(sc));

    // The same demand for nested groups. None of the parentheses is closed, so a single token
    // takes the whole text.
    std::u16string nested(200000, u'(');
    KoScannerW sc2(units(nested), nested.size());
    sc2.matchParens = 1;
    KoTokenW t;
    EXPECT_EQ(KO_TOKEN_UNCLOSED, sc2.getToken(t, KO_SEARCH_ORDINARY));
    EXPECT_EQ(nested.size(), t.length);
}

// ---- the 8-bit twin ----

std::string scanAll8(KoScanner& sc)
{
    std::string out;
    for (int guard = 0; guard < 1000; ++guard) {
        KoToken t;
        int kind = sc.getToken(t, KO_SEARCH_ORDINARY);
        if (kind == KO_TOKEN_END)
            return out;
        if (!out.empty())
            out += ' ';
        out += std::to_string(kind) + ":" + std::string(reinterpret_cast<const char*>(t.data), t.length);
    }
    ADD_FAILURE() << "scanner did not reach the end";
    return out;
}

struct Scan8Case {
    const char* name;
    std::string text;
    // Tells the scanner how many bytes make up one character.
    koCPType cp;
    std::string expected;
};

class Scan8Table : public ::testing::TestWithParam<Scan8Case> {};

TEST_P(Scan8Table, GivesTheTokens)
{
    const Scan8Case& c = GetParam();
    KoScanner sc(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), c.cp);
    EXPECT_EQ(c.expected, scanAll8(sc));
}

// Kinds and operator codes are those of the wide scanner: 3.5 at the end of the text is a 9 here
// too. In the truncated case the lead byte E2 promises three bytes and two are left, so the token
// has to end with the text.
const Scan8Case kScan8[] = {
    {"Operators", "a<=b<>c!>d", KO_CP_LOCALE, "2:a 15421:<= 2:b 15422:<> 2:c 8510:!> 2:d"},
    {"XmlPieces", "<?xml a=\"1\"?><x/>", KO_CP_UTF8,
     "60:< 63:? 2:xml 2:a 61:= 3:\"1\" 63:? 62:> 60:< 2:x 47:/ 62:>"},
    {"Numbers", "12.5 3.5", KO_CP_LOCALE, "5:12.5 9:3.5"},
    // A UTF-8 character is stepped whole; under the C locale it is no letter.
    {"Utf8NotSplit", "a\xC3\xA9;", KO_CP_UTF8, "2:a 10:\xC3\xA9 59:;"},
    {"Utf8TruncatedAtEnd", "x\xE2\x82", KO_CP_UTF8, "2:x 10:\xE2\x82"},
    {"Comment", "a--b", KO_CP_LOCALE, "2:a 11565:-- 2:b"},
};

INSTANTIATE_TEST_SUITE_P(Bytes, Scan8Table, ::testing::ValuesIn(kScan8),
                         [](const ::testing::TestParamInfo<Scan8Case>& i) { return std::string(i.param.name); });

TEST(Scanner8, SymbolsAndLists)
{
    const std::string text = "ab,c d,,";
    KoScanner sc(reinterpret_cast<const unsigned char*>(text.data()), text.size(), KO_CP_LOCALE);
    const unsigned char* p = sc.getSymbol();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ('a', *p);
    // Left behind by getSymbol: the number of bytes in the character it returned.
    EXPECT_EQ(1u, sc.lastCharLength);
    // The list has to begin at the first byte, wherever getSymbol left the scan.
    sc.scanPosition = 0;
    KoArray out;
    ASSERT_EQ(0, sc.parseListKoString(&out, ','));
    // Three commas make four items, the last two of them empty.
    ASSERT_EQ(4u, out.getCount());
    const char* expected[] = {"ab", "c d", "", ""};
    for (KoSize i = 0; i < 4; ++i) {
        auto* s = static_cast<KoString*>(out.getObjectAt(i));
        EXPECT_EQ(expected[i], std::string(reinterpret_cast<const char*>(s->data), s->length));
        // The copies take over the code page of the scanner.
        EXPECT_EQ(KO_CP_LOCALE, s->codePage);
    }
    sc.scanPosition = text.size();
    // At the end of the text there is no character to point to, so the result is null and atEnd is
    // set.
    EXPECT_EQ(nullptr, sc.getSymbol());
    EXPECT_EQ(1, sc.atEnd);
}

} // namespace
