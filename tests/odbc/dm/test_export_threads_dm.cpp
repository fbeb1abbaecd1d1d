// A table export, and the other steps that read wide text for themselves,
// beside a reader on one THREADSAFE connection, through the unixODBC manager
// (its own locking off) against the stand-in: one thread runs the step again
// and again while another reads wide text on its own statement.  A step's
// code page is its own statement's: every value the reader gets is in the
// application's wide form, and every step's own result is right
// (ThreadSanitizer also runs these suites).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#ifdef KO_STANDIN_BINARY

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

typedef SQLRETURN (*ExportFn)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLINTEGER, SQLINTEGER, SQLINTEGER,
                              const SQLCHAR*);

// Exports (or runs of a step) of the first thread; the reader reads until they are done.
const int kExports = 40;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

SQLWCHAR* wide(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

class ExportThreadsDm : public dmfixture::StandInTest {
protected:
    static void SetUpTestSuite() { startStandIn(KO_STANDIN_BINARY); }
    void SetUp() override
    {
        char pattern[] = "/tmp/ko_export_threads_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        freeHandles();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // The driver's export and its connection handle, as an application reaches them.
    void findExport()
    {
        void* library = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HLIB, &library, sizeof library, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr)));
        // unixODBC hands out its libltdl handle of the driver.
        typedef void* (*LtDlsym)(void*, const char*);
        const auto ltDlsym = reinterpret_cast<LtDlsym>(dlsym(RTLD_DEFAULT, "lt_dlsym"));
        ASSERT_NE(ltDlsym, nullptr);
        exportTable = reinterpret_cast<ExportFn>(ltDlsym(library, "ExportTableToFile"));
        ASSERT_NE(exportTable, nullptr);
    }
    void run(const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << sql << ": " << diag(SQL_HANDLE_STMT, stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    std::string dir;
    SQLHDBC driverDbc = SQL_NULL_HANDLE;
    ExportFn exportTable = nullptr;
};

TEST_F(ExportThreadsDm, AUtf8ExportNeverChangesWhatAnotherStatementReads)
{
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, ";THREADCAPABILITY=THREADSAFE"));
    ASSERT_NO_FATAL_FAILURE(findExport());
    run("DROP TABLE IF EXISTS export_beside");
    run("CREATE TABLE export_beside (t VARCHAR(20))");
    // The manager widens 8-bit text byte by byte: the non-ASCII text goes as UTF-16.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, wide(u"INSERT INTO export_beside VALUES ('\u00e9\u20acx')"), SQL_NTS)))
        << diag(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLHSTMT reader = SQL_NULL_HANDLE;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &reader));

    std::atomic<bool> done{false};
    int reads = 0;
    int wrong = 0;
    std::string firstWrong;
    std::thread readerThread([&] {
        // At least a few reads, then as many as the exports leave time for.
        while (!done.load() || reads < 5) {
            ++reads;
            SQLWCHAR text[8] = {0x7E7E, 0x7E7E, 0x7E7E, 0x7E7E, 0x7E7E, 0x7E7E, 0x7E7E, 0x7E7E};
            SQLLEN length = 0;
            SQLRETURN rc = SQLExecDirectW(reader, wide(u"SELECT '\u00e9\u20ac'"), SQL_NTS);
            if (rc == SQL_SUCCESS)
                rc = SQLFetch(reader);
            if (rc == SQL_SUCCESS)
                rc = SQLGetData(reader, 1, SQL_C_WCHAR, text, sizeof text, &length);
            const bool right = rc == SQL_SUCCESS && length == 4 && text[0] == 0x00E9 && text[1] == 0x20AC &&
                               text[2] == 0;
            if (!right && wrong++ == 0) {
                std::ostringstream what;
                what << "rc " << rc << " length " << length << " units " << std::hex << text[0] << ' ' << text[1]
                     << ' ' << text[2] << ' ' << dmfixture::diagText(SQL_HANDLE_STMT, reader);
                firstWrong = what.str();
            }
            SQLFreeStmt(reader, SQL_CLOSE);
        }
    });
    int failedExports = 0;
    std::string firstFailure;
    for (int i = 0; i < kExports; ++i) {
        const std::string file = dir + "/out" + std::to_string(i) + ".csv";
        const SQLRETURN rc = exportTable(driverDbc, (const SQLCHAR*)"export_beside", (const SQLCHAR*)file.c_str(),
                                         106, -1, -1, nullptr);
        if (!SQL_SUCCEEDED(rc) && failedExports++ == 0)
            firstFailure = "rc " + std::to_string(rc) + " " + dmfixture::diagText(SQL_HANDLE_DBC, dbc);
    }
    done = true;
    readerThread.join();
    SQLFreeHandle(SQL_HANDLE_STMT, reader);

    EXPECT_EQ(0, failedExports) << firstFailure;
    EXPECT_EQ(0, wrong) << "of " << reads << " reads; the first: " << firstWrong;
    // Each export kept its own page: the value in UTF-8 between quotes.
    for (int i = 0; i < kExports; ++i) {
        const std::string data = readFile(dir + "/out" + std::to_string(i) + ".csv");
        EXPECT_NE(std::string::npos, data.find("\n\"\xC3\xA9\xE2\x82\xAC" "x\"\n")) << i << ": " << data;
    }
}

// Steps that read wide text for themselves beside a reader on another
// statement of the same THREADSAFE connection.  Each step runs again and
// again on its own statement while the reader reads SELECT char(233, 8364)
// as SQL_C_WCHAR; a step that reads as UTF-16 (catalog, static spool) is
// held against an application whose wide characters are UTF-8, one that
// reads as UTF-8 (XML persistence) against a UTF-16 one, so that a page
// switched anywhere but on the step's own statement shows in the reader's
// bytes.  Each run of a step also checks its own result.
struct StepCase {
    const char* name;
    SQLULEN wideKind;  // SQL_ATTR_APP_WCHAR_TYPE (1061): 1 UTF-16, 2 UTF-8
    // Once, before the threads start; empty, or what went wrong.
    std::string (*prepare)(SQLHSTMT worker, const std::string& dir);
    // One run of the step; empty, or what went wrong.
    std::string (*step)(SQLHSTMT worker, const std::string& dir, int run);
};

// Rows of the steps' table.
const int kStepRows = 300;

// "é€x" as SQL_C_WCHAR in the application's wide form, with its terminator.
std::string wideValue(SQLULEN kind, const std::string& utf16, const std::string& utf8)
{
    return kind == 1 ? utf16 + std::string(2, '\0') : utf8 + std::string(1, '\0');
}

std::string stepFailure(const char* what, SQLRETURN rc, SQLHSTMT worker)
{
    std::ostringstream text;
    text << what << " rc " << rc << " " << dmfixture::diagText(SQL_HANDLE_STMT, worker);
    return text.str();
}

// The hex of bytes, for a message.
std::string hexOf(const std::string& bytes)
{
    std::ostringstream text;
    for (unsigned char c : bytes)
        text << std::hex << (c < 16 ? "0" : "") << static_cast<int>(c);
    return text.str();
}

// Reads column 1 of the current row as SQL_C_WCHAR and holds it against expected.
std::string wideColumnIs(SQLHSTMT worker, SQLUSMALLINT column, const std::string& expected)
{
    char out[64];
    std::memset(out, 0x7E, sizeof out);
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(worker, column, SQL_C_WCHAR, out, sizeof out, &length);
    if (rc != SQL_SUCCESS)
        return stepFailure("SQLGetData", rc, worker);
    const std::string got(out, expected.size());
    if (got != expected)
        return "value " + hexOf(got) + " length " + std::to_string(length) + ", expected " + hexOf(expected);
    return std::string();
}

std::string noPreparation(SQLHSTMT, const std::string&) { return std::string(); }

// SQLColumns: the catalog call and its reading of the driver's text take UTF-16.
std::string columnsStep(SQLHSTMT worker, const std::string&, int)
{
    SQLRETURN rc = SQLColumns(worker, nullptr, 0, nullptr, 0, (SQLCHAR*)"steps_beside", SQL_NTS, nullptr, 0);
    if (rc != SQL_SUCCESS)
        return stepFailure("SQLColumns", rc, worker);
    rc = SQLFetch(worker);
    if (rc != SQL_SUCCESS)
        return stepFailure("SQLFetch", rc, worker);
    // COLUMN_NAME "t" in the application's wide form.
    std::string bad = wideColumnIs(worker, 4, wideValue(2, "", "t"));
    SQLFreeStmt(worker, SQL_CLOSE);
    return bad;
}

std::string staticCursor(SQLHSTMT worker, const std::string&)
{
    const SQLRETURN rc =
        SQLSetStmtAttr(worker, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    return SQL_SUCCEEDED(rc) ? std::string() : stepFailure("SQLSetStmtAttr", rc, worker);
}

// A static cursor: its spool reads every value as UTF-16.
std::string spoolStep(SQLHSTMT worker, const std::string&, int)
{
    SQLRETURN rc = SQLExecDirect(worker, (SQLCHAR*)"SELECT t FROM steps_beside", SQL_NTS);
    if (rc != SQL_SUCCESS)
        return stepFailure("SQLExecDirect", rc, worker);
    rc = SQLFetchScroll(worker, SQL_FETCH_LAST, 0);
    if (rc != SQL_SUCCESS)
        return stepFailure("SQLFetchScroll", rc, worker);
    std::string bad = wideColumnIs(worker, 1, wideValue(2, "", "\xC3\xA9\xE2\x82\xAC" "x"));
    SQLFreeStmt(worker, SQL_CLOSE);
    return bad;
}

// XML persistence of a static cursor: the document's text is read as UTF-8.
std::string xmlStep(SQLHSTMT worker, const std::string& dir, int run)
{
    SQLRETURN rc = SQLExecDirect(worker, (SQLCHAR*)"SELECT t FROM steps_beside", SQL_NTS);
    if (rc != SQL_SUCCESS)
        return stepFailure("SQLExecDirect", rc, worker);
    rc = SQLSetStmtAttrW(worker, 1054, reinterpret_cast<SQLPOINTER>(1), 0);
    if (rc != SQL_SUCCESS) {
        SQLFreeStmt(worker, SQL_CLOSE);
        return stepFailure("XML mode", rc, worker);
    }
    const std::string file = dir + "/doc" + std::to_string(run) + ".xml";
    std::vector<SQLWCHAR> name;
    for (unsigned char c : file)
        name.push_back(c);
    name.push_back(0);
    rc = SQLSetStmtAttrW(worker, 1053, name.data(), SQL_NTS);
    SQLFreeStmt(worker, SQL_CLOSE);
    if (rc != SQL_SUCCESS)
        return stepFailure("XML persistence", rc, worker);
    const std::string document = readFile(file);
    if (document.find("\xC3\xA9\xE2\x82\xAC" "x") == std::string::npos)
        return "document without the value in UTF-8: " + document;
    return std::string();
}

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class StepThreadsDm : public ExportThreadsDm, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepThreadsDm, AStepOfOneStatementNeverChangesWhatAnotherReads)
{
    const StepCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSession(SQL_OV_ODBC3, ";THREADCAPABILITY=THREADSAFE"));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, 1061, reinterpret_cast<SQLPOINTER>(c.wideKind), SQL_IS_UINTEGER))
        << diag(SQL_HANDLE_DBC, dbc);
    run("DROP TABLE IF EXISTS steps_beside");
    run("CREATE TABLE steps_beside (t VARCHAR(20))");
    // By code points: the manager would widen 8-bit SQL text by its own page.
    // Rows enough that a step's run outlasts some of the reader's.
    run("INSERT INTO steps_beside WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kStepRows) + ") SELECT char(233, 8364, 120) FROM n");
    SQLHSTMT worker = SQL_NULL_HANDLE;
    SQLHSTMT reader = SQL_NULL_HANDLE;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &worker));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &reader));
    ASSERT_EQ("", c.prepare(worker, dir));
    const std::string expected = wideValue(c.wideKind, std::string("\xE9\x00\xAC\x20", 4), "\xC3\xA9\xE2\x82\xAC");
    const SQLLEN expectedLength = c.wideKind == 1 ? 4 : 5;

    std::atomic<bool> done{false};
    int reads = 0;
    int wrong = 0;
    std::string firstWrong;
    std::thread readerThread([&] {
        while (!done.load() || reads < 5) {
            ++reads;
            char text[32];
            std::memset(text, 0x7E, sizeof text);
            SQLLEN length = 0;
            SQLRETURN rc = SQLExecDirect(reader, (SQLCHAR*)"SELECT char(233, 8364)", SQL_NTS);
            if (rc == SQL_SUCCESS)
                rc = SQLFetch(reader);
            if (rc == SQL_SUCCESS)
                rc = SQLGetData(reader, 1, SQL_C_WCHAR, text, sizeof text, &length);
            const std::string got(text, expected.size());
            if ((rc != SQL_SUCCESS || length != expectedLength || got != expected) && wrong++ == 0) {
                std::ostringstream what;
                what << "rc " << rc << " length " << length << " bytes " << hexOf(got) << ' '
                     << dmfixture::diagText(SQL_HANDLE_STMT, reader);
                firstWrong = what.str();
            }
            SQLFreeStmt(reader, SQL_CLOSE);
        }
    });
    int failedSteps = 0;
    std::string firstFailure;
    for (int i = 0; i < kExports; ++i) {
        const std::string bad = c.step(worker, dir, i);
        if (!bad.empty() && failedSteps++ == 0)
            firstFailure = bad;
    }
    done = true;
    readerThread.join();
    SQLFreeHandle(SQL_HANDLE_STMT, reader);
    SQLFreeHandle(SQL_HANDLE_STMT, worker);

    EXPECT_EQ(0, failedSteps) << firstFailure;
    EXPECT_EQ(0, wrong) << "of " << reads << " reads; the first: " << firstWrong;
}

INSTANTIATE_TEST_SUITE_P(Steps, StepThreadsDm,
                         ::testing::Values(StepCase{"ColumnsCatalog", 2, noPreparation, columnsStep},
                                           StepCase{"StaticCursorSpool", 2, staticCursor, spoolStep},
                                           StepCase{"XmlPersistence", 1, staticCursor, xmlStep}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

#endif
