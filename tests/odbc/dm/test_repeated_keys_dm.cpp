// A key given twice in SQLDriverConnect's string, through unixODBC against
// the stand-in: the first value is the one the connect uses (the logon's
// user and port, the statements' time-out, the driver entry, also on an
// alternate server) and the only one the completed string names, whether the
// key came from the string alone or also from the data source; a key given
// with its alias must agree, and a secret key given with its alias is refused
// even when the two agree.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <string>

#include "dm_fixture.h"

namespace {

struct KeyCase {
    const char* name;
    const char* text;     // "{port}" stands for the stand-in's port
    SQLRETURN rc;         // of SQLDriverConnect
    const char* records;  // a text the connection's records hold ("" for none at all)
    const char* user;     // SQL_USER_NAME once connected
    SQLULEN timeout;      // a new statement's query time-out once connected
    const char* keeps;    // a text the completed string holds
    const char* drops;    // a text it never holds ("" for none)
};

// The driver and where the stand-in is, without its port; "{base}" in a
// case's text stands for it.
const char* const kBase = "DRIVER={TessaTest};Service=127.0.0.1;Database=main;EncryptionMethod=0";

std::string replaced(std::string text, const std::string& mark, const std::string& by)
{
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

std::string fill(const std::string& text, int port)
{
    return replaced(replaced(text, "{base}", kBase), "{port}", std::to_string(port));
}

class RepeatedKeysDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--user", "nobody:nobody-pw"}); }
    void SetUp() override { allocateHandles(); }
};

TEST_P(RepeatedKeysDm, TheFirstValueIsTheOneUsed)
{
    const KeyCase& c = GetParam();
    const int port = standIn->port;
    const std::string in = fill(c.text, port);
    std::string out;
    EXPECT_EQ(c.rc, dmfixture::driverConnect(dbc, in, &out)) << in;
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    if (*c.records == 0) {
        EXPECT_EQ("", all);
    } else {
        EXPECT_NE(std::string::npos, all.find(c.records)) << all;
    }
    EXPECT_EQ(std::string::npos, all.find("more than once")) << all;
    if (!SQL_SUCCEEDED(c.rc))
        return;
    SQLCHAR user[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_USER_NAME, user, sizeof user, &length));
    EXPECT_EQ(std::string(c.user), reinterpret_cast<char*>(user));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    SQLULEN timeout = 12345;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, sizeof timeout, nullptr)));
    EXPECT_EQ(c.timeout, timeout);
    EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
    EXPECT_NE(std::string::npos, out.find(fill(c.keeps, port))) << out;
    if (*c.drops != 0) {
        EXPECT_EQ(std::string::npos, out.find(fill(c.drops, port))) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, RepeatedKeysDm,
    ::testing::Values(
        // The account given first logs on, whichever of the two it is.
        KeyCase{"UserTwice", "{base};PortNumber={port};UID=test;PWD=secret-pw;UID=nobody", SQL_SUCCESS, "", "test",
                0, "UID=test", "UID=nobody"},
        KeyCase{"UserTwiceOtherFirst", "{base};PortNumber={port};UID=nobody;PWD=nobody-pw;UID=test;PWD=secret-pw",
                SQL_SUCCESS, "", "nobody", 0, "PWD=nobody-pw", "secret-pw"},
        // The port given first is the one connected to; a dead one given first fails.
        KeyCase{"PortTwice", "{base};PortNumber={port};UID=test;PWD=secret-pw;PortNumber=1", SQL_SUCCESS, "", "test",
                0, "PortNumber={port};", "PortNumber=1;"},
        KeyCase{"PortTwiceDeadFirst", "{base};PortNumber=1;UID=test;PWD=secret-pw;PortNumber={port}", SQL_ERROR,
                "08001", "", 0, "", ""},
        KeyCase{"TimeoutTwice", "{base};PortNumber={port};UID=test;PWD=secret-pw;QueryTimeout=30;querytimeout=31",
                SQL_SUCCESS, "", "test", 30, "QueryTimeout=30", "=31"},
        KeyCase{"DriverTwice", "{base};PortNumber={port};UID=test;PWD=secret-pw;DRIVER={TessaPellan}", SQL_SUCCESS,
                "", "test", 0, "DRIVER=TessaTest;", "TessaPellan"},
        // A try on an alternate server reads the string again, as the connect read it.
        KeyCase{"TimeoutTwiceOnAnAlternate",
                "{base};PortNumber=1;UID=test;PWD=secret-pw;QueryTimeout=30;QueryTimeout=31;"
                "AlternateServers=(HostName=127.0.0.1:PortNumber={port})",
                SQL_SUCCESS_WITH_INFO, "The connection was made to an alternate server", "test", 30,
                "PortNumber={port}", "=31"},
        // The data source's port (1) yields to the string's first.
        KeyCase{"DataSourceAndString",
                "DSN=TessaDSN;PortNumber={port};PortNumber=1;Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw",
                SQL_SUCCESS, "", "test", 0, "DSN=TessaDSN", "PortNumber=1;"},
        KeyCase{"DataSourceTwice",
                "DSN=TessaDSN;DSN=UidDSN;PortNumber={port};Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw",
                SQL_SUCCESS, "", "test", 0, "DSN=TessaDSN", "UidDSN"},
        // A key and its alias with one value warn; with two, the connect fails.
        KeyCase{"KeyAndAliasEqual", "{base};PortNumber={port};UID=test;PWD=secret-pw;Port={port}",
                SQL_SUCCESS_WITH_INFO, "The key PortNumber and its alias PORT are both given", "test", 0, "PortNumber={port}", ""},
        KeyCase{"KeyAndAliasDiffer", "{base};PortNumber={port};UID=test;PWD=secret-pw;Port=1", SQL_ERROR,
                "The key PortNumber and its alias PORT are both given", "", 0, "", ""},
        // A secret key and its alias are refused, equal or not.
        KeyCase{"UserAndAliasEqual", "{base};PortNumber={port};UID=test;PWD=secret-pw;LOGONID=test", SQL_ERROR,
                "The key LOGONID and its alias UID are both given", "", 0, "", ""},
        KeyCase{"PasswordAndAliasEqual", "{base};PortNumber={port};UID=test;PWD=secret-pw;PASSWORD=secret-pw",
                SQL_ERROR, "The key PASSWORD and its alias PWD are both given", "", 0, "", ""}),
    [](const auto& i) { return std::string(i.param.name); });

// The same rules through SQLBrowseConnect: a key and its alias in one call
// with one value warn, with two values fail; a secret key and its alias fail
// even when they agree.  A refused browse sends nothing.
struct BrowseKeyCase {
    const char* name;
    const char* text;     // "{port}" stands for the stand-in's port
    SQLRETURN rc;         // of SQLBrowseConnect
    const char* records;  // a text the connection's records hold ("" for none at all)
};

class RepeatedKeysBrowseDm : public dmfixture::StandInTest, public ::testing::WithParamInterface<BrowseKeyCase> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--user", "nobody:nobody-pw"}); }
    void SetUp() override { allocateHandles(); }
};

TEST_P(RepeatedKeysBrowseDm, TheConnectsRulesHold)
{
    const BrowseKeyCase& c = GetParam();
    const std::string in = fill(c.text, standIn->port);
    standIn->get("/standin/received?clear=1");
    SQLCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(c.rc, SQLBrowseConnect(dbc, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &length)) << in;
    const std::string all = dmfixture::records(SQL_HANDLE_DBC, dbc);
    if (*c.records == 0) {
        EXPECT_EQ("", all);
    } else {
        EXPECT_NE(std::string::npos, all.find(c.records)) << all;
    }
    if (c.rc == SQL_ERROR) {
        EXPECT_EQ(std::string::npos, standIn->get("/standin/received").find("login"));
        return;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(c.rc));
    EXPECT_EQ("1", dmfixture::scalar(dbc, "SELECT 1"));
}

INSTANTIATE_TEST_SUITE_P(
    Browse, RepeatedKeysBrowseDm,
    ::testing::Values(
        BrowseKeyCase{"KeyAndAliasEqual", "{base};PortNumber={port};UID=test;PWD=secret-pw;Port={port}",
                      SQL_SUCCESS_WITH_INFO, "The key PortNumber and its alias PORT are both given"},
        BrowseKeyCase{"KeyAndAliasDiffer", "{base};Port=1;UID=test;PWD=secret-pw;PortNumber={port}", SQL_ERROR,
                      "The key PortNumber and its alias PORT are both given"},
        BrowseKeyCase{"UserAndAliasEqual", "{base};PortNumber={port};UID=test;PWD=secret-pw;LOGONID=test", SQL_ERROR,
                      "The key LogonID and its alias UID are both given"},
        BrowseKeyCase{"PasswordAndAliasEqual", "{base};PortNumber={port};UID=test;PWD=secret-pw;PASSWORD=secret-pw",
                      SQL_ERROR, "The key PASSWORD and its alias PWD are both given"},
        // The later of two passwords logged on before.
        BrowseKeyCase{"PasswordAndAliasDiffer", "{base};PortNumber={port};UID=test;PWD=wrong;PASSWORD=secret-pw",
                      SQL_ERROR, "The key PASSWORD and its alias PWD are both given"},
        BrowseKeyCase{"KeyGivenOnce", "{base};PortNumber={port};UID=test;PWD=secret-pw", SQL_SUCCESS, ""},
        // unixODBC rewrites a browse's string and keeps the last value of a
        // key given twice: only that one reaches the driver.
        BrowseKeyCase{"KeyTwiceTheLastReachesTheDriver", "{base};PortNumber=1;UID=test;PWD=secret-pw;PortNumber={port}",
                      SQL_SUCCESS, ""},
        BrowseKeyCase{"KeyTwiceTheFirstIsDropped", "{base};PortNumber={port};UID=test;PWD=secret-pw;PortNumber=1",
                      SQL_ERROR, "08001"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace

#endif
