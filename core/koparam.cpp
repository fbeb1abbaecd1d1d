#include "core/koparam.h"

#include <cstdio>
#include <cstring>

namespace {

// Placeholder forms of argument n: "%<kind>n", and for n >= 10 also
// "%<kind>xn" (written first, the form buildMatchString produces).
template <typename Ch>
int placeholderForms(Ch forms[2][16], unsigned kind, unsigned n)
{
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

template <typename Ch>
KoSize formLength(const Ch* form)
{
    KoSize n = 0;
    while (form[n] != 0)
        ++n;
    return n;
}

bool isDigit(unsigned c) { return c >= '0' && c <= '9'; }

// Replaces every whole occurrence of form by value, resuming after each
// inserted text.  change(pos, oldLen, value, valueLen) edits the string.
template <typename Str, typename Ch, typename Change>
int replaceForm(Str& s, const Ch* form, const Ch* value, KoSize valueLen, Change change)
{
    const KoSize n = formLength(form);
    KoSize pos = 0;
    while (s.data != nullptr && pos + n <= s.length) {
        if (std::memcmp(s.data + pos, form, static_cast<size_t>(n * sizeof(Ch))) != 0 ||
            (pos + n < s.length && isDigit(s.data[pos + n]))) {
            ++pos;
            continue;
        }
        if (change(pos, n, value, valueLen) != 0)
            return 1;
        pos += valueLen;
    }
    return 0;
}

} // namespace

// ======================= KoParamStringW =======================

int KoParamStringW::initialize(const KoWChar* text)
{
    counter = 0;
    failed = KoStringW::initialize(text) != 0;
    return failed ? 1 : 0;
}

int KoParamStringW::initialize(const KoWChar* text, KoSize len)
{
    counter = 0;
    failed = KoStringW::initialize(text, len) != 0;
    return failed ? 1 : 0;
}

int KoParamStringW::initialize(KoSize units)
{
    counter = 0;
    failed = KoStringW::initialize(units) != 0;
    return failed ? 1 : 0;
}

int KoParamStringW::initialize(const unsigned char* text, koCPType cp)
{
    counter = 0;
    failed = KoStringW::initialize(text, std::strlen(reinterpret_cast<const char*>(text)), cp) != 0;
    return failed ? 1 : 0;
}

int KoParamStringW::initialize(const unsigned char* text, UConverter* converter)
{
    counter = 0;
    failed = KoStringW::initialize(text, std::strlen(reinterpret_cast<const char*>(text)), converter) != 0;
    return failed ? 1 : 0;
}

int KoParamStringW::initialize(const unsigned char* text, long codePageId)
{
    counter = 0;
    failed = KoStringW::initialize(text, std::strlen(reinterpret_cast<const char*>(text)), codePageId) != 0;
    return failed ? 1 : 0;
}

void KoParamStringW::buildMatchString(KoWChar* out, unsigned short kind)
{
    ++counter;
    KoWChar forms[2][16];
    placeholderForms(forms, kind, counter);
    std::memcpy(out, forms[0], static_cast<size_t>((formLength(forms[0]) + 1) * sizeof(KoWChar)));
}

int KoParamStringW::fill(unsigned short kind, const KoWChar* value, KoSize valueLen)
{
    ++counter;
    KoWChar forms[2][16];
    const int count = placeholderForms(forms, kind, counter);
    auto change = [this](KoSize pos, KoSize oldLen, const KoWChar* v, KoSize len) {
        return changeChars(pos, oldLen, len == 0 ? nullptr : v, len);
    };
    for (int f = 0; f < count; ++f)
        if (replaceForm(*this, forms[f], value, valueLen, change) != 0) {
            failed = true;
            return 1;
        }
    return 0;
}

int KoParamStringW::fillNumber(const char* digits)
{
    KoWChar units[24];
    KoSize n = 0;
    for (; digits[n] != 0; ++n)
        units[n] = static_cast<unsigned char>(digits[n]);
    units[n] = 0;
    return fill('d', units, n);
}

int KoParamStringW::setParam(const KoWChar* text)
{
    KoSize n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return fill('s', text, n);
}

int KoParamStringW::setParam(const KoSubStringW& view) { return fill('s', view.data, view.length); }

int KoParamStringW::setParam(unsigned long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lu", n);
    return fillNumber(digits);
}

int KoParamStringW::setParam(long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", n);
    return fillNumber(digits);
}

int KoParamStringW::setParam(unsigned long long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", n);
    return fillNumber(digits);
}

int KoParamStringW::setParam(long long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", n);
    return fillNumber(digits);
}

int KoParamStringW::setQuotedParam(const KoWChar* text, unsigned short quote)
{
    KoStringW copy;
    if (copy.initialize(text) != 0 || copy.addQuotes(quote) != 0) {
        ++counter;  // the argument keeps its position
        failed = true;
        return 1;
    }
    return fill('s', copy.data, copy.length);
}

// ======================= KoParamString =======================

int KoParamString::initialize(const unsigned char* text)
{
    counter = 0;
    failed = KoString::initialize(text) != 0;
    return failed ? 1 : 0;
}

int KoParamString::initialize(const unsigned char* text, koCPType cp)
{
    counter = 0;
    failed = KoString::initialize(text, cp) != 0;
    return failed ? 1 : 0;
}

int KoParamString::initialize(const unsigned char* text, KoSize len)
{
    counter = 0;
    failed = KoString::initialize(text, len) != 0;
    return failed ? 1 : 0;
}

int KoParamString::initialize(const unsigned char* text, KoSize len, koCPType cp)
{
    counter = 0;
    failed = KoString::initialize(text, len, cp) != 0;
    return failed ? 1 : 0;
}

int KoParamString::initialize(KoSize bytes)
{
    counter = 0;
    failed = KoString::initialize(bytes) != 0;
    return failed ? 1 : 0;
}

int KoParamString::initialize(KoSize bytes, koCPType cp)
{
    counter = 0;
    failed = KoString::initialize(bytes, cp) != 0;
    return failed ? 1 : 0;
}

void KoParamString::buildMatchString(unsigned char* out, unsigned char kind)
{
    ++counter;
    unsigned char forms[2][16];
    placeholderForms(forms, kind, counter);
    std::memcpy(out, forms[0], static_cast<size_t>(formLength(forms[0]) + 1));
}

int KoParamString::fill(unsigned char kind, const unsigned char* value, KoSize valueLen)
{
    ++counter;
    unsigned char forms[2][16];
    const int count = placeholderForms(forms, kind, counter);
    auto change = [this](KoSize pos, KoSize oldLen, const unsigned char* v, KoSize len) {
        return changeBytes(pos, oldLen, len == 0 ? nullptr : v, len);
    };
    for (int f = 0; f < count; ++f)
        if (replaceForm(*this, forms[f], value, valueLen, change) != 0) {
            failed = true;
            return 1;
        }
    return 0;
}

int KoParamString::setParam(const unsigned char* text)
{
    return fill('s', text, text == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(text)));
}

int KoParamString::setParam(const KoSubString& view) { return fill('s', view.data, view.length); }

int KoParamString::setParam(unsigned long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lu", n);
    return fill('d', reinterpret_cast<const unsigned char*>(digits), std::strlen(digits));
}

int KoParamString::setParam(long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", n);
    return fill('d', reinterpret_cast<const unsigned char*>(digits), std::strlen(digits));
}

int KoParamString::setParam(unsigned long long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", n);
    return fill('d', reinterpret_cast<const unsigned char*>(digits), std::strlen(digits));
}

int KoParamString::setParam(long long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", n);
    return fill('d', reinterpret_cast<const unsigned char*>(digits), std::strlen(digits));
}

int KoParamString::setQuotedParam(const unsigned char* text, unsigned char quote)
{
    KoString copy(codePage);
    if (copy.initialize(text, codePage) != 0 || copy.addQuotes(quote) != 0) {
        ++counter;
        failed = true;
        return 1;
    }
    return fill('s', copy.data, copy.length);
}
