// TLS in packets: the packet writer and reader behind the TLS pipe's BIO.
#include "net/kotlspkt.h"

#include <cstring>

#include "core/koerror.h"
#include "core/ramgbvar.h"

KoSSLSS::KoSSLSS() { protocolKind = KO_PROTOCOL_TLS_PACKETS; }

KoSSLSS::KoSSLSS(KoTCPIP* from, int take) : KoSSLSock(from, take) { protocolKind = KO_PROTOCOL_TLS_PACKETS; }

KoSSLSS::~KoSSLSS() { ramFreeC(packetBuffer); }

// Installs the BIO callbacks and the host name first, then calls the KoTCPIP version directly, so
// that only the TCP connection is made and no handshake starts. state is left alone: while it is
// STATE_PLAIN, reads and writes bypass TLS.
int KoSSLSS::openPipe(unsigned short port, const KoWChar* hostW, const unsigned char* host, const KoWChar* service,
                      int parallel)
{
    if (setSSLBioCallbacks() != 0 || setHostName(hostW, host) != 0)
        return -1;
    return KoTCPIP::openPipe(port, hostW, host, service, parallel) == 0 ? 0 : -1;
}

int KoSSLSS::openSSL(int newState)
{
    // Set before the handshake because sslcb_write and sslcb_read look at state on each call to
    // choose between framed and bare records. A remainder from an earlier packet would make the
    // first header read as payload, hence the reset of bytesLeft.
    state = newState;
    bytesLeft = 0;
    if (setSSLBioCallbacks() != 0 || openSSLSession() != 0)
        return -1;
    // Records still held back close the last framed flight.
    if (sslcb_flush() != 0)
        return -1;
    // Only after the flush: sslcb_write stops framing as soon as state changes, so a packet still
    // held would then be overtaken by bare records.
    state = STATE_BARE;
    return 0;
}

int KoSSLSS::writePipe(const unsigned char* data, unsigned long length, int flag)
{
    if (state == STATE_PLAIN)
        return KoTCPIP::writePipe(data, length, flag);
    return KoSSLSock::writePipe(data, length, flag);
}

int KoSSLSS::readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag)
{
    if (state == STATE_PLAIN)
        return KoTCPIP::readPipe(buffer, size, received, flag);
    return KoSSLSock::readPipe(buffer, size, received, flag);
}

// Sends the first length bytes of the packet buffer and drops the packet.
int KoSSLSS::sendPending(unsigned long length)
{
    // The packet is dropped whether or not the write worked, so pendingLength is 0 again and the
    // next sslcb_write starts a new one.
    const int rc = rawWrite(packetBuffer, length);
    ramFreeC(packetBuffer);
    packetBuffer = nullptr;
    pendingLength = 0;
    buffered = 0;
    return rc;
}

int KoSSLSS::sslcb_write(BIO* bio, const char* data, int length)
{
    if (state != STATE_PACKETS)
        return KoSSLSock::sslcb_write(bio, data, length);
    if (length <= 0)
        return length;
    const auto n = static_cast<unsigned long>(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // pendingLength is the length announced in the header, buffered what is really held. A 6-byte
    // record of type 20 gives 14 for both; a 45-byte handshake record after it raises
    // pendingLength to 59 (header bytes 0x00, 0x3B), and the 14 held bytes go out followed by the
    // 45 directly.
    if (pendingLength == 0) {
        packetBuffer = static_cast<unsigned char*>(ramAlloc(KO_TLS_PACKET_BUFFER));
        if (packetBuffer == nullptr)
            return -1;
        std::memset(packetBuffer, 0, 8);
        packetBuffer[0] = 0x12;
        packetBuffer[1] = 0x01;
        buffered = 8;
        pendingLength = 8 + n;
    } else {
        pendingLength += n;
    }
    // The length field is 16 bits and the packet must fit its buffer.
    if (pendingLength > KO_TLS_PACKET_BUFFER) {
        ramFreeC(packetBuffer);
        packetBuffer = nullptr;
        pendingLength = 0;
        buffered = 0;
        ioStatus = KO_PIPE_FAILED;
        return -1;
    }
    packetBuffer[2] = static_cast<unsigned char>(pendingLength >> 8);
    packetBuffer[3] = static_cast<unsigned char>(pendingLength & 0xFF);
    // The first byte is taken as the record type, so each call must begin at a record boundary.
    const unsigned char type = bytes[0];
    // Alert, handshake and application data records, and a first byte of 0x80, complete the packet
    // and send it; anything else waits in the buffer for a later record or sslcb_flush.
    if (type == 21 || type == 22 || type == 23 || type == 0x80) {
        if (sendPending(buffered) != 0 || rawWrite(bytes, n) != 0) {
            ioStatus = KO_PIPE_FAILED;
            return -1;
        }
        return length;
    }
    if (type == 20)
        changeCipherSpecSeen = 1;
    // This fits because pendingLength, already checked against the buffer size, counts these n
    // bytes too.
    std::memcpy(packetBuffer + buffered, bytes, n);
    buffered += n;
    return length;
}

int KoSSLSS::sslcb_flush()
{
    if (pendingLength == 0)
        return 0;
    if (sendPending(buffered) != 0) {
        ioStatus = KO_PIPE_FAILED;
        return -1;
    }
    return 0;
}

int KoSSLSS::sslcb_read(BIO* bio, char* buffer, int length)
{
    if (state != STATE_PACKETS)
        return KoSSLSock::sslcb_read(bio, buffer, length);
    if (length <= 0)
        return 0;
    if (bytesLeft == 0) {
        unsigned char header[8];
        unsigned long have = 0;
        // TCP may deliver the header in pieces, so it is collected until all 8 bytes are there.
        while (have < 8) {
            unsigned long got = 0;
            const int rc = rawRead(bio, header + have, 8 - have, &got);
            if (rc != 0) {
                ioStatus = rc;
                return -1;
            }
            have += got;
        }
        // The total includes the header: bytes 0x01, 0x05 give 261, which leaves 253 bytes of
        // payload.
        const unsigned long total = (static_cast<unsigned long>(header[2]) << 8) | header[3];
        // A length below the header's own size cannot frame anything.
        if (total < 8) {
            ioStatus = KO_PIPE_FAILED;
            return -1;
        }
        bytesLeft = total - 8;
        if (bytesLeft == 0)
            return sslcb_read(bio, buffer, length);
    }
    // A read stops at the packet's end, otherwise the next header would reach the TLS library as
    // record data.
    const unsigned long want = bytesLeft < static_cast<unsigned long>(length) ? bytesLeft : static_cast<unsigned long>(length);
    unsigned long got = 0;
    const int rc = rawRead(bio, reinterpret_cast<unsigned char*>(buffer), want, &got);
    if (rc != 0) {
        ioStatus = rc;
        return -1;
    }
    bytesLeft -= got;
    return static_cast<int>(got);
}
