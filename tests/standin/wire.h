// Server-side codec of the service protocol: compressed integers, strings,
// error blocks and the token and request numbers. Kept apart from the driver's
// client codec on purpose, so that the two sides check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

// Request kinds (first byte of a posted body).
enum RequestKind : uint8_t {
  REQ_EXECUTE = 13,
  REQ_LOGIN = 16,
  REQ_TABLES = 17,
  REQ_COLUMNS = 18,
  REQ_TYPE_INFO = 19,
  REQ_SCHEMAS = 20,
  REQ_CATALOGS = 21,
  REQ_SPECIAL_COLUMNS = 23,
  REQ_CROSS_REFERENCE = 25,
  REQ_EXPORTED_KEYS = 26,
  REQ_IMPORTED_KEYS = 29,
  REQ_STATISTICS = 30,
  REQ_PRIMARY_KEYS = 31,
  REQ_PROCEDURE_COLUMNS = 32,
  REQ_PROCEDURES = 33,
  REQ_TABLE_PRIVILEGES = 36,
  REQ_TABLE_TYPES = 37,
  REQ_COLUMN_PRIVILEGES = 40,
  REQ_EXECUTE_PARAMS = 48,
  REQ_DESCRIBE = 49,
  REQ_EXECUTE_ARRAY = 52,
  REQ_SET_AUTOCOMMIT = 56,
  REQ_COMMIT = 57,
  REQ_ROLLBACK = 58,
  REQ_SET_ISOLATION = 59,
  REQ_SET_ATTRIBUTE = 61,
};

// Sections inside request bodies.
enum Section : uint8_t {
  SEC_UPLOAD_CONTINUE = 12,
  SEC_PARAM_VALUES = 53,
  SEC_END_PARAM_SETS = 54,
};

// Response tokens.
enum Token : uint8_t {
  TOK_SESSION = 1,
  TOK_DATABASE_INFO = 3,
  TOK_ERROR = 5,
  TOK_WARNING = 6,
  TOK_ROW = 7,
  TOK_END_OF_ROWS = 8,
  TOK_METADATA = 10,
  TOK_UPDATE_COUNT = 11,
  TOK_CONTINUE = 12,
  TOK_PARAM_DESCRIPTIONS = 50,
  TOK_ROW_COUNTS = 55,
  TOK_PROTOCOL = 60,
  TOK_OUTPUT_PARAMS = 62,
  TOK_END = 255,
};

// Length codes.
constexpr int64_t LEN_NULL = -1;
constexpr int64_t LEN_ERROR = -2;
constexpr int64_t LEN_NONE = -3;
constexpr int64_t LEN_STREAM = -4;

// Native codes with a fixed meaning for the driver.
constexpr int32_t NATIVE_RELOGIN_SAME = 222206026;
constexpr int32_t NATIVE_RELOGIN_NEW = 222206013;
constexpr int32_t NATIVE_TXN_TIMEOUT = 222206137;

// Writes the shortest compressed form of v into out (room for 9 bytes);
// returns the byte count.
int encodeCompressed(int64_t v, uint8_t* out);

// Decodes a compressed integer from exactly the bytes of [p, p+avail).
// Returns the bytes consumed, or 0 when the field is cut short.
int decodeCompressed(const uint8_t* p, size_t avail, int64_t* value);

// Byte size of the compressed field that starts with lead byte b.
inline int compressedSize(uint8_t b) { return b >= 16 ? 1 : (b & 7) + 2; }

// Appends to a response or request body.
class WireWriter {
 public:
  std::string& data() { return buf_; }
  const std::string& data() const { return buf_; }
  size_t size() const { return buf_.size(); }

  void byte(uint8_t b) { buf_.push_back(static_cast<char>(b)); }
  void integer(int64_t v);
  void bytes(const void* p, size_t n) { buf_.append(static_cast<const char*>(p), n); }
  void string(std::string_view s);   // length + bytes
  void nullString() { integer(LEN_NULL); }
  void be16(uint16_t v);
  void be32(uint32_t v);
  void be64(uint64_t v);

  // Token 5 or 6 followed by the block fields.
  void diagnostic(bool error, int32_t native, int32_t serverKind, int32_t row,
                  int32_t column, std::string_view sqlState, std::string_view message);
  // Only the block fields (after a token already written).
  void diagnosticBlock(int32_t native, int32_t serverKind, int32_t row, int32_t column,
                       std::string_view sqlState, std::string_view message);

 private:
  std::string buf_;
};

// Reads a request body. Every read checks its bounds; after the first failure
// the reader stays failed and keeps the reason.
class WireReader {
 public:
  WireReader(const void* p, size_t n)
      : p_(static_cast<const uint8_t*>(p)), n_(n) {}
  explicit WireReader(std::string_view s) : WireReader(s.data(), s.size()) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  size_t offset() const { return off_; }
  size_t remaining() const { return off_ <= n_ ? n_ - off_ : 0; }
  bool atEnd() const { return off_ >= n_; }
  const uint8_t* cursor() const { return p_ + off_; }

  bool byte(uint8_t* out);
  bool peek(uint8_t* out) const;
  bool int32(int32_t* out);   // leads 4..7 and 12..15 refused, value must fit
  bool int64(int64_t* out);
  // A string: null gives *isNull = true and an empty text.
  bool string(std::string* out, bool* isNull = nullptr);
  bool raw(size_t n, std::string* out);
  bool skip(size_t n);
  bool fail(std::string why);

 private:
  const uint8_t* p_;
  size_t n_;
  size_t off_ = 0;
  std::string error_;
};

bool validUtf8(std::string_view s);

}  // namespace standin
