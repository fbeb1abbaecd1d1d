#include "service/cloudtrust.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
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
    FileMark curlFolder;
    FileMark systemFolder;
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
    std::uint64_t used = 0;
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

// Kept until the library is unloaded, freed then by a handler registered
// at the first hold (no static destructor: one registered at load would run
// at the process's exit after OpenSSL's own clean-up).
struct KeptTls {
    std::mutex lock;
    std::uint64_t holders = 0;
    std::uint64_t clock = 0;
    std::uint64_t generations = 0;
    // The unload handler is registered: the last holder frees nothing.
    bool freedAtUnload = false;
    KeptStore stores[kKeptStores];
    KeptSessions* sessions[kKeptSessions] = {};
    // libcurl's own CA file and folder, which it would add by itself.
    bool defaultsRead = false;
    char defaultFile[1024] = {};
    char defaultPath[1024] = {};
    // libcurl's CA file lies in its CA folder: the bundle of that folder's
    // certificates (as Debian's update-ca-certificates writes both), which
    // the folder's look-up finds without reading the bundle.
    bool fileInFolder = false;
};

KeptTls gKeptTls;

bool named(const char* text) { return text != nullptr && text[0] != 0; }

bool sameFile(const char* a, const char* b)
{
    struct stat x, y;
    return named(a) && named(b) && stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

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
    char folder[sizeof k.defaultFile];
    std::snprintf(folder, sizeof folder, "%s", k.defaultFile);
    char* slash = std::strrchr(folder, '/');
    if (slash != nullptr) {
        *(slash == folder ? slash + 1 : slash) = 0;
        k.fileInFolder = sameFile(folder, k.defaultPath);
    }
}

// OpenSSL's own certificate folder, as OpenSSL names it: SSL_CERT_DIR when
// set (a list too), else the folder it was built with.
const char* systemFolder()
{
    const char* set = secure_getenv(X509_get_default_cert_dir_env());
    return named(set) ? set : X509_get_default_cert_dir();
}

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

// The certificates libcurl itself would have trusted when it verifies the
// peer (its CA file and folder, and its chain flags), with OpenSSL's own
// folder beside them.  Folders are looked up by subject hash when a chain
// needs an issuer that the store does not hold, so a chain that ends in the
// trust store reads none of them; libcurl's CA file is read whole only when
// it is not the bundle of libcurl's folder.  file: read whole (the install's
// bundle, else libcurl's CA file).
CURLcode addCurlDefaults(const KeptTls& k, X509_STORE* store, const char* file)
{
    const bool folderHoldsIt = file == k.defaultFile && k.fileInFolder;
    if (named(file) && !folderHoldsIt && X509_STORE_load_file(store, file) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    if (named(k.defaultPath) && X509_STORE_load_path(store, k.defaultPath) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    const char* own = systemFolder();
    if (named(own) && std::strcmp(own, k.defaultPath) != 0 && !sameFile(own, k.defaultPath) &&
        X509_STORE_load_path(store, own) != 1)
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
// whether the peer is verified, FIPS, the password's digest and OpenSSL's
// certificate folder.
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
    const char* folder = systemFolder();
    const KoSize size = std::strlen(file) + std::strlen(folder) + sizeof digest + 16;
    char* key = static_cast<char*>(ramAlloc(size));
    if (key != nullptr)
        std::snprintf(key, size, "%c%d%d|%s|%s|%s", named(s.trustStore) ? 'T' : 'B',
                      s.validateServerCertificate ? 1 : 0, s.enableFips ? 1 : 0, digest, folder, file);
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
    // A folder whose certificates came or went changes its times.
    const FileMark curlFolder = FileMark::of(k.defaultPath);
    const FileMark ownFolder = FileMark::of(systemFolder());
    KeptStore* slot = nullptr;
    for (KeptStore& e : k.stores)
        if (e.key != nullptr && std::strcmp(e.key, key) == 0)
            slot = &e;
    if (slot != nullptr && slot->file == file && slot->defaults == defaults && slot->curlFolder == curlFolder &&
        slot->systemFolder == ownFolder) {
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
    slot->curlFolder = curlFolder;
    slot->systemFolder = ownFolder;
    slot->store = read;
    slot->generation = ++k.generations;
    slot->used = ++k.clock;
    if (store != nullptr && X509_STORE_up_ref(read) == 1)
        *store = read;
    *generation = slot->generation;
    return CURLE_OK;
}

// Everything kept: every store, and every session cache no handle uses.
void freeKept(KeptTls& k)
{
    for (KeptStore& e : k.stores)
        e.forget();
    for (KeptSessions*& e : k.sessions) {
        if (e == nullptr)
            continue;
        // One still in use is left as it is rather than freed under a handle.
        if (e->share != nullptr && koCurlLib.curl_share_cleanup(e->share) != CURLSHE_OK)
            continue;
        ramFreeC(e->key);
        delete e;
        e = nullptr;
    }
    k.defaultsRead = false;
}

// At the library's unload (or the process's exit, before OpenSSL's clean-up,
// which was registered before this): nothing is freed while a transport
// still holds it.
void freeAtUnload()
{
    std::lock_guard<std::mutex> hold(gKeptTls.lock);
    if (gKeptTls.holders == 0)
        freeKept(gKeptTls);
}

} // namespace

void cloudTlsHold()
{
    std::lock_guard<std::mutex> hold(gKeptTls.lock);
    KeptTls& k = gKeptTls;
    if (!k.freedAtUnload) {
        // OpenSSL registers its exit handler at its first initialisation;
        // ours, registered after it, runs before it.  atexit from a shared
        // library runs when that library is unloaded.
        k.freedAtUnload = OPENSSL_init_crypto(0, nullptr) == 1 && std::atexit(freeAtUnload) == 0;
    }
    ++k.holders;
}

void cloudTlsRelease()
{
    std::lock_guard<std::mutex> hold(gKeptTls.lock);
    KeptTls& k = gKeptTls;
    if (k.holders == 0 || --k.holders != 0)
        return;
    // Kept for the next connection until the library goes; without the
    // handler, freed with the last holder.
    if (!k.freedAtUnload)
        freeKept(k);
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

CURLcode cloudTlsSessions(CloudTransport* transport, CURL* handle)
{
    const CloudHttpSettings& s = transport->settings;
    // Under the lock to the end: a cache is cleaned up only when no handle
    // uses it, and a handle joins one only here.
    std::lock_guard<std::mutex> hold(gKeptTls.lock);
    KeptTls& k = gKeptTls;
    std::uint64_t generation = 0;
    if (cloudTrustKept(s) && keptStore(k, transport, nullptr, &generation) != CURLE_OK) {
        // The handshake reports the failure; nothing is shared before it.
        ERR_clear_error();
        return CURLE_OK;
    }
    char* trust = trustKey(s);
    if (trust == nullptr)
        return CURLE_OK;
    const char* name = named(s.hostNameInCertificate) ? s.hostNameInCertificate : "";
    const KoSize size = std::strlen(trust) + std::strlen(name) + 64;
    char* key = static_cast<char*>(ramAlloc(size));
    if (key != nullptr)
        std::snprintf(key, size, "%s|%" PRIu64 "|%" PRIx64 "|%s", trust, generation, s.openSslOptions, name);
    ramFreeC(trust);
    if (key == nullptr)
        return CURLE_OK;
    KeptSessions** free = nullptr;
    for (KeptSessions*& e : k.sessions) {
        if (e != nullptr && std::strcmp(e->key, key) == 0) {
            ramFreeC(key);
            e->used = ++k.clock;
            return koCurlLib.curl_easy_setopt(handle, CURLOPT_SHARE, e->share);
        }
        if (e == nullptr && free == nullptr)
            free = &e;
    }
    // Every slot taken: the cache used longest ago that no handle uses goes
    // (kept past the last connection, caches of trust files since changed
    // would otherwise hold every slot).  libcurl refuses to clean up a cache
    // that a handle uses.
    if (free == nullptr) {
        int order[kKeptSessions];
        for (int i = 0; i < kKeptSessions; ++i)
            order[i] = i;
        std::sort(order, order + kKeptSessions,
                  [&k](int x, int y) { return k.sessions[x]->used < k.sessions[y]->used; });
        for (int i = 0; i < kKeptSessions && free == nullptr; ++i) {
            KeptSessions*& e = k.sessions[order[i]];
            if (koCurlLib.curl_share_cleanup(e->share) != CURLSHE_OK)
                continue;
            ramFreeC(e->key);
            delete e;
            e = nullptr;
            free = &e;
        }
    }
    // No slot: the handle keeps its own sessions.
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
        return CURLE_OK;
    }
    e->key = key;
    e->share = share;
    e->used = ++k.clock;
    *free = e;
    return koCurlLib.curl_easy_setopt(handle, CURLOPT_SHARE, share);
}
