/*
 * Keeps the requests in memory behind one mutex, since server workers add to the log while control
 * requests read or clear it. At 10000 entries the oldest 5000 go before the next is added.
 */
#include "received.h"

namespace standin {

void RequestLog::add(const std::string& method, const std::string& action, const std::string& authorization,
                     const std::string& body, const std::string& query, const std::string& cookie) {
  std::lock_guard<std::mutex> g(lock_);
  // Bounded: a long-running stand-in keeps only the most recent requests.
  if (items_.size() >= 10000) items_.erase(items_.begin(), items_.begin() + 5000);
  // The members are filled in declaration order, where query comes before authorization, unlike
  // the parameters.
  items_.push_back({method, action, query, authorization, body, cookie});
}

std::vector<ReceivedRequest> RequestLog::list() {
  std::lock_guard<std::mutex> g(lock_);
  return items_;
}

void RequestLog::clear() {
  std::lock_guard<std::mutex> g(lock_);
  items_.clear();
}

std::string RequestLog::text(bool withBodies, bool withQueries) {
  static const char* hexd = "0123456789abcdef";
  std::string out;
  // list() copies under the lock; text() must not hold it as well, because std::mutex is not
  // recursive.
  for (const auto& r : list()) {
    out += r.method + " " + r.action + (withQueries && !r.query.empty() ? "?" + r.query : std::string()) + " auth=" + (r.authorization.empty() ? "no" : "yes") +
           " bytes=" + std::to_string(r.body.size());
    if (!r.cookie.empty()) out += " cookie=" + r.cookie;
    if (withBodies) {
      out += " body=";
      for (unsigned char c : r.body) {
        out += hexd[c >> 4];
        out += hexd[c & 15];
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace standin
