// The libcrypto cipher binding (ciphers, digests, HMAC, RSA through EVP_PKEY,
// random bytes) and the cipher objects that do their block work through EVP.
#pragma once

#include "core/kocrypto.h"
#include "net/kocryptobind.h"

// The bindings name OpenSSL's deprecated functions on purpose: the tables bind them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#define KO_CIPHER_WRAP(lower, Name)                                                                   \
    template <class... A>                                                                             \
    auto lower(A... a)                                                                                \
    {                                                                                                 \
        return reinterpret_cast<decltype(&::Name)>(getFunction(CIPHER_##Name))(a...);                 \
    }

// Each KO_CIPHER_WRAP method fetches its slot with getFunction, casts it to the prototype
// OpenSSL's headers declare and calls it without a null test, so only rows that are required may
// use the macro; rows that may be empty need a declared method that tests the slot. Arguments are
// deduced by value: pass nullptr for a null pointer, because a literal 0 is deduced as int and
// does not compile.
class KoCipherCallMapper : public KoOpenSSLCallMapperLoader {
public:
    KoCipherCallMapper() = default;

    using KoOpenSSLCallMapperLoader::initialize;
    // 7575 with the reason on each failure.
    int initialize(const char* name) override;

    virtual EVP_CIPHER_CTX* allocateEvpContext();
    virtual void freeEvpContext(EVP_CIPHER_CTX* ctx);
    virtual void cleanupEvpContext(EVP_CIPHER_CTX* ctx);
    virtual void evp_cipher_ctx_init(EVP_CIPHER_CTX* ctx);
    // The context is untyped, so the compiler cannot catch a wrong pointer here; hand it back only
    // to this class's HMAC methods.
    virtual void* allocateHMACContext();
    virtual void freeHMACContext(void* ctx);
    virtual void HMAC_CTX_init(void* ctx);
    virtual void HMAC_CTX_cleanup(void* ctx);
    // The SHA contexts are EVP_MD_CTX, not OpenSSL's SHA256_CTX or SHA512_CTX. EVP_MD_CTX is
    // opaque, so it cannot live on the stack and has to come from an allocator.
    virtual EVP_MD_CTX* allocateSHA256Context();
    virtual void freeSHA256Context(EVP_MD_CTX* ctx);
    virtual EVP_MD_CTX* allocateSHA512Context();
    virtual void freeSHA512Context(EVP_MD_CTX* ctx);

    // Required with OpenSSL 3.0: called directly.
    KO_CIPHER_WRAP(evp_encryptinit_ex, EVP_EncryptInit_ex)
    KO_CIPHER_WRAP(evp_decryptinit_ex, EVP_DecryptInit_ex)
    KO_CIPHER_WRAP(evp_encryptupdate, EVP_EncryptUpdate)
    KO_CIPHER_WRAP(evp_decryptupdate, EVP_DecryptUpdate)
    KO_CIPHER_WRAP(evp_cipher_ctx_set_padding, EVP_CIPHER_CTX_set_padding)
    KO_CIPHER_WRAP(evp_cipher_ctx_set_key_length, EVP_CIPHER_CTX_set_key_length)
    KO_CIPHER_WRAP(evp_aes_128_cbc, EVP_aes_128_cbc)
    KO_CIPHER_WRAP(evp_aes_192_cbc, EVP_aes_192_cbc)
    KO_CIPHER_WRAP(evp_aes_256_cbc, EVP_aes_256_cbc)
    KO_CIPHER_WRAP(evp_des_ede_cbc, EVP_des_ede_cbc)
    KO_CIPHER_WRAP(evp_des_ede3_cbc, EVP_des_ede3_cbc)
    KO_CIPHER_WRAP(evp_md5, EVP_md5)
    KO_CIPHER_WRAP(evp_sha1, EVP_sha1)
    KO_CIPHER_WRAP(evp_sha256, EVP_sha256)
    KO_CIPHER_WRAP(evp_sha384, EVP_sha384)
    KO_CIPHER_WRAP(evp_sha512, EVP_sha512)
    KO_CIPHER_WRAP(ERR_get_error, ERR_get_error)

    // Rows that may be empty give null, 0, -1 or nothing.
    const EVP_CIPHER* evp_rc4();
    // Test the result for 1: OpenSSL reports failure as 0 or -1, and -1 would pass a plain truth
    // test.
    int RAND_bytes(unsigned char* out, int n);
    EVP_CIPHER_CTX* evp_cipher_ctx_new();
    int evp_cipher_ctx_reset(EVP_CIPHER_CTX* ctx);
    void evp_cipher_ctx_free(EVP_CIPHER_CTX* ctx);
    void* hmac_ctx_new();
    void hmac_ctx_free(void* ctx);
    EVP_MD_CTX* evp_md_ctx_new();
    void evp_md_ctx_free(EVP_MD_CTX* ctx);
    // The order is init, any number of updates, then final; after final the context needs a new
    // init before it takes more data.
    int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* md, ENGINE* engine);
    int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t n);
    // The buffer must fit the chosen digest, at most 64 bytes (SHA-512); n receives the length
    // written and may be null.
    int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* out, unsigned int* n);
    // A MAC runs through fetch, context, init with the key, updates and final. The context holds
    // its own reference to the EVP_MAC, so the fetched object can be freed once the context
    // exists.
    EVP_MAC* evp_mac_fetch(const char* algorithm, const char* properties);
    EVP_MAC_CTX* evp_mac_ctx_new(EVP_MAC* mac);
    void evp_mac_ctx_free(EVP_MAC_CTX* ctx);
    // The params array must end with a zeroed entry, since OpenSSL reads on until it meets a null
    // key.
    int evp_mac_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keyLen, const OSSL_PARAM params[]);
    int evp_mac_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t n);
    // outSize is the room in out, while *outLen receives the bytes written.
    int evp_mac_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outLen, size_t outSize);
    size_t evp_mac_ctx_get_mac_size(EVP_MAC_CTX* ctx);
    void evp_mac_free(EVP_MAC* mac);
    // Reads the SubjectPublicKeyInfo form ("BEGIN PUBLIC KEY"); the next method reads the PKCS#1
    // form ("BEGIN RSA PUBLIC KEY"). A key in one form fails in the other reader.
    RSA* pem_read_bio_RSA_PUBKEY(BIO* bio, RSA** rsa, pem_password_cb* cb, void* u);
    RSA* pem_read_bio_RSAPublicKey(BIO* bio, RSA** rsa, pem_password_cb* cb, void* u);
    EVP_PKEY* pem_read_bio_pubkey(BIO* bio, EVP_PKEY** key, pem_password_cb* cb, void* u);
    // OpenSSL moves *in past the bytes it parsed, so pass a copy of the pointer when the start of
    // the buffer is still needed.
    EVP_PKEY* d2i_pubkey(EVP_PKEY** key, const unsigned char** in, long n);
    void RSA_free(RSA* rsa);
    // The output buffer needs rsa_size bytes whatever n is. PKCS#1 v1.5 padding takes 11 bytes, so
    // a 2048-bit key (256 bytes) accepts at most 245 bytes of input.
    int RSA_public_encrypt(int n, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
    int rsa_private_decrypt(int n, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
    int rsa_verify(int type, const unsigned char* m, unsigned int mLen, const unsigned char* sig, unsigned int sigLen,
                   RSA* rsa);
    int rsa_size(const RSA* rsa);
    void evp_pkey_free(EVP_PKEY* key);
    int evp_pkey_get_size(const EVP_PKEY* key);
    EVP_PKEY_CTX* evp_pkey_ctx_new(EVP_PKEY* key, ENGINE* engine);
    void evp_pkey_ctx_free(EVP_PKEY_CTX* ctx);
    // Takes effect only after evp_pkey_encrypt_init or evp_pkey_decrypt_init, because the init
    // call chooses the operation the padding belongs to.
    int evp_pkey_ctx_set_rsa_padding(EVP_PKEY_CTX* ctx, int padding);
    int evp_pkey_encrypt_init(EVP_PKEY_CTX* ctx);
    // With a null out, OpenSSL only stores the needed size in *outLen; otherwise *outLen must hold
    // the room in out on entry.
    int evp_pkey_encrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outLen, const unsigned char* in, size_t n);
    int evp_pkey_decrypt_init(EVP_PKEY_CTX* ctx);
    int evp_pkey_decrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outLen, const unsigned char* in, size_t n);
    int evp_digestsign_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* md, ENGINE* e, EVP_PKEY* key);
    int evp_digestsign(EVP_MD_CTX* ctx, unsigned char* sig, size_t* sigLen, const unsigned char* tbs, size_t n);
    int evp_digestverify_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* md, ENGINE* e, EVP_PKEY* key);
    // 1 means the signature matches, 0 that it does not, and a negative value another error, so
    // compare with 1 rather than with nonzero.
    int evp_digestverify(EVP_MD_CTX* ctx, const unsigned char* sig, size_t sigLen, const unsigned char* tbs,
                         size_t n);

    EVP_MD_CTX* allocateEVPMDContext() { return evp_md_ctx_new(); }
    void freeEVPMDContext(EVP_MD_CTX* ctx) { evp_md_ctx_free(ctx); }
    // Inside this class the SHA256_, SHA512_, RSA_ and EVP_ names hide OpenSSL's functions of the
    // same name; reaching the library's own needs a leading "::", as the wrapper macro writes it.
    int SHA256_Init(EVP_MD_CTX* ctx);
    int SHA256_Update(EVP_MD_CTX* ctx, const void* data, size_t n);
    // The output comes first, as in OpenSSL's SHA256_Final and unlike EVP_DigestFinal_ex above; it
    // takes 32 bytes, and SHA512_Final's takes 64.
    int SHA256_Final(unsigned char* out, EVP_MD_CTX* ctx);
    int SHA512_Init(EVP_MD_CTX* ctx);
    int SHA512_Update(EVP_MD_CTX* ctx, const void* data, size_t n);
    int SHA512_Final(unsigned char* out, EVP_MD_CTX* ctx);

    // Digests into out, or into this thread's result buffer when out is null;
    // null on failure.
    unsigned char* md5_evp(const unsigned char* data, size_t n, unsigned char* out);
    // Output sizes are 16 bytes for MD5 and MD4, 20 for SHA-1, 32 for SHA-256, 48 for SHA-384 and
    // 64 for SHA-512. No length is returned, so the caller must know them.
    unsigned char* sha1_evp(const unsigned char* data, size_t n, unsigned char* out);
    unsigned char* sha256_evp(const unsigned char* data, size_t n, unsigned char* out);
    unsigned char* sha384_evp(const unsigned char* data, size_t n, unsigned char* out);
    unsigned char* sha512_evp(const unsigned char* data, size_t n, unsigned char* out);
    // OpenSSL 3.0 keeps MD4 in its legacy provider, so without that provider this digest is not
    // available.
    unsigned char* md4_evp(const unsigned char* data, size_t n, unsigned char* out);
    // HMAC by digest name or digest object (MD5, SHA1, SHA256, SHA512 only);
    // out holds at least 64 bytes.
    unsigned char* hmac_evp(const char* digestName, const void* key, int keyLen, const unsigned char* data,
                            size_t n, unsigned char* out, unsigned int* outLen);
    // A bare nullptr as the first argument is ambiguous between the two overloads; cast it to the
    // type that is meant.
    unsigned char* hmac_evp(const EVP_MD* digest, const void* key, int keyLen, const unsigned char* data, size_t n,
                            unsigned char* out, unsigned int* outLen);
    EVP_MAC_CTX* allocateEVPMACContext(const char* name);
    void freeEVPMACContext(EVP_MAC_CTX* ctx) { evp_mac_ctx_free(ctx); }
    int pkey_public_encrypt(int n, const unsigned char* from, unsigned char* to, EVP_PKEY* key, int padding);
    int pkey_private_decrypt(int n, const unsigned char* from, unsigned char* to, EVP_PKEY* key, int padding);
    int pkey_verify(int type, const unsigned char* digest, unsigned int digestLen, const unsigned char* sig,
                    unsigned int sigLen, EVP_PKEY* key);
    // Static, so key bytes can be wiped when no binding exists.
    static void secureZero(void* buffer, size_t n);

    // Separate from KoCipherAPI::strength, which starts at 0; setting one does not change the
    // other.
    std::uint64_t strength = 32;
    // The configured libcrypto name (owned by the API), for HMAC's crypto binding.
    const char* nameSet_ = nullptr;

private:
    unsigned char* digest(const EVP_MD* md, const unsigned char* data, size_t n, unsigned char* out,
                          unsigned char* fallback);
};

#undef KO_CIPHER_WRAP

// Keeps the configured library name, the binding and one cipher context for a cipher object.
// Copying is deleted because a copy would share the raw binding and context pointers. The
// encryptors below inherit it next to KoCrypto, and the virtual destructor lets them be deleted
// through this base too.
class KoCipherAPI {
public:
    KoCipherAPI() = default;
    KoCipherAPI(const KoCipherAPI&) = delete;
    KoCipherAPI& operator=(const KoCipherAPI&) = delete;
    virtual ~KoCipherAPI();

    void setCryptoLibName(const char* name);
    int createCipherCallMapper();
    KoCipherCallMapper* getCipherCallMapper();
    bool isCipherCallMapperInitialized() const;
    // Binding and cipher context.
    int initialize();

    EVP_CIPHER_CTX* cipherContext = nullptr;
    KoCipherCallMapper* binding = nullptr;
    int nameSet = 0;
    // Room for 1023 characters and the closing zero.
    char cryptoLibName[1024] = {};
    std::uint64_t strength = 0;
};

// AES in CBC mode. The IV and the chaining value are one 16-byte block each; AES keys are 16, 24
// or 32 bytes, so key_ has room to spare.
class AESwCBCEncryptor : public KoCrypto, public KoCipherAPI {
public:
    AESwCBCEncryptor();
    ~AESwCBCEncryptor() override;
    // No length is passed, so the caller must supply as many key bytes as the cipher strength
    // calls for.
    void SetKey(const unsigned char* key, CipherDir dir) override;
    void SetIV(const unsigned char* vector) override;
    // block is the only writable argument, so the result replaces the input.
    void ProcessBlock(unsigned char* block, const unsigned char* xorBlock, CipherDir dir) override;
    void setCipherStrength(std::uint64_t bytes);
    void setPadding(int value);

    unsigned char key_[64] = {};
    unsigned char iv_[16] = {};
    unsigned char chain_[16] = {};
    // In EVP terms 0 turns padding off, and data must then come in whole blocks. With padding on,
    // 16 bytes of plaintext would grow to 32.
    int padding = 0;
};

// RC4 is a stream cipher: it works on any length through ProcessData and has no IV, hence the
// empty SetIV. Its keystream advances with every byte, so both ends must process the data in the
// same order from the same key.
class RC4Encryptor : public KoCrypto, public KoCipherAPI {
public:
    RC4Encryptor();
    ~RC4Encryptor() override;
    void SetKey(const unsigned char* key, CipherDir dir) override;
    void SetIV(const unsigned char*) override {}
    void ProcessData(unsigned long len, const unsigned char* in, unsigned char* out) override;
    void setCipherStrength(std::uint64_t bytes);

    unsigned char key_[64] = {};
};

// Triple DES in CBC mode, with 8-byte blocks. key_ holds three 8-byte DES keys; the two-key form
// uses 16 bytes.
class DES3Encryptor : public KoCrypto, public KoCipherAPI {
public:
    DES3Encryptor();
    ~DES3Encryptor() override;
    void SetKey(const unsigned char* key, CipherDir dir) override;
    void SetIV(const unsigned char* vector) override;
    void ProcessBlock(unsigned char* block, const unsigned char* xorBlock, CipherDir dir) override;
    void setCipherStrength(std::uint64_t bytes);
    void setPadding(int value);

    unsigned char key_[24] = {};
    unsigned char iv_[8] = {};
    unsigned char chain_[8] = {};
    int padding = 0;
};

#pragma GCC diagnostic pop
