// The stand-in under the tests' load: many clients at once beside idle keep-alive
// connections, bounded inflation of compressed bodies, and cancels that reach only the
// request they name.  Every wait is bounded.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "server.h"
#include "service.h"
#include "wire.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a real service and HTTP front on a temporary database. Tests call start() themselves
// instead of relying on SetUp, because the server settings and the page size differ between them;
// the clients can be made only after that call, since they need the bound port.
class LoadTest : public ::testing::Test {
 protected:
  // Binding comes before the background start, so a failure is reported here with its text and
  // port() is known when client() asks for it.
  void start(ServerConfig cfg, size_t pageBytes = 1024 * 1024) {
    db_ = tempDb();
    Options o;
    o.database = db_;
    o.pageBytes = pageBytes;
    o.users["alice"] = "secret";
    svc_ = std::make_unique<Service>(o);
    front_ = std::make_unique<HttpFront>(*svc_, cfg);
    std::string err;
    ASSERT_TRUE(front_->bind(&err)) << err;
    front_->startInBackground();
  }
  // The front holds a reference to the service and must go first. The database is removed last,
  // along with the -wal and -shm files SQLite may keep beside it; removing one that does not exist
  // has no effect.
  void TearDown() override {
    front_.reset();
    svc_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db_ + suffix).c_str());
  }
  // Gives the caller a client of its own, so requests from several threads travel on separate
  // connections. The two time-outs turn a hung server into a failed request instead of a hung
  // test.
  std::unique_ptr<httplib::Client> client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", front_->port());
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(10, 0);
    return c;
  }
  // Decoding alone does not prove a login, because a refusal is a well-formed answer too. The
  // session token is what tells the two apart.
  static bool loggedIn(const httplib::Result& res) {
    if (!res || res->status != 200) return false;
    Answer a = decode(res->body);
    return a.ok && !a.session.empty();
  }
  std::string login() {
    auto res = client()->Post("/cloudservice/RirozIre/login", loginBody("alice", "secret"),
                              "application/octet-stream");
    if (!res) return "";
    return decode(res->body).session;
  }
  // A transport failure is turned into an Answer with ok false and a reason, so callers can check
  // one type and need not test for a missing HTTP result.
  Answer exec(const std::string& token, const std::string& sql, int stmt) {
    httplib::Headers h{{"Authorization", token}};
    auto res = client()->Post(("/cloudservice/RirozIre/execute?stmt_id=" + std::to_string(stmt)).c_str(), h,
                              directExecute(sql), "application/octet-stream");
    if (!res) {
      Answer a;
      a.ok = false;
      a.why = "no HTTP answer";
      return a;
    }
    return decode(res->body);
  }
  // Goes out on a fresh connection, which lets it reach the server while another thread's execute
  // is still waiting for its answer.
  bool cancel(const std::string& token, int stmt) {
    httplib::Headers h{{"Authorization", token}};
    auto res = client()->Get(("/cloudservice/RirozIre/cancel?stmt_id=" + std::to_string(stmt)).c_str(), h);
    return res && res->status == 200;
  }

  std::string db_;
  std::unique_ptr<Service> svc_;
  std::unique_ptr<HttpFront> front_;
};

// Forty kept-alive connections sit idle while fifty clients log in at once.  A pool
// that idle connections can exhaust, or a short listen backlog, makes the fifty wait
// for the keep-alive time-out (10 s here), past the deadline.
TEST_F(LoadTest, FiftyClientsAtOnceBesideFortyIdleConnections) {
  ServerConfig cfg;
  cfg.keepAliveSeconds = 10;
  start(cfg);
  // Timing starts before the idle logins, so the 8 s bound covers both phases and stays below the
  // 10 s keep-alive time.
  const auto begin = Clock::now();
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(client());
    idle.back()->set_keep_alive(true);
    // The client connects on its first request, so a login is needed to have a socket open at all;
    // keep-alive then leaves it open and idle.
    ASSERT_TRUE(loggedIn(idle.back()->Post("/cloudservice/RirozIre/login", loginBody("alice", "secret"),
                                           "application/octet-stream")))
        << "idle client " << i;
  }

  // Atomic because the fifty threads add to it at the same time; it is compared after all of them
  // have been joined.
  std::atomic<int> good{0};
  std::vector<std::thread> busy;
  for (int i = 0; i < 50; ++i) {
    busy.emplace_back([&] {
      auto c = client();
      if (loggedIn(c->Post("/cloudservice/RirozIre/login", loginBody("alice", "secret"),
                           "application/octet-stream")))
        ++good;
    });
  }
  for (auto& t : busy) t.join();
  const auto took = Clock::now() - begin;
  EXPECT_EQ(50, good.load());
  EXPECT_LT(took, std::chrono::seconds(8))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  // The idle connections are still served, on the same sockets.
  int reused = 0;
  for (auto& c : idle)
    if (loggedIn(c->Post("/cloudservice/RirozIre/login", loginBody("alice", "secret"),
                         "application/octet-stream")))
      ++reused;
  EXPECT_EQ(40, reused);
}

TEST(InflateLimit, BodiesUpToTheLimitInflateLargerOnesAreRefused) {
  const std::string plain(100000, 'x');
  for (bool gzip : {false, true}) {
    std::string packed;
    ASSERT_TRUE(deflateBody(plain, gzip, &packed));
    std::string out;
    // A limit equal to the inflated size, 100000 here, is still accepted: the bound is inclusive.
    EXPECT_EQ(Inflate::Ok, inflateBody(packed, gzip, &out, plain.size()));
    EXPECT_EQ(plain, out);
    // One byte less, 99999, is refused. The string still holds the text of the call before, so
    // finding it empty shows that a refusal clears the output.
    EXPECT_EQ(Inflate::TooLarge, inflateBody(packed, gzip, &out, plain.size() - 1));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Inflate::Bad, inflateBody(packed.substr(0, packed.size() / 2), gzip, &out, plain.size()));
  }
}

TEST_F(LoadTest, CompressedBodyBeyondTheLimitIsAnswered413) {
  ServerConfig cfg;
  // The limit is 1 MiB of inflated data.
  cfg.maxInflatedBytes = 1 << 20;
  start(cfg);
  struct Case {
    const char* type;
    bool gzip;
  } cases[] = {{"deflate", false}, {"gzip", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string login;
    // A small compressed login has to succeed first, so that the later 413 can be put down to size
    // and not to the encoding.
    ASSERT_TRUE(deflateBody(loginBody("alice", "secret"), c.gzip, &login));
    EXPECT_TRUE(loggedIn(client()->Post("/cloudservice/RirozIre/login", login, c.type)));

    // A few kilobytes that inflate to 8 MiB.
    std::string bomb;
    ASSERT_TRUE(deflateBody(std::string(8u << 20, '\0'), c.gzip, &bomb));
    // Packed, the body is under 64 KiB, far below the 1 MiB limit, so the refusal must come from
    // what it inflates to and not from the bytes received.
    ASSERT_LT(bomb.size(), 64u << 10);
    auto res = client()->Post("/cloudservice/RirozIre/login", bomb, c.type);
    ASSERT_TRUE(res);
    EXPECT_EQ(413, res->status);
  }
}

// A delayed execute of statement 1 is cancelled only by the cancel that names it.
TEST_F(LoadTest, CancelOfAnotherStatementLeavesTheRequestRunning) {
  start(ServerConfig());
  const std::string token = login();
  ASSERT_FALSE(token.empty());
  Fault f;
  std::string err;
  ASSERT_TRUE(FaultPlan::parse("delay=4000:execute:1", &f, &err)) << err;
  // Added after the login, so the fault meets the execute below and gives the test a request that
  // is still pending when the cancels arrive.
  svc_->faults().add(f);

  Answer result;
  // The flag is read while the runner is working and so is atomic. The plain result is read only
  // after the join, which orders the two threads.
  std::atomic<bool> done{false};
  const auto begin = Clock::now();
  std::thread runner([&] {
    result = exec(token, "SELECT 1", 1);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(cancel(token, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "a cancel of statement 2 ended statement 1's request";
  ASSERT_TRUE(cancel(token, 1));
  // The second cancel goes out after about 600 ms, so ending within 3 s shows that it cut the
  // delay short.
  runner.join();
  ASSERT_TRUE(result.ok) << result.why;
  ASSERT_EQ(1u, result.states.size());
  // HY008 is the ODBC state for a cancelled operation. The answer itself decodes normally: a
  // cancel yields an error block, not a broken reply.
  EXPECT_EQ("HY008", result.states[0]);
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
}

// Cancels of statement 1 arrive without pause while statements 1 and 2 take turns on
// the session: none may land on a request of statement 2.
TEST_F(LoadTest, CancelsNeverLandOnTheNextStatement) {
  start(ServerConfig());
  const std::string token = login();
  ASSERT_FALSE(token.empty());
  // Counting to 20000 keeps statement 2 busy long enough for a misdirected cancel to hit it.
  const std::string slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 20000) SELECT count(*) FROM c";
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    auto c = client();
    c->set_keep_alive(true);
    httplib::Headers h{{"Authorization", token}};
    while (!stop.load()) c->Get("/cloudservice/RirozIre/cancel?stmt_id=1", h);
  });
  // The loop ends after 1.5 s or 400 rounds, whichever comes first.
  const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
  int rounds = 0;
  int wrong = 0;
  while (Clock::now() < deadline && rounds < 400) {
    // The outcome is ignored, since a cancel may or may not catch statement 1; both are
    // legitimate.
    exec(token, "SELECT 1", 1);
    Answer a = exec(token, slow, 2);
    if (!a.ok || !a.states.empty()) ++wrong;
    ++rounds;
  }
  stop = true;
  canceller.join();
  // Without a completed round the check for zero failures would pass while proving nothing.
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(0, wrong) << "statement 2 failed in " << wrong << " of " << rounds << " rounds";
}

// A cancelled request leaves nothing behind that stops a later request of another
// statement, even while a third statement's paged result keeps a query open.
TEST_F(LoadTest, CancelLeavesNoInterruptForLaterRequests) {
  // Pages of 4096 bytes instead of 1 MiB make the 100000 rows below overflow the first answer,
  // which leaves that query open.
  start(ServerConfig(), 4096);
  const std::string token = login();
  ASSERT_FALSE(token.empty());
  Answer paged = exec(token,
                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 100000) "
                      "SELECT x FROM c",
                      3);
  ASSERT_TRUE(paged.ok) << paged.why;
  ASSERT_NE(0, paged.contExec) << "the result was not paged";

  // Counting to two billion will not finish within the test, so the HY008 below can come only from
  // the cancel.
  Answer longRun;
  std::thread runner([&] {
    longRun = exec(token,
                   "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 2000000000) "
                   "SELECT count(*) FROM c",
                   1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(cancel(token, 1));
  runner.join();
  ASSERT_EQ(1u, longRun.states.size());
  EXPECT_EQ("HY008", longRun.states[0]);

  // Statement 2 runs while statement 3's result is still unread; an interrupt left over from the
  // cancel would show up as a state here.
  Answer next = exec(token, "SELECT 1", 2);
  EXPECT_TRUE(next.ok) << next.why;
  EXPECT_TRUE(next.states.empty()) << next.states[0];
}

}  // namespace
}  // namespace standin
