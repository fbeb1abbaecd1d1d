// Error answers to the continue of a streamed value.
//
// Pieces of a streamed value are read where a value length stands, so an error
// there is framed as a value in error would be: the length -2, the blocks, then
// the end token.  Result pages (stream 0) keep the plain error token stream.
#include <cstdlib>

#include "service.h"

namespace standin {

bool continuesStream(const Request& req) {
  if (req.action != "continue") return false;
  auto it = req.query.find("stream_id");
  if (it == req.query.end() || it->second.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(it->second.c_str(), &end, 10);
  return *end == '\0' && v != 0;
}

void frameStreamError(Reply* reply) {
  if (reply->status != 200 || reply->body.empty()) return;
  const auto first = static_cast<uint8_t>(reply->body[0]);
  if (first != TOK_ERROR && first != TOK_WARNING) return;
  WireWriter w;
  w.integer(LEN_ERROR);
  reply->body.insert(0, w.data());
}

}  // namespace standin
