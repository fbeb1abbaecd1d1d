// Calls that run statements of the driver's own (the key and change
// statements of a positioned change, made by SQLSetPos or by UPDATE ...
// WHERE CURRENT OF) meet the lost primary, through the unixODBC manager
// against two stand-ins that share one database file (primary on
// 127.0.0.2, alternate on 127.0.0.1): the call that met it reports the lost
// change and the failover, nothing changes, and every statement goes on
// through the alternate; in the THREADSAFE mode too, while other threads
// meet the same failover.  And a pooled THREADSAFE connection whose first
// calls, on several threads at once, meet the failover: every call gets its
// one retry and its own answer.  What else is checked is that no statement
// is moved while its call runs (the sanitizers).
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::logins;
using dmfixture::records;

const char* const kFirstHost = "127.0.0.1";
const char* const kSecondHost = "127.0.0.2";
// The values of fn_rows' v, in the order of k, before anything changes.
const char* const kUnchanged = "10,20,30";

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The named cursor's shape: forward-only with FOR UPDATE, standing on the
// row of k = 1, or static with optimistic concurrency on the row of k = 2.
enum class Shape { ForwardForUpdate, Static };

class FailoverNested : public dmfixture::TwoHostsTest {
protected:
    static void SetUpTestSuite() { startHosts(kStandIn, "/tmp/ko_failover_nested_XXXXXX"); }
    static void TearDownTestSuite() { stopHosts(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TwoHostsTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(reseed());
    }
    // The primary with the alternate as its failover server.
    static std::string failoverText(int mode, const std::string& extra = "")
    {
        return text(kSecondHost, primaryPort, ";AlternateServers=" + alternates() + ";FailoverMode=" +
                                                  std::to_string(mode) + extra);
    }
    // dbc connected with in; null on a failure.
    SQLHDBC open(const std::string& in)
    {
        const SQLRETURN rc = connect(dbc, in);
        EXPECT_EQ(rc, SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
        return rc == SQL_SUCCESS ? dbc : SQL_NULL_HANDLE;
    }
    SQLHSTMT newStatement(SQLHDBC c)
    {
        SQLHSTMT s = SQL_NULL_HANDLE;
        if (SQLAllocHandle(SQL_HANDLE_STMT, c, &s) != SQL_SUCCESS)
            return SQL_NULL_HANDLE;
        statements.push_back(s);
        return s;
    }
    // fn_rows as it was, written through the alternate.
    void reseed()
    {
        for (const char* sql : {"DROP TABLE IF EXISTS fn_rows", "CREATE TABLE fn_rows (k INTEGER, v INTEGER)",
                                "INSERT INTO fn_rows VALUES (1, 10), (2, 20), (3, 30)"})
            ASSERT_TRUE(SQL_SUCCEEDED(dmfixture::exec(side, sql))) << sql << "\n" << records(SQL_HANDLE_DBC, side);
    }
    // fn_rows' v in the order of k, read by SQLite itself (no login).
    static std::string values()
    {
        sqlite3* db = nullptr;
        std::string v = "<no database>";
        if (sqlite3_open_v2(shared.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            v = "<no query>";
            if (sqlite3_prepare_v2(db, "SELECT group_concat(v) FROM (SELECT v FROM fn_rows ORDER BY k)", -1, &st,
                                   nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                v = sqlite3_column_type(st, 0) == SQLITE_NULL
                        ? "<null>"
                        : std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(db);
        return v;
    }
    // Opens a static cursor named name with optimistic concurrency on s and
    // stands it on the row of k = 2, bound to k and v.
    static void standOnSecondRow(SQLHSTMT s, const char* name, SQLINTEGER* k, SQLINTEGER* v, SQLLEN* lengths)
    {
        ASSERT_EQ(SQLSetCursorName(s, (SQLCHAR*)name, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, s);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT k, v FROM fn_rows ORDER BY k", SQL_NTS)))
            << records(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, k, 0, &lengths[0]), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s, 2, SQL_C_SLONG, v, 0, &lengths[1]), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << records(SQL_HANDLE_STMT, s);
        ASSERT_EQ(*k, 2);
        ASSERT_EQ(*v, 20);
    }
    // Opens the cursor named pick on s in shape and stands it on its row.
    static void standOnRow(Shape shape, SQLHSTMT s, SQLINTEGER* k, SQLINTEGER* v, SQLLEN* lengths)
    {
        if (shape == Shape::Static)
            return standOnSecondRow(s, "pick", k, v, lengths);
        ASSERT_EQ(SQLSetCursorName(s, (SQLCHAR*)"pick", SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, s);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT k, v FROM fn_rows ORDER BY k FOR UPDATE", SQL_NTS)))
            << records(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, k, 0, &lengths[0]), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s, 2, SQL_C_SLONG, v, 0, &lengths[1]), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << records(SQL_HANDLE_STMT, s);
        ASSERT_EQ(*k, 1);
        ASSERT_EQ(*v, 10);
    }
    // Column 1 of every row of sql on s, joined by ","; "<error> ..." on a failure.
    static std::string rows(SQLHSTMT s, const char* sql)
    {
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeStmt(s, SQL_UNBIND);
        if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS)))
            return "<error> " + records(SQL_HANDLE_STMT, s);
        std::string out;
        SQLRETURN rc = SQL_SUCCESS;
        while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
            SQLCHAR buffer[128] = {};
            SQLLEN indicator = 0;
            if (SQLGetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator) != SQL_SUCCESS)
                return "<error> " + records(SQL_HANDLE_STMT, s);
            out += (out.empty() ? "" : ",") + std::string(reinterpret_cast<char*>(buffer));
        }
        if (rc != SQL_NO_DATA)
            return "<error> " + records(SQL_HANDLE_STMT, s);
        SQLFreeStmt(s, SQL_CLOSE);
        return out;
    }

};

// ---- one thread: the positioned change meets the lost primary ----

enum class Change { SetPosUpdate, SetPosDelete, CurrentOfUpdate, CurrentOfDelete };

struct NestedCase {
    const char* name;
    Change change;
    int mode;
};

// Runs the change of the row the cursor of s (named pick) stands on; the
// statement whose call runs it is s, or other for a WHERE CURRENT OF text.
SQLRETURN runChange(Change change, SQLHSTMT s, SQLHSTMT other, SQLINTEGER* v)
{
    switch (change) {
    case Change::SetPosUpdate:
        *v = 99;
        return SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    case Change::SetPosDelete:
        return SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
    case Change::CurrentOfUpdate:
        return SQLExecDirect(other, (SQLCHAR*)"UPDATE fn_rows SET v = 99 WHERE CURRENT OF pick", SQL_NTS);
    case Change::CurrentOfDelete:
        return SQLExecDirect(other, (SQLCHAR*)"DELETE FROM fn_rows WHERE CURRENT OF pick", SQL_NTS);
    }
    return SQL_ERROR;
}

bool byCursorStatement(Change change) { return change == Change::SetPosUpdate || change == Change::SetPosDelete; }

class FailoverNestedChange : public FailoverNested, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(FailoverNestedChange, CallReportsTheLostChangeAndStatementsGoOn)
{
    const NestedCase& c = GetParam();
    ASSERT_TRUE(open(failoverText(c.mode)) != SQL_NULL_HANDLE);
    SQLHSTMT cursor = newStatement(dbc);
    SQLHSTMT other = newStatement(dbc);
    ASSERT_TRUE(cursor != SQL_NULL_HANDLE && other != SQL_NULL_HANDLE);
    SQLINTEGER k = 0, v = 0;
    SQLLEN lengths[2] = {};
    ASSERT_NO_FATAL_FAILURE(standOnSecondRow(cursor, "pick", &k, &v, lengths));
    primary->get("/standin/down?set=1");

    // The change is no read: in either mode the call that met the lost link
    // reports it and the move, and it is not run again.
    const SQLRETURN rc = runChange(c.change, cursor, other, &v);
    SQLHSTMT caller = byCursorStatement(c.change) ? cursor : other;
    const std::string r = records(SQL_HANDLE_STMT, caller);
    EXPECT_EQ(rc, SQL_ERROR) << r;
    EXPECT_TRUE(has(r, "08S01")) << r;
    EXPECT_TRUE(has(r, "40001")) << r;
    EXPECT_EQ(logins(*alternate), 1) << r;
    EXPECT_EQ(values(), kUnchanged);

    // Both statements work on the alternate, the one that made the call
    // and the cursor's.
    EXPECT_EQ(rows(caller, "SELECT 'after' || k FROM fn_rows WHERE k = 1"), "after1");
    EXPECT_EQ(rows(cursor, "SELECT v FROM fn_rows ORDER BY k"), kUnchanged);
    EXPECT_EQ(rows(other, "SELECT k FROM fn_rows ORDER BY k"), "1,2,3");
    // And a change made again now is made, once.
    SQLINTEGER k2 = 0, v2 = 0;
    SQLLEN lengths2[2] = {};
    ASSERT_NO_FATAL_FAILURE(standOnSecondRow(cursor, "pick", &k2, &v2, lengths2));
    const SQLRETURN again = runChange(c.change, cursor, other, &v2);
    EXPECT_TRUE(SQL_SUCCEEDED(again)) << records(SQL_HANDLE_STMT, caller);
    const bool deletes = c.change == Change::SetPosDelete || c.change == Change::CurrentOfDelete;
    EXPECT_EQ(values(), deletes ? "10,30" : "10,99,30");
    EXPECT_EQ(logins(*alternate), 1);
}

INSTANTIATE_TEST_SUITE_P(Changes, FailoverNestedChange,
                         ::testing::Values(NestedCase{"SetPosUpdateMode1", Change::SetPosUpdate, 1},
                                           NestedCase{"SetPosUpdateMode2", Change::SetPosUpdate, 2},
                                           NestedCase{"SetPosDeleteMode1", Change::SetPosDelete, 1},
                                           NestedCase{"SetPosDeleteMode2", Change::SetPosDelete, 2},
                                           NestedCase{"CurrentOfUpdateMode1", Change::CurrentOfUpdate, 1},
                                           NestedCase{"CurrentOfUpdateMode2", Change::CurrentOfUpdate, 2},
                                           NestedCase{"CurrentOfDeleteMode1", Change::CurrentOfDelete, 1},
                                           NestedCase{"CurrentOfDeleteMode2", Change::CurrentOfDelete, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the cursor's statement not called since a failover moved it ----

// fn_rows' v after the change of the cursor's row.
std::string changedValues(Shape shape, bool deletes)
{
    if (shape == Shape::Static)
        return deletes ? "10,30" : "10,99,30";
    return deletes ? "20,30" : "99,20,30";
}

const char* const kUpdatePick = "UPDATE fn_rows SET v = 99 WHERE CURRENT OF pick";
const char* const kDeletePick = "DELETE FROM fn_rows WHERE CURRENT OF pick";

// The first record is the closed cursor's 24000 with a text that says so,
// and no other error is posted beside it.
void expectNotOpen(SQLRETURN rc, const std::string& r)
{
    EXPECT_EQ(rc, SQL_ERROR) << r;
    EXPECT_EQ(r.substr(0, 5), "24000") << r;
    EXPECT_TRUE(has(r, "is not open")) << r;
    for (const char* other : {"HY000", "HY010", "34000", "08S01"}) {
        EXPECT_FALSE(has(r, other)) << r;
    }
}

struct UncalledCase {
    std::string name;
    Shape shape;
    int mode;
    bool deletes;
    bool preparedBefore;  // the change prepared before the failover
    bool threadSafe = false;  // each statement's calls serialised by its own lock
};

class FailoverNestedChangeUncalledCursor : public FailoverNested, public ::testing::WithParamInterface<UncalledCase> {};

// Another statement's read meets the lost primary and moves the handle; the
// cursor's statement is not called after it.  A change WHERE CURRENT OF the
// cursor then rebuilds the cursor as the cursor's own next call would: in
// mode 2 (a silent failover) the cursor is read again, stands on its row
// and the row changes, once, and the cursor's own next fetch goes on from
// there; in mode 1 the cursor's result was lost with the primary: the
// change finds it not open (24000) and nothing changes, and the cursor's
// next call hears of the lost result.
TEST_P(FailoverNestedChangeUncalledCursor, TheChangeRebuildsTheCursorItNames)
{
    const UncalledCase& c = GetParam();
    ASSERT_TRUE(open(failoverText(c.mode, c.threadSafe ? ";THREADCAPABILITY=THREADSAFE" : "")) != SQL_NULL_HANDLE);
    SQLHSTMT cursor = newStatement(dbc);
    SQLHSTMT change = newStatement(dbc);
    SQLHSTMT meets = newStatement(dbc);
    ASSERT_TRUE(cursor != SQL_NULL_HANDLE && change != SQL_NULL_HANDLE && meets != SQL_NULL_HANDLE);
    SQLINTEGER k = 0, v = 0;
    SQLLEN lengths[2] = {};
    ASSERT_NO_FATAL_FAILURE(standOnRow(c.shape, cursor, &k, &v, lengths));
    const char* sql = c.deletes ? kDeletePick : kUpdatePick;
    if (c.preparedBefore) {
        ASSERT_EQ(SQLPrepare(change, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, change);
    }
    primary->get("/standin/down?set=1");
    const std::string read = rows(meets, "SELECT 1");
    if (c.mode == 2) {
        EXPECT_EQ(read, "1");
    }
    ASSERT_EQ(logins(*alternate), 1) << read;

    const SQLRETURN rc = c.preparedBefore ? SQLExecute(change) : SQLExecDirect(change, (SQLCHAR*)sql, SQL_NTS);
    const std::string r = records(SQL_HANDLE_STMT, change);
    if (c.mode == 2) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << r;
        EXPECT_EQ(values(), changedValues(c.shape, c.deletes)) << r;
        // The cursor goes on from its row, in silence.
        const SQLINTEGER was = k;
        const SQLRETURN fetched = SQLFetch(cursor);
        EXPECT_EQ(fetched, SQL_SUCCESS) << records(SQL_HANDLE_STMT, cursor);
        EXPECT_EQ(k, was + 1);
    } else {
        expectNotOpen(rc, r);
        EXPECT_EQ(values(), kUnchanged);
        EXPECT_EQ(SQLFetch(cursor), SQL_ERROR);
        EXPECT_TRUE(has(records(SQL_HANDLE_STMT, cursor), "40001")) << records(SQL_HANDLE_STMT, cursor);
    }
    EXPECT_EQ(logins(*alternate), 1);
}

std::vector<UncalledCase> uncalledCases()
{
    std::vector<UncalledCase> cases;
    for (Shape shape : {Shape::ForwardForUpdate, Shape::Static})
        for (int mode : {1, 2})
            for (bool deletes : {false, true})
                for (bool prepared : {false, true})
                    cases.push_back(UncalledCase{std::string(shape == Shape::Static ? "Static" : "Forward") + "Mode" +
                                                     std::to_string(mode) + (deletes ? "Delete" : "Update") +
                                                     (prepared ? "Prepared" : "Direct"),
                                                 shape, mode, deletes, prepared});
    // The cursor's lock taken by the change's call, where each statement
    // serialises its own calls.
    for (Shape shape : {Shape::ForwardForUpdate, Shape::Static})
        for (bool prepared : {false, true})
            cases.push_back(UncalledCase{std::string(shape == Shape::Static ? "Static" : "Forward") + "Mode2ThreadSafe" +
                                             (prepared ? "DeletePrepared" : "UpdateDirect"),
                                         shape, 2, prepared, prepared, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Changes, FailoverNestedChangeUncalledCursor, ::testing::ValuesIn(uncalledCases()),
                         [](const auto& p) { return p.param.name; });

// ---- a positioned change on a closed cursor ----

// Who closed the cursor: SQLFreeStmt(SQL_CLOSE), SQLCloseCursor, SQLCancel
// while no call runs, or a mode 1 failover (another statement met the lost
// primary).
enum class Closer { FreeStmtClose, CloseCursor, IdleCancel, Failover };

struct ClosedCursorCase {
    std::string name;
    Shape shape;
    Closer closer;
    const char* sql;
    bool preparedBefore;  // prepared while the cursor was open, executed after the close
};

class FailoverNestedClosedCursor : public FailoverNested, public ::testing::WithParamInterface<ClosedCursorCase> {};

// A closed cursor is neither read-only nor a query of several tables: a
// change WHERE CURRENT OF it answers 24000, the cursor is not open, whatever
// its shape, whoever closed it and whether the change was prepared before;
// nothing changes.  A change prepared before a failover is prepared again by
// it and says the same.  The cursor opened again takes the change, once.
TEST_P(FailoverNestedClosedCursor, APositionedChangeFindsTheCursorNotOpen)
{
    const ClosedCursorCase& c = GetParam();
    ASSERT_TRUE(open(failoverText(1)) != SQL_NULL_HANDLE);
    SQLHSTMT cursor = newStatement(dbc);
    SQLHSTMT change = newStatement(dbc);
    SQLHSTMT meets = newStatement(dbc);
    ASSERT_TRUE(cursor != SQL_NULL_HANDLE && change != SQL_NULL_HANDLE && meets != SQL_NULL_HANDLE);
    SQLINTEGER k = 0, v = 0;
    SQLLEN lengths[2] = {};
    ASSERT_NO_FATAL_FAILURE(standOnRow(c.shape, cursor, &k, &v, lengths));
    if (c.preparedBefore) {
        ASSERT_EQ(SQLPrepare(change, (SQLCHAR*)c.sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, change);
    }
    switch (c.closer) {
    case Closer::FreeStmtClose:
        ASSERT_EQ(SQLFreeStmt(cursor, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, cursor);
        break;
    case Closer::CloseCursor:
        ASSERT_EQ(SQLCloseCursor(cursor), SQL_SUCCESS) << records(SQL_HANDLE_STMT, cursor);
        break;
    case Closer::IdleCancel:
        ASSERT_EQ(SQLCancel(cursor), SQL_SUCCESS) << records(SQL_HANDLE_STMT, cursor);
        break;
    case Closer::Failover:
        primary->get("/standin/down?set=1");
        rows(meets, "SELECT 1");
        ASSERT_EQ(logins(*alternate), 1) << records(SQL_HANDLE_STMT, meets);
        break;
    }

    const SQLRETURN rc = c.preparedBefore ? SQLExecute(change) : SQLExecDirect(change, (SQLCHAR*)c.sql, SQL_NTS);
    expectNotOpen(rc, records(SQL_HANDLE_STMT, change));
    EXPECT_EQ(values(), kUnchanged);
    if (c.closer == Closer::Failover) {
        // The cursor's own next call hears of its lost result (40001),
        // once; then it is a closed cursor as the change found it.
        EXPECT_EQ(SQLFetch(cursor), SQL_ERROR);
        EXPECT_TRUE(has(records(SQL_HANDLE_STMT, cursor), "40001")) << records(SQL_HANDLE_STMT, cursor);
        EXPECT_EQ(SQLFetch(cursor), SQL_ERROR);
        EXPECT_FALSE(has(records(SQL_HANDLE_STMT, cursor), "40001")) << records(SQL_HANDLE_STMT, cursor);
    }

    // Opened again, the cursor takes the change, once.
    SQLFreeStmt(cursor, SQL_CLOSE);
    SQLFreeStmt(cursor, SQL_UNBIND);
    SQLFreeStmt(change, SQL_CLOSE);
    ASSERT_NO_FATAL_FAILURE(standOnRow(c.shape, cursor, &k, &v, lengths));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(change, (SQLCHAR*)c.sql, SQL_NTS))) << records(SQL_HANDLE_STMT, change);
    EXPECT_EQ(values(), changedValues(c.shape, std::strncmp(c.sql, "DELETE", 6) == 0));
}

std::vector<ClosedCursorCase> closedCursorCases()
{
    struct Named {
        Closer closer;
        const char* name;
    };
    static const Named closers[] = {{Closer::FreeStmtClose, "FreeStmtClose"},
                                    {Closer::CloseCursor, "CloseCursor"},
                                    {Closer::IdleCancel, "IdleCancel"},
                                    {Closer::Failover, "Failover"}};
    std::vector<ClosedCursorCase> cases;
    for (Shape shape : {Shape::ForwardForUpdate, Shape::Static})
        for (const Named& closer : closers)
            for (bool prepared : {false, true})
                for (bool deletes : {false, true})
                    cases.push_back(ClosedCursorCase{std::string(shape == Shape::Static ? "Static" : "Forward") +
                                                         closer.name + (deletes ? "Delete" : "Update") +
                                                         (prepared ? "Prepared" : "Direct"),
                                                     shape, closer.closer, deletes ? kDeletePick : kUpdatePick,
                                                     prepared});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Closers, FailoverNestedClosedCursor, ::testing::ValuesIn(closedCursorCases()),
                         [](const auto& p) { return p.param.name; });

// ---- THREADSAFE: other threads meet the same failover meanwhile ----

const int kReaders = 4;

struct ThreadsCase {
    const char* name;
    Change change;
    int mode;
};

class FailoverNestedThreads : public FailoverNested, public ::testing::WithParamInterface<ThreadsCase> {};

// One thread runs the positioned change while the others read on
// statements of their own; all are released together once the primary is
// gone, so that the change's own statements and the readers meet the lost
// link at about the same time.  Each reader's answers are its own: mode 2
// repeats a read; mode 1 reports the failover once and reads again.
TEST_P(FailoverNestedThreads, ChangeReportsReadersGoOnNothingMovesMidCall)
{
    const ThreadsCase& c = GetParam();
    ASSERT_TRUE(open(failoverText(c.mode, ";THREADCAPABILITY=THREADSAFE")) != SQL_NULL_HANDLE);
    SQLHSTMT cursor = newStatement(dbc);
    SQLHSTMT other = newStatement(dbc);
    ASSERT_TRUE(cursor != SQL_NULL_HANDLE && other != SQL_NULL_HANDLE);
    std::vector<SQLHSTMT> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(newStatement(dbc));
        ASSERT_TRUE(readers.back() != SQL_NULL_HANDLE);
        ASSERT_EQ(rows(readers.back(), "SELECT 'warm'"), "warm");
    }
    SQLINTEGER k = 0, v = 0;
    SQLLEN lengths[2] = {};
    ASSERT_NO_FATAL_FAILURE(standOnSecondRow(cursor, "pick", &k, &v, lengths));
    primary->get("/standin/down?set=1");

    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto waitForAll = [&] {
        ready.fetch_add(1);
        while (!go.load())
            std::this_thread::yield();
    };
    SQLRETURN changeRc = SQL_SUCCESS;
    std::string changeRecords;
    std::vector<std::string> faults(kReaders);
    std::vector<int> reported(kReaders, 0);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        waitForAll();
        changeRc = runChange(c.change, cursor, other, &v);
        changeRecords = records(SQL_HANDLE_STMT, byCursorStatement(c.change) ? cursor : other);
    });
    for (int i = 0; i < kReaders; ++i)
        threads.emplace_back([&, i] {
            waitForAll();
            // Rounds until one read was answered after the move: each round
            // either answers its own value or, in mode 1, reports the
            // failover (once) and the next round answers.
            for (int round = 0; round < 4; ++round) {
                const std::string want = std::to_string(1000 * (i + 1) + round);
                const std::string sql = "SELECT " + want;
                const std::string got = rows(readers[i], sql.c_str());
                if (got == want)
                    return;
                if (got.rfind("<error>", 0) == 0 && has(got, "40001") && c.mode == 1 && reported[i] == 0) {
                    ++reported[i];
                    continue;
                }
                faults[i] = "round " + std::to_string(round) + ": " + got;
                return;
            }
            faults[i] = "no answer after the failover";
        });
    while (ready.load() < kReaders + 1)
        std::this_thread::yield();
    go.store(true);
    for (std::thread& t : threads)
        t.join();

    // The change met the lost link (08S01 and 40001), or a reader's
    // failover had moved the statements before it began: then mode 1 finds
    // the cursor's result lost and mode 2 makes the change through the
    // rebuilt cursor, once.  Either way the call says that the connection
    // failed over.
    const bool deletes = c.change == Change::CurrentOfDelete;
    const bool changed = SQL_SUCCEEDED(changeRc);
    if (changed) {
        EXPECT_EQ(c.mode, 2) << changeRecords;
        EXPECT_EQ(values(), deletes ? "10,30" : "10,99,30");
    } else {
        EXPECT_EQ(changeRc, SQL_ERROR) << changeRecords;
        EXPECT_TRUE(has(changeRecords, "failed over")) << changeRecords;
        if (has(changeRecords, "08S01")) {
            EXPECT_TRUE(has(changeRecords, "40001")) << changeRecords;
        }
        EXPECT_EQ(values(), kUnchanged);
    }
    for (int i = 0; i < kReaders; ++i) {
        EXPECT_EQ(faults[i], "") << "reader " << i;
        if (c.mode == 2) {
            EXPECT_EQ(reported[i], 0) << "reader " << i;
        }
    }
    // One failover for all of them.
    EXPECT_EQ(logins(*alternate), 1);
    // Every statement goes on through the alternate.
    EXPECT_EQ(rows(cursor, "SELECT group_concat(v) FROM fn_rows"), values());
    EXPECT_EQ(rows(other, "SELECT 'other'"), "other");
    for (int i = 0; i < kReaders; ++i) {
        EXPECT_EQ(rows(readers[i], ("SELECT " + std::to_string(i)).c_str()), std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, FailoverNestedThreads,
                         ::testing::Values(ThreadsCase{"SetPosUpdateMode1", Change::SetPosUpdate, 1},
                                           ThreadsCase{"SetPosUpdateMode2", Change::SetPosUpdate, 2},
                                           ThreadsCase{"CurrentOfDeleteMode1", Change::CurrentOfDelete, 1},
                                           ThreadsCase{"CurrentOfDeleteMode2", Change::CurrentOfDelete, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- a pooled THREADSAFE connection: the first calls meet the failover ----

const int kPooledThreads = 6;

class FailoverNestedPoolThreads : public FailoverNested, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        // The test's connection goes back to the pool first; the manager
        // hears the pool's shutdown only from a connected handle.
        for (SQLHSTMT s : statements)
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        statements.clear();
        SQLDisconnect(dbc);
        SQLHDBC c = SQL_NULL_HANDLE;
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &c))) {
            if (SQL_SUCCEEDED(connect(c, text(kFirstHost, alternate->port, ";Pooling=0"))))
                SQLSetConnectAttr(c, 1068, reinterpret_cast<SQLPOINTER>(7600), 0);
            SQLDisconnect(c);
            SQLFreeHandle(SQL_HANDLE_DBC, c);
        }
        TwoHostsTest::TearDown();
    }
};

// The connection goes back to the pool and comes out again after the
// primary went away: whatever FailoverMode says, the first link failure
// moves it once, and every call that started on it before the move is
// made once more with the mode of the connection string.  Several threads'
// first calls meet the failover at once; each answers its own value.
TEST_P(FailoverNestedPoolThreads, EveryFirstCallIsRetriedOnce)
{
    const int mode = GetParam();
    const std::string in = failoverText(mode, ";THREADCAPABILITY=THREADSAFE;Pooling=1");
    ASSERT_EQ(connect(dbc, in), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(dmfixture::scalar(dbc, "SELECT 1"), "1");
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    ASSERT_EQ(connect(dbc, in), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    // Taken from the pool: no new login.
    ASSERT_EQ(logins(*primary), 1);
    std::vector<SQLHSTMT> own;
    for (int i = 0; i < kPooledThreads; ++i) {
        own.push_back(newStatement(dbc));
        ASSERT_TRUE(own.back() != SQL_NULL_HANDLE);
    }
    primary->get("/standin/down?set=1");

    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::string> answers(kPooledThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPooledThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            answers[i] = rows(own[i], ("SELECT 'first of " + std::to_string(i) + "'").c_str());
        });
    while (ready.load() < kPooledThreads)
        std::this_thread::yield();
    go.store(true);
    for (std::thread& t : threads)
        t.join();

    for (int i = 0; i < kPooledThreads; ++i)
        EXPECT_EQ(answers[i], "first of " + std::to_string(i)) << "thread " << i;
    EXPECT_EQ(logins(*alternate), 1);
    // The next calls run on the alternate as they are.
    for (int i = 0; i < kPooledThreads; ++i)
        EXPECT_EQ(rows(own[i], ("SELECT 'then " + std::to_string(i) + "'").c_str()), "then " + std::to_string(i));
    EXPECT_EQ(logins(*alternate), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailoverNestedPoolThreads, ::testing::Values(0, 1, 2),
                         [](const auto& p) { return "FailoverMode" + std::to_string(p.param); });

}  // namespace

#endif  // KO_STANDIN_BINARY
