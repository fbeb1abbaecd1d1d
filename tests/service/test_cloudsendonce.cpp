// The send-once guard of a transfer on a fake handle: armed afresh before
// each transfer, a second start of a request whose bytes left refused, one
// whose bytes never left let go, and whether the request left read from the
// bytes sent (or from a refused start); the kept connection's close read
// from its socket before the request is written.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "service/cloudhttp.h"

namespace {

// What libcurl would say of a handle, set by the test.
struct FakeHandle {
    long sent = 0;
    bool bytesUnknown = false;
    int socket = -1;
    bool freshSet = false;
    int freshCalls = 0;
};

FakeHandle* fake(CURL* handle) { return static_cast<FakeHandle*>(handle); }

bool fakeBytes(CURL* handle, long* sent)
{
    if (fake(handle)->bytesUnknown)
        return false;
    *sent = fake(handle)->sent;
    return true;
}

int fakeSocket(CURL* handle) { return fake(handle)->socket; }

bool fakeFresh(CURL* handle, bool fresh)
{
    fake(handle)->freshSet = fresh;
    ++fake(handle)->freshCalls;
    return true;
}

const CloudSendOnceIo kFakeIo = {fakeBytes, fakeSocket, fakeFresh};

int start(CloudSendOnce* once) { return cloudStartRequest(once, nullptr, nullptr, 0, 0); }

struct Transfer {
    const char* name;
    long before;        // bytes the handle counted before the first start
    long leftOnFirst;   // bytes of the request written on the first connection
    bool secondStart;   // libcurl starts the request again on a new connection
    bool bytesUnknown;  // the count cannot be read after the first start
    int secondAnswer;   // what the second start is told
    bool left;
};

const Transfer kTransfers[] = {
    {"AnsweredOnce", 0, 180, false, false, CURL_PREREQFUNC_OK, true},
    {"NeverWritten", 0, 0, false, false, CURL_PREREQFUNC_OK, false},
    {"RetriedBeforeAByteLeft", 0, 0, true, false, CURL_PREREQFUNC_OK, false},
    {"RetriedAfterTheRequestLeft", 0, 180, true, false, CURL_PREREQFUNC_ABORT, true},
    {"ProxyConnectCountedFirst", 90, 180, true, false, CURL_PREREQFUNC_ABORT, true},
    {"ProxyConnectOnlyThenRetried", 90, 0, true, false, CURL_PREREQFUNC_OK, false},
    {"CountUnreadable", 0, 0, false, true, CURL_PREREQFUNC_OK, true},
};

class SendOnceTransfers : public ::testing::TestWithParam<Transfer> {};

TEST_P(SendOnceTransfers, ASecondStartGoesOnlyWhileNoByteLeft)
{
    const Transfer& t = GetParam();
    FakeHandle handle;
    CloudSendOnce once;
    once.handle = &handle;
    once.io = &kFakeIo;
    // A refused start of an earlier transfer is forgotten by the arm.
    once.refused = true;
    once.starts = 3;
    once.arm(kCloudDefaultIdleLimitMs);
    EXPECT_FALSE(once.refused);
    EXPECT_EQ(once.starts, 0);
    EXPECT_FALSE(once.left()) << "nothing started yet";
    handle.sent = t.before;
    EXPECT_EQ(start(&once), CURL_PREREQFUNC_OK) << "the first start always goes";
    handle.sent += t.leftOnFirst;
    handle.bytesUnknown = t.bytesUnknown;
    if (t.secondStart)
        EXPECT_EQ(start(&once), t.secondAnswer);
    EXPECT_EQ(once.refused, t.secondAnswer == CURL_PREREQFUNC_ABORT);
    EXPECT_EQ(once.left(), t.left);
    // Armed again, the next transfer starts afresh.
    handle.bytesUnknown = false;
    once.arm(kCloudDefaultIdleLimitMs);
    EXPECT_FALSE(once.refused);
    EXPECT_FALSE(once.left());
    EXPECT_EQ(start(&once), CURL_PREREQFUNC_OK);
}

INSTANTIATE_TEST_SUITE_P(Transfers, SendOnceTransfers, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<Transfer>& i) { return std::string(i.param.name); });

// A start whose count cannot be read counts as one that carried bytes: a
// later start is refused.
TEST(SendOnce, AnUnreadableCountAtAStartRefusesTheNext)
{
    FakeHandle handle;
    CloudSendOnce once;
    once.handle = &handle;
    once.io = &kFakeIo;
    once.arm(kCloudDefaultIdleLimitMs);
    handle.bytesUnknown = true;
    EXPECT_EQ(start(&once), CURL_PREREQFUNC_OK);
    handle.bytesUnknown = false;
    handle.sent = 10;
    EXPECT_EQ(start(&once), CURL_PREREQFUNC_ABORT);
    EXPECT_TRUE(once.left());
}

// The arm sends the request on a new connection when the kept one was
// closed by its peer, or idled near the server's limit; a live, recently
// used one is kept.  Then, with no kept connection, the next arm asks for no
// fresh one again.
struct Arm {
    const char* name;
    bool peerClosed;  // the peer closed the kept connection before the arm
    long idleMs;      // how long ago the kept connection was last used
    long limitMs;     // the server's idle limit
    bool fresh;       // the request goes on a new connection
};

const Arm kArms[] = {
    {"LiveAndRecentIsKept", false, 0, kCloudDefaultIdleLimitMs, false},
    {"ClosedByThePeer", true, 0, kCloudDefaultIdleLimitMs, true},
    // A limit of 4 ms leaves a margin of 1: used 4 ms ago or more is idle.
    {"IdleNearTheLimit", false, 4, 4, true},
};

class SendOnceArms : public ::testing::TestWithParam<Arm> {};

TEST_P(SendOnceArms, TheArmLeavesAKeptConnectionOnlyWhenItCannotServe)
{
    const Arm& a = GetParam();
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    FakeHandle handle;
    handle.socket = pair[0];
    CloudSendOnce once;
    once.handle = &handle;
    once.io = &kFakeIo;
    once.done();
    once.lastUsedMs -= a.idleMs;
    if (a.peerClosed)
        close(pair[1]);
    once.arm(a.limitMs);
    EXPECT_EQ(handle.freshSet, a.fresh);
    EXPECT_EQ(once.fresh, a.fresh);
    if (!a.fresh) {
        EXPECT_EQ(handle.freshCalls, 0) << "a live connection is kept";
    }
    close(pair[0]);
    if (!a.peerClosed)
        close(pair[1]);
    // No kept connection: a fresh one is not asked for again.
    handle.socket = -1;
    once.arm(a.limitMs);
    EXPECT_FALSE(handle.freshSet);
    EXPECT_FALSE(once.fresh);
}

INSTANTIATE_TEST_SUITE_P(Arms, SendOnceArms, ::testing::ValuesIn(kArms),
                         [](const ::testing::TestParamInfo<Arm>& i) { return std::string(i.param.name); });

} // namespace
