// The socket object between a connection and a pipe: it chooses plain TCP,
// TLS or TLS in packets from the connection's options, hands the options to
// the pipe, keeps the pipe's time-out by connection state and records the
// negotiated protocol and cipher.  The connection lives in a higher layer, so
// it is reached through KoSocketOwner.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"
#include "platform/kosock.h"

class KoTracing;
class KoSSLSock;

// The connection options the socket reads.
struct KoSocketSettings {
    std::uint32_t encryptionMethod = 0;
    int tlsTunnel = 0;
    const char* trustStore = nullptr;  // "data://" and PEM text for an in-memory store
    const char* trustStorePassword = nullptr;
    const char* keyStore = nullptr;
    const char* keyStorePassword = nullptr;
    const char* keyPassword = nullptr;
    const char* clientCertificate = nullptr;
    const char* clientKey = nullptr;
    const char* hostNameInCertificate = nullptr;
    unsigned short validateServerCertificate = 1;
    const char* configFile = nullptr;
    const char* provider = nullptr;
    const char* providerPath = nullptr;
    int fipsMode = 0;
    const char* sslLibName = nullptr;
    const char* cryptoLibName = nullptr;
    std::int64_t openSSLOptions = 0;
    std::int64_t openSSLMode = 0;
    const char* cipherList = nullptr;
    const char* prngSeedFile = nullptr;
    std::int64_t prngMaxBytes = 0;
    short prngSeedSource = 0;
    int keepAlive = 0;
    int useBlockingConnect = 1;
    std::int64_t sendBufferSize = 0;
    std::int64_t receiveBufferSize = 0;
    std::int64_t defaultSendBufferSize = 0;
    std::int64_t defaultReceiveBufferSize = 0;
    std::int64_t maxReadSize = 0;
    std::int64_t connectionTimeout = 0;
    std::int64_t loginTimeout = 0;   // -1: given as -1
    int loginTimeoutSupported = 1;
    std::int64_t queryTimeout = 0;   // -1: given as -1
    int queryTimeoutSupported = 1;
    int keepConnectionActive = 0;
    unsigned short enablePacketLogging = 0;
    int packetLoggingOptions = 8;
    KoTracing* packetTracer = nullptr;
    int driverNumber = 0;
};

// What the socket needs from its connection.
class KoSocketOwner {
public:
    virtual ~KoSocketOwner() = default;
    virtual const KoSocketSettings& socketSettings() = 0;
    // KeepConnectionActive: a transfer succeeded now.
    virtual void recordActivity() {}
    // Takes the texts (ramFreeC); 1 when they cannot be kept.
    virtual int setSessionInfo(KoWChar* protocol, KoWChar* cipher, KoWChar* enabledProtocols);
    // A read or write timed out while not logging in or connected (HYT00).
    virtual void postTimeoutError();
};

extern const char* const CryptoProtocolVersionNamesU8[6];
extern const std::uint32_t cpvBitValues[6];

class BaseSocket : public KoObject {
public:
    enum : int { STATE_IN_TIMEOUT = 0, STATE_CONNECTED = 1, STATE_LOGGING_IN = 2, STATE_NO_TIMEOUT = 4 };

    explicit BaseSocket(KoSocketOwner* connection);
    BaseSocket(const BaseSocket&) = delete;
    BaseSocket& operator=(const BaseSocket&) = delete;
    ~BaseSocket() override;

    virtual void init(KoSocketOwner* connection);
    int initialize();
    // 0 success, 1 failure.
    virtual int initializeSSL(const KoSocketSettings& s);
    virtual int initializeNoSSL();
    int setOpenSSLConnectOptions(KoSock* pipe, const KoSocketSettings& s, int promoting);
    // Loads OpenSSL for the connection (which seeds its random generator); no socket opens.
    static int seedThePRNG(KoSocketOwner* connection);

    virtual int openPipe() { return -1; }
    int openPipe(const unsigned char* host, unsigned short port, int parallel);
    int openPipe(const unsigned char* host, const unsigned char* port, int parallel);
    int openPipe(const KoWChar* host, unsigned short port, int parallel);
    int openPipe(const KoWChar* host, const KoWChar* port, const KoWChar* instance, int parallel);
    virtual int writePipe(const unsigned char* data, unsigned long length, int flag);
    virtual int readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag);
    virtual void setSocketTimeout(std::uint64_t seconds, std::uint64_t microseconds);
    void setStateLoggingIn();
    void setStateNotLoggingIn();
    void setStateInTimeout(std::uint64_t seconds);
    void setDefaultConnectionTimeout(std::uint64_t seconds);
    int promoteToSSL();
    int setSSLSessionInfo();

    // Names of the protocols whose bit is clear, comma-separated; 0, or 1 when
    // out does not hold them.
    static int enabledProtocols(std::int64_t options, char* out, unsigned long size);
    // Rounds a buffer size up to a multiple of 4096.
    static std::uint64_t roundBufferSize(std::int64_t size);
    static int methodKindFor(std::uint32_t encryptionMethod, int tlsTunnel, int current);

    KoSock* getPipe() const { return pipe; }
    int getState() const { return state; }

private:
    int openOpened(int status, bool sessionInfo);
    void rememberHost(const unsigned char* host, const KoWChar* hostW);

    KoSocketOwner* connection = nullptr;
    int spare = 0;
    KoSock* pipe = nullptr;
    std::uint64_t defaultTimeout = 0;
    int state = STATE_NO_TIMEOUT;
    // The host last opened, for the name check of a promotion to TLS.
    char* openedHost = nullptr;
};
