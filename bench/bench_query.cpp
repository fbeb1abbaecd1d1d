// A query of many rows through unixODBC and the driver against the stand-in:
// SELECT of N rows (default one million) of ten mixed columns, once with
// SQLBindCol and a rowset of 1000, once with SQLGetData per cell.  Prints the
// client's processor time per cell, its peak resident memory, and the
// stand-in's processor time; where libsqliteodbc is installed, the same query
// through it on the same SQLite file beside ours.
//
//   bench_query [--rows N] [--db FILE] [--driver PATH] [--standin PATH] [--pass bound|getdata|all]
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
const SQLULEN kRowset = 1000;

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

long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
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
    long long rows = 0;
    double cpu = 0;
    std::string error;
};

// One pass over the query; bound columns with a rowset, or SQLGetData per cell.
Run query(SQLHDBC dbc, bool bound)
{
    Run run;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    const double cpu0 = ownCpu();
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT * FROM bench")), SQL_NTS))) {
        run.error = diagnostic(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return run;
    }
    std::vector<char> text(kRowset * 2 * 512);
    std::vector<SQLLEN> ind(kRowset * kColumns);
    std::vector<long long> ints(kRowset * 3);
    std::vector<double> reals(kRowset * 2);
    std::vector<SQL_DATE_STRUCT> dates(kRowset);
    std::vector<SQL_TIMESTAMP_STRUCT> stamps(kRowset);
    std::vector<char> small(kRowset * 3 * 48);
    SQLULEN fetched = 0;
    if (bound) {
        SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
        SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        // Column-wise binding.
        SQLBindCol(st, 1, SQL_C_SBIGINT, &ints[0], 0, &ind[0]);
        SQLBindCol(st, 2, SQL_C_SBIGINT, &ints[kRowset], 0, &ind[kRowset]);
        SQLBindCol(st, 3, SQL_C_SBIGINT, &ints[2 * kRowset], 0, &ind[2 * kRowset]);
        SQLBindCol(st, 4, SQL_C_CHAR, &small[0], 48, &ind[3 * kRowset]);
        SQLBindCol(st, 5, SQL_C_DOUBLE, &reals[0], 0, &ind[4 * kRowset]);
        SQLBindCol(st, 6, SQL_C_CHAR, &small[kRowset * 48], 48, &ind[5 * kRowset]);
        SQLBindCol(st, 7, SQL_C_CHAR, &text[0], 512, &ind[6 * kRowset]);
        SQLBindCol(st, 8, SQL_C_TYPE_DATE, &dates[0], 0, &ind[7 * kRowset]);
        SQLBindCol(st, 9, SQL_C_TYPE_TIMESTAMP, &stamps[0], 0, &ind[8 * kRowset]);
        SQLBindCol(st, 10, SQL_C_CHAR, &small[2 * kRowset * 48], 48, &ind[9 * kRowset]);
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(st)))
            run.rows += static_cast<long long>(fetched);
        run.ok = rc == SQL_NO_DATA;
    } else {
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
            for (SQLUSMALLINT c = 1; c <= kColumns; ++c) {
                SQLLEN len = 0;
                SQLGetData(st, c, SQL_C_CHAR, &text[0], 512, &len);
            }
            ++run.rows;
        }
        run.ok = rc == SQL_NO_DATA;
    }
    if (!run.ok)
        run.error = diagnostic(SQL_HANDLE_STMT, st);
    run.cpu = ownCpu() - cpu0;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return run;
}

void print(const char* label, const Run& r, double serverCpu)
{
    if (!r.ok) {
        std::printf("%-34s failed: %s\n", label, r.error.c_str());
        return;
    }
    const double cells = static_cast<double>(r.rows) * kColumns;
    std::printf("%-34s %lld rows, client %.3f s = %.4f us/cell", label, r.rows, r.cpu, cells > 0 ? r.cpu * 1e6 / cells : 0.0);
    if (serverCpu >= 0)
        std::printf(", server %.3f s", serverCpu);
    std::printf(", peak RSS %ld MB\n", peakKb() / 1024);
}

// A private driver registration and install directory, so the run touches
// nothing of the machine's ODBC set-up; returns the directory ("" on failure).
std::string privateSetup(const std::string& driver)
{
    char dir[] = "/tmp/bench-query-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return std::string();
    const std::string d = dir;
    FILE* f = std::fopen((d + "/odbcinst.ini").c_str(), "w");
    if (f == nullptr)
        return std::string();
    std::fprintf(f, "[TessalineBench]\nDriver=%s\n", driver.c_str());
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

int main(int argc, char** argv)
{
    long long rows = 1000000;
    std::string db, driver = DRIVER_PATH, binary = STANDIN_BINARY, pass = "all";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rows")
            rows = std::atoll(argv[i + 1]);
        else if (a == "--db")
            db = argv[i + 1];
        else if (a == "--driver")
            driver = argv[i + 1];
        else if (a == "--standin")
            binary = argv[i + 1];
        else if (a == "--pass")
            pass = argv[i + 1];  // bound, getdata or all (with libsqliteodbc)
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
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
    const std::string setup = privateSetup(driver);
    if (setup.empty()) {
        std::fprintf(stderr, "cannot write the private driver registration\n");
        return 1;
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    const std::string ours = "DRIVER={TessalineBench};Service=127.0.0.1;PortNumber=" + std::to_string(port)
                             + ";EncryptionMethod=0;UID=bench;PWD=bench;Database=main";
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::string error;
    int status = 0;
    if (!connect(env, ours, &dbc, &error)) {
        std::fprintf(stderr, "The driver %s cannot connect to the stand-in: %s\n", driver.c_str(), error.c_str());
        status = 2;
    } else {
        Run bound, perCell;
        bound.ok = perCell.ok = true;
        double s0 = processCpu(pid);
        if (pass != "getdata") {
            bound = query(dbc, true);
            print("driver, SQLBindCol rowset 1000", bound, processCpu(pid) - s0);
        }
        s0 = processCpu(pid);
        if (pass != "bound") {
            perCell = query(dbc, false);
            print("driver, SQLGetData per cell", perCell, processCpu(pid) - s0);
        }
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        status = bound.ok && perCell.ok ? 0 : 1;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    const char* sqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    if (pass == "all" && access(sqliteDriver, R_OK) == 0) {
        SQLHDBC sdbc = SQL_NULL_HDBC;
        if (connect(env, std::string("DRIVER=") + sqliteDriver + ";Database=" + db, &sdbc, &error)) {
            print("libsqliteodbc, SQLBindCol rowset 1000", query(sdbc, true), -1);
            print("libsqliteodbc, SQLGetData per cell", query(sdbc, false), -1);
            SQLDisconnect(sdbc);
            SQLFreeHandle(SQL_HANDLE_DBC, sdbc);
        } else {
            std::fprintf(stderr, "libsqliteodbc: %s\n", error.c_str());
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::system(("rm -rf '" + setup + "'").c_str());
    return status;
}
