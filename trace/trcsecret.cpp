// Secrets kept out of the trace and information files.
#include <cctype>
#include <cstring>

#include "trace/nxtrace.h"

namespace {

// Decides which names count as secret and copies connection strings with the values of such keys
// replaced by asterisks. Both traceMaskConnectionString overloads run the same mask template,
// which splits the string into key=value parts and asks traceIsSecretName, through secretKey,
// about each key. Matching is by upper-case substring, so "Password" is caught by PASS.
const char* const kSecretWords[] = {"PWD", "PASS", "SECRET", "TOKEN", "KEY", "CRED"};

template <typename C>
bool secretKey(const C* key, std::size_t length)
{
    char upper[256];
    if (length >= sizeof upper)
        length = sizeof upper - 1;
    for (std::size_t i = 0; i < length; ++i) {
        // Wide characters above 127 become '?', which is in no secret word; toupper is defined
        // only for unsigned char values and EOF.
        const unsigned u = static_cast<unsigned>(key[i]);
        upper[i] = u < 128 ? static_cast<char>(std::toupper(static_cast<int>(u))) : '?';
    }
    upper[length] = '\0';
    return traceIsSecretName(upper, length, false);
}

// Returns the number of elements written, with no terminator added. The output can outgrow the
// input: "PWD=" is 4 characters and becomes "PWD=*****", 9, so out needs room for that.
template <typename C>
std::size_t mask(const C* in, std::size_t count, C* out)
{
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < count) {
        // A key runs to its '='; a part without one is copied as it is.
        std::size_t eq = i;
        while (eq < count && in[eq] != '=' && in[eq] != ';' && in[eq] != 0)
            ++eq;
        if (eq >= count || in[eq] != '=') {
            // Taking the separator along guarantees progress, and a terminator inside count
            // doesn't end the scan.
            const std::size_t end = eq < count ? eq + 1 : count;
            while (i < end)
                out[o++] = in[i++];
            continue;
        }
        const bool secret = secretKey(in + i, eq - i);
        while (i <= eq)
            out[o++] = in[i++];
        // The value: braced (a "}}" inside stands for one brace) or up to ';'
        // or a terminator, which stays.
        std::size_t end = i;
        while (end < count && in[end] == ' ')
            ++end;
        // Inside braces a ';' belongs to the value: in "PWD={a;b}}c};" the value ends after the
        // last brace, not at "a".
        if (end < count && in[end] == '{') {
            ++end;
            while (end < count) {
                if (in[end] == '}') {
                    if (end + 1 < count && in[end + 1] == '}') {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
        }
        while (end < count && in[end] != ';' && in[end] != 0)
            ++end;
        if (secret) {
            // A fixed five asterisks, even for an empty value, so the length isn't shown.
            for (int k = 0; k < 5; ++k)
                out[o++] = '*';
            i = end;
        } else {
            while (i < end)
                out[o++] = in[i++];
        }
        if (i < count)
            out[o++] = in[i++];  // the ';' or the terminator
    }
    return o;
}

} // namespace

bool traceIsSecretName(const char* name, std::size_t length, bool withCred)
{
    char upper[256];
    if (length >= sizeof upper)
        length = sizeof upper - 1;
    for (std::size_t i = 0; i < length; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    upper[length] = '\0';
    for (const char* word : kSecretWords) {
        // CRED counts only when the caller asks for it; connection string keys are checked without
        // it.
        if (!withCred && std::strcmp(word, "CRED") == 0)
            continue;
        if (std::strstr(upper, word) != nullptr)
            return true;
    }
    return false;
}

std::size_t traceMaskConnectionString(const unsigned char* in, std::size_t count, unsigned char* out)
{
    return mask(in, count, out);
}

std::size_t traceMaskConnectionString(const unsigned short* in, std::size_t count, unsigned short* out)
{
    return mask(in, count, out);
}
