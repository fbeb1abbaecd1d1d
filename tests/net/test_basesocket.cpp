// The connection's socket object: pipe choice, options handed down, time-outs
// by state, opening, time-out reporting, promotion to TLS and seeding.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/ramgbvar.h"
#include "net/kosocket.h"
#include "net/kotls.h"
#include "net/kotlspkt.h"
#include "platform/kotrace.h"
#include "test_error_scope.h"
#include "tls_fixture.h"

namespace {

// Drives the socket object through its public calls and looks at the pipe beneath it, with an
// owner object standing in for the connection. The owner supplies the settings and notes what the
// socket reports back: activity, time-outs and the TLS session. The order within a test matters:
// settings are filled in, initialize picks the pipe, and openPipe connects it, to a local listener
// or TLS server where a connection is needed. Time-outs are given in seconds and microseconds or
// in seconds, and read back from the pipe in milliseconds. Failures are checked through the
// numbers and SQL states in the error list.
std::string narrow(const KoWChar* w)
{
    std::string s;
    for (; w != nullptr && *w != 0; ++w)
        s += static_cast<char>(*w);
    return s;
}

// The connection as the socket sees it. The test changes s between calls, and the socket object
// reads the new values the next time it needs them.
class Owner : public KoSocketOwner {
public:
    const KoSocketSettings& socketSettings() override { return s; }
    void recordActivity() override { ++activity; }
    // Takes over the three strings: they are copied into the members and then freed here, so the
    // caller must not use them afterwards.
    int setSessionInfo(KoWChar* p, KoWChar* c, KoWChar* e) override
    {
        protocol = narrow(p);
        cipher = narrow(c);
        enabled = narrow(e);
        ramFreeC(p);
        ramFreeC(c);
        ramFreeC(e);
        return 0;
    }
    // Counts the call and passes it on, since the base class posts the error that the time-out
    // test looks for.
    void postTimeoutError() override
    {
        ++timeouts;
        KoSocketOwner::postTimeoutError();
    }
    KoSocketSettings s;
    int activity = 0;
    int timeouts = 0;
    std::string protocol, cipher, enabled;
};

// Set bits in the top byte take protocols out of the list. 0x03 drops the first two names, 0x1F
// the first five and 0x3F all six, which leaves an empty text.
TEST(BaseSocketTables, EnabledProtocols)
{
    char out[48];
    EXPECT_EQ(0, BaseSocket::enabledProtocols(0x03000000, out, sizeof out));
    EXPECT_STREQ("TLSV1,TLSV1.1,TLSV1.2,TLSV1.3", out);
    EXPECT_EQ(0, BaseSocket::enabledProtocols(0, out, sizeof out));
    EXPECT_STREQ("SSLV2,SSLV3,TLSV1,TLSV1.1,TLSV1.2,TLSV1.3", out);
    EXPECT_EQ(0, BaseSocket::enabledProtocols(0x1F000000, out, sizeof out));
    EXPECT_STREQ("TLSV1.3", out);
    EXPECT_EQ(0, BaseSocket::enabledProtocols(0x3F000000, out, sizeof out));
    EXPECT_STREQ("", out);
    // The full list does not fit into 8 bytes, so the call has to answer 1 instead of 0.
    char small[8];
    EXPECT_EQ(1, BaseSocket::enabledProtocols(0, small, sizeof small)) << "never past the buffer";
}

// Methods 1, 6, 7 and 8 give kind 3, and so does a tunnel without a method. For 0, 2 and 9 the
// expected 4 equals the third argument of the call.
TEST(BaseSocketTables, MethodKindFromEncryptionMethod)
{
    struct Case {
        std::uint32_t em;
        int tunnel;
        int kind;
    } cases[] = {{1, 0, 3}, {6, 0, 3}, {7, 0, 3}, {8, 0, 3}, {0, 1, 3}, {0, 0, 4},
                 {3, 0, 1}, {4, 0, 0}, {5, 0, 2}, {2, 0, 4}, {9, 0, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, BaseSocket::methodKindFor(c.em, c.tunnel, 4)) << c.em << " " << c.tunnel;
}

// A size of 5000 needs two pages of 4096, so 8192; an exact multiple stays as it is. Zero and
// negative sizes give 0.
TEST(BaseSocketTables, BufferSizesRoundUpToPages)
{
    EXPECT_EQ(8192u, BaseSocket::roundBufferSize(5000));
    EXPECT_EQ(4096u, BaseSocket::roundBufferSize(4096));
    EXPECT_EQ(0u, BaseSocket::roundBufferSize(0));
    EXPECT_EQ(0u, BaseSocket::roundBufferSize(-5));
}

// A TLS tunnel alone is enough for a TLS pipe, while encryption method 2 still starts on plain
// TCP. Driver number 16 turns the TLS pipe into the one that frames TLS in packets.
TEST(BaseSocketPipes, ChoiceFollowsTheOptions)
{
    ErrorListScope scope;
    struct Case {
        std::uint32_t em;
        int tunnel;
        int driver;
        KoProtocolType kind;
    } cases[] = {{0, 0, 0, KO_PROTOCOL_TCP},
                 {2, 0, 0, KO_PROTOCOL_TCP},
                 {1, 0, 0, KO_PROTOCOL_TLS},
                 {0, 1, 0, KO_PROTOCOL_TLS},
                 {1, 0, 16, KO_PROTOCOL_TLS_PACKETS}};
    for (const Case& c : cases) {
        Owner o;
        o.s.encryptionMethod = c.em;
        o.s.tlsTunnel = c.tunnel;
        o.s.driverNumber = c.driver;
        o.s.openSSLOptions = 0x03000000;
        BaseSocket b(&o);
        ASSERT_EQ(0, b.initialize()) << c.em;
        ASSERT_NE(nullptr, b.getPipe());
        EXPECT_EQ(c.kind, b.getPipe()->getProtocolKind()) << c.em << " " << c.tunnel << " " << c.driver;
        if (c.kind == KO_PROTOCOL_TLS) {
            // The members checked next belong to the TLS pipe, and the cast also proves that the
            // object is of that class.
            auto* tls = dynamic_cast<KoSSLSock*>(b.getPipe());
            ASSERT_NE(nullptr, tls);
            EXPECT_EQ(0x03000000, tls->getOptions());
            EXPECT_EQ(3, tls->getMethodKind());
            EXPECT_NE(nullptr, tls->binding) << "libcrypto is bound by the option hand-over";
        }
        // Calling initialize again with the same settings must not replace the pipe, or an open
        // connection would be lost with it.
        KoSock* first = b.getPipe();
        ASSERT_EQ(0, b.initialize());
        EXPECT_EQ(first, b.getPipe()) << "a pipe of the right kind is kept";
    }
    EXPECT_EQ(0u, scope.count());
}

// Fractions round up: 2 s and 1 microsecond make 2001 ms, and 1500 microseconds make 2 ms.
// Rounding down could turn a tiny time-out into 0, which stands for none. 5,000,000 s would be
// 5,000,000,000 ms, more than a 32-bit int holds, so the result stops at 1,000,000,000.
TEST(BaseSocketTimeouts, SocketTimeoutInMilliseconds)
{
    Owner o;
    BaseSocket b(&o);
    ASSERT_EQ(0, b.initialize());
    b.setSocketTimeout(2, 1);
    EXPECT_EQ(2001, b.getPipe()->getTimeout());
    b.setSocketTimeout(5000000, 0);
    EXPECT_EQ(1000000000, b.getPipe()->getTimeout());
    b.setSocketTimeout(0, 1500);
    EXPECT_EQ(2, b.getPipe()->getTimeout());
}

// Runs one socket through its states in sequence, so later checks build on the settings and the
// default left by earlier ones. The time-out read from the pipe shows which source won: login,
// connection, request or default.
TEST(BaseSocketTimeouts, States)
{
    Owner o;
    BaseSocket b(&o);
    ASSERT_EQ(0, b.initialize());
    o.s.loginTimeout = 15;
    b.setStateLoggingIn();
    EXPECT_EQ(BaseSocket::STATE_LOGGING_IN, b.getState());
    EXPECT_EQ(15000, b.getPipe()->getTimeout());
    // A negative login time-out switches it off, as does a connection that does not support one.
    o.s.loginTimeout = -1;
    b.setStateLoggingIn();
    EXPECT_EQ(0, b.getPipe()->getTimeout());
    o.s.loginTimeout = 15;
    o.s.loginTimeoutSupported = 0;
    b.setStateLoggingIn();
    EXPECT_EQ(0, b.getPipe()->getTimeout());

    o.s.connectionTimeout = 30;
    b.setStateNotLoggingIn();
    EXPECT_EQ(BaseSocket::STATE_CONNECTED, b.getState());
    EXPECT_EQ(30000, b.getPipe()->getTimeout());
    // With neither a connection time-out nor a default, the state itself says that there is none.
    o.s.connectionTimeout = 0;
    b.setStateNotLoggingIn();
    EXPECT_EQ(BaseSocket::STATE_NO_TIMEOUT, b.getState());
    EXPECT_EQ(0, b.getPipe()->getTimeout());

    b.setStateInTimeout(7);
    EXPECT_EQ(BaseSocket::STATE_IN_TIMEOUT, b.getState());
    EXPECT_EQ(7000, b.getPipe()->getTimeout());
    // The limit of 1,000,000,000 ms holds here too: 2,000,000 s would be twice that.
    b.setStateInTimeout(2000000);
    EXPECT_EQ(1000000000, b.getPipe()->getTimeout());
    // A query time-out of -1 overrides the 7 s asked for.
    o.s.queryTimeout = -1;
    b.setStateInTimeout(7);
    EXPECT_EQ(0, b.getPipe()->getTimeout());
    // Put back so that the time-outs requested below count again.
    o.s.queryTimeout = 0;

    // Starts from no time-out, so that the default set next is taken over at once as 5000 ms.
    b.setStateInTimeout(0);
    b.setDefaultConnectionTimeout(5);
    EXPECT_EQ(5000, b.getPipe()->getTimeout()) << "no time-out yet: the new default applies";
    b.setStateInTimeout(3);
    b.setDefaultConnectionTimeout(10);
    EXPECT_EQ(3000, b.getPipe()->getTimeout()) << "a shorter time-out stays";
    // The owner's connection time-out is still 0, so the 10 s default decides both the state and
    // the value.
    b.setStateNotLoggingIn();
    EXPECT_EQ(BaseSocket::STATE_CONNECTED, b.getState()) << "the default time-out counts";
    EXPECT_EQ(10000, b.getPipe()->getTimeout());
}

// With no owner there are no settings to read. The default of 4 s then applies while logging in
// and also replaces the 9 s asked for.
TEST(BaseSocketTimeouts, WithoutAConnectionTheDefaultRules)
{
    BaseSocket b(nullptr);
    ASSERT_EQ(0, b.initialize());
    b.setDefaultConnectionTimeout(4);
    b.setStateLoggingIn();
    EXPECT_EQ(4000, b.getPipe()->getTimeout());
    b.setStateInTimeout(9);
    EXPECT_EQ(4000, b.getPipe()->getTimeout());
}

// initialize is left out on purpose, so there is no pipe to open. Both forms of openPipe must
// fail, and the first must leave error 7508 with SQL state 08001 and native error 21.
TEST(BaseSocketOpen, NoPipeAndPortTexts)
{
    ErrorListScope scope;
    Owner o;
    BaseSocket b(&o);
    EXPECT_EQ(-1, b.openPipe(reinterpret_cast<const unsigned char*>("127.0.0.1"), 1, 0));
    EXPECT_EQ(7508, scope.lastNumber());
    char state[6];
    KoErrorKeeper::getLastError()->getSqlState(state);
    EXPECT_STREQ("08001", state);
    EXPECT_EQ(21, KoErrorKeeper::getLastNativeError());
    EXPECT_EQ(-1, b.openPipe());
}

TEST(BaseSocketOpen, ConnectionTimeoutAfterOpenAndActivity)
{
    ErrorListScope scope;
    kotest::Listener l;
    ASSERT_TRUE(l.ok());
    Owner o;
    o.s.connectionTimeout = 30;
    // Makes the write below report activity to the owner, which is counted once.
    o.s.keepConnectionActive = 1;
    BaseSocket b(&o);
    ASSERT_EQ(0, b.initialize());
    const std::string port = std::to_string(l.port());
    ASSERT_EQ(0, b.openPipe(reinterpret_cast<const unsigned char*>("127.0.0.1"),
                            reinterpret_cast<const unsigned char*>(port.c_str()), 0));
    EXPECT_EQ(30000, b.getPipe()->getTimeout());
    // The accepted side sends nothing, so the read below can end by running out of time.
    kotest::Peer peer(l.accept());
    ASSERT_EQ(0, b.writePipe(reinterpret_cast<const unsigned char*>("ab"), 2, 0));
    EXPECT_EQ(1, o.activity);
    b.setSocketTimeout(0, 100000);
    // Entering this state sets a time-out of its own, here none, so the 100 ms have to be set once
    // more before the read.
    b.setStateInTimeout(0);
    b.setSocketTimeout(0, 100000);
    unsigned char in[4];
    unsigned long n = 0;
    EXPECT_EQ(KO_PIPE_TIMEOUT, b.readPipe(in, sizeof in, &n, 0));
    // The pipe's time-out reaches the owner exactly once, and the base class then posts 7501 with
    // SQL state HYT00.
    EXPECT_EQ(1, o.timeouts);
    EXPECT_EQ(7501, scope.lastNumber());
    char state[6];
    KoErrorKeeper::getLastError()->getSqlState(state);
    EXPECT_STREQ("HYT00", state);
}

// The text has to be a number as a whole: "12x" is not read as 12, and the open fails with 7508.
TEST(BaseSocketOpen, NonNumericPortTextGivesPortZero)
{
    ErrorListScope scope;
    Owner o;
    BaseSocket b(&o);
    ASSERT_EQ(0, b.initialize());
    EXPECT_NE(0, b.openPipe(reinterpret_cast<const unsigned char*>("127.0.0.1"),
                            reinterpret_cast<const unsigned char*>("12x"), 0));
    EXPECT_EQ(7508, scope.lastNumber()) << "port 0 without a service";
}

// The first round opens with TLS at once; the second opens plain TCP and changes over on the live
// connection. Both have to end with the same session details at the owner.
TEST(BaseSocketTls, OpenRecordsTheSessionAndPromotionWorks)
{
    const tlstest::Fixture& f = tlstest::fixture();
    for (int promote = 0; promote < 2; ++promote) {
        tlstest::ServerOptions so;
        so.leaf = &f.good;
        // The server's handler waits for one byte, so the session lasts until the write at the end
        // of the round.
        tlstest::Server server(so, [](SSL* ssl, int) {
            char b[4];
            SSL_read(ssl, b, 1);
        });
        ErrorListScope scope;
        Owner o;
        o.s.encryptionMethod = 1;
        o.s.trustStore = f.caPem.c_str();
        o.s.openSSLOptions = 0x03000000;
        BaseSocket b(&o);
        if (promote) {
            // Must come before initialize, which chooses the pipe from this setting; otherwise the
            // round would start with TLS already.
            o.s.encryptionMethod = 0;
            ASSERT_EQ(0, b.initialize());
            ASSERT_EQ(0, b.openPipe(reinterpret_cast<const unsigned char*>("localhost"), server.port(), 0));
            EXPECT_EQ(KO_PROTOCOL_TCP, b.getPipe()->getProtocolKind());
            // promoteToSSL looks at the setting when it is called. With method 0 it succeeds and
            // changes nothing; after the change to 1 the same call swaps in a TLS pipe.
            EXPECT_EQ(0, b.promoteToSSL()) << "nothing to do without encryption";
            o.s.encryptionMethod = 1;
            ASSERT_EQ(0, b.promoteToSSL()) << scope.lastNumber();
            EXPECT_EQ(KO_PROTOCOL_TLS, b.getPipe()->getProtocolKind());
        } else {
            ASSERT_EQ(0, b.initialize());
            ASSERT_EQ(0, b.openPipe(reinterpret_cast<const unsigned char*>("localhost"), server.port(), 0))
                << scope.lastNumber();
        }
        EXPECT_EQ("TLSv1.3", o.protocol) << promote;
        EXPECT_FALSE(o.cipher.empty());
        // Follows from the options 0x03000000, which take the first two protocols out of the list.
        EXPECT_EQ("TLSV1,TLSV1.1,TLSV1.2,TLSV1.3", o.enabled);
        EXPECT_EQ(0, b.writePipe(reinterpret_cast<const unsigned char*>("x"), 1, 0));
    }
}

// A packet log kept in memory.
class MemoryTrace : public KoTracing {
public:
    int open(const unsigned char*) override { return 0; }
    using KoTracing::write;
    // The using line above keeps other overloads of write in the base class visible, which this
    // override alone would hide.
    int write(const unsigned char* data, unsigned long length) override
    {
        text.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }
    int close() override { return 0; }
    std::string text;
};

// Without packet logging, and unless the driver number is 16, OpenSSL reads
// and writes the descriptor itself; otherwise the records pass the custom
// BIO.  On either, a timed read through the socket object ends at its time-out.
TEST(BaseSocketTls, TheCustomBioOnlyForPacketLoggingOrFramedHandshakes)
{
    const tlstest::Fixture& f = tlstest::fixture();
    struct Case {
        unsigned short logging;
        int driver;
        // Expected to be 1 when either logging is on or the driver number is 16.
        int callbacks;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 16, 1}, {1, 16, 1}};
    for (const Case& c : cases) {
        ErrorListScope scope;
        // Declared before the socket, so it is destroyed after it; the settings hold just a
        // pointer to it.
        MemoryTrace trace;
        Owner o;
        o.s.encryptionMethod = 1;
        o.s.trustStore = f.caPem.c_str();
        o.s.enablePacketLogging = c.logging;
        o.s.packetTracer = &trace;
        o.s.driverNumber = c.driver;
        BaseSocket b(&o);
        ASSERT_EQ(0, b.initialize());
        auto* tls = dynamic_cast<KoSSLSock*>(b.getPipe());
        ASSERT_NE(nullptr, tls);
        EXPECT_EQ(c.callbacks, tls->getUseCallbacks()) << c.logging << " " << c.driver;
        // The framed pipe opens plain TCP; its own tests drive its handshake.
        if (c.driver == 16)
            continue;
        tlstest::ServerOptions so;
        so.leaf = &f.good;
        tlstest::Server server(so, [](SSL* ssl, int) {
            char one[4];
            SSL_read(ssl, one, 1);
        });
        ASSERT_EQ(0, b.openPipe(reinterpret_cast<const unsigned char*>("localhost"), server.port(), 0))
            << scope.lastNumber();
        EXPECT_EQ(c.callbacks ? 0x505 : BIO_TYPE_SOCKET, BIO_method_type(SSL_get_rbio(tls->getConnectionObject())))
            << c.logging;
        b.setSocketTimeout(0, 300000);
        // Fetched before the read starts, so the stop function can end a stuck read by shutting
        // the descriptor down without going through the socket object.
        const int fd = tls->getSocketDescriptor();
        int rc = 0;
        long ms = 0;
        // Runs the read under a limit of its own, so a read that ignores its time-out fails the
        // test instead of hanging it. The read's result lands in rc and its duration in ms.
        const bool returned = tlstest::returnsWithin(
            [&]() {
                ErrorListScope own;
                unsigned char in[8];
                unsigned long got = 0;
                return b.readPipe(in, sizeof in, &got, 0);
            },
            [fd]() { shutdown(fd, SHUT_RDWR); }, &rc, &ms);
        EXPECT_TRUE(returned) << "the read still waited after 30 s (logging " << c.logging << ")";
        EXPECT_EQ(-2, rc) << c.logging;
        // The time-out is 300 ms; the lower bound of 240 leaves room for coarse timers but still
        // shows that the read waited.
        EXPECT_GE(ms, 240) << c.logging;
        // The session must still be usable after a timed-out read. The byte also lets the server's
        // handler finish.
        EXPECT_EQ(0, b.writePipe(reinterpret_cast<const unsigned char*>("x"), 1, 0));
    }
}

// The transfers a packet log holds, in order: "Sending" or "Reading", the
// byte count and the first three bytes of the dump ("" without a dump).
struct Logged {
    std::string kind;
    unsigned long bytes;
    std::string head;
};

// Scans the log for the two words and skips other text. A line "Sending 5" followed by text gives
// kind "Sending" and 5 bytes.
std::vector<Logged> transfers(const std::string& log)
{
    std::vector<Logged> out;
    for (size_t at = 0; at < log.size();) {
        const size_t send = log.find("Sending ", at);
        const size_t read = log.find("Reading ", at);
        // A word that is not found gives npos, the largest value, so the smaller position is the
        // next transfer, and npos remains when neither word is left.
        const size_t next = std::min(send, read);
        if (next == std::string::npos)
            break;
        const size_t end = log.find('\n', next);
        // A line without its end is taken as incomplete and left out.
        if (end == std::string::npos)
            break;
        // Both words have seven letters and a blank behind them, so the number starts at offset 8;
        // stoul stops at the first character that is not a digit.
        Logged l{log.substr(next, 7), std::stoul(log.substr(next + 8)), ""};
        // A dump line starts with the bytes in hexadecimal ("16 03 01 ").
        if (end + 9 <= log.size() && std::isxdigit(static_cast<unsigned char>(log[end + 1])) &&
            log[end + 3] == ' ' && log[end + 6] == ' ')
            l.head = log.substr(end + 1, 8);
        out.push_back(l);
        // Goes on at the start of the following line, so dump lines are passed over by the next
        // search.
        at = end + 1;
    }
    return out;
}

// With packet logging the custom BIO carries the TLS records through the
// pipe's logged operations: the handshake's records in both directions and
// the record of a 5-byte write, fully dumped, beside the plaintext's line
// (its header only, without an owner's filter).  Without logging the log
// holds nothing.
TEST(BaseSocketTls, PacketLoggingHoldsTheRecordsBesideThePlaintext)
{
    const tlstest::Fixture& f = tlstest::fixture();
    for (unsigned short logging : {0, 1}) {
        SCOPED_TRACE("logging " + std::to_string(logging));
        ErrorListScope scope;
        MemoryTrace trace;
        Owner o;
        o.s.encryptionMethod = 1;
        o.s.trustStore = f.caPem.c_str();
        o.s.enablePacketLogging = logging;
        o.s.packetTracer = &trace;
        BaseSocket b(&o);
        ASSERT_EQ(0, b.initialize());
        // Atomic because the server's handler sets it while the test reads it: 0 is not finished,
        // 1 the expected text, -1 anything else.
        std::atomic<int> got{0};
        tlstest::ServerOptions so;
        so.leaf = &f.good;
        tlstest::Server server(so, [&](SSL* ssl, int) {
            char in[16];
            int n = 0;
            // One SSL_read may return fewer bytes than were sent, so the handler reads on until it
            // has 5 or the session ends.
            while (n < 5) {
                const int r = SSL_read(ssl, in + n, static_cast<int>(sizeof in) - n);
                if (r <= 0)
                    break;
                n += r;
            }
            got = n == 5 && std::memcmp(in, "hello", 5) == 0 ? 1 : -1;
        });
        ASSERT_EQ(0, b.openPipe(reinterpret_cast<const unsigned char*>("localhost"), server.port(), 0))
            << scope.lastNumber();
        // Taken before the write, so its size marks where the entries of the write begin in the
        // full list.
        const std::vector<Logged> handshake = transfers(trace.text);
        ASSERT_EQ(0, b.writePipe(reinterpret_cast<const unsigned char*>("hello"), 5, 0));
        // Waits for the handler to end, so that got holds its final value.
        server.join();
        EXPECT_EQ(1, got.load());
        if (logging == 0) {
            EXPECT_EQ("", trace.text);
            continue;
        }
        // The client's hello goes out as a handshake record (type 22), and
        // the server's handshake records come in.
        bool helloSent = false;
        bool handshakeRead = false;
        for (const Logged& l : handshake) {
            // 22 is 16 in hexadecimal. The last digit of the version is left open, because the
            // record header may carry an older version than the one agreed on.
            helloSent = helloSent || (l.kind == "Sending" && l.head.rfind("16 03 0", 0) == 0);
            handshakeRead = handshakeRead || (l.kind == "Reading" && l.head.rfind("16 03 0", 0) == 0);
        }
        EXPECT_TRUE(helloSent) << trace.text;
        EXPECT_TRUE(handshakeRead) << trace.text;
        // The write: the plaintext's header line, then its record (type 23)
        // with the record's header and the cipher's overhead.
        const std::vector<Logged> all = transfers(trace.text);
        // Two entries must follow the handshake, the plaintext's line and its record; without this
        // check the two indexes below could go past the end.
        ASSERT_GT(all.size(), handshake.size() + 1) << trace.text;
        const Logged& plain = all[handshake.size()];
        EXPECT_EQ("Sending", plain.kind);
        EXPECT_EQ(5u, plain.bytes);
        EXPECT_EQ("", plain.head) << "the plaintext is dumped only through the owner's filter";
        const Logged& record = all[handshake.size() + 1];
        EXPECT_EQ("Sending", record.kind);
        // The record carries a 5-byte header besides the encrypted text, so it has to be longer
        // than the 5 bytes written.
        EXPECT_GT(record.bytes, 5u);
        EXPECT_EQ(0u, record.head.rfind("17 03 03", 0)) << trace.text;
        // Searches the whole log, the handshake part included.
        EXPECT_EQ(std::string::npos, trace.text.find("hello")) << "no plaintext in the dumps";
    }
}

// Three separate blocks, each with its own error list, so that errors of one case cannot show up
// in another.
TEST(BaseSocketSeed, LoadsWithoutOpeningAndFailsForAMissingLibrary)
{
    {
        ErrorListScope scope;
        Owner o;
        // With encryption on, the call loads the libraries and seeds without any open connection,
        // and leaves no error behind.
        o.s.encryptionMethod = 1;
        EXPECT_EQ(0, BaseSocket::seedThePRNG(&o));
        EXPECT_EQ(0u, scope.count());
    }
    {
        ErrorListScope scope;
        Owner o;
        o.s.encryptionMethod = 0;
        EXPECT_EQ(0, BaseSocket::seedThePRNG(&o)) << "nothing to load without TLS";
    }
    {
        ErrorListScope scope;
        Owner o;
        o.s.encryptionMethod = 1;
        // A path that does not exist makes the load fail in a way that does not depend on the
        // libraries installed.
        o.s.sslLibName = "/nonexistent/libssl_missing.so.3";
        EXPECT_NE(0, BaseSocket::seedThePRNG(&o));
        bool saw2733 = false, saw7530 = false;
        // Both errors have to be in the list, but their order and any further errors do not
        // matter, so the whole list is searched.
        for (KoSize i = 0; i < scope.list().getCount(); ++i) {
            saw2733 |= scope.list().getErrorAt(i)->getMessageNumber() == 2733;
            saw7530 |= scope.list().getErrorAt(i)->getMessageNumber() == 7530;
        }
        EXPECT_TRUE(saw2733);
        EXPECT_TRUE(saw7530);
    }
}

} // namespace
