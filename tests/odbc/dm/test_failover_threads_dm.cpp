// One connection in THREADSAFE mode shared by threads, each with a statement
// of its own, with failover on or off, through the unixODBC manager against
// the stand-in: executions, fetches and closes, attributes set (which the
// failover history records), escapes kept and expanded, catalog calls and
// prepared statements run again, every answer checked; and the primary's
// process killed while the threads run, where every thread goes on through
// the alternate or reports the failover.  Then threads that each hold a
// block cursor's rowset and position its rows while another thread's call
// meets the primary's death (the manager letting statement calls of one
// connection in together), and one statement holding a positioned row
// while another statement meets it: every value read is its own row's.
// And one thread's connection calls beside another thread's statement that
// fails over.  What else is checked is that nothing touches freed memory or races (the
// sanitizers).
//
// KO_THREADS_SOAK_SECONDS=N runs each row N seconds instead of a moment (a
// kill row half before the kill, half after it): a soak of minutes is one
// command.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;
const int kThreads = 8;
// Each row runs its threads this long (at least kMinRounds rounds each),
// unless the soak asks for longer.
const std::chrono::milliseconds kRowTime(1200);
const int kMinRounds = 3;

// KO_THREADS_SOAK_SECONDS, or zero when unset or not a positive number.
std::chrono::milliseconds soakTime()
{
    const char* text = std::getenv("KO_THREADS_SOAK_SECONDS");
    const long seconds = text != nullptr ? std::atol(text) : 0;
    return std::chrono::milliseconds(seconds > 0 ? seconds * 1000 : 0);
}

std::chrono::milliseconds rowTime()
{
    const std::chrono::milliseconds soak = soakTime();
    return soak > kRowTime ? soak : kRowTime;
}

// Mixed: thread n runs step n % 5 of the list below, so that all of them
// run at once.
enum class Step { ExecuteFetchClose, AttributesSet, Escapes, Catalog, PreparedAgain, Mixed };

struct StepCase {
    const char* name;
    Step step;
};

const StepCase kSteps[] = {
    {"ExecuteFetchClose", Step::ExecuteFetchClose}, {"AttributesSet", Step::AttributesSet},
    {"Escapes", Step::Escapes},                     {"Catalog", Step::Catalog},
    {"PreparedAgain", Step::PreparedAgain},
};
const StepCase kMixed = {"Mixed", Step::Mixed};

// Column 1 of every row of the open result as text; "" and rc set on a failure.
std::vector<std::string> column(SQLHSTMT s, SQLRETURN* rc)
{
    std::vector<std::string> rows;
    while ((*rc = SQLFetch(s)) == SQL_SUCCESS) {
        SQLCHAR buffer[256] = {};
        SQLLEN indicator = 0;
        if (SQLGetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator) != SQL_SUCCESS) {
            *rc = SQL_ERROR;
            return rows;
        }
        rows.push_back(indicator == SQL_NULL_DATA ? "<null>" : reinterpret_cast<char*>(buffer));
    }
    if (*rc == SQL_NO_DATA)
        *rc = SQL_SUCCESS;
    return rows;
}

// What one thread saw: a fault ("" none), rounds done.
struct Outcome {
    std::string fault;
    int rounds = 0;
};

// One round of a step on the thread's own statement; "" when every answer
// was right, else what was wrong.  n and round make values no other thread
// or round asks for.
std::string runRound(SQLHSTMT s, Step step, int n, int round, long customers)
{
    if (step == Step::Mixed)
        step = kSteps[n % (sizeof kSteps / sizeof kSteps[0])].step;
    const long mine = 1000L * (n + 1) + round;
    SQLRETURN rc = SQL_SUCCESS;
    auto wrong = [&](const std::string& what) {
        return what + " (rc " + std::to_string(rc) + "): " + dmfixture::records(SQL_HANDLE_STMT, s);
    };
    switch (step) {
    case Step::ExecuteFetchClose: {
        const std::string sql = "SELECT " + std::to_string(mine);
        if ((rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) != SQL_SUCCESS)
            return wrong("execute");
        const std::vector<std::string> rows = column(s, &rc);
        if (rc != SQL_SUCCESS || rows.size() != 1 || rows[0] != std::to_string(mine))
            return wrong("rows of " + sql);
        if ((rc = SQLFreeStmt(s, SQL_CLOSE)) != SQL_SUCCESS)
            return wrong("close");
        // A longer result read whole.
        if ((rc = SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM customers", SQL_NTS)) != SQL_SUCCESS)
            return wrong("execute customers");
        const std::vector<std::string> all = column(s, &rc);
        if (rc != SQL_SUCCESS || static_cast<long>(all.size()) != customers)
            return wrong("customers read " + std::to_string(all.size()));
        rc = SQLFreeStmt(s, SQL_CLOSE);
        return rc == SQL_SUCCESS ? "" : wrong("close");
    }
    case Step::AttributesSet: {
        // Each setting is an event of the failover history; the row limit
        // shows it was applied to this statement and no other.
        const SQLULEN limit = 1 + static_cast<SQLULEN>((n + round) % 3);
        if ((rc = SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(limit), 0)) != SQL_SUCCESS)
            return wrong("max rows");
        if ((rc = SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30 + n), 0)) != SQL_SUCCESS)
            return wrong("query timeout");
        if ((rc = SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM customers ORDER BY id", SQL_NTS)) != SQL_SUCCESS)
            return wrong("execute");
        const std::vector<std::string> rows = column(s, &rc);
        if (rc != SQL_SUCCESS || rows.size() != limit)
            return wrong(std::to_string(rows.size()) + " rows under a limit of " + std::to_string(limit));
        SQLULEN timeout = 0;
        if ((rc = SQLGetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, &timeout, sizeof timeout, nullptr)) != SQL_SUCCESS ||
            timeout != static_cast<SQLULEN>(30 + n))
            return wrong("query timeout read " + std::to_string(timeout));
        if ((rc = SQLFreeStmt(s, SQL_CLOSE)) != SQL_SUCCESS)
            return wrong("close");
        rc = SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(0), 0);
        return rc == SQL_SUCCESS ? "" : wrong("max rows back");
    }
    case Step::Escapes: {
        // An escape the service's table names is expanded; one it does not
        // know is kept as written and reaches the service so; the two meet
        // in one text, and the other threads expand theirs meanwhile.
        const std::string word = "t" + std::to_string(mine);
        const std::string sql = "SELECT {fn UCASE('" + word + "')}, {fn hex('" + word + "')}";
        if ((rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) != SQL_SUCCESS)
            return wrong("execute " + sql);
        SQLCHAR upper[64] = {};
        SQLCHAR hex[64] = {};
        SQLLEN indicator = 0;
        if ((rc = SQLFetch(s)) != SQL_SUCCESS ||
            (rc = SQLGetData(s, 1, SQL_C_CHAR, upper, sizeof upper, &indicator)) != SQL_SUCCESS ||
            (rc = SQLGetData(s, 2, SQL_C_CHAR, hex, sizeof hex, &indicator)) != SQL_SUCCESS)
            return wrong("read " + sql);
        std::string expectUpper = word;
        std::string expectHex;
        for (char& c : expectUpper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char c : word) {
            static const char digits[] = "0123456789ABCDEF";
            expectHex += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
            expectHex += digits[static_cast<unsigned char>(c) & 0xF];
        }
        if (reinterpret_cast<char*>(upper) != expectUpper || reinterpret_cast<char*>(hex) != expectHex)
            return wrong(std::string("answers ") + reinterpret_cast<char*>(upper) + " " +
                         reinterpret_cast<char*>(hex));
        rc = SQLFreeStmt(s, SQL_CLOSE);
        return rc == SQL_SUCCESS ? "" : wrong("close");
    }
    case Step::Catalog: {
        if ((rc = SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"customers", SQL_NTS, nullptr, 0)) != SQL_SUCCESS)
            return wrong("columns");
        SQLRETURN f = SQL_SUCCESS;
        long columns = 0;
        bool named = false;
        while ((f = SQLFetch(s)) == SQL_SUCCESS) {
            SQLCHAR name[128] = {};
            SQLLEN indicator = 0;
            if (SQLGetData(s, 4, SQL_C_CHAR, name, sizeof name, &indicator) != SQL_SUCCESS)
                return wrong("column name");
            named = named || std::strcmp(reinterpret_cast<char*>(name), "id") == 0;
            ++columns;
        }
        rc = f;
        if (f != SQL_NO_DATA || columns < 2 || !named)
            return wrong("columns of customers: " + std::to_string(columns));
        if ((rc = SQLFreeStmt(s, SQL_CLOSE)) != SQL_SUCCESS)
            return wrong("close");
        if ((rc = SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"customers", SQL_NTS, nullptr, 0)) != SQL_SUCCESS)
            return wrong("tables");
        const std::vector<std::string> rows = column(s, &rc);
        if (rc != SQL_SUCCESS || rows.size() != 1)
            return wrong("tables named customers: " + std::to_string(rows.size()));
        rc = SQLFreeStmt(s, SQL_CLOSE);
        return rc == SQL_SUCCESS ? "" : wrong("close");
    }
    case Step::Mixed: break;
    case Step::PreparedAgain: {
        // Prepared once per round, run three times with new values.
        if ((rc = SQLPrepare(s, (SQLCHAR*)"SELECT ? + 1", SQL_NTS)) != SQL_SUCCESS)
            return wrong("prepare");
        SQLINTEGER value = 0;
        SQLLEN length = 0;
        if ((rc = SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &length)) !=
            SQL_SUCCESS)
            return wrong("bind");
        for (int again = 0; again < 3; ++again) {
            value = static_cast<SQLINTEGER>(mine * 10 + again);
            if ((rc = SQLExecute(s)) != SQL_SUCCESS)
                return wrong("execute " + std::to_string(again));
            const std::vector<std::string> rows = column(s, &rc);
            if (rc != SQL_SUCCESS || rows.size() != 1 || rows[0] != std::to_string(value + 1))
                return wrong("answer of " + std::to_string(value) + ": " + (rows.empty() ? "none" : rows[0]));
            if ((rc = SQLFreeStmt(s, SQL_CLOSE)) != SQL_SUCCESS)
                return wrong("close");
        }
        rc = SQLFreeStmt(s, SQL_RESET_PARAMS);
        return rc == SQL_SUCCESS ? "" : wrong("reset parameters");
    }
    }
    return "no step";
}

// ---- a table of steps by failover mode, one stand-in ----

struct FailoverThreadsCase {
    int mode;
    StepCase step;
};

class FailoverThreads : public dmfixture::StandInTest, public ::testing::WithParamInterface<FailoverThreadsCase> {
protected:
    static void SetUpTestSuite() { startStandIn(kStandIn, {"--seed-demo"}); }
    void SetUp() override {}
    void TearDown() override { freeHandles(); }
};

TEST_P(FailoverThreads, StatementPerThreadOnOneConnectionGetsItsAnswers)
{
    const FailoverThreadsCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        openSession(SQL_OV_ODBC3, ";THREADCAPABILITY=THREADSAFE;FailoverMode=" + std::to_string(c.mode)));
    const long customers = std::atol(dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers").c_str());
    ASSERT_GT(customers, 0);
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> running;
    const auto end = std::chrono::steady_clock::now() + rowTime();
    for (int n = 0; n < kThreads; ++n) {
        running.emplace_back([&, n] {
            SQLHSTMT own = SQL_NULL_HANDLE;
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &own) != SQL_SUCCESS) {
                outcomes[n].fault = "no statement";
                return;
            }
            Outcome& o = outcomes[n];
            while (o.fault.empty() && (o.rounds < kMinRounds || std::chrono::steady_clock::now() < end)) {
                o.fault = runRound(own, c.step.step, n, o.rounds, customers);
                ++o.rounds;
            }
            SQLFreeHandle(SQL_HANDLE_STMT, own);
        });
    }
    for (std::thread& t : running)
        t.join();
    for (int n = 0; n < kThreads; ++n)
        EXPECT_EQ("", outcomes[n].fault) << "thread " << n << " round " << outcomes[n].rounds;
    // The connection answers on alone, and a statement made now records
    // into the history its neighbours left.
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
}

std::vector<FailoverThreadsCase> allRows()
{
    std::vector<FailoverThreadsCase> rows;
    for (int mode : {0, 1, 2}) {
        for (const StepCase& step : kSteps)
            rows.push_back({mode, step});
        rows.push_back({mode, kMixed});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(ModesAndSteps, FailoverThreads, ::testing::ValuesIn(allRows()),
                         [](const ::testing::TestParamInfo<FailoverThreadsCase>& p) {
                             return "Mode" + std::to_string(p.param.mode) + p.param.step.name;
                         });

// ---- the primary killed while the threads run ----

// Two stand-ins on one database file: the primary on 127.0.0.2, the
// alternate on 127.0.0.1.
struct KillCase {
    int mode;
    StepCase step;
};

class FailoverKillThreads : public dmfixture::TwoHostsTest, public ::testing::WithParamInterface<KillCase> {
protected:
    static void SetUpTestSuite() { startHosts(kStandIn, "/tmp/ko_failover_threads_XXXXXX", {}, {"--seed-demo"}); }
    static void TearDownTestSuite() { stopHosts(); }
};

TEST_P(FailoverKillThreads, EveryThreadGoesOnThroughTheAlternateOrReportsTheFailover)
{
    ASSERT_TRUE(SQL_SUCCEEDED(
        connectFailover(";THREADCAPABILITY=THREADSAFE;FailoverMode=" + std::to_string(GetParam().mode))))
        << dmfixture::records(SQL_HANDLE_DBC, dbc);
    const long customers = std::atol(dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers").c_str());
    ASSERT_GT(customers, 0);

    // The counters and the end are read by this thread while the worker runs;
    // the texts only after it ended.
    struct Seen {
        std::string fault;
        std::atomic<int> before{0};    // rounds right before the kill
        std::atomic<int> after{0};     // rounds right after it
        std::atomic<int> reported{0};  // calls that reported the failover
        std::atomic<bool> ended{false};
        std::string records;
    };
    std::vector<Seen> seen(kThreads);
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    for (int n = 0; n < kThreads; ++n) {
        running.emplace_back([&, n] {
            Seen& me = seen[n];
            SQLHSTMT own = SQL_NULL_HANDLE;
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &own) != SQL_SUCCESS) {
                me.fault = "no statement";
                me.ended.store(true);
                return;
            }
            for (int r = 0; !stop.load() && me.fault.empty(); ++r) {
                const bool afterKill = killed.load();
                const std::string wrong = runRound(own, GetParam().step.step, n, r, customers);
                if (wrong.empty()) {
                    ++(afterKill ? me.after : me.before);
                    continue;
                }
                // A failure is the failover's report, and nothing else.
                if (!dmfixture::onlyFailoverRecords(SQL_HANDLE_STMT, own, &me.records)) {
                    me.fault = wrong;
                    me.ended.store(true);
                    break;
                }
                ++me.reported;
                SQLFreeStmt(own, SQL_CLOSE);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, own);
        });
    }
    // Every thread has had rounds on the primary before it goes (and, in a
    // soak, half the row's time has passed).
    const std::chrono::milliseconds half = soakTime() / 2;
    const auto start = std::chrono::steady_clock::now();
    const auto bound = start + half + std::chrono::seconds(60);
    auto allBefore = [&] {
        if (std::chrono::steady_clock::now() < start + half)
            return false;
        for (const Seen& s : seen)
            if (s.before.load() < 2 && !s.ended.load())
                return false;
        return true;
    };
    while (!allBefore() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    killed.store(true);
    killPrimary();
    // Then until each thread has gone on through the alternate for a few
    // rounds (or gave up with a fault), within a generous bound, and in a
    // soak for the rest of the row's time.
    const auto killedAt = std::chrono::steady_clock::now();
    const auto after = killedAt + half + std::chrono::seconds(120);
    auto allAfter = [&] {
        if (std::chrono::steady_clock::now() < killedAt + half)
            return false;
        for (const Seen& s : seen)
            if (s.after.load() < 3 && !s.ended.load())
                return false;
        return true;
    };
    while (!allAfter() && std::chrono::steady_clock::now() < after)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.store(true);
    for (std::thread& t : running)
        t.join();
    for (int n = 0; n < kThreads; ++n) {
        EXPECT_EQ("", seen[n].fault) << "thread " << n << "\n" << seen[n].records;
        EXPECT_GE(seen[n].before.load(), 2) << "thread " << n;
        // Every thread went on: the rounds after the kill ran on the alternate.
        EXPECT_GE(seen[n].after.load(), 3) << "thread " << n << " reported " << seen[n].reported.load() << "\n"
                                    << seen[n].records;
    }
    // The handle answers through the alternate.
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
    EXPECT_GT(dmfixture::logins(*alternate), 0);
}

// The plain rows run ExecuteFetchClose in every thread; the mixed ones every
// step at once.
INSTANTIATE_TEST_SUITE_P(Modes, FailoverKillThreads,
                         ::testing::Values(KillCase{1, kSteps[0]}, KillCase{2, kSteps[0]}, KillCase{1, kMixed},
                                           KillCase{2, kMixed}),
                         [](const ::testing::TestParamInfo<KillCase>& p) {
                             return "Mode" + std::to_string(p.param.mode) +
                                    (p.param.step.step == Step::Mixed ? "Mixed" : "");
                         });

// What a thread of a kill case saw: its fault, the failovers it reported,
// its rounds right before and right after the kill, and its end.  The
// counters and the end are read while it runs, the texts once it ended.
struct KillSeen {
    std::string fault;
    std::string reports;
    std::atomic<int> before{0};
    std::atomic<int> after{0};
    std::atomic<bool> ended{false};
};

// Thread n's rounds of ExecuteFetchClose on a statement of dbc's own until
// stop or a fault, each counted before or after the kill; a round that
// failed with the failover's records only closes the cursor and goes on.
void busyStatementRounds(SQLHDBC dbc, int n, long customers, const std::atomic<bool>& stop,
                         const std::atomic<bool>& killed, KillSeen& me)
{
    SQLHSTMT own = SQL_NULL_HANDLE;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &own) != SQL_SUCCESS)
        me.fault = "no statement";
    for (int r = 0; !stop.load() && me.fault.empty(); ++r) {
        const bool afterKill = killed.load();
        const std::string wrong = runRound(own, Step::ExecuteFetchClose, n, r, customers);
        if (wrong.empty()) {
            ++(afterKill ? me.after : me.before);
        } else if (dmfixture::onlyFailoverRecords(SQL_HANDLE_STMT, own, &me.reports)) {
            SQLFreeStmt(own, SQL_CLOSE);
        } else {
            me.fault = wrong;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, own);
    me.ended.store(true);
}

// ---- one statement shared by two threads while its execution meets the kill ----

// Each threading mode, each failover mode: busy threads execute on their own
// statements while thread A executes a prepared count on a shared
// statement through the manager and thread B calls on that same statement
// meanwhile (SQLSetStmtAttr, SQLGetDiagRec, SQLFreeStmt) at the driver's
// own exports with the driver's statement: the manager's entry
// (Threading=0) guards nothing, and two calls on one of its statements
// would race its own records and buffers of it, which is no fault of the
// driver's.  The primary dies; A's execution, or another
// call, meets it.  A call's lock is held from its entrance to its exit,
// the failover its exit runs included, so B's calls never run beside A's
// (the sanitizers check), and every answer is right or one a failover
// leaves (the fixture's table), in each round that no call of the other
// thread overlapped.
struct SharedCase {
    const char* name;
    const char* keys;
    int mode;
};

const SharedCase kSharedCases[] = {
    {"SafeMode1", ";THREADCAPABILITY=THREADSAFE", 1},
    {"SafeMode2", ";THREADCAPABILITY=THREADSAFE", 2},
    {"PerConnectionMode1", "", 1},
    {"PerConnectionMode2", "", 2},
    {"PerDriverMode1", ";THREADCAPABILITY=THREADPERDRIVER", 1},
    {"PerDriverMode2", ";THREADCAPABILITY=THREADPERDRIVER", 2},
};

class FailoverSharedStatementThreads : public dmfixture::TwoHostsTest,
                                       public ::testing::WithParamInterface<SharedCase> {
protected:
    static void SetUpTestSuite() { startHosts(kStandIn, "/tmp/ko_failover_shared_XXXXXX", {}, {"--seed-demo"}); }
    static void TearDownTestSuite() { stopHosts(); }
};

TEST_P(FailoverSharedStatementThreads, ASecondThreadOnTheFailingStatementNeverRunsBesideItsCall)
{
    ASSERT_TRUE(SQL_SUCCEEDED(connectFailover(std::string(GetParam().keys) + ";FailoverMode=" +
                                              std::to_string(GetParam().mode))))
        << dmfixture::records(SQL_HANDLE_DBC, dbc);
    const long customers = std::atol(dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers").c_str());
    ASSERT_GT(customers, 0);
    SQLHSTMT common = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &common), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(common, (SQLCHAR*)"SELECT COUNT(*) FROM customers", SQL_NTS), SQL_SUCCESS)
        << dmfixture::records(SQL_HANDLE_STMT, common);
    const SQLHSTMT driverCommon = dmfixture::driverStatement(dbc, common);
    ASSERT_NE(driverCommon, nullptr);
    const auto setStmtAttr = dmfixture::driverExport<decltype(&::SQLSetStmtAttrW)>(dbc, "SQLSetStmtAttrW");
    const auto getDiagRec = dmfixture::driverExport<decltype(&::SQLGetDiagRecW)>(dbc, "SQLGetDiagRecW");
    const auto freeStmt = dmfixture::driverExport<decltype(&::SQLFreeStmt)>(dbc, "SQLFreeStmt");
    ASSERT_NE(setStmtAttr, nullptr);
    ASSERT_NE(getDiagRec, nullptr);
    ASSERT_NE(freeStmt, nullptr);

    const int busyThreads = 4;
    std::vector<KillSeen> seen(busyThreads + 2);
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    // The calls of A and of B on the shared statement, counted as they
    // start and as they end.  A call of the other thread in flight while a
    // thread called and read its records may have cleared them, replaced
    // them with its own, or taken the failover's report and the cursor
    // with it (24000 after it): that round's records say nothing of the
    // thread's call and only its data is checked.  Every other round is
    // held to the failover's table.
    struct Calls {
        std::atomic<long> started{0};
        std::atomic<long> ended{0};
    };
    Calls aCalls;
    Calls bCalls;
    auto call = [](Calls& c, const std::function<SQLRETURN()>& f) {
        ++c.started;
        const SQLRETURN rc = f();
        ++c.ended;
        return rc;
    };
    std::vector<std::thread> running;
    for (int n = 0; n < busyThreads; ++n) {
        running.emplace_back([&, n] { busyStatementRounds(dbc, n, customers, stop, killed, seen[n]); });
    }
    // A: the shared statement's prepared count, executed, fetched, closed.
    running.emplace_back([&] {
        KillSeen& me = seen[busyThreads];
        for (int r = 0; !stop.load() && me.fault.empty(); ++r) {
            const bool afterKill = killed.load();
            const long bEndedBefore = bCalls.ended.load();
            std::string step = "execute";
            SQLRETURN rc = call(aCalls, [&] { return SQLExecute(common); });
            SQLCHAR count[32] = {};
            SQLLEN indicator = 0;
            if (rc == SQL_SUCCESS) {
                step = "fetch";
                rc = call(aCalls, [&] { return SQLFetch(common); });
            }
            if (rc == SQL_SUCCESS) {
                step = "get data";
                rc = call(aCalls, [&] { return SQLGetData(common, 1, SQL_C_CHAR, count, sizeof count, &indicator); });
            }
            if (rc == SQL_SUCCESS && std::atol(reinterpret_cast<char*>(count)) != customers) {
                me.fault = "counted " + std::string(reinterpret_cast<char*>(count));
                break;
            }
            std::string records;
            const bool reported = rc != SQL_SUCCESS && dmfixture::onlyFailoverRecords(SQL_HANDLE_STMT, common, &records);
            const bool overlapped = bCalls.started.load() > bEndedBefore;
            if (rc != SQL_SUCCESS && !reported && !overlapped) {
                me.fault = step + " (rc " + std::to_string(rc) + "): " + (records.empty() ? "no record" : records);
                break;
            }
            if (rc == SQL_SUCCESS)
                ++(afterKill ? me.after : me.before);
            else
                me.reports += step + ": " + records;
            call(aCalls, [&] { return SQLFreeStmt(common, SQL_CLOSE); });
        }
        me.ended.store(true);
    });
    // B: calls on the shared statement while A's run, their answers checked,
    // at the driver's exports.
    running.emplace_back([&] {
        KillSeen& me = seen[busyThreads + 1];
        for (int r = 0; !stop.load() && me.fault.empty(); ++r) {
            const bool afterKill = killed.load();
            long aEndedBefore = aCalls.ended.load();
            SQLRETURN rc = call(bCalls, [&] {
                return setStmtAttr(driverCommon, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
            });
            const SQLRETURN set = rc;
            std::string records;
            bool reported = dmfixture::onlyFailoverRecords(getDiagRec, SQL_HANDLE_STMT, driverCommon, &records);
            SQLWCHAR state[6] = {};
            SQLINTEGER native = 0;
            // Room for the longest record (a failover's names its hosts):
            // a cut text would answer SQL_SUCCESS_WITH_INFO.
            SQLWCHAR message[4096] = {};
            SQLSMALLINT length = 0;
            rc = call(bCalls, [&] {
                return getDiagRec(SQL_HANDLE_STMT, driverCommon, 1, state, &native, message, 4096, &length);
            });
            if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) {
                me.fault = "diagnostics (rc " + std::to_string(rc) + ", length " + std::to_string(length) + ")";
                break;
            }
            bool overlapped = aCalls.started.load() > aEndedBefore;
            if (!overlapped && set != SQL_SUCCESS && !reported) {
                me.fault = "set attribute (rc " + std::to_string(set) + "): " + (records.empty() ? "no record" : records);
                break;
            }
            if (!overlapped && set != SQL_SUCCESS && rc == SQL_SUCCESS &&
                records.compare(0, 5, dmfixture::narrowed(state)) != 0) {
                me.fault = "diagnostics read " + dmfixture::narrowed(state) + " after " + records;
                break;
            }
            aEndedBefore = aCalls.ended.load();
            rc = call(bCalls, [&] { return freeStmt(driverCommon, SQL_UNBIND); });
            records.clear();
            reported = rc != SQL_SUCCESS &&
                       dmfixture::onlyFailoverRecords(getDiagRec, SQL_HANDLE_STMT, driverCommon, &records);
            overlapped = aCalls.started.load() > aEndedBefore;
            if (!overlapped && rc != SQL_SUCCESS && !reported) {
                me.fault = "unbind (rc " + std::to_string(rc) + "): " + (records.empty() ? "no record" : records);
                break;
            }
            ++(afterKill ? me.after : me.before);
        }
        me.ended.store(true);
    });
    auto every = [&](int rounds, bool afterKill) {
        for (const KillSeen& x : seen)
            if ((afterKill ? x.after.load() : x.before.load()) < rounds && !x.ended.load())
                return false;
        return true;
    };
    const bool allBefore = dmfixture::waitUntil([&] { return every(3, false); }, std::chrono::seconds(60));
    killed.store(true);
    killPrimary();
    const bool allAfter = dmfixture::waitUntil([&] { return every(5, true); }, std::chrono::seconds(120));
    stop.store(true);
    for (std::thread& t : running)
        t.join();
    EXPECT_TRUE(allBefore);
    EXPECT_TRUE(allAfter);
    for (size_t n = 0; n < seen.size(); ++n) {
        EXPECT_EQ("", seen[n].fault) << "thread " << n << "\n" << seen[n].reports;
        EXPECT_GE(seen[n].after.load(), 5) << "thread " << n << "\n" << seen[n].reports;
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, common), SQL_SUCCESS);
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
    EXPECT_GT(dmfixture::logins(*alternate), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailoverSharedStatementThreads, ::testing::ValuesIn(kSharedCases),
                         [](const ::testing::TestParamInfo<SharedCase>& p) { return std::string(p.param.name); });

// ---- threads that hold rowsets while another thread's call meets the kill ----

// Default threading and THREADPERDRIVER, FailoverMode 2, through a manager
// entry with Threading = 1 (two statement calls of one connection reach the
// driver together): every thread holds a forward-only block of 3-30 rows of
// a paged result and positions every row of it with SQLSetPos and
// SQLGetData, while the others run helper queries, read their bound
// column, close and execute again.  The primary dies meanwhile; the
// failover is met by whichever call comes first, mostly another thread's.
// Every value read is its row's own; a call that fails reports the failover
// (or a row that could not be kept), never another row with success.
const int kRowsetThreads = 6;
const int kRowsetRows = 1500;

struct RowsetThreading {
    const char* name;
    const char* keys;
};

const RowsetThreading kRowsetThreadings[] = {
    {"PerConnection", ""},
    {"PerDriver", ";THREADCAPABILITY=THREADPERDRIVER"},
};

// The payload of row id of fr_rows: its own, long enough that a few dozen
// rows fill an answer page.
std::string rowPayload(int id) { return "row " + std::to_string(id) + " " + std::string(60, '-'); }

// The connection string of the manager entry that serialises per statement.
std::string perStatementEntry(std::string in)
{
    const std::string from = "DRIVER={TessaTest}";
    const size_t at = in.find(from);
    if (at != std::string::npos)
        in.replace(at, from.size(), "DRIVER={TessaStmtThreads}");
    return in;
}

// Whether every record of the statement is one a failover may leave or the
// error of a held row that could not be kept (HY109); seen gets them.
bool failoverOrUnkept(SQLHSTMT s, std::string* seen)
{
    return dmfixture::onlyFailoverRecords(SQL_HANDLE_STMT, s, seen, dmfixture::FailoverCall::HeldRowset);
}

class FailoverRowsets : public dmfixture::TwoHostsTest {
protected:
    static void SetUpTestSuite()
    {
        startHosts(kStandIn, "/tmp/ko_failover_rowsets_XXXXXX", {"--page-bytes", "3000"});
        seeded = false;
    }
    static void TearDownTestSuite() { stopHosts(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TwoHostsTest::SetUp());
        if (!seeded) {
            const std::string rows = std::to_string(kRowsetRows);
            for (const std::string& sql :
                 {std::string("CREATE TABLE fr_rows (id INTEGER, payload VARCHAR(100))"),
                  "INSERT INTO fr_rows WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + rows +
                      ") SELECT n, 'row ' || n || ' ' || replace(hex(zeroblob(30)), '0', '-') FROM c"})
                ASSERT_EQ(dmfixture::exec(side, sql), SQL_SUCCESS) << sql << "\n" << dmfixture::records(SQL_HANDLE_DBC, side);
            ASSERT_EQ(dmfixture::scalar(side, "SELECT payload FROM fr_rows WHERE id = 7"), rowPayload(7));
            seeded = true;
        }
    }
    // The primary's process ends at once: no answer, no goodbye.
    static void killPrimaryNow()
    {
        kill(primary->pid, SIGKILL);
        int status = 0;
        waitpid(primary->pid, &status, 0);
        primary->pid = -1;
        killPrimary();
    }
    // The handle on the primary through the per-statement entry; keys follow.
    void connectPerStatement(const std::string& keys)
    {
        const std::string in = perStatementEntry(text(kPrimaryHost, primaryPort, ";AlternateServers=" + alternates() + keys));
        ASSERT_TRUE(SQL_SUCCEEDED(connect(dbc, in))) << dmfixture::records(SQL_HANDLE_DBC, dbc);
    }

    static bool seeded;
};

bool FailoverRowsets::seeded = false;

class FailoverRowsetThreads : public FailoverRowsets, public ::testing::WithParamInterface<RowsetThreading> {};

// ---- one statement holds a positioned rowset while another meets the kill ----

struct HeldCase {
    const char* name;
    SQLULEN cursorType;
    SQLULEN rowset;
    int fetches;    // rowsets fetched before the kill
    SQLULEN row;    // the row SQLSetPos names then, from 1
};

const HeldCase kHeldCases[] = {
    {"ForwardSecondRowsetMiddleRow", SQL_CURSOR_FORWARD_ONLY, 3, 2, 2},
    {"ForwardSecondRowsetLastRow", SQL_CURSOR_FORWARD_ONLY, 30, 2, 30},
    {"ForwardFirstRowsetRowFive", SQL_CURSOR_FORWARD_ONLY, 7, 1, 5},
    {"ForwardThirdRowsetFirstRow", SQL_CURSOR_FORWARD_ONLY, 10, 3, 1},
    {"StaticSecondRowsetMiddleRow", SQL_CURSOR_STATIC, 5, 2, 3},
    {"StaticSecondRowsetFirstRow", SQL_CURSOR_STATIC, 4, 2, 1},
};

class FailoverHeldRowset : public FailoverRowsets, public ::testing::WithParamInterface<HeldCase> {
protected:
    // Column 1 and 2 of the statement's current row; rc of the first read
    // that failed, else of the last.
    static SQLRETURN readCurrent(SQLHSTMT s, SQLINTEGER* id, std::string* payload)
    {
        SQLLEN length = 0;
        char text[128] = {};
        SQLRETURN rc = SQLGetData(s, 1, SQL_C_SLONG, id, 0, &length);
        if (rc == SQL_SUCCESS)
            rc = SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &length);
        *payload = text;
        return rc;
    }
};

// Statement A holds a rowset with a row of it positioned; statement B's
// call meets the dead primary and moves the handle in silence (mode 2).
// A's next SQLGetData reads the row A positioned, every other row of the
// rowset reads as itself, and the next rowset follows it.
TEST_P(FailoverHeldRowset, PositionedRowReadsAsItselfAfterAnotherStatementMetTheKill)
{
    const HeldCase& c = GetParam();
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT a = newStatement();
    ASSERT_TRUE(a != SQL_NULL_HANDLE);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.cursorType), 0), SQL_SUCCESS)
        << dmfixture::records(SQL_HANDLE_STMT, a);
    ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(c.rowset), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(a, (SQLCHAR*)"SELECT id, payload FROM fr_rows ORDER BY id", SQL_NTS), SQL_SUCCESS)
        << dmfixture::records(SQL_HANDLE_STMT, a);
    for (int f = 0; f < c.fetches; ++f) {
        ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
        ASSERT_EQ(fetched, c.rowset);
    }
    const int first = 1 + (c.fetches - 1) * static_cast<int>(c.rowset);
    ASSERT_EQ(SQLSetPos(a, static_cast<SQLSETPOSIROW>(c.row), SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << dmfixture::records(SQL_HANDLE_STMT, a);

    killPrimaryNow();
    SQLHSTMT b = newStatement();
    ASSERT_TRUE(b != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLExecDirect(b, (SQLCHAR*)"SELECT 'moved'", SQL_NTS), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, b);
    EXPECT_EQ(dmfixture::logins(*alternate), 1);

    // The positioned row, read without positioning again.
    SQLINTEGER id = -1;
    std::string payload;
    const int positioned = first + static_cast<int>(c.row) - 1;
    ASSERT_EQ(readCurrent(a, &id, &payload), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
    EXPECT_EQ(id, positioned);
    EXPECT_EQ(payload, rowPayload(positioned));
    // Every row of the rowset, last to first.
    for (SQLULEN k = c.rowset; k >= 1; --k) {
        ASSERT_EQ(SQLSetPos(a, static_cast<SQLSETPOSIROW>(k), SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << "row " << k << " " << dmfixture::records(SQL_HANDLE_STMT, a);
        ASSERT_EQ(readCurrent(a, &id, &payload), SQL_SUCCESS) << "row " << k << " " << dmfixture::records(SQL_HANDLE_STMT, a);
        EXPECT_EQ(id, first + static_cast<int>(k) - 1) << "row " << k;
        EXPECT_EQ(payload, rowPayload(first + static_cast<int>(k) - 1)) << "row " << k;
    }
    // The next rowset follows the held one, from the alternate.
    ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
    ASSERT_EQ(fetched, c.rowset);
    const int next = first + static_cast<int>(c.rowset);
    ASSERT_EQ(SQLSetPos(a, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
    ASSERT_EQ(readCurrent(a, &id, &payload), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
    EXPECT_EQ(id, next);
    EXPECT_EQ(payload, rowPayload(next));
}

INSTANTIATE_TEST_SUITE_P(Rowsets, FailoverHeldRowset, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& p) { return std::string(p.param.name); });

// ---- one statement reads a value in pieces while another meets the kill ----

const HeldCase kPieceCases[] = {
    {"ForwardOneRow", SQL_CURSOR_FORWARD_ONLY, 1, 3, 1},
    {"ForwardSecondRowsetMiddleRow", SQL_CURSOR_FORWARD_ONLY, 3, 2, 2},
    {"StaticSecondRowsetLastRow", SQL_CURSOR_STATIC, 4, 2, 4},
};

class FailoverPartRead : public FailoverHeldRowset {};

// Statement A reads its current row's payload in pieces of 9 characters;
// statement B's call meets the dead primary and moves the handle in silence
// (mode 2).  A's next piece of that column cannot follow on from the rebuilt
// cursor: it reports the failover (40001), never the value's start again
// with success.  The row's other column, the payload read afresh and the
// next rowset read as before.
TEST_P(FailoverPartRead, NextPieceReportsTheFailoverAfterAnotherStatementMetTheKill)
{
    const HeldCase& c = GetParam();
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT a = newStatement();
    ASSERT_TRUE(a != SQL_NULL_HANDLE);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.cursorType), 0), SQL_SUCCESS)
        << dmfixture::records(SQL_HANDLE_STMT, a);
    ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(c.rowset), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(a, (SQLCHAR*)"SELECT id, payload FROM fr_rows ORDER BY id", SQL_NTS), SQL_SUCCESS)
        << dmfixture::records(SQL_HANDLE_STMT, a);
    for (int f = 0; f < c.fetches; ++f) {
        ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
        ASSERT_EQ(fetched, c.rowset);
    }
    const int first = 1 + (c.fetches - 1) * static_cast<int>(c.rowset);
    const int current = first + static_cast<int>(c.row) - 1;
    if (c.rowset > 1) {
        ASSERT_EQ(SQLSetPos(a, static_cast<SQLSETPOSIROW>(c.row), SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << dmfixture::records(SQL_HANDLE_STMT, a);
    }
    const std::string value = rowPayload(current);
    char piece[10] = {};
    SQLLEN length = 0;
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(SQLGetData(a, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO)
            << "piece " << p << " " << dmfixture::records(SQL_HANDLE_STMT, a);
        EXPECT_EQ(dmfixture::records(SQL_HANDLE_STMT, a).substr(0, 5), "01004");
        EXPECT_EQ(std::string(piece), value.substr(9 * static_cast<size_t>(p), 9)) << "piece " << p;
    }

    killPrimaryNow();
    SQLHSTMT b = newStatement();
    ASSERT_TRUE(b != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLExecDirect(b, (SQLCHAR*)"SELECT 'moved'", SQL_NTS), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, b);
    EXPECT_EQ(dmfixture::logins(*alternate), 1);

    // The third piece: the failover, not "row N ---" again.
    std::memset(piece, 0, sizeof piece);
    const SQLRETURN rc = SQLGetData(a, 2, SQL_C_CHAR, piece, sizeof piece, &length);
    const std::string seen = dmfixture::records(SQL_HANDLE_STMT, a);
    EXPECT_EQ(rc, SQL_ERROR) << "piece \"" << piece << "\" " << seen;
    EXPECT_EQ(seen.substr(0, 5), "40001") << seen;
    // Asked again, it is still no piece of the value.
    EXPECT_EQ(SQLGetData(a, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_ERROR);

    // The row's other column and the payload read afresh, as fetched.
    SQLINTEGER id = -1;
    ASSERT_EQ(SQLGetData(a, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
    EXPECT_EQ(id, current);
    char whole[128] = {};
    ASSERT_EQ(SQLGetData(a, 2, SQL_C_CHAR, whole, sizeof whole, &length), SQL_SUCCESS)
        << dmfixture::records(SQL_HANDLE_STMT, a);
    EXPECT_EQ(std::string(whole), value);
    // The next rowset follows, its first row read in pieces to the end.
    ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
    ASSERT_EQ(fetched, c.rowset);
    if (c.rowset > 1) {
        ASSERT_EQ(SQLSetPos(a, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
    }
    const int next = first + static_cast<int>(c.rowset);
    std::string joined;
    SQLRETURN got = SQL_SUCCESS_WITH_INFO;
    for (int p = 0; p < 20 && got == SQL_SUCCESS_WITH_INFO; ++p) {
        got = SQLGetData(a, 2, SQL_C_CHAR, piece, sizeof piece, &length);
        if (SQL_SUCCEEDED(got))
            joined += piece;
    }
    EXPECT_EQ(got, SQL_SUCCESS) << dmfixture::records(SQL_HANDLE_STMT, a);
    EXPECT_EQ(joined, rowPayload(next));
}

INSTANTIATE_TEST_SUITE_P(Pieces, FailoverPartRead, ::testing::ValuesIn(kPieceCases),
                         [](const ::testing::TestParamInfo<HeldCase>& p) { return std::string(p.param.name); });

// What one thread of the rowset rows saw; the counters are read while it
// runs, the texts after it ended.
struct RowsetSeen {
    std::string fault;
    std::string reports;
    std::atomic<int> before{0};    // rowsets read whole before the kill
    std::atomic<int> after{0};     // rowsets read whole after it
    std::atomic<int> reported{0};  // calls that reported the failover
    std::atomic<bool> ended{false};
};

// One thread's rounds on its own statement (rowsets of `rowset` rows) and a
// helper statement, until stop: "" or the first wrong answer.
std::string rowsetRounds(SQLHSTMT s, SQLHSTMT helper, SQLULEN rowset, int n, const std::atomic<bool>& killed,
                         const std::atomic<bool>& stop, RowsetSeen& me)
{
    SQLULEN fetched = 0;
    SQLINTEGER ids[30] = {};
    SQLLEN idLengths[30] = {};
    if (SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0) != SQL_SUCCESS ||
        SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0) != SQL_SUCCESS ||
        SQLBindCol(s, 1, SQL_C_SLONG, ids, sizeof ids[0], idLengths) != SQL_SUCCESS)
        return "set-up: " + dmfixture::records(SQL_HANDLE_STMT, s);
    // A call that failed: the failover's records (or an unkept row) only;
    // the cursor is closed and the next round starts.
    auto reported = [&](const std::string& what, SQLRETURN rc) {
        std::string seen;
        if (rc == SQL_ERROR && failoverOrUnkept(s, &seen)) {
            ++me.reported;
            me.reports += what + ": " + seen;
            SQLFreeStmt(s, SQL_CLOSE);
            return std::string();
        }
        return what + " (rc " + std::to_string(rc) + "): " + seen;
    };
    const std::string sql = "SELECT id, payload FROM fr_rows ORDER BY id";
    for (int round = 0; !stop.load(); ++round) {
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (rc != SQL_SUCCESS) {
            const std::string wrong = reported("execute", rc);
            if (!wrong.empty())
                return wrong;
            continue;
        }
        int first = 1;
        bool broken = false;
        for (int block = 0; !broken && !stop.load(); ++block, first += static_cast<int>(rowset)) {
            const bool afterKill = killed.load();
            rc = SQLFetch(s);
            if (rc == SQL_NO_DATA) {
                if (first <= kRowsetRows)
                    return "the rows ended at " + std::to_string(first);
                break;
            }
            if (rc != SQL_SUCCESS) {
                const std::string wrong = reported("fetch at " + std::to_string(first), rc);
                if (!wrong.empty())
                    return wrong;
                break;
            }
            const SQLULEN expected = static_cast<SQLULEN>(std::min<int>(static_cast<int>(rowset), kRowsetRows - first + 1));
            if (fetched != expected)
                return "rowset at " + std::to_string(first) + " of " + std::to_string(fetched) + " rows";
            // What the thread does between the fetch and the reads varies,
            // so that each kind of call meets the kill somewhere.
            switch ((n + block) % 4) {
            case 0: {
                const std::string mine = std::to_string(1000 * (n + 1) + block % 1000);
                SQLRETURN h = SQLExecDirect(helper, (SQLCHAR*)("SELECT " + mine).c_str(), SQL_NTS);
                if (h == SQL_SUCCESS) {
                    SQLCHAR value[32] = {};
                    SQLLEN length = 0;
                    if ((h = SQLFetch(helper)) == SQL_SUCCESS)
                        h = SQLGetData(helper, 1, SQL_C_CHAR, value, sizeof value, &length);
                    if (h == SQL_SUCCESS && mine != reinterpret_cast<char*>(value))
                        return "helper answered " + std::string(reinterpret_cast<char*>(value)) + " to " + mine;
                }
                std::string seen;
                if (h != SQL_SUCCESS && !dmfixture::onlyFailoverRecords(SQL_HANDLE_STMT, helper, &seen))
                    return "helper (rc " + std::to_string(h) + "): " + seen;
                SQLFreeStmt(helper, SQL_CLOSE);
                break;
            }
            case 1: {
                // The bound column read through SQLGetData of row 1.
                SQLINTEGER id = -1;
                SQLLEN length = 0;
                rc = SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
                if (rc == SQL_SUCCESS)
                    rc = SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &length);
                if (rc == SQL_SUCCESS && id != first)
                    return "row 1 of the rowset at " + std::to_string(first) + " read as " + std::to_string(id);
                break;
            }
            default: break;
            }
            if (rc != SQL_SUCCESS) {
                const std::string wrong = reported("row 1 at " + std::to_string(first), rc);
                if (!wrong.empty())
                    return wrong;
                broken = true;
                break;
            }
            // Every row of the rowset, in an order of its own, as itself.
            for (SQLULEN i = 0; i < fetched; ++i) {
                const SQLULEN k = 1 + (i * 7 + static_cast<SQLULEN>(n)) % fetched;
                const int id = first + static_cast<int>(k) - 1;
                const std::string where = "row " + std::to_string(k) + " of the rowset at " + std::to_string(first);
                rc = SQLSetPos(s, static_cast<SQLSETPOSIROW>(k), SQL_POSITION, SQL_LOCK_NO_CHANGE);
                SQLINTEGER got = -1;
                SQLLEN length = 0;
                char payload[128] = {};
                SQLLEN payloadLength = 0;
                if (rc == SQL_SUCCESS)
                    rc = SQLGetData(s, 1, SQL_C_SLONG, &got, 0, &length);
                if (rc == SQL_SUCCESS)
                    rc = SQLGetData(s, 2, SQL_C_CHAR, payload, sizeof payload, &payloadLength);
                if (rc != SQL_SUCCESS) {
                    const std::string wrong = reported(where, rc);
                    if (!wrong.empty())
                        return wrong;
                    broken = true;
                    break;
                }
                if (got != id || payload != rowPayload(id))
                    return where + " read as " + std::to_string(got) + " '" + payload + "'";
                if (ids[k - 1] != id)
                    return where + " bound as " + std::to_string(ids[k - 1]);
            }
            if (!broken)
                ++(afterKill ? me.after : me.before);
        }
        if (!broken && (rc = SQLFreeStmt(s, SQL_CLOSE)) != SQL_SUCCESS)
            return "close: " + dmfixture::records(SQL_HANDLE_STMT, s);
    }
    return "";
}

TEST_P(FailoverRowsetThreads, HeldRowsetsReadTheirOwnRowsAfterAnotherThreadMetTheKill)
{
    ASSERT_NO_FATAL_FAILURE(connectPerStatement(std::string(GetParam().keys) + ";FailoverMode=2"));
    std::vector<RowsetSeen> seen(kRowsetThreads);
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    for (int n = 0; n < kRowsetThreads; ++n) {
        running.emplace_back([&, n] {
            RowsetSeen& me = seen[n];
            SQLHSTMT own = SQL_NULL_HANDLE;
            SQLHSTMT helper = SQL_NULL_HANDLE;
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &own) != SQL_SUCCESS ||
                SQLAllocHandle(SQL_HANDLE_STMT, dbc, &helper) != SQL_SUCCESS) {
                me.fault = "no statement";
            } else {
                const SQLULEN rowset = 3 + static_cast<SQLULEN>(n * 11) % 28;
                me.fault = rowsetRounds(own, helper, rowset, n, killed, stop, me);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, helper);
            SQLFreeHandle(SQL_HANDLE_STMT, own);
            me.ended.store(true);
        });
    }
    auto everyThread = [&](int rowsets, bool afterKill) {
        for (const RowsetSeen& s : seen)
            if ((afterKill ? s.after.load() : s.before.load()) < rowsets && !s.ended.load())
                return false;
        return true;
    };
    // Every thread holds rowsets on the primary (in a soak, for half the
    // time), the primary dies, and every thread reads rowsets on through
    // the alternate (in a soak, for the other half).
    const std::chrono::milliseconds half = soakTime() / 2;
    const auto start = std::chrono::steady_clock::now();
    const bool allBefore = dmfixture::waitUntil(
        [&] { return std::chrono::steady_clock::now() >= start + half && everyThread(20, false); },
        half + std::chrono::seconds(60));
    killed.store(true);
    killPrimaryNow();
    const auto killedAt = std::chrono::steady_clock::now();
    const bool allAfter = dmfixture::waitUntil(
        [&] { return std::chrono::steady_clock::now() >= killedAt + half && everyThread(40, true); },
        half + std::chrono::seconds(120));
    stop.store(true);
    for (std::thread& t : running)
        t.join();
    EXPECT_TRUE(allBefore);
    EXPECT_TRUE(allAfter);
    for (int n = 0; n < kRowsetThreads; ++n) {
        EXPECT_EQ("", seen[n].fault) << "thread " << n << "\n" << seen[n].reports;
        EXPECT_GE(seen[n].after.load(), 40) << "thread " << n << " reported " << seen[n].reported.load() << "\n"
                                            << seen[n].reports;
    }
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
    EXPECT_GT(dmfixture::logins(*alternate), 0);
}

INSTANTIATE_TEST_SUITE_P(Threadings, FailoverRowsetThreads, ::testing::ValuesIn(kRowsetThreadings),
                         [](const ::testing::TestParamInfo<RowsetThreading>& p) { return std::string(p.param.name); });

// ---- a connection call beside another thread's statement failover ----

// Each threading mode, each kind of connection call: one thread calls on
// the connection over and over while another executes on a statement of
// its own, the pattern a pool hands out (one thread on the connection,
// one on its statements); the primary dies and the statement's call fails
// over (mode 2).  A connection call reads the handle's connection, and
// runs on it, with the failover ended and held off: the sanitizers see no
// race with the failover's move, and every answer is right or the
// failover's report.
enum class ConnCall { Information, ReadAttribute, SetAttribute, EndTransaction, AllocateStatement };

struct ConnCallCase {
    const char* name;
    ConnCall call;
};

const ConnCallCase kConnCalls[] = {
    {"Information", ConnCall::Information},
    {"ReadAttribute", ConnCall::ReadAttribute},
    {"SetAttribute", ConnCall::SetAttribute},
    {"EndTransaction", ConnCall::EndTransaction},
    {"AllocateStatement", ConnCall::AllocateStatement},
};

struct ConnThreading {
    const char* name;
    const char* keys;
};

const ConnThreading kConnThreadings[] = {
    {"Safe", ";THREADCAPABILITY=THREADSAFE"},
    {"PerConnection", ""},
    {"PerDriver", ";THREADCAPABILITY=THREADPERDRIVER"},
};

// One connection call of the kind on dbc: "" when its answer is right or
// the failover's report, else what was wrong.
std::string connectionCall(SQLHDBC dbc, ConnCall call)
{
    SQLRETURN rc = SQL_ERROR;
    dmfixture::FailoverCall kind = dmfixture::FailoverCall::Statement;
    switch (call) {
    case ConnCall::Information: {
        SQLCHAR name[64] = {};
        SQLSMALLINT length = 0;
        rc = SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &length);
        if (rc == SQL_SUCCESS && length == 0)
            return "no DBMS name";
        break;
    }
    case ConnCall::ReadAttribute: {
        SQLUINTEGER autocommit = 99;
        rc = SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, sizeof autocommit, nullptr);
        if (rc == SQL_SUCCESS && autocommit != SQL_AUTOCOMMIT_ON)
            return "autocommit read " + std::to_string(autocommit);
        break;
    }
    case ConnCall::SetAttribute:
        rc = SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        break;
    case ConnCall::EndTransaction:
        kind = dmfixture::FailoverCall::TransactionEnd;
        rc = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        break;
    case ConnCall::AllocateStatement: {
        SQLHSTMT made = SQL_NULL_HANDLE;
        rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &made);
        if (rc == SQL_SUCCESS && SQLFreeHandle(SQL_HANDLE_STMT, made) != SQL_SUCCESS)
            return "free of the statement made";
        break;
    }
    }
    if (rc == SQL_SUCCESS)
        return "";
    std::string seen;
    if (rc == SQL_ERROR && dmfixture::onlyFailoverRecords(SQL_HANDLE_DBC, dbc, &seen, kind))
        return "";
    return "rc " + std::to_string(rc) + ": " + (seen.empty() ? dmfixture::records(SQL_HANDLE_DBC, dbc) : seen);
}

class FailoverConnectionCallThreads
    : public dmfixture::TwoHostsTest,
      public ::testing::WithParamInterface<std::tuple<ConnThreading, ConnCallCase>> {
protected:
    static void SetUpTestSuite() { startHosts(kStandIn, "/tmp/ko_failover_conncall_XXXXXX", {}, {"--seed-demo"}); }
    static void TearDownTestSuite() { stopHosts(); }
};

TEST_P(FailoverConnectionCallThreads, ConnectionCallsRunOnTheConnectionTheFailoverLeft)
{
    const ConnCall kind = std::get<1>(GetParam()).call;
    ASSERT_TRUE(SQL_SUCCEEDED(connectFailover(std::string(std::get<0>(GetParam()).keys) + ";FailoverMode=2")))
        << dmfixture::records(SQL_HANDLE_DBC, dbc);
    const long customers = std::atol(dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers").c_str());
    ASSERT_GT(customers, 0);
    KillSeen statementSeen;
    KillSeen connectionSeen;
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    std::thread statementThread([&] { busyStatementRounds(dbc, 0, customers, stop, killed, statementSeen); });
    std::thread connectionThread([&] {
        while (!stop.load() && connectionSeen.fault.empty()) {
            const bool afterKill = killed.load();
            connectionSeen.fault = connectionCall(dbc, kind);
            ++(afterKill ? connectionSeen.after : connectionSeen.before);
        }
        connectionSeen.ended.store(true);
    });
    auto both = [&](int statementRounds, int connectionCalls, bool afterKill) {
        const int s = afterKill ? statementSeen.after.load() : statementSeen.before.load();
        const int c = afterKill ? connectionSeen.after.load() : connectionSeen.before.load();
        return (s >= statementRounds || statementSeen.ended.load()) &&
               (c >= connectionCalls || connectionSeen.ended.load());
    };
    const bool allBefore = dmfixture::waitUntil([&] { return both(2, 20, false); }, std::chrono::seconds(60));
    killed.store(true);
    killPrimary();
    const bool allAfter = dmfixture::waitUntil([&] { return both(5, 50, true); }, std::chrono::seconds(120));
    stop.store(true);
    statementThread.join();
    connectionThread.join();
    EXPECT_TRUE(allBefore);
    EXPECT_TRUE(allAfter);
    EXPECT_EQ("", statementSeen.fault) << statementSeen.reports;
    EXPECT_EQ("", connectionSeen.fault);
    EXPECT_GE(statementSeen.after.load(), 5) << statementSeen.reports;
    EXPECT_GE(connectionSeen.after.load(), 50);
    // The handle went on through the alternate.
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
    EXPECT_GT(dmfixture::logins(*alternate), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailoverConnectionCallThreads,
                         ::testing::Combine(::testing::ValuesIn(kConnThreadings), ::testing::ValuesIn(kConnCalls)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
                         });

}  // namespace

#endif  // KO_STANDIN_BINARY
