// Column descriptions remembered by statement text for the whole service.
//
// The driver keeps the description of a described statement and skips the one
// an execute sends, so both must agree even when the execute comes after DDL
// or on a session of a new login.  Expression columns are typed from a first
// row where one can be read, which makes a fresh description depend on the
// data; the remembered one is reused while the declared columns still match.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "values.h"

namespace standin {

class DescriptionCache {
 public:
  // Texts remembered at most; beyond this the cache starts afresh.
  static const size_t kMaxTexts = 4096;

  // The description of st: the remembered one while st's column count and
  // declared column types still match it, else fresh(), remembered.
  std::vector<ColumnDesc> get(sqlite3_stmt* st, const std::function<std::vector<ColumnDesc>()>& fresh);
  size_t size();

 private:
  std::mutex lock_;
  std::map<std::string, std::vector<ColumnDesc>> byText_;
};

// Whether the remembered description still fits the statement's declared columns.
bool descriptionMatches(sqlite3_stmt* st, const std::vector<ColumnDesc>& cols);

}  // namespace standin
