// The cipher and TLS bindings of the multi-version OpenSSL build: one class
// per OpenSSL version for every operation whose call differs, picked by the
// version the loader reports.
#pragma once

#include <cstdint>

#include "net/kocryptobind.h"
#include "ossl1x/osslversion.h"

namespace ossl1x {

// The function of the bound table's row of that name; null when unbound.
void* boundFunction(const UtlLibCallMapper& m, const char* name);

class KoCipherCallMapper : public KoOpenSSLCallMapperLoader {
public:
    virtual void* allocateEvpContext() = 0;
    virtual void freeEvpContext(void* ctx) = 0;
    virtual void cleanupEvpContext(void* ctx) = 0;
    virtual void* allocateHMACContext() = 0;
    virtual void freeHMACContext(void* ctx) = 0;
    virtual void evp_cipher_ctx_init(void* ctx) = 0;
    virtual void HMAC_CTX_init(void* ctx) = 0;
    virtual void HMAC_CTX_cleanup(void* ctx) = 0;
    virtual void* allocateSHA256Context() = 0;
    virtual void freeSHA256Context(void* ctx) = 0;
    virtual void* allocateSHA512Context() = 0;
    virtual void freeSHA512Context(void* ctx) = 0;

    // OpenSSL's direct functions, the same in every version.
    const void* evp_aes_128_cbc();
    const void* evp_des_ede3_cbc();
    int evp_decryptinit_ex(void* ctx, const void* cipher, const unsigned char* key, const unsigned char* iv);
    int evp_decryptupdate(void* ctx, unsigned char* out, int* outLen, const unsigned char* in, int n);
    const void* evp_md(const char* name);  // "MD5", "SHA1", "SHA256", "SHA512"
    int evp_encryptinit_ex(void* ctx, const void* cipher, const unsigned char* key, const unsigned char* iv);
    int evp_encryptupdate(void* ctx, unsigned char* out, int* outLen, const unsigned char* in, int n);
    int evp_cipher_ctx_set_padding(void* ctx, int padding);
    int HMAC_Init_ex(void* ctx, const void* key, int keyLen, const void* md);
    int HMAC_Update(void* ctx, const unsigned char* data, size_t n);
    int HMAC_Final(void* ctx, unsigned char* out, unsigned int* outLen);
    unsigned char* hmac(const void* md, const void* key, int keyLen, const unsigned char* data, size_t n,
                        unsigned char* out, unsigned int* outLen);
    int SHA256_Init(void* ctx);
    int SHA256_Update(void* ctx, const void* data, size_t n);
    int SHA256_Final(unsigned char* out, void* ctx);
    unsigned char* md5(const unsigned char* data, size_t n, unsigned char* out);
    unsigned char* md4(const unsigned char* data, size_t n, unsigned char* out);
    unsigned char* sha1(const unsigned char* data, size_t n, unsigned char* out);
    unsigned char* sha256(const unsigned char* data, size_t n, unsigned char* out);
    unsigned char* sha384(const unsigned char* data, size_t n, unsigned char* out);
    unsigned char* sha512(const unsigned char* data, size_t n, unsigned char* out);
    int SHA512_Init(void* ctx);
    int SHA512_Update(void* ctx, const void* data, size_t n);
    int SHA512_Final(unsigned char* out, void* ctx);
    // RSA keys are OpenSSL's RSA objects; the readers take a BIO.
    void* pem_read_bio_RSA_PUBKEY(void* bio, void** key, void* passwordCallback, void* userData);
    void* pem_read_bio_RSAPublicKey(void* bio, void** key, void* passwordCallback, void* userData);
    int RSA_public_encrypt(int n, const unsigned char* from, unsigned char* to, void* rsa, int padding);
    int rsa_private_decrypt(int n, const unsigned char* from, unsigned char* to, void* rsa, int padding);
    int rsa_verify(int type, const unsigned char* digest, unsigned int digestLen, const unsigned char* signature,
                   unsigned int signatureLen, void* rsa);
    int rsa_size(const void* rsa);
    void rsa_free(void* rsa);
    int RAND_bytes(unsigned char* out, int n);

    std::uint64_t strength = 32;
};

// OpenSSL 1.0.2: contexts are blocks of that version's 64-bit structure sizes.
class KoCipherCallMapper10 : public KoCipherCallMapper {
public:
    enum : unsigned { EVP_CTX_SIZE = 168, HMAC_CTX_SIZE = 288, SHA256_CTX_SIZE = 112, SHA512_CTX_SIZE = 216 };
    void* allocateEvpContext() override;
    void freeEvpContext(void* ctx) override;
    void cleanupEvpContext(void* ctx) override;
    void* allocateHMACContext() override;
    void freeHMACContext(void* ctx) override;
    void evp_cipher_ctx_init(void* ctx) override;
    void HMAC_CTX_init(void* ctx) override;
    void HMAC_CTX_cleanup(void* ctx) override;
    void* allocateSHA256Context() override;
    void freeSHA256Context(void* ctx) override;
    void* allocateSHA512Context() override;
    void freeSHA512Context(void* ctx) override;
};

// OpenSSL 1.1.1, also for 3.0.
class KoCipherCallMapper11 : public KoCipherCallMapper {
public:
    void* allocateEvpContext() override;
    void freeEvpContext(void* ctx) override;
    void cleanupEvpContext(void* ctx) override;
    void* allocateHMACContext() override;
    void freeHMACContext(void* ctx) override;
    void evp_cipher_ctx_init(void* ctx) override;
    void HMAC_CTX_init(void* ctx) override;
    void HMAC_CTX_cleanup(void* ctx) override;
    void* allocateSHA256Context() override;
    void freeSHA256Context(void* ctx) override;
    void* allocateSHA512Context() override;
    void freeSHA512Context(void* ctx) override;
};

class KoCipherAPI {
public:
    KoCipherAPI() = default;
    KoCipherAPI(const KoCipherAPI&) = delete;
    KoCipherAPI& operator=(const KoCipherAPI&) = delete;
    ~KoCipherAPI();

    // Null or empty leaves the setting as it is.
    void setCryptoLibName(const char* name);
    void setVersionText(const char* text);
    // The binding of the loader's version; 7575 or 2845 on failure.
    int createCipherCallMapper();
    // A binding is kept only once its library is loaded.
    bool isCipherCallMapperInitialized() const { return binding != nullptr; }

    KoCipherCallMapper* binding = nullptr;
    int nameSet = 0;
    char cryptoLibName[1024] = {};
    char versionText[64] = {};
    std::uint64_t strength = 0;
};

class KoSSLCallMapper : public KoOpenSSLCallMapperLoader {
public:
    virtual int sslInternalInit() = 0;
    virtual void sslInternalFree(void* ssl) = 0;
    virtual unsigned long setSSLOptions(void* ctx, unsigned long options, int all) = 0;
    virtual unsigned long ssl_ctx_set_options(void* ctx, unsigned long options) = 0;
    virtual void* ssl_get_peer_certificate(void* ssl);
    virtual void ssl_load_error_strings() = 0;
    virtual const void* sslv2_client_method() = 0;
    virtual const void* sslv23_client_method() = 0;

    // The binding of the loader's version, taking over its library; null
    // with 2845 for another version.
    static KoSSLCallMapper* makeSSLCallMapper(KoOpenSSLCallMapperLoader* loader);

    void* ssl_ctx_new(const void* method);
    void ssl_ctx_free(void* ctx);
    void* ssl_new(void* ctx);
    void ssl_set_bio(void* ssl, void* rbio, void* wbio);
    int ssl_connect(void* ssl);
    int ssl_get_error(void* ssl, int rc);
    int ssl_write(void* ssl, const void* data, int n);
    int ssl_read(void* ssl, void* data, int n);
    const char* ssl_get_version(void* ssl);
};

class KoSSLCallMapper10 : public KoSSLCallMapper {
public:
    // SSL_OP_ALL of 1.0.2, and the switches that keep SSL 2.0 and 3.0 off.
    enum : unsigned long { OP_ALL = 0x80000BFFUL, OP_NO_SSLv2 = 0x01000000UL, OP_NO_SSLv3 = 0x02000000UL };
    int sslInternalInit() override;
    void sslInternalFree(void* ssl) override;
    unsigned long setSSLOptions(void* ctx, unsigned long options, int all) override;
    unsigned long ssl_ctx_set_options(void* ctx, unsigned long options) override;
    void ssl_load_error_strings() override;
    const void* sslv2_client_method() override;
    const void* sslv23_client_method() override;
};

// Its sessions' BIOs may carry entries in the callback registry.
class KoSSLCallMapper11 : public KoSSLCallMapper, public KoCallMapperCb {
public:
    enum : unsigned long { OP_ALL = 0x80000854UL };
    int sslInternalInit() override;
    void sslInternalFree(void* ssl) override;
    unsigned long setSSLOptions(void* ctx, unsigned long options, int all) override;
    unsigned long ssl_ctx_set_options(void* ctx, unsigned long options) override;
    void ssl_load_error_strings() override;
    const void* sslv2_client_method() override;
    const void* sslv23_client_method() override;
};

class KoSSLCallMapper30 : public KoSSLCallMapper11 {
public:
    void* ssl_get_peer_certificate(void* ssl) override;
    // 3.0 takes and returns 64-bit options, also on 32-bit systems.
    unsigned long ssl_ctx_set_options(void* ctx, unsigned long options) override;
};

} // namespace ossl1x
