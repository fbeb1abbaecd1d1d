// Readers of PEM certificates and keys, PKCS#12 key stores and auto-login
// wallets.  A wallet's password is derived from material inside the file, so
// the file's permissions are all that protects it.
#include <unistd.h>

#include <cstring>

#include "core/kocrypto.h"
#include "net/kocipher.h"
#include "net/kocryptobind.h"
#include "net/kowalletiv.h"
#include "core/koarray.h"
#include "platform/boslfile.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Returns null for a null name, a failed allocation or a file that cannot be opened. Otherwise the
// caller owns the BIO, and freeing it closes the file.
BIO* openFileBio(KoCryptoCallMapper* c, const char* file)
{
    if (file == nullptr)
        return nullptr;
    BIO* bio = c->bio_new(c->bio_s_file());
    if (bio == nullptr)
        return nullptr;
    // 108: set the file name; 3: close on free, read.
    if (c->bio_ctrl(bio, 108, 3, const_cast<char*>(file)) <= 0) {
        c->bio_free(bio);
        return nullptr;
    }
    return bio;
}

// BIO_read may deliver fewer bytes than asked for, so this repeats until n have arrived. On end of
// file or an error it returns false, and out may be partly filled.
bool readExactly(KoCryptoCallMapper* c, BIO* bio, unsigned char* out, int n)
{
    int got = 0;
    while (got < n) {
        const int r = c->bio_read(bio, out + got, n - got);
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

} // namespace

// Returns 0 when at least one certificate reached the store and 1 otherwise, including when the
// file cannot be opened.
int KoCryptoAPI::loadCertificates(const char* file, void* passwordArgument, X509_STORE* store)
{
    KoCryptoCallMapper* c = binding;
    BIO* bio = openFileBio(c, file);
    if (bio == nullptr)
        return 1;
    int added = 0;
    for (;;) {
        // Without a callback, OpenSSL takes the last argument as a null-terminated passphrase.
        // Null comes back at the end of the file as well as for an unreadable entry, so both
        // simply end the loop.
        X509* cert = c->pem_read_bio_X509_AUX(bio, nullptr, nullptr, passwordArgument);
        if (cert == nullptr)
            break;
        const int ok = c->x509_store_add_cert(store, cert);
        // The store holds its own reference, so ours is released whether or not the certificate
        // was accepted.
        c->x509_free(cert);
        // A refused certificate ends the loading, but those added before it stay and still count
        // as success.
        if (ok != 1)
            break;
        ++added;
    }
    c->bio_free(bio);
    return added > 0 ? 0 : 1;
}

// The caller owns the returned key. Null stands for a file that cannot be opened as well as for a
// wrong password or unreadable data.
EVP_PKEY* KoCryptoAPI::load_key(const char* file, const char* password)
{
    KoCryptoCallMapper* c = binding;
    BIO* bio = openFileBio(c, file);
    if (bio == nullptr)
        return nullptr;
    EVP_PKEY* key = c->pem_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(password));
    c->bio_free(bio);
    return key;
}

// Returns 1 on success and 0 on failure; unopened, if given, separates a file that could not be
// opened from one that could not be parsed. The objects handed out belong to the caller and
// outlive the PKCS12 structure freed here.
int KoCryptoAPI::handle_pkcs12(const char* file, const char* password, X509** certificate, EVP_PKEY** key,
                               STACK_OF(X509) * *chain, bool* unopened)
{
    KoCryptoCallMapper* c = binding;
    BIO* bio = openFileBio(c, file);
    if (unopened != nullptr)
        *unopened = bio == nullptr;
    if (bio == nullptr)
        return 0;
    PKCS12* p12 = c->d2i_pkcs12_bio(bio, nullptr);
    int rc = 0;
    if (p12 != nullptr) {
        rc = c->pkcs12_parse(p12, password, key, certificate, chain) == 1 ? 1 : 0;
        c->pkcs12_free(p12);
    }
    c->bio_free(bio);
    return rc;
}

// On success the caller gets the PKCS12 structure to free and, in password, the text that opens
// it, which the caller must wipe. The buffer needs at least 25 bytes, as that many are cleared on
// failure.
PKCS12* KoCryptoAPI::get_p12_from_sso(const char* file, char* password)
{
    KoCryptoCallMapper* c = binding;
    BIO* bio = openFileBio(c, file);
    if (bio == nullptr)
        return nullptr;
    struct Reader {
        // The :: is required: inside the struct the plain name would find this member and not the
        // function above.
        bool readExactly(unsigned char* out, int n) { return ::readExactly(c, bio, out, n); }
        KoCryptoCallMapper* c;
        BIO* bio;
    } in{c, bio};
    // The wallet's ciphers through the utility's cipher classes.
    struct Crypto {
        // Each method below sets up its own cipher object, so nothing has to be prepared in
        // advance.
        bool ready() { return true; }
        bool des3(const unsigned char* key, const unsigned char* iv, const unsigned char* data, unsigned char* out,
                  int n)
        {
            DES3Encryptor des;
            // The temporary cipher objects use the same crypto library as this object when one has
            // been named.
            if (api.nameSet)
                des.setCryptoLibName(api.cryptoLibName);
            des.SetIV(iv);
            if (des.initialize() != 0)
                return false;
            des.setCipherStrength(24);
            // With padding off, n bytes go in and n come out, so n must be a multiple of the
            // cipher's block size.
            des.setPadding(0);
            des.SetKey(key, CIPHER_DECRYPT);
            des.DecryptData(data, out, n);
            return true;
        }
        bool aes128(const unsigned char* key, const unsigned char* iv, const unsigned char* data, unsigned char* out,
                    int n)
        {
            AESwCBCEncryptor aes;
            if (api.nameSet)
                aes.setCryptoLibName(api.cryptoLibName);
            aes.setCipherStrength(16);
            aes.SetIV(iv);
            aes.setPadding(0);
            if (aes.initialize() != 0)
                return false;
            aes.setCipherStrength(16);
            aes.SetKey(key, CIPHER_DECRYPT);
            aes.DecryptData(data, out, n);
            return true;
        }
        bool hmacSha1(const char* key, int keyLength, const unsigned char* data, unsigned n, unsigned char* digest)
        {
            // The AES object encrypts nothing here; it is used to load the library and reach its
            // HMAC function.
            AESwCBCEncryptor mac;
            if (api.nameSet)
                mac.setCryptoLibName(api.cryptoLibName);
            if (mac.initialize() != 0)
                return false;
            unsigned int digestLength = 0;
            // SHA-1 produces 20 bytes, so digest needs that much room even though 16 are enough to
            // pass the check.
            return mac.getCipherCallMapper()->hmac_evp("SHA1", key, keyLength, data, n, digest, &digestLength) !=
                       nullptr &&
                   digestLength >= 16;
        }
        KoCryptoAPI& api;
    } crypto{*this};
    // The password is read first and through the same BIO, so the PKCS#12 data is parsed from
    // where that reading stopped.
    PKCS12* result = koReadWalletPassword(in, crypto, password) ? c->d2i_pkcs12_bio(bio, nullptr) : nullptr;
    if (result == nullptr && password != nullptr)
        KoCipherCallMapper::secureZero(password, 25);
    c->bio_free(bio);
    return result;
}

int KoCryptoAPI::handle_sso(const char* file, X509** certificate, EVP_PKEY** key, STACK_OF(X509) * *chain)
{
    char password[32];
    PKCS12* p12 = get_p12_from_sso(file, password);
    if (p12 == nullptr)
        return 0;
    const int rc = binding->pkcs12_parse(p12, password, key, certificate, chain);
    // The password is needed only for the parse, so it is wiped at once, whatever the result.
    KoCipherCallMapper::secureZero(password, sizeof password);
    binding->pkcs12_free(p12);
    return rc == 1 ? 1 : 0;
}

// Collects the secret bags of a key store or wallet and passes them to the callback. Returns 0 on
// success, 1 for a missing file, 2 for unreadable contents, 3 when the encrypted part does not
// open, 4 when there is no usable part, 5 when the callback returns 1, and 6 when the file cannot
// be opened, a library function is missing or the array cannot be sized.
int KoCryptoAPI::get_p12_secretbags(const char* file, const char* password, const char* bagType,
                                    int (*callback)(KoArray* values, void* userData), void* userData)
{
    typedef int (*BagNidFn)(const PKCS12_SAFEBAG*);
    typedef const ASN1_OBJECT* (*BagTypeFn)(const PKCS12_SAFEBAG*);
    typedef const ASN1_TYPE* (*BagObjFn)(const PKCS12_SAFEBAG*);
    KoCryptoCallMapper* c = binding;
    c->err_clear_error();
    if (file == nullptr || !bosexist(file))
        return 1;
    // These accessors are looked up by name at run time, and one that is missing ends the call
    // with 6 before anything is parsed.
    auto bagNid = reinterpret_cast<BagNidFn>(koBoundSymbol(c, "PKCS12_SAFEBAG_get_nid"));
    auto bagTypeOf = reinterpret_cast<BagTypeFn>(koBoundSymbol(c, "PKCS12_SAFEBAG_get0_bag_type"));
    auto bagObj = reinterpret_cast<BagObjFn>(koBoundSymbol(c, "PKCS12_SAFEBAG_get0_bag_obj"));
    BIO* bio = openFileBio(c, file);
    if (bio == nullptr || bagNid == nullptr || bagTypeOf == nullptr || bagObj == nullptr) {
        if (bio != nullptr)
            c->bio_free(bio);
        return 6;
    }
    char walletPassword[32];
    walletPassword[0] = 0;
    PKCS12* p12 = c->d2i_pkcs12_bio(bio, nullptr);
    c->bio_free(bio);
    // A file that does not parse as plain PKCS#12 is reopened and tried as an auto-login wallet;
    // its own password then replaces the caller's.
    if (p12 == nullptr) {
        p12 = get_p12_from_sso(file, walletPassword);
        if (p12 != nullptr)
            password = walletPassword;
    }
    if (p12 == nullptr)
        return 2;
    int status = 0;
    STACK_OF(PKCS7)* safes = c->pkcs12_unpack_authsafes(p12);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    // The loop runs once; it exists so that each failure can break out to the shared cleanup
    // below.
    do {
        if (safes == nullptr) {
            status = 2;
            break;
        }
        const int count = c->openssl_sk_num(reinterpret_cast<OPENSSL_STACK*>(safes));
        if (count <= 0) {
            status = 4;
            break;
        }
        // Status 4 stands unless the loop meets an encrypted or plain data part. The first such
        // part decides the outcome, and later ones are not examined.
        status = 4;
        for (int i = 0; i < count; ++i) {
            auto* p7 = static_cast<PKCS7*>(c->openssl_sk_value(reinterpret_cast<OPENSSL_STACK*>(safes), i));
            if (p7 == nullptr) {
                status = 2;
                break;
            }
            const int nid = c->obj_obj2nid(p7->type);
            if (nid == NID_pkcs7_encrypted) {
                bags = c->pkcs12_unpack_p7encdata(p7, password,
                                                  password != nullptr ? static_cast<int>(std::strlen(password)) : 0);
                status = bags != nullptr ? 0 : 3;
                break;
            }
            if (nid == NID_pkcs7_data) {
                bags = c->pkcs12_unpack_p7data(p7);
                status = bags != nullptr ? 0 : 2;
                break;
            }
        }
        if (status != 0)
            break;
        const int bagCount = c->openssl_sk_num(reinterpret_cast<OPENSSL_STACK*>(bags));
        KoArray values;
        // The array only borrows pointers into the bags, which are freed below, so the callback
        // must copy whatever it wants to keep.
        values.setOwnsElements(false);
        if (values.setInitialSize(static_cast<KoSize>(bagCount > 0 ? bagCount : 1)) != 0) {
            status = 6;
            break;
        }
        for (int i = 0; i < bagCount; ++i) {
            auto* bag = static_cast<PKCS12_SAFEBAG*>(c->openssl_sk_value(reinterpret_cast<OPENSSL_STACK*>(bags), i));
            if (bag == nullptr || bagNid(bag) != NID_secretBag)
                continue;
            if (bagType != nullptr) {
                char oid[100];
                // The last argument asks for the dotted numeric form, so bagType must be given
                // that way and not as a name.
                const int n = c->obj_obj2txt(oid, sizeof oid, bagTypeOf(bag), 1);
                if (n <= 0 || std::strcmp(oid, bagType) != 0)
                    continue;
            }
            values.addSlotAtIndex(reinterpret_cast<std::uintptr_t>(bagObj(bag)), values.getCount());
        }
        // The callback also runs when no bag matched, and then receives an empty array.
        status = callback(&values, userData) == 1 ? 5 : 0;
    } while (false);
    if (bags != nullptr)
        c->openssl_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(bags), CRYPTO_PKCS12_SAFEBAG_free);
    if (safes != nullptr)
        c->openssl_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(safes), CRYPTO_PKCS7_free);
    c->pkcs12_free(p12);
    // Wiped on this path even if the wallet password was never filled in.
    KoCipherCallMapper::secureZero(walletPassword, sizeof walletPassword);
    return status;
}

#pragma GCC diagnostic pop
