// Client side of the tests: request bodies as the driver writes them and a
// token-by-token decoder of the answers.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "wire.h"

namespace standin {

// Builds the request bodies the tests send and decodes the answers into a plain struct they can
// assert on. The builders write their fields in wire order through WireWriter and close with
// TOK_END. The decode function walks an answer token by token through WireReader, handing error
// blocks to readBlock and row values to skipValue. Rows carry no types of their own, so the types
// kept from the last metadata token decide how the following row bytes are read. Row values are
// only stepped over, while counts, codes and ids are kept.
inline std::string tempDb() {
  char path[] = "/tmp/standin-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

// Login body as the driver writes it at protocol 13.
inline std::string loginBody(const std::string& user, const std::string& pw, int protocol = 13) {
  WireWriter w;
  w.byte(REQ_LOGIN);
  w.integer(protocol);
  w.string("main");
  w.string(user);
  w.string(pw);
  w.nullString();
  w.nullString();
  const std::string client = "Orvane ODBC (4.06.0601)";
  // The count is taken from the string itself, so it stays in step with the bytes written next
  // when the text changes.
  w.integer(static_cast<int64_t>(client.size()));
  w.bytes(client.data(), client.size());
  w.string("Europe/Berlin");
  w.string("3600000");
  w.integer(8);
  w.integer(2);
  w.bytes("nx", 2);
  // The tail depends on the protocol: 13 writes both integers, 10 writes only the 0, and 9 writes
  // neither.
  if (protocol > 9) w.integer(0);
  if (protocol > 10) w.integer(10);
  w.byte(TOK_END);
  return w.data();
}

// On the wire maxFetch comes before maxRows, the reverse of the parameter order, and a zero byte
// stands between them.
inline std::string directExecute(const std::string& sql, int64_t maxRows = 0, int32_t maxFetch = 0) {
  WireWriter w;
  w.byte(REQ_EXECUTE);
  w.integer(maxFetch);
  w.byte(0);
  w.integer(maxRows);
  w.string(sql);
  w.byte(TOK_END);
  return w.data();
}

// A decoded answer: the tokens in order and, for errors, the native codes and states.
struct Answer {
  std::vector<int> tokens;
  std::vector<int32_t> natives;
  std::vector<std::string> states;
  std::string session;
  // Stays at -100 when no update count token was read, which keeps "none sent" apart from a count
  // of 0.
  int64_t updateCount = -100;
  int32_t columns = -1;
  std::vector<int> types;  // SQL types of the last result's columns
  // Counts the row tokens of the whole answer; a second result adds to it rather than starting
  // again.
  int32_t rows = 0;
  // Filled from a continue token between rows or results. The ids of a streamed value inside a row
  // are read by skipValue and not kept here.
  int32_t contExec = 0, contStream = 0, contSeq = 0;
  // Tells whether the bytes could be decoded, not whether the request succeeded: an answer holding
  // a well-formed error block keeps ok true and shows the error in natives.
  bool ok = true;
  std::string why;
};

// The code and state are appended only once the whole block has been read, so natives and states
// keep equal lengths. Kind, row, column and message are read to move past them and then dropped.
inline bool readBlock(WireReader& r, Answer* a) {
  int32_t native, kind, row, col;
  std::string state, msg;
  if (!r.int32(&native) || !r.int32(&kind) || !r.int32(&row) || !r.int32(&col) ||
      !r.string(&state) || !r.string(&msg))
    return false;
  a->natives.push_back(native);
  a->states.push_back(state);
  return true;
}

// Skips one row value of the given SQL type, as the driver's row decoder does.
inline bool skipValue(WireReader& r, int type, int protocol, Answer* errs = nullptr) {
  // Without errs, an error block inside a value is still read in full, since the next value starts
  // behind it, but its codes go to this throwaway answer.
  Answer dummy;
  Answer* sink = errs ? errs : &dummy;
  // Types 2 and 3 change form with the protocol: at 13 they start with an int64 length, at 10 with
  // a single length byte.
  const bool lengthForm = type == 1 || type == 12 || type == -1 || type == -8 || type == -9 ||
                          type == -10 || type == -2 || type == -3 || type == -4 ||
                          ((type == 2 || type == 3) && protocol > 10);
  if (lengthForm) {
    int64_t len;
    if (!r.int64(&len)) return false;
    if (len >= 0) return r.skip(static_cast<size_t>(len));
    // A streamed value leaves only its continue token, three ids and the total in the row; the
    // row's next value follows directly.
    if (len == LEN_STREAM) {
      uint8_t t;
      int32_t e, s, q;
      int64_t total;
      return r.byte(&t) && t == TOK_CONTINUE && r.int32(&e) && r.int32(&s) && r.int32(&q) &&
             r.int64(&total);
    }
    if (len == LEN_ERROR) {
      uint8_t t;
      return r.byte(&t) && t == TOK_ERROR && readBlock(r, sink);
    }
    // A negative length other than the stream, error and null marks makes the decode fail.
    return len == LEN_NULL;
  }
  uint8_t b;
  if (!r.byte(&b)) return false;
  // For type -7 the first byte is the value itself, so nothing follows it unless it is 0xfe, which
  // brings a token and an error block.
  if (type == -7) {
    if (b == 0xfe) {
      uint8_t t;
      return r.byte(&t) && readBlock(r, sink);
    }
    return true;
  }
  // These two marks stand alone. A byte that is no mark is a length: 4 skips four bytes, 0 skips
  // none.
  if (b == 0xff || b == 0xfd) return true;
  if (b == 0xfe) {
    uint8_t t;
    return r.byte(&t) && readBlock(r, sink);
  }
  return r.skip(b);
}

inline Answer decode(const std::string& body, int protocol = 13) {
  Answer a;
  WireReader r(body);
  std::vector<int>& types = a.types;
  while (!r.atEnd()) {
    uint8_t t;
    r.byte(&t);
    a.tokens.push_back(t);
    bool ok = true;
    switch (t) {
      case TOK_SESSION: ok = r.string(&a.session); break;
      case TOK_DATABASE_INFO: {
        int32_t nbits;
        int64_t n;
        // The bits are packed, so their count is rounded up to whole bytes: 8 bits take 1 byte, 9
        // take 2.
        ok = r.int32(&nbits) && r.skip(static_cast<size_t>((nbits + 7) / 8)) && r.int64(&n);
        for (int64_t i = 0; ok && i < n; ++i) ok = r.int32(nullptr);
        ok = ok && r.int64(&n);
        for (int64_t i = 0; ok && i < n; ++i) ok = r.string(nullptr);
        ok = ok && r.int64(&n);
        for (int64_t i = 0; ok && i < n; ++i) ok = r.int32(nullptr);
        break;
      }
      case TOK_ERROR:
      case TOK_WARNING: ok = readBlock(r, &a); break;
      case TOK_METADATA: {
        ok = r.int32(&a.columns);
        // Each result brings its own columns; types left from an earlier one would misread the
        // rows that follow.
        types.clear();
        for (int32_t c = 0; ok && c < a.columns; ++c) {
          int32_t type, scale;
          int64_t prec;
          uint8_t b;
          ok = r.int32(&type) && r.int64(&prec) && r.int32(&scale) && r.byte(&b) &&
               r.string(nullptr) && r.byte(&b) && r.int32(nullptr) && r.byte(&b) && r.byte(&b) &&
               r.byte(&b) && r.byte(&b) && r.byte(&b) && r.string(nullptr) && r.string(nullptr) &&
               r.string(nullptr) && r.string(nullptr) && r.string(nullptr);
          types.push_back(type);
        }
        break;
      }
      case TOK_ROW:
        ++a.rows;
        for (int type : types)
          if (ok) ok = skipValue(r, type, protocol, &a);
        break;
      case TOK_END_OF_ROWS: break;
      case TOK_UPDATE_COUNT: ok = r.int64(&a.updateCount); break;
      case TOK_CONTINUE:
        ok = r.int32(&a.contExec) && r.int32(&a.contStream) && r.int32(&a.contSeq);
        return a;  // the rest comes with the next piece
      case TOK_PROTOCOL: ok = r.int32(nullptr); break;
      case TOK_ROW_COUNTS: {
        int32_t n;
        ok = r.int32(&n);
        for (int32_t i = 0; ok && i < n; ++i) ok = r.int32(nullptr);
        break;
      }
      case TOK_PARAM_DESCRIPTIONS: {
        int32_t n;
        ok = r.int32(&n);
        for (int32_t i = 0; ok && i < n; ++i) {
          uint8_t b;
          ok = r.int32(nullptr) && r.int32(nullptr) && r.int32(nullptr) && r.byte(&b) &&
               r.string(nullptr) && r.byte(&b) && r.int32(nullptr);
        }
        break;
      }
      case TOK_END:
        // Only the end token gets this check; a continue token returns without looking at what
        // follows it.
        if (!r.atEnd()) {
          a.ok = false;
          a.why = "bytes after the end token";
        }
        return a;
      default:
        a.ok = false;
        a.why = "unknown token " + std::to_string(t);
        return a;
    }
    if (!ok) {
      a.ok = false;
      a.why = r.error();
      return a;
    }
  }
  // Reached when the bytes run out before an end or continue token, as with an empty body.
  a.ok = false;
  a.why = "no end token";
  return a;
}

}  // namespace standin
