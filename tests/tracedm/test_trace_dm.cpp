// The call-trace library as a driver manager uses it: this program loads the
// library, opens the trace, and calls each function's hook before a real ODBC
// call through unixODBC to the driver and TraceReturn after it; the library's
// own calls (the information file's SQLGetInfo, the settings) go to the real
// libodbc and libodbcinst.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "odbc/dm/dm_fixture.h"
#include "trace/trchooks.h"

namespace {

// A path that cannot be opened gives an empty string, so later searches simply find nothing.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts occurrences, overlapping ones included, because each search resumes one character after
// the last match: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Private driver manager configuration and the trace settings, set before
// the first ODBC call of the process.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new dmfixture::OdbcFilesEnvironment(
    "/tmp/ko_tracedm_XXXXXX", "[ODBC]\nTraceFile={folder}/dm.log\nTraceFilePerProcess=0\n\n"
                              "[TessaDSN]\nDriver=TessaTest\nHost=localhost\nPort=1\n\n"
                              "[MemoryDSN]\nDriver=TessaMemory\nHost=localhost\n"));

// One call as the trace should show it.
struct Traced {
    std::string function;
    int rc;
};

// Loads the trace library afresh for each test and plays the driver manager's part. SetUp opens
// the log, traced() wraps each ODBC call and notes its result, and after traceClose the test reads
// both files back and compares them with the noted calls.
class TracingManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so the hooks are reached
        // through dlsym alone. RTLD_NOW makes an unresolved function fail here and not in the
        // middle of a test.
        library = dlopen(KO_TRACE_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto version = symbol<int (*)()>("TraceVersion");
        auto open = symbol<int (*)(char*, char*, unsigned long)>("TraceOpenLogFile");
        traceReturn = symbol<void (*)(unsigned short, int)>("TraceReturn");
        traceClose = symbol<int (*)()>("TraceCloseLogFile");
        // dlsym gives null for a name it cannot find, so all four pointers are checked before the
        // first is called.
        ASSERT_TRUE(version && open && traceReturn && traceClose);
        EXPECT_EQ(version(), 1000);
        // The tests share one folder and the file names carry no process id. Files left by the
        // previous test would add to the counts of calls and environment blocks, so they are
        // removed before the log is opened.
        for (const char* f : {"/dm_01.log", "/dmINFO.log"})
            unlink((dmfixture::odbcFolder() + f).c_str());
        // An array and not a literal, because the open function takes a non-const pointer. The log
        // asked for as dm.log is read back as dm_01.log.
        char name[1047];
        std::snprintf(name, sizeof name, "%s/dm.log", dmfixture::odbcFolder().c_str());
        char message[256] = "";
        ASSERT_EQ(open(name, message, sizeof message), 0) << message;
    }
    // Runs even when an assertion in SetUp failed, hence the null checks. The log is closed before
    // the library is unloaded, because traceClose points into that library. Tests that have
    // already closed the log reach this call a second time.
    void TearDown() override
    {
        if (traceClose != nullptr)
            traceClose();
        if (library != nullptr)
            dlclose(library);
    }

    // The caller must name the exact function type, since the cast cannot check it.
    template <typename F>
    F symbol(const char* name)
    {
        return reinterpret_cast<F>(dlsym(library, name));
    }

    // The hook, the real call, TraceReturn: what the driver manager does.
    template <typename Hook, typename Real, typename... A>
    SQLRETURN traced(const char* hookName, const char* function, Real real, A... args)
    {
        // Hook is the hook's own pointer type, taken from its declaration by the TRACED macro, so
        // the arguments convert to the parameter types declared there.
        Hook hook = symbol<Hook>(hookName);
        // A fatal assertion needs a function returning void, so this one only records the failure.
        // The real call still runs with handle 0, and the test gets its return code.
        EXPECT_NE(hook, nullptr) << hookName;
        // The hook runs before the real call and gets the same pointers. Output buffers still hold
        // their old contents here; the results are in place only by the time TraceReturn is called
        // with this handle.
        const unsigned short handle = hook != nullptr ? hook(args...) : 0;
        EXPECT_NE(handle, 0) << hookName;
        const SQLRETURN rc = real(args...);
        traceReturn(handle, rc);
        // Noted after the call returns, with the code it gave. Since the calls do not nest, this
        // is also the order of the blocks in the trace.
        calls.push_back({function, rc});
        return rc;
    }

    std::string trace() const { return readFile(dmfixture::odbcFolder() + "/dm_01.log"); }
    std::string info() const { return readFile(dmfixture::odbcFolder() + "/dmINFO.log"); }

    // Every call has its ENTER and then its EXIT with the code it returned.
    void expectCallsInOrder(const std::string& text) const
    {
        // The leading newline ties the match to the start of a line. Equal counts mean that
        // nothing but the calls made through traced() left a block, so an ODBC call of the
        // library's own must not appear.
        EXPECT_EQ(count(text, "\nENTER "), calls.size());
        EXPECT_EQ(count(text, "\nEXIT  "), calls.size());
        // Only moves forward: each ENTER is sought after the EXIT before it. Two SQLAllocHandle
        // calls in a row therefore need two separate blocks and cannot both match the first.
        std::size_t at = 0;
        for (const Traced& c : calls) {
            const std::string enter = "\nENTER " + c.function + " \n";
            // The code is matched as a decimal number up to the bracket, so a failed call with
            // SQL_ERROR must show "-1 (".
            const std::string exit = "\nEXIT  " + c.function + "  with return code " + std::to_string(c.rc) + " (";
            const std::size_t e = text.find(enter, at);
            ASSERT_NE(e, std::string::npos) << enter << " after " << at << "\n" << text;
            const std::size_t x = text.find(exit, e);
            ASSERT_NE(x, std::string::npos) << exit << "\n" << text;
            at = x;
        }
    }

    void* library = nullptr;
    void (*traceReturn)(unsigned short, int) = nullptr;
    int (*traceClose)() = nullptr;
    std::vector<Traced> calls;
};

// TRACED(SQLFetch, stmt) looks up "TraceSQLFetch", records "SQLFetch" and calls the real SQLFetch.
// The hook is named only inside decltype, which is not evaluated, so the program needs its
// declaration but does not link against it.
#define TRACED(fn, ...) traced<decltype(&Trace##fn)>("Trace" #fn, #fn, &fn, __VA_ARGS__)

const char kPassword1[] = "pw-Secret-1";
// The semicolon would end the value in a connection string, so the tests put this password in
// braces. Masking has to cover the part after the semicolon too.
const char kPassword2[] = "pw;Secret-2";


// Passes whether or not the connects succeed: the return codes steer the session, and goodConnects
// sets how many blocks of driver values the information file must hold. The trace has to match the
// calls actually made.
TEST_F(TracingManager, SessionOnTheTestCopyOfTheDriver)
{
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_EQ(TRACED(SQLAllocHandle, SQL_HANDLE_ENV, static_cast<SQLHANDLE>(nullptr), &env), SQL_SUCCESS);
    // The version has to be set before a connection handle is allocated from the environment. It
    // is an integer passed in the pointer argument itself.
    ASSERT_EQ(TRACED(SQLSetEnvAttr, env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(TRACED(SQLAllocHandle, SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);

    SQLCHAR dsn[] = "MemoryDSN";
    SQLCHAR user[] = "tracer";
    SQLCHAR password[sizeof kPassword1];
    // SQLConnect takes a non-const pointer, so the password is copied into a writable array. The
    // copy includes the terminator, which SQL_NTS relies on.
    std::memcpy(password, kPassword1, sizeof kPassword1);
    const SQLRETURN first = TRACED(SQLConnect, dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS);
    int goodConnects = SQL_SUCCEEDED(first) ? 1 : 0;
    if (SQL_SUCCEEDED(first)) {
        // The same handle is used for SQLDriverConnect below, so it must be disconnected first.
        EXPECT_EQ(TRACED(SQLDisconnect, dbc), SQL_SUCCESS);
    } else {
        // Why: the record shows in the trace as the call returned it.
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[512] = {};
        SQLSMALLINT length = 0;
        // Has to be the next call on this handle, because another one would replace the diagnostic
        // records of the failed connect.
        EXPECT_TRUE(SQL_SUCCEEDED(TRACED(SQLGetDiagRec, static_cast<SQLSMALLINT>(SQL_HANDLE_DBC), dbc,
                                         static_cast<SQLSMALLINT>(1), state, &native, message,
                                         static_cast<SQLSMALLINT>(sizeof message), &length)));
        std::cout << "SQLConnect to MemoryDSN: " << state << " " << message << "\n";
    }

    std::string in = std::string("DSN=MemoryDSN;UID=tracer;PWD={") + kPassword2 + "}";
    SQLCHAR out[512] = {};
    SQLSMALLINT outLength = 0;
    const SQLRETURN second = TRACED(SQLDriverConnect, dbc, static_cast<SQLHWND>(nullptr),
                                    reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, out,
                                    static_cast<SQLSMALLINT>(sizeof out), &outLength,
                                    static_cast<SQLUSMALLINT>(SQL_DRIVER_NOPROMPT));
    if (SQL_SUCCEEDED(second)) {
        // Counted for either success code, since SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO.
        ++goodConnects;
        SQLHSTMT stmt = SQL_NULL_HANDLE;
        ASSERT_EQ(TRACED(SQLAllocHandle, SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        SQLCHAR query[] = "SELECT 1";
        const SQLRETURN executed = TRACED(SQLExecDirect, stmt, query, SQL_NTS);
        if (SQL_SUCCEEDED(executed)) {
            // The results of the fetch and of SQLGetData are not checked here. They are recorded
            // like the others, and the trace must show whatever code came back.
            TRACED(SQLFetch, stmt);
            SQLCHAR value[32] = {};
            SQLLEN indicator = 0;
            TRACED(SQLGetData, stmt, static_cast<SQLUSMALLINT>(1), static_cast<SQLSMALLINT>(SQL_C_CHAR), value,
                   static_cast<SQLLEN>(sizeof value), &indicator);
        }
        // Handles are released from the inside out: statement, connection, then environment.
        // Freeing a parent while its child is still in use is an error in ODBC.
        EXPECT_EQ(TRACED(SQLFreeHandle, SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        EXPECT_EQ(TRACED(SQLDisconnect, dbc), SQL_SUCCESS);
    }
    EXPECT_EQ(TRACED(SQLFreeHandle, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(TRACED(SQLFreeHandle, SQL_HANDLE_ENV, env), SQL_SUCCESS);
    // Closed before the files are read, so the trace is complete when it is compared.
    traceClose();

    const std::string text = trace();
    expectCallsInOrder(text);
    EXPECT_NE(text.find("<SQL_HANDLE_ENV>\n"), std::string::npos);
    EXPECT_NE(text.find("<SQL_ATTR_ODBC_VERSION>\n"), std::string::npos);
    // Text passed as SQL_NTS is shown with its terminator, written out as the four characters
    // \x00. The masked password below has no such ending.
    EXPECT_NE(text.find("\"MemoryDSN\\x00\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"*****\"\n"), std::string::npos);
    // The braces are gone along with the password: the whole value after PWD= is replaced by the
    // five asterisks, while the keywords before it stay readable.
    EXPECT_NE(text.find("\"DSN=MemoryDSN;UID=tracer;PWD=*****\\x00\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<SQL_DRIVER_NOPROMPT>\n"), std::string::npos);
    // Without the second connection no statement was run, so there is no query text to look for.
    if (SQL_SUCCEEDED(second)) {
        EXPECT_NE(text.find("\"SELECT 1\\x00\"\n"), std::string::npos);
    }

    const std::string information = info();
    for (const std::string& file : {text, information}) {
        EXPECT_EQ(file.find("pw-Secret"), std::string::npos);
        // This is the part behind the semicolon. It would remain if masking stopped at the first
        // semicolon and ignored the braces.
        EXPECT_EQ(file.find("Secret-2"), std::string::npos);
    }
    // One environment per connect; the five values after each good one.
    EXPECT_EQ(count(information, "***************** End of Environment Variables ****************\n"), 2u);
    // A value the driver cannot give is replaced by its diagnostic line.
    const std::string failed = "|[0-9A-Z]{5} : [^\n]* \\[-?\\d+\\])\n";
    // Matches one block: a time line, five value lines and the heading of the environment. Each
    // group opened before a label is closed by the end of failed, so a line is either the labelled
    // value or a five-character state with a message and a number in brackets. The isolation level
    // must be digits.
    const std::regex entry("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\n(SQL_DBMS_NAME: [^\n]*" + failed +
                           "(SQL_DBMS_VER: [^\n]*" + failed + "(SQL_DRIVER_NAME: [^\n]*" + failed +
                           "(SQL_DRIVER_VER: [^\n]*" + failed + "(SQL_DEFAULT_TXN_ISOLATION: \\d+" + failed +
                           "\\*+ Environment Variables");
    const auto entries = std::distance(std::sregex_iterator(information.begin(), information.end(), entry),
                                       std::sregex_iterator());
    // A connect that failed leaves no time line and no values, so the number of blocks equals the
    // number of good connects.
    EXPECT_EQ(entries, goodConnects) << information;
    std::cout << "connects that succeeded: " << goodConnects << " of 2\n";
}

// The shipped driver without a service to reach: both connects fail, so the
// information file holds the environment only, twice.
TEST_F(TracingManager, FailedConnectsOnTheShippedDriver)
{
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_EQ(TRACED(SQLAllocHandle, SQL_HANDLE_ENV, static_cast<SQLHANDLE>(nullptr), &env), SQL_SUCCESS);
    // Also needed when no connect will succeed, because the connection handle could not be
    // allocated without it.
    ASSERT_EQ(TRACED(SQLSetEnvAttr, env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(TRACED(SQLAllocHandle, SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR dsn[] = "TessaDSN";
    SQLCHAR user[] = "tracer";
    SQLCHAR password[sizeof kPassword1];
    std::memcpy(password, kPassword1, sizeof kPassword1);
    EXPECT_EQ(TRACED(SQLConnect, dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS), SQL_ERROR);
    std::string in = std::string("DSN=TessaDSN;PWD={") + kPassword2 + "}";
    // The output buffer and its length pointer are null here, so the hook and TraceReturn are
    // exercised with absent outputs as well.
    EXPECT_EQ(TRACED(SQLDriverConnect, dbc, static_cast<SQLHWND>(nullptr), reinterpret_cast<SQLCHAR*>(&in[0]),
                     SQL_NTS, static_cast<SQLCHAR*>(nullptr), static_cast<SQLSMALLINT>(0),
                     static_cast<SQLSMALLINT*>(nullptr), static_cast<SQLUSMALLINT>(SQL_DRIVER_NOPROMPT)),
              SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    // Reads the record left by SQLDriverConnect, the latest failed call on this handle. The state
    // filled in here is searched for in the trace below.
    TRACED(SQLGetDiagRec, SQL_HANDLE_DBC, dbc, static_cast<SQLSMALLINT>(1), state, &native, message,
           static_cast<SQLSMALLINT>(sizeof message), &length);
    // The handle was never connected, so it is freed without SQLDisconnect.
    EXPECT_EQ(TRACED(SQLFreeHandle, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(TRACED(SQLFreeHandle, SQL_HANDLE_ENV, env), SQL_SUCCESS);
    traceClose();

    const std::string text = trace();
    expectCallsInOrder(text);
    // The diagnostic's text is shown after the call returned it.
    EXPECT_NE(text.find(reinterpret_cast<char*>(state)), std::string::npos) << text;
    const std::string information = info();
    // The driver's values are written only after a good connect, so not even the first label may
    // appear.
    EXPECT_EQ(information.find("SQL_DBMS_NAME"), std::string::npos);
    EXPECT_EQ(count(information, "***************** Environment Variables ****************\n"), 2u);
    for (const std::string& file : {text, information}) {
        EXPECT_EQ(file.find("pw-Secret"), std::string::npos);
        EXPECT_EQ(file.find("Secret-2"), std::string::npos);
    }
}

#ifdef KO_STANDIN_BINARY
// A query of the shipped driver against the stand-in, traced: both connect
// forms, execute, fetch, get data and disconnect; every call has its exit
// with the code it returned, the texts are those passed, and the password
// is in neither file.
TEST_F(TracingManager, QueryOfTheShippedDriverAgainstTheStandIn)
{
    // Declared first, so the object outlives every call below, including when an assertion leaves
    // the test early.
    StandInProcess server(KO_STANDIN_BINARY);
    ASSERT_GT(server.port, 0);
    {
        // The port is known only now, so the data source is appended at run time; append mode
        // keeps the entries already there. The inner block closes the file, which puts the text on
        // disk before the driver manager looks up the name.
        std::ofstream ini(dmfixture::odbcFolder() + "/odbc.ini", std::ios::app);
        ini << "\n[StandInDSN]\nDriver=TessaTest\nService=127.0.0.1\nPortNumber=" << server.port
            << "\nEncryptionMethod=0\nDatabase=main\n";
    }
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_EQ(TRACED(SQLAllocHandle, SQL_HANDLE_ENV, static_cast<SQLHANDLE>(nullptr), &env), SQL_SUCCESS);
    ASSERT_EQ(TRACED(SQLSetEnvAttr, env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(TRACED(SQLAllocHandle, SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR dsn[] = "StandInDSN";
    SQLCHAR user[] = "test";
    SQLCHAR password[] = "secret-pw";
    const SQLRETURN connected = TRACED(SQLConnect, dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS);
    if (connected != SQL_SUCCESS) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[512] = {};
        // Called directly and not through TRACED, since FAIL leaves the test at once and the trace
        // is not compared on this path.
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, nullptr);
        FAIL() << state << " " << message;
    }
    ASSERT_EQ(TRACED(SQLDisconnect, dbc), SQL_SUCCESS);
    std::string in = "DSN=StandInDSN;UID=test;PWD={secret-pw}";
    SQLCHAR out[512] = {};
    SQLSMALLINT outLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(TRACED(SQLDriverConnect, dbc, static_cast<SQLHWND>(nullptr),
                                     reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, out,
                                     static_cast<SQLSMALLINT>(sizeof out), &outLength,
                                     static_cast<SQLUSMALLINT>(SQL_DRIVER_NOPROMPT))));
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    ASSERT_EQ(TRACED(SQLAllocHandle, SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // The sum is computed by the server. The text "traced-42" does not occur in the query, so
    // finding it in the result shows that the value was really fetched.
    SQLCHAR query[] = "SELECT 'traced-' || (41 + 1)";
    ASSERT_EQ(TRACED(SQLExecDirect, stmt, query, SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(TRACED(SQLFetch, stmt), SQL_SUCCESS);
    SQLCHAR value[32] = {};
    SQLLEN indicator = 0;
    ASSERT_EQ(TRACED(SQLGetData, stmt, static_cast<SQLUSMALLINT>(1), static_cast<SQLSMALLINT>(SQL_C_CHAR), value,
                     static_cast<SQLLEN>(sizeof value), &indicator),
              SQL_SUCCESS);
    EXPECT_STREQ("traced-42", reinterpret_cast<char*>(value));
    // The query gives a single row, so the second fetch reports the end of the data. The trace
    // must show that code by name.
    EXPECT_EQ(TRACED(SQLFetch, stmt), SQL_NO_DATA);
    EXPECT_EQ(TRACED(SQLFreeHandle, SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(TRACED(SQLDisconnect, dbc), SQL_SUCCESS);
    EXPECT_EQ(TRACED(SQLFreeHandle, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(TRACED(SQLFreeHandle, SQL_HANDLE_ENV, env), SQL_SUCCESS);
    traceClose();

    const std::string text = trace();
    expectCallsInOrder(text);
    EXPECT_NE(text.find("\"StandInDSN\\x00\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"DSN=StandInDSN;UID=test;PWD=*****\\x00\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"SELECT 'traced-' || (41 + 1)\\x00\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SQL_NO_DATA"), std::string::npos) << text;
    // The label is present only when the driver supplied the value, so a count of two also means
    // that neither was replaced by a diagnostic line.
    const std::string information = info();
    // Two good connects: the time line, the five values and the environment each.
    EXPECT_EQ(count(information, "SQL_DBMS_NAME: "), 2u) << information;
    for (const std::string& file : {text, information})
        EXPECT_EQ(file.find("secret-pw"), std::string::npos);
}
#endif

} // namespace
