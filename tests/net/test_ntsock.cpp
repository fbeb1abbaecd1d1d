// The connection layer over loopback: opens over crafted address lists in
// each mode, time budgets, scoped names, socket options, reads and writes.

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>

#include <string>
#include <thread>

#include "core/ramgbvar.h"
#include "net/ntsock.h"
#include "test_deadline.h"
#include "test_loopback.h"

using namespace kotest;

namespace {

// One way of opening: parallel is passed to ConnectionOpenParallel, blocking is stored in the
// record before the open. The name becomes the suffix of the generated test name, where gtest
// accepts only letters, digits and underscores, and it must be unique within its list.
struct Mode {
    const char* name;
    int parallel;
    int blocking;
};

const Mode kModes[] = {{"sequential", 0, 0}, {"sequential_blocking", 0, 1}, {"parallel", 1, 0}};
// Modes whose waits the budget bounds.
const Mode kBudgetModes[] = {{"sequential", 0, 0}, {"parallel", 1, 0}};

std::string modeName(const ::testing::TestParamInfo<Mode>& info) { return info.param.name; }

// Turns a null operation name into visible text, since building a std::string from null is
// undefined. A check against "" therefore also proves that the name is set but empty.
std::string operation(const Record& r) { return r.c->operationName != nullptr ? r.c->operationName : "(null)"; }

class OpenModes : public ::testing::TestWithParam<Mode> {
protected:
    // The two halves of a mode take different routes: blocking goes through a field of the record,
    // parallel through the last argument. The budget is in milliseconds, and the default of 5000
    // leaves ample room for an open over loopback.
    int open(Record& r, FakeResolver& f, unsigned short port, int* code, long budget = 5000, const char* host = "peer")
    {
        r->blocking = GetParam().blocking;
        return ConnectionOpenParallel(r.c, host, port, code, &f.api, budget, GetParam().parallel);
    }
};

TEST_P(OpenModes, RefusedThenListeningConnectsToTheSecond)
{
    Listener l("127.0.0.1");
    ASSERT_TRUE(l.ok());
    FakeResolver f;
    f.add("127.0.0.2");
    f.add("127.0.0.1");
    Record r;
    // Neither success (0) nor one of the failure codes checked here, so the check for 0 below
    // proves that the open wrote the code.
    int code = -5;
    ASSERT_EQ(1, open(r, f, l.port(), &code)) << r->message;
    EXPECT_EQ(0, code);
    EXPECT_EQ("127.0.0.1", r.peerText());
    EXPECT_EQ(l.port(), r->port);
    // The record holds the port twice: r->port in host order, and the one inside the peer address
    // in network order, hence ntohs.
    EXPECT_EQ(l.port(), ntohs(reinterpret_cast<sockaddr_in*>(&r->peer)->sin_port));
    EXPECT_GE(r->socket, 0);
    EXPECT_EQ(r->socket, r->pollRecord.fd);
    EXPECT_EQ(POLLIN, r->pollRecord.events);
    EXPECT_EQ(0, fcntl(r->socket, F_GETFL) & O_NONBLOCK) << "the open socket is blocking again";
    Peer p(l.accept());
    EXPECT_GE(p.fd(), 0);
}

TEST_P(OpenModes, ElevenAddressesStartAtMostTenAttemptsAtOnce)
{
    Listener l("127.0.0.1");
    ASSERT_TRUE(l.ok());
    FakeResolver f;
    // Ten refusing addresses fill the parallel limit exactly, which puts the only listening one in
    // eleventh place. The sequential modes go on past each refusal and still reach it.
    for (int i = 0; i < 10; ++i)
        f.add("127.0.0.2");
    f.add("127.0.0.1");
    Record r;
    int code = 0;
    const int opened = open(r, f, l.port(), &code);
    if (GetParam().parallel) {
        // The eleventh address, the only one listening, is never tried.
        EXPECT_EQ(0, opened);
        EXPECT_EQ(11, code);
        EXPECT_EQ("connect", operation(r));
        EXPECT_EQ(-1, r->socket);
        // The listener's queue is the independent witness: no connection turns up within 100 ms,
        // so the failure was not a connect whose success got lost.
        EXPECT_EQ(-1, l.accept(100));
    } else {
        EXPECT_EQ(1, opened) << r->message;
        EXPECT_EQ("127.0.0.1", r.peerText());
    }
}

TEST_P(OpenModes, EveryAddressRefusedFailsWithConnect)
{
    Listener l("127.0.0.1");
    ASSERT_TRUE(l.ok());
    FakeResolver f;
    f.add("127.0.0.2");
    f.add("127.0.0.3");
    Record r;
    int code = 0;
    EXPECT_EQ(0, open(r, f, l.port(), &code));
    // A refusal comes back as 11 in both the code and the class, not as the system's ECONNREFUSED.
    // ConnectionOpenV4 differs here and hands out the system error.
    EXPECT_EQ(11, code);
    EXPECT_EQ(11, r->errorCode);
    EXPECT_EQ(11, r->errorClass);
    EXPECT_STREQ("ConnectionOpen", r->functionName);
    // The message is put together as function, then operation in brackets: "ConnectionOpen" and
    // "connect" give "ConnectionOpen (connect()).".
    EXPECT_STREQ("ConnectionOpen (connect()).", r->message);
}

TEST_P(OpenModes, EmptyHostOrScopeFailsWithTheHostText)
{
    // The three ways to leave a side of the percent sign empty: no host, no scope, neither. Each
    // must be rejected before the resolver is asked, so the address added below is never used and
    // port 1 is never contacted.
    for (const char* host : {"%lo", "::1%", "%"}) {
        SCOPED_TRACE(host);
        FakeResolver f;
        f.add("127.0.0.1");
        Record r;
        int code = 0;
        EXPECT_EQ(0, open(r, f, 1, &code, 5000, host));
        EXPECT_EQ(11, code);
        EXPECT_EQ(host, operation(r));
        EXPECT_EQ(std::string("ConnectionOpen (") + host + "()).", r->message);
        EXPECT_TRUE(f.asked.empty()) << "nothing is resolved";
        // A malformed name must not count as the one probe for scope support, or later opens would
        // act on an answer the resolver never gave.
        EXPECT_EQ(0, f.api.probeFlag);
    }
}

TEST_P(OpenModes, EmptyAddressListFails)
{
    // No address is added, so the resolver succeeds with nothing to try. The operation text is
    // what separates this case from a failed resolution.
    FakeResolver f;
    Record r;
    int code = 0;
    EXPECT_EQ(0, open(r, f, 1, &code));
    EXPECT_EQ(11, code);
    EXPECT_EQ("empty addr list from getaddrinfo", operation(r));
}

TEST_P(OpenModes, FailedResolutionNamesGetaddrinfo)
{
    FakeResolver f;
    f.refuseAll = true;
    Record r;
    int code = -5;
    EXPECT_EQ(0, open(r, f, 1, &code));
    // The open fails while the code is 0, so callers have to judge by the return value and not by
    // the code alone.
    EXPECT_EQ(0, code);
    EXPECT_EQ("getaddrinfo", operation(r));
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenModes, ::testing::ValuesIn(kModes), modeName);

TEST(ConnectionOpen, OutOfMemoryForTheHostPart)
{
    FakeResolver f;
    f.add("::1");
    Record r;
    int code = -5;
    // Armed right before the open and reset right after it, so that the set-up above and the
    // checks below allocate normally.
    ramFailAllocationAfter(1);
    const int opened = ConnectionOpen(r.c, "::1%lo", 1, &code, &f.api, 5000);
    ramFailAllocationAfter(0);
    EXPECT_EQ(0, opened);
    EXPECT_EQ(0, code);
    // Running out of memory leaves an empty operation name, not a null one, and the code is 0 as
    // with a failed resolution. The open gives up before its first lookup.
    EXPECT_EQ("", operation(r));
    EXPECT_TRUE(f.asked.empty());
}

// Budgets: a backlog-0 listener whose queue is full drops further SYNs, so a
// connect to it stays pending until the budget is spent.
class BudgetModes : public ::testing::TestWithParam<Mode> {};

TEST_P(BudgetModes, PendingConnectTimesOutWithinTheBudget)
{
    // The last argument is the backlog. With 0 the queue is small enough for fillQueue to fill,
    // and the fillers must stay open until the check is over, or room appears and the connect
    // succeeds.
    Listener full("127.0.0.1", 0, 0);
    ASSERT_TRUE(full.ok());
    std::vector<int> fillers = fillQueue(full);
    FakeResolver f;
    f.add("127.0.0.1");
    Record r;
    int code = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ConnectionOpenParallel(r.c, "peer", full.port(), &code, &f.api, 300, GetParam().parallel));
    const long took = elapsedMs(start);
    // A spent budget is reported as 110, which sets it apart from the 11 of a refused address. No
    // operation is named, so the message has nothing between its inner brackets.
    EXPECT_EQ(110, code);
    EXPECT_EQ("", operation(r));
    EXPECT_STREQ("ConnectionOpen (()).", r->message);
    // The lower bound sits 50 ms under the budget to allow for timer slack. The upper one is very
    // loose, so a busy machine does not fail the test while an endless wait still does.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 10000);
    closeAll(fillers);
}

TEST_P(BudgetModes, UnlimitedWaitEndsWhenTheQueueHasRoom)
{
    Listener full("127.0.0.1", 0, 0);
    ASSERT_TRUE(full.ok());
    std::vector<int> fillers = fillQueue(full);
    FakeResolver f;
    f.add("127.0.0.1");
    // Dropping the pending filler and taking the queued connection makes
    // room; the kernel's next SYN of the open gets in.
    std::vector<int> accepted;
    // The open below blocks this thread, so room has to be made from another one. The 300 ms pause
    // lets the open begin while the queue is still full.
    BoundedThread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        closeAll(fillers);
        const int fd = full.accept(5000);
        if (fd >= 0)
            accepted.push_back(fd);
    });
    Record r;
    int code = 0;
    const auto start = std::chrono::steady_clock::now();
    // A budget of -1 means no limit. The open succeeds only once a repeated SYN finds room, which
    // can be well after the drain thread has acted.
    EXPECT_EQ(1, ConnectionOpenParallel(r.c, "peer", full.port(), &code, &f.api, -1, GetParam().parallel))
        << r->message;
    // Shows that the open really waited for the drain; a connect that got in at once would return
    // long before 250 ms.
    EXPECT_GE(elapsedMs(start), 250);
    // The thread uses fillers, accepted and full by reference. Joining first makes it correct to
    // read accepted without a lock, and keeps these locals alive for as long as the thread runs.
    drain.join();
    closeAll(accepted);
}

INSTANTIATE_TEST_SUITE_P(Modes, BudgetModes, ::testing::ValuesIn(kBudgetModes), modeName);

TEST(ConnectionBudget, TimeOutLeavesLaterAddressesUntried)
{
    Listener full("127.0.0.1", 0, 0);
    ASSERT_TRUE(full.ok());
    // An open uses one port for all its addresses, so the second listener has to share the first
    // one's port on another loopback address.
    Listener later("127.0.0.3", full.port());
    ASSERT_TRUE(later.ok());
    std::vector<int> fillers = fillQueue(full);
    FakeResolver f;
    f.add("127.0.0.1");
    f.add("127.0.0.3");
    Record r;
    int code = 0;
    // The 300 ms cover the whole open, not each address. The first address uses them up, so the
    // second is not tried although it would have answered.
    EXPECT_EQ(0, ConnectionOpen(r.c, "peer", full.port(), &code, &f.api, 300));
    EXPECT_EQ(110, code);
    EXPECT_EQ(-1, later.accept(200)) << "the later address was tried";
    closeAll(fillers);
}

TEST(ConnectionBudget, ParallelTakesTheAddressThatAnswers)
{
    Listener full("127.0.0.1", 0, 0);
    ASSERT_TRUE(full.ok());
    Listener other("127.0.0.3", full.port());
    ASSERT_TRUE(other.ok());
    std::vector<int> fillers = fillQueue(full);
    FakeResolver f;
    f.add("127.0.0.1");
    f.add("127.0.0.3");
    Record r;
    int code = 0;
    // With the same two addresses a sequential open would spend its budget on the first. In
    // parallel the pending attempt does not hold up the second, which wins well within 3000 ms.
    EXPECT_EQ(1, ConnectionOpenParallel(r.c, "peer", full.port(), &code, &f.api, 3000, 1)) << r->message;
    EXPECT_EQ("127.0.0.3", r.peerText());
    closeAll(fillers);
}

// Scoped names: the resolver table learns once whether it takes "host%scope".
TEST(ConnectionScope, ResolverRefusingScopesIsProbedOnce)
{
    Listener l("::1");
    ASSERT_TRUE(l.ok());
    FakeResolver f;
    f.refuseScoped = true;
    f.add("::1");
    // The resolver table outlives the loop while the record is new in each round, so whatever the
    // second round knows about scopes comes from the table's flags.
    for (int round = 0; round < 2; ++round) {
        Record r;
        int code = 0;
        ASSERT_EQ(1, ConnectionOpen(r.c, "::1%lo", l.port(), &code, &f.api, 5000)) << r->message;
        EXPECT_EQ(AF_INET6, r->peer.ss_family);
        EXPECT_EQ(if_nametoindex("lo"), reinterpret_cast<sockaddr_in6*>(&r->peer)->sin6_scope_id)
            << "the scope index is set by the open itself";
        Peer p(l.accept());
    }
    // Round one asks with the scope, is refused and asks again for "::1" alone. Round two goes
    // straight to "::1", which makes three lookups instead of four.
    EXPECT_EQ((std::vector<std::string>{"::1%lo", "::1", "::1"}), f.asked);
    // A probeFlag of 1 says the question is settled, and a scopeFlag of 0 says the resolver does
    // not take scopes.
    EXPECT_EQ(0, f.api.scopeFlag);
    EXPECT_EQ(1, f.api.probeFlag);
}

TEST(ConnectionScope, ResolverTakingScopesKeepsTheScopeFlag)
{
    Listener l("::1");
    ASSERT_TRUE(l.ok());
    FakeResolver f;
    f.add("::1");
    Record r;
    int code = 0;
    ASSERT_EQ(1, ConnectionOpen(r.c, "::1%lo", l.port(), &code, &f.api, 5000)) << r->message;
    EXPECT_EQ((std::vector<std::string>{"::1%lo"}), f.asked);
    EXPECT_EQ(1, f.api.scopeFlag);
    EXPECT_EQ(1, f.api.probeFlag);
    Peer p(l.accept());
}

TEST(ConnectionScope, ScopedFailureAfterTheProbeIsFinal)
{
    FakeResolver f;
    f.refuseScoped = true;
    // Marks the table as settled with scopeFlag still 1, that is, as taking scopes. A refusal is
    // then about the name itself, so there is no second lookup for the host part.
    f.api.probeFlag = 1;
    f.add("::1");
    Record r;
    int code = -5;
    EXPECT_EQ(0, ConnectionOpen(r.c, "::1%lo", 1, &code, &f.api, 5000));
    EXPECT_EQ(0, code);
    EXPECT_EQ("fake resolver refused the name", operation(r));
    EXPECT_EQ((std::vector<std::string>{"::1%lo"}), f.asked);
    EXPECT_EQ(1, f.api.scopeFlag);
}

TEST(ConnectionScope, SettledAsRefusingWhileThisLookupRanFallsBackToTheHostPart)
{
    Listener l("::1");
    ASSERT_TRUE(l.ok());
    FakeResolver f;
    f.refuseScoped = true;
    // Imitates another open that settles the flags while this one's scoped lookup is under way.
    // The refusal has to be judged by the flags as they stand after the lookup, otherwise it would
    // be final as in the test above.
    f.settleWhileScoped = true;
    f.add("::1");
    Record r;
    int code = 0;
    ASSERT_EQ(1, ConnectionOpen(r.c, "::1%lo", l.port(), &code, &f.api, 5000)) << r->message;
    EXPECT_EQ((std::vector<std::string>{"::1%lo", "::1"}), f.asked);
    EXPECT_EQ(if_nametoindex("lo"), reinterpret_cast<sockaddr_in6*>(&r->peer)->sin6_scope_id);
    Peer p(l.accept());
}

TEST(ConnectionScope, HostPartFailingTooLeavesTheFlagsUnsettled)
{
    FakeResolver f;
    // When "::1" alone is refused too, the first refusal says nothing about scopes. The flags keep
    // their starting values, and the next scoped open can probe again.
    f.refuseAll = true;
    Record r;
    int code = -5;
    EXPECT_EQ(0, ConnectionOpen(r.c, "::1%lo", 1, &code, &f.api, 5000));
    EXPECT_EQ("fake resolver refused the name", operation(r));
    EXPECT_EQ((std::vector<std::string>{"::1%lo", "::1"}), f.asked);
    EXPECT_EQ(1, f.api.scopeFlag);
    EXPECT_EQ(0, f.api.probeFlag);
}

// Buffer sizes are raised to the desired size, never lowered.
struct BufferCase {
    const char* name;
    int option;
    bool raise;
};

class ConnectionBuffers : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ConnectionBuffers, RaisedNeverLowered)
{
    const BufferCase& c = GetParam();
    // The default size depends on the system, so it is read from an unused socket instead of being
    // written into the test.
    const int fresh = socket(AF_INET, SOCK_STREAM, 0);
    int systemSize = 0;
    socklen_t len = sizeof systemSize;
    ASSERT_EQ(0, getsockopt(fresh, SOL_SOCKET, c.option, &systemSize, &len));
    ::close(fresh);
    Listener l;
    ASSERT_TRUE(l.ok());
    FakeResolver f;
    f.add("127.0.0.1");
    Record r;
    // Either 65536 bytes above the default, which the open must apply, or 1024, which is below it
    // and must be ignored.
    const std::uint32_t desired = c.raise ? static_cast<std::uint32_t>(systemSize) + 65536 : 1024;
    (c.option == SO_RCVBUF ? r->receiveBufferSize : r->sendBufferSize) = desired;
    int code = 0;
    ASSERT_EQ(1, ConnectionOpen(r.c, "peer", l.port(), &code, &f.api, 5000)) << r->message;
    int now = 0;
    len = sizeof now;
    ASSERT_EQ(0, getsockopt(r->socket, SOL_SOCKET, c.option, &now, &len));
    // Untouched, the kernel may grow a buffer on its own; a lowered one would be 2048.
    if (c.raise)
        EXPECT_GE(static_cast<std::uint32_t>(now), desired);
    else
        EXPECT_GE(now, systemSize);
    Peer p(l.accept());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConnectionBuffers,
                         ::testing::Values(BufferCase{"receive_raised", SO_RCVBUF, true},
                                           BufferCase{"receive_kept", SO_RCVBUF, false},
                                           BufferCase{"send_raised", SO_SNDBUF, true},
                                           BufferCase{"send_kept", SO_SNDBUF, false}),
                         [](const ::testing::TestParamInfo<BufferCase>& i) { return std::string(i.param.name); });

// Reads, writes and the rest of the layer on one open connection.
class ConnectionIO : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so every test has its own connection. If an assertion
    // fails here, gtest skips the test body, which may therefore rely on both ends being open.
    void SetUp() override
    {
        ASSERT_TRUE(l.ok());
        f.add("127.0.0.1");
        int code = 0;
        ASSERT_EQ(1, ConnectionOpen(r.c, "peer", l.port(), &code, &f.api, 5000)) << r->message;
        peer = l.accept();
        ASSERT_GE(peer.fd(), 0);
    }

    Listener l;
    FakeResolver f;
    Record r;
    Peer peer;
};

TEST_F(ConnectionIO, WriteAndReadRoundTrip)
{
    int code = -5;
    EXPECT_EQ(4, ConnectionWrite(r.c, "ping", 4, &code));
    EXPECT_EQ(0, code);
    // Zero-filled and larger than the data, so the four received bytes are already terminated for
    // the string comparison.
    char got[8] = {};
    ASSERT_EQ(4, recv(peer.fd(), got, sizeof got, 0));
    EXPECT_STREQ("ping", got);
    ASSERT_TRUE(peer.sendAll("pong!", 5));
    char back[16] = {};
    // A read returns what has arrived, five bytes here, without waiting for the 16-byte buffer to
    // fill.
    EXPECT_EQ(5, ConnectionRead(r.c, back, sizeof back, 0, 0, &code));
    EXPECT_EQ(0, code);
    EXPECT_STREQ("pong!", back);
}

TEST_F(ConnectionIO, TransactWritesThenReads)
{
    // The answer is sent before the question. It waits in the socket's receive queue, so the
    // transaction can finish on this one thread.
    ASSERT_TRUE(peer.sendAll("answer", 6));
    char in[16] = {};
    int code = -5;
    EXPECT_EQ(6, ConnectionTransact(r.c, in, "question", 8, sizeof in, 0, 0, &code));
    EXPECT_STREQ("answer", in);
    char got[16] = {};
    EXPECT_EQ(8, recv(peer.fd(), got, sizeof got, 0));
    EXPECT_STREQ("question", got);
}

TEST_F(ConnectionIO, OutOfBandByteArrivesMarked)
{
    int code = 0;
    EXPECT_EQ(1, ConnectionWriteOOB(r.c, "!", 1, &code));
    // Urgent data is signalled by POLLPRI and, by default, kept out of the normal stream, so the
    // receive below needs MSG_OOB to get the byte.
    pollfd p{peer.fd(), POLLPRI, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    char c = 0;
    EXPECT_EQ(1, recv(peer.fd(), &c, 1, MSG_OOB));
    EXPECT_EQ('!', c);
}

TEST_F(ConnectionIO, ReadAfterThePeerClosedFails)
{
    peer.close();
    char buf[8];
    int code = 0;
    // The peer's orderly close counts as a failure: the read gives 0 and also sets code 11, with
    // recv named as the operation.
    EXPECT_EQ(0, ConnectionRead(r.c, buf, sizeof buf, 0, 0, &code));
    EXPECT_EQ(11, code);
    EXPECT_STREQ("ConnectionRead", r->functionName);
    EXPECT_STREQ("ConnectionRead (recv()).", r->message);
}

TEST_F(ConnectionIO, CheckForDataSeesWaitingBytes)
{
    // Both outputs start at values the call should not leave behind. Having no data is a normal
    // answer: the return value and the flag are 0, and so is the code.
    std::int64_t has = -1;
    int code = -5;
    EXPECT_EQ(0, ConnectionCheckForData(r.c, &has, &code));
    EXPECT_EQ(0, has);
    EXPECT_EQ(0, code);
    ASSERT_TRUE(peer.sendAll("x", 1));
    // The byte may not have reached the other socket when sendAll returns, so the check is
    // repeated until it shows up.
    ASSERT_TRUE(waitUntil([&] { return ConnectionCheckForData(r.c, &has, &code) == 1; }));
    EXPECT_EQ(1, has);
}

TEST_F(ConnectionIO, CloseForgetsTheSocketAndCloseAgainChangesNothing)
{
    int code = -5;
    EXPECT_EQ(1, ConnectionClose(r.c, &code));
    EXPECT_EQ(0, code);
    // Descriptor numbers are reused by the system. Storing -1 in both places keeps the second
    // close from hitting an unrelated file that was given the old number.
    EXPECT_EQ(-1, r->socket);
    EXPECT_EQ(-1, r->pollRecord.fd);
    char buf[4];
    EXPECT_EQ(0, recv(peer.fd(), buf, sizeof buf, 0)) << "the peer sees the end";
    EXPECT_EQ(1, ConnectionClose(r.c, &code));
    EXPECT_EQ(-1, r->socket);
}

TEST(ConnectionLayer, SmallFunctions)
{
    Record r;
    setError(r.c, "F", "op", 42, -1);
    // Every output pointer may be null, so a caller can ask for just the parts it needs.
    EXPECT_EQ(1, ConnectionError(r.c, nullptr, nullptr, nullptr));
    int code = 0, cls = 0;
    const char* text = nullptr;
    EXPECT_EQ(1, ConnectionError(r.c, &code, &text, &cls));
    EXPECT_EQ(42, code);
    // The class was given as -1 above and reads back as 11.
    EXPECT_EQ(11, cls);
    EXPECT_STREQ("F (op()).", text);
    // Starts at a nonzero value to show that the enumeration resets the count even though it
    // returns 2. The count pointer itself may be null.
    unsigned short count = 7;
    EXPECT_EQ(2, ConnectionServerEnum(nullptr, nullptr, &count));
    EXPECT_EQ(0, count);
    count = 7;
    EXPECT_EQ(2, ConnectionServerEnumW(nullptr, nullptr, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(2, ConnectionServerEnum(nullptr, nullptr, nullptr));
    EXPECT_EQ(0x07000207UL, ConnectionVer());
    EXPECT_EQ(0, ConnectionStatus());
    EXPECT_EQ(sizeof(KoConnection), ConnectionObjectSize());
}

// The IPv4-only open.
TEST(ConnectionOpenV4, ConnectsByAddressAndByName)
{
    Listener l;
    ASSERT_TRUE(l.ok());
    for (const char* host : {"127.0.0.1", "localhost"})
        for (int blocking : {0, 1}) {
            SCOPED_TRACE(std::string(host) + (blocking ? " blocking" : " non-blocking"));
            Record r;
            r->blocking = blocking;
            int code = -5;
            ASSERT_EQ(1, ConnectionOpenV4(r.c, host, l.port(), &code, 5000)) << r->message;
            EXPECT_EQ(0, code);
            EXPECT_EQ("127.0.0.1", r.peerText());
            EXPECT_EQ(r->socket, r->pollRecord.fd);
            EXPECT_EQ(0, fcntl(r->socket, F_GETFL) & O_NONBLOCK);
            Peer p(l.accept());
            EXPECT_GE(p.fd(), 0);
        }
}

TEST(ConnectionOpenV4, RefusedGivesTheSystemError)
{
    Listener l;
    ASSERT_TRUE(l.ok());
    for (int blocking : {0, 1}) {
        Record r;
        r->blocking = blocking;
        int code = 0;
        EXPECT_EQ(0, ConnectionOpenV4(r.c, "127.0.0.2", l.port(), &code, 5000));
        // The IPv4 open passes on the system's own error number, in both blocking modes, where the
        // address-list open reports 11.
        EXPECT_EQ(ECONNREFUSED, code);
        EXPECT_EQ("connect", operation(r));
        EXPECT_EQ(-1, r->socket);
    }
}

TEST(ConnectionOpenV4, PendingConnectTimesOut)
{
    Listener full("127.0.0.1", 0, 0);
    ASSERT_TRUE(full.ok());
    std::vector<int> fillers = fillQueue(full);
    Record r;
    int code = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ConnectionOpenV4(r.c, "127.0.0.1", full.port(), &code, 300));
    EXPECT_EQ(110, code);
    EXPECT_GE(elapsedMs(start), 250);
    closeAll(fillers);
}

TEST(ConnectionOpenV4, MapsAHostName)
{
    Record r;
    unsigned char address[4] = {};
    int code = 0;
    // Null is the successful result here. The address is written in network order, so 127 comes
    // first and 1 last.
    EXPECT_EQ(nullptr, MapHostNameToAddressV4(r.c, "localhost", address, &code));
    EXPECT_EQ(127, address[0]);
    EXPECT_EQ(1, address[3]);
}

} // namespace
