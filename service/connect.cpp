#include "service/connect.h"

#include <cstring>

#include "core/ramgbvar.h"
#include "core/strfunc.h"
#include "platform/kovaluep.h"
#include "service/statemen.h"

namespace {

void widen(const char* text, KoWChar* out)
{
    while ((*out++ = static_cast<unsigned char>(*text++)) != 0) {
    }
}

} // namespace

CloudConnection::CloudConnection(BaseEnv* environment) : BaseConnection(environment)
{
    threadingMode = THREADPERCONNECTION;
    declarations.wideHooks = true;
    declarations.unicodeWorkarounds = true;
    declarations.loginTimeoutSupport = true;
    declarations.queryTimeoutSupport = true;
    declarations.defaultLoginTimeout = 0;
    declarations.allowedEncryptionMethods = 0x2;
    declarations.protectedKeyTest = koIsSecretConnectionKey;
    declarations.wideTypeAttributes = true;
}

int CloudConnection::allocStatement(BaseStatement** out)
{
    *out = new CloudStatement(this);
    return *out == nullptr ? 1 : 0;  // the memory error is already marked
}

void CloudConnection::getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size)
{
    if (size == 0)
        return;
    // Every number this connection uses is below 65000: the catalogue's.
    winGetString(buffer, size, n);
}

int CloudConnection::connectInitW(void* parser)
{
    // The server's address, read so that the keywords count as known.
    static const char* const names[][2] = {{"HostName", "Host"}, {"PortNumber", "Port"}, {"Database", "DB"}};
    for (const auto& n : names) {
        KoWChar name[16], alias[8];
        widen(n[0], name);
        widen(n[1], alias);
        KoWChar* value = nullptr;
        unsigned short source = KO_SRC_NONE;
        if (getConnectionValue(static_cast<KoValueParserW*>(parser), alias, name, nullptr, &value, &source, 0) != 0)
            return 1;
        ramFreeC(value);
    }
    return 0;
}

int CloudConnection::connectLogon()
{
    // The service client's transport is not part of this build yet.
    addOdbcError(ODBC_08001);
    return 1;
}
