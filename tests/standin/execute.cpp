// Execute, describe and continue: SQL over SQLite, paged answers, streamed values.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "lengths.h"
#include "paramtypes.h"
#include "service.h"
#include "session.h"

namespace standin {

namespace {

// Skips leading whitespace and opening parentheses, then collects letters in upper case up to the
// first other character: " (select 1)" gives "SELECT". Text that starts with a comment or a digit
// gives an empty string, so it matches none of the verbs tested by the callers.
std::string firstVerb(const char* sql) {
  while (*sql && (std::isspace(static_cast<unsigned char>(*sql)) || *sql == '(')) ++sql;
  std::string w;
  while (*sql && std::isalpha(static_cast<unsigned char>(*sql)))
    w += static_cast<char>(std::toupper(static_cast<unsigned char>(*sql++)));
  return w;
}

// Semicolons count as blank, so " ; ;" and the empty string are both true. startNext and
// countMarkers use this to see that no further statement follows.
bool onlySpace(const std::string& s) {
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ';') return false;
  return true;
}

// reg may be null: tableAnswer passes no registry, while page passes its Execution, which then
// holds the values that cont hands out in pieces.
EncodeOptions encodeOptions(const Session& s, const Options& o, StreamRegistry* reg) {
  EncodeOptions e;
  e.protocol = s.protocol;
  e.streamThreshold = o.streamThreshold;
  e.streams = reg;
  return e;
}

Value valueAt(sqlite3_stmt* st, int i, const ColumnDesc& c) {
  // The storage type is read before any text or blob call, because those calls may convert the
  // value in place and leave sqlite3_column_type without a defined meaning.
  const int t = sqlite3_column_type(st, i);
  if (t == SQLITE_NULL) return Value::null();
  // The described type wins over the storage class, so an integer 42 stored in a character column
  // goes out as the text "42". The storage class decides only when the column is neither character
  // nor binary.
  if (isCharType(c.sqlType)) {
    // The text is fetched before its length: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then gives the size of the converted form. The pointer belongs to
    // SQLite and holds until the next step, conversion or finalize of this statement.
    const unsigned char* p = sqlite3_column_text(st, i);
    return Value::text(std::string_view(reinterpret_cast<const char*>(p),
                                        static_cast<size_t>(sqlite3_column_bytes(st, i))));
  }
  if (isBinaryType(c.sqlType)) {
    const void* p = sqlite3_column_blob(st, i);
    return Value::blob(p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
  }
  switch (t) {
    case SQLITE_INTEGER: return Value::integer(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return Value::real(sqlite3_column_double(st, i));
    case SQLITE_BLOB:
      return Value::blob(sqlite3_column_blob(st, i), static_cast<size_t>(sqlite3_column_bytes(st, i)));
    default: {
      const unsigned char* p = sqlite3_column_text(st, i);
      return Value::text(std::string_view(reinterpret_cast<const char*>(p),
                                          static_cast<size_t>(sqlite3_column_bytes(st, i))));
    }
  }
}

// Column descriptions of a prepared statement; `stepped` tells whether a first
// row is available to type the expression columns.
std::vector<ColumnDesc> describeColumns(sqlite3* db, sqlite3_stmt* st, bool stepped) {
  std::vector<ColumnDesc> cols;
  const int n = sqlite3_column_count(st);
  const char* text = sqlite3_sql(st);
  // One flag per result column, found from the statement text. The flags matter just for columns
  // without a declared type, and the size is checked below because the list may be shorter than
  // the column count.
  const std::vector<bool> dates = dateColumns(text != nullptr ? text : "");
  for (int i = 0; i < n; ++i) {
    TypeSpec t;
    // A type comes from three sources in turn: DATE for an undeclared column flagged in dates,
    // then the declared type, then the storage class of the current row. An expression such as a+1
    // has no declaration, so without a row it gets the type chosen for SQLITE_NULL.
    const char* decl = sqlite3_column_decltype(st, i);
    if (!decl && static_cast<size_t>(i) < dates.size() && dates[static_cast<size_t>(i)])
      typeFromDeclared("DATE", &t);
    else if (!decl || !typeFromDeclared(decl, &t))
      t = stepped ? typeFromStorage(sqlite3_column_type(st, i)) : typeFromStorage(SQLITE_NULL);
    const char* name = sqlite3_column_name(st, i);
    ColumnDesc c = columnFromType(t, name ? name : "");
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    const char* dbName = sqlite3_column_database_name(st, i);
    // SQLite reports a table and origin name only for a column taken straight from a table;
    // expressions skip this block and keep what columnFromType set.
    if (table && origin) {
      c.catalog = dbName ? dbName : "main";
      c.table = table;
      c.column = origin;
      c.updatable = true;
      int notNull = 0, pk = 0, autoinc = 0;
      if (sqlite3_table_column_metadata(db, dbName, table, origin, nullptr, nullptr, &notNull,
                                        &pk, &autoinc) == SQLITE_OK) {
        // 0 means the column cannot be null. A rowid column gets 0 as well, since SQLite holds a
        // number there even when no NOT NULL was declared.
        c.nullable = notNull || isRowidColumn(db, dbName, table, origin) ? 0 : 1;
        c.autoUnique = autoinc != 0;
      }
    }
    cols.push_back(std::move(c));
  }
  return cols;
}

// Digits of a decimal's text, without its sign, point and leading zeros.
size_t significantDigits(const std::string& text) {
  // For "-0.00120" the sign, the point and the three zeros before the 1 are skipped, and 1, 2 and
  // the last 0 count, giving 3. A text of zeros gives 0.
  size_t n = 0;
  bool leading = true;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (c == '0' && leading) continue;
    leading = false;
    ++n;
  }
  return n;
}

// Runs statements for one request. It holds references to the service, session and options, so it
// must not outlive them; progress between pages lives in the Execution, and a new Runner can pick
// it up.
struct Runner {
  Service& svc;
  Session& s;
  const Options& o;

  // Call this before finalizing the statement or running other SQL, since sqlite3_errmsg gives the
  // text of the connection's latest failure. The default row of -1 stands for an error that
  // belongs to no row.
  void sqlError(WireWriter& w, int rc, int32_t row = -1) {
    // The mask reduces an extended result code to its primary one: 2067, a unique violation,
    // becomes 19, SQLITE_CONSTRAINT. Once the session is marked cancelled, whatever code arrives
    // is reported as a cancellation.
    const bool interrupted = (rc & 0xff) == SQLITE_INTERRUPT || s.cancelled.load();
    if (interrupted) {
      w.diagnostic(true, 1, 0, row, -1, "HY008", "Operation canceled");
    } else {
      const char* state = "42000";
      switch (rc & 0xff) {
        case SQLITE_CONSTRAINT:
          // The declared-length guard's refusal is a truncation, not a constraint.
          state = std::strncmp(sqlite3_errmsg(s.db), kRightTruncation, sizeof kRightTruncation - 1) == 0 ? "22001"
                                                                                                        : "23000";
          break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: state = "HYT00"; break;
        case SQLITE_MISMATCH: state = "22018"; break;
        case SQLITE_TOOBIG: state = "22001"; break;
        case SQLITE_ERROR: state = "42000"; break;
        default: state = "HY000"; break;
      }
      w.diagnostic(true, rc, 3, row, -1, state, sqlite3_errmsg(s.db));
    }
  }

  void beginIfManual(const std::string& verb) {
    // In manual-commit mode the transaction opens lazily, just before the first statement that
    // needs it. sqlite3_get_autocommit is nonzero while no transaction is open, so later
    // statements join the open one. The four verbs are left out because a BEGIN of our own would
    // make theirs fail or leave them an empty transaction to end.
    if (!s.autocommit && sqlite3_get_autocommit(s.db) && verb != "BEGIN" && verb != "COMMIT" &&
        verb != "END" && verb != "ROLLBACK")
      sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  }

  // pos runs on across the statements of one text: if the first has two markers it takes ps[0] and
  // ps[1], and the next statement starts at ps[2]. On false the diagnostic is already written, and
  // the caller must still finalize st.
  bool bind(sqlite3_stmt* st, const std::vector<ParamValue>& ps, size_t& pos, WireWriter& w) {
    const int n = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= n; ++i) {
      if (pos >= ps.size()) {
        w.diagnostic(true, 1, 0, -1, -1, "07002", "Too few parameters for the statement");
        return false;
      }
      const ParamValue& p = ps[pos++];
      switch (p.kind) {
        case ParamValue::Null: sqlite3_bind_null(st, i); break;
        case ParamValue::Int: sqlite3_bind_int64(st, i, p.i); break;
        case ParamValue::Real: sqlite3_bind_double(st, i, p.d); break;
        case ParamValue::Text:
          // SQLite keeps 15 digits of a number stored in a DECIMAL column; a longer
          // decimal goes in as its text's bytes, which no affinity rounds.
          if (p.exactDecimal && significantDigits(p.s) > 15)
            sqlite3_bind_blob(st, i, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT);
          else
            sqlite3_bind_text(st, i, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT);
          break;
        case ParamValue::Blob:
          sqlite3_bind_blob(st, i, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT);
          break;
      }
    }
    return true;
  }

  // Starts the next statement of e.restSql. Writes its head (metadata or an
  // update count) and returns 1, returns 0 when no statement is left, -1 after
  // writing an error.
  int startNext(Execution& e, WireWriter& w) {
    for (;;) {
      if (onlySpace(e.restSql)) return 0;
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      // The copy is needed because tail points into the buffer being prepared, and that buffer
      // must stay intact while restSql is overwritten with the remainder.
      const std::string sql = e.restSql;
      const int rc = sqlite3_prepare_v2(s.db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
      e.restSql = tail ? std::string(tail) : std::string();
      if (rc != SQLITE_OK) {
        sqlError(w, rc);
        return -1;
      }
      if (!st) continue;  // comment only
      const std::string verb = firstVerb(sqlite3_sql(st));
      if (!bind(st, e.params, e.paramPos, w)) {
        sqlite3_finalize(st);
        return -1;
      }
      // Binding comes first so that a request with too few parameters does not leave a transaction
      // open behind it.
      beginIfManual(verb);
      // The first step does the work of an update, and for a query it fetches the first row, which
      // describeColumns can use to type expression columns.
      const int step = sqlite3_step(st);
      if (step != SQLITE_ROW && step != SQLITE_DONE) {
        sqlError(w, step);
        sqlite3_finalize(st);
        return -1;
      }
      // Result columns, not the verb, decide what counts as a query, so an INSERT with RETURNING
      // takes this branch too.
      if (sqlite3_column_count(st) > 0) {
        // The callback describes the columns when the description store asks for it; it captures
        // step so that the current row is read only if there is one.
        e.cols = svc.descriptions().get(st, [&] { return describeColumns(s.db, st, step == SQLITE_ROW); });
        writeMetadata(w, e.cols);
        e.stmt = st;
        // The row fetched above has not been written yet. page must encode it before stepping
        // again, or the first row would be lost.
        e.rowPending = step == SQLITE_ROW;
        // -1 stands for no limit, which keeps it apart from 0, meaning that the limit has been
        // used up.
        e.rowsLeft = e.maxRows > 0 ? e.maxRows : -1;
        e.rowNumber = 0;
        return 1;
      }
      sqlite3_finalize(st);
      // New or altered tables may bring new declared lengths, so the guards are brought up to date
      // before a later statement of the same text can write to them.
      if (verb == "CREATE" || verb == "ALTER") guardDeclaredLengths(s.db);
      w.byte(TOK_UPDATE_COUNT);
      // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE. Without the verb
      // test, a CREATE after a five-row INSERT would report 5 again.
      w.integer(isDmlVerb(verb) ? sqlite3_changes(s.db) : 0);
      return 1;
    }
  }

  // WITH is included because it can introduce an INSERT, UPDATE or DELETE. A WITH that selects has
  // result columns, so startNext answers it before asking for a count.
  static bool isDmlVerb(const std::string& v) {
    return v == "INSERT" || v == "UPDATE" || v == "DELETE" || v == "REPLACE" || v == "WITH";
  }

  // Produces the next page of e. Returns true when the execution is finished.
  bool page(Execution& e, WireWriter& w) {
    // The page size is measured from here, so bytes already in w do not count towards the limit.
    const size_t start = w.size();
    const EncodeOptions eo = encodeOptions(s, o, &e);
    // Counted over the whole page and not per result: with pageRows 10, a first result of 6 rows
    // leaves room for 4 rows of the next.
    int64_t rowsThisPage = 0;
    for (;;) {
      // Null on the first page, where startNext below opens the first statement. On a later page
      // the statement is still open and the loop carries on from its pending row.
      if (e.stmt) {
        for (;;) {
          if (!e.rowPending) {
            // Tested before stepping, so SQLite does not compute a row beyond the requested
            // maximum.
            if (e.rowsLeft == 0) break;
            const int rc = sqlite3_step(e.stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
              // rowNumber counts rows already written, so the failure belongs to the one after it:
              // with 7 rows out, row 8 is named.
              sqlError(w, rc, e.rowNumber + 1);
              sqlite3_finalize(e.stmt);
              e.stmt = nullptr;
              w.byte(TOK_END);
              return true;
            }
            e.rowPending = true;
          }
          if (e.rowsLeft == 0) break;
          // The cut is made once a further row is known to exist, and that row stays pending to
          // open the next page. The size is tested before a row is written, so a page can exceed
          // pageBytes by the last row it took.
          if (w.size() - start >= o.pageBytes || (e.pageRows > 0 && rowsThisPage >= e.pageRows)) {
            w.byte(TOK_CONTINUE);
            w.integer(e.id);
            w.integer(0);
            w.integer(e.servedSeq + 1);
            return false;
          }
          // A long page grows to about pageBytes: room for it at once rather than by doubling.
          if (w.size() - start > 65536 && w.data().capacity() < start + o.pageBytes)
            w.data().reserve(start + std::min<size_t>(o.pageBytes, 64u << 20) + 4096);
          w.byte(TOK_ROW);
          ++e.rowNumber;
          for (size_t i = 0; i < e.cols.size(); ++i)
            encodeValue(w, e.cols[i], valueAt(e.stmt, static_cast<int>(i), e.cols[i]), eo,
                        e.rowNumber, static_cast<int32_t>(i + 1));
          e.rowPending = false;
          ++rowsThisPage;
          if (e.rowsLeft > 0) --e.rowsLeft;
        }
        sqlite3_finalize(e.stmt);
        e.stmt = nullptr;
        w.byte(TOK_END_OF_ROWS);
      }
      // The next statement's head goes into the same page, so one page can carry several update
      // counts and results. After an error the remaining statements are not run.
      const int next = startNext(e, w);
      if (next == 0) break;
      if (next < 0) {
        w.byte(TOK_END);
        return true;
      }
    }
    if (e.paramPos != e.params.size() && e.beforeEnd.empty()) {
      // Values nobody asked for are a malformed request rather than something to ignore.
      w.diagnostic(false, 1, 0, -1, -1, "01000", "More parameter values than markers");
    }
    // beforeEnd holds bytes that are already encoded. They go in front of the end token when the
    // text has run through; the error exits above leave them out.
    w.data() += e.beforeEnd;
    w.byte(TOK_END);
    return true;
  }
};

// The markers of every statement of the text, when each one prepares on its
// own (a later statement on a table an earlier one creates does not).
bool countMarkers(sqlite3* db, const std::string& sql, int* count) {
  *count = 0;
  // Statements are prepared here and not stepped, so counting changes no data. On false the count
  // covers only the statements before the failure, and execute then skips its comparison.
  std::string rest = sql;
  while (!onlySpace(rest)) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, rest.c_str(), static_cast<int>(rest.size()), &st, &tail) != SQLITE_OK)
      return false;
    if (st) *count += sqlite3_bind_parameter_count(st);
    sqlite3_finalize(st);
    rest = tail ? std::string(tail) : std::string();
  }
  return true;
}

// The decoded body of an execute request, filled completely before any SQL runs. sets is empty
// without parameters, has one entry for a parameterised execute, and one per run for an array.
struct ExecuteHead {
  uint8_t kind = 0;
  int32_t maxFetchRows = 0;
  int64_t maxRows = 0;
  std::string sql;
  std::vector<ParamDesc> descs;
  std::vector<std::vector<ParamValue>> sets;
};

bool readSet(WireReader& r, const std::vector<ParamDesc>& descs, int protocol,
             std::vector<ParamValue>* set) {
  for (const auto& d : descs) {
    ParamValue v;
    if (d.kind == 4) {  // output only: no value
      // The placeholder keeps the list in step with the markers. Leaving it out would shift the
      // values after it by one: with kinds 4 and 1, the input value would land on the first
      // marker.
      set->push_back(v);
      continue;
    }
    // On failure the set stays partly filled. Some callers ignore the result and check the
    // reader's state instead, before the set is used.
    if (!readParamValue(r, d, protocol, &v)) return false;
    set->push_back(std::move(v));
  }
  return true;
}

// The answer to a statement with output parameters: token 62 with a value
// for each output parameter (see Service::execute), then the end.
Reply outputAnswer(Session& s, Runner& run, const std::vector<ParamDesc>& descs, Execution& e) {
  WireWriter w;
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(s.db, e.sql.c_str(), static_cast<int>(e.sql.size()), &st, &tail);
  if (rc != SQLITE_OK || !st) {
    if (rc != SQLITE_OK) run.sqlError(w, rc);
    else w.diagnostic(true, 1, 0, -1, -1, "42000", "No statement to execute");
    w.byte(TOK_END);
    return tokenReply(std::move(w.data()));
  }
  size_t pos = 0;
  if (!run.bind(st, e.params, pos, w)) {
    sqlite3_finalize(st);
    w.byte(TOK_END);
    return tokenReply(std::move(w.data()));
  }
  run.beginIfManual(firstVerb(sqlite3_sql(st)));
  const int step = sqlite3_step(st);
  if (step != SQLITE_ROW && step != SQLITE_DONE) {
    run.sqlError(w, step);
    sqlite3_finalize(st);
    w.byte(TOK_END);
    return tokenReply(std::move(w.data()));
  }
  // No stream registry is set, because the Execution is not kept after this answer and could not
  // serve further pieces.
  EncodeOptions eo;
  eo.protocol = s.protocol;
  w.byte(TOK_OUTPUT_PARAMS);
  int column = 0;
  for (const auto& d : descs) {
    // Kind 1 is input only and takes no result column. With kinds 1, 4 and 2, the second parameter
    // gets column 0 and the third gets column 1.
    if (d.kind == 1) continue;
    ColumnDesc c;
    // A GUID is described as VARCHAR, so valueAt reads it as text.
    c.sqlType = static_cast<int16_t>(d.sqlType == T_GUID ? T_VARCHAR : d.sqlType);
    c.precision = d.precision;
    c.scale = static_cast<int16_t>(d.scale);
    const bool have = step == SQLITE_ROW && column < sqlite3_column_count(st);
    encodeValue(w, c, have ? valueAt(st, column, c) : Value::null(), eo, 1, column + 1);
    ++column;
  }
  sqlite3_finalize(st);
  w.byte(TOK_END);
  return tokenReply(std::move(w.data()));
}

}  // namespace

Reply Service::execute(Session& s, const Request& req) {
  if (req.method != "POST") return errorReply(1, "HY000", "execute must be posted");
  WireReader r(req.body);
  uint8_t kind = 0;
  r.byte(&kind);
  if (kind == REQ_TYPE_INFO) {
    uint8_t next = 0;
    // If something other than the end byte follows, the kind is read again and the request goes on
    // as the one named there. A type-information request on its own returns below, before a
    // stmt_id is asked for.
    if (r.peek(&next) && next != TOK_END) {
      // The type-information prefix of a parameterised execute: the types follow from
      // the login anyway, so the execute itself is answered.
      r.byte(&kind);
    } else {
      r.byte(&next);
      if (!r.atEnd()) return errorReply(1, "HY000", "bytes after the end of the body");
      TableResult t;
      typeInfoTable(&t);
      return tableAnswer(s, t, 0);
    }
  }
  if (!r.ok()) return errorReply(1, "HY000", "Malformed execute request: " + r.error());
  bool ok = true;
  bool hasStmt = true;
  const int64_t stmtId = [&] {
    auto it = req.query.find("stmt_id");
    if (it == req.query.end()) {
      hasStmt = false;
      return int64_t{0};
    }
    char* end = nullptr;
    const long long v = std::strtoll(it->second.c_str(), &end, 10);
    // The whole text must be a number: "12a" leaves end on the "a", and an empty value is refused
    // separately because strtoll reports 0 for it without stopping on a stray character.
    if (*end || it->second.empty()) hasStmt = false;
    return static_cast<int64_t>(v);
  }();
  if (!hasStmt) return errorReply(1, "HY000", "execute needs a numeric stmt_id");
  (void)ok;

  if (kind >= REQ_TABLES && kind <= REQ_COLUMN_PRIVILEGES && kind != REQ_TYPE_INFO) {
    TableResult t;
    if (!catalogRequest(s, kind, r, &t)) {
      // A false result with the reader still in order means the kind was not recognised; otherwise
      // the reader already holds the reason, which must not be replaced.
      if (r.ok()) r.fail("unknown request kind " + std::to_string(kind));
      return errorReply(1, "HY000", "Malformed catalog request: " + r.error());
    }
    return tableAnswer(s, t, stmtId);
  }

  Runner run{*this, s, opts_};
  if (kind == REQ_DESCRIBE) {
    std::string sql, native, err;
    uint8_t end = 0;
    r.string(&sql);
    // Failures collect in the reader and are checked once below. If no byte is left, r.byte itself
    // fails and this message is not added.
    if (r.byte(&end) && end != TOK_END) r.fail("describe body does not end with 255");
    if (r.ok() && !r.atEnd()) r.fail("bytes after the end of the body");
    if (!r.ok()) return errorReply(1, "HY000", "Malformed describe request: " + r.error());
    if (!translateEscapes(sql, &native, &err)) return errorReply(1, "42000", err);
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(s.db, native.c_str(), static_cast<int>(native.size()), &st, &tail);
    WireWriter w;
    if (rc != SQLITE_OK || !st) {
      if (rc != SQLITE_OK) run.sqlError(w, rc);
      else w.diagnostic(true, 1, 0, -1, -1, "42000", "No statement to describe");
      w.byte(TOK_END);
      return tokenReply(std::move(w.data()));
    }
    const int nParams = sqlite3_bind_parameter_count(st);
    // Markers that fill a column of an INSERT take its declared type.
    const std::vector<ParamType> declared = insertParamTypes(s.db, native, nParams);
    w.byte(TOK_PARAM_DESCRIPTIONS);
    w.integer(nParams);
    for (int i = 0; i < nParams; ++i) {
      // A marker whose type could not be found is described as VARCHAR with precision 4000 and
      // scale 0.
      const bool known = declared[static_cast<size_t>(i)].found;
      const TypeSpec& t = declared[static_cast<size_t>(i)].type;
      w.integer(known ? static_cast<int>(t.sqlType) : static_cast<int>(T_VARCHAR));
      w.integer(known ? t.precision : 4000);
      w.integer(known ? t.scale : 0);
      w.byte(1);
      w.nullString();
      w.byte(1);
      w.integer(1);
    }
    if (sqlite3_column_count(st) > 0) {
      const std::vector<ColumnDesc> cols = descriptions_.get(st, [&] {
        // Expression columns are typed from a first row when reading one changes nothing.
        bool stepped = false;
        // A statement that writes must not be stepped here, since describing would then change
        // data. One with parameters is not stepped either, as unbound markers count as NULL and
        // the row would say little about the real types.
        if (sqlite3_stmt_readonly(st) && nParams == 0) stepped = sqlite3_step(st) == SQLITE_ROW;
        return describeColumns(s.db, st, stepped);
      });
      writeMetadata(w, cols);
    }
    sqlite3_finalize(st);
    w.byte(TOK_END);
    return tokenReply(std::move(w.data()));
  }

  if (kind != REQ_EXECUTE && kind != REQ_EXECUTE_PARAMS && kind != REQ_EXECUTE_ARRAY)
    return errorReply(1, "HY000", "Unknown request kind " + std::to_string(kind));

  ExecuteHead h;
  h.kind = kind;
  // An array request has no row limits or reserved byte; its SQL text follows the kind directly.
  // For the other kinds a limit of 0 means no limit.
  if (kind != REQ_EXECUTE_ARRAY) {
    uint8_t reserved = 0;
    r.int32(&h.maxFetchRows);
    if (r.byte(&reserved) && reserved != 0) r.fail("reserved byte is not 0");
    r.int64(&h.maxRows);
    if (r.ok() && (h.maxFetchRows < 0 || h.maxRows < 0)) r.fail("negative row limit");
  }
  r.string(&h.sql);
  if (kind != REQ_EXECUTE) {
    int32_t count = 0;
    if (r.int32(&count) && (count < 0 || count > 65535)) r.fail("bad parameter count");
    // r.ok() ends the loop at the first bad or missing descriptor, so a short body that claims
    // 65535 parameters does not run through them all.
    for (int32_t i = 0; r.ok() && i < count; ++i) {
      ParamDesc d;
      if (readParamDesc(r, &d) && d.kind != 1 && d.kind != 2 && d.kind != 4 && d.kind != 5)
        r.fail("bad parameter kind " + std::to_string(d.kind));
      h.descs.push_back(d);
    }
    if (kind == REQ_EXECUTE_PARAMS) {
      uint8_t next = 0;
      if (!h.descs.empty() && r.ok() && r.peek(&next) && next == SEC_UPLOAD_CONTINUE) {
        // The values of the one set went ahead in an upload.
        int32_t e = 0, st = 0, q = 0;
        r.byte(&next);
        r.int32(&e);
        r.int32(&st);
        r.int32(&q);
        auto it = r.ok() ? s.uploads.find(e) : s.uploads.end();
        if (r.ok() && (it == s.uploads.end() || !it->second.complete)) {
          r.fail("unknown or unfinished upload " + std::to_string(e));
        } else if (r.ok()) {
          // The bytes are moved out before the entry is erased, since erasing destroys it. An
          // upload is thus used up by one execute, and naming it again is answered as unknown.
          const std::string values = std::move(it->second.bytes);
          s.uploads.erase(it);
          WireReader up(values);
          h.sets.emplace_back();
          readSet(up, h.descs, s.protocol, &h.sets.back());
          if (up.ok() && !up.atEnd()) up.fail("bytes after the uploaded values");
          // The uploaded values have a reader of their own, so its failure is carried over to r,
          // which is the one checked before anything runs.
          if (!up.ok()) r.fail("uploaded parameter values: " + up.error());
        }
      } else if (!h.descs.empty()) {
        h.sets.emplace_back();
        readSet(r, h.descs, s.protocol, &h.sets.back());
      }
    }
  }
  // Declared ahead of the loop so that the uploaded bytes last as long as the reader over them.
  // src names the reader in use: first the request body, then the upload once the body refers to
  // one.
  std::string uploadedData;
  WireReader* src = &r;
  WireReader up(nullptr, 0);
  if (kind == REQ_EXECUTE_ARRAY && r.ok()) {
    bool inUpload = false;
    for (;;) {
      uint8_t b = 0;
      if (!src->byte(&b)) break;
      if (b == SEC_PARAM_VALUES) {
        h.sets.emplace_back();
        if (!readSet(*src, h.descs, s.protocol, &h.sets.back())) break;
      } else if (b == SEC_END_PARAM_SETS) {
        if (inUpload && !src->atEnd()) src->fail("bytes after the last uploaded set");
        // When the sets came from an upload, their end marker is read there, and r still stands in
        // the request body where the closing 255 is expected.
        break;
      } else if (b == SEC_UPLOAD_CONTINUE && !inUpload) {
        // Read from r directly, because this branch is closed once inUpload is set and src is
        // therefore still the request body. The other two numbers are read to move past them.
        int32_t e = 0, st = 0, q = 0;
        r.int32(&e);
        r.int32(&st);
        r.int32(&q);
        if (!r.ok()) break;
        auto it = s.uploads.find(e);
        if (it == s.uploads.end() || !it->second.complete) {
          r.fail("unknown or unfinished upload " + std::to_string(e));
          break;
        }
        uploadedData = std::move(it->second.bytes);
        s.uploads.erase(it);
        up = WireReader(uploadedData);
        src = &up;
        inUpload = true;
      } else {
        src->fail("unexpected byte " + std::to_string(b) + " between parameter sets");
        break;
      }
    }
    if (!up.ok()) r.fail("uploaded parameter sets: " + up.error());
  } else if (kind == REQ_EXECUTE_PARAMS && r.ok()) {
    // One set and no set markers: 53 and 54 belong to parameter arrays only.
    uint8_t b = 0;
    if (r.peek(&b) && (b == SEC_END_PARAM_SETS || b == SEC_PARAM_VALUES))
      r.fail("parameter set marker " + std::to_string(b) + " in a single-set execute");
  }
  uint8_t end = 0;
  if (r.byte(&end) && end != TOK_END) r.fail("execute body does not end with 255");
  if (r.ok() && !r.atEnd()) r.fail("bytes after the end of the body");
  if (!r.ok()) return errorReply(1, "HY000", "Malformed execute request: " + r.error());
  if (kind == REQ_EXECUTE_ARRAY && h.sets.empty())
    return errorReply(1, "HY000", "Malformed execute request: no parameter set");

  std::string native, err;
  if (!translateEscapes(h.sql, &native, &err)) return errorReply(1, "42000", err);
  int markers = 0;
  // Surplus values are refused before anything runs, such as 3 descriptions for 2 markers. If the
  // statements do not prepare up front, page gives a warning at the end instead. Too few values
  // are left to bind, which answers 07002.
  if (!h.descs.empty() && countMarkers(s.db, native, &markers) &&
      h.descs.size() > static_cast<size_t>(markers))
    return errorReply(1, "07001",
                      "Malformed execute request: " + std::to_string(h.descs.size()) +
                          " parameter values for " + std::to_string(markers) + " markers");

  if (kind == REQ_EXECUTE_ARRAY) {
    // Every set runs the whole text; one row count per set.
    WireWriter w, errors;
    std::vector<int64_t> counts;
    // In autocommit the array is one statement execution: committed once, not once a set.
    const bool wrap = s.autocommit && sqlite3_get_autocommit(s.db) &&
                      Runner::isDmlVerb(firstVerb(native.c_str())) &&
                      sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (size_t k = 0; k < h.sets.size(); ++k) {
      // A new Execution per set puts the text and the parameter position back to the start.
      auto e = std::make_unique<Execution>();
      e->id = nextExecId();
      e->restSql = native;
      e->params = h.sets[k];
      int64_t count = 0;
      bool failed = false, query = false;
      for (;;) {
        WireWriter part;
        const int next = run.startNext(*e, part);
        if (next == 0) break;
        if (next < 0) {
          // Errors are gathered apart because the row counts must come first in the answer and are
          // not complete until the loop ends.
          errors.data() += part.data();
          failed = true;
          break;
        }
        if (e->stmt) {
          query = true;
          sqlite3_finalize(e->stmt);
          e->stmt = nullptr;
        } else {
          // startNext reports through the wire format, so the count is read back from the bytes it
          // wrote. The statements of one set add up: updates of 3 and 2 rows give 5.
          WireReader pr(part.data());
          uint8_t tok = 0;
          int64_t c = 0;
          if (pr.byte(&tok) && tok == TOK_UPDATE_COUNT && pr.int64(&c)) count += c;
        }
      }
      // A failure outranks a query: -3 marks a failed set and -2 one that produced a result, so
      // neither can be taken for a row count.
      counts.push_back(failed ? -3 : query ? -2 : count);
      // A failed set does not stop the ones after it, but a cancellation does, and the list then
      // has fewer counts than there were sets.
      if (failed && s.cancelled.load()) break;
    }
    // The transaction may already be gone, ended by the text itself or rolled back by SQLite after
    // a severe error; a COMMIT would then fail for no reason. Sets that succeeded are committed
    // even if others failed.
    if (wrap && !sqlite3_get_autocommit(s.db)) {
      const int rc = sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        WireWriter part;
        // The message is taken before the ROLLBACK, which would replace it. The ROLLBACK matters
        // because a failed COMMIT can leave the transaction open, and the autocommit session would
        // carry on inside it.
        run.sqlError(part, rc);
        errors.data() += part.data();
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    }
    w.byte(TOK_ROW_COUNTS);
    w.integer(static_cast<int64_t>(counts.size()));
    for (int64_t c : counts) w.integer(c);
    w.data() += errors.data();
    w.byte(TOK_END);
    return tokenReply(std::move(w.data()));
  }

  auto e = std::make_unique<Execution>();
  e->id = nextExecId();
  e->stmtId = stmtId;
  // sql keeps the whole text for outputAnswer, while restSql is used up statement by statement in
  // startNext.
  e->sql = native;
  e->restSql = native;
  e->maxRows = h.maxRows;
  e->pageRows = h.maxFetchRows;
  if (!h.sets.empty()) e->params = h.sets[0];
  // Output parameters: SQLite has no procedures.  A statement with output
  // parameters runs once (their markers bound NULL) and the columns of its
  // first row become the values of the output parameters in order; without
  // a row, or beyond its columns, they are NULL.
  bool anyOutput = false;
  for (const auto& d : h.descs) anyOutput = anyOutput || d.kind != 1;
  if (anyOutput) return outputAnswer(s, run, h.descs, *e);
  WireWriter w;
  const bool finished = run.page(*e, w);
  e->finished = finished;
  // The execution is kept while the client may come back, for another page or for the rest of a
  // streamed value. Otherwise it ends here, with its statement already finalized by page.
  if (!finished || !e->streams.empty()) {
    e->servedSeq = 0;
    if (!finished) e->lastPage.clear();
    const int32_t id = e->id;
    s.execs[id] = std::move(e);
  }
  return tokenReply(std::move(w.data()));
}

Reply Service::tableAnswer(Session& s, const TableResult& t, int64_t stmtId) {
  // Cut before a row once a page holds pageBytes, as query results are.
  std::vector<std::string> pages;
  WireWriter w;
  writeMetadata(w, t.cols);
  // Catalog answers have no stream registry, so their values are not set aside for cont.
  const EncodeOptions eo = encodeOptions(s, opts_, nullptr);
  int32_t rowNo = 0;
  for (const auto& row : t.rows) {
    if (w.size() >= opts_.pageBytes) {
      pages.push_back(std::move(w.data()));
      // A moved-from string has no guaranteed content, so it is cleared before the next page is
      // written into it.
      w.data().clear();
    }
    w.byte(TOK_ROW);
    ++rowNo;
    for (size_t i = 0; i < t.cols.size(); ++i) {
      const Cell& c = i < row.size() ? row[i] : Cell();
      const Value v = c.null ? Value::null() : c.isInt ? Value::integer(c.i) : Value::text(c.s);
      encodeValue(w, t.cols[i], v, eo, rowNo, static_cast<int32_t>(i + 1));
    }
  }
  w.byte(TOK_END_OF_ROWS);
  w.byte(TOK_END);
  if (pages.empty()) return tokenReply(std::move(w.data()));
  pages.push_back(std::move(w.data()));
  auto e = std::make_unique<Execution>();
  e->id = nextExecId();
  e->stmtId = stmtId;
  // The last page carries the end tokens and gets no continuation. With three pages, the first
  // names sequence 1 and the second names 2.
  for (size_t k = 0; k + 1 < pages.size(); ++k) {
    WireWriter tail;
    tail.byte(TOK_CONTINUE);
    tail.integer(e->id);
    tail.integer(0);
    tail.integer(static_cast<int64_t>(k + 1));
    pages[k] += tail.data();
  }
  std::string first = std::move(pages.front());
  // The first page is sent now, so readyPages starts with the second and the page for sequence n
  // sits at index n - 1.
  e->readyPages.assign(std::make_move_iterator(pages.begin() + 1),
                       std::make_move_iterator(pages.end()));
  const int32_t id = e->id;
  s.execs[id] = std::move(e);
  return tokenReply(std::move(first));
}

Reply Service::cont(Session& s, const Request& req) {
  auto num = [&](const char* name, bool* ok) -> int64_t {
    auto it = req.query.find(name);
    if (it == req.query.end() || it->second.empty()) {
      *ok = false;
      return 0;
    }
    char* end = nullptr;
    const long long v = std::strtoll(it->second.c_str(), &end, 10);
    if (*end) *ok = false;
    return v;
  };
  bool ok = true;
  const int64_t eid = num("exec_id", &ok);
  const int64_t sid = num("stream_id", &ok);
  const int64_t seq = num("seq_id", &ok);
  if (!ok) return errorReply(1, "HY000", "continue needs exec_id, stream_id and seq_id");
  auto it = s.execs.find(static_cast<int32_t>(eid));
  if (it == s.execs.end())
    return errorReply(1, "HY010", "Unknown or cleared execution " + std::to_string(eid));
  Execution& e = *it->second;
  WireWriter w;
  // A nonzero stream_id asks for a piece of one long value; 0 asks for the next page of rows.
  if (sid != 0) {
    auto st = e.streams.find(static_cast<int32_t>(sid));
    if (st == e.streams.end() || seq < 1)
      return errorReply(1, "HY010", "Unknown stream " + std::to_string(sid));
    const std::string& v = st->second;
    const size_t piece = opts_.streamPieceBytes;
    // Pieces count from 1. With pieces of 1000 bytes and a value of 2500, sequence 3 starts at
    // 2000 and brings the last 500. The value stays stored, so a piece can be fetched again.
    const uint64_t off = static_cast<uint64_t>(seq - 1) * piece;
    // A position right at the end is refused unless the value is empty; then sequence 1 is
    // answered with a length of 0.
    if (off > v.size() || (off == v.size() && v.size() != 0 && seq != 1))
      return errorReply(1, "HY010", "Stream position beyond the value");
    const size_t n = std::min(piece, v.size() - static_cast<size_t>(off));
    w.integer(static_cast<int64_t>(n));
    w.bytes(v.data() + off, n);
    if (off + n < v.size()) {
      // More bytes remain, so the continuation names the next sequence. The other branch closes
      // the value with a length of 0.
      w.integer(LEN_STREAM);
      w.byte(TOK_CONTINUE);
      w.integer(e.id);
      w.integer(sid);
      w.integer(seq + 1);
    } else {
      w.integer(0);
    }
    w.byte(TOK_END);
    return tokenReply(std::move(w.data()));
  }
  if (!e.readyPages.empty()) {
    const size_t n = e.readyPages.size();
    // Asking again for the page served last repeats it and moves nothing, so a client that lost an
    // answer can retry. Older pages and jumps ahead are refused.
    if (seq == e.servedSeq && e.servedSeq > 0) return tokenReply(e.readyPages[static_cast<size_t>(seq) - 1]);
    if (seq != e.servedSeq + 1 || static_cast<size_t>(seq) > n)
      return errorReply(1, "HY010", "Unexpected page " + std::to_string(seq));
    e.servedSeq = static_cast<int32_t>(seq);
    if (static_cast<size_t>(seq) < n) return tokenReply(e.readyPages[static_cast<size_t>(seq) - 1]);
    // The last page is moved out first because erasing the entry destroys the execution and leaves
    // e dangling. It cannot be repeated afterwards.
    std::string body = std::move(e.readyPages.back());
    s.execs.erase(it);
    return tokenReply(std::move(body));
  }
  // A repeated page comes from the saved bytes, because the statement has already stepped past
  // those rows.
  if (seq == e.servedSeq && e.servedSeq > 0) return tokenReply(e.lastPage);
  if (seq != e.servedSeq + 1 || e.finished)
    return errorReply(1, "HY010", "Unexpected page " + std::to_string(seq));
  Runner run{*this, s, opts_};
  // Must be set before page runs, which writes servedSeq + 1 as the next sequence: while answering
  // 1 it has to announce 2.
  e.servedSeq = static_cast<int32_t>(seq);
  e.finished = run.page(e, w);
  e.lastPage = w.data();
  // With streams outstanding the finished execution stays, so their pieces can still be read,
  // while finished refuses further pages. Otherwise it is erased, and e must not be used after
  // that.
  if (e.finished && e.streams.empty()) {
    std::string body = std::move(w.data());
    s.execs.erase(it);
    return tokenReply(std::move(body));
  }
  return tokenReply(std::move(w.data()));
}

}  // namespace standin
