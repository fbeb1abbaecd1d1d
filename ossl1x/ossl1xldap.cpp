// Connecting the multi-version build's directory client.
#include "ossl1x/ossl1xldap.h"

#include "core/koerror.h"
#include "core/komsgno.h"

namespace ossl1x {

namespace {

bool empty(const char* s)
{
    return s == nullptr || *s == 0;
}

void post2731(const char* text)
{
    KoError* e = addError(KO_MSG_LDAP_CONNECT);
    if (e != nullptr)
        *e << (text != nullptr ? text : "") << "";
}

} // namespace

int KoLDAP::connect()
{
    if (empty(host)) {
        addError(KO_MSG_LDAP_NO_HOST);
        return 1;
    }
    // This build has no ldaps://, so a password would go in the clear.
    if (password != nullptr && password->length() != 0) {
        post2731("A password is sent only over ldaps://.");
        return 1;
    }
    if (openSession("ldap://", empty(port) ? "389" : port, nullptr) != 0)
        return 1;
    KoBerval cred = {0, nullptr};
    return bindSession(empty(bindDN) ? nullptr : bindDN, &cred);
}

} // namespace ossl1x
