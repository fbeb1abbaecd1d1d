// Alternate servers: the list syntax, the connect loop over the servers with
// its retries, warnings and errors, and the load-balancing start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/conn/connalternates.h"
#include "platform/kovaluep.h"
#include "tests/odbc/conn/server_double.h"

namespace conn_failover {

using namespace server_double;


// Parsing and describing both take the attribute set as an argument, so the syntax tests load one
// set here and pass the same one to both calls.
KoFailoverAttrs serviceAttrs()
{
    KoFailoverAttrs a;
    a.load(reinterpret_cast<const KoWChar*>(kLong), reinterpret_cast<const KoWChar*>(kShort),
           reinterpret_cast<const KoWChar*>(kDefaults));
    return a;
}

// ---- the list syntax ----

struct ParseCase {
    const char* name;
    const char16_t* text;
    unsigned short message;  // 0: parsed
    const char* appended;    // in the record's text, or the servers "a|b" described
};

class ServerListSyntax : public ::testing::TestWithParam<ParseCase> {
protected:
    void SetUp() override { KoErrorKeeper::setErrorList(&list); }
    void TearDown() override { KoErrorKeeper::giveUpErrorList(); }
    BaseErrorList list;
};

// A parsed list is checked by describing its servers and joining them with "|", a refused one by
// its single record. The described form uses the long names, whatever spelling or case the input
// had.
TEST_P(ServerListSyntax, ParsesOrNamesTheFault)
{
    const ParseCase& c = GetParam();
    const KoFailoverAttrs attrs = serviceAttrs();
    KoFailoverServerList servers;
    const int rc = servers.parseAlternates(w(c.text), attrs);
    if (c.message == 0) {
        ASSERT_EQ(rc, 0) << (list.getCount() > 0 ? narrow(list.getErrorAt(0)->getErrorTextW()) : "");
        EXPECT_EQ(list.getCount(), 0u);
        std::string described;
        for (KoSize i = 0; i < servers.count(); ++i) {
            // The caller owns the described string, so it is copied into a std::string and then
            // released with ramFreeC.
            char* d = servers.describe(i, attrs);
            ASSERT_NE(d, nullptr);
            described += (i > 0 ? "|" : "") + std::string(d);
            ramFreeC(d);
        }
        EXPECT_EQ(described, c.appended);
        return;
    }
    ASSERT_EQ(rc, 1);
    // Exactly one record is wanted: parsing has to stop at the first fault and not report what
    // follows from it.
    ASSERT_EQ(list.getCount(), 1u);
    KoError* record = list.getErrorAt(0);
    EXPECT_EQ(record->getMessageNumber(), c.message);
    const std::string text = narrow(record->getErrorTextW());
    EXPECT_NE(text.find(c.appended), std::string::npos) << text;
}

// The 6099 cases expect the rest of the text from the point where parsing stopped: "(HostName h2)"
// stops at "h2)", where an equals sign was due. The cases from 6100 to 6102 expect an attribute's
// name, and for a repeated one the name as written: "HostName=h2:Host=h3" reports Host, although
// both spellings mean the same attribute.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerListSyntax,
    ::testing::Values(
        ParseCase{"TwoServers", u"(HostName=h2:PortNumber=8443, Host=h3)", 0, "HostName=h2:PortNumber=8443|HostName=h3"},
        ParseCase{"ShortNamesAnyCase", u"(host=h2:PORT=1:db=sales)", 0, "HostName=h2:PortNumber=1:Database=sales"},
        ParseCase{"SpacesAndTextAfterTheEnd", u"( HostName = h2 ,  Host=h3 ) ignored", 0, "HostName=h2|HostName=h3"},
        ParseCase{"QuotedValueKeepsSeparators", u"(HostName=\"a,b:c)\":Port=9)", 0, "HostName=a,b:c):PortNumber=9"},
        ParseCase{"EqualsInsideAValue", u"(HostName=a=b)", 0, "HostName=a=b"},
        ParseCase{"RequiredHostMissing", u"(PortNumber=8443)", 6102, "HostName"},
        ParseCase{"NamedTwice", u"(HostName=h2:HostName=h3)", 6101, "HostName"},
        ParseCase{"NamedTwiceByAlias", u"(HostName=h2:Host=h3)", 6101, "Host"},
        ParseCase{"UnknownName", u"(Server=h2)", 6100, "Server"},
        ParseCase{"NoParenthesis", u"HostName=h2", 6099, "HostName=h2"},
        ParseCase{"NameWithoutEquals", u"(HostName h2)", 6099, "h2)"},
        ParseCase{"UnclosedQuote", u"(HostName=\"h2)", 6099, "\"h2)"},
        ParseCase{"BadCharacterAfterValue", u"(HostName=h2 ;Port=1)", 6099, ";Port=1)"},
        ParseCase{"UnclosedList", u"(HostName=h2", 6099, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A leading asterisk marks an attribute as optional and is not part of its name. Names and
// defaults are zero-separated and matched by position, so an attribute without a default still
// needs its empty entry; without it 1521 would become the default of Server.
TEST(FailoverAttrs, MarksAndPositionalDefaults)
{
    const char16_t longs[] = u"Server\0*Port\0";
    const char16_t shorts[] = u"S\0*P\0";
    // The literal is split because an octal escape takes up to three digits: "\01521" would be
    // read as the character \015 followed by "21".
    const char16_t defaults[] = u"\0" u"1521\0";
    KoFailoverAttrs a;
    a.load(reinterpret_cast<const KoWChar*>(longs), reinterpret_cast<const KoWChar*>(shorts),
           reinterpret_cast<const KoWChar*>(defaults));
    ASSERT_EQ(a.count, 2u);
    EXPECT_FALSE(a.optional[0]);
    EXPECT_TRUE(a.optional[1]);
    EXPECT_EQ(narrow(a.longNames[1]), "Port");
    EXPECT_EQ(narrow(a.shortNames[1]), "P");
    EXPECT_EQ(narrow(a.defaults[0]), "");
    EXPECT_EQ(narrow(a.defaults[1]), "1521");
    // A missing optional attribute takes its default.
    BaseErrorList list;
    KoErrorKeeper::setErrorList(&list);
    KoFailoverServerList servers;
    // The server is given by its short name and without a port; the description shows the long
    // name and the port filled in from the defaults.
    ASSERT_EQ(servers.parseAlternates(w(u"(S=x)"), a), 0);
    KoErrorKeeper::giveUpErrorList();
    char* d = servers.describe(0, a);
    EXPECT_STREQ(d, "Server=x:Port=1521");
    ramFreeC(d);
}

// The rotor is shared by the whole process, so the test takes whatever value the first step gives
// and predicts the following ones from it.
TEST(FailoverRotor, StartsAtRandomAndStaysInRange)
{
    const std::int64_t first = koAdvanceFailoverLastServer();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 0x7FFFFFFF);
    // Small values step by 9901; large ones fold below 9973.
    std::int64_t v = first;
    for (int i = 0; i < 5; ++i) {
        const std::int64_t next = koAdvanceFailoverLastServer();
        // A value of 1000000000 still steps up, to 1000009901; that one is above the limit and
        // folds to 1000009901 % 9973 = 7218.
        if (v <= 1000000000)
            EXPECT_EQ(next, v + 9901);
        else
            EXPECT_EQ(next, v % 9973);
        v = next;
    }
    // Reading the rotor does not step it: the value is still the one the last advance returned.
    EXPECT_EQ(koFailoverLastServer(), v);
}

// One load-balanced pass from each kind of start: even and odd, small, just
// below the step that wraps the rotor and above it, at the top of its range.
TEST(FailoverRotor, APassVisitsEveryServerOnceFromTheRotorsServer)
{
    // The last two starts lie at the end of the signed 64-bit range, where adding an attempt
    // number to the start would overflow; the index has to be right there too.
    const std::int64_t starts[] = {0,          1,          2,          3,          9972,       9973,
                                   999999998,  999999999,  1000000000, 1000000001, 1000009900, 1000009901,
                                   2147483646, 2147483647, INT64_MAX - 1, INT64_MAX};
    for (const std::int64_t start : starts) {
        for (const KoSize count : {KoSize(1), KoSize(2), KoSize(3), KoSize(4), KoSize(7)}) {
            SCOPED_TRACE(std::to_string(start) + " over " + std::to_string(count));
            std::vector<int> visits(count, 0);
            for (KoSize attempt = 0; attempt < count; ++attempt) {
                const KoSize index = koBalancedServerIndex(start, attempt, count);
                // Stops the test before an index out of range could write past the end of visits.
                ASSERT_LT(index, count);
                ++visits[index];
            }
            // The first attempt goes to the start's own remainder: 9973 over 4 servers begins at
            // server 1, over 7 servers at server 5.
            EXPECT_EQ(koBalancedServerIndex(start, 0, count), static_cast<KoSize>(start) % count);
            // There are count attempts and count servers, so count entries equal to 1 mean that no
            // server was visited twice and none was left out.
            EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), static_cast<long>(count));
        }
    }
}

// ---- the connect loop ----

class ServerLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(attachServer(&env, stub, conn), 0);
        // The list is static and survives from one test to the next, so it has to be emptied here.
        slept.clear();
        // Recording the wait instead of sleeping keeps the tests fast. The lambda captures
        // nothing, which is why slept has to be static.
        conn->retrySleep = [](unsigned long ms) { slept.push_back(ms); };
    }
    // The fixture deletes the stub alone and never conn, so conn must not be used after this.
    void TearDown() override { delete stub; }
    SQLRETURN connect(const std::string& text, std::string* out = nullptr) { return driverConnect(conn, text, out); }
    // Renders a record as "state number text", for instance "01000 6097 ...", which lets the tests
    // compare prefixes. getErrorAtPos counts from 1, unlike getErrorAt, which counts from 0.
    std::vector<std::string> records()
    {
        std::vector<std::string> r;
        BaseErrorList* list = stub->getDiagnostics();
        for (long i = 1; i <= static_cast<long>(list->getRecordCount()); ++i) {
            KoError* e = list->getErrorAtPos(i);
            char state[6];
            e->getSqlState(state);
            r.push_back(std::string(state) + " " + std::to_string(e->getMessageNumber()) + " " +
                        narrow(e->getErrorTextW()));
        }
        return r;
    }
    std::string all()
    {
        std::string s;
        for (const std::string& r : records())
            s += r + "\n";
        return s;
    }

    static std::vector<unsigned long> slept;
    NoConnectionEnv env;
    BaseStubConnection* stub = nullptr;
    ServerConnection* conn = nullptr;
};

std::vector<unsigned long> ServerLoop::slept;

// The first server comes from the string's own HostName and PortNumber, the other two from ASRV.
// The last one names no port on purpose.
const char* kThree = "DRIVER={TessaTest};HostName=h1;PortNumber=1;ASRV=(HostName=h2:PortNumber=2, Host=h3)";

TEST_F(ServerLoop, SecondServerWarnsAndNamesIt)
{
    // Servers are named here as "host:port", the same form in which conn->tries records the
    // attempts.
    conn->refused = {"h1:1"};
    std::string out;
    ASSERT_EQ(connect(kThree, &out), SQL_SUCCESS_WITH_INFO) << all();
    EXPECT_EQ(conn->tries, (std::vector<std::string>{"h1:1", "h2:2"}));
    const std::vector<std::string> r = records();
    ASSERT_EQ(r.size(), 1u) << all();
    EXPECT_EQ(r[0].substr(0, 10), "01000 6097");
    EXPECT_NE(r[0].find("HostName=h2:PortNumber=2"), std::string::npos) << r[0];
    // The output string names the server used.
    EXPECT_NE(out.find("HostName=h2"), std::string::npos) << out;
    EXPECT_EQ(out.find("HostName=h1"), std::string::npos) << out;
    // The setting keeps the list as it was written; the server in use is named in the output
    // string and the profile instead.
    EXPECT_EQ(narrow(conn->settings().alternateServerList), "(HostName=h2:PortNumber=2, Host=h3)");
    EXPECT_STREQ(conn->profile().serverDescription, "HostName=h2:PortNumber=2");
}

TEST_F(ServerLoop, FirstServerAnswersWithoutWarning)
{
    ASSERT_EQ(connect(kThree), SQL_SUCCESS) << all();
    EXPECT_EQ(conn->tries, (std::vector<std::string>{"h1:1"}));
    EXPECT_STREQ(conn->profile().serverDescription, "HostName=h1:PortNumber=1");
}

// h3 has no port of its own and falls back to PortNumber=1 of the connection string. A port left
// over from the attempt on h2 would show as "h3:2".
TEST_F(ServerLoop, ThirdServerKeepsTheStringsPort)
{
    conn->refused = {"h1:1", "h2:2"};
    ASSERT_EQ(connect(kThree), SQL_SUCCESS_WITH_INFO) << all();
    EXPECT_EQ(conn->tries, (std::vector<std::string>{"h1:1", "h2:2", "h3:1"}));
}

// An error that is not worth a retry ends the loop at the first server, although h2 and h3 would
// have answered.
TEST_F(ServerLoop, NonRetryableErrorStopsAtOnce)
{
    conn->fatal = {"h1:1"};
    ASSERT_EQ(connect(kThree), SQL_ERROR);
    EXPECT_EQ(conn->tries, (std::vector<std::string>{"h1:1"}));
    const std::vector<std::string> r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].substr(0, 5), "HY000");
}

TEST_F(ServerLoop, EveryPassTriesEveryServerThenGivesUp)
{
    conn->refused = {"h1:1", "h2:2", "h3:1"};
    // CRC=1 allows one pass after the first, which makes six tries over three servers. CRD=2 is in
    // seconds while the sleep hook gets milliseconds, hence the single wait of 2000 between the
    // passes and none after the last.
    const std::string text = std::string(kThree) + ";CRC=1;CRD=2";
    ASSERT_EQ(connect(text), SQL_ERROR);
    EXPECT_EQ(conn->tries, (std::vector<std::string>{"h1:1", "h2:2", "h3:1", "h1:1", "h2:2", "h3:1"}));
    EXPECT_EQ(slept, (std::vector<unsigned long>{2000}));
    // The list error and the last try's own error.
    const std::string text2 = all();
    EXPECT_NE(text2.find("08001 6173"), std::string::npos) << text2;
    EXPECT_NE(text2.find("(HostName=h2:PortNumber=2, Host=h3)"), std::string::npos) << text2;
}

TEST_F(ServerLoop, SecondPassReachesARecoveredServer)
{
    conn->refused = {"h1:1", "h2:2", "h3:1"};
    // The sleep hook cannot capture conn, so the connection is handed to it through a static, set
    // anew on each run because conn belongs to the fixture.
    static ServerConnection* target;
    target = conn;
    // The hook runs between two passes, so h2 comes back after the first pass has failed. The
    // second pass then ends at h2, the fifth try, and the remaining passes of CRC=3 are not used.
    conn->retrySleep = [](unsigned long) { target->refused.erase("h2:2"); };
    ASSERT_EQ(connect(std::string(kThree) + ";CRC=3;CRD=1"), SQL_SUCCESS_WITH_INFO) << all();
    EXPECT_EQ(conn->tries, (std::vector<std::string>{"h1:1", "h2:2", "h3:1", "h1:1", "h2:2"}));
}

// The alternates are parsed before the first server is tried, so a fault in the list fails the
// connect even though h1 would have answered.
TEST_F(ServerLoop, ListErrorsEndTheConnectBeforeAnyTry)
{
    ASSERT_EQ(connect("DRIVER={TessaTest};HostName=h1;ASRV=(Server=x)"), SQL_ERROR);
    EXPECT_TRUE(conn->tries.empty());
    EXPECT_NE(all().find("6100"), std::string::npos) << all();
}

// Completing a connection string by prompting and a list of alternates exclude each other; the
// call fails with 6103 before a server is tried.
TEST_F(ServerLoop, PromptWithAlternatesIsRefused)
{
    std::u16string in = u"DRIVER={TessaTest};HostName=h1;ASRV=(HostName=h2);DRIVERCOMPATIBILITY=0";
    EXPECT_EQ(conn->SQLDriverConnectW(nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_COMPLETE),
              SQL_ERROR);
    EXPECT_TRUE(conn->tries.empty());
    EXPECT_NE(all().find("6103"), std::string::npos) << all();
}

TEST_F(ServerLoop, LoadBalancingSpreadsTheStarts)
{
    std::map<std::string, int> first;
    for (int i = 0; i < 30; ++i) {
        // The double adds to tries across connects, so it is emptied for tries[0] to be this
        // connect's first server.
        conn->tries.clear();
        // A first try that succeeds warns of nothing, whichever server it went to.
        ASSERT_EQ(connect(std::string(kThree) + ";LB=1"), SQL_SUCCESS) << all();
        ASSERT_EQ(conn->tries.size(), 1u);
        ++first[conn->tries[0]];
        ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    }
    // Steps of 9973 (and 9901 between connects) visit every residue of 3.
    EXPECT_EQ(first.size(), 3u);
    // Thirty connects over three servers would give ten each if spread evenly. The bound of 3
    // leaves room for the rotor's unknown start and for a fold during the run.
    for (const auto& kv : first)
        EXPECT_GE(kv.second, 3) << kv.first;
    EXPECT_GE(koFailoverLastServer(), 0);
}

// A start at h2 must move on to another server in the same connect. Starts at h1 or h3 succeed at
// once and so return without information.
TEST_F(ServerLoop, LoadBalancingMovesOnFromADeadServer)
{
    conn->refused = {"h2:2"};
    for (int i = 0; i < 9; ++i) {
        conn->tries.clear();
        const SQLRETURN rc = connect(std::string(kThree) + ";LB=1");
        ASSERT_NE(rc, SQL_ERROR) << all();
        EXPECT_NE(conn->tries.back(), "h2:2");
        // Only a connect after a failed try names the server it reached.
        EXPECT_EQ(rc, conn->tries.size() > 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << all();
        ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    }
}

// The rotor's value after one more step, as koAdvanceFailoverLastServer
// takes it (it has started).
std::int64_t nextRotor(std::int64_t v) { return v <= 1000000000 ? v + 9901 : v % 9973; }

// Steps the shared rotor until the next connect's start satisfies want; that
// start, or -1 when none came within many rounds of its range.
template <class Want>
std::int64_t placeRotor(Want want)
{
    // A negative value means that the rotor has not started; the first advance starts it, and
    // after that nextRotor can predict the steps.
    std::int64_t v = koFailoverLastServer() < 0 ? koAdvanceFailoverLastServer() : koFailoverLastServer();
    // The loop stops one step short of the wanted value because the connect takes that step
    // itself. A climb from near 0 to 1000000000 takes about 101000 steps of 9901, so the limit
    // covers some 49 climbs.
    for (int i = 0; i < 5000000; ++i, v = koAdvanceFailoverLastServer())
        if (want(nextRotor(v)))
            return nextRotor(v);
    return -1;
}

// Load-balanced connects from starts of each kind (the rotor's step wraps
// above 1000000000): one pass tries every server once, the rotor's first and
// the others in turn, and says that none answered only after all were tried.
TEST_F(ServerLoop, LoadBalancedPassTriesEveryServerOnce)
{
    // The order matters twice: the index is the server's number in the loop, so servers[s % 3] is
    // the expected first try, and the list is sorted, so it can be compared with the sorted tries.
    const std::vector<std::string> servers = {"h1:1", "h2:2", "h3:1"};
    struct Start {
        const char* label;
        bool (*want)(std::int64_t);
    } const starts[] = {
        {"below the wrap, even", [](std::int64_t s) { return s <= 1000000000 && s % 2 == 0; }},
        {"below the wrap, odd", [](std::int64_t s) { return s <= 1000000000 && s % 2 == 1; }},
        // Above the wrap the rotor's next value is s - 100270 * 9973 up to
        // 1000002683, s - 100271 * 9973 beyond: of three servers, one
        // behind the start, or two.
        {"above the wrap, up to 1000002683", [](std::int64_t s) { return s > 1000000000 && s <= 1000002683; }},
        {"above the wrap, beyond 1000002683", [](std::int64_t s) { return s > 1000002683; }},
        {"just wrapped", [](std::int64_t s) { return s < 9973; }},
    };
    for (const Start& start : starts) {
        // Every server down, then only one of them up.
        for (int live = -1; live < 3; ++live) {
            SCOPED_TRACE(std::string(start.label) + ", live server " + std::to_string(live));
            // Refilled on each round, because the previous one took its live server out.
            conn->refused = {servers.begin(), servers.end()};
            if (live >= 0)
                conn->refused.erase(servers[live]);
            conn->tries.clear();
            const std::int64_t s = placeRotor(start.want);
            ASSERT_GE(s, 0);
            const SQLRETURN rc = connect(std::string(kThree) + ";LB=1");
            ASSERT_FALSE(conn->tries.empty());
            EXPECT_EQ(conn->tries[0], servers[s % 3]);
            std::vector<std::string> tried = conn->tries;
            std::sort(tried.begin(), tried.end());
            // After sorting, equal entries are neighbours, so unique() returning the end means
            // that no server was tried twice.
            EXPECT_EQ(std::unique(tried.begin(), tried.end()), tried.end()) << all();
            if (live < 0) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(tried, servers);
                EXPECT_NE(all().find("08001 6173"), std::string::npos) << all();
            } else {
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << all();
                // A pass ends at the server that answers, so the live one must be the last in
                // tries, however many came before it.
                EXPECT_EQ(conn->tries.back(), servers[live]);
                ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
            }
        }
    }
}

} // namespace conn_failover
