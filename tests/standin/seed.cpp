// The demo database: related tables with every declared type the service maps,
// a few thousand rows, NULLs, non-Latin text, long text and multi-megabyte blobs.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "service.h"

namespace standin {

namespace {

// A xorshift generator with a fixed start, so a given build produces the same data on each run.
// The state must not be zero, since zero maps to itself. Adding or removing a draw shifts the
// values that follow. Several draws in one argument list run in an order the language leaves open,
// so another compiler may place them differently.
struct Rng {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0 to n - 1, so n must be positive; 1 + range(12) is a month from 1 to 12.
  int range(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

const char* const kNames[] = {"Anna", "Bjørn", "Chloé", "Dmitri Иванов", "Eiko 山田",
                              "Fatima فاطمة", "Γιώργος", "Hans", "Ingrid", "José Núñez"};
const char* const kCountries[] = {"DE", "FR", "JP", "GR", "RU", "EG", "ES", "NO", "US", "CN"};

// Tables that refer to others are dropped before the ones they refer to, and IF EXISTS lets the
// script run on a new file as well as a seeded one. The INSERT statements below name no columns,
// so a column added or moved here must be matched in their markers and bind numbers.
const char kSchema[] = R"(
DROP VIEW IF EXISTS order_totals;
DROP TABLE IF EXISTS order_lines;
DROP TABLE IF EXISTS orders;
DROP TABLE IF EXISTS documents;
DROP TABLE IF EXISTS products;
DROP TABLE IF EXISTS customers;
CREATE TABLE customers (
  id INTEGER PRIMARY KEY,
  name NVARCHAR(60) NOT NULL,
  country CHAR(2),
  email VARCHAR(80),
  vip BIT,
  active BOOLEAN,
  since DATE,
  created TIMESTAMP(3),
  guid GUID,
  notes TEXT
);
CREATE TABLE products (
  id INTEGER PRIMARY KEY,
  code CHAR(8) NOT NULL UNIQUE,
  title NVARCHAR(80),
  short_name NCHAR(4),
  price DECIMAL(10,2),
  ratio NUMERIC(12,4),
  weight REAL,
  rating FLOAT,
  volume DOUBLE,
  stock SMALLINT,
  flags TINYINT,
  serial BIGINT,
  added DATE,
  cutoff TIME,
  cutoff_precise TIME(3),
  checksum BINARY(16),
  tag VARBINARY(32),
  description CLOB
);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  ordered_at TIMESTAMP,
  status VARCHAR(12),
  total DECIMAL(12,2)
);
CREATE TABLE order_lines (
  order_id INTEGER NOT NULL REFERENCES orders(id),
  line_no SMALLINT NOT NULL,
  product_id INTEGER NOT NULL REFERENCES products(id),
  quantity INTEGER NOT NULL,
  unit_price DECIMAL(10,2),
  PRIMARY KEY (order_id, line_no)
);
CREATE TABLE documents (
  id INTEGER PRIMARY KEY,
  title VARCHAR(100) NOT NULL,
  body TEXT,
  data BLOB
);
CREATE INDEX orders_by_customer ON orders(customer_id, ordered_at);
CREATE INDEX lines_by_product ON order_lines(product_id);
CREATE VIEW order_totals AS
  SELECT o.id AS order_id, c.name AS customer, o.total AS total
  FROM orders o JOIN customers c ON c.id = o.customer_id;
)";

// SQLite allocates the message, so it is copied into *err and then freed with sqlite3_free, which
// accepts null.
bool exec(sqlite3* db, const char* sql, std::string* err) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    *err = msg ? msg : "SQLite error";
    sqlite3_free(msg);
    return false;
  }
  return true;
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, which is why callers can pass
// temporaries and reuse buf for the next column.
void bindText(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

}  // namespace

// Schema and rows are written in one transaction, so when ok turns false the rollback also undoes
// the drops and an earlier seeding survives. Parents are filled before the rows that point at
// them, except that an order's lines precede the order itself.
bool seedDemo(const std::string& path, std::string* err) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *err = db ? sqlite3_errmsg(db) : "cannot open";
    // A failed open usually still returns a handle, which has to be closed after its message is
    // read.
    sqlite3_close_v2(db);
    return false;
  }
  bool ok = exec(db, "PRAGMA foreign_keys=OFF; BEGIN", err) && exec(db, kSchema, err);
  Rng rng;
  char buf[256];
  sqlite3_stmt* st = nullptr;
  const int kCustomers = 500, kProducts = 200, kOrders = 2000;
  if (ok && sqlite3_prepare_v2(db,
                               "INSERT INTO customers VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &st,
                               nullptr) == SQLITE_OK) {
    for (int i = 1; i <= kCustomers; ++i) {
      // A reset keeps the old bindings, so each pass binds every column again, NULLs included; a
      // skipped one would repeat the previous row's value.
      sqlite3_reset(st);
      sqlite3_bind_int(st, 1, i);
      bindText(st, 2, std::string(kNames[i % 10]) + " " + std::to_string(i));
      // NULLs fall on fixed rows (here 7, 14, 21 and so on), and the differing divisors give rows
      // with varied combinations of missing columns.
      if (i % 7 == 0) sqlite3_bind_null(st, 3); else bindText(st, 3, kCountries[rng.range(10)]);
      if (i % 5 == 0) sqlite3_bind_null(st, 4);
      else bindText(st, 4, "user" + std::to_string(i) + "@example.com");
      sqlite3_bind_int(st, 5, i % 3 == 0);
      if (i % 11 == 0) sqlite3_bind_null(st, 6); else sqlite3_bind_int(st, 6, i % 2);
      // Days stop at 28, so the date is valid in whatever month is drawn.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 2000 + rng.range(24), 1 + rng.range(12),
                    1 + rng.range(28));
      bindText(st, 7, buf);
      std::snprintf(buf, sizeof buf, "2023-%02d-%02d %02d:%02d:%02d.%03d", 1 + rng.range(12),
                    1 + rng.range(28), rng.range(24), rng.range(60), rng.range(60), rng.range(1000));
      bindText(st, 8, buf);
      // Laid out as a random (version 4) UUID: the fixed 4 is the version and the fixed a the
      // variant. The mask keeps 48 bits, which fill exactly the last 12 digits.
      std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(rng.next()),
                    rng.range(65536), rng.range(4096), rng.range(4096),
                    static_cast<unsigned long long>(rng.next() & 0xffffffffffffull));
      bindText(st, 9, buf);
      if (i % 4 == 0) sqlite3_bind_null(st, 10);
      else bindText(st, 10, "Kunde seit langem — 長年のお客様 — постоянный клиент #" + std::to_string(i));
      if (sqlite3_step(st) != SQLITE_DONE) ok = false;
    }
  }
  // Finalizing null does nothing, so this also holds when the block above was skipped.
  sqlite3_finalize(st);
  st = nullptr;
  if (ok && sqlite3_prepare_v2(db, "INSERT INTO products VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                               -1, &st, nullptr) == SQLITE_OK) {
    for (int i = 1; i <= kProducts; ++i) {
      sqlite3_reset(st);
      sqlite3_bind_int(st, 1, i);
      std::snprintf(buf, sizeof buf, "P%07d", i);
      bindText(st, 2, buf);
      bindText(st, 3, std::string(i % 3 ? "Widget " : "Gerät Ünïcødé ") + std::to_string(i));
      // Both values have four characters, but the first takes eight bytes in UTF-8, which shows up
      // code that measures NCHAR(4) in bytes.
      bindText(st, 4, i % 2 ? "ÄÖÜß" : "abcd");
      std::snprintf(buf, sizeof buf, "%d.%02d", rng.range(100000), rng.range(100));
      if (i % 13 == 0) sqlite3_bind_null(st, 5); else bindText(st, 5, buf);
      // The sign is written apart from the number, so that a whole part of 0 can still be
      // negative, as in -0.0417.
      std::snprintf(buf, sizeof buf, "%s%d.%04d", i % 9 == 0 ? "-" : "", rng.range(1000), rng.range(10000));
      bindText(st, 6, buf);
      sqlite3_bind_double(st, 7, rng.range(100000) / 100.0);
      sqlite3_bind_double(st, 8, rng.range(50) / 10.0);
      if (i % 17 == 0) sqlite3_bind_null(st, 9); else sqlite3_bind_double(st, 9, rng.range(1000000) / 7.0);
      // Covers the full signed 16-bit range, -32768 to 32767; the next column does the same for 8
      // bits.
      sqlite3_bind_int(st, 10, rng.range(65536) - 32768);
      sqlite3_bind_int(st, 11, rng.range(256) - 128);
      // The shift clears the top bit, so the value fits a signed 64-bit integer and can be negated
      // without overflow. Odd rows are positive, even rows negative or zero.
      sqlite3_bind_int64(st, 12, static_cast<int64_t>(rng.next() >> 1) * (i % 2 ? 1 : -1));
      std::snprintf(buf, sizeof buf, "20%02d-%02d-%02d", rng.range(24), 1 + rng.range(12), 1 + rng.range(28));
      bindText(st, 13, buf);
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", rng.range(24), rng.range(60), rng.range(60));
      bindText(st, 14, buf);
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", rng.range(24), rng.range(60), rng.range(60),
                    rng.range(1000));
      bindText(st, 15, buf);
      unsigned char bin[32];
      for (auto& b : bin) b = static_cast<unsigned char>(rng.next());
      sqlite3_bind_blob(st, 16, bin, 16, SQLITE_TRANSIENT);
      // The length is 1 to 32 bytes, within both bin and the declared VARBINARY(32).
      if (i % 6 == 0) sqlite3_bind_null(st, 17); else sqlite3_bind_blob(st, 17, bin, 1 + rng.range(32), SQLITE_TRANSIENT);
      std::string d;
      for (int k = 0; k < 1 + i % 20; ++k) d += "Beschreibung / описание / 説明 " + std::to_string(k) + ". ";
      bindText(st, 18, d);
      if (sqlite3_step(st) != SQLITE_DONE) ok = false;
    }
  }
  sqlite3_finalize(st);
  st = nullptr;
  sqlite3_stmt* lines = nullptr;
  if (ok && sqlite3_prepare_v2(db, "INSERT INTO orders VALUES (?,?,?,?,?)", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "INSERT INTO order_lines VALUES (?,?,?,?,?)", -1, &lines, nullptr) == SQLITE_OK) {
    static const char* kStatus[] = {"new", "paid", "shipped", "cancelled"};
    for (int i = 1; i <= kOrders; ++i) {
      const int nLines = 1 + rng.range(4);
      // Summed in whole cents to avoid rounding: 2 at 1999 and 1 at 250 make 4248, written as
      // 42.48. The stored total therefore equals the sum of the order's lines.
      int64_t totalCents = 0;
      for (int l = 1; l <= nLines; ++l) {
        const int qty = 1 + rng.range(10);
        const int cents = 100 + rng.range(100000);
        totalCents += static_cast<int64_t>(qty) * cents;
        sqlite3_reset(lines);
        sqlite3_bind_int(lines, 1, i);
        sqlite3_bind_int(lines, 2, l);
        // Product ids run from 1 to kProducts without gaps, so the drawn id exists; customer ids
        // below work the same way.
        sqlite3_bind_int(lines, 3, 1 + rng.range(kProducts));
        sqlite3_bind_int(lines, 4, qty);
        std::snprintf(buf, sizeof buf, "%d.%02d", cents / 100, cents % 100);
        bindText(lines, 5, buf);
        if (sqlite3_step(lines) != SQLITE_DONE) ok = false;
      }
      sqlite3_reset(st);
      sqlite3_bind_int(st, 1, i);
      sqlite3_bind_int(st, 2, 1 + rng.range(kCustomers));
      std::snprintf(buf, sizeof buf, "2024-%02d-%02d %02d:%02d:%02d", 1 + rng.range(12), 1 + rng.range(28),
                    rng.range(24), rng.range(60), rng.range(60));
      if (i % 50 == 0) sqlite3_bind_null(st, 3); else bindText(st, 3, buf);
      bindText(st, 4, kStatus[rng.range(4)]);
      std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(totalCents / 100),
                    static_cast<long long>(totalCents % 100));
      bindText(st, 5, buf);
      if (sqlite3_step(st) != SQLITE_DONE) ok = false;
    }
  }
  sqlite3_finalize(st);
  sqlite3_finalize(lines);
  st = nullptr;
  if (ok && sqlite3_prepare_v2(db, "INSERT INTO documents VALUES (?,?,?,?)", -1, &st, nullptr) == SQLITE_OK) {
    const size_t sizes[] = {0, 1000, 70000, 3 * 1024 * 1024, 5 * 1024 * 1024};
    for (int i = 1; i <= 5; ++i) {
      const size_t n = sizes[i - 1];
      sqlite3_reset(st);
      sqlite3_bind_int(st, 1, i);
      bindText(st, 2, "Document " + std::to_string(i) + " (" + std::to_string(n) + " bytes)");
      std::string text;
      // Whole units are added while they fit, then one-byte x characters fill the rest. The text
      // is exactly n bytes long and no multi-byte character is cut.
      const std::string unit = "Lorem ipsum — Ελληνικά — 日本語テキスト — ";
      while (text.size() + unit.size() <= n) text += unit;
      while (text.size() < n) text += 'x';
      if (i == 1) sqlite3_bind_null(st, 3); else bindText(st, 3, text);
      std::string data(n, '\0');
      for (auto& c : data) c = static_cast<char>(rng.next());
      // Document 1 has a blob of length zero and document 2 a NULL, so the two cases can be told
      // apart.
      if (i == 2) sqlite3_bind_null(st, 4);
      else sqlite3_bind_blob(st, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE) ok = false;
    }
  }
  sqlite3_finalize(st);
  // A failed row sets only ok, so its message is fetched here, before ROLLBACK can replace it. A
  // message already set by exec is kept.
  if (!ok && err->empty()) *err = sqlite3_errmsg(db);
  ok = ok && exec(db, "COMMIT", err);
  // Also reached when COMMIT itself fails. The result is ignored, since ROLLBACK merely reports an
  // error if no transaction is open.
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return ok;
}

}  // namespace standin
