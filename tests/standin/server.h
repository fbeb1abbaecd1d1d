// HTTP and HTTPS front of the stand-in service on loopback.
#pragma once

#include <memory>
#include <string>
#include <thread>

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
  int threads = 32;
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
};

// zlib stream (deflate) or gzip body -> plain bytes.
bool inflateBody(const std::string& in, bool gzip, std::string* out);
// Plain bytes -> zlib stream (deflate) or gzip body.
bool deflateBody(const std::string& in, bool gzip, std::string* out);
// The answer encoding an Accept-Encoding header asks for: "gzip", "deflate" or "".
std::string chooseEncoding(const std::string& acceptEncoding);

}  // namespace standin
