// KoSock's factory lives with the concrete pipes, the only place that knows them.
#include <new>

#include "core/koerror.h"
#include "net/kotcpip.h"
#include "net/kotls.h"
#include "net/kotlspkt.h"
#include "platform/kosock.h"

KoSock* KoSock::createSocket(KoProtocolType kind)
{
    KoSock* pipe = nullptr;
    switch (kind) {
    case KO_PROTOCOL_TCP:
        pipe = new KoTCPIP();  // null with the memory error posted
        break;
    case KO_PROTOCOL_TLS:
        pipe = new (std::nothrow) KoSSLSock();
        break;
    case KO_PROTOCOL_TLS_PACKETS:
        pipe = new (std::nothrow) KoSSLSS();
        break;
    default:
        return nullptr;
    }
    if (pipe == nullptr) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
    }
    pipe->protocolKind = kind;
    return pipe;
}
