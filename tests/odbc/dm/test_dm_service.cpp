// Login and logout of the shipped driver through the unixODBC manager
// against the stand-in program on loopback, and what the service received.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <cstring>
#include <string>

#include "dm_fixture.h"

namespace {

class ServiceThroughManager : public dmfixture::OwnStandInTest {
protected:
    SQLRETURN connect(std::string extra)
    {
        if (extra.find("EncryptionMethod") == std::string::npos)
            extra += ";EncryptionMethod=0";
        const std::string text = "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" +
                                 std::to_string(standIn->port) + ";Database=main" + extra;
        return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
    std::string firstState() { return state(SQL_HANDLE_DBC, dbc); }
};

// The login, the type information and the logout reach the service with
// the session token on every request after the login.  (Whether the connect
// as a whole succeeds also needs the information answers of the service
// connection; the logout comes at the disconnect or at the failed connect's
// reset.)
TEST_F(ServiceThroughManager, LogsInReadsTheTypesAndLogsOut)
{
    ASSERT_EQ(SQL_SUCCESS, connect(";UID=test;PWD=secret-pw")) << firstState() << " " << lastMessage;
    // Information from the login's database description and the service's table.
    SQLCHAR text[128] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DBMS_NAME, text, sizeof text, &length));
    EXPECT_GT(length, 0);
    SQLUINTEGER functions = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_STRING_FUNCTIONS, &functions, sizeof functions, nullptr));
    EXPECT_NE(0u, functions & SQL_FN_STR_UCASE) << std::hex << functions;
    SQLUINTEGER getData = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr));
    EXPECT_EQ(0xfu, getData);
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    const std::string received = standIn->get("/standin/received");
    EXPECT_EQ(0u, received.find("POST login auth=no bytes=")) << received;
    // After the login every request repeats the service's session cookie.
    EXPECT_NE(std::string::npos, received.find("\nPOST execute auth=yes bytes=2 cookie=C2S-SESSION=")) << received;
    EXPECT_NE(std::string::npos, received.find("\nGET logout auth=yes bytes=0 cookie=C2S-SESSION=")) << received;
    EXPECT_EQ(std::string::npos, received.find("auth=no", received.find('\n'))) << received;
}

TEST_F(ServiceThroughManager, ARefusedCertificateNeverReachesTheService)
{
    // The stand-in speaks plain HTTP: a TLS client gets no handshake and sends nothing.
    EXPECT_EQ(SQL_ERROR, connect(";UID=test;PWD=secret-pw;EncryptionMethod=1;LoginTimeout=5"));
    EXPECT_EQ("08001", firstState()) << lastMessage;
    // The port speaks plain HTTP: the record says which key to change.
    EXPECT_NE(std::string::npos, lastMessage.find("set EncryptionMethod=0")) << lastMessage;
    EXPECT_EQ("", standIn->get("/standin/received"));
}

TEST_F(ServiceThroughManager, AWrongPasswordIsRefusedByTheService)
{
    EXPECT_EQ(SQL_ERROR, connect(";UID=test;PWD=wrong"));
    EXPECT_EQ("28000", firstState()) << lastMessage;
    EXPECT_NE(std::string::npos, lastMessage.find("Invalid user id or password")) << lastMessage;
}

TEST_F(ServiceThroughManager, HttpStatus500IsTheServicesMessage)
{
    standIn->get("/standin/fault?add=http500:login:1");
    EXPECT_EQ(SQL_ERROR, connect(";UID=test;PWD=secret-pw"));
    EXPECT_EQ("HY000", firstState()) << lastMessage;
    EXPECT_NE(std::string::npos, lastMessage.find("Injected internal error")) << lastMessage;
}

// Login, a query and logout over HTTPS through the manager: the test makes
// a self-signed certificate for 127.0.0.1 and trusts it as the driver's
// trust store.
TEST(ServiceOverHttps, LogsInQueriesAndLogsOut)
{
    char dir[] = "/tmp/ko_dm_tls_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string cert = std::string(dir) + "/cert.pem";
    const std::string key = std::string(dir) + "/key.pem";
    ASSERT_TRUE(dmfixture::makeCertificate(key, cert));
    {
        StandInProcess server(KO_STANDIN_BINARY, {"--cert", cert, "--key", key});
        ASSERT_GT(server.port, 0);
        SQLHENV env = SQL_NULL_HANDLE;
        SQLHDBC dbc = SQL_NULL_HANDLE;
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        const std::string text = dmfixture::tlsText(server.port, cert);
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        SQLCHAR state[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, nullptr);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << state << " " << message;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT 'over tls'", SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        char value[32] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, nullptr));
        EXPECT_STREQ("over tls", value);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

} // namespace

#endif
