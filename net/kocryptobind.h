// The libcrypto binding for BIOs, certificates, PKCS#12, errors, providers
// and random seeding, with the process-wide registry of BIO callback data.
#pragma once

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>

#include "core/koarray.h"
#include "net/kocryptoshare.h"
#include "net/kosslload.h"

// The bindings name OpenSSL's deprecated functions on purpose: the tables bind them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Registry of BIO callback data: the process-wide list finds the data of any
// BIO; each registrar's own list lets its destruction remove what it added.
class KoCallMapperCb {
public:
    KoCallMapperCb() = default;
    KoCallMapperCb(const KoCallMapperCb&) = delete;
    KoCallMapperCb& operator=(const KoCallMapperCb&) = delete;
    virtual ~KoCallMapperCb();

    int putCbData(void* key, void* data);
    void removeCbData(void* key);
    static void* getCbData(void* key);
    // Entries in the process-wide list (for tests).
    static unsigned long globalCount();

    struct Entry {
        void* key;
        void* data;
        Entry* next;
    };
    Entry* own = nullptr;
};

// What a TLS socket hands the BIO callbacks: the socket, then its transport.
class KoBioSocket {
public:
    virtual ~KoBioSocket() = default;
    virtual long handle_read_timeout() = 0;
};
class KoBioTransport {
public:
    virtual ~KoBioTransport() = default;
    virtual int write(BIO* bio, const char* buffer, int length) = 0;
    virtual int read(BIO* bio, char* buffer, int length) = 0;
};
struct KoBioCallbackData {
    KoBioSocket* socket;
    KoBioTransport* transport;
};

// The BIO callbacks' work, whatever finds a BIO's data (find(bio): its
// KoBioCallbackData, null when none): writes and reads go to the transport
// (-1 without one); before a read the socket applies its read timeout (-2
// without a socket), and any other operation keeps its result.
template <typename Find, typename Bio>
int koBioWriteTo(Find find, Bio* bio, const char* buffer, int length)
{
    KoBioCallbackData* d = find(bio);
    if (d == nullptr || d->transport == nullptr)
        return -1;
    return d->transport->write(static_cast<BIO*>(bio), buffer, length);
}

template <typename Find, typename Bio>
int koBioReadFrom(Find find, Bio* bio, char* buffer, int length)
{
    KoBioCallbackData* d = find(bio);
    if (d == nullptr || d->transport == nullptr)
        return -1;
    return d->transport->read(static_cast<BIO*>(bio), buffer, length);
}

template <typename Find, typename Bio>
long koBioBeforeRead(Find find, Bio* bio, int operation, long result)
{
    if (operation != BIO_CB_READ)
        return result;
    KoBioCallbackData* d = find(bio);
    if (d == nullptr || d->socket == nullptr)
        return -2;
    return d->socket->handle_read_timeout();
}

int koBioWriteCallback(BIO* bio, const char* buffer, int length);
int koBioReadCallback(BIO* bio, char* buffer, int length);
long bio_callback(BIO* bio, int operation, const char* argument, int integer, long longValue, long result);

#define KO_CRYPTO_WRAP(lower, Name)                                                                   \
    template <class... A>                                                                             \
    auto lower(A... a)                                                                                \
    {                                                                                                 \
        return reinterpret_cast<decltype(&::Name)>(getFunction(CRYPTO_##Name))(a...);                 \
    }

class KoCryptoCallMapper : public KoOpenSSLCallMapperLoader, public KoCallMapperCb {
public:
    KoCryptoCallMapper() = default;
    int initEx() override;

    // The wrappers call their slot directly: every one is required with OpenSSL 3.0.
    KO_CRYPTO_WRAP(asn1_string_data_get0, ASN1_STRING_get0_data)
    KO_CRYPTO_WRAP(asn1_string_length, ASN1_STRING_length)
    KO_CRYPTO_WRAP(bio_ctrl, BIO_ctrl)
    KO_CRYPTO_WRAP(pkcs12_free, PKCS12_free)
    KO_CRYPTO_WRAP(bio_new, BIO_new)
    KO_CRYPTO_WRAP(BIO_get_callback_arg, BIO_get_callback_arg)
    KO_CRYPTO_WRAP(bio_set_init, BIO_set_init)
    KO_CRYPTO_WRAP(bio_set_callback, BIO_set_callback)
    KO_CRYPTO_WRAP(bio_s_datagram, BIO_s_datagram)
    KO_CRYPTO_WRAP(bio_s_file, BIO_s_file)
    KO_CRYPTO_WRAP(bio_read, BIO_read)
    KO_CRYPTO_WRAP(bio_gets, BIO_gets)
    KO_CRYPTO_WRAP(bio_write, BIO_write)
    KO_CRYPTO_WRAP(bio_puts, BIO_puts)
    KO_CRYPTO_WRAP(bio_new_mem_buf, BIO_new_mem_buf)
    KO_CRYPTO_WRAP(bio_meth_new, BIO_meth_new)
    KO_CRYPTO_WRAP(bio_meth_free, BIO_meth_free)
    KO_CRYPTO_WRAP(bio_meth_set_puts, BIO_meth_set_puts)
    KO_CRYPTO_WRAP(bio_meth_set_gets, BIO_meth_set_gets)
    KO_CRYPTO_WRAP(bio_meth_set_ctrl, BIO_meth_set_ctrl)
    KO_CRYPTO_WRAP(bio_meth_set_create, BIO_meth_set_create)
    KO_CRYPTO_WRAP(bio_meth_set_destroy, BIO_meth_set_destroy)
    KO_CRYPTO_WRAP(bio_meth_set_callback_ctrl, BIO_meth_set_callback_ctrl)
    KO_CRYPTO_WRAP(crypto_free, CRYPTO_free)
    KO_CRYPTO_WRAP(d2i_pkcs12_bio, d2i_PKCS12_bio)
    KO_CRYPTO_WRAP(d2i_X509, d2i_X509)
    KO_CRYPTO_WRAP(d2i_PKCS8PrivateKey_bio, d2i_PKCS8PrivateKey_bio)
    KO_CRYPTO_WRAP(err_error_string_n, ERR_error_string_n)
    KO_CRYPTO_WRAP(err_clear_error, ERR_clear_error)
    KO_CRYPTO_WRAP(err_get_error, ERR_get_error)
    KO_CRYPTO_WRAP(err_peek_error, ERR_peek_error)
    KO_CRYPTO_WRAP(err_print_errors_fp, ERR_print_errors_fp)
    KO_CRYPTO_WRAP(evp_get_digestbyname, EVP_get_digestbyname)
    KO_CRYPTO_WRAP(evp_pkey_get1_rsa, EVP_PKEY_get1_RSA)
    KO_CRYPTO_WRAP(evp_pkey_new, EVP_PKEY_new)
    KO_CRYPTO_WRAP(evp_pkey_free, EVP_PKEY_free)
    KO_CRYPTO_WRAP(obj_nid2sn, OBJ_nid2sn)
    KO_CRYPTO_WRAP(obj_obj2nid, OBJ_obj2nid)
    KO_CRYPTO_WRAP(obj_find_sigid_algs, OBJ_find_sigid_algs)
    KO_CRYPTO_WRAP(obj_obj2txt, OBJ_obj2txt)
    KO_CRYPTO_WRAP(pem_read_bio_PrivateKey, PEM_read_bio_PrivateKey)
    KO_CRYPTO_WRAP(pem_read_bio_X509_AUX, PEM_read_bio_X509_AUX)
    KO_CRYPTO_WRAP(pem_read_PrivateKey, PEM_read_PrivateKey)
    KO_CRYPTO_WRAP(pkcs12_parse, PKCS12_parse)
    KO_CRYPTO_WRAP(pkcs12_unpack_authsafes, PKCS12_unpack_authsafes)
    KO_CRYPTO_WRAP(pkcs12_unpack_p7data, PKCS12_unpack_p7data)
    KO_CRYPTO_WRAP(pkcs12_unpack_p7encdata, PKCS12_unpack_p7encdata)
    KO_CRYPTO_WRAP(rand_file_name, RAND_file_name)
    KO_CRYPTO_WRAP(rand_load_file, RAND_load_file)
    KO_CRYPTO_WRAP(rand_poll, RAND_poll)
    KO_CRYPTO_WRAP(openssl_sk_num, OPENSSL_sk_num)
    KO_CRYPTO_WRAP(openssl_sk_value, OPENSSL_sk_value)
    KO_CRYPTO_WRAP(x509v3_ext_get, X509V3_EXT_get)
    KO_CRYPTO_WRAP(x509_digest, X509_digest)
    KO_CRYPTO_WRAP(x509_extension_get_data, X509_EXTENSION_get_data)
    KO_CRYPTO_WRAP(x509_extension_get_object, X509_EXTENSION_get_object)
    KO_CRYPTO_WRAP(x509_free, X509_free)
    KO_CRYPTO_WRAP(x509_get_ext, X509_get_ext)
    KO_CRYPTO_WRAP(x509_get_ext_count, X509_get_ext_count)
    KO_CRYPTO_WRAP(x509_get_signature_nid, X509_get_signature_nid)
    KO_CRYPTO_WRAP(x509_get_subject_name, X509_get_subject_name)
    KO_CRYPTO_WRAP(x509_get_pubkey, X509_get_pubkey)
    KO_CRYPTO_WRAP(x509_name_entry_get_data, X509_NAME_ENTRY_get_data)
    KO_CRYPTO_WRAP(x509_name_get_entry, X509_NAME_get_entry)
    KO_CRYPTO_WRAP(x509_name_get_index_by_nid, X509_NAME_get_index_by_NID)
    KO_CRYPTO_WRAP(x509_new, X509_new)
    KO_CRYPTO_WRAP(x509_store_add_cert, X509_STORE_add_cert)
    KO_CRYPTO_WRAP(x509_store_free, X509_STORE_free)
    KO_CRYPTO_WRAP(x509_store_new, X509_STORE_new)
    KO_CRYPTO_WRAP(x509_store_set_flags, X509_STORE_set_flags)
    KO_CRYPTO_WRAP(x509_check_host, X509_check_host)
    KO_CRYPTO_WRAP(ASN1_item_d2i, ASN1_item_d2i)
    KO_CRYPTO_WRAP(Ko_EVP_MD_fetch, EVP_MD_fetch)
    KO_CRYPTO_WRAP(Ko_OSSL_PROVIDER_load, OSSL_PROVIDER_load)
    KO_CRYPTO_WRAP(Ko_OSSL_LIB_CTX_load_config, OSSL_LIB_CTX_load_config)
    KO_CRYPTO_WRAP(Ko_OSSL_PROVIDER_set_default_search_path, OSSL_PROVIDER_set_default_search_path)
    KO_CRYPTO_WRAP(Ko_EVP_set_default_properties, EVP_set_default_properties)

    // Rows that may be missing: null or 0 when the slot is empty.
    unsigned char* asn1_string_data(ASN1_STRING* s);
    int crypto_set_mem_debug(int on);
    int crypto_mem_ctrl(int mode);
    bool requiredMemoryLeakDetectionFunctionsExist() const;

    virtual void bio_free(BIO* bio);
    virtual int bio_set_callback_arg(BIO* bio, void* data);
    int bio_set(BIO*, const BIO_METHOD*) { return 1; }
    int bio_meth_set_write(BIO_METHOD* method);
    int bio_meth_set_read(BIO_METHOD* method);
    int setBioCallbackInfo(BIO* bio, void* data);
    void clearBioCallbackInfo(BIO* bio, void* data);
    void x509_sk_pop_free(OPENSSL_STACK* stack);
    void openssl_sk_pop_free(OPENSSL_STACK* stack, unsigned row);
    OSSL_PARAM ossl_param_construct_utf8_string(const char* key, char* value, size_t length);
    int openssl_add_all_algorithms_conf();
    void evp_cleanup() {}
    void crypto_set_id_callback(void*) {}
    void crypto_set_locking_callback(void*) {}

    const char* seedFile = nullptr;
    std::int64_t seedBytes = 0;
    short seedSource = 0;
};

#undef KO_CRYPTO_WRAP

// A new binding that takes over the loader's CallMapper and name; null (2845)
// for a version other than OpenSSL 3.0.
KoCryptoCallMapper* makeCryptoCallMapper(KoOpenSSLCallMapperLoader* loader);

class KoCryptoAPI : public KoCryptoOwner<KoCryptoCallMapper, KoOpenSSLCallMapperLoader> {
public:
    // Certificate, key, PKCS#12 and wallet readers (net/kocert.cpp); the
    // binding must exist.  They post nothing: OpenSSL keeps the reasons.
    int loadCertificates(const char* file, void* passwordArgument, X509_STORE* store);
    EVP_PKEY* load_key(const char* file, const char* password);
    // *unopened (when given) tells a file that could not be opened from one
    // that is no PKCS#12 bundle.
    int handle_pkcs12(const char* file, const char* password, X509** certificate, EVP_PKEY** key,
                      STACK_OF(X509) * *chain, bool* unopened = nullptr);
    // password holds at least 25 bytes.
    PKCS12* get_p12_from_sso(const char* file, char* password);
    int handle_sso(const char* file, X509** certificate, EVP_PKEY** key, STACK_OF(X509) * *chain);
    // The secret bags of a key store or wallet (bagType: dotted object
    // identifier, null for all) handed to callback as an array of
    // ASN1_TYPE* slots; a status number 0 to 6.
    int get_p12_secretbags(const char* file, const char* password, const char* bagType,
                           int (*callback)(KoArray* values, void* userData), void* userData);

protected:
    int openCryptoLoader(KoOpenSSLCallMapperLoader** out) override;
    KoCryptoCallMapper* makeCryptoBinding(KoOpenSSLCallMapperLoader* loader) override;
};

#pragma GCC diagnostic pop
