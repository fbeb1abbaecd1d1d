// The certificate, key, PKCS#12 and auto-login wallet readers of the
// multi-version build: the 3.0 readers' formats, every call through the
// version's bindings.
#include <unistd.h>

#include <cstring>

#include "net/kocipher.h"
#include "net/kowalletiv.h"
#include "ossl1x/osslcrypto.h"
#include "ossl1x/osslmappers.h"
#include "platform/boslfile.h"

namespace ossl1x {

namespace {

// An unbound row stays null through the cast, so callers test the result before calling it. Fn has
// to match the C prototype exactly, as nothing checks it.
template <class Fn>
Fn fn(const UtlLibCallMapper& m, const char* name)
{
    return reinterpret_cast<Fn>(boundFunction(m, name));
}

// The leading :: picks the global class, not the ossl1x class of the same name.
void wipe(void* p, size_t n)
{
    ::KoCipherCallMapper::secureZero(p, n);
}

// A file read through the crypto binding's file BIO.
class FileBio {
public:
    // Any failure, from a missing row to a file that cannot be opened, leaves bio_ null, and
    // open() reports it. The object owns the BIO, so pass it by reference: a copy would free the
    // BIO a second time.
    FileBio(KoCryptoCallMapper* c, const char* file) : c_(c)
    {
        auto fileMethod = fn<const void* (*)()>(*c, "BIO_s_file");
        auto make = fn<void* (*)(const void*)>(*c, "BIO_new");
        auto control = fn<long (*)(void*, int, long, void*)>(*c, "BIO_ctrl");
        read_ = fn<int (*)(void*, void*, int)>(*c, "BIO_read");
        if (file == nullptr || fileMethod == nullptr || make == nullptr || control == nullptr || read_ == nullptr)
            return;
        bio_ = make(fileMethod());
        // 108: set the file name; 3: close on free, read.
        if (bio_ != nullptr && control(bio_, 108, 3, const_cast<char*>(file)) <= 0) {
            c_->bio_free(bio_);
            bio_ = nullptr;
        }
    }
    ~FileBio()
    {
        if (bio_ != nullptr)
            c_->bio_free(bio_);
    }
    bool open() const { return bio_ != nullptr; }
    bool readExactly(unsigned char* out, int n)
    {
        int got = 0;
        // BIO_read may return fewer bytes than asked for, so the loop goes on until n are there.
        // End of file or an error gives false, with out possibly partly filled.
        while (got < n) {
            const int r = read_(bio_, out + got, n - got);
            if (r <= 0)
                return false;
            got += r;
        }
        return true;
    }
    void* bio() const { return bio_; }
    void* pkcs12()
    {
        // Decoding starts at the BIO's current position: the start of a plain PKCS#12 file, or
        // wherever the wallet header reader stopped. The caller frees the result.
        auto decode = fn<void* (*)(void*, void**)>(*c_, "d2i_PKCS12_bio");
        return decode != nullptr ? decode(bio_, nullptr) : nullptr;
    }

private:
    KoCryptoCallMapper* c_;
    void* bio_ = nullptr;
    int (*read_)(void*, void*, int) = nullptr;
};

// n bytes of in deciphered without padding; false when any step fails.
bool decipher(KoCipherCallMapper* c, const void* cipher, const unsigned char* key, const unsigned char* iv,
              const unsigned char* in, unsigned char* out, int n)
{
    void* ctx = cipher != nullptr ? c->allocateEvpContext() : nullptr;
    if (ctx == nullptr)
        return false;
    c->evp_cipher_ctx_init(ctx);
    int produced = 0;
    // With padding off, the update puts out whole blocks only, so produced == n also rejects a
    // partial last block: 20 bytes of AES input produce 16 and fail. No final call is needed for
    // the same reason.
    const bool ok = c->evp_decryptinit_ex(ctx, cipher, key, iv) == 1 && c->evp_cipher_ctx_set_padding(ctx, 0) == 1 &&
                    c->evp_decryptupdate(ctx, out, &produced, in, n) == 1 && produced == n;
    c->freeEvpContext(ctx);
    return ok;
}

} // namespace

// password needs room for at least 25 bytes, the number wiped on failure. On success it holds the
// PKCS#12 password, and the caller has to wipe it and free the returned object.
void* KoCryptoAPI::get_p12_from_sso(const char* file, char* password)
{
    if (binding == nullptr || password == nullptr)
        return nullptr;
    FileBio in(binding, file);
    if (!in.open())
        return nullptr;
    KoCipherAPI cipher;
    cipher.setVersionText(versionText);
    if (nameSet != 0)
        cipher.setCryptoLibName(cryptoLibName);
    // The wallet's ciphers on the version's EVP contexts, bound once the header is good.
    struct Crypto {
        bool ready() { return cipher.createCipherCallMapper() == 0; }
        bool des3(const unsigned char* key, const unsigned char* iv, const unsigned char* data, unsigned char* out,
                  int n)
        {
            // The binding is used unchecked here and in the next two methods, so ready() must have
            // returned true first.
            KoCipherCallMapper* c = cipher.binding;
            return decipher(c, c->evp_des_ede3_cbc(), key, iv, data, out, n);
        }
        bool aes128(const unsigned char* key, const unsigned char* iv, const unsigned char* data, unsigned char* out,
                    int n)
        {
            KoCipherCallMapper* c = cipher.binding;
            return decipher(c, c->evp_aes_128_cbc(), key, iv, data, out, n);
        }
        bool hmacSha1(const char* key, int keyLength, const unsigned char* data, unsigned n, unsigned char* digest)
        {
            KoCipherCallMapper* c = cipher.binding;
            return c->hmac(c->evp_md("SHA1"), key, keyLength, data, n, digest, nullptr) != nullptr;
        }
        KoCipherAPI& cipher;
    } crypto{cipher};
    // The order matters: the password reader consumes the front of the file, and pkcs12() decodes
    // what follows on the same BIO.
    void* result = koReadWalletPassword(in, crypto, password) ? in.pkcs12() : nullptr;
    // This also covers a password that was recovered but whose PKCS#12 data did not decode.
    if (result == nullptr)
        wipe(password, 25);
    return result;
}

int KoCryptoAPI::loadCertificates(const char* file, void* passwordArgument, void* store)
{
    if (binding == nullptr || store == nullptr)
        return 1;
    auto read = fn<void* (*)(void*, void**, void*, void*)>(*binding, "PEM_read_bio_X509_AUX");
    auto add = fn<int (*)(void*, void*)>(*binding, "X509_STORE_add_cert");
    auto release = fn<void (*)(void*)>(*binding, "X509_free");
    FileBio in(binding, file);
    if (!in.open() || read == nullptr || add == nullptr || release == nullptr)
        return 1;
    int added = 0;
    for (;;) {
        // Null means the end of the file or an unreadable entry; both end the loop. With no
        // callback given, OpenSSL takes the last argument as the passphrase text.
        void* cert = read(in.bio(), nullptr, nullptr, passwordArgument);
        if (cert == nullptr)
            break;
        const int ok = add(store, cert);
        // The store takes its own reference, so this one is released whether or not the
        // certificate was accepted.
        release(cert);
        if (ok != 1)
            break;
        ++added;
    }
    // One added certificate is enough for success, even if a later one ended the loop; those added
    // before it stay in the store.
    return added > 0 ? 0 : 1;
}

void* KoCryptoAPI::load_key(const char* file, const char* password)
{
    if (binding == nullptr)
        return nullptr;
    auto read = fn<void* (*)(void*, void**, void*, void*)>(*binding, "PEM_read_bio_PrivateKey");
    FileBio in(binding, file);
    return in.open() && read != nullptr ? read(in.bio(), nullptr, nullptr, const_cast<char*>(password)) : nullptr;
}

int KoCryptoAPI::handle_pkcs12(const char* file, const char* password, void** certificate, void** key, void** chain)
{
    if (binding == nullptr)
        return 0;
    auto parse = fn<int (*)(void*, const char*, void**, void**, void**)>(*binding, "PKCS12_parse");
    auto release = fn<void (*)(void*)>(*binding, "PKCS12_free");
    FileBio in(binding, file);
    void* p12 = in.open() && parse != nullptr && release != nullptr ? in.pkcs12() : nullptr;
    if (p12 == nullptr)
        return 0;
    // PKCS12_parse takes the key before the certificate, the reverse of this method's parameters.
    // The result is 1 for success, unlike the 0 of loadCertificates.
    const int rc = parse(p12, password, key, certificate, chain) == 1 ? 1 : 0;
    release(p12);
    return rc;
}

int KoCryptoAPI::handle_sso(const char* file, void** certificate, void** key, void** chain)
{
    if (binding == nullptr)
        return 0;
    auto parse = fn<int (*)(void*, const char*, void**, void**, void**)>(*binding, "PKCS12_parse");
    auto release = fn<void (*)(void*)>(*binding, "PKCS12_free");
    // Both functions are checked before the wallet is opened, so no PKCS#12 object is made that
    // could not be freed.
    if (parse == nullptr || release == nullptr)
        return 0;
    char password[32];
    void* p12 = get_p12_from_sso(file, password);
    if (p12 == nullptr)
        return 0;
    const int rc = parse(p12, password, key, certificate, chain) == 1 ? 1 : 0;
    // The password is needed only for the parse, so it is wiped whatever the outcome. On the null
    // return above, get_p12_from_sso has already wiped what it wrote.
    wipe(password, sizeof password);
    release(p12);
    return rc;
}

} // namespace ossl1x
