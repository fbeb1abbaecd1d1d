// What the profile-file reader and writer share: sizes, line ends, the
// section header and how a value is shown in debug output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <strings.h>

#include "platform/boslfile.h"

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

} // namespace koini
