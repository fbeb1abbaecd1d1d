// A connection that plays the service from memory, for the test copy of the
// driver: every connection and statement path runs through the driver
// manager before the service client exists.
//
// The logon succeeds for any user.  Keys of the connection string (or of the
// data source's section) steer it:
//   TestLogonState=<SQLSTATE>  the logon fails with that state;
//   TestLogonFailures=<n>      the first n logons fail with 08001 (retries).
// The server runs in implicit-transaction mode: switching autocommit off
// opens a transaction at once, which a commit or rollback ends.
// Connection attribute KO_TEST_ATTR_IDLE_QUERIES (read-only, 32-bit) gives
// the number of "SELECT 0" executed on the connection.
#pragma once

#include <atomic>

#include "odbc/conn/baseconn.h"

enum : std::int32_t { KO_TEST_ATTR_IDLE_QUERIES = 30101 };

class TestConnection : public BaseConnection {
public:
    explicit TestConnection(BaseEnv* env);
    ~TestConnection() override = default;

    int allocStatement(BaseStatement** out) override;

    int connectInitW(void* parser) override;
    int connectLogon() override;
    int setToAllocatedStateWithReason(int reason) override;
    int endTransaction(short completionType) override;
    int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) override;
    int getConnectOption(std::int32_t attribute, void* value, std::int32_t bufferLength,
                         std::int32_t* stringLength) override;

    char logonState[6] = {};
    long logonFailures = 0;
    long logons = 0;
    long commits = 0;
    long rollbacks = 0;
    // The keep-alive thread executes them beside the application's calls.
    std::atomic<long> idleQueries{0};
};
