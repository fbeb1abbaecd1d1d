// libFuzzer target for the whole path of a statement's answer: the driver,
// called at its exports, runs a statement against the stand-in in this
// process, and the stand-in answers it with the fuzzer's bytes as a scripted
// answer.  Input: byte 0 chooses the HTTP status, byte 1 the content type
// (bits 0-1), a body the stand-in compresses with gzip and marks so (bit 2)
// or a gzip mark on bytes left as they are (bit 3); the rest is the body.
// The statement is executed, every row fetched and every column read as
// text of both widths, every further result visited.  Nothing may crash or
// hang, and every failure must leave a diagnostic record.
#include <ftw.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "server.h"
#include "service.h"
#include "tests/odbc/dm/standin_process.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string hexOf(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// ASCII as the driver's wide text (its exports are the wide ones).
std::basic_string<SQLWCHAR> wide(const std::string& text)
{
    return std::basic_string<SQLWCHAR>(text.begin(), text.end());
}

// A failed call leaves at least one record on its handle.
void checkRecord(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    if (rc != SQL_ERROR)
        return;
    SQLWCHAR state[6];
    SQLWCHAR text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // A long message comes back cut (with information): the record is there all the same.
    check(SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, text, 512, &length)));
}

void write(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// The session's folder: settings and database, removed when the process
// exits (libFuzzer ends a timed run with exit).
std::string sessionFolder;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    std::remove(path);
    return 0;
}

void removeSessionFolder()
{
    if (!sessionFolder.empty())
        nftw(sessionFolder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

struct Session;
Session* gSession = nullptr;
void stopSessionServer();

struct Session {
    Session()
    {
        gSession = this;
        // Private settings: a driver section, an empty defaults file, no
        // message catalogue (records carry their numbers).
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/ko_fuzz_dir_XXXXXX";
        check(mkdtemp(&pattern[0]) != nullptr);
        const std::string dir = pattern;
        sessionFolder = dir;
        check(std::atexit(removeSessionFolder) == 0);
        write(dir + "/tessaDefaults.properties", "# defaults\n");
        write(dir + "/odbcinst.ini", "[TessaFuzz]\nDriver=" + dir + "/lib/driver.so\n");
        write(dir + "/odbc.ini", "");
        setenv("NX_INSTALLDIR", dir.c_str(), 1);
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        setenv("ODBCINST", (dir + "/odbcinst.ini").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        database = dir + "/fuzz.db";
        standin::Options o;
        o.database = database;
        o.users["test"] = "secret-pw";
        service = std::make_unique<standin::Service>(o);
        standin::ServerConfig cfg;
        // Room beside the driver's kept-alive connections for the script requests.
        cfg.threads = 16;
        front = std::make_unique<standin::HttpFront>(*service, cfg);
        std::string error;
        check(front->bind(&error));
        front->startInBackground();
        check(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        check(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        // Short waits: an answer that never ends is cut by the size cap, a
        // chain of continuations by the query time-out.
        const std::string text = "DRIVER={TessaFuzz};Service=127.0.0.1;PortNumber=" + std::to_string(front->port()) +
                                 ";Database=main;UID=test;PWD=secret-pw;EncryptionMethod=0;WSRetryCount=0;"
                                 "WSTimeout=5;QueryTimeout=2;ResponseCompressionType=gzip;MaxResponseSize=4000000";
        std::basic_string<SQLWCHAR> units = wide(text);
        const SQLRETURN rc =
            SQLDriverConnectW(dbc, nullptr, &units[0], SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            SQLWCHAR state[6] = {};
            SQLWCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, message, 512, &length);
            std::string shown;
            for (int i = 0; i < 512 && message[i] != 0; ++i)
                shown += static_cast<char>(message[i] < 128 ? message[i] : '?');
            std::fprintf(stderr, "connect to the stand-in failed: %s\n", shown.c_str());
            std::abort();
        }
    }

    std::string database;
    std::unique_ptr<standin::Service> service;
    std::unique_ptr<standin::HttpFront> front;
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
};

void stopSessionServer()
{
    if (gSession != nullptr && gSession->front != nullptr)
        gSession->front->stop();
}

Session& session()
{
    static Session* s = new Session;  // lives until the process ends
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The body travels in the query of a GET: room for 3000 bytes in hexadecimal.
    if (size < 2 || size > 3002)
        return 0;
    Session& s = session();
    static const int statuses[] = {200, 200, 200, 404, 500, 302, 401, 204};
    static const char* const types[] = {"application/octet-stream", "application/octet-stream", "text/html", "none"};
    std::string query = "action=execute&status=" + std::to_string(statuses[data[0] & 7]) +
                        "&type=" + types[data[1] & 3];
    if ((data[1] & 4) != 0)
        query += "&encoding=gzip&gzipbody=1";
    else if ((data[1] & 8) != 0)
        query += "&encoding=gzip";
    query += "&body=" + hexOf(data + 2, size - 2);
    // A script request may meet a server still busy with the last answer: try again.
    bool scripted = false;
    for (int attempt = 0; attempt < 5 && !scripted; ++attempt) {
        standInGet(s.front->port(), "/standin/script?clear=1");
        scripted = standInGet(s.front->port(), "/standin/script?" + query) == "1\n";
    }
    check(scripted);

    SQLHSTMT stmt = SQL_NULL_HANDLE;
    check(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &stmt)));
    std::basic_string<SQLWCHAR> sql = wide("SELECT 1");
    SQLRETURN rc = SQLExecDirectW(stmt, &sql[0], SQL_NTS);
    checkRecord(rc, SQL_HANDLE_STMT, stmt);
    for (int result = 0; SQL_SUCCEEDED(rc) && result < 8; ++result) {
        SQLSMALLINT columns = 0;
        rc = SQLNumResultCols(stmt, &columns);
        checkRecord(rc, SQL_HANDLE_STMT, stmt);
        for (int row = 0; SQL_SUCCEEDED(rc) && columns > 0 && row < 200; ++row) {
            rc = SQLFetch(stmt);
            checkRecord(rc, SQL_HANDLE_STMT, stmt);
            if (!SQL_SUCCEEDED(rc))
                break;
            for (SQLUSMALLINT c = 1; c <= columns && c <= 16; ++c) {
                char narrow[40];
                SQLWCHAR wide[40];
                SQLLEN indicator = 0;
                checkRecord(SQLGetData(stmt, c, SQL_C_CHAR, narrow, sizeof narrow, &indicator), SQL_HANDLE_STMT,
                            stmt);
                checkRecord(SQLGetData(stmt, c, SQL_C_WCHAR, wide, sizeof wide, &indicator), SQL_HANDLE_STMT, stmt);
            }
        }
        rc = SQLMoreResults(stmt);
        checkRecord(rc, SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // The stand-in stops at exit before the statics its requests made go
    // (exit undoes in reverse order): a worker still reading a request,
    // the driver's at exit say, would read freed memory.  Registered once
    // a whole round has made them.
    static const bool stopsAtExit = std::atexit(stopSessionServer) == 0;
    check(stopsAtExit);
    return 0;
}
