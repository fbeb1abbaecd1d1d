// What a query's answers must hold for the driver: streamed-value errors framed
// where a piece would stand, one description per statement text whatever
// happens between describe and execute, and the scalar functions the database
// information advertises.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "server.h"
#include "service.h"
#include "test_case_name.h"
#include "wire.h"

namespace standin {
namespace {

// Runs end-to-end tests over HTTP: each test starts a server on its own port over a database path
// from tempDb(), logs in, and sends request bodies through execute() and call(). Answers are
// either decoded into an Answer or walked token by token with a WireReader where the exact framing
// matters. metadataBytes() cuts a column description out of an answer so two can be compared byte
// for byte, and firstRowTexts() uses that same slice to find where the first row starts. The
// parameterised suites derive from this fixture, so every case gets its own server.
class QueryAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tempDb();
    Options o;
    o.database = db_;
    o.users["alice"] = "secret";
    o.users["bob"] = "hunter2";
    // Small limits let a modest value be streamed: the 2500-byte blob below passes 1000, and at
    // 700 bytes a piece it takes four pieces (3 x 700 + 400).
    o.streamThreshold = 1000;
    o.streamPieceBytes = 700;
    o.pageBytes = 4096;
    svc_ = std::make_unique<Service>(o);
    front_ = std::make_unique<HttpFront>(*svc_, ServerConfig());
    std::string err;
    // A failed bind ends SetUp here and gtest skips the test body, so no request goes to a port
    // that was never opened. TearDown still runs.
    ASSERT_TRUE(front_->bind(&err)) << err;
    front_->startInBackground();
  }
  void TearDown() override {
    // The front was built on a reference to the service, so it has to go first. The files are
    // removed only after both are gone.
    front_.reset();
    svc_.reset();
    // SQLite may leave -wal and -shm files beside the database. The result of remove is ignored,
    // since any of them may not exist.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db_ + suffix).c_str());
  }

  // A null body sends a GET, any other body a POST, and an empty token sends no Authorization
  // header. Each call opens its own client, so the token is all that ties requests to a session. A
  // transport failure is recorded without stopping the test and gives an empty string.
  std::string call(const std::string& action, const std::string& token, const std::string* body) {
    httplib::Client c("127.0.0.1", front_->port());
    c.set_read_timeout(30, 0);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", token);
    const std::string path = "/cloudservice/RirozIre/" + action;
    auto res = body ? c.Post(path.c_str(), h, *body, "application/octet-stream") : c.Get(path.c_str(), h);
    EXPECT_TRUE(res) << action;
    return res ? res->body : std::string();
  }
  std::string login(const std::string& user, const std::string& pw) {
    const std::string body = loginBody(user, pw);
    Answer a = decode(call("login", "", &body));
    EXPECT_TRUE(a.ok) << a.why;
    return a.session;
  }
  // Every call takes a new stmt_id, the first being 1, even across sessions. A describe and a
  // later execute of the same text therefore share only the text. The raw answer is returned
  // unchecked, so callers must look for errors themselves.
  std::string execute(const std::string& token, const std::string& body) {
    return call("execute?stmt_id=" + std::to_string(++stmt_), token, &body);
  }

  std::string db_;
  int stmt_ = 0;
  // Declared before front_ so that default destruction, which runs in reverse order, would also
  // drop the front first.
  std::unique_ptr<Service> svc_;
  std::unique_ptr<HttpFront> front_;
};

// A prepared execute (kind 48) with INTEGER parameters.
std::string preparedExecute(const std::string& sql, const std::vector<int32_t>& params) {
  WireWriter w;
  w.byte(REQ_EXECUTE_PARAMS);
  w.integer(0);
  w.byte(0);
  w.integer(0);
  w.string(sql);
  w.integer(static_cast<int64_t>(params.size()));
  // All the parameter descriptions are written before the first value, so the two loops can't be
  // merged.
  for (size_t i = 0; i < params.size(); ++i) {
    w.integer(T_INTEGER);
    w.integer(10);
    w.integer(0);
    w.byte(1);
    w.nullString();
    w.byte(1);
    w.integer(1);
  }
  // Each value is a length byte and four big-endian bytes: 2 goes out as 04 00 00 00 02.
  for (int32_t v : params) {
    w.byte(4);
    w.be32(static_cast<uint32_t>(v));
  }
  w.byte(TOK_END);
  return w.data();
}

// Carries the statement text alone, so any ? in it reaches the server with no value.
std::string describeBody(const std::string& sql) {
  WireWriter w;
  w.byte(REQ_DESCRIBE);
  w.string(sql);
  w.byte(TOK_END);
  return w.data();
}

// The bytes of the first column description (token 10 up to its last field).
std::string metadataBytes(const std::string& body) {
  WireReader r(body);
  uint8_t t = 0;
  while (r.byte(&t)) {
    // Parameter descriptions may precede the column description; they are read field by field only
    // to get past them. Any other token before the columns gives an empty result.
    if (t == TOK_PARAM_DESCRIPTIONS) {
      int32_t n = 0;
      uint8_t b;
      r.int32(&n);
      for (int32_t i = 0; i < n; ++i)
        r.int32(nullptr) && r.int32(nullptr) && r.int32(nullptr) && r.byte(&b) && r.string(nullptr) &&
            r.byte(&b) && r.int32(nullptr);
      continue;
    }
    if (t != TOK_METADATA) return std::string();
    // The token byte has already been read, so stepping back one includes it in the slice.
    const size_t start = r.offset() - 1;
    int32_t n = 0;
    uint8_t b;
    r.int32(&n);
    for (int32_t c = 0; c < n; ++c)
      r.int32(nullptr) && r.int64(nullptr) && r.int32(nullptr) && r.byte(&b) && r.string(nullptr) &&
          r.byte(&b) && r.int32(nullptr) && r.skip(5) && r.string(nullptr) && r.string(nullptr) &&
          r.string(nullptr) && r.string(nullptr) && r.string(nullptr);
    // A description cut short gives an empty string rather than a partial slice, which the
    // callers' emptiness checks then catch.
    return r.ok() ? body.substr(start, r.offset() - start) : std::string();
  }
  return std::string();
}

// Character values of the first row of an answer whose columns are all character typed.
std::vector<std::string> firstRowTexts(const std::string& body) {
  std::vector<std::string> out;
  Answer a = decode(body);
  const std::string meta = metadataBytes(body);
  if (!a.ok || meta.empty()) return out;
  // Starts reading just past the description, where the first row's token is expected.
  WireReader r(body.data() + body.find(meta) + meta.size(), body.size() - body.find(meta) - meta.size());
  uint8_t t = 0;
  if (!r.byte(&t) || t != TOK_ROW) return out;
  for (int type : a.types) {
    // The loop below understands only a length followed by bytes, so one column of another type
    // discards the whole row.
    if (!isCharType(type)) return {};
    int64_t len = 0;
    std::string v;
    if (!r.int64(&len)) return {};
    if (len >= 0 && !r.raw(static_cast<size_t>(len), &v)) return {};
    // The marker keeps NULL distinct from empty text in the expected rows.
    out.push_back(len == LEN_NULL ? "<NULL>" : v);
  }
  return out;
}

// ---- errors of a streamed value's continue -----------------------------------

struct StreamErrorCase {
  // Also steers the test: the case named cleared_stream is the one that clears its stream first,
  // so renaming it here alone would drop that step.
  const char* name;
  const char* query;  // after "continue?"; {e} and {s} stand for the live numbers
  bool framed;        // a value's piece (stream id not 0) or a result page
};

// The last two cases both name an unknown execution and differ in the stream id: a live one
// expects the framed error, 0 the plain one. The requested id decides the framing, not whether the
// stream exists.
const StreamErrorCase kStreamErrors[] = {
    {"cleared_stream", "exec_id={e}&stream_id={s}&seq_id=1", true},
    {"unknown_stream", "exec_id={e}&stream_id=99&seq_id=1", true},
    {"position_beyond_value", "exec_id={e}&stream_id={s}&seq_id=9", true},
    {"unknown_execution", "exec_id=77777&stream_id={s}&seq_id=1", true},
    {"unknown_page", "exec_id=77777&stream_id=0&seq_id=1", false},
};

class StreamErrors : public QueryAnswers, public ::testing::WithParamInterface<StreamErrorCase> {};

TEST_P(StreamErrors, FramedAsALengthMinusTwoThenTheBlocksThenTheEnd) {
  const auto& c = GetParam();
  const std::string token = login("alice", "secret");
  execute(token, directExecute("CREATE TABLE d(b BLOB)"));
  execute(token, directExecute("INSERT INTO d VALUES (zeroblob(2500))"));
  const std::string rows = execute(token, directExecute("SELECT b FROM d"));
  // The row's value: -4, 12, execution, stream, sequence, total.
  const std::string meta = metadataBytes(rows);
  ASSERT_FALSE(meta.empty());
  WireReader r(rows.data() + meta.size() + rows.find(meta), rows.size() - meta.size() - rows.find(meta));
  uint8_t t;
  int64_t len, total;
  int32_t e, s, q;
  // Reads in wire order and stops at the first mismatch. It must be an ASSERT, because e and s are
  // used below and are set only if the whole chain succeeds.
  ASSERT_TRUE(r.byte(&t) && t == TOK_ROW && r.int64(&len) && len == LEN_STREAM && r.byte(&t) &&
              t == TOK_CONTINUE && r.int32(&e) && r.int32(&s) && r.int32(&q) && r.int64(&total));
  if (std::string(c.name) == "cleared_stream")
    call("clear?exec_id=" + std::to_string(e) + "&stream_id=" + std::to_string(s), token, nullptr);
  std::string query = c.query;
  // Puts the live numbers into the query: with e=3 and s=1 the third case becomes
  // exec_id=3&stream_id=1&seq_id=9. A query without a placeholder, such as unknown_page, stays as
  // it is.
  for (auto [key, value] : {std::pair<std::string, int32_t>{"{e}", e}, {"{s}", s}}) {
    const size_t at = query.find(key);
    if (at != std::string::npos) query.replace(at, key.size(), std::to_string(value));
  }
  const std::string body = call("continue?" + query, token, nullptr);
  WireReader br(body);
  if (c.framed) {
    int64_t code = 0;
    ASSERT_TRUE(br.int64(&code));
    EXPECT_EQ(code, LEN_ERROR);
  }
  ASSERT_TRUE(br.byte(&t));
  EXPECT_EQ(t, TOK_ERROR);
  Answer blocks;
  ASSERT_TRUE(readBlock(br, &blocks));
  EXPECT_EQ(blocks.states, std::vector<std::string>{"HY010"});
  ASSERT_TRUE(br.byte(&t));
  EXPECT_EQ(t, TOK_END);
  // Nothing may follow the end token; leftover bytes would mean the error was framed wrongly.
  EXPECT_TRUE(br.atEnd());
}

INSTANTIATE_TEST_SUITE_P(Continue, StreamErrors, ::testing::ValuesIn(kStreamErrors),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

// No login happens, so the token belongs to no session. The non-zero stream id alone must bring
// the framing, and the error must ask for a new login rather than report an unknown stream.
TEST_F(QueryAnswers, LostSessionErrorOnAStreamedValueIsFramedToo) {
  const std::string body = call("continue?exec_id=1&stream_id=2&seq_id=1", "NOSUCHSESSION", nullptr);
  WireReader r(body);
  int64_t code = 0;
  uint8_t t = 0;
  ASSERT_TRUE(r.int64(&code) && r.byte(&t));
  EXPECT_EQ(code, LEN_ERROR);
  EXPECT_EQ(t, TOK_ERROR);
  Answer blocks;
  ASSERT_TRUE(readBlock(r, &blocks));
  EXPECT_EQ(blocks.natives, std::vector<int32_t>{NATIVE_RELOGIN_NEW});
}

// ---- one description per statement text ---------------------------------------

// The expression column y depends on a parameter, so a describe cannot read a
// first row to type it while an execute can.
const char* const kParamQuery = "SELECT x, x * ? AS y FROM t ORDER BY x";

TEST_F(QueryAnswers, ExecuteAfterDescribeRepeatsItsDescriptionAfterDdl) {
  const std::string token = login("alice", "secret");
  execute(token, directExecute("CREATE TABLE t(x INTEGER)"));
  execute(token, directExecute("INSERT INTO t VALUES (3)"));
  const std::string described = metadataBytes(execute(token, describeBody(kParamQuery)));
  // Without this, two empty strings would compare equal at the end and the test would pass on
  // failed answers.
  ASSERT_FALSE(described.empty());
  // Changes the schema without touching t, so the description of kParamQuery must survive it. The
  // row in t gives the execute a real value for y, 3 * 2 = 6, which must not alter the column's
  // description.
  execute(token, directExecute("CREATE TABLE unrelated(a VARCHAR(5))"));
  execute(token, directExecute("DROP TABLE unrelated"));
  EXPECT_EQ(metadataBytes(execute(token, preparedExecute(kParamQuery, {2}))), described);
}

TEST_F(QueryAnswers, ExecuteAfterDescribeRepeatsItsDescriptionOnANewLogin) {
  const std::string first = login("alice", "secret");
  execute(first, directExecute("CREATE TABLE t(x INTEGER)"));
  execute(first, directExecute("INSERT INTO t VALUES (3)"));
  const std::string described = metadataBytes(execute(first, describeBody(kParamQuery)));
  ASSERT_FALSE(described.empty());
  call("logout", first, nullptr);
  const std::string second = login("bob", "hunter2");
  // Makes sure the execute really runs in another session, here also under another user, so the
  // description can't depend on the session that asked for it.
  ASSERT_NE(second, first);
  EXPECT_EQ(metadataBytes(execute(second, preparedExecute(kParamQuery, {2}))), described);
}

// The counterpart to the two tests above: the text is the same, but x goes from INTEGER to
// VARCHAR(12), so repeating the earlier description would be wrong.
TEST_F(QueryAnswers, ChangedDeclaredTypesGiveAFreshDescription) {
  const std::string token = login("alice", "secret");
  execute(token, directExecute("CREATE TABLE t(x INTEGER)"));
  const std::string before = metadataBytes(execute(token, describeBody("SELECT x FROM t")));
  execute(token, directExecute("DROP TABLE t"));
  execute(token, directExecute("CREATE TABLE t(x VARCHAR(12))"));
  const std::string body = execute(token, directExecute("SELECT x FROM t"));
  Answer a = decode(body);
  ASSERT_TRUE(a.ok) << a.why;
  EXPECT_NE(metadataBytes(body), before);
  EXPECT_EQ(a.types, std::vector<int>{T_VARCHAR});
}

// ---- scalar functions the database information advertises ------------------------

struct FunctionCase {
  const char* name;
  const char* sql;
  std::vector<std::string> row;
};

// In left_counts_characters each accented letter takes two bytes in UTF-8, so two characters are
// three bytes; counting bytes would return only the first letter. The join case puts LEFT as a
// function and LEFT as a join keyword in one statement, and only the first may be treated as a
// call.
const FunctionCase kFunctions[] = {
    {"left", "SELECT {FN LEFT('abcdef',2)}", {"ab"}},
    {"right", "SELECT {FN RIGHT('abcdef',3)}", {"def"}},
    {"left_counts_characters", "SELECT {FN LEFT('\xc3\xa9t\xc3\xa9',2)}", {"\xc3\xa9t"}},
    {"right_longer_than_text", "SELECT {FN RIGHT('ab',5)}", {"ab"}},
    {"left_of_null", "SELECT {FN LEFT(NULL,1)} AS v", {"<NULL>"}},
    {"user", "SELECT {FN USER()}", {"alice"}},
    {"in_a_join", "SELECT {FN LEFT(a.s,1)} FROM (SELECT 'xy' AS s) a LEFT JOIN (SELECT 1 AS k) b ON 1=1",
     {"x"}},
};

class ScalarFunctions : public QueryAnswers, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(ScalarFunctions, Run) {
  const auto& c = GetParam();
  const std::string token = login("alice", "secret");
  const std::string body = execute(token, directExecute(c.sql));
  Answer a = decode(body);
  ASSERT_TRUE(a.ok) << a.why;
  // An answer can be ok and still carry states, so this also rules those out. front() is evaluated
  // only when the check fails, when there is an element to show.
  ASSERT_TRUE(a.states.empty()) << a.states.front();
  EXPECT_EQ(firstRowTexts(body), c.row);
}

INSTANTIATE_TEST_SUITE_P(Escapes, ScalarFunctions, ::testing::ValuesIn(kFunctions),
                         [](const auto& p) { return kotest::namePart(p.param.name); });

// Both sessions are open at once and send the same text. Alice asks last although bob logged in
// last, so neither the latest login nor a result remembered by text would pass.
TEST_F(QueryAnswers, UserIsTheLoggedInUserOfEachSession) {
  const std::string alice = login("alice", "secret");
  const std::string bob = login("bob", "hunter2");
  EXPECT_EQ(firstRowTexts(execute(bob, directExecute("SELECT {FN USER()}"))), std::vector<std::string>{"bob"});
  EXPECT_EQ(firstRowTexts(execute(alice, directExecute("SELECT {FN USER()}"))),
            std::vector<std::string>{"alice"});
}

}  // namespace
}  // namespace standin
