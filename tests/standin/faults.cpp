/*
 * Turns fault specs into Fault records, queues them and hands them out as answers are made.
 * parse() is static and touches no shared state, so a spec can be checked before any plan exists.
 * Entries come in through add(), and take() spends one count of the first that matches. hold() and
 * release() form a separate gate, where waiters sleep until the release counter moves. One mutex
 * guards both the queue and the gate's counters.
 */
#include "faults.h"

#include <chrono>
#include <cstdlib>

namespace standin {

namespace {
struct Named {
  const char* name;
  FaultKind kind;
};
// Read in both directions: parse() looks up the name and faultName() the kind. A kind without a
// row here can't be requested and prints as "?".
const Named kNames[] = {
    {"delay", FaultKind::Delay},           {"drop", FaultKind::Drop},
    {"http500", FaultKind::Http500},       {"login504", FaultKind::Login504},
    {"relogin-same", FaultKind::ReloginSame}, {"relogin-new", FaultKind::ReloginNew},
    {"txn-timeout", FaultKind::TxnTimeout}, {"truncate", FaultKind::Truncate},
    {"malformed", FaultKind::Malformed},   {"unknown-token", FaultKind::UnknownToken},
    {"error", FaultKind::ServiceError},    {"hold", FaultKind::Hold},
    {"close-notify", FaultKind::CloseNotify},
};
}  // namespace

const char* faultName(FaultKind k) {
  for (const auto& n : kNames)
    if (n.kind == k) return n.name;
  return "?";
}

bool FaultPlan::parse(const std::string& spec, Fault* out, std::string* error) {
  Fault f;
  std::string head = spec, rest;
  // Only the first colon splits here, so "delay=500:login:3" gives the head "delay=500" and the
  // rest "login:3".
  const size_t c1 = spec.find(':');
  if (c1 != std::string::npos) {
    head = spec.substr(0, c1);
    rest = spec.substr(c1 + 1);
  }
  std::string name = head, value;
  const size_t eq = head.find('=');
  if (eq != std::string::npos) {
    name = head.substr(0, eq);
    value = head.substr(eq + 1);
  }
  bool found = false;
  for (const auto& n : kNames)
    if (name == n.name) {
      f.kind = n.kind;
      found = true;
    }
  if (!found) {
    *error = "unknown fault \"" + name + "\"";
    return false;
  }
  if (!value.empty()) {
    char* end = nullptr;
    f.value = static_cast<int>(std::strtol(value.c_str(), &end, 10));
    if (*end || f.value < 0) {
      *error = "bad fault value \"" + value + "\"";
      return false;
    }
  } else if (f.kind == FaultKind::Delay || f.kind == FaultKind::ServiceError) {
    *error = f.kind == FaultKind::Delay ? "delay needs a value in milliseconds (delay=500)"
                                        : "error needs a native code (error=1234)";
    return false;
  }
  // Set before the action field is read, so an explicit action still replaces this default.
  if (f.kind == FaultKind::Login504) f.action = "login";
  if (!rest.empty()) {
    const size_t c2 = rest.find(':');
    f.action = rest.substr(0, c2);
    if (c2 != std::string::npos) {
      const std::string cnt = rest.substr(c2 + 1);
      if (cnt == "*") {
        f.count = -1;
      } else {
        char* end = nullptr;
        f.count = static_cast<int>(std::strtol(cnt.c_str(), &end, 10));
        // An empty count, as in "drop:login:", parses to the end without error and needs its own
        // test. Zero is refused because take() removes an entry only when its count falls from 1
        // to 0.
        if (cnt.empty() || *end || f.count <= 0) {
          *error = "bad fault count \"" + cnt + "\"";
          return false;
        }
      }
    }
  }
  // take() treats the empty action as the wildcard.
  if (f.action == "any") f.action.clear();
  *out = f;
  return true;
}

void FaultPlan::add(const Fault& f) {
  std::lock_guard<std::mutex> g(lock_);
  faults_.push_back(f);
}

void FaultPlan::clear() {
  std::lock_guard<std::mutex> g(lock_);
  faults_.clear();
}

bool FaultPlan::take(const std::string& action, Fault* out) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->action.empty() && it->action != action) continue;
    // A fault for "any action" never spoils the logout, whose answer the driver ignores,
    // nor a cancel, which only a fault named for it delays.
    if (it->action.empty() && (action == "logout" || action == "cancel")) continue;
    *out = *it;
    // A count of 2 drops to 1 and stays queued, then reaches 0 and is erased. -1 fails the first
    // test and is never spent. Erasing invalidates the iterator, so the return must follow at
    // once.
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return true;
  }
  return false;
}

std::vector<Fault> FaultPlan::list() {
  std::lock_guard<std::mutex> g(lock_);
  return faults_;
}

void FaultPlan::hold() {
  std::unique_lock<std::mutex> g(lock_);
  // Only a release after this point counts. Comparing counters lets one release free all current
  // waiters, while a later hold() waits for the next one.
  const long ticket = releases_;
  ++held_;
  released_.wait_for(g, std::chrono::minutes(1), [&] { return releases_ != ticket; });
  --held_;
}

void FaultPlan::release() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++releases_;
  }
  released_.notify_all();
}

int FaultPlan::held() {
  std::lock_guard<std::mutex> g(lock_);
  return held_;
}

}  // namespace standin
