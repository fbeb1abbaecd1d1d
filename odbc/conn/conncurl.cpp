// The connection's libcurl client: proxy tunnel set-up and the access-token
// request.
#include "odbc/conn/conncurl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/cpconv.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connmsgno.h"
#include "odbc/diag/baseerr.h"

namespace {


// UTF-16 to a new UTF-8 text; null when it cannot be converted.
char* toUtf8(const unsigned short* text)
{
    // A null input gives null as well, so callers see it as a failed conversion.
    if (text == nullptr)
        return nullptr;
    std::size_t units = 0;
    while (text[units] != 0)
        ++units;
    // Three bytes per UTF-16 unit is the worst case: a single unit needs at most 3 bytes and a
    // surrogate pair 4 for its two units. The extra byte is for the terminator, so 2 units reserve
    // 7 bytes.
    const long size = static_cast<long>(units) * 3 + 1;
    auto* out = static_cast<unsigned char*>(ramAlloc(static_cast<KoSize>(size)));
    if (out == nullptr)
        return nullptr;
    long written = 0;
    // Demanding written < size keeps out[written] inside the block for the terminating zero.
    if (nyUTF16ToUTF8(out, size, text, static_cast<long>(units), &written, 0) != KO_CONVERT_OK || written >= size) {
        ramFreeC(out);
        return nullptr;
    }
    out[written] = 0;
    return reinterpret_cast<char*>(out);
}

const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    return p;
}

// Appends one code point as UTF-8 in one, two or three bytes. For example 0xE9 becomes C3 A9 and
// 0x20AC becomes E2 82 AC.
void putUtf8(std::string* out, unsigned long cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads the JSON string starting at the quote p; the position after it, or null.
const char* readString(const char* p, const char* end, std::string* out)
{
    // Steps over the opening quote. The decoded text is appended to out, which is not cleared
    // here, so callers pass an empty string.
    ++p;
    while (p < end && *p != '"') {
        if (*p != '\\') {
            out->push_back(*p++);
            continue;
        }
        if (++p >= end)
            return nullptr;
        switch (*p) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'u': {
            // p stands on the 'u', so five characters must remain: the 'u' and four digits.
            if (end - p < 5)
                return nullptr;
            char hex[5] = {p[1], p[2], p[3], p[4], 0};
            char* stop = nullptr;
            const unsigned long cp = std::strtoul(hex, &stop, 16);
            // strtoul stops at the first character that is not a hex digit; stopping before the
            // fourth one rejects the whole string.
            if (stop != hex + 4)
                return nullptr;
            putUtf8(out, cp);
            // Moves to the last digit; the shared ++p after the switch then steps past it.
            p += 4;
            break;
        }
        // Covers the quote, backslash and slash escapes, which stand for themselves. An unknown
        // escape is likewise kept without its backslash.
        default: out->push_back(*p); break;
        }
        ++p;
    }
    // Running out of input before the closing quote is a failure, not a shorter string.
    return p < end ? p + 1 : nullptr;
}

char* copyOut(const std::string& s)
{
    auto* p = static_cast<char*>(ramAlloc(s.size() + 1));
    if (p != nullptr) {
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = 0;
    }
    return p;
}

} // namespace

// Zeroes the token up to its terminator and frees it, so token must be a null-terminated block
// from the ram allocator. Resetting the pointer makes a second call harmless.
void AccessTokenInfo::clear()
{
    if (token != nullptr) {
        std::memset(token, 0, std::strlen(token));
        ramFreeC(token);
        token = nullptr;
    }
    expiresIn = 0;
}

// Returns a new null-terminated copy of a top-level string or number, which the caller releases
// with ramFreeC. Null covers a missing key, malformed text, a value of another kind and lack of
// memory alike. Scanning stops at the first match, so of duplicate keys the first wins and text
// after it is not checked. For {"a":{"k":1},"k":2} and key k the result is "2".
char* koJsonValue(const char* json, std::size_t length, const char* key)
{
    if (json == nullptr || key == nullptr)
        return nullptr;
    const char* end = json + length;
    const char* p = skipBlanks(json, end);
    if (p >= end || *p != '{')
        return nullptr;
    ++p;
    // Only the top level's members: nested values are skipped whole.
    for (;;) {
        p = skipBlanks(p, end);
        if (p >= end || *p != '"')
            return nullptr;
        std::string name;
        p = readString(p, end, &name);
        if (p == nullptr)
            return nullptr;
        p = skipBlanks(p, end);
        if (p >= end || *p != ':')
            return nullptr;
        p = skipBlanks(p + 1, end);
        if (p >= end)
            return nullptr;
        const bool wanted = name == key;
        if (*p == '"') {
            std::string value;
            p = readString(p, end, &value);
            if (p == nullptr)
                return nullptr;
            if (wanted)
                return copyOut(value);
        } else if (*p == '{' || *p == '[') {
            if (wanted)
                return nullptr;
            // Counts brackets until the one that opened the value is closed; braces and square
            // brackets share one counter.
            int depth = 0;
            while (p < end) {
                // Strings are read as a unit so that a bracket or an escaped quote inside one does
                // not disturb the depth.
                if (*p == '"') {
                    std::string skipped;
                    p = readString(p, end, &skipped);
                    if (p == nullptr)
                        return nullptr;
                    continue;
                }
                if (*p == '{' || *p == '[')
                    ++depth;
                else if ((*p == '}' || *p == ']') && --depth == 0) {
                    ++p;
                    break;
                }
                ++p;
            }
        } else {
            const char* start = p;
            while (p < end && *p != ',' && *p != '}' && *p != ' ' && *p != '\r' && *p != '\n' && *p != '\t')
                ++p;
            if (wanted) {
                // Only the first character is tested, so true, false and null give no value, while
                // a number is returned as its original text.
                const bool number = (*start == '-' || (*start >= '0' && *start <= '9'));
                return number ? copyOut(std::string(start, p)) : nullptr;
            }
        }
        p = skipBlanks(p, end);
        // Anything but a comma ends the search; for a closing brace that means the key was not
        // found.
        if (p >= end || *p != ',')
            return nullptr;
        ++p;
    }
}

// Replaces the connection's client. The old one is deleted first, so pointers to it are invalid
// even when loading fails, and on failure curl is left null.
int BaseConnection::loadCurlLib()
{
    delete curl;
    curl = new (std::nothrow) KoCURL();
    if (curl == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    if (curl->loadCURLdll() != 0) {
        delete curl;
        curl = nullptr;
        return 1;
    }
    return 0;
}

// Prepares the connection's client for a tunnel through the configured proxy to host and port. The
// order is fixed: load the library, initialize with the proxy options, set the target URL, then
// apply the proxy options to the handle. Returns 1 at the first step that fails.
short BaseConnection::setupCURL(const unsigned short* host, const unsigned short* port)
{
    if (optionNumber(OPT_ProxyMode) == 0) {
        addOdbcError(ODBC_HY000, KO_MSG_NO_PROXY_MODE);
        return 1;
    }
    if (loadCurlLib() != 0)
        return 1;
    curlTunnel = 1;
    char proxyPort[32];
    // 32 bytes hold any 64-bit number, which takes at most 20 characters with its sign.
    std::snprintf(proxyPort, sizeof proxyPort, "%lld", static_cast<long long>(optionNumber(OPT_ProxyPort)));
    if (curl->initializeCURL(optionText8(OPT_ProxyHost), proxyPort, static_cast<KoProxyMode>(optionNumber(OPT_ProxyMode)),
                             1, optionText8(OPT_ProxyUser), optionText8(OPT_ProxyPassword)) != 0) {
        *addError(KO_MSG_CURL_NOT_LOADED) << "";
        return 1;
    }
    char* host8 = toUtf8(host);
    char* port8 = toUtf8(port);
    short rc = 0;
    // Both texts are converted before the test, so either may be null here, and both are released
    // below on every outcome.
    if (host8 == nullptr || port8 == nullptr) {
        addOdbcError(ODBC_HY000)->appendText(reinterpret_cast<const unsigned char*>(" UTF16 to UTF8 failed"));
        rc = 1;
    } else if (curl->setupCurlURL(host8, port8) != 0 || curl->setProxySetOpts() != 0) {
        rc = 1;
    }
    ramFreeC(host8);
    ramFreeC(port8);
    return rc;
}

// Sends the request the strategy describes and stores the token and its lifetime in tokenInfo. It
// uses a client of its own, so the connection's curl and its tunnel settings are not touched.
// Returns 0 only when a non-empty access_token was found; otherwise tokenInfo stays cleared.
short BaseConnection::getAzureEntraAccessToken(AzureEntraAccessTokenStrategy::BaseStrategy& strategy,
                                               AccessTokenInfo& tokenInfo)
{
    tokenInfo.clear();
    KoCURL client;
    if (client.loadCURLdll() != 0 || client.initialize() != 0)
        return 1;
    const int validate = optionNumber(OPT_ValidateServerCertificate) != 0 ? 1 : 0;
    // A trust store set on the connection takes precedence over the TrustStore option.
    const char* trust = trustStore != nullptr ? reinterpret_cast<const char*>(trustStore) : optionText8(OPT_TrustStore);
    if (client.setHTTPSOptions(validate, trust) != 0 || client.setConnectionTimeout(strategy.getTimeout()) != 0)
        return 1;
    curl_slist* headers = nullptr;
    for (std::size_t i = 0; i < strategy.getHeaderCount(); ++i) {
        // curl_slist_append returns null on failure and leaves the old list intact, so the result
        // goes to a separate variable; assigning it straight to headers would lose the list that
        // must be freed.
        curl_slist* grown = client.mapper().curl_slist_append(headers, strategy.getHeaderLine(i));
        if (grown == nullptr) {
            client.mapper().curl_slist_free_all(headers);
            addOdbcError(ODBC_HY001);
            return 1;
        }
        headers = grown;
    }
    httpResponseBuffer response;
    const int sent = client.internalSendHTTPSRequest(strategy.getRequestURL(), headers, strategy.getRequestBody(),
                                                     &response, nullptr, strategy.getRequestType());
    // libcurl does not copy the header list, so it can be freed only once the request has
    // finished.
    client.mapper().curl_slist_free_all(headers);
    short rc = 1;
    if (sent == 0) {
        char* token = koJsonValue(response.data, response.length, "access_token");
        if (token != nullptr && token[0] != 0) {
            // Ownership passes to tokenInfo, whose clear() frees it. The token is a copy, so
            // wiping the response below does not affect it.
            tokenInfo.token = token;
            char* expires = koJsonValue(response.data, response.length, "expires_in");
            // The lifetime is optional: without it expiresIn keeps the 0 set by clear(). Both 3599
            // and "3599" in the reply give 3599.
            if (expires != nullptr)
                tokenInfo.expiresIn = std::strtoll(expires, nullptr, 10);
            ramFreeC(expires);
            rc = 0;
        } else {
            ramFreeC(token);
            const char* diagnostics = std::getenv("VEVOZ_DIAGNOSTICS");
            // The server's own error text is added only when the variable is exactly "1";
            // otherwise the strategy's general message is used.
            if (diagnostics != nullptr && std::strcmp(diagnostics, "1") == 0) {
                char* error = koJsonValue(response.data, response.length, "error");
                char* description = koJsonValue(response.data, response.length, "error_description");
                std::string text = " Acquiring FedAuth access token failed.\n[Error:";
                text += error != nullptr ? error : "";
                text += " ";
                text += description != nullptr ? description : "";
                text += "]";
                addOdbcError(ODBC_08001)->appendText(reinterpret_cast<const unsigned char*>(text.c_str()));
                ramFreeC(error);
                ramFreeC(description);
            } else {
                addOdbcError(ODBC_08001, strategy.getMessageNumber());
            }
        }
    }
    if (response.data != nullptr) {
        // The raw reply can contain the token, so it is zeroed over its full length before being
        // freed, whether or not a token was found.
        std::memset(response.data, 0, response.length);
        ramFreeC(response.data);
    }
    client.curlCleanUp();
    return rc;
}
