// A table export beside a reader on one THREADSAFE connection, through the
// unixODBC manager (its own locking off) against the stand-in: one thread
// exports again and again in UTF-8 while another reads wide text on its own
// statement.  The export's code page is its own statement's: every value the
// reader gets is UTF-16, and every export writes UTF-8 (ThreadSanitizer also
// runs this suite).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#ifdef KO_STANDIN_BINARY

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dm_fixture.h"

namespace {

typedef SQLRETURN (*ExportFn)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLINTEGER, SQLINTEGER, SQLINTEGER,
                              const SQLCHAR*);

// Exports of the first thread; the reader reads until they are done.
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

}  // namespace

#endif
