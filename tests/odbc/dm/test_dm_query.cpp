// Queries of the shipped driver through the unixODBC manager against the
// stand-in on its demo database: every column of the demo tables read as
// text and as its default C type and compared with what SQLite itself holds,
// long values in pieces, ODBC escapes against SQLite's own functions, the
// service's errors, counts and further results, and a connection dropped in
// the middle of a result.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY) || defined(KO_STANDIN_SMOKE_BINARY)

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

#ifdef KO_STANDIN_BINARY
#include <sqlite3.h>
#endif

namespace {

#ifdef KO_STANDIN_BINARY
// KO_STANDIN_BINARY wins when both macros are defined, and it also brings in every test that
// compares with SQLite. With only the smoke macro set, the suite shrinks to the single smoke test,
// which needs no SQLite library.
const char* const kStandIn = KO_STANDIN_BINARY;
#else
const char* const kStandIn = KO_STANDIN_SMOKE_BINARY;
#endif

// One stand-in on the demo database for every test of a suite: results above
// 64 KiB arrive in pages and long values above 64 KiB are streamed, so the
// continuation paths run in every suite.
class Query : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(kStandIn, {"--seed-demo", "--page-bytes", "65536"}); }
    SQLRETURN connect(SQLHDBC handle)
    {
        // The string is a named local so that the pointer handed to SQLDriverConnect stays valid
        // for the whole call. SQL_DRIVER_NOPROMPT makes an incomplete connection text fail instead
        // of opening a dialog, which an unattended run could not answer.
        const std::string text = dmfixture::connectionText(standIn->port);
        return SQLDriverConnect(handle, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
    // SQLSTATE and native code of the first record; its text in lastMessage.
    std::string diag(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native = nullptr)
    {
        // Besides returning the state, this refreshes lastMessage, so a test must call it before
        // it looks at lastMessage. The assertions that stream both rely on the same order.
        return state(type, handle, native);
    }
    SQLRETURN exec(const std::string& sql) { return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS); }
    // Column c of the current row as text ("NULL" for NULL), read whole.
    std::string text(SQLUSMALLINT c)
    {
        // Call this once per column of a row: after a value has been read to its end, ODBC answers
        // SQL_NO_DATA for the same column, and a second call would return an empty string.
        std::string out;
        char piece[4096];
        for (;;) {
            SQLLEN length = 0;
            // Repeated calls for one column continue where the last one stopped. Each piece holds
            // at most 4095 bytes plus the terminator, so 10000 ASCII characters arrive as 4095,
            // 4095 and 1810. The first two calls answer SQL_SUCCESS_WITH_INFO, and the last
            // answers SQL_SUCCESS, which ends the loop.
            const SQLRETURN rc = SQLGetData(stmt, c, SQL_C_CHAR, piece, sizeof piece, &length);
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
            // EXPECT_TRUE only records the failure, so the loop has to be left here; a lasting
            // error would otherwise repeat forever.
            if (!SQL_SUCCEEDED(rc))
                return "FAILED";
            // This is tested before the append because nothing usable is in the buffer for a NULL.
            // A real text value "NULL" looks the same to the caller, as it does in
            // SqliteFile::rows, so the two sides still agree.
            if (length == SQL_NULL_DATA)
                return "NULL";
            out += piece;
            if (rc == SQL_SUCCESS)
                break;
        }
        return out;
    }
};

// The 32-bit set's smoke test: one row of every type, the join of the demo.
TEST_F(Query, SmokeOneRowOfEveryTypeAndAJoin)
{
    // The expected values in this test are literals, because it is also built where SQLite is not
    // linked in. Comparing with SQL_SUCCESS, not SQL_SUCCEEDED, makes an unexpected warning fail
    // the test too.
    ASSERT_EQ(SQL_SUCCESS, exec("SELECT id, code, price, weight, volume, stock, flags, serial, added, cutoff, "
                                "checksum FROM products WHERE id = 1"))
        << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns));
    EXPECT_EQ(11, columns);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    SQLINTEGER id = 0;
    SQLBIGINT serial = 0;
    SQL_DATE_STRUCT added{};
    // Columns are read in ascending order (1, 2, 8, 9, 11), since ODBC lets a driver refuse
    // SQLGetData for a column before the last one read. The buffer length is 0 because it is
    // ignored for fixed-size C types.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr));
    EXPECT_EQ(1, id);
    EXPECT_EQ("P0000001", text(2));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 8, SQL_C_SBIGINT, &serial, 0, nullptr));
    EXPECT_NE(0, serial);
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 9, SQL_C_TYPE_DATE, &added, 0, nullptr));
    EXPECT_GE(added.year, 1990);
    EXPECT_EQ(32u, text(11).size());
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    // Reaching SQL_NO_DATA does not close the cursor. Without this call the next SQLExecDirect on
    // the same statement would fail with an invalid cursor state.
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    ASSERT_EQ(SQL_SUCCESS, exec("SELECT COUNT(*) FROM orders o JOIN customers c ON c.id = o.customer_id"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("2000", text(1));
}

#ifdef KO_STANDIN_BINARY

// SQLite's own view of the demo database, opened read-only beside the stand-in.
class SqliteFile {
public:
    explicit SqliteFile(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~SqliteFile() { sqlite3_close_v2(db); }
    // Every row of the query, each value as SQLite's text ("NULL" for NULL,
    // upper-case hexadecimal for blobs).
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // The type is taken before any text is requested, because sqlite3_column_text may
                // convert the value and leave its reported type undefined.
                const int type = sqlite3_column_type(st, i);
                if (type == SQLITE_NULL) {
                    row.push_back("NULL");
                } else if (type == SQLITE_BLOB) {
                    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
                    // An empty blob leaves this string empty, which stays distinct from the "NULL"
                    // of a missing value.
                    std::string hex;
                    char b[3];
                    for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
                        // Two digits and the terminator fill b exactly; the byte 0x0A becomes
                        // "0A". The upper case matches both SQLite's hex() and the conversion in
                        // the long value test.
                        std::snprintf(b, sizeof b, "%02X", p[k]);
                        hex += b;
                    }
                    row.push_back(hex);
                } else {
                    // Passing the byte count explicitly keeps text whole even if it contains a
                    // zero byte. Numbers take this path too and come back in SQLite's own text
                    // form.
                    row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                              static_cast<size_t>(sqlite3_column_bytes(st, i))));
                }
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
    sqlite3* db = nullptr;
};

// Drops trailing zeros of a fraction and a bare point: "18:07:45.2680" and
// "18:07:45.268" compare equal, as do "5.00" and "5".
std::string trimFraction(std::string t)
{
    // Only a point followed by nothing but digits counts as a fraction, so other text is returned
    // unchanged. A value without a point, such as "100", also keeps its zeros, since stripping
    // them would change the number.
    const size_t dot = t.rfind('.');
    if (dot == std::string::npos || t.find_first_not_of("0123456789", dot + 1) != std::string::npos)
        return t;
    // The point found above stops this loop at the latest: "5.00" shrinks to "5." and the next
    // step removes the point, while "18:07:45.2680" stops at the 8.
    while (!t.empty() && t.back() == '0')
        t.pop_back();
    if (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

// Whether the driver's text of a value of SQL type sqlType stands for SQLite's.
bool sameText(SQLSMALLINT sqlType, const std::string& driver, const std::string& sqlite)
{
    // NULL is settled before the type switch. strtod turns "NULL" into 0, so a NULL on one side
    // would otherwise match a numeric 0 on the other.
    if (driver == "NULL" || sqlite == "NULL")
        return driver == sqlite;
    switch (sqlType) {
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
        const double a = std::strtod(driver.c_str(), nullptr);
        const double b = std::strtod(sqlite.c_str(), nullptr);
        // The tolerance is absolute for values up to 1 in size and relative above that. For a
        // SQL_REAL whose SQLite value is 250, the allowed difference is 1e-6 * 250 = 0.00025; for
        // 0.5 it is 1e-6. SQL_REAL gets the wider bound because it carries only single precision.
        const double tolerance = sqlType == SQL_REAL ? 1e-6 : 1e-12;
        return std::fabs(a - b) <= tolerance * std::fmax(1.0, std::fabs(b));
    }
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        // The two sides may write a different number of fractional digits for the same moment, so
        // only the digits that carry value are compared.
        return trimFraction(driver) == trimFraction(sqlite);
    case SQL_CHAR:
    case SQL_WCHAR: {
        // Fixed-length text may come back padded.
        std::string d = driver;
        // Only spaces beyond the length of SQLite's value are dropped. Trailing spaces that SQLite
        // itself holds must be present in the driver's text as well.
        while (d.size() > sqlite.size() && d.back() == ' ')
            d.pop_back();
        return d == sqlite;
    }
    default:
        return driver == sqlite;
    }
}

// One table for EveryTable. Rows of the two sides are compared by position, so order must name
// columns that leave no ties; order_lines needs two for that.
struct TableCase {
    const char* name;
    const char* columns;  // the same list for both sides
    const char* order;
};

// The long columns of documents are compared in their own test.
const TableCase kTables[] = {
    {"customers", "*", "id"},
    {"products", "*", "id"},
    {"orders", "*", "id"},
    {"order_lines", "*", "order_id, line_no"},
    {"documents", "id, title", "id"},
    {"order_totals", "*", "order_id"},
};

class EveryTable : public Query, public ::testing::WithParamInterface<TableCase> {
protected:
    static void SetUpTestSuite() { Query::SetUpTestSuite(); }
};

// Runs one SELECT both directly in SQLite and through the driver, then walks the two results in
// step. The SQL type described for each column picks the comparison rule in sameText.
TEST_P(EveryTable, EveryValueAsTextIsSQLitesValue)
{
    const TableCase& t = GetParam();
    const std::string sql = std::string("SELECT ") + t.columns + " FROM " + t.name + " ORDER BY " + t.order;
    SqliteFile file(standIn->database);
    const auto expected = file.rows(sql);
    // An empty table would let the test pass without comparing anything, and expected[0] below
    // needs at least one row.
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(SQL_SUCCESS, exec(sql)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns));
    // Equal column counts are what make expected[row][c - 1] valid in the loop below.
    ASSERT_EQ(expected[0].size(), static_cast<size_t>(columns));
    // ODBC numbers columns from 1, so the vector has one extra element and types[c] can be used
    // directly; types[0] stays unused.
    std::vector<SQLSMALLINT> types(static_cast<size_t>(columns) + 1);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, c, nullptr, 0, nullptr, &types[c], &size, nullptr, nullptr));
    }
    size_t row = 0;
    int mismatches = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
        // Stops the test before it indexes past the expected rows if the driver delivers more than
        // SQLite holds.
        ASSERT_LT(row, expected.size());
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            const std::string got = text(c);
            // The increment runs only when the texts differ, so each mismatch is counted but only
            // the first five are printed. With 12 differences there are five messages, and the
            // final check reports 12.
            if (!sameText(types[c], got, expected[row][c - 1]) && ++mismatches <= 5)
                ADD_FAILURE() << t.name << " row " << row << " column " << c << " (type " << types[c]
                              << "): driver '" << got << "' SQLite '" << expected[row][c - 1] << "'";
        }
        ++row;
    }
    // The loop ends on any code other than SQL_SUCCESS, so this check separates a normal end of
    // the result from an error part way through. The row count after it catches a result that ends
    // too early.
    EXPECT_EQ(SQL_NO_DATA, rc) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
    EXPECT_EQ(expected.size(), row);
    EXPECT_EQ(0, mismatches);
}

// The name of each case becomes part of the test's name, so it must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Demo, EveryTable, ::testing::ValuesIn(kTables),
                         [](const auto& p) { return std::string(p.param.name); });

// Each SQL type read as its default C type, against SQLite's value.
TEST_F(Query, DefaultCTypesCarrySQLitesValues)
{
    SqliteFile file(standIn->database);
    // Both queries must list the same columns in the same order, because e, targets, sizes and
    // lengths are all matched by position.
    const auto expected = file.rows("SELECT id, stock, flags, serial, weight, volume, added, cutoff_precise, "
                                    "price FROM products WHERE id = 7");
    ASSERT_EQ(1u, expected.size());
    const auto& e = expected[0];
    ASSERT_EQ(SQL_SUCCESS, exec("SELECT id, stock, flags, serial, weight, volume, added, cutoff_precise, price "
                                "FROM products WHERE id = 7"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    SQLINTEGER id = 0;
    SQLSMALLINT stock = 0;
    SQLSCHAR flags = 0;
    SQLBIGINT serial = 0;
    SQLREAL weight = 0;
    SQLDOUBLE volume = 0;
    SQL_DATE_STRUCT added{};
    SQL_TIME_STRUCT cutoff{};
    char price[32] = {};
    SQLLEN lengths[9] = {};
    // With SQL_C_DEFAULT the driver chooses the C type from the column's SQL type and takes the
    // size of a fixed type for granted. Each target must therefore be the variable of exactly that
    // type; a smaller one would be written past its end.
    void* targets[] = {&id, &stock, &flags, &serial, &weight, &volume, &added, &cutoff, price};
    // Only the character target needs a real size. The decimal price arrives as text, since
    // SQL_C_CHAR is the default C type for decimals.
    const SQLLEN sizes[] = {0, 0, 0, 0, 0, 0, 0, 0, sizeof price};
    for (SQLUSMALLINT c = 1; c <= 9; ++c)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_DEFAULT, targets[c - 1], sizes[c - 1], &lengths[c - 1])))
            << c << " " << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
    EXPECT_EQ(std::stol(e[0]), id);
    EXPECT_EQ(std::stol(e[1]), stock);
    EXPECT_EQ(std::stol(e[2]), flags);
    EXPECT_EQ(std::stoll(e[3]), serial);
    // The single-precision weight cannot reproduce SQLite's double exactly, while the double
    // volume is compared to within a few units in the last place.
    EXPECT_NEAR(std::stod(e[4]), weight, 1e-3);
    EXPECT_DOUBLE_EQ(std::stod(e[5]), volume);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", added.year, added.month, added.day);
    EXPECT_EQ(e[6], date);
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", cutoff.hour, cutoff.minute, cutoff.second);
    // SQL_TIME_STRUCT has no field for a fraction, so only the first eight characters take part:
    // "18:07:45.268" is compared as "18:07:45".
    EXPECT_EQ(e[7].substr(0, 8), time);
    EXPECT_NEAR(std::stod(e[8]), std::stod(price), 1e-9);
    // For a fixed-size type the length reported is the size of the C type, here 4 bytes for id and
    // 8 for serial.
    EXPECT_EQ(static_cast<SQLLEN>(sizeof id), lengths[0]);
    EXPECT_EQ(static_cast<SQLLEN>(sizeof serial), lengths[3]);
}

// One way to read a long column of documents. The column name also selects the expected value:
// "body" is compared as text, anything else as the hexadecimal form of data.
struct PieceCase {
    const char* name;
    const char* column;
    SQLSMALLINT cType;
    // Counted in bytes for every C type, including the wide one, and it includes the terminator
    // for character types. 65538 bytes hold 32768 UTF-16 units and a terminator; 1048577 bytes
    // hold 1048576 hexadecimal digits, which is 524288 bytes of the blob.
    SQLLEN bufferSize;
};

// Long text (UTF-8 narrow, UTF-16 wide) and long binary values of up to
// 5 MiB read back in pieces of odd sizes; the byte after each piece's room
// is a guard that must stay untouched.
const PieceCase kPieces[] = {
    {"text_narrow", "body", SQL_C_CHAR, 7919},
    {"text_wide", "body", SQL_C_WCHAR, 65538},
    {"blob_binary", "data", SQL_C_BINARY, 100003},
    {"blob_as_hex", "data", SQL_C_CHAR, 1048577},
};

class LongValues : public Query, public ::testing::WithParamInterface<PieceCase> {
protected:
    static void SetUpTestSuite() { Query::SetUpTestSuite(); }
};

// Fetches the documents in step with SQLite's rows, collects the raw bytes of each value piece by
// piece, and converts the whole to the form of the expected text only at the end. Converting late
// means a piece boundary cannot disturb the conversion.
TEST_P(LongValues, ComeBackWholeInPieces)
{
    const PieceCase& p = GetParam();
    SqliteFile file(standIn->database);
    const bool text = std::strcmp(p.column, "body") == 0;
    // The expected value as text: the body itself, or the blob in hexadecimal.
    const auto expected = file.rows(std::string("SELECT id, ") +
                                    (text ? "body" : "CASE WHEN data IS NULL THEN NULL ELSE hex(data) END") +
                                    " FROM documents ORDER BY id");
    ASSERT_EQ(5u, expected.size());
    ASSERT_EQ(SQL_SUCCESS, exec(std::string("SELECT id, ") + p.column + " FROM documents ORDER BY id"));
    // The additional byte past the size told to the driver is the guard.
    std::vector<unsigned char> buffer(static_cast<size_t>(p.bufferSize) + 1);
    for (const auto& e : expected) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
        std::string got;
        bool isNull = false;
        int pieces = 0;
        for (;;) {
            // The guard is set again before every call, so an overrun is pinned to the piece that
            // caused it.
            buffer[static_cast<size_t>(p.bufferSize)] = 0xA5;
            SQLLEN length = 0;
            const SQLRETURN rc = SQLGetData(stmt, 2, p.cType, buffer.data(), p.bufferSize, &length);
            // Checked ahead of the return code, so a write past the room is reported even when the
            // call itself failed.
            ASSERT_EQ(0xA5, buffer[static_cast<size_t>(p.bufferSize)]) << "written past the buffer";
            if (rc == SQL_NO_DATA)
                break;
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
            ++pieces;
            if (length == SQL_NULL_DATA) {
                isNull = true;
                break;
            }
            // A full piece ends at its terminator (text may stop short of the
            // room at a character boundary).
            size_t n = static_cast<size_t>(p.bufferSize);
            // The length tells the size of the piece only on SQL_SUCCESS. After a truncated piece
            // it gives what was left before the call, or SQL_NO_TOTAL. For 10000 ASCII bytes in a
            // room of 7919, the first call delivers 7918 but may report 10000; the second succeeds
            // and reports 2082.
            if (rc == SQL_SUCCESS && length != SQL_NO_TOTAL)
                n = static_cast<size_t>(length);
            // For a truncated piece n still counts the whole room, and strnlen cuts it at the
            // terminator. On the last piece the reported length excludes the terminator, so n does
            // not change. Binary pieces take neither branch: they have no terminator and may
            // contain zero bytes.
            if (p.cType == SQL_C_CHAR)
                n = strnlen(reinterpret_cast<const char*>(buffer.data()), n);
            else if (p.cType == SQL_C_WCHAR) {
                // The search moves by whole UTF-16 units. In the bytes 41 00 00 42 (U+0041,
                // U+4200) the two neighbouring zeros belong to different characters, and a
                // bytewise search would wrongly stop there.
                for (size_t i = 0; i + 1 < n; i += 2) {
                    if (buffer[i] == 0 && buffer[i + 1] == 0) {
                        n = i;
                        break;
                    }
                }
            }
            // The only warning accepted while pieces are read is 01004, data truncated.
            if (rc == SQL_SUCCESS_WITH_INFO) {
                EXPECT_EQ("01004", diag(SQL_HANDLE_STMT, stmt));
            }
            got.append(reinterpret_cast<const char*>(buffer.data()), n);
            if (rc == SQL_SUCCESS)
                break;
        }
        // The NULL case is finished here, as there are no bytes to compare. The next SQLFetch
        // moves on without the column being read further.
        if (e[1] == "NULL") {
            EXPECT_TRUE(isNull) << e[0];
            continue;
        }
        EXPECT_FALSE(isNull) << e[0];
        if (p.cType == SQL_C_WCHAR) {
            // UTF-16 back to UTF-8 for the comparison (the demo's text is in the BMP).
            std::string utf8;
            for (size_t i = 0; i + 1 < got.size(); i += 2) {
                // Joins two bytes, low byte first, into one unit. The casts through unsigned char
                // keep bytes of 0x80 and above from being sign-extended into the upper bits.
                const unsigned u = static_cast<unsigned char>(got[i]) | static_cast<unsigned>(static_cast<unsigned char>(got[i + 1])) << 8;
                if (u < 0x80) {
                    utf8 += static_cast<char>(u);
                } else if (u < 0x800) {
                    // The two-byte form: U+00E9 becomes 0xC0 | 3 = C3, followed by 0x80 | 0x29 =
                    // A9.
                    utf8 += static_cast<char>(0xC0 | (u >> 6));
                    utf8 += static_cast<char>(0x80 | (u & 0x3F));
                } else {
                    // The three-byte form: U+20AC gives E2, 82 and AC.
                    utf8 += static_cast<char>(0xE0 | (u >> 12));
                    utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                    utf8 += static_cast<char>(0x80 | (u & 0x3F));
                }
            }
            got = utf8;
        }
        // The bytes collected from SQL_C_BINARY are turned into the upper-case digits that hex()
        // produced on SQLite's side.
        if (p.cType == SQL_C_BINARY) {
            std::string hex;
            char b[3];
            for (unsigned char ch : got) {
                std::snprintf(b, sizeof b, "%02X", ch);
                hex += b;
            }
            got = hex;
        }
        EXPECT_EQ(e[1].size(), got.size()) << "document " << e[0];
        // EXPECT_TRUE keeps a failure from printing both values, which can be megabytes long. The
        // size check before it already shows whether data was lost or added.
        EXPECT_TRUE(e[1] == got) << "document " << e[0] << " in " << pieces << " pieces";
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

INSTANTIATE_TEST_SUITE_P(Documents, LongValues, ::testing::ValuesIn(kPieces),
                         [](const auto& p) { return std::string(p.param.name); });

// A pair of expressions that must give the same text. Each is placed directly after "SELECT ", so
// it has to be a single expression; that is why the outer join is wrapped in a counting subquery.
struct EscapeCase {
    const char* name;
    const char* escaped;    // through the driver
    const char* reference;  // SQLite's own form of the same expression
};

// The references are evaluated by SQLite instead of being written as results: substr('abcdef', -2)
// yields "ef" for RIGHT. For USER the reference is a plain literal, because SQLite has no such
// function.
const EscapeCase kEscapes[] = {
    {"ucase", "{fn UCASE('abc')}", "upper('abc')"},
    {"lcase", "{fn LCASE('AbC')}", "lower('AbC')"},
    {"left", "{fn LEFT('abcdef', 2)}", "substr('abcdef', 1, 2)"},
    {"right", "{fn RIGHT('abcdef', 2)}", "substr('abcdef', -2)"},
    {"length", "{fn LENGTH('abc')}", "length('abc')"},
    {"concat", "{fn CONCAT('ab', 'cd')}", "'ab' || 'cd'"},
    {"abs", "{fn ABS(-7)}", "abs(-7)"},
    {"user", "{fn USER()}", "'test'"},
    {"date", "{d '2020-01-02'}", "'2020-01-02'"},
    {"timestamp", "{ts '2020-01-02 03:04:05'}", "'2020-01-02 03:04:05'"},
    {"convert", "{fn CONVERT(42, SQL_VARCHAR)}", "CAST(42 AS TEXT)"},
    {"outer_join", "(SELECT COUNT(*) FROM {oj customers c LEFT OUTER JOIN orders o ON o.customer_id = c.id})",
     "(SELECT COUNT(*) FROM customers c LEFT OUTER JOIN orders o ON o.customer_id = c.id)"},
};

class Escapes : public Query, public ::testing::WithParamInterface<EscapeCase> {
protected:
    static void SetUpTestSuite() { Query::SetUpTestSuite(); }
};

// Both sides are compared as text, so a numeric answer such as that of ABS(-7) is checked as "7"
// whatever type the driver gives the column.
TEST_P(Escapes, AnswerWhatSQLiteAnswers)
{
    SqliteFile file(standIn->database);
    const auto expected = file.rows(std::string("SELECT ") + GetParam().reference);
    ASSERT_EQ(1u, expected.size());
    ASSERT_EQ(SQL_SUCCESS, exec(std::string("SELECT ") + GetParam().escaped))
        << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(expected[0][0], text(1));
}

INSTANTIATE_TEST_SUITE_P(Forms, Escapes, ::testing::ValuesIn(kEscapes),
                         [](const auto& p) { return std::string(p.param.name); });

// The service's errors reach the application with their SQLSTATE, native
// code and text; the statement stays usable.
TEST_F(Query, ServiceErrorsCarryStateNativeCodeAndText)
{
    struct Case {
        const char* sql;
        const char* state;
        const char* text;
    } cases[] = {
        {"SELECT * FROM no_such_table", "42000", "no such table"},
        {"INSERT INTO customers (id, name) VALUES (1, 'dup')", "23000", "UNIQUE"},
        {"SELEKT 1", "42000", "syntax error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQL_ERROR, exec(c.sql)) << c.sql;
        SQLINTEGER native = 0;
        // This call also loads lastMessage, which the checks on the text below depend on.
        EXPECT_EQ(c.state, diag(SQL_HANDLE_STMT, stmt, &native)) << c.sql << ": " << lastMessage;
        EXPECT_NE(std::string::npos, lastMessage.find(c.text)) << lastMessage;
        EXPECT_NE(0, native) << c.sql;
        // The message must not begin with a bracket, which is how ODBC components mark their own
        // name in front of a text. find returns 0 only for a match at the very start.
        EXPECT_EQ(0u, lastMessage.find('[')) << "the driver's prefix: " << lastMessage;
    }
    // Runs on the same statement handle without any reset in between, which shows that three
    // failures in a row have not left it in a bad state.
    ASSERT_EQ(SQL_SUCCESS, exec("SELECT 1"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("1", text(1));
}

// Counts of changes, a prepared query executed twice (its description read
// once), and the description of a prepared statement before its execute.
TEST_F(Query, CountsPreparedQueriesAndDescriptions)
{
    // The scratch table lives in the database shared by the whole suite. It has a name of its own
    // and is dropped at the end, since creating it again would fail while it exists.
    ASSERT_EQ(SQL_SUCCESS, exec("CREATE TABLE scratch_counts (k INTEGER, v VARCHAR(10))"))
        << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
    ASSERT_EQ(SQL_SUCCESS, exec("INSERT INTO scratch_counts VALUES (1, 'a'), (2, 'b'), (3, NULL)"));
    SQLLEN count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    EXPECT_EQ(3, count);
    // Matches the rows with k 2 and 3, hence the count of 2. It also replaces the NULL of row 3,
    // which is why the prepared query later sees "3=z".
    ASSERT_EQ(SQL_SUCCESS, exec("UPDATE scratch_counts SET v = 'z' WHERE k >= 2"));
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    EXPECT_EQ(2, count);
    // Under ODBC 3 a change that touches no row answers no data.
    EXPECT_EQ(SQL_NO_DATA, exec("DELETE FROM scratch_counts WHERE k > 100"));

    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)"SELECT k, v FROM scratch_counts ORDER BY k", SQL_NTS));
    SQLSMALLINT columns = 0;
    // Asked before any SQLExecute, so the driver has to obtain the description from the prepared
    // text alone.
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
    EXPECT_EQ(2, columns);
    SQLCHAR name[32] = {};
    SQLSMALLINT type = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 2, name, sizeof name, nullptr, &type, nullptr, nullptr, nullptr));
    EXPECT_STREQ("v", reinterpret_cast<char*>(name));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
        std::string seen;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            seen += text(1) + "=" + text(2) + ";";
        EXPECT_EQ("1=a;2=z;3=z;", seen) << "round " << round;
        // The prepared statement can be executed again only after its cursor is closed; the
        // preparation itself survives the close.
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    }
    ASSERT_EQ(SQL_SUCCESS, exec("DROP TABLE scratch_counts"));
}

// The same text run again after the table changed describes the new layout
// (count, names longer and shorter, types, sizes); run again unchanged it
// describes the same one.  Character columns are checked by size only.
TEST_F(Query, RepeatedTextDescribesEachAnsweredLayout)
{
    struct Column {
        const char* name;
        SQLSMALLINT type; // 0: a character type, not checked
        SQLULEN size;     // 0: not checked
    };
    // One step of the sequence: an optional new table and the columns the unchanged SELECT must
    // then describe. The order of the steps matters, because each one is meant to differ from, or
    // repeat, the one before it.
    struct Layout {
        const char* create; // null: the table stays as it is
        std::vector<Column> columns;
    } const layouts[] = {
        {"CREATE TABLE scratch_layout (abcdef INTEGER, b VARCHAR(10))", {{"abcdef", SQL_INTEGER, 0}, {"b", 0, 10}}},
        {nullptr, {{"abcdef", SQL_INTEGER, 0}, {"b", 0, 10}}},
        {"CREATE TABLE scratch_layout (abc INTEGER, b VARCHAR(30))", {{"abc", SQL_INTEGER, 0}, {"b", 0, 30}}},
        {"CREATE TABLE scratch_layout (abcdefgh DOUBLE)", {{"abcdefgh", SQL_DOUBLE, 0}}},
        {nullptr, {{"abcdefgh", SQL_DOUBLE, 0}}},
        {"CREATE TABLE scratch_layout (a VARCHAR(5), abcdefgh INTEGER, c DOUBLE)",
         {{"a", 0, 5}, {"abcdefgh", SQL_INTEGER, 0}, {"c", SQL_DOUBLE, 0}}},
    };
    bool created = false;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.create != nullptr ? layout.create : "unchanged");
        if (layout.create != nullptr) {
            // The first layout has no table to drop; every later one with a CREATE replaces the
            // table of an earlier step.
            if (created) {
                ASSERT_EQ(SQL_SUCCESS, exec("DROP TABLE scratch_layout")) << diag(SQL_HANDLE_STMT, stmt);
            }
            ASSERT_EQ(SQL_SUCCESS, exec(layout.create)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
            created = true;
        }
        // The text is identical in each round, so a description remembered by text alone would
        // show the previous layout after the table has changed.
        ASSERT_EQ(SQL_SUCCESS, exec("SELECT * FROM scratch_layout")) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &count));
        ASSERT_EQ(static_cast<SQLSMALLINT>(layout.columns.size()), count);
        for (size_t i = 0; i < layout.columns.size(); ++i) {
            const Column& want = layout.columns[i];
            const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
            SQLCHAR name[64] = {};
            SQLSMALLINT length = 0, type = 0;
            SQLULEN size = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, n, name, sizeof name, &length, &type, &size, nullptr, nullptr));
            EXPECT_STREQ(want.name, reinterpret_cast<char*>(name)) << "column " << n;
            // The length is checked apart from the name because it could remain from an earlier
            // layout. When "abcdef" gives way to "abc", it must fall from 6 to 3.
            EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(want.name)), length) << "column " << n;
            if (want.type != 0) {
                EXPECT_EQ(want.type, type) << "column " << n;
            }
            if (want.size != 0) {
                EXPECT_EQ(want.size, size) << "column " << n;
            }
            // Label, name and base column name are separate descriptor fields. They coincide here
            // because the SELECT uses no aliases, so all three must follow the new layout.
            for (SQLUSMALLINT field : {SQL_DESC_LABEL, SQL_DESC_NAME, SQL_DESC_BASE_COLUMN_NAME}) {
                SQLCHAR text[64] = {};
                SQLSMALLINT bytes = 0;
                ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, n, field, text, sizeof text, &bytes, nullptr)));
                EXPECT_STREQ(want.name, reinterpret_cast<char*>(text)) << "column " << n << " field " << field;
            }
            SQLCHAR table[64] = {};
            SQLSMALLINT bytes = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, n, SQL_DESC_TABLE_NAME, table, sizeof table, &bytes, nullptr)));
            EXPECT_STREQ("scratch_layout", reinterpret_cast<char*>(table)) << "column " << n;
        }
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    }
    ASSERT_EQ(SQL_SUCCESS, exec("DROP TABLE scratch_layout"));
}

// The same text over a table whose columns keep their names but change one
// field at a time (type, size, scale) describes each answer;
// run again unchanged it gives the same answers field for field.
TEST_F(Query, RepeatedTextDescribesFieldChangesUnderTheSameNames)
{
    // What SQLDescribeCol reports about one column, gathered so that two descriptions can be
    // compared as a whole.
    struct Described {
        std::string name;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        bool operator==(const Described& o) const
        {
            return name == o.name && type == o.type && size == o.size && digits == o.digits && nullable == o.nullable;
        }
    };
    const char* const creates[] = {
        "CREATE TABLE scratch_fields (k INTEGER, v VARCHAR(10))",
        "CREATE TABLE scratch_fields (k INTEGER, v VARCHAR(11))",
        "CREATE TABLE scratch_fields (k DOUBLE, v VARCHAR(11))",
        "CREATE TABLE scratch_fields (k DECIMAL(9,2), v VARCHAR(11))",
        "CREATE TABLE scratch_fields (k DECIMAL(9,3), v VARCHAR(11))",
    };
    // An ASSERT leaves only the lambda and needs it to return void. The result therefore goes out
    // through the pointer, and callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test
    // as well.
    auto describe = [&](std::vector<Described>* out) {
        out->clear();
        ASSERT_EQ(SQL_SUCCESS, exec("SELECT k, v FROM scratch_fields")) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &count));
        ASSERT_EQ(2, count);
        for (SQLUSMALLINT n = 1; n <= 2; ++n) {
            SQLCHAR name[64] = {};
            Described d;
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, n, name, sizeof name, nullptr, &d.type, &d.size, &d.digits,
                                                  &d.nullable));
            d.name = reinterpret_cast<char*>(name);
            out->push_back(d);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    };
    std::vector<std::vector<Described>> seen;
    bool created = false;
    for (const char* create : creates) {
        SCOPED_TRACE(create);
        if (created) {
            ASSERT_EQ(SQL_SUCCESS, exec("DROP TABLE scratch_fields")) << diag(SQL_HANDLE_STMT, stmt);
        }
        ASSERT_EQ(SQL_SUCCESS, exec(create)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
        created = true;
        std::vector<Described> first, again;
        ASSERT_NO_FATAL_FAILURE(describe(&first));
        // The second run has the same text and the same table, so a difference could only come
        // from the way the driver obtains or keeps the description.
        ASSERT_NO_FATAL_FAILURE(describe(&again));
        // Indexing is valid here because describe has already asserted exactly two columns.
        EXPECT_EQ("k", first[0].name);
        EXPECT_EQ("v", first[1].name);
        EXPECT_TRUE(first == again) << "an unchanged run describes differently";
        // Each step changes one field, so each answer differs from the one before.
        if (!seen.empty()) {
            EXPECT_FALSE(first == seen.back()) << "the change is not described";
        }
        seen.push_back(first);
    }
    ASSERT_EQ(5u, seen.size());
    // The first index is the step in creates and the second the column, from 0: seen[0][1] is v as
    // VARCHAR(10), and seen[3][0] is k as DECIMAL(9,2) with 2 digits. These checks make sure the
    // reported change is the right one and not merely some difference.
    EXPECT_EQ(10u, seen[0][1].size);
    EXPECT_EQ(11u, seen[1][1].size);
    EXPECT_EQ(SQL_INTEGER, seen[1][0].type);
    EXPECT_EQ(SQL_DOUBLE, seen[2][0].type);
    EXPECT_EQ(2, seen[3][0].digits);
    EXPECT_EQ(3, seen[4][0].digits);
    ASSERT_EQ(SQL_SUCCESS, exec("DROP TABLE scratch_fields"));
}

// New texts on one statement describe fewer and then more columns than
// before: a column in a slot that held another text's column carries none
// of that column's names (label, base column, table).
TEST_F(Query, NewTextsDescribeOnlyTheirOwnColumnNames)
{
    ASSERT_EQ(SQL_SUCCESS, exec("CREATE TABLE scratch_slots (alpha INTEGER, beta INTEGER, gamma INTEGER)"))
        << diag(SQL_HANDLE_STMT, stmt);
    // The steps go through 3, 1, 3, 2 and 3 columns and switch between table columns and computed
    // ones, so each slot is reused with different names. Computed columns belong to no table and
    // must report an empty table name.
    struct Step {
        const char* sql;
        std::vector<const char*> labels;
        const char* table; // every column's table name
    } const steps[] = {
        {"SELECT * FROM scratch_slots", {"alpha", "beta", "gamma"}, "scratch_slots"},
        {"SELECT 1 AS one", {"one"}, ""},
        {"SELECT 7 AS first, 8 AS second, 9 AS third", {"first", "second", "third"}, ""},
        {"SELECT gamma, alpha FROM scratch_slots", {"gamma", "alpha"}, "scratch_slots"},
        {"SELECT * FROM scratch_slots", {"alpha", "beta", "gamma"}, "scratch_slots"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sql);
        ASSERT_EQ(SQL_SUCCESS, exec(step.sql)) << diag(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &count));
        ASSERT_EQ(static_cast<SQLSMALLINT>(step.labels.size()), count);
        for (size_t i = 0; i < step.labels.size(); ++i) {
            const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
            // One buffer serves all three fields. If the driver left it untouched for a computed
            // column's table name, the label from the call before would still be in it and the
            // comparison with "" would fail.
            SQLCHAR text[64] = {};
            SQLSMALLINT bytes = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, n, SQL_DESC_LABEL, text, sizeof text, &bytes, nullptr)));
            EXPECT_STREQ(step.labels[i], reinterpret_cast<char*>(text)) << "column " << n;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, n, SQL_DESC_NAME, text, sizeof text, &bytes, nullptr)));
            EXPECT_STREQ(step.labels[i], reinterpret_cast<char*>(text)) << "column " << n;
            ASSERT_TRUE(
                SQL_SUCCEEDED(SQLColAttribute(stmt, n, SQL_DESC_TABLE_NAME, text, sizeof text, &bytes, nullptr)));
            EXPECT_STREQ(step.table, reinterpret_cast<char*>(text)) << "column " << n;
        }
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    }
    ASSERT_EQ(SQL_SUCCESS, exec("DROP TABLE scratch_slots"));
}

// Closing a cursor whose result the service still holds in pages releases
// it with a clear; the statement then runs the next query.
TEST_F(Query, ClosingAPagedResultClearsItOnTheService)
{
    // The join has to be larger than one page of 65536 bytes, and only one row is fetched, so the
    // service still holds the rest when the cursor is closed.
    ASSERT_EQ(SQL_SUCCESS, exec("SELECT o.id, c.notes FROM orders o JOIN customers c ON c.id = o.customer_id"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    standIn->get("/standin/received?clear=1");
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt)) << diag(SQL_HANDLE_STMT, stmt) << " " << lastMessage;
    // find must return 0, so the clear has to be the first request recorded after the record was
    // emptied.
    EXPECT_EQ(0u, standIn->get("/standin/received").find("GET clear auth=yes"));
    ASSERT_EQ(SQL_SUCCESS, exec("SELECT COUNT(*) FROM customers"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("500", text(1));
    // A result read to its end needs no clear.
    ASSERT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    standIn->get("/standin/received?clear=1");
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    EXPECT_EQ("", standIn->get("/standin/received"));
}

// A page of a result that never arrives: the fetch fails with 08S01 and the
// driver serves a new connection afterwards.
TEST_F(Query, DroppedConnectionInTheMiddleOfAResult)
{
    ASSERT_EQ(SQL_SUCCESS, exec("SELECT o.id, c.name, c.notes FROM orders o JOIN customers c ON c.id = o.customer_id"));
    // Set only after the execute has succeeded, so the rows already delivered can be fetched and
    // the fault strikes when the driver asks for more.
    standIn->get("/standin/fault?add=drop:continue:*");
    SQLRETURN rc;
    int rows = 0;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS)
        ++rows;
    standIn->get("/standin/fault?clear=1");
    ASSERT_EQ(SQL_ERROR, rc) << rows;
    // At least one row must have come through, which shows that the failure happened within the
    // result and not at its start.
    EXPECT_GT(rows, 0);
    EXPECT_EQ("08S01", diag(SQL_HANDLE_STMT, stmt)) << lastMessage;
    // The diagnostic had to be read first, as it goes away with the handle. The member is then set
    // to null so that it does not name a freed statement if an assertion below ends the test
    // early.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HANDLE;
    SQLDisconnect(dbc);

    // The same connection handle is connected again and given a new statement; the full count of
    // orders shows that nothing of the broken result remains.
    ASSERT_TRUE(SQL_SUCCEEDED(connect(dbc))) << diag(SQL_HANDLE_DBC, dbc) << " " << lastMessage;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    ASSERT_EQ(SQL_SUCCESS, exec("SELECT COUNT(*) FROM orders"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("2000", text(1));
}

#endif  // KO_STANDIN_BINARY

}  // namespace

#endif
