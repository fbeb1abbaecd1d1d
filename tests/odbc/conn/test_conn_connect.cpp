// The connect flow, information answers and connection attributes on a
// connection object whose hooks play the service from memory (the files of
// the reading tests' environment: data source Sales, driver TessaTest).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/koerror.h"
#include "tests/odbc/conn/conn_access.h"
#include "core/charconv.h"
#include "core/ramgbvar.h"
#include "odbc/conn/baseconn.h"
#include "odbc/convert/cpapply.h"
#include "odbc/convert/valtypes.h"
#include "platform/boslfile.h"
#include "tests/odbc/conn/double_connection.h"

namespace {

// The result points into the string, so it is valid only while that string lives unchanged.
const KoWChar* w(const std::u16string& s) { return reinterpret_cast<const KoWChar*>(s.c_str()); }
// ODBC entry points take non-const text, hence the writable pointer. Callers must pass a named
// string that outlives the call.
SQLWCHAR* sw(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }

// Stops at the terminator or after n units, and gives an empty string for null. The cast keeps
// only the low byte, so it suits ASCII text.
std::string narrow(const KoWChar* text, size_t n = std::string::npos)
{
    std::string out;
    for (size_t i = 0; text != nullptr && text[i] != 0 && i < n; ++i)
        out += static_cast<char>(text[i]);
    return out;
}

// Logs on from memory; its information table is the test's to change.
class MemConnection : public ConnectingDouble {
public:
    // Only the plain hook: the framework's reason variant calls it.
    int setToAllocatedState() override
    {
        ++logoffs;
        return 0;
    }
    // Declares what the attribute tests depend on. The isolation record offers read committed and
    // serializable only, which is why a later request for repeatable read is refused with HYC00.
    explicit MemConnection(BaseEnv* environment) : ConnectingDouble(environment)
    {
        declare().loginTimeoutSupport = true;
        declare().queryTimeoutSupport = true;
        setRecord({SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE, nullptr, KO_INFO_U32});
    }
    int connectInitW(void*) override { return 0; }
    // Notes the option word and mode word of each attempt first, so refused attempts are on record
    // too. Then two separate refusals can apply: the protocol rule when newestAccepted is not
    // negative, and after it the plain countdown in `refusals`. Returning 0 means logged on.
    int connectLogon() override
    {
        ++logons;
        triedWords.push_back(ConnAccess::settings(*this).openSslOptions);
        triedModes.push_back(profile().openSslMode);
        if (newestAccepted >= 0) {
            // A server whose newest version is newestAccepted (0 TLSv1.3 ..
            // 5 SSLv2) refuses a handshake that offers a newer one.
            static const std::uint64_t off[6] = {0x20000000, 0x08000000, 0x10000000,
                                                 0x04000000, 0x02000000, 0x01000000};
            // Finds the newest version still offered, with 6 meaning that all are off. For a
            // server at 1 (TLSv1.2), the word 0x17000000 leaves TLSv1.3 on, so newest is 0 and the
            // handshake is refused. With 0x20000000 added, newest becomes 1 and it is accepted.
            int newest = 0;
            while (newest < 6 && (settings().openSslOptions & off[newest]) != 0)
                ++newest;
            // The two wordings matter: "unsupported protocol" is the refusal that leads to a try
            // with another version, while "no protocols available" is met once nothing is left to
            // drop.
            const char* refusal = newest == 6               ? ": no protocols available"
                                  : newest < newestAccepted ? ": error:0A000102:SSL routines::unsupported protocol"
                                                            : nullptr;
            if (refusal != nullptr) {
                // The record must be added before the text, because the text is appended to the
                // last error.
                addOdbcError(ODBC_08001);
                KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(refusal));
                return 1;
            }
        }
        // Counts down once per refused logon, so `refusals = 2` means the third logon succeeds.
        if (refusals > 0) {
            --refusals;
            addOdbcError(ODBC_08001);
            KoErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(refusalText.c_str()));
            return 1;
        }
        return 0;
    }
    int setConnectOption(std::int32_t attribute, std::uint64_t value, std::int32_t length) override
    {
        // Counts the attributes that really reach the apply step, then lets the base class do the
        // work. A test uses it to show that setting the current value again applies nothing.
        ++applied;
        return BaseConnection::setConnectOption(attribute, value, length);
    }
    int endTransaction(short) override { return 0; }

    int logons = 0;
    int logoffs = 0;
    int refusals = 0;
    std::string refusalText = ": no route";
    // Negative switches the protocol rule off. Otherwise it is a rank in the table used by
    // connectLogon, 0 for TLSv1.3 to 5 for SSLv2.
    int newestAccepted = -1;
    // One entry per logon attempt, in order. Nothing in this class empties it or triedModes, so a
    // test with several connects clears the one it compares.
    std::vector<std::uint64_t> triedWords;
    std::vector<std::uint32_t> triedModes;
    int applied = 0;
};

// Gives each test a fresh environment, a handle (`stub`) and a MemConnection attached to it. Calls
// go straight to the connection, while its diagnostics are read from the handle.
class ConnectFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(attachDouble(&env, stub, conn), 0);
    }
    // Deletes the handle only, since the connection attached to it goes with it. A test that
    // replaces `conn` must therefore detach the old connection and attach the new one to the
    // handle.
    void TearDown() override { delete stub; }
    // Widens the text one char at a time, so it must be ASCII. The default completion,
    // SQL_DRIVER_NOPROMPT, keeps dialogs out of the connect.
    SQLRETURN driverConnect(const std::string& text, SQLWCHAR* out = nullptr, SQLSMALLINT size = 0,
                            SQLSMALLINT* length = nullptr, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT)
    {
        std::u16string in(text.begin(), text.end());
        return conn->SQLDriverConnectW(nullptr, sw(in), SQL_NTS, out, size, length, completion);
    }
    // Formats each record as its SQLSTATE, a space and the text, so the first five characters are
    // the state. Positions in the list start at 1, not 0.
    std::vector<std::string> records()
    {
        std::vector<std::string> r;
        BaseErrorList* list = stub->getDiagnostics();
        for (long i = 1; i <= static_cast<long>(list->getRecordCount()); ++i) {
            KoError* e = list->getErrorAtPos(i);
            char state[6];
            e->getSqlState(state);
            r.push_back(std::string(state) + " " + narrow(e->getErrorTextW()));
        }
        return r;
    }
    // Gives "" when there are no records, so an expected but missing error shows up as a failed
    // comparison instead of an out-of-range access.
    std::string firstState()
    {
        const std::vector<std::string> r = records();
        return r.empty() ? "" : r[0].substr(0, 5);
    }
    // Connection-attribute events of the connection's history.
    KoSize attributeEvents() const
    {
        KoSize n = 0;
        // The walk ends at last() and does not count on its `next` being null. Only events of kind
        // 0 are attribute events; a connect event has kind 1.
        for (KoDNode* e = ConnAccess::history(conn).first(); e != nullptr;
             e = e == ConnAccess::history(conn).last() ? nullptr : e->next)
            n += static_cast<BaseBufferedEvent*>(e)->kind == 0 ? 1 : 0;
        return n;
    }
    std::string infoText(SQLUSMALLINT type)
    {
        // SQLGetInfoW measures its buffer in bytes, hence sizeof and not the element count of 128.
        SQLWCHAR text[128] = {};
        EXPECT_EQ(conn->SQLGetInfoW(type, text, sizeof text, nullptr), SQL_SUCCESS) << type;
        return narrow(reinterpret_cast<const KoWChar*>(text));
    }
    // Information types answer with 16 or 32 bits, and the returned length tells which. For length
    // 2 only the 16-bit part of n is taken as the answer.
    std::uint32_t infoNumber(SQLUSMALLINT type)
    {
        SQLUINTEGER n = 0;
        SQLSMALLINT length = 0;
        EXPECT_EQ(conn->SQLGetInfoW(type, &n, sizeof n, &length), SQL_SUCCESS) << type;
        return length == 2 ? static_cast<std::uint16_t>(n) : n;
    }

    NoConnectionEnv env;
    BaseStubConnection* stub = nullptr;
    MemConnection* conn = nullptr;
};

// ---- connect and disconnect ----

TEST_F(ConnectFlow, WorkaroundEchoesTheStringWithoutItsSecrets)
{
    // 4096 is bit 0x1000 of the workaround word. This first connect still logs on, because the bit
    // it reads takes effect at the next one.
    ASSERT_EQ(driverConnect("DRIVER={TessaTest};WA=4096"), SQL_SUCCESS);
    EXPECT_EQ(conn->logons, 1);
    // The bit read at that connect now makes connects succeed without logging on.
    EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    SQLWCHAR out[100];
    SQLSMALLINT length = -1;
    ASSERT_EQ(driverConnect("DRIVER={TessaTest};UID=u;PWD=secret;KeyStorePassword=ks;Host=h", out, 100, &length),
              SQL_SUCCESS);
    EXPECT_EQ(conn->logons, 1);
    // UID, PWD and KeyStorePassword are left out and the braces around the driver name are gone.
    // The length of 23 is 7 for "DRIVER=", 9 for "TessaTest", 1 for the semicolon and 6 for
    // "Host=h".
    EXPECT_EQ(narrow(reinterpret_cast<KoWChar*>(out)), "DRIVER=TessaTest;Host=h");
    EXPECT_EQ(length, 23);
    // A short buffer is cut without a warning; the length is what was copied.
    ASSERT_EQ(driverConnect("DRIVER=x;PWD=secret", out, 5, &length), SQL_SUCCESS);
    // A buffer of 5 units holds 4 characters and the terminator, so the reported length is 4 and
    // not the length of the full string.
    EXPECT_EQ(narrow(reinterpret_cast<KoWChar*>(out)), "DRIV");
    EXPECT_EQ(length, 4);
}

TEST_F(ConnectFlow, ConnectTakesCredentialsFromTheArgumentsOnly)
{
    std::u16string dsn = u"Sales", user = u"arguser", password = u"argpass";
    ASSERT_EQ(conn->SQLConnectW(sw(dsn), SQL_NTS, sw(user), SQL_NTS, sw(password), SQL_NTS), SQL_SUCCESS);
    EXPECT_TRUE(conn->isConnected());
    EXPECT_EQ(infoText(SQL_USER_NAME), "arguser");
    // Other options of the data source's section are read.
    EXPECT_EQ(conn->settings().workarounds, 7u);
    ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    EXPECT_FALSE(conn->isConnected());
    // The credentials must not outlive the session: the disconnect empties both stored strings.
    EXPECT_EQ(ConnAccess::userId(*conn).length(), 0u);
    EXPECT_EQ(ConnAccess::password(*conn).length(), 0u);
}

// What the file layer asks the system about each path while a probe is in place.
std::map<std::string, std::pair<int, int>> gFileCalls;  // path: stats, opens

void countFileCall(BosFileCall call, const char* path)
{
    std::pair<int, int>& c = gFileCalls[path];
    (call == BOS_CALL_OPEN ? c.second : c.first) += 1;
}

// A data source file of the test's own in place of the shared one.
class PrivateDataSources {
public:
    PrivateDataSources()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/ko_connini_XXXXXX";
        dir = mkdtemp(pattern) != nullptr ? pattern : "";
        path = dir + "/odbc.ini";
        const char* old = std::getenv("ODBCINI");
        saved = old != nullptr ? old : "";
        // The file is written before the variable names it, so a reader that follows ODBCINI finds
        // a complete file.
        write("[ODBC Data Sources]\nSales=TessaTest\n[Sales]\nDriver=TessaTest\nWORKAROUNDS=7\n");
        setenv("ODBCINI", path.c_str(), 1);
    }
    ~PrivateDataSources()
    {
        setenv("ODBCINI", saved.c_str(), 1);
        // The file has to go first, since rmdir removes only an empty directory.
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    // Renamed over the name, as editors save: the same size and second.
    void write(const std::string& text) const
    {
        const std::string next = dir + "/next.ini";
        {
            // The inner block closes the stream before the rename, so the text is complete by the
            // time it appears under the final name.
            std::ofstream out(next, std::ios::binary);
            out << text;
        }
        std::rename(next.c_str(), path.c_str());
    }
    std::string dir, path, saved;
};

TEST_F(ConnectFlow, EachIniFileIsReadOncePerConnectAndEditsBetweenConnectsAreSeen)
{
    PrivateDataSources files;
    const std::string driverFile = std::getenv("ODBCINST");
    std::u16string dsn = u"Sales", user = u"u", password = u"p";
    // Rounds 0 and 2 use SQLConnectW and round 1 the connection string, so both entry points are
    // counted. The edit made after round 1 is to be seen by round 2, where the expected value
    // changes from 7 to 5.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        gFileCalls.clear();
        // The probe is in place only during the connect, so the test's own file writes and the
        // disconnect are not counted.
        bosSetFileProbe(countFileCall);
        const SQLRETURN rc = round == 1 ? driverConnect("DSN=Sales;UID=u;PWD=p")
                                        : conn->SQLConnectW(sw(dsn), SQL_NTS, sw(user), SQL_NTS, sw(password), SQL_NTS);
        bosSetFileProbe(nullptr);
        ASSERT_EQ(rc, SQL_SUCCESS) << (records().empty() ? "" : records()[0]);
        // Every option was looked for in both files.
        EXPECT_EQ(conn->settings().workarounds, round < 2 ? 7u : 5u);
        for (const std::string& path : {files.path, driverFile}) {
            SCOPED_TRACE(path);
            const std::pair<int, int> c = gFileCalls[path];
            // At most one open per file and connect, however many options are looked up, with one
            // to three status calls allowed. The lower limit catches a path that was not consulted
            // at all.
            EXPECT_LE(c.second, 1) << "opened";
            EXPECT_GE(c.first, 1) << "never looked at";
            EXPECT_LE(c.first, 3) << "looked at";
        }
        ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
        // The new text has the same length as the old one and may be written within the same
        // second, so neither file size nor a timestamp in whole seconds can reveal the change.
        if (round == 1)
            files.write("[ODBC Data Sources]\nSales=TessaTest\n[Sales]\nDriver=TessaTest\nWORKAROUNDS=5\n");
    }
}

TEST_F(ConnectFlow, AttemptThatDoesNotLogOnGivesNoData)
{
    // Reports success from the dialog step without logging on. That is neither a connection nor an
    // error, so the connect has to answer SQL_NO_DATA.
    struct Idle : MemConnection {
        using MemConnection::MemConnection;
        int connectLogonDialogStartW(void*, unsigned short, void*) override { return 0; }
    };
    auto* idle = new Idle(&env);
    // The old connection is detached before it is deleted, so the handle keeps no dangling
    // pointer. The new one is stored in `conn` for the fixture's helpers and attached to the
    // handle, which frees it in TearDown.
    stub->delConnection(conn);
    delete conn;
    conn = idle;
    ASSERT_EQ(stub->initConn(conn), 0);
    EXPECT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_NO_DATA);
    EXPECT_FALSE(conn->isConnected());
}

TEST_F(ConnectFlow, PromptIsRefusedUnlessCompatible)
{
    // The prompt is refused before any logon, as the count of 0 below shows.
    EXPECT_EQ(driverConnect("DRIVER={TessaTest};UID=u;PWD=p", nullptr, 0, nullptr, SQL_DRIVER_PROMPT), SQL_ERROR);
    const std::vector<std::string> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].substr(0, 5), "HY000");
    EXPECT_NE(r[0].find("No dialog can be shown"), std::string::npos) << r[0];
    EXPECT_EQ(conn->logons, 0);
    // DCOMP=1 accepts the same prompt request and goes on to log on with the values in the string,
    // without showing a dialog.
    EXPECT_EQ(driverConnect("DRIVER={TessaTest};UID=u;PWD=p;DCOMP=1", nullptr, 0, nullptr, SQL_DRIVER_PROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(conn->logons, 1);
}

TEST_F(ConnectFlow, RetriesSleepTheCappedDelayBetweenPasses)
{
    // Static so that a lambda without captures can reach it. It outlives the test body, hence the
    // clear before use.
    static std::vector<unsigned long> slept;
    slept.clear();
    conn->retrySleep = [](unsigned long ms) { slept.push_back(ms); };
    conn->refusals = 2;
    // Two refusals need two retries out of the five allowed, which gives three logons with a sleep
    // before the second and the third. The delay of 100 arrives as 65535 milliseconds, the cap.
    ASSERT_EQ(driverConnect("DRIVER={TessaTest};CRC=5;CRD=100"), SQL_SUCCESS);
    EXPECT_EQ(conn->logons, 3);
    EXPECT_EQ(slept, (std::vector<unsigned long>{65535, 65535}));
    // The records of the refused tries are gone.
    EXPECT_TRUE(records().empty());
    ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    slept.clear();
    conn->refusals = 5;
    // The counter runs on across connects, so it is reset before the second half counts its own
    // attempts.
    conn->logons = 0;
    // One retry means two logons in all. With a delay of 0 the sleep hook is not called, not even
    // with 0 milliseconds.
    ASSERT_EQ(driverConnect("DRIVER={TessaTest};CRC=1;CRD=0"), SQL_ERROR);
    EXPECT_EQ(conn->logons, 2);
    EXPECT_TRUE(slept.empty());
    EXPECT_EQ(firstState(), "08001");
}

TEST_F(ConnectFlow, RefusedProtocolVersionIsRetriedWithTheNextOne)
{
    // retryOtherCPV and finishConnect are called here without an ODBC entry point around them, so
    // the test attaches an error list itself and gives it up at the end.
    BaseErrorList list(conn);
    KoErrorKeeper::setErrorList(&list);
    conn->refusals = 1;
    // The wording makes this refusal a protocol refusal. The one further down, "connection
    // refused", has the same SQLSTATE and is not retried.
    conn->refusalText = ": error:0A0003E8:SSL routines::unsupported protocol";
    ConnAccess::settings(*conn).openSslOptions = 0;
    ConnAccess::nextTryOpenSslOptions(*conn) = 0;
    // The result 1 means that another try is worthwhile. The new option word is left in the
    // next-try field, while the current settings are not what is checked here.
    EXPECT_EQ(conn->retryOtherCPV(), 1);  // TLS 1.3 off for the next try
    EXPECT_EQ(ConnAccess::nextTryOpenSslOptions(*conn), 0x20000000u);
    EXPECT_EQ(conn->finishConnect(), 0);
    EXPECT_EQ(conn->logons, 2);
    EXPECT_EQ(conn->settings().openSslOptions, 0x20000000u);
    // Bit 0x80 of the mode word marks a connection that was reached by falling back to an older
    // version.
    EXPECT_NE(conn->profile().openSslMode & 0x80, 0u);
    EXPECT_EQ(list.getCount(), 0u);  // nothing left of the refused handshake
    // Another reason is not retried.
    ConnAccess::session(conn).stateFlags &= static_cast<unsigned char>(~BaseConnection::STATE_CONNECTED);
    conn->logons = 0;
    conn->refusals = 1;
    conn->refusalText = ": connection refused";
    ConnAccess::nextTryOpenSslOptions(*conn) = 0x28000000;
    EXPECT_EQ(conn->finishConnect(), 1);
    EXPECT_EQ(conn->logons, 1);
    // With every version off there is nothing left to try.
    ConnAccess::nextTryOpenSslOptions(*conn) = 0x3F000000;
    EXPECT_EQ(conn->retryOtherCPV(), 0);
    KoErrorKeeper::giveUpErrorList();
}

// The words each handshake offered, from the version list read at the
// connect, against a server that speaks nothing newer than one version.
struct FallbackCase {
    const char* name;
    const char* versions;
    int serverNewest;  // 0 TLSv1.3 .. 5 SSLv2
    SQLRETURN rc;
    // The option word of each logon in order. Its last entry is the accepted word on success and
    // the final refused one on failure.
    std::vector<std::uint64_t> words;
};

class ProtocolFallback : public ConnectFlow, public ::testing::WithParamInterface<FallbackCase> {};

// Runs a full connect against the simulated server and compares the whole sequence of offers, so a
// skipped version or an extra try fails as well as a wrong end result.
TEST_P(ProtocolFallback, NewestVersionDroppedUntilTheServerTakesIt)
{
    const FallbackCase& c = GetParam();
    conn->newestAccepted = c.serverNewest;
    EXPECT_EQ(driverConnect(std::string("DRIVER={TessaTest};CPV=") + c.versions), c.rc);
    EXPECT_EQ(conn->triedWords, c.words);
    if (c.rc == SQL_SUCCESS) {
        EXPECT_TRUE(records().empty());  // nothing left of the refused handshakes
        EXPECT_EQ(conn->settings().openSslOptions, c.words.back());
        // More than one word means at least one fallback, and only then may the mode word carry
        // 0x80.
        EXPECT_EQ((conn->profile().openSslMode & 0x80) != 0, c.words.size() > 1);
    } else {
        EXPECT_EQ(firstState(), "08001");
        EXPECT_FALSE(conn->isConnected());
    }
}

// Each constant turns its version off; it does not select it. A version list is therefore
// expressed by the bits of the versions it leaves out.
const std::uint64_t kV2 = 0x01000000, kV3 = 0x02000000, kT10 = 0x04000000, kT11 = 0x10000000, kT12 = 0x08000000,
                    kT13 = 0x20000000;

// In TwoStepsDown the list leaves out SSLv2, SSLv3 and TLSv1.0, giving 0x07000000. The server's
// newest is TLSv1.1, so TLSv1.3 is dropped (0x27000000) and then TLSv1.2 (0x2F000000), which is
// accepted. In NothingInCommon the third word is 0x3F000000, with every version off.
INSTANTIATE_TEST_SUITE_P(
    Connect, ProtocolFallback,
    ::testing::Values(
        FallbackCase{"NewestTaken", "TLSv1.2,TLSv1.3", 0, SQL_SUCCESS, {kV2 | kV3 | kT10 | kT11}},
        FallbackCase{"OneStepDown", "TLSv1.2,TLSv1.3", 1, SQL_SUCCESS,
                     {kV2 | kV3 | kT10 | kT11, kV2 | kV3 | kT10 | kT11 | kT13}},
        FallbackCase{"TwoStepsDown", "TLSv1.1,TLSv1.2,TLSv1.3", 2, SQL_SUCCESS,
                     {kV2 | kV3 | kT10, kV2 | kV3 | kT10 | kT13, kV2 | kV3 | kT10 | kT13 | kT12}},
        // The list holds nothing the server speaks: the last try offers no
        // version at all, and its refusal ends the connect.
        FallbackCase{"NothingInCommon", "TLSv1.2,TLSv1.3", 2, SQL_ERROR,
                     {kV2 | kV3 | kT10 | kT11, kV2 | kV3 | kT10 | kT11 | kT13,
                      kV2 | kV3 | kT10 | kT11 | kT13 | kT12}},
        FallbackCase{"SingleVersionRefused", "TLSv1.3", 1, SQL_ERROR,
                     {kV2 | kV3 | kT10 | kT11 | kT12, kV2 | kV3 | kT10 | kT11 | kT12 | kT13}}),
    [](const ::testing::TestParamInfo<FallbackCase>& row) { return std::string(row.param.name); });

TEST_F(ConnectFlow, RefusedDisconnectKeepsTheKeepAlive)
{
    ASSERT_EQ(driverConnect("DRIVER={TessaTest};KeepConnectionActive=1"), SQL_SUCCESS);
    // Marks the last exchange as just now, so the keep-alive thread has nothing to send while the
    // test runs.
    conn->noteActivity();
    ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    // No statement runs in this test, so the flag is set by hand. It is what makes the disconnect
    // below fail.
    ConnAccess::session(conn).stateFlags |= BaseConnection::STATE_IN_TRANSACTION;  // a statement opened a transaction
    EXPECT_EQ(conn->SQLDisconnect(), SQL_ERROR);
    // Still connected, so still kept alive (asleep: the last exchange is recent).
    EXPECT_TRUE(conn->isConnected());
    // The thread must not be stopped before the disconnect is certain to go through. Otherwise a
    // refused disconnect would leave an open connection that nothing keeps alive.
    EXPECT_TRUE(conn->keepAliveThread.isRunning());
    EXPECT_EQ(conn->keepAliveActive.load(), 1);
    // The rollback ends the transaction, so the second disconnect is accepted and now stops the
    // thread.
    ASSERT_EQ(conn->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    EXPECT_FALSE(conn->keepAliveThread.isRunning());
    EXPECT_EQ(conn->keepAliveActive.load(), 0);
}

// A driver that overrides only setToAllocatedState is logged off by the
// framework: at the disconnect, after a failed connect and at a failover's
// reset (reason 2).
TEST_F(ConnectFlow, OnlyThePlainLogoffHookIsCalled)
{
    // The declaration is made before the connect, so that the FailoverMode key meets a connection
    // that supports failover.
    ConnAccess::settings(*conn).declarations.failoverSupport = true;
    ASSERT_EQ(driverConnect("DRIVER={TessaTest};FailoverMode=1"), SQL_SUCCESS);
    EXPECT_EQ(conn->logoffs, 0);
    // With failover on, the connect records its own connect event (kind 1),
    // which orders the replay of a failover.
    int connectEvents = 0;
    for (KoDNode* e = ConnAccess::history(conn).first(); e != nullptr;
         e = e == ConnAccess::history(conn).last() ? nullptr : e->next) {
        auto* event = static_cast<BaseBufferedEvent*>(e);
        // The history may hold other events too. The connect's own event is the one with kind 1,
        // id 0 and the connection as its owner.
        if (event->kind == 1 && event->id == 0 && event->owner == conn)
            ++connectEvents;
    }
    EXPECT_EQ(connectEvents, 1);
    ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    EXPECT_EQ(conn->logoffs, 1);
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS);
    // Reset with reason 2 on an open connection: the count goes from 1 to 2, although the driver
    // overrides no hook that takes a reason.
    EXPECT_EQ(conn->resetToAllocated(2), 0);
    EXPECT_EQ(conn->logoffs, 2);
    EXPECT_FALSE(conn->isConnected());
    conn->refusals = 1;
    // With a retry count of 0 there is a single refused logon, and that failed attempt is logged
    // off as well, giving 3.
    EXPECT_EQ(driverConnect("DRIVER={TessaTest};ConnectionRetryCount=0"), SQL_ERROR);
    EXPECT_EQ(conn->logoffs, 3);
}

// The default concurrency of new statements after the connect: read-only
// for ODBC 3, optimistic for ODBC 2, locking for ODBC 2 when the service
// layer declares either locking capability.
TEST_F(ConnectFlow, DefaultConcurrencyByVersionAndDeclarations)
{
    // The second row sets both locking declarations with ODBC 3 and still expects read-only, so
    // the declarations count for ODBC 2 alone. The last three rows show that either one is enough
    // there.
    struct {
        int odbc2;
        bool cursors;
        bool rows;
        std::uint64_t concurrency;
    } const cases[] = {{0, false, false, SQL_CONCUR_READ_ONLY}, {0, true, true, SQL_CONCUR_READ_ONLY},
                       {1, false, false, SQL_CONCUR_VALUES},    {1, true, false, SQL_CONCUR_LOCK},
                       {1, false, true, SQL_CONCUR_LOCK},       {1, true, true, SQL_CONCUR_LOCK}};
    for (const auto& k : cases) {
        // Version and declarations are set before each connect because the default is worked out
        // during it. The disconnect at the end of the round makes the next connect possible.
        env.odbc2Flag = k.odbc2;
        ConnAccess::settings(*conn).declarations.odbc2LockingCursors = k.cursors;
        ConnAccess::settings(*conn).declarations.odbc2LockingRows = k.rows;
        ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS) << k.odbc2 << k.cursors << k.rows;
        EXPECT_EQ(conn->profile().defaultConcurrency, k.concurrency) << k.odbc2 << k.cursors << k.rows;
        ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    }
    env.odbc2Flag = 0;
}

// MODIFYSQL is the flag that connection attribute 1043 reads: on unless the
// value begins with "0", read again at every connect.
TEST_F(ConnectFlow, ModifySqlIsTheFlagOfAttribute1043)
{
    // "off" counts as 0 although it does not begin with that digit, and "2" counts as on but with
    // a warning. The empty row at the end follows a row that switched the flag off, so it shows
    // that the value is not carried over to the next connect.
    struct {
        const char* keys;
        SQLUINTEGER flag;
        SQLRETURN rc;  // a text other than 0, 1 and the switch words warns
    } const cases[] = {{"", 1, SQL_SUCCESS},         {";MODIFYSQL=1", 1, SQL_SUCCESS},
                       {";MODIFYSQL=0", 0, SQL_SUCCESS}, {";MS=0", 0, SQL_SUCCESS},
                       {";MS=2", 1, SQL_SUCCESS_WITH_INFO}, {";MS=off", 0, SQL_SUCCESS},
                       {"", 1, SQL_SUCCESS}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.keys);
        ASSERT_EQ(driverConnect(std::string("DRIVER={TessaTest}") + k.keys), k.rc);
        // 7 is neither of the possible answers, so a call that succeeds without writing the flag
        // is noticed.
        SQLUINTEGER flag = 7;
        ASSERT_EQ(conn->SQLGetConnectAttrW(1043, &flag, sizeof flag, nullptr), SQL_SUCCESS);
        EXPECT_EQ(flag, k.flag);
        EXPECT_EQ((conn->sessionState().stateFlags & BaseConnection::STATE_MODIFY_SQL) != 0, k.flag != 0);
        ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    }
}

// OpenSSLMode is the connection's OpenSSL mode word when given non-zero;
// a protocol fallback adds its bit beside it; the disconnect clears it.
TEST_F(ConnectFlow, OpenSslModeReachesTheModeWord)
{
    // In the row with OSM=20 the server's newest is TLSv1.2. The first logon offers TLSv1.3 with
    // mode 20 and is refused, and the second runs with 20 | 0x80, which is 148. The given mode
    // survives the fallback.
    struct {
        const char* keys;
        int serverNewest;  // -1: takes any version
        std::vector<std::uint32_t> modes;  // the word at each logon
    } const cases[] = {{"", -1, {0}},
                       {";OpenSSLMode=4", -1, {4}},
                       {";OSM=0", -1, {0}},
                       {";OSM=20", 1, {20, 20 | 0x80}},
                       {"", 1, {0, 0x80}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.keys);
        conn->newestAccepted = k.serverNewest;
        // The modes pile up over the rows, so they are cleared to compare this row's logons alone.
        conn->triedModes.clear();
        ASSERT_EQ(driverConnect(std::string("DRIVER={TessaTest}") + k.keys), SQL_SUCCESS)
            << ::testing::PrintToString(records());
        EXPECT_EQ(conn->triedModes, k.modes);
        EXPECT_EQ(conn->profile().openSslMode, k.modes.back());
        ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
        EXPECT_EQ(conn->profile().openSslMode, 0u);
    }
}

// The first character of an information answer.
struct CharInfoCase {
    const char* name;
    BaseInfoRecord record;
    KoWChar expected;
};

class CharInfo : public ConnectFlow, public ::testing::WithParamInterface<CharInfoCase> {};

TEST_P(CharInfo, FirstCharacterOfTheAnswer)
{
    const CharInfoCase& c = GetParam();
    conn->setRecord(c.record);
    // A value that no row expects, so an output left unwritten fails the comparison.
    KoWChar out = 0x7777;
    ASSERT_EQ(conn->getCharInfo(c.record.infoType, &out), 0);
    EXPECT_EQ(out, c.expected);
}

// An empty text and a numeric record both give 0 with a successful return, so a caller cannot tell
// the two apart by the character. For a longer text only the first character counts: "Yes" gives
// 'Y'.
INSTANTIATE_TEST_SUITE_P(
    Table, CharInfo,
    ::testing::Values(CharInfoCase{"QuoteChar", {SQL_IDENTIFIER_QUOTE_CHAR, 0, "`", KO_INFO_TEXT}, '`'},
                      CharInfoCase{"Escape", {SQL_SEARCH_PATTERN_ESCAPE, 0, "\\", KO_INFO_TEXT}, '\\'},
                      CharInfoCase{"LongerText", {SQL_MULT_RESULT_SETS, 0, "Yes", KO_INFO_TEXT}, 'Y'},
                      CharInfoCase{"EmptyText", {SQL_CATALOG_NAME_SEPARATOR, 0, "", KO_INFO_TEXT}, 0},
                      CharInfoCase{"Number", {SQL_ACTIVE_STATEMENTS, 4, nullptr, KO_INFO_U16}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConnectFlow, CharInfoOfAnUnknownTypeFails)
{
    // getCharInfo is called directly, so the handle's diagnostics are attached here to receive the
    // error it reports.
    KoErrorKeeper::setErrorList(stub->getDiagnostics());
    KoWChar out = 0x7777;
    EXPECT_EQ(conn->getCharInfo(9999, &out), 1);
    // The output is set to 0 on failure too, so a caller that ignores the result does not work
    // with a stale character.
    EXPECT_EQ(out, 0);
    EXPECT_GT(stub->getDiagnostics()->getRecordCount(), 0u);
    KoErrorKeeper::giveUpErrorList();
}

TEST_F(ConnectFlow, DisconnectInsideATransaction)
{
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS);
    ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ConnAccess::session(conn).stateFlags |= BaseConnection::STATE_IN_TRANSACTION;  // a statement opened a transaction
    EXPECT_EQ(conn->SQLDisconnect(), SQL_ERROR);
    // 25000 is ODBC's invalid transaction state. The refusal leaves the connection open, so the
    // application can still end the transaction and try again.
    EXPECT_EQ(firstState(), "25000");
    EXPECT_TRUE(conn->isConnected());
    ASSERT_EQ(conn->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
    EXPECT_FALSE(conn->isConnected());
    // The session's autocommit goes back to the default at the disconnect, while the handle still
    // holds the attribute the application set. The next connect applies it again, which is why
    // autocommit is off at the end.
    EXPECT_EQ(conn->sessionState().autocommit, static_cast<std::uint64_t>(SQL_AUTOCOMMIT_ON));
    // The attribute set on the connection comes back at the next connect.
    EXPECT_EQ(stub->bufferedAttrs.count(), 1u);
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS);
    EXPECT_EQ(conn->sessionState().autocommit, static_cast<std::uint64_t>(SQL_AUTOCOMMIT_OFF));
}

// ---- information ----

TEST_F(ConnectFlow, HandleAnswersFromTheDefaultTableBeforeAnyConnection)
{
    // A handle with no connection attached, so the answers can come only from the default table.
    BaseStubConnection bare(&env);
    SQLWCHAR text[16];
    SQLSMALLINT length = 0;
    ASSERT_EQ(bare.sqlGetInfoW(SQL_DRIVER_ODBC_VER, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<KoWChar*>(text)), "03.52");
    // Lengths are in bytes without the terminator: five characters of two bytes each make 10.
    EXPECT_EQ(length, 10);
    ASSERT_EQ(bare.sqlGetInfoW(SQL_DBMS_NAME, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<KoWChar*>(text)), "Tessaline");
    SQLUSMALLINT n = 9;
    ASSERT_EQ(bare.sqlGetInfoW(SQL_TXN_CAPABLE, &n, sizeof n, &length), SQL_SUCCESS);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(length, 2);
    // On a bare handle an unknown type succeeds with an empty text. A connected connection refuses
    // one such as 9999 with HY096.
    ASSERT_EQ(bare.sqlGetInfoW(20000, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(length, 0);
}

// `text` chooses what is compared: `expected` when true, `number` when false. The other field of
// the row is then ignored.
struct RuleCase {
    const char* name;
    std::uint64_t workarounds;
    std::uint64_t workarounds2;
    SQLUSMALLINT type;
    bool text;
    std::uint32_t number;
    const char* expected;
};

class InfoRules : public ConnectFlow, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(InfoRules, Answer)
{
    const RuleCase& c = GetParam();
    // Each record gets a value that differs from what the matching workaround answers, so the
    // plain row and the workaround row of a pair cannot both pass by accident.
    conn->setRecord({SQL_CURSOR_COMMIT_BEHAVIOR, 0, nullptr, KO_INFO_U16});
    conn->setRecord({SQL_MULT_RESULT_SETS, 0, "Y", KO_INFO_TEXT});
    conn->setRecord({SQL_MAX_CATALOG_NAME_LEN, 128, nullptr, KO_INFO_U16});
    conn->setRecord({SQL_ACTIVE_STATEMENTS, 4, nullptr, KO_INFO_U16});
    // Set directly in the settings, so no connect is needed. The two words live in different
    // places: the first has a field of its own, the second is a signed number in the option table,
    // hence the cast.
    ConnAccess::settings(*conn).workarounds = c.workarounds;
    ConnAccess::settings(*conn).options[OPT_WORKAROUNDS2].number = static_cast<std::int64_t>(c.workarounds2);
    if (c.text)
        EXPECT_EQ(infoText(c.type), c.expected);
    else
        EXPECT_EQ(infoNumber(c.type), c.number);
}

// Most rows come in pairs, without and with the bit. Bit 0x2 of the first word changes two
// answers: the catalog name length from 128 to 0, and type 10003 from "Y" to "N".
INSTANTIATE_TEST_SUITE_P(
    Table, InfoRules,
    ::testing::Values(RuleCase{"CommitBehaviour", 0, 0, SQL_CURSOR_COMMIT_BEHAVIOR, false, 0, ""},
                      RuleCase{"CommitBehaviourWorkaround", 0x1, 0, SQL_CURSOR_COMMIT_BEHAVIOR, false, 1, ""},
                      RuleCase{"CatalogLength", 0, 0, SQL_MAX_CATALOG_NAME_LEN, false, 128, ""},
                      RuleCase{"CatalogLengthWorkaround", 0x2, 0, SQL_MAX_CATALOG_NAME_LEN, false, 0, ""},
                      RuleCase{"CatalogNameWithCatalogs", 0, 0, 10003, true, 0, "Y"},
                      RuleCase{"CatalogNameWithoutCatalogs", 0x2, 0, 10003, true, 0, "N"},
                      RuleCase{"QuoteCharacter", 0, 0, SQL_IDENTIFIER_QUOTE_CHAR, true, 0, " "},
                      RuleCase{"QuoteCharacterBackquote", 0, 0x1, SQL_IDENTIFIER_QUOTE_CHAR, true, 0, "`"},
                      RuleCase{"MultipleResults", 0, 0, SQL_MULT_RESULT_SETS, true, 0, "Y"},
                      RuleCase{"MultipleResultsWorkaround", 0, 0x400, SQL_MULT_RESULT_SETS, true, 0, "N"},
                      RuleCase{"ActiveStatements", 0, 0, SQL_ACTIVE_STATEMENTS, false, 4, ""},
                      RuleCase{"ActiveStatementsWorkaround", 0, 0x80, SQL_ACTIVE_STATEMENTS, false, 0, ""},
                      RuleCase{"ThreadingMode", 0, 0, 1028, false, 1, ""},
                      RuleCase{"XOpenYear", 0, 0, 10000, true, 0, "1995"},
                      RuleCase{"KeywordsAlias", 0, 0, 1011, true, 0, ""},
                      RuleCase{"ServerNameFromTheTable", 0, 0, SQL_SERVER_NAME, true, 0, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConnectFlow, ServerNameAndDatabaseRules)
{
    // With this behaviour set to 1 the answer is the name of the server actually connected to.
    // Without it the table answers, as the ServerNameFromTheTable row shows with an empty text.
    ConnAccess::settings(conn).options[OPT_ServerNameBehavior].number = 1;
    ConnAccess::profile(conn).connectedServerName.initialize(w(u"h2"), 2);
    EXPECT_EQ(infoText(SQL_SERVER_NAME), "h2");
    ConnAccess::profile(conn).databaseName.initialize(w(u"db1"), 3);
    EXPECT_EQ(infoText(SQL_DATABASE_NAME), "db1");
    // Without catalogs the workaround answers no database name.
    ConnAccess::settings(*conn).workarounds = 0x800000;
    EXPECT_EQ(infoText(SQL_DATABASE_NAME), "");
}

TEST_F(ConnectFlow, EightBitApplicationGetsDriverTextsInItsCodePage)
{
    ConnAccess::session(conn).stateFlags |= BaseConnection::STATE_ANSI_APP;
    unsigned char text[16];
    // Fills the buffer with a pattern so that a write beyond the 8 bytes offered can be seen at
    // text[8].
    std::memset(text, 0xAB, sizeof text);
    SQLSMALLINT length = 0;
    ASSERT_EQ(conn->SQLGetInfoW(1019, text, 8, &length), SQL_SUCCESS_WITH_INFO);
    // Eight bytes hold seven 8-bit characters and the terminator. The answer is longer than that,
    // so the call returns with the truncation warning 01004.
    EXPECT_STREQ(reinterpret_cast<char*>(text), "_012345");
    EXPECT_EQ(text[8], 0xAB);
    EXPECT_EQ(firstState(), "01004");
    // The standard types stay UTF-16: the manager converts those itself.
    EXPECT_EQ(infoText(SQL_DRIVER_ODBC_VER), "03.52");
    EXPECT_EQ(infoText(10002), "N");
}

TEST_F(ConnectFlow, FlagOffRefusesTheTypesItGoverns)
{
    // With the switch at 0 these types are refused with HYC00, meaning known but not offered.
    // Setting it back to 1 brings the answer back without a new connect.
    ConnAccess::session(conn).driverInfoSwitch = 0;
    SQLUINTEGER n = 0;
    EXPECT_EQ(conn->SQLGetInfoW(1029, &n, sizeof n, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(), "HYC00");
    EXPECT_EQ(conn->SQLGetInfoW(1024, &n, sizeof n, nullptr), SQL_ERROR);
    ConnAccess::session(conn).driverInfoSwitch = 1;
    EXPECT_EQ(infoNumber(1029), 7u);
}

TEST_F(ConnectFlow, FunctionsBitmapAndList)
{
    // Two words more than the bitmap needs, filled with a pattern, so that a write past its end
    // shows up in the first extra word.
    SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 2];
    std::fill(std::begin(words), std::end(words), 0xABCD);
    ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
    for (int i = 0; i < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++i)
        ASSERT_EQ(words[i], 0xFFFF) << i;
    EXPECT_EQ(words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xABCD);
    // The two workaround bits together hide SQLExtendedFetch and SQLSetDescField and leave
    // SQLFetchScroll in place. The list form and the single query below must agree with the
    // bitmap.
    ConnAccess::settings(*conn).workarounds = 0x400 | 0x04000000;
    ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
    EXPECT_FALSE(SQL_FUNC_EXISTS(words, SQL_API_SQLEXTENDEDFETCH));
    EXPECT_FALSE(SQL_FUNC_EXISTS(words, SQL_API_SQLSETDESCFIELD));
    EXPECT_TRUE(SQL_FUNC_EXISTS(words, SQL_API_SQLFETCHSCROLL));
    // The older list form has 100 entries, indexes 0 to 99, so index 100 must keep the pattern.
    SQLUSMALLINT list[102];
    std::fill(std::begin(list), std::end(list), 0xABCD);
    ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ALL_FUNCTIONS, list), SQL_SUCCESS);
    EXPECT_EQ(list[SQL_API_SQLEXTENDEDFETCH], 0);
    EXPECT_EQ(list[SQL_API_SQLCONNECT], 1);
    EXPECT_EQ(list[99], 1);
    EXPECT_EQ(list[100], 0xABCD);
    SQLUSMALLINT one = 7;
    ASSERT_EQ(conn->SQLGetFunctions(SQL_API_SQLEXTENDEDFETCH, &one), SQL_SUCCESS);
    EXPECT_EQ(one, 0);
    // A null output is accepted and the call succeeds with nothing to write to.
    EXPECT_EQ(conn->SQLGetFunctions(SQL_API_SQLCONNECT, nullptr), SQL_SUCCESS);
}

// The bitmap is asked of the hook once per process, for the class whose hook
// answered; a connection of another class asks its own hook.
TEST_F(ConnectFlow, FunctionsBitmapIsKeptToTheClassWhoseHookAnswered)
{
    // Answers yes for even identifiers only, so its bitmap differs from a MemConnection's
    // all-ones, and counts how often it is asked.
    struct Counting : MemConnection {
        using MemConnection::MemConnection;
        int isFunctionSupported(unsigned short id, unsigned short* supported) override
        {
            ++asked;
            *supported = id % 2 == 0 ? 1 : 0;
            // Identifier 3000 fails only once failAt3000 is set, so the same object can first
            // answer in full and then break off partway.
            return id == 3000 ? failAt3000 : 0;
        }
        int asked = 0;
        int failAt3000 = 0;
    };
    SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    // Whichever class built the bitmap first (another test of this program,
    // or this one), a MemConnection's answers are its hook's: every number.
    ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
    // Asked twice so that the second answer can come from the kept bitmap, which must be just as
    // complete as the first.
    ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
    for (int i = 0; i < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++i)
        ASSERT_EQ(words[i], 0xFFFF) << i;
    auto* counting = new Counting(&env);
    stub->delConnection(conn);
    delete conn;
    conn = counting;
    ASSERT_EQ(stub->initConn(conn), 0);
    // Another class: its own hook, at every call, its failure a failure.
    for (int round = 0; round < 2; ++round) {
        // Reset in each round: the full count is expected both times, so an answer kept from round
        // 0 would be caught in round 1.
        counting->asked = 0;
        ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
        // Each word of the bitmap covers 16 identifiers, and the hook is asked once for every one
        // of them. Even identifiers set bits 0, 2, 4 and so on up to 14, which makes each word
        // 0x5555.
        EXPECT_EQ(counting->asked, 16 * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
        for (int i = 0; i < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++i)
            ASSERT_EQ(words[i], 0x5555) << i;
    }
    SQLUSMALLINT one = 7;
    ASSERT_EQ(conn->SQLGetFunctions(SQL_API_SQLCONNECT, &one), SQL_SUCCESS);
    // SQL_API_SQLCONNECT is 7, an odd number, so this class answers no. The single query goes to
    // its own hook as well.
    EXPECT_EQ(one, 0);
    counting->failAt3000 = 1;
    // One failing identifier fails the whole call; it is not passed over as an unsupported
    // function.
    EXPECT_EQ(conn->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_ERROR);
}

// ---- capabilities found at connect ----

TEST_F(ConnectFlow, CapabilityMasksOfAWritableSource)
{
    // The records are changed before the connect, because the capability masks are worked out from
    // them while connecting.
    conn->setRecord({SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_CA2_CRC_EXACT, nullptr, KO_INFO_U32});
    conn->setRecord({SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_CA1_POS_UPDATE | SQL_CA1_BOOKMARK, nullptr, KO_INFO_U32});
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS);
    // Emulated static cursor with full scrolling, and the row count.
    EXPECT_EQ(conn->profile().staticMask, 0xFF0200u);
    // Native update and bookmarks; the rest emulated.
    EXPECT_EQ(conn->profile().dynamicMask, 0x1u | 0x40u | 0x20000u | 0x40000u | 0x80000u | 0x100000u | 0x200000u);
    EXPECT_EQ(conn->profile().keysetMask, 0u);
    EXPECT_EQ(conn->profile().forwardOnlyMask, 0x700000u);
}

TEST_F(ConnectFlow, ReadOnlySourceKeepsNoEmulatedChanges)
{
    conn->setRecord({SQL_DATA_SOURCE_READ_ONLY, 0, "Y", KO_INFO_TEXT});
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS);
    // The spool, its row numbers and its row count.
    EXPECT_EQ(conn->profile().staticMask, 0xC00200u);
    // The mask covers the change operations in both halves, 0x3F native and 0x3F0000 emulated.
    EXPECT_EQ(conn->profile().forwardOnlyMask & 0x3F003Fu, 0u);
    EXPECT_EQ(infoNumber(SQL_POS_OPERATIONS), 0u);
}

TEST_F(ConnectFlow, NeedLongDataLengthMustBeYesOrNo)
{
    // No refusal is set, so the logon itself succeeds. The unusable answer alone makes the connect
    // fail, and the message quotes it.
    conn->setRecord({SQL_NEED_LONG_DATA_LEN, 0, "maybe", KO_INFO_TEXT});
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_ERROR);
    const std::vector<std::string> r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_NE(r[0].find("SQL_NEED_LONG_DATA_LEN returned maybe"), std::string::npos) << r[0];
    EXPECT_FALSE(conn->isConnected());
}

// ---- attributes ----

TEST_F(ConnectFlow, AttributesKeptOnTheHandleApplyAtEveryConnect)
{
    // A handle of its own that has no connection yet, so the attributes can only be kept until one
    // is attached and connected.
    BaseStubConnection* handle = new BaseStubConnection(&env);
    // A terminated value reaches the handle as the driver manager kept it: 8-bit.
    std::string catalog = "sales";
    ASSERT_EQ(handle->sqlSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, &catalog[0], SQL_NTS), SQL_SUCCESS);
    catalog[0] = 'X';  // the handle keeps its own copy
    // 3 is read uncommitted (1) and read committed (2) together, a combination that is accepted
    // while kept and found unusable only at the connect.
    ASSERT_EQ(handle->sqlSetConnectAttrW(SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(handle->sqlSetConnectAttrW(SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(handle->sqlSetConnectAttrW(SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    // Four calls, three entries: setting the access mode again replaces the kept value, so the
    // connect applies 0.
    EXPECT_EQ(handle->bufferedAttrs.count(), 3u);
    auto* c = new MemConnection(&env);
    ASSERT_EQ(handle->initConn(c), 0);
    std::u16string in = u"DRIVER={TessaTest}";
    // Two isolation levels at once cannot be taken: a warning, and it is dropped.
    ASSERT_EQ(c->SQLDriverConnectW(nullptr, sw(in), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(narrow(c->sessionState().currentCatalog.data, c->sessionState().currentCatalog.length), "sales");
    EXPECT_EQ(c->sessionState().attrAccessMode, 0u);
    // The isolation entry is removed, so later connects will not repeat the warning. Catalog and
    // access mode stay.
    EXPECT_EQ(handle->bufferedAttrs.count(), 2u);
    EXPECT_EQ(handle->getDiagnostics()->getWarningCount(), 2u);
    delete handle;
}

// A string attribute kept on the handle before the connect, as the driver
// manager hands it over: terminated values are 8-bit text (from ANSI and
// wide application calls alike), counted ones the bytes the application gave.
struct KeptText {
    const char* name;
    std::string bytes;      // exactly what the handle is given, nothing after it
    // SQL_NTS for a terminated value, otherwise a count of bytes, not characters.
    SQLINTEGER length;
    std::u16string expected;
};

class KeptStringAttribute : public ::testing::TestWithParam<KeptText> {
protected:
    NoConnectionEnv env;
};

TEST_P(KeptStringAttribute, AppliedAtConnectAsText)
{
    const KeptText& c = GetParam();
    BaseStubConnection* handle = new BaseStubConnection(&env);
    // A heap block of the exact size: reading past the value is caught.
    std::unique_ptr<char[]> value(new char[c.bytes.size()]);
    // Counted values are copied without a terminator, so a reader that looks for one runs off the
    // end of the block.
    std::memcpy(value.get(), c.bytes.data(), c.bytes.size());
    ASSERT_EQ(handle->sqlSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, value.get(), c.length), SQL_SUCCESS);
    value.reset();  // the handle keeps its own copy
    auto* conn = new MemConnection(&env);
    ASSERT_EQ(handle->initConn(conn), 0);
    std::u16string in = u"DRIVER={TessaTest}";
    ASSERT_EQ(conn->SQLDriverConnectW(nullptr, sw(in), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(conn->sessionState().currentCatalog.data),
                             conn->sessionState().currentCatalog.length),
              c.expected);
    // Read back the way an application does.
    SQLWCHAR out[16];
    SQLINTEGER length = -1;
    ASSERT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, out, sizeof out, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), c.expected);
    // Reported in bytes without the terminator: "sales" gives 10.
    EXPECT_EQ(length, static_cast<SQLINTEGER>(c.expected.size() * 2));
    delete handle;
}

// The raw bytes of the text in the machine's own byte order, without a terminator.
std::string utf16Bytes(const std::u16string& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// The terminated rows include the literal's zero byte in their size, hence 6 for "sales". For
// counted values only whole units are used: 4 bytes give "sa", and 5 bytes give "sa" too, because
// half a unit is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, KeptStringAttribute,
    ::testing::Values(KeptText{"Terminated8Bit", std::string("sales", 6), SQL_NTS, u"sales"},
                      KeptText{"TerminatedOddLength", std::string("abc", 4), SQL_NTS, u"abc"},
                      KeptText{"TerminatedEmpty", std::string("", 1), SQL_NTS, u""},
                      // Read in the application code page (UTF-8 unless set): a byte
                      // that starts no character is replaced.
                      KeptText{"TerminatedUtf8", std::string("caf\xc3\xa9", 6), SQL_NTS, u"caf\u00e9"},
                      KeptText{"TerminatedUnreadable", std::string("caf\xe9", 5), SQL_NTS, u"caf\ufffd"},
                      KeptText{"CountedUtf16", utf16Bytes(u"sales"), 10, u"sales"},
                      KeptText{"CountedUtf16Part", utf16Bytes(u"sales"), 4, u"sa"},
                      KeptText{"CountedOddBytes", utf16Bytes(u"sales"), 5, u"sa"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConnectFlow, AttributeChecksOnAConnectedConnection)
{
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS);
    // The connect may already have applied attributes, so the check compares against the count at
    // this point and not against 0.
    const int before = conn->applied;
    // The current value needs no work.
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS);
    EXPECT_EQ(conn->applied, before);
    // One event per attribute while nothing replays them.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(10 + i), 0), SQL_SUCCESS);
    // The three settings of maximum rows leave one event that holds the last value, 10 + 2 = 12.
    // Autocommit has its event even though applying it took no work.
    EXPECT_EQ(attributeEvents(), 2u);  // autocommit and maximum rows
    std::uint64_t maxRows = 0;
    ASSERT_TRUE(conn->getStmtDefault(SQL_ATTR_MAX_ROWS, &maxRows));
    EXPECT_EQ(maxRows, 12u);
    // Isolation outside the offered levels, then inside a transaction.
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_REPEATABLE_READ),
                                       0),
              SQL_ERROR);
    EXPECT_EQ(firstState(), "HYC00");
    ConnAccess::session(conn).stateFlags |= BaseConnection::STATE_IN_TRANSACTION;
    // Serializable is one of the offered levels, so this time the open transaction is the reason
    // for the refusal, and the state is HY011 instead of HYC00.
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
              SQL_ERROR);
    EXPECT_EQ(firstState(), "HY011");
    ConnAccess::session(conn).stateFlags &= static_cast<unsigned char>(~0x04);
    // Bookmarks: a value above 2 keeps the default, with the warning.
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(5), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(), "01S02");
    // A negative string length is refused.
    std::u16string catalog = u"c";
    // -8 is not SQL_NTS, which is -3, and it cannot be a byte count either.
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, sw(catalog), -8), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY090");
    SQLUINTEGER dead = 9;
    ASSERT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_FALSE);
    // A read without a buffer is answered and dropped.
    SQLINTEGER length = 0;
    ASSERT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_QUIET_MODE, nullptr, 0, &length), SQL_SUCCESS);
    // The length is still reported, so an application can learn the size it needs by passing no
    // buffer.
    EXPECT_EQ(length, static_cast<SQLINTEGER>(sizeof(SQLLEN)));
}

// Refused identifiers and arguments: what ODBC does not define is HY092 (or
// HY096 for an information type), what it defines and the driver does not
// offer HYC00, a null catalog HY009.
TEST_F(ConnectFlow, RefusedIdentifiersAndArguments)
{
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS);
    struct Case {
        SQLINTEGER attribute;
        const char* state;
    };
    const Case cases[] = {{9999, "HY092"},   {-55, "HY092"},
                          {117, "HY092"},    // an attribute of ODBC 3.8
                          {SQL_ATTR_CONNECTION_TIMEOUT, "HYC00"}, {SQL_ATTR_ASYNC_ENABLE, "HYC00"}};
    // Reading and writing must refuse an attribute with the same state, so each row is tried both
    // ways.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(conn->SQLSetConnectAttrW(c.attribute, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
        EXPECT_EQ(firstState(), c.state);
        SQLULEN cell = 0;
        EXPECT_EQ(conn->SQLGetConnectAttrW(c.attribute, &cell, 0, nullptr), SQL_ERROR);
        EXPECT_EQ(firstState(), c.state);
    }
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY009");
    SQLUINTEGER n = 0;
    EXPECT_EQ(conn->SQLGetInfoW(9999, &n, sizeof n, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY096");
    // Every information type ODBC 3.52 defines is answered.
    for (SQLUSMALLINT type : {SQL_DBMS_NAME, SQL_MAX_USER_NAME_LEN, SQL_ODBC_INTERFACE_CONFORMANCE,
                              SQL_CATALOG_LOCATION, SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_MAX_ASYNC_CONCURRENT_STATEMENTS}) {
        char buffer[256] = {};
        EXPECT_TRUE(SQL_SUCCEEDED(conn->SQLGetInfoW(type, buffer, sizeof buffer, nullptr))) << type << firstState();
    }
}

TEST_F(ConnectFlow, AttributesBeforeTheConnect)
{
    SQLUINTEGER n = 0;
    // Nothing has set autocommit on this handle yet, so before the connect there is no value to
    // report.
    EXPECT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_AUTOCOMMIT, &n, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_TRANSLATE_OPTION, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY011");
    // The call fails, yet it has an effect: the flag for an 8-bit application is set, as the check
    // of bit 0x02 shows. Code that handles the refusal must not undo that.
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_TRUE), 0), SQL_ERROR);
    EXPECT_EQ(firstState(), "HYC00");
    EXPECT_NE(conn->sessionState().stateFlags & 0x02, 0);
    EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(9), 0), SQL_SUCCESS);
    // The value stays 0 until the connect, when the recorded 9 is applied. The constructor of
    // MemConnection declares the login timeout support.
    EXPECT_EQ(conn->sessionState().attrLoginTimeout, 0u);  // recorded, applied by the connect
    ASSERT_EQ(driverConnect("DRIVER={TessaTest}"), SQL_SUCCESS);
    EXPECT_EQ(conn->sessionState().attrLoginTimeout, 9u);
}

// The connection converts in its application code page with a converter it
// makes at the first conversion and keeps.
TEST_F(ConnectFlow, ApplyCodePageMakesTheConverterOnFirstUse)
{
    ASSERT_EQ(conn->characterConverter, nullptr);
    ConnAccess::settings(*conn).IANAAppCodePage = 4;  // ISO-8859-1
    KoUnicodeInfo info;
    info.application = KO_TEXT_ANSI;
    info.driver = KO_TEXT_UCS2;
    const unsigned char latin[] = {'a', 0xE9, 'b', 0};
    unsigned char wide[16] = {};
    std::uint64_t length = 0;
    // -3 is SQL_NTS, so the input ends at its zero byte. The resulting length, 3, counts
    // characters and not the 6 bytes written before the terminator.
    ASSERT_EQ(conn->applyCodePage(info, KO_APPLY_TO_DRIVER, KO_IT_CHAR, KO_IT_CHAR, latin, -3, 0, wide, sizeof wide,
                                  &length, 1),
              0);
    CharacterConverter* made = conn->characterConverter;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(length, 3u);
    const unsigned char expected[] = {'a', 0, 0xE9, 0, 'b', 0, 0, 0};
    EXPECT_EQ(std::memcmp(wide, expected, sizeof expected), 0);
    unsigned char* back = nullptr;
    // The input is three units in 6 bytes and the conversion starts 2 bytes in, so 'a' is skipped
    // and two characters come out.
    ASSERT_EQ(conn->applyCodePage(info, KO_APPLY_TO_APPLICATION, KO_IT_CHAR, KO_IT_CHAR, wide, 6, 2, &back, &length,
                                  1),
              0);
    // The same pointer as before: the second conversion, in the other direction, reuses the
    // converter.
    EXPECT_EQ(conn->characterConverter, made);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(length, 2u);
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // 'b' is one.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back)), "\xE9" "b");
    // The second call allocated the output and stored its address in `back`, so the caller has to
    // free it.
    ramFreeC(back);
}

} // namespace
