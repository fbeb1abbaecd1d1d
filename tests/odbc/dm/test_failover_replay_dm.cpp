// What a failover gives the alternate, through the unixODBC manager against
// two stand-ins that share one database file: the attributes set before the
// connect are the new connection's before its logon, those set after reach
// its session after the logon in the order set, then the statements come
// back as FailoverMode and FailoverGranularity say; a connection-level call
// learns of the move by the notice alone.
#ifdef KO_STANDIN_BINARY

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dm_fixture.h"

namespace {

const char* const kStandIn = KO_STANDIN_BINARY;

using dmfixture::exec;
using dmfixture::logins;
using dmfixture::records;

// The requests a stand-in received, one word each: the action, and for a
// session change what it changed ("autocommit", "isolation", "catalog").
std::vector<std::string> requestWords(const StandInProcess& s)
{
    std::vector<std::string> words;
    std::istringstream lines(s.get("/standin/received?hex=1"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string method, action;
        fields >> method >> action;
        const std::size_t at = line.find(" body=");
        const std::string kind = at == std::string::npos ? "" : line.substr(at + 6, 2);
        if (action == "transaction")
            words.push_back(kind == "38" ? "autocommit" : kind == "3b" ? "isolation" : "transaction " + kind);
        else if (action == "attribute")
            words.push_back("catalog");
        else
            words.push_back(action);
    }
    return words;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// Position of word in words from start, words.size() when absent.
std::size_t find(const std::vector<std::string>& words, const std::string& word, std::size_t start = 0)
{
    for (std::size_t i = start; i < words.size(); ++i)
        if (words[i] == word)
            return i;
    return words.size();
}

struct ReplayCase {
    const char* name;
    int mode;         // FailoverMode
    int granularity;  // FailoverGranularity
    bool midFetch;    // the primary stops while a cursor is read, else between two statements
};

class FailoverReplayBase : public dmfixture::StandInSetTest {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(startStandIns(kStandIn, 2, "/tmp/ko_fo_replay_db_XXXXXX")); }
    static void TearDownTestSuite() { stopStandIns(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openHandles(servers));
        ASSERT_NO_FATAL_FAILURE(prepareSide(base(servers[1]->port),
                                            {"CREATE TABLE IF NOT EXISTS fr_rows (n INTEGER)", "DELETE FROM fr_rows"}));
        ASSERT_TRUE(SQL_SUCCEEDED(exec(side, "INSERT INTO fr_rows WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL "
                                             "SELECT n + 1 FROM c WHERE n < 60) SELECT n FROM c")));
        clearCounts(servers);
    }
    void TearDown() override
    {
        if (stmt != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        StandInSetTest::TearDown();
    }
    static std::string base(int port)
    {
        return "DRIVER={TessaTest};Service=127.0.0.1;HostName=127.0.0.1;PortNumber=" + std::to_string(port) +
               ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw;MaxFetchRows=10";
    }
    static SQLRETURN connect(SQLHDBC h, const std::string& text)
    {
        return SQLDriverConnect(h, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
    // The handle on server 0 with server 1 as its alternate.
    SQLRETURN connectFailover(int mode, int granularity)
    {
        return connect(dbc, base(servers[0]->port) + ";AlternateServers=(HostName=127.0.0.1:PortNumber=" +
                                std::to_string(servers[1]->port) + ");ConnectionRetryDelay=0;FailoverMode=" +
                                std::to_string(mode) + ";FailoverGranularity=" + std::to_string(granularity));
    }
    SQLUINTEGER numberAttribute(SQLINTEGER attribute)
    {
        SQLUINTEGER value = 0;
        EXPECT_EQ(SQLGetConnectAttr(dbc, attribute, &value, 0, nullptr), SQL_SUCCESS) << records(SQL_HANDLE_DBC, dbc);
        return value;
    }

    SQLHSTMT stmt = SQL_NULL_HANDLE;
};

class FailoverReplay : public FailoverReplayBase, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(FailoverReplay, AttributesReachTheAlternateInOrderBeforeItsStatements)
{
    const ReplayCase& c = GetParam();
    // Before the connect: the handle keeps them for every connection it makes.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(8192), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(connectFailover(c.mode, c.granularity))) << records(SQL_HANDLE_DBC, dbc);
    // After: each goes to the session as it is set.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0),
              SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "main", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    const std::vector<std::string> primary = requestWords(*servers[0]);
    EXPECT_LT(find(primary, "catalog", find(primary, "isolation", find(primary, "autocommit", find(primary, "login")))),
              primary.size())
        << joined(primary);

    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // A transaction that has only read: it fails over as autocommit would.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT n FROM fr_rows ORDER BY n", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER n = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, &length), SQL_SUCCESS);
    // A whole block of the answer (MaxFetchRows): the next row is asked of
    // the service.
    for (int row = 1; row <= 10; ++row) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(n, row);
    }
    if (!c.midFetch) {
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    }
    servers[0]->get("/standin/down?set=1");

    const SQLRETURN rc = c.midFetch ? SQLFetch(stmt)
                                    : SQLExecDirect(stmt, (SQLCHAR*)"SELECT n FROM fr_rows WHERE n = 42", SQL_NTS);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    if (c.mode == 0) {
        // No failover of an established connection.
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(r.find("08S01"), std::string::npos) << r;
        EXPECT_EQ(logins(*servers[1]), 0);
        return;
    }
    if (c.mode == 2) {
        // The query that only reads runs again where it stood.
        ASSERT_EQ(rc, SQL_SUCCESS) << r;
        if (!c.midFetch) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        }
        EXPECT_EQ(n, c.midFetch ? 11 : 42);
    } else {
        // The result is lost; the call says the connection moved.
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(r.find("failed over"), std::string::npos) << r;
    }
    EXPECT_EQ(logins(*servers[1]), 1);
    // After the alternate's logon: the session attributes in the order set,
    // before any statement of the application's.
    const std::vector<std::string> words = requestWords(*servers[1]);
    const std::size_t login = find(words, "login");
    const std::size_t autocommit = find(words, "autocommit", login);
    const std::size_t isolation = find(words, "isolation", autocommit);
    const std::size_t catalog = find(words, "catalog", isolation);
    ASSERT_LT(catalog, words.size()) << joined(words);
    // The statement runs again after them (FailoverMode 2), or not at all.
    EXPECT_EQ(find(words, "execute", catalog) < words.size(), c.mode == 2) << joined(words);
    EXPECT_EQ(find(words, "autocommit", catalog), words.size()) << joined(words);
    // Those set before the connect are the new connection's too.
    EXPECT_EQ(numberAttribute(SQL_ATTR_LOGIN_TIMEOUT), 7u);
    EXPECT_EQ(numberAttribute(SQL_ATTR_PACKET_SIZE), 8192u);
    EXPECT_EQ(numberAttribute(SQL_ATTR_AUTOCOMMIT), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
    EXPECT_EQ(numberAttribute(SQL_ATTR_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
    SQLCHAR text[32] = {};
    SQLINTEGER textLength = 0;
    ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &textLength), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "main");
}

std::vector<ReplayCase> replayCases()
{
    static const char* const kNames[3][4][2] = {
        {{"Mode0Between", "Mode0MidFetch"}, {}, {}, {}},
        {{"Mode1Granularity0Between", "Mode1Granularity0MidFetch"},
         {"Mode1Granularity1Between", "Mode1Granularity1MidFetch"},
         {"Mode1Granularity2Between", "Mode1Granularity2MidFetch"},
         {"Mode1Granularity3Between", "Mode1Granularity3MidFetch"}},
        {{"Mode2Granularity0Between", "Mode2Granularity0MidFetch"},
         {"Mode2Granularity1Between", "Mode2Granularity1MidFetch"},
         {"Mode2Granularity2Between", "Mode2Granularity2MidFetch"},
         {"Mode2Granularity3Between", "Mode2Granularity3MidFetch"}}};
    std::vector<ReplayCase> cases;
    for (int mode = 0; mode <= 2; ++mode)
        for (int granularity = 0; granularity <= (mode == 0 ? 0 : 3); ++granularity)
            for (int mid = 0; mid <= 1; ++mid)
                cases.push_back({kNames[mode][granularity][mid], mode, granularity, mid != 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, FailoverReplay, ::testing::ValuesIn(replayCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// A connection-level call that meets the lost link: after the move its
// diagnostics hold the notice alone, not the link failure it recovered from.
class FailoverReplayNotice : public FailoverReplay {};

TEST_P(FailoverReplayNotice, ConnectionCallReportsOnlyTheMove)
{
    ASSERT_TRUE(SQL_SUCCEEDED(connectFailover(GetParam().mode, GetParam().granularity)))
        << records(SQL_HANDLE_DBC, dbc);
    servers[0]->get("/standin/down?set=1");
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "main", SQL_NTS), SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(state)), "40001") << text;
    EXPECT_NE(std::string(reinterpret_cast<char*>(text)).find("failed over"), std::string::npos) << text;
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 2, state, &native, text, sizeof text, &length), SQL_NO_DATA)
        << records(SQL_HANDLE_DBC, dbc);
    // The handle works on, on the alternate.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "main", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(logins(*servers[1]), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailoverReplayNotice,
                         ::testing::Values(ReplayCase{"Mode1", 1, 0, false}, ReplayCase{"Mode2", 2, 2, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Rows that changed on the way: granularity 2 wants the same rows or none,
// so the new connection is cut off and the handle fails over no more; the
// others leave the statement prepared with 40003 and go on failing over.
class FailoverReplayMismatch : public FailoverReplay {};

TEST_P(FailoverReplayMismatch, ChangedRowUnderEachGranularity)
{
    const bool closes = GetParam().granularity == 2;
    ASSERT_TRUE(SQL_SUCCEEDED(connectFailover(2, GetParam().granularity))) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT n FROM fr_rows ORDER BY n", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    for (int row = 1; row <= 10; ++row)
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(side, "UPDATE fr_rows SET n = 1000 WHERE n = 2")));
    servers[0]->get("/standin/down?set=1");
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    // The state as records() writes it: a port number may read 40003 too.
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    if (closes) {
        EXPECT_NE(r.find("08S01"), std::string::npos) << r;
        EXPECT_NE(r.find("the connection is closed"), std::string::npos) << r;
        EXPECT_EQ(r.find("40003 ["), std::string::npos) << r;
    } else {
        EXPECT_NE(r.find("40003 ["), std::string::npos) << r;
    }
    // The next lost link: failed over again, or not at all once cut off.
    servers[0]->get("/standin/down?set=0");
    servers[1]->get("/standin/down?set=1");
    SQLHSTMT other = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    const SQLRETURN rc = SQLExecDirect(other, (SQLCHAR*)"SELECT 1", SQL_NTS);
    const std::string again = records(SQL_HANDLE_STMT, other);
    if (closes) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(again.find("08S01"), std::string::npos) << again;
        EXPECT_EQ(again.find("failed over"), std::string::npos) << again;
    } else {
        // Back to the primary: the handle still names it first.
        EXPECT_EQ(rc, SQL_SUCCESS) << again;
        EXPECT_EQ(logins(*servers[0]), 2);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

INSTANTIATE_TEST_SUITE_P(Granularity, FailoverReplayMismatch,
                         ::testing::Values(ReplayCase{"Granularity0", 2, 0, true},
                                           ReplayCase{"Granularity2", 2, 2, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- what the application set after the execute ----

// Set on the statement after its SELECT ran: a query time-out, a maximum
// length, or the result persisted as an XML document (a static cursor).
enum class SetAfter { QueryTimeout, MaxLength, XmlDocument };
// What meets the lost primary: another statement's execution, or the
// statement's own fetch of the next page.
enum class MetBy { Another, Itself };

typedef std::tuple<SetAfter, int, MetBy> AfterParam;  // with the FailoverGranularity, FailoverMode 2

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder for the persisted document, and the statement's settings.
class FailoverReplayDocument : public FailoverReplayBase {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FailoverReplayBase::SetUp());
        char folder[] = "/tmp/ko_fo_after_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
    }
    void TearDown() override
    {
        std::remove(document().c_str());
        rmdir(dir.c_str());
        FailoverReplayBase::TearDown();
    }
    std::string document() const { return dir + "/rows.xml"; }
    // The statement's result persisted into document() (attribute 1053):
    // written gets the document, which holds the 60 rows, and the file is
    // removed, for a failover's rebuild to write again.  A failure is fatal.
    void persistResult(std::string* written)
    {
        const std::string path = document();
        std::vector<SQLWCHAR> name(path.begin(), path.end());
        name.push_back(0);
        ASSERT_EQ(SQLSetStmtAttrW(stmt, 1053, name.data(), SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        *written = slurp(document());
        ASSERT_NE(written->find(">60<"), std::string::npos) << *written;
        ASSERT_EQ(std::remove(document().c_str()), 0);
    }
    SQLULEN statementAttribute(SQLINTEGER attribute)
    {
        SQLULEN value = 0;
        EXPECT_EQ(SQLGetStmtAttr(stmt, attribute, &value, 0, nullptr), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
        return value;
    }

    std::string dir;
};

class FailoverReplayAfterExecute : public FailoverReplayDocument, public ::testing::WithParamInterface<AfterParam> {};

TEST_P(FailoverReplayAfterExecute, SettingComesBackAfterTheRebuild)
{
    const auto& [what, granularity, metBy] = GetParam();
    ASSERT_TRUE(SQL_SUCCEEDED(connectFailover(2, granularity))) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    if (what == SetAfter::XmlDocument) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
    }
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT n FROM fr_rows ORDER BY n", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER n = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, &length), SQL_SUCCESS);
    // A whole answer page (MaxFetchRows): the next row is asked of the service.
    for (int row = 1; row <= 10; ++row) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(n, row);
    }
    std::string written;
    switch (what) {
    case SetAfter::QueryTimeout:
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(statementAttribute(SQL_ATTR_QUERY_TIMEOUT), 7u);
        break;
    case SetAfter::MaxLength:
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(statementAttribute(SQL_ATTR_MAX_LENGTH), 3u);
        break;
    case SetAfter::XmlDocument:
        ASSERT_NO_FATAL_FAILURE(persistResult(&written));
        break;
    }
    servers[0]->get("/standin/down?set=1");

    if (metBy == MetBy::Another) {
        SQLHSTMT other = newStatement();
        ASSERT_TRUE(other != SQL_NULL_HANDLE);
        EXPECT_EQ(SQLExecDirect(other, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, other);
    } else {
        // Its call is made again on the new server and reads on.
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(n, 11);
    }
    ASSERT_EQ(logins(*servers[1]), 1);
    // The rows the statement has read, and what it set: the next row is
    // asked of the service, the setting read back.
    int expected = metBy == MetBy::Itself ? 12 : 11;
    const auto settingIsBack = [&](const char* after) {
        SCOPED_TRACE(after);
        switch (what) {
        case SetAfter::QueryTimeout: EXPECT_EQ(statementAttribute(SQL_ATTR_QUERY_TIMEOUT), 7u); break;
        case SetAfter::MaxLength: EXPECT_EQ(statementAttribute(SQL_ATTR_MAX_LENGTH), 3u); break;
        case SetAfter::XmlDocument: {
            struct stat st;
            ASSERT_EQ(stat(document().c_str(), &st), 0) << "the document was not written again";
            EXPECT_EQ(slurp(document()), written);
            std::remove(document().c_str());
            break;
        }
        }
    };
    // Granularity 0 and 1 leave the cursor of a statement that did not meet
    // the loss to its next call, which rebuilds it first.
    const auto nextCallRebuilds = [&] {
        if (granularity == 2)
            return;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(n, expected);
        ++expected;
    };
    if (metBy == MetBy::Another)
        nextCallRebuilds();
    settingIsBack("the first failover");
    // The replay recorded it on the new connection: a second failover, back
    // to the primary, brings it back again.
    servers[0]->get("/standin/down?set=0");
    servers[1]->get("/standin/down?set=1");
    SQLHSTMT again = newStatement();
    ASSERT_TRUE(again != SQL_NULL_HANDLE);
    EXPECT_EQ(SQLExecDirect(again, (SQLCHAR*)"SELECT 2", SQL_NTS), SQL_SUCCESS) << records(SQL_HANDLE_STMT, again);
    EXPECT_EQ(logins(*servers[0]), 2);
    nextCallRebuilds();
    settingIsBack("the second failover");
    // The cursor stands where it stood: the rows follow to the end.
    SQLRETURN rc = SQL_SUCCESS;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
        EXPECT_EQ(n, expected);
        ++expected;
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(expected, 61);
}

std::string afterName(const ::testing::TestParamInfo<AfterParam>& i)
{
    static const char* const what[] = {"QueryTimeout", "MaxLength", "XmlDocument"};
    return std::string(what[static_cast<int>(std::get<0>(i.param))]) + "_Granularity" +
           std::to_string(std::get<1>(i.param)) + (std::get<2>(i.param) == MetBy::Itself ? "_Itself" : "_Another");
}

std::vector<AfterParam> afterCases()
{
    std::vector<AfterParam> cases;
    for (SetAfter what : {SetAfter::QueryTimeout, SetAfter::MaxLength, SetAfter::XmlDocument})
        for (int granularity = 0; granularity <= 2; ++granularity)
            for (MetBy by : {MetBy::Another, MetBy::Itself})
                // A static cursor holds its whole result from the execute
                // on: its own fetch never meets the loss.
                if (!(what == SetAfter::XmlDocument && by == MetBy::Itself))
                    cases.emplace_back(what, granularity, by);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Settings, FailoverReplayAfterExecute, ::testing::ValuesIn(afterCases()), afterName);

// ---- a cursor left to its next call, through one failover or two ----

// FailoverGranularity, what meets each loss, how many failovers (the first
// from the primary to the alternate, the second back), whether the rows
// changed before the last one, whether the application closes the cursor
// before its next call, and whether the statement's own fetch meets the
// last loss (the rebuild its entrance owes meets it).  The statement makes no call between the
// failovers: what the first replayed for it is on the alternate's history
// at once, so that the second replays it again.
struct OwedCase {
    int granularity;
    MetBy metBy;
    int failovers;
    bool rowsChanged;
    bool closedFirst = false;
    bool lastByItself = false;
};

class FailoverReplayOwedCursor : public FailoverReplayDocument, public ::testing::WithParamInterface<OwedCase> {};

TEST_P(FailoverReplayOwedCursor, CursorAndSettingsComeBackAfterEveryFailover)
{
    const OwedCase& c = GetParam();
    ASSERT_TRUE(SQL_SUCCEEDED(connectFailover(2, c.granularity))) << records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // A static cursor holds its whole result from the execute on, so its
    // own fetch never meets the loss: persisted only where another call
    // meets it.
    const bool persisted = c.metBy == MetBy::Another;
    if (persisted) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                  SQL_SUCCESS)
            << records(SQL_HANDLE_STMT, stmt);
    }
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT n FROM fr_rows ORDER BY n", SQL_NTS), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    SQLINTEGER n[2] = {};
    SQLLEN lengths[2] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, n, 0, lengths), SQL_SUCCESS);
    int next = 1;  // the first row of the next rowset
    const auto fetchOn = [&](const std::string& what) {
        const SQLRETURN rc = SQLFetch(stmt);
        EXPECT_EQ(rc, SQL_SUCCESS) << what << ": " << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(n[0], next) << what;
        EXPECT_EQ(n[1], next + 1) << what;
        next += 2;
    };
    // Once, or to the end of the first answer page (MaxFetchRows): the
    // statement's next fetch then asks the service.
    for (int i = 0; i < (persisted ? 1 : 5); ++i)
        fetchOn("a fetch on the primary");
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS)
        << records(SQL_HANDLE_STMT, stmt);
    std::string written;
    if (persisted) {
        ASSERT_NO_FATAL_FAILURE(persistResult(&written));
    }

    const auto failOver = [&](int f) {
        StandInProcess* lost = servers[f % 2];
        StandInProcess* reached = servers[(f + 1) % 2];
        const long before = logins(*reached);
        // The side handle reaches the database through the alternate.
        if (c.rowsChanged && f + 1 == c.failovers) {
            ASSERT_TRUE(SQL_SUCCEEDED(exec(side, "UPDATE fr_rows SET n = 1000 WHERE n = 2")));
        }
        reached->get("/standin/down?set=0");
        lost->get("/standin/down?set=1");
        if (c.metBy == MetBy::Another && !(c.lastByItself && f + 1 == c.failovers)) {
            SQLHSTMT other = newStatement();
            ASSERT_TRUE(other != SQL_NULL_HANDLE);
            EXPECT_EQ(SQLExecDirect(other, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_SUCCESS)
                << records(SQL_HANDLE_STMT, other);
            SQLFreeHandle(SQL_HANDLE_STMT, other);
        } else {
            // Read on until a fetch needs the service: that call is made
            // again on the new server and returns its rows.
            for (int i = 0; i < 8 && logins(*reached) == before; ++i)
                fetchOn("failover " + std::to_string(f + 1));
        }
        ASSERT_EQ(logins(*reached), before + 1) << "failover " << f + 1;
    };
    for (int f = 0; f < c.failovers; ++f)
        ASSERT_NO_FATAL_FAILURE(failOver(f));

    if (c.closedFirst) {
        // Closed before the call that would rebuild it: the settings stay,
        // the cursor is given up, and no later failover brings it back.
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(statementAttribute(SQL_ATTR_QUERY_TIMEOUT), 7u);
        EXPECT_EQ(statementAttribute(SQL_ATTR_MAX_LENGTH), 3u);
        EXPECT_EQ(statementAttribute(SQL_ATTR_ROW_ARRAY_SIZE), 2u);
        struct stat st;
        EXPECT_NE(stat(document().c_str(), &st), 0) << "a closed cursor's document was written";
        ASSERT_NO_FATAL_FAILURE(failOver(c.failovers));
        // Nothing of it was lost this time: the move is a notice.
        SQLULEN timeout = 0;
        EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).substr(0, 5), "01000") << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(timeout, 7u);
        const SQLRETURN run = SQLExecDirect(stmt, (SQLCHAR*)"SELECT n FROM fr_rows WHERE n > 50 ORDER BY n", SQL_NTS);
        const std::string r = records(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(run)) << r;
        EXPECT_EQ(r.find("24000"), std::string::npos) << r;
        next = 51;
        for (int i = 0; i < 5; ++i)
            fetchOn("the new result");
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_NE(stat(document().c_str(), &st), 0) << "a closed cursor's document was written";
        return;
    }

    // The statement's next call rebuilds what it owes: its rows read on,
    // or, where the rows it had read are not there any more, the loss.
    const SQLRETURN rc = SQLFetch(stmt);
    const std::string r = records(SQL_HANDLE_STMT, stmt);
    if (c.rowsChanged) {
        EXPECT_EQ(rc, SQL_ERROR) << r;
        EXPECT_NE(r.find("40003 ["), std::string::npos) << r;
    } else {
        EXPECT_EQ(rc, SQL_SUCCESS) << r;
        EXPECT_EQ(n[0], next);
        EXPECT_EQ(n[1], next + 1);
        next += 2;
    }
    // The settings of either side of the execute, whatever became of it.
    EXPECT_EQ(statementAttribute(SQL_ATTR_QUERY_TIMEOUT), 7u);
    EXPECT_EQ(statementAttribute(SQL_ATTR_MAX_LENGTH), 3u);
    EXPECT_EQ(statementAttribute(SQL_ATTR_ROW_ARRAY_SIZE), 2u);
    if (persisted) {
        // Written again from the rebuilt cursor, never from rows found
        // different.
        struct stat st;
        if (c.rowsChanged) {
            EXPECT_NE(stat(document().c_str(), &st), 0) << slurp(document());
        } else {
            ASSERT_EQ(stat(document().c_str(), &st), 0) << "the document was not written again";
            EXPECT_EQ(slurp(document()), written);
        }
    }
    if (c.rowsChanged) {
        // The result is gone: a further result is not there either, and
        // the calls say so until the cursor is closed.
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR) << "call " << call;
            const std::string more = records(SQL_HANDLE_STMT, stmt);
            EXPECT_NE(more.find("40003 ["), std::string::npos) << more;
        }
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
        return;
    }
    // The cursor stands where it stood: the rows follow to the end.
    SQLRETURN more = SQL_SUCCESS;
    while ((more = SQLFetch(stmt)) == SQL_SUCCESS) {
        EXPECT_EQ(n[0], next);
        next += 2;
    }
    EXPECT_EQ(more, SQL_NO_DATA) << records(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(next, 61);
}

std::vector<OwedCase> owedCases()
{
    std::vector<OwedCase> cases;
    for (int granularity : {0, 1, 3})
        for (MetBy by : {MetBy::Another, MetBy::Itself})
            for (int failovers : {1, 2})
                cases.push_back({granularity, by, failovers, false});
    // Granularity 3 counts the rows, it does not compare them.
    cases.push_back({0, MetBy::Another, 2, true});
    cases.push_back({1, MetBy::Another, 1, true});
    cases.push_back({0, MetBy::Another, 1, false, true});
    cases.push_back({1, MetBy::Another, 2, false, true});
    cases.push_back({0, MetBy::Another, 2, false, false, true});
    cases.push_back({3, MetBy::Another, 2, false, false, true});
    return cases;
}

std::string owedName(const ::testing::TestParamInfo<OwedCase>& i)
{
    const OwedCase& c = i.param;
    return "Granularity" + std::to_string(c.granularity) + (c.metBy == MetBy::Itself ? "_Itself" : "_Another") +
           (c.failovers == 1 ? "_Once" : "_Twice") + (c.rowsChanged ? "_RowsChanged" : "") +
           (c.closedFirst ? "_ClosedFirst" : "") + (c.lastByItself ? "_LastByItself" : "");
}

INSTANTIATE_TEST_SUITE_P(Failovers, FailoverReplayOwedCursor, ::testing::ValuesIn(owedCases()), owedName);

// ---- a pooled connection whose reset fails ----

struct ResetFailure {
    const char* name;
    const char* fault;  // spoils the first reset's request
    bool connects;      // the take goes on to the next idle connection
};

class FailoverReplayPoolReset : public dmfixture::PoolTest, public ::testing::WithParamInterface<ResetFailure> {};

TEST_P(FailoverReplayPoolReset, LostLinkTakesTheNextIdleConnectionAnyOtherErrorFails)
{
    const std::string in = text(";ConnectionReset=1;MinPoolSize=2;MaxPoolSize=2");
    SQLHDBC first = allocDbc();
    ASSERT_EQ(connect(first, in), SQL_SUCCESS) << records(SQL_HANDLE_DBC, first);
    ASSERT_EQ(logins(*server), 2);  // one handed out, one opened for the pool
    ASSERT_EQ(SQLDisconnect(first), SQL_SUCCESS) << records(SQL_HANDLE_DBC, first);
    ASSERT_NE(server->get(std::string("/standin/fault?add=") + GetParam().fault).find("transaction"),
              std::string::npos);

    SQLHDBC second = allocDbc();
    const SQLRETURN rc = connect(second, in);
    const std::string r = records(SQL_HANDLE_DBC, second);
    // The spoiled reset was tried, and no connection logged on anew.
    EXPECT_EQ(server->get("/standin/fault"), "") << "the fault was not met";
    EXPECT_EQ(logins(*server), 2);
    if (GetParam().connects) {
        ASSERT_EQ(rc, SQL_SUCCESS) << r;
        EXPECT_EQ(r, "") << "the lost link of the first reset is not the connect's";
        EXPECT_EQ(dmfixture::scalar(second, "SELECT 6 * 7"), "42");
        EXPECT_EQ(SQLDisconnect(second), SQL_SUCCESS);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(r.find("424242"), std::string::npos) << r;
        // The idle connection left serves the next connect.
        ASSERT_EQ(connect(second, in), SQL_SUCCESS) << records(SQL_HANDLE_DBC, second);
        EXPECT_EQ(logins(*server), 2);
        EXPECT_EQ(SQLDisconnect(second), SQL_SUCCESS);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, second);
    SQLFreeHandle(SQL_HANDLE_DBC, first);
}

INSTANTIATE_TEST_SUITE_P(Reset, FailoverReplayPoolReset,
                         ::testing::Values(ResetFailure{"LinkLost", "drop:transaction:1", true},
                                           ResetFailure{"ServiceError", "error%3D424242:transaction:1", false}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace

#endif
