// What the stand-in received, in arrival order, so that a test can assert on
// the requests a client made (and on those it did not make).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct ReceivedRequest {
  std::string method;
  std::string action;
  std::string query;  // the URL's query string as sent, without the '?'
  std::string authorization;
  std::string body;  // inflated
  std::string cookie;  // the Cookie header, empty when absent
};

class RequestLog {
 public:
  void add(const std::string& method, const std::string& action, const std::string& authorization,
           const std::string& body, const std::string& query = std::string(),
           const std::string& cookie = std::string());
  std::vector<ReceivedRequest> list();
  void clear();
  // One line per request: "METHOD action auth=<yes|no> bytes=<n>", then
  // " cookie=<Cookie header>" when one came, with withBodies " body=<hex>"
  // after it (the inflated body, two digits a byte); withQueries writes the
  // action as "action?query" when it had a query.
  std::string text(bool withBodies = false, bool withQueries = false);

 private:
  std::mutex lock_;
  std::vector<ReceivedRequest> items_;
};

}  // namespace standin
