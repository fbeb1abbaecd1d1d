// HTTP and HTTPS front of the stand-in service on loopback.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "script.h"
#include "service.h"

namespace httplib {
class Server;
}

namespace standin {

struct ServerConfig {
  std::string host = "127.0.0.1";
  int port = 0;        // 0: choose one
  std::string cert;    // HTTPS when both are set
  std::string key;
  bool tls13Only = false;  // refuse every TLS version below 1.3
  // httplib serves each open connection on one worker until it closes, idle keep-alive
  // connections included: the pool must outnumber the connections the tests hold open
  // (50 busy clients and 40 idle ones), else new connections wait in the queue.
  int threads = 128;
  int backlog = 256;                 // pending connections the kernel keeps for accept()
  int keepAliveSeconds = 5;          // an idle keep-alive connection frees its worker after this
  int keepAliveMaxCount = 1000;      // requests on one connection before it is closed
  size_t maxInflatedBytes = 64u << 20;  // a compressed request body may inflate to this, else 413
  int readTimeoutSeconds = 5;           // a request (or TLS handshake) that stalls longer is dropped
};

class HttpFront {
 public:
  HttpFront(Service& svc, ServerConfig cfg);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  bool bind(std::string* error);  // after it, port() is known
  void serve();                   // blocks until stop()
  void startInBackground();
  void stop();
  int port() const { return port_; }

 private:
  Service& svc_;
  ServerConfig cfg_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int listenFd_ = -1;  // the listening socket, seen when httplib sets its options
  SSL_CTX* tlsContext_ = nullptr;  // HTTPS only: its session counts (GET /standin/tls)
  std::atomic<long> logins_{0};   // login requests served (GET /standin/logins)
  std::atomic<bool> down_{false}; // every request dropped (GET /standin/down?set=1)
  ScriptPlan script_;              // scripted answers (GET /standin/script)
};

// zlib stream (deflate) or gzip body -> plain bytes.
bool inflateBody(const std::string& in, bool gzip, std::string* out);
enum class Inflate { Ok, Bad, TooLarge };
// The same, refusing a body that inflates to more than limit bytes.
Inflate inflateBody(const std::string& in, bool gzip, std::string* out, size_t limit);
// Plain bytes -> zlib stream (deflate) or gzip body.
bool deflateBody(const std::string& in, bool gzip, std::string* out);
// The answer encoding an Accept-Encoding header asks for: "gzip", "deflate" or "".
std::string chooseEncoding(const std::string& acceptEncoding);

}  // namespace standin
