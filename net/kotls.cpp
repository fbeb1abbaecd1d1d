// The TLS client pipe.
#include "net/kotls.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The old value is freed before the copy, so value must not point to the field's own text. Null
// clears the field and counts as success; when memory runs out the field is left null and the
// result is 1.
int replaceText(char** field, const char* value)
{
    ramFreeC(*field);
    *field = nullptr;
    if (value == nullptr)
        return 0;
    const size_t n = std::strlen(value);
    char* copy = static_cast<char*>(ramAlloc(static_cast<KoSize>(n + 1)));
    if (copy == nullptr)
        return 1;
    std::memcpy(copy, value, n + 1);
    *field = copy;
    return 0;
}

// Overwrites the text up to its terminator before the memory goes back. The volatile pointer keeps
// the compiler from dropping writes that nothing reads later.
void freeSecret(char** field)
{
    if (*field != nullptr) {
        volatile char* p = *field;
        while (*p != 0)
            *p++ = 0;
    }
    ramFreeC(*field);
    *field = nullptr;
}

bool empty(const char* s) { return s == nullptr || *s == 0; }

// On the descriptor OpenSSL writes with write(2), which raises SIGPIPE at a
// peer that has gone.  For the call the signal is held on this thread, and one
// the call raised is taken off again, so the call sees EPIPE and the
// process's signal dispositions stay the application's.
class PipeSignalHold {
public:
    explicit PipeSignalHold(bool on) : active(on)
    {
        if (!active)
            return;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE that was pending before the call belongs to someone else and has to stay
        // pending, so it is noted here.
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet, &saved);
    }
    ~PipeSignalHold()
    {
        if (!active)
            return;
        // Callers look at errno after this object is gone, for example in postIoError, so the
        // calls below must not change it.
        const int savedErrno = errno;
        if (!wasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                // The zero time-out takes the pending signal without waiting; only an interruption
                // repeats the call.
                while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        // The mask comes back after the signal has been taken off. In the other order, unblocking
        // would deliver it to the application.
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        errno = savedErrno;
    }
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

private:
    // False when the session uses the callback BIO: its writes go through send with MSG_NOSIGNAL
    // and need no hold.
    bool active;
    bool wasPending = false;
    sigset_t pipeSet;
    sigset_t saved;
};

// A flush ends OpenSSL's flight: a framing pipe sends what it still holds.
long sslcbCtrl(BIO* bio, int command, long, void*)
{
    if (command != BIO_CTRL_FLUSH)
        return 0;
    auto* data = static_cast<KoBioCallbackData*>(KoCallMapperCb::getCbData(bio));
    auto* sock = data != nullptr ? dynamic_cast<KoSSLSock*>(data->socket) : nullptr;
    // The result 1 reports a completed flush to OpenSSL. It is also given when no KoSSLSock is
    // found, since nothing is held back then.
    return sock == nullptr || sock->sslcb_flush() == 0 ? 1 : 0;
}

// A null state or a native code of 0 leaves what addError has set. The entry is returned so that
// callers can add message parameters to it.
KoError* postState(unsigned short message, const char* state, long native)
{
    KoError* e = addError(message);
    if (state != nullptr)
        e->setSqlState(state);
    if (native != 0)
        e->setNativeError(native);
    return e;
}

// Compares at each position, so the part may stand anywhere: both "ca.PEM" and "ca.pem.old"
// contain ".pem".
bool containsNoCase(const char* text, const char* part)
{
    const size_t n = std::strlen(part);
    for (const char* p = text; *p != 0; ++p)
        if (strncasecmp(p, part, n) == 0)
            return true;
    return false;
}

} // namespace

// callbackData points to this object and to its own transport member, so the object must stay at
// its address while a BIO uses them.
KoSSLSock::KoSSLSock()
{
    protocolKind = KO_PROTOCOL_TLS;
    transport.owner = this;
    callbackData.socket = this;
    callbackData.transport = &transport;
}

// With take the open TCP connection moves in, and startSSL can then run the handshake on it. The
// base constructor sets the TCP kind, so the kind is set again here.
KoSSLSock::KoSSLSock(KoTCPIP* from, int take) : KoTCPIP(from, take)
{
    protocolKind = KO_PROTOCOL_TLS;
    transport.owner = this;
    callbackData.socket = this;
    callbackData.transport = &transport;
}

KoSSLSock::~KoSSLSock()
{
    // The session is closed first, while the socket, the mapper and the binding it needs still
    // exist. The base destructor closes the socket afterwards.
    closeSSL();
    closeCryptoCallMapper();
    ramFreeC(trustStore);
    freeSecret(&trustStorePassword);
    ramFreeC(keyStore);
    freeSecret(&keyStorePassword);
    freeSecret(&keyPassword);
    ramFreeC(clientCertificate);
    ramFreeC(clientKey);
    ramFreeC(hostNameInCertificate);
    ramFreeC(configFile);
    ramFreeC(provider);
    ramFreeC(providerPath);
    ramFreeC(serverHostName);
    cleanupSSLCallMapper();
}

int KoSSLSock::setTrustStore(const char* path, const char* password)
{
    // Wiped here because replaceText frees the old text without clearing it. For the same reason
    // the new password must not be this object's own string.
    freeSecret(&trustStorePassword);
    // The single bar runs both calls, so the password is stored even if the path fails; 0 means
    // that both succeeded.
    return replaceText(&trustStore, path) | replaceText(&trustStorePassword, password);
}

// Both old passwords are wiped before the new ones are copied, so the arguments must not point to
// the stored ones. The key password unlocks PEM keys, the store password opens a PKCS#12 file.
int KoSSLSock::setKeyStore(const char* path, const char* storePassword, const char* keyPass)
{
    freeSecret(&keyStorePassword);
    freeSecret(&keyPassword);
    return replaceText(&keyStore, path) | replaceText(&keyStorePassword, storePassword) |
           replaceText(&keyPassword, keyPass);
}

int KoSSLSock::setClientCertificates(const char* certificate, const char* key)
{
    return replaceText(&clientCertificate, certificate) | replaceText(&clientKey, key);
}

// Null is refused and keeps the earlier name. An empty name is stored and makes the check fall
// back to the server's host name.
int KoSSLSock::setCertificateHostName(const char* name)
{
    if (name == nullptr)
        return 1;
    return replaceText(&hostNameInCertificate, name);
}

// The old name goes first, so a reopened pipe does not check against the previous server. The
// narrow host is preferred; with neither host the name stays null and the call still succeeds.
int KoSSLSock::setHostName(const KoWChar* hostW, const unsigned char* host)
{
    ramFreeC(serverHostName);
    serverHostName = nullptr;
    if (host != nullptr && host[0] != 0)
        return replaceText(&serverHostName, reinterpret_cast<const char*>(host));
    if (hostW != nullptr && hostW[0] != 0) {
        serverHostName = reinterpret_cast<char*>(ramAllocStr(hostW));
        return serverHostName == nullptr ? 1 : 0;
    }
    return 0;
}

// Null is refused and keeps the earlier value. initSSL loads the file only when fipsMode is not 0.
int KoSSLSock::setOpenSSLConfigFile(const char* name)
{
    if (name == nullptr) {
        *addError(KO_MSG_TLS_CONFIG_FILE) << "OpenSSL Configuration file should not be NULL";
        return 1;
    }
    return replaceText(&configFile, name);
}

// The whole text is kept, but initSSL loads just the part before the first comma.
int KoSSLSock::setOpenSSLProvider(const char* name)
{
    if (name == nullptr) {
        *addError(KO_MSG_TLS_PROVIDER) << "OpenSSL Provider should not be NULL";
        return 1;
    }
    return replaceText(&provider, name);
}

// The path is read when initSSL builds a context, so a change does not affect one that exists
// already.
int KoSSLSock::setOpenSSLProviderPath(const char* path)
{
    if (path == nullptr) {
        *addError(KO_MSG_TLS_PROVIDER_PATH) << "OpenSSLProviderPath should not be NULL";
        return 1;
    }
    return replaceText(&providerPath, path);
}

void KoSSLSock::setSSLLibName(const char* name)
{
    if (empty(name))
        return;
    // strncpy adds no terminator when the name has 1024 characters or more, so the last byte is
    // set by hand and longer names are cut.
    std::strncpy(sslLibName, name, 1024);
    sslLibName[1024] = 0;
    sslLibNameSet = 1;
}

// Returns a copy of the text before the first comma, or of the whole text: "fips,base" gives
// "fips". The caller frees it with ramFreeC; null comes back for null text or when memory runs
// out.
char* KoSSLSock::getProvider(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const char* comma = std::strchr(text, ',');
    const size_t n = comma != nullptr ? static_cast<size_t>(comma - text) : std::strlen(text);
    char* copy = static_cast<char*>(ramAlloc(static_cast<KoSize>(n + 1)));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

// Two decimal digits each hold the minor and the patch number: 30015 gives 30015 / 10000 = 3, 300
// % 100 = 0 and 15, so "3.0.15".
void KoSSLSock::versionToString(char* buffer, unsigned long size, std::uint64_t version)
{
    std::snprintf(buffer, size, "%llu.%llu.%llu", static_cast<unsigned long long>(version / 10000),
                  static_cast<unsigned long long>(version / 100 % 100),
                  static_cast<unsigned long long>(version % 100));
}

int KoSSLSock::initializeCallMapper()
{
    KoOpenSSLCallMapperLoader* loader = nullptr;
    if (KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, sslLibNameSet ? sslLibName : nullptr,
                                                         sslFunctionLists, 0) != 0)
        return -1;
    // Copied now because the loader is deleted before the comparison with the crypto library's
    // version.
    const std::uint64_t sslVersion = loader->version;
    // The mapper outlives a single session, so repeated calls reuse it. The loader is needed for
    // this step alone and is deleted on either way out.
    if (sslMapper == nullptr) {
        sslMapper = KoSSLCallMapper::makeSSLCallMapper(loader);
        if (sslMapper == nullptr) {
            if (reportErrors)
                addError(KO_MSG_TLS_NO_SSL_MAPPER);
            delete loader;
            return -1;
        }
    }
    delete loader;
    if (CryptoCallMapperInitializer() != 0)
        return -1;
    // Different versions of the two libraries are reported, but the load goes on.
    if (binding->version != sslVersion) {
        char cryptoText[32], sslText[32];
        versionToString(cryptoText, sizeof cryptoText, binding->version);
        versionToString(sslText, sizeof sslText, sslVersion);
        *addError(KO_MSG_TLS_VERSIONS_DIFFER) << (nameSet ? cryptoLibName : "<default>")
                                              << (sslLibNameSet ? sslLibName : "<default>") << cryptoText << sslText;
    }
    // These symbols may be absent from the loaded library, which is why rawRead and
    // handle_read_timeout test the pointers before use.
    bioSetFlags = reinterpret_cast<void (*)(BIO*, int)>(koBoundSymbol(binding, "BIO_set_flags"));
    bioClearFlags = reinterpret_cast<void (*)(BIO*, int)>(koBoundSymbol(binding, "BIO_clear_flags"));
    threeZeroMode = 1;
    return 0;
}

void KoSSLSock::cleanupSSLCallMapper()
{
    delete sslMapper;
    sslMapper = nullptr;
}

// Kinds 1, 3 and 4 share the method that negotiates the protocol version, while kind 2 is fixed to
// TLS 1.0. Another kind gives null, which initSSL reports as a missing context.
const SSL_METHOD* KoSSLSock::getSSLMethod()
{
    switch (methodKind) {
    case 1:
    case 3:
    case 4:
        return sslMapper->sslv23_client_method();
    case 2:
        return sslMapper->tlsv1_client_method();
    default:
        return nullptr;
    }
}

// A message of 0 means that the caller has posted its own error. The last entry of the list then
// gets 08001 and 21, so failures here look alike to the application. The result is -1 so that
// callers can return it directly.
int KoSSLSock::failSession(unsigned short message, const char* state, long native)
{
    if (message != 0 && reportErrors)
        postState(message, state, native);
    if (KoError* last = KoErrorKeeper::getLastError()) {
        last->setSqlState("08001");
        last->setNativeError(21);
    }
    return -1;
}

int KoSSLSock::initSSL(int loadOnly)
{
    if (initializeCallMapper() != 0)
        return -1;
    binding->crypto_set_id_callback(reinterpret_cast<void*>(thread_id_callback));
    binding->crypto_set_locking_callback(reinterpret_cast<void*>(locking_callback));
    // loadOnly stops after loading the libraries and setting the thread callbacks; no context is
    // made.
    if (loadOnly)
        return 0;
    // Repeated calls build a new context from the current settings and free the old one first.
    if (context != nullptr) {
        sslMapper->ssl_ctx_free(context);
        context = nullptr;
    }
    method = getSSLMethod();
    if (method == nullptr)
        return failSession(KO_MSG_TLS_NO_CONTEXT, "08001", 21);
    // The search path has to be set before the provider load further down, which looks for the
    // module there.
    if (!empty(providerPath) && binding->Ko_OSSL_PROVIDER_set_default_search_path(nullptr, providerPath) != 1) {
        *addError(KO_MSG_TLS_PROVIDER_PATH) << providerPath;
        return failSession(0, nullptr, 0);
    }
    if (!empty(configFile) && fipsMode != 0 && binding->Ko_OSSL_LIB_CTX_load_config(nullptr, configFile) != 1) {
        *addError(KO_MSG_TLS_CONFIG_FILE) << configFile;
        return failSession(0, nullptr, 0);
    }
    // Mode 1 prefers algorithms with the fips property but accepts others, as the question mark
    // makes it optional. Mode 2 requires the property, so a fetch without a match fails.
    if (fipsMode == 1 || fipsMode == 2) {
        if (binding->Ko_EVP_set_default_properties(nullptr, fipsMode == 1 ? "?fips=yes" : "fips=yes") != 1) {
            char text[2048];
            koSSLErrorText(binding, text, sizeof text);
            *addError(KO_MSG_TLS_PROPERTIES) << text;
            return failSession(0, nullptr, 0);
        }
    }
    // The null context argument means the default library context, so the provider is loaded for
    // the whole process. In OpenSSL 3 an explicit load also turns off the automatic one of the
    // default provider, so the needed algorithms must come from what is configured.
    if (!empty(provider)) {
        char* name = getProvider(provider);
        if (name == nullptr)
            return failSession(0, nullptr, 0);
        if (binding->Ko_OSSL_PROVIDER_load(nullptr, name) == nullptr) {
            *addError(KO_MSG_TLS_PROVIDER) << name;
            ramFreeC(name);
            return failSession(0, nullptr, 0);
        }
        ramFreeC(name);
    }
    context = sslMapper->ssl_ctx_new(method);
    if (context == nullptr)
        return failSession(KO_MSG_TLS_NO_CONTEXT, "08001", 21);
    // Method kind 1 keeps the library's own minimum protocol version.
    sslMapper->ssl_ctx_set_mode(context, SSL_MODE_AUTO_RETRY);
    sslMapper->setSSLOptions(context, static_cast<std::uint64_t>(options), applyAllWorkarounds);
    // Setting a mode adds bits to those already set, so SSL_MODE_AUTO_RETRY stays on.
    if (mode != 0)
        sslMapper->ssl_ctx_set_mode(context, static_cast<long>(mode));
    // Only the callback is installed here; useClientIdentity later gives it the password.
    sslMapper->ssl_ctx_set_default_password_cb(context);
    if (cipherList != nullptr && sslMapper->ssl_ctx_set_cipher_list(context, cipherList) != 1)
        return failSession(KO_MSG_TLS_CIPHER_LIST, "08001", 21);
    return 0;
}

int KoSSLSock::setSSLBioCallbacks()
{
    // A prepared BIO serves one session. After openSSLSession has used it, the next call comes
    // past this test and makes another with the same method.
    if (bioMethod != nullptr && preparedBio != nullptr)
        return 0;
    if (bioMethod == nullptr) {
        if (initSSL(0) != 0)
            return -1;
        // Without callbacks no BIO is made, and openSSLSession hands the socket descriptor to
        // OpenSSL instead.
        if (!useCallbacks)
            return 0;
        bioMethod = binding->bio_meth_new(0x505, "sslcb");
        if (bioMethod == nullptr)
            return -1;
        binding->bio_meth_set_write(bioMethod);
        binding->bio_meth_set_read(bioMethod);
        binding->bio_meth_set_ctrl(bioMethod, sslcbCtrl);
    }
    if (!useCallbacks)
        return 0;
    BIO* bio = binding->bio_new(bioMethod);
    if (bio == nullptr)
        return -1;
    // OpenSSL refuses to read or write through a BIO that is not marked as initialized.
    binding->bio_set_init(bio, 1);
    // Ties the BIO to this object, which is how sslcbCtrl finds the socket. On failure nothing
    // else owns the BIO yet, so it is freed here.
    if (binding->putCbData(bio, &callbackData) != 0) {
        binding->bio_free(bio);
        return -1;
    }
    preparedBio = bio;
    return 0;
}

// Loads the client's certificate and key into the context. A named client certificate has
// precedence over the key store, and with neither set the call succeeds without an identity.
int KoSSLSock::useClientIdentity()
{
    // Set before a key file is read, because the password callback uses it then. OpenSSL keeps the
    // pointer and not a copy, so an unset password has to clear the pointer of an earlier one.
    if (!empty(keyPassword))
        sslMapper->ssl_ctx_set_default_password_cb_userdata(context, keyPassword);
    else
        sslMapper->ssl_ctx_set_default_password_cb_userdata(context, nullptr);
    if (!empty(keyStore) && empty(clientCertificate)) {
        // The store's format is found by trying: a PEM chain, one PEM certificate, one DER
        // certificate. The private key is expected in the same file.
        int certOk = sslMapper->ssl_ctx_use_certificate_chain_file(context, keyStore) == 1 ||
                     sslMapper->ssl_ctx_use_certificate_file(context, keyStore, SSL_FILETYPE_PEM) == 1 ||
                     sslMapper->ssl_ctx_use_certificate_file(context, keyStore, SSL_FILETYPE_ASN1) == 1;
        int keyOk = certOk && (sslMapper->ssl_ctx_use_PrivateKey_file(context, keyStore, SSL_FILETYPE_PEM) == 1 ||
                               sslMapper->ssl_ctx_use_PrivateKey_file(context, keyStore, SSL_FILETYPE_ASN1) == 1);
        if (certOk && keyOk) {
            // The tries that failed left reasons in the thread's error queue, and SSL_get_error
            // would take them for errors of a later call.
            binding->err_clear_error();
            return 0;
        }
        X509* cert = nullptr;
        EVP_PKEY* key = nullptr;
        STACK_OF(X509)* chain = nullptr;
        // A file that is neither PEM nor DER is read as PKCS#12 with the store password, and after
        // that by handle_sso.
        int loaded = handle_pkcs12(keyStore, keyStorePassword, &cert, &key, &chain);
        if (!loaded)
            loaded = handle_sso(keyStore, &cert, &key, &chain);
        // The certificate goes in before the key, and the last step confirms that the two belong
        // together.
        bool ok = loaded && cert != nullptr && key != nullptr && sslMapper->ssl_ctx_use_certificate(context, cert) == 1 &&
                  sslMapper->ssl_ctx_use_PrivateKey(context, key) == 1 &&
                  sslMapper->ssl_ctx_check_private_key(context) == 1;
        // The context holds its own references, so the local ones are released on success and on
        // failure alike.
        if (cert != nullptr)
            binding->x509_free(cert);
        if (key != nullptr)
            binding->evp_pkey_free(key);
        if (chain != nullptr)
            binding->x509_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(chain));
        if (!ok) {
            if (reportErrors)
                postState(KO_MSG_TLS_KEY_STORE, "28000", 46);
            return -1;
        }
        binding->err_clear_error();
        return 0;
    }
    if (!empty(clientCertificate)) {
        const bool certOk = sslMapper->ssl_ctx_use_certificate_chain_file(context, clientCertificate) == 1 ||
                            sslMapper->ssl_ctx_use_certificate_file(context, clientCertificate, SSL_FILETYPE_PEM) == 1 ||
                            sslMapper->ssl_ctx_use_certificate_file(context, clientCertificate, SSL_FILETYPE_ASN1) == 1;
        // Starts as true so that a certificate without a separate key setting passes; only a named
        // key has to be readable.
        bool keyOk = true;
        if (certOk && !empty(clientKey))
            keyOk = sslMapper->ssl_ctx_use_PrivateKey_file(context, clientKey, SSL_FILETYPE_PEM) == 1 ||
                    sslMapper->ssl_ctx_use_PrivateKey_file(context, clientKey, SSL_FILETYPE_ASN1) == 1;
        // A named certificate or key that cannot be used would leave the
        // server to refuse a client it never sees: fail here instead.
        if (!certOk || !keyOk) {
            if (reportErrors) {
                *postState(KO_MSG_TLS_CERT_UNREADABLE, "28000", 46) << (!certOk ? clientCertificate : clientKey);
                postState(KO_MSG_TLS_KEY_STORE, "28000", 46);
            }
            return -1;
        }
        binding->err_clear_error();
    }
    return 0;
}

// Fills a new store from the trust store; 0, or -1 after posting.
int KoSSLSock::prepareTrust(X509_STORE** created)
{
    // Posts the trust store error with OpenSSL's reasons and gives -1 for the caller to return.
    // The prefix takes 17 of the 4096 bytes, so 4079 are left for the reasons.
    auto trustError = [this]() {
        if (!reportErrors)
            return -1;
        char text[4096] = "SSL Error Queue: ";
        const size_t head = std::strlen(text);
        koSSLErrorText(binding, text + head, sizeof text - head);
        *postState(KO_MSG_TLS_TRUST_STORE, "28000", 46) << text;
        return -1;
    };
    X509_STORE* store = binding->x509_store_new();
    if (store == nullptr) {
        char text[2048];
        koSSLErrorText(binding, text, sizeof text);
        *addError(KO_MSG_TLS_STORE_NEW) << text;
        return -1;
    }
    *created = store;
    // A missing trust store is an error and does not fall back to the system's certificates. The
    // caller already has the new store through created and frees it when this function fails.
    if (empty(trustStore))
        return trustError();
    // The check below gets the address of this pointer and can change it, so a local copy is
    // passed and trustStore keeps its value.
    const char* name = trustStore;
    KoSockSSLValidator validator(sslMapper, binding, store);
    if (KoISSLValidator::checkForInMemoryTrustStore(&name)) {
        if (validator.validateInMemoryStore(name, 0, 0) != 0)
            return trustError();
        return 0;
    }
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // Reasons an earlier reader left in the thread's queue say nothing about
    // this file: the queue starts empty and the read's own result decides.
    binding->err_clear_error();
    bool unopened = false;
    int bundled = handle_pkcs12(name, trustStorePassword, &cert, &key, &chain, &unopened);
    // A file that does not open is no wallet either.
    if (!bundled && !unopened)
        bundled = handle_sso(name, &cert, &key, &chain);
    if (bundled) {
        bool ok = true;
        // The store takes its own reference to an added certificate, so those from the file are
        // released below in either case.
        if (cert != nullptr && binding->x509_store_add_cert(store, cert) != 1)
            ok = false;
        const int n = chain != nullptr ? binding->openssl_sk_num(reinterpret_cast<OPENSSL_STACK*>(chain)) : 0;
        for (int i = 0; i < n && ok; ++i) {
            auto* one = static_cast<X509*>(binding->openssl_sk_value(reinterpret_cast<OPENSSL_STACK*>(chain), i));
            if (binding->x509_store_add_cert(store, one) != 1)
                ok = false;
        }
        if (cert != nullptr)
            binding->x509_free(cert);
        // A bundle can carry a private key too. Trust does not need it, so it is just released.
        if (key != nullptr)
            binding->evp_pkey_free(key);
        if (chain != nullptr)
            binding->x509_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(chain));
        if (!ok) {
            char text[2048];
            koSSLErrorText(binding, text, sizeof text);
            *addError(KO_MSG_TLS_STORE_ADD) << text;
            return trustError();
        }
        binding->err_clear_error();
        return 0;
    }
    binding->err_clear_error();
    if (sslMapper->ssl_ctx_load_verify_locations(context, name, nullptr) != 1)
        return trustError();
    // A file without ".pem" in its name must fill the new store too, because openSSLSession then
    // puts that store in place of the context's own. For a PEM file the load above into the
    // context is enough.
    if (!containsNoCase(name, ".pem") && loadCertificates(name, nullptr, store) != 0)
        return trustError();
    return 0;
}

int KoSSLSock::openSSLSession()
{
    verificationFailed = 0;
    ioStatus = 0;
    // Every session gets a fresh BIO of our own (the last one went with its session).
    if (useCallbacks && preparedBio == nullptr && setSSLBioCallbacks() != 0)
        return -1;
    if (context == nullptr && initSSL(0) != 0)
        return -1;
    if (useClientIdentity() != 0)
        return -1;
    if (validateServerCertificate == 0) {
        sslMapper->ssl_ctx_set_verify(context, 0);
    } else {
        sslMapper->ssl_ctx_set_verify(context, SSL_VERIFY_PEER);
        X509_STORE* store = nullptr;
        if (prepareTrust(&store) != 0) {
            // prepareTrust may fail before or after it made the store, hence the test.
            if (store != nullptr)
                binding->x509_store_free(store);
            return -1;
        }
        const char* name = trustStore;
        const bool pemFile = !KoISSLValidator::checkForInMemoryTrustStore(&name) && containsNoCase(trustStore, ".pem");
        // For a PEM file the context's own store has the certificates and the new one is not
        // needed. Otherwise the context takes over the reference, so the store must not be freed
        // here.
        if (pemFile)
            binding->x509_store_free(store);
        else
            sslMapper->ssl_ctx_set_cert_store(context, store);
    }
    if (X509_STORE* s = sslMapper->ssl_ctx_get_cert_store(context))
        binding->x509_store_set_flags(s, validateServerCertificate == 2 ? 1 : 0);

    // The callback data is removed while the BIO still exists, since freeing the session frees its
    // BIO as well.
    if (ssl != nullptr) {
        if (readBio != nullptr)
            binding->removeCbData(readBio);
        sslMapper->ssl_free(ssl);
        ssl = nullptr;
        readBio = nullptr;
        readWaitTarget = nullptr;
    }
    ssl = sslMapper->ssl_new(context);
    if (ssl == nullptr)
        return -1;
    sessionOpen = 1;
    sslMapper->ssl_set_ex_data(ssl, 0, this);
    directDescriptor = 0;
    if (preparedBio != nullptr) {
        // One BIO serves both directions. The session owns it from here on, so the member is
        // cleared to keep closeSSL from freeing it again.
        sslMapper->ssl_set_bio(ssl, preparedBio, preparedBio);
        preparedBio = nullptr;
    } else if (connection != nullptr) {
        // OpenSSL now reads and writes the socket by itself, so the flag turns on the SIGPIPE hold
        // around its calls.
        sslMapper->ssl_set_fd(ssl, connection->socket);
        directDescriptor = 1;
    }
    readBio = sslMapper->ssl_get_rbio(ssl);
    // With neither a prepared BIO nor a connection the session has no read BIO, and the open ends
    // here.
    if (armReadWait() != 0)
        return -1;
    // The handshake's reads wait up to the handshake wait, or the pipe's time-out.
    const int savedWait = readWait;
    // peekPipe waits for readWait, so the value is borrowed for the handshake. A time-out of 5000
    // gives each wait 5 seconds; without one handshakeWait applies.
    readWait = timeout > 0 ? timeout : handshakeWait;
    int rc = 0;
    {
        PipeSignalHold hold(directDescriptor != 0);
        rc = sslMapper->ssl_connect(ssl);
    }
    readWait = savedWait;
    // The certificate of an earlier session is dropped whether or not this handshake succeeded.
    if (peerCertificate != nullptr) {
        binding->x509_free(peerCertificate);
        peerCertificate = nullptr;
    }
    if (rc == 1) {
        binding->err_clear_error();
        peerCertificate = sslMapper->ssl_get_peer_certificate(ssl);
        if (validateServerCertificate == 1 || validateServerCertificate == 2) {
            const long check = checkPeerCertificateHostName();
            // checkPeerCertificateHostName returns 50 for a missing or different name. Another
            // non-zero value is OpenSSL's verify result, which koAcceptVerifyError may let pass in
            // the chosen mode.
            if (check == 50) {
                if (reportErrors)
                    postState(KO_MSG_TLS_HOST_MISMATCH, "28000", 46);
                return -1;
            }
            if (check != 0) {
                unsigned short message = 0;
                if (koAcceptVerifyError(check, validateServerCertificate, &message) == 0) {
                    if (reportErrors)
                        postState(message, "08001", 21);
                    return -1;
                }
            }
        }
        return 0;
    }
    // The I/O callbacks leave the pipe status in ioStatus, since OpenSSL's own result cannot tell
    // a time-out from another failure.
    if (ioStatus == KO_PIPE_TIMEOUT || ioStatus == KO_PIPE_PEEK_TIMEOUT) {
        if (reportErrors)
            postState(KO_MSG_TLS_HANDSHAKE_WAIT, "08001", 21);
        return -1;
    }
    if (reportErrors) {
        char text[4096];
        koSSLErrorText(binding, text, sizeof text);
        // With no reasons in the queue, the text is chosen from the results of SSL_get_error and
        // of the connect call.
        if (text[0] == 0) {
            const int e = sslMapper->ssl_get_error(ssl, rc);
            std::strcpy(text, e == 0 ? "[EOF observed which violates protocol]"
                              : (rc == -1 ? "[Underlying BIO reported an I/O error]" : "[Unknown SSL Error]"));
        }
        // The exclusions stay: a refused version is never retried with an older one.
        *postState(KO_MSG_TLS_HANDSHAKE, "08001", 0) << text;
    } else {
        binding->err_clear_error();
    }
    return -1;
}

// Returns 0 when the name matches and the chain verified, 50 when the name cannot be confirmed, or
// else OpenSSL's verify code.
long KoSSLSock::checkPeerCertificateHostName()
{
    const char* name = hostNameInCertificate;
    // An unset name and the "#SERVERNAME#" marker both mean the host name kept by setHostName.
    if (empty(name) || std::strcmp(name, "#SERVERNAME#") == 0)
        name = serverHostName;
    if (empty(name) || ssl == nullptr)
        return 50;
    X509* cert = sslMapper->ssl_get_peer_certificate(ssl);
    if (cert == nullptr)
        return 50;
    // Only 1 is a match; 0 and the negative error results are refused alike. The flag lets a
    // wildcard stand for a whole label only, so "*.db.test" can match a host and "ora*.db.test"
    // cannot.
    const int match = binding->x509_check_host(cert, name, std::strlen(name), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                               nullptr);
    binding->x509_free(cert);
    if (match != 1)
        return 50;
    return sslMapper->ssl_get_verify_result(ssl);
}

// Loads the libraries, prepares the BIO and keeps the host name before touching the network, so a
// failed load costs no connection. Then come the TCP open and the handshake.
int KoSSLSock::openPipe(unsigned short port, const KoWChar* hostW, const unsigned char* host, const KoWChar* service,
                        int parallel)
{
    if (setSSLBioCallbacks() != 0 || setHostName(hostW, host) != 0)
        return -1;
    if (context == nullptr && initSSL(0) != 0)
        return -1;
    // The time-out status of the base open is folded into -1 here, like the other failures.
    if (KoTCPIP::openPipe(port, hostW, host, service, parallel) != 0)
        return -1;
    // A failed handshake closes the TCP connection too, so no half-open pipe remains.
    if (openSSLSession() != 0) {
        closePipe();
        return -1;
    }
    return 0;
}

// Starts TLS on a connection that is already open. The host name is not set here, so a caller that
// wants it checked calls setHostName or setCertificateHostName before.
int KoSSLSock::startSSL()
{
    if (setSSLBioCallbacks() != 0 || openSSLSession() != 0) {
        closePipe();
        return -1;
    }
    return 0;
}

// Runs the handshake alone: unlike startSSL it leaves the connection open on failure, and the
// caller decides what to do with it.
int KoSSLSock::openSSL(int) { return openSSLSession(); }

void KoSSLSock::closeSSL()
{
    if (sslMapper != nullptr && ssl != nullptr) {
        // The closing alert goes out only while the connection is still up. SSL_shutdown is called
        // once, so the peer's own alert is not awaited.
        if (sessionOpen && connection != nullptr && connected) {
            PipeSignalHold hold(directDescriptor != 0);
            sslMapper->ssl_shutdown(ssl);
        }
        if (readBio != nullptr && binding != nullptr)
            binding->removeCbData(readBio);
        sslMapper->ssl_free(ssl);
    }
    // The pointers are cleared even where nothing was freed, so closePipe followed by the
    // destructor does no work twice. bioMethod is kept for the next open.
    ssl = nullptr;
    readBio = nullptr;
    readWaitTarget = nullptr;
    directDescriptor = 0;
    if (sslMapper != nullptr && context != nullptr)
        sslMapper->ssl_ctx_free(context);
    context = nullptr;
    sessionOpen = 0;
    if (peerCertificate != nullptr && binding != nullptr)
        binding->x509_free(peerCertificate);
    peerCertificate = nullptr;
    // Still set only when no session has taken the BIO over.
    if (preparedBio != nullptr && binding != nullptr)
        binding->bio_free(preparedBio);
    preparedBio = nullptr;
}

int KoSSLSock::closePipe()
{
    // TLS goes first, because its closing alert needs the socket that the base call closes.
    closeSSL();
    return KoTCPIP::closePipe();
}

// Closes the socket and leaves the TLS session to closeSSL, which then sends no alert because
// connected is 0.
void KoSSLSock::reset() { KoTCPIP::reset(); }

void KoSSLSock::closeCryptoCallMapper()
{
    // The method is freed through the binding, so this comes before the binding is closed. BIOs
    // made with it must be gone by then, which closeSSL sees to.
    if (binding != nullptr && bioMethod != nullptr)
        binding->bio_meth_free(bioMethod);
    bioMethod = nullptr;
    KoCryptoAPI::closeCryptoCallMapper();
}

// Returns 0 when the generator was seeded, from the device or else by OpenSSL's own polling, and 1
// otherwise.
int KoSSLSock::seed_prng()
{
    if (binding == nullptr)
        return 1;
    if (binding->rand_load_file("/dev/random", 32) > 0)
        return 0;
    return binding->rand_poll() == 1 ? 0 : 1;
}

int KoSSLSock::rawWrite(const unsigned char* data, unsigned long length)
{
    // The class is named on purpose: a virtual call would land in this class's writePipe and
    // encrypt the data again.
    return KoTCPIP::writePipe(data, length, 0);
}

int KoSSLSock::rawRead(BIO* bio, unsigned char* buffer, unsigned long size, unsigned long* received)
{
    *received = 0;
    // Retry flags left by an earlier expired wait would make OpenSSL take a real failure of this
    // read for one to repeat.
    if (bioClearFlags != nullptr && bio != nullptr)
        bioClearFlags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    if (connection == nullptr)
        return lost(0);
    // The callback waited before this BIO read; a framing pipe reads more
    // than once per BIO read, and each of those waits the same way.
    if (readWaitTarget != nullptr) {
        const long ready = handle_read_timeout();
        if (ready != 1)
            return static_cast<int>(ready);
    }
    // The wait above is the only one: the pipe's own time-out would wait again.
    const int savedTimeout = timeout;
    // With a time-out of 0 and no flag the base read skips its poll and goes straight to recv.
    timeout = 0;
    const int rc = KoTCPIP::readPipe(buffer, size, received, 0);
    timeout = savedTimeout;
    return rc;
}

int KoSSLSock::sslcb_write(BIO*, const char* data, int length)
{
    const int rc = rawWrite(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long>(length));
    if (rc != 0) {
        // OpenSSL learns only that the write failed; the pipe status is kept here for the caller
        // of the SSL function.
        ioStatus = rc;
        return -1;
    }
    return length;
}

int KoSSLSock::sslcb_read(BIO* bio, char* buffer, int length)
{
    unsigned long got = 0;
    const int rc = rawRead(bio, reinterpret_cast<unsigned char*>(buffer), static_cast<unsigned long>(length), &got);
    if (rc != 0) {
        ioStatus = rc;
        return -1;
    }
    // Fits an int, because no more than length bytes were asked for.
    return static_cast<int>(got);
}

// Waits up to readWait for data. The result 1 lets the BIO read go on, while another value is the
// pipe status, which is also kept in ioStatus.
long KoSSLSock::handle_read_timeout()
{
    const int rc = peekPipe();
    if (rc == KO_PIPE_OK)
        return 1;
    ioStatus = rc;
    // Nothing came in time: OpenSSL keeps what it has of a record and the
    // session stays usable for a later read.
    if (rc == KO_PIPE_PEEK_TIMEOUT && bioSetFlags != nullptr && readBio != nullptr)
        bioSetFlags(readBio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return rc;
}

// Puts the wait on the session's read BIO. readWaitTarget records that this has been done, so
// later reads need no second registration.
int KoSSLSock::armReadWait()
{
    if (readBio == nullptr)
        return -1;
    if (readWaitTarget == this)
        return 0;
    if (binding->setBioCallbackInfo(readBio, &callbackData) != 0)
        return -1;
    readWaitTarget = this;
    return 0;
}

// Makes the following reads block until data comes. rawRead tests readWaitTarget as well, so its
// own wait ends with the callback's.
void KoSSLSock::disarmReadWait()
{
    if (readBio == nullptr || readWaitTarget == nullptr)
        return;
    // The custom BIO still finds its transport through the same entry.
    binding->clearBioCallbackInfo(readBio, &callbackData);
    readWaitTarget = nullptr;
}

void KoSSLSock::postIoError(int sslError)
{
    if (!reportErrors)
        return;
    // A system call failure gets an entry of its own with errno, which PipeSignalHold has
    // preserved, and then the general one.
    if (sslError == SSL_ERROR_SYSCALL)
        *addError(KO_MSG_TLS_SYSCALL) << static_cast<long>(errno);
    postState(KO_MSG_TLS_IO, "08S01", 27);
}

int KoSSLSock::writeSSL(const unsigned char* data, unsigned long length)
{
    if (!connected || ssl == nullptr)
        return lost(0);
    unsigned long done = 0;
    // No empty last piece: a zero-byte SSL_write is an error in OpenSSL 3.
    while (done < length) {
        // A length of one full piece plus 10 bytes gives two writes, the second one of 10 bytes.
        const unsigned long piece = length - done < KO_TLS_PIECE ? length - done : KO_TLS_PIECE;
        ioStatus = 0;
        int n = 0;
        {
            PipeSignalHold hold(directDescriptor != 0);
            n = sslMapper->ssl_write(ssl, data + done, static_cast<int>(piece));
        }
        // A failed write, a timed-out one included, ends the session for further use, because
        // connected goes to 0.
        if (n <= 0) {
            postIoError(sslMapper->ssl_get_error(ssl, n));
            connected = 0;
            return -1;
        }
        // SSL_write may take less than the piece, so the loop advances by what was really written.
        done += static_cast<unsigned long>(n);
    }
    return 0;
}

void KoSSLSock::logPlain(const unsigned char* data, unsigned long length, int kind, long other)
{
    if (!logging)
        return;
    if (dumpFilter != nullptr) {
        logDataStream(data, length, kind, other);
        return;
    }
    // Without the owner's filter the plaintext could hold secrets: headers only.
    const unsigned short saved = logging;
    // The extra bit holds for this one record and is taken back right after.
    logging = static_cast<unsigned short>(logging | KO_SOCKLOG_HEADERS_ONLY);
    logDataStream(data, length, kind, other);
    logging = saved;
}

int KoSSLSock::writePipe(const unsigned char* data, unsigned long length, int flag)
{
    if (!connected || ssl == nullptr)
        return lost(0);
    // Logged here as plain text, because below this point the pipe sees only encrypted records.
    logPlain(data, length, KO_SOCKLOG_SENT, 0);
    const int savedFlag = writeFlag;
    // The flag is kept in writeFlag for the length of the call. It does not become an urgent send,
    // as rawWrite passes 0 to the base.
    writeFlag = flag;
    const int rc = writeSSL(data, length);
    writeFlag = savedFlag;
    return rc;
}

int KoSSLSock::readSSL(unsigned char* buffer, unsigned long size, unsigned long* received)
{
    if (!connected || ssl == nullptr)
        return lost(0);
    ioStatus = 0;
    // One call does one SSL_read of at most a piece, so fewer bytes than size can come back and
    // the caller reads on.
    const int want = static_cast<int>(size < KO_TLS_PIECE ? size : KO_TLS_PIECE);
    int n = 0;
    {
        // A read may answer the peer (an alert, a key update).
        PipeSignalHold hold(directDescriptor != 0);
        n = sslMapper->ssl_read(ssl, buffer, want);
    }
    if (n > 0) {
        *received = static_cast<unsigned long>(n);
        return 0;
    }
    // A time-out leaves connected set, so the same session can be read again. Other failures below
    // end it.
    if (ioStatus == KO_PIPE_PEEK_TIMEOUT || ioStatus == KO_PIPE_TIMEOUT)
        return ioStatus;
    postIoError(sslMapper->ssl_get_error(ssl, n));
    connected = 0;
    return -1;
}

int KoSSLSock::readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag)
{
    if (received != nullptr)
        *received = 0;
    if (!connected || ssl == nullptr)
        return lost(0);
    timedOut = 0;
    // A flagged read waits up to the read wait, a timed one up to the
    // time-out; any other blocks until data comes.
    const int savedWait = readWait;
    if (flag || timeout > 0) {
        if (armReadWait() != 0)
            return -1;
        // The BIO callback knows only readWait, so a timed read lends it the time-out and puts the
        // old value back afterwards. Data that OpenSSL has already decrypted comes back without a
        // wait.
        if (!flag)
            readWait = timeout;
    } else {
        disarmReadWait();
    }
    unsigned long got = 0;
    int rc = readSSL(buffer, size, &got);
    readWait = savedWait;
    // peekPipe reports the same expired wait for both kinds of read. A flagged read keeps that
    // status and sets timedOut; a timed one gets KO_PIPE_TIMEOUT instead.
    if (rc == KO_PIPE_PEEK_TIMEOUT) {
        if (flag)
            timedOut = 1;
        else
            rc = KO_PIPE_TIMEOUT;
    }
    if (rc == 0) {
        if (received != nullptr)
            *received = got;
        logPlain(buffer, got, KO_SOCKLOG_RECEIVED, static_cast<long>(size));
    }
    return rc;
}

// Gives the protocol name of the session. *out must be null or hold memory from the ram allocator,
// because the old text is freed here.
int KoSSLSock::getSSLCPVNameUsed(KoWChar** out)
{
    if (ssl == nullptr || out == nullptr)
        return 1;
    const char* name = sslMapper->ssl_get_version(ssl);
    if (name == nullptr)
        name = "";
    KoWChar* text = ramAllocStrW(reinterpret_cast<const unsigned char*>(name), static_cast<unsigned long>(std::strlen(name)));
    if (text == nullptr)
        return 1;
    // Freed after the new text exists, so a failed allocation leaves the caller's old text in
    // place.
    ramFreeC(*out);
    *out = text;
    return 0;
}

// Works like getSSLCPVNameUsed for the cipher: the caller owns the new text, and *out is left
// alone on failure.
int KoSSLSock::getSSLCipherNameUsed(KoWChar** out)
{
    if (ssl == nullptr || out == nullptr)
        return 1;
    const char* name = sslMapper->ssl_cipher_get_name(sslMapper->ssl_get_current_cipher(ssl));
    if (name == nullptr)
        name = "";
    KoWChar* text = ramAllocStrW(reinterpret_cast<const unsigned char*>(name), static_cast<unsigned long>(std::strlen(name)));
    if (text == nullptr)
        return 1;
    ramFreeC(*out);
    *out = text;
    return 0;
}

#pragma GCC diagnostic pop
