// KoSock's factory lives with the concrete pipes, the only place that knows them.
#include "net/kotcpip.h"
#include "platform/kosock.h"

KoSock* KoSock::createSocket(KoProtocolType kind)
{
    KoSock* pipe = nullptr;
    switch (kind) {
    case KO_PROTOCOL_TCP:
        pipe = new KoTCPIP();  // null with the memory error posted
        break;
    // The TLS pipes (kinds 2 and 3) join here when they are built.
    default:
        return nullptr;
    }
    if (pipe != nullptr)
        pipe->protocolKind = kind;
    return pipe;
}
