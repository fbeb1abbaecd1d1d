// Version classes of the cipher and TLS bindings, and their factories.
#include "ossl1x/osslmappers.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/koerror.h"
#include "core/ramgbvar.h"

namespace ossl1x {

// Finds a function by its exact name with a linear scan of the binding's list on every call. A
// name that is not listed and a listed name with nothing loaded both give null, so callers need
// only one test.
void* boundFunction(const UtlLibCallMapper& m, const char* name)
{
    // The list is null when no function table is set on the binding; every wrapper then takes its
    // failure value.
    const KoFunctionList* list = m.functionList;
    if (list == nullptr)
        return nullptr;
    // An entry whose slot is empty does not end the search, so a name may be listed more than
    // once. With one name at slots 3 and 9 and slot 3 empty, the function in slot 9 is returned.
    for (std::uint64_t i = 0; i < list->count; ++i)
        if (std::strcmp(list->entries[i].name, name) == 0) {
            void* f = m.getFunction(list->entries[i].slot);
            if (f != nullptr)
                return f;
        }
    return nullptr;
}

namespace {

// The cast is unchecked: Fn at each call site must match the C signature in the library version
// that class serves, since a call through a wrong type is undefined behaviour.
template <class Fn>
Fn fn(const UtlLibCallMapper& m, const char* name)
{
    return reinterpret_cast<Fn>(boundFunction(m, name));
}

// Gives the contexts that this code allocates itself a known all-zero start, so that a cleanup
// before first use finds no stray pointers. Null when ramAlloc fails.
void* zeroBlock(unsigned size)
{
    void* p = ramAlloc(size);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

// The buffer fits any 64-bit long: the longest, -9223372036854775808, takes 20 characters and a
// terminator, 21 of the 24 bytes.
void postVersion(long version)
{
    char text[24];
    std::snprintf(text, sizeof text, "%ld", version);
    *addError(2845) << text;
}

} // namespace

// ---- cipher binding: the direct functions

const void* KoCipherCallMapper::evp_aes_128_cbc()
{
    // The result is a constant description inside the library and is not to be freed. Callers
    // should test it for null, because the init calls take a null cipher as "keep the one already
    // set".
    auto f = fn<const void* (*)()>(*this, "EVP_aes_128_cbc");
    return f != nullptr ? f() : nullptr;
}

const void* KoCipherCallMapper::evp_des_ede3_cbc()
{
    auto f = fn<const void* (*)()>(*this, "EVP_des_ede3_cbc");
    return f != nullptr ? f() : nullptr;
}

// The null third argument of the library call is the engine, which selects the default
// implementation. The result 0 means failure and also covers a function that is not bound.
int KoCipherCallMapper::evp_decryptinit_ex(void* ctx, const void* cipher, const unsigned char* key,
                                           const unsigned char* iv)
{
    auto f = fn<int (*)(void*, const void*, void*, const unsigned char*, const unsigned char*)>(*this,
                                                                                           "EVP_DecryptInit_ex");
    return f != nullptr ? f(ctx, cipher, nullptr, key, iv) : 0;
}

// With padding on, OpenSSL holds back the last full block until a final call. For 32 bytes of
// AES-CBC the first update then gives 16 bytes, and with padding off all 32.
int KoCipherCallMapper::evp_decryptupdate(void* ctx, unsigned char* out, int* outLen, const unsigned char* in, int n)
{
    auto f = fn<int (*)(void*, unsigned char*, int*, const unsigned char*, int)>(*this, "EVP_DecryptUpdate");
    return f != nullptr ? f(ctx, out, outLen, in, n) : 0;
}

// Maps the short digest name to the library function that returns its description. The match is
// case-sensitive, so "sha256" gives null, as does any name outside these four; name itself must
// not be null.
const void* KoCipherCallMapper::evp_md(const char* name)
{
    const char* row = std::strcmp(name, "MD5") == 0      ? "EVP_md5"
                      : std::strcmp(name, "SHA1") == 0   ? "EVP_sha1"
                      : std::strcmp(name, "SHA256") == 0 ? "EVP_sha256"
                      : std::strcmp(name, "SHA512") == 0 ? "EVP_sha512"
                                                         : nullptr;
    auto f = row != nullptr ? fn<const void* (*)()>(*this, row) : nullptr;
    return f != nullptr ? f() : nullptr;
}

int KoCipherCallMapper::evp_encryptinit_ex(void* ctx, const void* cipher, const unsigned char* key,
                                           const unsigned char* iv)
{
    auto f = fn<int (*)(void*, const void*, void*, const unsigned char*, const unsigned char*)>(*this,
                                                                                           "EVP_EncryptInit_ex");
    return f != nullptr ? f(ctx, cipher, nullptr, key, iv) : 0;
}

// Only whole blocks come out and the rest waits in the context: 20 bytes into AES-CBC give 16 in
// outLen and leave 4 buffered. The out buffer needs room for n plus one block.
int KoCipherCallMapper::evp_encryptupdate(void* ctx, unsigned char* out, int* outLen, const unsigned char* in, int n)
{
    auto f = fn<int (*)(void*, unsigned char*, int*, const unsigned char*, int)>(*this, "EVP_EncryptUpdate");
    return f != nullptr ? f(ctx, out, outLen, in, n) : 0;
}

// A padding of 0 turns padding off; the data must then be a whole number of blocks in total.
int KoCipherCallMapper::evp_cipher_ctx_set_padding(void* ctx, int padding)
{
    auto f = fn<int (*)(void*, int)>(*this, "EVP_CIPHER_CTX_set_padding");
    return f != nullptr ? f(ctx, padding) : 0;
}

// The context must have gone through HMAC_CTX_init or come fresh from allocateHMACContext. The
// library's trailing engine argument is always null here.
int KoCipherCallMapper::HMAC_Init_ex(void* ctx, const void* key, int keyLen, const void* md)
{
    auto f = fn<int (*)(void*, const void*, int, const void*, void*)>(*this, "HMAC_Init_ex");
    return f != nullptr ? f(ctx, key, keyLen, md, nullptr) : 0;
}

int KoCipherCallMapper::HMAC_Update(void* ctx, const unsigned char* data, size_t n)
{
    auto f = fn<int (*)(void*, const unsigned char*, size_t)>(*this, "HMAC_Update");
    return f != nullptr ? f(ctx, data, n) : 0;
}

int KoCipherCallMapper::HMAC_Final(void* ctx, unsigned char* out, unsigned int* outLen)
{
    auto f = fn<int (*)(void*, unsigned char*, unsigned int*)>(*this, "HMAC_Final");
    return f != nullptr ? f(ctx, out, outLen) : 0;
}

// One-shot form that needs no context. Pass a buffer for out: with null, OpenSSL writes to a
// static one that all threads share.
unsigned char* KoCipherCallMapper::hmac(const void* md, const void* key, int keyLen, const unsigned char* data,
                                        size_t n, unsigned char* out, unsigned int* outLen)
{
    auto f = fn<unsigned char* (*)(const void*, const void*, int, const unsigned char*, size_t, unsigned char*,
                                   unsigned int*)>(*this, "HMAC");
    return f != nullptr ? f(md, key, keyLen, data, n, out, outLen) : nullptr;
}

// The sequence is init, any number of updates, then final, all on one block from
// allocateSHA256Context. Each step returns 1 on success, and 0 also when the function is not
// bound.
int KoCipherCallMapper::SHA256_Init(void* ctx)
{
    auto f = fn<int (*)(void*)>(*this, "SHA256_Init");
    return f != nullptr ? f(ctx) : 0;
}

int KoCipherCallMapper::SHA256_Update(void* ctx, const void* data, size_t n)
{
    auto f = fn<int (*)(void*, const void*, size_t)>(*this, "SHA256_Update");
    return f != nullptr ? f(ctx, data, n) : 0;
}

// The output comes first and the context second, the reverse of HMAC_Final; it follows the
// library's own order. 32 bytes are written to out.
int KoCipherCallMapper::SHA256_Final(unsigned char* out, void* ctx)
{
    auto f = fn<int (*)(unsigned char*, void*)>(*this, "SHA256_Final");
    return f != nullptr ? f(out, ctx) : 0;
}

unsigned char* KoCipherCallMapper::md5(const unsigned char* data, size_t n, unsigned char* out)
{
    auto f = fn<unsigned char* (*)(const unsigned char*, size_t, unsigned char*)>(*this, "MD5");
    return f != nullptr ? f(data, n, out) : nullptr;
}

namespace {

typedef unsigned char* (*DirectDigestFn)(const unsigned char*, size_t, unsigned char*);
// Both PEM readers below share this shape: BIO, optional key to reuse, password callback and the
// callback's data.
typedef void* (*PemReadFn)(void*, void**, void*, void*);
typedef int (*RsaCryptFn)(int, const unsigned char*, unsigned char*, void*, int);

// Common path of the one-shot digests below. The out buffer must hold the full digest: 16 bytes
// for MD4, 20 for SHA1, 32 for SHA256, 48 for SHA384 and 64 for SHA512. Null means that nothing
// was computed.
unsigned char* directDigest(const UtlLibCallMapper& m, const char* name, const unsigned char* data, size_t n,
                            unsigned char* out)
{
    auto f = fn<DirectDigestFn>(m, name);
    return f != nullptr ? f(data, n, out) : nullptr;
}

} // namespace

unsigned char* KoCipherCallMapper::md4(const unsigned char* data, size_t n, unsigned char* out)
{
    return directDigest(*this, "MD4", data, n, out);
}

unsigned char* KoCipherCallMapper::sha1(const unsigned char* data, size_t n, unsigned char* out)
{
    return directDigest(*this, "SHA1", data, n, out);
}

unsigned char* KoCipherCallMapper::sha256(const unsigned char* data, size_t n, unsigned char* out)
{
    return directDigest(*this, "SHA256", data, n, out);
}

unsigned char* KoCipherCallMapper::sha384(const unsigned char* data, size_t n, unsigned char* out)
{
    return directDigest(*this, "SHA384", data, n, out);
}

unsigned char* KoCipherCallMapper::sha512(const unsigned char* data, size_t n, unsigned char* out)
{
    return directDigest(*this, "SHA512", data, n, out);
}

// Same sequence as for SHA-256, but the context must come from allocateSHA512Context, whose block
// is larger.
int KoCipherCallMapper::SHA512_Init(void* ctx)
{
    auto f = fn<int (*)(void*)>(*this, "SHA512_Init");
    return f != nullptr ? f(ctx) : 0;
}

int KoCipherCallMapper::SHA512_Update(void* ctx, const void* data, size_t n)
{
    auto f = fn<int (*)(void*, const void*, size_t)>(*this, "SHA512_Update");
    return f != nullptr ? f(ctx, data, n) : 0;
}

int KoCipherCallMapper::SHA512_Final(unsigned char* out, void* ctx)
{
    auto f = fn<int (*)(unsigned char*, void*)>(*this, "SHA512_Final");
    return f != nullptr ? f(out, ctx) : 0;
}

// Reads the "BEGIN PUBLIC KEY" form, where the key is wrapped with its algorithm. The returned key
// belongs to the caller, who releases it with rsa_free.
void* KoCipherCallMapper::pem_read_bio_RSA_PUBKEY(void* bio, void** key, void* passwordCallback, void* userData)
{
    auto f = fn<PemReadFn>(*this, "PEM_read_bio_RSA_PUBKEY");
    return f != nullptr ? f(bio, key, passwordCallback, userData) : nullptr;
}

// Reads the bare PKCS#1 form, "BEGIN RSA PUBLIC KEY". The two readers do not accept each other's
// text, so the caller has to know the form or try both.
void* KoCipherCallMapper::pem_read_bio_RSAPublicKey(void* bio, void** key, void* passwordCallback, void* userData)
{
    auto f = fn<PemReadFn>(*this, "PEM_read_bio_RSAPublicKey");
    return f != nullptr ? f(bio, key, passwordCallback, userData) : nullptr;
}

// Returns the number of bytes written, or -1 on failure. The to buffer needs rsa_size(rsa) bytes,
// for example 256 for a 2048-bit key.
int KoCipherCallMapper::RSA_public_encrypt(int n, const unsigned char* from, unsigned char* to, void* rsa, int padding)
{
    auto f = fn<RsaCryptFn>(*this, "RSA_public_encrypt");
    return f != nullptr ? f(n, from, to, rsa, padding) : -1;
}

// Failure is -1 and not 0, because 0 is a possible length for a decrypted message.
int KoCipherCallMapper::rsa_private_decrypt(int n, const unsigned char* from, unsigned char* to, void* rsa,
                                            int padding)
{
    auto f = fn<RsaCryptFn>(*this, "RSA_private_decrypt");
    return f != nullptr ? f(n, from, to, rsa, padding) : -1;
}

// Only 1 means that the signature matches. A function that is not bound gives 0, so the signature
// then counts as rejected.
int KoCipherCallMapper::rsa_verify(int type, const unsigned char* digest, unsigned int digestLen,
                                   const unsigned char* signature, unsigned int signatureLen, void* rsa)
{
    auto f = fn<int (*)(int, const unsigned char*, unsigned int, const unsigned char*, unsigned int, void*)>(
        *this, "RSA_verify");
    return f != nullptr ? f(type, digest, digestLen, signature, signatureLen, rsa) : 0;
}

int KoCipherCallMapper::rsa_size(const void* rsa)
{
    auto f = fn<int (*)(const void*)>(*this, "RSA_size");
    return f != nullptr ? f(rsa) : 0;
}

void KoCipherCallMapper::rsa_free(void* rsa)
{
    auto f = fn<void (*)(void*)>(*this, "RSA_free");
    if (f != nullptr && rsa != nullptr)
        f(rsa);
}

// Only 1 means that out was filled. When the function is not bound, out is left untouched and the
// result is 0.
int KoCipherCallMapper::RAND_bytes(unsigned char* out, int n)
{
    auto f = fn<int (*)(unsigned char*, int)>(*this, "RAND_bytes");
    return f != nullptr ? f(out, n) : 0;
}

// ---- 1.0.2

void* KoCipherCallMapper10::allocateEvpContext()
{
    // In 1.0.2 the caller supplies the memory of the structure, so the block is made here with the
    // fixed size for that version.
    return zeroBlock(EVP_CTX_SIZE);
}

void KoCipherCallMapper10::cleanupEvpContext(void* ctx)
{
    auto f = fn<int (*)(void*)>(*this, "EVP_CIPHER_CTX_cleanup");
    if (f != nullptr && ctx != nullptr)
        f(ctx);
}

void KoCipherCallMapper10::freeEvpContext(void* ctx)
{
    if (ctx == nullptr)
        return;
    // The context may hold key material and memory of its own.
    cleanupEvpContext(ctx);
    // The block came from ramAlloc, so it goes back through ramFreeC; the cleanup call frees only
    // what the structure points to.
    ramFreeC(ctx);
}

// In 1.0.2 this only zeroes the structure. A context already in use must go through
// cleanupEvpContext first, or the memory it points to is lost.
void KoCipherCallMapper10::evp_cipher_ctx_init(void* ctx)
{
    auto f = fn<void (*)(void*)>(*this, "EVP_CIPHER_CTX_init");
    if (f != nullptr)
        f(ctx);
}

void* KoCipherCallMapper10::allocateHMACContext()
{
    return zeroBlock(HMAC_CTX_SIZE);
}

void KoCipherCallMapper10::HMAC_CTX_init(void* ctx)
{
    auto f = fn<void (*)(void*)>(*this, "HMAC_CTX_init");
    if (f != nullptr)
        f(ctx);
}

void KoCipherCallMapper10::HMAC_CTX_cleanup(void* ctx)
{
    auto f = fn<void (*)(void*)>(*this, "HMAC_CTX_cleanup");
    if (f != nullptr && ctx != nullptr)
        f(ctx);
}

void KoCipherCallMapper10::freeHMACContext(void* ctx)
{
    if (ctx == nullptr)
        return;
    // The digest states inside the structure have allocations of their own, which must go before
    // the block that points to them.
    HMAC_CTX_cleanup(ctx);
    ramFreeC(ctx);
}

void* KoCipherCallMapper10::allocateSHA256Context()
{
    return zeroBlock(SHA256_CTX_SIZE);
}

// No library cleanup is needed first, since this hash state is a flat structure without pointers.
void KoCipherCallMapper10::freeSHA256Context(void* ctx)
{
    ramFreeC(ctx);
}

void* KoCipherCallMapper10::allocateSHA512Context()
{
    return zeroBlock(SHA512_CTX_SIZE);
}

void KoCipherCallMapper10::freeSHA512Context(void* ctx)
{
    ramFreeC(ctx);
}

// ---- 1.1.1 and 3.0

void* KoCipherCallMapper11::allocateEvpContext()
{
    auto f = fn<void* (*)()>(*this, "EVP_CIPHER_CTX_new");
    return f != nullptr ? f() : nullptr;
}

// The library allocated this context and must free it, inner memory included; ramFreeC would hand
// it to the wrong allocator.
void KoCipherCallMapper11::freeEvpContext(void* ctx)
{
    auto f = fn<void (*)(void*)>(*this, "EVP_CIPHER_CTX_free");
    if (f != nullptr && ctx != nullptr)
        f(ctx);
}

// The reset frees the inner state but keeps the context itself, which can then be set up again. It
// must still be released with freeEvpContext.
void KoCipherCallMapper11::cleanupEvpContext(void* ctx)
{
    auto f = fn<int (*)(void*)>(*this, "EVP_CIPHER_CTX_reset");
    if (f != nullptr && ctx != nullptr)
        f(ctx);
}

// Unlike the 1.0.2 init, a reset first releases what the context holds, so calling this on a used
// context loses nothing.
void KoCipherCallMapper11::evp_cipher_ctx_init(void* ctx)
{
    cleanupEvpContext(ctx);
}

void* KoCipherCallMapper11::allocateHMACContext()
{
    auto f = fn<void* (*)()>(*this, "HMAC_CTX_new");
    return f != nullptr ? f() : nullptr;
}

void KoCipherCallMapper11::freeHMACContext(void* ctx)
{
    auto f = fn<void (*)(void*)>(*this, "HMAC_CTX_free");
    if (f != nullptr && ctx != nullptr)
        f(ctx);
}

// In these versions one reset call replaces both the old init and the old cleanup, which is why
// HMAC_CTX_cleanup comes here too.
void KoCipherCallMapper11::HMAC_CTX_init(void* ctx)
{
    auto f = fn<int (*)(void*)>(*this, "HMAC_CTX_reset");
    if (f != nullptr && ctx != nullptr)
        f(ctx);
}

void KoCipherCallMapper11::HMAC_CTX_cleanup(void* ctx)
{
    HMAC_CTX_init(ctx);
}

// The SHA structures stayed public after 1.0.2 and have no library allocator, so the 1.0.2 sizes
// and the same zeroed blocks serve here.
void* KoCipherCallMapper11::allocateSHA256Context()
{
    return zeroBlock(KoCipherCallMapper10::SHA256_CTX_SIZE);
}

void KoCipherCallMapper11::freeSHA256Context(void* ctx)
{
    ramFreeC(ctx);
}

void* KoCipherCallMapper11::allocateSHA512Context()
{
    return zeroBlock(KoCipherCallMapper10::SHA512_CTX_SIZE);
}

void KoCipherCallMapper11::freeSHA512Context(void* ctx)
{
    ramFreeC(ctx);
}

// ---- cipher API

KoCipherAPI::~KoCipherAPI()
{
    delete binding;
}

// A null or empty name keeps the earlier setting. A longer name than the buffer holds is cut, and
// nameSet makes createCipherCallMapper pass the name on instead of null.
void KoCipherAPI::setCryptoLibName(const char* name)
{
    if (name == nullptr || *name == 0)
        return;
    std::snprintf(cryptoLibName, sizeof cryptoLibName, "%s", name);
    nameSet = 1;
}

// Unlike the library name, null clears the text to empty. Set it before createCipherCallMapper,
// which reads it only at that moment.
void KoCipherAPI::setVersionText(const char* text)
{
    std::snprintf(versionText, sizeof versionText, "%s", text != nullptr ? text : "");
}

// Builds and loads a new binding in four steps: get a loader, choose the class by its version,
// load the functions, then replace the old binding. Returns 0 on success and 1 on failure, and a
// failure leaves the earlier binding in place.
int KoCipherAPI::createCipherCallMapper()
{
    KoOpenSSLCallMapperLoader* loader = nullptr;
    if (KoOpenSSLCallMapperLoader::callMapperInitializer(&loader, versionText, nameSet != 0 ? cryptoLibName : nullptr,
                                                         cipherFunctionLists) != 0) {
        *addError(7575) << "CipherCallmapperInitializer Failure.";
        return 1;
    }
    // From here on, every way out deletes the loader.
    KoCipherCallMapper* made = nullptr;
    // 1.1.1 and 3.0 share one class, since the context calls it uses have the same names in both;
    // 1.0.2 needs its own because it has no such allocators.
    if (loader->version == KO_OPENSSL_102)
        made = new KoCipherCallMapper10;
    else if (loader->version == KO_OPENSSL_111 || loader->version == KO_OPENSSL_30)
        made = new KoCipherCallMapper11;
    else {
        delete loader;
        *addError(2845) << versionText;
        return 1;
    }
    if (made == nullptr) {
        delete loader;
        return 1;
    }
    // A strength of 0 means not set and becomes 32; any other value is taken unchanged.
    made->strength = strength != 0 ? strength : 32;
    // The result replaces made, and null means that loading failed, so the old pointer must not be
    // used after this call.
    made = koLoadBinding(made, *loader);
    delete loader;
    if (made == nullptr)
        return 1;
    // The old binding goes only now that the new one is complete. Pointers to it that callers kept
    // are invalid from here on.
    delete binding;
    binding = made;
    return 0;
}

// ---- TLS binding

void* KoSSLCallMapper::ssl_get_peer_certificate(void* ssl)
{
    // Either function returns a counted reference, so the caller must free the certificate.
    auto f = fn<void* (*)(void*)>(*this, "SSL_get_peer_certificate");
    // 3.0 under an older name keeps only the newer function.
    if (f == nullptr)
        f = fn<void* (*)(void*)>(*this, "SSL_get1_peer_certificate");
    return f != nullptr ? f(ssl) : nullptr;
}

void* KoSSLCallMapper::ssl_ctx_new(const void* method)
{
    auto f = fn<void* (*)(const void*)>(*this, "SSL_CTX_new");
    // The test of method matters because sslv2_client_method returns null: asking for SSL 2.0 ends
    // in a null context and not in a library call.
    return f != nullptr && method != nullptr ? f(method) : nullptr;
}

void KoSSLCallMapper::ssl_ctx_free(void* ctx)
{
    auto f = fn<void (*)(void*)>(*this, "SSL_CTX_free");
    if (f != nullptr && ctx != nullptr)
        f(ctx);
}

void* KoSSLCallMapper::ssl_new(void* ctx)
{
    auto f = fn<void* (*)(void*)>(*this, "SSL_new");
    return f != nullptr ? f(ctx) : nullptr;
}

// The session takes over both BIOs and frees them with itself, so the caller must not free them
// afterwards. If the function is not bound, nothing is handed over and they stay with the caller.
void KoSSLCallMapper::ssl_set_bio(void* ssl, void* rbio, void* wbio)
{
    auto f = fn<void (*)(void*, void*, void*)>(*this, "SSL_set_bio");
    if (f != nullptr)
        f(ssl, rbio, wbio);
}

// Returns 1 when the handshake is complete. Any other result goes to ssl_get_error, which tells a
// wait for more data from a real failure.
int KoSSLCallMapper::ssl_connect(void* ssl)
{
    auto f = fn<int (*)(void*)>(*this, "SSL_connect");
    return f != nullptr ? f(ssl) : -1;
}

// Call this right after the failed operation, on the same thread and with its result, as OpenSSL
// also looks at that thread's error queue. The fallback is -1 because 0 would read as "no error".
int KoSSLCallMapper::ssl_get_error(void* ssl, int rc)
{
    auto f = fn<int (*)(void*, int)>(*this, "SSL_get_error");
    return f != nullptr ? f(ssl, rc) : -1;
}

int KoSSLCallMapper::ssl_write(void* ssl, const void* data, int n)
{
    auto f = fn<int (*)(void*, const void*, int)>(*this, "SSL_write");
    return f != nullptr ? f(ssl, data, n) : -1;
}

// A positive result is the number of bytes read and may be less than n; zero or less is for
// ssl_get_error to explain.
int KoSSLCallMapper::ssl_read(void* ssl, void* data, int n)
{
    auto f = fn<int (*)(void*, void*, int)>(*this, "SSL_read");
    return f != nullptr ? f(ssl, data, n) : -1;
}

const char* KoSSLCallMapper::ssl_get_version(void* ssl)
{
    auto f = fn<const char* (*)(void*)>(*this, "SSL_get_version");
    return f != nullptr ? f(ssl) : nullptr;
}

// Chooses the class from the loader's version and loads it. Another version posts error 2845 with
// the number and gives null. The loader is not deleted here and stays with the caller.
KoSSLCallMapper* KoSSLCallMapper::makeSSLCallMapper(KoOpenSSLCallMapperLoader* loader)
{
    KoSSLCallMapper* made = nullptr;
    switch (loader->version) {
    case KO_OPENSSL_102: made = new KoSSLCallMapper10; break;
    case KO_OPENSSL_111: made = new KoSSLCallMapper11; break;
    case KO_OPENSSL_30: made = new KoSSLCallMapper30; break;
    default: postVersion(loader->version); return nullptr;
    }
    return made != nullptr ? koLoadBinding(made, *loader) : nullptr;
}

int KoSSLCallMapper10::sslInternalInit()
{
    auto f = fn<int (*)()>(*this, "SSL_library_init");
    return f != nullptr ? f() : 0;
}

// Needs no registry step, unlike the later versions, because in 1.0.2 the callback data sits in
// the BIO itself.
void KoSSLCallMapper10::sslInternalFree(void* ssl)
{
    auto f = fn<void (*)(void*)>(*this, "SSL_free");
    if (f != nullptr && ssl != nullptr)
        f(ssl);
}

// A nonzero all adds OP_ALL to the caller's options. Options are only switched on here: bits
// already set on the context stay set.
unsigned long KoSSLCallMapper10::setSSLOptions(void* ctx, unsigned long options, int all)
{
    // SSL 2.0 and 3.0 stay off whatever the caller asks.
    options |= OP_NO_SSLv2 | OP_NO_SSLv3;
    return ssl_ctx_set_options(ctx, all != 0 ? (options | OP_ALL) : options);
}

unsigned long KoSSLCallMapper10::ssl_ctx_set_options(void* ctx, unsigned long options)
{
    // In 1.0.2 SSL_CTX_set_options is a macro over SSL_CTX_ctrl and not an exported function, so
    // the control call is made directly. The result is the context's new option mask.
    auto f = fn<long (*)(void*, int, long, void*)>(*this, "SSL_CTX_ctrl");
    return f != nullptr ? static_cast<unsigned long>(f(ctx, 32, static_cast<long>(options), nullptr)) : 0;
}

void KoSSLCallMapper10::ssl_load_error_strings()
{
    auto f = fn<void (*)()>(*this, "SSL_load_error_strings");
    if (f != nullptr)
        f();
}

const void* KoSSLCallMapper10::sslv2_client_method()
{
    // SSL 2.0 is never offered.
    return nullptr;
}

const void* KoSSLCallMapper10::sslv23_client_method()
{
    auto f = fn<const void* (*)()>(*this, "SSLv23_client_method");
    return f != nullptr ? f() : nullptr;
}

int KoSSLCallMapper11::sslInternalInit()
{
    auto f = fn<int (*)(std::uint64_t, const void*)>(*this, "OPENSSL_init_ssl");
    // Zero options and null settings ask for the default start-up, which also loads the error
    // texts.
    return f != nullptr ? f(0, nullptr) : 0;
}

void KoSSLCallMapper11::sslInternalFree(void* ssl)
{
    auto f = fn<void (*)(void*)>(*this, "SSL_free");
    if (f == nullptr || ssl == nullptr)
        return;
    // The read BIO goes with the session: its registry entry must not outlive it.
    auto rbio = fn<void* (*)(void*)>(*this, "SSL_get_rbio");
    // This must come before the session is freed: afterwards the BIO is gone, and a new BIO at the
    // same address could find the old entry.
    if (rbio != nullptr)
        removeCbData(rbio(ssl));
    f(ssl);
}

unsigned long KoSSLCallMapper11::setSSLOptions(void* ctx, unsigned long options, int all)
{
    return ssl_ctx_set_options(ctx, all != 0 ? (options | OP_ALL) : options);
}

unsigned long KoSSLCallMapper11::ssl_ctx_set_options(void* ctx, unsigned long options)
{
    auto f = fn<unsigned long (*)(void*, unsigned long)>(*this, "SSL_CTX_set_options");
    return f != nullptr ? f(ctx, options) : 0;
}

// 3.0 widened the options to 64 bits, so the 1.1.1 signature does not fit. Where unsigned long has
// 32 bits, as on Windows, the returned mask is cut to its low 32 bits.
unsigned long KoSSLCallMapper30::ssl_ctx_set_options(void* ctx, unsigned long options)
{
    auto f = fn<std::uint64_t (*)(void*, std::uint64_t)>(*this, "SSL_CTX_set_options");
    return f != nullptr ? static_cast<unsigned long>(f(ctx, static_cast<std::uint64_t>(options))) : 0;
}

// Nothing to do: from 1.1.0 on the library loads its error texts itself.
void KoSSLCallMapper11::ssl_load_error_strings() {}

const void* KoSSLCallMapper11::sslv2_client_method()
{
    return nullptr;
}

const void* KoSSLCallMapper11::sslv23_client_method()
{
    // From 1.1.0 on this is the name of the version-flexible method; SSLv23_client_method remains
    // only as a macro, which cannot be looked up in a library.
    auto f = fn<const void* (*)()>(*this, "TLS_client_method");
    return f != nullptr ? f() : nullptr;
}

// In 3.0 the older name is only a macro for this function, so it is looked up directly. The caller
// frees the certificate here as well.
void* KoSSLCallMapper30::ssl_get_peer_certificate(void* ssl)
{
    auto f = fn<void* (*)(void*)>(*this, "SSL_get1_peer_certificate");
    return f != nullptr ? f(ssl) : nullptr;
}

} // namespace ossl1x
