// The libcurl binding and the HTTP(S) client over it.
#include "net/kocurl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "core/smallutil.h"
#include "net/kobase64.h"
#include "net/kocurlmsg.h"
#include "net/kotcpip.h"
#include "net/ntsock.h"
#include "platform/boslfile.h"
#include "platform/bospost.h"
#include "platform/libmain.h"

namespace {

template <class Fn>
Fn slotFn(const UtlLibCallMapper* m, unsigned slot)
{
    return reinterpret_cast<Fn>(m->getFunction(slot));
}

void connectFailure(KoError* e)
{
    e->setSqlState("08001");
    e->setNativeError(21);
}

void freeText(char*& p)
{
    ramFreeC(p);
    p = nullptr;
}

// The pipe owns the descriptor a tunnel runs over: libcurl must not close it.
int keepSocketOpen(void*, curl_socket_t) { return 0; }

} // namespace

#define KO_CURL_CALL(Type, slot, fail, ...)                                   \
    do {                                                                      \
        auto f_ = slotFn<Type>(this, CURL_##slot);                            \
        return f_ != nullptr ? f_(__VA_ARGS__) : fail;                        \
    } while (0)
#define KO_CURL_VOID(Type, slot, ...)                                         \
    do {                                                                      \
        auto f_ = slotFn<Type>(this, CURL_##slot);                            \
        if (f_ != nullptr)                                                    \
            f_(__VA_ARGS__);                                                  \
    } while (0)

// ---- binding

int KoCURLCallMapper::initialize(const char* name)
{
    if (name == nullptr)
        return 1;
    if (setLibName(name) != 0)
        return 1;
    functionList = &curlFunctionsList;
    return UtlLibCallMapper::initialize();
}

CURLcode KoCURLCallMapper::curl_global_init(long flags)
{
    KO_CURL_CALL(CURLcode (*)(long), curl_global_init, CURLE_FAILED_INIT, flags);
}
void KoCURLCallMapper::curl_global_cleanup() { KO_CURL_VOID(void (*)(), curl_global_cleanup); }
CURL* KoCURLCallMapper::curl_easy_init() { KO_CURL_CALL(CURL * (*)(), curl_easy_init, nullptr); }
CURLcode KoCURLCallMapper::curl_easy_perform(CURL* h)
{
    KO_CURL_CALL(CURLcode (*)(CURL*), curl_easy_perform, CURLE_FAILED_INIT, h);
}
const char* KoCURLCallMapper::curl_easy_strerror(CURLcode code)
{
    KO_CURL_CALL(const char* (*)(CURLcode), curl_easy_strerror, nullptr, code);
}
char* KoCURLCallMapper::curl_easy_escape(CURL* h, const char* text, int length)
{
    KO_CURL_CALL(char* (*)(CURL*, const char*, int), curl_easy_escape, nullptr, h, text, length);
}
CURLcode KoCURLCallMapper::curl_easy_pause(CURL* h, int mask)
{
    KO_CURL_CALL(CURLcode (*)(CURL*, int), curl_easy_pause, CURLE_FAILED_INIT, h, mask);
}
void KoCURLCallMapper::curl_easy_cleanup(CURL* h) { KO_CURL_VOID(void (*)(CURL*), curl_easy_cleanup, h); }
void KoCURLCallMapper::curl_free(void* p) { KO_CURL_VOID(void (*)(void*), curl_free, p); }
curl_slist* KoCURLCallMapper::curl_slist_append(curl_slist* list, const char* text)
{
    KO_CURL_CALL(curl_slist * (*)(curl_slist*, const char*), curl_slist_append, nullptr, list, text);
}
void KoCURLCallMapper::curl_slist_free_all(curl_slist* list)
{
    KO_CURL_VOID(void (*)(curl_slist*), curl_slist_free_all, list);
}
CURLM* KoCURLCallMapper::curl_multi_init() { KO_CURL_CALL(CURLM * (*)(), curl_multi_init, nullptr); }
CURLMcode KoCURLCallMapper::curl_multi_cleanup(CURLM* m)
{
    KO_CURL_CALL(CURLMcode (*)(CURLM*), curl_multi_cleanup, CURLM_INTERNAL_ERROR, m);
}
CURLMcode KoCURLCallMapper::curl_multi_add_handle(CURLM* m, CURL* h)
{
    KO_CURL_CALL(CURLMcode (*)(CURLM*, CURL*), curl_multi_add_handle, CURLM_INTERNAL_ERROR, m, h);
}
CURLMcode KoCURLCallMapper::curl_multi_remove_handle(CURLM* m, CURL* h)
{
    KO_CURL_CALL(CURLMcode (*)(CURLM*, CURL*), curl_multi_remove_handle, CURLM_INTERNAL_ERROR, m, h);
}
CURLMcode KoCURLCallMapper::curl_multi_perform(CURLM* m, int* running)
{
    KO_CURL_CALL(CURLMcode (*)(CURLM*, int*), curl_multi_perform, CURLM_INTERNAL_ERROR, m, running);
}
CURLMcode KoCURLCallMapper::curl_multi_wait(CURLM* m, curl_waitfd* extra, unsigned count, int timeoutMs, int* numfds)
{
    KO_CURL_CALL(CURLMcode (*)(CURLM*, curl_waitfd*, unsigned, int, int*), curl_multi_wait, CURLM_INTERNAL_ERROR, m,
                 extra, count, timeoutMs, numfds);
}
const char* KoCURLCallMapper::curl_multi_strerror(CURLMcode code)
{
    KO_CURL_CALL(const char* (*)(CURLMcode), curl_multi_strerror, nullptr, code);
}

void KoCURLCallMapper::err_error_string_n(unsigned long e, char* buffer, std::size_t length)
{
    auto f = slotFn<void (*)(unsigned long, char*, std::size_t)>(this, CURL_KO_ERR_error_string_n);
    if (f != nullptr)
        f(e, buffer, length);
    else if (length > 0)
        std::snprintf(buffer, length, "error %lx", e);
}
unsigned long KoCURLCallMapper::err_get_error()
{
    KO_CURL_CALL(unsigned long (*)(), KO_ERR_get_error, 0UL);
}
unsigned long KoCURLCallMapper::err_peek_error()
{
    KO_CURL_CALL(unsigned long (*)(), KO_ERR_peek_error, 0UL);
}
int KoCURLCallMapper::ssl_load_error_strings() { KO_CURL_CALL(int (*)(), KO_SSL_load_error_strings, 0); }
int KoCURLCallMapper::ssl_ctx_load_verify_locations(SSL_CTX* ctx, const char* file, const char* path)
{
    KO_CURL_CALL(int (*)(SSL_CTX*, const char*, const char*), KO_SSL_CTX_load_verify_locations, 0, ctx, file, path);
}
X509_STORE* KoCURLCallMapper::ssl_ctx_get_cert_store(const SSL_CTX* ctx)
{
    KO_CURL_CALL(X509_STORE * (*)(const SSL_CTX*), KO_SSL_CTX_get_cert_store, nullptr, ctx);
}
int KoCURLCallMapper::SSL_CTX_set1_param(SSL_CTX* ctx, X509_VERIFY_PARAM* param)
{
    KO_CURL_CALL(int (*)(SSL_CTX*, X509_VERIFY_PARAM*), KO_SSL_CTX_set1_param, 0, ctx, param);
}
void KoCURLCallMapper::SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback)
{
    KO_CURL_VOID(void (*)(SSL_CTX*, int, SSL_verify_cb), KO_SSL_CTX_set_verify, ctx, mode, callback);
}
int KoCURLCallMapper::sk_x509_num(const OPENSSL_STACK* stack)
{
    KO_CURL_CALL(int (*)(const OPENSSL_STACK*), KO_sk_X509_num, -1, stack);
}
X509* KoCURLCallMapper::sk_x509_value(const OPENSSL_STACK* stack, int i)
{
    KO_CURL_CALL(X509 * (*)(const OPENSSL_STACK*, int), KO_sk_X509_value, nullptr, stack, i);
}
int KoCURLCallMapper::x509_store_add_cert(X509_STORE* store, X509* cert)
{
    KO_CURL_CALL(int (*)(X509_STORE*, X509*), KO_X509_STORE_add_cert, 0, store, cert);
}
void KoCURLCallMapper::x509_free(X509* cert) { KO_CURL_VOID(void (*)(X509*), KO_X509_free, cert); }
void KoCURLCallMapper::evp_pkey_free(EVP_PKEY* key) { KO_CURL_VOID(void (*)(EVP_PKEY*), KO_EVP_PKEY_free, key); }
X509* KoCURLCallMapper::pem_read_bio_X509_AUX(BIO* bio, X509** out, pem_password_cb* cb, void* user)
{
    KO_CURL_CALL(X509 * (*)(BIO*, X509**, pem_password_cb*, void*), KO_PEM_read_bio_X509_AUX, nullptr, bio, out, cb,
                 user);
}
X509* KoCURLCallMapper::d2i_X509(X509** out, const unsigned char** in, long length)
{
    KO_CURL_CALL(X509 * (*)(X509**, const unsigned char**, long), KO_D2I_x509, nullptr, out, in, length);
}
BIO* KoCURLCallMapper::bio_new(const BIO_METHOD* method)
{
    KO_CURL_CALL(BIO * (*)(const BIO_METHOD*), KO_BIO_new, nullptr, method);
}
const BIO_METHOD* KoCURLCallMapper::bio_s_file() { KO_CURL_CALL(const BIO_METHOD* (*)(), KO_BIO_s_file, nullptr); }
long KoCURLCallMapper::bio_ctrl(BIO* bio, int command, long larg, void* parg)
{
    KO_CURL_CALL(long (*)(BIO*, int, long, void*), KO_BIO_ctrl, 0L, bio, command, larg, parg);
}
BIO* KoCURLCallMapper::bio_new_mem_buf(const void* data, int length)
{
    KO_CURL_CALL(BIO * (*)(const void*, int), KO_BIO_new_mem_buf, nullptr, data, length);
}
int KoCURLCallMapper::bio_free(BIO* bio) { KO_CURL_CALL(int (*)(BIO*), KO_BIO_free, 0, bio); }
PKCS12* KoCURLCallMapper::d2i_pkcs12_bio(BIO* bio, PKCS12** out)
{
    KO_CURL_CALL(PKCS12 * (*)(BIO*, PKCS12**), KO_d2i_PKCS12_bio, nullptr, bio, out);
}
int KoCURLCallMapper::pkcs12_parse(PKCS12* p12, const char* password, EVP_PKEY** key, X509** cert,
                                   STACK_OF(X509) * *chain)
{
    KO_CURL_CALL(int (*)(PKCS12*, const char*, EVP_PKEY**, X509**, STACK_OF(X509)**), KO_PKCS12_parse, 0, p12,
                 password, key, cert, chain);
}
X509_VERIFY_PARAM* KoCURLCallMapper::X509_VERIFY_PARAM_new()
{
    KO_CURL_CALL(X509_VERIFY_PARAM * (*)(), KO_X509_VERIFY_PARAM_new, nullptr);
}
void KoCURLCallMapper::X509_VERIFY_PARAM_free(X509_VERIFY_PARAM* param)
{
    KO_CURL_VOID(void (*)(X509_VERIFY_PARAM*), KO_X509_VERIFY_PARAM_free, param);
}
int KoCURLCallMapper::x509_verify_param_set1_host(X509_VERIFY_PARAM* param, const char* name, std::size_t length)
{
    KO_CURL_CALL(int (*)(X509_VERIFY_PARAM*, const char*, std::size_t), KO_X509_VERIFY_PARAM_set1_host, 0, param, name,
                 length);
}
void KoCURLCallMapper::x509_verify_param_set_hostflags(X509_VERIFY_PARAM* param, unsigned flags)
{
    KO_CURL_VOID(void (*)(X509_VERIFY_PARAM*, unsigned), KO_X509_VERIFY_PARAM_set_hostflags, param, flags);
}
OSSL_PROVIDER* KoCURLCallMapper::OSSL_PROVIDER_load(OSSL_LIB_CTX* ctx, const char* name)
{
    KO_CURL_CALL(OSSL_PROVIDER * (*)(OSSL_LIB_CTX*, const char*), KO_OSSL_PROVIDER_load, nullptr, ctx, name);
}
int KoCURLCallMapper::OSSL_PROVIDER_set_default_search_path(OSSL_LIB_CTX* ctx, const char* path)
{
    KO_CURL_CALL(int (*)(OSSL_LIB_CTX*, const char*), KO_OSSL_PROVIDER_set_default_search_path, 0, ctx, path);
}
int KoCURLCallMapper::OSSL_LIB_CTX_load_config(OSSL_LIB_CTX* ctx, const char* file)
{
    KO_CURL_CALL(int (*)(OSSL_LIB_CTX*, const char*), KO_OSSL_LIB_CTX_load_config, 0, ctx, file);
}
int KoCURLCallMapper::EVP_set_default_properties(OSSL_LIB_CTX* ctx, const char* properties)
{
    KO_CURL_CALL(int (*)(OSSL_LIB_CTX*, const char*), KO_EVP_set_default_properties, 0, ctx, properties);
}

// ---- validator

int KoCurlSSLValidator::buildSSLErrorString(KoStringW* out)
{
    mapper_->ssl_load_error_strings();
    for (;;) {
        const unsigned long code = mapper_->err_get_error();
        if (code == 0)
            return 0;
        char one[1024];
        mapper_->err_error_string_n(code, one, sizeof one);
        if (out->concat("[") != 0 || out->concat(one) != 0 || out->concat("]") != 0)
            return 1;
    }
}

// ---- client

char* KoCURL::copyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const std::size_t n = std::strlen(text);
    auto* p = static_cast<char*>(ramAlloc(n + 1));
    if (p == nullptr) {
        addError(KO_MSG_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(p, text, n + 1);
    return p;
}

KoCURL::~KoCURL()
{
    // Handles left open would outlive the object that alone knows them.
    curlCleanUp();
    freeText(tunnelURL);
    freeText(proxyHost);
    freeText(proxyUser);
    if (proxyPassword != nullptr)
        std::memset(proxyPassword, 0, std::strlen(proxyPassword));
    freeText(proxyPassword);
    freeText(negotiateHeader);
    freeText(hostText);
    freeText(portText);
    freeText(encodedHost);
    if (callMapper.bound()) {
        callMapper.curl_slist_free_all(headerList);
        callMapper.curl_slist_free_all(tempHeaders);
    }
    delete validator;
}

int KoCURL::loadCURLdll()
{
    if (callMapper.bound())
        return 0;
    // The HTTP client library delivered beside the driver: "lib", the
    // driver's two-letter prefix, "curl28".
    unsigned char module[1025];
    koGetModName(BKOHINST, module, sizeof module);
    char path[1025];
    std::memcpy(path, module, sizeof path);
    path[sizeof path - 1] = 0;
    char base[129];
    char ext[10];
    char name[1200];
    if (bosParseName(path, base, sizeof base, ext, sizeof ext, 0) != 0 || std::strlen(base) < 2 || ext[0] == 0 ||
        std::snprintf(name, sizeof name, "lib%.2scurl28.%s", base, ext) >= static_cast<int>(sizeof name)) {
        KoError* e = addError(KO_MSG_CURL_NOT_LOADED);
        connectFailure(e);
        return -1;
    }
    // The bare name is looked up in the system's places and beside the
    // code running here; a directory in the module name is the last try.
    void* probe = koOpenBoundLibrary(name);
    if (probe == nullptr && path[0] != 0) {
        char full[2300];
        std::snprintf(full, sizeof full, "%s%s%s", path, path[std::strlen(path) - 1] == '/' ? "" : "/", name);
        probe = koOpenBoundLibrary(full);
        if (probe != nullptr)
            std::memcpy(name, full, std::strlen(full) + 1 <= sizeof name ? std::strlen(full) + 1 : 0);
    }
    if (probe == nullptr) {
        KoError* e = addError(KO_MSG_CURL_NOT_LOADED);
        *e << name;
        connectFailure(e);
        return -1;
    }
    dlclose(probe);
    return loadCURLdll(name);
}

int KoCURL::loadCURLdll(const char* path)
{
    if (callMapper.bound())
        return 0;
    if (callMapper.initialize(path) != 0) {
        KoError* e = addError(KO_MSG_CURL_NOT_LOADED);
        *e << (path != nullptr ? path : "");
        connectFailure(e);
        return -1;
    }
    return 0;
}

void KoCURL::PostError(CURLcode code)
{
    char buffer[1024];
    const char* text = curlErrorToMsg(static_cast<int>(code), buffer, sizeof buffer, nullptr);
    char message[2048];
    if (errorBuffer[0] != 0)
        std::snprintf(message, sizeof message, " CURL %s [%s]", text, errorBuffer);
    else
        std::snprintf(message, sizeof message, " %s", text);
    KoError* e;
    if (code == CURLE_OPERATION_TIMEDOUT) {
        e = addError(KO_MSG_TIMEOUT_EXPIRED);
        e->setOdbcErrorNumber(103);
        e->setSqlState("HYT00");
    } else {
        e = addError(KO_MSG_GENERAL_ERROR);
        e->setOdbcErrorNumber(60);
        e->setSqlState("HY000");
    }
    // The general texts have no placeholder: the description goes after them.
    e->appendText(reinterpret_cast<const unsigned char*>(message));
}

int KoCURL::setErrorBuffer()
{
    errorBuffer[0] = 0;
    const CURLcode rc = callMapper.curl_easy_setopt(easyHandle, CURLOPT_ERRORBUFFER, errorBuffer);
    if (rc != CURLE_OK) {
        PostError(rc);
        return 1;
    }
    return 0;
}

int KoCURL::initialize()
{
    if (easyHandle != nullptr)
        return 0;
    if (!callMapper.bound() && loadCURLdll() != 0)
        return 1;
    if (!globalInit) {
        const CURLcode rc = callMapper.curl_global_init(CURL_GLOBAL_ALL);
        if (rc != CURLE_OK) {
            PostError(rc);
            return 1;
        }
        globalInit = 1;
    }
    easyHandle = callMapper.curl_easy_init();
    if (easyHandle == nullptr) {
        PostError(CURLE_FAILED_INIT);
        return 1;
    }
    return setErrorBuffer();
}

int KoCURL::initializeCURL(const char* host, const char* port, KoProxyMode mode, int auth, const char* user,
                           const char* password)
{
    freeText(proxyHost);
    freeText(proxyUser);
    freeText(proxyPassword);
    if ((host != nullptr && (proxyHost = copyText(host)) == nullptr) ||
        (user != nullptr && (proxyUser = copyText(user)) == nullptr) ||
        (password != nullptr && (proxyPassword = copyText(password)) == nullptr))
        return 1;
    proxyPort = port != nullptr ? std::strtol(port, nullptr, 10) : 0;
    proxyMode = mode;
    proxyAuth = auth;
    return initialize();
}

int KoCURL::createURL(const char* host, std::size_t hostLength, const char* port, std::size_t portLength,
                      const char* path, std::size_t pathLength, int https, char** out)
{
    *out = nullptr;
    const char* scheme = https ? "https://" : "http://";
    const bool slash = path != nullptr && (pathLength == 0 || path[0] != '/');
    const std::size_t total =
        std::strlen(scheme) + hostLength + 1 + portLength + (path != nullptr ? pathLength + (slash ? 1 : 0) : 0) + 1;
    auto* url = static_cast<char*>(ramAlloc(total));
    if (url == nullptr) {
        addError(KO_MSG_OUT_OF_MEMORY);
        return 1;
    }
    char* p = url;
    auto put = [&p](const char* s, std::size_t n) {
        std::memcpy(p, s, n);
        p += n;
    };
    put(scheme, std::strlen(scheme));
    put(host, hostLength);
    put(":", 1);
    put(port, portLength);
    if (path != nullptr) {
        if (slash)
            put("/", 1);
        put(path, pathLength);
    }
    *p = 0;
    *out = url;
    return 0;
}

int KoCURL::setupCurlURL(const char* host, const char* port)
{
    if (host == nullptr || port == nullptr)
        return 1;
    freeText(hostText);
    freeText(portText);
    freeText(tunnelURL);
    if ((hostText = copyText(host)) == nullptr || (portText = copyText(port)) == nullptr)
        return 1;
    return createURL(host, std::strlen(host), port, std::strlen(port), nullptr, 0, proxyMode == 2, &tunnelURL);
}

#define KO_SETOPT(option, value)                                                \
    do {                                                                        \
        const CURLcode rc_ = callMapper.curl_easy_setopt(easyHandle, option, value); \
        if (rc_ != CURLE_OK) {                                                  \
            PostError(rc_);                                                     \
            return 1;                                                           \
        }                                                                       \
    } while (0)

int KoCURL::setProxySetOpts()
{
    if (!callMapper.bound() || easyHandle == nullptr || tunnelURL == nullptr)
        return 1;
    KO_SETOPT(CURLOPT_URL, tunnelURL);
    KO_SETOPT(CURLOPT_CONNECT_ONLY, 1L);
    KO_SETOPT(CURLOPT_PROXY, proxyHost);
    KO_SETOPT(CURLOPT_PROXYPORT, proxyPort);
    KO_SETOPT(CURLOPT_HTTPPROXYTUNNEL, 1L);
    long type = CURLPROXY_HTTP;
    switch (proxyMode) {
    case 3: type = CURLPROXY_HTTP_1_0; break;
    case 4: type = CURLPROXY_SOCKS4; break;
    case 5: type = CURLPROXY_SOCKS5; break;
    case 6: type = CURLPROXY_SOCKS4A; break;
    case 7: type = CURLPROXY_SOCKS5_HOSTNAME; break;
    default: break;
    }
    KO_SETOPT(CURLOPT_PROXYTYPE, type);
    if (proxyAuth) {
        KO_SETOPT(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        KO_SETOPT(CURLOPT_PROXYUSERNAME, proxyUser != nullptr ? proxyUser : "");
        KO_SETOPT(CURLOPT_PROXYPASSWORD, proxyPassword != nullptr ? proxyPassword : "");
    }
    KO_SETOPT(CURLOPT_ERRORBUFFER, errorBuffer);
    return 0;
}

curl_socket_t opensocket(void* connection, curlsocktype, curl_sockaddr*)
{
    return connection != nullptr ? *static_cast<const std::int32_t*>(connection) : CURL_SOCKET_BAD;
}

int sockopt_callback(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// Some libcurl releases connect() a socket the option callback reports as
// connected, which fails at once with EISCONN and sends nothing.  Then
// libcurl runs the proxy handshake on a connection of its own, which
// takes the place of the pipe's descriptor.
CURLcode KoCURL::tunnelOnOwnSocket(KoConnection* connection)
{
    CURLcode rc = callMapper.curl_easy_setopt(easyHandle, CURLOPT_OPENSOCKETFUNCTION,
                                              static_cast<curl_opensocket_callback>(nullptr));
    if (rc == CURLE_OK)
        rc = callMapper.curl_easy_setopt(easyHandle, CURLOPT_SOCKOPTFUNCTION, static_cast<curl_sockopt_callback>(nullptr));
    if (rc == CURLE_OK)
        rc = callMapper.curl_easy_setopt(easyHandle, CURLOPT_CLOSESOCKETFUNCTION,
                                         static_cast<curl_closesocket_callback>(nullptr));
    if (rc != CURLE_OK)
        return rc;
    errorBuffer[0] = 0;
    rc = callMapper.curl_easy_perform(easyHandle);
    if (rc != CURLE_OK)
        return rc;
    curl_socket_t own = CURL_SOCKET_BAD;
    rc = callMapper.curl_easy_getinfo(easyHandle, CURLINFO_ACTIVESOCKET, &own);
    if (rc != CURLE_OK)
        return rc;
    if (own == CURL_SOCKET_BAD || ::dup2(own, connection->socket) < 0)
        return CURLE_COULDNT_CONNECT;
    return CURLE_OK;
}

int KoCURL::curlConnect(KoTCPIP* pipe)
{
    KoConnection* connection = pipe != nullptr ? pipe->getConnection() : nullptr;
    if (connection == nullptr || connection->socket < 0 || easyHandle == nullptr) {
        KoError* e = addError(KO_MSG_NET_CANNOT_CONNECT);
        connectFailure(e);
        return 1;
    }
    if (setSocketOpenHandler(opensocket, connection) != 0 || setSocketSetOptHandler(sockopt_callback, nullptr) != 0 ||
        setSocketCloseHandler(keepSocketOpen, nullptr) != 0)
        return 1;
    errorBuffer[0] = 0;
    CURLcode rc = callMapper.curl_easy_perform(easyHandle);
    long osError = 0;
    if (rc == CURLE_COULDNT_CONNECT && callMapper.curl_easy_getinfo(easyHandle, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
        osError == EISCONN)
        rc = tunnelOnOwnSocket(connection);
    if (rc == CURLE_OK) {
        const int flags = fcntl(connection->socket, F_GETFL, 0);
        if (flags >= 0)
            fcntl(connection->socket, F_SETFL, flags & ~O_NONBLOCK);
        return 0;
    }
    const int systemError = errno;
    pipe->closePipe();
    PostError(rc);
    long code = 0;
    callMapper.curl_easy_getinfo(easyHandle, CURLINFO_HTTP_CONNECTCODE, &code);
    KoError* e = nullptr;
    switch (getErrorTypeFromHTTPCode(code)) {
    case KO_MSG_CURL_REFUSED:
        e = addError(KO_MSG_CURL_REFUSED);
        *e << (hostText != nullptr ? hostText : "") << (portText != nullptr ? portText : "");
        break;
    case KO_MSG_NET_CONNECTION_LOST: e = addError(KO_MSG_NET_CONNECTION_LOST); break;
    case KO_MSG_CURL_PROXY_AUTH:
        e = addError(KO_MSG_CURL_PROXY_AUTH);
        *e << (proxyUser != nullptr ? proxyUser : "");
        break;
    default:
        e = addError(KO_MSG_NET_SYSTEM_ERROR);
        *e << systemError;
        break;
    }
    connectFailure(e);
    return 1;
}

int KoCURL::setHTTPSOptions(int verifyHost, const char* caFile)
{
    if (!callMapper.bound())
        return 1;
    if (!globalInit) {
        const CURLcode rc = callMapper.curl_global_init(CURL_GLOBAL_ALL);
        if (rc != CURLE_OK) {
            PostError(rc);
            return 1;
        }
        globalInit = 1;
    }
    if (easyHandle != nullptr)
        callMapper.curl_easy_cleanup(easyHandle);
    easyHandle = callMapper.curl_easy_init();
    if (easyHandle == nullptr) {
        PostError(CURLE_FAILED_INIT);
        return 1;
    }
    if (setErrorBuffer() != 0)
        return 1;
    // With validation on, the peer's chain is checked as well as its name.
    if (verifyHost) {
        KO_SETOPT(CURLOPT_SSL_VERIFYPEER, 1L);
        KO_SETOPT(CURLOPT_SSL_VERIFYHOST, 2L);
        if (caFile != nullptr && caFile[0] != 0)
            KO_SETOPT(CURLOPT_CAINFO, caFile);
    } else {
        KO_SETOPT(CURLOPT_SSL_VERIFYPEER, 0L);
        KO_SETOPT(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    KO_SETOPT(CURLOPT_WRITEFUNCTION, WriteHttpData);
    return 0;
}

std::size_t WriteHttpData(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* b = static_cast<httpResponseBuffer*>(target);
    const std::size_t n = size * count;
    if (b == nullptr)
        return n;
    if (b->length + n + 1 > b->capacity) {
        auto* grown = static_cast<char*>(ramAlloc(b->length + n + 1));
        if (grown == nullptr)
            return 0;
        if (b->data != nullptr) {
            std::memcpy(grown, b->data, b->length);
            ramFreeC(b->data);
        }
        b->data = grown;
        b->capacity = b->length + n + 1;
    }
    std::memcpy(b->data + b->length, data, n);
    b->length += n;
    b->data[b->length] = 0;
    return n;
}

std::size_t httpHeaderCallback(char* data, std::size_t size, std::size_t count, void* array)
{
    const std::size_t n = size * count;
    auto* line = static_cast<char*>(ramAlloc(n + 1));
    if (line == nullptr)
        return 0;
    std::memcpy(line, data, n);
    line[n] = 0;
    if (static_cast<KoArrayPVoid*>(array)->add(line) != 0) {
        ramFreeC(line);
        return 0;
    }
    return n;
}

int KoCURL::internalSendHTTPSRequest(const char* url, curl_slist* headers, const char* body,
                                     httpResponseBuffer* response, KoArrayPVoid* headerLines, eRequestType type)
{
    if (!callMapper.bound() || easyHandle == nullptr)
        return 1;
    KO_SETOPT(CURLOPT_URL, url);
    if (headers != nullptr)
        KO_SETOPT(CURLOPT_HTTPHEADER, headers);
    if (type == KO_REQUEST_POST) {
        if (customPost)
            KO_SETOPT(CURLOPT_CUSTOMREQUEST, "POST");
        else
            KO_SETOPT(CURLOPT_POST, 1L);
    } else {
        KO_SETOPT(CURLOPT_HTTPGET, 1L);
    }
    if (body != nullptr) {
        KO_SETOPT(CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
        KO_SETOPT(CURLOPT_POSTFIELDS, body);
    }
    KO_SETOPT(CURLOPT_WRITEDATA, static_cast<void*>(response));
    if (headerLines != nullptr) {
        KO_SETOPT(CURLOPT_HEADERDATA, static_cast<void*>(headerLines));
        KO_SETOPT(CURLOPT_HEADERFUNCTION, httpHeaderCallback);
    } else {
        callMapper.curl_easy_setopt(easyHandle, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
        callMapper.curl_easy_setopt(easyHandle, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(nullptr));
    }
    errorBuffer[0] = 0;
    const CURLcode rc = callMapper.curl_easy_perform(easyHandle);
    if (rc != CURLE_OK) {
        PostError(rc);
        return 1;
    }
    return 0;
}

int KoCURL::setConnectionTimeout(long seconds)
{
    KO_SETOPT(CURLOPT_CONNECTTIMEOUT, seconds);
    return 0;
}

int KoCURL::setSSLKeyStore(const char* keyFile, const char* password)
{
    if (keyFile == nullptr || keyFile[0] == 0)
        return 0;
    KO_SETOPT(CURLOPT_SSLKEY, keyFile);
    if (password != nullptr)
        KO_SETOPT(CURLOPT_KEYPASSWD, password);
    return 0;
}

int KoCURL::setKerberosTicket(const unsigned char* ticket, std::size_t length)
{
    static const char kPrefix[] = "Authorization: Negotiate ";
    if (ticket == nullptr || length == 0 || length > 0x3fffffff)
        return 1;
    const std::size_t encoded = (length + 2) / 3 * 4;
    auto* header = static_cast<char*>(ramAlloc(sizeof kPrefix + encoded));
    if (header == nullptr) {
        addError(KO_MSG_OUT_OF_MEMORY);
        return 1;
    }
    std::memcpy(header, kPrefix, sizeof kPrefix - 1);
    auto* end = base64_encode(ticket, static_cast<std::uint32_t>(length),
                              reinterpret_cast<unsigned char*>(header + sizeof kPrefix - 1), base64_encodeMap);
    *end = 0;
    freeText(negotiateHeader);
    negotiateHeader = header;
    return 0;
}

void KoCURL::setHeaderList(curl_slist* list)
{
    if (headerList != nullptr && headerList != list)
        callMapper.curl_slist_free_all(headerList);
    headerList = list;
}

int KoCURL::setReadHandler(curl_read_callback fn, void* data)
{
    KO_SETOPT(CURLOPT_READDATA, data);
    KO_SETOPT(CURLOPT_READFUNCTION, fn);
    return 0;
}
int KoCURL::setWriteHandler(curl_write_callback fn, void* data)
{
    KO_SETOPT(CURLOPT_WRITEDATA, data);
    KO_SETOPT(CURLOPT_WRITEFUNCTION, fn);
    return 0;
}
int KoCURL::setSocketOpenHandler(curl_opensocket_callback fn, void* data)
{
    KO_SETOPT(CURLOPT_OPENSOCKETDATA, data);
    KO_SETOPT(CURLOPT_OPENSOCKETFUNCTION, fn);
    return 0;
}
int KoCURL::setSocketSetOptHandler(curl_sockopt_callback fn, void* data)
{
    KO_SETOPT(CURLOPT_SOCKOPTDATA, data);
    KO_SETOPT(CURLOPT_SOCKOPTFUNCTION, fn);
    return 0;
}
int KoCURL::setSocketCloseHandler(curl_closesocket_callback fn, void* data)
{
    KO_SETOPT(CURLOPT_CLOSESOCKETDATA, data);
    KO_SETOPT(CURLOPT_CLOSESOCKETFUNCTION, fn);
    return 0;
}

char* KoCURL::getProvider(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const char* comma = std::strchr(text, ',');
    const std::size_t n = comma != nullptr ? static_cast<std::size_t>(comma - text) : std::strlen(text);
    auto* p = static_cast<char*>(ramAlloc(n + 1));
    if (p == nullptr) {
        addError(KO_MSG_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(p, text, n);
    p[n] = 0;
    return p;
}

// ---- streaming exchange

int KoCURL::initReadWrite(const KoWChar* host, const char* port, const KoWChar* path, int https)
{
    if (host == nullptr || port == nullptr || easyHandle == nullptr)
        return 1;
    unsigned char hostBuf[1024];
    unsigned char pathBuf[4096];
    KoSize hostLength = 0;
    KoSize pathLength = 0;
    if (url_encode(host, KO_URL_TERMINATED, hostBuf, sizeof hostBuf, &hostLength, 0) == nullptr ||
        (path != nullptr && url_encode(path, KO_URL_TERMINATED, pathBuf, sizeof pathBuf, &pathLength, 1) == nullptr)) {
        *addError(KO_MSG_CURL_BAD_URL) << "URL encoding failed";
        return 1;
    }
    freeText(encodedHost);
    if ((encodedHost = copyText(reinterpret_cast<char*>(hostBuf))) == nullptr)
        return 1;
    char* url = nullptr;
    if (createURL(encodedHost, hostLength, port, std::strlen(port), path != nullptr ? reinterpret_cast<char*>(pathBuf) : nullptr,
                  pathLength, https, &url) != 0)
        return 1;
    const CURLcode rc = callMapper.curl_easy_setopt(easyHandle, CURLOPT_URL, url);
    ramFreeC(url);
    if (rc != CURLE_OK) {
        const char* text = callMapper.curl_easy_strerror(rc);
        *addError(KO_MSG_CURL_BAD_URL) << (text != nullptr ? text : "");
        return 1;
    }
    // The cookie list is only kept while libcurl's cookie engine runs.
    if (cookieName != nullptr || cookieMode == 1)
        KO_SETOPT(CURLOPT_COOKIEFILE, "");
    if (multiHandle == nullptr) {
        multiHandle = callMapper.curl_multi_init();
        if (multiHandle == nullptr) {
            PostError(CURLE_OUT_OF_MEMORY);
            return 1;
        }
    }
    if (!multiAdded) {
        const CURLMcode mc = callMapper.curl_multi_add_handle(multiHandle, easyHandle);
        if (mc != CURLM_OK) {
            const char* text = callMapper.curl_multi_strerror(mc);
            *addError(KO_MSG_CURL_TRANSFER) << (text != nullptr ? text : "");
            return 1;
        }
        multiAdded = 1;
    }
    if (https) {
        KO_SETOPT(CURLOPT_SSL_CTX_FUNCTION, curlSslContextCallback);
        KO_SETOPT(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
        // Checked by the context set-up instead (chain and host name).
        KO_SETOPT(CURLOPT_SSL_VERIFYPEER, 0L);
        KO_SETOPT(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    return 0;
}

std::size_t KoCURL::curlReadHandler(char* buffer, std::size_t size, std::size_t count, void* self)
{
    return static_cast<KoCURL*>(self)->writeCurl(buffer, size * count);
}

std::size_t KoCURL::curlWriteHandler(char* data, std::size_t size, std::size_t count, void* self)
{
    return static_cast<KoCURL*>(self)->readCurl(data, size * count);
}

CURLcode KoCURL::curlSslContextCallback(CURL* curl, void* ctx, void* self)
{
    return static_cast<KoCURL*>(self)->setSSLContext(curl, static_cast<SSL_CTX*>(ctx));
}

std::size_t KoCURL::readCurl(const char* data, std::size_t length)
{
    if (receivePos > 0 && receivePos < receiveFill) {
        std::memmove(receive, receive + receivePos, receiveFill - receivePos);
        receiveFill -= receivePos;
        receivePos = 0;
    } else if (receivePos >= receiveFill) {
        receivePos = receiveFill = 0;
    }
    if (receiveFill + length > kReceiveSize) {
        paused = 1;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::memcpy(receive + receiveFill, data, length);
    receiveFill += length;
    return length;
}

std::size_t KoCURL::writeCurl(char* buffer, std::size_t length)
{
    const std::size_t n = uploadRemaining < length ? uploadRemaining : length;
    if (n > 0) {
        std::memcpy(buffer, uploadData, n);
        uploadData += n;
        uploadRemaining -= n;
        uploadSent += n;
    } else if (uploadSent < uploadExpected) {
        paused = 1;
        return CURL_READFUNC_PAUSE;
    }
    if (uploadSent >= uploadExpected)
        uploadLengthSet = 0;
    return n;
}

int KoCURL::performMulti(unsigned short message)
{
    int running = 1;
    for (;;) {
        const CURLMcode mc = callMapper.curl_multi_perform(multiHandle, &running);
        if (mc != CURLM_OK) {
            const char* text = callMapper.curl_multi_strerror(mc);
            *addError(message) << (text != nullptr ? text : "");
            return 1;
        }
        if (running == 0 || paused)
            return 0;
        callMapper.curl_multi_wait(multiHandle, nullptr, 0, 1000, nullptr);
    }
}

int KoCURL::post(const void* data, std::size_t length)
{
    if (easyHandle == nullptr || multiHandle == nullptr)
        return 1;
    if (paused) {
        uploadData = static_cast<const unsigned char*>(data);
        uploadRemaining = length;
        paused = 0;
        const CURLcode rc = callMapper.curl_easy_pause(easyHandle, CURLPAUSE_CONT);
        if (rc != CURLE_OK) {
            PostError(rc);
            return 1;
        }
        return performMulti(KO_MSG_CURL_TRANSFER);
    }
    receivePos = receiveFill = 0;
    int authOff = 0;
    const int cookie = cookieName != nullptr || cookieMode == 1 ? doesCookieExist() : 0;
    if (cookie) {
        KO_SETOPT(CURLOPT_HTTPAUTH, 0L);
        authOff = 1;
    }
    if (!uploadLengthSet) {
        uploadExpected = length;
        uploadLengthSet = 1;
        uploadSent = 0;
    }
    KO_SETOPT(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(uploadExpected));
    KO_SETOPT(CURLOPT_POST, 1L);
    if (tempHeaders != nullptr) {
        callMapper.curl_slist_free_all(tempHeaders);
        tempHeaders = nullptr;
    }
    if (cookie || negotiateHeader == nullptr) {
        KO_SETOPT(CURLOPT_HTTPHEADER, headerList);
    } else {
        KO_SETOPT(CURLOPT_HTTPAUTH, 0L);
        authOff = 1;
        // The list lives until the next request: libcurl reads it while the transfer runs.
        for (curl_slist* item = headerList; item != nullptr; item = item->next) {
            curl_slist* grown = callMapper.curl_slist_append(tempHeaders, item->data);
            if (grown == nullptr) {
                addError(KO_MSG_OUT_OF_MEMORY);
                return 1;
            }
            tempHeaders = grown;
        }
        curl_slist* grown = callMapper.curl_slist_append(tempHeaders, negotiateHeader);
        if (grown == nullptr) {
            addError(KO_MSG_OUT_OF_MEMORY);
            return 1;
        }
        tempHeaders = grown;
        KO_SETOPT(CURLOPT_HTTPHEADER, tempHeaders);
    }
    if (setReadHandler(curlReadHandler, this) != 0 || setWriteHandler(curlWriteHandler, this) != 0)
        return 1;
    callMapper.curl_multi_remove_handle(multiHandle, easyHandle);
    const CURLMcode mc = callMapper.curl_multi_add_handle(multiHandle, easyHandle);
    if (mc != CURLM_OK) {
        const char* text = callMapper.curl_multi_strerror(mc);
        *addError(KO_MSG_CURL_TRANSFER) << (text != nullptr ? text : "");
        return 1;
    }
    multiAdded = 1;
    uploadData = static_cast<const unsigned char*>(data);
    uploadRemaining = length;
    int rc = performMulti(KO_MSG_CURL_TRANSFER);
    if (authOff && callMapper.curl_easy_setopt(easyHandle, CURLOPT_HTTPAUTH, httpAuthMask) != CURLE_OK)
        rc = 1;
    return rc;
}

int KoCURL::read(void* buffer, std::size_t size, std::size_t* readOut)
{
    *readOut = 0;
    long code = 0;
    callMapper.curl_easy_getinfo(easyHandle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
        if (code == 0) {
            long verify = 0;
            callMapper.curl_easy_getinfo(easyHandle, CURLINFO_SSL_VERIFYRESULT, &verify);
            addError(verify != 0 ? static_cast<unsigned short>(KO_MSG_TLS_UNKNOWN_VERIFY)
                                 : static_cast<unsigned short>(KO_MSG_NET_CANNOT_CONNECT));
        } else {
            char status[24];
            std::snprintf(status, sizeof status, "%ld", code);
            *addError(KO_MSG_CURL_HTTP_STATUS) << status;
        }
        return -1;
    }
    if (receivePos >= receiveFill) {
        receivePos = receiveFill = 0;
        if (paused) {
            paused = 0;
            const CURLcode rc = callMapper.curl_easy_pause(easyHandle, CURLPAUSE_CONT);
            if (rc != CURLE_OK) {
                const char* text = callMapper.curl_easy_strerror(rc);
                *addError(KO_MSG_CURL_TRANSFER) << (text != nullptr ? text : "");
                return -1;
            }
        }
        if (!paused && receivePos >= receiveFill && performMulti(KO_MSG_CURL_TRANSFER) != 0)
            return -1;
        if (receivePos >= receiveFill) {
            addError(KO_MSG_CURL_NO_DATA);
            return -1;
        }
    }
    const std::size_t available = receiveFill - receivePos;
    const std::size_t n = available < size ? available : size;
    std::memcpy(buffer, receive + receivePos, n);
    receivePos += n;
    *readOut = n;
    return 0;
}

int KoCURL::doesCookieExist()
{
    curl_slist* cookies = nullptr;
    if (easyHandle == nullptr ||
        callMapper.curl_easy_getinfo(easyHandle, CURLINFO_COOKIELIST, &cookies) != CURLE_OK)
        return 0;
    int found = 0;
    for (curl_slist* item = cookies; item != nullptr && !found; item = item->next) {
        if (item->data == nullptr)
            continue;
        if (cookieMode == 1)
            found = std::strstr(item->data, "hive.server2.auth") != nullptr ||
                    std::strstr(item->data, "hadoop.auth") != nullptr || std::strstr(item->data, "JSESSIONID") != nullptr;
        else
            found = cookieName != nullptr && cookieName[0] != 0 && std::strstr(item->data, cookieName) != nullptr;
    }
    callMapper.curl_slist_free_all(cookies);
    return found;
}

// ---- TLS context

namespace {

int handle_pkcs12(const char* path, const char* password, X509** cert, EVP_PKEY** key, STACK_OF(X509) * *chain,
                  KoCURLCallMapper* m)
{
    BIO* bio = m->bio_new(m->bio_s_file());
    if (bio == nullptr)
        return 0;
    int ok = 0;
    if (m->bio_ctrl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ, const_cast<char*>(path)) > 0) {
        PKCS12* p12 = m->d2i_pkcs12_bio(bio, nullptr);
        if (p12 != nullptr) {
            ok = m->pkcs12_parse(p12, password, key, cert, chain) == 1 ? 1 : 0;
            PKCS12_free(p12);
        }
    }
    m->bio_free(bio);
    return ok;
}

} // namespace

CURLcode KoCURL::setSSLContext(CURL*, SSL_CTX* ctx)
{
    KoCURLCallMapper& m = callMapper;
    if (providerPath != nullptr && providerPath[0] != 0 &&
        m.OSSL_PROVIDER_set_default_search_path(nullptr, providerPath) != 1) {
        *addError(KO_MSG_TLS_PROVIDER_PATH) << providerPath;
        return CURLE_SSL_ENGINE_INITFAILED;
    }
    if (fipsMode != 0) {
        if (configFile != nullptr && configFile[0] != 0 && m.OSSL_LIB_CTX_load_config(nullptr, configFile) != 1) {
            *addError(KO_MSG_TLS_CONFIG_FILE) << configFile;
            return CURLE_SSL_ENGINE_INITFAILED;
        }
        const char* properties = fipsMode == 1 ? "?fips=yes" : fipsMode == 2 ? "fips=yes" : "";
        if (m.EVP_set_default_properties(nullptr, properties) != 1) {
            *addError(KO_MSG_TLS_PROPERTIES) << properties;
            return CURLE_SSL_ENGINE_INITFAILED;
        }
    }
    if (provider != nullptr && provider[0] != 0) {
        char* name = getProvider(provider);
        if (name == nullptr)
            return CURLE_OUT_OF_MEMORY;
        OSSL_PROVIDER* loaded = m.OSSL_PROVIDER_load(nullptr, name);
        if (loaded == nullptr) {
            *addError(KO_MSG_TLS_PROVIDER) << name;
            ramFreeC(name);
            return CURLE_SSL_ENGINE_INITFAILED;
        }
        ramFreeC(name);
        // One reference kept: the new one holds the provider before the old goes.
        if (loadedProvider != nullptr)
            OSSL_PROVIDER_unload(loadedProvider);
        loadedProvider = loaded;
    }
    if (!validate)
        return CURLE_OK;
    X509_STORE* store = m.ssl_ctx_get_cert_store(ctx);
    delete validator;
    validator = new (std::nothrow) KoCurlSSLValidator(&m, store);
    if (validator == nullptr || store == nullptr) {
        delete validator;
        validator = nullptr;
        addError(KO_MSG_OUT_OF_MEMORY);
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_OK;
    if (trustStore != nullptr && trustStore[0] != 0) {
        const char* text = trustStore;
        if (KoISSLValidator::checkForInMemoryTrustStore(&text) == 1) {
            if (validator->validateInMemoryStore(text, 1, 0) != 0)
                result = CURLE_SSL_CERTPROBLEM;
        } else {
            X509* cert = nullptr;
            EVP_PKEY* key = nullptr;
            STACK_OF(X509)* chain = nullptr;
            int loaded = 0;
            if (handle_pkcs12(text, trustStorePassword, &cert, &key, &chain, &m) == 1) {
                loaded = 1;
                const int count = chain != nullptr ? m.sk_x509_num(reinterpret_cast<OPENSSL_STACK*>(chain)) : 0;
                for (int i = 0; i < count && loaded; ++i) {
                    X509* one = m.sk_x509_value(reinterpret_cast<OPENSSL_STACK*>(chain), i);
                    if (m.x509_store_add_cert(store, one) != 1) {
                        char errors[2048];
                        errors[0] = 0;
                        for (unsigned long e; (e = m.err_get_error()) != 0;) {
                            char one_[512];
                            m.err_error_string_n(e, one_, sizeof one_);
                            std::strncat(errors, "[", sizeof errors - std::strlen(errors) - 1);
                            std::strncat(errors, one_, sizeof errors - std::strlen(errors) - 1);
                            std::strncat(errors, "]", sizeof errors - std::strlen(errors) - 1);
                        }
                        *addError(KO_MSG_TLS_STORE_ADD) << errors;
                        loaded = 0;
                        result = CURLE_SSL_CERTPROBLEM;
                    }
                }
                if (chain != nullptr)
                    sk_X509_pop_free(chain, X509_free);
                m.x509_free(cert);
                m.evp_pkey_free(key);
            } else {
                m.ssl_load_error_strings();
                while (m.err_get_error() != 0) {
                }
                loaded = m.ssl_ctx_load_verify_locations(ctx, text, nullptr) == 1;
                if (!loaded) {
                    KoStringW errors;
                    validator->buildSSLErrorString(&errors);
                    KoError* e = addError(KO_MSG_TLS_TRUST_STORE);
                    *e << "SSL Error Queue: ";
                    if (errors.getLength() != 0)
                        *e << KoSubStringW(errors.getData(), errors.getLength());
                    e->setSqlState("28000");
                    e->setNativeError(46);
                    result = CURLE_SSL_CERTPROBLEM;
                }
            }
        }
    }
    if (result == CURLE_OK) {
        // Chain and host name are checked in the handshake; a wildcard only
        // stands for the whole leftmost label.
        const char* name = hostNameInCert != nullptr && hostNameInCert[0] != 0 &&
                                   std::strcmp(hostNameInCert, "#SERVERNAME#") != 0
                               ? hostNameInCert
                               : encodedHost;
        X509_VERIFY_PARAM* param = m.X509_VERIFY_PARAM_new();
        if (param == nullptr || name == nullptr) {
            if (param != nullptr)
                m.X509_VERIFY_PARAM_free(param);
            addError(KO_MSG_TLS_HOST_MISMATCH);
            result = CURLE_PEER_FAILED_VERIFICATION;
        } else {
            m.x509_verify_param_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            const int named = m.x509_verify_param_set1_host(param, name, std::strlen(name));
            const int set = named == 1 ? m.SSL_CTX_set1_param(ctx, param) : 0;
            m.X509_VERIFY_PARAM_free(param);
            if (set != 1) {
                addError(KO_MSG_TLS_HOST_MISMATCH);
                result = CURLE_PEER_FAILED_VERIFICATION;
            } else {
                m.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            }
        }
    }
    delete validator;
    validator = nullptr;
    return result;
}

void KoCURL::curlCleanUp()
{
    if (easyHandle == nullptr || !callMapper.bound())
        return;
    if (multiHandle != nullptr) {
        if (multiAdded)
            callMapper.curl_multi_remove_handle(multiHandle, easyHandle);
        callMapper.curl_multi_cleanup(multiHandle);
        multiHandle = nullptr;
        multiAdded = 0;
    }
    callMapper.curl_easy_cleanup(easyHandle);
    easyHandle = nullptr;
    // The contexts that used the provider are gone with the handle.
    if (loadedProvider != nullptr) {
        OSSL_PROVIDER_unload(loadedProvider);
        loadedProvider = nullptr;
    }
    if (globalInit) {
        callMapper.curl_global_cleanup();
        globalInit = 0;
    }
}
