// One connection shared by threads while its primary dies and the handle
// fails over, in each threading mode a user can choose: statements made,
// run and dropped every round, transactions ended on the connection and on
// the environment, autocommit switched with written work in between, plain
// executions; and a disconnect from one thread while the others are inside
// calls.  Every answer is checked: the right rows, or only the records a
// failover leaves; the connection answers through the alternate at the end.
// The sanitizers check that nothing touches freed memory or races.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;
const int kThreads = 5;

struct Threading {
    const char* name;
    const char* keys;  // "" leaves the driver's default (one call per connection)
};

const Threading kThreadings[] = {
    {"PerConnection", ""},
    {"Safe", ";THREADCAPABILITY=THREADSAFE"},
    {"PerDriver", ";THREADCAPABILITY=THREADPERDRIVER"},
};

// What the threads do each round.  In the connection rows thread 0 does the
// connection's work and the others execute on their own statements.
enum class Work { AllocRunFree, EndTran, Autocommit, Execute };

struct WorkCase {
    const char* name;
    Work work;
};

const WorkCase kWorks[] = {
    {"AllocRunFree", Work::AllocRunFree},
    {"EndTran", Work::EndTran},
    {"Autocommit", Work::Autocommit},
    {"Execute", Work::Execute},
};

using dmfixture::onlyFailoverRecords;

// The text of column 1 of the only row of sql on s, the cursor closed after;
// "" and *rc set when a step fails or the row count is not one, *step the
// step's name.
std::string single(SQLHSTMT s, const std::string& sql, SQLRETURN* rc, std::string* step)
{
    *step = "execute " + sql;
    if ((*rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) != SQL_SUCCESS)
        return "";
    SQLCHAR buffer[64] = {};
    SQLLEN indicator = 0;
    *step = "fetch " + sql;
    if ((*rc = SQLFetch(s)) != SQL_SUCCESS)
        return "";
    *step = "get data " + sql;
    if ((*rc = SQLGetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator)) != SQL_SUCCESS)
        return "";
    *step = "end of " + sql;
    if ((*rc = SQLFetch(s)) != SQL_NO_DATA) {
        if (*rc == SQL_SUCCESS)
            *rc = SQL_ERROR;
        return "";
    }
    *step = "close " + sql;
    if ((*rc = SQLFreeStmt(s, SQL_CLOSE)) != SQL_SUCCESS)
        return "";
    return indicator == SQL_NULL_DATA ? "<null>" : reinterpret_cast<char*>(buffer);
}

// What one round left: right, reported (a failover's records only), or wrong.
struct Round {
    enum Kind { Right, Reported, Wrong } kind = Right;
    std::string what;
};

// A call that did not succeed: reported when its records are those the
// fixture's table allows a call of its kind (dmfixture::failoverOutcomes).
Round wrongOr(SQLSMALLINT type, SQLHANDLE handle, const std::string& what, SQLRETURN rc,
              dmfixture::FailoverCall call = dmfixture::FailoverCall::Statement)
{
    Round r;
    std::string seen;
    if (rc != SQL_SUCCESS && rc != SQL_INVALID_HANDLE && onlyFailoverRecords(type, handle, &seen, call)) {
        r.kind = Round::Reported;
        r.what = what + ": " + seen;
        return r;
    }
    r.kind = Round::Wrong;
    r.what = what + " (rc " + std::to_string(rc) + "): " + seen;
    return r;
}

// A query whose answer no other thread or round asks for, and a longer one.
Round executeRound(SQLHSTMT s, long mine, long customers)
{
    SQLRETURN rc = SQL_SUCCESS;
    std::string step;
    const std::string value = single(s, "SELECT " + std::to_string(mine), &rc, &step);
    if (rc != SQL_SUCCESS)
        return wrongOr(SQL_HANDLE_STMT, s, step, rc);
    if (value != std::to_string(mine))
        return {Round::Wrong, "SELECT " + std::to_string(mine) + " answered " + value};
    const std::string count = single(s, "SELECT COUNT(*) FROM customers", &rc, &step);
    if (rc != SQL_SUCCESS)
        return wrongOr(SQL_HANDLE_STMT, s, step, rc);
    if (std::atol(count.c_str()) != customers)
        return {Round::Wrong, "customers counted " + count};
    return {};
}

// A statement of its own for the round, run and dropped (by SQLFreeHandle
// or SQLFreeStmt(SQL_DROP) in turn).  The drop succeeds whatever the
// execution met.
Round allocRunFreeRound(SQLHDBC dbc, int round, long mine, long customers)
{
    SQLHSTMT s = SQL_NULL_HANDLE;
    const SQLRETURN made = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    if (made != SQL_SUCCESS)
        return wrongOr(SQL_HANDLE_DBC, dbc, "alloc", made);
    Round r = executeRound(s, mine, customers);
    if (r.kind == Round::Reported)
        SQLFreeStmt(s, SQL_CLOSE);
    const SQLRETURN dropped = round % 2 == 0 ? SQLFreeHandle(SQL_HANDLE_STMT, s) : SQLFreeStmt(s, SQL_DROP);
    if (dropped != SQL_SUCCESS) {
        Round bad;
        bad.kind = Round::Wrong;
        bad.what = std::string(round % 2 == 0 ? "SQLFreeHandle" : "SQLFreeStmt(SQL_DROP)") + " (rc " +
                   std::to_string(dropped) + ") after " + (r.kind == Round::Right ? "right rounds" : r.what) + ": " +
                   dmfixture::records(SQL_HANDLE_STMT, s);
        return bad;
    }
    return r;
}

// A commit or rollback of the connection, on its handle or the
// environment's.  Autocommit is on: each one succeeds, reports the link or
// says that its outcome is not known.
Round endTranRound(SQLHENV env, SQLHDBC dbc, int round)
{
    const SQLSMALLINT completion = round % 4 < 2 ? SQL_COMMIT : SQL_ROLLBACK;
    const bool onEnv = round % 2 == 1;
    const SQLRETURN rc = onEnv ? SQLEndTran(SQL_HANDLE_ENV, env, completion) : SQLEndTran(SQL_HANDLE_DBC, dbc, completion);
    if (rc == SQL_SUCCESS)
        return {};
    // The manager passes the environment's form on to the connection.
    const auto ending = dmfixture::FailoverCall::TransactionEnd;
    Round r = wrongOr(SQL_HANDLE_DBC, dbc, onEnv ? "end on the environment" : "end on the connection", rc, ending);
    if (r.kind == Round::Wrong && onEnv)
        r = wrongOr(SQL_HANDLE_ENV, env, "end on the environment", rc, ending);
    return r;
}

// Autocommit off, a row written, seen inside the transaction, then kept
// (autocommit back on commits) or rolled back; the row's count says which.
// After a failover's report the connection is brought back to autocommit:
// a lost transaction refuses the first ending, the next one takes.
Round autocommitRound(SQLHDBC dbc, SQLHSTMT s, int round, long mine)
{
    auto setAutocommit = [&](SQLULEN on) {
        return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
    };
    auto recover = [&](Round r) {
        if (r.kind != Round::Reported)
            return r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            SQLFreeStmt(s, SQL_CLOSE);
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            if (SQL_SUCCEEDED(setAutocommit(SQL_AUTOCOMMIT_ON)))
                return r;
        }
        return Round{Round::Wrong, r.what + " and autocommit did not come back: " +
                                       dmfixture::records(SQL_HANDLE_DBC, dbc)};
    };
    SQLRETURN rc = setAutocommit(SQL_AUTOCOMMIT_OFF);
    if (rc != SQL_SUCCESS)
        return recover(wrongOr(SQL_HANDLE_DBC, dbc, "autocommit off", rc));
    const std::string insert = "INSERT INTO lifecycle (v) VALUES (" + std::to_string(mine) + ")";
    if ((rc = SQLExecDirect(s, (SQLCHAR*)insert.c_str(), SQL_NTS)) != SQL_SUCCESS)
        return recover(wrongOr(SQL_HANDLE_STMT, s, insert, rc));
    const std::string count = "SELECT COUNT(*) FROM lifecycle WHERE v = " + std::to_string(mine);
    std::string step;
    std::string seen = single(s, count, &rc, &step);
    if (rc != SQL_SUCCESS)
        return recover(wrongOr(SQL_HANDLE_STMT, s, "inside the transaction, " + step, rc));
    if (seen != "1")
        return {Round::Wrong, "inside the transaction the row is counted " + seen};
    const bool keep = round % 2 == 0;
    const auto ending = dmfixture::FailoverCall::TransactionEnd;
    if (!keep && (rc = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK)) != SQL_SUCCESS)
        return recover(wrongOr(SQL_HANDLE_DBC, dbc, "rollback", rc, ending));
    // Switched on inside a transaction that wrote, autocommit commits it and
    // says so (01000); after the rollback only the other threads' reads may
    // have opened one.
    rc = setAutocommit(SQL_AUTOCOMMIT_ON);
    if (keep ? rc != SQL_SUCCESS_WITH_INFO : !SQL_SUCCEEDED(rc))
        return recover(wrongOr(SQL_HANDLE_DBC, dbc, "autocommit on", rc, ending));
    seen = single(s, count, &rc, &step);
    if (rc != SQL_SUCCESS)
        return recover(wrongOr(SQL_HANDLE_STMT, s, "after the transaction, " + step, rc));
    if (seen != (keep ? "1" : "0"))
        return {Round::Wrong, std::string(keep ? "committed" : "rolled back") + " row counted " + seen};
    return {};
}

// The two hosts of the fixture, the primary's file seeded with the demo
// tables (again when it restarts).
class TwoServers : public dmfixture::TwoHostsTest {
protected:
    static void SetUpTestSuite() { startHosts(kStandIn, "/tmp/ko_failover_lifecycle_XXXXXX", {}, {"--seed-demo"}); }
    static void TearDownTestSuite() { stopHosts(); }
    // The handle on the primary with the alternate listed; keys follow.
    void open(const std::string& keys)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(connectFailover(keys))) << dmfixture::records(SQL_HANDLE_DBC, dbc);
    }
};

// What one thread saw.  The counters are read while it runs, the texts only
// after it ended.
struct Seen {
    std::string fault;
    std::string reports;
    std::atomic<int> before{0};    // rounds right before the kill
    std::atomic<int> after{0};     // rounds right after it
    std::atomic<int> reported{0};  // rounds that met the failover
    std::atomic<bool> ended{false};
};

bool everyThread(const std::vector<Seen>& seen, int rounds, bool afterKill)
{
    for (const Seen& s : seen)
        if ((afterKill ? s.after.load() : s.before.load()) < rounds && !s.ended.load())
            return false;
    return true;
}

// Runs round(n, r) on kThreads threads until stop; a round that is wrong
// ends its thread.
std::vector<std::thread> startThreads(std::vector<Seen>& seen, std::atomic<bool>& killed, std::atomic<bool>& stop,
                                      const std::function<Round(int, int)>& round)
{
    std::vector<std::thread> running;
    for (int n = 0; n < kThreads; ++n)
        running.emplace_back([&seen, &killed, &stop, round, n] {
            Seen& me = seen[n];
            for (int r = 0; !stop.load(); ++r) {
                const bool afterKill = killed.load();
                const Round got = round(n, r);
                if (got.kind == Round::Right) {
                    ++(afterKill ? me.after : me.before);
                } else if (got.kind == Round::Reported) {
                    ++me.reported;
                    me.reports += got.what;
                } else {
                    me.fault = got.what;
                    break;
                }
            }
            me.ended.store(true);
        });
    return running;
}

// ---- the table: threading mode x work x failover mode, the primary killed ----

struct LifecycleCase {
    Threading threading;
    WorkCase work;
    int mode;
};

class FailoverLifecycleThreads : public TwoServers, public ::testing::WithParamInterface<LifecycleCase> {};

TEST_P(FailoverLifecycleThreads, EveryThreadGoesOnThroughTheAlternateOrReportsTheFailover)
{
    const LifecycleCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(std::string(c.threading.keys) + ";FailoverMode=" + std::to_string(c.mode)));
    const long customers = std::atol(dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers").c_str());
    ASSERT_GT(customers, 0);
    ASSERT_NE(dmfixture::exec(side, "DROP TABLE IF EXISTS lifecycle"), SQL_ERROR);
    ASSERT_EQ(dmfixture::exec(dbc, "CREATE TABLE lifecycle (v INTEGER)"), SQL_SUCCESS)
        << dmfixture::records(SQL_HANDLE_DBC, dbc);

    // The threads' own statements (the row that makes them each round has none).
    std::vector<SQLHSTMT> own(kThreads, SQL_NULL_HANDLE);
    if (c.work.work != Work::AllocRunFree) {
        for (SQLHSTMT& s : own) {
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        }
    }
    std::vector<Seen> seen(kThreads);
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> running = startThreads(seen, killed, stop, [&](int n, int r) {
        const long mine = 100000L * (n + 1) + r;
        switch (c.work.work) {
        case Work::AllocRunFree: return allocRunFreeRound(dbc, r, mine, customers);
        case Work::EndTran:
            if (n == 0)
                return endTranRound(env, dbc, r);
            break;
        case Work::Autocommit:
            if (n == 0)
                return autocommitRound(dbc, own[n], r, mine);
            break;
        case Work::Execute: break;
        }
        Round got = executeRound(own[n], mine, customers);
        if (got.kind == Round::Reported)
            SQLFreeStmt(own[n], SQL_CLOSE);
        return got;
    });
    // Every thread has had rounds on the primary before it goes; then each
    // goes on through the alternate for a few rounds, or gives up wrong.
    const bool allBefore = dmfixture::waitUntil([&] { return everyThread(seen, 2, false); }, std::chrono::seconds(60));
    killed.store(true);
    killPrimary();
    const bool allAfter = dmfixture::waitUntil([&] { return everyThread(seen, 3, true); }, std::chrono::seconds(120));
    stop.store(true);
    for (std::thread& t : running)
        t.join();
    EXPECT_TRUE(allBefore);
    EXPECT_TRUE(allAfter);
    for (int n = 0; n < kThreads; ++n) {
        EXPECT_EQ("", seen[n].fault) << "thread " << n << "\n" << seen[n].reports;
        EXPECT_GE(seen[n].before.load(), 2) << "thread " << n;
        EXPECT_GE(seen[n].after.load(), 3) << "thread " << n << " reported " << seen[n].reported.load() << "\n"
                                           << seen[n].reports;
    }
    for (SQLHSTMT s : own) {
        if (s != SQL_NULL_HANDLE) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
        }
    }
    // The handle answers through the alternate, with autocommit on, and a
    // statement made now works there.
    SQLULEN autocommit = 0;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(autocommit, static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON));
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
    EXPECT_GT(dmfixture::logins(*alternate), 0);
}

// One suite per failover mode: each takes long enough to be a test of its own.
std::vector<LifecycleCase> lifecycleRows(int mode)
{
    std::vector<LifecycleCase> rows;
    for (const Threading& t : kThreadings)
        for (const WorkCase& w : kWorks)
            rows.push_back({t, w, mode});
    return rows;
}

std::string lifecycleName(const ::testing::TestParamInfo<LifecycleCase>& p)
{
    return std::string(p.param.threading.name) + p.param.work.name + "Mode" + std::to_string(p.param.mode);
}

INSTANTIATE_TEST_SUITE_P(Mode1AndWork, FailoverLifecycleThreads, ::testing::ValuesIn(lifecycleRows(1)), lifecycleName);
INSTANTIATE_TEST_SUITE_P(Mode2AndWork, FailoverLifecycleThreads, ::testing::ValuesIn(lifecycleRows(2)), lifecycleName);

// ---- a disconnect while the others are inside calls ----

class FailoverDisconnectThreads : public TwoServers, public ::testing::WithParamInterface<Threading> {
protected:
    // Whether server has received an execute since its log was cleared.
    static bool executeReceived(const StandInProcess& server)
    {
        return server.get("/standin/received").find("execute") != std::string::npos;
    }
};

// The disconnect finds calls on the connection's statements (one held by the
// service) and is refused with HY010: first while the primary's death moves
// the handle, then on the alternate.  The threads' calls end right, and
// the disconnect succeeds once they are done.
TEST_P(FailoverDisconnectThreads, DisconnectWhileOthersAreInCallsIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(open(std::string(GetParam().keys) + ";FailoverMode=1"));
    const long customers = std::atol(dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers").c_str());
    ASSERT_GT(customers, 0);
    std::vector<SQLHSTMT> own(kThreads, SQL_NULL_HANDLE);
    for (SQLHSTMT& s : own) {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    }
    std::vector<Seen> seen(kThreads);
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> running = startThreads(seen, killed, stop, [&](int n, int r) {
        Round got = executeRound(own[n], 100000L * (n + 1) + r, customers);
        if (got.kind == Round::Reported)
            SQLFreeStmt(own[n], SQL_CLOSE);
        return got;
    });
    auto refused = [&](const char* when) {
        const SQLRETURN rc = SQLDisconnect(dbc);
        EXPECT_EQ(rc, SQL_ERROR) << when;
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, nullptr, 0, &length);
        EXPECT_STREQ("HY010", reinterpret_cast<char*>(state)) << when << ": " << dmfixture::records(SQL_HANDLE_DBC, dbc);
    };
    EXPECT_TRUE(dmfixture::waitUntil([&] { return everyThread(seen, 2, false); }, std::chrono::seconds(60)));
    // An execution held by the primary when it dies; the failover's login
    // held by the alternate, so that the failing call is still inside.
    alternate->get("/standin/fault?add=delay%3D2000:login:1");
    primary->get("/standin/received?clear=1");
    primary->get("/standin/fault?add=delay%3D30000:execute:*");
    EXPECT_TRUE(dmfixture::waitUntil([&] { return executeReceived(*primary); }, std::chrono::seconds(60)));
    alternate->get("/standin/received?clear=1");
    killed.store(true);
    killPrimary();
    // The failover's connect has reached the alternate, which holds it.
    EXPECT_TRUE(dmfixture::waitUntil(
        [&] { return alternate->get("/standin/received").find("login") != std::string::npos; },
        std::chrono::seconds(60)));
    refused("while the handle fails over");
    EXPECT_TRUE(dmfixture::waitUntil([&] { return everyThread(seen, 2, true); }, std::chrono::seconds(120)));
    // An execution held by the alternate.
    alternate->get("/standin/received?clear=1");
    alternate->get("/standin/fault?add=delay%3D3000:execute:1");
    EXPECT_TRUE(dmfixture::waitUntil([&] { return executeReceived(*alternate); }, std::chrono::seconds(60)));
    refused("on the alternate");
    stop.store(true);
    for (std::thread& t : running)
        t.join();
    for (int n = 0; n < kThreads; ++n) {
        EXPECT_EQ("", seen[n].fault) << "thread " << n << "\n" << seen[n].reports;
        EXPECT_GE(seen[n].after.load(), 2) << "thread " << n << "\n" << seen[n].reports;
    }
    // Nothing runs now: the handle answers through the alternate, then
    // disconnects (which frees the statements).
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_DBC, dbc);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailoverDisconnectThreads, ::testing::ValuesIn(kThreadings),
                         [](const ::testing::TestParamInfo<Threading>& p) { return std::string(p.param.name); });

}  // namespace

#endif  // KO_STANDIN_BINARY
