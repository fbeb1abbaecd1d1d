// The multi-version build's directory client against the recording LDAP
// library: plain ldap:// with the standard port, no options at all, no
// password, and the failures of each step.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/fake_ldap.h"
#include "ossl1x/ossl1xldap.h"
#include "test_error_scope.h"

namespace ossl1x {
namespace {

// Runs KoLDAP against a fake LDAP library whose results a test sets beforehand and whose calls it
// reads back as text from log. One table row gives the owner's settings, the results of initialise
// and bind, and what connect must return, report and log; a separate test goes on to a search and
// a second connect. Error texts come from this lookup: only 2731 has one, its doubled percent
// signs leaving %s1 and %s2 as placeholders for the error's arguments, while 2730 shows up as its
// bare number.
int ldapTexts(unsigned short id, char* buf, unsigned long size)
{
    if (id != 2731)
        return 0;
    std::snprintf(buf, size, "%%s1|%%s2");
    return 1;
}

// A row reads in three parts: the settings up to tlsSettings, the fake library's answers, then the
// expectations. An error of 0 means that none may be reported, and text is then not looked at.
struct ConnectCase {
    const char* name;
    const char* host;
    const char* port;
    const char* bindDN;
    bool password;
    bool tlsSettings;
    int initResult;
    int bindResult;
    int result;
    unsigned short error;
    const char* text;
    const char* log;
};

const ConnectCase kConnects[] = {
    {"PortGiven", "h", "1389", nullptr, false, false, 0, 0, 0, 0, "", "init ldap://h:1389\nbind - simple \n"},
    {"StandardPort", "h", nullptr, nullptr, false, false, 0, 0, 0, 0, "", "init ldap://h:389\nbind - simple \n"},
    {"EmptyPort", "h", "", "cn=reader,dc=example", false, false, 0, 0, 0, 0, "",
     "init ldap://h:389\nbind cn=reader,dc=example simple \n"},
    // TLS settings of the owner change nothing here.
    {"TlsSettingsIgnored", "h", "636", "cn=reader,dc=example", false, true, 0, 0, 0, 0, "",
     "init ldap://h:636\nbind cn=reader,dc=example simple \n"},
    {"NoHost", nullptr, "389", nullptr, false, false, 0, 0, 1, 2730, "2730", ""},
    {"PasswordRefused", "h", "389", "cn=reader,dc=example", true, true, 0, 0, 1, 2731,
     "A password is sent only over ldaps://.|", ""},
    {"InitialiseFails", "h", "389", nullptr, false, false, 91, 0, 1, 2731, "fake error 91|", "init ldap://h:389\n"},
    {"BindFails", "h", "389", "cn=x", false, false, 0, 49, 1, 2731, "fake error 49|",
     "init ldap://h:389\nbind cn=x simple \n"},
};

class Ldap1x : public FakeLdapTest<::testing::TestWithParam<ConnectCase>, ldapTexts> {};

TEST_P(Ldap1x, ConnectPlainWithoutOptions)
{
    const ConnectCase& k = GetParam();
    ErrorListScope scope;
    KoLDAP l;
    ::KoLDAP::setText(l.libraryName, KO_FAKE_LDAP);
    ::KoLDAP::setText(l.host, k.host);
    ::KoLDAP::setText(l.port, k.port);
    ::KoLDAP::setText(l.bindDN, k.bindDN);
    if (k.password) {
        const std::u16string secret = u"secret";
        ASSERT_EQ(l.setPassword(reinterpret_cast<const KoWChar*>(secret.c_str()), -3), 0);
    }
    if (k.tlsSettings) {
        l.useTLS = 1;
        ::KoLDAP::setText(l.tlsVersions, "TLSV1.3");
        ::KoLDAP::setText(l.caFile, "/ca.pem");
        ::KoLDAP::setText(l.certFile, "/c.pem");
    }
    *initResult = k.initResult;
    *bindResult = k.bindResult;
    EXPECT_EQ(l.connect(), k.result);
    EXPECT_EQ(l.connected, k.result == 0 ? 1 : 0);
    // The whole log is compared, so one more logged call fails the row. The empty log of
    // PasswordRefused shows that connect gave up before initialising a session.
    EXPECT_EQ(std::string(log), k.log);
    if (k.error != 0) {
        EXPECT_EQ(scope.lastNumber(), k.error);
        EXPECT_EQ(scope.lastText(), k.text);
    } else {
        EXPECT_EQ(scope.count(), 0u);
    }
    // Disconnecting must also succeed after a connect that failed, as in the NoHost row.
    EXPECT_EQ(l.disconnect(), 0);
}

INSTANTIATE_TEST_SUITE_P(Connect, Ldap1x, ::testing::ValuesIn(kConnects),
                         [](const ::testing::TestParamInfo<ConnectCase>& i) { return std::string(i.param.name); });

// Uses the parameterised fixture through TEST_F, so it runs once and must not call GetParam.
TEST_F(Ldap1x, SearchAfterAPlainConnect)
{
    ErrorListScope scope;
    KoLDAP l;
    ::KoLDAP::setText(l.libraryName, KO_FAKE_LDAP);
    ::KoLDAP::setText(l.host, "h");
    add(0, "cn", "reader", -1);
    add(0, "mail", "r@example.com", -1);
    ASSERT_EQ(l.connect(), 0) << scope.lastText();
    ASSERT_EQ(l.loadDistinguishedName(1), 0) << scope.lastText();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(l.result.getData()), l.result.getLength()),
              "cn=reader;mail=r@example.com;");
    // Connecting again replaces the session.
    ASSERT_EQ(l.connect(), 0);
    // The unbind comes from dropping the first session, as disconnect has not been called yet.
    EXPECT_NE(std::string(log).find("unbind\n"), std::string::npos);
    EXPECT_EQ(l.disconnect(), 0);
    EXPECT_EQ(*live, 0);
}

} // namespace
} // namespace ossl1x
