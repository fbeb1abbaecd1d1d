// The connection's libcurl client: the proxy tunnel set-up from the
// connection's proxy options, and the access-token request against a local
// HTTPS endpoint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ramgbvar.h"
#include "tests/odbc/conn/conn_access.h"
#include "net/argtext.h"
#include "net/curl_peers.h"
#include "net/kotcpip.h"
#include "net/tls_fixture.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/conncurl.h"

namespace {

// Concrete connection that the tests can construct: the overrides do no work, and setText fills
// text options the way the options own them, as heap copies.
class CurlConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    CurlConnection() : BaseConnection(nullptr) {}
    // Hands out no statement: *out is set to null and the call returns 1, the value a failed call
    // returns elsewhere in these tests.
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    // Replaces a text option with a private copy. The old text is freed first, so value must not
    // point into the option's current text. A null value leaves the option null, which is how a
    // case without credentials is configured.
    void setText(KoOptionId id, const char* value)
    {
        ramFreeC(ConnAccess::settings(*this).options[id].text8);
        ConnAccess::settings(*this).options[id].text8 = nullptr;
        if (value != nullptr) {
            // The extra byte holds the terminator, which the copy below takes along: "secret"
            // needs 7 bytes.
            ConnAccess::settings(*this).options[id].text8 = static_cast<char*>(ramAlloc(std::strlen(value) + 1));
            std::memcpy(ConnAccess::settings(*this).options[id].text8, value, std::strlen(value) + 1);
        }
    }
};

// Collects the errors raised during a test in its own list, so that failures can be checked by
// number and text. Members are destroyed in reverse order, so conn goes before the list and the
// curl installation it was built after.
class ConnCurl : public ::testing::Test {
protected:
    void SetUp() override { KoErrorKeeper::setErrorList(&list); }
    // The list is a member of the fixture, so the keeper has to let go of it before the fixture is
    // destroyed.
    void TearDown() override { KoErrorKeeper::giveUpErrorList(); }
    // Renders each error as "odbc/message:text" on its own line, for instance "60/209:...". The
    // token cases search for such prefixes, so changing this format breaks their expectations.
    std::string allText()
    {
        std::string out;
        for (KoSize i = 0; i < list.getCount(); ++i) {
            KoError* e = list.getErrorAt(i);
            const unsigned char* t = e->getErrorText();
            out += std::to_string(e->getOdbcErrorNumber()) + "/" + std::to_string(e->getMessageNumber()) + ":" +
                   (t != nullptr ? reinterpret_cast<const char*>(t) : "") + "\n";
        }
        return out;
    }
    ArgumentTexts texts;
    curltest::CurlInstallDir install{KO_CURL_LIB};
    BaseErrorList list;
    CurlConnection conn;
};

// Views a UTF-16 literal as the 16-bit units setupCURL takes. Nothing is copied, so the result
// lives only as long as its argument.
const unsigned short* w16(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

TEST_F(ConnCurl, TunnelNeedsAProxyMode)
{
    // With mode 0 the set-up must fail with exactly one error, 60/6196, and leave no curl client
    // behind on the connection.
    ConnAccess::settings(conn).options[OPT_ProxyMode].number = 0;
    EXPECT_EQ(1, conn.setupCURL(w16(u"target.test"), w16(u"4242")));
    ASSERT_EQ(1u, list.getCount());
    EXPECT_EQ(6196, list.getErrorAt(0)->getMessageNumber());
    EXPECT_EQ(60, list.getErrorAt(0)->getOdbcErrorNumber());
    EXPECT_EQ(nullptr, conn.curl);
}

struct TunnelCase {
    const char* name;
    const char* user;
    const char* password;
    const char* expected;  // Proxy-Authorization the proxy sees last
};

class ConnCurlTunnel : public ConnCurl, public ::testing::WithParamInterface<TunnelCase> {};

TEST_P(ConnCurlTunnel, ProxyOptionsDriveTheTunnel)
{
    const TunnelCase& k = GetParam();
    // "tunnel:secret" in Base64 when credentials are configured.
    curltest::ConnectProxy proxy(k.user != nullptr ? "dHVubmVsOnNlY3JldA==" : "");
    ConnAccess::settings(conn).options[OPT_ProxyMode].number = 1;
    conn.setText(OPT_ProxyHost, "127.0.0.1");
    ConnAccess::settings(conn).options[OPT_ProxyPort].number = proxy.port();
    conn.setText(OPT_ProxyUser, k.user);
    conn.setText(OPT_ProxyPassword, k.password);
    ASSERT_EQ(0, conn.setupCURL(w16(u"target.test"), w16(u"4242"))) << allText();
    ASSERT_NE(nullptr, conn.curl);
    EXPECT_EQ(1, conn.curlTunnel);
    EXPECT_STREQ("http://target.test:4242", conn.curl->getTunnelURL());
    KoTCPIP pipe;
    // The pipe goes to the local proxy, not to target.test. The target's name travels only inside
    // the CONNECT request, so it never has to resolve.
    ASSERT_EQ(0, pipe.openPipe(proxy.port(), nullptr, reinterpret_cast<const unsigned char*>("127.0.0.1"), nullptr));
    ASSERT_EQ(0, conn.curl->curlConnect(&pipe)) << allText();
    ASSERT_EQ(0, pipe.writePipe(reinterpret_cast<const unsigned char*>("hi"), 2, 0));
    unsigned char buf[32];
    unsigned long got = 0;
    ASSERT_EQ(0, pipe.readPipe(buf, sizeof buf, &got, 0));
    // The buffer is not terminated, so the string is built from the byte count: "echo:hi" is 7
    // bytes.
    EXPECT_EQ("echo:hi", std::string(reinterpret_cast<char*>(buf), got));
    // The client was connected over this pipe, so it is cleaned up while the pipe is still open.
    conn.curl->curlCleanUp();
    pipe.closePipe();
    // The proxy's records are read only after the join, once it has finished adding to them.
    proxy.join();
    ASSERT_FALSE(proxy.requests.empty());
    // Only the last request counts, so an earlier CONNECT sent without credentials would not fail
    // the test.
    EXPECT_EQ("CONNECT target.test:4242 HTTP/1.1", proxy.requests.back());
    EXPECT_EQ(k.expected, proxy.authorizations.back());
}

const TunnelCase kTunnels[] = {
    {"Open", nullptr, nullptr, ""},
    {"Authenticated", "tunnel", "secret", "Basic dHVubmVsOnNlY3JldA=="},
};

INSTANTIATE_TEST_SUITE_P(Proxy, ConnCurlTunnel, ::testing::ValuesIn(kTunnels),
                         [](const ::testing::TestParamInfo<TunnelCase>& i) { return std::string(i.param.name); });

// ---- access token

class TokenStrategy : public AzureEntraAccessTokenStrategy::BaseStrategy {
public:
    explicit TokenStrategy(std::string url) : url_(std::move(url)) {}
    const char* getRequestURL() const override { return url_.c_str(); }
    const char* getRequestBody() const override { return "grant_type=client_credentials&client_secret=s3cret"; }
    std::size_t getHeaderCount() const override { return 2; }
    const char* getHeaderLine(std::size_t i) const override
    {
        return i == 0 ? "Content-Type: application/x-www-form-urlencoded" : "Accept: application/json";
    }
    // This number comes back as the second half of the expected prefixes "21/209:" and "60/209:".
    unsigned short getMessageNumber() const override { return 209; }

private:
    std::string url_;
};

// One HTTPS answer with status and JSON body; the request lands in *seen.
std::function<void(SSL*, int)> answer(const std::string& status, const std::string& body, std::string* seen)
{
    // Status and body are captured by value because the handler runs after answer() has returned.
    // seen is a plain pointer, so its string must outlive the server.
    return [status, body, seen](SSL* ssl, int) {
        char buf[4096];
        std::string request;
        size_t want = std::string::npos;
        // A request may arrive in several reads. Until the blank line is found the total is
        // unknown; then want becomes header end + 4 + Content-Length. With the blank line at
        // offset 200 and the 50-byte token body, reading stops at 254 bytes. A missing length
        // counts as 0.
        while (want == std::string::npos || request.size() < want) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0)
                return;
            request.append(buf, static_cast<size_t>(n));
            const size_t end = request.find("\r\n\r\n");
            if (want == std::string::npos && end != std::string::npos)
                want = end + 4 + std::strtoul(curltest::headerValue(request, "Content-Length").c_str(), nullptr, 10);
        }
        *seen = request;
        const std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    };
}

// A non-null token marks a case that must succeed; expiresIn is compared only then, and inMessage
// only in failing cases.
struct TokenCase {
    const char* name;
    const char* status;
    const char* body;
    bool diagnostics;
    bool trusted;
    const char* token;       // expected token, or null
    long long expiresIn;
    const char* inMessage;   // expected in the error text, or null
};

class ConnCurlToken : public ConnCurl, public ::testing::WithParamInterface<TokenCase> {
protected:
    void TearDown() override
    {
        // The variable belongs to the whole process, so it is removed here even when an assertion
        // ended the test early; otherwise later cases would run with diagnostics on.
        unsetenv("VEVOZ_DIAGNOSTICS");
        ConnCurl::TearDown();
    }
};

TEST_P(ConnCurlToken, RequestsAndReadsTheToken)
{
    const TokenCase& k = GetParam();
    const auto& f = tlstest::fixture();
    if (k.diagnostics)
        setenv("VEVOZ_DIAGNOSTICS", "1", 1);
    std::string seen;
    tlstest::ServerOptions o;
    // The trust store below holds the same CA in every case, so the server's certificate alone
    // decides whether the client accepts the endpoint.
    o.leaf = k.trusted ? &f.good : &f.untrusted;
    tlstest::Server server(o, answer(k.status, k.body, &seen));
    ConnAccess::settings(conn).options[OPT_ValidateServerCertificate].number = 1;
    conn.setText(OPT_TrustStore, f.caPem.c_str());
    TokenStrategy strategy("https://localhost:" + std::to_string(server.port()) + "/tenant/oauth2/v2.0/token");
    AccessTokenInfo token;
    const short rc = conn.getAzureEntraAccessToken(strategy, token);
    // Joining first ensures the handler has finished writing seen before the checks read it.
    server.join();
    if (k.token != nullptr) {
        ASSERT_EQ(0, rc) << allText();
        ASSERT_NE(nullptr, token.token);
        EXPECT_STREQ(k.token, token.token);
        EXPECT_EQ(k.expiresIn, token.expiresIn);
        EXPECT_EQ(0u, list.getCount()) << allText();
    } else {
        EXPECT_EQ(1, rc);
        EXPECT_EQ(nullptr, token.token);
        ASSERT_GE(list.getCount(), 1u);
        const std::string text = allText();
        EXPECT_EQ(std::string::npos, text.find("7572")) << text;
        if (k.inMessage != nullptr) {
            EXPECT_NE(std::string::npos, text.find(k.inMessage)) << text;
        }
        EXPECT_EQ(std::string::npos, text.find("s3cret")) << "the request's secret must not show";
    }
    if (k.trusted) {
        // A result of 0 means the request starts with this line, not merely that it contains it.
        EXPECT_EQ(0u, seen.find("POST /tenant/oauth2/v2.0/token HTTP/1.1\r\n")) << seen;
        EXPECT_EQ("application/x-www-form-urlencoded", curltest::headerValue(seen, "Content-Type"));
        EXPECT_EQ("grant_type=client_credentials&client_secret=s3cret", seen.substr(seen.find("\r\n\r\n") + 4));
    } else {
        // The client must reject the certificate before sending anything, so the secret in the
        // body never reaches the endpoint.
        EXPECT_EQ("", seen);
    }
}

// The first body hides a brace inside a nested string and escapes a slash, so skipping must
// respect strings and "a\/b" must read as "a/b". An expiry is accepted as number or text. Unusable
// answers give 21, a rejected certificate 60.
const TokenCase kTokenCases[] = {
    {"Token", "200 OK", R"({"token_type":"Bearer","expires_in":3599,"ext":{"a":[1,"}"]},"access_token":"eyJ0.a\/b"})",
     false, true, "eyJ0.a/b", 3599, nullptr},
    {"TokenExpiryAsText", "200 OK", R"({"access_token":"tok","expires_in":"60"})", false, true, "tok", 60, nullptr},
    {"ErrorAnswerWithDiagnostics", "401 Unauthorized",
     R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided."})", true, true,
     nullptr, 0, "[Error:invalid_client AADSTS7000215: Invalid client secret provided.]"},
    {"ErrorAnswerPlain", "401 Unauthorized", R"({"error":"invalid_client"})", false, true, nullptr, 0, "21/209:"},
    {"EmptyToken", "200 OK", R"({"access_token":""})", false, true, nullptr, 0, "21/209:"},
    {"UntrustedEndpoint", "200 OK", R"({"access_token":"never"})", false, false, nullptr, 0, "60/209:"},
};

INSTANTIATE_TEST_SUITE_P(Endpoint, ConnCurlToken, ::testing::ValuesIn(kTokenCases),
                         [](const ::testing::TestParamInfo<TokenCase>& i) { return std::string(i.param.name); });

TEST(ConnCurlJson, ValuesOfTheTopLevelOnly)
{
    const char* json = R"({"inner":{"access_token":"no"},"access_token":"y\u00e9s","n":-12,"b":true})";
    char* v = koJsonValue(json, std::strlen(json), "access_token");
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("y\xc3\xa9s", v);
    ramFreeC(v);
    v = koJsonValue(json, std::strlen(json), "n");
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("-12", v);
    ramFreeC(v);
    // Null covers a boolean value, an absent key, input that is not JSON, and a string cut off
    // before its closing quote, where the 20 bytes end right after "cut".
    EXPECT_EQ(nullptr, koJsonValue(json, std::strlen(json), "b"));
    EXPECT_EQ(nullptr, koJsonValue(json, std::strlen(json), "missing"));
    EXPECT_EQ(nullptr, koJsonValue("not json", 8, "access_token"));
    EXPECT_EQ(nullptr, koJsonValue(R"({"access_token":"cut)", 20, "access_token"));
}

} // namespace
