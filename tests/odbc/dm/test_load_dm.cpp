// The bulk load's exports through the unixODBC driver manager: the driver
// does not offer the load, and says so with a record instead of failing
// silently.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace {

// Calls functions that the driver library exports beside the ODBC API, so the tests go round the
// manager with the driver's own library and connection handles. SetUp connects through the
// manager, asks it for both handles and looks the exports up by name. Each test then makes one
// load call on the driver's handle and reads the record it left through the third export. A lookup
// by name checks no signature, so these function types must match the exports exactly.
typedef SQLRETURN (*LoadFn)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLINTEGER, SQLINTEGER, const SQLCHAR*,
                            const SQLCHAR*, const SQLCHAR*, std::uint64_t, std::uint64_t, std::uint64_t);
typedef SQLRETURN (*LoadWFn)(SQLHDBC, const SQLWCHAR*, const SQLWCHAR*, SQLINTEGER, SQLINTEGER, const SQLWCHAR*,
                             const SQLWCHAR*, const SQLWCHAR*, std::uint64_t, std::uint64_t, std::uint64_t);
typedef SQLRETURN (*GetBulkDiagRecFn)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                      SQLSMALLINT, SQLSMALLINT*);

class BulkLoadDm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=MemoryDSN", SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)));
        void* library = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HLIB, &library, sizeof library, nullptr)));
        // The exports are called directly, and dbc is the manager's handle, not one the driver
        // made.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr)));
        // unixODBC hands out its libltdl handle of the driver.
        typedef void* (*LtDlsym)(void*, const char*);
        // Found among the symbols already loaded in the process, so the test needs no libltdl
        // header. Plain dlsym takes handles from dlopen, not libltdl's.
        const auto ltDlsym = reinterpret_cast<LtDlsym>(dlsym(RTLD_DEFAULT, "lt_dlsym"));
        ASSERT_NE(ltDlsym, nullptr);
        load = reinterpret_cast<LoadFn>(ltDlsym(library, "LoadTableFromFile"));
        loadW = reinterpret_cast<LoadWFn>(ltDlsym(library, "LoadTableFromFileW"));
        getBulkDiagRec = reinterpret_cast<GetBulkDiagRecFn>(ltDlsym(library, "GetBulkDiagRec"));
        ASSERT_NE(load, nullptr);
        ASSERT_NE(loadW, nullptr);
        ASSERT_NE(getBulkDiagRec, nullptr);
    }
    void TearDown() override
    {
        // Runs after a failed assertion in SetUp too, so either handle may still be null. The
        // connection goes first, because an environment that still has one cannot be freed.
        if (dbc != SQL_NULL_HANDLE) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HANDLE)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The first record's state and text; empty when there is none.
    std::string firstRecord()
    {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        SQLSMALLINT length = 0;
        // Only SQL_SUCCESS counts, so even SQL_SUCCESS_WITH_INFO gives the empty string.
        if (getBulkDiagRec(SQL_HANDLE_DBC, driverDbc, 1, state, nullptr, text, sizeof text, &length) != SQL_SUCCESS)
            return std::string();
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
    }

    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHDBC driverDbc = SQL_NULL_HANDLE;
    LoadFn load = nullptr;
    LoadWFn loadW = nullptr;
    GetBulkDiagRecFn getBulkDiagRec = nullptr;
};

TEST_F(BulkLoadDm, EightBitLoadFailsWithARecord)
{
    EXPECT_EQ(load(driverDbc, (const SQLCHAR*)"t", (const SQLCHAR*)"/tmp/none.csv", 0, 0, nullptr, nullptr, nullptr,
                   1, 10, 64),
              SQL_ERROR);
    const std::string record = firstRecord();
    // Five characters of state and the space firstRecord adds; an empty record fails the
    // comparison without throwing.
    EXPECT_EQ(record.substr(0, 6), "IM001 ") << record;
    EXPECT_NE(record.find("Driver does not support this function"), std::string::npos) << record;
}

TEST_F(BulkLoadDm, WideLoadFailsWithARecord)
{
    // Spelled out with its terminator because unixODBC's SQLWCHAR is normally two bytes, while a
    // wide literal on Linux has four-byte characters.
    const SQLWCHAR table[] = {'t', 0};
    const SQLWCHAR file[] = {'/', 't', 'm', 'p', '/', 'n', 0};
    EXPECT_EQ(loadW(driverDbc, table, file, 0, 0, nullptr, nullptr, nullptr, 1, 10, 64), SQL_ERROR);
    EXPECT_EQ(firstRecord().substr(0, 6), "IM001 ") << firstRecord();
}

} // namespace
