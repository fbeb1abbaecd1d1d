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

#include <memory>
#include <string>

#include "../../test_deadline.h"
#include "dm_fixture.h"
#include "tcp_cutter.h"

namespace {

using dmfixture::records;

class TlsCloseNotice : public dmfixture::StandInPairTest {
protected:
    static void SetUpTestSuite()
    {
        // Both on one database: the plain one serves the side handle.
        startPair(KO_STANDIN_BINARY, "/tmp/ko_dm_notice_XXXXXX", "IP:127.0.0.1", {},
                  {"--keep-alive", "600", "--fault", "close-notify:execute:*"}, "/tmp/ko_dm_notice_db_XXXXXX");
    }
    static void TearDownTestSuite() { stopPair(); }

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
               ";Database=main;UID=test;PWD=secret-pw;CRD=0;" + tlsKeys();
    }

    std::unique_ptr<dmfixture::TcpCutter> cutter;
};

TEST_F(TlsCloseNotice, ARequestAfterTheNoticeGoesOnANewConnectionAndRunsOnce)
{
    ASSERT_EQ(dmfixture::driverConnect(dbc, tlsText()), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    // The connect's last exchange is an execute too (the type information):
    // its connection is closed behind it before the first round, as each
    // round's is before the next.
    ASSERT_TRUE(kotest::waitUntil([&] { return cutter->serverCloses() >= cutter->accepted(); }))
        << cutter->serverCloses() << " of " << cutter->accepted();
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
