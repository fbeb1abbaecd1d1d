// applyCodePage between UCS-2 (either byte order), UTF-8 and an 8-bit code
// page, in both directions, checked against ICU's own conversion of the same
// text: into the caller's buffer and into a new one, measured, from a start
// offset, with UCS-2 lengths in units; then cuts, refusals and the 01004.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/charconv.h"
#include "core/ramgbvar.h"
#include "odbc/convert/cpapply.h"
#include "odbc/convert/valtypes.h"
#include "odbc/diag/odbcstate.h"
#include "test_error_scope.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The page number given to applyCodePage for the 8-bit side. icuName gives the same page to ICU by
// name, so the two must be changed together.
const std::int64_t kWindows1252 = 2252;

// The byte order is part of the UTF-16 names because ICU then writes no byte order mark, which
// would not match the output under test. For the other encodings bigEndian has no effect.
const char* icuName(KoTextEncoding e, bool bigEndian)
{
    return e == KO_TEXT_UCS2 ? (bigEndian ? "UTF-16BE" : "UTF-16LE") : e == KO_TEXT_UTF8 ? "UTF-8" : "windows-1252";
}

// The UTF-8 text in the named encoding, by ICU.
Bytes encode(const std::string& utf8, const char* name)
{
    // Four bytes for each UTF-8 byte and 8 more are ample: an ASCII letter, the worst case here,
    // grows from 1 byte to 2.
    std::vector<char> out(utf8.size() * 4 + 8);
    UErrorCode err = U_ZERO_ERROR;
    // The source length is given, so zero characters inside the text are converted as well; the
    // case with trailing zeros below depends on it.
    const int32_t n = ucnv_convert(name, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                   static_cast<int32_t>(utf8.size()), &err);
    EXPECT_FALSE(U_FAILURE(err)) << name << " " << u_errorName(err);
    return Bytes(out.begin(), out.begin() + (n > 0 ? n : 0));
}

struct Pair {
    const char* name;
    KoTextEncoding application;
    bool applicationBigEndian;
    KoTextEncoding driver;
    bool driverBigEndian;
};

// Every pair is run in both directions, so its mirror image need not be listed: Utf8ToUcs2 on the
// way back also covers UCS-2 to UTF-8. Ten pairs make twenty cases.
const Pair kPairs[] = {
    {"Ucs2ToUcs2", KO_TEXT_UCS2, false, KO_TEXT_UCS2, false},
    {"Ucs2SwappedToUcs2", KO_TEXT_UCS2, true, KO_TEXT_UCS2, false},
    {"Utf8ToUtf8", KO_TEXT_UTF8, false, KO_TEXT_UTF8, false},
    {"AnsiToAnsi", KO_TEXT_ANSI, false, KO_TEXT_ANSI, false},
    {"AnsiToUcs2", KO_TEXT_ANSI, false, KO_TEXT_UCS2, false},
    {"AnsiToUcs2BigEndian", KO_TEXT_ANSI, false, KO_TEXT_UCS2, true},
    {"Utf8ToUcs2", KO_TEXT_UTF8, false, KO_TEXT_UCS2, false},
    {"Utf8ToUcs2BigEndian", KO_TEXT_UTF8, false, KO_TEXT_UCS2, true},
    {"Ucs2BigEndianToAnsi", KO_TEXT_UCS2, true, KO_TEXT_ANSI, false},
    {"AnsiToUtf8", KO_TEXT_ANSI, false, KO_TEXT_UTF8, false},
};

struct Case {
    Pair pair;
    int direction;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.pair.name) + (info.param.direction == KO_APPLY_TO_DRIVER ? "_ToDriver" : "_Back");
}

std::vector<Case> allCases()
{
    std::vector<Case> out;
    for (const Pair& p : kPairs) {
        out.push_back({p, KO_APPLY_TO_DRIVER});
        out.push_back({p, KO_APPLY_TO_APPLICATION});
    }
    return out;
}

// Turns a pair and a direction into the arguments of applyCodePage and the ICU names of source and
// target. The converter has to be initialized first, and a failure there ends the test before its
// body runs.
class ApplyCodePage : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_EQ(0, converter.initialize(31)); }
    // Describes the two sides alike for both directions; only the direction argument decides which
    // of them is the source.
    KoUnicodeInfo info() const
    {
        KoUnicodeInfo i;
        i.application = GetParam().pair.application;
        i.applicationBigEndian = GetParam().pair.applicationBigEndian;
        i.driver = GetParam().pair.driver;
        i.driverBigEndian = GetParam().pair.driverBigEndian;
        return i;
    }
    const char* fromName() const
    {
        const Pair& p = GetParam().pair;
        return GetParam().direction == KO_APPLY_TO_DRIVER ? icuName(p.application, p.applicationBigEndian)
                                                          : icuName(p.driver, p.driverBigEndian);
    }
    const char* toName() const
    {
        const Pair& p = GetParam().pair;
        return GetParam().direction == KO_APPLY_TO_DRIVER ? icuName(p.driver, p.driverBigEndian)
                                                          : icuName(p.application, p.applicationBigEndian);
    }
    // Tells whether the target has two-byte units, which sets the size of the terminator and the
    // divisor for lengths in units.
    bool toUcs2() const
    {
        const Pair& p = GetParam().pair;
        return (GetParam().direction == KO_APPLY_TO_DRIVER ? p.driver : p.application) == KO_TEXT_UCS2;
    }
    CharacterConverter converter;
};

// Letters every side can carry: accents and the euro sign of windows-1252.
const std::string kText = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac 12";

TEST_P(ApplyCodePage, AsIcuConvertsIt)
{
    ErrorListScope errors;
    // Source and expected result both come from ICU and the same UTF-8 text, so the function is
    // never checked against its own output.
    const Bytes source = encode(kText, fromName());
    const Bytes expected = encode(kText, toName());
    const std::uint64_t unit = toUcs2() ? 2 : 1;

    // The caller's buffer, guarded, with room for the terminator.
    std::vector<unsigned char> area(expected.size() + unit + 8, 0xEE);
    std::uint64_t length = 99;
    // The capacity is the text and one terminator, with nothing to spare. The returned length must
    // leave the terminator out, and the 8 bytes behind must keep their fill. One character type
    // among the two is enough for the call to be accepted.
    ASSERT_EQ(0, applyCodePage(&converter, kWindows1252, info(), GetParam().direction, KO_IT_CHAR, KO_IT_BINARY,
                               source.data(), static_cast<std::int64_t>(source.size()), 0, area.data(),
                               expected.size() + unit, &length, 0))
        << errors.lastText();
    ASSERT_EQ(expected.size(), length);
    EXPECT_EQ(expected, Bytes(area.begin(), area.begin() + static_cast<long>(length)));
    for (std::uint64_t i = 0; i < unit; ++i)
        EXPECT_EQ(0, area[expected.size() + i]) << "terminator";
    EXPECT_EQ(0xEE, area[expected.size() + unit]) << "beyond the capacity";

    // A new buffer, the source measured to its terminator, UCS-2 in units.
    Bytes terminated = source;
    // Two zero bytes form one UCS-2 terminator. For the 8-bit encodings the first already ends the
    // text and the second is never reached.
    terminated.push_back(0);
    terminated.push_back(0);
    unsigned char* made = nullptr;
    // This form takes the address of a pointer and no capacity. The length -3 asks for the source
    // to be measured, and the last argument 1 asks for the result in units.
    ASSERT_EQ(0, applyCodePage(&converter, kWindows1252, info(), GetParam().direction, KO_IT_BINARY, KO_IT_CHAR,
                               terminated.data(), -3, 0, &made, &length, 1))
        << errors.lastText();
    ASSERT_NE(nullptr, made);
    // The text has 16 characters, so a UCS-2 target gives 32 / 2 = 16, while UTF-8 gives its 20
    // bytes unchanged.
    EXPECT_EQ(expected.size() / unit, length);
    EXPECT_EQ(expected, Bytes(made, made + expected.size()));
    // The new buffer belongs to the caller and is released with ramFreeC.
    ramFreeC(made);

    // From a start offset: the first letter skipped.
    const Bytes rest = encode(kText.substr(1), toName());
    // The offset counts bytes of the source encoding: 2 for UCS-2 and 1 otherwise. The length
    // passed below stays that of the whole source.
    const std::uint64_t start = encode("h", fromName()).size();
    std::vector<unsigned char> tail(rest.size() + unit, 0xEE);
    ASSERT_EQ(0, applyCodePage(&converter, kWindows1252, info(), GetParam().direction, KO_IT_CHAR, KO_IT_CHAR,
                               source.data(), static_cast<std::int64_t>(source.size()), start, tail.data(),
                               tail.size(), &length, 0));
    EXPECT_EQ(rest, Bytes(tail.begin(), tail.begin() + static_cast<long>(length)));
    // The scope covers all three calls, so this also rules out a warning from the earlier ones.
    EXPECT_EQ(0u, errors.count()) << errors.lastText();
}

INSTANTIATE_TEST_SUITE_P(Pairs, ApplyCodePage, ::testing::ValuesIn(allCases()), caseName);

TEST(ApplyCodePageLimits, NoCharacterSideIsRestricted)
{
    CharacterConverter converter;
    ASSERT_EQ(0, converter.initialize(31));
    ErrorListScope errors;
    const unsigned char text[] = "abc";
    unsigned char out[16];
    // Starts away from 0, so the check below shows that a refusal resets the length.
    std::uint64_t length = 7;
    EXPECT_EQ(1, applyCodePage(&converter, kWindows1252, KoUnicodeInfo(), KO_APPLY_TO_DRIVER, KO_IT_BINARY,
                               KO_IT_INTEGER, text, 3, 0, out, sizeof out, &length, 0));
    EXPECT_EQ(0u, length);
    // A pointer that is not null before the call proves that the refusal itself clears it, so a
    // caller can't free or read a stale address.
    unsigned char* made = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(1, applyCodePage(&converter, kWindows1252, KoUnicodeInfo(), KO_APPLY_TO_DRIVER, KO_IT_DATE,
                               KO_IT_BINARY, text, 3, 0, &made, &length, 0));
    EXPECT_EQ(nullptr, made);
    // One 07006 from each of the two refused calls.
    ASSERT_EQ(2u, errors.count());
    for (KoSize i = 0; i < errors.count(); ++i)
        EXPECT_EQ(ODBC_07006, errors.list().getErrorAt(i)->getOdbcErrorNumber());
}

// A buffer too small keeps whole characters and warns with 01004; trailing
// zero characters of a copy are not counted.
TEST(ApplyCodePageLimits, CutsKeepWholeCharacters)
{
    CharacterConverter converter;
    ASSERT_EQ(0, converter.initialize(31));
    // The capacity has no room for a terminator in the cut cases: AnsiToUcs2 fills its 6 bytes
    // with three letters. With 4 bytes the euro sign, 3 bytes in UTF-8, would start at the third
    // and not fit, so only ab is kept. With 5 bytes of UCS-2 the odd byte stays unused.
    const struct {
        const char* name;
        KoTextEncoding from;
        KoTextEncoding to;
        std::string text;        // UTF-8
        std::uint64_t capacity;  // bytes
        std::string kept;        // UTF-8
        // Whether a warning is expected. Dropping trailing zeros shortens the length too but is no
        // cut.
        bool cut;
    } cases[] = {
        {"Utf8CopyInsideEuro", KO_TEXT_UTF8, KO_TEXT_UTF8, "ab\xe2\x82\xac", 4, "ab", true},
        {"Ucs2CopyOddCapacity", KO_TEXT_UCS2, KO_TEXT_UCS2, "abc", 5, "ab", true},
        {"Ucs2ToUtf8InsideEuro", KO_TEXT_UCS2, KO_TEXT_UTF8, "ab\xe2\x82\xac", 4, "ab", true},
        {"AnsiToUcs2", KO_TEXT_ANSI, KO_TEXT_UCS2, "abcd", 6, "abc", true},
        {"TrailingZerosOfACopy", KO_TEXT_ANSI, KO_TEXT_ANSI, std::string("ab\0\0", 4), 8, "ab", false},
    };
    for (const auto& c : cases) {
        // A new scope for each case, so the counts below belong to this conversion alone.
        ErrorListScope errors;
        KoUnicodeInfo info;
        info.application = c.from;
        info.driver = c.to;
        const Bytes source = encode(c.text, icuName(c.from, false));
        const Bytes kept = encode(c.kept, icuName(c.to, false));
        // Four fill bytes follow the capacity, and the first of them is checked after the call.
        std::vector<unsigned char> out(c.capacity + 4, 0xEE);
        std::uint64_t length = 0;
        ASSERT_EQ(0, applyCodePage(&converter, kWindows1252, info, KO_APPLY_TO_DRIVER, KO_IT_CHAR, KO_IT_CHAR,
                                   source.data(), static_cast<std::int64_t>(source.size()), 0, out.data(),
                                   c.capacity, &length, 0))
            << c.name;
        EXPECT_EQ(kept, Bytes(out.begin(), out.begin() + static_cast<long>(length))) << c.name;
        EXPECT_EQ(0xEE, out[c.capacity]) << c.name << ": written past the capacity";
        if (c.cut) {
            // Asserted before the entry is read, since the list would have no element 0 without a
            // warning.
            ASSERT_EQ(1u, errors.count()) << c.name;
            EXPECT_EQ(ODBC_01004, errors.list().getErrorAt(0)->getOdbcErrorNumber()) << c.name;
        } else {
            EXPECT_EQ(0u, errors.count()) << c.name << ": " << errors.lastText();
        }
    }
}

} // namespace
