#include "service/cloudtrust.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/ramgbvar.h"
#include "net/kocurllib.h"
#include "service/cloudhttp.h"
#include "service/cloudtls.h"

namespace {

// What stat says of a file: a file replaced or rewritten differs in one of them.
struct FileMark {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileMark of(const char* path)
    {
        FileMark m;
        struct stat s;
        if (path == nullptr || path[0] == 0 || stat(path, &s) != 0)
            return m;
        m.present = true;
        m.device = s.st_dev;
        m.inode = s.st_ino;
        m.size = s.st_size;
        m.modified = s.st_mtim;
        m.changed = s.st_ctim;
        return m;
    }
    bool operator==(const FileMark& o) const
    {
        return present == o.present && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// One store and the files it was read from.
struct KeptStore {
    char* key = nullptr;
    FileMark file;
    FileMark defaults;
    X509_STORE* store = nullptr;
    std::uint64_t generation = 0;
    std::uint64_t used = 0;

    void forget()
    {
        ramFreeC(key);
        key = nullptr;
        if (store != nullptr)
            X509_STORE_free(store);
        store = nullptr;
    }
};

// One shared session cache.  libcurl takes the share's own lock around its
// list of handles and the session lock around the sessions.
struct KeptSessions {
    char* key = nullptr;
    CURLSH* share = nullptr;
    std::mutex shareLock;
    std::mutex sessionLock;
};

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    KeptSessions* k = static_cast<KeptSessions*>(user);
    (data == CURL_LOCK_DATA_SSL_SESSION ? k->sessionLock : k->shareLock).lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user)
{
    KeptSessions* k = static_cast<KeptSessions*>(user);
    (data == CURL_LOCK_DATA_SSL_SESSION ? k->sessionLock : k->shareLock).unlock();
}

const int kKeptStores = 8;
const int kKeptSessions = 8;

// Freed by the last holder (no destructor: at the process's exit OpenSSL
// may have cleaned up before the driver's statics go).
struct KeptTls {
    std::mutex lock;
    std::uint64_t holders = 0;
    std::uint64_t clock = 0;
    std::uint64_t generations = 0;
    KeptStore stores[kKeptStores];
    KeptSessions* sessions[kKeptSessions] = {};
    // libcurl's own CA file and folder, which it would add by itself.
    bool defaultsRead = false;
    char defaultFile[1024] = {};
    char defaultPath[1024] = {};
};

KeptTls gKeptTls;

void readCurlDefaults(KeptTls& k)
{
    if (k.defaultsRead)
        return;
    k.defaultsRead = true;
    const curl_version_info_data* v = koCurlLib.curl_version_info(CURLVERSION_NOW);
    if (v == nullptr || v->age < CURLVERSION_SEVENTH)
        return;
    if (v->cainfo != nullptr)
        std::snprintf(k.defaultFile, sizeof k.defaultFile, "%s", v->cainfo);
    if (v->capath != nullptr)
        std::snprintf(k.defaultPath, sizeof k.defaultPath, "%s", v->capath);
}

bool named(const char* text) { return text != nullptr && text[0] != 0; }

// Fills the transport's trust-store text from the path and OpenSSL's queue.
void recordTrustStoreFailure(CloudTransport* transport, const char* path)
{
    char* out = transport->trustStoreError;
    const KoSize size = sizeof transport->trustStoreError - 1;
    // A file that cannot be opened is said in one sentence; OpenSSL's queue
    // would only repeat it.
    if (access(path, R_OK) != 0) {
        const int error = errno;
        std::snprintf(out, size + 1, "%s: %s", path, std::strerror(error));
        ERR_clear_error();
        return;
    }
    int used = std::snprintf(out, size + 1, "%s", path);
    const char* file = nullptr;
    int line = 0;
    unsigned long code;
    while ((code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
        if (used < 0 || static_cast<KoSize>(used) >= size)
            continue;
        const char* reason = ERR_reason_error_string(code);
        const int n = std::snprintf(out + used, size + 1 - used, "\n%lu,%d,%d,%d%s%s File: %s Line: %d; ", code,
                                    ERR_GET_LIB(code), (code & 0x80000000UL) != 0 ? 0 : ERR_GET_RFLAGS(code),
                                    ERR_GET_REASON(code), reason != nullptr ? " " : "",
                                    reason != nullptr ? reason : "", file != nullptr ? file : "", line);
        if (n > 0)
            used += n;
    }
}

// True when the file holds at least one PEM certificate.
bool holdsCertificate(const char* path)
{
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    const size_t beginLength = sizeof kBegin - 1;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    char buffer[4096 + sizeof kBegin];
    size_t kept = 0;
    bool found = false;
    for (;;) {
        const size_t n = std::fread(buffer + kept, 1, sizeof buffer - kept - 1, file);
        if (n == 0)
            break;
        kept += n;
        buffer[kept] = 0;
        if (std::strstr(buffer, kBegin) != nullptr) {
            found = true;
            break;
        }
        // A marker cut at the end of this block is whole in the next.
        const size_t tail = kept < beginLength ? kept : beginLength;
        std::memmove(buffer, buffer + kept - tail, tail);
        kept = tail;
    }
    std::fclose(file);
    return found;
}

// The CA bundle a connection without a trust store verifies with.
void bundlePath(const CloudHttpSettings& s, char* out, KoSize size)
{
    std::snprintf(out, size, "%s", s.caFile != nullptr ? s.caFile : "/sslcertificates/sslcertificates.pem");
}

// What libcurl itself would have put in the store when it verifies the
// peer: its CA file and folder, and its chain flags.
CURLcode addCurlDefaults(const KeptTls& k, X509_STORE* store, const char* file)
{
    if (named(file) && X509_STORE_load_file(store, file) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    if (named(k.defaultPath) && X509_STORE_load_path(store, k.defaultPath) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return CURLE_OK;
}

// A new store from the files the settings name: the trust store (PKCS#12
// with its chain alone, or PEM beside libcurl's own sources when the peer
// is verified), else the install directory's bundle (libcurl's CA file
// when the bundle holds no certificate) with libcurl's CA folder.
CURLcode readStore(const KeptTls& k, CloudTransport* transport, X509_STORE** out)
{
    const CloudHttpSettings& s = transport->settings;
    ERR_clear_error();
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return CURLE_OUT_OF_MEMORY;
    CURLcode rc = CURLE_OK;
    if (named(s.trustStore)) {
        X509* certificate = nullptr;
        EVP_PKEY* key = nullptr;
        STACK_OF(X509)* chain = nullptr;
        if (handle_pkcs12(s.trustStore, s.trustStorePassword, reinterpret_cast<void**>(&certificate),
                          reinterpret_cast<void**>(&key), reinterpret_cast<void**>(&chain))) {
            if (chain != nullptr && sk_X509_num(chain) > 0) {
                for (int i = 0; rc == CURLE_OK && i < sk_X509_num(chain); ++i)
                    if (X509_STORE_add_cert(store, sk_X509_value(chain, i)) != 1)
                        rc = static_cast<CURLcode>(kCloudTrustStoreFailure);
            } else if (s.validateServerCertificate) {
                rc = addCurlDefaults(k, store, k.defaultFile);
            }
            X509_free(certificate);
            EVP_PKEY_free(key);
            sk_X509_pop_free(chain, X509_free);
        } else {
            ERR_clear_error();
            if (s.validateServerCertificate)
                rc = addCurlDefaults(k, store, k.defaultFile);
            if (rc == CURLE_OK && X509_STORE_load_file(store, s.trustStore) != 1)
                rc = static_cast<CURLcode>(kCloudTrustStoreFailure);
        }
        if (rc == static_cast<CURLcode>(kCloudTrustStoreFailure))
            recordTrustStoreFailure(transport, s.trustStore);
    } else if (s.validateServerCertificate) {
        char bundle[1200];
        bundlePath(s, bundle, sizeof bundle);
        // An install without a bundle of its own verifies against the system's store.
        rc = addCurlDefaults(k, store, holdsCertificate(bundle) ? bundle : k.defaultFile);
    }
    if (rc != CURLE_OK) {
        X509_STORE_free(store);
        return rc;
    }
    *out = store;
    return CURLE_OK;
}

// The key of the trust the settings name (a new text, ramFreeC): the files,
// whether the peer is verified, FIPS, and the password's digest.
char* trustKey(const CloudHttpSettings& s)
{
    char digest[2 * EVP_MAX_MD_SIZE + 1] = "-";
    if (named(s.trustStore) && s.trustStorePassword != nullptr) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_Digest(s.trustStorePassword, std::strlen(s.trustStorePassword), md, &n, EVP_sha256(), nullptr) == 1)
            for (unsigned int i = 0; i < n; ++i)
                std::snprintf(digest + 2 * i, 3, "%02x", md[i]);
    }
    char bundle[1200];
    bundlePath(s, bundle, sizeof bundle);
    const char* file = named(s.trustStore) ? s.trustStore : bundle;
    const KoSize size = std::strlen(file) + sizeof digest + 16;
    char* key = static_cast<char*>(ramAlloc(size));
    if (key != nullptr)
        std::snprintf(key, size, "%c%d%d|%s|%s", named(s.trustStore) ? 'T' : 'B', s.validateServerCertificate ? 1 : 0,
                      s.enableFips ? 1 : 0, digest, file);
    return key;
}

// The kept store of the settings, read first when none is kept or a file
// changed: CURLE_OK with *store up-referenced for the caller (may be null)
// and *generation set.  Under the lock.
CURLcode keptStore(KeptTls& k, CloudTransport* transport, X509_STORE** store, std::uint64_t* generation)
{
    readCurlDefaults(k);
    const CloudHttpSettings& s = transport->settings;
    char* key = trustKey(s);
    if (key == nullptr)
        return CURLE_OUT_OF_MEMORY;
    char bundle[1200];
    bundlePath(s, bundle, sizeof bundle);
    const FileMark file = FileMark::of(named(s.trustStore) ? s.trustStore : bundle);
    const FileMark defaults = FileMark::of(k.defaultFile);
    KeptStore* slot = nullptr;
    for (KeptStore& e : k.stores)
        if (e.key != nullptr && std::strcmp(e.key, key) == 0)
            slot = &e;
    if (slot != nullptr && slot->file == file && slot->defaults == defaults) {
        ramFreeC(key);
        slot->used = ++k.clock;
        if (store != nullptr && X509_STORE_up_ref(slot->store) == 1)
            *store = slot->store;
        *generation = slot->generation;
        return CURLE_OK;
    }
    // A store of files that changed is never used again, read or not.
    if (slot != nullptr)
        slot->forget();
    X509_STORE* read = nullptr;
    const CURLcode rc = readStore(k, transport, &read);
    if (rc != CURLE_OK) {
        ramFreeC(key);
        return rc;
    }
    if (slot == nullptr) {
        // A free slot, else the one used longest ago.
        slot = &k.stores[0];
        for (KeptStore& e : k.stores)
            if (e.key == nullptr || (slot->key != nullptr && e.used < slot->used))
                slot = &e;
        slot->forget();
    }
    slot->key = key;
    slot->file = file;
    slot->defaults = defaults;
    slot->store = read;
    slot->generation = ++k.generations;
    slot->used = ++k.clock;
    if (store != nullptr && X509_STORE_up_ref(read) == 1)
        *store = read;
    *generation = slot->generation;
    return CURLE_OK;
}

} // namespace

void cloudTlsHold()
{
    std::lock_guard<std::mutex> hold(gKeptTls.lock);
    ++gKeptTls.holders;
}

void cloudTlsRelease()
{
    std::lock_guard<std::mutex> hold(gKeptTls.lock);
    KeptTls& k = gKeptTls;
    if (k.holders == 0 || --k.holders != 0)
        return;
    for (KeptStore& e : k.stores)
        e.forget();
    for (KeptSessions*& e : k.sessions) {
        if (e == nullptr)
            continue;
        // Every handle that used it is cleaned up by now; one still in use
        // is left as it is rather than freed under it.
        if (e->share != nullptr && koCurlLib.curl_share_cleanup(e->share) != CURLSHE_OK)
            continue;
        ramFreeC(e->key);
        delete e;
        e = nullptr;
    }
    k.defaultsRead = false;
}

bool cloudTrustKept(const CloudHttpSettings& s) { return s.validateServerCertificate || named(s.trustStore); }

CURLcode cloudInstallTrust(CloudTransport* transport, SSL_CTX* context)
{
    X509_STORE* store = nullptr;
    std::uint64_t generation = 0;
    CURLcode rc;
    {
        std::lock_guard<std::mutex> hold(gKeptTls.lock);
        rc = keptStore(gKeptTls, transport, &store, &generation);
    }
    if (rc != CURLE_OK)
        return rc;
    if (store == nullptr)
        return CURLE_OUT_OF_MEMORY;
    // The context takes the reference.
    SSL_CTX_set_cert_store(context, store);
    return CURLE_OK;
}

CURLSH* cloudTlsSessions(CloudTransport* transport)
{
    const CloudHttpSettings& s = transport->settings;
    std::lock_guard<std::mutex> hold(gKeptTls.lock);
    KeptTls& k = gKeptTls;
    std::uint64_t generation = 0;
    if (cloudTrustKept(s) && keptStore(k, transport, nullptr, &generation) != CURLE_OK) {
        // The handshake reports the failure; nothing is shared before it.
        ERR_clear_error();
        return nullptr;
    }
    char* trust = trustKey(s);
    if (trust == nullptr)
        return nullptr;
    const char* name = named(s.hostNameInCertificate) ? s.hostNameInCertificate : "";
    const KoSize size = std::strlen(trust) + std::strlen(name) + 64;
    char* key = static_cast<char*>(ramAlloc(size));
    if (key != nullptr)
        std::snprintf(key, size, "%s|%" PRIu64 "|%" PRIx64 "|%s", trust, generation, s.openSslOptions, name);
    ramFreeC(trust);
    if (key == nullptr)
        return nullptr;
    KeptSessions** free = nullptr;
    for (KeptSessions*& e : k.sessions) {
        if (e != nullptr && std::strcmp(e->key, key) == 0) {
            ramFreeC(key);
            return e->share;
        }
        if (e == nullptr && free == nullptr)
            free = &e;
    }
    // Every slot taken: the handle keeps its own sessions.
    KeptSessions* e = free != nullptr ? new (std::nothrow) KeptSessions : nullptr;
    CURLSH* share = e != nullptr ? koCurlLib.curl_share_init() : nullptr;
    if (share == nullptr || koCurlLib.curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare) != CURLSHE_OK ||
        koCurlLib.curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare) != CURLSHE_OK ||
        koCurlLib.curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(e)) != CURLSHE_OK ||
        koCurlLib.curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        if (share != nullptr)
            koCurlLib.curl_share_cleanup(share);
        delete e;
        ramFreeC(key);
        return nullptr;
    }
    e->key = key;
    e->share = share;
    *free = e;
    return share;
}
