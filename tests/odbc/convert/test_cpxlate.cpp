// Code-page transcoding: cuts at whole characters, terminators, full lengths,
// blanks, substitution and the whole-text conversions.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "conv_support.h"
#include "core/ramgbvar.h"
#include "odbc/convert/cpxlate.h"

namespace {

// Checks code-page transcoding by comparing convertData, convertToUTF16 and convertFromUTF16 with
// bytes worked out independently, mostly by ICU converters opened here. The matrix tests encode a
// text one character at a time into both pages, feed the joined source to convertData at a range
// of capacities, and rebuild the expected prefix from the per-character pieces. Later tables hold
// literal bytes for blank excess, malformed UTF-8 and ASCII runs. The whole-text tests receive
// buffers they must release with ramFreeC. Most tests make a fresh TestContext and collect posted
// messages in a DiagScope, which has to exist before the call it observes.
typedef std::vector<unsigned char> Bytes;

// Maps the numeric code pages used by the tables to ICU converter names. The UTF-16 names state
// their byte order, so ICU writes no byte order mark; one would otherwise be added to each
// separately encoded character.
const char* icuName(std::int64_t cp)
{
    switch (cp) {
    case 3: return "US-ASCII";
    case 106: return "UTF-8";
    case 1013: return "UTF-16BE";
    case 1014: return "UTF-16LE";
    case 4: return "ISO-8859-1";
    case 17: return "Shift_JIS";
    case 2252: return "windows-1252";
    // A page newly used with encodeEach needs a case above, because ucnv_open takes a null name as
    // a request for the default converter and would succeed with the wrong page.
    default: return nullptr;
    }
}

// Each character of the text encoded alone, with ICU opened by name here.
std::vector<Bytes> encodeEach(std::int64_t cp, const std::u32string& text)
{
    // One entry for each code point, in text order, so the matrix tests can tell where a whole
    // character ends in the target page.
    std::vector<Bytes> out;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(icuName(cp), &err);
    EXPECT_TRUE(U_SUCCESS(err)) << icuName(cp);
    for (char32_t c : text) {
        UChar units[2];
        int n = 0;
        // Code points above U+FFFF need a surrogate pair. For U+1F600 the offset is 0xF600: its
        // upper bits give 0xD800 + 0x3D = 0xD83D, its lower ten bits 0xDC00 + 0x200 = 0xDE00.
        if (c > 0xFFFF) {
            units[n++] = static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10));
            units[n++] = static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units[n++] = static_cast<UChar>(c);
        }
        char buf[16];
        // ICU functions return at once when handed a failed status, so an error on one character
        // must not carry over to the next.
        err = U_ZERO_ERROR;
        // ucnv_fromUChars resets the converter before it starts, so a piece does not depend on the
        // character before it.
        const int32_t len = ucnv_fromUChars(conv, buf, sizeof buf, units, n, &err);
        out.emplace_back(buf, buf + len);
    }
    ucnv_close(conv);
    return out;
}

// Joining separately encoded characters equals encoding the whole text only for pages without
// shift states, which holds for the pages in icuName. The stateful pages are therefore tested
// apart, at the end, against a whole-text ICU conversion.
Bytes join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One row of the matrix. The name becomes part of the test name, so it must be unique and made of
// letters, digits or underscores, as GoogleTest requires.
struct Pair {
    const char* name;
    std::int64_t from;
    std::int64_t to;
    // Must be non-empty and representable in both pages. Source and expected bytes both come from
    // it, and a character missing from either page would bring ICU's substitute into the
    // comparison.
    std::u32string text;
};

// The rows mix character widths so that many capacities fall inside a character. In utf16ToSjis
// the target pieces are 1, 2, 2, 2 and 1 bytes long, 8 in total, so without a terminator a
// capacity of 4 keeps only 3 bytes.
const Pair kPairs[] = {
    {"utf8Same", 106, 106, U"a\u00e9\u20ac\U0001F600b"},
    {"utf16Same", 1014, 1014, U"a\U0001F600\u00e9\U0001F601"},
    {"utf8ToUtf16", 106, 1014, U"ab\u00e9\u20ac\U0001F600c"},
    {"utf16ToUtf8", 1014, 106, U"x\u00e9\u20ac\U0001F600y"},
    {"leToBe", 1014, 1013, U"a\U0001F600\u00e9"},
    {"beToLe", 1013, 1014, U"\U0001F600ab"},
    {"latin1ToUtf16", 4, 1014, U"abc\u00e9\u00fc"},
    {"latin1ToUtf16Be", 4, 1013, U"ab\u00e9"},
    {"utf16ToSjis", 1014, 17, U"a\u3042\u3044\u6f22b"},
    {"sjisToUtf8", 17, 106, U"\u3042a\u6f22"},
    {"sjisSame", 17, 17, U"a\u3042\u3044b\u6f22"},
    {"utf8ToCp1252", 106, 2252, U"a\u20ac\u00e9"},
    {"utf8ToLatin1", 106, 4, U"ab\u00e9c"},
    // ASCII only: UTF-8 copied (or widened) without ICU, which must give the same.
    {"asciiUtf8ToUtf16", 106, 1014, U"plain 0123456789 ~\u007f\u0001"},
    {"asciiUtf8ToLatin1", 106, 4, U"plain text, 42 ~\u007f"},
    {"asciiUtf8ToCp1252", 106, 2252, U"order #17; id=9\u007f"},
    {"asciiUtf8ToAscii", 106, 3, U"SELECT 1\u0001"},
};

// Size in bytes of the zero terminator: one whole UTF-16 unit for either byte order, one byte for
// the other pages used here.
size_t terminatorOf(std::int64_t cp) { return cp == 1013 || cp == 1014 ? 2 : 1; }

class TranscodeMatrix : public ::testing::TestWithParam<Pair> {};

// Every capacity from 0 to past the full text: whole characters only, the
// terminator, nothing past the capacity, the flag and both lengths.
TEST_P(TranscodeMatrix, TerminatingFormKeepsWholeCharacters)
{
    const Pair& p = GetParam();
    const Bytes source = join(encodeEach(p.from, p.text));
    const std::vector<Bytes> chars = encodeEach(p.to, p.text);
    const Bytes full = join(chars);
    const size_t t = terminatorOf(p.to);
    TestContext ctx;
    // The text first fits at full.size() + t; the two larger capacities check that spare room
    // changes nothing. For utf8ToUtf16 the text takes 14 bytes and the terminator 2, so capacities
    // run from 0 to 18.
    for (size_t cap = 0; cap <= full.size() + t + 2; ++cap) {
        for (int fullLength = 0; fullLength <= 1; ++fullLength) {
            SCOPED_TRACE(std::string(p.name) + " capacity " + std::to_string(cap) + " full " +
                         std::to_string(fullLength));
            DiagScope diag;
            // Eight guard bytes follow the capacity given to convertData; a write past it shows as
            // a value other than 0xFF.
            Bytes buf(cap + 8, 0xFF);
            // Start values the conversion should not produce, so an output left unwritten fails
            // the checks below.
            std::uint64_t len = 99;
            int truncated = -1;
            // This overload, with the full-length flag ahead of the two output pointers,
            // terminates the text. The one with an int after them does not, so argument order
            // alone selects the behaviour.
            ASSERT_EQ(0, convertData(&ctx, p.from, source.data(), source.size(), p.to, buf.data(), cap, fullLength,
                                     &len, &truncated));
            // The prefix of whole characters that fits before the terminator.
            Bytes expect;
            size_t whole = 0;
            // The cap >= t test comes first because cap - t is unsigned and would wrap to a huge
            // value. For utf8ToUtf16 at capacity 13, 11 bytes are left for text: four characters
            // take 8, and the surrogate pair would need 12, so it is dropped whole.
            while (cap >= t && whole < chars.size() && expect.size() + chars[whole].size() <= cap - t) {
                expect.insert(expect.end(), chars[whole].begin(), chars[whole].end());
                ++whole;
            }
            // When the capacity is below the terminator size the loop does not run, so a non-empty
            // text counts as cut.
            const bool cut = whole < chars.size();
            EXPECT_EQ(cut ? 1 : 0, truncated);
            // With the flag set the length is that of the whole converted text, whatever was
            // stored. Without it, only the stored bytes count. The terminator is excluded in both
            // cases.
            EXPECT_EQ(fullLength ? full.size() : (cap < t ? 0 : expect.size()), len);
            if (cap >= t) {
                EXPECT_EQ(expect, Bytes(buf.begin(), buf.begin() + static_cast<long>(expect.size())));
                for (size_t i = 0; i < t; ++i)
                    EXPECT_EQ(0, buf[expect.size() + i]);
                // Bytes of a dropped partial character may stay within the capacity.
                for (size_t i = cap; i < buf.size(); ++i)
                    ASSERT_EQ(0xFF, buf[i]) << "byte " << i;
            } else {
                // Too small for a terminator: the bytes there are must be cleared. For UTF-16 this
                // covers capacity 1, where a single zero byte is expected.
                for (size_t i = 0; i < cap; ++i)
                    EXPECT_EQ(0, buf[i]);
                for (size_t i = cap; i < buf.size(); ++i)
                    ASSERT_EQ(0xFF, buf[i]);
            }
            // Cutting is reported through the truncated flag alone; no diagnostic is posted for it
            // at this level.
            EXPECT_TRUE(diag.states().empty());
        }
    }
}

// Same method as the terminating test, but the full capacity is open to text. For utf8ToUtf16,
// capacity 11 holds 8 bytes because the next character is a 4-byte pair, 12 holds that pair, and
// 14 holds everything with the flag at 0.
TEST_P(TranscodeMatrix, NonTerminatingFormKeepsWholeCharacters)
{
    const Pair& p = GetParam();
    const Bytes source = join(encodeEach(p.from, p.text));
    const std::vector<Bytes> chars = encodeEach(p.to, p.text);
    const Bytes full = join(chars);
    TestContext ctx;
    for (size_t cap = 0; cap <= full.size() + 2; ++cap) {
        SCOPED_TRACE(std::string(p.name) + " capacity " + std::to_string(cap));
        DiagScope diag;
        Bytes buf(cap + 8, 0xFF);
        std::uint64_t len = 99;
        int truncated = -1;
        ASSERT_EQ(0, convertData(&ctx, p.from, source.data(), source.size(), p.to, buf.data(), cap, &len, &truncated,
                                 0));
        Bytes expect;
        size_t whole = 0;
        while (whole < chars.size() && expect.size() + chars[whole].size() <= cap) {
            expect.insert(expect.end(), chars[whole].begin(), chars[whole].end());
            ++whole;
        }
        EXPECT_EQ(whole < chars.size() ? 1 : 0, truncated);
        // There is no full-length option in this form, so the length is that of the stored whole
        // characters even when the text was cut.
        EXPECT_EQ(expect.size(), len);
        EXPECT_EQ(expect, Bytes(buf.begin(), buf.begin() + static_cast<long>(len)));
        for (size_t i = cap; i < buf.size(); ++i)
            ASSERT_EQ(0xFF, buf[i]) << "byte " << i;
    }
}

// The suffix generator names each test after its row, so a failure report shows the pair rather
// than an index.
INSTANTIATE_TEST_SUITE_P(Pairs, TranscodeMatrix, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& i) { return std::string(i.param.name); });

// ---- blanks beyond the capacity ----

struct BlankCase {
    const char* name;
    std::int64_t from;
    std::int64_t to;
    // Raw bytes in the source page. They must convert to more than the capacity, because the
    // second conversion in the test expects a cut for every row.
    Bytes source;
    size_t capacity;
    // The flag expected when blanks may be dropped: 0 if the excess is nothing but blanks, 1 if
    // anything else is lost.
    int truncated;
};

class BlankExcess : public ::testing::TestWithParam<BlankCase> {};

// Converts each row twice into the same buffer, first with the last argument 1, which lets blank
// excess pass, then with 0. Only the length bound, the guard bytes and the flag are checked, not
// the stored text.
TEST_P(BlankExcess, DropsOnlyBlanks)
{
    const BlankCase& c = GetParam();
    TestContext ctx;
    DiagScope diag;
    Bytes buf(c.capacity + 4, 0xFF);
    std::uint64_t len = 0;
    int truncated = -1;
    ASSERT_EQ(0, convertData(&ctx, c.from, c.source.data(), c.source.size(), c.to, buf.data(), c.capacity, &len,
                             &truncated, 1));
    EXPECT_EQ(c.truncated, truncated);
    EXPECT_LE(len, c.capacity);
    for (size_t i = c.capacity; i < buf.size(); ++i)
        EXPECT_EQ(0xFF, buf[i]);
    // Without the flag every excess is a cut.
    ASSERT_EQ(0, convertData(&ctx, c.from, c.source.data(), c.source.size(), c.to, buf.data(), c.capacity, &len,
                             &truncated, 0));
    EXPECT_EQ(1, truncated);
}

// What counts as a blank depends on the page and its byte order. Page -500 takes 0x40 and not
// 0x20, and in UTF-16BE the bytes 0x20 0x00 are U+2000, not a space. In utf8ToUtf16NonBlank the
// 'a' fills both bytes; the space alone could go, but the 'x' after it makes the loss a cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlankExcess,
    ::testing::Values(BlankCase{"sameBlanks", 4, 4, {'a', 'b', ' ', ' '}, 2, 0},
                      BlankCase{"sameNonBlank", 4, 4, {'a', 'b', ' ', 'c'}, 2, 1},
                      BlankCase{"negativeBlank", -500, -500, {0xC1, 0x40, 0x40}, 1, 0},
                      BlankCase{"negativeAsciiBlankIsNot", -500, -500, {0xC1, 0x20}, 1, 1},
                      BlankCase{"utf16leBlanks", 1014, 1014, {'a', 0, ' ', 0, ' ', 0}, 2, 0},
                      BlankCase{"utf16beBlanks", 1013, 1013, {0, 'a', 0, ' '}, 2, 0},
                      BlankCase{"utf16beWrongOrder", 1013, 1013, {0, 'a', ' ', 0}, 2, 1},
                      BlankCase{"swapBlanks", 1014, 1013, {'a', 0, ' ', 0}, 2, 0},
                      BlankCase{"utf8ToUtf16Blanks", 106, 1014, {'a', ' ', ' ', ' '}, 2, 0},
                      BlankCase{"utf8ToUtf16NonBlank", 106, 1014, {'a', ' ', 'x'}, 2, 1},
                      BlankCase{"utf16ToLatin1Blanks", 1014, 4, {0xE9, 0, ' ', 0, ' ', 0}, 1, 0},
                      BlankCase{"utf16ToLatin1NonBlank", 1014, 4, {0xE9, 0, ' ', 0, 'z', 0}, 1, 1}),
    [](const ::testing::TestParamInfo<BlankCase>& i) { return std::string(i.param.name); });

// Neither the euro sign nor U+2603 exists in ISO-8859-1, so two characters are replaced in one
// call, yet a single warning is expected.
TEST(Transcode, SubstitutionWarnsOncePerConversion)
{
    TestContext ctx;
    ctx.cache.setSubstitutionMode(2);
    DiagScope diag;
    const Bytes source = join(encodeEach(106, U"a\u20ac\u2603b"));
    unsigned char buf[16];
    std::uint64_t len = 0;
    int truncated = 0;
    ASSERT_EQ(0, convertData(&ctx, 106, source.data(), source.size(), 4, buf, sizeof buf, 0, &len, &truncated));
    // Each substitute is one byte: 'a', two substitutes and 'b' make 4, from a source of 8 UTF-8
    // bytes.
    EXPECT_EQ(4u, len);
    EXPECT_EQ(std::vector<int>{-2}, diag.states());
    EXPECT_EQ(std::vector<unsigned short>{2736}, diag.messages());
    // Emptied so that the second conversion shows the warning is tied to the call that substituted
    // and does not linger in the context.
    diag.clear();
    const Bytes plain = join(encodeEach(106, U"abc"));
    ASSERT_EQ(0, convertData(&ctx, 106, plain.data(), plain.size(), 4, buf, sizeof buf, 0, &len, &truncated));
    EXPECT_TRUE(diag.states().empty());
}

// UTF-8 that stays UTF-8 is still read: bytes that form no character are
// refused or substituted as the substitution mode says, like those of any
// other page; well-formed text is copied as it is.
struct Utf8ReadCase {
    const char* name;
    Bytes source;
    // As the rows show, 0 substitutes silently, 1 refuses with rc 1 and message 6078, and 2
    // substitutes and posts 2736.
    int mode;
    int rc;
    Bytes expected;                       // when rc is 0
    std::vector<unsigned short> messages; // posted
};

class Utf8Read : public ::testing::TestWithParam<Utf8ReadCase> {};

// The return code and messages are compared for each row. The bytes and the flag are compared only
// on success, since a refused conversion promises no output here.
TEST_P(Utf8Read, AsTheModeSays)
{
    const Utf8ReadCase& c = GetParam();
    TestContext ctx;
    ctx.cache.setSubstitutionMode(c.mode);
    DiagScope diag;
    // Larger than the longest expected output, 20 bytes, so a result is not cut for lack of room
    // and truncated must be 0.
    unsigned char buf[32];
    std::uint64_t len = 0;
    int truncated = 0;
    ASSERT_EQ(c.rc, convertData(&ctx, 106, c.source.data(), c.source.size(), 106, buf, sizeof buf, &len, &truncated, 0));
    EXPECT_EQ(c.messages, diag.messages());
    if (c.rc == 0) {
        EXPECT_EQ(c.expected, Bytes(buf, buf + len));
        EXPECT_EQ(0, truncated);
    }
}

// U+FFFD, the Unicode replacement character, in UTF-8. A substituted byte therefore grows to
// three.
const Bytes kFffd = {0xEF, 0xBF, 0xBD};

// Like join, but takes a braced list, so the tables can splice kFffd between literal bytes.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// 0xFF and 0xFE can start no character, so each gets its own replacement: 1 + 3 + 3 + 1 = 8 bytes.
// The cut sequence 0xE6 0x97 is replaced once as a unit. The overlong rows spell '/' in two and
// three bytes, 0xED 0xA0 0x80 would be the surrogate U+D800, and the last two rows sit on either
// side of the limit U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Utf8Read,
    ::testing::Values(
        Utf8ReadCase{"validCopied", {'c', 'a', 'f', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, 1, 0,
                     {'c', 'a', 'f', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, {}},
        Utf8ReadCase{"longAsciiCopied", Bytes(20, 'a'), 1, 0, Bytes(20, 'a'), {}},
        Utf8ReadCase{"strayBytesSilent", {'a', 0xFF, 0xFE, 'c'}, 0, 0, cat({{'a'}, kFffd, kFffd, {'c'}}), {}},
        Utf8ReadCase{"strayBytesRefused", {'a', 0xFF, 0xFE, 'c'}, 1, 1, {}, {6078}},
        Utf8ReadCase{"strayBytesWarned", {'a', 0xFF, 0xFE, 'c'}, 2, 0, cat({{'a'}, kFffd, kFffd, {'c'}}), {2736}},
        Utf8ReadCase{"afterLongAsciiRefused", cat({Bytes(17, 'a'), {0x80}}), 1, 1, {}, {6078}},
        Utf8ReadCase{"cutAtTheEndRefused", {'a', 0xE6, 0x97}, 1, 1, {}, {6078}},
        Utf8ReadCase{"cutAtTheEndWarned", {'a', 0xE6, 0x97}, 2, 0, cat({{'a'}, kFffd}), {2736}},
        Utf8ReadCase{"cutInsideRefused", {0xE6, 'a'}, 1, 1, {}, {6078}},
        Utf8ReadCase{"overlongRefused", {0xC0, 0xAF}, 1, 1, {}, {6078}},
        Utf8ReadCase{"overlongThreeBytesRefused", {0xE0, 0x80, 0xAF}, 1, 1, {}, {6078}},
        Utf8ReadCase{"surrogateRefused", {0xED, 0xA0, 0x80}, 1, 1, {}, {6078}},
        Utf8ReadCase{"aboveUnicodeRefused", {0xF4, 0x90, 0x80, 0x80}, 1, 1, {}, {6078}},
        Utf8ReadCase{"lastCodePointCopied", {0xF4, 0x8F, 0xBF, 0xBF}, 1, 0, {0xF4, 0x8F, 0xBF, 0xBF}, {}}),
    [](const ::testing::TestParamInfo<Utf8ReadCase>& i) { return std::string(i.param.name); });

// ASCII text is read a word at a time, its last word overlapping the one
// before: one other character at every place of texts from one byte to past
// two words is still seen, whether it is a stray byte or a whole character.
struct OddByteCase {
    const char* name;
    Bytes odd;      // put into ASCII text at each place
    // Chooses the expectations: true means copied and also converted to UTF-16, false means
    // refused with message 6078.
    bool wellFormed;
};

class OddByteEverywhere : public ::testing::TestWithParam<OddByteCase> {};

// Slides the odd bytes through an ASCII text of each length. A one-byte case gives 1 + 2 + ... +
// 20 = 210 texts, the two-byte case 190.
TEST_P(OddByteEverywhere, EveryLengthAndPlace)
{
    const OddByteCase& c = GetParam();
    TestContext ctx;
    // Mode 1 turns a missed stray byte into a visible failure: the call would return 0 instead of
    // 1.
    ctx.cache.setSubstitutionMode(1);
    for (size_t n = c.odd.size(); n <= 20; ++n) {
        for (size_t at = 0; at + c.odd.size() <= n; ++at) {
            SCOPED_TRACE(std::string(c.name) + " length " + std::to_string(n) + " at " + std::to_string(at));
            Bytes source(n, 'a');
            std::copy(c.odd.begin(), c.odd.end(), source.begin() + static_cast<long>(at));
            unsigned char buf[64];
            std::uint64_t len = 0;
            int truncated = 0;
            {
                // Staying UTF-8: copied when well formed, else refused.
                DiagScope diag;
                const int rc = convertData(&ctx, 106, source.data(), source.size(), 106, buf, sizeof buf, &len,
                                           &truncated, 0);
                EXPECT_EQ(c.wellFormed ? 0 : 1, rc);
                if (c.wellFormed) {
                    EXPECT_EQ(source, Bytes(buf, buf + len));
                    EXPECT_TRUE(diag.messages().empty());
                } else {
                    EXPECT_EQ(std::vector<unsigned short>({6078}), diag.messages());
                }
            }
            // The UTF-16 half compares converted text, which a refused source does not have.
            if (!c.wellFormed)
                continue;
            // Into UTF-16: the character is converted, not copied byte by byte.
            DiagScope diag;
            ASSERT_EQ(0, convertData(&ctx, 106, source.data(), source.size(), 1014, buf, sizeof buf, 0, &len,
                                     &truncated));
            // Builds the expected UTF-16LE text. The pair 0xE9 0x00 is fixed, so it suits U+00E9
            // only; another well-formed row would need its own units here.
            Bytes expected;
            for (size_t i = 0; i < n; ++i) {
                if (i == at) {
                    expected.insert(expected.end(), {0xE9, 0x00});
                    // Steps over the remaining source bytes of the character; the loop's own
                    // increment covers the first. With length 3 and place 1 the source 'a' 0xC3
                    // 0xA9 gives 61 00 E9 00.
                    i += c.odd.size() - 1;
                } else {
                    expected.insert(expected.end(), {'a', 0x00});
                }
            }
            EXPECT_EQ(expected, Bytes(buf, buf + len));
            EXPECT_EQ(0, truncated);
            EXPECT_TRUE(diag.messages().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, OddByteEverywhere,
                         ::testing::Values(OddByteCase{"stray", {0xFF}, false},
                                           OddByteCase{"continuationAlone", {0x80}, false},
                                           OddByteCase{"eAcute", {0xC3, 0xA9}, true}),
                         [](const ::testing::TestParamInfo<OddByteCase>& i) { return std::string(i.param.name); });

// Counterpart of the odd-byte test: pure ASCII of each length from 0 to 20 must pass unchanged,
// including the lengths just below, at and above a word boundary.
TEST(Utf8Ascii, EveryLengthIsCopied)
{
    TestContext ctx;
    ctx.cache.setSubstitutionMode(1);
    for (size_t n = 0; n <= 20; ++n) {
        SCOPED_TRACE("length " + std::to_string(n));
        Bytes source(n, 'z');
        source.insert(source.end(), {0xC3, 0xA9});  // beyond the length given: never read
        DiagScope diag;
        unsigned char buf[64];
        // Starts at 99 so that length 0 proves the conversion wrote a zero.
        std::uint64_t len = 99;
        int truncated = 0;
        ASSERT_EQ(0, convertData(&ctx, 106, source.data(), n, 106, buf, sizeof buf, &len, &truncated, 0));
        EXPECT_EQ(Bytes(n, 'z'), Bytes(buf, buf + len));
        ASSERT_EQ(0, convertData(&ctx, 106, source.data(), n, 1014, buf, sizeof buf, 0, &len, &truncated));
        // Two bytes for each ASCII character; the UTF-16 terminator is written but not counted.
        EXPECT_EQ(2 * n, len);
        EXPECT_TRUE(diag.messages().empty());
    }
}

// The full length has to be right even when no text can be stored, so that a caller can learn the
// size it needs.
TEST(Transcode, FullLengthWithoutRoom)
{
    TestContext ctx;
    DiagScope diag;
    const Bytes source = join(encodeEach(4, U"ab\u00e9"));
    // Only the first byte is offered as capacity; the second serves as a guard.
    unsigned char buf[2] = {0xFF, 0xFF};
    std::uint64_t len = 0;
    int truncated = 0;
    // One byte cannot hold a UTF-16 terminator: cleared, flagged, full length given.
    ASSERT_EQ(0, convertData(&ctx, 4, source.data(), source.size(), 1014, buf, 1, 1, &len, &truncated));
    EXPECT_EQ(1, truncated);
    // Three Latin-1 characters need 6 bytes in UTF-16, terminator not counted.
    EXPECT_EQ(6u, len);
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(0xFF, buf[1]);
    // With capacity 0 nothing may be written, yet the length is still measured: 'a' and 'b' take
    // one byte each in UTF-8 and U+00E9 takes two, 4 in all.
    ASSERT_EQ(0, convertData(&ctx, 4, source.data(), source.size(), 106, buf, 0, 1, &len, &truncated));
    EXPECT_EQ(4u, len);
}

// ---- whole texts ----

TEST(WholeText, ToUtf16MeasuresAndRefusesNegativeLengths)
{
    TestContext ctx;
    DiagScope diag;
    KoWChar* out = nullptr;
    std::uint64_t units = 0;
    const unsigned char latin[] = {'a', 0xE9, 'b', 0};
    // -3 is ODBC's SQL_NTS, so the length is found from the zero at the end of the text. On
    // success the caller owns the buffer and frees it with ramFreeC.
    ASSERT_EQ(0, convertToUTF16(&ctx, 4, latin, -3, &out, &units));
    ASSERT_EQ(3u, units);
    EXPECT_EQ(0xE9, out[1]);
    // The result carries a terminator that the unit count leaves out.
    EXPECT_EQ(0, out[3]);
    ramFreeC(out);
    ASSERT_EQ(0, convertToUTF16(&ctx, latin, 2, &out, &units));  // application code page 4
    EXPECT_EQ(2u, units);
    // The source has 'b' at this place, so a zero here shows that the explicit length 2 was
    // respected.
    EXPECT_EQ(0, out[2]);
    ramFreeC(out);
    // Negative lengths other than the special one are refused. Read as unsigned 64-bit, -1 is
    // 18446744073709551615, the number expected in the message below.
    EXPECT_EQ(1, convertToUTF16(&ctx, 4, latin, -1, &out, &units));
    // The pointer still held the buffer freed above; a failed call must reset it, or a caller that
    // frees on exit would free it twice.
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(std::vector<int>{34}, diag.states());
    const KoWChar* text = diag.list.getErrorAt(0)->getErrorTextW();
    std::string narrow;
    // Narrowing unit by unit is enough because the part searched for is plain ASCII.
    for (; *text; ++text)
        narrow.push_back(static_cast<char>(*text));
    EXPECT_NE(std::string::npos, narrow.find(" String length ( 18446744073709551615 ) is too large to convert to UTF16."))
        << narrow;
}

// Without an explicit page the target follows the context's kind: 2 gives UTF-16LE, 3 gives UTF-8,
// and 1 gives the application code page, here 2252, where the euro sign is the single byte 0x80.
TEST(WholeText, FromUtf16ByConnectionKind)
{
    const KoWChar text[] = {'a', 0xE9, 0x20AC, 0};
    struct {
        int kind;
        Bytes expect;
        size_t term;
    } cases[] = {
        {2, {'a', 0, 0xE9, 0, 0xAC, 0x20}, 2},
        {3, {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 1},
        {1, {'a', 0xE9, 0x80}, 1},  // windows-1252
    };
    for (const auto& c : cases) {
        // A new context for each row, so no setting from the previous kind carries over.
        TestContext ctx;
        ctx.kind = c.kind;
        ctx.appCodePage = 2252;
        DiagScope diag;
        unsigned char* out = nullptr;
        std::uint64_t len = 0;
        ASSERT_EQ(0, convertFromUTF16(&ctx, text, -3, &out, &len));
        EXPECT_EQ(c.expect, Bytes(out, out + len)) << c.kind;
        // The terminator lies just past the reported length and is as wide as one unit of the
        // target.
        for (size_t i = 0; i < c.term; ++i)
            EXPECT_EQ(0, out[len + i]);
        ramFreeC(out);
    }
}

// Converts to Shift_JIS and back through the overloads that take no page, so both directions must
// pick up the context's application code page.
TEST(WholeText, RoundTripThroughTheApplicationCodePage)
{
    TestContext ctx;
    ctx.appCodePage = 17;
    ctx.appMax = 2;
    DiagScope diag;
    const std::u16string text = u"a\u3042\u6f22z";
    unsigned char* bytes = nullptr;
    std::uint64_t len = 0;
    ASSERT_EQ(0, convertFromUTF16(&ctx, reinterpret_cast<const KoWChar*>(text.data()),
                                  static_cast<std::int64_t>(text.size()), &bytes, &len));
    // 'a' and 'z' take one byte each and the two Japanese characters two each: 1 + 2 + 2 + 1 = 6.
    EXPECT_EQ(6u, len);
    KoWChar* back = nullptr;
    std::uint64_t units = 0;
    ASSERT_EQ(0, convertToUTF16(&ctx, bytes, static_cast<std::int64_t>(len), &back, &units));
    EXPECT_EQ(text, std::u16string(reinterpret_cast<char16_t*>(back), units));
    ramFreeC(bytes);
    ramFreeC(back);
    EXPECT_TRUE(diag.states().empty());
}

} // namespace

namespace {

// A null source is valid when its length is 0. The terminating form must still write its zero and
// report length 0 without a cut; for the non-terminating form only the length is checked.
TEST(Transcode, EmptySourceGivesAnEmptyTerminatedText)
{
    TestContext ctx;
    DiagScope diag;
    for (std::int64_t to : {std::int64_t{106}, std::int64_t{1014}, std::int64_t{4}}) {
        unsigned char buf[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        std::uint64_t len = 9;
        int truncated = -1;
        ASSERT_EQ(0, convertData(&ctx, 4, nullptr, 0, to, buf, sizeof buf, 1, &len, &truncated));
        EXPECT_EQ(0u, len);
        EXPECT_EQ(0, truncated);
        EXPECT_EQ(0, buf[0]);
        ASSERT_EQ(0, convertData(&ctx, 1014, nullptr, 0, to, buf, sizeof buf, &len, &truncated, 0));
        EXPECT_EQ(0u, len);
    }
    EXPECT_TRUE(diag.states().empty());
}

} // namespace

namespace {

TEST(WholeText, AllocationFailureGivesNull)
{
    TestContext ctx;
    const unsigned char latin[] = "abc";
    const KoWChar wide[] = {'a', 0};
    // A non-null start value, not to be dereferenced, so the null check below proves that the
    // failing call cleared the pointer.
    KoWChar* out = reinterpret_cast<KoWChar*>(1);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
    std::uint64_t n = 7;
    {
        DiagScope diag;
        ramFailAllocationAfter(1);
        EXPECT_EQ(1, convertToUTF16(&ctx, 4, latin, 3, &out, &n));
        // Set back to 0 straight after the call, so the forced failure stays confined to the
        // conversion under test.
        ramFailAllocationAfter(0);
        EXPECT_EQ(nullptr, out);
        EXPECT_TRUE(diag.list.isOutOfMemory());
    }
    {
        DiagScope diag;
        ramFailAllocationAfter(1);
        EXPECT_EQ(1, convertFromUTF16(&ctx, wide, 1, &bytes, &n));
        ramFailAllocationAfter(0);
        EXPECT_EQ(nullptr, bytes);
        EXPECT_TRUE(diag.list.isOutOfMemory());
    }
}

// The shift sequences of stateful code pages take more room than their
// largest character: the whole text comes back, as ICU converts it.
TEST(WholeText, StatefulCodePagesComeBackWhole)
{
    // Switching character sets at every unit is the costliest pattern for ISO-2022-JP. Each pair
    // takes a 3-byte escape, 2 bytes, another 3-byte escape and 1 byte, 9 in all, so ten pairs
    // need 90 bytes while 4 bytes for each of the 20 units allow only 80.
    std::u16string alternating;
    for (int i = 0; i < 10; ++i)
        alternating += u"\u3042a";
    const struct {
        std::int64_t page;
        // Holds the ICU name itself, as the icuName function has no entry for these pages.
        const char* icuName;
        std::u16string text;
        std::uint64_t maxBytes;
    } cases[] = {
        {39, "ISO-2022-JP", alternating, 4},
        {39, "ISO-2022-JP", u"\u3042", 2},
        {2085, "HZ-GB-2312", u"\u4e2da\u6587b\u4e2d", 2},
        {1012, "UTF-7", u"\u00e9a\u00e8b\u00e0c", 1},
        {37, "ISO-2022-KR", u"\uac00a\ub098b\uac00", 2},
    };
    for (const auto& c : cases) {
        TestContext ctx;
        DiagScope diag;
        unsigned char* out = nullptr;
        std::uint64_t len = 0;
        // This overload takes the page and its largest character size explicitly instead of
        // reading them from the context.
        ASSERT_EQ(0, convertFromUTF16(&ctx, reinterpret_cast<const KoWChar*>(c.text.data()),
                                      static_cast<std::int64_t>(c.text.size()), c.page, &out, &len, c.maxBytes, 1))
            << c.icuName;
        UErrorCode st = U_ZERO_ERROR;
        UConverter* conv = ucnv_open(c.icuName, &st);
        ASSERT_TRUE(U_SUCCESS(st));
        // Sixteen bytes a unit plus sixteen spare is far above what shift sequences add, so the
        // reference conversion is not cut.
        std::string expected(c.text.size() * 16 + 16, '\0');
        st = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(conv, &expected[0], static_cast<int32_t>(expected.size()),
                                          reinterpret_cast<const UChar*>(c.text.data()),
                                          static_cast<int32_t>(c.text.size()), &st);
        ucnv_close(conv);
        expected.resize(static_cast<size_t>(n));
        // Guards the table itself: a row whose output fits in maxBytes for each unit would not
        // exercise the extra room that shift sequences take.
        EXPECT_GT(expected.size(), c.maxBytes * c.text.size()) << c.icuName;
        EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(out), len)) << c.icuName;
        EXPECT_EQ(0, out[len]);
        ramFreeC(out);
        EXPECT_TRUE(diag.states().empty()) << c.icuName;
    }
}

} // namespace
