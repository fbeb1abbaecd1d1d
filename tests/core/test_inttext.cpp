// Integer parsing and formatting for every text kind, and the errors posted.
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/convbin.h"
#include "core/koerror.h"
#include "core/kowhole.h"
#include "test_str_util.h"
#include "test_error_scope.h"

namespace {

// Catalogue stand-in: the number errors show their argument in brackets.
int bracketLookup(unsigned short id, char* buf, unsigned long size)
{
    // Returning 0 reports the number as not found, so only the two parse errors get a text from
    // here.
    if (id != 2701 && id != 2702)
        return 0;
    // The doubled percent sign leaves a literal "%s1" in the buffer, the place where the error's
    // first argument is put in. An error about "7x" therefore reads "[7x]", and the brackets make
    // stray blanks in the argument visible.
    std::snprintf(buf, size, "[%%s1]");
    return 1;
}

// A private error list per test; lastError() gives "number:argument" or "".
class IntText : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lookup is set through a free function and not on the test's own error list, so
        // TearDown has to reset it or it would outlast the test.
        koSetCatalogueLookup(bracketLookup);
    }
    void TearDown() override
    {
        koSetCatalogueLookup(nullptr);
    }
    // Reads the newest error as "number:text", then removes and deletes it. Call it after each
    // conversion that may fail: an error left behind would break the check for exactly one error
    // at the next call, or be taken for the result of a later conversion.
    std::string takeError()
    {
        KoError* e = KoErrorKeeper::getLastError();
        if (e == nullptr || list->getErrorCount() == 0)
            return "";
        std::string s = std::to_string(e->getMessageNumber()) + ":";
        // Narrowing each unit to char loses nothing here, because the texts under test are plain
        // ASCII.
        for (const KoWChar* p = e->getErrorTextW(); p != nullptr && *p != 0; ++p)
            s += (char)*p;
        EXPECT_EQ(1u, list->getErrorCount()) << "one error per call";
        delete list->removeLastError();
        return s;
    }
    ErrorListScope errors;
    // Must stay declared after errors: members are initialised in declaration order, and this
    // pointer is taken from that object.
    KoErrorList* const list = &errors.list();
};

// ---- UTF-16 parsing: one table per target; error is "" or "2701"/"2702" ----
struct ParseCase {
    // One text with its outcome; value counts only when error is empty.
    const char* text;
    const char* error; // "" = success
    long long value;
};

// Blanks may stand before the digits, after them and between sign and digits, but not before the
// sign: "+ 12 " is read and " +12" is refused. A text without digits is an error. The largest
// value does not fit the long long column, so its row holds 0 and the test compares it with the
// type's maximum instead.
const ParseCase kU64W[] = {
    {"18446744073709551615", "", 0},    {"18446744073709551616", "2701", 0}, {"99999999999999999999", "2701", 0},
    {"0", "", 0},                       {"", "2702", 0},                     {"+", "2702", 0},
    {"1 2", "2702", 0},                 {"+ 12 ", "", 12},                   {"12 ", "", 12},
    {" +12", "2702", 0},                {"-1", "2702", 0},                   {"12a", "2702", 0},
    {"007", "", 7},                     {"\t5\n", "", 5},
};

TEST_F(IntText, Utf16Unsigned64)
{
    for (const ParseCase& c : kU64W) {
        const U16 w = widen(c.text);
        // The start value 4242 appears in no row, so finding it again after a failure shows that
        // the output was not written.
        std::uint64_t v = 4242;
        const int r = convert(w.data(), &v);
        const std::string err = takeError();
        if (*c.error == 0) {
            EXPECT_EQ(0, r) << c.text;
            if (std::strcmp(c.text, "18446744073709551615") == 0) {
                EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), v);
            } else {
                EXPECT_EQ((std::uint64_t)c.value, v) << c.text;
            }
            EXPECT_EQ("", err);
        } else {
            EXPECT_EQ(1, r) << c.text;
            EXPECT_EQ(4242u, v) << "output untouched: " << c.text;
            EXPECT_EQ(std::string(c.error) + ":[" + c.text + "]", err); // the whole text is appended
        }
        // The counted form reads only its count.
        const U16 longer = widen(std::string(c.text) + "9x");
        std::uint64_t v2 = 4242;
        // The text now ends in "9x", so reading one unit too many would change the outcome: "0"
        // would go on as "09x" and fail. Result and error must both equal those of the terminated
        // form.
        EXPECT_EQ(r, convert(longer.data(), std::strlen(c.text), &v2)) << c.text;
        EXPECT_EQ(err, takeError());
    }
}

// Signed and narrower UTF-16 targets: text, expected error per target, value.
struct WideCase {
    // Each e column holds the error number expected from one target type, or "" for success, so
    // one text shows where the targets part ways.
    const char* text;
    const char* e64;   // signed 64
    const char* e32;   // signed 32
    const char* eU32;  // unsigned 32
    const char* eU16;  // unsigned 16
    const char* e16;   // signed 16
    long long value;
};

// 2701 means a number out of range, 2702 a text that is no number. The signed targets take a minus
// followed by a plus or a blank, so "-+5" and "- 5" give -5, and they also allow a blank before
// the sign. The unsigned ones refuse a minus before looking at the size, which is why "-32769" is
// 2702 for them but 2701 for signed 16. A row that fails for each target has 0 as a filler value.
const WideCase kWide[] = {
    {"-9223372036854775808", "", "2701", "2702", "2702", "2701", INT64_MIN},
    {"9223372036854775807", "", "2701", "2701", "2701", "2701", INT64_MAX},
    {"9223372036854775808", "2701", "2701", "2701", "2701", "2701", 0},
    {"-+5", "", "", "2702", "2702", "", -5},
    {"- 5", "", "", "2702", "2702", "", -5},
    {" +5", "", "", "2702", "2702", "", 5},
    {"-2147483648", "", "", "2702", "2702", "2701", -2147483648LL},
    {"2147483648", "", "2701", "", "2701", "2701", 2147483648LL},
    {"4294967295", "", "2701", "", "2701", "2701", 4294967295LL},
    {"4294967296", "", "2701", "2701", "2701", "2701", 4294967296LL},
    {"65535", "", "", "", "", "2701", 65535},
    {"65536", "", "", "", "2701", "2701", 65536},
    {"-32768", "", "", "2702", "2702", "", -32768},
    {"-32769", "", "", "2702", "2702", "2701", -32769},
    {"32767", "", "", "", "", "", 32767},
    {"-", "2702", "2702", "2702", "2702", "2702", 0},
    {"", "2702", "2702", "2702", "2702", "2702", 0},
};

// Checks one conversion against its table cell. The value is compared only on success, so the cast
// to T is applied only to numbers that fit it; on failure the error must quote the whole text,
// blanks and sign included.
template <class T>
void expectParse(IntText* t, const char* text, const char* expected, long long value, T* out, int r,
                 const std::string& err)
{
    if (*expected == 0) {
        EXPECT_EQ(0, r) << text;
        EXPECT_EQ((T)value, *out) << text;
        EXPECT_EQ("", err) << text;
    } else {
        EXPECT_EQ(1, r) << text;
        EXPECT_EQ(std::string(expected) + ":[" + text + "]", err);
    }
}

TEST_F(IntText, Utf16SignedAndNarrow)
{
    for (const WideCase& c : kWide) {
        const U16 w = widen(c.text);
        std::int64_t s64 = 0;
        std::int32_t s32 = 0;
        std::uint32_t u32 = 0;
        std::uint16_t u16 = 0;
        std::int16_t s16 = 0;
        // The result is stored in a statement of its own, so the conversion has finished before
        // takeError() reads and empties the list. With both calls in one argument list their order
        // would be left open.
        int r = convert(w.data(), &s64);
        expectParse(this, c.text, c.e64, c.value, &s64, r, takeError());
        r = convert(w.data(), &s32);
        expectParse(this, c.text, c.e32, c.value, &s32, r, takeError());
        r = convert(w.data(), &u32);
        expectParse(this, c.text, c.eU32, c.value, &u32, r, takeError());
        r = convert(w.data(), &u16);
        expectParse(this, c.text, c.eU16, c.value, &u16, r, takeError());
        r = convert(w.data(), &s16);
        expectParse(this, c.text, c.e16, c.value, &s16, r, takeError());
        // widen() ends its result with a zero unit, which the count has to leave out. The counted
        // form must then agree with the terminated one.
        r = convert(w.data(), w.size() - 1, &s16);
        expectParse(this, c.text, c.e16, c.value, &s16, r, takeError());
    }
}

// ---- 8-bit terminated parsing: text, expected "error:argument" or value ----
struct Parse8Case {
    const char* text;
    const char* error; // "" = success; otherwise "number:argument"
    long long value;
};

// The 8-bit form is laxer than the UTF-16 one: an empty text or a lone sign reads as 0, and plus
// signs and blanks may be mixed in front. What was skipped in front is missing from the error, so
// "  7 x" is reported as "7 x". The value -1 stands for the largest number, since the cast to
// unsigned 64 turns it into 18446744073709551615.
const Parse8Case kU64[] = {
    {"", "", 0},
    {" + ", "", 0},
    {"++ 7", "", 7},
    {" +\t+7 ", "", 7},
    {"7x", "2702:[7x]", 0},
    {"  7 x", "2702:[7 x]", 0},
    {"18446744073709551615", "", -1},
    {"18446744073709551616", "2701:[18446744073709551616]", 0},
    {" +18446744073709551616", "2701:[18446744073709551616]", 0},
    {"-1", "2702:[-1]", 0},
};

TEST_F(IntText, EightBitUnsigned64)
{
    for (const Parse8Case& c : kU64) {
        std::uint64_t v = 99;
        const int r = convert(uc(c.text), &v);
        EXPECT_EQ(c.error, takeError()) << c.text;
        EXPECT_EQ(*c.error == 0 ? 0 : 1, r) << c.text;
        // On failure the start value 99 must still be there.
        EXPECT_EQ(*c.error == 0 ? (std::uint64_t)c.value : 99u, v) << c.text;
    }
}

// A minus is refused here too, but it is skipped before the argument is taken: "-1" is reported as
// "1", while the unsigned 64 form reports "-1".
const Parse8Case kU32[] = {
    {"-1", "2702:[1]", 0},
    {" -12", "2702:[12]", 0},
    {"4294967295", "", 4294967295LL},
    {"4294967296", "2701:[4294967296]", 0},
    {"+ 42", "", 42},
    {"", "", 0},
};

TEST_F(IntText, EightBitUnsigned32)
{
    for (const Parse8Case& c : kU32) {
        std::uint32_t v = 99;
        const int r = convert(uc(c.text), &v);
        EXPECT_EQ(c.error, takeError()) << c.text;
        EXPECT_EQ(*c.error == 0 ? 0 : 1, r) << c.text;
        EXPECT_EQ(*c.error == 0 ? (std::uint32_t)c.value : 99u, v) << c.text;
        // A null output only validates.
        EXPECT_EQ(r, convert(uc(c.text), static_cast<std::uint32_t*>(nullptr)));
        EXPECT_EQ(c.error, takeError());
    }
}

// Each e column holds the whole "number:argument" text for one width, or "" for success.
struct Signed8Case {
    const char* text;
    const char* e64;
    const char* e32;
    const char* e16;
    const char* e8;
    long long value;
};

// The minus survives in a range error, as in "[-2147483648]", but not when a bad character follows
// it: "-x" is reported as "x". A lone "-" reads as 0, and a sign after the digits is an error.
// Each width accepts its lowest value, whose magnitude is one more than that of its highest: -128
// passes for 8 bits while 128 does not.
const Signed8Case kSigned8[] = {
    {"-2147483648", "", "", "2701:[-2147483648]", "2701:[-2147483648]", -2147483648LL},
    {"2147483648", "", "2701:[2147483648]", "2701:[2147483648]", "2701:[2147483648]", 2147483648LL},
    {"-9223372036854775808", "", "2701:[-9223372036854775808]", "2701:[-9223372036854775808]",
     "2701:[-9223372036854775808]", INT64_MIN},
    {" 9223372036854775808", "2701:[9223372036854775808]", "2701:[9223372036854775808]",
     "2701:[9223372036854775808]", "2701:[9223372036854775808]", 0},
    {"-128", "", "", "", "", -128},
    {"128", "", "", "", "2701:[128]", 128},
    {"-32768", "", "", "", "2701:[-32768]", -32768},
    {"32768", "", "", "2701:[32768]", "2701:[32768]", 32768},
    {" - 5 ", "", "", "", "", -5},
    {"-", "", "", "", "", 0},
    {"5-", "2702:[5-]", "2702:[5-]", "2702:[5-]", "2702:[5-]", 0},
    {"-x", "2702:[x]", "2702:[x]", "2702:[x]", "2702:[x]", 0},
};

TEST_F(IntText, EightBitSigned)
{
    for (const Signed8Case& c : kSigned8) {
        std::int64_t s64 = 0;
        std::int32_t s32 = 0;
        std::int16_t s16 = 0;
        std::int8_t s8 = 0;
        // An expected error that is not empty means the call must return 1. Each conversion is
        // followed at once by takeError(), so that no error is carried over to the next width.
        EXPECT_EQ(*c.e64 ? 1 : 0, convert(uc(c.text), &s64));
        EXPECT_EQ(c.e64, takeError()) << c.text;
        EXPECT_EQ(*c.e32 ? 1 : 0, convert(uc(c.text), &s32));
        EXPECT_EQ(c.e32, takeError()) << c.text;
        EXPECT_EQ(*c.e16 ? 1 : 0, convert(uc(c.text), &s16));
        EXPECT_EQ(c.e16, takeError()) << c.text;
        EXPECT_EQ(*c.e8 ? 1 : 0, convert(uc(c.text), &s8));
        EXPECT_EQ(c.e8, takeError()) << c.text;
        // The value columns hold the full number, so a comparison makes sense only for a width
        // that accepted the text.
        if (*c.e64 == 0) {
            EXPECT_EQ(c.value, s64) << c.text;
        }
        if (*c.e8 == 0) {
            EXPECT_EQ(c.value, s8) << c.text;
        }
    }
}

TEST_F(IntText, EightBitNarrowUnsigned)
{
    std::uint16_t u16 = 0;
    std::uint8_t u8 = 0;
    EXPECT_EQ(0, convert(uc("65535"), &u16));
    EXPECT_EQ(65535, u16);
    EXPECT_EQ(1, convert(uc("65536"), &u16));
    EXPECT_EQ("2701:[65536]", takeError());
    EXPECT_EQ(0, convert(uc("255"), &u8));
    EXPECT_EQ(255, u8);
    EXPECT_EQ(1, convert(uc("256"), &u8));
    EXPECT_EQ("2701:[256]", takeError());
    // The minus alone is the error, even before a zero that would fit.
    EXPECT_EQ(1, convert(uc("-0"), &u8));
    EXPECT_EQ("2702:[0]", takeError());
}

// ---- 8-bit counted parsing ----
TEST_F(IntText, EightBitCounted)
{
    // The counted forms quote differently from the terminated ones. The unsigned targets keep the
    // minus in the argument, so "-7" is reported as "-7", while signed 32 and 16 drop it from a
    // range error: "-2147483649" is reported as "2147483649". An empty text and one of blanks and
    // plus signs still read as 0.
    struct {
        const char* text;
        unsigned short len;
        const char* eU64;
        const char* eS64;
        const char* eU32;
        const char* eS32;
        const char* eU16;
        const char* eS16;
        long long value;
    } cases[] = {
        {"123", 3, "", "", "", "", "", "", 123},
        {"1239", 3, "", "", "", "", "", "", 123},  // the count cuts the text
        {"", 0, "", "", "", "", "", "", 0},
        {" ++ ", 4, "", "", "", "", "", "", 0},
        {"12 x", 4, "2702:[12 x]", "2702:[12 x]", "2702:[12 x]", "2702:[12 x]", "2702:[12 x]", "2702:[12 x]", 0},
        {"x1", 2, "2702:[x1]", "2702:[x1]", "2702:[x1]", "2702:[x1]", "2702:[x1]", "2702:[x1]", 0},
        {"-7", 2, "2702:[-7]", "", "2702:[-7]", "", "2702:[-7]", "", -7},
        {"4294967296", 10, "", "", "2701:[4294967296]", "2701:[4294967296]", "2701:[4294967296]",
         "2701:[4294967296]", 4294967296LL},
        {"-2147483649", 11, "2702:[-2147483649]", "", "2702:[-2147483649]", "2701:[2147483649]",
         "2702:[-2147483649]", "2701:[2147483649]", -2147483649LL},
        {"-9223372036854775808", 20, "2702:[-9223372036854775808]", "", "2702:[-9223372036854775808]",
         "2701:[9223372036854775808]", "2702:[-9223372036854775808]", "2701:[9223372036854775808]", INT64_MIN},
        {"70000", 5, "", "", "", "", "2701:[70000]", "2701:[70000]", 70000},
    };
    for (const auto& c : cases) {
        std::uint64_t u64 = 0;
        std::int64_t s64 = 0;
        std::uint32_t u32 = 0;
        std::int32_t s32 = 0;
        std::uint16_t u16 = 0;
        std::int16_t s16 = 0;
        // Built from the count, so a failure message shows just the part the parser was given:
        // "123" for the row "1239".
        const std::string ctx = std::string(c.text, c.len);
        EXPECT_EQ(*c.eU64 ? 1 : 0, convert(uc(c.text), c.len, &u64)) << ctx;
        EXPECT_EQ(c.eU64, takeError()) << ctx;
        EXPECT_EQ(*c.eS64 ? 1 : 0, convert(uc(c.text), c.len, &s64)) << ctx;
        EXPECT_EQ(c.eS64, takeError()) << ctx;
        EXPECT_EQ(*c.eU32 ? 1 : 0, convert(uc(c.text), c.len, &u32)) << ctx;
        EXPECT_EQ(c.eU32, takeError()) << ctx;
        EXPECT_EQ(*c.eS32 ? 1 : 0, convert(uc(c.text), c.len, &s32)) << ctx;
        EXPECT_EQ(c.eS32, takeError()) << ctx;
        EXPECT_EQ(*c.eU16 ? 1 : 0, convert(uc(c.text), c.len, &u16)) << ctx;
        EXPECT_EQ(c.eU16, takeError()) << ctx;
        EXPECT_EQ(*c.eS16 ? 1 : 0, convert(uc(c.text), c.len, &s16)) << ctx;
        EXPECT_EQ(c.eS16, takeError()) << ctx;
        if (*c.eS64 == 0) {
            EXPECT_EQ(c.value, s64) << ctx;
        }
        // An empty error means the number fits 16 bits, so the cast does not cut it.
        if (*c.eU16 == 0) {
            EXPECT_EQ((std::uint16_t)c.value, u16) << ctx;
        }
    }
}

// ---- Formatting ----
// ---- whole numbers: the parsers' shape without their limits ----
struct WholeCase {
    const char* text;
    bool whole;
};

// The texts follow the signed UTF-16 grammar: one minus, then a plus or blanks, then digits and
// trailing blanks. So "-+5" is whole and "--5" is not, and at least one digit is required. The
// 23-digit row is far beyond 64 bits and still whole, because only the shape counts.
const WholeCase kWhole[] = {
    {"0", true},        {"12", true},         {" 12 ", true},      {"-1", true},        {"+5", true},
    {"-+5", true},      {"- 5", true},        {"\t7\n", true},   {"99999999999999999999999", true},
    {"", false},        {" ", false},         {"+", false},        {"-", false},        {"4x", false},
    {"4 4", false},     {"abc", false},       {"1.5", false},      {"0x10", false},     {"--5", false},
    {"5-", false},      {"{5}", false},
};

TEST_F(IntText, WholeNumberIsWhatTheSignedParserReadsWithoutItsLimit)
{
    for (const WholeCase& c : kWhole) {
        const U16 w = widen(c.text);
        EXPECT_EQ(c.whole, koIsWholeNumber(w.data(), std::strlen(c.text))) << "UTF-16 '" << c.text << "'";
        // Beside the signed parser: a text it reads, or finds too large, is whole; one it
        // finds no number is not.
        std::int64_t v = 0;
        if (convert(w.data(), &v) == 0) {
            EXPECT_TRUE(c.whole) << c.text;
        } else {
            const std::string err = takeError();
            // rfind with start position 0 tests for a prefix: an error that begins with 2701 means
            // digits were found but were too many, hence whole; 2702 means no number.
            EXPECT_EQ(c.whole, err.rfind("2701:", 0) == 0) << c.text << " " << err;
        }
        // The 8-bit variant keeps to the same table and not to the 8-bit parser, which accepts ""
        // and "-" as 0 where this check says no.
        const unsigned char* narrow = reinterpret_cast<const unsigned char*>(c.text);
        EXPECT_EQ(c.whole, koIsWholeNumber(narrow, std::strlen(c.text))) << "8-bit '" << c.text << "'";
    }
    // Only the count is read; a null text is none.
    const U16 longer = widen("42x");
    EXPECT_TRUE(koIsWholeNumber(longer.data(), 2));
    EXPECT_FALSE(koIsWholeNumber(static_cast<const KoWChar*>(nullptr), 0));
}

TEST(IntFormat, BoundedAllKinds)
{
    // The size counts characters only, with no place for a terminator, and the sign takes one of
    // them: 12345 needs 5 and -5 needs 2. A number that does not fit gives 0 and is not cut.
    struct {
        long long value;
        bool isSigned;
        KoSize size;
        const char* expected; // "" = does not fit (result 0)
    } cases[] = {
        {12345, false, 4, ""},  {12345, false, 5, "12345"}, {0, false, 1, "0"},   {0, false, 0, ""},
        {-5, true, 1, ""},      {-5, true, 2, "-5"},        {-55, true, 2, ""},   {7, true, 1, "7"},
        {INT64_MIN, true, 20, "-9223372036854775808"},      {INT64_MIN, true, 19, ""},
        {INT64_MAX, true, 19, "9223372036854775807"},
    };
    for (const auto& c : cases) {
        const std::string want = c.expected;
        const unsigned short n = (unsigned short)want.size();
        unsigned char b[24];
        KoWChar w[24];
        KoWChar s[24];
        std::uint32_t u[24];
        std::memset(b, 0xEE, sizeof b);
        if (c.isSigned) {
            EXPECT_EQ(n, convert(b, c.size, (std::int64_t)c.value)) << c.value;
            EXPECT_EQ(n, convert(w, c.size, (std::int64_t)c.value));
            EXPECT_EQ(n, convertUTF16Swap(s, c.size, (std::int64_t)c.value));
            EXPECT_EQ(n, convert(u, c.size, (std::int64_t)c.value));
            // The 32-bit overloads run only for values they can hold. They write over w and s, so
            // for such rows the loop below checks their output, while b keeps the 64-bit result
            // because b32 takes the narrow one.
            if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
                unsigned char b32[24];
                EXPECT_EQ(n, convert(b32, c.size, (std::int32_t)c.value));
                EXPECT_EQ(n, convert(w, c.size, (std::int32_t)c.value));
                EXPECT_EQ(n, convertUTF16Swap(s, c.size, (std::int32_t)c.value));
            }
        } else {
            // The unsigned rows hold only 12345 and 0, so the later casts to 32 bits lose nothing
            // and both widths must give the same text.
            EXPECT_EQ(n, convert(b, c.size, (std::uint64_t)c.value)) << c.value;
            EXPECT_EQ(n, convert(w, c.size, (std::uint64_t)c.value));
            EXPECT_EQ(n, convertUTF16Swap(s, c.size, (std::uint64_t)c.value));
            EXPECT_EQ(n, convert(u, c.size, (std::uint64_t)c.value));
            EXPECT_EQ(n, convert(b, c.size, (std::uint32_t)c.value));
            EXPECT_EQ(n, convert(w, c.size, (std::uint32_t)c.value));
            EXPECT_EQ(n, convertUTF16Swap(s, c.size, (std::uint32_t)c.value));
            EXPECT_EQ(n, convert(u, c.size, (std::uint32_t)c.value));
        }
        if (n == 0) {
            // For a negative number with room for at least two characters, something may have been
            // written before the lack of space showed, so the buffer is not checked then. This
            // skips -55 with size 2, but not -5 with size 1.
            if (c.size < 2 || !c.isSigned || c.value >= 0) {
                EXPECT_EQ(0xEE, b[0]) << "nothing written for " << c.value;
            }
            continue;
        }
        EXPECT_EQ(want, std::string(reinterpret_cast<char*>(b), n));
        EXPECT_EQ(0xEE, b[n]) << "no terminator";
        for (unsigned k = 0; k < n; ++k) {
            EXPECT_EQ((KoWChar)want[k], w[k]);
            // The swapped form holds each unit with its two bytes exchanged: '5' is 0x0035 and
            // appears as 0x3500.
            EXPECT_EQ((KoWChar)(want[k] << 8), s[k]);
            EXPECT_EQ((std::uint32_t)want[k], u[k]);
        }
    }
}

TEST(IntFormat, Terminated)
{
    unsigned char b[32];
    KoWChar w[32];
    std::uint32_t u[32];
    // Without a size the converters end the text with a zero unit but leave it out of the result:
    // 20 digits return 20, and the buffer must hold 21.
    EXPECT_EQ(20u, convert(b, (std::uint64_t)18446744073709551615ULL));
    EXPECT_STREQ("18446744073709551615", reinterpret_cast<char*>(b));
    EXPECT_EQ(20u, convert(b, (std::int64_t)INT64_MIN));
    EXPECT_STREQ("-9223372036854775808", reinterpret_cast<char*>(b));
    EXPECT_EQ(11u, convert(w, (std::int32_t)INT32_MIN));
    // Eleven characters and the terminator make the 12 units compared here; widen() supplies the
    // matching zero unit.
    EXPECT_EQ(widen("-2147483648"), U16(w, w + 12));
    EXPECT_EQ(1u, convert(w, (std::uint32_t)0));
    EXPECT_EQ(widen("0"), U16(w, w + 2));
    EXPECT_EQ(3u, convert(w, (std::uint64_t)123));
    EXPECT_EQ(2u, convert(w, (std::int64_t)-1));
    EXPECT_EQ(widen("-1"), U16(w, w + 3));
    EXPECT_EQ(3u, convert(u, (std::int64_t)-42));
    EXPECT_EQ(std::vector<std::uint32_t>({'-', '4', '2', 0}), std::vector<std::uint32_t>(u, u + 4));
}

TEST(IntFormat, FixedWidthField)
{
    // The result counts the digits without the sign, so -42 returns 2. It is 0 when the field is
    // filled with stars, and also for the value 0, which leaves the field blank. In a field of 12
    // the number gets ten places at most: 11 digits become two blanks and ten stars although they
    // would fit the width.
    struct {
        unsigned short width;
        long long value;
        bool isSigned;
        unsigned short leftAlign;
        const char* field;
        unsigned short result;
    } cases[] = {
        {5, 42, false, 0, "   42", 2},
        {5, 42, false, 1, "42   ", 2},
        {5, 123456, false, 0, "*****", 0},
        {5, 0, false, 0, "     ", 0},
        {5, 42, true, 0, "   42", 2},
        {5, -42, true, 0, "  -42", 2},
        {5, -42, true, 1, "-42  ", 2},
        {5, -123456, true, 0, " ***-", 0}, // the magnitude does not fit: "-" lands in the last byte
        {12, 42, false, 0, "          42", 2},
        {12, 42, false, 1, "42          ", 2},
        {12, 12345678901LL, false, 0, "  **********", 0},
        {12, 1234567890, false, 1, "1234567890  ", 10},
        {0, 5, false, 0, "", 0},
    };
    for (const auto& c : cases) {
        unsigned char buf[32];
        std::memset(buf, 0xEE, sizeof buf);
        const unsigned short r = c.isSigned ? convert(buf, c.width, (std::int64_t)c.value, c.leftAlign)
                                            : convert(buf, c.width, (std::uint64_t)c.value, c.leftAlign);
        EXPECT_EQ(c.result, r) << c.value << " width " << c.width;
        EXPECT_STREQ(c.field, reinterpret_cast<char*>(buf)) << c.value << " width " << c.width;
        // The terminator sits at buf[width], so the next byte is the first that must stay
        // untouched. With width 0 the terminator is all that is written.
        EXPECT_EQ(0xEE, buf[c.width + 1]);
    }
}

} // namespace
