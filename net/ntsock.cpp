/*
 * Opens, uses and closes TCP connections over POSIX sockets, keeping the socket, the peer address
 * and the last error in a KoConnection. An open resolves the host, prepares a socket for an
 * address and connects, either one address after another or several at once, under an optional
 * time budget. Whatever mode the connect ran in, a successful open leaves a blocking socket in the
 * record, and reading, writing and checking for data rely on it. Failures pass through setError,
 * whose result ConnectionError hands out later. The resolver is reached through a KoSocketAPI
 * table whose scope flags are shared by all threads.
 */
#include "net/ntsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/ramgbvar.h"

namespace {

// The wait of ConnectionRead, which takes no budget from its caller.
constexpr int kReadWaitMs = 10000;
constexpr const char* kOpen = "ConnectionOpen";

long nowMs()
{
    // Monotonic: a wall-clock step must not stretch or cut the budget.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345. Only differences
    // between two calls mean anything.
    return static_cast<long>(ts.tv_sec) * 1000L + ts.tv_nsec / 1000000L;
}

// What is left of the budget for a poll: -1 without a budget, never below 0.
int remainingMs(long budget, long start)
{
    if (budget < 0)
        return -1;
    // With a budget of 5000 and 1200 ms gone, the poll may wait 3800. Once the budget is spent the
    // result must be 0, because poll would take a negative value as waiting forever.
    const long left = budget - (nowMs() - start);
    return left > 0 ? static_cast<int>(left) : 0;
}

// Asked after an interrupted poll to decide between another wait and a timeout; a negative budget
// means no limit.
bool budgetLeft(long budget, long start) { return budget < 0 || nowMs() - start < budget; }

// Reads the flags first and changes only O_NONBLOCK, so that the descriptor's other status flags
// survive.
int setBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return -1;
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return fcntl(fd, F_SETFL, wanted);
}

// Takes the descriptor by reference and sets it to -1, so a second call, for instance from
// OpenState::release, cannot close a number that has been reused since.
void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The options are best effort: their results are not looked at, and a refused one does not stop
// the open. Linger is touched only when the record asks for it, otherwise the system default
// stays.
void applyCommonOptions(const KoConnection* c, int fd)
{
    if (c->lingerFlag)
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &c->lingerValue, sizeof c->lingerValue);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int keepAlive = c->keepAlive;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive);
}

// Raises a buffer to the desired size, never lowers it; -1 when the current
// size cannot be read.
int raiseBuffer(int fd, int option, std::uint32_t desired)
{
    if (desired == 0)
        return 0;
    int current = 0;
    socklen_t len = sizeof current;
    if (getsockopt(fd, SOL_SOCKET, option, &current, &len) != 0)
        return -1;
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // one and look big enough. The option takes an int, so a desired size above 0x7FFFFFFF is cut
    // to that. If the system refuses the new size, the old one simply stays.
    if (current < 0 || static_cast<std::uint32_t>(current) < desired) {
        const int value = desired > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(desired);
        setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
    }
    return 0;
}

// The table's flags are process-wide and settled by whichever thread opens
// a scoped host first; every thread writes the same values.
int loadFlag(const int* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
// The release store pairs with the acquire load in loadFlag: a thread that sees the new value also
// sees what was stored before it.
void storeFlag(int* flag, int value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }

bool isTimeOut(int err) { return err == ETIME || err == ETIMEDOUT; }

// Result of waiting for one non-blocking connect.
enum WaitResult { WAIT_CONNECTED, WAIT_FAILED, WAIT_TIMEDOUT };

// Waits until the connect on fd is decided or the budget runs out. *err is set only when poll or
// getsockopt fails or the socket has an error pending; the caller closes fd in each case but
// success.
WaitResult waitForConnect(int fd, long budget, long start, int* err)
{
    pollfd p{fd, static_cast<short>(POLLIN | POLLPRI | POLLOUT), 0};
    for (;;) {
        p.revents = 0;
        // The remaining time is worked out anew for each round, so interruptions do not lengthen
        // the total wait.
        const int r = poll(&p, 1, remainingMs(budget, start));
        if (r > 0)
            break;
        if (r == 0)
            return WAIT_TIMEDOUT;
        *err = errno;
        if (isTimeOut(*err))
            return WAIT_TIMEDOUT;
        if (*err == EAGAIN || *err == EINTR) {
            if (budgetLeft(budget, start))
                continue;
            return WAIT_TIMEDOUT;
        }
        return WAIT_FAILED;
    }
    // poll also wakes up when the connect has failed, so being ready proves nothing yet. SO_ERROR
    // holds the real outcome: 0 for connected, otherwise an errno value such as ECONNREFUSED.
    int pending = 0;
    socklen_t len = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
        *err = errno;
        return WAIT_FAILED;
    }
    if (pending != 0) {
        *err = pending;
        return WAIT_FAILED;
    }
    return WAIT_CONNECTED;
}

// The state of one open: whatever it holds is released by finish().
struct OpenState {
    KoConnection* c;
    int* code;
    KoSocketAPI* api = nullptr;
    addrinfo* list = nullptr;
    char* hostPart = nullptr;
    int fd = -1;
    // Entry i here and in parallelAddresses belong to the same attempt. Only the first started
    // entries are in use; the addresses above them are not initialised.
    int parallelFds[kKoConnMaxParallel];
    const addrinfo* parallelAddresses[kKoConnMaxParallel];
    int started = 0;

    OpenState(KoConnection* record, int* codeOut) : c(record), code(codeOut)
    {
        for (int& f : parallelFds)
            f = -1;
    }

    // May run more than once, as each member is reset after it is freed. The list goes back
    // through the same table that produced it.
    void release()
    {
        closeQuietly(fd);
        for (int i = 0; i < started; ++i)
            closeQuietly(parallelFds[i]);
        if (list != nullptr && api != nullptr && api->freeAddrInfo != nullptr)
            api->freeAddrInfo(list);
        list = nullptr;
        ramFreeC(hostPart);
        hostPart = nullptr;
    }

    // Returns 0 so that an open can end with "return s.fail(...)". The code may itself be 0, for
    // example after a failed name lookup, so callers must judge by the open's result and not by
    // *code.
    int fail(int err, const char* operation)
    {
        release();
        c->socket = -1;
        setError(c, kOpen, operation, err, 11);
        if (code != nullptr)
            *code = err;
        return 0;
    }

    // Hands the connected socket over to the record and returns 1. The address points into s.list,
    // so the peer is copied out before release() frees the list.
    int succeed(int connected, const addrinfo* address, unsigned short port, unsigned scopeIndex)
    {
        c->socket = connected;
        c->pollRecord.fd = connected;
        c->pollRecord.events = POLLIN;
        c->pollRecord.revents = 0;
        std::memset(&c->peer, 0, sizeof c->peer);
        const std::size_t n =
            address->ai_addrlen < sizeof c->peer ? address->ai_addrlen : sizeof c->peer;
        std::memcpy(&c->peer, address->ai_addr, n);
        // The lookup is made without a service, so the addresses carry no port and it is filled in
        // here, in network byte order.
        if (c->peer.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&c->peer)->sin_port = htons(port);
        else if (c->peer.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&c->peer);
            v6->sin6_port = htons(port);
            if (scopeIndex != 0)
                v6->sin6_scope_id = scopeIndex;
        }
        // The winning descriptor is taken out of fd and parallelFds first; otherwise release(),
        // which closes all that is left there, would close the new connection as well.
        if (fd == connected)
            fd = -1;
        for (int i = 0; i < started; ++i)
            if (parallelFds[i] == connected)
                parallelFds[i] = -1;
        release();
        return 1;
    }
};

// The target address with the port (and a scope index we set ourselves).
socklen_t targetAddress(const addrinfo* a, unsigned short port, unsigned scopeIndex, sockaddr_storage* out)
{
    // Works on a copy, because the resolver's list stays unchanged until it is freed. The result
    // is the address length that connect needs.
    std::memset(out, 0, sizeof *out);
    const socklen_t n = a->ai_addrlen < sizeof *out ? a->ai_addrlen : static_cast<socklen_t>(sizeof *out);
    std::memcpy(out, a->ai_addr, n);
    if (a->ai_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(port);
    else {
        // Anything that is not IPv4 is treated as IPv6 here. That holds because prepareSocket has
        // already skipped other families, for which bindWildcard returns false.
        auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
        v6->sin6_port = htons(port);
        if (scopeIndex != 0)
            v6->sin6_scope_id = scopeIndex;
    }
    return n;
}

// Binds fd to the family's wildcard address, port 0; false for other families or a failed bind.
bool bindWildcard(int fd, int family, unsigned scopeIndex)
{
    if (family == AF_INET) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        return bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }
    if (family == AF_INET6) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_scope_id = scopeIndex;
        return bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }
    return false;
}

} // namespace

// Null texts become empty and a class of -1 becomes 11; a null record is ignored. For function
// "ConnectionOpen" and operation "connect" the message reads "ConnectionOpen (connect())."
void setError(KoConnection* c, const char* function, const char* operation, int code, int errorClass)
{
    if (c == nullptr)
        return;
    if (function == nullptr)
        function = "";
    if (operation == nullptr)
        operation = "";
    c->errorCode = static_cast<std::int16_t>(code);
    c->errorClass = static_cast<std::uint16_t>(errorClass == -1 ? 11 : errorClass);
    c->functionName = function;
    // The operation text may be the caller's host string or come from the resolver, so it is
    // copied into the record and operationName points at that copy.
    std::snprintf(c->operationText, sizeof c->operationText, "%s", operation);
    c->operationName = c->operationText;
    // A long host text as operation name is cut to what the message holds.
    std::snprintf(c->message, sizeof c->message, "%.64s (%.180s()).", function, c->operationText);
}

int ConnectionOpen(KoConnection* c, const char* host, unsigned short port, int* code, KoSocketAPI* api,
                   long budgetMs)
{
    return ConnectionOpenParallel(c, host, port, code, api, budgetMs, 0);
}

namespace {

// "host%scope": the host part copied into s.hostPart, *scope after the '%'
// (null without one).  0, or 1 after s.fail.
int splitScope(OpenState& s, const char* host, const char** scope)
{
    *scope = nullptr;
    // "fe80::1%eth0" gives the host part "fe80::1" and the scope "eth0". A text with nothing
    // before or after the '%' is refused.
    const char* percent = std::strchr(host, '%');
    if (percent == nullptr)
        return 0;
    if (percent == host || percent[1] == 0) {
        s.fail(KO_CONN_ERROR, host);
        return 1;
    }
    const std::size_t n = static_cast<std::size_t>(percent - host);
    s.hostPart = static_cast<char*>(ramAlloc(n + 1));
    if (s.hostPart == nullptr) {
        s.fail(0, "");
        return 1;
    }
    std::memcpy(s.hostPart, host, n);
    s.hostPart[n] = 0;
    *scope = percent + 1;
    return 0;
}

// The address list into s.list.  Whether the resolver takes "host%scope"
// itself is learnt once per API: until then the whole text is tried first.
// *scopeIndex the scope's interface when we apply it ourselves.  0, or 1
// after s.fail.
int resolveAddresses(OpenState& s, const char* host, const char* scope, unsigned* scopeIndex)
{
    KoSocketAPI* api = s.api;
    // Both families are asked for, but only TCP stream addresses, so the list does not repeat each
    // address for other socket types.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    bool scopeByUs = false;
    // scopeFlag 1 means the resolver is taken to accept "host%scope" or has not been tried yet;
    // probeFlag tells whether that is settled.
    if (scope != nullptr && loadFlag(&api->scopeFlag) == 1) {
        const int rc = api->getAddrInfo(host, nullptr, &hints, &s.list);
        if (rc == 0) {
            storeFlag(&api->probeFlag, 1);
        } else {
            s.list = nullptr;
            const char* text = api->gaiStrError != nullptr ? api->gaiStrError(rc) : "getaddrinfo";
            // Settled as taking scopes: this failure is the answer.  Settled
            // the other way by another thread meanwhile: the host part is.
            if (loadFlag(&api->probeFlag) && loadFlag(&api->scopeFlag) == 1) {
                s.fail(0, text);
                return 1;
            }
            // The whole text failed while nothing was settled, so the host part is tried alone. If
            // that works, the scope was the trouble and is applied by us from now on; if it fails
            // too, the first error text is reported and both flags stay as they are.
            if (api->getAddrInfo(s.hostPart, nullptr, &hints, &s.list) != 0) {
                s.list = nullptr;
                s.fail(0, text);
                return 1;
            }
            // scopeFlag goes first: resolveAddresses reads probeFlag before scopeFlag, so a thread
            // that sees this store of probeFlag also finds the 0.
            storeFlag(&api->scopeFlag, 0);
            storeFlag(&api->probeFlag, 1);
            scopeByUs = true;
        }
    } else {
        const char* name = scope != nullptr ? s.hostPart : host;
        scopeByUs = scope != nullptr;
        if (api->getAddrInfo(name, nullptr, &hints, &s.list) != 0) {
            s.list = nullptr;
            s.fail(0, "getaddrinfo");
            return 1;
        }
    }
    if (s.list == nullptr) {
        s.fail(KO_CONN_ERROR, "empty addr list from getaddrinfo");
        return 1;
    }
    *scopeIndex = 0;
    // The index goes into sin6_scope_id later. It stays 0, meaning no scope of our own, when the
    // resolver handled the text itself or the table has no ifNameToIndex.
    if (scopeByUs && api->ifNameToIndex != nullptr)
        *scopeIndex = api->ifNameToIndex(scope);
    return 0;
}

// Skip concerns one address only, failed ends the whole open.
enum SocketReady { SOCKET_READY, SOCKET_SKIP, SOCKET_FAILED };

// A socket for address a in s.fd with the connection's options, bound to the
// wildcard address: SOCKET_SKIP moves on to the next address, SOCKET_FAILED
// comes after s.fail.
SocketReady prepareSocket(OpenState& s, KoConnection* c, const addrinfo* a, bool blocking, unsigned scopeIndex)
{
    s.fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s.fd < 0)
        return SOCKET_SKIP;
    // Must come before connect, which would otherwise wait for as long as the system likes and pay
    // no heed to the budget.
    if (!blocking && setBlocking(s.fd, false) != 0) {
        s.fail(KO_CONN_ERROR, "fcntl");
        return SOCKET_FAILED;
    }
    applyCommonOptions(c, s.fd);
    // Set before connect because TCP agrees on its window scale during the handshake, and a larger
    // receive buffer set later could not be fully used.
    if (raiseBuffer(s.fd, SO_RCVBUF, c->receiveBufferSize) != 0 ||
        raiseBuffer(s.fd, SO_SNDBUF, c->sendBufferSize) != 0) {
        s.fail(0, "");
        return SOCKET_FAILED;
    }
    if (!bindWildcard(s.fd, a->ai_family, a->ai_family == AF_INET6 ? scopeIndex : 0)) {
        // Closed here because the next address puts its own socket into s.fd, and this one would
        // be lost.
        closeQuietly(s.fd);
        return SOCKET_SKIP;
    }
    return SOCKET_READY;
}

// The first started connect in address order that has completed without a
// pending error; failed ones are closed and counted off *waiting.  -1 when
// none has completed yet.
int pickWinner(OpenState& s, const pollfd* table, int* waiting)
{
    // Index order is address order, so when several attempts are ready in the same round the
    // earlier address wins, whichever finished first.
    for (int i = 0; i < s.started; ++i) {
        if (s.parallelFds[i] < 0 || table[i].revents == 0)
            continue;
        int pending = 0;
        socklen_t len = sizeof pending;
        const bool clean = getsockopt(s.parallelFds[i], SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending == 0 &&
                           (table[i].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
        if (clean && (table[i].revents & POLLOUT) != 0)
            return i;
        if (!clean) {
            // The entry becomes -1. poll ignores negative descriptors and reports no events for
            // them, so the attempt is neither looked at nor counted off again.
            closeQuietly(s.parallelFds[i]);
            --*waiting;
        }
    }
    return -1;
}

// Every attempt is under way: the first in address order that completes
// without a pending error wins; failed ones drop out of the wait.
int awaitParallel(OpenState& s, long budgetMs, long start, unsigned short port, unsigned scopeIndex)
{
    pollfd table[kKoConnMaxParallel];
    int waiting = s.started;
    for (;;) {
        // Rebuilt in each round, as pickWinner may have closed some of the descriptors.
        for (int i = 0; i < s.started; ++i)
            table[i] = pollfd{s.parallelFds[i], static_cast<short>(POLLIN | POLLPRI | POLLOUT), 0};
        const int r = poll(table, static_cast<nfds_t>(s.started), remainingMs(budgetMs, start));
        if (r == 0)
            return s.fail(KO_CONN_TIMEDOUT, "");
        if (r < 0) {
            const int err = errno;
            if (isTimeOut(err))
                return s.fail(KO_CONN_TIMEDOUT, "");
            if (err == EAGAIN || err == EINTR) {
                if (budgetLeft(budgetMs, start))
                    continue;
                return s.fail(KO_CONN_TIMEDOUT, "");
            }
            return s.fail(KO_CONN_ERROR, "parallelconnect");
        }
        const int winner = pickWinner(s, table, &waiting);
        if (winner >= 0) {
            const int fd = s.parallelFds[winner];
            // The attempts run non-blocking, but the reads and writes that follow expect a
            // blocking socket.
            if (setBlocking(fd, true) != 0)
                return s.fail(KO_CONN_ERROR, "parallelfcntl");
            return s.succeed(fd, s.parallelAddresses[winner], port, scopeIndex);
        }
        if (waiting == 0)
            return s.fail(KO_CONN_ERROR, "connect");
    }
}

} // namespace

// Returns 1 with the socket in the record, or 0 with the error set. With parallel 0 each address
// must fail before the next is tried; otherwise up to kKoConnMaxParallel connects are started
// first and awaitParallel picks one.
int ConnectionOpenParallel(KoConnection* c, const char* host, unsigned short port, int* code, KoSocketAPI* api,
                           long budgetMs, int parallel)
{
    if (code != nullptr)
        *code = 0;
    OpenState s(c, code);
    c->socket = -1;
    if (host == nullptr)
        host = "";
    if (api == nullptr || api->getAddrInfo == nullptr)
        return s.fail(KO_CONN_ERROR, "getaddrinfo");
    s.api = api;
    const char* scope = nullptr;
    unsigned scopeIndex = 0;
    // Both report through s.fail, whose result is 0.
    if (splitScope(s, host, &scope) != 0 || resolveAddresses(s, host, scope, &scopeIndex) != 0)
        return 0;

    c->port = port;
    // The clock starts after the name lookup, so the budget covers connecting only.
    const long start = nowMs();
    // Parallel attempts have to be non-blocking whatever the record says, or the first connect
    // would hold up the others.
    const bool blocking = c->blocking != 0 && !parallel;
    bool first = true;
    int attempts = 0;  // connects made in parallel mode, kept or failed at once
    for (const addrinfo* a = s.list; a != nullptr; a = a->ai_next) {
        // The first address is tried however small the budget; later ones only while it lasts. A
        // blocking connect is not cut short by it, the time is merely checked before the next
        // address.
        if (!first && budgetMs >= 0 && nowMs() - start > budgetMs)
            return s.fail(KO_CONN_TIMEDOUT, "");
        first = false;
        // Connects that fail at once count too, so started never exceeds attempts and the index
        // into parallelFds stays within its bounds.
        if (parallel && attempts == kKoConnMaxParallel)
            break;
        const SocketReady ready = prepareSocket(s, c, a, blocking, scopeIndex);
        if (ready == SOCKET_FAILED)
            return 0;
        if (ready == SOCKET_SKIP)
            continue;
        sockaddr_storage target;
        const socklen_t targetLength = targetAddress(a, port, scopeIndex, &target);
        ++attempts;
        const int rc = connect(s.fd, reinterpret_cast<sockaddr*>(&target), targetLength);
        if (parallel) {
            // A connect that succeeds at once joins the others: poll reports it as writable, so
            // awaitParallel needs no special case.
            if (rc == 0 || errno == EINPROGRESS) {
                s.parallelFds[s.started] = s.fd;
                s.parallelAddresses[s.started] = a;
                ++s.started;
                // The descriptor now belongs to parallelFds; left in s.fd as well, it would have
                // two owners.
                s.fd = -1;
            } else {
                closeQuietly(s.fd);
            }
            continue;
        }
        if (rc == 0) {
            if (!blocking && setBlocking(s.fd, true) != 0)
                return s.fail(KO_CONN_ERROR, "fcntl");
            return s.succeed(s.fd, a, port, scopeIndex);
        }
        if (blocking || errno != EINPROGRESS) {
            closeQuietly(s.fd);
            continue;
        }
        int err = 0;
        const WaitResult w = waitForConnect(s.fd, budgetMs, start, &err);
        // The budget is shared by all addresses, so a timeout ends the open, while a refused
        // address only moves on to the next.
        if (w == WAIT_TIMEDOUT)
            return s.fail(KO_CONN_TIMEDOUT, "");
        if (w == WAIT_FAILED) {
            closeQuietly(s.fd);
            continue;
        }
        if (setBlocking(s.fd, true) != 0)
            return s.fail(KO_CONN_ERROR, "fcntl");
        return s.succeed(s.fd, a, port, scopeIndex);
    }
    if (!parallel || s.started == 0)
        return s.fail(KO_CONN_ERROR, "connect");
    return awaitParallel(s, budgetMs, start, port, scopeIndex);
}

// Returns null when out holds the address in network byte order, otherwise the name of the
// operation that failed, which may be empty. The entry's pointers lead into the local work buffer,
// so the four bytes are copied before returning.
const char* MapHostNameToAddressV4(KoConnection* c, const char* host, unsigned char out[4], int* code)
{
    hostent entry;
    hostent* result = nullptr;
    char work[1024];
    int herr = 0;
    const int rc = gethostbyname_r(host, &entry, work, sizeof work, &result, &herr);
    const int err = rc != 0 ? rc : (result == nullptr ? herr : 0);
    // Code 1 with a result nevertheless returned counts as success.
    if (result == nullptr || (err != 0 && err != 1)) {
        const int reported = err != 0 ? err : KO_CONN_ERROR;
        if (code != nullptr)
            *code = reported;
        setError(c, "MapHostNameToAddress", "gethostbyname_r", reported, 11);
        return "gethostbyname_r";
    }
    // The length is checked because four bytes are copied below whatever the entry claims to hold.
    if (result->h_addr_list == nullptr || result->h_addr_list[0] == nullptr || result->h_length < 4) {
        if (code != nullptr)
            *code = KO_CONN_ERROR;
        setError(c, "MapHostNameToAddress", "", KO_CONN_ERROR, 11);
        return "";
    }
    std::memcpy(out, result->h_addr_list[0], 4);
    return nullptr;
}

// The IPv4 form of the open: one socket, one address, no scopes and no resolver table. The budget
// applies only when the record is non-blocking, and the peer is stored only on success.
int ConnectionOpenV4(KoConnection* c, const char* host, unsigned short port, int* code, long budgetMs)
{
    if (code != nullptr)
        *code = 0;
    int fd = -1;
    int err = 0;
    const char* operation = "connect";
    // Closes through a reference to fd, so it also works before the socket exists. errno passed as
    // an argument is read before the close can change it.
    auto fail = [&](int e, const char* op) {
        closeQuietly(fd);
        c->socket = -1;
        setError(c, kOpen, op, e, 11);
        if (code != nullptr)
            *code = e;
        return 0;
    };
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno, "socket");
    const bool blocking = c->blocking != 0;
    if (!blocking && setBlocking(fd, false) != 0)
        return fail(KO_CONN_ERROR, "fcntl");
    applyCommonOptions(c, fd);
    if (!bindWildcard(fd, AF_INET, 0))
        return fail(errno, "bind");
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = inet_addr(host != nullptr ? host : "");
    if (target.sin_addr.s_addr == INADDR_NONE) {
        unsigned char address[4];
        int mapCode = 0;
        // On failure the lookup has already filled in the error record; fail then overwrites it
        // with ConnectionOpen as the function and KO_CONN_ERROR as the code, keeping only the
        // operation's name.
        const char* op = MapHostNameToAddressV4(c, host != nullptr ? host : "", address, &mapCode);
        if (op != nullptr)
            return fail(KO_CONN_ERROR, op);
        std::memcpy(&target.sin_addr.s_addr, address, 4);
    }
    c->port = port;
    target.sin_port = htons(port);
    const long start = nowMs();
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (blocking) {
        if (rc == -1)
            return fail(errno, operation);
    } else if (rc != 0) {
        if (errno != EINPROGRESS)
            return fail(errno, operation);
        const WaitResult w = waitForConnect(fd, budgetMs, start, &err);
        if (w == WAIT_TIMEDOUT)
            return fail(KO_CONN_TIMEDOUT, operation);
        if (w == WAIT_FAILED)
            return fail(err, operation);
        if (setBlocking(fd, true) != 0)
            return fail(KO_CONN_ERROR, "fcntl");
    } else if (setBlocking(fd, true) != 0) {
        return fail(KO_CONN_ERROR, "fcntl");
    }
    std::memset(&c->peer, 0, sizeof c->peer);
    std::memcpy(&c->peer, &target, sizeof target);
    c->socket = fd;
    c->pollRecord.fd = fd;
    c->pollRecord.events = POLLIN;
    c->pollRecord.revents = 0;
    return 1;
}

// Returns the number of bytes from one recv, which may be fewer than size, or 0 on failure. The
// two unnamed parameters have no effect.
int ConnectionRead(KoConnection* c, void* buffer, unsigned short size, unsigned short, unsigned short, int* code)
{
    if (code != nullptr)
        *code = 0;
    auto fail = [&](int e) {
        setError(c, "ConnectionRead", "recv", e, 11);
        if (code != nullptr)
            *code = e;
        return 0;
    };
    c->pollRecord.revents = 0;
    // Needs the pollRecord that an open filled in; the wait ends with KO_CONN_TIMEDOUT when
    // nothing arrives in time.
    const int r = poll(&c->pollRecord, 1, kReadWaitMs);
    if (r == 0)
        return fail(KO_CONN_TIMEDOUT);
    if (r < 0)
        return fail(errno);
    for (;;) {
        const ssize_t n = recv(c->socket, buffer, size, 0);
        if (n > 0)
            return static_cast<int>(n);
        // For a non-zero size this means that the peer has closed its side. It is reported as an
        // error, so 0 bytes never looks like a successful read.
        if (n == 0)
            return fail(KO_CONN_ERROR);
        if (errno != EINTR)
            return fail(errno);
    }
}

namespace {

// Loops until all bytes are handed to the system and then returns length. After an error the
// result is 0 even if a part was sent, so the caller cannot tell how much went out. A length of 0
// sends nothing and also returns 0, but with code 0.
int writeAll(KoConnection* c, const void* data, unsigned short length, int* code, int flags, const char* function)
{
    if (code != nullptr)
        *code = 0;
    const char* p = static_cast<const char*>(data);
    unsigned sent = 0;
    while (sent < length) {
        // send may take only a part, so each round goes on at sent. MSG_NOSIGNAL turns a broken
        // connection into an EPIPE error instead of a signal that would end the process.
        const ssize_t n = send(c->socket, p + sent, length - sent, flags | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int e = n == 0 ? KO_CONN_ERROR : errno;
        setError(c, function, "send", e, 11);
        if (code != nullptr)
            *code = e;
        return 0;
    }
    return static_cast<int>(sent);
}

} // namespace

int ConnectionWrite(KoConnection* c, const void* data, unsigned short length, int* code)
{
    return writeAll(c, data, length, code, 0, "ConnectionWrite");
}

int ConnectionWriteOOB(KoConnection* c, const void* data, unsigned short length, int* code)
{
    return writeAll(c, data, length, code, MSG_OOB, "ConnectionWriteOOB");
}

// Sends the request and then does a single ConnectionRead, so a long reply may arrive only in part
// and the caller has to read on. With outLength 0 the write counts as done and only the read takes
// place.
int ConnectionTransact(KoConnection* c, void* in, const void* out, unsigned short outLength, unsigned short inSize,
                       unsigned short a, unsigned short b, int* code)
{
    if (code != nullptr)
        *code = 0;
    if (ConnectionWrite(c, out, outLength, code) != outLength)
        return 0;
    return ConnectionRead(c, in, inSize, a, b, code);
}

// Closing a record whose socket is already -1 succeeds, so a repeated close does no harm.
int ConnectionClose(KoConnection* c, int* code)
{
    if (code != nullptr)
        *code = 0;
    if (c->socket == -1)
        return 1;
    const int rc = ::close(c->socket);
    const int err = errno;
    // Given up even when close reports an error: Linux has released the number by then, and
    // closing it again could hit a descriptor opened by another thread.
    c->socket = -1;
    c->pollRecord.fd = -1;
    if (rc != 0) {
        setError(c, "ConnectionClose", "closesocket", err, 11);
        if (code != nullptr)
            *code = err;
        return 0;
    }
    return 1;
}

// Never waits. A result of 0 means either no data or an error; *code stays 0 in the first case.
int ConnectionCheckForData(KoConnection* c, std::int64_t* hasData, int* code)
{
    if (code != nullptr)
        *code = 0;
    if (hasData != nullptr)
        *hasData = 0;
    pollfd p{c->socket, static_cast<short>(POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND), 0};
    const int r = poll(&p, 1, 0);
    if (r == 0)
        return 0;
    if (r < 0) {
        const int err = errno;
        setError(c, "ConnectionCheckForData", "poll", err, 11);
        if (code != nullptr)
            *code = err;
        return 0;
    }
    // Tested before readiness is reported, since poll can return these events without having been
    // asked for them.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        setError(c, "ConnectionCheckForData", "", KO_CONN_ERROR, 11);
        if (code != nullptr)
            *code = KO_CONN_ERROR;
        return 0;
    }
    if (hasData != nullptr)
        *hasData = 1;
    return 1;
}

// *message points into the record itself, so it lasts only as long as c does, and the next error
// overwrites the text.
int ConnectionError(KoConnection* c, int* code, const char** message, int* errorClass)
{
    if (code != nullptr)
        *code = c->errorCode;
    if (message != nullptr)
        *message = c->message;
    if (errorClass != nullptr)
        *errorClass = c->errorClass;
    return 1;
}

unsigned long ConnectionVer() { return 0x07000207UL; }

int ConnectionStatus() { return 0; }

void ConnectionMode() {}

unsigned long ConnectionObjectSize() { return sizeof(KoConnection); }

// Enumerates nothing: the count is 0, the first two arguments are ignored and the result is 2 in
// each case.
int ConnectionServerEnum(void*, void*, unsigned short* count)
{
    if (count != nullptr)
        *count = 0;
    return 2;
}

int ConnectionServerEnumW(void*, void*, unsigned short* count) { return ConnectionServerEnum(nullptr, nullptr, count); }
