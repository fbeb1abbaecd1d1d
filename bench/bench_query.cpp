// Queries through unixODBC and the driver against the stand-in, in passes:
//   bound    SELECT of N rows (default one million) of ten mixed columns, SQLBindCol, rowset 1000 (--rowset)
//   getdata  the same rows by SQLGetData per cell, each column as its default C type
//   long     one 100 MB value by SQLGetData in 1 MB pieces
//   select1  SELECT 1, executed, fetched and closed many times
// Each pass prints the client's processor time (per cell, per MB or per statement), the
// client's peak resident memory during the pass, and the stand-in's processor time.  With
// --peer "DSN=..." the same passes run through a second driver beside ours, as ratios; that
// connection must reach the same tables (for the SQLite ODBC driver, Database= the --db file).
//
// The driver is registered in a private odbcinst.ini of a temporary folder,
// which also serves as its install directory unless NX_INSTALLDIR names one;
// when the driver cannot connect it says so and exits with status 2.
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef STANDIN_BINARY
#define STANDIN_BINARY "tessaline-standin"
#endif
#ifndef DRIVER_PATH
#define DRIVER_PATH "nxtessa01.so"
#endif
#ifndef DEFAULTS_FILE
#define DEFAULTS_FILE "tessaDefaults.properties"
#endif

namespace {

const int kColumns = 10;
// The bound pass's rowset size (--rowset).
SQLULEN gRowset = 1000;
const long long kLongBytes = 100LL * 1024 * 1024;
const SQLLEN kPiece = 1024 * 1024;

const char kTableSql[] =
    "CREATE TABLE bench(id INTEGER PRIMARY KEY, qty SMALLINT, big BIGINT, price DECIMAL(12,2), "
    "ratio DOUBLE, name VARCHAR(40), note VARCHAR(400), born DATE, stamp TIMESTAMP, code CHAR(8))";
const char kFillSql[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %lld) "
    "INSERT INTO bench SELECT x, x %% 30000, x * 1000003, (x %% 100000) / 100.0, x / 7.0, "
    "'customer ' || x, printf('%%.300c note %%d', 'n', x), "
    "date('2000-01-01', '+' || (x %% 9000) || ' days'), "
    "datetime('2020-01-01 00:00:00', '+' || x || ' seconds'), printf('%%08d', x %% 100000000) FROM c";

bool prepareTable(const std::string& path, long long rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    long long have = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM bench", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        have = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    bool ok = true;
    if (have != rows) {
        std::fprintf(stderr, "filling %lld rows into %s\n", rows, path.c_str());
        char fill[1024];
        std::snprintf(fill, sizeof fill, kFillSql, rows);
        ok = sqlite3_exec(db, "DROP TABLE IF EXISTS bench", nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, kTableSql, nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, fill, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            std::fprintf(stderr, "fill failed: %s\n", sqlite3_errmsg(db));
    }
    have = -1;
    if (ok && sqlite3_prepare_v2(db, "SELECT length(v) FROM bench_long", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        have = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (ok && have != kLongBytes) {
        char fill[256];
        std::snprintf(fill, sizeof fill, "INSERT INTO bench_long VALUES (randomblob(%lld))", kLongBytes);
        ok = sqlite3_exec(db, "DROP TABLE IF EXISTS bench_long", nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, "CREATE TABLE bench_long(v BLOB)", nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, fill, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            std::fprintf(stderr, "long value failed: %s\n", sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    return ok;
}

double processCpu(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    unsigned long long utime = 0, stime = 0;
    if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The peak resident memory (VmHWM) since the last resetPeak(), in kB.
long peakKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// Starts the peak over at the current resident size (Linux 4.0 and later).
void resetPeak()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f != nullptr) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

pid_t startStandin(const std::string& binary, const std::string& db, int* port)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(binary.c_str(), binary.c_str(), "--db", db.c_str(), "--user", "bench:bench", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char line[32] = {};
    size_t got = 0;
    while (got < sizeof line - 1) {
        const ssize_t r = read(fds[0], line + got, 1);
        if (r <= 0 || line[got] == '\n')
            break;
        ++got;
    }
    close(fds[0]);
    *port = std::atoi(line);
    return *port > 0 ? pid : -1;
}

std::string diagnostic(SQLSMALLINT type, SQLHANDLE h)
{
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len)))
        return "(no diagnostic)";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

struct Run {
    bool ok = false;
    long long units = 0;  // cells, bytes or statements
    double cpu = 0;
    double serverCpu = -1;
    long peakKb = -1;
    std::string error;
};

SQLHSTMT execute(SQLHDBC dbc, const char* sql, Run* run)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)))
        return st;
    run->error = diagnostic(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return SQL_NULL_HSTMT;
}

void finish(SQLHSTMT st, SQLRETURN rc, Run* run)
{
    run->ok = rc == SQL_NO_DATA;
    if (!run->ok && run->error.empty())
        run->error = diagnostic(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

void boundPass(SQLHDBC dbc, Run* run)
{
    SQLHSTMT st = execute(dbc, "SELECT * FROM bench", run);
    if (st == SQL_NULL_HSTMT)
        return;
    std::vector<char> text(gRowset * 512);
    std::vector<SQLLEN> ind(gRowset * kColumns);
    std::vector<long long> ints(gRowset * 3);
    std::vector<double> reals(gRowset);
    std::vector<SQL_DATE_STRUCT> dates(gRowset);
    std::vector<SQL_TIMESTAMP_STRUCT> stamps(gRowset);
    std::vector<char> small(gRowset * 3 * 48);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(gRowset), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    // Column-wise binding.
    SQLBindCol(st, 1, SQL_C_SBIGINT, &ints[0], 0, &ind[0]);
    SQLBindCol(st, 2, SQL_C_SBIGINT, &ints[gRowset], 0, &ind[gRowset]);
    SQLBindCol(st, 3, SQL_C_SBIGINT, &ints[2 * gRowset], 0, &ind[2 * gRowset]);
    SQLBindCol(st, 4, SQL_C_CHAR, &small[0], 48, &ind[3 * gRowset]);
    SQLBindCol(st, 5, SQL_C_DOUBLE, &reals[0], 0, &ind[4 * gRowset]);
    SQLBindCol(st, 6, SQL_C_CHAR, &small[gRowset * 48], 48, &ind[5 * gRowset]);
    SQLBindCol(st, 7, SQL_C_CHAR, &text[0], 512, &ind[6 * gRowset]);
    SQLBindCol(st, 8, SQL_C_TYPE_DATE, &dates[0], 0, &ind[7 * gRowset]);
    SQLBindCol(st, 9, SQL_C_TYPE_TIMESTAMP, &stamps[0], 0, &ind[8 * gRowset]);
    SQLBindCol(st, 10, SQL_C_CHAR, &small[2 * gRowset * 48], 48, &ind[9 * gRowset]);
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st)))
        run->units += static_cast<long long>(fetched) * kColumns;
    finish(st, rc, run);
}

// The C type an application reads a column of this SQL type into by default.
SQLSMALLINT defaultCType(SQLSMALLINT sqlType)
{
    switch (sqlType) {
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_TYPE_DATE:
    case SQL_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
    case SQL_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    default: return SQL_C_CHAR;  // character, decimal and numeric
    }
}

void getDataPass(SQLHDBC dbc, Run* run)
{
    SQLHSTMT st = execute(dbc, "SELECT * FROM bench", run);
    if (st == SQL_NULL_HSTMT)
        return;
    SQLSMALLINT types[kColumns];
    for (SQLUSMALLINT c = 1; c <= kColumns; ++c) {
        SQLSMALLINT sqlType = 0, nameLen = 0, scale = 0, nullable = 0;
        SQLULEN size = 0;
        SQLCHAR name[128];
        SQLDescribeCol(st, c, name, sizeof name, &nameLen, &sqlType, &size, &scale, &nullable);
        types[c - 1] = defaultCType(sqlType);
    }
    std::vector<char> buf(1024);
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
        for (SQLUSMALLINT c = 1; c <= kColumns; ++c) {
            SQLLEN len = 0;
            SQLGetData(st, c, types[c - 1], buf.data(), static_cast<SQLLEN>(buf.size()), &len);
        }
        run->units += kColumns;
    }
    finish(st, rc, run);
}

void longPass(SQLHDBC dbc, Run* run)
{
    SQLHSTMT st = execute(dbc, "SELECT v FROM bench_long", run);
    if (st == SQL_NULL_HSTMT)
        return;
    std::vector<char> piece(static_cast<size_t>(kPiece));
    SQLRETURN rc = SQLFetch(st);
    if (!SQL_SUCCEEDED(rc)) {
        finish(st, rc, run);
        run->ok = false;
        return;
    }
    SQLLEN len = 0;
    while (SQL_SUCCEEDED(rc = SQLGetData(st, 1, SQL_C_BINARY, piece.data(), kPiece, &len))) {
        if (len == SQL_NULL_DATA)
            break;
        run->units += rc == SQL_SUCCESS_WITH_INFO || len == SQL_NO_TOTAL || len > kPiece ? kPiece : len;
    }
    if (rc == SQL_NO_DATA && run->units != kLongBytes) {
        run->error = "read " + std::to_string(run->units) + " bytes of " + std::to_string(kLongBytes);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return;
    }
    finish(st, rc, run);
}

void selectOnePass(SQLHDBC dbc, long long count, Run* run)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    for (long long i = 0; i < count; ++i) {
        SQLINTEGER one = 0;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS))
            || !SQL_SUCCEEDED(SQLFetch(st)) || !SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &one, 0, &ind))
            || one != 1) {
            run->error = diagnostic(SQL_HANDLE_STMT, st);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            return;
        }
        SQLCloseCursor(st);
        ++run->units;
    }
    run->ok = true;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

struct Pass {
    const char* name;
    const char* label;
    const char* unit;
    double scale;  // units per printed unit
};

const Pass kPasses[] = {
    {"bound", "SQLBindCol rowset (--rowset)", "us/cell", 1},
    {"getdata", "SQLGetData per cell", "us/cell", 1},
    {"long", "100 MB value, 1 MB pieces", "MB/s", 1024.0 * 1024},
    {"select1", "SELECT 1", "us/stmt", 1},
};

// Runs one pass and measures it; server is the stand-in's process (0: none).
Run runPass(const Pass& p, SQLHDBC dbc, long long selects, pid_t server)
{
    Run run;
    resetPeak();
    const double s0 = server > 0 ? processCpu(server) : 0;
    const double c0 = ownCpu();
    const std::string n = p.name;
    if (n == "bound")
        boundPass(dbc, &run);
    else if (n == "getdata")
        getDataPass(dbc, &run);
    else if (n == "long")
        longPass(dbc, &run);
    else
        selectOnePass(dbc, selects, &run);
    run.cpu = ownCpu() - c0;
    run.peakKb = peakKb();
    if (server > 0)
        run.serverCpu = processCpu(server) - s0;
    return run;
}

// The pass's figure: microseconds per unit, or MB per second of client processor time.
double figure(const Pass& p, const Run& r)
{
    if (r.units <= 0 || r.cpu <= 0)
        return 0;
    if (std::string(p.unit) == "MB/s")
        return static_cast<double>(r.units) / p.scale / r.cpu;
    return r.cpu * 1e6 / static_cast<double>(r.units);
}

void print(const char* who, const Pass& p, const Run& r, const Run* ours)
{
    char label[96];
    std::snprintf(label, sizeof label, "%s, %s", who, p.label);
    if (!r.ok) {
        std::printf("%-40s failed: %s\n", label, r.error.c_str());
        return;
    }
    std::printf("%-40s client %.3f s = %.4f %s, peak RSS %.1f MB", label, r.cpu, figure(p, r), p.unit,
                static_cast<double>(r.peakKb) / 1024);
    if (r.serverCpu >= 0)
        std::printf(", stand-in %.3f s", r.serverCpu);
    if (ours != nullptr && ours->ok && figure(p, r) > 0)
        std::printf(", ours/peer %.2f (figure), %.2f (memory)", figure(p, *ours) / figure(p, r),
                    r.peakKb > 0 ? static_cast<double>(ours->peakKb) / static_cast<double>(r.peakKb) : 0.0);
    std::printf("\n");
    std::fflush(stdout);
}

// A private driver registration and install directory, so the run touches
// nothing of the machine's ODBC set-up; returns the directory ("" on failure).
std::string privateSetup(const std::string& driver, int appCodePage)
{
    char dir[] = "/tmp/bench-query-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return std::string();
    const std::string d = dir;
    FILE* f = std::fopen((d + "/odbcinst.ini").c_str(), "w");
    if (f == nullptr)
        return std::string();
    std::fprintf(f, "[TessalineBench]\nDriver=%s\n", driver.c_str());
    if (appCodePage > 0)
        std::fprintf(f, "[ODBC]\nIANAAppCodePage=%d\n", appCodePage);
    std::fclose(f);
    FILE* in = std::fopen(DEFAULTS_FILE, "rb");
    FILE* out = std::fopen((d + "/tessaDefaults.properties").c_str(), "wb");
    if (in != nullptr && out != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            std::fwrite(buf, 1, n, out);
    }
    if (in != nullptr)
        std::fclose(in);
    if (out != nullptr)
        std::fclose(out);
    setenv("ODBCSYSINI", d.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINST", (d + "/odbcinst.ini").c_str(), 1);
    if (getenv("NX_INSTALLDIR") == nullptr)
        setenv("NX_INSTALLDIR", d.c_str(), 1);
    return d;
}

bool connect(SQLHENV env, const std::string& text, SQLHDBC* dbc, std::string* error)
{
    SQLAllocHandle(SQL_HANDLE_DBC, env, dbc);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    if (SQL_SUCCEEDED(SQLDriverConnect(*dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                       SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT)))
        return true;
    *error = diagnostic(SQL_HANDLE_DBC, *dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, *dbc);
    *dbc = SQL_NULL_HDBC;
    return false;
}

} // namespace

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: bench_query [options]\n"
                 "  --rows N          rows of the table bench (default 1000000)\n"
                 "  --selects N       statements of the SELECT 1 pass (default 5000)\n"
                 "  --db FILE         the SQLite file (default /tmp/bench-query-N.db, filled when needed)\n"
                 "  --driver PATH     the driver library (default the built one)\n"
                 "  --standin PATH    the stand-in program (default the built one)\n"
                 "  --pass NAME       bound, getdata, long, select1 or all (default all)\n"
                 "  --rowset N        the bound pass's rowset size (default 1000)\n"
                 "  --app-code-page N the application code page (IANA number; default the driver's, 4)\n"
                 "  --peer TEXT       a second driver's connection string, run beside ours;\n"
                 "                    it must reach the same tables, e.g.\n"
                 "                    \"DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=FILE\"\n"
                 "  --help            this text\n");
}

int main(int argc, char** argv)
{
    long long rows = 1000000, selects = 5000;
    int appCodePage = 0;
    std::string db, driver = DRIVER_PATH, binary = STANDIN_BINARY, pass = "all", peer;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "option %s needs a value\n", a.c_str());
            usage(stderr);
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--rows")
            rows = std::atoll(v);
        else if (a == "--selects")
            selects = std::atoll(v);
        else if (a == "--db")
            db = v;
        else if (a == "--driver")
            driver = v;
        else if (a == "--standin")
            binary = v;
        else if (a == "--pass")
            pass = v;
        else if (a == "--app-code-page")
            appCodePage = std::atoi(v);
        else if (a == "--peer")
            peer = v;
        else if (a == "--rowset")
            gRowset = static_cast<SQLULEN>(std::atoll(v) > 0 ? std::atoll(v) : 1);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    std::vector<const Pass*> passes;
    for (const Pass& p : kPasses)
        if (pass == "all" || pass == p.name)
            passes.push_back(&p);
    if (passes.empty()) {
        std::fprintf(stderr, "unknown pass %s\n", pass.c_str());
        return 2;
    }
    if (db.empty())
        db = "/tmp/bench-query-" + std::to_string(rows) + ".db";
    if (!prepareTable(db, rows))
        return 1;
    int port = 0;
    const pid_t pid = startStandin(binary, db, &port);
    if (pid < 0) {
        std::fprintf(stderr, "cannot start the stand-in %s\n", binary.c_str());
        return 1;
    }
    const std::string setup = privateSetup(driver, appCodePage);
    if (setup.empty()) {
        std::fprintf(stderr, "cannot write the private driver registration\n");
        return 1;
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    const std::string ours = "DRIVER={TessalineBench};Service=127.0.0.1;PortNumber=" + std::to_string(port)
                             + ";EncryptionMethod=0;UID=bench;PWD=bench;Database=main";
    SQLHDBC dbc = SQL_NULL_HDBC, pdbc = SQL_NULL_HDBC;
    std::string error;
    int status = 0;
    if (!connect(env, ours, &dbc, &error)) {
        std::fprintf(stderr, "The driver %s cannot connect to the stand-in: %s\n", driver.c_str(), error.c_str());
        status = 2;
    } else if (!peer.empty() && !connect(env, peer, &pdbc, &error)) {
        std::fprintf(stderr, "The peer cannot connect: %s\n", error.c_str());
        status = 2;
    } else {
        for (const Pass* p : passes) {
            const Run mine = runPass(*p, dbc, selects, pid);
            print("driver", *p, mine, nullptr);
            if (!mine.ok)
                status = 1;
            if (pdbc != SQL_NULL_HDBC)
                print("peer", *p, runPass(*p, pdbc, selects, 0), &mine);
        }
    }
    if (pdbc != SQL_NULL_HDBC) {
        SQLDisconnect(pdbc);
        SQLFreeHandle(SQL_HANDLE_DBC, pdbc);
    }
    if (dbc != SQL_NULL_HDBC) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::system(("rm -rf '" + setup + "'").c_str());
    return status;
}
