// The exchange buffers of a connection's transport while another thread's
// exchange waits for its answer: statements of one THREADSAFE connection
// take and give back buffers without waiting for that exchange, which alone
// holds the shared libcurl handle.
#include <gtest/gtest.h>

#ifdef KO_HAVE_STANDIN

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "odbc/diag/baseerr.h"
#include "service/cloudhttp.h"
#include "service_env.h"
#include "loopback_port.h"

namespace {

// A loopback listener whose one client gets its answer only when the test
// sends it.
class HeldServer {
public:
    HeldServer() { listener_ = kotest::loopbackSocket(1, &port_); }
    ~HeldServer()
    {
        if (client_ >= 0)
            close(client_);
        if (listener_ >= 0)
            close(listener_);
    }
    int port() const { return port_; }
    // Waits for the client's connection: its exchange is under way.
    bool accepted()
    {
        client_ = accept(listener_, nullptr, nullptr);
        return client_ >= 0;
    }
    // A token answer of one end token.
    void answer()
    {
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    "Content-Length: 1\r\n\r\n\xff";
        const ssize_t sent = write(client_, reply, sizeof reply - 1);
        EXPECT_EQ(static_cast<ssize_t>(sizeof reply - 1), sent);
    }

private:
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
};

// The thread's own error list for the transport's records.
struct ThreadList {
    ThreadList() { KoErrorKeeper::setErrorList(&list); }
    ~ThreadList() { KoErrorKeeper::giveUpErrorList(); }
    BaseErrorList list;
};

TEST(TransportPoolWait, ABufferIsTakenAndGivenBackWhileAnotherThreadsExchangeWaits)
{
    svctest::ensureInstall();
    HeldServer server;
    ASSERT_NE(0, server.port());
    ThreadList mine;
    CloudTransport t;
    ASSERT_EQ(0, t.openHandle("127.0.0.1", static_cast<std::uint64_t>(server.port())));
    HttpData* held = t.getHttpBuffer();
    ASSERT_NE(nullptr, held);
    ASSERT_EQ(0, t.setAction(held, "continue?exec_id=1&stream_id=0&seq_id=1"));

    std::mutex m;
    std::condition_variable changed;
    bool exchanged = false;
    bool taken = false;
    int exchangeResult = -1;
    std::thread exchanger([&]() {
        ThreadList own;
        const int rc = t.sendGet(held);
        std::lock_guard<std::mutex> hold(m);
        exchangeResult = rc;
        exchanged = true;
        changed.notify_all();
    });
    // The exchange is under way once the server has its connection.
    ASSERT_TRUE(server.accepted());
    std::thread taker([&]() {
        ThreadList own;
        HttpData* other = t.getHttpBuffer();
        EXPECT_NE(nullptr, other);
        t.releaseHttpBuffer(other);
        std::lock_guard<std::mutex> hold(m);
        taken = true;
        changed.notify_all();
    });
    bool takenWhileWaiting = false;
    {
        std::unique_lock<std::mutex> hold(m);
        changed.wait_for(hold, std::chrono::seconds(60), [&]() { return taken; });
        takenWhileWaiting = taken && !exchanged;
    }
    server.answer();
    exchanger.join();
    taker.join();
    EXPECT_TRUE(takenWhileWaiting) << "the buffer was taken only after the other thread's exchange ended";
    EXPECT_EQ(0, exchangeResult);
    EXPECT_EQ(1u, held->answer.length());
    t.releaseHttpBuffer(held);
    EXPECT_EQ(0u, t.buffersInUse());
}

}  // namespace

#endif
