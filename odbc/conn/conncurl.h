// The connection's libcurl client: the proxy tunnel set-up and the HTTPS
// request for an access token, with the strategy that describes the request.
#pragma once

#include <cstddef>

#include "net/kocurl.h"

namespace AzureEntraAccessTokenStrategy {

// What one token request sends; the caller's strategy fills it in.
class BaseStrategy {
public:
    virtual ~BaseStrategy() = default;
    virtual const char* getRequestURL() const = 0;
    // Null: no body.
    virtual const char* getRequestBody() const = 0;
    virtual std::size_t getHeaderCount() const = 0;
    virtual const char* getHeaderLine(std::size_t i) const = 0;
    virtual eRequestType getRequestType() const { return KO_REQUEST_POST; }
    // Seconds to wait for the connection to the token endpoint.
    virtual long getTimeout() const { return 30; }
    // The message posted (ODBC error 21) when no token comes back.
    virtual unsigned short getMessageNumber() const = 0;
};

} // namespace AzureEntraAccessTokenStrategy

// The token read from the answer; wiped when it goes.
struct AccessTokenInfo {
    AccessTokenInfo() = default;
    AccessTokenInfo(const AccessTokenInfo&) = delete;
    AccessTokenInfo& operator=(const AccessTokenInfo&) = delete;
    ~AccessTokenInfo() { clear(); }
    void clear();

    char* token = nullptr;       // ramAlloc'd, terminated
    long long expiresIn = 0;     // seconds, 0 when the answer gave none
};

// The string value of key in a JSON object (escapes decoded) as a new
// terminated text (ramFreeC); numbers are given as their text.  Null when
// the key is missing or its value is neither a string nor a number.
char* koJsonValue(const char* json, std::size_t length, const char* key);
