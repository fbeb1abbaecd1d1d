// Connect, disconnect, information and connection attributes through the
// unixODBC driver manager, against the test copy of the driver (data source
// MemoryDSN of the private odbc.ini that test_driver_manager.cpp writes).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Widens each char to one UTF-16 unit without decoding anything, so the text has to be plain
// ASCII. Connection strings, keywords and names in these tests all keep to that.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Stops at the first null unit or after n units, whichever comes first, so a buffer that was
// filled without a terminator is still read within its bounds. Each unit is cut down to a char,
// which is right for ASCII only.
std::string narrow(const SQLWCHAR* w, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && w[i] != 0; ++i)
        s += static_cast<char>(w[i]);
    return s;
}

// The ODBC calls take non-const wide pointers, hence the cast and the non-const reference, which
// also keeps a temporary from being passed. The pointer holds only while the string lives and is
// not reassigned.
SQLWCHAR* w(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }

// Data sources of this file, added to the private odbc.ini once.
void addDataSources()
{
    // SetUp calls this before every test, and the file is opened for appending. Without the flag
    // each test in the process would add the same sections again.
    static bool added = false;
    if (added)
        return;
    added = true;
    const char* ini = std::getenv("ODBCINI");
    ASSERT_NE(ini, nullptr);
    // Appending keeps the sections already in the file. The stream is closed when the function
    // returns, so the text is on disk before a test connects.
    std::ofstream out(ini, std::ios::app);
    // The leading newline starts the section on a line of its own even if the file does not end
    // with one. RefusingDSN carries its logon state in the ini because SQLConnectW takes a data
    // source name and no further keywords.
    out << "\n[RefusingDSN]\nDriver=TessaMemory\nTestLogonState=28000\n"
        << "\n[DefaultEchoDSN]\nDriver=TessaMemory\nWORKAROUNDS2=32\n";
}

// Gives each test its own environment and one connection handle that is allocated but not
// connected. The tests do the connecting, since the outcome of the connect is often what they
// check.
class ConnectDm : public ::testing::Test {
protected:
    void SetUp() override
    {
        addDataSources();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The version has to be set before a connection handle is allocated from the environment;
        // otherwise the allocation is a function sequence error.
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override
    {
        // The result is ignored because a test may have disconnected already or never have
        // connected. The call has to come before the frees: a handle still connected cannot be
        // freed, so a test that leaves a transaction open fails on the next line.
        SQLDisconnect(dbc);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    // Connects with no window and no output buffer, for tests that look only at the return code
    // and the records. It returns the code unjudged, so refusals can be expected as well as
    // successes.
    SQLRETURN driverConnect(const std::string& text, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT)
    {
        std::u16string in = u16(text);
        return SQLDriverConnectW(dbc, nullptr, w(in), SQL_NTS, nullptr, 0, nullptr, completion);
    }
    // Every record of the connection handle as "STATE text".
    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        // Diagnostic records are numbered from 1, and the call stops succeeding after the last
        // one, which ends the loop. Reading does not clear them, so a test can go through them
        // several times until the next other call on the handle replaces them.
        for (SQLSMALLINT i = 1;; ++i) {
            SQLWCHAR state[6] = {};
            SQLWCHAR text[1024] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            // A text longer than the buffer gives success with information, which SQL_SUCCEEDED
            // accepts, so such a record is kept in its shortened form and the loop goes on.
            if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, i, state, &native, text, 1024, &length)))
                break;
            out.push_back(narrow(state, 5) + " " + narrow(text, 1024));
        }
        return out;
    }
    // Looks at every record, not just the first, and compares the five characters of the state at
    // the start of each entry built by records().
    bool hasState(const std::string& state)
    {
        for (const std::string& r : records())
            if (r.compare(0, 5, state) == 0)
                return true;
        return false;
    }
    // Meant for failure messages: gtest evaluates what is streamed only when the check fails, so
    // the records are those left by the call just checked.
    std::string allRecords()
    {
        std::string s;
        for (const std::string& r : records())
            s += r + "\n";
        return s;
    }
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

// ---- SQLDriverConnectW's output string ----

struct OutputCase {
    const char* name;
    const char* input;
    // Counted in characters, terminator included. 0 differs from -1: the pointer is still passed,
    // with no room behind it, and that counts as truncation.
    int bufferChars;  // -1: no buffer
    SQLRETURN rc;
    // Compared only when bufferChars is above 0; in the other cases the test checks that the
    // buffer was left alone.
    const char* output;  // what the buffer holds afterwards
    // The length of the whole string in characters without its terminator, the same whether or not
    // it was cut: 36 for the credentials string with 100, 37, 36 or 10 units of room, and with no
    // buffer.
    int length;          // what StringLength2Ptr receives
};

class OutputString : public ConnectDm, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputString, BufferAndLength)
{
    const OutputCase& c = GetParam();
    std::u16string in = u16(c.input);
    // The fill value appears in none of the expected strings, so each unit the call did not write
    // can be recognised. The 300 units leave room to check behind the largest buffer in the table,
    // 100.
    std::vector<SQLWCHAR> buffer(300, 0xFFFF);
    SQLSMALLINT length = -99;
    // The length passed is the one claimed by the case, not the real size of the vector, so an
    // overrun lands in filled units where the loop below finds it.
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, w(in), SQL_NTS, c.bufferChars < 0 ? nullptr : buffer.data(),
                                           static_cast<SQLSMALLINT>(c.bufferChars < 0 ? 0 : c.bufferChars), &length,
                                           SQL_DRIVER_NOPROMPT);
    ASSERT_EQ(rc, c.rc) << allRecords();
    EXPECT_EQ(length, c.length);
    if (c.bufferChars > 0) {
        // Also checks the terminator: without one, narrow would run on into the filled units and
        // the text would not match.
        EXPECT_EQ(narrow(buffer.data(), buffer.size()), c.output);
        // Nothing is written past the buffer the call was given.
        for (size_t i = static_cast<size_t>(c.bufferChars); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xFFFF) << "unit " << i;
    } else {
        EXPECT_EQ(buffer[0], 0xFFFF);
    }
    // Truncation is reported exactly when a buffer was given and the text with its terminator does
    // not fit. For length 36, a buffer of 37 gives no 01004 and one of 36 does. UnusedKeywordKept
    // also returns success with information, but with 100 units for 25 characters it must not
    // carry this state.
    EXPECT_EQ(hasState("01004"), c.bufferChars >= 0 && c.bufferChars <= c.length) << allRecords();
}

// Sizes include the terminator, so 36 characters need 37 units, 36 units hold 35 characters and 10
// hold the nine of "DSN=Memor". The output keeps the caller's keywords, their spelling and their
// order. Of the two strings with DRIVER and no DSN, only the one with WA2=32 gets DSN=DEFAULT
// added, which brings its 31 characters to 43.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputString,
    ::testing::Values(
        OutputCase{"Credentials", "DSN=MemoryDSN;UID=someone;PWD=secret", 100, SQL_SUCCESS,
                   "DSN=MemoryDSN;UID=someone;PWD=secret", 36},
        OutputCase{"ExactFit", "DSN=MemoryDSN;UID=someone;PWD=secret", 37, SQL_SUCCESS,
                   "DSN=MemoryDSN;UID=someone;PWD=secret", 36},
        OutputCase{"OneShort", "DSN=MemoryDSN;UID=someone;PWD=secret", 36, SQL_SUCCESS_WITH_INFO,
                   "DSN=MemoryDSN;UID=someone;PWD=secre", 36},
        OutputCase{"Short", "DSN=MemoryDSN;UID=someone;PWD=secret", 10, SQL_SUCCESS_WITH_INFO, "DSN=Memor", 36},
        OutputCase{"OneUnit", "DSN=MemoryDSN", 1, SQL_SUCCESS_WITH_INFO, "", 13},
        OutputCase{"ZeroUnits", "DSN=MemoryDSN", 0, SQL_SUCCESS_WITH_INFO, "", 13},
        OutputCase{"NoBuffer", "DSN=MemoryDSN;UID=someone;PWD=secret", -1, SQL_SUCCESS, "", 36},
        OutputCase{"NoCredentials", "DSN=MemoryDSN", 100, SQL_SUCCESS, "DSN=MemoryDSN", 13},
        OutputCase{"LongKeywordsKept", "DSN=MemoryDSN;LOGONID=someone;PASSWORD=secret", 100, SQL_SUCCESS,
                   "DSN=MemoryDSN;LOGONID=someone;PASSWORD=secret", 45},
        OutputCase{"DataSourceCaseFromTheString", "dsn=MemoryDSN;uid=a;pwd=b", 100, SQL_SUCCESS,
                   "dsn=MemoryDSN;uid=a;pwd=b", 25},
        // Braces only where a value needs them.
        OutputCase{"DefaultDataSourceAdded", "DRIVER={TessaMemory};PWD=p;WA2=32", 100, SQL_SUCCESS,
                   "DRIVER=TessaMemory;PWD=p;WA2=32;DSN=DEFAULT", 43},
        OutputCase{"DriverOnly", "DRIVER={TessaMemory};UID=u;PWD=p", 100, SQL_SUCCESS, "DRIVER=TessaMemory;UID=u;PWD=p",
                   30},
        OutputCase{"BracedValueKept", "DSN=MemoryDSN;PWD={a;b}", 100, SQL_SUCCESS, "DSN=MemoryDSN;PWD={a;b}", 23},
        OutputCase{"UnusedKeywordKept", "DSN=MemoryDSN;Colour=blue", 100, SQL_SUCCESS_WITH_INFO,
                   "DSN=MemoryDSN;Colour=blue", 25}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- connect outcomes ----

TEST_F(ConnectDm, MisspeltKeywordConnectsWithAWarningNamingIt)
{
    ASSERT_EQ(driverConnect("DSN=MemoryDSN;UIDD=someone"), SQL_SUCCESS_WITH_INFO);
    const std::vector<std::string> r = records();
    // Exactly one record: the unread keyword must neither bring a second warning nor be reported
    // twice.
    ASSERT_EQ(r.size(), 1u) << allRecords();
    EXPECT_EQ(r[0].substr(0, 5), "01S00");
    EXPECT_NE(r[0].find("UIDD"), std::string::npos) << r[0];
    SQLWCHAR name[64] = {};
    // Shows that the connection is really open in spite of the warning. This call takes its buffer
    // size in bytes, hence sizeof, whereas SQLDriverConnectW counts characters.
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DATA_SOURCE_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(name, 64), "MemoryDSN");
}

// A value the driver cannot read names its key in the record: a number
// with a fallback connects with a warning, any other bad value is refused.
struct BadValueCase {
    const char* name;
    const char* keyword;  // key=value added to the connection string
    SQLRETURN rc;
    const char* state;
    // May be more than the key itself. "option QT " with its trailing space matches the key as a
    // whole word in the spelling used, and the longer entries pin the reason and the fallback
    // value too.
    const char* key;      // named by the record
};

class BadOptionValues : public ConnectDm, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(BadOptionValues, TheRecordNamesTheKey)
{
    const BadValueCase& c = GetParam();
    EXPECT_EQ(driverConnect(std::string("DSN=MemoryDSN;") + c.keyword), c.rc) << allRecords();
    const std::vector<std::string> r = records();
    ASSERT_FALSE(r.empty());
    bool named = false;
    // State and key have to be in the same record; a matching state in one and the key in another
    // do not count. Further records are allowed.
    for (const std::string& record : r)
        named = named || (record.compare(0, 5, c.state) == 0 && record.find(c.key) != std::string::npos);
    EXPECT_TRUE(named) << c.state << " naming " << c.key << " in\n" << allRecords();
}

// Rows with 01S00 still connect, and some state the value that takes over: 0 for
// ConnectionRetryCount=abc, 3 for ConnectionRetryDelay=abc, 0 for QueryTimeout=-5. Rows with HY000
// are refused outright, and MaxPoolSize=big shows that a number can be among them.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptionValues,
    ::testing::Values(BadValueCase{"QueryTimeoutText", "QueryTimeout=abc", SQL_SUCCESS_WITH_INFO, "01S00", "QueryTimeout"},
                      BadValueCase{"QueryTimeoutAlias", "QT=1x", SQL_SUCCESS_WITH_INFO, "01S00", "option QT "},
                      // A key is found in any case, by its name or its alias, and named as written.
                      BadValueCase{"QueryTimeoutLowerCase", "querytimeout=abc", SQL_SUCCESS_WITH_INFO, "01S00",
                                   "option querytimeout "},
                      BadValueCase{"QueryTimeoutAliasMixedCase", "qT=1x", SQL_SUCCESS_WITH_INFO, "01S00",
                                   "option qT "},
                      BadValueCase{"WorkaroundsMixedCase", "WorkArounds=lots", SQL_ERROR, "HY000", "option WorkArounds "},
                      BadValueCase{"LoginTimeoutText", "LoginTimeout=soon", SQL_SUCCESS_WITH_INFO, "01S00",
                                   "LoginTimeout"},
                      BadValueCase{"WorkaroundsText", "WORKAROUNDS=lots", SQL_ERROR, "HY000", "WORKAROUNDS"},
                      BadValueCase{"MaxPoolSizeText", "MaxPoolSize=big", SQL_ERROR, "HY000", "MaxPoolSize"},
                      BadValueCase{"PacketLoggingWord", "ENABLEPACKETLOGGING=on", SQL_ERROR, "HY000",
                                   "ENABLEPACKETLOGGING"},
                      BadValueCase{"BooleanWord", "ValidateServerCertificate=maybe", SQL_ERROR, "HY000",
                                   "ValidateServerCertificate"},
                      // Values that were taken silently: the warning names the key and the value used.
                      BadValueCase{"RetryCountText", "ConnectionRetryCount=abc", SQL_SUCCESS_WITH_INFO, "01S00",
                                   "The value abc of the option ConnectionRetryCount is not a number from 0 to 999999999999; 0 is used"},
                      BadValueCase{"RetryDelayText", "ConnectionRetryDelay=abc", SQL_SUCCESS_WITH_INFO, "01S00",
                                   "The value abc of the option ConnectionRetryDelay is not a number from 0 to 999999999999; 3 is used"},
                      BadValueCase{"QueryTimeoutBelowMinusOne", "QueryTimeout=-5", SQL_SUCCESS_WITH_INFO, "01S00",
                                   "The value -5 of the option QueryTimeout is outside its range, -1 or more; 0 is used"},
                      // USER after UID: not read, and the warning says why (a key and its
                      // alias together are a syntax error of the parser).
                      BadValueCase{"UserAfterUid", "UID=test;USER=test", SQL_SUCCESS_WITH_INFO, "01S00",
                                   "The keyword USER is not recognized here. It repeats UID, given already"}),
    [](const auto& p) { return std::string(p.param.name); });

// Three connects run on one handle with no disconnect between them, which works only if a refused
// logon puts the handle back to unconnected. The refusal comes once through the connection string
// and once through the ini file.
TEST_F(ConnectDm, RefusedLogonLeavesTheHandleReadyForAnotherConnect)
{
    ASSERT_EQ(driverConnect("DSN=MemoryDSN;TestLogonState=28000"), SQL_ERROR);
    EXPECT_TRUE(hasState("28000")) << allRecords();
    std::u16string refusing = u"RefusingDSN";
    ASSERT_EQ(SQLConnectW(dbc, w(refusing), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_TRUE(hasState("28000")) << allRecords();
    // Plain success is required, so neither a warning nor the refusing state of the earlier
    // attempts may carry over.
    ASSERT_EQ(driverConnect("DSN=MemoryDSN"), SQL_SUCCESS) << allRecords();
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

struct RetryCase {
    const char* name;
    const char* input;
    SQLRETURN rc;
    // An empty string means the connect succeeds and the records are not looked at.
    const char* state;  // of the first record, or empty
};

class Retries : public ConnectDm, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retries, OnlyWhileTriesAreLeft)
{
    ASSERT_EQ(driverConnect(GetParam().input), GetParam().rc) << allRecords();
    if (GetParam().state[0] != 0) {
        const std::vector<std::string> r = records();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].substr(0, 5), GetParam().state) << allRecords();
    }
}

// A retry count of n allows n + 1 tries. With two failures and a count of 2 the third try
// connects; with three failures and the same count all three tries are spent and 08001 comes back.
// The rows that do retry set CRD=0 to keep the test from waiting between tries.
INSTANTIATE_TEST_SUITE_P(
    Cases, Retries,
    ::testing::Values(RetryCase{"NoRetry", "DSN=MemoryDSN;TestLogonFailures=1", SQL_ERROR, "08001"},
                      RetryCase{"SecondTry", "DSN=MemoryDSN;TestLogonFailures=1;CRC=1;CRD=0", SQL_SUCCESS, ""},
                      RetryCase{"ThirdTry", "DSN=MemoryDSN;TestLogonFailures=2;ConnectionRetryCount=2;CRD=0",
                                SQL_SUCCESS, ""},
                      RetryCase{"TriesUsedUp", "DSN=MemoryDSN;TestLogonFailures=3;CRC=2;CRD=0", SQL_ERROR, "08001"},
                      // A refusal that is not a connection failure is not retried.
                      RetryCase{"NotRetried", "DSN=MemoryDSN;TestLogonState=28000;CRC=3;CRD=0", SQL_ERROR, "28000"},
                      RetryCase{"AlternatesWithoutServerAttributes", "DSN=MemoryDSN;ASRV=(Host=h2)", SQL_ERROR,
                                "HY000"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConnectDm, ConnectCompletionModes)
{
    // No dialogs: a prompt is refused after the options were read ...
    std::u16string in = u16("DSN=MemoryDSN;UID=u;PWD=p");
    // The handle 1 is no real window; it only makes the argument non-null. Nothing may use it,
    // since no dialog is expected in any of these calls.
    SQLRETURN rc = SQLDriverConnectW(dbc, reinterpret_cast<SQLHWND>(1), w(in), SQL_NTS, nullptr, 0, nullptr,
                                     SQL_DRIVER_PROMPT);
    ASSERT_EQ(rc, SQL_ERROR);
    EXPECT_NE(allRecords().find("No dialog can be shown"), std::string::npos) << allRecords();
    // ... unless the string asks for the compatible behaviour.
    in = u16("DSN=MemoryDSN;UID=u;PWD=p;DRIVERCOMPATIBILITY=1");
    rc = SQLDriverConnectW(dbc, reinterpret_cast<SQLHWND>(1), w(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_PROMPT);
    ASSERT_EQ(rc, SQL_SUCCESS) << allRecords();
    // A handle that is connected cannot be connected again, so each successful mode is closed
    // before the next one is tried.
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Completing connects without asking; with retries it is refused.
    in = u16("DSN=MemoryDSN");
    rc = SQLDriverConnectW(dbc, reinterpret_cast<SQLHWND>(1), w(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_COMPLETE);
    ASSERT_EQ(rc, SQL_SUCCESS) << allRecords();
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    in = u16("DSN=MemoryDSN;CRC=2");
    // The retry count is what gets this refused: the same completion mode connected just above
    // without it, and the Retries cases use the key with SQL_DRIVER_NOPROMPT.
    rc = SQLDriverConnectW(dbc, reinterpret_cast<SQLHWND>(1), w(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_COMPLETE);
    ASSERT_EQ(rc, SQL_ERROR);
    EXPECT_NE(allRecords().find("cannot retry"), std::string::npos) << allRecords();
}

TEST_F(ConnectDm, DisconnectInsideATransactionIsRefusedAndTheConnectionStaysUsable)
{
    ASSERT_EQ(driverConnect("DSN=MemoryDSN"), SQL_SUCCESS);
    // The test server opens a transaction as soon as autocommit is off.
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS)
        << allRecords();
    // The refusal must leave both the transaction and the connection as they were, which the calls
    // further down rely on.
    ASSERT_EQ(SQLDisconnect(dbc), SQL_ERROR);
    // Read before any other call on the handle, because the next one replaces the records.
    const std::vector<std::string> r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].substr(0, 5), "25000") << allRecords();
    // Still connected: it answers, commits and then lets go.
    SQLWCHAR name[64] = {};
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DATA_SOURCE_NAME, name, sizeof name, nullptr), SQL_SUCCESS) << allRecords();
    EXPECT_EQ(narrow(name, 64), "MemoryDSN");
    // Ending the transaction is enough to let the disconnect through; autocommit is still off at
    // that point.
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << allRecords();
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << allRecords();
}

TEST_F(ConnectDm, AutocommitOnCommitsTheOpenTransactionWithAWarning)
{
    ASSERT_EQ(driverConnect("DSN=MemoryDSN"), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    // Switching autocommit back on ends the open transaction with a commit, so the call returns
    // success with information and not plain success.
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_TRUE(hasState("01000")) << allRecords();
    // Nothing is open any more.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << allRecords();
}

TEST_F(ConnectDm, ConnectAgainAfterDisconnect)
{
    // Repeats the whole cycle on one handle, so anything left behind by a disconnect would show in
    // the second or third round.
    for (int i = 0; i < 3; ++i) {
        std::u16string dsn = u"MemoryDSN";
        std::u16string user = u"someone";
        std::u16string password = u"secret";
        ASSERT_EQ(SQLConnectW(dbc, w(dsn), SQL_NTS, w(user), SQL_NTS, w(password), SQL_NTS), SQL_SUCCESS)
            << allRecords();
        SQLWCHAR name[64] = {};
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQLGetInfoW(dbc, SQL_USER_NAME, name, sizeof name, &length), SQL_SUCCESS);
        EXPECT_EQ(narrow(name, 64), "someone");
        // SQLGetInfoW reports bytes, not characters: the seven letters of "someone" at two bytes
        // each make 14, terminator not counted.
        EXPECT_EQ(length, 14);
        ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
}

} // namespace
