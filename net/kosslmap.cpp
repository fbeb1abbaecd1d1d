// The libssl binding, the certificate-verification callback and the
// validators of in-memory trust stores.
#include "net/kosslmap.h"

#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/kolock.h"
#include "core/ramgbvar.h"
#include "net/kotls.h"
#include <strings.h>

// Links the driver and libssl in both directions: KoSSLCallMapper calls the library through
// looked-up function slots, and the free functions serve as callbacks for it. A certificate that
// fails in a handshake reaches verify_callback, which finds the KoSSLSock in the connection's ex
// data and lets koAcceptVerifyError decide by that socket's setting. Apart from this, the
// validators cut PEM text into single certificates, add them to a store and turn OpenSSL's error
// queue into message text. SSL_CALLBACK_LOCK is the one lock behind locking_callback, whatever
// lock number it is given.
KoCriticalSection SSL_CALLBACK_LOCK(1);

namespace {

const char kBegin[] = "-----BEGIN CERTIFICATE-----";
const char kEnd[] = "-----END CERTIFICATE-----";

// Signatures of the functions verify_callback looks up by name. The casts are unchecked, so these
// must match OpenSSL's own declarations.
typedef int (*ExIdxFn)();
typedef void* (*StoreCtxGetExDataFn)(const X509_STORE_CTX*, int);
typedef int (*StoreCtxGetErrorFn)(const X509_STORE_CTX*);
typedef void* (*SslGetExDataFn)(const SSL*, int);
typedef int (*SslGetVerifyModeFn)(const SSL*);

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

KoSSLCallMapper* KoSSLCallMapper::makeSSLCallMapper(KoOpenSSLCallMapperLoader* loader)
{
    if (loader == nullptr)
        return nullptr;
    if (loader->version != KO_OPENSSL_30) {
        *addError(KO_MSG_OPENSSL_VERSION) << static_cast<unsigned long long>(loader->version);
        return nullptr;
    }
    auto* mapper = new (std::nothrow) KoSSLCallMapper();
    if (mapper == nullptr) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
    }
    // koLoadBinding deletes the mapper itself when loading fails, so a null result leaves no
    // mapper to clean up.
    return koLoadBinding(mapper, *loader);
}

int KoSSLCallMapper::initialize(const char* name)
{
    if (name == nullptr)
        return 1;
    return KoOpenSSLCallMapperLoader::initialize(name);
}

int KoSSLCallMapper::initEx()
{
    // OPENSSL_init_ssl returns 1 for success, the reverse of this method's 0.
    if (openssl_init_ssl(0, nullptr) != 1) {
        addError(KO_MSG_OPENSSL_NOT_LOADED);
        return 1;
    }
    return 0;
}

// The get1 function takes a reference of its own on the certificate, which is why the caller has
// to free it.
X509* KoSSLCallMapper::ssl_get_peer_certificate(const SSL* ssl)
{
    return reinterpret_cast<decltype(&::SSL_get1_peer_certificate)>(getFunction(SSL_SSL_get1_peer_certificate))(ssl);
}

// The callback reads the password from the context's user data, which is set separately; without
// it the callback supplies an empty password.
void KoSSLCallMapper::ssl_ctx_set_default_password_cb(SSL_CTX* ctx)
{
    reinterpret_cast<decltype(&::SSL_CTX_set_default_passwd_cb)>(getFunction(SSL_SSL_CTX_set_default_passwd_cb))(
        ctx, pem_password_callback);
}

// Mode 0 installs no callback, so verify_callback and its messages take part only under a non-zero
// mode.
void KoSSLCallMapper::ssl_ctx_set_verify(SSL_CTX* ctx, int mode)
{
    reinterpret_cast<decltype(&::SSL_CTX_set_verify)>(getFunction(SSL_SSL_CTX_set_verify))(
        ctx, mode, mode != 0 ? verify_callback : nullptr);
}

std::uint64_t KoSSLCallMapper::setSSLOptions(SSL_CTX* ctx, std::uint64_t options, int all)
{
    // SSL_CTX_set_options only adds bits and returns the resulting mask; bits set earlier on the
    // context stay set.
    return ssl_ctx_set_options(ctx, options | (all != 0 ? KO_SSL_OP_ALL : 0));
}

const SSL_METHOD* KoSSLCallMapper::sslv23_client_method()
{
    auto f = reinterpret_cast<decltype(&::TLS_client_method)>(getFunction(SSL_TLS_client_method));
    return f != nullptr ? f() : nullptr;
}

const SSL_METHOD* KoSSLCallMapper::tlsv1_client_method()
{
    // The cast borrows the type of TLS_client_method, as both functions take nothing and return a
    // method pointer. The slot decides which one runs; an empty slot gives null.
    auto f = reinterpret_cast<decltype(&::TLS_client_method)>(getFunction(SSL_TLSv1_client_method));
    return f != nullptr ? f() : nullptr;
}

void KoSSLCallMapper::sslInternalFree(SSL* ssl)
{
    if (ssl == nullptr)
        return;
    // This must come before ssl_free, which also releases the connection's BIOs and would leave
    // rbio dangling.
    if (BIO* rbio = ssl_get_rbio(ssl))
        removeCbData(rbio);
    ssl_free(ssl);
}

#pragma GCC diagnostic pop

int pem_password_callback(char* buffer, int size, int, void* userData)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    buffer[0] = 0;
    const char* password = static_cast<const char*>(userData);
    if (password == nullptr)
        return 0;
    // A password too long for the buffer is cut: "secret" with size 5 becomes "secr" and returns
    // 4. The result is the length without the terminator, and 0 means no password.
    size_t n = std::strlen(password);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, password, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// Maps an X.509 verification result to a message number by a fixed offset: 10 gives 7542 and 28
// gives 7560, both rejected. 29 to 32 give 7561 to 7564 and count as acceptable here;
// koAcceptVerifyError narrows that. message may be null.
int process_error_code(long error, unsigned short* message)
{
    unsigned short m = 0;
    int accept = 0;
    if (error == 0) {
        accept = 1;
    } else if (error >= 2 && error <= 28) {
        m = static_cast<unsigned short>(error + 7532);
    } else if (error >= 29 && error <= 32) {
        m = static_cast<unsigned short>(error + 7532);
        accept = 1;
    } else if (error == 50) {
        m = 7565;
    } else {
        m = KO_MSG_TLS_UNKNOWN_VERIFY;
    }
    if (message != nullptr)
        *message = m;
    return accept;
}

int koAcceptVerifyError(long error, unsigned short validate, unsigned short* message)
{
    if (message != nullptr)
        *message = 0;
    // These acceptances return before the mapping, so the message stays 0.
    if (validate == 0 || (error == 32 && validate == 2))
        return 1;
    unsigned short m = 0;
    // Error 32 under setting 1 comes back as acceptable with message 7564; the range check below
    // turns it into a rejection that keeps the number. Under setting 2, error 29 is still
    // rejected, with 7561.
    const int accept = process_error_code(error, &m);
    if (message != nullptr)
        *message = m;
    // The issuer checks 29 to 32 pass only where the relaxed setting allows.
    if (accept && error >= 29 && error <= 32)
        return 0;
    return accept;
}

int verify_callback(int preverifyOk, X509_STORE_CTX* ctx)
{
    // OpenSSL calls this for certificates that passed as well; only failures need the lookup
    // below.
    if (preverifyOk != 0)
        return preverifyOk;
    long error = 0;
    KoSSLSock* sock = nullptr;
    SSL* ssl = nullptr;
    int verifyMode = 0;
    bool errorKnown = false;
    {
        // OpenSSL passes only the store context, with no binding, so the functions are found by
        // name among the cached libraries. The lock covers the lookups and the calls made through
        // them, and is released before any error is posted.
        KoSectionGuard guard(CallMapperLock);
        unsigned long at = 0;
        auto idxFn = reinterpret_cast<ExIdxFn>(koFindCachedSymbol("SSL_get_ex_data_X509_STORE_CTX_idx", &at));
        const int idx = idxFn != nullptr ? idxFn() : -1;
        if (idx >= 0) {
            auto getEx = reinterpret_cast<StoreCtxGetExDataFn>(koFindCachedSymbol("X509_STORE_CTX_get_ex_data", &at));
            if (getEx != nullptr)
                ssl = static_cast<SSL*>(getEx(ctx, idx));
        }
        if (ssl != nullptr) {
            // The lookup gets the address of its position argument and may change it, so each of
            // these three starts from a fresh copy of at.
            unsigned long i = at;
            if (auto getError = reinterpret_cast<StoreCtxGetErrorFn>(koFindCachedSymbol("X509_STORE_CTX_get_error", &i))) {
                error = getError(ctx);
                errorKnown = true;
            }
            i = at;
            // Slot 0 of the connection's ex data must hold exactly a KoSSLSock pointer, because it
            // comes back as void* and is cast unchecked.
            if (auto getEx = reinterpret_cast<SslGetExDataFn>(koFindCachedSymbol("SSL_get_ex_data", &i)))
                sock = static_cast<KoSSLSock*>(getEx(ssl, 0));
            i = at;
            // The mode affects only whether a message is posted, not whether the certificate is
            // accepted.
            if (auto getMode = reinterpret_cast<SslGetVerifyModeFn>(koFindCachedSymbol("SSL_get_verify_mode", &i)))
                verifyMode = getMode(ssl);
        }
    }
    // Without the connection, its error or its socket nothing says the
    // certificate may pass.
    if (ssl == nullptr || !errorKnown || sock == nullptr)
        return 0;
    unsigned short message = 0;
    if (koAcceptVerifyError(error, sock->getValidateServerCertificate(), &message) != 0)
        return 1;
    // Recorded even when no message is posted, so the socket can still tell that verification was
    // the cause.
    sock->setVerificationFailed();
    if (sock->getReportErrors() && verifyMode != 0 && message != 0) {
        KoError* e = addError(message);
        e->setSqlState("08001");
        e->setNativeError(21);
    }
    return 0;
}

void locking_callback(int mode, int, const char*, int)
{
    // Bit 1 means acquire, otherwise release. The lock number is ignored, so threads wanting
    // different OpenSSL locks wait for each other.
    if (mode & 1)
        SSL_CALLBACK_LOCK.enter();
    else
        SSL_CALLBACK_LOCK.leave();
}

unsigned long thread_id_callback()
{
    return static_cast<unsigned long>(bosGetThreadID());
}

int isUnsupportedProtocolError(const char* text)
{
    if (text == nullptr)
        return 0;
    // One match anywhere in the text is enough, and case counts. The wide version below has its
    // own copy of this list; keep the two the same.
    static const char* const codes[] = {"0A0003E8", "140943E8", "14077102", "unsupported protocol"};
    for (const char* c : codes)
        if (std::strstr(text, c) != nullptr)
            return 1;
    return 0;
}

int isUnsupportedProtocolError(const KoSubStringW* text)
{
    if (text == nullptr || text->getData() == nullptr)
        return 0;
    static const char* const codes[] = {"0A0003E8", "140943E8", "14077102", "unsupported protocol"};
    const KoWChar* d = text->getData();
    const KoSize n = text->getLength();
    for (const char* c : codes) {
        const KoSize m = std::strlen(c);
        // The text is counted, not terminated, so the bound keeps d[i + k] inside it. A text of 5
        // units never enters the loop for a code of 8.
        for (KoSize i = 0; i + m <= n; ++i) {
            KoSize k = 0;
            while (k < m && d[i + k] == static_cast<KoWChar>(static_cast<unsigned char>(c[k])))
                ++k;
            if (k == m)
                return 1;
        }
    }
    return 0;
}

// The text was allocated with ramAlloc, so it goes back through ramFreeC and not delete.
ChainedCert::~ChainedCert() { ramFreeC(text); }

int KoISSLValidator::checkForInMemoryTrustStore(const char** text)
{
    if (text == nullptr || *text == nullptr || std::strlen(*text) <= 6)
        return 0;
    if (strncasecmp(*text, "data://", 7) == 0) {
        *text += 7;
        return 1;
    }
    if (std::strncmp(*text, "file://", 7) == 0)
        *text += 7;
    return 0;
}

// Text outside the markers is skipped, so comments between certificates do no harm, and text
// without a begin marker succeeds with nothing appended. On failure the entries already appended
// stay in out.
int KoISSLValidator::buildChainedCert(const char* text, KoArray* out)
{
    if (text == nullptr)
        return 0;
    const size_t beginLength = sizeof kBegin - 1;
    const size_t endLength = sizeof kEnd - 1;
    const char* p = text;
    for (;;) {
        const char* begin = std::strstr(p, kBegin);
        if (begin == nullptr)
            return 0;
        const char* body = begin + beginLength;
        const char* end = std::strstr(body, kEnd);
        if (end == nullptr) {
            addError(KO_MSG_TLS_CHAIN_END);
            return 1;
        }
        // The block's own line breaks next to the markers are dropped, since
        // the markers get a line feed each: a doubled one would end the PEM
        // headers early and no certificate would read.
        const char* bodyEnd = end;
        while (body < bodyEnd && (*body == '\r' || *body == '\n'))
            ++body;
        while (bodyEnd > body && (bodyEnd[-1] == '\r' || bodyEnd[-1] == '\n'))
            --bodyEnd;
        const size_t bodyLength = static_cast<size_t>(bodyEnd - body);
        // A body of 64 characters gives 27 + 1 + 64 + 1 + 25 = 118, and 119 bytes are allocated
        // for the terminator.
        const size_t total = beginLength + 1 + bodyLength + 1 + endLength;
        auto* entry = new (std::nothrow) ChainedCert();
        char* copy = static_cast<char*>(ramAlloc(static_cast<KoSize>(total + 1)));
        if (entry == nullptr || copy == nullptr) {
            delete entry;
            ramFreeC(copy);
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        char* w = copy;
        std::memcpy(w, kBegin, beginLength);
        w += beginLength;
        *w++ = '\n';
        std::memcpy(w, body, bodyLength);
        w += bodyLength;
        *w++ = '\n';
        std::memcpy(w, kEnd, endLength);
        w += endLength;
        *w = 0;
        // From here the entry owns the copy, so deleting the entry after a failed append releases
        // both.
        entry->text = copy;
        entry->length = static_cast<std::uint32_t>(total);
        if (out->append(entry) != 0) {
            delete entry;
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        p = end + endLength;
    }
}

void KoISSLValidator::postWithErrors(unsigned short message)
{
    KoStringW errors;
    // The return value is not needed: whatever text was gathered before a failure is still posted.
    buildSSLErrorString(&errors);
    if (errors.getLength() != 0)
        *addError(message) << KoSubStringW(errors.getData(), errors.getLength());
    else
        *addError(message) << "[Unknown SSL Error]";
}

// Loads the certificates one by one without rollback. If the second of three cannot be read and
// both flags are 0, the first stays in the store, the third is not tried and the result is 0. With
// ignoreFlag set, the first and third are both added.
int KoISSLValidator::validateInMemoryStore(const char* text, int failFlag, int ignoreFlag)
{
    KoArray entries;
    // The array frees its entries on every return path.
    entries.setOwnsElements(true);
    const int split = buildChainedCert(text, &entries);
    // With failFlag a broken chain ends here, before the store is touched; without it the blocks
    // before the break are still loaded.
    if (split != 0 && failFlag) {
        addError(KO_MSG_TLS_IN_MEMORY);
        return -1;
    }
    bool stopped = false;
    for (KoSize i = 0; i < entries.getCount() && !stopped; ++i) {
        auto* entry = static_cast<ChainedCert*>(entries.getObjectAt(i));
        // A memory BIO reads the buffer in place, so the entry must live until the BIO is freed.
        BIO* bio = memBio(entry->text, static_cast<int>(entry->length));
        X509* cert = bio != nullptr ? readPem(bio) : nullptr;
        if (cert == nullptr) {
            if (bio != nullptr)
                freeBio(bio);
            if (ignoreFlag)
                continue;
            postWithErrors(KO_MSG_TLS_PEM_READ);
            stopped = true;
            break;
        }
        const int added = addCert(cert);
        freeCert(cert);  // the store keeps its own reference
        freeBio(bio);
        if (added == 1 || ignoreFlag)
            continue;
        postWithErrors(KO_MSG_TLS_STORE_ADD);
        stopped = true;
    }
    if ((stopped || split != 0) && failFlag) {
        addError(KO_MSG_TLS_IN_MEMORY);
        return -1;
    }
    return 0;
}

void koSSLErrorText(KoCryptoCallMapper* crypto, char* out, unsigned long size)
{
    if (size == 0)
        return;
    out[0] = 0;
    size_t used = 0;
    for (;;) {
        const unsigned long code = crypto->err_get_error();
        if (code == 0)
            break;
        char one[1024];
        crypto->err_error_string_n(code, one, sizeof one);
        const size_t n = std::strlen(one);
        // The 3 stands for two brackets and the terminator: with size 20 and nothing written yet,
        // a 17-character text fits. A longer one is skipped while a later, shorter one may still
        // be added. Draining matters because errors left in the thread's queue would mislead a
        // later SSL_get_error.
        if (used + n + 3 > size)
            continue;  // drain the rest
        out[used++] = '[';
        std::memcpy(out + used, one, n);
        used += n;
        out[used++] = ']';
        out[used] = 0;
    }
}

// Appends to out without clearing it first. ssl_ may be null, but crypto_ must be set. Reading the
// queue also removes its entries, so the same errors cannot be fetched a second time.
int KoSockSSLValidator::buildSSLErrorString(KoStringW* out)
{
    if (ssl_ != nullptr)
        ssl_->ssl_load_error_strings();
    for (;;) {
        const unsigned long code = crypto_->err_get_error();
        if (code == 0)
            return 0;
        char one[1024];
        crypto_->err_error_string_n(code, one, sizeof one);
        if (out->concat("[") != 0 || out->concat(one) != 0 || out->concat("]") != 0)
            return 1;
    }
}
