// Loopback peers for the libcurl client tests: a plain HTTP server, an HTTP
// CONNECT proxy and a SOCKS 4/4A/5 proxy, each on a thread at an ephemeral
// port of 127.0.0.1, recording what the client sent.
#pragma once

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/libmain.h"
#include "test_loopback.h"

namespace curltest {

// For one scope the install directory is a private folder whose lib/ holds the
// HTTP client library, as an installed driver has it; the previous setting
// comes back at the end (a library loaded meanwhile stays loaded).
class CurlInstallDir {
public:
    explicit CurlInstallDir(const char* library)
    {
        const char* old = std::getenv("NX_INSTALLDIR");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        char tmpl[] = "/tmp/kocurlinst_XXXXXX";
        dir_ = mkdtemp(tmpl);
        const std::string lib = dir_ + "/lib";
        ::mkdir(lib.c_str(), 0700);
        // The name the set being built loads: libnxcurl28.so or libnycurl28.so.
        const std::string link = lib + "/lib" KO_PREFIX_STR "curl28.so";
        if (::symlink(library, link.c_str()) != 0)
            std::perror("symlink");
        ::setenv("NX_INSTALLDIR", dir_.c_str(), 1);
        bosSetInstallDir(nullptr);
    }
    ~CurlInstallDir()
    {
        if (hadOld_)
            ::setenv("NX_INSTALLDIR", old_.c_str(), 1);
        else
            ::unsetenv("NX_INSTALLDIR");
        bosSetInstallDir(nullptr);
        const std::string rm = "rm -rf '" + dir_ + "'";
        if (std::system(rm.c_str()) != 0)
            std::perror("rm");
    }
    CurlInstallDir(const CurlInstallDir&) = delete;
    CurlInstallDir& operator=(const CurlInstallDir&) = delete;

private:
    std::string dir_;
    std::string old_;
    bool hadOld_ = false;
};

// Waits for data at most 20 s: a stuck peer ends its thread instead of the test.
inline bool waitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20000) == 1;
}

// Reads one byte stream until marker (kept in *out); false on close or time-out.
inline bool readUntil(int fd, const std::string& marker, std::string* out)
{
    char c;
    while (out->find(marker) == std::string::npos) {
        if (!waitReadable(fd) || ::recv(fd, &c, 1, 0) != 1)
            return false;
        out->push_back(c);
    }
    return true;
}

inline bool readExactly(int fd, size_t n, std::string* out)
{
    char buf[4096];
    while (n > 0) {
        if (!waitReadable(fd))
            return false;
        const ssize_t got = ::recv(fd, buf, n < sizeof buf ? n : sizeof buf, 0);
        if (got <= 0)
            return false;
        out->append(buf, static_cast<size_t>(got));
        n -= static_cast<size_t>(got);
    }
    return true;
}

inline bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The value of a header (case-insensitive name) in a request head, "" when absent.
inline std::string headerValue(const std::string& head, const std::string& name)
{
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ":";
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find(key);
    if (at == std::string::npos)
        return "";
    size_t start = at + key.size();
    while (start < head.size() && head[start] == ' ')
        ++start;
    const size_t end = head.find("\r\n", start);
    return head.substr(start, end - start);
}

// One request seen by a peer.
struct Seen {
    std::string head;
    std::string body;
};

// Answers every request of every connection with answer(request) until stopped.
class HttpPeer {
public:
    explicit HttpPeer(std::function<std::string(const Seen&, size_t index)> answer) : answer_(std::move(answer))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~HttpPeer()
    {
        stop_ = true;
        thread_.join();
    }
    unsigned short port() const { return listener_.port(); }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }

private:
    void run()
    {
        while (!stop_) {
            const int fd = listener_.accept(100);
            if (fd < 0)
                continue;
            for (;;) {
                Seen s;
                if (!readUntil(fd, "\r\n\r\n", &s.head))
                    break;
                const std::string length = headerValue(s.head, "Content-Length");
                if (!length.empty() && !readExactly(fd, std::strtoul(length.c_str(), nullptr, 10), &s.body))
                    break;
                size_t index;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    seen_.push_back(s);
                    index = seen_.size() - 1;
                }
                if (!writeAll(fd, answer_(s, index)))
                    break;
            }
            ::close(fd);
        }
    }

    kotest::Listener listener_;
    std::function<std::string(const Seen&, size_t)> answer_;
    std::mutex lock_;
    std::vector<Seen> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline std::string okAnswer(const std::string& body, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// After a tunnel is set up, every chunk the client sends comes back as "echo:" + chunk.
inline void echo(int fd)
{
    char buf[1024];
    while (waitReadable(fd)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        if (!writeAll(fd, "echo:" + std::string(buf, static_cast<size_t>(n))))
            return;
    }
}

// Accepts connections until stopped, each served by handler on a thread of
// its own (a client may open a second connection while the first waits).
class Acceptor {
public:
    explicit Acceptor(std::function<void(int)> handler) : handler_(std::move(handler))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Acceptor() { join(); }
    unsigned short port() const { return listener_.port(); }
    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (std::thread& t : served_)
            t.join();
        served_.clear();
    }

private:
    void run()
    {
        while (!stop_) {
            const int fd = listener_.accept(100);
            if (fd < 0)
                continue;
            served_.emplace_back([this, fd] {
                handler_(fd);
                ::close(fd);
            });
        }
    }

    kotest::Listener listener_;
    std::function<void(int)> handler_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> served_;
    std::thread thread_;
};

// An HTTP CONNECT proxy for one connection; with credentials it asks for
// Basic authentication ("user:password" in Base64 is expected).
class ConnectProxy {
public:
    // refusal: a status line the proxy answers every CONNECT with instead.
    explicit ConnectProxy(std::string expectedAuthorization = "", std::string refusal = "")
        : expected_(std::move(expectedAuthorization)), refusal_(std::move(refusal)),
          acceptor_([this](int fd) { serve(fd); })
    {
    }
    unsigned short port() const { return acceptor_.port(); }
    // The recorded fields are read after this.
    void join() { acceptor_.join(); }
    // Request lines of every CONNECT received, in order, and their credentials.
    std::vector<std::string> requests;
    std::vector<std::string> authorizations;
    bool tunnelled = false;

private:
    void serve(int fd)
    {
        for (int round = 0; round < 3; ++round) {
            std::string head;
            if (!readUntil(fd, "\r\n\r\n", &head))
                return;
            const std::string auth = headerValue(head, "Proxy-Authorization");
            {
                std::lock_guard<std::mutex> g(lock_);
                requests.push_back(head.substr(0, head.find("\r\n")));
                authorizations.push_back(auth);
            }
            if (!refusal_.empty()) {
                writeAll(fd, "HTTP/1.1 " + refusal_ + "\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            if (!expected_.empty() && auth != "Basic " + expected_) {
                if (!writeAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"tunnel\"\r\nContent-Length: 0\r\n\r\n"))
                    return;
                continue;
            }
            if (!writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n"))
                return;
            tunnelled = true;
            echo(fd);
            return;
        }
    }

    std::string expected_;
    std::string refusal_;
    std::mutex lock_;
    Acceptor acceptor_;
};

// A SOCKS proxy for one connection: versions 4 (and 4A) and 5 without
// authentication; records the version and the destination asked for.
class SocksProxy {
public:
    SocksProxy() : acceptor_([this](int fd) { serve(fd); }) {}
    unsigned short port() const { return acceptor_.port(); }
    // The recorded fields are read after this.
    void join() { acceptor_.join(); }
    int version = 0;
    std::string destination;  // "host:port", the host as text or dotted address
    bool byName = false;      // the client left the name to the proxy

private:
    void serve(int fd)
    {
        if (handshake(fd))
            echo(fd);
    }

    static std::string dotted(const unsigned char* a)
    {
        return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
               std::to_string(a[3]);
    }

    bool handshake(int fd)
    {
        std::string first;
        if (!readExactly(fd, 1, &first))
            return false;
        version = static_cast<unsigned char>(first[0]);
        if (version == 4) {
            std::string head;
            if (!readExactly(fd, 7, &head))  // command, port, address
                return false;
            std::string user;
            if (!readUntil(fd, std::string(1, '\0'), &user))
                return false;
            const auto* a = reinterpret_cast<const unsigned char*>(head.data() + 3);
            const int port = static_cast<unsigned char>(head[1]) * 256 + static_cast<unsigned char>(head[2]);
            std::string host = dotted(a);
            if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] != 0) {  // 4A: the name follows
                host.clear();
                if (!readUntil(fd, std::string(1, '\0'), &host))
                    return false;
                host.pop_back();
                byName = true;
            }
            destination = host + ":" + std::to_string(port);
            return writeAll(fd, std::string("\0\x5A\0\0\0\0\0\0", 8));
        }
        if (version != 5)
            return false;
        std::string methods;
        if (!readExactly(fd, 1, &methods) || !readExactly(fd, static_cast<unsigned char>(methods[0]), &methods))
            return false;
        if (!writeAll(fd, std::string("\x05\x00", 2)))
            return false;
        std::string req;
        if (!readExactly(fd, 4, &req))
            return false;
        std::string host;
        const int type = static_cast<unsigned char>(req[3]);
        if (type == 1) {
            std::string a;
            if (!readExactly(fd, 4, &a))
                return false;
            host = dotted(reinterpret_cast<const unsigned char*>(a.data()));
        } else if (type == 3) {
            std::string n;
            if (!readExactly(fd, 1, &n) || !readExactly(fd, static_cast<unsigned char>(n[0]), &host))
                return false;
            byName = true;
        } else {
            return false;
        }
        std::string p;
        if (!readExactly(fd, 2, &p))
            return false;
        destination = host + ":" + std::to_string(static_cast<unsigned char>(p[0]) * 256 + static_cast<unsigned char>(p[1]));
        return writeAll(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x10\x92", 10));
    }

    Acceptor acceptor_;
};

} // namespace curltest
