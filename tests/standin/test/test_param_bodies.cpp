// Parameter bodies the stand-in refuses, so that a client sending one fails
// its test: values in a form their description rules out, set markers in a
// single-set execute, more values than markers and upload pieces out of
// order.  Each refusal stands beside the well-formed body it spoils, which
// is accepted.  Also: uploads joined in order, output parameter values and
// the request journal's query strings.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "server.h"
#include "service.h"
#include "test/client.h"
#include "wire.h"

namespace standin {
namespace {

struct Desc {
  int type;
  int precision;
  int scale;
  int kind;  // 1 input, 2 input/output, 4 output
};

void writeDescs(WireWriter& w, const std::vector<Desc>& descs) {
  w.integer(static_cast<int64_t>(descs.size()));
  for (const Desc& d : descs) {
    w.integer(d.type);
    w.integer(d.precision);
    w.integer(d.scale);
    w.byte(1);
    w.nullString();
    w.byte(1);
    w.integer(d.kind);
  }
}

// Kind 48 up to the values.
std::string singleHead(const std::string& sql, const std::vector<Desc>& descs) {
  WireWriter w;
  w.byte(REQ_EXECUTE_PARAMS);
  w.integer(0);
  w.byte(0);
  w.integer(0);
  w.string(sql);
  writeDescs(w, descs);
  return w.data();
}

// Kind 52 up to the first set.
std::string arrayHead(const std::string& sql, const std::vector<Desc>& descs) {
  WireWriter w;
  w.byte(REQ_EXECUTE_ARRAY);
  w.string(sql);
  writeDescs(w, descs);
  return w.data();
}

std::string bytes(std::initializer_list<int> b) {
  std::string out;
  for (int c : b) out += static_cast<char>(c);
  return out;
}

std::string intValue(uint32_t v) {
  return bytes({4, static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xff),
                static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)});
}

std::string reference(int32_t e, int32_t s, int32_t q) {
  WireWriter w;
  w.byte(SEC_UPLOAD_CONTINUE);
  w.integer(e);
  w.integer(s);
  w.integer(q);
  return w.data();
}

class ParamBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tempDb();
    Options o;
    o.database = db_;
    o.users["alice"] = "secret";
    svc_ = std::make_unique<Service>(o);
    front_ = std::make_unique<HttpFront>(*svc_, ServerConfig());
    std::string err;
    ASSERT_TRUE(front_->bind(&err)) << err;
    front_->startInBackground();
    auto res = post("login", loginBody("alice", "secret"));
    ASSERT_TRUE(res);
    token_ = decode(res->body).session;
    ASSERT_FALSE(token_.empty());
    run("CREATE TABLE t(i INTEGER, tm TIME, ts TIMESTAMP)");
  }
  void TearDown() override {
    front_.reset();
    svc_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db_ + suffix).c_str());
  }
  httplib::Result post(const std::string& action, const std::string& body) {
    httplib::Client c("127.0.0.1", front_->port());
    c.set_read_timeout(30, 0);
    httplib::Headers h;
    if (!token_.empty()) h.emplace("Authorization", token_);
    return c.Post(("/cloudservice/RirozIre/" + action).c_str(), h, body, "application/octet-stream");
  }
  Answer execute(const std::string& body) {
    auto res = post("execute?stmt_id=1", body);
    Answer a;
    if (!res) {
      a.ok = false;
      a.why = "no HTTP answer";
      return a;
    }
    return decode(res->body);
  }
  void run(const std::string& sql) {
    const Answer a = execute(directExecute(sql));
    ASSERT_TRUE(a.ok && a.natives.empty()) << sql << ": " << a.why;
  }
  int rows() { return execute(directExecute("SELECT * FROM t")).rows; }
  // Posts an upload piece; the continuation numbers of its answer, or an
  // error's state.
  Answer upload(int32_t e, int32_t s, int32_t q, bool more, const std::string& body) {
    char action[128];
    std::snprintf(action, sizeof action, "upload?exec_id=%d&stream_id=%d&seq_id=%d&more=%d", e, s, q,
                  more ? 1 : 0);
    auto res = post(action, body);
    Answer a;
    if (!res) {
      a.ok = false;
      return a;
    }
    // An upload answer may hold two continuations; the decoder stops at the first.
    WireReader r(res->body);
    while (!r.atEnd()) {
      uint8_t t = 0;
      r.byte(&t);
      a.tokens.push_back(t);
      if (t == TOK_CONTINUE) {
        if (!r.int32(&a.contExec) || !r.int32(&a.contStream) || !r.int32(&a.contSeq)) a.ok = false;
      } else if (t == TOK_ERROR || t == TOK_WARNING) {
        if (!readBlock(r, &a)) a.ok = false;
      } else if (t != TOK_END) {
        a.ok = false;
      }
    }
    return a;
  }

  std::string db_;
  std::string token_;
  std::unique_ptr<Service> svc_;
  std::unique_ptr<HttpFront> front_;
};

struct BodyCase {
  const char* name;
  std::string good;  // accepted, one row inserted
  std::string bad;   // refused, nothing inserted
};

const std::vector<Desc> kTime0 = {{92, 8, 0, 1}};
const std::vector<Desc> kTime3 = {{92, 12, 3, 1}};
const std::vector<Desc> kStamp = {{93, 26, 6, 1}};
const std::vector<Desc> kInt = {{4, 10, 0, 1}};
const std::vector<Desc> kTwoInts = {{4, 10, 0, 1}, {4, 10, 0, 1}};

const BodyCase kBodies[] = {
    {"TimeOfScale0InTheLongForm",
     singleHead("INSERT INTO t(tm) VALUES (?)", kTime0) + bytes({3, 13, 14, 15, 0xff}),
     singleHead("INSERT INTO t(tm) VALUES (?)", kTime0) + bytes({7, 13, 14, 15, 0, 0, 0, 0, 0xff})},
    {"TimeOfScale3InTheShortForm",
     singleHead("INSERT INTO t(tm) VALUES (?)", kTime3) + bytes({7, 13, 14, 15, 0x07, 0x5b, 0xcd, 0x15, 0xff}),
     singleHead("INSERT INTO t(tm) VALUES (?)", kTime3) + bytes({3, 13, 14, 15, 0xff})},
    {"TimestampInTheLongFormWithFraction0",
     singleHead("INSERT INTO t(ts) VALUES (?)", kStamp) + bytes({7, 0x07, 0xe5, 6, 7, 8, 9, 10, 0xff}),
     singleHead("INSERT INTO t(ts) VALUES (?)", kStamp) + bytes({11, 0x07, 0xe5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0xff})},
    {"EndOfSetsInASingleSet",
     singleHead("INSERT INTO t(i) VALUES (?)", kInt) + intValue(5) + bytes({0xff}),
     singleHead("INSERT INTO t(i) VALUES (?)", kInt) + intValue(5) + bytes({0x36, 0xff})},
    {"SetMarkerInASingleSet",
     singleHead("INSERT INTO t(i) VALUES (?)", kInt) + intValue(5) + bytes({0xff}),
     singleHead("INSERT INTO t(i) VALUES (?)", kInt) + bytes({0x35}) + intValue(5) + bytes({0xff})},
    {"MoreValuesThanMarkers",
     singleHead("INSERT INTO t(i) VALUES (?)", kInt) + intValue(5) + bytes({0xff}),
     singleHead("INSERT INTO t(i) VALUES (?)", kTwoInts) + intValue(5) + intValue(6) + bytes({0xff})},
    {"MoreValuesThanMarkersInAnArray",
     arrayHead("INSERT INTO t(i) VALUES (?)", kInt) + bytes({0x35}) + intValue(5) + bytes({0x36, 0xff}),
     arrayHead("INSERT INTO t(i) VALUES (?)", kTwoInts) + bytes({0x35}) + intValue(5) + intValue(6) +
         bytes({0x36, 0xff})},
};

class RefusedBodies : public ParamBodies, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(RefusedBodies, AreServiceErrorsAndInsertNothing) {
  const BodyCase& c = GetParam();
  const Answer bad = execute(c.bad);
  ASSERT_TRUE(bad.ok) << bad.why;
  ASSERT_FALSE(bad.tokens.empty());
  EXPECT_EQ(TOK_ERROR, bad.tokens.front());
  EXPECT_EQ(0, rows());
  const Answer good = execute(c.good);
  ASSERT_TRUE(good.ok) << good.why;
  EXPECT_TRUE(good.natives.empty()) << (good.states.empty() ? "" : good.states[0]);
  EXPECT_EQ(1, rows());
}

INSTANTIATE_TEST_SUITE_P(Params, RefusedBodies, ::testing::ValuesIn(kBodies),
                         [](const ::testing::TestParamInfo<BodyCase>& i) { return std::string(i.param.name); });

TEST_F(ParamBodies, UploadedSetsFollowTheSetsOfTheRequestInOrder) {
  // Sets 1 and 2 in the request, 3..5 in two pieces split inside a value.
  const std::string uploaded = bytes({0x35}) + intValue(3) + bytes({0x35}) + intValue(4) + bytes({0x35}) +
                               intValue(5) + bytes({0x36});
  const Answer first = upload(0, 0, 0, true, uploaded.substr(0, 7));
  ASSERT_TRUE(first.ok);
  ASSERT_EQ((std::vector<int>{TOK_CONTINUE, TOK_CONTINUE, TOK_END}), first.tokens);
  // The second continuation names the next piece; the identity is the first one's.
  const int32_t id = first.contExec;
  const Answer last = upload(first.contExec, first.contStream, first.contSeq, false, uploaded.substr(7));
  ASSERT_TRUE(last.ok);
  EXPECT_TRUE(last.natives.empty());
  const Answer done = execute(arrayHead("INSERT INTO t(i) VALUES (?)", kInt) + bytes({0x35}) + intValue(1) +
                              bytes({0x35}) + intValue(2) + reference(id, 1, 1) + bytes({0xff}));
  ASSERT_TRUE(done.ok) << done.why;
  EXPECT_TRUE(done.natives.empty()) << (done.states.empty() ? "" : done.states[0]);
  const Answer sum = execute(directExecute("SELECT i FROM t ORDER BY rowid"));
  EXPECT_EQ(5, sum.rows);
  // The journal keeps each piece's query string.
  const std::string journal = svc_->received().text(false, true);
  EXPECT_NE(std::string::npos, journal.find("POST upload?exec_id=0&stream_id=0&seq_id=0&more=1 auth=yes bytes=7\n"))
      << journal;
  EXPECT_NE(std::string::npos,
            journal.find("POST upload?exec_id=" + std::to_string(id) + "&stream_id=1&seq_id=2&more=0 auth=yes"))
      << journal;
  // Without asking for them, lines stay as they were.
  EXPECT_NE(std::string::npos, svc_->received().text().find("POST upload auth=yes bytes=7\n"));
  httplib::Client c("127.0.0.1", front_->port());
  auto got = c.Get("/standin/received?query=1");
  ASSERT_TRUE(got);
  EXPECT_NE(std::string::npos, got->body.find("POST execute?stmt_id=1 auth=yes"));
}

TEST_F(ParamBodies, ValuesOfASingleSetComeFromAnUpload) {
  // INTEGER 7 and a TIME split across two pieces, then the head with the reference.
  const std::string values = intValue(7) + bytes({3, 1, 2, 3});
  const Answer first = upload(0, 0, 0, true, values.substr(0, 3));
  ASSERT_TRUE(first.ok);
  const Answer last = upload(first.contExec, first.contStream, first.contSeq, false, values.substr(3));
  ASSERT_TRUE(last.natives.empty());
  const std::vector<Desc> descs = {{4, 10, 0, 1}, {92, 8, 0, 1}};
  const Answer done = execute(singleHead("INSERT INTO t(i, tm) VALUES (?, ?)", descs) +
                              reference(first.contExec, 1, 1) + bytes({0xff}));
  EXPECT_EQ(1, done.updateCount) << (done.states.empty() ? "" : done.states[0]);
  EXPECT_EQ(1, rows());
  // Uploaded values that a set does not use up are refused.
  const Answer extra = upload(0, 0, 0, false, values + bytes({0x13}));
  const Answer refused = execute(singleHead("INSERT INTO t(i, tm) VALUES (?, ?)", descs) +
                                 reference(extra.contExec, 1, 1) + bytes({0xff}));
  ASSERT_FALSE(refused.tokens.empty());
  EXPECT_EQ(TOK_ERROR, refused.tokens.front());
  EXPECT_EQ(1, rows());
}

TEST_F(ParamBodies, UploadPiecesOutOfOrderAreRefused) {
  const Answer first = upload(0, 0, 0, true, bytes({0x35}) + intValue(3));
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(2, first.contSeq);
  // A skipped piece, then one sent again: both refused.
  for (int32_t seq : {3, 1}) {
    const Answer skipped = upload(first.contExec, 1, seq, false, bytes({0x35}) + intValue(4) + bytes({0x36}));
    ASSERT_TRUE(skipped.ok);
    EXPECT_EQ((std::vector<int>{TOK_ERROR, TOK_END}), skipped.tokens) << seq;
  }
  // A first piece must carry the numbers 0.
  EXPECT_EQ(TOK_ERROR, upload(0, 1, 2, true, bytes({0x35})).tokens.front());
  // The piece in order still completes it.
  const Answer in = upload(first.contExec, 1, 2, false, bytes({0x35}) + intValue(4) + bytes({0x36}));
  EXPECT_TRUE(in.natives.empty());
  const Answer done = execute(arrayHead("INSERT INTO t(i) VALUES (?)", kInt) + reference(first.contExec, 1, 1) +
                              bytes({0xff}));
  EXPECT_TRUE(done.natives.empty()) << (done.states.empty() ? "" : done.states[0]);
  EXPECT_EQ(2, rows());
}

TEST_F(ParamBodies, OutputParametersTakeTheColumnsOfTheFirstRow) {
  // Parameter 1 in (41), 2 in/out (VARCHAR 'ab'), 3 out (VARCHAR, bound
  // NULL): the row (42, 'AB') goes to 2 and 3 in order.
  const std::vector<Desc> descs = {{4, 10, 0, 1}, {12, 10, 0, 2}, {12, 10, 0, 4}};
  const std::string values = intValue(41) + bytes({0x13 + 2, 'a', 'b'});
  auto res = post("execute?stmt_id=1",
                  singleHead("SELECT ? + 1, upper(?) WHERE ? IS NULL", descs) + values + bytes({0xff}));
  ASSERT_TRUE(res);
  EXPECT_EQ(bytes({62, 0x13 + 2, '4', '2', 0x13 + 2, 'A', 'B', 0xff}), res->body);
  // Without a row they are NULL.
  res = post("execute?stmt_id=1",
             singleHead("SELECT ? + 1, upper(?) WHERE ? IS NOT NULL", descs) + values + bytes({0xff}));
  ASSERT_TRUE(res);
  EXPECT_EQ(bytes({62, 0x12, 0x12, 0xff}), res->body);
  // An INTEGER output parameter in the fixed form.
  res = post("execute?stmt_id=1", singleHead("SELECT ? * 2 WHERE ? IS NULL", {{4, 10, 0, 1}, {4, 10, 0, 4}}) +
                                      intValue(21) + bytes({0xff}));
  ASSERT_TRUE(res);
  EXPECT_EQ(bytes({62}) + intValue(42) + bytes({0xff}), res->body);
}

}  // namespace
}  // namespace standin
