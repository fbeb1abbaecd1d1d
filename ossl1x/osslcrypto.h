// The crypto binding of the multi-version OpenSSL build: BIO methods, BIO
// callback data, the host-name check and the old locking hooks differ
// between OpenSSL 1.0.2 and the later versions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/kocryptobind.h"
#include "net/kocryptoshare.h"
#include "ossl1x/osslversion.h"

namespace ossl1x {

typedef int (*KoBioWriteFn)(void* bio, const char* buffer, int length);
typedef int (*KoBioReadFn)(void* bio, char* buffer, int length);
typedef int (*KoBioPutsFn)(void* bio, const char* text);
typedef int (*KoBioGetsFn)(void* bio, char* buffer, int size);
typedef long (*KoBioCtrlFn)(void* bio, int command, long number, void* pointer);
typedef int (*KoBioCreateFn)(void* bio);
typedef int (*KoBioDestroyFn)(void* bio);
typedef long (*KoBioCallbackCtrlFn)(void* bio, int command, void (*fp)());
typedef long (*KoBioCallbackFn)(void* bio, int operation, const char* argument, int integer, long longValue,
                                long result);
typedef unsigned long (*KoThreadIdFn)();
typedef void (*KoLockingFn)(int mode, int n, const char* file, int line);

// OpenSSL 1.0.2's BIO method structure on 64-bit systems: the type in an
// 8-byte field, the name, then the functions.
struct KoBioMethod102 {
    int type;
    int padding;
    const char* name;
    KoBioWriteFn write;
    KoBioReadFn read;
    KoBioPutsFn puts;
    KoBioGetsFn gets;
    KoBioCtrlFn ctrl;
    KoBioCreateFn create;
    KoBioDestroyFn destroy;
    KoBioCallbackCtrlFn callbackCtrl;
};

// The head of OpenSSL 1.0.2's BIO structure, the part this binding writes.
struct KoBio102 {
    void* method;
    KoBioCallbackFn callback;
    char* callbackArgument;
    int init;
};

class KoCryptoCallMapper : public KoOpenSSLCallMapperLoader {
public:
    int initEx() override;

    virtual void bio_free(void* bio);
    virtual int bio_set(void* bio, void* method) = 0;
    virtual void bio_set_callback_arg(void* bio, void* data);
    virtual void bio_set_init(void* bio, int init) = 0;
    virtual void* bio_meth_new(int type, const char* name) = 0;
    virtual void bio_meth_free(void* method) = 0;
    virtual int bio_meth_set_write(void* method) = 0;
    virtual int bio_meth_set_read(void* method) = 0;
    virtual int bio_meth_set_puts(void* method, KoBioPutsFn f) = 0;
    virtual int bio_meth_set_gets(void* method, KoBioGetsFn f) = 0;
    virtual int bio_meth_set_ctrl(void* method, KoBioCtrlFn f) = 0;
    virtual int bio_meth_set_create(void* method, KoBioCreateFn f) = 0;
    virtual int bio_meth_set_destroy(void* method, KoBioDestroyFn f) = 0;
    virtual int bio_meth_set_callback_ctrl(void* method, KoBioCallbackCtrlFn f) = 0;
    virtual void evp_cleanup() = 0;
    virtual int openssl_add_all_algorithms_conf() = 0;
    // 1 when the certificate is for host.
    virtual int x509_check_host(void* certificate, const char* host, std::size_t length, unsigned flags,
                                char** peerName) = 0;
    virtual void crypto_set_id_callback(KoThreadIdFn f) = 0;
    virtual void crypto_set_locking_callback(KoLockingFn f) = 0;
    // 0, or 1 when the data cannot be recorded.
    virtual int setBioCallbackInfo(void* bio, void* data) = 0;
    virtual void clearBioCallbackInfo(void* bio, void* data) = 0;

    // The binding of the loader's version, taking over its library; null
    // with 2845 (the version in decimal) for another version.
    static KoCryptoCallMapper* makeCryptoCallMapper(KoOpenSSLCallMapperLoader* loader);

    // Calls that are the same in every version.
    int rand_poll();
    int rand_load_file(const char* file, long count);
    const char* rand_file_name(char* buffer, std::size_t size);
    // A certificate's signature and digests (OpenSSL's X509 and EVP_MD);
    // 0 or null where the version lacks the call.
    int x509_get_signature_nid(const void* certificate);
    int obj_find_sigid_algs(int signatureNid, int* digestNid, int* keyNid);
    const char* obj_nid2sn(int nid);
    const void* evp_get_digestbyname(const char* name);
    int x509_digest(const void* certificate, const void* md, unsigned char* out, unsigned int* length);

    const char* seedFile = nullptr;
    std::int64_t seedBytes = 0;
    short seedSource = 0;
};

// OpenSSL 1.0.2: methods are this binding's own records, and a BIO's
// callback data lives in the BIO itself.
class KoCryptoCallMapper10 : public KoCryptoCallMapper {
public:
    int bio_set(void* bio, void* method) override;
    void bio_set_callback_arg(void* bio, void* data) override;
    void bio_set_init(void* bio, int init) override;
    void* bio_meth_new(int type, const char* name) override;
    void bio_meth_free(void* method) override;
    int bio_meth_set_write(void* method) override;
    int bio_meth_set_read(void* method) override;
    int bio_meth_set_puts(void* method, KoBioPutsFn f) override;
    int bio_meth_set_gets(void* method, KoBioGetsFn f) override;
    int bio_meth_set_ctrl(void* method, KoBioCtrlFn f) override;
    int bio_meth_set_create(void* method, KoBioCreateFn f) override;
    int bio_meth_set_destroy(void* method, KoBioDestroyFn f) override;
    int bio_meth_set_callback_ctrl(void* method, KoBioCallbackCtrlFn f) override;
    void evp_cleanup() override;
    int openssl_add_all_algorithms_conf() override;
    int x509_check_host(void* certificate, const char* host, std::size_t length, unsigned flags,
                        char** peerName) override;
    void crypto_set_id_callback(KoThreadIdFn f) override;
    void crypto_set_locking_callback(KoLockingFn f) override;
    int setBioCallbackInfo(void* bio, void* data) override;
    void clearBioCallbackInfo(void* bio, void* data) override;

    // The callbacks this binding installs; their data is the BIO's argument.
    static int bioWrite(void* bio, const char* buffer, int length);
    static int bioRead(void* bio, char* buffer, int length);
    static long bioCallback(void* bio, int operation, const char* argument, int integer, long longValue,
                            long result);

private:
    int subjectAltNameHasHost(void* extension, const char* host);
};

// OpenSSL 1.1.1 and 3.0: OpenSSL's own methods, callback data in the
// process-wide registry.
class KoCryptoCallMapper11 : public KoCryptoCallMapper, public KoCallMapperCb {
public:
    void bio_free(void* bio) override;
    int bio_set(void* bio, void* method) override;
    void bio_set_callback_arg(void* bio, void* data) override;
    void bio_set_init(void* bio, int init) override;
    void* bio_meth_new(int type, const char* name) override;
    void bio_meth_free(void* method) override;
    int bio_meth_set_write(void* method) override;
    int bio_meth_set_read(void* method) override;
    int bio_meth_set_puts(void* method, KoBioPutsFn f) override;
    int bio_meth_set_gets(void* method, KoBioGetsFn f) override;
    int bio_meth_set_ctrl(void* method, KoBioCtrlFn f) override;
    int bio_meth_set_create(void* method, KoBioCreateFn f) override;
    int bio_meth_set_destroy(void* method, KoBioDestroyFn f) override;
    int bio_meth_set_callback_ctrl(void* method, KoBioCallbackCtrlFn f) override;
    void evp_cleanup() override;
    int openssl_add_all_algorithms_conf() override;
    int x509_check_host(void* certificate, const char* host, std::size_t length, unsigned flags,
                        char** peerName) override;
    void crypto_set_id_callback(KoThreadIdFn f) override;
    void crypto_set_locking_callback(KoLockingFn f) override;
    int setBioCallbackInfo(void* bio, void* data) override;
    void clearBioCallbackInfo(void* bio, void* data) override;
};

// Owner of a crypto binding of the version its text (or its configured
// library) gives.
class KoCryptoAPI : public KoCryptoOwner<KoCryptoCallMapper, KoOpenSSLCallMapperLoader> {
public:
    // Null or empty gives no version.
    void setVersionText(const char* text);

    // The PKCS#12 structure (OpenSSL's PKCS12) of an auto-login wallet, its
    // password (at least 25 bytes) in password; null when the file is no
    // such wallet.  The binding must exist; the wallet's ciphers and HMAC go
    // through a cipher binding of the same version.
    void* get_p12_from_sso(const char* file, char* password);
    // The readers of the TLS set-up over the version's binding; OpenSSL's
    // own types (X509_STORE, EVP_PKEY, X509, STACK_OF(X509)) behind void*.
    // 0 when a PEM file added at least one certificate to the store, else 1.
    int loadCertificates(const char* file, void* passwordArgument, void* store);
    void* load_key(const char* file, const char* password);
    // 1 with what the key store (PKCS#12 file or auto-login wallet) holds, else 0.
    int handle_pkcs12(const char* file, const char* password, void** certificate, void** key, void** chain);
    int handle_sso(const char* file, void** certificate, void** key, void** chain);

    char versionText[64] = {};

protected:
    int openCryptoLoader(KoOpenSSLCallMapperLoader** out) override;
    KoCryptoCallMapper* makeCryptoBinding(KoOpenSSLCallMapperLoader* loader) override;
};

} // namespace ossl1x
