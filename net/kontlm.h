// NTLM (MS-NLMP) client: NEGOTIATE, CHALLENGE parsing, the v1 (extended
// session security) and v2 responses and the AUTHENTICATE message.
// Integers little-endian, strings UTF-16LE, lengths in bytes.
#pragma once

#include <cstdint>

#include "core/descbc.h"
#include "core/kostring.h"
#include "core/membuf.h"
#include "net/kocipher.h"
#include "net/kosecsvc.h"

enum : std::uint32_t {
    NTLM_NEGOTIATE_56 = 0x80000000u,
    NTLM_NEGOTIATE_KEY_EXCH = 0x40000000u,
    NTLM_NEGOTIATE_128 = 0x20000000u,
    NTLM_NEGOTIATE_VERSION = 0x02000000u,
    NTLM_NEGOTIATE_TARGET_INFO = 0x00800000u,
    NTLM_REQUEST_NON_NT_SESSION_KEY = 0x00400000u,
    NTLM_NEGOTIATE_IDENTIFY = 0x00100000u,
    NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000u,
    NTLM_NEGOTIATE_ANONYMOUS = 0x00000800u,
    NTLM_NEGOTIATE_OEM_WORKSTATION_SUPPLIED = 0x00002000u,
    NTLM_NEGOTIATE_NTLM = 0x00000200u,
    NTLM_NEGOTIATE_LM_KEY = 0x00000080u,
    NTLM_NEGOTIATE_FLAGS = 0xE208B2B7u,
    NTLM_AUTHENTICATE_FLAGS = 0x62888235u
};

// Appends the names of the set flags, highest bit first, each with '|'.
int concatNegotiateFlags(std::uint32_t flags, KoStringW& out);

class NTLMByteArrayOutputStream {
public:
    NTLMByteArrayOutputStream() = default;
    ~NTLMByteArrayOutputStream();
    NTLMByteArrayOutputStream(const NTLMByteArrayOutputStream&) = delete;
    NTLMByteArrayOutputStream& operator=(const NTLMByteArrayOutputStream&) = delete;

    // All: 0 done, 1 out of memory (posted).
    int init(std::uint32_t size);
    int ensureRoom(std::uint32_t n);
    int writeByte(unsigned char v);
    int writeShort(std::uint16_t v);
    int writeInt(std::uint32_t v);
    int writeBytes(const unsigned char* src, long n);
    int writeChars(const KoWChar* src, long n);
    int reset(std::uint32_t size);
    // Copies min(outSize, length) bytes; returns that count.
    std::uint32_t dumpBytes(unsigned char* out, std::uint32_t outSize) const;

    unsigned char* buffer = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t length = 0;
};

class NTLMByteArrayInputStream {
public:
    NTLMByteArrayInputStream() = default;
    ~NTLMByteArrayInputStream();
    NTLMByteArrayInputStream(const NTLMByteArrayInputStream&) = delete;
    NTLMByteArrayInputStream& operator=(const NTLMByteArrayInputStream&) = delete;

    // Reads the caller's bytes in place.
    void borrow(const unsigned char* bytes, std::uint32_t n);

    // 0 done; 1 with 2813 posted on a read past size.
    int readByte(unsigned char* v);
    int readShort(std::uint16_t* v);
    int readInt(std::uint32_t* v);
    // Copies n bytes into to.
    int readBytes(unsigned char* to, std::uint32_t n);
    // A new terminated copy of n units (null for n 0); ramFreeC it.
    int readChars(std::uint32_t units, KoWChar** to);
    void skip(std::uint32_t n);
    int setCurrentPosition(std::uint32_t p);

    const unsigned char* data = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t size = 0;
    std::uint32_t position = 0;
    int ownsData = 0;
};

class NTLMNegotiateMessage {
public:
    NTLMNegotiateMessage() = default;
    ~NTLMNegotiateMessage();
    NTLMNegotiateMessage(const NTLMNegotiateMessage&) = delete;
    NTLMNegotiateMessage& operator=(const NTLMNegotiateMessage&) = delete;

    int initialize(const KoWChar* domain, short domainLen, const KoWChar* workstation, short workstationLen,
                   int sendWorkstation);
    // The whole message into out; 2766 when it does not fit (nothing copied).
    int getBytes(unsigned char* out, unsigned long outCapacity, unsigned long* outLen);

    NTLMByteArrayOutputStream output;
    const char* signature = "NTLMSSP";
    std::uint32_t messageType = 1;
    std::uint32_t negotiateFlags = NTLM_NEGOTIATE_FLAGS;
    KoWChar* domainName = nullptr;
    std::uint16_t domainNameLen = 0;
    KoWChar* workstationName = nullptr;
    std::uint16_t workstationNameLen = 0;
    unsigned char versionMajor = 5;
    unsigned char versionMinor = 1;
    std::uint16_t versionBuild = 2600;
};

class NTLMChallengeMessage {
public:
    NTLMChallengeMessage() = default;
    ~NTLMChallengeMessage();
    NTLMChallengeMessage(const NTLMChallengeMessage&) = delete;
    NTLMChallengeMessage& operator=(const NTLMChallengeMessage&) = delete;

    // Parses a server's message; every field and AV pair must lie inside it.
    // 0 done; 1 with the error posted (2813, 2820, 2821, 2835).
    int parse(const unsigned char* bytes, unsigned long n);
    void clear();

    NTLMByteArrayInputStream input;
    unsigned char signature[8] = {};
    std::uint32_t messageType = 0;
    KoWChar* targetName = nullptr;
    std::uint16_t targetNameLen = 0;
    std::uint16_t targetNameMaxLen = 0;
    std::uint32_t targetNameOffset = 0;
    std::uint32_t negotiateFlags = 0;
    unsigned char serverChallenge[8] = {};
    unsigned char* targetInfo = nullptr;
    std::uint16_t targetInfoLen = 0;
    std::uint32_t targetInfoOffset = 0;
    unsigned char versionMajor = 0;
    unsigned char versionMinor = 0;
    std::uint16_t versionBuild = 0;

    // From the AV pairs (lengths in units, channel bindings in bytes).
    KoWChar* nbComputerName = nullptr;
    std::uint16_t nbComputerNameLen = 0;
    KoWChar* nbDomainName = nullptr;
    std::uint16_t nbDomainNameLen = 0;
    KoWChar* dnsComputerName = nullptr;
    std::uint16_t dnsComputerNameLen = 0;
    KoWChar* dnsDomainName = nullptr;
    std::uint16_t dnsDomainNameLen = 0;
    KoWChar* dnsTreeName = nullptr;
    std::uint16_t dnsTreeNameLen = 0;
    KoWChar* avTargetName = nullptr;
    std::uint16_t avTargetNameLen = 0;
    std::uint32_t avFlags = 0;
    std::uint32_t timeStampLow = 0;
    std::uint32_t timeStampHigh = 0;
    int hasTimeStamp = 0;
    unsigned char* channelBindings = nullptr;
    std::uint16_t channelBindingsLen = 0;

private:
    int parseAvPairs();
};

// The per-exchange values: drawn from the kernel's generator (and the clock)
// unless a test has set them.
struct NTLMExchangeValues {
    unsigned char clientChallenge[8];
    unsigned char exportedSessionKey[16];
    unsigned char timeStamp[8];
    int haveTimeStamp;
};

class NTLMAuthenticateMessage {
public:
    NTLMAuthenticateMessage() = default;
    ~NTLMAuthenticateMessage();
    NTLMAuthenticateMessage(const NTLMAuthenticateMessage&) = delete;
    NTLMAuthenticateMessage& operator=(const NTLMAuthenticateMessage&) = delete;

    int initialize(KoMemoryBuffer* user, KoMemoryBuffer* password, const KoWChar* domain, short domainLen,
                   const KoWChar* workstation, short workstationLen, int sendWorkstation,
                   const unsigned char* cryptoLibName, int forceV2);
    // Keeps the challenge and derives the flags; 2824..2829 on a refused set.
    int setChallengeMessage(const NTLMChallengeMessage* message);
    // Draws the exchange values and computes responses and keys.
    int computeNTLMResponse();
    int getBytes(unsigned char* out, unsigned long outCapacity, unsigned long* outLen);

    // Test seam: the next exchange uses these values instead of fresh ones.
    void injectExchangeValues(const NTLMExchangeValues& values);

    // The digests; 0 done, 1 with the error posted.
    int ntowfv1(unsigned char out[16]);
    int ntowfv2(unsigned char out[16]);
    static void desl(const unsigned char key[16], const unsigned char data[8], unsigned char out[24]);
    static void rc4(const unsigned char* key, unsigned keyLen, const unsigned char* in, unsigned char* out,
                    unsigned n);

    AESwCBCEncryptor cipherApi;
    KoCipherCallMapper* mapper = nullptr;
    DESwCBCEncryptor des;
    const char* signature = "NTLMSSP";
    std::uint32_t messageType = 3;
    unsigned char versionMajor = 5;
    unsigned char versionMinor = 1;
    std::uint16_t versionBuild = 2600;
    const NTLMChallengeMessage* challenge = nullptr;
    KoMemoryBuffer* user = nullptr;
    KoMemoryBuffer* password = nullptr;
    unsigned char messageKey[8] = {};
    KoWChar* domainName = nullptr;
    std::uint16_t domainNameLen = 0;
    KoWChar* workstationName = nullptr;
    std::uint16_t workstationNameLen = 0;
    unsigned char* lmResponse = nullptr;
    std::uint32_t lmResponseLen = 0;
    unsigned char* ntResponse = nullptr;
    std::uint32_t ntResponseLen = 0;
    // Session base key, key-exchange key, the exported (random) session key
    // and what goes on the wire: the latter RC4-enciphered under the former.
    unsigned char sessionKey[16] = {};
    unsigned char keyExchangeKey[16] = {};
    unsigned char exportedSessionKey[16] = {};
    unsigned char encryptedSessionKey[16] = {};
    std::uint32_t authenticateFlags = 0;
    int version = 1;  // 1 NTLMv1, 0 NTLMv2
    int sendWorkstation = 1;
    NTLMExchangeValues values = {};
    int injected = 0;
    NTLMByteArrayOutputStream output;

private:
    int drawExchangeValues();
    int computeV1();
    int computeV2();
    int userAndPasswordLength(KoSize* userLen, KoSize* passwordLen);
};

class KoNTLMDomain : public KoSecurityServices {
public:
    KoNTLMDomain() = default;
    ~KoNTLMDomain() override = default;

    int initialize(KoMemoryBuffer* user, KoMemoryBuffer* password, const KoWChar* domain, short domainLen,
                   const KoWChar* workstation, short workstationLen, int sendWorkstation,
                   const unsigned char* cryptoLibName, int forceV2);

    int setServicePrincipalName(const KoWChar* name) override;
    int setServicePrincipalName(const unsigned char* name) override;
    // Null in: NEGOTIATE; else in is the CHALLENGE and out gets AUTHENTICATE.
    // A message longer than outCapacity posts 2766 and copies nothing.
    int getSecurityToken(const unsigned char* in, unsigned long inLen, unsigned char* out,
                         unsigned long outCapacity, unsigned long* outLen, int* continueNeeded) override;
    // NTLM has no final step: the base failure (2738).
    int hiveFinalHandShake(const unsigned char* in, unsigned long inLen, unsigned char* out,
                           unsigned long outCapacity, unsigned long* outLen) override;

    NTLMAuthenticateMessage authenticate;
    NTLMNegotiateMessage negotiate;
    NTLMChallengeMessage challenge;
};
