// The failing base operations of the security services.
#include "core/komsgno.h"
#include "net/kosecsvc.h"

#include "core/koerror.h"

// Posts the error and returns 1, so a base method can fail by returning this call directly.
int KoSecurityServices::unsupported()
{
    KoError* e = addError(KO_MSG_CONVERSION_TABLE);
    e->setOdbcErrorNumber(60);
    e->setSqlState("HY000");
    return 1;
}

int KoSecurityServices::setServicePrincipalName(const KoWChar*)
{
    return unsupported();
}

int KoSecurityServices::setServicePrincipalName(const unsigned char*)
{
    return unsupported();
}

// The output buffer, its length and the continue flag are left untouched, so a caller has to test
// the result before reading them.
int KoSecurityServices::getSecurityToken(const unsigned char*, unsigned long, unsigned char*, unsigned long,
                                         unsigned long*, int*)
{
    return unsupported();
}

int KoSecurityServices::hiveFinalHandShake(const unsigned char*, unsigned long, unsigned char*, unsigned long,
                                           unsigned long*)
{
    return unsupported();
}
