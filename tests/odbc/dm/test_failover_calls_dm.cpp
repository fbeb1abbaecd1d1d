// Calls that must come through a failover whole, on stand-ins on two
// loopback hosts sharing one database file: the describe calls of a
// prepared query that meet the lost link (the primary ended, or the answer
// to the describe dropped), and SQLEndTran on the environment, through the
// manager (which hands it to each connection) and on the driver's own
// exports (its walk of the environment's handles), beside a thread whose
// calls move the connection.
#ifdef KO_STANDIN_BINARY

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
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

class FailoverCalls : public dmfixture::TwoHostsTest {
protected:
    // A third server behind the alternate, for a second failover.
    static void SetUpTestSuite()
    {
        startHosts(kStandIn, "/tmp/ko_failover_calls_XXXXXX");
        third = addOther();
        ASSERT_GT(third->port, 0);
    }
    static void TearDownTestSuite()
    {
        stopHosts();
        third = nullptr;
    }
    static StandInProcess* third;
    void SetUp() override
    {
        TwoHostsTest::SetUp();
        ASSERT_NE(dmfixture::exec(side, "CREATE TABLE IF NOT EXISTS fc_rows (id INTEGER PRIMARY KEY, "
                                        "name VARCHAR(24), amount DECIMAL(9,2))"),
                  SQL_ERROR);
        ASSERT_NE(dmfixture::exec(side, "DELETE FROM fc_rows"), SQL_ERROR);
        ASSERT_EQ(dmfixture::exec(side, "INSERT INTO fc_rows VALUES (1, 'first', 10.5), (2, 'second', 20.25), "
                                        "(3, 'third', 30)"),
                  SQL_SUCCESS);
        ASSERT_NE(dmfixture::exec(side, "CREATE TABLE IF NOT EXISTS fc_ended (v INTEGER)"), SQL_ERROR);
        ASSERT_NE(dmfixture::exec(side, "DELETE FROM fc_ended"), SQL_ERROR);
        for (StandInProcess* s : {primary, alternate})
            s->get("/standin/received?clear=1");
    }
};

// ---- the describe calls of a prepared query meet the lost link ----

const char* const kQuery = "SELECT id, name, amount FROM fc_rows WHERE amount > ? ORDER BY id";

enum class Describe { NumResultCols, DescribeCol, ColAttribute, DescribeParam };

// How the link is lost: the primary ended, or the answer to the describe
// (the next request, sent on the execute action) dropped while it lives.
enum class Loss { Killed, Dropped };

struct DescribeCase {
    const char* name;
    Describe call;
    Loss loss;
};

// What the call answered, as text, with its return code.
struct Answer {
    SQLRETURN rc = SQL_ERROR;
    std::string text;
};

Answer describe(SQLHSTMT s, Describe call)
{
    Answer a;
    switch (call) {
    case Describe::NumResultCols: {
        SQLSMALLINT n = -1;
        a.rc = SQLNumResultCols(s, &n);
        a.text = std::to_string(n);
        break;
    }
    case Describe::DescribeCol: {
        SQLCHAR name[64] = {};
        SQLSMALLINT nameLength = -1, type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        a.rc = SQLDescribeCol(s, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
        a.text = std::string(reinterpret_cast<char*>(name)) + " " + std::to_string(nameLength) + " " +
                 std::to_string(type) + " " + std::to_string(size) + " " + std::to_string(digits) + " " +
                 std::to_string(nullable);
        break;
    }
    case Describe::ColAttribute: {
        SQLCHAR typeName[64] = {};
        SQLSMALLINT length = -1;
        SQLLEN scale = -1;
        a.rc = SQLColAttribute(s, 3, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &length, nullptr);
        if (a.rc == SQL_SUCCESS)
            a.rc = SQLColAttribute(s, 3, SQL_DESC_SCALE, nullptr, 0, nullptr, &scale);
        a.text = std::string(reinterpret_cast<char*>(typeName)) + " " + std::to_string(length) + " " +
                 std::to_string(scale);
        break;
    }
    case Describe::DescribeParam: {
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        a.rc = SQLDescribeParam(s, 1, &type, &size, &digits, &nullable);
        a.text = std::to_string(type) + " " + std::to_string(size) + " " + std::to_string(digits) + " " +
                 std::to_string(nullable);
        break;
    }
    }
    return a;
}

class FailoverCallsDescribe : public FailoverCalls, public ::testing::WithParamInterface<DescribeCase> {};

TEST_P(FailoverCallsDescribe, TheCallIsMadeAgainOnTheAlternate)
{
    const DescribeCase& c = GetParam();
    // What the call answers on a connection that never failed over.
    SQLHSTMT reference = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, side, &reference), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(reference, (SQLCHAR*)kQuery, SQL_NTS), SQL_SUCCESS);
    const Answer expected = describe(reference, c.call);
    SQLFreeHandle(SQL_HANDLE_STMT, reference);
    ASSERT_EQ(expected.rc, SQL_SUCCESS) << expected.text;

    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    const long asked = received(primary, "execute");
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)kQuery, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    // The preparation asked the primary nothing: the describe is the call's.
    ASSERT_EQ(received(primary, "execute"), asked) << primary->get("/standin/received");
    if (c.loss == Loss::Killed)
        killPrimary();
    else
        primary->get("/standin/fault?add=drop:execute");

    const Answer got = describe(stmt, c.call);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(got.rc, SQL_SUCCESS) << r;
    EXPECT_EQ(got.text, expected.text) << r;
    // Asked again of the alternate, in silence.
    EXPECT_EQ(logins(*alternate), 1) << r;
    EXPECT_GE(received(alternate, "execute"), 1) << alternate->get("/standin/received");
    EXPECT_EQ(r, "") << r;

    // The statement runs there with its parameter.
    double above = 15;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &above, 0, &length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    std::string ids;
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS);
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ids += std::to_string(id) + " ";
    EXPECT_EQ(ids, "2 3 ");
}

INSTANTIATE_TEST_SUITE_P(
    FailoverDescribeCalls, FailoverCallsDescribe,
    ::testing::Values(DescribeCase{"NumResultColsKilled", Describe::NumResultCols, Loss::Killed},
                      DescribeCase{"NumResultColsDropped", Describe::NumResultCols, Loss::Dropped},
                      DescribeCase{"DescribeColKilled", Describe::DescribeCol, Loss::Killed},
                      DescribeCase{"DescribeColDropped", Describe::DescribeCol, Loss::Dropped},
                      DescribeCase{"ColAttributeKilled", Describe::ColAttribute, Loss::Killed},
                      DescribeCase{"ColAttributeDropped", Describe::ColAttribute, Loss::Dropped},
                      DescribeCase{"DescribeParamKilled", Describe::DescribeParam, Loss::Killed},
                      DescribeCase{"DescribeParamDropped", Describe::DescribeParam, Loss::Dropped}),
    [](const auto& p) { return std::string(p.param.name); });

StandInProcess* FailoverCalls::third = nullptr;

// The repeated call meets a second failover (the alternate, connected in
// advance, drops the describe's answer; the third server takes over): it is
// not made a third time, and the application never sees the driver's
// internal repeat code.  The statement stands on the third server and
// answers there.
TEST_F(FailoverCalls, ARepeatedCallThatFailsOverAgainIsNotRepeatedAgain)
{
    ASSERT_EQ(connect(dbc, text(kPrimaryHost, primaryPort,
                                ";FailoverMode=2;FailoverPreconnect=1;AlternateServers=(HostName=127.0.0.1:PortNumber=" +
                                    std::to_string(alternate->port) +
                                    ", HostName=127.0.0.1:PortNumber=" + std::to_string(third->port) + ")")),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)kQuery, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(logins(*alternate), 1);
    alternate->get("/standin/received?clear=1");
    alternate->get("/standin/fault?add=drop:execute");
    killPrimary();
    SQLSMALLINT n = -1;
    const SQLRETURN rc = SQLNumResultCols(stmt, &n);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rc, SQL_ERROR) << r;
    EXPECT_NE(r.find("08S01"), std::string::npos) << r;
    // The describe reached the alternate (which dropped its answer), and
    // the second failover did not send it again to the third.
    EXPECT_EQ(executions(alternate, std::strlen(kQuery)), 1) << alternate->get("/standin/received");
    EXPECT_EQ(logins(*third), 1) << r;
    EXPECT_EQ(executions(third, std::strlen(kQuery)), 0) << third->get("/standin/received");
    n = -1;
    EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(executions(third, std::strlen(kQuery)), 1) << third->get("/standin/received");
}

// ---- A statement whose call outlasts the failover's wait ----

// Where the idle statement is allocated: before the busy one, or after the
// statement whose call fails over (the busy one is always allocated before
// that one).  Heap addresses mostly follow the order of allocation, so the
// rows put the idle one and the failing one on either side of the busy one.
enum class Idle { First, Last };

struct BusyCase {
    const char* name;
    Idle idle;
    bool alternateUp;
    int mode;
};

// One THREADSAFE connection: statement "failing"'s execution is dropped
// after 2 s; "busy"'s, sent once that exchange is over, is held by the
// primary 3 s past the failover's bound on its hold (the fixture's
// kFailoverHoldBound), so the failover that failing's call starts waits for
// busy's call past that bound.  Busy's call, still inside its exchange then, must
// find its statement as it left it; busy alone is left behind, whatever the
// order the three were allocated in, and meets the failover's outcome at its
// next call: moved (and reported as any moved statement is) when the
// alternate took over, the failed failover's error when it could not.  The
// idle statement, prepared, is moved by the failover itself, or reports the
// failure at its next call.  The failing read is made again in silence in
// mode 2; in mode 1 it reports the move once, naming the alternate.
// Meanwhile another thread allocates, uses and frees statements on the
// connection while busy's next call moves it.
class FailoverBusyThreads : public FailoverCalls, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(FailoverBusyThreads, OnlyTheBusyStatementIsLeftBehindAndEachMeetsTheOutcome)
{
    const BusyCase& c = GetParam();
    const int deadPort = dmfixture::portWithNoListener();
    ASSERT_GT(deadPort, 0);
    const std::string reached = "PortNumber=" + std::to_string(alternate->port);
    const std::string listed =
        c.alternateUp ? alternates()
                      : "(HostName=" + std::string(kAlternateHost) + ":PortNumber=" + std::to_string(deadPort) + ")";
    ASSERT_EQ(connect(dbc, text(kPrimaryHost, primaryPort,
                                ";AlternateServers=" + listed + ";FailoverMode=" + std::to_string(c.mode) +
                                    ";THREADCAPABILITY=THREADSAFE")),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT idle = c.idle == Idle::First ? newStatement() : SQL_NULL_HANDLE;
    SQLHSTMT busy = newStatement();
    SQLHSTMT failing = newStatement();
    if (c.idle == Idle::Last)
        idle = newStatement();
    ASSERT_TRUE(busy != SQL_NULL_HANDLE && failing != SQL_NULL_HANDLE && idle != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLPrepare(busy, (SQLCHAR*)"SELECT id FROM fc_rows ORDER BY id", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, busy);
    ASSERT_EQ(SQLPrepare(idle, (SQLCHAR*)"SELECT name FROM fc_rows WHERE id = 2", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, idle);
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(busy, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS);
    primary->get("/standin/received?clear=1");
    primary->get("/standin/fault?add=drop%3D2000:execute:1");
    primary->get("/standin/fault?add=delay%3D" + std::to_string(dmfixture::busyPastHold()) + ":execute:1");
    SQLRETURN failed = SQL_SUCCESS;
    std::string failedRecords;
    std::string failedValue;
    std::thread failer([&] {
        failed = SQLExecDirect(failing, (SQLCHAR*)"SELECT 2", SQL_NTS);
        failedRecords = records(SQL_HANDLE_STMT, failing);
        SQLCHAR buffer[16] = {};
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(failed) && SQLFetch(failing) == SQL_SUCCESS &&
            SQLGetData(failing, 1, SQL_C_CHAR, buffer, sizeof buffer, &length) == SQL_SUCCESS)
            failedValue = reinterpret_cast<char*>(buffer);
        SQLFreeStmt(failing, SQL_CLOSE);
    });
    dmfixture::waitUntil([&] { return received(primary, "execute") >= 1; }, std::chrono::seconds(60));
    // With the alternate down the failover finds the primary down too once
    // busy's execution has reached it (the answer under way still comes).
    std::thread downer([&] {
        if (c.alternateUp)
            return;
        dmfixture::waitUntil([&] { return received(primary, "execute") >= 2; }, std::chrono::seconds(60));
        primary->get("/standin/down?set=1");
    });
    // Busy's call ends on the connection it began on, where its answer comes.
    const SQLRETURN ran = SQLExecute(busy);
    EXPECT_EQ(ran, SQL_SUCCESS) << records(SQL_HANDLE_STMT, busy);
    failer.join();
    downer.join();
    primary->get("/standin/down?set=0");
    if (c.alternateUp) {
        EXPECT_EQ(logins(*alternate), 1);
        if (c.mode == 2) {
            EXPECT_EQ(failed, SQL_SUCCESS) << failedRecords;
            EXPECT_EQ(failedRecords, "");
            EXPECT_EQ(failedValue, "2");
        } else {
            EXPECT_EQ(failed, SQL_ERROR);
            // One notice, naming the server reached.
            EXPECT_EQ(std::count(failedRecords.begin(), failedRecords.end(), '\n'), 2) << failedRecords;
            EXPECT_NE(failedRecords.find("08S01"), std::string::npos) << failedRecords;
            const size_t notice = failedRecords.find("40001");
            ASSERT_NE(notice, std::string::npos) << failedRecords;
            EXPECT_NE(failedRecords.find(reached, notice), std::string::npos) << failedRecords;
        }
    } else {
        EXPECT_EQ(failed, SQL_ERROR);
        EXPECT_EQ(failedRecords.substr(0, 5), "08S01") << failedRecords;
        EXPECT_NE(failedRecords.find("no alternate server could be reached"), std::string::npos) << failedRecords;
    }
    // The failing statement has nothing more to hear.
    SQLRETURN rc = SQLExecDirect(failing, (SQLCHAR*)"SELECT 3", SQL_NTS);
    EXPECT_EQ(rc, SQL_SUCCESS) << records(SQL_HANDLE_STMT, failing);
    SQLFreeStmt(failing, SQL_CLOSE);

    // Another thread allocates, uses and frees statements of the connection
    // while busy's next call moves it.
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread churn([&] {
        while (!stop.load()) {
            SQLHSTMT s = SQL_NULL_HANDLE;
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS)
                break;
            SQLExecDirect(s, (SQLCHAR*)"SELECT 4", SQL_NTS);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            churned.fetch_add(1);
        }
    });
    dmfixture::waitUntil([&] { return churned.load() >= 1; }, std::chrono::seconds(60));
    rc = SQLFetch(busy);
    std::string seen = records(SQL_HANDLE_STMT, busy);
    stop.store(true);
    churn.join();
    EXPECT_GE(churned.load(), 1);
    if (c.alternateUp && c.mode == 2) {
        // Its cursor is rebuilt on the alternate, as a moved cursor's is.
        EXPECT_EQ(rc, SQL_SUCCESS) << seen;
        EXPECT_EQ(seen, "");
        EXPECT_EQ(id, 1);
    } else if (c.alternateUp) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(seen.substr(0, 5), "40001") << seen;
        EXPECT_NE(seen.find(reached), std::string::npos) << seen;
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
        EXPECT_NE(seen.find("no alternate server could be reached"), std::string::npos) << seen;
    }
    // Once: then it runs where the handle is.
    StandInProcess* now = c.alternateUp ? alternate : primary;
    EXPECT_EQ(SQLFreeStmt(busy, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, busy);
    long before = received(now, "execute");
    ASSERT_EQ(SQLExecute(busy), SQL_SUCCESS) << records(SQL_HANDLE_STMT, busy);
    EXPECT_GT(received(now, "execute"), before);
    std::string ids;
    while (SQLFetch(busy) == SQL_SUCCESS)
        ids += std::to_string(id) + " ";
    EXPECT_EQ(ids, "1 2 3 ");

    // The idle statement: moved by the failover (the notice at its next
    // call), or the failed failover's error.
    before = received(now, "execute");
    rc = SQLExecute(idle);
    seen = records(SQL_HANDLE_STMT, idle);
    if (c.alternateUp) {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << seen;
        EXPECT_EQ(seen.substr(0, 5), "01000") << seen;
        EXPECT_NE(seen.find(reached), std::string::npos) << seen;
        EXPECT_GT(received(now, "execute"), before);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
        EXPECT_NE(seen.find("no alternate server could be reached"), std::string::npos) << seen;
    }
    SQLFreeStmt(idle, SQL_CLOSE);
    ASSERT_EQ(SQLExecute(idle), SQL_SUCCESS) << records(SQL_HANDLE_STMT, idle);
    SQLCHAR name[32] = {};
    ASSERT_EQ(SQLFetch(idle), SQL_SUCCESS) << records(SQL_HANDLE_STMT, idle);
    ASSERT_EQ(SQLGetData(idle, 1, SQL_C_CHAR, name, sizeof name, &indicator), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "second");
}

// Each instantiation a suite of its own, so that the three run side by
// side; one case each, as each waits out the failover's bound.  The
// placements of the idle statement against each outcome are the statement
// tests' rows (FailoverHoldThreads, tests/odbc/stmt/test_failover_hold.cpp),
// which set the bound in milliseconds.
INSTANTIATE_TEST_SUITE_P(AlternateUpMode1, FailoverBusyThreads,
                         ::testing::Values(BusyCase{"IdleLast", Idle::Last, true, 1}),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(AlternateUpMode2, FailoverBusyThreads,
                         ::testing::Values(BusyCase{"IdleFirst", Idle::First, true, 2}),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(AlternateDown, FailoverBusyThreads,
                         ::testing::Values(BusyCase{"IdleLast", Idle::Last, false, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// The busy statements' case with a second failover that fails before their
// next calls: failing's call moves the handle to the alternate while two
// statements' executions are held on the primary past the failover's bound
// (both left behind, marked to move).  Then every server goes down and the
// idle statement's execution, with the first move's notice still due, meets
// the second failover, which finds no server.  Each statement meets that
// failure: the idle one's call reports it alone (the earlier notice is of
// no use once the handle is lost), and each left-behind one at its next
// call, with or without a close first; neither reports the first move.
TEST_F(FailoverCalls, ASecondFailoverThatFailsReachesTheStatementsTheFirstLeftBehind)
{
    ASSERT_EQ(connect(dbc, text(kPrimaryHost, primaryPort,
                                ";AlternateServers=" + alternates() + ";FailoverMode=1;THREADCAPABILITY=THREADSAFE")),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT idle = newStatement();
    SQLHSTMT busyOpen = newStatement();
    SQLHSTMT busyClosed = newStatement();
    SQLHSTMT failing = newStatement();
    ASSERT_TRUE(idle != SQL_NULL_HANDLE && busyOpen != SQL_NULL_HANDLE && busyClosed != SQL_NULL_HANDLE &&
                failing != SQL_NULL_HANDLE);
    for (SQLHSTMT s : {busyOpen, busyClosed})
        ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"SELECT id FROM fc_rows ORDER BY id", SQL_NTS), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLPrepare(idle, (SQLCHAR*)"SELECT name FROM fc_rows WHERE id = 2", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, idle);
    primary->get("/standin/received?clear=1");
    primary->get("/standin/fault?add=drop%3D2000:execute:1");
    primary->get("/standin/fault?add=delay%3D" + std::to_string(dmfixture::busyPastHold()) + ":execute:2");
    SQLRETURN failed = SQL_SUCCESS;
    std::string failedRecords;
    std::thread failer([&] {
        failed = SQLExecDirect(failing, (SQLCHAR*)"SELECT 2", SQL_NTS);
        failedRecords = records(SQL_HANDLE_STMT, failing);
    });
    dmfixture::waitUntil([&] { return received(primary, "execute") >= 1; }, std::chrono::seconds(60));
    SQLRETURN closedRan = SQL_ERROR;
    std::thread other([&] { closedRan = SQLExecute(busyClosed); });
    const SQLRETURN openRan = SQLExecute(busyOpen);
    other.join();
    failer.join();
    // Both ran to their end on the primary, where they began.
    EXPECT_EQ(openRan, SQL_SUCCESS) << records(SQL_HANDLE_STMT, busyOpen);
    EXPECT_EQ(closedRan, SQL_SUCCESS) << records(SQL_HANDLE_STMT, busyClosed);
    ASSERT_EQ(failed, SQL_ERROR);
    ASSERT_NE(failedRecords.find("40001"), std::string::npos) << failedRecords;
    ASSERT_EQ(logins(*alternate), 1);

    // No server is left for the second failover.
    primary->get("/standin/down?set=1");
    alternate->get("/standin/down?set=1");
    SQLRETURN rc = SQLExecute(idle);
    std::string seen = records(SQL_HANDLE_STMT, idle);
    EXPECT_EQ(rc, SQL_ERROR) << seen;
    EXPECT_EQ(seen.substr(0, 5), "08S01") << seen;
    EXPECT_NE(seen.find("no alternate server could be reached"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("01000"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("40001"), std::string::npos) << seen;

    EXPECT_EQ(SQLFreeStmt(busyClosed, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, busyClosed);
    const struct {
        const char* name;
        SQLHSTMT s;
    } left[] = {{"closed first", busyClosed}, {"cursor open", busyOpen}};
    for (const auto& l : left) {
        rc = l.s == busyClosed ? SQLExecute(l.s) : SQLFetch(l.s);
        seen = records(SQL_HANDLE_STMT, l.s);
        EXPECT_EQ(rc, SQL_ERROR) << l.name << ": " << seen;
        EXPECT_EQ(seen.substr(0, 5), "08S01") << l.name << ": " << seen;
        EXPECT_NE(seen.find("no alternate server could be reached"), std::string::npos) << l.name << ": " << seen;
        EXPECT_EQ(seen.find("40001"), std::string::npos) << l.name << ": " << seen;
    }
    primary->get("/standin/down?set=0");
    alternate->get("/standin/down?set=0");
}

// ---- SQLEndTran on the environment after a failover ----

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The driver's own exports, loaded beside the manager's copy (the same
// library: dlopen hands out the one already loaded).
struct Exports {
    void* library = nullptr;
    decltype(&::SQLAllocHandle) AllocHandle = nullptr;
    decltype(&::SQLFreeHandle) FreeHandle = nullptr;
    decltype(&::SQLSetEnvAttr) SetEnvAttr = nullptr;
    decltype(&::SQLDriverConnectW) DriverConnectW = nullptr;
    decltype(&::SQLDisconnect) Disconnect = nullptr;
    decltype(&::SQLSetConnectAttrW) SetConnectAttrW = nullptr;
    decltype(&::SQLEndTran) EndTran = nullptr;
    decltype(&::SQLExecDirectW) ExecDirectW = nullptr;
    decltype(&::SQLFetch) Fetch = nullptr;
    decltype(&::SQLGetData) GetData = nullptr;
    decltype(&::SQLFreeStmt) FreeStmt = nullptr;
    decltype(&::SQLGetDiagRecW) GetDiagRecW = nullptr;

    template <class F>
    bool bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(library, name));
        return f != nullptr;
    }
    bool load()
    {
        library = dlopen(KO_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
        return library != nullptr && bind(AllocHandle, "SQLAllocHandle") && bind(FreeHandle, "SQLFreeHandle") &&
               bind(SetEnvAttr, "SQLSetEnvAttr") && bind(DriverConnectW, "SQLDriverConnectW") &&
               bind(Disconnect, "SQLDisconnect") && bind(SetConnectAttrW, "SQLSetConnectAttrW") &&
               bind(EndTran, "SQLEndTran") && bind(ExecDirectW, "SQLExecDirectW") && bind(Fetch, "SQLFetch") &&
               bind(GetData, "SQLGetData") && bind(FreeStmt, "SQLFreeStmt") && bind(GetDiagRecW, "SQLGetDiagRecW");
    }
    ~Exports()
    {
        if (library != nullptr)
            dlclose(library);
    }

    // Every record of a handle, "SQLSTATE text" and a line feed each.
    std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) const
    {
        std::string all;
        for (SQLSMALLINT n = 1;; ++n) {
            SQLWCHAR state[6] = {};
            SQLWCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(GetDiagRecW(type, handle, n, state, &native, message, 512, &length)))
                break;
            all += std::string(state, state + 5) + " " + std::string(message, message + (length < 512 ? length : 511)) +
                   "\n";
        }
        return all;
    }
    // The records of the handle are all such as a failover leaves (and
    // there is one).
    bool onlyFailoverRecords(SQLSMALLINT type, SQLHANDLE handle, std::string* seen) const
    {
        *seen = diagnostics(type, handle);
        if (seen->empty())
            return false;
        for (size_t at = 0; at < seen->size(); at = seen->find('\n', at) + 1) {
            const std::string code = seen->substr(at, 5);
            if (code != "08S01" && code != "40001" && code.compare(0, 2, "01") != 0)
                return false;
        }
        return true;
    }
    SQLRETURN connect(SQLHDBC dbc, const std::string& in) const
    {
        std::u16string text = u16(in);
        return DriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
    }
    // Column 1 of the first row of sql on s as text, the cursor closed
    // after; "<error> " and the records when a step fails.
    std::string value(SQLHSTMT s, const std::string& sql, SQLRETURN* rc) const
    {
        std::u16string text = u16(sql);
        *rc = ExecDirectW(s, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS);
        if (*rc == SQL_SUCCESS && (*rc = Fetch(s)) == SQL_SUCCESS) {
            SQLCHAR buffer[64] = {};
            SQLLEN indicator = 0;
            *rc = GetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            FreeStmt(s, SQL_CLOSE);
            if (*rc == SQL_SUCCESS)
                return reinterpret_cast<char*>(buffer);
        }
        const std::string r = diagnostics(SQL_HANDLE_STMT, s);
        FreeStmt(s, SQL_CLOSE);
        return "<error> " + r;
    }
};

// An environment of the driver's own with the handle that fails over
// (failing) and one on the alternate (steady); freed at the end.
struct DriverSession {
    explicit DriverSession(const Exports& exports) : e(exports) {}
    ~DriverSession()
    {
        for (SQLHSTMT s : {failingStmt, steadyStmt})
            if (s != SQL_NULL_HANDLE)
                e.FreeHandle(SQL_HANDLE_STMT, s);
        for (SQLHDBC d : {failing, steady})
            if (d != SQL_NULL_HANDLE) {
                e.Disconnect(d);
                e.FreeHandle(SQL_HANDLE_DBC, d);
            }
        if (env != SQL_NULL_HANDLE)
            e.FreeHandle(SQL_HANDLE_ENV, env);
    }
    const Exports& e;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC failing = SQL_NULL_HANDLE;
    SQLHDBC steady = SQL_NULL_HANDLE;
    SQLHSTMT failingStmt = SQL_NULL_HANDLE;
    SQLHSTMT steadyStmt = SQL_NULL_HANDLE;
};

class FailoverCallsDriver : public FailoverCalls {
protected:
    static void SetUpTestSuite()
    {
        FailoverCalls::SetUpTestSuite();
        exports = new Exports;
        ASSERT_TRUE(exports->load()) << dlerror();
    }
    static void TearDownTestSuite()
    {
        delete exports;
        exports = nullptr;
        FailoverCalls::TearDownTestSuite();
    }
    // The session's handles allocated and connected: failing to the
    // primary with the alternate listed (extra follows), steady to the
    // alternate; each with a statement.  A failure is fatal.
    void open(DriverSession& d, const std::string& extra)
    {
        const Exports& e = *exports;
        ASSERT_EQ(e.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &d.env), SQL_SUCCESS);
        ASSERT_EQ(e.SetEnvAttr(d.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(e.AllocHandle(SQL_HANDLE_DBC, d.env, &d.failing), SQL_SUCCESS);
        ASSERT_EQ(e.AllocHandle(SQL_HANDLE_DBC, d.env, &d.steady), SQL_SUCCESS);
        ASSERT_EQ(e.connect(d.failing, text(kPrimaryHost, primaryPort, ";AlternateServers=" + alternates() + extra)),
                  SQL_SUCCESS)
            << e.diagnostics(SQL_HANDLE_DBC, d.failing);
        ASSERT_EQ(e.connect(d.steady, text(kAlternateHost, alternate->port)), SQL_SUCCESS)
            << e.diagnostics(SQL_HANDLE_DBC, d.steady);
        ASSERT_EQ(e.AllocHandle(SQL_HANDLE_STMT, d.failing, &d.failingStmt), SQL_SUCCESS);
        ASSERT_EQ(e.AllocHandle(SQL_HANDLE_STMT, d.steady, &d.steadyStmt), SQL_SUCCESS);
    }
    static Exports* exports;
};

Exports* FailoverCallsDriver::exports = nullptr;

// The transaction of the handle that fails over has only read, or has
// written (and is lost with the primary).  Either way the environment's
// form ends what the connection's form would, on every handle, every time.
enum class Work { Read, Written };

// Through the manager (which passes the environment's form on to each
// connection) or on the driver's own exports.
enum class Path { Manager, Driver };

struct EnvCase {
    const char* name;
    Work work;
    Path path;
};

class FailoverCallsEnvironment : public FailoverCallsDriver, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(FailoverCallsEnvironment, EndTranOnTheEnvironmentEndsEachHandlesTransaction)
{
    const EnvCase& c = GetParam();
    DriverSession d(*exports);
    // One set of handles either way: the manager's, or the driver's own.
    SQLHENV env_ = env;
    SQLHDBC failing = dbc;
    SQLHDBC steady = side;
    SQLHSTMT failingStmt = SQL_NULL_HANDLE;
    SQLHSTMT steadyStmt = SQL_NULL_HANDLE;
    const bool direct = c.path == Path::Driver;
    if (direct) {
        ASSERT_NO_FATAL_FAILURE(open(d, ";FailoverMode=2"));
        env_ = d.env;
        failing = d.failing;
        steady = d.steady;
        failingStmt = d.failingStmt;
        steadyStmt = d.steadyStmt;
    } else {
        ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
        failingStmt = newStatement();
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, side, &steadyStmt), SQL_SUCCESS);
    }
    const Exports& e = *exports;
    auto setAutocommit = [&](SQLHDBC h, SQLULEN on) {
        return direct ? e.SetConnectAttrW(h, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0)
                      : SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
    };
    auto run = [&](SQLHSTMT s, const std::string& sql, SQLRETURN* rc) {
        if (direct)
            return e.value(s, sql, rc);
        SQLHDBC owner = s == failingStmt ? failing : steady;
        return dmfixture::firstValue(owner, sql, rc, &lastRecords);
    };
    auto endTran = [&](SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
        return direct ? e.EndTran(type, h, completion) : SQLEndTran(type, h, completion);
    };
    auto recordsOf = [&](SQLSMALLINT type, SQLHANDLE h) {
        return direct ? e.diagnostics(type, h) : records(type, h);
    };
    ASSERT_EQ(setAutocommit(failing, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    ASSERT_EQ(setAutocommit(steady, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    SQLRETURN rc = SQL_SUCCESS;
    ASSERT_EQ(run(failingStmt, "SELECT COUNT(*) FROM fc_rows", &rc), "3");
    if (c.work == Work::Written) {
        std::u16string insert = u16("INSERT INTO fc_ended VALUES (1)");
        ASSERT_EQ(direct ? e.ExecDirectW(failingStmt, reinterpret_cast<SQLWCHAR*>(&insert[0]), SQL_NTS)
                         : SQLExecDirect(failingStmt, (SQLCHAR*)"INSERT INTO fc_ended VALUES (1)", SQL_NTS),
                  SQL_SUCCESS);
    }
    killPrimary();
    // The next call moves the handle: in silence after reads, with the
    // lost work reported after a write.
    const std::string moved = run(failingStmt, "SELECT 'moved'", &rc);
    if (c.work == Work::Read) {
        ASSERT_EQ(moved, "moved");
    } else {
        ASSERT_NE(moved.find("40001"), std::string::npos) << moved;
    }
    ASSERT_EQ(logins(*alternate), direct ? 2 : 1);
    // Work of the other handle inside its transaction, for the commit to end.
    std::u16string insert = u16("INSERT INTO fc_ended VALUES (2)");
    ASSERT_EQ(direct ? e.ExecDirectW(steadyStmt, reinterpret_cast<SQLWCHAR*>(&insert[0]), SQL_NTS)
                     : SQLExecDirect(steadyStmt, (SQLCHAR*)"INSERT INTO fc_ended VALUES (2)", SQL_NTS),
              SQL_SUCCESS)
        << recordsOf(SQL_HANDLE_STMT, steadyStmt);

    rc = endTran(SQL_HANDLE_ENV, env_, SQL_COMMIT);
    const std::string first = recordsOf(SQL_HANDLE_ENV, env_);
    if (c.work == Work::Read) {
        EXPECT_EQ(rc, SQL_SUCCESS) << first;
        EXPECT_EQ(first, "") << first;
    } else if (direct) {
        // The lost work refuses the commit once, as the connection's form
        // does, and says so on the environment; the other handle commits.
        EXPECT_EQ(rc, SQL_ERROR) << first;
        EXPECT_EQ(first.substr(0, 5), "40001") << first;
        EXPECT_NE(first.find("changes are lost"), std::string::npos) << first;
        EXPECT_EQ(first.find("08S01"), std::string::npos) << first;
    } else {
        // The manager hands the ending to each connection and stops at the
        // first that fails (its own 25S01), which may come before the other:
        // that one is ended on its handle.
        EXPECT_EQ(rc, SQL_ERROR) << first;
        EXPECT_EQ(first.substr(0, 5), "25S01") << first;
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, side, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, side);
    }
    // The other handle's work is committed; the lost work is not.
    EXPECT_EQ(dmfixture::scalar(side, "SELECT COUNT(*) FROM fc_ended WHERE v = 2"), "1");
    EXPECT_EQ(dmfixture::scalar(side, "SELECT COUNT(*) FROM fc_ended WHERE v = 1"), "0");
    // From then on every ending succeeds, on the environment and on the
    // connection, whichever comes.
    for (SQLSMALLINT completion : {SQL_COMMIT, SQL_ROLLBACK, SQL_COMMIT}) {
        EXPECT_EQ(endTran(SQL_HANDLE_ENV, env_, completion), SQL_SUCCESS) << recordsOf(SQL_HANDLE_ENV, env_);
        EXPECT_EQ(recordsOf(SQL_HANDLE_ENV, env_), "");
        EXPECT_EQ(endTran(SQL_HANDLE_DBC, failing, completion), SQL_SUCCESS)
            << recordsOf(SQL_HANDLE_DBC, failing);
    }
    // The handle works on in its transaction on the alternate.
    EXPECT_EQ(run(failingStmt, "SELECT 'after'", &rc), "after");
    if (!direct)
        SQLFreeHandle(SQL_HANDLE_STMT, steadyStmt);
}

INSTANTIATE_TEST_SUITE_P(
    FailoverEnvironmentEnds, FailoverCallsEnvironment,
    ::testing::Values(EnvCase{"ReadThroughManager", Work::Read, Path::Manager},
                      EnvCase{"WrittenThroughManager", Work::Written, Path::Manager},
                      EnvCase{"ReadOnTheDriver", Work::Read, Path::Driver},
                      EnvCase{"WrittenOnTheDriver", Work::Written, Path::Driver}),
    [](const auto& p) { return std::string(p.param.name); });

// A thread ends the environment's transactions, commit and rollback in
// turn, all the while another thread's queries on the handle that fails
// over meet the primary's end and move the handle.  Under ThreadSanitizer
// nothing races with the failover; every ending succeeds (autocommit is on:
// nothing is open to end) and leaves no record, before, during and after.
TEST_F(FailoverCallsDriver, EnvironmentEndingsBesideAFailoverThreads)
{
    DriverSession d(*exports);
    ASSERT_NO_FATAL_FAILURE(open(d, ";FailoverMode=2"));
    const Exports& e = *exports;
    std::atomic<bool> stop{false};
    std::atomic<bool> endingFailed{false};
    std::atomic<long> endings{0};
    std::string endingFault;  // the ender's, read after the join
    std::thread ender([&] {
        for (long n = 0; !stop.load(); ++n) {
            const SQLRETURN rc = e.EndTran(SQL_HANDLE_ENV, d.env, n % 2 == 0 ? SQL_COMMIT : SQL_ROLLBACK);
            const std::string r = e.diagnostics(SQL_HANDLE_ENV, d.env);
            if (rc != SQL_SUCCESS || !r.empty()) {
                endingFault = "ending " + std::to_string(n) + " gave " + std::to_string(rc) + ": " + r;
                endingFailed = true;
                break;
            }
            endings.fetch_add(1);
        }
    });
    // Rounds on each side of the kill; the waits are for counts, bounded far
    // above what a loaded machine needs.
    auto waitFor = [&](long wanted) {
        dmfixture::waitUntil([&] { return endings.load() >= wanted || endingFailed.load(); }, std::chrono::seconds(60));
        return endings.load() >= wanted;
    };
    std::string queryFault;
    int moved = 0;
    for (int round = 0; round < 60 && queryFault.empty(); ++round) {
        if (round == 20) {
            EXPECT_TRUE(waitFor(endings.load() + 20));
            killPrimary();
        }
        SQLRETURN rc = SQL_SUCCESS;
        const std::string v = e.value(d.failingStmt, "SELECT " + std::to_string(1000 + round), &rc);
        if (v == std::to_string(1000 + round)) {
            moved += round > 20 ? 1 : 0;
            continue;
        }
        std::string seen;
        if (rc == SQL_SUCCESS || !e.onlyFailoverRecords(SQL_HANDLE_STMT, d.failingStmt, &seen))
            queryFault = "round " + std::to_string(round) + ": " + v;
    }
    EXPECT_TRUE(waitFor(endings.load() + 20) || endingFailed.load());
    stop = true;
    ender.join();
    EXPECT_EQ(endingFault, "");
    EXPECT_EQ(queryFault, "");
    EXPECT_GT(moved, 30);
    EXPECT_EQ(logins(*alternate), 2);
    EXPECT_EQ(e.EndTran(SQL_HANDLE_ENV, d.env, SQL_COMMIT), SQL_SUCCESS) << e.diagnostics(SQL_HANDLE_ENV, d.env);
}

}  // namespace

#endif
