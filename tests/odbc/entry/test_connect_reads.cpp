// What one connect through the exports asks of the INI files: the making of
// the handle's connection object and its connect look at each file once
// together, and an edit made between two connects is seen by the second, in
// the data source's section and in the driver's, whatever the names' length.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "odbc/conn/baseconn.h"
#include "platform/boslfile.h"

namespace {

std::map<std::string, std::pair<int, int>> gCalls;  // path: stats, opens

void countCall(BosFileCall call, const char* path)
{
    std::pair<int, int>& c = gCalls[path];
    (call == BOS_CALL_OPEN ? c.second : c.first) += 1;
}

// Private data source and driver files in place of the process's.
class PrivateIniFiles {
public:
    explicit PrivateIniFiles(std::string name) : dsn(std::move(name))
    {
        char pattern[] = "/tmp/ko_entryini_XXXXXX";
        dir = mkdtemp(pattern) != nullptr ? pattern : "";
        dataSources = dir + "/odbc.ini";
        drivers = dir + "/odbcinst.ini";
        save("ODBCINI", &oldIni);
        save("ODBCINST", &oldInst);
        writeDataSources(7);
        writeDrivers(0);
        setenv("ODBCINI", dataSources.c_str(), 1);
        setenv("ODBCINST", drivers.c_str(), 1);
    }
    ~PrivateIniFiles()
    {
        restore("ODBCINI", oldIni);
        restore("ODBCINST", oldInst);
        std::remove(dataSources.c_str());
        std::remove(drivers.c_str());
        rmdir(dir.c_str());
    }
    // Renamed over the name, as editors save.
    void writeDataSources(int workarounds) const
    {
        const std::string next = dir + "/next.ini";
        std::ofstream(next, std::ios::binary) << "[ODBC Data Sources]\n" << dsn << "=TessaEntry\n[" << dsn
                                              << "]\nDriver=TessaEntry\nWORKAROUNDS=" << workarounds << "\n";
        std::rename(next.c_str(), dataSources.c_str());
    }
    // The driver's section; a long-data buffer length of 0 is left out.
    void writeDrivers(int longDataBuffer) const
    {
        const std::string next = dir + "/next.ini";
        {
            std::ofstream out(next, std::ios::binary);
            out << "[TessaEntry]\nDriver=/nowhere/nxtessa01.so\n";
            if (longDataBuffer != 0)
                out << "DEFAULTLONGDATABUFFLEN=" << longDataBuffer << "\n";
        }
        std::rename(next.c_str(), drivers.c_str());
    }
    std::string dsn, dir, dataSources, drivers;

private:
    static void save(const char* name, std::pair<bool, std::string>* old)
    {
        const char* v = std::getenv(name);
        *old = {v != nullptr, v != nullptr ? v : ""};
    }
    static void restore(const char* name, const std::pair<bool, std::string>& old)
    {
        if (old.first)
            setenv(name, old.second.c_str(), 1);
        else
            unsetenv(name);
    }
    std::pair<bool, std::string> oldIni, oldInst;
};

struct ConnectCase {
    const char* name;
    bool driverConnect;  // SQLDriverConnectW, else SQLConnectW
    std::size_t dsnLength;
};

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class ConnectReads : public ::testing::TestWithParam<ConnectCase> {};

// A fresh connection handle each round, so each connect also makes its
// connection object; the connect itself fails (no service), after every
// option has been read.
TEST_P(ConnectReads, EachFileIsLookedAtOnceAndEditsBetweenConnectsAreSeen)
{
    // A name longer than what a connect keeps of a section's name is read
    // all the same.
    std::string dsn = "Sales";
    dsn.resize(GetParam().dsnLength, 'x');
    PrivateIniFiles files(dsn);
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SQLHDBC dbc = SQL_NULL_HDBC;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        gCalls.clear();
        bosSetFileProbe(countCall);
        if (GetParam().driverConnect) {
            std::u16string text = wide("DSN=" + dsn + ";HOST=x");
            EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT),
                      SQL_ERROR);
        } else {
            std::u16string name = wide(dsn);
            SQLWCHAR user[] = {'u', 0};
            EXPECT_EQ(SQLConnectW(dbc, reinterpret_cast<SQLWCHAR*>(&name[0]), SQL_NTS, user, SQL_NTS, user, SQL_NTS),
                      SQL_ERROR);
        }
        bosSetFileProbe(nullptr);
        BaseConnection* connection = static_cast<BaseStubConnection*>(dbc)->getCurrentConnection();
        ASSERT_NE(connection, nullptr);
        // The data source's own option was read, the edited value after the edit.
        EXPECT_EQ(connection->settings().workarounds, round < 2 ? 7u : 5u);
        // The driver's section: absent (the default), then edited in (KiB).
        EXPECT_EQ(connection->optionNumber(OPT_DEFAULTLONGDATABUFFLEN), (round < 2 ? 1024 : 4096) * 1024);
        for (const std::string& path : {files.dataSources, files.drivers}) {
            SCOPED_TRACE(path);
            const std::pair<int, int> c = gCalls[path];
            EXPECT_GE(c.first + c.second, 1) << "never looked at";
            // Found, checked for change, and once more at the first opening
            // of the file in the process; one look per step would be several times that.
            EXPECT_LE(c.first, 3) << "status asked";
            EXPECT_LE(c.second, 1) << "opened";
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        if (round == 1) {
            files.writeDataSources(5);
            files.writeDrivers(4096);
        }
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Exports, ConnectReads,
                         ::testing::Values(ConnectCase{"SQLDriverConnectW", true, 5},
                                           ConnectCase{"SQLConnectW", false, 5},
                                           ConnectCase{"SQLDriverConnectWLongName", true, 130},
                                           ConnectCase{"SQLConnectWLongName", false, 130}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
