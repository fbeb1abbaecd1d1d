// A driver of the tests with the service's server attributes, whose
// servers are up or down as the test says: the connect loop's tests and the
// connection's failover tests share it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "platform/kovaluep.h"
#include "tests/odbc/conn/double_connection.h"

namespace server_double {

inline const KoWChar* w(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

inline std::string narrow(const KoWChar* text)
{
    std::string out;
    for (size_t i = 0; text != nullptr && text[i] != 0; ++i)
        out += static_cast<char>(text[i]);
    return out;
}

// The service client's lists.
inline const char16_t kLong[] = u"HostName\0*PortNumber\0*Database\0";
inline const char16_t kShort[] = u"Host\0*Port\0*DB\0";
inline const char16_t kDefaults[] = u"\0\0\0";

// A driver with the service's server attributes; servers named in refused
// are down (08001) and those in fatal refuse with a non-retryable error.
class ServerConnection : public ConnectingDouble {
public:
    explicit ServerConnection(BaseEnv* environment) : ConnectingDouble(environment)
    {
        declare().failoverSupport = true;
    }
    const KoWChar* getFailoverAttributes() override { return reinterpret_cast<const KoWChar*>(kLong); }
    const KoWChar* getFailoverShortAttributes() override { return reinterpret_cast<const KoWChar*>(kShort); }
    const KoWChar* getFailoverDefaultValues() override { return reinterpret_cast<const KoWChar*>(kDefaults); }
    int connectInitW(void* parser) override
    {
        // Reads where this try goes, as the service client does.
        KoWChar* host = nullptr;
        KoWChar* port = nullptr;
        unsigned short source = 0;
        auto* p = static_cast<KoValueParserW*>(parser);
        if (getConnectionValue(p, w(u"Host"), w(u"HostName"), nullptr, &host, &source, 0) != 0 ||
            getConnectionValue(p, w(u"Port"), w(u"PortNumber"), w(u"80"), &port, &source, 0) != 0)
            return 1;
        target = narrow(host) + ":" + narrow(port);
        ramFreeC(host);
        ramFreeC(port);
        return 0;
    }
    int connectLogon() override
    {
        tries.push_back(target);
        if (refused.count(target) > 0) {
            addOdbcError(ODBC_08001);
            return 1;
        }
        if (fatal.count(target) > 0) {
            addOdbcError(ODBC_HY000);
            return 1;
        }
        return 0;
    }
    int endTransaction(short) override { return 0; }
    int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) override
    {
        applied.push_back({attribute, value});
        return BaseConnection::setConnectOption(attribute, value, length);
    }

    std::string target;
    std::vector<std::string> tries;
    std::vector<std::pair<std::int32_t, std::uint64_t>> applied;
    // Shared by every connection, as servers are.
    static inline std::set<std::string> refused;
    static inline std::set<std::string> fatal;
};

// An environment whose new connections (a failover's) are of the double.
using ServerEnv = DoubleEnv<ServerConnection>;

// Every server up, and a new handle of the framework on env (stub, which
// owns conn) over a new double; what attaching the double returned.
inline int attachServer(BaseEnv* env, BaseStubConnection*& stub, ServerConnection*& conn)
{
    ServerConnection::refused.clear();
    ServerConnection::fatal.clear();
    return attachDouble(env, stub, conn);
}

// SQLDriverConnectW of conn with text, without a prompt; out gets the
// completed string.
inline SQLRETURN driverConnect(BaseConnection* conn, const std::string& text, std::string* out = nullptr)
{
    std::u16string in(text.begin(), text.end());
    SQLWCHAR buffer[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = conn->SQLDriverConnectW(nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, buffer, 1024,
                                                 &length, SQL_DRIVER_NOPROMPT);
    if (out != nullptr)
        *out = narrow(reinterpret_cast<const KoWChar*>(buffer));
    return rc;
}

} // namespace server_double
