/*
 * Checks byte and UTF-16 strings, and the views they are passed as, through editing, growth,
 * quoting, searching, hashing and code page conversion. The editing and converting calls return 0
 * on success and 1 on failure, and a failure posts a message to the current error list. Tests that
 * read such messages install ListScope before the failing call and ask KoErrorKeeper afterwards.
 * Memory failures are armed with ramFailAllocationAfter directly before the call that should meet
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/koarray.h"
#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/kostring.h"
#include "core/ramgbvar.h"

#include <unicode/ucnv.h>

namespace {

const unsigned char* u8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
const KoWChar* u16(const char16_t* s) { return reinterpret_cast<const KoWChar*>(s); }

// Both overloads build the result from the stored length, not from a terminator, so a view into
// longer text compares correctly.
std::string text(const KoSubString& s) { return std::string(reinterpret_cast<const char*>(s.data), s.length); }
std::u16string text(const KoSubStringW& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.data), s.length); }

// Hands the keeper a pointer to its own member, so the scope must outlive every call that may
// post. The destructor body runs before list is destroyed, so the keeper lets go while the list
// still exists.
class ListScope {
public:
    ListScope() : list(nullptr, 1) { KoErrorKeeper::setErrorList(&list); }
    ~ListScope() { KoErrorKeeper::giveUpErrorList(); }
    KoErrorList list;
};

} // namespace

TEST(String, CallerBufferCannotGrow)
{
    ListScope scope;
    unsigned char buf[4] = {'a', 'b', 0, 0};
    KoString s;
    // Capacity 4, length 2. Adding "cd" needs four bytes plus the terminator, one too many, and
    // the text must stay "ab". Adding 'c' needs three plus the terminator and just fits.
    s.initializeWithBuffer(buf, 4, 2);
    EXPECT_EQ(s.concat(u8("cd")), 1);
    EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), KO_MSG_STRING_NOT_GROWABLE);
    EXPECT_EQ(text(s), "ab");
    EXPECT_EQ(s.concat(static_cast<unsigned char>('c')), 0);  // fits in place
    EXPECT_EQ(text(s), "abc");
}

// A null repl deletes each match; the test passes it on as null instead of turning it into an
// empty string.
struct ReplaceCase {
    const char* start;
    const char* find;
    const char* repl;
    const char* expected;
};

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, BothWidths)
{
    const ReplaceCase& c = GetParam();
    KoString s;
    ASSERT_EQ(s.initialize(u8(c.start)), 0);
    ASSERT_EQ(s.replaceSubString(u8(c.find), c.repl ? u8(c.repl) : nullptr), 0);
    EXPECT_EQ(text(s), c.expected);

    // Widens byte by byte through unsigned char, so bytes above 0x7F do not become negative. Null
    // yields an empty string, which is why the call below tests c.repl itself.
    auto wide = [](const char* p) {
        std::u16string out;
        for (; p && *p; ++p)
            out.push_back(static_cast<unsigned char>(*p));
        return out;
    };
    const std::u16string ws = wide(c.start), wf = wide(c.find), wr = wide(c.repl);
    KoStringW sw;
    ASSERT_EQ(sw.initialize(u16(ws.c_str())), 0);
    ASSERT_EQ(sw.replaceSubString(u16(wf.c_str()), c.repl ? u16(wr.c_str()) : nullptr), 0);
    EXPECT_EQ(text(sw), wide(c.expected));
}

// Matches are taken from the left without overlap: in "aaa" the first two letters become "b" and
// the third stays, giving "ba". Inserted text is not searched again; otherwise replacing "a" with
// "aa" would not end.
INSTANTIATE_TEST_SUITE_P(Cases, Replace,
                         ::testing::Values(ReplaceCase{"banana", "a", "aa", "baanaanaa"},
                                           ReplaceCase{"banana", "an", nullptr, "ba"},
                                           ReplaceCase{"aaa", "aa", "b", "ba"},
                                           ReplaceCase{"xyz", "q", "r", "xyz"},
                                           ReplaceCase{"", "a", "b", ""}));

TEST(String, ChangeCharsAndBytes)
{
    KoStringW w;
    w.initialize(u16(u"abcdefg"));
    // Removes three units at offset 2, so "cde" goes and "abfg" stays. With a null source nothing
    // is inserted.
    ASSERT_EQ(w.changeChars(2, 3, nullptr, 0), 0);
    EXPECT_EQ(text(w), u"abfg");
    ASSERT_EQ(w.changeChars(1, 0, u16(u"XYZ"), 0), 0);  // measured source
    EXPECT_EQ(text(w), u"aXYZbfg");
    EXPECT_EQ(w.data[w.length], 0);

    KoString s;
    s.initialize(u8("hello"));
    // An offset equal to the length appends: 5 is the end of "hello".
    ASSERT_EQ(s.changeBytes(5, 0, u8(" world"), 6), 0);
    ASSERT_EQ(s.changeBytes(0, 1, u8("J"), 1), 0);
    EXPECT_STREQ(s.c_str(), "Jello world");
}

TEST(String, QuotesAndNumbers)
{
    KoString s;
    s.initialize(u8("it's"));
    // The inner quote is doubled as the outer pair is added. removeQuotes takes no quote argument
    // and must undo both steps.
    ASSERT_EQ(s.addQuotes('\''), 0);
    EXPECT_STREQ(s.c_str(), "'it''s'");
    ASSERT_EQ(s.removeQuotes(), 0);
    EXPECT_STREQ(s.c_str(), "it's");
    KoString q;
    // The cast selects the size overload; a plain 0 could also convert to a null pointer.
    q.initialize(static_cast<KoSize>(0));
    q.addQuotedBytes(KoSubString(u8("a\"b"), 3), '"');
    q.concat(-12L);
    q.concat(static_cast<unsigned long long>(UINT64_MAX));
    // The numbers are appended without a separator: -12 is followed directly by
    // 18446744073709551615, the largest 64-bit value.
    EXPECT_STREQ(q.c_str(), "\"a\"\"b\"-1218446744073709551615");
}

TEST(SubString, ViewsSearchAndSets)
{
    KoSubString v(u8("{ab}}c}"));
    KoString out;
    // The outer braces are dropped and the doubled closing brace becomes one, so {ab}}c} gives
    // ab}c.
    ASSERT_EQ(v.copySpecialStr(&out, '}'), 0);
    EXPECT_EQ(text(out), "ab}c");
    // A semicolon inside or a brace at the start makes text special; a closing brace at the end
    // alone does not.
    EXPECT_TRUE(KoSubString(u8("x;y")).hasSpecialChars());
    EXPECT_TRUE(KoSubString(u8("{x")).hasSpecialChars());
    EXPECT_FALSE(KoSubString(u8("x}")).hasSpecialChars());
    EXPECT_FALSE(KoSubString().isEnclosedInBraces());
    ASSERT_EQ(KoSubString(u8("{in}")).removeEnclosingBracesStr(&out), 0);
    EXPECT_EQ(text(out), "in");

    KoSubString s(u8("a,b,,c"));
    // Searches return an index from the start of the text, even when they begin later. The length,
    // here 6, means not found.
    EXPECT_EQ(s.findChar(',', 0), 1u);
    EXPECT_EQ(s.findChar(',', 2), 3u);
    EXPECT_EQ(s.findChar(',', s.length), s.length);
    EXPECT_EQ(s.countChar(','), 3u);
    EXPECT_EQ(s.findSubString(u8(",c"), 0), 4u);
    EXPECT_EQ(s.findSubString(u8("c,d"), 4), s.length);

    const unsigned char* set[] = {u8("DSN"), u8("DRIVER"), u8("UID")};
    // The set search returns the entry's index, or the set's count when nothing matches. With a
    // count of 0 the result 0 therefore means not found, not the first entry.
    EXPECT_EQ(KoSubString(u8("DRIVER")).indexInSet(set, 3), 1);
    EXPECT_EQ(KoSubString(u8("driver")).indexInSet(set, 3), 3);
    EXPECT_EQ(KoSubString(u8("driver")).indexInSetCi(set, 3), 1);
    EXPECT_EQ(KoSubString(u8("x")).indexInSet(set, 0), 0);

    KoSubString blanks(u8("   "));
    // Trimming lowers length only; initialLength still tells how long the view was.
    blanks.rightBlankTrim();
    EXPECT_EQ(blanks.length, 0u);
    EXPECT_EQ(blanks.initialLength, 3u);

    // The surrogate pair takes two units, so 'x' is at index 2, not 1.
    KoSubStringW wv(u16(u"\xD83D\xDE00x"));
    EXPECT_EQ(wv.findChar('x', 0), 2u);
}

// Only leading characters enter the hash, folded to upper case: the sixth letter of "Driver" makes
// no difference. Equal hashes thus do not prove equal text, and a lookup must still compare. Order
// counts, as "ab" and "ba" show.
TEST(SubString, HashesArePrefixAndCaseBlind)
{
    EXPECT_EQ(KoSubString(u8("Driver")).hash(), KoSubString(u8("DRIVE")).hash());
    EXPECT_EQ(KoSubString().hash(), 0u);
    EXPECT_EQ(KoSubStringW(u16(u"abcdefXYZ")).hash(), KoSubStringW(u16(u"ABCDEF")).hash());
    EXPECT_NE(KoSubStringW(u16(u"ab")).hash(), KoSubStringW(u16(u"ba")).hash());
    EXPECT_EQ(KoSubStringW(u16(u"a")).hash(), static_cast<KoSize>('A'));
    KoSubString a(u8("abc")), b(u8("ABD"));
    EXPECT_LT(a.compare(&b), 0);
    EXPECT_EQ(KoSubString(u8("ABC")).compare(&a), 0);
}

TEST(StringW, ConversionFromEightBit)
{
    ListScope scope;
    KoStringW w;
    // 0xC3 gives the upper bits 3 and 0xA9 the lower six, 0x29: 3 * 64 + 41 = 233, which is 0xE9.
    const unsigned char e[] = {0xC3, 0xA9};
    ASSERT_EQ(w.initialize(e, 2, KO_CP_UTF8), 0);
    EXPECT_EQ(w.length, 1u);
    EXPECT_EQ(w.data[0], 0xE9);

    // 0x28 is not a UTF-8 continuation byte. The failed conversion also drops the text w held
    // before, so data becomes null.
    const unsigned char bad[] = {0xC3, 0x28};
    EXPECT_EQ(w.initialize(bad, 2, KO_CP_UTF8), 1);
    EXPECT_EQ(w.data, nullptr);
    KoError* r = KoErrorKeeper::getLastError();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getMessageNumber(), KO_MSG_CONVERSION_FAILED);
    char state[6];
    r->getSqlState(state);
    EXPECT_STREQ(state, "01004");
    EXPECT_EQ(r->getOdbcErrorNumber(), 4);

    ASSERT_EQ(w.initialize(u8("plain"), 5, KO_CP_LOCALE), 0);
    EXPECT_EQ(text(w), u"plain");
    const unsigned char ucs2[] = {'h', 0, 'i', 0};
    // The count is in units, not bytes: 2 covers all four bytes of the array.
    ASSERT_EQ(w.initialize(ucs2, 2, KO_CP_UCS2), 0);
    EXPECT_EQ(text(w), u"hi");
}

struct CodePageCase {
    long id;
    std::string bytes;
    std::u16string expected;
};

TEST(StringW, ConversionByCodePageIdentifier)
{
    ListScope scope;
    // The identifiers are IANA MIBenum numbers, held as long to select that overload. Empty input
    // is a success with empty text, not an error.
    const CodePageCase cases[] = {
        {4, "caf\xE9", u"caf\u00E9"},                    // ISO-8859-1
        {2252, "\x80 5", u"\u20AC 5"},                   // windows-1252
        {17, "\x82\xA0\x82\xA2", u"\u3042\u3044"},   // Shift_JIS
        {106, "\xE2\x82\xAC", u"\u20AC"},               // UTF-8
        {4, "", u""},
    };
    for (const auto& c : cases) {
        KoStringW w;
        ASSERT_EQ(w.initialize(u8(c.bytes.c_str()), c.bytes.size(), c.id), 0) << c.id;
        EXPECT_EQ(text(w), c.expected) << c.id;
    }
    EXPECT_EQ(KoErrorKeeper::getLastError(), nullptr);

    // A code page whose converter data the machine lacks: 2739 naming it, no text.
    KoStringW w;
    EXPECT_EQ(w.initialize(u8("x"), 1, 20L), 1); // BS_4730
    EXPECT_EQ(w.data, nullptr);
    EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), KO_MSG_CONVERTER_NOT_FOUND);
}

TEST(StringW, ConversionThroughAnOpenConverter)
{
    ListScope scope;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* sjis = ucnv_open("Shift_JIS", &err);
    ASSERT_FALSE(U_FAILURE(err));
    KoStringW w;
    // Three bytes become two units, because 0x82 0xA0 is one character. The converter stays the
    // caller's, so the test closes it.
    ASSERT_EQ(w.initialize(u8("\x82\xA0x"), 3, sjis), 0);
    EXPECT_EQ(text(w), u"\u3042x");
    ucnv_close(sjis);
}

TEST(StringW, EightBitCopies)
{
    KoStringW w;
    w.initialize(u16(u"caf\u00e9"));
    EXPECT_STREQ(reinterpret_cast<const char*>(w.asCStr(KO_CP_UTF8)), "caf\xC3\xA9");
    KoStringW lone;
    // The literal is split because a hex escape takes every hex digit that follows, and 'b' is
    // one.
    lone.initialize(u16(u"a\xD800" u"b"));
    const unsigned char* c = lone.asCStr(KO_CP_UTF8);
    EXPECT_EQ(c[0], 'a');
    EXPECT_EQ(c[1], 0x00);  // narrowed low byte of 0xD800
    EXPECT_EQ(c[2], 'b');

    ListScope scope;
    // On a failed allocation asCStr returns a readable text instead of null, so the caller must
    // look at the error list to notice it.
    ramFailAllocationAfter(1);
    EXPECT_STREQ(reinterpret_cast<const char*>(w.asCStr(KO_CP_UTF8)), "Out Of Memory");
    EXPECT_TRUE(scope.list.isOutOfMemory());
}

TEST(StringW, MemoryFailureLeavesTextUnchanged)
{
    ListScope scope;
    KoStringW w;
    w.initialize(u16(u"abc"));
    // Seven more units do not fit beside "abc", so concat must allocate, and the armed failure
    // hits that request. The old text has to survive.
    ramFailAllocationAfter(1);
    EXPECT_EQ(w.concat(u16(u"defghij")), 1);
    EXPECT_EQ(text(w), u"abc");
    KoString s;
    ramFailAllocationAfter(1);
    EXPECT_EQ(s.initialize(u8("x")), 1);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.length, 0u);
}

TEST(StringEx, GrowthKeepsTheTextInFreshBuffers)
{
    KoStringEx s;
    ASSERT_EQ(s.initialize(u8("secret")), 0);
    for (const char* more : {"-one", "-two", "-three"}) {
        // A new block obtained while the old one is still held cannot have the same address, so
        // comparing the pointers shows that the text moved.
        unsigned char* before = s.data;
        ASSERT_EQ(s.concat(u8(more)), 0);
        EXPECT_NE(s.data, before);  // copied to a new block, never realloc'd in place
    }
    EXPECT_EQ(text(s), "secret-one-two-three");
    s.wipeAndRelease();
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.capacity, 0u);
}

TEST(StringEx, CallerBufferIsNeitherWipedNorFreed)
{
    unsigned char buf[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
    {
        // Eight bytes are four units, three of them in use. The inner block ends before the check,
        // so both the explicit wipe and the destructor have run by then.
        KoStringWEx notOwned;
        notOwned.initializeWithBuffer(reinterpret_cast<KoWChar*>(buf), 4, 3);
        notOwned.wipeAndRelease();
    }
    EXPECT_EQ(buf[0], 's');
}

TEST(String, LinesAndFormatting)
{
    KoString s;
    s.initialize(u8("one\n\ntwo\nthree"));
    KoArray lines;
    // getLines fills the array with KoString objects; ownership makes the array responsible for
    // freeing them.
    lines.setOwnsElements(true);
    ASSERT_EQ(s.getLines(&lines), 0);
    // The empty line between "one" and "two" yields no element, while the last line counts without
    // a line feed.
    ASSERT_EQ(lines.getCount(), 3u);
    EXPECT_EQ(text(*static_cast<KoString*>(lines[2])), "three");

    KoString t;
    t.initialize(u8("a\t\tb 'x\ty'\n"));
    // The run of two tabs becomes a single space, but the tab between the quotes stays.
    t.removeTabs('\'', 0, 0);
    EXPECT_EQ(text(t), "a b 'x\ty'\n");
    // The argument is the number of line feeds wanted at the end: one is there, so one is added.
    t.forceEol(2);
    EXPECT_EQ(text(t), "a b 'x\ty'\n\n");
    t.removeLineFeeds('\'', 0, 0);
    EXPECT_EQ(text(t), "a b 'x\ty'");

    KoString c;
    c.initialize(u8("select 1 -- note\nfrom /* x */t"));
    // The line feed ending a -- comment is kept, since it separates the lines. A block comment
    // vanishes without a space in its place.
    c.removeComments();
    EXPECT_EQ(text(c), "select 1 \nfrom t");
}
