// The driver on a machine set up the way a new user's is: no hidden INI files
// in HOME, the files named the unixODBC way (ODBCSYSINI, ODBCINSTINI), the
// driver and data sources registered with odbcinst, the driver loaded from an
// install tree with no variable, TLS verified against the bundle the install
// laid out.  The manager reads its variables once per process, so every case
// runs in a child process of its own: this program again, with the
// environment of the case and nothing else of the ODBC set-up.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dm_fixture.h"
#include "self_child.h"
#include "standin_process.h"

namespace {

// ---------------------------------------------------------------- the child

// What the child does, from its environment: KO_FRESH_CONNECT is a connection
// string, or "DSN:<name>" for SQLConnect as test/secret-pw; KO_FRESH_EXPECT is
// "query" (connects with SQL_SUCCESS and no record, then a query answers 42),
// "warned" (as query, but SQL_SUCCESS_WITH_INFO with the records
// KO_FRESH_WANT names), "refused" (the connect fails with records, none
// repeated; KO_FRESH_RECORDS, when set, is their number) or "texts" (as
// refused, for an encryption method out of range, and the record carries the
// catalogue's text for it, not a number).
struct ChildReport {
    std::string lines;
    bool failed = false;
    void fail(const std::string& why)
    {
        lines += "FAIL " + why + "\n";
        failed = true;
    }
};

void runChild(const std::string& connect, const std::string& expect, ChildReport& r)
{
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return r.fail("no environment handle");
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
        return r.fail("no connection handle");
    SQLRETURN rc;
    if (connect.rfind("DSN:", 0) == 0) {
        const std::string dsn = connect.substr(4);
        rc = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)"test", SQL_NTS, (SQLCHAR*)"secret-pw",
                        SQL_NTS);
    } else {
        rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
    }
    int count = 0;
    const std::string after = dmfixture::recordsWithCodes(SQL_HANDLE_DBC, dbc, &count);
    r.lines += "connect " + std::to_string(rc) + ", " + std::to_string(count) + " records\n" + after;
    // KO_FRESH_WANT: texts, separated by "|", that the records must hold.
    const char* want = std::getenv("KO_FRESH_WANT");
    std::istringstream wanted(want != nullptr ? want : "");
    for (std::string piece; std::getline(wanted, piece, '|');)
        if (!piece.empty() && after.find(piece) == std::string::npos)
            r.fail("no record says \"" + piece + "\"");
    if (expect == "query" || expect == "warned" || expect == "reached") {
        const bool warned = expect == "warned";
        // reached: either, as long as a record says the alternate was reached.
        if (expect == "reached" ? !SQL_SUCCEEDED(rc) : rc != (warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS))
            r.fail("the connect answered " + std::to_string(rc));
        if (expect == "reached" && count != 0 && after.find("alternate server") == std::string::npos)
            r.fail("records after the connect");
        if (expect == "query" && count != 0)
            r.fail("records after the connect");
        if (SQL_SUCCEEDED(rc)) {
            SQLHSTMT stmt = SQL_NULL_HANDLE;
            SQLCHAR value[32] = {};
            SQLLEN length = 0;
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) ||
                !SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 6*7", SQL_NTS)) ||
                SQLFetch(stmt) != SQL_SUCCESS ||
                !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length))) {
                r.fail("the query failed: " + dmfixture::recordsWithCodes(SQL_HANDLE_STMT, stmt));
            } else if (std::string(reinterpret_cast<char*>(value)) != "42") {
                r.fail(std::string("the query answered ") + reinterpret_cast<char*>(value));
            }
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            SQLDisconnect(dbc);
        }
    } else {
        if (SQL_SUCCEEDED(rc)) {
            r.fail("the connect succeeded");
            SQLDisconnect(dbc);
        }
        if (count == 0)
            r.fail("a failed connect without a record");
        // KO_FRESH_MAXLENGTH: the longest record text the case allows, in characters.
        if (const char* most = std::getenv("KO_FRESH_MAXLENGTH")) {
            std::istringstream each(after);
            for (std::string line; std::getline(each, line);) {
                const size_t text = line.find(' ', line.find(' ') + 1);
                if (text != std::string::npos && line.size() - text - 1 > std::strtoul(most, nullptr, 10))
                    r.fail("a record longer than " + std::string(most) + ": " + line);
            }
        }
        const char* number = std::getenv("KO_FRESH_RECORDS");
        if (number != nullptr && std::to_string(count) != number)
            r.fail(std::to_string(count) + " records, not " + number);
        // One record per condition.
        std::istringstream lines(after);
        std::vector<std::string> seen;
        for (std::string line; std::getline(lines, line);) {
            for (const std::string& s : seen)
                if (s == line)
                    r.fail("record repeated: " + line);
            seen.push_back(line);
        }
        // Texts from the catalogue: a record of the driver's is more than its number.
        const size_t bracket = after.find("[ODBC Tessaline driver]");
        if (expect == "texts") {
            if (bracket == std::string::npos)
                r.fail("no record of the driver");
            else if (after.find("The encryption method is not supported", bracket) == std::string::npos)
                r.fail("the driver's record has no catalogue text");
        }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// "page": an e with acute accent (SELECT char(233)) fetched as SQL_C_CHAR
// must come as the bytes KO_FRESH_BYTES gives in hexadecimal, read on a
// second connection that the child opens after writing KO_FRESH_EDIT_TEXT to
// the file KO_FRESH_EDIT_FILE, while the first one keeps the driver loaded.
// The connect that reads succeeds without a record, or, with KO_FRESH_WANT,
// with a warning that holds its text.
SQLHDBC connectOne(SQLHENV env, const std::string& connect, ChildReport& r, bool reads)
{
    SQLHDBC dbc = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        r.fail("no connection handle");
        return SQL_NULL_HANDLE;
    }
    // "DSN:<name>": SQLConnect as test/secret-pw.
    const std::string dsn = connect.rfind("DSN:", 0) == 0 ? connect.substr(4) : "";
    const SQLRETURN rc = !dsn.empty() ? SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)"test", SQL_NTS,
                                                   (SQLCHAR*)"secret-pw", SQL_NTS)
                                      : SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0,
                                                         nullptr, SQL_DRIVER_NOPROMPT);
    int count = 0;
    const std::string after = dmfixture::recordsWithCodes(SQL_HANDLE_DBC, dbc, &count);
    const char* want = reads ? std::getenv("KO_FRESH_WANT") : nullptr;
    if (want != nullptr && (rc != SQL_SUCCESS_WITH_INFO || after.find(want) == std::string::npos))
        r.fail("the connect answered " + std::to_string(rc) + " without the warning " + want + ": " + after);
    if (want == nullptr && rc != SQL_SUCCESS)
        r.fail("the connect answered " + std::to_string(rc) + ": " + after);
    return dbc;
}

void runPageChild(const std::string& connect, ChildReport& r)
{
    SQLHENV env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return r.fail("no environment handle");
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    const char* file = std::getenv("KO_FRESH_EDIT_FILE");
    SQLHDBC first = connectOne(env, connect, r, file == nullptr);
    SQLHDBC reader = first;
    if (file != nullptr) {
        const char* text = std::getenv("KO_FRESH_EDIT_TEXT");
        std::ofstream(file, std::ios::binary) << (text != nullptr ? text : "");
        reader = connectOne(env, connect, r, true);
    }
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    unsigned char value[16] = {};
    SQLLEN length = 0;
    if (r.failed || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, reader, &stmt)) ||
        !SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT char(233)", SQL_NTS)) || SQLFetch(stmt) != SQL_SUCCESS ||
        !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length))) {
        r.fail("the query failed: " + dmfixture::recordsWithCodes(SQL_HANDLE_STMT, stmt));
    } else {
        std::string hex;
        for (SQLLEN i = 0; i < length && i < static_cast<SQLLEN>(sizeof value); ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", value[i]);
            hex += two;
        }
        const char* want = std::getenv("KO_FRESH_BYTES");
        r.lines += "fetched " + hex + "\n";
        if (want == nullptr || hex != want)
            r.fail("fetched " + hex + ", not " + (want != nullptr ? want : "?"));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    for (SQLHDBC dbc : {reader, first}) {
        if (dbc == SQL_NULL_HANDLE)
            continue;
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (reader == first)
            break;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Runs before main when this program was started as a case's child: the
// manager then sees only the environment the case gave.
int childIfAsked()
{
    const char* connect = std::getenv("KO_FRESH_CONNECT");
    const char* expect = std::getenv("KO_FRESH_EXPECT");
    if (connect == nullptr || expect == nullptr)
        return 0;
    ChildReport r;
    if (std::string(expect) == "page")
        runPageChild(connect, r);
    else
        runChild(connect, expect, r);
    selfchild::leave(r.lines, r.failed);
}

[[maybe_unused]] const int gChild = childIfAsked();

// ---------------------------------------------------------------- the parent

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

using selfchild::readFile;

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Lays out an install tree the way a user gets it: `cmake --install` of this
// build into a folder of its own.
bool installInto(const std::string& prefix)
{
    return run("cmake --install '" KO_TEST_BINARY_DIR "' --prefix '" + prefix + "' >/dev/null 2>&1");
}

// The ODBC set-up of the machine and its proxies: never handed to a child.
const std::vector<const char*> kOdbcVariables = {
    "ODBCSYSINI",     "ODBCINSTINI",     "ODBCINST",      "ODBCINI",    "ODBC_INI",   "NX_INSTALLDIR",
    "HOME",           "ODBCSEARCH",      "KO_FRESH_CONNECT", "KO_FRESH_EXPECT", "KO_FRESH_WANT", "KO_FRESH_RECORDS",
    "KO_FRESH_BYTES", "KO_FRESH_EDIT_FILE", "KO_FRESH_EDIT_TEXT", "KO_FRESH_MAXLENGTH",
    "LANG",           "LC_ALL",          "LC_MESSAGES",   "http_proxy", "HTTP_PROXY", "https_proxy",
    "HTTPS_PROXY",    "all_proxy",       "ALL_PROXY",     "no_proxy",   "NO_PROXY"};

// A folder of the test's own, removed with it.
struct TempFolder {
    TempFolder()
    {
        char pattern[] = "/tmp/ko_dm_fresh_XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        if (!path.empty())
            run("rm -rf '" + path + "'");
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path;
};

// One install tree and one stand-in for the suite.
TempFolder* gInstall = nullptr;
StandInProcess* gServer = nullptr;
bool gInstalled = false;

class FreshMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gInstall = new TempFolder;
        gInstalled = !gInstall->path.empty() && installInto(gInstall->path);
        gServer = new StandInProcess(KO_STANDIN_BINARY);
    }
    static void TearDownTestSuite()
    {
        delete gServer;
        gServer = nullptr;
        delete gInstall;
        gInstall = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(gInstalled) << "cmake --install of the build failed";
        ASSERT_GT(gServer->port, 0);
        ASSERT_FALSE(folder.path.empty());
        home = folder.path + "/home";
        sys = folder.path + "/sys";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(sys.c_str(), 0700), 0);
    }
    static std::string driver() { return gInstall->path + "/lib/" KO_PREFIX_STR "tessa01.so"; }
    std::string port() const { return std::to_string(gServer->port); }
    // The keys a data source or a connection string needs to reach the stand-in.
    std::string serviceKeys(const std::string& separator) const
    {
        return "Service=127.0.0.1" + separator + "PortNumber=" + port() + separator + "Database=main" + separator +
               "EncryptionMethod=0";
    }
    std::string driverSection() const
    {
        return "[Tessaline]\nDescription=Tessaline ODBC driver\nDriver=" + driver() + "\n";
    }
    std::string dataSourceSection(const std::string& name) const
    {
        return "[" + name + "]\nDriver=Tessaline\n" + serviceKeys("\n") + "\n";
    }
    std::string driverString() const
    {
        return "DRIVER=" + driver() + ";" + serviceKeys(";") + ";UID=test;PWD=secret-pw";
    }
    void expectChild(const std::vector<std::string>& variables)
    {
        std::string out;
        const int status = selfchild::run(variables, kOdbcVariables, out);
        EXPECT_EQ(status, 0) << out;
    }
    TempFolder folder;
    std::string home, sys;
};

struct EnvironmentCase {
    const char* label;
    // The files the case lays out in HOME and in the system folder.
    bool homeOdbcIni;
    bool homeOdbcInstIni;
    bool sysOdbcIni;
    bool sysOdbcInstIni;
    // The variables: ODBCSYSINI names the system folder; ODBCINSTINI as it
    // stands; ODBCINI naming a file that does not exist.
    bool odbcSysIni;
    const char* odbcInstIni;
    bool odbcIniMissing;
    // Through the data source FreshDSN (SQLConnect), else DRIVER=<library path>.
    bool viaDataSource;
};

class FreshMachineEnvironments : public FreshMachine, public ::testing::WithParamInterface<EnvironmentCase> {};

// Each environment connects with SQL_SUCCESS, leaves no record and runs a
// query; the driver comes from the install tree and no variable names it.
TEST_P(FreshMachineEnvironments, ConnectsWithoutARecordAndQueries)
{
    const EnvironmentCase& c = GetParam();
    if (c.homeOdbcIni)
        writeFile(home + "/.odbc.ini", dataSourceSection("FreshDSN"));
    if (c.homeOdbcInstIni)
        writeFile(home + "/.odbcinst.ini", driverSection());
    if (c.sysOdbcIni)
        writeFile(sys + "/odbc.ini", dataSourceSection("FreshDSN"));
    if (c.sysOdbcInstIni)
        writeFile(sys + "/odbcinst.ini", driverSection());
    std::vector<std::string> variables = {"HOME=" + home, "KO_FRESH_EXPECT=query"};
    if (c.odbcSysIni)
        variables.push_back("ODBCSYSINI=" + sys);
    if (c.odbcInstIni != nullptr)
        variables.push_back(std::string("ODBCINSTINI=") + c.odbcInstIni);
    if (c.odbcIniMissing)
        variables.push_back("ODBCINI=" + folder.path + "/no-such-odbc.ini");
    variables.push_back(c.viaDataSource ? std::string("KO_FRESH_CONNECT=DSN:FreshDSN")
                                        : "KO_FRESH_CONNECT=" + driverString());
    expectChild(variables);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FreshMachineEnvironments,
    ::testing::Values(
        EnvironmentCase{"HomeWithoutTheFiles", false, false, false, false, false, nullptr, false, false},
        EnvironmentCase{"HomeWithOnlyOdbcIni", true, false, false, false, false, nullptr, false, false},
        EnvironmentCase{"HomeWithOnlyOdbcinstIni", false, true, false, false, false, nullptr, false, false},
        EnvironmentCase{"HomeWithBothFiles", true, true, false, false, false, nullptr, false, false},
        EnvironmentCase{"OdbcIniNamingAMissingFile", false, false, false, false, false, nullptr, true, false},
        EnvironmentCase{"OdbcSysIniWithOdbcInstIniAName", false, false, true, true, true, "odbcinst.ini", false,
                        true},
        EnvironmentCase{"OnlyOdbcSysIni", false, false, true, true, true, nullptr, false, true},
        EnvironmentCase{"OdbcSysIniAndAMissingOdbcIni", false, false, true, true, true, nullptr, true, false}),
    [](const auto& p) { return std::string(p.param.label); });

// Registered the standard way: the driver with `odbcinst -i -d`, the data
// source with `odbcinst -i -s` as a system (-l) or a user (-h) entry.
struct RegistrationCase {
    const char* label;
    const char* scope;  // -l or -h
};

class FreshMachineRegistrations : public FreshMachine, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(FreshMachineRegistrations, ConnectsWithoutARecordAndQueries)
{
    // unixODBC finds the user's file through the password database, not HOME:
    // ODBCINI keeps it (and odbcinst's writes) in the test's folder.
    const std::string userFile = home + "/.odbc.ini";
    const std::string env = "HOME='" + home + "' ODBCSYSINI='" + sys + "' ODBCINI='" + userFile + "' ";
    // As on a machine with unixODBC installed: the system data source file
    // exists; a user file of another data source makes the driver read the
    // system entry through unixODBC's installer library.
    writeFile(sys + "/odbc.ini", "");
    if (std::string(GetParam().scope) == "-l")
        writeFile(userFile, "[OtherDSN]\nDriver=Tessaline\n");
    writeFile(folder.path + "/driver.tmpl", driverSection());
    writeFile(folder.path + "/dsn.tmpl", dataSourceSection("RegisteredDSN"));
    ASSERT_TRUE(run(env + "odbcinst -i -d -f '" + folder.path + "/driver.tmpl' >/dev/null"));
    ASSERT_TRUE(run(env + "odbcinst -i -s " + GetParam().scope + " -f '" + folder.path + "/dsn.tmpl' >/dev/null"));
    // Where odbcinst put them: the driver in the system folder, the data source
    // in the system folder or in HOME.
    EXPECT_NE(readFile(sys + "/odbcinst.ini").find("[Tessaline]"), std::string::npos);
    const std::string dsnFile = std::string(GetParam().scope) == "-l" ? sys + "/odbc.ini" : userFile;
    EXPECT_NE(readFile(dsnFile).find("[RegisteredDSN]"), std::string::npos) << dsnFile;
    expectChild({"HOME=" + home, "ODBCSYSINI=" + sys, "ODBCINI=" + userFile, "KO_FRESH_EXPECT=query",
                 "KO_FRESH_CONNECT=DSN:RegisteredDSN"});
}

INSTANTIATE_TEST_SUITE_P(Table, FreshMachineRegistrations,
                         ::testing::Values(RegistrationCase{"SystemDataSource", "-l"},
                                           RegistrationCase{"UserDataSource", "-h"}),
                         [](const auto& p) { return std::string(p.param.label); });

// The driver loaded from the install tree with no variable finds its
// catalogue beside it: a refused value reads as text, not as a number.
TEST_F(FreshMachine, InstallTreeGivesCatalogueTexts)
{
    expectChild({"HOME=" + home, "KO_FRESH_EXPECT=texts",
                 "KO_FRESH_CONNECT=DRIVER=" + driver() + ";Service=127.0.0.1;PortNumber=" + port() +
                     ";Database=main;EncryptionMethod=2;UID=test;PWD=secret-pw"});
}

// NX_INSTALLDIR naming a folder without the install's files (a moved or
// partly copied install): the connect fails, and without the catalogue the
// record still says what is missing and where the driver looked.
TEST_F(FreshMachine, MovedInstallSaysWhatIsMissing)
{
    const std::string empty = folder.path + "/moved";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    expectChild({"HOME=" + home, "NX_INSTALLDIR=" + empty, "KO_FRESH_EXPECT=refused",
                 "KO_FRESH_WANT=The install directory " + empty +
                     " lacks tessaDefaults.properties (Unable to open it) and locale/en_US/LC_MESSAGES/" KO_PREFIX_STR
                     "tessa01.mo. NX_INSTALLDIR names it: set NX_INSTALLDIR to the folder that holds lib/, locale/ "
                     "and tessaDefaults.properties.",
                 "KO_FRESH_CONNECT=" + driverString()});
}

// ---------------------------------------------------------------- host keys

// A host named the way other drivers name theirs (psqlODBC's Server and
// Servername, Address), from a connection string or a data source.  The
// stand-in is the connection's HTTP proxy, so whatever the driver would send,
// to any host, reaches it and shows in its log.
struct HostKeyCase {
    const char* label;
    const char* key;       // as written
    const char* named;     // as the record names it
    bool viaDataSource;    // the keys in the data source FreshDSN (SQLConnect), else in the string
    bool withService;      // Service names the stand-in as well
    const char* value = "db.example.com";
    const char* advice = "Service=db.example.com";  // what the record says to write instead
};

class FreshMachineHostKeys : public FreshMachine, public ::testing::WithParamInterface<HostKeyCase> {};

TEST_P(FreshMachineHostKeys, OnlyServiceNamesTheHost)
{
    const HostKeyCase& c = GetParam();
    std::vector<std::string> keys = {std::string(c.key) + "=" + c.value, "PortNumber=" + port(),
                                     "Database=main", "EncryptionMethod=0", "ProxyHost=127.0.0.1",
                                     "ProxyPort=" + port()};
    if (c.withService)
        keys.push_back("Service=127.0.0.1");
    auto joined = [&](const std::string& separator) {
        std::string text;
        for (const std::string& k : keys)
            text += k + separator;
        return text;
    };
    std::vector<std::string> variables = {"HOME=" + home};
    if (c.viaDataSource) {
        writeFile(sys + "/odbc.ini", "[FreshDSN]\nDriver=Tessaline\n" + joined("\n"));
        writeFile(sys + "/odbcinst.ini", driverSection());
        variables.push_back("ODBCSYSINI=" + sys);
        variables.push_back("KO_FRESH_CONNECT=DSN:FreshDSN");
    } else {
        variables.push_back("KO_FRESH_CONNECT=DRIVER=" + driver() + ";" + joined(";") + "UID=test;PWD=secret-pw");
    }
    gServer->get("/standin/received?clear=1");
    if (c.withService) {
        // As before: the logon goes to Service; a connection string's key
        // that is no key of the driver gets its warning, a data source's none.
        variables.push_back(c.viaDataSource ? "KO_FRESH_EXPECT=query" : "KO_FRESH_EXPECT=warned");
        variables.push_back(std::string("KO_FRESH_WANT=") +
                            (c.viaDataSource ? "" : std::string("The keyword ") + c.key + " is not recognized here"));
        expectChild(variables);
        EXPECT_NE(gServer->get("/standin/received").find("POST login "), std::string::npos)
            << "the proxy did not see the logon";
    } else {
        // One record, naming Service and the key found, and nothing sent
        // anywhere; its native code is its message's number.
        const bool failoverKey = strncasecmp(c.named, "Host", 4) == 0;
        variables.push_back("KO_FRESH_EXPECT=refused");
        variables.push_back("KO_FRESH_RECORDS=1");
        variables.push_back(std::string("KO_FRESH_WANT=HY000 ") + (failoverKey ? "1242" : "1241") + " |" + c.named +
                            "=" + c.value + "|Name the host with " + c.advice + ".");
        expectChild(variables);
        EXPECT_EQ(gServer->get("/standin/received"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FreshMachineHostKeys,
    ::testing::Values(HostKeyCase{"StringServer", "Server", "Server", false, false},
                      HostKeyCase{"StringServername", "Servername", "Servername", false, false},
                      // The record names the key as the string wrote it.
                      HostKeyCase{"StringAddress", "ADDRESS", "ADDRESS", false, false},
                      HostKeyCase{"StringAddr", "Addr", "Addr", false, false},
                      HostKeyCase{"StringNetworkAddress", "Network Address", "Network Address", false, false},
                      HostKeyCase{"StringDataSourceOneWord", "DataSource", "DataSource", false, false},
                      HostKeyCase{"StringServerName", "SERVER NAME", "SERVER NAME", false, false},
                      HostKeyCase{"StringHostLowerCase", "host", "host", false, false},
                      HostKeyCase{"StringDataSourceUpperCase", "DATA SOURCE", "DATA SOURCE", false, false},
                      // Another driver's host,port is two keys of this one.
                      HostKeyCase{"StringAddressWithPort", "Address", "Address", false, false, "db.example.com,1433",
                                  "Service=db.example.com;PortNumber=1433"},
                      HostKeyCase{"DataSourceAddr", "Addr", "Addr", true, false},
                      HostKeyCase{"DataSourceNetworkAddress", "Network Address", "Network Address", true, false},
                      HostKeyCase{"DataSourceServerWithPort", "Server", "Server", true, false, "db.example.com,1433",
                                  "Service=db.example.com;PortNumber=1433"},
                      HostKeyCase{"DataSourceServer", "Server", "Server", true, false},
                      HostKeyCase{"DataSourceServername", "servername", "Servername", true, false},
                      // The failover key names an alternate's host, and another
                      // driver's Data Source is no key of this one.
                      HostKeyCase{"StringHost", "Host", "Host", false, false},
                      HostKeyCase{"StringHostName", "HostName", "HostName", false, false},
                      HostKeyCase{"StringDataSource", "Data Source", "Data Source", false, false},
                      HostKeyCase{"DataSourceHost", "Host ", "Host", true, false},
                      HostKeyCase{"DataSourceHostName", "hostname", "HostName", true, false},
                      HostKeyCase{"DataSourceDataSource", "Data Source", "Data Source", true, false},
                      HostKeyCase{"StringServerAndService", "Server", "Server", false, true},
                      HostKeyCase{"DataSourceServerAndService", "Server", "Server", true, true}),
    [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- IANAAppCodePage

// Where IANAAppCodePage is read: the connection string; the user's .odbc.ini
// (HOME's, or the file ODBCINI names), the data source's section, then its
// [ODBC] section; the [ODBC] section of the user's .odbcinst.ini; each as the
// file stood when the driver was loaded.  A system data source, the system
// files' [ODBC] sections and the driver's section are not read, nor is an
// edit made while the driver is loaded.  An e with acute accent fetched as
// SQL_C_CHAR comes as Latin-1 (E9) where the key (4) is read, else as UTF-8.
// A key in a data source's or a driver's section, or in a system file's
// [ODBC] section, that is not read is no silence: the connect warns, naming
// where the key is read.  SQLConnect reads the data source's page as
// SQLDriverConnect("DSN=...") does.
struct PagePlace {
    const char* label;
    const char* file;  // "string", or the file: "home/.odbc.ini", "sys/odbc.ini", ...
    const char* text;  // the file's text (the key's line where it stands; {dsn} the data source's section)
    bool editedAfter;  // the file holds the key only from after the driver's load
    bool read;
    const char* warning = nullptr;  // the warning of the connect that reads ({sys} the system folder)
    bool viaSqlConnect = false;     // SQLConnect("FreshDSN"), else SQLDriverConnect("DSN=FreshDSN;...")
};

class FreshMachinePagePlaces : public FreshMachine, public ::testing::WithParamInterface<PagePlace> {
protected:
    static std::string replaced(std::string text, const std::string& what, const std::string& with)
    {
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
        return text;
    }
};

TEST_P(FreshMachinePagePlaces, FetchedBytesOfAnAccent)
{
    const PagePlace& c = GetParam();
    // The data source is the system's, as odbcinst registers it; the user's
    // file names it too, so the driver reads that section.  Each section
    // names the service, as SQLConnect needs.
    const std::string dataSource = dataSourceSection("FreshDSN");
    writeFile(sys + "/odbcinst.ini", driverSection());
    writeFile(sys + "/odbc.ini", dataSource);
    const std::string user = folder.path + "/user.ini";
    writeFile(home + "/.odbc.ini", dataSource);
    writeFile(user, dataSource);
    std::vector<std::string> variables = {"HOME=" + home, "ODBCSYSINI=" + sys, "KO_FRESH_EXPECT=page",
                                          std::string("KO_FRESH_BYTES=") + (c.read ? "E9" : "C3A9")};
    if (c.warning != nullptr)
        variables.push_back(std::string("KO_FRESH_WANT=") + replaced(c.warning, "{sys}", sys));
    std::string connect =
        c.viaSqlConnect ? "DSN:FreshDSN" : "DSN=FreshDSN;" + serviceKeys(";") + ";UID=test;PWD=secret-pw";
    const std::string file = c.file;
    if (file == "string") {
        connect += ";IANAAppCodePage=4";
    } else {
        const std::string path = file.rfind("home/", 0) == 0 ? home + file.substr(4)
                                 : file.rfind("sys/", 0) == 0 ? sys + file.substr(3)
                                                              : user;
        if (file == "user.ini")
            variables.push_back("ODBCINI=" + user);
        // The system odbcinst.ini keeps the driver's section.
        const std::string text =
            (file == "sys/odbcinst.ini" ? driverSection() : std::string()) + replaced(c.text, "{dsn}", dataSource);
        if (c.editedAfter) {
            variables.push_back("KO_FRESH_EDIT_FILE=" + path);
            variables.push_back("KO_FRESH_EDIT_TEXT=" + text);
        } else {
            writeFile(path, text);
        }
    }
    variables.push_back("KO_FRESH_CONNECT=" + connect);
    expectChild(variables);
}

const char* const kDsnWithPage = "{dsn}IANAAppCodePage=4\n";
const char* const kOdbcWithPage = "{dsn}[ODBC]\nIANAAppCodePage=4\n";

const PagePlace kPagePlaces[] = {
    PagePlace{"ConnectionString", "string", "", false, true},
    PagePlace{"HomeDataSource", "home/.odbc.ini", kDsnWithPage, false, true},
    PagePlace{"HomeDataSourceEditedAfter", "home/.odbc.ini", kDsnWithPage, true, false},
    PagePlace{"HomeOdbcSection", "home/.odbc.ini", kOdbcWithPage, false, true},
    PagePlace{"HomeOdbcSectionEditedAfter", "home/.odbc.ini", kOdbcWithPage, true, false},
    PagePlace{"OdbcIniDataSource", "user.ini", kDsnWithPage, false, true},
    // Read after the load: the data source's key is found and said to be unread.
    PagePlace{"OdbcIniDataSourceEditedAfter", "user.ini", kDsnWithPage, true, false,
              "IANAAppCodePage=4 in FreshDSN is not read"},
    PagePlace{"HomeOdbcinstOdbcSection", "home/.odbcinst.ini", "[ODBC]\nIANAAppCodePage=4\n",
              false, true},
    PagePlace{"HomeOdbcinstOdbcSectionEditedAfter", "home/.odbcinst.ini",
              "[ODBC]\nIANAAppCodePage=4\n", true, false},
    PagePlace{"HomeOdbcinstDriverSection", "home/.odbcinst.ini",
              "[Tessaline]\nIANAAppCodePage=4\n", false, false,
              "IANAAppCodePage=4 in the driver's section is not read: the application's code page is "
              "read from the connection string, else from the user's .odbc.ini"},
    PagePlace{"SystemDataSource", "sys/odbc.ini", kDsnWithPage, false, false,
              "IANAAppCodePage=4 in FreshDSN is not read"},
    PagePlace{"SystemOdbcSection", "sys/odbc.ini", kOdbcWithPage, false, false,
              "IANAAppCodePage=4 in the [ODBC] section of {sys}/odbc.ini is not read"},
    PagePlace{"SystemOdbcinstOdbcSection", "sys/odbcinst.ini", "[ODBC]\nIANAAppCodePage=4\n",
              false, false,
              "IANAAppCodePage=4 in the [ODBC] section of {sys}/odbcinst.ini is not read"}};

// The same places reached by SQLConnect: every one but the string's.
std::vector<PagePlace> sqlConnectPlaces()
{
    std::vector<PagePlace> places;
    for (PagePlace p : kPagePlaces)
        if (std::string(p.file) != "string") {
            p.viaSqlConnect = true;
            places.push_back(p);
        }
    return places;
}

INSTANTIATE_TEST_SUITE_P(Table, FreshMachinePagePlaces, ::testing::ValuesIn(kPagePlaces),
                         [](const auto& p) { return std::string(p.param.label); });
INSTANTIATE_TEST_SUITE_P(SQLConnect, FreshMachinePagePlaces, ::testing::ValuesIn(sqlConnectPlaces()),
                         [](const auto& p) { return std::string(p.param.label); });

// However the key's line is spelled (blanks or a tab around "="), each place
// that reads IANAAppCodePage reads it: the connection string, the data
// source's section and the [ODBC] section of HOME's .odbc.ini or of the file
// ODBCINI names, and the [ODBC] section of HOME's .odbcinst.ini.
struct SpellingPlace {
    const char* label;
    const char* file;     // "string", "home/.odbc.ini", "home/.odbcinst.ini" or "user.ini" (ODBCINI)
    const char* section;  // "FreshDSN" or "ODBC"
};

const SpellingPlace kSpellingPlaces[] = {
    {"String", "string", ""},
    {"HomeDataSource", "home/.odbc.ini", "FreshDSN"},
    {"HomeOdbcSection", "home/.odbc.ini", "ODBC"},
    {"HomeOdbcinstOdbcSection", "home/.odbcinst.ini", "ODBC"},
    {"OdbcIniDataSource", "user.ini", "FreshDSN"},
    {"OdbcIniOdbcSection", "user.ini", "ODBC"},
};

struct Spelling {
    const char* label;
    const char* line;
};

const Spelling kSpellings[] = {
    {"Tight", "IANAAppCodePage=4"},
    {"Spaced", "IANAAppCodePage = 4"},
    {"SpaceBefore", "IANAAppCodePage =4"},
    {"Tabs", "\tIANAAppCodePage\t=\t4"},
};

class FreshMachinePageSpellings : public FreshMachine,
                                  public ::testing::WithParamInterface<std::tuple<SpellingPlace, Spelling>> {};

TEST_P(FreshMachinePageSpellings, EveryPlaceReadsEverySpelling)
{
    const SpellingPlace& place = std::get<0>(GetParam());
    const std::string line = std::get<1>(GetParam()).line;
    writeFile(sys + "/odbcinst.ini", driverSection());
    writeFile(sys + "/odbc.ini", "[FreshDSN]\nDriver=Tessaline\n");
    const std::string user = folder.path + "/user.ini";
    const std::string dataSource = "[FreshDSN]\nDriver=Tessaline\n";
    writeFile(home + "/.odbc.ini", dataSource);
    std::vector<std::string> variables = {"HOME=" + home, "ODBCSYSINI=" + sys, "KO_FRESH_EXPECT=page",
                                          "KO_FRESH_BYTES=E9"};
    std::string connect = "DSN=FreshDSN;" + serviceKeys(";") + ";UID=test;PWD=secret-pw";
    const std::string file = place.file;
    const std::string section = std::string("[") + place.section + "]\n";
    const std::string entry = (std::string(place.section) == "FreshDSN" ? dataSource : section) + line + "\n";
    if (file == "string") {
        connect += ";" + line;
    } else if (file == "home/.odbcinst.ini") {
        writeFile(home + "/.odbcinst.ini", entry);
    } else if (file == "home/.odbc.ini") {
        writeFile(home + "/.odbc.ini", std::string(place.section) == "FreshDSN" ? entry : dataSource + entry);
    } else {
        writeFile(user, std::string(place.section) == "FreshDSN" ? entry : dataSource + entry);
        variables.push_back("ODBCINI=" + user);
    }
    variables.push_back("KO_FRESH_CONNECT=" + connect);
    expectChild(variables);
}

INSTANTIATE_TEST_SUITE_P(Table, FreshMachinePageSpellings,
                         ::testing::Combine(::testing::ValuesIn(kSpellingPlaces), ::testing::ValuesIn(kSpellings)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).label) + std::get<1>(p.param).label;
                         });

// ---------------------------------------------------------------- load balancing

// Load-balanced connects, each in a process of its own as isql and scripts
// make them (each process starts the rotor anew), the first of two servers
// down: every one reaches the live server.
TEST_F(FreshMachine, LoadBalancedConnectsReachTheLiveServer)
{
    const std::string text = "KO_FRESH_CONNECT=DRIVER=" + driver() +
                             ";Service=127.0.0.1;PortNumber=1;Database=main;EncryptionMethod=0;"
                             "AlternateServers=(HostName=127.0.0.1:PortNumber=" +
                             port() + ");LoadBalancing=1;UID=test;PWD=secret-pw";
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE("connect " + std::to_string(i));
        std::string out;
        ASSERT_EQ(selfchild::run({"HOME=" + home, "KO_FRESH_EXPECT=reached", text}, kOdbcVariables, out), 0) << out;
    }
}

// ---------------------------------------------------------------- system libraries

// A copy of the install whose driver binds a libcurl that is not there (the
// name it binds by changed in the copy): one record names the library, the
// loader's reason and the package it comes with.
TEST_F(FreshMachine, MissingLibcurlIsOneRecordNamingThePackage)
{
    const std::string copy = folder.path + "/copy";
    ASSERT_TRUE(run("cp -a '" + gInstall->path + "' '" + copy + "'"));
    const std::string library = copy + "/lib/" KO_PREFIX_STR "tessa01.so";
    // A build with debugging information holds the name there too; only the
    // name the loader binds by counts.
    ASSERT_TRUE(run("objcopy --strip-debug '" + library + "'"));
    std::string bytes = readFile(library);
    const std::string bound("libcurl.so.4\0", 13);
    const std::string missing("libnocurl.so\0", 13);
    size_t replaced = 0;
    for (size_t at = bytes.find(bound); at != std::string::npos; at = bytes.find(bound, at + bound.size())) {
        bytes.replace(at, bound.size(), missing);
        ++replaced;
    }
    ASSERT_EQ(replaced, 1u) << "the driver names libcurl.so.4 other than once";
    writeFile(library, bytes);
    gServer->get("/standin/received?clear=1");
    expectChild({"HOME=" + home, "KO_FRESH_EXPECT=refused", "KO_FRESH_RECORDS=1",
                 "KO_FRESH_WANT=08001 7585 |The system libcurl libnocurl.so cannot be loaded: libnocurl.so: cannot "
                 "open shared object file: No such file or directory. Every connection|Debian package libcurl4",
                 "KO_FRESH_CONNECT=DRIVER=" + library + ";" + serviceKeys(";") + ";UID=test;PWD=secret-pw"});
    EXPECT_EQ(gServer->get("/standin/received?clear=1").find("POST login "), std::string::npos);
}

// ---------------------------------------------------------------- install directory

// The driver's libraries alone in a folder (no defaults file, no catalogue
// beside them), and the install directory named in each place the refused
// connect's advice names, and in places it says are not read.
struct InstallDirCase {
    const char* label;
    const char* file;     // {home}/.odbc.ini, {sys}/odbcinst.ini (the system file of the driver) ...
    const char* section;  // where InstallDir stands in it
    const char* variable; // a variable naming the file ("" none; NX_INSTALLDIR names the install itself)
    bool homeOdbcinst;    // HOME holds a .odbcinst.ini of another section
    bool read;            // the install directory is found there
};

class FreshMachineInstallDir : public FreshMachine, public ::testing::WithParamInterface<InstallDirCase> {};

TEST_P(FreshMachineInstallDir, FoundWhereTheAdviceSays)
{
    const InstallDirCase& c = GetParam();
    const std::string bare = folder.path + "/bare";
    ASSERT_EQ(mkdir(bare.c_str(), 0700), 0);
    ASSERT_TRUE(run("cp -a '" + gInstall->path + "/lib' '" + bare + "/lib'"));
    const std::string library = bare + "/lib/" KO_PREFIX_STR "tessa01.so";
    std::vector<std::string> variables = {"HOME=" + home, "ODBCSYSINI=" + sys};
    writeFile(sys + "/odbc.ini", "");
    std::string odbcinst = "[Tessaline]\nDriver=" + library + "\n";
    std::string file = c.file;
    for (const auto& place : {std::make_pair(std::string("{home}"), home), std::make_pair(std::string("{sys}"), sys)})
        if (file.rfind(place.first, 0) == 0)
            file = place.second + file.substr(place.first.size());
    const std::string line = "InstallDir=" + gInstall->path + "\n";
    const std::string entry = "[" + std::string(c.section) + "]\n" + line;
    if (std::string(c.variable) == "NX_INSTALLDIR") {
        variables.push_back("NX_INSTALLDIR=" + gInstall->path);
    } else if (file == sys + "/odbcinst.ini") {
        // The driver's own section, as the shipped file used to have it, or a section of its own.
        odbcinst += std::string(c.section) == "Tessaline" ? line : entry;
    } else {
        writeFile(file, entry);
        if (c.variable[0] != 0)
            variables.push_back(std::string(c.variable) + "=" + file);
    }
    writeFile(sys + "/odbcinst.ini", odbcinst);
    if (c.homeOdbcinst)
        writeFile(home + "/.odbcinst.ini", "[Other]\nDriver=/nowhere/other.so\n");
    variables.push_back("KO_FRESH_CONNECT=DRIVER={Tessaline};" + serviceKeys(";") + ";UID=test;PWD=secret-pw");
    if (c.read) {
        variables.push_back("KO_FRESH_EXPECT=query");
    } else {
        variables.push_back("KO_FRESH_EXPECT=refused");
        // Without the catalogue the record still names the driver, and
        // reaches the application whole through the driver manager's 512
        // characters: where the folder may be named, and what is missing there.
        variables.push_back("KO_FRESH_WANT=[ODBC Tessaline driver]|The install directory " + bare +
                            " lacks tessaDefaults.properties (Unable to open it) and locale/en_US/LC_MESSAGES/"
                            KO_PREFIX_STR "tessa01.mo. Name the folder that holds lib/, locale/ and "
                            "tessaDefaults.properties with NX_INSTALLDIR, or with InstallDir in the [ODBC] section of "
                            ".odbc.ini or .odbcinst.ini.");
    }
    expectChild(variables);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FreshMachineInstallDir,
    ::testing::Values(InstallDirCase{"Variable", "", "", "NX_INSTALLDIR", false, true},
                      InstallDirCase{"HomeOdbcIni", "{home}/.odbc.ini", "ODBC", "", false, true},
                      InstallDirCase{"HomeOdbcinstIni", "{home}/.odbcinst.ini", "ODBC", "", false, true},
                      InstallDirCase{"OdbcIniNamesTheFile", "{sys}/mine.ini", "ODBC", "ODBCINI", false, true},
                      InstallDirCase{"OdbcinstNamesTheFile", "{sys}/driver.ini", "ODBC", "ODBCINST", false, true},
                      InstallDirCase{"OdbcSysIniWithoutHomeFile", "{sys}/odbcinst.ini", "ODBC", "", false, true},
                      InstallDirCase{"OdbcSysIniBehindHomeFile", "{sys}/odbcinst.ini", "ODBC", "", true, false},
                      InstallDirCase{"Nowhere", "{sys}/unread.ini", "ODBC", "", false, false},
                      InstallDirCase{"DriverSection", "{sys}/odbcinst.ini", "Tessaline", "", false, false},
                      InstallDirCase{"HomeDriverSection", "{home}/.odbcinst.ini", "Tessaline", "", false, false}),
    [](const auto& p) { return std::string(p.param.label); });

// The install directory at lengths up to those a user meets, named by
// NX_INSTALLDIR and holding neither the defaults file nor (without the
// catalogue) the message catalogue: the record is whole as the manager hands
// it on (its last sentence reaches the application), names the path once,
// whole while it fits and with its middle left out beyond.
struct InstallPathCase {
    const char* label;
    size_t length;   // of the install directory's path
    bool catalogue;  // locale/ copied into it: the catalogue's text of 1226
    bool whole;      // the path shown whole
};

class FreshMachineInstallPath : public FreshMachine, public ::testing::WithParamInterface<InstallPathCase> {};

TEST_P(FreshMachineInstallPath, TheRecordIsWhole)
{
    const InstallPathCase& c = GetParam();
    // Folders of at most 200 characters each until the path is as long as asked.
    std::string dir = folder.path;
    ASSERT_LT(dir.size() + 2, c.length);
    while (dir.size() < c.length) {
        const size_t left = c.length - dir.size() - 1;
        const size_t part = left > 200 && left - 200 < 2 ? 150 : (left > 200 ? 200 : left);
        dir += "/" + std::string(part, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    }
    ASSERT_EQ(c.length, dir.size());
    if (c.catalogue) {
        ASSERT_TRUE(run("cp -a '" + gInstall->path + "/locale' '" + dir + "/locale'"));
    }
    const std::string shown = c.whole ? dir : dir.substr(0, 20);
    const std::string tail = c.whole ? "" : dir.substr(dir.size() - 20);
    std::string want;
    if (c.catalogue) {
        // The catalogue's sentence, the path once and the reader's reason.
        want = "KO_FRESH_WANT=]The defaults file " + shown + "|" + tail +
               "/tessaDefaults.properties cannot be read: Unable to open it";
    } else {
        want = "KO_FRESH_WANT=The install directory " + shown + "|" + tail +
               " lacks tessaDefaults.properties (Unable to open it) and locale/en_US/LC_MESSAGES/" KO_PREFIX_STR
               "tessa01.mo. NX_INSTALLDIR names it: set NX_INSTALLDIR to the folder that holds lib/, locale/ and "
               "tessaDefaults.properties.";
    }
    if (!c.whole)
        want += "|...";
    expectChild({"HOME=" + home, "NX_INSTALLDIR=" + dir, "KO_FRESH_EXPECT=refused", "KO_FRESH_RECORDS=1",
                 "KO_FRESH_MAXLENGTH=511", want, "KO_FRESH_CONNECT=" + driverString()});
}

INSTANTIATE_TEST_SUITE_P(Table, FreshMachineInstallPath,
                         ::testing::Values(InstallPathCase{"Path48", 48, false, true},
                                           InstallPathCase{"Path200", 200, false, true},
                                           InstallPathCase{"Path400", 400, false, false},
                                           InstallPathCase{"Path1000", 1000, false, false},
                                           InstallPathCase{"CataloguePath48", 48, true, true},
                                           InstallPathCase{"CataloguePath200", 200, true, true},
                                           InstallPathCase{"CataloguePath400", 400, true, true},
                                           InstallPathCase{"CataloguePath1000", 1000, true, false}),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- values in INI files

// White space after a value in a data source's section is dropped as the
// connection string drops it, in the user's file the driver reads and in
// the system file: the data source connects and queries.
struct ValueBlanksCase {
    const char* label;
    bool systemFile;   // the data source in ODBCSYSINI's odbc.ini, else in the user's file
    const char* tail;  // after every value of the section
};

class FreshMachineValueBlanks : public FreshMachine, public ::testing::WithParamInterface<ValueBlanksCase> {};

TEST_P(FreshMachineValueBlanks, TheDataSourceConnects)
{
    const ValueBlanksCase& c = GetParam();
    const std::string t = c.tail;
    const std::string section = "[BlankDSN]\nDriver = Tessaline" + t + "\nService = 127.0.0.1" + t +
                                "\nPortNumber= " + port() + t + "\nDatabase =main" + t + "\nEncryptionMethod=0" + t +
                                "\nIANAAppCodePage = 106" + t + "\n";
    writeFile(sys + "/odbcinst.ini", driverSection());
    const std::string userFile = home + "/.odbc.ini";
    writeFile(sys + "/odbc.ini", c.systemFile ? section : "");
    writeFile(userFile, c.systemFile ? "" : section);
    // The page in a system data source is not read: the connect says so.
    std::vector<std::string> variables = {"HOME=" + home, "ODBCSYSINI=" + sys, "ODBCINI=" + userFile,
                                          "KO_FRESH_CONNECT=DSN:BlankDSN"};
    if (c.systemFile) {
        variables.push_back("KO_FRESH_EXPECT=warned");
        variables.push_back("KO_FRESH_WANT=IANAAppCodePage=106 in BlankDSN is not read");
    } else {
        variables.push_back("KO_FRESH_EXPECT=query");
    }
    expectChild(variables);
}

INSTANTIATE_TEST_SUITE_P(Table, FreshMachineValueBlanks,
                         ::testing::Values(ValueBlanksCase{"UserFileBlanks", false, "   "},
                                           ValueBlanksCase{"UserFileTabs", false, "\t\t"},
                                           ValueBlanksCase{"UserFileBoth", false, " \t \r"},
                                           ValueBlanksCase{"SystemFileBlanks", true, "   "},
                                           ValueBlanksCase{"SystemFileTabs", true, " \t"}),
                         [](const auto& p) { return std::string(p.param.label); });

// The same blanks after the values of a connection string: dropped alike
// (but for the driver's path, which the manager reads as written).
TEST_F(FreshMachine, StringValuesDropTheSameBlanks)
{
    expectChild({"HOME=" + home, "KO_FRESH_EXPECT=query",
                 "KO_FRESH_CONNECT=DRIVER=" + driver() + ";Service=127.0.0.1   ;PortNumber=" + port() +
                     "\t;Database=main ;EncryptionMethod=0 \t;UID=test;PWD=secret-pw"});
}

// ---------------------------------------------------------------- TLS

// A test CA, a server certificate it signed and a self-signed one, each for 127.0.0.1.
class FreshMachineTls : public FreshMachine {
protected:
    void SetUp() override
    {
        FreshMachine::SetUp();
        if (HasFatalFailure())
            return;
        const std::string d = folder.path + "/";
        const std::string names = "IP:127.0.0.1,DNS:localhost";
        ASSERT_TRUE(dmfixture::makeAuthority(d + "ca.key", d + "ca.pem", "/CN=Fresh-Test-CA"));
        ASSERT_TRUE(dmfixture::issueCertificate(d + "server.key", d + "server.pem", d + "ca.key", d + "ca.pem", names));
        ASSERT_TRUE(dmfixture::makeCertificate(d + "self.key", d + "self.pem", names));
    }
    // Connects to a stand-in serving cert with TLS and server validation on, no TrustStore.
    void connectTo(const std::string& cert, const std::string& key, const char* expect)
    {
        StandInProcess server(KO_STANDIN_BINARY, {"--cert", cert, "--key", key});
        ASSERT_GT(server.port, 0);
        expectChild({"HOME=" + home, std::string("KO_FRESH_EXPECT=") + expect,
                     "KO_FRESH_CONNECT=DRIVER=" + driver() + ";Service=127.0.0.1;PortNumber=" +
                         std::to_string(server.port) +
                         ";Database=main;EncryptionMethod=1;ValidateServerCertificate=1;UID=test;PWD=secret-pw"});
    }
    std::string bundle() const { return gInstall->path + "/sslcertificates/sslcertificates.pem"; }
};

// The install lays out the machine's CA bundle; with the test CA added to it,
// a server that CA signed is trusted and a self-signed one is refused.
TEST_F(FreshMachineTls, InstalledBundleDecidesTheTrust)
{
    const std::string machine = readFile("/etc/ssl/certs/ca-certificates.crt");
    if (!machine.empty()) {
        EXPECT_EQ(readFile(bundle()), machine) << "the install did not lay out the machine's bundle";
    }
    const std::string original = readFile(bundle());
    writeFile(bundle(), original + "\n" + readFile(folder.path + "/ca.pem"));
    connectTo(folder.path + "/server.pem", folder.path + "/server.key", "query");
    connectTo(folder.path + "/self.pem", folder.path + "/self.key", "refused");
    writeFile(bundle(), original);
}

// An install without a bundle of its own still verifies: against the system's
// store, which knows neither the test CA nor the self-signed certificate.
TEST_F(FreshMachineTls, EmptyBundleVerifiesAgainstTheSystemStore)
{
    const std::string original = readFile(bundle());
    writeFile(bundle(), "");
    connectTo(folder.path + "/server.pem", folder.path + "/server.key", "refused");
    connectTo(folder.path + "/self.pem", folder.path + "/self.key", "refused");
    writeFile(bundle(), original);
}

} // namespace

#endif
