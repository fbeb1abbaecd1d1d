/*
 * Opens, reads, writes, polls and closes a TCP connection held in one heap-allocated record, and
 * turns errno values into pipe statuses. openPipe checks the host and port, then openPipeUnix
 * fills a record from the settings and hands it to the connection layer, with a resolver table
 * that is loaded once per process. A null record pointer means there is no connection, and the
 * reading, writing and peeking calls then report a lost one. A read can close and free the record
 * itself, so callers look at the pointer again afterwards. The connected flag can already be 0
 * while the record still waits for reset or the next open.
 */
#include "net/kotcpip.h"

#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "core/cpconv.h"
#include "core/komsgno.h"
#include "core/koerror.h"
#include "core/ramgbvar.h"

// The entries stay null until initSocketAPI has run, so a caller runs it first or tests the entry,
// as openPipeUnix does for getSockName.
KoSocketAPI koSocketAPI = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0};
// Becomes 1 once the five required resolver functions are found; openPipeUnix chooses between the
// parallel open and the IPv4 open by it.
int ipv6IsEnabled = 0;

namespace {

// Host names longer than this are not names a resolver takes.
constexpr long kHostLimit = 1025;

// Puts the SQLSTATE and the native code on the entry that addError has just made. It does not look
// at reportErrors, so the callers test that first.
void postConnectError(unsigned short msg, const char* state, long native)
{
    KoError* e = addError(msg);
    e->setSqlState(state);
    e->setNativeError(native);
}

// Only spaces and tabs count as blank. An empty text is blank too, because the loop ends at once.
bool isBlank(const unsigned char* text)
{
    for (; *text != 0; ++text)
        if (*text != ' ' && *text != '\t')
            return false;
    return true;
}

bool isBlank(const KoWChar* text)
{
    for (; *text != 0; ++text)
        if (*text != ' ' && *text != '\t')
            return false;
    return true;
}

// The port before an at sign of the service text, when it is a number.
bool portFromService(const KoWChar* service, unsigned short* port)
{
    if (service == nullptr)
        return false;
    const KoWChar* at = service;
    while (*at != 0 && *at != '@')
        ++at;
    // Without an at sign, or with nothing before it, the caller's port stays as it was: "1521" and
    // "@x" both end here.
    if (*at != '@' || at == service)
        return false;
    // Decimal digits are gathered from the left: "1521@x" gives 1, 15, 152 and then 1521.
    unsigned long value = 0;
    for (const KoWChar* p = service; p < at; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        // Testing after each digit keeps the value far from overflow, however long the text is.
        // "65536@x" reaches 65536 at its last digit and is refused.
        if (value > 0xFFFF)
            return false;
    }
    *port = static_cast<unsigned short>(value);
    return true;
}

// Writes the linger choice into the record before the open. LINGER_SYSTEM clears the flag alone
// and leaves the value as the zeroed record has it.
void lingerFor(int mode, KoConnection* c)
{
    switch (mode) {
    case KoTCPIP::LINGER_OFF:
        c->lingerFlag = 1;
        c->lingerValue = linger{0, 0};
        break;
    // On a socket this value makes close wait up to 3 seconds for unsent data.
    case KoTCPIP::LINGER_ON_3:
        c->lingerFlag = 1;
        c->lingerValue = linger{1, 3};
        break;
    case KoTCPIP::LINGER_SYSTEM:
        c->lingerFlag = 0;
        break;
    // Takes LINGER_ON_0 and unknown modes alike. With linger on and zero seconds, closing a TCP
    // socket drops unsent data and resets the connection.
    default:
        c->lingerFlag = 1;
        c->lingerValue = linger{1, 0};
        break;
    }
}

// A plain cast would keep the low 32 bits and turn 0x100000000 into 0; clamping gives 0xFFFFFFFF.
std::uint32_t clampSize(std::uint64_t size) { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size); }

// Asks the kernel for the size in force, which can differ from the one requested; -1 stands for a
// failed query. The result goes to the log.
int socketBufferSize(int fd, int option)
{
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, option, &value, &len) != 0)
        return -1;
    return value;
}

} // namespace

int KoTCPIP::initSocketAPI()
{
    static std::once_flag once;
    // Starts as failure, so an early return from the lambda needs no assignment. Later calls get
    // the outcome of the first one.
    static int result = 1;
    std::call_once(once, [] {
        ipv6IsEnabled = 0;
        koSocketAPI.scopeFlag = 1;
        koSocketAPI.probeFlag = 0;
        // A null name opens the running program itself, so the lookups search it and the libraries
        // loaded with it.
        void* self = dlopen(nullptr, RTLD_LAZY);
        if (self == nullptr)
            return;
        auto look = [self](const char* name) { return dlsym(self, name); };
        void* gai = look("getaddrinfo");
        void* fai = look("freeaddrinfo");
        void* gse = look("gai_strerror");
        void* gsn = look("getsockname");
        void* gni = look("getnameinfo");
        void* ifn = look("if_nametoindex");
        // The pointers are stored before the test below, so entries that were found stay set even
        // when the table as a whole is not usable.
        koSocketAPI.getAddrInfo = reinterpret_cast<decltype(koSocketAPI.getAddrInfo)>(gai);
        koSocketAPI.freeAddrInfo = reinterpret_cast<decltype(koSocketAPI.freeAddrInfo)>(fai);
        koSocketAPI.gaiStrError = reinterpret_cast<decltype(koSocketAPI.gaiStrError)>(gse);
        koSocketAPI.getSockName = reinterpret_cast<decltype(koSocketAPI.getSockName)>(gsn);
        koSocketAPI.getNameInfo = reinterpret_cast<decltype(koSocketAPI.getNameInfo)>(gni);
        koSocketAPI.ifNameToIndex = reinterpret_cast<decltype(koSocketAPI.ifNameToIndex)>(ifn);
        // ifNameToIndex is not part of this test, so that entry can be null although the result is
        // 0.
        if (gai == nullptr || fai == nullptr || gse == nullptr || gsn == nullptr || gni == nullptr)
            return;
        ipv6IsEnabled = 1;
        result = 0;
    });
    return result;
}

KoTCPIP::KoTCPIP()
{
    protocolKind = KO_PROTOCOL_TCP;
    setLogging(0);
}

// openTimedOut is copied with the settings, so a first open of the copy with an unusable host
// answers as the source would have.
KoTCPIP::KoTCPIP(KoTCPIP* from, int take)
    : KoSock(from, take),
      localPort(from->localPort),
      readWait(from->readWait),
      timedOut(from->timedOut),
      keepAlive(from->keepAlive),
      blockingConnect(from->blockingConnect),
      lingerMode(from->lingerMode),
      writeFlag(from->writeFlag),
      openTimedOut(from->openTimedOut),
      sendBufferSize(from->sendBufferSize),
      receiveBufferSize(from->receiveBufferSize),
      maximumRead(from->maximumRead)
{
    std::memcpy(kindTag, from->kindTag, sizeof kindTag);
    protocolKind = KO_PROTOCOL_TCP;
    // Moving the pointer and clearing it in the source leaves one destructor to close the socket.
    if (take) {
        connection = from->connection;
        from->connection = nullptr;
        from->connected = 0;
    } else {
        // One record has one owner.
        connected = 0;
    }
}

// Inside a destructor this call runs the reset of this class, not an override. A derived class
// releases what it built on the connection in its own destructor, which runs earlier.
KoTCPIP::~KoTCPIP() { reset(); }

void KoTCPIP::addNetLibError(int status, int code)
{
    // Without reporting or without an error list the caller learns of the failure from the pipe
    // status alone.
    if (!reportErrors || KoErrorKeeper::getCurrentList() == nullptr)
        return;
    KoError* e;
    switch (status) {
    case KO_PIPE_FAILED:
        e = addError(KO_MSG_NET_SYSTEM_ERROR);
        *e << code;
        break;
    case KO_PIPE_TIMEOUT:
        e = addError(KO_MSG_NET_TIMEOUT);
        break;
    case KO_PIPE_LOST:
        e = addError(KO_MSG_NET_CONNECTION_LOST);
        break;
    case KO_PIPE_UNDERFLOW:
        e = addError(KO_MSG_NET_WRITE_UNDERFLOW);
        break;
    // Other statuses, such as an expired peek, are normal outcomes and post nothing.
    default:
        return;
    }
    e->setSqlState("08S01");
    e->setNativeError(27);
}

// The record holds the descriptor, so the close comes before the free. Clearing the pointer makes
// a second call do nothing.
void KoTCPIP::dropConnection()
{
    if (connection == nullptr)
        return;
    int code = 0;
    ConnectionClose(connection, &code);
    ramFreeC(connection);
    connection = nullptr;
}

// Marks the connection as lost but keeps the record, if there is one, until reset or the next open
// releases it. The code does not appear in the posted message, since only KO_PIPE_FAILED carries
// it.
int KoTCPIP::lost(int code)
{
    addNetLibError(KO_PIPE_LOST, code);
    connected = 0;
    return KO_PIPE_LOST;
}

int KoTCPIP::openPipe(unsigned short port, const KoWChar* hostW, const unsigned char* host, const KoWChar* service,
                      int parallel)
{
    const bool noService = service == nullptr || service[0] == 0;
    // A port of 0 is accepted together with a service text, because the port may stand before its
    // at sign.
    if (port == 0 && noService) {
        if (reportErrors)
            postConnectError(KO_MSG_NET_NO_PORT, "08001", 21);
        return KO_PIPE_FAILED;
    }
    // The narrow host is preferred, yet a wide host that is given and empty still spoils the call.
    // With host "db", a null hostW passes and an empty one does not.
    bool bad;
    if (host != nullptr && host[0] != 0)
        bad = isBlank(host) || (hostW != nullptr && hostW[0] == 0);
    else
        bad = hostW == nullptr || hostW[0] == 0 || isBlank(hostW);
    if (bad) {
        // An unusable host right after a timed-out open repeats the time-out status. The flag is
        // not touched here, so it lasts until an open gets as far as openPipeUnix.
        if (openTimedOut) {
            if (reportErrors)
                postConnectError(KO_MSG_NET_CONNECT_TIMEOUT, "HYT00", 103);
            return KO_PIPE_TIMEOUT;
        }
        if (reportErrors)
            postConnectError(KO_MSG_NET_CANNOT_CONNECT, "08001", 21);
        return KO_PIPE_FAILED;
    }
    // The result can be ignored because port changes on success alone: port 1521 with service
    // "1600@x" connects to 1600, with "x" it stays 1521.
    portFromService(service, &port);
    const int status = openPipeUnix(port, hostW, host, service, parallel);
    openTimedOut = status == KO_PIPE_TIMEOUT;
    if (status != KO_PIPE_OK)
        return status;
    // This is the one place here that sets the flag, so a direct call of openPipeUnix leaves it 0.
    connected = 1;
    return KO_PIPE_OK;
}

int KoTCPIP::openPipeUnix(unsigned short port, const KoWChar* hostW, const unsigned char* host, const KoWChar*,
                          int parallel)
{
    // A new open never leaks the previous connection.
    dropConnection();
    connected = 0;
    timedOut = 0;
    auto* record = static_cast<KoConnection*>(ramAlloc(ConnectionObjectSize()));
    if (record == nullptr)
        return KO_PIPE_FAILED;
    std::memset(record, 0, ConnectionObjectSize());
    // After the clearing both descriptors would be 0, which is a valid descriptor. -1 marks them
    // as unset, and poll skips negative ones.
    record->socket = -1;
    record->pollRecord.fd = -1;
    record->sendBufferSize = clampSize(sendBufferSize);
    record->receiveBufferSize = clampSize(receiveBufferSize);
    record->keepAlive = keepAlive;
    record->blocking = blockingConnect;
    lingerFor(lingerMode, record);

    initSocketAPI();
    char converted[kHostLimit];
    const char* name = reinterpret_cast<const char*>(host);
    // The narrow host is used as it is. The wide one is converted into a buffer on the stack,
    // which lives until the open below has returned.
    if (host == nullptr || host[0] == 0) {
        long length = 0;
        converted[0] = 0;
        // The conversion gets 1024 of the 1025 bytes, so the terminator at converted[length] still
        // fits. If it fails, the open is tried with an empty name.
        if (hostW != nullptr &&
            nyUTF16ToUTF8(reinterpret_cast<unsigned char*>(converted), sizeof converted - 1, hostW,
                          KO_TERMINATED_UTF, &length, 0) == KO_CONVERT_OK &&
            length >= 0 && length < kHostLimit)
            converted[length] = 0;
        else
            converted[0] = 0;
        name = converted;
    }
    // A time-out of 0 means none was set and is handed on as -1.
    const long budget = timeout != 0 ? timeout : -1;
    int code = 0;
    const int opened = ipv6IsEnabled
                           ? ConnectionOpenParallel(record, name, port, &code, &koSocketAPI, budget, parallel)
                           : ConnectionOpenV4(record, name, port, &code, budget);
    if (!opened) {
        // The reason is read before the record is freed. The connection member is still null here,
        // so the record belongs to this function until the open succeeds.
        const bool timedOutOpen = record->errorCode == KO_CONN_TIMEDOUT;
        ramFreeC(record);
        if (timedOutOpen) {
            if (reportErrors)
                postConnectError(KO_MSG_NET_CONNECT_TIMEOUT, "HYT00", 103);
            return KO_PIPE_TIMEOUT;
        }
        if (reportErrors)
            postConnectError(KO_MSG_NET_CANNOT_CONNECT, "08001", 21);
        return KO_PIPE_FAILED;
    }
    connection = record;
    // Four characters fill the five-byte tag; the last byte keeps its zero and ends the string.
    std::memcpy(kindTag, "PORT", 4);
    sockaddr_storage local;
    socklen_t localLength = sizeof local;
    auto getName = koSocketAPI.getSockName != nullptr ? koSocketAPI.getSockName : ::getsockname;
    // Stays -1 when the query fails or the family is neither IPv4 nor IPv6. The port arrives in
    // network byte order, so the bytes 05 F1 read as 1521.
    localPort = -1;
    if (getName(record->socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
        if (local.ss_family == AF_INET)
            localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        else if (local.ss_family == AF_INET6)
            localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    }
    if (logging) {
        logDataStream(nullptr, static_cast<unsigned long>(receiveBufferSize), KO_SOCKLOG_RCVBUF_DESIRED,
                      socketBufferSize(record->socket, SO_RCVBUF));
        logDataStream(nullptr, static_cast<unsigned long>(sendBufferSize), KO_SOCKLOG_SNDBUF_DESIRED,
                      socketBufferSize(record->socket, SO_SNDBUF));
        logMessageWithNum("The local port number for this connection is: ", localPort, 1);
    }
    return KO_PIPE_OK;
}

int KoTCPIP::writePipe(const unsigned char* data, unsigned long length, int flag)
{
    timedOut = 0;
    if (connection == nullptr)
        return lost(0);
    if (logging)
        logDataStream(data, length, KO_SOCKLOG_SENT, 0);
    // A short send is not the end: the rest follows until all is out.
    unsigned long sent = 0;
    // If send takes 6 of 10 bytes, the next round offers the remaining 4 from data + 6. A length
    // of 0 sends nothing and succeeds.
    while (sent < length) {
        const ssize_t n =
            send(connection->socket, data + sent, length - sent, MSG_NOSIGNAL | (flag ? MSG_OOB : 0));
        if (n > 0) {
            sent += static_cast<unsigned long>(n);
            continue;
        }
        // errno has a meaning only after a negative result, and it is saved before the log calls
        // can change it.
        const int err = n == 0 ? 0 : errno;
        if (n < 0 && err == EINTR)
            continue;
        if (logging) {
            logMessageWithNum("An error was encountered on a Socket write: ", err, 1);
            logMessageWithNum("\nbyteswritten: ", static_cast<long>(n), 0);
        }
        // EAGAIN counts as a lost connection here, so the write is not tried again.
        if (n == 0 || err == EAGAIN || err == EPIPE || err == ECONNRESET)
            return lost(err);
        if (err == ETIME || err == ETIMEDOUT)
            return KO_PIPE_TIMEOUT;
        addNetLibError(KO_PIPE_FAILED, err);
        return KO_PIPE_FAILED;
    }
    return KO_PIPE_OK;
}

// A failed wait of a read: the status, or 1 to wait again.
int KoTCPIP::pollError(int err, int flag, const char* text)
{
    if (logging)
        logMessageWithNum(text, err, 1);
    // The pipe statuses are 0 or negative, so 1 cannot be confused with one of them.
    if (err == EINTR)
        return 1;
    if (err == EAGAIN || err == EPIPE)
        return lost(err);
    if (err == ETIME || err == ETIMEDOUT) {
        timedOut = 1;
        return flag ? KO_PIPE_PEEK_TIMEOUT : KO_PIPE_TIMEOUT;
    }
    // After a reset the record is closed and freed here, so a caller must not touch connection
    // once it gets a status other than 1.
    if (err == ECONNRESET) {
        int closeCode = 0;
        ConnectionClose(connection, &closeCode);
        if (logging)
            logMessageWithNum("ConnectionClose returned the following NETERR value: ", closeCode, 1);
        ramFreeC(connection);
        connection = nullptr;
        return lost(err);
    }
    addNetLibError(KO_PIPE_FAILED, err);
    return KO_PIPE_FAILED;
}

int KoTCPIP::readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag)
{
    timedOut = 0;
    if (connection == nullptr)
        return lost(0);
    if (received != nullptr)
        *received = 0;
    const char* readError = "An error was encountered on a Socket read: ";
    // A flagged read waits for readWait and a timed one for timeout, both in milliseconds. With
    // neither, the wait is skipped and recv blocks by itself.
    if (flag || timeout != 0) {
        const int wait = flag ? readWait : timeout;
        for (;;) {
            connection->pollRecord.revents = 0;
            const int r = poll(&connection->pollRecord, 1, wait);
            // A hang-up or a socket error also ends the wait with a positive count; recv then
            // tells what happened.
            if (r > 0)
                break;
            if (r == 0) {
                if (flag)
                    timedOut = 1;
                return flag ? KO_PIPE_PEEK_TIMEOUT : KO_PIPE_TIMEOUT;
            }
            const int status = pollError(errno, flag, readError);
            if (status != 1)
                return status;
        }
    }
    // A maximumRead of 0 sets no limit. With 4096, a size of 8192 is cut to 4096 and a size of
    // 1000 stays.
    const unsigned long limit = maximumRead != 0 && maximumRead < size ? static_cast<unsigned long>(maximumRead) : size;
    for (;;) {
        const ssize_t n = recv(connection->socket, buffer, limit, 0);
        if (n > 0) {
            if (received != nullptr)
                *received = static_cast<unsigned long>(n);
            if (logging)
                logDataStream(buffer, static_cast<unsigned long>(n), KO_SOCKLOG_RECEIVED, static_cast<long>(limit));
            return KO_PIPE_OK;
        }
        // Zero bytes mean that the peer has closed its side. A size of 0 would give the same
        // result, so callers need to ask for at least one byte.
        if (n == 0) {
            if (logging)
                logMessage("An error was encountered on a Socket read. bytesread returned 0.", 1);
            int closeCode = 0;
            ConnectionClose(connection, &closeCode);
            if (logging)
                logMessageWithNum("ConnectionClose returned the following NETERR value: ", closeCode, 1);
            ramFreeC(connection);
            connection = nullptr;
            return lost(0);
        }
        const int err = errno;
        if (err == ETIME || err == ETIMEDOUT) {
            if (logging)
                logMessageWithNum(readError, err, 1);
            return KO_PIPE_TIMEOUT;
        }
        // An interrupted recv is repeated directly, without another poll.
        const int status = pollError(err, flag, readError);
        if (status != 1)
            return status;
    }
}

// Waits without reading, so the data stays for the next read. On errors the record is kept, unlike
// in pollError, which frees it after a reset.
int KoTCPIP::peekPipe()
{
    if (connection == nullptr)
        return lost(0);
    for (;;) {
        connection->pollRecord.revents = 0;
        const int r = poll(&connection->pollRecord, 1, readWait);
        if (r > 0)
            return KO_PIPE_OK;
        if (r == 0)
            return KO_PIPE_PEEK_TIMEOUT;
        const int err = errno;
        // The new poll gets the full read wait again, so signals can stretch the total time.
        if (err == EINTR)
            continue;
        if (err == EAGAIN || err == EPIPE || err == ECONNRESET)
            return lost(err);
        if (err == ETIME || err == ETIMEDOUT)
            return KO_PIPE_PEEK_TIMEOUT;
        addNetLibError(KO_PIPE_FAILED, err);
        return KO_PIPE_FAILED;
    }
}

int KoTCPIP::peekTwoPipes(KoTCPIP* first, int* firstStatus, KoTCPIP* second, int* secondStatus, int seconds)
{
    *firstStatus = KO_PIPE_PEEK_TIMEOUT;
    *secondStatus = KO_PIPE_PEEK_TIMEOUT;
    // With one pipe missing there is no wait at all, and the other one keeps the peek time-out
    // status even if it has data.
    if (first->connection == nullptr || second->connection == nullptr) {
        if (first->connection == nullptr) {
            first->connected = 0;
            *firstStatus = KO_PIPE_LOST;
        }
        if (second->connection == nullptr) {
            second->connected = 0;
            *secondStatus = KO_PIPE_LOST;
        }
        return 0;
    }
    // A separate array is used, so the poll records of the two connections stay untouched.
    pollfd both[2] = {{first->connection->socket, POLLIN, 0}, {second->connection->socket, POLLIN, 0}};
    for (;;) {
        both[0].revents = both[1].revents = 0;
        const int r = poll(both, 2, seconds * 1000);
        if (r > 0) {
            if (both[0].revents != 0)
                *firstStatus = KO_PIPE_OK;
            if (both[1].revents != 0)
                *secondStatus = KO_PIPE_OK;
            // A positive return can be this count of ready pipes or the errno value returned
            // below, so callers go by the two statuses.
            return r;
        }
        if (r == 0)
            return 0;
        const int err = errno;
        if (err == EINTR || err == EAGAIN)
            continue;
        // A failed poll does not say which descriptor was at fault, so both pipes get the same
        // status.
        if (err == EPIPE || err == ECONNRESET) {
            *firstStatus = *secondStatus = KO_PIPE_LOST;
            first->connected = second->connected = 0;
        } else if (err == ETIME || err == ETIMEDOUT) {
            *firstStatus = *secondStatus = KO_PIPE_PEEK_TIMEOUT;
        } else {
            *firstStatus = *secondStatus = KO_PIPE_FAILED;
        }
        return err;
    }
}

int KoTCPIP::closePipe()
{
    reset();
    return KO_PIPE_OK;
}

// Settings, the local port and openTimedOut survive, so the object can be opened again as it was
// configured.
void KoTCPIP::reset()
{
    timedOut = 0;
    dropConnection();
    connected = 0;
}

int KoTCPIP::getSocketFamily() const
{
    // The flag is tested as well, because the record can outlive a lost connection.
    if (connection == nullptr || !connected)
        return -1;
    return connection->peer.ss_family;
}

int KoTCPIP::getLocalTextIPv6Address(char* buffer, unsigned long size)
{
    if (size == 0 || buffer == nullptr)
        return 1;
    // Emptied first, so the failures below leave a valid empty string.
    buffer[0] = 0;
    // The test of ipv6IsEnabled also guarantees that getSockName and getNameInfo in the table are
    // not null for the calls below.
    if (getSocketFamily() != AF_INET6 || !ipv6IsEnabled)
        return 1;
    sockaddr_storage local;
    socklen_t length = sizeof local;
    if (koSocketAPI.getSockName(connection->socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 1;
    const socklen_t hostLength = size > 1025 ? 1025 : static_cast<socklen_t>(size);
    // NI_NUMERICHOST asks for the address in digits, so no name lookup takes place.
    if (koSocketAPI.getNameInfo(reinterpret_cast<sockaddr*>(&local), length, buffer, hostLength, nullptr, 0,
                                NI_NUMERICHOST) != 0) {
        // A failed call may have written part of a text.
        buffer[0] = 0;
        return 1;
    }
    return 0;
}
