// Bound columns through the unixODBC manager against the stand-in, on rows
// that mix every kind of value: a streamed text (above the stand-in's
// threshold) between inline ones, NULLs, decimals of every width, and a
// value too long for its buffer.  A fetch reads a row's values at once and
// must read on correctly after a column that only the general path can
// read; every binding shape must give the same values.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const int kStreamThreshold = 64;
const int kRows = 12;

// Row k's values: t is long (streamed) on every third row, NULL on every
// fourth; d runs through decimals of one to more than eight bytes.
std::string textOf(int k)
{
    if (k % 4 == 0)
        return "";
    std::string t = "t" + std::to_string(k);
    if (k % 3 == 0)
        t += std::string(kStreamThreshold * 2, static_cast<char>('a' + k % 26));
    return t;
}
bool textNull(int k) { return k % 4 == 0; }

// Exact in the stand-in's SQLite (doubles), from one byte to seven: as
// stored, and as SQL_C_CHAR reads them (no zero before a negative fraction).
struct DecimalCase {
    const char* stored;
    const char* read;
};
const DecimalCase kDecimals[] = {
    {"0.00", "0.00"},         {"-0.01", "-.01"},         {"12345.67", "12345.67"},
    {"-99999.99", "-99999.99"}, {"42949672.95", "42949672.95"}, {"-21474836.48", "-21474836.48"},
    {"9007199254740.99", "9007199254740.99"}, {"-9007199254740.99", "-9007199254740.99"},
    {"1.00", "1.00"},         {"-1.00", "-1.00"},        {"100.50", "100.50"},
    {"-2.50", "-2.50"},
};

std::string shortOf(int k) { return k == 6 ? std::string(30, 'x') : "s" + std::to_string(k * 7); }

bool fillTable(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    bool ok = sqlite3_exec(db,
                           "DROP TABLE IF EXISTS r; CREATE TABLE r(k INTEGER PRIMARY KEY, a INTEGER, t TEXT, "
                           "d DECIMAL(20,2), s VARCHAR(40))",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr) == SQLITE_OK;
    for (int k = 1; ok && k <= kRows; ++k) {
        const std::string t = textOf(k);
        const std::string s = shortOf(k);
        sqlite3_bind_int(st, 1, k);
        sqlite3_bind_int(st, 2, k * 1000 - 7);
        if (textNull(k))
            sqlite3_bind_null(st, 3);
        else
            sqlite3_bind_text(st, 3, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, kDecimals[k - 1].stored, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

struct Row {
    SQLINTEGER k;
    SQLLEN kInd;
    SQLINTEGER a;
    SQLLEN aInd;
    char t[kStreamThreshold * 4];
    SQLLEN tInd;
    char d[32];
    SQLLEN dInd;
    char s[12];  // row 6's value does not fit (after a streamed t)
    SQLLEN sInd;
};

struct BindCase {
    const char* name;
    unsigned columns;  // bit c-1: column c is bound
    SQLULEN rowset;
};

const BindCase kBindCases[] = {
    {"all_rowset_1", 0x1F, 1},
    {"all_rowset_5", 0x1F, 5},
    {"streamed_and_after", 0x1C, 1},
    {"last_only", 0x10, 1},
    {"first_and_last", 0x11, 3},
};

class BoundRows : public dmfixture::StandInTest, public ::testing::WithParamInterface<BindCase> {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY, {"--stream-threshold", std::to_string(kStreamThreshold)});
        ASSERT_TRUE(fillTable(standIn->database));
    }
    void SetUp() override { openSession(SQL_OV_ODBC3); }
};

TEST_P(BoundRows, EveryValueArrivesWhateverTheColumnsBeforeIt)
{
    const BindCase c = GetParam();
    std::vector<Row> rows(c.rowset);
    for (Row& r : rows)
        std::memset(&r, 0x5A, sizeof r);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(c.rowset), 0)));
    SQLULEN fetched = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
    Row& r0 = rows[0];
    if (c.columns & 1) {
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &r0.k, 0, &r0.kInd));
    }
    if (c.columns & 2) {
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, &r0.a, 0, &r0.aInd));
    }
    if (c.columns & 4) {
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_CHAR, r0.t, sizeof r0.t, &r0.tInd));
    }
    if (c.columns & 8) {
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 4, SQL_C_CHAR, r0.d, sizeof r0.d, &r0.dInd));
    }
    if (c.columns & 16) {
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 5, SQL_C_CHAR, r0.s, sizeof r0.s, &r0.sInd));
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, a, t, d, s FROM r ORDER BY k", SQL_NTS)))
        << dmfixture::records(SQL_HANDLE_STMT, stmt);

    int k = 0;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << dmfixture::records(SQL_HANDLE_STMT, stmt);
        for (SQLULEN i = 0; i < fetched; ++i) {
            ++k;
            const Row& r = rows[i];
            SCOPED_TRACE("row " + std::to_string(k));
            if (c.columns & 1) {
                EXPECT_EQ(k, r.k);
            }
            if (c.columns & 2) {
                EXPECT_EQ(k * 1000 - 7, r.a);
            }
            if (c.columns & 4) {
                if (textNull(k)) {
                    EXPECT_EQ(SQL_NULL_DATA, r.tInd);
                } else {
                    EXPECT_EQ(static_cast<SQLLEN>(textOf(k).size()), r.tInd);
                    EXPECT_EQ(textOf(k), std::string(r.t));
                }
            }
            if (c.columns & 8) {
                EXPECT_EQ(kDecimals[k - 1].read, std::string(r.d));
            }
            if (c.columns & 16) {
                const std::string s = shortOf(k);
                EXPECT_EQ(static_cast<SQLLEN>(s.size()), r.sInd);
                EXPECT_EQ(s.substr(0, sizeof r.s - 1), std::string(r.s));
                if (s.size() >= sizeof r.s) {
                    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
                }
            }
        }
    }
    EXPECT_EQ(kRows, k);
}

INSTANTIATE_TEST_SUITE_P(Bindings, BoundRows, ::testing::ValuesIn(kBindCases),
                         [](const ::testing::TestParamInfo<BindCase>& i) { return std::string(i.param.name); });

}  // namespace

#endif
