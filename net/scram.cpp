// SCRAM computations over the cipher and crypto bindings.
#include "net/scram.h"

#include <sys/random.h>

#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"

namespace {

const char* const kHashNames[] = {"MD4", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};

const char* hashName(HashAlgorithmTypeEnum kind)
{
    const int k = static_cast<int>(kind);
    return k >= 0 && k < 6 ? kHashNames[k] : nullptr;
}

} // namespace

SCRAM::SCRAM(const std::uint8_t* text)
{
    cipher.initialize();
    initSCRAMState(text);
}

SCRAM::SCRAM(const std::uint8_t* text, const std::uint8_t* cryptoLibName)
{
    cipher.setCryptoLibName(reinterpret_cast<const char*>(cryptoLibName));
    crypto.setCryptoLibName(reinterpret_cast<const char*>(cryptoLibName));
    cipher.initialize();
    initSCRAMState(text);
}

int SCRAM::getRandomNonce(std::uint8_t* out)
{
    if (out == nullptr)
        return 0;
    if (cipher.isCipherCallMapperInitialized() && cipher.binding->RAND_bytes(out, kNonceSize) == 1)
        return 1;
    if (getrandom(out, kNonceSize, 0) == static_cast<ssize_t>(kNonceSize))
        return 1;
    std::memset(out, 0, kNonceSize);
    return 0;
}

void* SCRAM::openHmac(HashAlgorithmTypeEnum kind)
{
    const char* name = hashName(kind);
    if (name == nullptr) {
        *addError(KO_MSG_SCRAM_FAILED) << "unknown hash kind";
        return nullptr;
    }
    if (!cipher.isCipherCallMapperInitialized() || crypto.CryptoCallMapperInitializer() != 0) {
        *addError(KO_MSG_SCRAM_FAILED) << "the crypto library is not bound";
        return nullptr;
    }
    std::strcpy(mac_.name, name);
    mac_.params[0] = crypto.binding->ossl_param_construct_utf8_string("digest", mac_.name, 0);
    std::memset(&mac_.params[1], 0, sizeof mac_.params[1]);
    mac_.context = cipher.binding->allocateEVPMACContext("HMAC");
    if (mac_.context == nullptr) {
        *addError(KO_MSG_SCRAM_FAILED) << "no HMAC context";
        return nullptr;
    }
    return &mac_;
}

int SCRAM::hmacRound(void* open, const std::uint8_t* key, std::size_t keyLen, const Piece* pieces, int n,
                     std::uint8_t* out)
{
    Mac* mac = static_cast<Mac*>(open);
    KoCipherCallMapper* b = cipher.binding;
    int ok = b->evp_mac_init(mac->context, key, keyLen, mac->params) == 1;
    for (int i = 0; ok && i < n; ++i)
        ok = b->evp_mac_update(mac->context, static_cast<const unsigned char*>(pieces[i].data), pieces[i].length) == 1;
    std::size_t produced = 0;
    ok = ok && b->evp_mac_final(mac->context, out, &produced, kKeySize) == 1 && produced == kKeySize;
    return ok ? 0 : 1;
}

void SCRAM::closeHmac(void* open)
{
    Mac* mac = static_cast<Mac*>(open);
    cipher.binding->freeEVPMACContext(mac->context);
    mac->context = nullptr;
}

int SCRAM::scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (!cipher.isCipherCallMapperInitialized() || cipher.binding->sha256_evp(data, len, out) == nullptr)
        return fail(out, "SHA-256 failed");
    return 0;
}

std::uint8_t* SCRAM::getTLSPeerCertificateHash(void* certificate, unsigned long* length)
{
    if (certificate == nullptr || crypto.CryptoCallMapperInitializer() != 0)
        return nullptr;
    KoCryptoCallMapper* b = crypto.binding;
    X509* cert = static_cast<X509*>(certificate);
    int mdNid = 0;
    int keyNid = 0;
    if (b->obj_find_sigid_algs(b->x509_get_signature_nid(cert), &mdNid, &keyNid) == 0 || mdNid == 0)
        return nullptr;
    // RFC 5929: MD5 and SHA-1 signatures use SHA-256.
    const char* name = mdNid == NID_md5 || mdNid == NID_sha1 ? "SHA256" : b->obj_nid2sn(mdNid);
    const EVP_MD* md = name != nullptr ? b->evp_get_digestbyname(name) : nullptr;
    auto* out = static_cast<std::uint8_t*>(ramAlloc(64));
    if (out == nullptr)
        return nullptr;
    unsigned int produced = 0;
    if (md == nullptr || b->x509_digest(cert, md, out, &produced) != 1) {
        ramFreeC(out);
        return nullptr;
    }
    if (length != nullptr)
        *length = produced;
    return out;
}
