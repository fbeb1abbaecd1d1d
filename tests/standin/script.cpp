/*
 * Turns the query parameters of a control request into a scripted answer, queues it, and later
 * bends a service reply to fit it. Parsing touches no shared state; the queue is guarded by a
 * mutex because control and service requests run on different worker threads. A service request
 * takes at most one answer from the queue, as its own copy, and the reply is then rewritten
 * outside the lock.
 */
#include "script.h"

#include <cstdlib>

#include "server.h"
#include "values.h"
#include "wire.h"

namespace standin {

// Each pair of digits makes one byte, high digit first: "4a" gives 4 * 16 + 10 = 74. After a bad
// digit *out keeps the bytes decoded so far, so callers must look at the result.
bool fromHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

bool ScriptPlan::parse(const std::multimap<std::string, std::string>& params, ScriptedAnswer* out,
                       std::string* error) {
  // Filled apart from *out, which therefore stays untouched when a parameter is rejected.
  ScriptedAnswer a;
  auto number = [&](const std::string& key, const std::string& v, long long* n) {
    char* end = nullptr;
    *n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end || *n < 0) {
      *error = "bad " + key + " \"" + v + "\"";
      return false;
    }
    return true;
  };
  // A multimap is walked in key order, not in the order of the query. Where several keys set
  // a.body, insert therefore overrides body, and text overrides both.
  for (const auto& [key, v] : params) {
    long long n = 0;
    if (key == "action") {
      a.action = v == "any" ? "" : v;
    } else if (key == "count") {
      if (v == "*") {
        a.count = -1;
      } else {
        // The comma operator stores the message first and then yields false as the result.
        if (!number(key, v, &n) || n == 0) return *error = "bad count", false;
        a.count = static_cast<int>(n);
      }
    } else if (key == "status") {
      if (!number(key, v, &n)) return false;
      a.status = static_cast<int>(n);
    } else if (key == "type") {
      a.type = v;
    } else if (key == "encoding") {
      a.encoding = v;
    } else if (key == "encodingname") {
      a.encodingName = v;
    } else if (key == "body" || key == "find" || key == "replace" || key == "insert" || key == "before") {
      std::string bytes;
      if (!fromHex(v, &bytes)) return *error = key + " is not hexadecimal", false;
      if (key == "body") a.replaceBody = true, a.body = bytes;
      if (key == "find") a.find = bytes;
      if (key == "replace") a.replace = bytes;
      if (key == "insert") a.body = bytes;
      if (key == "before") a.insertBefore = bytes;
    } else if (key == "text") {
      a.replaceBody = true;
      a.body = v;
    } else if (key == "cut") {
      if (!number(key, v, &n)) return false;
      a.cut = static_cast<size_t>(n);
    } else if (key == "columns") {
      if (!number(key, v, &n) || n == 0 || n > 65535) return *error = "bad columns", false;
      a.columns = static_cast<int>(n);
    } else if (key == "gzipzeros") {
      if (!number(key, v, &n)) return false;
      a.gzipZeros = static_cast<size_t>(n);
    } else if (key == "after") {
      a.after = v;
    } else if (key == "continues") {
      a.continues = v == "1";
    } else if (key == "warnings") {
      if (!number(key, v, &n)) return false;
      a.warnings = static_cast<int>(n);
    } else if (key == "gzipbody") {
      a.gzipBody = v == "1";
    } else if (key == "endless") {
      a.endless = v == "1";
    } else if (key != "clear") {
      *error = "unknown script key \"" + key + "\"";
      return false;
    }
  }
  *out = a;
  return true;
}

void ScriptPlan::add(const ScriptedAnswer& a) {
  std::lock_guard<std::mutex> g(lock_);
  answers_.push_back(a);
}

void ScriptPlan::clear() {
  std::lock_guard<std::mutex> g(lock_);
  answers_.clear();
}

size_t ScriptPlan::size() {
  std::lock_guard<std::mutex> g(lock_);
  return answers_.size();
}

// The oldest matching answer wins, so the order of add() calls matters. An answer without an
// action leaves login and logout alone, and a session can still be opened and closed around it.
bool ScriptPlan::take(const std::string& action, ScriptedAnswer* out) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = answers_.begin(); it != answers_.end(); ++it) {
    if (!it->action.empty() && it->action != action) continue;
    if (it->action.empty() && (action == "login" || action == "logout")) continue;
    *out = *it;
    // A count of 2 drops to 1 and the answer stays; the next match brings it to 0 and removes it.
    // A count of -1 fails the first test and is kept. The erased iterator is not used again,
    // because the function returns at once.
    if (it->count > 0 && --it->count == 0) answers_.erase(it);
    return true;
  }
  return false;
}

// The order of the steps is part of the behaviour: each works on the body the previous one left. A
// replacement body discards generated columns and warnings, while find, insert and cut still apply
// to it, and gzipBody comes last so that those edits see the bytes before this compression.
void applyScript(const ScriptedAnswer& a, Reply* reply) {
  if (a.columns > 0) {
    // A result wider than any SQLite table: INTEGER columns c1.., one row of 1, 2, ...
    std::vector<ColumnDesc> cols(static_cast<size_t>(a.columns));
    for (size_t i = 0; i < cols.size(); ++i) {
      cols[i].sqlType = T_INTEGER;
      cols[i].precision = 10;
      cols[i].typeName = "INTEGER";
      cols[i].column = cols[i].label = "c" + std::to_string(i + 1);
    }
    WireWriter w;
    writeMetadata(w, cols);
    w.byte(TOK_ROW);
    for (size_t i = 0; i < cols.size(); ++i) {
      w.byte(4);
      w.be32(static_cast<uint32_t>(i + 1));
    }
    if (a.after == "continue") {
      w.byte(TOK_CONTINUE);
      w.integer(1);
      w.integer(0);
      w.integer(1);
    } else {
      if (a.after == "meta") {
        writeMetadata(w, cols);
        w.byte(TOK_ROW);
        for (size_t i = 0; i < cols.size(); ++i) {
          w.byte(4);
          w.be32(static_cast<uint32_t>(i + 1));
        }
      }
      w.byte(TOK_END_OF_ROWS);
      w.byte(TOK_END);
    }
    reply->body = w.data();
  }
  if (a.continues) {
    WireWriter w;
    w.byte(TOK_CONTINUE);
    w.integer(1);
    w.integer(0);
    w.integer(1);
    reply->body = w.data();
  }
  // Warnings go in front of an existing answer; an empty body gets none.
  if (a.warnings > 0 && !reply->body.empty()) {
    WireWriter w;
    // Numbered, so that each is a condition of its own (identical records
    // are kept once by the driver anyway).
    for (int i = 0; i < a.warnings; ++i)
      w.diagnostic(false, 7, 0, -1, -1, "01000", "Repeated warning " + std::to_string(i + 1));
    reply->body.insert(0, w.data());
  }
  if (a.replaceBody) reply->body = a.body;
  if (a.gzipZeros > 0) deflateBody(std::string(a.gzipZeros, '\0'), true, &reply->body);
  if (!a.find.empty()) {
    const size_t at = reply->body.find(a.find);
    if (at != std::string::npos) reply->body.replace(at, a.find.size(), a.replace);
  }
  if (!a.insertBefore.empty()) {
    const size_t at = reply->body.find(a.insertBefore);
    if (at != std::string::npos) reply->body.insert(at, a.body);
  }
  // Cutting 3 bytes from 10 leaves 7; a cut as long as the body or longer leaves it empty.
  if (a.cut > 0) reply->body.resize(a.cut < reply->body.size() ? reply->body.size() - a.cut : 0);
  if (a.gzipBody) {
    // A separate buffer is needed, because deflateBody resizes its output before it reads the
    // input.
    std::string packed;
    if (deflateBody(reply->body, true, &packed)) reply->body = packed;
  }
  if (a.status != 0) reply->status = a.status;
  if (!a.type.empty()) reply->contentType = a.type == "none" ? std::string() : a.type;
}

}  // namespace standin
