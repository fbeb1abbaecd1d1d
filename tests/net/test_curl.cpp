// The libcurl client against loopback peers: HTTPS with a test CA, CONNECT
// and SOCKS proxy tunnels over an open pipe, the streaming exchange with its
// pauses, session cookies and the Negotiate header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "argtext.h"
#include "curl_peers.h"
#include "net/kocurl.h"
#include "net/kotcpip.h"
#include "test_error_scope.h"
#include "tls_fixture.h"

namespace {

using curltest::HttpPeer;
using curltest::Seen;

const char* const kLib = KO_CURL_LIB;

const unsigned char* u8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Each char is widened to one UTF-16 unit, which is right for ASCII text only.
std::u16string w(const char* s) { return std::u16string(s, s + std::strlen(s)); }
// The result points into the string passed in. With a temporary, as in wp(w("/x")), it is valid
// until the end of the full expression, so it must not be stored in a variable.
const KoWChar* wp(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

// Searches the whole list and not just the last entry, because one failure may post several
// messages and their order is not what these tests check.
bool hasMessage(ErrorListScope& errors, unsigned short number)
{
    KoErrorList& list = errors.list();
    for (KoSize i = 0; i < list.getCount(); ++i)
        if (static_cast<KoError*>(list.getObjectAt(i))->getMessageNumber() == number)
            return true;
    return false;
}

// Gives one line per error in the form number, colon, text. Tests print it on failure and also
// search it for message arguments; an error without text leaves the part after the colon empty.
std::string allText(ErrorListScope& errors)
{
    std::string out;
    KoErrorList& list = errors.list();
    for (KoSize i = 0; i < list.getCount(); ++i) {
        const unsigned char* t = static_cast<KoError*>(list.getObjectAt(i))->getErrorText();
        out += std::to_string(static_cast<KoError*>(list.getObjectAt(i))->getMessageNumber()) + ":";
        out += t != nullptr ? reinterpret_cast<const char*>(t) : "";
        out += "\n";
    }
    return out;
}

// Certificates this file needs beyond the shared fixture.
struct Extra {
    tlstest::Issued expired, selfSigned;
    Extra()
    {
        const auto& f = tlstest::fixture();
        expired = tlstest::issue("expired", &f.ca, false, "critical,digitalSignature", "DNS:localhost", 40);
        // The validity period is moved to run from 48 hours ago to 24 hours ago, so the
        // certificate has expired whatever the date of the test run.
        X509_gmtime_adj(X509_getm_notBefore(expired.cert), -3600L * 48);
        X509_gmtime_adj(X509_getm_notAfter(expired.cert), -3600L * 24);
        // Changing the dates breaks the existing signature. Without signing again, the peer would
        // be refused for a bad signature and the expiry check would not be tested.
        X509_sign(expired.cert, f.ca.key, EVP_sha256());
        // No issuer is given, so the certificate does not lead back to the test CA.
        selfSigned = tlstest::issue("localhost", nullptr, false, "critical,digitalSignature", "DNS:localhost", 41);
    }
    ~Extra()
    {
        // The list holds pointers because an initializer list of objects would hold copies.
        for (tlstest::Issued* i : {&expired, &selfSigned}) {
            X509_free(i->cert);
            EVP_PKEY_free(i->key);
        }
    }
};

const Extra& extra()
{
    // Built on first use, so runs that need neither certificate do not pay for making them.
    static Extra e;
    return e;
}

// Answers one HTTP request on the TLS connection with "hello"; the request goes to *seen.
std::function<void(SSL*, int)> answerOnce(std::string* seen)
{
    // The handler keeps the bare pointer, so the string must outlive the server, and tests read it
    // after join. It is assigned once the request is complete; any early return leaves it empty,
    // which the tests take as proof that no request arrived.
    return [seen](SSL* ssl, int) {
        char buf[4096];
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0)
                return;
            head.append(buf, static_cast<size_t>(n));
        }
        const std::string length = curltest::headerValue(head, "Content-Length");
        size_t want = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
        // The last read may have brought part of the body along with the header. These bytes are
        // counted first, with 4 taken off for the blank line, so that the loop waits for the
        // remainder only.
        size_t have = head.size() - head.find("\r\n\r\n") - 4;
        while (have < want) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0)
                return;
            head.append(buf, static_cast<size_t>(n));
            have += static_cast<size_t>(n);
        }
        *seen = head;
        // The length of 5 matches "hello" and has to change together with it.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    };
}

// ---- binding and messages

TEST(CurlBinding, LoadsTheHttpClientLibraryByPath)
{
    ArgumentTexts texts;
    ErrorListScope errors;
    KoCURL byPath;
    ASSERT_EQ(0, byPath.loadCURLdll(kLib)) << allText(errors);
    EXPECT_TRUE(byPath.mapper().bound());
    ASSERT_EQ(0, byPath.initialize()) << allText(errors);
    EXPECT_NE(nullptr, byPath.easy());
}

TEST(CurlBinding, DerivedNameIsFoundInTheInstallDirectory)
{
    ArgumentTexts texts;
    ErrorListScope errors;
    // lib + the driver's two-letter prefix + curl28, the delivered file.
    curltest::CurlInstallDir install(kLib);
    KoCURL derived;
    EXPECT_EQ(0, derived.loadCURLdll()) << allText(errors);
    EXPECT_TRUE(derived.mapper().bound());
}

TEST(CurlBinding, MissingLibraryPostsConnectFailure)
{
    ArgumentTexts texts;
    ErrorListScope errors;
    KoCURL c;
    EXPECT_EQ(-1, c.loadCURLdll("/nonexistent/libnocurl.so"));
    ASSERT_TRUE(hasMessage(errors, KO_MSG_CURL_NOT_LOADED)) << allText(errors);
    KoError* last = errors.list().getLastError();
    // The failure to load is reported with native error 21, the same code that a refused proxy
    // tunnel gives further down.
    EXPECT_EQ(21, last->getNativeError());
    EXPECT_FALSE(c.mapper().bound());
}

TEST(CurlBinding, FailedRequestPostsTheCurlTextWithTheErrorBuffer)
{
    ArgumentTexts texts;
    ErrorListScope errors;
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    ASSERT_EQ(0, c.setHTTPSOptions(0, nullptr)) << allText(errors);
    // The listener picks a free port and gives it up at the end of the block, so the connection
    // attempt below meets a port where nobody listens.
    unsigned short closedPort;
    {
        kotest::Listener l;
        closedPort = l.port();
    }
    httpResponseBuffer response;
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    EXPECT_EQ(1, c.internalSendHTTPSRequest(url.c_str(), nullptr, nullptr, &response, nullptr, KO_REQUEST_GET));
    // Exactly one message is expected: the general text of curl and the detail from the error
    // buffer belong in the same entry.
    ASSERT_EQ(1u, errors.count()) << allText(errors);
    const std::string text = errors.lastText();
    EXPECT_NE(std::string::npos, text.find("CURL Failed to connect() to host or proxy. [")) << text;
    EXPECT_NE(std::string::npos, text.find("127.0.0.1")) << text;  // from the error buffer
    EXPECT_EQ(KO_MSG_GENERAL_ERROR, errors.lastNumber());
    ramFreeC(response.data);
}

TEST(CurlBinding, UrlsAndProviderNames)
{
    KoCURL c;
    char* url = nullptr;
    // Each text comes with its length, and the flag before the output pointer selects https. A
    // slash is put in when the path lacks one, so "p/q" and "/p" both come out with a single
    // slash, and a null path ends the URL after the port. The caller frees the result with
    // ramFreeC.
    ASSERT_EQ(0, c.createURL("h", 1, "80", 2, "p/q", 3, 1, &url));
    EXPECT_STREQ("https://h:80/p/q", url);
    ramFreeC(url);
    ASSERT_EQ(0, c.createURL("h", 1, "80", 2, "/p", 2, 0, &url));
    EXPECT_STREQ("http://h:80/p", url);
    ramFreeC(url);
    ASSERT_EQ(0, c.createURL("h", 1, "81", 2, nullptr, 0, 0, &url));
    EXPECT_STREQ("http://h:81", url);
    ramFreeC(url);
    // Takes the first name of a comma-separated list and returns it as a new string that the
    // caller frees.
    char* p = KoCURL::getProvider("fips,default");
    EXPECT_STREQ("fips", p);
    ramFreeC(p);
}

// ---- HTTPS and certificate validation

enum Path { kEasy, kStream };
enum Trust { kCaFile, kCaData, kCaP12 };

// trust and hostInCert matter on the stream path only; the easy path takes its CA file through
// setHTTPSOptions and checks the name in the URL.
struct HttpsCase {
    const char* name;
    Path path;
    int leaf;  // 0 good, 1 other host, 2 expired, 3 self-signed, 4 wildcard, 5 partial wildcard
    int validate;
    Trust trust;
    const char* hostInCert;
    bool ok;
};

// Maps the leaf number of a case to its certificate. Numbers above 4 fall through to the partial
// wildcard, so a new kind needs its own case label.
const tlstest::Issued& leafOf(int i)
{
    const auto& f = tlstest::fixture();
    switch (i) {
    case 0: return f.good;
    case 1: return f.other;
    case 2: return extra().expired;
    case 3: return extra().selfSigned;
    case 4: return f.wild;
    default: return f.partial;
    }
}

class CurlHttps : public ::testing::TestWithParam<HttpsCase> {};

TEST_P(CurlHttps, ValidatesThePeerWhenAsked)
{
    const HttpsCase& k = GetParam();
    const auto& f = tlstest::fixture();
    ArgumentTexts texts;
    ErrorListScope errors;
    std::string seen;
    tlstest::ServerOptions o;
    o.leaf = &leafOf(k.leaf);
    // The server has to be listening before the client starts, and its port is known only from
    // here on.
    tlstest::Server server(o, answerOnce(&seen));
    const std::string port = std::to_string(server.port());

    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    std::string body;
    // The easy path does the whole exchange in one call and reports failure as 1. The stream path
    // sets up, posts and reads in separate steps and reports failure as -1 from read.
    if (k.path == kEasy) {
        ASSERT_EQ(0, c.setHTTPSOptions(k.validate, f.caPem.c_str())) << allText(errors);
        httpResponseBuffer response;
        const std::string url = "https://localhost:" + port + "/x";
        const int rc = c.internalSendHTTPSRequest(url.c_str(), nullptr, nullptr, &response, nullptr, KO_REQUEST_GET);
        EXPECT_EQ(k.ok ? 0 : 1, rc) << allText(errors);
        if (response.data != nullptr)
            body.assign(response.data, response.length);
        ramFreeC(response.data);
    } else {
        ASSERT_EQ(0, c.initialize()) << allText(errors);
        const std::string dataStore = "data://" + tlstest::pemOf(f.ca.cert);
        if (k.trust == kCaFile)
            c.setSSLTrustStore(f.caPem.c_str(), nullptr);
        else if (k.trust == kCaData)
            c.setSSLTrustStore(dataStore.c_str(), nullptr);
        else
            c.setSSLTrustStore(f.caP12.c_str(), "trustpw");
        c.setValidateServerCertificate(k.validate);
        c.setHostNameInCertificate(k.hostInCert);
        ASSERT_EQ(0, c.initReadWrite(wp(w("localhost")), port.c_str(), wp(w("/x")), 1)) << allText(errors);
        // Post returns 0 even for a peer that will be refused. The TLS failure comes to light in
        // the read that follows.
        ASSERT_EQ(0, c.post("q=1", 3)) << allText(errors);
        char buf[64];
        size_t got = 0;
        const int rc = c.read(buf, sizeof buf, &got);
        EXPECT_EQ(k.ok ? 0 : -1, rc) << allText(errors);
        body.assign(buf, got);
        if (!k.ok) {
            EXPECT_TRUE(hasMessage(errors, 7528)) << allText(errors);
        }
    }
    // Waits for the server's handler, which writes seen; reading the string earlier would race
    // with it.
    server.join();
    if (k.ok) {
        EXPECT_EQ("hello", body);
        EXPECT_EQ(0u, errors.count()) << allText(errors);
    } else {
        EXPECT_EQ("", body);
        EXPECT_EQ("", seen);  // nothing reached the server
        // The easy path is not held to this. There it is enough that no request was sent.
        if (k.path == kStream) {
            EXPECT_FALSE(server.handshakeOk()) << "the name is checked in the handshake";
        }
    }
}

// Validation compares the certificate with hostInCert when that is set, and otherwise with the
// host connected to. So "other.test" accepts leaf 1 although the URL says localhost, while
// "#SERVERNAME#" stands for the connected host and is refused like no name at all. A wildcard
// covers one whole label: a.srv.test matches, a.b.srv.test does not, and a wildcard for part of a
// label matches nothing here.
const HttpsCase kHttpsCases[] = {
    {"EasyValid", kEasy, 0, 1, kCaFile, nullptr, true},
    {"EasyWrongHost", kEasy, 1, 1, kCaFile, nullptr, false},
    {"EasyExpired", kEasy, 2, 1, kCaFile, nullptr, false},
    {"EasySelfSigned", kEasy, 3, 1, kCaFile, nullptr, false},
    {"EasySelfSignedUnchecked", kEasy, 3, 0, kCaFile, nullptr, true},
    {"StreamValidFile", kStream, 0, 1, kCaFile, nullptr, true},
    {"StreamValidData", kStream, 0, 1, kCaData, nullptr, true},
    {"StreamValidPkcs12", kStream, 0, 1, kCaP12, nullptr, true},
    {"StreamWrongHost", kStream, 1, 1, kCaFile, nullptr, false},
    {"StreamExpired", kStream, 2, 1, kCaFile, nullptr, false},
    {"StreamSelfSigned", kStream, 3, 1, kCaFile, nullptr, false},
    {"StreamSelfSignedUnchecked", kStream, 3, 0, kCaFile, nullptr, true},
    {"StreamExpiredUnchecked", kStream, 2, 0, kCaFile, nullptr, true},
    {"StreamNameInCertificate", kStream, 1, 1, kCaFile, "other.test", true},
    {"StreamServerNamePlaceholder", kStream, 1, 1, kCaFile, "#SERVERNAME#", false},
    {"StreamWholeLabelWildcard", kStream, 4, 1, kCaFile, "a.srv.test", true},
    {"StreamWildcardOneLabelOnly", kStream, 4, 1, kCaFile, "a.b.srv.test", false},
    {"StreamPartialWildcard", kStream, 5, 1, kCaFile, "foo.srv.test", false},
};

INSTANTIATE_TEST_SUITE_P(Peers, CurlHttps, ::testing::ValuesIn(kHttpsCases),
                         [](const ::testing::TestParamInfo<HttpsCase>& i) { return std::string(i.param.name); });

TEST(CurlHttpsTrust, UnusableTrustStoreRefusesTheHandshake)
{
    const auto& f = tlstest::fixture();
    ArgumentTexts texts;
    ErrorListScope errors;
    std::string seen;
    tlstest::ServerOptions o;
    o.leaf = &f.good;
    tlstest::Server server(o, answerOnce(&seen));
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    ASSERT_EQ(0, c.initialize());
    // The store is not judged at this point. The following initReadWrite still succeeds, and the
    // error appears once the exchange runs.
    c.setSSLTrustStore(f.badFile.c_str(), nullptr);
    const std::string port = std::to_string(server.port());
    ASSERT_EQ(0, c.initReadWrite(wp(w("localhost")), port.c_str(), wp(w("/x")), 1));
    // The result is left open, because the test demands failure from the read and not from a
    // certain step before it.
    c.post("q", 1);
    char buf[16];
    size_t got = 0;
    EXPECT_EQ(-1, c.read(buf, sizeof buf, &got));
    server.join();
    ASSERT_TRUE(hasMessage(errors, KO_MSG_TLS_TRUST_STORE)) << allText(errors);
    EXPECT_EQ("", seen);
}

TEST(CurlHttpsPost, BodyGoesOutWithItsLength)
{
    const auto& f = tlstest::fixture();
    ArgumentTexts texts;
    ErrorListScope errors;
    std::string seen;
    tlstest::ServerOptions o;
    o.leaf = &f.good;
    tlstest::Server server(o, answerOnce(&seen));
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    ASSERT_EQ(0, c.setHTTPSOptions(1, f.caPem.c_str()));
    // The list is built and freed through the mapper, so both calls go to the same loaded library.
    // libcurl uses the list during the transfer, so it is freed after the request.
    curl_slist* headers = c.mapper().curl_slist_append(nullptr, "X-Test: yes");
    httpResponseBuffer response;
    // Collects the header lines of the answer. The entries are allocated strings that the caller
    // frees one by one, as the loop at the end does.
    KoArrayPVoid lines;
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/token";
    EXPECT_EQ(0, c.internalSendHTTPSRequest(url.c_str(), headers, "0123456789", &response, &lines, KO_REQUEST_POST))
        << allText(errors);
    server.join();
    c.mapper().curl_slist_free_all(headers);
    EXPECT_EQ(0u, seen.find("POST /token HTTP/1.1\r\n")) << seen;
    // The length comes from the body text, 10 characters here, as the caller passes no length.
    EXPECT_EQ("10", curltest::headerValue(seen, "Content-Length"));
    EXPECT_EQ("yes", curltest::headerValue(seen, "X-Test"));
    EXPECT_EQ("0123456789", seen.substr(seen.find("\r\n\r\n") + 4));
    ASSERT_NE(nullptr, response.data);
    EXPECT_EQ("hello", std::string(response.data, response.length));
    ASSERT_GE(lines.getCount(), 2u);
    EXPECT_EQ(0, std::strncmp(static_cast<const char*>(reinterpret_cast<void*>(lines.getObjectAt(0))), "HTTP/1.1 200", 12));
    for (KoSize i = 0; i < lines.getCount(); ++i)
        ramFreeC(reinterpret_cast<void*>(lines.getObjectAt(i)));
    ramFreeC(response.data);
}

// ---- OpenSSL settings of the TLS context

struct ProviderCase {
    const char* name;
    const char* provider;
    const char* configFile;
    int fipsMode;
    unsigned short message;  // 0: the request succeeds
    const char* argument;
};

class CurlProviders : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(CurlProviders, ContextSettingsAreAppliedOrRefused)
{
    const ProviderCase& k = GetParam();
    const auto& f = tlstest::fixture();
    ArgumentTexts texts;
    ErrorListScope errors;
    std::string seen;
    tlstest::ServerOptions o;
    o.leaf = &f.good;
    tlstest::Server server(o, answerOnce(&seen));
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    ASSERT_EQ(0, c.initialize());
    c.setSSLTrustStore(f.caPem.c_str(), nullptr);
    c.setOpenSSLProvider(k.provider);
    c.setOpenSSLConfigFile(k.configFile);
    c.setOpenSSLFIPSMode(k.fipsMode);
    // The settings above are only stored by their setters as far as the test can see, so success
    // or refusal is judged after the read.
    const std::string port = std::to_string(server.port());
    ASSERT_EQ(0, c.initReadWrite(wp(w("localhost")), port.c_str(), nullptr, 1));
    ASSERT_EQ(0, c.post("q", 1));
    char buf[16];
    size_t got = 0;
    const int rc = c.read(buf, sizeof buf, &got);
    server.join();
    if (k.message == 0) {
        EXPECT_EQ(0, rc) << allText(errors);
        EXPECT_EQ("hello", std::string(buf, got));
    } else {
        EXPECT_EQ(-1, rc);
        ASSERT_TRUE(hasMessage(errors, k.message)) << allText(errors);
        EXPECT_NE(std::string::npos, allText(errors).find(k.argument)) << allText(errors);
        EXPECT_EQ("", seen);
    }
}

// The unknown provider stands first in its list, and the message must name it alone in brackets
// and not the whole list. The last row combines FIPS mode with a configuration file that does not
// exist, and the message has to carry its path.
const ProviderCase kProviderCases[] = {
    {"NamedProviderLoads", "default,legacy", nullptr, 0, 0, nullptr},
    {"UnknownProvider", "nosuchprovider,default", nullptr, 0, KO_MSG_TLS_PROVIDER, "[nosuchprovider]"},
    {"MissingFipsConfiguration", nullptr, "/nonexistent/ko-fips.cnf", 1, KO_MSG_TLS_CONFIG_FILE,
     "/nonexistent/ko-fips.cnf"},
};

INSTANTIATE_TEST_SUITE_P(Context, CurlProviders, ::testing::ValuesIn(kProviderCases),
                         [](const ::testing::TestParamInfo<ProviderCase>& i) { return std::string(i.param.name); });

// ---- proxy tunnels over an open pipe

struct TunnelCase {
    const char* name;
    // Mode 1 sends CONNECT with HTTP/1.1 and mode 3 with HTTP/1.0. Mode 2 builds an https URL, and
    // 4 to 7 select the SOCKS variants; the tests below cover these.
    int mode;
    const char* expectedAuth;  // Base64 of user:password the proxy wants, or ""
    const char* user;
    const char* password;
    bool ok;
    const char* requestLine;
    const char* refusal;       // the proxy's answer instead of a tunnel, or ""
    unsigned short failure;    // the message a refused tunnel posts
    const char* argument;      // and text it carries
};

class CurlConnectTunnel : public ::testing::TestWithParam<TunnelCase> {};

TEST_P(CurlConnectTunnel, RunsTheProxyHandshakeOverThePipe)
{
    const TunnelCase& k = GetParam();
    ArgumentTexts texts;
    ErrorListScope errors;
    curltest::ConnectProxy proxy(k.expectedAuth, k.refusal);
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    const std::string proxyPort = std::to_string(proxy.port());
    // The authentication flag follows from whether the case has a user, so the row without
    // credentials runs with it switched off.
    ASSERT_EQ(0, c.initializeCURL("127.0.0.1", proxyPort.c_str(), k.mode, k.user != nullptr ? 1 : 0, k.user,
                                  k.password))
        << allText(errors);
    ASSERT_EQ(0, c.setupCurlURL("target.test", "4242"));
    EXPECT_STREQ("http://target.test:4242", c.getTunnelURL());
    ASSERT_EQ(0, c.setProxySetOpts()) << allText(errors);
    KoTCPIP pipe;
    // The pipe connects to the proxy, not to target.test, and curlConnect then runs the handshake
    // over this open socket. From there on the pipe reaches the target through the proxy.
    ASSERT_EQ(0, pipe.openPipe(proxy.port(), nullptr, u8("127.0.0.1"), nullptr)) << allText(errors);
    const int rc = c.curlConnect(&pipe);
    if (k.ok) {
        ASSERT_EQ(0, rc) << allText(errors);
        // A reply to data sent through the pipe itself proves that the socket is still usable
        // after libcurl has finished with it.
        ASSERT_EQ(0, pipe.writePipe(u8("ping"), 4, 0));
        unsigned char buf[64];
        unsigned long got = 0;
        ASSERT_EQ(0, pipe.readPipe(buf, sizeof buf, &got, 0)) << allText(errors);
        EXPECT_EQ("echo:ping", std::string(reinterpret_cast<char*>(buf), got));
    } else {
        EXPECT_EQ(1, rc);
        EXPECT_TRUE(hasMessage(errors, k.failure)) << allText(errors);
        // The row "7500 [" can match inside a message text only, since allText puts a colon after
        // the number.
        EXPECT_NE(std::string::npos, allText(errors).find(k.argument)) << allText(errors);
        EXPECT_EQ(21, errors.list().getLastError()->getNativeError());
        EXPECT_EQ(std::string::npos, allText(errors).find("wrong")) << "the password must not show";
    }
    c.curlCleanUp();  // the pipe, not libcurl, owns the socket
    pipe.closePipe();
    proxy.join();
    ASSERT_FALSE(proxy.requests.empty());
    // The last request counts, so an earlier attempt by the client would not upset the check.
    EXPECT_EQ(k.requestLine, proxy.requests.back());
    EXPECT_EQ(k.ok, proxy.tunnelled);
    if (k.ok && k.expectedAuth[0] != 0) {
        EXPECT_EQ(std::string("Basic ") + k.expectedAuth, proxy.authorizations.back());
    }
}

// A proxy that wants credentials gives the authentication message with the user in brackets, empty
// when none was set. Other refusals differ by status: 502 is reported as a refused connection with
// target host and port, while 403 ends in the system error message.
const TunnelCase kTunnelCases[] = {
    {"Open", 1, "", nullptr, nullptr, true, "CONNECT target.test:4242 HTTP/1.1", "", 0, ""},
    {"Http10", 3, "", nullptr, nullptr, true, "CONNECT target.test:4242 HTTP/1.0", "", 0, ""},
    // "tunnel:secret" and "tunnel:wrong".
    {"Authenticated", 1, "dHEgmuEeVtUlZ9VekI==", "tunnel", "secret", true, "CONNECT target.test:4242 HTTP/1.1", "", 0,
     ""},
    {"WrongPassword", 1, "dHEgmuEeVtUlZ9VekI==", "tunnel", "wrong", false, "CONNECT target.test:4242 HTTP/1.1", "",
     KO_MSG_CURL_PROXY_AUTH, "[tunnel]"},
    {"NoCredentials", 1, "dHEgmuEeVtUlZ9VekI==", nullptr, nullptr, false, "CONNECT target.test:4242 HTTP/1.1", "",
     KO_MSG_CURL_PROXY_AUTH, "[]"},
    {"BadGateway", 1, "", nullptr, nullptr, false, "CONNECT target.test:4242 HTTP/1.1", "502 Bad Gateway",
     KO_MSG_CURL_REFUSED, "[target.test] [4242]"},
    {"Forbidden", 1, "", nullptr, nullptr, false, "CONNECT target.test:4242 HTTP/1.1", "403 Forbidden",
     KO_MSG_NET_SYSTEM_ERROR, "7500 ["},
};

INSTANTIATE_TEST_SUITE_P(Peers, CurlConnectTunnel, ::testing::ValuesIn(kTunnelCases),
                         [](const ::testing::TestParamInfo<TunnelCase>& i) { return std::string(i.param.name); });

// byName tells whether the proxy received the host as a name or as an address, which decides who
// resolves it.
struct SocksCase {
    const char* name;
    int mode;
    const char* host;
    int version;
    bool byName;
    const char* destination;
};

class CurlSocksTunnel : public ::testing::TestWithParam<SocksCase> {};

TEST_P(CurlSocksTunnel, AsksTheProxyForTheTarget)
{
    const SocksCase& k = GetParam();
    ArgumentTexts texts;
    ErrorListScope errors;
    curltest::SocksProxy proxy;
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    const std::string proxyPort = std::to_string(proxy.port());
    // Same order as for CONNECT: proxy first, then target, then the options, and the pipe last.
    ASSERT_EQ(0, c.initializeCURL("127.0.0.1", proxyPort.c_str(), k.mode, 0, nullptr, nullptr));
    ASSERT_EQ(0, c.setupCurlURL(k.host, "4243"));
    ASSERT_EQ(0, c.setProxySetOpts()) << allText(errors);
    KoTCPIP pipe;
    ASSERT_EQ(0, pipe.openPipe(proxy.port(), nullptr, u8("127.0.0.1"), nullptr));
    ASSERT_EQ(0, c.curlConnect(&pipe)) << allText(errors);
    ASSERT_EQ(0, pipe.writePipe(u8("ping"), 4, 0));
    unsigned char buf[64];
    unsigned long got = 0;
    ASSERT_EQ(0, pipe.readPipe(buf, sizeof buf, &got, 0)) << allText(errors);
    EXPECT_EQ("echo:ping", std::string(reinterpret_cast<char*>(buf), got));
    c.curlCleanUp();
    pipe.closePipe();
    proxy.join();
    EXPECT_EQ(k.version, proxy.version);
    EXPECT_EQ(k.byName, proxy.byName);
    EXPECT_EQ(k.destination, proxy.destination);
}

// Modes 4 and 5 send the proxy an address, modes 6 and 7 send it the name. SOCKS4A still announces
// version 4, so the version alone does not tell modes 4 and 6 apart.
const SocksCase kSocksCases[] = {
    {"Socks4", 4, "127.0.0.1", 4, false, "127.0.0.1:4243"},
    {"Socks4A", 6, "target.test", 4, true, "target.test:4243"},
    {"Socks5", 5, "127.0.0.1", 5, false, "127.0.0.1:4243"},
    {"Socks5ResolvedAtProxy", 7, "target.test", 5, true, "target.test:4243"},
};

INSTANTIATE_TEST_SUITE_P(Peers, CurlSocksTunnel, ::testing::ValuesIn(kSocksCases),
                         [](const ::testing::TestParamInfo<SocksCase>& i) { return std::string(i.param.name); });

TEST(CurlTunnelUrl, HttpsTunnelModeBuildsAnHttpsUrl)
{
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    // Nothing connects here, so the proxy port 1 is just a filler; only the URL is built.
    ASSERT_EQ(0, c.initializeCURL("127.0.0.1", "1", 2, 0, nullptr, nullptr));
    ASSERT_EQ(0, c.setupCurlURL("db.example", "443"));
    EXPECT_STREQ("https://db.example:443", c.getTunnelURL());
}

// ---- streaming exchange

std::string pattern(size_t n, char seed)
{
    // The text repeats after 23 characters, 'a' to 'w' for seed 'a'. As neither 1000 nor 16384 is
    // a multiple of 23, a lost or doubled block of either size would shift the text and show in
    // the comparison.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i % 23);
    return s;
}

TEST(CurlStream, UploadAndDownloadPauseAndResume)
{
    ArgumentTexts texts;
    ErrorListScope errors;
    const std::string down = pattern(40000, 'a');
    // The handler refers to down, which is declared first and so outlives the peer.
    HttpPeer peer([&down](const Seen&, size_t) { return curltest::okAnswer(down); });
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    ASSERT_EQ(0, c.initialize());
    const std::string port = std::to_string(peer.port());
    ASSERT_EQ(0, c.initReadWrite(wp(w("127.0.0.1")), port.c_str(), wp(w("/stream")), 0)) << allText(errors);
    const std::string up = pattern(20000, 'A');
    // Announces the total before the first half goes out. The request then carries Content-Length
    // 20000 although the first post brings only 10000 bytes.
    c.setUploadLength(up.size());
    ASSERT_EQ(0, c.post(up.data(), 10000)) << allText(errors);
    EXPECT_TRUE(c.isPaused()) << "the upload waits for the rest";
    EXPECT_TRUE(peer.seen().empty());
    ASSERT_EQ(0, c.post(up.data() + 10000, 10000)) << allText(errors);
    // The answer outgrows the 16384-byte receive buffer: the download pauses.
    EXPECT_TRUE(c.isPaused());
    std::string got;
    char buf[1000];
    // Reads take 1000 bytes at most, so the 40000 bytes need at least 40 rounds, and the paused
    // download has to resume along the way. Requiring n above 0 keeps the loop from running
    // forever.
    while (got.size() < down.size()) {
        size_t n = 0;
        ASSERT_EQ(0, c.read(buf, sizeof buf, &n)) << allText(errors) << " after " << got.size();
        ASSERT_GT(n, 0u);
        got.append(buf, n);
    }
    EXPECT_EQ(down, got);
    // Starts at a value other than 0, so the check below proves that a failed read resets the
    // count.
    size_t n = 99;
    EXPECT_EQ(-1, c.read(buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(KO_MSG_CURL_NO_DATA, errors.lastNumber());
    const auto seen = peer.seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0u, seen[0].head.find("POST /stream HTTP/1.1\r\n"));
    EXPECT_EQ("20000", curltest::headerValue(seen[0].head, "Content-Length"));
    EXPECT_EQ(up, seen[0].body);
}

TEST(CurlStream, StatusOtherThan200IsAnError)
{
    ArgumentTexts texts;
    ErrorListScope errors;
    HttpPeer peer([](const Seen&, size_t) {
        return std::string("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
    });
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    ASSERT_EQ(0, c.initialize());
    const std::string port = std::to_string(peer.port());
    ASSERT_EQ(0, c.initReadWrite(wp(w("127.0.0.1")), port.c_str(), nullptr, 0));
    // The exchange itself works, so post succeeds. The status is turned into an error when the
    // answer is read.
    ASSERT_EQ(0, c.post("x", 1));
    char buf[8];
    size_t n = 0;
    EXPECT_EQ(-1, c.read(buf, sizeof buf, &n));
    EXPECT_EQ(KO_MSG_CURL_HTTP_STATUS, errors.lastNumber());
    EXPECT_NE(std::string::npos, errors.lastText().find("503"));
}

// ---- cookies and the Negotiate header

struct CookieCase {
    const char* name;
    int mode;
    const char* cookieName;
    const char* setCookie;
    bool found;
};

class CurlCookies : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CurlCookies, SessionCookieReplacesTheNegotiateHeader)
{
    const CookieCase& k = GetParam();
    ArgumentTexts texts;
    ErrorListScope errors;
    const std::string setCookie = std::string("Set-Cookie: ") + k.setCookie + "; Path=/\r\n";
    // Only the first answer sets the cookie. If it turns up in the second request, the client kept
    // it and sent it back.
    HttpPeer peer([&setCookie](const Seen&, size_t i) { return curltest::okAnswer("ok", i == 0 ? setCookie : ""); });
    KoCURL c;
    ASSERT_EQ(0, c.loadCURLdll(kLib));
    ASSERT_EQ(0, c.initialize());
    c.setCookie(k.cookieName, k.mode);
    const unsigned char ticket[] = {0x60, 0x82, 0x01, 0x02, 'k', 'r', 'b'};
    // The size is passed because the ticket is binary. Its 7 bytes encode to 12 Base64 characters,
    // with two padding signs for the single byte left over after two groups of three.
    ASSERT_EQ(0, c.setKerberosTicket(ticket, sizeof ticket));
    EXPECT_STREQ("Authorization: Negotiate YIIBAmtyYg==", c.getNegotiateHeader());
    const std::string port = std::to_string(peer.port());
    ASSERT_EQ(0, c.initReadWrite(wp(w("127.0.0.1")), port.c_str(), wp(w("/q")), 0));
    // Both rounds use the same connection settings, so a difference between the two requests comes
    // from the cookie alone.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, c.post("x", 1)) << allText(errors);
        char buf[8];
        size_t n = 0;
        ASSERT_EQ(0, c.read(buf, sizeof buf, &n)) << allText(errors);
        EXPECT_EQ("ok", std::string(buf, n));
    }
    EXPECT_EQ(k.found ? 1 : 0, c.doesCookieExist());
    const auto seen = peer.seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Negotiate YIIBAmtyYg==", curltest::headerValue(seen[0].head, "Authorization"));
    // Once the session cookie is found, the ticket is no longer sent. In the other rows the header
    // stays, although the cookie itself goes back in every case.
    EXPECT_EQ(k.found ? "" : "Negotiate YIIBAmtyYg==", curltest::headerValue(seen[1].head, "Authorization"));
    EXPECT_NE(std::string::npos, curltest::headerValue(seen[1].head, "Cookie").find(k.setCookie));
}

// The rows "plain" and "sid" without a match show that just any cookie is not enough: in mode 0
// even JSESSIONID is passed over when another name was asked for.
const CookieCase kCookieCases[] = {
    {"KnownSessionName", 1, nullptr, "JSESSIONID=abc123", true},
    {"HadoopAuth", 1, nullptr, "hadoop.auth=xyz", true},
    {"KnownModeOtherCookie", 1, nullptr, "plain=1", false},
    {"NamedCookie", 0, "sid", "sid=42", true},
    {"NamedCookieAbsent", 0, "sid", "JSESSIONID=abc123", false},
};

INSTANTIATE_TEST_SUITE_P(Peers, CurlCookies, ::testing::ValuesIn(kCookieCases),
                         [](const ::testing::TestParamInfo<CookieCase>& i) { return std::string(i.param.name); });

} // namespace
