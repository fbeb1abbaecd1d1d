// The cipher binding and the EVP cipher objects.
#include "net/kocipher.h"

#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"

// The type is taken from the OpenSSL prototype, so each call is checked against the real
// signature. The leading :: is needed because some members, such as RAND_bytes and RSA_free, share
// the name of the global function. The result can be null, so callers test it before the call.
#define KO_SLOT(Name) reinterpret_cast<decltype(&::Name)>(getFunction(CIPHER_##Name))

namespace {

// Per thread, so a caller that passes no buffer is not overwritten by another thread.
thread_local unsigned char md5Result[64];
// Each digest has its own buffer: a SHA-1 result left here survives a later SHA-256 call on the
// same thread, but not a second SHA-1 call without an output buffer.
thread_local unsigned char sha1Result[64];
thread_local unsigned char sha256Result[64];
thread_local unsigned char sha384Result[64];
thread_local unsigned char sha512Result[64];
// Shared by both hmac_evp overloads. Its 64 bytes must not be fewer than the capacity given to
// evp_mac_final.
thread_local unsigned char hmacResult[64];
thread_local unsigned char md4Result[16];

// These signatures are written by hand for slots that do not go through KO_SLOT. The compiler
// cannot compare them with a header, so they must match the library's functions exactly.
typedef unsigned char* (*Md4Fn)(const unsigned char*, size_t, unsigned char*);
typedef const EVP_CIPHER* (*Rc4Fn)();
typedef void (*HmacCtxFn)(void*);
typedef void* (*HmacNewFn)();
typedef int (*HmacResetFn)(void*);

} // namespace

// Returns 0 on success and 1 on failure, with an error added at each failing step. The library
// name has to be stored before the base class initialises.
int KoCipherCallMapper::initialize(const char* name)
{
    if (name == nullptr) {
        *addError(KO_MSG_CIPHER_BINDING) << "CryptoLibName not specified.";
        return 1;
    }
    if (setLibName(name) != 0) {
        *addError(KO_MSG_CIPHER_BINDING) << "SetDLLName failed.";
        return 1;
    }
    // Cleared first, so that the base initialisation does not start with a mapper left from an
    // earlier call.
    callMapper = nullptr;
    if (UtlLibCallMapper::initialize() != 0) {
        *addError(KO_MSG_CIPHER_BINDING) << "UtlLibCallMapper failed.";
        return 1;
    }
    return 0;
}

// The caller owns the result and returns it through freeEvpContext. An unbound library adds an
// error, whereas a failed allocation comes back as a plain null.
EVP_CIPHER_CTX* KoCipherCallMapper::allocateEvpContext()
{
    if (callMapper == nullptr || !callMapper->bound) {
        *addError(KO_MSG_CIPHER_BINDING) << "Crypto library not initialized";
        return nullptr;
    }
    return evp_cipher_ctx_new();
}

void KoCipherCallMapper::freeEvpContext(EVP_CIPHER_CTX* ctx) { evp_cipher_ctx_free(ctx); }
// Resetting clears the cipher and key but keeps the context allocated, so it can be used again and
// must still be freed. evp_cipher_ctx_init does exactly the same.
void KoCipherCallMapper::cleanupEvpContext(EVP_CIPHER_CTX* ctx) { evp_cipher_ctx_reset(ctx); }
void KoCipherCallMapper::evp_cipher_ctx_init(EVP_CIPHER_CTX* ctx) { evp_cipher_ctx_reset(ctx); }
void* KoCipherCallMapper::allocateHMACContext() { return hmac_ctx_new(); }
void KoCipherCallMapper::freeHMACContext(void* ctx) { hmac_ctx_free(ctx); }

// Does nothing for a null context or an empty slot, and the library's own status is dropped, so
// callers cannot learn of a failed reset.
void KoCipherCallMapper::HMAC_CTX_init(void* ctx)
{
    auto f = reinterpret_cast<HmacResetFn>(getFunction(CIPHER_HMAC_CTX_reset));
    if (ctx != nullptr && f != nullptr)
        f(ctx);
}

// Cleanup is the same reset as init; the memory is released by freeHMACContext.
void KoCipherCallMapper::HMAC_CTX_cleanup(void* ctx) { HMAC_CTX_init(ctx); }
// SHA-256 and SHA-512 contexts are the same EVP_MD_CTX type. What makes one a SHA-256 context is
// the later SHA256_Init call, not the allocation.
EVP_MD_CTX* KoCipherCallMapper::allocateSHA256Context() { return evp_md_ctx_new(); }
void KoCipherCallMapper::freeSHA256Context(EVP_MD_CTX* ctx) { evp_md_ctx_free(ctx); }
EVP_MD_CTX* KoCipherCallMapper::allocateSHA512Context() { return evp_md_ctx_new(); }
void KoCipherCallMapper::freeSHA512Context(EVP_MD_CTX* ctx) { evp_md_ctx_free(ctx); }

const EVP_CIPHER* KoCipherCallMapper::evp_rc4()
{
    auto f = reinterpret_cast<Rc4Fn>(getFunction(CIPHER_EVP_rc4));
    return f != nullptr ? f() : nullptr;
}

// An empty slot gives 0 and leaves the buffer untouched, so the bytes may be used only after a
// return of 1.
int KoCipherCallMapper::RAND_bytes(unsigned char* out, int n)
{
    auto f = KO_SLOT(RAND_bytes);
    return f != nullptr ? f(out, n) : 0;
}

EVP_CIPHER_CTX* KoCipherCallMapper::evp_cipher_ctx_new()
{
    auto f = KO_SLOT(EVP_CIPHER_CTX_new);
    return f != nullptr ? f() : nullptr;
}

int KoCipherCallMapper::evp_cipher_ctx_reset(EVP_CIPHER_CTX* ctx)
{
    auto f = KO_SLOT(EVP_CIPHER_CTX_reset);
    return ctx != nullptr && f != nullptr ? f(ctx) : 0;
}

void KoCipherCallMapper::evp_cipher_ctx_free(EVP_CIPHER_CTX* ctx)
{
    auto f = KO_SLOT(EVP_CIPHER_CTX_free);
    if (ctx != nullptr && f != nullptr)
        f(ctx);
}

void* KoCipherCallMapper::hmac_ctx_new()
{
    auto f = reinterpret_cast<HmacNewFn>(getFunction(CIPHER_HMAC_CTX_new));
    return f != nullptr ? f() : nullptr;
}

void KoCipherCallMapper::hmac_ctx_free(void* ctx)
{
    auto f = reinterpret_cast<HmacCtxFn>(getFunction(CIPHER_HMAC_CTX_free));
    if (ctx != nullptr && f != nullptr)
        f(ctx);
}

EVP_MD_CTX* KoCipherCallMapper::evp_md_ctx_new()
{
    auto f = KO_SLOT(EVP_MD_CTX_new);
    return f != nullptr ? f() : nullptr;
}

void KoCipherCallMapper::evp_md_ctx_free(EVP_MD_CTX* ctx)
{
    auto f = KO_SLOT(EVP_MD_CTX_free);
    if (ctx != nullptr && f != nullptr)
        f(ctx);
}

// As in the other status wrappers, an empty slot gives 0, which is also OpenSSL's failure value.
// Callers can compare with 1 and treat both cases alike.
int KoCipherCallMapper::EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* md, ENGINE* engine)
{
    auto f = KO_SLOT(EVP_DigestInit_ex);
    return f != nullptr ? f(ctx, md, engine) : 0;
}

int KoCipherCallMapper::EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t n)
{
    auto f = KO_SLOT(EVP_DigestUpdate);
    return f != nullptr ? f(ctx, data, n) : 0;
}

int KoCipherCallMapper::EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* out, unsigned int* n)
{
    auto f = KO_SLOT(EVP_DigestFinal_ex);
    return f != nullptr ? f(ctx, out, n) : 0;
}

EVP_MAC* KoCipherCallMapper::evp_mac_fetch(const char* algorithm, const char* properties)
{
    auto f = KO_SLOT(EVP_MAC_fetch);
    // The null first argument selects OpenSSL's default library context.
    return f != nullptr ? f(nullptr, algorithm, properties) : nullptr;
}

EVP_MAC_CTX* KoCipherCallMapper::evp_mac_ctx_new(EVP_MAC* mac)
{
    auto f = KO_SLOT(EVP_MAC_CTX_new);
    return f != nullptr ? f(mac) : nullptr;
}

void KoCipherCallMapper::evp_mac_ctx_free(EVP_MAC_CTX* ctx)
{
    auto f = KO_SLOT(EVP_MAC_CTX_free);
    if (ctx != nullptr && f != nullptr)
        f(ctx);
}

int KoCipherCallMapper::evp_mac_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keyLen,
                                     const OSSL_PARAM params[])
{
    auto f = KO_SLOT(EVP_MAC_init);
    return f != nullptr ? f(ctx, key, keyLen, params) : 0;
}

int KoCipherCallMapper::evp_mac_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t n)
{
    auto f = KO_SLOT(EVP_MAC_update);
    return f != nullptr ? f(ctx, data, n) : 0;
}

int KoCipherCallMapper::evp_mac_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outLen, size_t outSize)
{
    auto f = KO_SLOT(EVP_MAC_final);
    return f != nullptr ? f(ctx, out, outLen, outSize) : 0;
}

size_t KoCipherCallMapper::evp_mac_ctx_get_mac_size(EVP_MAC_CTX* ctx)
{
    auto f = KO_SLOT(EVP_MAC_CTX_get_mac_size);
    return f != nullptr ? f(ctx) : 0;
}

void KoCipherCallMapper::evp_mac_free(EVP_MAC* mac)
{
    auto f = KO_SLOT(EVP_MAC_free);
    if (mac != nullptr && f != nullptr)
        f(mac);
}

RSA* KoCipherCallMapper::pem_read_bio_RSA_PUBKEY(BIO* bio, RSA** rsa, pem_password_cb* cb, void* u)
{
    auto f = KO_SLOT(PEM_read_bio_RSA_PUBKEY);
    return f != nullptr ? f(bio, rsa, cb, u) : nullptr;
}

// Reads the PKCS#1 form, while pem_read_bio_RSA_PUBKEY reads the SubjectPublicKeyInfo form. A key
// stored in one form is not accepted by the reader of the other.
RSA* KoCipherCallMapper::pem_read_bio_RSAPublicKey(BIO* bio, RSA** rsa, pem_password_cb* cb, void* u)
{
    auto f = KO_SLOT(PEM_read_bio_RSAPublicKey);
    return f != nullptr ? f(bio, rsa, cb, u) : nullptr;
}

EVP_PKEY* KoCipherCallMapper::pem_read_bio_pubkey(BIO* bio, EVP_PKEY** key, pem_password_cb* cb, void* u)
{
    auto f = KO_SLOT(PEM_read_bio_PUBKEY);
    return f != nullptr ? f(bio, key, cb, u) : nullptr;
}

// On success OpenSSL moves *in past the bytes it parsed, so pass a copy of the pointer if the
// start of the buffer is still needed.
EVP_PKEY* KoCipherCallMapper::d2i_pubkey(EVP_PKEY** key, const unsigned char** in, long n)
{
    auto f = KO_SLOT(d2i_PUBKEY);
    return f != nullptr ? f(key, in, n) : nullptr;
}

void KoCipherCallMapper::RSA_free(RSA* rsa)
{
    auto f = KO_SLOT(RSA_free);
    if (rsa != nullptr && f != nullptr)
        f(rsa);
}

int KoCipherCallMapper::RSA_public_encrypt(int n, const unsigned char* from, unsigned char* to, RSA* rsa,
                                           int padding)
{
    auto f = KO_SLOT(RSA_public_encrypt);
    // The success value here is a byte count, so an empty slot reports -1, the failure value of
    // the RSA function itself, rather than 0.
    return f != nullptr ? f(n, from, to, rsa, padding) : -1;
}

int KoCipherCallMapper::rsa_private_decrypt(int n, const unsigned char* from, unsigned char* to, RSA* rsa,
                                            int padding)
{
    auto f = KO_SLOT(RSA_private_decrypt);
    return f != nullptr ? f(n, from, to, rsa, padding) : -1;
}

int KoCipherCallMapper::rsa_verify(int type, const unsigned char* m, unsigned int mLen, const unsigned char* sig,
                                   unsigned int sigLen, RSA* rsa)
{
    auto f = KO_SLOT(RSA_verify);
    // An empty slot reads as a signature that did not verify, not as a success.
    return f != nullptr ? f(type, m, mLen, sig, sigLen, rsa) : 0;
}

int KoCipherCallMapper::rsa_size(const RSA* rsa)
{
    auto f = KO_SLOT(RSA_size);
    return f != nullptr ? f(rsa) : 0;
}

void KoCipherCallMapper::evp_pkey_free(EVP_PKEY* key)
{
    auto f = KO_SLOT(EVP_PKEY_free);
    if (key != nullptr && f != nullptr)
        f(key);
}

int KoCipherCallMapper::evp_pkey_get_size(const EVP_PKEY* key)
{
    auto f = KO_SLOT(EVP_PKEY_get_size);
    return f != nullptr ? f(key) : 0;
}

EVP_PKEY_CTX* KoCipherCallMapper::evp_pkey_ctx_new(EVP_PKEY* key, ENGINE* engine)
{
    auto f = KO_SLOT(EVP_PKEY_CTX_new);
    return f != nullptr ? f(key, engine) : nullptr;
}

void KoCipherCallMapper::evp_pkey_ctx_free(EVP_PKEY_CTX* ctx)
{
    auto f = KO_SLOT(EVP_PKEY_CTX_free);
    if (ctx != nullptr && f != nullptr)
        f(ctx);
}

int KoCipherCallMapper::evp_pkey_ctx_set_rsa_padding(EVP_PKEY_CTX* ctx, int padding)
{
    auto f = KO_SLOT(EVP_PKEY_CTX_set_rsa_padding);
    return f != nullptr ? f(ctx, padding) : 0;
}

int KoCipherCallMapper::evp_pkey_encrypt_init(EVP_PKEY_CTX* ctx)
{
    auto f = KO_SLOT(EVP_PKEY_encrypt_init);
    return f != nullptr ? f(ctx) : 0;
}

int KoCipherCallMapper::evp_pkey_encrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outLen,
                                         const unsigned char* in, size_t n)
{
    auto f = KO_SLOT(EVP_PKEY_encrypt);
    return f != nullptr ? f(ctx, out, outLen, in, n) : 0;
}

int KoCipherCallMapper::evp_pkey_decrypt_init(EVP_PKEY_CTX* ctx)
{
    auto f = KO_SLOT(EVP_PKEY_decrypt_init);
    return f != nullptr ? f(ctx) : 0;
}

int KoCipherCallMapper::evp_pkey_decrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outLen,
                                         const unsigned char* in, size_t n)
{
    auto f = KO_SLOT(EVP_PKEY_decrypt);
    return f != nullptr ? f(ctx, out, outLen, in, n) : 0;
}

int KoCipherCallMapper::evp_digestsign_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* md, ENGINE* e,
                                            EVP_PKEY* key)
{
    auto f = KO_SLOT(EVP_DigestSignInit);
    return f != nullptr ? f(ctx, pctx, md, e, key) : 0;
}

int KoCipherCallMapper::evp_digestsign(EVP_MD_CTX* ctx, unsigned char* sig, size_t* sigLen,
                                       const unsigned char* tbs, size_t n)
{
    auto f = KO_SLOT(EVP_DigestSign);
    return f != nullptr ? f(ctx, sig, sigLen, tbs, n) : 0;
}

int KoCipherCallMapper::evp_digestverify_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* md, ENGINE* e,
                                              EVP_PKEY* key)
{
    auto f = KO_SLOT(EVP_DigestVerifyInit);
    return f != nullptr ? f(ctx, pctx, md, e, key) : 0;
}

int KoCipherCallMapper::evp_digestverify(EVP_MD_CTX* ctx, const unsigned char* sig, size_t sigLen,
                                         const unsigned char* tbs, size_t n)
{
    auto f = KO_SLOT(EVP_DigestVerify);
    return f != nullptr ? f(ctx, sig, sigLen, tbs, n) : 0;
}

// The digest is chosen here; Update and Final just work on whatever the context was set up for.
// The order is Init, any number of Updates, Final, and then Init again before reuse.
int KoCipherCallMapper::SHA256_Init(EVP_MD_CTX* ctx) { return EVP_DigestInit_ex(ctx, evp_sha256(), nullptr); }
int KoCipherCallMapper::SHA256_Update(EVP_MD_CTX* ctx, const void* data, size_t n)
{
    return EVP_DigestUpdate(ctx, data, n);
}
// Writes 32 bytes to out. The length reported by the library is dropped, so the caller has to know
// the size.
int KoCipherCallMapper::SHA256_Final(unsigned char* out, EVP_MD_CTX* ctx)
{
    unsigned int n = 0;
    return EVP_DigestFinal_ex(ctx, out, &n);
}
int KoCipherCallMapper::SHA512_Init(EVP_MD_CTX* ctx) { return EVP_DigestInit_ex(ctx, evp_sha512(), nullptr); }
int KoCipherCallMapper::SHA512_Update(EVP_MD_CTX* ctx, const void* data, size_t n)
{
    return EVP_DigestUpdate(ctx, data, n);
}
// Writes 64 bytes to out, twice what SHA256_Final needs.
int KoCipherCallMapper::SHA512_Final(unsigned char* out, EVP_MD_CTX* ctx)
{
    unsigned int n = 0;
    return EVP_DigestFinal_ex(ctx, out, &n);
}

// One-shot hash shared by the EVP digest helpers below. It returns the buffer that holds the
// digest, either out or the fallback, and null on failure, so callers should use the returned
// pointer.
unsigned char* KoCipherCallMapper::digest(const EVP_MD* md, const unsigned char* data, size_t n, unsigned char* out,
                                          unsigned char* fallback)
{
    auto f = KO_SLOT(EVP_Digest);
    // A null md is how the helpers below report that the algorithm's slot is empty.
    if (f == nullptr || md == nullptr)
        return nullptr;
    // The size of out is not known here. It must hold the whole digest, for example 20 bytes for
    // SHA-1 or 48 for SHA-384.
    unsigned char* target = out != nullptr ? out : fallback;
    unsigned int produced = 0;
    return f(data, n, target, &produced, md, nullptr) == 1 ? target : nullptr;
}

unsigned char* KoCipherCallMapper::md5_evp(const unsigned char* data, size_t n, unsigned char* out)
{
    // The slot is tested first and evp_md5() is called only if it is filled. An empty slot
    // therefore reaches digest() as a null md and the caller gets null. The four SHA helpers
    // follow the same pattern.
    return digest(getFunction(CIPHER_EVP_md5) ? evp_md5() : nullptr, data, n, out, md5Result);
}
unsigned char* KoCipherCallMapper::sha1_evp(const unsigned char* data, size_t n, unsigned char* out)
{
    return digest(getFunction(CIPHER_EVP_sha1) ? evp_sha1() : nullptr, data, n, out, sha1Result);
}
unsigned char* KoCipherCallMapper::sha256_evp(const unsigned char* data, size_t n, unsigned char* out)
{
    return digest(getFunction(CIPHER_EVP_sha256) ? evp_sha256() : nullptr, data, n, out, sha256Result);
}
unsigned char* KoCipherCallMapper::sha384_evp(const unsigned char* data, size_t n, unsigned char* out)
{
    return digest(getFunction(CIPHER_EVP_sha384) ? evp_sha384() : nullptr, data, n, out, sha384Result);
}
unsigned char* KoCipherCallMapper::sha512_evp(const unsigned char* data, size_t n, unsigned char* out)
{
    return digest(getFunction(CIPHER_EVP_sha512) ? evp_sha512() : nullptr, data, n, out, sha512Result);
}

// Goes to the library's one-shot MD4 function instead of through digest(). That function returns
// the buffer it was given, so the result is out or the per-thread buffer, as with the other
// helpers.
unsigned char* KoCipherCallMapper::md4_evp(const unsigned char* data, size_t n, unsigned char* out)
{
    auto f = reinterpret_cast<Md4Fn>(getFunction(CIPHER_MD4));
    if (f == nullptr)
        return nullptr;
    return f(data, n, out != nullptr ? out : md4Result);
}

// Returns a context the caller must release with evp_mac_ctx_free, or null if the algorithm cannot
// be fetched or the context cannot be made.
EVP_MAC_CTX* KoCipherCallMapper::allocateEVPMACContext(const char* name)
{
    EVP_MAC* mac = evp_mac_fetch(name, nullptr);
    if (mac == nullptr)
        return nullptr;
    EVP_MAC_CTX* ctx = evp_mac_ctx_new(mac);
    // The context holds its own reference to the algorithm, so the fetched one is released at
    // once, whether or not the context was created.
    evp_mac_free(mac);
    return ctx;
}

unsigned char* KoCipherCallMapper::hmac_evp(const char* digestName, const void* key, int keyLen,
                                            const unsigned char* data, size_t n, unsigned char* out,
                                            unsigned int* outLen)
{
    // A negative length would turn into a huge size_t in the cast below. A length of zero passes
    // this check.
    if (digestName == nullptr || key == nullptr || keyLen < 0)
        return nullptr;
    EVP_MAC_CTX* ctx = allocateEVPMACContext("HMAC");
    if (ctx == nullptr)
        return nullptr;
    // A second, temporary binding, needed for just one function: the OSSL_PARAM constructor. It is
    // given the same library name as this binding and is loaded anew on each call.
    KoCryptoAPI crypto;
    if (nameSet_ != nullptr)
        crypto.setCryptoLibName(nameSet_);
    if (crypto.CryptoCallMapperInitializer() != 0) {
        // The MAC context already exists at this point, so this early exit has to free it.
        evp_mac_ctx_free(ctx);
        return nullptr;
    }
    // The parameter built below points at this array rather than copying it, so the array must
    // stay alive until evp_mac_init has read it. Names longer than 31 characters are cut, and
    // strncpy does not terminate a cut name, hence the explicit zero.
    char name[32];
    std::strncpy(name, digestName, sizeof name - 1);
    name[sizeof name - 1] = 0;
    OSSL_PARAM params[2];
    // A length of 0 tells OpenSSL to measure the string itself.
    params[0] = crypto.binding->ossl_param_construct_utf8_string("digest", name, 0);
    // An entry with a null key ends the parameter list; without it the library would read past the
    // array.
    std::memset(&params[1], 0, sizeof params[1]);
    unsigned char* target = out != nullptr ? out : hmacResult;
    size_t produced = 0;
    unsigned char* result = nullptr;
    // The steps run in order and stop at the first failure, leaving result null. The capacity of
    // 64 is fixed and not derived from out, so a caller's buffer must have room for the whole MAC,
    // such as 32 bytes for SHA256.
    if (evp_mac_init(ctx, static_cast<const unsigned char*>(key), static_cast<size_t>(keyLen), params) == 1 &&
        evp_mac_update(ctx, data, n) == 1 && evp_mac_final(ctx, target, &produced, 64) == 1) {
        // Written on success only; after a null return *outLen keeps its old value.
        if (outLen != nullptr)
            *outLen = static_cast<unsigned int>(produced);
        result = target;
    }
    evp_mac_ctx_free(ctx);
    return result;
}

// Turns a digest object into a name by comparing its address with what this binding's own getters
// return, then calls the overload above. Four digests are recognised. SHA-384, null, or an object
// obtained in another way gives null.
unsigned char* KoCipherCallMapper::hmac_evp(const EVP_MD* digestObject, const void* key, int keyLen,
                                            const unsigned char* data, size_t n, unsigned char* out,
                                            unsigned int* outLen)
{
    const char* name = nullptr;
    if (digestObject == nullptr)
        name = nullptr;
    else if (digestObject == evp_md5())
        name = "MD5";
    else if (digestObject == evp_sha1())
        name = "SHA1";
    else if (digestObject == evp_sha256())
        name = "SHA256";
    else if (digestObject == evp_sha512())
        name = "SHA512";
    // Any other digest is refused rather than silently computed as SHA-256.
    if (name == nullptr)
        return nullptr;
    return hmac_evp(name, key, keyLen, data, n, out, outLen);
}

// Returns the number of bytes written to the output, or -1 if any step fails. The context is freed
// on both paths.
int KoCipherCallMapper::pkey_public_encrypt(int n, const unsigned char* from, unsigned char* to, EVP_PKEY* key,
                                            int padding)
{
    EVP_PKEY_CTX* ctx = evp_pkey_ctx_new(key, nullptr);
    if (ctx == nullptr)
        return -1;
    int result = -1;
    // On entry to the encrypt call this is the capacity of the output, and afterwards the bytes
    // written. The caller's buffer must therefore be as large as the key: 256 bytes for a 2048-bit
    // RSA key.
    size_t outLen = static_cast<size_t>(evp_pkey_get_size(key));
    // Init has to come first, because OpenSSL accepts the padding setting only once the operation
    // has been chosen.
    if (evp_pkey_encrypt_init(ctx) == 1 && evp_pkey_ctx_set_rsa_padding(ctx, padding) == 1 &&
        evp_pkey_encrypt(ctx, to, &outLen, from, static_cast<size_t>(n)) == 1)
        result = static_cast<int>(outLen);
    evp_pkey_ctx_free(ctx);
    return result;
}

int KoCipherCallMapper::pkey_private_decrypt(int n, const unsigned char* from, unsigned char* to, EVP_PKEY* key,
                                             int padding)
{
    EVP_PKEY_CTX* ctx = evp_pkey_ctx_new(key, nullptr);
    if (ctx == nullptr)
        return -1;
    int result = -1;
    // The capacity is again the full key size, although the plaintext is shorter once padding is
    // removed. The decrypt call lowers it to the real length, which becomes the return value.
    size_t outLen = static_cast<size_t>(evp_pkey_get_size(key));
    if (evp_pkey_decrypt_init(ctx) == 1 && evp_pkey_ctx_set_rsa_padding(ctx, padding) == 1 &&
        evp_pkey_decrypt(ctx, to, &outLen, from, static_cast<size_t>(n)) == 1)
        result = static_cast<int>(outLen);
    evp_pkey_ctx_free(ctx);
    return result;
}

int KoCipherCallMapper::pkey_verify(int, const unsigned char* digestBytes, unsigned int digestLen,
                                    const unsigned char* sig, unsigned int sigLen, EVP_PKEY* key)
{
    EVP_MD_CTX* ctx = evp_md_ctx_new();
    if (ctx == nullptr)
        return -1;
    // Stays at -1 if the verification cannot be set up. Only a return of 1 means that the
    // signature matched, so do not test the result for being merely non-zero.
    int result = -1;
    if (evp_digestverify_init(ctx, nullptr, nullptr, nullptr, key) == 1)
        result = evp_digestverify(ctx, sig, sigLen, digestBytes, digestLen);
    evp_md_ctx_free(ctx);
    return result;
}

void KoCipherCallMapper::secureZero(void* buffer, size_t n)
{
    if (buffer == nullptr || n == 0)
        return;
    // Writes through a volatile pointer must be carried out, so the compiler cannot drop them even
    // when the buffer is about to go out of use, as in the encryptor destructors.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    while (n-- > 0)
        *p++ = 0;
}

// KoCipherAPI

KoCipherAPI::~KoCipherAPI()
{
    // The context is freed through a function held by the binding, so this must happen before the
    // binding is deleted.
    if (binding != nullptr && binding->callMapper != nullptr && cipherContext != nullptr)
        binding->freeEvpContext(cipherContext);
    delete binding;
}

// Null or an empty string returns to the default library choice. Call it before the binding is
// created, since createCipherCallMapper does not load again once one exists.
void KoCipherAPI::setCryptoLibName(const char* name)
{
    if (name == nullptr || *name == 0) {
        nameSet = 0;
        return;
    }
    std::strncpy(cryptoLibName, name, sizeof cryptoLibName - 1);
    cryptoLibName[sizeof cryptoLibName - 1] = 0;
    nameSet = 1;
}

// Loads the library and creates the binding once; later calls return 0 at once. The member is set
// only after every step has succeeded, so a failed attempt leaves it null and can be repeated.
int KoCipherAPI::createCipherCallMapper()
{
    if (binding != nullptr)
        return 0;
    KoOpenSSLCallMapperLoader* loader = nullptr;
    if (KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, nameSet ? cryptoLibName : nullptr,
                                                         cipherFunctionLists, 1) != 0) {
        *addError(KO_MSG_CIPHER_BINDING) << "CipherCallmapperInitializer Failure.";
        return 1;
    }
    // Any version other than KO_OPENSSL_30 is refused. From here on the loader belongs to this
    // function, and each exit has to delete it.
    if (loader->version != KO_OPENSSL_30) {
        delete loader;
        *addError(KO_MSG_OPENSSL_VERSION) << "OpenSSL 3.0";
        return 1;
    }
    auto* made = new KoCipherCallMapper();
    if (made == nullptr) {
        delete loader;
        *addError(KO_MSG_CIPHER_BINDING) << "Error allocating CipherCallMapper.";
        return 1;
    }
    // This is a pointer into this object's own array, not a copy. hmac_evp reads it later, so the
    // array has to outlive the binding.
    made->nameSet_ = nameSet ? cryptoLibName : nullptr;
    // The returned pointer replaces the old one and is null on failure. The loader is used during
    // this call, so it is deleted afterwards.
    made = koLoadBinding(made, *loader);
    delete loader;
    if (made == nullptr)
        return 1;
    // Zero means that no strength was requested, and the binding then keeps its own default.
    if (strength != 0)
        made->strength = strength;
    binding = made;
    return 0;
}

KoCipherCallMapper* KoCipherAPI::getCipherCallMapper()
{
    // The status can be ignored because a failure leaves the binding null, and that null is what
    // the caller receives.
    if (binding == nullptr)
        createCipherCallMapper();
    return binding;
}

bool KoCipherAPI::isCipherCallMapperInitialized() const
{
    return binding != nullptr && binding->callMapper != nullptr && binding->callMapper->bound;
}

// Must succeed before blocks are processed, because the encryptors do nothing without a context. A
// repeated call keeps the context but resets it, and it does not raise reinit_, so set the key or
// IV again before the next block.
int KoCipherAPI::initialize()
{
    if (binding == nullptr && createCipherCallMapper() != 0)
        return 1;
    if (cipherContext == nullptr) {
        cipherContext = binding->allocateEvpContext();
        if (cipherContext == nullptr) {
            *addError(KO_MSG_CIPHER_BINDING) << "Error allocating EVP Context.";
            return 1;
        }
    }
    binding->evp_cipher_ctx_init(cipherContext);
    return 0;
}

namespace {

// One EVP block: (re)initialises when asked, then updates one block; a short
// result leaves zero bytes behind what was produced.
void evpBlock(KoCipherAPI& api, const EVP_CIPHER* cipher, int& reinit, const unsigned char* key,
              const unsigned char* iv, int padding, unsigned char* block, unsigned short size, CipherDir dir)
{
    // Without a binding or context the block is returned unchanged.
    KoCipherCallMapper* b = api.binding;
    if (b == nullptr || api.cipherContext == nullptr)
        return;
    // The CBC chaining state lives in the context between calls. Setting it up for every block
    // would restart the chain from the IV, so it is done only after a key, IV, padding or strength
    // change.
    if (reinit) {
        const int ready = cipher != nullptr && (dir == CIPHER_ENCRYPT
                                                    ? b->evp_encryptinit_ex(api.cipherContext, cipher, nullptr, key, iv)
                                                    : b->evp_decryptinit_ex(api.cipherContext, cipher, nullptr, key, iv)) == 1;
        if (!ready) {
            // Nothing is enciphered with a context that could not be set up.
            std::memset(block, 0, size);
            // reinit is still set here, so the next block tries the setup again.
            return;
        }
        // This is where a padding value reaches the library, which is why the setPadding methods
        // ask for a new setup.
        b->evp_cipher_ctx_set_padding(api.cipherContext, padding);
        reinit = 0;
    }
    // An update may produce up to one cipher block more than its input, at most 32 bytes for a
    // 16-byte AES block, so 64 is enough for both ciphers.
    unsigned char scratch[64];
    int produced = 0;
    if (dir == CIPHER_ENCRYPT)
        b->evp_encryptupdate(api.cipherContext, scratch, &produced, block, size);
    else
        b->evp_decryptupdate(api.cipherContext, scratch, &produced, block, size);
    if (produced < 0)
        produced = 0;
    // The count can be smaller than the block. When decrypting with padding on, OpenSSL holds back
    // the latest block: the first 16-byte call produces 0, so kept is 0 and the block becomes 16
    // zero bytes, and the next call yields the first plaintext block.
    const int kept = produced < size ? produced : size;
    std::memcpy(block, scratch, static_cast<size_t>(kept));
    std::memset(block + kept, 0, static_cast<size_t>(size - kept));
}

std::uint64_t bindingStrength(const KoCipherAPI& api)
{
    // The binding's value wins, then the strength requested on the object, then 32. This lets
    // SetKey work before the library is loaded.
    return api.binding != nullptr ? api.binding->strength : (api.strength != 0 ? api.strength : 32);
}

} // namespace

AESwCBCEncryptor::AESwCBCEncryptor()
{
    blockSize_ = 16;
    // The base pointers refer to arrays inside this object, so a memberwise copy would still point
    // at the original's arrays.
    initialVector_ = iv_;
    chainingVector_ = chain_;
    reinit_ = 1;
}

AESwCBCEncryptor::~AESwCBCEncryptor()
{
    KoCipherCallMapper::secureZero(key_, sizeof key_);
}

// Copies as many bytes as the current strength, so the caller's key must be at least that long: 32
// bytes if nothing was set. Set the strength first; a key stored at 16 and then used at 32 would
// have its upper half left from before. The direction is ignored here and taken from ProcessBlock.
void AESwCBCEncryptor::SetKey(const unsigned char* key, CipherDir)
{
    std::uint64_t n = bindingStrength(*this);
    if (n > sizeof key_)
        n = sizeof key_;
    std::memcpy(key_, key, static_cast<size_t>(n));
    reinit_ = 1;
}

// Reads 16 bytes and restarts the chain, since the next block sets up the context from iv_.
void AESwCBCEncryptor::SetIV(const unsigned char* vector)
{
    std::memcpy(iv_, vector, 16);
    std::memcpy(chain_, vector, 16);
    reinit_ = 1;
}

// Works in place on 16 bytes. The direction is fixed when the context is set up, so set the key or
// IV again before switching between encrypting and decrypting.
void AESwCBCEncryptor::ProcessBlock(unsigned char* block, const unsigned char*, CipherDir dir)
{
    if (binding == nullptr)
        return;
    // Looked up only when a setup is due. Otherwise it stays null, and evpBlock does not read it.
    const EVP_CIPHER* cipher = nullptr;
    if (reinit_) {
        const std::uint64_t s = binding->strength;
        // 32 selects AES-256 and 16 selects AES-128; every other value, not just 24, selects
        // AES-192.
        cipher = s == 32 ? binding->evp_aes_256_cbc() : s == 16 ? binding->evp_aes_128_cbc() : binding->evp_aes_192_cbc();
    }
    evpBlock(*this, cipher, reinit_, key_, iv_, padding, block, 16, dir);
}

void AESwCBCEncryptor::setCipherStrength(std::uint64_t bytes)
{
    // Stored even without a binding, because createCipherCallMapper passes it on to the binding it
    // makes.
    strength = bytes;
    // An unchanged strength keeps a pending re-initialisation pending.
    if (binding != nullptr && binding->strength != bytes) {
        binding->strength = bytes;
        reinit_ = 1;
    }
}

void AESwCBCEncryptor::setPadding(int value)
{
    if (value != padding) {
        padding = value;
        reinit_ = 1;
    }
}

RC4Encryptor::RC4Encryptor()
{
    blockSize_ = 0;
    reinit_ = 1;
}

RC4Encryptor::~RC4Encryptor()
{
    KoCipherCallMapper::secureZero(key_, sizeof key_);
}

void RC4Encryptor::SetKey(const unsigned char* key, CipherDir)
{
    std::uint64_t n = bindingStrength(*this);
    if (n > sizeof key_)
        n = sizeof key_;
    std::memcpy(key_, key, static_cast<size_t>(n));
    reinit_ = 1;
}

// RC4 is a stream cipher, so the same call encrypts and decrypts and any length is allowed. The
// keystream continues from one call to the next until SetKey or a strength change restarts it.
void RC4Encryptor::ProcessData(unsigned long len, const unsigned char* in, unsigned char* out)
{
    if (binding == nullptr || cipherContext == nullptr)
        return;
    if (reinit_) {
        // Setup takes three steps: choose the cipher, set the key length, then supply the key. The
        // length has to come before the key, or RC4 would take its default of 16 bytes even for a
        // strength of 5.
        const EVP_CIPHER* rc4 = binding->evp_rc4();
        if (rc4 == nullptr)
            return;
        // OpenSSL 3.0 without the legacy provider has no RC4: leave the output alone.
        if (binding->evp_encryptinit_ex(cipherContext, rc4, nullptr, nullptr, nullptr) != 1 ||
            binding->evp_cipher_ctx_set_key_length(cipherContext, static_cast<int>(binding->strength)) != 1 ||
            binding->evp_encryptinit_ex(cipherContext, nullptr, nullptr, key_, nullptr) != 1)
            return;
        // Reached only after all three steps succeed, so a failed setup is tried again on the next
        // call.
        reinit_ = 0;
    }
    int produced = 0;
    binding->evp_encryptupdate(cipherContext, out, &produced, in, static_cast<int>(len));
}

void RC4Encryptor::setCipherStrength(std::uint64_t bytes)
{
    strength = bytes;
    // An unchanged strength keeps a pending re-initialisation pending.
    if (binding != nullptr && binding->strength != bytes) {
        binding->strength = bytes;
        reinit_ = 1;
    }
}

DES3Encryptor::DES3Encryptor()
{
    blockSize_ = 8;
    initialVector_ = iv_;
    chainingVector_ = chain_;
    reinit_ = 1;
}

DES3Encryptor::~DES3Encryptor()
{
    KoCipherCallMapper::secureZero(key_, sizeof key_);
}

void DES3Encryptor::SetKey(const unsigned char* key, CipherDir)
{
    // Strength 14 stands for two-key triple DES: 112 effective bits, stored as 16 bytes with
    // parity. Any other value, including the fallback of 32, copies 24 bytes, so the caller's key
    // must be that long.
    std::memcpy(key_, key, bindingStrength(*this) == 14 ? 16 : 24);
    reinit_ = 1;
}

void DES3Encryptor::SetIV(const unsigned char* vector)
{
    std::memcpy(iv_, vector, 8);
    std::memcpy(chain_, vector, 8);
    reinit_ = 1;
}

// Same scheme as the AES version with 8-byte blocks. The test for 14 must agree with the one in
// SetKey, as it decides whether 16 or 24 key bytes are used.
void DES3Encryptor::ProcessBlock(unsigned char* block, const unsigned char*, CipherDir dir)
{
    if (binding == nullptr)
        return;
    const EVP_CIPHER* cipher = nullptr;
    if (reinit_)
        cipher = binding->strength == 14 ? binding->evp_des_ede_cbc() : binding->evp_des_ede3_cbc();
    evpBlock(*this, cipher, reinit_, key_, iv_, padding, block, 8, dir);
}

void DES3Encryptor::setCipherStrength(std::uint64_t bytes)
{
    // After a move from 14 to another strength, call SetKey again: only 16 key bytes were stored,
    // and the three-key cipher reads 24.
    strength = bytes;
    // An unchanged strength keeps a pending re-initialisation pending.
    if (binding != nullptr && binding->strength != bytes) {
        binding->strength = bytes;
        reinit_ = 1;
    }
}

void DES3Encryptor::setPadding(int value)
{
    // An unchanged value is ignored, because a needless setup would restart the CBC chain in the
    // middle of the data.
    if (value != padding) {
        padding = value;
        reinit_ = 1;
    }
}
