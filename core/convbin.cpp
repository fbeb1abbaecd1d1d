// Decimal text of integers and back.
#include "core/convbin.h"
#include "core/kowhole.h"

#include <unicode/uchar.h>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/kostring.h"
#include "core/mbchar_int.h"
#include "core/strfunc.h"

using namespace kombc;

namespace {

// The failure values are message numbers themselves, so a Status can be passed straight to
// postError.
enum Status { OK = 0, TOO_BIG = KO_MSG_NUMBER_TOO_BIG, NOT_NUMBER = KO_MSG_NOT_A_NUMBER };

// Ten times this limit plus 5 is exactly the largest 64-bit value, 18446744073709551615, which is
// why addDigit compares the last digit with 5. The 32-bit limit works the same way: 429496729 * 10
// + 5 = 4294967295.
const std::uint64_t kLimit64 = 0x1999999999999999ULL; // largest value that can take one more digit
const std::uint64_t kLimit32 = 0x19999999ULL;

// The one place where the number parsers post their errors.
int postError(unsigned short msgNo, const unsigned char* text, KoSize len)
{
    *addError(msgNo) << KoSubString(text, len, KO_CP_LOCALE);
    // The constant 1 is the parsers' failure result, so a caller can post and fail in one return
    // statement.
    return 1;
}

// UTF-16 text goes into the message without a code page; the 8-bit overload has to name the
// locale's.
int postError(unsigned short msgNo, const KoWChar* text, KoSize len)
{
    *addError(msgNo) << KoSubStringW(text, len);
    return 1;
}

// Accumulates one digit; false on overflow.
inline bool addDigit(std::uint64_t* v, unsigned d, std::uint64_t limit)
{
    // The test comes before the multiplication, so *v never wraps and keeps its old value on
    // failure. With kLimit32 and *v = 429496729, a 5 is accepted and a 6 is refused.
    if (*v > limit || (*v == limit && d > 5))
        return false;
    *v = *v * 10 + d;
    return true;
}

// Only the ASCII digits count. Other Unicode digits end a number and then fail as trailing text.
inline bool isDigit(unsigned c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- counted text, UTF-16 and 8-bit

// What differs between the counted UTF-16 and 8-bit parsers.
struct Utf16Text {
    using Unit = KoWChar;
    static constexpr bool kSignsAmongBlanks = false;  // one '+', then blanks
    static constexpr bool kBlankIsZero = false;       // a text without digits is not a number
    static constexpr bool kErrorsShowWholeText = true;
    // Looks at a single UTF-16 unit, so a blank is always one step wide.
    static KoSize blankAt(const Unit* t, KoSize i, KoSize) { return u_isWhitespace(t[i]) ? 1 : 0; }
};

struct LocaleText {
    using Unit = unsigned char;
    static constexpr bool kSignsAmongBlanks = true;   // '+' signs and blanks in any order
    static constexpr bool kBlankIsZero = true;        // nothing but signs and blanks reads as 0
    static constexpr bool kErrorsShowWholeText = false;  // a signed number's errors show the text after its '-'
    static KoSize blankAt(const Unit* t, KoSize i, KoSize n)
    {
        // The step is the byte length of the character, since a blank in the locale's code page
        // may take several bytes. Both calls get the remaining length because the text need not be
        // terminated.
        return isWhiteN(t + i, n - i) ? localeSizeN(t + i, n - i) : 0;
    }
};

// Returns the index of the first non-blank, or of the end. A step of 0 from blankAt means "not a
// blank" and ends the loop.
template <class Tr>
KoSize skipBlanksN(const typename Tr::Unit* t, KoSize i, KoSize n)
{
    for (KoSize step; i < n && (step = Tr::blankAt(t, i, n)) != 0;)
        i += step;
    return i;
}

// Past the plus sign and the blanks the unsigned rules allow before the digits.
template <class Tr>
KoSize skipPlusAndBlanks(const typename Tr::Unit* t, KoSize i, KoSize n)
{
    // Locale text such as "+ +5" passes here as 5. In UTF-16 only the first '+' is taken, so "++5"
    // stops at the second one and later fails for lack of digits.
    if (Tr::kSignsAmongBlanks) {
        for (KoSize step; i < n;) {
            if (t[i] == '+')
                ++i;
            else if ((step = Tr::blankAt(t, i, n)) != 0)
                i += step;
            else
                break;
        }
        return i;
    }
    // Blanks before the '+' are not skipped here. An unsigned UTF-16 " +5" is therefore not a
    // number, while the signed parser accepts it because it skips leading blanks first.
    if (i < n && t[i] == '+')
        ++i;
    return skipBlanksN<Tr>(t, i, n);
}

// Unsigned rules over [i, n): the sign and blanks, digits, blanks, end.
template <class Tr>
Status scanUnsigned(const typename Tr::Unit* t, KoSize i, KoSize n, std::uint64_t limit, std::uint64_t* v)
{
    *v = 0;
    i = skipPlusAndBlanks<Tr>(t, i, n);
    // Must come before the check for missing digits, which would reject the same input. Empty
    // locale text gives 0 here; empty UTF-16 text goes on and fails.
    if (Tr::kBlankIsZero && i == n)
        return OK;
    const KoSize first = i;
    for (; i < n && isDigit(t[i]); ++i) {
        // Overflow is reported at once, without looking at what follows, so a number that is both
        // too long and followed by letters counts as too big.
        if (!addDigit(v, t[i] - '0', limit))
            return TOO_BIG;
    }
    if (i == first)
        return NOT_NUMBER;
    i = skipBlanksN<Tr>(t, i, n);
    // Anything left after the trailing blanks, such as a second number or a sign, makes the whole
    // text invalid.
    return i == n ? OK : NOT_NUMBER;
}

// Two bounds work together: limit keeps the accumulation from overflowing, and maxValue narrows
// the result to the target type. For a 16-bit target "70000" passes the scan and is then refused
// against 65535. *out is written only on success.
template <class Tr, class Out>
int parseUnsigned(const typename Tr::Unit* t, KoSize n, std::uint64_t limit, std::uint64_t maxValue, Out* out)
{
    std::uint64_t v;
    Status s = scanUnsigned<Tr>(t, 0, n, limit, &v);
    if (s == OK && v > maxValue)
        s = TOO_BIG;
    if (s != OK)
        return postError(s, t, n);
    *out = (Out)v;
    return 0;
}

// Signed rules: blanks, optional '-', then the unsigned rules; the magnitude
// must fit the 32- or 64-bit range before the sign is applied, and the value
// then fits [minValue, maxValue].
template <class Tr, class Out>
int parseSigned(const typename Tr::Unit* t, KoSize n, bool wide64, std::int64_t minValue, std::int64_t maxValue,
                Out* out)
{
    // Blanks are skipped before the minus sign, and scanUnsigned then allows a '+' and blanks
    // after it, so "- 5" and "-+5" both read as -5.
    KoSize i = skipBlanksN<Tr>(t, 0, n);
    const bool neg = i < n && t[i] == '-';
    if (neg)
        ++i;
    std::uint64_t v;
    Status s = scanUnsigned<Tr>(t, i, n, wide64 ? kLimit64 : kLimit32, &v);
    const std::uint64_t maxPos = wide64 ? 0x7FFFFFFFFFFFFFFFULL : 0x7FFFFFFFULL;
    // A negative number may be one larger in magnitude: 2147483648 is accepted after a minus sign
    // and too big without one.
    if (s == OK && v > maxPos + (neg ? 1 : 0))
        s = TOO_BIG;
    // At this point i is past the leading blanks and the minus sign, so for locale text the
    // message for "-3000000000" as a 32-bit number shows "3000000000".
    if (s != OK)
        return Tr::kErrorsShowWholeText ? postError(s, t, n) : postError(s, t + i, n - i);
    // Negating in unsigned arithmetic avoids signed overflow for the lowest value, whose magnitude
    // has no positive signed counterpart.
    const std::int64_t r = neg ? (std::int64_t)(0 - v) : (std::int64_t)v;
    // Reached by targets narrower than the magnitude check, such as 16 bits: "-40000" fits 32 bits
    // but lies below -32768. This message shows the whole text, sign included, for both text
    // kinds.
    if (r < minValue || r > maxValue)
        return postError(TOO_BIG, t, n);
    *out = (Out)r;
    return 0;
}

// The signed rules without a limit: blanks, a minus, the unsigned rules'
// sign and blanks, at least one digit, blanks, the end.
template <class Tr>
bool wholeNumber(const typename Tr::Unit* t, KoSize n)
{
    // Digits are only stepped over and not accumulated, so a number too long for 64 bits still
    // counts as whole.
    KoSize i = skipBlanksN<Tr>(t, 0, n);
    if (i < n && t[i] == '-')
        ++i;
    i = skipPlusAndBlanks<Tr>(t, i, n);
    const KoSize first = i;
    while (i < n && isDigit(t[i]))
        ++i;
    // At least one digit is required for both text kinds, so blank locale text is not a whole
    // number here although the counted parsers read it as 0.
    return i > first && skipBlanksN<Tr>(t, i, n) == n;
}

// ---------------------------------------------------------------- 8-bit, terminated

// Skips locale white space; with plus, '+' signs too.
const unsigned char* skipBlanks(const unsigned char* p, bool plus)
{
    // The terminator is tested before the white space check, so the scan cannot step past the end
    // of the text. Blanks advance by their full character size.
    for (;;) {
        if (plus && *p == '+')
            ++p;
        else if (*p != 0 && koIsWhiteSpace(p))
            p += localeSizeZ(p);
        else
            return p;
    }
}

// Unsigned 64-bit rules; posts its own errors.
int parseUnsigned8(const unsigned char* text, std::uint64_t* out)
{
    // Error messages quote the text from here on, without the leading signs and blanks.
    const unsigned char* start = skipBlanks(text, true);
    const unsigned char* p = start;
    std::uint64_t v = 0;
    // No digit is required: an empty or blank text falls through with v = 0 and succeeds. The
    // terminator is not a digit, so it ends the loop.
    for (; isDigit(*p); ++p) {
        if (!addDigit(&v, *p - '0', kLimit64))
            return postError(TOO_BIG, start, strLenC(start));
    }
    // Only blanks may follow the digits; "5+" stops at the sign and is refused.
    p = skipBlanks(p, false);
    if (*p != 0)
        return postError(NOT_NUMBER, start, strLenC(start));
    *out = v;
    return 0;
}

// Unsigned 32-bit rules (the base of the 16- and 8-bit forms).
int parseUnsigned8x32(const unsigned char* text, std::uint64_t maxValue, std::uint64_t* out)
{
    const unsigned char* p = skipBlanks(text, false);
    // parseUnsigned8 would refuse the minus sign too, but would quote it; here "-5" is reported as
    // "5".
    if (*p == '-')
        return postError(NOT_NUMBER, p + 1, strLenC(p + 1));
    std::uint64_t v;
    if (parseUnsigned8(p, &v) != 0)
        return 1;
    // parseUnsigned8 only guards the 64-bit range, so the narrower bound is applied here. The
    // signs and blanks are skipped again to quote the same part of the text as its own messages
    // do.
    if (v > maxValue) {
        const unsigned char* digits = skipBlanks(p, true);
        return postError(TOO_BIG, digits, strLenC(digits));
    }
    *out = v;
    return 0;
}

// The magnitude is read by the unsigned 64-bit rules, which post their own errors, so a failure
// there returns without posting a second one. The range check below quotes the text with its minus
// sign.
int parseSigned8(const unsigned char* text, std::int64_t minValue, std::int64_t maxValue, std::int64_t* out)
{
    const unsigned char* first = skipBlanks(text, false);
    const bool neg = *first == '-';
    std::uint64_t v;
    if (parseUnsigned8(neg ? first + 1 : first, &v) != 0)
        return 1;
    // The conversion can wrap: "18446744073709551615" becomes -1, which would pass the range test
    // for every signed type. The magnitude check that follows catches it. For an 8-bit target it
    // allows up to 128 after a minus sign and 127 otherwise.
    const std::int64_t r = neg ? (std::int64_t)(0 - v) : (std::int64_t)v;
    // The magnitude must fit before the sign is applied.
    const bool fits = neg ? (v <= (std::uint64_t)0 - (std::uint64_t)minValue) : v <= (std::uint64_t)maxValue;
    if (!fits || r < minValue || r > maxValue)
        return postError(TOO_BIG, first, strLenC(first));
    *out = r;
    return 0;
}

// ---------------------------------------------------------------- formatting

// Decimal digits of v, most significant first, into d; returns their number.
unsigned digitsOf(std::uint64_t v, unsigned char* d)
{
    // Twenty digits hold the largest 64-bit value, and callers must provide as much room in d.
    unsigned char tmp[20];
    unsigned n = 0;
    // The body runs at least once, so 0 yields the single digit "0".
    do {
        tmp[n++] = (unsigned char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (unsigned k = 0; k < n; ++k)
        d[k] = tmp[n - 1 - k];
    return n;
}

// Writes no terminator. Since a number has at least one digit, a result of 0 can only mean that it
// did not fit, and then buf is untouched. enc turns each ASCII digit into the unit of the target
// encoding.
template <class T, class Enc>
unsigned short formatUnsigned(T* buf, KoSize size, std::uint64_t v, Enc enc)
{
    unsigned char d[20];
    const unsigned n = digitsOf(v, d);
    if (n > size)
        return 0;
    for (unsigned k = 0; k < n; ++k)
        buf[k] = enc(d[k]);
    return (unsigned short)n;
}

// A result of 0 again means no room, but the minus sign may already be in buf[0]: -42 into two
// units writes '-' and then finds one unit for two digits.
template <class T, class Enc>
unsigned short formatSigned(T* buf, KoSize size, std::int64_t v, Enc enc)
{
    if (v >= 0)
        return formatUnsigned(buf, size, (std::uint64_t)v, enc);
    if (size < 2)
        return 0;
    buf[0] = enc('-');
    const unsigned short n = formatUnsigned(buf + 1, size - 1, (std::uint64_t)0 - (std::uint64_t)v, enc);
    return n == 0 ? 0 : (unsigned short)(n + 1);
}

auto plain8 = [](unsigned char c) { return c; };
auto plain16 = [](unsigned char c) { return (KoWChar)c; };
// Puts the ASCII byte into the high half, so '7' (0x37) becomes 0x3700, the digit in the byte
// order opposite to the machine's.
auto swapped16 = [](unsigned char c) { return (KoWChar)(c << 8); };
auto plain32 = [](unsigned char c) { return (std::uint32_t)c; };

} // namespace

// ---------------------------------------------------------------- whole numbers

bool koIsWholeNumber(const KoWChar* text, KoSize length)
{
    // Null is answered with false, as is an empty text, which has no digit.
    return text != nullptr && wholeNumber<Utf16Text>(text, length);
}

bool koIsWholeNumber(const unsigned char* text, KoSize length)
{
    return text != nullptr && wholeNumber<LocaleText>(text, length);
}

// ---------------------------------------------------------------- parsing, UTF-16

int convert(const KoWChar* text, std::uint64_t* out) { return convert(text, strLen(text), out); }
// The terminated UTF-16 forms only measure the text; the rules and messages are those of the
// counted forms.
int convert(const KoWChar* text, std::int64_t* out) { return convert(text, strLen(text), out); }
int convert(const KoWChar* text, std::uint32_t* out) { return convert(text, strLen(text), out); }
int convert(const KoWChar* text, std::int32_t* out) { return convert(text, strLen(text), out); }
int convert(const KoWChar* text, std::uint16_t* out) { return convert(text, strLen(text), out); }
int convert(const KoWChar* text, std::int16_t* out) { return convert(text, strLen(text), out); }

int convert(const KoWChar* text, KoSize len, std::uint64_t* out)
{
    return parseUnsigned<Utf16Text>(text, len, kLimit64, ~(std::uint64_t)0, out);
}

int convert(const KoWChar* text, KoSize len, std::int64_t* out)
{
    return parseSigned<Utf16Text>(text, len, true, INT64_MIN, INT64_MAX, out);
}

int convert(const KoWChar* text, KoSize len, std::uint32_t* out)
{
    return parseUnsigned<Utf16Text>(text, len, kLimit32, 0xFFFFFFFFULL, out);
}

int convert(const KoWChar* text, KoSize len, std::int32_t* out)
{
    return parseSigned<Utf16Text>(text, len, false, INT32_MIN, INT32_MAX, out);
}

int convert(const KoWChar* text, KoSize len, std::uint16_t* out)
{
    // With the 64-bit limit, "5000000000x" is scanned to its end and reported as not a number. The
    // counted 8-bit form uses the 32-bit limit and reports the same text as too big.
    return parseUnsigned<Utf16Text>(text, len, kLimit64, 0xFFFFULL, out);
}

int convert(const KoWChar* text, KoSize len, std::int16_t* out)
{
    return parseSigned<Utf16Text>(text, len, false, INT16_MIN, INT16_MAX, out);
}

// ---------------------------------------------------------------- parsing, 8-bit terminated

int convert(const unsigned char* text, std::uint64_t* out)
{
    std::uint64_t v;
    if (parseUnsigned8(text, &v) != 0)
        return 1;
    *out = v;
    return 0;
}

int convert(const unsigned char* text, std::int64_t* out)
{
    std::int64_t v;
    if (parseSigned8(text, INT64_MIN, INT64_MAX, &v) != 0)
        return 1;
    *out = v;
    return 0;
}

int convert(const unsigned char* text, std::uint32_t* out)
{
    std::uint64_t v;
    if (parseUnsigned8x32(text, 0xFFFFFFFFULL, &v) != 0)
        return 1;
    // Unlike its neighbours this form accepts a null out: the text is still checked and errors are
    // posted, but no value is stored.
    if (out != nullptr)
        *out = (std::uint32_t)v;
    return 0;
}

// The bounds given to parseSigned8 are those of the target type, so the narrowing cast loses
// nothing. The 16- and 8-bit signed forms rely on the same.
int convert(const unsigned char* text, std::int32_t* out)
{
    std::int64_t v;
    if (parseSigned8(text, INT32_MIN, INT32_MAX, &v) != 0)
        return 1;
    *out = (std::int32_t)v;
    return 0;
}

int convert(const unsigned char* text, std::uint16_t* out)
{
    std::uint64_t v;
    if (parseUnsigned8x32(text, 0xFFFFULL, &v) != 0)
        return 1;
    *out = (std::uint16_t)v;
    return 0;
}

int convert(const unsigned char* text, std::int16_t* out)
{
    std::int64_t v;
    if (parseSigned8(text, INT16_MIN, INT16_MAX, &v) != 0)
        return 1;
    *out = (std::int16_t)v;
    return 0;
}

int convert(const unsigned char* text, std::uint8_t* out)
{
    std::uint64_t v;
    if (parseUnsigned8x32(text, 0xFFULL, &v) != 0)
        return 1;
    *out = (std::uint8_t)v;
    return 0;
}

int convert(const unsigned char* text, std::int8_t* out)
{
    std::int64_t v;
    if (parseSigned8(text, INT8_MIN, INT8_MAX, &v) != 0)
        return 1;
    *out = (std::int8_t)v;
    return 0;
}

// ---------------------------------------------------------------- parsing, 8-bit counted

int convert(const unsigned char* text, unsigned short len, std::uint64_t* out)
{
    // A length of 0 is valid for the counted 8-bit forms and gives 0, as blank text does.
    return parseUnsigned<LocaleText>(text, len, kLimit64, ~(std::uint64_t)0, out);
}

int convert(const unsigned char* text, unsigned short len, std::int64_t* out)
{
    return parseSigned<LocaleText>(text, len, true, INT64_MIN, INT64_MAX, out);
}

int convert(const unsigned char* text, unsigned short len, std::uint32_t* out)
{
    return parseUnsigned<LocaleText>(text, len, kLimit32, 0xFFFFFFFFULL, out);
}

int convert(const unsigned char* text, unsigned short len, std::int32_t* out)
{
    return parseSigned<LocaleText>(text, len, false, INT32_MIN, INT32_MAX, out);
}

int convert(const unsigned char* text, unsigned short len, std::uint16_t* out)
{
    return parseUnsigned<LocaleText>(text, len, kLimit32, 0xFFFFULL, out);
}

int convert(const unsigned char* text, unsigned short len, std::int16_t* out)
{
    return parseSigned<LocaleText>(text, len, false, INT16_MIN, INT16_MAX, out);
}

// ---------------------------------------------------------------- bounded formatting

unsigned short convert(unsigned char* buf, KoSize size, std::uint32_t value)
{
    return formatUnsigned(buf, size, value, plain8);
}
unsigned short convert(unsigned char* buf, KoSize size, std::uint64_t value)
{
    return formatUnsigned(buf, size, value, plain8);
}
unsigned short convert(unsigned char* buf, KoSize size, std::int32_t value)
{
    return formatSigned(buf, size, value, plain8);
}
unsigned short convert(unsigned char* buf, KoSize size, std::int64_t value)
{
    return formatSigned(buf, size, value, plain8);
}
unsigned short convert(KoWChar* buf, KoSize size, std::uint32_t value)
{
    return formatUnsigned(buf, size, value, plain16);
}
unsigned short convert(KoWChar* buf, KoSize size, std::uint64_t value)
{
    return formatUnsigned(buf, size, value, plain16);
}
unsigned short convert(KoWChar* buf, KoSize size, std::int32_t value)
{
    return formatSigned(buf, size, value, plain16);
}
unsigned short convert(KoWChar* buf, KoSize size, std::int64_t value)
{
    return formatSigned(buf, size, value, plain16);
}
unsigned short convertUTF16Swap(KoWChar* buf, KoSize size, std::uint32_t value)
{
    return formatUnsigned(buf, size, value, swapped16);
}
unsigned short convertUTF16Swap(KoWChar* buf, KoSize size, std::uint64_t value)
{
    return formatUnsigned(buf, size, value, swapped16);
}
unsigned short convertUTF16Swap(KoWChar* buf, KoSize size, std::int32_t value)
{
    return formatSigned(buf, size, value, swapped16);
}
unsigned short convertUTF16Swap(KoWChar* buf, KoSize size, std::int64_t value)
{
    return formatSigned(buf, size, value, swapped16);
}
unsigned short convert(std::uint32_t* buf, KoSize size, std::uint32_t value)
{
    return formatUnsigned(buf, size, value, plain32);
}
unsigned short convert(std::uint32_t* buf, KoSize size, std::uint64_t value)
{
    return formatUnsigned(buf, size, value, plain32);
}
unsigned short convert(std::uint32_t* buf, KoSize size, std::int64_t value)
{
    return formatSigned(buf, size, value, plain32);
}

// ---------------------------------------------------------------- terminated formatting

KoSize convert(unsigned char* buf, std::uint64_t value)
{
    // The bound of 32 is not the caller's buffer size, which is unknown here. The longest 64-bit
    // results take 20 units, sign included, so formatting cannot fail and the caller needs at most
    // 21 units with the terminator.
    const unsigned short n = convert(buf, (KoSize)32, value);
    buf[n] = 0;
    return n;
}
KoSize convert(unsigned char* buf, std::int64_t value)
{
    const unsigned short n = convert(buf, (KoSize)32, value);
    buf[n] = 0;
    return n;
}
KoSize convert(KoWChar* buf, std::uint32_t value)
{
    const unsigned short n = convert(buf, (KoSize)32, value);
    buf[n] = 0;
    return n;
}
KoSize convert(KoWChar* buf, std::uint64_t value)
{
    const unsigned short n = convert(buf, (KoSize)32, value);
    buf[n] = 0;
    return n;
}
KoSize convert(KoWChar* buf, std::int32_t value)
{
    const unsigned short n = convert(buf, (KoSize)32, value);
    buf[n] = 0;
    return n;
}
KoSize convert(KoWChar* buf, std::int64_t value)
{
    const unsigned short n = convert(buf, (KoSize)32, value);
    buf[n] = 0;
    return n;
}
KoSize convert(std::uint32_t* buf, std::int64_t value)
{
    const unsigned short n = convert(buf, (KoSize)32, value);
    buf[n] = 0;
    return n;
}

// ---------------------------------------------------------------- fixed-width field

unsigned short convert(unsigned char* buf, unsigned short width, std::uint64_t value, unsigned short leftAlign)
{
    // The field is blanked and terminated first, so buf must hold width + 1 bytes and the digits
    // only overwrite blanks.
    for (unsigned short k = 0; k < width; ++k)
        buf[k] = ' ';
    buf[width] = 0;
    // At most ten positions carry digits, however wide the field is. An 11-digit value therefore
    // becomes asterisks even in a field of 20.
    const unsigned positions = width < 10 ? width : 10;
    const unsigned start = (width > 10 && leftAlign == 0) ? width - 10u : 0u;
    unsigned char d[20];
    // Zero is shown as a blank field and returns 0, the same result as a number that does not fit.
    const unsigned n = value == 0 ? 0 : digitsOf(value, d);
    if (n > positions) {
        for (unsigned k = 0; k < positions; ++k)
            buf[start + k] = '*';
        return 0;
    }
    // For 345 right-aligned in a width of 12, start is 2 and at is 2 + 10 - 3 = 9, so the digits
    // fill 9 to 11.
    const unsigned at = leftAlign != 0 ? start : start + positions - n;
    for (unsigned k = 0; k < n; ++k)
        buf[at + k] = d[k];
    return (unsigned short)n;
}

unsigned short convert(unsigned char* buf, unsigned short width, std::int64_t value, unsigned short leftAlign)
{
    if (value >= 0)
        return convert(buf, width, (std::uint64_t)value, leftAlign);
    // Without this exit, width - 1 would wrap to 65535 in the call below and the blanks would run
    // far past the buffer.
    if (width == 0) {
        buf[0] = 0;
        return 0;
    }
    // The call below formats the magnitude from buf + 1 on and never touches this byte, so it has
    // to be blanked here. The byte is the place reserved for the sign.
    buf[0] = ' ';
    const unsigned short n =
        convert(buf + 1, (unsigned short)(width - 1), (std::uint64_t)0 - (std::uint64_t)value, leftAlign);
    // Right-aligned, the sign goes directly before the digits: -42 in a width of 6 has its digits
    // at 4 and 5 and the '-' at 6 - 2 - 1 = 3. The returned count leaves the sign out.
    if (leftAlign != 0)
        buf[0] = '-';
    else
        buf[width - n - 1] = '-';
    return n;
}
