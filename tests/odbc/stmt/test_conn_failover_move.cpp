// The failover of an established connection, driven by the connection's
// own failed call on drivers of the tests: the move to the next server with
// the attributes replayed, every server down, the same server again without
// a list, and a mode that never moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "odbc/conn/baseconn.h"
#include "odbc/stmt/failover/connfailover.h"
#include "tests/odbc/conn/server_double.h"

namespace conn_failover_move {

using namespace server_double;

class ConnectionFailover : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(attachServer(&env, stub, conn), 0);
    }
    void TearDown() override { delete stub; }
    SQLRETURN connect(const std::string& text) { return driverConnect(conn, text); }
    // The call that met the lost server: its record, then the exit's check.
    std::string loseServer()
    {
        BaseErrorList* list = stub->getDiagnostics();
        list->clearForCall(0);
        addOdbcError(list, ODBC_08S01, 0);
        connectionFailoverIfNeeded(conn, list);
        std::string all;
        for (KoSize i = 0; i < list->getCount(); ++i) {
            char state[6];
            list->getErrorAt(i)->getSqlState(state);
            all += std::string(state) + " " + std::to_string(list->getErrorAt(i)->getMessageNumber()) + " " +
                   narrow(list->getErrorAt(i)->getErrorTextW()) + "\n";
        }
        return all;
    }
    void setAutocommit(SQLULEN value)
    {
        ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), 0), SQL_SUCCESS);
    }

    ServerEnv env;
    BaseStubConnection* stub = nullptr;
    ServerConnection* conn = nullptr;
};

const char* kFailover = "DRIVER={TessaTest};HostName=h1;PortNumber=1;ASRV=(HostName=h2, HostName=h3);FailoverMode=1";

TEST_F(ConnectionFailover, MovesToTheNextServerAndReplaysTheLastSettingOfEachAttribute)
{
    ASSERT_EQ(connect(kFailover), SQL_SUCCESS);
    setAutocommit(SQL_AUTOCOMMIT_OFF);
    setAutocommit(SQL_AUTOCOMMIT_ON);
    setAutocommit(SQL_AUTOCOMMIT_OFF);
    ServerConnection::refused = {"h1:1"};
    const std::string notice = loseServer();
    auto* now = static_cast<ServerConnection*>(stub->getCurrentConnection());
    ASSERT_NE(now, conn) << notice;
    EXPECT_EQ(now->tries, (std::vector<std::string>{"h2:1"}));
    EXPECT_NE(notice.find("6174"), std::string::npos) << notice;
    EXPECT_NE(notice.find("HostName=h2"), std::string::npos) << notice;
    // The handle's list now holds the notice alone.
    EXPECT_EQ(notice.find("08S01"), std::string::npos) << notice;
    std::vector<std::uint64_t> autocommit;
    for (const auto& a : now->applied)
        if (a.first == SQL_ATTR_AUTOCOMMIT)
            autocommit.push_back(a.second);
    // A setting replaces the earlier one of its attribute: the history stays
    // as long as the attributes are many.
    EXPECT_EQ(autocommit, (std::vector<std::uint64_t>{SQL_AUTOCOMMIT_OFF}));
    EXPECT_EQ(now->sessionState().autocommit, 0u);
}

TEST_F(ConnectionFailover, EveryServerDownLeavesTheConnectionWithTheLinkError)
{
    ASSERT_EQ(connect(kFailover), SQL_SUCCESS);
    ServerConnection::refused = {"h1:1", "h2:1", "h3:1"};
    const std::string notice = loseServer();
    EXPECT_EQ(stub->getCurrentConnection(), conn);
    EXPECT_NE(notice.find("08S01 6175"), std::string::npos) << notice;
    EXPECT_NE(notice.find("(HostName=h2, HostName=h3)"), std::string::npos) << notice;
    // The failed alternate is gone from the handle.
    EXPECT_EQ(stub->connections.count(), 1u);
}

TEST_F(ConnectionFailover, SameServerAgainWithoutAList)
{
    ASSERT_EQ(connect("DRIVER={TessaTest};HostName=h1;PortNumber=1;FailoverMode=1"), SQL_SUCCESS);
    const std::string notice = loseServer();
    auto* now = static_cast<ServerConnection*>(stub->getCurrentConnection());
    ASSERT_NE(now, conn) << notice;
    EXPECT_EQ(now->tries, (std::vector<std::string>{"h1:1"}));
    EXPECT_NE(notice.find("6190"), std::string::npos) << notice;
}

TEST_F(ConnectionFailover, ModeZeroNeverMoves)
{
    ASSERT_EQ(connect("DRIVER={TessaTest};HostName=h1;ASRV=(HostName=h2)"), SQL_SUCCESS);
    const std::string notice = loseServer();
    EXPECT_EQ(stub->getCurrentConnection(), conn);
    EXPECT_EQ(notice.find("617"), std::string::npos) << notice;
}

} // namespace conn_failover_move
