// A TCP forwarder between the driver and a stand-in that breaks a connection
// the way a network does: armed, it resets the client's connection at the
// first byte of the service's next answer, so the request has reached the
// service (and ran there) while no byte of its answer reaches the client.
// Or the server goes away: the next answer is held back, the client's
// connection closed, and the port stops listening (a connect is refused) or
// closes every connection it accepts at once (a TLS handshake fails).
// It forwards bytes as they are, TLS included.  Defined in tcp_cutter.cpp,
// which is compiled on its own.
#pragma once

#include <string>

namespace dmfixture {

class TcpCutter {
public:
    // Forwards each connection made to listenHost:port() to host:targetPort.
    TcpCutter(const std::string& host, int targetPort, const std::string& listenHost = "127.0.0.1");
    ~TcpCutter();
    TcpCutter(const TcpCutter&) = delete;
    TcpCutter& operator=(const TcpCutter&) = delete;

    // The loopback port it listens on (0 when it could not start).
    int port() const { return port_; }
    // The next answer that starts on any connection resets that connection.
    void armReset();
    // The next answer that starts is never delivered: its connection is
    // closed and the server is gone, until back().  refuse: connects are
    // refused; else each is accepted and closed at once.
    void armGone(bool refuse);
    // The server hangs: from now on every connection, kept ones included,
    // takes what the client sends and answers nothing, until back().
    void armSilent();
    // The server goes away now, as armGone does at the next answer: every
    // connection is closed and connects are refused, until back().
    void goneNow();
    // Listens and forwards again, on the same port.
    void back();
    // From now on a connection the server closes stays open towards the
    // client: what the server sent before its FIN (a TLS close notice) is
    // passed on, the FIN is held, and a request the client sends on it is
    // answered with a reset, as the closed server's own socket would.
    void holdServerClose();
    // Connections reset so far, connections accepted, and connections the
    // server closed (an idle keep-alive connection's end, say).
    long resets() const;
    long accepted() const;
    long serverCloses() const;
    // Answers held back by a server that went away.
    long held() const;
    // Requests a hanging server took (armSilent; cancels not counted), and
    // connections it accepted.
    long silentRequests() const;
    long silentAccepted() const;

private:
    struct State;
    State* state_;
    int port_ = 0;
};

}  // namespace dmfixture
