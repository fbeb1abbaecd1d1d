// Parameter descriptions of an INSERT statement from the declared types of
// the columns its markers fill.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "values.h"

namespace standin {

struct ParamType {
  bool found = false;  // false: the marker fills no known column
  TypeSpec type;
};

// For "INSERT [OR ...] INTO t [(c1, c2, ...)] VALUES (...)": one entry per
// marker of the text (markers entries), the declared type of the column a
// marker standing alone as a value fills. Any other text: entries not found.
std::vector<ParamType> insertParamTypes(sqlite3* db, const std::string& sql, int markers);

}  // namespace standin
