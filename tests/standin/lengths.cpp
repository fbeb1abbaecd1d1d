#include "lengths.h"

#include <utility>
#include <vector>

#include "values.h"

namespace standin {


namespace {

// A name for SQL text: double quotes, inner ones doubled.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A string literal: single quotes, inner ones doubled.
std::string literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Runs a query and collects one result column as text. A statement that fails to prepare gives an
// empty list, and NULL becomes an empty string. Each value is copied because SQLite's pointer
// lasts only until the next step.
std::vector<std::string> column(sqlite3* db, const char* sql, int at) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* v = sqlite3_column_text(st, at);
    out.emplace_back(v != nullptr ? reinterpret_cast<const char*>(v) : "");
  }
  sqlite3_finalize(st);
  return out;
}

bool boundedText(const TypeSpec& t) {
  return (t.sqlType == T_CHAR || t.sqlType == T_VARCHAR || t.sqlType == T_WCHAR || t.sqlType == T_WVARCHAR) &&
         t.precision > 0;
}

}  // namespace

void guardDeclaredLengths(sqlite3* db) {
  const std::vector<std::string> tables =
      column(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'", 0);
  for (const std::string& table : tables) {
    // In the rows of table_info, column 1 is the name and column 2 the declared type, so the two
    // lists below match by index.
    const std::string info = "PRAGMA table_info(" + quoted(table) + ")";
    const std::vector<std::string> names = column(db, info.c_str(), 1);
    const std::vector<std::string> types = column(db, info.c_str(), 2);
    for (size_t i = 0; i < names.size() && i < types.size(); ++i) {
      TypeSpec t;
      if (!typeFromDeclared(types[i], &t) || !boundedText(t)) continue;
      // length() counts characters of text (bytes of a blob), as the declared length does.
      const std::string limit = std::to_string(t.precision);
      const std::string message = literal(std::string(kRightTruncation) + ": " + table + "." + names[i] +
                                          " holds at most " + limit + " characters");
      // For a VARCHAR(5) column c the condition is length(NEW."c") > 5, so five characters pass
      // and six abort. A NULL passes too, because its length is NULL and the condition is then not
      // true.
      const std::string when = " WHEN length(NEW." + quoted(names[i]) + ") > " + limit +
                               " BEGIN SELECT RAISE(ABORT, " + message + "); END";
      for (const char* event : {"INSERT", "UPDATE"}) {
        const std::string trigger = quoted("standin_length_" + std::string(event) + "_" + table + "_" + names[i]);
        // "UPDATE OF" limits the trigger to statements that assign this column, so other updates
        // skip the check.
        const std::string on = std::string(" BEFORE ") + event +
                               (event[0] == 'U' ? " OF " + quoted(names[i]) : std::string()) + " ON " + quoted(table);
        const std::string sql = "CREATE TRIGGER IF NOT EXISTS " + trigger + on + when;
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      }
    }
  }
}

}  // namespace standin
