// The plain TCP pipe: opens through the connection layer (net/ntsock.h),
// sends and receives with poll-based waits, maps system errors to the
// driver's network errors and logs its traffic through the KoSock log.
//
// Every send carries MSG_NOSIGNAL, so a peer that has gone away gives a lost
// connection (-13) and never a SIGPIPE; the process's signal dispositions are
// left alone.  A TLS pipe derives from this one and works on its socket.
#pragma once

#include <cstdint>

#include "net/ntsock.h"
#include "platform/kosock.h"

// The process-wide resolver table and whether it is usable (initSocketAPI).
extern KoSocketAPI koSocketAPI;
extern int ipv6IsEnabled;

class KoTCPIP : public KoSock {
public:
    // Linger modes.
    enum : int { LINGER_OFF = 0, LINGER_ON_0 = 1, LINGER_ON_3 = 2, LINGER_SYSTEM = 3 };

    KoTCPIP();
    // Copies the settings; with take non-zero the open connection (and the
    // log file) moves to the new object.  Without take the copy is not open.
    KoTCPIP(KoTCPIP* from, int take);
    KoTCPIP(const KoTCPIP&) = delete;
    KoTCPIP& operator=(const KoTCPIP&) = delete;
    ~KoTCPIP() override;

    using KoSock::openPipe;
    // 0 opened, -1 failed, -2 timed out.  service "1521@..." gives the port.
    int openPipe(unsigned short port, const KoWChar* hostW, const unsigned char* host, const KoWChar* service,
                 int parallel) override;
    int openPipeUnix(unsigned short port, const KoWChar* hostW, const unsigned char* host, const KoWChar* service,
                     int parallel);
    int closePipe() override;
    int writePipe(const unsigned char* data, unsigned long length, int flag) override;
    int readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag) override;
    void reset() override;

    // Waits up to the read wait for data: 0 ready, -3 nothing, -13 lost, -1 failed.
    int peekPipe();
    // Waits up to seconds for data on either pipe; see the statuses set.
    static int peekTwoPipes(KoTCPIP* first, int* firstStatus, KoTCPIP* second, int* secondStatus, int seconds);

    // 2 IPv4, 10 IPv6, -1 when not connected.
    int getSocketFamily() const;
    // Numeric local address of an IPv6 connection: 0, or 1 with the buffer emptied.
    int getLocalTextIPv6Address(char* buffer, unsigned long size);

    // Fills koSocketAPI once per process: 0 when the resolver is usable.
    static int initSocketAPI();
    // Posts the network error of a pipe status (when reporting errors).
    void addNetLibError(int status, int code);

    void setReadWait(int milliseconds) { readWait = milliseconds; }
    int getReadWait() const { return readWait; }
    void setKeepAlive(int value) { keepAlive = value; }
    void setBlockingConnect(int value) { blockingConnect = value; }
    void setLingerMode(int mode) { lingerMode = mode; }
    int getLingerMode() const { return lingerMode; }
    void setSendBufferSize(std::uint64_t size) { sendBufferSize = size; }
    void setReceiveBufferSize(std::uint64_t size) { receiveBufferSize = size; }
    void setMaximumRead(std::uint64_t size) { maximumRead = size; }
    void setWriteFlag(int flag) { writeFlag = flag; }
    int getWriteFlag() const { return writeFlag; }
    int hasTimedOut() const { return timedOut; }
    int getLocalPort() const { return localPort; }
    const char* getKindTag() const { return kindTag; }
    // The open connection's socket descriptor, -1 without one (for a TLS layer on top).
    int getSocketDescriptor() const { return connection != nullptr ? connection->socket : -1; }
    KoConnection* getConnection() const { return connection; }

protected:
    void dropConnection();
    int lost(int code);
    int pollError(int err, int flag, const char* text);

    char kindTag[5] = {};
    int localPort = -1;
    KoConnection* connection = nullptr;
    int readWait = 1;
    int timedOut = 0;
    int keepAlive = 0;
    int blockingConnect = 1;
    int lingerMode = LINGER_ON_0;
    int writeFlag = 0;
    int openTimedOut = 0;  // the last open ended in a time-out
    std::uint64_t sendBufferSize = 0;
    std::uint64_t receiveBufferSize = 0;
    std::uint64_t maximumRead = 0;
};
