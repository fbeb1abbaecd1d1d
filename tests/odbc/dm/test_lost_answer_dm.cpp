// Nothing lost goes on as if it had arrived.  An exchange is cut after its
// request reached the stand-in, in one of three ways: the forwarder resets
// the connection at the answer's first byte, the stand-in drops the answer
// in its middle, or the stand-in goes down (headers, then nothing, for every
// request until it comes back).  For each kind of request, in each failover
// mode, the test reads what the service received, what the table holds and
// what the application is told on the call and on every later call.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../../test_deadline.h"
#include "dm_fixture.h"
#include "tcp_cutter.h"

namespace {

using dmfixture::records;

enum class Cut {
    Reset,  // the forwarder resets the connection at the answer's first byte
    Drop,   // the stand-in closes the connection in the middle of the answer
    Down,   // the stand-in answers headers and nothing more, until it is back
};

enum class Op {
    Continuation,      // the next page of a paged result
    RowsetPage,        // the same, 10 rows a fetch
    Piece,             // a piece of a streamed value
    Commit,            // SQLEndTran(SQL_HANDLE_DBC, SQL_COMMIT)
    Rollback,          // SQLEndTran(SQL_HANDLE_ENV, SQL_ROLLBACK)
    CommitTransact,    // SQLTransact(env, SQL_NULL_HDBC, SQL_COMMIT)
    RollbackTransact,  // SQLTransact(SQL_NULL_HENV, dbc, SQL_ROLLBACK)
    Insert,            // a write's execute, autocommit on
};

const char* cutName(Cut c)
{
    switch (c) {
    case Cut::Reset: return "Reset";
    case Cut::Drop: return "Drop";
    case Cut::Down: return "Down";
    }
    return "?";
}

const char* opName(Op o)
{
    switch (o) {
    case Op::Continuation: return "Continuation";
    case Op::RowsetPage: return "RowsetPage";
    case Op::Piece: return "Piece";
    case Op::Commit: return "Commit";
    case Op::Rollback: return "Rollback";
    case Op::CommitTransact: return "CommitTransact";
    case Op::RollbackTransact: return "RollbackTransact";
    case Op::Insert: return "Insert";
    }
    return "?";
}

// The stand-in's action that answers the request the cut meets.
const char* actionOf(Op o)
{
    switch (o) {
    case Op::Continuation:
    case Op::RowsetPage:
    case Op::Piece: return "continue";
    case Op::Insert: return "execute";
    default: return "transaction";
    }
}

typedef std::tuple<Cut, Op, int> LostParam;

std::string lostName(const ::testing::TestParamInfo<LostParam>& i)
{
    return std::string(cutName(std::get<0>(i.param))) + "_" + opName(std::get<1>(i.param)) + "_Mode" +
           std::to_string(std::get<2>(i.param));
}

// 100 rows, 20 a page: row 21 needs the next page.
const char* const kPaged =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100) SELECT n FROM c";
const char* const kInsert = "INSERT INTO lost_t (v) VALUES (4242)";

// A streamed value of 300,000 bytes that repeats no 1,000-byte stretch at
// another offset, in pieces of 4,096 bytes.
const size_t kValueBytes = 300000;
const size_t kReadBytes = 1000;

unsigned char patternAt(size_t i) { return static_cast<unsigned char>(i * 7 + i / 251); }

bool has(const std::string& seen, const char* text) { return seen.find(text) != std::string::npos; }

std::string firstLine(const std::string& seen) { return seen.substr(0, seen.find('\n')); }

// Runs sql, whose first result is kPaged's, on stmt with its first column
// bound to v, and reads the first page whole (rows 1 to 20).
void readFirstPage(SQLHSTMT stmt, const char* sql, SQLINTEGER* v, SQLLEN* ind)
{
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, v, 0, ind), SQL_SUCCESS);
    for (int i = 1; i <= 20; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(*v, i);
    }
}

class LostAnswer : public dmfixture::OneStandInSetTest, public ::testing::WithParamInterface<LostParam> {
public:
    using OneStandInSetTest::server;

    static void SetUpTestSuite() { startServer(KO_STANDIN_BINARY, {"--stream-piece", "4096", "--keep-alive", "600"}); }

    void SetUp() override
    {
        const auto& [cut, op, mode] = GetParam();
        (void)cut;
        (void)op;
        cutter.reset(new dmfixture::TcpCutter("127.0.0.1", server->port));
        ASSERT_GT(cutter->port(), 0);
        ASSERT_NO_FATAL_FAILURE(openHandles({server}));
        ASSERT_NO_FATAL_FAILURE(prepareSide(dmfixture::connectionText(server->port),
                                            {"CREATE TABLE IF NOT EXISTS lost_t (v INTEGER, b BLOB)",
                                             "DELETE FROM lost_t"}));
        ASSERT_EQ(dmfixture::driverConnect(dbc, dmfixture::connectionText(cutter->port(),
                                                                          ";CRD=0;MaxFetchRows=20;FailoverMode=" +
                                                                              std::to_string(mode))),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override
    {
        if (server != nullptr) {
            server->get("/standin/down?set=0");
            server->get("/standin/fault?clear=1");
        }
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        StandInSetTest::TearDown();
        cutter.reset();
    }

    // Cuts the next exchange that answers action.
    void arm(Cut cut, const char* action)
    {
        server->get("/standin/received?clear=1");
        server->get("/standin/logins?clear=1");
        switch (cut) {
        case Cut::Reset: cutter->armReset(); break;
        case Cut::Drop: server->get(std::string("/standin/fault?add=drop:") + action); break;
        case Cut::Down: server->get("/standin/down?set=1"); break;
        }
    }
    // The stand-in serves again (after Down).
    void back() { server->get("/standin/down?set=0"); }

    long requests(const std::string& prefix)
    {
        const std::string log = server->get("/standin/received");
        long n = 0;
        for (size_t at = 0; at < log.size();) {
            if (log.compare(at, prefix.size(), prefix) == 0)
                ++n;
            const size_t end = log.find('\n', at);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return n;
    }
    std::string rows() { return dmfixture::scalar(side, "SELECT COUNT(*) FROM lost_t WHERE v = 4242"); }
    // Whether another session may write the table (no transaction holds it).
    bool sideWrites()
    {
        const SQLRETURN rc = dmfixture::exec(side, "DELETE FROM lost_t WHERE v = -1");
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }

    std::unique_ptr<dmfixture::TcpCutter> cutter;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

// A cut result fails the fetch that met the cut and every later one until
// it is closed; only a silent failover to a service that serves may read on,
// from the row after the last one read.  rowset: 10 rows a fetch.
void continuation(LostAnswer* t, SQLHSTMT stmt, Cut cut, int mode, bool rowset)
{
    const SQLULEN size = rowset ? 10 : 1;
    SQLINTEGER v[10] = {};
    SQLLEN ind[10] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kPaged, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, v, 0, ind), SQL_SUCCESS);
    int next = 1;
    while (next <= 20) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        for (SQLULEN k = 0; k < fetched; ++k)
            ASSERT_EQ(v[k], next++);
    }
    t->arm(cut, "continue");
    SQLRETURN rc = SQL_SUCCESS;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
        for (SQLULEN k = 0; k < fetched; ++k)
            ASSERT_EQ(v[k], next++) << records(SQL_HANDLE_STMT, stmt);
    }
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    if (rc == SQL_NO_DATA) {
        EXPECT_TRUE(mode == 2 && cut != Cut::Down) << "only a silent failover to a service that serves reads on";
        EXPECT_EQ(next, 101);
        return;
    }
    // A rowset may come with its rows in error; a single row fails.
    EXPECT_TRUE(rc == SQL_ERROR || (rowset && rc == SQL_SUCCESS_WITH_INFO)) << rc << " " << seen;
    EXPECT_EQ(next, 21) << seen;
    EXPECT_TRUE(has(seen, "08S01")) << seen;
    // Without a failover, or when the failover finds no server (the one
    // that is down), nothing carries the result on: the fetch that met the
    // cut says so too, not only the fetches after it.
    if (mode == 0 || cut == Cut::Down) {
        EXPECT_TRUE(has(seen, "cut after row 20")) << seen;
    }
    // A service that is down logs nothing.
    if (cut != Cut::Down) {
        EXPECT_EQ(t->requests("GET continue "), 1) << "the lost page is not asked again";
    }
    // Every later fetch fails, naming the cut in the mode that moves nothing.
    for (int again = 0; again < 3; ++again) {
        const SQLRETURN later = SQLFetch(stmt);
        const std::string laterSeen = records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(later, SQL_ERROR) << "fetch " << again << " after the cut: " << laterSeen;
        if (mode == 0) {
            EXPECT_EQ(laterSeen.substr(0, 5), "08S01") << laterSeen;
            EXPECT_TRUE(has(laterSeen, "cut after row 20")) << laterSeen;
        }
    }
    if (cut == Cut::Down)
        t->back();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    // The handle goes on with a new result.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 4243", SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(v[0], 4243);
}

// A cut value hands out its bytes in order or fails; once failed, every
// later read of it fails, and it never ends short.
void piece(LostAnswer* t, SQLHSTMT stmt, SQLHDBC side, Cut cut, int mode)
{
    {
        std::vector<unsigned char> value(kValueBytes);
        for (size_t i = 0; i < kValueBytes; ++i)
            value[i] = patternAt(i);
        SQLHSTMT put = SQL_NULL_HANDLE;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, side, &put), SQL_SUCCESS);
        SQLLEN length = static_cast<SQLLEN>(value.size());
        ASSERT_EQ(SQLBindParameter(put, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, kValueBytes, 0,
                                   value.data(), length, &length),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(put, (SQLCHAR*)"INSERT INTO lost_t (v, b) VALUES (1, ?)", SQL_NTS), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, put);
        SQLFreeHandle(SQL_HANDLE_STMT, put);
    }
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT b FROM lost_t WHERE v = 1", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    unsigned char buffer[kReadBytes];
    size_t offset = 0;
    auto read = [&](SQLLEN* length) { return SQLGetData(stmt, 1, SQL_C_BINARY, buffer, sizeof buffer, length); };
    for (int i = 0; i < 5; ++i) {
        SQLLEN length = 0;
        ASSERT_EQ(read(&length), SQL_SUCCESS_WITH_INFO) << records(SQL_HANDLE_STMT, stmt);
        for (size_t k = 0; k < sizeof buffer; ++k)
            ASSERT_EQ(buffer[k], patternAt(offset + k)) << "byte " << offset + k;
        offset += sizeof buffer;
    }
    t->arm(cut, "continue");
    bool failed = false;
    bool ended = false;
    // Enough calls to read the rest, then a few more.
    for (size_t call = 0; call < kValueBytes / kReadBytes + 3; ++call) {
        SQLLEN length = 0;
        const SQLRETURN rc = read(&length);
        const std::string seen = records(SQL_HANDLE_STMT, stmt);
        if (failed) {
            ASSERT_EQ(rc, SQL_ERROR) << "a read after the failed one, at " << offset << ": " << seen;
            EXPECT_FALSE(seen.empty()) << "an error without a record";
            continue;
        }
        if (rc == SQL_ERROR) {
            failed = true;
            EXPECT_TRUE(has(seen, "08S01")) << seen;
            continue;
        }
        if (rc == SQL_NO_DATA) {
            ended = true;
            break;
        }
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << seen;
        const size_t got = rc == SQL_SUCCESS ? static_cast<size_t>(length) : sizeof buffer;
        ASSERT_LE(offset + got, kValueBytes);
        for (size_t k = 0; k < got; ++k)
            ASSERT_EQ(buffer[k], patternAt(offset + k)) << "byte " << offset + k << ": a hole or a repeat";
        offset += got;
    }
    if (ended) {
        EXPECT_EQ(offset, kValueBytes) << "the value ended short";
    } else {
        EXPECT_TRUE(failed);
    }
    if (mode == 0) {
        EXPECT_TRUE(failed) << "the cut piece was met";
        if (cut != Cut::Down) {
            EXPECT_EQ(t->requests("GET continue "), 1) << "the lost piece is not asked again";
        }
    }
    if (cut == Cut::Down)
        t->back();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
}

// A transaction end whose answer was lost: 08007 in every mode and form,
// sent once, and the session goes on (no failover moved it).
void transactionEnd(LostAnswer* t, SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, Cut cut, Op op)
{
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kInsert, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    const bool commit = op == Op::Commit || op == Op::CommitTransact;
    t->arm(cut, "transaction");
    SQLRETURN rc = SQL_SUCCESS;
    switch (op) {
    case Op::Commit: rc = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); break;
    case Op::Rollback: rc = SQLEndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK); break;
    case Op::CommitTransact: rc = SQLTransact(env, SQL_NULL_HDBC, SQL_COMMIT); break;
    case Op::RollbackTransact: rc = SQLTransact(SQL_NULL_HENV, dbc, SQL_ROLLBACK); break;
    default: FAIL(); return;
    }
    const std::string seen = records(SQL_HANDLE_DBC, dbc) + records(SQL_HANDLE_ENV, env);
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    if (op == Op::Rollback || op == Op::CommitTransact) {
        // The manager answers the environment's form itself, with its own
        // "transaction state unknown".
        EXPECT_TRUE(has(seen, "25S01")) << seen;
    } else {
        EXPECT_EQ(seen.substr(0, 5), "08007") << seen;
        EXPECT_TRUE(has(seen, "may have run")) << seen;
    }
    EXPECT_FALSE(has(seen, "40001")) << "no failover guessed the outcome: " << seen;
    EXPECT_FALSE(has(seen, "08S01")) << seen;
    if (cut != Cut::Down) {
        // Sent once, and it ran: the row is there after a commit, gone after a rollback.
        EXPECT_EQ(t->requests("POST transaction "), 1) << t->server->get("/standin/received");
        EXPECT_EQ(t->rows(), commit ? "1" : "0");
    }
    EXPECT_EQ(dmfixture::logins(*t->server), 0) << "no failover moved the connection";
    if (cut == Cut::Down)
        t->back();
    // The transaction is over: the next end answers as for none open, and
    // sends nothing.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc), "");
    if (cut != Cut::Down) {
        EXPECT_EQ(t->requests("POST transaction "), 1) << t->server->get("/standin/received");
    }
    // The session is the one it was: the next call is served on it.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 4244", SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER v = 0;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 4244);
    if (cut == Cut::Down) {
        // The service never ran the end: its session still holds the work,
        // which the rollback of the query's transaction ends with it.
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
        EXPECT_TRUE(kotest::waitUntil([&] { return t->sideWrites(); }));
    }
}

// A write whose answer was lost ran once and says it may have run.
void insert(LostAnswer* t, SQLHSTMT stmt, Cut cut, int mode)
{
    t->arm(cut, "execute");
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)kInsert, SQL_NTS);
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_TRUE(has(seen, "08S01")) << seen;
    EXPECT_TRUE(has(seen, "may have run")) << seen;
    if (mode != 0 && cut != Cut::Down) {
        EXPECT_TRUE(has(seen, "40001")) << seen;
    }
    EXPECT_LE(dmfixture::executions(*t->server, std::strlen(kInsert)), 1) << t->server->get("/standin/received");
    if (cut == Cut::Down)
        t->back();
    EXPECT_EQ(t->rows(), cut == Cut::Down ? "0" : "1");
}

TEST_P(LostAnswer, NothingGoesOnAsIfTheLostAnswerHadArrived)
{
    const auto& [cut, op, mode] = GetParam();
    switch (op) {
    case Op::Continuation: continuation(this, stmt, cut, mode, false); break;
    case Op::RowsetPage: continuation(this, stmt, cut, mode, true); break;
    case Op::Piece: piece(this, stmt, side, cut, mode); break;
    case Op::Insert: insert(this, stmt, cut, mode); break;
    default: transactionEnd(this, env, dbc, stmt, cut, op); break;
    }
    EXPECT_EQ(cutter->resets(), cut == Cut::Reset ? 1 : 0) << actionOf(op);
}

INSTANTIATE_TEST_SUITE_P(Cuts, LostAnswer,
                         ::testing::Combine(::testing::Values(Cut::Reset, Cut::Drop, Cut::Down),
                                            ::testing::Values(Op::Continuation, Op::RowsetPage, Op::Piece, Op::Commit, Op::Rollback,
                                                              Op::CommitTransact, Op::RollbackTransact, Op::Insert),
                                            ::testing::Values(0, 1, 2)),
                         lostName);

// One failed exchange is not a lost link: after another statement's
// exchange was cut, closing a paged result still asks the service to clear
// its execution, and the close posts nothing.
class LostAnswerClose : public LostAnswer {};

TEST_P(LostAnswerClose, AnotherStatementsCloseStillAsksTheServiceToClear)
{
    const Cut cut = std::get<0>(GetParam());
    SQLHSTMT paged = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &paged), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(paged, (SQLCHAR*)kPaged, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, paged);
    ASSERT_EQ(SQLFetch(paged), SQL_SUCCESS) << records(SQL_HANDLE_STMT, paged);
    arm(cut, "execute");
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 4245", SQL_NTS), SQL_ERROR);
    const std::string lost = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(lost.substr(0, 5), "08S01") << lost;
    server->get("/standin/received?clear=1");
    EXPECT_EQ(SQLFreeStmt(paged, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, paged);
    EXPECT_EQ(records(SQL_HANDLE_STMT, paged), "");
    EXPECT_EQ(requests("GET clear "), 1) << server->get("/standin/received");
    SQLFreeHandle(SQL_HANDLE_STMT, paged);
    EXPECT_EQ(cutter->resets(), cut == Cut::Reset ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, LostAnswerClose,
                         ::testing::Combine(::testing::Values(Cut::Reset, Cut::Drop), ::testing::Values(Op::Insert),
                                            ::testing::Values(0)),
                         [](const ::testing::TestParamInfo<LostParam>& i) {
                             return std::string(cutName(std::get<0>(i.param)));
                         });

// A request whose answer does not come within WSTimeout: a transaction end,
// a write's execute and an upload are never sent again (08007, or the
// time-out's HYT00, saying they may have run); a read is asked again.
enum class Timed { Commit, Rollback, Insert, Upload, Read };

const char* timedName(Timed t)
{
    switch (t) {
    case Timed::Commit: return "Commit";
    case Timed::Rollback: return "Rollback";
    case Timed::Insert: return "Insert";
    case Timed::Upload: return "Upload";
    case Timed::Read: return "Read";
    }
    return "?";
}

class TimedOutAnswer : public dmfixture::OneStandInSetTest, public ::testing::WithParamInterface<Timed> {
protected:
    static void SetUpTestSuite() { startServer(KO_STANDIN_BINARY, {"--keep-alive", "600"}); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openHandles({server}));
        ASSERT_NO_FATAL_FAILURE(prepareSide(dmfixture::connectionText(server->port),
                                            {"CREATE TABLE IF NOT EXISTS timed_t (v INTEGER, b BLOB)",
                                             "DELETE FROM timed_t"}));
        ASSERT_EQ(dmfixture::driverConnect(dbc, dmfixture::connectionText(server->port, ";WSTimeout=" +
                                                                                           std::to_string(bound()) +
                                                                                           ";WSRetryCount=3")),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override
    {
        server->get("/standin/fault?clear=1");
        server->get("/standin/fault?release=1");
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        StandInSetTest::TearDown();
    }
    // WSTimeout: the shortest one, but for the read, whose second asking
    // waits on the stand-in's session behind the held first and must come
    // back within a bound of its own.
    int bound() const { return GetParam() == Timed::Read ? 2 : 1; }
    // The stand-in holds the next request of action past WSTimeout: a write
    // or a transaction end until release(), a read's answer comes a second
    // after the driver stopped waiting for it.
    void hold(const char* action)
    {
        server->get("/standin/received?clear=1");
        if (GetParam() == Timed::Read) {
            server->get(std::string("/standin/fault?add=delay%3D") + std::to_string(1000 * (bound() + 1)) + ":" +
                        action);
        } else {
            server->get(std::string("/standin/fault?add=hold:") + action);
        }
    }
    // The held request is served now; true once it was.
    bool release()
    {
        server->get("/standin/fault?release=1");
        return kotest::waitUntil([&] { return server->get("/standin/fault?held=1") == "0\n"; });
    }
    std::string rows() { return dmfixture::scalar(side, "SELECT COUNT(*) FROM timed_t WHERE v = 4242"); }

    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

TEST_P(TimedOutAnswer, OnlyAReadIsAskedAgain)
{
    const Timed what = GetParam();
    const char* insert = "INSERT INTO timed_t (v) VALUES (4242)";
    SQLRETURN rc = SQL_SUCCESS;
    std::string seen;
    switch (what) {
    case Timed::Commit:
    case Timed::Rollback: {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        hold("transaction");
        rc = SQLEndTran(SQL_HANDLE_DBC, dbc, what == Timed::Commit ? SQL_COMMIT : SQL_ROLLBACK);
        seen = records(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(seen.substr(0, 5), "08007") << seen;
        EXPECT_EQ(dmfixture::received(*server, "transaction"), 1) << server->get("/standin/received");
        ASSERT_TRUE(release()) << "the held transaction end was never served";
        // The commit ran once, behind the answer the driver gave up on.
        if (what == Timed::Commit) {
            EXPECT_TRUE(kotest::waitUntil([&] { return rows() == "1"; })) << rows();
        } else {
            EXPECT_EQ(rows(), "0");
        }
        break;
    }
    case Timed::Insert:
        hold("execute");
        rc = SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS);
        seen = records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(seen.substr(0, 5), "HYT00") << seen;
        EXPECT_EQ(dmfixture::executions(*server, std::strlen(insert)), 1) << server->get("/standin/received");
        ASSERT_TRUE(release()) << "the held write was never served";
        // Sent once; the cancel that follows a time-out may have stopped it.
        EXPECT_TRUE(rows() == "0" || rows() == "1") << rows();
        break;
    case Timed::Upload: {
        const char* sql = "INSERT INTO timed_t (v, b) VALUES (4242, ?)";
        SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 1 << 20, 0,
                                   reinterpret_cast<SQLPOINTER>(1), 0, &atExec),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << records(SQL_HANDLE_STMT, stmt);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << records(SQL_HANDLE_STMT, stmt);
        std::string piece(256 * 1024, 'x');
        hold("upload");
        for (int i = 0; i < 4 && rc == SQL_SUCCESS; ++i)
            rc = SQLPutData(stmt, &piece[0], static_cast<SQLLEN>(piece.size()));
        if (rc == SQL_SUCCESS)
            rc = SQLParamData(stmt, &token);
        seen = records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(seen.substr(0, 5), "HYT00") << seen;
        EXPECT_EQ(dmfixture::received(*server, "upload"), 1) << server->get("/standin/received");
        ASSERT_TRUE(release()) << "the held upload was never served";
        EXPECT_EQ(dmfixture::executions(*server, std::strlen(sql)), 0) << server->get("/standin/received");
        EXPECT_EQ(rows(), "0");
        break;
    }
    case Timed::Read: {
        const char* query = "SELECT 4246 AS timed_read";
        hold("execute");
        rc = SQLExecDirect(stmt, (SQLCHAR*)query, SQL_NTS);
        ASSERT_EQ(rc, SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        SQLINTEGER v = 0;
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, 4246);
        EXPECT_GE(dmfixture::executions(*server, std::strlen(query)), 2) << server->get("/standin/received");
        return;
    }
    }
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_TRUE(has(firstLine(seen), "may have run")) << seen;
    // A transaction end's outcome is 08007's; a write's time-out stays one.
    if (what == Timed::Commit || what == Timed::Rollback) {
        EXPECT_FALSE(has(seen, "HYT00")) << seen;
    } else {
        EXPECT_FALSE(has(seen, "08S01")) << seen;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, TimedOutAnswer,
                         ::testing::Values(Timed::Commit, Timed::Rollback, Timed::Insert, Timed::Upload, Timed::Read),
                         [](const ::testing::TestParamInfo<Timed>& i) { return std::string(timedName(i.param)); });

// The server goes away with the request: the request reached the stand-in
// (and ran there), then the primary's port is closed before a byte of the
// answer came back, or it takes connections and drops them at once, so that
// libcurl's own retry of the request on a new connection ends refused at
// connect or at the TLS handshake.  Reset: the same request, the connection
// reset at the answer's first byte.  The primary is a forwarder on
// 127.0.0.2; the alternate, listed in every mode, the stand-in itself on
// 127.0.0.1.  Whatever libcurl met last, the request left: a transaction end
// answers 08007 and a write 08S01, each saying it may have run, first, in
// every failover mode; no failover follows a transaction end.
enum class Gone { Reset, Refused, Handshake, Held };
enum class Left { Commit, Rollback, Insert, PreparedInsert, ArrayInsert, Upload, InsertInTransaction };

const char* goneName(Gone g)
{
    switch (g) {
    case Gone::Reset: return "Reset";
    case Gone::Refused: return "Refused";
    case Gone::Handshake: return "Handshake";
    case Gone::Held: return "Held";
    }
    return "?";
}

const char* leftName(Left l)
{
    switch (l) {
    case Left::Commit: return "Commit";
    case Left::Rollback: return "Rollback";
    case Left::Insert: return "Insert";
    case Left::PreparedInsert: return "PreparedInsert";
    case Left::ArrayInsert: return "ArrayInsert";
    case Left::Upload: return "Upload";
    case Left::InsertInTransaction: return "InsertInTransaction";
    }
    return "?";
}

typedef std::tuple<Gone, Left, int, bool> GoneParam;

std::string goneParamName(const ::testing::TestParamInfo<GoneParam>& i)
{
    return std::string(goneName(std::get<0>(i.param))) + "_" + leftName(std::get<1>(i.param)) + "_Mode" +
           std::to_string(std::get<2>(i.param)) + (std::get<3>(i.param) ? "_Tls" : "_Plain");
}


// Stand-ins behind a forwarder on 127.0.0.2 (plain and TLS), each its own
// alternate on 127.0.0.1 unless a test names another port.
class ServerGoneFixture : public dmfixture::StandInPairTest {
public:
    static void SetUpTestSuite()
    {
        startPair(KO_STANDIN_BINARY, "/tmp/ko_dm_gone_XXXXXX", "IP:127.0.0.1,IP:127.0.0.2",
                  {"--stream-piece", "4096", "--keep-alive", "600"}, {"--keep-alive", "600"});
    }
    static void TearDownTestSuite() { stopPair(); }

    // The handle through the forwarder to the stand-in, failover mode mode,
    // the stand-in listed as the alternate (alternatePort -1), or a port;
    // pageRows rows an answer page.
    void open(int mode, bool secure, int alternatePort, const std::string& extra = std::string(), int pageRows = 20)
    {
        server = secure ? tls : plain;
        cutter.reset(new dmfixture::TcpCutter("127.0.0.1", server->port, "127.0.0.2"));
        ASSERT_GT(cutter->port(), 0);
        ASSERT_NO_FATAL_FAILURE(openHandles({}));
        ASSERT_NO_FATAL_FAILURE(prepareSide(text("127.0.0.1", server->port),
                                            {"CREATE TABLE IF NOT EXISTS gone_t (v INTEGER, b BLOB)",
                                             "DELETE FROM gone_t"}));
        const int alternate = alternatePort < 0 ? server->port : alternatePort;
        ASSERT_EQ(dmfixture::driverConnect(dbc, text("127.0.0.2", cutter->port(),
                                                     ";MaxFetchRows=" + std::to_string(pageRows) +
                                                         ";FailoverMode=" + std::to_string(mode) +
                                                         ";AlternateServers=(HostName=127.0.0.1:PortNumber=" +
                                                         std::to_string(alternate) + ")" + extra)),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override
    {
        if (cutter)
            cutter->back();
        if (server != nullptr && server == plain)
            server->get("/standin/fault?clear=1");
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        StandInSetTest::TearDown();
        cutter.reset();
    }

    std::string text(const char* host, int port, const std::string& extra = std::string()) const
    {
        const std::string security = server == tls ? tlsKeys() : "EncryptionMethod=0";
        return std::string("DRIVER={TessaTest};Service=") + host + ";PortNumber=" + std::to_string(port) +
               ";Database=main;UID=test;PWD=secret-pw;CRD=0;" + security + extra;
    }
    // The next answer that starts is cut as gone says.  The stand-in's log
    // and logins are read over plain HTTP: the TLS rows count by the table.
    void arm(Gone gone, const char* action = "execute")
    {
        if (server == plain) {
            server->get("/standin/received?clear=1");
            server->get("/standin/logins?clear=1");
        }
        switch (gone) {
        case Gone::Reset: cutter->armReset(); break;
        case Gone::Refused: cutter->armGone(true); break;
        case Gone::Handshake: cutter->armGone(false); break;
        // The stand-in holds the next request of action before it serves it,
        // past WSTimeout, until release(): the server lives.
        case Gone::Held: server->get(std::string("/standin/fault?add=hold:") + action); break;
        }
    }
    // The held request is served now; true once it was.
    bool release()
    {
        server->get("/standin/fault?release=1");
        return kotest::waitUntil([&] { return server->get("/standin/fault?held=1") == "0\n"; });
    }
    // A write of shape what, its request cut by cut once it is ready to go;
    // expectedRows gets the rows of 4242 it leaves when it ran (inside a
    // transaction: none until a commit).  What the call returned.
    SQLRETURN write(Left what, const std::function<void()>& cut, std::string* expectedRows)
    {
        SQLRETURN rc = SQL_SUCCESS;
        switch (what) {
        case Left::Insert:
        case Left::InsertInTransaction:
            if (what == Left::InsertInTransaction) {
                EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                            0),
                          SQL_SUCCESS);
            }
            cut();
            rc = SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO gone_t (v) VALUES (4242)", SQL_NTS);
            *expectedRows = what == Left::Insert ? "1" : "0";
            break;
        case Left::PreparedInsert:
        case Left::ArrayInsert: {
            const SQLULEN sets = what == Left::ArrayInsert ? 3 : 1;
            static SQLINTEGER values[3] = {4242, 4242, 4242};
            static SQLUSMALLINT statuses[3] = {};
            EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0),
                      SQL_SUCCESS);
            EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
            EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO gone_t (v) VALUES (?)", SQL_NTS), SQL_SUCCESS)
                << records(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr),
                      SQL_SUCCESS);
            cut();
            rc = SQLExecute(stmt);
            *expectedRows = std::to_string(sets);
            break;
        }
        case Left::Upload: {
            static SQLLEN atExec = 0;
            atExec = SQL_LEN_DATA_AT_EXEC(0);
            EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO gone_t (v, b) VALUES (4242, ?)", SQL_NTS), SQL_SUCCESS)
                << records(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 1 << 20, 0,
                                       reinterpret_cast<SQLPOINTER>(1), 0, &atExec),
                      SQL_SUCCESS);
            EXPECT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << records(SQL_HANDLE_STMT, stmt);
            SQLPOINTER token = nullptr;
            EXPECT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << records(SQL_HANDLE_STMT, stmt);
            std::string piece(256 * 1024, 'x');
            cut();
            for (int i = 0; i < 4 && rc == SQL_SUCCESS; ++i)
                rc = SQLPutData(stmt, &piece[0], static_cast<SQLLEN>(piece.size()));
            if (rc == SQL_SUCCESS)
                rc = SQLParamData(stmt, &token);
            // The piece went; the row's execute never did.
            *expectedRows = "0";
            break;
        }
        default:
            ADD_FAILURE() << "not a write";
            break;
        }
        return rc;
    }
    long cuts() const { return cutter->resets() + cutter->held(); }
    std::string rows() { return dmfixture::scalar(side, "SELECT COUNT(*) FROM gone_t WHERE v = 4242"); }

    StandInProcess* server = nullptr;
    std::unique_ptr<dmfixture::TcpCutter> cutter;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

class LostAnswerServerGone : public ServerGoneFixture, public ::testing::WithParamInterface<GoneParam> {
public:
    void SetUp() override { open(std::get<2>(GetParam()), std::get<3>(GetParam()), -1); }
};

TEST_P(LostAnswerServerGone, ARequestThatLeftIsToldAsMayHaveRun)
{
    const auto& [gone, what, mode, secure] = GetParam();
    const bool logged = !secure;
    SQLRETURN rc = SQL_SUCCESS;
    std::string seen;
    std::string expectedRows;
    switch (what) {
    case Left::Commit:
    case Left::Rollback: {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO gone_t (v) VALUES (4242)", SQL_NTS), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
        arm(gone);
        rc = SQLEndTran(SQL_HANDLE_DBC, dbc, what == Left::Commit ? SQL_COMMIT : SQL_ROLLBACK);
        seen = records(SQL_HANDLE_DBC, dbc);
        // Its outcome is not known, and no failover guesses it.
        EXPECT_EQ(seen.substr(0, 5), "08007") << seen;
        EXPECT_FALSE(has(seen, "40001")) << seen;
        if (logged) {
            EXPECT_EQ(dmfixture::received(*server, "transaction"), 1) << server->get("/standin/received");
            EXPECT_EQ(dmfixture::logins(*server), 0) << "a failover moved the connection: " << seen;
        }
        expectedRows = what == Left::Commit ? "1" : "0";
        break;
    }
    default:
        rc = write(what, [&] { arm(gone); }, &expectedRows);
        break;
    }
    if (seen.empty())
        seen = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_EQ(cuts(), 1) << "the cut was not met";
    // The record of the lost answer comes first, in every mode: a failover's
    // notice may follow a write's, never stand for it.
    const std::string first = firstLine(seen);
    if (what != Left::Commit && what != Left::Rollback) {
        EXPECT_EQ(first.substr(0, 5), "08S01") << seen;
    }
    EXPECT_TRUE(has(first, "may have run")) << seen;
    // And what to do about it.
    EXPECT_TRUE(has(first, "Check whether it ran before running it again, and roll back before disconnecting."))
        << seen;
    EXPECT_TRUE(has(first, "lost")) << "libcurl's last words alone: " << seen;
    // One record per attempt, each with its own code and words: the first
    // attempt's broken connection tells the outcome; libcurl's retry on a
    // new connection, refused at connect (7) or at the handshake (35), says
    // so in a record of its own, which never says that the request may have run.
    EXPECT_TRUE(has(first, "error 52,") || has(first, "error 55,") || has(first, "error 56,")) << seen;
    std::istringstream lines(seen);
    bool retryTold = false;
    for (std::string line; std::getline(lines, line);) {
        const bool retryCode = has(line, "error 7:") || has(line, "error 7,") || has(line, "error 35:") ||
                               has(line, "error 35,");
        EXPECT_FALSE(retryCode && (has(line, "Recv failure") || has(line, "Send failure") ||
                                   has(line, "returned nothing")))
            << "two attempts in one record: " << seen;
        if (has(line, "retry of the request on a new connection failed")) {
            retryTold = true;
            EXPECT_TRUE(retryCode) << seen;
            EXPECT_FALSE(has(line, "may have run")) << seen;
            EXPECT_FALSE(has(line, "EncryptionMethod=1")) << seen;
        }
    }
    // The retry was refused where the server went (unless it reached the
    // port before it closed, and the driver held the request back).
    if (gone == Gone::Refused || (gone == Gone::Handshake && secure)) {
        EXPECT_TRUE(retryTold || has(first, "it is not sent again")) << seen;
    }
    EXPECT_EQ(rows(), expectedRows) << "sent once, and it ran: " << seen;
}

INSTANTIATE_TEST_SUITE_P(Cuts, LostAnswerServerGone,
                         ::testing::Combine(::testing::Values(Gone::Reset, Gone::Refused, Gone::Handshake),
                                            ::testing::Values(Left::Commit, Left::Rollback, Left::Insert,
                                                              Left::PreparedInsert, Left::ArrayInsert, Left::Upload),
                                            ::testing::Values(0, 1, 2), ::testing::Bool()),
                         goneParamName);

// A primary that answered plain HTTP and then dies (it takes connections and
// drops them, or refuses them): the next login to it fails with what the
// network did, and no advice to switch to TLS, which it never spoke.
class LoginToADyingPrimary : public ServerGoneFixture {};

TEST_F(LoginToADyingPrimary, GetsNoAdviceOfTheOtherProtocol)
{
    ASSERT_NO_FATAL_FAILURE(open(0, false, -1));
    arm(Gone::Handshake);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 4252", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(cuts(), 1) << "the cut was not met";
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HANDLE;
    SQLDisconnect(dbc);
    EXPECT_EQ(dmfixture::driverConnect(dbc, text("127.0.0.2", cutter->port(), ";LoginTimeout=10")), SQL_ERROR);
    const std::string seen = records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(seen.substr(0, 5), "08001") << seen;
    EXPECT_FALSE(has(seen, "EncryptionMethod=1")) << seen;
    EXPECT_FALSE(has(seen, "speaks TLS")) << seen;
    // What the network did: nothing came back, or the connection was reset.
    EXPECT_TRUE(has(seen, "error 52:") || has(seen, "error 56:")) << seen;
}

// A write whose answer does not come within WSTimeout while the primary
// lives (the stand-in holds it before serving it): HYT00 first, saying it
// may have run, sent once, and no failover in any mode: no login at the
// alternate (the stand-in itself), and inside a transaction the session
// that holds it goes on.
class LostAnswerTimedOutWrite : public LostAnswerServerGone {
public:
    void SetUp() override { open(std::get<2>(GetParam()), false, -1, ";WSTimeout=1;WSRetryCount=1;LoginTimeout=30"); }
};

TEST_P(LostAnswerTimedOutWrite, ATimedOutWriteIsNoLostLink)
{
    const Left what = std::get<1>(GetParam());
    const char* action = what == Left::Upload ? "upload" : "execute";
    std::string expectedRows;
    const SQLRETURN rc = write(what, [&] { arm(Gone::Held, action); }, &expectedRows);
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_EQ(seen.substr(0, 5), "HYT00") << seen;
    EXPECT_TRUE(has(firstLine(seen), "may have run")) << seen;
    EXPECT_FALSE(has(seen, "08S01") || has(seen, "40001")) << "a time-out told as a lost link: " << seen;
    ASSERT_TRUE(release()) << "the held request was never served";
    EXPECT_EQ(dmfixture::received(*server, action), 1) << server->get("/standin/received");
    EXPECT_EQ(dmfixture::logins(*server), 0) << "a time-out moved the connection: " << seen;
    if (what == Left::InsertInTransaction) {
        // The transaction is still the primary's session's: it ends there.
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(rows(), "0");
    }
    // The connection is the one it was, and serves.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 4250", SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(dmfixture::logins(*server), 0);
    EXPECT_EQ(cuts(), 0);
}

// Each shape of write once, each mode for the plain insert: the failover
// that a time-out must not start reads the record, which is the same for
// every shape (the late answer's classes are the scripted transfers' table,
// tests/service/test_cloudscriptedcurl.cpp).
INSTANTIATE_TEST_SUITE_P(Writes, LostAnswerTimedOutWrite,
                         ::testing::Values(GoneParam{Gone::Held, Left::Insert, 0, false},
                                           GoneParam{Gone::Held, Left::Insert, 1, false},
                                           GoneParam{Gone::Held, Left::Insert, 2, false},
                                           GoneParam{Gone::Held, Left::PreparedInsert, 1, false},
                                           GoneParam{Gone::Held, Left::ArrayInsert, 2, false},
                                           GoneParam{Gone::Held, Left::Upload, 1, false},
                                           GoneParam{Gone::Held, Left::InsertInTransaction, 2, false}),
                         [](const ::testing::TestParamInfo<GoneParam>& i) {
                             return std::string(leftName(std::get<1>(i.param))) + "_Mode" +
                                    std::to_string(std::get<2>(i.param));
                         });

// A commit whose answer was lost (08007) ended its transaction: whatever
// happens after it (the server dies and the next call fails over, in modes
// 1 and 2, or it restarts and the next call logs in again, in mode 0), a
// later commit answers as for no open transaction, never calling that
// transaction rolled back; the row is there for a fresh connection.  The
// commit's answer is dropped (Reset), held past WSTimeout (Held) or lost
// with the server (Refused); the last column: a call between, or none.
class LostAnswerCommitThenLoss : public LostAnswerServerGone {
public:
    void SetUp() override
    {
        open(std::get<2>(GetParam()), false, -1,
             std::get<0>(GetParam()) == Gone::Held ? ";WSTimeout=1;WSRetryCount=1;LoginTimeout=30" : "");
    }
};

TEST_P(LostAnswerCommitThenLoss, ALaterCommitNeverTellsTheTransactionsFate)
{
    const auto& [gone, what, mode, between] = GetParam();
    (void)what;
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO gone_t (v) VALUES (4242)", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    arm(gone, "transaction");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    const std::string unknown = records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(unknown.substr(0, 5), "08007") << unknown;
    if (gone == Gone::Held) {
        ASSERT_TRUE(release()) << "the held commit was never served";
    }
    // The commit ran: a fresh connection counts its row.
    EXPECT_TRUE(kotest::waitUntil([&] { return rows() == "1"; })) << rows();
    if (gone != Gone::Refused)
        cutter->goneNow();
    if (mode == 0) {
        // It comes back without the sessions it had.
        cutter->back();
        server->get("/standin/fault?add=relogin-new");
    }
    server->get("/standin/logins?clear=1");
    if (between) {
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT 4251", SQL_NTS);
        const std::string seen = records(SQL_HANDLE_STMT, stmt);
        EXPECT_FALSE(has(seen, "rolled back") || has(seen, "changes are lost")) << seen;
        if (mode != 1) {
            EXPECT_EQ(rc, SQL_SUCCESS) << seen;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(dmfixture::logins(*server), 1) << "the call did not reach a server again: " << seen;
    }
    const SQLRETURN later = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    const std::string seen = records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(later, SQL_SUCCESS) << seen;
    EXPECT_FALSE(has(seen, "rolled back") || has(seen, "changes are lost") || has(seen, "40001")) << seen;
    EXPECT_EQ(rows(), "1");
}

INSTANTIATE_TEST_SUITE_P(Commits, LostAnswerCommitThenLoss,
                         ::testing::Combine(::testing::Values(Gone::Reset, Gone::Held, Gone::Refused),
                                            ::testing::Values(Left::Commit), ::testing::Values(0, 1, 2),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<GoneParam>& i) {
                             const int mode = std::get<2>(i.param);
                             return std::string(goneName(std::get<0>(i.param))) +
                                    (mode == 0 ? "_Restarted" : "_FailoverMode" + std::to_string(mode)) +
                                    (std::get<3>(i.param) ? "_OneCallBetween" : "_NoCallBetween");
                         });

// A COMMIT that meets a session the service lost, under a transaction that
// wrote: every mode says the changes are lost, on the commit itself (modes 1
// and 2 move the connection, and the notice of the move says it too).
class LostSessionCommit : public LostAnswerServerGone {};

TEST_P(LostSessionCommit, SaysTheWritesWereRolledBack)
{
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO gone_t (v) VALUES (4242)", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    server->get("/standin/fault?add=relogin-new:transaction:1");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    const std::string seen = records(SQL_HANDLE_DBC, dbc);
    EXPECT_TRUE(has(firstLine(seen), "rolled back")) << seen;
    EXPECT_EQ(rows(), "0") << seen;
    // Told once: the transaction is over, and the next one commits.
    // (A statement of a moved connection is told of the move once.)
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO gone_t (v) VALUES (4242)", SQL_NTS)))
        << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(rows(), "1");
}

INSTANTIATE_TEST_SUITE_P(Modes, LostSessionCommit,
                         ::testing::Combine(::testing::Values(Gone::Reset), ::testing::Values(Left::Commit),
                                            ::testing::Values(0, 1, 2), ::testing::Values(false)),
                         [](const ::testing::TestParamInfo<GoneParam>& i) {
                             return "Mode" + std::to_string(std::get<2>(i.param));
                         });

// A result's page whose answer does not come within WSTimeout: the fetch
// answers HYT00, every later one the cut result's HY000, and nothing fails
// over, in every mode: the server is alive.
class LostAnswerTimedOutPage : public LostAnswerServerGone {
public:
    void SetUp() override { open(std::get<2>(GetParam()), false, -1, ";WSTimeout=1;LoginTimeout=30"); }
};

TEST_P(LostAnswerTimedOutPage, ATimedOutPageIsNoLostLink)
{
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_NO_FATAL_FAILURE(readFirstPage(stmt, kPaged, &v, &ind));
    // The stand-in holds the page past WSTimeout, until told to serve it.
    arm(Gone::Held, "continue");
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(seen.substr(0, 5), "HYT00") << seen;
    EXPECT_FALSE(has(seen, "08S01")) << seen;
    // No failover follows a time-out: the fetch says at once that the
    // result is cut, in every mode.
    EXPECT_TRUE(has(seen, "cut after row 20")) << seen;
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        const std::string later = records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(later.substr(0, 5), "HY000") << "fetch " << again << " after the time-out: " << later;
        EXPECT_TRUE(has(later, "cut after row 20")) << later;
        EXPECT_FALSE(has(later, "08S01") || has(later, "40001")) << later;
    }
    EXPECT_EQ(dmfixture::logins(*server), 0) << "a time-out started a failover";
    ASSERT_TRUE(release()) << "the held page was never served";
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    // The connection is the one it was, and serves.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 4247", SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(v, 4247);
    EXPECT_EQ(dmfixture::logins(*server), 0);
    const std::string log = server->get("/standin/received");
    EXPECT_EQ(log.find("GET continue "), log.rfind("GET continue ")) << "the page was asked again: " << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, LostAnswerTimedOutPage,
                         ::testing::Combine(::testing::Values(Gone::Reset), ::testing::Values(Left::Insert),
                                            ::testing::Values(0, 1, 2), ::testing::Values(false)),
                         [](const ::testing::TestParamInfo<GoneParam>& i) {
                             return "Mode" + std::to_string(std::get<2>(i.param));
                         });

// Nothing vanishes after a cut: the batch's later results are not told as
// none (SQLMoreResults fails with the cut's record until the cursor is
// closed), and a rowset whose page was cut with its first 8 rows delivered
// answers alike in every mode, the server gone and the alternate down: those
// rows, the others in error (success with information).
class LostAnswerAfterTheCut : public LostAnswerServerGone {
public:
    void SetUp() override { open(std::get<2>(GetParam()), false, dmfixture::portWithNoListener()); }
};

TEST_P(LostAnswerAfterTheCut, MoreResultsFailsUntilTheCursorCloses)
{
    const std::string batch = std::string(kPaged) + "; SELECT 4248";
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_NO_FATAL_FAILURE(readFirstPage(stmt, batch.c_str(), &v, &ind));
    arm(Gone::Refused);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR) << records(SQL_HANDLE_STMT, stmt);
    // Nothing carries the result on (no failover, or one that finds no
    // server): the fetch that met the dead server says both, the connect
    // that failed and that the result is cut.
    {
        const std::string met = records(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(has(met, "cut after row 20")) << met;
        EXPECT_TRUE(has(met, "08S01")) << met;
    }
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR) << "call " << again;
        const std::string seen = records(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(has(firstLine(seen), "cut after row 20")) << seen;
    }
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(cuts(), 1);
}

// Another statement met the dead server first (in modes 1 and 2 its failover
// found no server, and the cursor's next call reports that failover): the
// cursor's fetch that meets the loss says that its result is cut, as the
// fetch that meets it first does.
TEST_P(LostAnswerAfterTheCut, AFetchAfterAnotherStatementsLossSaysTheResultWasCut)
{
    const int mode = std::get<2>(GetParam());
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_NO_FATAL_FAILURE(readFirstPage(stmt, kPaged, &v, &ind));
    SQLHSTMT other = newStatement();
    ASSERT_TRUE(other != SQL_NULL_HANDLE);
    arm(Gone::Refused);
    EXPECT_EQ(SQLExecDirect(other, (SQLCHAR*)"SELECT 4249", SQL_NTS), SQL_ERROR) << records(SQL_HANDLE_STMT, other);
    if (mode != 0) {
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        const std::string told = records(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(has(told, "no alternate server could be reached")) << told;
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    const std::string met = records(SQL_HANDLE_STMT, stmt);
    EXPECT_TRUE(has(met, "08S01")) << met;
    EXPECT_TRUE(has(met, "cut after row 20")) << met;
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
}

TEST_P(LostAnswerAfterTheCut, ARowsetThatMeetsTheLossAnswersAlikeInEveryMode)
{
    const SQLULEN size = 12;
    SQLINTEGER v[12] = {};
    SQLLEN ind[12] = {};
    SQLUSMALLINT statuses[12] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kPaged, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, v, 0, ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(fetched, size);
    arm(Gone::Refused);
    // Rows 13 to 20 are in the page at hand; row 21 needs the cut one.
    const SQLRETURN rc = SQLFetch(stmt);
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << seen;
    EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
    std::string statusText;
    for (SQLULEN k = 0; k < size; ++k)
        statusText += std::to_string(statuses[k]) + " ";
    for (SQLULEN k = 0; k < 8; ++k) {
        EXPECT_EQ(statuses[k], SQL_ROW_SUCCESS) << statusText;
        EXPECT_EQ(v[k], static_cast<SQLINTEGER>(13 + k));
    }
    // The row the loss met and every row after it are error rows, each with
    // its record, and counted as fetched: the rowset is not told as the end
    // of the result.
    for (SQLULEN k = 8; k < size; ++k)
        EXPECT_EQ(statuses[k], SQL_ROW_ERROR) << "row " << k + 1 << ": " << statusText;
    EXPECT_EQ(fetched, size) << statusText;
    std::set<SQLLEN> rowsWithRecords;
    for (SQLSMALLINT r = 1; r <= 64; ++r) {
        SQLLEN row = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, stmt, r, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr)))
            break;
        rowsWithRecords.insert(row);
    }
    for (SQLLEN row = 9; row <= 12; ++row)
        EXPECT_EQ(rowsWithRecords.count(row), 1u) << "row " << row << " has no record: " << seen;
    // And every later fetch fails with the cut.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR) << "fetch " << again << " after the cut";
        const std::string later = records(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(has(later, "cut after row 20")) << later;
    }
    EXPECT_EQ(cuts(), 1);
}

// A write whose answer was lost after it left, with the alternate down: the
// failover of modes 1 and 2 finds no server.  The call says first that the
// write may have run, then what the failover learned: the alternate it
// tried with its reason, then that no alternate could be reached.
TEST_P(LostAnswerAfterTheCut, AWriteWhoseFailoverFindsNoServerSaysMayHaveRunFirst)
{
    const int mode = std::get<2>(GetParam());
    arm(Gone::Refused);
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO gone_t (v) VALUES (4242)", SQL_NTS);
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_EQ(cuts(), 1);
    EXPECT_TRUE(has(firstLine(seen), "may have run")) << seen;
    EXPECT_EQ(rows(), "1") << seen;
    if (mode == 0)
        return;
    // The alternate the failover tried, named with its reason.
    const std::size_t tried = seen.find("Server of the list tried");
    EXPECT_NE(tried, std::string::npos) << seen;
    EXPECT_GT(tried, seen.find("may have run")) << seen;
    // One condition, one record.
    const char* const none = "no alternate server could be reached";
    const std::size_t told = seen.find(none);
    EXPECT_NE(told, std::string::npos) << seen;
    EXPECT_EQ(seen.find(none, told + 1), std::string::npos) << seen;
}

// A connection call's loss: an attribute whose answer was lost with the
// primary fails over in modes 1 and 2, finds the alternate down, and the
// handle keeps each server tried with its reason after its own record.
TEST_P(LostAnswerAfterTheCut, AConnectionCallWhoseFailoverFindsNoServerNamesEachServerTried)
{
    const int mode = std::get<2>(GetParam());
    if (mode == 0)
        GTEST_SKIP() << "no failover in mode 0";
    arm(Gone::Refused);
    const SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "main", SQL_NTS);
    const std::string seen = records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_EQ(cuts(), 1);
    EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
    EXPECT_NE(seen.find("Server of the list tried"), std::string::npos) << seen;
}

// A rowset that meets the loss while the alternate is up, where the cursor
// is not run again (mode 1; mode 2 inside a written transaction): one
// record per condition, the lost answer's first, and a return code the
// rows' statuses agree with.
class LostAnswerRowsetMoves : public LostAnswerServerGone {
public:
    void SetUp() override { open(std::get<2>(GetParam()), false, -1); }
};

TEST_P(LostAnswerRowsetMoves, ARowsetThatMeetsTheLossSaysItOnce)
{
    const int mode = std::get<2>(GetParam());
    if (mode == 2) {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(dmfixture::exec(dbc, "INSERT INTO gone_t (v) VALUES (1)"), SQL_SUCCESS);
    }
    const SQLULEN size = 12;
    SQLINTEGER v[12] = {};
    SQLLEN ind[12] = {};
    SQLUSMALLINT statuses[12] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kPaged, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, v, 0, ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    arm(Gone::Refused);
    const SQLRETURN rc = SQLFetch(stmt);
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(cuts(), 1);
    std::string statusText;
    int succeeded = 0;
    for (SQLULEN k = 0; k < size; ++k) {
        statusText += std::to_string(statuses[k]) + " ";
        succeeded += statuses[k] == SQL_ROW_SUCCESS ? 1 : 0;
    }
    // Rows filled and marked read are the call's work: not an SQL_ERROR.
    EXPECT_EQ(succeeded, 8) << statusText;
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << statusText << "\n" << seen;
    // The lost answer's own record first; the link failure is not told
    // again bare beside it.
    EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
    EXPECT_TRUE(has(firstLine(seen), "lost")) << seen;
    std::size_t bare = 0;
    for (std::size_t at = 0; (at = seen.find("Communication link failure\n", at)) != std::string::npos; ++at)
        ++bare;
    EXPECT_EQ(bare, 0u) << seen;
    EXPECT_TRUE(has(seen, "40001")) << "the move is not told: " << seen;
    if (mode == 2)
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
}

INSTANTIATE_TEST_SUITE_P(Modes, LostAnswerRowsetMoves,
                         ::testing::Combine(::testing::Values(Gone::Refused), ::testing::Values(Left::Insert),
                                            ::testing::Values(1, 2), ::testing::Values(false)),
                         [](const ::testing::TestParamInfo<GoneParam>& i) {
                             return "Mode" + std::to_string(std::get<2>(i.param));
                         });

INSTANTIATE_TEST_SUITE_P(Modes, LostAnswerAfterTheCut,
                         ::testing::Combine(::testing::Values(Gone::Reset), ::testing::Values(Left::Insert),
                                            ::testing::Values(0, 1, 2), ::testing::Values(false)),
                         [](const ::testing::TestParamInfo<GoneParam>& i) {
                             return "Mode" + std::to_string(std::get<2>(i.param));
                         });

// ---- every fetch form after the cut ----

enum class Form { Fetch, FetchScroll, ExtendedFetch };
// Where the lost page begins in the rowset that meets it.
enum class LossAt { FirstRow, Inside };

// The form, the rowset size, the loss, FailoverMode, and whether the
// alternate serves (a failover can carry the result there).
typedef std::tuple<Form, SQLULEN, LossAt, int, bool> FormParam;

std::vector<FormParam> formCases()
{
    std::vector<FormParam> cases;
    for (Form form : {Form::Fetch, Form::FetchScroll, Form::ExtendedFetch})
        for (SQLULEN size : {SQLULEN{1}, SQLULEN{2}, SQLULEN{10}})
            for (LossAt at : {LossAt::FirstRow, LossAt::Inside})
                for (int mode = 0; mode <= 2; ++mode)
                    for (bool up : {false, true}) {
                        // A rowset of one row has no inside; mode 0 moves nowhere.
                        if ((size == 1 && at == LossAt::Inside) || (mode == 0 && up))
                            continue;
                        cases.emplace_back(form, size, at, mode, up);
                    }
    return cases;
}

std::string formName(const ::testing::TestParamInfo<FormParam>& i)
{
    static const char* const forms[] = {"Fetch", "FetchScroll", "ExtendedFetch"};
    const auto& [form, size, at, mode, up] = i.param;
    return std::string(forms[static_cast<int>(form)]) + "_Rowset" + std::to_string(size) +
           (at == LossAt::FirstRow ? "_LossFirst" : "_LossInside") + "_Mode" + std::to_string(mode) +
           (mode == 0 ? "" : up ? "_AlternateUp" : "_AlternateDown");
}

// One rule for SQLFetch, SQLFetchScroll and SQLExtendedFetch, whatever the
// rowset size and wherever the lost page begins in it: the rows that
// arrived and the same first record; a result no failover carries fails
// every later fetch and SQLMoreResults until the cursor is closed; one that
// a failover carries reads on to its end.
class LostAnswerAfterTheCutForms : public ServerGoneFixture, public ::testing::WithParamInterface<FormParam> {
public:
    void SetUp() override
    {
        const int mode = std::get<3>(GetParam());
        const bool up = std::get<4>(GetParam());
        open(mode, false, up ? -1 : dmfixture::portWithNoListener(), std::string(), pageRows());
    }
    // Rows a page: the rowset that meets the cut starts the second page, or
    // holds rows of both pages.
    int pageRows() const
    {
        const int size = static_cast<int>(std::get<1>(GetParam()));
        return std::get<2>(GetParam()) == LossAt::FirstRow ? 20 : 20 - size / 2;
    }
    SQLRETURN fetch()
    {
        switch (std::get<0>(GetParam())) {
        case Form::Fetch: return SQLFetch(stmt);
        case Form::FetchScroll: return SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
        case Form::ExtendedFetch: return SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, statuses);
        }
        return SQL_ERROR;
    }
    std::string statusText(SQLULEN size) const
    {
        std::string text;
        for (SQLULEN k = 0; k < size; ++k)
            text += std::to_string(statuses[k]) + " ";
        return text;
    }

    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[10] = {};
    SQLINTEGER v[10] = {};
    SQLLEN ind[10] = {};
};

TEST_P(LostAnswerAfterTheCutForms, EveryFormReadsTheSameRowsAndFailsAlike)
{
    const auto& [form, size, at, mode, up] = GetParam();
    if (form == Form::ExtendedFetch) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
    } else {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kPaged, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, v, 0, ind), SQL_SUCCESS);
    const int page = pageRows();
    const int whole = page / static_cast<int>(size);  // rowsets the first page fills
    for (int r = 0; r < whole; ++r) {
        ASSERT_EQ(fetch(), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(fetched, size);
        ASSERT_EQ(v[0], r * static_cast<int>(size) + 1);
    }
    const int first = whole * static_cast<int>(size) + 1;  // the rowset that meets the cut
    const SQLULEN arrived = static_cast<SQLULEN>(page + 1 - first);  // its rows in the first page
    ASSERT_EQ(arrived == 0, at == LossAt::FirstRow);
    arm(Gone::Refused);
    for (SQLUSMALLINT& st : statuses)
        st = 0xFFFF;
    const SQLRETURN rc = fetch();
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    const std::string cutText = "cut after row " + std::to_string(page);

    if (up && mode == 2) {
        // The failover carries the result: the whole rowset, then the rest.
        EXPECT_EQ(rc, SQL_SUCCESS) << seen;
        EXPECT_EQ(fetched, size) << statusText(size);
        for (SQLULEN k = 0; k < size; ++k) {
            EXPECT_EQ(statuses[k], SQL_ROW_SUCCESS) << statusText(size);
            EXPECT_EQ(v[k], first + static_cast<int>(k)) << "row " << k + 1;
        }
        EXPECT_EQ(dmfixture::logins(*server), 1) << seen;
        int next = first + static_cast<int>(size);
        SQLRETURN more = SQL_SUCCESS;
        while ((more = fetch()) == SQL_SUCCESS) {
            for (SQLULEN k = 0; k < fetched; ++k)
                ASSERT_EQ(v[k], next + static_cast<int>(k)) << records(SQL_HANDLE_STMT, stmt);
            next += static_cast<int>(fetched);
        }
        EXPECT_EQ(more, SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(next, 101);
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(cuts(), 1);
        return;
    }
    if (up) {
        // Mode 1: the result is lost with the server, and the call says so;
        // no later call hands out a row.
        EXPECT_TRUE(rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << seen;
        EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
        EXPECT_TRUE(has(seen, "40001")) << seen;
        EXPECT_EQ(dmfixture::logins(*server), 1) << seen;
        EXPECT_EQ(fetch(), SQL_ERROR);
        EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).substr(0, 5), "24000") << records(SQL_HANDLE_STMT, stmt);
        // Nor is a further result told as none until the cursor is closed.
        EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR);
        EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).substr(0, 5), "40001") << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(cuts(), 1);
        return;
    }
    // Nothing carries the result: the rows that arrived, the others in
    // error, and the cut's record first.
    if (arrived == 0) {
        EXPECT_EQ(rc, SQL_ERROR) << seen;
    } else {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << seen;
        EXPECT_EQ(fetched, size) << statusText(size);
        for (SQLULEN k = 0; k < size; ++k) {
            if (k < arrived) {
                EXPECT_EQ(statuses[k], SQL_ROW_SUCCESS) << statusText(size);
                EXPECT_EQ(v[k], first + static_cast<int>(k)) << "row " << k + 1;
            } else {
                EXPECT_EQ(statuses[k], SQL_ROW_ERROR) << statusText(size);
            }
        }
    }
    // The link failure first; no row is told as an error of its own, and
    // no failure as a general error.  The call says that the result is cut,
    // in every mode.
    EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
    EXPECT_TRUE(has(seen, cutText.c_str())) << seen;
    EXPECT_FALSE(has(seen, "01S01")) << seen;
    EXPECT_FALSE(has(seen, "HY000")) << seen;
    // SQLMoreResults, and every later fetch, fails with the cut until the
    // cursor is closed.
    for (int call = 0; call < 5; ++call) {
        const bool more = call != 2 && call != 3;
        EXPECT_EQ(more ? SQLMoreResults(stmt) : fetch(), SQL_ERROR)
            << (more ? "SQLMoreResults" : "fetch") << ", call " << call << " after the cut";
        const std::string later = records(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(has(firstLine(later), cutText.c_str())) << later;
    }
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(cuts(), 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, LostAnswerAfterTheCutForms, ::testing::ValuesIn(formCases()), formName);

// A server that takes requests and never answers costs one wait per call:
// a rowset whose rows each need a request of their own (a bound long value
// streamed in pieces) meets the time-out at its first row, and the rows
// after it fail at once with the same record, without a request; the next
// fetch tries again.  Counted by the requests the hanging server took,
// without a failover and in the mode whose failover does the most (the
// alternate is down); that the call's later requests fail at once, without
// a transfer, is the scripted transfers' table
// (tests/service/test_cloudscriptedcurl.cpp).
class LostAnswerHangingServer : public LostAnswerServerGone {
public:
    void SetUp() override
    {
        open(std::get<2>(GetParam()), false, dmfixture::portWithNoListener(), ";WSTimeout=1;WSRetryCount=1;LoginTimeout=30");
    }
};

TEST_P(LostAnswerHangingServer, OneWaitPerCallNotPerRow)
{
    // Above the stand-in's threshold (64 KB): each value streamed in pieces.
    const SQLULEN size = 6;
    const size_t valueBytes = 70000;
    for (int i = 1; i <= 12; ++i) {
        ASSERT_EQ(dmfixture::exec(side, "INSERT INTO gone_t (v, b) VALUES (" + std::to_string(i) +
                                            ", zeroblob(" + std::to_string(valueBytes) + "))"),
                  SQL_SUCCESS);
    }
    std::vector<unsigned char> values(size * valueBytes);
    SQLLEN lengths[6] = {};
    SQLUSMALLINT statuses[6] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT b FROM gone_t ORDER BY v", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_BINARY, values.data(), static_cast<SQLLEN>(valueBytes), lengths),
              SQL_SUCCESS);
    cutter->armSilent();
    const SQLRETURN rc = SQLFetch(stmt);
    const std::string seen = records(SQL_HANDLE_STMT, stmt);
    EXPECT_TRUE(rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << seen;
    EXPECT_TRUE(has(seen, "HYT00") || has(seen, "08S01")) << seen;
    // One request and its one resend at most, not one for every row.
    const long first = cutter->silentRequests();
    EXPECT_GE(first, 1) << seen;
    EXPECT_LE(first, 2) << "requests that waited: " << first << "\n" << seen;
    // The next call tries the server again: one request (here the clear of
    // the last row's value) and its one resend.
    SQLFetch(stmt);
    const long second = cutter->silentRequests() - first;
    EXPECT_GE(second, 1) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_LE(second, 2) << records(SQL_HANDLE_STMT, stmt);
    cutter->back();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
}

INSTANTIATE_TEST_SUITE_P(Modes, LostAnswerHangingServer,
                         ::testing::Combine(::testing::Values(Gone::Held), ::testing::Values(Left::Insert),
                                            ::testing::Values(0, 2), ::testing::Values(false)),
                         [](const ::testing::TestParamInfo<GoneParam>& i) {
                             return "Mode" + std::to_string(std::get<2>(i.param));
                         });

}  // namespace

#endif  // KO_STANDIN_BINARY
