// SCRAM over the HMAC and SHA-256 contexts of the multi-version cipher binding.
#include "ossl1x/osslscram.h"

#include <openssl/obj_mac.h>

#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"

namespace ossl1x {

namespace {

// The largest HMAC any kind gives (SHA-512).
const unsigned kLargestMac = 64;

void wipe(void* p, size_t n)
{
    ::KoCipherCallMapper::secureZero(p, n);
}

void wipeAndFree(void* p, size_t n)
{
    if (p == nullptr)
        return;
    wipe(p, n);
    ramFreeC(p);
}

void wipeAndFreeText(char* p)
{
    if (p != nullptr)
        wipeAndFree(p, std::strlen(p));
}

int sameBytes(const std::uint8_t* a, const std::uint8_t* b, size_t n)
{
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0 ? 1 : 0;
}

int fail(std::uint8_t* out, const char* reason)
{
    if (out != nullptr)
        std::memset(out, 0, SCRAM::kKeySize);
    *addError(KO_MSG_SCRAM_FAILED) << reason;
    return 1;
}

} // namespace

SCRAM::SCRAM(const std::uint8_t* text, const char* versionText)
{
    crypto.setVersionText(versionText);
    cipher.setVersionText(versionText);
    cipher.createCipherCallMapper();
    initSCRAMState(text);
}

SCRAM::SCRAM(const std::uint8_t* text, const char* versionText, const std::uint8_t* cryptoLibName)
{
    crypto.setVersionText(versionText);
    crypto.setCryptoLibName(reinterpret_cast<const char*>(cryptoLibName));
    cipher.setVersionText(versionText);
    cipher.setCryptoLibName(reinterpret_cast<const char*>(cryptoLibName));
    cipher.createCipherCallMapper();
    initSCRAMState(text);
}

SCRAM::~SCRAM()
{
    freeScramState();
}

int SCRAM::initSCRAMState(const std::uint8_t* text)
{
    if (state != nullptr)
        return 0;
    auto* s = static_cast<ScramState*>(ramAlloc(sizeof(ScramState)));
    if (s == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    std::memset(s, 0, sizeof *s);
    state = s;
    return ::SCRAM::setText(&s->initialText, text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

void SCRAM::freeScramState()
{
    ScramState* s = state;
    if (s == nullptr)
        return;
    wipeAndFreeText(s->password);
    wipeAndFreeText(s->initialText);
    wipeAndFree(s->saltedPassword, kKeySize);
    wipeAndFreeText(s->extraText);
    wipeAndFreeText(s->clientFirstMessageBare);
    wipeAndFreeText(s->clientFinalMessageWithoutProof);
    wipeAndFreeText(s->serverFirstMessage);
    wipeAndFree(s->salt, static_cast<size_t>(s->saltLength));
    if (s->extraBuffer1 != nullptr)
        ramFreeC(s->extraBuffer1);
    if (s->extraBuffer2 != nullptr)
        ramFreeC(s->extraBuffer2);
    wipeAndFree(s->serverSignature, kKeySize);
    wipe(s, sizeof *s);
    ramFreeC(s);
    state = nullptr;
}

int SCRAM::getRandomNonce(std::uint8_t* out)
{
    if (out == nullptr)
        return 0;
    if (cipher.binding != nullptr && cipher.binding->RAND_bytes(out, kNonceSize) == 1)
        return 1;
    std::memset(out, 0, kNonceSize);
    return 0;
}

const void* SCRAM::digestOf(HashAlgorithmTypeEnum kind)
{
    const char* name = kind == SCRAM_HASH_MD5      ? "MD5"
                       : kind == SCRAM_HASH_SHA1   ? "SHA1"
                       : kind == SCRAM_HASH_SHA256 ? "SHA256"
                       : kind == SCRAM_HASH_SHA512 ? "SHA512"
                                                   : nullptr;
    if (name == nullptr) {
        *addError(KO_MSG_SCRAM_FAILED) << "unknown hash kind";
        return nullptr;
    }
    if (cipher.binding == nullptr) {
        *addError(KO_MSG_SCRAM_FAILED) << "the crypto library is not bound";
        return nullptr;
    }
    const void* md = cipher.binding->evp_md(name);
    if (md == nullptr)
        *addError(KO_MSG_SCRAM_FAILED) << "no digest";
    return md;
}

int SCRAM::hmacOn(void* ctx, const void* md, const std::uint8_t* key, size_t keyLen, const Piece* pieces, int n,
                  std::uint8_t* out)
{
    KoCipherCallMapper* b = cipher.binding;
    // The whole HMAC lands here: SHA-512's is longer than the 32 bytes kept.
    std::uint8_t mac[kLargestMac] = {};
    unsigned int produced = 0;
    b->HMAC_CTX_init(ctx);
    int ok = b->HMAC_Init_ex(ctx, key, static_cast<int>(keyLen), md) == 1;
    for (int i = 0; ok && i < n; ++i)
        ok = b->HMAC_Update(ctx, static_cast<const unsigned char*>(pieces[i].data), pieces[i].length) == 1;
    ok = ok && b->HMAC_Final(ctx, mac, &produced) == 1 && produced > 0 && produced <= kLargestMac;
    if (ok)
        std::memcpy(out, mac, kKeySize);
    wipe(mac, sizeof mac);
    return ok ? 0 : 1;
}

int SCRAM::hmac(HashAlgorithmTypeEnum kind, const std::uint8_t* key, size_t keyLen, const Piece* pieces, int n,
                std::uint8_t* out)
{
    const void* md = digestOf(kind);
    void* ctx = md != nullptr ? cipher.binding->allocateHMACContext() : nullptr;
    if (ctx == nullptr) {
        std::memset(out, 0, kKeySize);
        return md != nullptr ? fail(out, "no HMAC context") : 1;
    }
    const int rc = hmacOn(ctx, md, key, keyLen, pieces, n, out);
    cipher.binding->freeHMACContext(ctx);
    return rc == 0 ? 0 : fail(out, "HMAC failed");
}

int SCRAM::scramSaltedPassword(const std::uint8_t* password, unsigned long passwordLen, const std::uint8_t* salt,
                               unsigned long saltLen, unsigned long iterations, HashAlgorithmTypeEnum kind,
                               std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (password == nullptr || (salt == nullptr && saltLen != 0))
        return fail(out, "no password or salt");
    const void* md = digestOf(kind);
    void* ctx = md != nullptr ? cipher.binding->allocateHMACContext() : nullptr;
    if (ctx == nullptr) {
        std::memset(out, 0, kKeySize);
        return md != nullptr ? fail(out, "no HMAC context") : 1;
    }
    static const std::uint8_t blockOne[4] = {0, 0, 0, 1};
    std::uint8_t u[kKeySize];
    std::uint8_t result[kKeySize];
    const Piece first[2] = {{salt, saltLen}, {blockOne, sizeof blockOne}};
    // One context, initialised again before every round.
    int ok = hmacOn(ctx, md, password, passwordLen, first, 2, u) == 0;
    if (ok)
        std::memcpy(result, u, kKeySize);
    for (unsigned long i = 2; ok && i <= iterations; ++i) {
        const Piece previous = {u, kKeySize};
        ok = hmacOn(ctx, md, password, passwordLen, &previous, 1, u) == 0;
        for (unsigned j = 0; ok && j < kKeySize; ++j)
            result[j] ^= u[j];
    }
    cipher.binding->freeHMACContext(ctx);
    if (ok)
        std::memcpy(out, result, kKeySize);
    wipe(u, sizeof u);
    wipe(result, sizeof result);
    return ok ? 0 : fail(out, "HMAC failed");
}

int SCRAM::scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    KoCipherCallMapper* b = cipher.binding;
    void* ctx = b != nullptr ? b->allocateSHA256Context() : nullptr;
    if (ctx == nullptr)
        return fail(out, "SHA-256 failed");
    const bool ok = b->SHA256_Init(ctx) == 1 && b->SHA256_Update(ctx, data, len) == 1 && b->SHA256_Final(out, ctx) == 1;
    b->freeSHA256Context(ctx);
    return ok ? 0 : fail(out, "SHA-256 failed");
}

int SCRAM::scramClientKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (saltedPassword == nullptr)
        return fail(out, "no salted password");
    const Piece piece = {"Client Key", 10};
    return hmac(kind, saltedPassword, kKeySize, &piece, 1, out);
}

int SCRAM::scramServerKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (saltedPassword == nullptr)
        return fail(out, "no salted password");
    const Piece piece = {"Server Key", 10};
    return hmac(kind, saltedPassword, kKeySize, &piece, 1, out);
}

int SCRAM::authMessageSignature(ScramState* s, HashAlgorithmTypeEnum kind, const std::uint8_t* key,
                                std::uint8_t* out)
{
    if (s->clientFirstMessageBare == nullptr || s->serverFirstMessage == nullptr ||
        s->clientFinalMessageWithoutProof == nullptr)
        return fail(out, "the exchange's messages are missing");
    const Piece pieces[5] = {{s->clientFirstMessageBare, std::strlen(s->clientFirstMessageBare)},
                             {",", 1},
                             {s->serverFirstMessage, std::strlen(s->serverFirstMessage)},
                             {",", 1},
                             {s->clientFinalMessageWithoutProof, std::strlen(s->clientFinalMessageWithoutProof)}};
    return hmac(kind, key, kKeySize, pieces, 5, out);
}

int SCRAM::scramCalculateClientProof(ScramState* s, HashAlgorithmTypeEnum kind, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (s == nullptr || s->password == nullptr || s->salt == nullptr)
        return fail(out, "the exchange state is incomplete");
    if (s->saltedPassword == nullptr) {
        s->saltedPassword = static_cast<std::uint8_t*>(ramAlloc(kKeySize));
        if (s->saltedPassword == nullptr) {
            std::memset(out, 0, kKeySize);
            return 1;
        }
    }
    std::uint8_t clientKey[kKeySize];
    std::uint8_t storedKey[kKeySize];
    std::uint8_t signature[kKeySize];
    int rc = scramSaltedPassword(reinterpret_cast<const std::uint8_t*>(s->password), std::strlen(s->password),
                                 s->salt, static_cast<unsigned long>(s->saltLength),
                                 static_cast<unsigned long>(s->iterations), kind, s->saltedPassword);
    if (rc == 0)
        rc = scramClientKey(s->saltedPassword, kind, clientKey);
    if (rc == 0)
        rc = scramHSHA256(clientKey, kKeySize, storedKey);
    if (rc == 0)
        rc = authMessageSignature(s, kind, storedKey, signature);
    if (rc == 0)
        for (unsigned i = 0; i < kKeySize; ++i)
            out[i] = static_cast<std::uint8_t>(clientKey[i] ^ signature[i]);
    wipe(clientKey, sizeof clientKey);
    wipe(storedKey, sizeof storedKey);
    wipe(signature, sizeof signature);
    if (rc != 0)
        std::memset(out, 0, kKeySize);
    return rc;
}

int SCRAM::scramVerifyServerSignature(ScramState* s, HashAlgorithmTypeEnum kind)
{
    if (s == nullptr || s->saltedPassword == nullptr || s->serverSignature == nullptr) {
        *addError(KO_MSG_SCRAM_FAILED) << "no salted password or server signature";
        return 0;
    }
    std::uint8_t serverKey[kKeySize];
    std::uint8_t expected[kKeySize];
    int match = 0;
    if (scramServerKey(s->saltedPassword, kind, serverKey) == 0 &&
        authMessageSignature(s, kind, serverKey, expected) == 0)
        match = sameBytes(expected, s->serverSignature, kKeySize);
    wipe(serverKey, sizeof serverKey);
    wipe(expected, sizeof expected);
    return match;
}

std::uint8_t* SCRAM::getTLSPeerCertificateHash(void* certificate, unsigned long* length)
{
    if (certificate == nullptr || crypto.CryptoCallMapperInitializer() != 0)
        return nullptr;
    const UtlLibCallMapper& b = *crypto.binding;
    auto signatureNid = reinterpret_cast<int (*)(const void*)>(boundFunction(b, "X509_get_signature_nid"));
    auto sigidAlgs = reinterpret_cast<int (*)(int, int*, int*)>(boundFunction(b, "OBJ_find_sigid_algs"));
    auto shortName = reinterpret_cast<const char* (*)(int)>(boundFunction(b, "OBJ_nid2sn"));
    auto digestByName = reinterpret_cast<const void* (*)(const char*)>(boundFunction(b, "EVP_get_digestbyname"));
    auto digest = reinterpret_cast<int (*)(const void*, const void*, unsigned char*, unsigned int*)>(
        boundFunction(b, "X509_digest"));
    if (signatureNid == nullptr || sigidAlgs == nullptr || shortName == nullptr || digestByName == nullptr ||
        digest == nullptr)
        return nullptr;
    int mdNid = 0;
    int keyNid = 0;
    if (sigidAlgs(signatureNid(certificate), &mdNid, &keyNid) == 0 || mdNid == 0)
        return nullptr;
    // RFC 5929: MD5 and SHA-1 signatures use SHA-256.
    const char* name = mdNid == NID_md5 || mdNid == NID_sha1 ? "SHA256" : shortName(mdNid);
    const void* md = name != nullptr ? digestByName(name) : nullptr;
    auto* out = static_cast<std::uint8_t*>(ramAlloc(64));
    if (out == nullptr)
        return nullptr;
    unsigned int produced = 0;
    if (md == nullptr || digest(certificate, md, out, &produced) != 1) {
        ramFreeC(out);
        return nullptr;
    }
    if (length != nullptr)
        *length = produced;
    return out;
}

} // namespace ossl1x
