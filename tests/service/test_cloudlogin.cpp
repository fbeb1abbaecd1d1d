// Login helpers (client time zone, database version) and the keys, and,
// against the stand-in on loopback, login and logout with their failures.
#include <gtest/gtest.h>

#include <utime.h>

#include <cstdlib>
#include <string>

#include "core/ramgbvar.h"
#include "odbc/conn/connopts.h"
#include "odbc/conn/connsvc.h"
#include "service/cloudkeys.h"
#include "service/cloudsession.h"
#include "service_env.h"

namespace {

using svctest::narrow;
using svctest::w;
using svctest::widen;

// ---- client time zone ----

struct Zone {
    // Holds the name alone or the name, a comma and an offset from UTC, as the setting is written.
    const char* text;
    const char* name;
    const char* offset;  // null: refused with 1215
};

class ClientTimeZone : public ::testing::TestWithParam<Zone> {};

// The function reports a refusal through the error list installed here as well as by its return
// value, so the list is set before the call and given up before it goes out of scope.
TEST_P(ClientTimeZone, GivesNameAndOffsetInMilliseconds)
{
    BaseErrorList list;
    KoErrorKeeper::setErrorList(&list);
    const Zone& z = GetParam();
    KoWChar name[64];
    KoWChar offset[16];
    const std::u16string text = widen(z.text);
    const int rc = setClientTimeZone(w(text), name, offset);
    // A null offset in the case selects the refusal branch. The two output buffers are not looked
    // at there, since only the return value 1 and error 1215 are promised.
    if (z.offset == nullptr) {
        EXPECT_EQ(1, rc);
        ASSERT_NE(nullptr, list.getLastError());
        EXPECT_EQ(1215, list.getLastError()->getMessageNumber());
    } else {
        EXPECT_EQ(0, rc);
        EXPECT_EQ(z.name, narrow(name));
        EXPECT_EQ(z.offset, narrow(offset));
    }
    KoErrorKeeper::giveUpErrorList();
}

// Offsets come out in milliseconds: -5 is -5 * 3600000 = -18000000, +1:30 is 90 * 60000 = 5400000
// with its D kept at the end, and 05:07 is 307 * 60000 = 18420000. A name without a comma gives an
// empty offset, not zero. The refused forms are seconds after the minutes, nothing after the
// comma, three digits in a row, a colon without minutes, and text behind the D.
INSTANTIATE_TEST_SUITE_P(Cases, ClientTimeZone,
                         ::testing::Values(Zone{"EST,-5", "EST", "-18000000"},
                                           Zone{"IST,+1:30D", "IST", "5400000D"},
                                           Zone{"X,05:07", "X", "18420000"}, Zone{"Berlin", "Berlin", ""},
                                           Zone{"X,1:30:00", nullptr, nullptr}, Zone{"X,", nullptr, nullptr},
                                           Zone{"X,123", nullptr, nullptr}, Zone{"X,1:", nullptr, nullptr},
                                           Zone{"X,1Dx", nullptr, nullptr}));

TEST(ClientTimeZoneLocal, ComesFromTZ)
{
    BaseErrorList list;
    KoErrorKeeper::setErrorList(&list);
    setenv("TZ", "UTC", 1);
    KoWChar name[64];
    KoWChar offset[16];
    // A null text asks for the local zone, here taken from TZ. Its zero offset is written as "0",
    // which differs from the empty offset of a bare name such as Berlin.
    EXPECT_EQ(0, setClientTimeZone(nullptr, name, offset));
    EXPECT_EQ("UTC", narrow(name));
    EXPECT_EQ("0", narrow(offset));
    KoErrorKeeper::giveUpErrorList();
}

TEST(ClientTimeZoneLocal, TheFilesNameKeptBetweenConnectsAndTZStillWins)
{
    BaseErrorList list;
    KoErrorKeeper::setErrorList(&list);
    const char* was = std::getenv("TZ");
    // The value is copied because the setenv and unsetenv calls below may invalidate the pointer
    // from getenv. Afterwards was serves only to tell an unset TZ from an empty one.
    const std::string saved = was != nullptr ? was : "";
    unsetenv("TZ");
    KoWChar name[64];
    KoWChar offset[16];
    // Without TZ the name depends on the machine, so the test can only ask that there is one and
    // compare later answers with it.
    ASSERT_EQ(0, setClientTimeZone(nullptr, name, offset));
    const std::string first = narrow(name);
    EXPECT_FALSE(first.empty());
    // The second answer comes from what the first found; the same.
    ASSERT_EQ(0, setClientTimeZone(nullptr, name, offset));
    EXPECT_EQ(first, narrow(name));
    setenv("TZ", "EST5EDT", 1);
    ASSERT_EQ(0, setClientTimeZone(nullptr, name, offset));
    EXPECT_EQ("EST5EDT", narrow(name));
    // In a TZ value the number counts hours west of UTC, so EST5EDT is -5 * 3600000 = -18000000.
    // The D appears because the value also names a daylight zone.
    EXPECT_EQ("-18000000D", narrow(offset));
    unsetenv("TZ");
    // With TZ gone again the first name must return, which shows that the answer taken from TZ did
    // not replace the one kept from the machine.
    ASSERT_EQ(0, setClientTimeZone(nullptr, name, offset));
    EXPECT_EQ(first, narrow(name));
    if (was != nullptr)
        setenv("TZ", saved.c_str(), 1);
    // Makes the C library take up the restored TZ, so that tests running later in this process do
    // not work with the zone set above.
    tzset();
    KoErrorKeeper::giveUpErrorList();
}

// ---- database version ----

struct Version {
    const char* received;
    // The complete expected result: the ##.##.#### form first and, where that had to be put in
    // front, a space and the received text unchanged.
    const char* normal;
};

class DatabaseVersion : public ::testing::TestWithParam<Version> {};

TEST_P(DatabaseVersion, BeginsWithTheOdbcForm)
{
    const std::u16string text = widen(GetParam().received);
    KoWChar* out = cloudNormaliseDatabaseVersion(w(text));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(GetParam().normal, narrow(out));
    // The returned text is a buffer of its own that the caller must release with ramFreeC.
    ramFreeC(out);
}

// A text already in the right form stays as it is, or gains just the separating space, as
// 03.45.0000abc does. Otherwise the first dotted number is padded, with zeros for missing parts:
// 12.1 gives 12.01.0000. A third part too long for four digits becomes 0000, and 123.4 keeps only
// 23 as its major part. Without digits nothing is added.
INSTANTIATE_TEST_SUITE_P(Cases, DatabaseVersion,
                         ::testing::Values(Version{"03.45.0000 SQLite", "03.45.0000 SQLite"},
                                           Version{"03.45.0000", "03.45.0000"},
                                           Version{"03.45.0000abc", "03.45.0000 abc"},
                                           Version{"MySQL 5.7.31-log", "05.07.0031 MySQL 5.7.31-log"},
                                           Version{"Server 12.1", "12.01.0000 Server 12.1"},
                                           Version{"v1.2.99999 x", "01.02.0000 v1.2.99999 x"},
                                           Version{"no digits here", "no digits here"},
                                           Version{"123.4", "23.04.0000 123.4"}));

// ---- the stand-in ----

#ifdef KO_HAVE_STANDIN

// The stored form of clear, as an INI file or an application may keep it.
std::string storedForm(const std::string& clear)
{
    const std::u16string wide = widen(clear);
    // The length is given in UTF-16 units without the terminator, while the result is read up to
    // its terminating zero.
    KoWChar* stored = encryptRegistryKeyValue(w(wide), wide.size());
    std::string out;
    // A null result gives an empty string. Each unit is cut down to one char, so this works only
    // while the stored form stays within 8-bit characters.
    for (KoSize i = 0; stored != nullptr && stored[i] != 0; ++i)
        out += static_cast<char>(stored[i]);
    ramFreeC(stored);
    return out;
}

// Every test gets a server of its own, started when the fixture is constructed, so the recorded
// actions, faults and session counts begin empty each time.
class StandInLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        svctest::ensureInstall();
        ASSERT_TRUE(server.ok);
    }
    // The extra settings go at the very end and must bring their own leading semicolon. The
    // default password is the one the server accepts; a test passes another to be turned away.
    std::string base(const std::string& extra = "", const std::string& password = "secret-pw") const
    {
        return "DRIVER=Tessa;Service=127.0.0.1;PortNumber=" + std::to_string(server.port()) +
               ";EncryptionMethod=0;Database=main;UID=test;PWD=" + password + extra;
    }
    svctest::StandIn server;
};

TEST_F(StandInLogin, LogsInReadsTheTypesAndLogsOut)
{
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(base())) << svctest::describe(c.list);
    CloudSession& s = c.conn->session;
    EXPECT_TRUE(s.transport.hasSession());
    EXPECT_EQ(1u, server.service->sessionCount());
    EXPECT_EQ("SQLite", narrow(s.info.strings[2]));
    EXPECT_EQ(13, s.keys.protocolVersion);
    EXPECT_GT(s.types.count, 0u);
    const std::u16string integer = widen("INTEGER");
    const CloudTypeEntry* e = s.types.find(w(integer));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(4, e->dataType);
    // Releasing the connection is what sends the logout, so it has to come before the session
    // counts and the list of actions are compared.
    c.conn->setToAllocatedState();
    EXPECT_FALSE(s.transport.hasSession());
    EXPECT_EQ(0u, server.service->sessionCount());
    EXPECT_EQ("login execute logout", server.actions());
    // The login carried the password; nothing after it did.
    const auto received = server.service->received().list();
    ASSERT_EQ(3u, received.size());
    EXPECT_NE(std::string::npos, received[0].body.find("secret-pw"));
    // At login there is no token yet. The execute that follows must carry the one the login answer
    // gave.
    EXPECT_TRUE(received[0].authorization.empty());
    EXPECT_FALSE(received[1].authorization.empty());
    EXPECT_EQ(std::string::npos, received[1].body.find("secret-pw"));
}

// The type table of each login, as plain values: what a later login must
// find again whether it decodes the answer or copies a kept decode.
struct TypeRowText {
    std::string name, prefix, suffix, createParams, localName;
    short dataType, nullable, searchable, minimumScale, maximumScale;
    std::int32_t columnSize;
    unsigned short attributes;
    // Compares every field of the row. A field added to the struct has to be added here too, or
    // two tables that differ in it would still count as equal.
    bool operator==(const TypeRowText& o) const
    {
        return name == o.name && prefix == o.prefix && suffix == o.suffix && createParams == o.createParams &&
               localName == o.localName && dataType == o.dataType && nullable == o.nullable &&
               searchable == o.searchable && minimumScale == o.minimumScale && maximumScale == o.maximumScale &&
               columnSize == o.columnSize && attributes == o.attributes;
    }
};

// Holds copies only, so it can still be compared after the connection it was taken from has been
// released.
struct TypeTableText {
    std::vector<TypeRowText> byName;
    std::vector<int> flags;
    bool negativeScale = false;
};

TypeTableText tableText(const CloudTypeTable& t)
{
    // A null text is spelled out, so that a table with null in one place and an empty text in
    // another does not pass for the same.
    auto text = [](const KoWChar* v) { return v != nullptr ? narrow(v) : std::string("(null)"); };
    // Ids from 65000 up index the table's own resource texts: 65002 means resources[2]. If the
    // table has only two of them, or the id is below 65000, the number itself is compared instead.
    auto resource = [&](unsigned short id) {
        return id >= 65000 && id - 65000u < t.resourceCount ? text(t.resources[id - 65000]) : std::to_string(id);
    };
    TypeTableText out;
    for (KoSize i = 0; i < t.count; ++i) {
        // byName holds positions in entries, not the entries themselves. Going through it makes
        // the comparison cover the sort order as well as the contents.
        const CloudTypeEntry& e = t.entries[t.byName[i]];
        out.byName.push_back({text(e.typeName), text(e.literalPrefix), text(e.literalSuffix),
                              resource(e.createParamsId), resource(e.localTypeNameId), e.dataType, e.nullable,
                              e.searchable, e.minimumScale, e.maximumScale, e.columnSize, e.attributes});
    }
    out.flags.assign(t.typeFlags, t.typeFlags + 4);
    out.negativeScale = t.negativeScale;
    return out;
}

// Logins in one process get the type information's same answer: each must
// build the same table, with texts of its own (the first connection's
// release leaves the next one's intact), and one without wide characters
// gets no wide twins of the character types though its answer is the same
// bytes.
TEST_F(StandInLogin, EachLoginBuildsTheSameTypeTableAndTheWideSettingStillCounts)
{
    TypeTableText first;
    {
        svctest::Connection c;
        ASSERT_EQ(0, c.connect(base())) << svctest::describe(c.list);
        first = tableText(c.conn->session.types);
        c.conn->setToAllocatedState();
    }
    ASSERT_FALSE(first.byName.empty());
    // The default setting runs both before and after the one without wide characters. The last
    // round would fail if the shorter table had been kept and handed to a login that wants the
    // full one.
    for (const char* extra : {"", ";EnableWCharSupport=0", ""}) {
        SCOPED_TRACE(extra);
        // The third login in a row with one answer copies a kept table at
        // the latest: it must stand alone once the others are gone.
        svctest::Connection a, b, c;
        // All three connections are open at the same time, so a table shared between them by
        // mistake would be damaged when a and b are released below.
        ASSERT_EQ(0, a.connect(base(extra))) << svctest::describe(a.list);
        ASSERT_EQ(0, b.connect(base(extra))) << svctest::describe(b.list);
        ASSERT_EQ(0, c.connect(base(extra))) << svctest::describe(c.list);
        const TypeTableText seen = tableText(c.conn->session.types);
        for (svctest::Connection* each : {&a, &b}) {
            EXPECT_TRUE(tableText(each->conn->session.types).byName == seen.byName);
            each->conn->setToAllocatedState();
        }
        // Reads the last table again after the other two connections have been released. If its
        // texts belonged to one of them, they would no longer match.
        EXPECT_TRUE(tableText(c.conn->session.types).byName == seen.byName);
        if (extra[0] == 0) {
            EXPECT_TRUE(seen.byName == first.byName);
            EXPECT_EQ(first.flags, seen.flags);
            EXPECT_EQ(first.negativeScale, seen.negativeScale);
        } else {
            // The wide twins of the character types are gone, nothing else.
            auto isWide = [](const TypeRowText& r) {
                return r.dataType == SQL_WCHAR || r.dataType == SQL_WVARCHAR || r.dataType == SQL_WLONGVARCHAR;
            };
            // Looks for a row equal in all its fields, so a type that is still present but altered
            // counts as missing.
            auto in = [](const std::vector<TypeRowText>& rows, const TypeRowText& r) {
                return std::find(rows.begin(), rows.end(), r) != rows.end();
            };
            // Three checks work together here: there are fewer rows, each remaining row is
            // unchanged from the full table, and each row that went missing has a wide type. Any
            // one alone would let a wrongly dropped or changed type through.
            EXPECT_LT(seen.byName.size(), first.byName.size());
            for (const TypeRowText& r : seen.byName)
                EXPECT_TRUE(in(first.byName, r)) << r.name;
            for (const TypeRowText& r : first.byName)
                EXPECT_TRUE(in(seen.byName, r) || isWide(r)) << r.name;
        }
        c.conn->setToAllocatedState();
    }
}

// Credentials an application hands over in the stored (scrambled) form, as
// SQLConnectW keeps its arguments, reach the service as the connection's
// accessors give them: in clear.
TEST_F(StandInLogin, StoredFormCredentialsLogInInClear)
{
    struct Case {
        bool storedUser;
        bool storedPassword;
    };
    const Case cases[] = {{false, true}, {true, false}, {true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("user ") + (k.storedUser ? "stored" : "clear") + ", password " +
                     (k.storedPassword ? "stored" : "clear"));
        // One server serves all three rounds, so the record is emptied to make received[0] the
        // login of the current round.
        server.service->received().clear();
        svctest::Connection c;
        // Only reads the connection string. The credentials have to be replaced between this and
        // connectInitW, which together with connectLogon then does what connect does in the other
        // tests.
        ASSERT_EQ(0, c.read(base())) << svctest::describe(c.list);
        const std::u16string user = widen(k.storedUser ? storedForm("test") : "test");
        const std::u16string password = widen(k.storedPassword ? storedForm("secret-pw") : "secret-pw");
        ASSERT_EQ(0, c.conn->setUserID(reinterpret_cast<const unsigned short*>(user.c_str())));
        ASSERT_EQ(0, c.conn->modify(reinterpret_cast<const unsigned short*>(password.c_str())));
        ASSERT_EQ(0, c.conn->connectInitW(c.parser)) << svctest::describe(c.list);
        ASSERT_EQ(0, c.conn->connectLogon()) << svctest::describe(c.list);
        const auto received = server.service->received().list();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ("login", received[0].action);
        EXPECT_NE(std::string::npos, received[0].body.find("secret-pw"));
        EXPECT_EQ(std::string::npos, received[0].body.find("{KOS}"));
        c.conn->setToAllocatedState();
    }
}

TEST_F(StandInLogin, LogonDomainJoinsUserAndDomain)
{
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(base(";LogonDomain=corp"))) << svctest::describe(c.list);
    const auto received = server.service->received().list();
    ASSERT_FALSE(received.empty());
    EXPECT_NE(std::string::npos, received[0].body.find("test@corp"));
}

TEST_F(StandInLogin, WrongPasswordIsTheServicesError)
{
    svctest::Connection c;
    EXPECT_EQ(1, c.connect(base("", "wrong")));
    EXPECT_TRUE(c.hasState("28000")) << svctest::describe(c.list);
    // No logout follows a refused login, because no session was opened that would need closing.
    EXPECT_EQ("login", server.actions());
    EXPECT_FALSE(c.conn->session.transport.hasSession());
}

TEST_F(StandInLogin, HttpStatus504IsRetriedWithinWSRetryCount)
{
    // The fault names what goes wrong, for which action and how many times; a star in place of the
    // number means every time. Here the first two logins fail and the third gets through.
    server.fault("login504:login:2");
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(base(";WSRetryCount=3"))) << svctest::describe(c.list);
    EXPECT_EQ("login login login execute", server.actions());
}

TEST_F(StandInLogin, HttpStatus504WithoutRetriesIsATimeout)
{
    server.fault("login504:login:1");
    svctest::Connection c;
    // For a login answered with 504, a count of 1 means a single attempt in all. A later request
    // that times out gets one retry with the same count, as
    // ATimeoutOfALaterRequestIsRetriedThenReported shows.
    EXPECT_EQ(1, c.connect(base(";WSRetryCount=1")));
    EXPECT_TRUE(c.hasState("HYT00")) << svctest::describe(c.list);
    EXPECT_EQ("login", server.actions());
}

TEST_F(StandInLogin, Http500PageGivesItsMessage)
{
    server.fault("http500:login:1");
    svctest::Connection c;
    EXPECT_EQ(1, c.connect(base()));
    KoError* e = c.find(1216);
    ASSERT_NE(nullptr, e) << svctest::describe(c.list);
    EXPECT_NE(std::string::npos, svctest::errorText(e).find("Injected internal error"));
}

TEST_F(StandInLogin, ReloginSameSessionResendsTheRequestOnce)
{
    // The first execute is answered with a demand to log in again. The received requests are then
    // 0 login, 1 refused execute, 2 second login, 3 the execute sent again.
    server.fault("relogin-same:execute:1");
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(base())) << svctest::describe(c.list);
    EXPECT_EQ("login execute login execute", server.actions());
    const auto received = server.service->received().list();
    ASSERT_EQ(4u, received.size());
    // The second login keeps the session: it carries the token it had.
    EXPECT_EQ(received[1].authorization, received[2].authorization);
    EXPECT_EQ(received[1].authorization, received[3].authorization);
}

TEST_F(StandInLogin, ReloginNewSessionGetsANewToken)
{
    server.fault("relogin-new:execute:1");
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(base())) << svctest::describe(c.list);
    EXPECT_EQ("login execute login execute", server.actions());
    const auto received = server.service->received().list();
    ASSERT_EQ(4u, received.size());
    // Unlike a re-login into the same session, this one goes out without the old token, and the
    // repeated execute must carry a different one.
    EXPECT_TRUE(received[2].authorization.empty());
    EXPECT_NE(received[1].authorization, received[3].authorization);
    // The replaced session must not linger beside the new one on the server.
    EXPECT_EQ(1u, server.service->sessionCount());
}

TEST_F(StandInLogin, AServiceThatKeepsAskingForALoginIsNotFollowedForever)
{
    server.fault("relogin-same:execute:*");
    svctest::Connection c;
    EXPECT_EQ(1, c.connect(base()));
    // One request, one re-login: then the service's error stays.
    EXPECT_EQ("login execute login execute logout", server.actions());
    EXPECT_TRUE(c.hasState("08S01")) << svctest::describe(c.list);
}

TEST_F(StandInLogin, ATimeoutOnTheLoginIsHYT01)
{
    server.fault("delay=3000:login:1");
    svctest::Connection c;
    // The delay outlasts the one-second login limit. A login that runs out of time has its own
    // state, HYT01, while later requests report HYT00.
    EXPECT_EQ(1, c.connect(base(";LoginTimeout=1")));
    EXPECT_TRUE(c.hasState("HYT01")) << svctest::describe(c.list);
}

TEST_F(StandInLogin, ATimeoutOfALaterRequestIsRetriedThenReported)
{
    server.fault("delay=2500:execute:*");
    svctest::Connection c;
    EXPECT_EQ(1, c.connect(base(";WSTimeout=1;WSRetryCount=1")));
    EXPECT_TRUE(c.hasState("HYT00")) << svctest::describe(c.list);
    EXPECT_NE(nullptr, c.find(1202));
    // The first try and one retry.
    EXPECT_EQ(0u, server.actions().find("login execute execute"));
}

TEST_F(StandInLogin, ATruncatedAnswerIsADataErrorNotACrash)
{
    server.fault("truncate:login:1");
    svctest::Connection c;
    EXPECT_EQ(1, c.connect(base()));
    EXPECT_NE(nullptr, c.find(1204)) << svctest::describe(c.list);
}

TEST_F(StandInLogin, AResponseAboveTheMaximumIsRefused)
{
    svctest::Connection c;
    ASSERT_EQ(0, c.read(base()));
    ASSERT_EQ(0, c.conn->connectInitW(c.parser));
    // The limit is set between the two steps because connectInitW fills in the transport settings
    // and connectLogon uses them. The login answer is longer than 64 bytes, so the very first
    // request runs into it.
    c.conn->session.transport.settings.maxResponseSize = 64;
    EXPECT_EQ(1, c.conn->connectLogon());
    KoError* e = c.find(1204);
    ASSERT_NE(nullptr, e) << svctest::describe(c.list);
    EXPECT_NE(std::string::npos, svctest::errorText(e).find("maximum of 64 bytes")) << svctest::describe(c.list);
    c.conn->setToAllocatedState();
}

TEST_F(StandInLogin, CompressedRequestsAndAnswersWork)
{
    svctest::Connection c;
    ASSERT_EQ(0, c.connect(base(";RequestCompressionType=gzip;RequestCompressionSize=16;"
                                "ResponseCompressionType=deflate")))
        << svctest::describe(c.list);
    // A filled type table shows that more than the login worked: the execute after it was
    // understood by the server and its answer unpacked here.
    EXPECT_GT(c.conn->session.types.count, 0u);
}

// For tests that need no running server: they fail to reach one or stop after connectInitW, which
// reads and checks the settings without logging in.
class RefusedLogin : public ::testing::Test {
protected:
    void SetUp() override { svctest::ensureInstall(); }
};

TEST_F(RefusedLogin, ARefusedPortIsALinkFailure)
{
    // A port that was just free: bind, note, close.
    svctest::StandIn probe;
    ASSERT_TRUE(probe.ok);
    // The number has to be noted while the server still listens. Stopping it afterwards leaves a
    // port that very likely nobody answers on.
    const int port = probe.port();
    probe.front->stop();
    svctest::Connection c;
    EXPECT_EQ(1, c.connect("DRIVER=Tessa;Service=127.0.0.1;PortNumber=" + std::to_string(port) +
                           ";EncryptionMethod=0;UID=test;PWD=x;WSRetryCount=0"));
    KoError* e = c.find(1202);
    ASSERT_NE(nullptr, e) << svctest::describe(c.list);
    // Error 1202 covers several link failures; the native code tells them apart, 7 for a refused
    // connection here and 6 for a host name that cannot be resolved in the next test.
    EXPECT_EQ(7, e->getNativeError());
    EXPECT_TRUE(c.hasState("08001"));
    EXPECT_NE(std::string::npos, svctest::errorText(e).find("Failed to connect() to host or proxy."));
}

TEST_F(RefusedLogin, AnUnknownHostIsNamed)
{
    svctest::Connection c;
    // The top-level name invalid is reserved and never resolves, so the result does not depend on
    // the network the test runs in.
    EXPECT_EQ(1, c.connect("DRIVER=Tessa;Service=no-such-host.invalid;PortNumber=1;EncryptionMethod=0;UID=test;"
                           "PWD=x;WSRetryCount=0"));
    KoError* e = c.find(1202);
    ASSERT_NE(nullptr, e) << svctest::describe(c.list);
    EXPECT_EQ(6, e->getNativeError());
}

TEST_F(RefusedLogin, TransactionModeOutOfRangeNamesKeyValueAndRange)
{
    // One value lies just above the range and the other is no number at all. Both get the same
    // message, which repeats the value as it was written.
    for (const char* value : {"3", "abc"}) {
        svctest::Connection c;
        ASSERT_EQ(0, c.read(std::string("DRIVER=Tessa;Service=127.0.0.1;UID=u;PWD=p;TransactionMode=") + value));
        // The setting is already refused here, so no request is attempted and no server is needed.
        EXPECT_EQ(1, c.conn->connectInitW(c.parser));
        KoError* e = c.find(1217);
        ASSERT_NE(nullptr, e) << svctest::describe(c.list);
        EXPECT_EQ(std::string("The value of TransactionMode is ") + value + "; it must be a number from 0 to 2.",
                  svctest::errorText(e));
    }
}

struct KeyCase {
    // Becomes part of the test's name, so it must be unique among the cases and may hold only
    // letters, digits and underscores.
    const char* name;
    const char* extra;
    std::uint64_t port;
    std::uint16_t protocol;
    std::int32_t compressionType;
    std::uint32_t compressionSize;
    const char* acceptEncoding;
};

class ServiceKeys : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override { svctest::ensureInstall(); }
};

TEST_P(ServiceKeys, AreReadWithTheirDefaultsAndBounds)
{
    const KeyCase& k = GetParam();
    svctest::Connection c;
    ASSERT_EQ(0, c.read(std::string("DRIVER=Tessa;Service=127.0.0.1;UID=u;PWD=p") + k.extra));
    ASSERT_EQ(0, c.conn->connectInitW(c.parser)) << svctest::describe(c.list);
    const CloudSession& s = c.conn->session;
    EXPECT_EQ(k.port, s.keys.portNumber);
    EXPECT_EQ(k.protocol, s.keys.protocolVersion);
    EXPECT_EQ(k.compressionType, s.transport.settings.requestCompressionType);
    EXPECT_EQ(k.compressionSize, s.transport.settings.requestCompressionSize);
    EXPECT_STREQ(k.acceptEncoding, s.transport.settings.acceptEncoding);
}

// The default port is 8080, or 443 with encryption, and a protocol of 5 is raised to 9. Request
// compression is 0 for off, 1 for deflate and 2 for gzip, whatever the case of the letters. Once
// it is on, the size defaults to 128, while a size of 0 turns into 0xffffffff. An unknown type
// switches compression off and discards the given size: zip with 10 ends as 0 and 0xffffffff.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceKeys,
    ::testing::Values(KeyCase{"Defaults", "", 8080, 13, 0, 0xffffffffu, ""},
                      KeyCase{"Encrypted", ";EncryptionMethod=1", 443, 13, 0, 0xffffffffu, ""},
                      KeyCase{"LowProtocol", ";Protocol=5", 8080, 9, 0, 0xffffffffu, ""},
                      KeyCase{"Gzip", ";RequestCompressionType=GZIP", 8080, 13, 2, 128, ""},
                      KeyCase{"Deflate", ";RCT=deflate;RCS=0", 8080, 13, 1, 0xffffffffu, ""},
                      KeyCase{"UnknownTypeSwitchesOff", ";RCT=zip;RCS=10", 8080, 13, 0, 0xffffffffu, ""},
                      KeyCase{"ResponseNone", ";RCT=gzip;ResponseCompressionType=NONE", 8080, 13, 2, 128, ""},
                      KeyCase{"ResponseGzip", ";ResponseCompressionType=gzip", 8080, 13, 0, 0xffffffffu, "gzip"}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

TEST_F(RefusedLogin, TheDefaultsFileGivesThePortDefault)
{
    const std::string path = svctest::installDir() + "/tessaDefaults.properties";
    const std::string saved = svctest::readFile(path);
    svctest::writeFile(path, "PortNumber=9443\n");
    svctest::Connection c;
    ASSERT_EQ(0, c.read("DRIVER=Tessa;Service=127.0.0.1;UID=u;PWD=p"));
    const int rc = c.conn->connectInitW(c.parser);
    // The file is shared by all tests of the installation, so it is put back before the first
    // check that could leave the test early.
    svctest::writeFile(path, saved);
    ASSERT_EQ(0, rc) << svctest::describe(c.list);
    EXPECT_EQ(9443u, c.conn->session.keys.portNumber);
}

TEST_F(RefusedLogin, TheDefaultsFileIsReadAgainWhenItChanges)
{
    const std::string path = svctest::installDir() + "/tessaDefaults.properties";
    const std::string saved = svctest::readFile(path);
    // Each version its own modification time, the size kept the same.
    const auto write = [&](const std::string& text, long age) {
        svctest::writeFile(path, text);
        // Setting the times by hand keeps the versions apart even when they are written within the
        // same second. Going from 9443 to 9444 leaves the size equal, so only the modification
        // time can reveal the change.
        struct utimbuf times = {time(nullptr) - age, time(nullptr) - age};
        utime(path.c_str(), &times);
    };
    const auto port = [&](std::uint64_t* out) {
        svctest::Connection c;
        // Returns -1 when the connection string cannot be read, which no check below accepts, so
        // this cannot be mistaken for connectInitW's own 0 or 1.
        if (c.read("DRIVER=Tessa;Service=127.0.0.1;UID=u;PWD=p") != 0)
            return -1;
        const int rc = c.conn->connectInitW(c.parser);
        *out = c.conn->session.keys.portNumber;
        return rc;
    };
    std::uint64_t first = 0, again = 0, changed = 0, broken = 0, mended = 0;
    write("PortNumber=9443\n", 30);
    // The results are only collected here and compared after the saved file is back, so a failing
    // check cannot leave a changed file behind.
    const int rc1 = port(&first);
    const int rc2 = port(&again);
    write("PortNumber=9444\n", 20);
    const int rc3 = port(&changed);
    // The second line has no equals sign, so the file cannot be read. The connect must fail with 1
    // instead of carrying on with the 9444 read before, and the next good version must work again.
    write("a=1\nunfinished", 10);
    const int rc4 = port(&broken);
    write("PortNumber=9445\n", 5);
    const int rc5 = port(&mended);
    svctest::writeFile(path, saved);
    EXPECT_EQ(0, rc1);
    EXPECT_EQ(9443u, first);
    EXPECT_EQ(0, rc2);
    EXPECT_EQ(9443u, again);
    EXPECT_EQ(0, rc3);
    EXPECT_EQ(9444u, changed);
    EXPECT_EQ(1, rc4);
    EXPECT_EQ(0, rc5);
    EXPECT_EQ(9445u, mended);
}

TEST_F(RefusedLogin, AnUnreadableDefaultsFileFailsTheConnect)
{
    const std::string path = svctest::installDir() + "/tessaDefaults.properties";
    const std::string saved = svctest::readFile(path);
    svctest::writeFile(path, "a=1\nunfinished");
    svctest::Connection c;
    ASSERT_EQ(0, c.read("DRIVER=Tessa;Service=127.0.0.1;UID=u;PWD=p"));
    const int rc = c.conn->connectInitW(c.parser);
    svctest::writeFile(path, saved);
    EXPECT_EQ(1, rc);
    KoError* e = c.find(1226);
    ASSERT_NE(nullptr, e) << svctest::describe(c.list);
    EXPECT_NE(std::string::npos, svctest::errorText(e).find("Error on line 2"));
}

#endif

} // namespace
