// The driver sends ODBC escape clauses in one canonical form; SQLite knows none
// of them, so they are rewritten here and the missing scalar functions added.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "service.h"

namespace standin {

namespace {

// The cast to unsigned char matters: std::toupper is undefined for most negative values, and bytes
// above 0x7f are negative where char is signed.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // A string of blanks alone ends here; with b at npos the substr below would throw.
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Index just after a quoted run that starts at i (quote doubled inside).
size_t skipQuoted(const std::string& s, size_t i) {
  // Expects s[i] to be the opening quote; the same character must close the run. For 'it''s' at 0
  // the pair at 3 and 4 is stepped over and the result is 7. A run that does not close gives npos,
  // which callers must test before using it as an index.
  const char q = s[i++];
  while (i < s.size()) {
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return std::string::npos;
}

// Index of the brace that closes the one at `open`, or npos.
size_t matchBrace(const std::string& s, size_t open) {
  // Quoted runs are skipped, so a brace inside a literal leaves the depth alone. In {fn A({fn
  // B()})} the depth goes 1, 2, 1, 0 and the last brace is returned.
  int depth = 0;
  for (size_t i = open; i < s.size();) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      i = skipQuoted(s, i);
      if (i == std::string::npos) return i;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return i;
    ++i;
  }
  return std::string::npos;
}

// Maps an ODBC type name to the SQLite type name used in the CAST that clause builds. Names not
// listed, such as VARCHAR or DATE, become TEXT.
std::string castType(const std::string& t) {
  const std::string u = upper(trim(t));
  if (u == "INTEGER" || u == "BIGINT" || u == "SMALLINT" || u == "TINYINT" || u == "BIT")
    return "INTEGER";
  if (u == "DOUBLE" || u == "FLOAT" || u == "REAL") return "REAL";
  if (u == "DECIMAL" || u == "NUMERIC") return "NUMERIC";
  if (u == "BINARY" || u == "VARBINARY" || u == "LONGVARBINARY") return "BLOB";
  return "TEXT";
}

bool translate(const std::string& in, std::string* out, std::string* error);

// Chooses the rewriting by the leading keyword, in upper or lower case. Sets *out when it returns
// true and *error when it returns false; translate passes a failure straight up, so one bad clause
// rejects the whole statement.
bool clause(const std::string& body, std::string* out, std::string* error) {
  // body: the text between the braces, escapes inside already translated.
  size_t k = 0;
  while (k < body.size() && std::isspace(static_cast<unsigned char>(body[k]))) ++k;
  size_t e = k;
  // The form {?=call ...} opens with a question mark instead of a letter, so it is caught before
  // the keyword scan, which would find an empty keyword.
  if (e < body.size() && body[e] == '?') {
    *error = "Procedure calls are not supported by this service";
    return false;
  }
  while (e < body.size() && (std::isalpha(static_cast<unsigned char>(body[e])))) ++e;
  const std::string kw = upper(body.substr(k, e - k));
  const std::string rest = body.substr(e);
  if (kw == "D") {
    // A DATE literal, which the date rewriting below turns into a DATE value.
    *out = "DATE " + trim(rest);
    return true;
  }
  // Dates, times and timestamps are plain text to SQLite, so the quoted literal is enough: {ts
  // '2024-01-31 10:20:30'} loses only its wrapper.
  if (kw == "T" || kw == "TS") {
    *out = trim(rest);
    return true;
  }
  // An outer join is ordinary SQL once unwrapped, whereas ESCAPE is itself part of the LIKE syntax
  // and has to be put back in front of its character.
  if (kw == "OJ" || kw == "ESCAPE") {
    *out = (kw == "ESCAPE" ? "ESCAPE " : "") + trim(rest);
    return true;
  }
  if (kw == "CALL") {
    *error = "Procedure calls are not supported by this service";
    return false;
  }
  if (kw == "FN") {
    // Splits the call into name and argument text: UCASE(name) gives UCASE and (name). The
    // arguments keep their parentheses, so for most functions only the name changes.
    const std::string fn = trim(rest);
    size_t p = 0;
    while (p < fn.size() && (std::isalnum(static_cast<unsigned char>(fn[p])) || fn[p] == '_')) ++p;
    const std::string name = upper(fn.substr(0, p));
    const std::string args = fn.substr(p);
    if (name == "CONVERT") {
      // CONVERT(expr,TYPE): the type is the text after the last top-level comma.
      const size_t lp = args.find('(');
      const size_t rp = args.rfind(')');
      if (lp == std::string::npos || rp == std::string::npos || rp < lp) {
        *error = "Malformed CONVERT escape";
        return false;
      }
      // For CONVERT(f(a,b), INTEGER) inner is "f(a,b), INTEGER". The comma inside f stands at
      // depth 1 and is passed over, so the second one splits the text and the result is
      // CAST(f(a,b) AS INTEGER).
      const std::string inner = args.substr(lp + 1, rp - lp - 1);
      int depth = 0;
      size_t comma = std::string::npos;
      for (size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '\'' || c == '"') {
          const size_t j = skipQuoted(inner, i);
          if (j == std::string::npos) break;
          // The loop's own ++i then lands on the character just after the closing quote.
          i = j - 1;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          --depth;
        } else if (c == ',' && depth == 0) {
          comma = i;
        }
      }
      if (comma == std::string::npos) {
        *error = "CONVERT escape without a target type";
        return false;
      }
      *out = "CAST(" + inner.substr(0, comma) + " AS " + castType(inner.substr(comma + 1)) + ")";
      return true;
    }
    // A name without an entry passes through in upper case, so it must be known to SQLite or to
    // registerOdbcFunctions. Each target starting with ODBC_ has to match a name registered there.
    // CURRENT_DATE and its kin need a rename because SQLite treats them as keywords that take no
    // parentheses.
    static const struct {
      const char* odbc;
      const char* sqlite;
    } kRenames[] = {{"UCASE", "UPPER"},       {"LCASE", "LOWER"},
                    {"SUBSTRING", "SUBSTR"}, {"CEILING", "ODBC_CEILING"},
                    {"CHAR_LENGTH", "LENGTH"}, {"CHARACTER_LENGTH", "LENGTH"},
                    {"DAYOFMONTH", "ODBC_DAYOFMONTH"}, {"CURRENT_DATE", "ODBC_CURDATE"},
                    {"CURRENT_TIME", "ODBC_CURTIME"}, {"CURRENT_TIMESTAMP", "ODBC_NOW"},
                    {"CURDATE", "ODBC_CURDATE"}, {"CURTIME", "ODBC_CURTIME"},
                    {"NOW", "ODBC_NOW"},       {"DATABASE", "ODBC_DATABASE"},
                    {"USER", "ODBC_USER"},     {"LEFT", "ODBC_LEFT"},
                    {"RIGHT", "ODBC_RIGHT"}};  // LEFT and RIGHT are join keywords to SQLite
    std::string target = name;
    for (const auto& r : kRenames)
      if (name == r.odbc) target = r.sqlite;
    std::string a = trim(args);
    // Some functions may be written without parentheses; {fn CURRENT_DATE} becomes ODBC_CURDATE(),
    // which SQLite can parse as a call.
    if (a.empty()) a = "()";
    *out = target + a;
    return true;
  }
  *error = "Unsupported escape clause {" + body + "}";
  return false;
}

// Copies the text through and replaces each brace clause, innermost first. *out is written only on
// success, at the end; on failure *error holds the reason.
bool translate(const std::string& in, std::string* out, std::string* error) {
  std::string res;
  for (size_t i = 0; i < in.size();) {
    const char c = in[i];
    // Literals and quoted names are copied untouched, so a brace inside them is not taken for an
    // escape. The bracket form has no doubled closer, hence the plain find.
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      size_t j;
      if (c == '[') {
        j = in.find(']', i);
        j = j == std::string::npos ? j : j + 1;
      } else {
        j = skipQuoted(in, i);
      }
      // An unclosed quote or bracket takes the rest of the text as it stands; this is not an error
      // here.
      if (j == std::string::npos) {
        res += in.substr(i);
        break;
      }
      res += in.substr(i, j - i);
      i = j;
      continue;
    }
    // A line comment is copied as a unit, since an apostrophe in it would otherwise open a quoted
    // run and swallow the SQL on later lines.
    if (c == '-' && i + 1 < in.size() && in[i + 1] == '-') {
      size_t j = in.find('\n', i);
      if (j == std::string::npos) j = in.size();
      res += in.substr(i, j - i);
      i = j;
      continue;
    }
    if (c == '{') {
      const size_t close = matchBrace(in, i);
      if (close == std::string::npos) {
        *error = "Unbalanced escape clause";
        return false;
      }
      std::string inner, replaced;
      // The inside is translated before the clause itself, so clause sees no nested escape. {fn
      // UCASE({fn LEFT(a,2)})} first turns into fn UCASE(ODBC_LEFT(a,2)) and then into
      // UPPER(ODBC_LEFT(a,2)).
      if (!translate(in.substr(i + 1, close - i - 1), &inner, error)) return false;
      if (!clause(inner, &replaced, error)) return false;
      res += replaced;
      i = close + 1;
      continue;
    }
    res += c;
    ++i;
  }
  *out = std::move(res);
  return true;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before returning; callers pass temporaries that die
// right after the call.
void resultText(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string argText(sqlite3_value* v) {
  // The text has to be fetched before its byte count: the first call may convert the value to
  // UTF-8, and the count then belongs to that form. Using the count keeps embedded zero bytes.
  const unsigned char* p = sqlite3_value_text(v);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)))
           : std::string();
}

// The scalar functions that take arguments call this first, so a single NULL argument makes their
// result NULL and the code after it can assume real values.
bool anyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  return false;
}

void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string s;
  for (int i = 0; i < argc; ++i) s += argText(argv[i]);
  resultText(ctx, s);
}

// UTF-8 aware character slicing for LEFT and RIGHT.
std::string utf8Slice(const std::string& s, long from, long count) {
  std::vector<size_t> starts;
  // Continuation bytes have the bits 10xxxxxx; every other byte starts a character. For "héllo"
  // starts is 0, 1, 3, 4, 5, so from 1 with count 1 cuts bytes 1 to 3, the whole "é".
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) starts.push_back(i);
  const long n = static_cast<long>(starts.size());
  if (from < 0) from = 0;
  if (from > n) from = n;
  long to = count < 0 || from + count > n ? n : from + count;
  const size_t b = from < n ? starts[static_cast<size_t>(from)] : s.size();
  const size_t e = to < n ? starts[static_cast<size_t>(to)] : s.size();
  return s.substr(b, e - b);
}

long utf8Len(const std::string& s) {
  long n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

void fnLeft(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  resultText(ctx, utf8Slice(argText(argv[0]), 0, static_cast<long>(sqlite3_value_int64(argv[1]))));
}

void fnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string s = argText(argv[0]);
  const long n = static_cast<long>(sqlite3_value_int64(argv[1]));
  const long len = utf8Len(s);
  // Turns a count from the right into a start from the left: for "hello" and 2 the slice starts at
  // 3. A count of at least the length takes the whole string, and one of zero or less gives an
  // empty one.
  resultText(ctx, utf8Slice(s, n >= len ? 0 : len - n, -1));
}

void fnLocate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string needle = argText(argv[0]);
  const std::string hay = argText(argv[1]);
  long start = argc > 2 ? static_cast<long>(sqlite3_value_int64(argv[2])) : 1;
  // Positions are 1-based, and a start below 1 is read as 1.
  if (start < 1) start = 1;
  const std::string tail = utf8Slice(hay, start - 1, -1);
  const size_t at = tail.find(needle);
  // The match is found by bytes but reported in characters, hence utf8Len over the part before it.
  // LOCATE('l', 'hello', 4) searches "lo", finds it at 0 and returns 4; no match returns 0.
  sqlite3_result_int64(ctx, at == std::string::npos ? 0 : start + utf8Len(tail.substr(0, at)));
}

void fnSpace(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  const long n = static_cast<long>(sqlite3_value_int64(argv[0]));
  // A count outside 1 to 999999 gives an empty string, which also bounds the allocation.
  resultText(ctx, std::string(n > 0 && n < 1000000 ? static_cast<size_t>(n) : 0, ' '));
}

void fnRepeat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string s = argText(argv[0]);
  const long n = static_cast<long>(sqlite3_value_int64(argv[1]));
  std::string out;
  // The size is tested before each append, so the result can pass the limit by up to one copy of
  // s.
  for (long i = 0; i < n && out.size() < 100000000; ++i) out += s;
  resultText(ctx, out);
}

void fnMod(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  const int64_t b = sqlite3_value_int64(argv[1]);
  // An integer remainder by zero is undefined in C++, so the result is NULL instead. Otherwise the
  // sign follows the dividend: MOD(-7, 3) is -1.
  if (b == 0) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]) % b);
}

void fnCeiling(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  const double d = sqlite3_value_double(argv[0]);
  // The cast cuts toward zero, so only a value cut downward needs the extra one: 2.1 is cut to 2
  // and becomes 3, while -2.1 is cut to -2, already its ceiling.
  const double c = static_cast<double>(static_cast<int64_t>(d));
  sqlite3_result_int64(ctx, static_cast<int64_t>(c < d ? c + 1 : c));
}

void fnPower(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  double r = 1, b = sqlite3_value_double(argv[0]);
  int64_t e = sqlite3_value_int64(argv[1]);
  // A negative exponent is multiplied out as a positive one and inverted at the end: POWER(2, -3)
  // builds 8 and returns 0.125.
  const bool neg = e < 0;
  if (neg) e = -e;
  while (e-- > 0) r *= b;
  sqlite3_result_double(ctx, neg ? 1 / r : r);
}

// Date parts through SQLite's own strftime, so every accepted date text works.
void datePart(sqlite3_context* ctx, sqlite3_value* v, const char* fmt) {
  sqlite3* db = sqlite3_context_db_handle(ctx);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT CAST(strftime(?, ?) AS INTEGER)", -1, &st, nullptr) != SQLITE_OK)
    return sqlite3_result_null(ctx);
  // SQLITE_STATIC is enough here, as fmt is a string literal from DATE_PART and outlives the
  // statement.
  sqlite3_bind_text(st, 1, fmt, -1, SQLITE_STATIC);
  sqlite3_bind_value(st, 2, v);
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
    sqlite3_result_int64(ctx, sqlite3_column_int64(st, 0));
  else
    sqlite3_result_null(ctx);
  sqlite3_finalize(st);
}

// Generates one SQL function per date part, differing only in the strftime format; for
// '2024-03-07' fnMonth gives 3 and fnDay gives 7.
#define DATE_PART(NAME, FMT)                                              \
  void NAME(sqlite3_context* ctx, int argc, sqlite3_value** argv) {       \
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);             \
    datePart(ctx, argv[0], FMT);                                          \
  }
DATE_PART(fnYear, "%Y")
DATE_PART(fnMonth, "%m")
DATE_PART(fnDay, "%d")
DATE_PART(fnHour, "%H")
DATE_PART(fnMinute, "%M")
DATE_PART(fnSecond, "%S")
DATE_PART(fnDayOfYear, "%j")

void fnNowPart(sqlite3_context* ctx, const char* fmt) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The time is UTC, in line with SQLite's own CURRENT_TIMESTAMP. gmtime_r fills a local struct,
  // so threads share no buffer.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  resultText(ctx, buf);
}
void fnCurdate(sqlite3_context* ctx, int, sqlite3_value**) { fnNowPart(ctx, "%Y-%m-%d"); }
void fnCurtime(sqlite3_context* ctx, int, sqlite3_value**) { fnNowPart(ctx, "%H:%M:%S"); }
void fnNow(sqlite3_context* ctx, int, sqlite3_value**) { fnNowPart(ctx, "%Y-%m-%d %H:%M:%S"); }
void fnDatabase(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, "main"); }
void fnUser(sqlite3_context* ctx, int, sqlite3_value**) {
  // The pointer is the one given to registerOdbcFunctions. It is read at each call, and a null one
  // yields an empty string.
  const auto* u = static_cast<const std::string*>(sqlite3_user_data(ctx));
  resultText(ctx, u ? *u : std::string());
}

// Underscore and dollar count as word characters, so wordAt finds no DATE in MY_DATE or DATE$1.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Whether the word w (upper case) starts at i of s, standing alone.
bool wordAt(const std::string& s, size_t i, const char* w) {
  const size_t n = std::strlen(w);
  // The length test comes first, so i may equal s.size(), as it can after skipSpace; the answer is
  // then false.
  if (i + n > s.size() || (i > 0 && isWordChar(s[i - 1])) || (i + n < s.size() && isWordChar(s[i + n])))
    return false;
  for (size_t k = 0; k < n; ++k)
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != w[k]) return false;
  return true;
}

size_t skipSpace(const std::string& s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Index of the parenthesis that closes the one at open, or npos.
size_t matchParen(const std::string& s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size();) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      i = skipQuoted(s, i);
      if (i == std::string::npos) return i;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i;
    ++i;
  }
  return std::string::npos;
}

// The position of the last " AS " at parenthesis depth 0 of s, or npos.
size_t lastTopLevelAs(const std::string& s) {
  // Only depth 0 counts: in CAST(a AS INTEGER) AS DATE the first AS stands inside parentheses and
  // the second is returned. The last one is kept because the target type follows it.
  size_t found = std::string::npos;
  int depth = 0;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      i = skipQuoted(s, i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && wordAt(s, i, "AS")) found = i;
    ++i;
  }
  return found;
}

// SQLite has no DATE type: CAST(x AS DATE) would give a number and DATE
// 'yyyy-mm-dd' is no literal to it.  Both become its date function.
std::string rewriteDates(const std::string& in) {
  std::string res;
  for (size_t i = 0; i < in.size();) {
    const char c = in[i];
    // Quoted text is copied whole, so the words CAST or DATE inside a literal or a quoted name
    // stay as they are.
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      size_t j = c == '[' ? in.find(']', i) : skipQuoted(in, i);
      if (c == '[' && j != std::string::npos) ++j;
      if (j == std::string::npos) j = in.size();
      res += in.substr(i, j - i);
      i = j;
      continue;
    }
    if (c == '-' && i + 1 < in.size() && in[i + 1] == '-') {
      size_t j = in.find('\n', i);
      if (j == std::string::npos) j = in.size();
      res += in.substr(i, j - i);
      i = j;
      continue;
    }
    if (wordAt(in, i, "CAST")) {
      const size_t open = skipSpace(in, i + 4);
      const size_t close = open < in.size() && in[open] == '(' ? matchParen(in, open) : std::string::npos;
      if (close != std::string::npos) {
        const std::string inner = in.substr(open + 1, close - open - 1);
        const size_t as = lastTopLevelAs(inner);
        if (as != std::string::npos && upper(trim(inner.substr(as + 2))) == "DATE") {
          // The operand goes through the same rewriting, since i jumps past the whole CAST:
          // CAST(CAST(x AS DATE) AS DATE) becomes date(date(x)). A CAST to another type falls
          // through to the word copy, and the scan then goes on into its parentheses.
          res += "date(" + rewriteDates(trim(inner.substr(0, as))) + ")";
          i = close + 1;
          continue;
        }
      }
    }
    if (wordAt(in, i, "DATE")) {
      const size_t quote = skipSpace(in, i + 4);
      // Needs white space between the word and the quote, which clause writes for {d '...'}. A
      // call such as date(x) is followed by a parenthesis instead and stays unchanged.
      if (quote > i + 4 && quote < in.size() && in[quote] == '\'') {
        const size_t end = skipQuoted(in, quote);
        if (end != std::string::npos) {
          res += "date(" + in.substr(quote, end - quote) + ")";
          i = end;
          continue;
        }
      }
    }
    if (isWordChar(c)) {
      // The rest of a word is copied whole, so no word is found inside another.
      size_t j = i;
      while (j < in.size() && isWordChar(in[j])) ++j;
      res += in.substr(i, j - i);
      i = j;
      continue;
    }
    res += c;
    ++i;
  }
  return res;
}

}  // namespace

bool translateEscapes(const std::string& in, std::string* out, std::string* error) {
  std::string plain;
  // Without a brace there is no escape to translate, but the dates are rewritten either way, as
  // CAST(x AS DATE) is ordinary SQL. *out is left alone on failure.
  if (in.find('{') == std::string::npos)
    plain = in;
  else if (!translate(in, &plain, error))
    return false;
  *out = rewriteDates(plain);
  return true;
}

// Tells for each select item whether it is a bare date(...) call; SELECT date(a) AS d, b FROM t
// gives true, false. The result can be shorter than the real column list, or empty when no
// top-level SELECT is found, so callers must check its size before indexing.
std::vector<bool> dateColumns(const std::string& sql) {
  std::vector<bool> out;
  // The first SELECT at depth 0 (a WITH's queries stand in parentheses).
  size_t i = 0;
  int depth = 0;
  bool found = false;
  while (i < sql.size() && !found) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      i = skipQuoted(sql, i);
      if (i == std::string::npos) return out;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && wordAt(sql, i, "SELECT")) {
      found = true;
      i += 6;
      break;
    }
    ++i;
  }
  if (!found) return out;
  i = skipSpace(sql, i);
  if (wordAt(sql, i, "DISTINCT")) i += 8;
  else if (wordAt(sql, i, "ALL")) i += 3;
  // These words end the select list when met at depth 0. With UNION and its kin the first SELECT
  // alone decides.
  static const char* const kEnds[] = {"FROM", "WHERE", "GROUP", "HAVING", "WINDOW", "ORDER", "LIMIT",
                                      "UNION", "EXCEPT", "INTERSECT"};
  size_t itemStart = i;
  depth = 0;
  // Records the item from itemStart up to end and returns whether it is a star, which stands for
  // an unknown number of columns. The caller then removes the entry just pushed.
  auto finish = [&](size_t end) {
    const std::string item = trim(sql.substr(itemStart, end - itemStart));
    // A whole date(...) call, with or without its alias.
    bool isDate = false;
    if (wordAt(item, 0, "DATE")) {
      const size_t open = skipSpace(item, 4);
      const size_t close = open < item.size() && item[open] == '(' ? matchParen(item, open) : std::string::npos;
      if (close != std::string::npos) {
        std::string rest = trim(item.substr(close + 1));
        if (wordAt(rest, 0, "AS")) rest = trim(rest.substr(2));
        bool alias = true;
        // What follows the call may only be one alias, so date(a) = b is no date item: its blanks
        // and equals sign fail this test.
        for (char ch : rest) alias = alias && (isWordChar(ch) || ch == '"');
        isDate = alias;
      }
    }
    out.push_back(isDate);
    return item == "*" || (item.size() > 1 && item.compare(item.size() - 2, 2, ".*") == 0);
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      i = skipQuoted(sql, i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // A closing parenthesis without its opener means the SELECT's surroundings have ended.
    if (depth < 0) break;
    if (depth == 0 && c == ';') break;
    bool end = false;
    if (depth == 0)
      for (const char* w : kEnds) end = end || wordAt(sql, i, w);
    if (end) break;
    if (depth == 0 && c == ',') {
      // Positions after a star are not known.
      if (finish(i)) {
        out.pop_back();
        return out;
      }
      itemStart = i + 1;
    }
    ++i;
  }
  // The last item has no comma after it and is recorded here. After an unclosed quote i is npos,
  // so the end is held to the text's size.
  if (finish(i > sql.size() ? sql.size() : i)) out.pop_back();
  return out;
}

void registerOdbcFunctions(sqlite3* db, const std::string* user) {
  // The deterministic flag lets SQLite reuse a result for equal arguments. The clock functions
  // must go without it, as their result changes between calls.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  struct F {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  // SQLite tells functions apart by name and argument count, hence two entries for LOCATE; -1 lets
  // CONCAT take a varying number of arguments.
  const F fns[] = {
      {"CONCAT", -1, fnConcat, true},     {"ODBC_LEFT", 2, fnLeft, true},
      {"ODBC_RIGHT", 2, fnRight, true},   {"LOCATE", 2, fnLocate, true},
      {"LOCATE", 3, fnLocate, true},      {"SPACE", 1, fnSpace, true},
      {"REPEAT", 2, fnRepeat, true},      {"MOD", 2, fnMod, true},
      {"ODBC_CEILING", 1, fnCeiling, true}, {"POWER", 2, fnPower, true},
      {"YEAR", 1, fnYear, true},          {"MONTH", 1, fnMonth, true},
      {"ODBC_DAYOFMONTH", 1, fnDay, true}, {"HOUR", 1, fnHour, true},
      {"MINUTE", 1, fnMinute, true},      {"SECOND", 1, fnSecond, true},
      {"DAYOFYEAR", 1, fnDayOfYear, true}, {"ODBC_CURDATE", 0, fnCurdate, false},
      {"ODBC_CURTIME", 0, fnCurtime, false}, {"ODBC_NOW", 0, fnNow, false},
      {"ODBC_DATABASE", 0, fnDatabase, false},
  };
  for (const auto& f : fns)
    sqlite3_create_function(db, f.name, f.args, f.deterministic ? flags : SQLITE_UTF8, nullptr,
                            f.fn, nullptr, nullptr);
  // The user of the session that owns db; the session outlives its database handle.
  sqlite3_create_function(db, "ODBC_USER", 0, SQLITE_UTF8, const_cast<std::string*>(user), fnUser,
                          nullptr, nullptr);
}

bool likeMatch(const std::string& pattern, const std::string& text) {
  // Iterative matcher with backtracking on the last '%'. Names are UTF-8: '_' takes a
  // whole character and backtracking moves by whole characters.
  size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto charLen = [&text](size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length; a stray continuation byte counts as one, and the min keeps a
    // cut-off character from running past the text.
    const size_t n = b >= 0xf0 && b < 0xf8 ? 4 : b >= 0xe0 && b < 0xf0 ? 3 : b >= 0xc0 && b < 0xe0 ? 2 : 1;
    return std::min(n, text.size() - at);
  };
  while (t < text.size()) {
    // A backslash makes the next pattern character literal, so \_ matches just an underscore. A
    // mismatch goes on to the backtracking below, and a backslash at the very end is compared as
    // itself.
    if (p < pattern.size() && pattern[p] == '\\' && p + 1 < pattern.size()) {
      if (lower(pattern[p + 1]) == lower(text[t])) {
        p += 2;
        ++t;
        continue;
      }
    } else if (p < pattern.size() && pattern[p] == '%') {
      starP = p++;
      starT = t;
      continue;
    } else if (p < pattern.size() && pattern[p] == '_') {
      ++p;
      t += charLen(t);
      continue;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
      continue;
    }
    if (starP == std::string::npos) return false;
    // Restarts just after the last '%', which now covers one more character of the text.
    p = starP + 1;
    starT += charLen(starT);
    t = starT;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // The text is used up here, so the match holds only if nothing but '%' was left in the pattern.
  return p == pattern.size();
}

}  // namespace standin
