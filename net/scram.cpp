// SCRAM computations over the cipher and crypto bindings.
#include "net/scram.h"

#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"

namespace {

// Supplies the HMAC and SHA-256 that the ScramSteps methods call, through the OpenSSL functions
// bound in cipher and crypto. The hash kind indexes this table, and the name found becomes the
// digest parameter of a MAC context, which is then keyed, fed and finished once per round and
// freed at the end. That context lives in the single member mac_, so one HMAC must be closed
// before the next is opened.
const char* const kHashNames[] = {"MD4", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};

const char* hashName(HashAlgorithmTypeEnum kind)
{
    const int k = static_cast<int>(kind);
    return k >= 0 && k < 6 ? kHashNames[k] : nullptr;
}

} // namespace

SCRAM::SCRAM(const std::uint8_t* text) : SCRAM(text, nullptr) {}

// The base constructor stores the library name in both bindings first, so initialize() already
// finds it set.
SCRAM::SCRAM(const std::uint8_t* text, const std::uint8_t* cryptoLibName) : ScramOnBindings(cryptoLibName, true)
{
    cipher.initialize();
    initSCRAMState(text);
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
    // The parameter keeps a pointer to its text, so the name must outlive this call, hence the
    // copy in mac_; size 0 makes OpenSSL measure the string. The zeroed entry after it ends the
    // list.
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
    // Giving the key again restarts the MAC, which lets one context serve every round.
    int ok = b->evp_mac_init(mac->context, key, keyLen, mac->params) == 1;
    for (int i = 0; ok && i < n; ++i)
        ok = b->evp_mac_update(mac->context, static_cast<const unsigned char*>(pieces[i].data), pieces[i].length) == 1;
    std::size_t produced = 0;
    // A digest shorter than 32 bytes fails the round: SHA1 produces 20.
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
