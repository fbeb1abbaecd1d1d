// The TLS client pipe: a TCP pipe whose traffic runs through OpenSSL 3.0
// bound at run time.  OpenSSL reads and writes the socket descriptor itself,
// or, with the custom BIO (packet logging, framed handshakes), the records
// pass the pipe's own send and receive.  Either way a read waits through the
// read BIO's callback (handle_read_timeout), armed for the handshake and for
// each flagged or timed read; no TLS write raises SIGPIPE.  Plaintext reaches
// the traffic log only through the owner's dump filter; without one only the
// header lines are written.  With the custom BIO the records themselves are
// logged by the TCP pipe's send and receive, as any traffic.
#pragma once

#include <cstdint>

#include "net/kosslmap.h"
#include "net/kotcpip.h"

// Application data goes out and is read in records of at most this size.
constexpr unsigned long KO_TLS_PIECE = 16300;

class KoSSLSock : public KoTCPIP, public KoCryptoAPI, public KoBioSocket {
public:
    KoSSLSock();
    KoSSLSock(KoTCPIP* from, int take);
    ~KoSSLSock() override;

    // Setters copy their texts; 1 only when out of memory (or as noted).
    int setTrustStore(const char* path, const char* password);
    int setKeyStore(const char* path, const char* keyStorePassword, const char* keyPassword);
    int setClientCertificates(const char* certificate, const char* key);
    int setCertificateHostName(const char* name);  // null gives 1
    int setHostName(const KoWChar* hostW, const unsigned char* host);
    int setOpenSSLConfigFile(const char* name);     // null: 7581
    int setOpenSSLProvider(const char* name);       // null: 7582
    int setOpenSSLProviderPath(const char* path);   // null: 7584
    void setSSLLibName(const char* name);
    void setValidateServerCertificate(unsigned short v) { validateServerCertificate = v; }
    unsigned short getValidateServerCertificate() const { return validateServerCertificate; }
    void setFIPSMode(int value) { fipsMode = value; }
    void setMethodKind(int kind) { methodKind = kind; }
    int getMethodKind() const { return methodKind; }
    void addOptions(std::int64_t bits) { options |= bits; }
    std::int64_t getOptions() const { return options; }
    void addMode(std::int64_t bits) { mode |= bits; }
    void setCipherList(const char* list) { cipherList = list; }
    void setApplyAllWorkarounds(int on) { applyAllWorkarounds = on; }
    void setHandshakeWait(int ms) { handshakeWait = ms; }
    void setVerificationFailed() { verificationFailed = 1; }
    int getVerificationFailed() const { return verificationFailed; }
    int isSessionOpen() const { return sessionOpen; }
    void setThreeZeroMode() { threeZeroMode = 1; }
    // 1: records pass the custom BIO (the pipe's own send and receive);
    // 0: OpenSSL reads and writes the descriptor.  Read at the next session.
    void setUseCallbacks(int on) { useCallbacks = on; }
    int getUseCallbacks() const { return useCallbacks; }
    // The session's read BIO waits before each read (for tests).
    int isReadWaitArmed() const { return readWaitTarget != nullptr; }

    // 0, or -1 with the errors posted.  loadOnly: libraries only.
    int initSSL(int loadOnly);
    int initializeCallMapper();
    void cleanupSSLCallMapper();
    const SSL_METHOD* getSSLMethod();
    int setSSLBioCallbacks();
    int openSSLSession();
    int startSSL();
    virtual int openSSL(int state);

    using KoTCPIP::openPipe;
    int openPipe(unsigned short port, const KoWChar* hostW, const unsigned char* host, const KoWChar* service,
                 int parallel) override;
    int closePipe() override;
    void closeSSL();
    void reset() override;
    int writePipe(const unsigned char* data, unsigned long length, int flag) override;
    int readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag) override;
    int writeSSL(const unsigned char* data, unsigned long length);
    int readSSL(unsigned char* buffer, unsigned long size, unsigned long* received);

    // New UTF-16 texts (the old one freed); 1 when out of memory or no session.
    int getSSLCPVNameUsed(KoWChar** out);
    int getSSLCipherNameUsed(KoWChar** out);
    // 0 match (or the verification result), 50 no certificate or no match.
    long checkPeerCertificateHostName();
    long handle_read_timeout() override;
    void closeCryptoCallMapper() override;
    int seed_prng();

    static char* getProvider(const char* text);
    static void versionToString(char* buffer, unsigned long size, std::uint64_t version);

    KoSSLCallMapper* getSSLMapper() const { return sslMapper; }
    SSL_CTX* getContext() const { return context; }
    SSL* getConnectionObject() const { return ssl; }

    // The record transport; a packet-framing pipe replaces these.
    virtual int sslcb_write(BIO* bio, const char* data, int length);
    virtual int sslcb_read(BIO* bio, char* buffer, int length);
    // Sends what the transport holds back; 0 or -1.
    virtual int sslcb_flush() { return 0; }

protected:
    // Send and receive the records on the TCP pipe, which logs them as it
    // logs any traffic when logging is on (the plaintext has its own lines,
    // behind the owner's filter: logPlain).
    int rawWrite(const unsigned char* data, unsigned long length);
    int rawRead(BIO* bio, unsigned char* buffer, unsigned long size, unsigned long* received);
    void postIoError(int sslError);
    int failSession(unsigned short message, const char* state, long native);
    int useClientIdentity();
    int prepareTrust(X509_STORE** created);
    void logPlain(const unsigned char* data, unsigned long length, int kind, long other);
    // The read BIO's wait callback: armed, each read first waits up to the
    // read wait (handle_read_timeout); disarmed, a read blocks.  0 or -1.
    int armReadWait();
    void disarmReadWait();

    struct Transport : KoBioTransport {
        KoSSLSock* owner = nullptr;
        int write(BIO* bio, const char* buffer, int length) override { return owner->sslcb_write(bio, buffer, length); }
        int read(BIO* bio, char* buffer, int length) override { return owner->sslcb_read(bio, buffer, length); }
    };

    const SSL_METHOD* method = nullptr;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* readBio = nullptr;
    BIO* preparedBio = nullptr;
    BIO_METHOD* bioMethod = nullptr;
    Transport transport;
    KoBioCallbackData callbackData{};
    std::int64_t options = 0;
    int applyAllWorkarounds = 1;
    std::int64_t mode = 0;
    int sessionOpen = 0;
    char* trustStore = nullptr;
    char* trustStorePassword = nullptr;
    char* keyStore = nullptr;
    char* keyStorePassword = nullptr;
    char* keyPassword = nullptr;
    char* clientCertificate = nullptr;
    char* clientKey = nullptr;
    char* hostNameInCertificate = nullptr;
    char* configFile = nullptr;
    char* provider = nullptr;
    char* providerPath = nullptr;
    char* serverHostName = nullptr;
    unsigned short validateServerCertificate = 1;
    int fipsMode = 0;
    unsigned char threeZeroMode = 0;
    int methodKind = 4;
    const char* cipherList = nullptr;
    KoSSLCallMapper* sslMapper = nullptr;
    int sslLibNameSet = 0;
    char sslLibName[1025] = {};
    int handshakeWait = 30000;
    X509* peerCertificate = nullptr;
    int verificationFailed = 0;
    int useCallbacks = 1;
    // The session reads and writes the descriptor (no custom BIO).
    int directDescriptor = 0;
    // This socket while the read BIO's wait callback is armed, else null.
    KoSSLSock* readWaitTarget = nullptr;
    // Status of the last failed record send or receive (0 none).
    int ioStatus = 0;
    void (*bioSetFlags)(BIO*, int) = nullptr;
    void (*bioClearFlags)(BIO*, int) = nullptr;
};
