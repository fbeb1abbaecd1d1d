// Batches of results through the unixODBC manager against the stand-in:
// every row of every result arrives, whether the result before it was read
// to its end, read in part or not read at all, at several rowset sizes, with
// values inline and values streamed (long texts above the stand-in's
// threshold, which a skipped row leaves with the service), and with the
// answer cut into pages so that skipping crosses continuations.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#if defined(KO_STANDIN_BINARY)

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

SQLPOINTER num(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// Long texts above this many bytes are streamed by the suite's stand-in.
const int kStreamThreshold = 100;
const size_t kShort = 40;
const size_t kLong = 300;
const int kRows[3] = {8, 10, 9};
const size_t kCell = kLong + 1;

// The text of row k of table t (1..3), n bytes.
std::string textOf(int t, int k, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 5 + static_cast<size_t>(t * 7 + k * 3)) % 26);
    return s;
}

// Tables r1..r3 (k, s TEXT short, l TEXT long), straight in the stand-in's file.
bool fillTables(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = true;
    for (int t = 1; ok && t <= 3; ++t) {
        const std::string name = "r" + std::to_string(t);
        const std::string create = "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name +
                                   "(k INTEGER PRIMARY KEY, s TEXT, l TEXT)";
        ok = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_stmt* st = nullptr;
        const std::string insert = "INSERT INTO " + name + " VALUES (?, ?, ?)";
        ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
        for (int k = 1; ok && k <= kRows[t - 1]; ++k) {
            const std::string s = textOf(t, k, kShort);
            const std::string l = textOf(t, k, kLong);
            sqlite3_bind_int(st, 1, k);
            sqlite3_bind_text(st, 2, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, l.data(), static_cast<int>(l.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(st) == SQLITE_DONE;
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ok;
}

enum class Read { Whole, Part, None };

struct BatchCase {
    const char* name;
    Read before;     // how each result before the one checked is read
    SQLULEN rowset;
    bool streamed;   // the text column is the long one
};

class BatchResults : public dmfixture::StandInTest, public ::testing::WithParamInterface<BatchCase> {
protected:
    static void SetUpTestSuite()
    {
        // Pages of about 1 KiB: a result spans several answers.
        startStandIn(KO_STANDIN_BINARY,
                     {"--stream-threshold", std::to_string(kStreamThreshold), "--page-bytes", "1024"});
        ASSERT_TRUE(fillTables(standIn->database));
    }

    void SetUp() override
    {
        StandInTest::SetUp();
        const SQLULEN rowset = GetParam().rowset;
        keys.assign(rowset, 0);
        texts.assign(rowset * kCell, '\0');
        keyLen.assign(rowset, 0);
        textLen.assign(rowset, 0);
        status.assign(rowset, 0);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, num(rowset), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, keys.data(), 0, keyLen.data()));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, texts.data(), static_cast<SQLLEN>(kCell),
                                          textLen.data()));
    }

    std::string batch() const
    {
        const char* column = GetParam().streamed ? "l" : "s";
        std::string sql;
        for (int t = 1; t <= 3; ++t)
            sql += std::string("SELECT k, ") + column + " FROM r" + std::to_string(t) + " ORDER BY k; ";
        return sql;
    }

    // Fetches rowsets of result t (at most `rowsets` of them, -1: to the end)
    // and checks every row; the keys seen go to seen.
    void fetchRows(int t, int rowsets, std::vector<int>* seen)
    {
        const size_t n = GetParam().streamed ? kLong : kShort;
        for (int i = 0; rowsets < 0 || i < rowsets; ++i) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                return;
            ASSERT_EQ(SQL_SUCCESS, rc) << dmfixture::records(SQL_HANDLE_STMT, stmt);
            ASSERT_GT(fetched, 0u);
            ASSERT_LE(fetched, GetParam().rowset);
            for (SQLULEN r = 0; r < fetched; ++r) {
                const int k = keys[r];
                SCOPED_TRACE("result " + std::to_string(t) + " key " + std::to_string(k));
                EXPECT_EQ(SQL_ROW_SUCCESS, status[r]);
                ASSERT_EQ(static_cast<SQLLEN>(n), textLen[r]);
                EXPECT_EQ(textOf(t, k, n), std::string(&texts[r * kCell], n));
                seen->push_back(k);
            }
        }
    }

    // Reads result t whole: keys 1..rows in order, then SQL_NO_DATA.
    void readWhole(int t)
    {
        std::vector<int> seen;
        ASSERT_NO_FATAL_FAILURE(fetchRows(t, -1, &seen));
        ASSERT_EQ(static_cast<size_t>(kRows[t - 1]), seen.size()) << "result " << t;
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(static_cast<int>(i) + 1, seen[i]) << "result " << t;
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    }

    // Reads result t as the case says for a result before the one checked.
    void readBefore(int t)
    {
        switch (GetParam().before) {
        case Read::Whole:
            ASSERT_NO_FATAL_FAILURE(readWhole(t));
            break;
        case Read::Part: {
            std::vector<int> seen;
            ASSERT_NO_FATAL_FAILURE(fetchRows(t, 1, &seen));
            ASSERT_EQ(std::min<size_t>(GetParam().rowset, static_cast<size_t>(kRows[t - 1])), seen.size());
            for (size_t i = 0; i < seen.size(); ++i)
                EXPECT_EQ(static_cast<int>(i) + 1, seen[i]);
            break;
        }
        case Read::None:
            break;
        }
    }

    std::vector<SQLINTEGER> keys;
    std::vector<char> texts;
    std::vector<SQLLEN> keyLen, textLen;
    std::vector<SQLUSMALLINT> status;
    SQLULEN fetched = 0;
};

// The results before result `checked` are read as the case says; that one
// and every one after it are read whole; then the batch ends.
TEST_P(BatchResults, EveryRowOfEveryResultArrives)
{
    const std::string sql = batch();
    for (int checked = 2; checked <= 3; ++checked) {
        SCOPED_TRACE("checking from result " + std::to_string(checked));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << dmfixture::records(SQL_HANDLE_STMT, stmt);
        for (int t = 1; t <= 3; ++t) {
            if (t > 1) {
                ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(stmt))
                    << "before result " << t << ": " << dmfixture::records(SQL_HANDLE_STMT, stmt);
            }
            if (t < checked)
                ASSERT_NO_FATAL_FAILURE(readBefore(t));
            else
                ASSERT_NO_FATAL_FAILURE(readWhole(t));
        }
        EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt));
        // The statement is free for the next execute.
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    }
}

std::vector<BatchCase> batchCases()
{
    static const char* const kRead[] = {"Whole", "Part", "None"};
    static std::vector<std::string> names;
    std::vector<BatchCase> cases;
    const Read reads[] = {Read::Whole, Read::Part, Read::None};
    names.reserve(18);
    for (int r = 0; r < 3; ++r)
        for (SQLULEN rowset : {1, 3, 7})
            for (bool streamed : {false, true}) {
                names.push_back(std::string(kRead[r]) + "Rowset" + std::to_string(rowset) +
                                (streamed ? "Streamed" : "Inline"));
                cases.push_back(BatchCase{names.back().c_str(), reads[r], rowset, streamed});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Reads, BatchResults, ::testing::ValuesIn(batchCases()),
                         [](const ::testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

}  // namespace

#endif
