// The directory client against a recording LDAP library: the TLS version
// range, the option sequence on the session, the password rules, the
// duplicate numbering and the concatenated text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_ldap.h"
#include "net/koldap.h"
#include "test_error_scope.h"

namespace {

// Runs KoLDAP against a fake library that writes its calls into a text log, so a test can compare
// the order of calls as one string. A fixture test prepares a client, sets fields, connects and
// searches, then reads the log, the stored values or the last error. The function below is the
// message catalogue for these tests: snprintf turns %% into %, leaving %s1 and %s2 as
// placeholders, and 0 means no text for that number. Log, failure codes and directory entries
// outlive a single client, so tests that loop over cases reset them between rounds.
int ldapTexts(unsigned short id, char* buf, unsigned long size)
{
    if (id == 2731) {
        std::snprintf(buf, size, "%%s1|%%s2");
        return 1;
    }
    if (id == 2732) {
        std::snprintf(buf, size, "search: %%s1");
        return 1;
    }
    return 0;
}

// Widens one char to one unit without decoding, so the text must be ASCII.
std::u16string u16(const char* s)
{
    std::u16string out;
    for (; *s != 0; ++s)
        out += static_cast<char16_t>(*s);
    return out;
}

// Shorthand for the tests below. None of the helpers connects, so a test can still change fields
// between prepare and connect.
class LdapFake : public FakeLdapTest<::testing::Test, ldapTexts> {
protected:
    // A client for host h with the fake library.
    void prepare(KoLDAP& l, const char* port = "389")
    {
        // Makes connect load the fake in place of the real library.
        KoLDAP::setText(l.libraryName, KO_FAKE_LDAP);
        KoLDAP::setText(l.host, "h");
        KoLDAP::setText(l.port, port);
    }
    // The tests pass a length of 0 for an empty value; otherwise the default of -1 stands.
    void add(int entry, const char* attr, const char* value, int length = -1)
    {
        FakeLdap::add(entry, attr, value, length);
    }
    std::string log() const { return FakeLdap::log; }
    // The log is zero-terminated text, so clearing its first byte empties it.
    void clearLog() { FakeLdap::log[0] = 0; }
};

TEST(LdapTls, VersionRanges)
{
    struct Case {
        const char* text;
        int result;
        int minimum;
        int maximum;
    };
    // 771 and 772 are 0x0303 and 0x0304, the protocol numbers of TLS 1.2 and 1.3. No text means
    // the full range; case, order and a blank after the comma make no difference. One name sets
    // both ends, so TLSV1.3 gives 772 to 772. Junk after two good names is accepted, but an
    // unsupported name before that point is refused, and so is an empty one, as in "," or
    // "TLSV1.2,".
    const Case cases[] = {
        {nullptr, 0, 771, 772},        {"", 0, 771, 772},          {"tlsv1.3,TLSV1.2", 0, 771, 772},
        {"TLSV1.3", 0, 772, 772},      {"TLSv1.2", 0, 771, 771},   {"TLSV1.2, TLSV1.3", 0, 771, 772},
        {"TLSV1.2,TLSV1.3,junk", 0, 771, 772}, {"TLSV1.1", 1, 0, 0}, {"TLSV1.2,TLSV1.1", 1, 0, 0},
        {",", 1, 0, 0},                {"TLSV1.2,", 1, 0, 0},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        KoLDAP l;
        KoLDAP::setText(l.tlsVersions, k.text);
        TLSVersionRange r;
        EXPECT_EQ(l.convertToLDAPTLSVersion(r), k.result) << (k.text ? k.text : "(null)");
        // The range is compared on success alone; a refusal promises nothing about its contents.
        if (k.result == 0) {
            EXPECT_EQ(r.minimum, k.minimum) << k.text;
            EXPECT_EQ(r.maximum, k.maximum) << k.text;
        }
        // Even a refusal leaves the error list empty here. The message comes from connect, as
        // ConnectFailures shows.
        EXPECT_EQ(scope.count(), 0u);
    }
}

TEST(LdapLibrary, NameFromTheModule)
{
    struct Case {
        const char* module;
        int result;
        const char* name;
    };
    // The file name gets "lib" in front and "ldap" in place of "tessa": nxtessa01.so becomes
    // libnxldap01.so. The directory is kept as it is, even when it contains "tessa" itself, as in
    // /opt/tessa/lib. A name without that part gives 1.
    const Case cases[] = {{"nxtessa01.so", 0, "libnxldap01.so"},
                          {"nytessa01.so", 0, "libnyldap01.so"},
                          {"/opt/tessa/lib/nxtessa01.so", 0, "/opt/tessa/lib/libnxldap01.so"},
                          {"nxtessa01", 0, "libnxldap01"},
                          {"x.so", 1, nullptr},
                          {"", 1, nullptr}};
    for (const Case& k : cases) {
        char out[64] = {};
        EXPECT_EQ(koComposeLDAPLibraryName(k.module, out, sizeof out), k.result) << k.module;
        if (k.name != nullptr) {
            EXPECT_STREQ(out, k.name);
        }
    }
    // libnxldap01.so needs 14 characters and a terminator, 15 bytes in all. With 8 the function
    // must refuse and not cut the name short.
    char tiny[8];
    EXPECT_EQ(koComposeLDAPLibraryName("nxtessa01.so", tiny, sizeof tiny), 1);
}

struct SequenceCase {
    const char* name;
    short useTLS;
    // Has an effect with useTLS alone: the Plain case sets it and logs no TLS option.
    short validate;
    const char* versions;
    const char* ca;
    const char* cert;
    // Sets a password before connect and also changes the expected bind line.
    bool withPassword;
    // The whole log after connect, so an added, dropped or reordered call fails the test. Cases
    // with a password leave out the word "simple", which the test inserts.
    const char* expected;
};

// Plain shows that versions, CA and certificate are ignored without TLS. With TLS, 0x600f must
// come after the other TLS options, because libldap builds the new context from what is set by
// then. The one certificate file is given for both 0x6004 and 0x6005. Switching validation off
// changes 0x6006 from 1 to 3 and leaves the CA out. The password literal is split after \xa9
// because the c of "cret" is a hex digit and would be read as part of the escape.
const SequenceCase kSequences[] = {
    {"Plain", 0, 1, "TLSV1.3", "/ca.pem", "/c.pem", false,
     "init ldap://h:389\nset session 0x0011 3\nbind - simple \n"},
    {"TlsEverything", 1, 1, "TLSV1.3,TLSV1.2", "/ca.pem", "/c.pem", true,
     "init ldaps://h:389\nset session 0x6007 771\nset session 0x601b 772\nset session 0x6006 1\n"
     "set session 0x6002 /ca.pem\nset session 0x6004 /c.pem\nset session 0x6005 /c.pem\nset session 0x600f 0\n"
     "set session 0x0011 3\nbind cn=reader,dc=example s\xc3\xa9" "cret\n"},
    {"TlsDefaults", 1, 1, nullptr, nullptr, nullptr, false,
     "init ldaps://h:389\nset session 0x6006 1\nset session 0x600f 0\nset session 0x0011 3\n"
     "bind cn=reader,dc=example simple \n"},
    {"NoValidationIgnoresCa", 1, 0, "", "/ca.pem", nullptr, true,
     "init ldaps://h:389\nset session 0x6006 3\nset session 0x600f 0\nset session 0x0011 3\n"
     "bind cn=reader,dc=example s\xc3\xa9" "cret\n"},
};

class LdapSequence : public LdapFake, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(LdapSequence, OptionsOnTheSessionThenANewContext)
{
    const SequenceCase& k = GetParam();
    ErrorListScope scope;
    KoLDAP l;
    prepare(l);
    l.useTLS = k.useTLS;
    l.validateCertificate = k.validate;
    KoLDAP::setText(l.tlsVersions, k.versions);
    KoLDAP::setText(l.caFile, k.ca);
    KoLDAP::setText(l.certFile, k.cert);
    // Without TLS no DN is set, so Plain logs "-" in place of a name.
    if (k.useTLS != 0)
        KoLDAP::setText(l.bindDN, "cn=reader,dc=example");
    // The accented letter shows the conversion: one UTF-16 unit here, the two UTF-8 bytes c3 a9 in
    // the logged bind.
    const std::u16string secret = u"s\u00e9cret";
    if (k.withPassword) {
        // The length -3 can't be a count. It marks a zero-terminated string, and the log shows
        // that the whole password arrives.
        ASSERT_EQ(l.setPassword(reinterpret_cast<const KoWChar*>(secret.c_str()), -3), 0);
    }
    ASSERT_EQ(l.connect(), 0) << scope.lastText();
    EXPECT_EQ(l.connected, 1);
    std::string expected = k.expected;
    // The fake prints the mechanism for a null one as "simple".
    if (k.withPassword) {
        // "example " is 8 characters with its blank, so the word lands between DN and password:
        // "dc=example simple s...". This needs a DN that ends in "example", which the password
        // cases have because they use TLS.
        const size_t at = expected.rfind("example ");
        expected.insert(at + 8, "simple ");
    }
    EXPECT_EQ(log(), expected);
    // Options belong on the session handle. A global one would reach other LDAP sessions in the
    // same process.
    EXPECT_EQ(log().find("global"), std::string::npos);
    EXPECT_EQ(l.disconnect(), 0);
    EXPECT_EQ(l.connected, 0);
    EXPECT_NE(log().find("unbind\n"), std::string::npos);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Connect, LdapSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& i) { return std::string(i.param.name); });

TEST_F(LdapFake, PasswordOnlyWithADnAndOverTls)
{
    struct Case {
        short useTLS;
        const char* dn;
        int result;
    };
    // Only the last case has both a DN and TLS. An empty DN counts the same as none.
    const Case cases[] = {{0, "cn=a", 1}, {1, nullptr, 1}, {1, "", 1}, {0, nullptr, 1}, {1, "cn=a", 0}};
    const std::u16string secret = u16("pw");
    for (const Case& k : cases) {
        ErrorListScope scope;
        // One fixture serves the whole loop, so the previous round's calls would still be in the
        // log.
        clearLog();
        KoLDAP l;
        prepare(l);
        l.useTLS = k.useTLS;
        KoLDAP::setText(l.bindDN, k.dn);
        ASSERT_EQ(l.setPassword(reinterpret_cast<const KoWChar*>(secret.c_str()), 2), 0);
        // Looked at between setPassword and connect: the password is enciphered from the moment it
        // is set, not just after its use.
        EXPECT_EQ(l.password->state(), KoMemoryBuffer::ENCIPHERED);
        EXPECT_EQ(l.connect(), k.result) << k.useTLS << " " << (k.dn ? k.dn : "-");
        if (k.result != 0) {
            EXPECT_EQ(scope.lastNumber(), 2731);
            // Refused before anything reaches the library.
            EXPECT_EQ(log(), "");
        } else {
            EXPECT_NE(log().find("bind cn=a simple pw\n"), std::string::npos) << log();
        }
    }
}

TEST_F(LdapFake, ConnectFailures)
{
    {
        ErrorListScope scope;
        KoLDAP l;
        // Host and port stay unset, and connect must refuse with a number of its own, 2730.
        KoLDAP::setText(l.libraryName, KO_FAKE_LDAP);
        EXPECT_EQ(l.connect(), 1);
        EXPECT_EQ(scope.lastNumber(), 2730);
    }
    {
        ErrorListScope scope;
        KoLDAP l;
        prepare(l);
        l.useTLS = 1;
        KoLDAP::setText(l.tlsVersions, "TLSV1.1");
        EXPECT_EQ(l.connect(), 1);
        // The bar comes from the catalogue text %s1|%s2. Connect puts the failed step on the left
        // and the detail on the right; here the detail is the rejected version list.
        EXPECT_EQ(scope.lastText(), "Invalid TLS protocol version specified: |TLSV1.1");
        EXPECT_EQ(log(), "");
    }
    struct Case {
        // Points to the fake's result variable for the step that is to fail, so the table can pick
        // the step.
        int* code;
        int value;
        // The option that fails when code is optionResult; 0 in the other cases.
        int option;
        // The expected message; null means that connect must succeed.
        const char* text;
    };
    // A failed bind puts the library's text first and leaves the right side of the bar empty. The
    // last case returns 0x10000, whose low 16 bits are 0, so it counts as success and has no text.
    const Case cases[] = {
        {initResult, -1, 0, "LDAP Initialize failed:|fake error -1"},
        {optionResult, 7, 0x6006, "Failed to set certificate validation mode |fake error 7"},
        {optionResult, 7, 0x6007, "Failed to set TLS minimum protocol version |fake error 7"},
        {optionResult, 7, 0x601B, "Failed to set TLS maximum protocol version |fake error 7"},
        {optionResult, 7, 0x6002, "Failed to set CA certificate file |fake error 7"},
        {optionResult, 7, 0x6004, "Failed to set client certificate |fake error 7"},
        {optionResult, 7, 0x6005, "Failed to set client key|fake error 7"},
        {optionResult, 7, 0x0011, "Failed to set LDAP protocol version on connection |fake error 7"},
        {bindResult, 49, 0, "fake error 49|"},
        // Result codes count as 16-bit values.
        {bindResult, 0x10000, 0, nullptr},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        *k.code = k.value;
        *failOption = k.option;
        KoLDAP l;
        prepare(l);
        l.useTLS = 1;
        // With one version, a CA and a certificate set, connect reaches all the options in the
        // table. Without them a case could pass over its option and not fail.
        KoLDAP::setText(l.tlsVersions, "TLSV1.2");
        KoLDAP::setText(l.caFile, "/ca");
        KoLDAP::setText(l.certFile, "/cert");
        EXPECT_EQ(l.connect(), k.text != nullptr ? 1 : 0) << k.option;
        if (k.text != nullptr) {
            EXPECT_EQ(scope.lastText(), k.text);
        }
        *k.code = 0;
        *failOption = 0;
    }
}

TEST_F(LdapFake, DuplicateNames)
{
    struct Case {
        const char* duplicateName;
        int values;
        std::vector<std::pair<std::string, std::string>> expected;
        // Names that must not be found after the search.
        std::vector<std::string> absent;
    };
    // With no duplicate name set, further values get a number from 1 on: v0 under cn, v1 under
    // cn1. Naming another attribute, uid, keeps just the first cn value. CN matches cn, so case is
    // ignored. With 12 values the last one is found under cn11.
    const Case cases[] = {
        {nullptr, 3, {{"cn", "v0"}, {"cn1", "v1"}, {"cn2", "v2"}}, {"cn3"}},
        {"uid", 3, {{"cn", "v0"}}, {"cn1"}},
        {"CN", 3, {{"cn", "v0"}, {"cn1", "v1"}, {"cn2", "v2"}}, {}},
        // Past nine the whole number is appended: no value is lost.
        {nullptr, 12, {{"cn", "v0"}, {"cn9", "v9"}, {"cn10", "v10"}, {"cn11", "v11"}}, {"cn*"}},
    };
    for (const Case& k : cases) {
        ErrorListScope scope;
        KoLDAP l;
        prepare(l);
        KoLDAP::setText(l.duplicateName, k.duplicateName);
        std::vector<std::string> texts;
        for (int i = 0; i < k.values; ++i)
            add(0, "cn", ("v" + std::to_string(i)).c_str());
        ASSERT_EQ(l.connect(), 0);
        ASSERT_EQ(l.loadDistinguishedName(0), 0) << scope.lastText();
        for (const auto& e : k.expected) {
            KoString* v = nullptr;
            ASSERT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>(e.first.c_str()), &v), 0) << e.first;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(v->getData()), v->getLength()), e.second);
        }
        for (const std::string& a : k.absent) {
            // A marker that is not null, so the check below proves that findAttribute itself
            // clears the pointer on a miss.
            KoString* v = reinterpret_cast<KoString*>(1);
            EXPECT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>(a.c_str()), &v), 1) << a;
            EXPECT_EQ(v, nullptr);
        }
        EXPECT_EQ(scope.count(), 0u);
        // Checked before disconnect, so the count must be back at 0 by the end of the search
        // itself.
        EXPECT_EQ(*live, 0);
        l.disconnect();
        l.reset();
        // Start the next case with an empty directory.
        SetUp();
    }
}

TEST_F(LdapFake, SearchArgumentsPrefixAndEmptyValues)
{
    ErrorListScope scope;
    KoLDAP l;
    prepare(l);
    KoLDAP::setText(l.baseDN, "dc=base");
    // Applies to what comes back, not to what is asked for: cn is still requested in the logged
    // search, but its value is not stored.
    KoLDAP::setText(l.attributePrefix, "tessa");
    // 2 is the LDAP scope for the whole subtree.
    l.scope = 2;
    char a1[] = "tessaHost";
    char a2[] = "cn";
    // The list ends with a null pointer. The client is given the address of this local array, so
    // it has to live until the search is done.
    char* attrs[] = {a1, a2, nullptr};
    l.attributes = attrs;
    add(0, "tessaHost", "db1");
    add(0, "cn", "skipped");
    add(0, "tessaPort", "", 0);
    add(1, "tessaHost", "db2");
    ASSERT_EQ(l.connect(), 0);
    // Drops the lines from connect, so the comparison below sees the search alone.
    clearLog();
    ASSERT_EQ(l.loadDistinguishedName(0), 0);
    EXPECT_EQ(log(), "search dc=base 2 (objectclass=*) tessaHost,cn,\n");
    KoString* v = nullptr;
    EXPECT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>("tessaHost"), &v), 0);
    // Numbering runs on across entries: the second entry's tessaHost becomes tessaHost1 and does
    // not replace the first.
    EXPECT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>("tessaHost1"), &v), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v->getData()), v->getLength()), "db2");
    EXPECT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>("cn"), &v), 1);
    // An attribute with an empty value is treated as missing, and the error count below shows that
    // this is no error.
    EXPECT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>("tessaPort"), &v), 1);
    EXPECT_EQ(scope.count(), 0u);

    // Takes precedence over baseDN, which is still set. Likewise the filter replaces the default
    // (objectclass=*) seen above.
    KoLDAP::setText(l.searchBase, "ou=over");
    KoLDAP::setText(l.filter, "(cn=x)");
    // Without a list the client asks for "*", all user attributes.
    l.attributes = nullptr;
    clearLog();
    ASSERT_EQ(l.loadDistinguishedName(0), 0);
    EXPECT_EQ(log(), "search ou=over 2 (cn=x) *\n");
    EXPECT_EQ(*live, 0);
}

TEST_F(LdapFake, Concatenation)
{
    ErrorListScope scope;
    KoLDAP l;
    prepare(l);
    add(0, "a", "1");
    add(0, "b", "2");
    ASSERT_EQ(l.connect(), 0);
    ASSERT_EQ(l.loadDistinguishedName(1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(l.result.getData()), l.result.getLength()), "a=1;b=2;");
    // The two modes exclude each other: with argument 1 the pairs go into the text and nothing is
    // stored for findAttribute.
    EXPECT_EQ(l.values.getCount(), 0u);
    EXPECT_EQ(*live, 0);
}

TEST_F(LdapFake, EmptyAndFailedSearches)
{
    ErrorListScope scope;
    KoLDAP l;
    prepare(l);
    // The directory's one value is empty and gets skipped, so the search succeeds but yields
    // nothing.
    add(0, "a", "", 0);
    ASSERT_EQ(l.connect(), 0);
    EXPECT_EQ(l.loadDistinguishedName(1), 1);
    EXPECT_EQ(scope.lastNumber(), 2732);
    // The placeholder is filled with nothing, because the library reported no error of its own.
    EXPECT_EQ(scope.lastText(), "search: ");
    // Without concatenation an empty result is no error.
    EXPECT_EQ(l.loadDistinguishedName(0), 0);
    *searchResult = 32;
    EXPECT_EQ(l.loadDistinguishedName(0), 1);
    EXPECT_EQ(scope.lastText(), "search: fake error 32");
    EXPECT_EQ(*live, 0);
    // Neither a library nor a session exists for this client, so it must refuse without calling
    // into either.
    KoLDAP never;
    EXPECT_EQ(never.loadDistinguishedName(0), 1);
    EXPECT_EQ(scope.lastNumber(), 2732);
}

TEST_F(LdapFake, ResetClearsEverything)
{
    ErrorListScope scope;
    KoLDAP l;
    prepare(l);
    add(0, "a", "1");
    ASSERT_EQ(l.connect(), 0);
    ASSERT_EQ(l.loadDistinguishedName(0), 0);
    l.disconnect();
    l.reset();
    EXPECT_EQ(l.host, nullptr);
    EXPECT_EQ(l.mapper, nullptr);
    EXPECT_EQ(l.values.getCount(), 0u);
    EXPECT_EQ(l.password, nullptr);
    KoString* v = nullptr;
    // Lookup must still work on a cleared client: without mapper and values it answers "not found"
    // and reports no error.
    EXPECT_EQ(l.findAttribute(reinterpret_cast<const unsigned char*>("a"), &v), 1);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
