// Security services: the token producers of a challenge-response
// authentication, one round trip at a time.
#pragma once

#include "core/koobject.h"
#include "core/kotypes.h"

enum KoSecurityServicesType { KO_SECURITY_KERBEROS = 0, KO_SECURITY_NTLM = 1 };

class KoSecurityServices : public KoObject {
public:
    KoSecurityServices() = default;
    KoSecurityServices(const KoSecurityServices&) = delete;
    KoSecurityServices& operator=(const KoSecurityServices&) = delete;
    ~KoSecurityServices() override = default;

    // All four: 0 done, 1 failed with the error posted.  The base versions
    // post 2738 (HY000).
    virtual int setServicePrincipalName(const KoWChar* name);
    virtual int setServicePrincipalName(const unsigned char* name);
    virtual int getSecurityToken(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                 unsigned long outCapacity, unsigned long* outLen, int* continueNeeded);
    virtual int hiveFinalHandShake(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                   unsigned long outCapacity, unsigned long* outLen);

    // A Kerberos service over the named GSSAPI library (null: the default),
    // whatever the type; null with the error posted.
    static KoSecurityServices* createSecurityService(const KoWChar* gssLibrary, KoSecurityServicesType type);
    static KoSecurityServices* createSecurityService(const unsigned char* gssLibrary, KoSecurityServicesType type);

protected:
    static int unsupported();
};
