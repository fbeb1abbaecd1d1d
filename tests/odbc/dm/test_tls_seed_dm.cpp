// SeedBeforeConnect through the unixODBC manager: OpenSSL is loaded before
// the logon, and a library that cannot be loaded ends the connect before any
// request reaches the service.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <cstdlib>
#include <memory>
#include <string>

#include "dm_fixture.h"
#include "standin_process.h"

namespace {

class TlsSeedBeforeConnect : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/ko_dm_seed_XXXXXX";
        dir = mkdtemp(tmpl);
        cert = dir + "/cert.pem";
        const std::string key = dir + "/key.pem";
        made = dmfixture::makeCertificate(key, cert, "IP:127.0.0.1,DNS:localhost");
        keyFile = key;
    }
    static void TearDownTestSuite()
    {
        const std::string rm = "rm -rf '" + dir + "'";
        if (std::system(rm.c_str()) != 0)
            std::perror("rm");
    }
    void SetUp() override
    {
        ASSERT_TRUE(made);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        server.reset();
    }
    // https: the stand-in speaks TLS with the test's certificate.
    void start(bool https, bool tls13Only = false)
    {
        if (https && tls13Only)
            server.reset(new StandInProcess(KO_STANDIN_BINARY, {"--cert", cert, "--key", keyFile, "--tls13-only"}));
        else if (https)
            server.reset(new StandInProcess(KO_STANDIN_BINARY, {"--cert", cert, "--key", keyFile}));
        else
            server.reset(new StandInProcess(KO_STANDIN_BINARY));
        ASSERT_GT(server->port, 0);
    }
    SQLRETURN connect(const std::string& extra)
    {
        const std::string text = dmfixture::tlsText(server->port, cert, ";SeedBeforeConnect=1" + extra);
        return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
    std::string diagnostics() { return dmfixture::records(SQL_HANDLE_DBC, dbc); }

    static std::string dir, cert, keyFile;
    static bool made;
    std::unique_ptr<StandInProcess> server;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

std::string TlsSeedBeforeConnect::dir, TlsSeedBeforeConnect::cert, TlsSeedBeforeConnect::keyFile;
bool TlsSeedBeforeConnect::made = false;

TEST_F(TlsSeedBeforeConnect, SeedsThenConnectsOverHttps)
{
    start(true);
    ASSERT_TRUE(SQL_SUCCEEDED(connect(""))) << diagnostics();
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT 'seeded'", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    char value[32] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, nullptr));
    EXPECT_STREQ("seeded", value);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
}

TEST_F(TlsSeedBeforeConnect, MissingSslLibraryEndsTheConnectBeforeTheLogon)
{
    start(false);  // plain HTTP, so the request log can be read
    EXPECT_EQ(SQL_ERROR, connect(";SSLLibName=/nonexistent/libssl_missing.so.3"));
    const std::string diag = diagnostics();
    EXPECT_NE(std::string::npos, diag.find("libssl_missing.so.3")) << diag;
    EXPECT_NE(std::string::npos, diag.find("The OpenSSL library is not loaded.")) << diag;
    EXPECT_EQ("", server->get("/standin/received")) << "nothing reached the service";
}

// The OpenSSL options word (the one a retry after a refused version narrows)
// decides what the handshake offers: with TLS 1.3 switched off a service that
// speaks only 1.3 is not reached.
TEST_F(TlsSeedBeforeConnect, OptionsWordLimitsTheVersionsOffered)
{
    start(true, true);
    ASSERT_TRUE(SQL_SUCCEEDED(connect(";CryptoProtocolVersion=TLSV1.2,TLSV1.3"))) << diagnostics();
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    EXPECT_EQ(SQL_ERROR, connect(";CryptoProtocolVersion=TLSV1.2,TLSV1.3;OpenSSLOptions=536870912"));
    EXPECT_EQ(SQL_ERROR, connect(";CryptoProtocolVersion=TLSV1.2"));
}

// Without CryptoProtocolVersion the service connection offers TLS 1.2 and
// 1.3: a service that speaks only 1.3 is reached at the first connect.
// TLS 1.0 and 1.1 are offered only when named, and then alone they do not
// reach it.
TEST_F(TlsSeedBeforeConnect, DefaultVersionsReachATls13OnlyService)
{
    start(true, true);
    ASSERT_TRUE(SQL_SUCCEEDED(connect(""))) << diagnostics();
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    ASSERT_TRUE(SQL_SUCCEEDED(connect(";CryptoProtocolVersion="))) << diagnostics();
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    EXPECT_EQ(SQL_ERROR, connect(";CryptoProtocolVersion=TLSV1,TLSV1.1"));
    // The refusal names the keys that choose the versions.
    const std::string diag = diagnostics();
    EXPECT_EQ(0u, diag.find("08001")) << diag;
    EXPECT_NE(std::string::npos,
              diag.find("The TLS versions offered were refused: CryptoProtocolVersion chooses them (without it TLS "
                        "1.2 and 1.3 are offered) and OpenSSLOptions can switch some off; name versions the service "
                        "accepts."))
        << diag;
}

// A port of the other protocol: the failed login says which key to change.
// A TLS failure between two TLS ends gets neither hint.
TEST_F(TlsSeedBeforeConnect, APortOfTheOtherProtocolNamesTheKeyToChange)
{
    const std::string tlsHint = "set EncryptionMethod=0, or set PortNumber to the service's HTTPS port";
    const std::string plainHint = "set EncryptionMethod=1 (and a TrustStore the certificate is checked with), or "
                                  "set PortNumber to the service's plain-HTTP port";
    const struct {
        const char* name;
        bool https;
        std::string keys;
        const std::string* hint;  // null: neither hint
    } cases[] = {
        {"TlsToAPlainPort", false, "EncryptionMethod=1;ValidateServerCertificate=1;TrustStore=" + cert, &tlsHint},
        {"PlainToATlsPort", true, "EncryptionMethod=0", &plainHint},
        // The install's CA bundle does not hold the test's own certificate.
        {"UntrustedCertificate", true, "EncryptionMethod=1;ValidateServerCertificate=1", nullptr},
    };
    for (const auto& c : cases) {
        start(c.https);
        const std::string text = "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(server->port) +
                                 ";Database=main;LoginTimeout=10;WSRetryCount=0;UID=test;PWD=secret-pw;" + c.keys;
        EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT))
            << c.name;
        const std::string diag = diagnostics();
        EXPECT_EQ(0u, diag.find("08001")) << c.name << ": " << diag;
        if (c.hint != nullptr) {
            EXPECT_NE(std::string::npos, diag.find(*c.hint)) << c.name << ": " << diag;
        } else {
            EXPECT_EQ(std::string::npos, diag.find(tlsHint)) << c.name << ": " << diag;
            EXPECT_EQ(std::string::npos, diag.find(plainHint)) << c.name << ": " << diag;
        }
        if (!c.https) {
            EXPECT_EQ("", server->get("/standin/received")) << c.name << ": nothing reached the service";
        }
    }
}

} // namespace

#endif
