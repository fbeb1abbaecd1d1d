// The directory client against a real slapd on loopback, over ldap:// and
// ldaps:// with a certificate made here, the directory loaded by slapadd and
// libnxldap01.so a link to the system's libldap.  64-bit only: seconds.
#include <gtest/gtest.h>

#if defined(__x86_64__)

#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "daemons.h"
#include "net/koldap.h"
#include "test_error_scope.h"

namespace {

// Runs one slapd for the suite and lets KoLDAP bind and search through its plain and its TLS port.
// Setup works in one temporary directory and goes from certificate to configuration, data, library
// link and server; the order matters, since slapadd fills the database before slapd opens it. A
// failed step is kept in setupError_ and fails the tests in SetUp. Each test builds its own client
// with prepare, which picks the port to match the protocol. SetUp also installs a message
// catalogue, which TearDown takes away again.
const char kLibLdap[] = "/usr/lib/x86_64-linux-gnu/libldap-2.5.so.0";

// Shows the texts of the LDAP failures.
int ldapTexts(unsigned short id, char* buf, unsigned long size)
{
    if (id != 2731 && id != 2732)
        return 0;
    // snprintf turns %% into %, so the buffer receives %s1|%s2 and the message arguments are
    // filled in later.
    std::snprintf(buf, size, "%%s1|%%s2");
    return 1;
}

// DNS:localhost and the host's own and canonical names.
std::string machineNames()
{
    std::string names = "DNS:localhost";
    // Zeroed, and one byte larger than the size passed on, because gethostname need not terminate
    // a name it cuts short.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0)
        return names;
    names += std::string(",DNS:") + host;
    addrinfo hints{};
    // Asks for the canonical name, which getaddrinfo puts in the first result alone; so there is
    // no loop over the list.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
        // Adds the canonical name just when it differs. A host "box" known as "box.lan" gives
        // DNS:localhost,DNS:box,DNS:box.lan.
        if (found->ai_canonname != nullptr && std::string(found->ai_canonname) != host)
            names += std::string(",DNS:") + found->ai_canonname;
        freeaddrinfo(found);
    }
    return names;
}

class LdapDirectory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        slapd_ = daemons::findProgram("slapd");
        const std::string slapadd = daemons::findProgram("slapadd");
        const std::string openssl = daemons::findProgram("openssl");
        if (slapd_.empty() || slapadd.empty() || openssl.empty())
            return;
        // A missing library is recorded as an error, so the tests fail and are not skipped.
        if (access(kLibLdap, R_OK) != 0) {
            setupError_ = std::string(kLibLdap) + " is missing";
            return;
        }
        dir_ = daemons::makeTempDir("ko-ldap");
        const std::string quiet = " >>" + dir_ + "/setup.log 2>&1";
        // A certificate for this machine's names only, its own issuer.  The
        // library checks a URL host of localhost against the machine's name.
        const std::string names = machineNames();
        // The certificate is self-signed, so cert.pem serves slapd as its certificate and the
        // client as its CA file. -nodes leaves the key unencrypted, and slapd can start without a
        // passphrase.
        if (daemons::run(openssl + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -keyout " +
                         dir_ + "/key.pem -out " + dir_ + "/cert.pem -subj /CN=localhost -addext " +
                         "subjectAltName=" + names + quiet) != 0) {
            setupError_ = "no certificate: " + daemons::readFile(dir_ + "/setup.log");
            return;
        }
        // slapadd and slapd read this same file, so both use the same database. There is no access
        // rule, and slapd then lets anyone read, which the anonymous test depends on. The ports
        // are not set here but come with -h.
        daemons::writeFile(dir_ + "/slapd.conf",
                           "include /etc/ldap/schema/core.schema\n"
                           "pidfile " + dir_ + "/slapd.pid\n"
                           "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                           "TLSCertificateFile " + dir_ + "/cert.pem\n"
                           "TLSCertificateKeyFile " + dir_ + "/key.pem\n"
                           "database mdb\nmaxsize 10485760\n"
                           "suffix \"dc=ko,dc=test\"\nrootdn \"cn=admin,dc=ko,dc=test\"\n"
                           "directory " + dir_ + "/db\n");
        // The two description values give the client a duplicate to number, stored as description
        // and description1.
        daemons::writeFile(dir_ + "/data.ldif",
                           "dn: dc=ko,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: ko\ndc: ko\n\n"
                           "dn: cn=reader,dc=ko,dc=test\nobjectClass: person\ncn: reader\nsn: Reader\n"
                           "userPassword: reader-pw\ndescription: one\ndescription: two\n"
                           "telephoneNumber: 555\n");
        // The database directory must exist before slapadd runs, since the mdb backend does not
        // create it.
        if (daemons::run("mkdir -p " + dir_ + "/db") != 0 ||
            daemons::run(slapadd + " -f " + dir_ + "/slapd.conf -l " + dir_ + "/data.ldif" + quiet) != 0) {
            setupError_ = "slapadd failed: " + daemons::readFile(dir_ + "/setup.log");
            return;
        }
        // The library name the client composes, as a link to the system's.
        if (symlink(kLibLdap, (dir_ + "/libnxldap01.so").c_str()) != 0) {
            setupError_ = "no link to libldap";
            return;
        }
        // Ports chosen free may be taken before slapd binds them: slapd must
        // be the one listening on both, else other ports are tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            plainPort_ = daemons::freePort();
            tlsPort_ = daemons::freePort();
            const std::string urls = "ldap://127.0.0.1:" + std::to_string(plainPort_) + "/ ldaps://127.0.0.1:" +
                                     std::to_string(tlsPort_) + "/";
            // -d keeps slapd in the foreground even at level 0, so pid_ is the server itself, as
            // the port check and the stop require.
            pid_ = daemons::start({slapd_, "-d", "0", "-f", dir_ + "/slapd.conf", "-h", urls}, dir_ + "/slapd.out");
            // Two calls to freePort may return the same number. That counts as a failed attempt,
            // because slapd can't bind one port twice.
            if (plainPort_ != tlsPort_ && daemons::waitForOwnPorts(pid_, {plainPort_, tlsPort_}, 60))
                return;
            daemons::stop(pid_);
            pid_ = 0;
        }
        setupError_ = "slapd did not start on ports of its own: " + daemons::readFile(dir_ + "/slapd.out");
    }
    static void TearDownTestSuite()
    {
        // The server is stopped before its database directory is removed.
        daemons::stop(pid_);
        pid_ = 0;
        if (!dir_.empty())
            daemons::removeTree(dir_);
    }
    void SetUp() override
    {
        if (slapd_.empty())
            GTEST_SKIP() << "slapd, slapadd or openssl is not installed (packages slapd, openssl)";
        ASSERT_TRUE(setupError_.empty()) << setupError_;
        koSetCatalogueLookup(ldapTexts);
    }
    // The lookup is shared by the whole process and must not stay set for other tests. gtest calls
    // TearDown after a skipped or failed SetUp too.
    void TearDown() override { koSetCatalogueLookup(nullptr); }
    void prepare(KoLDAP& l, const char* host, bool tls)
    {
        KoLDAP::setText(l.libraryName, (dir_ + "/libnxldap01.so").c_str());
        KoLDAP::setText(l.host, host);
        KoLDAP::setText(l.port, std::to_string(tls ? tlsPort_ : plainPort_).c_str());
        l.useTLS = tls ? 1 : 0;
        // Set for plain connections as well, where it has no effect.
        KoLDAP::setText(l.caFile, (dir_ + "/cert.pem").c_str());
        KoLDAP::setText(l.searchBase, "dc=ko,dc=test");
        // Searches the whole subtree, since the reader entry lies below the search base.
        l.scope = 2;
    }
    // Widens char by char, so the password must be ASCII. It goes with a DN because the client
    // refuses a password without one.
    void setPassword(KoLDAP& l, const char* dn, const char* pw)
    {
        KoLDAP::setText(l.bindDN, dn);
        std::u16string w;
        for (const char* p = pw; *p != 0; ++p)
            w += static_cast<char16_t>(*p);
        ASSERT_EQ(l.setPassword(reinterpret_cast<const KoWChar*>(w.c_str()), static_cast<long>(w.size())), 0);
    }
    static std::string text(const KoString* s)
    {
        return std::string(reinterpret_cast<const char*>(s->getData()), s->getLength());
    }

    ErrorListScope scope_;
    static std::string slapd_;
    static std::string dir_;
    static std::string setupError_;
    static int plainPort_;
    static int tlsPort_;
    static pid_t pid_;
};

std::string LdapDirectory::slapd_;
std::string LdapDirectory::dir_;
std::string LdapDirectory::setupError_;
int LdapDirectory::plainPort_ = 0;
int LdapDirectory::tlsPort_ = 0;
pid_t LdapDirectory::pid_ = 0;

TEST_F(LdapDirectory, BindOverLdapsAndSearch)
{
    KoLDAP l;
    prepare(l, "localhost", true);
    KoLDAP::setText(l.tlsVersions, "TLSV1.2,TLSV1.3");
    setPassword(l, "cn=reader,dc=ko,dc=test", "reader-pw");
    KoLDAP::setText(l.filter, "(cn=reader)");
    ASSERT_EQ(l.connect(), 0) << scope_.lastText();
    ASSERT_EQ(l.loadDistinguishedName(0), 0) << scope_.lastText();
    KoString* v = nullptr;
    ASSERT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>("description"), &v), 0);
    // Kept as a copy of the text, because v is pointed at the second value next.
    const std::string first = text(v);
    ASSERT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>("description1"), &v), 0);
    EXPECT_EQ(first + "," + text(v), "one,two");
    ASSERT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>("telephoneNumber"), &v), 0);
    EXPECT_EQ(text(v), "555");
    ASSERT_EQ(l.loadDistinguishedName(1), 0);
    const std::string all = text(&l.result);
    // Looks for a part of the text, since no attribute list was set and the entry's other
    // attributes are in there too.
    EXPECT_NE(all.find("description=one;description=two;"), std::string::npos) << all;
    EXPECT_EQ(l.disconnect(), 0);
}

TEST_F(LdapDirectory, AnonymousOverLdap)
{
    KoLDAP l;
    // No DN and no password are set, so the bind is anonymous.
    prepare(l, "127.0.0.1", false);
    KoLDAP::setText(l.filter, "(sn=Reader)");
    char cn[] = "cn";
    // Limits the answer to cn, which is why the whole text can be compared below.
    char* attrs[] = {cn, nullptr};
    l.attributes = attrs;
    ASSERT_EQ(l.connect(), 0) << scope_.lastText();
    ASSERT_EQ(l.loadDistinguishedName(1), 0) << scope_.lastText();
    EXPECT_EQ(text(&l.result), "cn=reader;");
    KoLDAP::setText(l.filter, "(sn=Nobody)");
    // Empties the text of the first search, so "cn=reader;" can't pass for a result of the second.
    l.result.initialize(reinterpret_cast<const unsigned char*>(""), 0, KO_CP_LOCALE);
    EXPECT_EQ(l.loadDistinguishedName(1), 1);
    EXPECT_EQ(scope_.lastNumber(), 2732);
}

TEST_F(LdapDirectory, Refusals)
{
    struct Case {
        const char* name;
        const char* host;
        bool tls;
        const char* password;
        short validate;
        int result;
        // A part of the expected message; not looked at when connect succeeds.
        const char* expected;
    };
    const Case cases[] = {
        {"WrongPassword", "localhost", true, "wrong", 1, 1, "Invalid credentials"},
        {"PasswordOverPlainLdap", "127.0.0.1", false, "reader-pw", 1, 1, "ldaps://"},
        // The certificate names localhost only.
        {"CertificateForAnotherName", "127.0.0.1", true, "reader-pw", 1, 1, "Can't contact LDAP server"},
        {"UnknownIssuer", "localhost", true, "reader-pw", 1, 1, "Can't contact LDAP server"},
        {"NoValidationAcceptsIt", "127.0.0.1", true, "reader-pw", 0, 0, ""},
    };
    for (const Case& k : cases) {
        // One per round, so that number and text belong to this case and not to an earlier one.
        ErrorListScope scope;
        KoLDAP l;
        prepare(l, k.host, k.tls);
        // The system's CA bundle does not contain the certificate made in setup, so its issuer is
        // unknown.
        if (std::string(k.name) == "UnknownIssuer")
            KoLDAP::setText(l.caFile, "/etc/ssl/certs/ca-certificates.crt");
        l.validateCertificate = k.validate;
        setPassword(l, "cn=reader,dc=ko,dc=test", k.password);
        EXPECT_EQ(l.connect(), k.result) << k.name << " " << scope.lastText();
        if (k.result != 0) {
            EXPECT_EQ(scope.lastNumber(), 2731) << k.name;
            EXPECT_NE(scope.lastText().find(k.expected), std::string::npos) << k.name << ": " << scope.lastText();
        }
        // Also called after a refused connect, so disconnect has to cope with a client that has no
        // session.
        l.disconnect();
    }
}

} // namespace

#endif
