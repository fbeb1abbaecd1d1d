#include "server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace standin {

Inflate inflateBody(const std::string& in, bool gzip, std::string* out, size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, gzip ? 31 : 15) != Z_OK) return Inflate::Bad;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  out->clear();
  char buf[65536];
  int rc = Z_OK;
  bool tooLarge = false;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t got = sizeof buf - z.avail_out;
    // Checked before the bytes are kept: a small body must not fill the memory.
    if (got > limit - out->size()) {
      tooLarge = true;
      break;
    }
    out->append(buf, got);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input ended early
  }
  inflateEnd(&z);
  if (tooLarge) {
    out->clear();
    return Inflate::TooLarge;
  }
  return rc == Z_STREAM_END && z.avail_in == 0 ? Inflate::Ok : Inflate::Bad;
}

bool inflateBody(const std::string& in, bool gzip, std::string* out) {
  return inflateBody(in, gzip, out, std::string().max_size()) == Inflate::Ok;
}

bool deflateBody(const std::string& in, bool gzip, std::string* out) {
  z_stream z{};
  // Answers can be pages of a megabyte: the fastest level keeps the service cheap.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  out->resize(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

std::string chooseEncoding(const std::string& acceptEncoding) {
  bool gzip = false, deflate = false;
  size_t pos = 0;
  while (pos <= acceptEncoding.size()) {
    size_t comma = acceptEncoding.find(',', pos);
    if (comma == std::string::npos) comma = acceptEncoding.size();
    std::string item = acceptEncoding.substr(pos, comma - pos);
    pos = comma + 1;
    std::string name = item.substr(0, item.find(';'));
    std::string params = item.size() > name.size() ? item.substr(name.size() + 1) : "";
    auto trim = [](std::string& t) {
      const size_t b = t.find_first_not_of(" \t");
      const size_t e = t.find_last_not_of(" \t");
      t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    };
    trim(name);
    trim(params);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : params) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
    // q=0 (also 0.0, 0.00, 0.000) refuses the coding.
    const bool refused = params.rfind("q=0", 0) == 0 &&
                         params.find_first_not_of("0.", 2) == std::string::npos;
    if (refused) continue;
    gzip = gzip || name == "gzip" || name == "x-gzip";
    deflate = deflate || name == "deflate";
  }
  return gzip ? "gzip" : deflate ? "deflate" : "";
}

HttpFront::HttpFront(Service& svc, ServerConfig cfg) : svc_(svc), cfg_(std::move(cfg)) {}

HttpFront::~HttpFront() { stop(); }

namespace {

// The answer being written on this worker ends its connection (a
// close-notify fault): read by the logger, which runs once it is written.
thread_local bool closeAfterAnswer = false;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool HttpFront::bind(std::string* error) {
  if (!cfg_.cert.empty() || !cfg_.key.empty()) {
    if (cfg_.cert.empty() || cfg_.key.empty()) {
      *error = "HTTPS needs both --cert and --key";
      return false;
    }
    auto ssl = std::make_unique<httplib::SSLServer>(cfg_.cert.c_str(), cfg_.key.c_str());
    if (!ssl->is_valid()) {
      *error = "cannot load the certificate or key";
      return false;
    }
    if (cfg_.tls13Only) SSL_CTX_set_min_proto_version(ssl->ssl_context(), TLS1_3_VERSION);
    tlsContext_ = ssl->ssl_context();
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  const int threads = cfg_.threads > 0 ? cfg_.threads : 128;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server_->set_payload_max_length(512ull * 1024 * 1024);
  server_->set_keep_alive_timeout(cfg_.keepAliveSeconds > 0 ? cfg_.keepAliveSeconds : 5);
  server_->set_read_timeout(cfg_.readTimeoutSeconds > 0 ? cfg_.readTimeoutSeconds : 5, 0);
  server_->set_keep_alive_max_count(cfg_.keepAliveMaxCount > 0 ? static_cast<size_t>(cfg_.keepAliveMaxCount) : 1);
  // The library listens with a backlog of 5, too few for a burst of clients: its socket is
  // noted here and listened on again with the configured backlog once bound.
  server_->set_socket_options([this](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The library writes an answer's head and body apart: with Nagle the body waits for the
    // client's delayed acknowledgement (about 40 ms). Accepted sockets inherit the option.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    listenFd_ = sock;
  });

  auto handler = [this](const httplib::Request& hr, httplib::Response& res) {
    closeAfterAnswer = false;
    Request r;
    r.method = hr.method;
    r.action = hr.matches.size() > 1 ? hr.matches[1].str() : std::string();
    if (down_) {
      // A server gone away: the answer breaks off before its first byte.
      auto body = std::make_shared<std::string>(64, '\0');
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (r.action == "login") ++logins_;
    for (const auto& p : hr.params) r.query[p.first] = p.second;
    const size_t mark = hr.target.find('?');
    if (mark != std::string::npos) r.rawQuery = hr.target.substr(mark + 1);
    r.authorization = hr.get_header_value("Authorization");
    r.cookie = hr.get_header_value("Cookie");
    const std::string ct = lower(hr.get_header_value("Content-Type"));
    Reply rep;
    bool ok = true;
    if (ct.rfind("deflate", 0) == 0 || ct.rfind("gzip", 0) == 0) {
      const Inflate got = inflateBody(hr.body, ct[0] == 'g', &r.body, cfg_.maxInflatedBytes);
      ok = got == Inflate::Ok;
      if (got == Inflate::TooLarge) {
        res.status = 413;
        res.set_content("<html><body><h1>413 Payload Too Large</h1></body></html>", "text/html");
        return;
      }
      if (!ok) rep = errorReply(1, "HY000", "Request body cannot be inflated");
    } else {
      r.body = hr.body;
    }
    if (ok) rep = svc_.handle(r);
    closeAfterAnswer = rep.closeAfter;
    ScriptedAnswer scripted;
    if (script_.take(r.action, &scripted)) {
      // The script's bytes go out as they are: never compressed here.
      applyScript(scripted, &rep);
      res.status = rep.status;
      if (!scripted.encoding.empty()) res.set_header(scripted.encodingName, scripted.encoding);
      if (scripted.endless) {
        auto piece = std::make_shared<std::string>(rep.body.empty() ? std::string(1, '\x07') : rep.body);
        res.set_chunked_content_provider(rep.contentType, [piece](size_t, httplib::DataSink& sink) {
          return sink.write(piece->data(), piece->size());  // false once the client has gone
        });
        return;
      }
      res.body = rep.body;
      if (!rep.contentType.empty()) {
        res.set_header("Content-Type", rep.contentType);
      } else if (scripted.type == "none") {
        // httplib gives a body without a type "text/plain"; an empty value,
        // which HTTP clients take for no type at all, keeps it from doing so.
        res.set_header("Content-Type", "");
      }
      return;
    }
    res.status = rep.status;
    if (!rep.setCookie.empty()) res.set_header("Set-Cookie", rep.setCookie);
    if (rep.dropAfter != std::string::npos) {
      auto body = std::make_shared<std::string>(std::move(rep.body));
      const size_t cut = rep.dropAfter;
      res.set_content_provider(body->size(), rep.contentType,
                               [body, cut](size_t off, size_t len, httplib::DataSink& sink) {
                                 if (off >= cut) return false;  // the connection is closed here
                                 sink.write(body->data() + off, std::min(len, cut - off));
                                 return true;
                               });
    } else {
      // Token answers are compressed when the client asks; httplib itself compresses only
      // text types, such as the HTML error page.
      const std::string enc = rep.contentType == "application/octet-stream"
                                  ? chooseEncoding(hr.get_header_value("Accept-Encoding"))
                                  : std::string();
      std::string packed;
      if (!enc.empty() && deflateBody(rep.body, enc == "gzip", &packed)) {
        res.set_header("Content-Encoding", enc);
        res.set_content(packed, rep.contentType);
      } else {
        res.set_content(rep.body, rep.contentType);
      }
    }
  };
  // A client that takes the stand-in for its HTTP proxy names the whole URL
  // (absolute form): such a request reaches the service too, whatever host it
  // was meant for, so a test can see what a client would have sent elsewhere.
  const char* route = R"((?:http://[^/]+)?/cloudservice/RirozIre/([A-Za-z]+))";
  server_->Get(route, handler);
  server_->Post(route, handler);

  // After an answer that a close-notify fault spoiled, the connection ends
  // as a server ends an idle one: over TLS the close notice, then the FIN.
  // The library then finds it closed and reads no request on it.
  server_->set_logger([](const httplib::Request& hr, const httplib::Response&) {
    if (!closeAfterAnswer) return;
    closeAfterAnswer = false;
    if (hr.ssl == nullptr) return;
    SSL* ssl = const_cast<SSL*>(hr.ssl);
    SSL_shutdown(ssl);
    shutdown(SSL_get_fd(ssl), SHUT_RDWR);
  });

  // Control action: set or clear faults while the service runs; release=1
  // lets the held answers go, held=1 answers how many are held, delaying=1
  // how many requests wait out a delay (each one a cancel can end).
  server_->Get("/standin/fault", [this](const httplib::Request& hr, httplib::Response& res) {
    std::string text;
    if (hr.has_param("held")) {
      res.set_content(std::to_string(svc_.faults().held()) + "\n", "text/plain");
      return;
    }
    if (hr.has_param("delaying")) {
      res.set_content(std::to_string(svc_.delaying()) + "\n", "text/plain");
      return;
    }
    if (hr.has_param("release")) svc_.faults().release();
    if (hr.has_param("clear")) svc_.faults().clear();
    const size_t n = hr.get_param_value_count("add");
    for (size_t i = 0; i < n; ++i) {
      Fault f;
      std::string err;
      if (!FaultPlan::parse(hr.get_param_value("add", i), &f, &err)) {
        res.status = 400;
        res.set_content(err + "\n", "text/plain");
        return;
      }
      svc_.faults().add(f);
    }
    for (const auto& f : svc_.faults().list())
      text += std::string(faultName(f.kind)) + "=" + std::to_string(f.value) + ":" +
              (f.action.empty() ? "any" : f.action) + ":" +
              (f.count < 0 ? std::string("*") : std::to_string(f.count)) + "\n";
    res.set_content(text, "text/plain");
  });

  // Control action: scripted answers (clear=1 drops them; the other keys
  // describe one answer, see script.h and the README).
  server_->Get("/standin/script", [this](const httplib::Request& hr, httplib::Response& res) {
    if (hr.has_param("clear")) script_.clear();
    bool describes = false;
    for (const auto& p : hr.params) describes = describes || p.first != "clear";
    if (describes) {
      ScriptedAnswer a;
      std::string err;
      std::multimap<std::string, std::string> params(hr.params.begin(), hr.params.end());
      if (!ScriptPlan::parse(params, &a, &err)) {
        res.status = 400;
        res.set_content(err + "\n", "text/plain");
        return;
      }
      script_.add(a);
    }
    res.set_content(std::to_string(script_.size()) + "\n", "text/plain");
  });

  // Control action: the database information of later logins (reset=1 first
  // drops earlier changes; each set=bit:N=V or set=int:N=V changes one item).
  server_->Get("/standin/info", [this](const httplib::Request& hr, httplib::Response& res) {
    if (hr.has_param("reset")) svc_.resetInfo();
    const size_t n = hr.get_param_value_count("set");
    for (size_t i = 0; i < n; ++i) {
      std::string err;
      if (!svc_.setInfo(hr.get_param_value("set", i), &err)) {
        res.status = 400;
        res.set_content(err + "\n", "text/plain");
        return;
      }
    }
    res.set_content("ok\n", "text/plain");
  });

  // Control action: how many logins were served (clear=1 starts again at 0).
  server_->Get("/standin/logins", [this](const httplib::Request& hr, httplib::Response& res) {
    const long n = hr.has_param("clear") ? logins_.exchange(0) : logins_.load();
    res.set_content(std::to_string(n) + "\n", "text/plain");
  });

  // Control action: set=1 drops every service request (the server is down),
  // set=0 serves them again.
  server_->Get("/standin/down", [this](const httplib::Request& hr, httplib::Response& res) {
    if (hr.has_param("set")) down_ = hr.get_param_value("set") == "1";
    res.set_content(down_ ? "1\n" : "0\n", "text/plain");
  });

  // Control action: how many TLS handshakes resumed an earlier session
  // (OpenSSL's count of session hits; 0 over plain HTTP).
  server_->Get("/standin/tls", [this](const httplib::Request&, httplib::Response& res) {
    const long hits = tlsContext_ != nullptr ? SSL_CTX_sess_hits(tlsContext_) : 0;
    res.set_content("resumed=" + std::to_string(hits) + "\n", "text/plain");
  });

  // Control action: what the service received (clear=1 empties the log).
  server_->Get("/standin/received", [this](const httplib::Request& hr, httplib::Response& res) {
    const std::string text = svc_.received().text(hr.has_param("hex"), hr.has_param("query"));
    if (hr.has_param("clear")) svc_.received().clear();
    res.set_content(text, "text/plain");
  });

  if (cfg_.port == 0) {
    port_ = server_->bind_to_any_port(cfg_.host.c_str());
    if (port_ <= 0) {
      *error = "cannot bind to " + cfg_.host;
      return false;
    }
  } else {
    if (!server_->bind_to_port(cfg_.host.c_str(), cfg_.port)) {
      *error = "cannot bind to " + cfg_.host + ":" + std::to_string(cfg_.port);
      return false;
    }
    port_ = cfg_.port;
  }
  if (listenFd_ >= 0 && ::listen(listenFd_, cfg_.backlog > 0 ? cfg_.backlog : 256) != 0) {
    *error = "cannot listen on " + cfg_.host;
    return false;
  }
  return true;
}

void HttpFront::serve() {
  if (server_) server_->listen_after_bind();
}

void HttpFront::startInBackground() {
  thread_ = std::thread([this] { serve(); });
  for (int i = 0; server_ && i < 5000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpFront::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace standin
