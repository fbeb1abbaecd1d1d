// The service connection's connect and disconnect around its session.
#include "core/koerror.h"
#include "platform/kovaluep.h"
#include "service/cloudkeys.h"
#include "service/connect.h"

CloudConnection::~CloudConnection() { setToAllocatedState(); }

int CloudConnection::connectInitW(void* parser)
{
    if (cloudReadKeys(*this, static_cast<KoValueParserW*>(parser), &session.keys, &session.transport.settings) != 0)
        return 1;
    session.errors.messagePrefix = session.keys.messagePrefix;
    session.transport.reloginHandler = this;
    return 0;
}

int CloudConnection::finishConnect(KoValueParserW* parser)
{
    if (connectInitW(parser) != 0 || connectLogon() != 0) {
        // Whatever a failed login made is released now, not at the next connect.
        setToAllocatedState();
        return 1;
    }
    stateFlags |= 0x01;
    return 0;
}

SQLRETURN CloudConnection::SQLDisconnect()
{
    standardEntrance(9);
    setToAllocatedState();
    stateFlags &= static_cast<unsigned char>(~0x01);
    return standardExit(SQL_SUCCESS);
}

int CloudConnection::relogin(int)
{
    // The transport's reloggingIn tells connectLogon which kind it is.
    return connectLogon();
}
