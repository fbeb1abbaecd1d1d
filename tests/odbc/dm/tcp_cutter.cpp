/*
 * Relays bytes between clients and one target server on a single worker thread, and breaks the
 * traffic on command. The public methods run on the test's thread and reach the worker in two
 * ways: atomic flags that it reads as traffic arrives, and one-byte commands through a pipe that
 * wake its poll. Counters travel back as atomics. The list of connection pairs belongs to the
 * worker while it runs, so the destructor joins it before closing what is left.
 */
#include "tcp_cutter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace dmfixture {

namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into a false return, where SIGPIPE would end the test program.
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
    // Linger on with a time of zero makes close drop unsent data and send RST in place of FIN.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

}  // namespace

// Plain members are set up before the worker starts and are then its own; what both threads touch
// while it runs is atomic.
struct TcpCutter::State {
    struct Pair {
        int client;
        // -1 when there is no server side: the pair was accepted while silent, or its server
        // closed while holdFin was set.
        int server;
    };
    int listener = -1;
    // Commands written to wake[1]: 1 stops the worker, 2 brings the server back, 3 takes it away.
    int wake[2] = {-1, -1};
    sockaddr_in target{};
    std::vector<Pair> pairs;
    std::atomic<bool> armed{false};
    // Gone: 1 refusing connects, 2 closing each at once; armedGone the same
    // for the next answer.
    std::atomic<int> armedGone{0};
    std::atomic<int> away{0};
    // Starts with port 0, so the system picks one; getsockname then stores that port here, and a
    // later listen() binds the same one again.
    sockaddr_in bound{};
    std::atomic<long> held{0};
    std::atomic<bool> holdFin{false};
    std::atomic<long> resets{0};
    std::atomic<long> accepted{0};
    std::atomic<long> serverCloses{0};
    // Hanging (armSilent): bytes from clients are taken and dropped.
    std::atomic<bool> silent{false};
    std::atomic<long> silentRequests{0};
    std::atomic<long> silentAccepted{0};
    std::thread worker;

    // A chunk that starts a request line, other than a cancel's (which goes
    // on a connection of its own beside the request it cancels).
    static bool startsRequest(const char* bytes, ssize_t n)
    {
        // Judged by one received chunk alone: "GET /a" counts, "GET /cancel?id=1" does not, and a
        // later piece of a request body does not either.
        if (!(n >= 4 && std::memcmp(bytes, "GET ", 4) == 0) && !(n >= 5 && std::memcmp(bytes, "POST ", 5) == 0))
            return false;
        const char* end = static_cast<const char*>(std::memchr(bytes, '\n', static_cast<size_t>(n)));
        const std::string line(bytes, end != nullptr ? static_cast<size_t>(end - bytes) : static_cast<size_t>(n));
        return line.find("/cancel?") == std::string::npos;
    }

    // Every connection closed and the port shut: the server is gone.
    void goAway(int how)
    {
        away.store(how);
        while (!pairs.empty())
            closePair(0, false);
        // With how 2 the listener stays open, so that acceptOne can take each connection and close
        // it.
        if (how == 1 && listener >= 0) {
            close(listener);
            listener = -1;
        }
    }

    void closePair(size_t i, bool reset)
    {
        if (reset)
            resetClose(pairs[i].client);
        else
            close(pairs[i].client);
        if (pairs[i].server >= 0)
            close(pairs[i].server);
        // Later pairs move down one place, so a caller walking the list must go from the end or
        // stop after this.
        pairs.erase(pairs.begin() + static_cast<long>(i));
    }

    int listen()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        if (fd < 0)
            return -1;
        // SO_REUSEADDR lets back() bind the port again while old connections linger in TIME_WAIT.
        // The :: is needed because this member hides the system's listen.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 || ::listen(fd, 64) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void acceptOne()
    {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        if (away.load() != 0) {
            close(client);
            return;
        }
        if (silent.load()) {
            ++silentAccepted;
            // No connection to the target is made, so nothing could answer this client even after
            // back().
            pairs.push_back({client, -1});
            return;
        }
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
            // Rebuilt each round: slot 0 is the pipe, 1 the listener, then two per pair. poll
            // ignores negative descriptors and leaves their revents 0, which covers a closed
            // listener and a missing server side.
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
            if (fds[0].revents != 0) {
                char what = 0;
                if (read(wake[0], &what, 1) != 1 || what == 1)
                    return;
                if (what == 3) {
                    goAway(1);
                    // goAway emptied the pairs, so the rest of this round's list is stale.
                    continue;
                }
                // back(): the server listens again.
                if (listener < 0)
                    listener = listen();
                // Cleared after the call to listen(), because back() returns as soon as it sees 0.
                away.store(0);
                continue;
            }
            // Pairs first, by their places in this round's list, then new ones.
            for (size_t i = pairs.size(); i-- > 0;) {
                // Pair 0 has slots 2 and 3, pair 1 has 4 and 5. Going downwards, erasing pair 1
                // moves only pairs already handled, so the lower slots still match.
                const pollfd& c = fds[2 + 2 * i];
                const pollfd& s = fds[3 + 2 * i];
                bool gone = false;
                bool serverGone = false;
                if (c.revents != 0) {
                    const ssize_t n = recv(pairs[i].client, buffer, sizeof buffer, 0);
                    if (n > 0 && silent.load()) {
                        // A hanging server reads and never answers.
                        if (startsRequest(buffer, n))
                            ++silentRequests;
                        continue;
                    }
                    if (n > 0 && pairs[i].server < 0) {
                        // Bytes on a connection its server closed: a
                        // request, or the client's own close notice.
                        closePair(i, true);
                        continue;
                    }
                    // An end or error from the client closes both sides; the short circuit also
                    // keeps sendAll away from a server descriptor of -1.
                    gone = n <= 0 || !sendAll(pairs[i].server, buffer, static_cast<size_t>(n));
                }
                if (!gone && s.revents != 0) {
                    const ssize_t n = recv(pairs[i].server, buffer, sizeof buffer, 0);
                    // Tested only when bytes arrived, so a server's close does not use up the
                    // arming, and exchange lets just one connection take it. The bytes just read
                    // are dropped.
                    if (n > 0 && armed.exchange(false)) {
                        ++resets;
                        closePair(i, true);
                        continue;
                    }
                    // Reached only if armReset did not claim these bytes; with both armed, the
                    // reset comes first and this waits for a later answer.
                    const int goneNow = n > 0 ? armedGone.exchange(0) : 0;
                    if (goneNow != 0) {
                        // The request ran; its answer is never delivered,
                        // and the server is gone.
                        ++held;
                        goAway(goneNow);
                        // No pairs are left, so going on with the loop would index an empty list.
                        break;
                    }
                    serverGone = n <= 0;
                    if (serverGone && holdFin.load()) {
                        // Only the server side is closed. The client sees an open connection until
                        // it sends something, which the check on its side answers with a reset.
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
            // goAway may have closed the listener during this round, so its slot counts only if
            // the descriptor is still the current one.
            if (fds[1].revents != 0 && listener >= 0 && fds[1].fd == listener)
                acceptOne();
        }
    }
};

// Each early return leaves port_ at 0 and no worker running, which is how a caller sees the
// failure.
TcpCutter::TcpCutter(const std::string& host, int targetPort, const std::string& listenHost) : state_(new State)
{
    State& s = *state_;
    s.target.sin_family = AF_INET;
    s.target.sin_port = htons(static_cast<uint16_t>(targetPort));
    if (inet_pton(AF_INET, host.c_str(), &s.target.sin_addr) != 1 || pipe(s.wake) != 0)
        return;
    s.bound.sin_family = AF_INET;
    if (inet_pton(AF_INET, listenHost.c_str(), &s.bound.sin_addr) != 1)
        return;
    s.listener = s.listen();
    socklen_t len = sizeof s.bound;
    if (s.listener < 0 || getsockname(s.listener, reinterpret_cast<sockaddr*>(&s.bound), &len) != 0)
        return;
    port_ = ntohs(s.bound.sin_port);
    // Started last, when the addresses, pipe and listener are ready, since the worker reads them
    // without a lock.
    s.worker = std::thread([&s] { s.run(); });
}

TcpCutter::~TcpCutter()
{
    State& s = *state_;
    // Not joinable when the constructor gave up early; the clean-up below still applies then.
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

// Needs no wake-up: the worker looks at the flag after it has read bytes from a server.
void TcpCutter::armReset() { state_->armed.store(true); }
void TcpCutter::armGone(bool refuse) { state_->armedGone.store(refuse ? 1 : 2); }
void TcpCutter::armSilent() { state_->silent.store(true); }
void TcpCutter::goneNow()
{
    // Sent through the pipe because closing connections is the worker's job; an idle worker would
    // otherwise stay blocked in poll.
    const char gone = 3;
    if (!state_->worker.joinable() || write(state_->wake[1], &gone, 1) != 1)
        return;
    // Gone once the worker says so (a bound far past its turn).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state_->away.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
long TcpCutter::silentRequests() const { return state_->silentRequests.load(); }
long TcpCutter::silentAccepted() const { return state_->silentAccepted.load(); }
void TcpCutter::back()
{
    // Cleared before the early return, since a server that only hangs has away at 0 and needs no
    // command. Connections accepted during the silence are reset when the client next sends.
    state_->silent.store(false);
    const char again = 2;
    if (state_->away.load() == 0 || !state_->worker.joinable() || write(state_->wake[1], &again, 1) != 1)
        return;
    // Listening again once the worker says so (a bound far past its turn).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state_->away.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
long TcpCutter::held() const { return state_->held.load(); }
// Stays set for the life of the object; back() does not clear it.
void TcpCutter::holdServerClose() { state_->holdFin.store(true); }
long TcpCutter::resets() const { return state_->resets.load(); }
long TcpCutter::accepted() const { return state_->accepted.load(); }
long TcpCutter::serverCloses() const { return state_->serverCloses.load(); }

}  // namespace dmfixture
