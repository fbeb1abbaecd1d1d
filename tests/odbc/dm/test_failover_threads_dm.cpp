// One connection in THREADSAFE mode shared by threads, each with a statement
// of its own, with failover on or off, through the unixODBC manager against
// the stand-in: executions, fetches and closes, attributes set (which the
// failover history records), escapes kept and expanded, catalog calls and
// prepared statements run again, every answer checked; and the primary's
// process killed while the threads run, where every thread goes on through
// the alternate or reports the failover.  What else is checked is that
// nothing touches freed memory or races (the sanitizers).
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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

}  // namespace

#endif  // KO_STANDIN_BINARY
