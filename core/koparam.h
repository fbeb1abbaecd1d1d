// Message templates with numbered placeholders.  The n-th argument (counted
// from 1 across kinds) fills "%sN" (text) or "%dN" (number); from the 10th
// argument on, both "%sxN" and "%sN" forms are filled.  A placeholder is only
// recognised when no further digit follows it, so "%s1" never matches the
// start of "%s10".
#pragma once

#include "core/kostring.h"

// A message in KoWChar units that is its own result: the base string holds the template and each
// argument edits it in place. Call initialize, then give the arguments in the order of their
// numbers; until then the later placeholders remain in the text.
class KoParamStringW : public KoStringW {
public:
    KoParamStringW() = default;

    int initialize(const KoWChar* text);
    int initialize(const KoWChar* text, KoSize len);
    int initialize(KoSize size);
    int initialize(const unsigned char* text, koCPType cp);
    int initialize(const unsigned char* text, UConverter* converter);
    int initialize(const unsigned char* text, long codePageId);

    // Advances the counter and writes its placeholder (>= 16 units).
    void buildMatchString(KoWChar* out, unsigned short kind);

    int setParam(const KoWChar* text);
    // A plain int converts equally well to each of the number overloads, which makes the call
    // ambiguous; write 5L or cast.
    int setParam(unsigned long n);
    int setParam(long n);
    int setParam(unsigned long long n);
    int setParam(long long n);
    int setParam(const KoSubStringW& view);
    int setQuotedParam(const KoWChar* text, unsigned short quote);

    // The result of setParam is dropped to allow chaining, so ask hasFailed() after the last
    // argument. Once one fails, the rest are skipped and the counter stays at the failed one.
    KoParamStringW& operator<<(const KoWChar* text)
    {
        if (!failed)
            setParam(text);
        return *this;
    }
    KoParamStringW& operator<<(const KoSubStringW& view)
    {
        if (!failed)
            setParam(view);
        return *this;
    }
    // Texts and numbers share the counter: with the template "%s1: %d2", a text followed by a
    // number fills both, because the number looks for "%d2".
    KoParamStringW& operator<<(unsigned long n)
    {
        if (!failed)
            setParam(n);
        return *this;
    }
    KoParamStringW& operator<<(long n)
    {
        if (!failed)
            setParam(n);
        return *this;
    }
    KoParamStringW& operator<<(unsigned long long n)
    {
        if (!failed)
            setParam(n);
        return *this;
    }
    KoParamStringW& operator<<(long long n)
    {
        if (!failed)
            setParam(n);
        return *this;
    }

    unsigned short getCounter() const { return counter; }
    // The next argument gets c + 1: after setCounter(4), a text fills "%s5".
    void setCounter(unsigned short c) { counter = c; }
    bool hasFailed() const { return failed; }

    // Number of the last argument used; 0 before the first.
    unsigned short counter = 0;
    // Set by a failed load or argument. Later successful arguments do not clear it, but a
    // successful initialize does.
    bool failed = false;

private:
    // kind is the letter after the percent sign: 's' for texts, 'd' for numbers.
    int fill(unsigned short kind, const KoWChar* value, KoSize valueLen);
    int fillNumber(const char* digits);
};

// The same scheme for byte strings: lengths count bytes, and the initialize overloads can also
// take a code page for the text.
class KoParamString : public KoString {
public:
    KoParamString() = default;
    explicit KoParamString(koCPType cp) : KoString(cp) {}

    int initialize(const unsigned char* text);
    int initialize(const unsigned char* text, koCPType cp);
    int initialize(const unsigned char* text, KoSize len);
    int initialize(const unsigned char* text, KoSize len, koCPType cp);
    int initialize(KoSize size);
    int initialize(KoSize size, koCPType cp);

    // Uses up an argument number like a setParam call, so the next argument fills the placeholder
    // after this one.
    void buildMatchString(unsigned char* out, unsigned char kind);

    int setParam(const unsigned char* text);
    // const char* does not convert to const unsigned char* by itself, so this overload lets string
    // literals be passed; the bytes are unchanged.
    int setParam(const char* text) { return setParam(reinterpret_cast<const unsigned char*>(text)); }
    int setParam(unsigned long n);
    int setParam(long n);
    int setParam(unsigned long long n);
    int setParam(long long n);
    int setParam(const KoSubString& view);
    int setQuotedParam(const unsigned char* text, unsigned char quote);

    // A direct setParam call tries its argument even after a failure, whereas this operator does
    // nothing once failed is set.
    KoParamString& operator<<(const unsigned char* text)
    {
        if (!failed)
            setParam(text);
        return *this;
    }
    KoParamString& operator<<(const char* text)
    {
        if (!failed)
            setParam(text);
        return *this;
    }
    KoParamString& operator<<(const KoSubString& view)
    {
        if (!failed)
            setParam(view);
        return *this;
    }
    KoParamString& operator<<(unsigned long n)
    {
        if (!failed)
            setParam(n);
        return *this;
    }
    KoParamString& operator<<(long n)
    {
        if (!failed)
            setParam(n);
        return *this;
    }
    KoParamString& operator<<(unsigned long long n)
    {
        if (!failed)
            setParam(n);
        return *this;
    }
    KoParamString& operator<<(long long n)
    {
        if (!failed)
            setParam(n);
        return *this;
    }

    unsigned short getCounter() const { return counter; }
    void setCounter(unsigned short c) { counter = c; }
    bool hasFailed() const { return failed; }

    unsigned short counter = 0;
    bool failed = false;

private:
    int fill(unsigned char kind, const unsigned char* value, KoSize valueLen);
};
