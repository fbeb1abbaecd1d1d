// A statement and its connection used from two threads at once, through the
// unixODBC manager (its own locking off) against the stand-in: failing calls
// with their diagnostics read on one handle beside information and attribute
// reads and fetches on the other, in each threading mode (the statement's
// calls and the connection's share a lock in most); a disconnect or a
// statement free asked while another thread's call runs on the statement,
// and a disconnect beside the statement's own free.
// What is checked is that every call gets an answer it may get and that
// nothing touches freed memory (the sanitizers).  Two threads on the very
// same handle are not driven through the manager: with its locking off the
// manager's own records of that handle are freed twice (its SQLCancel and
// its other functions clear them without a lock).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#ifdef KO_STANDIN_BINARY

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dm_fixture.h"

namespace {

// Rounds of each thread: enough for the calls to meet many times over.
const int kRounds = 300;

// An attribute number no driver knows: the driver fails it (HY092).
const SQLINTEGER kUnknownAttribute = 29999;
// An information type no driver knows: the driver fails it (HY096).
const SQLUSMALLINT kUnknownInfo = 29999;

// The SQLSTATE of record 1 read with SQLGetDiagRecW, its number of records
// read with SQLGetDiagFieldW beside it; "none" without a record.
std::string readState(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* count)
{
    SQLWCHAR state[6] = {0};
    SQLWCHAR message[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    *count = -1;
    SQLGetDiagFieldW(type, handle, 0, SQL_DIAG_NUMBER, count, 0, nullptr);
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, 1, state, &native, message, 512, &length);
    if (rc == SQL_NO_DATA)
        return "none";
    if (!SQL_SUCCEEDED(rc))
        return "read failed";
    return std::string(state, state + 5);
}

enum class Failing { Statement, Connection };
enum class Other { StatementAttribute, Information, Fetch };

struct PairCase {
    const char* name;
    Failing failing;  // the handle of the failing calls
    Other other;      // what the second thread does meanwhile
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
    {"LockingOff", ";APPLICATIONUSINGTHREADS=0"},
};

class HandleThreadsDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo"}); }
    // Each test opens its session in the mode it runs in.
    void SetUp() override {}
    void TearDown() override
    {
        standIn->get("/standin/fault?clear=1");
        freeHandles();
    }

    SQLRETURN failOnStatement()
    {
        SQLULEN value = 0;
        return SQLGetStmtAttrW(stmt, kUnknownAttribute, &value, sizeof value, nullptr);
    }
    SQLRETURN failOnConnection()
    {
        SQLWCHAR text[64];
        return SQLGetInfoW(dbc, kUnknownInfo, text, sizeof text, nullptr);
    }
    // One call of the other thread, and whether its answer is one it may get.
    bool other(Other what)
    {
        switch (what) {
        case Other::StatementAttribute: {
            SQLULEN timeout = 99;
            return SQLGetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, sizeof timeout, nullptr) == SQL_SUCCESS &&
                   timeout == 0;
        }
        case Other::Information: {
            SQLWCHAR name[64];
            SQLSMALLINT length = 0;
            return SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, &length) == SQL_SUCCESS && length > 0;
        }
        case Other::Fetch: {
            const SQLRETURN rc = SQLFetch(stmt);
            return rc == SQL_SUCCESS || rc == SQL_NO_DATA;
        }
        }
        return false;
    }
};

class PairThreads : public HandleThreadsDm, public ::testing::WithParamInterface<std::tuple<PairCase, Mode>> {};

// Thread one fails a call and reads what it left; thread two works on the
// statement's connection, or the connection's statement, meanwhile.  The records read
// are the failing call's, or none when the other call came between and
// cleared them; never anything else.
TEST_P(PairThreads, FailingCallsAndDiagnosticsBesideAnotherCall)
{
    const PairCase& c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, std::get<1>(GetParam()).keys));
    if (c.other == Other::Fetch) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, name FROM customers", SQL_NTS)))
            << diag(SQL_HANDLE_STMT, stmt);
    }
    const SQLSMALLINT type = c.failing == Failing::Statement ? SQL_HANDLE_STMT : SQL_HANDLE_DBC;
    const SQLHANDLE handle = c.failing == Failing::Statement ? stmt : dbc;
    const std::string expected = c.failing == Failing::Statement ? "HY092" : "HY096";

    std::atomic<int> wrongResults{0};
    std::atomic<int> strangeStates{0};
    std::atomic<int> wrongOther{0};
    std::thread second([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!other(c.other))
                ++wrongOther;
    });
    for (int i = 0; i < kRounds; ++i) {
        const SQLRETURN rc = c.failing == Failing::Statement ? failOnStatement() : failOnConnection();
        if (rc != SQL_ERROR)
            ++wrongResults;
        SQLINTEGER count = 0;
        const std::string state = readState(type, handle, &count);
        if (state != expected && state != "none")
            ++strangeStates;
        if (count < 0 || count > 1)
            ++strangeStates;
    }
    second.join();
    EXPECT_EQ(0, wrongResults.load());
    EXPECT_EQ(0, strangeStates.load());
    EXPECT_EQ(0, wrongOther.load());
    // Alone again, a failing call leaves exactly its record.
    ASSERT_EQ(SQL_ERROR, c.failing == Failing::Statement ? failOnStatement() : failOnConnection());
    SQLINTEGER count = 0;
    EXPECT_EQ(expected, readState(type, handle, &count));
    EXPECT_EQ(1, count);
    // The driver's record, not one the manager made up.
    EXPECT_NE(std::string::npos, diag(type, handle).find("[Orvane]")) << diag(type, handle);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PairThreads,
    ::testing::Combine(
        ::testing::Values(PairCase{"StatementBesideInformation", Failing::Statement, Other::Information},
                          PairCase{"ConnectionBesideAttribute", Failing::Connection, Other::StatementAttribute},
                          PairCase{"ConnectionBesideFetch", Failing::Connection, Other::Fetch}),
        ::testing::ValuesIn(kModes)),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name; });

// What the second thread asks while the first one's execute runs.
enum class Ending { Disconnect, FreeStatement };

struct EndingCase {
    const char* name;
    Ending ending;
};

class EndingThreads : public HandleThreadsDm, public ::testing::WithParamInterface<std::tuple<EndingCase, Mode>> {
protected:
    // Whether the stand-in has received the execute (polled, 30 s at most).
    bool executeArrived()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (standIn->get("/standin/received").find("POST execute") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// The stand-in holds the execute; the disconnect or the free asked meanwhile
// from another thread is refused with HY010 and frees nothing; the execute
// ends normally, and the handles work and go afterwards.
TEST_P(EndingThreads, RefusedWhileAStatementCallRuns)
{
    const EndingCase& c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, std::get<1>(GetParam()).keys));
    standIn->get("/standin/received?clear=1");
    standIn->get("/standin/fault?add=delay%3D1500:execute:1");
    std::atomic<SQLRETURN> executed{SQL_INVALID_HANDLE};
    std::thread running([&] {
        executed = SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM customers", SQL_NTS);
    });
    const bool arrived = executeArrived();
    SQLRETURN rc = SQL_INVALID_HANDLE;
    std::string refusal;
    if (arrived) {
        if (c.ending == Ending::Disconnect) {
            rc = SQLDisconnect(dbc);
            refusal = state(SQL_HANDLE_DBC, dbc);
        } else {
            rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            refusal = state(SQL_HANDLE_STMT, stmt);
        }
    }
    running.join();
    ASSERT_TRUE(arrived) << standIn->get("/standin/received");
    EXPECT_EQ(SQL_ERROR, rc);
    // The manager keeps no record of a failed statement free.
    if (c.ending == Ending::Disconnect)
        EXPECT_EQ("HY010", refusal) << lastMessage;
    else
        EXPECT_TRUE(refusal == "HY010" || refusal == "none") << refusal << " " << lastMessage;
    EXPECT_EQ(SQL_SUCCESS, executed.load()) << diag(SQL_HANDLE_STMT, stmt);
    // The statement was left whole: its rows are there.
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    stmt = SQL_NULL_HANDLE;
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc)) << diag(SQL_HANDLE_DBC, dbc);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingThreads,
                         ::testing::Combine(::testing::Values(EndingCase{"Disconnect", Ending::Disconnect},
                                                              EndingCase{"FreeStatement", Ending::FreeStatement}),
                                            ::testing::ValuesIn(kModes)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
                         });

// Two threads that leave a start line together, spinning rather than
// waiting, so that their first calls meet.
class SpinStart {
public:
    explicit SpinStart(int threads) : waiting_(threads) {}
    void arrive()
    {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

// Rounds of the disconnect beside the free: the driver before the gate
// counted a drop freed the statement under it in every round.
const int kDisconnectRounds = 30;

// One thread disconnects the connection while another frees its statement,
// both let go at once, round after round (a new connect each).  Whichever
// call comes first, the other meets a whole handle: the disconnect is
// refused (HY010) and frees nothing while the free runs, or the free finds
// its statement gone with the disconnect (an invalid handle, or refused).
// Never both refused, nothing freed twice or touched after it was freed
// (the sanitizers), and the connection connects and works again.  The
// disconnect goes through the manager; the free goes to the driver's own
// export with the driver's statement, as an application that reached the
// driver does: the manager's record of a statement its disconnect frees is
// guarded at no threading level (its free reads it after the disconnect
// released it), which would crash the manager, not the driver.
class DisconnectBesideFreeThreads : public HandleThreadsDm, public ::testing::WithParamInterface<Mode> {};

TEST_P(DisconnectBesideFreeThreads, OneGoesAndTheOtherMeetsAWholeHandle)
{
    ASSERT_NO_FATAL_FAILURE(allocateHandles(SQL_OV_ODBC3));
    int refused = 0;
    int gone = 0;
    for (int round = 0; round < kDisconnectRounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(connectWithStatement(GetParam().keys));
        // The driver's export and statement, as an application reaches them
        // (unixODBC hands out its libltdl handle of the driver).
        void* library = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HLIB, &library, sizeof library, nullptr)));
        SQLHSTMT driverStatement = stmt;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &driverStatement, sizeof driverStatement, nullptr)));
        ASSERT_NE(driverStatement, stmt);
        typedef void* (*LtDlsym)(void*, const char*);
        const auto ltDlsym = reinterpret_cast<LtDlsym>(dlsym(RTLD_DEFAULT, "lt_dlsym"));
        ASSERT_NE(ltDlsym, nullptr);
        const auto freeHandle = reinterpret_cast<decltype(&::SQLFreeHandle)>(ltDlsym(library, "SQLFreeHandle"));
        ASSERT_NE(freeHandle, nullptr);
        // The manager's record of the statement goes with the disconnect.
        stmt = SQL_NULL_HANDLE;
        SpinStart start(2);
        std::atomic<SQLRETURN> freed{SQL_SUCCESS};
        std::thread freeing([&] {
            start.arrive();
            freed = freeHandle(SQL_HANDLE_STMT, driverStatement);
        });
        start.arrive();
        const SQLRETURN disconnected = SQLDisconnect(dbc);
        freeing.join();
        const std::string where = "round " + std::to_string(round) + ": ";
        if (disconnected != SQL_SUCCESS) {
            // Refused beside the free, which went ahead.
            ASSERT_EQ(SQL_ERROR, disconnected) << where;
            ASSERT_EQ("HY010", state(SQL_HANDLE_DBC, dbc)) << where << lastMessage;
            ASSERT_EQ(SQL_SUCCESS, freed.load()) << where << "both were refused";
            ++refused;
            ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc)) << where << diag(SQL_HANDLE_DBC, dbc);
        } else if (freed.load() != SQL_SUCCESS) {
            // The statement went with the disconnect; its handle is not read.
            ASSERT_TRUE(freed.load() == SQL_INVALID_HANDLE || freed.load() == SQL_ERROR) << where << freed.load();
            ++gone;
        }
    }
    // The handle connects again and answers.
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(GetParam().keys));
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
    RecordProperty("refused", refused);
    RecordProperty("gone", gone);
}

INSTANTIATE_TEST_SUITE_P(Modes, DisconnectBesideFreeThreads, ::testing::ValuesIn(kModes),
                         [](const auto& p) { return std::string(p.param.name); });

// One connection in THREADSAFE mode, a statement of its own per thread:
// the statements' requests share the connection's service session, and
// every thread gets its own answers, whole, round after round.
struct SharedCase {
    const char* name;
    int threads;
};

class SharedConnectionThreads : public HandleThreadsDm, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedConnectionThreads, StatementPerThreadGetsItsOwnAnswers)
{
    const int threads = GetParam().threads;
    const int rounds = 25;
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, ";THREADCAPABILITY=THREADSAFE"));
    // The row count of the longer query, read alone first.
    const std::string alone = dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers");
    const long customers = std::atol(alone.c_str());
    ASSERT_GT(customers, 0) << alone;
    std::vector<std::string> faults(threads);
    std::vector<std::thread> running;
    for (int n = 0; n < threads; ++n) {
        running.emplace_back([this, n, rounds, customers, &faults] {
            SQLHSTMT own = SQL_NULL_HANDLE;
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &own) != SQL_SUCCESS) {
                faults[n] = "no statement";
                return;
            }
            for (int round = 0; round < rounds && faults[n].empty(); ++round) {
                // A value only this thread and round asks for.
                const long expected = 1000L * (n + 1) + round;
                const std::string mine = "SELECT " + std::to_string(expected);
                SQLRETURN rc = SQLExecDirect(own, (SQLCHAR*)mine.c_str(), SQL_NTS);
                SQLINTEGER value = 0;
                SQLLEN indicator = 0;
                if (rc != SQL_SUCCESS || SQLFetch(own) != SQL_SUCCESS ||
                    SQLGetData(own, 1, SQL_C_SLONG, &value, 0, &indicator) != SQL_SUCCESS || value != expected) {
                    faults[n] = "round " + std::to_string(round) + " (" + std::to_string(rc) + ", " +
                                std::to_string(value) + "): " + dmfixture::records(SQL_HANDLE_STMT, own);
                    break;
                }
                SQLFreeStmt(own, SQL_CLOSE);
                rc = SQLExecDirect(own, (SQLCHAR*)"SELECT id, name FROM customers", SQL_NTS);
                long rows = 0;
                while (rc == SQL_SUCCESS && (rc = SQLFetch(own)) == SQL_SUCCESS)
                    ++rows;
                if (rc != SQL_NO_DATA || rows != customers) {
                    faults[n] = "round " + std::to_string(round) + " rows " + std::to_string(rows) + " (" +
                                std::to_string(rc) + "): " + dmfixture::records(SQL_HANDLE_STMT, own);
                    break;
                }
                SQLFreeStmt(own, SQL_CLOSE);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, own);
        });
    }
    for (std::thread& t : running)
        t.join();
    for (int n = 0; n < threads; ++n)
        EXPECT_EQ("", faults[n]) << "thread " << n;
    // The connection works on alone.
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
}

INSTANTIATE_TEST_SUITE_P(Counts, SharedConnectionThreads,
                         ::testing::Values(SharedCase{"Two", 2}, SharedCase{"Four", 4}),
                         [](const auto& p) { return std::string(p.param.name); });

// Explicit row descriptors made, bound and freed by one thread, round after
// round, while another thread fetches through them on the statement: each
// free waits for the fetch that reads the descriptor or is refused (HY010);
// no fetch reads a freed descriptor, and every fetch gets its rows.
class DescriptorFreeThreads : public HandleThreadsDm, public ::testing::WithParamInterface<Mode> {};

TEST_P(DescriptorFreeThreads, FreeBesideAFetchWaitsOrIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, GetParam().keys));
    const char* query = "SELECT id FROM customers WHERE id <= 300";
    const long expected = std::atol(dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers WHERE id <= 300").c_str());
    ASSERT_GT(expected, 0);
    std::atomic<bool> done{false};
    std::string fetchFault;
    int results = 0;
    std::thread fetching([&] {
        for (int round = 0; round < 40 && fetchFault.empty(); ++round) {
            SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)query, SQL_NTS);
            long rows = 0;
            while (rc == SQL_SUCCESS && (rc = SQLFetch(stmt)) == SQL_SUCCESS)
                ++rows;
            if (rc != SQL_NO_DATA || rows != expected)
                fetchFault = "round " + std::to_string(round) + " rows " + std::to_string(rows) + " (" +
                             std::to_string(rc) + "): " + dmfixture::records(SQL_HANDLE_STMT, stmt);
            SQLFreeStmt(stmt, SQL_CLOSE);
            ++results;
        }
        done = true;
    });
    // The bound buffer outlives every descriptor that names it.
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    std::string freeFault;
    std::set<std::string> refusals;
    int freed = 0;
    while (!done.load() && freeFault.empty()) {
        SQLHDESC ard = SQL_NULL_HANDLE;
        if (SQLAllocHandle(SQL_HANDLE_DESC, dbc, &ard) != SQL_SUCCESS ||
            SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0) != SQL_SUCCESS ||
            SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &indicator) != SQL_SUCCESS) {
            freeFault = "set-up: " + diag(SQL_HANDLE_STMT, stmt);
            break;
        }
        SQLRETURN rc;
        while ((rc = SQLFreeHandle(SQL_HANDLE_DESC, ard)) == SQL_ERROR) {
            const std::string refusal = state(SQL_HANDLE_DESC, ard);
            if (refusal != "HY010") {
                freeFault = "free: " + refusal + " " + lastMessage;
                break;
            }
            refusals.insert(refusal);
        }
        if (rc == SQL_SUCCESS)
            ++freed;
        else if (freeFault.empty())
            freeFault = "free gave " + std::to_string(rc);
    }
    fetching.join();
    EXPECT_EQ("", fetchFault);
    EXPECT_EQ("", freeFault);
    EXPECT_EQ(40, results);
    EXPECT_GT(freed, 0);
    // The statement works on with its implicit descriptor.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
}

INSTANTIATE_TEST_SUITE_P(Modes, DescriptorFreeThreads, ::testing::ValuesIn(kModes),
                         [](const auto& p) { return std::string(p.param.name); });

// An explicit row descriptor freed while another thread's fetch through it
// is held at the service (small pages: the fetches after the first page ask
// for more).  The free answers success only once no call can write through
// its bindings again: the buffers are marked the moment it returns, and
// later given back; the fetches that follow (through the statement's own,
// unbound descriptor) leave them alone and get every row.
class FreedDescriptorThreads : public dmfixture::StandInTest, public ::testing::WithParamInterface<Mode> {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY, {"--seed-demo", "--page-bytes", "4096"}); }
    void SetUp() override {}
    void TearDown() override
    {
        standIn->get("/standin/fault?clear=1");
        freeHandles();
    }
    // Whether the stand-in has received a request for action (30 s at most).
    bool arrived(const std::string& action)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (standIn->get("/standin/received").find(" " + action + " ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_P(FreedDescriptorThreads, BuffersAreNeverWrittenAfterTheFree)
{
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, GetParam().keys));
    const long total = std::atol(dmfixture::scalar(dbc, "SELECT COUNT(*) FROM customers").c_str());
    ASSERT_GT(total, 200);
    SQLHDESC ard = SQL_NULL_HANDLE;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &ard));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0)) << diag(SQL_HANDLE_STMT, stmt);
    const SQLLEN nameRoom = 64;
    auto* id = new SQLINTEGER[1];
    auto* name = new SQLCHAR[nameRoom];
    auto* indicators = new SQLLEN[2];
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, &indicators[0]));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, nameRoom, &indicators[1]));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, name FROM customers ORDER BY id", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(static_cast<SQLLEN>(sizeof(SQLINTEGER)), indicators[0]);
    standIn->get("/standin/received?clear=1");
    standIn->get("/standin/fault?add=delay%3D1500:continue:1");
    std::atomic<long> fetched{1};
    std::atomic<bool> ended{false};
    SQLRETURN last = SQL_SUCCESS;
    std::thread fetching([&] {
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS)
            ++fetched;
        last = rc;
        ended = true;
    });
    // The fetch that asks for the next page is inside its call meanwhile.
    const bool held = arrived("continue");
    const SQLRETURN freed = held ? SQLFreeHandle(SQL_HANDLE_DESC, ard) : SQL_INVALID_HANDLE;
    const unsigned char mark = 0x5A;
    std::memset(id, mark, sizeof *id);
    std::memset(name, mark, static_cast<size_t>(nameRoom));
    std::memset(indicators, mark, 2 * sizeof *indicators);
    // A hundred fetches later (or the end of the rows) the marks still stand.
    const long atFree = fetched.load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended.load() && fetched.load() < atFree + 100 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto marked = [mark](const void* p, size_t n) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            if (bytes[i] != mark)
                return false;
        return true;
    };
    const bool intact = marked(id, sizeof *id) && marked(name, static_cast<size_t>(nameRoom)) &&
                        marked(indicators, 2 * sizeof *indicators);
    // Given back: a write by a later fetch is a use after free.
    delete[] id;
    delete[] name;
    delete[] indicators;
    fetching.join();
    ASSERT_TRUE(held) << standIn->get("/standin/received");
    EXPECT_EQ(SQL_SUCCESS, freed) << diag(SQL_HANDLE_DESC, ard);
    EXPECT_TRUE(intact) << "fetched " << atFree << " rows by the free";
    EXPECT_EQ(SQL_NO_DATA, last) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(total, fetched.load());
    // The statement works on with its implicit descriptor.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    EXPECT_EQ("7", dmfixture::scalar(dbc, "SELECT 7"));
}

INSTANTIATE_TEST_SUITE_P(Modes, FreedDescriptorThreads, ::testing::ValuesIn(kModes),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

#endif
