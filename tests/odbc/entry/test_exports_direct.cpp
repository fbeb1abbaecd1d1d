// The built driver loaded with dlopen and driven through its exports: every
// handle kind allocated and freed, environment attributes, handles of the
// wrong kind refused, and the diagnostics each call leaves.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A global test environment prepares a scratch directory with a message catalogue and ODBC
// configuration, loads the driver and stores its entry points in one shared function table. The
// fixture then gives each of its tests a fresh environment and connection handle, and releases
// them in reverse order. Tests call through the table, compare return codes, and read back the
// diagnostic records a call left on its handle. No service is reachable, so the connects are
// expected to fail; several tests rely on the state that a failed connect leaves behind. The table
// must be filled before a fixture runs, which the environment's registration ensures.
const char* const kExports[] = {
    "SQLGetEnvAttr", "SQLSetEnvAttr", "SQLEndTran", "SQLConnectW", "SQLDriverConnectW", "SQLBrowseConnectW",
    "SQLDisconnect", "SQLGetConnectAttrW", "SQLSetConnectAttrW", "SQLGetInfoW", "SQLGetFunctions", "SQLNativeSqlW",
    "SQLBindCol", "SQLBindParameter", "SQLBulkOperations", "SQLCancel", "SQLCloseCursor", "SQLColAttributeW",
    "SQLColumnPrivilegesW", "SQLColumnsW", "SQLDescribeColW", "SQLDescribeParam", "SQLExecDirectW", "SQLExecute",
    "SQLExtendedFetch", "SQLFetch", "SQLFetchScroll", "SQLForeignKeysW", "SQLFreeStmt", "SQLGetCursorNameW",
    "SQLGetData", "SQLGetStmtAttrW", "SQLGetTypeInfoW", "SQLMoreResults", "SQLNumParams", "SQLNumResultCols",
    "SQLParamData", "SQLPrepareW", "SQLPrimaryKeysW", "SQLProcedureColumnsW", "SQLProceduresW", "SQLPutData",
    "SQLRowCount", "SQLSetCursorNameW", "SQLSetPos", "SQLSetScrollOptions", "SQLSetStmtAttrW",
    "SQLSpecialColumnsW", "SQLStatisticsW", "SQLTablePrivilegesW", "SQLTablesW", "SQLCopyDesc", "SQLGetDescFieldW",
    "SQLGetDescRecW", "SQLSetDescFieldW", "SQLSetDescRec", "SQLAllocHandle", "SQLFreeHandle", "SQLGetDiagRecW",
    "SQLGetDiagFieldW", "ExportTableToFile", "ExportTableToFileW", "ValidateTableFromFile",
    "ValidateTableFromFileW", "LoadTableFromFile", "LoadTableFromFileW", "GetBulkDiagRec", "GetBulkDiagRecW",
    "getFileVersionString", "getCompanyNameString"};

// The driver's entry points, resolved once.
struct Driver {
    // Stays null until dlopen succeeds. The lookups in bind go through it, and TearDown tests it
    // before closing.
    void* library = nullptr;
    // The types come from the ODBC headers through decltype, which does not evaluate its operand.
    // Naming a function here therefore calls nothing and needs no link against a driver manager,
    // yet the compiler still checks the arguments of calls made through the pointer.
    decltype(&::SQLAllocHandle) AllocHandle;
    decltype(&::SQLFreeHandle) FreeHandle;
    decltype(&::SQLSetEnvAttr) SetEnvAttr;
    decltype(&::SQLGetEnvAttr) GetEnvAttr;
    decltype(&::SQLEndTran) EndTran;
    decltype(&::SQLDriverConnectW) DriverConnectW;
    decltype(&::SQLConnectW) ConnectW;
    decltype(&::SQLDisconnect) Disconnect;
    decltype(&::SQLGetConnectAttrW) GetConnectAttrW;
    decltype(&::SQLSetConnectAttrW) SetConnectAttrW;
    decltype(&::SQLGetDiagRecW) GetDiagRecW;
    decltype(&::SQLGetDiagFieldW) GetDiagFieldW;
    decltype(&::SQLExecDirectW) ExecDirectW;
    decltype(&::SQLFetch) Fetch;
    decltype(&::SQLFreeStmt) FreeStmt;
    decltype(&::SQLDescribeParam) DescribeParam;
    decltype(&::SQLGetDescFieldW) GetDescFieldW;
    // The bulk functions have their signatures written out by hand. dlsym returns an untyped
    // address, so a parameter list that differs from the driver's own would still compile and
    // resolve, and then pass wrong arguments at run time.
    SQLRETURN (*ExportTableToFile)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLINTEGER, SQLINTEGER, SQLINTEGER,
                                   const SQLCHAR*);
    SQLRETURN (*LoadTableFromFile)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLINTEGER, SQLINTEGER, const SQLCHAR*,
                                   const SQLCHAR*, const SQLCHAR*, std::uint64_t, std::uint64_t, std::uint64_t);
    SQLRETURN (*GetBulkDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                SQLSMALLINT*);
    // Differs from the 8-bit form above only in taking SQLWCHAR buffers for the state and the
    // text.
    SQLRETURN (*GetBulkDiagRecW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                 SQLSMALLINT, SQLSMALLINT*);

    // F is deduced from the field passed in, so the cast matches that field's declared type. The
    // library must already be open. A failed ASSERT returns from bind alone; the caller goes on to
    // its next lookup, so one run can report several missing names.
    template <class F>
    void bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(library, name));
        ASSERT_NE(f, nullptr) << name;
    }
};

// Shared by the whole program: filled once by the environment's SetUp, then reached by the fixture
// through a reference.
Driver gDriver;
// The scratch directory's path, kept so that TearDown can remove the same directory that SetUp
// made.
std::string gDir;

// Runs once around the whole test program. The order in SetUp matters: files and variables come
// first, then dlopen, then the lookups, so code that runs while the library loads already finds
// its surroundings in place.
class DriverEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ko_entry_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        gDir = pattern;
        const std::string messages = gDir + "/locale/en_US/LC_MESSAGES";
        // mkdir creates one level at a time, so the list runs from parent to child.
        for (const std::string& d : {gDir + "/locale", gDir + "/locale/en_US", messages})
            mkdir(d.c_str(), 0700);
        // Binary mode on both streams copies the catalogue byte for byte. The path is assembled
        // partly by joining adjacent string literals, so the prefix macro must expand to a quoted
        // string.
        std::ifstream in(std::string(KO_TEST_BINARY_DIR) + "/" KO_PREFIX_STR "tessa01.mo", std::ios::binary);
        std::ofstream out(messages + "/" KO_PREFIX_STR "tessa01.mo", std::ios::binary);
        out << in.rdbuf();
        // Flushes the copy to disk now; the stream itself lives until the end of SetUp, which is
        // after the driver has been loaded.
        out.close();
        setenv("NX_INSTALLDIR", gDir.c_str(), 1);
        // Private data sources: the connects below get as far as the service.
        // The defaults file the driver reads beside its libraries at every connect.
        std::ofstream(gDir + "/tessaDefaults.properties") << "# defaults\n";
        // Port 1 of loopback: nothing listens, so a connect is refused at once.
        std::ofstream(gDir + "/odbc.ini") << "[Default]\nDriver=TessaTest\nService=127.0.0.1\nPortNumber=1\n"
                                             "[Sales]\nDriver=TessaTest\nService=127.0.0.1\nPortNumber=1\n"
                                             "[Orders]\nDriver=TessaTest\nService=127.0.0.1\nPortNumber=1\n";
        // The section name has to equal the Driver value of the data sources above, since that is
        // how an entry in odbc.ini refers to one in odbcinst.ini.
        std::ofstream(gDir + "/odbcinst.ini") << "[TessaTest]\nDriver=" KO_DRIVER_PATH "\n";
        // These variables point ODBC configuration lookups at the scratch directory, so data
        // sources set up on the developer's machine do not take part. The final argument of 1
        // overwrites values inherited from the shell.
        setenv("ODBCSYSINI", gDir.c_str(), 1);
        setenv("ODBCINI", (gDir + "/odbc.ini").c_str(), 1);
        setenv("ODBCINST", (gDir + "/odbcinst.ini").c_str(), 1);
        setenv("HOME", gDir.c_str(), 1);
        // Only an en_US catalogue is installed, and the tests compare English message text.
        // Clearing the three variables keeps an inherited locale from selecting another language.
        unsetenv("LANG");
        unsetenv("LC_MESSAGES");
        unsetenv("LC_ALL");
        Driver& d = gDriver;
        // RTLD_NOW resolves the driver's undefined functions at load time, so a missing one fails
        // here and not in the middle of a test. RTLD_LOCAL keeps the driver's symbols, which share
        // their names with a driver manager's, out of the global lookup scope.
        d.library = dlopen(KO_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(d.library, nullptr) << dlerror();
        d.bind(d.AllocHandle, "SQLAllocHandle");
        d.bind(d.FreeHandle, "SQLFreeHandle");
        d.bind(d.SetEnvAttr, "SQLSetEnvAttr");
        d.bind(d.GetEnvAttr, "SQLGetEnvAttr");
        d.bind(d.EndTran, "SQLEndTran");
        d.bind(d.DriverConnectW, "SQLDriverConnectW");
        d.bind(d.ConnectW, "SQLConnectW");
        d.bind(d.Disconnect, "SQLDisconnect");
        d.bind(d.GetConnectAttrW, "SQLGetConnectAttrW");
        d.bind(d.SetConnectAttrW, "SQLSetConnectAttrW");
        d.bind(d.GetDiagRecW, "SQLGetDiagRecW");
        d.bind(d.GetDiagFieldW, "SQLGetDiagFieldW");
        d.bind(d.ExecDirectW, "SQLExecDirectW");
        d.bind(d.Fetch, "SQLFetch");
        d.bind(d.FreeStmt, "SQLFreeStmt");
        d.bind(d.DescribeParam, "SQLDescribeParam");
        d.bind(d.GetDescFieldW, "SQLGetDescFieldW");
        d.bind(d.ExportTableToFile, "ExportTableToFile");
        d.bind(d.LoadTableFromFile, "LoadTableFromFile");
        d.bind(d.GetBulkDiagRec, "GetBulkDiagRec");
        d.bind(d.GetBulkDiagRecW, "GetBulkDiagRecW");
    }
    void TearDown() override
    {
        // The handle is null when SetUp stopped before or at dlopen, and dlclose must not be given
        // that.
        if (gDriver.library != nullptr)
            dlclose(gDriver.library);
        std::system(("rm -rf '" + gDir + "'").c_str());
    }
};

// The initializer runs during static initialization, which registers the environment before the
// tests start. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

// Widens char by char without decoding, which is right for the ASCII literals used here but not
// for multibyte UTF-8.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Relies on SQLWCHAR being 16 bits wide. The pointer refers into the string, so the string must
// outlive the call; its built-in terminator is what makes SQL_NTS usable as the length.
SQLWCHAR* w(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }
// Keeps the low byte of each unit, so it suits ASCII text. The input must be zero-terminated,
// because the terminator is the only thing that stops the loop.
std::string narrow(const SQLWCHAR* s)
{
    std::string out;
    for (; *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}

TEST(DriverExports, EveryEntryPointResolves)
{
    for (const char* name : kExports)
        EXPECT_NE(dlsym(gDriver.library, name), nullptr) << name;
    // Guards the list itself: adding or dropping a name has to be matched by a change to this
    // count.
    EXPECT_EQ(sizeof kExports / sizeof kExports[0], 70u);
    // Nothing of the framework leaks out.
    EXPECT_EQ(dlsym(gDriver.library, "addOdbcError"), nullptr);
    // SQLAllocEnv is the ODBC 2 call that SQLAllocHandle replaced. A lookup through a library
    // handle also searches that library's dependencies, so null means that none of them offers the
    // name either.
    EXPECT_EQ(dlsym(gDriver.library, "SQLAllocEnv"), nullptr);
    auto version = reinterpret_cast<const char* (*)()>(dlsym(gDriver.library, "getFileVersionString"));
    ASSERT_NE(version, nullptr);
    // Compared in full, so a change to the driver's version string has to be repeated here.
    EXPECT_STREQ(version(), "4.62.0601 (B3758, U3829)");
}

// Gives each test its own environment and one unconnected connection. The teardown checks matter
// as much as the test bodies: a handle damaged or already freed by a test shows up as a failed
// free.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_NE(dbc, nullptr);
    }
    void TearDown() override
    {
        // The connection goes first because the driver refuses to free an environment that still
        // has one. The null checks cover a SetUp that stopped part way.
        if (dbc != nullptr) {
            EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        }
        if (env != nullptr) {
            EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        }
    }
    // Passes no window, no output buffer and no prompting, so the text alone decides the outcome.
    // The local string holds the converted text for the length of the call.
    SQLRETURN connect(const std::string& text)
    {
        std::u16string s = u16(text);
        return d.DriverConnectW(dbc, nullptr, w(s), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    // Every record of a handle as "STATE native message".
    std::vector<std::string> records(SQLSMALLINT type, SQLHANDLE handle)
    {
        std::vector<std::string> out;
        // Record numbers start at 1, and SQL_NO_DATA marks the end. A handle without records thus
        // gives an empty vector, which is how tests check that a successful call cleared the
        // earlier ones.
        for (SQLSMALLINT n = 1;; ++n) {
            // Five characters of SQLSTATE and the terminator.
            SQLWCHAR state[6];
            SQLINTEGER native = 0;
            SQLWCHAR text[512];
            const SQLRETURN rc = d.GetDiagRecW(type, handle, n, state, &native, text, 512, nullptr);
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_EQ(rc, SQL_SUCCESS);
            // EXPECT does not leave the function, so this break is needed: a code such as
            // SQL_INVALID_HANDLE would otherwise come back for each n and the loop would not end.
            if (rc != SQL_SUCCESS)
                break;
            out.push_back(narrow(state) + " " + std::to_string(native) + " " + narrow(text));
        }
        return out;
    }
    // Despite the failed connect, a statement can be allocated afterwards; on a connection that
    // never tried, the same allocation fails with 08003. The caller may free the statement or
    // leave it to go with the connection.
    SQLHSTMT connectedStatement()
    {
        EXPECT_EQ(connect("HOST=localhost"), SQL_ERROR);  // leaves the connection object attached
        SQLHSTMT stmt = nullptr;
        EXPECT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        return stmt;
    }

    Driver& d = gDriver;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
};

// Leads the message text of the driver's records, so the expected messages are built by appending
// to it.
const std::string kPrefix = "[Orvane][ODBC Tessaline driver]";

// The cases share one environment and their order counts. Setting version 2 again in the third
// makes the 3 read after SQL_OV_ODBC3_80 a real change and not a leftover. The value 7 is accepted
// as well, and 3 is still read back.
TEST_F(DriverTest, OdbcVersionAttribute)
{
    struct Case {
        SQLLEN set;
        SQLINTEGER read;
    } cases[] = {{SQL_OV_ODBC2, SQL_OV_ODBC2}, {SQL_OV_ODBC3, SQL_OV_ODBC3}, {SQL_OV_ODBC2, SQL_OV_ODBC2},
                 {SQL_OV_ODBC3_80, SQL_OV_ODBC3}, {7, SQL_OV_ODBC3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // Integer attributes travel in the pointer argument itself, not behind it, hence the cast
        // of the number.
        EXPECT_EQ(d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(c.set), 0), SQL_SUCCESS);
        SQLINTEGER value = -1;
        EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(value, c.read);
    }
}

TEST_F(DriverTest, OtherEnvironmentAttributes)
{
    SQLINTEGER value = 0;
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 1);
    value = 0;
    EXPECT_EQ(d.GetEnvAttr(env, 1065, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 1);
    // Unknown on read: one record; on write: accepted and ignored.
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_ERROR);
    auto rec = records(SQL_HANDLE_ENV, env);
    // Exactly one record shows that the successful calls before it left nothing behind.
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0], "HYC00 0 " + kPrefix + "Optional feature not implemented");
    // A number ODBC does not define is no attribute at all.
    EXPECT_EQ(d.GetEnvAttr(env, 9999, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_ENV, env).at(0).substr(0, 5), "HY092");
    EXPECT_EQ(d.SetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0),
              SQL_SUCCESS);
    // The accepted write has also cleared the HY092 record of the call before it.
    EXPECT_TRUE(records(SQL_HANDLE_ENV, env).empty());
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_ENV, env).at(0).substr(0, 5), "HY009");
    // Succeeds although the environment's connection was never opened; the same request made on
    // such a connection itself is an error.
    EXPECT_EQ(d.EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
}

TEST_F(DriverTest, TwoEnvironmentsAtOnce)
{
    SQLHENV second = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &second), SQL_SUCCESS);
    ASSERT_NE(second, env);
    EXPECT_EQ(d.SetEnvAttr(second, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
              SQL_SUCCESS);
    SQLINTEGER value = 0;
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    // Nothing has set a version on this environment, so the 3 is also the driver's default.
    EXPECT_EQ(value, SQL_OV_ODBC3);  // the flag is the environment's own
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, second), SQL_SUCCESS);
    // The first environment still works (the lock table outlives the second).
    EXPECT_EQ(connect("HOST=localhost"), SQL_ERROR);
}

TEST_F(DriverTest, ConnectionHandleBeforeAnyConnect)
{
    SQLINTEGER value = 0;
    // Before a connect the attribute has no value to report, which is SQL_NO_DATA and not an
    // error.
    EXPECT_EQ(d.GetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_NO_DATA);
    // The driver answers ANSI and Unicode applications alike and says so.
    EXPECT_EQ(d.SetConnectAttrW(dbc, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_FALSE), 0), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).at(0).substr(0, 5), "HYC00");
    SQLHSTMT stmt = nullptr;
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
    EXPECT_EQ(stmt, nullptr);
    auto rec = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0], "08003 0 [Orvane][ODBC Tessaline driver]Connection not open");
    // Disconnecting a connection that was never opened counts as success.
    EXPECT_EQ(d.Disconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(d.EndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    // The bulk operations report on the connection handle.
    EXPECT_EQ(d.ExportTableToFile(dbc, (const SQLCHAR*)"t", (const SQLCHAR*)"f", 4, 0, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).at(0).substr(0, 5), "08003");
}

TEST_F(DriverTest, ConnectFailuresLeaveRecords)
{
    // A braced value with more text after it: the parser's record.
    EXPECT_EQ(connect("HOST={a}b"), SQL_ERROR);
    auto rec = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(rec.size(), 1u);
    // A search by rfind from position 0 can match only at the start, so this is a prefix test that
    // leaves the end of the message free. In HOST={a}b the stray b has index 8 counting from zero,
    // which is the position reported.
    EXPECT_EQ(rec[0].rfind("HY000 2704 " + kPrefix + "Syntax error in the connection string at position 8.", 0),
              0u)
        << rec[0];
    // (A HOST would name one more server to try: left out, one attempt.)
    EXPECT_EQ(connect("DSN=Sales;UID=u;PWD=p"), SQL_ERROR);
    rec = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(rec.size(), 1u);
    // libcurl's code 7: nothing listens on the port.
    EXPECT_EQ(rec[0].rfind("08001 7 " + kPrefix, 0), 0u) << rec[0];
    EXPECT_NE(rec[0].find("Failed to connect() to host or proxy."), std::string::npos) << rec[0];
    SQLWCHAR server[32];
    SQLSMALLINT length = 0;
    // Diagnostic field lengths are in bytes, which is why sizeof is passed. The name Sales has 5
    // characters of 2 bytes each, hence the length of 10 below.
    ASSERT_EQ(d.GetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SERVER_NAME, server, sizeof server, &length),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(server), "Sales");
    EXPECT_EQ(length, 10);
    std::u16string bad = u16("HOST=x");
    // SQL_NTS is the one negative length with a meaning here; -7 is refused with HY090.
    EXPECT_EQ(d.DriverConnectW(dbc, nullptr, w(bad), -7, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).at(0).substr(0, 5), "HY090");
    // SQLConnect takes its credentials from its arguments only: none stops
    // before any request.
    std::u16string dsn = u16("Orders");
    EXPECT_EQ(d.ConnectW(dbc, w(dsn), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    rec = records(SQL_HANDLE_DBC, dbc);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[0].substr(0, 5), "HY000") << rec[0];
    EXPECT_NE(rec[0].find("from its arguments only"), std::string::npos) << rec[0];
}

TEST_F(DriverTest, Odbc2StatesFromTheDriver)
{
    // Under version 3 the same connection string leaves HY000; with version 2 set on the
    // environment, its record reads S1000 through all three diagnostic calls below.
    ASSERT_EQ(d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    EXPECT_EQ(connect("HOST={a}b"), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).at(0).substr(0, 5), "S1000");
    SQLWCHAR state[6];
    ASSERT_EQ(d.GetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(state), "S1000");
    // Only the SQLSTATE field is rewritten.
    SQLWCHAR origin[16];
    ASSERT_EQ(d.GetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(origin), "ISO 9075");
    SQLCHAR bulkState[6];
    SQLCHAR text[256];
    SQLSMALLINT length = 0;
    ASSERT_EQ(d.GetBulkDiagRec(SQL_HANDLE_DBC, dbc, 1, bulkState, nullptr, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(bulkState), "S1000");
}

TEST_F(DriverTest, StatementAndDescriptorHandles)
{
    SQLHSTMT stmt = connectedStatement();
    ASSERT_NE(stmt, nullptr);
    std::u16string sql = u16("SELECT 1");
    EXPECT_EQ(d.ExecDirectW(stmt, w(sql), SQL_NTS), SQL_ERROR);
    auto rec = records(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(rec.size(), 1u);
    // The connection never reached a service: the execute finds no session.
    EXPECT_EQ(rec[0].substr(0, 5), "08003") << rec[0];
    EXPECT_EQ(d.DescribeParam(stmt, 1, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    // Closing succeeds on a statement whose execute failed, and it clears the records of the
    // earlier calls.
    EXPECT_EQ(d.FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_TRUE(records(SQL_HANDLE_STMT, stmt).empty());
    EXPECT_EQ(d.FreeStmt(stmt, 77), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).at(0).substr(0, 5), "HY092");

    SQLHDESC desc = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    ASSERT_NE(desc, nullptr);
    // Through the export: a new descriptor has no records; an unknown field is refused.
    SQLSMALLINT count = -1;
    EXPECT_EQ(d.GetDescFieldW(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(d.GetDescFieldW(desc, 0, 999, &count, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DESC, desc).at(0).substr(0, 5), "HY091");
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);

    // A statement left on the connection goes with the connection handle.
    SQLHSTMT left = nullptr;
    // Neither handle is freed here on purpose: the fixture's TearDown expects freeing the
    // connection to succeed with both still attached.
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &left), SQL_SUCCESS);
    SQLHDESC leftDesc = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DESC, dbc, &leftDesc), SQL_SUCCESS);
}

TEST_F(DriverTest, HandlesOfTheWrongKindAreRefused)
{
    SQLHSTMT stmt = connectedStatement();
    ASSERT_NE(stmt, nullptr);
    // A handle is checked for its kind, so a live handle of another kind is refused just as null
    // is.
    EXPECT_EQ(d.Fetch(env), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.Fetch(dbc), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.Fetch(nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_STMT, dbc), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, stmt), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, dbc), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DESC, stmt), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, nullptr), SQL_INVALID_HANDLE);
    // An unknown handle type is a plain error, in contrast to a known type paired with the wrong
    // handle.
    EXPECT_EQ(d.FreeHandle(9, env), SQL_ERROR);
    EXPECT_EQ(d.SetEnvAttr(dbc, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(d.Disconnect(env), SQL_INVALID_HANDLE);
    // Starts as a non-null marker, so the null found after the refused allocation proves that the
    // driver wrote to the output.
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(1);
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, dbc, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_STMT, env, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.AllocHandle(7, env, &out), SQL_ERROR);
    SQLWCHAR state[6];
    EXPECT_EQ(d.GetDiagRecW(SQL_HANDLE_STMT, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.GetDiagRecW(9, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    // For the same unknown type 9, the field call answers SQL_INVALID_HANDLE where the record call
    // answers SQL_ERROR.
    EXPECT_EQ(d.GetDiagFieldW(9, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr), SQL_INVALID_HANDLE);
    // The bulk exports take connection handles only.
    EXPECT_EQ(d.ExportTableToFile(env, (const SQLCHAR*)"t", (const SQLCHAR*)"f", 4, 0, 0, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(d.ExportTableToFile(stmt, (const SQLCHAR*)"t", (const SQLCHAR*)"f", 4, 0, 0, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(d.GetBulkDiagRec(SQL_HANDLE_ENV, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    // Success here shows that the refused frees above left the statement intact; TearDown shows
    // the same for the connection and the environment.
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(DriverTest, EnvironmentWithConnectionsIsNotFreed)
{
    // The fixture's own connection is what blocks the free. The attribute read below shows that
    // the refused environment stays usable.
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_ENV, env).at(0).substr(0, 5), "HY010");
    SQLINTEGER value = 0;
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
}

TEST_F(DriverTest, BulkOperationsFailWithARecord)
{
    EXPECT_EQ(connect("HOST=localhost"), SQL_ERROR);
    // The export needs a statement, which a connection that is not open cannot make.
    EXPECT_EQ(d.ExportTableToFile(dbc, (const SQLCHAR*)"t", (const SQLCHAR*)"f", 4, 0, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).at(0).substr(0, 5), "08003");
    EXPECT_EQ(d.LoadTableFromFile(dbc, (const SQLCHAR*)"t", (const SQLCHAR*)"f", 0, 0, nullptr, nullptr, nullptr, 0,
                                  0, 0),
              SQL_ERROR);
    // The bulk diagnostics: 8-bit copy, full length, truncation.
    const std::string full = kPrefix + "Driver does not support this function";
    SQLCHAR state[6];
    SQLINTEGER native = -1;
    SQLCHAR text[256];
    SQLSMALLINT length = 0;
    // The load's record has replaced the 08003 of the export. Its text is the 31-character prefix
    // plus 37 characters of message, 68 in all, which fits the buffer.
    ASSERT_EQ(d.GetBulkDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "IM001");
    EXPECT_EQ(reinterpret_cast<char*>(text), full);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
    SQLCHAR small[11];
    std::memset(small, 0xFF, sizeof small);
    // A size of 10 leaves room for 9 characters and the terminator, so the text is cut to
    // "[Orvane][". The eleventh byte, preset to 0xFF, shows that nothing is written past the
    // stated size.
    ASSERT_EQ(d.GetBulkDiagRec(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, small, 10, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small)), full.substr(0, 9));
    EXPECT_EQ(small[10], 0xFF);
    length = 0;
    // With no text buffer the call serves as a length query: it returns plain success, not a
    // truncation warning, and still reports the full length. Resetting length first makes sure the
    // value is new.
    ASSERT_EQ(d.GetBulkDiagRec(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
    EXPECT_EQ(d.GetBulkDiagRec(SQL_HANDLE_DBC, dbc, 2, state, nullptr, text, sizeof text, &length), SQL_NO_DATA);
    SQLWCHAR wideText[128];
    // The 128 counts characters, not bytes: 68 characters and a terminator take 138 bytes, so a
    // byte limit of 128 would have cut the text.
    ASSERT_EQ(d.GetBulkDiagRecW(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, wideText, 128, &length), SQL_SUCCESS);
    EXPECT_EQ(narrow(wideText), full);
}

} // namespace
