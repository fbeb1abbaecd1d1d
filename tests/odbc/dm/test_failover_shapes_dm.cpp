// Statements of every shape across a failover, through the unixODBC manager
// against two stand-ins that share one database file (primary on
// 127.0.0.2, alternate on 127.0.0.1), with answers paged and long values
// streamed.  Each case states what every later call on the statement
// returns: the row it names or an error, never another row's value, and
// never a function sequence error on a close.  Shapes: a forward-only
// block read by SQLSetPos and SQLGetData or bound, a block of streamed long
// values, a query whose parameter came at execution, and cursors closed by
// a cancel, a close or a commit, and a change of every row of a rowset; the
// failover met by the statement itself or by another one, in FailoverMode 1
// and 2.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::logins;
using dmfixture::records;

constexpr int kBlockRows = 120;
constexpr int kLobRows = 12;
constexpr int kNums = 3000;
constexpr SQLULEN kMaxRowset = 50;

// The payload of row id of fs_rows: distinct for every row, short enough
// to travel inline, long enough that a few dozen rows fill an answer page.
std::string payloadOf(int id) { return "payload of row " + std::to_string(id) + " " + std::string(60, '-'); }

// The body of row id of fs_lobs: NULL for row 1, else a letter of its own
// repeated to a length of its own, above the streaming threshold.
bool lobIsNull(int id) { return id == 1; }
std::string lobOf(int id) { return std::string(static_cast<size_t>(150 + id * 37), static_cast<char>('a' + id % 26)); }

// The first SQLSTATE of the records, "" when there is none.
std::string firstState(SQLSMALLINT type, SQLHANDLE handle)
{
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length)))
        return "";
    return reinterpret_cast<char*>(state);
}

class FailoverShapes : public dmfixture::TwoHostsTest {
protected:
    static void SetUpTestSuite()
    {
        seeded = false;
        startHosts(kStandIn, "/tmp/ko_failover_shapes_XXXXXX", {"--page-bytes", "3000", "--stream-threshold", "100"});
    }
    static void TearDownTestSuite() { stopHosts(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TwoHostsTest::SetUp());
        if (!seeded) {
            ASSERT_NO_FATAL_FAILURE(seed());
            seeded = true;
        }
        alternate->get("/standin/received?clear=1");
    }
    // The tables, written once through the alternate.
    void seed()
    {
        SQLHDBC c = side;
        const std::string rows = std::to_string(kBlockRows), lobs = std::to_string(kLobRows),
                          nums = std::to_string(kNums);
        for (const std::string& sql : {
                 std::string("CREATE TABLE fs_rows (id INTEGER, payload VARCHAR(100))"),
                 "INSERT INTO fs_rows WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + rows +
                     ") SELECT n, 'payload of row ' || n || ' ' || replace(hex(zeroblob(30)), '0', '-') FROM c",
                 std::string("CREATE TABLE fs_lobs (id INTEGER, body TEXT)"),
                 "INSERT INTO fs_lobs WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + lobs +
                     ") SELECT n, CASE WHEN n = 1 THEN NULL ELSE substr(replace(hex(zeroblob(150 + n * 37)), '0', "
                     "char(97 + n % 26)), 1, 150 + n * 37) END FROM c",
                 std::string("CREATE TABLE fs_nums (n INTEGER)"),
                 "INSERT INTO fs_nums WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + nums +
                     ") SELECT n FROM c"})
            ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(c, sql))) << sql << "\n" << records(SQL_HANDLE_DBC, c);
        EXPECT_EQ(dmfixture::scalar(c, "SELECT payload FROM fs_rows WHERE id = 7"), payloadOf(7));
        EXPECT_EQ(dmfixture::scalar(c, "SELECT length(body) FROM fs_lobs WHERE id = 5"),
                  std::to_string(lobOf(5).size()));
    }
    // The handle on the primary with the alternate as its failover server.
    void open(int mode, const std::string& extra = "")
    {
        ASSERT_EQ(connectFailover(";FailoverMode=" + std::to_string(mode) + extra), SQL_SUCCESS)
            << records(SQL_HANDLE_DBC, dbc);
    }
    // Another statement meets the lost primary: in mode 2 it moves in
    // silence, in mode 1 it reports the move.
    void otherStatementFailsOver(int mode)
    {
        SQLHSTMT other = newStatement();
        ASSERT_TRUE(other != SQL_NULL_HANDLE);
        const SQLRETURN rc = SQLExecDirect(other, (SQLCHAR*)"SELECT 'moved'", SQL_NTS);
        const std::string r = records(SQL_HANDLE_STMT, other);
        EXPECT_EQ(rc, mode == 2 ? SQL_SUCCESS : SQL_ERROR) << r;
        if (mode != 2) {
            EXPECT_NE(r.find("08S01"), std::string::npos) << r;
            EXPECT_NE(r.find("40001"), std::string::npos) << r;
        }
        EXPECT_EQ(logins(*alternate), 1) << r;
    }

    static bool seeded;
};

bool FailoverShapes::seeded = false;

// ---- a forward-only block across the failover ----

enum class Read { SetPosGetData, Bound };
enum class Meets { Itself, Another };

typedef std::tuple<SQLULEN, Read, Meets, int> BlockParam;

class FailoverShapesBlock : public FailoverShapes, public ::testing::WithParamInterface<BlockParam> {
protected:
    // The statement with rowsets of `rowset` rows: id bound, payload bound
    // too when the rows are read through the bindings.
    SQLHSTMT blockStatement(SQLULEN rowset, Read read)
    {
        SQLHSTMT stmt = newStatement();
        if (stmt == SQL_NULL_HANDLE)
            return stmt;
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, sizeof ids[0], idLengths), SQL_SUCCESS);
        if (read == Read::Bound) {
            EXPECT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, payloads, sizeof payloads[0], payloadLengths), SQL_SUCCESS);
        }
        return stmt;
    }
    // The rowset holds rows first.. in order, as bound (fetched rows only).
    void expectBoundRowset(int first, Read read)
    {
        for (SQLULEN k = 0; k < fetched; ++k) {
            const int id = first + static_cast<int>(k);
            EXPECT_EQ(ids[k], id) << "row " << k + 1;
            if (read == Read::Bound) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(payloads[k])), payloadOf(id)) << "row " << k + 1;
            }
        }
    }
    // Every row of the rowset read through SQLSetPos and SQLGetData: its own
    // id and payload, or (allowedError) an error of the failover.
    void readRowset(SQLHSTMT stmt, int first, bool allowedError)
    {
        for (SQLULEN k = 1; k <= fetched; ++k) {
            const SQLRETURN positioned = SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(k), SQL_POSITION, SQL_LOCK_NO_CHANGE);
            if (positioned == SQL_ERROR && allowedError) {
                const std::string r = records(SQL_HANDLE_STMT, stmt);
                EXPECT_TRUE(r.find("40001") != std::string::npos || r.find("08S01") != std::string::npos) << r;
                continue;
            }
            ASSERT_EQ(positioned, SQL_SUCCESS) << "row " << k << " " << records(SQL_HANDLE_STMT, stmt);
            SQLINTEGER id = -1;
            SQLLEN idLength = 0;
            char payload[128] = {};
            SQLLEN payloadLength = 0;
            ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS)
                << "row " << k << " " << records(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, payload, sizeof payload, &payloadLength), SQL_SUCCESS)
                << "row " << k << " " << records(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(id, first + static_cast<int>(k) - 1) << "row " << k;
            EXPECT_EQ(std::string(payload), payloadOf(first + static_cast<int>(k) - 1)) << "row " << k;
        }
    }

    SQLULEN fetched = 0;
    SQLINTEGER ids[kMaxRowset] = {};
    SQLLEN idLengths[kMaxRowset] = {};
    SQLCHAR payloads[kMaxRowset][128] = {};
    SQLLEN payloadLengths[kMaxRowset] = {};
};

TEST_P(FailoverShapesBlock, RowsetReadsItsOwnRowsOrTheFailover)
{
    const auto& [rowset, read, meets, mode] = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(mode));
    SQLHSTMT stmt = blockStatement(rowset, read);
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    const char* sql = "SELECT id, payload FROM fs_rows ORDER BY id";
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(fetched, rowset);
    expectBoundRowset(1, read);
    if (read == Read::SetPosGetData) {
        ASSERT_NO_FATAL_FAILURE(readRowset(stmt, 1, false));
    }
    int first = 1;
    primary->get("/standin/down?set=1");

    // Whoever meets the lost primary, the rowset the statement holds
    // afterwards is the one it names.
    bool lost = false;
    if (meets == Meets::Another) {
        ASSERT_NO_FATAL_FAILURE(otherStatementFailsOver(mode));
    } else {
        // The statement's own fetches go on until one needs the server.
        while (logins(*alternate) == 0) {
            const SQLRETURN rc = SQLFetch(stmt);
            const std::string r = records(SQL_HANDLE_STMT, stmt);
            if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
                // Mode 1: the rows are lost with the server, and it says so;
                // a rowset whose rows up to the loss arrived keeps them
                // (SQL_SUCCESS_WITH_INFO), one that starts at the loss fails.
                EXPECT_EQ(mode, 1) << r;
                EXPECT_NE(r.find("08S01"), std::string::npos) << r;
                EXPECT_NE(r.find("40001"), std::string::npos) << r;
                lost = true;
                break;
            }
            ASSERT_EQ(rc, SQL_SUCCESS) << r;
            first += static_cast<int>(rowset);
            ASSERT_LE(first, kBlockRows) << "the rows ended before the server was needed";
            expectBoundRowset(first, read);
        }
        EXPECT_EQ(logins(*alternate), 1);
    }

    if (mode == 2) {
        // The rows fetched stay readable as fetched, each as itself.
        if (read == Read::SetPosGetData) {
            ASSERT_NO_FATAL_FAILURE(readRowset(stmt, first, false));
        }
        expectBoundRowset(first, read);
        // The rows that follow come from the new server, in order, to the end.
        int last = first + static_cast<int>(fetched) - 1;
        SQLRETURN rc = SQL_SUCCESS;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            first += static_cast<int>(rowset);
            last = first + static_cast<int>(fetched) - 1;
            expectBoundRowset(first, read);
            if (read == Read::SetPosGetData) {
                ASSERT_NO_FATAL_FAILURE(readRowset(stmt, first, false));
            }
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(last, kBlockRows);
    } else {
        // Mode 1: the result is lost.  The first call that learns it says
        // so; no later call hands out a row.
        if (!lost) {
            const SQLRETURN rc = read == Read::SetPosGetData
                                     ? SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE)
                                     : SQLFetch(stmt);
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "40001") << records(SQL_HANDLE_STMT, stmt);
        }
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "24000") << records(SQL_HANDLE_STMT, stmt);
        char payload[128] = {};
        SQLLEN length = 0;
        const SQLRETURN positioned = SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        if (positioned != SQL_ERROR) {
            ADD_FAILURE() << "positioned on a lost rowset: " << positioned;
        } else {
            EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "24000") << records(SQL_HANDLE_STMT, stmt);
        }
        EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, payload, sizeof payload, &length), SQL_ERROR);
        EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "24000") << records(SQL_HANDLE_STMT, stmt);
    }
    // The close is local and succeeds; the statement runs again on the new server.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    expectBoundRowset(1, read);
    if (read == Read::SetPosGetData) {
        ASSERT_NO_FATAL_FAILURE(readRowset(stmt, 1, false));
    }
}

std::string blockName(const ::testing::TestParamInfo<BlockParam>& i)
{
    return "Rowset" + std::to_string(std::get<0>(i.param)) +
           (std::get<1>(i.param) == Read::Bound ? "_Bound" : "_SetPosGetData") +
           (std::get<2>(i.param) == Meets::Itself ? "_Itself" : "_Another") + "_Mode" +
           std::to_string(std::get<3>(i.param));
}

INSTANTIATE_TEST_SUITE_P(FailoverBlocks, FailoverShapesBlock,
                         ::testing::Combine(::testing::Values(SQLULEN{1}, SQLULEN{5}, SQLULEN{50}),
                                            ::testing::Values(Read::SetPosGetData, Read::Bound),
                                            ::testing::Values(Meets::Itself, Meets::Another), ::testing::Values(1, 2)),
                         blockName);


// ---- a block of streamed long values ----

typedef std::tuple<Meets, int> LobParam;

class FailoverShapesLob : public FailoverShapes, public ::testing::WithParamInterface<LobParam> {
protected:
    // Row k (from 1) of the rowset positioned and its body read whole.
    SQLRETURN readBody(SQLHSTMT stmt, SQLULEN k, std::string* body, SQLLEN* length)
    {
        body->clear();
        *length = 0;
        const SQLRETURN positioned = SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(k), SQL_POSITION, SQL_LOCK_NO_CHANGE);
        if (positioned != SQL_SUCCESS)
            return positioned;
        std::vector<char> buffer(4096);
        const SQLRETURN rc = SQLGetData(stmt, 2, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), length);
        if (rc == SQL_SUCCESS && *length >= 0)
            *body = buffer.data();
        return rc;
    }
    // Row k of the rowset that starts at row first is its own body.
    void expectBody(SQLHSTMT stmt, int first, SQLULEN k)
    {
        const int id = first + static_cast<int>(k) - 1;
        std::string body;
        SQLLEN length = 0;
        ASSERT_EQ(readBody(stmt, k, &body, &length), SQL_SUCCESS) << "row " << id << " " << records(SQL_HANDLE_STMT, stmt);
        if (lobIsNull(id)) {
            EXPECT_EQ(length, SQL_NULL_DATA) << "row " << id << " came with " << length << " bytes";
        } else {
            EXPECT_EQ(length, static_cast<SQLLEN>(lobOf(id).size())) << "row " << id;
            EXPECT_EQ(body, lobOf(id)) << "row " << id;
        }
    }

    SQLULEN fetched = 0;
    SQLINTEGER ids[5] = {};
    SQLLEN idLengths[5] = {};
};

TEST_P(FailoverShapesLob, StreamedRowsetReadsItsOwnValuesOrTheFailover)
{
    const auto& [meets, mode] = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(mode));
    SQLHSTMT stmt = newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{5}), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, sizeof ids[0], idLengths), SQL_SUCCESS);
    const char* sql = "SELECT id, body FROM fs_lobs ORDER BY id";
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(fetched, 5u);
    // Row 1 (NULL) and row 2 (streamed) read before the failover.
    ASSERT_NO_FATAL_FAILURE(expectBody(stmt, 1, 1));
    ASSERT_NO_FATAL_FAILURE(expectBody(stmt, 1, 2));
    primary->get("/standin/down?set=1");

    bool reported = false;
    if (meets == Meets::Another) {
        ASSERT_NO_FATAL_FAILURE(otherStatementFailsOver(mode));
    } else {
        // Row 3's body must come from the lost server: the read meets the
        // failover and reports it, whatever the mode.
        std::string body;
        SQLLEN length = 0;
        EXPECT_EQ(readBody(stmt, 3, &body, &length), SQL_ERROR) << length;
        const std::string r = records(SQL_HANDLE_STMT, stmt);
        EXPECT_NE(r.find("08S01"), std::string::npos) << r;
        EXPECT_NE(r.find("40001"), std::string::npos) << r;
        EXPECT_EQ(logins(*alternate), 1) << r;
        reported = true;
    }
    if (mode == 2) {
        // Every row of the rowset, the NULL one first, is itself.
        for (SQLULEN k = 1; k <= 5; ++k)
            ASSERT_NO_FATAL_FAILURE(expectBody(stmt, 1, k));
        EXPECT_EQ(ids[0], 1);
        EXPECT_EQ(ids[4], 5);
        // The next rowsets come from the new server.
        int first = 1;
        SQLRETURN rc = SQL_SUCCESS;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            first += 5;
            for (SQLULEN k = fetched; k >= 1; --k) {
                EXPECT_EQ(ids[k - 1], first + static_cast<int>(k) - 1);
                ASSERT_NO_FATAL_FAILURE(expectBody(stmt, first, k));
            }
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(first, 11);
    } else {
        // Mode 1: the result is lost; no row is handed out.
        std::string body;
        SQLLEN length = 0;
        if (!reported) {
            EXPECT_EQ(readBody(stmt, 1, &body, &length), SQL_ERROR);
            EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "40001") << records(SQL_HANDLE_STMT, stmt);
        }
        for (SQLULEN k = 1; k <= 5; ++k) {
            EXPECT_EQ(readBody(stmt, k, &body, &length), SQL_ERROR) << body.size();
            EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "24000") << records(SQL_HANDLE_STMT, stmt);
        }
    }
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    for (SQLULEN k = 5; k >= 1; --k)
        ASSERT_NO_FATAL_FAILURE(expectBody(stmt, 1, k));
}

INSTANTIATE_TEST_SUITE_P(FailoverLobs, FailoverShapesLob,
                         ::testing::Combine(::testing::Values(Meets::Itself, Meets::Another), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<LobParam>& i) {
                             return std::string(std::get<0>(i.param) == Meets::Itself ? "Itself" : "Another") +
                                    "_Mode" + std::to_string(std::get<1>(i.param));
                         });

// ---- statements a failover may not run again, and an array size it may ----

// A query whose parameter came at execution (its value is gone once sent),
// and one without markers run with a parameter-set size of two: no set
// apart from another, one text, one result, which mode 2 runs again as it
// runs any SELECT (mode 1 runs nothing again).
enum class Unrepeatable { DataAtExecution, TwoParamSets };

typedef std::tuple<Unrepeatable, Meets, int> UnrepeatableParam;

class FailoverShapesUnrepeatable : public FailoverShapes, public ::testing::WithParamInterface<UnrepeatableParam> {
protected:
    // Runs the prepared statement with the value after which its rows
    // start: sent at execution, or (two sets) written in the text.
    void run(SQLHSTMT stmt, Unrepeatable shape, SQLINTEGER after)
    {
        if (shape == Unrepeatable::TwoParamSets) {
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
            return;
        }
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << records(SQL_HANDLE_STMT, stmt);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLPutData(stmt, &after, 0), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    }

    SQLINTEGER n = 0;
    SQLLEN nLength = 0;
    SQLLEN atExec = SQL_DATA_AT_EXEC;
};

TEST_P(FailoverShapesUnrepeatable, ResultIsLostOrRunAgainAndTheHandleLives)
{
    const auto& [shape, meets, mode] = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(mode));
    SQLHSTMT stmt = newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    const char* sql = shape == Unrepeatable::DataAtExecution ? "SELECT n FROM fs_nums WHERE n > ? ORDER BY n"
                                                              : "SELECT n FROM fs_nums WHERE n > 3 ORDER BY n";
    if (shape == Unrepeatable::DataAtExecution) {
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   reinterpret_cast<SQLPOINTER>(1), 0, &atExec),
                  SQL_SUCCESS);
    } else {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{2}), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
    }
    ASSERT_NO_FATAL_FAILURE(run(stmt, shape, 3));
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, &nLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(n, 4);
    primary->get("/standin/down?set=1");

    if (shape == Unrepeatable::TwoParamSets && mode == 2) {
        if (meets == Meets::Another)
            ASSERT_NO_FATAL_FAILURE(otherStatementFailsOver(mode));
        // Run again on the new server once, and read on past the rows read.
        SQLINTEGER expected = 5;
        SQLRETURN rc = SQL_SUCCESS;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            ASSERT_EQ(n, expected) << records(SQL_HANDLE_STMT, stmt);
            ++expected;
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(expected, kNums + 1);
        EXPECT_EQ(logins(*alternate), 1);
        EXPECT_EQ(executions(alternate, std::strlen(sql)), 1) << alternate->get("/standin/received");
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        return;
    }
    if (meets == Meets::Another) {
        ASSERT_NO_FATAL_FAILURE(otherStatementFailsOver(mode));
        // The lost result is reported once, by the next call.
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "40001") << records(SQL_HANDLE_STMT, stmt);
    } else {
        // Fetches go on until one needs the server: the failover it meets
        // cannot run the statement again, in any mode.
        SQLINTEGER expected = 5;
        SQLRETURN rc = SQL_SUCCESS;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            ASSERT_EQ(n, expected);
            ++expected;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        const std::string r = records(SQL_HANDLE_STMT, stmt);
        EXPECT_NE(r.find("08S01"), std::string::npos) << r;
        EXPECT_NE(r.find("40001"), std::string::npos) << r;
        EXPECT_EQ(logins(*alternate), 1) << r;
    }
    // Not run again on the new server, and no call finds the handle
    // waiting for data or out of sequence.
    EXPECT_EQ(executions(alternate, std::strlen(sql)), 0) << alternate->get("/standin/received");
    // The lost result is not the end of the results: a further one is
    // asked for in vain, with the loss's record, until the cursor is closed.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR) << "call " << call;
        EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "40001") << records(SQL_HANDLE_STMT, stmt);
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), "24000") << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
    // The statement runs again when asked, on the new server.
    ASSERT_NO_FATAL_FAILURE(run(stmt, shape, 10));
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(n, shape == Unrepeatable::DataAtExecution ? 11 : 4);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
}

INSTANTIATE_TEST_SUITE_P(FailoverUnrepeatable, FailoverShapesUnrepeatable,
                         ::testing::Combine(::testing::Values(Unrepeatable::DataAtExecution, Unrepeatable::TwoParamSets),
                                            ::testing::Values(Meets::Itself, Meets::Another), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<UnrepeatableParam>& i) {
                             return std::string(std::get<0>(i.param) == Unrepeatable::DataAtExecution
                                                    ? "DataAtExecution"
                                                    : "TwoParamSets") +
                                    (std::get<1>(i.param) == Meets::Itself ? "_Itself" : "_Another") + "_Mode" +
                                    std::to_string(std::get<2>(i.param));
                         });

// ---- a cursor the application closed stays closed ----

enum class Closed { CancelOdbc2, CancelWorkaround, Close, Commit };

typedef std::tuple<Closed, Meets, int> ClosedParam;

class FailoverShapesClosed : public FailoverShapes, public ::testing::WithParamInterface<ClosedParam> {
protected:
    void SetUp() override
    {
        if (std::get<0>(GetParam()) == Closed::CancelOdbc2)
            odbcVersion = SQL_OV_ODBC2;
        FailoverShapes::SetUp();
    }
    void TearDown() override
    {
        FailoverShapes::TearDown();
        if (std::get<0>(GetParam()) == Closed::Commit)
            for (StandInProcess* s : {primary, alternate})
                s->get("/standin/info?reset=1");
    }
};

TEST_P(FailoverShapesClosed, NextExecutionFindsNoCursorOpen)
{
    const auto& [how, meets, mode] = GetParam();
    std::string extra;
    if (how == Closed::CancelWorkaround)
        extra = ";WORKAROUNDS2=262144";
    if (how == Closed::Commit) {
        // A commit closes the cursors (no cursor is kept past a commit).
        for (StandInProcess* s : {primary, alternate})
            ASSERT_NE(s->get("/standin/info?set=bit:56%3D0&set=bit:57%3D0&set=bit:58%3D0&set=bit:59%3D0"), "");
        extra = ";WORKAROUNDS=1";
    }
    ASSERT_NO_FATAL_FAILURE(open(mode, extra));
    if (how == Closed::Commit) {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
    }
    SQLHSTMT stmt = newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT id FROM fs_rows WHERE id <= 3 ORDER BY id", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
    // Read to its end: nothing of the result waits at the server, so the
    // cancel has no server work to stop and closes the cursor.
    for (SQLINTEGER expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(id, expected);
    }
    ASSERT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    switch (how) {
    case Closed::CancelOdbc2:
    case Closed::CancelWorkaround:
        // Without a running call the cancel closes the cursor (unixODBC
        // passes on no warning for it).
        EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt))) << records(SQL_HANDLE_STMT, stmt);
        break;
    case Closed::Close:
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        break;
    case Closed::Commit:
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
        break;
    }
    primary->get("/standin/down?set=1");
    if (meets == Meets::Another) {
        ASSERT_NO_FATAL_FAILURE(otherStatementFailsOver(mode));
    } else if (mode == 1) {
        // Its own execution meets the lost server: the link failure and
        // the move, never a cursor said to be open.
        EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
        const std::string r = records(SQL_HANDLE_STMT, stmt);
        EXPECT_NE(r.find("08S01"), std::string::npos) << r;
        EXPECT_EQ(r.find("24000"), std::string::npos) << r;
        EXPECT_EQ(logins(*alternate), 1) << r;
    }
    // The execution runs on the new server (with the notice of the move
    // where it is the first to learn of it); the closed cursor stayed closed.
    const SQLRETURN rc = SQLExecute(stmt);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << r;
    EXPECT_EQ(r.find("24000"), std::string::npos) << r;
    EXPECT_EQ(logins(*alternate), 1) << r;
    for (SQLINTEGER expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(id, expected);
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    if (how == Closed::Commit) {
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    }
}

std::string closedName(const ::testing::TestParamInfo<ClosedParam>& i)
{
    static const char* const names[] = {"CancelOdbc2", "CancelWorkaround", "Close", "Commit"};
    return std::string(names[static_cast<int>(std::get<0>(i.param))]) +
           (std::get<1>(i.param) == Meets::Itself ? "_Itself" : "_Another") + "_Mode" +
           std::to_string(std::get<2>(i.param));
}

INSTANTIATE_TEST_SUITE_P(FailoverCloses, FailoverShapesClosed,
                         ::testing::Combine(::testing::Values(Closed::CancelOdbc2, Closed::CancelWorkaround,
                                                              Closed::Close, Closed::Commit),
                                            ::testing::Values(Meets::Itself, Meets::Another), ::testing::Values(1, 2)),
                         closedName);

// ---- a change of every row of the rowset ----

// SQLBulkOperations(SQL_ADD) and SQLSetPos(0, SQL_ADD) add the rowset's two
// rows; SQLSetPos(0, SQL_UPDATE) changes every row of a rowset of one (a
// rowset of two is refused before any row: each row would be changed by
// its key).  Each row's records are warnings so that the others go on.
enum class RowsetChange { BulkAdd, SetPosAdd, SetPosUpdate };

typedef std::tuple<RowsetChange, int> RowsetChangeParam;

class FailoverShapesRowsetChange : public FailoverShapes, public ::testing::WithParamInterface<RowsetChangeParam> {
protected:
    // fs_changes as it was, written through the alternate.
    void reseed()
    {
        for (const char* sql : {"DROP TABLE IF EXISTS fs_changes", "CREATE TABLE fs_changes (k INTEGER, v INTEGER)",
                                "INSERT INTO fs_changes VALUES (1, 10), (2, 20), (3, 30)"})
            ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(side, sql))) << sql << "\n" << records(SQL_HANDLE_DBC, side);
    }
    // fs_changes' rows in the order of k, read through the alternate.
    std::string rows()
    {
        return dmfixture::scalar(side, "SELECT group_concat(k || ':' || v, ',') FROM "
                                       "(SELECT k, v FROM fs_changes ORDER BY k)");
    }
    SQLULEN rowset() const { return std::get<0>(GetParam()) == RowsetChange::SetPosUpdate ? 1 : 2; }
    // A static cursor with optimistic concurrency on fs_changes, its first
    // rowset fetched and bound.
    void openCursor(SQLHSTMT stmt)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset()), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT k, v FROM fs_changes ORDER BY k", SQL_NTS)))
            << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, kLengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, v, 0, vLengths), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(k[0], 1);
    }
    // The change over the rowset, with the values it writes.
    SQLRETURN change(SQLHSTMT stmt)
    {
        switch (std::get<0>(GetParam())) {
        case RowsetChange::BulkAdd:
        case RowsetChange::SetPosAdd:
            k[0] = 4;
            v[0] = 40;
            k[1] = 5;
            v[1] = 50;
            return std::get<0>(GetParam()) == RowsetChange::BulkAdd
                       ? SQLBulkOperations(stmt, SQL_ADD)
                       : SQLSetPos(stmt, 0, SQL_ADD, SQL_LOCK_NO_CHANGE);
        case RowsetChange::SetPosUpdate:
            v[0] = 99;
            return SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        }
        return SQL_ERROR;
    }
    const char* changed() const
    {
        return std::get<0>(GetParam()) == RowsetChange::SetPosUpdate ? "1:99,2:20,3:30" : "1:10,2:20,3:30,4:40,5:50";
    }

    SQLINTEGER k[2] = {};
    SQLINTEGER v[2] = {};
    SQLLEN kLengths[2] = {};
    SQLLEN vLengths[2] = {};
    SQLUSMALLINT statuses[2] = {};
};

TEST_P(FailoverShapesRowsetChange, TheCallFailsOverAndTheChangeIsNotMadeAgain)
{
    const int mode = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(reseed());
    ASSERT_NO_FATAL_FAILURE(open(mode));
    SQLHSTMT stmt = newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    ASSERT_NO_FATAL_FAILURE(openCursor(stmt));
    primary->get("/standin/down?set=1");

    // Every row meets the lost primary: the call reports the lost link and
    // the move to the alternate, in either mode, and is not made again.
    const SQLRETURN rc = change(stmt);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rc, SQL_ERROR) << r;
    EXPECT_NE(r.find("08S01"), std::string::npos) << r;
    EXPECT_NE(r.find("40001"), std::string::npos) << r;
    EXPECT_EQ(logins(*alternate), 1) << r;
    for (SQLULEN i = 0; i < rowset(); ++i)
        EXPECT_EQ(statuses[i], SQL_ROW_ERROR) << "row " << i + 1;
    EXPECT_EQ(rows(), "1:10,2:20,3:30");

    // The statement goes on through the alternate: the change made again is
    // made, once.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_NO_FATAL_FAILURE(openCursor(stmt));
    EXPECT_EQ(change(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows(), changed());
    EXPECT_EQ(logins(*alternate), 1);
}

std::string rowsetChangeName(const ::testing::TestParamInfo<RowsetChangeParam>& i)
{
    static const char* const names[] = {"BulkAdd", "SetPosAdd", "SetPosUpdate"};
    return std::string(names[static_cast<int>(std::get<0>(i.param))]) + "_Mode" + std::to_string(std::get<1>(i.param));
}

INSTANTIATE_TEST_SUITE_P(FailoverRowsetChanges, FailoverShapesRowsetChange,
                         ::testing::Combine(::testing::Values(RowsetChange::BulkAdd, RowsetChange::SetPosAdd,
                                                              RowsetChange::SetPosUpdate),
                                            ::testing::Values(1, 2)),
                         rowsetChangeName);

}  // namespace

#endif
