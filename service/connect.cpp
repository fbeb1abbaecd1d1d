#include "service/connect.h"

#include <cstring>
#include <new>

#include "core/ramgbvar.h"
#include "odbc/diag/odbcstate.h"
#include "core/strfunc.h"
#include "platform/kovaluep.h"
#include "service/cloudinfo.h"
#include "service/cloudsetup.h"
#include "service/statemen.h"

CloudConnection::CloudConnection(BaseEnv* environment) : BaseConnection(environment)
{
    threadingMode = THREADPERCONNECTION;
    declarations.wideHooks = true;
    declarations.unicodeWorkarounds = true;
    declarations.loginTimeoutSupport = true;
    declarations.queryTimeoutSupport = true;
    declarations.cancelWithoutLock = true;
    declarations.defaultLoginTimeout = 0;
    declarations.allowedEncryptionMethods = 0x2;
    declarations.protectedKeyTest = koIsSecretConnectionKey;
    declarations.wideTypeAttributes = true;
    declarations.failoverSupport = true;
    infoChain = &kCloudInfoTable;
    setupInfo = kCloudSetupInfo;
    setupInfoCount = kCloudSetupInfoCount;
    // The password is asked at the first browse step, and must be given.
    browsePasswordStep = 1;
    browsePasswordLevel = 1;
    browsePasswordMandatory = 1;
    // Statements follow the service's cursor behaviours at a transaction end.
    BaseConnection::statementTransactionEnd = &cloudStatementTransactionEnd;
    session.transport.transactionTimedOut = &cloudTimedOutExchange;
    session.transport.transactionContext = this;
    session.transport.exchanged = &cloudExchanged;
}

namespace {

const KoWChar kFailoverAttributes[] = {'H', 'o', 's', 't', 'N', 'a', 'm', 'e', 0, '*', 'P', 'o', 'r', 't', 'N', 'u',
                                       'm', 'b', 'e', 'r', 0, '*', 'D', 'a', 't', 'a', 'b', 'a', 's', 'e', 0, 0};
const KoWChar kFailoverShortAttributes[] = {'H', 'o', 's', 't', 0, '*', 'P', 'o', 'r', 't', 0, '*', 'D', 'B', 0, 0};
const KoWChar kFailoverDefaults[] = {0, 0, 0, 0};

} // namespace

const KoWChar* CloudConnection::getFailoverAttributes() { return kFailoverAttributes; }
const KoWChar* CloudConnection::getFailoverShortAttributes() { return kFailoverShortAttributes; }
const KoWChar* CloudConnection::getFailoverDefaultValues() { return kFailoverDefaults; }

int CloudConnection::allocStatement(BaseStatement** out)
{
    *out = new (std::nothrow) CloudStatement(this);
    if (*out == nullptr) {
        addOdbcError(ODBC_HY001);
        return 1;
    }
    return 0;
}

void CloudConnection::getDriverResourceStrW(unsigned short n, KoWChar* buffer, unsigned long size)
{
    if (size == 0)
        return;
    // Every number this connection uses is below 65000: the catalogue's.
    winGetString(buffer, size, n);
}
