// Client-side computations of SCRAM (RFC 5802) in its SHA-256 form (RFC
// 7677) over the cipher and crypto bindings: the exchange's steps
// (net/scramsteps.h) on OpenSSL 3's MAC contexts, the nonce and the
// tls-server-end-point certificate hash (RFC 5929), the last two shared
// with the multi-version build.
#pragma once

#include <sys/random.h>

#include <cstdint>
#include <cstring>

#include "core/ramgbvar.h"
#include "net/kocipher.h"
#include "net/scramsteps.h"

// SCRAM over one build's cipher and crypto APIs: what every build does alike.
// The build computes the HMAC and H(); the cipher binding gives the random
// bytes, the crypto binding the certificate's signature and digests under
// OpenSSL's names (x509_get_signature_nid, obj_find_sigid_algs, obj_nid2sn,
// evp_get_digestbyname, x509_digest).
template <typename CipherApi, typename CryptoApi>
class ScramOnBindings : public ScramSteps {
public:
    // Both APIs take the library name, if any.  systemNonce: the system's
    // generator stands in when the binding gives no random bytes.
    ScramOnBindings(const std::uint8_t* cryptoLibName, bool systemNonce) : systemNonce_(systemNonce)
    {
        if (cryptoLibName == nullptr)
            return;
        cipher.setCryptoLibName(reinterpret_cast<const char*>(cryptoLibName));
        crypto.setCryptoLibName(reinterpret_cast<const char*>(cryptoLibName));
    }

    // 1 with 18 random bytes in out, 0 (out zeroed) when none can be had.
    int getRandomNonce(std::uint8_t* out)
    {
        if (out == nullptr)
            return 0;
        if (cipher.isCipherCallMapperInitialized() && cipher.binding->RAND_bytes(out, kNonceSize) == 1)
            return 1;
        if (systemNonce_ && getrandom(out, kNonceSize, 0) == static_cast<ssize_t>(kNonceSize))
            return 1;
        std::memset(out, 0, kNonceSize);
        return 0;
    }

    // New buffer of 64 bytes (release with free) holding the certificate's
    // tls-server-end-point hash (RFC 5929); null on failure.
    std::uint8_t* getTLSPeerCertificateHash(void* certificate, unsigned long* length)
    {
        if (certificate == nullptr || crypto.CryptoCallMapperInitializer() != 0)
            return nullptr;
        auto* b = crypto.binding;
        X509* cert = static_cast<X509*>(certificate);
        int mdNid = 0;
        int keyNid = 0;
        if (b->obj_find_sigid_algs(b->x509_get_signature_nid(cert), &mdNid, &keyNid) == 0 || mdNid == 0)
            return nullptr;
        // RFC 5929: MD5 and SHA-1 signatures use SHA-256.
        const char* name = mdNid == NID_md5 || mdNid == NID_sha1 ? "SHA256" : b->obj_nid2sn(mdNid);
        const auto* md = name != nullptr ? b->evp_get_digestbyname(name) : nullptr;
        if (md == nullptr)
            return nullptr;
        auto* out = static_cast<std::uint8_t*>(ramAlloc(64));
        if (out == nullptr)
            return nullptr;
        unsigned int produced = 0;
        if (b->x509_digest(cert, md, out, &produced) != 1) {
            ramFreeC(out);
            return nullptr;
        }
        if (length != nullptr)
            *length = produced;
        return out;
    }

    CipherApi cipher;
    CryptoApi crypto;

private:
    bool systemNonce_;
};

// The OpenSSL 3 build's SCRAM: HMACs on OpenSSL 3's MAC contexts, H() as
// one digest call; the system's generator stands in for the nonce.
class SCRAM : public ScramOnBindings<KoCipherAPI, KoCryptoAPI> {
public:
    explicit SCRAM(const std::uint8_t* text);
    SCRAM(const std::uint8_t* text, const std::uint8_t* cryptoLibName);

    int scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out) override;

protected:
    void* openHmac(HashAlgorithmTypeEnum kind) override;
    int hmacRound(void* mac, const std::uint8_t* key, std::size_t keyLen, const Piece* pieces, int n,
                  std::uint8_t* out) override;
    void closeHmac(void* mac) override;

private:
    // The open HMAC: its context and the digest parameter it is keyed with.
    struct Mac {
        EVP_MAC_CTX* context = nullptr;
        OSSL_PARAM params[2];
        char name[8];
    };
    Mac mac_;
};
