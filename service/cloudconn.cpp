// The service connection's connect and disconnect around its session.
#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "platform/kovaluep.h"
#include "service/cloudkeys.h"
#include "service/connect.h"

CloudConnection::~CloudConnection() { setToAllocatedState(); }

int CloudConnection::connectInitW(void* parser)
{
    KoValueParserW* values = static_cast<KoValueParserW*>(parser);
    if (cloudReadKeys(*this, values, &session.keys, &session.transport.settings) != 0)
        return 1;
    session.errors.messagePrefix = session.keys.messagePrefix;
    // A new login starts without an earlier session's time-out or lost transaction.
    session.errors.transactionTimedOut = false;
    ramFreeC(session.errors.timeoutMessage);
    session.errors.timeoutMessage = nullptr;
    session.errors.timeoutState[0] = 0;
    transactionLost = commitRefused = false;
    session.transport.reloginHandler = this;
    // HostName names a failover server; read so that the keyword counts as known.
    static const KoWChar name[] = {'H', 'o', 's', 't', 'N', 'a', 'm', 'e', 0};
    static const KoWChar alias[] = {'H', 'o', 's', 't', 0};
    KoWChar* value = nullptr;
    unsigned short source = KO_SRC_NONE;
    if (getConnectionValue(values, alias, name, nullptr, &value, &source, 0) != 0)
        return 1;
    ramFreeC(value);
    return 0;
}

int CloudConnection::setToAllocatedStateWithReason(int) { return setToAllocatedState(); }
