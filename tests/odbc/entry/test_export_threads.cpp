// Several threads on ONE statement or ONE connection handle, through the
// built driver's exports loaded with dlopen (no driver manager: unixODBC
// either serialises such calls itself or, with its locking off, frees its
// own records twice), against the stand-in: failing calls with their
// diagnostics read beside attribute reads, cancels and fetches on the same
// handle, and a disconnect asked while a statement call runs.  Every call
// must get an answer it may get; the sanitizers see that nothing touches
// freed memory and, under ThreadSanitizer, that nothing races.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sys/stat.h>

#ifdef KO_STANDIN_BINARY

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/odbc/dm/standin_process.h"

namespace {

// Rounds of each thread: enough for the calls to meet many times over.
const int kRounds = 200;
// An attribute and an information type no driver knows.
const SQLINTEGER kUnknownAttribute = 29999;
const SQLUSMALLINT kUnknownInfo = 29999;

struct Exports {
    decltype(&::SQLAllocHandle) AllocHandle;
    decltype(&::SQLFreeHandle) FreeHandle;
    decltype(&::SQLSetEnvAttr) SetEnvAttr;
    decltype(&::SQLDriverConnectW) DriverConnectW;
    decltype(&::SQLDisconnect) Disconnect;
    decltype(&::SQLExecDirectW) ExecDirectW;
    decltype(&::SQLFetch) Fetch;
    decltype(&::SQLFreeStmt) FreeStmt;
    decltype(&::SQLCancel) Cancel;
    decltype(&::SQLGetStmtAttrW) GetStmtAttrW;
    decltype(&::SQLGetConnectAttrW) GetConnectAttrW;
    decltype(&::SQLGetInfoW) GetInfoW;
    decltype(&::SQLSetConnectAttrW) SetConnectAttrW;
    decltype(&::SQLEndTran) EndTran;
    decltype(&::SQLGetDiagRecW) GetDiagRecW;
    decltype(&::SQLGetDiagFieldW) GetDiagFieldW;
    decltype(&::SQLSetStmtAttrW) SetStmtAttrW;
    decltype(&::SQLBindCol) BindCol;
    decltype(&::SQLGetData) GetData;
};

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Saves an environment variable and puts it back at the end.
class SavedVariable {
public:
    SavedVariable(const char* name, const std::string& value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~SavedVariable()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

class ExportThreads : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/ko_threads_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string messages = dir_ + "/locale/en_US/LC_MESSAGES";
        for (const std::string& d : {dir_ + "/locale", dir_ + "/locale/en_US", messages})
            mkdir(d.c_str(), 0700);
        std::ifstream in(std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo", std::ios::binary);
        std::ofstream out(messages + "/" KO_PREFIX_STR "tessa01.mo", std::ios::binary);
        out << in.rdbuf();
        out.close();
        std::ofstream(dir_ + "/tessaDefaults.properties") << "# defaults\n";
        std::ofstream(dir_ + "/odbc.ini") << "";
        std::ofstream(dir_ + "/odbcinst.ini") << "[TessaTest]\nDriver=" KO_DRIVER_PATH "\n";
        // Whatever another suite of the program set is put back afterwards.
        for (const auto& [name, value] :
             {std::pair<const char*, std::string>{"NX_INSTALLDIR", dir_}, {"ODBCSYSINI", dir_},
              {"ODBCINI", dir_ + "/odbc.ini"}, {"ODBCINST", dir_ + "/odbcinst.ini"}, {"HOME", dir_}})
            saved_.emplace_back(new SavedVariable(name, value));
        library_ = dlopen(KO_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        ASSERT_TRUE(bind(e.AllocHandle, "SQLAllocHandle") && bind(e.FreeHandle, "SQLFreeHandle") &&
                    bind(e.SetEnvAttr, "SQLSetEnvAttr") && bind(e.DriverConnectW, "SQLDriverConnectW") &&
                    bind(e.Disconnect, "SQLDisconnect") && bind(e.ExecDirectW, "SQLExecDirectW") &&
                    bind(e.Fetch, "SQLFetch") && bind(e.FreeStmt, "SQLFreeStmt") && bind(e.Cancel, "SQLCancel") &&
                    bind(e.GetStmtAttrW, "SQLGetStmtAttrW") && bind(e.GetConnectAttrW, "SQLGetConnectAttrW") &&
                    bind(e.GetInfoW, "SQLGetInfoW") && bind(e.GetDiagRecW, "SQLGetDiagRecW") &&
                    bind(e.GetDiagFieldW, "SQLGetDiagFieldW") &&
                    bind(e.SetConnectAttrW, "SQLSetConnectAttrW") && bind(e.EndTran, "SQLEndTran") &&
                    bind(e.SetStmtAttrW, "SQLSetStmtAttrW") && bind(e.BindCol, "SQLBindCol") &&
                    bind(e.GetData, "SQLGetData"));
        standIn_ = new StandInProcess(KO_STANDIN_BINARY, {"--seed-demo"});
        ASSERT_GT(standIn_->port, 0);
    }
    static void TearDownTestSuite()
    {
        delete standIn_;
        standIn_ = nullptr;
        if (library_ != nullptr)
            dlclose(library_);
        library_ = nullptr;
        saved_.clear();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

protected:
    void SetUp() override
    {
        ASSERT_EQ(SQL_SUCCESS, e.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        ASSERT_EQ(SQL_SUCCESS, e.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        ASSERT_EQ(SQL_SUCCESS, e.AllocHandle(SQL_HANDLE_DBC, env, &dbc));
        std::u16string text = u16("DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(standIn_->port) +
                                  ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw" + extraKeys());
        const SQLRETURN rc = e.DriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS, nullptr,
                                              0, nullptr, SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << states(SQL_HANDLE_DBC, dbc);
        connected = true;
        ASSERT_EQ(SQL_SUCCESS, e.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    void TearDown() override
    {
        if (stmt != SQL_NULL_HANDLE) {
            EXPECT_EQ(SQL_SUCCESS, e.FreeHandle(SQL_HANDLE_STMT, stmt));
        }
        if (connected) {
            EXPECT_EQ(SQL_SUCCESS, e.Disconnect(dbc)) << states(SQL_HANDLE_DBC, dbc);
        }
        if (dbc != SQL_NULL_HANDLE) {
            EXPECT_EQ(SQL_SUCCESS, e.FreeHandle(SQL_HANDLE_DBC, dbc));
        }
        if (env != SQL_NULL_HANDLE) {
            EXPECT_EQ(SQL_SUCCESS, e.FreeHandle(SQL_HANDLE_ENV, env));
        }
    }

    // Every record of the handle, as SQLSTATEs joined by blanks, after its
    // number read with SQLGetDiagFieldW.  Another thread's call may clear
    // the list between two reads, never within one: each read gives a whole
    // record or none.
    static std::string states(SQLSMALLINT type, SQLHANDLE handle, std::set<std::string>* seen = nullptr)
    {
        SQLINTEGER count = -1;
        const SQLRETURN counted = e.GetDiagFieldW(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
        std::string all;
        if (counted != SQL_SUCCESS || count < 0)
            return "count " + std::to_string(counted) + "/" + std::to_string(count);
        for (SQLSMALLINT n = 1; n <= count + 1; ++n) {
            SQLWCHAR state[6] = {0};
            SQLWCHAR message[1024] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            const SQLRETURN rc = e.GetDiagRecW(type, handle, n, state, &native, message, 1024, &length);
            if (rc == SQL_NO_DATA)
                break;
            if (rc != SQL_SUCCESS)
                return all + " read " + std::to_string(rc);
            const std::string text(state, state + 5);
            // A whole record: a five-character state and a message.
            if (length <= 0 || message[0] == 0)
                return all + " empty message of " + text;
            SQLWCHAR field[6] = {0};
            SQLSMALLINT fieldLength = 0;
            const SQLRETURN fieldRc =
                e.GetDiagFieldW(type, handle, n, SQL_DIAG_SQLSTATE, field, sizeof field, &fieldLength);
            if (fieldRc != SQL_SUCCESS && fieldRc != SQL_NO_DATA)
                return all + " field " + std::to_string(fieldRc);
            all += (all.empty() ? "" : " ") + text;
            if (seen != nullptr)
                seen->insert(text);
        }
        return all;
    }

    // Further connection keys of a test.
    virtual std::string extraKeys() const { return std::string(); }

    // A read of states that went wrong (see states).
    static bool broken(const std::string& s)
    {
        for (const char* mark : {"count", "read", "empty", "field"})
            if (s.find(mark) != std::string::npos)
                return true;
        return false;
    }

    static std::string stateOf(SQLSMALLINT type, SQLHANDLE handle)
    {
        SQLWCHAR state[6] = {0};
        SQLWCHAR message[512];
        SQLINTEGER native = 0;
        if (e.GetDiagRecW(type, handle, 1, state, &native, message, 512, nullptr) != SQL_SUCCESS)
            return "none";
        return std::string(state, state + 5);
    }

    SQLRETURN execute(const char* sql)
    {
        std::u16string text = u16(sql);
        return e.ExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS);
    }

    template <class F>
    static bool bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(library_, name));
        return f != nullptr;
    }

    static Exports e;
    static void* library_;
    static std::string dir_;
    static StandInProcess* standIn_;
    static std::vector<std::unique_ptr<SavedVariable>> saved_;

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    bool connected = false;
};

Exports ExportThreads::e;
void* ExportThreads::library_ = nullptr;
std::string ExportThreads::dir_;
StandInProcess* ExportThreads::standIn_ = nullptr;
std::vector<std::unique_ptr<SavedVariable>> ExportThreads::saved_;

// What one thread does on the shared statement, round after round.
enum class Role { FailingExecute, AttributeCancelDiagnostics, Fetch };

struct StatementCase {
    const char* name;
    std::vector<Role> roles;
};

// What each thread saw that it may not see, and the states its reads gave.
struct Outcome {
    std::string fault;
    std::set<std::string> seen;
    int rows = 0;
};

// The connection's threading modes: which lock a statement's calls take.
struct Mode {
    const char* name;
    const char* keys;
};

const Mode kModes[] = {
    {"PerConnection", ""},
    {"ThreadSafe", ";THREADCAPABILITY=THREADSAFE"},
    {"PerDriver", ";THREADCAPABILITY=THREADPERDRIVER"},
};

class ExportStatementThreads : public ExportThreads,
                               public ::testing::WithParamInterface<std::tuple<StatementCase, Mode>> {
protected:
    std::string extraKeys() const override { return std::get<1>(GetParam()).keys; }

    // The rounds of role.  A fetch whose rounds all met another thread's
    // execute or cancel goes on until one gets rows, alone once the others
    // (*others counts them) are done: whether a row came is then no matter
    // of how the threads were scheduled.
    void run(Role role, Outcome* out, std::atomic<int>* others)
    {
        for (int round = 0; round < kRounds && out->fault.empty(); ++round)
            once(role, out);
        if (role != Role::Fetch) {
            --*others;
            return;
        }
        while (out->rows == 0 && out->fault.empty()) {
            const bool alone = others->load() == 0;
            once(role, out);
            if (alone)
                break;
        }
    }

    void once(Role role, Outcome* out)
    {
        switch (role) {
        case Role::FailingExecute: {
            const SQLRETURN rc = execute("SELEC nothing FROM nowhere");
            if (rc != SQL_ERROR)
                out->fault = "bad SQL gave " + std::to_string(rc);
            const std::string s = states(SQL_HANDLE_STMT, stmt, &out->seen);
            if (broken(s))
                out->fault = s;
            break;
        }
        case Role::AttributeCancelDiagnostics: {
            SQLULEN value = 0;
            SQLRETURN rc = e.GetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr);
            if (rc != SQL_SUCCESS)
                out->fault = "query time-out read gave " + std::to_string(rc) + " " + stateOf(SQL_HANDLE_STMT, stmt);
            rc = e.Cancel(stmt);
            if (!SQL_SUCCEEDED(rc))
                out->fault = "cancel gave " + std::to_string(rc) + " " + stateOf(SQL_HANDLE_STMT, stmt);
            const std::string s = states(SQL_HANDLE_STMT, stmt, &out->seen);
            if (broken(s))
                out->fault = s;
            break;
        }
        case Role::Fetch: {
            const SQLRETURN rc = execute("SELECT id FROM customers");
            if (rc == SQL_ERROR) {
                // An open cursor of another thread's fetch: 24000.
                states(SQL_HANDLE_STMT, stmt, &out->seen);
                break;
            }
            if (!SQL_SUCCEEDED(rc)) {
                out->fault = "select gave " + std::to_string(rc);
                break;
            }
            for (int n = 0; n < 1000; ++n) {
                const SQLRETURN f = e.Fetch(stmt);
                if (f == SQL_NO_DATA)
                    break;
                if (f == SQL_ERROR) {
                    // The cursor closed by another thread's cancel or execute.
                    states(SQL_HANDLE_STMT, stmt, &out->seen);
                    break;
                }
                if (!SQL_SUCCEEDED(f)) {
                    out->fault = "fetch gave " + std::to_string(f);
                    break;
                }
                ++out->rows;
            }
            // A cancel of another thread may reach the close while it runs.
            const SQLRETURN closed = e.FreeStmt(stmt, SQL_CLOSE);
            if (closed == SQL_ERROR)
                states(SQL_HANDLE_STMT, stmt, &out->seen);
            else if (closed != SQL_SUCCESS)
                out->fault = "close gave " + std::to_string(closed);
            break;
        }
        }
    }
};

// The states a thread may read on the shared statement: the syntax error of
// the bad SQL, the invalid cursor state of an execute on another thread's
// open cursor or of a fetch on a cursor it closed, the function sequence
// error of a fetch without a result, the cancel of a call another thread's
// SQLCancel reached while it ran.
const std::set<std::string> kStatementStates = {"42000", "24000", "HY010", "HY008"};

TEST_P(ExportStatementThreads, CallsOnOneStatementAnswerWhole)
{
    const StatementCase& c = std::get<0>(GetParam());
    // Alone first: the bad SQL's own state is one the threads may read.
    ASSERT_EQ(SQL_ERROR, execute("SELEC nothing FROM nowhere"));
    const std::string alone = stateOf(SQL_HANDLE_STMT, stmt);
    ASSERT_NE("none", alone);
    std::set<std::string> allowed = kStatementStates;
    allowed.insert(alone);
    std::vector<Outcome> outcomes(c.roles.size());
    std::atomic<int> others{0};
    for (Role r : c.roles)
        others += r != Role::Fetch ? 1 : 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < c.roles.size(); ++i)
        threads.emplace_back([this, &c, &outcomes, &others, i] { run(c.roles[i], &outcomes[i], &others); });
    for (std::thread& t : threads)
        t.join();
    bool fetched = false;
    for (size_t i = 0; i < c.roles.size(); ++i) {
        EXPECT_EQ("", outcomes[i].fault) << "thread " << i;
        for (const std::string& s : outcomes[i].seen)
            EXPECT_TRUE(allowed.count(s) == 1) << "thread " << i << " read " << s;
        if (c.roles[i] == Role::Fetch && outcomes[i].rows > 0)
            fetched = true;
    }
    bool fetches = false;
    for (Role r : c.roles)
        fetches = fetches || r == Role::Fetch;
    if (fetches) {
        EXPECT_TRUE(fetched) << "no fetch got a row";
    }
    // The statement works on afterwards.
    EXPECT_EQ(SQL_SUCCESS, e.FreeStmt(stmt, SQL_CLOSE));
    ASSERT_TRUE(SQL_SUCCEEDED(execute("SELECT id FROM customers"))) << states(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SUCCESS, e.Fetch(stmt));
    EXPECT_EQ(SQL_SUCCESS, e.FreeStmt(stmt, SQL_CLOSE));
}

const StatementCase kStatementCases[] = {
    {"FailingBesideAttributeCancel", {Role::FailingExecute, Role::AttributeCancelDiagnostics}},
    {"FourMixedWithFetch",
     {Role::FailingExecute, Role::AttributeCancelDiagnostics, Role::Fetch, Role::FailingExecute}},
    {"TwoFetchesBesideCancel", {Role::Fetch, Role::Fetch, Role::AttributeCancelDiagnostics, Role::FailingExecute}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExportStatementThreads,
                         ::testing::Combine(::testing::ValuesIn(kStatementCases), ::testing::ValuesIn(kModes)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
                         });

// Information and attribute reads on one connection beside failing calls on
// it and the reads of their diagnostics.
TEST_F(ExportThreads, CallsOnOneConnectionAnswerWhole)
{
    std::string readerFault;
    std::string failerFault;
    std::set<std::string> seen;
    std::thread reader([&] {
        for (int round = 0; round < kRounds && readerFault.empty(); ++round) {
            SQLWCHAR name[128];
            SQLSMALLINT length = 0;
            SQLRETURN rc = e.GetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, &length);
            if (rc != SQL_SUCCESS || length <= 0)
                readerFault = "information gave " + std::to_string(rc);
            SQLUINTEGER autocommit = 0;
            rc = e.GetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
            if (rc != SQL_SUCCESS || autocommit != SQL_AUTOCOMMIT_ON)
                readerFault = "autocommit gave " + std::to_string(rc) + "/" + std::to_string(autocommit);
        }
    });
    std::thread failer([&] {
        for (int round = 0; round < kRounds && failerFault.empty(); ++round) {
            SQLWCHAR text[64];
            if (e.GetInfoW(dbc, kUnknownInfo, text, sizeof text, nullptr) != SQL_ERROR)
                failerFault = "unknown information answered";
            std::string s = states(SQL_HANDLE_DBC, dbc, &seen);
            SQLUINTEGER value = 0;
            if (e.GetConnectAttrW(dbc, kUnknownAttribute, &value, 0, nullptr) != SQL_ERROR)
                failerFault = "unknown attribute answered";
            s += " " + states(SQL_HANDLE_DBC, dbc, &seen);
            if (broken(s))
                failerFault = s;
        }
    });
    reader.join();
    failer.join();
    EXPECT_EQ("", readerFault);
    EXPECT_EQ("", failerFault);
    EXPECT_FALSE(seen.empty());
    for (const std::string& s : seen)
        EXPECT_TRUE(s == "HY096" || s == "HY092") << s;
}

// Whether the stand-in has received an execute (polled, 30 s at most).
bool executeArrived(StandInProcess* standIn)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (standIn->get("/standin/received").find("POST execute") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A disconnect asked over and over from one thread while another thread's
// execute on the connection's statement is held by the stand-in: refused
// with HY010 while the execute runs, which ends normally; the disconnect
// that wins once the execute is back frees the statement with the
// connection's other handles.
TEST_F(ExportThreads, DisconnectWhileAStatementCallRuns)
{
    standIn_->get("/standin/received?clear=1");
    standIn_->get("/standin/fault?add=delay%3D1000:execute:1");
    std::atomic<bool> executeBack{false};
    SQLRETURN executed = SQL_INVALID_HANDLE;
    std::thread running([&] {
        executed = execute("SELECT id FROM customers");
        executeBack = true;
    });
    const bool arrived = executeArrived(standIn_);
    int refused = 0;
    bool disconnected = false;
    std::string fault;
    while (arrived) {
        const bool wasBack = executeBack.load();
        const SQLRETURN rc = e.Disconnect(dbc);
        if (rc == SQL_SUCCESS) {
            disconnected = true;
            break;
        }
        const std::string state = stateOf(SQL_HANDLE_DBC, dbc);
        if (rc != SQL_ERROR || state != "HY010" || wasBack) {
            fault = "disconnect gave " + std::to_string(rc) + " " + state;
            break;
        }
        ++refused;
    }
    running.join();
    ASSERT_TRUE(arrived) << standIn_->get("/standin/received");
    EXPECT_EQ("", fault);
    EXPECT_EQ(SQL_SUCCESS, executed);
    // The stand-in held the execute for a second: the first disconnect came
    // while it ran.
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(disconnected);
    if (disconnected) {
        stmt = SQL_NULL_HANDLE;
        connected = false;
    }
}

// A fetching loop beside a disconnecting loop on its connection, with a
// transaction open so that a disconnect that gets in between two fetches is
// refused too (25000) and frees nothing: one the fetch is inside gets HY010.
TEST_F(ExportThreads, DisconnectBesideAFetchingLoop)
{
    ASSERT_EQ(SQL_SUCCESS, e.SetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    ASSERT_TRUE(SQL_SUCCEEDED(execute("SELECT id FROM customers"))) << states(SQL_HANDLE_STMT, stmt);
    // Alone: the open transaction keeps the connection.
    ASSERT_EQ(SQL_ERROR, e.Disconnect(dbc));
    ASSERT_EQ("25000", stateOf(SQL_HANDLE_DBC, dbc));
    ASSERT_EQ(SQL_SUCCESS, e.FreeStmt(stmt, SQL_CLOSE));
    std::atomic<bool> done{false};
    std::string fetchFault;
    int rows = 0;
    std::thread fetching([&] {
        for (int round = 0; round < kRounds / 4 && fetchFault.empty(); ++round) {
            if (!SQL_SUCCEEDED(execute("SELECT id FROM customers"))) {
                fetchFault = "select: " + states(SQL_HANDLE_STMT, stmt);
                break;
            }
            SQLRETURN f;
            while ((f = e.Fetch(stmt)) == SQL_SUCCESS)
                ++rows;
            if (f != SQL_NO_DATA)
                fetchFault = "fetch gave " + std::to_string(f) + " " + states(SQL_HANDLE_STMT, stmt);
            if (e.FreeStmt(stmt, SQL_CLOSE) != SQL_SUCCESS)
                fetchFault = "close: " + states(SQL_HANDLE_STMT, stmt);
        }
        done = true;
    });
    std::set<std::string> refusals;
    std::string disconnectFault;
    while (!done.load()) {
        const SQLRETURN rc = e.Disconnect(dbc);
        const std::string state = stateOf(SQL_HANDLE_DBC, dbc);
        if (rc != SQL_ERROR || (state != "HY010" && state != "25000")) {
            disconnectFault = "disconnect gave " + std::to_string(rc) + " " + state;
            // A disconnect that won freed the statement under the loop.
            break;
        }
        refusals.insert(state);
    }
    fetching.join();
    EXPECT_EQ("", fetchFault);
    EXPECT_EQ("", disconnectFault);
    EXPECT_GT(rows, 0);
    EXPECT_FALSE(refusals.empty());
    EXPECT_EQ(SQL_SUCCESS, e.EndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)) << states(SQL_HANDLE_DBC, dbc);
}

// One connection in THREADSAFE mode: its statements' calls run side by side
// and share the connection's service session (small pages, so that fetches
// ask for more while other statements execute).
class ExportSharedConnectionThreads : public ExportThreads {
protected:
    std::string extraKeys() const override { return ";THREADCAPABILITY=THREADSAFE;MaxFetchRows=20"; }

    // Column 1 of sql's first row as a number; -1 when it fails.
    long scalar(SQLHSTMT on, const char* sql)
    {
        std::u16string text = u16(sql);
        SQLINTEGER value = -1;
        SQLLEN indicator = 0;
        if (e.ExecDirectW(on, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS) != SQL_SUCCESS ||
            e.Fetch(on) != SQL_SUCCESS || e.GetData(on, 1, SQL_C_SLONG, &value, 0, &indicator) != SQL_SUCCESS)
            value = -1;
        e.FreeStmt(on, SQL_CLOSE);
        return value;
    }
};

// A statement of its own per thread: each gets its own answers, whole.
TEST_F(ExportSharedConnectionThreads, StatementPerThreadGetsItsOwnAnswers)
{
    const long customers = scalar(stmt, "SELECT COUNT(*) FROM customers");
    ASSERT_GT(customers, 0);
    const int threads = 4;
    const int rounds = 15;
    std::vector<std::string> faults(threads);
    std::vector<std::thread> running;
    for (int n = 0; n < threads; ++n) {
        running.emplace_back([this, n, rounds, customers, &faults] {
            SQLHSTMT own = SQL_NULL_HANDLE;
            if (e.AllocHandle(SQL_HANDLE_STMT, dbc, &own) != SQL_SUCCESS) {
                faults[n] = "no statement";
                return;
            }
            for (int round = 0; round < rounds && faults[n].empty(); ++round) {
                const long expected = 1000L * (n + 1) + round;
                const long got = scalar(own, ("SELECT " + std::to_string(expected)).c_str());
                if (got != expected) {
                    faults[n] = "round " + std::to_string(round) + " got " + std::to_string(got) + ": " +
                                states(SQL_HANDLE_STMT, own);
                    break;
                }
                std::u16string text = u16("SELECT id, name FROM customers");
                SQLRETURN rc = e.ExecDirectW(own, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS);
                long rows = 0;
                while (rc == SQL_SUCCESS && (rc = e.Fetch(own)) == SQL_SUCCESS)
                    ++rows;
                if (rc != SQL_NO_DATA || rows != customers)
                    faults[n] = "round " + std::to_string(round) + " rows " + std::to_string(rows) + " (" +
                                std::to_string(rc) + "): " + states(SQL_HANDLE_STMT, own);
                e.FreeStmt(own, SQL_CLOSE);
            }
            e.FreeHandle(SQL_HANDLE_STMT, own);
        });
    }
    for (std::thread& t : running)
        t.join();
    for (int n = 0; n < threads; ++n)
        EXPECT_EQ("", faults[n]) << "thread " << n;
    EXPECT_EQ(7, scalar(stmt, "SELECT 7"));
}

// Explicit row descriptors made, bound and freed by one thread while another
// thread fetches through them: each free waits for the fetch that reads the
// descriptor or is refused (HY010); no fetch reads a freed descriptor.
TEST_F(ExportSharedConnectionThreads, DescriptorsFreedBesideAFetch)
{
    const long expected = scalar(stmt, "SELECT COUNT(*) FROM customers WHERE id <= 300");
    ASSERT_GT(expected, 0);
    std::atomic<bool> done{false};
    std::string fetchFault;
    std::thread fetching([&] {
        for (int round = 0; round < 30 && fetchFault.empty(); ++round) {
            SQLRETURN rc = execute("SELECT id FROM customers WHERE id <= 300");
            long rows = 0;
            while (rc == SQL_SUCCESS && (rc = e.Fetch(stmt)) == SQL_SUCCESS)
                ++rows;
            if (rc != SQL_NO_DATA || rows != expected)
                fetchFault = "round " + std::to_string(round) + " rows " + std::to_string(rows) + " (" +
                             std::to_string(rc) + "): " + states(SQL_HANDLE_STMT, stmt);
            e.FreeStmt(stmt, SQL_CLOSE);
        }
        done = true;
    });
    // The bound buffer outlives every descriptor that names it.
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    std::string freeFault;
    int freed = 0;
    while (!done.load() && freeFault.empty()) {
        SQLHDESC ard = SQL_NULL_HANDLE;
        if (e.AllocHandle(SQL_HANDLE_DESC, dbc, &ard) != SQL_SUCCESS ||
            e.SetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0) != SQL_SUCCESS ||
            e.BindCol(stmt, 1, SQL_C_SLONG, &id, 0, &indicator) != SQL_SUCCESS) {
            freeFault = "set-up: " + states(SQL_HANDLE_STMT, stmt);
            break;
        }
        SQLRETURN rc;
        while ((rc = e.FreeHandle(SQL_HANDLE_DESC, ard)) == SQL_ERROR) {
            const std::string refusal = stateOf(SQL_HANDLE_DESC, ard);
            if (refusal != "HY010") {
                freeFault = "free: " + refusal;
                break;
            }
        }
        if (rc == SQL_SUCCESS)
            ++freed;
        else if (freeFault.empty())
            freeFault = "free gave " + std::to_string(rc);
    }
    fetching.join();
    EXPECT_EQ("", fetchFault);
    EXPECT_EQ("", freeFault);
    EXPECT_GT(freed, 0);
    EXPECT_EQ(SQL_SUCCESS, e.FreeStmt(stmt, SQL_UNBIND));
}

}  // namespace

#endif
