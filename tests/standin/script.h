// Scripted answers: what the stand-in sends in place of (or made from) its
// own answer to an action, so that tests can play a hostile or broken
// service after a normal login.  Set through GET /standin/script.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service.h"

namespace standin {

struct ScriptedAnswer {
  std::string action;       // the action it answers ("" any but login and logout)
  int count = 1;            // answers still to script; -1 always
  int status = 0;           // HTTP status; 0 keeps the service's
  std::string type;         // content type; "" keeps the service's, "none" sends none
  std::string encoding;     // Content-Encoding header sent with the body as it is
  std::string encodingName = "Content-Encoding";  // that header's name, as spelt on the wire
  bool replaceBody = false; // body replaces the service's answer
  std::string body;
  std::string find;         // the first occurrence of find in the answer ...
  std::string replace;      // ... becomes replace
  std::string insertBefore; // body is inserted before the first occurrence of this
  size_t cut = 0;           // bytes cut from the end of the answer
  int columns = 0;          // an answer of that many INTEGER columns and one row
  std::string after;        // after that row: "continue" (a next page), "meta" (a second
                            // description and a row), else the end of the rows
  bool continues = false;   // the body: a page that only says "continue"
  int warnings = 0;         // that many warning blocks before the answer
  size_t gzipZeros = 0;     // the body: that many zero bytes, gzip-compressed
  bool gzipBody = false;    // the answer's bytes go out gzip-compressed
  bool endless = false;     // the body, sent again and again until the client leaves
};

class ScriptPlan {
 public:
  // From the query parameters of the control action; false with *error set.
  static bool parse(const std::multimap<std::string, std::string>& params, ScriptedAnswer* out,
                    std::string* error);
  void add(const ScriptedAnswer& a);
  void clear();
  bool take(const std::string& action, ScriptedAnswer* out);
  size_t size();

 private:
  std::mutex lock_;
  std::vector<ScriptedAnswer> answers_;
};

// The reply made from the service's reply by the script (not endless).
void applyScript(const ScriptedAnswer& a, Reply* reply);

// Hexadecimal text -> bytes; false on an odd length or a non-digit.
bool fromHex(const std::string& hex, std::string* out);

}  // namespace standin
