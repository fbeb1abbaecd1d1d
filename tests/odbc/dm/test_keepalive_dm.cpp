// Threads on one connection through unixODBC on the test copy of the driver:
// the keep-alive thread's idle query runs through a statement of the
// connection beside the application's statements, and statements made and
// dropped from several threads leave the connection's list whole, in each
// threading mode.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// The test connection's count of idle queries (read-only attribute).
const SQLINTEGER kIdleQueriesAttr = 30101;

struct ModeCase {
    const char* name;
    const char* capability;  // THREADCAPABILITY
};

class ConnectionThreads : public ::testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLRETURN connect(const std::string& extra)
    {
        std::string text = std::string("DSN=MemoryDSN;THREADCAPABILITY=") + GetParam().capability + ";" + extra;
        std::u16string in(text.begin(), text.end());
        return SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
    }
    long idleQueries()
    {
        SQLUINTEGER n = 0;
        if (SQLGetConnectAttrW(dbc, kIdleQueriesAttr, &n, 0, nullptr) != SQL_SUCCESS)
            return -1;
        return static_cast<long>(n);
    }
    // Polls until the count reaches at least n (at most 30 s).
    bool waitForIdleQueries(long n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (idleQueries() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // One statement: made, a table read whole, dropped; the rows read.
    static int readNumbers(SQLHDBC dbc)
    {
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
            return -1;
        std::u16string sql = u"SELECT * FROM numbers";
        int rows = -1;
        if (SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(&sql[0]), SQL_NTS))) {
            rows = 0;
            while (SQL_SUCCEEDED(SQLFetch(stmt)))
                ++rows;
        }
        if (SQLFreeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS)
            return -1;
        return rows;
    }
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

TEST_P(ConnectionThreads, IdleQueryBesideTheApplication)
{
    ASSERT_EQ(connect("KeepConnectionActive=1;SocketIdleTimeCheckInterval=1"), SQL_SUCCESS);
    // Left idle, the connection gets its query.
    ASSERT_TRUE(waitForIdleQueries(1));
    // The application works in bursts with idle gaps, so the thread's
    // statement comes and goes beside the application's.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        while (!stop.load()) {
            for (int i = 0; i < 20; ++i)
                if (readNumbers(dbc) != 5)
                    ++wrong;
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
        }
    });
    const long before = idleQueries();
    const bool more = waitForIdleQueries(before + 2);
    stop = true;
    worker.join();
    EXPECT_TRUE(more);
    EXPECT_EQ(wrong.load(), 0);
    // The disconnect ends the thread without waiting out its sleep, and the
    // statements it made are gone from the connection.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_P(ConnectionThreads, StatementsMadeAndDroppedFromThreeThreads)
{
    ASSERT_EQ(connect(""), SQL_SUCCESS);
    std::atomic<int> wrong{0};
    // Only making and dropping: the list changes as often as it can.
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            SQLHSTMT stmt = SQL_NULL_HANDLE;
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) ||
                SQLFreeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS)
                ++wrong;
        }
    };
    std::thread a(work);
    std::thread b(work);
    std::thread c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
    // A statement left on the list, or one unlinked twice, shows here.
    EXPECT_EQ(readNumbers(dbc), 5);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

// One suite per mode: each waits out its idle queries, side by side.
const auto modeName = [](const auto& p) { return std::string(p.param.name); };
INSTANTIATE_TEST_SUITE_P(ThreadSafeMode, ConnectionThreads, ::testing::Values(ModeCase{"ThreadSafe", "THREADSAFE"}),
                         modeName);
INSTANTIATE_TEST_SUITE_P(PerConnectionMode, ConnectionThreads,
                         ::testing::Values(ModeCase{"PerConnection", "THREADPERCONNECTION"}), modeName);
INSTANTIATE_TEST_SUITE_P(PerDriverMode, ConnectionThreads, ::testing::Values(ModeCase{"PerDriver", "THREADPERDRIVER"}),
                         modeName);

} // namespace
