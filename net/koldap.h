// LDAP client over an OpenLDAP-compatible library bound at run time: bind,
// one search, and the attribute values as a dictionary or as name=value; text.
#pragma once

#include <cstdint>

#include "core/kodict.h"
#include "core/kostring.h"
#include "core/membuf.h"
#include "net/kolibbind.h"

// The C API's types, declared here so no LDAP headers are needed.
typedef struct KoLdapOpaque KoLdapSession;
typedef struct KoLdapMessageOpaque KoLdapMessage;
typedef struct KoBerOpaque KoBerElement;
struct KoBerval {
    unsigned long bv_len;
    char* bv_val;
};

// OpenLDAP option numbers.
enum : int {
    KO_LDAP_OPT_PROTOCOL_VERSION = 0x0011,
    KO_LDAP_OPT_X_TLS_CACERTFILE = 0x6002,
    KO_LDAP_OPT_X_TLS_CERTFILE = 0x6004,
    KO_LDAP_OPT_X_TLS_KEYFILE = 0x6005,
    KO_LDAP_OPT_X_TLS_REQUIRE_CERT = 0x6006,
    KO_LDAP_OPT_X_TLS_PROTOCOL_MIN = 0x6007,
    KO_LDAP_OPT_X_TLS_NEWCTX = 0x600F,
    KO_LDAP_OPT_X_TLS_PROTOCOL_MAX = 0x601B
};

struct TLSVersionRange {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
};

// "lib" + first two characters of the module's base name + "ldap" + its last
// two, in the module's directory with its extension: nxtessa01.so gives
// libnxldap01.so.  1 when the name cannot be composed.
int koComposeLDAPLibraryName(const char* moduleName, char* out, unsigned long size);

class KoLDAPCallMapper : public UtlLibCallMapper {
public:
    // Binds libraryName, or the name composed from the driver's module name.
    int initialize(const char* libraryName);

    int ldap_initialize(KoLdapSession** ld, const char* uri);
    int ldap_sasl_bind_s(KoLdapSession* ld, const char* dn, const char* mechanism, KoBerval* cred);
    int ldap_unbind_ext(KoLdapSession* ld);
    int ldap_set_option(KoLdapSession* ld, int option, const void* value);
    const char* ldap_err2string(int code);
    int ldap_search_ext_s(KoLdapSession* ld, const char* base, int scope, const char* filter, char** attrs,
                          KoLdapMessage** result);
    KoLdapMessage* ldap_first_entry(KoLdapSession* ld, KoLdapMessage* m);
    KoLdapMessage* ldap_next_entry(KoLdapSession* ld, KoLdapMessage* m);
    int ldap_msgfree(KoLdapMessage* m);
    char* ldap_first_attribute(KoLdapSession* ld, KoLdapMessage* m, KoBerElement** ber);
    char* ldap_next_attribute(KoLdapSession* ld, KoLdapMessage* m, KoBerElement* ber);
    void ldap_memfree(void* p);
    void ber_free(KoBerElement* ber, int freeBuffer);
    KoBerval** ldap_get_values_len(KoLdapSession* ld, KoLdapMessage* m, const char* attr);
    int ldap_count_values_len(KoBerval** values);
    void ldap_value_free_len(KoBerval** values);
};

class KoLDAP : public KoObject {
public:
    KoLDAP() = default;
    ~KoLDAP() override;
    KoLDAP(const KoLDAP&) = delete;
    KoLDAP& operator=(const KoLDAP&) = delete;

    // 2730 without a host; 2731 for the TLS, connection and bind steps.  A
    // password is sent only with a bind DN and only over ldaps://.
    int connect();
    int disconnect();
    int loadDistinguishedName(unsigned short concatenate);
    // 0 with the value, 1 when absent (nothing posted).
    int findAttribute(const unsigned char* name, KoString** value);
    int convertToLDAPTLSVersion(TLSVersionRange& range);
    void reset();

    // Owned copies of the settings (null clears); 1 on memory failure.
    static int setText(char*& member, const char* text);
    // The password, kept enciphered under a key of this object's own.
    int setPassword(const KoWChar* text, long len);

    KoLdapSession* session = nullptr;
    KoDictionary values;
    char* host = nullptr;
    char* port = nullptr;
    KoMemoryBuffer* password = nullptr;
    char* bindDN = nullptr;
    char* baseDN = nullptr;
    char* searchBase = nullptr;
    char* attributePrefix = nullptr;
    std::int16_t connected = 0;
    std::int16_t scope = 0;
    KoString result;
    KoLDAPCallMapper* mapper = nullptr;
    char* filter = nullptr;
    char* duplicateName = nullptr;
    char** attributes = nullptr;
    char* caFile = nullptr;
    char* certFile = nullptr;
    char* tlsVersions = nullptr;
    std::int16_t useTLS = 0;
    std::int16_t validateCertificate = 1;
    // The library to bind; null for the name composed from the driver's.
    char* libraryName = nullptr;

protected:
    // The library bound on first use, then a session on scheme, host and
    // portText (an open one closed first).  0, or 1 with the reason posted:
    // 2731 with initFailure and the library's text when it refuses the URL,
    // with the library's text alone when initFailure is null.
    int openSession(const char* scheme, const char* portText, const char* initFailure);
    // The simple bind of the open session as dn; 0 and connected, or 1 with
    // 2731 and the library's text.
    int bindSession(const char* dn, KoBerval* cred);

private:
    int setSessionOption(int option, const void* value, const char* failureText);
    int bindPassword(KoBerval* cred, char** utf8);
    unsigned char passwordKey_[8] = {};
};
