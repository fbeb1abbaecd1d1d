// libcurl bound by name at run time through the HTTP client library (with
// the OpenSSL forwarders it exports), and an HTTP(S) client on top of it:
// proxy tunnels, single TLS requests, a streaming exchange over the multi
// interface, session cookies, Negotiate headers and its own TLS-context
// set-up with certificate validation.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

#include "core/koarray.h"
#include "net/kolibbind.h"
#include "net/kosslmap.h"

class KoTCPIP;
struct KoConnection;

class KoCURLCallMapper : public UtlLibCallMapper {
public:
    // Null gives 1; else binds name with curlFunctionsList.  Non-zero on failure.
    int initialize(const char* name);
    bool bound() const { return callMapper != nullptr; }

    CURLcode curl_global_init(long flags);
    void curl_global_cleanup();
    CURL* curl_easy_init();
    template <class T>
    CURLcode curl_easy_setopt(CURL* handle, CURLoption option, T value)
    {
        auto f = reinterpret_cast<CURLcode (*)(CURL*, CURLoption, ...)>(getFunction(CURL_curl_easy_setopt));
        return f != nullptr ? f(handle, option, value) : CURLE_FAILED_INIT;
    }
    CURLcode curl_easy_perform(CURL* handle);
    template <class T>
    CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, T* out)
    {
        auto f = reinterpret_cast<CURLcode (*)(CURL*, CURLINFO, ...)>(getFunction(CURL_curl_easy_getinfo));
        return f != nullptr ? f(handle, info, out) : CURLE_FAILED_INIT;
    }
    const char* curl_easy_strerror(CURLcode code);
    char* curl_easy_escape(CURL* handle, const char* text, int length);
    CURLcode curl_easy_pause(CURL* handle, int mask);
    void curl_easy_cleanup(CURL* handle);
    void curl_free(void* p);
    curl_slist* curl_slist_append(curl_slist* list, const char* text);
    void curl_slist_free_all(curl_slist* list);
    CURLM* curl_multi_init();
    CURLMcode curl_multi_cleanup(CURLM* multi);
    CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle);
    CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle);
    CURLMcode curl_multi_perform(CURLM* multi, int* running);
    CURLMcode curl_multi_wait(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* numfds);
    const char* curl_multi_strerror(CURLMcode code);

    // The OpenSSL forwarders of the HTTP client library.
    void err_error_string_n(unsigned long e, char* buffer, std::size_t length);
    unsigned long err_get_error();
    unsigned long err_peek_error();
    int ssl_load_error_strings();
    int ssl_ctx_load_verify_locations(SSL_CTX* ctx, const char* file, const char* path);
    X509_STORE* ssl_ctx_get_cert_store(const SSL_CTX* ctx);
    int SSL_CTX_set1_param(SSL_CTX* ctx, X509_VERIFY_PARAM* param);
    void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback);
    int sk_x509_num(const OPENSSL_STACK* stack);
    X509* sk_x509_value(const OPENSSL_STACK* stack, int i);
    int x509_store_add_cert(X509_STORE* store, X509* cert);
    void x509_free(X509* cert);
    void evp_pkey_free(EVP_PKEY* key);
    X509* pem_read_bio_X509_AUX(BIO* bio, X509** out, pem_password_cb* cb, void* user);
    X509* d2i_X509(X509** out, const unsigned char** in, long length);
    BIO* bio_new(const BIO_METHOD* method);
    const BIO_METHOD* bio_s_file();
    long bio_ctrl(BIO* bio, int command, long larg, void* parg);
    BIO* bio_new_mem_buf(const void* data, int length);
    int bio_free(BIO* bio);
    PKCS12* d2i_pkcs12_bio(BIO* bio, PKCS12** out);
    int pkcs12_parse(PKCS12* p12, const char* password, EVP_PKEY** key, X509** cert, STACK_OF(X509) * *chain);
    X509_VERIFY_PARAM* X509_VERIFY_PARAM_new();
    void X509_VERIFY_PARAM_free(X509_VERIFY_PARAM* param);
    int x509_verify_param_set1_host(X509_VERIFY_PARAM* param, const char* name, std::size_t length);
    void x509_verify_param_set_hostflags(X509_VERIFY_PARAM* param, unsigned flags);
    OSSL_PROVIDER* OSSL_PROVIDER_load(OSSL_LIB_CTX* ctx, const char* name);
    int OSSL_PROVIDER_set_default_search_path(OSSL_LIB_CTX* ctx, const char* path);
    int OSSL_LIB_CTX_load_config(OSSL_LIB_CTX* ctx, const char* file);
    int EVP_set_default_properties(OSSL_LIB_CTX* ctx, const char* properties);
};

// Fills a TLS context's certificate store through the HTTP client
// library's forwarders.
class KoCurlSSLValidator : public KoISSLValidator {
public:
    KoCurlSSLValidator(KoCURLCallMapper* mapper, X509_STORE* store) : store_(store), mapper_(mapper) {}
    int buildSSLErrorString(KoStringW* out) override;

protected:
    KoCryptoCallMapper* crypto() override { return nullptr; }
    X509_STORE* getStore() override { return store_; }
    BIO* memBio(const void* data, int length) override { return mapper_->bio_new_mem_buf(data, length); }
    X509* readPem(BIO* bio) override { return mapper_->pem_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr); }
    int addCert(X509* cert) override { return mapper_->x509_store_add_cert(store_, cert); }
    void freeCert(X509* cert) override { mapper_->x509_free(cert); }
    void freeBio(BIO* bio) override { mapper_->bio_free(bio); }

private:
    X509_STORE* store_;
    KoCURLCallMapper* mapper_;
};

// 2 https tunnel URL; 3 HTTP 1.0 proxy; 4 SOCKS4; 5 SOCKS5; 6 SOCKS4A;
// 7 SOCKS5 resolving at the proxy; anything else a plain HTTP proxy.
typedef int KoProxyMode;
enum eRequestType { KO_REQUEST_GET = 0, KO_REQUEST_POST = 1 };

// A response body growing as it arrives (data allocated with ramAlloc).
struct httpResponseBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t length = 0;
};

class KoCURL {
public:
    static constexpr std::size_t kReceiveSize = 16384;

    KoCURL() = default;
    KoCURL(const KoCURL&) = delete;
    KoCURL& operator=(const KoCURL&) = delete;
    ~KoCURL();

    // Binds the HTTP client library that sits beside the driver: 0 or -1
    // (7572, 08001, native 21).
    int loadCURLdll();
    // Binds the library at path (tests and callers that know the file).
    int loadCURLdll(const char* path);
    int initialize();
    int initializeCURL(const char* proxyHost, const char* proxyPort, KoProxyMode mode, int proxyAuth,
                       const char* proxyUser, const char* proxyPassword);
    int setupCurlURL(const char* host, const char* port);
    int createURL(const char* host, std::size_t hostLength, const char* port, std::size_t portLength,
                  const char* path, std::size_t pathLength, int https, char** out);
    int setProxySetOpts();
    int curlConnect(KoTCPIP* pipe);
    int setHTTPSOptions(int verifyHost, const char* caFile);
    int internalSendHTTPSRequest(const char* url, curl_slist* headers, const char* body, httpResponseBuffer* response,
                                 KoArrayPVoid* headerLines, eRequestType type);
    int initReadWrite(const KoWChar* host, const char* port, const KoWChar* path, int https);
    int post(const void* data, std::size_t length);
    int read(void* buffer, std::size_t size, std::size_t* readOut);
    int doesCookieExist();
    CURLcode setSSLContext(CURL* curl, SSL_CTX* ctx);
    void curlCleanUp();
    void PostError(CURLcode code);

    int setConnectionTimeout(long seconds);
    int setSSLKeyStore(const char* keyFile, const char* password);
    int setKerberosTicket(const unsigned char* ticket, std::size_t length);
    void setSSLTrustStore(const char* path, const char* password)
    {
        trustStore = path;
        trustStorePassword = password;
    }
    void setHostNameInCertificate(const char* name) { hostNameInCert = name; }
    void setValidateServerCertificate(int on) { validate = on; }
    void setOpenSSLProvider(const char* name) { provider = name; }
    void setOpenSSLProviderPath(const char* path) { providerPath = path; }
    void setOpenSSLConfigFile(const char* file) { configFile = file; }
    void setOpenSSLFIPSMode(int mode) { fipsMode = mode; }
    void setCustomPost(int on) { customPost = on; }
    // The whole length of a streaming upload handed over in several posts.
    void setUploadLength(std::size_t total)
    {
        uploadExpected = total;
        uploadLengthSet = 1;
        uploadSent = 0;
    }
    // Session-cookie detection: mode 1 knows the usual session cookie names.
    void setCookie(const char* name, int mode)
    {
        cookieName = name;
        cookieMode = mode;
    }
    void setHTTPAuthMask(long mask) { httpAuthMask = mask; }
    // The header list sent with streaming posts (owned from here on).
    void setHeaderList(curl_slist* list);
    int setReadHandler(curl_read_callback fn, void* data);
    int setWriteHandler(curl_write_callback fn, void* data);
    int setSocketOpenHandler(curl_opensocket_callback fn, void* data);
    int setSocketSetOptHandler(curl_sockopt_callback fn, void* data);
    int setSocketCloseHandler(curl_closesocket_callback fn, void* data);
    // A new copy of text up to its first comma (ramFreeC).
    static char* getProvider(const char* text);

    static std::size_t curlReadHandler(char* buffer, std::size_t size, std::size_t count, void* self);
    static std::size_t curlWriteHandler(char* data, std::size_t size, std::size_t count, void* self);
    static CURLcode curlSslContextCallback(CURL* curl, void* ctx, void* self);

    CURL* easy() const { return easyHandle; }
    KoCURLCallMapper& mapper() { return callMapper; }
    const char* getTunnelURL() const { return tunnelURL; }
    const char* getNegotiateHeader() const { return negotiateHeader; }
    const char* getErrorBuffer() const { return errorBuffer; }
    int isPaused() const { return paused; }

private:
    std::size_t readCurl(const char* data, std::size_t length);
    std::size_t writeCurl(char* buffer, std::size_t length);
    int performMulti(unsigned short message);
    CURLcode tunnelOnOwnSocket(KoConnection* connection);
    int setErrorBuffer();
    static char* copyText(const char* text);

    CURL* easyHandle = nullptr;
    CURLM* multiHandle = nullptr;
    char* tunnelURL = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    char* proxyHost = nullptr;
    long proxyPort = 0;
    char* proxyUser = nullptr;
    char* proxyPassword = nullptr;
    int customPost = 0;
    KoProxyMode proxyMode = 0;
    char* negotiateHeader = nullptr;
    const char* cookieName = nullptr;
    int cookieMode = 0;
    long httpAuthMask = CURLAUTH_BASIC;
    int proxyAuth = 0;
    KoCURLCallMapper callMapper;
    char* hostText = nullptr;
    char* portText = nullptr;
    unsigned char receive[kReceiveSize] = {};
    std::size_t receivePos = 0;
    std::size_t receiveFill = 0;
    curl_slist* headerList = nullptr;
    curl_slist* tempHeaders = nullptr;  // the list sent with a Negotiate header
    int paused = 0;
    const char* trustStore = nullptr;
    const char* trustStorePassword = nullptr;
    const char* hostNameInCert = nullptr;
    int validate = 1;
    const char* provider = nullptr;
    const char* providerPath = nullptr;
    const char* configFile = nullptr;
    int fipsMode = 0;
    std::size_t uploadExpected = 0;
    int uploadLengthSet = 0;
    std::size_t uploadSent = 0;
    const unsigned char* uploadData = nullptr;
    std::size_t uploadRemaining = 0;
    char* encodedHost = nullptr;
    KoCurlSSLValidator* validator = nullptr;
    // The provider this client loaded last; its reference is given back at
    // clean-up, so a process that makes many clients does not pile them up.
    OSSL_PROVIDER* loadedProvider = nullptr;
    int globalInit = 0;
    int multiAdded = 0;
};

// libcurl write callback: appends to an httpResponseBuffer.
std::size_t WriteHttpData(char* data, std::size_t size, std::size_t count, void* buffer);
// libcurl header callback: appends a terminated copy of the line to a
// KoArrayPVoid of ramAlloc'd texts (the caller frees them).
std::size_t httpHeaderCallback(char* data, std::size_t size, std::size_t count, void* array);
// Socket callbacks for a tunnel over an already connected pipe.
curl_socket_t opensocket(void* connection, curlsocktype purpose, curl_sockaddr* address);
int sockopt_callback(void* data, curl_socket_t fd, curlsocktype purpose);
