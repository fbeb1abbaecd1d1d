// The driver under the real unixODBC driver manager: loaded from a private
// odbcinst.ini entry, environment and connection handles allocated inside the
// connect, the ODBC version passed down, and the driver's diagnostics read
// back through the manager.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

#include "dm_fixture.h"

namespace {

// Private configuration, set before the first ODBC call of the process.  Port
// 1 of loopback: nothing listens there, so a connect is refused at once.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new dmfixture::OdbcFilesEnvironment(
    "/tmp/ko_dm_XXXXXX", "[TessaDSN]\nDriver=TessaTest\nHost=localhost\nService=127.0.0.1\nPortNumber=1\n\n"
                         "[SecDSN]\nDriver=TessaTest\nService=127.0.0.1\nPortNumber=1\nLOGONID=test\nPASSWORD=test\n"
                         "UID=test\nPWD=test\n\n"
                         "[UidDSN]\nDriver=TessaTest\nService=127.0.0.1\nPortNumber=1\nUID=test\nPWD=test\n\n"
                         "[CredDSN]\nDriver=TessaTest\nService=127.0.0.1\nPortNumber=1\nDatabase=main\n"
                         "EncryptionMethod=0\nLogonID=test\nPassword=secret-pw\n\n"
                         "[MemoryDSN]\nDriver=TessaMemory\nHost=localhost\n\n"
                         // Pooling in a data source, each spelling of the switch (test_pooling_switch_dm.cpp).
                         "[PoolSwitch1]\nDriver=TessaTest\nPooling = 1\n\n[PoolSwitch0]\nDriver=TessaTest\nPooling = 0\n\n"
                         "[PoolSwitchyes]\nDriver=TessaTest\nPooling = yes\n\n[PoolSwitchno]\nDriver=TessaTest\nPooling = no\n\n"
                         "[PoolSwitchon]\nDriver=TessaTest\nPooling = on\n\n[PoolSwitchoff]\nDriver=TessaTest\nPooling = off\n\n"
                         "[PoolSwitchtrue]\nDriver=TessaTest\nPooling=true\n\n[PoolSwitchfalse]\nDriver=TessaTest\nPooling=false\n\n"
                         "[PoolSwitchx]\nDriver=TessaTest\nPooling\t=\tx\n\n[PoolSwitch]\nDriver=TessaTest\nPooling =\n\n"
                         // Beside a DRIVER key in the string (test_pooling_switch_dm.cpp).
                         "[PoolFirst1x]\nDriver=TessaTest\nPooling=1x\n\n[PoolFirst0x]\nDriver=TessaTest\nPooling=0x\n\n"
                         // A number out of the key's range in a data source (test_user_records_dm.cpp).
                         "[NumLoginTimeout]\nDriver=TessaTest\nLoginTimeout=-5\n\n"
                         "[NumWsTimeout]\nDriver=TessaTest\nWSTimeout=-1\n\n"
                         "[NumRetryDelay]\nDriver=TessaTest\nConnectionRetryDelay=-3\n\n"
                         "[NumMaxVarchar]\nDriver=TessaTest\nMaxVarcharSize=5x\n\n"
                         "[NumCodePage]\nDriver=TessaTest\nIANAAppCodePage=-1\n\n"
                         "[NumCodePageEmpty]\nDriver=TessaTest\nIANAAppCodePage=\n"));

struct VersionCase {
    const char* name;
    SQLINTEGER version;
    bool odbc2;
};

class DriverManagerTest : public ::testing::TestWithParam<VersionCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetEnvAttr(
            env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(GetParam().version)), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        if (dbc != SQL_NULL_HANDLE) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        }
        if (env != SQL_NULL_HANDLE) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        }
    }
    SQLRETURN connect(const std::string& text)
    {
        return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
    // Record 1 of the connection handle as the manager hands it on.
    void firstRecord(std::string& state, SQLINTEGER& native, std::string& text)
    {
        SQLCHAR s[6] = {};
        SQLCHAR m[1024] = {};
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, s, &native, m, sizeof m, &length), SQL_SUCCESS);
        state = reinterpret_cast<char*>(s);
        text = reinterpret_cast<char*>(m);
        EXPECT_EQ(static_cast<size_t>(length), text.size());
        // The manager may put its own bracket in front of a driver's message.
        const std::string manager = "[unixODBC]";
        if (text.rfind(manager, 0) == 0)
            text.erase(0, manager.size());
    }
    std::string expectState(const char* odbc3, const char* odbc2) const { return GetParam().odbc2 ? odbc2 : odbc3; }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

TEST_P(DriverManagerTest, BadOptionFailsWithTheParserRecord)
{
    // A braced value with more text after it is a syntax error of the driver's
    // parser, not the manager's.
    ASSERT_EQ(connect("DRIVER={TessaTest};HOST={a}b"), SQL_ERROR);
    std::string state, text;
    SQLINTEGER native = 0;
    firstRecord(state, native, text);
    EXPECT_EQ(state, expectState("HY000", "S1000"));
    EXPECT_EQ(native, 2704);
    EXPECT_EQ(text, "[Orvane][ODBC Tessaline driver]Syntax error in the connection string at position 27.");

    SQLCHAR field[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, field, sizeof field, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field)), expectState("HY000", "S1000"));
    SQLINTEGER nativeField = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_NATIVE, &nativeField, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(nativeField, 2704);

    SQLWCHAR wideState[6] = {};
    SQLWCHAR wideText[512] = {};
    SQLINTEGER wideNative = 0;
    SQLSMALLINT wideLength = 0;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, wideState, &wideNative, wideText, 512, &wideLength),
              SQL_SUCCESS);
    EXPECT_EQ(wideNative, 2704);
    EXPECT_GE(static_cast<size_t>(wideLength), text.size());
    EXPECT_EQ(wideState[0], static_cast<SQLWCHAR>(state[0]));
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 2, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

TEST_P(DriverManagerTest, WellFormedStringReportsTheServiceUnreachable)
{
    // (A HOST other than the Service's host would add a second server: one attempt here.)
    ASSERT_EQ(connect("DRIVER={TessaTest};HOST=127.0.0.1;Service=127.0.0.1;PORT=1;UID=u;PWD=p"), SQL_ERROR);
    std::string state, text;
    SQLINTEGER native = -1;
    firstRecord(state, native, text);
    EXPECT_EQ(state, "08001");
    EXPECT_EQ(native, 7);  // libcurl: could not connect
    EXPECT_EQ(text.rfind("[Orvane][ODBC Tessaline driver]", 0), 0u) << text;
    EXPECT_NE(text.find("Failed to connect() to host or proxy."), std::string::npos) << text;
}

TEST_P(DriverManagerTest, DataSourceConnect)
{
    ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)"TessaDSN", SQL_NTS, (SQLCHAR*)"user", SQL_NTS, (SQLCHAR*)"pw", SQL_NTS),
              SQL_ERROR);
    std::string state, text;
    SQLINTEGER native = -1;
    firstRecord(state, native, text);
    EXPECT_EQ(state, "08001");
    EXPECT_NE(text.find("Failed to connect() to host or proxy."), std::string::npos) << text;
}

TEST_P(DriverManagerTest, DataSourceConnectWithoutCredentialsStopsBeforeAnyRequest)
{
    // The data source holds LOGONID, PASSWORD, UID and PWD; SQLConnect reads
    // none of them, and with no arguments sends no login (to a port where
    // nothing listens, a request would fail with 08001 instead).
    ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)"SecDSN", SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    std::string state, text;
    SQLINTEGER native = -1;
    firstRecord(state, native, text);
    EXPECT_EQ(state, expectState("HY000", "S1000"));
    EXPECT_NE(text.find("No dialog can be shown"), std::string::npos) << text;
    EXPECT_NE(text.find("from its arguments only"), std::string::npos) << text;
    // It holds UID and PWD too: the record says which keys a data source takes.
    EXPECT_NE(text.find("a data source stores the user id as LogonID and the password as Password"),
              std::string::npos)
        << text;
    // With both arguments the same data source goes on to the request.
    ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)"SecDSN", SQL_NTS, (SQLCHAR*)"u", SQL_NTS, (SQLCHAR*)"p", SQL_NTS),
              SQL_ERROR);
    firstRecord(state, native, text);
    EXPECT_EQ(state, "08001") << text;
}

// UID and PWD in a data source are not read (only a connection string's
// count): the missing-credentials record says so where the data source holds
// them, and only there.
TEST_P(DriverManagerTest, MissingCredentialsNameTheDataSourceKeys)
{
    const std::string hint = "a data source stores the user id as LogonID and the password as Password";
    struct Try {
        const char* dsn;
        bool driverConnect;
        bool hinted;
    };
    for (const Try& t : {Try{"UidDSN", true, true}, Try{"UidDSN", false, true}, Try{"TessaDSN", true, false},
                         Try{"TessaDSN", false, false}}) {
        const SQLRETURN rc = t.driverConnect ? connect(std::string("DSN=") + t.dsn)
                                             : SQLConnect(dbc, (SQLCHAR*)t.dsn, SQL_NTS, nullptr, 0, nullptr, 0);
        ASSERT_EQ(rc, SQL_ERROR) << t.dsn;
        std::string state, text;
        SQLINTEGER native = -1;
        firstRecord(state, native, text);
        EXPECT_EQ(state, expectState("HY000", "S1000")) << text;
        EXPECT_NE(text.find("No dialog can be shown"), std::string::npos) << text;
        EXPECT_EQ(text.find(hint) != std::string::npos, t.hinted) << t.dsn << ": " << text;
    }
}

TEST_P(DriverManagerTest, TestCopyOfTheDriverLoads)
{
    // The manager loads the test copy, which connects from memory; a failure
    // would be the driver's record, never the manager's load failure.
    const SQLRETURN rc = connect("DSN=MemoryDSN");
    std::string state, text;
    SQLINTEGER native = -1;
    if (rc == SQL_ERROR) {
        firstRecord(state, native, text);
        EXPECT_EQ(text.rfind("[Orvane][ODBC Tessaline driver]", 0), 0u) << state << " " << text;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_P(DriverManagerTest, ConnectAgainAfterAFailure)
{
    ASSERT_EQ(connect("DRIVER={TessaTest};HOST={a}b"), SQL_ERROR);
    // (A HOST other than the Service's host would add a second server: one attempt here.)
    ASSERT_EQ(connect("DRIVER={TessaTest};HOST=127.0.0.1;Service=127.0.0.1;PORT=1;UID=u;PWD=p"), SQL_ERROR);
    std::string state, text;
    SQLINTEGER native = -1;
    firstRecord(state, native, text);
    EXPECT_EQ(state, "08001");  // the earlier call's records are gone
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 2, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

INSTANTIATE_TEST_SUITE_P(Versions, DriverManagerTest,
                         ::testing::Values(VersionCase{"Odbc3", SQL_OV_ODBC3, false},
                                           VersionCase{"Odbc380", SQL_OV_ODBC3_80, false},
                                           VersionCase{"Odbc2", SQL_OV_ODBC2, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Refused option values through the manager: each fails before any server is
// asked, with the driver's message number and the offending value.
struct RefusedRow {
    const char* name;
    const char* options;
    SQLINTEGER native;  // the parser's and converter's records carry their number
    const char* fragment;
    const char* words;  // of the message's own text
};

class RefusedOptionThroughManager : public ::testing::TestWithParam<RefusedRow> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

TEST_P(RefusedOptionThroughManager, FailsBeforeLogon)
{
    const RefusedRow& row = GetParam();
    for (const std::string prefix : {"DSN=TessaDSN;", "DRIVER={TessaTest};"}) {
        const std::string text = prefix + row.options;
        ASSERT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT),
                  SQL_ERROR)
            << text;
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, nullptr),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(state), "HY000") << text;
        EXPECT_EQ(native, row.native) << message;
        EXPECT_NE(std::string(reinterpret_cast<char*>(message)).find(row.fragment), std::string::npos) << message;
        EXPECT_NE(std::string(reinterpret_cast<char*>(message)).find(row.words), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ErrorList, RefusedOptionThroughManager,
    ::testing::Values(RefusedRow{"Profile", "PN=absent;PD=/nonexistent", 0, "/nonexistent/absent", "does not exist"},
                      RefusedRow{"ExtendedOptions", "XO=a", 0, "ExtendedOptions", "is not recognized here"},
                      RefusedRow{"EncryptionMethod", "EM=3", 0, "0, 1", "encryption method is not supported"},
                      RefusedRow{"LdapEncryptionMethod", "LDAPEM=2", 0, "0, 1", "encryption method is not supported"},
                      RefusedRow{"ProtocolName", "CPV=TLSv2", 0, "TLSV2", "is not known"},
                      RefusedRow{"PoolSizes", "MXPS=5;MNPS=10", 0, "MaxPoolSize", "smaller than MinPoolSize"},
                      RefusedRow{"FieldDelimiter", "BLFD=ab", 0, "ab", "field delimiter"},
                      RefusedRow{"RecordDelimiter", "BLRD=xy", 0, "xy", "record delimiter"},
                      RefusedRow{"ProxyMode", "PXM=2", 0, "0,1", "ProxyMode must be one of"},
                      RefusedRow{"ProxyHost", "PXM=1", 0, "ProxyHost", "ProxyHost is not"},
                      RefusedRow{"ProxyPort", "PXM=1;PXHN=proxy", 0, "ProxyPort", "ProxyPort is not"},
                      RefusedRow{"ProtocolGap", "CPV=SSLv3,TLSv1.2", 0, "SSLv3,TLSv1.2", "unbroken range"},
                      RefusedRow{"Boolean", "VSC=perhaps", 0, "ValidateServerCertificate", "is not a boolean"},
                      RefusedRow{"UnsafePath", "KS=/keys/../../etc/x", 0, "KeyStore", "is not safe"},
                      RefusedRow{"NotANumber", "MRS=lots", 1271, "lots", "MRS is not a number from 0 to"},
                      // The record names the text given, not what is left of it.
                      RefusedRow{"ProtocolNoneLeft", "EM=1;CPV=SSLv3;UID=u;PWD=p", 0, "version SSLv3 is not known",
                                 "leaves no TLS version"},
                      // Named by the driver, not by libcurl as a malformed URL.
                      RefusedRow{"PortRange", "PORT=99999;UID=u;PWD=p", 6214, "The value 99999 of the option PORT",
                                 "is outside 1 to 65535"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(OptionsThroughManager, GoodOptionsReachTheService)
{
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    const char* text = "DSN=TessaDSN;WA=1;VSC=yes;CPV=TLSv1.2,TLSv1.3;UID=u;PWD=p;BLFD=\\t";
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, message, sizeof message, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "08001") << message;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

} // namespace
