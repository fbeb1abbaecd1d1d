// Queries through unixODBC and the driver against the stand-in, in passes:
//   bound    SELECT of N rows (default one million) of ten mixed columns, SQLBindCol, rowset 1000
//   bound1   the same with rowset 1
//   getdata  the same rows by SQLGetData per cell, each column as its default C type
//   long     one 100 MB binary value by SQLGetData in 1 MB pieces
//   longtext one 100 MB text value by SQLGetData as SQL_C_CHAR in 1 MB pieces
//   text300, text4k, text32k, text256k, bin300, bin4k, bin32k, bin256k
//            one column of 300 B, 4 KB, 32 KB or 256 KB text (SQL_C_CHAR) or bytes
//            (SQL_C_BINARY) of a table of such columns, bound at rowset 100; gettext300 ..
//            getbin256k the same by SQLGetData.  The 256 KB column is of a long type (TEXT,
//            BLOB), which the stand-in streams.  A text pass reports its cost beside the binary
//            pass of the same shape.  Each cells pass is run a second time reading a NULL
//            column of the same rows instead (dumped as "<pass>-fixed" under callgrind): its
//            cost per byte is the difference over the bytes read, the pass's fixed cost removed.
//   lob      rows of a key and three long columns, only the key bound, rowset 5: besides the
//            time, the continuation and clear requests the stand-in received
//   select1  SELECT 1, executed, fetched and closed many times
//   connect  a new connection with the driver's connection string, connected and disconnected many
//            times (after the first connect of the run)
//   threads  1, 4 and 8 threads, each with a statement of its own running a 1000-row SELECT
//            fetched at rowset 100: first all on one THREADSAFE connection, then a connection
//            each (unixODBC Threading = 0); queries per second of wall time, and 8 threads over 4
//   tlsidle  SELECT 1 over TLS (a stand-in of its own with an idle limit of one second), each
//            run after a wait past the limit and so on a new connection, then as often on the
//            kept connection: the client's processor time of the queries alone, both figures
//            and their ratio, and the first TLS connect's
//   tlscycle a new connection, SELECT 1 and its disconnect, round after round on one thread,
//            over TLS (a stand-in of its own) and over plain HTTP: the client's processor time
//            per round after the first of each; and the first connect of a fresh process (this
//            program run again for it), over TLS beside over plain HTTP
//   firstconnect a program that connects over plain HTTP, runs SELECT 1 and exits
//            (bench_first_connect, which links the driver manager only), run as a fresh
//            process again and again: its processor time, the loader's and exit's included
//            (the median of its runs); under callgrind run with --trace-children=yes, each
//            such process leaves a count of its own (callgrind.out.<pid>, pid printed)
//   floor    the same request bytes as the driver's SELECT 1, posted by a bare libcurl loop on
//            one kept handle to the same stand-in: the round trip's floor, and select1 against it
// Under callgrind the process's first connect is dumped on its own ("first-connect").
// Each pass prints the client's processor time (per cell, per MB, per row or per statement),
// for a pass of long values or cells also per byte (instructions where the processor's counter
// can be read, else nanoseconds); under callgrind each pass's counts are dumped on their own,
// named after the pass; with bench/copycount.c's library in LD_PRELOAD, the bytes every
// memcpy and memmove of the process copied per byte of value;
// the client's peak resident memory during the pass, the process's heap allocations (calls of
// malloc, calloc and realloc) per cell, row or statement, and the stand-in's processor time.  With
// --peer "DSN=..." the same passes run through a second driver beside ours, as ratios, each of
// its passes in a child process of its own (so that each contender's peak is its own); that
// connection must reach the same tables (for the SQLite ODBC driver, Database= the --db file).
// The floor, first-connect and TLS passes have no peer.
//
// The driver is registered in a private odbcinst.ini of a temporary folder,
// which also serves as its install directory unless NX_INSTALLDIR names one;
// when the driver cannot connect it says so and exits with status 2.
#include <curl/curl.h>
#include <dlfcn.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KO_HAVE_CALLGRIND 1
#endif
#endif

#ifndef STANDIN_BINARY
#define STANDIN_BINARY "tessaline-standin"
#endif
#ifndef DRIVER_PATH
#define DRIVER_PATH "nxtessa01.so"
#endif
#ifndef FIRST_CONNECT_BINARY
#define FIRST_CONNECT_BINARY "bench_first_connect"
#endif
#ifndef DEFAULTS_FILE
#define DEFAULTS_FILE "tessaDefaults.properties"
#endif

// Heap allocations of the whole process (driver manager, driver, libcurl, this program): the
// program's own malloc, calloc and realloc count each call and hand it to the C library's, so
// each pass reports the allocations per unit (per statement for select1).  Not under a
// sanitizer, whose allocator must see every call itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KO_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KO_BENCH_SANITIZED 1
#endif
#endif
#ifndef KO_BENCH_SANITIZED
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
unsigned long long gAllocations = 0;
void* malloc(size_t n)
{
    __atomic_fetch_add(&gAllocations, 1, __ATOMIC_RELAXED);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    __atomic_fetch_add(&gAllocations, 1, __ATOMIC_RELAXED);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    __atomic_fetch_add(&gAllocations, 1, __ATOMIC_RELAXED);
    return __libc_realloc(p, n);
}
}
#endif

namespace {

const int kColumns = 10;
const SQLULEN kRowset = 1000;
long long gLongBytes = 100LL * 1024 * 1024;  // --long-mb
const SQLLEN kPiece = 1024 * 1024;
// The lob table: rows of a key and three long values, each above the stand-in's
// streaming threshold (64 KiB), so that every one of them is streamed.
const long long kLobRows = 200;
const long long kLobBytes = 96 * 1024;
const SQLULEN kLobRowset = 5;
// The cells tables: rows of a key and four columns of these widths, text in
// bench_cells_text and bytes in bench_cells_bin, the first three below the
// streaming threshold; the widest, of a long type (streamed), only in the first
// kWideCellRows rows, NULL in the rest; and a column z, NULL in every row, that
// the fixed-cost runs read.
long long gCellRows = 2000;  // --cell-rows
const int kCellWidths[] = {300, 4096, 32768, 262144};
const long long kWideCellRows = 100;
const SQLULEN kCellRowset = 100;
const int kCellShrink = 3;  // a text cell's two-byte characters, each one byte in a one-byte code page

const char kTableSql[] =
    "CREATE TABLE bench(id INTEGER PRIMARY KEY, qty SMALLINT, big BIGINT, price DECIMAL(12,2), "
    "ratio DOUBLE, name VARCHAR(40), note VARCHAR(400), born DATE, stamp TIMESTAMP, code CHAR(8))";
const char kFillSql[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %lld) "
    "INSERT INTO bench SELECT x, x %% 30000, x * 1000003, (x %% 100000) / 100.0, x / 7.0, "
    "'customer ' || x, printf('%%.300c note %%d', 'n', x), "
    "date('2000-01-01', '+' || (x %% 9000) || ' days'), "
    "datetime('2020-01-01 00:00:00', '+' || x || ' seconds'), printf('%%08d', x %% 100000000) FROM c";

// Fills a cells table unless it holds gCellRows rows already; the text is ASCII
// with a few characters of two bytes, as an application's text has.
bool prepareCells(sqlite3* db, const char* table, bool text)
{
    sqlite3_stmt* st = nullptr;
    long long have = -1;
    const char* longType = text ? "TEXT" : "BLOB";
    const std::string count =
        std::string("SELECT count(*), min(length(CAST(c AS BLOB))), min(length(CAST(d AS BLOB))), count(z), "
                    "(SELECT group_concat(type) FROM pragma_table_info('") + table + "') WHERE name IN ('d', 'z')) FROM "
        + table;
    const std::string types = std::string(longType) + "," + longType;
    if (sqlite3_prepare_v2(db, count.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW
        && sqlite3_column_int64(st, 1) == kCellWidths[2] && sqlite3_column_int64(st, 2) == kCellWidths[3]
        && sqlite3_column_int64(st, 3) == 0 && sqlite3_column_text(st, 4) != nullptr
        && types == reinterpret_cast<const char*>(sqlite3_column_text(st, 4)))
        have = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (have == gCellRows)
        return true;
    // A text value of w bytes: hexadecimal digits, then "\u00e9t\u00e9 \u00fc" (eight bytes,
    // five characters of Latin-1 as of UTF-8).
    const char* textOf = "substr(hex(randomblob(%d)), 1, %d - 8) || '\xC3\xA9t\xC3\xA9 \xC3\xBC'";
    char columns[4][200];
    for (int i = 0; i < 4; ++i) {
        const int w = kCellWidths[i];
        if (text)
            std::snprintf(columns[i], sizeof columns[i], textOf, w / 2, w);
        else
            std::snprintf(columns[i], sizeof columns[i], "randomblob(%d)", w);
    }
    char fill[1024];
    std::snprintf(fill, sizeof fill,
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %lld) "
                  "INSERT INTO %s SELECT x, %s, %s, %s, CASE WHEN x <= %lld THEN %s END, NULL FROM c",
                  gCellRows, table, columns[0], columns[1], columns[2], kWideCellRows, columns[3]);
    const std::string drop = std::string("DROP TABLE IF EXISTS ") + table;
    const std::string create = std::string("CREATE TABLE ") + table + "(id INTEGER PRIMARY KEY, a " +
                               (text ? "VARCHAR(300), b VARCHAR(4096), c VARCHAR(32768), d TEXT, z TEXT)" :
                                       "VARBINARY(300), b VARBINARY(4096), c VARBINARY(32768), d BLOB, z BLOB)");
    std::fprintf(stderr, "filling %lld rows into %s\n", gCellRows, table);
    const bool ok = sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
                    && sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
                    && sqlite3_exec(db, fill, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "%s failed: %s\n", table, sqlite3_errmsg(db));
    return ok;
}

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
    if (ok && have != gLongBytes) {
        char fill[256];
        std::snprintf(fill, sizeof fill, "INSERT INTO bench_long VALUES (randomblob(%lld))", gLongBytes);
        ok = sqlite3_exec(db, "DROP TABLE IF EXISTS bench_long", nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, "CREATE TABLE bench_long(v BLOB)", nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, fill, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            std::fprintf(stderr, "long value failed: %s\n", sqlite3_errmsg(db));
    }
    // 100 MB of text: the hexadecimal digits of 50 MB of random bytes.
    have = -1;
    if (ok && sqlite3_prepare_v2(db, "SELECT length(v) FROM bench_longtext", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        have = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (ok && have != gLongBytes) {
        char fill[256];
        std::snprintf(fill, sizeof fill, "INSERT INTO bench_longtext VALUES (hex(randomblob(%lld)))", gLongBytes / 2);
        ok = sqlite3_exec(db, "DROP TABLE IF EXISTS bench_longtext", nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, "CREATE TABLE bench_longtext(v TEXT)", nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, fill, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            std::fprintf(stderr, "long text failed: %s\n", sqlite3_errmsg(db));
    }
    ok = ok && prepareCells(db, "bench_cells_text", true) && prepareCells(db, "bench_cells_bin", false);
    have = -1;
    if (ok && sqlite3_prepare_v2(db, "SELECT count(*), min(length(a)) FROM bench_lob", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 1) == kLobBytes)
        have = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (ok && have != kLobRows) {
        char fill[512];
        std::snprintf(fill, sizeof fill,
                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %lld) "
                      "INSERT INTO bench_lob SELECT x, hex(randomblob(%lld)), randomblob(%lld), "
                      "hex(randomblob(%lld)) FROM c",
                      kLobRows, kLobBytes / 2, kLobBytes, kLobBytes / 2);
        ok = sqlite3_exec(db, "DROP TABLE IF EXISTS bench_lob", nullptr, nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, "CREATE TABLE bench_lob(id INTEGER PRIMARY KEY, a TEXT, b BLOB, c TEXT)", nullptr,
                             nullptr, nullptr) == SQLITE_OK
             && sqlite3_exec(db, fill, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            std::fprintf(stderr, "lob table failed: %s\n", sqlite3_errmsg(db));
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

// The client's own user-space instructions so far, -1 when the processor's counter cannot be
// read (no perf events: a container, a virtual machine, valgrind).
int gCounter = -2;

long long instructions()
{
    if (gCounter == -2) {
        perf_event_attr a{};
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        gCounter = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    long long count = 0;
    if (gCounter < 0 || read(gCounter, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return -1;
    return count;
}

// Bytes memcpy and memmove copied so far, when bench/copycount.c's library is
// preloaded; -1 without it.
long long copiedBytes()
{
    static const unsigned long long* counter =
        static_cast<const unsigned long long*>(dlsym(RTLD_DEFAULT, "koBenchCopiedBytes"));
    return counter != nullptr ? static_cast<long long>(__atomic_load_n(counter, __ATOMIC_RELAXED)) : -1;
}

// Calls of malloc, calloc and realloc so far in this process; -1 under a sanitizer.
long long allocations()
{
#ifdef KO_BENCH_SANITIZED
    return -1;
#else
    return static_cast<long long>(__atomic_load_n(&gAllocations, __ATOMIC_RELAXED));
#endif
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

pid_t startStandin(const std::string& binary, const std::string& db, int* port,
                   const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {binary, "--db", db, "--user", "bench:bench"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(binary.c_str(), argv.data());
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
    long long units = 0;  // cells, bytes, rows, statements or requests
    long long bytes = 0;  // the bytes of the values the pass read (cells and long values)
    long long instructions = -1;  // the client's, where the processor's counter can be read
    // A cells pass: the same rows read as NULL (its fixed cost), and the bytes copied.
    long long fixedInstructions = -1;
    double fixedCpu = -1;
    long long copied = -1;  // with the copy counter preloaded
    long long allocations = -1;  // malloc, calloc and realloc calls during the pass
    double cpu = 0;
    double passCpu = -1;  // set by a pass that times only part of its work: the figure's time
    double serverCpu = -1;
    long peakKb = -1;
    std::string error;
    std::string note;  // what the pass adds to its line
};

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The body of a GET of one of the stand-in's own paths ("" when it fails).
std::string standinGet(int port, const std::string& path)
{
    std::string body;
    CURL* h = curl_easy_init();
    if (h == nullptr)
        return body;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(h) != CURLE_OK)
        body.clear();
    curl_easy_cleanup(h);
    return body;
}

// How many lines of the stand-in's received log start with prefix.
long countReceived(const std::string& log, const std::string& prefix)
{
    long n = 0;
    for (size_t at = 0; at < log.size();) {
        if (log.compare(at, prefix.size(), prefix) == 0)
            ++n;
        const size_t end = log.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return n;
}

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

// The application's buffers of the bench table's ten columns at a rowset,
// bound column-wise.
struct BenchRows {
    explicit BenchRows(SQLULEN rowset)
        : text(rowset * 512), ind(rowset * kColumns), ints(rowset * 3), reals(rowset), dates(rowset), stamps(rowset),
          small(rowset * 3 * 48)
    {
    }
    void bind(SQLHSTMT st, SQLULEN rowset)
    {
        SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
        SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(st, 1, SQL_C_SBIGINT, &ints[0], 0, &ind[0]);
        SQLBindCol(st, 2, SQL_C_SBIGINT, &ints[rowset], 0, &ind[rowset]);
        SQLBindCol(st, 3, SQL_C_SBIGINT, &ints[2 * rowset], 0, &ind[2 * rowset]);
        SQLBindCol(st, 4, SQL_C_CHAR, &small[0], 48, &ind[3 * rowset]);
        SQLBindCol(st, 5, SQL_C_DOUBLE, &reals[0], 0, &ind[4 * rowset]);
        SQLBindCol(st, 6, SQL_C_CHAR, &small[rowset * 48], 48, &ind[5 * rowset]);
        SQLBindCol(st, 7, SQL_C_CHAR, &text[0], 512, &ind[6 * rowset]);
        SQLBindCol(st, 8, SQL_C_TYPE_DATE, &dates[0], 0, &ind[7 * rowset]);
        SQLBindCol(st, 9, SQL_C_TYPE_TIMESTAMP, &stamps[0], 0, &ind[8 * rowset]);
        SQLBindCol(st, 10, SQL_C_CHAR, &small[2 * rowset * 48], 48, &ind[9 * rowset]);
    }
    std::vector<char> text;
    std::vector<SQLLEN> ind;
    std::vector<long long> ints;
    std::vector<double> reals;
    std::vector<SQL_DATE_STRUCT> dates;
    std::vector<SQL_TIMESTAMP_STRUCT> stamps;
    std::vector<char> small;
    SQLULEN fetched = 0;
};

void boundPass(SQLHDBC dbc, SQLULEN rowset, Run* run)
{
    SQLHSTMT st = execute(dbc, "SELECT * FROM bench", run);
    if (st == SQL_NULL_HSTMT)
        return;
    BenchRows rows(rowset);
    // Column-wise binding.
    rows.bind(st, rowset);
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st)))
        run->units += static_cast<long long>(rows.fetched) * kColumns;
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

// One long value in 1 MB pieces: bytes as SQL_C_BINARY, or text as SQL_C_CHAR (a full
// piece of text is its room less the terminator; the text is ASCII).
void longPass(SQLHDBC dbc, bool text, Run* run)
{
    SQLHSTMT st = execute(dbc, text ? "SELECT v FROM bench_longtext" : "SELECT v FROM bench_long", run);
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
    const SQLLEN full = text ? kPiece - 1 : kPiece;
    while (SQL_SUCCEEDED(rc = SQLGetData(st, 1, text ? SQL_C_CHAR : SQL_C_BINARY, piece.data(), kPiece, &len))) {
        if (len == SQL_NULL_DATA)
            break;
        run->units += rc == SQL_SUCCESS_WITH_INFO || len == SQL_NO_TOTAL || len > full ? full : len;
    }
    run->bytes = run->units;
    if (rc == SQL_NO_DATA && run->units != gLongBytes) {
        run->error = "read " + std::to_string(run->units) + " bytes of " + std::to_string(gLongBytes);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return;
    }
    finish(st, rc, run);
}

// One column of a cells table: bound at rowset 100 as SQL_C_CHAR or SQL_C_BINARY, or read
// by SQLGetData in one call; units are cells and bytes counts what they carried.
// fixed: the same rows, statement shape and binding, but the NULL column z read: what
// the pass costs besides its bytes.
void cellPass(SQLHDBC dbc, int width, bool text, bool getData, Run* run, bool fixed = false)
{
    const char column = width == kCellWidths[0] ? 'a' : width == kCellWidths[1] ? 'b' : width == kCellWidths[2] ? 'c' : 'd';
    const std::string sql = std::string("SELECT ") + (fixed ? 'z' : column) + " FROM "
                            + (text ? "bench_cells_text" : "bench_cells_bin")
                            + (column == 'd' ? " WHERE d IS NOT NULL" : "");
    SQLHSTMT st = execute(dbc, sql.c_str(), run);
    if (st == SQL_NULL_HSTMT)
        return;
    const SQLSMALLINT cType = text ? SQL_C_CHAR : SQL_C_BINARY;
    const SQLLEN room = width + 1;
    const SQLULEN rowset = getData ? 1 : kCellRowset;
    std::vector<char> cells(static_cast<size_t>(room) * rowset);
    std::vector<SQLLEN> ind(rowset);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    if (!getData)
        SQLBindCol(st, 1, cType, cells.data(), room, ind.data());
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
        if (getData && !SQL_SUCCEEDED(SQLGetData(st, 1, cType, cells.data(), room, ind.data())))
            break;
        for (SQLULEN r = 0; r < fetched; ++r) {
            // Text reaches the application as UTF-8 or in a one-byte code page.
            if (fixed ? ind[r] != SQL_NULL_DATA : ind[r] != width && !(text && ind[r] == width - kCellShrink)) {
                run->error = "a cell of " + std::to_string(ind[r]) + " bytes, not " + std::to_string(width);
                SQLFreeHandle(SQL_HANDLE_STMT, st);
                return;
            }
            run->bytes += fixed ? 0 : width;
        }
        run->units += static_cast<long long>(fetched);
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

// Array inserts of kInsertRows rows, kInsertBatch a call, into a new table whose text column is
// VARCHAR(40) (the stand-in checks each value's length against it in SQLite triggers, so its own
// cost grows) or TEXT (no checks: what remains is the driver's).
const long long kInsertRows = 20000;
const SQLULEN kInsertBatch = 1000;

void insertPass(SQLHDBC dbc, bool varchar, Run* run)
{
    const std::string table = varchar ? "bench_insert_varchar" : "bench_insert_text";
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    const std::string drop = "DROP TABLE IF EXISTS " + table;
    const std::string create = "CREATE TABLE " + table + " (id INTEGER, name " + (varchar ? "VARCHAR(40)" : "TEXT")
                               + ", price DOUBLE)";
    const std::string insert = "INSERT INTO " + table + " VALUES (?, ?, ?)";
    SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(drop.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(create.c_str())), SQL_NTS))
        || !SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(insert.c_str())), SQL_NTS))) {
        run->error = diagnostic(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return;
    }
    std::vector<SQLINTEGER> ids(kInsertBatch);
    std::vector<char> names(kInsertBatch * 41);
    std::vector<double> prices(kInsertBatch);
    std::vector<SQLLEN> idInd(kInsertBatch, 0), nameInd(kInsertBatch, SQL_NTS), priceInd(kInsertBatch, 0);
    SQLULEN done = 0;
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kInsertBatch), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, idInd.data());
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, names.data(), 41, nameInd.data());
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, prices.data(), 0, priceInd.data());
    for (long long base = 0; base < kInsertRows; base += static_cast<long long>(kInsertBatch)) {
        for (SQLULEN i = 0; i < kInsertBatch; ++i) {
            const long long id = base + static_cast<long long>(i) + 1;
            ids[i] = static_cast<SQLINTEGER>(id);
            std::snprintf(&names[i * 41], 41, "customer %lld", id);
            prices[i] = static_cast<double>(id) / 7.0;
        }
        if (!SQL_SUCCEEDED(SQLExecute(st)) || done != kInsertBatch) {
            run->error = diagnostic(SQL_HANDLE_STMT, st);
            if (run->error.empty())
                run->error = "rows processed " + std::to_string(done) + " of " + std::to_string(kInsertBatch);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            return;
        }
        run->units += static_cast<long long>(kInsertBatch);
    }
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(drop.c_str())), SQL_NTS);
    run->ok = true;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// Only the key of rows with three long values is bound; the long values are never read.
void lobPass(SQLHDBC dbc, Run* run)
{
    SQLHSTMT st = execute(dbc, "SELECT id, a, b, c FROM bench_lob", run);
    if (st == SQL_NULL_HSTMT)
        return;
    std::vector<long long> ids(kLobRowset);
    std::vector<SQLLEN> ind(kLobRowset);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kLobRowset), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(st, 1, SQL_C_SBIGINT, ids.data(), 0, ind.data());
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st)))
        run->units += static_cast<long long>(fetched);
    if (rc == SQL_NO_DATA && run->units != kLobRows) {
        run->error = "fetched " + std::to_string(run->units) + " rows of " + std::to_string(kLobRows);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return;
    }
    finish(st, rc, run);
}

// The request of the driver's SELECT 1 as the stand-in received it.
struct Request {
    std::string body;
    std::string cookie;
    std::string token;
    long long stmtId = 0;
    double perStatement = 0;  // requests the driver sends for one SELECT 1
};

int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Runs a few SELECT 1 through the driver and takes its execute request (body, session
// cookie and token) from the stand-in's received log.
bool captureSelectOne(SQLHDBC dbc, int port, Request* req, std::string* error)
{
    const long kStatements = 20;
    standinGet(port, "/standin/received?clear=1");
    Run r;
    selectOnePass(dbc, kStatements, &r);
    if (!r.ok) {
        *error = r.error;
        return false;
    }
    const std::string log = standinGet(port, "/standin/received?hex=1&query=1");
    long lines = 0;
    std::string last;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        if (!line.empty())
            ++lines;
        if (line.compare(0, 21, "POST execute?stmt_id=") == 0)
            last = line;
        at = end + 1;
    }
    req->perStatement = static_cast<double>(lines) / kStatements;
    const size_t cookie = last.find(" cookie=");
    const size_t body = last.find(" body=");
    if (last.empty() || cookie == std::string::npos || body == std::string::npos || body < cookie) {
        *error = "no execute request with a session cookie in the stand-in's log";
        return false;
    }
    req->stmtId = std::atoll(last.c_str() + 21);
    req->cookie = last.substr(cookie + 8, body - cookie - 8);
    const std::string mark = "C2S-SESSION=node1-";
    const size_t t = req->cookie.find(mark);
    if (t == std::string::npos) {
        *error = "no session token in the cookie " + req->cookie;
        return false;
    }
    req->token = req->cookie.substr(t + mark.size(), req->cookie.find(';', t) - t - mark.size());
    for (size_t i = body + 6; i + 1 < last.size(); i += 2) {
        const int hi = hexDigit(last[i]), lo = hexDigit(last[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        req->body += static_cast<char>(hi * 16 + lo);
    }
    return !req->body.empty();
}

// The floor of one round trip: the driver's SELECT 1 request posted again and again on a kept
// libcurl handle with the same headers (session token, content type, session cookie), each
// answer collected and checked for status 200 and the end token.
void floorPass(const Request& req, int port, long long count, Run* run)
{
    CURL* h = curl_easy_init();
    if (h == nullptr) {
        run->error = "curl_easy_init failed";
        return;
    }
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: " + req.token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    std::string answer;
    answer.reserve(4096);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_COOKIE, req.cookie.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    char url[160];
    for (long long i = 0; i < count; ++i) {
        std::snprintf(url, sizeof url, "http://127.0.0.1:%d/cloudservice/RirozIre/execute?stmt_id=%lld", port,
                      req.stmtId + 1 + i);
        curl_easy_setopt(h, CURLOPT_URL, url);
        answer.clear();
        const CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 200 || answer.empty() || static_cast<unsigned char>(answer.back()) != 255) {
            run->error = "request " + std::to_string(i) + ": " + curl_easy_strerror(rc) + ", HTTP status "
                         + std::to_string(status) + ", " + std::to_string(answer.size()) + " bytes";
            break;
        }
        ++run->units;
    }
    run->ok = run->error.empty();
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}

struct Pass {
    const char* name;
    const char* label;
    const char* unit;
    double scale;  // units per printed unit
    int width = 0;  // a cells pass: the column's width
    bool text = false;
    bool getData = false;
    const char* twin = nullptr;  // a text pass: the binary pass of the same shape
};

const Pass kPasses[] = {
    {"bound", "SQLBindCol rowset 1000", "us/cell", 1},
    {"bound1", "SQLBindCol rowset 1", "us/cell", 1},
    {"getdata", "SQLGetData per cell", "us/cell", 1},
    {"long", "long value, 1 MB pieces", "MB/s", 1024.0 * 1024},
    {"longtext", "long text, 1 MB pieces", "MB/s", 1024.0 * 1024, 0, true, true, "long"},
    {"bin300", "300 B binary cells, bound", "us/cell", 1, 300, false, false},
    {"text300", "300 B text cells, bound", "us/cell", 1, 300, true, false, "bin300"},
    {"bin4k", "4 KB binary cells, bound", "us/cell", 1, 4096, false, false},
    {"text4k", "4 KB text cells, bound", "us/cell", 1, 4096, true, false, "bin4k"},
    {"bin32k", "32 KB binary cells, bound", "us/cell", 1, 32768, false, false},
    {"text32k", "32 KB text cells, bound", "us/cell", 1, 32768, true, false, "bin32k"},
    {"bin256k", "256 KB binary cells, bound", "us/cell", 1, 262144, false, false},
    {"text256k", "256 KB text cells, bound", "us/cell", 1, 262144, true, false, "bin256k"},
    {"getbin300", "300 B binary cells, SQLGetData", "us/cell", 1, 300, false, true},
    {"gettext300", "300 B text cells, SQLGetData", "us/cell", 1, 300, true, true, "getbin300"},
    {"getbin4k", "4 KB binary cells, SQLGetData", "us/cell", 1, 4096, false, true},
    {"gettext4k", "4 KB text cells, SQLGetData", "us/cell", 1, 4096, true, true, "getbin4k"},
    {"getbin32k", "32 KB binary cells, SQLGetData", "us/cell", 1, 32768, false, true},
    {"gettext32k", "32 KB text cells, SQLGetData", "us/cell", 1, 32768, true, true, "getbin32k"},
    {"getbin256k", "256 KB binary cells, SQLGetData", "us/cell", 1, 262144, false, true},
    {"gettext256k", "256 KB text cells, SQLGetData", "us/cell", 1, 262144, true, true, "getbin256k"},
    {"lob", "3 long columns, key bound, rowset 5", "us/row", 1},
    {"select1", "SELECT 1", "us/stmt", 1},
    {"insert", "array insert, VARCHAR(40) column", "us/row", 1},
    {"inserttext", "array insert, TEXT column", "us/row", 1},
    {"floor", "bare libcurl, SELECT 1 request", "us/req", 1},
    {"connect", "connect and disconnect", "us/connect", 1},
    {"threads", "1000-row SELECTs on threads", "us/query", 1},
    {"tlsidle", "SELECT 1 over TLS after the idle limit", "us/stmt", 1},
    {"tlscycle", "connect, SELECT 1, disconnect over TLS", "us/round", 1},
    {"firstconnect", "first connect of a process, SELECT 1, exit", "us/process", 1},
};

// What the connect pass connects with: the environment and the contender's connection string.
SQLHENV gEnv = SQL_NULL_HENV;
long long gConnects = 200;

bool connect(SQLHENV env, const std::string& text, SQLHDBC* dbc, std::string* error);

void connectPass(const std::string& text, long long count, Run* run)
{
    for (long long i = 0; i < count; ++i) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (!connect(gEnv, text, &dbc, &run->error))
            return;
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        ++run->units;
    }
    run->ok = true;
}

// The TLS pass: a stand-in of its own over HTTPS with an idle limit of one second
// (--keep-alive 1), a certificate the bench makes and the connection trusts
// (TrustStore, beside the system's certificates), and SELECT 1 run once after
// each wait past the limit (so each query goes on a new connection) and then as often on
// the kept connection.  Only the queries are timed: the figure is the client's
// processor time per query after the idle limit; the note gives the kept query's, the
// ratio of the two, and the first connect's.
long long gTlsQueries = 10;  // --tls-queries
std::string gStandinBinary, gDbPath, gSetupDir;

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool selectOne(SQLHSTMT st, Run* run)
{
    SQLINTEGER one = 0;
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS))
        || !SQL_SUCCEEDED(SQLFetch(st)) || !SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &one, 0, &ind))
        || one != 1) {
        run->error = diagnostic(SQL_HANDLE_STMT, st);
        return false;
    }
    SQLCloseCursor(st);
    return true;
}

// A stand-in of its own over HTTPS with a certificate the bench makes (extra: more
// options): its process, or -1 with run->error set; text gets the connection string that
// trusts it (TrustStore, beside the system's certificates).
pid_t startTlsStandin(const std::vector<std::string>& extra, std::string* text, Run* run)
{
    const std::string cert = gSetupDir + "/tls-cert.pem", key = gSetupDir + "/tls-key.pem";
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                             "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '"
                             + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        run->error = "openssl cannot make the certificate";
        return -1;
    }
    int port = 0;
    std::vector<std::string> options = {"--cert", cert, "--key", key};
    options.insert(options.end(), extra.begin(), extra.end());
    const pid_t server = startStandin(gStandinBinary, gDbPath, &port, options);
    if (server < 0) {
        run->error = "cannot start the stand-in over HTTPS";
        return -1;
    }
    *text = "DRIVER={TessalineBench};Service=127.0.0.1;PortNumber=" + std::to_string(port)
            + ";EncryptionMethod=1;ValidateServerCertificate=1;TrustStore=" + cert
            + ";UID=bench;PWD=bench;Database=main";
    return server;
}

void tlsIdlePass(Run* run)
{
    std::string text;
    const pid_t server = startTlsStandin({"--keep-alive", "1"}, &text, run);
    if (server < 0)
        return;
    SQLHDBC dbc = SQL_NULL_HDBC;
    const double c0 = cpuNow();
    const bool connected = connect(gEnv, text, &dbc, &run->error);
    const double firstConnect = cpuNow() - c0;
    SQLHSTMT st = SQL_NULL_HSTMT;
    double idle = 0, kept = 0;
    bool ok = connected && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)) && selectOne(st, run);
    for (long long i = 0; ok && i < gTlsQueries; ++i) {
        // Past the stand-in's limit of one second: the driver retires the kept connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const double q0 = cpuNow();
        ok = selectOne(st, run);
        idle += cpuNow() - q0;
    }
    for (long long i = 0; ok && i < gTlsQueries; ++i) {
        const double q0 = cpuNow();
        ok = selectOne(st, run);
        kept += cpuNow() - q0;
    }
    if (st != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (dbc != SQL_NULL_HDBC) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    if (!ok)
        return;
    run->ok = true;
    run->units = gTlsQueries;
    run->passCpu = idle;
    char note[160];
    const double perIdle = idle * 1e3 / static_cast<double>(gTlsQueries);
    const double perKept = kept * 1e3 / static_cast<double>(gTlsQueries);
    std::snprintf(note, sizeof note, "after the idle limit %.3f ms/stmt, kept %.3f ms/stmt, idle/kept %.1f, "
                  "first TLS connect %.2f ms", perIdle, perKept, perKept > 0 ? perIdle / perKept : 0.0,
                  firstConnect * 1e3);
    run->note = note;
}

// The cycle pass: rounds of a new connection, SELECT 1 and its disconnect on one
// thread, as a program that keeps no connection open makes them; over TLS against a
// stand-in of its own and over plain HTTP against the bench's.  The figure is the
// client's processor time per TLS round after the first (the first one of each kind
// is not timed); the note gives the plain round's, and the first connect of a fresh
// process over each, this program run again with --first-connect (the median of
// kFirstConnects runs).
long long gCycles = 50;  // --cycles
std::string gSelf;
const int kFirstConnects = 5;

// One round: connect, SELECT 1, disconnect.
bool cycleOnce(const std::string& text, Run* run)
{
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!connect(gEnv, text, &dbc, &run->error))
        return false;
    SQLHSTMT st = SQL_NULL_HSTMT;
    bool ok = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)) && selectOne(st, run);
    if (st != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    ok = SQL_SUCCEEDED(SQLDisconnect(dbc)) && ok;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return ok;
}

// The processor time of one round after a first that is not timed, in seconds;
// -1 when a round fails.
double cycleCost(const std::string& text, Run* run)
{
    if (!cycleOnce(text, run))
        return -1;
    const double c0 = ownCpu();
    for (long long i = 0; i < gCycles; ++i)
        if (!cycleOnce(text, run))
            return -1;
    return (ownCpu() - c0) / static_cast<double>(gCycles);
}

// The processor time of the first connect of a fresh process, in milliseconds (the
// median of kFirstConnects processes); -1 when one fails.
double firstConnectCost(const std::string& text, Run* run)
{
    std::vector<double> costs;
    for (int i = 0; i < kFirstConnects; ++i) {
        const std::string command = "'" + gSelf + "' --first-connect '" + text + "'";
        FILE* pipe = popen(command.c_str(), "r");
        double ms = -1;
        if (pipe != nullptr) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, pipe) != nullptr && std::sscanf(line, "first connect %lf ms", &ms) != 1) {
                run->error = std::string("first connect: ") + line;
                ms = -1;
            }
            if (pclose(pipe) != 0)
                ms = -1;
        }
        if (ms < 0) {
            if (run->error.empty())
                run->error = "the first-connect process failed";
            return -1;
        }
        costs.push_back(ms);
    }
    std::sort(costs.begin(), costs.end());
    return costs[costs.size() / 2];
}

// What --first-connect runs in the fresh process: one connect, timed, on a new
// environment; prints "first connect N ms" or what failed.  0, else 1.
int firstConnectChild(const std::string& text)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::string error;
    const double c0 = ownCpu();
    const bool ok = connect(env, text, &dbc, &error);
    const double spent = ownCpu() - c0;
    if (ok)
        std::printf("first connect %.3f ms\n", spent * 1e3);
    else
        std::printf("failed: %s\n", error.c_str());
    if (dbc != SQL_NULL_HDBC) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return ok ? 0 : 1;
}

void tlsCyclePass(const std::string& plain, Run* run)
{
    std::string tls;
    const pid_t server = startTlsStandin({}, &tls, run);
    if (server < 0)
        return;
    const double tlsRound = cycleCost(tls, run);
    const double plainRound = tlsRound >= 0 ? cycleCost(plain, run) : -1;
    const double firstTls = plainRound >= 0 ? firstConnectCost(tls, run) : -1;
    const double firstPlain = firstTls >= 0 ? firstConnectCost(plain, run) : -1;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    if (firstPlain < 0)
        return;
    run->ok = true;
    run->units = gCycles;
    run->passCpu = tlsRound * static_cast<double>(gCycles);
    char note[200];
    std::snprintf(note, sizeof note, "TLS %.3f ms/round, plain %.3f ms/round; first connect of a process: TLS %.2f ms, "
                  "plain %.2f ms, TLS - plain %.2f ms", tlsRound * 1e3, plainRound * 1e3, firstTls, firstPlain,
                  firstTls - firstPlain);
    run->note = note;
}

// The firstconnect pass: bench_first_connect run as a fresh process kFirstConnects
// times (once under valgrind), each connecting with text, running SELECT 1 and
// exiting; the figure is the median of their processor times (wait4's, the loader,
// the process's exit and all its threads included).
void firstConnectPass(const std::string& text, Run* run)
{
#ifdef KO_HAVE_CALLGRIND
    const int runs = RUNNING_ON_VALGRIND ? 1 : kFirstConnects;
#else
    const int runs = kFirstConnects;
#endif
    std::vector<double> costs;
    std::string pids;
    for (int i = 0; i < runs; ++i) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(FIRST_CONNECT_BINARY, FIRST_CONNECT_BINARY, text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage u{};
        if (pid < 0 || wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            run->error = "the first-connect process failed (" FIRST_CONNECT_BINARY ")";
            return;
        }
        costs.push_back(static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
                        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6);
        pids += (pids.empty() ? "" : " ") + std::to_string(pid);
    }
    std::sort(costs.begin(), costs.end());
    run->ok = true;
    run->units = 1;
    run->passCpu = costs[costs.size() / 2];
    run->note = "median of " + std::to_string(runs) + " processes (pids " + pids + ")";
}

// The threads pass: the driver's registration without the manager's locks, the
// queries of each round, and the rows of each query.
const char kThreadsDriver[] = "TessalineBenchThreads";
long long gThreadQueries = 400;  // --thread-queries: queries of each round, shared by its threads
const SQLULEN kThreadRowset = 100;

// One thread's queries on its own statement of dbc: the 1000-row SELECT fetched
// at rowset 100, count times.  Empty, or what failed.
std::string threadQueries(SQLHDBC dbc, long long count)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)))
        return "statement not allocated";
    BenchRows buffers(kThreadRowset);
    buffers.bind(st, kThreadRowset);
    std::string error;
    for (long long q = 0; q < count && error.empty(); ++q) {
        SQLULEN rows = 0;
        SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                                             "SELECT * FROM bench WHERE id <= 1000")), SQL_NTS);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(st)))
            rows += buffers.fetched;
        if (rc != SQL_NO_DATA || rows != 1000)
            error = diagnostic(SQL_HANDLE_STMT, st) + " after " + std::to_string(rows) + " rows";
        SQLCloseCursor(st);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return error;
}

// One round: n threads, on one connection (shared) or a connection each, the
// round's queries split between them; queries per second of wall time.
double threadRound(const std::string& text, int n, bool shared, Run* run)
{
    std::vector<SQLHDBC> dbcs(shared ? 1 : static_cast<size_t>(n), SQL_NULL_HDBC);
    for (SQLHDBC& d : dbcs)
        if (!connect(gEnv, text, &d, &run->error))
            break;
    double rate = 0;
    if (run->error.empty()) {
        const long long each = (gThreadQueries + n - 1) / n;
        std::mutex m;
        std::condition_variable go;
        bool started = false;
        std::vector<std::string> errors(static_cast<size_t>(n));
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i]() {
                {
                    std::unique_lock<std::mutex> hold(m);
                    go.wait(hold, [&]() { return started; });
                }
                errors[static_cast<size_t>(i)] = threadQueries(dbcs[shared ? 0 : static_cast<size_t>(i)], each);
            });
        const auto t0 = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> hold(m);
            started = true;
        }
        go.notify_all();
        for (std::thread& t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const std::string& e : errors)
            if (!e.empty() && run->error.empty())
                run->error = e;
        if (run->error.empty()) {
            run->units += each * n;
            rate = seconds > 0 ? static_cast<double>(each * n) / seconds : 0;
        }
    }
    for (SQLHDBC d : dbcs)
        if (d != SQL_NULL_HDBC) {
            SQLDisconnect(d);
            SQLFreeHandle(SQL_HANDLE_DBC, d);
        }
    return rate;
}

void threadsPass(const std::string& text, Run* run)
{
    // The driver's registration without the manager's locks, in THREADSAFE mode.
    std::string threaded = text;
    const size_t at = threaded.find("{TessalineBench}");
    if (at != std::string::npos)
        threaded.replace(at, 16, std::string("{") + kThreadsDriver + "}");
    const std::string sharedText = threaded + ";THREADCAPABILITY=THREADSAFE";
    for (const bool shared : {true, false}) {
        double rates[3] = {};
        const int counts[3] = {1, 4, 8};
        for (int i = 0; i < 3 && run->error.empty(); ++i) {
            rates[i] = threadRound(shared ? sharedText : threaded, counts[i], shared, run);
            if (run->error.empty())
                run->note += std::string(run->note.empty() ? "" : ", ") + std::to_string(counts[i]) +
                             (shared ? " on one connection " : " on their own ") +
                             std::to_string(static_cast<long long>(rates[i] + 0.5)) + " q/s";
        }
        if (run->error.empty() && rates[1] > 0) {
            char ratio[48];
            std::snprintf(ratio, sizeof ratio, ", 8/4 %.2f", rates[2] / rates[1]);
            run->note += ratio;
        }
    }
    run->ok = run->error.empty();
}

// Runs one pass and measures it; server is the stand-in's process and port the port it
// serves (0 for a peer: no stand-in behind it).  The floor measures the request captured
// before it starts.
Run runPass(const Pass& p, SQLHDBC dbc, const std::string& connection, long long selects, pid_t server, int port)
{
    Run run;
    const std::string n = p.name;
    Request captured;
    if (n == "floor" && !captureSelectOne(dbc, port, &captured, &run.error))
        return run;
    if (n == "lob" && port > 0)
        standinGet(port, "/standin/received?clear=1");
    resetPeak();
    const double s0 = server > 0 ? processCpu(server) : 0;
    const double c0 = ownCpu();
    const long long i0 = instructions();
    const long long copied0 = copiedBytes();
    const long long allocs0 = allocations();
#ifdef KO_HAVE_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
    if (n == "bound")
        boundPass(dbc, kRowset, &run);
    else if (n == "bound1")
        boundPass(dbc, 1, &run);
    else if (n == "getdata")
        getDataPass(dbc, &run);
    else if (n == "long" || n == "longtext")
        longPass(dbc, n == "longtext", &run);
    else if (p.width > 0)
        cellPass(dbc, p.width, p.text, p.getData, &run);
    else if (n == "lob")
        lobPass(dbc, &run);
    else if (n == "floor")
        floorPass(captured, port, selects, &run);
    else if (n == "connect")
        connectPass(connection, gConnects, &run);
    else if (n == "threads")
        threadsPass(connection, &run);
    else if (n == "tlsidle")
        tlsIdlePass(&run);
    else if (n == "tlscycle")
        tlsCyclePass(connection, &run);
    else if (n == "firstconnect")
        firstConnectPass(connection, &run);
    else if (n == "insert" || n == "inserttext")
        insertPass(dbc, n == "insert", &run);
    else
        selectOnePass(dbc, selects, &run);
#ifdef KO_HAVE_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(p.name);
#endif
    run.cpu = run.passCpu >= 0 ? run.passCpu : ownCpu() - c0;
    if (i0 >= 0)
        run.instructions = instructions() - i0;
    if (copied0 >= 0)
        run.copied = copiedBytes() - copied0;
    if (allocs0 >= 0)
        run.allocations = allocations() - allocs0;
    run.peakKb = peakKb();
    if (server > 0)
        run.serverCpu = processCpu(server) - s0;
    if (n == "lob" && port > 0) {
        const std::string log = standinGet(port, "/standin/received");
        run.note = "continue requests " + std::to_string(countReceived(log, "GET continue")) + ", clear requests "
                   + std::to_string(countReceived(log, "GET clear"));
    }
    if (p.width > 0 && run.ok) {
        Run fixed;
        const double f0 = ownCpu();
        const long long fi0 = instructions();
#ifdef KO_HAVE_CALLGRIND
        CALLGRIND_ZERO_STATS;
#endif
        cellPass(dbc, p.width, p.text, p.getData, &fixed, true);
#ifdef KO_HAVE_CALLGRIND
        // Named: the request reads the text after the statement that takes it.
        const std::string dumpName = n + "-fixed";
        CALLGRIND_DUMP_STATS_AT(dumpName.c_str());
#endif
        if (fixed.ok && fixed.units == run.units) {
            run.fixedCpu = ownCpu() - f0;
            if (fi0 >= 0)
                run.fixedInstructions = instructions() - fi0;
        }
    }
    if (n == "floor") {
        char text[96];
        std::snprintf(text, sizeof text, "driver requests per SELECT 1 %.2f", captured.perStatement);
        run.note = text;
    }
    return run;
}

// The cost of a byte the pass read: the client's instructions where the counter can be
// read, else nanoseconds of its processor time.
// A cells pass's fixed cost (the same rows read as NULL) is taken off first.
double byteCost(const Run& r)
{
    if (r.bytes <= 0)
        return 0;
    if (r.instructions >= 0)
        return static_cast<double>(r.instructions - (r.fixedInstructions > 0 ? r.fixedInstructions : 0))
               / static_cast<double>(r.bytes);
    return (r.cpu - (r.fixedCpu > 0 ? r.fixedCpu : 0)) * 1e9 / static_cast<double>(r.bytes);
}

std::string perByte(const Run& r)
{
    char text[128];
    const bool fixedOff = r.instructions >= 0 ? r.fixedInstructions >= 0 : r.fixedCpu >= 0;
    int n = std::snprintf(text, sizeof text, "%.3f %s%s", byteCost(r),
                          r.instructions >= 0 ? "instructions/byte" : "ns/byte", fixedOff ? " (fixed cost off)" : "");
    if (r.copied >= 0 && n > 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", copied %.2f bytes/byte",
                      static_cast<double>(r.copied) / static_cast<double>(r.bytes));
    return text;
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
    if (r.bytes > 0)
        std::printf(", %s", perByte(r).c_str());
    if (r.serverCpu >= 0)
        std::printf(", stand-in %.3f s", r.serverCpu);
    if (r.allocations >= 0 && r.units > 0 && std::strncmp(p.unit, "us/", 3) == 0)
        std::printf(", %.2f allocations/%s", static_cast<double>(r.allocations) / static_cast<double>(r.units),
                    p.unit + 3);
    if (!r.note.empty())
        std::printf(", %s", r.note.c_str());
    if (ours != nullptr && ours->ok && figure(p, r) > 0)
        std::printf(", ours/peer %.2f (figure), %.2f (memory)", figure(p, *ours) / figure(p, r),
                    r.peakKb > 0 ? static_cast<double>(ours->peakKb) / static_cast<double>(r.peakKb) : 0.0);
    std::printf("\n");
    std::fflush(stdout);
}

// The peer's pass in a child process of its own, connected there: its heap never adds to
// the driver's peak, and its peak is its own.  The child's result comes back over a pipe.
Run peerPassInChild(const Pass& p, const std::string& peer, long long selects)
{
    Run run;
    int fds[2];
    if (pipe(fds) != 0) {
        run.error = "pipe failed";
        return run;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        SQLHDBC dbc = SQL_NULL_HDBC;
        Run r;
        if (connect(gEnv, peer, &dbc, &r.error)) {
            r = runPass(p, dbc, peer, selects, 0, 0);
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        const std::string text = std::to_string(r.ok ? 1 : 0) + "\n" + std::to_string(r.units) + "\n"
                                 + std::to_string(r.cpu) + "\n" + std::to_string(r.peakKb) + "\n" + r.error;
        const ssize_t w = write(fds[1], text.data(), text.size());
        _exit(w == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    int ok = 0;
    double cpu = 0;
    char error[400] = {};
    if (std::sscanf(text.c_str(), "%d %lld %lf %ld %399[^\n]", &ok, &run.units, &cpu, &run.peakKb, error) < 4) {
        run.error = "the peer's process gave no result";
        return run;
    }
    run.ok = ok != 0;
    run.cpu = cpu;
    run.error = error;
    return run;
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
    // The threads pass's registration: the manager takes no lock of its own.
    std::fprintf(f, "[%s]\nDriver=%s\nThreading=0\n", kThreadsDriver, driver.c_str());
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
                 "  --connects N      connections of the connect pass (default 200)\n"
                 "  --thread-queries N queries of each round of the threads pass (default 400)\n"
                 "  --tls-queries N   queries of the TLS pass, after the idle limit and kept (default 10)\n"
                 "  --cycles N        rounds of the cycle pass, over TLS and plain (default 50)\n"
                 "  --cell-rows N     rows of the cells tables (default 2000)\n"
                 "  --long-mb N       megabytes of the long values (default 100)\n"
                 "  --pass NAME       bound, bound1, getdata, long, longtext, lob, select1, insert,\n"
                 "                    inserttext, floor, connect, threads, tlsidle, tlscycle,\n"
                 "                    firstconnect,\n"
                 "                    bin300, text300, bin4k, text4k,\n"
                 "                    bin32k, text32k, bin256k, text256k, getbin300 .. gettext256k,\n"
                 "                    cells (the sixteen before; the 256 KB values are of a long\n"
                 "                    type and streamed, in the first 100 rows), text (long,\n"
                 "                    longtext and cells)\n"
                 "                    or all\n"
                 "                    (default all)\n"
                 "  --app-code-page N the application code page (IANA number; default the driver's, 4)\n"
                 "  --peer TEXT       a second driver's connection string, run beside ours;\n"
                 "                    it must reach the same tables, e.g.\n"
                 "                    \"DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=FILE\"\n"
                 "  --help            this text\n"
                 "With LD_PRELOAD naming the build's bench/libbench_copycount.so, the passes of values\n"
                 "also report the bytes memcpy and memmove copied per byte of value.\n");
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
        else if (a == "--cell-rows")
            gCellRows = std::atoll(v);
        else if (a == "--long-mb")
            gLongBytes = std::atoll(v) * 1024 * 1024;
        else if (a == "--connects")
            gConnects = std::atoll(v);
        else if (a == "--cycles")
            gCycles = std::atoll(v) > 0 ? std::atoll(v) : 1;
        else if (a == "--first-connect")
            return firstConnectChild(v);
        else if (a == "--tls-queries")
            gTlsQueries = std::atoll(v) > 0 ? std::atoll(v) : 1;
        else if (a == "--thread-queries")
            gThreadQueries = std::atoll(v) > 0 ? std::atoll(v) : 1;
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
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    std::vector<const Pass*> passes;
    for (const Pass& p : kPasses)
        if (pass == "all" || pass == p.name || (pass == "cells" && p.width > 0)
            || (pass == "text" && (p.width > 0 || std::strncmp(p.name, "long", 4) == 0)))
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
    gStandinBinary = binary;
    gDbPath = db;
    gSetupDir = setup;
    {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        gSelf = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    gEnv = env;
    const std::string ours = "DRIVER={TessalineBench};Service=127.0.0.1;PortNumber=" + std::to_string(port)
                             + ";EncryptionMethod=0;UID=bench;PWD=bench;Database=main";
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::string error;
    int status = 0;
#ifdef KO_HAVE_CALLGRIND
    // The process's first connect (the manager loads the driver, the driver
    // its libraries) is dumped on its own, apart from the set-up before it.
    CALLGRIND_DUMP_STATS_AT("setup");
#endif
    const bool connected = connect(env, ours, &dbc, &error);
#ifdef KO_HAVE_CALLGRIND
    CALLGRIND_DUMP_STATS_AT("first-connect");
#endif
    if (!connected) {
        std::fprintf(stderr, "The driver %s cannot connect to the stand-in: %s\n", driver.c_str(), error.c_str());
        status = 2;
    } else {
        double selectOne = 0;
        std::vector<std::pair<std::string, Run>> done;
        for (const Pass* p : passes) {
            Run mine = runPass(*p, dbc, ours, selects, pid, port);
            const std::string n = p->name;
            for (const auto& d : done)
                if (p->twin != nullptr && d.first == p->twin && mine.ok && d.second.ok && byteCost(d.second) > 0) {
                    char text[64];
                    std::snprintf(text, sizeof text, "text/binary %.2f", byteCost(mine) / byteCost(d.second));
                    mine.note += text;
                }
            done.emplace_back(n, mine);
            if (n == "select1" && mine.ok)
                selectOne = figure(*p, mine);
            if (n == "floor" && mine.ok && selectOne > 0 && figure(*p, mine) > 0) {
                char text[64];
                std::snprintf(text, sizeof text, ", select1/floor %.2f", selectOne / figure(*p, mine));
                mine.note += text;
            }
            print("driver", *p, mine, nullptr);
            if (!mine.ok)
                status = 1;
            if (!peer.empty() && n != "floor" && n != "tlsidle" && n != "tlscycle" && n != "firstconnect")
                print("peer", *p, peerPassInChild(*p, peer, selects), &mine);
        }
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
