// Throughput of the stand-in service: one query over a table of ten columns,
// paged to the end with continue requests. Reports the server's own processor
// time (from /proc/<pid>/stat), the wall time and the bytes sent.
//
//   standin_throughput [--rows N] [--db FILE] [--standin PATH]
//                      [--connect PORT --pid PID] [--fetch-rows N]
//                      [--accept-encoding TEXT]
//
// Answers are asked for uncompressed (the driver's default) unless --accept-encoding
// names a coding, e.g. gzip.
// Without --connect it starts the stand-in itself on a free port. The table is
// created in --db (or a temporary file) unless it already holds N rows.
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test/client.h"
#include "wire.h"

#ifndef STANDIN_BINARY
// Fallback for --standin when the build defines no path. startStandin passes it to execl, which
// does not search PATH, so the bare name is looked up in the current directory.
#define STANDIN_BINARY "tessaline-standin"
#endif

namespace {

using standin::Answer;
using standin::WireReader;

// The column order must match the SELECT in kFillSql, whose INSERT names no columns.
const char kTableSql[] =
    "CREATE TABLE bench(id INTEGER PRIMARY KEY, qty SMALLINT, big BIGINT, price DECIMAL(12,2), "
    "ratio DOUBLE, name VARCHAR(40), code CHAR(8), born DATE, stamp TIMESTAMP, flag BIT)";
// A snprintf format: %lld takes the row count, and each %% reaches SQLite as a single %. Row
// 12345, for example, gets price 123.45 and code '00012345'.
const char kFillSql[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %lld) "
    "INSERT INTO bench SELECT x, x %% 30000, x * 1000003, (x %% 100000) / 100.0, x / 7.0, "
    "'customer name ' || x, printf('%%08d', x %% 100000000), "
    "date('2000-01-01', '+' || (x %% 9000) || ' days'), "
    "datetime('2020-01-01 00:00:00', '+' || x || ' seconds'), x %% 2 FROM c";

// Only the row count decides whether an existing table is kept, so after a change to kTableSql or
// kFillSql a database file with the same count still holds the old data.
bool prepareTable(const std::string& path, long long rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    // sqlite3_open usually hands back a handle even when it fails, and that handle has to be
    // closed too.
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* st = nullptr;
  // Stays -1 when the table does not exist and the prepare fails, which leads to the fill below.
  long long have = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM bench", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    have = sqlite3_column_int64(st, 0);
  // Must come before the DROP, which SQLite refuses while a SELECT on the table is still open. A
  // null statement is accepted.
  sqlite3_finalize(st);
  bool ok = true;
  if (have != rows) {
    std::fprintf(stderr, "filling %lld rows into %s\n", rows, path.c_str());
    char fill[1024];
    std::snprintf(fill, sizeof fill, kFillSql, rows);
    ok = sqlite3_exec(db, "DROP TABLE IF EXISTS bench", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, kTableSql, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, fill, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "fill failed: %s\n", sqlite3_errmsg(db));
  }
  sqlite3_close(db);
  return ok;
}

// User plus system time of a process, in seconds.
double processCpu(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields after the command name, which ends with the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  // p + 2 steps over ") " to field 3, the state. Eleven suppressed conversions pass fields 3 to
  // 13, leaving utime (14) and stime (15); suppressed ones are not counted, hence the 2.
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return -1;
  // The kernel reports clock ticks: at 100 ticks per second, 250 ticks give 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts the stand-in on a free port; returns its pid and port.
pid_t startStandin(const std::string& binary, const std::string& db, int* port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe, through which the parent reads the port
    // number.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(binary.c_str(), binary.c_str(), "--db", db.c_str(), "--user", "bench:bench",
          static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit keeps the child from flushing stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // Without this the parent would itself hold the write end open, and the read below would never
  // see end of file if the child died early.
  close(fds[1]);
  char line[32] = {};
  size_t got = 0;
  // Reads one byte at a time up to the newline; the zeroed array keeps the text terminated at 31
  // characters or fewer.
  while (got < sizeof line - 1) {
    const ssize_t r = read(fds[0], line + got, 1);
    if (r <= 0 || line[got] == '\n') break;
    ++got;
  }
  close(fds[0]);
  *port = std::atoi(line);
  // A failed fork or exec leaves the line empty, which atoi turns into 0, so these cases also end
  // in -1.
  return *port > 0 ? pid : -1;
}

// Counts the rows of a page after the first, in the first page's column layout.
bool countPage(const std::string& body, const std::vector<int>& types, Answer* page) {
  WireReader r(body);
  while (!r.atEnd()) {
    uint8_t t = 0;
    r.byte(&t);
    if (t == standin::TOK_ROW) {
      ++page->rows;
      // Each value has to be skipped by its column's type to land on the next token.
      for (int type : types)
        if (!standin::skipValue(r, type, 13, page)) return false;
    } else if (t == standin::TOK_CONTINUE) {
      // A continue token ends the page; its three numbers let main ask for the next one.
      return r.int32(&page->contExec) && r.int32(&page->contStream) && r.int32(&page->contSeq);
    } else if (t == standin::TOK_END_OF_ROWS || t == standin::TOK_END) {
      continue;
    } else if (t == standin::TOK_ERROR) {
      standin::readBlock(r, page);
    } else {
      // An unknown token has no known length, so the walk cannot go on; main stops paging and
      // reports the failure.
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long long rows = 1000000;
  int fetchRows = 0;
  std::string db, binary = STANDIN_BINARY, accept = "identity";
  int port = 0;
  pid_t pid = -1;
  // Options are read in pairs, so a last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rows") rows = std::atoll(argv[i + 1]);
    else if (a == "--db") db = argv[i + 1];
    else if (a == "--standin") binary = argv[i + 1];
    else if (a == "--connect") port = std::atoi(argv[i + 1]);
    else if (a == "--pid") pid = std::atoi(argv[i + 1]);
    else if (a == "--fetch-rows") fetchRows = std::atoi(argv[i + 1]);
    else if (a == "--accept-encoding") accept = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const bool ownDb = db.empty();
  if (ownDb) db = "/tmp/standin-bench-" + std::to_string(getpid()) + ".db";
  // With --connect no table is prepared, and --rows only states the count expected from that
  // server.
  if (port == 0 && !prepareTable(db, rows)) return 1;
  const bool ownServer = port == 0;
  if (ownServer) {
    pid = startStandin(binary, db, &port);
    if (pid < 0) {
      std::fprintf(stderr, "cannot start %s\n", binary.c_str());
      return 1;
    }
  }

  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(300, 0);
  auto login = c.Post("/cloudservice/RirozIre/login", standin::loginBody("bench", "bench"),
                      "application/octet-stream");
  Answer la = login ? standin::decode(login->body) : Answer();
  if (!login || la.session.empty()) {
    std::fprintf(stderr, "login failed\n");
    if (ownServer) kill(pid, SIGTERM);
    return 1;
  }
  const httplib::Headers h{{"Authorization", la.session}, {"Accept-Encoding", accept}};

  // Sampled after login, so start-up and login stay out of the figure. Without a pid it is -1 and
  // the processor time is not printed.
  const double cpu0 = pid > 0 ? processCpu(pid) : -1;
  const auto t0 = std::chrono::steady_clock::now();
  auto res = c.Post("/cloudservice/RirozIre/execute?stmt_id=1", h,
                    standin::directExecute("SELECT * FROM bench", 0, fetchRows),
                    "application/octet-stream");
  if (!res) {
    std::fprintf(stderr, "execute failed\n");
    if (ownServer) kill(pid, SIGTERM);
    return 1;
  }
  const bool compressed = res->has_header("Content-Encoding");
  size_t bytes = res->body.size();
  Answer first = standin::decode(res->body);
  long long total = first.rows, pages = 1;
  size_t errors = first.natives.size();
  Answer page = first;
  // A first page that only announces a continuation also counts as good.
  bool ok = first.ok || first.contExec != 0;
  while (ok && page.contExec != 0) {
    const std::string path = "/cloudservice/RirozIre/continue?exec_id=" +
                             std::to_string(page.contExec) + "&stream_id=0&seq_id=" +
                             std::to_string(page.contSeq);
    auto next = c.Get(path.c_str(), h);
    if (!next) {
      ok = false;
      break;
    }
    bytes += next->body.size();
    ++pages;
    // A fresh Answer drops the previous continuation, so a page without a continue token ends the
    // loop, and page.rows covers this page alone.
    page = Answer();
    ok = countPage(next->body, first.types, &page);
    total += page.rows;
    errors += page.natives.size();
  }
  const auto t1 = std::chrono::steady_clock::now();
  // Must be read before the server is killed and reaped, when its /proc entry disappears.
  const double cpu1 = pid > 0 ? processCpu(pid) : -1;
  c.Get("/cloudservice/RirozIre/logout", h);
  if (ownServer) {
    kill(pid, SIGTERM);
    // Waits for the server to exit before its database file is removed.
    waitpid(pid, nullptr, 0);
  }
  if (ownDb) std::remove(db.c_str());

  const double wall = std::chrono::duration<double>(t1 - t0).count();
  std::printf("rows %lld of %lld, pages %lld, %.1f MB%s, errors %zu%s\n", total, rows, pages,
              static_cast<double>(bytes) / 1e6, compressed ? " (sent compressed)" : "", errors,
              ok ? "" : ", DECODING FAILED");
  std::printf("wall %.2f s", wall);
  if (cpu0 >= 0 && cpu1 >= 0) std::printf(", server cpu %.2f s", cpu1 - cpu0);
  std::printf(", %.0f rows/s (wall)\n", static_cast<double>(total) / wall);
  // Success also needs the exact row count, so with --connect, --rows must match the server's
  // table.
  return ok && total == rows ? 0 : 1;
}
