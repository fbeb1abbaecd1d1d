#include "paramtypes.h"

#include <strings.h>

#include <cctype>

namespace standin {
namespace {

// Holds a reference, so the string must outlive the cursor and stay unchanged while it is in use.
struct Cursor {
  const std::string& s;
  size_t at = 0;
  void blanks() {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  }
  // The keyword must be given in upper case, because only the text is folded. A failed match moves
  // past blanks alone, so the caller can try another word at the same place.
  bool word(const char* w) {
    blanks();
    size_t i = 0;
    while (w[i] && at + i < s.size() &&
           std::toupper(static_cast<unsigned char>(s[at + i])) == static_cast<unsigned char>(w[i]))
      ++i;
    // A keyword must end where the word ends: INTO does not match the start of INTO_LOG.
    if (w[i] || (at + i < s.size() && (std::isalnum(static_cast<unsigned char>(s[at + i])) || s[at + i] == '_')))
      return false;
    at += i;
    return true;
  }
  bool symbol(char c) {
    blanks();
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // An identifier, plain or quoted with " ` or [ ]; empty when none.
  std::string name() {
    blanks();
    if (at >= s.size()) return "";
    const char open = s[at];
    if (open == '"' || open == '`' || open == '[') {
      const char close = open == '[' ? ']' : open;
      std::string out;
      for (++at; at < s.size(); ++at) {
        if (s[at] == close) {
          // A doubled quote stands for one, so "a""b" gives a"b; brackets have no such form.
          if (close != ']' && at + 1 < s.size() && s[at + 1] == close) {
            out += close;
            ++at;
            continue;
          }
          ++at;
          return out;
        }
        out += s[at];
      }
      return "";
    }
    const size_t from = at;
    while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_')) ++at;
    return s.substr(from, at - from);
  }
};

// The items of a parenthesised list that the cursor has just opened, up to
// its closing parenthesis, as texts (blanks trimmed).
bool listItems(Cursor& c, std::vector<std::string>* items) {
  std::string item;
  int depth = 0;
  for (; c.at < c.s.size(); ++c.at) {
    const char ch = c.s[c.at];
    // Quoted stretches are copied whole, so a comma or parenthesis inside them splits nothing.
    // 'it''s' passes as two stretches side by side and comes out unchanged.
    if (ch == '\'' || ch == '"') {
      const size_t end = c.s.find(ch, c.at + 1);
      if (end == std::string::npos) return false;
      item += c.s.substr(c.at, end - c.at + 1);
      c.at = end;
      continue;
    }
    if (ch == '(') ++depth;
    // At depth 0 this closes the list itself; in max(1, 2) the depth drops from 1 to 0 and the
    // parenthesis stays in the item.
    if (ch == ')' && depth-- == 0) {
      items->push_back(item);
      ++c.at;
      break;
    }
    if (ch == ',' && depth == 0) {
      items->push_back(item);
      item.clear();
      continue;
    }
    item += ch;
  }
  for (std::string& i : *items) {
    const size_t a = i.find_first_not_of(" \t\r\n");
    const size_t b = i.find_last_not_of(" \t\r\n");
    i = a == std::string::npos ? "" : i.substr(a, b - a + 1);
  }
  return true;
}

int markersIn(const std::string& item) {
  int n = 0;
  for (size_t i = 0; i < item.size(); ++i) {
    if (item[i] == '\'' || item[i] == '"') {
      const size_t end = item.find(item[i], i + 1);
      if (end == std::string::npos) break;
      i = end;
    } else if (item[i] == '?') {
      ++n;
    }
  }
  return n;
}

}  // namespace

std::vector<ParamType> insertParamTypes(sqlite3* db, const std::string& sql, int markers) {
  std::vector<ParamType> out(markers > 0 ? static_cast<size_t>(markers) : 0);
  Cursor c{sql};
  if (!c.word("INSERT")) return out;
  if (c.word("OR")) c.name();
  if (!c.word("INTO")) return out;
  const std::string table = c.name();
  if (table.empty()) return out;
  // The table's columns and declarations in order.
  std::vector<std::pair<std::string, std::string>> declared;
  sqlite3_stmt* info = nullptr;
  const std::string pragma = "PRAGMA table_info(\"" + table + "\")";
  if (sqlite3_prepare_v2(db, pragma.c_str(), -1, &info, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(info) == SQLITE_ROW) {
    const unsigned char* n = sqlite3_column_text(info, 1);
    const unsigned char* t = sqlite3_column_text(info, 2);
    declared.emplace_back(n ? reinterpret_cast<const char*>(n) : "", t ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(info);
  std::vector<std::string> columns;
  if (c.symbol('(')) {
    if (!listItems(c, &columns)) return out;
    // A quoted column name is matched by the name it quotes.
    for (std::string& column : columns) {
      Cursor q{column};
      std::string name = q.name();
      q.blanks();
      if (!name.empty() && q.at == column.size()) column = std::move(name);
    }
  } else {
    for (const auto& d : declared) columns.push_back(d.first);
  }
  if (!c.word("VALUES") || !c.symbol('(')) return out;
  std::vector<std::string> values;
  if (!listItems(c, &values)) return out;
  size_t marker = 0;
  for (size_t i = 0; i < values.size() && marker < out.size(); ++i) {
    // Only a bare ? takes a type; one inside an expression such as ? + 1 keeps found false.
    if (values[i] == "?" && i < columns.size()) {
      for (const auto& d : declared) {
        if (strcasecmp(d.first.c_str(), columns[i].c_str()) == 0) {
          out[marker].found = typeFromDeclared(d.second, &out[marker].type);
          break;
        }
      }
    }
    // Markers inside expressions are counted too, to keep later ones aligned: for (1, max(?, ?),
    // ?) the last item starts at marker 2 and takes the third column's type.
    marker += static_cast<size_t>(markersIn(values[i]));
  }
  return out;
}

}  // namespace standin
