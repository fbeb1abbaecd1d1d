// SCRAM computations over the cipher and crypto bindings.
#include "net/scram.h"

#include <sys/random.h>

#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"

namespace {

const char* const kHashNames[] = {"MD4", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};

const char* hashName(HashAlgorithmTypeEnum kind)
{
    const int k = static_cast<int>(kind);
    return k >= 0 && k < 6 ? kHashNames[k] : nullptr;
}

void wipe(void* p, size_t n)
{
    KoCipherCallMapper::secureZero(p, n);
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

// Constant-time comparison: the time does not tell where the first difference is.
int sameBytes(const std::uint8_t* a, const std::uint8_t* b, size_t n)
{
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0 ? 1 : 0;
}

// Zeros in out, the reason on the thread's list: a failure never passes as a result.
int fail(std::uint8_t* out, const char* reason)
{
    if (out != nullptr)
        std::memset(out, 0, SCRAM::kKeySize);
    *addError(KO_MSG_SCRAM_FAILED) << reason;
    return 1;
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
    return setText(&s->initialText, reinterpret_cast<const char*>(text != nullptr ? text : reinterpret_cast<const std::uint8_t*>("")));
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

int SCRAM::setText(char** slot, const char* text)
{
    if (slot == nullptr)
        return 1;
    char* copy = nullptr;
    if (text != nullptr) {
        const size_t n = std::strlen(text);
        copy = static_cast<char*>(ramAlloc(n + 1));
        if (copy == nullptr)
            return 1;
        std::memcpy(copy, text, n + 1);
    }
    wipeAndFreeText(*slot);
    *slot = copy;
    return 0;
}

int SCRAM::setBytes(std::uint8_t** slot, const std::uint8_t* bytes, std::uint64_t n)
{
    if (slot == nullptr || (bytes == nullptr && n != 0))
        return 1;
    auto* copy = static_cast<std::uint8_t*>(ramAlloc(static_cast<KoSize>(n != 0 ? n : 1)));
    if (copy == nullptr)
        return 1;
    if (n != 0)
        std::memcpy(copy, bytes, static_cast<size_t>(n));
    if (*slot != nullptr)
        ramFreeC(*slot);
    *slot = copy;
    return 0;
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

int SCRAM::hmacContext(HashAlgorithmTypeEnum kind, EVP_MAC_CTX** ctx, OSSL_PARAM params[2], char* nameBuffer)
{
    *ctx = nullptr;
    const char* name = hashName(kind);
    if (name == nullptr) {
        *addError(KO_MSG_SCRAM_FAILED) << "unknown hash kind";
        return 1;
    }
    if (!cipher.isCipherCallMapperInitialized() || crypto.CryptoCallMapperInitializer() != 0) {
        *addError(KO_MSG_SCRAM_FAILED) << "the crypto library is not bound";
        return 1;
    }
    std::strcpy(nameBuffer, name);
    params[0] = crypto.binding->ossl_param_construct_utf8_string("digest", nameBuffer, 0);
    std::memset(&params[1], 0, sizeof params[1]);
    *ctx = cipher.binding->allocateEVPMACContext("HMAC");
    if (*ctx == nullptr) {
        *addError(KO_MSG_SCRAM_FAILED) << "no HMAC context";
        return 1;
    }
    return 0;
}

int SCRAM::hmac(HashAlgorithmTypeEnum kind, const std::uint8_t* key, size_t keyLen, const Piece* pieces, int n,
                std::uint8_t* out)
{
    EVP_MAC_CTX* ctx = nullptr;
    OSSL_PARAM params[2];
    char name[8];
    if (hmacContext(kind, &ctx, params, name) != 0) {
        std::memset(out, 0, kKeySize);
        return 1;
    }
    KoCipherCallMapper* b = cipher.binding;
    int ok = b->evp_mac_init(ctx, key, keyLen, params) == 1;
    for (int i = 0; ok && i < n; ++i)
        ok = b->evp_mac_update(ctx, static_cast<const unsigned char*>(pieces[i].data), pieces[i].length) == 1;
    size_t produced = 0;
    ok = ok && b->evp_mac_final(ctx, out, &produced, kKeySize) == 1 && produced == kKeySize;
    b->freeEVPMACContext(ctx);
    return ok ? 0 : fail(out, "HMAC failed");
}

int SCRAM::scramSaltedPassword(const std::uint8_t* password, unsigned long passwordLen, const std::uint8_t* salt,
                               unsigned long saltLen, unsigned long iterations, HashAlgorithmTypeEnum kind,
                               std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (password == nullptr || (salt == nullptr && saltLen != 0))
        return fail(out, "no password or salt");
    EVP_MAC_CTX* ctx = nullptr;
    OSSL_PARAM params[2];
    char name[8];
    if (hmacContext(kind, &ctx, params, name) != 0) {
        std::memset(out, 0, kKeySize);
        return 1;
    }
    KoCipherCallMapper* b = cipher.binding;
    static const std::uint8_t blockOne[4] = {0, 0, 0, 1};
    std::uint8_t u[kKeySize];
    std::uint8_t result[kKeySize];
    size_t produced = 0;
    // One context, initialised again with the password for every round.
    int ok = b->evp_mac_init(ctx, password, passwordLen, params) == 1 && b->evp_mac_update(ctx, salt, saltLen) == 1 &&
             b->evp_mac_update(ctx, blockOne, sizeof blockOne) == 1 &&
             b->evp_mac_final(ctx, u, &produced, kKeySize) == 1 && produced == kKeySize;
    if (ok)
        std::memcpy(result, u, kKeySize);
    for (unsigned long i = 2; ok && i <= iterations; ++i) {
        ok = b->evp_mac_init(ctx, password, passwordLen, params) == 1 && b->evp_mac_update(ctx, u, kKeySize) == 1 &&
             b->evp_mac_final(ctx, u, &produced, kKeySize) == 1 && produced == kKeySize;
        for (unsigned j = 0; ok && j < kKeySize; ++j)
            result[j] ^= u[j];
    }
    b->freeEVPMACContext(ctx);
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
    if (!cipher.isCipherCallMapperInitialized() || cipher.binding->sha256_evp(data, len, out) == nullptr)
        return fail(out, "SHA-256 failed");
    return 0;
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
    // Fed piece by piece, never joined.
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
