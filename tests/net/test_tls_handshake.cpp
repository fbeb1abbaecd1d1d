// The TLS pipe against a server thread on loopback: trust stores of every
// kind, certificate and host-name checks, protocol refusal, providers, client
// authentication, the data path and the read waits, over OpenSSL's own
// descriptor BIO and over the custom BIO.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/ramgbvar.h"
#include "net/kocryptobind.h"
#include "net/kotls.h"
#include "test_error_scope.h"
#include "tls_fixture.h"

using namespace tlstest;

namespace {

// Turns the posted numbers into text for failure messages: 2733 and 7530 give "2733 7530 ".
std::string joined(const std::vector<unsigned short>& v)
{
    std::string s;
    for (unsigned short n : v)
        s += std::to_string(n) + " ";
    return s;
}

// Looks through the whole list and not just at its end, because one failure can post several
// messages, as a missing library does with 2733 and 7530.
bool has(const std::vector<unsigned short>& v, unsigned short n) { return std::find(v.begin(), v.end(), n) != v.end(); }

// The settings of one connection attempt. An empty text or a null host name means that open()
// leaves the matching setter uncalled, so the pipe keeps its own default.
struct Client {
    std::string trust;
    const char* trustPassword = nullptr;
    std::string keyStore;
    const char* keyStorePassword = nullptr;
    std::string certificate;
    std::string key;
    const char* hostInCertificate = nullptr;
    unsigned short validate = 1;
    int methodKind = 4;
    const char* host = "localhost";
};

// Applies the settings and then opens. The order matters, as openPipe already runs the handshake
// and needs the stores, the checks and the protocol by then. The result is openPipe's own status.
int open(KoSSLSock& s, const Client& c, unsigned short port)
{
    if (!c.trust.empty())
        s.setTrustStore(c.trust.c_str(), c.trustPassword);
    if (!c.keyStore.empty())
        s.setKeyStore(c.keyStore.c_str(), c.keyStorePassword, nullptr);
    // A certificate without a separate key file passes null for the key.
    if (!c.certificate.empty())
        s.setClientCertificates(c.certificate.c_str(), c.key.empty() ? nullptr : c.key.c_str());
    if (c.hostInCertificate != nullptr)
        s.setCertificateHostName(c.hostInCertificate);
    s.setValidateServerCertificate(c.validate);
    s.setMethodKind(c.methodKind);
    // Keeps a handshake that gets stuck from holding up the test run; the cases here finish far
    // sooner.
    s.setTimeout(10000);
    return s.openPipe(port, nullptr, reinterpret_cast<const unsigned char*>(c.host), nullptr);
}

std::string dataStore()
{
    // Text before the first marker is ignored.
    return "data://leading words\n" + pemOf(fixture().otherCa.cert) + pemOf(fixture().ca.cert);
}

// One row of the handshake table: what the server presents, what the client trusts and checks, and
// the expected outcome.
struct HandshakeCase {
    const char* label;
    // A pointer to a member, because the table is static while the certificates exist only once
    // the fixture has been built. The test applies it to the fixture at run time.
    const Issued Fixture::*leaf;
    const Issued Fixture::*extra;  // an extra chain certificate the server sends
    // A function for the same reason: the paths and texts depend on the fixture, so they are
    // fetched when the case runs.
    std::string (*trust)();
    const char* trustPassword;
    const char* hostInCertificate;
    // 0 switches the checks off; 1 and 2 both verify the chain and the name in the rows below.
    unsigned short validate;
    int rc;
    unsigned short message;  // 0: none expected
};

// Written in capitals on purpose: the row using it expects 7552 for the issuer and not 7532 for
// the store, so the prefix must be recognised in either case.
std::string caOnlyData() { return "DATA://" + pemOf(fixture().ca.cert); }
std::string none() { return ""; }
std::string caPem() { return fixture().caPem; }
std::string caCrt() { return fixture().twoCaPem; }
std::string caP12() { return fixture().caP12; }
std::string caFileUrl() { return "file://" + fixture().caP12; }
std::string caWallet() { return fixture().caWallet; }
std::string badStore() { return fixture().badFile; }
// A path in the fixture's directory with no file behind it, unlike badStore, which names a file
// that holds no usable store.
std::string missingStore() { return fixture().dir + "/missing.pem"; }

// The number tells which step failed: 7532 for a trust store that cannot be used, 7552 for an
// issuer that is not in it, 7568 for a name that does not match. Both roots in the in-memory store
// must count, so one row presents a leaf of each. "#SERVERNAME#" gives the same results as no name
// at all. A wildcard covers one whole label: "any.srv.test" passes and "a.b.srv.test" does not.
const HandshakeCase kHandshakes[] = {
    {"PemTrusted", &Fixture::good, nullptr, caPem, nullptr, nullptr, 1, 0, 0},
    {"CrtFileTrusted", &Fixture::good, nullptr, caCrt, nullptr, nullptr, 1, 0, 0},
    {"Pkcs12Trusted", &Fixture::good, nullptr, caP12, "trustpw", nullptr, 1, 0, 0},
    {"FileUrlPkcs12Trusted", &Fixture::good, nullptr, caFileUrl, "trustpw", nullptr, 1, 0, 0},
    {"WalletTrusted", &Fixture::good, nullptr, caWallet, nullptr, nullptr, 1, 0, 0},
    {"InMemoryTrusted", &Fixture::good, nullptr, dataStore, nullptr, nullptr, 1, 0, 0},
    {"InMemoryOtherRootTrusted", &Fixture::untrusted, nullptr, dataStore, nullptr, nullptr, 1, 0, 0},
    {"UntrustedIssuer", &Fixture::untrusted, nullptr, caPem, nullptr, nullptr, 1, -1, 7552},
    {"UntrustedIssuerPkcs12", &Fixture::untrusted, nullptr, caP12, "trustpw", nullptr, 1, -1, 7552},
    {"UntrustedIssuerInMemory", &Fixture::untrusted, nullptr, caOnlyData, nullptr, nullptr, 2, -1, 7552},
    {"NoTrustStore", &Fixture::good, nullptr, none, nullptr, nullptr, 1, -1, 7532},
    {"UnreadableTrustStore", &Fixture::good, nullptr, badStore, nullptr, nullptr, 1, -1, 7532},
    {"MissingTrustStore", &Fixture::good, nullptr, missingStore, nullptr, nullptr, 1, -1, 7532},
    {"Pkcs12WrongPassword", &Fixture::good, nullptr, caP12, "wrong", nullptr, 1, -1, 7532},
    {"OtherNameAgainstHost", &Fixture::other, nullptr, caPem, nullptr, nullptr, 1, -1, 7568},
    {"OtherNameAgainstHostSetting2", &Fixture::other, nullptr, caPem, nullptr, nullptr, 2, -1, 7568},
    {"OtherNameAgainstGivenName", &Fixture::other, nullptr, caPem, nullptr, "server.test", 1, -1, 7568},
    {"OtherNameAgainstServerName", &Fixture::other, nullptr, caPem, nullptr, "#SERVERNAME#", 1, -1, 7568},
    {"GivenNameMatches", &Fixture::good, nullptr, caPem, nullptr, "server.test", 1, 0, 0},
    {"ServerNameMatches", &Fixture::good, nullptr, caPem, nullptr, "#SERVERNAME#", 1, 0, 0},
    {"WholeLabelWildcard", &Fixture::wild, nullptr, caPem, nullptr, "any.srv.test", 1, 0, 0},
    {"WildcardCoversOneLabelOnly", &Fixture::wild, nullptr, caPem, nullptr, "a.b.srv.test", 1, -1, 7568},
    {"WildcardOverTopLevelRefused", &Fixture::topWild, nullptr, caPem, nullptr, "any.test", 1, -1, 7568},
    {"PartialWildcardRefused", &Fixture::partial, nullptr, caPem, nullptr, "foo.srv.test", 1, -1, 7568},
    {"NoValidationNoChecks", &Fixture::untrusted, nullptr, none, nullptr, "nothing.test", 0, 0, 0},
    {"NoValidationOtherName", &Fixture::other, nullptr, caPem, nullptr, nullptr, 0, 0, 0},
    // OpenSSL 3 reports such an issuer as an invalid CA (79), which no setting accepts.
    {"IntermediateWithoutCertSignSetting1", &Fixture::viaIntermediate, &Fixture::intermediate, caPem, nullptr,
     nullptr, 1, -1, 7528},
    {"IntermediateWithoutCertSignSetting2", &Fixture::viaIntermediate, &Fixture::intermediate, caPem, nullptr,
     nullptr, 2, -1, 7528},
};

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, ResultAndMessage)
{
    const HandshakeCase& c = GetParam();
    const Fixture& f = fixture();
    ServerOptions o;
    // The options hold pointers into the fixture, so the certificates are shared between cases and
    // not copied.
    o.leaf = &(f.*c.leaf);
    o.chainExtra = c.extra != nullptr ? &(f.*c.extra) : nullptr;
    // The server waits in one read, which keeps its side of the session open until the client
    // writes or closes.
    Server server(o, [](SSL* ssl, int) {
        char b[8];
        SSL_read(ssl, b, sizeof b);
    });
    ErrorListScope scope;
    KoSSLSock s;
    Client cl;
    cl.trust = c.trust();
    cl.trustPassword = c.trustPassword;
    cl.hostInCertificate = c.hostInCertificate;
    cl.validate = c.validate;
    const int rc = open(s, cl, server.port());
    // Taken right after the open, so that messages from the calls further down cannot mix into the
    // result.
    const auto got = scope.numbers();
    EXPECT_EQ(c.rc, rc) << joined(got);
    // The expected number only has to be among those posted, as a refused handshake may post
    // others beside it.
    if (c.message != 0) {
        EXPECT_TRUE(has(got, c.message)) << joined(got);
    }
    if (c.rc == 0) {
        // A handshake that succeeds must be silent: a warning left in the list counts as a failure
        // here.
        EXPECT_TRUE(got.empty()) << joined(got);
        EXPECT_EQ(1, s.isConnected());
        // Proves that the session carries data, and gives the server's pending read something to
        // return with.
        EXPECT_EQ(0, s.writePipe(reinterpret_cast<const unsigned char*>("x"), 1, 0));
    } else {
        EXPECT_EQ(0, s.isConnected());
    }
    s.closePipe();
}

INSTANTIATE_TEST_SUITE_P(Tls, Handshake, ::testing::ValuesIn(kHandshakes),
                         [](const ::testing::TestParamInfo<HandshakeCase>& i) { return std::string(i.param.label); });

// A reader that failed earlier on this thread (a missing file) leaves its
// reasons in OpenSSL's error queue; the trust store read after it decides
// from its own result, whatever the store's kind.
struct StaleCase {
    // Names the store kind in the test's name; the kinds that can be read must succeed, and the
    // last two rows must still fail.
    const char* label;
    std::string (*trust)();
    const char* trustPassword;
    int rc;
};

const StaleCase kStale[] = {
    {"Wallet", caWallet, nullptr, 0},   {"Pkcs12", caP12, "trustpw", 0},  {"Pem", caPem, nullptr, 0},
    {"Missing", missingStore, nullptr, -1}, {"Unreadable", badStore, nullptr, -1},
};

class StaleErrorQueue : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleErrorQueue, TheTrustStoreReadDecidesFromItsOwnResult)
{
    const StaleCase& c = GetParam();
    const Fixture& f = fixture();
    ServerOptions o;
    o.leaf = &f.good;
    Server server(o, [](SSL* ssl, int) {
        char b[8];
        SSL_read(ssl, b, sizeof b);
    });
    ErrorListScope scope;
    KoCryptoAPI api;
    // The functions have to be bound before the wallet reader below can be called.
    ASSERT_EQ(0, api.CryptoCallMapperInitializer());
    char password[32];
    // Reads a wallet that does not exist, which fails and leaves OpenSSL's reasons behind. The
    // error queue belongs to the thread, so the open must follow on this same thread to meet them.
    ASSERT_EQ(nullptr, api.get_p12_from_sso((f.dir + "/none.sso").c_str(), password));
    // Checks the precondition: with an empty queue the rest of the test would pass without showing
    // anything.
    ASSERT_NE(0UL, ERR_peek_error()) << "the failed read leaves its reason queued";
    KoSSLSock s;
    Client cl;
    cl.trust = c.trust();
    cl.trustPassword = c.trustPassword;
    const int rc = open(s, cl, server.port());
    const auto got = scope.numbers();
    EXPECT_EQ(c.rc, rc) << joined(got);
    if (c.rc == 0) {
        EXPECT_TRUE(got.empty()) << joined(got);
        EXPECT_EQ(0, s.writePipe(reinterpret_cast<const unsigned char*>("x"), 1, 0));
    } else {
        // A store that really is bad must still be reported as such, so ignoring the old reasons
        // may not hide new failures.
        EXPECT_TRUE(has(got, 7532)) << joined(got);
    }
    s.closePipe();
}

INSTANTIATE_TEST_SUITE_P(Tls, StaleErrorQueue, ::testing::ValuesIn(kStale),
                         [](const ::testing::TestParamInfo<StaleCase>& i) { return std::string(i.param.label); });

// An issuer whose key usage leaves out certificate signing fails under
// setting 1 with the mapped verification message and no application byte sent.
TEST(TlsIntermediate, StrictSettingRefusesAndSendsNothing)
{
    const Fixture& f = fixture();
    ServerOptions o;
    o.leaf = &f.viaIntermediate;
    o.chainExtra = &f.intermediate;
    // -2 means that the handler never ran. After a refused handshake either this or a result of 0
    // or less from SSL_read is fine; a positive count would mean that data got through.
    std::atomic<int> received{-2};
    Server server(o, [&](SSL* ssl, int) {
        char b[8];
        received = SSL_read(ssl, b, sizeof b);
    });
    ErrorListScope scope;
    KoSSLSock s;
    Client cl;
    cl.trust = f.caPem;
    EXPECT_EQ(-1, open(s, cl, server.port()));
    const auto got = scope.numbers();
    // Accepts the whole range of messages that verification results are mapped to, since the exact
    // reason reported can depend on the OpenSSL in use.
    const bool mapped = std::any_of(got.begin(), got.end(), [](unsigned short n) { return n >= 7528 && n <= 7565; });
    EXPECT_TRUE(mapped) << joined(got);
    EXPECT_EQ(1, s.getVerificationFailed());
    // The handler writes the count on the server's thread, so that thread must be through before
    // the count is judged.
    server.join();
    EXPECT_LE(received.load(), 0) << "no application byte may reach a refused server";
}

TEST(TlsProtocol, RefusedVersionKeepsTheExclusions)
{
    const Fixture& f = fixture();
    ServerOptions o;
    o.leaf = &f.good;
    // The server starts at TLS 1.3 and the client below offers 1.0 alone, so the two have no
    // version in common and the handshake cannot succeed.
    o.minVersion = TLS1_3_VERSION;
    Server server(o);
    ErrorListScope scope;
    KoSSLSock s;
    // Set before the open and compared after it: a failed handshake may not loosen the options to
    // try again with an older protocol.
    s.addOptions(0x03000000);
    Client cl;
    cl.trust = f.caPem;
    cl.methodKind = 2;  // TLS 1.0 only
    EXPECT_EQ(-1, open(s, cl, server.port()));
    const auto got = scope.numbers();
    EXPECT_TRUE(has(got, 7570)) << joined(got);
    EXPECT_EQ(0x03000000, s.getOptions()) << "no downgrade: the exclusions stay";
}

TEST(TlsProtocol, ProtocolAndCipherNamesAfterTheHandshake)
{
    const Fixture& f = fixture();
    ServerOptions o;
    o.leaf = &f.good;
    // Caps the version so that the negotiated name is known in advance; otherwise it would depend
    // on what both sides support.
    o.maxVersion = TLS1_2_VERSION;
    Server server(o, [](SSL* ssl, int) {
        char b[8];
        SSL_read(ssl, b, sizeof b);
    });
    ErrorListScope scope;
    KoSSLSock s;
    Client cl;
    cl.trust = f.caPem;
    ASSERT_EQ(0, open(s, cl, server.port())) << joined(scope.numbers());
    // Both calls hand over allocated wide texts, which the caller frees with ramFreeC.
    KoWChar* protocol = nullptr;
    KoWChar* cipher = nullptr;
    ASSERT_EQ(0, s.getSSLCPVNameUsed(&protocol));
    ASSERT_EQ(0, s.getSSLCipherNameUsed(&cipher));
    std::string p, c;
    // Narrowing by cast is enough because protocol and cipher names are plain ASCII.
    for (KoWChar* q = protocol; *q != 0; ++q)
        p += static_cast<char>(*q);
    for (KoWChar* q = cipher; *q != 0; ++q)
        c += static_cast<char>(*q);
    EXPECT_EQ("TLSv1.2", p);
    EXPECT_FALSE(c.empty());
    ramFreeC(protocol);
    ramFreeC(cipher);
    s.closePipe();
}

// One way for the client to identify itself. A row uses a key store, a certificate with its key,
// or a missing file in place of one of them; the test picks the branch by which fields are set.
struct ClientAuthCase {
    const char* label;
    const char* keyStore;  // fixture member name
    const char* keyStorePassword;
    bool pemPair;
    // Holds "keystore" or "certificate" to say which setting gets the missing file, not the file's
    // name.
    const char* missing;  // a file name that does not exist, instead of the key store
    int rc;
};

const ClientAuthCase kClientAuth[] = {
    {"Pkcs12", "p12", "clientpw", false, nullptr, 0},
    {"WalletAes", "aes", nullptr, false, nullptr, 0},
    {"WalletDes", "des", nullptr, false, nullptr, 0},
    {"PemCertificateAndKey", nullptr, nullptr, true, nullptr, 0},
    {"Pkcs12WrongPassword", "p12", "wrong", false, nullptr, -1},
    {"MissingKeyStore", nullptr, nullptr, false, "keystore", -1},
    {"MissingCertificate", nullptr, nullptr, false, "certificate", -1},
};

class ClientAuth : public ::testing::TestWithParam<ClientAuthCase> {};

TEST_P(ClientAuth, KeyStoreOrCertificate)
{
    const ClientAuthCase& c = GetParam();
    const Fixture& f = fixture();
    ServerOptions o;
    o.leaf = &f.good;
    // Makes the server insist on a client certificate, so a client that quietly sends none cannot
    // pass.
    o.requireClient = true;
    Server server(o, [](SSL* ssl, int) {
        char b[8];
        SSL_read(ssl, b, sizeof b);
    });
    ErrorListScope scope;
    KoSSLSock s;
    Client cl;
    cl.trust = f.caPem;
    if (c.keyStore != nullptr) {
        const std::string k = c.keyStore;
        // "p12" and "aes" are matched by name and anything else takes the DES wallet, so a new
        // kind in the table needs its own branch here.
        cl.keyStore = k == "p12" ? f.clientP12 : (k == "aes" ? f.clientWalletAes : f.clientWalletDes);
        cl.keyStorePassword = c.keyStorePassword;
    }
    if (c.pemPair) {
        cl.certificate = f.clientPem;
        cl.key = f.clientKey;
    }
    if (c.missing != nullptr) {
        if (std::string(c.missing) == "keystore")
            cl.keyStore = f.dir + "/missing.p12";
        else
            cl.certificate = f.dir + "/missing.pem";
    }
    const int rc = open(s, cl, server.port());
    const auto got = scope.numbers();
    EXPECT_EQ(c.rc, rc) << joined(got);
    if (c.rc == 0) {
        EXPECT_EQ(0, s.writePipe(reinterpret_cast<const unsigned char*>("x"), 1, 0));
        // Under TLS 1.3 the client can finish its handshake before the server has checked the
        // client's certificate. The client's 0 is therefore not enough, and the server's own
        // result is read once its thread has ended.
        server.join();
        EXPECT_TRUE(server.handshakeOk()) << "the server saw the client's certificate";
    } else {
        // A wrong password, a missing key store and a missing certificate all come out as the same
        // message.
        EXPECT_TRUE(has(got, 7566)) << joined(got);
    }
    s.closePipe();
}

INSTANTIATE_TEST_SUITE_P(Tls, ClientAuth, ::testing::ValuesIn(kClientAuth),
                         [](const ::testing::TestParamInfo<ClientAuthCase>& i) { return std::string(i.param.label); });

// The same pipe object opens twice against two servers, each with its own port. Had the second
// session kept using the first one's transport, its three bytes would not reach the new server.
TEST(TlsReopen, ASecondSessionOnTheSameSocketUsesItsOwnTransport)
{
    const Fixture& f = fixture();
    ErrorListScope scope;
    KoSSLSock s;
    for (int round = 0; round < 2; ++round) {
        ServerOptions o;
        o.leaf = &f.good;
        std::atomic<int> got{0};
        Server server(o, [&](SSL* ssl, int) {
            char b[4];
            got = SSL_read(ssl, b, sizeof b);
        });
        Client cl;
        cl.trust = f.caPem;
        ASSERT_EQ(0, open(s, cl, server.port())) << round << " " << joined(scope.numbers());
        ASSERT_EQ(0, s.writePipe(reinterpret_cast<const unsigned char*>("abc"), 3, 0));
        // The count is written by the server's thread, so it is read only after the join.
        server.join();
        EXPECT_EQ(3, got.load()) << round;
        s.closePipe();
        // Closing the pipe must end the TLS session too, otherwise the next round would start on
        // top of the old one.
        EXPECT_EQ(0, s.isSessionOpen());
    }
}

// Process-wide settings (default properties, providers) run in a child.
int inChild(int (*body)())
{
    // Empties the stdio buffers first, so the child does not inherit unwritten output that it
    // could print a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    // The child leaves through _exit, which skips exit handlers and static destructors that belong
    // to the parent's run.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // An ordinary exit gives the body's own code. A death by signal gives 100 plus the signal
    // number, so signal 11 shows as 111 and cannot be confused with the small codes the bodies
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Turns an outcome into an exit code, the one thing a child passes back. 0 is as expected, 10 an
// unexpected failure, 11 an unexpected success, 12 a failure without a message and 13 one with the
// wrong message.
int lastOf(KoSSLSock& s, int rc, unsigned short wanted)
{
    KoError* e = KoErrorKeeper::getLastError();
    if (wanted == 0)
        return rc == 0 ? 0 : 10;
    if (rc == 0)
        return 11;
    if (e == nullptr)
        return 12;
    return e->getMessageNumber() == wanted ? 0 : 13;
}

TEST(TlsProcessWide, LegacyProviderLoadsAndABadOneFails)
{
    // Loading a provider changes the library for the whole process, so each case has a child of
    // its own and cannot affect the other or later tests.
    EXPECT_EQ(0, inChild([]() {
        ErrorListScope scope;
        KoSSLSock s;
        s.setOpenSSLProvider("legacy,default");
        return lastOf(s, s.initSSL(0), 0);
    }));
    EXPECT_EQ(0, inChild([]() {
        ErrorListScope scope;
        KoSSLSock s;
        s.setOpenSSLProvider("no-such-provider");
        // The status is kept in a variable so that initSSL has run before lastOf looks for the
        // message.
        const int rc = s.initSSL(0);
        return lastOf(s, rc, 7582);
    }));
}

TEST(TlsProcessWide, FipsPropertiesRequiredWithoutAFipsProvider)
{
    // Without a FIPS provider the library still takes the property text; a
    // required "fips=yes" then leaves no algorithm for a context.
    EXPECT_EQ(0, inChild([]() {
        ErrorListScope scope;
        KoSSLSock s;
        // With the FIPS mode on, the configuration file is really read, so its absence must fail
        // with 7581. The next child sets the same path without the mode and must succeed.
        s.setFIPSMode(2);
        s.setOpenSSLConfigFile("/nonexistent/openssl.cnf");
        const int rc = s.initSSL(0);
        return rc == -1 && KoErrorKeeper::getLastError() != nullptr &&
                       KoErrorKeeper::getLastError()->getMessageNumber() == 7581
                   ? 0
                   : 1;
    }));
    EXPECT_EQ(0, inChild([]() {
        ErrorListScope scope;
        KoSSLSock s;
        s.setOpenSSLConfigFile("/nonexistent/openssl.cnf");  // ignored without a FIPS mode
        return s.initSSL(0) == 0 ? 0 : 1;
    }));
    EXPECT_EQ(0, inChild([]() {
        ErrorListScope scope;
        KoSSLSock s;
        s.setFIPSMode(2);
        // The result is ignored on purpose, since this may fail for want of an algorithm. What
        // counts is the property setting it leaves behind, which the fetch below tests.
        s.initSSL(0);
        // Required FIPS properties: without a FIPS provider no digest is found.
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        const int rc = md == nullptr ? 0 : 1;
        // Freeing null is allowed, so the digest needs no check whether the fetch found one.
        EVP_MD_free(md);
        return rc;
    }));
    EXPECT_EQ(0, inChild([]() {
        ErrorListScope scope;
        KoSSLSock s;
        s.setFIPSMode(1);
        // Returns 2, not 1, so the exit code tells a failed set-up from a digest that was not
        // found.
        if (s.initSSL(0) != 0)
            return 2;
        // Preferred FIPS properties still find the default provider's digest.
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        const int rc = md != nullptr ? 0 : 1;
        EVP_MD_free(md);
        return rc;
    }));
}

TEST(TlsSetters, NullTextsAreRefusedWithTheirMessages)
{
    ErrorListScope scope;
    KoSSLSock s;
    // Each refusal returns 1 and posts the message of its own setting, so the last number is
    // checked after every one of these three calls.
    EXPECT_EQ(1, s.setOpenSSLConfigFile(nullptr));
    EXPECT_EQ(7581, scope.lastNumber());
    EXPECT_EQ(1, s.setOpenSSLProvider(nullptr));
    EXPECT_EQ(7582, scope.lastNumber());
    EXPECT_EQ(1, s.setOpenSSLProviderPath(nullptr));
    EXPECT_EQ(7584, scope.lastNumber());
    EXPECT_EQ(1, s.setCertificateHostName(nullptr));
    // Gives the first name of a comma-separated list as a new text, which the caller frees with
    // ramFreeC.
    char* p = KoSSLSock::getProvider("legacy,default");
    EXPECT_STREQ("legacy", p);
    ramFreeC(p);
    char v[32];
    KoSSLSock::versionToString(v, sizeof v, 30000);
    EXPECT_STREQ("3.0.0", v);
    // The number holds the version in decimal pairs: 30215 splits into 3, 02 and 15 and gives
    // "3.2.15", without the leading zero.
    KoSSLSock::versionToString(v, sizeof v, 30215);
    EXPECT_STREQ("3.2.15", v);
}

TEST(TlsLoad, LoadOnlyBindsBothLibraries)
{
    ErrorListScope scope;
    KoSSLSock s;
    // The argument 1 stops after the libraries are loaded and bound, which is why the context is
    // still null below. With 0 the context is built as well.
    ASSERT_EQ(0, s.initSSL(1)) << joined(scope.numbers());
    EXPECT_NE(nullptr, s.getSSLMapper());
    EXPECT_NE(nullptr, s.binding);
    EXPECT_EQ(nullptr, s.getContext()) << "load only builds no context";
}

TEST(TlsLoad, MissingSslLibraryFails)
{
    ErrorListScope scope;
    KoSSLSock s;
    s.setSSLLibName("/nonexistent/libssl_missing.so");
    EXPECT_EQ(-1, s.initSSL(1));
    const auto got = scope.numbers();
    // Two messages are expected: one for the library that could not be loaded, and one for the TLS
    // set-up that fails because of it.
    EXPECT_TRUE(has(got, 2733)) << joined(got);
    EXPECT_TRUE(has(got, 7530)) << joined(got);
}

// Method kind 1 names SSL 3.0, which no context is allowed to go down to:
// the library's own minimum stays (no minimum set on the context).
TEST(TlsLoad, MethodKindOneKeepsTheLibraryMinimum)
{
    ErrorListScope scope;
    KoSSLSock s;
    s.setMethodKind(1);
    ASSERT_EQ(0, s.initSSL(0)) << joined(scope.numbers());
    ASSERT_NE(nullptr, s.getContext());
    // OpenSSL answers 0 when no minimum has been set on the context.
    EXPECT_EQ(0, SSL_CTX_get_min_proto_version(s.getContext()));
}

TEST(TlsLoad, CipherListRefused)
{
    ErrorListScope scope;
    KoSSLSock s;
    s.setCipherList("NO-SUCH-CIPHER");
    // The list is applied while the context is built, so a name that matches no cipher fails here,
    // without a server or a connection.
    EXPECT_EQ(-1, s.initSSL(0));
    EXPECT_EQ(7569, scope.lastNumber());
    char state[6];
    KoErrorKeeper::getLastError()->getSqlState(state);
    EXPECT_STREQ("08001", state);
}

// The BIO under the session: 0x505 is the custom one.
int bioKind(KoSSLSock& s) { return BIO_method_type(SSL_get_rbio(s.getConnectionObject())); }

const int kBioOf[2] = {BIO_TYPE_SOCKET, 0x505};

// The parameter is the pipe's setting for the custom BIO, so 0 and 1 show up in the test names as
// the two transports.
std::string pathName(const ::testing::TestParamInfo<int>& i) { return i.param ? "CustomBio" : "Descriptor"; }

// The data path over an open session, on either BIO (the parameter is the
// pipe's use of the custom BIO).
class TlsData : public ::testing::TestWithParam<int> {
protected:
    // Starts the server first, since the client needs its port, and sets the transport before the
    // open, which builds the session. Each test passes the function that the server runs once its
    // handshake is done.
    void start(std::function<void(SSL*, int)> serve)
    {
        ServerOptions o;
        o.leaf = &fixture().good;
        server_.reset(new Server(o, std::move(serve)));
        Client cl;
        cl.trust = fixture().caPem;
        sock_.setUseCallbacks(GetParam());
        ASSERT_EQ(0, open(sock_, cl, server_->port())) << joined(scope_.numbers());
        ASSERT_EQ(kBioOf[GetParam()], bioKind(sock_));
    }
    // The client closes first. A server still blocked in a read then sees the end of the session
    // before it is destroyed.
    void TearDown() override
    {
        sock_.closePipe();
        server_.reset();
    }
    ErrorListScope scope_;
    KoSSLSock sock_;
    std::unique_ptr<Server> server_;
};

TEST_P(TlsData, LargeWriteArrivesWholeAndReadsAskAtMostOnePiece)
{
    std::atomic<long> total{0};
    // A TLS record carries at most 16384 bytes, so 32600 bytes need at least two and the server
    // has to read in a loop. It answers only when it has them all.
    start([&](SSL* ssl, int) {
        std::vector<char> b(65536);
        long got = 0;
        while (got < 32600) {
            const int n = SSL_read(ssl, b.data(), static_cast<int>(b.size()));
            if (n <= 0)
                break;
            got += n;
        }
        total = got;
        std::string reply(32600, 'r');
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        // Waits for the client's last byte, which keeps the session open until the client has read
        // the whole reply.
        SSL_read(ssl, b.data(), 1);
    });
    std::string data(32600, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    ASSERT_EQ(0, sock_.writePipe(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0));
    std::vector<unsigned char> in(32600);
    unsigned long got = 0;
    unsigned long sum = 0;
    // One read returns no more than a piece, though the buffer has room for everything. The loop
    // adds the pieces up, and each overwrites the one before, as only the amount is checked.
    while (sum < 32600) {
        ASSERT_EQ(0, sock_.readPipe(in.data(), in.size(), &got, 0));
        EXPECT_LE(got, KO_TLS_PIECE);
        sum += got;
    }
    EXPECT_EQ(32600u, sum);
    EXPECT_EQ(0, sock_.writePipe(reinterpret_cast<const unsigned char*>("e"), 1, 0));
    server_->join();
    EXPECT_EQ(32600, total.load());
}

TEST_P(TlsData, WriteToAClosedServerFailsWithoutSignal)
{
    start([](SSL*, int fd) {
        // Lingering for zero seconds turns the server's close into a reset, so the client's writes
        // run into an error and not a quiet end.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    });
    server_->join();
    std::string chunk(20000, 'w');
    int rc = 0;
    // The first writes may still be accepted by the socket, so up to 50 are tried, a million bytes
    // in all, until one fails.
    for (int i = 0; i < 50 && rc == 0; ++i)
        rc = sock_.writePipe(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size(), 0);
    // The write that meets the error returns -1 with a message and drops the connection; a later
    // write finds no connection and returns -13.
    EXPECT_EQ(-1, rc);
    const auto got = scope_.numbers();
    EXPECT_TRUE(has(got, 7533)) << joined(got);
    EXPECT_EQ(0, sock_.isConnected());
    EXPECT_EQ(-13, sock_.writePipe(reinterpret_cast<const unsigned char*>("x"), 1, 0));
}

TEST_P(TlsData, EmptyWriteSendsNothingAndSucceeds)
{
    // -5 means that the server's function has not run, which keeps that case apart from the -1 for
    // a failed read.
    std::atomic<int> first{-5};
    start([&](SSL* ssl, int) {
        char b[4];
        first = SSL_read(ssl, b, 1);
        // Replaces the byte count by the byte itself. If the empty write had sent something, the
        // first byte would not be the 'z' written after it.
        first = first > 0 ? b[0] : -1;
    });
    EXPECT_EQ(0, sock_.writePipe(reinterpret_cast<const unsigned char*>(""), 0, 0));
    EXPECT_EQ(0, sock_.writePipe(reinterpret_cast<const unsigned char*>("z"), 1, 0));
    server_->join();
    EXPECT_EQ('z', first.load());
}

// The log shows plaintext only through the owner's filter.
const unsigned char* maskAll(void*, const unsigned char*, unsigned long length)
{
    // Static because a pointer to it is returned and must stay valid after the call. All calls
    // share it, so it suits one thread at a time.
    static unsigned char masked[64];
    std::memset(masked, '*', sizeof masked);
    // Gives null for data longer than the buffer, so a length it cannot cover is not answered with
    // too short a mask. The writes of 16 and 17 bytes below fit.
    return length <= sizeof masked ? masked : nullptr;
}

TEST_P(TlsData, PlaintextLoggedOnlyThroughTheFilter)
{
    start([](SSL* ssl, int) {
        char b[64];
        SSL_read(ssl, b, sizeof b);
        SSL_read(ssl, b, sizeof b);
    });
    // The process number in the name keeps the files of parallel runs apart.
    const std::string logDir = fixture().dir + "/log" + std::to_string(getpid());
    mkdir(logDir.c_str(), 0700);
    char cwd[1024];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // The log is looked for in the current directory, so the test moves to an empty one before
    // logging starts.
    ASSERT_EQ(0, chdir(logDir.c_str()));
    ASSERT_EQ(0, sock_.setLogging(1));
    sock_.writePipe(reinterpret_cast<const unsigned char*>("PASSWORD=hunter2"), 16, 0);
    // Set between the two writes on purpose: the first has no filter and may log its length alone,
    // the second is dumped, but masked.
    sock_.setDumpFilter(maskAll, nullptr);
    sock_.writePipe(reinterpret_cast<const unsigned char*>("SECRET=opensesame"), 17, 0);
    sock_.setLogging(0);
    // The working directory belongs to the whole process, so it goes back before anything else
    // relies on relative paths.
    ASSERT_EQ(0, chdir(cwd));
    std::string all;
    // Reads whatever files the log has made there, so the test need not know their names.
    const std::string ls = "cat '" + logDir + "'/*";
    FILE* p = popen(ls.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        all.append(buf, n);
    pclose(p);
    // The length is logged with and without a filter, which also shows that the missing plaintext
    // is not due to logging being off.
    EXPECT_NE(std::string::npos, all.find("Sending 16 bytes")) << all;
    EXPECT_NE(std::string::npos, all.find("Sending 17 bytes")) << all;
    EXPECT_EQ(std::string::npos, all.find("hunter2")) << all;
    EXPECT_EQ(std::string::npos, all.find("opensesame")) << all;
    EXPECT_NE(std::string::npos, all.find("****")) << "the filtered dump is written";
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsData, ::testing::Values(0, 1), pathName);

// The waits of a read and of the handshake, on either BIO: a flagged read
// waits up to the read wait, a timed read up to the pipe's time-out, the
// handshake up to the handshake wait (or the time-out when one is set); each
// returns its time-out status in about that time, and a session whose read
// timed out goes on.
enum class Wait { FlaggedRead, TimedRead, Handshake };

struct WaitCase {
    const char* label;
    // Also the index into kBioOf, so it must be 0 or 1.
    int useCallbacks;
    Wait wait;
    int readWait;       // ms; 0 leaves the pipe's default
    int timeout;        // the pipe's time-out, ms
    int handshakeWait;  // ms
    int rc;
    // What hasTimedOut must say after a read: 1 for an expired read wait, 0 for an expired
    // time-out. The handshake rows do not check it.
    int timedOut;
    unsigned short message;  // 0: nothing posted
};

// Each kind of wait runs once over either transport. The waits that should not apply are set far
// longer: a handshake with a time-out of 300 has a handshake wait of 600000, so returning soon
// shows that the time-out takes precedence.
const WaitCase kWaits[] = {
    {"DescriptorFlaggedRead", 0, Wait::FlaggedRead, 300, 0, 30000, -3, 1, 0},
    {"CustomBioFlaggedRead", 1, Wait::FlaggedRead, 300, 0, 30000, -3, 1, 0},
    {"DescriptorTimedRead", 0, Wait::TimedRead, 0, 300, 30000, -2, 0, 0},
    {"CustomBioTimedRead", 1, Wait::TimedRead, 0, 300, 30000, -2, 0, 0},
    {"DescriptorHandshakeWait", 0, Wait::Handshake, 0, 0, 300, -1, 0, 7529},
    {"CustomBioHandshakeWait", 1, Wait::Handshake, 0, 0, 300, -1, 0, 7529},
    {"DescriptorHandshakeTimeout", 0, Wait::Handshake, 0, 300, 600000, -1, 0, 7529},
    {"CustomBioHandshakeTimeout", 1, Wait::Handshake, 0, 300, 600000, -1, 0, 7529},
};

class TlsWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(TlsWait, ReturnsItsTimeoutInItsTime)
{
    const WaitCase& c = GetParam();
    const Fixture& f = fixture();
    // Picks the limit that should end the call. A flagged read takes its read wait; otherwise a
    // time-out above 0 comes before the handshake wait. In every row this works out at 300 ms.
    const long expected = c.wait == Wait::FlaggedRead ? c.readWait : (c.timeout > 0 ? c.timeout : c.handshakeWait);
    ErrorListScope scope;
    KoSSLSock s;
    s.setUseCallbacks(c.useCallbacks);
    s.setTrustStore(f.caPem.c_str(), nullptr);
    s.setHandshakeWait(c.handshakeWait);
    if (c.readWait > 0)
        s.setReadWait(c.readWait);
    int rc = 0;
    long ms = 0;
    std::vector<unsigned short> posted;
    if (c.wait == Wait::Handshake) {
        // Connects (the kernel accepts into the backlog) but never answers the hello.
        std::unique_ptr<kotest::Listener> silent(new kotest::Listener());
        ASSERT_TRUE(silent->ok());
        const unsigned short port = silent->port();
        s.setTimeout(c.timeout);
        // The second function is the way out if the call hangs: dropping the silent listener
        // breaks the connection, so the test fails with a message and does not block the run.
        const bool returned = returnsWithin(
            [&]() {
                // The scope sits inside the function so that it collects what is posted while the
                // call itself runs; the numbers are copied out for the checks afterwards.
                ErrorListScope own;
                const int r = s.openPipe(port, nullptr, reinterpret_cast<const unsigned char*>("localhost"), nullptr);
                posted = own.numbers();
                return r;
            },
            [&]() { silent.reset(); }, &rc, &ms);
        EXPECT_TRUE(returned) << "the handshake still waited after 30 s";
        EXPECT_EQ(c.rc, rc) << joined(posted);
        EXPECT_TRUE(has(posted, c.message)) << joined(posted);
        EXPECT_EQ(0, s.isConnected());
    } else {
        // The server says nothing until it receives a byte, so the first read below has nothing to
        // find. Its "pong" then shows that the session survived the expired wait.
        Server server(ServerOptions{&f.good}, [](SSL* ssl, int) {
            char b[4];
            if (SSL_read(ssl, b, 1) == 1)
                SSL_write(ssl, "pong", 4);
            SSL_read(ssl, b, 1);
        });
        ASSERT_EQ(0, s.openPipe(server.port(), nullptr, reinterpret_cast<const unsigned char*>("localhost"), nullptr))
            << joined(scope.numbers());
        ASSERT_EQ(kBioOf[c.useCallbacks], bioKind(s));
        // Set after the open, so that the 300 ms limit the read and not the handshake before it.
        s.setTimeout(c.timeout);
        unsigned char in[16];
        // Starts at 99 so that the 0 checked below must come from the read that timed out.
        unsigned long got = 99;
        // Fetched beforehand, so that the way out works on the plain descriptor and does not call
        // into the pipe while a read is using it.
        const int fd = s.getSocketDescriptor();
        const bool returned = returnsWithin(
            [&]() {
                ErrorListScope own;
                const int r = s.readPipe(in, sizeof in, &got, c.wait == Wait::FlaggedRead ? 1 : 0);
                posted = own.numbers();
                return r;
            },
            [fd]() { shutdown(fd, SHUT_RDWR); }, &rc, &ms);
        ASSERT_TRUE(returned) << "the read still waited after 30 s";
        EXPECT_EQ(c.rc, rc) << joined(posted);
        EXPECT_EQ(0u, got);
        EXPECT_EQ(c.timedOut, s.hasTimedOut());
        EXPECT_TRUE(posted.empty()) << "a read that finds nothing in its time posts nothing: " << joined(posted);
        // The wait stays armed after a read that ran out of time. The later read without a
        // time-out must disarm it, or it would give up early instead of waiting for its data.
        EXPECT_EQ(1, s.isReadWaitArmed());
        // The session goes on; a read without a time-out waits for its data.
        s.setTimeout(0);
        ASSERT_EQ(0, s.writePipe(reinterpret_cast<const unsigned char*>("p"), 1, 0));
        ASSERT_EQ(0, s.readPipe(in, sizeof in, &got, 0)) << joined(scope.numbers());
        EXPECT_EQ(0, s.isReadWaitArmed());
        EXPECT_EQ(4u, got);
        EXPECT_EQ(0, std::memcmp(in, "pong", 4));
        s.closePipe();
    }
    // The wait is the one asked for: not cut short, not stretched without end
    // (the upper bound is loose for a busy machine).
    EXPECT_GE(ms, expected * 8 / 10) << c.label;
    // With 300 ms expected, the check above asks for at least 240 ms and this one for less than
    // 15300 ms.
    EXPECT_LT(ms, expected + 15000) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsWait, ::testing::ValuesIn(kWaits),
                         [](const ::testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.label); });

} // namespace
