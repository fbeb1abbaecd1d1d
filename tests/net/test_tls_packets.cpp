// TLS in 8-byte packets: the packet writer and reader on the wire, and a
// whole handshake against a peer that frames its own handshake (memory BIOs).
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "net/kotlspkt.h"
#include "test_error_scope.h"
#include "tls_fixture.h"

using kotest::Listener;
using kotest::Peer;

namespace {

typedef std::vector<unsigned char> Bytes;

// n bytes from fd, or fewer when the peer stops or 5 s pass.
Bytes receive(int fd, size_t n)
{
    Bytes out;
    while (out.size() < n) {
        // The 5000 ms limit starts afresh on each pass, so a peer that trickles bytes can hold the
        // call longer. Callers compare the size of the result to tell a short read from a full
        // one.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        unsigned char b[4096];
        // The request is capped at what is still missing, so bytes of a following packet stay in
        // the socket: with n = 308 and 300 bytes in hand, at most 8 more are taken.
        const ssize_t k = ::recv(fd, b, std::min(sizeof b, n - out.size()), 0);
        if (k <= 0)
            break;
        out.insert(out.end(), b, b + k);
    }
    return out;
}

// True only when poll times out after 50 ms. Waiting data, a hang-up and a failed poll all give a
// nonzero result and so false.
bool nothingWaiting(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) == 0;
}

// A stand-alone record in which only byte 0, the content type, carries meaning; the rest is 0x5A
// filler without a real record header. The length must be at least 1, because r[0] is written
// without a test.
Bytes record(unsigned char type, size_t length)
{
    Bytes r(length, 0x5A);
    r[0] = type;
    return r;
}

// Joins pipe_ to a loopback listener and keeps the accepted end as peer_, so a test can call the
// BIO callbacks directly and look at the raw bytes without any TLS session.
class PacketWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener_.ok());
        ASSERT_EQ(0, pipe_.openPipe(listener_.port(), nullptr, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                    nullptr));
        peer_ = listener_.accept();
        ASSERT_GE(peer_.fd(), 0);
    }
    // Calls the write callback with a null BIO. The tests expect the count of record bytes back,
    // without the packet header, or -1 on failure.
    int write(const Bytes& b)
    {
        return pipe_.sslcb_write(nullptr, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    }
    ErrorListScope scope_;
    Listener listener_;
    KoSSLSS pipe_;
    Peer peer_;
};

TEST_F(PacketWire, PlainBeforeTls)
{
    EXPECT_EQ(KoSSLSS::STATE_PLAIN, pipe_.getState());
    ASSERT_EQ(0, pipe_.writePipe(reinterpret_cast<const unsigned char*>("hello"), 5, 0));
    const Bytes got = receive(peer_.fd(), 5);
    EXPECT_EQ(Bytes({'h', 'e', 'l', 'l', 'o'}), got);
    ASSERT_TRUE(peer_.sendAll("back", 4));
    unsigned char in[8];
    unsigned long n = 0;
    // The buffer holds 8 bytes but only 4 were sent: the read returns what has arrived instead of
    // waiting to fill the buffer.
    ASSERT_EQ(0, pipe_.readPipe(in, sizeof in, &n, 0));
    EXPECT_EQ(4u, n);
}

TEST_F(PacketWire, HelloGoesOutBehindAHeader)
{
    pipe_.setState(KoSSLSS::STATE_PACKETS);
    const Bytes hello = record(22, 300);
    EXPECT_EQ(300, write(hello));
    const Bytes got = receive(peer_.fd(), 308);
    ASSERT_EQ(308u, got.size());
    // The length field at offsets 2 and 3 is high byte first and counts the header itself: 300 + 8
    // = 308 = 0x0134, hence 0x01, 0x34.
    EXPECT_EQ(Bytes({0x12, 0x01, 0x01, 0x34, 0, 0, 0, 0}), Bytes(got.begin(), got.begin() + 8));
    EXPECT_EQ(hello, Bytes(got.begin() + 8, got.end()));
}

TEST_F(PacketWire, ChangeCipherSpecAndFinishedShareOnePacket)
{
    pipe_.setState(KoSSLSS::STATE_PACKETS);
    // A complete change-cipher-spec record: type 20, version 3.3, length 1 and the single body
    // byte 1. The writer holds back a record of this type and still reports its 6 bytes as
    // written.
    const Bytes ccs = {20, 3, 3, 0, 1, 1};
    EXPECT_EQ(6, write(ccs));
    EXPECT_TRUE(nothingWaiting(peer_.fd())) << "the change-cipher-spec record waits for the next one";
    EXPECT_EQ(1, pipe_.sawChangeCipherSpec());
    const Bytes finished = record(22, 53);
    EXPECT_EQ(53, write(finished));
    // One header covers both records: 8 + 6 + 53 = 67 bytes, with the held record first.
    const Bytes got = receive(peer_.fd(), 67);
    ASSERT_EQ(67u, got.size());
    EXPECT_EQ(Bytes({0x12, 0x01, 0x00, 67, 0, 0, 0, 0}), Bytes(got.begin(), got.begin() + 8));
    EXPECT_EQ(ccs, Bytes(got.begin() + 8, got.begin() + 14));
    EXPECT_EQ(finished, Bytes(got.begin() + 14, got.end()));
    // The next record starts a packet of its own.
    EXPECT_EQ(10, write(record(21, 10)));
    const Bytes alert = receive(peer_.fd(), 18);
    ASSERT_EQ(18u, alert.size());
    EXPECT_EQ(18, alert[3]);
}

TEST_F(PacketWire, OversizedPacketFails)
{
    pipe_.setState(KoSSLSS::STATE_PACKETS);
    // Type 20 makes the writer hold these 8000 bytes, so the overflow shows only when the next
    // record is added to them.
    EXPECT_EQ(8000, write(record(20, 8000)));
    EXPECT_EQ(-1, write(record(22, 500))) << "8 + 8000 + 500 bytes do not fit the packet buffer";
    EXPECT_TRUE(nothingWaiting(peer_.fd()));
    // The failed write must also drop the held record. If it stayed, this packet would carry its
    // 8000 bytes too, instead of 8 + 100 = 108.
    EXPECT_EQ(100, write(record(22, 100))) << "a fresh packet after the failure";
    EXPECT_EQ(108u, receive(peer_.fd(), 108).size());
}

TEST_F(PacketWire, ReaderDeliversThePayloadAcrossReads)
{
    pipe_.setState(KoSSLSS::STATE_PACKETS);
    Bytes packet(1000, 0);
    packet[0] = 0x12;
    packet[1] = 0x01;
    // 0x03E8 is 1000, the whole packet, which leaves 992 bytes of payload after the header.
    packet[2] = 0x03;
    packet[3] = 0xE8;
    for (size_t i = 8; i < packet.size(); ++i)
        packet[i] = static_cast<unsigned char>(i);
    Bytes second = {0x12, 0x01, 0x00, 0x0B, 0, 0, 0, 0, 'a', 'b', 'c'};
    ASSERT_TRUE(peer_.sendAll(packet.data(), packet.size()));
    ASSERT_TRUE(peer_.sendAll(second.data(), second.size()));
    Bytes payload;
    char b[700];
    while (payload.size() < 992) {
        // Asks for up to 5 bytes more than the first payload still has, to tempt the reader into
        // the second packet. After a full read of 700 bytes, 292 remain and 297 are requested; a
        // correct reader still stops at 292.
        const int n = pipe_.sslcb_read(nullptr, b, static_cast<int>(std::min<size_t>(sizeof b, 992 - payload.size() + 5)));
        ASSERT_GT(n, 0);
        payload.insert(payload.end(), b, b + n);
        ASSERT_LE(payload.size(), 992u) << "no byte of the next header is delivered";
    }
    EXPECT_EQ(Bytes(packet.begin() + 8, packet.end()), payload);
    const int n = pipe_.sslcb_read(nullptr, b, sizeof b);
    ASSERT_EQ(3, n);
    EXPECT_EQ(0, std::memcmp(b, "abc", 3));
}

TEST_F(PacketWire, HeaderShorterThanItselfIsRefused)
{
    pipe_.setState(KoSSLSS::STATE_PACKETS);
    // The length field says 5, less than the 8 bytes of the header, so no payload length can be
    // derived from it. The reader must fail although two more bytes are waiting.
    const Bytes bad = {0x12, 0x01, 0x00, 0x05, 0, 0, 0, 0, 'x', 'y'};
    ASSERT_TRUE(peer_.sendAll(bad.data(), bad.size()));
    char b[16];
    EXPECT_EQ(-1, pipe_.sslcb_read(nullptr, b, sizeof b));
}

// A peer that runs the server side of the handshake in packets, then bare.
class FramingPeer {
public:
    explicit FramingPeer(Listener& l) : listener_(l)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, tlstest::fixture().good.cert);
        SSL_CTX_use_PrivateKey(ctx_, tlstest::fixture().good.key);
        // The thread starts last because run() uses ctx_, which must have its certificate and key
        // by then. The listener is held by reference and has to outlive this object.
        thread_ = std::thread([this] { run(); });
    }
    ~FramingPeer()
    {
        // A test that called join() has already ended the thread, and joining twice would throw.
        // The context is freed only after the thread is done with it.
        if (thread_.joinable())
            thread_.join();
        SSL_CTX_free(ctx_);
    }
    void join() { thread_.join(); }

    // The thread fills these result fields without a lock, so a test may read them only after
    // join().
    std::vector<unsigned> headerLengths;  // length fields of the packets the client sent
    bool handshakeDone = false;
    Bytes firstBareBytes;
    std::string applicationData;

private:
    void sendOut(Peer& peer, SSL*, BIO* wbio, bool framed)
    {
        char b[16384];
        int n;
        Bytes out;
        // Empties the memory BIO first, so everything OpenSSL produced in one step goes out as a
        // single packet, even when it is several records.
        while ((n = BIO_read(wbio, b, sizeof b)) > 0)
            out.insert(out.end(), b, b + n);
        if (out.empty())
            return;
        if (framed) {
            const unsigned total = static_cast<unsigned>(out.size() + 8);
            const unsigned char h[8] = {0x12, 0x01, static_cast<unsigned char>(total >> 8),
                                        static_cast<unsigned char>(total & 0xFF), 0, 0, 0, 0};
            peer.sendAll(h, 8);
        }
        peer.sendAll(out.data(), out.size());
    }
    void run()
    {
        // Blocks SIGPIPE for this thread, so that sending to a client that has already closed
        // gives an error instead of ending the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        Peer peer(listener_.accept());
        if (peer.fd() < 0)
            return;
        SSL* ssl = SSL_new(ctx_);
        BIO* rbio = BIO_new(BIO_s_mem());
        BIO* wbio = BIO_new(BIO_s_mem());
        // The SSL object takes ownership of both BIOs here, so SSL_free at the end releases them
        // too.
        SSL_set_bio(ssl, rbio, wbio);
        SSL_set_accept_state(ssl);
        while (!handshakeDone) {
            const Bytes header = receive(peer.fd(), 8);
            if (header.size() != 8 || header[0] != 0x12)
                break;
            const unsigned total = (header[2] << 8) | header[3];
            headerLengths.push_back(total);
            const Bytes body = receive(peer.fd(), total - 8);
            BIO_write(rbio, body.data(), static_cast<int>(body.size()));
            const int r = SSL_do_handshake(ssl);
            // Output is sent before the result is judged: the server's last flight, or the alert
            // of a failed handshake, is already waiting in wbio at this point.
            sendOut(peer, ssl, wbio, true);
            if (r == 1)
                handshakeDone = true;
            else if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ)
                break;
        }
        if (handshakeDone) {
            // Bare records from here on.
            for (int i = 0; i < 2000 && applicationData.size() < 100; ++i) {
                // Reads single bytes, because bare records have no packet header to announce a
                // length. SSL_read yields nothing until a record is complete, and the loop ends
                // after 100 decrypted bytes, 2000 raw bytes or a silent peer.
                const Bytes chunk = receive(peer.fd(), 1);
                if (chunk.empty())
                    break;
                if (firstBareBytes.size() < 8)
                    firstBareBytes.push_back(chunk[0]);
                BIO_write(rbio, chunk.data(), 1);
                char b[256];
                int n;
                while ((n = SSL_read(ssl, b, sizeof b)) > 0)
                    applicationData.append(b, static_cast<size_t>(n));
                sendOut(peer, ssl, wbio, false);
            }
        }
        SSL_free(ssl);
    }

    Listener& listener_;
    SSL_CTX* ctx_ = nullptr;
    std::thread thread_;
};

TEST(PacketHandshake, HandshakeInPacketsThenBareRecords)
{
    ErrorListScope scope;
    Listener l;
    ASSERT_TRUE(l.ok());
    // Declared after the listener and so destroyed before it, as the peer keeps a reference to it.
    FramingPeer peer(l);
    KoSSLSS pipe;
    pipe.setTrustStore(tlstest::fixture().caPem.c_str(), nullptr);
    pipe.setTimeout(10000);
    ASSERT_EQ(0, pipe.openPipe(l.port(), nullptr, reinterpret_cast<const unsigned char*>("localhost"), nullptr));
    ASSERT_EQ(0, pipe.openSSL(KoSSLSS::STATE_PACKETS)) << scope.lastNumber();
    EXPECT_EQ(KoSSLSS::STATE_BARE, pipe.getState());
    const std::string data(100, 'd');
    ASSERT_EQ(0, pipe.writePipe(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0));
    peer.join();
    EXPECT_TRUE(peer.handshakeDone);

    ASSERT_FALSE(peer.headerLengths.empty());
    EXPECT_GT(peer.headerLengths[0], 8u);
    EXPECT_EQ(data, peer.applicationData);
    ASSERT_GE(peer.firstBareBytes.size(), 1u);
    // 23 is the TLS content type for application data. A packet header in front would have put
    // 0x12 here.
    EXPECT_EQ(23, peer.firstBareBytes[0]) << "application data travels as a bare record";
    pipe.closePipe();
}

} // namespace
