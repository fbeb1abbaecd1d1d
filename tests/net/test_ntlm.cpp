// NTLM client: the MS-NLMP section 4.2 values (client challenge, random
// session key and time stamp injected), the byte layout of NEGOTIATE and
// AUTHENTICATE, and a CHALLENGE parser that refuses anything outside the
// message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "hex_text.h"
#include "net/kontlm.h"
#include "test_error_scope.h"

namespace {

// Plays the server's part for an NTLM client: a getSecurityToken call without input must give
// NEGOTIATE, and one with a hand-built CHALLENGE must give AUTHENTICATE. Small helpers write and
// read little-endian fields, and Client holds the secrets and names that the handshake is set up
// with. Where exact bytes are expected, fixed exchange values are injected before the challenge is
// answered; otherwise the client draws its own. Failures are checked by return code and by the
// last error number in the surrounding ErrorListScope. The cipher helpers, the flag names and the
// byte streams are also tested directly.
typedef std::vector<unsigned char> Bytes;

using testhex::toHex;

std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}

// Widens each char to one 16-bit unit without decoding, which is right for ASCII text only.
std::u16string u16(const char* s)
{
    std::u16string out;
    for (; *s != 0; ++s)
        out += static_cast<char16_t>(*s);
    return out;
}

// The result points into s, so s must outlive its use. That is why callers keep the string in a
// named variable or a member.
const KoWChar* w(const std::u16string& s)
{
    return reinterpret_cast<const KoWChar*>(s.c_str());
}

void put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

// Low half first, and put16 writes the low byte first: 0x89abcdef becomes ef cd ab 89.
void put32(Bytes& b, unsigned v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Writes two bytes per character and no terminator, so "User" adds 8 bytes.
void putText(Bytes& b, const char* s)
{
    for (; *s != 0; ++s)
        put16(b, static_cast<unsigned char>(*s));
}

// Unchecked indexing: the caller must know that at + 1 lies inside the vector, as the layout test
// does by asserting the size first.
unsigned get16(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8);
}

unsigned get32(const Bytes& b, size_t at)
{
    return get16(b, at) | (get16(b, at + 2) << 16);
}

// An AV pair is an id, the value's length in bytes and the value. Id 2 with "Domain" gives 02 00
// 0c 00 and 12 bytes of text.
void avText(Bytes& b, unsigned id, const char* s)
{
    put16(b, id);
    put16(b, static_cast<unsigned>(2 * std::strlen(s)));
    putText(b, s);
}

// The AV pairs of MS-NLMP 4.2.4: NetBIOS domain "Domain", computer "Server".
Bytes vectorTargetInfo()
{
    Bytes info;
    avText(info, 2, "Domain");
    avText(info, 1, "Server");
    // Four zero bytes are a pair with id 0 and length 0, which ends the list. The whole block is
    // 16 + 16 + 4 = 36 bytes.
    put32(info, 0);
    return info;
}

const unsigned char kServerChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// A CHALLENGE message: target name "Server" at 56, target information after it.
Bytes challengeMessage(unsigned flags, const Bytes& info)
{
    // The spoilt cases further down patch this message by fixed offset: name length at 12, name
    // offset at 16, flags at 20, information length at 40 and offset at 44, revision at 55. Moving
    // a field here means changing those rows too.
    Bytes m;
    const char sig[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    m.insert(m.end(), sig, sig + 8);
    put32(m, 2);
    // Length and maximum length of the target name, in bytes: six characters of two bytes.
    put16(m, 12);
    put16(m, 12);
    put32(m, 56);
    put32(m, flags);
    m.insert(m.end(), kServerChallenge, kServerChallenge + 8);
    put32(m, 0);
    put32(m, 0);
    put16(m, static_cast<unsigned>(info.size()));
    put16(m, static_cast<unsigned>(info.size()));
    // The information starts right behind the name: 56 + 12 = 68.
    put32(m, 68);
    m.push_back(6);
    m.push_back(0);
    put16(m, 6000);
    m.push_back(0);
    m.push_back(0);
    m.push_back(0);
    m.push_back(15);
    putText(m, "Server");
    m.insert(m.end(), info.begin(), info.end());
    return m;
}

// The flags of the section 4.2.4 challenge.
const unsigned kVectorFlags = 0xe28a8233u;

NTLMExchangeValues vectorValues()
{
    NTLMExchangeValues v;
    std::memset(v.clientChallenge, 0xaa, 8);
    std::memset(v.exportedSessionKey, 0x55, 16);
    std::memset(v.timeStamp, 0, 8);
    // A time of zero is a value in its own right here, so a separate flag marks it as set.
    v.haveTimeStamp = 1;
    return v;
}

// A plain-state secret as the caller hands it over.
struct PlainSecret {
    KoMemoryBuffer buffer;
    explicit PlainSecret(const char* text)
    {
        // A null text leaves the buffer as constructed, while an empty one still sets a length of
        // 0. MissingValues uses both forms.
        if (text == nullptr)
            return;
        const size_t n = std::strlen(text);
        buffer.len(n);
        for (size_t i = 0; i < n; ++i)
            buffer.text()[i] = static_cast<unsigned char>(text[i]);
    }
};

// The secrets and names are declared before ntlm, so they are constructed earlier and destroyed
// later than the object that was given pointers to them.
struct Client {
    PlainSecret user;
    PlainSecret password;
    std::u16string domain;
    std::u16string workstation;
    KoNTLMDomain ntlm;
    Client(const char* u, const char* p, int forceV2, int sendWorkstation = 1, const char* d = "Domain",
           const char* ws = "COMPUTER")
        : user(u), password(p), domain(u16(d)), workstation(u16(ws))
    {
        // Runs in the constructor body, after the default of 1 was applied to init, so the tests
        // see the real return code.
        init = ntlm.initialize(&user.buffer, &password.buffer, w(domain), -3, w(workstation), -3, sendWorkstation,
                               nullptr, forceV2);
    }
    int init = 1;

    int answer(const Bytes& challenge, Bytes& out, unsigned long capacity = 4096)
    {
        // The fill and the odd starting length are there to be overwritten. If a successful call
        // left n alone, the output would be 12345 bytes long and the size checks would fail.
        out.assign(capacity, 0xEE);
        unsigned long n = 12345;
        const int rc = ntlm.getSecurityToken(challenge.data(), challenge.size(), out.data(), capacity, &n, nullptr);
        // Cuts the output to the reported length on success and empties it on failure, so callers
        // can test for empty.
        out.resize(rc == 0 ? n : 0);
        return rc;
    }
};

TEST(NtlmVectors, NtlmV2ResponsesAndKeys)
{
    ErrorListScope scope;
    Client c("User", "Password", 1);
    ASSERT_EQ(c.init, 0);
    // As these tests show, version is 0 for NTLMv2 and 1 for NTLMv1.
    EXPECT_EQ(c.ntlm.authenticate.version, 0);
    unsigned char v2[16];
    // This key depends on user, password and domain but not on the challenge, so it can be checked
    // before any message is answered.
    ASSERT_EQ(c.ntlm.authenticate.ntowfv2(v2), 0);
    EXPECT_EQ(toHex(v2, 16), "0c868a403bfd7a93a3001ef22ef02e3f");

    // Has to come before answer(), which computes the responses and keys from these values.
    c.ntlm.authenticate.injectExchangeValues(vectorValues());
    const Bytes info = vectorTargetInfo();
    Bytes msg;
    ASSERT_EQ(c.answer(challengeMessage(kVectorFlags, info), msg), 0) << scope.lastText();
    const NTLMAuthenticateMessage& a = c.ntlm.authenticate;
    EXPECT_EQ(toHex(a.sessionKey, 16), "8de40ccadbc14a82f15cb0ad0de95ca3");
    // The LMv2 response is a 16-byte proof followed by the 8-byte client challenge, here aa eight
    // times.
    EXPECT_EQ(toHex(a.lmResponse, a.lmResponseLen), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    // 48 is the 16-byte proof, 28 fixed bytes ahead of the AV pairs and 4 zero bytes after them.
    // With 36 bytes of pairs the response has 84.
    ASSERT_EQ(a.ntResponseLen, 48 + info.size());
    EXPECT_EQ(toHex(a.ntResponse, 16), "68cd0ab851e51c96aabc927bebef6a1c");
    // temp: 0101, six zeros, time 0, client challenge, four zeros, AV pairs, four zeros.
    Bytes temp = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    temp.insert(temp.end(), 8, 0xaa);
    temp.insert(temp.end(), 4, 0);
    temp.insert(temp.end(), info.begin(), info.end());
    temp.insert(temp.end(), 4, 0);
    EXPECT_EQ(toHex(a.ntResponse + 16, a.ntResponseLen - 16), toHex(temp));
    // Under NTLMv2 the key exchange key is the session base key itself, hence the same value as
    // sessionKey above. The NTLMv1 test expects two different keys.
    EXPECT_EQ(toHex(a.keyExchangeKey, 16), "8de40ccadbc14a82f15cb0ad0de95ca3");
    EXPECT_EQ(toHex(a.encryptedSessionKey, 16), "c5dad2544fc9799094ce1ce90bc9d03e");
    // A 0x55 byte prints as two fives, so 16 bytes give 32 digits.
    EXPECT_EQ(toHex(a.exportedSessionKey, 16), std::string(32, '5'));
}

TEST(NtlmVectors, NtlmV1WithExtendedSessionSecurity)
{
    ErrorListScope scope;
    Client c("User", "Password", 0);
    ASSERT_EQ(c.init, 0);
    EXPECT_EQ(c.ntlm.authenticate.version, 1);
    unsigned char v1[16];
    ASSERT_EQ(c.ntlm.authenticate.ntowfv1(v1), 0);
    EXPECT_EQ(toHex(v1, 16), "a4f49c406510bdcab6824ee7c30fd852");
    c.ntlm.authenticate.injectExchangeValues(vectorValues());
    Bytes msg;
    ASSERT_EQ(c.answer(challengeMessage(kVectorFlags, vectorTargetInfo()), msg), 0) << scope.lastText();
    const NTLMAuthenticateMessage& a = c.ntlm.authenticate;
    // With extended session security the LM field carries the client challenge and 16 zero bytes
    // instead of a real response.
    EXPECT_EQ(toHex(a.lmResponse, a.lmResponseLen), "aaaaaaaaaaaaaaaa" + std::string(32, '0'));
    EXPECT_EQ(toHex(a.ntResponse, a.ntResponseLen), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    EXPECT_EQ(toHex(a.sessionKey, 16), "d87262b0cde4b1cb7499becccdf10784");
    EXPECT_EQ(toHex(a.keyExchangeKey, 16), "eb93429a8bd952f8b89c55b87f475edc");
    unsigned char expected[16];
    const unsigned char random[16] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                                      0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    // The expected bytes come from the same rc4 routine that the client offers, so this checks
    // which key and input are used. Rc4KnownAnswers checks the cipher itself.
    NTLMAuthenticateMessage::rc4(a.keyExchangeKey, 16, random, expected, 16);
    EXPECT_EQ(toHex(a.encryptedSessionKey, 16), toHex(expected, 16));
}

TEST(NtlmVectors, Rc4KnownAnswers)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                          {"Wiki", "pedia", "1021bf0420"},
                          {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}};
    for (const Case& k : cases) {
        const size_t n = std::strlen(k.plain);
        // RC4 is a stream cipher, so the output is as long as the input.
        Bytes out(n);
        NTLMAuthenticateMessage::rc4(reinterpret_cast<const unsigned char*>(k.key),
                                     static_cast<unsigned>(std::strlen(k.key)),
                                     reinterpret_cast<const unsigned char*>(k.plain), out.data(),
                                     static_cast<unsigned>(n));
        EXPECT_EQ(toHex(out), k.cipher) << k.key;
    }
}

TEST(NtlmVectors, DeslSpreadsKeysWithOddParity)
{
    // DESL of MS-NLMP 4.2.2: NTOWFv1("Password") over the server challenge.
    const unsigned char key[16] = {0xa4, 0xf4, 0x9c, 0x40, 0x65, 0x10, 0xbd, 0xca,
                                   0xb6, 0x82, 0x4e, 0xe7, 0xc3, 0x0f, 0xd8, 0x52};
    unsigned char out[24];
    // DESL extends the 16-byte hash with zeros to 21 bytes and splits it into three 7-byte DES
    // keys. Each encrypts the 8-byte challenge, which gives the 24 bytes expected here.
    NTLMAuthenticateMessage::desl(key, kServerChallenge, out);
    EXPECT_EQ(toHex(out, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

Bytes expectedNegotiate(bool withWorkstation)
{
    Bytes m;
    const char sig[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    m.insert(m.end(), sig, sig + 8);
    put32(m, 1);
    // The two values differ in bit 0x2000, which says that a workstation name is supplied.
    put32(m, withWorkstation ? 0xE208B2B7u : 0xE20892B7u);
    put16(m, 12);
    put16(m, 12);
    // The fixed part is 8 + 4 + 4 + 8 + 8 + 8 = 40 bytes, so the domain starts there.
    put32(m, 40);
    put16(m, withWorkstation ? 16 : 0);
    put16(m, withWorkstation ? 16 : 0);
    // The workstation follows the 12-byte domain at 52. Without one, the field has length 0 and
    // keeps offset 40.
    put32(m, withWorkstation ? 52 : 40);
    const unsigned char version[8] = {5, 1, 0x28, 0x0a, 0, 0, 0, 15};
    m.insert(m.end(), version, version + 8);
    // Names are expected in upper case, although the test passes "Domain" and "Computer".
    putText(m, "DOMAIN");
    if (withWorkstation)
        putText(m, "COMPUTER");
    return m;
}

class NtlmNegotiate : public ::testing::TestWithParam<int> {};

TEST_P(NtlmNegotiate, ByteExactWithUpperCasedNames)
{
    ErrorListScope scope;
    const int send = GetParam();
    Client c("User", "Password", 0, send, "Domain", "Computer");
    ASSERT_EQ(c.init, 0);
    Bytes out(256, 0);
    unsigned long n = 0;
    int more = 7;
    // No input starts the handshake and asks for NEGOTIATE.
    ASSERT_EQ(c.ntlm.getSecurityToken(nullptr, 0, out.data(), out.size(), &n, &more), 0);
    out.resize(n);
    EXPECT_EQ(toHex(out), toHex(expectedNegotiate(send != 0)));
    // The preset 7 must survive: this step does not write the flag.
    EXPECT_EQ(more, 7);
}

INSTANTIATE_TEST_SUITE_P(Workstation, NtlmNegotiate, ::testing::Values(0, 1));

TEST(NtlmAuthenticate, LayoutFlagsAndPayload)
{
    ErrorListScope scope;
    for (int send = 0; send <= 1; ++send) {
        Client c("User", "Password", 1, send);
        ASSERT_EQ(c.init, 0);
        c.ntlm.authenticate.injectExchangeValues(vectorValues());
        Bytes m;
        ASSERT_EQ(c.answer(challengeMessage(kVectorFlags, vectorTargetInfo()), m), 0) << scope.lastText();
        const NTLMAuthenticateMessage& a = c.ntlm.authenticate;
        ASSERT_GE(m.size(), 72u);
        // Built with an explicit length, because the signature's eighth byte is a zero that would
        // otherwise end the string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), 8), std::string("NTLMSSP\0", 8));
        EXPECT_EQ(get32(m, 8), 3u);
        EXPECT_EQ(get32(m, 60), 0xe2888235u);
        EXPECT_EQ(toHex(Bytes(m.begin() + 64, m.begin() + 72)), "0501280a0000000f");
        // Each field: length, max length, offset; the payload back to back.
        const unsigned expectLen[6] = {24, a.ntResponseLen, 12, 8, send != 0 ? 16u : 0u, 16};
        unsigned offset = 72;
        for (int f = 0; f < 6; ++f) {
            // Six descriptors of 8 bytes start at 12 and end at 60, where the flags follow. Flags
            // and version take 12 more, so the payload begins at 72.
            const size_t at = 12 + 8 * f;
            EXPECT_EQ(get16(m, at), expectLen[f]) << f;
            EXPECT_EQ(get16(m, at + 2), expectLen[f]) << f;
            // An absent workstation adds nothing to the running offset but must still state it.
            EXPECT_EQ(get32(m, at + 4), offset) << f;
            offset += expectLen[f];
        }
        // Rules out gaps and trailing bytes. With 84 bytes of NT response the total is 232 with a
        // workstation and 216 without.
        ASSERT_EQ(m.size(), offset);
        EXPECT_EQ(toHex(Bytes(m.begin() + 72, m.begin() + 96)), toHex(a.lmResponse, 24));
        EXPECT_EQ(toHex(Bytes(m.begin() + 96, m.begin() + 96 + a.ntResponseLen)), toHex(a.ntResponse, a.ntResponseLen));
        Bytes names;
        // The domain keeps the case it was given in, unlike in NEGOTIATE.
        putText(names, "Domain");
        putText(names, "User");
        if (send != 0)
            putText(names, "COMPUTER");
        const size_t namesAt = 96 + a.ntResponseLen;
        EXPECT_EQ(toHex(Bytes(m.begin() + namesAt, m.end() - 16)), toHex(names));
        EXPECT_EQ(toHex(Bytes(m.end() - 16, m.end())), "c5dad2544fc9799094ce1ce90bc9d03e");
    }
}

TEST(NtlmAuthenticate, ShortBufferFailsWithoutCopying)
{
    ErrorListScope scope;
    Client c("User", "Password", 1);
    ASSERT_EQ(c.init, 0);
    Bytes negotiate(256);
    unsigned long n = 0;
    ASSERT_EQ(c.ntlm.getSecurityToken(nullptr, 0, negotiate.data(), negotiate.size(), &n, nullptr), 0);
    // 40 fixed bytes, 12 for the domain and 16 for the workstation. The next buffer is one byte
    // shorter.
    ASSERT_EQ(n, 68u);
    Bytes small(67, 0xEE);
    // Preset to a non-zero value, so the later check proves that failure sets the length to 0.
    n = 99;
    EXPECT_EQ(c.ntlm.getSecurityToken(nullptr, 0, small.data(), small.size(), &n, nullptr), 1);
    EXPECT_EQ(scope.lastNumber(), 2766);
    EXPECT_EQ(n, 0u);
    // The fill is intact, so not even a part of the message was written before the size was found
    // too small.
    EXPECT_EQ(small, Bytes(67, 0xEE));

    Bytes full;
    ASSERT_EQ(c.answer(challengeMessage(kVectorFlags, vectorTargetInfo()), full), 0);
    Bytes shortOut;
    // The random values change between answers but not their lengths, so the size of the first
    // answer is a valid limit for the next ones.
    EXPECT_EQ(c.answer(challengeMessage(kVectorFlags, vectorTargetInfo()), shortOut, full.size() - 1), 1);
    EXPECT_EQ(scope.lastNumber(), 2766);
    EXPECT_TRUE(shortOut.empty());
    Bytes exact;
    // A buffer of exactly the needed size must be accepted, and the same client must still work
    // after the failure before it.
    EXPECT_EQ(c.answer(challengeMessage(kVectorFlags, vectorTargetInfo()), exact, full.size()), 0);
    EXPECT_EQ(exact.size(), full.size());
}

TEST(NtlmAuthenticate, FreshRandomValuesEachExchange)
{
    ErrorListScope scope;
    Client c("User", "Password", 1);
    ASSERT_EQ(c.init, 0);
    const Bytes challenge = challengeMessage(kVectorFlags, vectorTargetInfo());
    Bytes first;
    Bytes second;
    ASSERT_EQ(c.answer(challenge, first), 0);
    // Kept as text, because the second answer replaces these members.
    const std::string lm1 = toHex(c.ntlm.authenticate.lmResponse, 24);
    const std::string key1 = toHex(c.ntlm.authenticate.exportedSessionKey, 16);
    ASSERT_EQ(c.answer(challenge, second), 0);
    // Skips the proof and compares the client challenges: hex digit 32 is byte 16.
    EXPECT_NE(lm1.substr(32), toHex(c.ntlm.authenticate.lmResponse + 16, 8));
    EXPECT_NE(key1, toHex(c.ntlm.authenticate.exportedSessionKey, 16));
    EXPECT_NE(toHex(first), toHex(second));
    // The key on the wire is the exported key under RC4, not the base key.
    unsigned char plain[16];
    // RC4 is its own inverse, so running it over the encrypted key with the same key gives back
    // the exported one.
    NTLMAuthenticateMessage::rc4(c.ntlm.authenticate.keyExchangeKey, 16, c.ntlm.authenticate.encryptedSessionKey,
                                 plain, 16);
    EXPECT_EQ(toHex(plain, 16), toHex(c.ntlm.authenticate.exportedSessionKey, 16));
    EXPECT_NE(toHex(second.data() + second.size() - 16, 16), toHex(c.ntlm.authenticate.sessionKey, 16));
}

std::uint64_t timeIn(const NTLMAuthenticateMessage& a)
{
    std::uint64_t t = 0;
    // The time follows the 16-byte proof and the first 8 bytes of the client data, so it starts at
    // 24. It is stored low byte first and is therefore gathered from the top byte down. Valid for
    // an NTLMv2 response only.
    for (int i = 7; i >= 0; --i)
        t = (t << 8) | a.ntResponse[24 + i];
    return t;
}

TEST(NtlmAuthenticate, TimeStampFromServerElseNow)
{
    ErrorListScope scope;
    Client c("User", "Password", 1);
    ASSERT_EQ(c.init, 0);
    Bytes info;
    // Id 7 with 8 bytes carries the server's time, low half first.
    put16(info, 7);
    put16(info, 8);
    put32(info, 0x89abcdefu);
    put32(info, 0x01234567u);
    put32(info, 0);
    Bytes m;
    ASSERT_EQ(c.answer(challengeMessage(kVectorFlags, info), m), 0) << scope.lastText();
    EXPECT_EQ(timeIn(c.ntlm.authenticate), 0x0123456789abcdefull);

    // This challenge has no time pair, so the client must take its own clock and not the time left
    // from the previous answer.
    ASSERT_EQ(c.answer(challengeMessage(kVectorFlags, vectorTargetInfo()), m), 0);
    // Moves Unix seconds to the 1601 epoch and counts in units of 100 nanoseconds.
    const std::uint64_t now = (static_cast<std::uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
    const std::uint64_t got = timeIn(c.ntlm.authenticate);
    // The values are unsigned, so the smaller is taken from the larger to avoid wrapping. Up to
    // 600 seconds of difference pass.
    EXPECT_LE(got > now ? got - now : now - got, 600ull * 10000000ull);
}

TEST(NtlmAuthenticate, WithoutTargetInfoTheResponseIs48Bytes)
{
    ErrorListScope scope;
    Client c("User", "Password", 1);
    ASSERT_EQ(c.init, 0);
    Bytes m;
    // Clears the flag that announces target information while the block itself stays in the
    // message. The client must go by the flag: no pairs are parsed, and the response keeps its
    // fixed 16 + 28 + 4 bytes.
    ASSERT_EQ(c.answer(challengeMessage(kVectorFlags & ~0x00800000u, vectorTargetInfo()), m), 0);
    EXPECT_EQ(c.ntlm.authenticate.ntResponseLen, 48u);
    EXPECT_EQ(c.ntlm.challenge.nbDomainName, nullptr);
}

TEST(NtlmAuthenticate, VersionByPasswordLength)
{
    ErrorListScope scope;
    struct Case {
        const char* password;
        int force;
        int version;
    };
    // Without force, 14 characters still give NTLMv1 and 15 switch to NTLMv2. Force gives NTLMv2
    // even for one character.
    const Case cases[] = {{"12345678901234", 0, 1}, {"123456789012345", 0, 0}, {"a", 1, 0}, {"a", 0, 1}};
    for (const Case& k : cases) {
        Client c("User", k.password, k.force);
        ASSERT_EQ(c.init, 0);
        EXPECT_EQ(c.ntlm.authenticate.version, k.version) << k.password << " " << k.force;
    }
}

TEST(NtlmAuthenticate, SecretsKeptEnciphered)
{
    ErrorListScope scope;
    Client c("User", "Password", 1);
    ASSERT_EQ(c.init, 0);
    const KoMemoryBuffer* p = c.ntlm.authenticate.password;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state(), KoMemoryBuffer::ENCIPHERED);
    Bytes plain;
    putText(plain, "Password");
    // Compared with the 16-bit form of the password, 8 characters in 16 bytes, which must not be
    // readable in the stored buffer.
    EXPECT_NE(toHex(p->bytes(), 16), toHex(plain));
    EXPECT_EQ(c.ntlm.authenticate.user->state(), KoMemoryBuffer::ENCIPHERED);
}

TEST(NtlmInitialize, MissingValues)
{
    struct Case {
        const char* user;
        const char* password;
        bool domain;
        bool workstation;
        unsigned short error;
    };
    // Each row spoils one value. For user and password, null and empty must give the same error.
    const Case cases[] = {{nullptr, "p", true, true, 2833}, {"", "p", true, true, 2833},
                          {"u", nullptr, true, true, 2834}, {"u", "", true, true, 2834},
                          {"u", "p", false, true, 2832},    {"u", "p", true, false, 2815}};
    for (const Case& k : cases) {
        // A new scope for each row, so the last error belongs to that row.
        ErrorListScope scope;
        PlainSecret user(k.user);
        PlainSecret password(k.password);
        const std::u16string d = u16("D");
        const std::u16string ws = u16("W");
        KoNTLMDomain ntlm;
        EXPECT_EQ(ntlm.initialize(&user.buffer, &password.buffer, k.domain ? w(d) : nullptr, -3,
                                  k.workstation ? w(ws) : nullptr, -3, 1, nullptr, 0),
                  1);
        EXPECT_EQ(scope.lastNumber(), k.error);
    }
}

TEST(NtlmInitialize, MissingCryptoLibraryFails)
{
    ErrorListScope scope;
    PlainSecret user("u");
    PlainSecret password("p");
    const std::u16string d = u16("D");
    KoNTLMDomain ntlm;
    // Values are complete here, so the failure has to come from the library name that cannot be
    // loaded.
    EXPECT_EQ(ntlm.initialize(&user.buffer, &password.buffer, w(d), -3, w(d), -3, 1,
                              reinterpret_cast<const unsigned char*>("libkonosuchcrypto.so"), 0),
              1);
    EXPECT_GT(scope.count(), 0u);
}

TEST(NtlmService, PrincipalIsIgnoredAndNoFinalStep)
{
    ErrorListScope scope;
    KoNTLMDomain ntlm;
    const std::u16string spn = u16("HTTP/x");
    // Both the wide and the narrow overload must return success and record no error.
    EXPECT_EQ(ntlm.setServicePrincipalName(w(spn)), 0);
    EXPECT_EQ(ntlm.setServicePrincipalName(reinterpret_cast<const unsigned char*>("HTTP/x")), 0);
    EXPECT_EQ(scope.count(), 0u);
    unsigned char out[8];
    unsigned long n = 0;
    EXPECT_EQ(ntlm.hiveFinalHandShake(out, 1, out, sizeof out, &n), 1);
    EXPECT_EQ(scope.lastNumber(), 2738);
    KoError* e = scope.list().getLastError();
    ASSERT_NE(e, nullptr);
    // The entry in the error list also carries an ODBC error number beside the native one.
    EXPECT_EQ(e->getOdbcErrorNumber(), 60);
}

TEST(NtlmFlags, NamesFromTheHighestBit)
{
    ErrorListScope scope;
    KoStringW s;
    // Fifteen bits are set and fifteen names are expected, each followed by a bar, the last one
    // included.
    ASSERT_EQ(concatNegotiateFlags(0xE208B2B7u, s), 0);
    const char* expected =
        "NEGOTIATE_56|NEGOTIATE_KEY_EXCH|NEGOTIATE_128|NEGOTIATE_VERSION|NEGOTIATE_EXTENDED_SESSIONSECURITY|"
        "NEGOTIATE_ALWAYS_SIGN|NEGOTIATE_OEM_WORKSTATION_SUPPLIED|NEGOTIATE_OEM_DOMAIN_SUPPLIED|NEGOTIATE_NTLM|"
        "NEGOTIATE_LM_KEY|NEGOTIATE_SEAL|NEGOTIATE_SIGN|REQUEST_TARGET|NEGOTIATE_OEM|NEGOTIATE_UNICODE|";
    const std::u16string want = u16(expected);
    ASSERT_EQ(s.getLength(), want.size());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s.getData()), s.getLength()), want);
    KoStringW none;
    // Four bits without a name: they are skipped silently, and the call still succeeds.
    ASSERT_EQ(concatNegotiateFlags(0x0C000108u, none), 0);
    EXPECT_EQ(none.getLength(), 0u);
}

TEST(NtlmChallenge, KeepsTheAvPairValues)
{
    ErrorListScope scope;
    Bytes info;
    avText(info, 1, "NB");
    avText(info, 2, "DOM");
    avText(info, 3, "host.example");
    avText(info, 4, "example");
    avText(info, 5, "tree");
    avText(info, 9, "cifs/host");
    put16(info, 6);
    put16(info, 4);
    put32(info, 0x2);
    // Channel bindings of an odd length, which a parser that assumes 16-bit units would get wrong.
    put16(info, 10);
    put16(info, 3);
    info.push_back(1);
    info.push_back(2);
    info.push_back(3);
    put32(info, 0);
    NTLMChallengeMessage ch;
    const Bytes m = challengeMessage(kVectorFlags, info);
    ASSERT_EQ(ch.parse(m.data(), m.size()), 0) << scope.lastText();
    // The lengths count 16-bit units, not bytes, and the text is cut by length instead of relying
    // on a terminator: "NB" has length 2.
    auto text = [](const KoWChar* p, unsigned n) { return std::u16string(reinterpret_cast<const char16_t*>(p), n); };
    EXPECT_EQ(text(ch.targetName, ch.targetNameLen), u16("Server"));
    EXPECT_EQ(text(ch.nbComputerName, ch.nbComputerNameLen), u16("NB"));
    EXPECT_EQ(text(ch.nbDomainName, ch.nbDomainNameLen), u16("DOM"));
    EXPECT_EQ(text(ch.dnsComputerName, ch.dnsComputerNameLen), u16("host.example"));
    EXPECT_EQ(text(ch.dnsDomainName, ch.dnsDomainNameLen), u16("example"));
    EXPECT_EQ(text(ch.dnsTreeName, ch.dnsTreeNameLen), u16("tree"));
    EXPECT_EQ(text(ch.avTargetName, ch.avTargetNameLen), u16("cifs/host"));
    EXPECT_EQ(ch.avFlags, 2u);
    EXPECT_EQ(toHex(ch.channelBindings, ch.channelBindingsLen), "010203");
    EXPECT_EQ(ch.versionMajor, 6);
    EXPECT_EQ(ch.versionBuild, 6000);
    // The raw block is kept whole, end pair included, as it goes back inside the NTLMv2 response.
    EXPECT_EQ(toHex(ch.targetInfo, ch.targetInfoLen), toHex(info));
}

// One hostile or refused challenge per row: how the message is spoilt and
// the error it must give (0: accepted).
struct SpoiltCase {
    const char* name;
    std::function<void(Bytes&)> spoil;
    unsigned short error;
    // Text to look for in the last error message; null skips that check.
    const char* text;
};

Bytes withInfo(const Bytes& info)
{
    return challengeMessage(kVectorFlags, info);
}

// len is the length the pair claims and fill is the number of bytes really there, so the two can
// disagree: (1, 200, 4) claims 200 bytes and supplies 4.
Bytes infoWith(unsigned id, unsigned len, unsigned fill)
{
    Bytes info;
    put16(info, id);
    put16(info, len);
    info.insert(info.end(), fill, 0x41);
    put32(info, 0);
    return info;
}

void setFlags(Bytes& m, unsigned set, unsigned clear)
{
    // Bits named in both arguments end up cleared, since clear is applied last.
    const unsigned f = (get32(m, 20) | set) & ~clear;
    for (int i = 0; i < 4; ++i)
        m[20 + i] = static_cast<unsigned char>(f >> (8 * i));
}

// The rows start from a message of 68 + 36 = 104 bytes. An offset of 0xF0 = 240 or an information
// length of 255 therefore reaches outside it. The last row breaks two rules at once to fix the
// order of the checks: the missing key exchange is reported, not the anonymous flag.
const SpoiltCase kSpoilt[] = {
    {"Accepted", [](Bytes&) {}, 0, nullptr},
    {"EighthSignatureByteIgnored", [](Bytes& m) { m[7] = 'X'; }, 0, nullptr},
    {"BadSignature", [](Bytes& m) { m[3] = 'X'; }, 2820, nullptr},
    {"WrongType", [](Bytes& m) { m[8] = 3; }, 2820, nullptr},
    {"WrongRevision", [](Bytes& m) { m[55] = 14; }, 2820, nullptr},
    {"Empty", [](Bytes& m) { m.clear(); }, 2813, nullptr},
    {"HeaderCut", [](Bytes& m) { m.resize(40); }, 2813, nullptr},
    {"TargetNameOutside", [](Bytes& m) { m[16] = 0xF0; }, 2813, nullptr},
    {"TargetNameTooLong", [](Bytes& m) { m[12] = 0xFE; m[13] = 0x7F; }, 2813, nullptr},
    {"TargetInfoOffsetOutside", [](Bytes& m) { m[44] = 0xFF; m[45] = 0x7F; }, 2813, nullptr},
    {"TargetInfoLongerThanMessage", [](Bytes& m) { m[40] = 0xFF; m[41] = 0x00; }, 2813, nullptr},
    {"AvPairPastTargetInfo",
     [](Bytes& m) {
         // Shrink the declared information so the second pair runs past it
         // while the bytes still follow in the message.
         m[40] = 16;
     },
     2813, nullptr},
    {"NoEndOfList",
     [](Bytes& m) {
         const Bytes info = vectorTargetInfo();
         // Drops the four bytes of the end pair. withInfo writes the shortened length, so the
         // missing end is the sole fault.
         m = withInfo(Bytes(info.begin(), info.end() - 4));
     },
     2813, nullptr},
    {"AvLengthPastMessage", [](Bytes& m) { m = withInfo(infoWith(1, 200, 4)); }, 2813, nullptr},
    {"FlagsLengthNot4", [](Bytes& m) { m = withInfo(infoWith(6, 2, 2)); }, 2813, nullptr},
    {"TimeLengthNot8", [](Bytes& m) { m = withInfo(infoWith(7, 4, 4)); }, 2813, nullptr},
    {"SingleHost", [](Bytes& m) { m = withInfo(infoWith(8, 4, 4)); }, 2835, nullptr},
    {"UnknownAv11", [](Bytes& m) { m = withInfo(infoWith(11, 0, 0)); }, 2821, "attribute 11"},
    {"NoKeyExchange", [](Bytes& m) { setFlags(m, 0, 0x40000000u); }, 2824, nullptr},
    {"No128", [](Bytes& m) { setFlags(m, 0, 0x20000000u); }, 2825, nullptr},
    {"NonNtSessionKey", [](Bytes& m) { setFlags(m, 0x00400000u, 0); }, 2826, nullptr},
    {"Identify", [](Bytes& m) { setFlags(m, 0x00100000u, 0); }, 2827, nullptr},
    {"NoExtendedSecurity", [](Bytes& m) { setFlags(m, 0, 0x00080000u); }, 2828, nullptr},
    {"Anonymous", [](Bytes& m) { setFlags(m, 0x00000800u, 0); }, 2829, nullptr},
    {"LmKey", [](Bytes& m) { setFlags(m, 0x00000080u, 0); }, 2826, nullptr},
    {"KeyExchangeCheckedFirst", [](Bytes& m) { setFlags(m, 0x00000800u, 0x40000000u); }, 2824, nullptr},
};

// Shows the argument of the unknown-attribute message.
int argumentText(unsigned short id, char* buf, unsigned long size)
{
    // Returning 0 declines any other error number; 1 says that buf was filled.
    if (id != 2821)
        return 0;
    // The doubled percent sign leaves a literal %d1, the place where the error's first numeric
    // argument goes. For id 11 the text becomes "attribute 11", as the table row expects.
    std::snprintf(buf, size, "attribute %%d1");
    return 1;
}

class NtlmSpoilt : public ::testing::TestWithParam<SpoiltCase> {
protected:
    void SetUp() override { koSetCatalogueLookup(argumentText); }
    // The lookup is set globally, so it is removed again before another test can see it.
    void TearDown() override { koSetCatalogueLookup(nullptr); }
};

TEST_P(NtlmSpoilt, Refused)
{
    const SpoiltCase& k = GetParam();
    ErrorListScope scope;
    Client c("User", "Password", 1);
    ASSERT_EQ(c.init, 0);
    Bytes m = challengeMessage(kVectorFlags, vectorTargetInfo());
    // Works on this test's own copy. A row may patch bytes, resize the message or replace it
    // altogether.
    k.spoil(m);
    Bytes out;
    EXPECT_EQ(c.answer(m, out), k.error == 0 ? 0 : 1);
    if (k.error != 0) {
        EXPECT_EQ(scope.lastNumber(), k.error);
        EXPECT_TRUE(out.empty());
        // No response computed from a refused challenge.
        EXPECT_EQ(c.ntlm.authenticate.ntResponse, nullptr);
    } else {
        // An accepted answer is longer than its 72 fixed bytes.
        EXPECT_GT(out.size(), 72u);
    }
    if (k.text != nullptr) {
        EXPECT_NE(scope.lastText().find(k.text), std::string::npos) << scope.lastText();
    }
}

INSTANTIATE_TEST_SUITE_P(Challenge, NtlmSpoilt, ::testing::ValuesIn(kSpoilt),
                         [](const ::testing::TestParamInfo<SpoiltCase>& i) { return std::string(i.param.name); });

TEST(NtlmVersion1, NeedsTheNtlmFlag)
{
    ErrorListScope scope;
    Client c("User", "Password", 0);
    ASSERT_EQ(c.init, 0);
    Bytes m = challengeMessage(kVectorFlags, vectorTargetInfo());
    // Clears the NTLM flag, which a client using version 1 needs. The error is the one that the
    // non-NT session key and LM key rows give.
    setFlags(m, 0, 0x200u);
    Bytes out;
    EXPECT_EQ(c.answer(m, out), 1);
    EXPECT_EQ(scope.lastNumber(), 2826);
}

TEST(NtlmStreams, ReadsStopAtTheEnd)
{
    ErrorListScope scope;
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    NTLMByteArrayInputStream in;
    in.borrow(data, 5);
    std::uint32_t v = 0;
    ASSERT_EQ(in.readInt(&v), 0);
    EXPECT_EQ(v, 0x04030201u);
    std::uint16_t s = 0;
    // Only one of the five bytes is left, too few for a short.
    EXPECT_EQ(in.readShort(&s), 1);
    EXPECT_EQ(scope.lastNumber(), 2813);
    // The failed read does not leave the position at 4 but moves it to the end.
    EXPECT_EQ(in.position, 5u);
    EXPECT_EQ(in.setCurrentPosition(6), 1);
    // The end itself is a valid position; one past it is refused.
    EXPECT_EQ(in.setCurrentPosition(5), 0);
    in.setCurrentPosition(1);
    // Skipping too far stops at the end: 1 + 100 becomes 5.
    in.skip(100);
    EXPECT_EQ(in.position, 5u);
    unsigned char b = 0;
    EXPECT_EQ(in.readByte(&b), 1);

    NTLMByteArrayOutputStream out;
    ASSERT_EQ(out.init(1), 0);
    // A request for one byte still gives 128.
    EXPECT_EQ(out.capacity, 128u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(out.writeInt(0x11223344u + i), 0);
    EXPECT_EQ(out.length, 400u);
    // 100 integers take 400 bytes, so the buffer had to grow, and 512 is 128 doubled twice.
    EXPECT_EQ(out.capacity, 512u);
    EXPECT_EQ(out.writeBytes(data, 0), 0);
    // A zero or negative count succeeds and writes nothing.
    EXPECT_EQ(out.writeBytes(data, -1), 0);
    EXPECT_EQ(out.length, 400u);
    unsigned char first[6];
    EXPECT_EQ(out.dumpBytes(first, 6), 6u);
    // Integers are written low byte first: the first is 0x11223344, and the two bytes after it
    // open 0x11223345.
    EXPECT_EQ(toHex(first, 6), "443322114533");
}

} // namespace
