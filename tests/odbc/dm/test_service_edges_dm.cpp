// The shipped driver through the unixODBC manager at its edges: a wide
// character read in pieces where the measuring spool's block ends, the
// packet log of a whole session with its secrets masked, logins bounded in
// time against a peer that accepts and never answers, the SQLSTATEs ODBC
// fixes for refused arguments, and long text streamed in small pieces.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#ifdef KO_STANDIN_BINARY

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

// Diagnostics of a handle: the SQLSTATE and text of its first record.
struct Diag {
    std::string state = "none";
    std::string text;
};

Diag firstDiag(SQLSMALLINT type, SQLHANDLE handle)
{
    Diag d;
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    if (SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, nullptr) == SQL_SUCCESS) {
        d.state = reinterpret_cast<char*>(state);
        d.text = reinterpret_cast<char*>(message);
    }
    return d;
}

class ServiceEdges : public dmfixture::OwnStandInTest {
protected:
    SQLRETURN connect(const std::string& extra, int port = 0)
    {
        const std::string text = dmfixture::connectionText(port != 0 ? port : standIn->port, extra);
        return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
    void connectAndAllocate(const std::string& extra = "")
    {
        ASSERT_TRUE(SQL_SUCCEEDED(connect(extra))) << firstDiag(SQL_HANDLE_DBC, dbc).text;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    // Runs SQL on the stand-in's database file directly.
    void seed(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(standIn->database.c_str(), &db));
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(SQLITE_OK, rc) << (error != nullptr ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
};

// ---- a wide character where the measuring spool's block ends ----------------

// UTF-16LE of ASCII text with one character outside the BMP after `before`
// letters.
std::string wideText(unsigned before, unsigned after)
{
    std::string out;
    for (unsigned i = 0; i < before; ++i)
        out += std::string("a\0", 2);
    out += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600 as a surrogate pair
    for (unsigned i = 0; i < after; ++i)
        out += std::string(1, static_cast<char>('b' + i % 20)) + std::string(1, '\0');
    return out;
}

struct WideCase {
    unsigned before;   // letters ahead of the wide character
    unsigned after;    // letters behind it: above 64 KiB in all the service streams the value
    SQLLEN pieceBytes; // the application's buffer
};

class WideGetData : public ServiceEdges, public ::testing::WithParamInterface<WideCase> {};

// With GETDATALENGTH=2 every piece reports the exact rest, and a character
// outside the BMP where 64 KiB of output end (after 32767 letters) is neither
// split between two pieces nor lost, in a value the service streams (above
// 64 KiB) and in one it sends whole.
TEST_P(WideGetData, ReadsTheWholeValueInPiecesWithExactLengths)
{
    const WideCase k = GetParam();
    const unsigned after = k.after;
    std::string utf8(k.before, 'a');
    utf8 += "\xF0\x9F\x98\x80";
    for (unsigned i = 0; i < after; ++i)
        utf8 += static_cast<char>('b' + i % 20);
    seed("CREATE TABLE wide(id INTEGER, body TEXT); INSERT INTO wide VALUES (1, '" + utf8 + "');");
    connectAndAllocate(";GETDATALENGTH=2");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT body FROM wide WHERE id = 1", SQL_NTS))
        << firstDiag(SQL_HANDLE_STMT, stmt).text;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << firstDiag(SQL_HANDLE_STMT, stmt).text;
    const std::string expected = wideText(k.before, after);
    std::string got;
    std::vector<char> buffer(static_cast<size_t>(k.pieceBytes));
    SQLRETURN rc;
    int calls = 0;
    for (;;) {
        SQLLEN indicator = 0;
        rc = SQLGetData(stmt, 1, SQL_C_WCHAR, buffer.data(), k.pieceBytes, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiag(SQL_HANDLE_STMT, stmt).state << " "
                                       << firstDiag(SQL_HANDLE_STMT, stmt).text;
        ASSERT_LT(++calls, 1000);
        // The exact rest is known at every piece.
        ASSERT_EQ(static_cast<SQLLEN>(expected.size() - got.size()), indicator) << "piece " << calls;
        // A piece ends at its terminator: a pair is never split between two.
        size_t units = 0;
        while (units * 2 + 1 < buffer.size() && (buffer[units * 2] != 0 || buffer[units * 2 + 1] != 0))
            ++units;
        got.append(buffer.data(), units * 2);
        if (rc == SQL_SUCCESS)
            break;
        ASSERT_EQ("01004", firstDiag(SQL_HANDLE_STMT, stmt).state);
    }
    EXPECT_EQ(SQL_SUCCESS, rc);
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, WideGetData,
                         ::testing::Values(WideCase{32767, 40000, 20000}, WideCase{32766, 40000, 20000},
                                           WideCase{32767, 40000, 65536 + 2}, WideCase{32765, 40000, 4096},
                                           WideCase{32767, 3000, 20000}));

// ---- the packet log ----------------------------------------------------------

// The printable column of a packet-log dump (after the TAB of each line),
// joined, so that a text cut by a line end is found whole.
std::string dumpText(const std::string& log, bool hexColumn = false)
{
    std::string out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        if (!hexColumn) {
            out += line.substr(tab + 1);
            continue;
        }
        for (size_t i = 0; i < tab; ++i)
            if (line[i] != ' ')
                out += line[i];
    }
    return out;
}

std::string hexOf(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A session with packet logging on writes its requests and answers to a file
// only its owner can read, and neither the password nor the session token.
TEST_F(ServiceEdges, PacketLogHoldsTheSessionWithoutItsSecrets)
{
    char pattern[] = "/tmp/ko_pktlog_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    connectAndAllocate(";ENABLEPACKETLOGGING=1;PacketLoggingFilePrefix=" + dir + "/pkt");
    seed("CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (41), (42);");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT n FROM t ORDER BY n", SQL_NTS))
        << firstDiag(SQL_HANDLE_STMT, stmt).text;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HANDLE;
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));

    // The session token, as the service set it in its cookie.
    const std::string received = standIn->get("/standin/received");
    const size_t at = received.find("C2S-SESSION=node1-");
    ASSERT_NE(std::string::npos, at) << received;
    const size_t from = at + std::strlen("C2S-SESSION=node1-");
    const std::string token = received.substr(from, received.find_first_of(" ;\n", from) - from);
    ASSERT_GE(token.size(), 8u) << received;

    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    ASSERT_EQ(1u, files.size());
    struct stat st{};
    ASSERT_EQ(0, lstat(files[0].c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::ifstream in(files[0], std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& f : files)
        unlink(f.c_str());
    rmdir(dir.c_str());

    ASSERT_GT(log.size(), 0u);
    // The exchanges of the session, each request with the answer after it.
    const size_t login = log.find("/cloudservice/RirozIre/login");
    const size_t execute = log.find("/cloudservice/RirozIre/execute?stmt_id=");
    const size_t logout = log.find("/cloudservice/RirozIre/logout");
    ASSERT_NE(std::string::npos, login) << log.substr(0, 2000);
    ASSERT_NE(std::string::npos, execute) << log.substr(0, 2000);
    ASSERT_NE(std::string::npos, logout) << log.substr(0, 2000);
    EXPECT_LT(login, execute);
    EXPECT_LT(execute, logout);
    const std::string text = dumpText(log);
    EXPECT_NE(std::string::npos, text.find("SELECT n FROM t ORDER BY n")) << text.substr(0, 2000);
    // Secrets: masked in the dump, absent as text and as hexadecimal.
    EXPECT_NE(std::string::npos, log.find("*****"));
    // One fixed-width mark: the nine bytes of the password leave no trace.
    EXPECT_NE(std::string::npos, text.find("*****"));
    EXPECT_EQ(std::string::npos, text.find("******")) << text.substr(0, 2000);
    for (const std::string& secret : {std::string("secret-pw"), token}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, dumpText(log, true).find(hexOf(secret))) << secret;
    }
    // The user id is a secret of the option table as well: the login
    // request, up to the blank line that ends its dump, shows none of it.
    const std::string request = log.substr(login, log.find("\n\n", login) - login);
    EXPECT_NE(std::string::npos, dumpText(request).find("*****")) << request;
    EXPECT_EQ(std::string::npos, dumpText(request).find("test")) << request;
    EXPECT_EQ(std::string::npos, dumpText(request, true).find(hexOf("test"))) << request;
}

// Connections opened at the same moment on several threads each keep a
// packet log of their own: no log replaces another's.
TEST_F(ServiceEdges, EveryConnectionHasAPacketLogOfItsOwn)
{
    char pattern[] = "/tmp/ko_pktmany_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string text =
        dmfixture::connectionText(standIn->port, ";ENABLEPACKETLOGGING=1;PacketLoggingFilePrefix=" + dir + "/pkt");
    constexpr int kThreads = 8;
    constexpr int kEach = 15;
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                SQLHDBC h = SQL_NULL_HANDLE;
                if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &h)))
                    continue;
                if (SQL_SUCCEEDED(SQLDriverConnect(h, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT))) {
                    ++connected;
                    SQLDisconnect(h);
                }
                SQLFreeHandle(SQL_HANDLE_DBC, h);
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<std::string> files;
    size_t withLogin = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each file holds one whole session, from its login on.
        withLogin += log.find("/cloudservice/RirozIre/login") != std::string::npos &&
                     log.find("/cloudservice/RirozIre/login", log.find("/cloudservice/RirozIre/login") + 1) ==
                         std::string::npos;
        unlink(f.c_str());
    }
    rmdir(dir.c_str());
    EXPECT_EQ(connected.load(), kThreads * kEach);
    EXPECT_EQ(files.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(withLogin, files.size());
}

// ---- secret keys in the connection string ---------------------------------------

// The service's secret keys are taken from a connection string as from
// odbc.ini: held enciphered by the parser, read back as secrets and sent in
// the login.
struct SecretKeyCase {
    const char* name;
    const char* keywords;
    const char* inLogin;  // a value the login body carries, "" none
};

class SecretKeys : public ServiceEdges, public ::testing::WithParamInterface<SecretKeyCase> {};

TEST_P(SecretKeys, AreTakenFromTheConnectionString)
{
    const SecretKeyCase& c = GetParam();
    standIn->get("/standin/received?clear=1");
    const SQLRETURN rc = connect(c.keywords);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiag(SQL_HANDLE_DBC, dbc).state << " " << firstDiag(SQL_HANDLE_DBC, dbc).text;
    // No record about a value that is not protected.
    SQLINTEGER records = 0;
    SQLGetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
    for (SQLSMALLINT i = 1; i <= records; ++i) {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, message, sizeof message, nullptr);
        EXPECT_EQ(nullptr, std::strstr(reinterpret_cast<char*>(message), "not protected")) << message;
    }
    if (c.inLogin[0] != 0) {
        std::string log = standIn->get("/standin/received?hex=1");
        for (char& ch : log)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const size_t login = log.find("LOGIN");
        ASSERT_NE(std::string::npos, login) << log;
        const std::string line = log.substr(login, log.find('\n', login) - login);
        EXPECT_NE(std::string::npos, line.find(hexOf(c.inLogin))) << c.inLogin << " not sent: " << line;
    }
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SecretKeys,
    ::testing::Values(
        SecretKeyCase{"LongNames", ";DataSourceUser=ds-user-1;DataSourcePassword=ds-pass-1", "ds-user-1"},
        SecretKeyCase{"LongNamesPassword", ";DataSourceUser=ds-user-2;DataSourcePassword=ds-pass-2", "ds-pass-2"},
        SecretKeyCase{"ShortForms", ";DSU=ds-user-3;DSP=ds-pass-3", "ds-user-3"},
        SecretKeyCase{"ShortFormsAnyCase", ";dsu=ds-user-4;dsp=ds-pass-4", "ds-pass-4"},
        SecretKeyCase{"ProxyUser", ";ProxyUser=px-user;ProxyPassword=px-pass", ""},
        SecretKeyCase{"ProxyShortForms", ";PXU=px-user;PXPW=px-pass", ""},
        SecretKeyCase{"TrustStorePassword", ";TrustStorePassword=ts-pass", ""}),
    [](const ::testing::TestParamInfo<SecretKeyCase>& p) { return std::string(p.param.name); });

// ---- values that are not numbers ---------------------------------------------------

// A service key whose value is no number refuses the connect, and the record
// names the key as written beside the text.
struct BadServiceValue {
    const char* name;
    const char* keyword;
    const char* key;
};

class BadServiceValues : public ServiceEdges, public ::testing::WithParamInterface<BadServiceValue> {};

TEST_P(BadServiceValues, TheRecordNamesTheKey)
{
    const BadServiceValue& c = GetParam();
    EXPECT_EQ(SQL_ERROR, connect(std::string(";") + c.keyword));
    const Diag d = firstDiag(SQL_HANDLE_DBC, dbc);
    EXPECT_NE(std::string::npos, d.text.find(c.key)) << d.state << " " << d.text;
}

INSTANTIATE_TEST_SUITE_P(Keys, BadServiceValues,
                         ::testing::Values(BadServiceValue{"WSTimeout", "WSTimeout=long", "WSTimeout"},
                                           BadServiceValue{"WSTimeoutAlias", "WST=2m", "option WST "},
                                           BadServiceValue{"MaxFetchRows", "MaxFetchRows=all", "MaxFetchRows"},
                                           BadServiceValue{"MaxVarcharSize", "MaxVarcharSize=wide", "MaxVarcharSize"},
                                           BadServiceValue{"Protocol", "Protocol=new", "Protocol"},
                                           BadServiceValue{"LdapProtocolName", "LDAPCryptoProtocolVersion=x",
                                                           "LDAPCryptoProtocolVersion"},
                                           BadServiceValue{"ProtocolName", "CryptoProtocolVersion=TLSv9",
                                                           "option CryptoProtocolVersion"}),
                         [](const ::testing::TestParamInfo<BadServiceValue>& p) { return std::string(p.param.name); });

// A MaxVarcharSize below 1 connects with a warning that names the key and the
// value, and the columns keep the sizes they are described with.
TEST_F(ServiceEdges, MaxVarcharSizeBelowOneWarnsAndLimitsNothing)
{
    seed("CREATE TABLE sized (v VARCHAR(40)); INSERT INTO sized VALUES ('x');");
    const struct {
        const char* keyword;
        SQLULEN size;
    } cases[] = {{"MaxVarcharSize=-3", 40}, {"MVS=0", 40}, {"MaxVarcharSize=12", 12}};
    for (const auto& c : cases) {
        const SQLRETURN rc = connect(std::string(";") + c.keyword);
        const Diag d = firstDiag(SQL_HANDLE_DBC, dbc);
        if (c.size == 40) {
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << c.keyword << ": " << d.state << " " << d.text;
            EXPECT_EQ("01S00", d.state) << c.keyword;
            const std::string value = std::strchr(c.keyword, '=') + 1;
            EXPECT_NE(std::string::npos, d.text.find("The value " + value + " of the option MaxVarcharSize"))
                << d.text;
        } else {
            EXPECT_EQ(SQL_SUCCESS, rc) << c.keyword << ": " << d.state << " " << d.text;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM sized", SQL_NTS)))
            << firstDiag(SQL_HANDLE_STMT, stmt).text;
        SQLULEN size = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, nullptr, &size, nullptr, nullptr)));
        EXPECT_EQ(c.size, size) << c.keyword;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(dbc);
    }
}

// BulkLoadOptions is read only by a driver that offers bulk-load options;
// this one offers none, so in a connection string it is an unused keyword,
// as the keyword reference says.
TEST_F(ServiceEdges, BulkLoadOptionsInAStringIsAnUnusedKeyword)
{
    const SQLRETURN rc = connect(";BulkLoadOptions=1");
    const Diag d = firstDiag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << d.state << " " << d.text;
    EXPECT_EQ("01S00", d.state) << d.text;
    EXPECT_NE(std::string::npos, d.text.find("The keyword BulkLoadOptions is not recognized here")) << d.text;
    SQLDisconnect(dbc);
}

// ---- logins bounded in time ------------------------------------------------------

struct WaitCase {
    const char* name;
    const char* keywords;
    SQLULEN loginTimeoutAttribute;  // 0: not set
};

class LoginWaits : public ServiceEdges, public ::testing::WithParamInterface<WaitCase> {};

// Each bound is the shortest one, a second; the connect must come back with
// the login time-out long before the generous limit, and not before the bound.
TEST_P(LoginWaits, ASilentServiceEndsTheConnectWithATimeout)
{
    const WaitCase k = GetParam();
    dmfixture::SilentPeer peer;
    ASSERT_GT(peer.port(), 0);
    if (k.loginTimeoutAttribute != 0) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(
            dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(k.loginTimeoutAttribute), 0)));
    }
    const auto start = std::chrono::steady_clock::now();
    const SQLRETURN rc = connect(k.keywords, peer.port());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(SQL_ERROR, rc);
    const Diag d = firstDiag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ("HYT01", d.state) << d.text;
    EXPECT_LT(seconds, 90.0);
    EXPECT_GE(seconds, 0.9);
}

INSTANTIATE_TEST_SUITE_P(Bounds, LoginWaits,
                         ::testing::Values(WaitCase{"LoginTimeout", ";LoginTimeout=1", 0},
                                           WaitCase{"LoginTimeoutAttribute", "", 1},
                                           WaitCase{"TransferTimeoutWithoutLoginTimeout", ";LoginTimeout=0;WSTimeout=1", 0}),
                         [](const ::testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.name); });

// ---- SQLSTATEs of refused arguments ---------------------------------------------

struct StateCase {
    const char* name;
    SQLRETURN (*call)(SQLHDBC dbc, SQLHSTMT stmt);
    bool onStatement;   // the record is on the statement, else on the connection
    const char* state;  // what the application sees
};

char gBuffer[64];
SQLLEN gIndicator;

const StateCase kStateCases[] = {
    {"UnknownConnectionAttribute",
     [](SQLHDBC dbc, SQLHSTMT) { return SQLSetConnectAttr(dbc, 9999, reinterpret_cast<SQLPOINTER>(1), 0); }, false,
     "HY092"},
    {"UnknownConnectionAttributeRead",
     [](SQLHDBC dbc, SQLHSTMT) { return SQLGetConnectAttr(dbc, 9999, gBuffer, sizeof gBuffer, nullptr); }, false,
     "HY092"},
    {"UnknownStatementAttribute",
     [](SQLHDBC, SQLHSTMT stmt) { return SQLSetStmtAttr(stmt, 9999, reinterpret_cast<SQLPOINTER>(1), 0); }, true,
     "HY092"},
    {"UnknownStatementAttributeRead",
     [](SQLHDBC, SQLHSTMT stmt) { return SQLGetStmtAttr(stmt, 9999, gBuffer, sizeof gBuffer, nullptr); }, true,
     "HY092"},
    {"UnknownInfoType",
     [](SQLHDBC dbc, SQLHSTMT) { return SQLGetInfo(dbc, 9999, gBuffer, sizeof gBuffer, nullptr); }, false, "HY096"},
    {"RowArraySizeZero",
     [](SQLHDBC, SQLHSTMT stmt) {
         return SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(0), 0);
     },
     true, "HY024"},
    {"BookmarkColumnWithBookmarksOff",
     [](SQLHDBC, SQLHSTMT stmt) { return SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, gBuffer, 16, &gIndicator); }, true,
     "07009"},
    {"UnknownSqlType",
     [](SQLHDBC, SQLHSTMT stmt) {
         return SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, 9999, 10, 0, gBuffer, 10, &gIndicator);
     },
     true, "HY004"},
    {"NullCurrentCatalog",
     [](SQLHDBC dbc, SQLHSTMT) { return SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS); }, false,
     "HY009"},
};

class RefusedArguments : public ServiceEdges, public ::testing::WithParamInterface<StateCase> {};

TEST_P(RefusedArguments, GiveTheSqlStateOdbcFixes)
{
    const StateCase& k = GetParam();
    connectAndAllocate();
    EXPECT_EQ(SQL_ERROR, k.call(dbc, stmt));
    const Diag d = k.onStatement ? firstDiag(SQL_HANDLE_STMT, stmt) : firstDiag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(k.state, d.state) << d.text;
}

// A result with a column type the driver has no encoding for is refused with
// a text that says so, never a bare "General error".
TEST_F(ServiceEdges, UnsupportedColumnTypeIsNamedInTheMessage)
{
    seed("CREATE TABLE odd(g STANDIN_GUID); INSERT INTO odd VALUES ('0e984725-c51c-4bf4-9960-e1c80e27aba0');");
    connectAndAllocate();
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT g FROM odd", SQL_NTS);
    if (SQL_SUCCEEDED(rc))
        rc = SQLFetch(stmt);
    EXPECT_EQ(SQL_ERROR, rc);
    const Diag d = firstDiag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("HY000", d.state) << d.text;
    EXPECT_NE(std::string::npos, d.text.find("SQL type not supported")) << d.text;
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedArguments, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

// ---- long text streamed in pieces --------------------------------------------

// UTF-16LE of UTF-8 text (well-formed, as the test makes it).
std::string utf16le(const std::string& utf8)
{
    std::string out;
    auto unit = [&out](unsigned u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        const unsigned n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        unsigned cp = n == 1 ? b : b & (0x7F >> n);
        for (unsigned k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// About 150 KB of text mixing characters of one to four UTF-8 bytes, so that the
// service's 1021-byte pieces end inside characters again and again.
std::string mixedText()
{
    static const char* const parts[] = {"plain words ", "caf\xC3\xA9 ", "\xE2\x82\xAC" "5 ", "\xF0\x9F\x98\x80", "x",
                                        "\xCE\xB1\xCE\xB2\xCE\xB3", "\xE6\x9D\xB1\xE4\xBA\xAC"};
    std::string text;
    for (unsigned i = 0; text.size() < 150000; ++i)
        text += parts[(i * 7 + i / 5) % 7];
    return text;
}

const size_t kServicePiece = 1021;

struct TextPieceCase {
    const char* name;
    SQLSMALLINT cType;
    SQLLEN bufferBytes;  // the application's buffer, terminator included
};

const TextPieceCase kTextPieces[] = {
    {"NarrowIn101", SQL_C_CHAR, 101},
    {"NarrowIn4099", SQL_C_CHAR, 4099},
    {"WideIn102", SQL_C_WCHAR, 102},
    {"WideIn4097", SQL_C_WCHAR, 4097},
};

// A stand-in that streams long values in pieces of 1021 bytes, and a connection whose
// application code page is UTF-8.
class LongTextPieces : public dmfixture::StandInTest, public ::testing::WithParamInterface<TextPieceCase> {
protected:
    static void SetUpTestSuite()
    {
        startStandIn(KO_STANDIN_BINARY, {"--stream-piece", std::to_string(kServicePiece)});
        ASSERT_NE(standIn, nullptr);
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(standIn->database.c_str(), &db));
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "CREATE TABLE IF NOT EXISTS notes(id INTEGER, body TEXT)", -1,
                                                &st, nullptr));
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
        sqlite3_finalize(st);
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO notes VALUES (1, ?)", -1, &st, nullptr));
        const std::string text = mixedText();
        sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    void SetUp() override
    {
        ASSERT_NE(standIn, nullptr);
        ASSERT_NO_FATAL_FAILURE(allocateHandles());
        ASSERT_NO_FATAL_FAILURE(connectWithStatement(";IANAAppCodePage=106"));
    }
    // The continuation requests the stand-in received since the last call.
    long continuations()
    {
        const std::string log = standIn->get("/standin/received");
        standIn->get("/standin/received?clear=1");
        long n = 0;
        for (size_t at = log.find("GET continue"); at != std::string::npos; at = log.find("GET continue", at + 1))
            ++n;
        return n;
    }
};

// Every byte comes back, no character is cut between two pieces, each piece tells
// the exact rest or SQL_NO_TOTAL (the last one its own length), and the value is
// fetched from the service only as far as it was read.
TEST_P(LongTextPieces, ComeBackByteExact)
{
    const TextPieceCase k = GetParam();
    const std::string text = mixedText();
    // The test means something only when the service's pieces cut characters.
    int cut = 0;
    for (size_t at = kServicePiece; at < text.size(); at += kServicePiece)
        cut += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ? 1 : 0;
    ASSERT_GT(cut, 20);
    const bool wide = k.cType == SQL_C_WCHAR;
    const std::string expected = wide ? utf16le(text) : text;
    const size_t unitBytes = wide ? 2 : 1;

    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT body FROM notes WHERE id = 1", SQL_NTS))
        << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diag(SQL_HANDLE_STMT, stmt);
    continuations();
    std::vector<char> buffer(static_cast<size_t>(k.bufferBytes) + 1);
    std::string got;
    int calls = 0;
    SQLRETURN rc = SQL_SUCCESS;
    for (;;) {
        buffer[static_cast<size_t>(k.bufferBytes)] = '\x5A';
        SQLLEN indicator = 0;
        rc = SQLGetData(stmt, 1, k.cType, buffer.data(), k.bufferBytes, &indicator);
        ASSERT_EQ('\x5A', buffer[static_cast<size_t>(k.bufferBytes)]) << "written past the buffer";
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt);
        ASSERT_LT(++calls, 100000);
        const size_t rest = expected.size() - got.size();
        if (calls == 1) {
            // The first piece costs a few of the service's pieces, not the whole value.
            const long first = continuations();
            EXPECT_GE(first, 1);
            EXPECT_LT(first, 25);
        }
        // The piece ends at its terminator, before the room ends when a character
        // does not fit whole.
        size_t units = 0;
        const size_t room = (static_cast<size_t>(k.bufferBytes) - unitBytes) / unitBytes;
        while (units < room && std::memcmp(&buffer[units * unitBytes], "\0\0", unitBytes) != 0)
            ++units;
        ASSERT_LT(units, room + 1);
        got.append(buffer.data(), units * unitBytes);
        if (rc == SQL_SUCCESS) {
            EXPECT_EQ(static_cast<SQLLEN>(units * unitBytes), indicator);
            break;
        }
        // A piece cut short of the value fills its room up to the last whole character.
        ASSERT_LT(room - units, 4u) << "piece " << calls << " left more room than one character needs";
        EXPECT_EQ("01004", diag(SQL_HANDLE_STMT, stmt).substr(0, 5));
        EXPECT_TRUE(indicator == SQL_NO_TOTAL || indicator == static_cast<SQLLEN>(rest))
            << "piece " << calls << " indicator " << indicator << " rest " << rest;
    }
    EXPECT_EQ(SQL_SUCCESS, rc);
    EXPECT_GT(calls, 30);
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
    SQLLEN indicator = 7;
    EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, 1, k.cType, buffer.data(), k.bufferBytes, &indicator));
}

INSTANTIATE_TEST_SUITE_P(Pieces, LongTextPieces, ::testing::ValuesIn(kTextPieces),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

#endif  // KO_STANDIN_BINARY
