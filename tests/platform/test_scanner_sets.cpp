// Character sets of the 8-bit tokenizer (word starts, word middles,
// separators) hold whole characters of the text's code page: a trail byte of
// a member is no member of its own.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/test_str_util.h"
#include "platform/koscanne.h"

namespace {

// Runs the 8-bit tokenizer over a table of short texts with one of its character sets replaced,
// and checks how the text is cut. For each row the first installed locale is put in force, then
// the scanner and the set are built in the row's code page, and the set is handed over according
// to its kind. scanAll then drains the scanner into one string of token kinds and bytes, which is
// compared with the row's expected string.
enum SetKind { kStart, kMiddle, kSeparator };

struct SetCase {
    const char* name;
    // Alternative spellings of one locale, tried in order until setlocale accepts one.
    std::vector<const char*> locales;  // empty: the C locale
    koCPType cp;
    SetKind kind;
    std::string set;
    // A literal is split where a hex digit follows an escape: "\x41" "B" is two characters, while
    // "\x41B" would be read as one escape.
    std::string text;
    // Tokens are joined by " | " and the kind is decimal, so "2:41 | 10:81 41" is a one-byte token
    // of kind 2, then a two-byte token of kind 10.
    std::string expected;  // kind:hex bytes of each token
};

std::string hex(const unsigned char* p, KoSize n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (KoSize i = 0; i < n; ++i) {
        if (i != 0)
            s += ' ';
        // The high half comes first, so 5C gives '5' and then 'C'. The bytes are unsigned, which
        // keeps the index within 0 to 15.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string scanAll(KoScanner& sc)
{
    std::string out;
    // A scanner that never reports the end makes the test fail after 100 calls instead of hanging
    // it. The end token uses up one call, so a text may have at most 99 tokens.
    for (int guard = 0; guard < 100; ++guard) {
        KoToken t;
        int kind = sc.getToken(t, KO_SEARCH_ORDINARY);
        if (kind == KO_TOKEN_END)
            return out;
        if (!out.empty())
            out += " | ";
        out += std::to_string(kind) + ":" + hex(t.data, t.length);
    }
    // ADD_FAILURE, unlike the ASSERT macros, may be used in a function that returns a value.
    ADD_FAILURE() << "scanner did not reach the end";
    return out;
}

class ScannerSetTable : public ::testing::TestWithParam<SetCase> {};

// With the separator 81 41 and the text "ABA", a set taken byte by byte would hold 'A' and cut the
// text; whole characters leave it as the single token 41 42 41.
TEST_P(ScannerSetTable, MatchesWholeCharacters)
{
    const SetCase& c = GetParam();
    std::vector<const char*> names = c.locales;
    if (names.empty())
        names.push_back("C");
    LocaleScope scope({"C"});
    bool found = false;
    // setlocale returns null for an unknown name and leaves the locale as it was, so the next
    // spelling can be tried.
    for (const char* n : names)
        if (std::setlocale(LC_CTYPE, n) != nullptr) {
            found = true;
            break;
        }
    // Skipping ends the test body here, so a system without the locale reports a skip and not a
    // failure.
    if (!found)
        GTEST_SKIP() << "locale not installed: generate it with localedef";

    KoScanner sc(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), c.cp);
    // Declared outside the switch so that the set whose address the scanner receives is still
    // alive while scanAll runs.
    KoString set;
    ASSERT_EQ(0, set.initialize(reinterpret_cast<const unsigned char*>(c.set.data()), c.set.size(), c.cp));
    switch (c.kind) {
    case kStart:
        ASSERT_EQ(0, sc.setValidFirstChars(&set));
        break;
    case kMiddle:
        ASSERT_EQ(0, sc.setValidMiddleChars(&set));
        break;
    case kSeparator:
        ASSERT_EQ(0, sc.separatorChars.initialize(reinterpret_cast<const unsigned char*>(c.set.data()),
                                                  c.set.size(), c.cp));
        break;
    }
    EXPECT_EQ(c.expected, scanAll(sc)) << c.name;
}

// Each macro expands to the braced list that initialises a row's locales; the spellings differ in
// the case and punctuation of the character set's name.
#define SJIS {"ja_JP.SJIS", "ja_JP.sjis", "ja_JP.Shift_JIS"}
#define EUCJP {"ja_JP.EUC-JP", "ja_JP.eucjp", "ja_JP.eucJP"}
#define UTF8 {"en_US.UTF-8", "en_US.utf8", "C.UTF-8", "C.utf8"}
#define LATIN1 {"en_US.ISO-8859-1", "en_US.iso88591"}

// Shift_JIS: "、" is 81 41 (trail byte 'A'), "ソ" is 83 5C (trail byte '\').
// EUC-JP: "、" A1 A2, "。" A1 A3, "◆" A2 A1.  UTF-8: "é" C3 A9.
const SetCase kSetCases[] = {
    {"SjisSeparatorTrailByteIsNoSeparator", SJIS, KO_CP_LOCALE, kSeparator, "\x81\x41", "ABA",
     "2:41 42 41"},
    {"SjisSeparatorSplitsAtTheWholeCharacter", SJIS, KO_CP_LOCALE, kSeparator, "\x81\x41", "A\x81\x41" "B",
     "2:41 | 10:81 41 | 2:42"},
    {"SjisWordStartTrailByteIsNoWordStart", SJIS, KO_CP_LOCALE, kStart, "\x83\x5C", "\\x",
     "10:5C | 2:78"},
    {"SjisWordMiddleTrailByteIsNoWordMiddle", SJIS, KO_CP_LOCALE, kMiddle, "@\x83\x5C", "a\\b",
     "2:61 | 10:5C | 2:62"},
    {"SjisWordMiddleMemberStillCounts", SJIS, KO_CP_LOCALE, kMiddle, "@\x83\x5C", "a@b",
     "2:61 40 62"},
    {"EucJpSeparatorAcrossTwoMembersIsNoSeparator", EUCJP, KO_CP_LOCALE, kSeparator, "\xA1\xA2\xA1\xA3",
     "x\xA2\xA1y", "2:78 A2 A1 79"},
    {"EucJpSeparatorMember", EUCJP, KO_CP_LOCALE, kSeparator, "\xA1\xA2\xA1\xA3", "x\xA1\xA3y",
     "2:78 | 10:A1 A3 | 2:79"},
    {"Utf8LoneLeadByteStartsNoWord", UTF8, KO_CP_UTF8, kStart, "\xC3\xA9", "\xC3", "10:C3"},
    {"Utf8LeadByteBeforeAsciiStartsNoWord", UTF8, KO_CP_UTF8, kStart, "#\xC3\xA9", "\xC3" "a", "10:C3 | 2:61"},
    {"Utf8LoneTrailByteStartsNoWord", UTF8, KO_CP_UTF8, kStart, "#\xC3\xA9", "\xA9", "10:A9"},
    {"Utf8MemberStartsAWord", UTF8, KO_CP_UTF8, kStart, "#\xC3\xA9", "#x", "2:23 78"},
    {"Latin1SingleByteMembers", LATIN1, KO_CP_LOCALE, kSeparator, "\xD7;", "a\xD7" "b;c",
     "2:61 | 10:D7 | 2:62 | 59:3B | 2:63"},
    {"Latin1MiddleMember", LATIN1, KO_CP_LOCALE, kMiddle, "\xA7", "a\xA7" "b", "2:61 A7 62"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(CodePages, ScannerSetTable, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& i) { return std::string(i.param.name); });

} // namespace
