// One TCP client connection on a caller-allocated record: name resolution
// (any address family through a resolver table, or IPv4 only), one attempt
// per address or all at once within a time budget, socket options, reads and
// writes.  Nothing here posts to the thread's error list: each function
// reports through its result, an error-code out-parameter (set to 0 on entry)
// and the record's last-error fields; KoTCPIP turns those into messages.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>

// The resolver functions, looked up once per process in the process itself
// (KoTCPIP::initSocketAPI); tests may hand the open a table of their own.
struct KoSocketAPI {
    int (*getAddrInfo)(const char* node, const char* service, const struct addrinfo* hints,
                       struct addrinfo** result);
    void (*freeAddrInfo)(struct addrinfo* list);
    const char* (*gaiStrError)(int code);
    unsigned int (*ifNameToIndex)(const char* name);  // may be null
    int (*getSockName)(int fd, struct sockaddr* address, socklen_t* length);
    int (*getNameInfo)(const struct sockaddr* address, socklen_t length, char* host, socklen_t hostLength,
                       char* service, socklen_t serviceLength, int flags);
    int scopeFlag;  // the resolver takes "host%scope" (assumed until a scoped open learns otherwise)
    int probeFlag;  // scopeFlag has been settled
};

// Error codes the layer chooses itself; all others are system error numbers.
enum : int {
    KO_CONN_ERROR = 11,    // EAGAIN
    KO_CONN_TIMEDOUT = 110 // ETIMEDOUT
};

// At most this many attempts run at once in parallel mode.
constexpr int kKoConnMaxParallel = 10;

// Allocate ConnectionObjectSize() bytes zero-filled, then set the options.
struct KoConnection {
    std::int32_t socket;      // -1 when none
    struct pollfd pollRecord; // the socket and POLLIN once open; fd -1 after a close
    std::uint16_t port;       // host order
    struct sockaddr_storage peer; // the address connected to (family in the first word)
    std::int16_t errorCode;
    std::uint16_t errorClass; // 11 whenever an error is recorded
    const char* functionName;
    const char* operationName; // points into operationText
    char message[256];         // "%s (%s())." of function and operation
    std::uint32_t sendBufferSize;    // desired SO_SNDBUF, 0 keeps the system's
    std::uint32_t receiveBufferSize; // desired SO_RCVBUF, 0 keeps the system's
    std::int32_t keepAlive;
    std::int32_t blocking;    // non-zero: blocking connects (sequential opens only)
    std::int32_t lingerFlag;  // non-zero: apply lingerValue
    struct linger lingerValue;
    char operationText[256];  // own copy, so a caller's host text may go away
};

// Opens the first address of host that answers.  host may carry an IPv6 scope
// after '%'.  budgetMs < 0: no limit.  1 connected, 0 failed.
int ConnectionOpenParallel(KoConnection* c, const char* host, unsigned short port, int* code, KoSocketAPI* api,
                           long budgetMs, int parallel);
int ConnectionOpen(KoConnection* c, const char* host, unsigned short port, int* code, KoSocketAPI* api,
                   long budgetMs);
int ConnectionOpenV4(KoConnection* c, const char* host, unsigned short port, int* code, long budgetMs);

// Bytes received (> 0), or 0 on failure (10 s wait for data).
int ConnectionRead(KoConnection* c, void* buffer, unsigned short size, unsigned short, unsigned short, int* code);
// The whole length, or 0 on failure.
int ConnectionWrite(KoConnection* c, const void* data, unsigned short length, int* code);
int ConnectionWriteOOB(KoConnection* c, const void* data, unsigned short length, int* code);
// Writes out, then reads into in: bytes received, or 0.
int ConnectionTransact(KoConnection* c, void* in, const void* out, unsigned short outLength, unsigned short inSize,
                       unsigned short, unsigned short, int* code);
// 1 when nothing was open or the close succeeded; the socket is forgotten either way.
int ConnectionClose(KoConnection* c, int* code);
int ConnectionCheckForData(KoConnection* c, std::int64_t* hasData, int* code);
// Each out-pointer may be null; always 1.
int ConnectionError(KoConnection* c, int* code, const char** message, int* errorClass);
// Null on success (4 bytes in out, network order); else the failing operation's name.
const char* MapHostNameToAddressV4(KoConnection* c, const char* host, unsigned char out[4], int* code);

unsigned long ConnectionVer();
int ConnectionStatus();
void ConnectionMode();
unsigned long ConnectionObjectSize();
// Not supported: the count becomes 0 and the result is 2.
int ConnectionServerEnum(void*, void*, unsigned short* count);
int ConnectionServerEnumW(void*, void*, unsigned short* count);

// Records an error in c; errorClass -1 means 11.
void setError(KoConnection* c, const char* function, const char* operation, int code, int errorClass);
