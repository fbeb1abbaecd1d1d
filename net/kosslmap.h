// The libssl binding, the OpenSSL callbacks for certificate checks, key
// passwords and locking, the mapping of verification errors to messages, and
// the validators that fill a certificate store from PEM text in memory.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

#include "core/koarray.h"
#include "core/koobject.h"
#include "core/komsgno.h"
#include "core/kostring.h"
#include "net/kocryptobind.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// SSL_OP_ALL of OpenSSL 3.0; the 1.0.2 value would switch off the extended
// master secret.
constexpr std::uint64_t KO_SSL_OP_ALL = 0x80000850ULL;

class KoSSLSock;

#define KO_SSL_WRAP(lower, Name)                                                          \
    template <class... A>                                                                 \
    auto lower(A... a)                                                                    \
    {                                                                                     \
        return reinterpret_cast<decltype(&::Name)>(getFunction(SSL_##Name))(a...);       \
    }

class KoSSLCallMapper : public KoOpenSSLCallMapperLoader, public KoCallMapperCb {
public:
    KoSSLCallMapper() = default;

    // Null (2845 with the version) unless the loader holds OpenSSL 3.0.
    static KoSSLCallMapper* makeSSLCallMapper(KoOpenSSLCallMapperLoader* loader);

    using KoOpenSSLCallMapperLoader::initialize;
    int initialize(const char* name) override;
    int initEx() override;

    KO_SSL_WRAP(ssl_connect, SSL_connect)
    KO_SSL_WRAP(ssl_new, SSL_new)
    KO_SSL_WRAP(ssl_free, SSL_free)
    KO_SSL_WRAP(ssl_read, SSL_read)
    KO_SSL_WRAP(ssl_write, SSL_write)
    KO_SSL_WRAP(ssl_shutdown, SSL_shutdown)
    KO_SSL_WRAP(ssl_set_fd, SSL_set_fd)
    KO_SSL_WRAP(ssl_set_bio, SSL_set_bio)
    KO_SSL_WRAP(ssl_get_rbio, SSL_get_rbio)
    KO_SSL_WRAP(ssl_get_error, SSL_get_error)
    KO_SSL_WRAP(ssl_get_version, SSL_get_version)
    KO_SSL_WRAP(ssl_get_current_cipher, SSL_get_current_cipher)
    KO_SSL_WRAP(ssl_cipher_get_name, SSL_CIPHER_get_name)
    KO_SSL_WRAP(ssl_get_verify_result, SSL_get_verify_result)
    KO_SSL_WRAP(ssl_get_verify_mode, SSL_get_verify_mode)
    KO_SSL_WRAP(ssl_get_ex_data, SSL_get_ex_data)
    KO_SSL_WRAP(ssl_set_ex_data, SSL_set_ex_data)
    KO_SSL_WRAP(ssl_ctx_new, SSL_CTX_new)
    KO_SSL_WRAP(ssl_ctx_free, SSL_CTX_free)
    KO_SSL_WRAP(ssl_ctx_ctrl, SSL_CTX_ctrl)
    KO_SSL_WRAP(ssl_ctx_get_cert_store, SSL_CTX_get_cert_store)
    KO_SSL_WRAP(ssl_ctx_set_cert_store, SSL_CTX_set_cert_store)
    KO_SSL_WRAP(ssl_ctx_load_verify_locations, SSL_CTX_load_verify_locations)
    KO_SSL_WRAP(ssl_ctx_set_cipher_list, SSL_CTX_set_cipher_list)
    KO_SSL_WRAP(ssl_ctx_set_default_verify_paths, SSL_CTX_set_default_verify_paths)
    KO_SSL_WRAP(ssl_ctx_set_verify_depth, SSL_CTX_set_verify_depth)
    KO_SSL_WRAP(ssl_ctx_check_private_key, SSL_CTX_check_private_key)
    KO_SSL_WRAP(ssl_ctx_use_certificate, SSL_CTX_use_certificate)
    KO_SSL_WRAP(ssl_ctx_use_certificate_file, SSL_CTX_use_certificate_file)
    KO_SSL_WRAP(ssl_ctx_use_certificate_chain_file, SSL_CTX_use_certificate_chain_file)
    KO_SSL_WRAP(ssl_ctx_use_PrivateKey, SSL_CTX_use_PrivateKey)
    KO_SSL_WRAP(ssl_ctx_use_PrivateKey_file, SSL_CTX_use_PrivateKey_file)
    KO_SSL_WRAP(ssl_ctx_set_options, SSL_CTX_set_options)
    KO_SSL_WRAP(ssl_ctx_set_default_password_cb_userdata, SSL_CTX_set_default_passwd_cb_userdata)
    KO_SSL_WRAP(openssl_init_ssl, OPENSSL_init_ssl)

    // The caller frees the certificate.
    X509* ssl_get_peer_certificate(const SSL* ssl);
    void ssl_ctx_set_default_password_cb(SSL_CTX* ctx);
    void ssl_ctx_set_verify(SSL_CTX* ctx, int mode);
    long ssl_ctx_set_mode(SSL_CTX* ctx, long mode) { return ssl_ctx_ctrl(ctx, 33, mode, nullptr); }
    std::uint64_t setSSLOptions(SSL_CTX* ctx, std::uint64_t options, int all);
    const SSL_METHOD* sslv23_client_method();
    const SSL_METHOD* sslv3_client_method() { return sslv23_client_method(); }
    const SSL_METHOD* tlsv1_client_method();
    const SSL_METHOD* sslv2_client_method() { return nullptr; }
    int sslInternalInit() { return openssl_init_ssl(0, nullptr); }
    // Drops the callback data of the read BIO, then frees the connection.
    void sslInternalFree(SSL* ssl);
    void ssl_load_error_strings() {}
};

#undef KO_SSL_WRAP

// The key password (user data) into buffer, at most size - 1 bytes.
int pem_password_callback(char* buffer, int size, int rwflag, void* userData);
// Fails closed: a failed certificate whose socket cannot be found is rejected.
int verify_callback(int preverifyOk, X509_STORE_CTX* ctx);
// 1 accept, 0 reject; *message gets the message number (0 for none).
int process_error_code(long error, unsigned short* message);
// The verification callback's decision on a failed certificate: 1 accept,
// 0 reject with *message the number to post.  Setting 0 accepts everything,
// setting 2 also error 32; the issuer checks 29 to 32 fail otherwise.
int koAcceptVerifyError(long error, unsigned short validate, unsigned short* message);
void locking_callback(int mode, int type, const char* file, int line);
unsigned long thread_id_callback();
// Non-zero when the text names an unsupported-protocol failure.
int isUnsupportedProtocolError(const KoSubStringW* text);
int isUnsupportedProtocolError(const char* text);
extern KoCriticalSection SSL_CALLBACK_LOCK;

// One certificate of a PEM chain.
class ChainedCert : public KoObject {
public:
    ChainedCert() = default;
    ChainedCert(const ChainedCert&) = delete;
    ChainedCert& operator=(const ChainedCert&) = delete;
    ~ChainedCert() override;

    char* text = nullptr;  // terminated
    std::uint32_t length = 0;
};

class KoISSLValidator : public KoObject {
public:
    KoISSLValidator() = default;
    KoISSLValidator(const KoISSLValidator&) = delete;
    KoISSLValidator& operator=(const KoISSLValidator&) = delete;

    // 0 success (also after a posted error without failFlag), -1 failure.
    virtual int validateInMemoryStore(const char* text, int failFlag, int ignoreFlag);
    // Appends the drained error queue; 1 out of memory.
    virtual int buildSSLErrorString(KoStringW* out) = 0;

    // 1 (text advanced) for "data://"; "file://" is skipped with 0.
    static int checkForInMemoryTrustStore(const char** text);
    // Splits a PEM chain into ChainedCert entries (owned by the array); 0 or 1.
    static int buildChainedCert(const char* text, KoArray* out);

protected:
    void postWithErrors(unsigned short message);
    virtual KoCryptoCallMapper* crypto() = 0;
    virtual X509_STORE* getStore() = 0;
    // The library calls of the in-memory load; by default the crypto binding's.
    virtual BIO* memBio(const void* data, int length) { return crypto()->bio_new_mem_buf(data, length); }
    virtual X509* readPem(BIO* bio) { return crypto()->pem_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr); }
    virtual int addCert(X509* cert) { return crypto()->x509_store_add_cert(getStore(), cert); }
    virtual void freeCert(X509* cert) { crypto()->x509_free(cert); }
    virtual void freeBio(BIO* bio) { crypto()->bio_free(bio); }
};

class KoSockSSLValidator : public KoISSLValidator {
public:
    KoSockSSLValidator(KoSSLCallMapper* sslMapper, KoCryptoCallMapper* cryptoMapper, X509_STORE* store)
        : store_(store), ssl_(sslMapper), crypto_(cryptoMapper)
    {
    }
    int buildSSLErrorString(KoStringW* out) override;

protected:
    KoCryptoCallMapper* crypto() override { return crypto_; }
    X509_STORE* getStore() override { return store_; }

private:
    X509_STORE* store_;
    KoSSLCallMapper* ssl_;
    KoCryptoCallMapper* crypto_;
};

// The drained error queue as "[text][text]"; "" when empty.  out is terminated.
void koSSLErrorText(KoCryptoCallMapper* crypto, char* out, unsigned long size);

#pragma GCC diagnostic pop
