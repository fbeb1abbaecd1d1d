// libFuzzer target for the NTLM CHALLENGE parser and the AUTHENTICATE answer:
// whatever the server sends, every kept field lies inside the message and the
// answer fits the buffer it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/koerror.h"
#include "net/kontlm.h"

namespace {

// Holds the credentials next to the NTLM object initialized with them. ready stays 0 if initialize
// fails, and the answer half of the target is then skipped.
struct Client {
    KoMemoryBuffer user;
    KoMemoryBuffer password;
    KoNTLMDomain ntlm;
    int ready = 0;
    Client()
    {
        const char* u = "User";
        const char* p = "Password1234567";
        user.len(4);
        password.len(15);
        for (int i = 0; i < 4; ++i)
            user.text()[i] = static_cast<unsigned char>(u[i]);
        for (int i = 0; i < 15; ++i)
            password.text()[i] = static_cast<unsigned char>(p[i]);
        static const KoWChar domain[] = {'D', 0};
        static const KoWChar ws[] = {'W', 0};
        ready = ntlm.initialize(&user, &password, domain, -3, ws, -3, 1, nullptr, 0) == 0;
    }
};

void checkWithin(const NTLMChallengeMessage& m, size_t size)
{
    // The offset is tested first so that the subtraction cannot wrap, as offset plus length could.
    // With size 50, offset 40 and length 20, 20 > 10 aborts.
    if (m.targetInfoLen != 0 && (m.targetInfoOffset > size || m.targetInfoLen > size - m.targetInfoOffset))
        std::abort();
    // The name length is doubled because it counts two-byte units, while offset and size count
    // bytes.
    if (m.targetNameLen != 0 && (m.targetNameOffset > size || 2u * m.targetNameLen > size - m.targetNameOffset))
        std::abort();
    const std::uint32_t info = m.targetInfoLen;
    if (2u * m.nbComputerNameLen > info || 2u * m.dnsDomainNameLen > info || m.channelBindingsLen > info)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once and kept for the whole process, so state that one call leaves in ntlm is there for
    // the next input.
    static Client* client = new Client;
    KoErrorList list(nullptr, 1);
    KoErrorKeeper::setErrorList(&list);
    NTLMChallengeMessage parsed;
    if (parsed.parse(data, size) == 0)
        checkWithin(parsed, size);
    if (client->ready) {
        unsigned char out[512];
        unsigned long n = 0;
        // A successful answer must report between 72 and 512 bytes; a failed one is not examined.
        if (client->ntlm.getSecurityToken(data, size, out, sizeof out, &n, nullptr) == 0 && (n > sizeof out || n < 72))
            std::abort();
    }
    KoErrorKeeper::giveUpErrorList();
    return 0;
}
