// HostNameInCertificate through the unixODBC manager against the stand-in
// over HTTPS: a host name is matched against the certificate's DNS entries,
// an IP address (IPv4 or IPv6) against its IP address entries, and a name
// that matches no entry of its kind ends the connect in the handshake, before
// the logon (and its password) is sent.  A refused certificate's record names
// the keys that decide it: TrustStore for an issuer not trusted,
// HostNameInCertificate for a name or address the certificate does not hold,
// and ValidateServerCertificate for both.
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

// One self-signed certificate per entry list; each is also its own trust store.
struct Certificate {
    const char* file;
    const char* subject;
    const char* entries;
};

const Certificate kCertificates[] = {
    {"ip", "/CN=127.0.0.1", "IP:127.0.0.1,IP:::1,DNS:db.test.example"},
    // The address written only as a DNS entry (and as the common name).
    {"dnsonly", "/CN=127.0.0.1", "DNS:127.0.0.1,DNS:db.test.example"},
};

struct NameCase {
    const char* label;
    const char* certificate;
    const char* name;  // HostNameInCertificate
    bool connects;
    // Without validation, trusting another certificate: the chain is not
    // judged, the name still is.
    bool validate = true;
    // What a refusal's record says to do: the keys of a name ("name") or of
    // the issuer ("issuer").
    const char* hint = "";
    const char* service = "127.0.0.1";
    // Trusting the other certificate with validation on: its issuer is unknown.
    bool otherTrusted = false;
};

const NameCase kNames[] = {
    {"AddressMatchesItsIpEntry", "ip", "127.0.0.1", true},
    {"Ipv6AddressMatchesItsIpEntry", "ip", "::1", true},
    {"Ipv6AddressInFullMatches", "ip", "0:0:0:0:0:0:0:1", true},
    {"HostNameMatchesItsDnsEntry", "ip", "db.test.example", true},
    {"NoKeyChecksTheUrlsHost", "ip", "", true},
    {"OtherAddressIsRefused", "ip", "127.0.0.2", false, true, "name"},
    {"OtherIpv6AddressIsRefused", "ip", "::2", false, true, "name"},
    {"OtherHostNameIsRefused", "ip", "other.test.example", false, true, "name"},
    // An address is matched only against IP entries, as a name only against DNS entries.
    {"AddressIsNotMatchedAgainstDnsEntries", "dnsonly", "127.0.0.1", false, true, "name"},
    {"HostNameStillMatchesWithoutIpEntries", "dnsonly", "db.test.example", true},
    {"AddressMatchesWithoutValidation", "ip", "127.0.0.1", true, false},
    {"OtherAddressIsRefusedWithoutValidation", "ip", "127.0.0.2", false, false, "name"},
    {"AddressAgainstDnsEntriesIsRefusedWithoutValidation", "dnsonly", "127.0.0.1", false, false, "name"},
    // Without HostNameInCertificate: the URL's host against the certificate.
    // A certificate from an authority the trust store does not hold.
    {"UnknownIssuerIsRefused", "ip", "", false, true, "issuer", "127.0.0.1", true},
    // A host name the certificate does not hold (it names db.test.example).
    {"HostNameMismatchIsRefused", "ip", "", false, true, "name", "localhost"},
    // An address the certificate holds only as a DNS entry.
    {"IpAddressMismatchIsRefused", "dnsonly", "", false, true, "name"},
};

class CertificateNames : public ::testing::TestWithParam<NameCase> {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/ko_dm_certnames_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        dir = pattern;
        made = true;
        for (const Certificate& c : kCertificates) {
            const std::string base = dir + "/" + c.file;
            made = made && dmfixture::makeCertificate(base + ".key", base + ".pem", c.entries, c.subject);
        }
    }
    static void TearDownTestSuite()
    {
        if (!dir.empty() && std::system(("rm -rf '" + dir + "'").c_str()) != 0)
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
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    static std::string dir;
    static bool made;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

std::string CertificateNames::dir;
bool CertificateNames::made = false;

TEST_P(CertificateNames, MatchedAgainstEntriesOfTheirKind)
{
    const NameCase& c = GetParam();
    const std::string base = dir + "/" + c.certificate;
    StandInProcess server(KO_STANDIN_BINARY, {"--cert", base + ".pem", "--key", base + ".key"});
    ASSERT_GT(server.port, 0);
    const std::string trusted =
        c.validate && !c.otherTrusted ? base : dir + "/" + (std::string(c.certificate) == "ip" ? "dnsonly" : "ip");
    std::string text = "DRIVER={TessaTest};Service=" + std::string(c.service) +
                       ";PortNumber=" + std::to_string(server.port) +
                       ";Database=main;EncryptionMethod=1;ValidateServerCertificate=" + (c.validate ? "1" : "0") +
                       ";TrustStore=" + trusted + ".pem;UID=test;PWD=secret-pw";
    if (c.name[0] != 0)
        text += std::string(";HostNameInCertificate=") + c.name;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT);
    const std::string records = dmfixture::diagText(SQL_HANDLE_DBC, dbc);
    if (c.connects) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << records;
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
        return;
    }
    EXPECT_EQ(SQL_ERROR, rc);
    // The handshake refused the certificate (libcurl's code 60), so no
    // request, the logon included, went out.
    EXPECT_EQ("08001", records.substr(0, 5)) << records;
    EXPECT_NE(std::string::npos, records.find("60")) << records;
    // What to do: the keys that decide it, after libcurl's words.
    const bool name = std::string(c.hint) == "name";
    const std::string keys[] = {name ? "set HostNameInCertificate to a name or address it holds"
                                     : "name the file of the authority's certificate with TrustStore",
                                "ValidateServerCertificate=0"};
    for (const std::string& key : keys)
        EXPECT_NE(std::string::npos, records.find(key)) << records;
    // libcurl's words stay, before the advice.
    EXPECT_LT(records.find("SSL"), records.find(keys[0])) << records;
    EXPECT_EQ(std::string::npos, records.find(name ? "is not trusted" : "does not name the host")) << records;
}

INSTANTIATE_TEST_SUITE_P(Cases, CertificateNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

}  // namespace

#endif
