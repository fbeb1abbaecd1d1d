// Helpers for the string function tests: byte and UTF-16 forms of one case text,
// and a scoped LC_CTYPE switch that skips the test when the locale is missing.
#pragma once

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kotypes.h"

using U8 = std::vector<unsigned char>;
using U16 = std::vector<KoWChar>;

// Terminated byte copy of s (s may hold zero bytes when given with a length).
inline U8 bytes(const std::string& s)
{
    U8 v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Terminated UTF-16 copy of s, each byte widened to one unit.
inline U16 widen(const std::string& s)
{
    U16 v;
    for (unsigned char c : s)
        v.push_back(c);
    v.push_back(0);
    return v;
}

inline U16 units(std::initializer_list<KoWChar> l)
{
    U16 v(l);
    v.push_back(0);
    return v;
}

inline std::string narrow(const KoWChar* p, KoSize n)
{
    std::string s;
    for (KoSize i = 0; i < n; ++i)
        s.push_back((char)p[i]);
    return s;
}

inline const unsigned char* uc(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Switches LC_CTYPE for the scope; ok() is false when none of the names exists.
class LocaleScope {
public:
    explicit LocaleScope(std::initializer_list<const char*> names)
    {
        const char* cur = std::setlocale(LC_CTYPE, nullptr);
        saved_ = cur != nullptr ? cur : "C";
        for (const char* n : names) {
            if (std::setlocale(LC_CTYPE, n) != nullptr) {
                ok_ = true;
                break;
            }
        }
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

#define KO_SJIS_LOCALE {"ja_JP.SJIS", "ja_JP.sjis", "ja_JP.Shift_JIS"}
#define KO_EUCJP_LOCALE {"ja_JP.EUC-JP", "ja_JP.eucjp", "ja_JP.eucJP"}
#define KO_UTF8_LOCALE {"en_US.UTF-8", "en_US.utf8", "C.UTF-8", "C.utf8"}
#define KO_LATIN1_LOCALE {"en_US.ISO-8859-1", "en_US.iso88591"}

#define KO_NEED_LOCALE(scope, names)                                              \
    LocaleScope scope(names);                                                     \
    if (!scope.ok())                                                              \
    GTEST_SKIP() << "locale not installed: generate it with localedef"
