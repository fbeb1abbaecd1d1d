// What the profile-file reader and writer and the load-time snapshot share:
// sizes, line ends, the section header, entries and how a value is shown in
// debug output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <type_traits>

#include "core/kotypes.h"
#include "platform/boslfile.h"
#include "platform/koblanks.h"

namespace koini {

const unsigned long WORK = 1024;
const size_t kMaxHeader = 514;

// A rewrite truncates the file in place, so that its owner and mode stay;
// the first try asks for the write lock as well.
constexpr unsigned kRewriteFlags = BOS_OPEN_CREATE | BOS_OPEN_RDWR | BOS_OPEN_TRUNCATE;
constexpr unsigned kRewriteLockedFlags = kRewriteFlags | BOS_OPEN_WRITE_LOCK;

template <class Unit>
inline bool isBlank(Unit c)
{
    return c == ' ' || c == '\t';
}

template <class Unit>
inline bool isLineEnd(Unit c)
{
    return c == '\n' || c == '\r';
}

// White space around a value, as a connection string's value is trimmed of
// it: the scanner's own (a line end ends the value first).
template <class Unit>
inline bool isValueSpace(Unit c)
{
    return koIsAsciiSpace(static_cast<unsigned long>(static_cast<typename std::make_unsigned<Unit>::type>(c)));
}

// Past one line end (CR, LF or CR LF) at p, never beyond limit.
inline const char* skipLineEnd(const char* p, const char* limit)
{
    if (p < limit && *p == '\r')
        ++p;
    if (p < limit && *p == '\n')
        ++p;
    return p;
}

// The file's own line end, by its first one; LF for a file that has none.
inline const char* lineEndStyle(const char* text)
{
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '\n')
            return "\n";
        if (*p == '\r')
            return p[1] == '\n' ? "\r\n" : "\r";
    }
    return "\n";
}

// Keys that name a secret: their values never appear in debug output.
inline bool isSecretKey(const char* key)
{
    if (key == nullptr)
        return false;
    static const char* const words[] = {"PWD", "PASS", "SECRET", "TOKEN", "KEY", "CRED"};
    for (const char* w : words)
        if (strcasestr(key, w) != nullptr)
            return true;
    return false;
}

inline const char* shown(const char* key, const char* value)
{
    if (value == nullptr)
        return "NULL";
    return isSecretKey(key) ? "*****" : value;
}

inline void buildHeader(char* header, const char* section)
{
    std::snprintf(header, kMaxHeader + 2, "[%.513s]", section);
}

// How every reader of INI text finds headers, entries and keys: the
// profile-file cache and the load-time snapshot read a file alike.

// The "]" that closes a header opening at open: a "[" at the start of a line,
// not after a comment mark, closed on its own line.  Null when open starts no header.
inline const char* headerClose(const char* begin, const char* open)
{
    bool atLineStart = open == begin || isLineEnd(open[-1]);
    if (!atLineStart)
        return nullptr;
    for (const char* q = open + 1; *q != 0 && !isLineEnd(*q); ++q)
        if (*q == ']')
            return q;
    return nullptr;
}

// Where the section that starts at open ends: the next "[" at a line start, or the text's end.
inline const char* sectionEndAfter(const char* begin, const char* close)
{
    const char* q = close + 1;
    for (;;) {
        q = std::strchr(q, '[');
        if (q == nullptr)
            return begin + std::strlen(begin);
        if (isLineEnd(q[-1]))
            return q;
        ++q;
    }
}

// The entry after the line at *at, up to the next header: its key (blanks
// trimmed, cut at the header bound) and its value (from past the "=" and the
// white space after it to the line end, white space at its end trimmed).
// *at is left at the line's end; false at the section's end.  Comment lines
// and lines without "=" are no entries.
template <class Unit>
bool nextEntry(const Unit** at, const Unit** keyStart, KoSize* keyLength, const Unit** valueStart,
               const Unit** valueEnd)
{
    const Unit* p = *at;
    for (;;) {
        while (*p != 0 && !isLineEnd(*p))
            ++p;
        while (isLineEnd(*p))
            ++p;
        while (isBlank(*p))
            ++p;
        if (*p == 0)
            return false;
        if (isLineEnd(*p) || *p == ';' || *p == '#')
            continue;
        if (*p == '[')
            return false;
        const Unit* k = p;
        const Unit* eq = p;
        while (*eq != 0 && !isLineEnd(*eq) && *eq != '=')
            ++eq;
        if (*eq != '=') {
            p = eq;
            continue;
        }
        const Unit* keyEnd = eq;
        while (keyEnd > k && isBlank(keyEnd[-1]))
            --keyEnd;
        KoSize n = static_cast<KoSize>(keyEnd - k);
        const Unit* v = eq;
        while ((isValueSpace(*v) && !isLineEnd(*v)) || *v == '=')
            ++v;
        const Unit* lineEnd = v;
        while (*lineEnd != 0 && !isLineEnd(*lineEnd))
            ++lineEnd;
        const Unit* e = lineEnd;
        while (e > v && isValueSpace(e[-1]))
            --e;
        *at = lineEnd;
        *keyStart = k;
        *keyLength = n > kMaxHeader ? kMaxHeader : n;
        *valueStart = v;
        *valueEnd = e;
        return true;
    }
}

// Each entry's key, NUL-separated, bounded by size with the final NUL always
// written; comment lines and lines without "=" are no entries.
inline long sectionKeyList(const char* start, const char* end, char* buffer, unsigned long size)
{
    unsigned long n = 0;
    const char* p = start;
    while (p < end && !isLineEnd(*p))
        ++p;
    while (p < end && n < size - 1) {
        while (p < end && isLineEnd(*p))
            ++p;
        while (p < end && isBlank(*p))
            ++p;
        const char* lineStart = p;
        while (p < end && !isLineEnd(*p))
            ++p;
        if (lineStart == p || *lineStart == ';' || *lineStart == '#')
            continue;
        const char* eq = static_cast<const char*>(std::memchr(lineStart, '=', static_cast<size_t>(p - lineStart)));
        if (eq == nullptr)
            continue;
        const char* keyEnd = eq;
        while (keyEnd > lineStart && isBlank(keyEnd[-1]))
            --keyEnd;
        for (const char* q = lineStart; q < keyEnd && n < size - 1; ++q)
            buffer[n++] = *q;
        if (n < size - 1)
            buffer[n++] = 0;
    }
    buffer[n++] = 0;
    return static_cast<long>(n);
}

} // namespace koini
