#include "tcp_cutter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace dmfixture {

namespace {

bool sendAll(int fd, const char* bytes, size_t n)
{
    while (n > 0) {
        const ssize_t w = send(fd, bytes, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A reset, not a goodbye: the peer's next read fails with ECONNRESET.
void resetClose(int fd)
{
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

}  // namespace

struct TcpCutter::State {
    struct Pair {
        int client;
        int server;
    };
    int listener = -1;
    int wake[2] = {-1, -1};
    sockaddr_in target{};
    std::vector<Pair> pairs;
    std::atomic<bool> armed{false};
    std::atomic<bool> holdFin{false};
    std::atomic<long> resets{0};
    std::atomic<long> accepted{0};
    std::atomic<long> serverCloses{0};
    std::thread worker;

    void closePair(size_t i, bool reset)
    {
        if (reset)
            resetClose(pairs[i].client);
        else
            close(pairs[i].client);
        if (pairs[i].server >= 0)
            close(pairs[i].server);
        pairs.erase(pairs.begin() + static_cast<long>(i));
    }

    void acceptOne()
    {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (server >= 0)
                close(server);
            resetClose(client);
            return;
        }
        ++accepted;
        pairs.push_back({client, server});
    }

    void run()
    {
        char buffer[64 * 1024];
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({listener, POLLIN, 0});
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents != 0)
                return;
            // Pairs first, by their places in this round's list, then new ones.
            for (size_t i = pairs.size(); i-- > 0;) {
                const pollfd& c = fds[2 + 2 * i];
                const pollfd& s = fds[3 + 2 * i];
                bool gone = false;
                bool serverGone = false;
                if (c.revents != 0) {
                    const ssize_t n = recv(pairs[i].client, buffer, sizeof buffer, 0);
                    if (n > 0 && pairs[i].server < 0) {
                        // Bytes on a connection its server closed: a
                        // request, or the client's own close notice.
                        closePair(i, true);
                        continue;
                    }
                    gone = n <= 0 || !sendAll(pairs[i].server, buffer, static_cast<size_t>(n));
                }
                if (!gone && s.revents != 0) {
                    const ssize_t n = recv(pairs[i].server, buffer, sizeof buffer, 0);
                    if (n > 0 && armed.exchange(false)) {
                        ++resets;
                        closePair(i, true);
                        continue;
                    }
                    serverGone = n <= 0;
                    if (serverGone && holdFin.load()) {
                        close(pairs[i].server);
                        pairs[i].server = -1;
                        ++serverCloses;
                        continue;
                    }
                    gone = n <= 0 || !sendAll(pairs[i].client, buffer, static_cast<size_t>(n));
                }
                if (gone)
                    closePair(i, false);
                // Counted once the client's side is closed too.
                if (serverGone)
                    ++serverCloses;
            }
            if (fds[1].revents != 0)
                acceptOne();
        }
    }
};

TcpCutter::TcpCutter(const std::string& host, int targetPort) : state_(new State)
{
    State& s = *state_;
    s.target.sin_family = AF_INET;
    s.target.sin_port = htons(static_cast<uint16_t>(targetPort));
    if (inet_pton(AF_INET, host.c_str(), &s.target.sin_addr) != 1 || pipe(s.wake) != 0)
        return;
    s.listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s.listener < 0 || bind(s.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(s.listener, 64) != 0 || getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    s.worker = std::thread([&s] { s.run(); });
}

TcpCutter::~TcpCutter()
{
    State& s = *state_;
    if (s.worker.joinable()) {
        const char stop = 1;
        (void)!write(s.wake[1], &stop, 1);
        s.worker.join();
    }
    while (!s.pairs.empty())
        s.closePair(0, false);
    for (int fd : {s.listener, s.wake[0], s.wake[1]})
        if (fd >= 0)
            close(fd);
    delete state_;
}

void TcpCutter::armReset() { state_->armed.store(true); }
void TcpCutter::holdServerClose() { state_->holdFin.store(true); }
long TcpCutter::resets() const { return state_->resets.load(); }
long TcpCutter::accepted() const { return state_->accepted.load(); }
long TcpCutter::serverCloses() const { return state_->serverCloses.load(); }

}  // namespace dmfixture
