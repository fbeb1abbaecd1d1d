// Failover to another host and the work a failover may lose, through the
// unixODBC manager against stand-ins on two loopback hosts (127.0.0.1 and
// 127.0.0.2) that share one database file: the host of each attempt, the
// records that name it, a written transaction that is lost and says so, and
// the bounded event history.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dm_fixture.h"
#include "failover_texts.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::logins;
using dmfixture::records;

const char* const kFirstHost = "127.0.0.1";
const char* const kSecondHost = "127.0.0.2";

// The two hosts, and "samePort" on 127.0.0.1 at the primary's port.
class FailoverHosts : public dmfixture::TwoHostsTest {
protected:
    static void SetUpTestSuite()
    {
        startHosts(kStandIn, "/tmp/ko_failover_hosts_XXXXXX");
        samePort = addOther({"--port", std::to_string(primaryPort)});
        ASSERT_EQ(samePort->port, primaryPort);
    }
    static void TearDownTestSuite()
    {
        stopHosts();
        samePort = nullptr;
    }

    static StandInProcess* samePort;
};

StandInProcess* FailoverHosts::samePort = nullptr;

// ---- the host of each attempt at connect ----

enum class Reached { Alternate, SamePort, None };

struct ConnectCase {
    const char* name;
    // The service and the rest of the string; {P} is the primary's port,
    // {A} the alternate's.
    const char* service;
    const char* rest;
    bool primaryDown;
    SQLRETURN rc;
    Reached reached;
    // In the records (the first warning or error).
    const char* record;
};

std::string fill(std::string text, int primaryPort, int alternatePort)
{
    for (auto [mark, port] : {std::pair<const char*, int>{"{P}", primaryPort}, {"{A}", alternatePort}})
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, 3, std::to_string(port));
    return text;
}

class FailoverHostsAtConnect : public FailoverHosts, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(FailoverHostsAtConnect, EachAttemptGoesToItsServersHost)
{
    const ConnectCase& c = GetParam();
    if (c.primaryDown)
        primary->get("/standin/down?set=1");
    const std::string in = fill(std::string("DRIVER={TessaTest};Service=") + c.service +
                                    ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw;CRD=0" + c.rest,
                                primary->port, alternate->port);
    std::string out;
    const SQLRETURN rc = connect(dbc, in, &out);
    const std::string r = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(rc, c.rc) << in << "\n" << r;
    EXPECT_NE(r.find(fill(c.record, primary->port, alternate->port)), std::string::npos) << r;
    EXPECT_EQ(logins(*alternate), c.reached == Reached::Alternate ? 1 : 0) << r;
    EXPECT_EQ(logins(*samePort), c.reached == Reached::SamePort ? 1 : 0) << r;
    if (c.reached != Reached::None) {
        EXPECT_EQ(value(dbc, "SELECT 40 + 2"), "42");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FailoverHostsAtConnect,
    ::testing::Values(
        // The alternate's HostName is the host of its attempt; the warning names it.
        ConnectCase{"OtherHostOtherPort", "127.0.0.2", ";PortNumber={P};AlternateServers=(HostName=127.0.0.1:PortNumber={A})",
                    true, SQL_SUCCESS_WITH_INFO, Reached::Alternate,
                    "01000 [Orvane][ODBC Tessaline driver]The connection was made to an alternate server: "
                    "HostName=127.0.0.1:PortNumber={A}"},
        // An entry without a port keeps the string's: the same port on another host.
        ConnectCase{"OtherHostSamePort", "127.0.0.2", ";PortNumber={P};AlternateServers=(HostName=127.0.0.1)", true,
                    SQL_SUCCESS_WITH_INFO, Reached::SamePort, "alternate server: HostName=127.0.0.1"},
        // A host name that does not resolve is passed over like a host that is down.
        ConnectCase{"UnknownPrimaryHost", "no-such-host.invalid", ";PortNumber={P};ASRV=(HostName=127.0.0.1)", false,
                    SQL_SUCCESS_WITH_INFO, Reached::SamePort, "alternate server: HostName=127.0.0.1"},
        // The string's own Host names one more server, tried after the primary.
        ConnectCase{"StringsHostIsAFailoverServer", "127.0.0.2", ";PortNumber={P};Host=127.0.0.1", true,
                    SQL_SUCCESS_WITH_INFO, Reached::SamePort, "alternate server: HostName=127.0.0.1"},
        ConnectCase{"StringsHostAfterTheList", "127.0.0.2",
                    ";PortNumber={P};HostName=127.0.0.1;ASRV=(HostName=127.0.0.2:PortNumber={A})", true,
                    SQL_SUCCESS_WITH_INFO, Reached::SamePort, "alternate server: HostName=127.0.0.1"},
        // The primary up: Service is its host, whatever the string's Host says.
        ConnectCase{"PrimaryUpIsUsedFirst", "127.0.0.2", ";PortNumber={P};Host=127.0.0.1", false, SQL_SUCCESS,
                    Reached::None, ""},
        // Every host down: the record names the list, the added Host too; a
        // Host that only names the primary's host again adds nothing.
        ConnectCase{"NoServerReached", "127.0.0.2", ";PortNumber={A};Host=no-such-host.invalid;ASRV=(HostName=127.0.0.2)",
                    false, SQL_ERROR, Reached::None,
                    "08001 [Orvane][ODBC Tessaline driver]No server of the list could be reached. Alternate servers: "
                    "(HostName=127.0.0.2, HostName=no-such-host.invalid)"},
        ConnectCase{"HostOfThePrimaryAddsNothing", "127.0.0.2", ";PortNumber={A};Host=127.0.0.2", false, SQL_ERROR,
                    Reached::None, "08001 "}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- a connect that reaches no server of the list ----

// Every server of the list down, each its own way: the records name each
// server tried beside its reason, once, and then the list.  {P} and {A}
// are two ports where nothing listens.
struct NoneReachedCase {
    const char* name;
    const char* alternate;  // the alternate's host
    const char* rest;
    // The reason each try gives, in the record that names it.
    const char* primaryReason;
    const char* alternateReason;
};

class FailoverHostsNoneReached : public FailoverHosts, public ::testing::WithParamInterface<NoneReachedCase> {};

TEST_P(FailoverHostsNoneReached, EachServerTriedIsNamedWithItsReason)
{
    const NoneReachedCase& c = GetParam();
    const int p = dmfixture::portWithNoListener();
    const int a = dmfixture::portWithNoListener();
    const std::string alternateServer = std::string("HostName=") + c.alternate + ":PortNumber=" + std::to_string(a);
    const std::string in = text(kFirstHost, p, ";AlternateServers=(" + alternateServer + ")" + c.rest);
    const SQLRETURN rc = connect(dbc, in);
    const std::string r = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(rc, SQL_ERROR) << r;
    // The record of each server: its reason, then its name.
    const std::string primaryNamed = "Server of the list tried: HostName=" + std::string(kFirstHost) +
                                     ":PortNumber=" + std::to_string(p);
    const std::string alternateNamed = "Server of the list tried: " + alternateServer;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.size();) {
        const size_t end = r.find('\n', at);
        lines.push_back(r.substr(at, end - at));
        at = end == std::string::npos ? r.size() : end + 1;
    }
    int primaryLines = 0, alternateLines = 0;
    for (const std::string& line : lines) {
        if (line.find(primaryNamed) != std::string::npos) {
            ++primaryLines;
            EXPECT_EQ(line.substr(0, 5), "08001") << r;
            EXPECT_NE(line.find(c.primaryReason), std::string::npos) << r;
        }
        if (line.find(alternateNamed) != std::string::npos) {
            ++alternateLines;
            EXPECT_EQ(line.substr(0, 5), "08001") << r;
            EXPECT_NE(line.find(c.alternateReason), std::string::npos) << r;
        }
    }
    EXPECT_EQ(primaryLines, 1) << r;
    EXPECT_EQ(alternateLines, 1) << r;
    EXPECT_NE(r.find("08001 [Orvane][ODBC Tessaline driver]No server of the list could be reached. Alternate servers: (" +
                     alternateServer + ")"),
              std::string::npos)
        << r;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FailoverHostsNoneReached,
    ::testing::Values(NoneReachedCase{"BothRefused", "127.0.0.2", "", "Couldn't connect", "Couldn't connect"},
                      NoneReachedCase{"RefusedAndUnknownHost", "no-such-host.invalid", "", "Couldn't connect",
                                      "resolve"},
                      // A second pass names each server once more, not twice.
                      NoneReachedCase{"SecondPass", "127.0.0.2", ";ConnectionRetryCount=1;ConnectionRetryDelay=0",
                                      "Couldn't connect", "Couldn't connect"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the connection says when it is dead ----

// SQL_ATTR_CONNECTION_DEAD: alive while the service answers, and after an
// answer broken off on a live server; dead once the service is gone and a
// new connection to it is refused; alive again once a call reaches it.
TEST_F(FailoverHosts, ConnectionDeadOnlyWhileTheServiceRefusesTheConnect)
{
    ASSERT_EQ(connect(dbc, text(kPrimaryHost, primaryPort)), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    auto dead = [&] {
        SQLUINTEGER d = 7;
        EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &d, 0, nullptr), SQL_SUCCESS);
        return d;
    };
    EXPECT_EQ(value(dbc, "SELECT 1"), "1") << lastRecords;
    EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    SQLRETURN rc = SQL_SUCCESS;
    primary->get("/standin/down?set=1");
    value(dbc, "SELECT 2", &rc);
    EXPECT_EQ(rc, SQL_ERROR) << lastRecords;
    EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE)) << lastRecords;
    primary->get("/standin/down?set=0");
    killPrimary();
    for (int call = 1; call <= 2; ++call) {
        value(dbc, "SELECT 3", &rc);
        EXPECT_EQ(rc, SQL_ERROR) << lastRecords;
        EXPECT_EQ(lastRecords.substr(0, 5), "08S01") << lastRecords;
        EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_TRUE)) << "call " << call << ": " << lastRecords;
    }
    startPrimary();
    ASSERT_EQ(primary->port, primaryPort);
    EXPECT_EQ(value(dbc, "SELECT 4"), "4") << lastRecords;
    EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
}

TEST_F(FailoverHosts, PrimaryUpReachesItsHostAndNotTheAlternates)
{
    ASSERT_EQ(connectFailover(""), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(logins(*primary), 1);
    EXPECT_EQ(logins(*alternate), 0);
    EXPECT_EQ(logins(*samePort), 0);
}

// ---- mid-session failover to another host ----

struct ModeCase {
    int mode;
    // The open cursor's next fetch: goes on (2) or fails with 08S01 then 40001.
    bool goesOn;
};

class FailoverHostsMidFetch : public FailoverHosts, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FailoverHostsMidFetch, OpenCursorMovesToTheOtherHost)
{
    // Five rows an answer: the sixth needs the server.
    ASSERT_EQ(connectFailover(";MaxFetchRows=5;FailoverMode=" + std::to_string(GetParam().mode)), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    const char* sql = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 50) SELECT n FROM c";
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER n = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, &indicator), SQL_SUCCESS);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        ASSERT_EQ(n, i);
    }
    primary->get("/standin/down?set=1");
    const SQLRETURN rc = SQLFetch(stmt);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    if (GetParam().mode == 0) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(r.substr(0, 5), "08S01") << r;
        EXPECT_EQ(logins(*alternate), 0);
        return;
    }
    EXPECT_EQ(logins(*alternate), 1) << r;
    if (GetParam().goesOn) {
        ASSERT_EQ(rc, SQL_SUCCESS) << r;
        EXPECT_EQ(n, 6);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(r.find("08S01"), std::string::npos) << r;
        // The notice names the server failed over to, its host included.
        EXPECT_NE(r.find("40001 [Orvane][ODBC Tessaline driver]The connection failed over to the server: "
                         "HostName=127.0.0.1:PortNumber=" +
                         std::to_string(alternate->port)),
                  std::string::npos)
            << r;
    }
    // The connection answers from the other host.
    EXPECT_EQ(value(dbc, "SELECT 'moved'"), "moved");
}

INSTANTIATE_TEST_SUITE_P(Modes, FailoverHostsMidFetch,
                         ::testing::Values(ModeCase{0, false}, ModeCase{1, false}, ModeCase{2, true}),
                         [](const auto& p) { return "Mode" + std::to_string(p.param.mode); });

TEST_F(FailoverHosts, BetweenStatementsTheNextOneRunsOnTheOtherHost)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(value(dbc, "SELECT 'first'"), "first");
    primary->get("/standin/down?set=1");
    EXPECT_EQ(value(dbc, "SELECT 'second'"), "second") << lastRecords;
    EXPECT_EQ(logins(*alternate), 1);
}

// ---- a transaction that wrote is never lost in silence ----

enum class Write { Direct, Prepared, Parameter, ReadOnly };

struct TransactionCase {
    const char* name;
    int mode;
    int granularity;
    Write write;
};

class FailoverWrittenTransaction : public FailoverHosts, public ::testing::WithParamInterface<TransactionCase> {
protected:
    void SetUp() override
    {
        FailoverHosts::SetUp();
        ASSERT_NE(dmfixture::exec(side, "CREATE TABLE IF NOT EXISTS fo_written (v INTEGER)"), SQL_ERROR);
        ASSERT_NE(dmfixture::exec(side, "DELETE FROM fo_written"), SQL_ERROR);
    }
    // The insert of 4242 inside the open transaction, as the case writes it.
    void insert(Write how)
    {
        SQLHSTMT stmt = newStatement();
        ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
        SQLINTEGER v = 4242;
        SQLLEN length = 0;
        switch (how) {
        case Write::Direct:
            ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO fo_written VALUES (4242)", SQL_NTS), SQL_SUCCESS)
                << records(SQL_HANDLE_STMT, stmt);
            break;
        case Write::Prepared:
            ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO fo_written VALUES (4242)", SQL_NTS), SQL_SUCCESS);
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
            break;
        case Write::Parameter:
            ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &length),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO fo_written VALUES (?)", SQL_NTS), SQL_SUCCESS)
                << records(SQL_HANDLE_STMT, stmt);
            break;
        case Write::ReadOnly:
            ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT COUNT(*) FROM fo_written", SQL_NTS), SQL_SUCCESS);
            break;
        }
    }
};

TEST_P(FailoverWrittenTransaction, TheLossIsReportedAndTheCommitFails)
{
    const TransactionCase& c = GetParam();
    ASSERT_EQ(connectFailover(";FailoverMode=" + std::to_string(c.mode) +
                              ";FailoverGranularity=" + std::to_string(c.granularity)),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(insert(c.write));
    killPrimary();
    SQLRETURN rc = SQL_SUCCESS;
    const std::string counted = value(dbc, "SELECT COUNT(*) FROM fo_written WHERE v = 4242", &rc);
    EXPECT_EQ(logins(*alternate), 1) << lastRecords;
    if (c.write == Write::ReadOnly && c.mode == 2) {
        // A transaction that has only read fails over like autocommit.
        EXPECT_EQ(rc, SQL_SUCCESS) << lastRecords;
        EXPECT_EQ(counted, "0");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
        return;
    }
    // The call that met the failure: the link failure, then the notice.
    EXPECT_EQ(rc, SQL_ERROR) << counted;
    const size_t link = lastRecords.find("08S01");
    const size_t notice = lastRecords.find("40001");
    EXPECT_NE(link, std::string::npos) << lastRecords;
    EXPECT_NE(notice, std::string::npos) << lastRecords;
    EXPECT_LT(link, notice) << lastRecords;
    if (c.write == Write::ReadOnly) {
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
        return;
    }
    // The commit of the lost work fails, once; the transaction is over.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    const std::string r = records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(r.substr(0, 5), "40001") << r;
    EXPECT_NE(r.find("changes are lost"), std::string::npos) << r;
    EXPECT_EQ(value(side, "SELECT COUNT(*) FROM fo_written WHERE v = 4242"), "0");
    // The connection goes on: a new transaction commits on the other host.
    ASSERT_EQ(dmfixture::exec(dbc, "INSERT INTO fo_written VALUES (7)"), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(value(side, "SELECT COUNT(*) FROM fo_written WHERE v = 7"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailoverWrittenTransaction,
    ::testing::Values(TransactionCase{"Mode2Granularity0Direct", 2, 0, Write::Direct},
                      TransactionCase{"Mode2Granularity1Direct", 2, 1, Write::Direct},
                      TransactionCase{"Mode2Granularity2Direct", 2, 2, Write::Direct},
                      TransactionCase{"Mode2Granularity3Direct", 2, 3, Write::Direct},
                      TransactionCase{"Mode2Prepared", 2, 0, Write::Prepared},
                      TransactionCase{"Mode2Parameter", 2, 0, Write::Parameter},
                      TransactionCase{"Mode1Direct", 1, 0, Write::Direct},
                      TransactionCase{"Mode1Parameter", 1, 0, Write::Parameter},
                      TransactionCase{"Mode2ReadOnly", 2, 0, Write::ReadOnly},
                      TransactionCase{"Mode1ReadOnly", 1, 0, Write::ReadOnly}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FailoverWrittenTransaction, SwitchingAutocommitOnDoesNotCommitLostWork)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(insert(Write::Direct));
    killPrimary();
    EXPECT_EQ(dmfixture::exec(dbc, "SELECT 1"), SQL_ERROR);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_ERROR);
    EXPECT_NE(records(SQL_HANDLE_DBC, dbc).find("changes are lost"), std::string::npos)
        << records(SQL_HANDLE_DBC, dbc);
    // Refused once: the transaction ended as rolled back.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
}

TEST_F(FailoverWrittenTransaction, RollbackOfTheLostWorkSucceeds)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(insert(Write::Parameter));
    killPrimary();
    EXPECT_EQ(dmfixture::exec(dbc, "SELECT 1"), SQL_ERROR);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
}

// ---- what a text may have written decides what a failover does with it ----

using dmfixture::FailoverTexts;
using dmfixture::Loss;
using dmfixture::TextCase;
using dmfixture::textCaseName;

const TextCase kTexts[] = {
    {"WithInsert", "WITH c(x) AS (SELECT 4242) INSERT INTO fo_texts SELECT x FROM c", false, 1, nullptr},
    {"WithInsertLowerCase", "with c(x) as (select 4242) insert into fo_texts select x from c", false, 1, nullptr},
    {"WithInsertAfterLineComment", "-- one row\nWITH c(x) AS (SELECT 4242) INSERT INTO fo_texts SELECT x FROM c",
     false, 1, nullptr},
    {"WithInsertAfterBlockComment", "/* one row */ WITH c(x) AS (SELECT 4242) INSERT INTO fo_texts SELECT x FROM c",
     false, 1, nullptr},
    {"BatchQueryThenWrite", "SELECT 1; INSERT INTO fo_texts VALUES (4242)", false, 1, nullptr},
    {"BatchWriteThenQuery", "INSERT INTO fo_texts VALUES (4242); SELECT 1", false, 1, nullptr},
    {"ReplaceInto", "REPLACE INTO fo_texts VALUES (4242)", false, 1, nullptr},
    {"InsertOrIgnore", "INSERT OR IGNORE INTO fo_texts VALUES (4242)", false, 1, nullptr},
    // The service refuses procedure calls: nothing is written, but nothing
    // may be sent twice either.
    {"ProcedureCall", "{call fo_proc(4242)}", false, 0, nullptr},
    {"Ddl", "CREATE TABLE fo_made (v INTEGER)", false, 1, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'fo_made'"},
    {"Select", "SELECT COUNT(*) FROM fo_texts", true, 0, nullptr},
    {"WithSelect", "WITH c(x) AS (SELECT 4242) SELECT x FROM c", true, 0, nullptr},
};

TEST_P(FailoverTexts, OnlyAQueryIsRunAgainOrLostInSilence)
{
    const auto& [c, loss, mode, prepared] = GetParam();
    ASSERT_EQ(connectFailover(";FailoverMode=" + std::to_string(mode)), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    if (loss == Loss::Transaction) {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
    }
    SQLINTEGER one = 1;
    SQLLEN oneLength = 0;
    for (int i = 1; i <= c.params; ++i) {
        ASSERT_EQ(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   &one, 0, &oneLength),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
    }
    if (prepared) {
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)c.sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT counted = -1;
        ASSERT_EQ(SQLNumParams(stmt, &counted), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(counted, c.params);
    }
    if (loss == Loss::Answer)
        primary->get("/standin/fault?add=drop:execute");
    const SQLRETURN ran = prepared ? SQLExecute(stmt) : SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS);
    const std::string ranRecords = records(SQL_HANDLE_STMT, stmt);

    if (loss == Loss::Answer) {
        const long runs = executions(alternate, std::strlen(c.sql));
        if (c.reads && mode == 2) {
            // A query is asked again on the other host, in silence.
            EXPECT_TRUE(SQL_SUCCEEDED(ran)) << ranRecords;
            EXPECT_EQ(runs, 1) << ranRecords;
        } else {
            // Reported, never sent again: the primary ran it once.
            EXPECT_EQ(ran, SQL_ERROR) << ranRecords;
            EXPECT_NE(ranRecords.find("08S01"), std::string::npos) << ranRecords;
            EXPECT_EQ(runs, 0) << ranRecords << alternate->get("/standin/received");
        }
        EXPECT_EQ(logins(*alternate), 1) << ranRecords;
        EXPECT_EQ(count(c), std::to_string(c.rows)) << ranRecords;
        return;
    }

    // A text the service runs ran before the primary went.
    if (c.reads || c.rows > 0) {
        ASSERT_TRUE(SQL_SUCCEEDED(ran)) << ranRecords;
    }
    killPrimary();
    SQLRETURN rc = SQL_SUCCESS;
    const std::string next = value(dbc, "SELECT COUNT(*) FROM fo_texts WHERE v = -1", &rc);
    EXPECT_EQ(logins(*alternate), 1) << lastRecords;
    if (c.reads && mode == 2) {
        // A transaction that has only read fails over like autocommit.
        EXPECT_EQ(rc, SQL_SUCCESS) << lastRecords;
        EXPECT_EQ(next, "0");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    } else {
        EXPECT_EQ(rc, SQL_ERROR) << next;
        const size_t link = lastRecords.find("08S01");
        const size_t notice = lastRecords.find("40001");
        EXPECT_NE(link, std::string::npos) << lastRecords;
        EXPECT_NE(notice, std::string::npos) << lastRecords;
        EXPECT_LT(link, notice) << lastRecords;
        // The work of a text that may have written is never reported committed.
        const SQLRETURN committed = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        const std::string r = records(SQL_HANDLE_DBC, dbc);
        if (c.reads) {
            EXPECT_EQ(committed, SQL_SUCCESS) << r;
        } else {
            EXPECT_EQ(committed, SQL_ERROR) << ranRecords;
            EXPECT_EQ(r.substr(0, 5), "40001") << r;
            EXPECT_NE(r.find("changes are lost"), std::string::npos) << r;
        }
    }
    // The primary's transaction ended with it: nothing of it is in the file.
    EXPECT_EQ(count(c), "0") << ranRecords;
}

// Every text both ways in FailoverMode 2, run directly; a prepared statement
// with a write that starts with WITH, a batch that starts with a query and a
// WITH that reads, and FailoverMode 1 with the first and the last (each case
// starts a stand-in again or fails over: the table stays short).
INSTANTIATE_TEST_SUITE_P(FailoverWrites, FailoverTexts,
                         ::testing::Combine(::testing::ValuesIn(kTexts),
                                            ::testing::Values(Loss::Transaction, Loss::Answer), ::testing::Values(2),
                                            ::testing::Values(false)),
                         textCaseName);
INSTANTIATE_TEST_SUITE_P(FailoverWritesPrepared, FailoverTexts,
                         ::testing::Combine(::testing::Values(kTexts[0], kTexts[4], kTexts[11]),
                                            ::testing::Values(Loss::Transaction, Loss::Answer), ::testing::Values(2),
                                            ::testing::Values(true)),
                         textCaseName);
INSTANTIATE_TEST_SUITE_P(FailoverWritesMode1, FailoverTexts,
                         ::testing::Combine(::testing::Values(kTexts[0], kTexts[11]),
                                            ::testing::Values(Loss::Transaction, Loss::Answer), ::testing::Values(1),
                                            ::testing::Bool()),
                         textCaseName);

// A prepared text run once cleanly, then again with the answer cut: what it
// may have written is read long after its preparation, and decides as well.
class FailoverTextsRunTwice : public FailoverTexts {};

TEST_P(FailoverTextsRunTwice, TheSecondExecutionIsJudgedByThePreparedText)
{
    const auto& [c, loss, mode, prepared] = GetParam();
    ASSERT_EQ(loss, Loss::Answer);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(connectFailover(";FailoverMode=" + std::to_string(mode)), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    ASSERT_TRUE(stmt != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)c.sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << records(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Another statement between the two executions.
    ASSERT_EQ(value(dbc, "SELECT 'between'"), "between");
    primary->get("/standin/fault?add=drop:execute");
    const SQLRETURN ran = SQLExecute(stmt);
    const std::string ranRecords = records(SQL_HANDLE_STMT, stmt);
    const long runs = executions(alternate, std::strlen(c.sql));
    if (c.reads && mode == 2) {
        EXPECT_TRUE(SQL_SUCCEEDED(ran)) << ranRecords;
        EXPECT_EQ(runs, 1) << ranRecords;
    } else {
        EXPECT_EQ(ran, SQL_ERROR) << ranRecords;
        EXPECT_NE(ranRecords.find("08S01"), std::string::npos) << ranRecords;
        EXPECT_EQ(runs, 0) << ranRecords << alternate->get("/standin/received");
    }
    // Once per execution on the primary, never again on the alternate.
    EXPECT_EQ(count(c), std::to_string(2 * c.rows)) << ranRecords;
}

INSTANTIATE_TEST_SUITE_P(FailoverWritesTwice, FailoverTextsRunTwice,
                         ::testing::Combine(::testing::Values(kTexts[0], kTexts[4], kTexts[10], kTexts[11]),
                                            ::testing::Values(Loss::Answer), ::testing::Values(1, 2),
                                            ::testing::Values(true)),
                         textCaseName);

// A commit that ends the statement's cursor (a service whose commit deletes
// cursors, with prepared statements kept by WORKAROUNDS 0x1: the commit
// closes them): the failover history says prepared, so a later failover
// runs nothing the commit ended.
TEST_F(FailoverTexts, ACommitLeavesNoExecutionToReplay)
{
    struct InfoReset {
        std::vector<StandInProcess*> servers;
        ~InfoReset()
        {
            for (StandInProcess* s : servers)
                s->get("/standin/info?reset=1");
        }
    } reset{{primary, alternate}};
    // No cursor survives a commit: bits 56 to 59 clear.
    for (StandInProcess* s : reset.servers)
        ASSERT_NE(s->get("/standin/info?set=bit:56%3D0&set=bit:57%3D0&set=bit:58%3D0&set=bit:59%3D0"), "");
    ASSERT_EQ(connectFailover(";FailoverMode=2;WORKAROUNDS=1"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    SQLUSMALLINT behaviour = 99;
    ASSERT_EQ(SQLGetInfo(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr), SQL_SUCCESS);
    ASSERT_EQ(behaviour, SQL_CB_CLOSE);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    // A text long enough that no other request of the test is as long.
    const std::string sql = "SELECT COUNT(*) AS rows_of_the_table_that_the_commit_closed_the_cursor_of FROM fo_texts "
                            "WHERE v IS NULL OR v IS NOT NULL OR v = 1234567890 OR v = 987654321";
    SQLHSTMT stmt = newStatement();
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    // The cursor is gone with the commit.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    alternate->get("/standin/received?clear=1");
    primary->get("/standin/down?set=1");
    // Another statement meets the lost server; the transaction only read.
    EXPECT_EQ(value(dbc, "SELECT 'moved'"), "moved") << lastRecords;
    EXPECT_EQ(logins(*alternate), 1);
    EXPECT_EQ(executions(alternate, sql.size()), 0) << alternate->get("/standin/received");
    // The statement is prepared on the new server and runs once, when asked,
    // with the notice that it moved.
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).substr(0, 5), "01000") << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER n = -1;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(executions(alternate, sql.size()), 1) << alternate->get("/standin/received");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
}

// ---- the event history stays as long as the attributes are many ----

TEST_F(FailoverHosts, RepeatedSettingsReplayOnce)
{
    ASSERT_EQ(connectFailover(";FailoverMode=2"), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                    reinterpret_cast<SQLPOINTER>(i % 2 == 0 ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON),
                                    0),
                  SQL_SUCCESS);
    SQLHSTMT stmt = newStatement();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(i % 7)), 0),
                  SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(3)), 0),
              SQL_SUCCESS);
    primary->get("/standin/down?set=1");
    const char* sql = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10) SELECT n FROM c";
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(logins(*alternate), 1);
    // The last settings hold on the other host: autocommit on (no transaction
    // request needed for it beyond one), at most 3 rows.
    EXPECT_LE(received(alternate, "transaction"), 1);
    int rows = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ++rows;
    EXPECT_EQ(rows, 3);
    SQLULEN autocommit = 0;
    ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_ON);
}

}  // namespace

#endif
