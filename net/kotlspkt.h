// TLS whose handshake travels in packets with an 8-byte header (type 0x12,
// status 0x01, big-endian total length, four zero bytes); before TLS is
// switched on the pipe is plain TCP, after the handshake records flow bare.
#pragma once

#include "net/kotls.h"

// Bytes of one outgoing packet, header included.
constexpr unsigned long KO_TLS_PACKET_BUFFER = 8192;

class KoSSLSS : public KoSSLSock {
public:
    enum : int { STATE_PLAIN = 0, STATE_PACKETS = 1, STATE_BARE = 2 };

    KoSSLSS();
    KoSSLSS(KoTCPIP* from, int take);
    ~KoSSLSS() override;

    using KoSSLSock::openPipe;
    // Plain TCP: the handshake waits for openSSL.
    int openPipe(unsigned short port, const KoWChar* hostW, const unsigned char* host, const KoWChar* service,
                 int parallel) override;
    // state 1 frames the handshake in packets; 0 or -1.
    int openSSL(int state) override;
    int writePipe(const unsigned char* data, unsigned long length, int flag) override;
    int readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag) override;

    int sslcb_write(BIO* bio, const char* data, int length) override;
    int sslcb_read(BIO* bio, char* buffer, int length) override;
    int sslcb_flush() override;

    int getState() const { return state; }
    // A peer that switches the framing itself (tests drive the framing this way).
    void setState(int value) { state = value; }
    int sawChangeCipherSpec() const { return changeCipherSpecSeen; }

private:
    int sendPending(unsigned long length);

    int state = STATE_PLAIN;
    int changeCipherSpecSeen = 0;
    unsigned long bytesLeft = 0;
    unsigned long pendingLength = 0;
    unsigned long buffered = 0;  // bytes in packetBuffer, header included
    unsigned char* packetBuffer = nullptr;
};
