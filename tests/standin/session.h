// Per-session state of the stand-in service.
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

#include "values.h"

namespace standin {

class Service;

// A result made of ready rows (catalog requests, type information).
struct Cell {
  bool null = true;
  bool isInt = false;
  int64_t i = 0;
  std::string s;
  static Cell none() { return Cell(); }
  static Cell num(int64_t v) { Cell c; c.null = false; c.isInt = true; c.i = v; return c; }
  static Cell str(std::string v) { Cell c; c.null = false; c.s = std::move(v); return c; }
};

struct TableResult {
  std::vector<ColumnDesc> cols;
  std::vector<std::vector<Cell>> rows;
  void column(const char* name, int16_t type, int64_t precision);
};

struct Execution : StreamRegistry {
  int32_t id = 0;
  int64_t stmtId = 0;
  // SQL being produced page by page.
  sqlite3_stmt* stmt = nullptr;
  std::vector<ColumnDesc> cols;
  bool rowPending = false;
  int64_t maxRows = 0;        // per result set, 0 = all
  int64_t rowsLeft = -1;
  int64_t pageRows = 0;       // rows per page, 0 = by size only
  int32_t rowNumber = 0;
  std::string sql;            // whole text, for the description cache
  std::string restSql;        // statements still to run
  std::vector<ParamValue> params;
  size_t paramPos = 0;
  std::string beforeEnd;      // output parameters, written before the final end token
  bool finished = false;
  // Paging.
  int32_t servedSeq = 0;
  std::string lastPage;
  // Pages 2.. of an answer made of ready rows, each ending with its continuation or end.
  std::vector<std::string> readyPages;
  // Streamed long values.
  std::map<int32_t, std::string> streams;
  int32_t nextStream = 1;

  ~Execution() override;
  void addStream(std::string_view bytes, int32_t* exec, int32_t* stream, int32_t* seq) override;
};

struct Upload {
  std::string bytes;
  bool complete = false;
  int64_t nextSeq = 2;  // the sequence number the next piece must carry
};

struct Session {
  std::string token;
  std::string user;
  sqlite3* db = nullptr;
  int protocol = 13;
  bool autocommit = true;
  int isolation = 0;
  std::string catalog = "main";
  // The service timed the transaction out: the next rollback says so in a warning.
  bool txnTimedOut = false;
  std::mutex lock;  // one request of the session at a time (cancel excepted)
  std::map<int32_t, std::unique_ptr<Execution>> execs;
  std::map<int32_t, Upload> uploads;
  // Cancel of the running request.  runLock guards the start and end of a request's run
  // (runningStmt, cancelled) against a cancel, so that a cancel that names one statement
  // never lands on the request that follows it.
  std::mutex runLock;
  std::atomic<int64_t> runningStmt{-1};
  std::atomic<bool> cancelled{false};
  // Statements cancelled while another request held the session: their pending results
  // are dropped when the session is next free (guarded by runLock).
  std::vector<int64_t> pendingDrops;
  void dropExecutions(int64_t stmt);  // caller holds lock
  std::mutex waitLock;
  std::condition_variable waitCv;

  ~Session();
};

// Catalog requests (kinds 17..40) and type information (19).
bool catalogRequest(Session& s, uint8_t kind, WireReader& r, TableResult* out);
void typeInfoTable(TableResult* out);

}  // namespace standin
