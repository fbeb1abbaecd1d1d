// Private helpers shared by the units of the file layer.
#pragma once

#include <cstdio>
#include <cstring>

#include "platform/boslstr.h"

namespace bosl {

// Working size of names and paths inside the layer.
constexpr unsigned long WORK = 1024;

inline void copyBounded(char* out, unsigned long outSize, const char* text)
{
    kostrlcpy(out, text, outSize);
}

inline bool endsWithSlash(const char* s)
{
    size_t n = std::strlen(s);
    return n > 0 && s[n - 1] == '/';
}

// dir + "/" (unless dir ends with one) + name, bounded to 1023 bytes.
inline void joinPath(char* out, const char* dir, const char* name)
{
    const int n = std::snprintf(out, WORK, "%s%s%s", dir, endsWithSlash(dir) ? "" : "/", name);
    if (n < 0)
        out[0] = 0;
}

} // namespace bosl
