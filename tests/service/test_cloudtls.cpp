// Login over HTTPS against the stand-in, with a CA and server certificates
// made here by the openssl tool: the CA as trust store (PEM and PKCS#12) or
// as the installed bundle; certificates for other names, wildcards and
// HostNameInCertificate refused or accepted in the handshake, before the
// login request (and its password) is sent.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/kocurllib.h"
#include "openssl_certificates.h"
#include "service/cloudhttp.h"
#include "service/cloudtls.h"
#include "service/cloudtrust.h"
#include "service_env.h"

#ifdef KO_HAVE_STANDIN

namespace {

// A CA and certificates it signed, in a directory of their own.
class Pki {
public:
    Pki()
    {
        char pattern[] = "/tmp/ko_pki_XXXXXX";
        // Fills in the X characters of the pattern itself, so the directory name is read from
        // there afterwards.
        if (mkdtemp(pattern) == nullptr)
            return;
        dir = pattern;
        ok = kotest::makeAuthority(path("ca.key"), path("ca.pem"), "/CN=Tessa Test CA") &&
             kotest::makeAuthority(path("rogue.key"), path("rogue.pem"), "/CN=Rogue CA") &&
             issue("good", "ca", "127.0.0.1", "IP:127.0.0.1,DNS:db.test.example") &&
             issue("other", "ca", "other.example", "DNS:other.example") &&
             issue("wild", "ca", "*.svc.example", "DNS:*.svc.example") &&
             issue("untrusted", "rogue", "127.0.0.1", "IP:127.0.0.1") &&
             run("openssl pkcs12 -export -nokeys -in ca.pem -out ca.p12 -passout pass:right");
    }
    ~Pki()
    {
        // The directory name is empty when none could be made, and then there is nothing to
        // remove.
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
    bool ok = false;

private:
    bool run(const std::string& command)
    {
        // The command runs inside the directory and can use bare file names. Its output is
        // dropped, so the exit status is all that tells of a failure.
        return std::system(("cd '" + dir + "' && " + command + " > /dev/null 2>&1").c_str()) == 0;
    }
    bool issue(const std::string& name, const std::string& ca, const std::string& cn, const std::string& san)
    {
        return kotest::issueCertificate(path(name + ".key"), path(name + ".pem"), path(ca + ".key"), path(ca + ".pem"),
                                        san, "/CN=" + cn);
    }
};

// The certificates are a member, so each test gets a fresh authority and directory, and a store of
// one test cannot vouch for a server of another.
class TlsLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        svctest::ensureInstall();
        ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates in " << pki.dir;
    }
    std::unique_ptr<svctest::StandIn> start(const std::string& certificate)
    {
        // The certificate name selects both the .pem and the .key file, which issue writes under
        // the same base name.
        std::unique_ptr<svctest::StandIn> s(
            new svctest::StandIn(pki.path(certificate + ".pem"), pki.path(certificate + ".key")));
        EXPECT_TRUE(s->ok);
        return s;
    }
    // The service is given as an IP address, so without HostNameInCertificate the certificate must
    // hold 127.0.0.1. The extra settings are appended as they are and must bring their own leading
    // semicolon.
    static std::string text(svctest::StandIn& s, const std::string& extra)
    {
        return "DRIVER=Tessa;Service=127.0.0.1;PortNumber=" + std::to_string(s.port()) +
               ";EncryptionMethod=1;Database=main;UID=test;PWD=secret-pw;WSRetryCount=0" + extra;
    }
    Pki pki;
};

TEST_F(TlsLogin, SucceedsWithTheCaAsPemTrustStore)
{
    auto server = start("good");
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(text(*server, ";TrustStore=" + pki.path("ca.pem")))) << svctest::describe(c.list);
    EXPECT_GT(c.conn->session.types.count, 0u);
    // Disconnects before the actions are read, which is what adds the logout to them.
    c.conn->setToAllocatedState();
    EXPECT_EQ("login execute logout", server->actions());
}

TEST_F(TlsLogin, SucceedsWithTheCaAsPkcs12TrustStore)
{
    auto server = start("good");
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(text(*server, ";TrustStore=" + pki.path("ca.p12") + ";TrustStorePassword=right")))
        << svctest::describe(c.list);
}

TEST_F(TlsLogin, APkcs12TrustStoreWithAWrongPasswordNamesTheStore)
{
    auto server = start("good");
    svctest::Connection c;
    EXPECT_EQ(1, c.connect(text(*server, ";TrustStore=" + pki.path("ca.p12") + ";TrustStorePassword=wrong")));
    // The wrong password shows up as an error that names the store's path, and the empty action
    // list below shows that no login was tried.
    KoError* e = c.find(1225);
    ASSERT_NE(nullptr, e) << svctest::describe(c.list);
    EXPECT_NE(std::string::npos, svctest::errorText(e).find(": " + pki.path("ca.p12"))) << svctest::errorText(e);
    EXPECT_EQ("", server->actions());
}

TEST_F(TlsLogin, SucceedsWithTheInstalledCaBundle)
{
    // This text has no TrustStore setting, so the test's CA is written into the bundle of the
    // installation.
    const std::string bundle = svctest::installDir() + "/sslcertificates/sslcertificates.pem";
    svctest::writeFile(bundle, svctest::readFile(pki.path("ca.pem")));
    auto server = start("good");
    svctest::Connection c;
    const int rc = c.connect(text(*server, ""));
    // The bundle is emptied before the result is asserted. A failing ASSERT leaves the test at
    // once and would otherwise leave this CA installed for the tests that follow.
    svctest::writeFile(bundle, "");
    ASSERT_EQ(0, rc) << svctest::describe(c.list);
}

struct Refusal {
    const char* name;
    const char* certificate;
    const char* extra;  // after the trust store
};

// Adds the parameter to the fixture of TlsLogin, so each refused case runs with its own
// certificates and server.
class TlsRefusal : public TlsLogin, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TlsRefusal, HappensBeforeTheLoginIsSent)
{
    const Refusal& r = GetParam();
    auto server = start(r.certificate);
    svctest::Connection c;
    // Each case trusts the good CA, so a refusal comes from the certificate or from the extra
    // settings and not from a missing store.
    EXPECT_EQ(1, c.connect(text(*server, ";TrustStore=" + pki.path("ca.pem") + r.extra)));
    KoError* e = c.find(1202);
    ASSERT_NE(nullptr, e) << svctest::describe(c.list);
    // The service never saw a request: the password stayed with the client.
    EXPECT_EQ("", server->actions());
    // Checks the raw list of received requests as well as the named actions.
    EXPECT_TRUE(server->service->received().list().empty());
}

// The wildcard *.svc.example stands for exactly one label: a.db.svc.example has two in its place
// and svc.example has none. ValidateServerCertificate=0 does not switch off the comparison with a
// given HostNameInCertificate, so wrong.example is still refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusal,
    ::testing::Values(Refusal{"CertificateForAnotherName", "other", ""},
                      Refusal{"UntrustedIssuer", "untrusted", ""},
                      Refusal{"HostNameInCertificateDiffers", "other", ";HostNameInCertificate=wrong.example"},
                      Refusal{"NameCheckedEvenWithoutValidation", "other",
                              ";ValidateServerCertificate=0;HostNameInCertificate=wrong.example"},
                      Refusal{"WildcardCoversOneLabelOnly", "wild", ";HostNameInCertificate=a.db.svc.example"},
                      Refusal{"WildcardNeedsALabel", "wild", ";HostNameInCertificate=svc.example"},
                      Refusal{"TlsVersionAboveTheServers", "good", ";CryptoProtocolVersion=TLSV1"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

struct Acceptance {
    const char* name;
    const char* certificate;
    const char* extra;
};

// The counterpart of TlsRefusal: the same trust store and certificates, with settings that let the
// handshake pass.
class TlsAcceptance : public TlsLogin, public ::testing::WithParamInterface<Acceptance> {};

TEST_P(TlsAcceptance, LogsIn)
{
    const Acceptance& a = GetParam();
    auto server = start(a.certificate);
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(text(*server, ";TrustStore=" + pki.path("ca.pem") + a.extra))) << svctest::describe(c.list);
    // There is no logout in the list because the connection is still open at this point.
    EXPECT_EQ("login execute", server->actions());
}

// HostNameInCertificate takes the place of the address in the name check, so a certificate for
// other.example passes on a connection to 127.0.0.1. NoValidationAcceptsAnyIssuer uses the
// certificate of the rogue CA, which the refusal cases reject when validation is left on.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsAcceptance,
    ::testing::Values(Acceptance{"HostNameInCertificateMatches", "other", ";HostNameInCertificate=other.example"},
                      Acceptance{"HostNameInCertificateIgnoresCase", "other", ";HostNameInCertificate=OTHER.example"},
                      Acceptance{"WildcardMatchesOneLabel", "wild", ";HostNameInCertificate=db.svc.example"},
                      Acceptance{"NoValidationAcceptsAnyIssuer", "untrusted", ";ValidateServerCertificate=0"},
                      Acceptance{"Tls12Only", "good", ";CryptoProtocolVersion=TLSV1.2"}),
    [](const ::testing::TestParamInfo<Acceptance>& p) { return std::string(p.param.name); });

// The store a connection verifies with holds, read whole, only what the
// trust store file names; the system's certificates are in a hashed folder
// (SSL_CERT_DIR here) that is looked up when a chain needs an issuer: one
// signed by a CA of that folder verifies, one of a CA nowhere does not.
class TlsTrustLookup : public TlsLogin {
protected:
    void SetUp() override
    {
        TlsLogin::SetUp();
        ASSERT_EQ(0, koCurlLib.bind());
        folder = pki.path("system");
        // The rehash makes the links named by subject hash through which OpenSSL finds an issuer
        // in a folder. The rogue CA is not copied, so its certificates find no issuer here.
        ASSERT_EQ(0, std::system(("mkdir '" + folder + "' && cp '" + pki.path("ca.pem") + "' '" + folder +
                                  "/' && openssl rehash '" + folder + "' >/dev/null 2>&1").c_str()));
        // The old value is copied into a string, because the pointer from getenv may not outlast
        // the setenv below.
        const char* kept = std::getenv("SSL_CERT_DIR");
        hadFolder = kept != nullptr;
        if (hadFolder)
            oldFolder = kept;
        // Set before any store is installed, since OpenSSL reads the variable when the default
        // locations are added to a store.
        setenv("SSL_CERT_DIR", folder.c_str(), 1);
        context = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(nullptr, context);
    }
    void TearDown() override
    {
        // A variable that was not set before is removed again instead of being left empty, as the
        // two mean different things to later tests in this process.
        if (hadFolder)
            setenv("SSL_CERT_DIR", oldFolder.c_str(), 1);
        else
            unsetenv("SSL_CERT_DIR");
        SSL_CTX_free(context);
    }
    // The store the transport's settings give a new TLS context.
    X509_STORE* install(const std::string& trustStore)
    {
        // The settings keep a bare pointer into the caller's string, so that string must live as
        // long as the transport uses it. An empty name becomes null, which stands for no trust
        // store.
        transport.settings.encryption = 1;
        transport.settings.validateServerCertificate = 1;
        transport.settings.trustStore = trustStore.empty() ? nullptr : trustStore.c_str();
        if (cloudInstallTrust(&transport, context) != CURLE_OK)
            return nullptr;
        // The store belongs to the context and no reference is added, so the caller must not free
        // it or use it after TearDown.
        return SSL_CTX_get_cert_store(context);
    }
    // Whether the store verifies the certificate in file.
    static bool verifies(X509_STORE* store, const std::string& file)
    {
        FILE* f = std::fopen(file.c_str(), "r");
        if (f == nullptr)
            return false;
        X509* leaf = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        X509_STORE_CTX* check = X509_STORE_CTX_new();
        // No intermediate certificates are passed, so the issuer must come from the store or from
        // its folder. Host names are not looked at here, just the chain.
        const bool ok = leaf != nullptr && check != nullptr && X509_STORE_CTX_init(check, store, leaf, nullptr) == 1 &&
                        X509_verify_cert(check) == 1;
        // Both free functions accept null, so this also covers a leaf that could not be read.
        X509_STORE_CTX_free(check);
        X509_free(leaf);
        return ok;
    }

    std::string folder, oldFolder;
    bool hadFolder = false;
    SSL_CTX* context = nullptr;
    CloudTransport transport;
};

TEST_F(TlsTrustLookup, ATrustStoreIsAllThatIsReadWhole)
{
    // A file of its own: no store kept from another case.
    const std::string store = pki.path("rogue-only.pem");
    svctest::writeFile(store, svctest::readFile(pki.path("rogue.pem")));
    X509_STORE* s = install(store);
    ASSERT_NE(nullptr, s);
    // Counted before any verification: the one object is the rogue CA from the file. The folder's
    // CA is not loaded yet, although it can be found.
    EXPECT_EQ(1, sk_X509_OBJECT_num(X509_STORE_get0_objects(s)))
        << "certificates beyond the trust store's were read whole";
    EXPECT_TRUE(verifies(s, pki.path("untrusted.pem"))) << "the trust store's own CA";
    EXPECT_TRUE(verifies(s, pki.path("good.pem"))) << "a CA of the system's folder";
    // Verifying the good certificate looked up its issuer in the folder, and OpenSSL keeps what it
    // finds in the store, so the count goes from 1 to 2. Counting before the verification above
    // would still give 1.
    EXPECT_EQ(2, sk_X509_OBJECT_num(X509_STORE_get0_objects(s))) << "the folder's CA is read when needed";
}

TEST_F(TlsTrustLookup, WithoutATrustStoreTheSystemsFolderDecides)
{
    X509_STORE* s = install("");
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(verifies(s, pki.path("good.pem")));
    // The rogue CA is neither in the folder nor in a trust store, so the same certificate that
    // passes in the test above fails here.
    EXPECT_FALSE(verifies(s, pki.path("untrusted.pem")));
}

} // namespace

#endif

namespace {

// A TLS set-up without FIPS leaves OpenSSL's process defaults as they stand:
// other threads handshake with them, and only the set-up that switches FIPS
// on writes them, once, under its lock.  "fips=yes" stands for a default
// another part of the process set; nothing is fetched while it stands.
struct NoFipsSetUp {
    const char* name;
    const char* configFile;
    // How many transports are set up one after the other, with the default checked after each.
    int setUps;
};

// Without this, GoogleTest would print the row as raw bytes in its messages.
void PrintTo(const NoFipsSetUp& row, std::ostream* out) { *out << row.name; }

class TlsProcessDefaults : public ::testing::TestWithParam<NoFipsSetUp> {};

TEST_P(TlsProcessDefaults, AreLeftAsTheyStand)
{
    const NoFipsSetUp& row = GetParam();
    // The test tells a changed default from an untouched one by switching it on, so it must start
    // switched off.
    ASSERT_EQ(0, EVP_default_properties_is_fips_enabled(nullptr));
    ASSERT_EQ(1, EVP_default_properties_enable_fips(nullptr, 1));
    for (int i = 0; i < row.setUps; ++i) {
        // A new transport for each round, so nothing a transport remembers can skip the set-up.
        CloudTransport transport;
        transport.settings.encryption = 1;
        transport.settings.enableFips = 0;
        transport.settings.openSslConfigFile = row.configFile;
        // EXPECT and not ASSERT inside the loop: a failure must not leave the test before the
        // default is switched back below.
        EXPECT_EQ(0, cloudInitOpenSSL(&transport)) << "set-up " << i;
        EXPECT_EQ(1, EVP_default_properties_is_fips_enabled(nullptr)) << "set-up " << i;
    }
    // The default applies to the whole process, and a later test that fetches an algorithm would
    // otherwise still ask for FIPS.
    EXPECT_EQ(1, EVP_default_properties_enable_fips(nullptr, 0));
}

// The second row names a file that does not exist, and the set-up must still return 0. The last
// row repeats the set-up three times, so a write on a later round would show as well.
INSTANTIATE_TEST_SUITE_P(
    WithoutFips, TlsProcessDefaults,
    ::testing::Values(NoFipsSetUp{"NoConfigFile", nullptr, 1}, NoFipsSetUp{"AConfigFileGiven", "/nonexistent/openssl.cnf", 1},
                      NoFipsSetUp{"SeveralHandles", "", 3}),
    [](const ::testing::TestParamInfo<NoFipsSetUp>& p) { return std::string(p.param.name); });

} // namespace
