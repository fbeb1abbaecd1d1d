// Connecting the multi-version build's directory client.
#include "ossl1x/ossl1xldap.h"

#include <cstdio>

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
    if (mapper == nullptr) {
        mapper = new KoLDAPCallMapper;
        if (mapper == nullptr)
            return 1;
    }
    if (mapper->callMapper == nullptr && mapper->initialize(libraryName) != 0)
        return 1;
    char url[1024];
    const int n = std::snprintf(url, sizeof url, "ldap://%s:%s", host, empty(port) ? "389" : port);
    if (n < 0 || static_cast<size_t>(n) >= sizeof url) {
        post2731("LDAP Initialize failed:");
        return 1;
    }
    if (session != nullptr)
        disconnect();
    int rc = mapper->ldap_initialize(&session, url);
    if (static_cast<std::int16_t>(rc) != 0) {
        post2731(mapper->ldap_err2string(rc));
        session = nullptr;
        return 1;
    }
    KoBerval cred = {0, nullptr};
    rc = mapper->ldap_sasl_bind_s(session, empty(bindDN) ? nullptr : bindDN, nullptr, &cred);
    if (static_cast<std::int16_t>(rc) != 0) {
        post2731(mapper->ldap_err2string(rc));
        return 1;
    }
    connected = 1;
    return 0;
}

} // namespace ossl1x
