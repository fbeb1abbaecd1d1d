// The directory client of the multi-version OpenSSL build: plain ldap://
// only, no TLS or protocol-version options, an unauthenticated or
// anonymous simple bind.
#pragma once

#include "net/koldap.h"

namespace ossl1x {

class KoLDAP : public ::KoLDAP {
public:
    // 2730 without a host; 2731 for a password (it would travel in the
    // clear), a failed initialise or a failed bind.  Without a port the
    // URL carries 389.
    int connect();
};

} // namespace ossl1x
