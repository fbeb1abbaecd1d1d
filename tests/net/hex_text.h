// Bytes as lower-case hex text, for tests that compare digests, keys and
// ciphertexts with published values.
#pragma once

#include <cstddef>
#include <string>

namespace testhex {

inline std::string toHex(const unsigned char* p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

} // namespace testhex
