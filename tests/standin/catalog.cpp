// Catalog requests and the type-information table, answered from SQLite's schema.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "service.h"
#include "session.h"

namespace standin {

// Appends one column description. Cells carry no column name, so the calls must come in the same
// order as the cells of the rows pushed later.
void TableResult::column(const char* name, int16_t type, int64_t precision) {
  TypeSpec t;
  t.sqlType = type;
  t.precision = precision;
  t.typeName = type == T_VARCHAR ? "VARCHAR" : type == T_SMALLINT ? "SMALLINT" : "INTEGER";
  ColumnDesc c = columnFromType(t, name);
  // Set after columnFromType has filled the description, so every column of a catalog answer is
  // described as nullable.
  c.nullable = 1;
  cols.push_back(std::move(c));
}

namespace {

// One line of the type-information answer. A null pointer or a -1 in the optional fields stands
// for SQL NULL and is turned into an empty cell by optStr and optNum.
struct TypeRow {
  const char* name;
  int16_t type;
  int32_t size;
  const char* prefix;
  const char* suffix;
  const char* params;
  int16_t caseSensitive;
  // ODBC's search codes: 0 not usable in a condition, 1 only with LIKE, 2 with everything but
  // LIKE, 3 with everything.
  int16_t searchable;
  int16_t isUnsigned;  // -1: not applicable (NULL)
  int16_t minScale, maxScale;  // -1: NULL
};

// Rows are sent in this order. The wide character types have half the size of the narrow ones,
// 2147483647 / 2 = 1073741823, as each unit takes two bytes.
const TypeRow kTypes[] = {
    {"BIT", T_BIT, 1, nullptr, nullptr, nullptr, 0, 2, -1, -1, -1},
    {"TINYINT", T_TINYINT, 3, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0},
    {"BIGINT", T_BIGINT, 19, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0},
    {"BLOB", T_LONGVARBINARY, 2147483647, "X'", "'", nullptr, 0, 0, -1, -1, -1},
    {"VARBINARY", T_VARBINARY, 2147483647, "X'", "'", "max length", 0, 2, -1, -1, -1},
    {"BINARY", T_BINARY, 2147483647, "X'", "'", "length", 0, 2, -1, -1, -1},
    {"TEXT", T_LONGVARCHAR, 2147483647, "'", "'", nullptr, 1, 1, -1, -1, -1},
    {"NTEXT", T_WLONGVARCHAR, 1073741823, "'", "'", nullptr, 1, 1, -1, -1, -1},
    {"CHAR", T_CHAR, 2147483647, "'", "'", "length", 1, 3, -1, -1, -1},
    {"NCHAR", T_WCHAR, 1073741823, "'", "'", "length", 1, 3, -1, -1, -1},
    {"NUMERIC", T_NUMERIC, 1000, nullptr, nullptr, "precision,scale", 0, 2, 0, 0, 1000},
    {"DECIMAL", T_DECIMAL, 1000, nullptr, nullptr, "precision,scale", 0, 2, 0, 0, 1000},
    {"INTEGER", T_INTEGER, 10, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0},
    {"SMALLINT", T_SMALLINT, 5, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0},
    {"FLOAT", T_FLOAT, 15, nullptr, nullptr, nullptr, 0, 2, 0, -1, -1},
    {"REAL", T_REAL, 7, nullptr, nullptr, nullptr, 0, 2, 0, -1, -1},
    {"DOUBLE", T_DOUBLE, 15, nullptr, nullptr, nullptr, 0, 2, 0, -1, -1},
    {"VARCHAR", T_VARCHAR, 2147483647, "'", "'", "max length", 1, 3, -1, -1, -1},
    {"NVARCHAR", T_WVARCHAR, 1073741823, "'", "'", "max length", 1, 3, -1, -1, -1},
    {"DATE", T_DATE, 10, "'", "'", nullptr, 0, 2, -1, -1, -1},
    {"TIME", T_TIME, 18, "'", "'", nullptr, 0, 2, -1, 0, 9},
    {"TIMESTAMP", T_TIMESTAMP, 29, "'", "'", nullptr, 0, 2, -1, 0, 9},
};

Cell optStr(const char* s) { return s ? Cell::str(s) : Cell::none(); }
// Only for fields where a negative number cannot be a real value. Type codes go through Cell::num
// directly, because ODBC has type codes below zero.
Cell optNum(int v) { return v < 0 ? Cell::none() : Cell::num(v); }

// Reads n strings and appends each with its null flag, so both vectors share one index. A null
// argument still takes its place, which keeps the fixed positions used by the callers: 0 catalog,
// 1 schema, 2 table or procedure, 3 column. Stops at the first string that cannot be read.
bool readArgs(WireReader& r, int n, std::vector<std::string>* args, std::vector<bool>* nulls) {
  for (int i = 0; i < n; ++i) {
    std::string s;
    bool isNull = false;
    if (!r.string(&s, &isNull)) return false;
    args->push_back(s);
    nulls->push_back(isNull);
  }
  return true;
}

// Checks that the body ends with the end token and nothing after it. If the byte cannot be read at
// all, no second message is added and the reader's own failed state gives the result. Call it once
// all fields of the request have been read.
bool readEnd(WireReader& r) {
  uint8_t end = 0;
  if (r.byte(&end) && end != TOK_END) return r.fail("catalog body does not end with 255");
  if (r.ok() && !r.atEnd()) return r.fail("bytes after the end of the body");
  return r.ok();
}

// Collects the names before returning, so callers can run further statements for each name without
// this one still open. A failed prepare gives an empty list, not an error.
std::vector<std::string> tablesOf(sqlite3* db, bool views, bool tables, bool system) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT name, type FROM sqlite_schema WHERE type IN ('table','view') "
                         "ORDER BY name",
                         -1, &st, nullptr) != SQLITE_OK)
    return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // The text is copied at once because SQLite's pointer is good only until the next step or
    // finalize.
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    // The name alone makes a system table: sqlite_sequence counts as one although its type is
    // "table", and is then returned only when system is set.
    const bool sys = name.rfind("sqlite_", 0) == 0;
    if ((sys && system) || (!sys && type == "table" && tables) || (!sys && type == "view" && views))
      out.push_back(name);
  }
  sqlite3_finalize(st);
  return out;
}

// Used to switch optional behaviour on by the mere presence of a reserved table. The comparison is
// exact, including case.
bool hasTable(sqlite3* db, const char* name) {
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &st,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
    found = sqlite3_step(st) == SQLITE_ROW;
  }
  // When the prepare failed st is still null, and finalizing null does nothing.
  sqlite3_finalize(st);
  return found;
}

// Runs sql over one of the reserved tables and hands each row to f.
template <typename F>
void reserved(sqlite3* db, const char* sql, F f) {
  sqlite3_stmt* st = nullptr;
  // The reserved tables are optional. Without one the prepare fails here, f is never called and
  // the answer simply has no rows from it.
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return;
  while (sqlite3_step(st) == SQLITE_ROW) f(st);
  sqlite3_finalize(st);
}

// Unlike text(), keeps NULL apart from an empty string.
Cell textOrNull(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? Cell::str(reinterpret_cast<const char*>(p)) : Cell::none();
}

std::string tableType(sqlite3* db, const std::string& name) {
  // Has to be the same prefix test as in tablesOf, or a name picked as a system table would be
  // reported as a plain one.
  if (name.rfind("sqlite_", 0) == 0) return "SYSTEM TABLE";
  std::string type = "TABLE";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type FROM sqlite_schema WHERE name = ?", -1, &st, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW &&
        std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "view")
      type = "VIEW";
  }
  sqlite3_finalize(st);
  return type;
}

// Runs a PRAGMA with one table argument and hands each row to f.
template <typename F>
void pragma(sqlite3* db, const char* name, const std::string& arg, F f) {
  std::string sql = std::string("SELECT * FROM pragma_") + name + "(?)";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return;
  sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) f(st);
  sqlite3_finalize(st);
}

// NULL becomes an empty string. Callers that must tell the two apart check sqlite3_column_type
// first.
std::string text(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? reinterpret_cast<const char*>(p) : "";
}

// The callers answer a mismatch with the described columns and no rows, not with a failure.
bool catalogMatches(const std::vector<std::string>& a, const std::vector<bool>& nulls, size_t i) {
  // Only the main database is a catalog; a null or empty name or "%" means any.
  return nulls[i] || a[i].empty() || likeMatch(a[i], "main");
}

// Tests argument i against a name. A null argument matches every name; with pattern set it is a
// LIKE pattern, otherwise it must be the name itself apart from case.
bool nameMatches(const std::vector<std::string>& a, const std::vector<bool>& nulls, size_t i,
                 const std::string& name, bool pattern) {
  if (nulls[i]) return true;
  if (pattern) return likeMatch(a[i], name);
  // A pattern match alone would let wildcards through, so the characters are compared as well:
  // "a_c" does not match "abc". The size test comes first because std::equal reads as many
  // characters of name as the argument has.
  return a[i].size() == name.size() && likeMatch(a[i], name) &&
         std::equal(a[i].begin(), a[i].end(), name.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char of a non-ASCII name can
           // be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The three key requests share this layout. Its order is that of the fourteen cells pushed in
// foreignKeys, so the two must change together.
void foreignKeyColumns(TableResult* t) {
  for (const char* n : {"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME",
                        "FKTABLE_CAT", "FKTABLE_SCHEM", "FKTABLE_NAME", "FKCOLUMN_NAME"})
    t->column(n, T_VARCHAR, 128);
  t->column("KEY_SEQ", T_SMALLINT, 5);
  t->column("UPDATE_RULE", T_SMALLINT, 5);
  t->column("DELETE_RULE", T_SMALLINT, 5);
  t->column("FK_NAME", T_VARCHAR, 128);
  t->column("PK_NAME", T_VARCHAR, 128);
  t->column("DEFERRABILITY", T_SMALLINT, 5);
}

// Turns the action text of foreign_key_list into ODBC's rule code. Note that NO ACTION is 3 and
// SET DEFAULT 4; a text not listed also gives 3.
int rule(const std::string& r) {
  if (r == "CASCADE") return 0;
  if (r == "RESTRICT") return 1;
  if (r == "SET NULL") return 2;
  if (r == "SET DEFAULT") return 4;
  return 3;  // NO ACTION
}

// Names of the key columns in key order, empty for a table without a primary key. With columns a,
// b and PRIMARY KEY (b, a), table_info gives a the position 2 and b the position 1, and the result
// is b, a.
std::vector<std::string> primaryKey(sqlite3* db, const std::string& table) {
  std::vector<std::pair<int, std::string>> pk;
  pragma(db, "table_info", table, [&](sqlite3_stmt* st) {
    // The pk field is the 1-based place within the key, and 0 for a column outside it.
    const int k = sqlite3_column_int(st, 5);
    if (k > 0) pk.emplace_back(k, text(st, 1));
  });
  // The pairs sort by key position first; table_info delivers them in column order.
  std::sort(pk.begin(), pk.end());
  std::vector<std::string> out;
  for (auto& p : pk) out.push_back(p.second);
  return out;
}

// Rows of foreign keys whose referencing table is fk (pkFilter: referenced table or "").
void foreignKeys(sqlite3* db, const std::string& fk, const std::string& pkFilter, TableResult* t) {
  // One row for each column of each key. Columns of a composite key share the id and count up in
  // seq, so seq 0 and 1 become KEY_SEQ 1 and 2.
  pragma(db, "foreign_key_list", fk, [&](sqlite3_stmt* st) {
    const int id = sqlite3_column_int(st, 0);
    const int seq = sqlite3_column_int(st, 1);
    const std::string pkTable = text(st, 2);
    const std::string from = text(st, 3);
    // SQLite gives NULL here when the REFERENCES clause names no columns, which means the primary
    // key of the referenced table.
    std::string to = sqlite3_column_type(st, 4) == SQLITE_NULL ? "" : text(st, 4);
    if (!pkFilter.empty() && !likeMatch(pkFilter, pkTable)) return;
    if (to.empty()) {
      const auto pk = primaryKey(db, pkTable);
      // The seq-th foreign column pairs with the seq-th key column. If the referenced table is
      // missing or its key is shorter, the name stays empty.
      if (static_cast<size_t>(seq) < pk.size()) to = pk[static_cast<size_t>(seq)];
    }
    t->rows.push_back({Cell::str("main"), Cell::none(), Cell::str(pkTable), Cell::str(to),
                       Cell::str("main"), Cell::none(), Cell::str(fk), Cell::str(from),
                       Cell::num(seq + 1), Cell::num(rule(text(st, 5))),
                       Cell::num(rule(text(st, 6))),
                       Cell::str("fk_" + fk + "_" + std::to_string(id)), Cell::str("pk_" + pkTable),
                       Cell::num(7)});
  });
}

}  // namespace

// True when the column is the table's INTEGER PRIMARY KEY, that is, another name for the rowid.
// That needs the declared type to be INTEGER, not INT or BIGINT, and the column to be the only one
// in the key. Such a column cannot hold NULL, though table_info does not flag it as NOT NULL.
bool isRowidColumn(sqlite3* db, const char* schema, const std::string& table, const std::string& column) {
  sqlite3_stmt* st = nullptr;
  bool rowid = false;
  if (sqlite3_prepare_v2(db,
                         "SELECT upper(trim(type)) = 'INTEGER' AND pk = 1 AND "
                         "(SELECT count(*) FROM pragma_table_info(?1, ?3) WHERE pk > 0) = 1 "
                         "FROM pragma_table_info(?1, ?3) WHERE name = ?2",
                         -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, column.c_str(), -1, SQLITE_TRANSIENT);
    // The numbered parameters are used twice in the statement but bound once. A null schema means
    // the main database.
    sqlite3_bind_text(st, 3, schema != nullptr ? schema : "main", -1, SQLITE_TRANSIENT);
    // An unknown table or column yields no row and so false.
    rowid = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) != 0;
  }
  sqlite3_finalize(st);
  return rowid;
}

// Describes nineteen columns and then adds one row of nineteen cells for each entry of kTypes. It
// needs no database, as the answer is the same for every session.
void typeInfoTable(TableResult* t) {
  t->column("TYPE_NAME", T_VARCHAR, 128);
  t->column("DATA_TYPE", T_SMALLINT, 5);
  t->column("COLUMN_SIZE", T_INTEGER, 10);
  t->column("LITERAL_PREFIX", T_VARCHAR, 128);
  t->column("LITERAL_SUFFIX", T_VARCHAR, 128);
  t->column("CREATE_PARAMS", T_VARCHAR, 128);
  t->column("NULLABLE", T_SMALLINT, 5);
  t->column("CASE_SENSITIVE", T_SMALLINT, 5);
  t->column("SEARCHABLE", T_SMALLINT, 5);
  t->column("UNSIGNED_ATTRIBUTE", T_SMALLINT, 5);
  t->column("FIXED_PREC_SCALE", T_SMALLINT, 5);
  t->column("AUTO_UNIQUE_VALUE", T_SMALLINT, 5);
  t->column("LOCAL_TYPE_NAME", T_VARCHAR, 128);
  t->column("MINIMUM_SCALE", T_SMALLINT, 5);
  t->column("MAXIMUM_SCALE", T_SMALLINT, 5);
  t->column("SQL_DATA_TYPE", T_SMALLINT, 5);
  t->column("SQL_DATETIME_SUB", T_SMALLINT, 5);
  t->column("NUM_PREC_RADIX", T_INTEGER, 10);
  t->column("INTERVAL_PRECISION", T_SMALLINT, 5);
  for (const auto& ty : kTypes) {
    // Date and time types report 9 as SQL_DATA_TYPE and their own code less 90 as the subcode, so
    // ODBC's 91, 92 and 93 give 1, 2 and 3. Other types repeat their code and leave the subcode
    // NULL.
    const bool dt = ty.type == T_DATE || ty.type == T_TIME || ty.type == T_TIMESTAMP;
    // Decides whether a radix is given at all: 2 for the three floating types, 10 for the other
    // numeric ones, NULL for the rest, BIT included.
    const bool numeric = ty.type == T_TINYINT || ty.type == T_BIGINT || ty.type == T_INTEGER ||
                         ty.type == T_SMALLINT || ty.type == T_NUMERIC || ty.type == T_DECIMAL ||
                         ty.type == T_FLOAT || ty.type == T_REAL || ty.type == T_DOUBLE;
    t->rows.push_back({Cell::str(ty.name), Cell::num(ty.type), Cell::num(ty.size),
                       optStr(ty.prefix), optStr(ty.suffix), optStr(ty.params), Cell::num(1),
                       Cell::num(ty.caseSensitive), Cell::num(ty.searchable), optNum(ty.isUnsigned),
                       Cell::num(0), Cell::num(ty.type == T_INTEGER || ty.type == T_BIGINT ? 0 : 0),
                       Cell::str(ty.name), optNum(ty.minScale), optNum(ty.maxScale),
                       Cell::num(dt ? 9 : ty.type), dt ? Cell::num(ty.type - 90) : Cell::none(),
                       numeric ? Cell::num(ty.type == T_FLOAT || ty.type == T_REAL ||
                                                   ty.type == T_DOUBLE
                                               ? 2
                                               : 10)
                               : Cell::none(),
                       Cell::none()});
  }
}

// Answers one catalog request into t. False means a malformed body or an unknown kind; true may
// still come with no rows. Each case reads its body to the end before describing columns, so a
// malformed request leaves t untouched. Columns are described before filters are applied, so an
// empty answer keeps its shape. Schema problems do not surface: the helpers treat a failed prepare
// as no rows.
bool catalogRequest(Session& s, uint8_t kind, WireReader& r, TableResult* t) {
  std::vector<std::string> a;
  std::vector<bool> nul;
  sqlite3* db = s.db;
  switch (kind) {
    case REQ_TABLES: {
      int32_t n = 0;
      if (!readArgs(r, 3, &a, &nul) || !r.int32(&n)) return false;
      // Without this a negative count would skip the loop and leave the list empty, which means
      // all types.
      if (n < 0) return r.fail("negative table-type count");
      std::vector<std::string> types;
      // A count larger than the body holds ends at the first string that cannot be read.
      for (int32_t i = 0; i < n; ++i) {
        std::string ty;
        if (!r.string(&ty)) return false;
        types.push_back(ty);
      }
      if (!readEnd(r)) return false;
      // An empty list asks for every type. Otherwise the names are compared exactly, so {"VIEW"}
      // turns off tables and system tables in the call to tablesOf below.
      auto want = [&](const std::string& ty) {
        if (types.empty()) return true;
        for (auto& x : types)
          if (x == ty) return true;
        return false;
      };
      for (const char* c : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"})
        t->column(c, T_VARCHAR, 128);
      if (!catalogMatches(a, nul, 0)) return true;
      // Tables have no schema here, so asking for a particular one finds nothing. This is the only
      // request that looks at its schema argument; the others just read it.
      if (!nul[1] && !a[1].empty() && a[1] != "%") return true;  // no schemas here
      for (const auto& name : tablesOf(db, want("VIEW"), want("TABLE"), want("SYSTEM TABLE"))) {
        if (!nameMatches(a, nul, 2, name, true)) continue;
        t->rows.push_back({Cell::str("main"), Cell::none(), Cell::str(name),
                           Cell::str(tableType(db, name)), Cell::none()});
      }
      return true;
    }
    case REQ_SCHEMAS:
      // Both arguments are read to reach the end of the body but do not filter the list.
      if (!readArgs(r, 2, &a, &nul) || !readEnd(r)) return false;
      t->column("TABLE_SCHEM", T_VARCHAR, 128);
      t->column("TABLE_CATALOG", T_VARCHAR, 128);
      // SQLite has no schemas: a test lists them in a reserved table.
      reserved(db, "SELECT name FROM standin_schemas ORDER BY rowid", [&](sqlite3_stmt* st) {
        t->rows.push_back({Cell::str(text(st, 0)), Cell::str("main")});
      });
      return true;
    case REQ_CATALOGS:
      if (!readEnd(r)) return false;
      t->column("TABLE_CAT", T_VARCHAR, 128);
      t->rows.push_back({Cell::str("main")});
      return true;
    case REQ_TABLE_TYPES:
      if (!readEnd(r)) return false;
      t->column("TABLE_TYPE", T_VARCHAR, 128);
      // Fixed and in alphabetical order, with the same three names that tableType can return.
      for (const char* ty : {"SYSTEM TABLE", "TABLE", "VIEW"}) t->rows.push_back({Cell::str(ty)});
      return true;
    case REQ_COLUMNS: {
      if (!readArgs(r, 4, &a, &nul) || !readEnd(r)) return false;
      for (const char* c : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME"})
        t->column(c, T_VARCHAR, 128);
      t->column("DATA_TYPE", T_SMALLINT, 5);
      t->column("TYPE_NAME", T_VARCHAR, 128);
      t->column("COLUMN_SIZE", T_INTEGER, 10);
      t->column("BUFFER_LENGTH", T_INTEGER, 10);
      t->column("DECIMAL_DIGITS", T_SMALLINT, 5);
      t->column("NUM_PREC_RADIX", T_SMALLINT, 5);
      t->column("NULLABLE", T_SMALLINT, 5);
      t->column("REMARKS", T_VARCHAR, 254);
      t->column("COLUMN_DEF", T_VARCHAR, 254);
      t->column("SQL_DATA_TYPE", T_SMALLINT, 5);
      t->column("SQL_DATETIME_SUB", T_SMALLINT, 5);
      t->column("CHAR_OCTET_LENGTH", T_INTEGER, 10);
      t->column("ORDINAL_POSITION", T_INTEGER, 10);
      t->column("IS_NULLABLE", T_VARCHAR, 254);
      // Looked up once and kept, because the same flag must govern both the extra column
      // descriptions here and the extra cells added to each row below.
      const bool extras = hasTable(db, "standin_column_extras");
      if (extras) {
        t->column("IS_AUTOINCREMENT", T_VARCHAR, 3);
        t->column("EXTRA_NUMBER", T_INTEGER, 10);
      }
      // Independent of the first flag. When both tables exist these columns follow the two above,
      // and the cells are appended in that order too.
      const bool typed = hasTable(db, "standin_column_extras_typed");
      if (typed) {
        t->column("EXTRA_DOUBLE", T_DOUBLE, 15);
        t->column("EXTRA_BIG", T_BIGINT, 19);
        t->column("EXTRA_TINY", T_TINYINT, 3);
        t->column("EXTRA_REAL", T_REAL, 7);
        t->column("EXTRA_BYTES", T_VARBINARY, 2);
        t->column("EXTRA_DATE", T_DATE, 10);
      }
      if (!catalogMatches(a, nul, 0)) return true;
      // Views are included, system tables are not. Reserved tables have ordinary names, so they
      // are listed as well when the pattern covers them.
      for (const auto& table : tablesOf(db, true, true, false)) {
        if (!nameMatches(a, nul, 2, table, true)) continue;
        pragma(db, "table_info", table, [&](sqlite3_stmt* st) {
          const std::string col = text(st, 1);
          if (!nameMatches(a, nul, 3, col, true)) return;
          TypeSpec ty;
          // A column may have no usable declared type, as with an expression in a view; it then
          // gets the type used for NULL storage.
          if (!typeFromDeclared(text(st, 2), &ty)) ty = typeFromStorage(SQLITE_NULL);
          const bool chars = isCharType(ty.sqlType) || isBinaryType(ty.sqlType);
          const bool dt = ty.sqlType == T_DATE || ty.sqlType == T_TIME || ty.sqlType == T_TIMESTAMP;
          // The rowid check adds the INTEGER PRIMARY KEY column, which table_info reports as
          // nullable.
          const bool notNull = sqlite3_column_int(st, 3) != 0 || isRowidColumn(db, "main", table, col);
          // Exact numbers report their scale and radix 10. Floating types get radix 2 and no
          // scale, and date and time types a scale without a radix.
          const bool exact = ty.sqlType == T_DECIMAL || ty.sqlType == T_NUMERIC ||
                             ty.sqlType == T_INTEGER || ty.sqlType == T_BIGINT ||
                             ty.sqlType == T_SMALLINT || ty.sqlType == T_TINYINT;
          // Eighteen cells in the order described above. The size is cut to 2147483647 because
          // COLUMN_SIZE is a 32-bit column, and the 0-based column number of table_info becomes a
          // 1-based position.
          t->rows.push_back(
              {Cell::str("main"), Cell::none(), Cell::str(table), Cell::str(col),
               Cell::num(ty.sqlType), Cell::str(ty.typeName),
               Cell::num(ty.precision > 2147483647 ? 2147483647 : ty.precision),
               Cell::num(bufferLength(ty)),
               exact || dt ? Cell::num(ty.scale) : Cell::none(),
               exact ? Cell::num(10) : (ty.sqlType == T_DOUBLE || ty.sqlType == T_REAL ||
                                        ty.sqlType == T_FLOAT)
                                           ? Cell::num(2)
                                           : Cell::none(),
               Cell::num(notNull ? 0 : 1), Cell::none(),
               sqlite3_column_type(st, 4) == SQLITE_NULL ? Cell::none() : Cell::str(text(st, 4)),
               Cell::num(dt ? 9 : ty.sqlType), dt ? Cell::num(ty.sqlType - 90) : Cell::none(),
               chars ? Cell::num(charOctetLength(ty)) : Cell::none(),
               Cell::num(sqlite3_column_int(st, 0) + 1), Cell::str(notNull ? "NO" : "YES")});
          if (extras) {
            const bool autoIncrement = sqlite3_column_int(st, 5) == 1 && ty.sqlType == T_INTEGER;
            t->rows.back().push_back(Cell::str(autoIncrement ? "YES" : "NO"));
            // A number that tests can predict from the position: the third column gives 30.
            t->rows.back().push_back(Cell::num((sqlite3_column_int(st, 0) + 1) * 10));
          }
          if (typed) {
            // All six values derive from the position, so a test can compute them. The third
            // column gives 3.5, 30000000000 (beyond 32 bits), -3, 3.25 and the bytes 03 ab.
            const int64_t ordinal = sqlite3_column_int(st, 0) + 1;
            t->rows.back().push_back(Cell::str(std::to_string(ordinal) + ".5"));
            t->rows.back().push_back(Cell::num(ordinal * 10000000000LL));
            t->rows.back().push_back(Cell::num(-ordinal));
            t->rows.back().push_back(Cell::str(std::to_string(ordinal) + ".25"));
            t->rows.back().push_back(Cell::str(std::string{static_cast<char>(ordinal), '\xAB'}));
            // ordinal % 9 + 1 stays within 1 to 9, so the zero in front always makes a two-digit
            // day.
            t->rows.back().push_back(Cell::str("2024-01-0" + std::to_string(ordinal % 9 + 1)));
          }
        });
      }
      return true;
    }
    case REQ_PRIMARY_KEYS: {
      if (!readArgs(r, 3, &a, &nul) || !readEnd(r)) return false;
      for (const char* c : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME"})
        t->column(c, T_VARCHAR, 128);
      t->column("KEY_SEQ", T_SMALLINT, 5);
      t->column("PK_NAME", T_VARCHAR, 128);
      if (!catalogMatches(a, nul, 0)) return true;
      for (const auto& table : tablesOf(db, false, true, false)) {
        // The table argument is a plain name here, not a pattern, so an underscore in it matches
        // only itself.
        if (!nameMatches(a, nul, 2, table, false)) continue;
        const auto pk = primaryKey(db, table);
        for (size_t i = 0; i < pk.size(); ++i)
          t->rows.push_back({Cell::str("main"), Cell::none(), Cell::str(table), Cell::str(pk[i]),
                             Cell::num(static_cast<int64_t>(i + 1)), Cell::str("pk_" + table)});
      }
      return true;
    }
    case REQ_CROSS_REFERENCE:
    case REQ_EXPORTED_KEYS:
    case REQ_IMPORTED_KEYS: {
      // A cross reference sends two full names, the referenced table at 0 to 2 and the referencing
      // one at 3 to 5. The other two requests send one name.
      const int n = kind == REQ_CROSS_REFERENCE ? 6 : 3;
      if (!readArgs(r, n, &a, &nul) || !readEnd(r)) return false;
      foreignKeyColumns(t);
      const auto tables = tablesOf(db, false, true, false);
      if (kind == REQ_IMPORTED_KEYS) {
        // The argument names the referencing table, whose own key list has everything needed; the
        // empty filter lets all referenced tables through.
        for (const auto& table : tables)
          if (nameMatches(a, nul, 2, table, false)) foreignKeys(db, table, "", t);
      } else if (kind == REQ_EXPORTED_KEYS) {
        // SQLite lists foreign keys only from the referencing side, so every table is searched for
        // keys that point to the named one. A null name gives no rows.
        if (!nul[2])
          for (const auto& table : tables) foreignKeys(db, table, a[2], t);
      } else {
        // Argument 5 picks the referencing table and argument 2 the referenced one; a null in
        // either place leaves that side open.
        for (const auto& table : tables)
          if (nameMatches(a, nul, 5, table, false)) foreignKeys(db, table, nul[2] ? "" : a[2], t);
      }
      return true;
    }
    case REQ_STATISTICS: {
      uint8_t unique = 0, approx = 0;
      // approx has to be read to reach the end token but does not affect the answer: the row
      // counts below are always counted.
      if (!readArgs(r, 3, &a, &nul) || !r.byte(&unique) || !r.byte(&approx) || !readEnd(r))
        return false;
      for (const char* c : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME"}) t->column(c, T_VARCHAR, 128);
      t->column("NON_UNIQUE", T_SMALLINT, 5);
      t->column("INDEX_QUALIFIER", T_VARCHAR, 128);
      t->column("INDEX_NAME", T_VARCHAR, 128);
      t->column("TYPE", T_SMALLINT, 5);
      t->column("ORDINAL_POSITION", T_SMALLINT, 5);
      t->column("COLUMN_NAME", T_VARCHAR, 128);
      t->column("ASC_OR_DESC", T_CHAR, 1);
      t->column("CARDINALITY", T_INTEGER, 10);
      t->column("PAGES", T_INTEGER, 10);
      t->column("FILTER_CONDITION", T_VARCHAR, 128);
      // While this table exists the answers leave the table's own row out.
      const bool noTableRow = hasTable(db, "standin_no_table_stat");
      // While this one exists they list every index, unique or not, whatever was asked.
      const bool everyIndex = hasTable(db, "standin_statistics_every_index");
      for (const auto& table : tablesOf(db, false, true, false)) {
        if (!nameMatches(a, nul, 2, table, false)) continue;
        int64_t rows = 0;
        sqlite3_stmt* st = nullptr;
        std::string q = "SELECT count(*) FROM \"";
        // An identifier cannot be bound as a parameter, so it is quoted with inner quotes doubled:
        // a"b becomes "a""b".
        for (char c : table) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        q += "\"";
        // If the count fails the table keeps its row, with a cardinality of 0.
        if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
          rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        // The table's own row comes before its indexes and has no index or column name. The count
        // is cut to what the 32-bit CARDINALITY column can hold.
        if (!noTableRow)
          t->rows.push_back({Cell::str("main"), Cell::none(), Cell::str(table), Cell::none(),
                           Cell::none(), Cell::none(), Cell::num(0), Cell::none(), Cell::none(),
                           Cell::none(), Cell::num(rows > 2147483647 ? 2147483647 : rows),
                           Cell::none(), Cell::none()});
        // The list also has the indexes SQLite makes itself for UNIQUE and PRIMARY KEY
        // constraints, named sqlite_autoindex_ and so on.
        pragma(db, "index_list", table, [&](sqlite3_stmt* il) {
          const std::string index = text(il, 1);
          const bool isUnique = sqlite3_column_int(il, 2) != 0;
          if (unique == 1 && !isUnique && !everyIndex) return;
          // Runs while the outer list is still being stepped, which works because each call has a
          // statement of its own. A two-column index gives two rows with ORDINAL_POSITION 1 and 2.
          pragma(db, "index_info", index, [&](sqlite3_stmt* ii) {
            t->rows.push_back({Cell::str("main"), Cell::none(), Cell::str(table),
                               Cell::num(isUnique ? 0 : 1), Cell::none(), Cell::str(index),
                               Cell::num(3), Cell::num(sqlite3_column_int(ii, 0) + 1),
                               Cell::str(text(ii, 2)), Cell::str("A"), Cell::none(), Cell::none(),
                               Cell::none()});
          });
        });
      }
      return true;
    }
    case REQ_SPECIAL_COLUMNS: {
      int32_t scope = 0;
      uint8_t nullable = 0;
      // scope and nullable are part of the body and must be read, but the answer is the same for
      // all their values.
      if (!readArgs(r, 3, &a, &nul) || !r.int32(&scope) || !r.byte(&nullable) || !readEnd(r))
        return false;
      t->column("SCOPE", T_SMALLINT, 5);
      t->column("COLUMN_NAME", T_VARCHAR, 128);
      t->column("DATA_TYPE", T_SMALLINT, 5);
      t->column("TYPE_NAME", T_VARCHAR, 128);
      t->column("COLUMN_SIZE", T_INTEGER, 10);
      t->column("BUFFER_LENGTH", T_INTEGER, 10);
      t->column("DECIMAL_DIGITS", T_SMALLINT, 5);
      t->column("PSEUDO_COLUMN", T_SMALLINT, 5);
      for (const auto& table : tablesOf(db, false, true, false)) {
        if (!nameMatches(a, nul, 2, table, false)) continue;
        // The key gives only names, so table_info is walked again for the types. Rows therefore
        // come in column order, not key order, and a table without a primary key adds none.
        const auto pk = primaryKey(db, table);
        pragma(db, "table_info", table, [&](sqlite3_stmt* st) {
          const std::string col = text(st, 1);
          if (std::find(pk.begin(), pk.end(), col) == pk.end()) return;
          TypeSpec ty;
          if (!typeFromDeclared(text(st, 2), &ty)) ty = typeFromStorage(SQLITE_NULL);
          t->rows.push_back({Cell::num(2), Cell::str(col), Cell::num(ty.sqlType),
                             Cell::str(ty.typeName), Cell::num(ty.precision),
                             Cell::num(bufferLength(ty)), Cell::num(ty.scale), Cell::num(1)});
        });
      }
      return true;
    }
    case REQ_PROCEDURES:
      if (!readArgs(r, 3, &a, &nul) || !readEnd(r)) return false;
      for (const char* c : {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME"})
        t->column(c, T_VARCHAR, 128);
      for (const char* c : {"NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS", "NUM_RESULT_SETS"})
        t->column(c, T_INTEGER, 10);
      t->column("REMARKS", T_VARCHAR, 254);
      t->column("PROCEDURE_TYPE", T_SMALLINT, 5);
      // SQLite has no procedures: a test lists them in a reserved table.
      if (!catalogMatches(a, nul, 0)) return true;
      // The positions in this SELECT are the ones read below. NUM_RESULT_SETS is not recorded and
      // always 0, while a NULL remark stays NULL through textOrNull.
      reserved(db, "SELECT name, num_input, num_output, remarks, type FROM standin_procedures ORDER BY rowid",
               [&](sqlite3_stmt* st) {
                 const std::string name = text(st, 0);
                 if (!nameMatches(a, nul, 2, name, true)) return;
                 t->rows.push_back({Cell::str("main"), Cell::none(), Cell::str(name),
                                    Cell::num(sqlite3_column_int(st, 1)), Cell::num(sqlite3_column_int(st, 2)),
                                    Cell::num(0), textOrNull(st, 3), Cell::num(sqlite3_column_int(st, 4))});
               });
      return true;
    case REQ_PROCEDURE_COLUMNS:
      if (!readArgs(r, 4, &a, &nul) || !readEnd(r)) return false;
      for (const char* c : {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME"})
        t->column(c, T_VARCHAR, 128);
      t->column("COLUMN_TYPE", T_SMALLINT, 5);
      t->column("DATA_TYPE", T_SMALLINT, 5);
      t->column("TYPE_NAME", T_VARCHAR, 128);
      t->column("COLUMN_SIZE", T_INTEGER, 10);
      t->column("BUFFER_LENGTH", T_INTEGER, 10);
      t->column("DECIMAL_DIGITS", T_SMALLINT, 5);
      t->column("NUM_PREC_RADIX", T_SMALLINT, 5);
      t->column("NULLABLE", T_SMALLINT, 5);
      t->column("REMARKS", T_VARCHAR, 254);
      t->column("COLUMN_DEF", T_VARCHAR, 254);
      t->column("SQL_DATA_TYPE", T_SMALLINT, 5);
      t->column("SQL_DATETIME_SUB", T_SMALLINT, 5);
      t->column("CHAR_OCTET_LENGTH", T_INTEGER, 10);
      t->column("ORDINAL_POSITION", T_INTEGER, 10);
      t->column("IS_NULLABLE", T_VARCHAR, 254);
      if (!catalogMatches(a, nul, 0)) return true;
      reserved(db,
               "SELECT procedure, column_name, column_type, data_type, type_name, ordinal "
               "FROM standin_procedure_columns ORDER BY rowid",
               [&](sqlite3_stmt* st) {
                 const std::string proc = text(st, 0);
                 const std::string col = text(st, 1);
                 // Both the procedure and the column argument are patterns, as are the names in
                 // the procedure list.
                 if (!nameMatches(a, nul, 2, proc, true) || !nameMatches(a, nul, 3, col, true)) return;
                 // The reserved table records only six facts. Size 10, length 4, scale 0, radix 10
                 // and nullable 1 are fixed for every row, whatever its data type.
                 t->rows.push_back({Cell::str("main"), Cell::none(), Cell::str(proc), Cell::str(col),
                                    Cell::num(sqlite3_column_int(st, 2)), Cell::num(sqlite3_column_int(st, 3)),
                                    Cell::str(text(st, 4)), Cell::num(10), Cell::num(4), Cell::num(0),
                                    Cell::num(10), Cell::num(1), Cell::none(), Cell::none(),
                                    Cell::num(sqlite3_column_int(st, 3)), Cell::none(), Cell::none(),
                                    Cell::num(sqlite3_column_int(st, 5)), Cell::none()});
               });
      return true;
    case REQ_TABLE_PRIVILEGES:
    case REQ_COLUMN_PRIVILEGES: {
      const bool cols = kind == REQ_COLUMN_PRIVILEGES;
      if (!readArgs(r, cols ? 4 : 3, &a, &nul) || !readEnd(r)) return false;
      for (const char* c : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME"}) t->column(c, T_VARCHAR, 128);
      if (cols) t->column("COLUMN_NAME", T_VARCHAR, 128);
      for (const char* c : {"GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"})
        t->column(c, T_VARCHAR, 128);
      // The session's user owns every table of the file.
      for (const auto& table : tablesOf(db, true, true, false)) {
        // Table privileges take a name pattern, column privileges an exact table name.
        if (!nameMatches(a, nul, 2, table, !cols)) continue;
        // The single empty name makes the loop at the end run once per table when no columns are
        // asked for.
        std::vector<std::string> names{""};
        if (cols) {
          // From here the list holds only matching columns, so a table where none matches gets no
          // owner rows.
          names.clear();
          pragma(db, "table_info", table, [&](sqlite3_stmt* st) {
            const std::string c = text(st, 1);
            if (nameMatches(a, nul, 3, c, true)) names.push_back(c);
          });
        }
        // Grants a test recorded in the reserved table come first.
        reserved(db, "SELECT table_name, column_name, grantor, grantee, privilege FROM standin_privileges",
                 [&](sqlite3_stmt* st) {
                   // The reserved table is read through once for each listed table, which groups
                   // its grants with that table's own rows.
                   if (text(st, 0) != table) return;
                   // A NULL column name marks a grant on the whole table. Each of the two requests
                   // reports only its own kind.
                   const bool columnGrant = sqlite3_column_type(st, 1) != SQLITE_NULL;
                   if (columnGrant != cols) return;
                   if (cols && !nameMatches(a, nul, 3, text(st, 1), true)) return;
                   std::vector<Cell> row{Cell::str("main"), Cell::none(), Cell::str(table)};
                   if (cols) row.push_back(Cell::str(text(st, 1)));
                   row.push_back(textOrNull(st, 2));
                   row.push_back(Cell::str(text(st, 3)));
                   row.push_back(Cell::str(text(st, 4)));
                   row.push_back(Cell::str("NO"));
                   t->rows.push_back(std::move(row));
                 });
        // Four rows for each name: a table with three columns gives twelve for the column request
        // and four for the table request. The grantor is NULL and the session's user the grantee.
        for (const auto& c : names)
          for (const char* p : {"DELETE", "INSERT", "SELECT", "UPDATE"}) {
            std::vector<Cell> row{Cell::str("main"), Cell::none(), Cell::str(table)};
            if (cols) row.push_back(Cell::str(c));
            row.push_back(Cell::none());
            row.push_back(Cell::str(s.user));
            row.push_back(Cell::str(p));
            row.push_back(Cell::str("YES"));
            t->rows.push_back(std::move(row));
          }
      }
      return true;
    }
    default:
      // An unknown kind fails without a message on the reader and without reading from it.
      return false;
  }
}

}  // namespace standin
