// Column descriptions and value encodings of result rows and parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace standin {

// ODBC SQL type codes used on the wire.
enum SqlType : int16_t {
  T_CHAR = 1, T_NUMERIC = 2, T_DECIMAL = 3, T_INTEGER = 4, T_SMALLINT = 5,
  T_FLOAT = 6, T_REAL = 7, T_DOUBLE = 8, T_VARCHAR = 12, T_LONGVARCHAR = -1,
  T_BINARY = -2, T_VARBINARY = -3, T_LONGVARBINARY = -4, T_BIGINT = -5,
  T_TINYINT = -6, T_BIT = -7, T_WCHAR = -8, T_WVARCHAR = -9, T_WLONGVARCHAR = -10,
  T_GUID = -11, T_DATE = 91, T_TIME = 92, T_TIMESTAMP = 93,
};

// Called for every value of every row, hence inline.
inline bool isCharType(int t) {
  return t == T_CHAR || t == T_VARCHAR || t == T_LONGVARCHAR || t == T_WCHAR ||
         t == T_WVARCHAR || t == T_WLONGVARCHAR || t == T_GUID;
}
inline bool isBinaryType(int t) { return t == T_BINARY || t == T_VARBINARY || t == T_LONGVARBINARY; }
inline bool isLongType(int t) {
  return t == T_LONGVARCHAR || t == T_WLONGVARCHAR || t == T_LONGVARBINARY;
}

struct TypeSpec {
  int16_t sqlType = T_VARCHAR;
  int64_t precision = 0;
  int16_t scale = 0;
  std::string typeName;
};

// Maps an SQLite declared type ("VARCHAR(20)", "DECIMAL(10,2)", "BLOB", ...)
// to the type the service reports. An empty declaration gives false.
bool typeFromDeclared(std::string_view declared, TypeSpec* out);

// Bytes a value of the type takes in a buffer of its default C type (the
// BUFFER_LENGTH of the catalog answers): UTF-16 for the national character
// types, precision + 2 for DECIMAL and NUMERIC (sign and point), capped at
// the 32-bit maximum.
int64_t bufferLength(const TypeSpec& t);
// Octet length of a character or binary type (UTF-16 bytes for the national
// ones); -1 for the other types.
int64_t charOctetLength(const TypeSpec& t);

// The type reported for an expression column, from the storage class of its
// first value (SQLITE_INTEGER ... SQLITE_NULL).
TypeSpec typeFromStorage(int storageClass);

struct ColumnDesc {
  int16_t sqlType = T_VARCHAR;
  int64_t precision = 0;
  int16_t scale = 0;
  uint8_t nullable = 1;  // 0, 1, 255 unknown
  std::string typeName;
  bool isSigned = true;
  bool autoUnique = false;
  bool fixedPrecScale = false;
  bool caseSensitive = false;
  uint8_t searchable = 3;
  bool updatable = false;
  std::string catalog, schema, table, column, label;
};

ColumnDesc columnFromType(const TypeSpec& t, std::string_view name);

// Token 10 and the descriptions.
void writeMetadata(WireWriter& w, const std::vector<ColumnDesc>& cols);

// One value of a row, pointing at memory that outlives the encoding.
struct Value {
  enum Kind : uint8_t { Null, Int, Real, Text, Blob } kind = Null;
  int64_t i = 0;
  double d = 0;
  const char* p = nullptr;
  size_t n = 0;
  static Value null() { return Value(); }
  static Value integer(int64_t v) { Value x; x.kind = Int; x.i = v; return x; }
  static Value real(double v) { Value x; x.kind = Real; x.d = v; return x; }
  static Value text(std::string_view s) { Value x; x.kind = Text; x.p = s.data(); x.n = s.size(); return x; }
  static Value blob(const void* b, size_t len) { Value x; x.kind = Blob; x.p = static_cast<const char*>(b); x.n = len; return x; }
};

// Keeps a long value for streaming and gives its numbers.
class StreamRegistry {
 public:
  virtual ~StreamRegistry() = default;
  virtual void addStream(std::string_view bytes, int32_t* exec, int32_t* stream, int32_t* seq) = 0;
};

struct EncodeOptions {
  int protocol = 13;
  size_t streamThreshold = 64 * 1024;  // long values above this are streamed
  StreamRegistry* streams = nullptr;   // null: always inline
};

// Encodes one row value by the column's type. A value that cannot be
// represented is replaced by an error block in its place.
void encodeValue(WireWriter& w, const ColumnDesc& c, const Value& v, const EncodeOptions& o,
                 int32_t rowNumber, int32_t columnNumber);

// Writes an error block in place of a value of the column's type.
void encodeValueError(WireWriter& w, const ColumnDesc& c, const EncodeOptions& o,
                      int32_t row, int32_t col, std::string_view state, std::string_view msg);

// Decimal text ("-12.5", "3e2") rescaled to `scale` digits after the point
// (scale < 0: keep the text's own scale). Returns false for malformed text.
bool decimalDigits(std::string_view text, int scale, std::string* digits, bool* negative,
                   int* outScale);
// Unscaled digits -> big-endian two's complement with a sign bit.
std::string decimalToBytes(const std::string& digits, bool negative);
// Big-endian two's complement and scale -> decimal text.
std::string decimalFromBytes(const uint8_t* p, size_t n, int scale);

bool parseDate(std::string_view s, int* y, int* m, int* d);
bool parseTime(std::string_view s, int* h, int* mi, int* sec, uint32_t* frac);
bool parseTimestamp(std::string_view s, int* y, int* m, int* d, int* h, int* mi, int* sec,
                    uint32_t* frac);

// A decoded parameter value, ready to bind.
struct ParamValue {
  enum Kind : uint8_t { Null, Int, Real, Text, Blob } kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string s;
  bool exactDecimal = false;  // s is a DECIMAL or NUMERIC value's digits
};

struct ParamDesc {
  int32_t sqlType = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  uint8_t nullable = 0;
  uint8_t isSigned = 1;
  int32_t kind = 1;  // 1 input, 2 input/output, 4 output
};

bool readParamDesc(WireReader& r, ParamDesc* out);
// Reads one value of the described type; unsupported types fail the reader.
bool readParamValue(WireReader& r, const ParamDesc& d, int protocol, ParamValue* out);

}  // namespace standin
