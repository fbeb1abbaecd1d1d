// LDAP client: connect with session-scoped TLS settings, simple bind, one
// search, and the values collected.
#include "core/komsgno.h"
#include "net/koldap.h"

#include <strings.h>
#include <sys/random.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/ramgbvar.h"
#include "platform/libmain.h"

namespace {

// An LDAP client that reaches its library through a table of run-time resolved functions instead
// of linking to it. KoLDAP keeps the settings; connect() checks them, has openSession() bind the
// library and create the session, puts the options on it, and ends with bindSession().
// loadDistinguishedName() then runs one search and stores what it finds either in the values
// dictionary, read by findAttribute(), or in the result string. The session handle and the mapper
// are shared by these steps, so the search needs an earlier successful connect(), and a session
// must be closed before reset() deletes the mapper.
typedef int (*InitializeFn)(KoLdapSession**, const char*);
typedef int (*SaslBindFn)(KoLdapSession*, const char*, const char*, KoBerval*, void**, void**, KoBerval**);
typedef int (*UnbindFn)(KoLdapSession*, void**, void**);
typedef int (*SetOptionFn)(KoLdapSession*, int, const void*);
typedef char* (*Err2StringFn)(int);
typedef int (*SearchFn)(KoLdapSession*, const char*, int, const char*, char**, int, void**, void**, void*, int,
                        KoLdapMessage**);
typedef KoLdapMessage* (*EntryFn)(KoLdapSession*, KoLdapMessage*);
typedef int (*MsgFreeFn)(KoLdapMessage*);
typedef char* (*FirstAttrFn)(KoLdapSession*, KoLdapMessage*, KoBerElement**);
typedef char* (*NextAttrFn)(KoLdapSession*, KoLdapMessage*, KoBerElement*);
typedef void (*MemFreeFn)(void*);
typedef void (*BerFreeFn)(KoBerElement*, int);
typedef KoBerval** (*GetValuesFn)(KoLdapSession*, KoLdapMessage*, const char*);
typedef int (*CountValuesFn)(KoBerval**);
typedef void (*ValueFreeFn)(KoBerval**);

// The address of this table is part of the cache key in UtlLibCallMapper::initialize(), so LDAP
// clients must share this one object to share one binding. The mask of 0 makes each row required
// unless it is flagged KO_FN_MAY_BE_MISSING, so a library lacking a required function fails at the
// bind and not at the first call.
const KoFunctionList LDAPFunctionList = {LDAPFuncArr, LDAP_COUNT, 0};

const char kInvalidVersion[] = "Invalid TLS protocol version specified: ";
const char kInitializeFailed[] = "LDAP Initialize failed:";

// Null parts are streamed as empty text, so callers may pass a library string or a setting without
// testing it first.
KoError* post2731(const char* a, const char* b)
{
    KoError* e = addError(KO_MSG_LDAP_CONNECT);
    *e << (a != nullptr ? a : "") << (b != nullptr ? b : "");
    return e;
}

bool empty(const char* s)
{
    return s == nullptr || *s == 0;
}

// One protocol name: 771 for TLS 1.2, 772 for TLS 1.3, 0 otherwise.
std::int32_t versionOf(const char* s, size_t n)
{
    // The name is a slice of a longer list and does not end at n, so both trimming loops are
    // bounded by n. Trimming lets "TLSv1.2, TLSv1.3" be written with a space after the comma.
    while (n > 0 && (*s == ' ' || *s == '\t')) {
        ++s;
        --n;
    }
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        --n;
    // The length is compared first because strncasecmp alone would accept a longer name that
    // merely begins with these seven characters, such as "TLSv1.25".
    if (n == 7 && strncasecmp(s, "TLSV1.2", 7) == 0)
        return 771;
    if (n == 7 && strncasecmp(s, "TLSV1.3", 7) == 0)
        return 772;
    return 0;
}

} // namespace

int koComposeLDAPLibraryName(const char* moduleName, char* out, unsigned long size)
{
    if (moduleName == nullptr || *moduleName == 0 || out == nullptr)
        return 1;
    // For "/opt/nxtessa01.so.1" the base starts after the slash, the first dot in it gives baseLen
    // 9, and dirLen is 5. The output is "/opt/" + "lib" + "nx" + "ldap" + "01" + ".so.1".
    // Searching for the dot from base keeps a dot in a directory name from being taken for the
    // extension.
    const char* slash = std::strrchr(moduleName, '/');
    const char* base = slash != nullptr ? slash + 1 : moduleName;
    const char* dot = std::strchr(base, '.');
    const size_t baseLen = dot != nullptr ? static_cast<size_t>(dot - base) : std::strlen(base);
    // With fewer than two characters, base + baseLen - 2 below would point before the base name.
    if (baseLen < 2)
        return 1;
    const int dirLen = static_cast<int>(base - moduleName);
    const int n = std::snprintf(out, size, "%.*slib%.2sldap%.2s%s%s", dirLen, moduleName, base,
                                base + baseLen - 2, dot != nullptr ? "." : "", dot != nullptr ? dot + 1 : "");
    // snprintf returns the length it needed, so a value of size or more means the name was cut. A
    // cut name is refused because it could match some other file.
    return n < 0 || static_cast<unsigned long>(n) >= size ? 1 : 0;
}

// ---- binding

int KoLDAPCallMapper::initialize(const char* libraryName)
{
    // The buffer may live on the stack because setLibName() takes its own copy before this method
    // returns.
    char composed[1024];
    if (libraryName == nullptr) {
        char module[1024];
        const int n = std::snprintf(module, sizeof module, "%s.so", BKOHINSTDLL);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof module ||
            koComposeLDAPLibraryName(module, composed, sizeof composed) != 0)
            return 1;
        libraryName = composed;
    }
    if (setLibName(libraryName) != 0)
        return 1;
    // This must be set before the base initialize(), which returns 1 without a function list and
    // compares this pointer with those of the bindings already cached.
    functionList = &LDAPFunctionList;
    return UtlLibCallMapper::initialize();
}

// Fetches the resolved address from the slot and casts it to the C signature. There is no null
// test here, so these wrappers may be called only after initialize() has returned 0.
#define KO_LDAP_FN(Type, slot) reinterpret_cast<Type>(getFunction(LDAP_##slot))

int KoLDAPCallMapper::ldap_initialize(KoLdapSession** ld, const char* uri)
{
    return KO_LDAP_FN(InitializeFn, ldap_initialize)(ld, uri);
}

int KoLDAPCallMapper::ldap_sasl_bind_s(KoLdapSession* ld, const char* dn, const char* mechanism, KoBerval* cred)
{
    // The three nulls are the server controls, the client controls and the place for credentials
    // returned by the server, none of which a simple bind needs.
    return KO_LDAP_FN(SaslBindFn, ldap_sasl_bind_s)(ld, dn, mechanism, cred, nullptr, nullptr, nullptr);
}

int KoLDAPCallMapper::ldap_unbind_ext(KoLdapSession* ld)
{
    return KO_LDAP_FN(UnbindFn, ldap_unbind_ext)(ld, nullptr, nullptr);
}

int KoLDAPCallMapper::ldap_set_option(KoLdapSession* ld, int option, const void* value)
{
    return KO_LDAP_FN(SetOptionFn, ldap_set_option)(ld, option, value);
}

const char* KoLDAPCallMapper::ldap_err2string(int code)
{
    const char* s = KO_LDAP_FN(Err2StringFn, ldap_err2string)(code);
    // An empty string replaces null so that the text can go straight into an error message.
    return s != nullptr ? s : "";
}

int KoLDAPCallMapper::ldap_search_ext_s(KoLdapSession* ld, const char* base, int scope, const char* filter,
                                        char** attrs, KoLdapMessage** result)
{
    // The 0 after attrs asks for values along with the attribute names. No controls or timeout are
    // passed, and the last 0 sets no size limit for this request.
    return KO_LDAP_FN(SearchFn, ldap_search_ext_s)(ld, base, scope, filter, attrs, 0, nullptr, nullptr, nullptr, 0,
                                                   result);
}

KoLdapMessage* KoLDAPCallMapper::ldap_first_entry(KoLdapSession* ld, KoLdapMessage* m)
{
    return KO_LDAP_FN(EntryFn, ldap_first_entry)(ld, m);
}

KoLdapMessage* KoLDAPCallMapper::ldap_next_entry(KoLdapSession* ld, KoLdapMessage* m)
{
    return KO_LDAP_FN(EntryFn, ldap_next_entry)(ld, m);
}

int KoLDAPCallMapper::ldap_msgfree(KoLdapMessage* m)
{
    return KO_LDAP_FN(MsgFreeFn, ldap_msgfree)(m);
}

char* KoLDAPCallMapper::ldap_first_attribute(KoLdapSession* ld, KoLdapMessage* m, KoBerElement** ber)
{
    return KO_LDAP_FN(FirstAttrFn, ldap_first_attribute)(ld, m, ber);
}

char* KoLDAPCallMapper::ldap_next_attribute(KoLdapSession* ld, KoLdapMessage* m, KoBerElement* ber)
{
    return KO_LDAP_FN(NextAttrFn, ldap_next_attribute)(ld, m, ber);
}

void KoLDAPCallMapper::ldap_memfree(void* p)
{
    KO_LDAP_FN(MemFreeFn, ldap_memfree)(p);
}

void KoLDAPCallMapper::ber_free(KoBerElement* ber, int freeBuffer)
{
    KO_LDAP_FN(BerFreeFn, ber_free)(ber, freeBuffer);
}

KoBerval** KoLDAPCallMapper::ldap_get_values_len(KoLdapSession* ld, KoLdapMessage* m, const char* attr)
{
    return KO_LDAP_FN(GetValuesFn, ldap_get_values_len)(ld, m, attr);
}

int KoLDAPCallMapper::ldap_count_values_len(KoBerval** values)
{
    return KO_LDAP_FN(CountValuesFn, ldap_count_values_len)(values);
}

void KoLDAPCallMapper::ldap_value_free_len(KoBerval** values)
{
    KO_LDAP_FN(ValueFreeFn, ldap_value_free_len)(values);
}

#undef KO_LDAP_FN

// ---- client

KoLDAP::~KoLDAP()
{
    // The session has to go first: unbinding runs through the mapper, and reset() deletes the
    // mapper without touching the session.
    disconnect();
    reset();
}

// The old copy is freed before text is read, so text must not point into member. When memory runs
// out the member is left null, not with its former value.
int KoLDAP::setText(char*& member, const char* text)
{
    ramFreeC(member);
    member = nullptr;
    if (text == nullptr)
        return 0;
    const size_t n = std::strlen(text);
    member = static_cast<char*>(ramAlloc(n + 1));
    if (member == nullptr)
        return 1;
    std::memcpy(member, text, n + 1);
    return 0;
}

// A fresh random key is drawn for each password, so the old buffer is dropped before the key it
// depends on is overwritten. A null text just removes the password. If getrandom() gives fewer
// bytes than the key holds, the call fails and no password is stored.
int KoLDAP::setPassword(const KoWChar* text, long len)
{
    delete password;
    password = nullptr;
    if (text == nullptr)
        return 0;
    if (getrandom(passwordKey_, sizeof passwordKey_, 0) != static_cast<ssize_t>(sizeof passwordKey_)) {
        addError(KO_MSG_AUTH_NO_RANDOM);
        return 1;
    }
    password = new (std::nothrow) KoMemoryBuffer;
    if (password == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    return password->set(text, len, passwordKey_);
}

// Returns the texts, the password and the collected values to their empty state. The session
// pointer, the attributes list and numeric settings such as scope and useTLS are left as they are.
// Deleting the mapper does not unload the library, since the cached CallMapper outlives it; the
// next connect binds again under the then current libraryName.
void KoLDAP::reset()
{
    delete mapper;
    mapper = nullptr;
    values.deleteKeyAndData();
    values.reset();
    // The array holds the addresses of the members, so the loop can null the members themselves
    // and a second reset() finds nothing to free.
    char** texts[] = {&host, &port, &bindDN, &baseDN, &searchBase, &attributePrefix, &filter, &duplicateName,
                      &caFile, &certFile, &tlsVersions, &libraryName};
    for (char** t : texts) {
        ramFreeC(*t);
        *t = nullptr;
    }
    delete password;
    password = nullptr;
    // explicit_bzero is used because a plain memset of memory that is not read again may be
    // removed by the compiler.
    explicit_bzero(passwordKey_, sizeof passwordKey_);
    result.initialize(reinterpret_cast<const unsigned char*>(""), 0, KO_CP_LOCALE);
}

// Turns one or two comma-separated names into a range, in either order: "TLSv1.3,TLSv1.2" fills
// found with 772 and 771 and gives minimum 771 and maximum 772. A single "TLSv1.2" gives 771 for
// both ends. An unknown name returns 1 and leaves range unchanged.
int KoLDAP::convertToLDAPTLSVersion(TLSVersionRange& range)
{
    // This default serves direct callers. connect() does not call this method for an empty
    // setting, and then leaves the library's own version limits in force.
    if (empty(tlsVersions)) {
        range.minimum = 771;
        range.maximum = 772;
        return 0;
    }
    std::int32_t found[2] = {0, 0};
    int count = 0;
    const char* p = tlsVersions;
    while (count < 2) {
        const char* comma = std::strchr(p, ',');
        // A trailing comma, as in "TLSv1.2,", produces a second piece of length 0, which
        // versionOf() rejects, so the setting as a whole is refused.
        const size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        const std::int32_t v = versionOf(p, n);
        if (v == 0)
            return 1;
        found[count++] = v;
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    if (count == 0)
        return 1;
    range.minimum = count == 1 ? found[0] : (found[0] < found[1] ? found[0] : found[1]);
    range.maximum = count == 1 ? found[0] : (found[0] < found[1] ? found[1] : found[0]);
    return 0;
}

// Posts failureText with the library's reason when the option is refused. The session stays open
// in that case, until disconnect(), the next openSession() or the destructor closes it.
int KoLDAP::setSessionOption(int option, const void* value, const char* failureText)
{
    const int rc = mapper->ldap_set_option(session, option, value);
    if (static_cast<std::int16_t>(rc) != 0) {
        post2731(failureText, mapper->ldap_err2string(rc));
        return 1;
    }
    return 0;
}

// The credential as UTF-8 bytes in a ram block the caller wipes and frees.
int KoLDAP::bindPassword(KoBerval* cred, char** utf8)
{
    // The credential starts out empty so that the return without a password still leaves a valid
    // zero-length one for the bind.
    cred->bv_len = 0;
    cred->bv_val = nullptr;
    *utf8 = nullptr;
    if (password == nullptr || password->length() == 0)
        return 0;
    KoMemoryBuffer plain;
    if (plain.init(*password, passwordKey_) != 0)
        return 1;
    UErrorCode status = U_ZERO_ERROR;
    int32_t need = 0;
    const auto* src = reinterpret_cast<const UChar*>(plain.text());
    const auto n = static_cast<int32_t>(plain.length());
    // This first pass has no output buffer and serves to obtain the byte count. Two UTF-16 units
    // such as "p" and "ä" give need 3, so 4 bytes are allocated, the last one for the terminator,
    // and bv_len becomes 3.
    u_strToUTF8(nullptr, 0, &need, src, n, &status);
    auto* bytes = static_cast<char*>(ramAlloc(static_cast<KoSize>(need) + 1));
    if (bytes == nullptr)
        return 1;
    // The sizing pass leaves a buffer overflow status behind, and ICU functions return at once
    // when handed a failure status. Without this reset the second pass would convert nothing.
    status = U_ZERO_ERROR;
    u_strToUTF8(bytes, need + 1, nullptr, src, n, &status);
    if (U_FAILURE(status)) {
        // The block may already hold part of the password, so it is wiped before it goes back to
        // the allocator.
        explicit_bzero(bytes, static_cast<size_t>(need) + 1);
        ramFreeC(bytes);
        addError(KO_MSG_CONVERSION_FAILED);
        return 1;
    }
    cred->bv_len = static_cast<unsigned long>(need);
    cred->bv_val = bytes;
    *utf8 = bytes;
    return 0;
}

// Settings are checked before a session exists, so a bad combination leaves an earlier session
// untouched. After openSession() a failing step returns 1 with the new session still held and
// connected at 0.
int KoLDAP::connect()
{
    if (empty(host)) {
        addError(KO_MSG_LDAP_NO_HOST);
        return 1;
    }
    const bool hasPassword = password != nullptr && password->length() != 0;
    // A password never travels in the clear, and never without a name to bind.
    if (hasPassword && empty(bindDN)) {
        post2731("A password is given without a bind DN.", "");
        return 1;
    }
    if (hasPassword && useTLS == 0) {
        post2731("A password is sent only over ldaps://.", "");
        return 1;
    }
    TLSVersionRange range;
    // The version list is parsed before the session is opened, and range is kept for the two
    // options set below. It stays at 0 and 0 when the setting is empty, which is why the same test
    // guards its use.
    if (useTLS != 0 && !empty(tlsVersions) && convertToLDAPTLSVersion(range) != 0) {
        post2731(kInvalidVersion, tlsVersions);
        return 1;
    }
    // ldap_initialize() only prepares a handle; the library contacts the server at the first
    // operation, here the bind. That leaves room to set the options below before any traffic.
    if (openSession(useTLS != 0 ? "ldaps://" : "ldap://", port != nullptr ? port : "", kInitializeFailed) != 0)
        return 1;
    // TLS settings go on this session and then into a context of its own,
    // so two connections never share or overwrite them.
    if (useTLS != 0) {
        if (!empty(tlsVersions)) {
            if (setSessionOption(KO_LDAP_OPT_X_TLS_PROTOCOL_MIN, &range.minimum,
                                 "Failed to set TLS minimum protocol version ") != 0 ||
                setSessionOption(KO_LDAP_OPT_X_TLS_PROTOCOL_MAX, &range.maximum,
                                 "Failed to set TLS maximum protocol version ") != 0)
                return 1;
        }
        // validateCertificate is 1 by default, so the mode 1 is sent unless a caller has turned
        // checking off. With it off, caFile is not passed on either.
        const int require = validateCertificate != 0 ? 1 : 3;
        if (setSessionOption(KO_LDAP_OPT_X_TLS_REQUIRE_CERT, &require, "Failed to set certificate validation mode ") !=
            0)
            return 1;
        if (validateCertificate != 0 && !empty(caFile) &&
            setSessionOption(KO_LDAP_OPT_X_TLS_CACERTFILE, caFile, "Failed to set CA certificate file ") != 0)
            return 1;
        // One file serves for both options, so certFile must contain the client certificate and
        // its private key.
        if (!empty(certFile) &&
            (setSessionOption(KO_LDAP_OPT_X_TLS_CERTFILE, certFile, "Failed to set client certificate ") != 0 ||
             setSessionOption(KO_LDAP_OPT_X_TLS_KEYFILE, certFile, "Failed to set client key") != 0))
            return 1;
        // This has to be the last TLS option: the library builds the context from the options
        // already set, and later ones would not reach it. The value 0 asks for a client context.
        const int isServer = 0;
        if (setSessionOption(KO_LDAP_OPT_X_TLS_NEWCTX, &isServer, "Failed to create the TLS context ") != 0)
            return 1;
    }
    const int version = 3;
    if (setSessionOption(KO_LDAP_OPT_PROTOCOL_VERSION, &version,
                         "Failed to set LDAP protocol version on connection ") != 0)
        return 1;
    KoBerval cred;
    char* secret = nullptr;
    if (bindPassword(&cred, &secret) != 0)
        return 1;
    // An empty bindDN is passed as null. The checks above then guarantee that the credential is
    // empty as well, which makes this an anonymous bind.
    const int rc = bindSession(hasPassword ? bindDN : (empty(bindDN) ? nullptr : bindDN), &cred);
    // The clear password is wiped whether or not the bind succeeded, and bv_len covers its bytes
    // without the terminator.
    if (secret != nullptr) {
        explicit_bzero(secret, cred.bv_len);
        ramFreeC(secret);
    }
    return rc;
}

int KoLDAP::openSession(const char* scheme, const char* portText, const char* initFailure)
{
    if (mapper == nullptr) {
        mapper = new KoLDAPCallMapper;
        if (mapper == nullptr)
            return 1;
    }
    // Binding happens once per mapper. A failed attempt leaves callMapper null, so the next
    // connect tries again, while a changed libraryName has no effect on a mapper already bound.
    if (mapper->callMapper == nullptr && mapper->initialize(libraryName) != 0)
        return 1;
    char url[1024];
    const int n = std::snprintf(url, sizeof url, "%s%s:%s", scheme, host, portText);
    // A URL that does not fit in 1023 characters is refused, since a cut one could name another
    // host or port.
    if (n < 0 || static_cast<size_t>(n) >= sizeof url) {
        post2731(kInitializeFailed, "");
        return 1;
    }
    // The old session must be closed before ldap_initialize() overwrites the pointer, or its
    // handle would be lost. Doing it this late keeps it open when the library cannot be bound or
    // the URL is too long.
    if (session != nullptr)
        disconnect();
    const int rc = mapper->ldap_initialize(&session, url);
    if (static_cast<std::int16_t>(rc) != 0) {
        const char* reason = mapper->ldap_err2string(rc);
        post2731(initFailure != nullptr ? initFailure : reason, initFailure != nullptr ? reason : "");
        session = nullptr;
        return 1;
    }
    return 0;
}

int KoLDAP::bindSession(const char* dn, KoBerval* cred)
{
    // A null mechanism selects the simple bind, in which cred carries the password itself.
    const int rc = mapper->ldap_sasl_bind_s(session, dn, nullptr, cred);
    if (static_cast<std::int16_t>(rc) != 0) {
        post2731(mapper->ldap_err2string(rc), "");
        return 1;
    }
    connected = 1;
    return 0;
}

// May be called repeatedly or without a session. Unbinding also frees the handle, so the pointer
// is cleared at once.
int KoLDAP::disconnect()
{
    if (session != nullptr && mapper != nullptr)
        mapper->ldap_unbind_ext(session);
    session = nullptr;
    connected = 0;
    return 0;
}

// The returned string still belongs to the dictionary and must not be deleted or used after
// reset(). Repeated attributes are found under their numbered names, and nothing is found after a
// search that filled result instead.
int KoLDAP::findAttribute(const unsigned char* name, KoString** value)
{
    *value = nullptr;
    if (name == nullptr || values.getCount() == 0)
        return 1;
    KoObject* v = values.getPtrForKey(name, std::strlen(reinterpret_cast<const char*>(name)));
    if (v == nullptr)
        return 1;
    *value = static_cast<KoString*>(v);
    return 0;
}

// A nonzero concatenate appends text such as "cn=Ann;ou=Dev;" to result; zero stores separate
// strings in values. Neither is emptied at the start, so a further search adds to what is there.
int KoLDAP::loadDistinguishedName(unsigned short concatenate)
{
    if (session == nullptr || mapper == nullptr) {
        *addError(KO_MSG_LDAP_SEARCH) << "";
        return 1;
    }
    if (values.getTableSize() == 0 && values.initialize(20) != 0)
        return 1;
    KoLdapMessage* res = nullptr;
    const int rc = mapper->ldap_search_ext_s(session, searchBase != nullptr ? searchBase : baseDN, scope,
                                             filter != nullptr ? filter : "(objectclass=*)", attributes, &res);
    if (rc != 0) {
        *addError(KO_MSG_LDAP_SEARCH) << mapper->ldap_err2string(rc);
        // The library can hand back a message even when the search fails, for example when a size
        // limit is exceeded, so it is freed on this path too.
        if (res != nullptr)
            mapper->ldap_msgfree(res);
        return 1;
    }
    unsigned long duplicates = 0;
    int failed = 0;
    const size_t prefixLen = attributePrefix != nullptr ? std::strlen(attributePrefix) : 0;
    for (KoLdapMessage* e = mapper->ldap_first_entry(session, res); e != nullptr && failed == 0;
         e = mapper->ldap_next_entry(session, e)) {
        KoBerElement* ber = nullptr;
        // After a failure this loop still runs to its end without fetching values, because each
        // attribute name the library returns must be freed.
        for (char* a = mapper->ldap_first_attribute(session, e, &ber); a != nullptr;
             a = mapper->ldap_next_attribute(session, e, ber)) {
            KoBerval** vals = failed == 0 ? mapper->ldap_get_values_len(session, e, a) : nullptr;
            const int count = vals != nullptr ? mapper->ldap_count_values_len(vals) : 0;
            for (int i = 0; i < count && failed == 0; ++i) {
                const KoBerval* v = vals[i];
                if (v == nullptr || v->bv_len == 0 || v->bv_val == nullptr)
                    continue;
                // The prefix comparison is case-sensitive and applies to the attribute name: with
                // "ou" set, "ou" passes and "cn" is skipped.
                if (prefixLen != 0 && std::strncmp(a, attributePrefix, prefixLen) != 0)
                    continue;
                const size_t nameLen = std::strlen(a);
                if (concatenate != 0) {
                    if (result.concat(reinterpret_cast<const unsigned char*>(a), nameLen) != 0 ||
                        result.concat("=") != 0 ||
                        result.concat(reinterpret_cast<const unsigned char*>(v->bv_val), v->bv_len) != 0 ||
                        result.concat(";") != 0)
                        failed = 1;
                    continue;
                }
                auto* name = new KoString(KO_CP_LOCALE);
                auto* value = new KoString(KO_CP_LOCALE);
                if (name == nullptr || value == nullptr ||
                    name->initialize(reinterpret_cast<const unsigned char*>(a), nameLen, KO_CP_LOCALE) != 0 ||
                    value->initialize(reinterpret_cast<const unsigned char*>(v->bv_val), v->bv_len, KO_CP_LOCALE) !=
                        0) {
                    delete name;
                    delete value;
                    failed = 1;
                    continue;
                }
                // A repeated name gets a number when duplicateName is null or names this
                // attribute. The counter runs across the whole search, not per name: cn, cn, mail,
                // mail are stored as cn, cn1, mail and mail2.
                if (values.doesExist(name) && (duplicateName == nullptr || strcasecmp(duplicateName, a) == 0)) {
                    // Numbered in full, so no value past the ninth is lost.
                    ++duplicates;
                    if (name->concat(duplicates) != 0) {
                        delete name;
                        delete value;
                        failed = 1;
                        continue;
                    }
                }
                // Catches repeats that were not chosen for numbering, and numbered names that
                // equal an existing one. The value stored first is kept.
                if (values.doesExist(name)) {
                    delete name;
                    delete value;
                    continue;
                }
                if (values.addAssoc(name, value, 1, 1) != 0)
                    failed = 1;
            }
            if (vals != nullptr)
                mapper->ldap_value_free_len(vals);
            mapper->ldap_memfree(a);
        }
        // The 0 frees the position marker but not its buffer, which belongs to the message freed
        // below.
        if (ber != nullptr)
            mapper->ber_free(ber, 0);
    }
    // The entries are parts of this message, so it can be released only after the loop over them
    // has ended.
    mapper->ldap_msgfree(res);
    if (failed != 0)
        return 1;
    // Finding nothing is an error just for the concatenated form. The dictionary form returns 0,
    // and findAttribute() reports what is absent.
    if (concatenate != 0 && result.getLength() == 0) {
        *addError(KO_MSG_LDAP_SEARCH) << "";
        return 1;
    }
    return 0;
}
