// What a connect's records say, through unixODBC against the stand-in: a key
// and its alias given with one value are one warning of class 01 on a
// connect that succeeds; a key given twice is no error and leaves no record; a negative
// number for a key that takes none is out of range, not "not a number"; a
// value the driver cannot use is named as written, with the key and what to do.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

struct MessageCase {
    const char* name;
    const char* extra;     // after the stand-in's usual keys
    SQLRETURN rc;          // of SQLDriverConnect
    const char* states;    // the SQLSTATEs of every record, in order, joined by ' '
    const char* says;      // a text the records hold
    const char* never;     // a text no record holds ("" for none)
    SQLINTEGER native = -1;  // the first record's native code (-1: not checked)
};

void fillIn(std::string& text, const char* mark, int value)
{
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, std::strlen(mark), std::to_string(value));
}

class ConnectMessagesDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<MessageCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override { allocateHandles(); }
};

TEST_P(ConnectMessagesDm, RecordsSayWhatHappened)
{
    const MessageCase& c = GetParam();
    // A whole string of its own where the usual keys would come first:
    // {port} the stand-in's port, {noport} one nothing listens on, {silent}
    // one that takes connections and never answers.
    std::string text = c.extra;
    fillIn(text, "{port}", standIn->port);
    if (text.find("{noport}") != std::string::npos)
        fillIn(text, "{noport}", dmfixture::portWithNoListener());
    std::unique_ptr<dmfixture::SilentPeer> silent;
    if (text.find("{silent}") != std::string::npos) {
        silent.reset(new dmfixture::SilentPeer);
        ASSERT_NE(0, silent->port());
        fillIn(text, "{silent}", silent->port());
    }
    EXPECT_EQ(c.rc, text.rfind("DRIVER=", 0) == 0 ? dmfixture::driverConnect(dbc, text) : connectStandIn(text));
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    std::istringstream lines(all);
    std::string states;
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        states += (states.empty() ? "" : " ") + line.substr(0, 5);
        for (const std::string& s : seen)
            EXPECT_NE(s, line) << "a record repeated in\n" << all;
        seen.push_back(line);
    }
    EXPECT_EQ(c.states, states) << all;
    if (c.native != -1) {
        SQLINTEGER native = 0;
        dmfixture::diagText(SQL_HANDLE_DBC, dbc, &native);
        EXPECT_EQ(c.native, native) << all;
    }
    EXPECT_NE(std::string::npos, all.find(c.says)) << all;
    if (*c.never != 0) {
        EXPECT_EQ(std::string::npos, all.find(c.never)) << all;
    }
    if (SQL_SUCCEEDED(c.rc)) {
        EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectMessagesDm,
    ::testing::Values(
        // A generic key and its alias, read by the options and again by the service.
        MessageCase{"KeyAndAliasEqual", ";QueryTimeout=30;QT=30", SQL_SUCCESS_WITH_INFO, "01000",
                    "The key QueryTimeout and its alias QT are both given", "HY000"},
        // A key of the service's own and its alias.
        MessageCase{"ServiceKeyAndAliasEqual", ";WSRetryCount=2;WSRC=2", SQL_SUCCESS_WITH_INFO, "01000",
                    "The key WSRetryCount and its alias WSRC are both given", "HY000"},
        MessageCase{"KeyAndAliasDiffer", ";QueryTimeout=30;QT=31", SQL_ERROR, "HY000",
                    "The key QueryTimeout and its alias QT are both given", ""},
        // A key given twice keeps its first value and posts nothing.
        MessageCase{"RepeatedKey", ";QueryTimeout=30;querytimeout=31", SQL_SUCCESS, "", "", "more than once"},
        MessageCase{"NegativeRetryCount", ";WSRetryCount=-1", SQL_ERROR, "HY000",
                    "The value -1 of the option WSRetryCount is outside 0 to 4294967295", "not a valid number"},
        MessageCase{"RetryCountWord", ";WSRetryCount=many", SQL_ERROR, "HY000",
                    "The value many of the option WSRetryCount is not a number from 0 to 4294967295.", "outside"},
        // A switch's text that is no word of a switch: read by its first character, said so.
        MessageCase{"SwitchOfOtherText", ";LoadBalancing=abc", SQL_SUCCESS_WITH_INFO, "01S00",
                    "The value abc of the option LoadBalancing is not 0, 1, true, yes, on, false, no or off; read "
                    "by its first character, it switches the option on.",
                    "", 6218},
        MessageCase{"SwitchWord", ";LoadBalancing=false;EnableWCharSupport=no", SQL_SUCCESS, "", "", ""},
        // The sentence says it all: no lines of OpenSSL's queue after it.
        MessageCase{"TrustStoreMissing",
                    "DRIVER={TessaTest};Service=127.0.0.1;PortNumber={port};Database=main;EncryptionMethod=1;"
                    "TrustStore=/nonexistent/store.pem;UID=test;PWD=secret-pw",
                    SQL_ERROR, "HY000",
                    "The trust store cannot be used: /nonexistent/store.pem: No such file or directory", "File:"},
        // The standard text ends with its full stop before the driver's sentence.
        MessageCase{"TranslationLibraryMissing", ";TRANSLATIONSHAREDLIBRARY=/nonexistent/translate.so", SQL_ERROR,
                    "IM009", "Unable to load translation DLL. The translation library /nonexistent/translate.so",
                    "DLL The", 6217},
        // Port 0 is out of range as 99999 is, by either name.
        MessageCase{"PortNumberZero",
                    "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=0;Database=main;EncryptionMethod=0;UID=test;"
                    "PWD=secret-pw",
                    SQL_ERROR, "HY000", "The value 0 of the option PortNumber is outside 1 to 65535.", "port 0"},
        MessageCase{"PortAliasZero",
                    "DRIVER={TessaTest};Service=127.0.0.1;Port=0;Database=main;EncryptionMethod=0;UID=test;"
                    "PWD=secret-pw",
                    SQL_ERROR, "HY000", "The value 0 of the option Port is outside 1 to 65535.", "port 0"},
        MessageCase{"PortNumberTooLarge",
                    "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=99999;Database=main;EncryptionMethod=0;UID=test;"
                    "PWD=secret-pw",
                    SQL_ERROR, "HY000", "The value 99999 of the option PortNumber is outside 1 to 65535.", ""},
        // A code page that is no number is named as written.
        MessageCase{"CodePageWord", ";IANAAppCodePage=abc", SQL_ERROR, "HY000",
                    "The value abc of the option IANAAppCodePage is outside the code pages this driver knows",
                    "The value 0 "},
        MessageCase{"CodePageShortNameWord", ";IACP=latin", SQL_ERROR, "HY000",
                    "The value latin of the option IACP is outside", "The value 0 "},
        // FIPS over TLS: the keys that ask for it and what to do, OpenSSL's reason after.
        MessageCase{"FipsConfigFileMissing",
                    "DRIVER={TessaTest};Service=127.0.0.1;PortNumber={port};Database=main;EncryptionMethod=1;"
                    "EnableFIPS=1;OpenSSLConfigFile=/nonexistent/openssl.cnf;UID=test;PWD=secret-pw",
                    SQL_ERROR, "HY000",
                    "EnableFIPS=1 needs the OpenSSL configuration file that OpenSSLConfigFile names "
                    "(/nonexistent/openssl.cnf), and it cannot be loaded: name a readable configuration that enables "
                    "the FIPS provider with OpenSSLConfigFile, or set EnableFIPS=0. OpenSSL's reason: error ",
                    "providers in"},
        // Without the key: the default file, named the same way.
        MessageCase{"FipsDefaultConfigFile",
                    "DRIVER={TessaTest};Service=127.0.0.1;PortNumber={port};Database=main;EncryptionMethod=1;"
                    "EnableFIPS=1;UID=test;PWD=secret-pw",
                    SQL_ERROR, "HY000",
                    "EnableFIPS=1 needs the OpenSSL configuration file that OpenSSLConfigFile names (",
                    "providers in"},
        MessageCase{"PacketLogOff", ";ENABLEPACKETLOGGING=1;PacketLoggingFilePrefix=/nonexistent/folder/pkt",
                    SQL_SUCCESS_WITH_INFO, "01000", "Packet logging could not be started", "", 6216},
        // An IPv6 address needs its brackets in the URL: said before anything is sent.
        MessageCase{"ServiceBareIpv6",
                    "DRIVER={TessaTest};Service=::1;PortNumber={port};Database=main;EncryptionMethod=0;UID=test;"
                    "PWD=secret-pw",
                    SQL_ERROR, "HY000",
                    "The host is named by Service=::1, an IPv6 address without brackets, which the HTTP client "
                    "cannot read; the connect stopped before anything was sent. Name the host with Service=[::1].",
                    "not properly formatted"},
        // A failed login says what to check next, after the HTTP client's
        // words: a host that does not resolve, a port nothing listens on, a
        // service that does not answer within LoginTimeout (the shortest).
        MessageCase{"HostNotResolved",
                    "DRIVER={TessaTest};Service=no-such-host.invalid;PortNumber={port};Database=main;"
                    "EncryptionMethod=0;UID=test;PWD=secret-pw",
                    SQL_ERROR, "08001",
                    "The host name cannot be resolved: check the host that Service names (HostName for an "
                    "alternate server), in the connection string or the data source, and that this machine can "
                    "resolve it.",
                    "EncryptionMethod=1"},
        MessageCase{"PortRefused",
                    "DRIVER={TessaTest};Service=127.0.0.1;PortNumber={noport};Database=main;EncryptionMethod=0;"
                    "UID=test;PWD=secret-pw",
                    SQL_ERROR, "08001",
                    "Nothing accepts connections there: check PortNumber, and that the service listens on that "
                    "port, with TLS when EncryptionMethod=1 or plain HTTP when EncryptionMethod=0.",
                    "resolve"},
        MessageCase{"LoginTimedOut",
                    "DRIVER={TessaTest};Service=127.0.0.1;PortNumber={silent};Database=main;EncryptionMethod=0;"
                    "LoginTimeout=1;UID=test;PWD=secret-pw",
                    SQL_ERROR, "HYT01",
                    "The login did not finish within the login time-out: check that the service is reachable at "
                    "the host and port that Service and PortNumber name (a firewall or a proxy may hold the "
                    "connection), or give it longer with LoginTimeout.",
                    "PortNumber, and that"},
        // A code page in a driver's section is not read: said, and the text is UTF-8.
        MessageCase{"CodePageInDriverSection",
                    "DRIVER={TessaPageInSection};Service=127.0.0.1;PortNumber={port};Database=main;"
                    "EncryptionMethod=0;UID=test;PWD=secret-pw",
                    SQL_SUCCESS_WITH_INFO, "01000",
                    "IANAAppCodePage=2252 in the driver's section is not read: the application's code page is read "
                    "from the connection string, else from the user's .odbc.ini",
                    "", 1288}),
    [](const auto& p) { return std::string(p.param.name); });

// A link lost in the middle of an answer, without a failover (mode 0): the
// record says so in the driver's words first, the HTTP client's reason after.
TEST_F(ConnectMessagesDm, LostLinkSaysSoBeforeTheClientsReason)
{
    ASSERT_EQ(SQL_SUCCESS, connectStandIn(";FailoverMode=0"));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    standIn->get("/standin/down?set=1");
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS);
    standIn->get("/standin/down?set=0");
    EXPECT_EQ(SQL_ERROR, rc);
    const std::string all = dmfixture::records(SQL_HANDLE_STMT, stmt);
    const std::string sentence = "The connection to the service was lost before its answer was read whole. "
                                 "The HTTP client's reason: error ";
    const size_t at = all.find(sentence);
    EXPECT_NE(std::string::npos, at) << all;
    EXPECT_EQ(0u, all.rfind("08S01 ", 0)) << all;
    // The driver's sentence comes first in its record, nothing of the client's before it.
    EXPECT_EQ(std::string::npos, all.find("HTTP client error")) << all;
    EXPECT_EQ(std::string::npos, all.substr(0, at).find("Perform failed")) << all;
}

}  // namespace

#endif
