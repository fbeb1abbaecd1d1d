// The edges of failover through the unixODBC manager, against stand-ins on
// two loopback hosts (primary 127.0.0.2, alternate 127.0.0.1) that share one
// database file: a write hidden behind names quoted the way another dialect
// quotes them, a result lost in the middle (failover off and on) and the
// close and the next statement after it, and what a load-balanced or
// preconnected connect leaves: one packet log per connection, and the
// warning that names the server reached only when the first try failed.
#ifdef KO_STANDIN_BINARY

#include <dirent.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "dm_fixture.h"
#include "failover_texts.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::logins;
using dmfixture::records;

class FailoverEdges : public dmfixture::TwoHostsTest {
protected:
    static void SetUpTestSuite() { startHosts(kStandIn, "/tmp/ko_failover_edges_XXXXXX"); }
    static void TearDownTestSuite() { stopHosts(); }
};

// ---- names quoted the way another dialect quotes them ----

// The stand-in reads [..] and `..` as quoted names, as SQLite does; the
// service's quotes are the apostrophe and the double quote.  Read with those
// alone, each batch below is one query whose apostrophe quotes the rest.
// SQLite also reads a parameter name (":a", "@a") with a parenthesis up to
// its ")": the quote or comment that opens inside it quotes nothing there.
struct QuotedTextCase {
    const char* name;
    const char* sql;
    bool reads;
    int rows;    // rows of 4246 the text leaves when it ran once
    int params;  // "?" markers the driver counts (each bound to 1)
};

const QuotedTextCase kQuotedTexts[] = {
    {"BracketedNameHidesInsert", "SELECT 1 AS [x'y]; INSERT INTO fe_texts VALUES (4246); -- '", false, 1, 0},
    {"BackQuotedNameHidesInsert", "SELECT 1 AS `x'y`; INSERT INTO fe_texts VALUES (4246); -- '", false, 1, 0},
    {"ColonNameHidesInsert", "SELECT :a(?') ; INSERT INTO fe_texts VALUES (4246); -- ')", false, 1, 1},
    {"AtNameHidesInsert", "SELECT @a(?/*) ; INSERT INTO fe_texts VALUES (4246); -- */)", false, 1, 1},
    {"ColonNameBeforeDoubleQuoteHidesInsert", "SELECT :a(?\") ; INSERT INTO fe_texts VALUES (4246); -- \")", false, 1,
     1},
    // The same name in the service's double quotes is one query indeed.
    {"DoubleQuotedNameReads", "SELECT 4246 AS \"x'y\" FROM fe_texts WHERE v = -1 OR v IS NULL -- '", true, 0, 0},
    // And so is a query whose one parameter is a "?" alone.
    {"MarkerReads", "SELECT 4246 AS \"x'y\" FROM fe_texts WHERE v = ? -- '", true, 0, 1},
    // ODBC's escape clauses go to the service as written and it expands
    // them: a clause whose contents read is part of the query, a call or a
    // keyword it does not know is not, and a batch inside a clause writes.
    {"EscapeFunctionReads", "SELECT {fn UCASE('a')} AS u FROM fe_texts WHERE v = -1 OR v IS NULL", true, 0, 0},
    {"NestedEscapeFunctionsRead", "SELECT {fn UCASE({fn LCASE('a')})} AS u FROM fe_texts WHERE v = -1 OR v IS NULL",
     true, 0, 0},
    {"EscapeDateReads", "SELECT {d '2024-01-01'} AS d FROM fe_texts WHERE v = -1 OR v IS NULL", true, 0, 0},
    {"EscapeTimestampInWhereReads", "SELECT v FROM fe_texts WHERE v = -1 AND {ts '2024-01-01 10:00:00'} IS NOT NULL",
     true, 0, 0},
    {"EscapeOuterJoinReads", "SELECT a.v FROM {oj fe_texts a LEFT OUTER JOIN fe_texts b ON a.v = b.v} WHERE a.v = -1",
     true, 0, 0},
    {"EscapeLikeEscapeReads", "SELECT v FROM fe_texts WHERE 'a%' LIKE 'a!%' {escape '!'} AND v = -1", true, 0, 0},
    {"EscapeCallReported", "{call fe_proc(4246)}", false, 0, 0},
    {"EscapeCallWithReturnReported", "{?= call fe_proc(4246)}", false, 0, 1},
    {"UnknownEscapeReported", "SELECT {x 4246} AS x FROM fe_texts WHERE v = -1", false, 0, 0},
    {"EscapeFunctionHidesInsert", "SELECT {fn UCASE('a'); INSERT INTO fe_texts VALUES (4246)}", false, 1, 0},
};

// The quoted texts as cases of the failover texts' test (test_failover_hosts_dm.cpp),
// each counted by the rows of its mark in its own table.
std::vector<dmfixture::TextCase> asTexts(const std::vector<QuotedTextCase>& quoted)
{
    std::vector<dmfixture::TextCase> cases;
    for (const QuotedTextCase& q : quoted)
        cases.push_back({q.name, q.sql, q.reads, q.rows, "SELECT COUNT(*) FROM fe_texts WHERE v = 4246", q.params});
    return cases;
}

// The texts that may have written.
std::vector<QuotedTextCase> hiddenWrites()
{
    std::vector<QuotedTextCase> out;
    for (const QuotedTextCase& c : kQuotedTexts)
        if (!c.reads)
            out.push_back(c);
    return out;
}

using dmfixture::FailoverTexts;
using dmfixture::Loss;

INSTANTIATE_TEST_SUITE_P(QuotedNamesMode2, FailoverTexts,
                         ::testing::Combine(::testing::ValuesIn(asTexts({std::begin(kQuotedTexts),
                                                                         std::end(kQuotedTexts)})),
                                            ::testing::Values(Loss::Transaction, Loss::Answer), ::testing::Values(2),
                                            ::testing::Bool()),
                         dmfixture::textCaseName);
INSTANTIATE_TEST_SUITE_P(QuotedNamesMode1, FailoverTexts,
                         ::testing::Combine(::testing::ValuesIn(asTexts(hiddenWrites())),
                                            ::testing::Values(Loss::Transaction, Loss::Answer), ::testing::Values(1),
                                            ::testing::Values(false)),
                         dmfixture::textCaseName);

// ---- a result lost in the middle: the close is local ----

// How the primary goes: its process ends (the next request cannot connect),
// or it answers the headers of every request and drops the body (the answer
// is cut while it is received).
enum class Gone { Killed, Cut };

typedef std::tuple<int, Gone> LostParam;

// 3,000 rows, 20 an answer (MaxFetchRows=20): the 21st needs the service.
const char* const kRows =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000) SELECT n FROM c";

class FailoverEdgesLostResult : public FailoverEdges, public ::testing::WithParamInterface<LostParam> {
protected:
    void SetUp() override
    {
        FailoverEdges::SetUp();
        ASSERT_NE(dmfixture::exec(side, "CREATE TABLE IF NOT EXISTS fe_lost (v INTEGER)"), SQL_ERROR);
        ASSERT_NE(dmfixture::exec(side, "DELETE FROM fe_lost"), SQL_ERROR);
    }
    void lose(Gone how)
    {
        if (how == Gone::Killed)
            killPrimary();
        else
            primary->get("/standin/down?set=1");
    }
};

TEST_P(FailoverEdgesLostResult, TheCloseSucceedsAndTheHandleRunsTheNextStatement)
{
    const auto& [mode, how] = GetParam();
    // Without failover the handle is on the primary alone.
    const std::string extra = ";MaxFetchRows=20;FailoverMode=" + std::to_string(mode);
    ASSERT_EQ(mode == 0 ? connect(dbc, text(kPrimaryHost, primaryPort, extra)) : connectFailover(extra), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = newStatement();
    if (mode == 2) {
        // A transaction that wrote: the read is not run again elsewhere.
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(dmfixture::exec(dbc, "INSERT INTO fe_lost VALUES (1)"), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)kRows, SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER n = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, &indicator), SQL_SUCCESS);
    for (int i = 1; i <= 20; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << i;
        ASSERT_EQ(n, i);
    }
    lose(how);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    const std::string lost = records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(lost.substr(0, 5), "08S01") << lost;
    // A cut answer is a failure to receive: its record names no connect
    // failure ("connect to ..."), and says the answer was lost.
    if (how == Gone::Cut) {
        const std::string first = lost.substr(0, lost.find('\n'));
        EXPECT_EQ(first.find("onnect to"), std::string::npos) << lost;
        EXPECT_NE(first.find("lost before its answer was read whole"), std::string::npos) << lost;
    }
    if (mode != 0) {
        EXPECT_NE(lost.find("40001"), std::string::npos) << lost;
    } else {
        // The next fetch says the link is lost, not that an answer was malformed.
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        const std::string again = records(SQL_HANDLE_STMT, stmt);
        EXPECT_NE(again.find("08S01"), std::string::npos) << again;
        EXPECT_NE(again.find("The connection to the server was lost."), std::string::npos) << again;
        EXPECT_EQ(again.find("end token"), std::string::npos) << again;
    }
    // The close is the driver's own: it succeeds and posts nothing.
    const bool closeCursor = mode == 1;
    const SQLRETURN closed = closeCursor ? SQLCloseCursor(stmt) : SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(closed, SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt), "") << "close";
    // Closed for the manager too: a second close is a cursor state error
    // (SQLCloseCursor) or nothing at all (SQLFreeStmt).
    if (closeCursor) {
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
        EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).substr(0, 5), "24000") << records(SQL_HANDLE_STMT, stmt);
    }
    const char* next = "SELECT 4247";
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)next, SQL_NTS);
    std::string r = records(SQL_HANDLE_STMT, stmt);
    if (mode == 0) {
        // The next call that needs the service reports the lost link: the
        // manager passed it on (no 24000, no HY010).
        EXPECT_EQ(rc, SQL_ERROR) << r;
        EXPECT_EQ(r.substr(0, 5), "08S01") << r;
        if (how == Gone::Killed) {
            startPrimary();
            ASSERT_EQ(primary->port, primaryPort);
            return;
        }
        primary->get("/standin/down?set=0");
        rc = SQLExecDirect(stmt, (SQLCHAR*)next, SQL_NTS);
        r = records(SQL_HANDLE_STMT, stmt);
    }
    // The same handle runs the next statement (on the alternate with failover).
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << r;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(n, 4247);
    EXPECT_EQ(logins(*alternate), mode == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailoverEdgesLostResult,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(Gone::Killed, Gone::Cut)),
                         [](const ::testing::TestParamInfo<LostParam>& i) {
                             return "Mode" + std::to_string(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) == Gone::Killed ? "_Killed" : "_Cut");
                         });

// ---- one failed exchange is no lost link ----

// How another statement's exchange fails while a paged result stays open:
// the primary drops that one answer and serves on, or its process ends.
enum class Failed { DroppedAnswer, Killed };

class FailoverEdgesOtherFailure : public FailoverEdges, public ::testing::WithParamInterface<Failed> {};

// Without failover, on the primary alone: a dropped answer leaves a service
// that goes on serving, so the close of the paged result still asks it to
// clear that execution; a service that cannot be reached gets no such
// request, and the close is the driver's own.  Either way the close
// succeeds and posts nothing; after the dropped answer the handle runs the
// next statement.
TEST_P(FailoverEdgesOtherFailure, ACloseAsksTheServiceToClearUnlessItCannotBeReached)
{
    const Failed how = GetParam();
    ASSERT_EQ(connect(dbc, text(kPrimaryHost, primaryPort, ";MaxFetchRows=20")), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    SQLHSTMT paged = newStatement();
    SQLHSTMT other = newStatement();
    ASSERT_TRUE(paged != SQL_NULL_HANDLE && other != SQL_NULL_HANDLE);
    ASSERT_EQ(SQLExecDirect(paged, (SQLCHAR*)kRows, SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, paged);
    ASSERT_EQ(SQLFetch(paged), SQL_SUCCESS) << records(SQL_HANDLE_STMT, paged);

    if (how == Failed::DroppedAnswer)
        primary->get("/standin/fault?add=drop:execute");
    else
        killPrimary();
    EXPECT_EQ(SQLExecDirect(other, (SQLCHAR*)"SELECT 4248", SQL_NTS), SQL_ERROR);
    const std::string lost = records(SQL_HANDLE_STMT, other);
    EXPECT_EQ(lost.substr(0, 5), "08S01") << lost;

    if (how == Failed::DroppedAnswer)
        primary->get("/standin/received?clear=1");
    EXPECT_EQ(SQLFreeStmt(paged, SQL_CLOSE), SQL_SUCCESS) << records(SQL_HANDLE_STMT, paged);
    EXPECT_EQ(records(SQL_HANDLE_STMT, paged), "") << "close";
    if (how == Failed::Killed) {
        startPrimary();
        ASSERT_EQ(primary->port, primaryPort);
        return;
    }
    const std::string log = primary->get("/standin/received");
    EXPECT_NE(log.find("GET clear "), std::string::npos) << log;
    ASSERT_EQ(SQLExecDirect(paged, (SQLCHAR*)"SELECT 4249", SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, paged);
    SQLINTEGER n = 0;
    ASSERT_EQ(SQLBindCol(paged, 1, SQL_C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(paged), SQL_SUCCESS) << records(SQL_HANDLE_STMT, paged);
    EXPECT_EQ(n, 4249);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailoverEdgesOtherFailure,
                         ::testing::Values(Failed::DroppedAnswer, Failed::Killed),
                         [](const ::testing::TestParamInfo<Failed>& i) {
                             return std::string(i.param == Failed::DroppedAnswer ? "DroppedAnswer" : "Killed");
                         });

// ---- load balancing and preconnect: the warning, one packet log each ----

// The files of a folder, with their contents.
std::vector<std::pair<std::string, std::string>> filesOf(const std::string& dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string path = dir + "/" + e->d_name;
            std::ifstream in(path, std::ios::binary);
            files.emplace_back(path, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        }
        closedir(d);
    }
    return files;
}

void removeFolder(const std::string& dir)
{
    for (const auto& f : filesOf(dir))
        unlink(f.first.c_str());
    rmdir(dir.c_str());
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(FailoverEdges, LoadBalancedConnectsKeepOneLogEach)
{
    char pattern[] = "/tmp/ko_fe_lb_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string in =
        text(kPrimaryHost, primaryPort,
             ";LoadBalancing=1;AlternateServers=" + alternates() + ";ENABLEPACKETLOGGING=1;PacketLoggingFilePrefix=" +
                 dir + "/pkt");
    // The start is random: connect until both servers were reached, within a bound.
    const int kConnects = 40;
    int onAlternate = 0;
    int onPrimary = 0;
    for (int i = 0; i < kConnects && (onAlternate < 2 || onPrimary < 2); ++i) {
        const long before = logins(*alternate);
        SQLHDBC h = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &h)));
        EXPECT_TRUE(SQL_SUCCEEDED(connect(h, in))) << records(SQL_HANDLE_DBC, h);
        if (logins(*alternate) > before)
            ++onAlternate;
        else
            ++onPrimary;
        EXPECT_EQ(value(h, "SELECT 'served'"), "served");
        SQLDisconnect(h);
        SQLFreeHandle(SQL_HANDLE_DBC, h);
    }
    EXPECT_GE(onAlternate, 2);
    EXPECT_GE(onPrimary, 2);
    // One log per connect, none empty, each with the one login of its session.
    const auto files = filesOf(dir);
    removeFolder(dir);
    EXPECT_EQ(files.size(), static_cast<size_t>(onAlternate + onPrimary));
    for (const auto& f : files) {
        EXPECT_GT(f.second.size(), 0u) << f.first;
        EXPECT_EQ(occurrences(f.second, "/cloudservice/RirozIre/login"), 1u) << f.first;
    }
}

// ---- load balancing: the warning means "not on the first try" ----

struct BalanceCase {
    const char* name;
    bool primaryRefuses;  // every login the primary gets breaks off
};

class FailoverEdgesBalance : public FailoverEdges, public ::testing::WithParamInterface<BalanceCase> {};

// A load-balanced connect whose first try succeeds is no fallback, whichever
// server the balancing chose; one that needed a second try names the server
// it reached.
TEST_P(FailoverEdgesBalance, OnlyAConnectAfterAFailedTryWarns)
{
    const BalanceCase& c = GetParam();
    if (c.primaryRefuses)
        primary->get("/standin/fault?add=drop:login:*");
    const std::string in =
        text(kPrimaryHost, primaryPort, ";LoadBalancing=1;ConnectionRetryCount=1;AlternateServers=" + alternates());
    const std::string warning = "01000 [Orvane][ODBC Tessaline driver]The connection was made to an alternate server: "
                                "HostName=127.0.0.1:PortNumber=" +
                                std::to_string(alternate->port);
    int firstOnAlternate = 0;
    int firstOnPrimary = 0;
    int afterAFailure = 0;
    for (int i = 0; i < 12; ++i) {
        const long primaryBefore = logins(*primary);
        const long alternateBefore = logins(*alternate);
        SQLHDBC h = SQL_NULL_HANDLE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &h)));
        const SQLRETURN rc = connect(h, in);
        const std::string r = records(SQL_HANDLE_DBC, h);
        const long toPrimary = logins(*primary) - primaryBefore;
        const long toAlternate = logins(*alternate) - alternateBefore;
        if (toPrimary + toAlternate > 1) {
            ++afterAFailure;
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << r;
            EXPECT_EQ(r.substr(0, warning.size()), warning) << r;
        } else {
            ++(toAlternate == 1 ? firstOnAlternate : firstOnPrimary);
            EXPECT_EQ(rc, SQL_SUCCESS) << r;
            EXPECT_EQ(r, "");
        }
        if (c.primaryRefuses) {
            EXPECT_EQ(toAlternate, 1) << r;
        }
        EXPECT_EQ(value(h, "SELECT 'served'"), "served");
        SQLDisconnect(h);
        SQLFreeHandle(SQL_HANDLE_DBC, h);
    }
    if (c.primaryRefuses) {
        EXPECT_GE(afterAFailure, 2);
        EXPECT_EQ(firstOnPrimary, 0);
    } else {
        // The balancing sends first tries to both servers, and none warns.
        EXPECT_EQ(afterAFailure, 0);
        EXPECT_GE(firstOnAlternate, 2);
        EXPECT_GE(firstOnPrimary, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FailoverEdgesBalance,
                         ::testing::Values(BalanceCase{"BothUp", false}, BalanceCase{"PrimaryRefuses", true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FailoverEdges, APreconnectKeepsOneLogPerConnection)
{
    char pattern[] = "/tmp/ko_fe_pre_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    ASSERT_EQ(connectFailover(";FailoverMode=2;FailoverPreconnect=1;ENABLEPACKETLOGGING=1;PacketLoggingFilePrefix=" +
                              dir + "/pkt"),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(logins(*primary), 1);
    EXPECT_EQ(logins(*alternate), 1);
    // The preconnected alternate takes over when the primary goes.
    EXPECT_EQ(value(dbc, "SELECT 'first'"), "first");
    primary->get("/standin/down?set=1");
    EXPECT_EQ(value(dbc, "SELECT 'second'"), "second") << lastRecords;
    EXPECT_EQ(logins(*alternate), 1);
    SQLDisconnect(dbc);
    // The primary's session and the alternate's: two files, neither empty,
    // each with its own login, to its own host.
    const auto files = filesOf(dir);
    removeFolder(dir);
    ASSERT_EQ(files.size(), 2u);
    int toPrimary = 0;
    int toAlternate = 0;
    for (const auto& f : files) {
        EXPECT_GT(f.second.size(), 0u) << f.first;
        EXPECT_EQ(occurrences(f.second, "/cloudservice/RirozIre/login"), 1u) << f.first;
        toPrimary += f.second.find("127.0.0.2:" + std::to_string(primaryPort)) != std::string::npos;
        toAlternate += f.second.find("127.0.0.1:" + std::to_string(alternate->port)) != std::string::npos;
    }
    EXPECT_EQ(toPrimary, 1);
    EXPECT_EQ(toAlternate, 1);
}

}  // namespace

#endif
