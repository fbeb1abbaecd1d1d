/*
 * Keeps one column description per SQL text, shared between threads under lock_. A hit counts only
 * if descriptionMatches finds the declared columns unchanged. A miss or mismatch calls fresh() and
 * stores its result over the old entry.
 */
#include "descriptions.h"

namespace standin {

bool descriptionMatches(sqlite3_stmt* st, const std::vector<ColumnDesc>& cols) {
  if (cols.size() != static_cast<size_t>(sqlite3_column_count(st))) return false;
  for (size_t i = 0; i < cols.size(); ++i) {
    const char* decl = sqlite3_column_decltype(st, static_cast<int>(i));
    TypeSpec t;
    if (!decl || !typeFromDeclared(decl, &t)) continue;  // an expression keeps its remembered type
    const ColumnDesc& c = cols[i];
    if (c.sqlType != t.sqlType || c.precision != t.precision || c.scale != t.scale) return false;
  }
  return true;
}

std::vector<ColumnDesc> DescriptionCache::get(sqlite3_stmt* st,
                                              const std::function<std::vector<ColumnDesc>()>& fresh) {
  const char* text = sqlite3_sql(st);
  const std::string key = text ? text : "";
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = byText_.find(key);
    if (it != byText_.end() && descriptionMatches(st, it->second)) return it->second;
  }
  // Runs with lock_ released, so two threads may compute the same text at once; the last to store
  // wins.
  std::vector<ColumnDesc> cols = fresh();
  std::lock_guard<std::mutex> g(lock_);
  // Replacing a known text adds no entry, so a full map is cleared only for a new one.
  if (byText_.size() >= kMaxTexts && byText_.find(key) == byText_.end()) byText_.clear();
  byText_[key] = cols;
  return cols;
}

size_t DescriptionCache::size() {
  std::lock_guard<std::mutex> g(lock_);
  return byText_.size();
}

}  // namespace standin
