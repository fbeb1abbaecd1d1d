// Faults the stand-in injects on request, set on the command line or through
// the control action.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

enum class FaultKind {
  Delay,         // wait value milliseconds before answering
  Drop,          // close the connection in the middle of the answer
  Http500,       // HTTP 500 with an HTML error page
  Login504,      // HTTP 504 to a login
  ReloginSame,   // error 222206026
  ReloginNew,    // error 222206013 (the session is dropped)
  TxnTimeout,    // error 222206137
  Truncate,      // the token stream cut in half
  Malformed,     // a token stream with an invalid compressed length
  UnknownToken,  // an unknown token before the answer
  ServiceError,  // an error block with native code value instead of the answer
  Hold,          // the answer waits until the plan is released (at most a minute)
  CloseNotify,   // after the answer over TLS: the close notice, then the FIN
};

struct Fault {
  FaultKind kind = FaultKind::Delay;
  int value = 0;           // delay in milliseconds; native code of error
  std::string action;      // "" = any action but the control one
  int count = 1;           // answers still to spoil; -1 = always
};

class FaultPlan {
 public:
  // "kind[=value][:action][:count]"; count "*" means always.
  static bool parse(const std::string& spec, Fault* out, std::string* error);
  void add(const Fault& f);
  void clear();
  // Takes the first armed fault that applies to the action, if any.
  bool take(const std::string& action, Fault* out);
  std::vector<Fault> list();
  // A held answer waits here until release() (one release lets every answer
  // held so far go); held() counts those waiting.
  void hold();
  void release();
  int held();

 private:
  std::mutex lock_;
  std::vector<Fault> faults_;
  std::condition_variable released_;
  long releases_ = 0;
  int held_ = 0;
};

const char* faultName(FaultKind k);

}  // namespace standin
