// Loopback peers for the socket tests: listeners on ephemeral ports of
// 127.0.0.x or ::1, accepted connections, and a resolver table whose address
// lists the test writes.  Nothing leaves the machine.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "net/ntsock.h"

namespace kotest {

inline sockaddr_storage loopbackAddress(const char* text, unsigned short port)
{
    sockaddr_storage a{};
    if (std::strchr(text, ':') != nullptr) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &v6->sin6_addr);
        v6->sin6_port = htons(port);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        inet_pton(AF_INET, text, &v4->sin_addr);
        v4->sin_port = htons(port);
    }
    return a;
}

// Socket calls want the size of the family's own structure and not of the larger storage. Any
// family other than AF_INET6 is taken as IPv4.
inline socklen_t addressLength(const sockaddr_storage& a)
{
    return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// A listening socket; port 0 takes an ephemeral one.
class Listener {
public:
    // Does not throw: if bind or listen fails, ok() is false and port() stays 0, so a test should
    // check ok() first.
    explicit Listener(const char* address = "127.0.0.1", unsigned short port = 0, int backlog = 16)
    {
        sockaddr_storage a = loopbackAddress(address, port);
        fd_ = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Has to be set before bind(). It lets a test take a fixed port again while old
        // connections on it are still in TIME_WAIT.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), addressLength(a)) != 0 || listen(fd_, backlog) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // With port 0 the kernel picks the port during bind, so the real number has to be read
        // back from the socket.
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return fd_ >= 0; }
    unsigned short port() const { return port_; }
    int fd() const { return fd_; }

    // An accepted connection within waitMs, or -1.
    int accept(int waitMs = 10000)
    {
        // The listener itself blocks, so the wait is bounded here by poll(); a timeout and a poll
        // error both give -1. The caller owns the returned descriptor and can hand it to a Peer.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// An accepted socket closed at the end of the scope.
class Peer {
public:
    explicit Peer(int fd = -1) : fd_(fd) {}
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // Closes the connection held so far and takes over the new descriptor, so a Peer can be
    // declared first and given the result of accept() later.
    Peer& operator=(int fd)
    {
        close();
        fd_ = fd;
        return *this;
    }
    int fd() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then has nothing left
    // to do.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Closes with a reset instead of an orderly end.
    void abort()
    {
        // Lingering switched on with a timeout of zero makes close() drop unsent data and send a
        // reset, so the option must be set before closing.
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    bool sendAll(const void* data, std::size_t n)
    {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            // send() may take only part of the data: if 4 of 10 bytes go out, the next round sends
            // the remaining 6. MSG_NOSIGNAL turns a closed peer into an error return instead of a
            // SIGPIPE that would end the test program.
            const ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }

private:
    int fd_;
};

// Fills a backlog-0 listener's accept queue, so that it drops further SYNs
// and a new connect to it stays pending.  Returns the filler sockets.
inline std::vector<int> fillQueue(const Listener& l, const char* address = "127.0.0.1")
{
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        sockaddr_storage a = loopbackAddress(address, l.port());
        // Non-blocking, so that connect() returns at once even when the handshake cannot finish;
        // the poll below then tells whether it did.
        const int fd = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), addressLength(a));
        fillers.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        // Zero means 200 ms passed without the socket becoming writable. The caller owns all the
        // returned sockets, the pending one included, and can close them with closeAll().
        if (poll(&p, 1, 200) == 0)
            break;  // this one is pending: the queue is full
    }
    return fillers;
}

inline void closeAll(std::vector<int>& fds)
{
    for (int fd : fds)
        ::close(fd);
    // Emptied so that a second call does not close numbers the system may have given out again.
    fds.clear();
}

// Uses the steady clock, which changes to the system time do not affect. Fractions are cut off, so
// 1.9 ms counts as 1.
inline long elapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// A resolver table whose answers the test writes; it records every name asked.
struct FakeResolver {
    std::vector<sockaddr_storage> addresses;
    std::vector<std::string> asked;
    bool refuseScoped = false;  // a name with '%' fails
    bool refuseAll = false;
    // Makes a lookup of a name with '%' switch scopeFlag from 1 to 0 and probeFlag from 0 to 1
    // while it is running.
    bool settleWhileScoped = false;  // as another thread would: the table learns it refuses scopes
    KoSocketAPI api{};

    // The table holds plain function pointers with no room for an object, so the callbacks find
    // their resolver here. Only one can be active at a time, and it must outlive the lookups made
    // through it.
    static FakeResolver*& current()
    {
        static FakeResolver* active = nullptr;
        return active;
    }

    FakeResolver()
    {
        current() = this;
        api.getAddrInfo = &FakeResolver::getAddrInfo;
        api.freeAddrInfo = &FakeResolver::freeAddrInfo;
        api.gaiStrError = &FakeResolver::gaiStrError;
        // Interface names, socket names and reverse lookups go to the system's own functions; only
        // the address lookup, its release and its error text are faked.
        api.ifNameToIndex = &if_nametoindex;
        api.getSockName = &getsockname;
        api.getNameInfo = &getnameinfo;
        api.scopeFlag = 1;
        api.probeFlag = 0;
    }
    ~FakeResolver() { current() = nullptr; }
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    void add(const char* text) { addresses.push_back(loopbackAddress(text, 0)); }

    // Ignores the service and the hints: the answer is every added address, in the order added,
    // with port 0. An empty table succeeds with a null list.
    static int getAddrInfo(const char* node, const char*, const addrinfo*, addrinfo** result)
    {
        FakeResolver* self = current();
        self->asked.push_back(node != nullptr ? node : "");
        *result = nullptr;
        const bool scoped = node != nullptr && std::strchr(node, '%') != nullptr;
        // Done before the refusal checks, so the flags change even when this same lookup then
        // fails.
        if (scoped && self->settleWhileScoped) {
            self->api.scopeFlag = 0;
            self->api.probeFlag = 1;
        }
        if (self->refuseAll || (self->refuseScoped && scoped))
            return EAI_NONAME;
        addrinfo** tail = result;
        for (const sockaddr_storage& a : self->addresses) {
            auto* entry = new addrinfo{};
            // Every entry gets its own copy of the address, which freeAddrInfo() deletes along
            // with the entry.
            auto* copy = new sockaddr_storage(a);
            entry->ai_family = a.ss_family;
            entry->ai_socktype = SOCK_STREAM;
            entry->ai_protocol = IPPROTO_TCP;
            entry->ai_addr = reinterpret_cast<sockaddr*>(copy);
            entry->ai_addrlen = addressLength(a);
            *tail = entry;
            // Points at the link to fill next, so the first entry needs no special case.
            tail = &entry->ai_next;
        }
        return 0;
    }
    // Only for lists built by getAddrInfo() above, because it deletes what that function made with
    // new. The next pointer is read before its entry is deleted.
    static void freeAddrInfo(addrinfo* list)
    {
        while (list != nullptr) {
            addrinfo* next = list->ai_next;
            delete reinterpret_cast<sockaddr_storage*>(list->ai_addr);
            delete list;
            list = next;
        }
    }
    static const char* gaiStrError(int) { return "fake resolver refused the name"; }
};

// A zero-filled connection record with the given options.
struct Record {
    // Declared before c because members are initialised in this order, and c points into this
    // buffer.
    std::vector<unsigned char> bytes;
    KoConnection* c;
    Record() : bytes(ConnectionObjectSize(), 0), c(reinterpret_cast<KoConnection*>(bytes.data()))
    {
        // Zero is a valid descriptor, so the zero-filled fields are set to -1 to mean that no
        // socket is open yet.
        c->socket = -1;
        c->pollRecord.fd = -1;
    }
    // Closes the connection while the buffer behind it still exists, since members are destroyed
    // after this body. The close code is not looked at.
    ~Record()
    {
        int code = 0;
        ConnectionClose(c, &code);
    }
    // A copied pointer would still refer to the first record's buffer, and the connection would be
    // closed twice.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    KoConnection* operator->() { return c; }
    // Gives the peer's numeric address without its port, or an empty string while the family is
    // neither IPv4 nor IPv6, as in a fresh record.
    std::string peerText() const
    {
        char text[INET6_ADDRSTRLEN] = {};
        if (c->peer.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&c->peer)->sin_addr, text, sizeof text);
        else if (c->peer.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&c->peer)->sin6_addr, text, sizeof text);
        return text;
    }
};

} // namespace kotest
