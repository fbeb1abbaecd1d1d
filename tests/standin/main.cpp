// tessaline-standin: the stand-in Tessaline service for tests and the README.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server.h"
#include "service.h"

namespace {

const char kUsage[] =
    "Usage: tessaline-standin --db FILE [options]\n"
    "\n"
    "Serves the Tessaline service protocol under /cloudservice/RirozIre/ on 127.0.0.1,\n"
    "backed by the SQLite database FILE.\n"
    "\n"
    "Options:\n"
    "  --db FILE              SQLite database file (created when missing)\n"
    "  --seed-demo            (re)create the demo tables in FILE before serving;\n"
    "                         with --seed-only, exit after seeding\n"
    "  --host ADDR            loopback address to listen on: 127.0.0.1 (the default)\n"
    "                         or 127.0.0.2, a second host for failover tests\n"
    "  --port N               port to listen on; 0 (the default) chooses a free one.\n"
    "                         The chosen port is printed alone on the first line of\n"
    "                         standard output.\n"
    "  --user NAME:PASSWORD   an account that may log in (repeatable; default test:test)\n"
    "  --cert FILE --key FILE serve HTTPS with this PEM certificate and key\n"
    "  --tls13-only          refuse TLS versions below 1.3\n"
    "  --fault SPEC           inject a fault (repeatable), SPEC = KIND[=VALUE][:ACTION][:COUNT]\n"
    "                         KIND: delay=MS, drop, http500, login504, relogin-same,\n"
    "                         relogin-new, txn-timeout, truncate, malformed, unknown-token;\n"
    "                         ACTION: login, execute, continue, ... or any (default);\n"
    "                         COUNT: answers to spoil (default 1), * for always.\n"
    "                         While running: GET /standin/fault?add=SPEC, ?clear=1.\n"
    "  --info ITEM            database information of every login in place of the\n"
    "                         built-in value (repeatable): bit:N=0|1 (N < 88),\n"
    "                         int:N=V (N < 36), odbc:N=V (the ODBC integers, N < 30)\n"
    "                         or str:N=TEXT (N < 18).  While running:\n"
    "                         GET /standin/info?set=ITEM,\n"
    "                         ?reset=1.\n"
    "  --page-bytes N         answer size before a result is paged (default 1048576)\n"
    "  --stream-threshold N   long values above N bytes are streamed (default 65536)\n"
    "  --stream-piece N       bytes of a streamed value per answer (default 262144)\n"
    "  --threads N            worker threads, one per open connection (default 128)\n"
    "  --backlog N            pending connections kept for accept (default 256)\n"
    "  --keep-alive SECONDS   idle time before a keep-alive connection is closed (default 5)\n"
    "  --read-timeout SECONDS a request or TLS handshake that stalls longer is dropped\n"
    "                         (default 5)\n"
    "  --max-inflated N       largest inflated request body; more is answered 413\n"
    "                         (default 67108864)\n"
    "  --help                 this text\n"
    "\n"
    "Example:\n"
    "  tessaline-standin --db /tmp/demo.db --seed-demo --port 8080 --user test:test\n";

// Parses a whole decimal string that must be at least min. "8080x" fails because parsing stops at
// the x, and an empty string needs the separate test on *s since strtoll reports no error for it.
// *out is written only on success.
bool number(const char* s, long long min, long long* out) {
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (!*s || *end || v < min) return false;
  *out = v;
  return true;
}

}  // namespace

// Reads the whole command line before acting on it, so the order of different options doesn't
// matter. It then seeds if asked, builds the service, applies faults and information items, binds
// and serves. The exit status is 2 for a bad option or information item, 1 when seeding or binding
// fails, and 0 otherwise.
int main(int argc, char** argv) {
  standin::Options opts;
  standin::ServerConfig cfg;
  bool seed = false, seedOnly = false;
  std::vector<standin::Fault> faults;
  std::vector<std::string> infoItems;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves the loop index past it, which is why
    // i is captured by reference. The value isn't checked for leading dashes: "--port --seed-demo"
    // consumes "--seed-demo" as the port, which number() then refuses.
    auto value = [&](const char** out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tessaline-standin: %s needs a value\n", a.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    long long n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--seed-demo") {
      seed = true;
    } else if (a == "--seed-only") {
      // Implies --seed-demo, so this option alone is enough to seed and exit.
      seed = seedOnly = true;
    } else if (a == "--db") {
      if (!value(&v)) return 2;
      opts.database = v;
    } else if (a == "--host") {
      // Loopback only: the stand-in never listens beyond this machine.
      if (!value(&v) || (std::strcmp(v, "127.0.0.1") != 0 && std::strcmp(v, "127.0.0.2") != 0)) {
        std::fprintf(stderr, "tessaline-standin: --host wants 127.0.0.1 or 127.0.0.2\n");
        return 2;
      }
      cfg.host = v;
    } else if (a == "--port") {
      // The tests run left to right, so number() never sees a null v when the value is missing. 0
      // is accepted and 65536 is refused.
      if (!value(&v) || !number(v, 0, &n) || n > 65535) {
        std::fprintf(stderr, "tessaline-standin: bad port\n");
        return 2;
      }
      cfg.port = static_cast<int>(n);
    } else if (a == "--user") {
      if (!value(&v)) return 2;
      const char* colon = std::strchr(v, ':');
      // The first colon ends the name, so "ann:a:b" gives the name "ann" and the password "a:b".
      // An empty name is refused, while an empty password is accepted.
      if (!colon || colon == v) {
        std::fprintf(stderr, "tessaline-standin: --user wants NAME:PASSWORD\n");
        return 2;
      }
      opts.users[std::string(v, static_cast<size_t>(colon - v))] = colon + 1;
    } else if (a == "--cert") {
      if (!value(&v)) return 2;
      cfg.cert = v;
    } else if (a == "--tls13-only") {
      cfg.tls13Only = true;
    } else if (a == "--key") {
      if (!value(&v)) return 2;
      cfg.key = v;
    } else if (a == "--fault") {
      if (!value(&v)) return 2;
      standin::Fault f;
      std::string err;
      // Parsed at once so that a bad spec ends the program before the database is seeded. The
      // result waits in a list because the service that owns the plan isn't built yet.
      if (!standin::FaultPlan::parse(v, &f, &err)) {
        std::fprintf(stderr, "tessaline-standin: %s\n", err.c_str());
        return 2;
      }
      faults.push_back(f);
    } else if (a == "--info") {
      if (!value(&v)) return 2;
      // Kept as raw text, since the service's setInfo() does the checking. A bad item is therefore
      // reported only after seeding, and not at all with --seed-only.
      infoItems.push_back(v);
    } else if (a == "--page-bytes" || a == "--stream-threshold" || a == "--stream-piece" ||
               a == "--threads" || a == "--backlog" || a == "--keep-alive" || a == "--read-timeout" ||
               a == "--max-inflated") {
      // These options share one check with a minimum of 1, so 0 is refused for each of them,
      // unlike for --port.
      if (!value(&v) || !number(v, 1, &n)) {
        std::fprintf(stderr, "tessaline-standin: %s wants a positive number\n", a.c_str());
        return 2;
      }
      // Just one of these tests matches, because the branch was entered on the same names. A new
      // numeric option must be added both to the condition above and here, or its value is read
      // and then dropped.
      if (a == "--page-bytes") opts.pageBytes = static_cast<size_t>(n);
      if (a == "--stream-threshold") opts.streamThreshold = static_cast<size_t>(n);
      if (a == "--stream-piece") opts.streamPieceBytes = static_cast<size_t>(n);
      if (a == "--threads") cfg.threads = static_cast<int>(n);
      if (a == "--backlog") cfg.backlog = static_cast<int>(n);
      if (a == "--keep-alive") cfg.keepAliveSeconds = static_cast<int>(n);
      if (a == "--read-timeout") cfg.readTimeoutSeconds = static_cast<int>(n);
      if (a == "--max-inflated") cfg.maxInflatedBytes = static_cast<size_t>(n);
    } else {
      std::fprintf(stderr, "tessaline-standin: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (opts.database.empty()) {
    std::fprintf(stderr, "tessaline-standin: --db FILE is required\n%s", kUsage);
    return 2;
  }
  // Seeding comes before the service is constructed on the same file, so the service starts with
  // the demo tables in place.
  if (seed) {
    std::string err;
    if (!standin::seedDemo(opts.database, &err)) {
      std::fprintf(stderr, "tessaline-standin: seeding failed: %s\n", err.c_str());
      return 1;
    }
    // Leaves before any service or listener exists, so no port is opened or printed.
    if (seedOnly) return 0;
  }
  standin::Service svc(opts);
  // Added in command line order, which matters because take() picks the first entry that applies.
  // With "--fault drop:login --fault delay=500:login" the first login is dropped and the second
  // delayed.
  for (const auto& f : faults) svc.faults().add(f);
  for (const auto& item : infoItems) {
    std::string err;
    if (!svc.setInfo(item, &err)) {
      std::fprintf(stderr, "tessaline-standin: %s\n", err.c_str());
      return 2;
    }
  }
  // Declared after svc, so it is destroyed first and the service outlives the front end built on
  // it.
  standin::HttpFront front(svc, cfg);
  std::string err;
  if (!front.bind(&err)) {
    std::fprintf(stderr, "tessaline-standin: %s\n", err.c_str());
    return 1;
  }
  // Must follow bind(), since with port 0 the real number is known only then. Scripts read this
  // first line to learn where to connect, so nothing else may be printed to standard output before
  // it.
  std::printf("%d\n", front.port());
  // Standard output is usually fully buffered when it goes to a pipe. Without the flush, a test
  // waiting for the port could block while serve() runs.
  std::fflush(stdout);
  front.serve();
  return 0;
}
