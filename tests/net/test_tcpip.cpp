// The TCP pipe over loopback: opens and their errors, reads and writes with
// their waits and statuses, lost connections, SIGPIPE, options and logging.

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/tcp.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/koerror.h"
#include "core/komsgno.h"
#include "core/ramgbvar.h"
#include "net/kotcpip.h"
#include "platform/kotrace.h"
#include "test_deadline.h"
#include "test_error_scope.h"
#include "test_loopback.h"

using namespace kotest;

namespace {

// The pipe takes its narrow texts and data as unsigned bytes. This is a cast without a copy, so
// the text must outlive the call it is passed to.
const unsigned char* u8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// Null stays null, so a table row can tell a host that is not given from one that is empty.
const unsigned char* u8orNull(const char* s) { return s != nullptr ? u8(s) : nullptr; }

// Builds the wide service text one character at a time: port 5000 with "@x" gives "5000@x".
// Widening by cast is enough because digits and the tails used here are plain ASCII.
std::u16string portService(unsigned short port, const char* rest)
{
    std::u16string s;
    for (char c : std::to_string(port) + rest)
        s += static_cast<char16_t>(c);
    return s;
}

// Points into the string's own buffer, so the string must be a named one that lives through the
// open and is not changed meanwhile.
const KoWChar* w(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }

// Plain values taken out of an error, so a test can still compare them after later calls have
// posted more.
struct Posted {
    unsigned short number;
    std::string state;
    long long native;
};

// Reads the newest error of the scope. With an empty list it gives number 0 and an empty state,
// which makes the comparisons in a test fail instead of reaching through a null pointer.
Posted lastPosted(ErrorListScope& errors)
{
    KoError* e = errors.list().getLastError();
    if (e == nullptr)
        return {0, "", 0};
    // An SQLSTATE has five characters; the sixth byte holds the terminator.
    char state[6];
    e->getSqlState(state);
    return {e->getMessageNumber(), state, static_cast<long long>(e->getNativeError())};
}

// A pipe open to a loopback listener, with the accepted peer.
class TcpPipe : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // listener that did not come up.
    void SetUp() override { ASSERT_TRUE(l.ok()); }

    // Connects first and accepts afterwards on the same thread. That works because the kernel
    // completes the connection in the listener's queue before anyone accepts it.
    void open(const char* host = "127.0.0.1")
    {
        ASSERT_EQ(0, pipe.openPipe(l.port(), nullptr, u8(host), nullptr));
        peer = l.accept();
        ASSERT_GE(peer.fd(), 0);
    }

    // Declared first, so it is built before the pipe and destroyed after it: errors posted while
    // the pipe is torn down still fall inside the scope.
    ErrorListScope errors;
    Listener l;
    KoTCPIP pipe;
    Peer peer;
};

TEST_F(TcpPipe, OpensAndTransfersBothWays)
{
    open();
    EXPECT_EQ(1, pipe.isConnected());
    EXPECT_STREQ("PORT", pipe.getKindTag());
    EXPECT_GT(pipe.getLocalPort(), 0);
    EXPECT_EQ(AF_INET, pipe.getSocketFamily());
    EXPECT_EQ(0, pipe.writePipe(u8("hello"), 5, 0));
    // Zeroed and longer than the five bytes expected, so the received text is terminated for the
    // string comparison below.
    char got[8] = {};
    ASSERT_EQ(5, recv(peer.fd(), got, sizeof got, 0));
    EXPECT_STREQ("hello", got);
    ASSERT_TRUE(peer.sendAll("world", 5));
    unsigned char buf[16] = {};
    unsigned long n = 0;
    EXPECT_EQ(0, pipe.readPipe(buf, sizeof buf, &n, 0));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(0, std::memcmp(buf, "world", 5));
    EXPECT_EQ(0u, errors.count());
    EXPECT_EQ(0, pipe.closePipe());
    EXPECT_EQ(0, pipe.isConnected());
    EXPECT_EQ(nullptr, pipe.getConnection());
}

// The port argument is 0, so the number can come from the service text alone. The open must reach
// the listener although "@x" follows the digits.
TEST_F(TcpPipe, WideHostAndPortFromTheService)
{
    // Both wide texts are named variables because w() hands out pointers into them.
    const std::u16string host = u"127.0.0.1";
    const std::u16string service = portService(l.port(), "@x");
    ASSERT_EQ(0, pipe.openPipe(0, w(host), nullptr, w(service))) << errors.lastText();
    Peer p(l.accept());
    EXPECT_GE(p.fd(), 0);
}

// Uses its own listener on the IPv6 loopback address; the fixture's listener plays no part in the
// connection.
TEST_F(TcpPipe, IPv6Loopback)
{
    Listener six("::1");
    ASSERT_TRUE(six.ok());
    ASSERT_EQ(0, pipe.openPipe(six.port(), nullptr, u8("::1"), nullptr)) << errors.lastText();
    Peer p(six.accept());
    EXPECT_EQ(AF_INET6, pipe.getSocketFamily());
    char text[64];
    EXPECT_EQ(0, pipe.getLocalTextIPv6Address(text, sizeof text));
    EXPECT_STREQ("::1", text);
    // With no room even for a terminator the call answers 1, although the pipe does have an IPv6
    // address.
    EXPECT_EQ(1, pipe.getLocalTextIPv6Address(text, 0));
}

TEST_F(TcpPipe, LocalIPv6TextOfAnIPv4PipeIsEmpty)
{
    open();
    // The old content shows whether the failing call really writes an empty text or just leaves
    // the buffer alone.
    char text[64] = "junk";
    EXPECT_EQ(1, pipe.getLocalTextIPv6Address(text, sizeof text));
    EXPECT_STREQ("", text);
}

// Open failures and the errors they post.
struct OpenFailure {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char* name;
    unsigned short port;  // 0: none; 1: the listener's
    const char* host8;
    // The wide host goes into the same open as the narrow one, so a row can give one, both or
    // neither.
    const char16_t* hostW;
    const char16_t* service;
    int status;
    unsigned short message;
    const char* state;
    long native;
};

class TcpOpenFailures : public ::testing::TestWithParam<OpenFailure> {};

// Every row must leave the pipe closed and post exactly one error, so a failure that is reported
// twice on its way out also fails the test.
TEST_P(TcpOpenFailures, PostTheirErrors)
{
    const OpenFailure& c = GetParam();
    Listener l;
    ASSERT_TRUE(l.ok());
    ErrorListScope errors;
    KoTCPIP pipe;
    // Port 1 is a marker: the listener's real port is known only once it is bound, so it is put in
    // here. Other values, such as 9, are passed as they stand.
    const int status = pipe.openPipe(c.port == 1 ? l.port() : c.port, reinterpret_cast<const KoWChar*>(c.hostW), u8orNull(c.host8),
                                     reinterpret_cast<const KoWChar*>(c.service));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(0, pipe.isConnected());
    const Posted p = lastPosted(errors);
    EXPECT_EQ(c.message, p.number);
    EXPECT_EQ(c.state, p.state);
    EXPECT_EQ(c.native, p.native);
    EXPECT_EQ(1u, errors.count());
}

const OpenFailure kOpenFailures[] = {
    {"no_port_no_service", 0, "127.0.0.1", nullptr, nullptr, -1, KO_MSG_NET_NO_PORT, "08001", 21},
    {"no_port_empty_service", 0, "127.0.0.1", nullptr, u"", -1, KO_MSG_NET_NO_PORT, "08001", 21},
    {"blank_host", 9, " \t ", nullptr, nullptr, -1, KO_MSG_NET_CANNOT_CONNECT, "08001", 21},
    {"no_host", 9, nullptr, nullptr, nullptr, -1, KO_MSG_NET_CANNOT_CONNECT, "08001", 21},
    {"empty_host", 9, "", nullptr, nullptr, -1, KO_MSG_NET_CANNOT_CONNECT, "08001", 21},
    {"blank_wide_host", 9, nullptr, u"  ", nullptr, -1, KO_MSG_NET_CANNOT_CONNECT, "08001", 21},
    {"empty_wide_beside_host", 9, "127.0.0.1", u"", nullptr, -1, KO_MSG_NET_CANNOT_CONNECT, "08001", 21},
    {"refused", 1, "127.0.0.2", nullptr, nullptr, -1, KO_MSG_NET_CANNOT_CONNECT, "08001", 21},
};

INSTANTIATE_TEST_SUITE_P(Cases, TcpOpenFailures, ::testing::ValuesIn(kOpenFailures),
                         [](const ::testing::TestParamInfo<OpenFailure>& i) { return std::string(i.param.name); });

// A blank host on a fresh pipe gives -1, as the "blank_host" row shows. After an open that timed
// out, the same pipe answers -2 and posts the time-out message again, so the outcome of the
// earlier open carries over into the next one.
TEST(TcpOpen, TimedOutOpenThenBlankHostGivesTheTimeOut)
{
    Listener full("127.0.0.1", 0, 0);
    ASSERT_TRUE(full.ok());
    // With the queue occupied, a further connect gets no answer instead of being completed by the
    // kernel. The descriptors must stay open until both opens are done, because closing them could
    // make room.
    std::vector<int> fillers = fillQueue(full);
    ErrorListScope errors;
    KoTCPIP pipe;
    // The connect must not block for the 300 ms time-out set next to end it.
    pipe.setBlockingConnect(0);
    pipe.setTimeout(300);
    EXPECT_EQ(-2, pipe.openPipe(full.port(), nullptr, u8("127.0.0.1"), nullptr));
    Posted p = lastPosted(errors);
    EXPECT_EQ(KO_MSG_NET_CONNECT_TIMEOUT, p.number);
    EXPECT_EQ("HYT00", p.state);
    EXPECT_EQ(103, p.native);
    EXPECT_EQ(-2, pipe.openPipe(full.port(), nullptr, u8("  "), nullptr));
    p = lastPosted(errors);
    EXPECT_EQ(KO_MSG_NET_CONNECT_TIMEOUT, p.number);
    EXPECT_EQ(2u, errors.count());
    closeAll(fillers);
}

// Switching reporting off silences the messages only: a missing port and a blank host still return
// -1.
TEST(TcpOpen, NothingPostedWithoutReporting)
{
    ErrorListScope errors;
    KoTCPIP pipe;
    pipe.setReportErrors(0);
    EXPECT_EQ(-1, pipe.openPipe(0, nullptr, u8("127.0.0.1"), nullptr));
    EXPECT_EQ(-1, pipe.openPipe(9, nullptr, u8(" "), nullptr));
    EXPECT_EQ(0u, errors.count());
}

// The second call must succeed as well, so a caller need not know whether the socket functions
// were set up before.
TEST(TcpOpen, SocketApiIsReady)
{
    EXPECT_EQ(0, KoTCPIP::initSocketAPI());
    EXPECT_EQ(0, KoTCPIP::initSocketAPI());
    EXPECT_EQ(1, ipv6IsEnabled);
    EXPECT_NE(nullptr, koSocketAPI.getAddrInfo);
    EXPECT_NE(nullptr, koSocketAPI.ifNameToIndex);
}

TEST(TcpOpen, FactoryMakesTheBuiltPipesOnly)
{
    // The caller owns what the factory returns, and the pipe is deleted through its base type
    // here.
    KoSock* tcp = KoSock::createSocket(KO_PROTOCOL_TCP);
    ASSERT_NE(nullptr, tcp);
    EXPECT_EQ(KO_PROTOCOL_TCP, tcp->getProtocolKind());
    EXPECT_NE(nullptr, dynamic_cast<KoTCPIP*>(tcp));
    delete tcp;
    for (KoProtocolType kind : {KO_PROTOCOL_TLS, KO_PROTOCOL_TLS_PACKETS}) {
        KoSock* tls = KoSock::createSocket(kind);
        ASSERT_NE(nullptr, tls) << kind;
        EXPECT_EQ(kind, tls->getProtocolKind());
        EXPECT_NE(nullptr, dynamic_cast<KoTCPIP*>(tls)) << "a TLS pipe is a TCP pipe underneath";
        delete tls;
    }
    // Numbers for which the factory has no pipe. They need the cast to get past the enum type, and
    // the answer must be null, not some default pipe.
    for (int kind : {1, 4, -1})
        EXPECT_EQ(nullptr, KoSock::createSocket(static_cast<KoProtocolType>(kind))) << kind;
}

TEST(TcpOpen, OutOfMemoryFailsTheOpenAndTheFactory)
{
    Listener l;
    ASSERT_TRUE(l.ok());
    ErrorListScope errors;
    KoTCPIP pipe;
    // 1 arms the allocation failure for the call that follows and 0 takes it back. It is taken
    // back before the checks, so that they do not run with failing memory themselves.
    ramFailAllocationAfter(1);
    EXPECT_EQ(-1, pipe.openPipe(l.port(), nullptr, u8("127.0.0.1"), nullptr));
    ramFailAllocationAfter(0);
    EXPECT_TRUE(errors.list().isOutOfMemory());
    EXPECT_EQ(0, pipe.isConnected());
    // Looks for a connection with a limit of 100, so the test does not hang when, as expected,
    // none has arrived.
    EXPECT_EQ(-1, l.accept(100)) << "nothing was opened";
    ramFailAllocationAfter(1);
    KoSock* made = KoSock::createSocket(KO_PROTOCOL_TCP);
    ramFailAllocationAfter(0);
    EXPECT_EQ(nullptr, made);
    // Deleting null does nothing; this frees the pipe in case the expectation above failed and one
    // was made.
    delete made;
}

// A lost connection: -13, 7503 with 08S01 and 27, and it stays lost.
TEST_F(TcpPipe, PeerCloseIsALostConnection)
{
    open();
    peer.close();
    unsigned char buf[16];
    // Starts at 7 so that the 0 checked below must have been written by the failing read.
    unsigned long n = 7;
    EXPECT_EQ(-13, pipe.readPipe(buf, sizeof buf, &n, 0));
    EXPECT_EQ(0u, n);
    const Posted p = lastPosted(errors);
    EXPECT_EQ(KO_MSG_NET_CONNECTION_LOST, p.number);
    EXPECT_EQ("08S01", p.state);
    EXPECT_EQ(27, p.native);
    EXPECT_EQ(0, pipe.isConnected());
    // Once lost, the pipe answers -13 to a read, a write and a peek alike, and each posts again:
    // one error from the first read and three from these calls make the four counted below.
    EXPECT_EQ(-13, pipe.readPipe(buf, sizeof buf, &n, 0));
    EXPECT_EQ(-13, pipe.writePipe(u8("x"), 1, 0));
    EXPECT_EQ(-13, pipe.peekPipe());
    EXPECT_EQ(4u, errors.count());
}

// A reset reaches the reader as a socket error, not as the orderly end of the stream that a plain
// close gives. Both must come out as the same status and message.
TEST_F(TcpPipe, PeerResetIsALostConnection)
{
    open();
    peer.abort();
    unsigned char buf[16];
    unsigned long n = 0;
    EXPECT_EQ(-13, pipe.readPipe(buf, sizeof buf, &n, 0));
    EXPECT_EQ(KO_MSG_NET_CONNECTION_LOST, lastPosted(errors).number);
}

// Running out of the pipe's time-out is not a lost connection: the pipe stays connected and
// nothing is posted.
TEST_F(TcpPipe, SilentPeerTimesOutWithNothingPosted)
{
    open();
    pipe.setTimeout(200);
    unsigned char buf[16];
    unsigned long n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-2, pipe.readPipe(buf, sizeof buf, &n, 0));
    // 150 instead of 200 leaves room for coarse timers, yet still fails a read that returns at
    // once.
    EXPECT_GE(elapsedMs(start), 150);
    EXPECT_EQ(0u, errors.count());
    EXPECT_EQ(1, pipe.isConnected());
    // The flag tells of an expired read wait (-3); a read ended by the pipe's time-out (-2) leaves
    // it at 0.
    EXPECT_EQ(0, pipe.hasTimedOut());
}

// The last argument of readPipe picks the wait. With 1 the read wait of 20 ms counts, not the
// time-out of 60 s, and the bound of 10 s tells the two apart even on a busy machine.
TEST_F(TcpPipe, FlagReadWaitsOnlyTheReadWait)
{
    open();
    pipe.setTimeout(60000);
    pipe.setReadWait(20);
    unsigned char buf[16];
    unsigned long n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-3, pipe.readPipe(buf, sizeof buf, &n, 1));
    EXPECT_LT(elapsedMs(start), 10000);
    EXPECT_EQ(1, pipe.hasTimedOut());
    EXPECT_EQ(0u, errors.count());
    ASSERT_TRUE(peer.sendAll("late", 4));
    // Raised so that the read does not race the arrival of the bytes just sent; the successful
    // read must also clear the flag.
    pipe.setReadWait(10000);
    EXPECT_EQ(0, pipe.readPipe(buf, sizeof buf, &n, 1));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(0, pipe.hasTimedOut());
}

// The buffer has room for all 16384 bytes, so it is the maximum of 4096 that limits a read, and at
// least four reads are needed. Sending first on the same thread relies on the block fitting into
// the socket buffers.
TEST_F(TcpPipe, MaximumReadCapsEachReceive)
{
    open();
    pipe.setMaximumRead(4096);
    std::vector<unsigned char> data(16384, 0x5A);
    ASSERT_TRUE(peer.sendAll(data.data(), data.size()));
    std::vector<unsigned char> buf(16384);
    unsigned long total = 0;
    // A read may return less than the maximum, so the loop goes by the sum; the guard ends it if
    // reads succeed without bringing data.
    for (long guard = 0; total < data.size() && guard < kLoopLimit; ++guard) {
        unsigned long n = 0;
        ASSERT_EQ(0, pipe.readPipe(buf.data(), buf.size(), &n, 0));
        EXPECT_LE(n, 4096u);
        total += n;
    }
    EXPECT_EQ(data.size(), total);
}

TEST_F(TcpPipe, FourMegabytesToASlowReaderArriveWhole)
{
    open();
    const std::size_t size = 4u << 20;
    std::vector<unsigned char> data(size);
    // The bytes vary with their offset: i = 8 gives 131, and i = 16 gives 262, stored as 6. The
    // pattern repeats every 2048 bytes, so the comparison at the end relies on the length as well
    // as the content.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>((i * 131) >> 3);
    std::vector<unsigned char> got;
    got.reserve(size);
    const int fd = peer.fd();
    // Must run beside the write: a single thread would stall once the socket buffers are full. The
    // pause after each piece keeps the reader behind, so the write has to carry on after partial
    // sends.
    BoundedThread reader([&] {
        std::vector<unsigned char> chunk(65536);
        while (got.size() < size) {
            const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                break;
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(0, pipe.writePipe(data.data(), size, 0));
    // The join comes before the comparison because the reader fills the vector without a lock.
    reader.join();
    EXPECT_TRUE(got == data);
}

// SIGPIPE: a write to a gone peer is a lost connection, never a signal, and
// an application's handler is left in place.
TEST_F(TcpPipe, WriteToAClosedPeerWithDefaultSigpipe)
{
    // Under the default disposition a SIGPIPE would end the whole test process, so reaching the
    // checks below already shows that none was raised.
    struct sigaction dfl {}, old{};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(0, sigaction(SIGPIPE, &dfl, &old));
    open();
    peer.close();
    int status = 0;
    // The first writes may succeed, as the kernel takes the bytes before the peer's reset comes
    // back. The loop therefore retries up to 100 times with 5 ms between, about half a second in
    // all.
    for (int i = 0; i < 100 && status == 0; ++i) {
        status = pipe.writePipe(u8("data after the end"), 18, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(-13, status);
    EXPECT_EQ(KO_MSG_NET_CONNECTION_LOST, lastPosted(errors).number);
    struct sigaction now {};
    // A null new action only queries the disposition, so the check itself changes nothing.
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler) << "the disposition was changed";
    sigaction(SIGPIPE, &old, nullptr);
}

// Atomic because the handler may interrupt the code at any point, also between a read and a write
// of the counter.
std::atomic<int> applicationSignals{0};
void applicationHandler(int) { ++applicationSignals; }

// The handler is looked up straight after the open, to show that opening a pipe does not replace
// it. The count after the failed writes then shows that no send raised the signal.
TEST_F(TcpPipe, ApplicationHandlerStaysInstalled)
{
    struct sigaction mine {}, old{};
    mine.sa_handler = applicationHandler;
    ASSERT_EQ(0, sigaction(SIGPIPE, &mine, &old));
    open();
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(&applicationHandler, now.sa_handler);
    peer.close();
    int status = 0;
    for (int i = 0; i < 100 && status == 0; ++i) {
        status = pipe.writePipe(u8("more"), 4, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(-13, status);
    EXPECT_EQ(0, applicationSignals.load()) << "a send raised SIGPIPE";
    // The disposition belongs to the whole process, so the old one is put back for the tests that
    // follow.
    sigaction(SIGPIPE, &old, nullptr);
}

// Silence for the whole read wait gives -3 and waiting data gives 0; neither posts. The wait goes
// from 20 to 10000 before the second peek, so that the byte has time to arrive.
TEST_F(TcpPipe, PeekSeesDataAndSilence)
{
    open();
    pipe.setReadWait(20);
    EXPECT_EQ(-3, pipe.peekPipe());
    ASSERT_TRUE(peer.sendAll("p", 1));
    pipe.setReadWait(10000);
    EXPECT_EQ(0, pipe.peekPipe());
    EXPECT_EQ(0u, errors.count());
}

// Each pipe's own status comes back through its pointer, while the return value is 1 when one of
// them has data. A closed pipe reports -13 in its own status but leaves the result at 0.
TEST_F(TcpPipe, PeekTwoPipes)
{
    open();
    KoTCPIP second;
    ASSERT_EQ(0, second.openPipe(l.port(), nullptr, u8("127.0.0.1"), nullptr));
    Peer secondPeer(l.accept());
    int a = 0, b = 0;
    EXPECT_EQ(0, KoTCPIP::peekTwoPipes(&pipe, &a, &second, &b, 0));
    EXPECT_EQ(-3, a);
    EXPECT_EQ(-3, b);
    ASSERT_TRUE(secondPeer.sendAll("2", 1));
    EXPECT_EQ(1, KoTCPIP::peekTwoPipes(&pipe, &a, &second, &b, 10));
    EXPECT_EQ(-3, a);
    EXPECT_EQ(0, b);
    second.closePipe();
    EXPECT_EQ(0, KoTCPIP::peekTwoPipes(&pipe, &a, &second, &b, 10));
    EXPECT_EQ(-3, a);
    EXPECT_EQ(-13, b);
}

// With 1 as second argument the new pipe takes over the connection and the source is left without
// one, so just one of them closes it. With 0 the settings' copy starts out unconnected and the
// source keeps its connection.
TEST_F(TcpPipe, TakingCopyOwnsTheConnection)
{
    open();
    pipe.setReadWait(77);
    KoTCPIP taker(&pipe, 1);
    EXPECT_EQ(0, pipe.isConnected());
    EXPECT_EQ(nullptr, pipe.getConnection());
    EXPECT_EQ(1, taker.isConnected());
    EXPECT_EQ(77, taker.getReadWait());
    EXPECT_STREQ("PORT", taker.getKindTag());
    EXPECT_EQ(0, taker.writePipe(u8("moved"), 5, 0));
    char got[8] = {};
    EXPECT_EQ(5, recv(peer.fd(), got, sizeof got, 0));
    KoTCPIP copy(&taker, 0);
    EXPECT_EQ(0, copy.isConnected()) << "a plain copy does not share the connection";
    EXPECT_EQ(1, taker.isConnected());
}

TEST_F(TcpPipe, OpeningAgainDropsTheOldConnection)
{
    open();
    // Moves the accepted end out of the fixture, so it stays open and can see what happens to the
    // old connection.
    Peer first(peer.release());
    ASSERT_EQ(0, pipe.openPipe(l.port(), nullptr, u8("127.0.0.1"), nullptr));
    Peer second(l.accept());
    char c;
    // Linger mode 1 closes with a reset.
    const ssize_t n = recv(first.fd(), &c, 1, 0);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "the first connection is still open";
}

// Linger modes read back from the open socket.
struct LingerCase {
    // The mode handed to the pipe; the other two fields are what the kernel must then report.
    int mode;
    int onoff;
    int seconds;
};

class TcpLinger : public ::testing::TestWithParam<LingerCase> {};

TEST_P(TcpLinger, ModeReadsBack)
{
    Listener l;
    ASSERT_TRUE(l.ok());
    KoTCPIP pipe;
    pipe.setLingerMode(GetParam().mode);
    ASSERT_EQ(0, pipe.openPipe(l.port(), nullptr, u8("127.0.0.1"), nullptr));
    Peer p(l.accept());
    // Starts at -1, so a value that getsockopt did not fill in cannot pass for an expected 0.
    linger value{-1, -1};
    socklen_t len = sizeof value;
    ASSERT_EQ(0, getsockopt(pipe.getSocketDescriptor(), SOL_SOCKET, SO_LINGER, &value, &len));
    // Reduced to 0 or 1, because the kernel may report any non-zero number for an option that is
    // on.
    EXPECT_EQ(GetParam().onoff, value.l_onoff != 0 ? 1 : 0);
    EXPECT_EQ(GetParam().seconds, value.l_linger);
}

// Mode 1 lingers for zero seconds, which makes a close reset the connection, and mode 2 lingers
// for three. Modes 0 and 3 leave lingering off, and 9 stands for an unknown mode, which acts like
// 1.
INSTANTIATE_TEST_SUITE_P(Modes, TcpLinger,
                         ::testing::Values(LingerCase{0, 0, 0}, LingerCase{1, 1, 0}, LingerCase{2, 1, 3},
                                           LingerCase{3, 0, 0}, LingerCase{9, 1, 0}));

TEST(TcpOptions, BuffersRaisedNeverLowered)
{
    Listener l;
    ASSERT_TRUE(l.ok());
    // A bare socket shows the system's own sizes, so the test does not depend on how the machine
    // is set up.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    int rcv = 0, snd = 0;
    socklen_t len = sizeof rcv;
    getsockopt(probe, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
    getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &snd, &len);
    ::close(probe);
    KoTCPIP pipe;
    // Above the default, so it must take effect: a default of 131072 gives 196608. The 1024 for
    // sending lies below the default and must be ignored.
    const std::uint64_t raised = static_cast<std::uint64_t>(rcv) + 65536;
    pipe.setReceiveBufferSize(raised);
    pipe.setSendBufferSize(1024);
    ASSERT_EQ(0, pipe.openPipe(l.port(), nullptr, u8("127.0.0.1"), nullptr));
    Peer p(l.accept());
    int nowRcv = 0, nowSnd = 0;
    getsockopt(pipe.getSocketDescriptor(), SOL_SOCKET, SO_RCVBUF, &nowRcv, &len);
    getsockopt(pipe.getSocketDescriptor(), SOL_SOCKET, SO_SNDBUF, &nowSnd, &len);
    EXPECT_GE(static_cast<std::uint64_t>(nowRcv), raised);
    // Untouched, the kernel may grow it; set, it would be 2048.
    EXPECT_GE(nowSnd, snd);
}

TEST(TcpOptions, KeepAliveAndNoDelay)
{
    Listener l;
    ASSERT_TRUE(l.ok());
    // A new pipe for each setting, since the option is applied by the open. TCP_NODELAY must be on
    // in both rounds, whatever keep-alive says.
    for (int keep : {0, 1}) {
        KoTCPIP pipe;
        pipe.setKeepAlive(keep);
        ASSERT_EQ(0, pipe.openPipe(l.port(), nullptr, u8("127.0.0.1"), nullptr));
        Peer p(l.accept());
        int value = -1;
        socklen_t len = sizeof value;
        getsockopt(pipe.getSocketDescriptor(), SOL_SOCKET, SO_KEEPALIVE, &value, &len);
        EXPECT_EQ(keep, value != 0 ? 1 : 0);
        getsockopt(pipe.getSocketDescriptor(), IPPROTO_TCP, TCP_NODELAY, &value, &len);
        EXPECT_NE(0, value);
    }
}

// The traffic of an open pipe in its log.
class Sink : public KoTracing {
public:
    int open(const unsigned char*) override { return 0; }
    using KoTracing::write;
    // The using-declaration above keeps the base's other overloads of write reachable, which this
    // override would otherwise hide.
    int write(const unsigned char* data, unsigned long length) override
    {
        text.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }
    int close() override { return 0; }
    std::string text;
};

TEST_F(TcpPipe, TrafficIsLogged)
{
    Sink sink;
    // Sink and logging are set before the open, because the buffer sizes and the local port are
    // logged while the pipe opens.
    pipe.setSink(&sink);
    pipe.setLogOptions(0);
    ASSERT_EQ(0, pipe.setLogging(1));
    open();
    EXPECT_NE(std::string::npos, sink.text.find("0 desired, SO_RCVBUF is "));
    EXPECT_NE(std::string::npos, sink.text.find("0 desired. SO_SNDBUF is "));
    EXPECT_NE(std::string::npos, sink.text.find(kKoSockColumnHeader));
    EXPECT_NE(std::string::npos,
              sink.text.find("The local port number for this connection is: " + std::to_string(pipe.getLocalPort())));
    sink.text.clear();
    EXPECT_EQ(0, pipe.writePipe(u8("abc"), 3, 0));
    // The sink was emptied before the write, so position 0 means that this is the first thing
    // logged. The dump is in hexadecimal: "abc" is 61 62 63.
    EXPECT_EQ(0u, sink.text.find("Sending 3 bytes\n61 62 63 "));
    char got[4];
    ASSERT_EQ(3, recv(peer.fd(), got, sizeof got, 0));
    ASSERT_TRUE(peer.sendAll("xy", 2));
    sink.text.clear();
    unsigned char buf[32];
    unsigned long n = 0;
    ASSERT_EQ(0, pipe.readPipe(buf, sizeof buf, &n, 0));
    EXPECT_EQ(0u, sink.text.find("Reading 2 bytes (requested 32)\n78 79 "));
    peer.close();
    sink.text.clear();
    EXPECT_EQ(-13, pipe.readPipe(buf, sizeof buf, &n, 0));
    EXPECT_NE(std::string::npos, sink.text.find("bytesread returned 0."));
    // The peer ended the stream in good order, so no socket error stands behind the loss and the
    // logged value is 0.
    EXPECT_NE(std::string::npos, sink.text.find("ConnectionClose returned the following NETERR value: 0\n"));
}

TEST(TcpNetErrors, StatusesPostTheirMessages)
{
    const struct {
        int status;
        unsigned short message;
    } cases[] = {{-1, KO_MSG_NET_SYSTEM_ERROR},
                 {-2, KO_MSG_NET_TIMEOUT},
                 {-13, KO_MSG_NET_CONNECTION_LOST},
                 {-233, KO_MSG_NET_WRITE_UNDERFLOW}};
    // The second argument is the same for each row, so the status alone decides which message is
    // posted. State and native code are shared by all four.
    for (const auto& c : cases) {
        ErrorListScope errors;
        KoTCPIP pipe;
        pipe.addNetLibError(c.status, 104);
        const Posted p = lastPosted(errors);
        EXPECT_EQ(c.message, p.number) << c.status;
        EXPECT_EQ("08S01", p.state);
        EXPECT_EQ(27, p.native);
    }
    ErrorListScope errors;
    KoTCPIP pipe;
    // An expired read wait and a success are no errors, so neither may post.
    pipe.addNetLibError(-3, 0);
    pipe.addNetLibError(0, 0);
    EXPECT_EQ(0u, errors.count());
    pipe.setReportErrors(0);
    pipe.addNetLibError(-13, 0);
    EXPECT_EQ(0u, errors.count());
}

} // namespace

namespace {

// Pipes on several threads at once: the resolver table is filled once and
// its scope flags settled by whichever scoped open comes first.
TEST(TcpThreads, ScopedPipesOnSeveralThreads)
{
    Listener six("::1");
    ASSERT_TRUE(six.ok());
    constexpr int kThreads = 4;
    std::atomic<int> echoed{0};
    // Serves the clients one after another on a single thread; those not yet accepted wait in the
    // listener's queue.
    BoundedThread server(
        [&] {
            for (int i = 0; i < kThreads; ++i) {
                Peer p(six.accept());
                char buf[8];
                std::size_t have = 0;
                // TCP keeps no message boundaries, so the five bytes may come in pieces and are
                // gathered before they are echoed.
                while (have < 5) {
                    const ssize_t n = recv(p.fd(), buf + have, 5 - have, 0);
                    if (n <= 0)
                        return;
                    have += static_cast<std::size_t>(n);
                }
                p.sendAll(buf, 5);
            }
        },
        "the echo server");
    // A numeric scope: the system resolver takes it without a name lookup.
    const std::string scoped = "::1%" + std::to_string(if_nametoindex("lo"));
    // Guards the failure text, which several clients may extend at once; the counter is atomic and
    // needs no lock.
    std::mutex lock;
    std::string failures;
    std::vector<std::unique_ptr<BoundedThread>> clients;
    // The index is captured by value because it changes while the threads start. The rest is
    // captured by reference, which holds because the threads are joined before those variables go
    // away.
    for (int i = 0; i < kThreads; ++i)
        clients.push_back(std::make_unique<BoundedThread>([&six, &echoed, &lock, &failures, &scoped, i] {
            ErrorListScope errors;
            KoTCPIP pipe;
            const int status = pipe.openPipe(six.port(), nullptr, u8(scoped.c_str()), nullptr);
            if (status != 0) {
                std::lock_guard<std::mutex> hold(lock);
                failures += "open " + std::to_string(status) + ": " + errors.lastText() + "\n";
                return;
            }
            // "word0" to "word3" are five bytes each and differ, so an answer that reached the
            // wrong client would be noticed.
            const std::string word = "word" + std::to_string(i);
            unsigned char back[8] = {};
            unsigned long n = 0;
            if (pipe.writePipe(u8(word.c_str()), 5, 0) == 0 && pipe.readPipe(back, 5, &n, 0) == 0 && n == 5 &&
                std::memcmp(back, word.data(), 5) == 0 && errors.count() == 0)
                ++echoed;
        }));
    for (auto& c : clients)
        c->join();
    server.join();
    EXPECT_EQ(kThreads, echoed.load()) << failures;
    // After the scoped opens the flag must stand at 1, whichever thread came first.
    EXPECT_EQ(1, koSocketAPI.probeFlag);
}

} // namespace
