// The failover history replayed on connections that never log on: the
// range of events a replay walks (and the one owner's events it may pick),
// what an attribute event does on a connection before its logon, and the
// split of the lost connection's history at its connect event into what an
// alternate gets before its logon and what it gets after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/baseconn.h"
#include "odbc/stmt/failover/connfailover.h"
#include "tests/odbc/conn/double_connection.h"

namespace conn_replay {

class ReplayConnection : public BaseConnection {
public:
    int setToAllocatedState() override { return 0; }
    explicit ReplayConnection(BaseEnv* environment) : BaseConnection(environment)
    {
        declare().loginTimeoutSupport = true;
        declare().connectionTimeoutSupport = true;
    }
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    // Connected or not as the test says; nothing goes anywhere.
    void setConnected(bool on)
    {
        if (on)
            setStateBits(STATE_CONNECTED);
        else
            clearStateBits(STATE_CONNECTED);
    }
};

// "kind:id" of every event of the history, in order.
std::string describe(KoDList& history)
{
    std::string out;
    for (KoDNode* n = history.first(); n != nullptr; n = n == history.last() ? nullptr : n->next) {
        const auto* e = static_cast<BaseBufferedEvent*>(n);
        out += (out.empty() ? "" : " ") + std::to_string(e->kind) + ":" + std::to_string(e->id);
    }
    return out;
}

// The event at position (from 0) of history; null for -1 or past the end.
KoDNode* nodeAt(KoDList& history, int position)
{
    KoDNode* n = position < 0 ? nullptr : history.first();
    for (int i = 0; n != nullptr && i < position; ++i)
        n = n == history.last() ? nullptr : n->next;
    return n;
}

class ConnectionReplay : public ::testing::Test {
protected:
    ConnectionReplay() : handle(&env), lost(&env), target(&env)
    {
        // The lost connection's history: two attributes before its logon,
        // the logon, two after.
        lost.addEventEntry(0, SQL_ATTR_LOGIN_TIMEOUT, 7, 0, nullptr, nullptr);
        lost.addEventEntry(0, SQL_ATTR_PACKET_SIZE, 8192, 0, nullptr, nullptr);
        lost.addEventEntry(1, 0, 0, 0, nullptr, &lost);
        lost.addEventEntry(0, SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, 0, nullptr, nullptr);
        lost.addEventEntry(0, SQL_ATTR_CONNECTION_TIMEOUT, 9, 0, nullptr, nullptr);
    }
    ~ConnectionReplay() override
    {
        handle.delConnection(&lost);
        handle.delConnection(&target);
    }

    NoConnectionEnv env;
    BaseStubConnection handle;
    ReplayConnection lost;
    ReplayConnection target;
};

struct RangeCase {
    const char* name;
    int first;  // positions; -1: null (no first event, or up to the end)
    int stop;
    const char* recorded;  // the target's history afterwards
};

class ConnectionReplayRange : public ConnectionReplay, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ConnectionReplayRange, WalksTheEventsAskedFor)
{
    target.setConnected(true);
    KoDList& history = ConnAccess::history(lost);
    EXPECT_EQ(replayEvents(&target, &history, nodeAt(history, GetParam().first), nodeAt(history, GetParam().stop)), 0);
    EXPECT_EQ(describe(ConnAccess::history(target)), GetParam().recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionReplayRange,
    ::testing::Values(RangeCase{"Whole", 0, -1, "0:103 0:112 1:0 0:101 0:113"},
                      RangeCase{"FirstTwo", 0, 2, "0:103 0:112"},
                      RangeCase{"FromTheConnect", 2, -1, "1:0 0:101 0:113"},
                      RangeCase{"OneEvent", 3, 4, "0:101"},
                      RangeCase{"StopAtTheStart", 2, 2, ""},
                      RangeCase{"NoFirstEvent", -1, -1, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConnectionReplay, NoHistoryIsAFailure) { EXPECT_EQ(replayEvents(&target, nullptr, nullptr, nullptr), 1); }

// With an owner, only that owner's events: here the lost connection's
// connect event, of all five.
TEST_F(ConnectionReplay, AnOwnerPicksItsOwnEvents)
{
    target.setConnected(true);
    KoDList& history = ConnAccess::history(lost);
    EXPECT_EQ(replayEvents(&target, &history, history.first(), nullptr, &lost), 0);
    EXPECT_EQ(describe(ConnAccess::history(target)), "1:0");
}

TEST_F(ConnectionReplay, ReplayedAttributesApplyAndAreRecordedAnew)
{
    target.setConnected(true);
    ASSERT_EQ(replayEvents(&target, &ConnAccess::history(lost), nodeAt(ConnAccess::history(lost), 3), nullptr), 0);
    EXPECT_EQ(target.sessionState().attrAccessMode, static_cast<std::uint64_t>(SQL_MODE_READ_ONLY));
    EXPECT_EQ(target.sessionState().attrConnectionTimeout, 9u);
    // Recorded on the target, not owned by the lost connection.
    for (KoDNode* n = ConnAccess::history(target).first(); n != nullptr;
         n = n == ConnAccess::history(target).last() ? nullptr : n->next)
        EXPECT_EQ(static_cast<BaseBufferedEvent*>(n)->owner, nullptr);
}

TEST_F(ConnectionReplay, RefusedAttributeIsDroppedWithItsRecords)
{
    target.setConnected(true);
    ConnAccess::settings(target).declarations.loginTimeoutSupport = false;
    BaseErrorList list(&target);
    KoErrorKeeper::setErrorList(&list);
    EXPECT_EQ(replayEvents(&target, &ConnAccess::history(lost), nodeAt(ConnAccess::history(lost), 0),
                           nodeAt(ConnAccess::history(lost), 1)),
              0);
    KoErrorKeeper::giveUpErrorList();
    EXPECT_EQ(list.getCount(), 0u);
    EXPECT_EQ(describe(ConnAccess::history(target)), "");
}

TEST_F(ConnectionReplay, PreConnectPartGoesToTheAlternateBeforeItsLogon)
{
    handle.initConn(&lost);
    handle.addConnection(&target);
    replayPreConnectEvents(&handle, &target);
    // Set at once where they can be set before a logon; the connect event
    // is the alternate's own to record.
    EXPECT_EQ(target.sessionState().attrLoginTimeout, 7u);
    EXPECT_EQ(target.sessionState().attrPacketSize, 8192u);
    EXPECT_EQ(target.sessionState().attrAccessMode, static_cast<std::uint64_t>(SQL_MODE_READ_WRITE));
    EXPECT_EQ(describe(ConnAccess::history(target)), "0:103 0:112");
}

TEST_F(ConnectionReplay, PostConnectPartGoesToTheCurrentConnectionAfterItsLogon)
{
    handle.initConn(&lost);
    handle.initConn(&target);
    target.setConnected(true);
    EXPECT_EQ(replayPostConnectEvents(&handle, &ConnAccess::history(lost)), 0);
    EXPECT_EQ(target.sessionState().attrLoginTimeout, 0u);
    EXPECT_EQ(target.sessionState().attrAccessMode, static_cast<std::uint64_t>(SQL_MODE_READ_ONLY));
    EXPECT_EQ(describe(ConnAccess::history(target)), "0:101 0:113");
    EXPECT_EQ(replayPostConnectEvents(&handle, nullptr), 1);
}

TEST_F(ConnectionReplay, WithoutAConnectEventNothingIsAfterIt)
{
    ReplayConnection never(&env);
    never.addEventEntry(0, SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, 0, nullptr, nullptr);
    handle.initConn(&target);
    target.setConnected(true);
    EXPECT_EQ(replayPostConnectEvents(&handle, &ConnAccess::history(never)), 0);
    EXPECT_EQ(describe(ConnAccess::history(target)), "");
    handle.initConn(&never);
    // ... and everything is before it.
    ReplayConnection fresh(&env);
    handle.addConnection(&fresh);
    replayPreConnectEvents(&handle, &fresh);
    EXPECT_EQ(describe(ConnAccess::history(fresh)), "0:101");
    handle.delConnection(&fresh);
    handle.delConnection(&never);
}

} // namespace conn_replay
