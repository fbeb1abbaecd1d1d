/*
 * Answers the requests of a database service out of SQLite. Service::handle takes each request,
 * lets an injected fault replace, delay or damage the answer, and passes the rest to one method
 * per action. Login opens a Session with its own SQLite connection and files it under a token;
 * later requests bring that token back and run one at a time under Session::lock. A cancel works
 * beside the running request, through runLock, the cancelled flag and waitLock. Protocol answers
 * are token streams that end with TOK_END.
 */
#include "service.h"

#include <sys/random.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lengths.h"
#include "session.h"

namespace standin {

namespace {

constexpr int kMaxProtocol = 13;

// Reads a decimal query parameter. ok is only ever cleared, never set, so the caller starts it at
// true and may pass the same flag through several calls. A missing or empty value gives 0; "12x"
// gives 12, but clears ok as well because characters are left over.
int64_t queryInt(const Request& req, const char* name, bool* ok) {
  auto it = req.query.find(name);
  if (it == req.query.end() || it->second.empty()) {
    *ok = false;
    return 0;
  }
  char* end = nullptr;
  const long long v = std::strtoll(it->second.c_str(), &end, 10);
  if (*end) *ok = false;
  return v;
}

// Without a connection there is no stored message to ask for, so the text then comes from the
// result code alone.
std::string sqliteMessage(sqlite3* db, int rc) {
  const char* m = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return m ? m : "SQLite error";
}

// Writes the block that describes the database to a client at login: 88 bits, 36 integers, 18
// strings and 30 ODBC integers, each group led by its count. Built-in values come first and
// overrides are laid over them. Array indexes are not checked here; setInfo refuses numbers
// outside these four sizes. The caller holds infoLock_, because the override maps can change while
// other sessions log in.
void writeDbInfo(WireWriter& w, const Options& o, const std::map<int, bool>& bitChanges,
                 const std::map<int, int32_t>& intChanges) {
  w.byte(TOK_DATABASE_INFO);
  // Bits.  56..59: cursors survive both commit and rollback (preserve).
  uint8_t bits[11] = {};
  // Bit i sits in byte i / 8, lowest bit first: 17 goes to byte 2 with mask 2. Eleven bytes hold
  // exactly the 88 bits announced below.
  auto set = [&](int i) { bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8)); };
  for (int i : {6, 16, 17, 31, 35, 38, 46, 52, 53, 56, 57, 58, 59, 61, 79, 84, 85, 86, 87}) set(i);
  // An override can also switch a default bit off, hence the clearing branch beside set().
  for (const auto& b : bitChanges) {
    if (b.second)
      set(b.first);
    else
      bits[b.first / 8] &= static_cast<uint8_t>(~(1u << (b.first % 8)));
  }
  w.integer(88);
  w.bytes(bits, sizeof bits);
  // Integers.
  int32_t ints[36] = {};
  ints[2] = 8;  // serializable
  ints[8] = 128;
  ints[9] = 0;
  ints[10] = 128;
  ints[24] = 128;
  ints[26] = 128;
  ints[29] = static_cast<int32_t>(o.pageBytes);
  ints[30] = o.maxRequestSize;
  ints[31] = 65536;
  ints[32] = 65536;
  ints[33] = static_cast<int32_t>(o.streamThreshold);
  ints[34] = static_cast<int32_t>(o.streamThreshold);
  // Applied after the defaults, so an override wins even over the values taken from the options.
  for (const auto& i : intChanges) ints[i.first] = i.second;
  w.integer(36);
  for (int32_t v : ints) w.integer(v);
  // Strings.
  int major = 3, minor = 0, patch = 0;
  // Turns the library version into the padded form dd.dd.dddd followed by the product name: 3.45.1
  // becomes "03.45.0001 SQLite 3.45.1". The numbers set beforehand stay in place for parts that
  // sscanf cannot read.
  std::sscanf(sqlite3_libversion(), "%d.%d.%d", &major, &minor, &patch);
  char version[96];
  std::snprintf(version, sizeof version, "%02d.%02d.%04d SQLite %s", major, minor, patch,
                sqlite3_libversion());
  const std::string strings[18] = {
      ".", "catalog", "SQLite", version, "", "", "", "\"",
      "ABS,CEILING,FLOOR,MOD,POWER,ROUND,SIGN,SQRT", "procedure", "schema", "\\", "",
      "CONCAT,LCASE,LEFT,LENGTH,LOCATE,LTRIM,REPLACE,RIGHT,RTRIM,SPACE,SUBSTRING,UCASE",
      "IFNULL,USER,DATABASE", "CURDATE,CURTIME,NOW,YEAR,MONTH,DAYOFMONTH,HOUR,MINUTE,SECOND",
      "", "main"};
  w.integer(18);
  for (int i = 0; i < 18; ++i) {
    // Strings are looked up one by one, so an override may also be an empty string; only a missing
    // entry falls back to the default.
    const auto changed = o.infoStrings.find(i);
    w.string(changed != o.infoStrings.end() ? changed->second : strings[i]);
  }
  // ODBC integers.
  int32_t odbc[30] = {};
  odbc[27] = 128;
  odbc[28] = 1;
  for (const auto& i : o.infoOdbcIntegers) odbc[i.first] = i.second;
  w.integer(30);
  for (int32_t v : odbc) w.integer(v);
}

}  // namespace

// Wraps a finished token stream; the other fields of Reply keep their defaults.
Reply tokenReply(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

// Builds a body with a single error diagnostic and the end token. It is therefore always longer
// than the one-byte success body, which transaction() relies on to tell the two apart.
Reply errorReply(int32_t native, const char* state, const std::string& message) {
  WireWriter w;
  w.diagnostic(true, native, 0, -1, -1, state, message);
  w.byte(TOK_END);
  return tokenReply(std::move(w.data()));
}

// ---- sessions ---------------------------------------------------------------

Execution::~Execution() {
  if (stmt) sqlite3_finalize(stmt);
}

// Copies the bytes into a new stream of this execution and hands back the three numbers that
// identify its first piece. The caller's buffer may go away afterwards. Numbers count upwards, so
// a stream erased by clear() does not pass its number on to the next one.
void Execution::addStream(std::string_view bytes, int32_t* exec, int32_t* stream, int32_t* seq) {
  const int32_t s = nextStream++;
  streams[s].assign(bytes.data(), bytes.size());
  *exec = id;
  *stream = s;
  *seq = 1;
}

// The order matters: destroying the executions finalizes their statements, then an open
// transaction is rolled back, and only then is the connection closed. sqlite3_close_v2 would
// otherwise keep the connection alive behind unfinished statements, together with its locks.
Session::~Session() {
  execs.clear();
  if (db) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
}

// Opens the database once so that the file exists in WAL mode before the first session; the mode
// is stored in the file and holds for later connections. WAL lets sessions read while another one
// writes. An empty user list gets one default account.
Service::Service(Options opts) : opts_(std::move(opts)) {
  if (opts_.users.empty()) opts_.users["test"] = "test";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(opts_.database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) == SQLITE_OK)
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // Also needed when the open failed: SQLite usually hands out a handle even then, and closing a
  // null one does nothing.
  sqlite3_close_v2(db);
}

Service::~Service() {
  std::lock_guard<std::mutex> g(sessionsLock_);
  sessions_.clear();
}

// Parses one override and stores it under infoLock_. With "int:31=32768" the number starts at 4,
// '=' is at 6, n is 31 and v is 32768. Nothing is stored unless the whole item is valid. Login is
// what sends these values, so a change reaches clients that log in afterwards.
bool Service::setInfo(const std::string& item, std::string* error) {
  const size_t eq = item.find('=');
  if (item.rfind("str:", 0) == 0 && eq != std::string::npos && eq > 4) {
    char* end = nullptr;
    const long n = std::strtol(item.c_str() + 4, &end, 10);
    // strtol must stop exactly at '=', which refuses "str:2x=a". The limit 18 is the number of
    // strings writeDbInfo sends. The value itself is not checked and may be empty.
    if (end != item.c_str() + eq || n < 0 || n >= 18) {
      *error = "info item \"" + item + "\" is out of range";
      return false;
    }
    std::lock_guard<std::mutex> g(infoLock_);
    opts_.infoStrings[static_cast<int>(n)] = item.substr(eq + 1);
    return true;
  }
  const bool isBit = item.rfind("bit:", 0) == 0;
  const bool isInt = item.rfind("int:", 0) == 0;
  const bool isOdbc = item.rfind("odbc:", 0) == 0;
  const size_t at = isOdbc ? 5 : 4;
  // eq <= at catches an item without a number, and eq + 1 >= item.size() one without a value. A
  // "str:" item that has no '=' or no number also ends up here.
  if ((!isBit && !isInt && !isOdbc) || eq == std::string::npos || eq <= at || eq + 1 >= item.size()) {
    *error = "info item \"" + item + "\" is not bit:N=0|1, int:N=V or odbc:N=V";
    return false;
  }
  char* end = nullptr;
  const long n = std::strtol(item.c_str() + at, &end, 10);
  const bool numberOk = end == item.c_str() + eq;
  const long long v = std::strtoll(item.c_str() + eq + 1, &end, 10);
  // The limits 88, 30 and 36 are the array sizes in writeDbInfo and must change together with
  // them. The 32-bit range is checked before the casts below; a value too long even for strtoll
  // comes back as its largest or smallest number and is refused here too.
  if (!numberOk || *end || n < 0 || n >= (isBit ? 88 : isOdbc ? 30 : 36) || (isBit && v != 0 && v != 1) ||
      v < INT32_MIN || v > INT32_MAX) {
    *error = "info item \"" + item + "\" is out of range";
    return false;
  }
  std::lock_guard<std::mutex> g(infoLock_);
  if (isBit)
    opts_.infoBits[static_cast<int>(n)] = v != 0;
  else if (isOdbc)
    opts_.infoOdbcIntegers[static_cast<int>(n)] = static_cast<int32_t>(v);
  else
    opts_.infoIntegers[static_cast<int>(n)] = static_cast<int32_t>(v);
  return true;
}

// Drops the overrides, those given in the constructor's options included, so the next login sends
// the built-in values again.
void Service::resetInfo() {
  std::lock_guard<std::mutex> g(infoLock_);
  opts_.infoBits.clear();
  opts_.infoIntegers.clear();
  opts_.infoOdbcIntegers.clear();
  opts_.infoStrings.clear();
}

size_t Service::sessionCount() {
  std::lock_guard<std::mutex> g(sessionsLock_);
  return sessions_.size();
}

// Makes a token of 16 lowercase hex digits out of 8 bytes, high half first: the byte 0xa7 becomes
// "a7". The length fits the 8 to 19 characters login() accepts when a client brings a token back.
std::string Service::newToken() {
  unsigned char raw[8];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // Falls back to a counter mixed with the clock: tokens only need to be distinct here.
    const uint64_t t = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count()) ^ static_cast<uint64_t>(nextExecId());
    std::memcpy(raw, &t, sizeof raw);
  }
  static const char* hexd = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    t += hexd[c >> 4];
    t += hexd[c & 15];
  }
  return t;
}

// Returns a shared pointer copied under the lock. A request thus keeps its session alive even if a
// logout takes it out of the map meanwhile.
std::shared_ptr<Session> Service::findSession(const std::string& token) {
  std::lock_guard<std::mutex> g(sessionsLock_);
  auto it = sessions_.find(token);
  return it == sessions_.end() ? nullptr : it->second;
}

// Opens a connection, sets it up and only then puts the session into the map, so no other thread
// can find one that is half ready. On failure the local pointer destroys the session, which closes
// the handle SQLite may have given out.
std::shared_ptr<Session> Service::openSession(const std::string& token, std::string* error) {
  auto s = std::make_shared<Session>();
  s->token = token;
  // One request of a session runs at a time (Session::lock) and a cancel only sets an
  // atomic flag, so the connection can skip SQLite's own per-call mutex.
  if (sqlite3_open_v2(opts_.database.c_str(), &s->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = "Cannot open the database: " + sqliteMessage(s->db, 0);
    return nullptr;
  }
  // Waits up to ten seconds for a lock held by another session's connection before a statement
  // fails as busy.
  sqlite3_busy_timeout(s->db, 10000);
  // A cancel stops the statement that runs for the named request through this handler,
  // not with sqlite3_interrupt: that one stays armed while any statement of the
  // connection is open (a paged result, say) and would stop the next request too.
  Session* raw = s.get();
  // SQLite calls this about every 1000 virtual machine steps, and a non-zero answer stops the
  // statement. The plain pointer is enough because the session owns the connection and closes it
  // before it goes away.
  sqlite3_progress_handler(
      s->db, 1000, [](void* p) { return static_cast<Session*>(p)->cancelled.load() ? 1 : 0; }, raw);
  // Keeps native error codes to the primary ones: a violated unique constraint reports 19, not
  // 2067.
  sqlite3_extended_result_codes(s->db, 0);
  registerOdbcFunctions(s->db, &s->user);
  guardDeclaredLengths(s->db);
  std::lock_guard<std::mutex> g(sessionsLock_);
  sessions_[token] = s;
  return s;
}

// ---- dispatch ---------------------------------------------------------------

namespace {

// Answers with HTML instead of tokens, so the client meets a body its token reader cannot parse.
Reply html500(const std::string& message) {
  Reply r;
  r.status = 500;
  r.contentType = "text/html";
  r.body = "<html><head><title>Error</title></head><body><h1>HTTP Status 500</h1>"
           "<p><b>type</b> Exception report</p><p><b>message</b> <u>" +
           message + "</u></p></body></html>";
  return r;
}

// Damages a finished reply. Drop and CloseNotify leave the body whole and only set fields for the
// sender, while the other cases change the bytes. Faults that were already acted on earlier, such
// as Delay or Hold, fall through to the default.
void spoil(Reply& r, const Fault& f) {
  switch (f.kind) {
    case FaultKind::Drop:
      r.dropAfter = r.body.size() / 2;
      break;
    case FaultKind::Truncate:
      // Half the length is kept, rounded down: 7 bytes become 3. A body of one byte becomes empty.
      r.body.resize(r.body.size() > 1 ? r.body.size() / 2 : 0);
      break;
    case FaultKind::Malformed:
      // An error block whose native code has a 64-bit lead: no 32-bit reader accepts it.
      r.body = std::string("\x05\x04\x00\x00\x00\x00\x00\xff", 8);
      break;
    case FaultKind::UnknownToken:
      r.body.insert(r.body.begin(), static_cast<char>(99));
      break;
    case FaultKind::CloseNotify:
      r.closeAfter = true;
      break;
    default:
      break;
  }
}

}  // namespace

Reply Service::handle(const Request& req) {
  // Recorded before any check, so requests with an unknown action and those answered by a fault
  // are recorded as well.
  received_.add(req.method, req.action, req.authorization, req.body, req.rawQuery, req.cookie);
  static const char* kActions[] = {"login", "logout", "execute", "continue", "clear",
                                   "cancel", "upload", "transaction", "attribute"};
  bool known = false;
  for (const char* a : kActions) known = known || req.action == a;
  if (!known) return errorReply(1, "HY000", "Unknown action \"" + req.action + "\"");

  Fault f;
  // Taken after the action check, so an unknown action uses up no fault. The two HTTP-level faults
  // that follow return at once and skip both the action and spoil(). A Login504 taken by another
  // action changes nothing.
  const bool faulty = faults_.take(req.action, &f);
  if (faulty && f.kind == FaultKind::Http500) return html500("Injected internal error");
  if (faulty && f.kind == FaultKind::Login504 && req.action == "login") {
    Reply r;
    r.status = 504;
    r.contentType = "text/html";
    r.body = "<html><body><h1>504 Gateway Time-out</h1></body></html>";
    return r;
  }

  Reply reply;
  if (req.action == "login") {
    if (faulty && f.kind == FaultKind::Delay)
      std::this_thread::sleep_for(std::chrono::milliseconds(f.value));
    reply = login(req);
  } else if (req.action == "cancel") {
    if (faulty && f.kind == FaultKind::Delay)
      std::this_thread::sleep_for(std::chrono::milliseconds(f.value));
    reply = cancel(req);
  } else if (req.action == "logout") {
    // Held before the session ends: a test can see the client inside its
    // disconnect.
    if (faulty && f.kind == FaultKind::Hold) faults_.hold();
    reply = logout(req);
  } else {
    auto s = findSession(req.authorization);
    if (!s) {
      reply = errorReply(NATIVE_RELOGIN_NEW, "08S01", "Session not found or expired");
    } else if (faulty && f.kind == FaultKind::ReloginSame) {
      reply = errorReply(NATIVE_RELOGIN_SAME, "08S01", "Session must log in again");
    } else if (faulty && f.kind == FaultKind::ReloginNew) {
      {
        // Only the map entry goes. The pointer held here, and those of other requests still
        // waiting for the session, keep the object alive until they finish.
        std::lock_guard<std::mutex> g(sessionsLock_);
        sessions_.erase(s->token);
      }
      reply = errorReply(NATIVE_RELOGIN_NEW, "08S01", "Session expired");
    } else {
      // Held until the reply is built, which is what makes the requests of a session run one after
      // another. Later steps touch only the local reply.
      std::lock_guard<std::mutex> g(s->lock);
      std::vector<int64_t> drops;
      {
        // Cancels that found the session busy left their statement numbers here. The list is
        // swapped out under runLock, so a cancel can add to it at once, and worked off under the
        // session lock, before the new request can create executions.
        std::lock_guard<std::mutex> run(s->runLock);
        drops.swap(s->pendingDrops);
      }
      for (int64_t d : drops) s->dropExecutions(d);
      bool ok = true;
      // A cancel names a statement, but a continue request carries only an execution number. The
      // statement is looked up from the execution, so that fetching further pages can be cancelled
      // too. Where none is found, and for the other actions, the number is 0.
      int64_t stmt = req.action == "execute" ? queryInt(req, "stmt_id", &ok) : 0;
      if (req.action == "continue") {
        bool ok2 = true;
        auto it = s->execs.find(static_cast<int32_t>(queryInt(req, "exec_id", &ok2)));
        if (it != s->execs.end()) stmt = it->second->stmtId;
      }
      {
        // Flag and number change together under runLock. Otherwise a cancel could flag this
        // request just before the flag is reset here, and be lost.
        std::lock_guard<std::mutex> run(s->runLock);
        s->cancelled = false;
        s->runningStmt = stmt;
      }
      bool cancelledInWait = false;
      // A drop given milliseconds drops after that wait.
      if (faulty && (f.kind == FaultKind::Delay || (f.kind == FaultKind::Drop && f.value > 0))) {
        // Counted once the statement runs: a cancel from now on ends the wait.
        delaying_.fetch_add(1);
        std::unique_lock<std::mutex> w(s->waitLock);
        // Returns the state of the flag, so a time-out gives false. With a delay of 500 ms and a
        // cancel after 100 ms, the wait ends at about 100 ms and the statement is never started.
        cancelledInWait = s->waitCv.wait_for(w, std::chrono::milliseconds(f.value),
                                             [&] { return s->cancelled.load(); });
        delaying_.fetch_sub(1);
      }
      if (faulty && f.kind == FaultKind::Hold) faults_.hold();
      if (cancelledInWait) {
        reply = errorReply(1, "HY008", "Operation canceled");
      } else if (faulty && f.kind == FaultKind::TxnTimeout) {
        // SQLite really loses the transaction here, while txnTimedOut remembers it until the
        // client sends its rollback; see transaction().
        if (!sqlite3_get_autocommit(s->db)) sqlite3_exec(s->db, "ROLLBACK", nullptr, nullptr, nullptr);
        s->txnTimedOut = true;
        reply = errorReply(NATIVE_TXN_TIMEOUT, "HYT00", "Transaction timed out");
      } else if (faulty && f.kind == FaultKind::ServiceError) {
        reply = errorReply(f.value, "HY000", "Injected service error " + std::to_string(f.value));
      } else if (req.action == "execute") {
        reply = execute(*s, req);
      } else if (req.action == "continue") {
        reply = cont(*s, req);
      } else if (req.action == "clear") {
        reply = clear(*s, req);
      } else if (req.action == "upload") {
        reply = upload(*s, req);
      } else if (req.action == "transaction") {
        reply = transaction(*s, req);
      } else {
        reply = attribute(*s, req);
      }
      {
        // After this no cancel can reach the request any more.
        std::lock_guard<std::mutex> run(s->runLock);
        s->runningStmt = -1;
        s->cancelled = false;
      }
    }
  }
  // Framing comes before spoil(), so a fault damages the bytes as they would be sent and Drop
  // takes half of the final length.
  if (continuesStream(req)) frameStreamError(&reply);
  if (faulty) spoil(reply, f);
  return reply;
}

// ---- login and logout -------------------------------------------------------

Reply Service::login(const Request& req) {
  // Reads the whole body first and checks the reader once at the end, then looks up the user,
  // finds or opens the session and writes its token, the database description and the protocol
  // version. The fields must be read in exactly this order.
  if (req.method != "POST") return errorReply(1, "08001", "Login must be posted");
  WireReader r(req.body);
  uint8_t kind = 0;
  int32_t protocol = 0, clientLen = 0, options = 0, vendorLen = 0, reserved = 0;
  std::string ds, user, pw, dsUser, dsPw, client, tzName, tzOffset, ext, vendor;
  r.byte(&kind);
  if (r.ok() && kind != REQ_LOGIN) r.fail("login body of kind " + std::to_string(kind));
  r.int32(&protocol);
  r.string(&ds);
  r.string(&user);
  r.string(&pw);
  r.string(&dsUser);
  r.string(&dsPw);
  if (r.int32(&clientLen) && clientLen < 0) r.fail("negative client text length");
  // A negative length counts as 0 here; cast directly to size_t it would turn into a huge one.
  r.raw(static_cast<size_t>(clientLen > 0 ? clientLen : 0), &client);
  r.string(&tzName);
  r.string(&tzOffset);
  r.int32(&options);
  if (options & 4) r.string(&ext);
  if (r.int32(&vendorLen) && vendorLen < 0) r.fail("negative vendor length");
  r.raw(static_cast<size_t>(vendorLen > 0 ? vendorLen : 0), &vendor);
  // The tail depends on the version: protocol 9 has no reserved number, 10 has one, 11 and later
  // have two.
  if (protocol > 9) r.int32(&reserved);
  if (protocol > 10) r.int32(&reserved);
  uint8_t end = 0;
  if (r.byte(&end) && end != TOK_END) r.fail("login body does not end with 255");
  if (r.ok() && !r.atEnd()) r.fail("bytes after the end of the login body");
  if (!r.ok()) return errorReply(1, "08001", "Malformed login request: " + r.error());
  if (protocol < 9)
    return errorReply(0, "08001", "Protocol mismatch: version " + std::to_string(protocol));

  // The user may carry "@domain"; the password list knows the plain id or the whole text.
  auto it = opts_.users.find(user);
  // For "bob@corp" the whole text is tried first, then "bob". Without '@', find gives npos and
  // substr returns the name unchanged.
  if (it == opts_.users.end()) it = opts_.users.find(user.substr(0, user.find('@')));
  if (it == opts_.users.end() || it->second != pw)
    return errorReply(1, "28000", "Invalid user id or password");

  std::shared_ptr<Session> s;
  bool sameSession = false;
  // A client that brings a token keeps its session if it still exists, with its open transaction
  // and pending results. Otherwise a new session is opened under that token.
  if (!req.authorization.empty()) {
    s = findSession(req.authorization);
    sameSession = s != nullptr;
    if (!s) {
      // A session the service no longer knows comes back under the same token.
      bool wellFormed = req.authorization.size() >= 8 && req.authorization.size() <= 19;
      for (char c : req.authorization) wellFormed = wellFormed && c > 32 && c < 127;
      if (!wellFormed) return errorReply(1, "08001", "Malformed session token");
    }
  }
  std::string error;
  if (!s) {
    s = openSession(req.authorization.empty() ? newToken() : req.authorization, &error);
    if (!s) return errorReply(1, "08001", error);
  }
  {
    // Waits for a running request of a reused session before changing it. The lower version wins:
    // a client offering 15 gets 13, one offering 11 keeps 11.
    std::lock_guard<std::mutex> g(s->lock);
    s->user = user;
    s->protocol = protocol < kMaxProtocol ? protocol : kMaxProtocol;
  }
  WireWriter w;
  w.byte(TOK_SESSION);
  w.string(s->token);
  {
    std::lock_guard<std::mutex> g(infoLock_);
    writeDbInfo(w, opts_, opts_.infoBits, opts_.infoIntegers);
  }
  w.byte(TOK_PROTOCOL);
  w.integer(s->protocol);
  (void)sameSession;
  w.byte(TOK_END);
  Reply reply = tokenReply(std::move(w.data()));
  // The service's load balancer keeps a client on its node by this cookie;
  // a cancel sent on another connection repeats it.
  reply.setCookie = "C2S-SESSION=node1-" + s->token + "; Path=/";
  return reply;
}

// Takes the session out of the map first, so that no new request can find it, then waits for the
// one in progress. sessionsLock_ is released before that wait, or a long statement would block
// every other session. An unknown token gets the same answer.
Reply Service::logout(const Request& req) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> g(sessionsLock_);
    auto it = sessions_.find(req.authorization);
    if (it != sessions_.end()) {
      s = it->second;
      sessions_.erase(it);
    }
  }
  if (s) {
    std::lock_guard<std::mutex> g(s->lock);  // waits for a running request
  }
  return tokenReply(std::string(1, static_cast<char>(TOK_END)));
}

// ---- cancel -----------------------------------------------------------------

void Session::dropExecutions(int64_t stmt) {
  for (auto it = execs.begin(); it != execs.end();) {
    if (it->second->stmtId == stmt)
      it = execs.erase(it);
    else
      ++it;
  }
}

// Never takes the session lock by waiting, since the request to be cancelled holds it. Three cases
// follow: the named statement runs and is flagged, the session is idle and leftovers are dropped,
// or another request is busy and the drop is queued.
Reply Service::cancel(const Request& req) {
  auto s = findSession(req.authorization);
  if (!s) return errorReply(NATIVE_RELOGIN_NEW, "08S01", "Session not found or expired");
  bool ok = true;
  const int64_t n = queryInt(req, "stmt_id", &ok);
  if (!ok) return errorReply(1, "HY000", "cancel needs a numeric stmt_id");
  bool hit = false;
  {
    // Checked and flagged under the run lock: the named request cannot end, and another
    // begin, between the check and the flag; the flag is cleared when the request ends.
    std::lock_guard<std::mutex> run(s->runLock);
    if (s->runningStmt.load() == n) {
      hit = true;
      s->cancelled = true;
    }
  }
  if (hit) {
    // Taking waitLock before the notify closes a gap: a request in its delay has either not yet
    // tested the flag, and will see it, or is already asleep and gets woken.
    std::lock_guard<std::mutex> w(s->waitLock);
    s->waitCv.notify_all();
  } else if (s->lock.try_lock()) {
    // Nothing runs for it: drop what is still pending from that request.
    s->dropExecutions(n);
    s->lock.unlock();
  } else {
    // Another statement's request holds the session: a cancel never waits for it, the
    // drop happens when the session is next free.
    std::lock_guard<std::mutex> run(s->runLock);
    s->pendingDrops.push_back(n);
  }
  return tokenReply(std::string(1, static_cast<char>(TOK_END)));
}

// ---- clear, transaction, attribute -----------------------------------------

Reply Service::clear(Session& s, const Request& req) {
  bool ok = true;
  const int64_t e = queryInt(req, "exec_id", &ok);
  if (!ok) return errorReply(1, "HY000", "clear needs a numeric exec_id");
  bool hasStream = true;
  const int64_t st = queryInt(req, "stream_id", &hasStream);
  auto it = s.execs.find(static_cast<int32_t>(e));
  if (it != s.execs.end()) {
    if (hasStream && st != 0) {
      it->second->streams.erase(static_cast<int32_t>(st));
      if (it->second->finished && it->second->streams.empty()) s.execs.erase(it);
    } else {
      s.execs.erase(it);
    }
  }
  // Upload numbers are passed as exec_id as well, so the same request also discards an upload.
  s.uploads.erase(static_cast<int32_t>(e));
  // Finished and unknown executions are answered alike.
  return tokenReply(std::string(1, static_cast<char>(TOK_END)));
}

Reply Service::transaction(Session& s, const Request& req) {
  WireReader r(req.body);
  uint8_t kind = 0, end = 0;
  int32_t value = 0;
  r.byte(&kind);
  // Only these two kinds carry a number; a commit or rollback is followed directly by the end
  // byte.
  if (kind == REQ_SET_AUTOCOMMIT || kind == REQ_SET_ISOLATION) r.int32(&value);
  else if (r.ok() && kind != REQ_COMMIT && kind != REQ_ROLLBACK)
    r.fail("unknown transaction request kind " + std::to_string(kind));
  if (r.byte(&end) && end != TOK_END) r.fail("transaction body does not end with 255");
  if (r.ok() && !r.atEnd()) r.fail("bytes after the end of the body");
  if (!r.ok()) return errorReply(1, "HY000", "Malformed transaction request: " + r.error());
  auto run = [&](const char* sql) -> Reply {
    if (sqlite3_exec(s.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      return errorReply(sqlite3_errcode(s.db), "HY000", sqliteMessage(s.db, 0));
    return tokenReply(std::string(1, static_cast<char>(TOK_END)));
  };
  const bool open = !sqlite3_get_autocommit(s.db);
  switch (kind) {
    case REQ_SET_AUTOCOMMIT:
      if (value != 0 && value != 1) return errorReply(1, "HY024", "Invalid autocommit value");
      // The value 0 turns autocommit on and 1 turns it off. Turning it on commits an open
      // transaction first. If that fails, the reply is longer than the lone end byte, and the
      // error goes back with the mode unchanged.
      if (value == 0 && open) {
        Reply rep = run("COMMIT");
        if (rep.body.size() > 1) return rep;
      }
      s.autocommit = value == 0;
      break;
    case REQ_COMMIT:
      // SQLite treats a commit without an open transaction as an error, so that case is skipped
      // and answered as success. The rollback below does the same.
      if (open) return run("COMMIT");
      break;
    case REQ_ROLLBACK:
      if (s.txnTimedOut) {
        // The rollback that ends a timed-out transaction carries the time-out as a warning.
        s.txnTimedOut = false;
        // A transaction may have been started again since the time-out, hence the check. The flag
        // is cleared first, so the warning is given once.
        if (open) sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        WireWriter w;
        w.diagnostic(false, NATIVE_TXN_TIMEOUT, 0, -1, -1, "HYT00", "Transaction timed out");
        w.byte(TOK_END);
        return tokenReply(std::move(w.data()));
      }
      if (open) return run("ROLLBACK");
      break;
    case REQ_SET_ISOLATION:
      if (value != 1 && value != 2 && value != 4 && value != 8)
        return errorReply(1, "HY024", "Invalid isolation level " + std::to_string(value));
      s.isolation = value;
      sqlite3_exec(s.db, value == 1 ? "PRAGMA read_uncommitted=1" : "PRAGMA read_uncommitted=0",
                   nullptr, nullptr, nullptr);
      break;
  }
  return tokenReply(std::string(1, static_cast<char>(TOK_END)));
}

Reply Service::attribute(Session& s, const Request& req) {
  WireReader r(req.body);
  uint8_t kind = 0, end = 0;
  int32_t attr = 0, type = 0;
  std::string value;
  bool isNull = false;
  r.byte(&kind);
  if (r.ok() && kind != REQ_SET_ATTRIBUTE) r.fail("attribute body of kind " + std::to_string(kind));
  r.int32(&attr);
  r.int32(&type);
  if (r.ok() && (attr != 1 || type != 1)) r.fail("unknown attribute " + std::to_string(attr));
  r.string(&value, &isNull);
  if (r.byte(&end) && end != TOK_END) r.fail("attribute body does not end with 255");
  if (r.ok() && !r.atEnd()) r.fail("bytes after the end of the body");
  if (!r.ok()) return errorReply(1, "HY000", "Malformed attribute request: " + r.error());
  // Only databases the connection knows can become the current catalog.
  bool known = false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(s.db, "PRAGMA database_list", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Column 1 of database_list is the schema name, such as "main" or the name given to an
      // attached database. The comparison is exact, upper and lower case included.
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      if (name && value == name) known = true;
    }
  }
  sqlite3_finalize(st);
  if (!known) return errorReply(1, "HY024", "Unknown catalog \"" + value + "\"");
  s.catalog = value;
  return tokenReply(std::string(1, static_cast<char>(TOK_END)));
}

// ---- upload -----------------------------------------------------------------

Reply Service::upload(Session& s, const Request& req) {
  if (req.method != "POST") return errorReply(1, "HY000", "upload must be posted");
  bool ok = true;
  // One flag goes through all four calls, so a single missing or malformed number refuses the
  // request.
  const int64_t e = queryInt(req, "exec_id", &ok);
  const int64_t st = queryInt(req, "stream_id", &ok);
  const int64_t q = queryInt(req, "seq_id", &ok);
  const int64_t more = queryInt(req, "more", &ok);
  if (!ok || (more != 0 && more != 1))
    return errorReply(1, "HY000", "upload needs exec_id, stream_id, seq_id and more");
  WireWriter w;
  if (e == 0) {
    if (st != 0 || q != 0) return errorReply(1, "HY000", "The first upload piece carries the numbers 0");
    const int32_t id = nextExecId();
    Upload& u = s.uploads[id];
    u.bytes = req.body;
    u.complete = more == 0;
    // First the upload's identity, then the numbers of the next piece.
    w.byte(TOK_CONTINUE);
    w.integer(id);
    w.integer(1);
    w.integer(1);
    w.byte(TOK_CONTINUE);
    w.integer(id);
    w.integer(1);
    w.integer(2);
  } else {
    auto it = s.uploads.find(static_cast<int32_t>(e));
    if (it == s.uploads.end() || st != 1)
      return errorReply(1, "HY000", "Unknown upload " + std::to_string(e));
    if (it->second.complete) return errorReply(1, "HY000", "Upload already complete");
    // A piece out of order would put parameter sets out of order: refused.
    if (q != it->second.nextSeq)
      return errorReply(1, "HY000", "Upload piece out of order: sequence " + std::to_string(q) +
                                        ", expected " + std::to_string(it->second.nextSeq));
    // Only now, after all checks, does the upload change, so a refused piece leaves it as it was
    // and can be sent again with the right number. Piece 2 is answered with 3 as the next
    // sequence.
    it->second.bytes += req.body;
    it->second.complete = more == 0;
    ++it->second.nextSeq;
    w.byte(TOK_CONTINUE);
    w.integer(e);
    w.integer(1);
    w.integer(q + 1);
  }
  w.byte(TOK_END);
  return tokenReply(std::move(w.data()));
}

}  // namespace standin
