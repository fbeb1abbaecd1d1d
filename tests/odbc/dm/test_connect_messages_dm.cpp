// What a connect's records say, through unixODBC against the stand-in: a key
// and its alias given with one value are one warning of class 01 on a
// connect that succeeds; a key given twice is no error and leaves no record; a negative
// number for a key that takes none is out of range, not "not a number".
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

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

class ConnectMessagesDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<MessageCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override { allocateHandles(); }
};

TEST_P(ConnectMessagesDm, RecordsSayWhatHappened)
{
    const MessageCase& c = GetParam();
    // A whole string of its own where the usual keys would come first.
    std::string text = c.extra;
    const size_t mark = text.find("{port}");
    if (mark != std::string::npos)
        text.replace(mark, 6, std::to_string(standIn->port));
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
        MessageCase{"RetryCountWord", ";WSRetryCount=many", SQL_ERROR, "HY000", "not a valid number: many",
                    "outside"},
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
        MessageCase{"PacketLogOff", ";ENABLEPACKETLOGGING=1;PacketLoggingFilePrefix=/nonexistent/folder/pkt",
                    SQL_SUCCESS_WITH_INFO, "01000", "Packet logging could not be started", "", 6216}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

#endif
