/*
 * Converts SQL type declarations, row values and statement parameters to and from the protocol's
 * byte form. A declared or stored type becomes a TypeSpec and then a ColumnDesc; writeMetadata
 * sends the descriptors, and encodeValue uses the same descriptor to pick the layout of a value. A
 * value that cannot be converted is replaced in its own place by an error block. Parameters travel
 * the other way, through readParamDesc and then readParamValue, which depends on the description
 * read before. No state is kept between calls: the caller's reader or writer holds the position,
 * so calls must follow the order of the wire.
 */
#include "values.h"

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace standin {

namespace {

std::string upper(std::string_view s) {
  std::string u(s);
  // toupper is undefined for negative arguments, so bytes of 80 and above must pass through
  // unsigned char.
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Text made up only of spaces gives an empty string, because the two ends meet.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

TypeSpec spec(int16_t t, int64_t prec, int16_t scale, const char* name) {
  TypeSpec s;
  s.sqlType = t;
  s.precision = prec;
  s.scale = scale;
  s.typeName = name;
  return s;
}

}  // namespace

// Returns false only for a blank declaration. Any other text yields a type: the first word is
// compared with known names, then fragments of the whole text are looked for, and what is left
// becomes VARCHAR(4000). "DECIMAL(10,2)" gives base "DECIMAL", a = 10 and b = 2.
bool typeFromDeclared(std::string_view declared, TypeSpec* out) {
  std::string d = trim(upper(declared));
  if (d.empty()) return false;
  // Split "NAME(a,b)".
  std::string base = d;
  // -1 means that no number was given, which keeps an explicit 0 apart from a missing one.
  long a = -1, b = -1;
  const size_t lp = d.find('(');
  if (lp != std::string::npos) {
    base = trim(d.substr(0, lp));
    const char* q = d.c_str() + lp + 1;
    char* end = nullptr;
    a = std::strtol(q, &end, 10);
    // strtol did not move, so there is no number, as in "VARCHAR(MAX)", and the default length
    // applies.
    if (end == q) a = -1;
    if (end && *end == ',') {
      const char* q2 = end + 1;
      b = std::strtol(q2, &end, 10);
      if (end == q2) b = -1;
    }
  }
  // Drop trailing words such as "UNSIGNED" or "WITHOUT TIME ZONE".
  const std::string first = base.substr(0, base.find(' '));
  // A length of zero or less counts as missing, so VARCHAR(0) is treated as VARCHAR(255).
  auto len = [&](int64_t dflt) { return a > 0 ? static_cast<int64_t>(a) : dflt; };

  // The exact names must come before the fragment tests, or SMALLINT would match "INT" and become
  // BIGINT. "UNSIGNED BIG INT" has no known first word and is caught by that later test.
  if (first == "INTEGER" || first == "INT" || first == "MEDIUMINT" || first == "INT4")
    *out = spec(T_INTEGER, 10, 0, "INTEGER");
  else if (first == "BIGINT" || first == "INT8")
    *out = spec(T_BIGINT, 19, 0, "BIGINT");
  else if (first == "SMALLINT" || first == "INT2")
    *out = spec(T_SMALLINT, 5, 0, "SMALLINT");
  else if (first == "TINYINT")
    *out = spec(T_TINYINT, 3, 0, "TINYINT");
  else if (first == "BIT" || first == "BOOLEAN" || first == "BOOL")
    *out = spec(T_BIT, 1, 0, "BIT");
  else if (first == "DECIMAL" || first == "DEC" || first == "NUMERIC") {
    const int16_t t = first == "NUMERIC" ? T_NUMERIC : T_DECIMAL;
    int64_t p = a > 0 ? a : 38;
    // Precision is held to 1000 digits, and 38 is used when none is given.
    if (p > 1000) p = 1000;
    int16_t s = b >= 0 ? static_cast<int16_t>(b) : 0;
    // The scale may not exceed the precision, so DECIMAL(5,9) becomes (5,5).
    if (s > p) s = static_cast<int16_t>(p);
    *out = spec(t, p, s, t == T_NUMERIC ? "NUMERIC" : "DECIMAL");
  } else if (first == "REAL")
    *out = spec(T_REAL, 7, 0, "REAL");
  else if (first == "FLOAT")
    *out = spec(T_FLOAT, 15, 0, "FLOAT");
  else if (first == "DOUBLE")
    *out = spec(T_DOUBLE, 15, 0, "DOUBLE");
  else if (first == "CHAR" || first == "CHARACTER") {
    // The base still holds both words of "CHARACTER VARYING(20)", which is how it is told from a
    // fixed CHAR.
    if (base.find("VARYING") != std::string::npos)
      *out = spec(T_VARCHAR, len(255), 0, "VARCHAR");
    else
      *out = spec(T_CHAR, len(1), 0, "CHAR");
  } else if (first == "VARCHAR" || first == "VARYING")
    *out = spec(T_VARCHAR, len(255), 0, "VARCHAR");
  else if (first == "NCHAR" || (first == "NATIONAL" && base.find("VARYING") == std::string::npos))
    *out = spec(T_WCHAR, len(1), 0, "NCHAR");
  else if (first == "NVARCHAR" || first == "NATIONAL")
    *out = spec(T_WVARCHAR, len(255), 0, "NVARCHAR");
  else if (first == "TEXT" || first == "CLOB" || first == "LONGVARCHAR")
    *out = spec(T_LONGVARCHAR, 2147483647, 0, "TEXT");
  else if (first == "NTEXT" || first == "NCLOB")
    *out = spec(T_WLONGVARCHAR, 1073741823, 0, "NTEXT");
  else if (first == "BINARY")
    *out = spec(T_BINARY, len(1), 0, "BINARY");
  else if (first == "VARBINARY")
    *out = spec(T_VARBINARY, len(255), 0, "VARBINARY");
  else if (first == "BLOB" || first == "LONGVARBINARY")
    *out = spec(T_LONGVARBINARY, 2147483647, 0, "BLOB");
  else if (first == "DATE")
    *out = spec(T_DATE, 10, 0, "DATE");
  else if (first == "TIME") {
    // Without a number, or with one outside 0 to 9, a time has no fraction. The precision is the
    // text width: 8 for the time, and for TIME(3) 8 + 1 + 3 = 12 with the point.
    const int16_t s = static_cast<int16_t>(a >= 0 && a <= 9 ? a : 0);
    *out = spec(T_TIME, s > 0 ? 9 + s : 8, s, "TIME");
  } else if (first == "TIMESTAMP" || first == "DATETIME") {
    // Unlike TIME, a timestamp without a number gets six fraction digits, so its width is 19 + 1 +
    // 6 = 26.
    const int16_t s = static_cast<int16_t>(a >= 0 && a <= 9 ? a : 6);
    *out = spec(T_TIMESTAMP, s > 0 ? 20 + s : 19, s, "TIMESTAMP");
  } else if (first == "GUID" || first == "UNIQUEIDENTIFIER" || first == "UUID")
    *out = spec(T_CHAR, 36, 0, "CHAR");
  else if (first == "STANDIN_GUID")  // described as SQL_GUID, which the driver's rows do not carry
    *out = spec(T_GUID, 36, 0, "GUID");
  else if (d.find("INT") != std::string::npos)  // SQLite's affinity rules
    *out = spec(T_BIGINT, 19, 0, "BIGINT");
  else if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
           d.find("TEXT") != std::string::npos)
    *out = spec(T_LONGVARCHAR, 2147483647, 0, "TEXT");
  else if (d.find("BLOB") != std::string::npos)
    *out = spec(T_LONGVARBINARY, 2147483647, 0, "BLOB");
  else if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
           d.find("DOUB") != std::string::npos)
    *out = spec(T_DOUBLE, 15, 0, "DOUBLE");
  else
    *out = spec(T_VARCHAR, 4000, 0, "VARCHAR");
  return true;
}

// Wide types count two bytes a character, so NTEXT with 1073741823 characters gives 2147483646.
// Results are held to the largest 32-bit integer. The -1 for types that are neither character nor
// binary is what sends bufferLength on to its table.
int64_t charOctetLength(const TypeSpec& t) {
  const int64_t cap = 2147483647;
  if (t.sqlType == T_WCHAR || t.sqlType == T_WVARCHAR || t.sqlType == T_WLONGVARCHAR)
    return t.precision > cap / 2 ? cap : t.precision * 2;
  if (isCharType(t.sqlType) || isBinaryType(t.sqlType)) return t.precision > cap ? cap : t.precision;
  return -1;
}

int64_t bufferLength(const TypeSpec& t) {
  const int64_t octets = charOctetLength(t);
  if (octets >= 0) return octets;
  switch (t.sqlType) {
    case T_DECIMAL:
    // Two more than the digits, for a sign and a decimal point.
    case T_NUMERIC: return t.precision + 2;
    case T_BIT:
    case T_TINYINT: return 1;
    case T_SMALLINT: return 2;
    case T_INTEGER:
    case T_REAL: return 4;
    // These are not the sizes on the wire, where encodeValue writes four bytes for a date and
    // three or seven for a time.
    case T_DATE:
    case T_TIME: return 6;
    case T_TIMESTAMP: return 16;
    default: return 8;  // BIGINT, FLOAT, DOUBLE
  }
}

// Chooses a type from the storage class of a value rather than from a declaration. Text and null
// both end in the default.
TypeSpec typeFromStorage(int storageClass) {
  switch (storageClass) {
    case SQLITE_INTEGER: return spec(T_BIGINT, 19, 0, "BIGINT");
    case SQLITE_FLOAT: return spec(T_DOUBLE, 15, 0, "DOUBLE");
    case SQLITE_BLOB: return spec(T_LONGVARBINARY, 2147483647, 0, "BLOB");
    default: return spec(T_VARCHAR, 4000, 0, "VARCHAR");
  }
}

ColumnDesc columnFromType(const TypeSpec& t, std::string_view name) {
  ColumnDesc c;
  c.sqlType = t.sqlType;
  c.precision = t.precision;
  c.scale = t.scale;
  c.typeName = t.typeName;
  c.column.assign(name.data(), name.size());
  // The label starts as the column name. Catalog, schema and table are not set here and keep their
  // defaults.
  c.label = c.column;
  c.caseSensitive = isCharType(t.sqlType);
  c.fixedPrecScale = false;
  c.searchable = isLongType(t.sqlType) ? 1 : 3;
  return c;
}

// The column count comes first and the fields of each column follow without separators or tags, so
// a reader can tell them apart only by their order and number.
void writeMetadata(WireWriter& w, const std::vector<ColumnDesc>& cols) {
  w.byte(TOK_METADATA);
  w.integer(static_cast<int64_t>(cols.size()));
  for (const auto& c : cols) {
    w.integer(c.sqlType);
    w.integer(c.precision);
    w.integer(c.scale);
    w.byte(c.nullable);
    w.string(c.typeName);
    w.byte(c.isSigned ? 1 : 0);
    // This field is sent as 0 whatever the descriptor holds, but it cannot be dropped without
    // shifting the fields after it.
    w.integer(0);
    w.byte(c.autoUnique ? 1 : 0);
    w.byte(c.fixedPrecScale ? 1 : 0);
    w.byte(c.caseSensitive ? 1 : 0);
    w.byte(c.searchable);
    w.byte(c.updatable ? 1 : 0);
    w.string(c.catalog);
    w.string(c.schema);
    w.string(c.table);
    w.string(c.column);
    w.string(c.label);
  }
}

// ---- decimals -------------------------------------------------------------

bool decimalDigits(std::string_view text, int scale, std::string* digits, bool* negative,
                   int* outScale) {
  // Works on digit strings, so no precision is lost to floating point. "-1.235" at scale 2 becomes
  // the digits "1235" with three places; one is dropped, the 5 rounds up, and the result is "124"
  // with the negative flag. The outputs are written only on success.
  std::string t = trim(text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  std::string intPart, fracPart;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) intPart += t[i++];
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) fracPart += t[i++];
  }
  // One side of the point is enough, so ".5" and "5." are accepted while "-" and "." are refused.
  if (intPart.empty() && fracPart.empty()) return false;
  long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    const char* q = t.c_str() + i;
    char* end = nullptr;
    // strtol reports overflow only through errno, so it has to be cleared first.
    errno = 0;
    exp = std::strtol(q, &end, 10);
    // The limit of 1000 on the exponent also bounds how many zeros it can add to the string below.
    if (end == q || errno != 0 || exp > 1000 || exp < -1000) return false;
    i = static_cast<size_t>(end - t.c_str());
  }
  // Anything left over, such as the second point of "1.2.3", makes the whole text invalid.
  if (i != t.size()) return false;
  // All digits with the point moved by the exponent: value = all * 10^-(frac - exp).
  std::string all = intPart + fracPart;
  long natScale = static_cast<long>(fracPart.size()) - exp;
  // The point lies beyond the last digit: "1.5e3" has one fraction digit and exponent 3, so the
  // scale is -2 and "15" becomes "1500" at scale 0.
  if (natScale < 0) {
    all.append(static_cast<size_t>(-natScale), '0');
    natScale = 0;
  }
  // A negative scale asks for the text's own scale, so "1.25" reports 2 and nothing is rounded.
  int want = scale < 0 ? static_cast<int>(natScale) : scale;
  if (natScale > want) {
    // Round half away from zero.
    const size_t drop = static_cast<size_t>(natScale - want);
    bool roundUp = false;
    // If more digits are dropped than exist, the first one dropped is an implied zero and nothing
    // rounds up: "5e-3" at scale 0 gives 0. With "5e-1" the only digit is dropped but still rounds
    // the result to 1.
    if (drop <= all.size()) {
      roundUp = all[all.size() - drop] >= '5';
      all.resize(all.size() - drop);
    } else {
      all.clear();
    }
    // The carry below needs a digit to work on.
    if (all.empty()) all = "0";
    if (roundUp) {
      // Nines turn to zero and pass the carry to the left. When all are nines a new digit is
      // needed: "9.99" at scale 1 goes from "99" to "100", which is 10.0.
      int k = static_cast<int>(all.size()) - 1;
      while (k >= 0 && all[static_cast<size_t>(k)] == '9') all[static_cast<size_t>(k--)] = '0';
      if (k < 0)
        all.insert(all.begin(), '1');
      else
        all[static_cast<size_t>(k)]++;
    }
  } else if (natScale < want) {
    all.append(static_cast<size_t>(want - natScale), '0');
  }
  // Callers compare the length of the digits with the precision, so leading zeros must go. One
  // zero is kept for the value 0, and its sign is cleared.
  size_t nz = all.find_first_not_of('0');
  all = nz == std::string::npos ? "0" : all.substr(nz);
  *digits = all;
  *negative = neg && all != "0";
  *outScale = want;
  return true;
}

// Expects decimal digits only, and `negative` must be false for zero, as decimalDigits ensures.
// The result is the shortest two's complement form: 128 gives 00 80, -128 gives 80 and -129 gives
// ff 7f.
std::string decimalToBytes(const std::string& digits, bool negative) {
  // Magnitude, big-endian, built by multiplying by ten.
  std::string mag(1, '\0');
  for (char ch : digits) {
    unsigned carry = static_cast<unsigned>(ch - '0');
    // Multiplies the number so far by ten and adds the next digit, starting at the lowest byte.
    // The carry is at most 9, since 255 * 10 + 9 is 2559 and that divided by 256 is 9.
    for (size_t k = mag.size(); k-- > 0;) {
      unsigned v = static_cast<unsigned char>(mag[k]) * 10u + carry;
      mag[k] = static_cast<char>(v & 0xff);
      carry = v >> 8;
    }
    while (carry) {
      mag.insert(mag.begin(), static_cast<char>(carry & 0xff));
      carry >>= 8;
    }
  }
  size_t nz = 0;
  while (nz + 1 < mag.size() && mag[nz] == 0) ++nz;
  mag.erase(0, nz);
  if (negative) {
    // Two's complement: invert and add one.
    for (auto& c : mag) c = static_cast<char>(~static_cast<unsigned char>(c));
    // The added one moves to the next higher byte only past an ff, which wraps to 00.
    for (size_t k = mag.size(); k-- > 0;) {
      unsigned char v = static_cast<unsigned char>(mag[k]);
      mag[k] = static_cast<char>(v + 1);
      if (v != 0xff) break;
    }
    // With the top bit clear the number would read as positive. For -129 the magnitude 81 becomes
    // 7f and needs an ff in front.
    if (!(static_cast<unsigned char>(mag[0]) & 0x80)) mag.insert(mag.begin(), '\xff');
    // Drop redundant leading 0xff bytes.
    while (mag.size() > 1 && static_cast<unsigned char>(mag[0]) == 0xff &&
           (static_cast<unsigned char>(mag[1]) & 0x80))
      mag.erase(0, 1);
  } else if (static_cast<unsigned char>(mag[0]) & 0x80) {
    // A positive number whose top bit is set needs a zero byte, or 128 would be read as -128.
    mag.insert(mag.begin(), '\0');
  }
  return mag;
}

// Undoes decimalToBytes and places the decimal point. Redundant sign bytes do not matter, and
// empty input reads as zero.
std::string decimalFromBytes(const uint8_t* p, size_t n, int scale) {
  // The division below overwrites the bytes, so it works on a copy.
  std::vector<uint8_t> b(p, p + n);
  const bool neg = n > 0 && (b[0] & 0x80);
  if (neg) {
    // Inverting and adding one turns the negative number into its magnitude.
    for (auto& c : b) c = static_cast<uint8_t>(~c);
    for (size_t k = b.size(); k-- > 0;) {
      if (++b[k] != 0) break;
    }
  }
  std::string rev;
  bool nonzero = true;
  // Each pass divides the whole number by ten and leaves one digit as remainder, lowest digit
  // first: 01 f4 gives 0, 0, 5 and is reversed to "500". The first pass always runs, so zero
  // produces a digit too.
  while (nonzero) {
    unsigned rem = 0;
    nonzero = false;
    for (auto& c : b) {
      unsigned v = rem * 256 + c;
      c = static_cast<uint8_t>(v / 10);
      rem = v % 10;
      if (c) nonzero = true;
    }
    rev.push_back(static_cast<char>('0' + rem));
  }
  std::string digits(rev.rbegin(), rev.rend());
  if (scale > 0) {
    // Zeros are added until one digit stands before the point: 7 at scale 2 becomes "007" and then
    // "0.07".
    if (digits.size() <= static_cast<size_t>(scale))
      digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), ".");
  } else if (scale < 0) {
    // A negative scale means that the number counts tens, hundreds and so on, so the zeros are
    // written out.
    digits.append(static_cast<size_t>(-scale), '0');
  }
  if (neg && digits.find_first_not_of("0.") != std::string::npos) digits.insert(0, "-");
  return digits;
}

// ---- date and time --------------------------------------------------------

namespace {

// Reads as many digits as it can up to `maxDigits`. `i` moves even when the call fails, so a
// caller that wants to try another form must keep its own copy; `out` changes only on success.
bool num(std::string_view s, size_t& i, size_t minDigits, size_t maxDigits, int* out) {
  size_t k = 0;
  int v = 0;
  while (i < s.size() && k < maxDigits && std::isdigit(static_cast<unsigned char>(s[i]))) {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++k;
  }
  if (k < minDigits) return false;
  *out = v;
  return true;
}

// Gives the fraction in billionths, so ".5" becomes 500000000. A missing fraction is valid and
// gives 0, but a point without digits is not.
bool fraction(std::string_view s, size_t& i, uint32_t* frac) {
  *frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    uint32_t v = 0;
    int k = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // Digits after the ninth are read but cut off without rounding; nine digits still fit in 32
      // bits.
      if (k < 9) {
        v = v * 10 + static_cast<uint32_t>(s[i] - '0');
        ++k;
      }
      ++i;
    }
    if (k == 0) return false;
    while (k++ < 9) v *= 10;
    *frac = v;
  }
  return true;
}

// The year needs exactly four digits, while month and day may have one or two. The separator is
// consumed inside the condition, after the length test that guards it.
bool dateAt(std::string_view s, size_t& i, int* y, int* m, int* d) {
  if (!num(s, i, 4, 4, y) || i >= s.size() || s[i++] != '-') return false;
  if (!num(s, i, 1, 2, m) || i >= s.size() || s[i++] != '-') return false;
  if (!num(s, i, 1, 2, d)) return false;
  return *m >= 1 && *m <= 12 && *d >= 1 && *d <= 31;
}

// Seconds may be left out and count as 0, so "12:30" is a valid time.
bool timeAt(std::string_view s, size_t& i, int* h, int* mi, int* sec, uint32_t* frac) {
  if (!num(s, i, 1, 2, h) || i >= s.size() || s[i++] != ':') return false;
  if (!num(s, i, 1, 2, mi)) return false;
  *sec = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!num(s, i, 1, 2, sec)) return false;
  }
  if (!fraction(s, i, frac)) return false;
  // Seconds up to 61 leave room for leap seconds.
  return *h <= 23 && *mi <= 59 && *sec <= 61;
}

}  // namespace

// After the date the text must end or go on with a space or a T; what follows that separator is
// not examined.
bool parseDate(std::string_view s, int* y, int* m, int* d) {
  size_t i = 0;
  if (!dateAt(s, i, y, m, d)) return false;
  // A timestamp text read as a date keeps its date part only when the time is midnight-free;
  // accept a trailing time as SQLite's date() would ignore it.
  return i == s.size() || s[i] == ' ' || s[i] == 'T';
}

bool parseTime(std::string_view s, int* h, int* mi, int* sec, uint32_t* frac) {
  size_t i = 0;
  int y, m, d;
  size_t j = 0;
  // The date is tried with its own index j, so for a plain time such as "12:30:00" the parsing
  // still starts at 0.
  if (dateAt(s, j, &y, &m, &d) && j < s.size() && (s[j] == ' ' || s[j] == 'T')) i = j + 1;
  if (!timeAt(s, i, h, mi, sec, frac)) return false;
  // The time must end the text. A closing Z is accepted by parseTimestamp but not here.
  return i == s.size();
}

bool parseTimestamp(std::string_view s, int* y, int* m, int* d, int* h, int* mi, int* sec,
                    uint32_t* frac) {
  size_t i = 0;
  if (!dateAt(s, i, y, m, d)) return false;
  *h = *mi = *sec = 0;
  *frac = 0;
  // A date without a time stands for midnight, through the zeros set above.
  if (i == s.size()) return true;
  if (s[i] != ' ' && s[i] != 'T') return false;
  ++i;
  if (!timeAt(s, i, h, mi, sec, frac)) return false;
  // The Z is skipped and shifts nothing, because the fields are kept exactly as written.
  if (i < s.size() && s[i] == 'Z') ++i;
  return i == s.size();
}

// ---- row values -----------------------------------------------------------

namespace {

bool isDecimal(const ColumnDesc& c) { return c.sqlType == T_DECIMAL || c.sqlType == T_NUMERIC; }

// The null marker must have the same form as the length it replaces, since a reader expects one or
// the other at this point. Character and binary types, and decimals above protocol 10, use a
// compressed integer; the others use a single byte.
void writeNull(WireWriter& w, const ColumnDesc& c, const EncodeOptions& o) {
  if (isCharType(c.sqlType) || isBinaryType(c.sqlType) || (isDecimal(c) && o.protocol > 10))
    w.integer(LEN_NULL);
  else
    w.byte(0xff);
}

// Integer view of a value for the numeric types; false for text that is no number.
bool asInt(const Value& v, int64_t* out, bool* outOfRange) {
  *outOfRange = false;
  switch (v.kind) {
    case Value::Int: *out = v.i; return true;
    case Value::Real:
      // The negated test also catches NaN, which fails every comparison. The upper bound is 2^63
      // and is excluded, because a cast to int64_t from there on is undefined.
      if (!(v.d >= -9223372036854775808.0 && v.d < 9223372036854775808.0)) {
        *outOfRange = true;
        // Returns true so that the caller reports a range error and not a conversion error. `out`
        // is not set here, so the flag must be tested before the value is used.
        return true;
      }
      *out = static_cast<int64_t>(v.d);
      return true;
    case Value::Text:
    case Value::Blob: {
      std::string t = trim(std::string_view(v.p, v.n));
      if (t == "true" || t == "TRUE") { *out = 1; return true; }
      if (t == "false" || t == "FALSE") { *out = 0; return true; }
      if (t.empty()) return false;
      // strtoll sets errno on overflow but does not clear it on success.
      errno = 0;
      char* end = nullptr;
      long long x = std::strtoll(t.c_str(), &end, 10);
      if (*end == '\0') {
        if (errno == ERANGE) *outOfRange = true;
        *out = x;
        return true;
      }
      // Text such as "12.7" or "1e3" stops strtoll early and is read again as a double. The
      // fraction is then cut off, giving 12 and 1000.
      char* end2 = nullptr;
      double dv = std::strtod(t.c_str(), &end2);
      if (*end2 != '\0') return false;
      Value r = Value::real(dv);
      return asInt(r, out, outOfRange);
    }
    default: return false;
  }
}

// Text counts only if strtod uses all of it after trimming; blank text and null give false.
bool asDouble(const Value& v, double* out) {
  switch (v.kind) {
    case Value::Int: *out = static_cast<double>(v.i); return true;
    case Value::Real: *out = v.d; return true;
    case Value::Text:
    case Value::Blob: {
      std::string t = trim(std::string_view(v.p, v.n));
      if (t.empty()) return false;
      char* end = nullptr;
      *out = std::strtod(t.c_str(), &end);
      return *end == '\0';
    }
    default: return false;
  }
}

std::string asText(const Value& v) {
  char tmp[64];
  switch (v.kind) {
    case Value::Int: std::snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(v.i)); return tmp;
    // Seventeen significant digits are enough to read back the same double, though 0.1 shows as
    // 0.10000000000000001.
    case Value::Real: std::snprintf(tmp, sizeof tmp, "%.17g", v.d); return tmp;
    case Value::Text:
    case Value::Blob: return std::string(v.p, v.n);
    default: return std::string();
  }
}

// The smallest number with 19 digits, and so the limit of the short decimal route. Values below it
// also fit in int64_t with either sign.
constexpr uint64_t kTen18 = 1000000000000000000ull;

// Zero counts as one digit.
int64_t decimalDigitCount(uint64_t m) {
  int64_t n = 1;
  while (m >= 10) {
    m /= 10;
    ++n;
  }
  return n;
}

// The unscaled magnitude of an integer or double at `scale` digits after the
// point, when it has at most 18 digits; otherwise the value takes the text path.
// Doubles round as printf("%.*f") does.
bool smallUnscaled(const Value& v, int scale, uint64_t* mag, bool* neg) {
  // The table of powers below ends at 10^18.
  if (scale > 18) return false;
  if (v.kind == Value::Int) {
    // The smallest int64_t cannot be negated without overflow, so it is left to the text route.
    if (v.i == INT64_MIN) return false;
    uint64_t m = static_cast<uint64_t>(v.i < 0 ? -v.i : v.i);
    for (int k = 0; k < scale; ++k) {
      // Testing before the multiplication keeps the product below 10^18, so it cannot wrap around.
      if (m >= kTen18 / 10) return false;
      m *= 10;
    }
    if (m >= kTen18) return false;
    *mag = m;
    *neg = v.i < 0 && m != 0;
    return true;
  }
  if (v.kind != Value::Real || !std::isfinite(v.d) || std::fabs(v.d) >= 1e18) return false;
  // d * 10^scale is rounded once (10^scale is exact up to 10^22); away from a half the
  // nearest integer of the rounded product is that of the exact one.
  static const double kPow10[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  const double y = std::fabs(v.d) * kPow10[scale];
  if (y < 1e17) {
    const double whole = std::floor(y);
    const double frac = y - whole;
    // The short way is taken only when the fraction is clearly away from one half, by a margin
    // wider than the error of the product. 1.23 at scale 2 passes and gives 123; 1.005 gives about
    // 100.5, too close to call, and goes to the exact conversion below. From about 5.6e14 the
    // margin is over one half and every value goes there.
    if (std::fabs(frac - 0.5) > 4 * y * std::numeric_limits<double>::epsilon()) {
      *mag = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
      *neg = v.d < 0 && *mag != 0;
      return true;
    }
  }
  char buf[64];
  // to_chars works from the exact binary value and rounds as printf does, so 1.005 gives "1.00"
  // and 0.125 gives "0.12". A sign, 18 digits, a point and 18 places fit easily in the buffer.
  const auto r = std::to_chars(buf, buf + sizeof buf, v.d, std::chars_format::fixed, scale);
  if (r.ec != std::errc()) return false;
  const char* q = buf;
  const bool minus = *q == '-';
  if (minus) ++q;
  uint64_t m = 0;
  int digits = 0;
  for (; q < r.ptr; ++q) {
    if (*q == '.') continue;
    if (*q < '0' || *q > '9') return false;
    // Leading zeros are not counted, so "0.05" has one digit.
    if (m != 0 || *q != '0') ++digits;
    if (digits > 18) return false;
    m = m * 10 + static_cast<uint64_t>(*q - '0');
  }
  *mag = m;
  *neg = minus && m != 0;
  return true;
}

// Unix seconds for an integer date or timestamp value.
bool fromEpoch(int64_t secs, int* y, int* m, int* d, int* h, int* mi, int* s) {
  int64_t days = secs / 86400, rem = secs % 86400;
  // Division truncates towards zero, so times before the epoch leave a negative rest. For -1 this
  // gives day -1 and 86399 seconds, which is 23:59:59 of the day before.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil from days (proleptic Gregorian).
  days += 719468;
  // An era is 400 years, or 146097 days. The adjustment for negative days makes the division round
  // down.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, which puts the leap day at the end of the year; 153 is the
  // length of five months in a row. For second 0, doy is 306 and mp is 10, which gives day 1 of
  // month 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
  const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began in the previous March, so 1969
  // becomes 1970 for second 0.
  if (mm <= 2) ++yy;
  // encodeValue writes the year in 16 signed bits.
  if (yy < -32768 || yy > 32767) return false;
  *y = static_cast<int>(yy);
  *m = static_cast<int>(mm);
  *d = static_cast<int>(dd);
  *h = static_cast<int>(rem / 3600);
  *mi = static_cast<int>(rem / 60 % 60);
  *s = static_cast<int>(rem % 60);
  return true;
}

}  // namespace

void encodeValueError(WireWriter& w, const ColumnDesc& c, const EncodeOptions& o, int32_t row,
                      int32_t col, std::string_view state, std::string_view msg) {
  // Follows the same split as writeNull, with fe in place of ff for the one-byte form. The
  // diagnostic comes directly after the marker.
  if (isCharType(c.sqlType) || isBinaryType(c.sqlType) || (isDecimal(c) && o.protocol > 10))
    w.integer(LEN_ERROR);
  else
    w.byte(0xfe);
  w.diagnostic(true, 0, 0, row, col, state, msg);
}

// Writes one value, one null marker or one error block. Each branch finishes its checks before it
// writes the first byte, so an error block never follows half a value.
void encodeValue(WireWriter& w, const ColumnDesc& c, const Value& v, const EncodeOptions& o,
                 int32_t row, int32_t col) {
  if (v.kind == Value::Null) {
    writeNull(w, c, o);
    return;
  }
  auto bad = [&](const char* state, const char* msg) {
    encodeValueError(w, c, o, row, col, state, msg);
  };
  const int t = c.sqlType;
  if (isCharType(t) || isBinaryType(t)) {
    // Declared outside the branch because p may point into it until the bytes are written.
    std::string tmp;
    const char* p = v.p;
    size_t n = v.n;
    if (v.kind == Value::Int || v.kind == Value::Real) {
      tmp = asText(v);
      p = tmp.data();
      n = tmp.size();
    }
    // Only long types are streamed, only when the options supply a stream store, and only when the
    // value is larger than the threshold; a value of exactly that size is sent inline. The row
    // then carries the three numbers filled in by addStream and the full length instead of the
    // data.
    if (isLongType(t) && o.streams && n > o.streamThreshold) {
      int32_t e = 0, s = 0, q = 0;
      o.streams->addStream(std::string_view(p, n), &e, &s, &q);
      w.integer(LEN_STREAM);
      w.byte(TOK_CONTINUE);
      w.integer(e);
      w.integer(s);
      w.integer(q);
      w.integer(static_cast<int64_t>(n));
      return;
    }
    if (isCharType(t) && !validUtf8(std::string_view(p, n))) {
      bad("22018", "Invalid UTF-8 in character value");
      return;
    }
    w.integer(static_cast<int64_t>(n));
    w.bytes(p, n);
    return;
  }
  switch (t) {
    case T_BIT: {
      int64_t x;
      bool oor;
      // Out of range and not a number are reported alike here. Any other number counts, so 5 is
      // written as 1.
      if (!asInt(v, &x, &oor) || oor) return bad("22018", "Invalid value for BIT");
      w.byte(x != 0 ? 1 : 0);
      return;
    }
    case T_TINYINT:
    case T_SMALLINT:
    case T_INTEGER:
    case T_BIGINT: {
      int64_t x;
      bool oor;
      if (!asInt(v, &x, &oor)) return bad("22018", "Invalid character value for cast specification");
      int64_t lo = INT64_MIN, hi = INT64_MAX;
      int width = 8;
      if (t == T_TINYINT) { lo = -128; hi = 127; width = 1; }
      if (t == T_SMALLINT) { lo = -32768; hi = 32767; width = 2; }
      if (t == T_INTEGER) { lo = INT32_MIN; hi = INT32_MAX; width = 4; }
      // The flag is tested first because x may be unset when it is true.
      if (oor || x < lo || x > hi) return bad("22003", "Numeric value out of range");
      w.byte(static_cast<uint8_t>(width));
      // The casts to unsigned keep the two's complement bits, so -2 as a SMALLINT is sent as ff
      // fe.
      if (width == 1) w.byte(static_cast<uint8_t>(x));
      else if (width == 2) w.be16(static_cast<uint16_t>(x));
      else if (width == 4) w.be32(static_cast<uint32_t>(x));
      else w.be64(static_cast<uint64_t>(x));
      return;
    }
    case T_REAL: {
      double x;
      if (!asDouble(v, &x)) return bad("22018", "Invalid character value for cast specification");
      const float f = static_cast<float>(x);
      uint32_t bits;
      // Copies the bit pattern; a cast to an integer would convert the number instead.
      std::memcpy(&bits, &f, 4);
      w.byte(4);
      w.be32(bits);
      return;
    }
    case T_FLOAT:
    case T_DOUBLE: {
      double x;
      if (!asDouble(v, &x)) return bad("22018", "Invalid character value for cast specification");
      uint64_t bits;
      std::memcpy(&bits, &x, 8);
      w.byte(8);
      w.be64(bits);
      return;
    }
    case T_DECIMAL:
    case T_NUMERIC: {
      uint64_t mag;
      bool minus;
      // Short route for integers and doubles of up to 18 digits. Text, negative scales and longer
      // numbers go through the digit string below, and both routes must produce the same bytes.
      if (c.scale >= 0 && smallUnscaled(v, c.scale, &mag, &minus)) {
        if (mag != 0 && decimalDigitCount(mag) > c.precision)
          return bad("22003", "Numeric value out of range");
        const int64_t x = minus ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
        // 500 does not fit below 128 but does fit below 32768, so n stops at 2 and the bytes are
        // 01 f4. The test n < 8 comes first and keeps the shift below 63 bits.
        int n = 1;  // fewest bytes holding x in two's complement
        while (n < 8 && (x < -(int64_t{1} << (8 * n - 1)) || x >= (int64_t{1} << (8 * n - 1)))) ++n;
        if (o.protocol > 10) w.integer(n + 2);
        else w.byte(static_cast<uint8_t>(n + 2));
        w.be16(static_cast<uint16_t>(c.scale));
        // Shifting the unsigned form sends the highest byte first without relying on how negative
        // numbers shift.
        for (int k = n - 1; k >= 0; --k) w.byte(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * k)));
        return;
      }
      std::string text;
      if (v.kind == Value::Real) {
        char tmp[512];
        // The double is rounded by printf, the same rule as in smallUnscaled. Text values are
        // instead rounded half away from zero by decimalDigits.
        std::snprintf(tmp, sizeof tmp, "%.*f", c.scale > 0 ? c.scale : 0, v.d);
        // Infinity and NaN would print as words and be refused as malformed text, so they are
        // reported as out of range before that.
        if (!std::isfinite(v.d)) return bad("22003", "Numeric value out of range");
        text = tmp;
      } else {
        text = asText(v);
      }
      std::string digits;
      bool neg;
      int scale;
      if (!decimalDigits(text, c.scale, &digits, &neg, &scale))
        return bad("22018", "Invalid character value for cast specification");
      if (static_cast<int64_t>(digits.size()) > c.precision && digits != "0")
        return bad("22003", "Numeric value out of range");
      const std::string bytes = decimalToBytes(digits, neg);
      const int64_t len = static_cast<int64_t>(bytes.size()) + 2;
      if (o.protocol > 10) {
        w.integer(len);
      } else {
        // The one-byte length shares its byte with the markers fe and ff, and values are held to
        // 127 bytes including the scale.
        if (len >= 128) return bad("22003", "Numeric value out of range");
        w.byte(static_cast<uint8_t>(len));
      }
      w.be16(static_cast<uint16_t>(static_cast<int16_t>(scale)));
      w.bytes(bytes.data(), bytes.size());
      return;
    }
    case T_DATE:
    case T_TIME:
    case T_TIMESTAMP: {
      int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
      uint32_t frac = 0;
      bool okv = false;
      // An integer is taken as Unix seconds for all three types. A double matches neither branch
      // and is reported as an invalid format.
      if (v.kind == Value::Int) {
        okv = fromEpoch(v.i, &y, &m, &d, &h, &mi, &s);
      } else if (v.kind == Value::Text || v.kind == Value::Blob) {
        std::string_view sv(v.p, v.n);
        if (t == T_DATE) okv = parseDate(sv, &y, &m, &d);
        else if (t == T_TIME) okv = parseTime(sv, &h, &mi, &s, &frac);
        else okv = parseTimestamp(sv, &y, &m, &d, &h, &mi, &s, &frac);
      }
      if (!okv) return bad("22007", "Invalid datetime format");
      if (t == T_DATE) {
        w.byte(4);
        w.be16(static_cast<uint16_t>(static_cast<int16_t>(y)));
        w.byte(static_cast<uint8_t>(m));
        w.byte(static_cast<uint8_t>(d));
      } else if (t == T_TIME) {
        // For a time the column's scale decides the form, so a TIME(3) value sends its four
        // fraction bytes even when they are zero.
        const bool withFrac = c.scale > 0;
        w.byte(withFrac ? 7 : 3);
        w.byte(static_cast<uint8_t>(h));
        w.byte(static_cast<uint8_t>(mi));
        w.byte(static_cast<uint8_t>(s));
        if (withFrac) w.be32(frac);
      } else {
        // For a timestamp the value decides: the fraction is sent only when it is not zero.
        // readParamValue holds incoming parameters to the same two rules.
        w.byte(frac ? 11 : 7);
        w.be16(static_cast<uint16_t>(static_cast<int16_t>(y)));
        w.byte(static_cast<uint8_t>(m));
        w.byte(static_cast<uint8_t>(d));
        w.byte(static_cast<uint8_t>(h));
        w.byte(static_cast<uint8_t>(mi));
        w.byte(static_cast<uint8_t>(s));
        if (frac) w.be32(frac);
      }
      return;
    }
    default:
      bad("HY004", "Type not supported");
  }
}

// ---- parameters -----------------------------------------------------------

bool readParamDesc(WireReader& r, ParamDesc* d) {
  // The name is read only to move past it and is then dropped. The chain stops at the first failed
  // read, so a false result can leave the description partly filled.
  bool isNull = false;
  std::string name;
  return r.int32(&d->sqlType) && r.int32(&d->precision) && r.int32(&d->scale) &&
         r.byte(&d->nullable) && r.string(&name, &isNull) && r.byte(&d->isSigned) &&
         r.int32(&d->kind);
}

namespace {

// Writes nine digits and removes the closing zeros: 500000000 becomes ".5". The loop ends at a
// digit because zero has already returned.
std::string fmtFraction(uint32_t frac) {
  if (!frac) return std::string();
  char tmp[16];
  std::snprintf(tmp, sizeof tmp, ".%09u", frac);
  std::string s(tmp);
  while (s.back() == '0') s.pop_back();
  return s;
}

// Reads up to eight bytes as an unsigned number, highest first. A failed read also returns 0, so
// the caller must look at `ok`, and signed fields must be narrowed by the caller.
uint64_t readBE(WireReader& r, int n, bool* ok) {
  std::string b;
  if (!r.raw(static_cast<size_t>(n), &b)) {
    *ok = false;
    return 0;
  }
  uint64_t x = 0;
  for (char ch : b) x = (x << 8) | static_cast<unsigned char>(ch);
  *ok = true;
  return x;
}

}  // namespace

// Needs the description read before and the same protocol number as the sender. The result is
// cleared first, and null is reported by returning true with it still empty.
bool readParamValue(WireReader& r, const ParamDesc& d, int protocol, ParamValue* out) {
  *out = ParamValue();
  const int t = d.sqlType;
  if (isCharType(t) || isBinaryType(t)) {
    int32_t len;
    if (!r.int32(&len)) return false;
    if (len == LEN_NULL) return true;
    // Null is the one negative code accepted here, and this must be settled before the length is
    // cast to an unsigned size.
    if (len < 0) return r.fail("invalid parameter value length " + std::to_string(len));
    if (!r.raw(static_cast<size_t>(len), &out->s)) return false;
    if (isCharType(t) && !validUtf8(out->s)) return r.fail("invalid UTF-8 in parameter value");
    out->kind = isCharType(t) ? ParamValue::Text : ParamValue::Blob;
    return true;
  }
  if (t == T_BIT) {
    uint8_t b;
    if (!r.byte(&b)) return false;
    if (b == 0xff) return true;
    if (b > 1) return r.fail("invalid BIT parameter value " + std::to_string(b));
    out->kind = ParamValue::Int;
    out->i = b;
    return true;
  }
  if (t == T_DECIMAL || t == T_NUMERIC) {
    int64_t len;
    if (protocol > 10) {
      if (!r.int64(&len)) return false;
      if (len == LEN_NULL) return true;
    } else {
      uint8_t b;
      if (!r.byte(&b)) return false;
      if (b == 0xff) return true;
      len = b;
    }
    // From protocol 9 on the scale takes two bytes, before that one.
    const int scaleBytes = protocol >= 9 ? 2 : 1;
    // At least one value byte must follow the scale. This also refuses negative lengths, and
    // comparing with the remaining input comes before anything is read.
    if (len <= scaleBytes || static_cast<uint64_t>(len) > r.remaining())
      return r.fail("invalid decimal parameter length " + std::to_string(len));
    bool ok;
    int scale = static_cast<int>(readBE(r, scaleBytes, &ok));
    if (!ok) return false;
    // readBE gives the plain bits, so ff ff arrives as 65535 and becomes -1 only through the
    // narrower signed type.
    if (scaleBytes == 2) scale = static_cast<int16_t>(scale);
    else scale = static_cast<int8_t>(scale);
    std::string bytes;
    if (!r.raw(static_cast<size_t>(len - scaleBytes), &bytes)) return false;
    out->kind = ParamValue::Text;
    out->exactDecimal = true;
    // The decimal is handed on as text to keep all its digits: scale 2 with the byte 7b becomes
    // "1.23".
    out->s = decimalFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), scale);
    return true;
  }
  uint8_t lenByte;
  if (!r.byte(&lenByte)) return false;
  // For the types from here on, ff in the length byte means null.
  if (lenByte == 0xff) return true;
  // The length byte must agree with the declared type, otherwise the bytes after it would be split
  // into the wrong fields.
  auto expect = [&](std::initializer_list<int> sizes) {
    for (int s : sizes)
      if (lenByte == s) return true;
    return r.fail("parameter of type " + std::to_string(t) + " with length " +
                  std::to_string(lenByte));
  };
  bool ok = true;
  char tmp[96];
  switch (t) {
    case T_TINYINT:
    case T_SMALLINT:
    case T_INTEGER:
    case T_BIGINT: {
      const int width = t == T_TINYINT ? 1 : t == T_SMALLINT ? 2 : t == T_INTEGER ? 4 : 8;
      if (!expect({width})) return false;
      uint64_t x = readBE(r, width, &ok);
      if (!ok) return false;
      int64_t v;
      const bool sign = d.isSigned != 0;
      // Signedness matters only for one byte, where ff is -1 or 255. The wider types are always
      // read as signed.
      if (width == 1) v = sign ? static_cast<int8_t>(x) : static_cast<int64_t>(x & 0xff);
      else if (width == 2) v = static_cast<int16_t>(x);
      else if (width == 4) v = static_cast<int32_t>(x);
      else v = static_cast<int64_t>(x);
      out->kind = ParamValue::Int;
      out->i = v;
      return true;
    }
    case T_REAL: {
      if (!expect({4})) return false;
      uint32_t bits = static_cast<uint32_t>(readBE(r, 4, &ok));
      if (!ok) return false;
      float f;
      std::memcpy(&f, &bits, 4);
      out->kind = ParamValue::Real;
      out->d = f;
      return true;
    }
    case T_FLOAT:
    case T_DOUBLE: {
      if (!expect({8})) return false;
      uint64_t bits = readBE(r, 8, &ok);
      if (!ok) return false;
      std::memcpy(&out->d, &bits, 8);
      out->kind = ParamValue::Real;
      return true;
    }
    case T_DATE: {
      if (!expect({4})) return false;
      // The year is signed, so it passes through int16_t before it is widened.
      int y = static_cast<int16_t>(readBE(r, 2, &ok));
      if (!ok) return false;
      uint8_t m, dd;
      if (!r.byte(&m) || !r.byte(&dd)) return false;
      std::snprintf(tmp, sizeof tmp, "%04d-%02u-%02u", y, m, dd);
      out->kind = ParamValue::Text;
      out->s = tmp;
      return true;
    }
    case T_TIME: {
      // The short form belongs to a time without fractional digits, the long one to the others.
      if (!expect({d.scale < 1 ? 3 : 7})) return false;
      uint8_t h, mi, s;
      if (!r.byte(&h) || !r.byte(&mi) || !r.byte(&s)) return false;
      uint32_t frac = 0;
      if (lenByte == 7) {
        frac = static_cast<uint32_t>(readBE(r, 4, &ok));
        if (!ok) return false;
      }
      std::snprintf(tmp, sizeof tmp, "%02u:%02u:%02u", h, mi, s);
      out->kind = ParamValue::Text;
      out->s = std::string(tmp) + fmtFraction(frac);
      return true;
    }
    case T_TIMESTAMP: {
      if (!expect({7, 11})) return false;
      int y = static_cast<int16_t>(readBE(r, 2, &ok));
      if (!ok) return false;
      uint8_t m, dd, h, mi, s;
      if (!r.byte(&m) || !r.byte(&dd) || !r.byte(&h) || !r.byte(&mi) || !r.byte(&s)) return false;
      uint32_t frac = 0;
      if (lenByte == 11) {
        frac = static_cast<uint32_t>(readBE(r, 4, &ok));
        if (!ok) return false;
        // A zero fraction must be sent in the short form, which leaves one encoding for each
        // timestamp.
        if (frac == 0) return r.fail("timestamp parameter in the long form with fraction 0");
      }
      std::snprintf(tmp, sizeof tmp, "%04d-%02u-%02u %02u:%02u:%02u", y, m, dd, h, mi, s);
      out->kind = ParamValue::Text;
      out->s = std::string(tmp) + fmtFraction(frac);
      return true;
    }
    default:
      return r.fail("unsupported parameter type " + std::to_string(t));
  }
}

}  // namespace standin
