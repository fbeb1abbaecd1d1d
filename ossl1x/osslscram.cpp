// SCRAM over the HMAC and SHA-256 contexts of the multi-version cipher binding.
#include "ossl1x/osslscram.h"

#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"

namespace ossl1x {

namespace {

// The largest HMAC any kind gives (SHA-512).
const unsigned kLargestMac = 64;

} // namespace

SCRAM::SCRAM(const std::uint8_t* text, const char* versionText) : SCRAM(text, versionText, nullptr) {}

SCRAM::SCRAM(const std::uint8_t* text, const char* versionText, const std::uint8_t* cryptoLibName)
    : ScramOnBindings(cryptoLibName, false)
{
    // Both version texts have to be in place before createCipherCallMapper runs, because the
    // library it binds is chosen from them. Its return code is dropped here: a failed bind leaves
    // cipher.binding null, which digestOf and scramHSHA256 test before each use.
    crypto.setVersionText(versionText);
    cipher.setVersionText(versionText);
    cipher.createCipherCallMapper();
    initSCRAMState(text);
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

void* SCRAM::openHmac(HashAlgorithmTypeEnum kind)
{
    // digest_ stays set for the hmacRound calls that follow, so openHmac has to succeed before the
    // first round. On a null return there is no context to close.
    digest_ = digestOf(kind);
    if (digest_ == nullptr)
        return nullptr;
    void* ctx = cipher.binding->allocateHMACContext();
    if (ctx == nullptr)
        *addError(KO_MSG_SCRAM_FAILED) << "no HMAC context";
    return ctx;
}

int SCRAM::hmacRound(void* ctx, const std::uint8_t* key, std::size_t keyLen, const Piece* pieces, int n,
                     std::uint8_t* out)
{
    KoCipherCallMapper* b = cipher.binding;
    // The whole HMAC lands here: SHA-512's is longer than the 32 bytes kept.
    std::uint8_t mac[kLargestMac] = {};
    unsigned int produced = 0;
    b->HMAC_CTX_init(ctx);
    int ok = b->HMAC_Init_ex(ctx, key, static_cast<int>(keyLen), digest_) == 1;
    // The first failing update ends the loop. With n of 0 the result is the HMAC of an empty
    // message.
    for (int i = 0; ok && i < n; ++i)
        ok = b->HMAC_Update(ctx, static_cast<const unsigned char*>(pieces[i].data), pieces[i].length) == 1;
    ok = ok && b->HMAC_Final(ctx, mac, &produced) == 1 && produced > 0 && produced <= kLargestMac;
    // out is written only on success, and always with kKeySize bytes. An HMAC shorter than that is
    // filled up from the zeroed buffer: SHA-1 produces 20 bytes, so the last 12 of 32 are zero.
    if (ok)
        std::memcpy(out, mac, kKeySize);
    // The full HMAC is wiped on success and failure alike, since it may hold more bytes than were
    // handed out.
    wipe(mac, sizeof mac);
    return ok ? 0 : 1;
}

void SCRAM::closeHmac(void* ctx)
{
    cipher.binding->freeHMACContext(ctx);
}

int SCRAM::scramHSHA256(const std::uint8_t* data, unsigned long len, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    KoCipherCallMapper* b = cipher.binding;
    void* ctx = b != nullptr ? b->allocateSHA256Context() : nullptr;
    if (ctx == nullptr)
        return fail(out, "SHA-256 failed");
    // The steps stop at the first failure, and the context is freed before the result is looked
    // at, so no path leaks it.
    const bool ok = b->SHA256_Init(ctx) == 1 && b->SHA256_Update(ctx, data, len) == 1 && b->SHA256_Final(out, ctx) == 1;
    b->freeSHA256Context(ctx);
    return ok ? 0 : fail(out, "SHA-256 failed");
}

} // namespace ossl1x
