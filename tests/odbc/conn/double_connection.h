// The base of the tests' connection doubles: what every test connection
// needs (the framework's two hooks a driver must give, an information table
// in front of the default, the declarations a service's connection makes),
// so that each double writes only what it plays.  Test-only: never part of
// the driver.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "odbc/conn/baseconn.h"
#include "tests/odbc/conn/conn_access.h"
#include "odbc/conn/baseenv.h"
#include "odbc/conn/conninfo.h"
#include "platform/kovaluep.h"

// An information table in front of the framework's default, changed record
// by record.
class TestInfoTable {
public:
    // Adds or replaces one record; the connection answers from the table.
    void set(BaseConnection* c, const BaseInfoRecord& r)
    {
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const BaseInfoRecord& x) { return x.infoType == r.infoType; }),
                      records.end());
        records.push_back(r);
        std::sort(records.begin(), records.end(),
                  [](const BaseInfoRecord& a, const BaseInfoRecord& b) { return a.infoType < b.infoType; });
        table = {static_cast<std::uint16_t>(records.size()), &BASE_DEFAULT_INFO, records.data()};
        c->useInfoTable(&table);
    }

private:
    std::vector<BaseInfoRecord> records;
    BaseInfoType table{};
};

// What a service that streams rows forward declares on its connection:
// forward-only and static cursors, read-only or by values; the static
// cursor is the spool, its changes generated SQL; a forward-only block
// positions; query time-outs and cursor sensitivity may be set.
inline void declareStreamingService(BaseConnection* c, TestInfoTable* info)
{
    ConnAccess::settings(*c).declarations.queryTimeoutSupport = true;
    ConnAccess::settings(*c).declarations.cursorSensitivity = true;
    info->set(c, {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, nullptr, KO_INFO_U32});
    info->set(c, {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, nullptr, KO_INFO_U32});
    ConnAccess::profile(c).staticMask = CURSOR_CAP_STATIC_SPOOL | CURSOR_CAP_ROW_NUMBER_BOOKMARK |
                                        CURSOR_CAP_ROW_COUNT | CURSOR_CAP_EMUL_POSITIONED | CURSOR_CAP_EMUL_BULK_ADD |
                                        CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
    ConnAccess::profile(c).forwardOnlyMask =
        CURSOR_CAP_EMUL_POSITION | CURSOR_CAP_EMUL_BULK_ADD | CURSOR_CAP_EMUL_LOCK_NO_CHANGE;
}

// A connection of the tests: nothing to reset, no statements of its own
// (the statement tests' doubles make the framework's plain ones), and its
// information table changed record by record.
class DoubleConnection : public BaseConnection {
public:
    explicit DoubleConnection(BaseEnv* environment = nullptr) : BaseConnection(environment) {}
    int setToAllocatedState() override { return 0; }
    int allocStatement(BaseStatement** out) override
    {
        *out = nullptr;
        return 1;
    }
    // Adds or replaces one record the connection answers SQLGetInfo from.
    void setRecord(const BaseInfoRecord& r) { info.set(this, r); }

protected:
    // The declarations of a service that streams rows (declareStreamingService).
    void declareStreaming() { declareStreamingService(this, &info); }
private:
    TestInfoTable info;
};

// A double that goes through the framework's connect steps: wide hooks, secret keys kept from traces, and the transaction
// records the post-connect steps ask the driver's own table.
class ConnectingDouble : public DoubleConnection {
public:
    explicit ConnectingDouble(BaseEnv* environment) : DoubleConnection(environment)
    {
        declare().wideHooks = true;
        declare().protectedKeyTest = koIsSecretConnectionKey;
        setRecord({SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32});
        setRecord({SQL_TXN_CAPABLE, SQL_TC_ALL, nullptr, KO_INFO_U16});
        setRecord({SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_COMMITTED, nullptr, KO_INFO_U32});
    }
};

// An environment whose new connections (a failover's, a pool's) are
// Connection doubles made on it.
template <class Connection>
class DoubleEnv : public BaseEnv {
public:
    DoubleEnv() : BaseEnv(23) {}
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = new (std::nothrow) Connection(this);
        return *out != nullptr ? 0 : -1;
    }
};

// An environment that makes no connections of its own (a failover has none
// to move to).
class NoConnectionEnv : public BaseEnv {
public:
    NoConnectionEnv() : BaseEnv(23) {}
    int allocNewComnConnection(BaseConnection** out, int) override
    {
        *out = nullptr;
        return -1;
    }
};

// A new handle of the framework on env (stub, which owns conn) over a new
// Connection made on env; what attaching the double returned.
template <class Connection>
int attachDouble(BaseEnv* env, BaseStubConnection*& stub, Connection*& conn)
{
    stub = new BaseStubConnection(env);
    conn = new Connection(env);
    return stub->initConn(conn);
}
