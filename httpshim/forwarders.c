/* Forwarders to the OpenSSL that this library's libcurl uses.  A client that
 * binds these by name reaches that instance even when another OpenSSL is
 * loaded in the same process.  Each one is a direct call and a return. */
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

/* Keeps the symbol visible to clients even when the library is built with hidden visibility by
   default. */
#define KO_EXPORT __attribute__((visibility("default")))

/* The store still belongs to ctx; the caller must not free it. */
KO_EXPORT X509_STORE *KO_SSL_CTX_get_cert_store(const SSL_CTX *ctx)
{ return SSL_CTX_get_cert_store(ctx); }

KO_EXPORT int KO_SSL_CTX_load_verify_locations(SSL_CTX *ctx, const char *file, const char *path)
{ return SSL_CTX_load_verify_locations(ctx, file, path); }

/* sk_X509_num is an inline wrapper in OpenSSL's headers, not an exported function, so the untyped
   stack call does its work here. */
KO_EXPORT int KO_sk_X509_num(const OPENSSL_STACK *st)
{ return OPENSSL_sk_num(st); }

/* The store takes its own reference, so the caller still frees x. */
KO_EXPORT int KO_X509_STORE_add_cert(X509_STORE *store, X509 *x)
{ return X509_STORE_add_cert(store, x); }

KO_EXPORT void KO_X509_free(X509 *x)
{ X509_free(x); }

KO_EXPORT void KO_EVP_PKEY_free(EVP_PKEY *pkey)
{ EVP_PKEY_free(pkey); }

KO_EXPORT X509_VERIFY_PARAM *KO_X509_VERIFY_PARAM_new(void)
{ return X509_VERIFY_PARAM_new(); }

KO_EXPORT void KO_X509_VERIFY_PARAM_free(X509_VERIFY_PARAM *param)
{ X509_VERIFY_PARAM_free(param); }

/* The settings are copied into ctx; param stays with the caller, to be freed with
   KO_X509_VERIFY_PARAM_free. */
KO_EXPORT int KO_SSL_CTX_set1_param(SSL_CTX *ctx, X509_VERIFY_PARAM *param)
{ return SSL_CTX_set1_param(ctx, param); }

KO_EXPORT void KO_X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM *param, unsigned int flags)
{ X509_VERIFY_PARAM_set_hostflags(param, flags); }

KO_EXPORT int KO_X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM *param, const char *name, size_t len)
{ return X509_VERIFY_PARAM_set1_host(param, name, len); }

KO_EXPORT void KO_SSL_CTX_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb callback)
{ SSL_CTX_set_verify(ctx, mode, callback); }

KO_EXPORT BIO *KO_BIO_new(const BIO_METHOD *type)
{ return BIO_new(type); }

KO_EXPORT const BIO_METHOD *KO_BIO_s_file(void)
{ return BIO_s_file(); }

/* Many BIO operations, such as BIO_read_filename, are macros over BIO_ctrl, so a client that binds
   by name reaches them through this one. */
KO_EXPORT long KO_BIO_ctrl(BIO *bio, int cmd, long larg, void *parg)
{ return BIO_ctrl(bio, cmd, larg, parg); }

KO_EXPORT PKCS12 *KO_d2i_PKCS12_bio(BIO *bio, PKCS12 **p12)
{ return d2i_PKCS12_bio(bio, p12); }

/* The key, certificate and stack handed back belong to the caller. */
KO_EXPORT int KO_PKCS12_parse(PKCS12 *p12, const char *pass, EVP_PKEY **pkey, X509 **cert,
                              STACK_OF(X509) **ca)
{ return PKCS12_parse(p12, pass, pkey, cert, ca); }

KO_EXPORT int KO_BIO_free(BIO *bio)
{ return BIO_free(bio); }

/* An index out of range gives null. */
KO_EXPORT void *KO_sk_X509_value(const OPENSSL_STACK *st, int i)
{ return OPENSSL_sk_value(st, i); }

KO_EXPORT void KO_ERR_error_string_n(unsigned long e, char *buf, size_t len)
{ ERR_error_string_n(e, buf, len); }

/* SSL_load_error_strings is a macro in OpenSSL's headers, so the call behind it is written out.
   The result is 1 on success and 0 on failure. */
KO_EXPORT int KO_SSL_load_error_strings(void)
{ return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL); }

/* Takes the oldest error off the calling thread's queue, so calling until 0 empties it;
   KO_ERR_peek_error leaves the error there. */
KO_EXPORT unsigned long KO_ERR_get_error(void)
{ return ERR_get_error(); }

KO_EXPORT unsigned long KO_ERR_peek_error(void)
{ return ERR_peek_error(); }

KO_EXPORT X509 *KO_PEM_read_bio_X509_AUX(BIO *bio, X509 **x, pem_password_cb *cb, void *u)
{ return PEM_read_bio_X509_AUX(bio, x, cb, u); }

/* Moves *in past the bytes parsed, so pass a copy of the pointer if the start is needed again. */
KO_EXPORT X509 *KO_D2I_x509(X509 **x, const unsigned char **in, long len)
{ return d2i_X509(x, in, len); }

/* The buffer is not copied and must outlive the BIO. */
KO_EXPORT BIO *KO_BIO_new_mem_buf(const void *buf, int len)
{ return BIO_new_mem_buf(buf, len); }

KO_EXPORT OSSL_PROVIDER *KO_OSSL_PROVIDER_load(OSSL_LIB_CTX *ctx, const char *name)
{ return OSSL_PROVIDER_load(ctx, name); }

KO_EXPORT int KO_OSSL_LIB_CTX_load_config(OSSL_LIB_CTX *ctx, const char *file)
{ return OSSL_LIB_CTX_load_config(ctx, file); }

/* Has to come before KO_OSSL_PROVIDER_load to affect where that load looks. */
KO_EXPORT int KO_OSSL_PROVIDER_set_default_search_path(OSSL_LIB_CTX *ctx, const char *path)
{ return OSSL_PROVIDER_set_default_search_path(ctx, path); }

KO_EXPORT int KO_EVP_set_default_properties(OSSL_LIB_CTX *ctx, const char *propq)
{ return EVP_set_default_properties(ctx, propq); }
