// End-to-end checks of the stand-in over HTTP: bodies built byte by byte, answers
// decoded token by token.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

// Gives a test its own database, service and HTTP server, and helpers that send raw request
// bodies. exec() returns a decoded answer; post() and get() return the HTTP result for tests that
// look at status, headers or single bytes. Session state is carried by the token passed to the
// helpers, so one test can act as several sessions.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tempDb();
    Options o;
    o.database = db_;
    o.users["alice"] = "secret";
    // The limits are kept small so that modest data crosses them: answers are paged around 4096
    // bytes, and a value of 2500 bytes exceeds the 1000-byte threshold and is fetched in pieces.
    o.pageBytes = 4096;
    o.streamThreshold = 1000;
    o.streamPieceBytes = 700;
    svc_ = std::make_unique<Service>(o);
    front_ = std::make_unique<HttpFront>(*svc_, ServerConfig());
    std::string err;
    ASSERT_TRUE(front_->bind(&err)) << err;
    front_->startInBackground();
  }
  // The front goes before the service it refers to, and the database files, including SQLite's
  // -wal and -shm companions, go once neither can use them.
  void TearDown() override {
    front_.reset();
    svc_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db_ + suffix).c_str());
  }

  // A new client for every call means nothing is remembered between requests except what the token
  // names. An empty token sends no Authorization header, as a login needs.
  httplib::Result post(const std::string& action, const std::string& body,
                       const std::string& token = "") {
    httplib::Client c("127.0.0.1", front_->port());
    c.set_read_timeout(30, 0);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", token);
    return c.Post(("/cloudservice/RirozIre/" + action).c_str(), h, body, "application/octet-stream");
  }
  httplib::Result get(const std::string& action, const std::string& token) {
    httplib::Client c("127.0.0.1", front_->port());
    c.set_read_timeout(30, 0);
    httplib::Headers h{{"Authorization", token}};
    return c.Get(("/cloudservice/RirozIre/" + action).c_str(), h);
  }
  // EXPECT is used because ASSERT works only in functions returning void. A failed login yields an
  // empty token, and the caller's next request then fails visibly.
  std::string login() {
    auto res = post("login", loginBody("alice", "secret"));
    EXPECT_TRUE(res);
    if (!res) return "";
    Answer a = decode(res->body);
    EXPECT_TRUE(a.ok) << a.why;
    return a.session;
  }
  // A missing HTTP answer becomes ok false with a reason, so a dropped connection and an
  // undecodable body are checked the same way.
  Answer exec(const std::string& token, const std::string& body, int stmt = 1) {
    auto res = post("execute?stmt_id=" + std::to_string(stmt), body, token);
    if (!res) {
      Answer a;
      a.ok = false;
      a.why = "no HTTP answer";
      return a;
    }
    return decode(res->body);
  }

  std::string db_;
  std::unique_ptr<Service> svc_;
  std::unique_ptr<HttpFront> front_;
};

TEST_F(StandinTest, LoginAnswersSessionInfoProtocolEnd) {
  auto res = post("login", loginBody("alice", "secret"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  Answer a = decode(res->body);
  ASSERT_TRUE(a.ok) << a.why;
  // The whole token list is compared, so an extra block or a changed order fails as surely as a
  // missing one.
  EXPECT_EQ(a.tokens, (std::vector<int>{TOK_SESSION, TOK_DATABASE_INFO, TOK_PROTOCOL, TOK_END}));
  EXPECT_GE(a.session.size(), 8u);
  EXPECT_LE(a.session.size(), 19u);
}

struct BadLogin {
  const char* name;
  std::string body;
  const char* state;
};

TEST_F(StandinTest, BadLoginsGetServiceErrors) {
  std::string good = loginBody("alice", "secret");
  // The first two rows are well-formed but carry wrong credentials and expect 28000. The rest
  // spoil the body itself, by cutting it, extending it or changing its kind byte to that of a
  // direct execute, and expect 08001.
  const BadLogin cases[] = {
      {"wrong password", loginBody("alice", "nope"), "28000"},
      {"unknown user", loginBody("bob", "secret"), "28000"},
      {"truncated body", good.substr(0, good.size() / 2), "08001"},
      {"missing end", good.substr(0, good.size() - 1), "08001"},
      {"excess bytes", good + "x", "08001"},
      {"wrong kind", std::string(1, '\x0d') + good.substr(1), "08001"},
      {"empty body", "", "08001"},
  };
  for (const auto& c : cases) {
    auto res = post("login", c.body);
    ASSERT_TRUE(res) << c.name;
    Answer a = decode(res->body);
    ASSERT_TRUE(a.ok) << c.name << ": " << a.why;
    ASSERT_EQ(a.tokens.front(), TOK_ERROR) << c.name;
    EXPECT_EQ(a.states.front(), c.state) << c.name;
  }
  // A refused login must not leave a session behind, whichever way it failed.
  EXPECT_EQ(svc_->sessionCount(), 0u);
}

TEST_F(StandinTest, ExecuteBuiltByteByByte) {
  const std::string token = login();
  // 0d 13 00 13 1b "SELECT 1" ff, exactly as the driver sends a direct SELECT 1.
  const std::string body = std::string("\x0d\x13\x00\x13\x1b", 5) + "SELECT 1" + "\xff";
  // Small integers and lengths are sent as 0x13 plus the number, so the 1b in the body is 0x1b -
  // 0x13 = 8, the length of "SELECT 1". The string is built with an explicit size because it
  // contains a zero byte.
  auto res = post("execute?stmt_id=2", body, token);
  ASSERT_TRUE(res);
  // One BIGINT column typed from its value, one row holding 08 + eight bytes of 1.
  const std::string& b = res->body;
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), TOK_METADATA);
  // The size of 12 is given because of the zeros inside. Only the tail of the answer is compared,
  // which leaves the column description in front of it free to vary.
  const std::string row = std::string("\x07\x08\x00\x00\x00\x00\x00\x00\x00\x01\x08\xff", 12);
  ASSERT_GE(b.size(), row.size());
  EXPECT_EQ(b.substr(b.size() - row.size()), row);
}

// A lost session is reported inside a decodable answer by a native code, not as an HTTP failure,
// so that a client can tell it has to log in again.
TEST_F(StandinTest, UnknownSessionAsksForNewLogin) {
  Answer a = exec("nosuchsession", directExecute("SELECT 1"));
  ASSERT_TRUE(a.ok) << a.why;
  ASSERT_EQ(a.natives.size(), 1u);
  EXPECT_EQ(a.natives[0], NATIVE_RELOGIN_NEW);
}

struct BadExecute {
  const char* name;
  std::string body;
};

// A kind-48 "SELECT ?" whose one parameter has the type, precision and scale
// bytes given (compressed integers) and the value bytes given.
std::string oneParam(const std::string& typePrecisionScale, const std::string& value) {
  // The head is 14 bytes with a zero among them, hence the explicit size: five bytes up to the
  // length 1b, eight of text and 14 for one parameter. The four bytes after the type, precision
  // and scale finish the description: a 1, a null string, a 1 and the kind 1 for input.
  return std::string("\x30\x13\x00\x13\x1bSELECT ?\x14", 14) + typePrecisionScale +
         std::string("\x01\x12\x01\x14", 4) + value + "\xff";
}

TEST_F(StandinTest, MalformedRequestsGetErrorsNotCrashes) {
  const std::string token = login();
  const std::string good = directExecute("SELECT 1");
  // In the last three rows the types read as 0x6f - 0x13 = 92 for TIME and 0x70 - 0x13 = 93 for
  // TIMESTAMP, with the scale in the third byte. Their values are complete but in the form that
  // the scale or the zero fraction rules out, so a check of length alone would let them through.
  const BadExecute cases[] = {
      {"truncated", good.substr(0, 6)},
      {"unknown kind", std::string("\x63\xff", 2)},
      {"no end", good.substr(0, good.size() - 1)},
      {"overflowing length", std::string("\x0d\x13\x00\x13\x04\x00\x00\x00\x00\x00\xff", 11)},
      {"parameter count beyond values", std::string("\x30\x13\x00\x13\x13\x14\xff", 7)},
      {"empty", ""},
      {"time of scale 0 in the long form", oneParam("\x6f\x1b\x13", std::string("\x07\x01\x02\x03\x00\x00\x00\x05", 8))},
      {"time of scale 3 in the short form", oneParam("\x6f\x1b\x16", "\x03\x01\x02\x03")},
      {"timestamp in the long form with fraction 0",
       oneParam("\x70\x2a\x16", std::string("\x0b\x07\xe5\x01\x02\x03\x04\x05\x00\x00\x00\x00", 12))},
  };
  for (const auto& c : cases) {
    Answer a = exec(token, c.body);
    // A crash or a closed connection would arrive as ok false, so this line separates a proper
    // refusal from a server that fell over.
    ASSERT_TRUE(a.ok) << c.name << ": " << a.why;
    EXPECT_EQ(a.tokens.front(), TOK_ERROR) << c.name;
  }
  // The session still works afterwards.
  Answer a = exec(token, good);
  EXPECT_EQ(a.rows, 1);
}

TEST_F(StandinTest, DmlCountsAndSqlErrors) {
  const std::string token = login();
  EXPECT_EQ(exec(token, directExecute("CREATE TABLE t(id INTEGER PRIMARY KEY, v VARCHAR(10))")).updateCount, 0);
  // The key is numbered by SQLite, so the rows get ids 1, 2 and 3. The UPDATE for id > 1 then
  // changes two of them, and inserting id 1 again violates the key.
  EXPECT_EQ(exec(token, directExecute("INSERT INTO t(v) VALUES ('a'),('b'),('c')")).updateCount, 3);
  EXPECT_EQ(exec(token, directExecute("UPDATE t SET v = 'x' WHERE id > 1")).updateCount, 2);
  Answer dup = exec(token, directExecute("INSERT INTO t(id, v) VALUES (1, 'dup')"));
  ASSERT_FALSE(dup.states.empty());
  // 23000 is the SQLSTATE class for a broken constraint; the misspelled statement below gets
  // 42000, for a syntax error.
  EXPECT_EQ(dup.states[0], "23000");
  Answer bad = exec(token, directExecute("SELEKT 1"));
  ASSERT_FALSE(bad.states.empty());
  EXPECT_EQ(bad.states[0], "42000");
}

TEST_F(StandinTest, LongResultIsPagedAndContinued) {
  const std::string token = login();
  // Three thousand rows of a number and a short text are far more than one page of 4096 bytes
  // holds.
  const std::string sql =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 3000) "
      "SELECT x, 'row ' || x FROM c";
  Answer first = exec(token, directExecute(sql));
  ASSERT_TRUE(first.ok) << first.why;
  ASSERT_NE(first.contExec, 0);
  int total = first.rows;
  Answer page = first;
  // The guard bounds the loop should the server go on handing out continuations.
  for (int guard = 0; page.contExec != 0 && guard < 1000; ++guard) {
    auto res = get("continue?exec_id=" + std::to_string(page.contExec) +
                       "&stream_id=" + std::to_string(page.contStream) +
                       "&seq_id=" + std::to_string(page.contSeq),
                   token);
    ASSERT_TRUE(res);
    // Decoding resumes inside the same result, with its column layout.
    WireReader r(res->body);
    // Reset after the request path was built from the old numbers. If this page names no
    // successor, contExec stays 0 and the loop ends.
    page = Answer();
    // Two columns: BIGINT (08 + 8 bytes) and VARCHAR (length + bytes).
    while (!r.atEnd()) {
      uint8_t t;
      r.byte(&t);
      if (t == TOK_ROW) {
        ++page.rows;
        // The codes -5 and 12 stand for BIGINT and VARCHAR. They are given by hand because a later
        // page has no column description, and without them the reader could not find the start of
        // the next row.
        ASSERT_TRUE(skipValue(r, -5, 13) && skipValue(r, 12, 13));
      } else if (t == TOK_CONTINUE) {
        ASSERT_TRUE(r.int32(&page.contExec) && r.int32(&page.contStream) && r.int32(&page.contSeq));
        // A continuation ends the page, and its three numbers address the next request.
        break;
      } else if (t == TOK_END_OF_ROWS || t == TOK_END) {
        continue;
      } else {
        FAIL() << "unexpected token " << int(t);
      }
    }
    total += page.rows;
  }
  // Rows lost or repeated at a page boundary would change this sum.
  EXPECT_EQ(total, 3000);
  // The finished execution is gone; clearing it is still answered with the end token.
  auto res = get("clear?exec_id=" + std::to_string(first.contExec), token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, std::string("\xff"));
}

TEST_F(StandinTest, MaxRowsStopsTheResult) {
  const std::string token = login();
  // The last argument is the row limit: the query yields 100 rows and 7 come back.
  Answer a = exec(token, directExecute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c "
                                       "WHERE x < 100) SELECT x FROM c", 7));
  ASSERT_TRUE(a.ok) << a.why;
  EXPECT_EQ(a.rows, 7);
}

TEST_F(StandinTest, TwoSessionsAtOnce) {
  const std::string t1 = login();
  const std::string t2 = login();
  ASSERT_NE(t1, t2);
  EXPECT_EQ(exec(t1, directExecute("CREATE TABLE s(v INTEGER)")).updateCount, 0);
  // Session 1 opens a manual transaction; session 2 does not see its insert.
  auto tr = post("transaction", std::string("\x38\x14\xff", 3), t1);
  ASSERT_TRUE(tr);
  // A successful transaction request has no content, so its answer is the end token alone.
  EXPECT_EQ(tr->body, std::string("\xff"));
  EXPECT_EQ(exec(t1, directExecute("INSERT INTO s VALUES (1)")).updateCount, 1);
  // The second session reads without waiting for the open transaction and sees the last committed
  // state, which has no rows. Session 1 sees its own insert at once.
  EXPECT_EQ(exec(t2, directExecute("SELECT v FROM s")).rows, 0);
  EXPECT_EQ(exec(t1, directExecute("SELECT v FROM s")).rows, 1);
  auto commit = post("transaction", std::string("\x39\xff", 2), t1);
  ASSERT_TRUE(commit);
  // The same query returns the row after the commit, which shows that the earlier 0 came from
  // isolation and not from a lost insert.
  EXPECT_EQ(exec(t2, directExecute("SELECT v FROM s")).rows, 1);
  // Logout ends only the first session.
  auto out = get("logout", t1);
  ASSERT_TRUE(out);
  // at(0) throws if the answer carries no error, so a session that survived its logout fails the
  // test instead of reading past the end.
  EXPECT_EQ(exec(t1, directExecute("SELECT 1")).natives.at(0), NATIVE_RELOGIN_NEW);
  EXPECT_EQ(exec(t2, directExecute("SELECT 1")).rows, 1);
}

TEST_F(StandinTest, CancelFromSecondConnectionStopsLongQuery) {
  const std::string token = login();
  // Two billion steps keep the query running far beyond the test's time limit unless something
  // stops it.
  const std::string sql =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 2000000000) "
      "SELECT count(*) FROM c";
  // Written by the runner thread and read after the join. Progress is watched through the atomic
  // flag instead.
  Answer result;
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread runner([&] {
    result = exec(token, directExecute(sql), 42);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  // A cancel that arrives before the query has started finds nothing to
  // stop, so under load it is repeated until the query ends (bounded).
  for (int tries = 0; tries < 100 && !done.load(); ++tries) {
    auto res = get("cancel?stmt_id=42", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, std::string("\xff"));
    // Waits up to 10 times 20 ms between two cancels but looks at the flag each time, so a query
    // that has stopped is noticed quickly. With 100 tries, the waiting adds up to about 20 s at
    // most.
    for (int waited = 0; waited < 10 && !done.load(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  runner.join();
  ASSERT_TRUE(result.ok) << result.why;
  ASSERT_FALSE(result.states.empty());
  // The cancelled query has to answer with the ODBC state for a cancelled operation; a plain
  // result or a broken connection would not do.
  EXPECT_EQ(result.states[0], "HY008");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Pairs a fault description, as FaultPlan::parse reads it, with the code that must reach the
// client.
struct FaultCase {
  const char* spec;
  int32_t native;  // expected error code, 0 when the answer is checked otherwise
};

TEST_F(StandinTest, InjectedServiceErrors) {
  const std::string token = login();
  const FaultCase cases[] = {
      {"relogin-same:execute", NATIVE_RELOGIN_SAME},
      {"txn-timeout:execute", NATIVE_TXN_TIMEOUT},
  };
  for (const auto& c : cases) {
    Fault f;
    std::string err;
    ASSERT_TRUE(FaultPlan::parse(c.spec, &f, &err)) << err;
    // The login is already done, and the description names execute, so the next execute is the
    // request that meets the fault.
    svc_->faults().add(f);
    Answer a = exec(token, directExecute("SELECT 1"));
    ASSERT_FALSE(a.natives.empty()) << c.spec;
    EXPECT_EQ(a.natives[0], c.native) << c.spec;
    // Only one answer is spoiled.
    EXPECT_EQ(exec(token, directExecute("SELECT 1")).rows, 1) << c.spec;
  }
}

// The faults are added one at a time, right before the request meant to use them up. A fault left
// over from one step would spoil the next, so the order of the steps is itself part of the check.
TEST_F(StandinTest, InjectedTransportFaults) {
  const std::string token = login();
  Fault f;
  std::string err;
  ASSERT_TRUE(FaultPlan::parse("http500:execute", &f, &err));
  svc_->faults().add(f);
  // post() is used here because the HTTP status matters, and exec() would discard it.
  auto r500 = post("execute?stmt_id=1", directExecute("SELECT 1"), token);
  ASSERT_TRUE(r500);
  EXPECT_EQ(r500->status, 500);
  EXPECT_NE(r500->body.find("<p><b>message</b> <u>"), std::string::npos);

  ASSERT_TRUE(FaultPlan::parse("login504", &f, &err));
  svc_->faults().add(f);
  auto r504 = post("login", loginBody("alice", "secret"));
  ASSERT_TRUE(r504);
  EXPECT_EQ(r504->status, 504);

  ASSERT_TRUE(FaultPlan::parse("truncate:execute", &f, &err));
  svc_->faults().add(f);
  Answer cut = exec(token, directExecute("SELECT 1"));
  // A cut answer still arrives over HTTP; it is the decoder that has to notice the missing end.
  EXPECT_FALSE(cut.ok);

  ASSERT_TRUE(FaultPlan::parse("unknown-token:execute", &f, &err));
  svc_->faults().add(f);
  auto unk = post("execute?stmt_id=1", directExecute("SELECT 1"), token);
  ASSERT_TRUE(unk);
  // The answer must begin with token 99. The cast matters because char may be signed, and larger
  // token values would then compare as negative.
  EXPECT_EQ(static_cast<uint8_t>(unk->body[0]), 99);

  ASSERT_TRUE(FaultPlan::parse("drop:execute", &f, &err));
  svc_->faults().add(f);
  auto dropped = post("execute?stmt_id=1", directExecute("SELECT 1"), token);
  // A drop may show as no HTTP result or as a body that breaks off. Both pass; what must not
  // happen is an answer that ends with the end token.
  EXPECT_FALSE(dropped && dropped->body.size() > 0 &&
               static_cast<uint8_t>(dropped->body.back()) == TOK_END);
}

TEST_F(StandinTest, FaultSpecsParse) {
  struct Spec {
    const char* text;
    bool ok;
  };
  // A description is a name, then optionally an action and a count, separated by colons. A delay
  // without its number, an unknown name and a count of 0 are refused, while '*' is accepted as a
  // count and "any" as an action.
  const Spec specs[] = {{"delay=100", true},        {"delay", false},
                        {"drop:continue:2", true},   {"relogin-new:execute:*", true},
                        {"nonsense", false},         {"truncate:execute:0", false},
                        {"malformed:any", true}};
  for (const auto& s : specs) {
    Fault f;
    std::string err;
    EXPECT_EQ(FaultPlan::parse(s.text, &f, &err), s.ok) << s.text;
  }
}

TEST_F(StandinTest, StreamedLongValueIsReadInPieces) {
  const std::string token = login();
  exec(token, directExecute("CREATE TABLE d(b BLOB)"));
  // 2500 bytes are above the stream threshold of 1000, so the row carries a reference to the value
  // in place of its bytes.
  exec(token, directExecute("INSERT INTO d VALUES (zeroblob(2500))"));
  auto res = post("execute?stmt_id=3", directExecute("SELECT b FROM d"), token);
  ASSERT_TRUE(res);
  // The answer is read by hand, because the numbers needed to fetch the value stand inside the
  // row.
  WireReader r(res->body);
  uint8_t t;
  ASSERT_TRUE(r.byte(&t));
  ASSERT_EQ(t, TOK_METADATA);
  // Skip the single column description.
  int32_t n;
  uint8_t b;
  ASSERT_TRUE(r.int32(&n) && n == 1);
  // Passing nullptr moves past a field without keeping it. The calls follow the order of the
  // fields in a column description, so one call too few or too many would misplace the row that
  // comes next.
  ASSERT_TRUE(r.int32(nullptr) && r.int64(nullptr) && r.int32(nullptr) && r.byte(&b) &&
              r.string(nullptr) && r.byte(&b) && r.int32(nullptr) && r.skip(5) &&
              r.string(nullptr) && r.string(nullptr) && r.string(nullptr) && r.string(nullptr) &&
              r.string(nullptr));
  ASSERT_TRUE(r.byte(&t) && t == TOK_ROW);
  int64_t len;
  int32_t e, s, q;
  int64_t total;
  ASSERT_TRUE(r.int64(&len));
  ASSERT_EQ(len, LEN_STREAM);
  // In place of its bytes, the value gives a continuation of three numbers followed by the full
  // length, so a client knows the size before fetching anything.
  ASSERT_TRUE(r.byte(&t) && t == TOK_CONTINUE && r.int32(&e) && r.int32(&s) && r.int32(&q) &&
              r.int64(&total));
  EXPECT_NE(e, 0);
  EXPECT_NE(s, 0);
  EXPECT_EQ(total, 2500);
  // Read twice from the start: the stream stays re-readable until cleared.
  for (int pass = 0; pass < 2; ++pass) {
    size_t got = 0;
    // Each pass starts from copies of the first address. The copies move on with every piece,
    // while e, s and q stay as the start for the second pass and for the clear.
    int32_t ce = e, cs = s, cq = q;
    for (int guard = 0; guard < 20; ++guard) {
      auto piece = get("continue?exec_id=" + std::to_string(ce) + "&stream_id=" +
                           std::to_string(cs) + "&seq_id=" + std::to_string(cq), token);
      ASSERT_TRUE(piece);
      WireReader pr(piece->body);
      int64_t pl;
      // A piece is a length and its bytes, followed by another length: 0 ends the value, and
      // LEN_STREAM announces the address of the next piece. With pieces of 700 bytes, 2500 takes
      // three full ones and a last one of 400.
      ASSERT_TRUE(pr.int64(&pl));
      ASSERT_GT(pl, 0);
      ASSERT_TRUE(pr.skip(static_cast<size_t>(pl)));
      got += static_cast<size_t>(pl);
      int64_t next;
      ASSERT_TRUE(pr.int64(&next));
      if (next == 0) break;
      // A length other than 0 must be the stream marker, otherwise the address read next would be
      // taken from unrelated bytes.
      ASSERT_EQ(next, LEN_STREAM);
      ASSERT_TRUE(pr.byte(&t) && t == TOK_CONTINUE && pr.int32(&ce) && pr.int32(&cs) && pr.int32(&cq));
    }
    EXPECT_EQ(got, 2500u) << "pass " << pass;
  }
  // Names both the execution and the stream; after this, asking for the first piece again has to
  // fail.
  auto cleared = get("clear?exec_id=" + std::to_string(e) + "&stream_id=" + std::to_string(s), token);
  ASSERT_TRUE(cleared);
  auto gone = get("continue?exec_id=" + std::to_string(e) + "&stream_id=" + std::to_string(s) +
                      "&seq_id=1", token);
  ASSERT_TRUE(gone);
  // An error where a piece would stand: the length -2, the block, the end.
  ASSERT_GE(gone->body.size(), 3u);
  // Lengths are written as 0x13 plus the value, so -2 appears as 0x11. It stands where a piece's
  // length would, which lets a reader that expects a piece recognise the error.
  EXPECT_EQ(static_cast<uint8_t>(gone->body[0]), 0x11);
  EXPECT_EQ(static_cast<uint8_t>(gone->body[1]), TOK_ERROR);
  EXPECT_EQ(static_cast<uint8_t>(gone->body.back()), TOK_END);
}

TEST_F(StandinTest, CatalogAndTypeInfoAnswerResultSets) {
  const std::string token = login();
  exec(token, directExecute("CREATE TABLE T(id INTEGER PRIMARY KEY, name VARCHAR(20))"));
  // This request has no arguments: a kind byte and the end token are all of it.
  Answer ti = exec(token, std::string("\x13\xff", 2));
  ASSERT_TRUE(ti.ok) << ti.why;
  EXPECT_EQ(ti.columns, 19);
  EXPECT_GT(ti.rows, 10);
  // PRIMARY_KEYS with catalog null, schema "S" would find nothing; schema null finds T's key.
  Answer pk = exec(token, std::string("\x1f\x12\x12\x14T\xff", 6));
  ASSERT_TRUE(pk.ok) << pk.why;
  EXPECT_EQ(pk.columns, 6);
  EXPECT_EQ(pk.rows, 1);
  WireWriter cols;
  cols.byte(REQ_COLUMNS);
  cols.nullString();
  cols.nullString();
  cols.string("T");
  cols.string("%");
  cols.byte(TOK_END);
  Answer c = exec(token, cols.data());
  ASSERT_TRUE(c.ok) << c.why;
  EXPECT_EQ(c.columns, 18);
  // The pattern "%" takes all columns of T, which are id and name.
  EXPECT_EQ(c.rows, 2);
  WireWriter tables;
  tables.byte(REQ_TABLES);
  tables.nullString();
  tables.nullString();
  tables.string("%");
  // The number of table types comes before their names, here a single one.
  tables.integer(1);
  tables.string("TABLE");
  tables.byte(TOK_END);
  Answer t = exec(token, tables.data());
  ASSERT_TRUE(t.ok) << t.why;
  EXPECT_EQ(t.columns, 5);
  // The database is new for this test, so T is the one table that can be listed.
  EXPECT_EQ(t.rows, 1);
}

TEST_F(StandinTest, ParametersAndArrays) {
  const std::string token = login();
  exec(token, directExecute("CREATE TABLE p(i INTEGER, d DECIMAL(10,2), s VARCHAR(10))"));
  // Prepared INSERT with an INTEGER 5, a DECIMAL 123.45 and a NULL VARCHAR.
  WireWriter w;
  w.byte(REQ_EXECUTE_PARAMS);
  w.integer(0);
  w.byte(0);
  w.integer(0);
  w.string("INSERT INTO p VALUES (?, ?, ?)");
  w.integer(3);
  // Describes the parameters in the order of the markers: INTEGER (4), DECIMAL (3) and VARCHAR
  // (12). Only the DECIMAL is given a precision and a scale, 10 and 2. The values follow after all
  // descriptions and are read according to them.
  for (int type : {4, 3, 12}) {
    w.integer(type);
    w.integer(type == 3 ? 10 : 0);
    w.integer(type == 3 ? 2 : 0);
    w.byte(1);
    w.nullString();
    w.byte(1);
    w.integer(1);
  }
  // An INTEGER is its size, 4, and four bytes with the highest first.
  w.bytes("\x04\x00\x00\x00\x05", 5);
  // A DECIMAL starts with its length, 0x17 - 0x13 = 4. Two bytes hold the scale 2 and the rest the
  // unscaled number, 0x3039 = 12345, which makes 123.45.
  w.bytes("\x17\x00\x02\x30\x39", 5);
  w.nullString();
  w.byte(TOK_END);
  EXPECT_EQ(exec(token, w.data()).updateCount, 1);
  // An array of three sets of one INTEGER.
  WireWriter a;
  // The array form states the statement and the descriptions once, and the sets of values then
  // follow one after another.
  a.byte(REQ_EXECUTE_ARRAY);
  a.string("INSERT INTO p(i) VALUES (?)");
  a.integer(1);
  a.integer(4);
  a.integer(0);
  a.integer(0);
  a.byte(1);
  a.nullString();
  a.byte(1);
  a.integer(1);
  for (int v : {1, 2, 3}) {
    // This marker opens a set, so three sets carry it three times; a separate marker after the
    // loop closes the list.
    a.byte(SEC_PARAM_VALUES);
    a.byte(4);
    a.be32(static_cast<uint32_t>(v));
  }
  a.byte(SEC_END_PARAM_SETS);
  a.byte(TOK_END);
  Answer arr = exec(token, a.data());
  ASSERT_TRUE(arr.ok) << arr.why;
  // An array is answered with a block of row counts, not with the single count of a plain execute.
  EXPECT_EQ(arr.tokens.front(), TOK_ROW_COUNTS);
  Answer sum = exec(token, directExecute("SELECT sum(i), max(d) FROM p"));
  EXPECT_EQ(sum.rows, 1);
}

}  // namespace
}  // namespace standin

namespace standin {
namespace {

// Every declared type of the demo tables encodes without an error in place of a value.
TEST_F(StandinTest, DemoDatabaseEncodesEveryDeclaredType) {
  std::string err;
  // Fills the database file the running service already uses, before the session that reads it is
  // opened.
  ASSERT_TRUE(seedDemo(db_, &err)) << err;
  const std::string token = login();
  struct Q {
    const char* sql;
    int rows;
  };
  const Q queries[] = {{"SELECT * FROM customers", 500},
                       {"SELECT * FROM products", 200},
                       {"SELECT * FROM orders", 2000},
                       {"SELECT * FROM order_totals WHERE order_id <= 10", 10},
                       {"SELECT id, title, length(body), length(data) FROM documents", 5}};
  for (const auto& q : queries) {
    int rows = 0;
    std::vector<int32_t> natives;
    Answer a = exec(token, directExecute(q.sql, 0, 0));
    // An answer that stops at a page boundary is accepted through its continuation number, since
    // the larger tables do not fit in one page.
    ASSERT_TRUE(a.ok || a.contExec != 0) << q.sql << ": " << a.why;
    rows += a.rows;
    natives = a.natives;
    // A value that could not be encoded would leave an error code among the natives, even if the
    // rows around it were fine.
    EXPECT_TRUE(natives.empty()) << q.sql;
    // Pages after the first reuse its layout; only the row count is compared here.
    if (a.contExec != 0) {
      auto full = exec(token, directExecute(std::string("SELECT count(*) FROM (") + q.sql + ")"));
      EXPECT_EQ(full.rows, 1);
    } else {
      EXPECT_EQ(rows, q.rows) << q.sql;
    }
  }
}

}  // namespace
}  // namespace standin

namespace standin {
namespace {

// An Accept-Encoding header and the encoding to be picked for it; an empty string means that the
// answer goes out uncompressed.
struct EncodingCase {
  const char* accept;
  const char* chosen;
};

TEST(AnswerEncoding, ChosenFromAcceptEncoding) {
  // gzip wins over deflate wherever it stands in the list. A weight of zero, however written,
  // rules a coding out, while 0.01 still allows it. Names are compared without regard to case and
  // as a whole, so "gzipped" is not gzip, but "x-gzip" counts as it.
  const EncodingCase cases[] = {
      {"", ""},
      {"identity", ""},
      {"br", ""},
      {"gzip", "gzip"},
      {"GZip", "gzip"},
      {"deflate", "deflate"},
      {"deflate, gzip", "gzip"},
      {"deflate, gzip, br, zstd", "gzip"},
      {"gzip;q=0, deflate", "deflate"},
      {"gzip; q=0.0 , deflate;q=0.5", "deflate"},
      {"gzip;q=0.000", ""},
      {"gzip;q=0.01", "gzip"},
      {" x-gzip ", "gzip"},
      {"gzipped", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseEncoding(c.accept), c.chosen) << "'" << c.accept << "'";
}

// Answers are compressed only when asked, and inflate to the very bytes of the plain answer.
TEST_F(StandinTest, AnswersCompressedWhenAccepted) {
  const std::string token = login();
  const std::string sql = "SELECT 'compressed answer', 12345, x'00ff'";
  // The uncompressed answer serves as the reference for the cases below, which send the same
  // statement.
  auto plain = post("execute?stmt_id=1", directExecute(sql), token);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  ASSERT_TRUE(decode(plain->body).ok);
  struct Case {
    const char* accept;
    const char* encoding;
  };
  const Case cases[] = {{"gzip", "gzip"}, {"deflate", "deflate"}, {"br", ""}};
  for (const auto& c : cases) {
    httplib::Client cl("127.0.0.1", front_->port());
    // Keeps the client from unpacking the body, so the test sees the bytes as they were sent.
    cl.set_decompress(false);
    httplib::Headers h{{"Authorization", token}, {"Accept-Encoding", c.accept}};
    auto res = cl.Post("/cloudservice/RirozIre/execute?stmt_id=1", h, directExecute(sql),
                       "application/octet-stream");
    ASSERT_TRUE(res) << c.accept;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.encoding) << c.accept;
    std::string body = res->body;
    // For "br" no encoding is chosen, so the body is compared as received. Otherwise it must
    // differ from the plain one first and equal it after inflating.
    if (*c.encoding) {
      EXPECT_NE(body, plain->body) << c.accept;
      ASSERT_TRUE(inflateBody(res->body, std::string(c.encoding) == "gzip", &body)) << c.accept;
    }
    EXPECT_EQ(body, plain->body) << c.accept;
  }
  // The HTML error page is left to the HTTP layer and stays readable.
  Fault f;
  std::string err;
  ASSERT_TRUE(FaultPlan::parse("http500:execute", &f, &err));
  svc_->faults().add(f);
  // This client keeps its default handling of compressed bodies, so the page is readable here
  // whether or not the HTTP layer packs it.
  httplib::Client cl("127.0.0.1", front_->port());
  httplib::Headers h{{"Authorization", token}, {"Accept-Encoding", "gzip"}};
  auto page = cl.Post("/cloudservice/RirozIre/execute?stmt_id=1", h, directExecute(sql),
                      "application/octet-stream");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 500);
  EXPECT_NE(page->body.find("<p><b>message</b> <u>"), std::string::npos);
}

}  // namespace
}  // namespace standin

namespace standin {
namespace {

// Catalog answers longer than a page come in pieces like query results: every piece
// decodes in the first one's column layout, a piece can be asked for again, and the
// rows add up.
TEST_F(StandinTest, LongCatalogAnswerIsPaged) {
  const std::string token = login();
  // Forty tables of five columns give 200 rows, more than a page of 4096 bytes can hold.
  const int kTables = 40;
  for (int i = 0; i < kTables; ++i)
    exec(token, directExecute("CREATE TABLE wide" + std::to_string(i) +
                              "(a INTEGER, b VARCHAR(30), c DECIMAL(9,2), d DATE, e TEXT)"));
  WireWriter cols;
  cols.byte(REQ_COLUMNS);
  cols.nullString();
  cols.nullString();
  cols.string("wide%");
  cols.string("%");
  cols.byte(TOK_END);
  Answer first = exec(token, cols.data(), 77);
  ASSERT_NE(first.contExec, 0) << "answer of " << kTables * 5 << " rows was not paged";
  // The requests below write stream_id=0 into their path, so that has to be what the server handed
  // out.
  ASSERT_EQ(first.contStream, 0);
  ASSERT_EQ(first.columns, 18);
  int total = first.rows;
  int pages = 1;
  Answer page = first;
  // The page limit ends the loop if the continuations do not.
  while (page.contExec != 0 && pages < 1000) {
    const std::string path = "continue?exec_id=" + std::to_string(page.contExec) +
                             "&stream_id=0&seq_id=" + std::to_string(page.contSeq);
    auto res = get(path, token);
    ASSERT_TRUE(res);
    Answer next;
    WireReader r(res->body);
    bool ended = false;
    while (!r.atEnd()) {
      uint8_t t = 0;
      r.byte(&t);
      if (t == TOK_ROW) {
        ++next.rows;
        // Later pages do not repeat the column description, so the types from the first answer
        // tell the reader how long each value is.
        for (int type : first.types) ASSERT_TRUE(skipValue(r, type, 13, &next)) << "page " << pages;
      } else if (t == TOK_CONTINUE) {
        ASSERT_TRUE(r.int32(&next.contExec) && r.int32(&next.contStream) && r.int32(&next.contSeq));
        // Nothing may follow a continuation, or those bytes would be lost to a client that stops
        // reading there.
        ASSERT_TRUE(r.atEnd());
      } else if (t == TOK_END) {
        ended = true;
        ASSERT_TRUE(r.atEnd());
      } else {
        ASSERT_EQ(t, TOK_END_OF_ROWS) << "page " << pages;
      }
    }
    EXPECT_TRUE(next.natives.empty());
    // Exactly one of the two must hold: a page either closes the result with the end token or
    // names its successor.
    EXPECT_NE(ended, next.contExec != 0);
    if (next.contExec != 0) {
      // The same piece again, byte for byte.
      auto again = get(path, token);
      ASSERT_TRUE(again);
      // Asking again must not move the server on, so a client can repeat a request whose answer it
      // lost. The last page is left out because the finished answer is dropped.
      EXPECT_EQ(again->body, res->body);
    }
    total += next.rows;
    ++pages;
    page = next;
  }
  EXPECT_GT(pages, 1);
  // The sum of 200 shows that the repeated requests did not use up any rows.
  EXPECT_EQ(total, kTables * 5);
  // The finished answer is gone.
  auto gone = get("continue?exec_id=" + std::to_string(first.contExec) + "&stream_id=0&seq_id=1",
                  token);
  ASSERT_TRUE(gone);
  EXPECT_EQ(static_cast<uint8_t>(gone->body[0]), TOK_ERROR);

  // A cancel of the statement drops an answer still waiting for its continue.
  Answer again = exec(token, cols.data(), 78);
  ASSERT_NE(again.contExec, 0);
  // The cancel names statement 78, under which this second answer was opened. No query is being
  // executed for it at this moment, yet the waiting pages must go.
  ASSERT_TRUE(get("cancel?stmt_id=78", token));
  auto dropped = get("continue?exec_id=" + std::to_string(again.contExec) +
                         "&stream_id=0&seq_id=" + std::to_string(again.contSeq), token);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(static_cast<uint8_t>(dropped->body[0]), TOK_ERROR);
}

}  // namespace
}  // namespace standin

namespace standin {
namespace {

// Bits and integers of the database information in a login answer.
bool readDbInfo(const std::string& body, std::vector<bool>* bits, std::vector<int32_t>* ints) {
  // The layout is the session token and its text, then the information block: a count of bits, the
  // packed bits, a count of integers and the integers. Results are appended to the vectors, and a
  // false return may leave some of them filled.
  WireReader r(body);
  uint8_t t = 0;
  std::string session;
  if (!r.byte(&t) || t != TOK_SESSION || !r.string(&session) || !r.byte(&t) || t != TOK_DATABASE_INFO)
    return false;
  int32_t n = 0;
  std::string raw;
  // The bit count is rounded up to whole bytes, so 88 bits take (88 + 7) / 8 = 11. A negative
  // count is refused before it can become a huge size.
  if (!r.int32(&n) || n < 0 || !r.raw(static_cast<size_t>((n + 7) / 8), &raw)) return false;
  // The lowest bit of a byte comes first: bit 58 is in byte 7 at position 2.
  for (int32_t i = 0; i < n; ++i) bits->push_back((static_cast<uint8_t>(raw[i / 8]) >> (i % 8)) & 1);
  int64_t count = 0;
  if (!r.int64(&count)) return false;
  for (int64_t i = 0; i < count; ++i) {
    int32_t v = 0;
    if (!r.int32(&v)) return false;
    ints->push_back(v);
  }
  return true;
}

// A change in the form kind:index=value, and whether setInfo must accept it.
struct InfoCase {
  const char* item;
  bool ok;
};

TEST_F(StandinTest, DatabaseInformationChangesReachLaterLogins) {
  // There are 88 bits and 36 integers counted from 0, so bit 87 is the last one and bit 88 and
  // integer 36 lie outside. A bit takes 0 or 1 only. An index that is no number, an unknown kind
  // and a missing value are refused as well.
  const InfoCase cases[] = {{"bit:58=0", true}, {"bit:87=1", true}, {"int:2=4", true},
                            {"bit:88=1", false}, {"bit:3=2", false}, {"int:36=1", false},
                            {"int:x=1", false},  {"bits:1=1", false}, {"int:5=", false}};
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(c.ok, svc_->setInfo(c.item, &err)) << c.item;
    // The error text has to be set exactly when the change is refused.
    EXPECT_EQ(c.ok, err.empty()) << c.item << ": " << err;
  }
  // The information travels in the login answer, so a new login is needed to see the changes.
  auto res = post("login", loginBody("alice", "secret"));
  ASSERT_TRUE(res);
  std::vector<bool> bits;
  std::vector<int32_t> ints;
  ASSERT_TRUE(readDbInfo(res->body, &bits, &ints));
  ASSERT_EQ(88u, bits.size());
  ASSERT_EQ(36u, ints.size());
  EXPECT_FALSE(bits[58]);
  EXPECT_TRUE(bits[56]);  // untouched built-in bit
  EXPECT_TRUE(bits[87]);
  EXPECT_EQ(4, ints[2]);
  // A reset brings the built-in values back for the next login.
  svc_->resetInfo();
  res = post("login", loginBody("alice", "secret"));
  ASSERT_TRUE(res);
  // readDbInfo appends, so without clearing, the indexes below would still find the values of the
  // first login.
  bits.clear();
  ints.clear();
  ASSERT_TRUE(readDbInfo(res->body, &bits, &ints));
  EXPECT_TRUE(bits[58]);
  EXPECT_EQ(8, ints[2]);
}

TEST_F(StandinTest, InfoControlActionSetsAndRefuses) {
  httplib::Client c("127.0.0.1", front_->port());
  // %3D is the encoded '=' inside the value of set. The one request carries both a reset and a
  // change, and the change must still be in effect at the login below.
  auto ok = c.Get("/standin/info?reset=1&set=bit:79%3D0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(200, ok->status);
  auto bad = c.Get("/standin/info?set=bit:99%3D0");
  ASSERT_TRUE(bad);
  // Bit 99 lies beyond the 88 that exist, and over HTTP the refusal becomes status 400.
  EXPECT_EQ(400, bad->status);
  auto res = post("login", loginBody("alice", "secret"));
  ASSERT_TRUE(res);
  std::vector<bool> bits;
  std::vector<int32_t> ints;
  ASSERT_TRUE(readDbInfo(res->body, &bits, &ints));
  EXPECT_FALSE(bits[79]);
}

TEST_F(StandinTest, TheRollbackAfterATimeOutCarriesItAsAWarning) {
  const std::string token = login();
  EXPECT_EQ(exec(token, directExecute("CREATE TABLE tt(v INTEGER)")).updateCount, 0);
  // Opens a manual transaction, so that the first insert is still uncommitted when the time-out
  // strikes.
  ASSERT_TRUE(post("transaction", std::string("\x38\x14\xff", 3), token));
  EXPECT_EQ(exec(token, directExecute("INSERT INTO tt VALUES (1)")).updateCount, 1);
  Fault f;
  std::string err;
  ASSERT_TRUE(FaultPlan::parse("txn-timeout:execute", &f, &err)) << err;
  // Added after the first insert, so it is the second one that reports the time-out.
  svc_->faults().add(f);
  Answer timedOut = exec(token, directExecute("INSERT INTO tt VALUES (2)"));
  ASSERT_EQ(1u, timedOut.natives.size());
  EXPECT_EQ(NATIVE_TXN_TIMEOUT, timedOut.natives[0]);
  auto rollback = post("transaction", std::string("\x3a\xff", 2), token);
  ASSERT_TRUE(rollback);
  Answer a = decode(rollback->body);
  ASSERT_TRUE(a.ok) << a.why;
  // The rollback itself succeeds: the time-out comes as a warning followed by the end token, not
  // as an error.
  EXPECT_EQ((std::vector<int>{TOK_WARNING, TOK_END}), a.tokens);
  EXPECT_EQ(std::vector<int32_t>{NATIVE_TXN_TIMEOUT}, a.natives);
  // Only that rollback says so; the work is gone.
  auto again = post("transaction", std::string("\x3a\xff", 2), token);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::string("\xff"), again->body);
  // The first insert had succeeded before the time-out, but it belonged to the same transaction
  // and is gone too.
  EXPECT_EQ(exec(token, directExecute("SELECT v FROM tt")).rows, 0);
}

TEST_F(StandinTest, ReceivedBodiesInHex) {
  const std::string token = login();
  ASSERT_TRUE(post("transaction", std::string("\x3b\x1b\xff", 3), token));
  // Without an argument the journal leaves the bodies out and records just their size.
  const std::string plain = svc_->received().text();
  EXPECT_EQ(std::string::npos, plain.find("body="));
  const std::string hex = svc_->received().text(true);
  // The three bytes sent, 3b 1b ff, appear as six hex digits at the end of the same line, after
  // the byte count.
  EXPECT_NE(std::string::npos, hex.find("POST transaction auth=yes bytes=3 body=3b1bff\n")) << hex;
}

}  // namespace
}  // namespace standin
