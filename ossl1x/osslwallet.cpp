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

template <class Fn>
Fn fn(const UtlLibCallMapper& m, const char* name)
{
    return reinterpret_cast<Fn>(boundFunction(m, name));
}

void wipe(void* p, size_t n)
{
    ::KoCipherCallMapper::secureZero(p, n);
}

int hexValue(unsigned char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// A file read through the crypto binding's file BIO.
class FileBio {
public:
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
    const bool ok = c->evp_decryptinit_ex(ctx, cipher, key, iv) == 1 && c->evp_cipher_ctx_set_padding(ctx, 0) == 1 &&
                    c->evp_decryptupdate(ctx, out, &produced, in, n) == 1 && produced == n;
    c->freeEvpContext(ctx);
    return ok;
}

} // namespace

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
    void* result = nullptr;
    unsigned char header[12];
    unsigned char block[24];
    unsigned blockLength = 0;
    do {
        if (!in.readExactly(header, 12))
            break;
        if (header[0] != 0xA1 || header[1] != 0xF8 || header[2] != 0x4E)
            break;
        if (header[3] != '6' && header[3] != '7' && header[3] != '8')
            break;
        if (header[4] != 0 || header[5] != 0 || header[6] != 0 || (header[7] != 5 && header[7] != 6))
            break;
        if (cipher.createCipherCallMapper() != 0)
            break;
        KoCipherCallMapper* c = cipher.binding;
        if (header[11] == 'A') {
            unsigned char digits[65];
            if (!in.readExactly(digits, 65))
                break;
            unsigned char decoded[33];
            bool ok = (decoded[0] = static_cast<unsigned char>(hexValue(digits[0]))) != 0xFF;
            for (int i = 1; i <= 32 && ok; ++i) {
                const int hi = hexValue(digits[2 * i - 1]);
                const int lo = hexValue(digits[2 * i]);
                ok = hi >= 0 && lo >= 0;
                decoded[i] = static_cast<unsigned char>(hi * 16 + lo);
            }
            // Single DES: three equal keys of triple DES.
            unsigned char key[24];
            for (int k = 0; ok && k < 3; ++k)
                std::memcpy(key + 8 * k, decoded + 1, 8);
            ok = ok && decipher(c, c->evp_des_ede3_cbc(), key, kKoWalletDesIV, decoded + 9, block, 24);
            wipe(key, sizeof key);
            wipe(decoded, sizeof decoded);
            if (!ok)
                break;
            const unsigned pad = block[23];
            if (pad < 1 || pad > 24)
                break;
            std::memcpy(password, block, 24);
            password[24 - pad] = 0;
            blockLength = 24;
        } else if (header[11] == '!') {
            unsigned char raw[33];
            if (!in.readExactly(raw, 33))
                break;
            const bool ok = decipher(c, c->evp_aes_128_cbc(), raw + 1, kKoWalletAesIV, raw + 17, block, 16);
            wipe(raw, sizeof raw);
            if (!ok)
                break;
            std::memcpy(password, block, 16);
            password[16] = 0;
            blockLength = 16;
        } else {
            break;
        }
        if (header[3] == '8') {
            // Bound to this host and user: the password is an HMAC over the block.
            char keyText[1024];
            if (gethostname(keyText, 512) != 0)
                break;
            keyText[512] = 0;
            const size_t used = std::strlen(keyText);
            if (bosGetHostUser(keyText + used, sizeof keyText - used) != 0)
                break;
            unsigned char digest[64];
            if (c->hmac(c->evp_md("SHA1"), keyText, static_cast<int>(std::strlen(keyText)), block, blockLength, digest,
                        nullptr) == nullptr)
                break;
            for (int i = 0; i < 16; ++i)
                password[i] = static_cast<char>((digest[i] & 0x7F) % 127 + 1);
            password[16] = 0;
            wipe(digest, sizeof digest);
        }
        result = in.pkcs12();
    } while (false);
    wipe(block, sizeof block);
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
        void* cert = read(in.bio(), nullptr, nullptr, passwordArgument);
        if (cert == nullptr)
            break;
        const int ok = add(store, cert);
        release(cert);
        if (ok != 1)
            break;
        ++added;
    }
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
    if (parse == nullptr || release == nullptr)
        return 0;
    char password[32];
    void* p12 = get_p12_from_sso(file, password);
    if (p12 == nullptr)
        return 0;
    const int rc = parse(p12, password, key, certificate, chain) == 1 ? 1 : 0;
    wipe(password, sizeof password);
    release(p12);
    return rc;
}

} // namespace ossl1x
