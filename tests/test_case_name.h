// Readable names for the cases of a parameterised table, built from the
// case's own fields, so ctest and GoogleTest show "Table/Find.X/hello_world"
// instead of "/3" or a dump of the parameter's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kotest {

// Text as a name part: ASCII letters and digits kept, each run of anything
// else one '_'; "" is "Empty" and null "Null".
inline std::string namePart(std::string_view text)
{
    if (text.empty())
        return "Empty";
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (keep)
            out += static_cast<char>(c);
        else if (out.empty() || out.back() != '_')
            out += '_';
    }
    return out;
}

inline std::string namePart(const char* text) { return text != nullptr ? namePart(std::string_view(text)) : "Null"; }
inline std::string namePart(const std::string& text) { return namePart(std::string_view(text)); }

// UTF-16 text: ASCII as above, any other unit as "u" and its hexadecimal code.
inline std::string namePart(std::u16string_view text)
{
    std::string narrow;
    for (char16_t c : text) {
        if (c < 0x80) {
            narrow += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            narrow += "_u";
            for (int shift = 12; shift >= 0; shift -= 4)
                narrow += digits[(c >> shift) & 0xF];
            narrow += '_';
        }
    }
    return namePart(std::string_view(narrow));
}

inline std::string namePart(const char16_t* text) { return text != nullptr ? namePart(std::u16string_view(text)) : "Null"; }
inline std::string namePart(const std::u16string& text) { return namePart(std::u16string_view(text)); }

// A name part that keeps every character distinguishable, for tables whose
// cases differ only in punctuation: letters and digits as they are, anything
// else as a short word between underscores ("it's" is "it_q_s").
struct Spelled {
    std::string name;
};

inline Spelled spelled(std::string_view text)
{
    if (text.empty())
        return {"Empty"};
    static const struct {
        char c;
        const char* word;
    } words[] = {{' ', "sp"},    {'\'', "q"},     {'"', "dq"},    {'.', "dot"},  {'/', "sl"},    {'\\', "bs"},
                 {'%', "pct"},   {'_', "us"},     {'[', "lb"},    {']', "rb"},   {'*', "star"},  {'?', "qm"},
                 {'-', "dash"},  {',', "comma"},  {';', "semi"},  {':', "colon"}, {'=', "eq"},   {'{', "lc"},
                 {'}', "rc"},    {'(', "lp"},     {')', "rp"},    {'\t', "tab"}, {'\n', "nl"},   {'\r', "cr"},
                 {'!', "excl"},  {'@', "at"},     {'#', "hash"},  {'$', "dollar"}, {'&', "amp"}, {'+', "plus"},
                 {'<', "lt"},    {'>', "gt"},     {'^', "caret"}, {'`', "bt"},   {'|', "bar"},   {'~', "tilde"}};
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
            continue;
        }
        const char* word = nullptr;
        for (const auto& w : words)
            if (static_cast<unsigned char>(w.c) == c)
                word = w.word;
        out += '_';
        if (word != nullptr) {
            out += word;
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += 'x';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
        out += '_';
    }
    return {out};
}

inline Spelled spelled(const char* text) { return text != nullptr ? spelled(std::string_view(text)) : Spelled{"Null"}; }

inline Spelled spelled(std::u16string_view text)
{
    std::string narrow;
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            narrow += static_cast<char>(c);
            continue;
        }
        out += narrow.empty() ? "" : spelled(narrow).name;
        narrow.clear();
        static const char digits[] = "0123456789ABCDEF";
        out += "_u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += digits[(c >> shift) & 0xF];
        out += '_';
    }
    if (!narrow.empty() || out.empty())
        out += spelled(narrow).name;
    return {out};
}

inline Spelled spelled(const char16_t* text)
{
    return text != nullptr ? spelled(std::u16string_view(text)) : Spelled{"Null"};
}

inline std::string namePart(const Spelled& s) { return s.name; }

// Numbers in decimal, a minus sign as "Minus".
template <class Number, std::enable_if_t<std::is_integral_v<Number>, int> = 0>
std::string namePart(Number n)
{
    if constexpr (std::is_signed_v<Number>) {
        if (n < 0)
            return "Minus" + std::to_string(0ULL - static_cast<unsigned long long>(n));  // INT64_MIN too
    }
    return std::to_string(n);
}

// The parts joined by '_' into one name.
template <class First, class... Rest>
std::string caseName(const First& first, const Rest&... rest)
{
    std::string out = namePart(first);
    ((out += "_", out += namePart(rest)), ...);
    return out;
}

// For a table given as an array: the name of table[index], with "_2", "_3"
// and so on after a name that an earlier case already has.
template <class Case, std::size_t N, class NameOf>
std::string uniqueName(const Case (&table)[N], std::size_t index, NameOf nameOf)
{
    const std::string name = nameOf(table[index]);
    int seen = 1;
    for (std::size_t i = 0; i < index; ++i)
        seen += nameOf(table[i]) == name;
    return seen == 1 ? name : name + "_" + std::to_string(seen);
}

}  // namespace kotest
