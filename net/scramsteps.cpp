// The SCRAM exchange's steps, shared by the crypto bindings.
#include "net/scramsteps.h"

#include <cstring>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "net/kocipher.h"

namespace {

// Runs the client's side of a SCRAM exchange on whatever HMAC and SHA-256 the derived class
// provides. The exchange's texts and values sit in one owned ScramState, filled through setText
// and setBytes. The proof step derives the salted password from password, salt and iteration
// count, keeps it in the state and signs the three messages with a key made from it. Checking the
// server's signature reuses that stored salted password and the same messages, so the proof has to
// be computed first and the messages left unchanged in between. Intermediate keys are overwritten
// before each step returns.
void wipeAndFree(void* p, std::size_t n)
{
    if (p == nullptr)
        return;
    KoCipherCallMapper::secureZero(p, n);
    ramFreeC(p);
}

// The length comes from the terminator, which matches how setText sizes its copies.
void wipeAndFreeText(char* p)
{
    if (p != nullptr)
        wipeAndFree(p, std::strlen(p));
}

// Constant-time comparison: the time does not tell where the first difference is.
int sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    // Differing bits pile up in diff, which stays 0 only if all bytes match: 0x41 against 0x43
    // leaves 0x02, and no later byte can clear it.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0 ? 1 : 0;
}

} // namespace

void ScramSteps::wipe(void* p, std::size_t n)
{
    KoCipherCallMapper::secureZero(p, n);
}

// The result is always 1, so a caller can end with "return fail(...)". With a null out only the
// reason is posted.
int ScramSteps::fail(std::uint8_t* out, const char* reason)
{
    if (out != nullptr)
        std::memset(out, 0, kKeySize);
    *addError(KO_MSG_SCRAM_FAILED) << reason;
    return 1;
}

// The derived class and its bindings are already gone here, so the cleanup may use only the state
// and static helpers, never the virtual HMAC methods.
ScramSteps::~ScramSteps()
{
    freeScramState();
}

int ScramSteps::initSCRAMState(const std::uint8_t* text)
{
    // An existing state is kept with its initial text; call freeScramState first to start afresh.
    if (state != nullptr)
        return 0;
    auto* s = static_cast<ScramState*>(ramAlloc(sizeof(ScramState)));
    if (s == nullptr) {
        ramAddMemoryError();
        return 1;
    }
    // Every slot must start null, because setText and freeScramState release whatever non-null
    // pointer they find.
    std::memset(s, 0, sizeof *s);
    state = s;
    return setText(&s->initialText, text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// Safe to call twice: the pointer is cleared at the end, so the destructor may follow an explicit
// call and initSCRAMState can build a new state.
void ScramSteps::freeScramState()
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
    // saltLength decides how many bytes are overwritten, and setBytes does not set it, so whoever
    // stores a salt must store its matching length too.
    wipeAndFree(s->salt, static_cast<std::size_t>(s->saltLength));
    if (s->extraBuffer1 != nullptr)
        ramFreeC(s->extraBuffer1);
    if (s->extraBuffer2 != nullptr)
        ramFreeC(s->extraBuffer2);
    wipeAndFree(s->serverSignature, kKeySize);
    wipe(s, sizeof *s);
    ramFreeC(s);
    state = nullptr;
}

// A null text empties the slot. The copy is made before the old value is released, so a failed
// allocation leaves the slot as it was, and text may even be the slot's current value.
int ScramSteps::setText(char** slot, const char* text)
{
    if (slot == nullptr)
        return 1;
    char* copy = nullptr;
    if (text != nullptr) {
        const std::size_t n = std::strlen(text);
        copy = static_cast<char*>(ramAlloc(n + 1));
        if (copy == nullptr)
            return 1;
        std::memcpy(copy, text, n + 1);
    }
    wipeAndFreeText(*slot);
    *slot = copy;
    return 0;
}

int ScramSteps::setBytes(std::uint8_t** slot, const std::uint8_t* bytes, std::uint64_t n)
{
    if (slot == nullptr || (bytes == nullptr && n != 0))
        return 1;
    // Zero bytes still get a one-byte buffer, so an empty value stays distinct from a null,
    // missing one.
    auto* copy = static_cast<std::uint8_t*>(ramAlloc(static_cast<KoSize>(n != 0 ? n : 1)));
    if (copy == nullptr)
        return 1;
    if (n != 0)
        std::memcpy(copy, bytes, static_cast<std::size_t>(n));
    if (*slot != nullptr)
        ramFreeC(*slot);
    *slot = copy;
    return 0;
}

int ScramSteps::hmac(HashAlgorithmTypeEnum kind, const std::uint8_t* key, std::size_t keyLen, const Piece* pieces,
                     int n, std::uint8_t* out)
{
    void* mac = openHmac(kind);
    // openHmac has posted its reason already, so out is only zeroed here; hmacRound posts nothing,
    // which is why its failure goes through fail.
    if (mac == nullptr) {
        std::memset(out, 0, kKeySize);
        return 1;
    }
    const int rc = hmacRound(mac, key, keyLen, pieces, n, out);
    closeHmac(mac);
    return rc == 0 ? 0 : fail(out, "HMAC failed");
}

// PBKDF2 cut down to its first block, which is enough because the 32 bytes wanted equal one
// HMAC-SHA-256 output. The result is the XOR of all rounds, each round being the HMAC of the one
// before.
int ScramSteps::scramSaltedPassword(const std::uint8_t* password, unsigned long passwordLen,
                                    const std::uint8_t* salt, unsigned long saltLen, unsigned long iterations,
                                    HashAlgorithmTypeEnum kind, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (password == nullptr || (salt == nullptr && saltLen != 0))
        return fail(out, "no password or salt");
    void* mac = openHmac(kind);
    if (mac == nullptr) {
        std::memset(out, 0, kKeySize);
        return 1;
    }
    // The block number 1 as four big-endian bytes, appended to the salt in the first round only.
    static const std::uint8_t blockOne[4] = {0, 0, 0, 1};
    std::uint8_t u[kKeySize];
    std::uint8_t result[kKeySize];
    const Piece first[2] = {{salt, saltLen}, {blockOne, sizeof blockOne}};
    // One HMAC, keyed again with the password for every round.
    int ok = hmacRound(mac, password, passwordLen, first, 2, u) == 0;
    if (ok)
        std::memcpy(result, u, kKeySize);
    // The salt round above counts as the first iteration, so 4096 iterations mean 4095 passes
    // here.
    for (unsigned long i = 2; ok && i <= iterations; ++i) {
        // u is both input and output: the round has consumed it before the final step writes the
        // new value.
        const Piece previous = {u, kKeySize};
        ok = hmacRound(mac, password, passwordLen, &previous, 1, u) == 0;
        for (unsigned j = 0; ok && j < kKeySize; ++j)
            result[j] ^= u[j];
    }
    closeHmac(mac);
    if (ok)
        std::memcpy(out, result, kKeySize);
    wipe(u, sizeof u);
    wipe(result, sizeof result);
    return ok ? 0 : fail(out, "HMAC failed");
}

int ScramSteps::scramClientKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (saltedPassword == nullptr)
        return fail(out, "no salted password");
    // The length 10 leaves out the terminator, which must not enter the HMAC.
    const Piece piece = {"Client Key", 10};
    return hmac(kind, saltedPassword, kKeySize, &piece, 1, out);
}

int ScramSteps::scramServerKey(const std::uint8_t* saltedPassword, HashAlgorithmTypeEnum kind, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (saltedPassword == nullptr)
        return fail(out, "no salted password");
    const Piece piece = {"Server Key", 10};
    return hmac(kind, saltedPassword, kKeySize, &piece, 1, out);
}

// Signs the client's first message, the server's first and the client's last without its proof,
// joined by commas. The proof passes the stored key, the server check the server key.
int ScramSteps::authMessageSignature(ScramState* s, HashAlgorithmTypeEnum kind, const std::uint8_t* key,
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

// The proof is ClientKey XOR HMAC(SHA-256(ClientKey), messages). Each step runs only if the one
// before gave 0, and out is zeroed on any failure.
int ScramSteps::scramCalculateClientProof(ScramState* s, HashAlgorithmTypeEnum kind, std::uint8_t* out)
{
    if (out == nullptr)
        return 1;
    if (s == nullptr || s->password == nullptr || s->salt == nullptr)
        return fail(out, "the exchange state is incomplete");
    // The buffer stays in the state for scramVerifyServerSignature; a later proof reuses it and
    // derives its contents again.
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
    // XOR lets a server that computes the same signature recover the client key: 0x5a ^ 0x0f sends
    // 0x55, and 0x55 ^ 0x0f gives 0x5a back.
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

// A plain mismatch returns 0 without posting an error, while a failed computation returns 0 with
// its reason posted. serverSignature must hold 32 bytes, as all of them are compared.
int ScramSteps::scramVerifyServerSignature(ScramState* s, HashAlgorithmTypeEnum kind)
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
