// A data source registered only where unixODBC's installer library finds it
// (the system odbc.ini, the user's file naming another source): the driver
// reads its keys through that library, whose answers it keeps while the
// files are unchanged.  Connect after connect must neither reopen the files
// nor miss an edit made between two connects, nor take an old value the
// library would answer from its cache, whether the connection names the data
// source or the driver (DRIVER=), and whether the driver finds the system
// files itself (ODBCSYSINI) or only the library does.  unixODBC reads its
// variables once per process, so each case runs in a child of its own: this
// program again, with the case's environment.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"
#include "self_child.h"
#include "standin_process.h"

namespace installerini {

const char* const kDsn = "RegisteredDSN";

using selfchild::readFile;

// Rewritten in place (the same inode), as an editor that saves over the file does.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ---------------------------------------------------------------- the child

struct Child {
    std::string lines;
    bool failed = false;
    void fail(const std::string& why)
    {
        lines += "FAIL " + why + "\n";
        failed = true;
    }
};

std::string firstRecord(SQLSMALLINT type, SQLHANDLE handle)
{
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, nullptr)))
        return "none";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

// Connects a new handle to the data source, or with DRIVER= and the keys of
// the data source in the string when KO_INSTALLER_INI_VIA is "driver"; null
// (and a failure noted) when it cannot.
SQLHDBC connectSource(SQLHENV env, Child& c)
{
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const char* via = std::getenv("KO_INSTALLER_INI_VIA");
    const char* port = std::getenv("KO_INSTALLER_INI_PORT");
    SQLRETURN rc = SQL_ERROR;
    if (via != nullptr && std::strcmp(via, "driver") == 0 && port != nullptr) {
        const std::string text = std::string("DRIVER={Tessaline};Service=127.0.0.1;PortNumber=") + port +
                                 ";Database=main;EncryptionMethod=0;UID=test;PWD=secret-pw";
        rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
    } else {
        rc = SQLConnect(dbc, (SQLCHAR*)kDsn, SQL_NTS, (SQLCHAR*)"test", SQL_NTS, (SQLCHAR*)"secret-pw", SQL_NTS);
    }
    if (SQL_SUCCEEDED(rc))
        return dbc;
    c.fail("connect: " + firstRecord(SQL_HANDLE_DBC, dbc));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return SQL_NULL_HDBC;
}

void disconnect(SQLHDBC dbc)
{
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

// A new connection's statement time-out: the data source's QueryTimeout (0 without one).
long timeoutOfNewConnection(SQLHENV env, Child& c)
{
    SQLHDBC dbc = connectSource(env, c);
    if (dbc == SQL_NULL_HDBC)
        return -1;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLULEN seconds = 9999;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) ||
        !SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &seconds, 0, nullptr)))
        c.fail("no statement time-out: " + firstRecord(SQL_HANDLE_STMT, stmt));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    disconnect(dbc);
    return static_cast<long>(seconds);
}

// Edits between connects: a key added to the data source, then taken away,
// shows at the next connect.  (A value changed in place is another matter:
// the installer library keeps the values it read for 20 seconds itself.)
void editsBetweenConnects(SQLHENV env, const std::string& sysIni, Child& c)
{
    const std::string plain = readFile(sysIni);
    struct Step {
        const char* label;
        std::string text;
        long want;
    };
    const Step steps[] = {{"as registered", plain, 0},
                          {"QueryTimeout added", plain + "QueryTimeout=12\n", 12},
                          {"QueryTimeout removed", plain, 0}};
    for (const Step& s : steps) {
        if (s.text != readFile(sysIni))
            writeFile(sysIni, s.text);
        const long got = timeoutOfNewConnection(env, c);
        c.lines += std::string(s.label) + ": " + std::to_string(got) + "\n";
        if (got != s.want)
            c.fail(std::string(s.label) + ": the time-out is " + std::to_string(got) + ", not " +
                   std::to_string(s.want));
    }
}

// Connects until a new connection's time-out is want, at most 150 seconds
// (far above the library's 20-second cache); each connect before sees was
// or want.  The first connect after the edit must see it: the driver never
// takes an answer the library read before the files' last change.  The
// further connects only tell how long an old answer stayed.
bool connectUntil(SQLHENV env, long want, long was, const char* step, Child& c)
{
    const auto start = std::chrono::steady_clock::now();
    const auto bound = start + std::chrono::seconds(150);
    long connects = 0;
    long got = -1;
    for (;;) {
        got = timeoutOfNewConnection(env, c);
        ++connects;
        if (got == want || got < 0 || std::chrono::steady_clock::now() > bound)
            break;
        if (got != was) {
            c.fail(std::string(step) + ": the time-out is " + std::to_string(got));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    c.lines += std::string(step) + ": " + std::to_string(got) + " after " + std::to_string(seconds) + " s, " +
               std::to_string(connects) + " connects\n";
    if (got == want && connects > 1)
        c.fail(std::string(step) + ": the first connect after the edit read the old value");
    if (got == want)
        return true;
    c.fail(std::string(step) + ": the time-out is still " + std::to_string(got) + " after " +
           std::to_string(seconds) + " s");
    return false;
}

// A value changed in place (the file's size kept) in the data source's
// section of the system odbc.ini or in the driver's section of odbcinst.ini,
// right after a connect that read the old one: the installer library would
// answer the old value from its cache for 20 seconds and more, and the
// driver must not take it.  The next connect sees the new value.
void valueChangedInPlace(SQLHENV env, const std::string& file, const std::string& section, Child& c)
{
    const std::string plain = readFile(file);
    const std::string header = "[" + section + "]\n";
    const size_t at = plain.find(header);
    if (at == std::string::npos) {
        c.fail("no section " + section + " in " + file);
        return;
    }
    const auto withTimeout = [&](const char* value) {
        std::string text = plain;
        text.insert(at + header.size(), std::string("QueryTimeout=") + value + "\n");
        return text;
    };
    writeFile(file, withTimeout("12"));
    if (!connectUntil(env, 12, 0, "QueryTimeout=12 added", c))
        return;
    writeFile(file, withTimeout("34"));
    connectUntil(env, 34, 12, "changed in place to 34", c);
}

// How often connects open odbc.ini (the user's and the system's) and
// odbcinst.ini after the first, as inotify reports the opens of the files'
// folders (a close between two opens keeps them from being merged).
void opensPerConnect(SQLHENV env, const std::string& sysFolder, const std::string& userFolder, Child& c)
{
    SQLHDBC warm = connectSource(env, c);
    if (warm == SQL_NULL_HDBC)
        return;
    disconnect(warm);
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        c.lines += "SKIP no inotify\n";
        return;
    }
    const std::uint32_t mask = IN_OPEN | IN_CLOSE;
    const int sysWatch = inotify_add_watch(fd, sysFolder.c_str(), mask);
    const int userWatch = inotify_add_watch(fd, userFolder.c_str(), mask);
    const int connects = 4;
    for (int i = 0; i < connects; ++i) {
        SQLHDBC dbc = connectSource(env, c);
        if (dbc == SQL_NULL_HDBC)
            break;
        disconnect(dbc);
    }
    long odbcIni = 0, odbcInstIni = 0;
    alignas(struct inotify_event) char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(p);
            if ((e->mask & IN_OPEN) != 0 && e->len > 0 && (e->wd == sysWatch || e->wd == userWatch)) {
                const std::string name = e->name;
                if (name == "odbc.ini" || name == ".odbc.ini")
                    ++odbcIni;
                else if (name == "odbcinst.ini" || name == ".odbcinst.ini")
                    ++odbcInstIni;
            }
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    close(fd);
    c.lines += "opens in " + std::to_string(connects) + " connects: odbc.ini " + std::to_string(odbcIni) +
               ", odbcinst.ini " + std::to_string(odbcInstIni) + "\n";
    if (odbcIni > 4 * connects)
        c.fail("odbc.ini opened more than four times a connect");
    if (odbcInstIni > connects)
        c.fail("odbcinst.ini opened more than once a connect");
}

// Runs before main when this program was started as a case's child.
int childIfAsked()
{
    const char* mode = std::getenv("KO_INSTALLER_INI_MODE");
    const char* sysFolder = std::getenv("ODBCSYSINI");
    const char* userFile = std::getenv("ODBCINI");
    if (mode == nullptr || sysFolder == nullptr || userFile == nullptr)
        return 0;
    Child c;
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    // Kept connected throughout: the manager keeps the driver loaded.
    SQLHDBC keeper = connectSource(env, c);
    // The system files where only the library finds them, as unixODBC's own
    // folder (what odbcinst -j prints) is: the library named its folder at
    // the first connect and keeps it for the process; the driver, which
    // reads the variable at each connect, no longer finds a file of its own.
    const char* system = std::getenv("KO_INSTALLER_INI_SYSTEM");
    const std::string sysPath = sysFolder;
    if (system != nullptr && std::strcmp(system, "library") == 0)
        unsetenv("ODBCSYSINI");
    sysFolder = sysPath.c_str();
    if (keeper != SQL_NULL_HDBC) {
        const std::string user = userFile;
        if (std::strcmp(mode, "edit") == 0)
            editsBetweenConnects(env, std::string(sysFolder) + "/odbc.ini", c);
        else if (std::strcmp(mode, "sourcevalue") == 0)
            valueChangedInPlace(env, std::string(sysFolder) + "/odbc.ini", kDsn, c);
        else if (std::strcmp(mode, "drivervalue") == 0)
            valueChangedInPlace(env, std::string(sysFolder) + "/odbcinst.ini", "Tessaline", c);
        else
            opensPerConnect(env, sysFolder, user.substr(0, user.rfind('/')), c);
        disconnect(keeper);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    selfchild::leave(c.lines, c.failed);
}

[[maybe_unused]] const int gChild = childIfAsked();

// ---------------------------------------------------------------- the parent

// The ODBC set-up of the machine and of this program: never handed to a child.
const std::vector<const char*> kOdbcVariables = {"ODBCSYSINI", "ODBCINSTINI", "ODBCINST",      "ODBCINI",
                                                 "ODBC_INI",   "NX_INSTALLDIR", "HOME", "ODBCSEARCH"};

struct Case {
    const char* mode;    // what the child does (childIfAsked)
    const char* via;     // "dsn": SQLConnect to the data source; "driver": DRIVER= and the keys
    const char* system;  // "odbcsysini": the driver finds the system files too; "library": only unixODBC does
};

class InstallerIni : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { server = new StandInProcess(KO_STANDIN_BINARY); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_GT(server->port, 0);
        char pattern[] = "/tmp/ko_dm_instini_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ASSERT_EQ(mkdir((folder + "/sys").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder + "/home").c_str(), 0700), 0);
        writeFile(folder + "/sys/odbcinst.ini", "[Tessaline]\nDriver=" KO_DRIVER_PATH "\n");
        writeFile(folder + "/sys/odbc.ini", std::string("[") + kDsn +
                                                "]\nDriver=Tessaline\nService=127.0.0.1\nPortNumber=" +
                                                std::to_string(server->port) +
                                                "\nDatabase=main\nEncryptionMethod=0\n");
        writeFile(folder + "/home/.odbc.ini", "[OtherDSN]\nDriver=Tessaline\n");
    }
    void TearDown() override
    {
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());
    }
    static StandInProcess* server;
    std::string folder;
};

StandInProcess* InstallerIni::server = nullptr;

TEST_P(InstallerIni, ConnectsInAChild)
{
    const Case& c = GetParam();
    std::string out;
    const int status = selfchild::run({"KO_INSTALLER_INI_MODE=" + std::string(c.mode),
                                       "KO_INSTALLER_INI_VIA=" + std::string(c.via),
                                       "KO_INSTALLER_INI_SYSTEM=" + std::string(c.system),
                                       "KO_INSTALLER_INI_PORT=" + std::to_string(server->port),
                                       "HOME=" + folder + "/home", "ODBCSYSINI=" + folder + "/sys",
                                       "ODBCINI=" + folder + "/home/.odbc.ini",
                                       "NX_INSTALLDIR=" + dmfixture::odbcFolder() + "/install"},
                                      kOdbcVariables, out);
    if (out.find("SKIP ") != std::string::npos)
        GTEST_SKIP() << out;
    EXPECT_EQ(status, 0) << out;
    // How long an edit took to show goes to the log.
    if (status == 0 && std::string(c.mode).find("value") != std::string::npos)
        std::printf("%s", out.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InstallerIni,
    ::testing::Values(Case{"edit", "dsn", "odbcsysini"}, Case{"opens", "dsn", "odbcsysini"},
                      Case{"sourcevalue", "dsn", "odbcsysini"}, Case{"drivervalue", "dsn", "odbcsysini"},
                      // The driver's section reached by DRIVER=, read by the driver itself.
                      Case{"drivervalue", "driver", "odbcsysini"},
                      // The driver's section read through the library, by either way.
                      Case{"drivervalue", "dsn", "library"}, Case{"drivervalue", "driver", "library"},
                      Case{"sourcevalue", "dsn", "library"}),
    [](const auto& p) { return std::string(p.param.mode) + "_" + p.param.via + "_" + p.param.system; });

}  // namespace installerini

#endif
