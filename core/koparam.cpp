/*
 * Fills numbered placeholders in a message, in place, with one set of templates serving a wide and
 * a byte string class. Each argument steps the counter, builds its placeholder spellings from the
 * new value and lets replaceForm edit the matches through changeText. Numbers first become decimal
 * digits and quoted texts a quoted copy; from there both take the same path as plain text.
 * initialize has to come first, since it loads the template and resets the counter and the failed
 * flag that the argument calls share.
 */
#include "core/koparam.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Placeholder forms of argument n: "%<kind>n", and for n >= 10 also
// "%<kind>xn" (written first, the form buildMatchString produces).
template <typename Ch>
int placeholderForms(Ch forms[2][16], unsigned kind, unsigned n)
{
    // Built as char text and then widened unit by unit, because snprintf cannot write KoWChar. For
    // kind 's', 7 gives "%s7" alone, while 12 gives "%sx12" and "%s12". The counter is an unsigned
    // short, so the longest form, such as "%sx65535", has 8 units and fits with its terminator.
    char text[2][16];
    int count = 0;
    if (n >= 10)
        std::snprintf(text[count++], 16, "%%%cx%u", static_cast<char>(kind), n);
    std::snprintf(text[count++], 16, "%%%c%u", static_cast<char>(kind), n);
    for (int f = 0; f < count; ++f) {
        int i = 0;
        for (; text[f][i] != 0; ++i)
            forms[f][i] = static_cast<unsigned char>(text[f][i]);
        forms[f][i] = 0;
    }
    return count;
}

// Units before the terminator; 0 for a null text.
template <typename Ch>
KoSize formLength(const Ch* form)
{
    KoSize n = 0;
    while (form != nullptr && form[n] != 0)
        ++n;
    return n;
}

bool isDigit(unsigned c) { return c >= '0' && c <= '9'; }

// Replaces every whole occurrence of form by value, resuming after each
// inserted text.  change(pos, oldLen, value, valueLen) edits the string.
template <typename Str, typename Ch, typename Change>
int replaceForm(Str& s, const Ch* form, const Ch* value, KoSize valueLen, Change change)
{
    // With form "%s1", value "ab" and text "%s1-%s10", the match at 0 is replaced and the search
    // resumes at 2; the second "%s1" is passed over because a 0 follows it. Inserted text is
    // skipped in this pass only: the next form or argument searches the whole string again.
    const KoSize n = formLength(form);
    KoSize pos = 0;
    // data and length are read anew each round, because change edits the string and may alter
    // both.
    while (s.data != nullptr && pos + n <= s.length) {
        if (std::memcmp(s.data + pos, form, static_cast<size_t>(n * sizeof(Ch))) != 0 ||
            (pos + n < s.length && isDigit(s.data[pos + n]))) {
            ++pos;
            continue;
        }
        // Replacements already made stay in the string when a later one fails.
        if (change(pos, n, value, valueLen) != 0)
            return 1;
        // With an empty value pos does not move, so the text that closed up behind the placeholder
        // is examined next.
        pos += valueLen;
    }
    return 0;
}

// The one edit the two forms spell differently.
int changeText(KoStringW& s, KoSize pos, KoSize oldLen, const KoWChar* v, KoSize len)
{
    return s.changeChars(pos, oldLen, v, len);
}

int changeText(KoString& s, KoSize pos, KoSize oldLen, const unsigned char* v, KoSize len)
{
    // Positions and lengths count bytes here, and KoWChar units in the overload above.
    return s.changeBytes(pos, oldLen, v, len);
}

// Takes the unit type from the string's data member, so fillDigitsOf can size its buffer for
// either class.
template <typename S>
using UnitOf = std::remove_pointer_t<decltype(S::data)>;

// A fresh template: the argument count starts again.
template <typename S>
int started(S& s, int result)
{
    // The base initialize has already run as the caller's argument, so the counter restarts
    // whether or not the load worked.
    s.counter = 0;
    s.failed = result != 0;
    return s.failed ? 1 : 0;
}

template <typename S, typename Ch>
void matchStringOf(S& s, Ch* out, unsigned kind)
{
    // Uses up an argument number just as fillOf does, so a caller that replaces this placeholder
    // itself stays in step with later arguments.
    ++s.counter;
    Ch forms[2][16];
    placeholderForms(forms, kind, s.counter);
    // The added 1 copies the terminator too. From argument 10 on, forms[0] is the "x" spelling.
    std::memcpy(out, forms[0], static_cast<size_t>((formLength(forms[0]) + 1) * sizeof(Ch)));
}

template <typename S, typename Ch>
int fillOf(S& s, unsigned kind, const Ch* value, KoSize valueLen)
{
    // Stepped before the search, so an argument whose placeholder is absent still uses its number,
    // and the call returns 0.
    ++s.counter;
    Ch forms[2][16];
    const int count = placeholderForms(forms, kind, s.counter);
    // An empty value is handed on as null with length 0, whatever pointer came with it.
    auto change = [&s](KoSize pos, KoSize oldLen, const Ch* v, KoSize len) {
        return changeText(s, pos, oldLen, len == 0 ? nullptr : v, len);
    };
    for (int f = 0; f < count; ++f)
        if (replaceForm(s, forms[f], value, valueLen, change) != 0) {
            s.failed = true;
            return 1;
        }
    return 0;
}

// Decimal text of a number argument.
struct Digits {
    // The longest 64-bit values, signed minimum included, take 20 characters, so 24 leaves room
    // for the terminator.
    explicit Digits(unsigned long n) { std::snprintf(text, sizeof text, "%lu", n); }
    explicit Digits(long n) { std::snprintf(text, sizeof text, "%ld", n); }
    explicit Digits(unsigned long long n) { std::snprintf(text, sizeof text, "%llu", n); }
    explicit Digits(long long n) { std::snprintf(text, sizeof text, "%lld", n); }
    char text[24];
};

template <typename S>
int fillDigitsOf(S& s, const char* digits)
{
    UnitOf<S> units[24];
    KoSize n = 0;
    // Digits and the minus sign are plain ASCII, so each char widens to one unit of the same
    // value.
    for (; digits[n] != 0; ++n)
        units[n] = static_cast<unsigned char>(digits[n]);
    units[n] = 0;
    return fillOf(s, 'd', units, n);
}

// A copy of the text in quotes; on failure the argument keeps its position.
template <typename S, typename Str, typename Ch>
int quotedOf(S& s, Str& copy, int initResult, Ch quote)
{
    if (initResult != 0 || copy.addQuotes(quote) != 0) {
        // fillOf is not reached on this path, so the counter is stepped here: if argument 2 fails,
        // the next setParam still fills number 3.
        ++s.counter;
        s.failed = true;
        return 1;
    }
    return fillOf(s, 's', copy.data, copy.length);
}

} // namespace

// ======================= KoParamStringW =======================

int KoParamStringW::initialize(const KoWChar* text)
{
    return started(*this, KoStringW::initialize(text));
}

int KoParamStringW::initialize(const KoWChar* text, KoSize len)
{
    return started(*this, KoStringW::initialize(text, len));
}

int KoParamStringW::initialize(KoSize units)
{
    return started(*this, KoStringW::initialize(units));
}

int KoParamStringW::initialize(const unsigned char* text, koCPType cp)
{
    // text must be non-null and zero-terminated, as strlen reads it before the base class sees it.
    // The length passed on is in bytes, without the terminator.
    return started(*this, KoStringW::initialize(text, std::strlen(reinterpret_cast<const char*>(text)), cp));
}

int KoParamStringW::initialize(const unsigned char* text, UConverter* converter)
{
    return started(*this, KoStringW::initialize(text, std::strlen(reinterpret_cast<const char*>(text)), converter));
}

int KoParamStringW::initialize(const unsigned char* text, long codePageId)
{
    return started(*this, KoStringW::initialize(text, std::strlen(reinterpret_cast<const char*>(text)), codePageId));
}

void KoParamStringW::buildMatchString(KoWChar* out, unsigned short kind)
{
    matchStringOf(*this, out, kind);
}

int KoParamStringW::fill(unsigned short kind, const KoWChar* value, KoSize valueLen)
{
    return fillOf(*this, kind, value, valueLen);
}

int KoParamStringW::fillNumber(const char* digits)
{
    return fillDigitsOf(*this, digits);
}

// formLength gives 0 for null, so a null text is treated as an empty one.
int KoParamStringW::setParam(const KoWChar* text) { return fill('s', text, formLength(text)); }
int KoParamStringW::setParam(const KoSubStringW& view) { return fill('s', view.data, view.length); }
// The temporary Digits lives until the end of the full expression, so its buffer outlasts the call
// that reads it.
int KoParamStringW::setParam(unsigned long n) { return fillNumber(Digits(n).text); }
int KoParamStringW::setParam(long n) { return fillNumber(Digits(n).text); }
int KoParamStringW::setParam(unsigned long long n) { return fillNumber(Digits(n).text); }
int KoParamStringW::setParam(long long n) { return fillNumber(Digits(n).text); }

int KoParamStringW::setQuotedParam(const KoWChar* text, unsigned short quote)
{
    // Quoting is done on a local copy, which leaves the caller's text alone and has to live only
    // until fillOf has inserted it.
    KoStringW copy;
    int result = copy.initialize(text);
    return quotedOf(*this, copy, result, quote);
}

// ======================= KoParamString =======================

int KoParamString::initialize(const unsigned char* text)
{
    return started(*this, KoString::initialize(text));
}

int KoParamString::initialize(const unsigned char* text, koCPType cp)
{
    return started(*this, KoString::initialize(text, cp));
}

int KoParamString::initialize(const unsigned char* text, KoSize len)
{
    return started(*this, KoString::initialize(text, len));
}

int KoParamString::initialize(const unsigned char* text, KoSize len, koCPType cp)
{
    return started(*this, KoString::initialize(text, len, cp));
}

int KoParamString::initialize(KoSize bytes)
{
    return started(*this, KoString::initialize(bytes));
}

int KoParamString::initialize(KoSize bytes, koCPType cp)
{
    return started(*this, KoString::initialize(bytes, cp));
}

void KoParamString::buildMatchString(unsigned char* out, unsigned char kind)
{
    matchStringOf(*this, out, kind);
}

int KoParamString::fill(unsigned char kind, const unsigned char* value, KoSize valueLen)
{
    return fillOf(*this, kind, value, valueLen);
}

int KoParamString::setParam(const unsigned char* text) { return fill('s', text, formLength(text)); }
// The view's own length is used, so its text needs no terminator.
int KoParamString::setParam(const KoSubString& view) { return fill('s', view.data, view.length); }
int KoParamString::setParam(unsigned long n) { return fillDigitsOf(*this, Digits(n).text); }
int KoParamString::setParam(long n) { return fillDigitsOf(*this, Digits(n).text); }
int KoParamString::setParam(unsigned long long n) { return fillDigitsOf(*this, Digits(n).text); }
int KoParamString::setParam(long long n) { return fillDigitsOf(*this, Digits(n).text); }

int KoParamString::setQuotedParam(const unsigned char* text, unsigned char quote)
{
    // The copy carries the same code page as the message it goes into.
    KoString copy(codePage);
    int result = copy.initialize(text, codePage);
    return quotedOf(*this, copy, result, quote);
}
