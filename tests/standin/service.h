// The stand-in service: sessions over SQLite and the answer to every action.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "descriptions.h"
#include "faults.h"
#include "received.h"
#include "values.h"
#include "wire.h"

namespace standin {

struct Options {
  std::string database;                          // SQLite file
  std::map<std::string, std::string> users;      // user id -> password
  size_t pageBytes = 1024 * 1024;                // response size before paging with token 12
  size_t streamThreshold = 64 * 1024;            // long values above this are streamed
  size_t streamPieceBytes = 256 * 1024;          // bytes of a streamed value per continue answer
  int32_t maxRequestSize = 262144;               // database information integer 30
  // Database information the login sends in place of the built-in values
  // (bit or integer number -> value); later logins see later changes.
  std::map<int, bool> infoBits;
  std::map<int, int32_t> infoIntegers;
  std::map<int, int32_t> infoOdbcIntegers;  // ODBC integer number (below 30) -> value
  std::map<int, std::string> infoStrings;  // string number (below 18) -> text
};

struct Request {
  std::string method;   // GET or POST
  std::string action;   // "login", "execute", ...
  std::map<std::string, std::string> query;
  std::string rawQuery;       // the query string as sent (the request journal keeps it)
  std::string authorization;  // raw token, empty when absent
  std::string cookie;         // the Cookie header, empty when absent
  std::string body;           // already inflated
};

struct Reply {
  int status = 200;
  std::string contentType = "application/octet-stream";
  std::string body;
  size_t dropAfter = std::string::npos;  // close the connection after this many bytes
  int delayMs = 0;                       // wait before answering (cancel ends the wait)
  std::string setCookie;                 // a Set-Cookie header, when not empty
  bool closeAfter = false;               // after the answer the connection closes (close-notify)
};

// One SQL result being produced, kept between pages and for streamed values.
struct Execution;
struct Session;
struct TableResult;

class Service {
 public:
  explicit Service(Options opts);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Reply handle(const Request& req);
  FaultPlan& faults() { return faults_; }
  DescriptionCache& descriptions() { return descriptions_; }
  RequestLog& received() { return received_; }
  // Requests waiting out a delay (or a drop's wait), each already its statement's
  // running request (a cancel of the statement ends the wait).
  int delaying() const { return delaying_.load(); }
  const Options& options() const { return opts_; }
  size_t sessionCount();
  // Changes the database information of later logins: "bit:N=0|1" or
  // "int:N=V"; false for a malformed or out-of-range item.  reset drops
  // every change made so far (the command line's included).
  bool setInfo(const std::string& item, std::string* error);
  void resetInfo();

 private:
  Reply login(const Request& req);
  Reply logout(const Request& req);
  Reply execute(Session& s, const Request& req);
  Reply cont(Session& s, const Request& req);
  Reply clear(Session& s, const Request& req);
  Reply cancel(const Request& req);
  Reply upload(Session& s, const Request& req);
  Reply transaction(Session& s, const Request& req);
  Reply attribute(Session& s, const Request& req);
  Reply tableAnswer(Session& s, const TableResult& t, int64_t stmtId);

  std::shared_ptr<Session> findSession(const std::string& token);
  std::shared_ptr<Session> openSession(const std::string& token, std::string* error);
  std::string newToken();
  int32_t nextExecId() { return execCounter_.fetch_add(1) + 1; }

  friend struct Execution;
  Options opts_;
  std::mutex infoLock_;  // guards opts_.infoBits, opts_.infoIntegers, opts_.infoOdbcIntegers and opts_.infoStrings
  FaultPlan faults_;
  DescriptionCache descriptions_;
  RequestLog received_;
  std::mutex sessionsLock_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::atomic<int32_t> execCounter_{0};
  std::atomic<int> delaying_{0};
};

// Helpers shared by the request handlers.
Reply tokenReply(std::string body);
Reply errorReply(int32_t native, const char* state, const std::string& message);

// A continue of a streamed value (stream id not 0), whose error answers are
// framed as the length -2, the blocks and the end token.
bool continuesStream(const Request& req);
void frameStreamError(Reply* reply);

// Rewrites the driver's canonical escape clauses into SQLite SQL.
bool translateEscapes(const std::string& in, std::string* out, std::string* error);
// Whether each item of the first SELECT list of sql is a whole date(...)
// call: such a column is declared DATE.  Items after a "*" are left out.
std::vector<bool> dateColumns(const std::string& sql);
// Registers the scalar functions that the escapes name but SQLite lacks;
// USER() answers *user (the session's logged-in user).
void registerOdbcFunctions(sqlite3* db, const std::string* user);

// Whether a column of a table is its INTEGER PRIMARY KEY: the row id, never
// NULL, though SQLite's table information leaves it nullable.
bool isRowidColumn(sqlite3* db, const char* schema, const std::string& table, const std::string& column);

// SQL LIKE pattern match with '%', '_' and '\' as the escape; case-insensitive.
bool likeMatch(const std::string& pattern, const std::string& text);

// Writes the demo database (see README).
bool seedDemo(const std::string& path, std::string* error);

}  // namespace standin
