// A TLS server that ends a kept connection sends its close notice first and
// its FIN after it, and may hold the FIN back.  The stand-in here closes
// each connection after an execute's answer; a forwarder between it and the
// driver passes the notice on and holds the FIN, so the driver's kept
// connection looks open.  The notice already there retires it: the next
// request goes on a new connection and runs once, never on the closed one
// (where the forwarder answers a reset).  A plain server says nothing before
// its FIN, so only TLS is asked.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../../test_deadline.h"
#include "dm_fixture.h"
#include "tcp_cutter.h"

namespace {

using dmfixture::records;

class TlsCloseNotice : public dmfixture::StandInSetTest {
protected:
    static void SetUpTestSuite()
    {
        char folder[] = "/tmp/ko_dm_notice_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        cert = dir + "/cert.pem";
        key = dir + "/key.pem";
        const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                 "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                 key + "' -out '" + cert + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        // Both on one database: the plain one serves the side handle.
        startStandIns(KO_STANDIN_BINARY, 1, "/tmp/ko_dm_notice_db_XXXXXX");
        plain = servers.back();
        tls = addStandIn(KO_STANDIN_BINARY, {"--db", shared, "--cert", cert, "--key", key, "--keep-alive", "600",
                                             "--fault", "close-notify:execute:*"});
        ASSERT_NE(tls, nullptr);
    }
    static void TearDownTestSuite()
    {
        stopStandIns();
        plain = tls = nullptr;
        const std::string rm = "rm -rf '" + dir + "'";
        if (std::system(rm.c_str()) != 0)
            ADD_FAILURE() << rm;
    }

    void SetUp() override
    {
        cutter.reset(new dmfixture::TcpCutter("127.0.0.1", tls->port));
        ASSERT_GT(cutter->port(), 0);
        cutter->holdServerClose();
        // The TLS stand-in answers no plain control request: only the plain one is revived.
        ASSERT_NO_FATAL_FAILURE(openHandles({plain}));
        ASSERT_NO_FATAL_FAILURE(prepareSide(dmfixture::connectionText(plain->port),
                                            {"CREATE TABLE IF NOT EXISTS notice_t (v INTEGER)", "DELETE FROM notice_t"}));
    }
    void TearDown() override
    {
        StandInSetTest::TearDown();
        cutter.reset();
    }

    std::string tlsText() const
    {
        return "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(cutter->port()) +
               ";Database=main;UID=test;PWD=secret-pw;CRD=0;EncryptionMethod=1;ValidateServerCertificate=1;"
               "TrustStore=" +
               cert;
    }

    static std::string dir, cert, key;
    static StandInProcess* plain;
    static StandInProcess* tls;
    std::unique_ptr<dmfixture::TcpCutter> cutter;
};

std::string TlsCloseNotice::dir, TlsCloseNotice::cert, TlsCloseNotice::key;
StandInProcess* TlsCloseNotice::plain = nullptr;
StandInProcess* TlsCloseNotice::tls = nullptr;

TEST_F(TlsCloseNotice, ARequestAfterTheNoticeGoesOnANewConnectionAndRunsOnce)
{
    ASSERT_EQ(dmfixture::driverConnect(dbc, tlsText()), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    const char* insert = "INSERT INTO notice_t (v) VALUES (7)";
    for (int round = 1; round <= 3; ++round) {
        const long closed = cutter->serverCloses();
        const long made = cutter->accepted();
        // On the connection the notice closed the request would meet a reset.
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS), SQL_SUCCESS)
            << "round " << round << ": " << records(SQL_HANDLE_STMT, stmt);
        // The connection the answer came on is closed behind it: the
        // notice has passed the forwarder, the FIN stays there.
        ASSERT_TRUE(kotest::waitUntil([&] { return cutter->serverCloses() > closed; })) << "round " << round;
        EXPECT_EQ(dmfixture::scalar(side, "SELECT COUNT(*) FROM notice_t"), std::to_string(round));
        if (round > 1) {
            EXPECT_EQ(cutter->accepted(), made + 1) << "round " << round;
        }
    }
}

}  // namespace

#endif  // KO_STANDIN_BINARY
