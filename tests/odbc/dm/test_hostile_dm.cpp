// A hostile or broken service behind a normal login: the stand-in answers
// with scripted bytes (its /standin/script action), and every call of the
// application through the unixODBC manager ends in bounded time with the
// SQLSTATE the fault calls for; nothing partial is reported as success.
// Also the connect/disconnect churn of many threads on one environment.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#ifdef KO_STANDIN_BINARY

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a call returned and the records it left.
struct Outcome {
    SQLRETURN rc = SQL_SUCCESS;
    std::string state;       // first record's SQLSTATE, "" without records
    std::string message;     // first record's text
    std::string lastMessage; // last record's text
    SQLINTEGER records = 0;
};

Outcome outcomeOf(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    Outcome o;
    o.rc = rc;
    SQLGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &o.records, 0, nullptr);
    for (SQLSMALLINT i = 1; i <= o.records; i = i == 1 && o.records > 1 ? static_cast<SQLSMALLINT>(o.records) : i + 1) {
        SQLCHAR state[6] = {};
        SQLCHAR text[2048] = {};
        SQLINTEGER native = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, nullptr)))
            break;
        if (i == 1) {
            o.state = reinterpret_cast<char*>(state);
            o.message = reinterpret_cast<char*>(text);
        }
        o.lastMessage = reinterpret_cast<char*>(text);
    }
    return o;
}

class HostileBase : public dmfixture::OwnStandInTest {
protected:
    std::string connectionString(const std::string& extra) const
    {
        return "DRIVER={TessaTest};Service=127.0.0.1;PortNumber=" + std::to_string(standIn->port) +
               ";Database=main;UID=test;PWD=secret-pw;EncryptionMethod=0;WSRetryCount=0" + extra;
    }
    void connect(const std::string& extra)
    {
        const std::string text = connectionString(extra);
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcomeOf(rc, SQL_HANDLE_DBC, dbc).message;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    void exec(const char* sql)
    {
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << outcomeOf(rc, SQL_HANDLE_STMT, stmt).message;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Scripted answers, '|' between them, in place of any earlier ones.
    void script(const std::string& answers)
    {
        ASSERT_EQ("0\n", standIn->get("/standin/script?clear=1"));
        size_t from = 0;
        int count = 0;
        while (from <= answers.size()) {
            size_t bar = answers.find('|', from);
            if (bar == std::string::npos)
                bar = answers.size();
            ASSERT_EQ(std::to_string(++count) + "\n", standIn->get("/standin/script?" + answers.substr(from, bar - from)))
                << answers;
            from = bar + 1;
        }
    }
};

// One fault of the service: what the statement's answer becomes, the
// statement, and what the application must see.
struct HostileCase {
    const char* name;
    const char* connectExtra;  // more connection keywords
    const char* script;        // the scripted answer (query of /standin/script)
    const char* sql;
    const char* state;         // SQLSTATE of the first failing call
    const char* inMessage;     // a text the record holds ("" none)
    int boundSeconds;          // the whole case ends within this
    int queryTimeout;          // SQL_ATTR_QUERY_TIMEOUT, 0 none
    SQLULEN cursorType = 0;    // SQL_ATTR_CURSOR_TYPE (0 forward-only)
};

class HostileAnswers : public HostileBase, public ::testing::WithParamInterface<HostileCase> {};

// Runs the statement and reads every row: the first call that does not
// succeed must fail with the case's SQLSTATE, and no call may report the end
// of the rows (SQL_NO_DATA) as if the result were whole.
TEST_P(HostileAnswers, RefusedInBoundedTime)
{
    const HostileCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect(c.connectExtra));
    ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE h(d DATE, t TIME, s TIMESTAMP, v VARCHAR(20), n INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO h VALUES ('2024-05-06', '10:11:12', '2024-05-06 10:11:12', 'abc', 1)"));
    ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO h VALUES ('2024-05-07', '10:11:13', '2024-05-07 10:11:13', 'abd', 2)"));
    if (c.queryTimeout != 0) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(c.queryTimeout)), 0)));
    }
    if (c.cursorType != SQL_CURSOR_FORWARD_ONLY) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.cursorType), 0)));
    }
    ASSERT_NO_FATAL_FAILURE(script(c.script));

    const auto start = Clock::now();
    Outcome failure;
    bool failed = false;
    bool noData = false;
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        failed = true;
        failure = outcomeOf(rc, SQL_HANDLE_STMT, stmt);
    }
    for (int row = 0; !failed && row < 100; ++row) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        if (columns == 0)
            break;
        rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) {
            noData = true;
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            failed = true;
            failure = outcomeOf(rc, SQL_HANDLE_STMT, stmt);
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    EXPECT_LE(seconds, c.boundSeconds);
    EXPECT_FALSE(noData) << "the end of the rows was reported";
    ASSERT_TRUE(failed) << "every call succeeded";
    EXPECT_EQ(failure.rc, SQL_ERROR);
    EXPECT_EQ(failure.state, c.state) << failure.message;
    EXPECT_NE(failure.message.find(c.inMessage), std::string::npos) << failure.message;
    // Nothing of a hostile answer reaches the text as a control byte.
    for (const unsigned char ch : failure.message)
        EXPECT_TRUE(ch >= 32 && ch != 127) << "byte " << int(ch) << " in " << failure.message;
    // One record names what was wrong: no record per byte.
    EXPECT_LE(failure.records, 2) << failure.lastMessage;
}

constexpr const char* kInsert = "INSERT INTO h VALUES ('2024-01-01', '01:02:03', '2024-01-01 01:02:03', 'x', 9)";

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileAnswers,
    ::testing::Values(
        // Answers that are not the service's: a write must not look done.
        HostileCase{"NotFound", "", "action=execute&status=404&type=text/html&text=%3Chtml%3ENot%20Found%3C/html%3E",
                    kInsert, "08S01", "HTTP status 404", 20, 0},
        HostileCase{"Unauthorized", "", "action=execute&status=401&type=text/html&text=denied", kInsert,
                    "08S01", "HTTP status 401", 20, 0},
        // An error page's message is quoted without its control bytes.
        HostileCase{"ErrorPageControlBytes", "",
                    "action=execute&status=500&type=text/html&body=3c703e3c623e6d6573736167653c2f623e203c753e4469736b1b5b"
                    "33316d2066756c6c0d0a496e6a65637465640700656e643c2f753e",
                    kInsert, "HY000", "Disk.[31m full..Injected..end", 20, 0},
        HostileCase{"Redirect", "", "action=execute&status=302&type=text/html&text=moved", kInsert, "08S01",
                    "HTTP status 302", 20, 0},
        HostileCase{"HtmlWith200", "", "action=execute&type=text/html&text=%3Chtml%3Elogin%20here%3C/html%3E",
                    kInsert, "08S01", "<html>login here", 20, 0},
        HostileCase{"UnaskedCompression", "", "action=execute&encoding=gzip&gzipzeros=100", kInsert, "08S01",
                    "content encoding", 20, 0},
        // Header names are matched whatever their case.
        HostileCase{"UnaskedCompressionNameInLowerCase", "",
                    "action=execute&encoding=gzip&encodingname=content-encoding&gzipzeros=100", kInsert, "08S01",
                    "content encoding", 20, 0},
        HostileCase{"UnaskedCompressionNameInMixedCase", "",
                    "action=execute&encoding=deflate&encodingname=CONTENT-encoding&gzipzeros=100", kInsert, "08S01",
                    "content encoding", 20, 0},
        HostileCase{"EmptyBody", "", "action=execute&body=", kInsert, "08S01", "empty body", 20, 0},
        HostileCase{"UnknownTokens", "", "action=execute&insert=636363636363636363636363&before=0b", kInsert,
                    "HY000", "Unknown token (byte 99) at offset", 20, 0},
        // Bounded sizes: an endless body and a compression bomb stop at the cap.
        HostileCase{"EndlessBody", ";MaxResponseSize=2000000", "action=execute&endless=1&text=xxxxxxxxxxxxxxxx",
                    "SELECT n FROM h", "HY000", "MaxResponseSize", 60, 0},
        HostileCase{"CompressionBomb", ";MaxResponseSize=1000000;ResponseCompressionType=gzip",
                    "action=execute&encoding=gzip&gzipzeros=50000000", "SELECT n FROM h", "HY000", "MaxResponseSize",
                    60, 0},
        // Continuations without end: the query time-out bounds the fetch.
        HostileCase{"EndlessContinueAttribute", "",
                    "action=execute&columns=2&after=continue|action=continue&continues=1&count=*", "SELECT n, n FROM h",
                    "HYT00", "", 30, 1},
        HostileCase{"EndlessContinueKeyword", ";QueryTimeout=1",
                    "action=execute&columns=2&after=continue|action=continue&continues=1&count=*",
                    "SELECT n, n FROM h", "HYT00", "", 30, 0},
        // An answer that keeps paging rows: the time-out bounds the static
        // cursor's whole spool, not each page's wait.
        HostileCase{"EndlessPagesIntoTheStaticSpool", "",
                    "action=execute&columns=1&after=continue|action=continue&body=0704000000010c141314&count=*",
                    "SELECT n FROM h", "HYT00", "", 30, 1, SQL_CURSOR_STATIC},
        // Wrong data without an error before.
        HostileCase{"RowsWithoutEnd", "", "action=execute&cut=2", "SELECT n FROM h", "08S01", "ended before its end token",
                    20, 0},
        HostileCase{"EndOfRowsWithoutEnd", "", "action=execute&cut=1", "SELECT n FROM h", "08S01",
                    "ended before its end token", 20, 0},
        HostileCase{"Month13", "", "action=execute&find=0407e80506&replace=0407e80d06", "SELECT d FROM h", "22008",
                    "2024-13-6", 20, 0},
        HostileCase{"Day99", "", "action=execute&find=0407e80506&replace=0407e80563", "SELECT d FROM h", "22008",
                    "2024-5-99", 20, 0},
        HostileCase{"February30", "", "action=execute&find=0407e80506&replace=0407e8021e", "SELECT d FROM h", "22007",
                    "2024-2-30", 20, 0},
        HostileCase{"Hour25", "", "action=execute&find=030a0b0c&replace=03190b0c", "SELECT t FROM h", "22008", "25:11:12",
                    20, 0},
        HostileCase{"AllOnesTimestamp", "", "action=execute&find=0707e805060a0b0c&replace=07ffffffffffffff",
                    "SELECT s FROM h", "22008", "Impossible date", 20, 0},
        HostileCase{"SecondDescription", "", "action=execute&columns=2&after=meta", "SELECT n, n FROM h", "HY000",
                    "Column description inside a result", 20, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The service's own answer under another declared content type: the type
// alone decides whether it is read as tokens. None at all, or another binary
// type, is; text or markup is refused naming the status, type and first bytes.
struct ContentTypeCase {
    const char* name;
    const char* type;     // the script's type key, URL-encoded ("none" sends none)
    const char* declared; // as the refusal names it; nullptr when the rows come back
};

class AnswerContentTypes : public HostileBase, public ::testing::WithParamInterface<ContentTypeCase> {};

TEST_P(AnswerContentTypes, OnlyTextOrMarkupIsRefused)
{
    const ContentTypeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect(""));
    ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE ct(n INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO ct VALUES (41)"));
    ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO ct VALUES (42)"));
    ASSERT_NO_FATAL_FAILURE(script(std::string("action=execute&type=") + c.type));
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT n FROM ct ORDER BY n", SQL_NTS);
    if (c.declared != nullptr) {
        const Outcome o = outcomeOf(rc, SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(o.rc, SQL_ERROR);
        EXPECT_EQ(o.state, "08S01") << o.message;
        EXPECT_NE(o.message.find("HTTP status 200"), std::string::npos) << o.message;
        EXPECT_NE(o.message.find(std::string("content type ") + c.declared), std::string::npos) << o.message;
        // The first bytes of the body are the start of the service's answer.
        EXPECT_NE(o.message.find("bytes: \""), std::string::npos) << o.message;
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        return;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcomeOf(rc, SQL_HANDLE_STMT, stmt).message;
    std::vector<SQLINTEGER> rows;
    SQLINTEGER n = 0;
    SQLLEN indicator = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, &indicator)));
    SQLRETURN fetched;
    while ((fetched = SQLFetch(stmt)) == SQL_SUCCESS)
        rows.push_back(n);
    EXPECT_EQ(fetched, SQL_NO_DATA) << outcomeOf(fetched, SQL_HANDLE_STMT, stmt).message;
    EXPECT_EQ(rows, (std::vector<SQLINTEGER>{41, 42}));
}

INSTANTIATE_TEST_SUITE_P(
    Types, AnswerContentTypes,
    ::testing::Values(ContentTypeCase{"OctetStream", "application/octet-stream", nullptr},
                      ContentTypeCase{"NoContentType", "none", nullptr},
                      ContentTypeCase{"OtherBinary", "application/x-tessaline", nullptr},
                      ContentTypeCase{"BinaryWithParameter", "application/octet-stream%3B%20charset%3Dbinary", nullptr},
                      ContentTypeCase{"UpperCaseOctetStream", "APPLICATION/OCTET-STREAM", nullptr},
                      ContentTypeCase{"OctetStreamThenJson", "application/octet-stream%2Bjson",
                                      "application/octet-stream+json"},
                      ContentTypeCase{"PlainText", "text/plain", "text/plain"},
                      ContentTypeCase{"UpperCaseHtml", "TEXT/HTML%3B%20charset%3Dutf-8", "TEXT/HTML; charset=utf-8"},
                      ContentTypeCase{"Json", "application/json", "application/json"},
                      ContentTypeCase{"ProblemJson", "application/problem%2Bjson", "application/problem+json"},
                      ContentTypeCase{"Xml", "application/xml", "application/xml"},
                      ContentTypeCase{"Xhtml", "application/xhtml%2Bxml", "application/xhtml+xml"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(HostileBase, RepeatedWarningsCollapseIntoOneCountingRecord)
{
    ASSERT_NO_FATAL_FAILURE(connect(""));
    ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE w(n INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(script("action=execute&warnings=16000"));
    const auto start = Clock::now();
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO w VALUES (1)", SQL_NTS);
    const Outcome o = outcomeOf(rc, SQL_HANDLE_STMT, stmt);
    // A bound far above a loaded machine's time (about 40 s seen under load):
    // it catches a quadratic collapse, not a slow machine.
    EXPECT_LE(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 180);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_LE(o.records, 301);
    EXPECT_GE(o.records, 100);
    // The last record counts the ones not listed.
    EXPECT_NE(o.lastMessage.find("further warnings"), std::string::npos) << o.lastMessage;
    const std::string counted = std::to_string(16000 - (o.records - 1));
    EXPECT_NE(o.lastMessage.find(counted), std::string::npos) << o.lastMessage;
}

// A result may have up to 65535 columns: numbers above 32767 are not
// narrowed to a signed type anywhere on the way.
TEST_F(HostileBase, ResultOf40000ColumnsIsReadByNumber)
{
    ASSERT_NO_FATAL_FAILURE(connect(""));
    ASSERT_NO_FATAL_FAILURE(script("action=execute&columns=40000"));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS)));
    SQLSMALLINT count = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(stmt, &count)));
    EXPECT_EQ(count, 32767);  // the most a signed 16-bit count can say
    // The IRD's count says the same, never a wrapped negative.
    SQLHDESC ird = SQL_NULL_HANDLE;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr));
    SQLSMALLINT descCount = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ird, 0, SQL_DESC_COUNT, &descCount, 0, nullptr));
    EXPECT_EQ(descCount, 32767);
    for (SQLUSMALLINT column : {SQLUSMALLINT(1), SQLUSMALLINT(32768), SQLUSMALLINT(40000)}) {
        SQLCHAR name[32] = {};
        SQLSMALLINT length = 0, type = 0, scale = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDescribeCol(stmt, column, name, sizeof name, &length, &type, &size, &scale, &nullable)))
            << column;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "c" + std::to_string(column));
        EXPECT_EQ(type, SQL_INTEGER);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    for (SQLUSMALLINT column : {SQLUSMALLINT(1), SQLUSMALLINT(32768), SQLUSMALLINT(40000)}) {
        SQLINTEGER value = 0;
        SQLLEN indicator = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_SLONG, &value, 0, &indicator))) << column;
        EXPECT_EQ(value, static_cast<SQLINTEGER>(column));
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

// Bytes that are not UTF-8 reach neither kind of buffer unchanged and never
// silently: U+FFFD stands for each, and the fetch warns.
TEST_F(HostileBase, InvalidUtf8IsReplacedWithAWarning)
{
    ASSERT_NO_FATAL_FAILURE(connect(""));
    ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE u(v VARCHAR(20))"));
    ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO u VALUES ('abc')"));
    for (SQLSMALLINT target : {SQLSMALLINT(SQL_C_CHAR), SQLSMALLINT(SQL_C_WCHAR)}) {
        SCOPED_TRACE(target);
        ASSERT_NO_FATAL_FAILURE(script("action=execute&find=16616263&replace=1661ff63"));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM u", SQL_NTS)));
        const SQLRETURN rc = SQLFetch(stmt);
        const Outcome o = outcomeOf(rc, SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(o.state, "01000");
        EXPECT_NE(o.message.find("U+FFFD"), std::string::npos) << o.message;
        if (target == SQL_C_CHAR) {
            char value[16] = {};
            SQLLEN indicator = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &indicator)));
            EXPECT_EQ(std::string(value), "a\xEF\xBF\xBD" "c");
        } else {
            SQLWCHAR value[16] = {};
            SQLLEN indicator = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_WCHAR, value, sizeof value, &indicator)));
            EXPECT_EQ(indicator, static_cast<SQLLEN>(3 * sizeof(SQLWCHAR)));
            EXPECT_EQ(value[1], 0xFFFD);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// Many threads connect and disconnect on one environment (the manager
// shares the driver's environment between its connections).
TEST_F(HostileBase, ThreadsConnectDisconnectOnOneEnvironment)
{
    constexpr int kThreads = 8;
    constexpr int kCycles = 60;
    std::atomic<int> failures{0};
    std::string lastFailure;
    std::vector<std::thread> threads;
    const std::string text = connectionString("");
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCycles; ++i) {
                SQLHDBC own = SQL_NULL_HANDLE;
                if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &own))) {
                    ++failures;
                    continue;
                }
                const SQLRETURN rc = SQLDriverConnect(own, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                                      nullptr, SQL_DRIVER_NOPROMPT);
                if (!SQL_SUCCEEDED(rc))
                    ++failures;
                else if (!SQL_SUCCEEDED(SQLDisconnect(own)))
                    ++failures;
                SQLFreeHandle(SQL_HANDLE_DBC, own);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

#endif
